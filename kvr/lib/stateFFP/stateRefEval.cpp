/*
 * stateRefEval.cpp --
 *
 *    Evaluation of the state references of a program against the legacy
 *    state of its context, before a draw, and the diagnostic dump of a
 *    stage's constants. Products and inverses that several references
 *    share (up to four rows of each) come from the context's matrix cache
 *    and are rebuilt at most once between transform changes, and only
 *    when a program reads them.
 *
 *    Every index into the state record is bounded here: a reference whose
 *    stage or row lies outside the record evaluates to zeros.
 */

#include <math.h>
#include <string.h>

#include <bit>

#include "log.h"
#include "stateRefInt.h"
#include "svga3dFormat.h"
#include "svga3dRenderStates.h"
#include "vm_assert.h"

namespace {

// These bound the indices that come from reference entries: a combiner stage runs from 0 to 7 and
// a matrix row from 0 to 3. The evaluators test against them before they touch the state record or
// the keys, so neither may exceed the size of the arrays it guards.
const uint32 NUM_COMBINER_STAGES = 8;
const uint32 NUM_ROWS = 4;

// Render states are stored as raw 32-bit words, so a float state must be reinterpreted and not
// converted: 0x3F800000 reads as 1.0, where a numeric cast would give 1065353216.0.
float
RenderStateFloat(const LegacyContextState *state, uint32 rs)
{
   return std::bit_cast<float>(state->renderStates[rs]);
}

// Same reinterpretation for a texture stage state. The stage is not checked here;
// StateRef_EvalCombiner rejects stages of 8 and above before it calls this.
float
StageFloat(const LegacyContextState *state, uint32 stage, uint32 ts)
{
   return std::bit_cast<float>(state->textureStages[stage][ts]);
}

/* An A8R8G8B8 value as (r, g, b, a). */
void
ExpandColor(uint32 c, float out[4])
{
   // Red sits in bits 16-23 and blue in the low byte, so 0x80FF0000 becomes (1, 0, 0, 0.502).
   out[0] = ((c >> 16) & 0xFF) / 255.0f;
   out[1] = ((c >> 8) & 0xFF) / 255.0f;
   out[2] = (c & 0xFF) / 255.0f;
   out[3] = ((c >> 24) & 0xFF) / 255.0f;
}

void
Copy4(const float in[4], float out[4])
{
   memcpy(out, in, 4 * sizeof(float));
}

void
Zero4(float out[4])
{
   memset(out, 0, 4 * sizeof(float));
}

/* out = a x b, row-major; out may not alias a or b. */
void
Multiply4(const float a[16], const float b[16], float out[16])
{
   // With row vectors, v x out applies a first and then b, which is why callers pass world before
   // view and view before projection.
   for (int i = 0; i < 4; i++) {
      for (int j = 0; j < 4; j++) {
         out[4 * i + j] = a[4 * i] * b[j] + a[4 * i + 1] * b[4 + j] +
                          a[4 * i + 2] * b[8 + j] + a[4 * i + 3] * b[12 + j];
      }
   }
}

// Returns a pointer into the state record, not a copy, so it shows later changes of the state. The
// index must be below LEGACY_NUM_MATRICES; the callers derive it from an item whose range they
// have tested.
const float *
Transform(const LegacyContextState *state, uint32 index)
{
   return state->matrices[index];
}

/* The normal matrix of m into entry: transpose(inverse(m)), zero if singular. */
void
StoreNormalMatrix(const float m[16], float entry[16])
{
   // StateRef_InvertMatrix4 leaves its output untouched for a singular matrix, so this zero fill
   // is what makes the normal matrix zero in that case.
   float inverse[16] = {};
   StateRef_InvertMatrix4(m, inverse);
   for (int i = 0; i < 4; i++) {
      for (int j = 0; j < 4; j++) {
         // Swapping the indices transposes while copying: entry[1] takes inverse[4].
         entry[4 * i + j] = inverse[4 * j + i];
      }
   }
}

/* Cache entry `entry`, rebuilt by build(matrix) first when it is stale. */
template <typename Build>
const float *
Cached(StateFFPMatrixCache *cache, uint32 entry, Build build)
{
   float *m = cache->matrices[entry];
   // Bit n of the dirty mask belongs to matrices[n]. A set bit means the inputs changed since the
   // last build; whoever changes a transform must set the bits of the entries that depend on it.
   if (cache->dirty & (1u << entry)) {
      build(m);
      // The mask is read again after build() because a build may itself refresh another entry:
      // building WVP can clear the WV bit, and writing back a mask saved earlier would set it
      // again.
      cache->dirty &= ~(1u << entry);
   }
   return m;
}

// World x view, shared by the WVP and normal matrix builds. It has its own dirty bit, so a program
// that reads all three multiplies world by view once.
const float *
CachedWV(StateFFPMatrixCache *cache, const LegacyContextState *state)
{
   return Cached(cache, STATE_FFP_CACHE_WV, [state](float *wv) {
      Multiply4(Transform(state, SVGA3D_TRANSFORM_WORLD),
                Transform(state, SVGA3D_TRANSFORM_VIEW), wv);
   });
}

/*
 * The matrix a MATRIX item reads, whole; not for the normal matrices of
 * the world matrices 1-3 (StateRef_CacheNormalMatrix).
 */
const float *
MatrixOf(uint32 item, const LegacyContextState *state,
         StateFFPMatrixCache *cache)
{
   switch (item) {
   case MATRIX_WORLD:
      return Transform(state, SVGA3D_TRANSFORM_WORLD);
   case MATRIX_WORLD1:
   case MATRIX_WORLD2:
   case MATRIX_WORLD3:
      // Relies on the world items 1-3 and their transform indices being consecutive and in the
      // same order: MATRIX_WORLD3 is offset 2 from both bases.
      return Transform(state, SVGA3D_TRANSFORM_WORLD1 + (item - MATRIX_WORLD1));
   case MATRIX_VIEW:
      return Transform(state, SVGA3D_TRANSFORM_VIEW);
   case MATRIX_WV:
      return CachedWV(cache, state);
   case MATRIX_VP:
      return Cached(cache, STATE_FFP_CACHE_VP, [state](float *vp) {
         Multiply4(Transform(state, SVGA3D_TRANSFORM_VIEW),
                   Transform(state, SVGA3D_TRANSFORM_PROJECTION), vp);
      });
   case MATRIX_WVP:
      return Cached(cache, STATE_FFP_CACHE_WVP, [state, cache](float *wvp) {
         // The inner call refreshes WV first if needed and returns its own cache slot, so the
         // source and the WVP destination do not overlap, as Multiply4 requires.
         Multiply4(CachedWV(cache, state),
                   Transform(state, SVGA3D_TRANSFORM_PROJECTION), wvp);
      });
   case MATRIX_NORMAL:
      return Cached(cache, STATE_FFP_CACHE_NORMAL, [state, cache](float *normal) {
         StoreNormalMatrix(CachedWV(cache, state), normal);
      });
   default:
      if (item >= MATRIX_TEXTURE0 && item <= MATRIX_TEXTURE7) {
         return Transform(state, SVGA3D_TRANSFORM_TEXTURE0 +
                                 (item - MATRIX_TEXTURE0));
      }
      NOT_REACHED();
   }
}

/*
 * The light that light number n names, or NULL: the vertex program
 * numbers the enabled point lights first, then the spot2 lights, then
 * the directional ones.
 */
const LegacyLight *
FindLight(uint32 n, const LegacyContextState *state,
          const StateFFPShaderKeys *keys)
{
   // The low four bits count the point lights and the bits above them count point and spot lights
   // together. With 0x32 there are 2 point lights and 1 spot light: number 1 is the second point
   // light, 2 the first spot light and 4 the second directional light.
   uint32 points = keys->vs.lightTypeCounts & 0xF;
   uint32 pointsAndSpots = keys->vs.lightTypeCounts >> 4;
   uint32 type;
   uint32 k;
   if (n < points) {
      type = SVGA3D_LIGHTTYPE_POINT;
      k = n;
   } else if (n < pointsAndSpots) {
      type = SVGA3D_LIGHTTYPE_SPOT2;
      k = n - points;
   } else {
      type = SVGA3D_LIGHTTYPE_DIRECTIONAL;
      k = n - pointsAndSpots;
   }
   // Walks the lights in slot order and counts k down over the enabled ones of the wanted type.
   // Disabled lights take no number, so enabling a light can renumber later ones of its type. NULL
   // results when the state has fewer such lights than the key promised.
   for (const LegacyLight &light : state->lights) {
      if (light.enabled && light.type == type) {
         if (k == 0) {
            return &light;
         }
         k--;
      }
   }
   return NULL;
}

} // namespace


// Unpacks one texel value of the given format into (r, g, b, a) floats, dividing each channel by
// its largest value so that full intensity is exactly 1. Formats without alpha read as opaque. The
// color key reference uses it to bring the key into the same range as normalized color values.
void
SVGA3dTexColorToFloatVector(uint32 format, uint32 value, float out[4])
{
   switch (format) {
   case SVGA3D_X8R8G8B8:
      ExpandColor(value, out);
      out[3] = 1.0f;
      break;
   case SVGA3D_A8R8G8B8:
      ExpandColor(value, out);
      break;
   case SVGA3D_R5G6B5:
      // Green has six bits and so its own divisor: 0x07E0 gives 63 / 63 = 1 for green and 0 for
      // red and blue.
      out[0] = ((value >> 11) & 0x1F) / 31.0f;
      out[1] = ((value >> 5) & 0x3F) / 63.0f;
      out[2] = (value & 0x1F) / 31.0f;
      out[3] = 1.0f;
      break;
   case SVGA3D_X1R5G5B5:
   case SVGA3D_A1R5G5B5:
      out[0] = ((value >> 10) & 0x1F) / 31.0f;
      out[1] = ((value >> 5) & 0x1F) / 31.0f;
      out[2] = (value & 0x1F) / 31.0f;
      // A one-bit alpha needs no scaling: 0x8000 is opaque black in A1R5G5B5, and 0x0000 is
      // transparent black there but opaque in X1R5G5B5.
      out[3] = format == SVGA3D_X1R5G5B5 ? 1.0f : (float)((value >> 15) & 1);
      break;
   case SVGA3D_A4R4G4B4:
      out[0] = ((value >> 8) & 0xF) / 15.0f;
      out[1] = ((value >> 4) & 0xF) / 15.0f;
      out[2] = (value & 0xF) / 15.0f;
      out[3] = ((value >> 12) & 0xF) / 15.0f;
      break;
   case SVGA3D_LUMINANCE8:
   case SVGA3D_LUMINANCE8_ALPHA8:
      // Luminance is replicated to the three colors. With alpha, the second byte supplies it:
      // 0x80FF gives (1, 1, 1, 0.502).
      out[0] = out[1] = out[2] = (value & 0xFF) / 255.0f;
      out[3] = format == SVGA3D_LUMINANCE8 ? 1.0f : ((value >> 8) & 0xFF) / 255.0f;
      break;
   default:
      Log_Info("%s: Format %u not handled. \n", "SVGA3dTexColorToFloatVector",
               format);
      Zero4(out);
      break;
   }
}


// Computes a value that depends on render states, material, viewport or clip planes alone. Many
// items write fewer than four components, and the others keep what the caller had in out, so a
// reader must not use a component its item does not set.
void
StateRef_EvalDerived(const StateRefEntry *entry,
                     const LegacyContextState *state, float out[4])
{
   const LegacyRect &vp = state->viewport;
   uint32 item = entry->item;

   switch (item) {
   case DERIVED_SCREEN_INV: {
      float width = (float)vp.width;
      float height = (float)vp.height;
      // Scale and offset from pixels to clip space, used as x * out[0] + out[2] and y * out[1] +
      // out[3]. For a 640 x 480 viewport at the origin, x = 0 maps to -1 and x = 640 to 1, while y
      // = 0 maps to 1 and y = 480 to -1, since y is flipped.
      out[0] = 2.0f / width;
      out[1] = -2.0f / height;
      out[2] = -(2.0f * (float)vp.x + width) / width;
      out[3] = (2.0f * (float)vp.y + height) / height;
      break;
   }
   case DERIVED_FOG_LINEAR: {
      float start = RenderStateFloat(state, SVGA3D_RS_FOGSTART);
      float end = RenderStateFloat(state, SVGA3D_RS_FOGEND);
      float d = end - start;
      // Equal start and end would divide by zero. A distance of 0.00001 stands in for the
      // difference, which makes the ramp a very steep step at the end distance.
      if (d == 0.0f) {
         out[0] = -100000.0f;
         out[1] = end / 0.00001f;
      } else {
         // Rewrites (end - z) / (end - start) as z * out[0] + out[1]. Start 10 and end 110 give
         // -0.01 and 1.1, so the factor is 1 at z = 10 and 0 at z = 110.
         out[0] = -1.0f / d;
         out[1] = end / d;
      }
      break;
   }
   case DERIVED_FOG_EXP:
      // The divisor is ln 2, so a base-2 exponential of -z * out[0] equals e to the power -density
      // * z.
      out[0] = RenderStateFloat(state, SVGA3D_RS_FOGDENSITY) / 0.693147f;
      break;
   case DERIVED_FOG_EXP2:
      // The divisor is the square root of ln 2: the product with z is squared before the base-2
      // exponential, and the square turns it into ln 2.
      out[0] = RenderStateFloat(state, SVGA3D_RS_FOGDENSITY) / 0.832555f;
      break;
   case DERIVED_FOG_COLOR:
      ExpandColor(state->renderStates[SVGA3D_RS_FOGCOLOR], out);
      break;
   case DERIVED_AMBIENT:
      ExpandColor(state->renderStates[SVGA3D_RS_AMBIENT], out);
      break;
   case DERIVED_MATERIAL_AMBIENT:
      // The material array is ordered diffuse, ambient, specular, emissive, so ambient is row 1
      // and diffuse row 0, unlike the order of the cases here.
      Copy4(state->material[1], out);
      break;
   case DERIVED_MATERIAL_DIFFUSE:
      Copy4(state->material[0], out);
      break;
   case DERIVED_MATERIAL_SPECULAR:
      Copy4(state->material[2], out);
      break;
   case DERIVED_MATERIAL_EMISSIVE:
      Copy4(state->material[3], out);
      break;
   case DERIVED_MATERIAL_POWER:
      out[0] = state->shininess;
      break;
   case DERIVED_POINT_SIZE:
      out[0] = RenderStateFloat(state, SVGA3D_RS_POINTSIZE);
      break;
   case DERIVED_POINT_SCALE:
      out[0] = RenderStateFloat(state, SVGA3D_RS_POINTSCALE_A);
      out[1] = RenderStateFloat(state, SVGA3D_RS_POINTSCALE_B);
      out[2] = RenderStateFloat(state, SVGA3D_RS_POINTSCALE_C);
      out[3] = (float)vp.height;
      break;
   case DERIVED_POINT_SIZE_MINMAX:
      out[0] = RenderStateFloat(state, SVGA3D_RS_POINTSIZEMIN);
      out[1] = RenderStateFloat(state, SVGA3D_RS_POINTSIZEMAX);
      break;
   case DERIVED_ALPHAREF:
      // Brings the float reference to the nearest whole step of 0-255: 0.5 gives floor(127.5 +
      // 0.5) = 128.
      out[0] = floorf(255.0f * RenderStateFloat(state, SVGA3D_RS_ALPHAREF) + 0.5f);
      break;
   case DERIVED_TEXTUREFACTOR:
      ExpandColor(state->renderStates[SVGA3D_RS_TEXTUREFACTOR], out);
      break;
   case DERIVED_POINT_RENDERING:
      out[0] = 1.0f;
      out[1] = state->renderStates[SVGA3D_RS_FRONTWINDING] ==
               SVGA3D_FRONTWINDING_CCW ? 1.0f : -1.0f;
      out[2] = state->renderStates[SVGA3D_RS_CULLMODE] == SVGA3D_FACE_BACK ?
               -1.0f : 1.0f;
      out[3] = state->renderStates[SVGA3D_RS_SHADEMODE] ==
               SVGA3D_SHADEMODE_FLAT ? 1.0f : 0.0f;
      break;
   default:
      // The six clip plane items are consecutive, and the difference from the first one is the
      // plane's index, 0 to 5.
      if (item >= DERIVED_UCP_0 && item <= DERIVED_UCP_5) {
         Copy4(state->clipPlanes[item - DERIVED_UCP_0], out);
         break;
      }
      NOT_REACHED();
   }
}


void
StateRef_EvalCombiner(uint32 item, uint32 stage,
                      const LegacyContextState *state,
                      const StateFFPShaderKeys *keys, float out[4])
{
   if (item > COMBINER_CONSTANT) {
      NOT_REACHED();
   }
   /* The pixel key and the combiner know eight stages. */
   if (stage >= NUM_COMBINER_STAGES) {
      // The item is validated before the stage, so a bad stage on a valid item yields four zeros
      // instead of a read past the stage arrays.
      Zero4(out);
      return;
   }
   switch (item) {
   case COMBINER_BUMPENVMAT:
      out[0] = StageFloat(state, stage, SVGA3D_TS_BUMPENVMAT00);
      out[1] = StageFloat(state, stage, SVGA3D_TS_BUMPENVMAT01);
      out[2] = StageFloat(state, stage, SVGA3D_TS_BUMPENVMAT10);
      out[3] = StageFloat(state, stage, SVGA3D_TS_BUMPENVMAT11);
      break;
   case COMBINER_BUMPENVL:
      out[0] = StageFloat(state, stage, SVGA3D_TS_BUMPENVLSCALE);
      out[1] = StageFloat(state, stage, SVGA3D_TS_BUMPENVLOFFSET);
      break;
   case COMBINER_COLORKEY:
      // The key is stored in the texture's own format, so the format recorded in the pixel key for
      // this stage decides how its bits are split.
      SVGA3dTexColorToFloatVector(keys->ps.stage[stage][2],
                                  state->textureStages[stage][SVGA3D_TS_COLOR_KEY],
                                  out);
      break;
   default:
      out[0] = out[1] = out[2] = out[3] = 1.0f;
      break;
   }
}


// Yields one row of a transform or of a product derived from it. A program that needs a whole
// matrix uses four entries with index 0 to 3; the first one that finds the matrix stale rebuilds
// it and the others copy from the cache.
void
StateRef_EvalMatrix(const StateRefEntry *entry,
                    const LegacyContextState *state,
                    StateFFPMatrixCache *cache, float out[4])
{
   if (entry->item > MATRIX_TEXTURE7) {
      NOT_REACHED();
   }
   if (entry->index >= NUM_ROWS) {
      Zero4(out);
      return;
   }
   uint32 row = entry->index;
   // The normal matrices of worlds 1-3 occupy the three cache slots after that of the first world
   // matrix. MATRIX_NORMAL2 gives n = 1, hence slot STATE_FFP_CACHE_NORMAL + 2 and transform
   // SVGA3D_TRANSFORM_WORLD1 + 1.
   if (entry->item >= MATRIX_NORMAL1 && entry->item <= MATRIX_NORMAL3) {
      uint32 n = entry->item - MATRIX_NORMAL1;
      uint32 cached = STATE_FFP_CACHE_NORMAL + 1 + n;
      Copy4(StateRef_CacheNormalMatrix(cache, state, row,
                                       SVGA3D_TRANSFORM_WORLD1 + n,
                                       1u << cached, cached), out);
      return;
   }
   Copy4(MatrixOf(entry->item, state, cache) + 4 * row, out);
}


// Evaluates one property of the light that the vertex program knows by number; FindLight maps the
// number to a slot of the state. Directions and positions are moved into eye space with the view
// matrix, and the remaining items are copied or computed from the light alone.
void
StateRef_EvalLight(uint32 item, uint32 light,
                   const LegacyContextState *state,
                   const StateFFPShaderKeys *keys, float out[4])
{
   if (item > LIGHT_SPOT_PARAMS) {
      NOT_REACHED();
   }
   const LegacyLight *l = FindLight(light, state, keys);
   if (l == NULL) {
      /* Zeros in exactly the components the item writes. */
      out[0] = out[1] = out[2] = 0.0f;
      // The spot parameters fill three components, so the fourth is left alone here just as it is
      // when the light exists.
      if (item != LIGHT_SPOT_PARAMS) {
         out[3] = 0.0f;
      }
      return;
   }
   const float *view = Transform(state, SVGA3D_TRANSFORM_VIEW);

   switch (item) {
   case LIGHT_EYEDIR: {
      float v[3];
      for (int j = 0; j < 3; j++) {
         // Only the upper 3 x 3 part of the view matrix takes part, because a direction must not
         // pick up the translation in row 3.
         v[j] = l->direction[0] * view[j] + l->direction[1] * view[4 + j] +
                l->direction[2] * view[8 + j];
      }
      float len = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      // A zero direction keeps a scale of 0 and gives a zero vector instead of dividing by zero.
      // The signs below turn the vector so that it points towards the light.
      float s = len != 0.0f ? 1.0f / len : 0.0f;
      out[0] = -v[0] * s;
      out[1] = -v[1] * s;
      out[2] = -v[2] * s;
      out[3] = l->direction[3];
      break;
   }
   case LIGHT_EYEPOS:
      for (int j = 0; j < 4; j++) {
         // The position is taken as a point with w = 1, so view row 3 is added whole and
         // position[3] is not read.
         out[j] = l->position[0] * view[j] + l->position[1] * view[4 + j] +
                  l->position[2] * view[8 + j] + view[12 + j];
      }
      break;
   case LIGHT_AMBIENT:
      Copy4(l->ambient, out);
      break;
   case LIGHT_DIFFUSE:
      Copy4(l->diffuse, out);
      break;
   case LIGHT_SPECULAR:
      Copy4(l->specular, out);
      break;
   case LIGHT_ATTENUATION:
      out[0] = l->attenuation0;
      out[1] = l->attenuation1;
      out[2] = l->attenuation2;
      out[3] = l->range;
      break;
   default: {
      float cosPhi = cosf(l->phi / 2.0f);
      // Angles are full cone angles in radians, hence the halving. (cosine + out[0]) * out[1] is 0
      // at the outer cone and 1 at the inner one: a cosPhi of 0.5 with theta 0 gives -0.5 and 1 /
      // (1 - 0.5) = 2.
      out[0] = -cosPhi;
      out[1] = 1.0f / (cosf(l->theta / 2.0f) - cosPhi);
      out[2] = l->falloff;
      break;
   }
   }
}


// Inverts by cofactors: inv collects the adjugate, which is then divided by the determinant. The
// results go to a local array first, so out may be the same matrix as in. A singular input leaves
// out unchanged, and callers must preset it if they need a defined result.
void
StateRef_InvertMatrix4(const float in[16], float out[16])
{
   const float *m = in;
   float inv[16];

   inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] +
            m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
   inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] -
            m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
   inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] +
            m[8] * m[7] * m[13] + m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
   inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] -
             m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
   inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] -
            m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
   inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] +
            m[8] * m[3] * m[14] + m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
   inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] -
            m[8] * m[3] * m[13] - m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
   inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] +
             m[8] * m[2] * m[13] + m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
   inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] +
            m[5] * m[3] * m[14] + m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
   inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] -
            m[4] * m[3] * m[14] - m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
   inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] +
             m[4] * m[3] * m[13] + m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
   inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] -
             m[4] * m[2] * m[13] - m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
   inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] -
            m[5] * m[3] * m[10] - m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
   inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] +
            m[4] * m[3] * m[10] + m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
   inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] -
             m[4] * m[3] * m[9] - m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
   inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] +
             m[4] * m[2] * m[9] + m[8] * m[1] * m[6] - m[8] * m[2] * m[5];

   // Expansion along the first row of m, reusing the first column of the adjugate computed above.
   float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
   // Exactly zero alone counts as singular; a nearly singular matrix is still inverted and gives
   // very large elements.
   if (det == 0.0f) {
      return;
   }
   float invDet = 1.0f / det;
   for (int i = 0; i < 16; i++) {
      out[i] = inv[i] * invDet;
   }
}


// Returns a row of the normal matrix for one world matrix, rebuilding the whole matrix when
// dirtyBit is set. The pointer leads into the cache, so its contents last until the next rebuild.
// dirtyBit and entry must describe the same slot, or a stale matrix would be taken for a fresh
// one.
const float *
StateRef_CacheNormalMatrix(StateFFPMatrixCache *cache,
                           const LegacyContextState *state, uint32 row,
                           uint32 worldIndex, uint32 dirtyBit, uint32 entry)
{
   VERIFY(entry < ARRAYSIZE(cache->matrices) &&
          worldIndex < LEGACY_NUM_MATRICES && row < NUM_ROWS);
   float *normal = cache->matrices[entry];
   if (cache->dirty & dirtyBit) {
      // The product is kept in a local because the cache's WV slot belongs to the first world
      // matrix.
      float wv[16];
      Multiply4(Transform(state, worldIndex),
                Transform(state, SVGA3D_TRANSFORM_VIEW), wv);
      StoreNormalMatrix(wv, normal);
      cache->dirty &= ~dirtyBit;
   }
   return normal + 4 * row;
}


// Dispatches on the kind. The index means a stage for a combiner item, a row for a matrix and a
// light number for a light, and derived items ignore it, so each evaluator applies its own bound.
void
StateRefEvalEntry(const StateRefEntry *entry, const LegacyContextState *state,
                  const StateFFPShaderKeys *keys, StateFFPMatrixCache *cache,
                  float out[4])
{
   switch (entry->kind) {
   case DERIVED:
      StateRef_EvalDerived(entry, state, out);
      break;
   case COMBINER:
      StateRef_EvalCombiner(entry->item, entry->index, state, keys, out);
      break;
   case MATRIX:
      StateRef_EvalMatrix(entry, state, cache, out);
      break;
   case LIGHT:
      StateRef_EvalLight(entry->item, entry->index, state, keys, out);
      break;
   default:
      NOT_REACHED();
   }
}


// Fills out[i] from entry i, so out needs at least block->count rows. The cache is shared by the
// entries, which is how several rows of one product cost a single rebuild.
void
StateRef_Evaluate(uint32 stage, const StateRefBlock *block,
                  const LegacyContextState *state,
                  const StateFFPShaderKeys *keys, StateFFPMatrixCache *cache,
                  float out[][4])
{
   (void)stage;
   VERIFY(block->count <= STATE_REF_MAX_ENTRIES);
   for (uint32 i = 0; i < block->count; i++) {
      StateRefEvalEntry(&block->entries[i], state, keys, cache, out[i]);
   }
}
