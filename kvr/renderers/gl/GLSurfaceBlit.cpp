/*
 * GLSurfaceBlit.cpp --
 *
 *    Blits between surface images on the GPU. Two mechanisms do them:
 *    glBlitFramebuffer between framebuffers of internal views, and the
 *    shader blit, which draws a rectangle with one of the internal programs
 *    into the destination and so converts between number classes, decodes
 *    video formats and samples arrays, cubes and 1D textures. The
 *    compressed-blit entry chooses between them, and writes a whole
 *    block-compressed level into a block-compressed destination; the copy
 *    paths try it before a round trip through transfer memory. The
 *    presentation of a surface in a host window and the window scale blit
 *    run here too.
 */

#include <algorithm>
#include <atomic>

#include "GLDraw.h"
#include "GLManager.h"
#include "GLSampler.h"
#include "GLShaderInternal.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "vm_assert.h"

namespace {

// Surface references are checked and paired with a layer, a mip and that mip's size as a
// GLSurfaceBlitImage, which the two blit mechanisms then work on. GLSurface_BlitFlags reduces the
// two formats to flags, and GLSurfaceShaderBlitDraw picks its program, sampler and uniforms from
// those flags and the source texture's target. That draw writes into whatever draw framebuffer is
// bound, so its callers must bind the destination first. Surfaces carry their owed memory barriers
// from call to call, and the base level, swizzle and sampler a draw changes are put back after it.
// A FALSE result sends the caller on to another path, as in GLSurface_StretchBlt.
uint32
BlockFlags(uint32 format)
{
   return SVGA3dSurface_GetDesc(format)->blockFlags;
}


// The first test is for equality, so a packed YUV format that also carries the alpha bit does not
// count as YUV here. GLSurface_BlitFlags relies on this: a blit from YUV into such a format gets
// the YUV_TO_RGB flag together with DST_YUV_ALPHA, and the pair selects the programs that end in
// _TO_YUV.
bool
IsYUV(uint32 format)
{
   const uint32 f = BlockFlags(format);
   return f == (SVGA3D_BLOCK_YUV | SVGA3D_BLOCK_COLOR) || (f & SVGA3D_BLOCK_PLANAR_YUV) ||
          format == SVGA3D_R8G8_B8G8_UNORM || format == SVGA3D_G8R8_G8B8_UNORM;
}


bool
IsSRGB(uint32 format)
{
   return BlockFlags(format) & SVGA3D_BLOCK_SRGB;
}


// These two formats stand in for a single plane of NV12: R8 for luma and R8G8 for the interleaved
// chroma pair. Blits between them and NV12 are let through where the number classes would
// otherwise forbid them.
bool
IsUintPlane(uint32 format)
{
   return format == SVGA3D_R8_UINT || format == SVGA3D_R8G8_UINT;
}


/* SVGA3D_BLOCK_SINT or _UINT for the pure integer formats, else 0. */
uint32
PureClass(uint32 format)
{
   const uint32 f = BlockFlags(format);
   // The NORM bit wins over SINT and UINT, because a normalized format is sampled as float even
   // when it also carries one of the integer bits.
   if (f & SVGA3D_BLOCK_NORM) {
      return 0;
   }
   return f & (SVGA3D_BLOCK_SINT | SVGA3D_BLOCK_UINT);
}


bool
Compressed(const GLSurface *s)
{
   return s->glDesc.typeFlags & SURFACE_GL_COMPRESSED;
}


bool
DepthFormat(uint32 format)
{
   return BlockFlags(format) & SVGA3D_BLOCK_DEPTH;
}


bool
Multisampled(const GLSurface *s)
{
   return GLSurface_IsMultisampled(s);
}


// The type bits that decide how a shader sees and writes a channel. An exact copy needs both
// surfaces to agree on all of them, since a draw between differing classes converts the values.
constexpr uint32 kChannelClass = SURFACE_GL_NORMALIZED | SURFACE_GL_FLOAT32 | SURFACE_GL_FLOAT16 |
                                 SURFACE_GL_SMALL_FLOAT | SURFACE_GL_INTEGER | SURFACE_GL_SIGNED |
                                 SURFACE_GL_MIXED;

uint32
ChannelClass(const GLSurface *s)
{
   return s->glDesc.typeFlags & kChannelClass;
}


/* Stencil, packed and shared-exponent classes, which no draw copies exactly. */
bool
SpecialClass(const GLSurface *s)
{
   return (BlockFlags(s->storageFormat) & (SVGA3D_BLOCK_STENCIL | SVGA3D_BLOCK_SHARED_EXP)) ||
          (s->glDesc.typeFlags & (SURFACE_GL_SMALL_FLOAT | SURFACE_GL_SPECIAL));
}


// The level size travels with the image because later steps normalize coordinates by it, and
// HalfLevel can shrink it for a chroma plane without touching the surface.
GLSurfaceBlitImage
ImageOf(GLSurface *s, uint32 layer, uint32 mip)
{
   return { s, layer, mip, GLSurface_LevelSize(s, mip) };
}


/* A guest image that exists, with a texture. */
GLSurface *
TextureOf(const char *caller, const SurfaceImageRef *ref)
{
   GLSurface *s = GLSurface_CheckImage(caller, ref, nullptr);
   // A surface without a GL name, or one not backed by a texture, can be neither sampled nor
   // attached through a view, so callers get null and report failure.
   if (s == nullptr || s->glName == 0 || !(s->glFlags & GLSURFACE_TEXTURE_BACKED)) {
      return nullptr;
   }
   return s;
}


/* Issues the barriers the source (texture fetches) and destination (framebuffer) owe. */
void
OwedBarriers(GLSurface *src, uint32 srcBits, GLSurface *dst, uint32 dstBits)
{
   // Each surface is asked just for the bits of its own role. For example, a destination that owes
   // a texture fetch barrier keeps it pending here, as it is about to be drawn into and not
   // sampled.
   const uint32 owed = (src != nullptr ? src->pendingBarriers & srcBits : 0) |
                       (dst != nullptr ? dst->pendingBarriers & dstBits : 0);
   if (owed == 0) {
      return;
   }
   ulvo_glMemoryBarrier(owed);
   // glMemoryBarrier covers all memory, not one object, so the bits just issued are paid for both
   // surfaces, whichever of them owed them.
   for (GLSurface *s : { src, dst }) {
      if (s != nullptr) {
         s->pendingBarriers &= ~owed;
      }
   }
}


bool
WholeLevel(const SurfaceBox &box, const SurfaceExtent &level)
{
   return box.x == 0 && box.y == 0 && box.w == level.width && box.h == level.height;
}


/* The chroma plane of NV12: half the level and half the box. */
GLSurfaceBlitImage
HalfLevel(GLSurfaceBlitImage i)
{
   // Clamped to 1 so that a level one texel wide or high does not become empty, as DrawBoxes
   // divides by these sizes.
   i.level.width = std::max(1u, i.level.width / 2);
   i.level.height = std::max(1u, i.level.height / 2);
   return i;
}


// Integer halving rounds down: a width of 5 gives 2 and a width of 1 gives 0. ShaderBlitFrom tests
// for boxes too small to halve before it calls this.
SurfaceBox
HalfBox(SurfaceBox b)
{
   b.x /= 2;
   b.y /= 2;
   b.w /= 2;
   b.h /= 2;
   return b;
}


/* Binds the image's internal render-target view (all layers when asked) for drawing. */
bool
BindDrawTarget(GLSurface *s, uint32 layer, uint32 mip, bool allLayers, bool chroma)
{
   // The view covers one layer, or every layer when a layered draw is to reach several in one
   // call. The chroma argument selects the second plane of an NV12 surface. A null view and a
   // failed bind both come back as false.
   GLTextureView *view =
      GLTextureView_GetInternal(GLVIEW_RENDER_TARGET, s, mip, layer, allLayers, chroma);
   return view != nullptr && GLFBO_BindView(view, GL_DRAW_FRAMEBUFFER) != nullptr;
}


// Both images are bound as a read and draw pair, which also yields the buffer mask that the blit
// needs. Only an NV12 to NV12 blit goes on to a second round, as its chroma lives in a texture of
// its own that the first blit does not touch.
bool
BlitImages(const GLSurfaceBlitImage &src, const GLSurfaceBlitImage &dst, const SurfaceBox &srcBox,
           const SurfaceBox &dstBox, uint32 filter)
{
   GLFramebuffer *read, *draw;
   uint32 mask = 0;
   if (!GLFBO_BindSurfacePair(src.surface, src.layer, src.mip, &read, dst.surface, dst.layer,
                              dst.mip, &draw, &mask, FALSE)) {
      return false;
   }
   if (!GLSurfaceBlitFramebuffer(&src, &dst, &srcBox, &dstBox, mask, filter, FALSE)) {
      return false;
   }
   if (src.surface->format != SVGA3D_NV12 || dst.surface->format != SVGA3D_NV12) {
      return true;
   }
   /* The chroma planes, at half the size. */
   GLFBO_DetachSurface(src.surface, TRUE, TRUE);
   // Both surfaces come off the framebuffers before the pair is bound again, this time with the
   // chroma planes as attachments.
   GLFBO_DetachSurface(dst.surface, TRUE, TRUE);
   if (!GLFBO_BindSurfacePair(src.surface, src.layer, src.mip, &read, dst.surface, dst.layer,
                              dst.mip, &draw, &mask, TRUE)) {
      return false;
   }
   // Level and box are halved together, so a 64x32 box in a 128x64 level becomes 32x16 in 64x32
   // and covers the same part of the picture.
   const GLSurfaceBlitImage a = HalfLevel(src), b = HalfLevel(dst);
   const SurfaceBox sb = HalfBox(srcBox), db = HalfBox(dstBox);
   return GLSurfaceBlitFramebuffer(&a, &b, &sb, &db, mask, filter, FALSE);
}


/* A blit of layer after layer, true when every one was done. */
bool
BlitLayers(const GLSurfaceBlitImage &src, const GLSurfaceBlitImage &dst, uint32 layers,
           const SurfaceBox &srcBox, const SurfaceBox &dstBox, uint32 filter)
{
   // A layer count of 0 is treated as 1. The first failure stops the loop, and layers already
   // written stay written.
   for (uint32 l = 0; l < std::max(1u, layers); l++) {
      GLSurfaceBlitImage a = src, b = dst;
      a.layer += l;
      b.layer += l;
      if (!BlitImages(a, b, srcBox, dstBox, filter)) {
         return false;
      }
   }
   return true;
}


/* Sets an int or float uniform as the program declares it. */
void
SetLayerUniform(GLInternalProgramId id, const GLProgram *p, GLProgramUniform u, uint32 value)
{
   const bool floatLayer = id == GLPROGRAM_BLIT_1D_ARRAY || id == GLPROGRAM_BLIT_2D_ARRAY ||
                           id == GLPROGRAM_NV12_ARRAY_TO_RGB;
   if (floatLayer) {
      ulvo_glUniform1f(p->uniforms[u], (float)value);
   } else {
      ulvo_glUniform1i(p->uniforms[u], (GLint)value);
   }
}


const GLProgram *
UseProgram(GLInternalProgramId id)
{
   const GLProgram *p = glInternalPrograms[id];
   // A null entry in the program table means the program is not available. The current program is
   // then left alone and the caller gives up.
   if (p != nullptr) {
      GLState_UseProgram(p->glName);
   }
   return p;
}


// Source coordinates are normalized to 0..1 and destination coordinates to -1..1. With both levels
// 64 wide, a box at x 16 of width 32 gives a source start of 0.25 and width of 0.5, and a
// destination start of 16 * 2/64 - 1 = -0.5 and width of 1.0.
void
DrawBoxes(const GLProgram *p, const SurfaceExtent &srcLevel, const SurfaceBox &srcBox,
          uint32 targetWidth, uint32 targetHeight, const SurfaceExtent &dstLevel,
          const SurfaceBox &dstBox, uint32 instances, uint32 quadFlags, bool flip)
{
   const float sx = 1.0f / (float)srcLevel.width, sy = 1.0f / (float)srcLevel.height;
   const float dx = 2.0f / (float)dstLevel.width, dy = 2.0f / (float)dstLevel.height;
   float y = (float)dstBox.y * dy - 1.0f, h = (float)dstBox.h * dy;
   // Negating both the start and the height mirrors the rectangle about the middle of the target.
   // In a target 100 high, a box at y 10 of height 20 runs from -0.8 up to -0.4; flipped, it runs
   // from 0.8 down to 0.4.
   if (flip) {
      y = -y;
      h = -h;
   }
   GLDraw_DrawQuad(p, targetWidth, targetHeight, instances, nullptr, quadFlags,
                   (float)srcBox.x * sx, (float)srcBox.y * sy, (float)srcBox.w * sx,
                   (float)srcBox.h * sy, (float)dstBox.x * dx - 1.0f, y, (float)dstBox.w * dx, h);
}

// Set once by the first stretch that no path could do. It is atomic so that the warning is logged
// a single time even if several threads get there together.
std::atomic<bool> stretchFailureLogged;

} // namespace


uint16
GLSurface_BlitFlags(uint32 srcFormat, uint32 dstFormat, Bool exactCopy)
{
   // SVGA3D_FORMAT_INVALID as the destination stands for a host window. It has no descriptor to
   // look up, so the destination flags are 0 and every rule that needs a real destination format
   // is skipped.
   const bool window = dstFormat == SVGA3D_FORMAT_INVALID;
   const uint32 sf = BlockFlags(srcFormat), df = window ? 0 : BlockFlags(dstFormat);
   const bool srcYUV = IsYUV(srcFormat), dstYUV = !window && IsYUV(dstFormat);
   uint32 flags = 0;
   // Conversion is needed just when YUV leaves the YUV formats. Between two YUV formats the planes
   // are copied as they are, and this flag stays clear.
   if (srcYUV && !dstYUV) {
      flags |= GLSURFACE_BLIT_YUV_TO_RGB;
   }
   if (srcYUV) {
      flags |= GLSURFACE_BLIT_SRC_YUV;
   }
   if (dstFormat == SVGA3D_NV12 && IsUintPlane(srcFormat)) {
      flags |= GLSURFACE_BLIT_NV12_FROM_UINT;
   }
   if (sf & SVGA3D_BLOCK_2PLANAR) {
      flags |= GLSURFACE_BLIT_SRC_2PLANE;
   }
   if (sf & SVGA3D_BLOCK_3PLANAR) {
      flags |= GLSURFACE_BLIT_SRC_3PLANE;
   }
   if (dstYUV) {
      flags |= GLSURFACE_BLIT_DST_YUV;
   }
   if (srcFormat == SVGA3D_NV12 && !window && IsUintPlane(dstFormat)) {
      flags |= GLSURFACE_BLIT_NV12_TO_UINT;
   }
   // The equality picks out packed YUV with alpha, the one kind of YUV that IsYUV leaves out, so
   // this flag can appear beside YUV_TO_RGB and redirect the choice of program.
   if (df == (SVGA3D_BLOCK_YUV | SVGA3D_BLOCK_COLOR | SVGA3D_BLOCK_ALPHA)) {
      flags |= GLSURFACE_BLIT_DST_YUV_ALPHA;
   }
   if (df & SVGA3D_BLOCK_2PLANAR) {
      flags |= GLSURFACE_BLIT_DST_2PLANE;
   }
   if (df & SVGA3D_BLOCK_3PLANAR) {
      flags |= GLSURFACE_BLIT_DST_3PLANE;
   }
   // An sRGB source going into a linear format. The draw answers this flag by sampling without
   // sRGB decoding, so the stored values pass through unconverted.
   if (!window && IsSRGB(srcFormat) && !IsSRGB(dstFormat)) {
      flags |= GLSURFACE_BLIT_SRGB_DECODE;
   }
   // An exact copy of linear data into an sRGB format. The flag turns off the sRGB conversion on
   // write that the destination would otherwise get, so the bits arrive unchanged.
   if (!window && exactCopy && !IsSRGB(srcFormat) && IsSRGB(dstFormat)) {
      flags |= GLSURFACE_BLIT_SRGB_ENCODE;
   }
   return (uint16)flags;
}


// Tells whether the shader path can take this source. A null dstRef means a window. Volumes
// qualify only when stored as an array, and multisampled sources and depth destinations are left
// to glBlitFramebuffer.
Bool
GLSurface_CanShaderBlit(const GLSurface *src, const SurfaceImageRef *dstRef)
{
   const bool arrayVolume =
      src->kind == GLSURFACE_KIND_VOLUME && (src->glFlags & GLSURFACE_VOLUME_AS_ARRAY);
   if (!(src->kind == GLSURFACE_KIND_1D || src->kind == GLSURFACE_KIND_2D ||
         src->kind == GLSURFACE_KIND_CUBE || arrayVolume)) {
      return FALSE;
   }
   const GLSurface *dst = dstRef != nullptr ? GLSurface_Lookup(dstRef->sid) : nullptr;
   if ((dst != nullptr && DepthFormat(dst->storageFormat)) || Multisampled(src)) {
      return FALSE;
   }
   // Float and normalized sources can be drawn into any color destination. Integer sources need
   // more care, as an integer sampler and a float output do not mix.
   if (!(src->glDesc.typeFlags & SURFACE_GL_INTEGER)) {
      return TRUE;
   }
   if (dst == nullptr) {
      return FALSE;
   }
   const uint32 a = PureClass(src->format), b = PureClass(dst->format);
   // Both formats must be pure integer of the same signedness: UINT to UINT passes, while UINT to
   // SINT does not. The plane formats into NV12 are the exception, though NV12 itself is not a
   // pure integer format.
   return (a != 0 && a == b) || (dst->format == SVGA3D_NV12 && IsUintPlane(src->format));
}


Bool
GLSurfaceBlitFramebuffer(const GLSurfaceBlitImage *src, const GLSurfaceBlitImage *dst,
                         const SurfaceBox *srcBox, const SurfaceBox *dstBox, uint32 mask,
                         uint32 filter, Bool flip)
{
   GLSurface *s = src->surface, *d = dst != nullptr ? dst->surface : nullptr;
   // Writes made through images or buffers must be visible to the framebuffer reads and writes of
   // this blit, so both sides are checked for the framebuffer barrier.
   OwedBarriers(s, GL_FRAMEBUFFER_BARRIER_BIT, d, GL_FRAMEBUFFER_BARRIER_BIT);
   GLRenderer_FlushCurrentContext();
   // The scissor test also applies to glBlitFramebuffer, so a scissor left on by guest state would
   // cut off part of the destination.
   GLState_SetToggle(GLSTATE_SCISSOR_TEST, FALSE);
   GLState_SetColorMasks(0xFFFFFFFFu);

   const bool depth = s->glDesc.typeFlags & SURFACE_GL_DEPTH;
   // GL rejects a filtered blit of depth or integer data, so the caller's filter is overridden
   // here rather than left to raise an error.
   if (depth || (s->glDesc.typeFlags & SURFACE_GL_INTEGER)) {
      filter = GL_NEAREST;
   } else if (ulvoExt_GL_EXT_framebuffer_multisample_blit_scaled.supported && Multisampled(s) &&
              (d == nullptr || !Multisampled(d))) {
      // A plain resolve in GL must keep the size. The scaled resolve filters of the extension lift
      // that limit, so resolving and stretching are done in one blit; nearest maps to the fast
      // mode and any other filter to the nice one.
      filter = filter == GL_NEAREST ? GL_SCALED_RESOLVE_FASTEST_EXT : GL_SCALED_RESOLVE_NICEST_EXT;
   }

   /* Planar formats other than NV12 (whose planes are textures of their own) by plane. */
   SurfaceBox from[3], to[3];
   // Yields the number of boxes to blit and fills them in. A null surface (the window), a format
   // that is not planar and NV12 each give the box back as a single piece.
   auto split = [](const GLSurface *g, const SurfaceExtent &level, const SurfaceBox &box,
                   SurfaceBox *out) -> uint32 {
      if (g != nullptr && (BlockFlags(g->format) & SVGA3D_BLOCK_PLANAR_YUV) &&
          g->format != SVGA3D_NV12) {
         return SVGA3dSurface_SplitPlanarBox(g->format, &level, &box, out, 3);
      }
      out[0] = box;
      return 1;
   };
   const uint32 planes = split(s, src->level, *srcBox, from);
   // Boxes are paired by index, so both sides must split into the same number of pieces. A
   // three-plane source therefore cannot go to an RGB surface or a window by this route: 3 is not
   // 1.
   if (planes == 0 || planes != split(d, d != nullptr ? dst->level : src->level, *dstBox, to)) {
      return FALSE;
   }
   if (depth) {
      GLState_SetToggle(GLSTATE_FRAMEBUFFER_SRGB, FALSE);
   }
   // Errors left over from earlier calls are dropped first, so that the check after the loop
   // speaks for these blits alone.
   GLSurface_ClearGLErrors();
   for (uint32 i = 0; i < planes; i++) {
      const SurfaceBox &a = from[i], &b = to[i];
      const GLint y0 = (GLint)b.y, y1 = (GLint)(b.y + b.h);
      // glBlitFramebuffer takes corners, not sizes, and mirrors when a pair is reversed. Swapping
      // the two destination rows turns the picture upside down while it still covers the same
      // rows.
      ulvo_glBlitFramebuffer(a.x, a.y, a.x + a.w, a.y + a.h, b.x, flip ? y1 : y0, b.x + b.w,
                             flip ? y0 : y1, mask, filter);
   }
   if (ulvo_glGetError() != GL_NO_ERROR) {
      return FALSE;
   }
   // Without a destination surface the blit went to the window, and there is no guest image whose
   // attachments need to be marked as written.
   if (d != nullptr) {
      GLFBO_MarkDrawTargetsWritten();
   }
   return TRUE;
}


// The plain framebuffer blit between two guest images, with no fallback. It works on the boxes as
// given, and the references are checked only for naming existing images.
Bool
GLSurfaceBlit(const SurfaceImageRef *src, const SurfaceImageRef *dst, const SurfaceBox *srcBox,
              const SurfaceBox *dstBox, uint32 filter)
{
   GLSurface *s = GLSurface_CheckImage(__func__, src, nullptr);
   GLSurface *d = GLSurface_CheckImage(__func__, dst, nullptr);
   if (s == nullptr || d == nullptr) {
      return FALSE;
   }
   return BlitImages(ImageOf(s, src->face, src->mipmap), ImageOf(d, dst->face, dst->mipmap),
                     *srcBox, *dstBox, filter);
}


// Draws the source into the draw framebuffer that is already bound. dst may be null, or may have a
// null surface with a level size, as for a window; d is then null and each rule that asks about
// the destination surface is skipped. Nothing has been drawn when it returns FALSE.
Bool
GLSurfaceShaderBlitDraw(const GLSurfaceBlitImage *src, const GLSurfaceBlitImage *dst,
                        const SurfaceBox *srcBox, const SurfaceBox *dstBox, uint32 layerCount,
                        uint32 filter, uint16 flags)
{
   GLSurface *s = src->surface, *d = dst != nullptr ? dst->surface : nullptr;
   const SurfaceExtent &sl = src->level;
   // Without a destination image the box's own size serves as the target size.
   const SurfaceExtent dl = dst != nullptr ? dst->level : SurfaceExtent{ dstBox->w, dstBox->h, 1 };
   const uint32 target = GLSurface_Target(s);
   const bool chromaPass = flags & GLSURFACE_BLIT_CHROMA_PASS;
   const uint32 layers = std::max(1u, layerCount);

   /* The program, first rule that applies, and its uniforms. */
   GLInternalProgramId id = GLPROGRAM_BLIT;
   uint32 targetWidth = dl.width, targetHeight = dl.height;
   bool fullTexture = false;
   uint32 instances = 1;
   // Conversion from YUV is tested before all other rules, so that a YUV source in an array
   // texture gets a converting program and not the plain array one.
   if (flags & GLSURFACE_BLIT_YUV_TO_RGB) {
      if (target != GL_TEXTURE_2D && target != GL_TEXTURE_2D_ARRAY) {
         NOT_REACHED();
      }
      const bool alpha = flags & GLSURFACE_BLIT_DST_YUV_ALPHA;
      if (flags & GLSURFACE_BLIT_SRC_2PLANE) {
         id = alpha ? GLPROGRAM_NV12_TO_YUV
                    : target == GL_TEXTURE_2D ? GLPROGRAM_NV12_TO_RGB : GLPROGRAM_NV12_ARRAY_TO_RGB;
      } else if (flags & GLSURFACE_BLIT_SRC_3PLANE) {
         id = alpha ? GLPROGRAM_YV12_TO_YUV : GLPROGRAM_YV12_TO_RGB;
      } else {
         id = alpha ? GLPROGRAM_UYVY_TO_YUV
                    : s->format == SVGA3D_YUY2 ? GLPROGRAM_YUY2_TO_RGB : GLPROGRAM_UYVY_TO_RGB;
      }
   } else if (((flags & GLSURFACE_BLIT_SRC_3PLANE) && (flags & GLSURFACE_BLIT_DST_3PLANE)) ||
              ((flags & GLSURFACE_BLIT_SRC_2PLANE) && (flags & GLSURFACE_BLIT_DST_2PLANE) &&
               target != GL_TEXTURE_2D_ARRAY)) {
      /* Planar copies draw whole textures of equal levels only. */
      if (d == nullptr || layers != 1 || !WholeLevel(*dstBox, dl) || !WholeLevel(*srcBox, sl) ||
          sl.width != dl.width || sl.height != dl.height || s->storageFormat != d->storageFormat) {
         return FALSE;
      }
      fullTexture = true;
      // Apart from NV12, whose planes are separate textures, a planar surface keeps its chroma
      // rows below the luma rows in one texture. At half resolution they add half the height
      // again: a level 480 high is drawn as 480 * 3 / 2 = 720 rows.
      if (!(s->format == SVGA3D_NV12 && d->format == SVGA3D_NV12)) {
         targetHeight = dl.height * 3 / 2;
      }
   } else if (target == GL_TEXTURE_CUBE_MAP_ARRAY) {
      id = GLPROGRAM_CUBE_ARRAY_FACE_BLIT;
   } else if (target == GL_TEXTURE_CUBE_MAP) {
      id = GLPROGRAM_CUBE_FACE_BLIT;
   } else if (target == GL_TEXTURE_1D_ARRAY || target == GL_TEXTURE_2D_ARRAY) {
      const bool oneD = target == GL_TEXTURE_1D_ARRAY;
      // One layer is fetched by a layer uniform. Several are drawn as instances of one rectangle,
      // which needs a destination bound with all its layers.
      if (layers == 1) {
         id = oneD ? GLPROGRAM_BLIT_1D_ARRAY : GLPROGRAM_BLIT_2D_ARRAY;
      } else {
         id = oneD ? GLPROGRAM_LAYERED_BLIT_1D_ARRAY : GLPROGRAM_LAYERED_BLIT_2D_ARRAY;
         instances = layers;
      }
   } else if (target == GL_TEXTURE_1D) {
      id = GLPROGRAM_BLIT_1D;
   } else if (flags & GLSURFACE_BLIT_OPTION2) {
      id = GLPROGRAM_BLIT_XR_BIAS;
   } else if (d != nullptr && (PureClass(s->format) != 0 || PureClass(d->format) != 0)) {
      const uint32 a = PureClass(s->format), b = PureClass(d->format);
      if (a == SVGA3D_BLOCK_SINT && b == SVGA3D_BLOCK_SINT) {
         id = GLPROGRAM_COPY_SINT;
      } else if (a == SVGA3D_BLOCK_UINT && b == SVGA3D_BLOCK_UINT) {
         id = GLPROGRAM_COPY_UINT;
      } else if (b == SVGA3D_BLOCK_SINT) {
         id = GLPROGRAM_BLIT_FLOAT_TO_SINT;
      } else if (b == SVGA3D_BLOCK_UINT) {
         id = GLPROGRAM_BLIT_FLOAT_TO_UINT;
      } else if (a == SVGA3D_BLOCK_SINT) {
         id = GLPROGRAM_BLIT_SINT_TO_FLOAT;
      } else {
         id = GLPROGRAM_BLIT_UINT_TO_FLOAT;
      }
   } else if (!glManager.textureSwizzle &&
              (s->format == SVGA3D_X8R8G8B8 || s->format == SVGA3D_B8G8R8X8_UNORM ||
               s->format == SVGA3D_B8G8R8X8_TYPELESS || s->format == SVGA3D_B8G8R8X8_UNORM_SRGB)) {
      id = GLPROGRAM_BLIT_XRGB;
   }
   const GLProgram *p = UseProgram(id);
   if (p == nullptr) {
      return FALSE;
   }

   /* The sampler. */
   GLSamplerDesc desc;
   GLSampler_DefaultDesc(&desc);
   desc.wrapS = desc.wrapT = GL_CLAMP_TO_EDGE;
   const uint32 f = (flags & GLSURFACE_BLIT_YUV_TO_RGB) && (flags & GLSURFACE_BLIT_SRC_2PLANE)
                       ? GL_NEAREST
                       : filter;
   desc.minFilter = desc.magFilter = f;
   // Minimum and maximum LOD are pinned to the level, so mip 2 is sampled at LOD 2.0 whatever the
   // scale of the blit. A pinned LOD of 1 or more always selects the minification filter, which is
   // why only minFilter takes a mipmap mode; level 0 needs neither.
   if (src->mip != 0) {
      desc.minFilter = f == GL_LINEAR ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
      desc.minLOD = desc.maxLOD = (float)src->mip;
   }
   if (s->glDesc.srgbInternal || (flags & GLSURFACE_BLIT_SRGB_DECODE)) {
      desc.srgbDecode = GL_SKIP_DECODE_EXT;
   }
   GLSampler *sampler = GLSampler_Get(&desc, TRUE);
   ulvo_glActiveTexture(GL_TEXTURE0);
   // The sampler found on unit 0 is kept and bound again after the draw, so the blit leaves no
   // trace on the guest's sampling state.
   GLSampler *previous = GLSampler_WrapBound();
   // The second pass of an NV12 blit samples the chroma texture. Surfaces without one, such as an
   // R8G8 source, go on using their main texture.
   const uint32 name = chromaPass && s->u.tex.chromaName != 0 ? s->u.tex.chromaName : s->glName;
   ulvo_glBindTexture(target, name);
   ulvo_glBindSampler(0, sampler != nullptr ? sampler->glName : 0);

   /* Sampled from level 0 of the view of the level: no base level or swizzle in the way. */
   GLint base = 0;
   // LOD counts from the base level: with a base of 1, the pinned LOD 2 would read level 3. The
   // base is therefore set to 0 for the draw. Multisample textures have no levels to choose from,
   // and a texture with a resident bindless handle no longer accepts parameter changes, so both
   // are left alone.
   const bool rebase = !Multisampled(s) && !s->u.tex.bindlessResident;
   // With equal storage formats the channels should land where they were stored. A swizzle applied
   // while sampling would write them out rearranged.
   const bool unswizzle = rebase && glManager.textureSwizzle && d != nullptr &&
                          d->storageFormat == s->storageFormat;
   if (rebase) {
      ulvo_glGetTexParameteriv(target, GL_TEXTURE_BASE_LEVEL, &base);
      ulvo_glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
      if (unswizzle) {
         static const GLint identity[4] = { GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA };
         ulvo_glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, identity);
      }
   }
   OwedBarriers(s, GL_TEXTURE_FETCH_BARRIER_BIT, d, GL_FRAMEBUFFER_BARRIER_BIT);

   const int32 *u = p->uniforms;
   switch (id) {
   case GLPROGRAM_CUBE_ARRAY_FACE_BLIT:
      ulvo_glUniform1i(u[GLPROGRAM_U_LAYER_FACE], (GLint)src->layer);
      break;
   case GLPROGRAM_CUBE_FACE_BLIT:
      ulvo_glUniform1i(u[GLPROGRAM_U_FACE], (GLint)src->layer);
      break;
   case GLPROGRAM_BLIT_1D_ARRAY:
   case GLPROGRAM_BLIT_2D_ARRAY:
   case GLPROGRAM_NV12_ARRAY_TO_RGB:
      SetLayerUniform(id, p, GLPROGRAM_U_LAYER, src->layer);
      break;
   case GLPROGRAM_LAYERED_BLIT_1D_ARRAY:
   case GLPROGRAM_LAYERED_BLIT_2D_ARRAY:
      ulvo_glUniform1i(u[GLPROGRAM_U_SRC_LAYER], (GLint)src->layer);
      ulvo_glUniform1i(u[GLPROGRAM_U_DST_LAYER], (GLint)(dst != nullptr ? dst->layer : 0));
      break;
   case GLPROGRAM_BLIT_FLOAT_TO_SINT:
   case GLPROGRAM_BLIT_FLOAT_TO_UINT:
   case GLPROGRAM_BLIT_SINT_TO_FLOAT:
   case GLPROGRAM_BLIT_UINT_TO_FLOAT:
      // Conversions between integer and float scale by the bit depth of the destination's red
      // channel. These programs are chosen only when a destination surface exists, so d is valid
      // here.
      ulvo_glUniform1i(u[GLPROGRAM_U_R_BITS],
                       SVGA3dSurface_GetDesc(d->format)->bitDepth[SVGA3D_SLOT_RED]);
      break;
   default:
      break;
   }
   if (flags & GLSURFACE_BLIT_YUV_TO_RGB) {
      const GLint planar[2] = { (GLint)sl.width, (GLint)sl.height };
      ulvo_glUniform2iv(u[GLPROGRAM_U_Y_PLANAR_SIZE], 1, planar);
      if (id != GLPROGRAM_UYVY_TO_YUV && id != GLPROGRAM_UYVY_TO_RGB) {
         uint32 actual = s->format == SVGA3D_YUY2 ? sl.width / 2 : sl.width;
         /* A picture padded to a multiple of 16 is drawn without its padding. */
         const bool padded = sl.width % 16 == 0 && sl.width > srcBox->w &&
                             sl.width - srcBox->w < 16;
         // Takes effect only for a full-height source box at the origin drawn over the whole
         // destination. A level 1376 wide with a box 1366 wide has 10 columns of padding, so the
         // width passed on is 1366; with a box 1360 wide the gap is 16, and the width stays 1376.
         if ((id == GLPROGRAM_NV12_TO_RGB || id == GLPROGRAM_NV12_ARRAY_TO_RGB ||
              id == GLPROGRAM_YV12_TO_RGB) &&
             WholeLevel(*dstBox, dl) && srcBox->x == 0 && srcBox->y == 0 &&
             srcBox->h == sl.height && padded) {
            actual = srcBox->w;
         }
         ulvo_glUniform1i(u[GLPROGRAM_U_ACTUAL_Y_WIDTH], (GLint)actual);
      }
      ulvo_glActiveTexture(GL_TEXTURE1);
      ulvo_glBindTexture(target, s->u.tex.chromaName);
      // Unit 0 must be the active one again, because the parameter restore after the draw acts on
      // the texture bound to the active unit.
      ulvo_glActiveTexture(GL_TEXTURE0);
      ulvo_glUniform1i(ulvo_glGetUniformLocation(p->glName, "S1"), 1);
   }

   // SRGB_ENCODE overrules all the other conditions, which keeps exact copies free of conversion.
   // Otherwise the write converts when the caller asks for it through OPTION1, or when the
   // destination is viewed as sRGB, or is stored as sRGB and fed from an sRGB source.
   const bool srgbWrite =
      d != nullptr && !(flags & GLSURFACE_BLIT_SRGB_ENCODE) &&
      ((flags & GLSURFACE_BLIT_OPTION1) || IsSRGB(d->format) ||
       (IsSRGB(d->storageFormat) && IsSRGB(s->format)));
   const uint32 quadFlags = srgbWrite ? GLDRAW_QUAD_SRGB : 0;
   const bool flip = flags & GLSURFACE_BLIT_FLIP;
   if (fullTexture) {
      // With a level of 1x1 and a box of 1x1 the coordinates become 0..1 and -1..1, the complete
      // source over the complete target, whatever the real sizes are.
      const SurfaceExtent one = { 1, 1, 1 };
      const SurfaceBox all = { 0, 0, 0, 1, 1, 1 };
      DrawBoxes(p, one, all, targetWidth, targetHeight, one, all, 1, quadFlags, flip);
   } else {
      DrawBoxes(p, sl, *srcBox, targetWidth, targetHeight, dl, *dstBox, instances, quadFlags,
                flip);
   }

   if (rebase) {
      // The texture is bound once more before its parameters are restored, so that they reach the
      // source whatever the draw left bound.
      ulvo_glBindTexture(target, name);
      ulvo_glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, base);
      // A surface without a swizzle of its own already has the identity order that was set above,
      // so there is nothing to restore.
      if (unswizzle && s->glDesc.swizzle != nullptr) {
         GLint swizzle[4];
         for (uint32 i = 0; i < 4; i++) {
            swizzle[i] = (GLint)s->glDesc.swizzle[i];
         }
         ulvo_glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
      }
   }
   ulvo_glBindSampler(0, previous != nullptr ? previous->glName : 0);
   GLSampler_Release(previous);
   GLSampler_Release(sampler);
   return TRUE;
}


namespace {

/* The shader blit from an image (an internal surface too) into a guest image. */
bool
ShaderBlitFrom(const GLSurfaceBlitImage &src, const SurfaceImageRef *dstRef,
               const SurfaceBox *srcBox, const SurfaceBox *dstBox, uint32 layerCount,
               uint32 filter, uint16 flags)
{
   GLSurface *s = src.surface;
   GLSurface *d = TextureOf("GLSurfaceShaderBlit", dstRef);
   if (d == nullptr) {
      return false;
   }
   // Sampling a texture that is still attached to the framebuffer being drawn is a feedback loop
   // with undefined results, so the source is detached before the destination is bound.
   GLFBO_DetachSurface(s, TRUE, FALSE);
   const GLSurfaceBlitImage dst = ImageOf(d, dstRef->face, dstRef->mipmap);
   const bool srcNV12 = s->format == SVGA3D_NV12, srcRG = s->format == SVGA3D_R8G8_UINT;
   const bool dstNV12 = d->format == SVGA3D_NV12, dstRG = d->format == SVGA3D_R8G8_UINT;
   const bool allLayers = layerCount > 1;
   // The chroma flag belongs to the second pass alone. If a caller's value got through, the first
   // pass would sample the wrong plane.
   flags &= (uint16)~GLSURFACE_BLIT_CHROMA_PASS;

   Bool first = FALSE;
   // R8G8 into NV12 supplies chroma only, so the luma pass is left out and the luma already in the
   // destination survives.
   if (!(srcRG && dstNV12)) {
      if (!BindDrawTarget(d, dstRef->face, dstRef->mipmap, allLayers, false)) {
         return false;
      }
      first = GLSurfaceShaderBlitDraw(&src, &dst, srcBox, dstBox, layerCount, filter, flags);
      // One pass is enough unless chroma has to move as a plane: an NV12 source going to NV12 or
      // to R8G8 continues below, while NV12 to RGB is finished, as its program reads both planes
      // at once.
      const bool onePass = (!srcNV12 && !srcRG) || (srcRG && !dstNV12) ||
                           (srcNV12 && !dstNV12 && !dstRG);
      if (onePass) {
         return first;
      }
   }

   /* The second pass: the chroma plane at half the size. */
   if (srcBox->w < 2 || dstBox->w < 2 || dstBox->h < 2) {
      return FALSE;
   }
   if (!BindDrawTarget(d, dstRef->face, dstRef->mipmap, allLayers, dstNV12)) {
      return first;
   }
   // The destination level is halved only when its chroma plane is the target. An R8G8 destination
   // is a surface in its own right and keeps its size.
   const GLSurfaceBlitImage a = HalfLevel(src), b = dstNV12 ? HalfLevel(dst) : dst;
   const SurfaceBox sb = HalfBox(*srcBox), db = HalfBox(*dstBox);
   return GLSurfaceShaderBlitDraw(&a, &b, &sb, &db, layerCount, filter,
                                  (uint16)(flags | GLSURFACE_BLIT_CHROMA_PASS));
}

} // namespace


Bool
GLSurfaceShaderBlit(const SurfaceImageRef *srcRef, const SurfaceImageRef *dstRef,
                    const SurfaceBox *srcBox, const SurfaceBox *dstBox, uint32 layerCount,
                    uint32 filter, uint16 flags)
{
   GLSurface *s = TextureOf(__func__, srcRef);
   if (s == nullptr) {
      return FALSE;
   }
   return ShaderBlitFrom(ImageOf(s, srcRef->face, srcRef->mipmap), dstRef, srcBox, dstBox,
                         layerCount, filter, flags);
}


namespace {

/* A block-compressed destination takes a whole source level of its own format. */
bool
WriteCompressedLevel(const SurfaceImageRef *srcRef, GLSurface *s, const SurfaceImageRef *dstRef,
                     GLSurface *d, const SurfaceBox &srcBox, const SurfaceBox &dstBox)
{
   const SurfaceExtent sl = GLSurface_LevelSize(s, srcRef->mipmap);
   const SurfaceExtent dl = GLSurface_LevelSize(d, dstRef->mipmap);
   // The serialized bytes hold one complete level, and the upload passes them on without picking
   // out a part. The source box must therefore be the whole level, the size must not change, and
   // the formats must match, since nothing is decoded or encoded on the way.
   if (s->storageFormat != d->storageFormat || srcBox.w != dstBox.w || srcBox.h != dstBox.h ||
       srcBox.d != dstBox.d || srcBox.x != 0 || srcBox.y != 0 || srcBox.z != 0 ||
       srcBox.w != sl.width || srcBox.h != sl.height || srcBox.d != sl.depth) {
      return false;
   }
   uint32 size = 0;
   uint8 *bytes = GLSurface_SerializeImage(srcRef, &size);
   if (bytes == nullptr) {
      return false;
   }
   // With a pixel unpack buffer bound, GL would take the pointer as an offset into that buffer.
   // Unbinding it and resetting the unpack layout makes GL read the bytes tightly packed from
   // memory.
   GLState_BindBuffer(GLSTATE_BUFFER_PIXEL_UNPACK, 0);
   GLState_SetUnpackLayout(0, 0);
   const uint32 target = GLSurface_TextureTarget(d, dstRef->face);
   bool ok = false;
   // Only plain 2D textures and single cube faces are uploaded here. For other targets, such as
   // arrays and volumes, ok stays false.
   if (target == GL_TEXTURE_2D ||
       (target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z)) {
      /* Blocks start on block boundaries; a partial block only at the level's edge. */
      const bool aligned = dstBox.x % 4 == 0 && dstBox.y % 4 == 0 &&
                           (dstBox.w % 4 == 0 || dstBox.x + dstBox.w == dl.width) &&
                           (dstBox.h % 4 == 0 || dstBox.y + dstBox.h == dl.height);
      ok = true;
      if (aligned) {
         GLSurfaceTexture_Bind(d);
         GLSurface_ClearGLErrors();
         if (Compressed(d)) {
            ulvo_glCompressedTexSubImage2D(target, dstRef->mipmap, dstBox.x, dstBox.y, dstBox.w,
                                           dstBox.h, d->glDesc.glInternalFormat, size, bytes);
         } else {
            ulvo_glTexSubImage2D(target, dstRef->mipmap, dstBox.x, dstBox.y, dstBox.w, dstBox.h,
                                 d->glDesc.glFormat, d->glDesc.glType, bytes);
         }
         ok = ulvo_glGetError() == GL_NO_ERROR;
      }
   }
   // The serialized image belongs to this function from here on and goes back to the transient
   // pool whether or not the upload worked.
   KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, bytes);
   return ok;
}

} // namespace


// Tries the routes in order: a framebuffer blit when both sides are multisampled, the shader blit,
// a framebuffer blit when no conversion is needed, and the raw upload for a compressed
// destination. With exactCopy set it refuses pairs whose values a draw would change, and the
// caller must then copy by other means.
Bool
GLSurfaceTextureCompressBlit(const SurfaceImageRef *srcRef, const SurfaceImageRef *dstRef,
                             const SurfaceBox *srcBox, const SurfaceBox *dstBox, uint32 layerCount,
                             uint32 filter, uint32 option1, Bool exactCopy, uint32 option2)
{
   GLSurface *s = TextureOf(__func__, srcRef);
   GLSurface *d = TextureOf(__func__, dstRef);
   if (s == nullptr || d == nullptr) {
      return FALSE;
   }
   GLSurfaceBlitImage src = ImageOf(s, srcRef->face, srcRef->mipmap);
   GLSurfaceBlitImage dst = ImageOf(d, dstRef->face, dstRef->mipmap);
   const uint32 layers = std::max(1u, layerCount);
   if (Multisampled(s) && Multisampled(d)) {
      const SurfaceBox &a = *srcBox, &b = *dstBox;
      // GL does not scale between multisampled framebuffers. This test is stricter still and also
      // refuses a box that only moves.
      if (a.x != b.x || a.y != b.y || a.z != b.z || a.w != b.w || a.h != b.h || a.d != b.d) {
         return FALSE;
      }
      return BlitLayers(src, dst, layers, a, b, filter);
   }
   // Only the first slice of a source can be read here, so a copy from deeper in a volume comes
   // back FALSE.
   if (srcBox->z != 0 || srcBox->d != 1) {
      return FALSE;
   }
   uint16 flags = GLSurface_BlitFlags(s->format, d->format, exactCopy);
   flags |= (option1 ? GLSURFACE_BLIT_OPTION1 : 0) | (option2 ? GLSURFACE_BLIT_OPTION2 : 0);

   const bool arrayVolume =
      s->kind == GLSURFACE_KIND_VOLUME && (s->glFlags & GLSURFACE_VOLUME_AS_ARRAY);
   if (exactCopy) {
      const bool nv12Pair = (s->format == SVGA3D_NV12 && IsUintPlane(d->format)) ||
                            (d->format == SVGA3D_NV12 && IsUintPlane(s->format));
      // For a volume stored as an array only the signedness has to match. Other surfaces must
      // agree in the full channel class, with the exchange of planes with NV12 as the one
      // exception.
      if (arrayVolume) {
         if ((s->glDesc.typeFlags & SURFACE_GL_SIGNED) != (d->glDesc.typeFlags & SURFACE_GL_SIGNED)) {
            return FALSE;
         }
      } else if (SpecialClass(s) || SpecialClass(d) ||
                 (ChannelClass(s) != ChannelClass(d) && !nv12Pair)) {
         return FALSE;
      }
   }

   /* Samples cannot be swizzled by a blit: a swizzled source is resolved first. */
   bool resolved = false;
   if (Multisampled(s) && s->glDesc.swizzle != nullptr) {
      GLSurface *c = GLSurfaceTexture_GetCompanion(s);
      if (c == nullptr || c->glName == 0) {
         return FALSE;
      }
      const GLSurfaceBlitImage companion = ImageOf(c, 0, srcRef->mipmap);
      // The whole level is resolved at its own size, so the caller's source box stays valid on the
      // companion and any scaling is left to the later blit.
      const SurfaceBox all = { 0, 0, 0, src.level.width, src.level.height, 1 };
      if (!BlitImages(src, companion, all, all, GL_NEAREST)) {
         return FALSE;
      }
      src = companion;
      s = c;
      resolved = true;
   }

   if (!Compressed(d)) {
      if (GLSurface_CanShaderBlit(s, dstRef)) {
         SurfaceBox to = *dstBox;
         uint32 dstLayer = dstRef->face;
         // A volume's slice is addressed as a layer of the render target. A box at z 5 becomes
         // layer 5 with z 0 and depth 1.
         if (d->kind == GLSURFACE_KIND_VOLUME && !arrayVolume) {
            dstLayer = dstBox->z;
            to.z = 0;
            to.d = 1;
         }
         const SurfaceImageRef into = { dstRef->sid, dstLayer, dstRef->mipmap };
         bool ok = true;
         // The cube programs take a single face from a uniform and have no layered form, so
         // several faces are drawn one at a time, with source and destination layers advancing
         // together.
         if (s->kind == GLSURFACE_KIND_CUBE && layers > 1) {
            for (uint32 l = 0; l < layers && ok; l++) {
               GLSurfaceBlitImage a = src;
               a.layer += l;
               const SurfaceImageRef b = { into.sid, into.face + l, into.mipmap };
               ok = ShaderBlitFrom(a, &b, srcBox, &to, 1, filter, flags);
            }
         } else {
            ok = ShaderBlitFrom(src, &into, srcBox, &to, layers, filter, flags);
         }
         if (ok) {
            return TRUE;
         }
      }
      // A framebuffer blit cannot convert YUV, change the sRGB treatment or read compressed
      // blocks, so it stands in for the shader only when none of these is needed. Multisampled
      // sources are let through regardless, because the shader path does not accept them.
      const bool plain = !(flags & (GLSURFACE_BLIT_SRGB_DECODE | GLSURFACE_BLIT_SRGB_ENCODE |
                                    GLSURFACE_BLIT_YUV_TO_RGB)) &&
                         !Compressed(s);
      if (plain || Multisampled(src.surface)) {
         return BlitLayers(src, dst, resolved ? 1 : layers, *srcBox, *dstBox, filter);
      }
      return FALSE;
   }
   return WriteCompressedLevel(srcRef, s, dstRef, d, *srcBox, *dstBox);
}


Bool
GLSurface_GpuCopy(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                  const SurfaceCopyBox *box)
{
   GLSurface *s = TextureOf(__func__, src);
   if (s == nullptr) {
      return FALSE;
   }
   // Queued work is flushed and the source texture brought up to date before the blit, which reads
   // the texture and not any other copy of the image.
   GLRenderer_FlushCurrentContext();
   GLSurface_SyncImage(src);
   const SurfaceBox from = { box->srcx, box->srcy, box->srcz, box->w, box->h, box->d };
   const SurfaceBox to = { box->x, box->y, box->z, box->w, box->h, box->d };
   // Both boxes have the same size, so nearest sampling takes each texel once. exactCopy is off,
   // which means differing channel classes are converted and not refused.
   return GLSurfaceTextureCompressBlit(src, dst, &from, &to, 1, GL_NEAREST, 0, FALSE, 0);
}


Bool
GLSurface_GpuStretch(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                     const SurfaceBox *srcBox, const SurfaceBox *dstBox, uint32 mode)
{
   if (TextureOf(__func__, src) == nullptr) {
      return FALSE;
   }
   GLSurface_SyncImage(src);
   // Bit 0 of mode asks for linear filtering, bit 1 becomes option1 and bit 2 option2. Mode 3 is a
   // linear stretch with sRGB conversion on write; mode 5 is linear with OPTION2, which selects
   // the XR bias program for sources that no earlier rule claims.
   return GLSurfaceTextureCompressBlit(src, dst, srcBox, dstBox, 1,
                                       (mode & 1) ? GL_LINEAR : GL_NEAREST, mode & 2, FALSE,
                                       mode & 4);
}


void
GLSurface_StretchBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                     const SurfaceBox *srcBox, const SurfaceBox *dstBox, uint32 mode)
{
   // The boxes are passed along so that they are checked against the images too. A bad reference
   // or box ends the call without drawing.
   GLSurface *s = GLSurface_CheckImage(__func__, src, srcBox);
   GLSurface *d = GLSurface_CheckImage(__func__, dst, dstBox);
   if (s == nullptr || d == nullptr) {
      return;
   }
   if (GLSurface_GpuStretch(src, dst, srcBox, dstBox, mode)) {
      // The blit changed only the GPU side of the destination, so the image has to be marked for
      // later readers.
      GLSurface_MarkImageWritten(dst);
      return;
   }
   // Without scaling, the stretch is an ordinary copy, and GLSurface_Copy can take over when the
   // GPU route refused the pair.
   if (srcBox->w == dstBox->w && srcBox->h == dstBox->h && srcBox->d == dstBox->d) {
      const SurfaceCopyBox box = { dstBox->x, dstBox->y, dstBox->z, dstBox->w, dstBox->h,
                                   dstBox->d, srcBox->x, srcBox->y, srcBox->z };
      GLSurface_Copy(src, dst, &box);
      return;
   }
   /* Whatever the settings say, a stretch nothing can do is skipped, never fatal. */
   if (!stretchFailureLogged.exchange(true)) {
      Log_Warning("GLManager: StretchBlt failed: srcFormat=%s (%d), destFormat=%s (%d)\n",
                  SVGA3dUtil_FormatName(s->format), (int)s->format,
                  SVGA3dUtil_FormatName(d->format), (int)d->format);
   }
}


Bool
GLSurface_PresentToWindow(const SurfaceImageRef *ref, const SurfaceBox *srcBox,
                          const SurfaceBox *dstBox, uint32 windowWidth, uint32 windowHeight,
                          uint32 flags, uint32 filter)
{
   GLSurface *s = TextureOf(__func__, ref);
   if (s == nullptr || srcBox->z != 0 || srcBox->d != 1 || dstBox->z != 0 || dstBox->d != 1 ||
       windowWidth == 0 || windowHeight == 0) {
      return FALSE;
   }
   // Of the caller's flags only FLIP is let through. The others follow from the source format.
   const uint16 blitFlags = (uint16)(GLSurface_BlitFlags(s->format, SVGA3D_FORMAT_INVALID, FALSE) |
                                     (flags & GLSURFACE_BLIT_FLIP));
   // The window framebuffer is bound directly with GL, which the GLFBO layer does not see. Its
   // remembered bindings are dropped before and after, or a later bind could be skipped as already
   // done.
   GLFBO_ForgetBindings();
   ulvo_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
   const GLSurfaceBlitImage src = ImageOf(s, ref->face, ref->mipmap);
   // An image with no surface but with a size: the draw takes its coordinates from the window's
   // dimensions and treats the destination as having no format.
   const GLSurfaceBlitImage window = { nullptr, 0, 0, { windowWidth, windowHeight, 1 } };
   Bool ok;
   if (!GLSurface_CanShaderBlit(s, nullptr)) {
      // What cannot go through a shader is left to a framebuffer blit, which neither decompresses
      // nor converts YUV, so those sources fail here.
      if ((Compressed(s) || IsYUV(s->format)) && !Multisampled(s)) {
         ok = FALSE;
      } else {
         GLTextureView *view =
            GLTextureView_GetInternal(GLVIEW_RENDER_TARGET, s, ref->mipmap, ref->face, FALSE, FALSE);
         ok = view != nullptr && GLFBO_BindView(view, GL_READ_FRAMEBUFFER) != nullptr;
         if (ok) {
            // The read side was bound through the GLFBO layer, so the window is bound again as the
            // draw side and its back buffer selected before the blit.
            ulvo_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
            ulvo_glDrawBuffer(GL_BACK);
            ok = GLSurfaceBlitFramebuffer(&src, nullptr, srcBox, dstBox, GL_COLOR_BUFFER_BIT,
                                          filter, (blitFlags & GLSURFACE_BLIT_FLIP) != 0);
         }
      }
   } else {
      ok = GLSurfaceShaderBlitDraw(&src, &window, srcBox, dstBox, 1, filter, blitFlags);
   }
   GLFBO_ForgetBindings();
   return ok;
}


void
GLSurface_WindowScaleBlt(const SurfaceImageRef *srcRef, const SurfaceImageRef *dstRef,
                         const SurfaceBox *srcBox, const SurfaceBox *dstBox)
{
   GLSurface *s = TextureOf(__func__, srcRef);
   GLSurface *d = TextureOf(__func__, dstRef);
   // Empty boxes end the call here. The filter size below divides by the destination box's width
   // and height.
   if (s == nullptr || d == nullptr || srcBox->w == 0 || srcBox->h == 0 || dstBox->w == 0 ||
       dstBox->h == 0) {
      return;
   }
   GLSurfaceBlitImage src = ImageOf(s, srcRef->face, srcRef->mipmap);
   const GLSurfaceBlitImage dst = ImageOf(d, dstRef->face, dstRef->mipmap);
   if (Multisampled(s)) {
      // With the extension one blit resolves and scales, and the scaling program is not used at
      // all.
      if (ulvoExt_GL_EXT_framebuffer_multisample_blit_scaled.supported) {
         BlitImages(src, dst, *srcBox, *dstBox, GL_SCALED_RESOLVE_NICEST_EXT);
         return;
      }
      GLSurface *c = GLSurfaceTexture_GetCompanion(s);
      const SurfaceBox all = { 0, 0, 0, src.level.width, src.level.height, 1 };
      // Without the extension the samples are first resolved at full size into the companion,
      // which then takes the place of the source for the scaling draw.
      if (c == nullptr || c->glName == 0 ||
          !BlitImages(src, ImageOf(c, 0, srcRef->mipmap), all, all, GL_NEAREST)) {
         return;
      }
      src = ImageOf(c, 0, srcRef->mipmap);
   }
   // As in the shader blit, the texture about to be sampled must not stay attached to a
   // framebuffer.
   GLFBO_DetachSurface(src.surface, TRUE, TRUE);
   if (!BindDrawTarget(d, dstRef->face, dstRef->mipmap, false, false)) {
      return;
   }
   const GLProgram *p = UseProgram(GLPROGRAM_WINDOW_SCALE);
   if (p == nullptr) {
      return;
   }
   GLSampler *linear = glInternalSamplers[GLSAMPLER_LINEAR_RAW];
   ulvo_glActiveTexture(GL_TEXTURE0);
   ulvo_glBindTexture(GLSurface_Target(src.surface), src.surface->glName);
   ulvo_glBindSampler(0, linear != nullptr ? linear->glName : 0);
   // The step in source texture coordinates for one destination pixel. A box 800 wide from a level
   // 1600 wide, drawn 400 wide, gives 800 / (400 * 1600) = 0.00125, which is two source texels.
   const GLfloat filterSize[2] = {
      (float)srcBox->w / ((float)dstBox->w * (float)src.level.width),
      (float)srcBox->h / ((float)dstBox->h * (float)src.level.height),
   };
   ulvo_glUniform2fv(p->uniforms[GLPROGRAM_U_FILTER_SIZE], 1, filterSize);
   DrawBoxes(p, src.level, *srcBox, dst.level.width, dst.level.height, dst.level, *dstBox, 1, 0,
             false);
}
