/*
 * GLSurfaceBuffer.cpp --
 *
 *    The GL buffers behind buffer surfaces and staging surfaces:
 *    allocation, zeroing, CPU mappings, copies between buffers and the two
 *    4 KiB zero buffers the draw path binds where the guest bound nothing.
 *    Every bind goes through the GL state cache's buffer bindings.
 */

#include <algorithm>
#include <cstring>

#include "GLTextureView.h"
#include "GLManager.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "vm_assert.h"

namespace {

// Upper bound on the zeroed scratch block that GLSurfaceBuffer_Zero allocates when the GL has no
// buffer clear, so that clearing a huge buffer doesn't need as much client memory again.
constexpr uint64 kZeroChunk = 16u << 20;
constexpr uint32 kZeroBufferSize = 4096;

// Index 0 is stored through the array binding and index 1 through the element-array binding. Both
// names are 0 until GLSurfaceBuffer_CreateZeroBuffers has run.
uint32 zeroBuffers[2];

bool
DSA(void)
{
   return ulvoExt_GL_ARB_direct_state_access.supported;
}


/* The binding index and the size of a buffer or staging surface. */
uint32
Index(const GLSurface *s)
{
   // The staging flag decides which member of the union is live, so it has to be tested before
   // either binding index is read.
   return (s->glFlags & GLSURFACE_STAGING) ? s->u.staging.bindingIndex : s->u.buf.bindingIndex;
}


// In bytes. An ordinary buffer surface keeps its byte size in width, while a staging surface has a
// size of its own, so range checks must go through here and not read width.
uint64
Size(const GLSurface *s)
{
   return (s->glFlags & GLSURFACE_STAGING) ? s->u.staging.size : s->width;
}


// Returns the GL target that belongs to the surface's binding index, ready for the non-DSA call
// that follows. The index is a slot in the state cache, not a GL enum, so it can't be passed to
// the GL itself.
uint32
Bind(const GLSurface *s)
{
   const uint32 index = Index(s);
   GLState_BindBuffer((GLBufferTarget)index, s->glName);
   return glBufferBindingCache.entries[index].target;
}

} // namespace


// glCreateBuffers makes the buffer object at once, which the named calls need. glGenBuffers only
// reserves a name, and the object comes into being at its first bind, as in GLSurfaceBuffer_Store.
uint32
GLSurfaceBuffer_CreateName(void)
{
   GLuint name = 0;
   if (DSA()) {
      ulvo_glCreateBuffers(1, &name);
   } else {
      ulvo_glGenBuffers(1, &name);
   }
   return name;
}


// Replaces the whole data store of the buffer. Null data leaves the contents undefined, and index
// matters only on the path without direct state access. Errors are left in the GL for the caller
// to collect, as GLSurfaceBuffer_Allocate does.
void
GLSurfaceBuffer_Store(uint32 name, uint32 index, uint64 size, const void *data, uint32 hint)
{
   if (DSA()) {
      ulvo_glNamedBufferData(name, (GLsizeiptr)size, data, hint);
   } else {
      GLState_BindBuffer((GLBufferTarget)index, name);
      ulvo_glBufferData(glBufferBindingCache.entries[index].target, (GLsizeiptr)size, data, hint);
   }
}


Bool
GLSurfaceBuffer_Allocate(GLSurface *s)
{
   // Errors left over from earlier calls would otherwise be taken for a failure of this allocation
   // by the glGetError below.
   GLSurface_ClearGLErrors();
   s->glName = GLSurfaceBuffer_CreateName();
   if (s->glName != 0) {
      GLSurfaceBuffer_Store(s->glName, Index(s), s->width, nullptr,
                            GLSurface_BufferUsageHint(s->usage));
   }
   GLenum error = ulvo_glGetError();
   if (s->glName != 0 && error == GL_NO_ERROR) {
      return TRUE;
   }
   if (error == GL_OUT_OF_MEMORY) {
      Log_Warning("GLRenderer: GL_OUT_OF_MEMORY trying to allocate buffer.\n");
   }
   GLState_DeleteBuffer(&s->glName);
   return FALSE;
}


void
GLSurfaceBuffer_Release(GLSurface *s)
{
   // u.buf is valid only for a buffer that isn't staging, so stream output and the view are
   // released under this test.
   if (s->kind == GLSURFACE_KIND_BUFFER && !(s->glFlags & GLSURFACE_STAGING)) {
      GLStreamOutput_ReleaseBuffer(s);
      GLTextureView *complete = s->u.buf.completeView;
      // Cleared before the view is destroyed, so that the surface never points at a view that is
      // being torn down.
      s->u.buf.completeView = nullptr;
      GLTextureView_Destroy(complete);
   }
   GLState_DeleteBuffer(&s->glName);
}


void
GLSurfaceBuffer_Zero(GLSurface *s)
{
   const uint64 size = Size(s);
   if (s->glName == 0 || size == 0) {
      return;
   }
   if (ulvoExt_GL_ARB_clear_buffer_object.supported) {
      if (DSA()) {
         // A null data pointer makes the GL fill with zeros, and the one-byte format lets the
         // clear cover a buffer of any size.
         ulvo_glClearNamedBufferData(s->glName, GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                                     nullptr);
      } else {
         ulvo_glClearBufferData(Bind(s), GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, nullptr);
      }
   } else {
      // Written in blocks of at most 16 MiB: a 40 MiB buffer takes three writes, at offsets 0, 16
      // and 32 MiB, the last of 8 MiB.
      const uint64 block = std::min(size, kZeroChunk);
      void *zeros = KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLTRANSIENT, 1, block);
      // One bind serves the whole loop, as nothing inside it changes the binding.
      const uint32 target = DSA() ? 0 : Bind(s);
      for (uint64 offset = 0; offset < size; offset += block) {
         const uint64 n = std::min(block, size - offset);
         if (DSA()) {
            ulvo_glNamedBufferSubData(s->glName, (GLintptr)offset, (GLsizeiptr)n, zeros);
         } else {
            ulvo_glBufferSubData(target, (GLintptr)offset, (GLsizeiptr)n, zeros);
         }
      }
      KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, zeros);
   }
   GLSurface_MarkWritten(s, 0, 0);
}


/*
 * Byte ranges to and from client memory.
 */

Bool
GLSurfaceBuffer_Write(GLSurface *s, uint64 offset, uint64 size, const void *data)
{
   // Comparing with the room left after offset avoids the sum offset + size, which could wrap.
   // With 100 bytes, offset 96 and size 8, 8 exceeds the remaining 4 and the write is refused. The
   // surface isn't marked written here.
   if (s->glName == 0 || offset > Size(s) || size > Size(s) - offset) {
      return FALSE;
   }
   if (DSA()) {
      ulvo_glNamedBufferSubData(s->glName, (GLintptr)offset, (GLsizeiptr)size, data);
   } else {
      ulvo_glBufferSubData(Bind(s), (GLintptr)offset, (GLsizeiptr)size, data);
   }
   return TRUE;
}


Bool
GLSurfaceBuffer_Read(GLSurface *s, uint64 offset, uint64 size, void *data)
{
   if (s->glName == 0 || offset > Size(s) || size > Size(s) - offset) {
      return FALSE;
   }
   if (DSA()) {
      ulvo_glGetNamedBufferSubData(s->glName, (GLintptr)offset, (GLsizeiptr)size, data);
   } else {
      ulvo_glGetBufferSubData(Bind(s), (GLintptr)offset, (GLsizeiptr)size, data);
   }
   return TRUE;
}


/*
 * Mappings.
 */

void *
GLSurfaceBuffer_MapRange(GLSurface *s, uint64 offset, uint64 length, uint32 mapFlags)
{
   const uint64 size = Size(s);
   if (s->glName == 0 || offset > size || length > size - offset) {
      return nullptr;
   }
   // This path yields a pointer to the first byte of the range. The glMapBuffer fallback below
   // maps the whole buffer and has to add the offset itself.
   if (glManager.canMapBufferRange) {
      const uint32 access = GLSurfaceBuffer_AccessBits(mapFlags);
      if (DSA()) {
         return ulvo_glMapNamedBufferRange(s->glName, (GLintptr)offset, (GLsizeiptr)length,
                                           access);
      }
      return ulvo_glMapBufferRange(Bind(s), (GLintptr)offset, (GLsizeiptr)length, access);
   }
   const uint32 target = Bind(s);
   const bool read = mapFlags & GLSURFACE_MAP_READ, write = mapFlags & GLSURFACE_MAP_WRITE;
   // glMapBuffer has no discard flag. Respecifying the store with null data drops the old contents
   // instead, so the driver needn't wait for pending use of them. A mapping that also reads must
   // keep the data.
   if (write && !read && (mapFlags & GLSURFACE_MAP_DISCARD_ALL)) {
      ulvo_glBufferData(target, (GLsizeiptr)size, nullptr, GLSurface_BufferUsageHint(s->usage));
   }
   auto *base = static_cast<uint8 *>(
      ulvo_glMapBuffer(target, read && write ? GL_READ_WRITE : write ? GL_WRITE_ONLY
                                                                    : GL_READ_ONLY));
   // A failed mapping must stay null; adding the offset to it would give a pointer that passes the
   // caller's null test.
   return base != nullptr ? base + offset : nullptr;
}


void
GLSurfaceBuffer_Unmap(GLSurface *s)
{
   if (s->glName == 0) {
      return;
   }
   if (DSA()) {
      ulvo_glUnmapNamedBuffer(s->glName);
   } else {
      ulvo_glUnmapBuffer(Bind(s));
   }
}


void *
GLSurfaceBuffer_Map(GLSurface *s, uint32 offset, uint32 length, uint32 mapFlags)
{
   if (s->glName == 0) {
      return nullptr;
   }
   // When everything is discarded, the old contents don't matter and bringing them up to date
   // would be wasted work.
   if (!(mapFlags & GLSURFACE_MAP_DISCARD_ALL)) {
      GLSurface_SyncSubresource(s, 0, 0);
   }
   return GLSurfaceBuffer_MapRange(s, offset, length, mapFlags);
}


// Takes the flags that were given to GLSurfaceBuffer_Map: the write bit decides whether the
// surface is marked as changed.
void
GLSurfaceBuffer_EndMap(GLSurface *s, uint32 mapFlags)
{
   GLSurfaceBuffer_Unmap(s);
   if (mapFlags & GLSURFACE_MAP_WRITE) {
      GLSurface_MarkWritten(s, 0, 0);
   }
}


/*
 * Copies.
 */

Bool
GLSurfaceBuffer_Copy(GLSurface *src, GLSurface *dst, uint64 srcOffset, uint64 dstOffset,
                     uint64 size)
{
   // An empty range counts as outside, so a copy of 0 bytes returns FALSE without touching the GL.
   auto inside = [](uint64 offset, uint64 n, uint64 limit) {
      return n != 0 && offset <= limit && n <= limit - offset;
   };
   if (src->glName == 0 || dst->glName == 0 || !inside(srcOffset, size, Size(src)) ||
       !inside(dstOffset, size, Size(dst))) {
      return FALSE;
   }
   GLSurface_SyncSubresource(src, 0, 0);
   // The destination is synced as well, since bytes outside the copied range keep their value.
   GLSurface_SyncSubresource(dst, 0, 0);
   if (DSA()) {
      ulvo_glCopyNamedBufferSubData(src->glName, dst->glName, (GLintptr)srcOffset,
                                    (GLintptr)dstOffset, (GLsizeiptr)size);
   } else {
      GLState_BindBuffer(GLSTATE_BUFFER_COPY_READ, src->glName);
      GLState_BindBuffer(GLSTATE_BUFFER_COPY_WRITE, dst->glName);
      ulvo_glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, (GLintptr)srcOffset,
                               (GLintptr)dstOffset, (GLsizeiptr)size);
   }
   GLSurface_MarkWritten(dst, 0, 0);
   return TRUE;
}


/*
 * Views with storage of their own: a 1D texture of the buffer's elements.
 */

namespace {

/* The view's storage texture bound on unit 0; its element count, 0 without one. */
uint32
BindViewTexture(GLTextureView *view)
{
   GLSurface *storage = view->storage;
   const uint32 bpe = SVGA3dSurface_GetDesc(view->storageFormat)->bytesPerBlock;
   if (storage == nullptr || storage->glName == 0 || view->surface->glName == 0 || bpe == 0) {
      return 0;
   }
   // Whole elements only: 1000 bytes at 16 bytes each give 62, and the last 8 bytes are left out.
   // The storage's width caps the count.
   const uint32 elements = std::min(view->surface->width / bpe, storage->width);
   ulvo_glActiveTexture(GL_TEXTURE0);
   ulvo_glBindTexture(GL_TEXTURE_1D, storage->glName);
   return elements;
}

} // namespace


void
GLSurfaceBuffer_UploadToView(GLTextureView *view)
{
   const uint32 elements = BindViewTexture(view);
   if (elements == 0) {
      return;
   }
   GLState_SetUnpackLayout(elements, 0);
   GLState_BindBuffer(GLSTATE_BUFFER_PIXEL_UNPACK, view->surface->glName);
   // With a buffer on the pixel-unpack binding the null pointer means offset 0 in that buffer. The
   // binding is cleared afterwards, or later uploads would take their client pointers for offsets.
   ulvo_glTexSubImage1D(GL_TEXTURE_1D, 0, 0, elements, view->glDesc.glFormat, view->glDesc.glType,
                        nullptr);
   GLState_BindBuffer(GLSTATE_BUFFER_PIXEL_UNPACK, 0);
}


void
GLSurfaceBuffer_ReadFromView(GLTextureView *view)
{
   const uint32 elements = BindViewTexture(view);
   if (elements == 0 || (uint64)elements * SVGA3dSurface_GetDesc(view->storageFormat)->bytesPerBlock >
                           view->surface->width) {
      return;
   }
   GLState_SetPackRowLength(elements);
   GLState_BindBuffer(GLSTATE_BUFFER_PIXEL_PACK, view->surface->glName);
   ulvo_glGetTexImage(GL_TEXTURE_1D, 0, view->glDesc.glFormat, view->glDesc.glType, nullptr);
   GLState_BindBuffer(GLSTATE_BUFFER_PIXEL_PACK, 0);
   // Back to 0, the GL default, at which rows are as long as the image being read.
   GLState_SetPackRowLength(0);
}


void
GLSurfaceBuffer_GetStreamOutputState(GLSurface *s, uint8 out[16])
{
   // Collected first, so that the bytes copied out reflect what stream output has recorded for
   // this buffer.
   if (s->u.buf.streamOutput != nullptr) {
      GLStreamOutput_CollectBuffer(s);
   }
   memcpy(out, s->u.buf.streamOutputState, sizeof s->u.buf.streamOutputState);
}


/*
 * The zero buffers: the first filled through the array binding, the
 * second through the element-array binding.
 */

void
GLSurfaceBuffer_CreateZeroBuffers(void)
{
   void *zeros = KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLTRANSIENT, 1, kZeroBufferSize);
   for (uint32 i = 0; i < 2; i++) {
      // Deleting the previous name first lets this run again without leaking the buffers of an
      // earlier call.
      GLState_DeleteBuffer(&zeroBuffers[i]);
      zeroBuffers[i] = GLSurfaceBuffer_CreateName();
      GLSurfaceBuffer_Store(zeroBuffers[i],
                            i == 0 ? GLSTATE_BUFFER_ARRAY : GLSTATE_BUFFER_ELEMENT_ARRAY,
                            kZeroBufferSize, zeros, GL_STATIC_DRAW);
   }
   KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, zeros);
}


void
GLSurfaceBuffer_ReleaseZeroBuffers(void)
{
   GLState_DeleteBuffer(&zeroBuffers[0]);
   GLState_DeleteBuffer(&zeroBuffers[1]);
}


uint32
GLSurfaceBuffer_ZeroBuffer(uint32 which)
{
   return which < 2 ? zeroBuffers[which] : 0;
}
