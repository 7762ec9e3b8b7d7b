/*
 * zarnDump.cpp --
 *
 *    The walker over a program's tokens and the text writer built on it:
 *    one line per token, in the form the text parser reads back. Numbers
 *    with fractions are written in the C locale, so that a decimal comma
 *    of the process's locale never reaches the text.
 */

#include <math.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <bit>

#include "log.h"
#include "str.h"
#include "zarnDump.h"

namespace {

// Write masks, swizzles and address register components index this string, so its order ties
// component 0 to x and component 3 to w.
constexpr char kComponents[] = "xyzw";

/* Appends one formatted piece of at most 255 bytes. */
void Put(ZarnWalkCallbacks *w, const char *fmt, ...) PRINTF_LIKE(2, 3);

// Pieces join in w->text without a terminating zero, so one line can be built by many calls in a
// row. Line adds the zero itself.
void
Put(ZarnWalkCallbacks *w, const char *fmt, ...)
{
   char piece[256];
   va_list args;
   va_start(args, fmt);
   int n = Str_Vsnprintf(piece, sizeof piece, fmt, args);
   va_end(args);
   // A negative result carries no usable count, so the length is then measured from what the
   // buffer holds.
   size_t len = n >= 0 ? size_t(n) : strlen(piece);
   DynBuf_AppendOrPanic(&w->text, piece, len, __FILE__, __LINE__);
}


// A value without a name is written in decimal, so it still shows in the text: register file 4
// gives "TEMP", 99 gives "99".
void
PutName(ZarnWalkCallbacks *w, ZarnNameKind kind, uint32 value)
{
   const char *name = ZarnDump_Name(kind, value);
   if (name != nullptr) {
      Put(w, "%s", name);
   } else {
      Put(w, "%u", value);
   }
}


// A full mask writes nothing; any other lists its set bits from x up, so 0x5 gives ".xz". An empty
// mask still writes the dot, which keeps 0 and 0xF distinct in the text.
void
PutMask(ZarnWalkCallbacks *w, uint32 mask)
{
   if (mask == 0xF) {
      return;
   }
   Put(w, ".");
   for (uint32 c = 0; c < 4; c++) {
      if ((mask >> c & 1) != 0) {
         Put(w, "%c", kComponents[c]);
      }
   }
}


/* A float of the text form: "%.9g", or the raw bits of a NaN or infinity. */
void
PutFloat(ZarnWalkCallbacks *w, uint32 bits)
{
   // The bits are reinterpreted, not converted: 0x3F800000 prints as 1. Nine significant digits
   // are enough to restore any finite float exactly.
   float f = std::bit_cast<float>(bits);
   if (isnan(f)) {
      // The decimal form of the bits keeps the sign and payload that a plain "nan" would lose:
      // 0x7FC00000 gives "NaN(2143289344u)".
      Put(w, "NaN(%uu)", bits);
   } else if (isinf(f)) {
      // The sign survives only in the bits: 0x7F800000 gives 2139095040 and 0xFF800000 gives
      // 4286578688.
      Put(w, "Inf(%uu)", bits);
   } else {
      char piece[64];
      // The number is formatted here, under the C locale, and then passed on as a finished string,
      // because Put formats through a different routine.
      Str_SprintfCLocale(piece, sizeof piece, "%.9g", double(f));
      Put(w, "%s", piece);
   }
}


// The low word comes first, as in the immediate's value list: low 0 with high 0x3FF00000 prints as
// 1. The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// Seventeen digits restore any finite double exactly.
void
PutDouble(ZarnWalkCallbacks *w, uint32 low, uint32 high)
{
   char piece[64];
   Str_SprintfCLocale(piece, sizeof piece, "%.17g",
                      std::bit_cast<double>(uint64(high) << 32 | low));
   Put(w, "%s", piece);
}


// Bit 14 is moved up to the sign position and the shift back copies it down; bits above 14 drop
// out. 0x7FFF gives -1 and 0x3FFF gives 16383.
inline int32
Signed15(uint32 v)
{
   return int32(v << 17) >> 17;
}


// Works like Signed15, but with bit 15 as the sign: 0xFFFF gives -1 and 0x8000 gives -32768.
inline int32
Signed16(uint32 v)
{
   return int32(v << 16) >> 16;
}


/*
 * One bracketed index: the number, or the address register with its
 * indices and component and the base added. Destinations print their
 * numbers as signed 16-bit; sources their first index and address
 * registers as signed 15-bit and their other numbers unsigned.
 */
void
PutIndex(ZarnWalkCallbacks *w, bool source, int32 base, bool relative, uint32 rel,
         uint32 relOuter)
{
   Put(w, "[");
   if (!relative) {
      Put(w, "%d", base);
   } else {
      PutName(w, ZARN_NAMES_REGISTER_FILE, ZARN_REL_FILE(rel));
      // The outer word was read from the stream only if this flag is set. Its index lies in the
      // upper half, and its bracket goes before that of the register's own index.
      if ((rel & ZARN_REL_OUTER) != 0) {
         uint32 outer = relOuter >> 16;
         Put(w, "[%d]", source ? int32(outer) : Signed16(outer));
      }
      // With file TEMP, index 3, component 0 and base 5 the whole piece reads "[TEMP[3].x+5]".
      Put(w, "[%d].%c", Signed15(ZARN_REL_INDEX(rel)), kComponents[ZARN_REL_COMPONENT(rel)]);
      // A negative base brings its own minus sign, so only a positive one needs a plus. A zero
      // base is left out.
      if (base > 0) {
         Put(w, "+%d", base);
      } else if (base < 0) {
         Put(w, "%d", base);
      }
   }
   Put(w, "]");
}


// Serves destinations and sources alike, because both records name their index fields the same
// way. The flags and the base come from the caller, since the two token layouts are read with
// different macros.
template <typename Operand>
void
PutRegister(ZarnWalkCallbacks *w, uint32 file, const Operand &op, bool source, bool second,
            bool relative, int32 base)
{
   PutName(w, ZARN_NAMES_REGISTER_FILE, file);
   // The index held in dim1 is printed first and the one from the token last: file CB with dim1
   // index 2 and base 7 gives "CB[2][7]".
   if (second) {
      uint32 index1 = ZARN_DIM1_INDEX(op.dim1);
      PutIndex(w, source, source ? int32(index1) : Signed16(index1),
               (op.dim1 & ZARN_DIM1_RELATIVE) != 0, op.rel1, op.rel1Outer);
   }
   PutIndex(w, source, base, relative, op.rel0, op.rel0Outer);
}


// The operand brings its own leading space, so the instruction printer adds only the commas
// between operands.
void
PutDst(ZarnWalkCallbacks *w, const ZarnIterDst &d)
{
   Put(w, " ");
   PutRegister(w, ZARN_DST_FILE(d.token), d, false, (d.token & ZARN_DST_SECOND_INDEX) != 0,
               (d.token & ZARN_DST_RELATIVE) != 0, ZARN_DST_INDEX(d.token));
   PutMask(w, ZARN_DST_MASK(d.token));
}


// Kept apart from PutSrc because the function body form of BGNSUB prints a bare register, with no
// sign, bars or swizzle.
void
PutSrcRegister(ZarnWalkCallbacks *w, const ZarnIterSrc &s)
{
   PutRegister(w, ZARN_SRC_FILE(s.token), s, true, (s.token & ZARN_SRC_SECOND_INDEX) != 0,
               (s.token & ZARN_SRC_RELATIVE) != 0, ZARN_SRC_INDEX(s.token));
}


// The minus goes outside the bars and the swizzle inside, as in "-|TEMP[1].x|". Note that the
// negate and single-component flags are in token1, while the absolute flag and the swizzle are in
// the first token.
void
PutSrc(ZarnWalkCallbacks *w, const ZarnIterSrc &s)
{
   bool absolute = (s.token & ZARN_SRC_ABSOLUTE) != 0;
   Put(w, " %s%s", (s.token1 & ZARN_SRC1_NEGATE) != 0 ? "-" : "", absolute ? "|" : "");
   PutSrcRegister(w, s);
   uint32 swizzle = ZARN_SRC_SWIZZLE(s.token);
   // A single-component source uses only the lowest two swizzle bits. Otherwise the four two-bit
   // fields are read from the low end: 0x1B gives ".wzyx", and 0xE4 is plain xyzw, which is left
   // out.
   if ((s.token1 & ZARN_SRC1_SINGLE) != 0) {
      Put(w, ".%c", kComponents[swizzle & 3]);
   } else if (swizzle != 0xE4) {
      Put(w, ".%c%c%c%c", kComponents[swizzle & 3], kComponents[swizzle >> 2 & 3],
          kComponents[swizzle >> 4 & 3], kComponents[swizzle >> 6 & 3]);
   }
   if (absolute) {
      Put(w, "|");
   }
}


// Formats one token into the walker's own buffer. The returned pointer belongs to w and holds only
// until w is next written to, so callers must neither free nor keep it. The caller must have
// initialized w->text beforehand.
const char *
Line(ZarnWalkCallbacks *w, Bool (*print)(ZarnWalkCallbacks *, const ZarnIterator *),
     const ZarnIterator *token)
{
   w->text.size = 0;
   // The printers passed in by the functions at the end return TRUE on every path, so the result
   // tells nothing here.
   print(w, token);
   // The zero is counted in the size, but the reset at the start of the next call removes it
   // again.
   DynBuf_AppendOrPanic(&w->text, "", 1, __FILE__, __LINE__);
   return static_cast<const char *>(w->text.data);
}


// Register 1 with mask 0x3 and system value 1 in the "IN" list gives "SIG IN[1].xy, POSITION".
// System value 0 is left out instead of being written as UNDEFINED.
void
PutSignature(ZarnWalkCallbacks *w, const char *kind, const ZarnSignatureEntry *entries,
             uint32 count)
{
   for (uint32 i = 0; i < count; i++) {
      const ZarnSignatureEntry &e = entries[i];
      Put(w, "SIG %s[%u]", kind, e.reg);
      PutMask(w, e.mask);
      if (e.systemValue != 0) {
         Put(w, ", ");
         PutName(w, ZARN_NAMES_SYSTEM_VALUE, e.systemValue);
      }
      Put(w, "\n");
   }
}

} // namespace


// Runs the header callback, then one callback per token in stream order, then the end callback. A
// null callback skips its kind of token. A callback that returns FALSE stops the walk at once, and
// the end callback is then not run.
Bool
ZarnDump_Walk(const uint32 *words, ZarnWalkCallbacks *walk)
{
   ZarnIterator it;
   if (!ZarnParse_Begin(&it, words)) {
      return FALSE;
   }
   // Must be set before any callback runs, because ZarnDumpDcl picks its form by the program type.
   walk->programType = ZarnParse_GetProgramType(&it);
   if (walk->header != nullptr && !walk->header(walk, words)) {
      return FALSE;
   }
   while (!ZarnParse_Done(&it)) {
      // Each step either moves past at least one word or puts the position at the end, as for a
      // malformed token, so the loop finishes on any stream.
      ZarnParse_Next(&it);
      // Reset for each token, so that a kind without a case calls nothing instead of the previous
      // token's callback.
      ZarnWalkTokenFn fn = nullptr;
      switch (ZARN_TOKEN_KIND(it.token)) {
      case ZARN_TOKEN_DCL: fn = walk->dcl; break;
      case ZARN_TOKEN_IMM: fn = walk->imm; break;
      case ZARN_TOKEN_INSTRUCTION: fn = walk->instruction; break;
      case ZARN_TOKEN_PROPERTY: fn = walk->property; break;
      case ZARN_TOKEN_SECTION: fn = walk->section; break;
      default: break;
      }
      if (fn != nullptr && !fn(walk, &it)) {
         return FALSE;
      }
   }
   ZarnParse_End(&it);
   return walk->end == nullptr || walk->end(walk);
}


Bool
ZarnDumpHeader(ZarnWalkCallbacks *w, const uint32 *words)
{
   // The same four bits that ZarnParse_GetProgramType returns, read here directly from the second
   // header word.
   PutName(w, ZARN_NAMES_PROGRAM_TYPE, words[1] & 0xF);
   Put(w, "\n");
   if (w->signature != nullptr) {
      const ZarnSignature &sig = *w->signature;
      PutSignature(w, "IN", sig.in, sig.inCount);
      PutSignature(w, "PC", sig.pc, sig.pcCount);
      PutSignature(w, "OUT", sig.out, sig.outCount);
   }
   return TRUE;
}


Bool
ZarnDumpSection(ZarnWalkCallbacks *w, const ZarnIterator *it)
{
   Put(w, "SECTION ");
   PutName(w, ZARN_NAMES_SECTION, ZARN_SECTION_VALUE(it->token));
   Put(w, "\n");
   return TRUE;
}


Bool
ZarnDumpProperty(ZarnWalkCallbacks *w, const ZarnIterator *it)
{
   uint32 id = ZARN_PROPERTY_ID(it->token);
   uint32 length = ZARN_PROPERTY_LENGTH(it->token);
   // The length counts the token word itself. The test keeps a length of 0 from wrapping round to
   // a huge count.
   uint32 count = length > 1 ? length - 1 : 0;
   // The iterator copies no more values than this, even when the stream holds more, so the printer
   // must stop at the same bound.
   if (count > ZARN_ITER_MAX_PROPERTY_VALUES) {
      count = ZARN_ITER_MAX_PROPERTY_VALUES;
   }
   const uint32 *v = it->u.property.values;
   Put(w, "PROPERTY ");
   PutName(w, ZARN_NAMES_PROPERTY, id);
   // The first word packs the file in its low 27 bits, with a flag and the mask above. Values 1
   // and 3 are the first register and the number of registers, written as an inclusive range:
   // first 2 and count 4 give "2..5". Value 2 is the outer index and is shown only when flagged.
   if (count > 0 && id == ZARN_PROPERTY_INDEX_RANGE) {
      Put(w, " ");
      PutName(w, ZARN_NAMES_REGISTER_FILE, v[0] & 0x7FFFFFF);
      Put(w, "[");
      if ((v[0] & ZARN_INDEX_RANGE_OUTER) != 0) {
         Put(w, "%d][", int32(v[2]));
      }
      Put(w, "%d..%d]", int32(v[1]), int32(v[1] + v[3] - 1));
      PutMask(w, v[0] >> ZARN_INDEX_RANGE_MASK_SHIFT & 0xF);
      Put(w, "\n");
      return TRUE;
   }
   for (uint32 i = 0; i < count; i++) {
      Put(w, i == 0 ? " " : ", ");
      switch (id) {
      case ZARN_PROPERTY_GS_INPUT_PRIMITIVE:
         PutName(w, ZARN_NAMES_GS_INPUT_PRIMITIVE, v[i]);
         break;
      case ZARN_PROPERTY_GS_OUTPUT_PRIMITIVE:
         // Only the first value is a primitive; the later ones are stream numbers, as in
         // "TRIANGLE_STRIP, STREAM_1".
         if (i == 0) {
            PutName(w, ZARN_NAMES_GS_OUTPUT_PRIMITIVE, v[i]);
         } else {
            Put(w, "STREAM_%u", v[i]);
         }
         break;
      case ZARN_PROPERTY_FS_COORD_PIXEL_CENTER:
         PutName(w, ZARN_NAMES_PIXEL_CENTER, v[i]);
         break;
      case ZARN_PROPERTY_TESS_DOMAIN:
         PutName(w, ZARN_NAMES_TESS_DOMAIN, v[i]);
         break;
      case ZARN_PROPERTY_TESS_PARTITIONING:
         PutName(w, ZARN_NAMES_TESS_PARTITIONING, v[i]);
         break;
      case ZARN_PROPERTY_TESS_OUTPUT_PRIMITIVE:
         PutName(w, ZARN_NAMES_TESS_OUTPUT_PRIMITIVE, v[i]);
         break;
      case ZARN_PROPERTY_HS_MAX_TESS_FACTOR: {
         char piece[64];
         // The value is stored as float bits, so the default integer form would print the wrong
         // number.
         Str_SprintfCLocale(piece, sizeof piece, "%.9g", double(std::bit_cast<float>(v[i])));
         Put(w, "%s", piece);
         break;
      }
      default:
         Put(w, "%d", int32(v[i]));
         break;
      }
   }
   Put(w, "\n");
   return TRUE;
}


Bool
ZarnDumpImm(ZarnWalkCallbacks *w, const ZarnIterator *it)
{
   uint32 type = ZARN_IMM_TYPE(it->token);
   // The pointer leads into the program's own words, which must therefore still be in place when
   // the token is printed.
   const uint32 *v = it->u.imm.values;
   uint32 count = it->u.imm.count;
   Put(w, "IMM ");
   PutName(w, ZARN_NAMES_IMM_TYPE, type);
   switch (type) {
   case ZARN_IMM_FLT32:
   case ZARN_IMM_UINT32:
   case ZARN_IMM_INT32:
   case ZARN_IMM_BOOL:
      Put(w, " {");
      // At most four values are written, and fewer when the block is shorter.
      for (uint32 i = 0; i < 4 && i < count; i++) {
         if (i > 0) {
            Put(w, ", ");
         }
         if (type == ZARN_IMM_FLT32) {
            PutFloat(w, v[i]);
         } else if (type == ZARN_IMM_UINT32) {
            Put(w, "%u", v[i]);
         } else if (type == ZARN_IMM_INT32) {
            Put(w, "%d", int32(v[i]));
         } else {
            Put(w, "%s", v[i] != 0 ? "true" : "false");
         }
      }
      Put(w, "}");
      break;
   case ZARN_IMM_DOUBLE:
      Put(w, " {");
      // Each double takes two words, so at most two are written. Testing i + 1 keeps the second
      // word of a pair within the block.
      for (uint32 i = 0; i + 1 < count && i < 4; i += 2) {
         if (i > 0) {
            Put(w, ", ");
         }
         PutDouble(w, v[i], v[i + 1]);
      }
      Put(w, "}");
      break;
   case ZARN_IMM_ARRAY32:
      Put(w, " {");
      // Writes one row per four words, so 8 words give two rows. Adding to i, rather than
      // subtracting from the unsigned count, keeps the test right for counts below 3.
      for (uint32 i = 0; i + 3 < count; i += 4) {
         Put(w, "\n {%u, %u, %u, %u}", v[i], v[i + 1], v[i + 2], v[i + 3]);
      }
      Put(w, " }");
      break;
   default:
      break;
   }
   Put(w, "\n");
   return TRUE;
}


Bool
ZarnDumpDcl(ZarnWalkCallbacks *w, const ZarnIterator *it)
{
   uint32 token = it->token;
   const ZarnIterDcl &d = it->u.dcl;
   uint32 file = ZARN_DCL_FILE(token);
   // The low half holds the first register and the high half the last: 0x00050002 gives "[2..5]",
   // while equal halves give a single number.
   uint32 first = d.range & 0xFFFF;
   uint32 last = d.range >> 16;
   Put(w, "DCL ");
   PutName(w, ZARN_NAMES_REGISTER_FILE, file);
   if (file == ZARN_FILE_IN && w->programType == ZARN_PROGRAM_GEOMETRY) {
      Put(w, "[]");
   }
   if ((token & ZARN_DCL_EXTRA) != 0) {
      Put(w, "[%d]", int32(d.extra));
   }
   Put(w, "[%d", int32(first));
   if (last != first) {
      Put(w, "..%d", int32(last));
   }
   Put(w, "]");
   PutMask(w, ZARN_DCL_MASK(token));
   if ((token & ZARN_DCL_SEMANTIC) != 0) {
      uint32 semantic = d.semantic & 0xFF;
      uint32 index = d.semantic >> 8 & 0xFFFF;
      Put(w, ", ");
      PutName(w, ZARN_NAMES_SEMANTIC, semantic);
      // Index 0 is dropped except for GENERIC, so the text has "COLOR" but "GENERIC[0]".
      if (index != 0 || semantic == ZARN_SEMANTIC_GENERIC) {
         Put(w, "[%u]", index);
      }
   }
   switch (file) {
   case ZARN_FILE_RES: {
      uint32 res = d.resource;
      uint32 dim = res & 0xFF;
      Put(w, ", ");
      PutName(w, ZARN_NAMES_RESOURCE_DIM, dim);
      if (dim == ZARN_DIM_2DMS || dim == ZARN_DIM_2DMSARRAY) {
         Put(w, ", %u", res >> ZARN_RES_SAMPLES_SHIFT & 0x1F);
      }
      uint32 types[4] = { res >> 8 & 0xF, res >> 12 & 0xF, res >> 16 & 0xF, res >> 20 & 0x1F };
      // Four equal return types shrink to one; if any differs, all four are written in order.
      uint32 shown = types[0] == types[1] && types[1] == types[2] && types[2] == types[3] ? 1 : 4;
      for (uint32 i = 0; i < shown; i++) {
         Put(w, ", ");
         PutName(w, ZARN_NAMES_RETURN_TYPE, types[i]);
      }
      uint32 kind = res & (ZARN_RES_RAW | ZARN_RES_STRUCTURED);
      if (kind == ZARN_RES_RAW) {
         Put(w, ", RAW");
      } else if (kind == ZARN_RES_STRUCTURED) {
         Put(w, ", STRUCTURED, %u", d.value0);
      }
      break;
   }
   case ZARN_FILE_UAV: {
      uint32 kind = d.view & 0xF;
      Put(w, ", ");
      PutName(w, ZARN_NAMES_UAV_KIND, kind);
      if (kind == ZARN_UAV_TYPED) {
         Put(w, ", ");
         PutName(w, ZARN_NAMES_RESOURCE_DIM, d.view >> ZARN_UAV_DIM_SHIFT & 0xFF);
         Put(w, ", ");
         PutName(w, ZARN_NAMES_RETURN_TYPE, d.view >> ZARN_UAV_RETURN_SHIFT & 0xF);
      } else if (kind == ZARN_UAV_STRUCTURED) {
         Put(w, ", %u", d.value0);
      }
      if ((d.view & ZARN_UAV_GLOBALLY_COHERENT) != 0) {
         Put(w, ", GLC");
      }
      if ((d.view & ZARN_UAV_SECOND_FLAG) != 0) {
         Put(w, ", OPC");
      }
      break;
   }
   case ZARN_FILE_THREAD_GROUP_SHARED_MEMORY:
      // DecodeDcl refuses kinds other than raw and structured, so the other branch is the raw one,
      // which has a single value.
      if ((d.tgsmKind & 0xF) == ZARN_TGSM_STRUCTURED) {
         Put(w, ", %u, %u", d.value0, d.value1);
      } else {
         Put(w, ", %u", d.value0);
      }
      break;
   case ZARN_FILE_FUNCTION_TABLE:
      Put(w, " = {");
      // DecodeDcl has already checked that this many words fit in the program, so the list needs
      // no further bound.
      for (uint32 i = 0; i < d.value0; i++) {
         Put(w, i == 0 ? "%d" : ", %d", int32(d.list[i]));
      }
      Put(w, "}");
      break;
   case ZARN_FILE_INTERFACE:
      Put(w, "[%d][%d]%s = {", int32(d.interfaceFirstSize), int32(d.interfaceSecondSize),
          d.interfaceDynamic != 0 ? "_DI" : "");
      for (uint32 i = 0; i < d.interfaceTableCount; i++) {
         Put(w, i == 0 ? "%d" : ", %d", int32(d.list[i]));
      }
      Put(w, "}");
      break;
   default:
      break;
   }
   if (file == ZARN_FILE_IN && w->programType == ZARN_PROGRAM_PIXEL) {
      Put(w, ", ");
      PutName(w, ZARN_NAMES_INTERPOLATION, token >> ZARN_DCL_INTERP_SHIFT & 0xF);
   }
   if ((token & ZARN_DCL_COMPARISON) != 0) {
      Put(w, ", COMPARISON");
   }
   if ((token & ZARN_DCL_INVARIANT) != 0) {
      Put(w, ", INVARIANT");
   }
   // One bit per component from the low end: 0x3 gives ", CYLWRAP_XY".
   uint32 wrap = token >> ZARN_DCL_CYLWRAP_SHIFT & 0xF;
   if (wrap != 0) {
      Put(w, ", CYLWRAP_");
      for (uint32 c = 0; c < 4; c++) {
         if ((wrap >> c & 1) != 0) {
            Put(w, "%c", "XYZW"[c]);
         }
      }
   }
   // The stream number shares the semantic word, in bits 24 and 25, so it exists only with a
   // semantic. Stream 0 is left out.
   if ((token & ZARN_DCL_SEMANTIC) != 0 && (d.semantic >> 24 & 3) != 0) {
      Put(w, ", STREAM_%u", d.semantic >> 24 & 3);
   }
   Put(w, "\n");
   return TRUE;
}


// The line number and indentation live in w and carry over from one call to the next, so a listing
// must use one zero-initialized w and print its instructions in order.
Bool
ZarnDumpInstruction(ZarnWalkCallbacks *w, const ZarnIterator *it)
{
   uint32 token = it->token;
   const ZarnIterInst &inst = it->u.inst;
   uint32 opcode = ZARN_INST_OPCODE(token);
   const ZarnOpcodeInfo *info = ZarnParse_GetOpcodeInfo(opcode);
   Put(w, "%3u: ", w->ordinal++);
   uint32 flags = info != nullptr ? info->flags : 0;
   // The amount before applies to this line, so a closing opcode can step back itself. The amount
   // added afterwards affects only the lines that follow. Should the indent go below zero, the
   // loop writes no spaces.
   w->indent -= ZARN_OPINFO_INDENT_BEFORE(flags);
   for (int32 i = 0; i < w->indent; i++) {
      Put(w, "  ");
   }
   w->indent += ZARN_OPINFO_INDENT_AFTER(flags);
   if (info != nullptr) {
      Put(w, "%s", info->name);
   } else {
      Put(w, "%u", opcode);
   }
   if (opcode == ZARN_OP_BREAKC || opcode == ZARN_OP_UIF || opcode == ZARN_OP_DISCARDC) {
      Put(w, "%s", (token & ZARN_INST_TEST_NONZERO) != 0 ? "_NZ" : "_Z");
   }
   if ((token & ZARN_INST_SATURATE) != 0) {
      Put(w, "_SAT");
   }
   // These counts can index the operand arrays directly because DecodeInstruction turns a token
   // with larger counts into a malformed one.
   uint32 dsts = ZARN_INST_DST_COUNT(token);
   uint32 srcs = ZARN_INST_SRC_COUNT(token);
   for (uint32 i = 0; i < dsts; i++) {
      if (i > 0) {
         Put(w, ",");
      }
      PutDst(w, inst.dst[i]);
   }
   // This form continues the opcode name and shows only the first source, as a bare register.
   if (opcode == ZARN_OP_BGNSUB && (inst.flags & ZARN_INST_FLAG_FUNCTION_BODY) != 0) {
      Put(w, "_FUNCTION_BODY ");
      if (srcs > 0) {
         PutSrcRegister(w, inst.src[0]);
      }
   } else {
      for (uint32 i = 0; i < srcs; i++) {
         // The first source needs a comma only when a destination stands before it.
         if (i > 0 || dsts > 0) {
            Put(w, ",");
         }
         PutSrc(w, inst.src[i]);
      }
   }
   // Three signed four-bit offsets, lowest first: 0x01F gives "(-1,1,0)". Offsets that are all
   // zero are left out.
   if ((token & ZARN_INST_TEXEL_OFFSETS) != 0 && (inst.texelOffsets & 0xFFF) != 0) {
      auto offset = [&](uint32 shift) { return int32(inst.texelOffsets >> shift << 28) >> 28; };
      Put(w, ", (%d,%d,%d)", offset(0), offset(4), offset(8));
   }
   if ((token & ZARN_INST_RESOURCE_DIM) != 0) {
      Put(w, ", ");
      PutName(w, ZARN_NAMES_RESOURCE_DIM, inst.resourceDim & 0xF);
      // Return types are written only after a resource dimension, one per component with the
      // lowest four bits first.
      if ((token & ZARN_INST_RETURN_TYPES) != 0) {
         for (uint32 c = 0; c < 4; c++) {
            Put(w, ", ");
            PutName(w, ZARN_NAMES_RETURN_TYPE, inst.returnTypes >> (4 * c) & 0xF);
         }
      }
   }
   if (opcode == ZARN_OP_SYNC && (token & ZARN_INST_FLAGS) != 0) {
      static const char *const kSync[4] = { "_UGLOBAL", "_UGROUP", "_G", "_T" };
      // Suffixes follow bit order: flags 0x5 give "_UGLOBAL_G".
      for (uint32 b = 0; b < 4; b++) {
         if ((inst.flags >> b & 1) != 0) {
            Put(w, "%s", kSync[b]);
         }
      }
   }
   if (opcode == ZARN_OP_CAL || opcode == ZARN_OP_CALLC) {
      Put(w, " :%u", inst.label);
   }
   Put(w, "\n");
   return TRUE;
}


// Returns text that the caller releases with free, as ZarnDump_Log does. The signature may be
// null, in which case no SIG lines are written.
char *
ZarnDump_ProgramWithSignature(const uint32 *words, const ZarnSignature *signature)
{
   // Zeroing matters: instruction numbers and indentation start at 0, and the end callback stays
   // null.
   ZarnWalkCallbacks w = {};
   w.header = ZarnDumpHeader;
   w.instruction = ZarnDumpInstruction;
   w.dcl = ZarnDumpDcl;
   w.imm = ZarnDumpImm;
   w.property = ZarnDumpProperty;
   w.section = ZarnDumpSection;
   w.signature = signature;
   DynBuf_Init(&w.text);
   if (!ZarnDump_Walk(words, &w)) {
      // Drops whatever was written before the walk failed, so no partial listing is returned.
      w.text.size = 0;
   }
   return DynBuf_DetachString(&w.text);
}


char *
ZarnDump_Program(const uint32 *words)
{
   return ZarnDump_ProgramWithSignature(words, nullptr);
}


// Text that fits the log's message limit goes out as one message, and longer text as one message
// per line.
void
ZarnDump_Log(const uint32 *words)
{
   char *text = ZarnDump_Program(words);
   size_t length = strlen(text);
   if (length <= size_t(Log_MaxMessageLength())) {
      Log_Info("%s", text);
   } else {
      for (const char *line = text; *line != '\0';) {
         const char *end = strchr(line, '\n');
         // The newline is counted in, so the next step starts on the following line. Text after
         // the last newline is taken to its end.
         int n = end != nullptr ? int(end - line + 1) : int(strlen(line));
         Log_Info("%.*s", n, line);
         line += n;
      }
   }
   free(text);
}


// The form of an IN declaration depends on state->programType. ZarnDump_Walk sets it; a caller
// that steps the iterator itself has to do so before calling this.
const char *
ZarnDump_DclLine(ZarnWalkCallbacks *state, const ZarnIterator *token)
{
   return Line(state, ZarnDumpDcl, token);
}


const char *
ZarnDump_PropertyLine(ZarnWalkCallbacks *state, const ZarnIterator *token)
{
   return Line(state, ZarnDumpProperty, token);
}


const char *
ZarnDump_ImmLine(ZarnWalkCallbacks *state, const ZarnIterator *token)
{
   return Line(state, ZarnDumpImm, token);
}


// Each call advances the instruction number and the indentation in state, so printing the same
// token twice gives two different numbers.
const char *
ZarnDump_InstructionLine(ZarnWalkCallbacks *state, const ZarnIterator *token)
{
   return Line(state, ZarnDumpInstruction, token);
}


const char *
ZarnDump_SectionLine(ZarnWalkCallbacks *state, const ZarnIterator *token)
{
   return Line(state, ZarnDumpSection, token);
}
