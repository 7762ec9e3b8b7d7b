/*
 * test_stateRefEval.cpp --
 *
 *    Evaluation of state references on legacy states from the shim's
 *    initialiser: the derived values, the combiner's colour keys, the
 *    lights in the vertex program's order, the rows of cached matrices
 *    with their dirty bits, the cofactor inverse, and the dump.
 */

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "logCapture.h"
#include "stateRefTestUtil.h"
#include "svga3dFormat.h"

namespace {

// The pattern names stateRefEval.cpp, so a check that fires in another source file does not
// satisfy these death tests.
const char NOT_REACHED_EVAL[] = "NOT_REACHED kvr/lib/stateFFP/stateRefEval.cpp:[0-9]+\n";
// Stands in an expected vector for a component that evaluation must not write.
const float U = UNTOUCHED;

void
Identity(float m[16])
{
   memset(m, 0, 16 * sizeof(float));
   m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// Multiplies row-major matrices for row vectors, so Product(world, view) applies the world
// transform first. The sum is kept in double and rounded once per element. out must not overlap a
// or b, since elements are written while the inputs are still being read.
void
Product(const float a[16], const float b[16], float out[16])
{
   for (int i = 0; i < 4; i++) {
      for (int j = 0; j < 4; j++) {
         double s = 0;
         for (int k = 0; k < 4; k++) {
            s += (double)a[4 * i + k] * b[4 * k + j];
         }
         out[4 * i + j] = (float)s;
      }
   }
}

/* The inverse by Gauss-Jordan elimination in double precision. */
bool
ReferenceInverse(const float in[16], double out[16])
{
   // The left half holds the input and the right half the identity. The row operations that turn
   // the left half into the identity leave the inverse in the right half.
   double a[4][8];
   for (int i = 0; i < 4; i++) {
      for (int j = 0; j < 4; j++) {
         a[i][j] = in[4 * i + j];
         a[i][4 + j] = i == j;
      }
   }
   for (int c = 0; c < 4; c++) {
      // Takes the row with the largest element in this column as the pivot row, which avoids
      // dividing by a small pivot and magnifying rounding errors.
      int p = c;
      for (int r = c + 1; r < 4; r++) {
         if (fabs(a[r][c]) > fabs(a[p][c])) {
            p = r;
         }
      }
      // The pivot is the largest candidate, so zero here means the column has no usable element
      // and the matrix is singular. out has not been written at this point. Nearly singular
      // matrices do pass this test, and callers that need accuracy must filter them.
      if (a[p][c] == 0) {
         return false;
      }
      for (int j = 0; j < 8; j++) {
         std::swap(a[c][j], a[p][j]);
      }
      // Saved first, because the loop overwrites a[c][c] with 1 when j reaches c and the rest of
      // the row would then be divided by 1.
      double d = a[c][c];
      for (int j = 0; j < 8; j++) {
         a[c][j] /= d;
      }
      // Clears the column above the pivot as well as below it, so no back substitution is needed.
      // The factor f is saved for the same reason as d.
      for (int r = 0; r < 4; r++) {
         if (r != c) {
            double f = a[r][c];
            for (int j = 0; j < 8; j++) {
               a[r][j] -= f * a[c][j];
            }
         }
      }
   }
   for (int i = 0; i < 4; i++) {
      for (int j = 0; j < 4; j++) {
         out[4 * i + j] = a[i][4 + j];
      }
   }
   return true;
}

// The generator is passed by reference, so each call advances it and gives the next matrix instead
// of the same one again.
void
RandomMatrix(std::mt19937 &rng, float m[16])
{
   std::uniform_real_distribution<float> d(-2.0f, 2.0f);
   for (int i = 0; i < 16; i++) {
      m[i] = d(rng);
   }
}

/* Largest difference relative to the largest element of the reference. */
double
RelativeError(const float *got, const double *want, int n)
{
   // Errors are measured against the largest wanted element, so rounding noise in an element near
   // zero does not fail a good result.
   double diff = 0, scale = 0;
   for (int i = 0; i < n; i++) {
      diff = std::max(diff, fabs(got[i] - want[i]));
      scale = std::max(scale, fabs(want[i]));
   }
   // The floor prevents 0/0 when all wanted values are zero. In that case exact zeros give 0,
   // while a stray 0.001 gives 1e27 and fails any bound.
   return diff / std::max(scale, 1e-30);
}


// One case of the derived values: set changes a freshly initialised state, then item is evaluated
// and compared with want.
struct DerivedRow {
   const char *name;
   uint32 item;
   std::function<void(StateRefTest &)> set;
   float want[4];
};

// The setters in the table receive a plain StateRefTest reference and cast it to this class, whose
// public members open the fixture's state to them. The cast is valid because the test passes
// itself, and it is a DerivedTest.
class DerivedTest : public StateRefTest {
public:
   void Set(uint32 rs, float f) { SetFloat(rs, f); }
   LegacyContextState &State() { return state; }
};

TEST_F(DerivedTest, ValuesFromTheLegacyState)
{
   // Rows with an empty setter check the initialiser's values: fog density 1, point size 1 with
   // limits 1 and 64, and a white texture factor. The exponential fog rows divide the density by
   // ln 2 or by its square root, so that a base-2 power gives the natural one: 2^(-z * d / ln 2) =
   // e^(-z * d). The alpha reference is scaled to 0..255 and rounded, so 0.5 becomes 127.5 and
   // then 128.
   const DerivedRow rows[] = {
      { "fog linear, equal ends", DERIVED_FOG_LINEAR,
        [](StateRefTest &t) {
           // With equal ends the divisor end - start would be 0, and 0.00001 takes its place: -1 /
           // 0.00001 = -100000 and 10 / 0.00001 = 1000000.
           static_cast<DerivedTest &>(t).Set(SVGA3D_RS_FOGSTART, 10);
           static_cast<DerivedTest &>(t).Set(SVGA3D_RS_FOGEND, 10);
        },
        { -100000.0f, 10.0f / 0.00001f, U, U } },
      { "fog linear", DERIVED_FOG_LINEAR,
        [](StateRefTest &t) {
           // The pair is -1 / (end - start) and end / (end - start), here -0.01 and 1. The factor
           // z * -0.01 + 1 then falls from 1 at distance 0 to 0 at distance 100.
           static_cast<DerivedTest &>(t).Set(SVGA3D_RS_FOGSTART, 0);
           static_cast<DerivedTest &>(t).Set(SVGA3D_RS_FOGEND, 100);
        },
        { -0.01f, 1.0f, U, U } },
      { "fog exp", DERIVED_FOG_EXP,
        [](StateRefTest &t) { static_cast<DerivedTest &>(t).Set(SVGA3D_RS_FOGDENSITY, 2); },
        { 2.0f / 0.693147f, U, U, U } },
      { "fog exp2", DERIVED_FOG_EXP2, [](StateRefTest &) {},
        { 1.0f / 0.832555f, U, U, U } },
      { "fog colour", DERIVED_FOG_COLOR,
        [](StateRefTest &t) {
           // The packed colour has alpha in its top byte, but the vector has it last: FF is red 1,
           // 40 is green 64/255, 00 is blue 0 and 80 is alpha 128/255.
           static_cast<DerivedTest &>(t).State().renderStates[SVGA3D_RS_FOGCOLOR] = 0x80FF4000;
        },
        { 1.0f, 64 / 255.0f, 0.0f, 128 / 255.0f } },
      { "ambient", DERIVED_AMBIENT,
        [](StateRefTest &t) {
           static_cast<DerivedTest &>(t).State().renderStates[SVGA3D_RS_AMBIENT] = 0x000000FF;
        },
        { 0, 0, 1, 0 } },
      { "alpha reference 0.5", DERIVED_ALPHAREF,
        [](StateRefTest &t) { static_cast<DerivedTest &>(t).Set(SVGA3D_RS_ALPHAREF, 0.5f); },
        { 128, U, U, U } },
      { "alpha reference 1.0", DERIVED_ALPHAREF,
        [](StateRefTest &t) { static_cast<DerivedTest &>(t).Set(SVGA3D_RS_ALPHAREF, 1.0f); },
        { 255, U, U, U } },
      { "screen", DERIVED_SCREEN_INV,
        [](StateRefTest &t) {
           // The vector is a scale and an offset from pixels to clip space, with y flipped: 2 /
           // 800 = 0.0025 and -2 / 600. Pixel (0, 0) maps to (-1, 1) and (800, 600) to (1, -1).
           static_cast<DerivedTest &>(t).State().viewport = LegacyRect{ 0, 0, 800, 600 };
        },
        { 0.0025f, -1.0f / 300, -1, 1 } },
      { "screen offset", DERIVED_SCREEN_INV,
        [](StateRefTest &t) {
           // The origin goes into the offsets: -1 - 2 * 100 / 200 = -2 and 1 + 2 * 50 / 100 = 2.
           // The left edge, x = 100, gives 0.01 * 100 - 2 = -1, and the top edge, y = 50, gives
           // -0.02 * 50 + 2 = 1.
           static_cast<DerivedTest &>(t).State().viewport = LegacyRect{ 100, 50, 200, 100 };
        },
        { 0.01f, -0.02f, -2, 2 } },
      { "point rendering", DERIVED_POINT_RENDERING,
        [](StateRefTest &t) {
           // These states are whole numbers and are stored directly, not through the float setter.
           // Between this row and the next the second and third components trade signs, and the
           // fourth falls from 1 to 0 with the initialiser's shade mode.
           uint32 *rs = static_cast<DerivedTest &>(t).State().renderStates;
           rs[SVGA3D_RS_FRONTWINDING] = 2;
           rs[SVGA3D_RS_CULLMODE] = 3;
           rs[SVGA3D_RS_SHADEMODE] = 1;
        },
        { 1, 1, -1, 1 } },
      { "point rendering, other values", DERIVED_POINT_RENDERING,
        [](StateRefTest &t) {
           static_cast<DerivedTest &>(t).State().renderStates[SVGA3D_RS_CULLMODE] = 2;
        },
        { 1, -1, 1, 0 } },
      { "point scale", DERIVED_POINT_SCALE,
        [](StateRefTest &t) {
           static_cast<DerivedTest &>(t).Set(SVGA3D_RS_POINTSCALE_B, 2);
           static_cast<DerivedTest &>(t).Set(SVGA3D_RS_POINTSCALE_C, 3);
           // The fourth component is the viewport's height, so this value goes stale on a viewport
           // change as well as on a render state change.
           static_cast<DerivedTest &>(t).State().viewport.height = 480;
        },
        { 1, 2, 3, 480 } },
      { "point size", DERIVED_POINT_SIZE, [](StateRefTest &) {}, { 1, U, U, U } },
      { "point size limits", DERIVED_POINT_SIZE_MINMAX, [](StateRefTest &) {},
        { 1, 64, U, U } },
      { "texture factor", DERIVED_TEXTUREFACTOR, [](StateRefTest &) {}, { 1, 1, 1, 1 } },
      { "material diffuse", DERIVED_MATERIAL_DIFFUSE,
        [](StateRefTest &t) {
           // The material array is indexed in the order diffuse, ambient, specular, emissive. Each
           // of the four rows writes a different index, so a mixed-up order shows.
           float *m = static_cast<DerivedTest &>(t).State().material[0];
           m[0] = 1, m[1] = 2, m[2] = 3, m[3] = 4;
        },
        { 1, 2, 3, 4 } },
      { "material ambient", DERIVED_MATERIAL_AMBIENT,
        [](StateRefTest &t) { static_cast<DerivedTest &>(t).State().material[1][2] = 5; },
        { 0, 0, 5, 0 } },
      { "material specular", DERIVED_MATERIAL_SPECULAR,
        [](StateRefTest &t) { static_cast<DerivedTest &>(t).State().material[2][3] = 6; },
        { 0, 0, 0, 6 } },
      { "material emissive", DERIVED_MATERIAL_EMISSIVE,
        [](StateRefTest &t) { static_cast<DerivedTest &>(t).State().material[3][0] = 7; },
        { 7, 0, 0, 0 } },
      { "material power", DERIVED_MATERIAL_POWER,
        [](StateRefTest &t) { static_cast<DerivedTest &>(t).State().shininess = 20; },
        { 20, U, U, U } },
      { "clip plane 2", DERIVED_UCP_0 + 2,
        [](StateRefTest &t) {
           // The clip plane items are consecutive, so DERIVED_UCP_0 + n stands for plane n.
           float *p = static_cast<DerivedTest &>(t).State().clipPlanes[2];
           p[0] = 1, p[1] = -1, p[2] = 0.5f, p[3] = 8;
        },
        { 1, -1, 0.5f, 8 } },
   };
   for (const DerivedRow &row : rows) {
      SCOPED_TRACE(row.name);
      // Starts each row from the initialiser's values again; settings of earlier rows, such as the
      // cull mode, would otherwise leak into later ones.
      Shim3D_InitLegacyContextState(&state);
      row.set(*this);
      const float *v = One(DERIVED, row.item);
      EXPECT_FLOAT4(v, row.want[0], row.want[1], row.want[2], row.want[3]);
   }
}


TEST_F(StateRefTest, CombinerColourKeysAndConstants)
{
   // Each channel is scaled by its own maximum, so five set bits give 31 / 31 = 1. Formats without
   // alpha give 1 there, while A1R5G5B5 takes it from bit 15. Luminance is copied to all three
   // colours: 0x33 is 51, and 51 / 255 = 0.2.
   struct {
      uint32 format;
      uint32 key;
      float want[4];
   } keyRows[] = {
      { SVGA3D_R5G6B5, 0xF800, { 1, 0, 0, 1 } },
      { SVGA3D_R5G6B5, 0x07E0, { 0, 1, 0, 1 } },
      { SVGA3D_A1R5G5B5, 0x8000, { 0, 0, 0, 1 } },
      { SVGA3D_X1R5G5B5, 0x001F, { 0, 0, 1, 1 } },
      { SVGA3D_X8R8G8B8, 0x00FF0000, { 1, 0, 0, 1 } },
      { SVGA3D_A8R8G8B8, 0x80000000, { 0, 0, 0, 128 / 255.0f } },
      { SVGA3D_A4R4G4B4, 0xF00F, { 0, 0, 1, 1 } },
      { SVGA3D_LUMINANCE8, 0x33, { 0.2f, 0.2f, 0.2f, 1 } },
      { SVGA3D_LUMINANCE8_ALPHA8, 0xFF33, { 0.2f, 0.2f, 0.2f, 1 } },
   };
   LogCapture capture;
   ASSERT_TRUE(capture.AttachAlone());
   for (const auto &row : keyRows) {
      SCOPED_TRACE(row.format);
      // The format comes from the pixel shader key and the colour key from the texture stage
      // state. Both must be set for the stage that is evaluated, here 3.
      keys.ps.stage[3][2] = row.format;
      state.textureStages[3][SVGA3D_TS_COLOR_KEY] = row.key;
      const float *v = One(COMBINER, COMBINER_COLORKEY, 3);
      EXPECT_FLOAT4(v, row.want[0], row.want[1], row.want[2], row.want[3]);
   }
   // None of the formats above may log, so the single line expected below belongs to the unhandled
   // format.
   EXPECT_TRUE(capture.Lines().empty());

   /* A format without a rule: zeros, and one line. */
   keys.ps.stage[3][2] = 7;
   const float *v = One(COMBINER, COMBINER_COLORKEY, 3);
   EXPECT_FLOAT4(v, 0, 0, 0, 0);
   std::vector<std::string> lines = capture.Lines();
   ASSERT_EQ(lines.size(), 1u);
   const std::string text = "SVGA3dTexColorToFloatVector: Format 7 not handled. \n";
   // Only the end of the line is compared, so whatever the log puts in front of the message does
   // not matter.
   EXPECT_EQ(lines[0].substr(lines[0].size() - text.size()), text);

   /* The bump terms of the stage; the constant whatever the state. */
   SetStageFloat(5, SVGA3D_TS_BUMPENVMAT00, 0.5f);
   SetStageFloat(5, SVGA3D_TS_BUMPENVMAT11, -0.5f);
   SetStageFloat(5, SVGA3D_TS_BUMPENVLSCALE, 2);
   SetStageFloat(5, SVGA3D_TS_BUMPENVLOFFSET, 3);
   v = One(COMBINER, COMBINER_BUMPENVMAT, 5);
   // The matrix terms come in the order 00, 01, 10, 11. The two in the middle were not set and
   // show the initialiser's zeros.
   EXPECT_FLOAT4(v, 0.5f, 0, 0, -0.5f);
   v = One(COMBINER, COMBINER_BUMPENVL, 5);
   EXPECT_FLOAT4(v, 2, 3, U, U);
   // All bits set is a NaN when read as a float, so the four ones below cannot have come from this
   // stage's state.
   memset(state.textureStages[2], 0xFF, sizeof state.textureStages[2]);
   v = One(COMBINER, COMBINER_CONSTANT, 2);
   EXPECT_FLOAT4(v, 1, 1, 1, 1);

   /* Stages past the eighth read nothing. */
   for (uint32 item = COMBINER_BUMPENVMAT; item <= COMBINER_CONSTANT; item++) {
      // Stage 8 is the first one outside the array. The largest uint32 would look like -1 to a
      // signed comparison and pass a check made only against the upper bound.
      v = One(COMBINER, item, 8);
      EXPECT_FLOAT4(v, 0, 0, 0, 0);
      v = One(COMBINER, item, 0xFFFFFFFF);
      EXPECT_FLOAT4(v, 0, 0, 0, 0);
   }
   // Still the one line from the unhandled format: a stage out of range gives zeros without
   // logging.
   EXPECT_EQ(capture.Lines().size(), 1u);
}


// Sets up eight lights of mixed types whose diffuse red tells which light a number was resolved
// to.
class LightTest : public StateRefTest {
protected:
   void SetUp() override
   {
      StateRefTest::SetUp();
      /* The diffuse red of light i is i + 1; light 6 is a disabled point. */
      const uint32 types[8] = {
         SVGA3D_LIGHTTYPE_DIRECTIONAL, SVGA3D_LIGHTTYPE_SPOT1,
         SVGA3D_LIGHTTYPE_POINT, SVGA3D_LIGHTTYPE_SPOT2,
         SVGA3D_LIGHTTYPE_SPOT2, SVGA3D_LIGHTTYPE_POINT,
         SVGA3D_LIGHTTYPE_POINT, SVGA3D_LIGHTTYPE_DIRECTIONAL,
      };
      for (uint32 i = 0; i < 8; i++) {
         state.lights[i].type = types[i];
         state.lights[i].enabled = i != 6;
         state.lights[i].diffuse[0] = (float)(i + 1);
         state.lights[i].diffuse[3] = 1;
      }
      /* P = 2, PS = 3. */
      keys.vs.lightTypeCounts = 2 | (3 << 4);
   }
};

TEST_F(LightTest, LightNumbersFollowTheVertexProgramsOrder)
{
   /* Point lights 2 and 5, spot2 light 3, directional lights 0 and 7. */
   const float wantRed[] = { 3, 6, 4, 1, 8 };
   // Numbers below P count point lights, those from P up to PS count spot2 lights, and the rest
   // count directional ones. Number 2 is therefore the first spot2 light, light 3 with red 4, and
   // number 4 is the directional light at position 4 - 3 = 1, light 7 with red 8. The disabled
   // light 6 is skipped.
   for (uint32 n = 0; n < ARRAYSIZE(wantRed); n++) {
      SCOPED_TRACE(n);
      const float *v = One(LIGHT, LIGHT_DIFFUSE, n);
      EXPECT_FLOAT4(v, wantRed[n], 0, 0, 1);
   }
   /* No third directional light; the spot1 light 1 is never matched. */
   const float *v = One(LIGHT, LIGHT_DIFFUSE, 5);
   EXPECT_FLOAT4(v, 0, 0, 0, 0);
   v = One(LIGHT, LIGHT_SPOT_PARAMS, 5);
   // A light that is not found gives zeros only in the components the item writes; the spot terms
   // have three, so the fourth stays untouched.
   EXPECT_FLOAT4(v, 0, 0, 0, U);
   // Red 2 marks the spot1 light. The loop goes well past the eight lights to cover numbers
   // without any match.
   for (uint32 n = 0; n < 16; n++) {
      EXPECT_NE(One(LIGHT, LIGHT_DIFFUSE, n)[0], 2.0f);
   }
   /* With P = PS = 0 every number names a directional light. */
   keys.vs.lightTypeCounts = 0;
   v = One(LIGHT, LIGHT_DIFFUSE, 1);
   EXPECT_FLOAT4(v, 8, 0, 0, 1);
}


TEST_F(LightTest, EyeSpaceAndLightTerms)
{
   /* The view scales by 2 and moves by (10, 20, 30). */
   float *view = state.matrices[SVGA3D_TRANSFORM_VIEW];
   Identity(view);
   // A uniform scale of 2 together with a move lets the checks tell a rotated and scaled direction
   // from a transformed point. The move sits in elements 12 to 14, the last row, as row vectors
   // need it.
   view[0] = view[5] = view[10] = 2;
   view[12] = 10, view[13] = 20, view[14] = 30;

   LegacyLight &l = state.lights[2];   /* light number 0 */
   l.direction[0] = 0, l.direction[1] = 3, l.direction[2] = 4, l.direction[3] = 0.25f;
   l.position[0] = 1, l.position[1] = 2, l.position[2] = 3;
   l.attenuation0 = 1, l.attenuation1 = 2, l.attenuation2 = 3, l.range = 50;
   l.theta = 1.0f, l.phi = 2.0f, l.falloff = 1.5f;
   l.ambient[1] = 0.5f;
   l.specular[2] = 0.25f;

   const float *v = One(LIGHT, LIGHT_EYEDIR, 0);
   // The direction (0, 3, 4) becomes (0, 6, 8) in eye space, is divided by its length 10 and
   // negated. The view's move must not enter, and w is passed through unchanged.
   EXPECT_FLOAT4(v, 0, -0.6f, -0.8f, 0.25f);
   v = One(LIGHT, LIGHT_EYEPOS, 0);
   // A position takes the scale and the move: 1 * 2 + 10 = 12, 2 * 2 + 20 = 24, 3 * 2 + 30 = 36.
   EXPECT_FLOAT4(v, 12, 24, 36, 1);
   v = One(LIGHT, LIGHT_ATTENUATION, 0);
   EXPECT_FLOAT4(v, 1, 2, 3, 50);
   v = One(LIGHT, LIGHT_SPOT_PARAMS, 0);
   // Theta and phi are full cone angles and are halved first. With x = -cos(phi / 2) and y = 1 /
   // (cos(theta / 2) - cos(phi / 2)), the term (cos(angle) + x) * y is 0 at the outer cone and 1
   // at the inner one. Here x is about -0.54 and y about 2.96.
   EXPECT_FLOAT4(v, -cosf(1.0f), 1.0f / (cosf(0.5f) - cosf(1.0f)), 1.5f, U);
   v = One(LIGHT, LIGHT_AMBIENT, 0);
   EXPECT_FLOAT4(v, 0, 0.5f, 0, 0);
   v = One(LIGHT, LIGHT_SPECULAR, 0);
   EXPECT_FLOAT4(v, 0, 0, 0.25f, 0);

   /* A zero direction: no division, the direction's w. */
   l.direction[0] = l.direction[1] = l.direction[2] = 0;
   // A new w shows that it is still taken from the light when the vector has no length to divide
   // by.
   l.direction[3] = 7;
   v = One(LIGHT, LIGHT_EYEDIR, 0);
   EXPECT_FLOAT4(v, 0, 0, 0, 7);
}


// Gives every transform its own random matrix, so that a product taken from the wrong matrices or
// in the wrong order does not match.
class MatrixTest : public StateRefTest {
protected:
   // The seed is fixed and each test has its own fixture, so a test sees the same matrices
   // whichever tests ran before it.
   std::mt19937 rng{ 81 };

   void SetUp() override
   {
      StateRefTest::SetUp();
      for (uint32 t = SVGA3D_TRANSFORM_WORLD; t < SVGA3D_TRANSFORM_MAX; t++) {
         RandomMatrix(rng, state.matrices[t]);
         for (int d = 0; d < 4; d++) {
            // 5 * d steps along the diagonal, elements 0, 5, 10 and 15.
            state.matrices[t][5 * d] += 4;   /* well away from singular */
         }
      }
   }

   const float *M(uint32 t) { return state.matrices[t]; }

   // Asks for the matrix one row at a time, as references do. A stale cached matrix is rebuilt at
   // the first row and then serves the other three. A wanted row of zeros leaves practically no
   // tolerance, because of the floor in RelativeError.
   void ExpectRows(uint32 item, const float want[16])
   {
      for (uint32 r = 0; r < 4; r++) {
         const float *v = One(MATRIX, item, r);
         double w[4] = { want[4 * r], want[4 * r + 1], want[4 * r + 2], want[4 * r + 3] };
         EXPECT_LT(RelativeError(v, w, 4), 1e-5) << "item " << item << " row " << r;
      }
   }

   // Normals are transformed by the transpose of the inverse, hence the swapped indices on the
   // right. The result goes out through a parameter because ASSERT_TRUE can only be used in a
   // function returning void.
   void Normal(const float m[16], float out[16])
   {
      double inv[16];
      ASSERT_TRUE(ReferenceInverse(m, inv));
      for (int i = 0; i < 4; i++) {
         for (int j = 0; j < 4; j++) {
            out[4 * i + j] = (float)inv[4 * j + i];
         }
      }
   }
};

TEST_F(MatrixTest, RowsOfTransformsAndProducts)
{
   float wv[16], vp[16], wvp[16], n[16], w1v[16];
   Product(M(SVGA3D_TRANSFORM_WORLD), M(SVGA3D_TRANSFORM_VIEW), wv);
   Product(M(SVGA3D_TRANSFORM_VIEW), M(SVGA3D_TRANSFORM_PROJECTION), vp);
   Product(wv, M(SVGA3D_TRANSFORM_PROJECTION), wvp);

   ExpectRows(MATRIX_WORLD, M(SVGA3D_TRANSFORM_WORLD));
   ExpectRows(MATRIX_WORLD2, M(SVGA3D_TRANSFORM_WORLD2));
   ExpectRows(MATRIX_VIEW, M(SVGA3D_TRANSFORM_VIEW));
   ExpectRows(MATRIX_TEXTURE0 + 3, M(SVGA3D_TRANSFORM_TEXTURE0 + 3));
   ExpectRows(MATRIX_WV, wv);
   ExpectRows(MATRIX_VP, vp);
   ExpectRows(MATRIX_WVP, wvp);
   Normal(wv, n);
   ExpectRows(MATRIX_NORMAL, n);
   for (uint32 k = 0; k < 3; k++) {
      SCOPED_TRACE(k);
      // WORLD1 to WORLD3 and NORMAL1 to NORMAL3 are consecutive and run in step, so the same k
      // picks matching ones.
      Product(M(SVGA3D_TRANSFORM_WORLD1 + k), M(SVGA3D_TRANSFORM_VIEW), w1v);
      Normal(w1v, n);
      ExpectRows(MATRIX_NORMAL1 + k, n);
   }
   // All seven cached matrices have been read by now, so every bit is clear. The plain transforms
   // are read straight from the state and have no bit.
   EXPECT_EQ(cache.dirty, 0u);

   /* A row past the fourth reads nothing. */
   for (uint32 item = MATRIX_WORLD; item <= MATRIX_TEXTURE7; item++) {
      const float *v = One(MATRIX, item, 4);
      EXPECT_FLOAT4(v, 0, 0, 0, 0);
   }
   // The row index 0 is valid here. An unknown item ends the process, whereas a bad row only gives
   // zeros.
   EXPECT_DEATH(One(MATRIX, MATRIX_TEXTURE7 + 1, 0), NOT_REACHED_EVAL);
}


TEST_F(MatrixTest, CachedEntriesAreRebuiltOnlyWhenStale)
{
   float wv[16], wvp[16];
   Product(M(SVGA3D_TRANSFORM_WORLD), M(SVGA3D_TRANSFORM_VIEW), wv);
   Product(wv, M(SVGA3D_TRANSFORM_PROJECTION), wvp);

   /* WVP first after a change: WV and WVP are rebuilt, nothing else. */
   ASSERT_EQ(cache.dirty, 127u);
   ExpectRows(MATRIX_WVP, wvp);
   // 127 - 1 - 4 = 122: WVP is formed from the cached WV, so both bits are cleared, while VP and
   // the four normal matrices stay stale.
   EXPECT_EQ(cache.dirty, 122u);

   /* Without a new change, WV is the cached one. */
   state.matrices[SVGA3D_TRANSFORM_WORLD][0] += 100;
   // The expected values are those from before the change to WORLD. A changed transform takes
   // effect in the cache only after its owner marks the entries stale.
   ExpectRows(MATRIX_WV, wv);
   ExpectRows(MATRIX_WVP, wvp);
   EXPECT_EQ(cache.dirty, 122u);

   /* NORMAL1-3 form WORLDn x VIEW afresh, never from a cache entry. */
   memset(cache.matrices[STATE_FFP_CACHE_WV], 0, sizeof cache.matrices[0]);
   float w2v[16], n[16];
   Product(M(SVGA3D_TRANSFORM_WORLD2), M(SVGA3D_TRANSFORM_VIEW), w2v);
   Normal(w2v, n);
   // The cached WV was zeroed although its bit says it is valid. Had NORMAL2 been built from it,
   // the product would be singular and the rows zero.
   ExpectRows(MATRIX_NORMAL2, n);
   // Only the bit of NORMAL2 goes: 122 - 32 = 90.
   EXPECT_EQ(cache.dirty, 122u & ~0x20u);

   /* The shim's mark after a transform change: everything again. */
   cache.dirty = 127;
   Product(M(SVGA3D_TRANSFORM_WORLD), M(SVGA3D_TRANSFORM_VIEW), wv);
   // With the bit set again, WV picks up the 100 that was added to WORLD earlier.
   ExpectRows(MATRIX_WV, wv);
   EXPECT_EQ(cache.dirty, 126u);
}


TEST_F(MatrixTest, SingularMatricesLeaveZeroNormals)
{
   memset(state.matrices[SVGA3D_TRANSFORM_WORLD], 0, 64);
   memset(state.matrices[SVGA3D_TRANSFORM_WORLD1], 0, 64);
   // Since the inverse leaves its output alone for a singular matrix, the zeros must be written by
   // the code that fills the cache. The junk put here would show through if they were not.
   memset(cache.matrices, 0x5A, sizeof cache.matrices);
   const float zero[16] = {};
   ExpectRows(MATRIX_NORMAL, zero);
   ExpectRows(MATRIX_NORMAL1, zero);
   // 0x19 is WV, NORMAL and NORMAL1. A singular result counts as built, so it is not computed
   // again for each row.
   EXPECT_EQ(cache.dirty & 0x19u, 0u);
   // Reads the rows again with the bits clear, so this time the zeros come from the cache.
   for (uint32 r = 0; r < 4; r++) {
      EXPECT_FLOAT4(One(MATRIX, MATRIX_NORMAL, r), 0, 0, 0, 0);
   }
}


TEST_F(MatrixTest, InverseMatchesAReference)
{
   int tested = 0;
   for (int t = 0; t < 500; t++) {
      float m[16], inv[16];
      double want[16];
      RandomMatrix(rng, m);
      if (!ReferenceInverse(m, want)) {
         continue;
      }
      /* Only matrices a single-precision inverse can answer well. */
      double norm = 0, invNorm = 0;
      for (int i = 0; i < 16; i++) {
         norm = std::max(norm, fabs((double)m[i]));
         invNorm = std::max(invNorm, fabs(want[i]));
      }
      // The product of the largest elements is a rough condition number. Single precision rounds
      // at about 6e-8, so a limit of 100 keeps the expected error near 6e-6, under the bound of
      // 1e-5.
      if (norm * invNorm > 100) {
         continue;
      }
      StateRef_InvertMatrix4(m, inv);
      EXPECT_LT(RelativeError(inv, want, 16), 1e-5) << "matrix " << t;
      tested++;
   }
   // Guards against a loop that passes because the filters above skipped nearly everything.
   EXPECT_GT(tested, 250);

   /* Singular: out is left as it was. */
   float singular[16] = { 1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 5, 5, 5, 5 };
   // The second row of the matrix is twice the first. All its elements are small integers, so the
   // determinant comes out as exactly 0 in floats and does not depend on a tolerance.
   float out[16];
   for (float &f : out) {
      f = U;
   }
   StateRef_InvertMatrix4(singular, out);
   for (float f : out) {
      EXPECT_EQ(f, U);
   }
}


TEST_F(StateRefTest, EvaluateFillsSlotsInOrderAndLeavesTheRest)
{
   StateRefBlock block;
   StateRef_Init(&block);
   StateRef_Evaluate(1, &block, &state, &keys, &cache, out);
   EXPECT_FLOAT4(out[0], U, U, U, U);
   // An empty block writes no slot and rebuilds no matrix.
   EXPECT_EQ(cache.dirty, 127u);

   Evaluate({ { COMBINER, COMBINER_CONSTANT, 0 },
              { DERIVED, DERIVED_POINT_SIZE, 0 },
              { MATRIX, MATRIX_VIEW, 2 } });
   EXPECT_FLOAT4(out[0], 1, 1, 1, 1);
   // The point size writes one component, and the other three of its slot keep what was there.
   EXPECT_FLOAT4(out[1], 1, U, U, U);
   EXPECT_FLOAT4(out[2], 0, 0, 1, 0);
   EXPECT_FLOAT4(out[3], U, U, U, U);

   /* Items outside the vocabulary are faults of the builder. */
   const StateRefEntry bad[] = {
      { COMBINER, 4, 0 }, { LIGHT, 7, 0 }, { DERIVED, 23, 0 }, { 4, 0, 0 },
   };
   for (const StateRefEntry &e : bad) {
      // The entry is written into the block directly, because StateRef_Add would end the process
      // before the evaluation was reached.
      block.entries[0] = e;
      block.count = 1;
      EXPECT_DEATH(StateRef_Evaluate(0, &block, &state, &keys, &cache, out),
                   NOT_REACHED_EVAL);
   }
}


TEST_F(StateRefTest, DumpShowsGuestConstantsAndReferences)
{
   StateRefBlock block;
   StateRef_Init(&block);
   StateRefEntry ucp = { DERIVED, DERIVED_UCP_0 + 2, 0 };
   StateRefEntry tex = { MATRIX, MATRIX_TEXTURE0 + 3, 1 };
   StateRefEntry fog = { DERIVED, DERIVED_FOG_LINEAR, 0 };
   StateRefEntry light = { LIGHT, LIGHT_DIFFUSE, 4 };
   StateRefEntry wv = { MATRIX, MATRIX_WV, 0 };
   // The order of the adds fixes the sref numbers 0 to 4 that are searched for below.
   for (const StateRefEntry *e : { &ucp, &tex, &fog, &light, &wv }) {
      StateRef_Add(&block, e);
   }
   state.clipPlanes[2][0] = 0.5f;
   // Element 4 + 1 is row 1, column 1, which the reference with index 1 reads as its second
   // component.
   state.matrices[SVGA3D_TRANSFORM_TEXTURE0 + 3][4 + 1] = 3;
   state.matrices[SVGA3D_TRANSFORM_WORLD][0] = 2;
   state.constants[0].floats[5][0] = 1;
   // Index 0 holds the vertex constants and index 1 the pixel constants. Different values in
   // register 5 show which stage a dump has read.
   state.constants[1].floats[5][0] = 2;
   state.constants[0].ints[1][2] = -3;
   state.constants[0].bools[1] = 1;
   // An integer note of 1 gives the range [0, 1], so register 0 is listed too although nothing
   // refers to it.
   StateRef_NoteIntConst(&block, 1);
   StateRef_NoteBoolConst(&block, 1);

   /* The bound vertex program defines register 5 twice: the last wins. */
   StateRefBlock program;
   StateRef_Init(&program);
   const float first[4] = { 9, 9, 9, 9 };
   const float last[4] = { 7, 7, 7, 7 };
   StateRef_DefineFloatConst(&program, 5, first);
   StateRef_DefineFloatConst(&program, 5, last);

   /* The context's cache, stale, stays as it was. */
   StateFFPMatrixCache before = cache;

   char *text = StateRef_Dump(0, &block, &program, &state, &keys);
   ASSERT_NE(text, nullptr);
   // The text belongs to the caller and is released with free(), so it is copied into a string
   // first.
   std::string dump = text;
   free(text);
   EXPECT_EQ(memcmp(&before, &cache, sizeof cache), 0);

   size_t refs = 0;
   for (size_t at = dump.find("ref[", 0); at != std::string::npos;
        at = dump.find("ref[", at + 1)) {
      // Only matches at the start of a line count, since "sref[", "iref[" and "bref[" contain the
      // same text. The test for 0 comes first so that dump[at - 1] is not read before the
      // beginning.
      refs += at == 0 || dump[at - 1] == '\n';
   }
   // The float constants are listed in full, all 256, although no float register was noted in the
   // block.
   EXPECT_EQ(refs, 256u);
   EXPECT_NE(dump.find("ref[0] (VSCONST.FLOAT[0]) = {0.000000, 0.000000, 0.000000, 0.000000}\n"),
             std::string::npos);
   // The state holds 1 in this register; the value defined by the program takes precedence over
   // it.
   EXPECT_NE(dump.find("ref[5] (VSCONST.FLOAT[5]) = {7.000000, 7.000000, 7.000000, 7.000000}\n"),
             std::string::npos);
   EXPECT_NE(dump.find("ref[255] (VSCONST.FLOAT[255]) = {"), std::string::npos);
   EXPECT_NE(dump.find("\nsref[0] (DERIVED_UCP_2) = {0.500000, 0.000000, 0.000000, 0.000000}\n"),
             std::string::npos);
   EXPECT_NE(dump.find("\nsref[1] (MATRIX_TEXTURE3[1]) = {0.000000, 3.000000, 0.000000, 0.000000}\n"),
             std::string::npos);
   /* Components an item does not write show as 0. */
   EXPECT_NE(dump.find("\nsref[2] (DERIVED_FOG_LINEAR) = {-1.000000, 1.000000, 0.000000, 0.000000}\n"),
             std::string::npos);
   // No light is enabled in the initial state, so the number finds none and the line shows zeros.
   EXPECT_NE(dump.find("\nsref[3] (LIGHT_DIFFUSE[4]) = {0.000000, 0.000000, 0.000000, 0.000000}\n"),
             std::string::npos);
   EXPECT_NE(dump.find("\nsref[4] (MATRIX_WV[0]) = {2.000000, 0.000000, 0.000000, 0.000000}\n"),
             std::string::npos);
   // One string across four lines also checks the order: integers before booleans, with nothing in
   // between.
   EXPECT_NE(dump.find("\niref[0] (VSCONST.INT[0]) = {0, 0, 0, 0}\n"
                       "iref[1] (VSCONST.INT[1]) = {0, 0, -3, 0}\n"
                       "bref[0] (VSCONST.BOOL[0]) = false\n"
                       "bref[1] (VSCONST.BOOL[1]) = true\n"),
             std::string::npos);
   EXPECT_EQ(dump.back(), '\n');

   /* The pixel stage: its own constants, no shader-defined ones. */
   StateRef_Init(&block);
   StateRef_NoteIntConst(&block, 40);
   // The program is passed again, and its 7s for register 5 must not appear: the pixel stage shows
   // the 2 from its own constants.
   text = StateRef_Dump(1, &block, &program, &state, &keys);
   dump = text;
   free(text);
   EXPECT_NE(dump.find("ref[5] (PSCONST.FLOAT[5]) = {2.000000, 0.000000, 0.000000, 0.000000}\n"),
             std::string::npos);
   // The block was initialised again and has neither references nor boolean notes, so both
   // sections are absent.
   EXPECT_EQ(dump.find("sref["), std::string::npos);
   EXPECT_EQ(dump.find("bref["), std::string::npos);
   /* A register past the sixteenth is not read from the state. */
   EXPECT_NE(dump.find("iref[15] (PSCONST.INT[15])"), std::string::npos);
   // The note of 40 makes the range [0, 40], but the listing ends at 15, the last register of the
   // bank.
   EXPECT_EQ(dump.find("iref[16]"), std::string::npos);

   StateRef_Free(&program);
}

} // namespace
