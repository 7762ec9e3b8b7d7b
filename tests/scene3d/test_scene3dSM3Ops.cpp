/*
 * test_scene3dSM3Ops.cpp --
 *
 *    Every SM1-3 instruction and modifier the translators accept, one row
 *    each (drawn in each version that has it), read back from a target of
 *    four floats. The expected values are the instructions' definitions
 *    worked out here in double precision.
 */

#include <float.h>

#include <algorithm>

#include "sceneProgramCheck.h"
#include "sceneSM3Ops.h"

using namespace scene;
using namespace scene::sm3ops;

namespace {

// These numbers go out as the first argument of Op, so each is the opcode written into the
// program's token stream. TEXCOORD_OP serves two instructions: with a lone t0 destination it is
// the texcoord of the ps_1_1 row, and with r0 and a t0 source it is the texcrd of the ps_1_4 rows.
enum : uint32_t {
   SUB = 3, MAD = 4, MUL = 5, RCP = 6, RSQ = 7, DP3 = 8, DP4 = 9, MIN = 10, MAX = 11, SLT = 12,
   SGE = 13, EXP = 14, LOG = 15, LIT = 16, DST = 17, LRP = 18, FRC = 19, M4X4 = 20, M4X3 = 21,
   M3X4 = 22, M3X3 = 23, M3X2 = 24, POW = 32, CRS = 33, SGN = 34, ABS = 35, NRM = 36,
   SINCOS = 37, BREAK = 44, BREAKC = 45, MOVA = 46, EXPP = 78, LOGP = 79, CND = 80, CMP = 88,
   DP2ADD = 90, DSX = 91, DSY = 92, TEXCOORD_OP = 64,
};

// The stages for an instruction that vertex and pixel programs share from vs_1_1 and ps_2_0 on.
// The ps_1_x stages are left to kPS1x, because kInputs holds values such as -6 and 5 that lie
// outside the [0, 1] those outputs are clamped to, and vs_1_0 is drawn by VertexScalarRows alone.
const std::vector<Stage> kAll = { VS30, VS20, VS11, PS30, PS20 };

/* Inputs whose lanes differ, with negatives, fractions, zeros of both signs and equal pairs. */
const std::vector<Input> kInputs = {
   { { 0.5f, -1.25f, 2.75f, -3.5f }, { 1.5f, 0.25f, -2.0f, 4.0f } },
   { { -0.75f, 3.0f, 0.0f, 1.125f }, { -0.5f, -1.5f, 0.625f, 2.0f } },
   { { 2.0f, 0.375f, -0.25f, 5.0f }, { 2.0f, -0.375f, 0.75f, -1.0f } },
   { { -6.0f, 1.0f, 0.0625f, -0.5f }, { 3.25f, 1.0f, -0.0625f, -0.5f } },
   { { -0.0f, 0.0f, -0.125f, 0.125f }, { 0.75f, -0.75f, 1.25f, -1.25f } },
};

// Works out an expected value lane by lane, with the float inputs widened to double before f sees
// them, so the rounding of the reference stays far below that of the program under test.
// Instructions of one source pass an f that ignores its second argument.
Vec
PerLane(const Input &in, const std::function<double(double, double)> &f)
{
   Vec v;
   for (int i = 0; i < 4; i++) {
      v[i] = f(in.a[i], in.b[i]);
   }
   return v;
}

/* A row whose instruction is op r0, a, b. */
OpRow
Binary(const char *name, std::vector<Stage> stages, uint32_t op,
       std::function<double(double, double)> f)
{
   // An OpRow is filled by position: name, stages, the emitter of the instructions, the expected
   // value, inputs, float constants, tolerance, integer constants, booleans, the emitter of
   // subroutines, and integers the program itself defines. Trailing members a row has no use for
   // are left out. The lambdas capture op and f by value because they run long after this function
   // has returned.
   return { name, stages,
            [op](Program &p, uint32_t a, uint32_t b, Stage) { p.Op(op, { R(0), S(a), S(b) }); },
            [f](const Input &in, Stage) { return PerLane(in, f); }, kInputs };
}

// The finite value the rows expect where 1 / 0 or log2(0) would be infinite. Held as a double it
// is still exactly the largest float, so comparing it with what a float target gives back adds no
// rounding.
constexpr double kFltMax = FLT_MAX;

/* Transcendental results (exp2, log2, pow, rsq, sin, cos on llvmpipe): a relative 2^-17. */
constexpr double kApprox = 1.0 / 131072;

// For the instructions only vertex programs have: slt, sge, lit and dst.
const std::vector<Stage> kVertex = { VS30, VS20, VS11 };
// For instructions and source modifiers that the 1_x versions lack, such as abs, pow, crs, nrm and
// sincos.
const std::vector<Stage> kSM2Up = { VS30, VS20, PS30, PS20 };
// For the instructions only pixel programs have here: dp2add, cmp and texkill. The ps_1_x forms of
// cmp have a row of their own in PS1xRows, since they need other inputs and constants.
const std::vector<Stage> kPixel = { PS30, PS20 };

/* A row applying a scalar instruction to each lane of a in turn: op r0.i, a.iiii. */
OpRow
Scalar(const char *name, std::vector<Stage> stages, uint32_t op, std::function<double(double)> f,
       std::vector<Input> inputs, double tolerance)
{
   // Suits rcp, rsq, exp and log, which take one component and spread one result over every lane
   // they write. A single instruction would therefore test one value per input; four of them, each
   // with its own write mask, test four.
   return { name, stages,
            [op](Program &p, uint32_t a, uint32_t, Stage) {
               // Pass l writes lane l alone and reads lane l alone. For l = 2 the mask is 1 << 2 =
               // 4, which is z, and the source swizzle is zzzz, so the earlier results in x and y
               // survive.
               for (uint32_t l = 0; l < 4; l++) {
                  p.Op(op, { R(0, 1u << l), S(a, Lane(l)) });
               }
            },
            [f](const Input &in, Stage) {
               return Vec{ f(in.a[0]), f(in.a[1]), f(in.a[2]), f(in.a[3]) };
            },
            inputs, {}, tolerance };
}

/* Four constants as rows of a matrix, c1-c4, and a sentinel in c9. */
const std::vector<std::pair<uint32_t, Floats>> kMatrix = {
   { 1, { 1, 2, 0.5f, -1 } }, { 2, { -0.5f, 0.25f, 3, 2 } }, { 3, { 0.125f, -1, 1, 0.5f } },
   { 4, { 2, -3, -0.25f, 1.5f } }, { 9, { 7, 8, 9, 10 } },
};

// Here components is the length of each dot product and rows the number of products, hence the
// number of lanes written: m4x3 is (4, 3) and m3x4 is (3, 4). Swapping the two would still build a
// row, but one that expects the wrong lanes.
OpRow
Matrix(const char *name, uint32_t op, uint32_t components, uint32_t rows)
{
   return { name, kAll,
            [op](Program &p, uint32_t a, uint32_t, Stage) {
               // The sentinel goes in first, since a matrix of fewer than four rows must leave the
               // remaining lanes alone even though the destination carries a full mask. The
               // operand names c1 only; the instruction takes the following rows from the
               // registers after it, which is why kMatrix has to occupy consecutive registers.
               p.Op(MOV, { R(0), CS(9) }).Op(op, { R(0), S(a), CS(1) });
            },
            [components, rows](const Input &in, Stage) {
               // Entry r of kMatrix is register c(r + 1), so the sentinel entry at the end is
               // never reached with at most four rows. For m3x2 and the first input, x is 0.5 * 1
               // - 1.25 * 2 + 2.75 * 0.5 = -0.625 and y is 7.6875, giving (-0.625, 7.6875, 9, 10).
               Vec v = { 7, 8, 9, 10 };
               for (uint32_t r = 0; r < rows; r++) {
                  double sum = 0;
                  for (uint32_t c = 0; c < components; c++) {
                     sum += double(in.a[c]) * kMatrix[r].second[c];
                  }
                  v[r] = sum;
               }
               return v;
            },
            kInputs, kMatrix };
}

/* The sin and cos of a.x in r0 after the sentinel, under a write mask. */
OpRow
Sincos(const char *name, uint32_t mask)
{
   // One row is made per write mask, so that each way of asking for the cosine, the sine or both
   // is drawn. The mask reaches both the emitted instruction and the expected value, which keeps
   // the two in step.
   return { name, kSM2Up,
            [mask](Program &p, uint32_t a, uint32_t, Stage s) {
               p.Op(MOV, { R(0), CS(9) });
               // The operand count depends on the version: version 3 takes the angle alone, while
               // version 2 must also name two constant registers. Dropping c10 and c11 there would
               // leave the instruction two tokens short, and the tokens after it would be read as
               // its operands.
               if (s == VS30 || s == PS30) {
                  p.Op(SINCOS, { R(0, mask), S(a, Lane(0)) });
               } else {
                  p.Op(SINCOS, { R(0, mask), S(a, Lane(0)), CS(10), CS(11) });
               }
            },
            [mask](const Input &in, Stage) {
               // The cosine belongs in x and the sine in y. With mask 0x1 the result is (cos, 8,
               // 9, 10), the sentinel showing through; with the full mask z and w are expected to
               // be 0 and 1 and not the sentinel's 9 and 10.
               const Vec all = { cos(in.a[0]), sin(in.a[0]), 0, 1 };
               Vec v = { 7, 8, 9, 10 };
               for (uint32_t l = 0; l < 4; l++) {
                  if ((mask & (1u << l)) != 0) {
                     v[l] = all[l];
                  }
               }
               return v;
            },
            { { { 0.5f, 0, 0, 0 }, {} }, { { -1.25f, 0, 0, 0 }, {} }, { { 3.0f, 0, 0, 0 }, {} },
              { { -3.0f, 0, 0, 0 }, {} }, { { 0.0f, 0, 0, 0 }, {} }, { { 2.0f, 0, 0, 0 }, {} } },
            /* The second version's constants of the series the program would evaluate. */
            { { 9, { 7, 8, 9, 10 } },
              { 10, { -1.5500992e-006f, -2.1701389e-005f, 0.0026041667f, 0.00026041668f } },
              { 11, { -0.020833334f, -0.125f, 1.0f, 0.5f } } },
            kApprox };
}

/* setp of one comparison, then r0 = c13 in the lanes where it holds, else 0. */
OpRow
Setp(const char *name, uint32_t comparison, std::function<bool(double, double)> holds)
{
   // Predicates exist from version 3 on only in this table, so the row has one vertex and one
   // pixel stage. The comparison given to the program and the function holds describe the same
   // test twice, and a caller must pass a matching pair.
   return { name, { VS30, PS30 },
            [comparison](Program &p, uint32_t a, uint32_t b, Stage) {
               // The comparison travels in Op's third argument, the instruction's control field.
               // In the predicated mov the predicate register stands between destination and
               // source, and the flag in the fourth argument announces it; without the flag that
               // token would count as the source. Lanes whose predicate is false keep the zeros
               // moved in from c12.
               p.Op(SETP, { Dst(PREDICATE, 0), S(a), S(b) }, comparison)
                  .Op(MOV, { R(0), CS(12) })
                  .Op(MOV, { R(0), S(Reg(PREDICATE, 0)), CS(13) }, 0, PREDICATED);
            },
            [holds](const Input &in, Stage) {
               // Each lane has a value of its own, so a predicate applied to the wrong lane is
               // visible. For setp_gt and the first input only z passes (2.75 > -2), and the
               // result is (0, 0, 3, 0).
               const Vec ones = { 1, 2, 3, 4 };
               Vec v;
               for (int i = 0; i < 4; i++) {
                  v[i] = holds(in.a[i], in.b[i]) ? ones[i] : 0;
               }
               return v;
            },
            kInputs, { { 12, { 0, 0, 0, 0 } }, { 13, { 1, 2, 3, 4 } } } };
}

/* A row whose instruction is op r0, a, b, c n, c n holding c. */
OpRow
Ternary(const char *name, std::vector<Stage> stages, uint32_t op, uint32_t n, Floats c,
        std::function<double(double, double, double)> f, std::vector<Input> inputs)
{
   // The constant c is used twice, as the contents of register n and as the third argument of f,
   // so the program and its expected value cannot drift apart. The register number is a parameter
   // because the ps_1_x rows keep c0 and c1 for their scale and offset.
   return { name, stages,
            [op, n](Program &p, uint32_t a, uint32_t b, Stage) {
               p.Op(op, { R(0), S(a), S(b), CS(n) });
            },
            [c, f](const Input &in, Stage) {
               Vec v;
               for (int i = 0; i < 4; i++) {
                  v[i] = f(in.a[i], in.b[i], c[i]);
               }
               return v;
            },
            inputs, { { n, c } } };
}

// The names given to these rows are keys as well as labels: the program lists at the end of the
// file look rows up by name, and the frame list needs MovSwizzled to be present here. Renaming a
// row means changing those lists too.
std::vector<OpRow>
ArithmeticRows()
{
   std::vector<OpRow> rows;
   rows.push_back({ "MovSwizzled", kAll,
                    [](Program &p, uint32_t a, uint32_t, Stage) {
                       // The swizzle yzwx sends each lane to another place, so a swizzle that is
                       // ignored or applied backwards shows up: the first input must come back as
                       // (-1.25, 2.75, -3.5, 0.5).
                       p.Op(MOV, { R(0), S(a, Swz(1, 2, 3, 0)) });
                    },
                    [](const Input &in, Stage) {
                       return Vec{ in.a[1], in.a[2], in.a[3], in.a[0] };
                    },
                    kInputs });
   rows.push_back({ "NopThenMov", kAll,
                    [](Program &p, uint32_t a, uint32_t, Stage) {
                       // Opcode 0 is nop and takes no operands. The mov after it proves that the
                       // reader steps over exactly one token and finds the next instruction.
                       p.Op(0, {}).Op(MOV, { R(0), S(a) });
                    },
                    [](const Input &in, Stage) {
                       return Vec{ in.a[0], in.a[1], in.a[2], in.a[3] };
                    },
                    kInputs });
   // These rows have the default tolerance and not kApprox. The inputs are short binary fractions,
   // so sums, products and comparisons of them are exact in single precision.
   rows.push_back(Binary("Add", kAll, ADD, [](double a, double b) { return a + b; }));
   rows.push_back(Binary("Sub", kAll, SUB, [](double a, double b) { return a - b; }));
   rows.push_back(Binary("Mul", kAll, MUL, [](double a, double b) { return a * b; }));
   rows.push_back(Binary("Min", kAll, MIN, [](double a, double b) { return fmin(a, b); }));
   rows.push_back(Binary("Max", kAll, MAX, [](double a, double b) { return fmax(a, b); }));
   // A true comparison writes 1.0 and a false one 0.0. The third input has x equal on both sides
   // (2 and 2), which tells the pair apart: slt gives 0 there and sge gives 1.
   rows.push_back(Binary("Slt", kVertex, SLT, [](double a, double b) { return a < b ? 1.0 : 0.0; }));
   rows.push_back(Binary("Sge", kVertex, SGE, [](double a, double b) { return a >= b ? 1.0 : 0.0; }));
   const Floats c0 = { 0.5f, -0.25f, 1.5f, -8 };
   rows.push_back(Ternary("Mad", kAll, MAD, 0, c0,
                          [](double a, double b, double c) { return a * b + c; }, kInputs));
   // The lambdas write op = op and n = n because C++17 does not let a lambda capture a structured
   // binding directly. The dot product is spread over all four lanes: for the first input dp3
   // gives 0.75 - 0.3125 - 5.5 = -5.0625, and dp4 adds -3.5 * 4 to reach -19.0625.
   for (auto [name, op, n] : { std::tuple{ "Dp3", DP3, 3 }, { "Dp4", DP4, 4 } }) {
      rows.push_back({ name, kAll,
                       [op = op](Program &p, uint32_t a, uint32_t b, Stage) {
                          p.Op(op, { R(0), S(a), S(b) });
                       },
                       [n = n](const Input &in, Stage) {
                          double d = 0;
                          for (int i = 0; i < n; i++) {
                             d += double(in.a[i]) * in.b[i];
                          }
                          return Vec{ d, d, d, d };
                       },
                       kInputs });
   }
   /* lrp r0, c0, a, b: c0 a + (1 - c0) b, per lane, weights below 0 and above 1 too. */
   const Floats w = { 0.25f, 0.5f, -1, 2 };
   // The weight is the first operand, here the constant. In z it is -1, so the first input gives
   // -1 * 2.75 + 2 * -2 = -6.75; a translator that clamped the weight to [0, 1] would give -2
   // instead.
   rows.push_back({ "Lrp", kAll,
                    [](Program &p, uint32_t a, uint32_t b, Stage) {
                       p.Op(LRP, { R(0), CS(0), S(a), S(b) });
                    },
                    [w](const Input &in, Stage) {
                       Vec v;
                       for (int i = 0; i < 4; i++) {
                          v[i] = w[i] * double(in.a[i]) + (1 - w[i]) * double(in.b[i]);
                       }
                       return v;
                    },
                    kInputs, { { 0, w } } });
   // The fraction is measured from the floor and not from truncation, so it is never negative:
   // -1.25 gives -1.25 - (-2) = 0.75.
   rows.push_back({ "Frc", kAll,
                    [](Program &p, uint32_t a, uint32_t, Stage) { p.Op(FRC, { R(0), S(a) }); },
                    [](const Input &in, Stage) {
                       return PerLane(in, [](double a, double) { return a - floor(a); });
                    },
                    kInputs });
   rows.push_back({ "Abs", kSM2Up,
                    [](Program &p, uint32_t a, uint32_t, Stage) { p.Op(ABS, { R(0), S(a) }); },
                    [](const Input &in, Stage) {
                       return PerLane(in, [](double a, double) { return fabs(a); });
                    },
                    kInputs });
   /* sgn r0, a, r1, r2: the two scratch registers are the program's own. */
   rows.push_back({ "Sgn", { VS30, VS20 },
                    [](Program &p, uint32_t a, uint32_t, Stage) {
                       // The version 2 and 3 vertex forms name two temporaries after the source.
                       // The row reads back neither, so nothing is expected of what they hold
                       // afterwards, and r0 must not be one of them.
                       p.Op(SGN, { R(0), S(a), RS(1), RS(2) });
                    },
                    [](const Input &in, Stage) {
                       return PerLane(in, [](double a, double) {
                          // A zero of either sign falls through both tests and gives 0; the last
                          // input of kInputs carries -0.0 and 0.0 for this.
                          return a > 0 ? 1.0 : a < 0 ? -1.0 : 0.0;
                       });
                    },
                    kInputs });
   /* rcp, rsq and log of 0 (either sign) give FLT_MAX, FLT_MAX and -FLT_MAX; rsq and log take |x|. */
   const std::vector<Input> scalars = {
      { { 4, -0.5f, 0, -0.0f }, {} }, { { 0.25f, -8, 3, 1 }, {} },
      { { 16, -0.0625f, 2, -4 }, {} }, { { 10, 0.3f, -1, 1024 }, {} },
   };
   // The test a == 0 is true for -0.0 as well, so both zeros expect the positive FLT_MAX; 1 / a
   // would have given a negative infinity for the second.
   rows.push_back(Scalar("Rcp", kAll, RCP,
                         [](double a) { return a == 0 ? kFltMax : 1 / a; }, scalars, kApprox));
   // The magnitude is taken before the root, so -0.0625 gives 1 / 0.25 = 4 and not a NaN.
   rows.push_back(Scalar("Rsq", kAll, RSQ,
                         [](double a) { return a == 0 ? kFltMax : 1 / sqrt(fabs(a)); }, scalars,
                         kApprox));
   // As with rsq, the sign is dropped: -8 gives 3 and -0.0625 gives -4.
   rows.push_back(Scalar("Log", kAll, LOG,
                         [](double a) { return a == 0 ? -kFltMax : log2(fabs(a)); }, scalars,
                         kApprox));
   // The inputs stay between -8 and 10, so the results lie between 1/256 and 1024, well inside the
   // range of a float. Both zeros must give 1.
   rows.push_back(Scalar("Exp", kAll, EXP, [](double a) { return exp2(a); },
                         { { { 0.5f, -1.25f, 3, -3.5f }, {} }, { { 0, -0.0f, 10, 0.3f }, {} },
                           { { -8, 1, 2.75f, -0.125f }, {} } },
                         kApprox));
   /* pow of a negative base is the power of its magnitude. */
   rows.push_back({ "Pow", kSM2Up,
                    [](Program &p, uint32_t a, uint32_t b, Stage) {
                       // pow is scalar like the instructions of Scalar, but takes two sources, so
                       // it needs its own loop: pass l raises lane l of a to lane l of b under a
                       // mask of that one lane. For example -8 to the power 1/3 is expected as 2,
                       // and 3 to the power 0 as 1.
                       for (uint32_t l = 0; l < 4; l++) {
                          p.Op(POW, { R(0, 1u << l), S(a, Lane(l)), S(b, Lane(l)) });
                       }
                    },
                    [](const Input &in, Stage) {
                       return PerLane(in, [](double a, double b) { return pow(fabs(a), b); });
                    },
                    { { { -8, 2, 0.5f, 9 }, { 1 / 3.0f, -2, 3, 0.5f } },
                      { { 4, -2, 1.5f, 16 }, { 0.5f, 3, 2, -0.25f } },
                      { { -0.5f, 3, -10, 1 }, { 2, 0, -1, 7 } } },
                    {}, kApprox });
   /* lit: (1, max(x, 0), y^w where x > 0 and y > 0 else 0, 1). */
   rows.push_back({ "Lit", kVertex,
                    [](Program &p, uint32_t a, uint32_t, Stage) { p.Op(LIT, { R(0), S(a) }); },
                    [](const Input &in, Stage) {
                       // Only x, y and w of the source matter; the z of the inputs is ignored, and
                       // one input sets it to 5 to show it. (2, 4, 0, 0.5) gives (1, 2, 2, 1). In
                       // the last input 1.0078125 to the power 200 is about 4.74, where an
                       // exponent clamped to 128 would give about 2.71.
                       const double x = in.a[0], y = in.a[1], pw = in.a[3];
                       return Vec{ 1, fmax(x, 0), x > 0 && y > 0 ? pow(y, pw) : 0, 1 };
                    },
                    { { { 2, 4, 0, 0.5f }, {} }, { { -1, 4, 0, 0.5f }, {} },
                      { { 2, 0, 0, 0.5f }, {} }, { { 0.5f, 2, 0, 3 }, {} },
                      { { 3, -1, 0, 2 }, {} }, { { 0.25f, 0.5f, 5, -2 }, {} },
                      /* Without the strict setting the power is not clamped to 128. */
                      { { 1, 1.0078125f, 0, 200 }, {} } },
                    {}, kApprox });
   // Each lane has a different source: a constant 1, the product of the y lanes, z of the first
   // operand and w of the second. The first input gives (1, -0.3125, 2.75, 4), so exchanged
   // operands would show in z and w.
   rows.push_back({ "Dst", kVertex,
                    [](Program &p, uint32_t a, uint32_t b, Stage) {
                       p.Op(DST, { R(0), S(a), S(b) });
                    },
                    [](const Input &in, Stage) {
                       return Vec{ 1, double(in.a[1]) * in.b[1], in.a[2], in.b[3] };
                    },
                    kInputs });
   // The cross product fills xyz, and the row expects 1 in w because the destination has a full
   // mask. The operand order matters, since exchanging a and b negates xyz.
   rows.push_back({ "Crs", kSM2Up,
                    [](Program &p, uint32_t a, uint32_t b, Stage) {
                       p.Op(CRS, { R(0), S(a), S(b) });
                    },
                    [](const Input &in, Stage) {
                       const double ax = in.a[0], ay = in.a[1], az = in.a[2];
                       const double bx = in.b[0], by = in.b[1], bz = in.b[2];
                       return Vec{ ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx, 1 };
                    },
                    kInputs });
   rows.push_back({ "Nrm", kSM2Up,
                    [](Program &p, uint32_t a, uint32_t, Stage) { p.Op(NRM, { R(0), S(a) }); },
                    [](const Input &in, Stage) {
                       // The length is that of xyz alone, yet all four lanes are scaled by its
                       // inverse. For (2, 0.375, -0.25, 5) the length is about 2.05 and w becomes
                       // about 2.44; including w in the length would change every lane.
                       const double n = 1 / sqrt(double(in.a[0]) * in.a[0] +
                                                 double(in.a[1]) * in.a[1] +
                                                 double(in.a[2]) * in.a[2]);
                       return Vec{ in.a[0] * n, in.a[1] * n, in.a[2] * n, in.a[3] * n };
                    },
                    std::vector<Input>(kInputs.begin(), kInputs.begin() + 4), {}, kApprox });
   rows.push_back(Matrix("M4x4", M4X4, 4, 4));
   rows.push_back(Matrix("M4x3", M4X3, 4, 3));
   rows.push_back(Matrix("M3x4", M3X4, 3, 4));
   rows.push_back(Matrix("M3x3", M3X3, 3, 3));
   rows.push_back(Matrix("M3x2", M3X2, 3, 2));
   rows.push_back(Sincos("SincosXy", 0x3));
   rows.push_back(Sincos("SincosX", 0x1));
   rows.push_back(Sincos("SincosY", 0x2));
   rows.push_back(Sincos("SincosXyzw", 0xF));
   /* dp2add r0, a, b, c0.z: the third source's one component. */
   rows.push_back({ "Dp2add", kPixel,
                    [](Program &p, uint32_t a, uint32_t b, Stage) {
                       // The swizzle zzzz picks 1.5 out of c0.
                       p.Op(DP2ADD, { R(0), S(a), S(b), CS(0, Lane(2)) });
                    },
                    [](const Input &in, Stage) {
                       // The literal 1.5 is c0.z and has to follow any change to the constants
                       // below. The first input gives 0.75 - 0.3125 + 1.5 = 1.9375 in every lane.
                       const double d = double(in.a[0]) * in.b[0] + double(in.a[1]) * in.b[1] + 1.5;
                       return Vec{ d, d, d, d };
                    },
                    kInputs, { { 0, { 0.5f, -0.25f, 1.5f, -8 } } } });
   /* cmp r0, a, b, c0: b where a >= 0 (0 of either sign included), else c0. */
   rows.push_back(Ternary("Cmp", kPixel, CMP, 0, c0,
                          [](double a, double b, double c) { return a >= 0 ? b : c; }, kInputs));
   // Six rows, one per comparison. kInputs has equal pairs as well as smaller and larger ones, for
   // instance 1 against 1 in y of the fourth input, and without them gt and ge, or lt and le,
   // would give the same picture.
   rows.push_back(Setp("SetpGt", GT, [](double a, double b) { return a > b; }));
   rows.push_back(Setp("SetpEq", EQ, [](double a, double b) { return a == b; }));
   rows.push_back(Setp("SetpGe", GE, [](double a, double b) { return a >= b; }));
   rows.push_back(Setp("SetpLt", LT, [](double a, double b) { return a < b; }));
   rows.push_back(Setp("SetpNe", NE, [](double a, double b) { return a != b; }));
   rows.push_back(Setp("SetpLe", LE, [](double a, double b) { return a <= b; }));
   /* The write mask keeps the sentinel's other lanes. */
   rows.push_back({ "AddUnderWriteMask", kAll,
                    [](Program &p, uint32_t a, uint32_t b, Stage) {
                       // Mask 0x5 is x and z. The mov before it gives y and w a known value, so
                       // the add's restraint can be seen: the first input yields (2, 8, 0.75, 10).
                       p.Op(MOV, { R(0), CS(9) }).Op(ADD, { R(0, 0x5), S(a), S(b) });
                    },
                    [](const Input &in, Stage) {
                       return Vec{ double(in.a[0]) + in.b[0], 8, double(in.a[2]) + in.b[2], 10 };
                    },
                    kInputs, { { 9, { 7, 8, 9, 10 } } } });
   return rows;
}

/*
 * The first vertex version's scalar instructions read the source's w
 * where the later ones read x; rcp, and expp and logp in their partial
 * forms below version 2 and as exp and log from it.
 */
std::vector<OpRow>
VertexScalarRows()
{
   // The rows below give their source without a swizzle wherever the choice of lane is the point,
   // because it is then the version, and not the program text, that decides which component is
   // read. Inputs therefore differ between x and w, and each of the two is 0 once.
   std::vector<OpRow> rows;
   const std::vector<Input> inputs = { { { 2.5f, 4, 0.5f, -0.25f }, {} },
                                       { { -1.25f, 3, 2, 8 }, {} },
                                       { { 10, 0.5f, 0.25f, 0.3f }, {} },
                                       { { -8, 1, 1, 0 }, {} },
                                       { { 0, 2, 3, -8 }, {} } };
   rows.push_back({ "RcpOfItsScalar", { VS10, VS11, VS30 },
                    [](Program &p, uint32_t a, uint32_t, Stage) { p.Op(RCP, { R(0), S(a) }); },
                    [](const Input &in, Stage s) {
                       // For the first input, vs_1_0 takes w = -0.25 and gives -4 in all lanes,
                       // while the later versions take x = 2.5 and give 0.4. The fourth input
                       // brings the zero to w and the fifth to x, so both choices meet the FLT_MAX
                       // case.
                       const double x = s == VS10 ? in.a[3] : in.a[0];
                       const double r = x == 0 ? kFltMax : 1 / x;
                       return Vec{ r, r, r, r };
                    },
                    inputs, {}, kApprox });
   rows.push_back({ "ExpOfItsScalar", { VS10, VS11 },
                    [](Program &p, uint32_t a, uint32_t, Stage) { p.Op(EXP, { R(0), S(a) }); },
                    [](const Input &in, Stage s) {
                       // Two different shapes are expected: vs_1_0 spreads 2 to the power w over
                       // all lanes, while vs_1_1 with an unswizzled source gives each lane its own
                       // power. The first input gives about 0.841 everywhere in the former, and
                       // about 5.657 in x and 16 in y in the latter.
                       if (s == VS10) {
                          const double e = exp2(in.a[3]);
                          return Vec{ e, e, e, e };
                       }
                       return PerLane(in, [](double a, double) { return exp2(a); });
                    },
                    inputs, {}, kApprox });
   rows.push_back({ "Expp", { VS10, VS11, VS20, VS30 },
                    [](Program &p, uint32_t a, uint32_t, Stage) { p.Op(EXPP, { R(0), S(a) }); },
                    [](const Input &in, Stage s) {
                       // From version 2 the instruction is a full exp and is expected per lane, as
                       // in the row before; the partial form below applies to the 1_x versions
                       // only.
                       if (s == VS20 || s == VS30) {
                          return PerLane(in, [](double a, double) { return exp2(a); });
                       }
                       const double x = s == VS10 ? in.a[3] : in.a[0];
                       // The partial form splits the power into 2 to the floor, the fraction, the
                       // whole power and 1. With x = 2.5 that is (4, 0.5, 5.657, 1). The floor
                       // matters for negatives: vs_1_0 reads -0.25 from the first input and gives
                       // (0.5, 0.75, 0.841, 1).
                       return Vec{ exp2(floor(x)), x - floor(x), exp2(x), 1 };
                    },
                    inputs, {}, kApprox });
   rows.push_back({ "Logp", { VS10, VS11, VS20, VS30 },
                    [](Program &p, uint32_t a, uint32_t, Stage) {
                       // The swizzle xxxx is explicit here, so every version reads x and the only
                       // difference left between them is the full or partial form of the result.
                       p.Op(LOGP, { R(0), S(a, Lane(0)) });
                    },
                    [](const Input &in, Stage s) {
                       const double x = fabs(in.a[0]);
                       if (s == VS20 || s == VS30) {
                          const double l = x == 0 ? -kFltMax : log2(x);
                          return Vec{ l, l, l, l };
                       }
                       // Zero needs its own case: log2(0) is minus infinity, and dividing x by 2
                       // to that power would be 0 / 0, a NaN. The row expects the exponent and
                       // logarithm as -FLT_MAX and the mantissa as 0.
                       if (x == 0) {
                          return Vec{ -kFltMax, 0, -kFltMax, 1 };
                       }
                       // The exponent is the floor of the logarithm, and dividing by its power of
                       // two leaves a mantissa in [1, 2). For 2.5 the exponent is 1 and the
                       // mantissa 1.25; for -8, whose sign was dropped above, they are 3 and 1.
                       const double e = floor(log2(x));
                       return Vec{ e, x / exp2(e), log2(x), 1 };
                    },
                    inputs, {}, kApprox });
   return rows;
}

/*
 * Relative addressing: a0 loaded by mov in vs_1_1 (rounded down) and by
 * mova from 2.0 (rounded to the nearest; the halfway inputs are those
 * where every rounding of a tie agrees), then c[a0.x + 4] read; c k holds
 * (k, k + 0.5, -k, 100 + k).
 */
std::vector<std::pair<uint32_t, Floats>>
AddressTable()
{
   // Ten registers, c0 to c9, cover every index the addressing rows reach: the lowest is -3 + 4 =
   // 1, from -3.4, and the highest 4 + 4 = 8. An input that rounds below -4 or above 5 would need
   // a larger table.
   std::vector<std::pair<uint32_t, Floats>> consts;
   for (uint32_t k = 0; k < 10; k++) {
      consts.push_back({ k, { float(k), k + 0.5f, -float(k), 100.0f + k } });
   }
   return consts;
}

// The same formula as AddressTable, evaluated for the index a program should have reached. The two
// must be changed together, as nothing else ties the expected value to the registers' contents.
Vec
AddressEntry(double k)
{
   return Vec{ k, k + 0.5, -k, 100 + k };
}

OpRow
AddressRow()
{
   std::vector<Input> inputs;
   // Negative fractions tell the roundings apart. -1.3 rounds down to -2 and reads c2 in vs_1_1,
   // but rounds to -1 and reads c3 from version 2 on. The ties 1.5 and -1.5 go to 2 and -2 both by
   // half-to-even and by half-away-from-zero.
   for (float x : { 1.3f, 1.7f, -1.3f, -1.7f, 1.5f, -1.5f, 0.2f, 3.9f }) {
      inputs.push_back({ { x, 0, 0, 0 }, {} });
   }
   return { "RelativeConstantThroughA0", { VS11, VS20, VS30 },
            [](Program &p, uint32_t a, uint32_t, Stage s) {
               // The encodings differ as well as the rounding. In vs_1_1 the address register is
               // loaded by a plain mov and the relative operand is a single token, with a0.x
               // implied; from version 2 a second token after the operand names the address
               // register and its component.
               if (s == VS11) {
                  p.Op(MOV, { Dst(ADDR, 0, 0x1), S(a, Lane(0)) })
                     .Op(MOV, { R(0), CS(4) | RELATIVE });
               } else {
                  p.Op(MOVA, { Dst(ADDR, 0, 0x1), S(a, Lane(0)) })
                     .Op(MOV, { R(0), CS(4) | RELATIVE, S(Reg(ADDR, 0), Lane(0)) });
               }
            },
            [](const Input &in, Stage s) {
               // nearbyint follows the current rounding mode, which by default sends ties to the
               // even neighbour. The 4 added is the base register of the operand c[a0.x + 4].
               return AddressEntry((s == VS11 ? floor(in.a[0]) : nearbyint(in.a[0])) + 4);
            },
            inputs, AddressTable() };
}

/* Loops, rep, branches and subroutines, their counts and conditions from constants. */
std::vector<OpRow>
FlowRows()
{
   // The stages of these rows follow what each version can express. ps_2_0 has no flow control and
   // appears in none of them; loops counted by constants and branches on booleans also run in
   // vs_2_0; and anything decided by the data is kept to version 3.
   std::vector<OpRow> rows;
   rows.push_back(AddressRow());
   // c0, c1 and c2 differ in every lane, so a result tells which of them was added and how often.
   const Floats c0 = { 0.5f, 1, 1.5f, 2 }, c1 = { -1, 0.25f, 4, -0.125f },
                c2 = { 8, 16, 32, 64 };
   const std::vector<std::pair<uint32_t, Floats>> consts = { { 0, c0 }, { 1, c1 }, { 2, c2 } };
   /* rep i0 (3, from the state) adds b, rep i1 (0) adds nothing, rep i2 (2, defined) adds c1. */
   rows.push_back({ "RepCountsFromIntegerConstants", { VS30, VS20, PS30 },
                    [](Program &p, uint32_t a, uint32_t b, Stage) {
                       // Three loops in a row with different sources for their counts: i0 and i1
                       // come from the state set by the guest, i2 from a definition inside the
                       // program. The loop of count 0 has to skip its body altogether, so any
                       // trace of c0 in the result means it ran.
                       p.Op(MOV, { R(0), S(a) })
                          .Op(REP, { S(Reg(CONSTINT, 0)) })
                          .Op(ADD, { R(0), RS(0), S(b) })
                          .Op(ENDREP, {})
                          .Op(REP, { S(Reg(CONSTINT, 1)) })
                          .Op(ADD, { R(0), RS(0), CS(0) })
                          .Op(ENDREP, {})
                          .Op(REP, { S(Reg(CONSTINT, 2)) })
                          .Op(ADD, { R(0), RS(0), CS(1) })
                          .Op(ENDREP, {});
                    },
                    [c1](const Input &in, Stage) {
                       // Three passes of b, none of c0 and two of c1. For x of the first input
                       // that is 0.5 + 4.5 - 2 = 3.
                       Vec v;
                       for (int i = 0; i < 4; i++) {
                          v[i] = double(in.a[i]) + 3.0 * in.b[i] + 2.0 * c1[i];
                       }
                       return v;
                    },
                    kInputs, consts, 0, { { 0, { 3, 0, 0, 0 } }, { 1, { 0, 0, 0, 0 } } }, {}, {},
                    { { 2, { 2, 0, 0, 0 } } } });
   /* loop aL, i3 = (3 passes, from 2, step 3): aL is 2, 5, 8; c k holds (k, 2k, -k, k / 4). */
   std::vector<std::pair<uint32_t, Floats>> ramp;
   // Twelve registers are more than the loop touches: aL ends its last pass at 8 and the operand
   // adds 1, so c9 is the highest read.
   for (uint32_t k = 0; k < 12; k++) {
      ramp.push_back({ k, { float(k), 2.0f * k, -float(k), k / 4.0f } });
   }
   rows.push_back({ "LoopCounterAddressesConstants", { VS30, VS20 },
                    [](Program &p, uint32_t a, uint32_t, Stage) {
                       // The loop instruction names aL and then the integer constant holding
                       // count, start and step. Inside the body the relative operand c[aL + 1] is
                       // again followed by a token for its index register, this time the loop
                       // counter and not a0.
                       p.Op(MOV, { R(0), S(a) })
                          .Op(LOOP_OP, { S(Reg(LOOP, 0)), S(Reg(CONSTINT, 3)) })
                          .Op(ADD, { R(0), RS(0), CS(1) | RELATIVE, S(Reg(LOOP, 0)) })
                          .Op(ENDLOOP, {});
                    },
                    [](const Input &in, Stage) {
                       // The registers read are c3, c6 and c9, whose x lanes add up to 18; y grows
                       // by 36, z falls by 18 and w grows by 4.5. The first input ends as (18.5,
                       // 34.75, -15.25, 1), while a loop that ignored the step would read c3, c4
                       // and c5.
                       const double k = 3.0 + 6.0 + 9.0;  /* c[aL + 1] for aL 2, 5, 8 */
                       return Vec{ in.a[0] + k, in.a[1] + 2 * k, in.a[2] - k, in.a[3] + k / 4 };
                    },
                    kInputs, ramp, 0, { { 3, { 3, 2, 3, 0 } } } });
   /* rep i0 (4): breakc_ge r0.x, b.x before each add of c0: a data-dependent count. */
   rows.push_back({ "BreakcInRep", { VS30, PS30 },
                    [](Program &p, uint32_t a, uint32_t b, Stage) {
                       // The comparison reads r0.x, which the body itself changes, so it has to be
                       // evaluated afresh on each pass. It stands before the add, and a pixel
                       // whose condition holds from the start adds nothing.
                       p.Op(MOV, { R(0), S(a) })
                          .Op(REP, { S(Reg(CONSTINT, 0)) })
                          .Op(BREAKC, { RS(0, Lane(0)), S(b, Lane(0)) }, GE)
                          .Op(ADD, { R(0), RS(0), CS(0) })
                          .Op(ENDREP, {});
                    },
                    [c0](const Input &in, Stage) {
                       Vec v = { in.a[0], in.a[1], in.a[2], in.a[3] };
                       // The same loop in C++: at most four passes, the test ahead of the add. For
                       // the first input x goes 0.5, 1, 1.5 and stops after two adds; the third
                       // starts with 2 >= 2 and adds nothing; the fourth starts at -6, never
                       // reaches 3.25 and runs all four passes to -4.
                       for (int k = 0; k < 4 && !(v[0] >= in.b[0]); k++) {
                          for (int i = 0; i < 4; i++) {
                             v[i] += c0[i];
                          }
                       }
                       return v;
                    },
                    kInputs, consts, 0, { { 0, { 4, 0, 0, 0 } } } });
   /* if b0 (true) adds b, else c0; if b1 (false) adds c1; if !b1 adds c2. */
   rows.push_back({ "IfElseOnBooleanConstants", { VS30, VS20, PS30 },
                    [](Program &p, uint32_t a, uint32_t b, Stage) {
                       // Three branches cover a taken if with an else, an untaken if without one,
                       // and an if on a negated boolean. The negation is a source modifier on b1,
                       // so the constant itself stays false for both of the branches that read it.
                       p.Op(MOV, { R(0), S(a) })
                          .Op(IF, { S(Reg(CONSTBOOL, 0)) })
                          .Op(ADD, { R(0), RS(0), S(b) })
                          .Op(ELSE, {})
                          .Op(ADD, { R(0), RS(0), CS(0) })
                          .Op(ENDIF, {})
                          .Op(IF, { S(Reg(CONSTBOOL, 1)) })
                          .Op(ADD, { R(0), RS(0), CS(1) })
                          .Op(ENDIF, {})
                          .Op(IF, { S(Reg(CONSTBOOL, 1), XYZW, NOT) })
                          .Op(ADD, { R(0), RS(0), CS(2) })
                          .Op(ENDIF, {});
                    },
                    [c2](const Input &in, Stage) {
                       Vec v;
                       for (int i = 0; i < 4; i++) {
                          // Only b and c2 may be added: x of the first input is 0.5 + 1.5 + 8 =
                          // 10. A wrong branch would bring in c0 or c1 and change the sum.
                          v[i] = double(in.a[i]) + in.b[i] + c2[i];
                       }
                       return v;
                    },
                    kInputs, consts, 0, {}, { { 0, true }, { 1, false } } });
   /* c0 where a.y < b.y, else c1: by ifc_lt and else, and by setp_lt and if p0.y. */
   auto lessY = [c0, c1](const Input &in, Stage) {
      // Both rows below share this expectation, since they reach the same choice by different
      // instructions. The comparison is strict: the fourth input has 1 in both y lanes and must
      // take c1.
      const Floats &c = in.a[1] < in.b[1] ? c0 : c1;
      return Vec{ c[0], c[1], c[2], c[3] };
   };
   rows.push_back({ "IfcElse", { VS30, PS30 },
                    [](Program &p, uint32_t a, uint32_t b, Stage) {
                       // The comparison sits in the instruction's control field and the two
                       // scalars are its operands. One side of the branch writes r0 whatever the
                       // outcome, so nothing needs to be moved in beforehand.
                       p.Op(IFC, { S(a, Lane(1)), S(b, Lane(1)) }, LT)
                          .Op(MOV, { R(0), CS(0) })
                          .Op(ELSE, {})
                          .Op(MOV, { R(0), CS(1) })
                          .Op(ENDIF, {});
                    },
                    lessY, kInputs, consts });
   rows.push_back({ "IfOnAPredicate", { VS30, PS30 },
                    [](Program &p, uint32_t a, uint32_t b, Stage) {
                       // setp fills all four lanes of p0, but the branch reads y alone. The second
                       // input tells lanes apart: its x passes (-0.75 < -0.5) and its y does not
                       // (3 < -1.5), so reading x by mistake would give c0 in place of c1. Without
                       // an else, c1 has to be in r0 before the if.
                       p.Op(SETP, { Dst(PREDICATE, 0), S(a), S(b) }, LT)
                          .Op(MOV, { R(0), CS(1) })
                          .Op(IF, { S(Reg(PREDICATE, 0), Lane(1)) })
                          .Op(MOV, { R(0), CS(0) })
                          .Op(ENDIF, {});
                    },
                    lessY, kInputs, consts });
   /* mova a0.xy, a: c[a0.y + 4] read; the halfway 2.5 is left out (ties may go either way). */
   {
      std::vector<Input> inputs;
      for (float y : { 1.3f, -1.7f, 0.6f, -3.4f, 4.49f }) {
         // The x lane is a decoy: 9.75 rounds to 10, and a read through a0.x would go to c14,
         // outside the table. 4.49 stays just under the tie and must round down to 4, reading c8.
         inputs.push_back({ { 9.75f, y, 0, 0 }, {} });
      }
      rows.push_back({ "RelativeConstantThroughA0y", { VS20, VS30 },
                       [](Program &p, uint32_t a, uint32_t, Stage) {
                          // Mask 0x3 loads both components of a0 with one mova, each rounded by
                          // itself, and the token after the relative operand selects y.
                          p.Op(MOVA, { Dst(ADDR, 0, 0x3), S(a) })
                             .Op(MOV, { R(0), CS(4) | RELATIVE, S(Reg(ADDR, 0), Lane(1)) });
                       },
                       [](const Input &in, Stage) { return AddressEntry(nearbyint(in.a[1]) + 4); },
                       inputs, AddressTable() });
   }
   /* loop aL, i0 = (2 passes from 0, step 1): r0 = v[aL] summed, the two inputs a and b. */
   rows.push_back({ "RelativeInputThroughTheLoopCounter", { PS30 },
                    [](Program &p, uint32_t, uint32_t, Stage) {
                       // The operand is the input register v0 made relative to aL, so the two
                       // passes read v0 and v1. The sum starts from the zeros of c12, because r0
                       // has no defined value before it is written.
                       p.Op(MOV, { R(0), CS(12) })
                          .Op(LOOP_OP, { S(Reg(LOOP, 0)), S(Reg(CONSTINT, 0)) })
                          .Op(ADD, { R(0), RS(0), S(Reg(INPUT, 0)) | RELATIVE, S(Reg(LOOP, 0)) })
                          .Op(ENDLOOP, {});
                    },
                    [](const Input &in, Stage) {
                       return PerLane(in, [](double a, double b) { return a + b; });
                    },
                    kInputs, { { 12, { 0, 0, 0, 0 } } }, 0, { { 0, { 2, 0, 1, 0 } } } });
   /* setp_gt p0, a, b; (!p0.wzyx) mov r0, c13 over c12 = 0: lane i where a[3-i] <= b[3-i]. */
   rows.push_back({ "PredicateSwizzledAndNegated", { VS30, PS30 },
                    [](Program &p, uint32_t a, uint32_t b, Stage) {
                       // The swizzle and the negation both belong to the predicate's token, so the
                       // lanes are reversed and inverted when the predicate is used, while p0
                       // keeps the plain result of the comparison.
                       p.Op(SETP, { Dst(PREDICATE, 0), S(a), S(b) }, GT)
                          .Op(MOV, { R(0), CS(12) })
                          .Op(MOV, { R(0), S(Reg(PREDICATE, 0), Swz(3, 2, 1, 0), NOT), CS(13) }, 0,
                              PREDICATED);
                    },
                    [](const Input &in, Stage) {
                       Vec v;
                       for (int i = 0; i < 4; i++) {
                          // Lane i looks at the comparison of lane 3 - i. For the first input only
                          // z is greater, so y alone stays 0 and the result is (1, 0, 3, 4);
                          // without the reversal the zero would be in z.
                          v[i] = !(in.a[3 - i] > in.b[3 - i]) ? i + 1.0 : 0.0;
                       }
                       return v;
                    },
                    kInputs, { { 12, { 0, 0, 0, 0 } }, { 13, { 1, 2, 3, 4 } } } });
   /* rep i0 (4) with an add of c0 and a break after it: one pass. */
   rows.push_back({ "BreakInRep", { VS30, PS30 },
                    [](Program &p, uint32_t a, uint32_t, Stage) {
                       // The break has no condition and comes after the add, so the count of 4
                       // must not matter. A break that was ignored would leave a + 4 c0 in place
                       // of a + c0.
                       p.Op(MOV, { R(0), S(a) })
                          .Op(REP, { S(Reg(CONSTINT, 0)) })
                          .Op(ADD, { R(0), RS(0), CS(0) })
                          .Op(BREAK, {})
                          .Op(ENDREP, {});
                    },
                    [c0](const Input &in, Stage) {
                       Vec v;
                       for (int i = 0; i < 4; i++) {
                          v[i] = double(in.a[i]) + c0[i];
                       }
                       return v;
                    },
                    kInputs, consts, 0, { { 0, { 4, 0, 0, 0 } } } });
   /* setp_gt p0, a, b; rep i0 (4) of breakp p0.x (and, negated, p0.y) and an add of c0. */
   for (auto [name, negated] : { std::pair{ "BreakpInRep", false }, { "BreakpNegatedInRep", true } }) {
      // The two rows differ in the lane of p0 they test and in the negation, which is captured by
      // name for the same reason as op in the dot product rows.
      rows.push_back({ name, { VS30, PS30 },
                       [negated = negated](Program &p, uint32_t a, uint32_t b, Stage) {
                          // The predicate is computed once, before the loop, and nothing in the
                          // body changes it. The loop therefore either leaves on its first pass,
                          // ahead of the add, or runs all four passes.
                          p.Op(SETP, { Dst(PREDICATE, 0), S(a), S(b) }, GT)
                             .Op(MOV, { R(0), S(a) })
                             .Op(REP, { S(Reg(CONSTINT, 0)) })
                             .Op(BREAKP, { S(Reg(PREDICATE, 0), Lane(negated ? 1 : 0),
                                             negated ? NOT : 0u) })
                             .Op(ADD, { R(0), RS(0), CS(0) })
                             .Op(ENDREP, {});
                       },
                       [c0, negated = negated](const Input &in, Stage) {
                          // In the first input neither x nor y of a is greater than b. The plain
                          // form does not break and x becomes 0.5 + 4 * 0.5 = 2.5; the negated
                          // form breaks at once and returns a unchanged.
                          const bool breaks = negated ? !(in.a[1] > in.b[1]) : in.a[0] > in.b[0];
                          Vec v;
                          for (int i = 0; i < 4; i++) {
                             v[i] = double(in.a[i]) + (breaks ? 0 : 4.0 * c0[i]);
                          }
                          return v;
                       },
                       kInputs, consts, 0, { { 0, { 4, 0, 0, 0 } } } });
   }
   /* call l0 adds b; callnz l1, b0 (true) adds c0; callnz l1, b1 (false) does not. */
   rows.push_back({ "CallAndCallnz", { VS30, PS30 },
                    [](Program &p, uint32_t a, uint32_t, Stage) {
                       // The main program holds only the calls; the bodies they name come from the
                       // row's subroutine emitter further down, each opened by its label and
                       // closed by its own ret. callnz takes the label first and the boolean
                       // second.
                       p.Op(MOV, { R(0), S(a) })
                          .Op(CALL, { S(Reg(LABEL, 0)) })
                          .Op(CALLNZ, { S(Reg(LABEL, 1)), S(Reg(CONSTBOOL, 0)) })
                          .Op(CALLNZ, { S(Reg(LABEL, 1)), S(Reg(CONSTBOOL, 1)) });
                    },
                    [c0](const Input &in, Stage) {
                       // c0 is expected once, from the call on b0. If the call on the false b1
                       // were taken as well, c0 would be there twice; if the plain call were lost,
                       // b would be missing.
                       Vec v;
                       for (int i = 0; i < 4; i++) {
                          v[i] = double(in.a[i]) + in.b[i] + c0[i];
                       }
                       return v;
                    },
                    kInputs, consts, 0, {}, { { 0, true }, { 1, false } },
                    [](Program &p, uint32_t, uint32_t b) {
                       // The label operands must carry the same numbers as the calls. r0 is shared
                       // between the main program and the bodies, so each body adds to what the
                       // caller left there.
                       p.Op(LABEL_OP, { S(Reg(LABEL, 0)) })
                          .Op(ADD, { R(0), RS(0), S(b) })
                          .Op(RET, {})
                          .Op(LABEL_OP, { S(Reg(LABEL, 1)) })
                          .Op(ADD, { R(0), RS(0), CS(0) })
                          .Op(RET, {});
                    } });
   return rows;
}
/* Source modifier numbers (bits 24-27) and the destination's result modifiers. */
enum : uint32_t {
   // These go into the third argument of S. Which of them have an effect depends on the version:
   // the rows below expect the pixel programs of version 3 to ignore several that PS1xRows expects
   // to work.
   MOD_NEGATE = 1, MOD_BIAS = 2, MOD_BIAS_NEGATE = 3, MOD_SIGN = 4, MOD_SIGN_NEGATE = 5,
   MOD_COMPLEMENT = 6, MOD_X2 = 7, MOD_X2_NEGATE = 8, MOD_DZ = 9, MOD_DW = 10, MOD_ABS = 11,
   MOD_ABS_NEGATE = 12, MOD_NOT = 13,
};
// A flag of the destination token, or'ed onto the finished operand because it is not among the
// arguments that the other rows hand to R.
constexpr uint32_t kPartialPrecision = 1u << 21;

/* mov r0, a with one source modifier; by stage, what the modifier gives. */
OpRow
Modified(const char *name, std::vector<Stage> stages, uint32_t modifier,
         std::function<double(double, Stage)> f)
{
   // The expected function takes the stage as well as the value, since one modifier number may act
   // in a vertex program and be dropped in a pixel program. The row itself is a single mov, so
   // nothing but the modifier can change the lanes.
   return { name, stages,
            [modifier](Program &p, uint32_t a, uint32_t, Stage) {
               p.Op(MOV, { R(0), S(a, XYZW, modifier) });
            },
            [f](const Input &in, Stage s) {
               return Vec{ f(in.a[0], s), f(in.a[1], s), f(in.a[2], s), f(in.a[3], s) };
            },
            kInputs };
}

/*
 * The modifiers of versions 2 and 3 (and of the vertex programs of every
 * version): negate, absolute, absolute and negated, not (1 - x) and the
 * vertex programs' bias; the pixel programs of version 2 and 3 drop the
 * ps_1_x modifiers. Saturate and partial precision of the destination.
 */
std::vector<OpRow>
ModifierRows()
{
   std::vector<OpRow> rows;
   const std::vector<Stage> all = { VS30, VS20, VS11, PS30, PS20 };
   rows.push_back(Modified("SourceNegate", all, MOD_NEGATE, [](double a, Stage) { return -a; }));
   rows.push_back(Modified("SourceAbsolute", kSM2Up, MOD_ABS,
                           [](double a, Stage) { return fabs(a); }));
   rows.push_back(Modified("SourceAbsoluteNegated", kSM2Up, MOD_ABS_NEGATE,
                           [](double a, Stage) { return -fabs(a); }));
   // Applied to a float, this modifier is expected to give 1 - x without any clamp: -1.25 becomes
   // 2.25. On booleans and predicates the flow rows use it as a logical negation.
   rows.push_back(Modified("SourceNotOfAFloat", { VS30, PS30 }, MOD_NOT,
                           [](double a, Stage) { return 1 - a; }));
   // The one row here whose result depends on the kind of program: 0.5 becomes 0 in the vertex
   // stages and stays 0.5 in the pixel stages.
   rows.push_back(Modified("SourceBias", { VS30, VS11, PS30, PS20 }, MOD_BIAS,
                           [](double a, Stage s) { return IsVertex(s) ? a - 0.5 : a; }));
   // Each of these expects the input back untouched in both version 3 stages. Inputs such as 2.75
   // and -3.5 make an applied modifier plain to see: times two, for one, would give 5.5 and -7.
   for (auto [name, modifier] : { std::pair{ "SourceSignScaleDropped", MOD_SIGN },
                                  { "SourceComplementDropped", MOD_COMPLEMENT },
                                  { "SourceTimesTwoDropped", MOD_X2 },
                                  { "SourceDivideDropped", MOD_DW } }) {
      rows.push_back(Modified(name, { VS30, PS30 }, modifier, [](double a, Stage) { return a; }));
   }
   /* Each modifier on the second source of an add, beside a plain first. */
   rows.push_back({ "NegatedAbsoluteSecondSource", kSM2Up,
                    [](Program &p, uint32_t a, uint32_t b, Stage) {
                       // Three things act on the second source together: the swizzle wzyx, the
                       // absolute value and the negation after it. In x of the first input that is
                       // 0.5 - |4| = -3.5, and the plain first source must not be touched by any
                       // of them.
                       p.Op(ADD, { R(0), S(a), S(b, Swz(3, 2, 1, 0), MOD_ABS_NEGATE) });
                    },
                    [](const Input &in, Stage) {
                       Vec v;
                       for (int i = 0; i < 4; i++) {
                          v[i] = double(in.a[i]) - fabs(in.b[3 - i]);
                       }
                       return v;
                    },
                    kInputs });
   rows.push_back({ "DestinationSaturate", all,
                    [](Program &p, uint32_t a, uint32_t b, Stage) {
                       // The third argument of R asks for saturation. The clamp applies to the
                       // product and not to the sources: -1.25 * 0.25 gives 0, and in the third
                       // input 2 * 2 gives 1.
                       p.Op(MUL, { R(0, 0xF, true), S(a), S(b) });
                    },
                    [](const Input &in, Stage) {
                       return PerLane(in, [](double a, double b) {
                          return fmin(fmax(a * b, 0.0), 1.0);
                       });
                    },
                    kInputs });
   rows.push_back({ "DestinationSaturateUnderMask", all,
                    [](Program &p, uint32_t a, uint32_t b, Stage) {
                       // Mask 0xA is y and w. The clamp may touch only the lanes that are written,
                       // so x and z keep b as it was, even outside [0, 1]: the first input gives
                       // (1.5, 0, -2, 0).
                       p.Op(MOV, { R(0), S(b) }).Op(MOV, { R(0, 0xA, true), S(a) });
                    },
                    [](const Input &in, Stage) {
                       auto sat = [](double v) { return fmin(fmax(v, 0.0), 1.0); };
                       return Vec{ in.b[0], sat(in.a[1]), in.b[2], sat(in.a[3]) };
                    },
                    kInputs });
   rows.push_back({ "DestinationPartialPrecision", kSM2Up,
                    [](Program &p, uint32_t a, uint32_t b, Stage) {
                       // The flag permits lower precision but does not ask for another value, and
                       // the row expects the same exact sum as a plain add.
                       p.Op(ADD, { R(0) | kPartialPrecision, S(a), S(b) });
                    },
                    [](const Input &in, Stage) {
                       return PerLane(in, [](double a, double b) { return a + b; });
                    },
                    kInputs });
   return rows;
}

/* Inputs of the ps_1_x rows: every lane in [0, 1], eighths and sixteenths. */
const std::vector<Input> kUnitInputs = {
   { { 0.25f, 0.5f, 0.75f, 1 }, { 0.125f, 0.375f, 0.625f, 0.875f } },
   { { 0, 0.0625f, 0.9375f, 0.5f }, { 1, 0.5f, 0, 0.25f } },
   { { 0.6875f, 0.3125f, 0.1875f, 0.8125f }, { 0.5f, 0.5f, 0.5f, 0.5f } },
   { { 0.875f, 0.125f, 0.4375f, 0.5625f }, { 0.25f, 0.75f, 0.125f, 0.0625f } },
};

/* c0 scales by 1/4 and c1 adds 1/2: every modifier's range maps into [0, 1]. */
const std::vector<std::pair<uint32_t, Floats>> kScaleAndOffset = {
   { 0, { 0.25f, 0.25f, 0.25f, 0.25f } }, { 1, { 0.5f, 0.5f, 0.5f, 0.5f } },
};

// One stage for each of the two ps_1_x encodings drawn here. Rows on these stages need inputs and
// results that fit [0, 1], or an expectation that survives the clamp of the output.
const std::vector<Stage> kPS1x = { PS11, PS14 };

/* mad r0, v0 with the modifier, c0, c1: a quarter of the modified value plus a half. */
OpRow
Modified1x(const char *name, uint32_t modifier, std::function<double(double)> f)
{
   // The ps_1_x output cannot show a negative value or one above 1, so the modified value is
   // squeezed before it leaves the program. The extremes are just reached: times two of 1 gives
   // 0.25 * 2 + 0.5 = 1, and its negation gives 0.
   return { name, kPS1x,
            [modifier](Program &p, uint32_t a, uint32_t, Stage) {
               p.Op(MAD, { R(0), S(a, XYZW, modifier), CS(0), CS(1) });
            },
            [f](const Input &in, Stage) {
               Vec v;
               for (int i = 0; i < 4; i++) {
                  v[i] = 0.25 * f(in.a[i]) + 0.5;
               }
               return v;
            },
            kUnitInputs, kScaleAndOffset };
}

/* mov r0, v0 with a result shift (the inputs small enough for x8 to stay below 1). */
OpRow
Shifted1x(const char *name, uint32_t shift, double factor)
{
   // The shift is the fourth argument of R, a four-bit signed field: 1, 2 and 3 multiply by 2, 4
   // and 8, while 15, 14 and 13 stand for -1, -2 and -3 and divide by the same. The caller passes
   // the matching factor. The largest input, 0.125, times 8 reaches exactly 1, so the clamp of the
   // output alters nothing.
   return { name, kPS1x,
            [shift](Program &p, uint32_t a, uint32_t, Stage) {
               p.Op(MOV, { R(0, 0xF, false, shift), S(a) });
            },
            [factor](const Input &in, Stage) {
               return PerLane(in, [factor](double a, double) { return a * factor; });
            },
            { { { 0.0625f, 0.09375f, 0.03125f, 0.125f }, {} },
              { { 0.125f, 0, 0.015625f, 0.1171875f }, {} },
              { { 0.046875f, 0.078125f, 0.109375f, 0.0078125f }, {} } } };
}

/*
 * ps_1_x: the source modifiers (bias, sign scale, complement, times two,
 * each negated too), the result shifts, saturate, the clamps of the
 * constants, the output and texcoord, sub, cnd, cmp, lrp, dp3, dp4, and
 * the divides of ps_1_4's texcrd.
 */
std::vector<OpRow>
PS1xRows()
{
   // The rows here share the names Mul, Dp3, Dp4, Lrp and Cmp with ArithmeticRows. That is allowed
   // because their stages do not overlap, but a lookup has to compare the stage as well as the
   // name.
   std::vector<OpRow> rows;
   rows.push_back(Modified1x("Negate", MOD_NEGATE, [](double a) { return -a; }));
   rows.push_back(Modified1x("Bias", MOD_BIAS, [](double a) { return a - 0.5; }));
   rows.push_back(Modified1x("BiasNegated", MOD_BIAS_NEGATE, [](double a) { return 0.5 - a; }));
   rows.push_back(Modified1x("SignScale", MOD_SIGN, [](double a) { return 2 * a - 1; }));
   rows.push_back(Modified1x("SignScaleNegated", MOD_SIGN_NEGATE,
                             [](double a) { return 1 - 2 * a; }));
   rows.push_back(Modified1x("Complement", MOD_COMPLEMENT, [](double a) { return 1 - a; }));
   rows.push_back(Modified1x("TimesTwo", MOD_X2, [](double a) { return 2 * a; }));
   rows.push_back(Modified1x("TimesTwoNegated", MOD_X2_NEGATE, [](double a) { return -2 * a; }));
   rows.push_back(Shifted1x("ShiftX2", 1, 2));
   rows.push_back(Shifted1x("ShiftX4", 2, 4));
   rows.push_back(Shifted1x("ShiftX8", 3, 8));
   rows.push_back(Shifted1x("ShiftD2", 15, 0.5));
   rows.push_back(Shifted1x("ShiftD4", 14, 0.25));
   rows.push_back(Shifted1x("ShiftD8", 13, 0.125));
   /* A shift with saturate and a write mask: r0 = c2, then mad_x4_sat r0.xw, v0, v1, c3. */
   rows.push_back({ "ShiftSaturatedUnderMask", kPS1x,
                    [](Program &p, uint32_t a, uint32_t b, Stage) {
                       // Mask 0x9 is x and w, and shift 2 multiplies by 4. The mov supplies y and
                       // z, which the masked mad must leave alone.
                       p.Op(MOV, { R(0), CS(2) })
                          .Op(MAD, { R(0, 0x9, true, 2), S(a), S(b), CS(3) });
                    },
                    [](const Input &in, Stage) {
                       // The factor 4 covers the whole of a * b - 0.125, because the shift acts on
                       // the result of the mad, and the clamp follows it. The first input gives 4
                       // * -0.09375, clamped to 0, in x and 4 * 0.75, clamped to 1, in w; x of the
                       // fourth gives 0.375, inside the range.
                       auto f = [](double a, double b) { return fmin(fmax(4 * (a * b - 0.125), 0.0), 1.0); };
                       return Vec{ f(in.a[0], in.b[0]), 0.375, 0.625, f(in.a[3], in.b[3]) };
                    },
                    kUnitInputs,
                    { { 2, { 0.125f, 0.375f, 0.625f, 0.875f } },
                      { 3, { -0.125f, -0.125f, -0.125f, -0.125f } } } });
   /* mov_sat r1, v0_bx2 clamps 2 v0 - 1 below at 0; then a quarter of it plus a half. */
   rows.push_back({ "Saturate", kPS1x,
                    [](Program &p, uint32_t a, uint32_t, Stage) {
                       // The clamp is made on r1 and not on r0, since the output is clamped in any
                       // case and would hide whether the instruction did it. Reading r1 negated
                       // and scaled keeps the difference in sight.
                       p.Op(MOV, { R(1, 0xF, true), S(a, XYZW, MOD_SIGN) })
                          .Op(MAD, { R(0), RS(1, XYZW, MOD_NEGATE), CS(0), CS(1) });
                    },
                    [](const Input &in, Stage) {
                       return PerLane(in, [](double a, double) {
                          // An input of 0.25 becomes -0.5, is clamped to 0 and comes out as 0.5;
                          // without the clamp it would come out as 0.625. An input of 1 comes out
                          // as 0.25.
                          return 0.5 - 0.25 * fmin(fmax(2 * a - 1, 0.0), 1.0);
                       });
                    },
                    kUnitInputs, kScaleAndOffset });
   /* The guest's constants and a def are clamped to [-1, 1]. */
   rows.push_back({ "ConstantsClamped", kPS1x,
                    [](Program &p, uint32_t, uint32_t, Stage) {
                       // Two routes for a constant: c3 is defined in the program's text and c2 is
                       // set through the state. r1 carries the scaled and offset c2, to which the
                       // second mad adds a quarter of c3.
                       p.Def(3, 1.5f, -2, 0.25f, -0.75f)
                          .Op(MAD, { R(1), CS(2), CS(0), CS(1) })
                          .Op(MAD, { R(0), CS(3), CS(0), RS(1) });
                    },
                    [](const Input &, Stage) {
                       // These are the constants after clamping, written out by hand, so they must
                       // follow any change to the def above or to c2 below. In z neither value is
                       // altered, and the result is 0.125 + 0.5 + 0.0625 = 0.6875.
                       const double c2[4] = { 1, -1, 0.5, -0.25 }, c3[4] = { 1, -1, 0.25, -0.75 };
                       Vec v;
                       for (int i = 0; i < 4; i++) {
                          v[i] = 0.25 * c2[i] + 0.5 + 0.25 * c3[i];
                       }
                       return v;
                    },
                    { kUnitInputs[0] },
                    { kScaleAndOffset[0], kScaleAndOffset[1], { 2, { 2, -3, 0.5f, -0.25f } } } });
   /* sub r0, v0, v1: the output is clamped to [0, 1] (RowScene clamps what it expects). */
   rows.push_back(Binary("SubClampedOutput", kPS1x, SUB, [](double a, double b) { return a - b; }));
   // Binary fills in kInputs, whose values reach well outside [0, 1], so the row just added has
   // its inputs replaced. The assignment must directly follow its push_back, as back() means
   // whichever row came last.
   rows.back().inputs = kUnitInputs;
   rows.push_back(Binary("AddClampedOutput", kPS1x, ADD, [](double a, double b) { return a + b; }));
   rows.back().inputs = kUnitInputs;
   rows.push_back(Binary("Mul", kPS1x, MUL, [](double a, double b) { return a * b; }));
   rows.back().inputs = kUnitInputs;
   /* cnd r0, v0, v1, c2: v1 where v0 > 0.5 (not at 0.5), else c2. */
   const Floats c2 = { 0.1875f, 0.8125f, 0.4375f, 0.5625f };
   // The constant is in c2 and is handed both to the register and to the expected function. The y
   // lane of the first input sits on the threshold: 0.5 is not above 0.5, so c2.y = 0.8125 is
   // chosen.
   rows.push_back(Ternary("Cnd", kPS1x, CND, 2, c2,
                          [](double a, double b, double c) { return a > 0.5 ? b : c; }, kUnitInputs));
   /* cmp r0, v0_bx2, v1, c2: v1 where 2 v0 - 1 >= 0 (0.5 included), else c2. */
   rows.push_back({ "Cmp", kPS1x,
                    [](Program &p, uint32_t a, uint32_t b, Stage) {
                       // The sign scale moves the threshold of the comparison with 0 to an input
                       // of 0.5. That value itself now passes, unlike in the cnd row: y of the
                       // first input gives b, 0.375.
                       p.Op(CMP, { R(0), S(a, XYZW, MOD_SIGN), S(b), CS(2) });
                    },
                    [c2](const Input &in, Stage) {
                       Vec v;
                       for (int i = 0; i < 4; i++) {
                          v[i] = 2.0 * in.a[i] - 1 >= 0 ? in.b[i] : c2[i];
                       }
                       return v;
                    },
                    kUnitInputs, { { 2, c2 } } });
   rows.push_back({ "Lrp", kPS1x,
                    [](Program &p, uint32_t a, uint32_t b, Stage) {
                       // Here the weight is the colour v0 and the constant is the last operand,
                       // the other way round from the Lrp row of the later versions. x of the
                       // first input is 0.25 * 0.125 + 0.75 * 0.1875 = 0.171875.
                       p.Op(LRP, { R(0), S(a), S(b), CS(2) });
                    },
                    [c2](const Input &in, Stage) {
                       Vec v;
                       for (int i = 0; i < 4; i++) {
                          v[i] = double(in.a[i]) * in.b[i] + (1 - in.a[i]) * double(c2[i]);
                       }
                       return v;
                    },
                    kUnitInputs, { { 2, c2 } } });
   /* dp3 and dp4 of the signed-scaled colours, a quarter of it plus a half. */
   for (auto [name, op, n] : { std::tuple{ "Dp3", DP3, 3 }, { "Dp4", DP4, 4 } }) {
      rows.push_back({ name, kPS1x,
                       [op = op](Program &p, uint32_t a, uint32_t b, Stage) {
                          // Both sources are mapped from [0, 1] to [-1, 1] first, so the products
                          // can be negative. The dot product goes to r1 because r0 is the clamped
                          // output, and the mad then brings it into range.
                          p.Op(op, { R(1), S(a, XYZW, MOD_SIGN), S(b, XYZW, MOD_SIGN) })
                             .Op(MAD, { R(0), RS(1), CS(0), CS(1) });
                       },
                       [n = n](const Input &in, Stage) {
                          double d = 0;
                          for (int i = 0; i < n; i++) {
                             // For the first input the mapped colours are (-0.5, 0, 0.5, 1) and
                             // (-0.75, -0.25, 0.25, 0.75). dp3 is 0.5 and comes out as 0.625; dp4
                             // is 1.25 and comes out as 0.8125.
                             d += (2.0 * in.a[i] - 1) * (2.0 * in.b[i] - 1);
                          }
                          d = 0.25 * d + 0.5;
                          return Vec{ d, d, d, d };
                       },
                       kUnitInputs, kScaleAndOffset });
   }
   /* ps_1_1's texcoord t0 saturates the coordinates' xyz and sets w to 1. */
   rows.push_back({ "TexcoordSaturates", { PS11 },
                    [](Program &p, uint32_t, uint32_t, Stage) {
                       // The coordinate set has no source operand: the number of the destination
                       // t0 selects it. The mad maps the clamped value into [0.5, 0.75], so that a
                       // value left negative or above 1 would still be visible.
                       p.Op(TEXCOORD_OP, { Dst(TEXTURE, 0) })
                          .Op(MAD, { R(0), S(Reg(TEXTURE, 0)), CS(0), CS(1) });
                    },
                    [](const Input &in, Stage) {
                       auto f = [](double v) { return 0.25 * fmin(fmax(v, 0.0), 1.0) + 0.5; };
                       // w is 0.25 * 1 + 0.5 = 0.75 whatever the coordinate's w was. The first
                       // input gives x = 0.75 from 1.5 clamped to 1, y = 0.5 from -0.5 clamped to
                       // 0, and z = 0.5625.
                       return Vec{ f(in.a[0]), f(in.a[1]), f(in.a[2]), 0.75 };
                    },
                    { { { 1.5f, -0.5f, 0.25f, 3 }, {} }, { { -2, 0.75f, 1, -1 }, {} },
                      { { 0.5f, 4, -0.125f, 0 }, {} } },
                    kScaleAndOffset });
   /* ps_1_4's texcrd r0.xyz, t0 plain and divided by z or w; r0.w from c1. */
   for (auto [name, modifier] : { std::pair{ "Texcrd", 0u }, { "TexcrdDividedByZ", MOD_DZ },
                                  { "TexcrdDividedByW", MOD_DW } }) {
      rows.push_back({ name, { PS14 },
                       [modifier = modifier](Program &p, uint32_t, uint32_t, Stage) {
                          // texcrd writes xyz only, mask 0x7, so w is filled separately under mask
                          // 0x8; otherwise r0.w would be output without ever having been written.
                          p.Op(TEXCOORD_OP, { R(0, 0x7), S(Reg(TEXTURE, 0), XYZW, modifier) })
                             .Op(MOV, { R(0, 0x8), CS(1) });
                       },
                       [modifier = modifier](const Input &in, Stage) {
                          // The divisor is one component of the same coordinates and applies to
                          // all three lanes. (0.375, 0.75, 1.5, 3) gives (0.25, 0.5, 1) when
                          // divided by z and (0.125, 0.25, 0.5) when divided by w; the fourth lane
                          // is c1's 0.5 in each case.
                          const double d = modifier == MOD_DZ   ? in.a[2]
                                           : modifier == MOD_DW ? in.a[3]
                                                                : 1.0;
                          return Vec{ in.a[0] / d, in.a[1] / d, in.a[2] / d, 0.5 };
                       },
                       { { { 0.375f, 0.75f, 1.5f, 3 }, {} }, { { 0.25f, 0.125f, 0.5f, 1 }, {} },
                         { { 0.6f, 0.3f, 2, 4 }, {} }, { { 0.0625f, 0.5f, 0.75f, 1.25f }, {} } },
                       kScaleAndOffset, kApprox });
   }
   return rows;
}
/*
 * texkill: the pixel is discarded (the target keeps its clear, 0) where a
 * tested component is below 0: all four of a register in versions 2 and
 * 3, the stage's coordinates' xyz in ps_1_1.
 */
std::vector<OpRow>
KillRows()
{
   std::vector<OpRow> rows;
   rows.push_back({ "Texkill", kPixel,
                    [](Program &p, uint32_t a, uint32_t b, Stage) {
                       // texkill encodes the register it tests as a destination, so the register
                       // token gets the full write mask, bits 16 to 19, and not the swizzle S
                       // would add. The colour is already in r0 at that point, which leaves the
                       // discard as the only thing that can keep it from the target.
                       p.Op(MOV, { R(0), S(b) }).Op(TEXKILL, { a | 0xF0000u });
                    },
                    [](const Input &in, Stage) {
                       // The test is strictly below 0, so the last input with its -0.0 survives
                       // and shows (3, 2, 1, 0). Four of the others each make a single lane
                       // negative, which checks that none of the components is skipped.
                       const bool killed = in.a[0] < 0 || in.a[1] < 0 || in.a[2] < 0 || in.a[3] < 0;
                       return killed ? Vec{} : Vec{ in.b[0], in.b[1], in.b[2], in.b[3] };
                    },
                    { { { 0.5f, 1, 2, 0 }, { 1, 2, 3, 4 } }, { { -0.5f, 1, 2, 0 }, { 1, 2, 3, 4 } },
                      { { 0.5f, -1, 2, 0 }, { 5, 6, 7, 8 } }, { { 0.5f, 1, -2, 0 }, { 5, 6, 7, 8 } },
                      { { 0.5f, 1, 2, -0.25f }, { 9, 9, 9, 9 } }, { { -0.0f, 0, 0, 0 }, { 3, 2, 1, 0 } } } });
   rows.push_back({ "TexkillOfCoordinates", { PS11 },
                    [](Program &p, uint32_t a, uint32_t, Stage) {
                       // The input reaches this program twice, as the coordinates that are tested
                       // and as the colour that is written, so one expected value can be worked
                       // out from in.a alone.
                       p.Op(TEXKILL, { Dst(TEXTURE, 0) }).Op(MOV, { R(0), S(a) });
                    },
                    [](const Input &in, Stage) {
                       // w is left out of the test: the first input has w = -1 and must survive,
                       // coming back as (0.5, 0.25, 0.75, 0) after the clamp to [0, 1].
                       const bool killed = in.a[0] < 0 || in.a[1] < 0 || in.a[2] < 0;
                       auto sat = [](double v) { return fmin(fmax(v, 0.0), 1.0); };
                       return killed ? Vec{}
                                     : Vec{ sat(in.a[0]), sat(in.a[1]), sat(in.a[2]), sat(in.a[3]) };
                    },
                    { { { 0.5f, 0.25f, 0.75f, -1 }, {} }, { { -0.5f, 0.25f, 0.75f, 1 }, {} },
                      { { 0.5f, -0.25f, 0.75f, 1 }, {} }, { { 0.5f, 0.25f, -0.75f, 1 }, {} },
                      { { 0.125f, 0, 1, 0.5f }, {} } } });
   return rows;
}

/*
 * dsx and dsy of the pixel's position (vPos, whose x grows to the right
 * and y downwards): (1, 0) and (0, 1), whatever the pixel; and of an
 * input constant over the point, 0.
 */
std::vector<OpRow>
DerivativeRows()
{
   std::vector<OpRow> rows;
   // The expected vector is listed beside each opcode: its x and y are the derivative of the
   // position, its z and w that of the constant input. For dsx that makes (1, 0, 0, 0) and for dsy
   // (0, 1, 0, 0).
   for (auto [name, op, d] : { std::tuple{ "DsxOfPosition", DSX, Vec{ 1, 0, 0, 0 } },
                               { "DsyOfPosition", DSY, Vec{ 0, 1, 0, 0 } } }) {
      rows.push_back({ name, { PS30 },
                       [op = op](Program &p, uint32_t a, uint32_t, Stage) {
                          // vPos has to be declared before it is read. The two derivatives share
                          // r0, one under mask 0x3 and one under 0xC, so that one draw checks a
                          // changing and an unchanging source.
                          p.Dcl(0, Dst(MISCTYPE, 0))
                             .Op(op, { R(0, 0x3), S(Reg(MISCTYPE, 0)) })
                             .Op(op, { R(0, 0xC), S(a) });
                       },
                       [d = d](const Input &, Stage) { return d; }, kInputs });
   }
   return rows;
}

std::vector<OpRow>
OpRows()
{
   std::vector<OpRow> rows;
   // A table that is not named in this list is neither drawn nor found by the program list at the
   // end of the file. Each row keeps its own stages, so the order here affects only the order of
   // the tests.
   for (const std::vector<OpRow> &table : { ArithmeticRows(), VertexScalarRows(), FlowRows(), ModifierRows(), PS1xRows(), KillRows(), DerivativeRows() }) {
      rows.insert(rows.end(), table.begin(), table.end());
   }
   return rows;
}

// Expands each row into one scene per stage it lists, so that a failure points to a single
// instruction in a single version.
std::vector<FFScene>
AllRows()
{
   std::vector<FFScene> scenes;
   for (const OpRow &row : OpRows()) {
      for (Stage s : row.stages) {
         scenes.push_back(RowScene(row, s));
      }
   }
   return scenes;
}

// Joins the rig of SceneTest with a scene as parameter, which lets one test body serve every row
// and stage.
class SM3OpTest : public SceneTest, public testing::WithParamInterface<FFScene> {};

// GoogleTest wants parameter names that are unique within the suite and made of letters, digits
// and underscores. The scene's name therefore has to differ between the stages of a row and
// between tables that use the same row name.
std::string
RowName(const testing::TestParamInfo<FFScene> &info)
{
   return info.param.name;
}

/*
 * The frames of every stage, around the row of mov with a swizzle, each
 * program against the assembly of its text; the pass-through programs of
 * the other stage are the same for every row.
 */
SCENE_CHECKED_D3D9_PROGRAMS(SM3OpFrames, [] {
   std::vector<check::Program> out;
   const std::vector<OpRow> rows = ArithmeticRows();
   // The result is dereferenced below without a check, so ArithmeticRows must keep a row of this
   // name.
   const auto mov = std::find_if(rows.begin(), rows.end(), [](const OpRow &r) {
      return std::string(r.name) == "MovSwizzled";
   });
   // Each entry names the committed assembly for the two programs of one stage. The side under
   // test carries the mov and the other side is the pass-through frame.
   const struct {
      Stage stage;
      const char *vs, *ps;
   } frames[] = {
      { VS30, "scene_sm3op_vs_3_0_mov_swizzled", "scene_sm3op_frame_ps_3_0" },
      { VS20, "scene_sm3op_vs_2_0_mov_swizzled", "scene_sm3op_frame_ps_2_0" },
      { VS11, "scene_sm3op_vs_1_1_mov_swizzled", "" },
      { PS30, "scene_sm3op_frame_vs_3_0", "scene_sm3op_ps_3_0_mov_swizzled" },
      { PS20, "scene_sm3op_frame_vs_2_0", "scene_sm3op_ps_2_0_mov_swizzled" },
   };
   for (const auto &f : frames) {
      for (bool vertex : { true, false }) {
         const char *name = vertex ? f.vs : f.ps;
         // An empty name adds no case for that side of the stage.
         if (*name != '\0') {
            // The row is copied into the lambda, because the vector it came from is gone by the
            // time the program is made. RowPrograms builds both programs at once, and vertex picks
            // the one that the name stands for.
            out.push_back({ name, [row = *mov, stage = f.stage, vertex] {
                              std::vector<uint32_t> vs, ps;
                              RowPrograms(row, stage, &vs, &ps);
                              return vertex ? vs : ps;
                           } });
         }
      }
   }
   return out;
});

/*
 * Rows in the version of their own stage, their program against the
 * assembly of its text: every instruction, comparison, flow form and
 * modifier the rows draw, each in one of its versions. Not here: the
 * derivatives of vPos (the assembler declares no vPos), and the rows of
 * the ps_1_x modifiers that a vertex program or a later pixel program
 * drops (bias, sign scale, complement, times two, divide), which the
 * assembler refuses in those versions ("Source modifier ... not supported
 * in this shader version").
 */
SCENE_CHECKED_D3D9_PROGRAMS(SM3OpRows, [] {
   // An entry ties a row and one of its stages to the name of a fixture. The stage must be among
   // those the row lists, and the name must be that of the committed file without its extension,
   // as the assembly test builds its path from it.
   const struct {
      const char *row;
      Stage stage;
      const char *text;
   } listed[] = {
      { "NopThenMov", VS30, "scene_sm3op_vs_3_0_nop_then_mov" },
      { "Add", VS30, "scene_sm3op_vs_3_0_add" },
      { "Sub", VS30, "scene_sm3op_vs_3_0_sub" },
      { "Mul", VS30, "scene_sm3op_vs_3_0_mul" },
      { "Min", VS30, "scene_sm3op_vs_3_0_min" },
      { "Max", VS30, "scene_sm3op_vs_3_0_max" },
      { "Slt", VS30, "scene_sm3op_vs_3_0_slt" },
      { "Sge", VS30, "scene_sm3op_vs_3_0_sge" },
      { "Mad", VS30, "scene_sm3op_vs_3_0_mad" },
      { "Dp3", VS30, "scene_sm3op_vs_3_0_dp3" },
      { "Dp4", VS30, "scene_sm3op_vs_3_0_dp4" },
      { "Lrp", PS30, "scene_sm3op_ps_3_0_lrp" },
      { "Frc", VS30, "scene_sm3op_vs_3_0_frc" },
      { "Abs", VS30, "scene_sm3op_vs_3_0_abs" },
      { "Sgn", VS30, "scene_sm3op_vs_3_0_sgn" },
      { "Rcp", VS30, "scene_sm3op_vs_3_0_rcp" },
      { "Rsq", VS30, "scene_sm3op_vs_3_0_rsq" },
      { "Log", VS30, "scene_sm3op_vs_3_0_log" },
      { "Exp", VS30, "scene_sm3op_vs_3_0_exp" },
      { "Pow", VS30, "scene_sm3op_vs_3_0_pow" },
      { "Lit", VS30, "scene_sm3op_vs_3_0_lit" },
      { "Dst", VS30, "scene_sm3op_vs_3_0_dst" },
      { "Crs", VS30, "scene_sm3op_vs_3_0_crs" },
      { "Nrm", VS30, "scene_sm3op_vs_3_0_nrm" },
      { "M4x4", VS30, "scene_sm3op_vs_3_0_m4x4" },
      { "M4x3", VS30, "scene_sm3op_vs_3_0_m4x3" },
      { "M3x4", VS30, "scene_sm3op_vs_3_0_m3x4" },
      { "M3x3", VS30, "scene_sm3op_vs_3_0_m3x3" },
      { "M3x2", VS30, "scene_sm3op_vs_3_0_m3x2" },
      { "SincosXy", VS30, "scene_sm3op_vs_3_0_sincos_xy" },
      { "SincosX", PS30, "scene_sm3op_ps_3_0_sincos_x" },
      { "SincosY", VS30, "scene_sm3op_vs_3_0_sincos_y" },
      { "Dp2add", PS30, "scene_sm3op_ps_3_0_dp2add" },
      { "Cmp", PS30, "scene_sm3op_ps_3_0_cmp" },
      { "SetpGt", VS30, "scene_sm3op_vs_3_0_setp_gt" },
      { "SetpEq", PS30, "scene_sm3op_ps_3_0_setp_eq" },
      { "SetpGe", VS30, "scene_sm3op_vs_3_0_setp_ge" },
      { "SetpLt", VS30, "scene_sm3op_vs_3_0_setp_lt" },
      { "SetpNe", VS30, "scene_sm3op_vs_3_0_setp_ne" },
      { "SetpLe", VS30, "scene_sm3op_vs_3_0_setp_le" },
      { "AddUnderWriteMask", VS30, "scene_sm3op_vs_3_0_add_under_write_mask" },
      { "Expp", VS30, "scene_sm3op_vs_3_0_expp" },
      { "Logp", VS30, "scene_sm3op_vs_3_0_logp" },
      { "RelativeConstantThroughA0", VS30, "scene_sm3op_vs_3_0_relative_constant_through_a0" },
      { "RelativeConstantThroughA0y", VS30, "scene_sm3op_vs_3_0_relative_constant_through_a0y" },
      { "RepCountsFromIntegerConstants", VS30, "scene_sm3op_vs_3_0_rep_counts_from_integer_constants" },
      { "LoopCounterAddressesConstants", VS30, "scene_sm3op_vs_3_0_loop_counter_addresses_constants" },
      { "BreakcInRep", PS30, "scene_sm3op_ps_3_0_breakc_in_rep" },
      { "IfElseOnBooleanConstants", VS30, "scene_sm3op_vs_3_0_if_else_on_boolean_constants" },
      { "IfcElse", VS30, "scene_sm3op_vs_3_0_ifc_else" },
      { "IfOnAPredicate", PS30, "scene_sm3op_ps_3_0_if_on_apredicate" },
      { "PredicateSwizzledAndNegated", VS30, "scene_sm3op_vs_3_0_predicate_swizzled_and_negated" },
      { "BreakInRep", VS30, "scene_sm3op_vs_3_0_break_in_rep" },
      { "BreakpInRep", VS30, "scene_sm3op_vs_3_0_breakp_in_rep" },
      { "BreakpNegatedInRep", PS30, "scene_sm3op_ps_3_0_breakp_negated_in_rep" },
      { "CallAndCallnz", VS30, "scene_sm3op_vs_3_0_call_and_callnz" },
      { "SourceNegate", VS30, "scene_sm3op_vs_3_0_source_negate" },
      { "SourceAbsolute", PS30, "scene_sm3op_ps_3_0_source_absolute" },
      { "SourceAbsoluteNegated", VS30, "scene_sm3op_vs_3_0_source_absolute_negated" },
      { "NegatedAbsoluteSecondSource", VS30, "scene_sm3op_vs_3_0_negated_absolute_second_source" },
      { "DestinationSaturate", VS30, "scene_sm3op_vs_3_0_destination_saturate" },
      { "DestinationSaturateUnderMask", PS30, "scene_sm3op_ps_3_0_destination_saturate_under_mask" },
      { "DestinationPartialPrecision", PS30, "scene_sm3op_ps_3_0_destination_partial_precision" },
      { "Texkill", PS30, "scene_sm3op_ps_3_0_texkill" },
      { "Negate", PS14, "scene_sm3op_ps_1_4_negate" },
      { "Bias", PS14, "scene_sm3op_ps_1_4_bias" },
      { "BiasNegated", PS14, "scene_sm3op_ps_1_4_bias_negated" },
      { "SignScale", PS14, "scene_sm3op_ps_1_4_sign_scale" },
      { "SignScaleNegated", PS14, "scene_sm3op_ps_1_4_sign_scale_negated" },
      { "Complement", PS14, "scene_sm3op_ps_1_4_complement" },
      { "TimesTwo", PS14, "scene_sm3op_ps_1_4_times_two" },
      { "TimesTwoNegated", PS14, "scene_sm3op_ps_1_4_times_two_negated" },
      { "ShiftX2", PS14, "scene_sm3op_ps_1_4_shift_x2" },
      { "ShiftX4", PS14, "scene_sm3op_ps_1_4_shift_x4" },
      { "ShiftX8", PS14, "scene_sm3op_ps_1_4_shift_x8" },
      { "ShiftD2", PS14, "scene_sm3op_ps_1_4_shift_d2" },
      { "ShiftD4", PS14, "scene_sm3op_ps_1_4_shift_d4" },
      { "ShiftD8", PS14, "scene_sm3op_ps_1_4_shift_d8" },
      { "ShiftSaturatedUnderMask", PS14, "scene_sm3op_ps_1_4_shift_saturated_under_mask" },
      { "Saturate", PS14, "scene_sm3op_ps_1_4_saturate" },
      { "ConstantsClamped", PS14, "scene_sm3op_ps_1_4_constants_clamped" },
      { "SubClampedOutput", PS14, "scene_sm3op_ps_1_4_sub_clamped_output" },
      { "AddClampedOutput", PS14, "scene_sm3op_ps_1_4_add_clamped_output" },
      { "Mul", PS14, "scene_sm3op_ps_1_4_mul" },
      { "Cnd", PS14, "scene_sm3op_ps_1_4_cnd" },
      { "Cmp", PS14, "scene_sm3op_ps_1_4_cmp" },
      { "Lrp", PS14, "scene_sm3op_ps_1_4_lrp" },
      { "Dp3", PS14, "scene_sm3op_ps_1_4_dp3" },
      { "Dp4", PS14, "scene_sm3op_ps_1_4_dp4" },
      { "ExpOfItsScalar", VS11, "scene_sm3op_vs_1_1_exp_of_its_scalar" },
      { "RcpOfItsScalar", VS11, "scene_sm3op_vs_1_1_rcp_of_its_scalar" },
      { "RelativeInputThroughTheLoopCounter", PS30, "scene_sm3op_ps_3_0_relative_input_through_the_loop_counter" },
      { "SincosXyzw", VS30, "scene_sm3op_vs_3_0_sincos_xyzw" },
      { "TexcoordSaturates", PS11, "scene_sm3op_ps_1_1_texcoord_saturates" },
      { "TexkillOfCoordinates", PS11, "scene_sm3op_ps_1_1_texkill_of_coordinates" },
      { "SourceNotOfAFloat", VS30, "scene_sm3op_vs_3_0_source_not_of_afloat" },
      { "Texcrd", PS14, "scene_sm3op_ps_1_4_texcrd" },
      { "TexcrdDividedByZ", PS14, "scene_sm3op_ps_1_4_texcrd_divided_by_z" },
      { "TexcrdDividedByW", PS14, "scene_sm3op_ps_1_4_texcrd_divided_by_w" },
   };
   std::vector<check::Program> out;
   for (const auto &l : listed) {
      out.push_back({ l.text, [row = std::string(l.row), stage = l.stage] {
                        // The rows are built anew whenever a program is asked for, which keeps the
                        // list free of references into tables that no longer exist. The row's name
                        // is held as a string of its own for the comparison below.
                        for (const OpRow &r : OpRows()) {
                           // Name and stage are both needed: Mul with VS30 is the row of
                           // ArithmeticRows, and Mul with PS14 the one of PS1xRows.
                           if (r.name == row && std::count(r.stages.begin(), r.stages.end(), stage)) {
                              std::vector<uint32_t> vs, ps;
                              RowPrograms(r, stage, &vs, &ps);
                              // The program of the row's own stage is the one compared; the
                              // pass-through program of the other side is covered by the frames
                              // above.
                              return IsVertex(stage) ? vs : ps;
                           }
                        }
                        return std::vector<uint32_t>();   /* no such row: the case fails */
                     } });
   }
   return out;
});

} // namespace


TEST_P(SM3OpTest, DrawsItsDefinition)
{
   // The rig has to be running before anything is drawn, and the assertion ends the test here if
   // it is not, with the collected log as the message.
   ASSERT_TRUE(StartRig()) << log.All();
   DrawFF(GetParam());
   // Checked last, so that an OpenGL error raised anywhere during the draw fails the row even if
   // its pixels were right.
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

// The scenes are all built when the tests are registered, before any rig is started, so the
// functions that make rows must not depend on a live context.
INSTANTIATE_TEST_SUITE_P(Rows, SM3OpTest, testing::ValuesIn(AllRows()), RowName);
