/*
 * GLShaderZarnBody.cpp --
 *
 *    The translation walk of the GLSL generator and the translation of
 *    every instruction: the op table, the formatting of source and
 *    destination operands, the assignment of results, and the handlers of
 *    flow control, conversions and multi-result opcodes; the handlers of
 *    resources, views, atomics, barriers and streams are in
 *    GLShaderZarnResources.
 *
 *    One instruction's text is built in fixed buffers (the statement 1255
 *    bytes, its helper text 1023, every operand 1024) that cut what does
 *    not fit; the GLSL compiler reports such damage. Nothing is allocated
 *    per instruction.
 */

#include <bit>
#include <charconv>
#include <cmath>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <vector>

#include "GLManager.h"
#include "GLShaderZarnBodyInt.h"
#include "log.h"
#include "shaderParseSM4.h"
#include "str.h"
#include "vm_assert.h"
#include "zarnParse.h"

using namespace GLShaderZarnGen;

namespace {
// Defined further down among the helpers of the walk; it is declared here because
// OutputControlPointIsFloat calls it earlier. Both places are in the unnamed namespace, so they
// name the same function.
const SM4SignatureEntry *SignatureEntry(const SM4SignatureEntry *entries, uint32 count,
                                        uint32 reg, uint32 mask);
}

namespace GLShaderZarnGen {

/* Operands. */

inline bool
IsHullOrDomain(const State &st)
{
   return st.stage == ZARN_PROGRAM_HULL || st.stage == ZARN_PROGRAM_DOMAIN;
}


// Sign-extends the low 15 bits of v. The left shift puts bit 14 into the sign position and drops
// what lies above it; the arithmetic right shift then copies it back down. 0x3FFF stays 16383,
// while 0x7FFF becomes -1.
inline int32
Signed15(uint32 v)
{
   return int32(v << 17) >> 17;
}


/*
 * Fills a naming pattern: one %s takes the element index, two take the
 * outer (array, vertex, buffer) part and the element index, three take
 * the vertex, the stride and the register.
 */
void
FillName(Operand &out, const char *pattern, const char *outer, const char *inner,
         uint32 stride)
{
   // The places are counted in a pass of their own because the meaning of the first %s depends on
   // how many follow it: alone it is the element index, with one more it is the outer part. The
   // loop steps two characters so that the search goes on behind the %s just found.
   uint32 places = 0;
   for (const char *p = pattern; (p = strstr(p, "%s")) != NULL; p += 2) {
      places++;
   }
   // Declared at function level because args[1] may point into it until the second pass has copied
   // the text.
   char strideText[16] = "";
   const char *args[3] = { inner, "", "" };
   if (places == 2) {
      args[0] = outer;
      args[1] = inner;
   } else if (places == 3) {
      // With three places the names form an index calculation, so an absent vertex has to be
      // written as "0"; an empty string would leave a hole in the expression. The two-place form
      // passes an empty outer part through as it is.
      args[0] = outer[0] != '\0' ? outer : "0";
      args[1] = Decimal(strideText, stride);
      args[2] = inner;
   }
   uint32 next = 0;
   // The pattern is copied by hand and not handed to a printf, so a count of places that differs
   // from the three arguments reads nothing it should not: a place beyond the third gets an empty
   // string.
   for (const char *p = pattern; *p != '\0'; p++) {
      if (p[0] == '%' && p[1] == 's') {
         out.Put(next < 3 ? args[next] : "");
         next++;
         p++;
      } else {
         out.PutChar(*p);
      }
   }
}


/* The name of register index of file, with no relative parts. */
void
PlainRegister(Operand &out, const State &st, uint32 file, int32 index, int32 outer)
{
   // A file without a naming pattern leaves out untouched. Callers recognise this by the operand
   // still being empty, so they have to pass in an empty one.
   if (file >= ZARN_FILE_COUNT || st.names[file][0] == '\0') {
      return;
   }
   char innerText[16], outerText[16];
   Decimal(innerText, index);
   outerText[0] = '\0';
   // A negative outer index means that the register has no outer part; its text then stays empty
   // and FillName decides what an empty part becomes.
   if (outer >= 0) {
      Decimal(outerText, outer);
   }
   FillName(out, st.names[file], outerText, innerText, st.info->inputRegisters);
}


/* A plain index, or "(base+floatBitsToInt(address).c)". */
void
IndexText(Operand &out, const State &st, bool relative, int32 base, uint32 rel, uint32 relOuter)
{
   if (!relative) {
      char text[16];
      out.Put(Decimal(text, base));
      return;
   }
   // Registers hold their integers as float bits, so the address is read back with floatBitsToInt
   // before it is added. A base of 4 relative to component x of R[2] gives
   // "(4+floatBitsToInt(R[2]).x)". The parentheses keep the sum whole wherever the pattern puts
   // it.
   Operand address;
   // The address register may itself sit in a file with two indices; its outer index is then the
   // high half of relOuter. Without that bit, -1 tells PlainRegister to leave the outer part out.
   // An address register is named with plain indices, so the relative form does not nest.
   int32 outer = (rel & ZARN_REL_OUTER) != 0 ? int32(relOuter >> 16) : -1;
   PlainRegister(address, st, ZARN_REL_FILE(rel), Signed15(ZARN_REL_INDEX(rel)), outer);
   out.Printf("(%d+floatBitsToInt(%s).%c)", base, address.s,
              kComponents[ZARN_REL_COMPONENT(rel)]);
}


// The files whose operands may carry a second index. SourceRegister and DstRegister treat a second
// index on another file as unreachable, so a file that gains one has to be added here first.
bool
TwoIndexFile(uint32 file)
{
   switch (file) {
   case ZARN_FILE_TEMPX:
   case ZARN_FILE_IN:
   case ZARN_FILE_INPUT_CONTROL_POINT:
   case ZARN_FILE_OUTPUT_CONTROL_POINT:
   case ZARN_FILE_INPUT_PATCH_CONSTANT:
   case ZARN_FILE_CB:
      return true;
   default:
      return false;
   }
}


/* The mask suffixes of destinations, by write mask. */
const char *const kMaskSuffix[16] = {
   "", ".x", ".y", ".xy", ".z", ".xz", ".yz", ".xyz",
   ".w", ".xw", ".yw", ".xyw", ".zw", ".xzw", ".yzw", "",
};


// The number of components a write mask selects. A mask of 0 counts as 4, which matches
// kMaskSuffix, where both 0 and 15 give an empty suffix. Mask 5 (x and z) gives 2.
inline uint32
MaskCount(uint32 mask)
{
   return mask == 0 ? 4 : uint32(std::popcount(mask));
}


/*
 * A float word of generated text: "%.9g" (general) or "%f" (fixed), in
 * the C locale whatever the process's locale.
 */
template <size_t N>
void
PutFloat(Text<N> &out, uint32 word, bool fixed)
{
   // Widening a float to double is exact, so the digits printed are those of the stored word.
   // Infinities and NaN take the sprintf path; std::to_chars, which knows no locale, handles the
   // finite values.
   double value = double(std::bit_cast<float>(word));
   if (!std::isfinite(value)) {
      char piece[64];
      Str_SprintfCLocale(piece, sizeof piece, "%f", value);
      out.Put(piece);
      return;
   }
   // Large enough for the longest fixed form: a sign, the 39 digits of the largest float, the
   // point and six decimals make 47 characters. Nine significant digits are enough for a float to
   // be read back as the same bits. std::to_chars does not terminate its text, hence PutN with the
   // length.
   char piece[80];
   std::to_chars_result r = fixed ? std::to_chars(piece, piece + sizeof piece, value,
                                                  std::chars_format::fixed, 6) :
                                    std::to_chars(piece, piece + sizeof piece, value,
                                                  std::chars_format::general, 9);
   out.PutN(piece, size_t(r.ptr - piece));
}


/* One immediate word as a literal of the mode. */
void
PutLiteral(Operand &out, uint32 type, uint32 word, uint32 literal)
{
   // An explicit literal mode wins over the type of the immediate: the same word is then written
   // as an integer whatever it was declared as. The type decides only in the default mode.
   if (literal == kLiteralUnsigned) {
      out.Printf("%uu", word);
   } else if (literal == kLiteralSigned) {
      char text[16];
      out.Put(Decimal(text, int32(word)));
   } else if (type == ZARN_IMM_FLT32) {
      PutFloat(out, word, false);
   } else if (type == ZARN_IMM_INT32) {
      // The lone sign bit has no positive counterpart in 32 bits, so it is written as the pattern
      // 0x80000000 and not as a negated decimal. Zero shares the branch and reads 0x0. Other
      // values are signed decimals, so 0xFFFFFFFF becomes -1.
      if (word == 0 || word == 0x80000000u) {
         out.Printf("0x%x", word);
      } else {
         char text[16];
         out.Put(Decimal(text, int32(word)));
      }
   } else if (type == ZARN_IMM_BOOL) {
      out.Put(word != 0 ? "true" : "false");
   } else {
      out.Printf("%uu", word);
   }
}


/* An immediate operand: a literal or a constructor over the selected words. */
void
Immediate(Operand &out, const State &st, int32 index, const char *letters, uint32 count,
          uint32 literal, bool identity)
{
   // An index without an entry leaves out empty, and TranslateSrcOperand then returns without
   // adding modifiers to nothing.
   if (index < 0 || uint32(index) >= st.imms.size()) {
      return;
   }
   const ImmEntry &e = st.imms[index];
   // Array immediates do not get here: TranslateImm writes them out as a GLSL array and returns
   // before it adds an entry to st.imms.
   if (e.type > ZARN_IMM_DOUBLE || e.type == ZARN_IMM_ARRAY32) {
      NOT_REACHED();
   }
   // GLSL has no literal for an infinity or a NaN, so one such word makes the whole vector go out
   // as bits: 0x7F800000 becomes 2139095040u. All four words are tested and written, also those
   // the swizzle does not pick; the selection follows as a suffix, unless it is the plain xyzw.
   if (literal == kLiteralDefault && e.type == ZARN_IMM_FLT32) {
      bool finite = true;
      for (uint32 w : e.w) {
         finite = finite && std::isfinite(std::bit_cast<float>(w));
      }
      if (!finite) {
         out.Printf("uintBitsToFloat(uvec4(%uu, %uu, %uu, %uu))", e.w[0], e.w[1], e.w[2], e.w[3]);
         if (!identity) {
            out.PutChar('.');
            out.PutN(letters, count);
         }
         return;
      }
   }
   // The prefix picks the constructor (uvec, ivec, bvec or vec). The wrap turns integer words back
   // into a float vector, the form in which register values travel. It is set only in the default
   // mode; a caller that asks for signed or unsigned literals receives bare integers.
   const char *prefix = "";
   const char *wrap = NULL;
   if (literal == kLiteralUnsigned) {
      prefix = "u";
   } else if (literal == kLiteralSigned) {
      prefix = "i";
   } else if (e.type == ZARN_IMM_INT32) {
      prefix = "i";
      wrap = "intBitsToFloat(";
   } else if (e.type == ZARN_IMM_UINT32 || e.type == ZARN_IMM_DOUBLE) {
      prefix = "u";
      wrap = "uintBitsToFloat(";
   } else if (e.type == ZARN_IMM_BOOL) {
      prefix = "b";
   }
   Operand value;
   if (count == 1) {
      // The letters x, y and z are consecutive characters but w comes before them, hence its own
      // case: 'z' - 'x' is 2 and w is set to 3. One component gives a bare literal, several give a
      // constructor such as "uvec2(1u, 7u)".
      PutLiteral(value, e.type, e.w[letters[0] == 'w' ? 3 : letters[0] - 'x'], literal);
   } else {
      value.Printf("%svec%u(", prefix, count);
      for (uint32 k = 0; k < count; k++) {
         if (k != 0) {
            value.Put(", ");
         }
         PutLiteral(value, e.type, e.w[letters[k] == 'w' ? 3 : letters[k] - 'x'], literal);
      }
      value.PutChar(')');
   }
   if (wrap != NULL) {
      value.Wrap(wrap, ")");
   }
   out = value;
}


// Tells sources whose text has boolean type. Their negation is written with "!" since GLSL has no
// arithmetic on booleans, and OpIf uses them as a condition without a bool() around them.
bool
IsBooleanSource(const State &st, const ZarnIterSrc &s)
{
   uint32 file = ZARN_SRC_FILE(s.token);
   if (file == ZARN_FILE_CONSTBOOL) {
      return true;
   }
   if (file == ZARN_FILE_IMM) {
      int32 index = ZARN_SRC_INDEX(s.token);
      return index >= 0 && uint32(index) < st.imms.size() &&
             st.imms[index].type == ZARN_IMM_BOOL;
   }
   return false;
}


// A float immediate is written as float literals, so its negation stays a float subtraction even
// where the opcode takes that source as an integer.
bool
IsFloatImmediate(const State &st, const ZarnIterSrc &s)
{
   if (ZARN_SRC_FILE(s.token) != ZARN_FILE_IMM) {
      return false;
   }
   int32 index = ZARN_SRC_INDEX(s.token);
   return index >= 0 && uint32(index) < st.imms.size() && st.imms[index].type == ZARN_IMM_FLT32;
}


/*
 * Whether the signature declares an output control point register as
 * float: the hull program's outputs, or the control points a domain
 * program reads.
 */
static bool
OutputControlPointIsFloat(const State &st, int32 reg)
{
   const SM4Program *sig = st.signatures;
   // Without a signature the type is unknown and the answer is no; SourceRegister then leaves the
   // register as it is named.
   if (sig == NULL || reg < 0) {
      return false;
   }
   bool hull = st.stage == ZARN_PROGRAM_HULL;
   const SM4SignatureEntry *e =
      SignatureEntry(hull ? sig->outputSignature : sig->inputSignature,
                     hull ? sig->outputSignatureCount : sig->inputSignatureCount, uint32(reg), 0xF);
   return e != NULL && e->componentType == GLSHADER_SIGNATURE_FLOAT;
}


/*
 * The register of a source without swizzle or modifiers: the naming
 * pattern with its indices, the bounded forms of vertex constants and
 * constant buffers, and the patch-constant varyings.
 */
void
SourceRegister(Operand &out, State &st, const ZarnIterSrc &s)
{
   uint32 file = ZARN_SRC_FILE(s.token);
   bool relative = (s.token & ZARN_SRC_RELATIVE) != 0;
   bool second = (s.token & ZARN_SRC_SECOND_INDEX) != 0;
   int32 index = ZARN_SRC_INDEX(s.token);

   if (IsHullOrDomain(st)) {
      // Patch-constant registers from 30 on are not elements of the array but variables of their
      // own, numbered from 0: register 33 is patch_const_varying3. DstRegister splits at the same
      // number. The two have to agree, or a value would be written under one name and read under
      // another.
      if (file == ZARN_FILE_INPUT_PATCH_CONSTANT && !relative && index >= 30) {
         out.Printf(st.stage == ZARN_PROGRAM_HULL ? "patch_const_varying%d[gl_InvocationID]" :
                                                   "patch_const_varying%d[0]", index - 30);
         return;
      }
      if (file == ZARN_FILE_OUTPUT_CONTROL_POINT) {
         // Recorded while the text is generated, because TranslateSection looks at it when the
         // first fork or join phase begins.
         st.info->readsOutputControlPoints = 1;
         if (st.stage == ZARN_PROGRAM_HULL && !st.info->hasControlPointPhase) {
            /* Without a control-point phase the output control points are the input ones. */
            file = ZARN_FILE_INPUT_CONTROL_POINT;
         }
      }
   }
   if (file >= ZARN_FILE_COUNT || st.names[file][0] == '\0') {
      return;
   }

   Operand inner;
   IndexText(inner, st, relative, index, s.rel0, s.rel0Outer);
   Operand outer;
   bool outerRelative = false;
   int32 outerIndex = -1;
   // The second index becomes the outer part of the name. For a constant buffer a plain number is
   // part of the identifier ("_3"), while a relative one has to be a subscript ("[...]"), since an
   // identifier cannot be computed; the flag records that this form was used. Other files take the
   // index text as it is.
   if (second) {
      if (!TwoIndexFile(file)) {
         NOT_REACHED();
      }
      outerRelative = (s.dim1 & ZARN_DIM1_RELATIVE) != 0;
      outerIndex = int32(ZARN_DIM1_INDEX(s.dim1));
      Operand index1;
      IndexText(index1, st, outerRelative, outerIndex, s.rel1, s.rel1Outer);
      if (file == ZARN_FILE_CB) {
         if (outerRelative) {
            outer.Printf("[%s]", index1.s);
            st.info->dynamicConstantBuffers = 1;
         } else {
            outer.Printf("_%d", outerIndex);
         }
      } else {
         outer = index1;
      }
   }

   // Reads outside the declared vertex constants give zero. A relative index is compared as
   // unsigned, so one test covers both ends: -1 turns into 4294967295 and fails. With constants 0
   // to 9 declared the count is 10. With none, maxFloatConst is -1 and the count 0, so each read
   // is zero. The count reflects the declarations walked so far, so these have to come before the
   // use.
   if (file == ZARN_FILE_CONST && st.stage == ZARN_PROGRAM_VERTEX && !glManager.isIntelHD3000) {
      uint32 count = uint32(st.shader->maxFloatConst + 1);
      Operand name;
      FillName(name, st.names[file], "", inner.s, 0);
      if (relative) {
         out.Printf("(uint(%s) < %uU ? %s : vec4(0.0f))", inner.s, count, name.s);
      } else if (index < 0 || uint32(index) >= count) {
         out.Put("vec4(0.0f)");
      } else {
         out = name;
      }
      return;
   }
   // The bounded read is a function per buffer, so it needs a buffer number known here; a relative
   // buffer index keeps the ordinary form. So does an index that comes from an indexable temporary
   // or an immediate.
   if (file == ZARN_FILE_CB && glManager.extraConstantBufferBoundsChecks && relative &&
       second && !outerRelative) {
      uint32 through = ZARN_REL_FILE(s.rel0);
      if (through != ZARN_FILE_TEMPX && through != ZARN_FILE_IMMX && through != ZARN_FILE_IMM) {
         out.Printf("ldbounded_%cc_%d(%s)", GLShaderZarnStageLetter(st.stage), outerIndex,
                    inner.s);
         // Notes which buffers have their bounded function called by the text. The range test
         // keeps the shift within the 16 bits of the field.
         if (outerIndex >= 0 && outerIndex < int32(GLSHADER_MAX_CONSTANT_BUFFERS)) {
            st.info->boundedConstantBuffers |= uint16(1u << outerIndex);
         }
         return;
      }
   }
   if (file == ZARN_FILE_OUTPUT_CONTROL_POINT) {
      /* The output of the register, at the control point: ds_generic<register>[<point>]. */
      FillName(out, st.names[file], inner.s, outer.s, st.info->inputRegisters);
      if (OutputControlPointIsFloat(st, index)) {
         out.Wrap("vec4(", ")");
      }
      return;
   }
   FillName(out, st.names[file], outer.s, inner.s, st.info->inputRegisters);
   // Integer constants are integers in GLSL, while the text built around an operand expects float
   // vectors; the bits pass unchanged.
   if (file == ZARN_FILE_CONSTINT) {
      out.Wrap("intBitsToFloat(", ")");
   }
}


/*
 * One source operand: the register or immediate, the selected components
 * of its swizzle, then its modifiers.
 */
void
TranslateSrcOperand(Operand &out, State &st, const ZarnIterInst &inst, uint32 opcode,
                    uint32 i, bool integer, uint32 literal, Selection sel)
{
   out.Clear();
   const ZarnIterSrc &s = inst.src[i];
   uint32 file = ZARN_SRC_FILE(s.token);
   // A sampler has no value that could stand in an expression, so its operand stays empty.
   // TranslateGenericOp would put an empty argument in its place, so opcodes with a sampler need a
   // handler.
   if (file == ZARN_FILE_SAMP) {
      return;
   }
   uint32 swizzle = ZARN_SRC_SWIZZLE(s.token);
   bool single = (s.token1 & ZARN_SRC1_SINGLE) != 0;
   char letters[4];
   // The swizzle suffix may be dropped only if four components are selected in their natural
   // order. The swizzle holds two bits per component, x lowest: 0xE4 reads 0, 1, 2, 3 and is the
   // identity. A single-component source has one selector in the low two bits, and it serves each
   // requested letter.
   bool identity = sel.count == 4;
   for (uint32 k = 0; k < sel.count; k++) {
      uint32 c = single ? swizzle & 3 : (swizzle >> (2 * sel.c[k])) & 3;
      letters[k] = kComponents[c];
      identity = identity && c == k;
   }

   if (file == ZARN_FILE_IMM) {
      // For an immediate the swizzle is resolved now by picking the words, so no suffix is added
      // here. Registers get theirs as text below.
      Immediate(out, st, ZARN_SRC_INDEX(s.token), letters, sel.count, literal, identity);
   } else {
      SourceRegister(out, st, s);
      if (out.Empty()) {
         return;
      }
      if (!identity) {
         out.PutChar('.');
         out.PutN(letters, sel.count);
      }
   }
   if (out.Empty()) {
      return;
   }

   // The absolute value goes on before the negation, so a source with both modifiers reads -|x|.
   // In the other order the negation would be lost.
   bool doubleOp = ZarnParse_IsDoubleOp(opcode);
   if ((s.token & ZARN_SRC_ABSOLUTE) != 0) {
      out.Wrap(doubleOp ? "dabs(" : "abs(", ")");
   }
   // The form of the negation depends on what the bits mean. Doubles go through dneg, except for
   // FTOD and ITOD, whose sources are not doubles. A half float flips bit 15: 1.0 is 0x3C00 and
   // becomes 0xBC00. An integer is subtracted from zero as an integer, so 5 becomes 0xFFFFFFFB;
   // flipping the float's sign would give 0x80000005 instead.
   if ((s.token1 & ZARN_SRC1_NEGATE) != 0) {
      if (IsBooleanSource(st, s)) {
         out.Wrap("!", "");
      } else if (doubleOp && opcode != ZARN_OP_FTOD && opcode != ZARN_OP_ITOD) {
         out.Wrap("dneg(", ")");
      } else if (opcode == ZARN_OP_F16TOF32) {
         out.Wrap("uintBitsToFloat(floatBitsToUint(", ")^0x8000)");
      } else if (integer && !IsFloatImmediate(st, s)) {
         out.Wrap("intBitsToFloat(ivec4(0) - floatBitsToInt(", "))");
      } else {
         out.Wrap("(vec4(0)-", ")");
      }
   }
}


void
Src(Operand &out, Ctx *ctx, uint32 i, Selection sel, uint32 literal)
{
   // The op table marks integer sources with one bit each: a mask of 3 covers the first two, 7 the
   // first three. The mask only affects how a negated source is written.
   bool integer = ((ctx->op->intSourceMask >> i) & 1) != 0;
   TranslateSrcOperand(out, *ctx->st, *ctx->inst, ctx->opcode, i, integer, literal, sel);
}


/* A destination's register with its indices, without the mask. */
void
DstRegister(Operand &out, State &st, const ZarnIterDst &d)
{
   uint32 file = ZARN_DST_FILE(d.token);
   bool relative = (d.token & ZARN_DST_RELATIVE) != 0;
   int32 index = ZARN_DST_INDEX(d.token);
   // Whether OUT means patch constants depends on the phase that runs the code. A subroutine does
   // not belong to the phase it stands behind in the text, so inside one the answer is what
   // OpBeginSub worked out from its callers.
   bool phaseNaming = st.stage == ZARN_PROGRAM_HULL &&
                      (st.inSubroutine ? st.subroutinePhaseNaming :
                                         st.phase == ZARN_SECTION_HS_FORK_PHASE ||
                                            st.phase == ZARN_SECTION_HS_JOIN_PHASE);
   if (file == ZARN_FILE_OUT && phaseNaming) {
      // The same split at register 30 as for patch constants that are read in SourceRegister.
      if (!relative && index >= 30) {
         out.Printf("patch_const_varying%d[gl_InvocationID]", index - 30);
      } else {
         Operand inner;
         IndexText(inner, st, relative, index, d.rel0, d.rel0Outer);
         out.Printf("patch_const[%s]", inner.s);
      }
      return;
   }
   if (file >= ZARN_FILE_COUNT || st.names[file][0] == '\0') {
      return;
   }
   Operand inner, outer;
   IndexText(inner, st, relative, index, d.rel0, d.rel0Outer);
   if ((d.token & ZARN_DST_SECOND_INDEX) != 0) {
      if (!TwoIndexFile(file)) {
         NOT_REACHED();
      }
      IndexText(outer, st, (d.dim1 & ZARN_DIM1_RELATIVE) != 0, int32(ZARN_DIM1_INDEX(d.dim1)),
                d.rel1, d.rel1Outer);
   }
   FillName(out, st.names[file], outer.s, inner.s, st.info->inputRegisters);
}


void
TranslateDstOperand(Operand &out, State &st, const ZarnIterDst &d)
{
   // The mask is added here and not in DstRegister, because OpEval needs the bare register and
   // puts on a suffix of its own.
   out.Clear();
   DstRegister(out, st, d);
   out.Put(kMaskSuffix[ZARN_DST_MASK(d.token)]);
}


/*
 * Appends "dst = expr;\n": the expression saturated when the instruction
 * says so, widened (a scalar result) or masked (a vector one) to the
 * destination's components.
 */
void
AssignTo(Ctx *ctx, const char *dstText, uint32 mask, const char *expression, bool scalar)
{
   Operand expr;
   expr.Put(expression);
   // Saturation has to enclose the whole expression before a suffix is added. The two words of a
   // double are no floats of their own, so a double result is clamped as a dvec2 and then split
   // again.
   if ((ctx->it->token & ZARN_INST_SATURATE) != 0) {
      if (ZarnParse_IsDoubleOp(ctx->opcode)) {
         expr.Wrap("dvec2_bits_to_vec4(clamp(vec4_bits_to_dvec2(",
                   "), dvec2(0.0), dvec2(1.0)))");
      } else {
         expr.Wrap("min(max(", ", 0.0), 1.0)");
      }
   }
   uint32 count = MaskCount(mask);
   // A scalar result such as a dot product cannot take a mask suffix, so it is repeated: DP3
   // written to xyz gives "vec3(DP3(a,b))", and one component needs no constructor. A vector
   // result is narrowed instead: ADD to xy gives "ADD(a,b).xy", which is why a vector expression
   // has to be four components wide.
   if (scalar) {
      if (count >= 2) {
         Operand widened;
         widened.Printf("vec%u(%s)", count, expr.s);
         expr = widened;
      }
   } else {
      expr.Put(kMaskSuffix[mask]);
   }
   ctx->stmt->Put(dstText);
   ctx->stmt->Put(" = ");
   ctx->stmt->PutN(expr.s, expr.n);
   ctx->stmt->Put(";\n");
}


void
EmitAssignment(Ctx *ctx, uint32 dst, const char *expression, bool scalar)
{
   Operand dstText;
   TranslateDstOperand(dstText, *ctx->st, ctx->inst->dst[dst]);
   AssignTo(ctx, dstText.s, ZARN_DST_MASK(ctx->inst->dst[dst].token), expression, scalar);
}


/* name(src0,src1,...) with every source's own swizzle. */
void
TranslateGenericOp(Ctx *ctx, Operand &out)
{
   uint32 count = ctx->op->sourceCount;
   uint32 present = ZARN_INST_SRC_COUNT(ctx->it->token);
   // The smaller of the table's count and the instruction's own, so that no operand is read that
   // the instruction does not carry. The result has the form "ADD(R[1],R[2])".
   count = count < present ? count : present;
   out.Put(ctx->op->glslName != NULL ? ctx->op->glslName : "");
   out.PutChar('(');
   for (uint32 i = 0; i < count; i++) {
      Operand src;
      Src(src, ctx, i);
      if (i != 0) {
         out.PutChar(',');
      }
      out.Put(src.s);
   }
   out.PutChar(')');
}


/* A scratch temporary beyond the program's own. */
uint32
TakeScratch(State &st)
{
   // Scratch registers follow directly behind the program's temporaries in the array R: with 5
   // temporaries the first one is R[5]. The temporaries therefore have to be declared before an
   // instruction takes a scratch register, or the two would overlap. TranslateBody sizes R by the
   // peak recorded here.
   uint32 reg = st.temps + st.scratchInUse++;
   if (st.scratchInUse > st.scratchMax) {
      st.scratchMax = st.scratchInUse;
   }
   return reg;
}


void
ReleaseScratch(State &st)
{
   // Only the number in use goes down; scratchMax keeps the peak. Registers are numbered like a
   // stack, so the one taken last has to be given back first.
   st.scratchInUse--;
}


/* Flow control. */

void
PushFlow(State &st, uint32 endOp, const char *endText, uint32 elseOp, const char *elseText)
{
   if (st.flowDepth >= kFlowStackSize) {
      return;
   }
   // An entry holds the opcode that has to close the block and the text that closes it, so OpEnd
   // can serve IF, loops, switches and subroutines alike. Blocks without an else part pass 0 and
   // NULL.
   st.flow[st.flowDepth++] = { endOp, elseOp, endText, elseText };
   // TranslateBody compares this peak, and not the final depth, with the nesting limit.
   if (st.flowDepth > st.maxFlowDepth) {
      st.maxFlowDepth = st.flowDepth;
   }
}


void
OpIf(Ctx *ctx)
{
   Operand cond;
   Src(cond, ctx, 0, kFirst);
   // UIF tests the bits and IF the float value. They differ for -0.0: its word 0x80000000 is
   // non-zero and passes UIF, while bool(-0.0) is false. Without the test-nonzero bit the UIF
   // condition is inverted.
   if (ctx->opcode == ZARN_OP_UIF) {
      cond.Wrap("bool(floatBitsToUint(", "))");
      if ((ctx->it->token & ZARN_INST_TEST_NONZERO) == 0) {
         cond.Wrap("!", "");
      }
   } else if (!IsBooleanSource(*ctx->st, ctx->inst->src[0])) {
      cond.Wrap("bool(", ")");
   }
   ctx->stmt->Printf("if (%s) {\n", cond.s);
   PushFlow(*ctx->st, ZARN_OP_ENDIF, "}\n", ZARN_OP_ELSE, "} else {\n");
}


void
OpElse(Ctx *ctx)
{
   State &st = *ctx->st;
   if (st.flowDepth == 0) {
      Log_Warning("Insufficient flow operations on the stack.\n");
      return;
   }
   // The entry is only looked at, not removed: the same block still has to be closed by its ENDIF.
   // One that is not an IF has a different elseOp, so an ELSE there is reported and writes
   // nothing.
   const FlowEntry &top = st.flow[st.flowDepth - 1];
   if (top.elseOp != ZARN_OP_ELSE) {
      Log_Warning("Unexpected else operation. Expected: %d, received: %d.\n", int(top.endOp),
                  int(ctx->opcode));
      return;
   }
   ctx->stmt->Put(top.elseText);
}


void
OpEnd(Ctx *ctx)
{
   State &st = *ctx->st;
   // GLSL does not accept a label with no statement between it and the end of the switch, so an
   // empty last case gets a break. The opcode of the preceding instruction shows this, which is
   // why the walk keeps prevOpcode.
   if (ctx->opcode == ZARN_OP_ENDSWITCH &&
       (st.prevOpcode == ZARN_OP_CASE || st.prevOpcode == ZARN_OP_DEFAULT)) {
      ctx->stmt->Put("break;\n");
   }
   if (st.flowDepth == 0) {
      Log_Warning("Insufficient flow operations on the stack.\n");
      return;
   }
   FlowEntry top = st.flow[--st.flowDepth];
   if (top.endOp != ctx->opcode) {
      Log_Warning("Unexpected end operation. Expected: %d, received: %d.\n", int(top.endOp),
                  int(ctx->opcode));
      return;
   }
   // The current depths go down while their peaks stay for NestingLimit. Once a subroutine ends,
   // DstRegister judges the meaning of OUT by the hull phase again.
   if (ctx->opcode == ZARN_OP_ENDSWITCH) {
      st.switchDepth--;
   } else if (ctx->opcode == ZARN_OP_ENDLOOP) {
      st.loopDepth--;
   } else if (ctx->opcode == ZARN_OP_ENDSUB) {
      st.inSubroutine = false;
   }
   ctx->stmt->Put(top.endText);
}


void
OpLoop(Ctx *ctx)
{
   State &st = *ctx->st;
   // The loop has no condition of its own; it is left through the break, continue and return
   // statements written by OpBreakContinue, OpConditional and OpRet.
   ctx->stmt->Put("while(true){\n");
   if (++st.loopDepth > st.maxLoopDepth) {
      st.maxLoopDepth = st.loopDepth;
   }
   PushFlow(st, ZARN_OP_ENDLOOP, "}\n", 0, NULL);
}


void
OpSwitch(Ctx *ctx)
{
   State &st = *ctx->st;
   Operand value;
   Src(value, ctx, 0);
   // The selector is read as unsigned bits to match the labels, which OpCase writes as unsigned
   // literals; GLSL wants the same type on both sides.
   ctx->stmt->Printf("switch (floatBitsToUint(%s).x) {\n", value.s);
   if (++st.switchDepth > st.maxSwitchDepth) {
      st.maxSwitchDepth = st.switchDepth;
   }
   PushFlow(st, ZARN_OP_ENDSWITCH, "}\n", 0, NULL);
}


void
OpCase(Ctx *ctx)
{
   if (ctx->opcode == ZARN_OP_DEFAULT) {
      ctx->stmt->Put("default:\n");
      return;
   }
   Operand value;
   // An immediate 3 becomes "case 3u:". One component and a literal mode are requested so that the
   // label is a bare constant, without a constructor or a bit conversion around it.
   Src(value, ctx, 0, kFirst, kLiteralUnsigned);
   ctx->stmt->Printf("case %s:\n", value.s);
}


void
OpBreakContinue(Ctx *ctx)
{
   if (ctx->opcode == ZARN_OP_CONT) {
      ctx->stmt->Put("continue;\n");
   } else if (ctx->st->prevOpcode != ZARN_OP_BRK) {
      ctx->stmt->Put("break;\n");
   }
}


inline bool
HasLabel(const Ctx *ctx)
{
   return (ctx->it->token & ZARN_INST_LABEL) != 0;
}


inline uint32
Label(const Ctx *ctx)
{
   // The label occupies the low 24 bits of its word; the rest is masked off so that the number
   // matches the one in the name written by OpBeginSub.
   return ctx->inst->label & 0xFFFFFFu;
}


// Calls are recorded for hull programs because only there the meaning of OUT depends on the
// calling phase. A call made from inside a subroutine is stored with 0 in place of a phase, since
// the phase that runs that subroutine is not known at this point.
void
RecordCall(State &st, uint32 label)
{
   if (st.stage == ZARN_PROGRAM_HULL) {
      st.calls.push_back({ st.inSubroutine ? 0 : st.phase, label });
   }
}


/* BREAKC, CONTC, RETC, DISCARDC, CALLC: a test of any non-zero bit. */
void
OpConditional(Ctx *ctx)
{
   // Tested before anything is written, since the label is needed for the name of the called
   // function.
   if (ctx->opcode == ZARN_OP_CALLC && !HasLabel(ctx)) {
      Log_Warning("callC without a label.\n");
      return;
   }
   Operand value;
   Src(value, ctx, 0);
   // The condition looks at raw bits, so -0.0 counts as non-zero. With "!" the statement runs when
   // each tested component is zero, and not when one of them is.
   const char *test = (ctx->it->token & ZARN_INST_TEST_NONZERO) != 0 ? "" : "!";
   switch (ctx->opcode) {
   case ZARN_OP_BREAKC:
      ctx->stmt->Printf("if (%sany(bvec4(floatBitsToUint(%s)))) break;\n", test, value.s);
      break;
   case ZARN_OP_CONTC:
      ctx->stmt->Printf("if (%sany(bvec4(floatBitsToUint(%s)))) continue;\n", test, value.s);
      break;
   case ZARN_OP_RETC:
      ctx->stmt->Printf("if (%sany(bvec4(floatBitsToUint(%s)))) return;\n", test, value.s);
      break;
   case ZARN_OP_DISCARDC:
      ctx->stmt->Printf("do { if (%sany(bvec4(floatBitsToUint(%s)))) discard; } while (false);\n",
                        test, value.s);
      break;
   default:
      // What is left here is CALLC. The call is recorded just as OpCall does it, so that a
      // subroutine reached only under a condition still finds its calling phase.
      ctx->stmt->Printf("if (%sany(bvec4(floatBitsToUint(%s)))) shader_fn_%u();\n", test,
                        value.s, Label(ctx));
      RecordCall(*ctx->st, Label(ctx));
      break;
   }
}


void
OpCall(Ctx *ctx)
{
   if (!HasLabel(ctx)) {
      Log_Warning("Call without a label.\n");
      return;
   }
   ctx->stmt->Printf("shader_fn_%u();", Label(ctx));
   RecordCall(*ctx->st, Label(ctx));
}


void
OpBeginSub(Ctx *ctx)
{
   State &st = *ctx->st;
   /*
    * The subroutine's label is its own ordinal, which is what the
    * builder resolves every call to it into.
    */
   uint32 label = st.instructionCount - 1;
   // GLSL needs a function declared before it is called, and calls stand in the body ahead of this
   // definition. The prototype therefore goes into the declarations text. The walk counts an
   // instruction before translating it, so the count less one is the zero-based ordinal: the
   // twelfth instruction has label 11.
   ctx->protos->Printf("void shader_fn_%u();\n", label);
   ctx->stmt->Printf("void shader_fn_%u() {\n", label);
   PushFlow(st, ZARN_OP_ENDSUB, "}\n", 0, NULL);
   st.inSubroutine = true;
   st.subroutinePhaseNaming = false;
   // The calls recorded up to this point decide how OUT is named in the subroutine: one call from
   // a fork or join phase is enough for patch constants. Calls therefore have to come before the
   // subroutine in the program.
   for (const HullCall &call : st.calls) {
      if (call.label == label && (call.callerPhase == ZARN_SECTION_HS_FORK_PHASE ||
                                  call.callerPhase == ZARN_SECTION_HS_JOIN_PHASE)) {
         st.subroutinePhaseNaming = true;
      }
   }
}


void
CloseInstanceLoop(State &st, Statement &stmt)
{
   // The instance loop has no entry on the flow stack, so this flag is what keeps its braces
   // balanced. Calling this with no loop open writes nothing, so callers need not check first.
   if (st.instanceLoopOpen) {
      stmt.Put("}\n");
      st.instanceLoopOpen = false;
   }
}


void
OpRet(Ctx *ctx)
{
   State &st = *ctx->st;
   // Outside hull programs a RET at the outermost level also ends shader_fn, so that subroutines
   // behind it are not nested in it. Inside a block it is just an early exit. A subroutine body is
   // a block too, since OpBeginSub pushes an entry. Clearing mainOpen stops OpEndProgram from
   // writing a second brace.
   if (st.stage != ZARN_PROGRAM_HULL) {
      ctx->stmt->Put("return;\n");
      if (st.flowDepth == 0 && st.mainOpen) {
         ctx->stmt->Put("}\n");
         st.mainOpen = false;
      }
      return;
   }
   if (st.inSubroutine) {
      ctx->stmt->Put("return;\n");
      return;
   }
   if (st.flowDepth != 0) {
      ctx->stmt->Put("return;\n");
      return;
   }
   // The loop is closed before the return is written. A return inside it would end the phase after
   // the first instance.
   CloseInstanceLoop(st, *ctx->stmt);
   if (st.phaseFnOpen) {
      ctx->stmt->Put("return;\n}\n");
      st.phaseFnOpen = false;
   } else if (st.mainOpen) {
      ctx->stmt->Put("return;\n}\n");
      st.mainOpen = false;
   } else {
      ctx->stmt->Put("return;\n");
   }
}


void
OpEndProgram(Ctx *ctx)
{
   State &st = *ctx->st;
   // Closes what no RET has closed, from the inside out: the instance loop, the phase function,
   // then the main function. The flags make each brace appear once.
   if (st.stage == ZARN_PROGRAM_HULL) {
      CloseInstanceLoop(st, *ctx->stmt);
      if (st.phaseFnOpen) {
         ctx->stmt->Put("\n}\n");
         st.phaseFnOpen = false;
      }
   }
   if (st.mainOpen) {
      ctx->stmt->Put("}\n");
      st.mainOpen = false;
   }
}


/* Multi-result opcodes, conversions, moves. */

void
OpTwoNames(Ctx *ctx)
{
   // One name per destination, first and second: SINCOS writes the sine to destination 0 and the
   // cosine to destination 1. TranslateInstruction sets dstIndex before each call.
   static const struct {
      uint32 opcode;
      const char *names[2];
   } kNamesByDst[] = {
      { ZARN_OP_UDIV, { "UDIV_QUOT", "UDIV_REM" } },
      { ZARN_OP_UMUL, { "UMUL_HI", "UMUL_LO" } },
      { ZARN_OP_IMUL, { "IMUL_HI", "IMUL_LO" } },
      { ZARN_OP_SINCOS, { "SINCOS_SIN", "SINCOS_COS" } },
   };
   for (const auto &row : kNamesByDst) {
      if (row.opcode == ctx->opcode) {
         // TranslateGenericOp takes the name from ctx->op, so a copy of the row with the right
         // name is put there for the call. The pointer must be restored before returning, because
         // the copy lives on this stack frame.
         ZarnGLSLOpInfo op = *ctx->op;
         op.glslName = row.names[ctx->dstIndex & 1];
         const ZarnGLSLOpInfo *saved = ctx->op;
         ctx->op = &op;
         TranslateGenericOp(ctx, *ctx->expr);
         ctx->op = saved;
         return;
      }
   }
   NOT_REACHED();
}


/* The result swizzle of the double conversions and comparisons, by write mask. */
const char *
DoubleSwizzle(uint32 mask)
{
   // Moves the two results to where the write mask will pick them up, the first into the lowest
   // written component and the second into the next. For mask 12 the text becomes "DEQ(a,
   // b).xxxy.zw", so z gets the first result and w the second. For mask 5 ".xyyy.xz" does the same
   // for x and z.
   switch (mask) {
   case 1: case 2: case 4: case 8: return ".xxxx";
   case 3: case 5: case 9: return ".xyyy";
   case 6: case 10: return ".xxyy";
   case 12: return ".xxxy";
   case 15: return ".xyzw";
   default:
      Log_Warning("Unexpected writemask: %u\n", mask);
      return ".xyzw";
   }
}


void
OpDoubleCall(Ctx *ctx)
{
   Operand out;
   out.Printf("%s(", ctx->op->glslName);
   uint32 count = ctx->op->sourceCount;
   for (uint32 i = 0; i < count; i++) {
      Operand src;
      Src(src, ctx, i);
      out.Put(i != 0 ? ", " : "");
      out.Put(src.s);
   }
   out.PutChar(')');
   out.Put(DoubleSwizzle(ZARN_DST_MASK(ctx->inst->dst[ctx->dstIndex].token)));
   *ctx->expr = out;
}


void
OpMov(Ctx *ctx)
{
   const ZarnIterSrc &s = ctx->inst->src[0];
   // An integer immediate is moved as unsigned words, which keeps its exact bits: -1 becomes
   // 4294967295u inside uintBitsToFloat. Other immediates and registers take the ordinary path.
   if (ZARN_SRC_FILE(s.token) == ZARN_FILE_IMM) {
      int32 index = ZARN_SRC_INDEX(s.token);
      const State &st = *ctx->st;
      if (index >= 0 && uint32(index) < st.imms.size() &&
          (st.imms[index].type == ZARN_IMM_INT32 || st.imms[index].type == ZARN_IMM_UINT32)) {
         Src(*ctx->expr, ctx, 0, kAll, kLiteralUnsigned);
         ctx->expr->Wrap("uintBitsToFloat(", ")");
         return;
      }
   }
   Src(*ctx->expr, ctx, 0);
}


/* UADDC and USUBB: the sum or difference, and the carry or borrow. */
void
OpCarry(Ctx *ctx)
{
   const char *name = ctx->op->glslName;
   Operand a, b;
   Src(a, ctx, 0);
   Src(b, ctx, 1);
   /* Both results first: the carry is there when the sum goes nowhere, whatever aliases. */
   ctx->stmt->Printf("{\nuvec4 %s_t;\nvec4 %s_s = %s(%s_t, %s, %s);\n", name, name, name, name,
                     a.s, b.s);
   if (ZARN_DST_FILE(ctx->inst->dst[0].token) != ZARN_FILE_NULL) {
      Operand expr;
      expr.Printf("%s_s", name);
      EmitAssignment(ctx, 0, expr.s, false);
   }
   if (ZARN_DST_FILE(ctx->inst->dst[1].token) != ZARN_FILE_NULL) {
      Operand expr;
      expr.Printf("uintBitsToFloat(%s_t)", name);
      EmitAssignment(ctx, 1, expr.s, false);
   }
   ctx->stmt->Put("}\n");
}


/* SWAPC: both selections through a scratch temporary, whatever aliases. */
void
OpSwapc(Ctx *ctx)
{
   State &st = *ctx->st;
   Operand cond, a, b;
   Src(cond, ctx, 0);
   Src(a, ctx, 1);
   Src(b, ctx, 2);
   // Where the condition is set, the first destination gets the third operand and the second
   // destination the second one; otherwise the reverse. The first selection waits in the scratch
   // register while the second destination is written, because that destination may be one of the
   // sources. The first destination is written last, when no source is needed any more.
   uint32 scratch = TakeScratch(st);
   ctx->stmt->Printf("R[%u] = mix(%s, %s, bvec4(floatBitsToUint(%s)));\n", scratch, a.s, b.s,
                     cond.s);
   if (ZARN_DST_FILE(ctx->inst->dst[1].token) != ZARN_FILE_NULL) {
      Operand expr;
      expr.Printf("mix(%s, %s, bvec4(floatBitsToUint(%s)))", b.s, a.s, cond.s);
      EmitAssignment(ctx, 1, expr.s, false);
   }
   if (ZARN_DST_FILE(ctx->inst->dst[0].token) != ZARN_FILE_NULL) {
      Operand expr;
      expr.Printf("R[%u]", scratch);
      EmitAssignment(ctx, 0, expr.s, false);
   }
   ReleaseScratch(st);
}


/* EVAL_*: interpolateAt on the pixel input of the source register. */
void
OpEval(Ctx *ctx)
{
   const State &st = *ctx->st;
   const ZarnIterSrc &s = ctx->inst->src[0];
   uint32 reg = uint32(ZARN_SRC_INDEX(s.token));
   // interpolateAt wants the input variable itself and no expression, so the name is built here
   // instead of going through SourceRegister. The slot declared for the register gives the
   // semantic index that is part of the name: register 3 with index 1 is fs_generic1. An
   // undeclared register falls back to its own number.
   const char *kind = "fs_generic";
   uint32 semanticIndex = reg;
   for (uint32 i = 0; i < st.info->inputCount; i++) {
      const GLShaderZarnSlot &slot = st.info->inputs[i];
      if (slot.reg == reg) {
         kind = GLSHADER_SLOT_SEMANTIC(slot) == ZARN_SEMANTIC_COLOR ? "fs_color" : "fs_generic";
         semanticIndex = slot.semanticIndex;
         break;
      }
   }
   Operand expr;
   expr.Printf("interpolateAt%s(%s%u", ctx->op->glslName, kind, semanticIndex);
   if (ctx->opcode == ZARN_OP_EVAL_SNAPPED || ctx->opcode == ZARN_OP_EVAL_SAMPLE_INDEX) {
      Operand extra;
      Src(extra, ctx, 1);
      // The offset comes in sixteenths of a pixel as an integer: -8 gives -0.5 and 7 gives 0.4375.
      // The clamp holds larger values within half a pixel.
      if (ctx->opcode == ZARN_OP_EVAL_SNAPPED) {
         expr.Printf(", clamp(vec2(floatBitsToInt(%s).xy) / 16.0f, -0.5, 0.5)", extra.s);
      } else {
         expr.Printf(", floatBitsToInt(%s).x", extra.s);
      }
   }
   expr.PutChar(')');
   uint32 mask = ZARN_DST_MASK(ctx->inst->dst[0].token);
   uint32 swizzle = ZARN_SRC_SWIZZLE(s.token);
   uint32 need = MaskCount(mask);
   if (!(need == 4 && swizzle == kIdentitySwizzle)) {
      expr.PutChar('.');
      for (uint32 k = 0; k < need; k++) {
         expr.PutChar(kComponents[(swizzle >> (2 * k)) & 3]);
      }
   }
   Operand dstText;
   DstRegister(dstText, *ctx->st, ctx->inst->dst[0]);
   if (need != 4) {
      dstText.Put(kMaskSuffix[mask]);
   }
   ctx->stmt->Printf("%s = %s;\n", dstText.s, expr.s);
}


} // namespace GLShaderZarnGen



/* The op table. */

namespace {

// The kind tells TranslateInstruction what an expression looks like. A special op writes its own
// statement, a vector op yields four components to be masked, and a dot op yields a scalar to be
// repeated over the written components.
constexpr uint32 kSpecial = GLSHADER_OP_SPECIAL;
constexpr uint32 kVector = GLSHADER_OP_VECTOR;
constexpr uint32 kDot = GLSHADER_OP_DOT;

// The array is wrapped in a struct because a function can return a struct by value but not an
// array; MakeTable relies on that.
struct Table {
   ZarnGLSLOpInfo rows[ZARN_OPCODE_COUNT];
};

// Fills one row. The arguments are not in the order of the fields: statement comes first in the
// row and last here, so that both rare values can be left out. A non-zero statement means that the
// handler deals with the destinations itself and is called once per instruction.
constexpr void
Row(Table &t, uint32 opcode, uint32 kind, GLShaderZarnHandler handler, uint32 sources,
    const char *name, const char *helper, uint32 intMask = 0, uint32 statement = 0)
{
   t.rows[opcode] = { statement, kind, handler, sources, intMask, name, helper };
}

// Registers are float vectors that may carry integer bits. These helpers read the bits as
// integers, work on them and store the bits back, so no numeric conversion takes place. The
// unsigned and the signed forms differ where the sign matters, as in ">>", which copies the sign
// bit only for signed operands.
#define BIN_U(name, op) \
   "#define " name "(v0, v1) uintBitsToFloat(floatBitsToUint(v0) " op " floatBitsToUint(v1))"
#define BIN_I(name, op) \
   "#define " name "(v0, v1) intBitsToFloat(floatBitsToInt(v0) " op " floatBitsToInt(v1))"
#define FN_U(name, fn) \
   "#define " name "(v0, v1) uintBitsToFloat(" fn "(floatBitsToUint(v0), floatBitsToUint(v1)))"
#define FN_I(name, fn) \
   "#define " name "(v0, v1) intBitsToFloat(" fn "(floatBitsToInt(v0), floatBitsToInt(v1)))"
// A comparison yields a mask, not 1.0: mix picks -1 where it holds, which as an integer is
// 0xFFFFFFFF, and 0 elsewhere. The result can thus be used directly by AND or MOVC. An empty conv
// leaves just the parentheses and compares as floats.
#define CMP_OP(name, fn, conv) \
   "#define " name "(v0, v1) intBitsToFloat(ivec4(mix(vec4(0), vec4(-1), " fn "(" conv \
   "(v0), " conv "(v1)))))"
#define DBIN(name, expr) \
   "#define " name "(v0, v1) dvec2_bits_to_vec4(" expr ")"
// A register holds two doubles as four words, so a double operand is put together as a dvec2
// before any arithmetic and split again afterwards by DBIN.
#define D(v) "vec4_bits_to_dvec2(" v ")"

constexpr Table
MakeTable()
{
   Table t = {};
   Row(t, ZARN_OP_MOV, kVector, OpMov, 1, NULL, NULL);
   Row(t, ZARN_OP_RCP, kVector, NULL, 1, "RCP", "#define RCP(v) (vec4(1.0) / (v))");
   // These map to GLSL built-ins of the same meaning, so they need no helper text.
   const struct { uint32 op; const char *name; } builtins[] = {
      { ZARN_OP_RSQ, "inversesqrt" }, { ZARN_OP_FRC, "fract" }, { ZARN_OP_FLR, "floor" },
      { ZARN_OP_ROUND, "roundEven" }, { ZARN_OP_EX2, "exp2" }, { ZARN_OP_LG2, "log2" },
      { ZARN_OP_DDX, "dFdx" }, { ZARN_OP_DDY, "dFdy" }, { ZARN_OP_SSG, "sign" },
      { ZARN_OP_CEIL, "ceil" }, { ZARN_OP_TRUNC, "trunc" }, { ZARN_OP_SQRT, "sqrt" },
      { ZARN_OP_DERIV_RTX_COARSE, "dFdx" }, { ZARN_OP_DERIV_RTX_FINE, "dFdx" },
      { ZARN_OP_DERIV_RTY_COARSE, "dFdy" }, { ZARN_OP_DERIV_RTY_FINE, "dFdy" },
   };
   for (const auto &b : builtins) {
      Row(t, b.op, kVector, NULL, 1, b.name, NULL);
   }
   Row(t, ZARN_OP_MIN, kVector, NULL, 2, "min", NULL);
   Row(t, ZARN_OP_MAX, kVector, NULL, 2, "max", NULL);
   Row(t, ZARN_OP_MUL, kVector, NULL, 2, "MUL", "#define MUL(v0, v1) ((v0) * (v1))");
   Row(t, ZARN_OP_ADD, kVector, NULL, 2, "ADD", "#define ADD(v0, v1) ((v0) + (v1))");
   Row(t, ZARN_OP_DIV, kVector, NULL, 2, "DIV", "#define DIV(v0, v1) ((v0) / (v1))");
   Row(t, ZARN_OP_DP2, kDot, NULL, 2, "DP2", "#define DP2(v0, v1) dot((v0).xy, (v1).xy)");
   Row(t, ZARN_OP_DP3, kDot, NULL, 2, "DP3", "#define DP3(v0, v1) dot((v0).xyz, (v1).xyz)");
   Row(t, ZARN_OP_DP4, kDot, NULL, 2, "dot", NULL);
   // SLT and SGE give the numbers 1.0 and 0.0, unlike LT and GE further down, which give bit
   // masks. The two families cannot stand in for each other.
   Row(t, ZARN_OP_SLT, kVector, NULL, 2, "SLT", "#define SLT(v0, v1) vec4(lessThan(v0, v1))");
   Row(t, ZARN_OP_SGE, kVector, NULL, 2, "SGE",
       "#define SGE(v0, v1) vec4(greaterThanEqual(v0, v1))");
   Row(t, ZARN_OP_MAD, kVector, NULL, 3, "MAD", "#define MAD(v0, v1, v2) ((v0) * (v1) + (v2))");
   // The weight is the first operand here but the last argument of mix, and the ends are swapped
   // as well: a weight of 1 gives v1 and a weight of 0 gives v2.
   Row(t, ZARN_OP_LRP, kVector, NULL, 3, "LRP", "#define LRP(v0, v1, v2) mix(v2, v1, v0)");
   // GLSL leaves pow undefined for a negative base, and for a zero base with an exponent that is
   // not positive. The helper takes the absolute value and raises it to at least 1.17549435e-38,
   // the smallest normal float.
   Row(t, ZARN_OP_POW, kVector, NULL, 2, "POW",
       "#define POW(v0, v1) pow(max(abs(v0), vec4(1.17549435e-38f)), v1)");
   // mix takes its second argument where the test holds, so a component is v2 for v0 >= 0 and v1
   // otherwise.
   Row(t, ZARN_OP_CMP, kVector, NULL, 3, "CMP",
       "#define CMP(v0, v1, v2) mix(v1, v2, greaterThanEqual(v0, vec4(0.0f)))");
   // The condition is taken from the bits and not from the float value, so -0.0 selects v1 just
   // like a comparison mask does. Only a word of zero selects v2.
   Row(t, ZARN_OP_MOVC, kVector, NULL, 3, "MOVC",
       "vec4 MOVC(vec4 v0, vec4 v1, vec4 v2) { return mix(v2, v1, bvec4(floatBitsToUint(v0))); }");
   // The integer mask makes a negated source an integer negation; flipping the sign as a float
   // would change the number that is converted.
   Row(t, ZARN_OP_I2F, kVector, NULL, 1, "I2F", "#define I2F(v) vec4(floatBitsToInt(v))", 1);
   /*
    * GLSL leaves a conversion out of range undefined; the bytecode's
    * saturates: NaN gives 0 and a value beyond the range its nearest limit.
    * Only ordered comparisons, so that NaN falls through to 0.
    */
   Row(t, ZARN_OP_F2I, kVector, NULL, 1, "F2I",
       "int F2I1(float f) { return f >= 2147483648.0 ? 2147483647 : f > -2147483648.0 ? int(f) : "
       "f <= -2147483648.0 ? -2147483647 - 1 : 0; }\n"
       "vec4 F2I(vec4 v) { return intBitsToFloat(ivec4(F2I1(v.x), F2I1(v.y), F2I1(v.z), "
       "F2I1(v.w))); }");
   // 4294967296.0 is 2 to the 32nd, the first float beyond the range. 5e9 gives 4294967295, while
   // -3.5 and NaN fail both comparisons and give 0.
   Row(t, ZARN_OP_F2U, kVector, NULL, 1, "F2U",
       "uint F2U1(float f) { return f >= 4294967296.0 ? 4294967295u : f > 0.0 ? uint(f) : 0u; }\n"
       "vec4 F2U(vec4 v) { return uintBitsToFloat(uvec4(F2U1(v.x), F2U1(v.y), F2U1(v.z), "
       "F2U1(v.w))); }");
   Row(t, ZARN_OP_U2F, kVector, NULL, 1, "U2F", "#define U2F(v) vec4(floatBitsToUint(v))");
   Row(t, ZARN_OP_NOT, kVector, NULL, 1, "NOT",
       "#define NOT(v) uintBitsToFloat(~floatBitsToUint(v))");
   Row(t, ZARN_OP_AND, kVector, NULL, 2, "AND", BIN_U("AND", "&"));
   Row(t, ZARN_OP_OR, kVector, NULL, 2, "OR", BIN_U("OR", "|"));
   Row(t, ZARN_OP_XOR, kVector, NULL, 2, "XOR", BIN_U("XOR", "^"));
   Row(t, ZARN_OP_SHL, kVector, NULL, 2, "SHL", BIN_I("SHL", "<<"));
   Row(t, ZARN_OP_ISHR, kVector, NULL, 2, "ISHR", BIN_I("ISHR", ">>"));
   Row(t, ZARN_OP_IDIV, kVector, NULL, 2, "IDIV", BIN_I("IDIV", "/"));
   Row(t, ZARN_OP_IMAX, kVector, NULL, 2, "IMAX", FN_I("IMAX", "max"), 3);
   Row(t, ZARN_OP_IMIN, kVector, NULL, 2, "IMIN", FN_I("IMIN", "min"), 3);
   Row(t, ZARN_OP_INEG, kVector, NULL, 1, "INEG",
       "#define INEG(v) intBitsToFloat(ivec4(0) - floatBitsToInt(v))");
   Row(t, ZARN_OP_USHR, kVector, NULL, 2, "USHR", BIN_U("USHR", ">>"));
   Row(t, ZARN_OP_UADD, kVector, NULL, 2, "UADD", BIN_U("UADD", "+"), 3);
   Row(t, ZARN_OP_UMAD, kVector, NULL, 3, "UMAD",
       "#define UMAD(v0, v1, v2) uintBitsToFloat(floatBitsToUint(v0) * floatBitsToUint(v1) + "
       "floatBitsToUint(v2))", 7);
   Row(t, ZARN_OP_UMAX, kVector, NULL, 2, "UMAX", FN_U("UMAX", "max"));
   Row(t, ZARN_OP_UMIN, kVector, NULL, 2, "UMIN", FN_U("UMIN", "min"));
   Row(t, ZARN_OP_ISGE, kVector, NULL, 2, "ISGE", CMP_OP("ISGE", "greaterThanEqual", "floatBitsToInt"));
   Row(t, ZARN_OP_ISLT, kVector, NULL, 2, "ISLT", CMP_OP("ISLT", "lessThan", "floatBitsToInt"));
   Row(t, ZARN_OP_USEQ, kVector, NULL, 2, "USEQ", CMP_OP("USEQ", "equal", "floatBitsToUint"));
   Row(t, ZARN_OP_USGE, kVector, NULL, 2, "USGE",
       CMP_OP("USGE", "greaterThanEqual", "floatBitsToUint"));
   Row(t, ZARN_OP_USLT, kVector, NULL, 2, "USLT", CMP_OP("USLT", "lessThan", "floatBitsToUint"));
   Row(t, ZARN_OP_USNE, kVector, NULL, 2, "USNE", CMP_OP("USNE", "notEqual", "floatBitsToUint"));
   Row(t, ZARN_OP_EQ, kVector, NULL, 2, "EQ", CMP_OP("EQ", "equal", ""));
   Row(t, ZARN_OP_GE, kVector, NULL, 2, "GE", CMP_OP("GE", "greaterThanEqual", ""));
   Row(t, ZARN_OP_LT, kVector, NULL, 2, "LT", CMP_OP("LT", "lessThan", ""));
   Row(t, ZARN_OP_NE, kVector, NULL, 2, "NE", CMP_OP("NE", "notEqual", ""));
   // The helper text defines both names at once, since helpers are written once per opcode and
   // either destination may be wanted later. OpTwoNames picks one of them for each destination.
   Row(t, ZARN_OP_UDIV, kVector, OpTwoNames, 2, "UDIV",
       BIN_U("UDIV_QUOT", "/") "\n" BIN_U("UDIV_REM", "%"));
   Row(t, ZARN_OP_UMUL, kVector, OpTwoNames, 2, "UMUL",
       BIN_U("UMUL_LO", "*") "\n#define UMUL_HI(v0, v1) vec4(0) "
       "/* XXX: Needs GLSL 400 umulExtended() */", 3);
   Row(t, ZARN_OP_IMUL, kVector, OpTwoNames, 2, "IMUL",
       BIN_I("IMUL_LO", "*") "\n#define IMUL_HI(v0, v1) vec4(0) "
       "/* XXX: Needs GLSL 400 umulExtended() */", 3);
   Row(t, ZARN_OP_SINCOS, kVector, OpTwoNames, 1, "SINCOS",
       "#define SINCOS_SIN(v) sin(v)\n#define SINCOS_COS(v) cos(v)");
   // Each component is packed with 0.0 beside it, which puts its half float in the low 16 bits:
   // 1.0 gives 0x3C00.
   Row(t, ZARN_OP_F32TOF16, kVector, NULL, 1, "f32tof16",
       "vec4 f32tof16(vec4 v) { return uintBitsToFloat(uvec4(packHalf2x16(vec2(v.x, 0.0)), "
       "packHalf2x16(vec2(v.y, 0.0)), packHalf2x16(vec2(v.z, 0.0)), "
       "packHalf2x16(vec2(v.w, 0.0))) & uvec4(0xFFFFu)); }");
   Row(t, ZARN_OP_F16TOF32, kVector, NULL, 1, "f16tof32",
       "vec4 f16tof32(vec4 v) { uvec4 u = floatBitsToUint(v); return vec4(unpackHalf2x16(u.x).x, "
       "unpackHalf2x16(u.y).x, unpackHalf2x16(u.z).x, unpackHalf2x16(u.w).x); }");
   Row(t, ZARN_OP_COUNTBITS, kVector, NULL, 1, "COUNTBITS",
       "#define COUNTBITS(v) uintBitsToFloat(uvec4(bitCount(floatBitsToUint(v))))");
   Row(t, ZARN_OP_FIRSTBIT_LO, kVector, NULL, 1, "FIRSTBIT_LO",
       "#define FIRSTBIT_LO(v) uintBitsToFloat(uvec4(findLSB(floatBitsToUint(v))))");
   // findMSB counts from the lowest bit while this opcode counts from the highest, hence 31 - m:
   // the value 1 gives 31 and 0x80000000 gives 0. Zero has no set bit, and its -1 is passed on
   // unchanged.
   Row(t, ZARN_OP_FIRSTBIT_HI, kVector, NULL, 1, "FIRSTBIT_HI",
       "vec4 FIRSTBIT_HI(vec4 v) { ivec4 m = findMSB(floatBitsToUint(v)); return "
       "intBitsToFloat(ivec4(m.x < 0 ? -1 : 31 - m.x, m.y < 0 ? -1 : 31 - m.y, "
       "m.z < 0 ? -1 : 31 - m.z, m.w < 0 ? -1 : 31 - m.w)); }");
   // On signed values findMSB looks for the highest bit that differs from the sign, so both 0 and
   // -1 give -1 here.
   Row(t, ZARN_OP_FIRSTBIT_SHI, kVector, NULL, 1, "FIRSTBIT_SHI",
       "vec4 FIRSTBIT_SHI(vec4 v) { ivec4 m = findMSB(floatBitsToInt(v)); return "
       "intBitsToFloat(ivec4(m.x < 0 ? -1 : 31 - m.x, m.y < 0 ? -1 : 31 - m.y, "
       "m.z < 0 ? -1 : 31 - m.z, m.w < 0 ? -1 : 31 - m.w)); }");
   // The operands are width, offset and value, with width and offset taken modulo 32. Width 8 at
   // offset 4 of 0xABCD gives 0xBC. A field that reaches the top bit is done with a shift, because
   // bitfieldExtract is undefined once offset and width pass 32: width 8 at offset 28 of
   // 0xF0000000 gives 0xF.
   Row(t, ZARN_OP_UBFE, kVector, NULL, 3, "UBFE",
       "uint UBFE1(uint w, uint o, uint v) { w &= 31u; o &= 31u; if (w == 0u) return 0u; "
       "if (w + o >= 32u) return v >> o; return bitfieldExtract(v, int(o), int(w)); }\n"
       "vec4 UBFE(vec4 w, vec4 o, vec4 v) { uvec4 a = floatBitsToUint(w), b = floatBitsToUint(o), "
       "c = floatBitsToUint(v); return uintBitsToFloat(uvec4(UBFE1(a.x, b.x, c.x), "
       "UBFE1(a.y, b.y, c.y), UBFE1(a.z, b.z, c.z), UBFE1(a.w, b.w, c.w))); }");
   // As UBFE, but the value is signed, so both the shift and the extraction repeat the top bit of
   // the field: 4 bits at offset 0 of 0xF give -1.
   Row(t, ZARN_OP_IBFE, kVector, NULL, 3, "IBFE",
       "int IBFE1(uint w, uint o, int v) { w &= 31u; o &= 31u; if (w == 0u) return 0; "
       "if (w + o >= 32u) return v >> o; return bitfieldExtract(v, int(o), int(w)); }\n"
       "vec4 IBFE(vec4 w, vec4 o, vec4 v) { uvec4 a = floatBitsToUint(w), b = floatBitsToUint(o); "
       "ivec4 c = floatBitsToInt(v); return intBitsToFloat(ivec4(IBFE1(a.x, b.x, c.x), "
       "IBFE1(a.y, b.y, c.y), IBFE1(a.z, b.z, c.z), IBFE1(a.w, b.w, c.w))); }");
   // The operands are width, offset, the bits to insert and the word that receives them: width 8,
   // offset 8, 0xAB into 0x11223344 gives 0x1122AB44.
   Row(t, ZARN_OP_BFI, kVector, NULL, 4, "BFI",
       "vec4 BFI(vec4 w, vec4 o, vec4 i, vec4 b) { ivec4 wi = floatBitsToInt(w) & 31, "
       "oi = floatBitsToInt(o) & 31; uvec4 iu = floatBitsToUint(i), bu = floatBitsToUint(b); "
       "return uintBitsToFloat(uvec4(bitfieldInsert(bu.x, iu.x, oi.x, wi.x), "
       "bitfieldInsert(bu.y, iu.y, oi.y, wi.y), bitfieldInsert(bu.z, iu.z, oi.z, wi.z), "
       "bitfieldInsert(bu.w, iu.w, oi.w, wi.w))); }");
   Row(t, ZARN_OP_BFREV, kVector, NULL, 1, "BFREV",
       "#define BFREV(v) uintBitsToFloat(bitfieldReverse(floatBitsToUint(v)))");
   // Adds the absolute differences of the four bytes to the accumulator, leaving out bytes whose
   // reference is zero. For r = 0x00000A05 and s = 0x00010203 the bytes give 2 and 8 and the upper
   // two are skipped, so 10 is added.
   Row(t, ZARN_OP_MSAD, kVector, NULL, 3, "MSAD",
       "uint MSAD1(uint r, uint s, uint a) { for (int i = 0; i < 32; i += 8) { "
       "uint rb = (r >> i) & 255u, sb = (s >> i) & 255u; "
       "if (rb != 0u) a += rb > sb ? rb - sb : sb - rb; } return a; }\n"
       "vec4 MSAD(vec4 r, vec4 s, vec4 a) { uvec4 x = floatBitsToUint(r), y = floatBitsToUint(s), "
       "z = floatBitsToUint(a); return uintBitsToFloat(uvec4(MSAD1(x.x, y.x, z.x), "
       "MSAD1(x.y, y.y, z.y), MSAD1(x.z, y.z, z.z), MSAD1(x.w, y.w, z.w))); }");
   Row(t, ZARN_OP_DADD, kVector, NULL, 2, "DADD", DBIN("DADD", D("v0") " + " D("v1")));
   Row(t, ZARN_OP_DMUL, kVector, NULL, 2, "DMUL", DBIN("DMUL", D("v0") " * " D("v1")));
   Row(t, ZARN_OP_DDIV, kVector, NULL, 2, "DDIV", DBIN("DDIV", D("v0") " / " D("v1")));
   Row(t, ZARN_OP_DMAX, kVector, NULL, 2, "DMAX", DBIN("DMAX", "max(" D("v0") ", " D("v1") ")"));
   Row(t, ZARN_OP_DMIN, kVector, NULL, 2, "DMIN", DBIN("DMIN", "min(" D("v0") ", " D("v1") ")"));
   Row(t, ZARN_OP_DFMA, kVector, NULL, 3, "DFMA",
       "#define DFMA(v0, v1, v2) dvec2_bits_to_vec4(fma(" D("v0") ", " D("v1") ", " D("v2") "))");
   Row(t, ZARN_OP_DRCP, kVector, NULL, 1, "DRCP",
       "#define DRCP(v) dvec2_bits_to_vec4(1.0 / " D("v") ")");
   Row(t, ZARN_OP_DRSQ, kVector, NULL, 1, "DRSQ",
       "#define DRSQ(v) dvec2_bits_to_vec4(inversesqrt(" D("v") "))");
   Row(t, ZARN_OP_DFRC, kVector, NULL, 1, "DFRC",
       "#define DFRC(v) dvec2_bits_to_vec4(fract(" D("v") "))");
   Row(t, ZARN_OP_DMOV, kVector, NULL, 1, "DMOV", "vec4 DMOV(vec4 v) { return v; }\n");
   // The condition has one word per double, in x and y. Spreading it as xxyy makes both halves of
   // a double come from the same source.
   Row(t, ZARN_OP_DMOVC, kVector, NULL, 3, "DMOVC",
       "vec4 DMOVC(vec4 c, vec4 v1, vec4 v2) { bvec4 pick = notEqual(floatBitsToUint(c), "
       "uvec4(0u)); return mix(v2, v1, pick.xxyy); }");
   Row(t, ZARN_OP_FTOD, kVector, NULL, 1, "FTOD",
       "#define FTOD(v) dvec2_bits_to_vec4(dvec2((v).xy))");
   Row(t, ZARN_OP_DTOF, kVector, OpDoubleCall, 1, "DTOF",
       "vec4 DTOF(vec4 v) { return vec4(vec2(" D("v") "), 0.0, 0.0); }");
   Row(t, ZARN_OP_DTOI, kVector, OpDoubleCall, 1, "DTOI",
       "int DTOI1(double d) { return d >= 2147483647.0 ? 2147483647 : d > -2147483648.0 ? int(d) : "
       "d <= -2147483648.0 ? -2147483647 - 1 : 0; }\n"
       "vec4 DTOI(vec4 v) { dvec2 d = " D("v") "; "
       "return intBitsToFloat(ivec4(DTOI1(d.x), DTOI1(d.y), 0, 0)); }");
   Row(t, ZARN_OP_DTOU, kVector, OpDoubleCall, 1, "DTOU",
       "uint DTOU1(double d) { return d >= 4294967295.0 ? 4294967295u : d > 0.0 ? uint(d) : 0u; }\n"
       "vec4 DTOU(vec4 v) { dvec2 d = " D("v") "; "
       "return uintBitsToFloat(uvec4(DTOU1(d.x), DTOU1(d.y), 0u, 0u)); }");
   Row(t, ZARN_OP_ITOD, kVector, OpDoubleCall, 1, "ITOD",
       "vec4 ITOD(vec4 v) { return dvec2_bits_to_vec4(dvec2(floatBitsToInt(v).xy)); }");
   Row(t, ZARN_OP_UTOD, kVector, OpDoubleCall, 1, "UTOD",
       "vec4 UTOD(vec4 v) { return dvec2_bits_to_vec4(dvec2(floatBitsToUint(v).xy)); }");
   const struct { uint32 op; const char *name; const char *helper; } dcmp[] = {
      { ZARN_OP_DEQ, "DEQ", "vec4 DEQ(vec4 a, vec4 b) { return intBitsToFloat(ivec4(mix(vec2(0), "
        "vec2(-1), equal(" D("a") ", " D("b") ")).xyxy)); }" },
      { ZARN_OP_DGE, "DGE", "vec4 DGE(vec4 a, vec4 b) { return intBitsToFloat(ivec4(mix(vec2(0), "
        "vec2(-1), greaterThanEqual(" D("a") ", " D("b") ")).xyxy)); }" },
      { ZARN_OP_DLT, "DLT", "vec4 DLT(vec4 a, vec4 b) { return intBitsToFloat(ivec4(mix(vec2(0), "
        "vec2(-1), lessThan(" D("a") ", " D("b") ")).xyxy)); }" },
      { ZARN_OP_DNE, "DNE", "vec4 DNE(vec4 a, vec4 b) { return intBitsToFloat(ivec4(mix(vec2(0), "
        "vec2(-1), notEqual(" D("a") ", " D("b") ")).xyxy)); }" },
   };
   for (const auto &d : dcmp) {
      Row(t, d.op, kVector, OpDoubleCall, 2, d.name, d.helper);
   }

   Row(t, ZARN_OP_LOAD, kVector, OpLoad, 2, "LOAD", NULL);
   Row(t, ZARN_OP_LOAD_MS, kVector, OpLoad, 3, "LOAD", NULL);
   Row(t, ZARN_OP_SAMPLE, kVector, TranslateSample, 3, "SAMPLE", NULL);
   Row(t, ZARN_OP_SAMPLE_B, kVector, TranslateSample, 4, "SAMPLE_B", NULL);
   Row(t, ZARN_OP_SAMPLE_C, kVector, TranslateSample, 4, "SAMPLE_C", NULL);
   Row(t, ZARN_OP_SAMPLE_C_LZ, kVector, TranslateSample, 4, "SAMPLE_C_LZ", NULL);
   Row(t, ZARN_OP_SAMPLE_D, kVector, TranslateSample, 5, "SAMPLE_D", NULL);
   Row(t, ZARN_OP_SAMPLE_L, kVector, TranslateSample, 4, "SAMPLE_L", NULL);
   Row(t, ZARN_OP_GATHER4, kVector, TranslateGather4, 4, "GATHER4", NULL);
   Row(t, ZARN_OP_GATHER4_C, kVector, TranslateGather4, 5, "GATHER4_C", NULL);
   Row(t, ZARN_OP_GATHER4_PO, kVector, TranslateGather4, 4, "GATHER4_PO", NULL);
   Row(t, ZARN_OP_GATHER4_PO_C, kVector, TranslateGather4, 5, "GATHER4_PO_C", NULL);
   Row(t, ZARN_OP_LOD, kVector, OpLod, 3, "LOD", NULL);
   Row(t, ZARN_OP_RESINFO, kVector, OpResInfo, 2, "RESINFO", NULL, 3);
   Row(t, ZARN_OP_BUFINFO, kVector, OpBufInfo, 1, "BUFINFO", NULL);
   Row(t, ZARN_OP_SAMPLE_POS, kVector, OpSampleInfo, 2, "SAMPLE_POS", NULL);
   Row(t, ZARN_OP_SAMPLE_INFO, kVector, OpSampleInfo, 1, "SAMPLE_INFO", NULL);
   Row(t, ZARN_OP_LD_UAV_TYPED, kVector, OpLoadTyped, 2, "LD_UAV_TYPED", NULL);
   Row(t, ZARN_OP_LD_RAW, kVector, OpLoadMemory, 2, "LD_RAW", NULL);
   Row(t, ZARN_OP_LD_STRUCTURED, kVector, OpLoadMemory, 3, "LD_STRUCTURED", NULL);
   Row(t, ZARN_OP_IMM_ATOMIC_ALLOC, kSpecial, OpCounter, 1, "IMM_ATOMIC_ALLOC", NULL);
   Row(t, ZARN_OP_IMM_ATOMIC_CONSUME, kSpecial, OpCounter, 1, "IMM_ATOMIC_CONSUME", NULL);

   // The sum and the carry come from a single call, so the handler writes the complete statement;
   // the general path would call it once for each destination.
   Row(t, ZARN_OP_UADDC, kVector, OpCarry, 2, "UADDC",
       "#define UADDC(carry, s0, s1) uintBitsToFloat(uaddCarry(floatBitsToUint(s0), "
       "floatBitsToUint(s1), carry))", 0, 1);
   Row(t, ZARN_OP_USUBB, kVector, OpCarry, 2, "USUBB",
       "#define USUBB(borrow, s0, s1) uintBitsToFloat(usubBorrow(floatBitsToUint(s0), "
       "floatBitsToUint(s1), borrow))", 0, 1);
   Row(t, ZARN_OP_SWAPC, kVector, OpSwapc, 3, "SWAPC", NULL, 0, 1);
   // The two compare forms carry a comparison value besides the new one, hence one source more
   // than the other atomics. Their names come from kAtomics and not from this row.
   for (const AtomicOp &a : kAtomics) {
      Row(t, a.opcode, kSpecial, OpAtomic, a.opcode == ZARN_OP_ATOMIC_CMP_STORE ||
          a.opcode == ZARN_OP_IMM_ATOMIC_CMP_EXCH ? 3 : 2, NULL, NULL, 0, 1);
   }
   // These names are the endings of the GLSL functions; OpEval puts interpolateAt in front of
   // them.
   Row(t, ZARN_OP_EVAL_SNAPPED, kSpecial, OpEval, 2, "Offset", NULL);
   Row(t, ZARN_OP_EVAL_SAMPLE_INDEX, kSpecial, OpEval, 2, "Sample", NULL);
   Row(t, ZARN_OP_EVAL_CENTROID, kSpecial, OpEval, 1, "Centroid", NULL);

   Row(t, ZARN_OP_CAL, kSpecial, OpCall, 0, NULL, NULL);
   Row(t, ZARN_OP_RET, kSpecial, OpRet, 0, NULL, NULL);
   Row(t, ZARN_OP_BRK, kSpecial, OpBreakContinue, 0, NULL, NULL);
   Row(t, ZARN_OP_CONT, kSpecial, OpBreakContinue, 0, NULL, NULL);
   Row(t, ZARN_OP_IF, kSpecial, OpIf, 1, NULL, NULL);
   Row(t, ZARN_OP_UIF, kSpecial, OpIf, 1, NULL, NULL);
   Row(t, ZARN_OP_ELSE, kSpecial, OpElse, 0, NULL, NULL);
   Row(t, ZARN_OP_ENDIF, kSpecial, OpEnd, 0, NULL, NULL);
   Row(t, ZARN_OP_ENDLOOP, kSpecial, OpEnd, 0, NULL, NULL);
   Row(t, ZARN_OP_ENDSUB, kSpecial, OpEnd, 0, NULL, NULL);
   Row(t, ZARN_OP_ENDSWITCH, kSpecial, OpEnd, 0, NULL, NULL);
   Row(t, ZARN_OP_BGNLOOP, kSpecial, OpLoop, 0, NULL, NULL);
   Row(t, ZARN_OP_BGNSUB, kSpecial, OpBeginSub, 1, NULL, NULL);
   Row(t, ZARN_OP_SWITCH, kSpecial, OpSwitch, 1, NULL, NULL);
   Row(t, ZARN_OP_CASE, kSpecial, OpCase, 1, NULL, NULL);
   Row(t, ZARN_OP_DEFAULT, kSpecial, OpCase, 0, NULL, NULL);
   Row(t, ZARN_OP_END, kSpecial, OpEndProgram, 0, NULL, NULL);
   Row(t, ZARN_OP_CALLC, kSpecial, OpConditional, 1, NULL, NULL);
   Row(t, ZARN_OP_BREAKC, kSpecial, OpConditional, 1, NULL, NULL);
   Row(t, ZARN_OP_CONTC, kSpecial, OpConditional, 1, NULL, NULL);
   Row(t, ZARN_OP_RETC, kSpecial, OpConditional, 1, NULL, NULL);
   Row(t, ZARN_OP_DISCARDC, kSpecial, OpConditional, 1, NULL, NULL);
   Row(t, ZARN_OP_EMIT_STREAM, kSpecial, OpStream, 1, NULL, NULL);
   Row(t, ZARN_OP_CUT_STREAM, kSpecial, OpStream, 1, NULL, NULL);
   Row(t, ZARN_OP_EMITTHENCUT_STREAM, kSpecial, OpStream, 1, NULL, NULL);
   Row(t, ZARN_OP_STORE_UAV_TYPED, kSpecial, OpStoreTyped, 2, NULL, NULL);
   Row(t, ZARN_OP_STORE_RAW, kSpecial, OpStoreMemory, 2, NULL, NULL);
   Row(t, ZARN_OP_STORE_STRUCTURED, kSpecial, OpStoreMemory, 3, NULL, NULL);
   Row(t, ZARN_OP_SYNC, kSpecial, OpSync, 0, NULL, NULL);
   // With neither a handler nor a name, this opcode ends in the warning of TranslateInstruction
   // and writes no text.
   Row(t, ZARN_OP_INTERFACE_CALL, kSpecial, NULL, 2, NULL, NULL);
   return t;
}

#undef BIN_U
#undef BIN_I
#undef FN_U
#undef FN_I
#undef CMP_OP
#undef DBIN
#undef D

// Built by the compiler, so the table is complete before any other static object is constructed
// and is never written at run time.
constexpr Table kTable = MakeTable();

} // namespace

// A reference to the rows inside kTable: nothing is copied, and the type keeps the number of rows.
const ZarnGLSLOpInfo (&GLShaderZarnOpTable)[ZARN_OPCODE_COUNT] = kTable.rows;


/* The walk. */

namespace {

void
AppendText(DynBuf &buf, const char *text, size_t length)
{
   if (length != 0) {
      DynBuf_AppendOrPanic(&buf, text, length, __FILE__, __LINE__);
   }
}


template <size_t N>
void
AppendText(DynBuf &buf, const Text<N> &text)
{
   AppendText(buf, text.s, text.n);
}


void
AppendText(DynBuf &buf, const char *text)
{
   AppendText(buf, text, strlen(text));
}


inline void
Raise(uint32 &count, uint32 value)
{
   if (value > count) {
      count = value;
   }
}


// Works on signed values because -1 stands for "none declared"; with an unsigned comparison that
// value would be the largest and could never be raised.
inline void
RaiseIndex(int32 &highest, uint32 last)
{
   if (int32(last) > highest) {
      highest = int32(last);
   }
}


inline bool
IsTessFactorSemantic(uint32 semantic)
{
   // Relies on the tessellation factor semantics being consecutive, with these two at the ends.
   return semantic >= ZARN_SEMANTIC_FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR &&
          semantic <= ZARN_SEMANTIC_FINAL_LINE_DENSITY_TESSFACTOR;
}


/*
 * The signature entry of a register's components: the one on the register
 * whose mask shares a component with mask, else the register's first.
 */
const SM4SignatureEntry *
SignatureEntry(const SM4SignatureEntry *entries, uint32 count, uint32 reg, uint32 mask)
{
   const SM4SignatureEntry *first = NULL;
   // The test for NULL in the loop condition makes a missing signature behave like an empty one,
   // so callers need not check for it.
   for (uint32 i = 0; entries != NULL && i < count; i++) {
      if (entries[i].registerIndex != reg) {
         continue;
      }
      if ((entries[i].mask & mask) != 0) {
         return &entries[i];
      }
      if (first == NULL) {
         first = &entries[i];
      }
   }
   return first;
}


/* The semantic and index of a register from the SM4 signature list, when it names it. */
bool
SignatureSemantic(const SM4SignatureEntry *entries, uint32 count, uint32 reg, uint32 mask,
                  bool patch, uint32 *semantic, uint32 *index)
{
   const SM4SignatureEntry *e = SignatureEntry(entries, count, reg, mask);
   // The outputs stay untouched when the register is not in the signature, so the caller keeps the
   // undeclared semantic it started with.
   if (e == NULL) {
      return false;
   }
   if (patch) {
      // Patch constants are numbered by their place among the entries without a system value. In a
      // list of two tessellation factors followed by A and B, A gets index 0 and B gets index 1.
      uint32 withoutValue = 0;
      for (const SM4SignatureEntry *o = entries; o != e; o++) {
         withoutValue += o->semanticName == 0 ? 1 : 0;
      }
      *semantic = ZARN_SEMANTIC_GENERIC;
      *index = withoutValue;
   } else if (e->semanticName == 0 || e->semanticName > ZARN_SV_FINAL_LINE_DENSITY_TESSFACTOR) {
      *semantic = ZARN_SEMANTIC_GENERIC;
      *index = reg;
   } else {
      *semantic = ShaderParseSM4_SystemValueToSemantic(e->semanticName);
      *index = 0;
   }
   return true;
}


/*
 * A declaration on a register that already has slots of the kind packs
 * its components beside theirs when it shares none of their components
 * and is another varying: another semantic or index, or another entry of
 * the signature. Anything else declares the register again.
 */
bool
PacksBeside(const GLShaderZarnSlot *slots, uint32 count, uint32 reg, uint32 stream, bool streams,
            uint32 mask, uint32 semantic, uint32 index, const SM4SignatureEntry *entries,
            uint32 entryCount)
{
   bool other = false;
   for (uint32 i = 0; i < count; i++) {
      const GLShaderZarnSlot &s = slots[i];
      // The same register on different streams holds different outputs, so their components do not
      // collide. This matters for geometry outputs only, which is what the streams argument says.
      if (s.reg != reg || (streams && GLSHADER_SLOT_STREAM(s) != stream)) {
         continue;
      }
      // One shared component settles it: the new declaration concerns a varying that is already
      // there. Masks 3 and 12 share none, so xy and zw can belong to two varyings on one register.
      if ((GLSHADER_SLOT_MASK(s) & mask) != 0) {
         return false;
      }
      // A slot keeps its semantic in six bits, so the new one is cut to the same width before they
      // are compared. If semantic, index and signature entry all agree, it is the same varying
      // with more components, and AddRegisterDeclaration widens the existing slot.
      other = other || GLSHADER_SLOT_SEMANTIC(s) != (semantic & 0x3F) || s.semanticIndex != index ||
              SignatureEntry(entries, entryCount, reg, GLSHADER_SLOT_MASK(s)) !=
                 SignatureEntry(entries, entryCount, reg, mask);
   }
   return other;
}


/* IN, OUT, control points and patch constants: one slot per register. */
void
DeclareInterface(State &st, const ZarnIterator &it, uint32 file)
{
   GLShaderZarnStageInfo &info = *st.info;
   const ZarnIterDcl &d = it.u.dcl;
   uint32 first = d.range & 0xFFFF;
   uint32 last = d.range >> 16;
   bool hasSemantic = (it.token & ZARN_DCL_SEMANTIC) != 0;
   // A declaration without a mask covers the whole register.
   uint32 mask = ZARN_DCL_MASK(it.token) == 0 ? 15 : ZARN_DCL_MASK(it.token);
   uint32 interpolation = (it.token >> ZARN_DCL_INTERP_SHIFT) & 0xF;
   bool phaseOutput = file == ZARN_FILE_OUT && st.stage == ZARN_PROGRAM_HULL &&
                      (st.phase == ZARN_SECTION_HS_FORK_PHASE ||
                       st.phase == ZARN_SECTION_HS_JOIN_PHASE);
   if (file == ZARN_FILE_OUTPUT_CONTROL_POINT && st.stage == ZARN_PROGRAM_HULL &&
       !info.hasControlPointPhase) {
      /* Passed through: read where the input control points are, and handed on. */
      file = ZARN_FILE_INPUT_CONTROL_POINT;
   }

   for (uint32 reg = first; reg <= last; reg++) {
      // Registers rise within the loop, so once one is out of range those behind it are too and
      // the rest of the range can be dropped. The flag limits the warning to one per program.
      if (reg > GLSHADER_MAX_SLOT_REGISTER) {
         if (!st.registerRangeLogged) {
            Log_Warning("%s: Register %u of a declaration is out of range; not declared.\n",
                        "TranslateBody", reg);
            st.registerRangeLogged = true;
         }
         return;
      }
      uint32 semantic = ZARN_SCAN_UNDECLARED;
      uint32 index = 0;
      uint32 stream = 0;
      // The semantic word holds the semantic in bits 0 to 7, the index in bits 8 to 23 and the
      // stream in bits 24 and 25. Without it the semantic stays at the undeclared mark, and the
      // signature is asked further down.
      if (hasSemantic) {
         semantic = d.semantic & 0xFF;
         index = (d.semantic >> 8) & 0xFFFF;
         stream = (d.semantic >> 24) & 3;
      }
      uint32 kind;
      const SM4SignatureEntry *entries = NULL;
      uint32 entryCount = 0;
      bool patch = false;
      const SM4Program *sig = st.signatures;
      switch (file) {
      case ZARN_FILE_IN:
      case ZARN_FILE_INPUT_CONTROL_POINT:
         kind = GLSHADER_SLOT_INPUT;
         // This count also serves as the stride in naming patterns with three places, so inputs
         // have to be declared before the instructions that name them.
         Raise(info.inputRegisters, reg + 1);
         if (sig != NULL) {
            entries = sig->inputSignature;
            entryCount = sig->inputSignatureCount;
         }
         break;
      case ZARN_FILE_OUT:
         if (phaseOutput) {
            // Only a tessellation factor semantic in the declaration itself makes this a factor
            // slot; the signature is looked up after the kind has been chosen.
            kind = hasSemantic && IsTessFactorSemantic(semantic) ? GLSHADER_SLOT_TESS_FACTOR :
                                                                  GLSHADER_SLOT_PATCH_CONSTANT;
            patch = kind == GLSHADER_SLOT_PATCH_CONSTANT;
            Raise(info.patchRegisters, reg + 1);
            if (sig != NULL) {
               entries = sig->patchConstantSignature;
               entryCount = sig->patchConstantSignatureCount;
            }
         } else {
            kind = GLSHADER_SLOT_OUTPUT;
            Raise(info.outputRegisters, reg + 1);
            if (sig != NULL) {
               entries = sig->outputSignature;
               entryCount = sig->outputSignatureCount;
            }
         }
         break;
      case ZARN_FILE_INPUT_PATCH_CONSTANT:
         kind = GLSHADER_SLOT_PATCH_CONSTANT;
         patch = true;
         Raise(info.patchRegisters, reg + 1);
         if (sig != NULL) {
            entries = sig->patchConstantSignature;
            entryCount = sig->patchConstantSignatureCount;
         }
         break;
      default:
         /* OUTPUT_CONTROL_POINT: the hull program's control-point outputs. */
         Raise(info.outputControlPoints, reg + 1);
         // This file only adds to the control-point count; it gets no slot, so the rest of the
         // loop does not apply.
         continue;
      }
      if (semantic == ZARN_SCAN_UNDECLARED) {
         SignatureSemantic(entries, entryCount, reg, mask, patch, &semantic, &index);
      }
      const GLShaderZarnSlot *slots = kind == GLSHADER_SLOT_INPUT ? info.inputs :
                                      kind == GLSHADER_SLOT_OUTPUT ? info.outputs :
                                      kind == GLSHADER_SLOT_TESS_FACTOR ? info.tessFactors :
                                                                          info.patchConstants;
      uint32 count = kind == GLSHADER_SLOT_INPUT ? info.inputCount :
                     kind == GLSHADER_SLOT_OUTPUT ? info.outputCount :
                     kind == GLSHADER_SLOT_TESS_FACTOR ? info.tessFactorCount :
                                                         info.patchConstantCount;
      bool packs = PacksBeside(slots, count, reg, stream,
                               kind == GLSHADER_SLOT_OUTPUT && st.stage == ZARN_PROGRAM_GEOMETRY,
                               mask, patch ? uint32(ZARN_SEMANTIC_GENERIC) : semantic, index,
                               entries, entryCount);
      GLShaderZarnSlot *slot = AddRegisterDeclaration(&info, kind, reg, stream, interpolation,
                                                      mask, packs, FALSE);
      // No slot means that the declaration was merged into an existing one or that there was no
      // room. In the first case the existing slot must keep its semantic, so nothing is filled in.
      if (slot == NULL) {
         continue;
      }
      // Six bits of semantic with the stream in the top two, and below that the mask in the high
      // half of its byte with the interpolation in the low half. The GLSHADER_SLOT_ macros take
      // these apart again.
      slot->semantic = uint8((patch ? uint32(ZARN_SEMANTIC_GENERIC) : semantic & 0x3F) |
                             (stream << 6));
      slot->semanticIndex = uint8(index);
      slot->maskInterp = uint8(mask << 4 | interpolation);
      if (kind == GLSHADER_SLOT_INPUT) {
         const SM4SignatureEntry *e = SignatureEntry(entries, entryCount, reg, mask);
         uint32 type = e != NULL ? e->componentType : 0;
         // inputTypes runs parallel to inputs, so the slot's position in its array is the index
         // here. A register without a signature entry, or with another type, counts as float.
         info.inputTypes[slot - info.inputs] =
            uint8(type == GLSHADER_SIGNATURE_UINT ? GLSHADER_COMPONENT_UINT :
                  type == GLSHADER_SIGNATURE_SINT ? GLSHADER_COMPONENT_SINT :
                                                    GLSHADER_COMPONENT_FLOAT);
      }
   }
}


void
DeclareSystemValue(GLShaderZarnStageInfo &info, uint32 file, uint32 mask)
{
   switch (file) {
   case ZARN_FILE_PRIMID: info.usesPrimitiveId = 1; break;
   case ZARN_FILE_OUTDEPTH: info.depthOutput = GLSHADER_DEPTH_ANY; break;
   case ZARN_FILE_OUTPUT_DEPTH_GREATER_EQUAL: info.depthOutput = GLSHADER_DEPTH_GREATER; break;
   case ZARN_FILE_OUTPUT_DEPTH_LESS_EQUAL: info.depthOutput = GLSHADER_DEPTH_LESS; break;
   case ZARN_FILE_OUTPUT_COVERAGE_MASK: info.usesOutputCoverage = 1; break;
   case ZARN_FILE_INPUT_COVERAGE_MASK: info.usesInputCoverage = 1; break;
   case ZARN_FILE_OUTPUT_CONTROL_POINT_ID: info.usesControlPointId = 1; break;
   case ZARN_FILE_INPUT_FORK_INSTANCE_ID: info.usesForkInstanceId = 1; break;
   case ZARN_FILE_INPUT_JOIN_INSTANCE_ID: info.usesJoinInstanceId = 1; break;
   // The domain point keeps its component mask and not just a flag, with 0 meaning all four. The
   // thread ids below share one field and collect their bits in it.
   case ZARN_FILE_INPUT_DOMAIN_POINT: info.usesDomainPoint = uint8(mask == 0 ? 15 : mask); break;
   case ZARN_FILE_INPUT_GS_INSTANCE_ID: info.usesGSInstanceId = 1; break;
   case ZARN_FILE_INPUT_THREAD_ID: info.threadIds |= GLSHADER_TID; break;
   case ZARN_FILE_INPUT_THREAD_GROUP_ID: info.threadIds |= GLSHADER_TID_GROUP; break;
   case ZARN_FILE_INPUT_THREAD_ID_IN_GROUP: info.threadIds |= GLSHADER_TID_IN_GROUP; break;
   case ZARN_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED:
      info.threadIds |= GLSHADER_TID_FLATTENED;
      break;
   case ZARN_FILE_CYCLE_COUNTER: info.usesCycleCounter = 1; break;
   // TranslateDcl sends each file it does not handle itself here, so a new file has to be added in
   // one of the two switches.
   default: NOT_REACHED();
   }
}


void
TranslateDcl(State &st, const ZarnIterator &it)
{
   GLShaderZarnStageInfo &info = *st.info;
   GLShaderZarnShader &shader = *st.shader;
   const ZarnIterDcl &d = it.u.dcl;
   uint32 file = ZARN_DCL_FILE(it.token);
   uint32 first = d.range & 0xFFFF;
   uint32 last = d.range >> 16;
   Operand line;
   switch (file) {
   case ZARN_FILE_CONST: RaiseIndex(shader.maxFloatConst, last); break;
   case ZARN_FILE_CONSTINT: RaiseIndex(shader.maxIntConst, last); break;
   case ZARN_FILE_CONSTBOOL: RaiseIndex(shader.maxBoolConst, last); break;
   case ZARN_FILE_CONSTSCRATCH: RaiseIndex(shader.maxScratchConst, last); break;
   case ZARN_FILE_IN:
   case ZARN_FILE_OUT:
   case ZARN_FILE_INPUT_CONTROL_POINT:
   case ZARN_FILE_INPUT_PATCH_CONSTANT:
   case ZARN_FILE_OUTPUT_CONTROL_POINT:
      DeclareInterface(st, it, file);
      break;
   case ZARN_FILE_TEMP: Raise(st.temps, last + 1); break;
   // The naming pattern also serves as the declaration: the array's number goes into the outer
   // place, and its size stands where an element index would be.
   case ZARN_FILE_TEMPX: {
      char number[16], size[16];
      snprintf(number, sizeof number, "%u", d.extra);
      snprintf(size, sizeof size, "%u", last + 1);
      line.Put("vec4 ");
      FillName(line, st.names[file], number, size, 0);
      line.Put(";\n");
      AppendText(st.decls, line);
      break;
   }
   case ZARN_FILE_RES:
      for (uint32 reg = first; reg <= last && reg < GLSHADER_MAX_RESOURCES; reg++) {
         uint32 dim = d.resource & 0xFF;
         // A raw or structured resource overrides the declared dimension. Both are read as words,
         // so their return type is unsigned whatever the declaration says; only a structured one
         // has a stride.
         if ((d.resource & ZARN_RES_RAW) != 0) {
            dim = ZARN_DIM_RAW_BUFFER;
         } else if ((d.resource & ZARN_RES_STRUCTURED) != 0) {
            dim = ZARN_DIM_STRUCTURED_BUFFER;
            info.resourceStrides[reg] = d.value0;
         }
         info.resourceDims[reg] = uint8(dim);
         info.resourceReturns[reg] = uint8(dim >= ZARN_DIM_RAW_BUFFER ? uint32(ZARN_RETURN_UINT) :
                                                                       (d.resource >> 8) & 0xF);
         // A bit set over 64-bit words: resource 70 is bit 6 of word 1.
         info.declaredResources[reg / 64] |= uint64(1) << (reg % 64);
      }
      break;
   case ZARN_FILE_CB: {
      uint32 slot = d.extra;
      // The first declaration of a buffer stands; a second one is reported and changes nothing.
      // The test for the range comes first because the shift and the array index depend on it. The
      // size is in registers, so a last register of 15 gives 16.
      if (slot >= GLSHADER_MAX_CONSTANT_BUFFERS) {
         Log_Warning("Constant buffer %d out of range\n", int32(slot));
      } else if ((info.declaredConstantBuffers & (1u << slot)) != 0) {
         Log_Warning("Constant buffer %d already declared\n", int32(slot));
      } else {
         info.declaredConstantBuffers |= uint16(1u << slot);
         info.constantBufferSizes[slot] = last + 1;
      }
      break;
   }
   case ZARN_FILE_UAV:
      for (uint32 reg = first; reg <= last && reg < GLSHADER_MAX_VIEWS; reg++) {
         // The same reduction as for resources: raw and structured views have a fixed dimension
         // and unsigned words, and the stride is 0 unless the view is structured.
         uint32 kind = d.view & 0xF;
         info.viewDims[reg] = uint8(kind == ZARN_UAV_RAW ? uint32(ZARN_DIM_RAW_BUFFER) :
                                    kind == ZARN_UAV_STRUCTURED ?
                                       uint32(ZARN_DIM_STRUCTURED_BUFFER) :
                                       (d.view >> ZARN_UAV_DIM_SHIFT) & 0xFF);
         info.viewReturns[reg] = uint8(kind == ZARN_UAV_TYPED ?
                                          (d.view >> ZARN_UAV_RETURN_SHIFT) & 0xF :
                                          uint32(ZARN_RETURN_UINT));
         info.viewStrides[reg] = kind == ZARN_UAV_STRUCTURED ? d.value0 : 0;
         info.declaredViews |= uint64(1) << reg;
         if ((d.view & ZARN_UAV_GLOBALLY_COHERENT) != 0) {
            info.coherentViews |= uint64(1) << reg;
         }
      }
      break;
   case ZARN_FILE_THREAD_GROUP_SHARED_MEMORY: {
      // The size is counted in 32-bit words. Raw memory gives its size in bytes; structured memory
      // gives a stride and a count, so a stride of 16 with 100 elements makes 400 words. The
      // product is tested in 64 bits and capped at 0xFFFFFF, so it cannot wrap to a small size.
      uint32 words = (d.tgsmKind & 0xF) == ZARN_TGSM_RAW ? d.value0 / 4 :
                     uint32(uint64(d.value0 / 4) * d.value1 > 0xFFFFFFu ? 0xFFFFFFu :
                                                                        d.value0 / 4 * d.value1);
      // Grown on demand, so registers may be declared in any order; a gap holds a size of 0 until
      // its own declaration comes.
      if (first >= st.tgsmWords.size()) {
         st.tgsmWords.resize(first + 1);
      }
      st.tgsmWords[first] = words;
      Operand name;
      PlainRegister(name, st, file, int32(first), -1);
      line.Printf("shared uint %s[%u];\n", name.s, words);
      AppendText(st.decls, line);
      break;
   }
   case ZARN_FILE_SAMP:
      for (uint32 reg = first; reg <= last && reg < GLSHADER_MAX_SAMPLERS; reg++) {
         info.declaredSamplers |= uint16(1u << reg);
         if ((it.token & ZARN_DCL_COMPARISON) != 0) {
            info.comparisonSamplers |= uint16(1u << reg);
         }
      }
      break;
   case ZARN_FILE_IMM:
   case ZARN_FILE_IMMX:
   case ZARN_FILE_STREAM:
   case ZARN_FILE_RASTERIZER:
      break;
   case ZARN_FILE_FUNCTION_BODY:
   case ZARN_FILE_FUNCTION_TABLE:
   case ZARN_FILE_INTERFACE:
      /* Not implemented: reported once the walk is over. */
      info.functionTables = 1;
      break;
   default:
      DeclareSystemValue(info, file, ZARN_DCL_MASK(it.token));
      break;
   }
}


void
TranslateImm(State &st, const ZarnIterator &it)
{
   uint32 type = ZARN_IMM_TYPE(it.token);
   const ZarnIterImm &imm = it.u.imm;
   // An indexable immediate array becomes a GLSL array of its own, one vec4 for every four words.
   // Words that do not fill a group of four are dropped by the division.
   if (type == ZARN_IMM_ARRAY32) {
      uint32 entries = imm.count / 4;
      st.immxCount++;
      if (entries == 0) {
         return;
      }
      Operand line;
      char count[16];
      snprintf(count, sizeof count, "%u", entries);
      line.Put("vec4 ");
      FillName(line, st.names[ZARN_FILE_IMMX], "", count, 0);
      line.Put(" = vec4[](\n");
      AppendText(st.decls, line);
      for (uint32 e = 0; e < entries; e++) {
         const uint32 *w = imm.values + 4 * e;
         line.Clear();
         // The values are given as bits, so NaN patterns and integers survive. The floats behind
         // the "//" are for the reader only, and the comma has to come before them or it would be
         // part of the comment.
         line.Printf("   uintBitsToFloat(uvec4(%uu, %uu, %uu, %uu))", w[0], w[1], w[2], w[3]);
         line.Put(e + 1 < entries ? "," : "");
         line.Put(" // (");
         for (uint32 k = 0; k < 4; k++) {
            line.Put(k != 0 ? ", " : "");
            PutFloat(line, w[k], true);
         }
         line.Put(")\n");
         AppendText(st.decls, line);
      }
      AppendText(st.decls, ");\n");
      return;
   }
   // Words that the token does not give stay 0. Operands refer to an immediate by its position in
   // st.imms, so entries are added strictly in the order they appear, and array immediates take no
   // number here.
   ImmEntry entry = { type, { 0, 0, 0, 0 } };
   for (uint32 k = 0; k < 4 && k < imm.count; k++) {
      entry.w[k] = imm.values[k];
   }
   st.imms.push_back(entry);
}


void
OpenInstanceLoop(State &st, uint32 count)
{
   Operand line;
   // The loop goes straight into the body, so the property has to arrive after the section that
   // opened the phase function. instID carries the instance number as float bits, the form of the
   // other registers. CloseInstanceLoop writes the brace.
   line.Printf("for ( int instIndex = 0; instIndex < %u; instIndex++ ) {\n"
               "vec4 instID = intBitsToFloat(ivec4(instIndex));\n", count);
   AppendText(st.body, line);
   st.instanceLoopOpen = true;
}


void
TranslateProperty(State &st, const ZarnIterator &it)
{
   GLShaderZarnStageInfo &info = *st.info;
   const uint32 *v = it.u.property.values;
   Operand line;
   switch (ZARN_PROPERTY_ID(it.token)) {
   case ZARN_PROPERTY_GS_OUTPUT_PRIMITIVE: {
      static const char *const kOut[] = { "points", "line_strip", "triangle_strip" };
      line.Printf("layout(%s) out;\n", v[0] < 3 ? kOut[v[0]] : "");
      info.gsOutputPrimitive = v[0];
      // The second value is the output stream. Its bit is collected in a mask of four, and any
      // stream but 0 shows that more than the default one is in use.
      info.streamMask |= uint8(1u << (v[1] & 3));
      if (v[1] != 0) {
         info.multipleStreams = 1;
      }
      break;
   }
   case ZARN_PROPERTY_GS_INPUT_PRIMITIVE: {
      static const char *const kIn[] = { "points", "lines", "triangles", "lines_adjacency",
                                         "triangles_adjacency" };
      info.gsInputPrimitive = v[0];
      // Plain primitives index the table directly. A patch is read as the primitive with the same
      // number of vertices, so 4 points become lines_adjacency. Sizes without such a primitive,
      // such as 5, are declared as triangles and flagged.
      if (v[0] <= ZARN_GS_INPUT_TRIANGLE_ADJACENCY) {
         line.Printf("layout(%s) in;\n", kIn[v[0]]);
      } else if (v[0] <= ZARN_GS_INPUT_PATCH_32) {
         uint32 points = v[0] - ZARN_GS_INPUT_PATCH_1 + 1;
         const char *name = points == 1 ? "points" : points == 2 ? "lines" :
                            points == 3 ? "triangles" : points == 4 ? "lines_adjacency" :
                            points == 6 ? "triangles_adjacency" : NULL;
         if (name == NULL) {
            name = "triangles";
            info.patchInputWithoutTess = 1;
         }
         line.Printf("layout(%s) in;\n", name);
      }
      break;
   }
   case ZARN_PROPERTY_GS_INSTANCE_COUNT:
      info.gsInstanceCount = v[0];
      line.Printf("layout(invocations=%u) in;\n", v[0]);
      break;
   case ZARN_PROPERTY_GS_MAX_OUTPUT_VERTICES:
      info.gsMaxOutputVertices = v[0];
      line.Printf("layout(max_vertices=%u) out;\n", v[0]);
      break;
   case ZARN_PROPERTY_FORCE_EARLY_DEPTH_STENCIL:
      info.earlyFragmentTests = 1;
      line.Put("layout(early_fragment_tests) in;\n");
      break;
   case ZARN_PROPERTY_THREAD_GROUP_COUNT:
      memcpy(info.threadGroupSize, v, sizeof info.threadGroupSize);
      line.Printf("layout (local_size_x = %d, local_size_y = %d, local_size_z = %d) in;\n",
                  int32(v[0]), int32(v[1]), int32(v[2]));
      break;
   // The instance count opens the loop around the phase's code at once; unlike the layout lines,
   // nothing goes into the declarations for it.
   case ZARN_PROPERTY_HS_FORK_INSTANCE_COUNT:
      info.forkInstanceCount = v[0];
      OpenInstanceLoop(st, v[0]);
      break;
   case ZARN_PROPERTY_HS_JOIN_INSTANCE_COUNT:
      info.joinInstanceCount = v[0];
      OpenInstanceLoop(st, v[0]);
      break;
   case ZARN_PROPERTY_INPUT_CONTROL_POINT_COUNT: info.inputControlPointCount = v[0]; break;
   case ZARN_PROPERTY_OUTPUT_CONTROL_POINT_COUNT: info.outputControlPointCount = v[0]; break;
   case ZARN_PROPERTY_TESS_DOMAIN: info.tessDomain = v[0]; break;
   case ZARN_PROPERTY_TESS_PARTITIONING: info.tessPartitioning = v[0]; break;
   case ZARN_PROPERTY_TESS_OUTPUT_PRIMITIVE: info.tessOutputPrimitive = v[0]; break;
   case ZARN_PROPERTY_HS_MAX_TESS_FACTOR: info.maxTessFactorBits = v[0]; break;
   case ZARN_PROPERTY_FS_COORD_PIXEL_CENTER: info.pixelCenter = v[0]; break;
   case ZARN_PROPERTY_FS_KIND: info.fsKind = v[0]; break;
   case ZARN_PROPERTY_INDEX_RANGE: info.indexRanges++; break;
   default: break;
   }
   // Properties that only set a field leave the line empty, and AppendText ignores an empty text.
   AppendText(st.decls, line);
}


void
TranslateSection(State &st, uint32 section)
{
   Statement text;
   switch (section) {
   case ZARN_SECTION_DEFAULT:
   case ZARN_SECTION_HS_DECLS:
      /* The program-wide declarations: they belong to hull_ctrl, which stays open. */
      return;
   case ZARN_SECTION_HS_CONTROL_POINT_PHASE:
      text.Put("\n/* hull ctrl pnt */\n");
      st.phase = section;
      st.info->hasControlPointPhase = 1;
      break;
   case ZARN_SECTION_HS_FORK_PHASE:
   case ZARN_SECTION_HS_JOIN_PHASE:
      // GLSL has no nested functions, so whatever the previous phase left open is closed first,
      // the loop before the function that contains it. A phase that ended with a RET has nothing
      // open, and then nothing is written.
      CloseInstanceLoop(st, text);
      if (st.phaseFnOpen) {
         text.Put("}\n");
         st.phaseFnOpen = false;
      }
      // Without a control-point phase no RET has closed hull_ctrl by the time the first phase
      // function starts, so its brace is written here.
      if (st.phaseNumber == 0 && !st.info->hasControlPointPhase &&
          !st.info->readsOutputControlPoints && st.mainOpen) {
         text.Put("/* No Ctrl Phase */\n}\n");
         st.mainOpen = false;
      }
      // Fork and join phases share one numbering, in the order they appear. hullPhaseCount
      // therefore also says which functions exist: hull_fn_0 up to the count less one.
      text.Printf("\nvoid hull_fn_%u(){\n", st.phaseNumber++);
      text.Put(section == ZARN_SECTION_HS_FORK_PHASE ? "/* hull fork phase */\n" :
                                                       "/* hull join phase */\n");
      st.phaseFnOpen = true;
      st.phase = section;
      st.info->hullPhaseCount = st.phaseNumber;
      break;
   default:
      NOT_REACHED();
   }
   AppendText(st.body, text);
}


/* The expression of the instruction for the context's destination. */
void
Expression(Ctx *ctx)
{
   // Handlers append to the expression, and one buffer serves both destinations, so it has to be
   // emptied first. A handler that leaves it empty says that there is nothing to assign.
   ctx->expr->Clear();
   if (ctx->op->handler != NULL) {
      ctx->op->handler(ctx);
   } else {
      TranslateGenericOp(ctx, *ctx->expr);
   }
}


void
TranslateInstruction(State &st, const ZarnIterator &it)
{
   uint32 opcode = ZARN_INST_OPCODE(it.token);
   const ZarnGLSLOpInfo *op = &st.ops[opcode];
   if (ZarnParse_IsDoubleOp(opcode)) {
      st.info->usesDoubles = 1;
   }
   Statement stmt;
   Helper helper, protos;
   Operand expr;
   Ctx ctx = { &st, &it, &it.u.inst, opcode, op, 0, &stmt, &expr, &protos };

   // Three ways lead to the text: a statement op handles its destinations itself, a special op
   // writes into the statement or is a plain call, and for the others an expression is built and
   // assigned to each destination.
   if (op->statementOp != 0) {
      op->handler(&ctx);
   } else if (op->kind == GLSHADER_OP_SPECIAL) {
      if (op->handler != NULL) {
         op->handler(&ctx);
      } else if (op->glslName != NULL) {
         TranslateGenericOp(&ctx, expr);
         stmt.Put(expr.s);
         stmt.Put(";\n");
      } else {
         Log_Warning("Unsupported ZARN opcode: %u\n", opcode);
         return;
      }
   } else {
      uint32 dsts = ZARN_INST_DST_COUNT(it.token);
      bool scalar = op->kind == GLSHADER_OP_DOT;
      // A destination in the NULL file is a result nobody wants; it gets no expression and no
      // assignment.
      bool real[2] = {
         dsts > 0 && ZARN_DST_FILE(it.u.inst.dst[0].token) != ZARN_FILE_NULL,
         dsts > 1 && ZARN_DST_FILE(it.u.inst.dst[1].token) != ZARN_FILE_NULL,
      };
      if (real[0] && real[1]) {
         /* The first result waits in a scratch temporary: it may be a source of the second. */
         Operand first;
         ctx.dstIndex = 0;
         Expression(&ctx);
         // The text is copied because building the second expression clears the shared buffer.
         first = expr;
         uint32 mask0 = ZARN_DST_MASK(it.u.inst.dst[0].token);
         uint32 scratch = TakeScratch(st);
         Operand scratchDst, scratchSrc;
         // For a UDIV to xy with scratch register R[5] the statements are "R[5].xy =
         // UDIV_QUOT(...).xy;", then the remainder into its own destination, then the copy of
         // R[5].xy into the first. The second expression thus still reads its sources as they were
         // before the instruction.
         scratchDst.Printf("R[%u]%s", scratch, kMaskSuffix[mask0]);
         scratchSrc.Printf("R[%u]", scratch);
         if (!first.Empty()) {
            AssignTo(&ctx, scratchDst.s, mask0, first.s, scalar);
         }
         ctx.dstIndex = 1;
         Expression(&ctx);
         if (!expr.Empty()) {
            EmitAssignment(&ctx, 1, expr.s, scalar);
         }
         if (!first.Empty()) {
            Operand dst0;
            TranslateDstOperand(dst0, st, it.u.inst.dst[0]);
            Operand copy;
            copy.Printf("%s%s", scratchSrc.s, kMaskSuffix[mask0]);
            stmt.Printf("%s = %s;\n", dst0.s, copy.s);
         }
         ReleaseScratch(st);
      } else {
         // At most one destination is wanted here, so there is no result another one could
         // overwrite and the assignment can be direct. dstIndex still has to be set, because it
         // chooses between quotient and remainder, or sine and cosine.
         for (uint32 k = 0; k < dsts && k < 2; k++) {
            if (!real[k]) {
               continue;
            }
            ctx.dstIndex = k;
            Expression(&ctx);
            if (!expr.Empty()) {
               EmitAssignment(&ctx, k, expr.s, scalar);
            }
         }
      }
   }

   // The helper is written when its opcode first occurs and not again, since a second definition
   // would not compile. It goes into the declarations, apart from the statement that uses it.
   if (op->helperText != NULL && !st.helperEmitted[opcode]) {
      st.helperEmitted[opcode] = true;
      helper.Put(op->helperText);
      helper.Put("\n");
   }
   AppendText(st.body, stmt);
   AppendText(st.decls, helper);
   AppendText(st.decls, protos);
}


/* The deepest flow nesting a shader may reach before it is blanked. */
uint32
NestingLimit(const State &st)
{
   // With the quirk the limit is always 24. Otherwise the peaks of switch and loop nesting are
   // added, although they need not occur in the same place: 6 and 4 make 10 and allow 36, while 11
   // gives 24.
   if (glManager.quirks.blankDeeplyNestedShaders) {
      return 24;
   }
   return st.maxSwitchDepth + st.maxLoopDepth < 11 ? 36 : 24;
}

} // namespace


GLShaderZarnSlot *
AddRegisterDeclaration(GLShaderZarnStageInfo *info, uint32 kind, uint32 reg, uint32 stream,
                       uint32 interpolation, uint32 mask, Bool packed, Bool dryRun)
{
   static const uint32 kLimits[GLSHADER_SLOT_KINDS] = {
      GLSHADER_MAX_INPUT_SLOTS, GLSHADER_MAX_OUTPUT_SLOTS, GLSHADER_MAX_TESS_SLOTS,
      GLSHADER_MAX_PATCH_SLOTS,
   };
   static const char *const kMessages[GLSHADER_SLOT_KINDS] = {
      "%s: Ran out of input decl slots.\n", "%s: Ran out of output decl slots.\n",
      "%s: Ran out of tess decl slots.\n", "%s: Ran out of patch decl slots.\n",
   };
   // A dry run returns the address of this one object just to say that a slot would be available;
   // it belongs to no shader and must not be filled in.
   static GLShaderZarnSlot dryRunSlot;
   VERIFY(kind < GLSHADER_SLOT_KINDS);
   // Keeps the index into the declared bit set within its words.
   if (reg > GLSHADER_MAX_SLOT_REGISTER) {
      return NULL;
   }
   GLShaderZarnSlot *slots[GLSHADER_SLOT_KINDS] = {
      info->inputs, info->outputs, info->tessFactors, info->patchConstants,
   };
   uint32 *counts[GLSHADER_SLOT_KINDS] = {
      &info->inputCount, &info->outputCount, &info->tessFactorCount, &info->patchConstantCount,
   };
   bool streams = kind == GLSHADER_SLOT_OUTPUT && info->stage == ZARN_PROGRAM_GEOMETRY;
   uint32 &word = info->declared[kind][reg / 32];
   uint32 bit = 1u << (reg % 32);
   // The bit says that the register already has a slot of this kind. A packed declaration looks
   // for one that shares a component and, for geometry outputs, the stream has to match too. A
   // match is widened by the new mask and interpolation bits, and NULL tells the caller that no
   // slot was added.
   if ((word & bit) != 0) {
      bool found = false;
      for (uint32 i = 0; i < *counts[kind]; i++) {
         GLShaderZarnSlot &slot = slots[kind][i];
         if (slot.reg == reg && (!streams || GLSHADER_SLOT_STREAM(slot) == (stream & 3)) &&
             (!packed || (GLSHADER_SLOT_MASK(slot) & mask) != 0)) {
            if (!dryRun) {
               slot.maskInterp = uint8(slot.maskInterp | (interpolation & 0xF) | (mask & 0xF) << 4);
            }
            found = true;
            break;
         }
      }
      // Without streams or packing a register has one slot per kind, so a repeated declaration
      // ends here. Otherwise a further slot on the same register is allowed.
      if (found || !(streams || packed)) {
         return NULL;
      }
   }
   // Running out is reported, except for the outputs of geometry programs, which are refused
   // without a message.
   if (*counts[kind] >= kLimits[kind]) {
      if (!(kind == GLSHADER_SLOT_OUTPUT && info->stage == ZARN_PROGRAM_GEOMETRY)) {
         Log_Warning(kMessages[kind], "AddRegisterDeclaration");
      }
      return NULL;
   }
   if (dryRun) {
      return &dryRunSlot;
   }
   // Nothing is marked until the limit has been checked and a dry run has returned, so neither
   // leaves a trace in the stage info.
   word |= bit;
   GLShaderZarnSlot *slot = &slots[kind][(*counts[kind])++];
   *slot = {};
   slot->reg = uint8(reg);
   // The slot starts out cleared with only its register and stream set; the caller adds the
   // semantic, the index and the mask.
   slot->semantic = uint8((stream & 3) << 6);
   return slot;
}


Bool
TranslateBody(uint32 stage, GLShaderZarnShader *shader, const uint32 *program,
              const SM4Program *signatures)
{
   ZarnIterator it;
   // This is the one failing exit, and it comes before the buffers are initialised, so there is
   // nothing to release.
   if (!ZarnParse_Begin(&it, program)) {
      return FALSE;
   }
   State st{};
   st.names = GLShaderZarnGetNamingTable(stage);
   st.stage = stage;
   st.ops = GLShaderZarnWorkingOpTable;
   st.shader = shader;
   st.info = &shader->info;
   st.signatures = signatures;
   DynBuf_Init(&st.decls);
   DynBuf_Init(&st.body);

   // Results of an earlier translation are cleared, since declarations only raise counts and set
   // bits. The highest constants start at -1, which makes the count of a file without declarations
   // 0.
   shader->info = {};
   shader->info.stage = stage;
   shader->maxFloatConst = -1;
   shader->maxIntConst = -1;
   shader->maxBoolConst = -1;
   shader->maxScratchConst = -1;

   // The function is opened before the first token is read. Global lines met on the way go to
   // st.decls, so they cannot end up inside it.
   AppendText(st.body, stage == ZARN_PROGRAM_HULL ? "void hull_ctrl() {\n" :
                                                    "void shader_fn() {\n");
   st.mainOpen = true;

   while (!ZarnParse_Done(&it)) {
      ZarnParse_Next(&it);
      bool stop = false;
      switch (ZARN_TOKEN_KIND(it.token)) {
      case ZARN_TOKEN_DCL:
         TranslateDcl(st, it);
         break;
      case ZARN_TOKEN_IMM:
         TranslateImm(st, it);
         break;
      case ZARN_TOKEN_PROPERTY:
         TranslateProperty(st, it);
         break;
      case ZARN_TOKEN_SECTION:
         TranslateSection(st, ZARN_SECTION_VALUE(it.token));
         break;
      case ZARN_TOKEN_INSTRUCTION: {
         uint32 opcode = ZARN_INST_OPCODE(it.token);
         // The opcode indexes the op table and helperEmitted, so an unknown one is skipped here.
         // It does not count as an instruction either.
         if (opcode >= ZARN_OPCODE_COUNT) {
            break;
         }
         // Counted before the translation, because OpBeginSub derives the subroutine's label from
         // it. A break would only leave the switch, hence the stop flag; the text produced so far
         // is still finished and stored below.
         if (++st.instructionCount > kMaxInstructions) {
            Log_Warning("%s: Too many instructions, aborting translation.\n", "TranslateBody");
            stop = true;
            break;
         }
         TranslateInstruction(st, it);
         st.prevOpcode = opcode;
         break;
      }
      default:
         break;
      }
      if (stop) {
         break;
      }
   }

   GLShaderZarnStageInfo &info = shader->info;
   if (shader->interfaces.functionTableCount != 0 || shader->interfaces.interfaceCount != 0) {
      info.functionTables = 1;
   }
   if (info.functionTables) {
      Log_Info("%s: Dynamically linked shaders are not implemented.\n", "TranslateBody");
   }
   if (st.flowDepth != 0) {
      Log_Warning("Extra entries on the flow stack after translation completed.\n");
   }
   // The register array can only be sized now, once the peak of scratch use is known: 5
   // temporaries and 1 scratch register give "vec4 R[6];". Without either, no array is declared,
   // since GLSL does not accept one of size 0.
   if (st.temps + st.scratchMax != 0) {
      Operand line;
      line.Printf("vec4 R[%u];\n", st.temps + st.scratchMax);
      AppendText(st.decls, line);
   }
   uint32 limit = NestingLimit(st);
   if (st.maxFlowDepth >= limit) {
      Log_Warning("%s: Control flow stack too deep (%d), blanking the shader.\n", "TranslateBody",
                  int32(st.maxFlowDepth));
      // Setting the sizes to 0 empties both texts but keeps the storage, which is still released
      // below. The translation counts as successful, with empty texts and the stage info filled
      // in.
      st.decls.size = 0;
      st.body.size = 0;
   }
   // The texts have to be stored before the two buffers are destroyed.
   GLShaderZarnStoreTexts(shader, &st.decls, &st.body);
   shader->scratchTemps = st.scratchMax;
   DynBuf_Destroy(&st.decls);
   DynBuf_Destroy(&st.body);
   ZarnParse_End(&it);
   return TRUE;
}
