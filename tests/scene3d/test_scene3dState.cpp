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

#include "sceneProgramCheck.h"
#include "sceneState.h"

using namespace scene;
using namespace scene::state;

namespace {

class StateTest : public StateRig {};


/* A blend drawn into one rectangle of the target, and the row it stands for. */
struct BlendPlace {
   PixelRect rect;
   BlendSpec spec;
   std::string row;
};

/*
 * Each place drawn with its blend over target 0 (cleared to kDest), the
 * sources cb0[0] and cb0[1], then read back against the blend's definition.
 */
class BlendRig : public StateRig {
protected:
   void DrawPlaces(const std::vector<BlendPlace> &places)
   {
      ClearColour(0, kDest);
      for (const BlendPlace &p : places) {
         StateObjects o;
         o.blend = Blend({ BlendTarget(p.spec) });
         o.blendFactor = kConstant;
         Draw(p.rect, Floats({ kSource0, kSource1 }), o);
      }
      const std::vector<uint32> pixels = Pixels(0);
      for (const BlendPlace &p : places) {
         ExpectRegion(pixels, p.rect, Blended(p.spec, kSource0, kSource1, kDest), p.row);
      }
   }
};

/*
 * Blend factors: each factor in each of the four places of a target's
 * blend, the other places set so that the factor alone decides a
 * channel: top left the colour source factor, top right the colour
 * destination factor, bottom left the alpha source factor, bottom right
 * the alpha destination factor. The second source is cb0[1], so the
 * second-source factors blend through it.
 */
class BlendFactorTest : public BlendRig, public testing::WithParamInterface<uint8> {};

TEST_P(BlendFactorTest, BlendsByItsDefinitionInEachPlace)
{
   ASSERT_TRUE(StartRig()) << log.All();
   const uint8 f = GetParam();
   const std::string name = kFactorNames[f];
   Begin(1, SVGA3D_R8G8B8A8_UNORM, 0, dx::TargetsPS(2));
   DrawPlaces({
      { { 0, 0, 8, 8 }, { f, ZERO, ADD, ZERO, ONE, ADD }, name + " as colour source" },
      { { 8, 0, 16, 8 }, { ZERO, f, ADD, ONE, ZERO, ADD }, name + " as colour destination" },
      { { 0, 8, 8, 16 }, { ONE, ZERO, ADD, f, ZERO, ADD }, name + " as alpha source" },
      { { 8, 8, 16, 16 }, { ZERO, ONE, ADD, ZERO, f, ADD }, name + " as alpha destination" },
   });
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
class BlendEquationTest : public BlendRig, public testing::WithParamInterface<uint8> {};

TEST_P(BlendEquationTest, BlendsByItsDefinitionForColourAndAlpha)
{
   ASSERT_TRUE(StartRig()) << log.All();
   const uint8 e = GetParam();
   const std::string name = kEquationNames[e];
   Begin(1, SVGA3D_R8G8B8A8_UNORM, 0, dx::TargetsPS(2));
   DrawPlaces({
      { { 0, 0, 8, 16 }, { SRCALPHA, INVSRCALPHA, e, ONE, ONE, ADD }, name + " for colour" },
      { { 8, 0, 16, 16 }, { SRCALPHA, INVSRCALPHA, ADD, ONE, ONE, e }, name + " for alpha" },
   });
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

const Rgba kDrawn = { 0.2, 0.8, 0.4, 1.0 };
const Rgba kCleared = { 0.6, 0.1, 0.3, 0.5 };

/* The stencil bytes of a D24_UNORM_S8_UINT read-back: bits 24-31 of each texel. */
std::vector<uint32>
StencilOf(const std::vector<uint8> &bytes)
{
   std::vector<uint32> s;
   for (uint32 i = 0; i < kSize * kSize; i++) {
      s.push_back(bytes[4 * i + 3]);
   }
   return s;
}


/*
 * Depth functions against a depth target cleared to 0.5 (32-bit float):
 * the top half drawn with depth (x + 0.5) / 16 in column x, the bottom
 * half at 0.5 exactly, with depth writes on; a pixel shows the drawn
 * colour and holds the drawn depth where the function passes. A second
 * draw with writes off and an always-passing test leaves every depth.
 */
class DepthFuncTest : public StateRig, public testing::WithParamInterface<uint8> {};

TEST_P(DepthFuncTest, PassesAndWritesByItsDefinition)
{
   ASSERT_TRUE(StartRig()) << log.All();
   const uint8 func = GetParam();
   Begin(1, SVGA3D_R8G8B8A8_UNORM, SVGA3D_D32_FLOAT, dx::TargetsPS(1));
   ClearColour(0, kCleared);
   ClearDepthStencil(2, 0.5f, 0);
   StateObjects o;
   o.depth = DepthStencil(1, 1, func, 0, 0xFF, 0xFF, { KEEP, KEEP, KEEP, ALWAYS },
                          { KEEP, KEEP, KEEP, ALWAYS });
   Draw({ 0, 0, 16, 8 }, Floats({ kDrawn }), o, 0.0, 1.0);
   Draw({ 0, 8, 16, 16 }, Floats({ kDrawn }), o, 0.5);
   StateObjects noWrite;
   noWrite.depth = DepthStencil(1, 0, ALWAYS, 0, 0xFF, 0xFF, { KEEP, KEEP, KEEP, ALWAYS },
                                { KEEP, KEEP, KEEP, ALWAYS });
   noWrite.blend = Blend({ BlendTarget({ ONE, ZERO, ADD, ONE, ZERO, ADD }, 0) });
   Draw({ 0, 0, 16, 16 }, Floats({ kDrawn }), noWrite, 0.125);
   const std::vector<uint32> pixels = Pixels(0);
   const std::vector<uint8> bytes = DepthStencilBytes(SVGA3D_D32_FLOAT, 4);
   for (uint32 y : { 0u, 7u, 8u, 15u }) {
      for (uint32 x : { 0u, 5u, 7u, 8u, 10u, 15u }) {
         const double z = y < 8 ? (x + 0.5) / 16 : 0.5;
         const bool pass = Compare(func, z, 0.5);
         std::ostringstream row;
         row << kFuncNames[func] << " at depth " << z;
         ExpectRegion(pixels, { x, y, x + 1, y + 1 }, pass ? kDrawn : Stored(kCleared),
                      row.str());
         float stored;
         memcpy(&stored, &bytes[4 * (y * kSize + x)], 4);
         EXPECT_NEAR(stored, pass ? z : 0.5, 1e-6) << row.str() << ": stored depth";
      }
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(State, DepthFuncTest, testing::Range<uint8>(NEVER, ALWAYS + 1),
                         [](const testing::TestParamInfo<uint8> &info) {
                            return std::string(kFuncNames[info.param]);
                         });


/*
 * Stencil operations on both faces: for a stored value of 0, 0x5A and
 * 0xFF (cleared), a band of rows for each place of the operation (the
 * stencil test failing, the depth test failing, both passing), the left
 * half drawn facing the viewer and the right half facing away. The front
 * face has the row's operation in that place and the back face the next
 * operation; the other places keep (or invert, beside keep). The stencil
 * values are read back.
 */
class StencilOpTest : public StateRig, public testing::WithParamInterface<uint8> {};

TEST_P(StencilOpTest, ChangesTheStencilByItsDefinitionOnBothFaces)
{
   ASSERT_TRUE(StartRig()) << log.All();
   const uint8 op = GetParam(), backOp = uint8(op % 8 + 1);
   constexpr uint32 ref = 0x3C;
   Begin(1, SVGA3D_R8G8B8A8_UNORM, SVGA3D_D24_UNORM_S8_UINT, dx::TargetsPS(1));
   const struct {
      uint32 slot;     /* 0 stencil fail, 1 depth fail, 2 pass */
      PixelRect band;
      uint8 stencilFunc, depthFunc;
      const char *place;
   } places[] = {
      { 0, { 0, 0, 16, 5 }, NEVER, ALWAYS, "stencil fail" },
      { 1, { 0, 5, 16, 10 }, ALWAYS, NEVER, "depth fail" },
      { 2, { 0, 10, 16, 16 }, ALWAYS, ALWAYS, "pass" },
   };
   for (uint32 initial : { 0x00u, 0x5Au, 0xFFu }) {
      ClearDepthStencil(6, 0.5f, uint16(initial));
      for (const auto &p : places) {
         std::array<uint8, 4> front = { op == KEEP ? INVERT : KEEP, op == KEEP ? INVERT : KEEP,
                                        op == KEEP ? INVERT : KEEP, p.stencilFunc };
         std::array<uint8, 4> back = { backOp == KEEP ? INVERT : KEEP,
                                       backOp == KEEP ? INVERT : KEEP,
                                       backOp == KEEP ? INVERT : KEEP, p.stencilFunc };
         front[p.slot] = op;
         back[p.slot] = backOp;
         StateObjects o;
         o.depth = DepthStencil(1, 0, p.depthFunc, 1, 0xFF, 0xFF, front, back);
         o.stencilRef = ref;
         const PixelRect &b = p.band;
         Draw({ 0, b.y0, 8, b.y1 }, Floats({ kDrawn }), o);
         Draw({ 8, b.y0, 16, b.y1 }, Floats({ kDrawn }), o, 0.5, -1, true);
      }
      const std::vector<uint32> stencil =
         StencilOf(DepthStencilBytes(SVGA3D_D24_UNORM_S8_UINT, 4));
      for (const auto &p : places) {
         for (uint32 y : { p.band.y0, p.band.y1 - 1 }) {
            for (uint32 x : { 0u, 7u, 8u, 15u }) {
               const bool front = x < 8;
               const uint32 want = StencilOp(front ? op : backOp, initial, ref);
               EXPECT_EQ(stencil[y * kSize + x], want)
                  << kOpNames[front ? op : backOp] << " on " << (front ? "front" : "back")
                  << " face, " << p.place << ", stored 0x" << std::hex << initial
                  << ": pixel (" << std::dec << x << ", " << y << ")";
            }
         }
      }
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(State, StencilOpTest, testing::Range<uint8>(KEEP, DECR + 1),
                         [](const testing::TestParamInfo<uint8> &info) {
                            return std::string(kOpNames[info.param]);
                         });


/*
 * Stencil functions on both faces: columns 0-4 hold 0x41, 5-10 0x80 and
 * 11-15 0xC3 (replaced by draws through a full write mask); the test draw
 * compares reference 0x80 under read mask 0xF0, the top half facing the
 * viewer with the row's function, the bottom half facing away with the
 * next one; where it passes the pixel shows the drawn colour and the
 * stored value is replaced through write mask 0x0F.
 */
class StencilFuncTest : public StateRig, public testing::WithParamInterface<uint8> {};

TEST_P(StencilFuncTest, ComparesByItsDefinitionOnBothFaces)
{
   ASSERT_TRUE(StartRig()) << log.All();
   const uint8 func = GetParam(), backFunc = uint8(func % 8 + 1);
   constexpr uint32 ref = 0x80, readMask = 0xF0, writeMask = 0x0F;
   Begin(1, SVGA3D_R8G8B8A8_UNORM, SVGA3D_D24_UNORM_S8_UINT, dx::TargetsPS(1));
   ClearColour(0, kCleared);
   ClearDepthStencil(6, 0.5f, 0x41);
   const uint32 values[3] = { 0x41, 0x80, 0xC3 };
   const PixelRect columns[3] = { { 0, 0, 5, 16 }, { 5, 0, 11, 16 }, { 11, 0, 16, 16 } };
   StateObjects hidden;
   hidden.blend = Blend({ BlendTarget({ ONE, ZERO, ADD, ONE, ZERO, ADD }, 0) });
   for (uint32 i = 1; i < 3; i++) {
      hidden.depth = DepthStencil(0, 0, ALWAYS, 1, 0xFF, 0xFF, { KEEP, KEEP, REPLACE, ALWAYS },
                                  { KEEP, KEEP, REPLACE, ALWAYS });
      hidden.stencilRef = values[i];
      Draw(columns[i], Floats({ kDrawn }), hidden);
   }
   StateObjects o;
   o.depth = DepthStencil(0, 0, ALWAYS, 1, readMask, writeMask, { KEEP, KEEP, REPLACE, func },
                          { KEEP, KEEP, REPLACE, backFunc });
   o.stencilRef = ref;
   Draw({ 0, 0, 16, 8 }, Floats({ kDrawn }), o);
   Draw({ 0, 8, 16, 16 }, Floats({ kDrawn }), o, 0.5, -1, true);
   const std::vector<uint32> pixels = Pixels(0);
   const std::vector<uint32> stencil = StencilOf(DepthStencilBytes(SVGA3D_D24_UNORM_S8_UINT, 4));
   for (uint32 i = 0; i < 3; i++) {
      for (uint32 y : { 0u, 7u, 8u, 15u }) {
         for (uint32 x : { columns[i].x0, columns[i].x1 - 1 }) {
            const uint8 f = y < 8 ? func : backFunc;
            const bool pass = Compare(f, ref & readMask, values[i] & readMask);
            std::ostringstream row;
            row << kFuncNames[f] << " on " << (y < 8 ? "front" : "back") << " face, stored 0x"
                << std::hex << values[i];
            ExpectRegion(pixels, { x, y, x + 1, y + 1 }, pass ? kDrawn : Stored(kCleared),
                         row.str());
            const uint32 want = pass ? (values[i] & ~writeMask) | (ref & writeMask) : values[i];
            EXPECT_EQ(stencil[y * kSize + x], want) << row.str() << ": stored value";
         }
      }
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(State, StencilFuncTest, testing::Range<uint8>(NEVER, ALWAYS + 1),
                         [](const testing::TestParamInfo<uint8> &info) {
                            return std::string(kFuncNames[info.param]);
                         });


/*
 * Cull modes and windings: the left half wound clockwise on the screen,
 * the right half counter-clockwise; which one is front follows the
 * row's winding, and the cull mode removes none, the front or the back.
 */
struct CullRow {
   const char *name;
   uint32 cull;    /* 1 none, 2 front, 3 back */
   uint32 frontCCW;
};

class CullTest : public StateRig, public testing::WithParamInterface<CullRow> {};

TEST_P(CullTest, DrawsTheFacesItKeeps)
{
   ASSERT_TRUE(StartRig()) << log.All();
   const CullRow &r = GetParam();
   Begin(1, SVGA3D_R8G8B8A8_UNORM, 0, dx::TargetsPS(1));
   ClearColour(0, kCleared);
   StateObjects o;
   o.raster = Raster(3, r.cull, r.frontCCW);
   Draw({ 0, 0, 8, 16 }, Floats({ kDrawn }), o);
   Draw({ 8, 0, 16, 16 }, Floats({ kDrawn }), o, 0.5, -1, true);
   const std::vector<uint32> pixels = Pixels(0);
   for (bool ccw : { false, true }) {
      const bool front = ccw == (r.frontCCW != 0);
      const bool drawn = r.cull == 1 || (r.cull == 2 && !front) || (r.cull == 3 && front);
      ExpectRegion(pixels, ccw ? PixelRect{ 8, 0, 16, 16 } : PixelRect{ 0, 0, 8, 16 },
                   drawn ? kDrawn : Stored(kCleared),
                   std::string(r.name) + (ccw ? ", counter-clockwise half" : ", clockwise half"));
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(State, CullTest,
                         testing::Values(CullRow{ "NoneFrontClockwise", 1, 0 },
                                         CullRow{ "NoneFrontCounterClockwise", 1, 1 },
                                         CullRow{ "FrontFrontClockwise", 2, 0 },
                                         CullRow{ "FrontFrontCounterClockwise", 2, 1 },
                                         CullRow{ "BackFrontClockwise", 3, 0 },
                                         CullRow{ "BackFrontCounterClockwise", 3, 1 }),
                         [](const testing::TestParamInfo<CullRow> &info) {
                            return std::string(info.param.name);
                         });


/*
 * Fill modes: a rectangle between the centres of pixels (2, 2) and
 * (13, 13) drawn solid fills it; in wireframe only its edges and the
 * strip's diagonal (x + y = 15) are drawn.
 */
TEST_F(StateTest, SolidAndWireframeFill)
{
   ASSERT_TRUE(StartRig()) << log.All();
   Begin(2, SVGA3D_R8G8B8A8_UNORM, 0, dx::TargetsPS(1));
   for (uint32 fill : { 3u, 2u }) {
      const uint32 t = fill == 3 ? 0 : 1;
      ClearColour(t, kCleared);
      state->renderTargetViewIds[0] = rtvs[t];
      dirty.flags |= DX_DIRTY_RENDER_TARGETS;
      dirty.renderTargetCount = std::max<uint8>(dirty.renderTargetCount, 1);
      StateObjects o;
      o.raster = Raster(fill, 1, 0);
      Draw({ 2, 2, 14, 14 }, Floats({ kDrawn }), o, 0.5, -1, false, true);
   }
   const std::vector<uint32> solid = Pixels(0), wire = Pixels(1);
   ExpectRegion(solid, { 3, 3, 13, 13 }, kDrawn, "solid inside");
   ExpectRegion(solid, { 0, 0, 16, 2 }, Stored(kCleared), "solid outside");
   for (auto [x, y] : { std::pair{ 8u, 2u }, { 2u, 8u }, { 13u, 6u }, { 6u, 13u }, { 7u, 8u } }) {
      ExpectRegion(wire, { x, y, x + 1, y + 1 }, kDrawn, "wireframe edge");
   }
   for (auto [x, y] : { std::pair{ 5u, 5u }, { 10u, 10u }, { 4u, 9u }, { 11u, 6u }, { 0u, 0u } }) {
      ExpectRegion(wire, { x, y, x + 1, y + 1 }, Stored(kCleared), "wireframe inside");
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


/*
 * The scissor: with it on, a full-target draw lands only in the
 * rectangle [3, 11) x [5, 13); with it off in a second target, the
 * rectangle does not matter.
 */
TEST_F(StateTest, ScissorOnAndOff)
{
   ASSERT_TRUE(StartRig()) << log.All();
   Begin(2, SVGA3D_R8G8B8A8_UNORM, 0, dx::TargetsPS(1));
   state->scissorRects[0] = { 3, 5, 11, 13 };
   dirty.flags |= DX_DIRTY_SCISSOR_RECTS;
   dirty.scissorRectCount = std::max<uint8>(dirty.scissorRectCount, 1);
   for (bool on : { true, false }) {
      const uint32 t = on ? 0 : 1;
      ClearColour(t, kCleared);
      state->renderTargetViewIds[0] = rtvs[t];
      dirty.flags |= DX_DIRTY_RENDER_TARGETS;
      dirty.renderTargetCount = std::max<uint8>(dirty.renderTargetCount, 1);
      StateObjects o;
      o.raster = Raster(3, 1, 0, 0, 0, on);
      Draw({ 0, 0, 16, 16 }, Floats({ kDrawn }), o);
   }
   const PixelRect inside = { 3, 5, 11, 13 };
   const std::vector<uint32> scissored = Pixels(0), whole = Pixels(1);
   for (uint32 y = 0; y < kSize; y++) {
      for (uint32 x = 0; x < kSize; x++) {
         ExpectRegion(scissored, { x, y, x + 1, y + 1 },
                      inside.Holds(x, y) ? kDrawn : Stored(kCleared), "scissor on");
      }
   }
   ExpectRegion(whole, { 0, 0, 16, 16 }, kDrawn, "scissor off");
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


/*
 * Depth bias, through the depth it produces against a depth test (24-bit
 * depth, one unit 2^-24): a first draw writes its depth with the bias; a
 * second draw without bias at the unbiased depth plus k quarters of the
 * expected offset, tested less than the stored depth, passes in column
 * band k exactly when k < 4. Constant bias 4096 on a flat rectangle at
 * 0.25; slope-scaled bias 0.5 on a rectangle whose depth grows by 1/32
 * a pixel across (offset 1/64), in the bottom half.
 */
TEST_F(StateTest, DepthBiasConstantAndSlopeScaled)
{
   ASSERT_TRUE(StartRig()) << log.All();
   Begin(1, SVGA3D_R8G8B8A8_UNORM, SVGA3D_D24_UNORM_S8_UINT, dx::TargetsPS(1));
   ClearColour(0, kCleared);
   ClearDepthStencil(2, 1.0f, 0);
   const struct {
      const char *name;
      PixelRect half;
      int32 bias;
      float slope;
      double z0, z1, offset;
   } rows[] = {
      { "constant bias 4096", { 0, 0, 16, 8 }, 4096, 0.0f, 0.25, 0.25, 4096 / 16777216.0 },
      { "slope-scaled bias 0.5", { 0, 8, 16, 16 }, 0, 0.5f, 0.25, 0.75, 0.5 / 32 },
   };
   const uint32 ks[8] = { 0, 1, 2, 3, 5, 6, 7, 8 };
   StateObjects write;
   write.depth = DepthStencil(1, 1, ALWAYS, 0, 0xFF, 0xFF, { KEEP, KEEP, KEEP, ALWAYS },
                              { KEEP, KEEP, KEEP, ALWAYS });
   write.blend = Blend({ BlendTarget({ ONE, ZERO, ADD, ONE, ZERO, ADD }, 0) });
   StateObjects test;
   test.depth = DepthStencil(1, 0, LESS, 0, 0xFF, 0xFF, { KEEP, KEEP, KEEP, ALWAYS },
                             { KEEP, KEEP, KEEP, ALWAYS });
   for (const auto &r : rows) {
      write.raster = Raster(3, 1, 0, r.bias, r.slope);
      Draw(r.half, Floats({ kDrawn }), write, r.z0, r.z1);
      for (uint32 band = 0; band < 8; band++) {
         /* The first draw's depth at the band's edges, moved by the band's share. */
         const double dz = ks[band] * r.offset / 4, step = (r.z1 - r.z0) / kSize;
         Draw({ 2 * band, r.half.y0, 2 * band + 2, r.half.y1 }, Floats({ kDrawn }), test,
              r.z0 + 2 * band * step + dz, r.z0 + (2 * band + 2) * step + dz);
      }
   }
   const std::vector<uint32> pixels = Pixels(0);
   for (const auto &r : rows) {
      for (uint32 band = 0; band < 8; band++) {
         std::ostringstream row;
         row << r.name << ", probe at " << ks[band] << " quarters of the offset";
         ExpectRegion(pixels, { 2 * band, r.half.y0 + 1, 2 * band + 2, r.half.y1 - 1 },
                      ks[band] < 4 ? kDrawn : Stored(kCleared), row.str());
      }
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


/*
 * Clears of colour, depth and stencil to values that are not zero: an
 * RGBA8 and a float target, depth and stencil cleared together and then
 * each alone (the other kept).
 */
TEST_F(StateTest, ClearsOfColourDepthAndStencil)
{
   ASSERT_TRUE(StartRig()) << log.All();
   Begin(1, SVGA3D_R8G8B8A8_UNORM, SVGA3D_D24_UNORM_S8_UINT, dx::TargetsPS(1));
   ClearColour(0, { 0.2, 0.4, 0.6, 0.8 });
   ExpectRegion(Pixels(0), { 0, 0, 16, 16 }, Stored({ 0.2, 0.4, 0.6, 0.8 }), "RGBA8 clear", 0.5 / 255);
   KVRSurfaceID f = Target(SVGA3D_R32G32B32A32_FLOAT);
   uint32 frtv = ops->dxDefineRenderTargetView(f, SVGA3D_R32G32B32A32_FLOAT, 3, 0, 1);
   const float colour[4] = { -1.5f, 0.375f, 3e5f, 2.0f };
   ops->dxClearRenderTargetView(cid, state.get(), &dirty, frtv, colour);
   const std::vector<uint8> floats = ReadRaw(f, SVGA3D_R32G32B32A32_FLOAT, 16);
   for (uint32 p : { 0u, 100u, 255u }) {
      float got[4];
      memcpy(got, &floats[16 * p], 16);
      for (uint32 c = 0; c < 4; c++) {
         EXPECT_EQ(got[c], colour[c]) << "float clear, texel " << p << " channel " << "rgba"[c];
      }
   }
   ops->dxDestroyRenderTargetView(frtv);
   const struct {
      const char *name;
      uint16 flags;
      float depth;
      uint16 stencil;
      uint32 wantDepth, wantStencil;
   } rows[] = {
      { "depth and stencil", 6, 0.75f, 0xA7, uint32(lround(0.75 * 16777215)), 0xA7 },
      { "depth alone", 2, 0.25f, 0x11, uint32(lround(0.25 * 16777215)), 0xA7 },
      { "stencil alone", 4, 0.9f, 0x3C, uint32(lround(0.25 * 16777215)), 0x3C },
   };
   for (const auto &r : rows) {
      ClearDepthStencil(r.flags, r.depth, r.stencil);
      const std::vector<uint8> bytes = DepthStencilBytes(SVGA3D_D24_UNORM_S8_UINT, 4);
      for (uint32 p : { 0u, 77u, 255u }) {
         uint32 w;
         memcpy(&w, &bytes[4 * p], 4);
         EXPECT_NEAR(double(w & 0xFFFFFF), double(r.wantDepth), 1.0) << r.name << ", texel " << p;
         EXPECT_EQ(w >> 24, r.wantStencil) << r.name << ", texel " << p;
      }
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

/*
 * Alpha to coverage on a target of one sample: a pixel is kept where its
 * alpha is at least a half, in four column bands of alphas 0.2, 0.49,
 * 0.5 and 0.8; without alpha to coverage every band is kept; with bit 0
 * of the sample mask clear nothing is.
 */
TEST_F(StateTest, AlphaToCoverageOnOneSample)
{
   ASSERT_TRUE(StartRig()) << log.All();
   Begin(3, SVGA3D_R8G8B8A8_UNORM, 0, dx::TargetsPS(1));
   const double alphas[4] = { 0.2, 0.49, 0.5, 0.8 };
   const CoverageRow rows[] = {
      { "alpha to coverage", true, 0xFFFFFFFF },
      { "without alpha to coverage", false, 0xFFFFFFFF },
      { "sample 0 masked", false, 0xFFFFFFFE },
   };
   for (uint32 t = 0; t < 3; t++) {
      ClearColour(t, kCleared);
      state->renderTargetViewIds[0] = rtvs[t];
      state->sampleMask = rows[t].sampleMask;
      dirty.flags |= DX_DIRTY_RENDER_TARGETS;
      dirty.renderTargetCount = std::max<uint8>(dirty.renderTargetCount, 1);
      StateObjects o;
      o.blend = Blend({ BlendTarget({ ONE, ZERO, ADD, ONE, ZERO, ADD }) }, rows[t].coverage);
      for (uint32 b = 0; b < 4; b++) {
         Draw({ 4 * b, 0, 4 * b + 4, 16 }, Floats({ { 0.2, 0.8, 0.4, alphas[b] } }), o);
      }
   }
   for (uint32 t = 0; t < 3; t++) {
      const std::vector<uint32> pixels = Pixels(t);
      for (uint32 b = 0; b < 4; b++) {
         const bool kept = rows[t].sampleMask & 1 && (!rows[t].coverage || alphas[b] >= 0.5);
         std::ostringstream row;
         row << rows[t].name << ", alpha " << alphas[b];
         ExpectRegion(pixels, { 4 * b, 0, 4 * b + 4, 16 },
                      kept ? Stored({ 0.2, 0.8, 0.4, alphas[b] }) : Stored(kCleared), row.str());
      }
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

SCENE_CHECKED_DX_PROGRAM(TargetsPS1, dx::TargetsPS(1));
SCENE_CHECKED_DX_PROGRAM(TargetsPS2, dx::TargetsPS(2));
SCENE_CHECKED_DX_PROGRAM(TargetsPS4, dx::TargetsPS(4));

} // namespace
