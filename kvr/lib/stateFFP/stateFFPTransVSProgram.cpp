/*
 * stateFFPTransVSProgram.cpp --
 *
 *    The generated vertex program of a legacy draw without a vertex
 *    shader: one input per declaration element, the clip-space position
 *    (or the conversion of a pre-transformed screen position), the user
 *    clip distances, the lit or passed-through colours, the fog value,
 *    the point size and the texture coordinates of the stages that read
 *    them. The key alone decides what is written; every state value is a
 *    state reference, so one program serves every value of that state.
 */

#include "stateFFP.h"
#include "stateFFPTransVSInt.h"
#include "svga3dRenderStates.h"
#include "zarnParse.h"

using namespace shaderTransSM3;
using stateFFPTransVS::Lane;
using stateFFPTransVS::Vector;

namespace {

/* Declaration usages the generator looks for. */
constexpr uint32 kUsagePosition = 0, kUsageBlendWeight = 1, kUsageNormal = 3,
                 kUsagePointSize = 4, kUsageTexCoord = 5, kUsagePositionT = 9,
                 kUsageColor = 10, kUsageFog = 11;

// Write masks hold one bit per lane, x lowest, so (1 << c) - 1 selects the first c lanes;
// EmitTexCoords builds its masks that way.
constexpr uint32 kX = 0x1, kY = 0x2, kZ = 0x4, kW = 0x8, kXY = 0x3, kAll = 0xF;

// The operand is a copy, so the caller's own operand keeps its modifiers; an instruction writing
// through the result clamps to 0..1.
ZarnOperand
Saturated(ZarnOperand op)
{
   op.modifiers |= ZARN_MOD_SATURATE;
   return op;
}

// Requests the whole register; callers that write fewer lanes narrow the result with Masked.
ZarnOperand
Output(ZarnEmitter *b, uint32 semantic, uint32 index)
{
   return ZarnEmit_GetOutput(b, semantic, index, kAll);
}

ZarnOperand
Derived(ZarnEmitter *b, uint32 item)
{
   return ZarnEmit_StateRefDerived(b, item);
}

// The shift is applied before the mask, and width must stay below 32. For a declaration word
// 0x00020503, Bits(word, 8, 8) is 5 (a texture coordinate), Bits(word, 16, 8) is 2 (its set), and
// the low byte 3 is the component count.
uint32
Bits(uint32 word, uint32 shift, uint32 width)
{
   return word >> shift & ((1u << width) - 1);
}

ZarnOperand
MaterialColor(StateFFPTransVSContext *ctx, uint32 sourceShift, uint32 item)
{
   ZarnOperand out;
   StateFFPTransVSMaterialColor(&out, ctx, Bits(ctx->key->ffpBits, sourceShift, 2), item);
   return out;
}

// The first request emits the computation at the current place in the program and fills the cache;
// later ones reuse it. The result names the cache's temporary, so it must not be used once the
// cache is released.
ZarnOperand
EyePosition(StateFFPTransVSContext *ctx)
{
   ZarnOperand out;
   StateFFPTransVSPosition(&out, ctx, STATE_FFP_VS_SPACE_EYE, &ctx->eyePosition);
   return out;
}

ZarnOperand
ClipPosition(StateFFPTransVSContext *ctx)
{
   ZarnOperand out;
   StateFFPTransVSPosition(&out, ctx, STATE_FFP_VS_SPACE_CLIP, &ctx->clipPosition);
   return out;
}


/* One input per element; the elements the generator does not use pass through. */
void
DeclareInputs(StateFFPTransVSContext *ctx)
{
   ZarnEmitter *b = ctx->emitter;
   uint32 count = ctx->key->ffpBits & STATE_FFP_DECL_COUNT_MASK;

   // The second bound keeps the index inside declElement whatever count the key's bits give.
   for (uint32 i = 0; i < count && i < STATE_FFP_MAX_DECL_ELEMENTS; i++) {
      uint32 word = ctx->key->declElement[i];
      uint32 usage = Bits(word, 8, 8), usageIndex = Bits(word, 16, 8);
      uint32 semantic, index;
      /* A usage without a semantic is neither declared nor passed on. */
      if (!ZarnScan_DeclUsageToSemantic(usage, usageIndex, &semantic, &index)) {
         continue;
      }
      // The register number is the element's place in the declaration, so a skipped element leaves
      // a gap instead of shifting the registers after it.
      ZarnOperand in = ZarnEmit_DeclareInputRegister(b, i, semantic, index, kAll);
      ZarnOperand *slot = nullptr;
      // These usages fill a slot with index 0 only; a NORMAL 1, for instance, finds none and is
      // copied to an output.
      if (usageIndex == 0) {
         switch (usage) {
         case kUsagePositionT: slot = &ctx->inPositionT; break;
         case kUsagePosition: slot = &ctx->inPosition; break;
         case kUsageNormal: slot = &ctx->inNormal; break;
         case kUsageBlendWeight: slot = &ctx->inBlendWeights; break;
         case kUsageFog: slot = &ctx->inFog; break;
         case kUsagePointSize: slot = &ctx->inPointSize; break;
         default: break;
         }
      }
      if (usage == kUsageColor && usageIndex < 2) {
         slot = usageIndex == 0 ? &ctx->inColor0 : &ctx->inColor1;
      } else if (usage == kUsageTexCoord && usageIndex < STATE_FFP_VS_TEXCOORDS) {
         slot = &ctx->inTexCoord[usageIndex];
         ctx->texCoordComponents[usageIndex] = word & 0xFF;
      }
      // If two elements share a usage and index, the later one takes the slot.
      if (slot != nullptr) {
         *slot = in;
      } else {
         Emit(b, ZARN_OP_MOV, Output(b, semantic, index), { in });
      }
   }
}


/* A screen position with 1/w in w, back to clip space. */
void
EmitPreTransformed(StateFFPTransVSContext *ctx, ZarnOperand p)
{
   ZarnEmitter *b = ctx->emitter;
   ZarnOperand v = ctx->inPositionT;
   ZarnOperand screen = Derived(b, DERIVED_SCREEN_INV);
   ZarnOperand offset = screen;
   offset.swizzle = ZARN_SWIZZLE(2, 3, 2, 3);
   ZarnOperand t = ZarnEmit_NewTemp(b);

   // t.w becomes the clip-space w, the reciprocal of the stored 1/w. The next instruction writes x
   // and y alone, so w survives for the multiplications that follow.
   Emit(b, ZARN_OP_RCP, Masked(t, kW), { Lane(v, 3) });
   Emit(b, ZARN_OP_MAD, Masked(t, kXY), { v, screen, offset });
   // Multiplying by w cancels the perspective divide that follows the vertex stage. With 1/w = 0.5
   // and z = 0.25, w is 2 and the output z 0.5, which the divide turns back into 0.25.
   Emit(b, ZARN_OP_MUL, Masked(p, kXY), { t, Lane(t, 3) });
   Emit(b, ZARN_OP_MUL, Masked(p, kZ), { v, Lane(t, 3) });
   Emit(b, ZARN_OP_MOV, Masked(p, kW), { t });
   ZarnEmit_FreeTemp(b, t);
}


// Lights add to three running sums first, and the material colours are applied once afterwards.
// The first colour is ambient material x ambient sum + diffuse material x diffuse sum + emissive,
// the second specular material x specular sum.
void
EmitLitColors(StateFFPTransVSContext *ctx)
{
   ZarnEmitter *b = ctx->emitter;
   uint32 bits = ctx->key->ffpBits;

   ctx->ambientSum = ZarnEmit_NewTemp(b);
   ctx->diffuseSum = ZarnEmit_NewTemp(b);
   ctx->specularSum = ZarnEmit_NewTemp(b);
   ZarnOperand black = Vector(b, { 0.0f, 0.0f, 0.0f });
   // The ambient sum starts from the global ambient state, so a vertex that no light reaches still
   // gets ambient and emissive colour.
   Emit(b, ZARN_OP_MOV, Masked(ctx->ambientSum, kX | kY | kZ), { Derived(b, DERIVED_AMBIENT) });
   Emit(b, ZARN_OP_MOV, Masked(ctx->diffuseSum, kX | kY | kZ), { black });
   Emit(b, ZARN_OP_MOV, Masked(ctx->specularSum, kX | kY | kZ), { black });

   // Without a normal the lights are skipped and the sums keep their starting values.
   if (!IsEmpty(ctx->inNormal)) {
      // The second nibble is a running total, not the number of spot lights. With 2, 3 and 5 in
      // points, pointsAndSpots and lights, lights 0 and 1 are point lights, 2 is a spot light, 3
      // and 4 are directional. A bound no higher than the one before gives no light of that type.
      uint32 points = Bits(ctx->key->lightTypeCounts, 0, 4);
      uint32 pointsAndSpots = Bits(ctx->key->lightTypeCounts, 4, 4);
      uint32 lights = Bits(bits, STATE_FFP_LIGHT_COUNT_SHIFT, 4);
      uint32 i = 0;
      for (; i < points; i++) {
         StateFFPTransVSLight(ctx, SVGA3D_LIGHTTYPE_POINT, i);
      }
      for (; i < pointsAndSpots; i++) {
         StateFFPTransVSLight(ctx, SVGA3D_LIGHTTYPE_SPOT2, i);
      }
      for (; i < lights; i++) {
         StateFFPTransVSLight(ctx, SVGA3D_LIGHTTYPE_DIRECTIONAL, i);
      }
   }

   ZarnOperand ambient = MaterialColor(ctx, STATE_FFP_AMBIENT_SOURCE_SHIFT,
                                       DERIVED_MATERIAL_AMBIENT);
   Emit(b, ZARN_OP_MUL, Masked(ctx->ambientSum, kX | kY | kZ), { ambient, ctx->ambientSum });
   ZarnOperand emissive = MaterialColor(ctx, STATE_FFP_EMISSIVE_SOURCE_SHIFT,
                                        DERIVED_MATERIAL_EMISSIVE);
   ZarnOperand diffuse = MaterialColor(ctx, STATE_FFP_DIFFUSE_SOURCE_SHIFT,
                                       DERIVED_MATERIAL_DIFFUSE);
   Emit(b, ZARN_OP_MAD, Masked(ctx->diffuseSum, kX | kY | kZ),
        { diffuse, ctx->diffuseSum, emissive });
   // Clamping waits until this final addition, so the partial sums may exceed 1: 0.5 + 0.75 gives
   // 1.0 here.
   Emit(b, ZARN_OP_ADD, Saturated(Masked(ctx->outColor0, kX | kY | kZ)),
        { ctx->ambientSum, ctx->diffuseSum });
   // Alpha is the material colour's own; no light contributes to it.
   Emit(b, ZARN_OP_MOV, Saturated(Masked(ctx->outColor0, kW)),
        { MaterialColor(ctx, STATE_FFP_DIFFUSE_SOURCE_SHIFT, DERIVED_MATERIAL_DIFFUSE) });
   StateFFPTransVSReleaseTemp(&ctx->emitter, &ctx->ambientSum);
   StateFFPTransVSReleaseTemp(&ctx->emitter, &ctx->diffuseSum);

   ZarnOperand specular = MaterialColor(ctx, STATE_FFP_SPECULAR_SOURCE_SHIFT,
                                        DERIVED_MATERIAL_SPECULAR);
   Emit(b, ZARN_OP_MUL, Saturated(Masked(ctx->outColor1, kX | kY | kZ)),
        { specular, ctx->specularSum });
   Emit(b, ZARN_OP_MOV, Saturated(Masked(ctx->outColor1, kW)),
        { MaterialColor(ctx, STATE_FFP_SPECULAR_SOURCE_SHIFT, DERIVED_MATERIAL_SPECULAR) });
   StateFFPTransVSReleaseTemp(&ctx->emitter, &ctx->specularSum);

   // Hands the temporaries back before the remaining emitters run. Emptying the cache as well is
   // what lets fog, point size or texture coordinates ask again: they get a fresh computation
   // instead of a freed register. A cache may be empty here, for instance when no light asked for
   // it.
   for (ZarnOperand *cache : { &ctx->viewVector, &ctx->eyeNormal, &ctx->eyePosition }) {
      if (!IsEmpty(*cache)) {
         StateFFPTransVSReleaseTemp(&ctx->emitter, cache);
      }
   }
}


// A pre-transformed vertex takes its colours unlit even when the key's lighting bit is set.
void
EmitColors(StateFFPTransVSContext *ctx)
{
   ZarnEmitter *b = ctx->emitter;
   if ((ctx->key->ffpBits & STATE_FFP_LIGHTING) && IsEmpty(ctx->inPositionT)) {
      EmitLitColors(ctx);
      return;
   }
   /* Missing colours are opaque white and transparent black. */
   Emit(b, ZARN_OP_MOV, ctx->outColor0,
        { IsEmpty(ctx->inColor0) ? ZarnEmit_ImmFloat1(b, 1.0f) : ctx->inColor0 });
   Emit(b, ZARN_OP_MOV, ctx->outColor1,
        { IsEmpty(ctx->inColor1) ? ZarnEmit_ImmFloat1(b, 0.0f) : ctx->inColor1 });
}


/* The FOG output's x: a factor, a depth for per-pixel fog, or the vertex's own value. */
void
EmitFog(StateFFPTransVSContext *ctx, const StateFFPVSKey *flagsKey)
{
   ZarnEmitter *b = ctx->emitter;
   ZarnOperand o = Masked(Output(b, ZARN_SEMANTIC_FOG, 0), kX);
   uint32 pixelMode = Bits(flagsKey->flags, STATE_FFP_VS_PIXEL_FOG_SHIFT, 2);
   uint32 vertexMode = Bits(ctx->key->ffpBits, STATE_FFP_VERTEX_FOG_SHIFT, 2);
   bool projective = (flagsKey->flags & STATE_FFP_VS_FOG_PROJECTIVE) != 0;
   bool preTransformed = !IsEmpty(ctx->inPositionT);

   // Per-pixel fog takes precedence over the vertex fog mode. Projective fog delivers 1/w: the
   // clip position needs a reciprocal (w = 4 gives 0.25), while a pre-transformed position already
   // stores it in w. Otherwise z is passed on.
   if (pixelMode != 0) {
      uint32 lane = projective ? 3 : 2;
      if (preTransformed) {
         Emit(b, ZARN_OP_MOV, Saturated(o), { Lane(ctx->inPositionT, lane) });
      } else {
         Emit(b, projective ? ZARN_OP_RCP : ZARN_OP_MOV, o, { Lane(ClipPosition(ctx), lane) });
      }
   } else if (vertexMode != 0 && !preTransformed) {
      StateFFP_EmitFogFactor(b, vertexMode, FALSE, o, EyePosition(ctx));
   } else if (vertexMode == 0 && !IsEmpty(ctx->inFog)) {
      // The vertex's FOG value is used only when neither fog mode is set. A pre-transformed vertex
      // with a vertex fog mode therefore goes on to the next branch even if it has a FOG input.
      Emit(b, ZARN_OP_MOV, Saturated(o), { Lane(ctx->inFog, 0) });
   } else if (!IsEmpty(ctx->inColor1)) {
      // The second vertex colour's alpha serves as the fog value here.
      Emit(b, ZARN_OP_MOV, o, { Lane(ctx->inColor1, 3) });
   } else {
      Emit(b, ZARN_OP_MOV, o, { ZarnEmit_ImmFloat1(b, 0.0f) });
   }
}


/* The size from the vertex or the state, scaled by distance, clamped, in every lane. */
void
EmitPointSize(StateFFPTransVSContext *ctx)
{
   ZarnEmitter *b = ctx->emitter;
   ZarnOperand t = ZarnEmit_NewTemp(b);
   ZarnOperand o = Output(b, ZARN_SEMANTIC_PSIZE, 0);
   ZarnOperand range = Derived(b, DERIVED_POINT_SIZE_MINMAX);
   ZarnOperand size = IsEmpty(ctx->inPointSize) ? Derived(b, DERIVED_POINT_SIZE)
                                                : ctx->inPointSize;
   ZarnOperand v = size;

   // Scaling needs the distance to the eye, so without a POSITION input the size is only clamped.
   if ((ctx->key->ffpBits & STATE_FFP_POINT_SCALE) && !IsEmpty(ctx->inPosition)) {
      ZarnOperand e = EyePosition(ctx);
      // x takes the squared distance and y its inverse square root 1/d, the two sources from which
      // the next translated instruction builds the distance vector.
      Emit(b, ZARN_OP_DP3, Masked(t, kX), { e, e });
      Emit(b, ZARN_OP_RSQ, Masked(t, kY), { Lane(t, 0) });
      /* (1, d, d^2, 1/d) */
      ShaderTransInst_TranslateDst(&ctx->trans, t, Lane(t, 0), Lane(t, 1));
      ShaderTransInst_ResetTemps(&ctx->trans);
      ZarnOperand scale = Derived(b, DERIVED_POINT_SCALE);
      // Divides the size by the square root of a + b d + c d^2, then multiplies by scale's w. With
      // coefficients (0, 0, 1) and d = 4 the sum is 16, its inverse root 0.25, and a size of 8
      // becomes 2 before the factor in w.
      Emit(b, ZARN_OP_DP3, Masked(t, kX), { t, scale });
      Emit(b, ZARN_OP_RSQ, Masked(t, kX), { Lane(t, 0) });
      Emit(b, ZARN_OP_MUL, Masked(t, kX), { t, size });
      Emit(b, ZARN_OP_MUL, Masked(t, kX), { t, Lane(scale, 3) });
      v = t;
   }
   // The maximum is applied last, so it wins if the two limits cross.
   Emit(b, ZARN_OP_MAX, Masked(t, kX), { v, Lane(range, 0) });
   Emit(b, ZARN_OP_MIN, o, { Lane(t, 0), Lane(range, 1) });
   ZarnEmit_FreeTemp(b, t);
}


/* The sphere-map coordinates, once per program. */
ZarnOperand
SphereMap(StateFFPTransVSContext *ctx)
{
   if (!IsEmpty(ctx->sphereMap)) {
      return ctx->sphereMap;
   }
   ZarnEmitter *b = ctx->emitter;
   ZarnOperand r;
   StateFFPTransVSReflection(&r, ctx);
   ZarnOperand t = ZarnEmit_NewTemp(b);
   // Adds (0, 0, -1) to the reflection vector, normalizes the sum and maps x and y from -1..1 to
   // 0..1. A reflection of (0, 0, -1) gives (0, 0, -2), unit vector (0, 0, -1), and so the map's
   // centre (0.5, 0.5).
   Emit(b, ZARN_OP_ADD, Masked(t, kX | kY | kZ), { r, Vector(b, { 0.0f, 0.0f, -1.0f }) });
   Emit(b, ZARN_OP_DP3, Masked(t, kW), { t, t });
   Emit(b, ZARN_OP_RSQ, Masked(t, kW), { Lane(t, 3) });
   Emit(b, ZARN_OP_MUL, Masked(t, kX | kY | kZ), { t, Lane(t, 3) });
   ZarnOperand half = ZarnEmit_ImmFloat1(b, 0.5f);
   Emit(b, ZARN_OP_MAD, Masked(t, kXY), { t, half, half });
   ctx->sphereMap = t;
   return t;
}


/* The GENERIC output of each stage that reads coordinates. */
void
EmitTexCoords(StateFFPTransVSContext *ctx, const StateFFPVSKey *flagsKey)
{
   ZarnEmitter *b = ctx->emitter;
   bool preTransformed = !IsEmpty(ctx->inPositionT);

   for (uint32 s = 0; s < 8; s++) {
      if (!(ctx->key->texCoordStageMask & 1u << s)) {
         continue;
      }
      uint32 word = ctx->key->stageTexCoord[s];
      uint32 set = word & STATE_FFP_TEXCOORD_INDEX_MASK;
      // Pre-transformed vertices use their own coordinates whatever generation mode the stage
      // names.
      uint32 mode = preTransformed ? 0 : Bits(word, STATE_FFP_TEXCOORDGEN_SHIFT, 3);
      ZarnOperand src;
      // n is how many components the source supplies to the matrix product; the sphere map has
      // two, the other generated vectors three.
      uint32 n = 3;
      switch (mode) {
      case 1: src = EyePosition(ctx); break;
      case 2: StateFFPTransVSNormal(&src, ctx); break;
      case 3: StateFFPTransVSReflection(&src, ctx); break;
      case 4: src = SphereMap(ctx); n = 2; break;
      default:
         src = ctx->inTexCoord[set];
         n = preTransformed ? 4 : ctx->texCoordComponents[set];
         break;
      }
      if (IsEmpty(src)) {
         src = Vector(b, { 0.0f, 0.0f, 0.0f, 1.0f });
      }
      ZarnOperand o = Output(b, ZARN_SEMANTIC_GENERIC, s);
      uint32 c = StateFFP_TexTransformComponentCount(ctx->key, s);
      // With no transform, or a pre-transformed vertex, the source goes out unchanged in all four
      // lanes.
      if (c == 0 || preTransformed) {
         Emit(b, ZARN_OP_MOV, o, { src });
         continue;
      }

      uint32 lanes = (1u << c) - 1;
      auto row = [b, s](uint32 r) { return ZarnEmit_StateRefMatrix(b, MATRIX_TEXTURE0 + s, r); };
      // The product needs its own temporary: src may be an input or a cache that another stage
      // reads again.
      ZarnOperand t = ZarnEmit_NewTemp(b);
      ZarnOperand tm = Masked(t, lanes);
      Emit(b, ZARN_OP_MUL, tm, { Lane(src, 0), row(0) });
      if (n > 1) {
         Emit(b, ZARN_OP_MAD, tm, { Lane(src, 1), row(1), t });
      }
      if (n > 2) {
         Emit(b, ZARN_OP_MAD, tm, { Lane(src, 2), row(2), t });
      }
      // The row after the last supplied component is added unscaled, as if a 1 followed the
      // coordinates. A two-component set (0.5, 0.25) yields 0.5 row0 + 0.25 row1 + row2; a
      // three-component one ends with row3.
      Emit(b, ZARN_OP_ADD, tm, { row(n < 3 ? n : 3), t });
      // With c = 3, lanes is 0x7 and z is copied to w; with c = 2, y fills both z and w. At c = 4
      // the divisor is in w already, so the plain move below is enough.
      if ((flagsKey->projectedMask & 1u << s) && c < 4) {
         /* The divisor, the last computed component, also into w. */
         Emit(b, ZARN_OP_MOV, Masked(t, kAll & ~lanes), { Lane(t, c - 1) });
         Emit(b, ZARN_OP_MOV, o, { t });
      } else {
         Emit(b, ZARN_OP_MOV, Masked(o, lanes), { t });
      }
      ZarnEmit_FreeTemp(b, t);
   }
}

} // namespace


// Fog flags and the projected-stage mask come from flagsKey, everything else from key. On TRUE the
// program has been ended; on FALSE ZarnEmit_End has not run, though the builder may already hold
// declarations.
Bool
StateFFPTransVS_Translate(ZarnEmitter *builder, const StateFFPVSKey *flagsKey,
                          const StateFFPVSKey *key)
{
   /* The key cannot name every element: the draw is not generated. */
   if (key->ffpBits & STATE_FFP_DECL_OVERFLOW) {
      return FALSE;
   }

   StateFFPTransVSContext ctx{};
   ctx.trans.builder = builder;
   ctx.emitter = builder;
   ctx.key = key;
   ZarnEmitter *b = builder;
   uint8 clipPlanes = uint8(Bits(key->clipFlags, STATE_FFP_CLIP_PLANE_SHIFT, 6));

   ctx.positionDst = Output(b, ZARN_SEMANTIC_POSITION, 0);
   // The clip distances are computed from the finished position, so it is built in a temporary
   // that can be read back and then copied to the output.
   if (clipPlanes != 0) {
      ctx.positionOutput = ctx.positionDst;
      ctx.positionDst = ZarnEmit_NewTemp(b);
   }
   ctx.outColor0 = Output(b, ZARN_SEMANTIC_COLOR, 0);
   ctx.outColor1 = Output(b, ZARN_SEMANTIC_COLOR, 1);

   // Must precede the checks below and the emitters, which tell a missing input by its empty
   // operand.
   DeclareInputs(&ctx);
   bool preTransformed = !IsEmpty(ctx.inPositionT);
   if (!preTransformed) {
      if (IsEmpty(ctx.inPosition)) {
         return FALSE;
      }
      if (Bits(key->ffpBits, STATE_FFP_VERTEX_BLEND_SHIFT, 2) != 0 &&
          IsEmpty(ctx.inBlendWeights)) {
         return FALSE;
      }
   }

   if (preTransformed) {
      EmitPreTransformed(&ctx, ctx.positionDst);
   } else {
      // Fills the clip-position cache, which per-pixel fog may reuse; that is why the cache is
      // released only after EmitFog.
      Emit(b, ZARN_OP_MOV, ctx.positionDst, { ClipPosition(&ctx) });
   }
   if (clipPlanes != 0) {
      Emit(b, ZARN_OP_MOV, ctx.positionOutput, { ctx.positionDst });
      StateFFP_EmitClipPlaneDistance(b, clipPlanes, ctx.positionDst);
   }

   EmitColors(&ctx);
   if (flagsKey->flags & STATE_FFP_VS_FOG_ENABLE) {
      EmitFog(&ctx, flagsKey);
   }
   if (!IsEmpty(ctx.clipPosition)) {
      StateFFPTransVSReleaseTemp(&ctx.emitter, &ctx.clipPosition);
   }
   if ((key->ffpBits & STATE_FFP_POINT_SCALE) || !IsEmpty(ctx.inPointSize)) {
      EmitPointSize(&ctx);
   }
   EmitTexCoords(&ctx, flagsKey);

   ZarnEmit_End(b);
   return TRUE;
}
