/*
 * GLSurfaceConvert.cpp --
 *
 *    In-place pixel conversions between the guest's form of a surface's
 *    data and the form in which the GL keeps it, for the formats the GL
 *    has no matching texel layout for: packed depth-stencil with the
 *    stencil in the other end, signed bump-map formats kept unsigned,
 *    two-channel normal maps kept with a derived third channel, 4-bit
 *    luminance-alpha kept as bytes, and 5-6-5 kept as 8-bit BGRA where the
 *    GL has no 5-6-5 textures. Conversions that widen the pixels run from
 *    the last pixel to the first, so that the buffer holding the wider
 *    form can be converted in place.
 */

#include <cmath>
#include <cstring>

#include "GLSurface.h"
#include "GLManager.h"

namespace {

template <typename T>
T
Load(const uint8 *p)
{
   T v;
   memcpy(&v, p, sizeof v);
   return v;
}


template <typename T>
void
Store(uint8 *p, T v)
{
   memcpy(p, &v, sizeof v);
}


/* Each 32-bit word in place. */
template <typename F>
void
EachWord(uint8 *p, uint32 count, F f)
{
   for (uint32 i = 0; i < count; i++) {
      Store<uint32>(p + 4 * i, f(Load<uint32>(p + 4 * i)));
   }
}


/* Narrowing: pixel i of inBytes becomes pixel i of outBytes, first to last. */
template <uint32 InBytes, uint32 OutBytes, typename In, typename Out, typename F>
void
Narrow(uint8 *p, uint32 count, F f)
{
   static_assert(InBytes == sizeof(In) && OutBytes == sizeof(Out) && OutBytes < InBytes);
   for (uint32 i = 0; i < count; i++) {
      Store<Out>(p + OutBytes * i, f(Load<In>(p + InBytes * i)));
   }
}


/* Widening: last to first, so that no pixel is overwritten before it is read. */
template <uint32 InBytes, uint32 OutBytes, typename In, typename Out, typename F>
void
Widen(uint8 *p, uint32 count, F f)
{
   static_assert(InBytes == sizeof(In) && OutBytes == sizeof(Out) && OutBytes > InBytes);
   for (uint32 i = count; i-- > 0;) {
      Store<Out>(p + OutBytes * i, f(Load<In>(p + InBytes * i)));
   }
}


uint32
RotateRight8(uint32 v)
{
   return (v >> 8) | (v << 24);
}


uint32
RotateLeft8(uint32 v)
{
   return (v << 8) | (v >> 24);
}


/* Where the GL has 5-6-5 textures, the data is kept as it comes. */
bool
Native565(void)
{
   return ulvoExt_GL_ARB_es2_compatibility.supported;
}


/*
 * The conversions that keep the pixel size: the depth-high layout (a
 * rotation by a byte) and the sign bits of the bump-map formats (their
 * own inverse). FALSE for other formats.
 */
bool
SameSizeConversion(uint32 format, uint8 *p, uint32 count, bool toStorage)
{
   switch (format) {
   case SVGA3D_R24G8_TYPELESS:
   case SVGA3D_D24_UNORM_S8_UINT:
   case SVGA3D_R24_UNORM_X8:
   case SVGA3D_X24_G8_UINT:
      EachWord(p, count, toStorage ? RotateLeft8 : RotateRight8);
      return true;
   case SVGA3D_A2W10V10U10:
      EachWord(p, count, [](uint32 v) { return v ^ 0x20080200u; });
      return true;
   case SVGA3D_BUMPX8L8V8U8:
   case SVGA3D_X8L8V8U8:
      EachWord(p, count, [](uint32 v) { return v ^ 0x8080u; });
      return true;
   default:
      return false;
   }
}


uint32
Trunc(double v)
{
   return (uint32)v;
}

} // namespace


void
GLSurface_ConvertFromStorage(uint32 format, void *pixels, uint32 count)
{
   auto *p = static_cast<uint8 *>(pixels);
   if (p == nullptr || SameSizeConversion(format, p, count, false)) {
      return;
   }
   switch (format) {
   case SVGA3D_Z_D15S1:
      /* Depth 24 in the high bits, stencil 8 in the low bits. */
      Narrow<4, 2, uint32, uint16>(p, count, [](uint32 v) {
         const uint32 depth = Trunc((v >> 8) * 0.0019530655 + 0.5);
         return (uint16)((depth << 1) | ((v & 0xF) != 0 ? 1 : 0));
      });
      break;
   case SVGA3D_LUMINANCE4_ALPHA4:
      Narrow<2, 1, uint16, uint8>(p, count, [](uint16 v) {
         return (uint8)(((v >> 8) & 0xF0) | ((v & 0xFF) >> 4));
      });
      break;
   case SVGA3D_CxV8U8:
      Narrow<4, 2, uint32, uint16>(p, count, [](uint32 v) { return (uint16)v; });
      break;
   case SVGA3D_R5G6B5:
   case SVGA3D_B5G6R5_UNORM:
      if (Native565()) {
         break;
      }
      Narrow<4, 2, uint32, uint16>(p, count, [](uint32 v) {
         const double b = v & 0xFF, g = (v >> 8) & 0xFF, r = (v >> 16) & 0xFF;
         return (uint16)(Trunc(r / 255 * 31 + 0.5) << 11 | Trunc(g / 255 * 63 + 0.5) << 5 |
                         Trunc(b / 255 * 31 + 0.5));
      });
      break;
   default:
      break;
   }
}


void
GLSurface_ConvertToStorage(uint32 format, void *pixels, uint32 count)
{
   auto *p = static_cast<uint8 *>(pixels);
   if (p == nullptr || SameSizeConversion(format, p, count, true)) {
      return;
   }
   switch (format) {
   case SVGA3D_CxV8U8:
      Widen<2, 4, uint16, uint32>(p, count, [](uint16 v) {
         const double u = (int8)(v & 0xFF) / 127.0, w = (int8)(v >> 8) / 127.0;
         const double arg = 1 - u * u - w * w;
         const uint32 c = arg < 0 ? 0 : Trunc(std::sqrt(arg) * 127 + 0.5);
         return (uint32)v | (c & 0xFF) << 16;
      });
      break;
   case SVGA3D_Z_D15S1:
      Widen<2, 4, uint16, uint32>(p, count, [](uint16 v) {
         const uint32 depth = Trunc((v >> 1) / 32767.0 * 16777215);
         return depth << 8 | ((v & 1) ? 0xFFu : 0u);
      });
      break;
   case SVGA3D_LUMINANCE4_ALPHA4:
      Widen<1, 2, uint8, uint16>(p, count, [](uint8 v) {
         const uint32 l = Trunc((v & 0xF) / 15.0 * 255), a = Trunc((v >> 4) / 15.0 * 255);
         return (uint16)(l | a << 8);
      });
      break;
   case SVGA3D_R5G6B5:
   case SVGA3D_B5G6R5_UNORM:
      if (Native565()) {
         break;
      }
      Widen<2, 4, uint16, uint32>(p, count, [](uint16 v) {
         const uint32 b = Trunc((v & 31) / 31.0 * 255), g = Trunc(((v >> 5) & 63) / 63.0 * 255),
                      r = Trunc((v >> 11) / 31.0 * 255);
         return b | g << 8 | r << 16;
      });
      break;
   default:
      break;
   }
}
