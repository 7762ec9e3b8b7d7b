/*
 * GLBlendState.cpp --
 *
 *    Blend-state objects. The GL values are mapped once at definition; the
 *    adaptation to the attachments happens at every application, since a
 *    state outlives the framebuffers it is drawn into.
 */

#include <algorithm>

#include "GLBlendState.h"
#include "GLTextureView.h"
#include "kvrMemMgr.h"
#include "svga3dFormat.h"

namespace {

/* The colour formats without stored alpha: their destination alpha reads as one. */
bool
NoStoredAlpha(uint32 format)
{
   return format == SVGA3D_X8R8G8B8 || format == SVGA3D_B8G8R8X8_UNORM ||
          format == SVGA3D_B8G8R8X8_TYPELESS || format == SVGA3D_B8G8R8X8_UNORM_SRGB;
}


/* The alpha-only formats the GL keeps in the red channel. */
bool
AlphaInRed(uint32 format)
{
   // Both formats are treated as having their single value in red, so SetFunctions has to make the
   // red channel blend by the rules given for alpha.
   return format == SVGA3D_ALPHA8 || format == SVGA3D_A8_UNORM;
}


/* A colour-class format without an alpha channel, by its block descriptor. */
bool
ColorWithoutAlpha(uint32 format)
{
   uint32 flags = SVGA3dSurface_GetDesc(format)->blockFlags;
   // Both tests matter: a format without the colour flag also lacks alpha in many cases, but it
   // returns false here and keeps its write mask as defined.
   return (flags & SVGA3D_BLOCK_COLOR) != 0 && (flags & SVGA3D_BLOCK_ALPHA) == 0;
}


/* The functions of one blending draw buffer, indexed when the GL can. */
void
SetFunctions(uint32 index, bool indexed, const GLBlendTarget &t, const GLTextureView *view)
{
   // An enabled target with nothing attached gets the invalid format, which matches neither
   // special case below, so its factors go to the GL unchanged.
   const uint32 format = view != nullptr ? view->format : (uint32)SVGA3D_FORMAT_INVALID;
   // The GL blends red with the colour function, so the alpha factors and the alpha equation are
   // passed as the one function for all channels; the colour factors of the target are ignored.
   if (AlphaInRed(format)) {
      uint32 src = GlMapBlendFactorAlphaOnly(t.srcAlphaFactor);
      uint32 dst = GlMapBlendFactorAlphaOnly(t.dstAlphaFactor);
      if (indexed) {
         ulvo_glBlendFunci(index, src, dst);
         ulvo_glBlendEquationi(index, t.alphaOp);
      } else {
         ulvo_glBlendFunc(src, dst);
         ulvo_glBlendEquation(t.alphaOp);
      }
      return;
   }
   uint32 f[4] = { t.srcFactor, t.dstFactor, t.srcAlphaFactor, t.dstAlphaFactor };
   // With no alpha stored, a factor that reads destination alpha has to behave as if it were one.
   // The replacement is made on the local copy, so the state object still fits a later attachment
   // that does have alpha.
   if (NoStoredAlpha(format)) {
      for (uint32 &factor : f) {
         factor = GlMapBlendFactorNoDstAlpha(factor);
      }
   }
   if (indexed) {
      ulvo_glBlendFuncSeparatei(index, f[0], f[1], f[2], f[3]);
      ulvo_glBlendEquationSeparatei(index, t.op, t.alphaOp);
   } else {
      ulvo_glBlendFuncSeparate(f[0], f[1], f[2], f[3]);
      ulvo_glBlendEquationSeparate(t.op, t.alphaOp);
   }
}

} // namespace


// Returns the object's address as a 64-bit handle, which the caller owns until it passes it to
// GLBlendState_Destroy.
uint64
GLBlendState_Define(uint8 alphaToCoverage, uint8 independentBlend,
                    const KVRHostBlendTarget targets[GLBLEND_MAX_TARGETS], uint32 count)
{
   GLBlendState *state = static_cast<GLBlendState *>(
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLBLENDSTATE, 1, sizeof *state));
   state->alphaToCoverage = alphaToCoverage;
   state->independentBlend = independentBlend;
   // Targets past the clamped count keep the zeros of the allocation: no blending and an empty
   // write mask.
   count = std::min(count, GLBLEND_MAX_TARGETS);
   for (uint32 i = 0; i < count; i++) {
      const KVRHostBlendTarget &in = targets[i];
      GLBlendTarget &out = state->targets[i];
      // dualSource is still zero while target 0 is handled and is settled at the end of that first
      // pass. If target 0 blends with a second source colour, targets 1 and up are therefore
      // defined with blending off, whatever they ask for.
      out.blendEnable = in.blendEnable != 0 && !state->dualSource;
      out.writeMask = in.renderTargetWriteMask & 0xF;
      out.srcFactor = GlMapBlendFactor(in.srcBlend);
      out.dstFactor = GlMapBlendFactor(in.destBlend);
      out.op = GlMapBlendEquation(in.blendOp);
      out.srcAlphaFactor = GlMapBlendFactor(in.srcBlendAlpha);
      out.dstAlphaFactor = GlMapBlendFactor(in.destBlendAlpha);
      out.alphaOp = GlMapBlendEquation(in.blendOpAlpha);
      if (i == 0 && out.blendEnable) {
         state->dualSource = GlIsDualSourceBlendFactor(out.srcFactor) ||
                             GlIsDualSourceBlendFactor(out.dstFactor) ||
                             GlIsDualSourceBlendFactor(out.srcAlphaFactor) ||
                             GlIsDualSourceBlendFactor(out.dstAlphaFactor);
      }
   }
   // The logic operation is taken from target 0 alone and serves the whole state.
   if (count > 0) {
      state->logicOpEnable = targets[0].logicOpEnable != 0;
      state->logicOp = GlMapLogicOp(targets[0].logicOp);
   } else {
      state->logicOp = GL_COPY;
   }
   return (uint64)(uintptr_t)state;
}


void
GLBlendState_Destroy(uint64 blendState)
{
   KVRMemMgr_Free(KVRMEMPOOL_GLBLENDSTATE, (void *)(uintptr_t)blendState);
}


// Reads the state without changing it and adapts it to the current attachments, so it has to run
// again when the attachments change, even if the state stays the same.
void
GLBlendState_Apply(const GLBlendState *state, const float factor[4],
                   GLTextureView *const attachments[10], GLStateBlock *block)
{
   if (state == nullptr) {
      return;
   }
   const bool indexed = ulvoExt_GL_ARB_draw_buffers_blend.supported;
   // Without indexed blending the GL has one set of functions for all draw buffers, and target 0
   // supplies it.
   const uint32 programmed = indexed ? GLBLEND_MAX_TARGETS : 1;
   GLTextureView *const *colour = attachments + GLFBO_SLOT_COLOR0;

   ulvo_glBlendColor(factor[0], factor[1], factor[2], factor[3]);

   uint32 masks = 0;
   uint8 blendMask = 0;
   for (uint32 i = 0; i < GLBLEND_MAX_TARGETS; i++) {
      uint32 mask = state->targets[i].writeMask;
      if (colour[i] != nullptr && ColorWithoutAlpha(colour[i]->format)) {
         mask &= ~0x8u;
      }
      // Four bits a target: a full mask on target 2 loses alpha when its format has none, 0xF to
      // 0x7, and lands as 0x700, while blending there sets bit 2 of blendMask.
      masks |= mask << (4 * i);
      blendMask |= (uint8)(state->targets[i].blendEnable ? 1u << i : 0);
   }
   block->colorMasks = masks;

   GLState_SetToggle(GLSTATE_SAMPLE_ALPHA_TO_COVERAGE, state->alphaToCoverage);
   GLState_SetBlendMask(blendMask);
   GLState_SetToggle(GLSTATE_LOGIC_OP, state->logicOpEnable);
   if (state->logicOpEnable) {
      GLState_SetLogicOp(state->logicOp);
   }

   // The GL ignores blending while a logic operation is on, so the functions need no programming
   // in that case.
   if (blendMask == 0 || state->logicOpEnable) {
      return;
   }
   for (uint32 i = 0; i < programmed; i++) {
      if (state->targets[i].blendEnable) {
         SetFunctions(i, indexed, state->targets[i], colour[i]);
      }
   }
}
