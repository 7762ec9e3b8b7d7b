/*
 * shimState.cpp --
 *
 *    The state records of the 3D shim and of the 3D render operations:
 *    the defaults of a new block, their all-dirty forms and their resets,
 *    and the merge of two shim dirty records. Nothing here calls the host
 *    or keeps state of its own, so that the render-operations core can
 *    use the DX block without the rest of the shim.
 */

#include <string.h>

#include <algorithm>

#include "shimInt.h"
#include "svga3dRenderStates.h"
#include "vm_assert.h"

namespace {

/* Empty and full constant ranges: floats, integers, Booleans, derived. */
const ShimRange emptyFloats = { 255, 0 };
// An empty range is stored inverted, with first at the top of the index space and last at 0. That
// makes it the neutral value for MinMax: merging { 4, 9 } into { 15, 0 } gives min(15, 4) = 4 and
// max(0, 9) = 9, exactly the new range.
const ShimRange emptyInts = { 15, 0 };
const ShimRange emptyDerived = { 183, 0 };
const ShimRange fullFloats = { 0, 255 };
const ShimRange fullInts = { 0, 15 };
const ShimRange fullDerived = { 0, 183 };

// Booleans reuse the integer range because both run over 0 to 15. The order of the initializers
// must follow the member order floats, ints, bools.
const ShimStageRanges emptyStage = { emptyFloats, emptyInts, emptyInts };
const ShimStageRanges fullStage = { fullFloats, fullInts, fullInts };

// Zero does not stand for "nothing bound" in these records, so clearing a block is not enough. The
// init functions write this value into its id fields explicitly.
const uint32 NONE = SHIM_ID_NONE;


uint32
FloatBits(float f)
{
   uint32 bits;
   memcpy(&bits, &f, sizeof bits);
   return bits;
}


// One entry of a sparse default table. The index is used directly as a subscript into the zeroed
// state array, so it must lie within that array. States without an entry stay 0.
struct StateDefault {
   uint32 index;
   uint32 value;
};

/* Render states of a new legacy block that are not 0. */
const StateDefault renderStateDefaults[] = {
   { SVGA3D_RS_ZENABLE, 1 },
   { SVGA3D_RS_ZWRITEENABLE, 1 },
   { SVGA3D_RS_LIGHTINGENABLE, 1 },
   { SVGA3D_RS_STENCILMASK, 0xFFFFFFFF },
   { SVGA3D_RS_STENCILWRITEMASK, 0xFFFFFFFF },
   { SVGA3D_RS_FOGEND, FloatBits(1.0f) },
   { SVGA3D_RS_FOGDENSITY, FloatBits(1.0f) },
   { SVGA3D_RS_POINTSIZE, FloatBits(1.0f) },
   { SVGA3D_RS_POINTSIZEMIN, FloatBits(1.0f) },
   { SVGA3D_RS_POINTSIZEMAX, FloatBits(64.0f) },
   { SVGA3D_RS_POINTSCALE_A, FloatBits(1.0f) },
   { SVGA3D_RS_FOGMODE, 0x1010003 },
   { SVGA3D_RS_FILLMODE, 0x20003 },
   { SVGA3D_RS_SHADEMODE, 2 },
   { SVGA3D_RS_SRCBLEND, 2 },
   { SVGA3D_RS_DSTBLEND, 1 },
   { SVGA3D_RS_BLENDEQUATION, 1 },
   { SVGA3D_RS_CULLMODE, 3 },
   { SVGA3D_RS_ZFUNC, 4 },
   { SVGA3D_RS_ALPHAFUNC, 8 },
   { SVGA3D_RS_STENCILFUNC, 8 },
   { SVGA3D_RS_STENCILFAIL, 1 },
   { SVGA3D_RS_STENCILZFAIL, 1 },
   { SVGA3D_RS_STENCILPASS, 1 },
   { SVGA3D_RS_FRONTWINDING, 1 },
   { SVGA3D_RS_COORDINATETYPE, 1 },
   { SVGA3D_RS_COLORWRITEENABLE, 15 },
   { SVGA3D_RS_VERTEXMATERIALENABLE, 1 },
   { SVGA3D_RS_DIFFUSEMATERIALSOURCE, 1 },
   { SVGA3D_RS_SPECULARMATERIALSOURCE, 2 },
   { SVGA3D_RS_TEXTUREFACTOR, 0xFFFFFFFF },
   { SVGA3D_RS_LOCALVIEWER, 1 },
   { SVGA3D_RS_BLENDCOLOR, 0xFFFFFFFF },
   { SVGA3D_RS_CCWSTENCILFUNC, 8 },
   { SVGA3D_RS_CCWSTENCILFAIL, 1 },
   { SVGA3D_RS_CCWSTENCILZFAIL, 1 },
   { SVGA3D_RS_CCWSTENCILPASS, 1 },
   { SVGA3D_RS_OUTPUTGAMMA, FloatBits(1.0f) },
   { SVGA3D_RS_ZVISIBLE, 1 },
   { SVGA3D_RS_LASTPIXEL, 1 },
   { SVGA3D_RS_CLIPPING, 1 },
   { SVGA3D_RS_MULTISAMPLEANTIALIAS, 1 },
   { SVGA3D_RS_MULTISAMPLEMASK, 0xFFFFFFFF },
   { SVGA3D_RS_COLORWRITEENABLE1, 15 },
   { SVGA3D_RS_COLORWRITEENABLE2, 15 },
   { SVGA3D_RS_COLORWRITEENABLE3, 15 },
   { SVGA3D_RS_SRCBLENDALPHA, 2 },
   { SVGA3D_RS_DSTBLENDALPHA, 1 },
   { SVGA3D_RS_BLENDEQUATIONALPHA, 1 },
   { SVGA3D_RS_LINEWIDTH, FloatBits(1.0f) },
};

/* Texture-stage states of a new legacy block that are not 0. */
const StateDefault textureStageDefaults[] = {
   { SVGA3D_TS_BIND_TEXTURE, 0xFFFFFFFF },
   { SVGA3D_TS_COLOROP, 1 },
   { SVGA3D_TS_COLORARG1, 4 },
   { SVGA3D_TS_COLORARG2, 4 },
   { SVGA3D_TS_ALPHAOP, 1 },
   { SVGA3D_TS_ALPHAARG1, 4 },
   { SVGA3D_TS_ALPHAARG2, 4 },
   { SVGA3D_TS_ADDRESSU, 3 },
   { SVGA3D_TS_ADDRESSV, 3 },
   { SVGA3D_TS_MAGFILTER, 2 },
   { SVGA3D_TS_MINFILTER, 2 },
   { SVGA3D_TS_TEXTURE_ANISOTROPIC_LEVEL, 1 },
   { SVGA3D_TS_ADDRESSW, 3 },
   { SVGA3D_TS_GAMMA, FloatBits(1.0f) },
   { SVGA3D_TS_BUMPENVLSCALE, FloatBits(1.0f) },
   { SVGA3D_TS_COLORARG0, 4 },
   { SVGA3D_TS_ALPHAARG0, 4 },
   { SVGA3D_TS_CONSTANT, 0xFFFFFFFF },
};


// Widens target to the smallest single range that covers both. A gap between the two is swallowed:
// { 3, 5 } merged with { 10, 12 } becomes { 3, 12 }, so 6 to 9 count as dirty too. An empty source
// leaves a target within bounds unchanged.
void
MinMax(ShimRange *target, const ShimRange &source)
{
   target->first = std::min(target->first, source.first);
   target->last = std::max(target->last, source.last);
}

} // namespace


// Zeroing a record does not empty its ranges: { 0, 0 } would pin first at 0, and a later merge of
// { 10, 20 } would yield { 0, 20 }. A zeroed record therefore needs this call before ranges are
// merged into it.
void
ShimEmptyRanges(ShimDirtyState *dirty)
{
   for (ShimStageRanges &r : dirty->ranges) {
      r = emptyStage;
   }
   for (ShimRange &r : dirty->derivedRanges) {
      r = emptyDerived;
   }
}


// Writes just the fields whose starting value is not zero. Unlike Shim3D_InitContextState it does
// not clear the block first, so the remaining fields, such as blendFactor[0] to [2], are zero only
// if the caller hands in a zeroed block.
void
ShimInitShimContextState(ShimContextState *state)
{
   ShimRenderState *rs = &state->renderState;

   rs->lineWidth = 1.0f;
   rs->pointSize = 1.0f;
   // All sample bits are on, since a mask of 0 would keep every sample from being written.
   rs->multiSampleMask = 0xFFFFFFFF;
   rs->blendFactor[3] = 1.0f;
   state->uavSpliceIndex = NONE;
   for (ShimShaderBinding &s : state->shaders) {
      s.shaderId = NONE;
   }
   for (ShimBufferBinding &b : state->vertexBuffers) {
      b.sid = NONE;
   }
   state->indexBuffer.sid = NONE;
   // The reference matters here: each element is itself an array, and by value it would decay to a
   // pointer that the inner loop could not iterate over.
   for (auto &stage : state->constantBuffers) {
      for (ShimConstantBufferBinding &cb : stage) {
         cb.sid = NONE;
      }
   }
   for (uint32 &sid : state->streamOutTargets) {
      sid = NONE;
   }
   state->predication.queryId = NONE;
}


// Clears the small fields unconditionally but the bulky ranges and stage records only when their
// flag was set. Code that changes those must also raise the matching flag, or the old contents
// survive the reset and leak into the next round.
void
Shim3D_ResetDirtyState(ShimDirtyState *dirty)
{
   // Kept because the flags are cleared next, yet still decide below which bulk records need
   // resetting.
   uint32 flags = dirty->flags;

   dirty->flags = 0;
   dirty->stageMask = 0;
   dirty->vertexBufferCount = 0;
   dirty->renderTargetCount = 0;
   dirty->uaViewCount = 0;
   dirty->viewportCount = 0;
   dirty->scissorRectCount = 0;
   dirty->csUAViewCount = 0;
   dirty->renderStateMask = 0;
   if (flags & SHIM_DIRTY_CONSTANTS) {
      ShimEmptyRanges(dirty);
   }
   // The stage records hold bit masks, for which all-zero does mean empty, so memset is enough
   // here while the ranges need their inverted form.
   if (flags & SHIM_DIRTY_STAGE_RECORDS) {
      memset(dirty->stages, 0, sizeof dirty->stages);
   }
}


// Makes target the union of both records and leaves source untouched. Ranges and stage records are
// read from source only under their flags, mirroring the reset, so stale contents behind a clear
// flag are ignored. The ranges of target must already be valid or empty, as they take part in the
// min and max.
void
Shim3D_MergeDirtyState(const ShimDirtyState *source, ShimDirtyState *target)
{
   target->flags |= source->flags;
   target->stageMask |= source->stageMask;
   target->renderStateMask |= source->renderStateMask;
   // The one flag covers both the per-stage ranges and the derived ranges, just as ShimEmptyRanges
   // empties both together.
   if (source->flags & SHIM_DIRTY_CONSTANTS) {
      for (int i = 0; i < 3; i++) {
         MinMax(&target->ranges[i].floats, source->ranges[i].floats);
         MinMax(&target->ranges[i].ints, source->ranges[i].ints);
         MinMax(&target->ranges[i].bools, source->ranges[i].bools);
         MinMax(&target->derivedRanges[i], source->derivedRanges[i]);
      }
   }
   if (source->flags & SHIM_DIRTY_STAGE_RECORDS) {
      for (int i = 0; i < SHIM_NUM_STAGES; i++) {
         ShimStageDirty &t = target->stages[i];
         const ShimStageDirty &s = source->stages[i];
         // Masks combine by OR, so a slot dirty on either side stays dirty: 0x5 and 0x3 give 0x7.
         t.constantBufferMask |= s.constantBufferMask;
         t.samplerMask |= s.samplerMask;
         t.shaderResourceMask[0] |= s.shaderResourceMask[0];
         t.shaderResourceMask[1] |= s.shaderResourceMask[1];
      }
   }
   // Counts combine by maximum, not by sum: 3 and 5 give 5. The two pointer arrays are walked in
   // step, so they must list the same fields in the same order, and a count added to one must be
   // added to the other.
   uint8 *t[] = { &target->vertexBufferCount, &target->renderTargetCount,
                  &target->uaViewCount, &target->viewportCount,
                  &target->scissorRectCount, &target->csUAViewCount };
   const uint8 *s[] = { &source->vertexBufferCount, &source->renderTargetCount,
                        &source->uaViewCount, &source->viewportCount,
                        &source->scissorRectCount, &source->csUAViewCount };
   for (size_t i = 0; i < ARRAYSIZE(t); i++) {
      *t[i] = std::max(*t[i], *s[i]);
   }
}


// Overwrites the fields it sets instead of merging into them, so the ranges need not have been
// emptied beforehand.
void
Shim3D_MarkAllDirty(ShimDirtyState *dirty)
{
   dirty->flags = SHIM_DIRTY_ALL;
   // Sets one bit per render-state slot; with 4 slots it would be (1 << 4) - 1 = 0xF. The 64-bit
   // constant allows more than 31 slots, but the slot count must stay below 64, because shifting
   // by the full width is undefined.
   dirty->renderStateMask = (1ull << SHIM_NUM_RENDER_STATES) - 1;
   dirty->stageMask = 0x3f;
   dirty->vertexBufferCount = SHIM_MAX_VERTEX_BUFFERS;
   dirty->renderTargetCount = SHIM_MAX_RENDER_TARGETS;
   dirty->uaViewCount = SHIM_MAX_UA_VIEWS;
   dirty->viewportCount = SHIM_MAX_VIEWPORTS;
   dirty->scissorRectCount = SHIM_MAX_VIEWPORTS;
   dirty->csUAViewCount = SHIM_MAX_UA_VIEWS;
   for (ShimStageRanges &r : dirty->ranges) {
      r = fullStage;
   }
   for (ShimRange &r : dirty->derivedRanges) {
      r = fullDerived;
   }
   for (ShimStageDirty &s : dirty->stages) {
      s.constantBufferMask = 0xFFFF;
      s.samplerMask = 0xFFFF;
      s.shaderResourceMask[0] = ~0ull;
      s.shaderResourceMask[1] = ~0ull;
   }
}


// Returns any render state as a raw 32-bit value, whatever the type of its field. Float states
// come back as their bit pattern, so the caller must reinterpret them, not convert them.
uint32
Shim3D_ReadRenderStateSlot(const ShimRenderState *rs, uint32 slot)
{
   uint32 f;

   switch (slot) {
   // Going through int32 keeps the sign of a signed field when it is widened: a value of -1 reads
   // as 0xFFFFFFFF.
   case SHIM_RS_ZENABLE: return (uint32)(int32)rs->zEnable;
   case SHIM_RS_ZWRITEENABLE: return (uint32)(int32)rs->zWriteEnable;
   case SHIM_RS_ALPHATESTENABLE: return rs->alphaTestEnable;
   case SHIM_RS_STENCILENABLE: return (uint32)(int32)rs->stencilEnable;
   case SHIM_RS_POINTSPRITEENABLE: return rs->pointSpriteEnable;
   case SHIM_RS_STENCILREF: return rs->stencilRef;
   case SHIM_RS_STENCILMASK: return rs->stencilMask;
   case SHIM_RS_STENCILWRITEMASK: return rs->stencilWriteMask;
   // Returning the float directly would convert it to an integer and lose the fraction; the copy
   // keeps the bits, so 1.0f reads as 0x3F800000.
   case SHIM_RS_POINTSIZE: memcpy(&f, &rs->pointSize, 4); return f;
   case SHIM_RS_CLIPPLANEENABLE: return rs->clipPlaneEnable;
   case SHIM_RS_FILLMODE: return rs->fillMode;
   case SHIM_RS_LINEPATTERN:
      if (!rs->linePattern.enabled) {
         return 0;
      }
      // Packs the repeat factor into the low half and the pattern into the high half:
      // factorMinusOne 2 with pattern 0x00FF gives 3 | 0x00FF0000 = 0x00FF0003. A stored factor of
      // 0 still yields 1 in the low half, which keeps an enabled pattern distinct from the 0
      // returned for a disabled one.
      return ((uint32)rs->linePattern.factorMinusOne + 1) |
             (uint32)rs->linePattern.pattern << 16;
   case SHIM_RS_CULLMODE: return rs->cullMode;
   case SHIM_RS_ZFUNC: return rs->zFunc;
   case SHIM_RS_ALPHAFUNC: return rs->alphaFunc;
   case SHIM_RS_STENCILFUNC: return rs->stencilFunc;
   case SHIM_RS_STENCILFAIL: return rs->stencilFail;
   case SHIM_RS_STENCILZFAIL: return rs->stencilZFail;
   case SHIM_RS_STENCILPASS: return rs->stencilPass;
   case SHIM_RS_ALPHAREF: memcpy(&f, &rs->alphaRef, 4); return f;
   case SHIM_RS_FRONTWINDING: return rs->frontWinding;
   case SHIM_RS_SCISSORTESTENABLE: return (uint32)(int32)rs->scissorTestEnable;
   case SHIM_RS_CCWSTENCILFUNC: return rs->ccwStencilFunc;
   case SHIM_RS_CCWSTENCILFAIL: return rs->ccwStencilFail;
   case SHIM_RS_CCWSTENCILZFAIL: return rs->ccwStencilZFail;
   case SHIM_RS_CCWSTENCILPASS: return rs->ccwStencilPass;
   case SHIM_RS_SLOPESCALEDEPTHBIAS:
      memcpy(&f, &rs->slopeScaleDepthBias, 4);
      return f;
   case SHIM_RS_DEPTHBIAS: memcpy(&f, &rs->depthBias, 4); return f;
   case SHIM_RS_MULTISAMPLEAA: return rs->multiSampleAA;
   case SHIM_RS_MULTISAMPLEMASK: return rs->multiSampleMask;
   case SHIM_RS_LINEWIDTH: memcpy(&f, &rs->lineWidth, 4); return f;
   case SHIM_RS_DEPTHCLIPENABLE: return (uint32)(int32)rs->depthClipEnable;
   case SHIM_RS_PIXELATHALFINTEGER: return rs->pixelAtHalfInteger;
   case SHIM_RS_PRIMITIVERESTARTENABLE: return rs->primitiveRestartEnable;
   case SHIM_RS_PRIMITIVERESTARTINDEX: return rs->primitiveRestartIndex;
   case SHIM_RS_DEPTHBIASCLAMP: memcpy(&f, &rs->depthBiasClamp, 4); return f;
   case SHIM_RS_PROVOKINGVERTEXLAST: return rs->provokingVertexLast;
   case SHIM_RS_LINEMODE: return rs->lineMode;
   case SHIM_RS_FORCEDSAMPLECOUNT: return rs->forcedSampleCount;
   // The index one past the last slot is accepted and reads as 0; other unknown slots end in
   // NOT_REACHED.
   case SHIM_NUM_RENDER_STATES: return 0;
   default: NOT_REACHED();
   }
}


/*
 * The DX block is packed: its fields are assigned one by one, never bound
 * to references or pointers.
 */
void
Shim3D_InitContextState(DXContextState *state)
{
   // The clear has to come first, since it would wipe the NONE ids written below.
   memset(state, 0, sizeof *state);
   for (int s = 0; s < SHIM_NUM_STAGES; s++) {
      DXStageState *stage = &state->stages[s];
      stage->shaderId = NONE;
      for (int i = 0; i < SHIM_MAX_CONSTANT_BUFFERS; i++) {
         stage->constantBuffers[i].sid = NONE;
      }
      for (int i = 0; i < SHIM_MAX_SHADER_RESOURCES; i++) {
         stage->shaderResourceViewIds[i] = NONE;
      }
      for (int i = 0; i < SHIM_MAX_SAMPLERS; i++) {
         stage->samplerIds[i] = NONE;
      }
   }
   state->elementLayoutId = NONE;
   for (int i = 0; i < SHIM_MAX_VERTEX_BUFFERS; i++) {
      state->vertexBuffers[i].sid = NONE;
   }
   state->indexBuffer.sid = NONE;
   state->blendStateId = NONE;
   state->depthStencilStateId = NONE;
   state->rasterizerStateId = NONE;
   state->depthStencilViewId = NONE;
   for (int i = 0; i < SHIM_MAX_RENDER_TARGETS; i++) {
      state->renderTargetViewIds[i] = NONE;
   }
   for (int i = 0; i < SHIM_MAX_UA_VIEWS; i++) {
      state->uaViewIds[i] = NONE;
      state->csUAViewIds[i] = NONE;
   }
   // This is an index and not an id, but it uses the same marker for "not set", because 0 would be
   // a real position.
   state->uavSpliceIndex = NONE;
   for (int i = 0; i < 4; i++) {
      state->streamOutTargets[i] = NONE;
   }
   state->streamOutputId = NONE;
   state->predication.queryId = NONE;
}


void
Shim3D_MarkAllDirtyCompact(DXDirtyState *dirty)
{
   dirty->flags = DX_DIRTY_ALL;
   dirty->stageMask = 0xff;
   dirty->vertexBufferCount = SHIM_MAX_VERTEX_BUFFERS;
   dirty->renderTargetCount = SHIM_MAX_RENDER_TARGETS;
   dirty->viewportCount = SHIM_MAX_VIEWPORTS;
   dirty->scissorRectCount = SHIM_MAX_VIEWPORTS;
   dirty->uaViewCount = SHIM_MAX_UA_VIEWS;
   dirty->csUAViewCount = SHIM_MAX_UA_VIEWS;
   for (DXStageDirty &s : dirty->stages) {
      s.constantBufferMask = 0xFFFF;
      s.samplerMask = 0xFFFF;
      s.classInstanceFlags = 0xFFFFFFFF;
      s.shaderResourceMask[0] = ~0ull;
      s.shaderResourceMask[1] = ~0ull;
   }
}


// The stage records are shared by three kinds of change, so any one of the three flags wipes the
// masks of all stages. A change to a stage mask must raise one of these flags, or it outlives the
// reset.
void
Shim3D_ResetDXDirtyState(DXDirtyState *dirty)
{
   uint32 flags = dirty->flags;

   dirty->flags = 0;
   dirty->vertexBufferCount = 0;
   dirty->renderTargetCount = 0;
   dirty->viewportCount = 0;
   dirty->scissorRectCount = 0;
   dirty->uaViewCount = 0;
   dirty->csUAViewCount = 0;
   if (flags & (DX_DIRTY_CONSTANT_BUFFERS | DX_DIRTY_SHADER_RESOURCES |
                DX_DIRTY_SAMPLERS)) {
      memset(dirty->stages, 0, sizeof dirty->stages);
   }
}


void
Shim3D_InitLegacyContextState(LegacyContextState *state)
{
   memset(state, 0, sizeof *state);
   for (LegacyRenderTarget &rt : state->renderTargets) {
      rt.sid = NONE;
   }
   // The tables are laid over the zeroed block, so their order does not matter as long as no index
   // occurs twice.
   for (const StateDefault &d : renderStateDefaults) {
      state->renderStates[d.index] = d.value;
   }
   for (uint32 unit = 0; unit < LEGACY_NUM_TEXTURE_UNITS; unit++) {
      for (const StateDefault &d : textureStageDefaults) {
         state->textureStages[unit][d.index] = d.value;
      }
      // This default differs per unit and so cannot come from the shared table: unit 0 gets 0,
      // unit 3 gets 3.
      state->textureStages[unit][SVGA3D_TS_TEXCOORDINDEX] = unit;
   }
   for (auto &m : state->matrices) {
      for (int i = 0; i < 4; i++) {
         // Steps along the diagonal of a 4 by 4 matrix stored as 16 floats: elements 0, 5, 10 and
         // 15 become 1, which over the zero fill makes an identity matrix.
         m[i * 5] = 1.0f;
      }
   }
   for (LegacyLight &light : state->lights) {
      light.type = 1;
      light.attenuation1 = 1.0f;
   }
   state->face = 2;
   // The list holds pointers, so the loop writes to the shaders in the block itself and not to
   // copies.
   for (LegacyShader *s : { &state->vertexShader, &state->pixelShader,
                            &state->thirdShader }) {
      s->id = NONE;
   }
   for (LegacyTrailingRecord &r : state->trailing) {
      r.id = NONE;
   }
}


void
Shim3D_MarkLegacyDirtyAll(LegacyDirtyState *dirty)
{
   dirty->flags = 0xffff;
   dirty->flagBytes[0] = 0xff;
   dirty->flagBytes[1] = 0xff;
   dirty->extra = 0xff;
   dirty->textureUnitMask = 0xFFFFFFFF;
   dirty->renderStateMask[0] = ~0ull;
   // Sets the low 35 bits, so the two words together mark 64 + 35 = 99 render states; the bits
   // above stay clear.
   dirty->renderStateMask[1] = 0x7ffffffffull;
   for (uint64 &m : dirty->textureStageMask) {
      // Sets 33 bits in each mask, one for each of the states 0 to 32.
      m = 0x1ffffffffull;
   }
   dirty->flags |= LEGACY_DIRTY_CONSTANTS;
   for (ShimStageRanges &r : dirty->ranges) {
      r = fullStage;
   }
}


// Follows the same scheme as the other resets: the flags are saved, the small fields are cleared
// at once, and each larger group is reset only if its flag was set. Whoever marks a render state,
// texture stage or constant must therefore set the group flag as well.
void
Shim3D_ResetLegacyDirtyState(LegacyDirtyState *dirty)
{
   uint16 flags = dirty->flags;

   dirty->flags = 0;
   dirty->flagBytes[0] = 0;
   dirty->flagBytes[1] = 0;
   dirty->textureUnitMask = 0;
   dirty->extra = 0;
   if (flags & LEGACY_DIRTY_RENDER_STATES) {
      dirty->renderStateMask[0] = 0;
      dirty->renderStateMask[1] = 0;
   }
   if (flags & LEGACY_DIRTY_TEXTURE_STAGES) {
      memset(dirty->textureStageMask, 0, sizeof dirty->textureStageMask);
   }
   if (flags & LEGACY_DIRTY_CONSTANTS) {
      for (ShimStageRanges &r : dirty->ranges) {
         // The ranges go back to the inverted empty form, not to zero, so that the next minimum
         // and maximum start from a neutral value.
         r = emptyStage;
      }
   }
}
