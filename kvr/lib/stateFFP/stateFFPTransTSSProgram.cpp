/*
 * stateFFPTransTSSProgram.cpp --
 *
 *    The texture-stage pixel program. The combiner emits a stage half from
 *    its descriptor; the generator walks the stages of a pixel key: texture
 *    loads with projection, bump perturbation, colour key, luminance and
 *    premodulation, the combiners, then completion from the diffuse colour,
 *    alpha test, specular and fog, sRGB and the colour output. Kept apart
 *    from the stage decisions, which the key builder needs without the
 *    program builder.
 */

#include <string.h>

#include "shaderTransInstInt.h"
#include "stateFFP.h"
#include "stateFFPTransTSSInt.h"
#include "svga3dRenderStates.h"
#include "vm_assert.h"

namespace {

using shaderTransSM3::IsEmpty;
using shaderTransSM3::Masked;
using shaderTransSM3::Negated;

// Sets or clears the flag explicitly, so an operand that already saturates can be turned back into
// a plain one.
ZarnOperand
Saturated(ZarnOperand op, bool saturate)
{
   op.modifiers = uint8(saturate ? op.modifiers | ZARN_MOD_SATURATE
                                 : op.modifiers & ~ZARN_MOD_SATURATE);
   return op;
}

/* A fresh temporary holding 1 - x. */
ZarnOperand
Complement(ZarnEmitter *b, ZarnOperand x)
{
   ZarnOperand t = ZarnEmit_NewTemp(b);
   ZarnEmitTwo(b, ZARN_OP_ADD, t, ZarnEmit_ImmFloat1(b, 1.0f), Negated(x));
   return t;
}

// Diffuse (0) and specular (1) share the interpolation mode chosen once per program, so flat
// shading affects both alike.
ZarnOperand
ColorInput(StateFFPTSSContext *ctx, uint32 index)
{
   return ZarnEmit_GetInput(ctx->emitter, ZARN_SEMANTIC_COLOR, index,
                            ctx->colorInputMode, 0xF);
}

/* The operand of a source argument v, its modifiers applied; false: none. */
bool
FetchSource(StateFFPTSSContext *ctx, const StateFFPTSSOpSource &src, uint32 v,
            uint32 fetchMask, uint32 stage, uint32 premodMask, ZarnOperand *out)
{
   ZarnEmitter *b = ctx->emitter;
   // When the argument ends up as replicated alpha, only component w of CURRENT matters. If the
   // previous stage premodulates colour alone (mask 7), an alpha-replicated PREVIOUS tests 8,
   // misses that mask and reads the ordinary CURRENT.
   uint32 m = src.alphaReplicate || (v & SVGA3D_TM_ALPHA) != 0 ? 8 : fetchMask;
   ZarnOperand x;

   switch (v & SVGA3D_TA_SOURCE_MASK) {
   case SVGA3D_TA_TFACTOR:
      x = ZarnEmit_StateRefDerived(b, DERIVED_TEXTUREFACTOR);
      break;
   case SVGA3D_TA_PREVIOUS:
      x = StateFFPTransTSS_CurrentSource(ctx, m, premodMask);
      break;
   case SVGA3D_TA_DIFFUSE:
      x = ColorInput(ctx, 0);
      break;
   case SVGA3D_TA_TEXTURE:
      x = ctx->texel;
      break;
   case SVGA3D_TA_SPECULAR:
      x = ColorInput(ctx, 1);
      break;
   case SVGA3D_TA_CONSTANT:
      x = ZarnEmit_StateRefCombiner(b, COMBINER_CONSTANT, stage);
      break;
   default:
      return false;
   }

   // The steps from here build on one another: the key's alpha replicate and inverse come first,
   // then the descriptor's bias and complement. An inverted, biased 0.2 becomes 0.8 and then 0.3;
   // swapping the two steps would give 1.3.
   if ((v & SVGA3D_TM_ALPHA) != 0) {
      x = ZarnOperand_Replicate(x, 3);
   }
   if ((v & SVGA3D_TM_INVERSE) != 0) {
      x = Complement(b, x);
   }
   if (src.bias) {
      ZarnOperand t = ZarnEmit_NewTemp(b);
      ZarnEmitTwo(b, ZARN_OP_ADD, t, x, ZarnEmit_ImmFloat1(b, -0.5f));
      x = t;
   }
   // This is the operation's own complement, applied in addition to the argument's inverse
   // modifier. With both set, the value comes back to x.
   if (src.complement) {
      x = Complement(b, x);
   }
   // Replication comes last so that w is taken from the finished value; the steps before it
   // compute all four components.
   if (src.alphaReplicate) {
      x = ZarnOperand_Replicate(x, 3);
   }
   *out = x;
   return true;
}

/* The bump offset (and luminance factor) of a bump stage for the next one. */
void
EmitBump(StateFFPTSSContext *ctx, const StateFFPTSSOpDesc &desc, uint32 stage)
{
   ZarnEmitter *b = ctx->emitter;
   ZarnOperand m = ZarnEmit_StateRefCombiner(b, COMBINER_BUMPENVMAT, stage);
   ZarnOperand t = ZarnEmit_NewTemp(b);
   // The context keeps this register beyond the current stage, because the next stage adds its
   // texture coordinate to it.
   ctx->bumpCoordOffset = t;

   ZarnEmit_Mul(b, Masked(t, 0x3), m, ZarnOperand_Replicate(ctx->texel, 0));
   ZarnOperand mzw = m;
   // Copies the upper half of the swizzle byte into both halves. The identity 0xE4 gives 0xE and
   // then 0xEE, so x and y read the matrix's z and w.
   mzw.swizzle = uint8((m.swizzle >> 4 & 0xF) * 0x11u);
   // Completes offset.xy = m.xy * texel.x + m.zw * texel.y. With m = (0.5, 0, 0, 0.25) and texel =
   // (0.2, 0.4) the offset is (0.1, 0.1).
   ZarnEmit_Mad(b, Masked(t, 0x3), mzw, ZarnOperand_Replicate(ctx->texel, 1), t);
   // Zero in z and w lets the next stage add all four components without changing those of its
   // coordinate.
   ZarnEmit_Mov(b, Masked(t, 0xC), ZarnEmit_ImmFloat1(b, 0.0f));

   if (desc.kind == TSS_OP_BUMPENVL) {
      ZarnOperand l = ZarnEmit_StateRefCombiner(b, COMBINER_BUMPENVL, stage);
      ZarnOperand u = ZarnEmit_NewTemp(b);
      ctx->bumpLuminance = u;
      // The factor is texel.z * l.x + l.y, clamped to 0..1. A texel z of 0.5 with l = (2, 0.25)
      // gives 1.25, stored as 1.
      ZarnEmit_Mad(b, Saturated(Masked(u, 0x1), true), ZarnOperand_Replicate(l, 0),
                   ZarnOperand_Replicate(ctx->texel, 2), ZarnOperand_Replicate(l, 1));
   }
}

} // namespace


// Picks one register for the whole mask, not one per component. Overlap with premodMask wins;
// otherwise CURRENT is the diffuse colour until a component in the mask has been written. With
// writtenMask 7, a read for mask 8 still yields diffuse.
ZarnOperand
StateFFPTransTSS_CurrentSource(StateFFPTSSContext *ctx, uint32 mask, uint32 premodMask)
{
   if ((premodMask & mask) != 0) {
      return ctx->premodulated;
   }
   if ((ctx->writtenMask & mask) == 0) {
      return ColorInput(ctx, 0);
   }
   return ctx->current;
}


ZarnOperand
StateFFPTransTSS_CurrentDest(StateFFPTSSContext *ctx, uint32 mask)
{
   // The write is noted in stageWrittenMask first and moves to writtenMask when the half is
   // complete, so CurrentSource goes by finished halves alone.
   ctx->stageWrittenMask |= mask;
   if (IsEmpty(ctx->current)) {
      ctx->current = ZarnEmit_NewTemp(ctx->emitter);
   }
   return Masked(ctx->current, mask & ctx->current.modifiers & ZARN_MOD_MASK);
}


// An empty operand is left alone, so the generator can release every per-stage operand without
// tracking which ones that stage used.
void
StateFFPTransTSS_FreeOperand(StateFFPTSSContext *ctx, ZarnOperand *operand)
{
   if (!IsEmpty(*operand)) {
      ZarnEmit_FreeTemp(ctx->emitter, *operand);
   }
   *operand = ZarnEmit_NullOperand();
}


Bool
StateFFPTransTSS_EmitCombiner(StateFFPTSSContext *ctx, const StateFFPTSSOpDesc *desc,
                              const StateFFPPSKey *key, uint32 stage, Bool alphaHalf,
                              uint32 premodMask)
{
   ZarnEmitter *b = ctx->emitter;

   VERIFY(stage < STATE_FFP_TSS_STAGES);
   switch (desc->kind) {
   // With no operation nothing is marked as written, so these components keep reading as diffuse,
   // or as what an earlier stage left.
   case TSS_OP_NONE:
      return TRUE;
   case TSS_OP_BUMPENV:
   case TSS_OP_BUMPENVL:
      // The offset belongs to the stage as a whole, so it is made once, in the colour half. Bump
      // operations leave CURRENT and its masks untouched.
      if (!alphaHalf) {
         EmitBump(ctx, *desc, stage);
      }
      return TRUE;
   default:
      break;
   }

   uint32 writeMask = desc->writesAlpha ? 0xF : alphaHalf ? 0x8 : 0x7;
   // A dot product reads x, y and z whatever it writes. In an alpha half the write mask is 8, yet
   // CURRENT must be looked up as colour with 7.
   uint32 fetchMask = desc->kind == TSS_OP_DP3 ? 0x7 : writeMask;
   uint32 words[3];
   memcpy(words, key->stage[stage], sizeof words);

   ZarnOperand srcs[3];
   uint32 n = desc->sourceCount < 3 ? desc->sourceCount : 3;
   // Sources are fetched before the destination is requested, so a refused argument returns with
   // CURRENT and its written masks unchanged.
   for (uint32 i = 0; i < n; i++) {
      uint32 v = StateFFPTransTSS_ArgValue(desc->sources[i].id, words, alphaHalf);
      if (!FetchSource(ctx, desc->sources[i], v, fetchMask, stage, premodMask, &srcs[i])) {
         return FALSE;
      }
   }

   ZarnOperand d = StateFFPTransTSS_CurrentDest(ctx, writeMask);
   // Zero means no scaling; when both flags are set, 4x wins over 2x.
   float scale = desc->scale4x ? 4.0f : desc->scale2x ? 2.0f : 0.0f;
   // The clamp sits on the last instruction of the half: on the operation itself when there is no
   // scale, otherwise on the multiply that follows.
   ZarnOperand dst = Saturated(d, scale == 0.0f);

   switch (desc->kind) {
   case TSS_OP_MOV:
      ZarnEmit_Mov(b, dst, srcs[0]);
      break;
   case TSS_OP_MUL:
      ZarnEmit_Mul(b, dst, srcs[0], srcs[1]);
      break;
   case TSS_OP_ADD:
      ZarnEmitTwo(b, ZARN_OP_ADD, dst, srcs[0], srcs[1]);
      break;
   case TSS_OP_SUB:
      ZarnEmit_Sub(b, dst, srcs[0], srcs[1]);
      break;
   // MAD and LRP read three operands, so their descriptors must list three sources; entries of
   // srcs past n are not filled in.
   case TSS_OP_MAD:
      ZarnEmit_Mad(b, dst, srcs[0], srcs[1], srcs[2]);
      break;
   case TSS_OP_LRP:
      ZarnEmitOne(b, ZARN_OP_LRP, dst, 3, srcs);
      break;
   case TSS_OP_DP3:
      ZarnEmit_Dp3(b, dst, srcs[0], srcs[1]);
      break;
   default:
      VERIFY(false);
   }

   if (scale != 0.0f) {
      ZarnOperand cur = ctx->current;
      // Reads back the unclamped result and scales just the components this half wrote. A product
      // of 0.3 scaled by 4 is 1.2 and is stored as 1.
      ZarnEmit_Mul(b, Saturated(d, true), cur, ZarnEmit_ImmFloat1(b, scale));
   }
   // Publishes the components for later reads. After a first colour half the mask is 7, so the
   // separate alpha half still takes its previous alpha from diffuse.
   ctx->writtenMask |= ctx->stageWrittenMask;
   ctx->stageWrittenMask = 0;
   return TRUE;
}


Bool
StateFFPTransTSS_Translate(ZarnEmitter *emitter, const StateFFPVSKey *vertexKey,
                           const StateFFPPSKey *pixelKey)
{
   StateFFPTSSContext ctx;
   memset(&ctx, 0, sizeof ctx);
   ctx.emitter = emitter;
   ctx.texel = ctx.premodulated = ctx.bumpCoordOffset = ctx.bumpLuminance =
      ctx.current = ZarnEmit_NullOperand();
   ctx.colorInputMode = (pixelKey->psBits & STATE_FFP_FLAT_SHADE) != 0 ?
                        ZARN_INTERP_CONSTANT : ZARN_INTERP_PERSPECTIVE_CENTROID;

   ShaderTransContext loads = {};
   loads.builder = emitter;

   StateFFPTSSStageInfo info;
   memset(&info, 0, sizeof info);
   // A neutral start value: stage 0 has no predecessor and must not be treated as following a bump
   // stage.
   uint32 previousKind = TSS_OP_MOV;
   uint32 previousPremod = 0;

   // Walks the stages with the same tests as StateFFPTransTSS_ScanStages, so the stages sampled
   // here are those the scan reports.
   for (uint32 s = 0; s < STATE_FFP_TSS_STAGES &&
                      StateFFPTransTSS_StageEnabled(pixelKey, s) &&
                      StateFFPTransTSS_DescribeStage(&info, pixelKey, s); s++) {
      bool afterBump = previousKind == TSS_OP_BUMPENV || previousKind == TSS_OP_BUMPENVL;

      // One load serves both needs. If the stage reads its texture, the register becomes
      // ctx.texel; if just the previous stage's premodulation wants it, it goes straight into
      // ctx.premodulated and is multiplied in place further down.
      if (info.readsTexture || previousPremod != 0) {
         ZarnOperand t = ZarnEmit_NewTemp(emitter);
         if (info.readsTexture) {
            ctx.texel = t;
         } else {
            ctx.premodulated = t;
         }
         uint32 kind = StateFFPTransTSS_SamplerKind(pixelKey, s);
         // Kinds other than cube and volume, including depth and none, are sampled as 2D; depth
         // also turns on the comparison.
         uint32 dimension = kind == STATE_FFP_SAMPLER_CUBE   ? ZARN_DIM_CUBE :
                            kind == STATE_FFP_SAMPLER_VOLUME ? ZARN_DIM_3D : ZARN_DIM_2D;
         bool compare = kind == STATE_FFP_SAMPLER_DEPTH;
         bool projected = (vertexKey->projectedMask >> s & 1) != 0;
         ZarnOperand coord = ZarnEmit_GetInput(emitter, ZARN_SEMANTIC_GENERIC, s,
                                               ZARN_INTERP_PERSPECTIVE, 0xF);
         if (afterBump) {
            ZarnOperand p = ZarnEmit_NullOperand();
            // The divide by w must precede the offset, or the offset would be divided as well. A
            // coordinate (2, 4, 0, 2) gives p.w = 0.5 and p = (1, 2, 0, 1). Clearing projected
            // keeps the load from dividing a second time.
            if (projected) {
               p = ZarnEmit_NewTemp(emitter);
               ZarnEmit_Rcp(emitter, Masked(p, 0x8), ZarnOperand_Replicate(coord, 3));
               ZarnEmit_Mul(emitter, p, coord, ZarnOperand_Replicate(p, 3));
               coord = p;
               projected = false;
            }
            // The sum goes back into the offset register, so p is no longer needed once this
            // instruction is written.
            ZarnEmitTwo(emitter, ZARN_OP_ADD, ctx.bumpCoordOffset, ctx.bumpCoordOffset, coord);
            coord = ctx.bumpCoordOffset;
            if (!IsEmpty(p)) {
               ZarnEmit_FreeTemp(emitter, p);
            }
         }
         ZarnOperand srcs[2] = { coord, ZarnEmit_DeclareSampler(emitter, s, compare ? 1 : 0) };
         ShaderTransInst_TranslateTexLoad(&loads, SHADER_TRANS_OP_TEXLD,
                                          projected ? SHADER_TRANS_TEXLD_PROJECTIVE : 0,
                                          dimension, compare, srcs, t);
         ShaderTransInst_ResetTemps(&loads);
         uint32 format = pixelKey->stage[s][2];
         // The key test sees the texel as sampled; it has to stay ahead of the luminance multiply
         // below, which changes all four components.
         if ((pixelKey->stage[s][1] & STATE_FFP_STAGE_COLOR_KEY) != 0 && format != 0) {
            ZarnOperand colorKey = ZarnEmit_StateRefCombiner(emitter, COMBINER_COLORKEY, s);
            StateFFP_EmitColorKeyTest(emitter, format, t, colorKey);
         }
         if (previousKind == TSS_OP_BUMPENVL) {
            ZarnEmit_Mul(emitter, t, t, ZarnOperand_Replicate(ctx.bumpLuminance, 0));
         }
      }

      if (previousPremod != 0) {
         // Empty here means the stage reads its own texture too. The product then needs a separate
         // register, since the combiner may use both the texel and the premodulated value.
         if (IsEmpty(ctx.premodulated)) {
            ctx.premodulated = ZarnEmit_NewTemp(emitter);
         }
         ZarnOperand t = info.readsTexture ? ctx.texel : ctx.premodulated;
         // A premodulation mask of 0 is passed on purpose: with previousPremod the call would
         // return the very register about to be written instead of CURRENT.
         ZarnOperand cur = StateFFPTransTSS_CurrentSource(&ctx, previousPremod, 0);
         ZarnEmit_Mul(emitter, ctx.premodulated, t, cur);
      }

      // Colour goes first, and the alpha half is skipped when the colour operation already wrote
      // alpha, because info.alpha is then not this stage's.
      if (!StateFFPTransTSS_EmitCombiner(&ctx, &info.color, pixelKey, s, FALSE,
                                         previousPremod) ||
          (!info.alphaFromColor &&
           !StateFFPTransTSS_EmitCombiner(&ctx, &info.alpha, pixelKey, s, TRUE,
                                          previousPremod))) {
         return FALSE;
      }

      StateFFPTransTSS_FreeOperand(&ctx, &ctx.premodulated);
      StateFFPTransTSS_FreeOperand(&ctx, &ctx.texel);
      if (afterBump) {
         StateFFPTransTSS_FreeOperand(&ctx, &ctx.bumpCoordOffset);
         StateFFPTransTSS_FreeOperand(&ctx, &ctx.bumpLuminance);
      }
      previousPremod = info.premodulateMask;
      previousKind = info.color.kind;
   }

   // Fills components that no stage wrote from the diffuse colour. With no enabled stage m is 0xF
   // and the result is plain diffuse. Afterwards ctx.current is allocated and complete, which the
   // steps below rely on.
   if (ctx.writtenMask != 0xF) {
      uint32 m = ~ctx.writtenMask & 0xF;
      ZarnOperand src = StateFFPTransTSS_CurrentSource(&ctx, m, 0);
      ZarnEmit_Mov(emitter, StateFFPTransTSS_CurrentDest(&ctx, m), src);
      ctx.writtenMask |= ctx.stageWrittenMask;
      ctx.stageWrittenMask = 0;
   }

   StateFFP_EmitAlphaTest(emitter, pixelKey, ctx.current);
   if (StateFFP_FogEnabled(&vertexKey->flags)) {
      ZarnOperand spec = (vertexKey->flags & STATE_FFP_VS_SPECULAR_ENABLE) != 0 ?
                         ColorInput(&ctx, 1) : ZarnEmit_NullOperand();
      StateFFP_EmitFog(emitter, &vertexKey->flags, ctx.current, spec);
   }
   // Conversion comes after fog, so fog is mixed in before the colour is encoded.
   StateFFP_EmitLinearToSRGB(emitter, pixelKey, ctx.current);

   ZarnOperand out = ZarnEmit_GetOutput(emitter, ZARN_SEMANTIC_COLOR, 0, 0xF);
   // No premodulation mask is given: a premodulating last stage has no following texel, so its
   // request is dropped.
   ZarnEmit_Mov(emitter, out, StateFFPTransTSS_CurrentSource(&ctx, 0xF, 0));
   ZarnEmit_End(emitter);
   return TRUE;
}
