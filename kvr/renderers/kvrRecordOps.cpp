/*
 * kvrRecordOps.cpp --
 *
 *    The writer record of the render-operation encoder and the primitives
 *    every encoder writes through.
 */

#include <string.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "kvrRecordOps.h"
#include "kvrRenderRecord.h"
#include "kvrRendererCaps.h"
#include "svga3dConvert.h"
#include "vm_assert.h"

// The write and flush callbacks are copied one by one, so the callbacks struct is not needed after
// this returns. flush may be NULL, as KVRRecordOpsFlushRecord tests for it, but write is called
// without a test and must be set.
void
KVRRecordOps_Init(KVRRecordOpsWriter *writer,
                  const KVRRecordOpsCallbacks *callbacks)
{
   memset(writer, 0, sizeof *writer);
   writer->write = callbacks->write;
   writer->flush = callbacks->flush;
   // No context has been announced yet. This value differs from an ordinary context id, so the
   // first ContextRule call emits a SetDXContext record; the zero left by the memset would hide
   // the switch to context 0.
   writer->currentDXContext = 0xFFFFFFFFu;
   writer->nesting = 0;
}

void
KVRRecordOps_Exit(KVRRecordOpsWriter *writer)
{
   (void)writer;
}

// A record boundary. The flush callback runs only at nesting 0, so a caller that raises nesting
// can join several records into one flushed group. Callers must have written the whole record
// before they come here.
void
KVRRecordOpsFlushRecord(KVRRecordOpsWriter *writer)
{
   if (writer->flush != NULL && writer->nesting == 0) {
      writer->flush();
   }
}

// Writes one complete SVGA3D command: a head of two words, then the body, then a flush. The head
// counts the body in 32-bit words, so bytes must be a multiple of 4; a body of 20 bytes gives {
// id, 5 }.
void
KVRRecordOpsEmit(KVRRecordOpsWriter *writer, uint32 id, const void *body,
                 uint32 bytes)
{
   const uint32 head[2] = { id, bytes / 4 };
   // The head lives on this stack frame, so the write callback must be done with the bytes by the
   // time it returns. The same holds for the Body objects and local arrays passed to write further
   // down.
   writer->write(head, sizeof head);
   if (bytes > 0) {
      writer->write(body, bytes);
   }
   KVRRecordOpsFlushRecord(writer);
}

// Starts a record of the file's own kind. A zero in the first word, where a command has its id,
// marks it, and the second word is the type instead of a length. The body and the flush are left
// to the caller, and a body of varying size has to carry its own size.
void
KVRRecordOpsEmitPrivate(KVRRecordOpsWriter *writer, uint32 type)
{
   const uint32 head[2] = { 0, type };
   writer->write(head, sizeof head);
}

// Records a context switch and remembers it in the writer, so that ContextRule can skip the next
// switch to the same id. It does not flush; the record stays with whatever is written next.
void
KVRRecordOpsSetDXContext(KVRRecordOpsWriter *writer, uint32 cid)
{
   const uint32 record[3] = { 0, ReplaySetDXContext, cid };
   writer->write(record, sizeof record);
   writer->currentDXContext = cid;
}


/*
 * The bodies of the records.
 */

namespace {

/* A record body built on the stack, little-endian as the host is. */
class Body {
public:
   // Each append copies the value in host byte order straight after the previous one and returns
   // the body for chaining. The order of the calls is therefore the layout of the record, and no
   // padding is put in: alignment bytes have to be appended by hand.
   Body &U8(uint8 v) { return Raw(&v, 1); }
   Body &U16(uint16 v) { return Raw(&v, 2); }
   Body &U32(uint32 v) { return Raw(&v, 4); }
   Body &U64(uint64 v) { return Raw(&v, 8); }
   Body &F32(float v) { return Raw(&v, 4); }
   // Reserves n zero bytes, for a field that has a place in the record but no value yet, such as a
   // query result at definition time.
   Body &Zero(uint32 n)
   {
      // The test compares n with the room left instead of adding it to used_, so a huge n cannot
      // wrap around and pass.
      VERIFY(n <= sizeof bytes_ - used_);
      memset(bytes_ + used_, 0, n);
      used_ += n;
      return *this;
   }
   // Every typed append ends here. The bytes are copied, so p need only be valid during the call;
   // with n equal to 0 it is not read at all and may be NULL.
   Body &Raw(const void *p, uint32 n)
   {
      VERIFY(n <= sizeof bytes_ - used_);
      if (n > 0) {
         memcpy(bytes_ + used_, p, n);
      }
      used_ += n;
      return *this;
   }
   Body &Ref(const SurfaceImageRef *r) { return U32(r->sid).U32(r->face).U32(r->mipmap); }
   // Shorthand for the first image of a surface, with face 0 and mipmap 0.
   Body &Ref(uint32 sid) { return U32(sid).U32(0).U32(0); }
   // Six words, 24 bytes: the origin first, then the extent.
   Body &Box(const SurfaceBox *b)
   {
      return U32(b->x).U32(b->y).U32(b->z).U32(b->w).U32(b->h).U32(b->d);
   }
   // Nine words, 36 bytes. The destination origin and the shared extent come first and the source
   // origin last.
   Body &CopyBox(const SurfaceCopyBox *b)
   {
      return U32(b->x).U32(b->y).U32(b->z).U32(b->w).U32(b->h).U32(b->d)
         .U32(b->srcx).U32(b->srcy).U32(b->srcz);
   }
   Body &SRect(const SurfaceRect *r)
   {
      return U32(r->x).U32(r->y).U32(r->width).U32(r->height);
   }
   // Keeps the four edges as they are, negative ones included, unlike FlatRect, which turns right
   // and bottom into extents.
   Body &RawRect(const Rect *r)
   {
      return U32((uint32)r->left).U32((uint32)r->top).U32((uint32)r->right)
         .U32((uint32)r->bottom);
   }
   /* x, y, then each extent, 0 when empty, at most 0x7FFFFFFF. */
   Body &FlatRect(const Rect *r)
   {
      // An extent from two signed edges. 10 and 30 give 20, and 30 and 10 give 0. The subtraction
      // is done in 64 bits because edges of opposite sign can lie further apart than an int32
      // holds: -2147483648 to 2147483647 is 4294967295, which is then capped.
      auto extent = [](int32 lo, int32 hi) -> uint32 {
         if (lo >= hi) {
            return 0;
         }
         return (uint32)std::min<int64>((int64)hi - lo, 0x7FFFFFFF);
      };
      return U32((uint32)r->left).U32((uint32)r->top)
         .U32(extent(r->left, r->right)).U32(extent(r->top, r->bottom));
   }

   const uint8 *Data() const { return bytes_; }
   uint32 Size() const { return used_; }

private:
   // Room for the largest fixed body built here. Data of open length, such as pixels, bytecode and
   // id lists, is passed to the writer directly and does not go through this array.
   uint8 bytes_[512];
   uint32 used_ = 0;
};

void
Emit(KVRRecordOpsWriter *w, uint32 id, const Body &b)
{
   KVRRecordOpsEmit(w, id, b.Data(), b.Size());
}

// The counterpart of Emit for the file's own kinds. The size of the body is not recorded by
// itself, so a reader has to know it from the type or from a field inside the body.
void
EmitPrivate(KVRRecordOpsWriter *w, uint32 type, const Body &b)
{
   KVRRecordOpsEmitPrivate(w, type);
   w->write(b.Data(), b.Size());
   KVRRecordOpsFlushRecord(w);
}

/* The head of a command written piece by piece; it never flushes. */
void
Head(KVRRecordOpsWriter *w, uint32 id, uint32 bytes)
{
   // The length must be known before the first piece is written, since nothing goes back to
   // correct it. The caller then has to write exactly this many bytes and flush when the record is
   // complete.
   const uint32 head[2] = { id, bytes / 4 };
   w->write(head, sizeof head);
}

/* A command of a fixed part and ids; never flushed by itself. */
void
WithIds(KVRRecordOpsWriter *w, uint32 id, const Body &fixed,
        const uint32 *ids, uint32 count)
{
   // The ids follow the fixed part without a count of their own. A reader gets the count from the
   // length in the head: a fixed part of 8 bytes and 3 ids make 20 bytes, or 5 words.
   Head(w, id, fixed.Size() + 4 * count);
   w->write(fixed.Data(), fixed.Size());
   if (count > 0) {
      w->write(ids, 4 * count);
   }
}

// Index of the lowest set bit, 4 for 0x30. The mask must not be 0, because countr_zero would then
// give 64, which is no valid slot.
uint32
LowBit(uint64 v)
{
   return (uint32)std::countr_zero(v);
}

// Index of the highest set bit, 5 for 0x30. A mask of 0 would wrap around below zero, so callers
// test for it first.
uint32
HighBit(uint64 v)
{
   return 63u - (uint32)std::countl_zero(v);
}

uint32
Clamp(uint32 count, uint32 max)
{
   return std::min(count, max);
}

// Commands of a DX context carry no context id of their own, so a switch is recorded before them
// whenever the id differs from the last one recorded.
void
ContextRule(KVRRecordOpsWriter *w, uint32 cid)
{
   if (cid != w->currentDXContext) {
      KVRRecordOpsSetDXContext(w, cid);
   }
}

} // namespace


// Writes the dirty parts of a DX context as commands, taking the values from state and the choice
// of what to write from dirty. Neither is changed, so clearing the dirty marks is up to the
// caller. Some commands flush through Emit and others do not; a caller that wants the state kept
// together with a following command raises nesting first.
void
KVRRecordOpsEmitDXState(KVRRecordOpsWriter *w, uint32 cid,
                        const DXContextState *state, const DXDirtyState *dirty)
{
   // This comes before any state command, because those apply to whichever context was recorded
   // last.
   ContextRule(w, cid);
   const uint32 flags = dirty->flags;

   for (uint32 s = 0; s < SHIM_NUM_STAGES; s++) {
      // Shader types in the records count from 1, while the stage arrays count from 0.
      const uint32 type = s + 1;
      const DXStageDirty &sd = dirty->stages[s];
      const DXStageState &ss = state->stages[s];

      if ((flags & DX_DIRTY_CONSTANT_BUFFERS) && sd.constantBufferMask != 0) {
         // Walks from the lowest to the highest dirty slot and writes one command for each,
         // including clean slots in between. A mask of 0x9 writes slots 0 to 3; the clean ones
         // simply repeat their current binding.
         for (uint32 slot = LowBit(sd.constantBufferMask);
              slot <= HighBit(sd.constantBufferMask); slot++) {
            const ShimConstantBufferBinding &cb = ss.constantBuffers[slot];
            Emit(w, KVRRecordCmd_DXSetSingleConstantBuffer,
                 Body().U32(slot).U32(type).U32(cb.sid).U32(cb.offset)
                    .U32(cb.size));
         }
      }
      if (flags & DX_DIRTY_SHADER_RESOURCES) {
         // The dirty views are held in two 64-bit words, and each word gives at most one command.
         // A run that crosses slot 64 is therefore sent as two commands.
         for (uint32 word = 0; word < 2; word++) {
            const uint64 mask = sd.shaderResourceMask[word];
            if (mask == 0) {
               continue;
            }
            // One contiguous range covers the dirty bits of the word. In word 1 a mask of 0x14 has
            // low bit 2 and high bit 4, so start is 66 and count is 3; slot 67 is sent with its
            // present value though it is clean.
            const uint32 start = 64 * word + LowBit(mask);
            const uint32 count = HighBit(mask) - LowBit(mask) + 1;
            // The range lies inside one 64-bit word, so it never exceeds 64 ids.
            uint32 ids[64];
            memcpy(ids, &ss.shaderResourceViewIds[start], 4 * count);
            WithIds(w, KVRRecordCmd_DXSetShaderResources,
                    Body().U32(start).U32(type), ids, count);
         }
      }
      // The shader needs both the general flag and the bit of its own stage, so that a change in
      // one stage does not rewrite the others.
      if ((flags & DX_DIRTY_SHADERS) && (dirty->stageMask & (1u << s))) {
         Emit(w, KVRRecordCmd_DXSetShader, Body().U32(ss.shaderId).U32(type));
      }
      // Covers the dirty samplers with one range in the same way as the shader resources. The mask
      // may have no bit at or above SHIM_MAX_SAMPLERS, since that is the size of the local array.
      if ((flags & DX_DIRTY_SAMPLERS) && sd.samplerMask != 0) {
         const uint32 start = LowBit(sd.samplerMask);
         const uint32 count = HighBit(sd.samplerMask) - start + 1;
         uint32 ids[SHIM_MAX_SAMPLERS];
         memcpy(ids, &ss.samplerIds[start], 4 * count);
         WithIds(w, KVRRecordCmd_DXSetSamplers, Body().U32(start).U32(type),
                 ids, count);
      }
   }

   if (flags & DX_DIRTY_BUFFERS) {
      // The dirty count is cut to the size of the table, so neither the loop nor the body can run
      // past its end.
      const uint32 count = Clamp(dirty->vertexBufferCount, SHIM_MAX_VERTEX_BUFFERS);
      if (count != 0) {
         Body b;
         // The leading word is the first slot. The bindings always start at 0, so the whole run up
         // to count is sent, not just the buffers that changed.
         b.U32(0);
         for (uint32 i = 0; i < count; i++) {
            const ShimBufferBinding &vb = state->vertexBuffers[i];
            b.U32(vb.sid).U32(vb.stride).U32(vb.offset);
         }
         Emit(w, KVRRecordCmd_DXSetVertexBuffers, b);
      }
      // The index buffer shares the flag with the vertex buffers and is written even when there
      // are no vertex buffers to set.
      Emit(w, KVRRecordCmd_DXSetIndexBuffer,
           Body().U32(state->indexBuffer.sid).U32(state->indexBufferFormat)
              .U32(state->indexBuffer.offset));
   }
   if (flags & DX_DIRTY_ELEMENT_LAYOUT) {
      Emit(w, KVRRecordCmd_DXSetInputLayout, Body().U32(state->elementLayoutId));
   }
   if (flags & DX_DIRTY_TOPOLOGY) {
      Emit(w, KVRRecordCmd_DXSetTopology, Body().U32(state->topology));
   }
   if (flags & DX_DIRTY_BLEND_STATE) {
      Body b;
      b.U32(state->blendStateId);
      for (float f : state->blendFactor) {
         b.F32(f);
      }
      // The sample mask is the last field and has to follow the blend factors appended by the
      // loop.
      Emit(w, KVRRecordCmd_DXSetBlendState, b.U32(state->sampleMask));
   }
   if (flags & DX_DIRTY_DEPTH_STENCIL) {
      Emit(w, KVRRecordCmd_DXSetDepthStencilState,
           Body().U32(state->depthStencilStateId).U32(state->stencilRef));
   }
   if (flags & DX_DIRTY_RASTERIZER) {
      Emit(w, KVRRecordCmd_DXSetRasterizerState,
           Body().U32(state->rasterizerStateId));
   }
   if (flags & DX_DIRTY_RENDER_TARGETS) {
      uint32 ids[SHIM_MAX_RENDER_TARGETS];
      const uint32 count = Clamp(dirty->renderTargetCount, SHIM_MAX_RENDER_TARGETS);
      memcpy(ids, state->renderTargetViewIds, 4 * count);
      // Sent even with a count of 0. The command then holds the depth-stencil view alone, which
      // still has to reach the stream because this flag covers both.
      WithIds(w, KVRRecordCmd_DXSetRenderTargets,
              Body().U32(state->depthStencilViewId), ids, count);
   }
   if (flags & DX_DIRTY_UA_VIEWS) {
      uint32 ids[SHIM_MAX_UA_VIEWS];
      const uint32 count = Clamp(dirty->uaViewCount, SHIM_MAX_UA_VIEWS);
      memcpy(ids, state->uaViewIds, 4 * count);
      WithIds(w, KVRRecordCmd_DXSetUAViews, Body().U32(state->uavSpliceIndex),
              ids, count);
   }
   // The compute views are a separate table with a count of their own. The fixed word is 0 here,
   // where the views above put their splice index.
   if (flags & DX_DIRTY_CS_UA_VIEWS) {
      uint32 ids[SHIM_MAX_UA_VIEWS];
      const uint32 count = Clamp(dirty->csUAViewCount, SHIM_MAX_UA_VIEWS);
      memcpy(ids, state->csUAViewIds, 4 * count);
      WithIds(w, KVRRecordCmd_DXSetCSUAViews, Body().U32(0), ids, count);
   }
   if (flags & DX_DIRTY_STREAM_OUTPUT) {
      Emit(w, KVRRecordCmd_DXSetStreamOutput, Body().U32(state->streamOutputId));
      // The buffers bound for stream output go into a record of the file's own kind straight after
      // the command. It has a fixed body of four words and is not flushed here.
      KVRRecordOpsEmitPrivate(w, ReplayStreamOutputTargets);
      uint32 targets[4];
      memcpy(targets, state->streamOutTargets, sizeof targets);
      w->write(targets, sizeof targets);
   }
   if (flags & DX_DIRTY_VIEWPORTS) {
      const uint32 count = Clamp(dirty->viewportCount, SHIM_MAX_VIEWPORTS);
      // One word and then 24 bytes for each viewport, so two viewports make a body of 52 bytes.
      // The copy in the loop writes sizeof v, which has to stay 24 for the length in the head to
      // hold.
      Head(w, KVRRecordCmd_DXSetViewports, 4 + 24 * count);
      // The first word of the body is filled with the context id.
      w->write(&cid, 4);
      for (uint32 i = 0; i < count; i++) {
         ShimViewport v;
         memcpy(&v, &state->viewports[i], sizeof v);
         w->write(&v, sizeof v);
      }
   }
   if (flags & DX_DIRTY_SCISSOR_RECTS) {
      const uint32 count = Clamp(dirty->scissorRectCount, SHIM_MAX_VIEWPORTS);
      // The word ahead of the rectangles holds the command's own id, where the viewport command
      // has the context id.
      const uint32 pad = KVRRecordCmd_DXSetScissorRects;
      // The leading word and 16 bytes for each rectangle; ShimScissorRect must keep that size.
      // Three rectangles give 52 bytes.
      Head(w, KVRRecordCmd_DXSetScissorRects, 4 + 16 * count);
      w->write(&pad, 4);
      for (uint32 i = 0; i < count; i++) {
         ShimScissorRect r;
         memcpy(&r, &state->scissorRects[i], sizeof r);
         w->write(&r, sizeof r);
      }
   }
   if (flags & DX_DIRTY_PREDICATION) {
      Emit(w, KVRRecordCmd_DXSetPredication,
           Body().U32(state->predication.queryId).U32(state->predication.value));
   }
}


// The counterpart of KVRRecordOpsEmitDXState for legacy contexts. These commands carry cid in
// their bodies, so no context switch is recorded and currentDXContext is neither read nor changed.
// The dirty marks are left for the caller to clear.
void
KVRRecordOpsEmitLegacyState(KVRRecordOpsWriter *w, uint32 cid,
                            const LegacyContextState *state,
                            const LegacyDirtyState *dirty)
{
   const uint32 flags = dirty->flags;
   const uint8 lightData = dirty->flagBytes[0];
   const uint8 lightEnabled = dirty->flagBytes[1];
   // Bit 0 selects the vertex shader and bit 1 the pixel shader. They are written with types 1 and
   // 2, the same numbering from 1 that the DX stages use.
   const uint8 shaderMask = dirty->extra;

   if (flags & 0x400) {
      if (shaderMask & 0x1) {
         Emit(w, KVRRecordCmd_SetShader,
              Body().U32(cid).U32(1).U32(state->vertexShader.id));
      }
      if (shaderMask & 0x2) {
         Emit(w, KVRRecordCmd_SetShader,
              Body().U32(cid).U32(2).U32(state->pixelShader.id));
      }
   }
   if (flags & LEGACY_DIRTY_CONSTANTS) {
      for (uint32 stage = 0; stage < 2; stage++) {
         const LegacyShaderConstants &c = state->constants[stage];
         const ShimRange banks[3] = { dirty->ranges[stage].floats,
                                      dirty->ranges[stage].ints,
                                      dirty->ranges[stage].bools };
         // The number of registers in the float, int and bool banks, in the order of ctype. This
         // order also has to match the banks array above and the branches of the copy loop.
         const int32 sizes[3] = { 256, 16, 16 };
         for (uint32 ctype = 0; ctype < 3; ctype++) {
            /* A range is kept inside its bank. */
            const int32 first = std::max(banks[ctype].first, 0);
            // With 256 floats a range of 250 to 300 becomes 250 to 255. A range that is empty, or
            // lies wholly outside its bank, ends with first above last and writes nothing.
            const int32 last = std::min(banks[ctype].last, sizes[ctype] - 1);
            if (first > last) {
               continue;
            }
            const uint32 n = (uint32)(last - first + 1);
            // Four words of head fields and 16 bytes for each register. The range 250 to 255 has 6
            // registers and so a body of 112 bytes.
            Head(w, KVRRecordCmd_SetShaderConst, 16 + 16 * n);
            const uint32 head[4] = { cid, (uint32)first, stage + 1, ctype };
            w->write(head, sizeof head);
            for (int32 r = first; r <= last; r++) {
               if (ctype == 0) {
                  w->write(c.floats[r], 16);
               } else if (ctype == 1) {
                  w->write(c.ints[r], 16);
               } else {
                  // A bool is widened to a full register with its value in the first word, so that
                  // all three banks use 16 bytes a register and the length above holds for each of
                  // them.
                  const uint32 value[4] = { c.bools[r], 0, 0, 0 };
                  w->write(value, 16);
               }
            }
            KVRRecordOpsFlushRecord(w);
         }
      }
   }
   if (flags & LEGACY_DIRTY_TEXTURE_STAGES) {
      for (uint32 stage = 0; stage < LEGACY_NUM_TEXTURE_UNITS; stage++) {
         if (!(dirty->textureUnitMask & (1u << stage))) {
            continue;
         }
         const uint64 mask = dirty->textureStageMask[stage];
         uint32 n = 0;
         // Counts bits 1 to 32 of the mask before the head is written. The loop that writes the
         // entries must use the same bounds and the same test, or the length in the head would not
         // match the body.
         for (uint32 name = 1; name <= 32; name++) {
            n += (mask >> name) & 1;
         }
         // A unit that is marked but has no bit set in this range still gets a command, with the
         // context id as its whole body. With 3 bits set the body is 4 + 36 = 40 bytes.
         Head(w, KVRRecordCmd_SetTextureState, 4 + 12 * n);
         w->write(&cid, 4);
         for (uint32 name = 1; name <= 32; name++) {
            if ((mask >> name) & 1) {
               const uint32 entry[3] = { stage, name,
                                         state->textureStages[stage][name] };
               w->write(entry, sizeof entry);
            }
         }
         KVRRecordOpsFlushRecord(w);
      }
   }
   if (flags & LEGACY_DIRTY_RENDER_STATES) {
      for (uint32 word = 0; word < 2; word++) {
         // Each step clears the lowest set bit, so 0x14 is handled as bit 2, then bit 4, and the
         // loop ends at 0. Only dirty states are written, with no filling of gaps.
         for (uint64 mask = dirty->renderStateMask[word]; mask != 0;
              mask &= mask - 1) {
            // Bit 3 of word 1 is render state 67.
            const uint32 rs = 64 * word + LowBit(mask);
            /* States past the block's table have no value to give. */
            const uint32 value = rs < LEGACY_NUM_RENDER_STATES ?
                                 state->renderStates[rs] : 0;
            Emit(w, KVRRecordCmd_SetRenderState, Body().U32(cid).U32(rs).U32(value));
         }
      }
   }
   if (flags & 0x100) {
      // The flag covers the whole set, so types 1 to 14 are all written again when any of them
      // changes. Entry 0 of the table is not sent.
      for (uint32 type = 1; type <= 14; type++) {
         Emit(w, KVRRecordCmd_SetTransform,
              Body().U32(cid).U32(type).Raw(state->matrices[type], 64));
      }
   }
   if (flags & 0x200) {
      for (uint32 i = 0; i < LEGACY_NUM_LIGHTS; i++) {
         const LegacyLight &l = state->lights[i];
         // Data and enabling have separate masks with one bit for each light, so switching a light
         // on or off need not send its 116 bytes of data again.
         if (lightData & (1u << i)) {
            Emit(w, KVRRecordCmd_SetLightData,
                 Body().U32(cid).U32(i).Raw(&l.type, 116));
         }
         if (lightEnabled & (1u << i)) {
            Emit(w, KVRRecordCmd_SetLightEnabled,
                 Body().U32(cid).U32(i).U32(l.enabled));
         }
      }
   }
   if (flags & 0x40) {
      Emit(w, KVRRecordCmd_SetMaterial,
           Body().U32(cid).U32(state->face).Raw(state->material, 64)
              .F32(state->shininess));
   }
   if (flags & 0x8) {
      // All targets are written when the flag is set, since there is no mask to tell which of them
      // changed. The index in the table is also the type in the command.
      for (uint32 type = 0; type < LEGACY_NUM_RENDER_TARGETS; type++) {
         const LegacyRenderTarget &rt = state->renderTargets[type];
         Emit(w, KVRRecordCmd_SetRenderTarget,
              Body().U32(cid).U32(type).U32(rt.sid).U32(rt.face).U32(rt.mip));
      }
   }
   if (flags & 0x80) {
      for (uint32 i = 0; i < 6; i++) {
         Emit(w, KVRRecordCmd_SetClipPlane,
              Body().U32(cid).U32(i).Raw(state->clipPlanes[i], 16));
      }
   }
   if (flags & 0x4) {
      Emit(w, KVRRecordCmd_SetZRange,
           Body().U32(cid).F32(state->minZ).F32(state->maxZ));
   }
   if (flags & 0x1) {
      const LegacyRect &r = state->viewport;
      // The signed fields are cast without a range check, so a negative x keeps its bit pattern in
      // the stream.
      Emit(w, KVRRecordCmd_SetViewport,
           Body().U32(cid).U32((uint32)r.x).U32((uint32)r.y).U32((uint32)r.width)
              .U32((uint32)r.height));
   }
   if (flags & 0x2) {
      const LegacyRect &r = state->scissor;
      Emit(w, KVRRecordCmd_SetScissorRect,
           Body().U32(cid).U32((uint32)r.x).U32((uint32)r.y).U32((uint32)r.width)
              .U32((uint32)r.height));
   }
}


/*
 * Records of the file's own kinds.
 */

void
KVRRecordOps_SurfaceRead(KVRRecordOpsWriter *w, const SurfaceImageRef *image,
                         const SurfaceBox *box)
{
   EmitPrivate(w, ReplaySurfaceRead, Body().Ref(image).Box(box));
}

void
KVRRecordOps_SurfaceWriteHeader(KVRRecordOpsWriter *w,
                                const SurfaceImageRef *image, uint32 flags,
                                const SurfaceBox *box, uint32 rowPitch,
                                uint32 dataSize)
{
   // Writes the head of a record whose pixels are still to come. It neither writes data nor
   // flushes: the caller has to follow it with exactly dataSize bytes and then end the record.
   KVRRecordOpsEmitPrivate(w, ReplaySurfaceWrite);
   Body b;
   // The three zeros after the box fill the place that a copy box has for its source origin.
   b.Ref(image).U32(flags).Box(box).U32(0).U32(0).U32(0).U32(rowPitch)
      .U32(dataSize);
   w->write(b.Data(), b.Size());
}

void
KVRRecordOps_FenceInsert(KVRRecordOpsWriter *w, uint32 sequence)
{
   KVRRecordOps_IdRecord(w, ReplayFenceInsert, sequence);
}

void
KVRRecordOps_FenceDone(KVRRecordOpsWriter *w, uint32 sequence)
{
   KVRRecordOps_IdRecord(w, ReplayFenceDone, sequence);
}

void
KVRRecordOps_IdRecord(KVRRecordOpsWriter *w, uint32 type, uint32 word)
{
   EmitPrivate(w, type, Body().U32(word));
}

void
KVRRecordOps_Annotate(KVRRecordOpsWriter *w, const char *text)
{
   // The text is stored with its length in bytes and without the terminating zero. An empty string
   // gives a record with length 0 and no text; text itself must not be NULL.
   const uint32 length = (uint32)strlen(text);
   KVRRecordOpsEmitPrivate(w, ReplayAnnotate);
   w->write(&length, 4);
   if (length > 0) {
      w->write(text, length);
   }
   KVRRecordOpsFlushRecord(w);
}

void
KVRRecordOps_BasicStretchBlt(KVRRecordOpsWriter *w, const SurfaceImageRef *src,
                             const SurfaceImageRef *dst, const Rect *srcRect,
                             const Rect *dstRect, uint32 filter)
{
   // The rectangles go out as origin and extent, so an inverted one is recorded as empty, not with
   // a negative size.
   EmitPrivate(w, ReplayBasicStretchBlt,
               Body().Ref(src).Ref(dst).FlatRect(srcRect).FlatRect(dstRect)
                  .U32(filter));
}

void
KVRRecordOps_WindowScaleBlt(KVRRecordOpsWriter *w, const SurfaceImageRef *src,
                            const SurfaceImageRef *dst,
                            const SurfaceBox *srcBox, const SurfaceBox *dstBox,
                            const Rect *clip)
{
   EmitPrivate(w, ReplayWindowScaleBlt,
               Body().Ref(src).Ref(dst).Box(srcBox).Box(dstBox).RawRect(clip));
}

void
KVRRecordOps_PalletBlt(KVRRecordOpsWriter *w, const SurfaceImageRef *src,
                       const SurfaceImageRef *palette,
                       const SurfaceImageRef *dst, const SurfaceCopyRect *rect)
{
   EmitPrivate(w, ReplayPalletBlt,
               Body().Ref(src).Ref(palette).Ref(dst).U32(rect->x).U32(rect->y)
                  .U32(rect->width).U32(rect->height).U32(rect->srcx)
                  .U32(rect->srcy));
}

void
KVRRecordOps_BasicBitBlt(KVRRecordOpsWriter *w, const SurfaceImageRef *src,
                         const SurfaceImageRef *dst, uint16 rop,
                         const SurfaceCopyBox *box)
{
   // The 16-bit operation is widened to a full word, which keeps the fields after it aligned to 4
   // bytes.
   EmitPrivate(w, ReplayBasicBitBlt,
               Body().Ref(src).Ref(dst).U32(rop).CopyBox(box));
}

void
KVRRecordOps_BasicColorFill(KVRRecordOpsWriter *w, const SurfaceImageRef *image,
                            uint32 colour, const SurfaceRect *rect)
{
   EmitPrivate(w, ReplayBasicColorFill, Body().Ref(image).U32(colour).SRect(rect));
}

void
KVRRecordOps_BasicAlphaBlend(KVRRecordOpsWriter *w, const SurfaceImageRef *src,
                             const SurfaceImageRef *dst,
                             const SurfaceBox *srcBox, const SurfaceBox *dstBox)
{
   EmitPrivate(w, ReplayBasicAlphaBlend,
               Body().Ref(src).Ref(dst).U32(1).Box(srcBox).Box(dstBox));
}

void
KVRRecordOps_ApplyColorKey(KVRRecordOpsWriter *w, const SurfaceImageRef *dst,
                           const SurfaceImageRef *keyImage,
                           const SurfaceImageRef *src, uint32 key,
                           const uint32 srcPoint[2], const Rect *rect)
{
   EmitPrivate(w, ReplayApplyColorKey,
               Body().Ref(dst).Ref(keyImage).Ref(src).U32(key).U32(srcPoint[0])
                  .U32(srcPoint[1]).RawRect(rect));
}

void
KVRRecordOps_ChangeMapBltToBGRX(KVRRecordOpsWriter *w, KVRSurfaceID reference,
                                KVRSurfaceID src, const Rect *bounds,
                                int32 kind, uint32 capacity, uint32 bgrxPitch)
{
   EmitPrivate(w, ReplayChangeMapBltToBGRX,
               Body().Ref(reference).Ref(src).RawRect(bounds).U32((uint32)kind)
                  .U32(capacity).U32(bgrxPitch));
}

// Records the pixels of one box tightly packed, whatever the pitch of the source image. The
// destination origin and the extent come from box, and the pixels are read from its source origin.
// Where the source does not already have the packed layout, a temporary copy is made and converted
// to format.
void
KVRRecordOps_SurfaceUpload(KVRRecordOpsWriter *w, const SDrawImage *src,
                           const SurfaceImageRef *dst, uint32 flags,
                           const SurfaceCopyBox *box, uint32 format,
                           uint16 miscFlags)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(format);
   const SurfaceExtent extent = { box->w, box->h, box->d };
   SDrawImage packed = {};
   packed.format = format;
   packed.width = box->w;
   packed.height = box->h;
   packed.depth = box->d;
   // The smallest row pitch for the width of the box in this format. The record states it together
   // with the total size, so a reader can step through the rows without knowing the pitch of the
   // source.
   packed.rowPitch = SVGA3dSurface_MinPitch(desc, &extent);
   SVGA3dSurface_FillSlicePitch(&packed);
   const uint32 size = SVGA3dSurface_ImageSize(desc, &extent, packed.rowPitch);
   // The flag word is 2 when the bit is set in flags but not in miscFlags, and 0 in every other
   // case.
   const uint32 recordFlags =
      ((flags & KVR_MAP_SECONDARY) && !(miscFlags & KVR_MAP_SECONDARY)) ? 2u : 0u;

   KVRRecordOpsEmitPrivate(w, ReplaySurfaceUpload);
   Body b;
   b.Ref(dst).U32(recordFlags).U32(box->x).U32(box->y).U32(box->z).U32(box->w)
      .U32(box->h).U32(box->d).U32(packed.rowPitch).U32(size);
   w->write(b.Data(), b.Size());

   const bool samePlace = box->srcx == 0 && box->srcy == 0 && box->srcz == 0;
   // The source bytes are written directly when the box starts at the source origin and format,
   // extent and row pitch all agree. Dropping one of these tests would let bytes through whose
   // layout differs from the one just recorded.
   if (samePlace && src->format == format && src->width == box->w &&
       src->height == box->h && src->depth == box->d &&
       src->rowPitch == packed.rowPitch) {
      w->write(src->data, size);
   } else if (size > 0) {
      std::vector<uint8> buffer(size);
      packed.data = buffer.data();
      // The destination origin is 0, not the x, y and z of the box, because the buffer holds the
      // box alone. The real position is already in the record.
      const SurfaceCopyBox copy = { 0, 0, 0, box->w, box->h, box->d,
                                    box->srcx, box->srcy, box->srcz };
      SVGA3dSurface_CopyBoxConvert(src, &packed, &copy);
      w->write(buffer.data(), size);
   }
   KVRRecordOpsFlushRecord(w);
}

// Writes the samples one after another behind a single header. Size and row pitch are taken from
// the first image, so all images must share its extent and pitch and hold at least that many
// bytes. With count 0 the array is not read and the record has a size of 0.
void
KVRRecordOps_SurfaceUploadSamples(KVRRecordOpsWriter *w,
                                  const SDrawImage *images, uint32 count,
                                  const SurfaceImageRef *dst, uint32 format)
{
   uint32 one = 0;
   uint32 rowPitch = 0;
   if (count > 0) {
      const SurfaceExtent extent = { images[0].width, images[0].height,
                                     images[0].depth };
      rowPitch = images[0].rowPitch;
      one = SVGA3dSurface_ImageSize(SVGA3dSurface_GetDesc(format), &extent,
                                    rowPitch);
   }
   // The product is formed in 64 bits and checked before it is narrowed: 16 samples of 0x10000000
   // bytes would be 0x100000000, which would become 0 in the 32-bit size field.
   const uint64 total = (uint64)one * count;
   VERIFY(total <= 0xFFFFFFFFu);
   KVRRecordOpsEmitPrivate(w, ReplaySurfaceUploadSamples);
   Body b;
   b.Ref(dst).U32(rowPitch).U32((uint32)total);
   w->write(b.Data(), b.Size());
   for (uint32 i = 0; i < count && one > 0; i++) {
      w->write(images[i].data, one);
   }
   KVRRecordOpsFlushRecord(w);
}

void
KVRRecordOps_SurfaceDownloadSamples(KVRRecordOpsWriter *w,
                                    const SurfaceImageRef *src)
{
   EmitPrivate(w, ReplaySurfaceDownloadSamples, Body().Ref(src));
}

void
KVRRecordOps_CopySubresourceRegion(KVRRecordOpsWriter *w, const uint8 body[52])
{
   // Takes the 52 bytes that KVRRecordOps_CopyRegionBody lays out, so the two must agree on the
   // size.
   EmitPrivate(w, ReplayCopySubresourceRegion, Body().Raw(body, 52));
}

void
KVRRecordOps_DXDefineShader(KVRRecordOpsWriter *w, uint32 id, uint32 type,
                            uint32 size, const void *bytecode)
{
   KVRRecordOpsEmitPrivate(w, ReplayDXDefineShader);
   Body b;
   // The two single bytes leave the size at offset 10, not on a word boundary. The header is 14
   // bytes long and the bytecode follows it directly. The type is moved from counting from 0 to
   // counting from 1.
   b.U32(id).U32(type + 1).U8(0).U8(0).U32(size);
   w->write(b.Data(), b.Size());
   if (size > 0) {
      w->write(bytecode, size);
   }
   KVRRecordOpsFlushRecord(w);
}

void
KVRRecordOps_DXDefineStreamOutput(KVRRecordOpsWriter *w, uint32 id,
                                  uint32 numEntries,
                                  const SVGA3dStreamOutputDeclarationEntry *entries,
                                  uint32 numStrides, const uint32 strides[4],
                                  uint32 rasterizedStream)
{
   // Counts above the limits are cut and the surplus entries are dropped. The cut values are the
   // ones written into the header, so it agrees with the data after it.
   const uint32 n = Clamp(numEntries, KVR_RECORD_MAX_SO_ENTRIES);
   const uint32 ns = Clamp(numStrides, KVR_RECORD_MAX_SO_STRIDES);
   KVRRecordOpsEmitPrivate(w, ReplayDXDefineStreamOutput);
   Body b;
   b.U32(id).U32(n).U32(ns);
   // The record always has room for the full number of strides. Those past ns are written as 0,
   // and strides is not read beyond ns.
   for (uint32 i = 0; i < KVR_RECORD_MAX_SO_STRIDES; i++) {
      b.U32(i < ns ? strides[i] : 0);
   }
   b.U32(rasterizedStream);
   w->write(b.Data(), b.Size());
   static_assert(sizeof(SVGA3dStreamOutputDeclarationEntry) == 16);
   if (n > 0) {
      w->write(entries, 16 * n);
   }
   static const uint8 zeros[16 * KVR_RECORD_MAX_SO_ENTRIES] = {};
   // Fills the entry table up to its full size, which gives this record a constant length. With n
   // entries in use, the remaining KVR_RECORD_MAX_SO_ENTRIES - n are zeros of 16 bytes each.
   if (n < KVR_RECORD_MAX_SO_ENTRIES) {
      w->write(zeros, 16 * (KVR_RECORD_MAX_SO_ENTRIES - n));
   }
   KVRRecordOpsFlushRecord(w);
}

void
KVRRecordOps_StreamOutputBufferState(KVRRecordOpsWriter *w, uint32 sid,
                                     uint64 a, uint64 b)
{
   EmitPrivate(w, ReplayStreamOutputBufferState, Body().U32(sid).U64(a).U64(b));
}

void
KVRRecordOps_DXDefineQuery(KVRRecordOpsWriter *w, uint32 cid, uint32 queryId,
                           uint32 type, uint32 flags, uint32 resultSize)
{
   // The result area follows the four words as zeros. The body holds 512 bytes, so resultSize can
   // be at most 496.
   EmitPrivate(w, ReplayDXDefineQuery,
               Body().U32(cid).U32(queryId).U32(type).U32(flags).Zero(resultSize));
}

void
KVRRecordOps_DXGetQueryResult(KVRRecordOpsWriter *w, uint32 queryId,
                              const void *result, uint32 resultSize)
{
   EmitPrivate(w, ReplayDXGetQueryResult, Body().U32(queryId).Raw(result, resultSize));
}

void
KVRRecordOps_DXGetStructureCount(KVRRecordOpsWriter *w, uint32 viewId,
                                 uint32 count)
{
   EmitPrivate(w, ReplayDXGetStructureCount, Body().U32(viewId).U32(count));
}


/*
 * SVGA3D commands.
 */

void
KVRRecordOps_Command(KVRRecordOpsWriter *w, uint32 id, const void *body,
                     uint32 bytes)
{
   // The body is passed on as the caller laid it out, so it must already have the layout of the
   // command and a length that is a multiple of 4.
   KVRRecordOpsEmit(w, id, body, bytes);
}

void
KVRRecordOps_IdCommand(KVRRecordOpsWriter *w, uint32 cmd, uint32 id)
{
   Emit(w, cmd, Body().U32(id));
}

void
KVRRecordOps_DefineSurface(KVRRecordOpsWriter *w, uint32 sid, uint16 bindFlags,
                           uint32 usage, uint32 dimension, uint16 miscFlags,
                           uint32 format, uint32 numMipLevels,
                           uint32 multisampleCount, uint32 multisamplePattern,
                           uint32 qualityLevel, SurfaceExtent size,
                           uint32 arraySize, uint32 bufferByteStride)
{
   // The four sets of flags are translated separately and merged into one 64-bit value. It is
   // written as a whole and also decides the level count below.
   const SVGA3dSurfaceAllFlags flags =
      KVRSurfaceFlags_BindToSVGA(bindFlags) | KVRSurfaceFlags_UsageToSVGA(usage) |
      KVRSurfaceFlags_DimensionToSVGA(dimension, format, size) |
      KVRSurfaceFlags_MiscToSVGA(miscFlags);
   // With automatic mipmaps the level count is written as 1 whatever the caller asked for. The
   // sample count is kept only when bit 0x10 of miscFlags is set and is 0 otherwise, while the
   // pattern and quality level go out unchanged.
   Emit(w, KVRRecordCmd_DefineGBSurface_v4,
        Body().U32(sid).U64(flags).U32(format)
           .U32((flags & SVGA3D_SURFACE_AUTOGENMIPMAPS) ? 1 : numMipLevels)
           .U32((miscFlags & 0x10) ? multisampleCount : 0).U32(multisamplePattern)
           .U32(qualityLevel).U32(0).U32(size.width).U32(size.height)
           .U32(size.depth).U32(arraySize).U32(bufferByteStride));
}

void
KVRRecordOps_DestroySurface(KVRRecordOpsWriter *w, uint32 sid)
{
   KVRRecordOps_IdCommand(w, KVRRecordCmd_DestroySurface, sid);
}

void
KVRRecordOps_ZeroSurface(KVRRecordOpsWriter *w, uint32 sid)
{
   KVRRecordOps_IdRecord(w, ReplayZeroSurface, sid);
}

void
KVRRecordOps_WriteZeroSurface(KVRRecordOpsWriter *w, uint32 sid)
{
   KVRRecordOps_IdCommand(w, KVRRecordCmd_WriteZeroSurface, sid);
}

void
KVRRecordOps_SurfaceCopy(KVRRecordOpsWriter *w, const SurfaceImageRef *src,
                         const SurfaceImageRef *dst, const SurfaceCopyBox *box)
{
   Emit(w, KVRRecordCmd_SurfaceCopy, Body().Ref(src).Ref(dst).CopyBox(box));
}

void
KVRRecordOps_SurfaceStretchBlt(KVRRecordOpsWriter *w, const SurfaceImageRef *src,
                               const SurfaceImageRef *dst,
                               const SurfaceBox *srcBox,
                               const SurfaceBox *dstBox, uint32 mode)
{
   Emit(w, KVRRecordCmd_SurfaceStretchBlt,
        Body().Ref(src).Ref(dst).Box(srcBox).Box(dstBox).U32(mode));
}

void
KVRRecordOps_DefineContext(KVRRecordOpsWriter *w, uint32 cid)
{
   KVRRecordOps_IdCommand(w, KVRRecordCmd_DefineContext, cid);
}

void
KVRRecordOps_DestroyContext(KVRRecordOpsWriter *w, uint32 cid)
{
   KVRRecordOps_IdCommand(w, KVRRecordCmd_DestroyContext, cid);
}

void
KVRRecordOps_DefineShader(KVRRecordOpsWriter *w, uint32 cid, uint32 shaderId,
                          uint32 type, uint32 length, const void *bytecode)
{
   /* Bytecode is words; a ragged end is padded so the framing holds. */
   const uint32 padded = (uint32)(((uint64)length + 3) & ~3ull);
   // The head counts the padded length. Bytecode of 10 bytes is padded to 12, which gives a body
   // of 24 bytes with two zeros at its end.
   Head(w, KVRRecordCmd_DefineShader, 12 + padded);
   const uint32 head[3] = { cid, shaderId, type + 1 };
   w->write(head, sizeof head);
   if (length > 0) {
      w->write(bytecode, length);
   }
   const uint8 zeros[3] = {};
   if (padded > length) {
      w->write(zeros, padded - length);
   }
   KVRRecordOpsFlushRecord(w);
}

void
KVRRecordOps_DestroyShader(KVRRecordOpsWriter *w, uint32 cid, uint32 shaderId,
                           uint32 type)
{
   Emit(w, KVRRecordCmd_DestroyShader, Body().U32(cid).U32(shaderId).U32(type + 1));
}

void
KVRRecordOps_GenerateMipmaps(KVRRecordOpsWriter *w, uint32 sid, uint32 filter)
{
   Emit(w, KVRRecordCmd_GenerateMipmaps, Body().U32(sid).U32(filter));
}

// Writes the dirty legacy state and then the draw that depends on it, as one flushed group. The
// declarations, the ranges and the optional divisors follow the three words of the head, in that
// order.
void
KVRRecordOps_DrawPrimitives(KVRRecordOpsWriter *w, uint32 cid,
                            const LegacyContextState *state,
                            const LegacyDirtyState *dirty, uint32 numDecls,
                            const SVGA3dVertexDecl *decls,
                            const uint32 *divisors, uint32 numRanges,
                            const SVGA3dPrimitiveRange *ranges)
{
   static_assert(sizeof(SVGA3dVertexDecl) == 36);
   static_assert(sizeof(SVGA3dPrimitiveRange) == 28);
   const uint32 nd = Clamp(numDecls, KVR_RECORD_MAX_DECLS);
   const uint32 nr = Clamp(numRanges, KVR_RECORD_MAX_RANGES);
   // The state commands flush when they end. Raising nesting holds those back, so the state and
   // its draw reach the flush callback together.
   w->nesting++;
   KVRRecordOpsEmitLegacyState(w, cid, state, dirty);
   // Divisors add one word for each declaration, and this is the only trace of them in the
   // command: a reader finds them from the length. Two declarations and one range take 12 + 72 +
   // 28 = 112 bytes, or 120 with divisors.
   const uint32 bytes = 12 + 36 * nd + 28 * nr + (divisors != NULL ? 4 * nd : 0);
   Head(w, KVRRecordCmd_DrawPrimitives, bytes);
   const uint32 head[3] = { cid, nd, nr };
   w->write(head, sizeof head);
   if (nd > 0) {
      w->write(decls, 36 * nd);
   }
   if (nr > 0) {
      w->write(ranges, 28 * nr);
   }
   if (divisors != NULL && nd > 0) {
      w->write(divisors, 4 * nd);
   }
   // Nesting is lowered before the flush, because KVRRecordOpsFlushRecord does nothing while it is
   // above 0. If an outer caller has raised it as well, the flush waits for that caller.
   w->nesting--;
   KVRRecordOpsFlushRecord(w);
}

void
KVRRecordOps_Clear(KVRRecordOpsWriter *w, uint32 cid,
                   const LegacyContextState *state,
                   const LegacyDirtyState *dirty, uint32 flags, uint32 colour,
                   uint32 stencil, uint32 rectCount, const SurfaceRect *rects,
                   float depth)
{
   // As with a draw, the state is held back so that it is flushed together with the clear that
   // uses it.
   w->nesting++;
   KVRRecordOpsEmitLegacyState(w, cid, state, dirty);
   Head(w, KVRRecordCmd_Clear, 20 + 16 * rectCount);
   Body b;
   // The depth comes last among the parameters but is written fourth, between the colour and the
   // stencil value.
   b.U32(cid).U32(flags).U32(colour).F32(depth).U32(stencil);
   w->write(b.Data(), b.Size());
   static_assert(sizeof(SurfaceRect) == 16);
   if (rectCount > 0) {
      w->write(rects, 16 * rectCount);
   }
   w->nesting--;
   KVRRecordOpsFlushRecord(w);
}

void
KVRRecordOps_LogicOpsBitBlt(KVRRecordOpsWriter *w, const SurfaceImageRef *src,
                            const SurfaceImageRef *dst, uint16 logicOp,
                            uint16 rop3, const SurfaceCopyBox *box)
{
   // The two 16-bit codes share one word, logicOp in the lower half and rop3 in the upper.
   Emit(w, KVRRecordCmd_LogicOpsBitBlt,
        Body().Ref(src).Ref(dst).U16(logicOp).U16(rop3).CopyBox(box));
}

void
KVRRecordOps_LogicOpsTransBlt(KVRRecordOpsWriter *w, const SurfaceImageRef *src,
                              const SurfaceImageRef *dst, uint32 colour,
                              uint32 flags, const SurfaceBox *srcBox,
                              const SurfaceBox *dstBox, const SurfaceBox *clip)
{
   Emit(w, KVRRecordCmd_LogicOpsTransBlt,
        Body().Ref(src).Ref(dst).U32(colour).U32(flags).Box(srcBox).Box(dstBox)
           .Box(clip));
}

void
KVRRecordOps_LogicOpsStretchBlt(KVRRecordOpsWriter *w, const SurfaceImageRef *src,
                                const SurfaceImageRef *dst, uint16 operation,
                                const SurfaceBox *srcBox,
                                const SurfaceBox *dstBox, const SurfaceBox *clip)
{
   // The operation is in the upper half of its word, after a 16-bit zero.
   Emit(w, KVRRecordCmd_LogicOpsStretchBlt,
        Body().Ref(src).Ref(dst).U16(0).U16(operation).Box(srcBox).Box(dstBox)
           .Box(clip));
}

void
KVRRecordOps_LogicOpsColorFill(KVRRecordOpsWriter *w, const SurfaceImageRef *dst,
                               uint32 colour, uint16 selector, uint16 code,
                               const SurfaceRect *rect)
{
   Emit(w, KVRRecordCmd_LogicOpsColorFill,
        Body().Ref(dst).U32(colour).U16(selector).U16(code).SRect(rect));
}

void
KVRRecordOps_LogicOpsAlphaBlend(KVRRecordOpsWriter *w, const SurfaceImageRef *src,
                                const SurfaceImageRef *dst, uint32 alpha,
                                uint32 flags, const SurfaceBox *srcBox,
                                const SurfaceBox *dstBox, const SurfaceBox *clip)
{
   Emit(w, KVRRecordCmd_LogicOpsAlphaBlend,
        Body().Ref(src).Ref(dst).U32(alpha).U32(flags).Box(srcBox).Box(dstBox)
           .Box(clip));
}

void
KVRRecordOps_LogicOpsClearTypeBlend(KVRRecordOpsWriter *w,
                                    const SurfaceImageRef *tmp,
                                    const SurfaceImageRef *dst,
                                    const SurfaceImageRef *gammaImage,
                                    const SurfaceImageRef *alphaImage,
                                    uint32 gamma, uint32 colour, uint32 maskX,
                                    uint32 maskY, uint32 flags,
                                    const SurfaceBox *box)
{
   Emit(w, KVRRecordCmd_LogicOpsClearTypeBlend,
        Body().Ref(tmp).Ref(dst).Ref(gammaImage).Ref(alphaImage).U32(gamma)
           .U32(colour).U32(maskX).U32(maskY).U32(flags).Box(box));
}

void
KVRRecordOps_DXDefineContext(KVRRecordOpsWriter *w, uint32 cid)
{
   KVRRecordOps_IdCommand(w, KVRRecordCmd_DXDefineContext, cid);
}

void
KVRRecordOps_DXDestroyContext(KVRRecordOpsWriter *w, uint32 cid)
{
   KVRRecordOps_IdCommand(w, KVRRecordCmd_DXDestroyContext, cid);
}

// Writes a draw or similar command after the dirty DX state it depends on, all under one flush.
// words holds the whole body of the command and count is its length in 32-bit words, not bytes.
void
KVRRecordOps_DXDrawCommand(KVRRecordOpsWriter *w, uint32 cid,
                           const DXContextState *state,
                           const DXDirtyState *dirty, uint32 id,
                           const uint32 *words, uint32 count)
{
   w->nesting++;
   KVRRecordOpsEmitDXState(w, cid, state, dirty);
   // Nesting is still raised here, so the flush inside KVRRecordOpsEmit does nothing and the one
   // after the decrement closes the group.
   KVRRecordOpsEmit(w, id, words, 4 * count);
   w->nesting--;
   KVRRecordOpsFlushRecord(w);
}

void
KVRRecordOps_DXStateCommand(KVRRecordOpsWriter *w, uint32 cid,
                            const DXContextState *state,
                            const DXDirtyState *dirty, uint32 id,
                            const void *body, uint32 bytes)
{
   // Unlike KVRRecordOps_DXDrawCommand this does not raise nesting, so at the outer level the
   // state commands may be flushed before the command itself. The length is given in bytes.
   KVRRecordOpsEmitDXState(w, cid, state, dirty);
   KVRRecordOpsEmit(w, id, body, bytes);
}

// Builds the body of a region copy without writing it, so that the same bytes can serve a command
// or a private record.
void
KVRRecordOps_CopyRegionBody(uint8 out[52], const SurfaceImageRef *src,
                            uint32 srcMipLevels, const SurfaceImageRef *dst,
                            uint32 dstMipLevels, const SurfaceCopyBox *box)
{
   Body b;
   // Face and mipmap are folded into one subresource index, with the mip levels of a face lying
   // next to each other. Face 2, mipmap 3 of a surface with 5 levels is 2 * 5 + 3 = 13. Each side
   // uses its own level count.
   b.U32(dst->sid).U32(dst->face * dstMipLevels + dst->mipmap).U32(src->sid)
      .U32(src->face * srcMipLevels + src->mipmap).CopyBox(box);
   // Four words and a copy box: 16 + 36 = 52 bytes, all of which are filled. A field added above
   // would also change the size of out.
   memcpy(out, b.Data(), 52);
}

void
KVRRecordOps_PresentBlt(KVRRecordOpsWriter *w, uint32 srcSid,
                        uint32 srcSubResource, uint32 dstSid,
                        uint32 dstSubResource, const SurfaceBox *srcBox,
                        const SurfaceBox *dstBox, uint32 mode)
{
   Emit(w, KVRRecordCmd_DXPresentBlt,
        Body().U32(srcSid).U32(srcSubResource).U32(dstSid).U32(dstSubResource)
           .Box(srcBox).Box(dstBox).U32(mode));
}

void
KVRRecordOps_TransferBody(uint8 out[48], uint32 srcSid, uint32 srcOffset,
                          uint32 srcPitch, uint32 srcSlicePitch, uint32 dstSid,
                          uint32 dstSubResource, const SurfaceBox *dstBox)
{
   Body b;
   b.U32(srcSid).U32(srcOffset).U32(srcPitch).U32(srcSlicePitch).U32(dstSid)
      .U32(dstSubResource).Box(dstBox);
   // Six words and a box: 24 + 24 = 48 bytes, which is the full size of out.
   memcpy(out, b.Data(), 48);
}

void
KVRRecordOps_DXDefineShaderResourceView(KVRRecordOpsWriter *w, uint32 id,
                                        uint32 sid, uint32 format,
                                        uint32 dimension, uint64 desc0,
                                        uint64 desc1)
{
   Emit(w, KVRRecordCmd_DXDefineShaderResourceView,
        Body().U32(id).U32(sid).U32(format).U32(dimension).U64(desc0).U64(desc1));
}

void
KVRRecordOps_DXDefineRenderTargetView(KVRRecordOpsWriter *w, uint32 id,
                                      uint32 sid, uint32 format,
                                      uint32 dimension, uint64 desc,
                                      uint32 layerCount)
{
   Emit(w, KVRRecordCmd_DXDefineRenderTargetView,
        Body().U32(id).U32(sid).U32(format).U32(dimension).U64(desc)
           .U32(layerCount));
}

void
KVRRecordOps_DXDefineDepthStencilView(KVRRecordOpsWriter *w, uint32 id,
                                      uint32 sid, uint32 format,
                                      uint32 dimension, uint32 mipSlice,
                                      uint32 firstArraySlice, uint32 arraySize,
                                      uint8 flags)
{
   // The flags take one byte, and the zeros after it fill the word, so the body is 32 bytes and
   // its length counts in whole words.
   Emit(w, KVRRecordCmd_DXDefineDepthStencilView_v2,
        Body().U32(id).U32(sid).U32(format).U32(dimension).U32(mipSlice)
           .U32(firstArraySlice).U32(arraySize).U8(flags).U8(0).U16(0));
}

void
KVRRecordOps_DXDefineUAView(KVRRecordOpsWriter *w, uint32 id, uint32 sid,
                            uint32 format, uint32 dimension,
                            uint32 initialCount, uint32 unused0,
                            uint32 unused1, uint64 desc, uint32 arg)
{
   Emit(w, KVRRecordCmd_DXDefineUAView,
        Body().U32(id).U32(sid).U32(format).U32(dimension).U64(desc).U32(arg)
           .U32(unused0).U32(unused1));
   // The initial count is not part of the view's definition, so it follows as a command of its
   // own. It must come second, because it names the view just defined. A count of 0 writes
   // nothing.
   if (initialCount != 0) {
      Emit(w, KVRRecordCmd_DXSetStructureCount, Body().U32(id).U32(initialCount));
   }
}

void
KVRRecordOps_DXDefineElementLayout(KVRRecordOpsWriter *w, uint32 id,
                                   const SVGA3dInputElementDesc *elements,
                                   uint32 count)
{
   static_assert(sizeof(SVGA3dInputElementDesc) == 24);
   // The id and 24 bytes for each element, with no separate element count. Two elements give a
   // body of 52 bytes, from which a reader can work the count out again.
   Head(w, KVRRecordCmd_DXDefineElementLayout, 4 + 24 * count);
   w->write(&id, 4);
   if (count > 0) {
      w->write(elements, 24 * count);
   }
   KVRRecordOpsFlushRecord(w);
}

void
KVRRecordOps_DXDefineBlendState(KVRRecordOpsWriter *w, uint32 id,
                                uint8 alphaToCoverage, uint8 independentBlend,
                                const KVRHostBlendTarget targets[8])
{
   static_assert(sizeof(KVRHostBlendTarget) == 12);
   // The two bytes and the 16-bit zero form one word, so the eight targets start at offset 8. They
   // are copied as they lie in memory, which is why the size of the struct is asserted.
   Emit(w, KVRRecordCmd_DXDefineBlendState,
        Body().U32(id).U8(alphaToCoverage).U8(independentBlend).U16(0)
           .Raw(targets, 8 * 12));
}

void
KVRRecordOps_DXDefineDepthStencilState(KVRRecordOpsWriter *w, uint32 id,
                                       const uint8 fields[16])
{
   Emit(w, KVRRecordCmd_DXDefineDepthStencilState, Body().U32(id).Raw(fields, 16));
}

void
KVRRecordOps_DXDefineRasterizerState(
   KVRRecordOpsWriter *w, uint32 id, uint32 fillMode, uint32 cullMode,
   uint32 frontCounterClockwise, uint32 provokingVertexLast, int32 depthBias,
   uint32 depthClipEnable, uint8 scissorEnable, uint8 multisampleEnable,
   uint8 antialiasedLineEnable, uint8 lineStippleEnable,
   uint8 lineStippleFactor, uint16 lineStipplePattern,
   uint8 forcedSampleCount, float depthBiasClamp, float slopeScaleDepthBias,
   float lineWidth)
{
   // The fields follow the packed layout of the command and not the order of the parameters. Modes
   // and switches passed as uint32 are cut to their low byte, so they must fit in 8 bits. The
   // groups of small fields each fill a whole word, which keeps the floats aligned and makes the
   // body 36 bytes long.
   Emit(w, KVRRecordCmd_DXDefineRasterizerState_v2,
        Body().U32(id).U8((uint8)fillMode).U8((uint8)cullMode)
           .U8((uint8)frontCounterClockwise).U8((uint8)provokingVertexLast)
           .U32((uint32)depthBias).F32(depthBiasClamp).F32(slopeScaleDepthBias)
           .U8((uint8)depthClipEnable).U8(scissorEnable).U8(multisampleEnable)
           .U8(antialiasedLineEnable).F32(lineWidth).U8(lineStippleEnable)
           .U8(lineStippleFactor).U16(lineStipplePattern)
           .U32(forcedSampleCount));
}

void
KVRRecordOps_DXDefineSamplerState(KVRRecordOpsWriter *w, uint32 id,
                                  uint32 filter, uint32 addressU,
                                  uint32 addressV, uint32 addressW,
                                  uint32 maxAnisotropy, uint32 comparisonFunc,
                                  float mipLODBias, const float borderColor[4],
                                  float minLOD, float maxLOD)
{
   // Address modes, anisotropy and comparison function are cut to single bytes, and the zeros fill
   // up their words. The LOD bias therefore starts at offset 12, the four border colours at 20,
   // and the body is 44 bytes.
   Emit(w, KVRRecordCmd_DXDefineSamplerState,
        Body().U32(id).U32(filter).U8((uint8)addressU).U8((uint8)addressV)
           .U8((uint8)addressW).U8(0).F32(mipLODBias).U8((uint8)maxAnisotropy)
           .U8((uint8)comparisonFunc).U16(0).Raw(borderColor, 16).F32(minLOD)
           .F32(maxLOD));
}

void
KVRRecordOps_VideoBlt(KVRRecordOpsWriter *w, const uint32 dst[4], uint32 unused,
                      const uint8 *source, uint32 regionCount,
                      const uint8 *regions)
{
   // Regions beyond the limit are dropped. The fixed part, the source description and the regions
   // that remain all have to fit in the 512 bytes of a Body, so raising either the limit or a
   // region's size means checking that sum.
   const uint32 n = Clamp(regionCount, KVR_RECORD_MAX_VIDEO_REGIONS);
   Emit(w, KVRRecordCmd_VideoBlt,
        Body().Raw(dst, 16).U32(unused).Raw(source, KVR_RECORD_VIDEO_SOURCE_SIZE)
           .Raw(regions, n * KVR_RECORD_VIDEO_REGION_SIZE));
}
