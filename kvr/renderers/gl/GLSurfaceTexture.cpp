/*
 * GLSurfaceTexture.cpp --
 *
 *    The textures behind texture-backed surfaces: allocation for every
 *    kind, array size, mip count and sample count, the parameters every
 *    surface texture carries, uploads of client boxes, whole-level and box
 *    read-backs, zeroing and the resource LOD clamp.
 *
 *    Two formats are kept in adjusted shapes: YV12 as one 8-bit texture of
 *    1.5 times the height (luma, then the two chroma planes), YUY2 as a
 *    texture of half the width. NV12 is a luma texture of the full size
 *    and an R8G8 chroma texture of half the width and height.
 */

#include <algorithm>
#include <cmath>
#include <cstring>

#include "GLTextureView.h"
#include "GLManager.h"
#include "GLManagerUtil.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "vm_assert.h"

namespace {

// The chroma half of an NV12 surface is always described by this table entry, not by the surface's
// own glDesc, which covers the luma texture. Allocation, parameters, uploads and read-backs must
// agree on it.
const SurfaceFormatDesc &
ChromaDesc(void)
{
   return g_defaultSurfaceFormatDescTable[SVGA3D_R8G8_UNORM];
}


/* One level of a texture without texture storage. */
void
TexImageLevel(uint32 target, uint32 level, const GLSurface *s, const SurfaceFormatDesc &d,
              SurfaceExtent e, uint32 layers)
{
   // The null data pointers below reserve memory without filling it. That holds only while no
   // pixel-unpack buffer is bound, because with one bound GL takes null as offset 0 and copies
   // from the buffer. The caller unbinds it first.
   const GLint internal = (GLint)d.glInternalFormat;
   switch (target) {
   case GL_TEXTURE_1D:
      ulvo_glTexImage1D(target, level, internal, e.width, 0, d.glFormat, d.glType, nullptr);
      break;
   case GL_TEXTURE_2D:
      ulvo_glTexImage2D(target, level, internal, e.width, e.height, 0, d.glFormat, d.glType,
                        nullptr);
      break;
   case GL_TEXTURE_CUBE_MAP:
      // glTexImage2D defines one cube face per call, so the six faces are walked through their
      // consecutive enums. The storage path needs no such loop, since glTexStorage2D on the cube
      // target reserves the six faces together.
      for (uint32 face = 0; face < 6; face++) {
         ulvo_glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, level, internal, e.width,
                           e.height, 0, d.glFormat, d.glType, nullptr);
      }
      break;
   case GL_TEXTURE_1D_ARRAY:
      // The second dimension of a 1D array texture is its layer count, so it comes from arraySize
      // and does not shrink from one mip level to the next.
      ulvo_glTexImage2D(target, level, internal, e.width, s->arraySize, 0, d.glFormat,
                        d.glType, nullptr);
      break;
   case GL_TEXTURE_2D_ARRAY:
   case GL_TEXTURE_CUBE_MAP_ARRAY:
      // The layer count is passed separately from the extent because it is the same at each level,
      // while width and height shrink.
      ulvo_glTexImage3D(target, level, internal, e.width, e.height, layers, 0, d.glFormat,
                        d.glType, nullptr);
      break;
   case GL_TEXTURE_3D:
      ulvo_glTexImage3D(target, level, internal, e.width, e.height, e.depth, 0, d.glFormat,
                        d.glType, nullptr);
      break;
   default:
      break;
   }
}


/* All levels at once with texture storage. */
void
TexStorage(uint32 target, const GLSurface *s, uint32 internal, SurfaceExtent e, uint32 layers)
{
   // A surface with no recorded mip levels still gets one, because GL rejects storage of zero
   // levels.
   const GLsizei levels = std::max<uint32>(1, s->numMipLevels);
   switch (target) {
   case GL_TEXTURE_1D:
      ulvo_glTexStorage1D(target, levels, internal, e.width);
      break;
   case GL_TEXTURE_2D:
   case GL_TEXTURE_CUBE_MAP:
      ulvo_glTexStorage2D(target, levels, internal, e.width, e.height);
      break;
   case GL_TEXTURE_1D_ARRAY:
      ulvo_glTexStorage2D(target, levels, internal, e.width, s->arraySize);
      break;
   case GL_TEXTURE_2D_ARRAY:
   case GL_TEXTURE_CUBE_MAP_ARRAY:
      ulvo_glTexStorage3D(target, levels, internal, e.width, e.height, layers);
      break;
   case GL_TEXTURE_3D:
      ulvo_glTexStorage3D(target, levels, internal, e.width, e.height, e.depth);
      break;
   default:
      break;
   }
}


// Multisample textures have exactly one level, so no level is passed anywhere. Storage is
// immutable when the extension allows it and falls back to glTexImage otherwise; the caller
// records the same choice in u.tex.immutable. The closing GL_TRUE asks for fixed sample locations,
// the same for each texel.
void
AllocateMultisample(uint32 target, const GLSurface *s)
{
   const uint32 internal = s->glDesc.glInternalFormat;
   const bool array = target == GL_TEXTURE_2D_MULTISAMPLE_ARRAY;
   const GLsizei samples = (GLsizei)s->u.tex.sampleCount;
   if (ulvoExt_GL_ARB_texture_storage_multisample.supported) {
      if (array) {
         ulvo_glTexStorage3DMultisample(target, samples, internal, s->width, s->height,
                                        s->arraySize, GL_TRUE);
      } else {
         ulvo_glTexStorage2DMultisample(target, samples, internal, s->width, s->height,
                                        GL_TRUE);
      }
   } else if (array) {
      ulvo_glTexImage3DMultisample(target, samples, internal, s->width, s->height,
                                   s->arraySize, GL_TRUE);
   } else {
      ulvo_glTexImage2DMultisample(target, samples, internal, s->width, s->height, GL_TRUE);
   }
}


/* Layers of a 2D array texture: a volume kept as an array has its slices. */
uint32
ArrayLayers(const GLSurface *s)
{
   // A volume kept as an array, say 64x64x8, is allocated with 8 layers. YUY2 is excluded and uses
   // arraySize even with the flag set.
   return (s->glFlags & GLSURFACE_VOLUME_AS_ARRAY) && s->format != SVGA3D_YUY2 ? s->depth
                                                                                : s->arraySize;
}

} // namespace


/*
 * Allocation and release.
 */

Bool
GLSurfaceTexture_Allocate(GLSurface *s)
{
   // Success is judged by reading the GL error after the allocation calls, on both the storage and
   // the glTexImage path. The luma texture is bound again after each detour to the chroma texture,
   // because the parameter calls at the end act on whatever is bound.
   const uint32 target = GLSurface_Target(s);
   const bool nv12 = s->format == SVGA3D_NV12;
   const bool multisampled = GLSurface_IsMultisampled(s);
   // GL keeps an error until it is read. One left over from earlier work would be taken for a
   // failed allocation further down.
   GLSurface_ClearGLErrors();
   ulvo_glGenTextures(1, &s->glName);
   if (s->glName == 0) {
      Log_Warning("GLSurfaceTexture: Failed to allocate GL texture object.\n");
      return FALSE;
   }
   // Every kind but the cube gets this flag; a cube gets it only where the driver quirk table
   // permits pixel buffers with cube maps.
   s->u.tex.partialFaceReads =
      s->kind != GLSURFACE_KIND_CUBE || glManager.quirks.cubeMapPboAllowed;
   if (nv12) {
      ulvo_glGenTextures(1, &s->u.tex.chromaName);
      if (s->u.tex.chromaName == 0) {
         Log_Warning("GLSurfaceTexture: Failed to allocate GL texture object.\n");
         // The luma name was already generated, so it is given back here and zeroed. A failed call
         // leaves no half-built NV12 pair behind.
         ulvo_glDeleteTextures(1, &s->glName);
         s->glName = 0;
         return FALSE;
      }
   }
   GLSurfaceTexture_Bind(s);

   GLenum error = GL_NO_ERROR;
   if (multisampled) {
      s->u.tex.immutable = ulvoExt_GL_ARB_texture_storage_multisample.supported;
      AllocateMultisample(target, s);
      error = ulvo_glGetError();
   } else if (!ulvoExt_GL_ARB_texture_storage.supported) {
      s->u.tex.immutable = 0;
      // With an unpack buffer bound, the null pointers given to glTexImage would mean offset 0 in
      // that buffer instead of no data.
      GLState_BindBuffer(GLSTATE_BUFFER_PIXEL_UNPACK, 0);
      for (uint32 level = 0; level < std::max<uint32>(1, s->numMipLevels); level++) {
         SurfaceExtent e = GLSurface_TextureLevelSize(s, level);
         TexImageLevel(target, level, s, s->glDesc, e, ArrayLayers(s));
         if (nv12) {
            ulvo_glBindTexture(target, s->u.tex.chromaName);
            // Chroma is half the luma size at each level but never below one texel: a 6x2 luma
            // level has 3x1 chroma, and a 1x1 level still has 1x1.
            SurfaceExtent c = { std::max(1u, e.width / 2), std::max(1u, e.height / 2), 1 };
            TexImageLevel(target, level, s, ChromaDesc(), c, ArrayLayers(s));
            ulvo_glBindTexture(target, s->glName);
         }
         // The error is read after each level so that the log can name the level and size that
         // failed. The loop stops there, and the error value carries the failure to the common
         // exit.
         error = ulvo_glGetError();
         if (error != GL_NO_ERROR) {
            Log_Warning("%s: glTexImage failed on image (%p, %u). format=%u "
                        "glInternalFormat=%u glFormat=%u glType=%u size=%ux%ux%u error=%u\n",
                        __func__, (void *)s, level, s->format, s->glDesc.glInternalFormat,
                        s->glDesc.glFormat, s->glDesc.glType, e.width, e.height, e.depth,
                        error);
            break;
         }
      }
   } else {
      s->u.tex.immutable = 1;
      // Only the size of level 0 is needed, as GL derives the smaller levels of immutable storage
      // itself.
      SurfaceExtent e = GLSurface_TextureLevelSize(s, 0);
      TexStorage(target, s, s->glDesc.glInternalFormat, e, ArrayLayers(s));
      if (nv12) {
         ulvo_glBindTexture(target, s->u.tex.chromaName);
         SurfaceExtent c = { std::max(1u, e.width / 2), std::max(1u, e.height / 2), 1 };
         TexStorage(target, s, ChromaDesc().glInternalFormat, c, ArrayLayers(s));
         ulvo_glBindTexture(target, s->glName);
      }
      error = ulvo_glGetError();
   }

   if (error == GL_NO_ERROR) {
      // Chroma has its own swizzle and is never sRGB, so it gets its own parameter call. Luma must
      // be bound again before the next call, or the luma settings would land on the chroma
      // texture.
      if (nv12) {
         ulvo_glBindTexture(target, s->u.tex.chromaName);
         GLSurfaceTexture_SetParameters(target, 0, s->numMipLevels, FALSE, FALSE,
                                        SVGA3D_R8G8_UNORM, ChromaDesc().swizzle);
         ulvo_glBindTexture(target, s->glName);
      }
      GLSurfaceTexture_SetParameters(target, 0, s->numMipLevels, s->glDesc.srgbInternal,
                                     multisampled, s->storageFormat, s->glDesc.swizzle);
      return TRUE;
   }

   // Any error ends here, including one from a middle level. Both names are deleted and zeroed,
   // because a zero glName is how the other functions recognise a surface without a texture.
   ulvo_glDeleteTextures(1, &s->glName);
   if (s->u.tex.chromaName != 0) {
      ulvo_glDeleteTextures(1, &s->u.tex.chromaName);
   }
   s->glName = 0;
   s->u.tex.chromaName = 0;
   Log_Warning("%s: ** FAILED **, glError(%u) dim(%u) format(%u).\n", __func__, error, s->kind,
               s->format);
   // Only running out of memory is reported as FALSE. After any other GL error the result is TRUE
   // while glName is 0, so TRUE alone does not prove that a texture exists.
   if (error == GL_OUT_OF_MEMORY) {
      Log_Warning("GLRenderer: GL_OUT_OF_MEMORY trying to allocate texture.\n");
      return FALSE;
   }
   return TRUE;
}


// Works on the texture currently bound to target on the active unit, so the caller binds it first.
// Each setting depends on a capability flag in glManager, and the storage format decides between
// depth, stencil and colour handling.
void
GLSurfaceTexture_SetParameters(uint32 target, uint32 baseLevel, uint32 levelCount, Bool srgb,
                               Bool multisampled, uint32 storageFormat, const uint32 *swizzle)
{
   /*
    * A multisample texture has one level and no sampling state, but its
    * swizzle and depth-stencil mode are texture state like any other's.
    */
   const bool multisampleTarget =
      target == GL_TEXTURE_2D_MULTISAMPLE || target == GL_TEXTURE_2D_MULTISAMPLE_ARRAY;
   if (!multisampleTarget) {
      ulvo_glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, (GLint)baseLevel);
      // The maximum level is an inclusive index: 5 levels give 4. A count of 0 is skipped because
      // it would give -1, which GL rejects.
      if (!glManager.quirks.textureViewMaxLevelWorks && levelCount > 0) {
         ulvo_glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, (GLint)levelCount - 1);
      }
   }
   // A null swizzle leaves the texture's current channel mapping in place.
   if (glManager.textureSwizzle && swizzle != nullptr) {
      GLint rgba[4] = { (GLint)swizzle[0], (GLint)swizzle[1], (GLint)swizzle[2],
                        (GLint)swizzle[3] };
      ulvo_glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, rgba);
   }
   const bool stencil =
      glManager.stencilTexturing &&
      (storageFormat == SVGA3D_X24_G8_UINT || storageFormat == SVGA3D_X32_G8X24_UINT);
   const bool depth = (SVGA3dSurface_GetDesc(storageFormat)->blockFlags & SVGA3D_BLOCK_DEPTH) != 0;
   /*
    * A compatibility context reads a depth or stencil texture through its
    * depth mode, luminance by default: the value would fill red, green and
    * blue alike.
    */
   if ((depth || stencil) && glManager.compatProfile && !multisampleTarget) {
      ulvo_glTexParameteri(target, GL_DEPTH_TEXTURE_MODE, GL_RED);
   }
   // A packed depth-stencil texture can be sampled for only one of its two parts at a time. For
   // these two formats it is switched from the default depth to the stencil index.
   if (stencil) {
      ulvo_glTexParameteri(target, GL_DEPTH_STENCIL_TEXTURE_MODE, GL_STENCIL_INDEX);
   }
   // Lookups then return the stored sRGB values without converting them to linear. This is
   // sampling state, which multisample targets do not have, hence both tests.
   if (glManager.srgbDecode && srgb && !multisampled && !multisampleTarget) {
      ulvo_glTexParameteri(target, GL_TEXTURE_SRGB_DECODE_EXT, GL_SKIP_DECODE_EXT);
   }
}


// Leaves texture unit 0 active with the surface bound to it. The functions here that call
// glTexParameter, glTexSubImage or glGetTexImage depend on that. For NV12 it binds the luma
// texture.
void
GLSurfaceTexture_Bind(const GLSurface *surface)
{
   ulvo_glActiveTexture(GL_TEXTURE0);
   ulvo_glBindTexture(GLSurface_Target(surface), surface->glName);
}


// If the image check fails or the surface is not texture-backed, the unit keeps its previous
// binding. A null sampler pointer likewise leaves the unit's sampler alone, while a pointer to 0
// unbinds it.
void
GLSurfaceTexture_BindUnit(uint32 unit, const SurfaceImageRef *ref, const uint32 *sampler)
{
   const GLSurface *s = GLSurface_CheckImage(__func__, ref, nullptr);
   if (s == nullptr || !(s->glFlags & GLSURFACE_TEXTURE_BACKED)) {
      return;
   }
   ulvo_glActiveTexture(GL_TEXTURE0 + unit);
   ulvo_glBindTexture(GLSurface_Target(s), s->glName);
   if (sampler != nullptr) {
      ulvo_glBindSampler(unit, *sampler);
   }
   // Unit 0 is made active again because code such as UploadChroma calls glBindTexture without
   // choosing a unit.
   ulvo_glActiveTexture(GL_TEXTURE0);
}


GLSurface *
GLSurfaceTexture_GetCompanion(GLSurface *s)
{
   if (s->u.tex.companion == nullptr) {
      s->u.tex.companion = GLSurface_CreateSurface(
         GLSURFACE_INTERNAL_SID, s->format, s->kind, s->usage, s->bindFlags,
         s->miscFlags & ~GLSURFACE_MISC_MULTISAMPLE, s->numMipLevels, 0, 0, s->width, s->height,
         s->depth, 1, 0);
   }
   return s->u.tex.companion;
}


// Drops the GL names and the owned companion and clears each field, so a second call has no name
// left to delete and the next GLSurfaceTexture_GetCompanion builds a new one.
void
GLSurfaceTexture_Release(GLSurface *surface)
{
   if (surface->glName != 0) {
      ulvo_glDeleteTextures(1, &surface->glName);
      surface->glName = 0;
   }
   if (surface->u.tex.chromaName != 0) {
      ulvo_glDeleteTextures(1, &surface->u.tex.chromaName);
      surface->u.tex.chromaName = 0;
   }
   GLSurface_Destroy(surface->u.tex.companion);
   surface->u.tex.companion = nullptr;
}


/*
 * Uploads.
 */

namespace {

/* One box of one image of a non-planar format, from memory. */
void
SubImage(const GLSurface *s, uint32 faceOrLayer, uint32 mip, uint32 layers,
         const SurfaceExtent &texels, uint32 x, uint32 y, uint32 z, const uint8 *data,
         uint32 format, uint32 type, uint64 compressedSize)
{
   // Compressed uploads use the internal format and byte size and ignore format and type; other
   // uploads do the reverse. The data pointer is an offset instead when a pixel-unpack buffer is
   // bound.
   const bool compressed = s->glDesc.typeFlags & SURFACE_GL_COMPRESSED;
   const uint32 internal = s->glDesc.glInternalFormat;
   const uint32 w = texels.width, h = texels.height, d = texels.depth;
   const GLsizei size = (GLsizei)compressedSize;
   switch (s->kind) {
   case GLSURFACE_KIND_1D:
      // Surfaces with fewer than two layers live on the plain target and larger ones on the array
      // target. The branch has to match the target the texture was created with.
      if (s->arraySize < 2) {
         compressed ? ulvo_glCompressedTexSubImage1D(GL_TEXTURE_1D, mip, x, w, internal, size, data)
                    : ulvo_glTexSubImage1D(GL_TEXTURE_1D, mip, x, w, format, type, data);
      } else {
         // A 1D array is addressed as a 2D image, so the first layer takes the place of y and the
         // layer count that of the height.
         compressed ? ulvo_glCompressedTexSubImage2D(GL_TEXTURE_1D_ARRAY, mip, x, faceOrLayer, w,
                                                     layers, internal, size, data)
                    : ulvo_glTexSubImage2D(GL_TEXTURE_1D_ARRAY, mip, x, faceOrLayer, w, layers,
                                           format, type, data);
      }
      break;
   case GLSURFACE_KIND_2D:
      if (s->arraySize < 2) {
         compressed ? ulvo_glCompressedTexSubImage2D(GL_TEXTURE_2D, mip, x, y, w, h, internal,
                                                     size, data)
                    : ulvo_glTexSubImage2D(GL_TEXTURE_2D, mip, x, y, w, h, format, type, data);
      } else {
         compressed ? ulvo_glCompressedTexSubImage3D(GL_TEXTURE_2D_ARRAY, mip, x, y, faceOrLayer, w,
                                                     h, layers, internal, size, data)
                    : ulvo_glTexSubImage3D(GL_TEXTURE_2D_ARRAY, mip, x, y, faceOrLayer, w, h,
                                           layers, format, type, data);
      }
      break;
   case GLSURFACE_KIND_VOLUME: {
      // GL addresses the slices of a 3D texture and the layers of a 2D array with the same z and
      // depth arguments, so a volume kept as an array needs no branch of its own.
      const uint32 target = GLSurface_Target(s);
      compressed ? ulvo_glCompressedTexSubImage3D(target, mip, x, y, z, w, h, d, internal, size,
                                                  data)
                 : ulvo_glTexSubImage3D(target, mip, x, y, z, w, h, d, format, type, data);
      break;
   }
   case GLSURFACE_KIND_CUBE:
      // arraySize counts faces here. Up to 6 is a single cube, where each face has its own 2D
      // target. Beyond that it is a cube array, addressed by cube * 6 + face: face 2 of the second
      // cube is layer 8.
      if (s->arraySize <= 6) {
         const uint32 target = GLSurface_TextureTarget(s, faceOrLayer);
         compressed ? ulvo_glCompressedTexSubImage2D(target, mip, x, y, w, h, internal, size, data)
                    : ulvo_glTexSubImage2D(target, mip, x, y, w, h, format, type, data);
      } else {
         compressed ? ulvo_glCompressedTexSubImage3D(GL_TEXTURE_CUBE_MAP_ARRAY, mip, x, y,
                                                     faceOrLayer, w, h, layers, internal, size,
                                                     data)
                    : ulvo_glTexSubImage3D(GL_TEXTURE_CUBE_MAP_ARRAY, mip, x, y, faceOrLayer, w,
                                           h, layers, format, type, data);
      }
      break;
   default:
      NOT_REACHED();
   }
}


/* The chroma plane of an NV12 box, into the chroma texture. */
void
UploadChroma(const GLSurface *s, uint32 layer, uint32 mip, const SurfaceCopyBox &box,
             const SDrawImage &image)
{
   const SurfaceFormatDesc &c = g_defaultSurfaceFormatDescTable[SVGA3D_R8G8_UNORM];
   // The interleaved chroma rows begin right after the luma rows and share their pitch. With a
   // pitch of 1920, a height of 1080 and a source corner of (100, 50), the data starts at 2073600
   // + 25 * 1920 + 50 * 2 = 2121700.
   const uint64 planeOffset = (uint64)image.rowPitch * image.height;
   const uint8 *data = image.data + planeOffset + (uint64)(box.srcy / 2) * image.rowPitch +
                       (uint64)(box.srcx / 2) * 2;
   const uint32 target = GLSurface_Target(s);
   // The row length is given in texels, and a chroma texel has two bytes, so half the byte pitch
   // describes the same row.
   GLState_SetUnpackLayout(image.rowPitch / 2, 0);
   ulvo_glBindTexture(target, s->u.tex.chromaName);
   if (s->arraySize < 2) {
      ulvo_glTexSubImage2D(target, mip, box.x / 2, box.y / 2, std::max(1u, box.w / 2),
                           std::max(1u, box.h / 2), c.glFormat, c.glType, data);
   } else {
      ulvo_glTexSubImage3D(target, mip, box.x / 2, box.y / 2, layer, std::max(1u, box.w / 2),
                           std::max(1u, box.h / 2), 1, c.glFormat, c.glType, data);
   }
   // Callers expect the luma texture to be the bound one afterwards.
   ulvo_glBindTexture(target, s->glName);
}


/*
 * The rows of a YV12 box: luma rows exactly, and for each chroma plane
 * the whole pitch rows that hold the box's chroma (two chroma rows of
 * half width to one pitch row).
 */
void
UploadYV12(const GLSurface *s, uint32 layer, uint32 mip, const SurfaceCopyBox &box,
           const SDrawImage &image)
{
   const uint32 target = GLSurface_Target(s);
   const uint32 height = GLSurface_LevelSize(s, mip).height;
   const uint32 width = GLSurface_LevelSize(s, mip).width;
   // Copies n full-pitch rows of single bytes. Source rows are counted from the start of the image
   // and so can point into the chroma planes as well as luma.
   auto rows = [&](uint32 dstRow, uint32 srcRow, uint32 x, uint32 srcx, uint32 w, uint32 n) {
      const uint8 *data = image.data + (uint64)srcRow * image.rowPitch + srcx;
      if (s->arraySize < 2) {
         ulvo_glTexSubImage2D(target, mip, x, dstRow, w, n, GL_RED, GL_UNSIGNED_BYTE, data);
      } else {
         ulvo_glTexSubImage3D(target, mip, x, dstRow, layer, w, n, 1, GL_RED, GL_UNSIGNED_BYTE,
                              data);
      }
   };
   GLState_SetUnpackLayout(image.rowPitch, 0);
   rows(box.y, box.srcy, box.x, box.srcx, box.w, box.h);
   // A chroma plane has half the width and half the height, so its bytes fill height / 4 rows of
   // full width. For a height of 480 the planes begin at rows 480 and 600, each 120 rows long.
   const uint32 quarter = height / 4;
   // The first row is rounded down and the last up, so partly touched chroma rows are included. A
   // box with y 10 and height 20 gives rows 2 to 7 of each plane.
   const uint32 first = box.y / 4, last = std::min(quarter, (box.y + box.h + 3) / 4);
   const uint32 srcFirst = box.srcy / 4;
   // The source planes are looked up at the level's own height. A source with fewer luma rows does
   // not have them there, so only its luma is copied.
   if (last <= first || image.height < height) {
      return;
   }
   for (uint32 plane = 0; plane < 2; plane++) {
      const uint32 base = height + plane * quarter;
      // The horizontal range is the full width because one pitch row holds two chroma rows side by
      // side, and a narrow column range would catch the wrong part of the second.
      rows(base + first, base + srcFirst, 0, 0, width, last - first);
   }
}

} // namespace


namespace {

// Declared early because GLSurfaceTexture_Upload needs it. When unpackBuffer is not 0, the data
// pointer in source is an offset into that buffer and must not be dereferenced.
void UploadImage(GLSurface *s, const SurfaceImageRef *ref, uint32 layerCount,
                 const SDrawImage &source, uint32 unpackBuffer, const SurfaceCopyBox *box);

/*
 * The bytes from the start of an image that a box of layers reads, or
 * UINT64_MAX when the box does not fit the image's rows and slices.
 */
uint64
BoxSpan(const SDrawImage &image, const SurfaceCopyBox &box, uint32 layers)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(image.format);
   const uint64 bpb = std::max(1u, desc->bytesPerBlock);
   // Rounds a texel position up to whole blocks: a right edge at texel 10 with blocks 4 wide is 3
   // blocks.
   auto blocks = [](uint64 v, uint32 size) { return (v + size - 1) / std::max(1u, size); };
   const uint64 right = blocks((uint64)box.srcx + box.w, desc->blockWidth);
   const uint64 bottom = blocks((uint64)box.srcy + box.h, desc->blockHeight);
   const uint64 back = blocks((uint64)box.srcz + box.d, desc->blockDepth);
   // An empty box reads nothing. Returning here also keeps the subtractions of 1 below from
   // wrapping, since every count is then at least 1.
   if (box.w == 0 || box.h == 0 || box.d == 0) {
      return 0;
   }
   // A box wider than a row, or taller than a slice, would run into the next one even if the total
   // still fitted. UINT64_MAX makes the caller's size comparison fail. A slice pitch of 0 skips
   // the height test.
   if (right * bpb > image.rowPitch || (image.slicePitch != 0 &&
                                        bottom * image.rowPitch > image.slicePitch)) {
      return UINT64_MAX;
   }
   // The last slice counts only to its last row, and that row only to the box's right edge. For a
   // 16x8 box at the origin, 4 bytes per texel, row pitch 256, slice pitch 16384 and 3 layers: 2 *
   // 16384 + 7 * 256 + 64 = 34624 bytes.
   const uint64 slices = (uint64)(std::max(1u, layers) - 1) * back + back;
   return (slices - 1) * image.slicePitch + (bottom - 1) * image.rowPitch + right * bpb;
}


/*
 * The image a transfer holds from the extra offset on: texels in the
 * storage format at the transfer's pitches, deep enough for the box's
 * layers. A transfer in a buffer gives the offset as the data pointer (an
 * unpack-buffer offset) unless mapped is given.
 */
SDrawImage
TransferImage(const GLSurface *s, const GLSurfaceTransfer &t, uint32 extraOffset,
              const uint8 *mapped, const SurfaceCopyBox &box)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(s->storageFormat);
   const uint32 bpb = std::max(1u, desc->bytesPerBlock);
   SDrawImage image = {};
   image.format = s->storageFormat;
   image.rowPitch = t.rowPitch;
   image.slicePitch = t.slicePitch;
   // A transfer carries pitches but no size in texels, so the extent is worked back from them. A
   // row pitch of 256 with 8-byte blocks 4 wide gives 128 texels. A row pitch of 0 gives height 0
   // instead of a division by zero.
   image.width = t.rowPitch / bpb * desc->blockWidth;
   image.height = t.rowPitch ? t.slicePitch / t.rowPitch * desc->blockHeight : 0;
   image.depth = box.srcz + std::max(1u, box.d);
   if (desc->blockFlags & SVGA3D_BLOCK_PLANAR_YUV) {
      /* Planes follow the luma rows: the luma extent is that of the level. */
      const SurfaceExtent l = GLSurface_LevelSize(s, 0);
      // The slice pitch of a planar image may also count the chroma rows. For a 480-row YV12
      // surface a pitch of 720 rows is cut back to 480.
      image.width = std::min(image.width, l.width);
      image.height = std::min(image.height, l.height);
      image.depth = 1;
   }
   if (mapped != nullptr) {
      image.data = const_cast<uint8 *>(mapped);
   } else if (t.buffer != nullptr) {
      /* An offset into the unpack buffer, never dereferenced. */
      image.data = reinterpret_cast<uint8 *>((uintptr_t)t.offset + extraOffset);
   } else {
      // Buffer and extra offset are added here exactly once. A mapped pointer above is taken as it
      // is, because the mapping already starts at the combined offset.
      image.data = t.data + extraOffset;
   }
   return image;
}

} // namespace


// Takes pixels from a memory image when transfer is null, otherwise from the transfer's memory or
// buffer. The checks run before any GL upload, and a failed one drops the upload. For a
// multisampled surface the pixels go into the companion; GLSurfaceTexture_SpreadCompanion copies
// them into the samples.
void
GLSurfaceTexture_Upload(const SurfaceImageRef *ref, uint32 layerCount,
                        const GLSurfaceTransfer *transfer, uint32 extraOffset,
                        const SDrawImage *image, const SurfaceCopyBox *box)
{
   const SurfaceBox dstBox = { box->x, box->y, box->z, box->w, box->h, box->d };
   GLSurface *s = GLSurface_CheckImage(__func__, ref, &dstBox);
   if (s != nullptr && (s->glFlags & GLSURFACE_TEXTURE_BACKED) && GLSurface_IsMultisampled(s)) {
      s = GLSurfaceTexture_GetCompanion(s);   /* the single-sample image of layer 0 */
   }
   // The surface may have just been replaced by its companion, which can be null or have no
   // texture, so the whole test is made after that step.
   if (s == nullptr || s->glName == 0 || !(s->glFlags & GLSURFACE_TEXTURE_BACKED) ||
       !GLSurface_LayersFit(__func__, s, ref->face, layerCount)) {
      return;
   }
   if (transfer == nullptr) {
      if (image == nullptr) {
         return;
      }
      UploadImage(s, ref, layerCount, *image, 0, box);
      return;
   }
   GLSurface *buffer = transfer->buffer;
   // A buffer's width is its size in bytes. The values are unsigned, so the offset is compared
   // before it is subtracted; otherwise the remaining size could wrap to a huge number and pass.
   if (extraOffset > transfer->size || (buffer == nullptr && transfer->data == nullptr) ||
       (buffer != nullptr && (buffer->glName == 0 || transfer->offset > buffer->width ||
                              transfer->size > buffer->width - transfer->offset))) {
      Log_Warning("GLRenderer: %s: the transfer does not hold offset %u.\n", __func__, extraOffset);
      return;
   }
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(s->storageFormat);
   const bool planar = desc->blockFlags & SVGA3D_BLOCK_PLANAR_YUV;
   // The test above guarantees that extraOffset is at most the size, so the subtraction cannot
   // wrap.
   if (!planar && BoxSpan(TransferImage(s, *transfer, extraOffset, nullptr, *box), *box,
                          layerCount) > transfer->size - extraOffset) {
      Log_Warning("GLRenderer: %s: the transfer does not hold the box.\n", __func__);
      return;
   }
   const bool inMemory = planar || (s->glDesc.typeFlags & SURFACE_GL_COMPRESSED);
   // Plain memory, and buffers with uncompressed, non-planar data, go straight on. In the buffer
   // case GL copies from the buffer itself and the CPU never touches the pixels.
   if (buffer == nullptr || !inMemory) {
      const SDrawImage from = TransferImage(s, *transfer, extraOffset, nullptr, *box);
      UploadImage(s, ref, layerCount, from, buffer != nullptr ? buffer->glName : 0, box);
      return;
   }
   /*
    * Data that may have to be repacked on the CPU, or that is split into
    * planes there, is read through a mapping of the buffer range.
    */
   auto *mapped = static_cast<uint8 *>(
      GLSurfaceBuffer_MapRange(buffer, (uint64)transfer->offset + extraOffset,
                               transfer->size - extraOffset, GLSURFACE_MAP_READ));
   if (mapped == nullptr) {
      Log_Warning("GLRenderer: %s: the transfer buffer cannot be mapped.\n", __func__);
      return;
   }
   // Once mapped, the data is ordinary memory, so unpack buffer 0 is passed on. The unmapping must
   // stay after UploadImage, which reads through the pointer.
   const SDrawImage from = TransferImage(s, *transfer, extraOffset, mapped, *box);
   UploadImage(s, ref, layerCount, from, 0, box);
   GLSurfaceBuffer_Unmap(buffer);
}


namespace {

void
UploadImage(GLSurface *s, const SurfaceImageRef *ref, uint32 layerCount,
            const SDrawImage &source, uint32 unpackBuffer, const SurfaceCopyBox *box)
{
   const SDrawImage *image = &source;
   GLFBO_DetachSurface(s, TRUE, TRUE);
   GLSurfaceTexture_Bind(s);

   // The region carries the request into GLManagerUtil_PrepareTransfer, whose results are read
   // back from r.clipped, r.stagingBox and r.staging. The upload uses those and not the caller's
   // box.
   GLTransferRegion r = {};
   r.direction = GLMANAGER_TRANSFER_UPLOAD;
   r.levelSize = GLSurface_LevelSize(s, ref->mipmap);
   r.image = *image;
   r.layerCount = std::max(1u, layerCount);
   r.box = *box;
   const bool planar = s->format == SVGA3D_NV12 || s->format == SVGA3D_YV12;
   if (planar) {
      SurfaceCopyBox clipped = *box;
      const SurfaceExtent &l = r.levelSize;
      // The box is cut to the level and then to the source image. The inner minimum stops the
      // unsigned difference from wrapping: in a level 640 wide, x 600 with width 100 leaves 40,
      // and x 700 leaves 0.
      clipped.w = std::min(clipped.w, l.width - std::min(l.width, clipped.x));
      clipped.h = std::min(clipped.h, l.height - std::min(l.height, clipped.y));
      clipped.w = std::min(clipped.w, image->width - std::min(image->width, clipped.srcx));
      clipped.h = std::min(clipped.h, image->height - std::min(image->height, clipped.srcy));
      if (clipped.w == 0 || clipped.h == 0) {
         return;
      }
      // The plane code computes real memory addresses, so an unpack buffer left bound would turn
      // them into wild offsets.
      GLState_BindBuffer(GLSTATE_BUFFER_PIXEL_UNPACK, 0);
      if (s->format == SVGA3D_YV12) {
         UploadYV12(s, ref->face, ref->mipmap, clipped, *image);
      } else {
         GLState_SetUnpackLayout(image->rowPitch, 0);
         const uint8 *luma = image->data + (uint64)clipped.srcy * image->rowPitch + clipped.srcx;
         SurfaceExtent t = { clipped.w, clipped.h, 1 };
         // Luma is sent as one 8-bit red channel, with the box in full-size texels; UploadChroma
         // halves the coordinates itself.
         SubImage(s, ref->face, ref->mipmap, 1, t, clipped.x, clipped.y, 0, luma, GL_RED,
                  GL_UNSIGNED_BYTE, 0);
         UploadChroma(s, ref->face, ref->mipmap, clipped, *image);
      }
      return;
   }

   // Paired with GLManagerUtil_FinishTransfer below, which is also reached when clipping leaves an
   // empty box. An early return between the two would break the pairing.
   GLManagerUtil_PrepareTransfer(&r, KVRMEMPOOL_GLTRANSIENT);
   const SurfaceCopyBox &c = r.clipped;
   if (c.w != 0 && c.h != 0 && c.d != 0) {
      const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(image->format);
      const bool compressed = s->glDesc.typeFlags & SURFACE_GL_COMPRESSED;
      GLState_BindBuffer(GLSTATE_BUFFER_PIXEL_UNPACK, unpackBuffer);
      if (compressed) {
         GLState_SetUnpackLayout(0, 0);
      } else {
         const uint32 bpb = std::max(1u, desc->bytesPerBlock);
         // GL wants the row length and image height in texels. A row pitch of 256 with 4-byte
         // texels is 64, and a slice pitch of 16384 over 256 is 64 rows. Compressed data goes
         // without them and relies on the byte size.
         const uint32 rowLength = r.staging.rowPitch / bpb * desc->blockWidth;
         const uint32 rows = r.staging.rowPitch ? r.staging.slicePitch / r.staging.rowPitch : 0;
         GLState_SetUnpackLayout(rowLength, rows * desc->blockHeight);
      }
      const uint64 size = (uint64)r.stagingBox.h * r.stagingBox.d * r.layerCount *
                          r.staging.rowPitch;
      uint32 x = c.x, w = c.w;
      // One texel of a YUY2 texture holds two pixels, so x 10 and width 6 become 5 and 3. A width
      // of 1 stays 1 so that the upload is not empty.
      if (s->format == SVGA3D_YUY2) {
         x /= 2;
         w = std::max(1u, w / 2);
      }
      SurfaceExtent t = { w, c.h, c.d };
      SubImage(s, ref->face, ref->mipmap, r.layerCount, t, x, c.y, c.z, r.staging.data,
               s->glDesc.glFormat, s->glDesc.glType, size);
   }
   GLManagerUtil_FinishTransfer(&r, KVRMEMPOOL_GLTRANSIENT);
   // Each layer of an array or cube is marked on its own, whereas a volume is tracked by whole mip
   // levels.
   for (uint32 l = 0; l < r.layerCount; l++) {
      if (s->kind == GLSURFACE_KIND_VOLUME) {
         GLSurface_MarkMipWritten(s, ref->mipmap);
      } else {
         GLSurface_MarkWritten(s, ref->mipmap, ref->face + l);
      }
   }
   // A buffer left bound would make later uploads from memory read their pointers as buffer
   // offsets.
   if (unpackBuffer != 0) {
      GLState_BindBuffer(GLSTATE_BUFFER_PIXEL_UNPACK, 0);
   }
}

} // namespace


/*
 * Read-backs.
 */

uint64
GLSurfaceTexture_LevelBytes(const GLSurface *s, uint32 mip)
{
   // Gives the bytes a whole-level read writes, which is what GL returns in one call and can be
   // much more than one layer.
   SurfaceExtent e = GLSurface_LevelSize(s, mip);
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(s->storageFormat);
   uint64 bytes = GLSurface_ImageSize(s, mip);
   if (s->format == SVGA3D_NV12) {
      // Full-size luma plus a quarter-size sample for each of two chroma channels: 1920x1080 takes
      // 3110400 bytes.
      bytes = (uint64)e.width * e.height * 3 / 2;
   } else if (desc->blockFlags & SVGA3D_BLOCK_PLANAR_YUV) {
      bytes = (uint64)e.width * e.height * 3 / 2;
   } else if (s->glFlags & GLSURFACE_VOLUME_AS_ARRAY) {
      /* The array texture keeps every slice of the surface at each level. */
      SurfaceExtent slice = { e.width, e.height, 1 };
      // A volume of depth 8 has 2 slices at mip 2 as a 3D texture, but the array form still has 8
      // layers there, so the full depth is used.
      bytes = (uint64)SVGA3dSurface_ImageSize(desc, &slice, 0) * std::max(1u, s->depth);
   }
   // GL reads a single cube one face at a time, so one face is the whole result. Array textures,
   // cube arrays included, come back with every layer, so a cube array of 12 faces counts 12
   // images.
   const bool wholeArray = s->kind != GLSURFACE_KIND_CUBE || s->arraySize > 6;
   return wholeArray ? bytes * std::max<uint32>(1, s->arraySize) : bytes;
}


namespace {

/*
 * Reads a box, or the whole level, of a non-multisampled texture into
 * memory or, with a pack buffer, into that buffer at the offset data.
 */
Bool
ReadSurfaceImage(GLSurface *s, uint32 face, uint32 mip, uint8 *data, uint32 rowPitch,
                 uint32 slicePitch, uint32 packBuffer, uint64 size, const SurfaceBox *box)
{
   // Samples cannot be fetched with the calls below, so a multisampled surface is refused;
   // GLSurfaceTextureDownload passes the resolved companion instead.
   if (s->glName == 0 || !(s->glFlags & GLSURFACE_TEXTURE_BACKED) ||
       GLSurface_IsMultisampled(s)) {
      return FALSE;
   }
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(s->storageFormat);
   const uint32 bpb = std::max(1u, desc->bytesPerBlock);
   const SurfaceExtent level = GLSurface_LevelSize(s, mip);
   const bool compressed = s->glDesc.typeFlags & SURFACE_GL_COMPRESSED;
   const uint32 target = GLSurface_Target(s);

   GLSurface_SyncMip(s, mip);
   GLSurfaceTexture_Bind(s);
   // A LOD clamp of 1 or more has raised the base level, which is put back to 0 for the read.
   // Below 1 it is 0 already. A texture with a bindless handle is left alone because its
   // parameters can no longer be changed.
   const bool restoreBase = !s->u.tex.bindlessResident && s->u.tex.lodClamp >= 1.0f;
   if (restoreBase) {
      ulvo_glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
   }
   // With a pack buffer bound, data is an offset into it; with 0 it is a memory address.
   GLState_BindBuffer(GLSTATE_BUFFER_PIXEL_PACK, packBuffer);

   Bool ok = TRUE;
   if (box == nullptr) {
      // glGetTexImage has no size argument and would write past a short destination, so the size
      // is checked here first.
      if (size < GLSurfaceTexture_LevelBytes(s, mip)) {
         ok = FALSE;
      } else if (compressed) {
         ulvo_glGetCompressedTexImage(GLSurface_TextureTarget(s, face), mip, data);
      } else {
         uint32 rowTexels = rowPitch / bpb * desc->blockWidth;
         if (s->format == SVGA3D_YUY2) {
            // The texture is half as wide with 4-byte texels, so the pitch is divided by 4.
            rowTexels = rowPitch / 4;
         } else if (desc->blockFlags & SVGA3D_BLOCK_PLANAR_YUV) {
            rowTexels = rowPitch;   /* 8-bit planes */
         }
         GLState_SetPackRowLength(rowTexels);
         ulvo_glPixelStorei(GL_PACK_IMAGE_HEIGHT, rowPitch ? slicePitch / rowPitch : 0);
         ulvo_glGetTexImage(GLSurface_TextureTarget(s, face), mip,
                            s->glDesc.glFormat, s->glDesc.glType, data);
         if (s->format == SVGA3D_NV12) {
            const SurfaceFormatDesc &c = g_defaultSurfaceFormatDescTable[SVGA3D_R8G8_UNORM];
            // The chroma rows follow the luma rows at the same byte pitch, and with two bytes per
            // texel that is half as many texels per row.
            GLState_SetPackRowLength(rowPitch / 2);
            ulvo_glBindTexture(target, s->u.tex.chromaName);
            ulvo_glGetTexImage(target, mip, c.glFormat, c.glType,
                               data + (uint64)level.height * rowPitch);
            ulvo_glBindTexture(target, s->glName);
         }
         // This setting is made by a direct GL call, so it is reset by hand to keep it out of
         // later read-backs.
         ulvo_glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
      }
   } else {
      uint32 x = box->x, y = box->y, z = box->z, w = box->w, h = box->h, d = box->d;
      // The sub-image call takes the layer as y for a 1D texture and as z for 2D arrays and cube
      // faces. The box's own values on that axis are replaced, so one layer is read.
      if (s->kind == GLSURFACE_KIND_1D) {
         y = face;
         h = 1;
      } else if (s->kind == GLSURFACE_KIND_2D || s->kind == GLSURFACE_KIND_CUBE) {
         z = face;
         d = 1;
      }
      const uint32 rows = (h + desc->blockHeight - 1) / desc->blockHeight;
      const uint32 blocks = (w + desc->blockWidth - 1) / desc->blockWidth;
      // The last row counts only up to its last block. An 8x8 box of 4x4 blocks with 8 bytes each
      // and a row pitch of 32 needs 32 + 16 = 48 bytes. For an empty box this value may wrap, but
      // the zero tests below come first.
      const uint64 need = (uint64)slicePitch * (d - 1) + (uint64)rowPitch * (rows - 1) +
                          (uint64)blocks * bpb;
      if (w == 0 || h == 0 || d == 0 || size < need || !ulvoExt_GL_ARB_get_texture_sub_image.supported) {
         ok = FALSE;
      } else if (compressed) {
         // GL takes the buffer size as a signed 32-bit number, so larger sizes are capped instead
         // of turning negative.
         ulvo_glGetCompressedTextureSubImage(s->glName, mip, x, y, z, w, h, d,
                                             (GLsizei)std::min<uint64>(size, INT32_MAX), data);
      } else {
         if (s->format == SVGA3D_YUY2) {
            x /= 2;
            w = std::max(1u, w / 2);
         }
         GLState_SetPackRowLength(rowPitch / bpb * desc->blockWidth);
         ulvo_glPixelStorei(GL_PACK_IMAGE_HEIGHT, rowPitch ? slicePitch / rowPitch : 0);
         ulvo_glGetTextureSubImage(s->glName, mip, x, y, z, w, h, d, s->glDesc.glFormat,
                                   s->glDesc.glType, (GLsizei)std::min<uint64>(size, INT32_MAX),
                                   data);
         ulvo_glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
      }
   }
   // This part also runs when the read was refused, so pack state and base level are put back on
   // both outcomes.
   GLState_SetPackRowLength(0);
   GLState_BindBuffer(GLSTATE_BUFFER_PIXEL_PACK, 0);
   if (restoreBase) {
      // The cast drops the fraction just as the floor in GLSurfaceTexture_SetMinLOD does: a clamp
      // of 2.7 restores level 2.
      ulvo_glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, (GLint)s->u.tex.lodClamp);
   }
   return ok;
}


/*
 * Resolves layer 0 of a mip of a multisampled surface into its companion;
 * the companion, or NULL when it cannot be done.
 */
GLSurface *
CompanionBlit(GLSurface *s, uint32 mip, bool intoCompanion)
{
   GLSurface *c = GLSurfaceTexture_GetCompanion(s);
   if (c == nullptr || c->glName == 0) {
      return nullptr;
   }
   uint32 bits = 0;
   // The storage format decides which attachments take part, and bits receives the matching buffer
   // mask for the blit. Any colour slot selects render-target views, otherwise depth-stencil views
   // are used.
   const uint32 mask = GLFBO_SlotMask(s->storageFormat, &bits);
   const uint32 type = (mask & GLFBO_COLOR) ? GLVIEW_RENDER_TARGET : GLVIEW_DEPTH_STENCIL;
   // One routine serves both directions. Towards the companion the blit resolves samples to one
   // value; the other way it writes each single value to the samples of that pixel.
   GLSurface *src = intoCompanion ? s : c, *dst = intoCompanion ? c : s;
   GLTextureView *from = GLTextureView_GetInternal(type, src, mip, 0, FALSE, FALSE);
   GLTextureView *to = GLTextureView_GetInternal(type, dst, mip, 0, FALSE, FALSE);
   if (GLFBO_Get(from, mask, GL_READ_FRAMEBUFFER, TRUE) == nullptr ||
       GLFBO_Get(to, mask, GL_DRAW_FRAMEBUFFER, TRUE) == nullptr) {
      return nullptr;
   }
   const SurfaceExtent e = GLSurface_LevelSize(s, mip);
   // A blit obeys the scissor box and sRGB conversion. With either left on, part of the image
   // could be skipped or its values changed.
   GLState_SetToggle(GLSTATE_SCISSOR_TEST, FALSE);
   GLState_SetToggle(GLSTATE_FRAMEBUFFER_SRGB, FALSE);
   // Source and destination rectangles are equal because multisample blits may not scale, and
   // nearest filtering is the only kind allowed for depth and stencil.
   ulvo_glBlitFramebuffer(0, 0, e.width, e.height, 0, 0, e.width, e.height, bits, GL_NEAREST);
   GLSurface_MarkMipWritten(dst, mip);
   return c;
}


GLSurface *
ResolveIntoCompanion(GLSurface *s, uint32 mip)
{
   return CompanionBlit(s, mip, true);
}

} // namespace


// Copies the companion's layer 0 of this mip back into the multisampled surface. The companion is
// created if there was none, in which case its contents are whatever a new surface holds. FALSE
// means no blit took place.
Bool
GLSurfaceTexture_SpreadCompanion(GLSurface *surface, uint32 mip)
{
   return CompanionBlit(surface, mip, false) != nullptr;
}


// Reads into plain memory only and does not resolve, so a multisampled surface gives FALSE.
// GLSurfaceTextureDownload handles that case.
Bool
GLSurfaceTextureReadImage(const SurfaceImageRef *ref, uint8 *data, uint32 rowPitch,
                          uint32 slicePitch, uint64 size, const SurfaceBox *box)
{
   GLSurface *s = GLSurface_CheckImage(__func__, ref, box);
   return s != nullptr && ReadSurfaceImage(s, ref->face, ref->mipmap, data, rowPitch, slicePitch,
                                           0, size, box);
}


// Reads into the transfer's memory or buffer. It differs from GLSurfaceTextureReadImage in
// accepting a pack buffer and in resolving multisampled surfaces first. A null box asks for the
// whole level, with every layer of an array texture.
Bool
GLSurfaceTextureDownload(const SurfaceImageRef *ref, const GLSurfaceTransfer *transfer,
                         const SurfaceBox *box)
{
   GLSurface *s = GLSurface_CheckImage(__func__, ref, box);
   if (s == nullptr || s->glName == 0 || !(s->glFlags & GLSURFACE_TEXTURE_BACKED)) {
      return FALSE;
   }
   uint8 *data = transfer->data;
   uint64 size = transfer->size;
   uint32 packBuffer = 0;
   if (transfer->buffer != nullptr) {
      const GLSurface *b = transfer->buffer;
      if (b->glName == 0 || transfer->offset > b->width) {
         return FALSE;
      }
      packBuffer = b->glName;
      data = reinterpret_cast<uint8 *>((uintptr_t)transfer->offset);
      // The transfer may claim more than the buffer holds beyond its offset, so the smaller size
      // goes to the checks in ReadSurfaceImage.
      size = std::min<uint64>(size, b->width - transfer->offset);
   } else if (data == nullptr) {
      return FALSE;
   }
   GLRenderer_FlushCurrentContext();
   uint32 face = ref->face;
   if (GLSurface_IsMultisampled(s)) {
      /* Samples cannot be read: the resolved single-sample image of layer 0 is. */
      s = ResolveIntoCompanion(s, ref->mipmap);
      // The companion holds only layer 0, so the requested face no longer applies.
      face = 0;
      if (s == nullptr) {
         return FALSE;
      }
   }
   return ReadSurfaceImage(s, face, ref->mipmap, data, transfer->rowPitch, transfer->slicePitch,
                           packBuffer, size, box);
}


// Writes one image of the surface, tightly packed, to the buffer. If the whole level fits in size
// it is read directly; otherwise the level goes through scratch memory and only the wanted layer
// is copied out.
Bool
GLSurfaceTexture_ReadImageToBuffer(const SurfaceImageRef *ref, uint8 *buffer, uint32 size)
{
   GLSurface *s = GLSurface_CheckImage(__func__, ref, nullptr);
   if (s == nullptr || buffer == nullptr || !(s->glFlags & GLSURFACE_TEXTURE_BACKED)) {
      return FALSE;
   }
   const uint32 mip = ref->mipmap;
   const SurfaceExtent e = GLSurface_LevelSize(s, mip);
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(s->storageFormat);
   const bool planar = s->format == SVGA3D_NV12 || (desc->blockFlags & SVGA3D_BLOCK_PLANAR_YUV);
   // Planar formats have one byte per luma texel, so the width is the pitch. The slice pitch
   // covers luma rows only, and the read-back places chroma after them.
   const uint32 rowPitch = planar ? e.width : SVGA3dSurface_MinPitch(desc, &e);
   const uint32 slicePitch = planar ? rowPitch * e.height
                                    : SVGA3dSurface_SlicePitch(desc, &e, rowPitch);
   GLSurface_SyncImage(ref);
   GLSurfaceTransfer t = {};
   t.rowPitch = rowPitch;
   t.slicePitch = slicePitch;
   t.format = s->storageFormat;
   /*
    * A whole-level read writes every layer of an array texture (and every
    * slice of a volume kept as one): read those into scratch memory and
    * keep the image's part.
    */
   uint32 layerDistance = 0;
   const uint32 image = GLSurface_SubresourceSpan(s, mip, &layerDistance);
   const uint64 whole = GLSurfaceTexture_LevelBytes(s, mip);
   if (whole <= size) {
      t.data = buffer;
      t.size = size;
      return GLSurfaceTextureDownload(ref, &t, nullptr);
   }
   // The size field of a transfer has 32 bits, so a larger level cannot be described and is
   // refused.
   if (whole > UINT32_MAX) {
      return FALSE;
   }
   auto *all = static_cast<uint8 *>(KVRMemMgr_Alloc(KVRMEMPOOL_GLTRANSIENT, whole));
   if (all == nullptr) {
      Log_Warning("GLSurface: Out of memory allocating image serialization buffer.");
      return FALSE;
   }
   t.data = all;
   t.size = (uint32)whole;
   const Bool ok = GLSurfaceTextureDownload(ref, &t, nullptr);
   // The wanted layer starts at face * layerDistance: layer 3 with a distance of 16384 begins at
   // 49152. A volume kept as an array is one image made of its slices, so it starts at 0.
   const uint64 from = (s->glFlags & GLSURFACE_VOLUME_AS_ARRAY) ? 0 : (uint64)ref->face * layerDistance;
   if (ok && from + image <= whole) {
      memcpy(buffer, all + from, std::min(image, size));
   }
   KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, all);
   // The scratch memory is freed on success and failure alike. A range outside the level copies
   // nothing and reports FALSE.
   return ok && from + image <= whole;
}


// Returns a new buffer from the KVRMEMPOOL_GLTRANSIENT pool holding one image; the caller owns it
// and frees it to that same pool. On failure the result is null and the size stays 0.
uint8 *
GLSurface_SerializeImage(const SurfaceImageRef *ref, uint32 *size)
{
   *size = 0;
   GLSurface *s = GLSurface_CheckImage(__func__, ref, nullptr);
   if (s == nullptr) {
      return nullptr;
   }
   uint32 layerDistance = 0;
   const uint32 bytes = GLSurface_SubresourceSpan(s, ref->mipmap, &layerDistance);
   if (bytes == 0) {
      Log_Warning("GLSurface: buffer size is zero.");
      return nullptr;
   }
   auto *buffer = static_cast<uint8 *>(KVRMemMgr_Alloc(KVRMEMPOOL_GLTRANSIENT, bytes));
   if (buffer == nullptr) {
      Log_Warning("GLSurface: Out of memory allocating image serialization buffer.");
      return nullptr;
   }
   if (!GLSurfaceTexture_ReadImageToBuffer(ref, buffer, bytes)) {
      /* Nothing could be read (no texture): no bytes rather than made-up ones. */
      KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, buffer);
      return nullptr;
   }
   *size = bytes;
   return buffer;
}


/*
 * Zeroing.
 */

namespace {

// Clears a texture by uploading one zero-filled buffer over and over, tile by tile, for each level
// and layer. Loops run in blocks and are turned into texels just before the upload, so compressed
// and plain formats share them.
void
ZeroByUpload(GLSurface *s)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(s->storageFormat);
   // Native VTC stores 4x4x4 blocks, so four 2D blocks count as one: an 8-byte block becomes 32
   // bytes and the depth is divided by 4.
   const bool nativeVtc = s->glFlags & GLSURFACE_NATIVE_VTC;
   const uint32 bw = desc->blockWidth, bh = desc->blockHeight;
   const uint32 bd = nativeVtc ? 4 : desc->blockDepth;
   const uint32 bpb = std::max(1u, desc->bytesPerBlock) * (nativeVtc ? 4 : 1);
   const uint64 limit = kvrConfig.kvr_gl_maxClearAllocationSize > 0
                           ? (uint64)kvrConfig.kvr_gl_maxClearAllocationSize
                           : 0x100000;
   const SurfaceExtent e0 = GLSurface_TextureLevelSize(s, 0);
   const uint64 image0 = (uint64)((e0.width + bw - 1) / bw) * ((e0.height + bh - 1) / bh) *
                         ((e0.depth + bd - 1) / bd) * bpb;
   // The buffer is never larger than level 0 needs or the limit allows, but always holds one
   // block. A 4096x4096 image with 4 bytes per texel would need 64 MiB; with the default limit it
   // uses 1 MiB and more uploads.
   const uint64 bufferSize = std::max<uint64>(bpb, std::min(image0, limit));
   auto *zeros = static_cast<uint8 *>(
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLTRANSIENT, 1, bufferSize));
   const bool compressed = s->glDesc.typeFlags & SURFACE_GL_COMPRESSED;

   GLState_BindBuffer(GLSTATE_BUFFER_PIXEL_UNPACK, 0);
   // With no row length set, GL reads each tile as tightly packed, so tiles of any shape start at
   // the beginning of the buffer.
   GLState_SetUnpackLayout(0, 0);
   GLSurfaceTexture_Bind(s);
   // The slices of a volume are covered by the z loop, so its layer loop runs once.
   const uint32 layers = s->kind == GLSURFACE_KIND_VOLUME ? 1 : std::max<uint32>(1, s->arraySize);
   for (uint32 level = 0; level < s->numMipLevels; level++) {
      const SurfaceExtent e = GLSurface_TextureLevelSize(s, level);
      const uint32 wide = (e.width + bw - 1) / bw, high = (e.height + bh - 1) / bh;
      const uint32 deep = (e.depth + bd - 1) / bd;
      // Each upload reads the tile's blocks times bpb from the start of the buffer, so the tile
      // has to fit in bufferSize. It is worked out per level because smaller levels need other
      // shapes.
      const GLSurfaceZeroTile tile = GLSurface_ZeroTile(bpb, wide, high, deep, bufferSize);
      for (uint32 layer = 0; layer < layers; layer++) {
         for (uint32 z = 0; z < deep; z += tile.slices) {
            for (uint32 y = 0; y < high; y += tile.blocksHigh) {
               for (uint32 x = 0; x < wide; x += tile.blocksWide) {
                  const uint32 tw = std::min(tile.blocksWide, wide - x);
                  const uint32 th = std::min(tile.blocksHigh, high - y);
                  const uint32 td = std::min(tile.slices, deep - z);
                  // Tiles at the far edge stop at the level's real size. With a width of 10 and
                  // blocks 4 wide, the third block starts at texel 8 and covers 2. GL accepts a
                  // partial compressed block only at that edge.
                  SurfaceExtent t = { std::min(tw * bw, e.width - x * bw),
                                      std::min(th * bh, e.height - y * bh),
                                      std::min(td * bd, e.depth - z * bd) };
                  SubImage(s, layer, level, 1, t, x * bw, y * bh, z * bd, zeros,
                           s->glDesc.glFormat, s->glDesc.glType,
                           (uint64)tw * th * td * bpb);
               }
            }
         }
         // The error is read once per layer. A failed layer is logged and not marked as written,
         // and the loop carries on with the next.
         GLenum error = ulvo_glGetError();
         if (error != GL_NO_ERROR) {
            Log_Warning("%s: Initialize failed on image (%p, %u, %u). format=%u "
                        "glInternalFormat=%u glFormat=%u glType=%u size=%ux%ux%u error=%u\n",
                        "GLSurfaceTextureZeroImage", (void *)s, level, layer, s->format,
                        s->glDesc.glInternalFormat, s->glDesc.glFormat, s->glDesc.glType,
                        e.width, e.height, e.depth, error);
         } else if (s->kind == GLSURFACE_KIND_VOLUME) {
            GLSurface_MarkMipWritten(s, level);
         } else {
            GLSurface_MarkWritten(s, level, layer);
         }
      }
   }
   (void)compressed;
   KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, zeros);
}


void
ZeroMultisample(GLSurface *s)
{
   const bool depth = s->glDesc.typeFlags & SURFACE_GL_DEPTH;
   GLTextureView *view = GLTextureView_GetInternal(depth ? GLVIEW_DEPTH_STENCIL
                                                         : GLVIEW_RENDER_TARGET,
                                                   s, 0, 0, TRUE, FALSE);
   if (view == nullptr || GLFBO_BindView(view, GL_DRAW_FRAMEBUFFER) == nullptr) {
      return;
   }
   // A framebuffer clear obeys the colour masks and the scissor box, so leftovers from earlier
   // drawing could leave part of the image uncleared.
   GLState_SetColorMasks(0xFFFFFFFF);
   ulvo_glViewport(0, 0, s->width, s->height);
   GLState_SetToggle(GLSTATE_SCISSOR_TEST, FALSE);
   GLState_SetToggle(GLSTATE_MULTISAMPLE, TRUE);
   GLState_SetSampleMask(0xFFFFFFFF);
   if (depth) {
      ulvo_glDepthMask(GL_TRUE);
      // The depth mask is set by a direct GL call, so the cached copy is updated by hand;
      // otherwise the cache could later skip a change that is needed.
      glStateCache.depthWrites = 1;
      // Packed formats are cleared with the combined call so that stencil becomes zero together
      // with depth.
      if (s->glDesc.glFormat == GL_DEPTH_STENCIL) {
         ulvo_glClearBufferfi(GL_DEPTH_STENCIL, 0, 0.0f, 0);
      } else {
         const GLfloat zero = 0.0f;
         ulvo_glClearBufferfv(GL_DEPTH, 0, &zero);
      }
   } else if (!(s->glDesc.typeFlags & SURFACE_GL_INTEGER)) {
      const GLfloat zeros[4] = {};
      ulvo_glClearBufferfv(GL_COLOR, 0, zeros);
   } else if (s->glDesc.typeFlags & SURFACE_GL_SIGNED) {
      const GLint zeros[4] = {};
      ulvo_glClearBufferiv(GL_COLOR, 0, zeros);
   } else {
      const GLuint zeros[4] = {};
      ulvo_glClearBufferuiv(GL_COLOR, 0, zeros);
   }
}

} // namespace


// Uses the first method that applies: a direct texture clear, then a framebuffer clear for
// multisampled surfaces, then uploads of zeros. A surface without a texture is ignored.
void
GLSurfaceTextureZeroImage(GLSurface *s)
{
   if (s->glName == 0) {
      return;
   }
   const bool compressed = s->glDesc.typeFlags & SURFACE_GL_COMPRESSED;
   GLRenderer_FlushCurrentContext();
   // glClearTexImage does not accept compressed formats, so those go to the upload path. It does
   // accept multisample textures, so ZeroMultisample runs only where the extension is absent.
   if (ulvoExt_GL_ARB_clear_texture.supported && !compressed) {
      for (uint32 level = 0; level < s->numMipLevels; level++) {
         // Null data asks GL to fill the level with zeros.
         ulvo_glClearTexImage(s->glName, level, s->glDesc.glFormat, s->glDesc.glType, nullptr);
         if (s->u.tex.chromaName != 0) {
            const SurfaceFormatDesc &c = g_defaultSurfaceFormatDescTable[SVGA3D_R8G8_UNORM];
            ulvo_glClearTexImage(s->u.tex.chromaName, level, c.glFormat, c.glType, nullptr);
         }
         GLSurface_MarkMipWritten(s, level);
      }
   } else if (GLSurface_IsMultisampled(s)) {
      ZeroMultisample(s);
   } else {
      ZeroByUpload(s);
   }
}


void
GLSurfaceTexture_SetMinLOD(GLSurface *s, float lod)
{
   // The highest usable value is the index of the last mip: 5 levels give 4. The signed cast keeps
   // a count of 0 from wrapping, so the limit is then 0.
   const float limit = (float)std::max(0, (int)s->numMipLevels - 1);
   // Written as a negation so that NaN, for which every comparison is false, becomes 0 along with
   // negative values.
   if (!(lod >= 0.0f)) {
      lod = 0.0f;
   }
   if (lod > limit) {
      s->u.tex.lodClamp = limit;
      return;
   }
   s->u.tex.lodClamp = lod;
   // GL rejects parameter changes on a texture that has a bindless handle, so only the stored
   // value changes there. Otherwise the base level takes the whole part: 2.7 makes level 2 the
   // first one sampled, while lodClamp keeps the fraction.
   if (!s->u.tex.bindlessResident && s->glName != 0) {
      GLSurfaceTexture_Bind(s);
      ulvo_glTexParameteri(GLSurface_Target(s), GL_TEXTURE_BASE_LEVEL, (GLint)std::floor(lod));
   }
}
