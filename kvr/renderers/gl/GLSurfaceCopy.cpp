/*
 * GLSurfaceCopy.cpp --
 *
 *    Copies between surface images: whole surfaces, regions of textures,
 *    buffer contents into textures, and the guest's surface copies. For
 *    textures the cheapest method the GL offers is taken: glCopyImageSubData
 *    between compatible texel layouts, a draw for depth conversions and
 *    multisampled red and depth pairs, an exact GPU blit, else a round trip
 *    through transfer memory, else a conversion on the CPU. Pairs of
 *    formats that nothing can convert are skipped, reported once per
 *    process.
 */

#include <algorithm>
#include <atomic>
#include <cstring>

#include "GLDraw.h"
#include "GLManager.h"
#include "GLSampler.h"
#include "GLShaderInternal.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "svga3dConvert.h"
#include "vm_assert.h"

namespace {

bool
PlanarYUV(uint32 format)
{
   return SVGA3dSurface_GetDesc(format)->blockFlags & SVGA3D_BLOCK_PLANAR_YUV;
}


bool
Depth(const SurfaceFormatDesc &d)
{
   return d.typeFlags & SURFACE_GL_DEPTH;
}


/* Whether glCopyImageSubData can copy between the two texel layouts. */
bool
CopyImageCompatible(const GLSurface *src, const GLSurface *dst)
{
   const SurfaceFormatDesc &a = src->glDesc, &b = dst->glDesc;
   // Planar and YUY2 surfaces match only their own kind, and sample counts must agree, as the
   // image copy moves raw texels and resolves nothing.
   if (!ulvoExt_GL_ARB_copy_image.supported || PlanarYUV(src->format) != PlanarYUV(dst->format) ||
       (src->format == SVGA3D_YUY2) != (dst->format == SVGA3D_YUY2) ||
       GLSurface_IsMultisampled(src) != GLSurface_IsMultisampled(dst) ||
       (GLSurface_IsMultisampled(src) && src->u.tex.sampleCount != dst->u.tex.sampleCount)) {
      return false;
   }
   if (a.glInternalFormat == b.glInternalFormat) {
      return true;
   }
   const bool ac = a.typeFlags & SURFACE_GL_COMPRESSED, bc = b.typeFlags & SURFACE_GL_COMPRESSED;
   if (!ac && !bc) {
      // Raw bits can move between uncompressed formats of one size class, but depth never pairs
      // with colour here, even at equal size.
      return a.sizeClass == b.sizeClass && Depth(a) == Depth(b);
   }
   // Both are compressed at this point with different internal formats; such a pair is left to the
   // other methods.
   if (ac == bc) {
      return false;
   }
   /* A block against a texel of the same size: 16 bytes (128-bit class) or 8 (64-bit). */
   const GLSurface *block = ac ? src : dst;
   const SurfaceFormatDesc &texel = ac ? b : a;
   const uint32 bytes = SVGA3dSurface_GetDesc(block->storageFormat)->bytesPerBlock;
   return !Depth(texel) && ((bytes == 16 && texel.sizeClass == 8) ||
                            (bytes == 8 && texel.sizeClass == 6));
}


/*
 * A texture without immutable storage is complete for the image copy only
 * with its level range limited to the levels it has.
 */
void
LimitLevels(const GLSurface *s, uint32 name)
{
   // Immutable storage fixes the level count by itself, and multisampled textures have a single
   // level.
   if (s->u.tex.immutable || GLSurface_IsMultisampled(s)) {
      return;
   }
   const uint32 target = GLSurface_Target(s);
   ulvo_glBindTexture(target, name);
   // The GL's default maximum level is 1000, which leaves a texture with fewer levels incomplete.
   // Four levels give a maximum of 3; a count of 0 is treated as one level and gives 0.
   ulvo_glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, std::max(1u, (uint32)s->numMipLevels) - 1);
}

} // namespace


// The names come separately from the surfaces because a surface can own a second texture:
// CopyByImageCopy passes the chroma name of an NV12 surface with the same surface for target and
// levels. Each name passed gets its own level limit.
void
GLSurfaceTexture_CopyImageSubData(const GLSurface *src, uint32 srcName, uint32 srcMip, uint32 sx,
                                  uint32 sy, uint32 sz, const GLSurface *dst, uint32 dstName,
                                  uint32 dstMip, uint32 dx, uint32 dy, uint32 dz, uint32 w,
                                  uint32 h, uint32 d)
{
   LimitLevels(src, srcName);
   LimitLevels(dst, dstName);
   const uint32 st = GLSurface_Target(src), dt = GLSurface_Target(dst);
   ulvo_glCopyImageSubData(srcName, st, srcMip, sx, sy, sz, dstName, dt, dstMip, dx, dy, dz, w, h,
                           d);
}


namespace {

/* Whether the box of layers lies in the source and destination levels. */
bool
CopyFits(const GLSurface *src, uint32 srcLayer, uint32 srcMip, const GLSurface *dst,
         uint32 dstLayer, uint32 dstMip, uint32 layers, const SurfaceCopyBox &box)
{
   // A SurfaceCopyBox holds one size and two origins, srcx, srcy, srcz for the source and x, y, z
   // for the destination. It is split into two plain boxes so that each is tested against its own
   // level.
   const SurfaceBox from = { box.srcx, box.srcy, box.srcz, box.w, box.h, box.d };
   const SurfaceBox to = { box.x, box.y, box.z, box.w, box.h, box.d };
   return GLSurface_BoxInLevel(src, srcMip, &from) && GLSurface_BoxInLevel(dst, dstMip, &to) &&
          GLSurface_LayersFit("GLSurfaceTexture_CopyImage", src, srcLayer, layers) &&
          GLSurface_LayersFit("GLSurfaceTexture_CopyImage", dst, dstLayer, layers);
}


void
LogOnce(std::atomic<bool> &done, uint32 srcFormat, uint32 dstFormat)
{
   // exchange returns the old value, so of several threads arriving together just one logs. The
   // flag is shared by all format pairs: once one has been reported, other pairs stay silent.
   if (!done.exchange(true)) {
      Log_Warning("GLManager: Unhandled blt: srcFormat=%d, destFormat=%d\n", (int)srcFormat,
                  (int)dstFormat);
   }
}

std::atomic<bool> unhandledLogged;


bool
Depth32(uint32 internalFormat)
{
   return internalFormat == GL_DEPTH_COMPONENT32 || internalFormat == GL_DEPTH_COMPONENT32F;
}


/* Depth values that only a draw converts exactly: 16 against 32 bits, or red floats into depth. */
bool
DepthDrawCopy(const GLSurface *s, const GLSurface *d)
{
   // CopyDepthByDraw has programs for 1D, 2D and cube sources, and it addresses the destination by
   // layer, so volumes are turned away here.
   if (s->kind == GLSURFACE_KIND_VOLUME || d->kind == GLSURFACE_KIND_VOLUME) {
      return false;
   }
   const SurfaceFormatDesc &a = s->glDesc, &b = d->glDesc;
   return (a.glInternalFormat == GL_DEPTH_COMPONENT16 && Depth32(b.glInternalFormat)) ||
          (Depth32(a.glInternalFormat) && b.glInternalFormat == GL_DEPTH_COMPONENT16) ||
          (a.glFormat == GL_RED && a.glType == GL_FLOAT && b.glFormat == GL_DEPTH_COMPONENT &&
           b.glType == GL_FLOAT);
}


/* Issues the texture-fetch barrier the source owes and the framebuffer one the destination owes. */
void
OwedDrawBarriers(GLSurface *s, GLSurface *d)
{
   const uint32 owed = (s->pendingBarriers & GL_TEXTURE_FETCH_BARRIER_BIT) |
                       (d->pendingBarriers & GL_FRAMEBUFFER_BARRIER_BIT);
   if (owed != 0) {
      ulvo_glMemoryBarrier(owed);
      // glMemoryBarrier works on the whole context, not on one texture, so the bits just issued
      // are settled for both surfaces. If the source owes a fetch barrier and the destination both
      // kinds, one call clears all of them.
      s->pendingBarriers &= ~owed;
      d->pendingBarriers &= ~owed;
   }
}


/* The source texture on unit 0 with the point sampler. */
void
BindPointSource(const GLSurface *s)
{
   GLSampler *point = glInternalSamplers[GLSAMPLER_POINT_RAW];
   ulvo_glActiveTexture(GL_TEXTURE0);
   ulvo_glBindTexture(GLSurface_Target(s), s->glName);
   // Sampler 0 unbinds any sampler object from the unit, and the texture's own parameters then
   // apply.
   ulvo_glBindSampler(0, point != nullptr ? point->glName : 0);
}


/* Draws each layer's depth into the destination's depth view; false when it cannot. */
bool
CopyDepthByDraw(GLSurface *s, const SurfaceImageRef *src, GLSurface *d, const SurfaceImageRef *dst,
                uint32 layers, const SurfaceCopyBox &box)
{
   GLInternalProgramId id;
   // Arrays need their own programs because the layer is chosen by a uniform in the shader. For a
   // cube the choice below is between six layers, one plain cube, and more, a cube array.
   const bool array = s->arraySize > 1;
   GLProgramUniform layerUniform = GLPROGRAM_U_LAYER;
   switch (s->kind) {
   case GLSURFACE_KIND_1D:
      id = array ? GLPROGRAM_DEPTH_COPY_1D_ARRAY : GLPROGRAM_DEPTH_COPY_1D;
      break;
   case GLSURFACE_KIND_2D:
      id = array ? GLPROGRAM_DEPTH_COPY_2D_ARRAY : GLPROGRAM_DEPTH_COPY_2D;
      break;
   case GLSURFACE_KIND_CUBE:
      id = s->arraySize == 6 ? GLPROGRAM_DEPTH_COPY_CUBE : GLPROGRAM_DEPTH_COPY_CUBE_ARRAY;
      layerUniform = s->arraySize == 6 ? GLPROGRAM_U_FACE : GLPROGRAM_U_LAYER_FACE;
      break;
   default:
      return false;
   }
   const GLProgram *p = glInternalPrograms[id];
   if (p == nullptr) {
      return false;
   }
   const SurfaceExtent sl = GLSurface_LevelSize(s, src->mipmap);
   const SurfaceExtent dl = GLSurface_LevelSize(d, dst->mipmap);
   for (uint32 l = 0; l < layers; l++) {
      GLTextureView *view = GLTextureView_GetInternal(GLVIEW_DEPTH_STENCIL, d, dst->mipmap,
                                                      dst->face + l, FALSE, FALSE);
      // Layers drawn before a failure stay drawn. The caller then tries the next method, which
      // copies the full range again from the first layer.
      if (view == nullptr || GLFBO_BindView(view, GL_DRAW_FRAMEBUFFER) == nullptr) {
         return false;
      }
      BindPointSource(s);
      GLState_UseProgram(p->glName);
      ulvo_glUniform1f(p->uniforms[GLPROGRAM_U_LEVEL], (float)src->mipmap);
      // A location of -1 means that the program has no such uniform, as with a source that has
      // just one layer.
      if (p->uniforms[layerUniform] >= 0) {
         ulvo_glUniform1i(p->uniforms[layerUniform], (GLint)(src->face + l));
      }
      OwedDrawBarriers(s, d);
      // Source coordinates run from 0 to 1 and destination coordinates from -1 to 1, hence the
      // factors 1 and 2. In levels 256 wide, a box at x 64 of width 128 reads from 0.25 over a
      // width of 0.5 and is drawn from -0.5 over a width of 1.0.
      const float sx = 1.0f / (float)sl.width, sy = 1.0f / (float)sl.height;
      const float dx = 2.0f / (float)dl.width, dy = 2.0f / (float)dl.height;
      GLDraw_DrawQuad(p, dl.width, dl.height, 1, nullptr, GLDRAW_QUAD_DEPTH,
                      (float)box.srcx * sx, (float)box.srcy * sy, (float)box.w * sx,
                      (float)box.h * sy, (float)box.x * dx - 1.0f, (float)box.y * dy - 1.0f,
                      (float)box.w * dx, (float)box.h * dy);
   }
   return true;
}


/* Multisampled red against depth of one class: every sample drawn into its own. */
bool
SampleDrawCopy(const GLSurface *s, const GLSurface *d)
{
   auto red = [](const GLSurface *g) {
      return g->glDesc.glFormat == GL_RED || g->glDesc.glFormat == GL_RED_INTEGER;
   };
   auto depth = [](const GLSurface *g) { return g->glDesc.glFormat == GL_DEPTH_COMPONENT; };
   // Both sides must agree in these flags, so the red and depth values are of one numeric class
   // and no conversion between, say, floats and normalized values is asked of the draw.
   constexpr uint32 kClass = SURFACE_GL_NORMALIZED | SURFACE_GL_FLOAT32 | SURFACE_GL_FLOAT16 |
                             SURFACE_GL_INTEGER | SURFACE_GL_SIGNED;
   // Only the destination is tested for samples here; GLSurfaceTexture_CopyImage calls this for
   // multisampled sources.
   return GLSurface_IsMultisampled(d) && s->kind == GLSURFACE_KIND_2D &&
          d->kind == GLSURFACE_KIND_2D &&
          (s->glDesc.typeFlags & kClass) == (d->glDesc.typeFlags & kClass) &&
          ((red(s) && depth(d)) || (depth(s) && red(d)));
}


bool
CopySamplesByDraw(GLSurface *s, const SurfaceImageRef *src, GLSurface *d,
                  const SurfaceImageRef *dst, uint32 layers, const SurfaceCopyBox &box)
{
   const bool toDepth = d->glDesc.typeFlags & SURFACE_GL_DEPTH;
   const bool array = s->arraySize > 1;
   const GLInternalProgramId id =
      toDepth ? (array ? GLPROGRAM_DEPTH_COPY_SAMPLE_MS_ARRAY : GLPROGRAM_DEPTH_COPY_SAMPLE_MS)
              : (array ? GLPROGRAM_COPY_SAMPLE_MS_ARRAY : GLPROGRAM_COPY_SAMPLE_MS);
   const GLProgram *p = glInternalPrograms[id];
   if (p == nullptr) {
      return false;
   }
   const SurfaceExtent dl = GLSurface_LevelSize(d, dst->mipmap);
   const float dx = 2.0f / (float)dl.width, dy = 2.0f / (float)dl.height;
   bool ok = true;
   // Switched on for the draws and off again at the end, whatever the guest had set. An error
   // inside the loop must therefore leave by break and not by return, so that the state handling
   // after the loop still runs.
   GLState_SetToggle(GLSTATE_MULTISAMPLE, TRUE);
   for (uint32 l = 0; l < layers && ok; l++) {
      GLTextureView *view =
         GLTextureView_GetInternal(toDepth ? GLVIEW_DEPTH_STENCIL : GLVIEW_RENDER_TARGET, d,
                                   dst->mipmap, dst->face + l, FALSE, FALSE);
      if (view == nullptr || GLFBO_BindView(view, GL_DRAW_FRAMEBUFFER) == nullptr) {
         ok = false;
         break;
      }
      BindPointSource(s);
      GLState_UseProgram(p->glName);
      if (array) {
         ulvo_glUniform1i(p->uniforms[GLPROGRAM_U_LAYER], (GLint)(src->face + l));
      }
      OwedDrawBarriers(s, d);
      /* The programs fetch texels: texture coordinates in texels. */
      for (uint32 sample = 0; sample < s->u.tex.sampleCount; sample++) {
         ulvo_glUniform1i(p->uniforms[GLPROGRAM_U_SAMPLE_INDEX], (GLint)sample);
         GLDraw_DrawQuad(p, dl.width, dl.height, 1, nullptr, toDepth ? GLDRAW_QUAD_DEPTH : 0,
                         (float)box.srcx, (float)box.srcy, (float)box.w, (float)box.h,
                         (float)box.x * dx - 1.0f, (float)box.y * dy - 1.0f, (float)box.w * dx,
                         (float)box.h * dy);
      }
   }
   GLState_SetToggle(GLSTATE_MULTISAMPLE, FALSE);
   // The toggle was changed behind the guest's render states. Marking the multisample state dirty
   // gets the guest's own value applied again before it matters.
   glManager.dirty.flags |= SHIM_DIRTY_RENDER_STATES;
   glManager.dirty.renderStateMask |= 1ull << SHIM_RS_MULTISAMPLEAA;
   return ok;
}

} // namespace


void
GLSurfaceTexture_CopyViaTransfer(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                                 uint32 layerCount, const SurfaceCopyBox *box)
{
   GLSurface *s = GLSurface_Lookup(src->sid);
   GLSurface *d = GLSurface_Lookup(dst->sid);
   if (s == nullptr || d == nullptr || s->glName == 0 || d->glName == 0) {
      return;
   }
   const SVGA3dFormatDesc *sd = SVGA3dSurface_GetDesc(s->storageFormat);
   // With glGetTextureSubImage just the box is read back. Otherwise, and for planar formats, the
   // whole level is read and the box is picked out by an offset at upload time.
   const bool partial = ulvoExt_GL_ARB_get_texture_sub_image.supported &&
                        !glManager.quirks.getTextureSubImageBroken && !PlanarYUV(s->format);
   GLRenderer_FlushCurrentContext();
   for (uint32 l = 0; l < std::max(1u, layerCount); l++) {
      const SurfaceImageRef from = { src->sid, src->face + l, src->mipmap };
      const SurfaceImageRef to = { dst->sid, dst->face + l, dst->mipmap };
      const SurfaceBox srcBox = { box->srcx, box->srcy, box->srcz, box->w, box->h, box->d };
      SurfaceExtent region = { box->w, box->h, box->d };
      uint32 extra = 0;
      if (!partial) {
         // The transfer has to hold the whole level here, because the download below is then made
         // without a box.
         region = GLSurface_LevelSize(s, src->mipmap);
      }
      GLSurfaceTransfer t;
      GLSurface_GetTransfer(&from, &t, 2, &region, s->storageFormat, FALSE);
      if (!partial) {
         const uint32 bw = std::max(1u, (uint32)sd->blockWidth);
         const uint32 bh = std::max(1u, (uint32)sd->blockHeight);
         // Byte offset of the box in the full level, counted in blocks. With 4 by 4 blocks of 8
         // bytes, a box at x 8, y 4 starts one row pitch plus 16 bytes in.
         extra = box->srcz * t.slicePitch + box->srcy / bh * t.rowPitch +
                 box->srcx / bw * sd->bytesPerBlock;
         // For array textures the GL reads back all layers of a level together, so the wanted
         // layer lies face images further on. A plain cube is read one face at a time and needs no
         // such step.
         if (!(s->kind == GLSURFACE_KIND_CUBE && s->arraySize == 6)) {
            extra += from.face * GLSurface_ImageSize(s, src->mipmap);
         }
      }
      if (GLSurfaceTextureDownload(&from, &t, partial ? &srcBox : nullptr)) {
         /* The destination box in its own units, its data at the transfer's start. */
         SurfaceBox dstBox = { box->x, box->y, box->z, box->w, box->h, box->d };
         // A copy between compressed and uncompressed storage has sides that count in different
         // units. Only the size is converted; the position in the box is already the
         // destination's.
         if (sd->blockWidth != SVGA3dSurface_GetDesc(d->storageFormat)->blockWidth ||
             sd->blockHeight != SVGA3dSurface_GetDesc(d->storageFormat)->blockHeight) {
            const SurfaceBox size = { 0, 0, 0, box->w, box->h, box->d };
            SurfaceBox converted;
            SVGA3dSurface_ConvertBoxUnits(s->storageFormat, &size, d->storageFormat, &converted);
            dstBox.w = converted.w;
            dstBox.h = converted.h;
            dstBox.d = converted.d;
         }
         // The source origin is zero because extra, or the partial download, already accounts for
         // where the box starts.
         const SurfaceCopyBox up = { dstBox.x, dstBox.y, dstBox.z, dstBox.w, dstBox.h, dstBox.d,
                                     0, 0, 0 };
         GLSurfaceTexture_Upload(&to, 1, &t, extra, nullptr, &up);
      }
      // Done whether or not the download succeeded. A transfer without client memory has no data
      // pointer and nothing to free.
      if (t.data != nullptr) {
         KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, t.data);
      }
   }
   GLSurface_TransferTrim(2);
}


namespace {

/*
 * glCopyImageSubData of the layers and box; false when the GL raised an
 * error (it refused the pair), so that the next method copies instead.
 */
bool
CopyByImageCopy(const GLSurface *s, const SurfaceImageRef *src, const GLSurface *d,
                const SurfaceImageRef *dst, uint32 layers, const SurfaceCopyBox &box)
{
   uint32 sx = box.srcx, dx = box.x, w = box.w;
   // Two YUY2 pixels share one texel of the GL texture, so horizontal values are halved: x 10 and
   // width 6 become 5 and 3. A width of 1 stays 1, since a zero width would copy nothing.
   if (s->format == SVGA3D_YUY2) {
      sx /= 2;
      dx /= 2;
      w = std::max(1u, w / 2);
   }
   // The glGetError at the end is the method's result, so older errors must not be left in the
   // queue to make a good copy look refused.
   GLSurface_ClearGLErrors();
   if (s->kind == GLSURFACE_KIND_1D && s->arraySize > 1) {
      /* The layers of a 1D array are its rows. */
      GLSurfaceTexture_CopyImageSubData(s, s->glName, src->mipmap, sx, src->face, 0, d,
                                        d->glName, dst->mipmap, dx, dst->face, 0, w, layers, 1);
   } else {
      // The GL takes layer and slice in the same z argument. Arrays and cubes carry the layer in
      // face with a box z of 0, volumes the reverse, so the larger one is the value meant. Layer
      // count and box depth are merged in the same way.
      GLSurfaceTexture_CopyImageSubData(s, s->glName, src->mipmap, sx, box.srcy,
                                        std::max(src->face, box.srcz), d, d->glName,
                                        dst->mipmap, dx, box.y, std::max(dst->face, box.z), w,
                                        box.h, std::max(layers, box.d));
   }
   // The chroma plane is a texture of its own at half the size each way: a box at 16, 8 of 64 by
   // 32 is copied as 8, 4 of 32 by 16. Sizes are kept at 1 or more.
   if (s->format == SVGA3D_NV12) {
      GLSurfaceTexture_CopyImageSubData(s, s->u.tex.chromaName, src->mipmap, box.srcx / 2,
                                        box.srcy / 2, src->face, d, d->u.tex.chromaName,
                                        dst->mipmap, box.x / 2, box.y / 2, dst->face,
                                        std::max(1u, box.w / 2), std::max(1u, box.h / 2),
                                        layers);
   }
   return ulvo_glGetError() == GL_NO_ERROR;
}

} // namespace


// Each method reports failure by returning false and the next one then copies the full box again,
// so a partly done attempt does no harm. Bringing the source up to date and marking the
// destination written is up to the callers, as in GLSurface_CopyRegion.
void
GLSurfaceTexture_CopyImage(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                           uint32 layerCount, const SurfaceCopyBox *box)
{
   GLSurface *s = GLSurface_Lookup(src->sid);
   GLSurface *d = GLSurface_Lookup(dst->sid);
   // All methods below rely on this test for box and layers; none of them checks the range again
   // in this function.
   if (s == nullptr || d == nullptr || s->glName == 0 || d->glName == 0 ||
       !(s->glFlags & GLSURFACE_TEXTURE_BACKED) || !(d->glFlags & GLSURFACE_TEXTURE_BACKED) ||
       !CopyFits(s, src->face, src->mipmap, d, dst->face, dst->mipmap, layerCount, *box)) {
      return;
   }
   const uint32 layers = std::max(1u, layerCount);
   if (CopyImageCompatible(s, d) && CopyByImageCopy(s, src, d, dst, layers, *box)) {
      return;
   }
   if (DepthDrawCopy(s, d) && CopyDepthByDraw(s, src, d, dst, layers, *box)) {
      return;
   }
   const bool srcVolume = s->kind == GLSURFACE_KIND_VOLUME;
   // A true volume has no layers to attach one by one and goes on to the later methods.
   if (!srcVolume || (s->glFlags & GLSURFACE_VOLUME_AS_ARRAY)) {
      /*
       * An exact blit; the slices of a volume kept as an array are its
       * layers, which a volume destination takes as its slices.
       */
      const SurfaceImageRef from = { src->sid, srcVolume ? box->srcz : src->face, src->mipmap };
      // Slices become layers: a box at srcz 3 with depth 4 is blitted as 4 layers starting at
      // layer 3.
      const uint32 count = srcVolume ? std::max(1u, box->d) : layers;
      const bool intoLayers = srcVolume && d->kind != GLSURFACE_KIND_VOLUME;
      const SurfaceBox a = { box->srcx, box->srcy, 0, box->w, box->h, 1 };
      // When slices go into an array or cube, the destination layer comes from dst->face, so the
      // box's own z has to be 0.
      const SurfaceBox b = { box->x, box->y, intoLayers ? 0 : box->z, box->w, box->h, 1 };
      if (GLSurfaceTextureCompressBlit(&from, dst, &a, &b, count, GL_NEAREST, 0, TRUE, 0)) {
         return;
      }
   }
   // The GL can't read multisampled textures back into memory, so the draw and the blit are tried
   // before the transfer path is reached.
   if (GLSurface_IsMultisampled(s)) {
      // Red and depth can't be exchanged by a framebuffer blit, so that pair is drawn sample by
      // sample first.
      if (SampleDrawCopy(s, d) && CopySamplesByDraw(s, src, d, dst, layers, *box)) {
         return;
      }
      bool blitted = true;
      const SurfaceBox a = { box->srcx, box->srcy, 0, box->w, box->h, 1 };
      const SurfaceBox b = { box->x, box->y, 0, box->w, box->h, 1 };
      // The first layer that fails ends the loop, and the copy falls through to the methods below.
      for (uint32 l = 0; l < layers && blitted; l++) {
         const SurfaceImageRef from = { src->sid, src->face + l, src->mipmap };
         const SurfaceImageRef to = { dst->sid, dst->face + l, dst->mipmap };
         blitted = GLSurfaceBlit(&from, &to, &a, &b, GL_NEAREST);
      }
      if (blitted) {
         return;
      }
   }
   const bool cube = s->kind == GLSURFACE_KIND_CUBE || d->kind == GLSURFACE_KIND_CUBE;
   if (cube && layers > 1) {
      for (uint32 l = 0; l < layers; l++) {
         const SurfaceImageRef from = { src->sid, src->face + l, src->mipmap };
         const SurfaceImageRef to = { dst->sid, dst->face + l, dst->mipmap };
         GLSurfaceTexture_CopyViaTransfer(&from, &to, 1, box);
      }
      return;
   }
   GLSurfaceTexture_CopyViaTransfer(src, dst, layers, box);
}


void
GLSurface_CopyRegion(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                     const SurfaceCopyBox *box)
{
   GLSurface *s = GLSurface_CheckImage(__func__, src, nullptr);
   GLSurface *d = GLSurface_CheckImage(__func__, dst, nullptr);
   if (s == nullptr || d == nullptr) {
      return;
   }
   // Staging surfaces live in buffers and have no texture for the image copy, so they are sent off
   // before any texture method is tried.
   if ((s->glFlags & GLSURFACE_STAGING) || (d->glFlags & GLSURFACE_STAGING)) {
      const SurfaceBox from = { box->srcx, box->srcy, box->srcz, box->w, box->h, box->d };
      const SurfaceBox to = { box->x, box->y, box->z, box->w, box->h, box->d };
      GLSurface_StagingCopy(d, GLSurface_SubresourceIndex(d, dst->mipmap, dst->face), s,
                            GLSurface_SubresourceIndex(s, src->mipmap, src->face), 1, &from, &to);
      return;
   }
   GLSurface_SyncSubresource(s, src->mipmap, src->face);
   // The box may cover just a part of the destination, whose other texels must be current before
   // the new ones go in.
   GLSurface_SyncSubresource(d, dst->mipmap, dst->face);
   GLSurfaceTexture_CopyImage(src, dst, 1, box);
   GLSurface_MarkWritten(d, dst->mipmap, dst->face);
}


void
GLSurface_Copy(const SurfaceImageRef *src, const SurfaceImageRef *dst, const SurfaceCopyBox *box)
{
   const SurfaceBox from = { box->srcx, box->srcy, box->srcz, box->w, box->h, box->d };
   const SurfaceBox to = { box->x, box->y, box->z, box->w, box->h, box->d };
   GLSurface *s = GLSurface_CheckImage(__func__, src, &from);
   GLSurface *d = GLSurface_CheckImage(__func__, dst, &to);
   if (s == nullptr || d == nullptr) {
      return;
   }
   // For buffers x and w of the box are byte offset and byte count. A buffer source is copied only
   // into another buffer; any other destination is left as it is.
   if (s->kind == GLSURFACE_KIND_BUFFER) {
      if (d->kind == GLSURFACE_KIND_BUFFER) {
         GLSurfaceBuffer_Copy(s, d, box->srcx, box->x, box->w);
      }
      return;
   }
   if ((s->glFlags & GLSURFACE_STAGING) || (d->glFlags & GLSURFACE_STAGING)) {
      GLSurface_StagingCopy(d, GLSurface_SubresourceIndex(d, dst->mipmap, dst->face), s,
                            GLSurface_SubresourceIndex(s, src->mipmap, src->face), 1, &from, &to);
      return;
   }
   GLRenderer_FlushCurrentContext();
   GLSurface_SyncSubresource(s, src->mipmap, src->face);
   // Equal storage formats need no conversion, so any method of GLSurfaceTexture_CopyImage gives
   // the right texels even when the raw image copy isn't available.
   if (s->storageFormat == d->storageFormat || CopyImageCompatible(s, d)) {
      GLSurfaceTexture_CopyImage(src, dst, 1, box);
      GLSurface_MarkWritten(d, dst->mipmap, dst->face);
      return;
   }
   if (GLSurface_GpuCopy(src, dst, box)) {
      GLSurface_MarkWritten(d, dst->mipmap, dst->face);
      return;
   }

   /* On the CPU: both images converted box by box, the destination level uploaded whole. */
   if (!SVGA3dSurface_CanConvertFormats(s->storageFormat, d->storageFormat)) {
      /* Whatever the settings say, a pair nothing converts is skipped, never fatal. */
      LogOnce(unhandledLogged, s->storageFormat, d->storageFormat);
      return;
   }
   uint32 srcSize = 0, dstSize = 0;
   uint8 *srcBytes = GLSurface_SerializeImage(src, &srcSize);
   // The destination is read back too, because its whole level is uploaded again below. Without
   // its old contents the texels outside the box would be lost.
   uint8 *dstBytes = srcBytes != nullptr ? GLSurface_SerializeImage(dst, &dstSize) : nullptr;
   if (srcBytes != nullptr && dstBytes != nullptr) {
      // Describes a serialized level as a packed image, with the pitches worked out from the
      // storage format and the level's size.
      auto image = [](const GLSurface *g, uint32 mip, uint8 *data) {
         const SurfaceExtent e = GLSurface_LevelSize(g, mip);
         const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(g->storageFormat);
         SDrawImage i = { g->storageFormat, e.width, e.height, e.depth, 0, 0, data };
         i.rowPitch = SVGA3dSurface_MinPitch(desc, &e);
         i.slicePitch = SVGA3dSurface_SlicePitch(desc, &e, i.rowPitch);
         return i;
      };
      const SDrawImage si = image(s, src->mipmap, srcBytes);
      const SDrawImage di = image(d, dst->mipmap, dstBytes);
      SVGA3dSurface_CopyBoxConvert(&si, &di, box);
      const SurfaceCopyBox all = { 0, 0, 0, di.width, di.height, di.depth, 0, 0, 0 };
      GLSurfaceTexture_Upload(dst, 1, nullptr, 0, &di, &all);
      GLSurface_MarkWritten(d, dst->mipmap, dst->face);
   }
   KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, srcBytes);
   KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, dstBytes);
}


void
GLSurface_TransferFromBuffer(GLSurface *buffer, uint32 offset, uint32 rowPitch, uint32 slicePitch,
                             const SurfaceImageRef *dst, const SurfaceBox *box)
{
   if (buffer == nullptr || buffer->glName == 0 || buffer->kind != GLSURFACE_KIND_BUFFER) {
      return;
   }
   GLSurface *d = GLSurface_CheckImage(__func__, dst, box);
   if (d == nullptr || !(d->glFlags & GLSURFACE_TEXTURE_BACKED)) {
      return;
   }
   // All slices of a volume's level belong to one mip, so the whole mip is synced. Other kinds are
   // tracked per face or layer. The marking at the end follows the same split.
   if (d->kind == GLSURFACE_KIND_VOLUME) {
      GLSurface_SyncMip(d, dst->mipmap);
   } else {
      GLSurface_SyncSubresource(d, dst->mipmap, dst->face);
   }
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(d->storageFormat);
   const uint32 bh = std::max(1u, (uint32)desc->blockHeight);
   // Rows are counted in blocks and rounded up: a height of 10 with blocks 4 high gives 13 / 4 = 3
   // rows. Both counts are 64-bit so that the products below don't wrap at 32 bits.
   const uint64 rows = (box->h + bh - 1) / bh, depth = std::max(1u, box->d);
   // The bytes from the first row to the end of the last, the last one at full pitch. Two slices
   // of 3 rows, with pitches 4096 and 256, span 4096 + 512 + 256 = 4864 bytes.
   const uint64 span = (depth - 1) * slicePitch + (rows - 1) * rowPitch + rowPitch;
   // The offset is tested first, so that the subtraction in the second test can't go below zero.
   if (offset > buffer->width || span > buffer->width - offset) {
      Log_Warning("GLRenderer: %s: the box leaves the buffer.\n", __func__);
      return;
   }
   // Describes the guest's buffer itself as the upload source. It is used in the last branch,
   // where the data can go to the GL unchanged.
   GLSurfaceTransfer t = {};
   t.buffer = buffer;
   t.offset = offset;
   t.size = (uint32)std::min<uint64>(buffer->width - offset, UINT32_MAX);
   t.rowPitch = rowPitch;
   t.slicePitch = slicePitch;
   t.format = d->storageFormat;

   if (d->glDesc.needsConversion) {
      /* Converted on the CPU through a mapping of the buffer range. */
      auto *mapped = static_cast<uint8 *>(
         GLSurfaceBuffer_MapRange(buffer, offset, span, GLSURFACE_MAP_READ));
      if (mapped == nullptr) {
         return;
      }
      const SurfaceExtent e = { box->w, box->h, depth == 1 ? 1u : box->d };
      const SVGA3dFormatDesc *guest = SVGA3dSurface_GetDesc(d->format);
      SDrawImage from = { d->format, box->w, box->h, (uint32)depth, rowPitch, slicePitch, mapped };
      SDrawImage scratch = { d->format, box->w, box->h, (uint32)depth, 0, 0, nullptr };
      // Scratch rows follow each other at the guest format's minimal pitch, not at the buffer's,
      // because GLSurface_ConvertToStorage walks the pixels as one run.
      scratch.rowPitch = SVGA3dSurface_MinPitch(guest, &e);
      scratch.slicePitch = SVGA3dSurface_SlicePitch(guest, &e, scratch.rowPitch);
      /* Room for the GL's form, which can be wider than the guest's. */
      const uint64 bytes = (uint64)scratch.slicePitch * depth * 4 + 16;
      scratch.data = (uint8 *)KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLTRANSIENT, 1, bytes);
      const SurfaceCopyBox all = { 0, 0, 0, box->w, box->h, (uint32)depth, 0, 0, 0 };
      // Copied out first because the conversion works in place, and doing it in the mapping would
      // change the guest's buffer, which is mapped for reading only.
      SVGA3dSurface_CopyBoxConvert(&from, &scratch, &all);
      GLSurfaceBuffer_Unmap(buffer);
      const uint32 pixels = (uint32)((uint64)box->w * box->h * depth);
      GLSurface_ConvertToStorage(d->format, scratch.data, pixels);
      GLSurfaceTransfer m = {};
      m.data = scratch.data;
      m.size = (uint32)bytes;
      // From here on the pitches follow the storage format, since the pixels no longer have the
      // guest's size.
      m.rowPitch = SVGA3dSurface_MinPitch(desc, &e);
      m.slicePitch = SVGA3dSurface_SlicePitch(desc, &e, m.rowPitch);
      m.format = d->storageFormat;
      const SurfaceCopyBox up = { box->x, box->y, box->z, box->w, box->h, (uint32)depth, 0, 0, 0 };
      GLSurfaceTexture_Upload(dst, 1, &m, 0, nullptr, &up);
      KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, scratch.data);
   } else if (d->glFlags & GLSURFACE_NATIVE_VTC) {
      /*
       * The driver's compressed-volume layout is made in scratch memory: the
       * buffer is the guest's and stays as it is.
       */
      const uint32 bpb = desc->bytesPerBlock;
      const uint32 bw = std::max(1u, (uint32)desc->blockWidth);
      // Bytes of block data in a row, without padding: a width of 10 with blocks 4 wide and 8
      // bytes each gives 3 blocks, 24 bytes.
      const uint64 rowBytes = (uint64)(box->w + bw - 1) / bw * bpb;
      // With a pitch shorter than the row data, each row would run into the next one and the last
      // could read past the mapped span.
      if (bpb == 0 || rowBytes > rowPitch) {
         Log_Warning("GLRenderer: %s: the rows overlap.\n", __func__);
         return;
      }
      auto *mapped = static_cast<uint8 *>(
         GLSurfaceBuffer_MapRange(buffer, offset, span, GLSURFACE_MAP_READ));
      if (mapped == nullptr) {
         return;
      }
      const uint64 bytes = rowBytes * rows * depth;
      auto *scratch =
         static_cast<uint8 *>(KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLTRANSIENT, 1, bytes));
      // Repacks the rows without the buffer's padding, which is why the transfer below has
      // rowBytes as its row pitch and rowBytes * rows as its slice pitch.
      GLSurface_VolumeLayoutCopy(mapped, rowPitch, slicePitch, scratch, bpb, (uint32)rowBytes,
                                 (uint32)rows, (uint32)depth, TRUE);
      GLSurfaceBuffer_Unmap(buffer);
      GLSurfaceTransfer m = {};
      m.data = scratch;
      m.size = (uint32)bytes;
      m.rowPitch = (uint32)rowBytes;
      m.slicePitch = (uint32)(rowBytes * rows);
      m.format = d->storageFormat;
      const SurfaceCopyBox up = { box->x, box->y, box->z, box->w, box->h, (uint32)depth, 0, 0, 0 };
      GLSurfaceTexture_Upload(dst, 1, &m, 0, nullptr, &up);
      KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, scratch);
   } else {
      // The GL takes the distance between slices as a number of rows, not bytes. A slice pitch of
      // 4096 with rows of 256 bytes makes 16 rows.
      const uint32 imageRows = rowPitch ? slicePitch / rowPitch : 0;
      // One upload does when there is a single slice or when the slices have no spare rows between
      // them. Otherwise, as with 12 rows used of 16, each slice goes up alone at its own byte
      // offset.
      if (depth == 1 || rows == imageRows) {
         const SurfaceCopyBox up = { box->x, box->y, box->z, box->w, box->h, box->d, 0, 0, 0 };
         GLSurfaceTexture_Upload(dst, 1, &t, 0, nullptr, &up);
      } else {
         for (uint32 z = 0; z < depth; z++) {
            const SurfaceCopyBox up = { box->x, box->y, box->z + z, box->w, box->h, 1, 0, 0, 0 };
            GLSurfaceTexture_Upload(dst, 1, &t, z * slicePitch, nullptr, &up);
         }
      }
   }
   if (d->kind == GLSURFACE_KIND_VOLUME) {
      GLSurface_MarkMipWritten(d, dst->mipmap);
   } else {
      GLSurface_MarkWritten(d, dst->mipmap, dst->face);
   }
}


/*
 * Copies with a staging surface on at least one side, boxes in texels.
 */

void
GLSurface_StagingCopy(GLSurface *dst, uint32 dstSub, GLSurface *src, uint32 srcSub,
                      uint32 layerCount, const SurfaceBox *srcBox, const SurfaceBox *dstBox)
{
   const bool srcStaging = src->glFlags & GLSURFACE_STAGING;
   const bool dstStaging = dst->glFlags & GLSURFACE_STAGING;
   GLSurfaceStagingLayout layout;
   GLSurfaceBlockExtent blocks;
   // With one staging side, the layout is taken from that side's subresource and box, and the
   // texture side is packed into it or unpacked from it. Nothing is copied when the layout can't
   // be made.
   if (!srcStaging && dstStaging) {
      if (GLSurface_StagingLayout(dst, dstSub, dstBox, &layout, &blocks)) {
         GLSurfaceTexture_PackToPtr(&layout, src, srcSub, layerCount, srcBox, &blocks);
      }
      return;
   }
   if (srcStaging && !dstStaging) {
      if (GLSurface_StagingLayout(src, srcSub, srcBox, &layout, &blocks)) {
         GLSurfaceTexture_UnpackFromPtr(&layout, dst, dstSub, layerCount, dstBox, &blocks);
      }
      return;
   }
   if (!srcStaging || !dstStaging) {
      return;
   }
   GLSurfaceStagingLayout to;
   GLSurfaceBlockExtent toBlocks;
   if (!GLSurface_StagingLayout(src, srcSub, srcBox, &layout, &blocks) ||
       !GLSurface_StagingLayout(dst, dstSub, dstBox, &to, &toBlocks)) {
      return;
   }
   const SVGA3dFormatDesc *d = SVGA3dSurface_GetDesc(src->storageFormat);
   // A block size given by the layout takes precedence; 0 means that the source's storage format
   // decides.
   const uint64 bpb = layout.blockSize != 0 ? layout.blockSize : d->bytesPerBlock;
   const uint64 rowBytes = (uint64)blocks.wide * bpb;
   const uint64 rows = blocks.high;
   // Depth and layers are walked by one loop: a volume box 4 deep with one layer gives 4 steps, a
   // flat box of 6 layers gives 6.
   const uint64 slices = (uint64)std::max(1u, blocks.deep) * std::max(1u, layerCount);
   // The step from one image to the next depends on the kind of each side, since slices of a
   // volume and layers of an array have separate pitches in the layout.
   const uint64 fromSlice = src->kind == GLSURFACE_KIND_VOLUME ? layout.slicePitch
                                                                : layout.layerPitch;
   const uint64 toSlice = dst->kind == GLSURFACE_KIND_VOLUME ? to.slicePitch : to.layerPitch;
   /* Rows contiguous in both become one copy per slice, slices too become one. */
   const bool rowRuns = rowBytes == layout.rowPitch && rowBytes == to.rowPitch;
   // With 16 rows of 256 bytes, 4 slices and no padding, one copy moves 16384 bytes. If the slices
   // are 8192 apart, there are 4 copies of 4096 bytes; if the rows are 512 apart, 64 copies of
   // 256.
   const bool sliceRuns = rowRuns && fromSlice == rowBytes * rows && toSlice == fromSlice;
   if (sliceRuns) {
      GLSurfaceBuffer_Copy(src, dst, layout.offset, to.offset, rowBytes * rows * slices);
      return;
   }
   for (uint64 z = 0; z < slices; z++) {
      for (uint64 y = 0; y < (rowRuns ? 1 : rows); y++) {
         GLSurfaceBuffer_Copy(src, dst, layout.offset + z * fromSlice + y * layout.rowPitch,
                              to.offset + z * toSlice + y * to.rowPitch,
                              rowRuns ? rowBytes * rows : rowBytes);
      }
   }
}


void
GLSurface_StagingCopyWhole(GLSurface *src, GLSurface *dst)
{
   if ((src->glFlags & GLSURFACE_STAGING) && (dst->glFlags & GLSURFACE_STAGING)) {
      // Two staging surfaces are copied as plain bytes up to the smaller size, without regard to
      // levels or layers, so the result makes sense only when both are laid out alike.
      GLSurfaceBuffer_Copy(src, dst, 0, 0, std::min(src->u.staging.size, dst->u.staging.size));
      return;
   }
   const uint32 mips = std::min(src->numMipLevels, dst->numMipLevels);
   for (uint32 mip = 0; mip < mips; mip++) {
      const SurfaceExtent e = GLSurface_LevelSize(src, mip);
      const SurfaceBox box = { 0, 0, 0, e.width, e.height, e.depth };
      // One call handles all the layers of a level, starting at layer 0. The source level's size
      // serves as the box on both sides.
      GLSurface_StagingCopy(dst, GLSurface_SubresourceIndex(dst, mip, 0), src,
                            GLSurface_SubresourceIndex(src, mip, 0),
                            std::max<uint32>(1, std::min(src->arraySize, dst->arraySize)), &box,
                            &box);
   }
}


void
GLSurface_CopyWhole(GLSurface *src, GLSurface *dst)
{
   if (src == nullptr || dst == nullptr) {
      return;
   }
   if (src->kind == GLSURFACE_KIND_BUFFER || dst->kind == GLSURFACE_KIND_BUFFER) {
      // Whole copies don't cross between buffers and textures. For two buffers width is the byte
      // size, and the smaller one limits the copy.
      if (src->kind == dst->kind) {
         GLSurfaceBuffer_Copy(src, dst, 0, 0, std::min(src->width, dst->width));
      }
      return;
   }
   if ((src->glFlags & GLSURFACE_STAGING) || (dst->glFlags & GLSURFACE_STAGING)) {
      GLSurface_StagingCopyWhole(src, dst);
      return;
   }
   // Levels and layers that only one of the surfaces has are left out.
   const uint32 mips = std::min(src->numMipLevels, dst->numMipLevels);
   const uint32 layers = std::max<uint32>(1, std::min(src->arraySize, dst->arraySize));
   for (uint32 mip = 0; mip < mips; mip++) {
      GLSurface_SyncMip(src, mip);
      const SurfaceExtent e = GLSurface_LevelSize(src, mip);
      // The box has the size of the source level. CopyFits checks it against the destination, so a
      // level that doesn't fit there is skipped rather than cut.
      const SurfaceCopyBox box = { 0, 0, 0, e.width, e.height, e.depth, 0, 0, 0 };
      const SurfaceImageRef from = { src->sid, 0, mip }, to = { dst->sid, 0, mip };
      GLSurfaceTexture_CopyImage(&from, &to, layers, &box);
      GLSurface_MarkMipWritten(dst, mip);
   }
}


void
GLSurface_CopyWithin(GLSurface *surface, uint32 subresource, const SurfaceCopyBox *box)
{
   if (surface == nullptr || surface->numMipLevels == 0) {
      return;
   }
   // Subresources count through the faces of one mip before the next mip starts. With 6 faces and
   // depth 1, subresource 14 is face 2 of mip 2. The floors of 1 keep the divisor from being zero.
   const uint32 perMip = std::max<uint32>(1, surface->arraySize) * std::max(1u, surface->depth);
   const SurfaceImageRef ref = { surface->sid, subresource % perMip, subresource / perMip };
   const SurfaceBox from = { box->srcx, box->srcy, box->srcz, box->w, box->h, box->d };
   const SurfaceBox to = { box->x, box->y, box->z, box->w, box->h, box->d };
   if (GLSurface_CheckImage(__func__, &ref, &from) != nullptr &&
       GLSurface_CheckImage(__func__, &ref, &to) != nullptr) {
      GLSurface_SyncSubresource(surface, ref.mipmap, ref.face);
      // Source and destination are the same image and the boxes may overlap, which
      // glCopyImageSubData leaves undefined. The transfer reads the whole box out before it writes
      // any of it.
      GLSurfaceTexture_CopyViaTransfer(&ref, &ref, 1, box);
   }
}


// Neither syncs the source nor marks the destination written; that is left to the caller.
void
GLSurfaceTexture_CopyLevel(GLSurface *src, uint32 srcMip, uint32 srcLayer, GLSurface *dst,
                           uint32 dstMip, uint32 dstLayer, uint32 count)
{
   if (src == nullptr || dst == nullptr || src->glName == 0 || dst->glName == 0 ||
       srcMip >= std::max(1u, (uint32)src->numMipLevels) ||
       dstMip >= std::max(1u, (uint32)dst->numMipLevels)) {
      return;
   }
   const SurfaceExtent a = GLSurface_LevelSize(src, srcMip);
   const SurfaceExtent b = GLSurface_LevelSize(dst, dstMip);
   const bool volume = src->kind == GLSURFACE_KIND_VOLUME || dst->kind == GLSURFACE_KIND_VOLUME;
   /* In a volume the layers are the slices of the box. */
   const SurfaceCopyBox box = { 0,
                                0,
                                volume ? dstLayer : 0,
                                std::min(a.width, b.width),
                                std::min(a.height, b.height),
                                volume ? count : 1,
                                0,
                                0,
                                volume ? srcLayer : 0 };
   // GLSurfaceTexture_CopyImage finds its surfaces by id, while this function gets pointers, so
   // each surface borrows an id for the length of the call. GLSURFACE_INTERNAL_SID means that it
   // got none, and the copy is then left out.
   const uint32 from = GLSurface_LendId(src);
   const uint32 to = GLSurface_LendId(dst);
   if (from != GLSURFACE_INTERNAL_SID && to != GLSURFACE_INTERNAL_SID) {
      const SurfaceImageRef s = { from, volume ? 0 : srcLayer, srcMip };
      const SurfaceImageRef d = { to, volume ? 0 : dstLayer, dstMip };
      GLSurfaceTexture_CopyImage(&s, &d, volume ? 1 : count, &box);
   }
   // Handed back whether or not the copy ran, in the reverse order of borrowing.
   GLSurface_ReturnId(to);
   GLSurface_ReturnId(from);
}
