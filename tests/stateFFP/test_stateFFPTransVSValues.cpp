/*
 * test_stateFFPTransVSValues.cpp --
 *
 *    The transform and lighting emitters by value: each emitted program
 *    runs in the reference interpreter with its state references
 *    evaluated from a hand-filled legacy state, and its positions,
 *    normals, vectors and lighting sums are compared with a plain float
 *    model of the fixed-function pipeline written here from the
 *    formulas: blended transforms, the normal matrix, the view and
 *    reflection vectors, attenuation within the range, the two-cone spot
 *    factor and the Blinn specular term.
 */

#include <algorithm>
#include <cmath>
#include <memory>

#include "kvrHostOps.h"
#include "stateFFPTransVSTestUtil.h"
#include "zarnInterp.h"

namespace {

using zarnInterp::Floats;
using zarnInterp::Machine;

using Matrix = std::array<float, 16>;  /* row-major; p x M for a row vector p */


/* The plain float model. */

Matrix
Identity()
{
   return { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
}

// With row vectors the left factor acts first: Multiply(world, view) takes a point through the
// world matrix and then through the view.
Matrix
Multiply(const Matrix &a, const Matrix &b)
{
   Matrix out{};
   for (int i = 0; i < 4; i++) {
      for (int j = 0; j < 4; j++) {
         for (int k = 0; k < 4; k++) {
            out[4 * i + j] += a[4 * i + k] * b[4 * k + j];
         }
      }
   }
   return out;
}

// The offsets go into row 3, so they are scaled by the vector's w: points with w = 1 move,
// directions with w = 0 do not.
Matrix
Translate(float x, float y, float z)
{
   Matrix m = Identity();
   m[12] = x;
   m[13] = y;
   m[14] = z;
   return m;
}

Matrix
Scale(float x, float y, float z)
{
   Matrix m = Identity();
   m[0] = x;
   m[5] = y;
   m[10] = z;
   return m;
}

/* About axis 0 (x) or 2 (z). */
Matrix
Rotate(int axis, float angle)
{
   Matrix m = Identity();
   float c = std::cos(angle), s = std::sin(angle);
   // a and b are the two axes that turn. An axis other than 0 is treated as z. A positive quarter
   // turn about z takes (1, 0, 0) to (0, 1, 0).
   int a = axis == 0 ? 1 : 0, b = axis == 0 ? 2 : 1;
   m[4 * a + a] = c;
   m[4 * a + b] = s;
   m[4 * b + a] = -s;
   m[4 * b + b] = c;
   return m;
}

Floats
Times(const Floats &p, const Matrix &m)
{
   Floats out{};
   for (int j = 0; j < 4; j++) {
      // Each output lane is the dot product of p with a column, and p[3] decides how much of the
      // translation row is added.
      out[j] = p[0] * m[j] + p[1] * m[4 + j] + p[2] * m[8 + j] + p[3] * m[12 + j];
   }
   return out;
}

/* x, y, z through the upper 3 x 3 part; w kept. */
Floats
Times3(const Floats &n, const std::array<float, 9> &m)
{
   Floats out{};
   for (int j = 0; j < 3; j++) {
      // This matrix has three values a row, not four, which is why the steps are 3 and 6.
      out[j] = n[0] * m[j] + n[1] * m[3 + j] + n[2] * m[6 + j];
   }
   out[3] = n[3];
   return out;
}

/* The transpose of the inverse of the upper 3 x 3 part, by cofactors. */
std::array<float, 9>
NormalMatrix(const Matrix &m4)
{
   auto m = [&m4](int r, int c) { return m4[4 * r + c]; };
   std::array<float, 9> cof;
   for (int r = 0; r < 3; r++) {
      for (int c = 0; c < 3; c++) {
         // Taking the next two rows and columns cyclically gives each cofactor its sign without a
         // separate factor. For row 0, column 1 it yields m12 * m20 - m10 * m22, which is already
         // the negated minor.
         int r0 = (r + 1) % 3, r1 = (r + 2) % 3, c0 = (c + 1) % 3, c1 = (c + 2) % 3;
         cof[3 * r + c] = m(r0, c0) * m(r1, c1) - m(r0, c1) * m(r1, c0);
      }
   }
   // Expands along row 0 with the cofactors just found. The matrix must be invertible, or the
   // division below is by 0. For a uniform scale of 2 the cofactors are 4 and the determinant 8,
   // giving 0.5.
   float det = m(0, 0) * cof[0] + m(0, 1) * cof[1] + m(0, 2) * cof[2];
   for (float &v : cof) {
      v /= det;   /* the cofactor matrix over the determinant is inverse-transposed */
   }
   return cof;
}

float
Dot3(const Floats &a, const Floats &b)
{
   return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Floats
Plus(const Floats &a, const Floats &b)
{
   return { a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3] };
}

// Scales w too. In a blend whose weights add up to 1, the w of the summed points therefore stays
// 1.
Floats
Times(const Floats &a, float s)
{
   return { a[0] * s, a[1] * s, a[2] * s, a[3] * s };
}

/* x, y, z scaled to unit length, w 0. */
Floats
Unit(const Floats &a)
{
   // The vector must not be zero: its length would be 0 and the result not a number. The tests
   // keep the vertex away from the eye wherever a local viewer is used.
   float s = 1.0f / std::sqrt(Dot3(a, a));
   return { a[0] * s, a[1] * s, a[2] * s, 0.0f };
}

// Used both for one light's share and for sums over lights. Only x, y and z are filled in by the
// model and compared.
struct Terms {
   Floats ambient{}, diffuse{}, specular{};
};

struct Vertex {
   Floats position = { 0.3f, -0.4f, 0.5f, 1.0f };
   // The length is about 1.005 and not 1, so even an unscaled normal changes slightly when it is
   // normalised.
   Floats normal = { 0.2f, 0.9f, 0.4f, 0.0f };
   Floats weights = { 0.2f, 0.3f, 0.1f, 0.77f };  /* w must never count */
};

/* The fixed-function pipeline of one vertex, from the legacy state. */
struct Model {
   // A reference, while the key bits and the vertex are copies. State changed after the model was
   // made is still seen, but a changed vertex or key needs a new model.
   const LegacyContextState &state;
   uint32 ffpBits;
   Vertex v;

   Matrix Get(uint32 transform) const
   {
      Matrix m;
      memcpy(m.data(), state.matrices[transform], sizeof m);
      return m;
   }

   Matrix World(uint32 k) const
   {
      // The first world matrix has its own index and the others follow one another from WORLD1, so
      // k = 3 reads WORLD1 + 2.
      return Get(k == 0 ? uint32(SVGA3D_TRANSFORM_WORLD) : SVGA3D_TRANSFORM_WORLD1 + k - 1);
   }

   /* The weights of the blended matrices, the last one completing 1. */
   std::vector<float> Weights() const
   {
      // The field says how many weights are read from the vertex, 0 to 3, and one more matrix than
      // that takes part.
      uint32 n = ffpBits >> STATE_FFP_VERTEX_BLEND_SHIFT & 3;
      std::vector<float> w(v.weights.begin(), v.weights.begin() + n);
      float sum = 0;
      for (float x : w) {
         sum += x;
      }
      // The completing weight: with two weights, 0.2 and 0.3, the third matrix gets 0.5. With none
      // the sum is 0 and the only matrix gets 1.
      w.push_back(1.0f - sum);
      return w;
   }

   Floats EyePosition() const
   {
      Floats world{};
      std::vector<float> w = Weights();
      for (uint32 k = 0; k < w.size(); k++) {
         // The blend is formed in world space and the view applied once at the end. As the view is
         // linear, this equals blending the combined world-view transforms.
         world = Plus(world, Times(Times(v.position, World(k)), w[k]));
      }
      return Times(world, Get(SVGA3D_TRANSFORM_VIEW));
   }

   Floats ClipPosition() const
   {
      return Times(EyePosition(), Get(SVGA3D_TRANSFORM_PROJECTION));
   }

   Floats EyeNormal() const
   {
      Floats n{};
      std::vector<float> w = Weights();
      for (uint32 k = 0; k < w.size(); k++) {
         // Each matrix needs its own inverse transpose before weighting, since the inverse of a
         // blended matrix is not the blend of the inverses.
         Matrix wv = Multiply(World(k), Get(SVGA3D_TRANSFORM_VIEW));
         n = Plus(n, Times(Times3(v.normal, NormalMatrix(wv)), w[k]));
      }
      if (ffpBits & STATE_FFP_NORMALIZE_NORMALS) {
         Floats u = Unit(n);
         // The w lane keeps the reciprocal of the length, because the program's register is
         // compared in all four lanes. A normal of length 0.5 gives 2 here.
         u[3] = 1.0f / std::sqrt(Dot3(n, n));
         return u;
      }
      return n;
   }

   Floats ViewVector() const
   {
      // Without a local viewer the direction to the viewer is the same for every vertex, so the
      // position is not used.
      if (!(ffpBits & STATE_FFP_LOCAL_VIEWER)) {
         return { 0.0f, 0.0f, -1.0f, 0.0f };
      }
      // The eye is the origin of eye space, so the direction to it is the negated position. It is
      // undefined for a vertex exactly at the eye.
      return Times(Unit(EyePosition()), -1.0f);
   }

   Floats Reflection() const
   {
      Floats n = EyeNormal(), view = ViewVector();
      // Mirrors the view vector about the normal, 2 (N . V) N - V. The normal is used as it is, so
      // without normalising its length enters squared.
      Floats r = Plus(Times(n, 2.0f * Dot3(n, view)), Times(view, -1.0f));
      r[3] = 1.0f;
      return r;
   }

   Terms Light(const LegacyLight &l) const
   {
      Matrix view = Get(SVGA3D_TRANSFORM_VIEW);
      // The direction has w = 0, so the view only rotates it. It is then normalised and negated to
      // point back from the lit side towards the light.
      Floats towards = Times(Unit(Times({ l.direction[0], l.direction[1], l.direction[2], 0 },
                                        view)), -1.0f);
      // Directional lights keep this value as L. For the others it is replaced by the direction to
      // the light's place, while towards still serves as the axis of the cone.
      Floats to = towards;
      float att = 1.0f, spot = 1.0f;
      if (l.type != SVGA3D_LIGHTTYPE_DIRECTIONAL) {
         Floats at = Times({ l.position[0], l.position[1], l.position[2], 1 }, view);
         // The vector from the vertex to the light, both in eye space. Their w components cancel
         // to 0.
         Floats d3 = Plus(at, Times(EyePosition(), -1.0f));
         float d = std::sqrt(Dot3(d3, d3));
         to = Unit(d3);
         // The comparison is strict: a vertex exactly at the range gets nothing. Attenuation
         // multiplies every term, so beyond the range even the light's ambient part is 0.
         att = d < l.range ? 1.0f / (l.attenuation0 + l.attenuation1 * d +
                                     l.attenuation2 * d * d) : 0.0f;
         if (l.type == SVGA3D_LIGHTTYPE_SPOT2) {
            // Theta and phi are full cone angles and are halved: 0.6 and 1.4 give cones 0.3 and
            // 0.7 away from the axis.
            float cosPhi = std::cos(l.phi / 2), cosTheta = std::cos(l.theta / 2);
            // This is 1 at the inner cone and 0 at the outer one. At 0.5 from the axis it is
            // (0.878 - 0.765) / (0.955 - 0.765), about 0.59.
            float s = (Dot3(to, towards) - cosPhi) / (cosTheta - cosPhi);
            // Clamping has to come before the power: outside the outer cone the base is negative,
            // and with a fractional falloff the power would not be a number.
            spot = std::pow(std::clamp(s, 0.0f, 1.0f), l.falloff);
         }
      }
      Floats n = EyeNormal();
      float nl = Dot3(n, to);
      Floats h = Unit(Plus(ViewVector(), to));
      // The test on N . L is needed apart from the one on N . H, because the half vector can still
      // lie on the normal's side when the light is behind the surface.
      float specular = nl > 0 ? std::pow(std::max(Dot3(n, h), 0.0f), state.shininess) : 0.0f;
      Terms t;
      for (int c = 0; c < 3; c++) {
         // Ambient takes the attenuation and the cone factor but not N . L, so it remains on a
         // vertex that faces away.
         t.ambient[c] = att * spot * l.ambient[c];
         t.diffuse[c] = att * spot * std::max(nl, 0.0f) * l.diffuse[c];
         t.specular[c] = att * spot * specular * l.specular[c];
      }
      return t;
   }
};


void
ExpectNear(const Floats &got, const Floats &want, uint32 lanes, const std::string &what)
{
   for (uint32 c = 0; c < lanes; c++) {
      // The tolerance is absolute up to 1 and relative above it: a wanted value of 10 may be off
      // by 2e-4.
      EXPECT_NEAR(got[c], want[c], 2e-5f * std::max(1.0f, std::fabs(want[c])))
         << what << " lane " << "xyzw"[c];
   }
}


class TransVSValueTest : public TransVSTest {
protected:
   // Must be declared before the state reference, since members are initialised in declaration
   // order and the reference is bound to what this one owns.
   std::unique_ptr<LegacyContextState> owned{ new LegacyContextState };
   LegacyContextState &state = *owned;
   Vertex vertex;

   void SetUp() override
   {
      TransVSTest::SetUp();
      // Runs before any matrix is stored, so that the initial values cannot replace the ones set
      // below.
      Shim3D_InitLegacyContextState(&state);
      // The four world matrices are all different, so reading the wrong one shows in the result.
      // Two of them scale unevenly, where transforming a normal like a position would give a wrong
      // direction.
      SetMatrix(SVGA3D_TRANSFORM_WORLD, Multiply(Rotate(2, 0.5f), Translate(1, 2, 3)));
      SetMatrix(SVGA3D_TRANSFORM_WORLD1, Multiply(Scale(1.5f, 1, 1), Translate(-2, 0, 1)));
      SetMatrix(SVGA3D_TRANSFORM_WORLD2, Multiply(Rotate(0, -0.3f), Translate(0, 3, 0)));
      SetMatrix(SVGA3D_TRANSFORM_WORLD3, Multiply(Scale(0.5f, 2, 1), Rotate(2, 1.0f)));
      SetMatrix(SVGA3D_TRANSFORM_VIEW, Multiply(Rotate(0, 0.35f), Translate(0.5f, -1, 8)));
      // The fourth column copies the eye-space z into w, as a perspective projection does.
      SetMatrix(SVGA3D_TRANSFORM_PROJECTION, { 1.5f, 0, 0, 0, 0, 2, 0, 0,
                                               0, 0, 1.01f, 1, 0, 0, -0.1f, 0 });
      state.shininess = 6.0f;
   }

   void SetMatrix(uint32 transform, const Matrix &m)
   {
      memcpy(state.matrices[transform], m.data(), sizeof m);
   }

   // Takes the key and vertex as they are now, so it belongs after the row's setup.
   Model Reference() const { return Model{ state, key.ffpBits, vertex }; }

   /* Enables light record r with everything a term needs. */
   LegacyLight &SetLight(uint32 r, uint32 type)
   {
      // The caller gets a reference into the state, so its later changes to the record count for
      // both the program run and the model.
      LegacyLight &l = state.lights[r];
      // Clears the record first, so nothing that an earlier row stored in it remains.
      l = {};
      l.enabled = 1;
      l.type = type;
      // The rows are in the order diffuse, specular, ambient, as the copies below take them.
      float colors[3][4] = { { 0.9f, 0.6f, 0.3f, 1 }, { 0.7f, 0.8f, 0.5f, 1 },
                             { 0.1f, 0.2f, 0.15f, 1 } };
      memcpy(l.diffuse, colors[0], sizeof l.diffuse);
      memcpy(l.specular, colors[1], sizeof l.specular);
      memcpy(l.ambient, colors[2], sizeof l.ambient);
      float position[4] = { 2, 3, 6, 1 }, direction[4] = { -0.3f, -1, 0.2f, 0 };
      memcpy(l.position, position, sizeof position);
      memcpy(l.direction, direction, sizeof direction);
      l.range = 100;
      l.attenuation0 = 0.5f;
      l.attenuation1 = 0.1f;
      l.attenuation2 = 0.02f;
      l.theta = 0.6f;
      l.phi = 1.4f;
      l.falloff = 1.5f;
      return l;
   }

   /*
    * Finishes the program and runs it with the fixture's vertex and the
    * references evaluated from the state under the record's key.
    */
   Machine Run()
   {
      Program p = Finish();
      Machine m(p.words);
      m.SetFloats(ZARN_FILE_IN, kRegPosition, vertex.position);
      m.SetFloats(ZARN_FILE_IN, kRegNormal, vertex.normal);
      m.SetFloats(ZARN_FILE_IN, kRegWeights, vertex.weights);
      // The key is copied at this point, so light counts set after emission but before the run
      // would still reach the evaluation.
      StateFFPShaderKeys keys{};
      keys.vs = key;
      // Each run starts with a new cache, because the rows change matrices and nothing computed
      // from the old ones may carry over.
      StateFFPMatrixCache cache;
      StateRef_InitMatrixCache(&cache);
      float slots[STATE_REF_MAX_ENTRIES][4] = {};
      StateRef_Evaluate(0, &p.refs, &state, &keys, &cache, slots);
      for (uint32 i = 0; i < p.refs.count; i++) {
         // Reference i of the finished program is constant i, so the evaluated slots are copied
         // across one to one.
         m.SetFloats(ZARN_FILE_CONSTSCRATCH, i, { slots[i][0], slots[i][1], slots[i][2], slots[i][3] });
      }
      // An EXPECT, because the function returns a machine. After a failed run the comparisons that
      // follow are meaningless, and the printed text shows the program.
      EXPECT_TRUE(m.Run()) << m.Error() << "\n" << p.text;
      return m;
   }

   Floats Temp(const Machine &m, const ZarnOperand &op) const
   {
      // Reads what the register holds when the program ends, not when the operand was emitted. A
      // value is only comparable if no later instruction reused its register.
      return m.GetFloats(ZARN_FILE_TEMP, op.index0);
   }

   /* The sums after the lights, each started at 0. */
   Terms Sums(const Machine &m) const
   {
      return { Temp(m, ctx.ambientSum), Temp(m, ctx.diffuseSum), Temp(m, ctx.specularSum) };
   }

   /* The key's light counts for p point, s spot and d directional lights. */
   void CountLights(uint32 points, uint32 spots, uint32 directionals)
   {
      // Both halves are end positions: the points end at the low one, the spots at the high one.
      // One light of each type gives 1 | 2 << 4 = 0x21 with a total of 3.
      key.lightTypeCounts = uint8(points | (points + spots) << 4);
      // The total is OR'ed into its field, so this may be called only once after each Fresh().
      key.ffpBits |= (points + spots + directionals) << STATE_FFP_LIGHT_COUNT_SHIFT;
   }
};

void
ExpectTerms(const Terms &got, const Terms &want, const std::string &what)
{
   ExpectNear(got.ambient, want.ambient, 3, what + ": ambient");
   ExpectNear(got.diffuse, want.diffuse, 3, what + ": diffuse");
   ExpectNear(got.specular, want.specular, 3, what + ": specular");
}

// Lets the model's lights be added up like the program's sums.
Terms
operator+(const Terms &a, const Terms &b)
{
   return { Plus(a.ambient, b.ambient), Plus(a.diffuse, b.diffuse), Plus(a.specular, b.specular) };
}


TEST_F(TransVSValueTest, PositionsNormalsAndVectors)
{
   struct Row {
      const char *name;
      uint32 ffpBits;
   };
   const uint32 local = STATE_FFP_LOCAL_VIEWER, normalize = STATE_FFP_NORMALIZE_NORMALS;
   const Row rows[] = {
      { "no blending", 0 },
      { "no blending, local viewer, normalised", local | normalize },
      { "one weight", 1u << STATE_FFP_VERTEX_BLEND_SHIFT | local },
      { "two weights", 2u << STATE_FFP_VERTEX_BLEND_SHIFT | normalize },
      { "three weights", 3u << STATE_FFP_VERTEX_BLEND_SHIFT | local | normalize },
      { "three weights, as transformed", 3u << STATE_FFP_VERTEX_BLEND_SHIFT },
   };
   for (const Row &row : rows) {
      Fresh(row.ffpBits);
      AddNormal();
      AddWeights();
      // The clip position and the reflection are requested before the eye position, normal and
      // view vector. Those later requests must still return registers that hold the right values
      // at the end of the whole program.
      ZarnOperand clip = Position(STATE_FFP_VS_SPACE_CLIP);
      ZarnOperand reflection = Reflection();
      ZarnOperand eye = Position(STATE_FFP_VS_SPACE_EYE);
      ZarnOperand normal = Normal();
      ZarnOperand view = ViewVector();
      Machine m = Run();
      Model model = Reference();
      ExpectNear(Temp(m, clip), model.ClipPosition(), 4, std::string(row.name) + ": clip");
      ExpectNear(Temp(m, eye), model.EyePosition(), 4, std::string(row.name) + ": eye");
      ExpectNear(Temp(m, normal), model.EyeNormal(), 4, std::string(row.name) + ": normal");
      ExpectNear(Temp(m, reflection), model.Reflection(), 4, std::string(row.name) + ": reflection");
      // Without a local viewer the vector is a constant and need not be in a temporary, so only
      // the computed one is read back.
      if (row.ffpBits & local) {
         ExpectNear(Temp(m, view), model.ViewVector(), 3, std::string(row.name) + ": view");
      }
   }
}


/* Translations only: the blend is the weighted sum of the offsets. */
TEST_F(TransVSValueTest, TheLastMatrixWeighsTheRestOfOne)
{
   struct Row {
      uint32 n;
      // With one weight, 0.2 goes to the first offset and 0.8 to the second. With three, the last
      // matrix weighs 0.4 and adds 0.4 * 10 = 4 to each axis.
      Floats offset;         /* of the eye position from the vertex */
   };
   const Row rows[] = {
      { 1, { 0.2f * 1 + 0.8f * 0, 0.8f * 1, 0, 0 } },
      { 2, { 0.2f, 0.3f, 0.5f * 1, 0 } },
      /* 0.2 t0 + 0.3 t1 + 0.1 t2 + 0.4 t3 */
      { 3, { 0.2f + 4, 0.3f + 4, 0.1f + 4, 0 } },
   };
   for (const Row &row : rows) {
      Fresh(row.n << STATE_FFP_VERTEX_BLEND_SHIFT);
      AddWeights();
      // With an identity view the eye position is the blended world position, so the offsets can
      // be read off directly.
      SetMatrix(SVGA3D_TRANSFORM_VIEW, Identity());
      SetMatrix(SVGA3D_TRANSFORM_WORLD, Translate(1, 0, 0));
      SetMatrix(SVGA3D_TRANSFORM_WORLD1, Translate(0, 1, 0));
      SetMatrix(SVGA3D_TRANSFORM_WORLD2, Translate(0, 0, 1));
      SetMatrix(SVGA3D_TRANSFORM_WORLD3, Translate(10, 10, 10));
      ZarnOperand eye = Position(STATE_FFP_VS_SPACE_EYE);
      Machine m = Run();
      ExpectNear(Temp(m, eye), Plus(vertex.position, row.offset), 4,
                 "weights " + std::to_string(row.n));
   }
}


/* A uniform scale of 2 halves the normal unless it is normalised. */
TEST_F(TransVSValueTest, NormalLengthInTheLighting)
{
   for (bool normalize : { false, true }) {
      Fresh(normalize ? STATE_FFP_NORMALIZE_NORMALS : 0);
      CountLights(0, 0, 1);
      SetMatrix(SVGA3D_TRANSFORM_WORLD, Scale(2, 2, 2));
      SetMatrix(SVGA3D_TRANSFORM_VIEW, Identity());
      vertex.normal = { 0, 1, 0, 0 };
      LegacyLight &l = SetLight(0, SVGA3D_LIGHTTYPE_DIRECTIONAL);
      l.direction[0] = 0;
      // The light shines straight down, so L is (0, 1, 0) and N . L is simply the length of the
      // transformed normal.
      l.direction[1] = -1;
      l.direction[2] = 0;
      AddNormal();
      StartSums();
      StateFFPTransVSLight(&ctx, kDirectional, 0);
      ZarnOperand normal = Normal();
      Machine m = Run();
      float length = normalize ? 1.0f : 0.5f;
      // After normalising, w holds the reciprocal of the length before it, 1 / 0.5 = 2. Otherwise
      // the w of the normal, 0, comes through.
      ExpectNear(Temp(m, normal), { 0, length, 0, normalize ? 2.0f : 0.0f }, 4, "normal");
      // Unnormalised, the diffuse red is 0.9 * 0.5 = 0.45. Nothing else scales it, since a
      // directional light has no attenuation.
      ExpectNear(Sums(m).diffuse, Times(Floats{ 0.9f, 0.6f, 0.3f, 0 }, length), 3, "diffuse");
   }
}


TEST_F(TransVSValueTest, ReflectionWithoutALocalViewer)
{
   Fresh();
   AddNormal();
   ZarnOperand r = Reflection();
   Machine m = Run();
   Floats n = Reference().EyeNormal();
   /* 2 (N . (0, 0, -1)) N - (0, 0, -1) */
   Floats want = { -2 * n[2] * n[0], -2 * n[2] * n[1], -2 * n[2] * n[2] + 1, 1 };
   ExpectNear(Temp(m, r), want, 4, "reflection");
}


/*
 * A light 4 away along y from a vertex at the origin, identity
 * transforms: the distance is exact, so the range test is too.
 */
TEST_F(TransVSValueTest, PointLightRange)
{
   struct Row {
      const char *name;
      float range;
      // At the range and beyond it the factor is exactly 0. Just inside, the distance of 4 gives 1
      // / (0.5 + 1 + 2), about 0.286.
      float scale;           /* of each term */
   };
   const Row rows[] = {
      { "at the range", 4.0f, 0.0f },
      { "beyond it", 3.5f, 0.0f },
      { "just inside", 4.001f, 1.0f / (0.5f + 0.25f * 4 + 0.125f * 16) },
   };
   for (const Row &row : rows) {
      // No local viewer here: the vertex lies at the eye, where the direction to the viewer would
      // be undefined.
      Fresh();
      CountLights(1, 0, 0);
      SetMatrix(SVGA3D_TRANSFORM_WORLD, Identity());
      SetMatrix(SVGA3D_TRANSFORM_VIEW, Identity());
      vertex.position = { 0, 0, 0, 1 };
      vertex.normal = { 0, 1, 0, 0 };
      state.shininess = 4;
      LegacyLight &l = SetLight(0, SVGA3D_LIGHTTYPE_POINT);
      l.position[0] = 0;
      l.position[1] = 4;
      l.position[2] = 0;
      l.range = row.range;
      l.attenuation0 = 0.5f;
      l.attenuation1 = 0.25f;
      l.attenuation2 = 0.125f;
      AddNormal();
      StartSums();
      StateFFPTransVSLight(&ctx, kPoint, 0);
      Terms got = Sums(Run());
      /* N . L = 1; H = normalize((0, 1, -1)), so (N . H)^4 = 1/4. */
      Terms unattenuated = { { 0.1f, 0.2f, 0.15f, 0 }, { 0.9f, 0.6f, 0.3f, 0 },
                             { 0.7f * 0.25f, 0.8f * 0.25f, 0.5f * 0.25f, 0 } };
      ExpectTerms(got, { Times(unattenuated.ambient, row.scale),
                         Times(unattenuated.diffuse, row.scale),
                         Times(unattenuated.specular, row.scale) }, row.name);
   }
}


TEST_F(TransVSValueTest, LightsAgainstTheModel)
{
   struct Row {
      const char *name;
      uint32 type;
      uint32 ffpBits;
      float angle;           /* between the light's direction and the vertex */
      float falloff;
      bool dark;             /* the light adds nothing at all */
   };
   const uint32 local = STATE_FFP_LOCAL_VIEWER, normalize = STATE_FFP_NORMALIZE_NORMALS;
   /* The cones are 0.3 and 0.7 away from the spot's direction. */
   const Row rows[] = {
      { "directional", kDirectional, 0, 0.2f, 1, false },
      { "directional, local viewer", kDirectional, local | normalize, 0.2f, 1, false },
      { "point", kPoint, normalize, 0, 1, false },
      { "point, local viewer, blended", kPoint, local | 2u << STATE_FFP_VERTEX_BLEND_SHIFT,
        0, 1, false },
      { "spot, inside the inner cone", kSpot, local, 0.1f, 1.5f, false },
      { "spot, between the cones", kSpot, local | normalize, 0.5f, 2.0f, false },
      { "spot, outside the outer cone", kSpot, normalize, 0.8f, 1.0f, true },
   };
   for (const Row &row : rows) {
      Fresh(row.ffpBits);
      // The comparisons yield 0 or 1, so exactly one light of the row's type is counted.
      CountLights(row.type == kPoint, row.type == kSpot, row.type == kDirectional);
      // The light is in record 3, yet the program asks for its light 0. Program lights number the
      // enabled records, not the places in the state.
      LegacyLight &l = SetLight(3, row.type);
      /* From the light to the vertex, turned by the angle. */
      Floats at = Times(vertex.position, Reference().World(0));
      Floats to = Unit(Plus(at, Times(Floats{ l.position[0], l.position[1], l.position[2], 0 }, -1)));
      // Swapping x and y with one sign changed makes this perpendicular to the line from light to
      // vertex: the products cancel to 0.
      Floats across = Unit({ to[1], -to[0], 0, 0 });
      // A unit step along the line plus tan(angle) across it gives a direction turned by just that
      // angle. It is not of unit length, and the lighting normalises it.
      Floats direction = Plus(to, Times(across, std::tan(row.angle)));
      memcpy(l.direction, direction.data(), 3 * sizeof(float));
      l.theta = 0.6f;
      l.phi = 1.4f;
      l.falloff = row.falloff;
      AddNormal();
      AddWeights();
      StartSums();
      StateFFPTransVSLight(&ctx, row.type, 0);
      Terms got = Sums(Run());
      Terms want = Reference().Light(l);
      ExpectTerms(got, want, row.name);
      // Checks the model as well as the program: a row meant to be lit must not pass because both
      // sides are 0. The spot at 0.8 is outside its 0.7 cone and so is dark.
      EXPECT_EQ(want.ambient[0] < 1e-6f, row.dark) << row.name;
      if (!row.dark) {
         EXPECT_GT(want.diffuse[0], 0.01f) << row.name << ": the vertex faces the light";
      }
   }
}


/* The light from below a vertex whose normal points up. */
TEST_F(TransVSValueTest, FacingAwayKeepsOnlyTheAmbient)
{
   for (uint32 type : { kPoint, kDirectional }) {
      Fresh(STATE_FFP_LOCAL_VIEWER);
      CountLights(type == kPoint, 0, type == kDirectional);
      SetMatrix(SVGA3D_TRANSFORM_WORLD, Identity());
      // Moves the vertex 5 away from the eye, so that the local viewer's direction is defined.
      SetMatrix(SVGA3D_TRANSFORM_VIEW, Translate(0, 0, 5));
      vertex.position = { 0, 0, 0, 1 };
      vertex.normal = { 0, 1, 0, 0 };
      LegacyLight &l = SetLight(0, type);
      // The directional light shines upwards, so its L points down just like the direction to the
      // point light, and N . L is negative for both.
      float below[3] = { 0.5f, -3, 0 }, up[3] = { -0.5f, 3, 0 };
      memcpy(l.position, below, sizeof below);
      memcpy(l.direction, up, sizeof up);
      // With 1, 0 and 0 the attenuation is exactly 1, so the ambient colour must arrive unscaled.
      l.attenuation0 = 1;
      l.attenuation1 = 0;
      l.attenuation2 = 0;
      AddNormal();
      StartSums();
      StateFFPTransVSLight(&ctx, type, 0);
      Terms got = Sums(Run());
      ExpectTerms(got, { { 0.1f, 0.2f, 0.15f, 0 }, {}, {} }, type == kPoint ? "point" : "directional");
   }
}


/* (N . H)^power, H = normalize(V + L); V = (0, 0, -1) without a local viewer. */
TEST_F(TransVSValueTest, BlinnSpecular)
{
   // Both settings give the same value: H is (0, 1, 1) or (0, 1, -1) over the square root of 2,
   // and N . H is about 0.707 either way. Its fourth power is the 0.25 expected below.
   for (bool local : { false, true }) {
      Fresh(local ? STATE_FFP_LOCAL_VIEWER : 0);
      CountLights(0, 0, 1);
      SetMatrix(SVGA3D_TRANSFORM_WORLD, Identity());
      SetMatrix(SVGA3D_TRANSFORM_VIEW, Identity());
      /* The vertex straight in front of the eye, seen along -z. */
      vertex.position = { 0, 0, -2, 1 };
      vertex.normal = { 0, 1, 0, 0 };
      state.shininess = 4;
      LegacyLight &l = SetLight(0, SVGA3D_LIGHTTYPE_DIRECTIONAL);
      float down[3] = { 0, -1, 0 };
      memcpy(l.direction, down, sizeof down);
      AddNormal();
      StartSums();
      StateFFPTransVSLight(&ctx, kDirectional, 0);
      Terms got = Sums(Run());
      /* L = (0, 1, 0); V = (0, 0, 1) towards the eye, or (0, 0, -1). */
      ExpectNear(got.specular, { 0.7f * 0.25f, 0.8f * 0.25f, 0.5f * 0.25f, 0 }, 3,
                 local ? "local viewer" : "fixed view");
      ExpectTerms(got, Reference().Light(l), local ? "model, local viewer" : "model");
   }
}


/* One light of each type: the indices map to their records, the sums add. */
TEST_F(TransVSValueTest, SeveralLightsAdd)
{
   Fresh(STATE_FFP_LOCAL_VIEWER | STATE_FFP_NORMALIZE_NORMALS);
   CountLights(1, 1, 1);
   /* Records in another order than the program's, and one disabled. */
   LegacyLight &directional = SetLight(0, SVGA3D_LIGHTTYPE_DIRECTIONAL);
   LegacyLight &spot = SetLight(2, SVGA3D_LIGHTTYPE_SPOT2);
   LegacyLight &point = SetLight(5, SVGA3D_LIGHTTYPE_POINT);
   // This disabled point light comes before the enabled one in record 5, so it must be skipped
   // when the program's light 0 is looked up.
   SetLight(1, SVGA3D_LIGHTTYPE_POINT).enabled = 0;
   float spotAt[4] = { -1, 2, 4, 1 }, spotDir[4] = { 1.3f, -2.4f, -3.5f, 0 };
   memcpy(spot.position, spotAt, sizeof spotAt);
   memcpy(spot.direction, spotDir, sizeof spotDir);
   // SetLight() gives every record the same colours, so this change lets the point light be told
   // from the others in the sum.
   point.diffuse[1] = 0.1f;
   directional.direction[0] = 0.8f;
   AddNormal();
   StartSums();
   // The index runs on across the types, in the order in which the key counts them: point 0, spot
   // 1, directional 2.
   StateFFPTransVSLight(&ctx, kPoint, 0);
   StateFFPTransVSLight(&ctx, kSpot, 1);
   StateFFPTransVSLight(&ctx, kDirectional, 2);
   Terms got = Sums(Run());
   Model model = Reference();
   ExpectTerms(got, model.Light(point) + model.Light(spot) + model.Light(directional), "sum");
}

} // namespace
