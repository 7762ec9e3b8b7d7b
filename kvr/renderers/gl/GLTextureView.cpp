/*
 * GLTextureView.cpp --
 *
 *    Views of GL surfaces. A view gets the cheapest GL form the host
 *    allows, in this order: the surface's own texture when the view shows
 *    exactly what that texture presents (a trivial view, no GL object), a
 *    GL texture view on the surface's immutable texture, a buffer texture
 *    for buffer views, and otherwise storage of its own (a surface of the
 *    view's shape) kept coherent by the surface's subresource tracking.
 *
 *    Also the cache of the internal views the renderer makes for its own
 *    copies and clears, and what a view gives a framebuffer attachment.
 */

#include <algorithm>
#include <cstring>
#include <vector>

#include "GLTextureView.h"
#include "GLDraw.h"
#include "GLManager.h"
#include "GLManagerUtil.h"
#include "cityHash.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "lruCache.h"
#include "vm_assert.h"

namespace {

// Inserting into a full cache evicts an older entry, and InternalEvict destroys its view. A
// pointer from GLTextureView_GetInternal is therefore good only while its entry stays in the
// cache.
constexpr uint32 kInternalCacheSize = 128;

/* Compared bytewise and hashed whole: zeroed before it is filled. */
struct InternalKey {
   // The surface is identified by its address, so its entries must leave through
   // GLTextureView_RemoveSurface before that memory can be used for another surface.
   GLSurface *surface;
   uint8 viewType;
   uint8 mip;
   uint16 layer;
   uint8 allLayers;
   uint8 zero0;
   uint8 chroma;
   uint8 zero1;
};
// The fields add up to 8 + 1 + 1 + 2 + 1 + 1 + 1 + 1 = 16 bytes, which leaves no padding whose
// stray contents could make equal keys differ.
static_assert(sizeof(InternalKey) == 16);

// These two names are references into glManager, so the cache and the attachment slots are shared
// with whatever else uses those members.
LRUCache *&internalCache = glManager.internalViewCache;
GLTextureView *(&attachmentSlots)[GLFBO_NUM_SLOTS] = glManager.attachmentViews;
uint32 invalidViewCount;
bool partialSliceLogged;

const uint32 kChromaSwizzle[4] = { GL_RED, GL_GREEN, GL_ZERO, GL_ONE };
const uint32 kBGRASwizzle[4] = { GL_BLUE, GL_GREEN, GL_RED, GL_ALPHA };
// GL returns a sampled stencil value in red, while these formats carry it in green; the swizzle
// exchanges the two channels.
const uint32 kStencilSwizzle[4] = { GL_GREEN, GL_RED, GL_BLUE, GL_ALPHA };

bool
IsStencilOnly(uint32 format, const SurfaceFormatDesc &desc)
{
   return (format == SVGA3D_X24_G8_UINT || format == SVGA3D_X32_G8X24_UINT) &&
          desc.glFormat == GL_DEPTH_STENCIL && glManager.stencilTexturing;
}


bool
IsBufferDimension(uint32 dimension)
{
   return dimension == GLVIEW_DIM_BUFFER || dimension == GLVIEW_DIM_EXBUFFER;
}


bool
Is16BitDepth(uint32 format)
{
   return format == SVGA3D_Z_D16 || format == SVGA3D_Z_DF16 || format == SVGA3D_D16_UNORM;
}


/* The layers (slices for a volume) the view's first mip has. */
uint32
LayersAtMip(const GLSurface *s, uint32 mip)
{
   return GLSurface_LayersOfMip(s, mip);
}


bool
FormatCompatible(const GLTextureView *v, const GLSurface *s)
{
   // A view of one plane counts as compatible although its format differs from the surface's: R8
   // stands for luma and R8G8 for chroma. R8G8_UINT is not in the list, so such a view gets a GL
   // object or storage.
   if (s->format == SVGA3D_NV12) {
      return v->format == SVGA3D_NV12 || v->format == SVGA3D_R8G8_UNORM ||
             v->format == SVGA3D_R8_UNORM;
   }
   if (s->format == SVGA3D_YUY2) {
      if (v->format == SVGA3D_YUY2 || v->format == SVGA3D_R8G8B8A8_UNORM ||
          v->format == SVGA3D_R8G8_B8G8_UNORM) {
         return true;
      }
      Log_Info("%s: surface->format = %d view->format = %d\n", "GLTextureViewIsTrivial",
               s->format, v->format);
      return false;
   }
   if (v->storageFormat == s->storageFormat || v->storageFormat == s->format) {
      return true;
   }
   // Buffers stop here: the looser comparison of layouts below is for textures.
   if (s->kind == GLSURFACE_KIND_BUFFER) {
      return false;
   }
   const SVGA3dFormatDesc *a = SVGA3dSurface_GetDesc(v->storageFormat);
   const SVGA3dFormatDesc *b = SVGA3dSurface_GetDesc(s->storageFormat);
   // Differences in these flags alone are tolerated, but the GL internal formats must still be
   // equal. An sRGB view of a linear surface thus fails when GL has separate formats for the two.
   const uint32 loose = SVGA3D_BLOCK_SRGB | SVGA3D_BLOCK_COLOR | SVGA3D_BLOCK_BUMP;
   return SVGA3dSurface_SameLayout(a, b) && ((a->blockFlags ^ b->blockFlags) & ~loose) == 0 &&
          v->glDesc.glInternalFormat == s->glDesc.glInternalFormat;
}


/* Whether the view's range is what the surface's texture presents. */
bool
RangeTrivial(const GLTextureView *v, const GLSurface *s)
{
   const uint32 layers = LayersAtMip(s, v->firstMip);
   // The count may exceed what the mip has: a view from layer 0 with 6 layers covers a mip that
   // has 4.
   const bool allLayers = v->firstLayer == 0 && v->layerCount >= layers;
   const bool oneLayer = v->layerCount == 1;
   const bool allMips = v->firstMip == 0 && v->mipCount >= s->numMipLevels;
   const bool srv = v->viewType == GLVIEW_SHADER_RESOURCE;
   bool covered;
   switch (v->dimension) {
   case GLVIEW_DIM_CUBE:
      covered = allLayers;
      break;
   case GLVIEW_DIM_1D:
   case GLVIEW_DIM_2D:
      if (srv) {
         // A shader samples the whole texture under its own target, so the view must show all
         // layers, and a cube cannot pass for a 2D texture.
         covered = allLayers && s->kind != GLSURFACE_KIND_CUBE;
      } else {
         // An attachment can name one layer of a texture, so a single layer needs no GL object. On
         // a 6-layer array, layer 3 alone is covered for a render target but not for a shader
         // resource, and layers 2+3 are covered for neither.
         covered = oneLayer || allLayers;
      }
      break;
   case GLVIEW_DIM_VOLUME:
      if (v->viewType == GLVIEW_RENDER_TARGET) {
         covered = oneLayer || allLayers;
      } else {
         // For shader resources and unordered views the slice range does not decide the result; a
         // partial range is merely logged, once per run.
         covered = true;
         if (v->viewType != GLVIEW_SHADER_RESOURCE && !oneLayer && !allLayers &&
             !partialSliceLogged) {
            partialSliceLogged = true;
            Log_Info("3D UAV with a non-single partial slice range, only the first slice "
                     "will be bound.\n");
         }
      }
      break;
   default:
      covered = false;
      break;
   }
   // Attachments pick their mip through firstMip, but a sampled texture exposes its whole mip
   // chain, so a shader resource must cover all of it.
   return covered && (!srv || allMips);
}


bool
IsTrivialView(const GLTextureView *v, const GLSurface *s)
{
   // Swizzle is state of the texture object. Setting it for stencil reads on the surface's own
   // texture would change what other users sample, so this view needs a separate name.
   if (v->viewType == GLVIEW_SHADER_RESOURCE && IsStencilOnly(v->format, v->glDesc)) {
      return false;
   }
   return FormatCompatible(v, s) && RangeTrivial(v, s);
}


/* The uncompressed format of a view of a volume kept as a 2D array. */
uint32
UncompressedForArrayVolume(uint32 format)
{
   if (!(SVGA3dSurface_GetDesc(format)->blockFlags & SVGA3D_BLOCK_COMPRESSED)) {
      return format;
   }
   // Each replacement keeps the channel count, the sign and the sRGB encoding of the block format:
   // BC4 becomes R8, BC5 becomes R8G8, and the SNORM and SRGB variants stay such.
   switch (format) {
   case SVGA3D_DXT1: case SVGA3D_DXT2: case SVGA3D_DXT3: case SVGA3D_DXT4: case SVGA3D_DXT5:
   case SVGA3D_BC1_UNORM: case SVGA3D_BC2_UNORM: case SVGA3D_BC3_UNORM:
   case SVGA3D_BC1_TYPELESS: case SVGA3D_BC2_TYPELESS: case SVGA3D_BC3_TYPELESS:
      return SVGA3D_R8G8B8A8_UNORM;
   case SVGA3D_BC1_UNORM_SRGB: case SVGA3D_BC2_UNORM_SRGB: case SVGA3D_BC3_UNORM_SRGB:
      return SVGA3D_R8G8B8A8_UNORM_SRGB;
   case SVGA3D_ATI1: case SVGA3D_BC4_UNORM: case SVGA3D_BC4_TYPELESS:
      return SVGA3D_R8_UNORM;
   case SVGA3D_BC4_SNORM:
      return SVGA3D_R8_SNORM;
   case SVGA3D_ATI2: case SVGA3D_BC5_UNORM: case SVGA3D_BC5_TYPELESS:
      return SVGA3D_R8G8_UNORM;
   case SVGA3D_BC5_SNORM:
      return SVGA3D_R8G8_SNORM;
   default:
      NOT_REACHED();
   }
}


bool
NeedsStorage(const GLTextureView *v, const GLSurface *s, bool trivial)
{
   // GL texture views cannot reinterpret depth as colour or the reverse, so this pair needs a
   // copy. This test and the next two come before the trivial one because they hold even for a
   // view that would count as trivial.
   if (v->viewType == GLVIEW_SHADER_RESOURCE &&
       ((v->storageFormat == SVGA3D_R32_FLOAT && s->storageFormat == SVGA3D_D32_FLOAT) ||
        (v->storageFormat == SVGA3D_D32_FLOAT && s->storageFormat == SVGA3D_R32_FLOAT))) {
      return true;
   }
   if (v->format == SVGA3D_Z_D32 && Is16BitDepth(s->storageFormat)) {
      return true;
   }
   if (s->glFlags & GLSURFACE_VOLUME_AS_ARRAY) {
      return true;
   }
   if (trivial) {
      return false;
   }
   // glTextureView accepts only a source texture with immutable storage; any other surface must be
   // copied.
   if (!ulvoExt_GL_ARB_texture_view.supported || !s->u.tex.immutable) {
      return true;
   }
   // A 3D texture view cannot be limited to some slices. A render target on slices 2+3 of an
   // 8-slice volume therefore gets storage, while one on all 8 can use a GL view.
   return v->viewType == GLVIEW_RENDER_TARGET && v->dimension == GLVIEW_DIM_VOLUME &&
          !(v->firstLayer == 0 && v->layerCount >= LayersAtMip(s, v->firstMip));
}


uint32
SampleCount(const GLSurface *s)
{
   // The u.tex fields apply to texture-backed surfaces alone; for others the count is 0.
   return (s->glFlags & GLSURFACE_TEXTURE_BACKED) ? s->u.tex.sampleCount : 0;
}


/*
 * A GL texture view of the surface's texture under a target, over a
 * layer range, bound on unit 0 with the view's sampling parameters (the
 * view notes how they swizzle); 0 (logged in the caller's name) when the
 * GL gives no name.
 */
uint32
MakeTextureView(GLTextureView *v, const GLSurface *s, uint32 target, uint32 firstLayer,
                uint32 layerCount, const char *caller)
{
   uint32 name = 0;
   ulvo_glGenTextures(1, &name);
   if (name == 0) {
      Log_Warning("%s: Failed to allocate GL texture object.\n", caller);
      return 0;
   }
   // The chroma plane of an NV12 surface is a texture of its own, and this view format selects it.
   const uint32 source = s->format == SVGA3D_NV12 && v->format == SVGA3D_R8G8_UINT
                            ? s->u.tex.chromaName
                            : s->glName;
   ulvo_glTextureView(name, target, source, v->glDesc.glInternalFormat, v->firstMip,
                      v->mipCount, firstLayer, layerCount);
   ulvo_glActiveTexture(GL_TEXTURE0);
   ulvo_glBindTexture(target, name);
   const uint32 *swizzle = v->glDesc.swizzle;
   const uint32 a = s->glDesc.glInternalFormat, b = v->glDesc.glInternalFormat;
   const bool stencilOnly =
      v->viewType == GLVIEW_SHADER_RESOURCE && IsStencilOnly(v->format, v->glDesc);
   // The quirk concerns views between RGBA8 and SRGB8_ALPHA8 in either direction. Their red and
   // blue are exchanged by swizzle, and the flag records this for code that uses the view later.
   if ((glManager.quirks.buggySRGBView || glManager.quirks.buggySRGBCopy) &&
       ((a == GL_RGBA8 && b == GL_SRGB8_ALPHA8) || (a == GL_SRGB8_ALPHA8 && b == GL_RGBA8))) {
      swizzle = kBGRASwizzle;
      v->swizzles |= GLVIEW_SWIZZLES_RED_BLUE;
   } else if (stencilOnly) {
      swizzle = kStencilSwizzle;
   }
   if (swizzle != nullptr && glManager.textureSwizzle) {
      v->swizzles |= GLVIEW_SWIZZLES_SELF;
   }
   // The new texture numbers its levels from 0 whatever firstMip is: a view of mips 3+2 has levels
   // 0 and 1.
   GLSurfaceTexture_SetParameters(target, 0, v->mipCount, v->glDesc.srgbInternal,
                                  GLSurface_IsMultisampled(s),
                                  stencilOnly ? v->format : v->storageFormat, swizzle);
   return name;
}


void
CreateTextureView(GLTextureView *v, GLSurface *s)
{
   // GL requires layer 0 and a count of 1 for a view of a 3D texture, so the view's slice range is
   // not passed on.
   const bool volume = v->dimension == GLVIEW_DIM_VOLUME;
   v->glName = MakeTextureView(v, s, GLTextureView_Target(v), volume ? 0 : v->firstLayer,
                               volume ? 1 : v->layerCount, "GLTextureView_CreateEx");
}


/* A 4-byte atomic counter holding the initial count. */
void
CreateCounter(GLTextureView *v, uint32 initialCount)
{
   // 0xFFFFFFFF stands for no given count, and a new counter then starts at 0.
   const uint32 value = initialCount == 0xFFFFFFFFu ? 0 : initialCount;
   // Old errors are cleared first, so that the glGetError below reports on this buffer and not on
   // an earlier call.
   GLSurface_ClearGLErrors();
   v->counterBuffer = GLSurfaceBuffer_CreateName();
   if (v->counterBuffer != 0) {
      GLSurfaceBuffer_Store(v->counterBuffer, GLSTATE_BUFFER_ATOMIC_COUNTER, sizeof value, &value,
                            GL_DYNAMIC_DRAW);
   }
   if (v->counterBuffer == 0 || ulvo_glGetError() != GL_NO_ERROR) {
      // A counter that fails takes the buffer texture with it. The view record survives with
      // glName 0, and CreateBufferTexture still returns true.
      GLState_DeleteBuffer(&v->counterBuffer);
      ulvo_glDeleteTextures(1, &v->glName);
      v->glName = 0;
      Log_Warning("%s: Failed to allocate hidden atomic counter.\n", "GLTextureView_CreateEx");
   }
}


/* A view of a structured buffer, or a raw view of a buffer: its elements are words. */
bool
IsWordBufferView(const GLSurface *s, uint32 viewType, uint32 dimension, uint32 uavFlags,
                 uint32 bufferFlags)
{
   return (s->miscFlags & GLSURFACE_MISC_STRUCTURED) ||
          (viewType == GLVIEW_UNORDERED && (uavFlags & GLVIEW_UAV_RAW)) ||
          (dimension == GLVIEW_DIM_EXBUFFER && (bufferFlags & 1));
}


/* FALSE when the element range leaves the buffer. */
bool
CreateBufferTexture(GLTextureView *v, GLSurface *s, uint32 firstElement, uint32 elementCount,
                    uint32 uavFlags, uint32 bufferFlags, uint32 initialCount)
{
   v->layerCount = 1;
   v->mipCount = 1;
   const bool structured = s->miscFlags & GLSURFACE_MISC_STRUCTURED;
   const bool raw = !structured && IsWordBufferView(s, v->viewType, v->dimension, uavFlags,
                                                    bufferFlags);
   // The element size turns the element range into bytes: a structured buffer with stride 16 and
   // elements 10+4 gives offset 160 and size 64. A size of 0 is raised to 1 below.
   uint32 size = structured ? s->u.buf.stride
                 : raw      ? 4u
                            : SVGA3dSurface_GetDesc(v->storageFormat)->bytesPerBlock;
   size = std::max(1u, size);
   const uint64 offset = (uint64)firstElement * size, bytes = (uint64)elementCount * size;
   // The products are 64-bit and the subtraction follows the test of the offset, so nothing wraps.
   // Both values are then bounded by the buffer's width, which lets them be narrowed to 32 bits.
   if (offset > s->width || bytes > s->width - offset) {
      Log_InfoThrottled(&invalidViewCount, "GLRenderer: %s: elements %u+%u are outside "
                        "buffer %u.\n", "GLTextureView_CreateEx", firstElement, elementCount,
                        s->sid);
      return false;
   }
   v->byteOffset = (uint32)offset;
   v->byteSize = (uint32)bytes;
   const uint32 kindBit = structured ? GLMANAGER_OFFSET_STRUCTURED_BUFFER
                          : raw      ? GLMANAGER_OFFSET_RAW_BUFFER
                                     : GLMANAGER_OFFSET_BUFFER;
   v->shaderAddsOffset = (glManager.shaderOffsetBufferKinds & kindBit) != 0;
   v->counterOffset = 0xFFFFFFFFu;

   ulvo_glGenTextures(1, &v->glName);
   if (v->glName == 0) {
      Log_Warning("%s: Failed to allocate GL texture view name.\n", "GLTextureView_CreateEx");
      // True reports that the range was valid, so the caller keeps the view although it has no
      // texture.
      return true;
   }
   ulvo_glActiveTexture(GL_TEXTURE0);
   ulvo_glBindTexture(GL_TEXTURE_BUFFER, v->glName);
   const uint32 unit = (raw || structured) ? 4u : size;
   // Offset plus size cannot exceed the width, so a size that reaches it implies offset 0, and the
   // whole buffer can be attached.
   if (v->byteSize >= s->width) {
      ulvo_glTexBuffer(GL_TEXTURE_BUFFER, v->glDesc.glInternalFormat, s->glName);
   } else {
      v->partialRange = 1;
      const bool range = ulvoExt_GL_ARB_texture_buffer_range.supported;
      // glTexBufferRange demands an offset that is a multiple of the alignment limit, so the
      // attached range and elementOffset are worked out together. Without the extension the whole
      // buffer is attached.
      GLTextureViewRange r = GLTextureView_BufferRange(
         v->byteOffset, v->byteSize, unit, glManager.textureBufferOffsetAlignment, range);
      v->elementOffset = r.elementOffset;
      if (range) {
         ulvo_glTexBufferRange(GL_TEXTURE_BUFFER, v->glDesc.glInternalFormat, s->glName,
                               r.offset, r.size);
      } else {
         ulvo_glTexBuffer(GL_TEXTURE_BUFFER, v->glDesc.glInternalFormat, s->glName);
      }
   }
   if (v->viewType == GLVIEW_UNORDERED && (uavFlags & GLVIEW_UAV_COUNTERS)) {
      CreateCounter(v, initialCount);
   }
   return true;
}


bool
RangeValid(const GLTextureView *v, const GLSurface *s)
{
   // The count is compared with what remains after the first mip, which avoids overflow: of 10
   // mips, 8+3 fails because 3 exceeds 2. Empty ranges are refused as well.
   if (v->mipCount == 0 || v->firstMip >= s->numMipLevels ||
       v->mipCount > s->numMipLevels - v->firstMip) {
      return false;
   }
   const uint32 layers = LayersAtMip(s, v->firstMip);
   return v->layerCount != 0 && v->firstLayer < layers && v->layerCount <= layers - v->firstLayer;
}


void
FreeView(GLTextureView *v)
{
   // Frees the record alone. It suits a view that has no tracking, storage or GL names yet;
   // otherwise GLTextureView_Destroy is needed.
   KVRMemMgr_Free(KVRMEMPOOL_GLTEXTUREVIEW, v);
}


/* Internal-view cache callbacks: the key is a pointer to an InternalKey. */
uint64
InternalHash(uint64 key)
{
   // Must hash the same bytes as GLTextureView_GetInternal, which computes the hash itself before
   // its lookup.
   return CityHash64(reinterpret_cast<const void *>(key), sizeof(InternalKey));
}


Bool
InternalEqual(uint64 key, uint64 stored)
{
   return memcmp(reinterpret_cast<const void *>(key), reinterpret_cast<const void *>(stored),
                 sizeof(InternalKey)) == 0;
}


void
InternalEvict(uint64 key, uint64 value)
{
   // The cache owns both the heap copy of the key and the view, so both end here.
   KVRMemMgr_Free(KVRMEMPOOL_GLTEXTUREVIEW, reinterpret_cast<void *>(key));
   GLTextureView_Destroy(reinterpret_cast<GLTextureView *>(value));
}

} // namespace


Bool
GLTextureView_CreateStorage(GLTextureView *v, GLSurface *s, uint32 miscFlags, uint32 sampleCount)
{
   uint32 kind = v->dimension;
   if (s->kind == GLSURFACE_KIND_BUFFER) {
      kind = GLSURFACE_KIND_1D;
      v->firstLayer = 0;
      v->layerCount = 1;
      v->firstMip = 0;
      v->mipCount = 1;
   }
   // Tracking is attached before the storage is made, so after a failure the caller must use
   // GLTextureView_Destroy, which detaches it again.
   GLTextureView_AttachTracking(v, s, v->firstLayer, v->layerCount, v->firstMip, v->mipCount);
   // Level 0 of the storage stands for the view's first mip, so its size is that mip's size.
   SurfaceExtent e = GLSurface_LevelSize(s, v->firstMip);
   if (s->kind == GLSURFACE_KIND_BUFFER) {
      // The width of a buffer is in bytes and that of the storage in texels: 1024 bytes viewed
      // with 4-byte blocks give 256 texels.
      e.width = std::max(1u, s->width / std::max(1u,
                             SVGA3dSurface_GetDesc(v->storageFormat)->bytesPerBlock));
   }
   // The chroma plane has half the size in both directions: 1920x1080 becomes 960x540.
   if (s->format == SVGA3D_NV12 && v->format == SVGA3D_R8G8_UINT) {
      e.width = std::max(1u, e.width / 2);
      e.height = std::max(1u, e.height / 2);
   }
   uint32 arraySize = v->layerCount;
   if (kind == GLSURFACE_KIND_VOLUME) {
      arraySize = 1;
      // A render target stores just the slices it shows, so slices 2+3 give a depth of 3. Other
      // volume views keep the full depth of the mip.
      if (v->viewType == GLVIEW_RENDER_TARGET) {
         e.depth = v->layerCount;
      }
   } else {
      e.depth = 1;
   }
   const bool textured = s->glFlags & GLSURFACE_TEXTURE_BACKED;
   v->storage = GLSurface_CreateSurface(
      GLSURFACE_INTERNAL_SID, v->storageFormat, kind, s->usage, s->bindFlags, miscFlags,
      v->mipCount, sampleCount, textured ? s->u.tex.samplePattern : 0, e.width, e.height,
      e.depth, std::max(1u, arraySize), 0);
   if (v->storage == nullptr || v->storage->glName == 0) {
      Log_Warning("GLTextureView_CreateEx: storage of a view of surface %u could not be "
                  "made.\n", s->sid);
      return FALSE;
   }
   // GLTextureView_Target answers from this entry while the view has storage, unless the view is a
   // single cube face.
   v->extraTargets[0] = GLSurface_Target(v->storage);
   return TRUE;
}


uint32
GLTextureView_Target(const GLTextureView *v)
{
   const GLSurface *s = v->surface;
   if (v->dimension == GLVIEW_DIM_2D && v->layerCount == 1 && s->kind == GLSURFACE_KIND_CUBE) {
      return GL_TEXTURE_2D;
   }
   if (v->storage != nullptr && v->extraTargets[0] != 0) {
      return v->extraTargets[0];
   }
   return GlMapTextureTarget(v->dimension, v->layerCount, GLSurface_IsMultisampled(s));
}


// Returns null for input it refuses. Failures before the allocation can simply return; after it,
// FreeView is enough while the record owns nothing, and GLTextureView_Destroy is required once
// tracking, storage or GL names may exist.
GLTextureView *
GLTextureView_CreateEx(uint32 viewType, uint32 sid, uint32 format, uint32 descriptorByte,
                       uint32 dimension, uint32 firstMip, uint32 mipCount, uint32 firstLayer,
                       uint32 layerCount, uint32 firstElement, uint32 elementCount,
                       uint32 uavFlags, uint32 initialCount, uint8 integerRender,
                       uint8 dsFlags, uint32 bufferFlags)
{
   GLSurface *s = GLSurface_Lookup(sid);
   if (s == nullptr || s->glName == 0 || dimension > GLVIEW_DIM_EXBUFFER) {
      return nullptr;
   }
   /*
    * A structured or raw view of a buffer comes with no format; its buffer
    * texture reads the words as 32-bit unsigned integers.
    */
   if (format == SVGA3D_FORMAT_INVALID && IsBufferDimension(dimension) &&
       s->kind == GLSURFACE_KIND_BUFFER &&
       IsWordBufferView(s, viewType, dimension, uavFlags, bufferFlags)) {
      format = SVGA3D_R32_UINT;
   }
   if (!GLManagerUtil_FormatKnown(format)) {
      Log_InfoThrottled(&invalidViewCount, "GLRenderer: %s: view format %u of surface %u is "
                        "not known.\n", "GLTextureView_CreateEx", format, sid);
      return nullptr;
   }
   const bool bufferView = IsBufferDimension(dimension);
   // The two must agree both ways: a buffer dimension needs a buffer surface, and a buffer surface
   // accepts no other dimension.
   if (bufferView != (s->kind == GLSURFACE_KIND_BUFFER)) {
      Log_InfoThrottled(&invalidViewCount, "GLRenderer: %s: view dimension %u does not fit "
                        "surface %u.\n", "GLTextureView_CreateEx", dimension, sid);
      return nullptr;
   }
   // The record starts zeroed, and GLTextureView_Destroy relies on this to tell what the view
   // owns, even when creation stops half way.
   auto *v = static_cast<GLTextureView *>(
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLTEXTUREVIEW, 1, sizeof(GLTextureView)));
   v->format = format;
   v->viewType = (uint8)viewType;

   // A colour format that reads a depth surface of the same width is replaced by the depth format,
   // so the view can match the surface and do without a copy. It has to happen before glDesc and
   // storageFormat are derived from the format.
   if (viewType == GLVIEW_SHADER_RESOURCE) {
      if (format == SVGA3D_R32_FLOAT && s->storageFormat == SVGA3D_D32_FLOAT) {
         format = SVGA3D_D32_FLOAT;
      } else if (format == SVGA3D_R16_UNORM && s->storageFormat == SVGA3D_D16_UNORM) {
         format = SVGA3D_D16_UNORM;
      }
      v->format = format;
   }

   const Bool keepLinear = (s->miscFlags & (GLSURFACE_MISC_MULTISAMPLE | GLSURFACE_MISC_BIT6)) != 0;
   const bool depthBound = (s->bindFlags & GLSURFACE_BIND_DEPTH_STENCIL) != 0 &&
                           s->kind != GLSURFACE_KIND_VOLUME;
   if (bufferView) {
      SurfaceFormatDesc plain;
      GLManagerUtil_GetFormatDesc(format, GLMANAGER_FORMAT_PLAIN, keepLinear, &plain);
      v->rawFormat = plain.glInternalFormat;
      if (viewType == GLVIEW_RENDER_TARGET) {
         v->glDesc = plain;
      } else {
         GLManagerUtil_GetFormatDesc(format, GLMANAGER_FORMAT_VIEW, keepLinear, &v->glDesc);
      }
   } else {
      GLManagerUtil_GetFormatDesc(format == SVGA3D_NV12 ? (uint32)SVGA3D_R8_UNORM : format,
                                  depthBound ? GLMANAGER_FORMAT_DEPTH_STENCIL
                                             : GLMANAGER_FORMAT_PLAIN,
                                  keepLinear, &v->glDesc);
   }
   v->storageFormat = GLSurface_StorageFormat(format, depthBound);

   v->sid = sid;
   v->dimension = (uint8)dimension;
   v->surface = s;
   v->descriptorByte = (uint8)descriptorByte;
   if (!bufferView && (s->glFlags & GLSURFACE_TEXTURE_BACKED) &&
       (s->miscFlags & GLSURFACE_MISC_LOD_CLAMP)) {
      const uint32 clamp = (uint32)s->u.tex.lodClamp;
      // Mips below the clamp are cut while the last one stays: with clamp 3, mips 1+5 become 3+3,
      // both ending at mip 5. If nothing would be left, one mip at the clamp remains.
      if (clamp > firstMip) {
         const uint32 cut = clamp - firstMip;
         mipCount = mipCount > cut ? mipCount - cut : 1;
         firstMip = clamp;
      }
   }
   // Limiting to 0xFFFF keeps large values from being cut to small valid ones: 0x10000 would turn
   // into 0 and could pass RangeValid.
   v->firstMip = (uint16)std::min<uint32>(firstMip, 0xFFFF);
   v->mipCount = (uint16)std::min<uint32>(mipCount, 0xFFFF);
   v->firstLayer = (uint16)std::min<uint32>(firstLayer, 0xFFFF);
   v->layerCount = (uint16)std::min<uint32>(layerCount, 0xFFFF);
   v->integerRender = integerRender;
   if (viewType == GLVIEW_DEPTH_STENCIL) {
      v->dsFlags = dsFlags;
   }

   if (bufferView) {
      if (viewType == GLVIEW_RENDER_TARGET) {
         const uint32 bpb = std::max(1u, SVGA3dSurface_GetDesc(v->storageFormat)->bytesPerBlock);
         const uint64 offset = (uint64)firstElement * bpb, bytes = (uint64)elementCount * bpb;
         if (offset > s->width || bytes > s->width - offset || elementCount == 0) {
            FreeView(v);
            return nullptr;
         }
         // In a buffer render target these two fields count elements; CreateBufferTexture stores
         // bytes in them.
         v->byteOffset = firstElement;
         v->byteSize = elementCount;
         v->partialRange = bytes < s->width;
         if (!GLTextureView_CreateStorage(v, s, s->miscFlags, SampleCount(s))) {
            GLTextureView_Destroy(v);
            return nullptr;
         }
         return v;
      }
      if (viewType == GLVIEW_DEPTH_STENCIL ||
          !CreateBufferTexture(v, s, firstElement, elementCount, uavFlags, bufferFlags,
                               initialCount)) {
         GLTextureView_Destroy(v);
         return nullptr;
      }
      return v;
   }

   if (!RangeValid(v, s)) {
      Log_InfoThrottled(&invalidViewCount, "GLRenderer: %s: mips %u+%u, layers %u+%u are "
                        "outside surface %u.\n", "GLTextureView_CreateEx", firstMip, mipCount,
                        firstLayer, layerCount, sid);
      FreeView(v);
      return nullptr;
   }
   if (!(s->glFlags & GLSURFACE_TEXTURE_BACKED)) {
      return v;   /* kept in a staging buffer: nothing to attach or sample */
   }
   if (s->glFlags & GLSURFACE_VOLUME_AS_ARRAY) {
      // NeedsStorage sends every such volume to GLTextureView_CreateStorage, which makes the
      // storage in storageFormat, so the uncompressed format must be set before that.
      v->storageFormat = UncompressedForArrayVolume(v->storageFormat);
   }
   const bool trivial = IsTrivialView(v, s);
   if (NeedsStorage(v, s, trivial)) {
      if (!GLTextureView_CreateStorage(v, s, s->miscFlags, SampleCount(s))) {
         GLTextureView_Destroy(v);
         return nullptr;
      }
   } else if (!trivial) {
      CreateTextureView(v, s);
   }
   return v;
}


void
GLTextureView_Destroy(GLTextureView *v)
{
   if (v == nullptr) {
      return;
   }
   // The copy back reads the view's storage, so it has to come before the storage is destroyed
   // below. Under the quirk, or without storage, tracking is dropped and nothing is copied.
   if (v->storage != nullptr || v->generation != nullptr) {
      GLTextureView_DetachTracking(v, !glManager.quirks.nvidiaGpuFreezingBug &&
                                         v->storage != nullptr);
   }
   if (v->viewType != GLVIEW_SHADER_RESOURCE) {
      GLFBO_RemoveView(v);
   }
   // The slots hold plain pointers, so each one that names this view is cleared before the memory
   // goes.
   for (GLTextureView *&slot : attachmentSlots) {
      if (slot == v) {
         slot = nullptr;
      }
   }
   // The records chained by GLTextureView_MultiViewAdd belong to this view; each call frees its
   // own successor first.
   GLTextureView_Destroy(v->next);
   for (uint32 i = 0; i < v->extraCount && i < GLVIEW_NUM_EXTRA; i++) {
      ulvo_glDeleteTextures(1, &v->extraNames[i]);
   }
   if (v->glName != 0) {
      ulvo_glDeleteTextures(1, &v->glName);
   }
   GLSurface_Destroy(v->storage);
   GLState_DeleteBuffer(&v->counterBuffer);
   GLTextureView_Destroy(v->depthView);
   GLTextureView_Destroy(v->depth32View);
   FreeView(v);
}


uint64
GLTextureView_HostDefine(const ShimViewDesc *d)
{
   /* A target the GL cannot render as signed-normalised is drawn as its integer twin. */
   uint32 format = d->format;
   Bool integerRender = FALSE;
   if (d->kind == GLVIEW_RENDER_TARGET) {
      format = GLDraw_SnormRenderFormat(d->format, &integerRender);
   }
   // The one flags field has a different meaning for each kind of view, so it is passed in the
   // matching argument and the others receive 0. The returned handle is the view's address, or 0
   // when creation failed.
   GLTextureView *v = GLTextureView_CreateEx(
      d->kind, d->sid, format, d->forceSrgb, d->dimension, d->firstMip, d->mipCount,
      d->firstLayer, d->layerCount, d->firstElement, d->elementCount,
      d->kind == GLVIEW_UNORDERED ? d->flags : 0, d->initialCount, integerRender ? 1 : 0,
      d->kind == GLVIEW_DEPTH_STENCIL ? (uint8)d->flags : 0,
      d->dimension == GLVIEW_DIM_EXBUFFER ? d->flags : 0);
   return reinterpret_cast<uint64>(v);
}


void
GLTextureView_HostDestroy(uint64 view)
{
   GLTextureView_Destroy(reinterpret_cast<GLTextureView *>(view));
}


Bool
GLTextureView_IsTrivial(const GLTextureView *v)
{
   // Triviality is read from the absence of GL objects, so a view of a surface kept in a staging
   // buffer answers TRUE as well.
   return v->glName == 0 && v->storage == nullptr && !IsBufferDimension(v->dimension);
}


/*
 * Views under other targets.
 */

GLTextureView *
GLTextureView_MultiViewAdd(GLTextureView *v, uint32 required)
{
   // The result comes in two ways. A change of sample kind returns a separate view; another target
   // is added to extraNames and extraTargets of this view and the return value is null, as it is
   // on failure.
   GLSurface *s = v->surface;
   const uint32 present = GLTextureView_Target(v);
   if ((required == GL_TEXTURE_2D && present == GL_TEXTURE_2D_MULTISAMPLE) ||
       (required == GL_TEXTURE_2D_MULTISAMPLE && present == GL_TEXTURE_2D)) {
      /* A record of its own with storage of the other sample kind, once per target. */
      GLTextureView **tail = &v->next;
      for (; *tail != nullptr; tail = &(*tail)->next) {
         if (GLTextureView_Target(*tail) == required) {
            return *tail;
         }
      }
      auto *copy = static_cast<GLTextureView *>(
         KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLTEXTUREVIEW, 1, sizeof(GLTextureView)));
      *copy = *v;
      // The struct copy shares every pointer and GL name with the original. What the original owns
      // is cleared here, or destroying the copy would release it a second time.
      copy->generation = nullptr;
      copy->glName = 0;
      copy->extraCount = 0;
      copy->extraDone = 0;
      memset(copy->extraNames, 0, sizeof copy->extraNames);
      memset(copy->extraTargets, 0, sizeof copy->extraTargets);
      copy->extraTargets[0] = required;
      copy->next = nullptr;
      copy->storage = nullptr;
      copy->depthView = nullptr;
      copy->depth32View = nullptr;
      copy->counterBuffer = 0;
      const uint32 misc = required == GL_TEXTURE_2D
                             ? s->miscFlags & ~GLSURFACE_MISC_MULTISAMPLE
                             : s->miscFlags | GLSURFACE_MISC_MULTISAMPLE;
      v->extraDone = 1;
      // The copy joins the chain only after its storage exists, so a failed one can be destroyed
      // without unlinking it.
      if (!GLTextureView_CreateStorage(copy, s, misc, 1)) {
         GLTextureView_Destroy(copy);
         return nullptr;
      }
      *tail = copy;
      return copy;
   }
   if (v->extraDone) {
      return nullptr;
   }
   // Set before the attempt, so a target that could not be added is not tried again on later
   // calls.
   v->extraDone = 1;
   /*
    * Emulated storage holds what the surface's texture does not: a view
    * of that texture would show other contents.
    */
   if (v->storage != nullptr || v->extraCount >= GLVIEW_NUM_EXTRA ||
       !(s->glFlags & GLSURFACE_TEXTURE_BACKED)) {
      return nullptr;
   }
   // A GL_TEXTURE_2D view must have exactly one layer, so of a cube or array range just the first
   // is shown: layers 2+4 give layer 2.
   const bool oneLayer = required == GL_TEXTURE_2D &&
                         (present == GL_TEXTURE_CUBE_MAP || present == GL_TEXTURE_2D_ARRAY);
   const bool volume = v->dimension == GLVIEW_DIM_VOLUME;
   const uint32 name =
      MakeTextureView(v, s, required, volume ? 0 : v->firstLayer,
                      volume || oneLayer ? 1 : v->layerCount, "GLTextureView_MultiViewAdd");
   if (name != 0) {
      // Name and target share an index. The test of extraCount above keeps it within the arrays.
      v->extraNames[v->extraCount] = name;
      v->extraTargets[v->extraCount] = required;
      v->extraCount++;
   }
   return nullptr;
}


/*
 * Internal views.
 */

void
GLTextureView_CacheInit(void)
{
   if (internalCache == nullptr) {
      internalCache = LRUCache_Create(kInternalCacheSize, InternalHash, InternalEqual,
                                      InternalEvict);
   }
}


void
GLTextureView_CacheExit(void)
{
   LRUCache *cache = internalCache;
   // The global is cleared first, so code reached while the cache is torn down finds no cache, and
   // GLTextureView_RemoveSurface returns at once.
   internalCache = nullptr;
   LRUCache_Destroy(cache);
}


// The cache owns the returned view, so callers must not destroy it. The view has no GL object of
// its own, and GLTextureView_GetAttachment resolves it to the surface's texture.
GLTextureView *
GLTextureView_GetInternal(uint32 type, GLSurface *s, uint32 mip, uint32 layer, Bool allLayers,
                          Bool chromaPlane)
{
   GLTextureView_CacheInit();
   InternalKey key;
   // The two zero fields are not assigned below, yet they are hashed and compared, so they must be
   // cleared here.
   memset(&key, 0, sizeof key);
   key.surface = s;
   key.viewType = (uint8)type;
   key.mip = (uint8)mip;
   // With allLayers the layer does not matter, and setting it to 0 makes requests for layers 2 and
   // 5 share one entry.
   key.layer = allLayers ? 0 : (uint16)layer;
   key.allLayers = allLayers ? 1 : 0;
   key.chroma = chromaPlane ? 1 : 0;
   const uint64 hash = CityHash64(&key, sizeof key);
   auto *v = reinterpret_cast<GLTextureView *>(
      LRUCache_LookupHashed(internalCache, reinterpret_cast<uint64>(&key), hash));
   if (v != nullptr) {
      return v;
   }
   v = static_cast<GLTextureView *>(
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLTEXTUREVIEW, 1, sizeof(GLTextureView)));
   v->viewType = (uint8)type;
   v->sid = GLSURFACE_INTERNAL_SID;
   v->surface = s;
   // A cube is viewed as 2D so that a single layer of it meets the cube-face test in
   // GLTextureView_GetAttachment.
   v->dimension = s->kind == GLSURFACE_KIND_CUBE ? (uint8)GLVIEW_DIM_2D : s->kind;
   if (chromaPlane) {
      v->format = SVGA3D_R8G8_UNORM;
      v->storageFormat = SVGA3D_R8G8_UNORM;
      v->glDesc = g_defaultSurfaceFormatDescTable[SVGA3D_R8G8_UNORM];
      v->glDesc.glFormat = GL_RG;
      v->glDesc.glType = GL_UNSIGNED_BYTE;
      v->glDesc.glInternalFormat = GL_RG8;
      v->glDesc.swizzle = kChromaSwizzle;
   } else {
      v->format = s->format;
      v->storageFormat = s->storageFormat;
      v->glDesc = s->glDesc;
   }
   v->firstMip = (uint16)mip;
   v->mipCount = 1;
   v->firstLayer = allLayers ? 0 : (uint16)layer;
   v->layerCount = allLayers ? (uint16)GLSurface_LayersOfMip(s, mip) : 1;
   // The cache keeps the key's address, and the key above lives on the stack, so the entry needs a
   // heap copy. InternalEvict frees it.
   auto *stored = static_cast<InternalKey *>(
      KVRMemMgr_SafeMalloc(KVRMEMPOOL_GLTEXTUREVIEW, sizeof(InternalKey)));
   memcpy(stored, &key, sizeof key);
   LRUCache_Insert(internalCache, reinterpret_cast<uint64>(stored), reinterpret_cast<uint64>(v));
   return v;
}


void
GLTextureView_RemoveSurface(GLSurface *s)
{
   if (internalCache == nullptr) {
      return;
   }
   // Matches are gathered first and removed after the walk, so the cache does not change while it
   // is being traversed. The keys are copied by value because eviction frees the stored ones.
   struct Match {
      GLSurface *surface;
      std::vector<InternalKey> keys;
   } match{ s, {} };
   LRUCache_ForEach(
      internalCache,
      [](uint64 key, uint64, void *data) {
         auto *m = static_cast<Match *>(data);
         const auto *k = reinterpret_cast<const InternalKey *>(key);
         if (k->surface == m->surface) {
            m->keys.push_back(*k);
         }
      },
      &match);
   for (InternalKey &key : match.keys) {
      LRUCache_Remove(internalCache, reinterpret_cast<uint64>(&key));
   }
}


/*
 * Framebuffer attachments.
 */

Bool
GLTextureView_GetAttachment(const GLTextureView *v, uint32 *name, uint32 *target, uint32 *level,
                            uint32 *layer, uint32 *layerCount)
{
   const GLSurface *s = v->surface;
   *layerCount = v->layerCount;
   const bool cubeFace =
      v->dimension == GLVIEW_DIM_2D && v->layerCount == 1 && s->kind == GLSURFACE_KIND_CUBE;
   // A GL view already begins at the view's first mip and layer, so level and layer are 0. The
   // same goes for storage, whereas the surface's own texture needs firstMip and firstLayer.
   if (v->glName != 0) {
      *name = v->glName;
      *level = 0;
      *layer = 0;
      *target = GLTextureView_Target(v);
      return TRUE;
   }
   const GLSurface *t = s;
   if (v->storage != nullptr) {
      t = v->storage;
      *name = t->glName;
      *level = 0;
      *layer = 0;
   } else {
      *name = s->format == SVGA3D_NV12 && v->format == SVGA3D_R8G8_UNORM &&
                    (s->glFlags & GLSURFACE_TEXTURE_BACKED)
                 ? s->u.tex.chromaName
                 : s->glName;
      *level = v->firstMip;
      *layer = v->firstLayer;
   }
   // Only a texture can be attached here. The other outputs are still filled in, but the name of 0
   // makes the result FALSE.
   if (!(t->glFlags & GLSURFACE_TEXTURE_BACKED)) {
      *name = 0;
   }
   // A single face of the surface's cube is attached under the target of that face; with storage
   // the target is that of the storage.
   if (cubeFace && v->storage == nullptr) {
      *target = GLSurface_TextureTarget(t, v->firstLayer);
   } else {
      *target = GLSurface_Target(t);
   }
   return *name != 0;
}


void
GLTextureView_SetAttachment(GLTextureView *v, uint32 slot, Bool *unusable)
{
   if (slot >= GLFBO_NUM_SLOTS) {
      return;
   }
   // A format without stencil leaves the stencil slot empty and does not count as unusable, so a
   // depth view can be offered to both slots.
   if (v != nullptr && slot == GLFBO_SLOT_STENCIL &&
       !(SVGA3dSurface_GetDesc(v->storageFormat)->blockFlags & SVGA3D_BLOCK_STENCIL)) {
      v = nullptr;
   }
   // The flag is set but not cleared here, so a caller can start it at FALSE and gather the result
   // over several slots. The view is still stored in its slot.
   if (v != nullptr &&
       (v->surface == nullptr ||
        (!(v->surface->glFlags & GLSURFACE_TEXTURE_BACKED) && v->storage == nullptr))) {
      *unusable = TRUE;
   }
   if (v != nullptr && glManager.quirks.cubeMapTextureViewBug && v->glName != 0 &&
       v->dimension == GLVIEW_DIM_2D && v->layerCount == 1 && v->surface != nullptr &&
       v->surface->kind == GLSURFACE_KIND_CUBE) {
      // Each slot has its own bit: slot 3 sets 0x0008. This function adds bits and does not clear
      // them.
      glManager.cubeViewAttachments |= (uint16)(1u << slot);
   }
   attachmentSlots[slot] = v;
}


GLTextureView **
GLTextureView_Attachments(void)
{
   // This is the live array of GLFBO_NUM_SLOTS entries, not a copy. Empty slots are null, and
   // GLTextureView_Destroy may clear others.
   return attachmentSlots;
}
