/*
 * test_scene3dOpcodes.cpp --
 *
 *    The arithmetic, comparison, bit, conversion and double instructions
 *    of the DX10/11 programs, and the source and destination modifiers,
 *    drawn by value through the live road (shim, SM4/5 translator, GL
 *    renderer on llvmpipe): one case per row of the table below, each row
 *    an instruction over input sets whose outputs differ in every
 *    component, the expected words worked out from the instruction's
 *    definition.
 */

#include <limits.h>
#include <math.h>

#include <bit>

#include <set>

#include "sceneOpcodes.h"
#include "sceneProgramCheck.h"

namespace scene {
namespace {

using namespace opcodes;

// Each value is the opcode number that goes in the low 11 bits of an instruction token. A value
// above 0x7FF also carries a sub-opcode: DFRC is 107 + 2048 = 2155, and masking it with 0x7FF
// gives back 107. The enumerators hide equally named constants brought in by using directives, so
// the programs further down write sm4::MOV or dx::MUL where they want the other set, while the
// plain ROUND_NI there is the one from here.
enum : uint32 {
   ADD = 0, AND = 1, DIV = 14, DP2 = 15, DP3 = 16, DP4 = 17, EQ = 24, EXP = 25, FRC = 26,
   FTOI = 27, FTOU = 28, GE = 29, IADD = 30, IEQ = 32, IGE = 33, ILT = 34, IMAD = 35, IMAX = 36,
   IMIN = 37, IMUL = 38, INE = 39, INEG = 40, ISHL = 41, ISHR = 42, ITOF = 43, LOG = 47, LT = 49,
   MAD = 50, MIN = 51, MAX = 52, MOV = 54, MOVC = 55, MUL = 56, NE = 57, NOT = 59, OR = 60,
   ROUND_NE = 64, ROUND_NI = 65, ROUND_PI = 66, ROUND_Z = 67, RSQ = 68, SQRT = 75, SINCOS = 77,
   UDIV = 78, ULT = 79, UGE = 80, UMUL = 81, UMAD = 82, UMAX = 83, UMIN = 84, USHR = 85,
   UTOF = 86, XOR = 87, RCP = 129, F32TOF16 = 130, F16TOF32 = 131, UADDC = 132, USUBB = 133,
   COUNTBITS = 134, FIRSTBIT_HI = 135, FIRSTBIT_LO = 136, FIRSTBIT_SHI = 137, UBFE = 138,
   IBFE = 139, BFI = 140, BFREV = 141, SWAPC = 142, DADD = 191, DMAX = 192, DMIN = 193,
   DMUL = 194, DEQ = 195, DGE = 196, DLT = 197, DNE = 198, DMOV = 199, DMOVC = 200, DTOF = 201,
   FTOD = 202, DDIV = 210, DFMA = 211, DRCP = 212, MSAD = 213, DTOI = 214, DTOU = 215,
   ITOD = 216, UTOD = 217, DERIV_RTX = 11, DERIV_RTY = 12, DERIV_RTX_COARSE = 122,
   DERIV_RTX_FINE = 123, DERIV_RTY_COARSE = 124, DERIV_RTY_FINE = 125,
   /* The extension opcode and its sub-opcodes in bits 11-14. */
   IDIV = 107, DFRC = 107 | 1u << 11, DRSQ = 107 | 2u << 11,
};

// Source modifier bits, one entry per source in a row's modifier list. ABSNEG is ABS | NEG, and
// the absolute value is taken before the sign is changed: with it a source of -2.25 is read as
// -2.25 and one of 3 as -3.
constexpr uint32 NEG = 1, ABS = 2, ABSNEG = 3;

// Comparisons with a NaN are false, so expected-value functions given this input have to test
// isnan before any range test can be relied on.
const float kNaN = NAN;

/* Two-source float sets: halves, negatives, fractions and a large pair. */
const std::vector<Sources> kFloatPairs = {
   { FV(1.5f, -2.25f, 0.1f, 1e20f), FV(2.25f, -0.5f, 0.2f, -3e19f), {}, {} },
   { FV(-0.75f, 3.0f, -1e-3f, 7.0f), FV(0.25f, -3.0f, 4.5f, 0.125f), {}, {} },
};

// Mirrors the word: bit i of v lands in bit 31 - i of the result, so 1 becomes 0x80000000 and
// 0xF0000001 becomes 0x8000000F.
uint32
Reverse(uint32 v)
{
   uint32 r = 0;
   for (uint32 i = 0; i < 32; i++) {
      // The shift binds tighter than the mask, so this takes (v >> i) & 1, a single bit, before
      // moving it to its mirrored place.
      r |= (v >> i & 1) << (31 - i);
   }
   return r;
}

// Position of the highest set bit, counted down from bit 31. For 0x00012345 the highest bit is 16,
// so the answer is 15. The signed row reuses this by handing in the inverted word for negative
// numbers.
uint32
HighestFromTop(uint32 v)
{
   // std::countl_zero(0) would give 32, but the instruction's answer for a word with no set bit is
   // all ones, so zero is taken apart.
   return v == 0 ? ~0u : uint32(std::countl_zero(v));
}

/*
 * The field [offset, offset + width) of v, as the bit-field extracts
 * define it: the top of the field shifted to bit 31, then down, logically
 * for a uint32 and arithmetically for an int32.
 */
template <typename T>
T
Extract(uint32 width, uint32 offset, T v)
{
   // Width and offset each count by their low five bits: a width of 33 acts as 1 and an offset of
   // 40 as 8.
   width &= 31;
   offset &= 31;
   // A width of zero must leave here, because the shift by 32 - width below would then be a shift
   // by 32, which C++ leaves undefined.
   if (width == 0) {
      return 0;
   }
   if (width + offset < 32) {
      // The left shift is done on the unsigned word and the right shift on T, which decides
      // between zeros and copies of the sign bit. With width 4, offset 4 and 0x12345678, the word
      // becomes 0x78000000 and then 7.
      return T(uint32(v) << (32 - (width + offset))) >> (32 - width);
   }
   // The field reaches or passes bit 31, so there is nothing above it to clear, and the bits it
   // lacks are filled as T's right shift fills them. Width 12 at offset 24 of 0xABCDEF01 gives
   // 0xAB for uint32 and 0xFFFFFFAB for int32.
   return v >> offset;
}

// Replaces the bits [offset, offset + width) of base with the low bits of insert and keeps the
// rest. Width 4, offset 8, insert 0xF and base 0x12345678 give the mask 0xF00 and the result
// 0x12345F78.
uint32
Insert(uint32 width, uint32 offset, uint32 insert, uint32 base)
{
   width &= 31;
   offset &= 31;
   // The mask is built in 64 bits and then cut to 32, so a field that runs over the top loses its
   // upper part. A width of zero gives an empty mask, and base comes back unchanged.
   const uint32 mask = uint32(((uint64(1) << width) - 1) << offset);
   return ((insert << offset) & mask) | (base & ~mask);
}

// Adds to accum the absolute differences of the four byte pairs, leaving out those whose ref byte
// is zero. For ref 0x01020304 and src 0x04030201 the differences are 3, 1, 1 and 3, so an accum of
// 0 becomes 8.
uint32
Msad(uint32 ref, uint32 src, uint32 accum)
{
   for (uint32 i = 0; i < 32; i += 8) {
      const uint32 r = ref >> i & 0xFF, s = src >> i & 0xFF;
      // Only a zero in ref masks a byte; a zero in src still counts. With ref 0x00FF0010 and src
      // 0x10101010, bytes 1 and 3 drop out, byte 0 adds 0 and byte 2 adds 239, taking an accum of
      // 100 to 339.
      if (r != 0) {
         // The operands are unsigned, so the larger one must come first or the difference would
         // wrap.
         accum += r > s ? r - s : s - r;
      }
   }
   return accum;
}

/* Saturating float-to-integer conversions: NaN gives 0, beyond the range its nearest limit. */
int32
ToInt(float f)
{
   // NaN passes neither range test below and would reach the cast, whose result is undefined for
   // it.
   if (isnan(f)) {
      return 0;
   }
   // The limit is written as 2^31 because INT_MAX has no exact float; it would round up to this
   // same value. Any float below it fits an int32, so the final cast is defined and truncates
   // towards zero: -2.7 gives -2.
   if (f >= 2147483648.0f) {
      return INT_MAX;
   }
   if (f <= -2147483648.0f) {
      return INT_MIN;
   }
   return int32(f);
}

uint32
ToUint(float f)
{
   // Negative inputs end at 0, the lower limit. The NaN test is needed beside the comparison,
   // since NaN <= 0 is false.
   if (isnan(f) || f <= 0) {
      return 0;
   }
   // 2^32 is the first float out of range. The float just below it, 4294967040, is one of the Ftou
   // inputs and has to come through unchanged and not as the limit.
   return f >= 4294967296.0f ? 0xFFFFFFFFu : uint32(f);
}

/* The half-float bits of a float every component of the rows holds exactly. */
uint32
HalfOf(float f)
{
   // frexpf gives a zero the exponent 0, which the normal path would encode as a nonzero half, so
   // zero is handled first. signbit is used because -0.0f == 0 is true, and the sign must still
   // reach bit 15.
   if (f == 0) {
      return signbit(f) ? 0x8000u : 0;
   }
   int e;
   const float m = frexpf(fabsf(f), &e);   /* f = m 2^e, m in [0.5, 1) */
   const uint32 sign = signbit(f) ? 0x8000u : 0;
   // frexpf's mantissa lies in [0.5, 1), so the exponent of the usual 1.x form is e - 1. The
   // smallest normal half is 2^-14; anything less has no implicit leading bit.
   if (e - 1 < -14) {
      // Scaling by 2^24 turns the value into a count of the smallest subnormal step: 2^-24 itself
      // becomes 1, the half 0x0001.
      return sign | uint32(ldexpf(fabsf(f), 24));                 /* subnormal: units of 2^-24 */
   }
   // Scaling m by 2^11 gives an 11-bit integer whose top bit is the implicit one, and the mask
   // removes it. For 1.5, m is 0.75 and e is 1: the exponent field is 15, or 0x3C00, 0.75 * 2048
   // is 0x600, which leaves 0x200, and the half is 0x3E00. Nothing is rounded, so inputs must be
   // finite, at most 65504 in size and exact as halves.
   return sign | uint32(e - 1 + 15) << 10 | (uint32(ldexpf(m, 11)) & 0x3FF);
}

// Expands a half into a float, which holds every finite half exactly. The bits above 15 are
// ignored here, and the row masks them off as well. Inputs are to have an exponent field of at
// most 30; the largest in the rows is 0x7BFF, or 65504.
float
FloatOfHalf(uint32 h)
{
   const float sign = (h & 0x8000) != 0 ? -1.0f : 1.0f;
   const uint32 e = h >> 10 & 0x1F, m = h & 0x3FF;
   if (e == 0) {
      // An exponent field of zero means a zero or a subnormal: 0x0001 gives 2^-24, and 0x8000
      // gives -0, as the sign is multiplied in.
      return sign * ldexpf(float(m), -24);
   }
   // The implicit bit is put back and the 11-bit integer scaled: bias 15 plus 10 fraction bits
   // makes 25. For 0x3555 the exponent is 13 and the integer 1365, so the value is 1365 / 4096 =
   // 0.333251953125.
   return sign * ldexpf(float(m | 0x400), int(e) - 25);
}

/* A dot product of the first n components, in double and rounded once (the rows' sums are exact). */
Expect
Dot(uint32 n)
{
   // n is captured by value because the returned function is called after Dot has returned.
   return [n](const Sources &s) {
      double sum = 0;
      for (uint32 c = 0; c < n; c++) {
         // Source words are raw bits, which BF reads as floats. The Dp2 and Dp3 rows put large
         // numbers in the components past n, so an instruction that read one too many would be far
         // off: the Dp2 row is 1.5 * 4 - 2 * 0.25 = 5.5, and its z alone would add 700.
         sum += double(BF(s[0][c])) * double(BF(s[1][c]));
      }
      // The one scalar result is written to all four components, as the dot instructions do.
      const uint32 w = FB(float(sum));
      return Vec{ w, w, w, w };
   };
}

/* A double comparison: x and y each the all-ones Boolean of a pair. */
Expect
DCompare(std::function<bool(double, double)> f)
{
   // f is copied into the returned function, so the comparison passed in may be a temporary.
   return [f](const Sources &s) {
      // Each source register holds two doubles, and each comparison yields one 32-bit word, so two
      // pairs fill only x and y. The rows built on this have the write mask 0x3 to match.
      return UV(AllOnes(f(DAt(s[0], 0), DAt(s[1], 0))), AllOnes(f(DAt(s[0], 1), DAt(s[1], 1))), 0, 0);
   };
}

// Rows whose result is a float. Their expected functions compute in float where the instruction is
// a plain float operation, and in double with one final rounding for exp, log, square root,
// reciprocals and sine and cosine. The integer conversions are chosen to need rounding: 16777217
// becomes 16777216, 16777219 becomes 16777220 and -33554435 becomes -33554436.
std::vector<OpRow>
FloatRows()
{
   // The numbers after the opcode are the destination count, the destination under test and the
   // source count: SincosCosine has 2, 1, 1 for the second of two destinations and one source.
   // After the input sets and the expected function come the result kind, the write mask, the
   // source modifiers and the saturate flag. In the mask x is bit 0, so MovMaskedYw's 0xA is y and
   // w. The expected function must itself apply the modifiers and the saturation that its row asks
   // for.
   return {
      { "Add", ADD, 1, 0, 2, kFloatPairs, PerF([](float a, float b, float) { return a + b; }), Out::Float },
      { "AddAbsoluteFirstNegatedSecond", ADD, 1, 0, 2, kFloatPairs,
        PerF([](float a, float b, float) { return fabsf(a) - b; }), Out::Float, 0xF, { ABS, NEG } },
      { "AddSaturated", ADD, 1, 0, 2,
        { { FV(0.25f, -2.0f, 0.5f, 0.75f), FV(0.5f, 1.0f, 0.75f, -0.125f), {}, {} } },
        PerF([](float a, float b, float) { return fminf(fmaxf(a + b, 0.0f), 1.0f); }), Out::Float,
        0xF, {}, true },
      { "Mul", MUL, 1, 0, 2, kFloatPairs, PerF([](float a, float b, float) { return a * b; }), Out::Float },
      { "MulNegatedAbsoluteSecond", MUL, 1, 0, 2, kFloatPairs,
        PerF([](float a, float b, float) { return a * -fabsf(b); }), Out::Float, 0xF, { 0, ABSNEG } },
      { "Div", DIV, 1, 0, 2, kFloatPairs, PerF([](float a, float b, float) { return a / b; }),
        Out::Float, 0xF, {}, false, 1 },
      { "Mad", MAD, 1, 0, 3,
        { { FV(1.5f, -3.0f, 0.1f, 6.0f), FV(2.0f, 0.5f, 4.0f, -0.25f), FV(0.25f, 1.0f, -0.5f, 100.0f), {} } },
        PerF([](float a, float b, float c) { return a * b + c; }), Out::Float },
      { "MadSaturatedNegatedThird", MAD, 1, 0, 3,
        { { FV(0.5f, -3.0f, 0.25f, 2.0f), FV(0.5f, 0.5f, 2.0f, 2.0f), FV(0.125f, -2.0f, 0.25f, 2.5f), {} } },
        PerF([](float a, float b, float c) { return fminf(fmaxf(a * b - c, 0.0f), 1.0f); }),
        Out::Float, 0xF, { 0, 0, NEG }, true },
      { "Min", MIN, 1, 0, 2, kFloatPairs, PerF([](float a, float b, float) { return fminf(a, b); }), Out::Float },
      { "Max", MAX, 1, 0, 2, kFloatPairs, PerF([](float a, float b, float) { return fmaxf(a, b); }), Out::Float },
      { "MaxAbsoluteSources", MAX, 1, 0, 2, kFloatPairs,
        PerF([](float a, float b, float) { return fmaxf(fabsf(a), fabsf(b)); }), Out::Float, 0xF, { ABS, ABS } },
      { "Dp2", DP2, 1, 0, 2,
        { { FV(1.5f, -2.0f, 100.0f, 1000.0f), FV(4.0f, 0.25f, 7.0f, 9.0f), {}, {} } }, Dot(2), Out::Float },
      { "Dp3", DP3, 1, 0, 2,
        { { FV(1.5f, -2.0f, 0.5f, 1000.0f), FV(4.0f, 0.25f, -8.0f, 9.0f), {}, {} } }, Dot(3), Out::Float },
      { "Dp4", DP4, 1, 0, 2,
        { { FV(1.5f, -2.0f, 0.5f, 3.0f), FV(4.0f, 0.25f, -8.0f, 0.125f), {}, {} } }, Dot(4), Out::Float },
      { "Dp4NegatedFirst", DP4, 1, 0, 2,
        { { FV(1.5f, -2.0f, 0.5f, 3.0f), FV(4.0f, 0.25f, -8.0f, 0.125f), {}, {} } },
        [](const Sources &s) {
           // The sources are const and shared with the caller, so the sign change is made on a
           // copy.
           Sources n = s;
           for (uint32 &w : n[0]) {
              // Flipping bit 31 negates the float without any arithmetic, as the NEG modifier
              // does. The plain sum is 6 - 0.5 - 4 + 0.375 = 1.875, so this row expects -1.875.
              w ^= 0x80000000u;
           }
           return Dot(4)(n);
        },
        Out::Float, 0xF, { NEG } },
      { "Frc", FRC, 1, 0, 1, { { FV(2.75f, -2.25f, -0.5f, 3.0f), {}, {}, {} } },
        PerF([](float a, float, float) { return a - floorf(a); }), Out::Float },
      { "RoundNearestEven", ROUND_NE, 1, 0, 1,
        { { FV(2.5f, 3.5f, -2.5f, -0.4f), {}, {}, {} }, { FV(0.5f, 1.5f, -1.5f, 2.6f), {}, {}, {} } },
        PerF([](float a, float, float) { return nearbyintf(a); }), Out::Float },
      { "RoundTowardsNegativeInfinity", ROUND_NI, 1, 0, 1,
        { { FV(2.5f, -2.5f, -0.4f, 3.9f), {}, {}, {} } },
        PerF([](float a, float, float) { return floorf(a); }), Out::Float },
      { "RoundTowardsPositiveInfinity", ROUND_PI, 1, 0, 1,
        { { FV(2.5f, -2.5f, -0.4f, 3.1f), {}, {}, {} } },
        PerF([](float a, float, float) { return ceilf(a); }), Out::Float },
      { "RoundTowardsZero", ROUND_Z, 1, 0, 1,
        { { FV(2.7f, -2.7f, -0.4f, 5.0f), {}, {}, {} } },
        PerF([](float a, float, float) { return truncf(a); }), Out::Float },
      { "Exp", EXP, 1, 0, 1, { { FV(3.0f, -1.0f, 0.5f, -3.25f), {}, {}, {} } },
        PerF([](float a, float, float) { return float(exp2(double(a))); }), Out::Float, 0xF, {},
        false, 3 },
      { "Log", LOG, 1, 0, 1, { { FV(8.0f, 0.25f, 3.0f, 10.0f), {}, {}, {} } },
        PerF([](float a, float, float) { return float(log2(double(a))); }), Out::Float, 0xF, {},
        false, 3 },
      { "Sqrt", SQRT, 1, 0, 1, { { FV(4.0f, 2.0f, 0.25f, 10.0f), {}, {}, {} } },
        PerF([](float a, float, float) { return float(sqrt(double(a))); }), Out::Float, 0xF, {},
        false, 1 },
      { "Rsq", RSQ, 1, 0, 1, { { FV(4.0f, 2.0f, 0.25f, 10.0f), {}, {}, {} } },
        PerF([](float a, float, float) { return float(1 / sqrt(double(a))); }), Out::Float, 0xF,
        {}, false, 2 },
      { "Rcp", RCP, 1, 0, 1, { { FV(4.0f, -2.0f, 3.0f, -10.0f), {}, {}, {} } },
        PerF([](float a, float, float) { return float(1 / double(a)); }), Out::Float, 0xF, {},
        false, 1 },
      { "SincosSine", SINCOS, 2, 0, 1, { { FV(0.5f, -1.0f, 2.0f, 3.0f), {}, {}, {} } },
        PerF([](float a, float, float) { return float(sin(double(a))); }), Out::Float, 0xF, {},
        false, 0, 1e-6 },
      { "SincosCosine", SINCOS, 2, 1, 1, { { FV(0.5f, -1.0f, 2.0f, 3.0f), {}, {}, {} } },
        PerF([](float a, float, float) { return float(cos(double(a))); }), Out::Float, 0xF, {},
        false, 0, 1e-6 },
      { "MovNegated", MOV, 1, 0, 1, { { FV(1.5f, -2.25f, 0.0f, 1e-3f), {}, {}, {} } },
        PerF([](float a, float, float) { return -a; }), Out::Float, 0xF, { NEG } },
      { "MovAbsolute", MOV, 1, 0, 1, { { FV(1.5f, -2.25f, -0.0f, -1e-3f), {}, {}, {} } },
        PerF([](float a, float, float) { return fabsf(a); }), Out::Float, 0xF, { ABS } },
      { "MovNegatedAbsolute", MOV, 1, 0, 1, { { FV(1.5f, -2.25f, 7.0f, -1e-3f), {}, {}, {} } },
        PerF([](float a, float, float) { return -fabsf(a); }), Out::Float, 0xF, { ABSNEG } },
      { "MovSaturated", MOV, 1, 0, 1, { { FV(1.5f, -2.25f, 0.375f, kNaN), {}, {}, {} } },
        PerF([](float a, float, float) { return isnan(a) ? 0.0f : fminf(fmaxf(a, 0.0f), 1.0f); }),
        Out::Float, 0xF, {}, true },
      { "MovMaskedYw", MOV, 1, 0, 1, { { FV(-5.0f, 6.5f, -7.0f, 8.25f), {}, {}, {} } },
        PerF([](float a, float, float) { return a; }), Out::Float, 0xA },
      { "Itof", ITOF, 1, 0, 1,
        { { IV(-1, INT_MAX, INT_MIN, 16777217), {}, {}, {} }, { IV(-7, 0, 16777219, -33554435), {}, {}, {} } },
        PerU([](uint32 a, uint32, uint32, uint32) { return FB(float(int32(a))); }), Out::Float },
      { "Utof", UTOF, 1, 0, 1,
        { { UV(0xFFFFFFFFu, 1, 0x80000000u, 16777219), {}, {}, {} } },
        PerU([](uint32 a, uint32, uint32, uint32) { return FB(float(a)); }), Out::Float },
      { "F16tof32", F16TOF32, 1, 0, 1,
        { { UV(0x3C00, 0xC000, 0x3555, 0x0001), {}, {}, {} }, { UV(0xFFFF3C00u, 0x7BFF, 0x83FF, 0x8000), {}, {}, {} } },
        PerU([](uint32 a, uint32, uint32, uint32) { return FB(FloatOfHalf(a & 0xFFFF)); }), Out::Float },
   };
}

// Rows whose result is an integer or a Boolean word. Comparisons give all ones or zero, but carry
// and borrow give 1 or 0. Sums, products and negations are computed on uint32, where wrapping is
// defined: INT_MAX + 1 is 0x80000000 there and would be undefined on int32. Signed and unsigned
// forms share inputs, so that -1 < 1 is true for Ilt and false for UltOfNegativeWords.
std::vector<OpRow>
IntegerRows()
{
   // Two cases guard the C++ side as well as the instruction. Division by zero is tested first and
   // expects all ones in both quotient and remainder. Shift counts are cut to five bits, so a
   // count of 33 shifts by 1 and one of 36 by 4; unmasked, they would be undefined. For
   // instructions with two results there is one row per destination over the same inputs, such as
   // ImulHigh and ImulLow.
   return {
      { "Eq", EQ, 1, 0, 2,
        { { FV(1.5f, -0.0f, 2.0f, -1.0f), FV(1.5f, 0.0f, 3.0f, -2.0f), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) { return AllOnes(BF(a) == BF(b)); }) },
      { "Ne", NE, 1, 0, 2,
        { { FV(1.5f, -0.0f, 2.0f, -1.0f), FV(1.5f, 0.0f, 3.0f, -2.0f), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) { return AllOnes(BF(a) != BF(b)); }) },
      { "Lt", LT, 1, 0, 2, kFloatPairs,
        PerU([](uint32 a, uint32 b, uint32, uint32) { return AllOnes(BF(a) < BF(b)); }) },
      { "Ge", GE, 1, 0, 2,
        { { FV(1.5f, -2.0f, 2.0f, -1.0f), FV(1.5f, -1.0f, 3.0f, -2.0f), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) { return AllOnes(BF(a) >= BF(b)); }) },
      { "GeNegatedSecond", GE, 1, 0, 2,
        { { FV(1.5f, -2.0f, 2.0f, -1.0f), FV(1.5f, -1.0f, -3.0f, 2.0f), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) { return AllOnes(BF(a) >= -BF(b)); }), Out::Uint,
        0xF, { 0, NEG } },
      { "Ieq", IEQ, 1, 0, 2, { { IV(-1, 5, INT_MIN, 0), IV(-1, -5, INT_MIN, 0), {}, {} } },
        PerI([](int32 a, int32 b, int32) { return int32(AllOnes(a == b)); }) },
      { "Ine", INE, 1, 0, 2, { { IV(-1, 5, INT_MIN, 0), IV(-1, -5, INT_MAX, 1), {}, {} } },
        PerI([](int32 a, int32 b, int32) { return int32(AllOnes(a != b)); }) },
      { "Ilt", ILT, 1, 0, 2, { { IV(-1, 5, INT_MIN, -3), IV(1, -5, INT_MAX, -3), {}, {} } },
        PerI([](int32 a, int32 b, int32) { return int32(AllOnes(a < b)); }) },
      { "Ige", IGE, 1, 0, 2, { { IV(-1, 5, INT_MIN, -3), IV(1, -5, INT_MAX, -3), {}, {} } },
        PerI([](int32 a, int32 b, int32) { return int32(AllOnes(a >= b)); }) },
      { "UltOfNegativeWords", ULT, 1, 0, 2, { { IV(-1, 5, INT_MIN, -3), IV(1, -5, INT_MAX, -3), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) { return AllOnes(a < b); }) },
      { "UgeOfNegativeWords", UGE, 1, 0, 2, { { IV(-1, 5, INT_MIN, -3), IV(1, -5, INT_MAX, -3), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) { return AllOnes(a >= b); }) },
      { "Iadd", IADD, 1, 0, 2, { { IV(INT_MAX, -7, 100, -1), IV(1, 3, -250, -1), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) { return a + b; }), Out::Sint },
      { "IaddNegatedSecond", IADD, 1, 0, 2, { { IV(INT_MIN, -7, 100, 0), IV(1, 3, -250, INT_MIN), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) { return a - b; }), Out::Sint, 0xF, { 0, NEG } },
      { "Imad", IMAD, 1, 0, 3, { { IV(-3, 65536, 7, -1), IV(5, 65536, -9, -1), IV(1, 5, -100, INT_MIN), {} } },
        PerU([](uint32 a, uint32 b, uint32 c, uint32) { return a * b + c; }), Out::Sint },
      { "Imax", IMAX, 1, 0, 2, { { IV(-1, 5, INT_MIN, -3), IV(1, -5, INT_MAX, -4), {}, {} } },
        PerI([](int32 a, int32 b, int32) { return std::max(a, b); }), Out::Sint },
      { "Imin", IMIN, 1, 0, 2, { { IV(-1, 5, INT_MIN, -3), IV(1, -5, INT_MAX, -4), {}, {} } },
        PerI([](int32 a, int32 b, int32) { return std::min(a, b); }), Out::Sint },
      { "Umax", UMAX, 1, 0, 2, { { IV(-1, 5, INT_MIN, 3), IV(1, -5, INT_MAX, 4), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) { return std::max(a, b); }) },
      { "Umin", UMIN, 1, 0, 2, { { IV(-1, 5, INT_MIN, 3), IV(1, -5, INT_MAX, 4), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) { return std::min(a, b); }) },
      { "Ineg", INEG, 1, 0, 1, { { IV(5, -7, INT_MIN, 0), {}, {}, {} } },
        PerU([](uint32 a, uint32, uint32, uint32) { return 0u - a; }), Out::Sint },
      { "ImulHigh", IMUL, 2, 0, 2, { { IV(-3, 65536, INT_MIN, 123456789), IV(5, 65536, -1, -987654321), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) {
           // The words must become int32 before they widen, or negative operands would be
           // zero-extended. -3 * 5 is then -15, whose upper half is all ones, and INT_MIN * -1 is
           // 2^31, whose upper half is 0.
           return uint32(uint64(int64(int32(a)) * int64(int32(b))) >> 32);
        }), Out::Sint },
      { "ImulLow", IMUL, 2, 1, 2, { { IV(-3, 65536, INT_MIN, 123456789), IV(5, 65536, -1, -987654321), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) { return a * b; }), Out::Sint },
      { "UmulHigh", UMUL, 2, 0, 2, { { UV(0xFFFFFFFFu, 65536, 3, 0x80000001u), UV(0xFFFFFFFFu, 65536, 5, 6), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) { return uint32(uint64(a) * b >> 32); }) },
      { "UmulLow", UMUL, 2, 1, 2, { { UV(0xFFFFFFFFu, 65536, 3, 0x80000001u), UV(0xFFFFFFFFu, 65536, 5, 6), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) { return a * b; }) },
      { "UdivQuotient", UDIV, 2, 0, 2, { { UV(100, 0xFFFFFFFFu, 7, 9), UV(7, 2, 0, 10), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) { return b == 0 ? 0xFFFFFFFFu : a / b; }) },
      { "UdivRemainder", UDIV, 2, 1, 2, { { UV(100, 0xFFFFFFFFu, 7, 9), UV(7, 2, 0, 10), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) { return b == 0 ? 0xFFFFFFFFu : a % b; }) },
      { "Umad", UMAD, 1, 0, 3, { { UV(0xFFFFFFFFu, 65536, 3, 7), UV(2, 65536, 5, 9), UV(5, 1, 0xFFFFFFFFu, 11), {} } },
        PerU([](uint32 a, uint32 b, uint32 c, uint32) { return a * b + c; }) },
      { "UaddcSum", UADDC, 2, 0, 2, { { UV(0xFFFFFFFFu, 5, 0x80000000u, 0), UV(2, 7, 0x80000000u, 0), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) { return a + b; }) },
      { "UaddcCarry", UADDC, 2, 1, 2, { { UV(0xFFFFFFFFu, 5, 0x80000000u, 0), UV(2, 7, 0x80000000u, 0), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) { return uint32(uint64(a) + b > 0xFFFFFFFFu); }) },
      { "UsubbDifference", USUBB, 2, 0, 2, { { UV(1, 7, 0, 0x80000000u), UV(2, 5, 1, 0x80000000u), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) { return a - b; }) },
      { "UsubbBorrow", USUBB, 2, 1, 2, { { UV(1, 7, 0, 0x80000000u), UV(2, 5, 1, 0x80000000u), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) { return uint32(a < b); }) },
      { "IshlCountMaskedToFiveBits", ISHL, 1, 0, 2, { { UV(0x80000003u, 3, 5, 0xF0F0F0F1u), UV(1, 31, 33, 36), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) { return a << (b & 31); }) },
      { "IshrCountMaskedToFiveBits", ISHR, 1, 0, 2, { { IV(-16, -1, INT_MIN, 0x70000000), IV(2, 63, 33, 36), {}, {} } },
        PerI([](int32 a, int32 b, int32) { return a >> (b & 31); }), Out::Sint },
      { "UshrCountMaskedToFiveBits", USHR, 1, 0, 2, { { IV(-16, -1, INT_MIN, 0x70000000), IV(2, 63, 33, 36), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) { return a >> (b & 31); }) },
      { "And", AND, 1, 0, 2, { { UV(0xF0F0F0F0u, 0xFFFFFFFFu, 0x12345678u, 0), UV(0xFF00FF00u, 0x0000FFFFu, 0x0F0F0F0Fu, 7), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) { return a & b; }) },
      { "Or", OR, 1, 0, 2, { { UV(0xF0F0F0F0u, 0xFFFF0000u, 0x12345678u, 0), UV(0xFF00FF00u, 0x0000FFFFu, 0x0F0F0F0Fu, 7), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) { return a | b; }) },
      { "Xor", XOR, 1, 0, 2, { { UV(0xF0F0F0F0u, 0xFFFF0000u, 0x12345678u, 5), UV(0xFF00FF00u, 0x0000FFFFu, 0x0F0F0F0Fu, 7), {}, {} } },
        PerU([](uint32 a, uint32 b, uint32, uint32) { return a ^ b; }) },
      { "Not", NOT, 1, 0, 1, { { UV(0xF0F0F0F0u, 0, 0x12345678u, 0xFFFFFFFEu), {}, {}, {} } },
        PerU([](uint32 a, uint32, uint32, uint32) { return ~a; }) },
      { "Countbits", COUNTBITS, 1, 0, 1, { { UV(0, 0xFFFFFFFFu, 0x80000001u, 0x12345678u), {}, {}, {} } },
        PerU([](uint32 a, uint32, uint32, uint32) { return uint32(std::popcount(a)); }) },
      { "FirstbitHighFromTheTop", FIRSTBIT_HI, 1, 0, 1,
        { { UV(0, 1, 0x80000000u, 0x00012345u), {}, {}, {} }, { UV(0x00400000u, 0, 7, 0xFFFFFFFFu), {}, {}, {} } },
        PerU([](uint32 a, uint32, uint32, uint32) { return HighestFromTop(a); }) },
      { "FirstbitLow", FIRSTBIT_LO, 1, 0, 1,
        { { UV(0, 1, 0x80000000u, 0x00012340u), {}, {}, {} }, { UV(0x00400000u, 0, 6, 0xFFFFFFFFu), {}, {}, {} } },
        PerU([](uint32 a, uint32, uint32, uint32) { return a == 0 ? ~0u : uint32(std::countr_zero(a)); }) },
      { "FirstbitSignedHigh", FIRSTBIT_SHI, 1, 0, 1,
        { { IV(0, -1, -2, 0x00012345), {}, {}, {} }, { IV(INT_MIN, 1, -0x12346, INT_MAX), {}, {}, {} } },
        PerU([](uint32 a, uint32, uint32, uint32) {
           // For a negative number the search is for the highest zero, which is the highest one of
           // the inverted word: -2 inverts to 1 and gives 31. Both 0 and -1 have no bit that
           // differs from the sign, and both give all ones.
           return HighestFromTop(int32(a) < 0 ? ~a : a);
        }) },
      { "Bfrev", BFREV, 1, 0, 1, { { UV(1, 0x80000000u, 0x12345678u, 0xF0000001u), {}, {}, {} } },
        PerU([](uint32 a, uint32, uint32, uint32) { return Reverse(a); }) },
      { "Ubfe", UBFE, 1, 0, 3,
        { { UV(4, 0, 12, 33), UV(4, 3, 24, 2), UV(0x12345678u, 0xFFFFFFFFu, 0xABCDEF01u, 0xF0F0F0F0u), {} },
          { UV(31, 8, 1, 5), UV(0, 40, 31, 30), UV(0x87654321u, 0xFFFF00FFu, 0x80000000u, 0xC0000000u), {} } },
        PerU([](uint32 w, uint32 o, uint32 v, uint32) { return Extract<uint32>(w, o, v); }) },
      { "Ibfe", IBFE, 1, 0, 3,
        { { UV(4, 0, 12, 33), UV(4, 3, 24, 2), UV(0x12345678u, 0xFFFFFFFFu, 0xABCDEF01u, 0xF0F0F0F0u), {} },
          { UV(31, 8, 1, 5), UV(0, 40, 31, 30), UV(0x87654321u, 0xFFFF00FFu, 0x80000000u, 0xC0000000u), {} } },
        PerU([](uint32 w, uint32 o, uint32 v, uint32) { return uint32(Extract<int32>(w, o, int32(v))); }),
        Out::Sint },
      { "Bfi", BFI, 1, 0, 4,
        { { UV(4, 8, 0, 33), UV(4, 28, 5, 2), UV(0xF, 0x1234, 0xFFFFFFFFu, 0x3), UV(0x12345678u, 0xFFFFFFFFu, 0xABCDEF01u, 0) } },
        PerU([](uint32 w, uint32 o, uint32 i, uint32 b) { return Insert(w, o, i, b); }) },
      { "Msad", MSAD, 1, 0, 3,
        { { UV(0x01020304u, 0x00FF0010u, 0, 0x80808080u), UV(0x04030201u, 0x10101010u, 0x12345678u, 0x7F7F7F7Fu),
            UV(0, 100, 5, 0xFFFFFFF0u), {} } },
        PerU([](uint32 r, uint32 s, uint32 a, uint32) { return Msad(r, s, a); }) },
      { "Movc", MOVC, 1, 0, 3,
        { { UV(0, 1, 0x80000000u, 0xFFFFFFFFu), FV(1.5f, -2.0f, 3.25f, 4.0f), FV(-5.0f, 6.0f, -7.5f, 8.0f), {} } },
        PerU([](uint32 c, uint32 a, uint32 b, uint32) { return c != 0 ? a : b; }) },
      { "SwapcFirst", SWAPC, 2, 0, 3,
        { { UV(0, 1, 0x80000000u, 0), UV(10, 20, 30, 40), UV(50, 60, 70, 80), {} } },
        PerU([](uint32 c, uint32 a, uint32 b, uint32) { return c != 0 ? b : a; }) },
      { "SwapcSecond", SWAPC, 2, 1, 3,
        { { UV(0, 1, 0x80000000u, 0), UV(10, 20, 30, 40), UV(50, 60, 70, 80), {} } },
        PerU([](uint32 c, uint32 a, uint32 b, uint32) { return c != 0 ? a : b; }) },
      { "Ftoi", FTOI, 1, 0, 1,
        { { FV(2.7f, -2.7f, 3e9f, -3e9f), {}, {}, {} }, { FV(kNaN, -0.5f, 1e10f, -2147483648.0f), {}, {}, {} } },
        PerU([](uint32 a, uint32, uint32, uint32) { return uint32(ToInt(BF(a))); }), Out::Sint },
      { "Ftou", FTOU, 1, 0, 1,
        { { FV(2.7f, -2.7f, 5e9f, 3e9f), {}, {}, {} }, { FV(kNaN, 0.5f, 4294967040.0f, 65537.75f), {}, {}, {} } },
        PerU([](uint32 a, uint32, uint32, uint32) { return ToUint(BF(a)); }) },
      { "F32tof16", F32TOF16, 1, 0, 1,
        { { FV(1.0f, -2.0f, 0.5f, 65504.0f), {}, {}, {} }, { FV(ldexpf(1, -24), -0.333251953125f, 0.0f, 1.5f), {}, {}, {} } },
        PerU([](uint32 a, uint32, uint32, uint32) { return HalfOf(BF(a)); }) },
   };
}

// Rows with doubles as sources, as results or as both, two to a register. Inputs are picked so
// that a detour through float changes the answer: 2 and 2 + 2^-51 are different doubles but the
// same float, and so are -1 and -1 + 2^-52.
std::vector<OpRow>
DoubleRows()
{
   // None of these survives a trip through float: third loses its low bits, 1e300 is over the
   // float range and 2^-1000 is under it.
   const double third = 1.0 / 3.0, big = 1e300, tiny = ldexp(1.0, -1000);
   // Shared by the two-source arithmetic rows. The second set reaches the edges of the range: big
   // * -big overflows to negative infinity, while third / -tiny is huge but still finite.
   const std::vector<Sources> pairs = {
      { DV(1.0 + ldexp(1.0, -40), -2.5), DV(3.0, 0.1), {}, {} },
      { DV(third, big), DV(-tiny, -big), {}, {} },
   };
   return {
      { "Dadd", DADD, 1, 0, 2, pairs, PerD([](double a, double b, double) { return a + b; }) },
      { "DaddNegatedSecond", DADD, 1, 0, 2, pairs,
        PerD([](double a, double b, double) { return a - b; }), Out::Uint, 0xF, { 0, NEG } },
      { "Dmul", DMUL, 1, 0, 2, pairs, PerD([](double a, double b, double) { return a * b; }) },
      { "Ddiv", DDIV, 1, 0, 2, pairs, PerD([](double a, double b, double) { return a / b; }) },
      { "Dmax", DMAX, 1, 0, 2, pairs, PerD([](double a, double b, double) { return fmax(a, b); }) },
      { "Dmin", DMIN, 1, 0, 2, pairs, PerD([](double a, double b, double) { return fmin(a, b); }) },
      { "DminAbsoluteSources", DMIN, 1, 0, 2, pairs,
        PerD([](double a, double b, double) { return fmin(fabs(a), fabs(b)); }), Out::Uint, 0xF,
        { ABS, ABS } },
      /*
       * Products that are exact, so that one rounding and two agree: the
       * GL on llvmpipe computes the double fma as a product and a sum even
       * when it is declared precise, and (1 + 2^-30)(1 - 2^-30) - 1 gives 0
       * there for -2^-60.
       */
      { "Dfma", DFMA, 1, 0, 3,
        { { DV(1.5, 3.0 + ldexp(1.0, -40)), DV(-2.25, -0.5), DV(0.125, 1e-20), {} } },
        PerD([](double a, double b, double c) { return fma(a, b, c); }) },
      { "Drcp", DRCP, 1, 0, 1, { { DV(4.0, -3.0), {}, {}, {} } },
        PerD([](double a, double, double) { return 1.0 / a; }) },
      { "Dmov", DMOV, 1, 0, 1, { { DV(third, -big), {}, {}, {} } },
        PerD([](double a, double, double) { return a; }) },
      { "DmovNegated", DMOV, 1, 0, 1, { { DV(third, -big), {}, {}, {} } },
        PerD([](double a, double, double) { return -a; }), Out::Uint, 0xF, { NEG } },
      { "Dmovc", DMOVC, 1, 0, 3,
        { { UV(0, 7, 0, 0), DV(third, 2.0), DV(-5.0, big), {} }, { UV(0x80000000u, 0, 0, 0), DV(third, 2.0), DV(-5.0, big), {} } },
        [](const Sources &s) {
           // The condition is made of 32-bit words, x for the first double and y for the second,
           // not one per pair of words. It is tested for any set bit, so 0x80000000 selects the
           // first choice even though it would be -0 as a float. The first set has conditions 0
           // and 7 and therefore expects -5 and 2.
           return DV(s[0][0] != 0 ? DAt(s[1], 0) : DAt(s[2], 0), s[0][1] != 0 ? DAt(s[1], 1) : DAt(s[2], 1));
        } },
      { "Deq", DEQ, 1, 0, 2, { { DV(third, 2.0), DV(third, 2.0 + ldexp(1.0, -51)), {}, {} } },
        DCompare([](double a, double b) { return a == b; }), Out::Uint, 0x3 },
      { "Dne", DNE, 1, 0, 2, { { DV(third, 2.0), DV(third, 2.0 + ldexp(1.0, -51)), {}, {} } },
        DCompare([](double a, double b) { return a != b; }), Out::Uint, 0x3 },
      { "Dlt", DLT, 1, 0, 2, { { DV(-1.0, 2.0), DV(-1.0 + ldexp(1.0, -52), 2.0), {}, {} } },
        DCompare([](double a, double b) { return a < b; }), Out::Uint, 0x3 },
      { "Dge", DGE, 1, 0, 2, { { DV(-1.0, 2.0), DV(-1.0 + ldexp(1.0, -52), 2.0), {}, {} } },
        DCompare([](double a, double b) { return a >= b; }), Out::Uint, 0x3 },
      { "Dtof", DTOF, 1, 0, 1, { { DV(third, -1e10 - 0.5), {}, {}, {} } },
        [](const Sources &s) { return FV(float(DAt(s[0], 0)), float(DAt(s[0], 1)), 0, 0); },
        Out::Float, 0x3 },
      { "Ftod", FTOD, 1, 0, 1, { { FV(0.1f, -3.25e38f, 7, 8), {}, {}, {} } },
        [](const Sources &s) { return DV(double(BF(s[0][0])), double(BF(s[0][1]))); } },
      { "Dtoi", DTOI, 1, 0, 1,
        { { DV(-2.75, 3e9), {}, {}, {} }, { DV(-3e9, 2147483647.5), {}, {}, {} },
          { DV(16777217.0, -16777219.75), {}, {}, {} } },
        [](const Sources &s) {
           // Unlike float, double holds INT_MAX exactly, so the limit can be written as it is:
           // 2147483647.5 gives INT_MAX and -3e9 gives INT_MIN. The tests precede the cast because
           // casting a value out of range is undefined. The input 16777217 would come out as
           // 16777216 if the conversion went through float.
           auto f = [](double d) { return uint32(d >= 2147483647.0 ? INT_MAX : d <= -2147483648.0 ? INT_MIN : int32(d)); };
           return UV(f(DAt(s[0], 0)), f(DAt(s[0], 1)), 0, 0);
        },
        Out::Sint, 0x3 },
      { "Dtou", DTOU, 1, 0, 1,
        { { DV(-2.75, 3e9 + 0.5), {}, {}, {} }, { DV(5e9, 4294967295.0), {}, {}, {} },
          { DV(16777217.0, 4294967040.5 + 129), {}, {}, {} } },
        [](const Sources &s) {
           // The input 4294967040.5 + 129 is 4294967169.5 and truncates to 4294967169. Rounded to
           // float first it would be 2^32 and end at the upper limit, so it tells a direct
           // conversion from one in two steps.
           auto f = [](double d) { return d <= 0 ? 0u : d >= 4294967295.0 ? 0xFFFFFFFFu : uint32(d); };
           // Two doubles make only two words, so z and w are placeholders and the row's mask is
           // 0x3.
           return UV(f(DAt(s[0], 0)), f(DAt(s[0], 1)), 0, 0);
        },
        Out::Uint, 0x3 },
      { "Itod", ITOD, 1, 0, 1, { { IV(-7, INT_MIN, 3, 4), {}, {}, {} } },
        [](const Sources &s) { return DV(double(int32(s[0][0])), double(int32(s[0][1]))); } },
      { "Utod", UTOD, 1, 0, 1, { { UV(0xFFFFFFFFu, 0x80000000u, 3, 4), {}, {}, {} } },
        [](const Sources &s) { return DV(double(s[0][0]), double(s[0][1])); } },
   };
}

/*
 * Derivatives of (x x, x y, y y, x) over the 2 x 2 quads, pixel centres at
 * p + 0.5: across a quad's columns x x grows by 2 qx + 2 (qx its first
 * column), x y by y, x by 1; down its rows y y by 2 qy + 2 and x y by x.
 * The fine forms take the pixel's own row or column; the coarse ones (and
 * the plain ones, which may be either) one of the quad's, so x y, which
 * tells which, is left out of them.
 */
Vec
AcrossColumns(uint32 x, uint32 y)
{
   // Clearing the low bit of x gives the quad's first column. For x = 5 that is 4, and 5.5^2 -
   // 4.5^2 = 10 = 2 * 4 + 2. Both columns of a quad therefore expect the same first component,
   // while the second depends on the pixel's own row.
   return FV(float(2 * (x & ~1u) + 2), float(y + 0.5), 0, 1);
}

// The counterpart of AcrossColumns for a step down the rows: x x and x do not change with y, so
// the first and last components are zero.
Vec
DownRows(uint32 x, uint32 y)
{
   return FV(0, float(x + 0.5), float(2 * (y & ~1u) + 2), 0);
}

// Derivative rows take no constant inputs. Their expected value depends on the pixel, so it is
// given through atPixel and the usual expected function stays empty.
std::vector<OpRow>
DerivativeRows()
{
   // This is a list holding one empty source set, not an empty list.
   const std::vector<Sources> none = { {} };
   // The mask 0xD drops y, the component in which the two rows or columns of a quad differ. Only
   // the fine forms keep the default mask, since they alone fix which value a pixel gets.
   OpRow rows[] = {
      { "DerivRtx", DERIV_RTX, 1, 0, 1, none, {}, Out::Float, 0xD },
      { "DerivRty", DERIV_RTY, 1, 0, 1, none, {}, Out::Float, 0xD },
      { "DerivRtxCoarse", DERIV_RTX_COARSE, 1, 0, 1, none, {}, Out::Float, 0xD },
      { "DerivRtxFine", DERIV_RTX_FINE, 1, 0, 1, none, {}, Out::Float },
      { "DerivRtyCoarse", DERIV_RTY_COARSE, 1, 0, 1, none, {}, Out::Float, 0xD },
      { "DerivRtyFine", DERIV_RTY_FINE, 1, 0, 1, none, {}, Out::Float },
   };
   std::vector<OpRow> out;
   for (OpRow &r : rows) {
      // Every opcode not named here is treated as a derivative down the rows, so a new one across
      // the columns has to be added to this test along with its table row.
      const bool x = r.opcode == DERIV_RTX || r.opcode == DERIV_RTX_COARSE ||
                     r.opcode == DERIV_RTX_FINE;
      r.atPixel = x ? AcrossColumns : DownRows;
      out.push_back(r);
   }
   return out;
}

/* The extension opcode's signed division (its second destination null) and double forms. */
std::vector<OpRow>
ExtensionRows()
{
   // C++ integer division truncates towards zero, as the expected quotients need: -7 / 2 and 7 /
   // -2 both give -3, and 100 / 7 gives 14. The fraction is measured from the floor, so -2.25
   // gives 0.75. The square root inputs are powers of four, whose results, 0.5 and 4, are exact.
   return {
      { "ExtensionIdiv", IDIV, 2, 0, 2, { { IV(-7, 7, 100, -100), IV(2, -2, 7, -7), {}, {} } },
        PerI([](int32 a, int32 b, int32) { return a / b; }), Out::Sint },
      { "ExtensionDfrc", DFRC, 1, 0, 1, { { DV(2.75 + ldexp(1.0, -40), -2.25), {}, {}, {} } },
        PerD([](double a, double, double) { return a - floor(a); }) },
      { "ExtensionDrsq", DRSQ, 1, 0, 1, { { DV(4.0, 0.0625), {}, {}, {} } },
        PerD([](double a, double, double) { return 1 / sqrt(a); }) },
   };
}

// Joins the tables into the one list that both the program checks and the parameterised test draw
// on, so a row added to any table gets both. Row names must be unique across all the tables,
// because each becomes part of a test's name.
std::vector<OpRow>
AllRows()
{
   std::vector<OpRow> all;
   for (std::vector<OpRow> table :
        { FloatRows(), IntegerRows(), DoubleRows(), DerivativeRows(), ExtensionRows() }) {
      all.insert(all.end(), table.begin(), table.end());
   }
   return all;
}

} // namespace

namespace opcodes {

/* A row prints as its name. */
void
PrintTo(const OpRow &row, std::ostream *os)
{
   *os << row.name;
}

} // namespace opcodes

namespace {

// Joins the rendering fixture with a row as the parameter, so each row is a test of its own with
// its own rig.
class OpcodeTest : public SceneTest, public testing::WithParamInterface<OpRow> {};

} // namespace


TEST_P(OpcodeTest, WritesItsDefinition)
{
   // A failed start ends the test here, with the log as its message, before anything is drawn.
   ASSERT_TRUE(StartRig()) << log.All();
   DrawDX(OpcodeScene(GetParam()));
   // GL keeps an error until it is asked for, so one query after the drawing also reports errors
   // raised by earlier calls.
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

namespace {

/* The programs of the single scenes below, whose texts are with the scenes. */

sm4::W
LodPS()
{
   using namespace sm4;
   using namespace dx;
   constexpr uint32 LOD = 108;
   // The lod instruction returns the clamped level in x and the unclamped one in y. The
   // multiplication brings both under 1 so that they can be read back as colours, and the last mov
   // fills blue and alpha, which the mask 0x3 left unwritten.
   return Program(kPixel, 0x50)
      .I(DCL_RESOURCE | 3u << 11, Res(RESOURCE, 0) + W{ 0x5555 })
      .I(DCL_SAMPLER, Res(SAMPLER, 0)).I(DCL_INPUT_PS | 2u << 11, Dst(INPUT, 1, 0x3))
      .I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(DCL_TEMPS, { 1 })
      .I(LOD, Dst(TEMP, 0) + Src(INPUT, 1, XYXY) + Src(RESOURCE, 0) + Res(SAMPLER, 0))
      .I(dx::MUL, Dst(OUTPUT, 0, 0x3) + Src(TEMP, 0, XYXY) + Imm4(F(0.25f), F(0.125f), 0, 0))
      .I(sm4::MOV, Dst(OUTPUT, 0, 0xC) + Imm4(0, 0, 0, F(1)))
      .I(RET)
      .Words(Signatures({ { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } },
      { { 0, 0, 0xF, 0, 0 } }));
}

sm4::W
DiscardPS()
{
   using namespace sm4;
   using namespace dx;
   constexpr uint32 DISCARD = 13;
   const uint32 one = F(1.0f);
   // Converting the pixel centre to an integer truncates it to the column and row, so 6.5 becomes
   // 6. Bit 18 of the discard token selects the non-zero test and its absence the zero test, so
   // the two discards differ in that bit and in the component they read.
   return Program(kPixel, 0x50)
      .I(DCL_INPUT_PS_SIV | 4u << 11, Dst(INPUT, 0, 0x3) + W{ 1 })
      .I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(DCL_TEMPS, { 1 })
      .I(dx::FTOU, Dst(TEMP, 0, 0x3) + Src(INPUT, 0, XYXY))
      .I(dx::AND, Dst(TEMP, 0, 0x3) + Src(TEMP, 0, XYXY) + Imm4(1, 2, 0, 0))
      .I(DISCARD | 1u << 18, Sel(TEMP, 0, 0)).I(DISCARD, Sel(TEMP, 0, 1))
      .I(sm4::MOV, Dst(OUTPUT, 0) + Imm4(one, one, one, one)).I(RET)
      .Words(Signatures({ { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } },
      { { 0, 0, 0xF, 0, 0 } }));
}

constexpr uint32 RASTERIZER = 14;

sm4::W
Rasterizer(uint32 swizzle)
{
   // Builds the single word of a rasterizer operand: four components, swizzle selection, the
   // swizzle from bit 4 and the operand type from bit 12. The index dimension stays zero, so no
   // register number follows it, unlike the temp and input operands.
   return { 2u | 1u << 2 | swizzle << 4 | RASTERIZER << 12 };
}

// Shared by the two multisample programs. It is initialised at run time in order of definition, so
// anything in this file that builds one of those programs during its own initialisation has to
// stand below it.
const sm4::W kOnePositionAndColour = dx::Signatures({ { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } },
                                                     { { 0, 0, 0xF, 0, 0 } });

sm4::W
EvaluationsPS()
{
   using namespace sm4;
   using namespace dx;
   constexpr uint32 EVAL_SNAPPED = 203, EVAL_SAMPLE_INDEX = 204, EVAL_CENTROID = 205,
                    SAMPLEINFO = 111;
   // Where the centroid lies inside the pixel is left to the GL, so that value cannot be compared
   // directly. Multiplying by 16, rounding down and dividing again keeps just the column: in
   // column 3 anything from 0.1875 up to 0.25 becomes 0.1875. The sample count of 4 is scaled by
   // 0.125 to 0.5 to fit in a colour.
   return Program(kPixel, 0x50)
      .I(DCL_INPUT_PS | 2u << 11, Dst(INPUT, 1, 0x1)).I(DCL_OUTPUT, Dst(OUTPUT, 0))
      .I(DCL_TEMPS, { 1 })
      .I(EVAL_SAMPLE_INDEX, Dst(OUTPUT, 0, 0x1) + Sel(INPUT, 1, 0) + Imm(1))
      .I(EVAL_SNAPPED, Dst(OUTPUT, 0, 0x2) + Sel(INPUT, 1, 0) + Imm4(8, 0, 0, 0))
      .I(EVAL_CENTROID, Dst(TEMP, 0, 0x2) + Sel(INPUT, 1, 0))
      .I(dx::MUL, Dst(TEMP, 0, 0x2) + Sel(TEMP, 0, 1) + Imm(F(16.0f)))
      .I(ROUND_NI, Dst(TEMP, 0, 0x2) + Sel(TEMP, 0, 1))
      .I(dx::MUL, Dst(OUTPUT, 0, 0x4) + Sel(TEMP, 0, 1) + Imm(F(1.0f / 16)))
      .I(SAMPLEINFO, Dst(TEMP, 0, 0x1) + Rasterizer(XXXX))
      .I(dx::MUL, Dst(OUTPUT, 0, 0x8) + Sel(TEMP, 0, 0) + Imm(F(0.125f)))
      .I(RET).Words(kOnePositionAndColour);
}

sm4::W
SamplePositionsPS()
{
   using namespace sm4;
   using namespace dx;
   constexpr uint32 SAMPLEPOS = 110;
   // The second samplepos writes z and w, which take the third and fourth swizzle entries, so the
   // swizzle 0, 0, 0, 1 puts the position's x in z and its y in w. Positions are offsets from the
   // pixel centre and may be negative; adding one half brings them into 0 to 1.
   return Program(kPixel, 0x50)
      .I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(DCL_TEMPS, { 1 })
      .I(SAMPLEPOS, Dst(TEMP, 0, 0x3) + Rasterizer(XYXY) + Imm(1))
      .I(SAMPLEPOS, Dst(TEMP, 0, 0xC) + Rasterizer(Swz(0, 0, 0, 1)) + Imm(3))
      .I(sm4::ADD, Dst(OUTPUT, 0) + Src(TEMP, 0) + Imm4(F(0.5f), F(0.5f), F(0.5f), F(0.5f)))
      .I(RET).Words(kOnePositionAndColour);
}

SCENE_CHECKED_DX_PROGRAM(LodPS, LodPS());
SCENE_CHECKED_DX_PROGRAM(DiscardPS, DiscardPS());
/* The reader's version here knows no eval_snapped. */
SCENE_CHECKED_DX_PROGRAM_UNREAD(EvaluationsPS, "Unrecognized opcode 0xcb,", EvaluationsPS());
SCENE_CHECKED_DX_PROGRAM(SamplePositionsPS, SamplePositionsPS());

} // namespace

/*
 * lod of coordinates that run over 64 copies of the 8 x 4 mip chain's
 * level 0 across the target: 32 texels a pixel across, so level 5, which
 * the chain of four levels clamps to 3. Red is the clamped level over 4,
 * green the unclamped one over 8.
 *
 * ps_5_0
 * dcl_resource_texture2d (float, float, float, float) t0
 * dcl_sampler s0, mode_default
 * dcl_input_ps linear v1.xy
 * dcl_output o0.xyzw
 * dcl_temps 1
 * lod r0.xyzw, v1.xyxx, t0.xyzw, s0
 * mul o0.xy, r0.xyxx, l(0.25, 0.125, 0, 0)
 * mov o0.zw, l(0, 0, 0, 1)
 * ret
 */
TEST_F(SceneTest, LodClampedAndUnclamped)
{
   using namespace sm4;
   using namespace dx;
   ASSERT_TRUE(StartRig()) << log.All();
   DXScene s = { "LodClampedAndUnclamped", PassVS(),
                 LodPS(),
                 Quad([](float x, float y) {
                    // x and y run from -1 to 1, so both coordinates run from 0 to 64 over the
                    // target, with y turned to grow downwards. Down the target that is 64 * 4 / 16
                    // = 16 texels a pixel, less than the 32 across, so the columns decide the
                    // level.
                    return std::array<float, 4>{ (x + 1) * 32, (1 - y) * 32, 0, 1 };
                 }),
                 {}, Grid([](uint32, uint32) { return Colour{ 0.75, 0.625, 0, 1 }; }) };
   // Has to be set before the draw, as the program samples t0 and its expected levels assume the
   // mip chain.
   s.mipTexture = true;
   DrawDX(s);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

/*
 * The geometry program's two triangles, top left and bottom right, kept
 * apart by emitThenCut, by cut_stream and by emitThenCut_stream: inside
 * each the point's colour, between them (where a strip that was not cut
 * would go on) the clear colour.
 */
TEST_F(SceneTest, GeometryStripsEndedByEachCut)
{
   ASSERT_TRUE(StartRig()) << log.All();
   // Red and green go through Unorm8 because the 8-bit target cannot hold 0.25 or 0.5 exactly; 0
   // and 1 need no such step.
   const Colour colour = { Unorm8(0.25), Unorm8(0.5), 1, 1 };
   // Two probes lie in each triangle. Of the clear ones, (8, 4) and (4, 9) lie between the
   // triangles and the last two in the opposite corners.
   const std::vector<Probe> probes = { { 1, 1, colour }, { 3, 2, colour }, { 14, 14, colour },
                                       { 12, 13, colour }, { 8, 4, kClear }, { 4, 9, kClear },
                                       { 14, 1, kClear }, { 1, 14, kClear } };
   for (dx::StripEnd end :
        { dx::StripEnd::EmitThenCut, dx::StripEnd::CutStream, dx::StripEnd::EmitThenCutStream }) {
      // The final name is the fallback of the chain, so a further StripEnd value in the loop would
      // need a name of its own here to be told apart in a failure.
      DXScene s = { end == dx::StripEnd::EmitThenCut ? "EmitThenCut" :
                    end == dx::StripEnd::CutStream   ? "CutStream" : "EmitThenCutStream",
                    dx::PassVS(), dx::ColourPS(), { { { 0, 0, 0.5f, 1 }, { 0.25f, 0.5f, 1, 1 } } },
                    {}, probes, SVGA3D_R8G8B8A8_UNORM, {}, dx::StripsGS(end), SVGA3D_PRIMITIVE_POINTLIST };
      DrawDX(s);
   }
   // One query after the loop covers all three draws.
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

/*
 * discard_nz of the column's low bit and discard_z of the row's bit 1:
 * white where the column is even and the row's bit 1 set, the clear
 * colour elsewhere.
 *
 * ps_5_0
 * dcl_input_ps_siv linear noperspective v0.xy, position
 * dcl_output o0.xyzw
 * dcl_temps 1
 * ftou r0.xy, v0.xyxx
 * and r0.xy, r0.xyxx, l(1, 2, 0, 0)
 * discard_nz r0.x
 * discard_z r0.y
 * mov o0, l(1, 1, 1, 1)
 * ret
 */
TEST_F(SceneTest, DiscardOnNonZeroAndOnZero)
{
   using namespace sm4;
   using namespace dx;
   ASSERT_TRUE(StartRig()) << log.All();
   // The quad's colour is not read by the program, which takes just the position, so its value
   // does not matter.
   DXScene s = { "DiscardOnNonZeroAndOnZero", PassVS(),
                 DiscardPS(),
                 Quad([](float, float) { return std::array<float, 4>{ 0, 0, 0, 1 }; }), {}, {} };
   for (uint32 y = 0; y < kSize; y++) {
      // Three even and three odd columns, from the edges and the middle, are enough because the
      // pattern repeats every two columns; each row is probed.
      for (uint32 x : { 0u, 1u, 6u, 9u, 14u, 15u }) {
         // A pixel must survive both discards. At (6, 2) the column's low bit is 0 and the row's
         // bit 1 is set, so it is white; (9, 2) falls to the first discard and (6, 4) to the
         // second.
         const bool kept = x % 2 == 0 && (y & 2) != 0;
         s.probes.push_back({ x, y, kept ? Colour{ 1, 1, 1, 1 } : kClear });
      }
   }
   DrawDX(s);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

/*
 * On a target of four samples, red across it as u = (i + 0.5) / 16 in
 * column i: eval_sample_index at sample 1, (6, -2) sixteenths from the
 * centre, gives u + 6 / 256; eval_snapped 8 sixteenths to the right
 * u + 8 / 256; eval_centroid of a covered pixel a place in the pixel,
 * wherever the GL puts it, so the column it falls in, i / 16; sampleinfo of the
 * rasterizer 4, given over 8. The second scene: samplepos of the
 * rasterizer's samples 1 and 3, (6, -2) and (2, 6) sixteenths, each
 * component plus one half; the second picks its components through the
 * rasterizer operand's swizzle.
 *
 * ps_5_0
 * dcl_input_ps linear v1.x
 * dcl_output o0.xyzw
 * dcl_temps 1
 * eval_sample_index o0.x, v1.x, l(1)
 * eval_snapped o0.y, v1.x, l(8, 0, 0, 0)
 * eval_centroid r0.y, v1.x
 * mul r0.y, r0.y, l(16)
 * round_ni r0.y, r0.y
 * mul o0.z, r0.y, l(1 / 16)
 * sampleinfo r0.x, rasterizer.x
 * mul o0.w, r0.x, l(0.125)
 * ret
 *
 * ps_5_0
 * dcl_output o0.xyzw
 * dcl_temps 1
 * samplepos r0.xy, rasterizer.xyxx, l(1)
 * samplepos r0.zw, rasterizer.xxxy, l(3)
 * add o0, r0, l(0.5, 0.5, 0.5, 0.5)
 * ret
 */
TEST_F(SceneTest, EvaluationsAndSamplePositionsOfFourSamples)
{
   using namespace sm4;
   using namespace dx;
   ASSERT_TRUE(StartRig()) << log.All();
   // Maps -1 to 1 onto 0 to 1, so red equals the distance across the target and a shift of one
   // sixteenth of a pixel changes it by 1 / 256.
   const std::vector<DXVertex> quad = Quad([](float x, float) {
      return std::array<float, 4>{ (x + 1) / 2, 0, 0, 1 };
   });
   DXScene evaluations = {
      "Evaluations", PassVS(),
      EvaluationsPS(),
      quad, {}, {} };
   // The expected colour depends on the column alone, so three rows are probed but every column
   // is.
   for (uint32 y : { 0u, 7u, 15u }) {
      for (uint32 x = 0; x < kSize; x++) {
         const double u = (x + 0.5) / kSize;
         // In column 3, u is 0.21875, so the expected colour is 0.2421875, 0.25, 0.1875 and 0.5.
         evaluations.probes.push_back({ x, y, Colour{ u + 6.0 / 256, u + 8.0 / 256, x / 16.0, 0.5 } });
      }
   }
   // The sample count is set before the draw; the sample offsets and the 4 that sampleinfo reports
   // both rest on it.
   evaluations.sampleCount = 4;
   DrawDX(evaluations);
   DXScene positions = {
      "SamplePositions", PassVS(),
      SamplePositionsPS(),
      quad, {}, Grid([](uint32, uint32) {
         // The same at every pixel, because sample positions are relative to the pixel: 0.875 and
         // 0.375 for sample 1, then 0.625 and 0.875 for sample 3.
         return Colour{ 0.5 + 6.0 / 16, 0.5 - 2.0 / 16, 0.5 + 2.0 / 16, 0.5 + 6.0 / 16 };
      }) };
   positions.sampleCount = 4;
   DrawDX(positions);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

/*
 * Each row's program, as the reader takes it. The reader's version here
 * (1.2) knows none of umad, uaddc, usubb, msad, the double instructions
 * and the extension opcode 0x6b, and stops where swapc leaves one of its
 * destinations null (it wants both written alike).
 */
SCENE_CHECKED_DX_PROGRAMS(OpcodeRows, [] {
   // Opcodes without their sub-opcode bits, so the single entry 0x6b covers all three extension
   // rows. A row added with an opcode the reader cannot take needs its number here as well.
   const std::set<uint32> unknown = { 0x52, 0x84, 0x85, 0xd5, 0x6b, 0xbf, 0xc0, 0xc1, 0xc2,
                                      0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2,
                                      0xd3, 0xd4, 0xd6, 0xd7, 0xd8, 0xd9 };
   std::vector<check::Program> out;
   for (const OpRow &row : AllRows()) {
      // Cuts off the bits above 10; with them DFRC and DRSQ would match no entry of the set.
      const uint32 op = row.opcode & 0x7FF;
      // Stays empty for a row the reader is expected to take; otherwise it holds the start of the
      // message expected from it.
      char lacks[64] = "";
      if (unknown.count(op) != 0) {
         // The %#x form prints lower-case hexadecimal with its prefix, as in 0x6b, and the comma
         // after it keeps a shorter opcode from matching the beginning of a longer one.
         snprintf(lacks, sizeof lacks, "Unrecognized opcode %#x,", op);
      } else if (op == SWAPC) {
         snprintf(lacks, sizeof lacks, "emit_swapc: Assertion");
      }
      // The row is captured by value because the program is built when the function is called, by
      // which time the list looped over here may be gone.
      out.push_back({ std::string("Opcode") + row.name, [row] { return OpcodePS(row); }, lacks });
   }
   return out;
});

INSTANTIATE_TEST_SUITE_P(PixelStage, OpcodeTest, testing::ValuesIn(AllRows()),
                         [](const testing::TestParamInfo<OpRow> &info) {
                            // GoogleTest takes letters, digits and underscores in a parameter name
                            // and refuses duplicates, which is why row names are written as single
                            // words.
                            return std::string(info.param.name);
                         });

} // namespace scene
