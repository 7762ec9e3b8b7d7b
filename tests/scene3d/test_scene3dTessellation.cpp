/*
 * test_scene3dTessellation.cpp --
 *
 *    Tessellation told apart by its domain points: one control point
 *    tessellated in a quad, triangle or isoline domain, the domain program's
 *    location (u, v) captured by stream output beside the drawing and the
 *    captured primitives counted by a stream-output statistics query. The
 *    count follows the tessellator's rules in closed form (2 n^2
 *    triangles or (n + 1)^2 points of a quad cut in n along every edge
 *    and inside; density times detail segments of isolines; the nested
 *    rings of a triangle cut in n, n - 2, ... down to one point or one
 *    triangle); the set of
 *    locations tells the partitionings apart (n + 1 equal steps for the
 *    integer and power-of-two cuts, the rounded-up odd or even count with
 *    two shorter steps placed symmetrically for the fractional ones);
 *    the winding of every captured triangle tells the two triangle
 *    outputs apart, and so does what a back-culling rasterizer keeps.
 */

#include <set>
#include <sstream>
#include "sceneProgramCheck.h"

#include "sceneState.h"

using namespace scene;

namespace {

constexpr uint32 kIsolineDomain = 1, kTriangleDomain = 2, kQuadDomain = 3;
constexpr uint32 kInteger = 1, kPow2 = 2, kOdd = 3, kEven = 4;
constexpr uint32 kPoints = 1, kLines = 2, kClockwise = 3, kCounterClockwise = 4;

struct TessRow {
   const char *name;
   uint32 domain, partitioning, primitive;
   float factor;             /* quads, triangles: every edge and inside; isolines: the density */
   float detail;             /* isolines only */
   uint32 segments;          /* what the factor is cut into along u (quads, triangles: also v) */
   bool equalSteps;          /* the cuts are equal; else two shorter steps, symmetric */
};

/*
 * The points of a triangle cut in n along every edge and inside: the
 * outer ring of 3 n points, inside it the rings cut in n - 2, n - 4, ...,
 * and at the centre one point when n is even.
 */
uint32
TrianglePointsOf(uint32 n)
{
   uint32 points = n % 2 == 0 ? 1 : 0;
   for (uint32 k = n; k > 0 && k <= n; k -= 2) {
      points += 3 * k;
   }
   return points;
}

/* Primitives of a row by the tessellator's rules, and the vertices each has. */
uint32
PrimitivesOf(const TessRow &r)
{
   const uint32 n = r.segments;
   if (r.domain == kTriangleDomain) {
      /* Euler: a triangulated polygon of V points, 3 n on its boundary, has 2 V - 3 n - 2. */
      const uint32 v = TrianglePointsOf(n);
      return r.primitive == kPoints ? v : 2 * v - 3 * n - 2;
   }
   if (r.domain == kIsolineDomain) {
      const uint32 lines = uint32(r.factor);
      return r.primitive == kPoints ? lines * (n + 1) : lines * n;
   }
   return r.primitive == kPoints ? (n + 1) * (n + 1) : 2 * n * n;
}

uint32
VerticesOf(const TessRow &r)
{
   return r.primitive == kPoints ? 1 : r.primitive == kLines ? 2 : 3;
}

/*
 * The tessellator's locations are fixed point with 16 fraction bits: a
 * location is within this of its closed form.
 */
constexpr double kLocation = 1.0 / 32768;

/* Distinct values, within a millionth. */
std::vector<double>
Distinct(const std::vector<double> &values)
{
   std::vector<double> sorted = values, out;
   std::sort(sorted.begin(), sorted.end());
   for (double v : sorted) {
      if (out.empty() || v - out.back() > 1e-6) {
         out.push_back(v);
      }
   }
   return out;
}

std::string
Show(const std::vector<double> &values)
{
   std::ostringstream s;
   for (double v : values) {
      s << v << " ";
   }
   return s.str();
}

/*
 * The locations along one axis: n + 1 equal steps, or (fractional) n + 1
 * locations from 0 to 1, symmetric about 1/2, not the equal ones, whose
 * steps are all equal but for two shorter ones.
 */
void
ExpectCuts(const std::vector<double> &got, uint32 n, bool equalSteps, const std::string &what)
{
   ASSERT_EQ(got.size(), n + 1) << what << ": " << Show(got);
   for (uint32 k = 0; k <= n; k++) {
      EXPECT_NEAR(got[k] + got[n - k], 1.0, kLocation) << what << " not symmetric: " << Show(got);
      if (equalSteps) {
         EXPECT_NEAR(got[k], double(k) / n, kLocation) << what << ": " << Show(got);
      }
   }
   if (!equalSteps) {
      std::vector<double> steps;
      bool unequal = false;
      for (uint32 k = 0; k < n; k++) {
         steps.push_back(got[k + 1] - got[k]);
         unequal = unequal || fabs(steps.back() - 1.0 / n) > 1e-3;
      }
      EXPECT_TRUE(unequal) << what << " cut in equal steps: " << Show(got);
      const double longest = *std::max_element(steps.begin(), steps.end());
      uint32 shorter = 0;
      for (double s : steps) {
         shorter += s < longest - 1e-4 ? 1 : 0;
      }
      EXPECT_EQ(shorter, 2u) << what << ": steps " << Show(steps);
   }
}

/* The factors the row's hull program hands the tessellator. */
std::vector<std::pair<uint32, float>>
Factors(const TessRow &r)
{
   if (r.domain == kQuadDomain) {
      return { { 11, r.factor }, { 12, r.factor }, { 13, r.factor },
               { 14, r.factor }, { 15, r.factor }, { 16, r.factor } };
   }
   if (r.domain == kTriangleDomain) {
      return { { 17, r.factor }, { 18, r.factor }, { 19, r.factor }, { 20, r.factor } };
   }
   return { { 22, r.factor }, { 21, r.detail } };   /* density, detail */
}

class TessellationTest : public StateRig, public testing::WithParamInterface<TessRow> {};

TEST_P(TessellationTest, DomainPointsFollowTheTessellatorsRules)
{
   ASSERT_TRUE(StartRig()) << log.All();
   const TessRow &r = GetParam();
   Begin(1, SVGA3D_R8G8B8A8_UNORM, 0, dx::WhitePS());
   const std::vector<std::pair<uint32, float>> factors = Factors(r);
   const std::vector<uint32> hsCode = dx::OnePointHS(r.domain, r.partitioning, r.primitive, factors),
                             dsCode = dx::OnePointDS(r.domain, factors);
   const uint32 hs = ops->dxDefineShader(3, uint32(hsCode.size() * 4), hsCode.data());
   const uint32 ds = ops->dxDefineShader(4, uint32(dsCode.size() * 4), dsCode.data());
   ASSERT_NE(hs, SHIM_ID_NONE);
   ASSERT_NE(ds, SHIM_ID_NONE);
   state->stages[3].shaderId = hs;
   state->stages[4].shaderId = ds;
   dirty.flags |= DX_DIRTY_SHADERS;
   dirty.stageMask |= 0x18;

   SVGA3dStreamOutputDeclarationEntry entry = {};
   entry.registerIndex = 1;
   entry.registerMask = 0xF;
   const uint32 strides[4] = { 16, 0, 0, 0 };
   const uint32 output = ops->dxDefineStreamOutput(1, &entry, 1, strides, 0, 0);
   ASSERT_NE(output, SHIM_ID_NONE);
   const uint32 capacity = 256 * 16;
   const std::vector<uint8> zeros(capacity, 0);
   KVRSurfaceID so = Buffer(KVR_BIND_STREAM_OUTPUT, zeros.data(), capacity);
   state->streamOutTargets[0] = so;
   state->streamOutputId = output;
   dirty.flags |= DX_DIRTY_STREAM_OUTPUT;

   /* The control point at the top-left corner: the domain covers the target. */
   const DXVertex point = { { -1, 1, 0.5f, 1 }, { 0, 0, 0, 1 } };
   KVRSurfaceID vb = Buffer(KVR_BIND_VERTEX_BUFFER, &point, sizeof point);
   state->vertexBuffers[0] = { vb, uint32(sizeof(DXVertex)), 0, 0 };
   state->topology = 11;   /* a list of one-point patches */
   StateObjects culling;
   culling.raster = Raster(3, 3, 0);   /* solid, back faces culled, clockwise in front */
   state->rasterizerStateId = culling.raster;
   dirty.flags |= DX_DIRTY_BUFFERS | DX_DIRTY_TOPOLOGY | DX_DIRTY_RASTERIZER;
   dirty.vertexBufferCount = std::max<uint8>(dirty.vertexBufferCount, 1);
   ClearColour(0, { 0, 0, 0, 0 });
   const uint32 query = ops->dxDefineQuery(cid, 5, 0);
   ASSERT_NE(query, SHIM_ID_NONE);
   ops->dxQueryBegin(query);
   ops->dxDraw(cid, state.get(), &dirty, 1, 0);
   ops->dxQueryEnd(query);
   uint64 counts[2] = { ~0ull, ~0ull };
   ops->dxGetQueryResult(query, counts);
   ops->dxDestroyQuery(query);

   const uint32 primitives = PrimitivesOf(r), perPrimitive = VerticesOf(r);
   EXPECT_EQ(counts[0], primitives) << "primitives written";
   EXPECT_EQ(counts[1], primitives) << "primitives needed";
   const uint32 vertices = std::min(primitives * perPrimitive, capacity / 16);
   const std::vector<uint8> bytes = ReadBuffer(so, capacity);
   std::vector<std::array<float, 4>> at(vertices);
   memcpy(at.data(), bytes.data(), vertices * 16);
   std::vector<double> us, vs;
   std::set<std::pair<int64, int64>> points;
   for (const auto &p : at) {
      us.push_back(p[0]);
      vs.push_back(p[1]);
      points.insert({ llround(p[0] * 1e6), llround(p[1] * 1e6) });
      EXPECT_EQ(p[2], 0.0f);
      EXPECT_EQ(p[3], 1.0f);
   }
   const uint32 n = r.segments;
   if (r.domain == kTriangleDomain) {
      /* The edges v = 0 and u = 0 are cut as the factor says; the rings inside hold the rest. */
      std::vector<double> onV0, onU0;
      for (const auto &p : at) {
         if (fabs(p[1]) < 1e-6) {
            onV0.push_back(p[0]);
         }
         if (fabs(p[0]) < 1e-6) {
            onU0.push_back(p[1]);
         }
      }
      ExpectCuts(Distinct(onV0), n, r.equalSteps, "u along v = 0");
      ExpectCuts(Distinct(onU0), n, r.equalSteps, "v along u = 0");
      EXPECT_EQ(points.size(), TrianglePointsOf(n)) << "distinct domain points";
      for (const auto &p : at) {
         EXPECT_LE(p[0] + p[1], 1.0 + kLocation) << "a point outside the triangle";
      }
   } else {
      ExpectCuts(Distinct(us), n, r.equalSteps, "u");
   }
   if (r.domain == kQuadDomain) {
      ExpectCuts(Distinct(vs), n, r.equalSteps, "v");
      EXPECT_EQ(points.size(), (n + 1) * (n + 1)) << "distinct domain points";
   } else if (r.domain == kIsolineDomain) {
      const std::vector<double> lines = Distinct(vs);
      const uint32 density = uint32(r.factor);
      ASSERT_EQ(lines.size(), density) << "isolines at v = " << Show(lines);
      for (uint32 k = 0; k < density; k++) {
         EXPECT_NEAR(lines[k], double(k) / density, kLocation) << "isoline " << k;
      }
   }
   if (r.primitive == kPoints) {
      EXPECT_EQ(points.size(), primitives) << "every point once";
   }
   if (r.primitive == kClockwise || r.primitive == kCounterClockwise) {
      /* In the domain, u to the right and v downwards, as on the target. */
      uint32 clockwise = 0;
      for (uint32 t = 0; t + 2 < vertices; t += 3) {
         const double cross = (at[t + 1][0] - at[t][0]) * (at[t + 2][1] - at[t][1]) -
                              (at[t + 1][1] - at[t][1]) * (at[t + 2][0] - at[t][0]);
         EXPECT_NE(cross, 0.0) << "triangle " << t / 3 << " is degenerate";
         clockwise += cross > 0 ? 1 : 0;
      }
      EXPECT_EQ(clockwise, r.primitive == kClockwise ? primitives : 0u) << "clockwise triangles";
      const Rgba kept = r.primitive == kClockwise ? Rgba{ 1, 1, 1, 1 } : Rgba{ 0, 0, 0, 0 };
      const std::vector<uint32> pixels = Pixels(0);
      for (auto [x, y] : { std::pair{ 1u, 1u }, { 8u, 3u }, { 14u, 14u }, { 5u, 11u } }) {
         /* The triangle domain covers the pixels above the diagonal u + v = 1. */
         const bool covered = r.domain != kTriangleDomain || x + y + 1 < kSize - 1;
         const Rgba got = covered ? PixelOf(pixels, x, y) : Rgba{ kept };
         if (!covered) {
            EXPECT_EQ(PixelOf(pixels, x, y), (Rgba{ 0, 0, 0, 0 })) << "pixel (" << x << ", " << y
                                                                   << ") outside the triangle";
         }
         for (uint32 c = 0; c < 4; c++) {
            EXPECT_NEAR(got[c], kept[c], 1.0 / 255) << "pixel (" << x << ", " << y << ")";
         }
      }
   }
   state->streamOutputId = SHIM_ID_NONE;
   state->streamOutTargets[0] = SHIM_ID_NONE;
   ops->dxDestroyShader(hs);
   ops->dxDestroyShader(ds);
   ops->dxDestroyStreamOutput(output);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

const std::vector<TessRow> &
TessRows()
{
   static const std::vector<TessRow> rows = {
      { "QuadIntegerClockwise", kQuadDomain, kInteger, kClockwise, 3, 0, 3, true },
      { "QuadIntegerCounterClockwise", kQuadDomain, kInteger, kCounterClockwise, 3, 0, 3,
               true },
      { "QuadIntegerRoundsUp", kQuadDomain, kInteger, kClockwise, 2.25f, 0, 3, true },
      { "QuadPow2", kQuadDomain, kPow2, kClockwise, 4, 0, 4, true },
      { "QuadPow2RoundsUpAFraction", kQuadDomain, kPow2, kClockwise, 2.5f, 0, 4, true },
      { "QuadPow2RoundsUpAnInteger", kQuadDomain, kPow2, kPoints, 3, 0, 4, true },
      { "QuadPow2TakesOneUpToOnePower", kQuadDomain, kPow2, kPoints, 5, 0, 8, true },
      { "TriangleInteger", kTriangleDomain, kInteger, kClockwise, 3, 0, 3, true },
      { "TriangleIntegerRoundsUp", kTriangleDomain, kInteger, kCounterClockwise, 3.25f, 0,
               4, true },
      { "TriangleIntegerPoints", kTriangleDomain, kInteger, kPoints, 4, 0, 4, true },
      { "TrianglePow2", kTriangleDomain, kPow2, kClockwise, 2.5f, 0, 4, true },
      { "TrianglePow2Points", kTriangleDomain, kPow2, kPoints, 3, 0, 4, true },
      { "TrianglePow2Unchanged", kTriangleDomain, kPow2, kPoints, 2, 0, 2, true },
      { "TriangleOddFractional", kTriangleDomain, kOdd, kClockwise, 4.5f, 0, 5, false },
      { "TriangleOddFractionalPoints", kTriangleDomain, kOdd, kPoints, 2.5f, 0, 3, false },
      { "TriangleEvenFractional", kTriangleDomain, kEven, kCounterClockwise, 2.5f, 0, 4,
               false },
      { "TriangleEvenFractionalPoints", kTriangleDomain, kEven, kPoints, 4.5f, 0, 6,
               false },
      { "QuadOddFractional", kQuadDomain, kOdd, kClockwise, 2.5f, 0, 3, false },
      { "QuadEvenFractional", kQuadDomain, kEven, kCounterClockwise, 2.5f, 0, 4, false },
      { "QuadIntegerPoints", kQuadDomain, kInteger, kPoints, 2, 0, 2, true },
      { "QuadOddFractionalPoints", kQuadDomain, kOdd, kPoints, 4.5f, 0, 5, false },
      { "IsolineLines", kIsolineDomain, kInteger, kLines, 3, 2, 2, true },
      { "IsolinePoints", kIsolineDomain, kInteger, kPoints, 2, 3, 3, true },
   };
   return rows;
}

/* The hull and domain programs of each row. */
SCENE_CHECKED_DX_PROGRAMS(Tessellation, [] {
   std::vector<check::Program> out;
   for (const TessRow &r : TessRows()) {
      out.push_back({ std::string("Tessellation") + r.name + "HS", [r] {
                        return dx::OnePointHS(r.domain, r.partitioning, r.primitive, Factors(r));
                     } });
      out.push_back({ std::string("Tessellation") + r.name + "DS",
                      [r] { return dx::OnePointDS(r.domain, Factors(r)); } });
   }
   return out;
});

INSTANTIATE_TEST_SUITE_P(
   State, TessellationTest, testing::ValuesIn(TessRows()),
   [](const testing::TestParamInfo<TessRow> &info) { return std::string(info.param.name); });

} // namespace
