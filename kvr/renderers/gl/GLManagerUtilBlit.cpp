/*
 * GLManagerUtilBlit.cpp --
 *
 *    The GL renderer's 2D operations: raster-operation, transparent,
 *    stretch, alpha, ClearType, colour-key and palette blits and the
 *    raster-operation fill. Each binds the destination image as the draw
 *    framebuffer, the sources on texture units 0 to 2 with the point
 *    sampler, and draws one rectangle with an internal program.
 */

#include <algorithm>
#include <functional>

#include "GLDraw.h"
#include "GLDrawPath.h"
#include "GLManager.h"
#include "GLManagerUtil.h"
#include "GLSampler.h"
#include "GLShaderInternal.h"
#include "GLTextureView.h"

namespace {

// Each public blit turns its image references into bound GL objects with BindSource and
// BindTarget, selects an internal program, sets that program's uniforms and passes a source box
// and a destination box in texels to DrawBoxes, which normalises them. A bind that fails ends the
// operation quietly, before a program is selected or anything is drawn. Sources are bound ahead of
// the target, because preparing a source changes framebuffer attachments. Raster operations wrap
// their draw in WithLogicOp, while the fill starts from a view handle instead of an image
// reference and uses a clear where the result does not depend on the destination.
struct Image {
   GLSurface *surface;
   SurfaceExtent level;
};


SurfaceExtent
LevelOf(const GLSurface *s, uint32 mip)
{
   return GLSurface_LevelSize(s, mip);
}


/* A sampled image: detached from framebuffers, brought up to date and bound on unit. */
bool
BindSource(uint32 unit, const SurfaceImageRef *ref, Image *out)
{
   GLSurface *s = GLSurface_CheckImage(__func__, ref, nullptr);
   // The image is going to be sampled, so a surface without a texture behind it is refused and the
   // caller skips its blit.
   if (s == nullptr || !(s->glFlags & GLSURFACE_TEXTURE_BACKED)) {
      return false;
   }
   // Detaching comes before the texture is bound, since GL leaves the result undefined when a draw
   // samples a texture attached to its own framebuffer.
   GLFBO_DetachSurface(s, TRUE, TRUE);
   GLSurface_SyncSubresource(s, ref->mipmap, ref->face);
   // If the point sampler has not been created the name stays 0, which in GL means no sampler
   // object.
   GLSampler *point = glInternalSamplers[GLSAMPLER_POINT_RAW];
   uint32 name = point != nullptr ? point->glName : 0;
   GLSurfaceTexture_BindUnit(unit, ref, &name);
   out->surface = s;
   out->level = LevelOf(s, ref->mipmap);
   return true;
}


bool
BindTarget(const SurfaceImageRef *ref, Image *out)
{
   GLSurface *s = GLSurface_CheckImage(__func__, ref, nullptr);
   if (s == nullptr) {
      return false;
   }
   GLTextureView *view =
      GLTextureView_GetInternal(GLVIEW_RENDER_TARGET, s, ref->mipmap, ref->face, FALSE, FALSE);
   // The view must exist and its framebuffer must bind; otherwise out stays unset, so callers may
   // read it only after a TRUE return.
   if (view == nullptr || GLFBO_BindView(view, GL_DRAW_FRAMEBUFFER) == nullptr) {
      return false;
   }
   out->surface = s;
   out->level = LevelOf(s, ref->mipmap);
   return true;
}


const GLProgram *
UseProgram(GLInternalProgramId id)
{
   // The entry is dereferenced at once, so the internal program must have been created before any
   // blit gets here.
   const GLProgram *p = glInternalPrograms[id];
   GLState_UseProgram(p->glName);
   return p;
}


/* Draws the source box of src onto the destination box of dst. */
void
DrawBoxes(const GLProgram *p, const Image &src, const SurfaceBox &srcBox, const Image &dst,
          const SurfaceBox &dstBox, uint32 flags, const SurfaceBox *clip)
{
   SurfaceRect scissor;
   // The scissor is filled only when there is a clip, and the draw below gets a null pointer in
   // the other case, so the unset rectangle is not read.
   if (clip != nullptr) {
      scissor = { clip->x, clip->y, clip->w, clip->h };
   }
   // Source texels map to 0..1 and destination texels to -1..1. On a destination 200 wide, x 50
   // and w 100 give dx 0.01, a left edge of 50 * 0.01 - 1 = -0.5 and a width of 1.0, which is the
   // middle half of the target.
   float sx = 1.0f / (float)src.level.width, sy = 1.0f / (float)src.level.height;
   float dx = 2.0f / (float)dst.level.width, dy = 2.0f / (float)dst.level.height;
   GLDraw_DrawQuad(p, dst.level.width, dst.level.height, 1, clip != nullptr ? &scissor : nullptr,
                   flags, (float)srcBox.x * sx, (float)srcBox.y * sy, (float)srcBox.w * sx,
                   (float)srcBox.h * sy, (float)dstBox.x * dx - 1.0f,
                   (float)dstBox.y * dy - 1.0f, (float)dstBox.w * dx, (float)dstBox.h * dy);
}


void
WithLogicOp(uint32 glOp, const std::function<void()> &draw)
{
   // The toggle is on just for the draw and is left off afterwards, whatever it was before. The
   // callable runs before this returns, so lambdas may capture the caller's locals by reference.
   GLState_SetToggle(GLSTATE_LOGIC_OP, TRUE);
   GLState_SetLogicOp(glOp);
   draw();
   GLState_SetToggle(GLSTATE_LOGIC_OP, FALSE);
}


void
Bytes(uint32 colour, float out[4])
{
   // The word holds alpha in its top byte, then red, green and blue. For example 0x80FF0000
   // becomes red 1.0, green 0, blue 0 and alpha 128/255, about 0.502.
   out[0] = (float)((colour >> 16) & 0xFF) / 255.0f;
   out[1] = (float)((colour >> 8) & 0xFF) / 255.0f;
   out[2] = (float)(colour & 0xFF) / 255.0f;
   out[3] = (float)(colour >> 24) / 255.0f;
}

} // namespace


void
GLManagerUtil_BasicBitBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                          uint16 operation, const SurfaceCopyBox *box)
{
   GLManagerUtil_LogicOpsBitBlt(src, dst, operation, 0, box);
}


void
GLManagerUtil_LogicOpsBitBlt(const SurfaceImageRef *srcRef, const SurfaceImageRef *dstRef,
                             uint16 operation, uint16 rop3, const SurfaceCopyBox *box)
{
   Image src, dst;
   // Evaluation stops at the first failure, so the target is not bound when the source is
   // unusable.
   if (!BindSource(0, srcRef, &src) || !BindTarget(dstRef, &dst)) {
      return;
   }
   const GLProgram *p = UseProgram(GLPROGRAM_BLIT);
   // Both boxes take their size from the same copy box, so texels map one to one and nothing is
   // scaled.
   SurfaceBox srcBox = { box->srcx, box->srcy, 0, box->w, box->h, 1 };
   SurfaceBox dstBox = { box->x, box->y, 0, box->w, box->h, 1 };
   WithLogicOp(MapRop3ToGlLogicOp(operation, rop3), [&]() {
      DrawBoxes(p, src, srcBox, dst, dstBox, GLDRAW_QUAD_LOGIC_OP, nullptr);
   });
}


void
GLManagerUtil_LogicOpsTransBlt(const SurfaceImageRef *srcRef, const SurfaceImageRef *dstRef,
                               uint32 colour, uint32 flags, const SurfaceBox *srcBox,
                               const SurfaceBox *dstBox, const SurfaceBox *clip)
{
   Image src, dst;
   if (!BindSource(0, srcRef, &src) || !BindTarget(dstRef, &dst)) {
      return;
   }
   const GLProgram *p = UseProgram(GLPROGRAM_TRANSPARENT_BLIT);
   float key[4];
   Bytes(colour, key);
   ulvo_glUniform4f(p->uniforms[GLPROGRAM_U_TRANS_COLOR], key[0], key[1], key[2], key[3]);
   // Bit 0 of flags reaches the program as a float switch of 1 or 0; the other bits are ignored
   // here.
   ulvo_glUniform1f(p->uniforms[GLPROGRAM_U_HONOR_ALPHA], (flags & 1) ? 1.0f : 0.0f);
   DrawBoxes(p, src, *srcBox, dst, *dstBox, 0, clip);
}


void
GLManagerUtil_LogicOpsStretchBlt(const SurfaceImageRef *srcRef, const SurfaceImageRef *dstRef,
                                 uint16 mode, const SurfaceBox *srcBox,
                                 const SurfaceBox *dstBox, const SurfaceBox *clip)
{
   Image src, dst;
   if (!BindSource(0, srcRef, &src) || !BindTarget(dstRef, &dst)) {
      return;
   }
   // Bits 0 and 1 of mode mirror each axis independently: mode 3 flips both, and mode 4 flips
   // neither.
   uint32 flags = ((mode & 1) ? GLDRAW_QUAD_MIRROR_X : 0) | ((mode & 2) ? GLDRAW_QUAD_MIRROR_Y : 0);
   DrawBoxes(UseProgram(GLPROGRAM_BLIT), src, *srcBox, dst, *dstBox, flags, clip);
}


void
GLManagerUtil_LogicOpsAlphaBlend(const SurfaceImageRef *srcRef, const SurfaceImageRef *dstRef,
                                 uint32 alpha, uint32 flags, const SurfaceBox *srcBox,
                                 const SurfaceBox *dstBox, const SurfaceBox *clip)
{
   Image src, dst;
   if (!BindSource(0, srcRef, &src) || !BindTarget(dstRef, &dst)) {
      return;
   }
   // Only the low byte counts, so 0x1FF is the same as 255 and gives 1.0.
   float a = (float)(alpha & 0xFF) / 255.0f;
   const GLProgram *p = UseProgram(GLPROGRAM_ALPHA_BLEND);
   ulvo_glUniform1f(p->uniforms[GLPROGRAM_U_SCA], a);
   // GL does no blending on a colour buffer while the logic operation is enabled, so it has to be
   // off here.
   GLState_SetToggle(GLSTATE_LOGIC_OP, FALSE);
   // The source factor is one, so the program's output is added unscaled. With bit 0 of flags set
   // the destination is weighted by one minus that output's alpha, otherwise by one minus the
   // constant: alpha 128 keeps about 0.498 of it.
   ulvo_glBlendFunc(GL_ONE, (flags & 1) ? GL_ONE_MINUS_SRC_ALPHA : GL_ONE_MINUS_CONSTANT_ALPHA);
   ulvo_glBlendColor(0, 0, 0, a);
   // The blend function and colour were set directly in GL, so the blend state is marked dirty to
   // have it set up again for later draws.
   glManager.dirty.flags |= GLMANAGER_DIRTY_BLEND;
   DrawBoxes(p, src, *srcBox, dst, *dstBox, GLDRAW_QUAD_BLEND, clip);
}


void
GLManagerUtil_BasicAlphaBlend(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                              const SurfaceBox *srcBox, const SurfaceBox *dstBox)
{
   // Constant alpha is 1.0 and bit 0 picks per-pixel alpha; the destination box doubles as the
   // clip.
   GLManagerUtil_LogicOpsAlphaBlend(src, dst, 255, 1, srcBox, dstBox, dstBox);
}


void
GLManagerUtil_ClearTypeBlend(const SurfaceImageRef *colourRef, const SurfaceImageRef *dstRef,
                             const SurfaceImageRef *gammaRef, const SurfaceImageRef *coverageRef,
                             uint32 gamma, uint32 colour, uint32 colour2, int32 offsetX,
                             int32 offsetY, const SurfaceBox *box)
{
   // A gamma of all ones means that no gamma table is used: unit 2 is then left alone and table is
   // not read.
   bool withGamma = gamma != 0xFFFFFFFFu;
   Image src, coverage, table, dst;
   if (!BindSource(0, colourRef, &src) || !BindSource(1, coverageRef, &coverage) ||
       (withGamma && !BindSource(2, gammaRef, &table)) || !BindTarget(dstRef, &dst)) {
      return;
   }
   const GLProgram *p = UseProgram(withGamma ? GLPROGRAM_CLEAR_TYPE_GAMMA : GLPROGRAM_CLEAR_TYPE);
   float c[4];
   Bytes(colour, c);
   ulvo_glUniform4f(p->uniforms[GLPROGRAM_U_COLOR], c[0], c[1], c[2], c[3]);
   const SurfaceExtent &cov = coverage.level;
   // A coordinate normalised to the colour image becomes one normalised to the coverage image when
   // multiplied by this ratio. With widths 256 and 64 the ratio is 4, so texel 32 goes from 0.125
   // to 0.5, which is again texel 32.
   ulvo_glUniform2f(p->uniforms[GLPROGRAM_U_ALPHA_TEX_COORD_SCALE],
                    (float)src.level.width / (float)cov.width,
                    (float)src.level.height / (float)cov.height);
   // The sum is taken in 64 bits because a negative 32-bit offset added to an unsigned position
   // would wrap. Offset -30 with x 24 gives -6 as intended.
   ulvo_glUniform2f(p->uniforms[GLPROGRAM_U_ALPHA_TEX_COORD_OFFSET],
                    (float)((int64)offsetX + box->x) / (float)cov.width,
                    (float)((int64)offsetY + box->y) / (float)cov.height);
   if (withGamma) {
      Bytes(colour2, c);
      ulvo_glUniform4f(p->uniforms[GLPROGRAM_U_COLOR2], c[0], c[1], c[2], c[3]);
      // This is the centre of row gamma in a table 16 rows high: gamma 3 gives 3.5 / 16 = 0.21875,
      // away from the border between two rows.
      ulvo_glUniform1f(p->uniforms[GLPROGRAM_U_GAMMA_TEX_COORD_Y],
                       ((float)gamma + 0.5f) * 0.0625f);
   }
   // The colour image is read from its origin wherever the box lies in the destination.
   SurfaceBox srcBox = { 0, 0, 0, box->w, box->h, 1 };
   DrawBoxes(p, src, srcBox, dst, *box, 0, nullptr);
}


void
GLManagerUtil_ApplyColorKey(const SurfaceImageRef *dstRef, const SurfaceImageRef *baseRef,
                            const SurfaceImageRef *overlayRef, uint32 key, const uint32 point[2],
                            const Rect *rect)
{
   if (Rect_IsEmpty(rect)) {
      return;
   }
   Image base, overlay, dst;
   if (!BindSource(0, baseRef, &base) || !BindSource(1, overlayRef, &overlay) ||
       !BindTarget(dstRef, &dst)) {
      return;
   }
   const GLProgram *p = UseProgram(GLPROGRAM_COLOR_KEY);
   float c[4];
   // The key is decoded by the base surface's format, so that it is comparable with what sampling
   // the base returns.
   GLManagerUtil_KeyColour(base.surface->format, key, c);
   ulvo_glUniform4f(p->uniforms[GLPROGRAM_U_COLOR_KEY], c[0], c[1], c[2], c[3]);
   const float bw = (float)base.level.width, bh = (float)base.level.height;
   // The point is taken as signed and subtracted in 64 bits. With left 100, point 40 and a base
   // 640 wide the offset is 60 / 640 = 0.09375.
   ulvo_glUniform2f(p->uniforms[GLPROGRAM_U_OVLY_OFFSET],
                    (float)((int64)rect->left - (int32)point[0]) / bw,
                    (float)((int64)rect->top - (int32)point[1]) / bh);
   ulvo_glUniform2f(p->uniforms[GLPROGRAM_U_OVLY_SCALE], bw / (float)overlay.level.width,
                    bh / (float)overlay.level.height);
   // One box serves as source and destination, so the base lands at the same coordinates it is
   // read from. The sizes are positive because empty rectangles returned earlier.
   SurfaceBox box = { (uint32)rect->left, (uint32)rect->top, 0,
                      (uint32)((int64)rect->right - rect->left),
                      (uint32)((int64)rect->bottom - rect->top), 1 };
   DrawBoxes(p, base, box, dst, box, 0, nullptr);
}


void
GLManagerUtil_PalletBlt(const SurfaceImageRef *indexRef, const SurfaceImageRef *paletteRef,
                        const SurfaceImageRef *dstRef, const SurfaceCopyRect *rect)
{
   Image index, palette, dst;
   if (!BindSource(0, indexRef, &index) || !BindSource(1, paletteRef, &palette)) {
      return;
   }
   // BindSource synchronised just the referenced mip and face; this covers mip 0 of the palette as
   // a whole before the draw.
   GLSurface_SyncMip(palette.surface, 0);
   if (!BindTarget(dstRef, &dst)) {
      return;
   }
   SurfaceBox srcBox = { rect->srcx, rect->srcy, 0, rect->width, rect->height, 1 };
   SurfaceBox dstBox = { rect->x, rect->y, 0, rect->width, rect->height, 1 };
   DrawBoxes(UseProgram(GLPROGRAM_PALLETE_BLT), index, srcBox, dst, dstBox, 0, nullptr);
}


uint32
GLManagerUtilRop3Colour(uint32 format, uint32 colour)
{
   // Single-channel formats get their byte copied into all four, so it arrives whichever channel
   // the view takes. For alpha formats 0x80123456 becomes 0x80808080; for palette indices the low
   // byte gives 0x56565656.
   switch (format) {
   case SVGA3D_P8:
      return (colour & 0xFF) * 0x01010101u;
   case SVGA3D_ALPHA8:
   case SVGA3D_A8_UNORM:
      return (colour >> 24) * 0x01010101u;
   default:
      return colour;
   }
}


void
GLManagerUtil_Rop3Fill(uint64 viewHandle, uint32 colour, uint16 operation, uint16 rop3,
                       const SurfaceRect *rect)
{
   // The handle is the view's address itself, so the view must still be alive; zero is turned away
   // below.
   GLTextureView *view = reinterpret_cast<GLTextureView *>((uintptr_t)viewHandle);
   if (view == nullptr || view->surface == nullptr) {
      return;
   }
   float rgba[4];
   Bytes(GLManagerUtilRop3Colour(view->format, colour), rgba);
   uint32 op = MapRop3ToGlLogicOp(operation, rop3);
   if (GLFBO_BindView(view, GL_DRAW_FRAMEBUFFER) == nullptr) {
      return;
   }
   SurfaceExtent level = LevelOf(view->surface, view->firstMip);
   if (view->dimension == GLVIEW_DIM_BUFFER || view->dimension == GLVIEW_DIM_EXBUFFER) {
      level.width /= SVGA3dSurface_GetDesc(view->format)->blockWidth;
   }
   if (op == GL_COPY || op == GL_CLEAR || op == GL_SET) {
      /*
       * A plain clear of the rectangle, converted for the view's class: the
       * colour, or all bits 0 or 1 (integer channels at their own widths).
       */
      static const float kZero[4] = {}, kOne[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
      uint32 texel[4];
      const uint32 type = GLTextureView_ConvertClearColor(
         view, op == GL_COPY ? rgba : op == GL_SET ? kOne : kZero, texel);
      // The converted colour 1.0 is not all bits for an integer channel. In a signed one all ones
      // is -1, which keeps every bit set at any width.
      if (op == GL_SET && type == GL_INT) {
         std::fill(texel, texel + 4, 0xFFFFFFFFu);
      } else if (op == GL_SET && type == GL_UNSIGNED_INT) {
         for (uint32 i = 0; i < 4; i++) {
            const uint32 bits = view->glDesc.channelBits[i];
            // An unsigned channel gets the largest value it can hold, such as 1023 for 10 bits.
            // Widths of 32 and up are split off because shifting a 32-bit value that far is
            // undefined.
            texel[i] = bits == 0 || bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
         }
      }
      const SurfaceBox box = { rect->x, rect->y, 0, rect->width, rect->height, 1 };
      GLDraw_ClearViewTexels(view, &box, type, texel);
      return;
   }
   // The remaining operations may combine with what the destination holds, so they need a draw
   // with the logic operation enabled.
   const GLProgram *p = UseProgram(GLPROGRAM_COLOR_FILL);
   ulvo_glUniform4f(p->uniforms[GLPROGRAM_U_COLOR], rgba[0], rgba[1], rgba[2], rgba[3]);
   float dx = 2.0f / (float)level.width, dy = 2.0f / (float)level.height;
   WithLogicOp(op, [&]() {
      // The source rectangle is all zeros because a fill binds no source image.
      GLDraw_DrawQuad(p, level.width, level.height, 1, nullptr, GLDRAW_QUAD_LOGIC_OP, 0, 0, 0, 0,
                      (float)rect->x * dx - 1.0f, (float)rect->y * dy - 1.0f,
                      (float)rect->width * dx, (float)rect->height * dy);
   });
}
