/*
 * zarnInterp.cpp --
 *
 *    The reference interpreter of zarnInterp.h. Values are kept as bits;
 *    each operation reads its sources as floats, signed or unsigned words
 *    by its data class, which also decides whether a negate or absolute
 *    modifier is a float or an integer one. The meanings follow what the
 *    GL renderer's generated code gives each operation.
 */

#include "zarnInterp.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace zarnInterp {

namespace {

uint32
Opcode(const ZarnIterator &inst)
{
   return ZARN_INST_OPCODE(inst.token);
}


// Reinterprets the bits and does not convert the number: 0x3F800000 gives 1.0f. U is the inverse.
float
F(uint32 bits)
{
   return std::bit_cast<float>(bits);
}


uint32
U(float value)
{
   return std::bit_cast<uint32>(value);
}


// Decides in Read whether negate and absolute work in two's complement or on the float sign bit.
bool
IsIntegerClass(uint32 dataClass)
{
   return dataClass == ZARN_DATA_SINT || dataClass == ZARN_DATA_UINT;
}


/* The sources an operation reads as integers, whatever its class says. */
uint32
IntegerSources(uint32 opcode)
{
   // The result is a mask with bit i for source i, so 7 covers the first three sources and 1 only
   // the first. I2F needs its own case as it reads an integer but produces a float.
   switch (opcode) {
   case ZARN_OP_I2F:
   case ZARN_OP_U2F:
      return 1;
   case ZARN_OP_UMAD:
      return 7;
   default:
      return IsIntegerClass(ZarnParse_GetDataClass(opcode)) ? 7 : 0;
   }
}


float
Saturate(float v)
{
   // NaN becomes 0, so a saturated result always lies in 0 to 1.
   return std::isnan(v) ? 0.0f : std::fmin(std::fmax(v, 0.0f), 1.0f);
}


// Comparisons that give a mask use all ones for true, which lets AND, OR and MOVC work on the
// result directly. SLT and SGE give 1.0f or 0.0f and do not come through here.
uint32
Truth(bool b)
{
   return b ? 0xFFFFFFFFu : 0u;
}


int32
FloatToInt(float v)
{
   // NaN and out-of-range values must be handled before the cast, since converting them to int32
   // is undefined in C++.
   if (std::isnan(v)) {
      return 0;
   }
   // The bound is 2^31 because the largest int32, 2147483647, has no exact float; 3e9f gives
   // 0x7FFFFFFF.
   if (v >= 2147483648.0f) {
      return std::numeric_limits<int32>::max();
   }
   if (v <= -2147483648.0f) {
      return std::numeric_limits<int32>::min();
   }
   return int32(v);
}


uint32
FloatToUint(float v)
{
   // Negative input clamps to 0 and does not wrap, so -3.0f gives 0 and not 0xFFFFFFFD.
   if (std::isnan(v) || v <= 0.0f) {
      return 0;
   }
   if (v >= 4294967296.0f) {
      return 0xFFFFFFFFu;
   }
   return uint32(v);
}


/* Component-wise operations of one, two or three sources, on bits. */
bool
Componentwise(uint32 opcode, const std::vector<Bits> &s, Bits *out)
{
   // The opcode is looked up again for each lane. An unknown one returns false on the first lane,
   // before anything is stored in *out.
   for (uint32 i = 0; i < 4; i++) {
      // Sources the instruction lacks read as 0, so one table serves one, two and three operands.
      uint32 a = s.size() > 0 ? s[0][i] : 0;
      uint32 b = s.size() > 1 ? s[1][i] : 0;
      uint32 c = s.size() > 2 ? s[2][i] : 0;
      // The same words are viewed as floats, signed and unsigned integers; each case uses the view
      // that fits it.
      float fa = F(a), fb = F(b), fc = F(c);
      int32 ia = int32(a), ib = int32(b);
      uint32 r;
      switch (opcode) {
      case ZARN_OP_MOV: r = a; break;
      case ZARN_OP_RCP: r = U(1.0f / fa); break;
      // No absolute value is taken, so a negative input gives NaN, and +0 gives infinity.
      case ZARN_OP_RSQ: r = U(1.0f / std::sqrt(fa)); break;
      case ZARN_OP_SQRT: r = U(std::sqrt(fa)); break;
      case ZARN_OP_MUL: r = U(fa * fb); break;
      case ZARN_OP_ADD: r = U(fa + fb); break;
      case ZARN_OP_DIV: r = U(fa / fb); break;
      // When exactly one operand is NaN, fmin and fmax return the other one.
      case ZARN_OP_MIN: r = U(std::fmin(fa, fb)); break;
      case ZARN_OP_MAX: r = U(std::fmax(fa, fb)); break;
      case ZARN_OP_SLT: r = U(fa < fb ? 1.0f : 0.0f); break;
      case ZARN_OP_SGE: r = U(fa >= fb ? 1.0f : 0.0f); break;
      case ZARN_OP_MAD: r = U(fa * fb + fc); break;
      // Blends from the third source to the second: a first source of 0 gives c and 1 gives b.
      case ZARN_OP_LRP: r = U(fc + fa * (fb - fc)); break;
      // Measured from the floor and not from zero, so the fraction of -1.25 is -1.25 + 2 = 0.75.
      case ZARN_OP_FRC: r = U(fa - std::floor(fa)); break;
      case ZARN_OP_FLR: r = U(std::floor(fa)); break;
      case ZARN_OP_CEIL: r = U(std::ceil(fa)); break;
      case ZARN_OP_TRUNC: r = U(std::trunc(fa)); break;
      // nearbyint follows the current rounding mode, so the tie rule holds while the mode is at
      // its default: 2.5 gives 2 and 3.5 gives 4.
      case ZARN_OP_ROUND: r = U(std::nearbyint(fa)); break; /* to nearest even */
      case ZARN_OP_EX2: r = U(std::exp2(fa)); break;
      case ZARN_OP_LG2: r = U(std::log2(fa)); break;
      case ZARN_OP_POW:
         // The base is made positive and raised to at least the smallest normal float, so pow
         // never sees a zero or negative base. Thus -2 to the power 2 gives 4, and 0 to the power
         // -1 stays finite.
         r = U(std::pow(std::fmax(std::fabs(fa), 1.17549435e-38f), fb));
         break;
      case ZARN_OP_SSG: r = U(fa > 0 ? 1.0f : fa < 0 ? -1.0f : 0.0f); break;
      /* CMP picks its second source where the first is below zero. */
      case ZARN_OP_CMP: r = fa >= 0.0f ? c : b; break;
      // Tests bits and not a float value, so -0.0 (0x80000000) picks the second source, unlike in
      // CMP.
      case ZARN_OP_MOVC: r = a != 0 ? b : c; break;
      case ZARN_OP_EQ: r = Truth(fa == fb); break;
      // True if either side is NaN, while EQ, LT and GE are then false.
      case ZARN_OP_NE: r = Truth(fa != fb); break;
      case ZARN_OP_LT: r = Truth(fa < fb); break;
      case ZARN_OP_GE: r = Truth(fa >= fb); break;
      case ZARN_OP_I2F: r = U(float(ia)); break;
      case ZARN_OP_U2F: r = U(float(a)); break;
      case ZARN_OP_F2I: r = uint32(FloatToInt(fa)); break;
      case ZARN_OP_F2U: r = FloatToUint(fa); break;
      case ZARN_OP_NOT: r = ~a; break;
      case ZARN_OP_AND: r = a & b; break;
      case ZARN_OP_OR: r = a | b; break;
      case ZARN_OP_XOR: r = a ^ b; break;
      // Counts use their low five bits, as a C++ shift by 32 or more is undefined. A count of 33
      // shifts by 1.
      case ZARN_OP_SHL: r = a << (b & 31); break;
      case ZARN_OP_ISHR: r = uint32(ia >> (b & 31)); break;
      case ZARN_OP_USHR: r = a >> (b & 31); break;
      case ZARN_OP_INEG: r = 0u - a; break;
      case ZARN_OP_IMAX: r = uint32(ia > ib ? ia : ib); break;
      case ZARN_OP_IMIN: r = uint32(ia < ib ? ia : ib); break;
      case ZARN_OP_UMAX: r = a > b ? a : b; break;
      case ZARN_OP_UMIN: r = a < b ? a : b; break;
      // Two divisions would be undefined in C++ and get a fixed result: a zero divisor gives all
      // ones, and the smallest int32 divided by -1 gives the dividend back.
      case ZARN_OP_IDIV:
         r = ib == 0 ? 0xFFFFFFFFu : (ia == std::numeric_limits<int32>::min() && ib == -1)
                                        ? a : uint32(ia / ib);
         break;
      case ZARN_OP_UADD: r = a + b; break;
      // Unsigned arithmetic wraps, so the low 32 bits are kept and signed operands come out right
      // as well.
      case ZARN_OP_UMAD: r = a * b + c; break;
      case ZARN_OP_ISGE: r = Truth(ia >= ib); break;
      case ZARN_OP_ISLT: r = Truth(ia < ib); break;
      case ZARN_OP_USEQ: r = Truth(a == b); break;
      case ZARN_OP_USNE: r = Truth(a != b); break;
      case ZARN_OP_USGE: r = Truth(a >= b); break;
      case ZARN_OP_USLT: r = Truth(a < b); break;
      default: return false;
      }
      (*out)[i] = r;
   }
   return true;
}


// Uses only the first n lanes; with n = 3 the w lanes have no effect.
float
Dot(const Bits &a, const Bits &b, uint32 n)
{
   float sum = 0.0f;
   for (uint32 i = 0; i < n; i++) {
      sum += F(a[i]) * F(b[i]);
   }
   return sum;
}

} // namespace


Machine::Machine(std::vector<uint32> words)
   : words_(std::move(words))
{
}


// A register never written reads as zero. The lookup uses find, so asking for a register does not
// create it.
Bits
Machine::Get2(uint32 file, uint32 index0, uint32 index1) const
{
   auto it = regs_.find(Key(file, index0, index1));
   return it == regs_.end() ? Bits{} : it->second;
}


// Keeps the first error, which is nearest to the cause. It returns false so that callers can leave
// with "return Fail(...)". Nothing here clears the error, so a machine that has failed also fails
// its later runs.
bool
Machine::Fail(const std::string &what)
{
   if (error_.empty()) {
      error_ = what;
   }
   return false;
}


/* Collects the instructions, immediates and the partners of every block. */
bool
Machine::Prepare()
{
   // Runs once per machine. A second pass would append the same instructions and immediates again
   // and shift the immediate numbers; later calls just repeat the first outcome.
   if (prepared_) {
      return error_.empty();
   }
   prepared_ = true;
   // The parser gets a bare pointer without a length, so the announced size is checked first. It
   // is the low byte plus the bits above it of the first word: 0x0A02 means 2 + 10 = 12 words.
   if (words_.size() < ZARN_HEADER_LENGTH ||
       words_.size() < (words_[0] & 0xFFu) + (words_[0] >> 8)) {
      return Fail("program shorter than its header says");
   }
   ZarnIterator it;
   if (!ZarnParse_Begin(&it, words_.data())) {
      return Fail("bad header");
   }
   while (!ZarnParse_Done(&it)) {
      ZarnParse_Next(&it);
      switch (ZARN_TOKEN_KIND(it.token)) {
      case ZARN_TOKEN_INSTRUCTION:
         // Stores a copy of the iterator with its decoded instruction. The position in code_ is
         // the ordinal that pc, match_, loopOf_ and call labels all use.
         code_.push_back(it);
         break;
      case ZARN_TOKEN_IMM:
         // The array immediate goes to icb_, read through IMMX. The others are numbered by their
         // order in the program, which is the index an IMM operand gives.
         if (ZARN_IMM_TYPE(it.token) == ZARN_IMM_ARRAY32) {
            icb_.assign(it.u.imm.values, it.u.imm.values + it.u.imm.count);
         } else {
            // Immediates with fewer than four values are filled up with zeros.
            Bits v = {};
            for (uint32 i = 0; i < 4 && i < it.u.imm.count; i++) {
               v[i] = it.u.imm.values[i];
            }
            immediates_.push_back(v);
         }
         break;
      // Declarations need no work: registers come into being when written and read as zero before
      // that.
      case ZARN_TOKEN_DCL:
      case ZARN_TOKEN_PROPERTY:
      case ZARN_TOKEN_SECTION:
         break;
      default:
         ZarnParse_End(&it);
         return Fail("malformed token");
      }
   }
   ZarnParse_End(&it);

   /* Pair IF/UIF with ELSE and ENDIF, BGNLOOP with ENDLOOP. */
   uint32 n = uint32(code_.size());
   // n is one past the last ordinal and serves as the mark for no partner and, in loopOf_, for no
   // enclosing loop.
   match_.assign(n, n);
   loopOf_.assign(n, n);
   std::vector<uint32> ifs, loops;
   for (uint32 pc = 0; pc < n; pc++) {
      // Recorded before the stack changes, so a BGNLOOP gets the loop around it while an ENDLOOP
      // still gets its own.
      loopOf_[pc] = loops.empty() ? n : loops.back();
      switch (Opcode(code_[pc])) {
      case ZARN_OP_IF:
      case ZARN_OP_UIF:
         ifs.push_back(pc);
         break;
      case ZARN_OP_ELSE:
         if (ifs.empty()) {
            return Fail("ELSE without IF");
         }
         // The IF points to its ELSE, and the ELSE takes its place on the stack to be paired with
         // the ENDIF. With IF at 0, ELSE at 2 and ENDIF at 4, match_[0] is 2 and match_[2] is 4.
         match_[ifs.back()] = pc;
         ifs.back() = pc;
         break;
      case ZARN_OP_ENDIF:
         if (ifs.empty()) {
            return Fail("ENDIF without IF");
         }
         match_[ifs.back()] = pc;
         ifs.pop_back();
         break;
      case ZARN_OP_BGNLOOP:
         loops.push_back(pc);
         break;
      case ZARN_OP_ENDLOOP:
         if (loops.empty()) {
            return Fail("ENDLOOP without BGNLOOP");
         }
         // Linked both ways: BRK and CONT go from the BGNLOOP to the end, ENDLOOP goes back to the
         // start.
         match_[loops.back()] = pc;
         match_[pc] = loops.back();
         loops.pop_back();
         break;
      default:
         break;
      }
   }
   if (!ifs.empty() || !loops.empty()) {
      return Fail("block left open");
   }
   return true;
}


/* The value of a relative-address word's register component, as a signed word. */
bool
Machine::ReadRelative(uint32 word, uint32 outerWord, int32 *value)
{
   // The register that holds the address may itself need a second index, which then comes from the
   // upper 16 bits of the outer word.
   uint32 outer = (word & ZARN_REL_OUTER) != 0 ? outerWord >> 16 : 0;
   uint32 file = ZARN_REL_FILE(word);
   Bits reg;
   // Immediates live in their own list and not in regs_, and a missing one is an error, whereas a
   // register never written is just zero.
   if (file == ZARN_FILE_IMM) {
      uint32 index = ZARN_REL_INDEX(word);
      if (index >= immediates_.size()) {
         return Fail("relative address from a missing immediate");
      }
      reg = immediates_[index];
   } else {
      auto it = regs_.find(Key(file, ZARN_REL_INDEX(word), outer));
      reg = it == regs_.end() ? Bits{} : it->second;
   }
   *value = int32(reg[ZARN_REL_COMPONENT(word)]);
   return true;
}


// Turns an operand's index fields into a concrete register. Each of the two indices is a constant
// plus an optional signed register component, so CONST[TEMP[0].y + 1] with y = 3 gives index 4.
// Read and Write both use it, so sources and destinations are addressed alike.
bool
Machine::Locate(uint32 file, bool relative, bool second, int32 index, uint32 rel0,
                uint32 rel0Outer, uint32 dim1, uint32 rel1, uint32 rel1Outer, Location *at)
{
   int32 offset = 0;
   if (relative && !ReadRelative(rel0, rel0Outer, &offset)) {
      return false;
   }
   int32 outer = 0;
   if (second) {
      outer = int32(ZARN_DIM1_INDEX(dim1));
      int32 outerOffset = 0;
      if ((dim1 & ZARN_DIM1_RELATIVE) != 0 && !ReadRelative(rel1, rel1Outer, &outerOffset)) {
         return false;
      }
      outer += outerOffset;
   }
   // Added in 64 bits, so a large offset cannot wrap round to a valid index.
   int64 first = int64(index) + offset;
   if (first < 0 || outer < 0) {
      return Fail("negative register index");
   }
   *at = Location{ file, uint32(first), uint32(outer) };
   return true;
}


// Fetches a source in a fixed order: locate the register, take its raw bits, apply the swizzle,
// then absolute, then negate. dataClass affects only the two modifiers, never the stored bits.
bool
Machine::Read(const ZarnIterSrc &src, uint32 dataClass, Bits *value)
{
   uint32 file = ZARN_SRC_FILE(src.token);
   Location at;
   if (!Locate(file, (src.token & ZARN_SRC_RELATIVE) != 0,
               (src.token & ZARN_SRC_SECOND_INDEX) != 0, ZARN_SRC_INDEX(src.token), src.rel0,
               src.rel0Outer, src.dim1, src.rel1, src.rel1Outer, &at)) {
      return false;
   }
   Bits raw = {};
   if (file == ZARN_FILE_IMM) {
      if (at.index0 >= immediates_.size()) {
         return Fail("missing immediate");
      }
      raw = immediates_[at.index0];
   } else if (file == ZARN_FILE_IMMX) {
      // icb_ is a flat list of words, four per register: index 2 covers words 8 to 11. Words past
      // its end read as 0.
      for (uint32 i = 0; i < 4; i++) {
         size_t word = size_t(at.index0) * 4 + i;
         raw[i] = word < icb_.size() ? icb_[word] : 0;
      }
   } else if (file != ZARN_FILE_NULL) {
      auto it = regs_.find(Key(at.file, at.index0, at.index1));
      raw = it == regs_.end() ? Bits{} : it->second;
   }

   uint32 swizzle = ZARN_SRC_SWIZZLE(src.token);
   // A single-component source has one lane selector in the low two bits. Multiplying by 0x55
   // copies it to all four: lane 2 becomes 0xAA.
   if ((src.token1 & ZARN_SRC1_SINGLE) != 0) {
      swizzle = (swizzle & 3u) * 0x55u;
   }
   bool absolute = (src.token & ZARN_SRC_ABSOLUTE) != 0;
   bool negate = (src.token1 & ZARN_SRC1_NEGATE) != 0;
   bool integer = IsIntegerClass(dataClass);
   // Absolute has to come before negate, so that both together give -|x|; the other way round the
   // negate would be lost.
   for (uint32 i = 0; i < 4; i++) {
      uint32 v = raw[(swizzle >> (2 * i)) & 3u];
      if (integer) {
         // Unsigned subtraction keeps this defined for 0x80000000, which stays as it is.
         if (absolute && int32(v) < 0) {
            v = 0u - v;
         }
         if (negate) {
            v = 0u - v;
         }
      } else {
         if (absolute) {
            v &= 0x7FFFFFFFu;
         }
         // Only the sign bit flips, so 0 becomes -0 and a NaN stays a NaN.
         if (negate) {
            v ^= 0x80000000u;
         }
      }
      (*value)[i] = v;
   }
   return true;
}


bool
Machine::Write(const ZarnIterDst &dst, const Bits &value, bool saturate)
{
   uint32 file = ZARN_DST_FILE(dst.token);
   // A NULL destination discards its value, for instance when a program wants only the remainder
   // of a UDIV.
   if (file == ZARN_FILE_NULL) {
      return true;
   }
   if (file == ZARN_FILE_IMM || file == ZARN_FILE_IMMX) {
      return Fail("write to an immediate");
   }
   Location at;
   if (!Locate(file, (dst.token & ZARN_DST_RELATIVE) != 0,
               (dst.token & ZARN_DST_SECOND_INDEX) != 0, ZARN_DST_INDEX(dst.token), dst.rel0,
               dst.rel0Outer, dst.dim1, dst.rel1, dst.rel1Outer, &at)) {
      return false;
   }
   // The first write creates the register with zeros. Lanes outside the mask keep what they held.
   Bits &reg = regs_[Key(at.file, at.index0, at.index1)];
   uint32 mask = ZARN_DST_MASK(dst.token);
   for (uint32 i = 0; i < 4; i++) {
      if ((mask & (1u << i)) != 0) {
         reg[i] = saturate ? U(Saturate(F(value[i]))) : value[i];
      }
   }
   return true;
}


// Sources are the coordinate, the resource and the sampler, then any extra operands. Of the
// resource and sampler only the register index matters, so it is taken from the token and not from
// the values in s.
bool
Machine::Sample(const ZarnIterator &inst, const std::vector<Bits> &s, Bits *result)
{
   if (!texel) {
      return Fail("a sample operation without a texel function");
   }
   SampleRequest request;
   request.opcode = Opcode(inst);
   request.coord = ToFloats(s[0]);
   const ZarnIterSrc &res = inst.u.inst.src[1];
   request.resource = uint32(ZARN_SRC_INDEX(res.token));
   request.sampler = uint32(ZARN_SRC_INDEX(inst.u.inst.src[2].token));
   // SAMPLE_D passes its derivatives as the fourth and fifth sources; for the other operations a
   // fourth source goes into extra.
   if (request.opcode == ZARN_OP_SAMPLE_D) {
      request.ddx = ToFloats(s[3]);
      request.ddy = ToFloats(s[4]);
   } else if (s.size() > 3) {
      request.extra = ToFloats(s[3]);
   }
   // Recorded before the texel function is called, so samples_ lists the requests in the order the
   // program made them.
   samples_.push_back(request);
   Bits texelBits = FromFloats(texel(request));
   // The swizzle on the resource operand reorders the texel that comes back, not the coordinate. A
   // swizzle of all x therefore copies the first channel to every lane.
   uint32 swizzle = ZARN_SRC_SWIZZLE(res.token);
   if ((res.token1 & ZARN_SRC1_SINGLE) != 0) {
      swizzle = (swizzle & 3u) * 0x55u;
   }
   for (uint32 i = 0; i < 4; i++) {
      (*result)[i] = texelBits[(swizzle >> (2 * i)) & 3u];
   }
   return true;
}


/* Runs one instruction; *pc is the next one's ordinal on return. */
bool
Machine::Execute(const ZarnIterator &inst, uint32 *pc, bool *stop)
{
   uint32 opcode = Opcode(inst);
   const ZarnOpcodeInfo *info = ZarnParse_GetOpcodeInfo(opcode);
   if (info == nullptr) {
      return Fail("opcode " + std::to_string(opcode) + " unknown");
   }
   uint32 srcCount = ZARN_INST_SRC_COUNT(inst.token);
   uint32 dstCount = ZARN_INST_DST_COUNT(inst.token);
   uint32 intSources = IntegerSources(opcode);
   std::vector<Bits> s(srcCount);
   // All sources are copied before any destination is written, so an instruction may overwrite its
   // own source, as in a swap of two lanes.
   for (uint32 i = 0; i < srcCount && i < ZARN_ITER_MAX_SRCS; i++) {
      uint32 readAs = (intSources & (1u << i)) != 0 ? uint32(ZARN_DATA_SINT) : uint32(ZARN_DATA_FLOAT);
      // Both only move bits, so a modifier on them acts on the float sign bit even when the word
      // holds an integer.
      if (opcode == ZARN_OP_MOV || opcode == ZARN_OP_MOVC) {
         readAs = ZARN_DATA_FLOAT;
      }
      if (!Read(inst.u.inst.src[i], readAs, &s[i])) {
         return false;
      }
   }
   bool saturate = (inst.token & ZARN_INST_SATURATE) != 0;
   bool nonZero = (inst.token & ZARN_INST_TEST_NONZERO) != 0;
   // Branches change next and not *pc, because match_ and loopOf_ are still looked up with the
   // current ordinal. It is stored at the end, so a failed instruction leaves *pc alone.
   uint32 next = *pc + 1;
   // Looks at bits, so -0.0 counts as nonzero here, though IF treats it as false.
   auto anyNonZero = [&](const Bits &v) { return (v[0] | v[1] | v[2] | v[3]) != 0; };
   auto breakOut = [&]() -> bool {
      if (loopOf_[*pc] >= code_.size()) {
         return Fail("BRK outside a loop");
      }
      // Goes from the break to its BGNLOOP, on to the ENDLOOP and one past it. For a loop from 5
      // to 12, execution goes on at 13.
      next = match_[loopOf_[*pc]] + 1;
      return true;
   };

   switch (opcode) {
   case ZARN_OP_DP2:
   case ZARN_OP_DP3:
   case ZARN_OP_DP4: {
      uint32 n = opcode == ZARN_OP_DP2 ? 2 : opcode == ZARN_OP_DP3 ? 3 : 4;
      float d = Dot(s[0], s[1], n);
      // The scalar goes to all four lanes and the destination mask picks among them.
      if (!Write(inst.u.inst.dst[0], { U(d), U(d), U(d), U(d) }, saturate)) {
         return false;
      }
      break;
   }
   case ZARN_OP_SINCOS: {
      Bits sine, cosine;
      for (uint32 i = 0; i < 4; i++) {
         sine[i] = U(std::sin(F(s[0][i])));
         cosine[i] = U(std::cos(F(s[0][i])));
      }
      if (!Write(inst.u.inst.dst[0], sine, saturate) ||
          !Write(inst.u.inst.dst[1], cosine, saturate)) {
         return false;
      }
      break;
   }
   case ZARN_OP_UDIV:
   case ZARN_OP_UMUL:
   case ZARN_OP_IMUL: {
      Bits first, second;
      for (uint32 i = 0; i < 4; i++) {
         uint32 a = s[0][i], b = s[1][i];
         if (opcode == ZARN_OP_UDIV) {
            // Division by zero gives all ones for quotient and remainder and does not stop the
            // run.
            first[i] = b == 0 ? 0xFFFFFFFFu : a / b;
            second[i] = b == 0 ? 0xFFFFFFFFu : a % b;
         } else {
            // IMUL widens with the sign and UMUL without: 0xFFFFFFFF * 2 has the high word
            // 0xFFFFFFFF in IMUL but 1 in UMUL. The low word is the same.
            uint64 p = opcode == ZARN_OP_UMUL ? uint64(a) * b
                                              : uint64(int64(int32(a)) * int64(int32(b)));
            first[i] = uint32(p >> 32);
            second[i] = uint32(p);
         }
      }
      if (!Write(inst.u.inst.dst[0], first, saturate) ||
          !Write(inst.u.inst.dst[1], second, saturate)) {
         return false;
      }
      break;
   }
   case ZARN_OP_SAMPLE:
   case ZARN_OP_SAMPLE_B:
   case ZARN_OP_SAMPLE_C:
   case ZARN_OP_SAMPLE_C_LZ:
   case ZARN_OP_SAMPLE_D:
   case ZARN_OP_SAMPLE_L:
   case ZARN_OP_LOAD: {
      Bits texelValue;
      if (!Sample(inst, s, &texelValue) || !Write(inst.u.inst.dst[0], texelValue, saturate)) {
         return false;
      }
      break;
   }

   case ZARN_OP_IF:
   case ZARN_OP_UIF: {
      /* IF tests the float, UIF the bits (and its test sense) of lane x. */
      bool taken = opcode == ZARN_OP_IF ? F(s[0][0]) != 0.0f : (s[0][0] != 0) == nonZero;
      if (!taken) {
         // Lands after the ELSE if there is one, otherwise after the ENDIF. It must step past the
         // ELSE, since executing that would skip the branch to be run.
         next = match_[*pc] + 1;
      }
      break;
   }
   case ZARN_OP_ELSE:
      // Control gets here from the end of the taken branch and passes over the other one.
      next = match_[*pc] + 1;
      break;
   case ZARN_OP_ENDIF:
   case ZARN_OP_BGNLOOP:
   case ZARN_OP_BGNSUB:
      break;
   case ZARN_OP_ENDLOOP:
      // Goes to the instruction after BGNLOOP and not to BGNLOOP itself, which would reset the
      // pass count in Run and defeat the loop cap.
      next = match_[*pc] + 1;
      break;
   case ZARN_OP_BRK:
      if (!breakOut()) {
         return false;
      }
      break;
   case ZARN_OP_BREAKC:
      // breakOut runs only if the condition matches the test sense, so an untaken BREAKC leaves
      // next as it is.
      if (anyNonZero(s[0]) == nonZero && !breakOut()) {
         return false;
      }
      break;
   case ZARN_OP_CONT:
   case ZARN_OP_CONTC:
      if (opcode == ZARN_OP_CONT || anyNonZero(s[0]) == nonZero) {
         if (loopOf_[*pc] >= code_.size()) {
            return Fail("CONT outside a loop");
         }
         // Continues at the ENDLOOP, not at the loop's start, so that a continued pass still
         // counts towards the cap.
         next = match_[loopOf_[*pc]];
      }
      break;
   case ZARN_OP_DISCARDC:
      // A discard ends the run without an error: Run returns true, and registers written before it
      // keep their values.
      if (anyNonZero(s[0]) == nonZero) {
         discarded_ = true;
         *stop = true;
      }
      break;
   case ZARN_OP_END:
      *stop = true;
      break;
   default:
      // The table's work is for operations with one destination; whatever is left over is reported
      // by name.
      if (dstCount != 1 || info->opcode != opcode) {
         return Fail(std::string("opcode ") + info->name + " not interpreted");
      }
      Bits r;
      if (!Componentwise(opcode, s, &r)) {
         return Fail(std::string("opcode ") + info->name + " not interpreted");
      }
      if (!Write(inst.u.inst.dst[0], r, saturate)) {
         return false;
      }
      break;
   }
   *pc = next;
   return true;
}


/* The condition of CALLC and RETC: any lane's bits against the test sense. */
bool
Machine::Condition(const ZarnIterator &inst, bool *taken)
{
   Bits c;
   // Read as an integer, so modifiers cannot change the outcome: a nonzero word stays nonzero
   // under negate or absolute. The return value tells whether the read worked, and *taken holds
   // the answer.
   if (!Read(inst.u.inst.src[0], ZARN_DATA_UINT, &c)) {
      return false;
   }
   *taken = ((c[0] | c[1] | c[2] | c[3]) != 0) == ((inst.token & ZARN_INST_TEST_NONZERO) != 0);
   return true;
}


// Calls and returns are handled here because the return stack is local to the run; everything else
// goes to Execute. Registers are not cleared, so values set beforehand are seen, and a second run
// starts from what the first one left.
bool
Machine::Run()
{
   discarded_ = false;
   samples_.clear();
   if (!Prepare()) {
      return false;
   }
   uint32 n = uint32(code_.size());
   std::vector<uint32> calls;           /* return ordinals */
   std::vector<uint32> passes(n, 0);    /* per BGNLOOP */
   uint32 pc = 0;
   bool stop = false;
   uint64 steps = 0;
   while (!stop) {
      // Counts every instruction. It also ends nested loops that each stay under their own cap but
      // together run too long.
      if (++steps > stepCap) {
         return Fail("ran past the step cap");
      }
      // Reached when the program runs off its end without an END or a RET.
      if (pc >= n) {
         return Fail("ran past the last instruction");
      }
      const ZarnIterator &inst = code_[pc];
      uint32 opcode = Opcode(inst);
      /* BGNLOOP runs only when the loop is entered; ENDLOOP once per pass. */
      if (opcode == ZARN_OP_BGNLOOP) {
         // Starting from zero on each entry gives an inner loop its full cap for every pass of the
         // outer one.
         passes[pc] = 0;
      }
      // The count is kept under the BGNLOOP's ordinal. With a cap of 50, the 51st arrival here
      // fails.
      if (opcode == ZARN_OP_ENDLOOP && ++passes[match_[pc]] > loopCap) {
         return Fail("loop ran past its cap");
      }
      switch (opcode) {
      case ZARN_OP_CAL:
      case ZARN_OP_CALLC: {
         bool taken = true;
         if (opcode == ZARN_OP_CALLC && !Condition(inst, &taken)) {
            return false;
         }
         if ((inst.token & ZARN_INST_LABEL) == 0) {
            return Fail("call without a label");
         }
         if (!taken) {
            pc++;
            break;
         }
         // Limits recursion, so at most 32 return addresses are pending.
         if (calls.size() >= 32) {
            return Fail("calls nested too deep");
         }
         // The label is an instruction ordinal like pc and is checked before the jump.
         if (inst.u.inst.label >= n) {
            return Fail("call to a label past the program");
         }
         // A call at 14 to label 17 stores 15 and jumps to 17; the matching return takes up again
         // at 15.
         calls.push_back(pc + 1);
         pc = inst.u.inst.label;
         break;
      }
      case ZARN_OP_RET:
      case ZARN_OP_RETC:
      case ZARN_OP_ENDSUB: {
         bool taken = true;
         if (opcode == ZARN_OP_RETC && !Condition(inst, &taken)) {
            return false;
         }
         // A RETC whose condition fails goes on with the next instruction; RET and ENDSUB always
         // count as taken.
         if (!taken) {
            pc++;
         } else if (calls.empty()) {
            /* The main program's return ends it. */
            stop = true;
         } else {
            pc = calls.back();
            calls.pop_back();
         }
         break;
      }
      default:
         // Execute moves pc itself, so nothing is added here.
         if (!Execute(inst, &pc, &stop)) {
            return false;
         }
         break;
      }
   }
   return error_.empty();
}

} // namespace zarnInterp
