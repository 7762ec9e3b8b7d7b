/*
 * GLSurface.cpp --
 *
 *    Creation and destruction of the GL renderer's surfaces and the host
 *    operations that define, destroy and describe guest surfaces. A
 *    surface whose storage cannot be made is not created at all: its id
 *    stays undefined, and every operation that names it does nothing.
 */

#include "GLTextureView.h"
#include "GLManager.h"
#include "GLManagerUtil.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "vm_assert.h"

namespace {

// Set at the first clamped YV12 height, so the message is logged once and not for each such
// surface.
bool yv12Clamped;

// NotMade lets the caller fall back to a texture, while OutOfMemory makes it give up on the
// surface.
enum class Staging { Made, NotMade, OutOfMemory };

/* Keeps the surface in a staging buffer when the GL lets it. */
Staging
TryCreateStagingPBO(GLSurface *surface)
{
   uint8 shift = 0;
   if (!GLSurface_StagingAllowed(surface, &shift)) {
      return Staging::NotMade;
   }
   // Errors left by earlier calls would otherwise be taken for a failure of the allocation below.
   GLSurface_ClearGLErrors();
   surface->u.staging.blockShift = shift;
   const uint64 size = GLSurface_StagingSize(surface, surface->numMipLevels);
   surface->glName = GLSurfaceBuffer_CreateName();
   if (surface->glName != 0) {
      // Usage 5 gets an unpack buffer, from which the GL reads pixels for uploads; other usages
      // get a pack buffer, into which it writes pixels for readback. The storage hint below
      // follows the same split.
      const uint32 index =
         surface->usage == 5 ? GLSTATE_BUFFER_PIXEL_UNPACK : GLSTATE_BUFFER_PIXEL_PACK;
      surface->u.staging.size = size;
      surface->u.staging.bindingIndex = (uint8)index;
      surface->u.staging.target = (uint16)glBufferBindingCache.entries[index].target;
      surface->glFlags |= GLSURFACE_STAGING;
      GLSurfaceBuffer_Store(surface->glName, index, size, nullptr,
                            surface->usage == 5 ? GL_STREAM_DRAW : GL_STREAM_READ);
      GLenum error = ulvo_glGetError();
      if (error == GL_NO_ERROR) {
         return Staging::Made;
      }
      // Undoes the name and the flag, so that a surface falling back to a texture doesn't go on as
      // a staging buffer.
      GLState_DeleteBuffer(&surface->glName);
      surface->glFlags &= ~GLSURFACE_STAGING;
      if (error == GL_OUT_OF_MEMORY) {
         Log_Warning("GLRenderer: GL_OUT_OF_MEMORY trying to allocate staging-texture.\n");
         return Staging::OutOfMemory;
      }
   }
   surface->u.staging = {};
   return Staging::NotMade;
}


// Decides how a compressed volume is stored. Class 1 stays a real volume if the GL has the VTC
// extension and becomes a 2D array if not, class 2 is stored as an array regardless, and other
// formats get neither flag. GLSurface_Target later picks the texture target from the result.
void
SetVolumeFlags(GLSurface *surface)
{
   surface->glFlags &= ~(GLSURFACE_VOLUME_AS_ARRAY | GLSURFACE_NATIVE_VTC);
   switch (GLSurface_VolumeCompressionClass(surface->format)) {
   case 1:
      surface->glFlags |= ulvoExt_GL_NV_texture_compression_vtc.supported
                             ? GLSURFACE_NATIVE_VTC
                             : GLSURFACE_VOLUME_AS_ARRAY;
      break;
   case 2:
      surface->glFlags |= GLSURFACE_VOLUME_AS_ARRAY;
      break;
   default:
      break;
   }
}

} // namespace


// The loop is bounded because a GL without a usable context can report an error on every call,
// which would never let it end.
void
GLSurface_ClearGLErrors(void)
{
   for (int i = 0; i < 64 && ulvo_glGetError() != GL_NO_ERROR; i++) {
   }
}


// Builds the surface and its storage but doesn't enter it in the surface table; that is left to
// the caller, who owns the result. Null means the storage could not be made and the partly built
// surface has been destroyed again.
GLSurface *
GLSurface_CreateSurface(uint32 sid, uint32 format, uint32 kind, uint32 usage,
                        uint32 bindFlags, uint32 miscFlags, uint32 numMipLevels,
                        uint32 sampleCount, uint32 samplePattern, uint32 width,
                        uint32 height, uint32 depth, uint32 arraySize, uint32 stride)
{
   auto *surface =
      static_cast<GLSurface *>(KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLSURFACE, 1, sizeof(GLSurface)));

   // The limit is applied only once maxTextureSize is known. The clamped height replaces the
   // requested one for everything that follows, including the storage size.
   if (format == SVGA3D_YV12 && glManager.maxTextureSize != 0) {
      uint32 clamped = GLSurface_ClampYV12Height(height, glManager.maxTextureSize);
      if (clamped != height && !yv12Clamped) {
         yv12Clamped = true;
         Log_Info(GLSURFACE_YV12_CLAMP_MSG, "GLSurface_CreateSurface");
      }
      height = clamped;
   }

   // The casts narrow without checking. GLSurface_HostDefine has already refused mip counts above
   // 0xFF and array sizes above 0xFFFF; another caller has to keep to the same limits.
   surface->sid = sid;
   surface->format = (uint8)format;
   surface->kind = (uint8)kind;
   surface->usage = (uint8)usage;
   surface->bindFlags = (uint16)bindFlags;
   surface->miscFlags = (uint16)miscFlags;
   surface->numMipLevels = (uint8)numMipLevels;
   surface->arraySize = (uint16)arraySize;
   surface->width = width;
   surface->height = height;
   surface->depth = depth;

   // The depth-stencil bind flag is ignored for volumes, which keep their plain format.
   const bool depthBound =
      kind != GLSURFACE_KIND_VOLUME && (bindFlags & GLSURFACE_BIND_DEPTH_STENCIL);
   surface->storageFormat = (uint8)GLSurface_StorageFormat(format, depthBound);
   GLManagerUtil_GetFormatDesc(format == SVGA3D_NV12 ? (uint32)SVGA3D_R8_UNORM : format,
                               depthBound ? GLMANAGER_FORMAT_DEPTH_STENCIL
                                          : GLMANAGER_FORMAT_PLAIN,
                               (miscFlags & (GLSURFACE_MISC_MULTISAMPLE | GLSURFACE_MISC_BIT6)) != 0,
                               &surface->glDesc);

   bool ok;
   if (kind == GLSURFACE_KIND_BUFFER) {
      GLSurfaceBufferInfo &buf = surface->u.buf;
      // A new buffer has no open segment. The null streamOutput makes the collect and detach
      // functions return early, and stream 0xFF fails the range test in GLStreamOutput_DrawAuto.
      buf.streamOutput = nullptr;
      buf.segmentQuery = 0xFFFFFFFF;
      buf.segmentMode = 0x0500;
      buf.segmentStream = 0xFF;
      buf.segmentStride = 0;
      buf.stride = stride;
      // The index selects an entry of glBufferBindingCache, and the GL target is taken from that
      // entry so the two agree.
      buf.bindingIndex = (uint8)GLSurface_BufferBindingIndex(usage, bindFlags, miscFlags);
      buf.target = (uint16)glBufferBindingCache.entries[buf.bindingIndex].target;
      ok = GLSurfaceBuffer_Allocate(surface);
   } else {
      if (kind == GLSURFACE_KIND_VOLUME) {
         SetVolumeFlags(surface);
      } else if (kind != GLSURFACE_KIND_1D && kind != GLSURFACE_KIND_2D &&
                 kind != GLSURFACE_KIND_CUBE) {
         NOT_REACHED();
      }
      if (miscFlags & GLSURFACE_MISC_MULTISAMPLE) {
         surface->u.tex.sampleCount = sampleCount;
         surface->u.tex.samplePattern = samplePattern;
      }
      switch (TryCreateStagingPBO(surface)) {
      case Staging::Made:
         ok = true;
         break;
      case Staging::OutOfMemory:
         ok = false;
         break;
      default:
         // Set before the allocation, so that after a failure GLSurface_Destroy takes the texture
         // path to release what was made.
         surface->glFlags |= GLSURFACE_TEXTURE_BACKED;
         ok = GLSurfaceTexture_Allocate(surface);
         break;
      }
   }
   if (!ok) {
      GLSurface_Destroy(surface);
      return nullptr;
   }
   return surface;
}


// Accepts null and surfaces that are only partly built. It doesn't touch the surface table, so a
// surface that is registered has to be taken out first, as GLSurface_HostDestroy does.
void
GLSurface_Destroy(GLSurface *surface)
{
   if (surface == nullptr) {
      return;
   }
   // Views and framebuffers that refer to the surface go before its storage, so none of them is
   // left naming a deleted GL object.
   GLTextureView_RemoveSurface(surface);
   if (surface->fboRefCount != 0) {
      GLFBO_RemoveSurface(surface);
   }
   // The flag decides, not the kind: a staging surface has a texture kind but lives in a buffer
   // object.
   if (surface->glFlags & GLSURFACE_TEXTURE_BACKED) {
      GLSurfaceTexture_Release(surface);
   } else {
      GLSurfaceBuffer_Release(surface);
   }
   KVRMemMgr_Free(KVRMEMPOOL_GLSURFACE, surface->trackOwner);
   KVRMemMgr_Free(KVRMEMPOOL_GLSURFACE, surface->trackGeneration);
   KVRMemMgr_Free(KVRMEMPOOL_GLSURFACE, surface);
}


/*
 * Host operations.
 */

void
GLSurface_TableClear(void)
{
   for (uint32 sid = 0; sid < GLSurface_TableSize(); sid++) {
      GLSurface_HostDestroy(sid);
   }
   // The table goes last, because each GLSurface_HostDestroy looks its surface up there.
   GLSurface_TableFree();
}


void
GLSurface_HostDefine(uint32 sid, uint32 format, uint32 kind, uint32 usage, uint16 bindFlags,
                     uint16 miscFlags, uint32 numMipLevels, uint32 sampleCount,
                     uint32 samplePattern, uint32 qualityLevel, uint32 width, uint32 height,
                     uint32 depth, uint32 arraySize, uint32 stride, void *backing)
{
   (void)qualityLevel;
   (void)backing;
   // Adding in 64 bits keeps id 0xFFFFFFFF from wrapping to 0 and passing the test.
   if ((uint64)sid + 1 >= GLMANAGER_SURFACE_TABLE_ENTRIES) {
      Log_Warning("GLRenderer: surface id %u is out of range; it stays undefined.\n", sid);
      return;
   }
   // Runs before the checks on the new description, so a refused redefinition leaves the id
   // undefined and not naming the old surface.
   GLSurface_HostDestroy(sid);
   if (!GLManagerUtil_FormatKnown(format)) {
      Log_Warning("GLRenderer: surface %u has format %u, which the renderer does not know; "
                  "it stays undefined.\n", sid, format);
      return;
   }
   if (kind > GLSURFACE_KIND_CUBE) {
      Log_Warning("GLRenderer: surface %u has kind %u, which the renderer does not know; "
                  "it stays undefined.\n", sid, kind);
      return;
   }
   const uint64 subresources = GLSurface_SubresourcesOf(numMipLevels, depth, arraySize);
   // Besides the subresource limit, this makes sure that both counts fit the 8-bit and 16-bit
   // fields they are stored in.
   if (numMipLevels > 0xFF || arraySize > 0xFFFF ||
       subresources > GLSURFACE_MAX_SUBRESOURCES) {
      Log_Warning("GLRenderer: surface %u has %u mips of %u layers and depth %u, more "
                  "subresources than the renderer keeps; it stays undefined.\n", sid,
                  numMipLevels, arraySize, depth);
      return;
   }
   GLSurface *surface =
      GLSurface_CreateSurface(sid, format, kind, usage, bindFlags, miscFlags, numMipLevels,
                              sampleCount, samplePattern, width, height, depth, arraySize,
                              stride);
   if (surface == nullptr) {
      Log_Warning("GLRenderer: surface %u could not be created; it stays undefined.\n", sid);
      return;
   }
   // The surface is entered only when complete, so a lookup never finds one without storage.
   GLSurface_TableSet(sid, surface);
}


void
GLSurface_HostDestroy(uint32 sid)
{
   GLSurface *surface = GLSurface_Lookup(sid);
   if (surface != nullptr) {
      // The entry is cleared first, so that nothing called during the destruction can find the
      // dying surface by its id.
      GLSurface_TableSet(sid, nullptr);
      GLSurface_Destroy(surface);
   }
}


uint32
GLSurface_HostGetKind(uint32 sid)
{
   GLSurface *surface = GLSurface_Lookup(sid);
   // An undefined id answers 0, without a log message.
   return surface != nullptr ? surface->kind : 0;
}


void
GLSurface_Zero(GLSurface *surface)
{
   // Staging surfaces take the buffer path along with plain buffers.
   if (surface->glFlags & GLSURFACE_TEXTURE_BACKED) {
      GLSurfaceTextureZeroImage(surface);
   } else {
      GLSurfaceBuffer_Zero(surface);
   }
}


/*
 * GL targets.
 */

Bool
GLSurface_IsMultisampled(const GLSurface *surface)
{
   // The backing is tested first because u.tex describes only texture-backed surfaces; buffers and
   // staging surfaces use other members of u.
   return (surface->glFlags & GLSURFACE_TEXTURE_BACKED) && surface->u.tex.sampleCount != 0;
}


uint32
GLSurface_Target(const GLSurface *surface)
{
   // A volume stored as layers has to be bound as a 2D array, although its kind still says volume.
   if (surface->glFlags & GLSURFACE_VOLUME_AS_ARRAY) {
      return GL_TEXTURE_2D_ARRAY;
   }
   return GlMapTextureTarget(surface->kind, surface->arraySize, GLSurface_IsMultisampled(surface));
}


uint32
GLSurface_TextureTarget(const GLSurface *surface, uint32 face)
{
   if (!(surface->glFlags & GLSURFACE_VOLUME_AS_ARRAY) && surface->kind == GLSURFACE_KIND_CUBE) {
      // The six face targets are consecutive, so face 4 is GL_TEXTURE_CUBE_MAP_POSITIVE_X + 4. A
      // face above 5 is taken as face 0, which keeps the result a valid face target.
      return GL_TEXTURE_CUBE_MAP_POSITIVE_X + (face > 5 ? 0 : face);
   }
   return GLSurface_Target(surface);
}
