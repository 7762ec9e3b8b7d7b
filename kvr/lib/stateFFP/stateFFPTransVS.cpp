/*
 * stateFFPTransVS.cpp --
 *
 *    The transform and lighting emitters of the fixed-function vertex
 *    program generator. Every matrix row, light value and material colour
 *    is read through a state reference; the key alone decides which
 *    instructions are written. Derived vectors are cached in the
 *    generator's record so that a program with several lights transforms
 *    the position, the normal and the view vector once each.
 */

#include <initializer_list>

#include "stateFFPTransVSInt.h"
#include "svga3dRenderStates.h"

using stateFFPTransVS::Lane;
using stateFFPTransVS::Vector;

namespace {

constexpr uint32 kLaneX = 0, kLaneY = 1, kLaneZ = 2, kLaneW = 3;
// Lanes are indices for reading and masks are bits for writing; each mask is 1 shifted by its lane
// number.
constexpr uint32 kMaskX = 0x1, kMaskY = 0x2, kMaskZ = 0x4, kMaskW = 0x8, kMaskXYZ = 0x7;

/* One whole instruction; it saturates when dst does. */
void
Emit(ZarnEmitter *builder, uint32 opcode, ZarnOperand dst,
     std::initializer_list<ZarnOperand> srcs)
{
   ZarnEmitOne(builder, opcode, dst, uint32(srcs.size()), srcs.begin());
}

/* The operand writing only those of its components that mask names too. */
ZarnOperand
Masked(ZarnOperand op, uint32 mask)
{
   // Intersects with the components the operand already writes instead of replacing them. An
   // operand limited to x, masked with w, ends up writing nothing; StateFFPTransVSTransform tests
   // for that case.
   op.modifiers = uint8((op.modifiers & ~ZARN_MOD_MASK) | (op.modifiers & mask));
   return op;
}

uint32
WriteMask(ZarnOperand op)
{
   return op.modifiers & ZARN_MOD_MASK;
}

ZarnOperand
Negated(ZarnOperand op)
{
   // Sets the flag rather than toggling it, so negating an operand twice leaves it negated.
   op.modifiers |= ZARN_MOD_NEGATE;
   return op;
}

bool
IsEmpty(const ZarnOperand &op)
{
   return ZARN_OPERAND_FILE(op.file) == ZARN_FILE_NULL;
}

/* The key's number of vertex-blend weights, 0-3. */
uint32
BlendWeightCount(const StateFFPTransVSContext *ctx)
{
   return ctx->key->ffpBits >> STATE_FFP_VERTEX_BLEND_SHIFT & 3u;
}

ZarnOperand
Light(StateFFPTransVSContext *ctx, uint32 item, uint32 light)
{
   return ZarnEmit_StateRefLight(ctx->emitter, item, light);
}

} // namespace


// Computes src.x * row0 + src.y * row1 + src.z * row2, plus src.w * row3 when full. Partial sums
// stay in a temporary and dst is first written by the last sum. With identity rows and row3 = (5,
// 0, 0, 1), the point (1, 2, 3, 1) becomes (6, 2, 3, 1).
void
StateFFPTransVSTransform(ZarnEmitter **builder, uint32 item, Bool full,
                         ZarnOperand dst, ZarnOperand src)
{
   ZarnEmitter *b = *builder;
   auto row = [b, item](uint32 r) { return ZarnEmit_StateRefMatrix(b, item, r); };
   ZarnOperand t = ZarnEmit_NewTemp(b);

   if (full) {
      Emit(b, ZARN_OP_MUL, t, { Lane(src, kLaneX), row(0) });
      Emit(b, ZARN_OP_MAD, t, { Lane(src, kLaneY), row(1), t });
      Emit(b, ZARN_OP_MAD, t, { Lane(src, kLaneZ), row(2), t });
      Emit(b, ZARN_OP_MAD, dst, { Lane(src, kLaneW), row(3), t });
   } else {
      // The 3x3 form leaves row 3 out, so a translation has no effect on directions.
      ZarnOperand txyz = Masked(t, kMaskXYZ);
      Emit(b, ZARN_OP_MUL, txyz, { Lane(src, kLaneX), row(0) });
      Emit(b, ZARN_OP_MAD, txyz, { Lane(src, kLaneY), row(1), t });
      /* A destination that writes none of the components gets nothing. */
      if (WriteMask(Masked(dst, kMaskXYZ)) != 0) {
         Emit(b, ZARN_OP_MAD, Masked(dst, kMaskXYZ), { Lane(src, kLaneZ), row(2), t });
      }
      // In the 3x3 form w is carried over from src unchanged, provided dst writes it.
      if (WriteMask(Masked(dst, kMaskW)) != 0) {
         Emit(b, ZARN_OP_MOV, Masked(dst, kMaskW), { src });
      }
   }
   ZarnEmit_FreeTemp(b, t);
}


// Blends n + 1 matrices from n stored weights; the last matrix gets 1 minus their sum. dst is
// written by the first transform while src is read again for the others, so the two must not share
// a register.
void
StateFFPTransVSBlend(StateFFPTransVSContext *ctx, uint32 item0, uint32 item1,
                     uint32 item2, uint32 item3, Bool full, ZarnOperand dst,
                     ZarnOperand src)
{
   ZarnEmitter *b = ctx->emitter;
   ZarnOperand w = ctx->inBlendWeights;
   /* Weights that are not there cannot be read: the first matrix alone. */
   uint32 n = IsEmpty(w) ? 0 : BlendWeightCount(ctx);

   StateFFPTransVSTransform(&ctx->emitter, item0, full, dst, src);
   if (n == 0) {
      return;
   }

   ZarnOperand t = ZarnEmit_NewTemp(b);
   StateFFPTransVSTransform(&ctx->emitter, item1, full, t, src);
   if (n == 1) {
      // With one weight the interpolation supplies the remainder itself: a weight of 0.25 gives
      // 0.25 * dst + 0.75 * t.
      Emit(b, ZARN_OP_LRP, dst, { Lane(w, kLaneX), dst, t });
      ZarnEmit_FreeTemp(b, t);
      return;
   }

   // The second result is weighted in its own register before dst is scaled, so that t can be
   // reused for the next matrix.
   Emit(b, ZARN_OP_MUL, t, { t, Lane(w, kLaneY) });
   Emit(b, ZARN_OP_MAD, dst, { dst, Lane(w, kLaneX), t });
   if (n == 3) {
      StateFFPTransVSTransform(&ctx->emitter, item2, full, t, src);
      Emit(b, ZARN_OP_MAD, dst, { t, Lane(w, kLaneZ), dst });
   }

   ZarnOperand s = ZarnEmit_NewTemp(b);
   ZarnOperand sx = Masked(s, kMaskX);
   uint32 last;
   // Sums the stored weights into s.x. For weights 0.5 and 0.3 the sum is 0.8, and item2 gets the
   // remaining 0.2.
   if (n == 2) {
      Emit(b, ZARN_OP_ADD, sx, { Lane(w, kLaneX), Lane(w, kLaneY) });
      last = item2;
   } else {
      // A dot product with 1 in every lane adds x, y and z in one instruction.
      Emit(b, ZARN_OP_DP3, sx, { w, ZarnEmit_ImmFloat1(b, 1.0f) });
      last = item3;
   }
   StateFFPTransVSTransform(&ctx->emitter, last, full, t, src);
   // Turns the sum into the implied last weight. Three weights 0.5, 0.3 and 0.1 sum to 0.9 and
   // leave 0.1 for item3.
   Emit(b, ZARN_OP_ADD, sx, { ZarnEmit_ImmFloat1(b, 1.0f), Negated(s) });
   Emit(b, ZARN_OP_MAD, dst, { t, Lane(s, kLaneX), dst });
   ZarnEmit_FreeTemp(b, s);
   ZarnEmit_FreeTemp(b, t);
}


// The cache is not tagged with its space: a filled one is returned whatever space is asked for.
// The caller must pair each space with its own cache. The temporary stays allocated for as long as
// the cache refers to it.
void
StateFFPTransVSPosition(ZarnOperand *out, StateFFPTransVSContext *ctx,
                        uint32 space, ZarnOperand *cache)
{
   if (!IsEmpty(*cache)) {
      *out = *cache;
      return;
   }
   bool clip = space == STATE_FFP_VS_SPACE_CLIP;
   ZarnOperand t = ZarnEmit_NewTemp(ctx->emitter);
   *cache = t;

   // Without blending one combined matrix does the whole transform. Blending has to happen in
   // world space, so that path needs a second transform by view or view-projection.
   if (BlendWeightCount(ctx) == 0 || IsEmpty(ctx->inBlendWeights)) {
      StateFFPTransVSTransform(&ctx->emitter, clip ? MATRIX_WVP : MATRIX_WV, TRUE,
                               t, ctx->inPosition);
   } else {
      ZarnOperand world = ZarnEmit_NewTemp(ctx->emitter);
      StateFFPTransVSBlend(ctx, MATRIX_WORLD, MATRIX_WORLD1, MATRIX_WORLD2,
                           MATRIX_WORLD3, TRUE, world, ctx->inPosition);
      StateFFPTransVSTransform(&ctx->emitter, clip ? MATRIX_VP : MATRIX_VIEW, TRUE,
                               t, world);
      ZarnEmit_FreeTemp(ctx->emitter, world);
   }
   *out = *cache;
}


void
StateFFPTransVSNormal(ZarnOperand *out, StateFFPTransVSContext *ctx)
{
   ZarnEmitter *b = ctx->emitter;

   // A missing normal is replaced by a constant and not cached, so eyeNormal stays empty and holds
   // no temporary.
   if (IsEmpty(ctx->inNormal)) {
      /* Three values: lane w repeats the first, 0. */
      *out = Vector(b, { 0.0f, 0.0f, 1.0f });
      return;
   }
   if (!IsEmpty(ctx->eyeNormal)) {
      *out = ctx->eyeNormal;
      return;
   }

   ZarnOperand t = ZarnEmit_NewTemp(b);
   // Blends with the same weights as the position but uses the 3x3 form, since a normal must not
   // be translated.
   StateFFPTransVSBlend(ctx, MATRIX_NORMAL, MATRIX_NORMAL1, MATRIX_NORMAL2,
                        MATRIX_NORMAL3, FALSE, t, ctx->inNormal);
   if (ctx->key->ffpBits & STATE_FFP_NORMALIZE_NORMALS) {
      ZarnOperand tw = Masked(t, kMaskW);
      // Uses t.w as scratch: (0, 3, 4) gives 25, then 0.2, then (0, 0.6, 0.8). Lane w of a
      // normalized normal therefore holds the reciprocal length.
      Emit(b, ZARN_OP_DP3, tw, { t, t });
      Emit(b, ZARN_OP_RSQ, tw, { Lane(t, kLaneW) });
      Emit(b, ZARN_OP_MUL, Masked(t, kMaskXYZ), { t, Lane(t, kLaneW) });
   }
   ctx->eyeNormal = t;
   *out = ctx->eyeNormal;
}


void
StateFFPTransVSViewVector(ZarnOperand *out, StateFFPTransVSContext *ctx)
{
   ZarnEmitter *b = ctx->emitter;

   // Without a local viewer one constant direction serves every vertex, so no eye-space position
   // is generated for it.
   if (!(ctx->key->ffpBits & STATE_FFP_LOCAL_VIEWER)) {
      *out = Vector(b, { 0.0f, 0.0f, -1.0f, 0.0f });
      return;
   }
   if (!IsEmpty(ctx->viewVector)) {
      *out = ctx->viewVector;
      return;
   }

   ZarnOperand t = ZarnEmit_NewTemp(b);
   ZarnOperand p;
   // Goes through ctx->eyePosition, which the light vectors use too, so whichever asks first pays
   // for the transform.
   StateFFPTransVSPosition(&p, ctx, STATE_FFP_VS_SPACE_EYE, &ctx->eyePosition);
   ZarnOperand tw = Masked(t, kMaskW);
   Emit(b, ZARN_OP_DP3, tw, { p, p });
   Emit(b, ZARN_OP_RSQ, tw, { Lane(t, kLaneW) });
   /* Towards the eye at the origin; w keeps 1 / |P|. */
   Emit(b, ZARN_OP_MUL, Masked(t, kMaskXYZ), { p, Negated(Lane(t, kLaneW)) });
   ctx->viewVector = t;
   *out = ctx->viewVector;
}


// Computes 2(V.N)N - V. It depends on the vertex alone and not on a light, so unlike the light
// vector it is kept from one light to the next.
void
StateFFPTransVSReflection(ZarnOperand *out, StateFFPTransVSContext *ctx)
{
   if (!IsEmpty(ctx->reflection)) {
      *out = ctx->reflection;
      return;
   }
   ZarnEmitter *b = ctx->emitter;
   ZarnOperand t = ZarnEmit_NewTemp(b);
   ZarnOperand n, v;
   StateFFPTransVSNormal(&n, ctx);
   StateFFPTransVSViewVector(&v, ctx);

   ZarnOperand tx = Masked(t, kMaskX);
   Emit(b, ZARN_OP_DP3, tx, { v, n });
   // Doubles the dot product by adding it to itself. With V = (0, 0.6, -0.8) and N = (0, 0, -1) it
   // goes from 0.8 to 1.6, and the next instruction gives (0, -0.6, -0.8).
   Emit(b, ZARN_OP_ADD, tx, { t, t });
   Emit(b, ZARN_OP_MAD, Masked(t, kMaskXYZ), { Lane(t, kLaneX), n, Negated(v) });
   Emit(b, ZARN_OP_MOV, Masked(t, kMaskW), { Vector(b, { 1.0f, 1.0f, 1.0f, 1.0f }) });
   ctx->reflection = t;
   *out = ctx->reflection;
}


// Frees without testing, so the caller checks for an empty operand first, as StateFFPTransVSLight
// does.
void
StateFFPTransVSReleaseTemp(ZarnEmitter **builder, ZarnOperand *op)
{
   ZarnEmit_FreeTemp(*builder, *op);
   *op = ZarnEmit_NullOperand();
}


// Source 1 picks the first vertex colour and 2 the second. Any other value, or a colour the vertex
// does not supply, falls back to the material state named by item.
void
StateFFPTransVSMaterialColor(ZarnOperand *out, StateFFPTransVSContext *ctx,
                             uint32 source, uint32 item)
{
   if (source == 1 && !IsEmpty(ctx->inColor0)) {
      *out = ctx->inColor0;
   } else if (source == 2 && !IsEmpty(ctx->inColor1)) {
      *out = ctx->inColor1;
   } else {
      *out = ZarnEmit_StateRefDerived(ctx->emitter, item);
   }
}


// For a positional light xyz is the unit vector from the vertex to the light and w the reciprocal
// distance. The cache does not record its light, so it must be emptied before the next one. A
// directional light returns its state reference and leaves the cache alone.
void
StateFFPTransVSLightVector(ZarnOperand *out, StateFFPTransVSContext *ctx,
                           uint32 type, uint32 light)
{
   if (type == SVGA3D_LIGHTTYPE_DIRECTIONAL) {
      *out = Light(ctx, LIGHT_EYEDIR, light);
      return;
   }
   if (!IsEmpty(ctx->lightVector)) {
      *out = ctx->lightVector;
      return;
   }

   ZarnEmitter *b = ctx->emitter;
   ZarnOperand t = ZarnEmit_NewTemp(b);
   ZarnOperand p;
   StateFFPTransVSPosition(&p, ctx, STATE_FFP_VS_SPACE_EYE, &ctx->eyePosition);
   ZarnOperand txyz = Masked(t, kMaskXYZ);
   ZarnOperand tw = Masked(t, kMaskW);
   Emit(b, ZARN_OP_ADD, txyz, { Light(ctx, LIGHT_EYEPOS, light), Negated(p) });
   // A difference of (0, -3, 4) gives 25 in w, then 0.2, then (0, -0.6, 0.8); the attenuation code
   // later recovers the distance 5 from w.
   Emit(b, ZARN_OP_DP3, tw, { t, t });
   Emit(b, ZARN_OP_RSQ, tw, { Lane(t, kLaneW) });
   Emit(b, ZARN_OP_MUL, txyz, { Lane(t, kLaneW), t });
   ctx->lightVector = t;
   *out = ctx->lightVector;
}


// Needs the reciprocal distance in w of the light vector, which the directional form does not
// compute; StateFFPTransVSAttenuate returns early for that type.
void
StateFFPTransVSAttenuation(ZarnOperand *out, StateFFPTransVSContext *ctx,
                           uint32 type, uint32 light)
{
   if (IsEmpty(ctx->attenuation)) {
      ZarnEmitter *b = ctx->emitter;
      ZarnOperand t = ZarnEmit_NewTemp(b);
      ZarnOperand lv;
      StateFFPTransVSLightVector(&lv, ctx, type, light);

      ZarnOperand tx = Masked(t, kMaskX);
      ZarnOperand d = Lane(t, kLaneY);
      Emit(b, ZARN_OP_RCP, Masked(t, kMaskY), { Lane(lv, kLaneW) });
      ZarnOperand a = Light(ctx, LIGHT_ATTENUATION, light);
      // Evaluates a.x + a.y * d + a.z * d * d from the inside out. With a = (1, 0, 0.25) and d = 2
      // the steps give 0.5 and then 2, and the reciprocal is 0.5.
      Emit(b, ZARN_OP_MAD, tx, { Lane(a, kLaneZ), d, Lane(a, kLaneY) });
      Emit(b, ZARN_OP_MAD, tx, { Lane(t, kLaneX), d, Lane(a, kLaneX) });
      Emit(b, ZARN_OP_RCP, tx, { Lane(t, kLaneX) });
      /* Strictly closer than the range: a vertex at the range gets nothing. */
      Emit(b, ZARN_OP_SLT, Masked(t, kMaskZ), { d, Lane(a, kLaneW) });
      // The comparison left 1 or 0 in z, so the product either keeps the factor or cuts it to
      // zero.
      Emit(b, ZARN_OP_MUL, tx, { Lane(t, kLaneX), Lane(t, kLaneZ) });
      ctx->attenuation = t;
   }
   *out = Lane(ctx->attenuation, kLaneX);
}


// Scales value in place: it is both source and destination, and its write mask limits which
// components change.
void
StateFFPTransVSAttenuate(StateFFPTransVSContext *ctx, uint32 type, uint32 light,
                         ZarnOperand value)
{
   if (type == SVGA3D_LIGHTTYPE_DIRECTIONAL) {
      return;
   }
   ZarnEmitter *b = ctx->emitter;
   ZarnOperand att;
   StateFFPTransVSAttenuation(&att, ctx, type, light);
   Emit(b, ZARN_OP_MUL, value, { value, att });
   if (type != SVGA3D_LIGHTTYPE_SPOT2) {
      return;
   }

   // Cached because one light calls this function three times, for diffuse, ambient and specular.
   if (IsEmpty(ctx->spotFactor)) {
      ZarnOperand t = ZarnEmit_NewTemp(b);
      ZarnOperand lv;
      StateFFPTransVSLightVector(&lv, ctx, type, light);
      ZarnOperand tx = Masked(t, kMaskX);
      ZarnOperand txSat = tx;
      txSat.modifiers |= ZARN_MOD_SATURATE;
      /* rho, the cosine between the light vector and the reversed spot direction. */
      Emit(b, ZARN_OP_DP3, tx, { lv, Light(ctx, LIGHT_EYEDIR, light) });
      ZarnOperand s = Light(ctx, LIGHT_SPOT_PARAMS, light);
      Emit(b, ZARN_OP_ADD, tx, { t, Lane(s, kLaneX) });
      // Clamping keeps the base of the power within 0..1; a negative base has no defined result.
      // With s = (-0.5, 2.5, 2) and rho = 0.7 the steps give 0.2, 0.5 and 0.25.
      Emit(b, ZARN_OP_MUL, txSat, { t, Lane(s, kLaneY) });
      Emit(b, ZARN_OP_POW, tx, { t, Lane(s, kLaneZ) });
      ctx->spotFactor = t;
   }
   Emit(b, ZARN_OP_MUL, value, { value, Lane(ctx->spotFactor, kLaneX) });
}


// Adds one light to the three running sums, so these must already hold their starting values when
// the first light is emitted. Register a keeps the signed N.L in x and the clamped, attenuated one
// in y for the whole function.
void
StateFFPTransVSLight(StateFFPTransVSContext *ctx, uint32 type, uint32 light)
{
   ZarnEmitter *b = ctx->emitter;
   ZarnOperand n, lv, v;

   ZarnOperand a = ZarnEmit_NewTemp(b);
   StateFFPTransVSNormal(&n, ctx);
   StateFFPTransVSLightVector(&lv, ctx, type, light);
   Emit(b, ZARN_OP_DP3, Masked(a, kMaskX), { lv, n });

   /* Ambient and diffuse. */
   ZarnOperand bTemp = ZarnEmit_NewTemp(b);
   ZarnOperand ay = Masked(a, kMaskY);
   // The clamped value goes to y because the sign in x is still needed to gate the specular term.
   Emit(b, ZARN_OP_MAX, ay, { Lane(a, kLaneX), ZarnEmit_ImmFloat1(b, 0.0f) });
   StateFFPTransVSAttenuate(ctx, type, light, ay);
   ZarnOperand bxyz = Masked(bTemp, kMaskXYZ);
   Emit(b, ZARN_OP_MOV, bxyz, { Light(ctx, LIGHT_AMBIENT, light) });
   // Ambient light is not scaled by N.L, but it does take the distance and spot factors.
   StateFFPTransVSAttenuate(ctx, type, light, bxyz);
   Emit(b, ZARN_OP_ADD, Masked(ctx->ambientSum, kMaskXYZ), { ctx->ambientSum, bTemp });
   Emit(b, ZARN_OP_MAD, Masked(ctx->diffuseSum, kMaskXYZ),
        { Lane(a, kLaneY), Light(ctx, LIGHT_DIFFUSE, light), ctx->diffuseSum });
   ZarnEmit_FreeTemp(b, bTemp);

   /* Specular, from the half vector, only where N . L > 0. */
   ZarnOperand c = ZarnEmit_NewTemp(b);
   StateFFPTransVSLightVector(&lv, ctx, type, light);
   StateFFPTransVSViewVector(&v, ctx);
   ZarnOperand cx = Masked(c, kMaskX);
   ZarnOperand cxyz = Masked(c, kMaskXYZ);
   ZarnOperand cw = Masked(c, kMaskW);
   // The half vector is the sum of the unit view and light vectors, normalized by the next three
   // instructions with w as scratch.
   Emit(b, ZARN_OP_ADD, cxyz, { v, lv });
   Emit(b, ZARN_OP_DP3, cw, { c, c });
   Emit(b, ZARN_OP_RSQ, cw, { Lane(c, kLaneW) });
   Emit(b, ZARN_OP_MUL, cxyz, { c, Lane(c, kLaneW) });
   Emit(b, ZARN_OP_DP3, cx, { c, n });
   // Clamped before the power, since a half vector facing away from the normal would give a
   // negative base.
   Emit(b, ZARN_OP_MAX, cx, { c, ZarnEmit_ImmFloat1(b, 0.0f) });
   Emit(b, ZARN_OP_POW, cx, { Lane(c, kLaneX),
                              Lane(ZarnEmit_StateRefDerived(b, DERIVED_MATERIAL_POWER), kLaneX) });
   // Selects the specular value when -N.L is below zero. At N.L = 0 or less the test fails and 0
   // is taken, so an unlit side gets no highlight.
   Emit(b, ZARN_OP_CMP, cx, { Negated(a), Lane(c, kLaneX), ZarnEmit_ImmFloat1(b, 0.0f) });
   StateFFPTransVSAttenuate(ctx, type, light, cx);
   Emit(b, ZARN_OP_MAD, Masked(ctx->specularSum, kMaskXYZ),
        { Lane(c, kLaneX), Light(ctx, LIGHT_SPECULAR, light), ctx->specularSum });
   ZarnEmit_FreeTemp(b, c);
   ZarnEmit_FreeTemp(b, a);

   // These three describe this light alone. Left filled, they would be reused for the next light,
   // while the position, normal, view and reflection caches stay for it.
   ZarnOperand *perLight[] = { &ctx->spotFactor, &ctx->attenuation, &ctx->lightVector };
   for (ZarnOperand *cache : perLight) {
      // A directional light fills none of them, and the release function does not test for an
      // empty operand itself.
      if (!IsEmpty(*cache)) {
         StateFFPTransVSReleaseTemp(&ctx->emitter, cache);
      }
   }
}
