/*
 * shimDraw.cpp --
 *
 *    The DX draw paths of the 3D shim: before every draw, dispatch, clear,
 *    predicated copy and mip generation the caller's DXContextState is
 *    brought into the context's ShimContextState, what changed is marked
 *    in its ShimDirtyState, and the host is called with both.
 *
 *    Every id of the caller's block comes from the guest: an id beyond
 *    its object table reads as handle 0, like ~0, and a count beyond its
 *    array is taken as the array's size.
 */

#include <string.h>

#include <algorithm>

#include "log.h"
#include "shimInt.h"

namespace {

// The id that stands for no object; it lies beyond the object tables, so ShimHandle turns it into
// handle 0 without a separate test.
const uint32 NONE = SHIM_ID_NONE;
const uint32 FORMAT_R16_UINT = 89;

/* Render-state slots that the DX state block writes itself. */
const uint64 RS_BLEND_MASK = 1ull << SHIM_RS_MULTISAMPLEMASK;
const uint64 RS_RESTART_INDEX = 1ull << SHIM_RS_PRIMITIVERESTARTINDEX;


// Cuts a count to the size of the array it indexes; with a limit of 16, 200 becomes 16 and 3 stays
// 3. The result is no larger than incoming, so the cast back to uint8 loses nothing. The template
// argument is spelled out because the two operands differ in type.
uint8
Count(uint8 incoming, uint32 limit)
{
   return (uint8)std::min<uint32>(incoming, limit);
}


// Merges a new count into one already pending in the dirty record. With 5 pending and 3 incoming
// the result stays 5, so entries marked earlier are still covered.
uint8
Larger(uint8 a, uint8 b)
{
   return std::max(a, b);
}


// Calls fn with base plus the number of each set bit, lowest first. A mask of 0x14 with base 64
// gives 66 and then 68. An empty mask calls nothing.
template <typename Fn>
void
ForEachBit(uint64 mask, uint32 base, Fn fn)
{
   while (mask != 0) {
      // __builtin_ctzll is undefined for 0; the loop condition keeps that value away from it.
      uint32 bit = (uint32)__builtin_ctzll(mask);
      fn(base + bit);
      // Clears the lowest set bit, so the loop runs once per set bit: 0x14 & 0x13 leaves 0x10, and
      // 0x10 & 0x0F ends it.
      mask &= mask - 1;
   }
}


// Copies the per-stage bindings whose bits are set in the caller's masks; slots without a bit keep
// what the context already held. A group's mask is read only if its bit in flags is set. Masks are
// ORed into the context's record, so marks still pending there are kept.
void
TranslateStages(ShimContextState *st, ShimDirtyState *dirty,
                const DXContextState *in, const DXDirtyState *inDirty)
{
   uint32 flags = inDirty->flags;

   for (uint32 s = 0; s < SHIM_NUM_STAGES; s++) {
      const DXStageState *stage = &in->stages[s];
      const DXStageDirty *sd = &inDirty->stages[s];
      ShimStageDirty *out = &dirty->stages[s];

      if (flags & DX_DIRTY_CONSTANT_BUFFERS) {
         ForEachBit(sd->constantBufferMask, 0, [&](uint32 b) {
            st->constantBuffers[s][b] = stage->constantBuffers[b];
         });
         out->constantBufferMask |= sd->constantBufferMask;
      }
      if (flags & DX_DIRTY_SHADER_RESOURCES) {
         // The resource mask is two 64-bit words, so word 1 stands for slots 64 to 127: bit 6 of
         // word 1 is slot 70, which is why 64 * w is passed as the base.
         for (uint32 w = 0; w < 2; w++) {
            ForEachBit(sd->shaderResourceMask[w], 64 * w, [&](uint32 slot) {
               st->resources[s][slot].view =
                  ShimHandle(shim3D.shaderResourceViews,
                             stage->shaderResourceViewIds[slot]);
            });
            out->shaderResourceMask[w] |= sd->shaderResourceMask[w];
         }
      }
      if (flags & DX_DIRTY_SAMPLERS) {
         ForEachBit(sd->samplerMask, 0, [&](uint32 b) {
            // The sampler goes into the same per-slot record as the view, but each has its own
            // mask. Writing one leaves the other half of the record alone.
            st->resources[s][b].sampler =
               ShimHandle(shim3D.samplers, stage->samplerIds[b]);
         });
         out->samplerMask |= sd->samplerMask;
      }
   }
   // The context-wide flags are set once after the loop and depend on the caller's flags alone,
   // even when the masks of all stages are empty.
   if (flags & DX_DIRTY_CONSTANT_BUFFERS) {
      dirty->flags |= SHIM_DIRTY_CONSTANT_BUFFERS;
   }
   if (flags & DX_DIRTY_SHADER_RESOURCES) {
      dirty->flags |= SHIM_DIRTY_SHADER_RESOURCES;
   }
   if (flags & DX_DIRTY_SAMPLERS) {
      dirty->flags |= SHIM_DIRTY_SAMPLERS;
   }
}


// Takes over the index buffer and the first vertex buffers, and derives the primitive restart
// index from the index format, since the DX block is not where that render state is read from.
void
TranslateBuffers(ShimContextState *st, ShimDirtyState *dirty,
                 const DXContextState *in, const DXDirtyState *inDirty)
{
   ShimRenderState *rs = &st->renderState;

   st->indexBuffer = in->indexBuffer;
   st->indexBufferFormat = in->indexBufferFormat;
   // Without an index buffer the format says nothing useful, so the last restart index stays in
   // place.
   if (in->indexBuffer.sid != NONE) {
      uint32 restart =
         in->indexBufferFormat == FORMAT_R16_UINT ? 0xFFFFu : 0xFFFFFFFFu;
      // The render state is marked only on a real change. Going from 16-bit to 32-bit indices
      // turns 0xFFFF into 0xFFFFFFFF and marks the slot; another buffer with the same index width
      // marks nothing here.
      if (rs->primitiveRestartIndex != restart) {
         rs->primitiveRestartIndex = restart;
         dirty->renderStateMask |= RS_RESTART_INDEX;
         dirty->flags |= SHIM_DIRTY_RENDER_STATES;
      }
   }
   uint8 count = Count(inDirty->vertexBufferCount, SHIM_MAX_VERTEX_BUFFERS);
   // Copies the leading count bindings only. Later entries of the context keep their old contents,
   // and a larger count still pending goes on covering them.
   memcpy(st->vertexBuffers, in->vertexBuffers,
          count * sizeof st->vertexBuffers[0]);
   dirty->flags |= SHIM_DIRTY_BUFFERS;
   dirty->vertexBufferCount = Larger(dirty->vertexBufferCount, count);
}


// The element-layout table holds record addresses as 64-bit integers, with 0 for an undefined id.
// Such an id gets the context's own empty layout, so the result is never NULL. The caller borrows
// the pointer: it belongs to the table or to the context and must not be freed.
const ShimElementLayout *
LayoutOf(ShimContext *ctx, uint32 id)
{
   uint64 record = ShimHandle(shim3D.elementLayouts, id);

   if (record == 0) {
      return &ctx->emptyLayout;
   }
   return reinterpret_cast<const ShimElementLayout *>(record);
}


void
TranslateTargets(ShimContextState *st, ShimDirtyState *dirty,
                 const DXContextState *in, const DXDirtyState *inDirty)
{
   // The depth-stencil view has no count or mask of its own, so it is looked up each time the
   // targets are dirty, even when the render-target count is 0.
   st->depthStencilView =
      ShimHandle(shim3D.depthStencilViews, in->depthStencilViewId);
   uint8 count = Count(inDirty->renderTargetCount, SHIM_MAX_RENDER_TARGETS);
   for (uint32 i = 0; i < count; i++) {
      st->renderTargetViews[i] =
         ShimHandle(shim3D.renderTargetViews, in->renderTargetViewIds[i]);
   }
   dirty->flags |= SHIM_DIRTY_RENDER_TARGETS;
   dirty->renderTargetCount = Larger(dirty->renderTargetCount, count);
}


/* The first count unordered-access views of the ids (a packed array). */
template <typename Ids>
uint8
TranslateUAViews(uint64 *views, Ids ids, uint8 incoming)
{
   // The ids come through a callable that returns them by value, because an element of a packed
   // array may be misaligned and should not be reached through an ordinary uint32 pointer. The cut
   // count is returned so that the caller merges the number really written.
   uint8 count = Count(incoming, SHIM_MAX_UA_VIEWS);

   for (uint32 i = 0; i < count; i++) {
      views[i] = ShimHandle(shim3D.uaViews, ids(i));
   }
   return count;
}

} // namespace


// Goes through the caller's dirty flags group by group, turning guest ids into host handles or
// records. Groups without a flag keep the context's earlier values, so the caller's block need
// only be right where it is marked. Marks are added to ctx->dirty and none are cleared here; that
// record must therefore be in a valid state on entry.
void
ShimTranslateDXState(ShimContext *ctx, const DXContextState *in,
                     const DXDirtyState *inDirty)
{
   ShimContextState *st = &ctx->state;
   ShimDirtyState *dirty = &ctx->dirty;
   ShimRenderState *rs = &st->renderState;
   uint32 flags = inDirty->flags;
   // Gathers the render-state bits changed by the depth-stencil and rasterizer steps; they are
   // merged into the dirty record in one place further down.
   uint64 stateMask = 0;

   if (flags & DX_DIRTY_SHADERS) {
      for (uint32 s = 0; s < SHIM_NUM_STAGES; s++) {
         const uint32 id = in->stages[s].shaderId;
         // Guest and shim programs share one id pool, so an id within range may still name a
         // program of the shim. Such an id is bound as none. All stages are rewritten here, while
         // stageMask passes on which of them the caller marked.
         st->shaders[s].shaderId = ShimIsGuestShader(id) ? id : NONE;
      }
      dirty->flags |= SHIM_DIRTY_SHADERS;
      dirty->stageMask |= inDirty->stageMask;
   }
   TranslateStages(st, dirty, in, inDirty);
   if (flags & DX_DIRTY_BUFFERS) {
      TranslateBuffers(st, dirty, in, inDirty);
   }
   if (flags & DX_DIRTY_ELEMENT_LAYOUT) {
      st->elementLayout = LayoutOf(ctx, in->elementLayoutId);
      dirty->flags |= SHIM_DIRTY_ELEMENT_LAYOUT;
   }
   if (flags & DX_DIRTY_TOPOLOGY) {
      st->topology = in->topology;
      dirty->flags |= SHIM_DIRTY_TOPOLOGY;
   }
   if (flags & DX_DIRTY_BLEND_STATE) {
      if (in->blendStateId != NONE) {
         memcpy(rs->blendFactor, in->blendFactor, sizeof rs->blendFactor);
         st->blendState = ShimHandle(shim3D.blendStates, in->blendStateId);
         // The sample mask travels with the blend state in DX but is a render state for the host,
         // so this group marks both the blend state and the multisample-mask slot.
         rs->multiSampleMask = in->sampleMask;
         dirty->flags |= SHIM_DIRTY_BLEND_STATE | SHIM_DIRTY_RENDER_STATES;
         dirty->renderStateMask |= RS_BLEND_MASK;
      } else {
         st->blendState = 0;
      }
   }
   if (flags & DX_DIRTY_DEPTH_STENCIL) {
      stateMask |= StateFFP_ApplyDepthStencilState(in->depthStencilStateId,
                                                   in->stencilRef, rs);
   }
   if (flags & DX_DIRTY_RASTERIZER) {
      stateMask |= StateFFP_ApplyRasterizerState(in->rasterizerStateId, rs);
   }
   if (flags & DX_DIRTY_RENDER_TARGETS) {
      TranslateTargets(st, dirty, in, inDirty);
   }
   if (flags & DX_DIRTY_UA_VIEWS) {
      // The lambda reads one id at a time out of the caller's block. The compute views below use
      // the same helper with their own ids, array and count.
      uint8 n = TranslateUAViews(st->uaViews,
                                 [in](uint32 i) { return in->uaViewIds[i]; },
                                 inDirty->uaViewCount);
      st->uavSpliceIndex = in->uavSpliceIndex;
      dirty->flags |= SHIM_DIRTY_UA_VIEWS;
      dirty->uaViewCount = Larger(dirty->uaViewCount, n);
   }
   if (flags & DX_DIRTY_VIEWPORTS) {
      uint8 n = Count(inDirty->viewportCount, SHIM_MAX_VIEWPORTS);
      // Only the first n entries are replaced. The scissor rectangles below follow the same rule
      // and share the viewport limit.
      memcpy(st->viewports, in->viewports, n * sizeof st->viewports[0]);
      dirty->flags |= SHIM_DIRTY_VIEWPORTS;
      dirty->viewportCount = Larger(dirty->viewportCount, n);
   }
   if (flags & DX_DIRTY_SCISSOR_RECTS) {
      uint8 n = Count(inDirty->scissorRectCount, SHIM_MAX_VIEWPORTS);
      memcpy(st->scissorRects, in->scissorRects,
             n * sizeof st->scissorRects[0]);
      dirty->flags |= SHIM_DIRTY_SCISSOR_RECTS;
      dirty->scissorRectCount = Larger(dirty->scissorRectCount, n);
   }
   if (flags & DX_DIRTY_STREAM_OUTPUT) {
      st->streamOutput = ShimHandle(shim3D.streamOutputs, in->streamOutputId);
      // Stream-output targets have no count in the dirty record, so the whole array is copied
      // whenever the group is marked.
      memcpy(st->streamOutTargets, in->streamOutTargets,
             sizeof st->streamOutTargets);
      dirty->flags |= SHIM_DIRTY_STREAM_OUTPUT;
   }
   if (flags & DX_DIRTY_CS_UA_VIEWS) {
      uint8 n = TranslateUAViews(st->csUAViews,
                                 [in](uint32 i) { return in->csUAViewIds[i]; },
                                 inDirty->csUAViewCount);
      dirty->flags |= SHIM_DIRTY_CS_UA_VIEWS;
      dirty->csUAViewCount = Larger(dirty->csUAViewCount, n);
   }
   // Must come after the depth-stencil and rasterizer steps, which fill stateMask. If neither
   // reported a change, the render states are not marked on their account.
   if (stateMask != 0) {
      dirty->renderStateMask |= stateMask;
      dirty->flags |= SHIM_DIRTY_RENDER_STATES;
   }
   if (flags & DX_DIRTY_PREDICATION) {
      st->predication.queryId = in->predication.queryId;
      st->predication.value = in->predication.value;
      dirty->flags |= SHIM_DIRTY_PREDICATION;
   }
}


namespace {

/* The context of a DX operation with its state translated, or NULL. */
ShimContext *
Prepare(uint32 cid, const DXContextState *state, const DXDirtyState *dirty)
{
   // The context is selected before anything is translated, since the state is written into the
   // record this returns. A bad id yields NULL, and then the caller's block is not read at all.
   ShimContext *ctx = ShimSelectContext(cid);

   if (ctx != NULL) {
      ShimTranslateDXState(ctx, state, dirty);
   }
   return ctx;
}


/* A draw: translated, the wide-line check around the host's call. */
template <typename Fn>
void
Draw(uint32 cid, const DXContextState *state, const DXDirtyState *dirty,
     Fn call)
{
   ShimContext *ctx = Prepare(cid, state, dirty);

   if (ctx == NULL) {
      return;
   }
   // Left uninitialised on purpose of the check, which fills it; it is read again only when the
   // check answered true.
   ShimWideLineUndo undo;
   // The check has to follow the translation, because it works on the state this draw will use and
   // may replace the geometry program and some render states in it.
   bool replaced = ShimWideLineCheck(ctx, &undo);
   // The host is handed the context's own state and dirty records, not copies, so whatever it
   // changes there persists.
   call(ctx->id, &ctx->state, &ctx->dirty);
   if (replaced) {
      // Puts the replaced program and states back, so that the next operation on this context
      // starts from the guest's own bindings, not from the emulation's.
      ShimWideLineRestore(ctx, &undo);
   }
}


/* A dispatch, clear or copy: translated, then the host's call. */
template <typename Fn>
void
Run(uint32 cid, const DXContextState *state, const DXDirtyState *dirty,
    Fn call)
{
   // Unlike Draw there is no wide-line check here, as these operations draw no guest lines.
   ShimContext *ctx = Prepare(cid, state, dirty);

   if (ctx != NULL) {
      call(ctx->id, &ctx->state, &ctx->dirty);
   }
}


bool
SurfacesDefined(std::initializer_list<uint32> sids)
{
   // The search stops at the first undefined surface, so a refused copy looks up, and warns about,
   // no more than one bad id.
   return std::all_of(sids.begin(), sids.end(), [](uint32 sid) {
      return ShimFindSurface(sid) != NULL;
   });
}

} // namespace


// ARGS is the parameter prefix that the entry points share, and HOST_ARGS the parameters of the
// lambdas given to Draw and Run. The names c, s and d stand for the context's id, state and dirty
// record, distinct from the caller's cid, state and dirty.
#define ARGS uint32 cid, DXContextState *state, DXDirtyState *dirty
#define HOST_ARGS uint32 c, ShimContextState *s, ShimDirtyState *d

void
Shim3D_DXDraw(ARGS, uint32 vertexCount, uint32 startVertex)
{
   // Capturing by reference is enough: Draw runs the lambda before it returns, and nothing keeps
   // it afterwards.
   Draw(cid, state, dirty, [&](HOST_ARGS) {
      ShimHost().hostDraw(c, s, d, vertexCount, startVertex);
   });
}


void
Shim3D_DXDrawIndexed(ARGS, uint32 indexCount, uint32 startIndex,
                     int32 baseVertex)
{
   Draw(cid, state, dirty, [&](HOST_ARGS) {
      ShimHost().hostDrawIndexed(c, s, d, indexCount, startIndex, baseVertex);
   });
}


void
Shim3D_DXDrawInstanced(ARGS, uint32 vertexCountPerInstance,
                       uint32 instanceCount, uint32 startVertex,
                       uint32 startInstance)
{
   Draw(cid, state, dirty, [&](HOST_ARGS) {
      ShimHost().hostDrawInstanced(c, s, d, vertexCountPerInstance,
                                   instanceCount, startVertex, startInstance);
   });
}


void
Shim3D_DXDrawInstancedIndirect(ARGS, uint32 argsSid, uint32 byteOffset)
{
   Draw(cid, state, dirty, [&](HOST_ARGS) {
      ShimHost().hostDrawInstancedIndirect(c, s, d, argsSid, byteOffset);
   });
}


void
Shim3D_DXDrawIndexedInstanced(ARGS, uint32 indexCountPerInstance,
                              uint32 instanceCount, uint32 startIndex,
                              int32 baseVertex, uint32 startInstance)
{
   Draw(cid, state, dirty, [&](HOST_ARGS) {
      ShimHost().hostDrawIndexedInstanced(c, s, d, indexCountPerInstance,
                                          instanceCount, startIndex,
                                          baseVertex, startInstance);
   });
}


void
Shim3D_DXDrawIndexedInstancedIndirect(ARGS, uint32 argsSid, uint32 byteOffset)
{
   Draw(cid, state, dirty, [&](HOST_ARGS) {
      ShimHost().hostDrawIndexedInstancedIndirect(c, s, d, argsSid,
                                                  byteOffset);
   });
}


// Takes no vertex count: in DX an automatic draw gets it from what stream output wrote to the
// bound buffer.
void
Shim3D_DXDrawAuto(ARGS)
{
   Draw(cid, state, dirty,
        [&](HOST_ARGS) { ShimHost().hostDrawAuto(c, s, d); });
}


void
Shim3D_DXDispatch(ARGS, uint32 x, uint32 y, uint32 z)
{
   Run(cid, state, dirty,
       [&](HOST_ARGS) { ShimHost().hostDispatch(c, s, d, x, y, z); });
}


void
Shim3D_DXDispatchIndirect(ARGS, uint32 argsSid, uint32 byteOffset)
{
   Run(cid, state, dirty, [&](HOST_ARGS) {
      ShimHost().hostDispatchIndirect(c, s, d, argsSid, byteOffset);
   });
}


void
Shim3D_DXClearRenderTargetView(ARGS, uint32 viewId, const float rgba[4])
{
   Run(cid, state, dirty, [&](HOST_ARGS) {
      // The view id is resolved inside the lambda, so the table is consulted only once a context
      // was found. An undefined id reaches the host as handle 0.
      ShimHost().hostClearRenderTargetView(
         c, s, d, ShimHandle(shim3D.renderTargetViews, viewId), rgba);
   });
}


void
Shim3D_DXClearRenderTargetViewBox(ARGS, uint32 viewId, const float rgba[4],
                                  const SurfaceBox *box)
{
   Run(cid, state, dirty, [&](HOST_ARGS) {
      // The host takes the box before the colour, the reverse of this function's own parameters;
      // the boxed unordered-access clear swaps them too.
      ShimHost().hostClearRenderTargetViewBox(
         c, s, d, ShimHandle(shim3D.renderTargetViews, viewId), box, rgba);
   });
}


void
Shim3D_DXClearDepthStencilView(ARGS, uint16 flags, uint16 stencil,
                               uint32 viewId, float depth)
{
   Run(cid, state, dirty, [&](HOST_ARGS) {
      ShimHost().hostClearDepthStencilView(
         c, s, d, ShimHandle(shim3D.depthStencilViews, viewId), flags,
         stencil, depth);
   });
}


void
Shim3D_DXClearUAViewUint(ARGS, uint32 viewId, const uint32 value[4])
{
   Run(cid, state, dirty, [&](HOST_ARGS) {
      ShimHost().hostClearUAViewUint(c, s, d,
                                     ShimHandle(shim3D.uaViews, viewId), value);
   });
}


void
Shim3D_DXClearUAViewFloat(ARGS, uint32 viewId, const float value[4])
{
   Run(cid, state, dirty, [&](HOST_ARGS) {
      ShimHost().hostClearUAViewFloat(
         c, s, d, ShimHandle(shim3D.uaViews, viewId), value);
   });
}


void
Shim3D_DXClearUAViewBox(ARGS, uint32 viewId, const uint32 value[4],
                        const SurfaceBox *box)
{
   Run(cid, state, dirty, [&](HOST_ARGS) {
      ShimHost().hostClearUAViewBox(c, s, d, ShimHandle(shim3D.uaViews, viewId),
                                    box, value);
   });
}


void
Shim3D_DXPredCopyRegion(ARGS, const SurfaceImageRef *src,
                        const SurfaceImageRef *dst, const SurfaceCopyBox *box,
                        uint8 overlap)
{
   // The surfaces are checked before Run, so a refused copy neither selects the context nor merges
   // the caller's dirty record. The other predicated copies keep this order.
   if (!SurfacesDefined({ src->sid, dst->sid })) {
      return;
   }
   Run(cid, state, dirty, [&](HOST_ARGS) {
      ShimHost().hostSurfaceCopy(c, s, d, src, dst, box, overlap);
   });
}


void
Shim3D_DXPredCopy(ARGS, uint32 srcSid, uint32 dstSid)
{
   if (!SurfacesDefined({ srcSid, dstSid })) {
      return;
   }
   Run(cid, state, dirty, [&](HOST_ARGS) {
      ShimHost().hostCopyWholeSurface(c, s, d, srcSid, dstSid);
   });
}


void
Shim3D_DXPredConvertRegion(ARGS, const SurfaceImageRef *src,
                           const SurfaceImageRef *dst,
                           const SurfaceCopyBox *box, uint64 flags)
{
   if (!SurfacesDefined({ src->sid, dst->sid })) {
      return;
   }
   Run(cid, state, dirty, [&](HOST_ARGS) {
      ShimHost().hostSurfaceCopyRegion(c, s, d, src, dst, box, flags);
   });
}


void
Shim3D_DXPredConvert(ARGS, uint32 srcSid, uint32 dstSid)
{
   if (!SurfacesDefined({ srcSid, dstSid })) {
      return;
   }
   Run(cid, state, dirty, [&](HOST_ARGS) {
      ShimHost().hostCopyWholeSurfaceAlt(c, s, d, srcSid, dstSid);
   });
}


void
Shim3D_DXPredResolveCopy(ARGS, const SurfaceImageRef *src,
                         const SurfaceImageRef *dst, uint32 format)
{
   if (!SurfacesDefined({ src->sid, dst->sid })) {
      return;
   }
   Run(cid, state, dirty, [&](HOST_ARGS) {
      ShimHost().hostCopyMipLevel(c, s, d, src, dst, format);
   });
}


void
Shim3D_DXPredTransferFromBuffer(ARGS, uint32 srcSid, uint32 srcOffset,
                                uint32 srcPitch, uint32 srcSlicePitch,
                                const SurfaceImageRef *dst,
                                const SurfaceBox *dstBox)
{
   // The source is a plain buffer described by offset and pitches, so it is named by sid alone,
   // while the destination names one image of a surface.
   if (!SurfacesDefined({ srcSid, dst->sid })) {
      return;
   }
   Run(cid, state, dirty, [&](HOST_ARGS) {
      ShimHost().hostTransferFromBufferBound(c, s, d, srcSid, srcOffset,
                                             srcPitch, srcSlicePitch, dst,
                                             dstBox);
   });
}


void
Shim3D_DXGenMips(ARGS, uint32 viewId)
{
   Run(cid, state, dirty, [&](HOST_ARGS) {
      // Mips are generated through a shader-resource view, hence the lookup in that table and not
      // in the render-target one.
      ShimHost().hostGenerateMipmapsBound(
         c, s, d, ShimHandle(shim3D.shaderResourceViews, viewId), 2);
   });
}


/* Neither takes the context: the caller's state is left as it is. */

void
Shim3D_DXTransferFromBuffer(ARGS, uint32 srcSid, uint32 srcOffset,
                            uint32 srcPitch, uint32 srcSlicePitch,
                            const SurfaceImageRef *dst,
                            const SurfaceBox *dstBox)
{
   (void)cid;
   (void)state;
   (void)dirty;
   // Since no context is selected, the current one stays current, and the marks in the caller's
   // dirty record are left for a later operation to translate.
   if (SurfacesDefined({ srcSid, dst->sid })) {
      ShimHost().hostTransferFromBuffer(srcSid, srcOffset, srcPitch,
                                        srcSlicePitch, dst, dstBox);
   }
}


void
Shim3D_DXPresentBlt(ARGS, const SurfaceImageRef *src,
                    const SurfaceImageRef *dst, uint32 mode, SurfaceBox srcBox,
                    SurfaceBox dstBox)
{
   (void)cid;
   (void)state;
   (void)dirty;
   if (SurfacesDefined({ src->sid, dst->sid })) {
      // The boxes arrive by value, so the pointers passed on refer to this call's parameters and
      // hold only until it returns. Only the low three bits of mode reach the host: 0x1B is passed
      // as 3.
      ShimHost().hostSurfaceCopyUnbound(src, dst, &srcBox, &dstBox, mode & 7,
                                        0);
   }
}

#undef ARGS
#undef HOST_ARGS
