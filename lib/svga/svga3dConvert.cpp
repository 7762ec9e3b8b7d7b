/*
 * svga3dConvert.cpp --
 *
 *    The copy engine. A copy is clipped to both images and then handed,
 *    one depth slice at a time, to the first converter of an ordered list
 *    that takes the format pair: integer row loops for the 2D, packed
 *    16-bit and video formats, raw copies for bit- and block-compatible
 *    pairs, and per-texel float conversion as the last resort.
 *
 *    Texels are loaded and stored through memcpy: rows of 16-bit and
 *    packed formats need not be aligned to the texel size.
 */

#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "raster.h"
#include "sDraw.h"
#include "svga3dConvert.h"
#include "svga3dConvertInt.h"
#include "svga3dInt.h"
#include "vm_assert.h"

namespace {

/* Formats and format classes. */

bool
BitCompat(uint32 format, uint32 other)
{
   return SVGA3dSurface_IsBitCompatible(format, other);
}

bool
BitCompatAny(uint32 format, std::initializer_list<uint32> others)
{
   for (uint32 other : others) {
      if (BitCompat(format, other)) {
         return true;
      }
   }
   return false;
}

uint32
Flags(uint32 format)
{
   return SVGA3dSurface_GetDesc(format)->blockFlags;
}

bool
IsPlanarYuv(uint32 format)
{
   return (Flags(format) & SVGA3D_BLOCK_PLANAR_YUV) != 0;
}

bool
Is2DClass(uint32 format)
{
   return BitCompatAny(format, { SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8,
                                 SVGA3D_R5G6B5, SVGA3D_X1R5G5B5,
                                 SVGA3D_A1R5G5B5, SVGA3D_B8G8R8A8_UNORM,
                                 SVGA3D_B8G8R8X8_UNORM });
}

bool
Is2DAlpha(uint32 format)
{
   return BitCompatAny(format, { SVGA3D_A8R8G8B8, SVGA3D_A1R5G5B5,
                                 SVGA3D_B8G8R8A8_UNORM });
}

/* The raster library's depth of a 2D-class format. */
uint32
Depth2D(uint32 format)
{
   if (BitCompatAny(format, { SVGA3D_A8R8G8B8, SVGA3D_X8R8G8B8 })) {
      return 32;
   }
   return BitCompat(format, SVGA3D_R5G6B5) ? 16 : 15;
}

bool
Is16BitClass(uint32 format)
{
   return BitCompatAny(format, { SVGA3D_R5G6B5, SVGA3D_X1R5G5B5,
                                 SVGA3D_A1R5G5B5, SVGA3D_A4R4G4B4 });
}

bool
IsRgba32Class(uint32 format)
{
   return BitCompatAny(format, { SVGA3D_R8G8B8A8_UNORM, SVGA3D_A8R8G8B8 });
}

bool
IsXrgbCompat(uint32 format)
{
   return BitCompat(format, SVGA3D_X8R8G8B8);
}

bool
IsPackedYuv(uint32 format)
{
   return format == SVGA3D_UYVY || format == SVGA3D_YUY2;
}

bool
IsPlanar420(uint32 format)
{
   return format == SVGA3D_NV12 || format == SVGA3D_YV12;
}

/*
 * The compression family of a compressed format (its own number for the
 * formats that are a family of their own), or 0.
 */
uint32
CompressionFamily(uint32 format)
{
   uint32 flags = Flags(format);
   if ((flags & SVGA3D_BLOCK_COMPRESSED) == 0) {
      return 0;
   }
   switch (format) {
   case SVGA3D_DXT1:
   case SVGA3D_DXT2:
   case SVGA3D_DXT3:
   case SVGA3D_DXT4:
   case SVGA3D_DXT5:
   case SVGA3D_ATI1:
   case SVGA3D_ATI2:
      return format << 8;
   default:
      return flags & SVGA3D_BLOCK_BC_FAMILY;
   }
}

/* Texel memory. */

uint32
Load16(const uint8 *p)
{
   uint16 v;
   std::memcpy(&v, p, sizeof v);
   return v;
}

uint32
Load32(const uint8 *p)
{
   uint32 v;
   std::memcpy(&v, p, sizeof v);
   return v;
}

void
Store16(uint8 *p, uint32 v)
{
   uint16 w = (uint16)v;
   std::memcpy(p, &w, sizeof w);
}

void
Store32(uint8 *p, uint32 v)
{
   std::memcpy(p, &v, sizeof v);
}

uint8 *
RowAt(const SDrawImage &image, uint32 y)
{
   return image.data + (size_t)y * image.rowPitch;
}

uint8 *
TexelAt(const SDrawImage &image, uint32 x, uint32 y, uint32 bytes)
{
   return RowAt(image, y) + (size_t)x * bytes;
}

SurfaceExtent
ExtentOf(const SDrawImage &image)
{
   SurfaceExtent e = { image.width, image.height, image.depth };
   return e;
}

SurfaceExtent
BlockOf(uint32 format)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(format);
   SurfaceExtent e = { desc->blockWidth, desc->blockHeight, desc->blockDepth };
   return e;
}

/*
 * Calls fn(in, out) for every texel of the box with the loaded source
 * texel of SrcBytes and stores the result in DstBytes: the shape of
 * every fixed-size per-texel converter.
 */
template <uint32 SrcBytes, uint32 DstBytes, typename Fn>
void
MapTexels(const SDrawImage &src, const SDrawImage &dst,
          const SurfaceCopyBox &b, Fn fn)
{
   static_assert((SrcBytes == 2 || SrcBytes == 4) &&
                 (DstBytes == 2 || DstBytes == 4));
   for (uint32 r = 0; r < b.h; r++) {
      const uint8 *s = TexelAt(src, b.srcx, b.srcy + r, SrcBytes);
      uint8 *d = TexelAt(dst, b.x, b.y + r, DstBytes);
      for (uint32 c = 0; c < b.w; c++, s += SrcBytes, d += DstBytes) {
         uint32 in = SrcBytes == 2 ? Load16(s) : Load32(s);
         uint32 out = fn(in);
         if (DstBytes == 2) {
            Store16(d, out);
         } else {
            Store32(d, out);
         }
      }
   }
}

uint32
SwapRedBlue(uint32 p)
{
   return (p & 0xFF00FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu);
}

/* Raw copies. */

/*
 * Copies h rows of rowBytes, the band in one move when both pitches
 * equal the row size. Moves rather than copies: a copy inside one image
 * may share chroma bytes between source and destination.
 */
void
CopyRows(const SDrawImage &src, const SDrawImage &dst, const uint8 *s,
         uint8 *d, uint32 rowBytes, uint32 h)
{
   if (rowBytes == 0) {
      return;
   }
   if (src.rowPitch == dst.rowPitch && src.rowPitch != 0 &&
       src.rowPitch == rowBytes) {
      std::memmove(d, s, (size_t)rowBytes * h);
      return;
   }
   for (uint32 r = 0; r < h; r++) {
      std::memmove(d + (size_t)r * dst.rowPitch, s + (size_t)r * src.rowPitch,
                   rowBytes);
   }
}

/* Bit-compatible formats with 1x1 blocks. */
void
CopyBitCompatible(const SDrawImage &src, const SDrawImage &dst,
                  const SurfaceCopyBox &b)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(src.format);
   SurfaceExtent size = { b.w, b.h, 1 };
   uint32 bytes = desc->bytesPerBlock;
   CopyRows(src, dst, TexelAt(src, b.srcx, b.srcy, bytes),
            TexelAt(dst, b.x, b.y, bytes), SVGA3dSurface_MinPitch(desc, &size),
            b.h);
}

/* Whole blocks of block-compatible formats. */
void
CopyBlocks(const SDrawImage &src, const SDrawImage &dst,
           const SurfaceCopyBox &b)
{
   SurfaceExtent dstBlock = BlockOf(dst.format);
   SurfaceExtent srcBlock = BlockOf(src.format);
   SurfaceBox srcWhole = { 0, 0, 0, src.width, src.height, 1 };
   SurfaceBox dstWhole = { 0, 0, 0, dst.width, dst.height, 1 };
   SurfaceBox srcBlocks, dstBlocks;
   SVGA3dUtil_BoxToBlocks(&srcBlock, &srcWhole, &srcBlocks);
   SVGA3dUtil_BoxToBlocks(&dstBlock, &dstWhole, &dstBlocks);
   SurfaceExtent srcExtent = { srcBlocks.w, srcBlocks.h, 1 };
   SurfaceExtent dstExtent = { dstBlocks.w, dstBlocks.h, 1 };

   SurfaceCopyBox blocks;
   SVGA3dUtil_CopyBoxToBlocks(&dstBlock, &b, &blocks);
   if (!SVGA3dUtil_ClipCopyBox(&srcExtent, &dstExtent, &blocks, &blocks)) {
      return;
   }
   uint32 bytes = SVGA3dSurface_GetDesc(dst.format)->bytesPerBlock;
   CopyRows(src, dst, TexelAt(src, blocks.srcx, blocks.srcy, bytes),
            TexelAt(dst, blocks.x, blocks.y, bytes), blocks.w * bytes,
            blocks.h);
}

/* Adding or dropping the fourth word of 32-bit RGB(A). */
struct Rgb32Pair {
   uint32 rgba;
   uint32 rgb;
};

constexpr Rgb32Pair rgb32Pairs[] = {
   { SVGA3D_R32G32B32A32_TYPELESS, SVGA3D_R32G32B32_TYPELESS },
   { SVGA3D_R32G32B32A32_FLOAT, SVGA3D_R32G32B32_FLOAT },
   { SVGA3D_R32G32B32A32_UINT, SVGA3D_R32G32B32_UINT },
   { SVGA3D_R32G32B32A32_SINT, SVGA3D_R32G32B32_SINT },
};

bool
IsRgbaToRgb32(uint32 src, uint32 dst)
{
   for (const Rgb32Pair &p : rgb32Pairs) {
      if (p.rgba == src && p.rgb == dst) {
         return true;
      }
   }
   return false;
}

bool
IsRgbToRgba32(uint32 src, uint32 dst)
{
   return IsRgbaToRgb32(dst, src);
}

void
CopyRgb32(const SDrawImage &src, const SDrawImage &dst, const SurfaceCopyBox &b,
          uint32 srcBytes, uint32 dstBytes)
{
   uint32 one = dst.format == SVGA3D_R32G32B32A32_FLOAT ? 0x3F800000u : 1u;
   for (uint32 r = 0; r < b.h; r++) {
      const uint8 *s = TexelAt(src, b.srcx, b.srcy + r, srcBytes);
      uint8 *d = TexelAt(dst, b.x, b.y + r, dstBytes);
      for (uint32 c = 0; c < b.w; c++, s += srcBytes, d += dstBytes) {
         std::memcpy(d, s, 12);
         if (dstBytes == 16) {
            Store32(d + 12, one);
         }
      }
   }
}

/* 16-bit formats expanded to 8 bits per channel. */
uint32
Expand5(uint32 c)
{
   return (c << 3) | (c >> 2);
}

uint32
Expand6(uint32 c)
{
   return (c << 2) | (c >> 4);
}

uint32
Expand4(uint32 c)
{
   return c | (c << 4);
}

uint32
Argb(uint32 a, uint32 r, uint32 g, uint32 b)
{
   return (a << 24) | (r << 16) | (g << 8) | b;
}

void
Expand16Bit(const SDrawImage &src, const SDrawImage &dst,
            const SurfaceCopyBox &b)
{
   bool swap = BitCompat(dst.format, SVGA3D_R8G8B8A8_UNORM);
   auto out = [swap](uint32 p) { return swap ? SwapRedBlue(p) : p; };
   if (BitCompat(src.format, SVGA3D_R5G6B5)) {
      MapTexels<2, 4>(src, dst, b, [&](uint32 p) {
         return out(Argb(0xFF, Expand5((p >> 11) & 0x1F),
                         Expand6((p >> 5) & 0x3F), Expand5(p & 0x1F)));
      });
   } else if (BitCompat(src.format, SVGA3D_A4R4G4B4)) {
      MapTexels<2, 4>(src, dst, b, [&](uint32 p) {
         return out(Argb(Expand4((p >> 12) & 0xF), Expand4((p >> 8) & 0xF),
                         Expand4((p >> 4) & 0xF), Expand4(p & 0xF)));
      });
   } else {
      bool alphaBit = BitCompat(src.format, SVGA3D_A1R5G5B5);
      MapTexels<2, 4>(src, dst, b, [&](uint32 p) {
         uint32 a = !alphaBit || (p & 0x8000) != 0 ? 0xFF : 0;
         return out(Argb(a, Expand5((p >> 10) & 0x1F), Expand5((p >> 5) & 0x1F),
                         Expand5(p & 0x1F)));
      });
   }
}

/* Luminance and alpha to 8-bit RGBA. */
void
ExpandLuminanceAlpha(const SDrawImage &src, const SDrawImage &dst,
                     const SurfaceCopyBox &b)
{
   /* L in all three colour bytes is the same in either channel order. */
   MapTexels<2, 4>(src, dst, b, [](uint32 p) {
      uint32 l = p & 0xFF;
      return Argb((p >> 8) & 0xFF, l, l, l);
   });
}

/* R8G8B8A8 (red in the low byte) truncated to 16-bit formats. */
void
Truncate16Bit(const SDrawImage &src, const SDrawImage &dst,
              const SurfaceCopyBox &b)
{
   if (BitCompat(dst.format, SVGA3D_R5G6B5)) {
      MapTexels<4, 2>(src, dst, b, [](uint32 p) {
         return ((p & 0xF8) << 8) | ((p >> 5) & 0x7E0) | ((p >> 19) & 0x1F);
      });
   } else if (BitCompat(dst.format, SVGA3D_A4R4G4B4)) {
      MapTexels<4, 2>(src, dst, b, [](uint32 p) {
         return ((p >> 16) & 0xF000) | ((p & 0xF0) << 4) | ((p >> 8) & 0xF0) |
                ((p >> 20) & 0xF);
      });
   } else {
      MapTexels<4, 2>(src, dst, b, [](uint32 p) {
         uint32 alpha = (p >> 24) >= 16 ? 0x8000 : 0;
         return alpha | ((p & 0xF8) << 7) | ((p >> 6) & 0x3E0) |
                ((p >> 19) & 0x1F);
      });
   }
}

/* A two-channel normal with its third channel derived. */
void
ExpandCxV8U8(const SDrawImage &src, const SDrawImage &dst,
             const SurfaceCopyBox &b)
{
   MapTexels<2, 4>(src, dst, b, [](uint32 p) {
      int32 u = (int8)(p & 0xFF);
      int32 v = (int8)((p >> 8) & 0xFF);
      int32 rest = 16129 - (u * u + v * v);
      uint32 w = (uint32)std::lround(std::sqrt((double)(rest > 0 ? rest : 0)));
      return (127u << 24) | (w << 16) | (p & 0xFFFF);
   });
}

/* Video formats. */

uint32
Clamp8(int32 v)
{
   return v < 0 ? 0 : (v > 255 ? 255 : (uint32)v);
}

/* Both texels of a packed 4:2:2 word in the order (Y0, U, Y1, V). */
struct Yuv422 {
   uint32 y0, u, y1, v;
};

Yuv422
Unpack422(uint32 word, bool uyvy)
{
   uint32 b0 = word & 0xFF, b1 = (word >> 8) & 0xFF;
   uint32 b2 = (word >> 16) & 0xFF, b3 = word >> 24;
   return uyvy ? Yuv422{ b1, b0, b3, b2 } : Yuv422{ b0, b1, b2, b3 };
}

uint32
Pack422(uint32 y0, uint32 u, uint32 y1, uint32 v, bool uyvy)
{
   return uyvy ? u | (y0 << 8) | (v << 16) | (y1 << 24)
               : y0 | (u << 8) | (y1 << 16) | (v << 24);
}

/* YUY2 and UYVY to X8R8G8B8, one word to two texels. */
void
PackedToXrgb(const SDrawImage &src, const SDrawImage &dst,
             const SurfaceCopyBox &b)
{
   bool uyvy = src.format == SVGA3D_UYVY;
   for (uint32 r = 0; r < b.h; r++) {
      const uint8 *s = TexelAt(src, b.srcx / 2, b.srcy + r, 4);
      uint8 *d = TexelAt(dst, b.x, b.y + r, 4);
      for (uint32 i = 0; i < b.w / 2; i++, s += 4, d += 8) {
         Yuv422 t = Unpack422(Load32(s), uyvy);
         Store32(d, SVGA3dSurface_YuvToXrgb(t.y0, t.u, t.v));
         Store32(d + 4, SVGA3dSurface_YuvToXrgb(t.y1, t.u, t.v));
      }
   }
}

/* A whole YV12 image at the minimum pitch to X8R8G8B8. */
void
Yv12ToXrgb(const SDrawImage &src, const SDrawImage &dst,
           const SurfaceCopyBox &b)
{
   uint32 width = src.width, height = src.height;
   const uint8 *vPlane = src.data + (size_t)width * height;
   const uint8 *uPlane = vPlane + (size_t)(height / 2) * (width / 2);
   for (uint32 r = 0; r < b.h; r++) {
      const uint8 *luma = src.data + (size_t)r * src.rowPitch;
      const uint8 *v = vPlane + (size_t)(r / 2) * (width / 2);
      const uint8 *u = uPlane + (size_t)(r / 2) * (width / 2);
      uint8 *d = TexelAt(dst, b.x, b.y + r, 4);
      for (uint32 i = 0; i < b.w / 2; i++, d += 8) {
         Store32(d, SVGA3dSurface_YuvToXrgb(luma[2 * i], u[i], v[i]));
         Store32(d + 4, SVGA3dSurface_YuvToXrgb(luma[2 * i + 1], u[i], v[i]));
      }
   }
}

/*
 * Chroma of the planar formats. NV12 keeps U,V pairs in H/2 rows after
 * the luma; YV12 keeps the V plane and then the U plane after the luma,
 * each row half a pitch wide, so that two chroma rows share a pitch row.
 */
struct PlanarChroma {
   const SDrawImage &image;

   uint8 *Base() const { return image.data + (size_t)image.rowPitch * image.height; }
   uint32 HalfPitch() const { return image.rowPitch / 2; }

   uint8 *Nv12(uint32 col, uint32 row) const
   {
      return Base() + (size_t)row * image.rowPitch + 2 * (size_t)col;
   }
   uint8 *V(uint32 col, uint32 row) const
   {
      return Base() + (size_t)row * HalfPitch() + col;
   }
   uint8 *U(uint32 col, uint32 row) const
   {
      return V(col, row) + (size_t)image.height * HalfPitch() / 2;
   }
   /* Chroma rows the image holds: one for each pair of luma rows. */
   uint32 Rows() const { return (image.height + 1) / 2; }

   struct UV {
      uint8 *u, *v;
   };
   /* The U and V bytes of one chroma sample, in either format. */
   UV At(uint32 col, uint32 row) const
   {
      if (image.format == SVGA3D_NV12) {
         uint8 *pair = Nv12(col, row);
         return UV{ pair, pair + 1 };
      }
      return UV{ U(col, row), V(col, row) };
   }
};

void
CopyLumaRows(const SDrawImage &src, const SDrawImage &dst,
             const SurfaceCopyBox &b)
{
   for (uint32 r = 0; r < b.h; r++) {
      std::memmove(TexelAt(dst, b.x, b.y + r, 1),
                   TexelAt(src, b.srcx, b.srcy + r, 1), b.w);
   }
}

/* NV12 to YV12 and back. */
void
Nv12Yv12(const SDrawImage &src, const SDrawImage &dst, const SurfaceCopyBox &b)
{
   CopyLumaRows(src, dst, b);
   PlanarChroma s{ src }, d{ dst };
   bool toYv12 = dst.format == SVGA3D_YV12;
   uint32 firstRow = b.y & ~1u;
   uint32 firstCol = b.x / 2, endCol = (b.x + b.w) / 2;
   for (uint32 y = firstRow, i = 0; y < b.y + b.h; y += 2, i++) {
      uint32 srcRow = b.srcy / 2 + i;
      uint32 dstRow = y / 2;
      /*
       * A destination starting on an odd row pairs with one chroma row
       * more than the source may have: stop at the source's last row.
       */
      if (srcRow >= s.Rows() || dstRow >= d.Rows()) {
         break;
      }
      uint32 cols = endCol > firstCol ? endCol - firstCol : 0;
      if (toYv12) {
         const uint8 *pairs = s.Nv12(b.srcx / 2, srcRow);
         uint8 *u = d.U(firstCol, dstRow), *v = d.V(firstCol, dstRow);
         for (uint32 k = 0; k < cols; k++) {
            u[k] = pairs[2 * k];
            v[k] = pairs[2 * k + 1];
         }
      } else {
         const uint8 *u = s.U(b.srcx / 2, srcRow), *v = s.V(b.srcx / 2, srcRow);
         uint8 *pairs = d.Nv12(firstCol, dstRow);
         for (uint32 k = 0; k < cols; k++) {
            pairs[2 * k] = u[k];
            pairs[2 * k + 1] = v[k];
         }
      }
   }
}


/*
 * Widens a copy box to whole blocks of the given size and clips it to
 * both images again; FALSE when nothing is left.
 */
bool
WidenToBlocks(const SDrawImage &src, const SDrawImage &dst,
              const SurfaceExtent &block, const SurfaceCopyBox &b,
              SurfaceCopyBox *out)
{
   SurfaceCopyBox blocks;
   SVGA3dUtil_CopyBoxToBlocks(&block, &b, &blocks);
   SurfaceCopyBox wide = blocks;
   wide.x = blocks.x * block.width;
   wide.srcx = blocks.srcx * block.width;
   wide.w = SVGA3dSatMul(blocks.w, block.width);
   wide.y = blocks.y * block.height;
   wide.srcy = blocks.srcy * block.height;
   wide.h = SVGA3dSatMul(blocks.h, block.height);
   SurfaceExtent se = ExtentOf(src), de = ExtentOf(dst);
   return SVGA3dUtil_ClipCopyBox(&se, &de, &wide, out);
}

/* 4:2:0 planar to 4:2:2 packed and back, two rows at a time. */
void
Nv12ToYuy2Row(const uint8 *y, const uint8 *uv, uint8 *d, uint32 pairs)
{
   uint32 i = 0;
   /* Luma bytes interleaved with U,V pairs are exactly YUY2. */
   for (; i + 8 <= pairs; i += 8) {
      __m128i luma = _mm_loadu_si128((const __m128i *)(y + 2 * i));
      __m128i chroma = _mm_loadu_si128((const __m128i *)(uv + 2 * i));
      _mm_storeu_si128((__m128i *)(d + 4 * i), _mm_unpacklo_epi8(luma, chroma));
      _mm_storeu_si128((__m128i *)(d + 4 * i + 16),
                       _mm_unpackhi_epi8(luma, chroma));
   }
   for (; i < pairs; i++) {
      Store32(d + 4 * i, Pack422(y[2 * i], uv[2 * i], y[2 * i + 1],
                                 uv[2 * i + 1], false));
   }
}

void
Planar420To422(const SDrawImage &src, const SDrawImage &dst,
               const SurfaceCopyBox &b)
{
   PlanarChroma s{ src };
   bool uyvy = dst.format == SVGA3D_UYVY;
   bool nv12 = src.format == SVGA3D_NV12;
   uint32 pairs = b.w / 2;
   for (uint32 r = 0; r < b.h; r++) {
      uint32 chromaRow = (b.srcy + (r & ~1u)) / 2;
      const uint8 *y = TexelAt(src, b.srcx, b.srcy + r, 1);
      uint8 *d = TexelAt(dst, b.x / 2, b.y + r, 4);
      if (nv12 && !uyvy) {
         Nv12ToYuy2Row(y, s.Nv12(b.srcx / 2, chromaRow), d, pairs);
         continue;
      }
      for (uint32 i = 0; i < pairs; i++) {
         PlanarChroma::UV c = s.At(b.srcx / 2 + i, chromaRow);
         Store32(d + 4 * i, Pack422(y[2 * i], *c.u, y[2 * i + 1], *c.v, uyvy));
      }
   }
}

void
Packed422To420(const SDrawImage &src, const SDrawImage &dst,
               const SurfaceCopyBox &b)
{
   PlanarChroma d{ dst };
   bool uyvy = src.format == SVGA3D_UYVY;
   uint32 pairs = b.w / 2;
   for (uint32 r = 0; r < b.h; r++) {
      /* Rows go in pairs: the second row's chroma overwrites the first's. */
      uint32 chromaRow = (b.y + (r & ~1u)) / 2;
      const uint8 *s = TexelAt(src, b.srcx / 2, b.srcy + r, 4);
      uint8 *y = TexelAt(dst, b.x, b.y + r, 1);
      for (uint32 i = 0; i < pairs; i++) {
         Yuv422 t = Unpack422(Load32(s + 4 * i), uyvy);
         PlanarChroma::UV c = d.At(b.x / 2 + i, chromaRow);
         y[2 * i] = (uint8)t.y0;
         y[2 * i + 1] = (uint8)t.y1;
         *c.u = (uint8)t.u;
         *c.v = (uint8)t.v;
      }
   }
}

void
ConvertPlanarPacked(const SDrawImage &src, const SDrawImage &dst,
                    const SurfaceCopyBox &box)
{
   SurfaceExtent block = { 2, 2, 1 };
   SurfaceCopyBox b;
   if (!WidenToBlocks(src, dst, block, box, &b)) {
      return;
   }
   b.w &= ~1u;
   b.h &= ~1u;
   if (IsPlanar420(src.format)) {
      Planar420To422(src, dst, b);
   } else {
      Packed422To420(src, dst, b);
   }
}

/* YUY2 to UYVY and back swap the bytes of every 16-bit half. */
void
SwapPacked422(const SDrawImage &src, const SDrawImage &dst,
              const SurfaceCopyBox &box)
{
   SurfaceExtent block = { 2, 1, 1 };
   SurfaceCopyBox b;
   if (!WidenToBlocks(src, dst, block, box, &b)) {
      return;
   }
   /* One 4-byte word per texel pair. */
   SurfaceCopyBox words = b;
   words.x /= 2;
   words.srcx /= 2;
   words.w /= 2;
   MapTexels<4, 4>(src, dst, words, [](uint32 p) {
      return ((p >> 8) & 0x00FF00FFu) | ((p << 8) & 0xFF00FF00u);
   });
}

/* Same planar format on both sides, plane by plane in 8 bits. */

void
PlanarByteView(const SDrawImage &image, SDrawImage *out)
{
   SurfaceExtent extent = ExtentOf(image);
   *out = image;
   out->format = SVGA3D_R8_UINT;
   /* Whole chroma pairs: an odd width still has its last U,V pair. */
   out->width = SVGA3dSurface_MinPitch(SVGA3dSurface_GetDesc(image.format),
                                       &extent);
   /* The chroma rows of an odd height include the last luma row's. */
   out->height = image.height + (image.height + 1) / 2;
   out->depth = 1;
}

void
CopyPlanar(const SDrawImage &src, const SDrawImage &dst,
           const SurfaceCopyBox &b)
{
   SDrawImage src8, dst8;
   PlanarByteView(src, &src8);
   PlanarByteView(dst, &dst8);
   SurfaceExtent se = ExtentOf(src), de = ExtentOf(dst);
   SurfaceCopyBox pieces[5];
   uint32 n = SVGA3dSurface_SplitPlanarCopyBox(src.format, &se, &de, &b, pieces,
                                               ARRAYSIZE(pieces));
   SVGA3dSurface_CopyBoxListConvert(&src8, &dst8, pieces, n);
}

/* The converter choice. */

using Converter = void (*)(const SDrawImage &src, const SDrawImage &dst,
                           const SurfaceCopyBox &b);

void
CopyBuffer(const SDrawImage &src, const SDrawImage &dst, const SurfaceCopyBox &b)
{
   std::memmove(dst.data + b.x, src.data + b.srcx, b.w);
}

/* The 2D pairs the raster library converts. */
bool
IsRaster2DPair(uint32 sf, uint32 df)
{
   return Is2DClass(sf) && Is2DClass(df) &&
          (!Is2DAlpha(df) || (Is2DAlpha(sf) && Depth2D(sf) == Depth2D(df)));
}

void
Convert2D(const SDrawImage &src, const SDrawImage &dst, const SurfaceCopyBox &b)
{
   Raster_ConvertPixels(dst.data, dst.rowPitch, Depth2D(dst.format), src.data,
                        src.rowPitch, Depth2D(src.format), FALSE, NULL, b.srcx,
                        b.srcy, b.x, b.y, b.w, b.h);
}

bool
HasUnitBlocks(uint32 format)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(format);
   return desc->blockWidth == 1 && desc->blockHeight == 1;
}

bool
IsRgba8Target(uint32 format)
{
   return IsRgba32Class(format) || IsXrgbCompat(format);
}

bool
IsRedBlueSwapPair(uint32 sf, uint32 df)
{
   return (BitCompat(sf, SVGA3D_R8G8B8A8_UNORM) &&
           BitCompatAny(df, { SVGA3D_A8R8G8B8, SVGA3D_X8R8G8B8 })) ||
          (BitCompat(sf, SVGA3D_A8R8G8B8) &&
           BitCompat(df, SVGA3D_R8G8B8A8_UNORM));
}

/* The YV12 fast path reads a whole image laid out at the minimum pitch. */
void
Yv12ToXrgbOrGeneric(const SDrawImage &src, const SDrawImage &dst,
                    const SurfaceCopyBox &b)
{
   SurfaceExtent se = ExtentOf(src);
   bool whole = src.rowPitch ==
                   SVGA3dSurface_MinPitch(SVGA3dSurface_GetDesc(src.format),
                                          &se) &&
                b.srcx == 0 && b.srcy == 0 && b.w == src.width &&
                b.h == src.height;
   if (whole) {
      Yv12ToXrgb(src, dst, b);
   } else {
      SVGA3dConvertGeneric(&src, &dst, &b);
   }
}

/* A packed word holds two texels: an odd source x splits words. */
void
PackedToXrgbOrGeneric(const SDrawImage &src, const SDrawImage &dst,
                      const SurfaceCopyBox &b)
{
   if (b.srcx % 2 != 0) {
      SVGA3dConvertGeneric(&src, &dst, &b);
   } else {
      PackedToXrgb(src, dst, b);
   }
}

/*
 * A 32-bit texel map with a 4-texel vector form: vec(v) gives the same
 * four results as fn applied to each 32-bit lane of v.
 */
template <typename Fn, typename VecFn>
void
MapTexels32(const SDrawImage &src, const SDrawImage &dst,
            const SurfaceCopyBox &b, Fn fn, VecFn vec)
{
   /* The width is read once: the stores could otherwise alias the box. */
   const uint32 w = b.w, h = b.h;
   for (uint32 r = 0; r < h; r++) {
      const uint8 *s = TexelAt(src, b.srcx, b.srcy + r, 4);
      uint8 *d = TexelAt(dst, b.x, b.y + r, 4);
      uint32 c = 0;
      /* Sixteen texels, a cache line, per step, then four at a time. */
      for (; c + 16 <= w; c += 16) {
         _mm_prefetch((const char *)(s + 4 * c) + 1024, _MM_HINT_T0);
         for (int k = 0; k < 4; k++) {
            __m128i v = _mm_loadu_si128((const __m128i *)(s + 4 * c + 16 * k));
            _mm_storeu_si128((__m128i *)(d + 4 * c + 16 * k), vec(v));
         }
      }
      for (; c + 4 <= w; c += 4) {
         __m128i v = _mm_loadu_si128((const __m128i *)(s + 4 * c));
         _mm_storeu_si128((__m128i *)(d + 4 * c), vec(v));
      }
      for (; c < w; c++) {
         Store32(d + 4 * c, fn(Load32(s + 4 * c)));
      }
   }
}

void
SetAlpha(const SDrawImage &src, const SDrawImage &dst, const SurfaceCopyBox &b)
{
   const __m128i alpha = _mm_set1_epi32((int)0xFF000000u);
   MapTexels32(
      src, dst, b, [](uint32 p) { return p | 0xFF000000u; },
      [alpha](__m128i v) { return _mm_or_si128(v, alpha); });
}

void
SwapRedBlueTexels(const SDrawImage &src, const SDrawImage &dst,
                  const SurfaceCopyBox &b)
{
   const __m128i keep = _mm_set1_epi32((int)0xFF00FF00u);
   const __m128i low = _mm_set1_epi32(0xFF);
   MapTexels32(src, dst, b, SwapRedBlue, [keep, low](__m128i v) {
      __m128i red = _mm_slli_epi32(_mm_and_si128(v, low), 16);
      __m128i blue = _mm_and_si128(_mm_srli_epi32(v, 16), low);
      return _mm_or_si128(_mm_and_si128(v, keep), _mm_or_si128(red, blue));
   });
}

void
CopyRgbaToRgb32(const SDrawImage &src, const SDrawImage &dst,
                const SurfaceCopyBox &b)
{
   CopyRgb32(src, dst, b, 16, 12);
}

void
CopyRgbToRgba32(const SDrawImage &src, const SDrawImage &dst,
                const SurfaceCopyBox &b)
{
   CopyRgb32(src, dst, b, 12, 16);
}

void
ConvertTexels(const SDrawImage &src, const SDrawImage &dst,
              const SurfaceCopyBox &b)
{
   SVGA3dConvertTexels(&src, &dst, &b);
}

bool
HasUnitBlocks3D(uint32 format)
{
   return HasUnitBlocks(format) &&
          SVGA3dSurface_GetDesc(format)->blockDepth == 1;
}

struct ConverterRow {
   bool (*matches)(uint32 src, uint32 dst);
   Converter convert;
};

/* In order of preference: the first row that matches converts. */
const ConverterRow converters[] = {
   { [](uint32 s, uint32 d) { return s == SVGA3D_BUFFER && d == SVGA3D_BUFFER; },
     CopyBuffer },
   { IsRaster2DPair, Convert2D },
   { [](uint32 s, uint32 d) { return BitCompat(s, d) && HasUnitBlocks(s); },
     CopyBitCompatible },
   { IsRgbaToRgb32, CopyRgbaToRgb32 },
   { IsRgbToRgba32, CopyRgbToRgba32 },
   { [](uint32 s, uint32 d) { return Is16BitClass(s) && IsRgba8Target(d); },
     Expand16Bit },
   { [](uint32 s, uint32 d) {
        return BitCompat(s, SVGA3D_LUMINANCE8_ALPHA8) && IsRgba8Target(d);
     },
     ExpandLuminanceAlpha },
   { [](uint32 s, uint32 d) {
        return BitCompat(s, SVGA3D_R8G8B8A8_UNORM) && Is16BitClass(d);
     },
     Truncate16Bit },
   { [](uint32 s, uint32 d) { return s == SVGA3D_YV12 && IsXrgbCompat(d); },
     Yv12ToXrgbOrGeneric },
   { [](uint32 s, uint32 d) { return s == SVGA3D_YV12 && d == SVGA3D_NV12; },
     Nv12Yv12 },
   { [](uint32 s, uint32 d) { return IsPackedYuv(s) && IsXrgbCompat(d); },
     PackedToXrgbOrGeneric },
   { [](uint32 s, uint32 d) { return s == SVGA3D_NV12 && d == SVGA3D_YV12; },
     Nv12Yv12 },
   { [](uint32 s, uint32 d) { return IsPlanarYuv(s) && s == d; }, CopyPlanar },
   { [](uint32 s, uint32 d) {
        return (IsPlanar420(s) && IsPackedYuv(d)) ||
               (IsPackedYuv(s) && IsPlanar420(d));
     },
     ConvertPlanarPacked },
   { [](uint32 s, uint32 d) { return IsPackedYuv(s) && IsPackedYuv(d) && s != d; },
     SwapPacked422 },
   { [](uint32 s, uint32 d) {
        return s == SVGA3D_CxV8U8 && d == SVGA3D_Q8W8V8U8;
     },
     ExpandCxV8U8 },
   { [](uint32 s, uint32 d) {
        return IsXrgbCompat(s) && BitCompat(d, SVGA3D_A8R8G8B8);
     },
     SetAlpha },
   { IsRedBlueSwapPair, SwapRedBlueTexels },
   { [](uint32 s, uint32 d) { return SVGA3dSurface_BlockCompatible(s, d) != 0; },
     CopyBlocks },
   { [](uint32 s, uint32 d) { return HasUnitBlocks3D(s) && HasUnitBlocks3D(d); },
     ConvertTexels },
};

void
ConvertSlice(const SDrawImage &src, const SDrawImage &dst,
             const SurfaceCopyBox &b)
{
   for (const ConverterRow &row : converters) {
      if (row.matches(src.format, dst.format)) {
         row.convert(src, dst, b);
         return;
      }
   }
   SVGA3dConvertGeneric(&src, &dst, &b);
}

/* One depth slice of an image, as a view of depth 1. */
SDrawImage
SliceOf(const SDrawImage &image, uint32 z)
{
   SDrawImage slice = image;
   slice.data = image.data + (size_t)z * image.slicePitch;
   slice.depth = 1;
   return slice;
}

} // namespace


bool
SVGA3dWidenToBlocks(const SDrawImage *src, const SDrawImage *dst,
                    const SurfaceExtent *block, const SurfaceCopyBox *box,
                    SurfaceCopyBox *out)
{
   return WidenToBlocks(*src, *dst, *block, *box, out);
}


uint32
SVGA3dSurface_YuvToXrgb(uint8 yByte, uint8 uByte, uint8 vByte)
{
   int32 y = yByte - 16, u = uByte - 128, v = vByte - 128;
   uint32 r = Clamp8((298 * y + 409 * v) >> 8);
   uint32 g = Clamp8((298 * y - 100 * u - 208 * v) >> 8);
   uint32 b = Clamp8((298 * y + 516 * u) >> 8);
   return (r << 16) | (g << 8) | b;
}


Bool
SVGA3dSurface_BlockCompatible(uint32 a, uint32 b)
{
   if (IsPlanarYuv(a) || IsPlanarYuv(b)) {
      return FALSE;
   }
   if (BitCompat(a, b)) {
      return TRUE;
   }
   const SVGA3dFormatDesc *da = SVGA3dSurface_GetDesc(a);
   const SVGA3dFormatDesc *db = SVGA3dSurface_GetDesc(b);
   if (da->bytesPerBlock != db->bytesPerBlock ||
       da->blockWidth != db->blockWidth || da->blockHeight != db->blockHeight ||
       da->blockDepth != db->blockDepth) {
      return FALSE;
   }
   uint32 fa = da->blockFlags, fb = db->blockFlags;
   if (((fa | fb) & SVGA3D_BLOCK_COMPRESSED) != 0) {
      return CompressionFamily(a) != 0 &&
             CompressionFamily(a) == CompressionFamily(b);
   }
   if (((fa | fb) & SVGA3D_BLOCK_TYPELESS) != 0) {
      return TRUE;
   }
   const uint32 kinds = SVGA3D_BLOCK_UINT | SVGA3D_BLOCK_SINT |
                        SVGA3D_BLOCK_FLOAT;
   const uint32 agree = SVGA3D_BLOCK_SRGB | kinds;
   static_assert(agree == 0x16040);
   if ((fa & kinds) == 0 || (fb & kinds) == 0 || ((fa ^ fb) & agree) != 0) {
      return FALSE;
   }
   for (uint32 slot = 0; slot < 4; slot++) {
      if ((fb & (1u << slot)) != 0 &&
          (da->bitDepth[slot] != db->bitDepth[slot] ||
           da->bitOffset[slot] != db->bitOffset[slot])) {
         return FALSE;
      }
   }
   return TRUE;
}


void
SVGA3dSurface_CopyBoxConvert(const SDrawImage *src, const SDrawImage *dst,
                             const SurfaceCopyBox *copyBox)
{
   SurfaceExtent se = ExtentOf(*src), de = ExtentOf(*dst);
   SurfaceCopyBox clipped;
   if (!SVGA3dUtil_ClipCopyBox(&se, &de, copyBox, &clipped)) {
      return;
   }
   SurfaceCopyBox slice = clipped;
   slice.z = slice.srcz = 0;
   slice.d = 1;
   for (uint32 i = 0; i < clipped.d; i++) {
      SDrawImage s = SliceOf(*src, clipped.srcz + i);
      SDrawImage d = SliceOf(*dst, clipped.z + i);
      ConvertSlice(s, d, slice);
   }
}


void
SVGA3dSurface_CopyBoxListConvert(const SDrawImage *src, const SDrawImage *dst,
                                 const SurfaceCopyBox *boxes, uint32 count)
{
   for (uint32 i = 0; i < count; i++) {
      SVGA3dSurface_CopyBoxConvert(src, dst, &boxes[i]);
   }
}


/*
 * Overlapping chroma of a YV12 copy inside one image, one chroma row at a
 * time. The planes' rows of either parity sit in opposite halves of the
 * pitch rows, and a copy by an odd number of chroma rows moves each half
 * into the other: moving whole halves would overwrite rows that the other
 * half has yet to read, so rows go one by one, away from the destination.
 */
static void
CopyYv12ChromaWithin(const SDrawImage &image, const SDrawImage &view8,
                     const SurfaceCopyBox &b)
{
   uint32 rows = SVGA3dCeilDiv(b.h, 2);
   uint32 half = image.width / 2;
   bool upward = b.y > b.srcy;
   for (uint32 plane = 0; plane < 2; plane++) {
      uint32 planeRow = plane * (image.height / 2);
      for (uint32 k = 0; k < rows; k++) {
         uint32 i = upward ? rows - 1 - k : k;
         uint32 sr = planeRow + b.srcy / 2 + i;
         uint32 dr = planeRow + b.y / 2 + i;
         SurfaceCopyBox row = { (dr % 2) * half + b.x / 2,
                                image.height + dr / 2,
                                b.z,
                                SVGA3dCeilDiv(b.w, 2),
                                1,
                                b.d,
                                (sr % 2) * half + b.srcx / 2,
                                image.height + sr / 2,
                                b.srcz };
         SVGA3dSurface_CopyBoxWithinImage(&view8, &row);
      }
   }
}


void
SVGA3dSurface_CopyBoxWithinImage(const SDrawImage *image,
                                 const SurfaceCopyBox *copyBox)
{
   SurfaceExtent extent = ExtentOf(*image);
   SurfaceCopyBox b;
   if (!SVGA3dUtil_ClipCopyBox(&extent, &extent, copyBox, &b)) {
      return;
   }
   if (!SVGA3dUtil_CopyBoxOverlaps(&b)) {
      SVGA3dSurface_CopyBoxConvert(image, image, &b);
      return;
   }
   if (IsPlanarYuv(image->format)) {
      SDrawImage view8;
      PlanarByteView(*image, &view8);
      view8.depth = image->depth;
      SurfaceCopyBox pieces[5];
      uint32 n = SVGA3dSurface_SplitPlanarCopyBox(image->format, &extent,
                                                  &extent, &b, pieces,
                                                  ARRAYSIZE(pieces));
      if (image->format == SVGA3D_YV12 && n > 1) {
         SVGA3dSurface_CopyBoxWithinImage(&view8, &pieces[0]);
         CopyYv12ChromaWithin(*image, view8, b);
         return;
      }
      for (uint32 i = 0; i < n; i++) {
         SVGA3dSurface_CopyBoxWithinImage(&view8, &pieces[i]);
      }
      return;
   }

   /* Whole blocks, moved so that no row is written before it is read. */
   SurfaceExtent block = BlockOf(image->format);
   SurfaceBox whole = { 0, 0, 0, image->width, image->height, image->depth };
   SurfaceBox wholeBlocks;
   SVGA3dUtil_BoxToBlocks(&block, &whole, &wholeBlocks);
   SurfaceExtent blockExtent = { wholeBlocks.w, wholeBlocks.h, wholeBlocks.d };
   SurfaceCopyBox blocks;
   SVGA3dUtil_CopyBoxToBlocks(&block, &b, &blocks);
   if (!SVGA3dUtil_ClipCopyBox(&blockExtent, &blockExtent, &blocks, &blocks)) {
      return;
   }
   uint32 bytes = SVGA3dSurface_GetDesc(image->format)->bytesPerBlock;
   size_t rowBytes = (size_t)blocks.w * bytes;
   if (rowBytes == 0) {
      return;
   }
   bool slicesBackward = blocks.z > blocks.srcz;
   bool rowsBackward = blocks.y > blocks.srcy;
   for (uint32 k = 0; k < blocks.d; k++) {
      uint32 i = slicesBackward ? blocks.d - 1 - k : k;
      SDrawImage s = SliceOf(*image, blocks.srcz + i);
      SDrawImage d = SliceOf(*image, blocks.z + i);
      for (uint32 m = 0; m < blocks.h; m++) {
         uint32 r = rowsBackward ? blocks.h - 1 - m : m;
         std::memmove(TexelAt(d, blocks.x, blocks.y + r, bytes),
                      TexelAt(s, blocks.srcx, blocks.srcy + r, bytes),
                      rowBytes);
      }
   }
}


/* Pure integer formats: integer channels that are neither normalised nor depth. */
static bool
IsPureInteger(uint32 flags)
{
   return (flags & (SVGA3D_BLOCK_UINT | SVGA3D_BLOCK_SINT)) != 0 &&
          (flags & (SVGA3D_BLOCK_NORM | SVGA3D_BLOCK_DEPTH)) == 0;
}


Bool
SVGA3dSurface_CanConvertFormats(uint32 src, uint32 dst)
{
   uint32 fs = Flags(src), fd = Flags(dst);
   if ((src == SVGA3D_BUFFER) != (dst == SVGA3D_BUFFER)) {
      return FALSE;
   }
   bool typed = ((fs | fd) & SVGA3D_BLOCK_TYPELESS) == 0;
   if (typed && ((fs ^ fd) & SVGA3D_BLOCK_BUFFER) != 0) {
      return FALSE;
   }
   if (SVGA3dSurface_BlockCompatible(src, dst)) {
      return TRUE;
   }
   return SDraw_IsAccessible(src) && SDraw_IsAccessible(dst);
}


Bool
SVGA3dSurface_CanConvertTyped(uint32 src, uint32 dst)
{
   if (!SVGA3dSurface_CanConvertFormats(src, dst)) {
      return FALSE;
   }
   uint32 fs = Flags(src), fd = Flags(dst);
   if (((fs | fd) & SVGA3D_BLOCK_TYPELESS) != 0) {
      return TRUE;
   }
   const uint32 kind = SVGA3D_BLOCK_COLOR | SVGA3D_BLOCK_DEPTH |
                       SVGA3D_BLOCK_BUMP;
   static_assert(kind == 0x1C0000);
   if (((fs ^ fd) & kind) != 0) {
      return FALSE;
   }
   if (IsPureInteger(fs)) {
      return IsPureInteger(fd) && ((fs ^ fd) & SVGA3D_BLOCK_SINT) == 0;
   }
   return !IsPureInteger(fd);
}
