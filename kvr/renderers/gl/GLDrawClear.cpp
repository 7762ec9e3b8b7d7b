/*
 * GLDrawClear.cpp --
 *
 *    The clears of the GL 3D renderer: render-target, depth-stencil and
 *    unordered-access views cleared by glClearTexImage, glClearBuffer*Data
 *    or through a framebuffer of their own, the texel values those clears
 *    take, and the legacy clear of the current targets by rectangles.
 */

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "GLDraw.h"
#include "GLDrawPath.h"
#include "GLManager.h"
#include "GLManagerUtil.h"
#include "GLQuery.h"
#include "GLTextureView.h"
#include "log.h"


namespace {

// One flag for each kind of clear that cannot be expressed. The first failure of a kind is logged
// with its format; later ones stay silent, even for other formats.
std::atomic<bool> substitutedFloatLogged{ false };
std::atomic<bool> narrowTypeLogged{ false };
std::atomic<bool> bufferClearLogged{ false };

/* The state-block groups a clear applies: the colour masks, culling and every later one. */
constexpr uint32 kClearBlockParts =
   GLSTATE_CHANGE_ALL & ~(GLSTATE_CHANGE_PROGRAM | GLSTATE_CHANGE_POINT_SIZE |
                          GLSTATE_CHANGE_CLIP_DISTANCES);

// The atomic exchange returns the old value, so of several threads arriving together just one sees
// false and prints.
void
LogOnce(std::atomic<bool> &done, const char *what, uint32 format)
{
   if (!done.exchange(true)) {
      Log_Warning("GLRenderer: %s (format %u) cannot be expressed; such clears are skipped.\n",
                  what, format);
   }
}


// Chooses between glClearTexSubImage-style clears and the framebuffer path. Callers ask before
// packing texels, because the framebuffer path takes fewer GL types.
bool
HaveClearTexture()
{
   return ulvoExt_GL_ARB_clear_texture.supported != 0;
}


bool
IsBufferView(const GLTextureView *v)
{
   return v->dimension == GLVIEW_DIM_BUFFER || v->dimension == GLVIEW_DIM_EXBUFFER;
}


/* The view's pixel format with the BGR orders turned into RGB ones. */
uint32
ClearPixelFormat(const GLTextureView *v)
{
   // Texel words are packed red first, so a BGR order here would make GL swap red and blue in the
   // cleared colour.
   switch (v->glDesc.glFormat) {
   case GL_BGRA:
      return GL_RGBA;
   case GL_BGR:
      return GL_RGB;
   case GL_BGR_INTEGER:
      return GL_RGB_INTEGER;
   case GL_BGRA_INTEGER:
      return GL_RGBA_INTEGER;
   default:
      return v->glDesc.glFormat;
   }
}


/* The state block with colour target 0's write mask, applied from the colour masks on. */
void
ApplyClearState(uint32 target0Mask)
{
   // The low four bits are target 0's channels; the other targets' masks stay as they were. The
   // change remains in the shared block, so callers flag the blend state dirty afterwards.
   glManager.stateBlock.colorMasks = (glManager.stateBlock.colorMasks & ~0xFu) | target0Mask;
   // The change mask is narrowed on a copy, which leaves the shared block's own changeMask
   // untouched.
   GLStateBlock block = glManager.stateBlock;
   block.changeMask = kClearBlockParts;
   GLStateBlock_Apply(&block);
}


/* The size of the view's first level in the view's texels. */
SurfaceExtent
ViewLevel(const GLTextureView *v)
{
   SurfaceExtent level = GLSurface_LevelSize(v->surface, v->firstMip);
   const uint32 surfaceBlock = SVGA3dSurface_GetDesc(v->surface->storageFormat)->blockWidth;
   const uint32 viewBlock = SVGA3dSurface_GetDesc(v->format)->blockWidth;
   // An uncompressed view of a block-compressed surface sees one texel per block, and a partly
   // filled edge block still counts. With 4-texel blocks a level 10 wide becomes (10 + 3) / 4 = 3.
   if (surfaceBlock > 1 && viewBlock <= 1) {
      level.width = (level.width + surfaceBlock - 1) / surfaceBlock;
      level.height = (level.height + surfaceBlock - 1) / surfaceBlock;
   }
   return level;
}


/* The first element and the elements of a partial buffer view. */
void
BufferElements(const GLTextureView *v, uint32 *first, uint32 *count)
{
   // The lower bound of 1 keeps the divisions below defined. With 16-byte elements, a byteOffset
   // of 64 and a byteSize of 256 give first = 4 and count = 16.
   const uint32 bytes = std::max(1u, SVGA3dSurface_GetDesc(v->format)->bytesPerBlock);
   *first = v->byteOffset / bytes;
   *count = v->byteSize / bytes;
}


// Clears the buffer object itself, with no texture or framebuffer involved. GL converts the texel
// from format and type to the internal format and repeats it over the range.
void
ClearBufferView(const GLTextureView *v, uint32 format, uint32 type, const uint32 *texel)
{
   if (!ulvoExt_GL_ARB_clear_buffer_object.supported) {
      LogOnce(bufferClearLogged, "A buffer view clear without GL_ARB_clear_buffer_object",
              v->format);
      return;
   }
   const uint32 name = v->surface->glName;
   const uint32 internal = v->glDesc.glInternalFormat;
   const bool dsa = ulvoExt_GL_ARB_direct_state_access.supported != 0;
   // Without direct state access the clear reaches the buffer through its binding point, so the
   // bind must come before the GL_TEXTURE_BUFFER calls below.
   if (!dsa) {
      GLState_BindBuffer(GLSTATE_BUFFER_TEXTURE, name);
   }
   // These calls take the range in bytes, unlike the texture and framebuffer paths, which count
   // elements.
   if (v->partialRange) {
      if (dsa) {
         ulvo_glClearNamedBufferSubData(name, internal, v->byteOffset, v->byteSize, format,
                                        type, texel);
      } else {
         ulvo_glClearBufferSubData(GL_TEXTURE_BUFFER, internal, v->byteOffset, v->byteSize,
                                   format, type, texel);
      }
   } else if (dsa) {
      ulvo_glClearNamedBufferData(name, internal, format, type, texel);
   } else {
      ulvo_glClearBufferData(GL_TEXTURE_BUFFER, internal, format, type, texel);
   }
}


// Clears one mip level through GL_ARB_clear_texture. This needs no framebuffer, and masks and
// scissor do not apply to it, so no draw state has to be marked dirty afterwards.
void
ClearTextureView(GLTextureView *v, const SurfaceBox *box, uint32 format, uint32 type,
                 const uint32 *texel)
{
   GLViewTexture t;
   GLTextureView_GetTexture(v, FALSE, &t);
   if (t.name == 0) {
      return;
   }
   // A trivial view with no storage of its own is addressed by the surface's level numbers, hence
   // firstMip. In other cases the level is counted from the view's own first one, which is 0.
   const uint32 level = GLTextureView_IsTrivial(v) && v->storage == nullptr ? v->firstMip : 0;
   const bool partialBuffer = IsBufferView(v) && v->partialRange;
   if (box == nullptr && !partialBuffer) {
      ulvo_glClearTexImage(t.name, (GLint)level, format, type, texel);
      return;
   }
   SurfaceBox b;
   if (box != nullptr) {
      b = *box;
   } else {
      uint32 first, count;
      BufferElements(v, &first, &count);
      // A partial buffer is cleared as a one-row box measured in elements, so that texels outside
      // the view's range keep their contents.
      b = { first, 0, 0, count, 1, 1 };
   }
   ulvo_glClearTexSubImage(t.name, (GLint)level, (GLint)b.x, (GLint)b.y, (GLint)b.z,
                           (GLsizei)b.w, (GLsizei)b.h, (GLsizei)b.d, format, type, texel);
}


// Fallback for when clear-texture is not available: attaches the view to a draw framebuffer and
// uses glClearBuffer*. It changes the sRGB toggle, masks, viewport, scissor and framebuffer, so it
// ends by marking those dirty for the next draw.
void
ClearThroughFramebuffer(GLTextureView *v, const SurfaceBox *box, uint32 type,
                        const uint32 *texel)
{
   // With this toggle on, GL would encode the clear colour again when writing an sRGB target. The
   // texel has to arrive as given.
   GLState_SetToggle(GLSTATE_FRAMEBUFFER_SRGB, FALSE);
   glDrawQuad.srgbRecheck = 1;
   if (GLFBO_Get(v, GLFBO_COLOR, GL_DRAW_FRAMEBUFFER, TRUE) == nullptr) {
      // Nothing is cleared when no framebuffer can be had, but the toggle has already changed, so
      // the state is still marked for reapplying.
      glManager.dirty.flags |= SHIM_DIRTY_RENDER_TARGETS | SHIM_DIRTY_RENDER_STATES;
      return;
   }
   // glClearBuffer obeys the colour mask, so all four channels of target 0 must be open or some
   // would keep their old values.
   ApplyClearState(0xFu);

   const SurfaceExtent level = ViewLevel(v);
   const bool partialBuffer = IsBufferView(v) && v->partialRange;
   // For a full view, first stays 0 and count is the level's width; a partial buffer replaces both
   // with its element range.
   uint32 first = 0, count = level.width;
   if (partialBuffer) {
      BufferElements(v, &first, &count);
   }
   // A box that covers the level from its origin is treated like no box at all.
   const bool whole = box == nullptr ||
                      (box->x == 0 && box->y == 0 && box->w >= level.width &&
                       box->h >= level.height);
   if (whole) {
      if (partialBuffer) {
         // The attachment spans more than the view's elements, so the scissor is what confines the
         // clear to the range.
         const SurfaceRect rect = { first, 0, count, 1 };
         GLDraw_SetViewport(first, 0, count, 1);
         GLDraw_SetScissor(&rect);
      } else {
         GLDraw_SetViewport(0, 0, level.width, level.height);
         GLDraw_SetScissor(nullptr);
      }
   } else {
      // The box is relative to the view, so a partial buffer shifts it by its first element: x = 8
      // in a view starting at element 4 clears from element 12.
      const SurfaceRect rect = { box->x + first, box->y, box->w, box->h };
      GLDraw_SetScissor(&rect);
   }

   // The variant of glClearBuffer must match the target's component type, unsigned, signed or
   // float; GL leaves the result undefined on a mismatch.
   if (type == GL_UNSIGNED_INT) {
      ulvo_glClearBufferuiv(GL_COLOR, 0, reinterpret_cast<const GLuint *>(texel));
   } else if (type == GL_INT) {
      ulvo_glClearBufferiv(GL_COLOR, 0, reinterpret_cast<const GLint *>(texel));
   } else {
      float colour[4];
      memcpy(colour, texel, sizeof colour);
      ulvo_glClearBufferfv(GL_COLOR, 0, colour);
   }
   GLDraw_FinishDraw();
   // Everything set above bypassed the tracked context state, so the next draw must set it again.
   // The render-state mask names the scissor test as the state to restore.
   glManager.dirty.flags |= SHIM_DIRTY_VIEWPORTS | SHIM_DIRTY_RENDER_TARGETS |
                            SHIM_DIRTY_BLEND_STATE | SHIM_DIRTY_RENDER_STATES;
   glManager.dirty.renderStateMask |= 1ull << SHIM_RS_SCISSORTESTENABLE;
}


/*
 * The common path of the colour view clears: texel words of the given GL
 * type, read in the view's (RGB-ordered) pixel format.
 */
void
ViewClear(uint32 cid, ShimContextState *state, ShimDirtyState *dirty, GLTextureView *v,
          const SurfaceBox *box, uint32 type, const uint32 texel[4])
{
   GLDraw_EnterContext(cid, state, dirty);
   // When predication refuses the clear, the function leaves before the view is marked written.
   if (!GLDraw_CheckPredication(state, !HaveClearTexture())) {
      return;
   }
   GLDraw_ClearViewTexels(v, box, type, texel);
}

} // namespace


// Picks the clear path for texels already packed for the view: buffer clear, clear-texture or
// framebuffer. It does not enter a context or test predication, so the caller must have done both,
// as ViewClear does.
void
GLDraw_ClearViewTexels(GLTextureView *v, const SurfaceBox *box, uint32 type, const uint32 texel[4])
{
   // A buffer view with storage of its own does not count as a buffer here and goes down the
   // texture paths.
   const bool buffer = IsBufferView(v) && v->storage == nullptr;
   // The framebuffer path can pass on just these three types. The test comes before MarkWritten,
   // so a skipped clear does not flag the view as written.
   if (!buffer && !HaveClearTexture() && type != GL_FLOAT && type != GL_INT &&
       type != GL_UNSIGNED_INT) {
      LogOnce(narrowTypeLogged, "A framebuffer clear of packed or narrow texels", v->format);
      return;
   }
   const uint32 format = ClearPixelFormat(v);
   // A partial clear leaves the rest of the buffer's contents in use, so the view is synced before
   // it is marked written.
   if (IsBufferView(v) && v->partialRange) {
      GLTextureView_SyncForUse(v, FALSE);
   }
   GLTextureView_MarkWritten(v, 0);
   if (buffer) {
      ClearBufferView(v, format, type, texel);
   } else if (HaveClearTexture()) {
      ClearTextureView(v, box, format, type, texel);
   } else {
      ClearThroughFramebuffer(v, box, type, texel);
   }
}


namespace {

// The handle is the view's address. A zero handle and a view without a surface both give null, and
// the callers then enter the context and clear nothing.
GLTextureView *
ViewOf(uint64 handle)
{
   auto *v = reinterpret_cast<GLTextureView *>((uintptr_t)handle);
   return v != nullptr && v->surface != nullptr ? v : nullptr;
}


/* c as an n-bit signed normalised value (n up to 16), in its low n bits. */
uint32
SnormBits(uint32 n, float c)
{
   // A negative result has its sign bits set all the way up; the mask drops those above n. For n =
   // 8, -127 becomes 0x81.
   return (uint32)GLManagerUtil_FloatToSnorm(n, c) & ((1u << n) - 1);
}


// Decodes a 16-bit half float. For 0x3C00 the exponent is 15 and the mantissa 0, so the value is
// 1024 * 2^(15 - 25) = 1.
float
Half(uint32 h)
{
   const uint32 exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
   float value;
   if (exponent == 0) {
      // Exponent 0 holds zero and the subnormals, which have no implied leading bit: 0x0001 is
      // 2^-24.
      value = std::ldexp((float)mantissa, -24);
   } else if (exponent == 31) {
      value = mantissa != 0 ? NAN : INFINITY;
   } else {
      value = std::ldexp((float)(mantissa | 0x400), (int)exponent - 25);
   }
   return (h & 0x8000) ? -value : value;
}


/* An unsigned float of the packed small-float formats: 5 exponent bits over mantissaBits. */
float
SmallFloat(uint32 bits, uint32 mantissaBits)
{
   // There is no sign bit. With 6 mantissa bits, 0x3C0 has exponent 15 and mantissa 0, which gives
   // 64 * 2^(15 - 15 - 6) = 1.
   const uint32 exponent = (bits >> mantissaBits) & 0x1F;
   const uint32 mantissa = bits & ((1u << mantissaBits) - 1);
   if (exponent == 0) {
      return std::ldexp((float)mantissa, -14 - (int)mantissaBits);
   }
   if (exponent == 31) {
      return mantissa != 0 ? NAN : INFINITY;
   }
   return std::ldexp((float)(mantissa | (1u << mantissaBits)), (int)exponent - 15 -
                     (int)mantissaBits);
}


/* The integer clear values packed as the view's format stores them. */
void
PackClearValues(const GLTextureView *v, const uint32 value[4], uint32 texel[4])
{
   // The words past the packed texel stay zero, since not every format fills all four.
   memset(texel, 0, 4 * sizeof texel[0]);
   switch (v->format) {
   case SVGA3D_R11G11B10_FLOAT:
      // The caller's values are raw channel bits, so each is cut to its channel's width and not
      // converted or clamped.
      texel[0] = (value[0] & 0x7FF) | (value[1] & 0x7FF) << 11 | (value[2] & 0x3FF) << 22;
      return;
   case SVGA3D_ALPHA8:
   case SVGA3D_A8_UNORM:
      // Alpha-only formats keep their value in the first component, so the fourth clear value
      // moves there.
      texel[0] = value[3] & 0xFF;
      return;
   case SVGA3D_R10G10B10A2_UNORM:
   case SVGA3D_R10G10B10A2_UINT:
      texel[0] = (value[0] & 0x3FF) | (value[1] & 0x3FF) << 10 | (value[2] & 0x3FF) << 20 |
                 (value[3] & 0x3) << 30;
      return;
   default:
      break;
   }
   uint8 *bytes = reinterpret_cast<uint8 *>(texel);
   uint32 at = 0;
   for (uint32 i = 0; i < std::min(4u, v->glDesc.componentCount); i++) {
      // Each channel takes 1, 2 or 4 whole bytes and keeps the low ones of its value. Four 16-bit
      // channels land at offsets 0, 2, 4 and 6 and fill two words.
      const uint32 width = v->glDesc.channelBits[i] > 16 ? 4 : v->glDesc.channelBits[i] > 8 ? 2 : 1;
      memcpy(bytes + at, &value[i], width);
      at += width;
   }
}


/* The channel widths of a format, red, green, blue, alpha. */
void
ChannelWidths(uint32 format, uint32 widths[4])
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_GetDesc(format);
   // bitDepth lists blue, green, red, alpha, so the first and third entries are swapped to give
   // red first.
   widths[0] = d->bitDepth[2];
   widths[1] = d->bitDepth[1];
   widths[2] = d->bitDepth[0];
   widths[3] = d->bitDepth[3];
}


/*
 * The integer clear values as words the framebuffer path can clear with,
 * for a view whose GL type it cannot take; returns their type.
 */
uint32
ClearValuesForFramebuffer(const GLTextureView *v, const uint32 value[4], uint32 out[4])
{
   float f[4] = {};
   // The packed and half-float formats are decoded to real floats, because glClearBufferfv takes
   // numbers and GL encodes them again for the target.
   if (v->glDesc.glInternalFormat == GL_R11F_G11F_B10F) {
      f[0] = SmallFloat(value[0] & 0x7FF, 6);
      f[1] = SmallFloat(value[1] & 0x7FF, 6);
      f[2] = SmallFloat(value[2] & 0x3FF, 5);
      memcpy(out, f, sizeof f);
      return GL_FLOAT;
   }
   if (v->glDesc.glType == GL_HALF_FLOAT) {
      for (uint32 i = 0; i < 4; i++) {
         f[i] = Half(value[i] & 0xFFFF);
      }
      memcpy(out, f, sizeof f);
      return GL_FLOAT;
   }
   const uint32 flags = SVGA3dSurface_GetDesc(v->format)->blockFlags;
   uint32 widths[4];
   ChannelWidths(v->format, widths);
   const bool normalised = (flags & SVGA3D_BLOCK_NORM) != 0;
   const bool isSigned = (flags & SVGA3D_BLOCK_SINT) != 0;
   for (uint32 i = 0; i < 4; i++) {
      const uint32 n = widths[i];
      // A missing channel gets mask 0 and clears to 0. Widths of 32 are handled apart because
      // shifting a 32-bit value by 32 is undefined.
      const uint32 mask = n == 0 ? 0 : n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
      const uint32 low = value[i] & mask;
      int32 sign = (int32)low;
      // Sign-extends the channel when its top bit is set: with n = 8, 0x80 becomes 0xFFFFFF80, or
      // -128.
      if (n > 0 && n < 32 && (low >> (n - 1)) != 0) {
         sign = (int32)(low | ~mask);
      }
      if (!normalised && !isSigned) {
         out[i] = low;
      } else if (!normalised) {
         memcpy(&out[i], &sign, sizeof sign);
      } else if (!isSigned) {
         // Unsigned normalised: an 8-bit 51 becomes 51 / 255 = 0.2.
         f[i] = mask == 0 ? 0.0f : (float)((double)low / (double)mask);
      } else {
         const double max = n < 2 ? 1.0 : (double)((1u << (n - 1)) - 1);
         // The most negative code lies just below -1 (-128 / 127 for 8 bits), so it is clamped to
         // -1.
         f[i] = (float)std::max(-1.0, (double)sign / max);
      }
   }
   if (!normalised) {
      return isSigned ? GL_INT : GL_UNSIGNED_INT;
   }
   memcpy(out, f, sizeof f);
   return GL_FLOAT;
}

} // namespace


// Turns a float colour into texel words and returns their GL type, or 0 if the view's format has
// no conversion. On 0 the caller must not clear.
uint32
GLDraw_ClearColorToTexel(const GLTextureView *view, const float colour[4], uint32 texel[4])
{
   const uint32 flags = SVGA3dSurface_GetDesc(view->format)->blockFlags;
   // Pure integer formats take whole numbers instead of normalised or float values, so the view's
   // own conversion handles them.
   if ((flags & (SVGA3D_BLOCK_UINT | SVGA3D_BLOCK_SINT)) != 0 && !(flags & SVGA3D_BLOCK_NORM)) {
      return GLTextureView_ConvertClearColor(view, colour, texel);
   }
   float c[4] = { colour[0], colour[1], colour[2], colour[3] };
   memset(texel, 0, 4 * sizeof texel[0]);
   // When the storage has the view's own format, GL does the conversion and plain floats are
   // enough. Otherwise the code below must produce the view format's bit pattern itself.
   if (view->format == view->storageFormat) {
      if (view->format == SVGA3D_A8_UNORM || view->format == SVGA3D_ALPHA8) {
         // Alpha-only formats are stored in the first component, so alpha is moved to where GL
         // reads red.
         c[0] = c[3];
      }
      memcpy(texel, c, sizeof c);
      return GL_FLOAT;
   }
   uint16 *shorts = reinterpret_cast<uint16 *>(texel);
   uint8 *bytes = reinterpret_cast<uint8 *>(texel);
   switch (view->format) {
   case SVGA3D_R16G16B16A16_SNORM:
   case SVGA3D_R16G16_SNORM:
   case SVGA3D_R16_SNORM: {
      // The channel count limits the loop, and the shorts beyond it stay zero from the memset.
      const uint32 n = view->format == SVGA3D_R16_SNORM ? 1 : view->format == SVGA3D_R16G16_SNORM ? 2 : 4;
      for (uint32 i = 0; i < n; i++) {
         shorts[i] = (uint16)SnormBits(16, c[i]);
      }
      return GL_UNSIGNED_SHORT;
   }
   case SVGA3D_R8G8B8A8_SNORM:
   case SVGA3D_R8G8_SNORM:
   case SVGA3D_R8_SNORM: {
      const uint32 n = view->format == SVGA3D_R8_SNORM ? 1 : view->format == SVGA3D_R8G8_SNORM ? 2 : 4;
      for (uint32 i = 0; i < n; i++) {
         bytes[i] = (uint8)SnormBits(8, c[i]);
      }
      return GL_UNSIGNED_BYTE;
   }
   case SVGA3D_R11G11B10_FLOAT:
      // The whole packed word travels as the bits of the first float component, not as a number.
      texel[0] = GLManagerUtil_PackR11G11B10F(c);
      return GL_FLOAT;
   case SVGA3D_R10G10B10A2_UNORM:
      // Red sits in the lowest bits and alpha in the top two: red 1, green 0, blue 0, alpha 1
      // packs to 0xC00003FF.
      texel[0] = GLManagerUtil_FloatToUnorm(10, c[0]) | GLManagerUtil_FloatToUnorm(10, c[1]) << 10 |
                 GLManagerUtil_FloatToUnorm(10, c[2]) << 20 | GLManagerUtil_FloatToUnorm(2, c[3]) << 30;
      return GL_FLOAT;
   default:
      /* A typeless or otherwise substituted format has no conversion: the clear is skipped. */
      LogOnce(substitutedFloatLogged, "A float clear of a substituted unordered-access view",
              view->format);
      return 0;
   }
}


namespace {

void
UAViewFloatClear(uint32 cid, ShimContextState *state, ShimDirtyState *dirty, uint64 view,
                 const SurfaceBox *box, const float value[4])
{
   GLTextureView *v = ViewOf(view);
   uint32 texel[4];
   const uint32 type = v != nullptr ? GLDraw_ClearColorToTexel(v, value, texel) : 0;
   if (type == 0) {
      // The context is entered even when nothing can be cleared, as on the other paths of these
      // entry points.
      GLDraw_EnterContext(cid, state, dirty);
      return;
   }
   ViewClear(cid, state, dirty, v, box, type, texel);
}

} // namespace


void
GLDraw_HostClearRenderTargetView(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                                 uint64 view, const float colour[4])
{
   GLDraw_HostClearRenderTargetViewBox(cid, state, dirty, view, nullptr, colour);
}


void
GLDraw_HostClearRenderTargetViewBox(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                                    uint64 view, const SurfaceBox *box, const float colour[4])
{
   GLTextureView *v = ViewOf(view);
   if (v == nullptr) {
      GLDraw_EnterContext(cid, state, dirty);
      return;
   }
   uint32 texel[4];
   const uint32 type = GLTextureView_ConvertClearColor(v, colour, texel);
   ViewClear(cid, state, dirty, v, box, type, texel);
}


void
GLDraw_HostClearUAViewUint(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                           uint64 view, const uint32 value[4])
{
   GLTextureView *v = ViewOf(view);
   if (v == nullptr) {
      GLDraw_EnterContext(cid, state, dirty);
      return;
   }
   uint32 texel[4];
   uint32 type = v->glDesc.glType;
   // The same types that GLDraw_ClearViewTexels would refuse on the framebuffer path are converted
   // here first, so such a clear still happens. In the remaining cases the values are packed as
   // stored.
   if (!IsBufferView(v) && !HaveClearTexture() && type != GL_INT && type != GL_UNSIGNED_INT &&
       type != GL_FLOAT) {
      type = ClearValuesForFramebuffer(v, value, texel);
   } else {
      PackClearValues(v, value, texel);
   }
   ViewClear(cid, state, dirty, v, nullptr, type, texel);
}


void
GLDraw_HostClearUAViewFloat(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                            uint64 view, const float value[4])
{
   UAViewFloatClear(cid, state, dirty, view, nullptr, value);
}


void
GLDraw_HostClearUAViewBox(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                          uint64 view, const SurfaceBox *box, const uint32 value[4])
{
   /* The four values are the colour's float bits. */
   float colour[4];
   memcpy(colour, value, sizeof colour);
   UAViewFloatClear(cid, state, dirty, view, box, colour);
}


void
GLDraw_HostClearDepthStencilView(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                                 uint64 view, uint16 flags, uint16 stencil, float depth)
{
   GLTextureView *v = ViewOf(view);
   if (v == nullptr) {
      GLDraw_EnterContext(cid, state, dirty);
      return;
   }
   const bool depthOnly = v->glDesc.glFormat == GL_DEPTH_COMPONENT;
   bool clearDepth = (flags & GLDRAW_CLEAR_DEPTH) != 0;
   // A depth-only format has no stencil to clear, so a stencil request on it is dropped; if that
   // was the sole request, the function returns below without clearing.
   bool clearStencil = !depthOnly && (flags & GLDRAW_CLEAR_STENCIL) != 0;
   uint32 texel[2] = {};
   uint32 type;
   if (depthOnly) {
      memcpy(&texel[0], &depth, sizeof depth);
      type = GL_FLOAT;
   } else if (v->glDesc.glType == GL_FLOAT_32_UNSIGNED_INT_24_8_REV) {
      // This layout uses two words: the float depth, then a word with the stencil in its low 8
      // bits.
      memcpy(&texel[0], &depth, sizeof depth);
      texel[1] = stencil;
      type = GL_FLOAT_32_UNSIGNED_INT_24_8_REV;
   } else {
      // Depth fills the top 24 bits and stencil the low 8: depth 1.0 with stencil 1 gives
      // 0xFFFFFF01.
      texel[0] = GLManagerUtil_FloatToUnorm(24, depth) << 8 | (stencil & 0xFFu);
      type = GL_UNSIGNED_INT_24_8;
   }
   // glClearTexImage overwrites depth and stencil together. A packed format may use it just when
   // both are to be cleared; clearing one alone goes through a framebuffer, which can keep the
   // other.
   const bool clearTexImage = HaveClearTexture() && (depthOnly || (clearDepth && clearStencil));

   GLDraw_EnterContext(cid, state, dirty);
   if (!GLDraw_CheckPredication(state, !clearTexImage) || (!clearDepth && !clearStencil)) {
      return;
   }
   GLTextureView_MarkWritten(v, 0);
   if (clearTexImage) {
      GLViewTexture t;
      GLTextureView_GetTexture(v, FALSE, &t);
      if (t.name != 0) {
         const uint32 level = GLTextureView_IsTrivial(v) && v->storage == nullptr ? v->firstMip
                                                                                   : 0;
         ulvo_glClearTexImage(t.name, (GLint)level, v->glDesc.glFormat, type, texel);
      }
      return;
   }

   // The render states behind the toggles and stencil mask set below, gathered once so that the
   // failure and success exits mark the same ones dirty.
   const uint64 boundBits = 1ull << SHIM_RS_ZENABLE | 1ull << SHIM_RS_ZWRITEENABLE |
                            1ull << SHIM_RS_STENCILENABLE | 1ull << SHIM_RS_STENCILWRITEMASK |
                            1ull << SHIM_RS_DEPTHCLIPENABLE;
   const uint32 slots = (clearDepth ? GLFBO_DEPTH : 0u) | (clearStencil ? GLFBO_STENCIL : 0u);
   if (GLFBO_Get(v, slots, GL_DRAW_FRAMEBUFFER, TRUE) == nullptr) {
      glManager.dirty.flags |= SHIM_DIRTY_RENDER_TARGETS | SHIM_DIRTY_RENDER_STATES;
      glManager.dirty.renderStateMask |= boundBits;
      return;
   }
   GLState_SetToggle(GLSTATE_DEPTH_TEST, clearDepth);
   if (clearDepth) {
      // glClearBuffer obeys the depth write mask, so writes must be on or the depth would stay
      // unchanged.
      GLState_SetToggle(GLSTATE_DEPTH_WRITES, TRUE);
      GLState_SetToggle(GLSTATE_DEPTH_CLAMP, FALSE);
   }
   GLState_SetToggle(GLSTATE_STENCIL_TEST, clearStencil);
   // The stencil write mask also applies to clears: all bits open when stencil is cleared, none
   // otherwise.
   ulvo_glStencilMaskSeparate(GL_FRONT_AND_BACK, clearStencil ? 0xFFFFFFFFu : 0u);
   ApplyClearState(0);
   const SurfaceExtent level = ViewLevel(v);
   GLDraw_SetViewport(0, 0, level.width, level.height);
   GLDraw_SetScissor(nullptr);
   const GLint s = (GLint)stencil;
   if (clearDepth && clearStencil) {
      // One call clears both aspects of a packed target; the branches below write a single one and
      // leave the other alone.
      ulvo_glClearBufferfi(GL_DEPTH_STENCIL, 0, depth, s);
   } else if (clearStencil) {
      ulvo_glClearBufferiv(GL_STENCIL, 0, &s);
   } else {
      ulvo_glClearBufferfv(GL_DEPTH, 0, &depth);
   }
   GLDraw_FinishDraw();
   glManager.dirty.flags |= SHIM_DIRTY_VIEWPORTS | SHIM_DIRTY_RENDER_TARGETS |
                            SHIM_DIRTY_BLEND_STATE | SHIM_DIRTY_RENDER_STATES;
   glManager.dirty.renderStateMask |= boundBits | 1ull << SHIM_RS_SCISSORTESTENABLE;
}


namespace {

/* c in [0, 1] (NaN as 0) on one of levels + 1 steps. */
float
Quantise(float c, float levels)
{
   // NaN is caught first because std::clamp would pass it through, and converting it to an integer
   // is undefined. With 31 levels, 0.5 becomes (int)(15.5 + 0.5) = 16, so 16 / 31.
   const float unit = std::isnan(c) ? 0.0f : std::clamp(c, 0.0f, 1.0f);
   return (float)(int32)(unit * levels + 0.5f) / levels;
}


/* A colour value truncated to the integer an integer target's clear takes. */
GLuint
Truncated(float c)
{
   if (std::isnan(c)) {
      return 0;
   }
   // Going through a 64-bit integer keeps negative values defined: -1.0 becomes 0xFFFFFFFF, the
   // two's complement pattern, while large values stop at UINT32_MAX.
   return (GLuint)(int64)std::trunc(std::clamp((double)c, (double)INT32_MIN, (double)UINT32_MAX));
}


/*
 * The colour of a legacy clear as colour target 0's format takes it;
 * returns the alpha write-mask bit (0 when the target's alpha is kept).
 */
uint32
LegacyClearColour(const GLTextureView *target, uint32 flags, float c[4])
{
   const SurfaceFormatDesc &gl = target->glDesc;
   const bool nvidia = glManager.quirks.nvidiaSRGBClearBug != 0;
   const bool amd = glManager.quirks.amdSRGBClearBug != 0;
   const bool srgbView = gl.srgbInternal != 0;
   const bool srgbOn = target->descriptorByte != 0;
   // Under this quirk the colour is encoded to sRGB here, and the toggle is switched off below so
   // that GL does not encode it a second time.
   if (nvidia && srgbView && srgbOn) {
      GLManagerUtil_LinearToSRGB(c);
   }
   if ((nvidia && srgbView && (srgbOn || amd)) || (amd && srgbView && !nvidia && !srgbOn)) {
      GLState_SetToggle(GLSTATE_FRAMEBUFFER_SRGB, FALSE);
      glDrawQuad.srgbRecheck = 1;
   }
   switch (target->format) {
   case SVGA3D_LUMINANCE4_ALPHA4:
   case SVGA3D_LUMINANCE8_ALPHA8:
      // Luminance-alpha formats are stored as two channels, so alpha goes into the second, where
      // GL reads green.
      c[1] = c[3];
      break;
   case SVGA3D_ALPHA8:
   case SVGA3D_A8_UNORM:
      c[0] = c[3];
      break;
   default:
      break;
   }
   // Without this flag bit the colour is not rounded to the format's steps, and alpha is written
   // whatever the format.
   if (!(flags & 0x8u)) {
      return 0x8u;
   }
   switch (target->format) {
   case SVGA3D_R5G6B5:
      c[0] = Quantise(c[0], 31.0f);
      c[1] = Quantise(c[1], 63.0f);
      c[2] = Quantise(c[2], 31.0f);
      break;
   case SVGA3D_A1R5G5B5:
      // One level leaves alpha at 0 or 1, with 0.5 rounding up to 1. The colour channels then
      // share the 31-level loop of the next case.
      c[3] = Quantise(c[3], 1.0f);
      [[fallthrough]];
   case SVGA3D_X1R5G5B5:
      for (uint32 i = 0; i < 3; i++) {
         c[i] = Quantise(c[i], 31.0f);
      }
      break;
   case SVGA3D_A4R4G4B4:
      for (uint32 i = 0; i < 4; i++) {
         c[i] = Quantise(c[i], 15.0f);
      }
      break;
   default:
      break;
   }
   const SVGA3dFormatDesc *d = SVGA3dSurface_GetDesc(target->format);
   // A colour format with no alpha bits returns 0, so the clear leaves whatever alpha the
   // underlying storage holds.
   return (d->blockFlags & SVGA3D_BLOCK_COLOR) && d->bitDepth[3] == 0 ? 0u : 0x8u;
}


bool
IsIntegerPixelFormat(uint32 format)
{
   return format == GL_RED_INTEGER || format == GL_RG_INTEGER || format == GL_RGB_INTEGER ||
          format == GL_RGBA_INTEGER;
}

} // namespace


// Clears the currently bound targets, over the given rectangles or whole. Unlike the view clears,
// it uses the context's own attachments and glClear, adjusts masks and toggles first, and marks
// what it changed as dirty at the end.
void
GLDraw_HostClear(uint32 cid, ShimContextState *state, ShimDirtyState *dirty, uint32 flags,
                 const float colour[4], uint32 stencil, float depth, uint32 rectCount,
                 const SurfaceRect *rects)
{
   glManager.specialDraw = 0;
   GLDraw_EnterContext(cid, state, dirty);
   GLTextureView *snapshot[GLDRAW_ATTACHMENT_SLOTS];
   memcpy(snapshot, GLTextureView_Attachments(), sizeof snapshot);
   // The snapshot is a local copy of the attachments. Changed targets are resolved from the
   // context state into it; unchanged ones just have their renderable views refreshed.
   if (glManager.dirty.flags & SHIM_DIRTY_RENDER_TARGETS) {
      if (!GLDraw_ResolveRenderTargets(state, flags & (GLDRAW_CLEAR_COLOR | GLDRAW_CLEAR_DEPTH |
                                                       GLDRAW_CLEAR_STENCIL),
                                       snapshot)) {
         return;
      }
   } else {
      GLFBO_UpdateRenderableViews(snapshot);
   }
   // Without a usable draw framebuffer nothing is cleared, and no mask or clear value has been
   // touched yet.
   if (GLFBO_GetDrawFramebuffer(glManager.dirty.flags, snapshot) == nullptr) {
      return;
   }
   const GLTextureView *target = snapshot[GLFBO_SLOT_COLOR0];

   GLbitfield mask = 0;
   bool integer = false;
   GLuint integerColour[4] = {};
   if ((flags & GLDRAW_CLEAR_COLOR) && target != nullptr) {
      float c[4] = { colour[0], colour[1], colour[2], colour[3] };
      const uint32 alphaMask = LegacyClearColour(target, flags, c);
      // Target 0 always gets its RGB channels opened and alpha as LegacyClearColour decided; the
      // masks of the other targets are kept.
      GLState_SetColorMasks((glStateCache.colorMasks & ~0xFu) | 0x7u | alphaMask);
      glManager.dirty.flags |= SHIM_DIRTY_BLEND_STATE;
      // glClear gives undefined results on integer colour buffers. These targets therefore stay
      // out of the mask and are cleared with glClearBufferuiv after it.
      if (IsIntegerPixelFormat(target->glDesc.glFormat)) {
         integer = true;
         for (uint32 i = 0; i < 4; i++) {
            integerColour[i] = Truncated(c[i]);
         }
      } else {
         ulvo_glClearColor(c[0], c[1], c[2], c[3]);
         mask |= GL_COLOR_BUFFER_BIT;
      }
   }
   if (flags & GLDRAW_CLEAR_DEPTH) {
      ulvo_glClearDepth(depth);
      GLState_SetToggle(GLSTATE_DEPTH_WRITES, TRUE);
      mask |= GL_DEPTH_BUFFER_BIT;
   } else {
      GLState_SetToggle(GLSTATE_DEPTH_WRITES, FALSE);
   }
   if (flags & GLDRAW_CLEAR_STENCIL) {
      ulvo_glClearStencil((GLint)stencil);
      ulvo_glStencilMaskSeparate(GL_FRONT_AND_BACK, 0xFFFFFFFFu);
      mask |= GL_STENCIL_BUFFER_BIT;
   } else {
      ulvo_glStencilMaskSeparate(GL_FRONT_AND_BACK, 0);
   }

   const uint32 width = target != nullptr ? target->surface->width : 0;
   const uint32 height = target != nullptr ? target->surface->height : 0;
   // A null rectangle list is treated as an empty one, which means a clear without scissor.
   if (rects == nullptr) {
      rectCount = 0;
   }
   // A single rectangle at the origin that covers target 0 needs no scissor, so it takes the same
   // path as no rectangles.
   const bool whole = rectCount == 1 && rects[0].x == 0 && rects[0].y == 0 &&
                      rects[0].width >= width && rects[0].height >= height;
   const bool scissored = rectCount > 0 && !whole;
   if (scissored) {
      // GL has no multi-rectangle clear here, so each rectangle becomes the scissor in turn.
      // Overlaps do no harm, as every pass writes the same values.
      for (uint32 i = 0; i < rectCount; i++) {
         GLDraw_SetScissor(&rects[i]);
         // The mask is 0 when just an integer colour is cleared, and glClear is then left out.
         if (mask != 0) {
            ulvo_glClear(mask);
         }
         if (integer) {
            ulvo_glClearBufferuiv(GL_COLOR, 0, integerColour);
         }
      }
   } else {
      GLState_SetToggle(GLSTATE_SCISSOR_TEST, FALSE);
      if (mask != 0) {
         ulvo_glClear(mask);
      }
      if (integer) {
         ulvo_glClearBufferuiv(GL_COLOR, 0, integerColour);
      }
   }

   const uint64 scissorBit = 1ull << SHIM_RS_SCISSORTESTENABLE;
   // The depth-write toggle, stencil mask and scissor test no longer match the context's render
   // states, so the next draw has to apply them again.
   glManager.dirty.flags |= SHIM_DIRTY_RENDER_STATES;
   glManager.dirty.renderStateMask |= 1ull << SHIM_RS_ZWRITEENABLE |
                                      1ull << SHIM_RS_STENCILWRITEMASK | scissorBit;
   if (!scissored && !state->renderState.scissorTestEnable) {
      /* The GL's scissor test is off already, as the context has it. */
      glManager.dirty.renderStateMask &= ~scissorBit;
      // The bit is dropped from the caller's dirty state as well as the manager's, so neither asks
      // for the scissor test to be set again.
      dirty->renderStateMask &= ~scissorBit;
   }
   GLDraw_FinishDraw();
}
