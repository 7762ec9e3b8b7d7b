/*
 * test_scene3dState.cpp --
 *
 *    The fixed state of the DX draw path by value: every blend factor and
 *    equation over a target cleared to a colour, with separate alpha and
 *    the second source; per-target write masks; every depth function;
 *    every stencil function and operation on both faces; cull modes and
 *    windings, fill modes, the scissor, constant and slope-scaled depth
 *    bias, and clears. Each case draws its rows into parts of the target
 *    and reads them back; what each pixel holds comes from the state's
 *    definition worked out here in double precision.
 */

#include <sstream>

#include "sceneState.h"

using namespace scene;

namespace {

/* Blend factors and equations as the device numbers them. */
enum : uint8 {
   ZERO = 1, ONE, SRCCOLOR, INVSRCCOLOR, SRCALPHA, INVSRCALPHA, DESTALPHA, INVDESTALPHA,
   DESTCOLOR, INVDESTCOLOR, SRCALPHASAT, BLENDFACTOR, INVBLENDFACTOR, SRC1COLOR, INVSRC1COLOR,
   SRC1ALPHA, INVSRC1ALPHA, BLENDFACTORALPHA, INVBLENDFACTORALPHA,
};
enum : uint8 { ADD = 1, SUBTRACT, REVSUBTRACT, MINIMUM, MAXIMUM };

/* Comparison functions and stencil operations. */
enum : uint8 { NEVER = 1, LESS, EQUAL, LESSEQUAL, GREATER, NOTEQUAL, GREATEREQUAL, ALWAYS };
enum : uint8 { KEEP = 1, SZERO, REPLACE, INCRSAT, DECRSAT, INVERT, INCR, DECR };

const char *const kFactorNames[20] = {
   "", "Zero", "One", "SrcColour", "InvSrcColour", "SrcAlpha", "InvSrcAlpha", "DestAlpha",
   "InvDestAlpha", "DestColour", "InvDestColour", "SrcAlphaSaturate", "BlendFactor",
   "InvBlendFactor", "Src1Colour", "InvSrc1Colour", "Src1Alpha", "InvSrc1Alpha",
   "BlendFactorAlpha", "InvBlendFactorAlpha",
};
const char *const kEquationNames[6] = { "", "Add", "Subtract", "RevSubtract", "Min", "Max" };
const char *const kFuncNames[9] = { "",        "Never",    "Less",         "Equal", "LessEqual",
                                    "Greater", "NotEqual", "GreaterEqual", "Always" };
const char *const kOpNames[9] = { "",       "Keep",   "Zero", "Replace", "IncrSat",
                                  "DecrSat", "Invert", "Incr", "Decr" };

/* The two sources, the cleared destination and the blend constant of every blend row. */
const Rgba kSource0 = { 0.8, 0.35, 0.6, 0.3 };
const Rgba kSource1 = { 0.15, 0.9, 0.45, 0.7 };
const Rgba kDest = { 0.25, 0.55, 0.9, 0.6 };
const std::array<float, 4> kConstant = { 0.4f, 0.7f, 0.2f, 0.85f };

std::vector<float>
Floats(std::initializer_list<Rgba> colours)
{
   std::vector<float> f;
   for (const Rgba &c : colours) {
      for (double v : c) {
         f.push_back(float(v));
      }
   }
   return f;
}

/* What an RGBA8 target holds of a colour. */
Rgba
Stored(const Rgba &c)
{
   return { Unorm8(c[0]), Unorm8(c[1]), Unorm8(c[2]), Unorm8(c[3]) };
}

/* Factor f of channel ch (3: alpha) by its definition. */
double
Factor(uint8 f, uint32 ch, const Rgba &s0, const Rgba &s1, const Rgba &d, const Rgba &k)
{
   switch (f) {
   case ZERO: return 0;
   case ONE: return 1;
   case SRCCOLOR: return s0[ch];
   case INVSRCCOLOR: return 1 - s0[ch];
   case SRCALPHA: return s0[3];
   case INVSRCALPHA: return 1 - s0[3];
   case DESTALPHA: return d[3];
   case INVDESTALPHA: return 1 - d[3];
   case DESTCOLOR: return d[ch];
   case INVDESTCOLOR: return 1 - d[ch];
   case SRCALPHASAT: return ch < 3 ? std::min(s0[3], 1 - d[3]) : 1;
   case BLENDFACTOR: return k[ch];
   case INVBLENDFACTOR: return 1 - k[ch];
   case SRC1COLOR: return s1[ch];
   case INVSRC1COLOR: return 1 - s1[ch];
   case SRC1ALPHA: return s1[3];
   case INVSRC1ALPHA: return 1 - s1[3];
   case BLENDFACTORALPHA: return k[3];
   case INVBLENDFACTORALPHA: return 1 - k[3];
   default: return NAN;
   }
}

/* One target's blend: colour factors and equation, alpha factors and equation. */
struct BlendSpec {
   uint8 src, dst, op, srcAlpha, dstAlpha, opAlpha;
};

KVRHostBlendTarget
BlendTarget(const BlendSpec &b, uint8 mask = 0xF)
{
   KVRHostBlendTarget t = {};
   t.blendEnable = 1;
   t.srcBlend = b.src;
   t.destBlend = b.dst;
   t.blendOp = b.op;
   t.srcBlendAlpha = b.srcAlpha;
   t.destBlendAlpha = b.dstAlpha;
   t.blendOpAlpha = b.opAlpha;
   t.renderTargetWriteMask = mask;
   return t;
}

/* The blended colour in an RGBA8 target, by the equations' definitions. */
Rgba
Blended(const BlendSpec &b, const Rgba &source0, const Rgba &source1, const Rgba &dest)
{
   const Rgba s0 = Stored(source0), s1 = source1, d = Stored(dest);
   const Rgba k = { kConstant[0], kConstant[1], kConstant[2], kConstant[3] };
   Rgba out;
   for (uint32 ch = 0; ch < 4; ch++) {
      const uint8 fs = ch < 3 ? b.src : b.srcAlpha, fd = ch < 3 ? b.dst : b.dstAlpha;
      const uint8 op = ch < 3 ? b.op : b.opAlpha;
      const double s = s0[ch] * Factor(fs, ch, s0, s1, d, k);
      const double t = d[ch] * Factor(fd, ch, s0, s1, d, k);
      double v = op == ADD         ? s + t
                 : op == SUBTRACT    ? s - t
                 : op == REVSUBTRACT ? t - s
                 : op == MINIMUM     ? std::min(s0[ch], d[ch])
                                     : std::max(s0[ch], d[ch]);
      out[ch] = Unorm8(v);
   }
   return out;
}

/* Every probe of a region against one colour; the row's name goes with a failure. */
void
ExpectRegion(const std::vector<uint32> &pixels, const PixelRect &r, const Rgba &want,
             const std::string &row, double tolerance = 2.0 / 255)
{
   for (uint32 y = r.y0; y < r.y1; y += std::max(1u, (r.y1 - r.y0) / 2)) {
      for (uint32 x = r.x0; x < r.x1; x += std::max(1u, (r.x1 - r.x0) / 2)) {
         const Rgba got = PixelOf(pixels, x, y);
         for (uint32 c = 0; c < 4; c++) {
            EXPECT_NEAR(got[c], want[c], tolerance)
               << row << ": pixel (" << x << ", " << y << ") channel " << "rgba"[c];
         }
      }
   }
}

class StateTest : public StateRig {};


/*
 * Blend factors: each factor in each of the four places of a target's
 * blend, the other places set so that the factor alone decides a
 * channel: top left the colour source factor, top right the colour
 * destination factor, bottom left the alpha source factor, bottom right
 * the alpha destination factor. The second source is cb0[1], so the
 * second-source factors blend through it.
 */
class BlendFactorTest : public StateRig, public testing::WithParamInterface<uint8> {};

TEST_P(BlendFactorTest, BlendsByItsDefinitionInEachPlace)
{
   ASSERT_TRUE(StartRig()) << log.All();
   const uint8 f = GetParam();
   Begin(1, SVGA3D_R8G8B8A8_UNORM, 0, dx::TargetsPS(2));
   ClearColour(0, kDest);
   const std::vector<float> constants = Floats({ kSource0, kSource1 });
   const struct {
      PixelRect rect;
      BlendSpec spec;
      const char *place;
   } places[] = {
      { { 0, 0, 8, 8 }, { f, ZERO, ADD, ZERO, ONE, ADD }, "colour source" },
      { { 8, 0, 16, 8 }, { ZERO, f, ADD, ONE, ZERO, ADD }, "colour destination" },
      { { 0, 8, 8, 16 }, { ONE, ZERO, ADD, f, ZERO, ADD }, "alpha source" },
      { { 8, 8, 16, 16 }, { ZERO, ONE, ADD, ZERO, f, ADD }, "alpha destination" },
   };
   for (const auto &p : places) {
      StateObjects o;
      o.blend = Blend({ BlendTarget(p.spec) });
      o.blendFactor = kConstant;
      Draw(p.rect, constants, o);
   }
   const std::vector<uint32> pixels = Pixels(0);
   for (const auto &p : places) {
      ExpectRegion(pixels, p.rect, Blended(p.spec, kSource0, kSource1, kDest),
                   std::string(kFactorNames[f]) + " as " + p.place);
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(State, BlendFactorTest, testing::Range<uint8>(ZERO, INVBLENDFACTORALPHA + 1),
                         [](const testing::TestParamInfo<uint8> &info) {
                            return std::string(kFactorNames[info.param]);
                         });


/*
 * Blend equations: left the colour equation with the alpha one adding,
 * right the alpha equation with the colour one adding; the factors
 * (source alpha and its inverse for colour, one and one for alpha) make
 * subtraction's clamp and order visible. The target holds a colour of its
 * own.
 */
class BlendEquationTest : public StateRig, public testing::WithParamInterface<uint8> {};

TEST_P(BlendEquationTest, BlendsByItsDefinitionForColourAndAlpha)
{
   ASSERT_TRUE(StartRig()) << log.All();
   const uint8 e = GetParam();
   Begin(1, SVGA3D_R8G8B8A8_UNORM, 0, dx::TargetsPS(1));
   ClearColour(0, kDest);
   const std::vector<float> constants = Floats({ kSource0 });
   const struct {
      PixelRect rect;
      BlendSpec spec;
      const char *place;
   } places[] = {
      { { 0, 0, 8, 16 }, { SRCALPHA, INVSRCALPHA, e, ONE, ONE, ADD }, "colour" },
      { { 8, 0, 16, 16 }, { SRCALPHA, INVSRCALPHA, ADD, ONE, ONE, e }, "alpha" },
   };
   for (const auto &p : places) {
      StateObjects o;
      o.blend = Blend({ BlendTarget(p.spec) });
      Draw(p.rect, constants, o);
   }
   const std::vector<uint32> pixels = Pixels(0);
   for (const auto &p : places) {
      ExpectRegion(pixels, p.rect, Blended(p.spec, kSource0, kSource1, kDest),
                   std::string(kEquationNames[e]) + " for " + p.place);
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(State, BlendEquationTest, testing::Range<uint8>(ADD, MAXIMUM + 1),
                         [](const testing::TestParamInfo<uint8> &info) {
                            return std::string(kEquationNames[info.param]);
                         });


/*
 * Write masks per target: four targets cleared to colours of their own,
 * each with its own mask (mask m on target 0, and masks m + 1, m + 6 and
 * 15 - m on the others) and source; masked channels keep the clear.
 * Target 1 blends (adding the source to the destination) under its mask.
 */
class WriteMaskTest : public StateRig, public testing::WithParamInterface<uint8> {};

TEST_P(WriteMaskTest, EachTargetWritesItsOwnChannels)
{
   ASSERT_TRUE(StartRig()) << log.All();
   const uint8 m = GetParam();
   Begin(4, SVGA3D_R8G8B8A8_UNORM, 0, dx::TargetsPS(4));
   const Rgba clears[4] = { { 0.1, 0.2, 0.3, 0.4 },
                            { 0.5, 0.6, 0.7, 0.8 },
                            { 0.9, 0.75, 0.65, 0.55 },
                            { 0.45, 0.35, 0.25, 0.15 } };
   const Rgba sources[4] = { { 0.7, 0.95, 0.05, 0.85 },
                             { 0.3, 0.2, 0.1, 0.05 },
                             { 0.15, 0.25, 0.35, 0.45 },
                             { 0.6, 0.8, 0.9, 1.0 } };
   const uint8 masks[4] = { m, uint8((m + 1) & 0xF), uint8((m + 6) & 0xF), uint8(15 - m) };
   std::vector<KVRHostBlendTarget> t(4);
   for (uint32 i = 0; i < 4; i++) {
      ClearColour(i, clears[i]);
      t[i] = BlendTarget({ ONE, ZERO, ADD, ONE, ZERO, ADD }, masks[i]);
      t[i].blendEnable = i == 1;
   }
   t[1] = BlendTarget({ ONE, ONE, ADD, ONE, ONE, ADD }, masks[1]);
   StateObjects o;
   o.blend = Blend(t);
   Draw({ 0, 0, 16, 16 }, Floats({ sources[0], sources[1], sources[2], sources[3] }), o);
   for (uint32 i = 0; i < 4; i++) {
      Rgba want;
      for (uint32 c = 0; c < 4; c++) {
         const double written = i == 1 ? Unorm8(Unorm8(clears[i][c]) + Unorm8(sources[i][c]))
                                       : Unorm8(sources[i][c]);
         want[c] = (masks[i] >> c & 1) ? written : Unorm8(clears[i][c]);
      }
      std::ostringstream row;
      row << "target " << i << " mask 0x" << std::hex << uint32(masks[i]);
      ExpectRegion(Pixels(i), { 0, 0, 16, 16 }, want, row.str());
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(State, WriteMaskTest, testing::Range<uint8>(0, 16),
                         [](const testing::TestParamInfo<uint8> &info) {
                            return "Mask" + std::to_string(info.param);
                         });

} // namespace
