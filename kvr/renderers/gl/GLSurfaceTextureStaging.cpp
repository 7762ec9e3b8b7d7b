/*
 * GLSurfaceTextureStaging.cpp --
 *
 *    Transfers between staging buffers and textures, which stay on the GPU
 *    (pixel-buffer objects), mip generation, and the debug labels of
 *    surface textures and buffers.
 *
 *    A staging layout names the buffer, the byte offset of the box's first
 *    block, the rows in texels and the pitches; layers follow one another
 *    at the layer pitch, slices of a volume at the slice pitch.
 */

#include <algorithm>
#include <cstring>

#include "GLTextureView.h"
#include "GLManager.h"
#include "log.h"

namespace {

// Turns a subresource index and a staging layout into the mip, layer run, GL format and buffer
// offset that both transfer directions work from. PrepareTexture fills the region, rejects what
// does not fit and binds the texture; the upload or download then binds the staging buffer, sets
// the pixel-store state, picks the GL call by texture target and resets the pack or
// compressed-block state. Uploads finish by marking the layers as written, so that stale copies
// can be told from new ones. Mip generation and labelling stand apart and do not use a region.
struct StagedRegion {
   uint32 mip;
   uint32 layer;       /* first layer (first face of a cube) */
   uint32 layers;
   bool compressed;
   uint32 format, type, internal;
   uint64 offset;      /* into the bound buffer */
};

// Nothing is validated here: the mip and layer can lie outside the surface until LayersFit has
// accepted them. A layerCount of 0 counts as 1.
StagedRegion
MakeRegion(const GLSurfaceStagingLayout *layout, const GLSurface *s, uint32 subresource,
           uint32 layerCount)
{
   // Subresources are numbered layer by layer within a mip, and a volume uses its top-level depth
   // at each mip. With depth 1 and arraySize 6, subresource 14 gives mip 2, layer 2. With depth 8
   // and arraySize 1, subresource 16 gives mip 2, layer 0.
   const uint32 perMip = std::max(1u, s->depth) * std::max<uint32>(1, s->arraySize);
   StagedRegion r;
   r.mip = subresource / perMip;
   r.layer = subresource % perMip;
   r.layers = std::max(1u, layerCount);
   r.compressed = (s->glDesc.typeFlags & SURFACE_GL_COMPRESSED) != 0;
   r.format = s->glDesc.glFormat;
   r.type = s->glDesc.glType;
   r.internal = s->glDesc.glInternalFormat;
   r.offset = layout->offset;
   return r;
}


// While a buffer is bound to the pixel pack or unpack target, the GL reads its pointer argument as
// a byte offset into that buffer. The result must therefore go only to calls made while the
// staging buffer is bound; it is not an address to dereference.
void *
At(uint64 offset)
{
   return reinterpret_cast<void *>((uintptr_t)offset);
}


// True for a cube whose six faces are addressed through separate face targets. Larger cube arrays,
// and cubes flagged as arrays, are addressed by layer number through the 3D-style calls instead.
bool
IsCubeFaces(const GLSurface *s)
{
   return s->kind == GLSURFACE_KIND_CUBE && s->arraySize <= 6 &&
          !(s->glFlags & GLSURFACE_VOLUME_AS_ARRAY);
}


/* The compressed pixel-store parameters of a direction (0 at the end). */
void
SetBlockStore(bool pack, const GLSurfaceStagingLayout *layout)
{
   const GLenum size = pack ? GL_PACK_COMPRESSED_BLOCK_SIZE : GL_UNPACK_COMPRESSED_BLOCK_SIZE;
   const GLenum width = pack ? GL_PACK_COMPRESSED_BLOCK_WIDTH : GL_UNPACK_COMPRESSED_BLOCK_WIDTH;
   const GLenum height = pack ? GL_PACK_COMPRESSED_BLOCK_HEIGHT
                              : GL_UNPACK_COMPRESSED_BLOCK_HEIGHT;
   const GLenum depth = pack ? GL_PACK_COMPRESSED_BLOCK_DEPTH : GL_UNPACK_COMPRESSED_BLOCK_DEPTH;
   // A null layout or a zero block size turns the parameters off, and zero is the GL default. They
   // persist in the context, so each call with a layout is paired with a null call once the
   // transfer is done.
   const bool on = layout != nullptr && layout->blockSize != 0;
   ulvo_glPixelStorei(size, on ? (GLint)layout->blockSize : 0);
   ulvo_glPixelStorei(width, on ? (GLint)layout->blockWidth : 0);
   ulvo_glPixelStorei(height, on ? (GLint)layout->blockHeight : 0);
   ulvo_glPixelStorei(depth, on ? 1 : 0);
}


/* Brings the subresources in from views that hold newer data. */
void
SyncLayers(GLSurface *s, const StagedRegion &r)
{
   // A volume is brought up to date one whole mip at a time, so the region's layer numbers play no
   // part.
   if (s->kind == GLSURFACE_KIND_VOLUME) {
      GLSurface_SyncMip(s, r.mip);
      return;
   }
   for (uint32 l = 0; l < r.layers; l++) {
      GLSurface_SyncSubresource(s, r.mip, r.layer + l);
   }
}


bool
LayersFit(const GLSurface *s, const StagedRegion &r)
{
   if (r.mip >= s->numMipLevels) {
      return false;
   }
   // A volume counts as a single layer, so only a subresource naming its slice 0 with one layer
   // passes; slices are chosen through the box's z and d instead.
   const uint32 layers = s->kind == GLSURFACE_KIND_VOLUME ? 1u
                                                          : std::max<uint32>(1, s->arraySize);
   // The sum is taken in 64 bits so that a huge layer count cannot wrap around and appear to fit.
   return (uint64)r.layer + r.layers <= layers;
}


/* The attachment point a read of the format's image uses. */
uint32
ReadAttachment(const GLSurface *s)
{
   // glReadPixels takes depth and stencil data from their own attachments, so the attachment point
   // has to agree with the format passed to the read.
   switch (s->glDesc.glFormat) {
   case GL_DEPTH_COMPONENT:
      return GL_DEPTH_ATTACHMENT;
   case GL_DEPTH_STENCIL:
      return GL_DEPTH_STENCIL_ATTACHMENT;
   case GL_STENCIL_INDEX:
      return GL_STENCIL_ATTACHMENT;
   default:
      return GL_COLOR_ATTACHMENT0;
   }
}


/* Reads each layer of the box through a framebuffer of its own. */
void
ReadPixelsByLayer(const GLSurfaceStagingLayout *layout, const GLSurface *s, const StagedRegion &r,
                  const SurfaceBox &box)
{
   // Relies on the caller having bound the pack buffer and set the row length, since the reads
   // write at offsets into it. A volume steps through the slices of the box at the slice pitch;
   // other surfaces step through the region's layers at the layer pitch.
   const bool volume = s->kind == GLSURFACE_KIND_VOLUME;
   const uint32 count = volume ? std::max(1u, box.d) : r.layers;
   Log_Info("%s: slow fallback with %u layers(s).\n", "GLSurfaceTexture_PackToPtr",
            std::max(box.d, r.layers));
   const uint32 target = GLSurface_Target(s);
   const uint32 point = ReadAttachment(s);
   const uint32 pitch = volume ? layout->slicePitch : layout->layerPitch;
   GLuint fbo = 0;
   ulvo_glGenFramebuffers(1, &fbo);
   if (fbo == 0) {
      return;
   }
   // The binds below go straight to the GL, so bindings remembered by the GLFBO code would no
   // longer match the context.
   GLFBO_ForgetBindings();
   ulvo_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
   // With only a depth or stencil image attached there is no colour buffer to read from, and the
   // read buffer is set to none to match.
   ulvo_glReadBuffer(point == GL_COLOR_ATTACHMENT0 ? GL_COLOR_ATTACHMENT0 : GL_NONE);
   for (uint32 l = 0; l < count; l++) {
      const uint32 layer = volume ? box.z + l : r.layer + l;
      // Three ways to attach one image: a cube face through its face target, a plain 1D or 2D
      // texture as a whole level, and a slice or array layer by its index.
      if (IsCubeFaces(s)) {
         ulvo_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, point, GLSurface_TextureTarget(s, layer),
                                     s->glName, r.mip);
      } else if (target == GL_TEXTURE_1D || target == GL_TEXTURE_2D) {
         ulvo_glFramebufferTexture(GL_READ_FRAMEBUFFER, point, s->glName, r.mip);
      } else {
         ulvo_glFramebufferTextureLayer(GL_READ_FRAMEBUFFER, point, s->glName, r.mip, layer);
      }
      // The offset counts from the first layer read, not from layer 0 of the surface. With offset
      // 1024 and pitch 4096, the third layer read lands at 1024 + 2 * 4096 = 9216.
      ulvo_glReadPixels(box.x, box.y, box.w, target == GL_TEXTURE_1D ? 1 : box.h, r.format,
                        r.type, At(r.offset + (uint64)l * pitch));
   }
   ulvo_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
   ulvo_glDeleteFramebuffers(1, &fbo);
}

/*
 * The region of a transfer, with the texture out of the bound
 * framebuffers, brought up to date from its views and bound on unit 0;
 * FALSE when there is no texture or the region leaves it.
 */
bool
PrepareTexture(const GLSurfaceStagingLayout *layout, GLSurface *s, uint32 subresource,
               uint32 layerCount, const SurfaceBox *box, StagedRegion *r)
{
   // Multisampled textures are refused because the GL has no pixel transfers for them.
   if (s->glName == 0 || !(s->glFlags & GLSURFACE_TEXTURE_BACKED) ||
       GLSurface_IsMultisampled(s)) {
      return false;
   }
   *r = MakeRegion(layout, s, subresource, layerCount);
   if (!LayersFit(s, *r) || !GLSurface_BoxInLevel(s, r->mip, box)) {
      return false;
   }
   // The order matters: pending work is flushed first, the texture is detached so that it is not a
   // render target during the transfer, and newer data is pulled in from views. Binding comes last
   // so that nothing done by the sync can displace the texture.
   GLRenderer_FlushCurrentContext();
   GLFBO_DetachSurface(s, TRUE, TRUE);
   SyncLayers(s, *r);
   GLSurfaceTexture_Bind(s);
   return true;
}

} // namespace


// Copies from the staging buffer into the texture. A region that PrepareTexture refuses is dropped
// silently, before any buffer or pixel-store state has changed.
void
GLSurfaceTexture_UnpackFromPtr(const GLSurfaceStagingLayout *layout, GLSurface *dst,
                               uint32 subresource, uint32 layerCount, const SurfaceBox *box,
                               const GLSurfaceBlockExtent *blocks)
{
   StagedRegion r;
   GLSurface_ClearGLErrors();
   if (!PrepareTexture(layout, dst, subresource, layerCount, box, &r)) {
      return;
   }
   GLState_BindBuffer(GLSTATE_BUFFER_PIXEL_UNPACK, layout->buffer);
   GLState_SetUnpackLayout(layout->rowLength, layout->imageHeight);
   if (r.compressed) {
      SetBlockStore(false, layout);
   }

   const uint32 target = GLSurface_Target(dst);
   // Byte size of one layer's compressed blocks, which the compressed calls need as their image
   // size. With 8-byte blocks, 16 wide and 16 high, it is 8 * 16 * 16 = 2048, and a call covering
   // six layers passes 12288. Uncompressed uploads ignore it.
   const uint64 plane = (uint64)layout->blockSize * blocks->wide * blocks->high;
   const uint32 x = box->x, y = box->y, w = box->w, h = box->h;
   // Each face is its own 2D target, so a run of faces takes one call per face. The face comes
   // from r.layer + l but the data offset from l alone, because the buffer begins with the first
   // face transferred.
   if (IsCubeFaces(dst)) {
      for (uint32 l = 0; l < r.layers; l++) {
         const uint32 face = GLSurface_TextureTarget(dst, r.layer + l);
         void *data = At(r.offset + (uint64)l * layout->layerPitch);
         r.compressed ? ulvo_glCompressedTexSubImage2D(face, r.mip, x, y, w, h, r.internal,
                                                       (GLsizei)plane, data)
                      : ulvo_glTexSubImage2D(face, r.mip, x, y, w, h, r.format, r.type, data);
      }
   } else if (target == GL_TEXTURE_1D) {
      r.compressed ? ulvo_glCompressedTexSubImage1D(target, r.mip, x, w, r.internal,
                                                    (GLsizei)plane, At(r.offset))
                   : ulvo_glTexSubImage1D(target, r.mip, x, w, r.format, r.type, At(r.offset));
   } else if (target == GL_TEXTURE_1D_ARRAY) {
      // A 1D array takes its layers in the y dimension, so the layer run replaces the box's y and
      // height.
      r.compressed ? ulvo_glCompressedTexSubImage2D(target, r.mip, x, r.layer, w, r.layers,
                                                    r.internal, (GLsizei)(plane * r.layers),
                                                    At(r.offset))
                   : ulvo_glTexSubImage2D(target, r.mip, x, r.layer, w, r.layers, r.format,
                                          r.type, At(r.offset));
   } else if (target == GL_TEXTURE_2D) {
      r.compressed ? ulvo_glCompressedTexSubImage2D(target, r.mip, x, y, w, h, r.internal,
                                                    (GLsizei)plane, At(r.offset))
                   : ulvo_glTexSubImage2D(target, r.mip, x, y, w, h, r.format, r.type,
                                          At(r.offset));
   } else {
      // One expression serves volumes and arrays. A volume has layer 0 and one layer, so a box
      // with z 3 and d 4 gives z 3, d 4. An array with box z 0 and d 1, layer 5 and two layers
      // gives z 5, d 2.
      const uint32 z = std::max(box->z, r.layer);
      const uint32 d = std::max(1u, box->d) * r.layers;
      r.compressed ? ulvo_glCompressedTexSubImage3D(target, r.mip, x, y, z, w, h, d, r.internal,
                                                    (GLsizei)(plane * d), At(r.offset))
                   : ulvo_glTexSubImage3D(target, r.mip, x, y, z, w, h, d, r.format, r.type,
                                          At(r.offset));
   }
   if (r.compressed) {
      SetBlockStore(false, nullptr);
   }
   // With no unpack buffer bound, later uploads have their pointers read as client memory again.
   GLState_BindBuffer(GLSTATE_BUFFER_PIXEL_UNPACK, 0);
   // Marking comes after the upload and covers just what was written: the whole mip of a volume,
   // or the layers of the region.
   if (dst->kind == GLSURFACE_KIND_VOLUME) {
      GLSurface_MarkMipWritten(dst, r.mip);
   } else {
      for (uint32 l = 0; l < r.layers; l++) {
         GLSurface_MarkWritten(dst, r.mip, r.layer + l);
      }
   }
}


// Copies from the texture into the staging buffer by the first method that applies: a sub-image
// read, a whole-level read, or framebuffer reads layer by layer. The source is only read, so
// nothing is marked as written.
void
GLSurfaceTexture_PackToPtr(const GLSurfaceStagingLayout *layout, GLSurface *src,
                           uint32 subresource, uint32 layerCount, const SurfaceBox *box,
                           const GLSurfaceBlockExtent *blocks)
{
   StagedRegion r;
   if (!PrepareTexture(layout, src, subresource, layerCount, box, &r)) {
      return;
   }
   GLState_BindBuffer(GLSTATE_BUFFER_PIXEL_PACK, layout->buffer);
   if (r.compressed) {
      SetBlockStore(true, layout);
   }
   GLState_SetPackRowLength(layout->rowLength);
   // Sets the distance between consecutive images when one call returns several slices or layers.
   ulvo_glPixelStorei(GL_PACK_IMAGE_HEIGHT, (GLint)layout->imageHeight);

   const bool volume = src->kind == GLSURFACE_KIND_VOLUME;
   const SurfaceExtent level = GLSurface_LevelSize(src, r.mip);
   const bool planar = (SVGA3dSurface_GetDesc(src->format)->blockFlags &
                        SVGA3D_BLOCK_PLANAR_YUV) != 0;
   const uint32 target = GLSurface_Target(src);
   const uint32 layers = volume ? 1u : std::max<uint32>(1, src->arraySize);
   // glGetTexImage returns all layers of an array at once, so outside the cube-face case it is
   // usable only if the region covers them all.
   const bool allLayers = r.layer == 0 && r.layers >= layers;
   const bool wholeLevel = box->x == 0 && box->y == 0 && box->z == 0 && box->w >= level.width &&
                           box->h >= level.height && box->d >= level.depth;

   /* What the GL may write from the offset on. */
   const uint64 span = volume ? (uint64)layout->slicePitch * std::max(1u, blocks->deep)
                              : (uint64)layout->layerPitch * r.layers;
   // The GL takes the size as a signed 32-bit value. A span of 3 GiB would turn negative without
   // the clamp.
   const GLsizei bufSize = (GLsizei)std::min<uint64>(span, INT32_MAX);

   if (ulvoExt_GL_ARB_get_texture_sub_image.supported &&
       !glManager.quirks.getTextureSubImageBroken && !planar) {
      // The sub-image calls take the layer run in the dimension where the target keeps it: y for a
      // 1D array, z for other arrays and cubes. Volumes keep the box's own z and depth, and a 1D
      // texture has a height of 1.
      uint32 y = box->y, h = box->h, z = box->z, d = std::max(1u, box->d);
      if (target == GL_TEXTURE_1D_ARRAY) {
         y = r.layer;
         h = r.layers;
      } else if (target == GL_TEXTURE_1D) {
         h = 1;
      } else if (!volume && target != GL_TEXTURE_2D) {
         z = r.layer;
         d = r.layers;
      }
      r.compressed
         ? ulvo_glGetCompressedTextureSubImage(src->glName, r.mip, box->x, y, z, box->w, h, d,
                                               bufSize, At(r.offset))
         : ulvo_glGetTextureSubImage(src->glName, r.mip, box->x, y, z, box->w, h, d, r.format,
                                     r.type, bufSize, At(r.offset));
   } else if (wholeLevel && (allLayers || IsCubeFaces(src))) {
      // A cube is read one face per call, spaced by the layer pitch, which is why a partial run of
      // faces is accepted here. Other targets need a single call.
      const bool perFace = IsCubeFaces(src);
      const uint32 calls = perFace ? r.layers : 1;
      for (uint32 l = 0; l < calls; l++) {
         const uint32 face = perFace ? GLSurface_TextureTarget(src, r.layer + l) : target;
         void *data = At(r.offset + (uint64)l * layout->layerPitch);
         r.compressed ? ulvo_glGetCompressedTexImage(face, r.mip, data)
                      : ulvo_glGetTexImage(face, r.mip, r.format, r.type, data);
      }
   } else if (r.compressed) {
      // Compressed blocks cannot be fetched through glReadPixels, so nothing is written to the
      // buffer and the caller sees only the log line.
      Log_Info("%s: Partial downloads of compressed textures not supported.",
               "GLSurfaceTexture_PackToPtr");
   } else {
      ReadPixelsByLayer(layout, src, r, *box);
   }

   // Reached by all the branches above, including the one that copied nothing, so the pack state
   // does not carry over into later reads.
   GLState_SetPackRowLength(0);
   ulvo_glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
   if (r.compressed) {
      SetBlockStore(true, nullptr);
   }
   GLState_BindBuffer(GLSTATE_BUFFER_PIXEL_PACK, 0);
}


/*
 * Mip generation.
 */

void
GLSurfaceTexture_GenerateMips(GLTextureView *view, GLSurface *s, uint32 filter)
{
   if (view == nullptr || s == nullptr || view->surface != s || s->glName == 0 ||
       !(s->glFlags & GLSURFACE_TEXTURE_BACKED) || view->mipCount < 2) {
      return;
   }
   const bool volume = s->kind == GLSURFACE_KIND_VOLUME;
   // Filter 1 builds each level from the one above it with nearest blits, layer by layer. Levels
   // must go in rising order, as each result is the next source. Volumes skip this path and use
   // glGenerateMipmap for any filter value.
   if (filter == 1 && !volume) {
      GLRenderer_FlushCurrentContext();
      for (uint32 m = 1; m < view->mipCount; m++) {
         const uint32 mip = view->firstMip + m;
         const SurfaceExtent from = GLSurface_LevelSize(s, mip - 1);
         const SurfaceExtent to = GLSurface_LevelSize(s, mip);
         const SurfaceBox srcBox = { 0, 0, 0, from.width, from.height, 1 };
         const SurfaceBox dstBox = { 0, 0, 0, to.width, to.height, 1 };
         for (uint32 l = view->firstLayer; l < (uint32)view->firstLayer + view->layerCount; l++) {
            const SurfaceImageRef a = { s->sid, l, mip - 1 }, b = { s->sid, l, mip };
            GLSurfaceBlit(&a, &b, &srcBox, &dstBox, GL_NEAREST);
         }
         // Marked before the next round, which reads this level as its source.
         GLTextureView_MarkWritten(view, m);
      }
      return;
   }
   // Apart from volumes, only filters 2 and 3 go on to glGenerateMipmap; other values leave the
   // mips untouched.
   if (!volume && filter != 2 && filter != 3) {
      return;
   }
   GLRenderer_FlushCurrentContext();
   // The first level is the source of the rest, so it must hold current data before the GL reads
   // it.
   GLTextureView_SyncMip(view, 0);

   /* The texture that holds the view's levels, with its first level as base. */
   uint32 name, target, base = 0;
   bool setBase = false;
   // The view's own texture is preferred, then its separate storage, then the surface's texture.
   // Just the last takes view->firstMip as its base: a view starting at mip 2 sets base level 2,
   // so that generation reads level 2 and fills from level 3.
   if (view->glName != 0) {
      name = view->glName;
      target = view->storage != nullptr && view->extraTargets[0] != 0
                  ? view->extraTargets[0]
                  : GlMapTextureTarget(view->dimension, view->layerCount,
                                       GLSurface_IsMultisampled(s));
   } else if (view->storage != nullptr) {
      name = view->storage->glName;
      target = GLSurface_Target(view->storage);
   } else {
      name = s->glName;
      target = GLSurface_Target(s);
      base = view->firstMip;
      // Once a texture has a bindless handle the GL rejects changes to its parameters, so the base
      // level is left alone.
      setBase = !s->u.tex.bindlessResident;
   }
   if (name == 0) {
      return;
   }
   ulvo_glActiveTexture(GL_TEXTURE0);
   ulvo_glBindTexture(target, name);
   if (setBase) {
      ulvo_glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, (GLint)base);
   }
   ulvo_glGenerateMipmap(target);
   if (setBase) {
      /* The surface's own texture keeps the base level of its LOD clamp. */
      ulvo_glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, (GLint)s->u.tex.lodClamp);
   }
   // Level 0 of the view was the source and is not marked; the levels after it now hold new data.
   for (uint32 m = 1; m < view->mipCount; m++) {
      GLTextureView_MarkWritten(view, m);
   }
}


/*
 * Debug labels.
 */

namespace {

// Does nothing without KHR_debug, for a null label, or for name 0, which is no GL object.
void
Label(GLenum identifier, uint32 name, const char *label)
{
   if (ulvoExt_GL_KHR_debug.supported && name != 0 && label != nullptr) {
      ulvo_glObjectLabel(identifier, name, (GLsizei)(strlen(label) + 1), label);
   }
}

} // namespace


// This and GLSurfaceBuffer_SetLabel test the same flag in opposite senses, so for a given surface
// just one of them acts. Texture and buffer names are separate namespaces in the GL, and the wrong
// identifier could label an unrelated object with the same number.
void
GLSurfaceTexture_SetLabel(const GLSurface *surface, const char *label)
{
   if (surface->glFlags & GLSURFACE_TEXTURE_BACKED) {
      Label(GL_TEXTURE, surface->glName, label);
   }
}


void
GLSurfaceBuffer_SetLabel(const GLSurface *surface, const char *label)
{
   if (!(surface->glFlags & GLSURFACE_TEXTURE_BACKED)) {
      Label(GL_BUFFER, surface->glName, label);
   }
}
