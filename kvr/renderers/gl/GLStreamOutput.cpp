/*
 * GLStreamOutput.cpp --
 *
 *    Stream-output declarations, transform feedback around draws, the
 *    open segments of buffer surfaces and the draw from what stream output
 *    wrote.
 *
 *    A guest declaration names output slots and vertex streams 0 to 3;
 *    the GL captures into the buffers bound at indices 0 up and rasterizes
 *    vertex stream 0 only. A declaration therefore numbers the slots it
 *    uses densely, and the streams too with the rasterized one first.
 *
 *    Every context with stream-output state is on one list, so that a
 *    buffer going away can be taken out of the previous targets of each
 *    of them: a capture that could not bind all of its buffers leaves its
 *    targets there without an open segment naming the context.
 */

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "GLContext.h"
#include "GLManager.h"
#include "GLQuery.h"
#include "GLShaderInternal.h"
#include "GLStreamOutput.h"
#include "GLSurface.h"
#include "dlsym.h"
#include "kvrMemMgr.h"
#include "ulvo.h"

namespace {

// Head of a doubly linked list threaded through streamOutput.nextContext and prevContext.
// GLStreamOutput_InitContext adds a context at the front, GLStreamOutput_DestroyContext unlinks
// it, and GLStreamOutput_ReleaseBuffer walks the list to drop pointers to a surface that is going
// away.
GLContext *contextList;

constexpr uint8 kNoSlot = 0xFF;

// A stream-output state is four 32-bit words: word 0 is the byte offset where output starts, word
// 1 the bytes written since then and word 2 the vertices written. The memcpy reads a word whatever
// the alignment of the byte array.
uint32
Word(const uint8 state[16], uint32 index)
{
   uint32 w;
   memcpy(&w, state + 4 * index, sizeof w);
   return w;
}


// Takes a 64-bit value and saturates it, so a running total that outgrows 32 bits stays at
// 0xFFFFFFFF instead of wrapping to a small count.
void
SetWord(uint8 state[16], uint32 index, uint64 value)
{
   const uint32 w = (uint32)std::min<uint64>(value, 0xFFFFFFFFu);
   memcpy(state + 4 * index, &w, sizeof w);
}


bool
TransformFeedback()
{
   return ulvoExt_GL_ARB_transform_feedback2.supported;
}


/* The record of a buffer surface, NULL for anything else. */
GLSurface *
LookupBuffer(uint32 sid)
{
   GLSurface *s = GLSurface_Lookup(sid);
   return s != nullptr && s->kind == GLSURFACE_KIND_BUFFER &&
                !(s->glFlags & GLSURFACE_STAGING)
             ? s
             : nullptr;
}


// Gives back the reference an open segment holds on the context that wrote it. The context may be
// freed here, so the caller must not use it afterwards.
void
DropContext(GLContext *context)
{
   if (--context->refCount == 0) {
      GLContext_Free(context);
   }
}


// Cancels the query before destroying it, so its result is lost. The handle is reset, which makes
// a second call on the same field do nothing.
void
DestroyQuery(uint32 *query)
{
   if (*query != GLSTREAMOUTPUT_NO_QUERY) {
      GLQuery_Cancel(*query);
      GLQuery_Destroy(*query);
      *query = GLSTREAMOUTPUT_NO_QUERY;
   }
}


/* Forgets the open segment; the context reference is the caller's to drop. */
GLContext *
ResetSegment(GLSurface *surface)
{
   // Leaves segmentStride and streamOutputState as they are: ReadsSegment still compares against
   // them after the segment is closed. The query handle is only overwritten, so the caller has to
   // destroy the query first.
   GLSurfaceBufferInfo &buf = surface->u.buf;
   GLContext *writer = buf.streamOutput;
   buf.streamOutput = nullptr;
   buf.segmentQuery = GLSTREAMOUTPUT_NO_QUERY;
   buf.segmentMode = GLSTREAMOUTPUT_NO_MODE;
   buf.segmentStream = GLSTREAMOUTPUT_NO_STREAM;
   return writer;
}


/* An indexed transform-feedback binding, which also sets the generic one. */
void
BindTarget(uint32 index, uint32 buffer, uint64 start, uint64 size)
{
   if (buffer == 0) {
      ulvo_glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, index, 0);
   } else {
      // The GL rejects a range of size zero, so callers pass a start that lies below the end of
      // the buffer.
      ulvo_glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, index, buffer, (GLintptr)start,
                             (GLsizeiptr)size);
   }
   // The indexed bind has changed the generic binding behind the cache, and a stale entry would
   // make later code believe another buffer is still bound.
   glBufferBindingCache.entries[GLSTATE_BUFFER_TRANSFORM_FEEDBACK].buffer = buffer;
}


/*
 * Binds each dense buffer's target surface from where its output goes
 * on; FALSE when one is missing or already full.
 */
bool
BindTargets(GLStreamOutputContextState &so, const GLStreamOutputDecl *decl,
            const ShimContextState *state)
{
   // A missing or full target doesn't stop the loop; the remaining buffers are still bound and
   // recorded in so.targets, and the caller learns of the failure from the result.
   bool usable = true;
   for (uint32 k = 0; k < GLSTREAMOUTPUT_BUFFERS; k++) {
      // Indexed bindings stay in the feedback object between captures, so the indices this
      // declaration doesn't use are cleared of what an earlier one left there.
      if (k >= decl->bufferCount) {
         BindTarget(k, 0, 0, 0);
         continue;
      }
      GLSurface *s = LookupBuffer(state->streamOutTargets[decl->slotOfBuffer[k]]);
      if (s == nullptr) {
         BindTarget(k, 0, 0, 0);
         usable = false;
         continue;
      }
      uint8 st[16];
      GLSurfaceBuffer_GetStreamOutputState(s, st);
      // Output appends after what is already there. With word 0 at 64 and word 1 at 480, capture
      // goes on at byte 544. The sum is made in 64 bits so that two large words can't wrap to a
      // low offset.
      const uint64 start = (uint64)Word(st, 0) + Word(st, 1);
      if (start < s->width) {
         BindTarget(k, s->glName, start, s->width - start);
         so.targets[k].surface = s;
      } else {
         usable = false;
      }
   }
   return usable;
}

} // namespace


/*
 * Declarations.
 */

GLStreamOutputDecl *
GLStreamOutput_Define(uint32 numEntries, const SVGA3dStreamOutputDeclarationEntry *entries,
                      uint32 rasterizedStream, const uint32 strides[4])
{
   // Any entry out of range refuses the whole declaration before anything is allocated. The range
   // checks also keep the slot and stream numbers within the bit masks and arrays indexed below.
   if (numEntries > GLSTREAMOUTPUT_MAX_ENTRIES || (numEntries != 0 && entries == nullptr)) {
      return nullptr;
   }
   for (uint32 i = 0; i < numEntries; i++) {
      const SVGA3dStreamOutputDeclarationEntry &e = entries[i];
      if (e.outputSlot >= GLSTREAMOUTPUT_BUFFERS || e.stream >= GLSTREAMOUTPUT_BUFFERS ||
          e.registerIndex > GLSTREAMOUTPUT_MAX_REGISTER) {
         return nullptr;
      }
   }

   /* Components of one register written to one slot in rising order are one entry. */
   struct Merged {
      uint8 reg, mask, slot, stream;
   };
   std::array<Merged, GLSTREAMOUTPUT_MAX_ENTRIES> merged;
   uint32 count = 0;
   uint32 usedSlots = 0, usedStreams = 0;
   uint32 perStream[GLSTREAMOUTPUT_BUFFERS] = {};
   for (uint32 i = 0; i < numEntries; i++) {
      const SVGA3dStreamOutputDeclarationEntry &e = entries[i];
      const uint8 mask = e.registerMask & 0xF;
      if (count != 0) {
         Merged &last = merged[count - 1];
         // The lowest new component must lie above the highest one already merged. Mask 0x1
         // followed by 0x6 gives 1 > 0 and becomes 0x7; mask 0x4 followed by 0x2 gives 1 > 2,
         // which fails, so the second stays an entry of its own and the written order is kept.
         if (last.slot == e.outputSlot && last.reg == e.registerIndex && mask != 0 &&
             (mask & last.mask) == 0 &&
             std::countr_zero(mask) > 31 - std::countl_zero((uint32)last.mask)) {
            last.mask |= mask;
            continue;
         }
      }
      merged[count++] = { (uint8)e.registerIndex, mask, (uint8)e.outputSlot, (uint8)e.stream };
      usedSlots |= 1u << e.outputSlot;
      usedStreams |= 1u << e.stream;
      perStream[e.stream]++;
   }

   // The zeroed allocation matters: bufferCount, entriesPerBuffer and the strides are built up by
   // adding to them. The first reference belongs to the caller and is dropped with
   // GLStreamOutput_Release.
   GLStreamOutputDecl *decl = static_cast<GLStreamOutputDecl *>(
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLSTREAMOUT, 1, sizeof *decl));
   decl->refCount = 1;
   decl->rasterizedStream = rasterizedStream;
   decl->entryCount = count;

   // Numbers the used slots in rising order. With slots 1 and 3 in use, bufferOfSlot becomes {
   // none, 0, none, 1 } and slotOfBuffer starts { 1, 3 }, which BindTargets uses to find the guest
   // target of each GL buffer.
   uint8 bufferOfSlot[GLSTREAMOUTPUT_BUFFERS];
   for (uint32 slot = 0; slot < GLSTREAMOUTPUT_BUFFERS; slot++) {
      bufferOfSlot[slot] = kNoSlot;
      if (usedSlots & (1u << slot)) {
         bufferOfSlot[slot] = (uint8)decl->bufferCount;
         decl->slotOfBuffer[decl->bufferCount] = (uint8)slot;
         decl->stride[decl->bufferCount] = strides != nullptr ? strides[slot] : 0;
         decl->bufferCount++;
      }
   }

   /*
    * The rasterized stream is numbered even when nothing of it is
    * captured, as the GL can rasterize nothing but dense stream 0.
    */
   const bool rasterizes = rasterizedStream < GLSTREAMOUTPUT_BUFFERS;
   if (rasterizes) {
      usedStreams |= 1u << rasterizedStream;
   }
   // Streams are first numbered in rising order; the block below then swaps the rasterized one to
   // the front.
   uint8 denseOfStream[GLSTREAMOUTPUT_BUFFERS];
   uint32 dense = 0;
   for (uint32 s = 0; s < GLSTREAMOUTPUT_BUFFERS; s++) {
      denseOfStream[s] = (usedStreams & (1u << s)) ? (uint8)dense++ : kNoSlot;
   }
   if (rasterizes) {
      /* The stream that had dense index 0 takes the rasterized stream's. */
      const uint8 former = denseOfStream[rasterizedStream];
      // With streams 0, 2 and 3 in use and 3 rasterized, the dense numbers 0, 1, 2 become 2, 1, 0.
      // If the rasterized stream already has number 0, the swap changes nothing.
      for (uint8 &d : denseOfStream) {
         if (d == 0) {
            d = former;
         }
      }
      denseOfStream[rasterizedStream] = 0;
      decl->rasterizedEntries = perStream[rasterizedStream];
   }
   for (uint32 s = 0; s < GLSTREAMOUTPUT_BUFFERS; s++) {
      if (denseOfStream[s] != kNoSlot) {
         decl->streamOfDense[denseOfStream[s]] = (uint8)s;
      }
   }

   // One allocation holds both tables, the second starting right after the first, so only
   // entriesByStream is ever freed. A declaration without entries leaves both pointers null.
   if (count != 0) {
      decl->entriesByStream = static_cast<GLStreamOutputEntry *>(
         KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLSTREAMOUT, 2 * count, sizeof(GLStreamOutputEntry)));
      decl->entriesByBuffer = decl->entriesByStream + count;
   }
   uint32 n = 0;
   // Walking the dense streams in the outer loop groups the entries by stream while keeping
   // declaration order within each stream.
   for (uint32 d = 0; d < GLSTREAMOUTPUT_BUFFERS; d++) {
      for (uint32 i = 0; i < count; i++) {
         const Merged &m = merged[i];
         if (denseOfStream[m.stream] != d) {
            continue;
         }
         const uint8 buffer = bufferOfSlot[m.slot];
         decl->entriesByStream[n++] = { m.reg, m.mask, buffer, (uint8)d };
         decl->streamOfBuffer[buffer] = (uint8)d;
         decl->entriesPerBuffer[buffer]++;
         // Without a stride from the guest, the buffer is taken as tightly packed at four bytes
         // per component: masks 0x7 and 0x3 in one buffer add up to 12 + 8 = 20 bytes.
         if (strides == nullptr || strides[m.slot] == 0) {
            decl->stride[buffer] += 4 * (uint32)std::popcount(m.mask);
         }
      }
   }
   if (count != 0) {
      std::copy(decl->entriesByStream, decl->entriesByStream + count, decl->entriesByBuffer);
      // The sort must be stable, since entries of the same buffer have to keep the order in which
      // their components are laid out.
      std::stable_sort(decl->entriesByBuffer, decl->entriesByBuffer + count,
                       [](const GLStreamOutputEntry &a, const GLStreamOutputEntry &b) {
                          return a.buffer < b.buffer;
                       });
   }
   return decl;
}


// Accepts null. The declaration lives until its creator and each context capturing with it have
// let go.
void
GLStreamOutput_Release(GLStreamOutputDecl *decl)
{
   if (decl == nullptr || --decl->refCount != 0) {
      return;
   }
   // Left in place, the manager's pointer would refer to freed memory and could equal the address
   // of a later declaration.
   if (glManager.lastStreamOutput == decl) {
      glManager.lastStreamOutput = nullptr;
   }
   KVRMemMgr_Free(KVRMEMPOOL_GLSTREAMOUT, decl->entriesByStream);
   KVRMemMgr_Free(KVRMEMPOOL_GLSTREAMOUT, decl);
}


/*
 * Transform feedback of a context.
 */

void
GLStreamOutput_Begin(GLContext *context, const ShimContextState *state,
                     const GLProgram *program)
{
   if (!TransformFeedback()) {
      return;
   }
   GLStreamOutputContextState &so = context->streamOutput;
   GLStreamOutputDecl *decl = (GLStreamOutputDecl *)(uintptr_t)state->streamOutput;
   // A change of declaration, including to none, closes the running capture. With the same
   // declaration the running capture simply goes on, and the function returns below without
   // touching targets or queries.
   if (decl != so.decl) {
      GLStreamOutput_End(context);
   }
   if (decl == nullptr || so.active) {
      return;
   }
   // Made on first use and kept until the context is destroyed, because GLStreamOutput_DrawAuto
   // draws from it after the capture has ended.
   if (so.feedbackObject == 0) {
      ulvo_glGenTransformFeedbacks(1, &so.feedbackObject);
   }
   // The indexed buffer bindings belong to the bound feedback object, so it has to be bound before
   // BindTargets sets them.
   ulvo_glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, so.feedbackObject);
   // When a buffer could not be bound, the targets move to so.previous at once. The loop below
   // then finds no surfaces, creates no queries, and GLStreamOutput_End opens no segments for this
   // capture.
   if (!BindTargets(so, decl, state)) {
      GLStreamOutput_RetireTargets(context);
   }

   const uint32 mode = GLShader_StreamOutPrimitiveMode(state, state->topology);
   ulvo_glBeginTransformFeedback(mode);
   so.active = 1;
   so.program = program;
   so.mode = mode;
   static const uint8 zero[16] = {};
   for (uint32 k = 0; k < GLSTREAMOUTPUT_BUFFERS; k++) {
      GLStreamOutputTarget &t = so.targets[k];
      if (t.surface == nullptr) {
         continue;
      }
      // Each target gets its own primitive counter, chosen by dense stream: stream 0 uses the
      // general statistics query and the others the one for their number.
      const uint32 stream = decl->streamOfBuffer[k];
      t.query = GLQuery_Create(context,
                               stream == 0 ? uint32(GLQUERY_STREAMOUTPUT_STATS)
                                           : GLQUERY_STREAMOUTPUT_STATS_STREAM0 + stream,
                               0, zero);
      GLQuery_Begin(t.query);
   }
   /* The draw that follows is the segment the counting queries see. */
   GLQuery_BeginSamples(context);
   // The context keeps its own reference, so a guest that destroys the declaration in mid-capture
   // doesn't free what GLStreamOutput_End still reads.
   if (so.decl != decl) {
      decl->refCount++;
      GLStreamOutput_Release(so.decl);
      so.decl = decl;
   }
}


// Closes the capture and turns each target into an open segment: the surface takes over the query,
// the stride, the mode and the dense stream, and the count is read only when
// GLStreamOutput_CollectBuffer asks for it. Does nothing when no capture is active.
void
GLStreamOutput_End(GLContext *context)
{
   GLStreamOutputContextState &so = context->streamOutput;
   if (!TransformFeedback() || !so.active) {
      return;
   }
   const GLStreamOutputDecl *decl = so.decl;
   const uint32 buffers = decl != nullptr ? decl->bufferCount : 0;
   for (uint32 k = 0; k < buffers; k++) {
      GLStreamOutputTarget &t = so.targets[k];
      if (t.surface == nullptr) {
         continue;
      }
      GLQuery_End(t.query);
      GLSurfaceBufferInfo &buf = t.surface->u.buf;
      // An older segment still open on this surface is dropped without its count being added;
      // overwriting the fields instead would leak its query and its context reference.
      if (buf.streamOutput != nullptr) {
         GLStreamOutput_DetachBuffer(t.surface);
      }
      // The segment names this context, and the reference keeps it alive until the segment is
      // collected or detached.
      context->refCount++;
      buf.streamOutput = context;
      buf.segmentQuery = t.query;
      buf.segmentStride = decl->stride[k];
      buf.segmentMode = (uint16)so.mode;
      buf.segmentStream = decl->streamOfBuffer[k];
      // The surface owns the query now. Clearing the handle keeps GLStreamOutput_DestroyContext
      // from destroying it a second time.
      t.query = GLSTREAMOUTPUT_NO_QUERY;
   }
   ulvo_glEndTransformFeedback();
   // The loop above reads strides and streams from the declaration, so the reference can be
   // dropped only after it.
   GLStreamOutput_Release(so.decl);
   so.decl = nullptr;
   so.active = 0;
   so.paused = 0;
   so.program = nullptr;
   so.mode = 0;
   GLStreamOutput_RetireTargets(context);
}


/* Read on the draw path: the slots themselves, not a search of the loader's names. */
Bool
GLStreamOutput_CanPause(void)
{
   using Slot = void (*)(void);
   // Entry points equal to DLSym_Null count as absent even when the extension is reported.
   return TransformFeedback() &&
          reinterpret_cast<Slot>(ulvo_glPauseTransformFeedback) != &DLSym_Null &&
          reinterpret_cast<Slot>(ulvo_glResumeTransformFeedback) != &DLSym_Null;
}


// TRUE means that this call did the pausing. A capture that is inactive or already paused gives
// FALSE, so nested callers can tell which of them has to resume.
Bool
GLStreamOutput_Pause(GLContext *context)
{
   GLStreamOutputContextState &so = context->streamOutput;
   if (!so.active || so.paused || !GLStreamOutput_CanPause()) {
      return FALSE;
   }
   ulvo_glPauseTransformFeedback();
   so.paused = 1;
   return TRUE;
}


void
GLStreamOutput_Resume(GLContext *context)
{
   GLStreamOutputContextState &so = context->streamOutput;
   if (so.paused) {
      so.paused = 0;
      ulvo_glResumeTransformFeedback();
   }
}


// Moves the current targets to so.previous, where GLStreamOutput_DrawAuto looks for them. All
// slots are overwritten, empty ones too, so previous describes only the latest retirement.
void
GLStreamOutput_RetireTargets(GLContext *context)
{
   GLStreamOutputContextState &so = context->streamOutput;
   for (uint32 k = 0; k < GLSTREAMOUTPUT_BUFFERS; k++) {
      GLSurface *s = so.targets[k].surface;
      if (s != nullptr) {
         GLSurface_MarkWritten(s, 0, 0);
      }
      so.previous[k] = s;
      so.targets[k].surface = nullptr;
   }
}


/*
 * Open segments.
 */

void
GLStreamOutput_CollectBuffer(GLSurface *surface)
{
   GLSurfaceBufferInfo &buf = surface->u.buf;
   if (buf.streamOutput == nullptr) {
      return;
   }
   // The buffer starts at zero, so a result that is not filled in adds nothing.
   uint8 result[16] = {};
   GLQuery_GetResult(buf.segmentQuery, result);
   uint64 primitives;
   memcpy(&primitives, result, sizeof primitives);
   const uint64 perPrimitive = buf.segmentMode == GL_POINTS  ? 1
                               : buf.segmentMode == GL_LINES ? 2
                                                             : 3;
   // Ten triangles at a stride of 16 make 30 vertices, which add 30 to word 2 and 480 to word 1.
   // The primitive count is clamped to 32 bits before it is multiplied, so the vertex count can't
   // overflow 64 bits.
   const uint64 vertices = std::min<uint64>(primitives, 0xFFFFFFFFu) * perPrimitive;
   uint8 *st = buf.streamOutputState;
   SetWord(st, 2, Word(st, 2) + vertices);
   SetWord(st, 1, Word(st, 1) + vertices * buf.segmentStride);
   // The query goes before ResetSegment clears its handle, and the context reference goes last
   // because dropping it may free the context.
   GLQuery_Destroy(buf.segmentQuery);
   DropContext(ResetSegment(surface));
}


// Closes the segment without reading its count, so words 1 and 2 of the state stay as they were.
// GLStreamOutput_CollectBuffer is the counterpart that keeps the count.
void
GLStreamOutput_DetachBuffer(GLSurface *surface)
{
   GLSurfaceBufferInfo &buf = surface->u.buf;
   if (buf.streamOutput == nullptr) {
      return;
   }
   DestroyQuery(&buf.segmentQuery);
   DropContext(ResetSegment(surface));
}


// Has to run before a buffer surface is freed, since contexts hold plain pointers to it. If a
// capture is still running into it, the emptied target makes GLStreamOutput_End skip that slot.
void
GLStreamOutput_ReleaseBuffer(GLSurface *surface)
{
   for (GLContext *c = contextList; c != nullptr; c = c->streamOutput.nextContext) {
      GLStreamOutputContextState &so = c->streamOutput;
      for (uint32 k = 0; k < GLSTREAMOUTPUT_BUFFERS; k++) {
         if (so.previous[k] == surface) {
            so.previous[k] = nullptr;
         }
         if (so.targets[k].surface == surface) {
            DestroyQuery(&so.targets[k].query);
            so.targets[k].surface = nullptr;
         }
      }
   }
   GLStreamOutput_DetachBuffer(surface);
}


/*
 * The draw from what stream output wrote.
 */

namespace {

/* Whether the binding reads the buffer from where stream output wrote, at the stride it wrote. */
bool
ReadsSegment(const GLSurface *s, const ShimBufferBinding &vb)
{
   return vb.offset == Word(s->u.buf.streamOutputState, 0) && vb.stride == s->u.buf.segmentStride;
}


/* GLStreamOutput_AutoVertexCount of the buffer surface the binding reads. */
uint32
AutoVertexCount(GLSurface *s, const ShimBufferBinding &vb)
{
   // A binding that starts at word 0 with the written stride sees exactly the captured vertices,
   // so word 2 is the answer without a division.
   const bool match = ReadsSegment(s, vb);
   uint8 st[16];
   GLSurfaceBuffer_GetStreamOutputState(s, st);
   if (match) {
      return Word(st, 2);
   }
   // Otherwise the count comes from the bytes between the binding's offset and the end of the
   // output. With word 0 at 0, word 1 at 480, offset 96 and stride 16, that is 384 / 16 = 24.
   // Signed 64-bit arithmetic lets an offset past the end show as negative, which gives 0, as does
   // a stride of zero or one above the GL's limit.
   const int64 bytes = (int64)Word(st, 0) + Word(st, 1) - (int64)vb.offset;
   if (vb.stride != 0 && vb.stride <= glManager.maxVertexAttribStride && bytes >= 0) {
      return (uint32)(bytes / vb.stride);
   }
   return 0;
}

} // namespace


// Draws straight from the feedback object where it can, so that the CPU need not wait for the
// count, and otherwise works out a vertex count for a plain draw. Vertex buffer 0 has to be a
// buffer surface, or nothing is drawn.
void
GLStreamOutput_DrawAuto(GLContext *context, const ShimContextState *state, uint32 mode)
{
   const ShimBufferBinding &vb = state->vertexBuffers[0];
   GLSurface *s = LookupBuffer(vb.sid);
   if (s == nullptr) {
      return;
   }
   const GLStreamOutputContextState &so = context->streamOutput;
   GLSurfaceBufferInfo &buf = s->u.buf;
   const bool match = ReadsSegment(s, vb);
   const bool previous = std::find(std::begin(so.previous), std::end(so.previous), s) !=
                         std::end(so.previous);
   // Word 2 is read raw here. A nonzero value means vertices were already counted from earlier
   // output, which the feedback object's own count doesn't include. The stream test fails once
   // ResetSegment has run, so a closed segment takes the counted path.
   if (Word(buf.streamOutputState, 2) == 0 && previous && so.feedbackObject != 0 &&
       buf.segmentStream < GLSTREAMOUTPUT_BUFFERS && match) {
      if (ulvoExt_GL_ARB_transform_feedback3.supported) {
         ulvo_glDrawTransformFeedbackStream(mode, so.feedbackObject, buf.segmentStream);
      } else {
         ulvo_glDrawTransformFeedback(mode, so.feedbackObject);
      }
      return;
   }

   const uint32 count = AutoVertexCount(s, vb);
   GLQuery_BeginSamples(context);
   ulvo_glDrawArrays(mode, 0, (GLsizei)count);
}


uint32
GLStreamOutput_AutoVertexCount(const ShimContextState *state)
{
   const ShimBufferBinding &vb = state->vertexBuffers[0];
   GLSurface *s = LookupBuffer(vb.sid);
   return s != nullptr ? AutoVertexCount(s, vb) : 0;
}


/*
 * Context lifetime.
 */

void
GLStreamOutput_InitContext(GLContext *context)
{
   // Clearing the state isn't enough for the queries: DestroyQuery compares with
   // GLSTREAMOUTPUT_NO_QUERY to tell whether there is one to destroy.
   GLStreamOutputContextState &so = context->streamOutput;
   so = {};
   for (GLStreamOutputTarget &t : so.targets) {
      t.query = GLSTREAMOUTPUT_NO_QUERY;
   }
   so.nextContext = contextList;
   if (contextList != nullptr) {
      contextList->streamOutput.prevContext = context;
   }
   contextList = context;
}


void
GLStreamOutput_DestroyContext(GLContext *context)
{
   // Comes first because the GL refuses to delete a feedback object that is active, and because it
   // hands the finished queries to their surfaces. The loop below destroys what is left.
   GLStreamOutput_End(context);
   GLStreamOutputContextState &so = context->streamOutput;
   for (GLStreamOutputTarget &t : so.targets) {
      DestroyQuery(&t.query);
      t.surface = nullptr;
   }
   GLStreamOutput_Release(so.decl);
   so.decl = nullptr;
   if (so.feedbackObject != 0) {
      ulvo_glDeleteTransformFeedbacks(1, &so.feedbackObject);
      so.feedbackObject = 0;
   }
   // A context without a predecessor is unlinked from the head only if it really is the head, so
   // one that is no longer on the list leaves it alone.
   if (so.prevContext != nullptr) {
      so.prevContext->streamOutput.nextContext = so.nextContext;
   } else if (contextList == context) {
      contextList = so.nextContext;
   }
   if (so.nextContext != nullptr) {
      so.nextContext->streamOutput.prevContext = so.prevContext;
   }
   so.prevContext = so.nextContext = nullptr;
}


/*
 * Host operations.
 */

uint64
GLStreamOutput_HostDefine(uint32 numEntries, const void *entries, uint32 numStrides,
                          const uint32 strides[4], uint32 rasterizedStream, uint32 flags)
{
   (void)numStrides;
   (void)flags;
   // The handle is the declaration's address, the same value that GLStreamOutput_Begin reads from
   // state->streamOutput; 0 means the declaration was refused.
   return (uint64)(uintptr_t)GLStreamOutput_Define(
      numEntries, static_cast<const SVGA3dStreamOutputDeclarationEntry *>(entries),
      rasterizedStream, strides);
}


// Drops only the creator's reference; a context capturing with the declaration keeps it until its
// capture ends.
void
GLStreamOutput_HostDestroy(uint64 decl)
{
   GLStreamOutput_Release((GLStreamOutputDecl *)(uintptr_t)decl);
}


void
GLStreamOutput_HostSetBufferState(uint32 sid, uint64 a, uint64 b)
{
   GLSurface *s = LookupBuffer(sid);
   // A low half of 0xFFFFFFFF in the first value leaves both the state and any open segment
   // untouched.
   if (s == nullptr || (uint32)a == 0xFFFFFFFFu) {
      return;
   }
   memcpy(s->u.buf.streamOutputState, &a, sizeof a);
   memcpy(s->u.buf.streamOutputState + sizeof a, &b, sizeof b);
   // The open segment belongs to the state just replaced. Collecting it later would add its
   // vertices and bytes to the new values.
   GLStreamOutput_DetachBuffer(s);
}


void
GLStreamOutput_HostGetBufferState(uint32 sid, uint8 out[16])
{
   // An id that names no buffer surface reads as all zeros, so the output is always filled.
   GLSurface *s = LookupBuffer(sid);
   if (s == nullptr) {
      memset(out, 0, 16);
      return;
   }
   GLSurfaceBuffer_GetStreamOutputState(s, out);
}
