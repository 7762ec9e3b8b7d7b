/*
 * glBasicTexture.cpp --
 *
 *    GL Basic's surfaces: one GL 2D texture of level 0 only with a
 *    framebuffer object per surface id, their mappings through one staging
 *    buffer, and the chroma planes of YV12 surfaces.
 *
 *    A YV12 surface of W x H is one R8 texture of W x (H * 3 / 2): the Y
 *    plane, then the V and then the U plane of (W / 2) x (H / 2) bytes
 *    each, two chroma rows to a texture row. Before a YV12 surface is
 *    drawn, its chroma is copied out into two textures of their own.
 */

#include <string.h>

#include <algorithm>

#include "glBasicInt.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "svga3dSurface.h"
#include "vm_assert.h"

namespace {

struct FormatTriple {
   GLenum internalFormat, pixelFormat, pixelType;
};

FormatTriple
TripleOf(uint32 format)
{
   const GLenum rgba8 = ulvoExt_GL_ARB_texture_storage.supported ? GL_RGBA8 : GL_RGBA;
   switch (format) {
   case SVGA3D_X8R8G8B8:
   case SVGA3D_A8R8G8B8:
      return { rgba8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV };
   case SVGA3D_R5G6B5:
      return { GL_RGB5, GL_RGB, GL_UNSIGNED_SHORT_5_6_5 };
   case SVGA3D_X1R5G5B5:
      return { GL_RGB5, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV };
   case SVGA3D_A1R5G5B5:
      return { GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV };
   case SVGA3D_UYVY:
   case SVGA3D_YUY2:
      return { GL_RG8, GL_RG, GL_UNSIGNED_BYTE };
   case SVGA3D_R8G8B8A8_UNORM:
      return { GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE };
   case SVGA3D_P8:
   case SVGA3D_YV12:
      return { GL_R8, GL_RED, GL_UNSIGNED_BYTE };
   case SVGA3D_B8G8R8A8_UNORM:
   case SVGA3D_B8G8R8X8_UNORM:
      return { GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV };
   default:
      NOT_REACHED();
   }
}


/* The texture height: the chroma planes sit below the Y plane. */
uint32
TextureHeight(const GLBasicSurface &s)
{
   return GLBasic_IsPlanar(s.format) ? s.height * 3 / 2 : s.height;
}


void
SpecifyTexture(const GLBasicSurface &s, GLenum internalFormat)
{
   ulvo_glTexImage2D(GL_TEXTURE_2D, 0, (GLint)internalFormat, (GLsizei)s.width,
                     (GLsizei)TextureHeight(s), 0, s.pixelFormat, s.pixelType, NULL);
}


bool
AttachAndCheck(const GLBasicSurface &s)
{
   ulvo_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               s.texture, 0);
   return ulvo_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}


/* Nearest texels, the given wrap, no level clamp and no comparison. */
void
SetSampling(GLint wrap)
{
   ulvo_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
   ulvo_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
   ulvo_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
   ulvo_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
   ulvo_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, wrap);
   ulvo_glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_LOD, -1000.0f);
   ulvo_glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_LOD, 1000.0f);
   ulvo_glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_LOD_BIAS, 0.0f);
   ulvo_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
   ulvo_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
}


/* [x, x + w) of [0, limit). */
void
ClipSpan(uint32 &x, uint32 &w, uint32 limit)
{
   x = std::min(x, limit);
   w = std::min(w, limit - x);
}



} // namespace


GLBasicSurface *
GLBasicTexture_Get(KVRSurfaceID sid)
{
   VERIFY(sid < glBasicState.numSurfaces);
   return &glBasicState.surfaces[sid];
}


Bool
GLBasic_IsPlanar(uint32 format)
{
   return (SVGA3dSurface_GetDesc(format)->blockFlags & SVGA3D_BLOCK_PLANAR_YUV) != 0;
}


void
GLBasicTexture_ApplyDefaultSampler(void)
{
   static const GLfloat border[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
   ulvo_glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
   SetSampling(GL_CLAMP);
}


void
GLBasicTexture_SetLevel0Parameters(void)
{
   SetSampling(GL_REPEAT);
   ulvo_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
   ulvo_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
}


uint8 *
GLBasicTexture_GetStagingBuffer(uint32 size)
{
   GLBasicState &s = glBasicState;
   if (size > s.stagingCapacity) {
      uint64 capacity = s.stagingCapacity == 0 ? 1 : s.stagingCapacity;
      while (capacity < size) {
         capacity *= 2;
      }
      VERIFY(capacity <= 0x80000000ull);
      KVRMemMgr_Free(KVRMEMPOOL_GLBASIC, s.staging);
      s.staging = static_cast<uint8 *>(KVRMemMgr_SafeMalloc(KVRMEMPOOL_GLBASIC, capacity));
      s.stagingCapacity = (uint32)capacity;
   }
   return s.staging;
}


Bool
GLBasic_DefineSurface(uint32 sid, uint16, uint32, uint32, uint16, uint32, uint32 format,
                      uint32, uint32, uint32, uint32, SurfaceExtent size, uint32, uint32,
                      void *)
{
   VERIFY(sid < GLBASIC_MAX_SURFACES);
   GLBasicSurface &s = *GLBasicTexture_Get(sid);
   s.width = size.width;
   s.height = size.height;
   s.depth = size.depth;
   s.format = format;
   FormatTriple t = TripleOf(format);
   s.internalFormat = t.internalFormat;
   s.pixelFormat = t.pixelFormat;
   s.pixelType = t.pixelType;
   s.target = GL_TEXTURE_2D;

   ulvo_glGenTextures(1, &s.texture);
   ulvo_glActiveTexture(GL_TEXTURE0);
   ulvo_glBindTexture(GL_TEXTURE_2D, s.texture);
   bool planar = GLBasic_IsPlanar(format);
   if (planar) {
      GLBasic_CreateYV12Info(&s.yv12, s.width, s.height);
   }
   SpecifyTexture(s, s.internalFormat);
   GLBasicTexture_SetLevel0Parameters();

   ulvo_glGenFramebuffers(1, &s.fbo);
   ulvo_glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
   bool complete = AttachAndCheck(s);
   if (!complete && !planar) {
      /* Some hosts cannot draw into every format: fall back to RGBA. */
      ulvo_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
      SpecifyTexture(s, ulvoExt_GL_ARB_texture_storage.supported ? GL_RGBA8 : GL_RGBA);
      complete = AttachAndCheck(s);
   }
   if (!complete) {
      /* A size or format the GL cannot draw into: the surface is refused. */
      Log_Warning("GLBasic: the GL cannot draw into a %ux%u surface of format %u; it is "
                  "refused.\n", s.width, s.height, format);
      GLBasic_DestroySurface(sid);
      return FALSE;
   }
   return TRUE;
}


void
GLBasic_DestroySurface(uint32 sid)
{
   GLBasicSurface &s = *GLBasicTexture_Get(sid);
   if (GLBasic_IsPlanar(s.format)) {
      GLBasic_DestroyYV12Info(&s.yv12);
   }
   s.format = s.width = s.height = s.depth = 0;
   ulvo_glDeleteFramebuffers(1, &s.fbo);
   ulvo_glDeleteTextures(1, &s.texture);
   s.fbo = 0;
   s.texture = 0;
}


/*
 * A GL Basic texture has level 0 only, so only level 0 can be mapped, and
 * the box is clipped to the surface: neither the data pointer nor the
 * unmap's upload can leave the staging buffer.
 */
Bool
GLBasic_MapSurface(const SurfaceImageRef *image, const SurfaceBox *box, uint32 flags,
                   KVRSurfaceMapping *out)
{
   static bool mipRefusalLogged;
   GLBasicSurface &s = *GLBasicTexture_Get(image->sid);

   memset(out, 0, sizeof *out);
   out->ref = *image;
   out->flags = flags;
   if (image->mipmap != 0) {
      if (!mipRefusalLogged) {
         mipRefusalLogged = true;
         Log_Info("GLBasic: GLBasic_MapSurface: Refusing to map mip level %u: only "
                  "level 0 exists.\n", image->mipmap);
      }
      return FALSE;
   }

   SurfaceBox clipped = *box;
   ClipSpan(clipped.x, clipped.w, s.width);
   ClipSpan(clipped.y, clipped.h, s.height);
   ClipSpan(clipped.z, clipped.d, std::max<uint32>(s.depth, 1));
   const bool discard = (flags & KVR_MAP_DISCARD) != 0;
   /*
    * A planar surface is mapped whole, its chroma planes below the Y
    * plane, since its unmap uploads the whole texture from the start of
    * the staging buffer; the data pointer is at the box in the Y plane.
    */
   const bool planar = GLBasic_IsPlanar(s.format);
   const bool boxOnly = discard && !planar;
   SurfaceExtent size = boxOnly ? SurfaceExtent{ clipped.w, clipped.h, clipped.d }
                                : SurfaceExtent{ s.width, s.height, std::max<uint32>(s.depth, 1) };
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(s.format);

   out->image.format = s.format;
   out->image.width = size.width;
   out->image.height = size.height;
   out->image.depth = size.depth;
   out->image.rowPitch = SVGA3dSurface_MinPitch(desc, &size);
   SVGA3dSurface_FillSlicePitch(&out->image);
   out->box = clipped;

   uint32 need = SVGA3dSurface_SurfaceSize(s.format, &size, 1, 1, 1, 0);
   if (planar) {
      /* The unmap uploads the whole texture. */
      SurfaceExtent whole = { s.width, s.height, 1 };
      need = std::max(need, SVGA3dSurface_SurfaceSize(s.format, &whole, 1, 1, 1, 0));
   }
   VERIFY(need != SVGA3D_SIZE_SATURATED);
   uint8 *buffer = GLBasicTexture_GetStagingBuffer(std::max<uint32>(need, 1));

   ulvo_glActiveTexture(GL_TEXTURE0);
   ulvo_glBindTexture(GL_TEXTURE_2D, s.texture);
   if (boxOnly) {
      out->image.data = buffer;
   } else {
      if (!discard) {
         ulvo_glPixelStorei(GL_PACK_ROW_LENGTH, (GLint)s.width);
         ulvo_glPixelStorei(GL_PACK_ALIGNMENT, 1);
         ulvo_glGetTexImage(GL_TEXTURE_2D, 0, s.pixelFormat, s.pixelType, buffer);
         ulvo_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
      }
      /* The Y plane of a planar surface holds one byte a texel. */
      const uint64 texelBytes = planar ? 1 : desc->bytesPerBlock;
      out->image.data = buffer + (uint64)out->image.rowPitch * clipped.y +
                        texelBytes * clipped.x;
   }
   return TRUE;
}


void
GLBasic_UnmapSurface(KVRSurfaceMapping *mapping)
{
   const GLBasicSurface &s = *GLBasicTexture_Get(mapping->ref.sid);
   const SurfaceBox &b = mapping->box;

   if (mapping->image.data == NULL) {
      return;   /* refused */
   }
   ulvo_glActiveTexture(GL_TEXTURE0);
   ulvo_glBindTexture(GL_TEXTURE_2D, s.texture);
   ulvo_glPixelStorei(GL_UNPACK_ROW_LENGTH, (GLint)mapping->image.width);
   ulvo_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
   if (GLBasic_IsPlanar(s.format)) {
      ulvo_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (GLsizei)s.width,
                           (GLsizei)TextureHeight(s), s.pixelFormat, s.pixelType,
                           glBasicState.staging);
   } else if (b.w != 0 && b.h != 0) {
      ulvo_glTexSubImage2D(GL_TEXTURE_2D, 0, (GLint)b.x, (GLint)b.y, (GLsizei)b.w,
                           (GLsizei)b.h, s.pixelFormat, s.pixelType, mapping->image.data);
   }
   ulvo_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}


void
GLBasic_CreateYV12Info(GLBasicYV12Planes *planes, uint32 width, uint32 height)
{
   if (planes->created) {
      return;
   }
   uint64 bytes = (uint64)(width >> 1) * (height >> 1);
   ulvo_glGenBuffers(1, &planes->pixelBuffer);
   ulvo_glGenTextures(1, &planes->uTexture);
   ulvo_glGenTextures(1, &planes->vTexture);
   planes->uData = static_cast<uint8 *>(
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLBASIC, std::max<uint64>(bytes, 1), 1));
   planes->vData = static_cast<uint8 *>(
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLBASIC, std::max<uint64>(bytes, 1), 1));
   planes->created = 1;
}


void
GLBasic_DestroyYV12Info(GLBasicYV12Planes *planes)
{
   if (!planes->created) {
      return;
   }
   KVRMemMgr_Free(KVRMEMPOOL_GLBASIC, planes->uData);
   KVRMemMgr_Free(KVRMEMPOOL_GLBASIC, planes->vData);
   ulvo_glDeleteBuffers(1, &planes->pixelBuffer);
   ulvo_glDeleteTextures(1, &planes->uTexture);
   ulvo_glDeleteTextures(1, &planes->vTexture);
   memset(planes, 0, sizeof *planes);
}


void
CopyUVDataYV12(const GLBasicSurface *surface)
{
   const GLBasicYV12Planes &p = surface->yv12;
   const uint32 w = surface->width;
   const uint32 h = surface->height;
   const uint32 plane = (w >> 1) * (h >> 1);
   SurfaceExtent extent = { w, h, 1 };

   ulvo_glActiveTexture(GL_TEXTURE0);
   ulvo_glBindTexture(GL_TEXTURE_2D, surface->texture);
   ulvo_glBindBuffer(GL_PIXEL_PACK_BUFFER, p.pixelBuffer);
   ulvo_glBufferData(GL_PIXEL_PACK_BUFFER,
                     SVGA3dSurface_SurfaceSize(surface->format, &extent, 1, 1, 1, 0), NULL,
                     GL_DYNAMIC_READ);
   ulvo_glPixelStorei(GL_PACK_ROW_LENGTH, (GLint)w);
   ulvo_glPixelStorei(GL_PACK_ALIGNMENT, 1);
   ulvo_glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, NULL);
   ulvo_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
   const uint8 *mapped = static_cast<const uint8 *>(
      ulvo_glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY));
   if (mapped == NULL) {
      Log_Warning("%s GPU mapping failed\n", "CopyUVDataYV12");
   } else {
      memcpy(p.vData, mapped + (uint64)w * h, plane);
      memcpy(p.uData, mapped + (uint64)w * h + plane, plane);
      ulvo_glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
   }
   ulvo_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}


void
UpdateTextureYV12(uint32 pixelBuffer, uint32 texture, uint32 width, uint32 height,
                  const uint8 *data)
{
   const uint32 w = width >> 1;
   const uint32 h = height >> 1;

   ulvo_glBindTexture(GL_TEXTURE_2D, texture);
   GLBasicTexture_ApplyDefaultSampler();
   ulvo_glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, (GLsizei)w, (GLsizei)h, 0, GL_RED,
                     GL_UNSIGNED_BYTE, NULL);
   ulvo_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pixelBuffer);
   ulvo_glBufferData(GL_PIXEL_UNPACK_BUFFER, (GLsizeiptr)w * h, NULL, GL_DYNAMIC_DRAW);
   ulvo_glPixelStorei(GL_UNPACK_ROW_LENGTH, (GLint)w);
   ulvo_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
   uint8 *mapped = static_cast<uint8 *>(ulvo_glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY));
   if (mapped == NULL) {
      Log_Warning("%s GPU mapping failed\n", "UpdateTextureYV12");
   } else {
      memcpy(mapped, data, (size_t)w * h);
      ulvo_glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
      ulvo_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (GLsizei)w, (GLsizei)h, GL_RED,
                           GL_UNSIGNED_BYTE, NULL);
   }
   ulvo_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
   ulvo_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}
