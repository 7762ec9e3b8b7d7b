/*
 * rasterConvert.cpp --
 *
 *    Conversion between the pixel depths that the display process meets.
 *    Expanding a channel replicates its top bits into the new low bits;
 *    reducing one keeps its top bits. Every pair of depths is one small
 *    per-pixel function run by one loop over the rectangle.
 */

#include <array>

#include "raster.h"
#include "rasterInt.h"
#include "rasterKernelsInt.h"
#include "panic.h"

/* Red, green and blue byte masks of the one-byte true-colour depths. */
struct RasterByteMasks {
   uint32 depth;
   // Each mask is one unbroken run of bits. The conversions line up just the highest bit of a
   // channel with the highest bit of its mask and let the mask cut off what lies below, so a mask
   // with gaps would pick up the wrong bits.
   uint8 r, g, b;
};

// Red sits in the low bits for depths 3 and 8 but in the high bits for depth 6, so code must go
// through the masks and not assume a channel order.
static constexpr RasterByteMasks rasterByteMasks[] = {
   {3, 0x04, 0x20, 0x80},
   {6, 0x30, 0x0C, 0x03},
   {8, 0x07, 0x38, 0xC0},
};

/* Number of the highest set bit plus one. */
static constexpr int
RasterMaskLen(uint32 m)
{
   // Counts shifts until nothing is left, so 0x0C gives 4 and 0 gives 0. The result is a bit
   // position, not the number of set bits.
   int n = 0;
   while (m != 0) {
      n++;
      m >>= 1;
   }
   return n;
}

static const RasterByteMasks *
RasterFindByteMasks(uint32 depth)
{
   // NULL doubles as the answer "not a one-byte true-colour depth", and the RasterConvertFrom
   // functions branch on it.
   for (const RasterByteMasks &m : rasterByteMasks) {
      if (m.depth == depth) {
         return &m;
      }
   }
   return NULL;
}

/* v shifted right by n bits, or left by -n when n is negative. */
static inline uint32
RasterShift(uint32 v, int n)
{
   // Shifting by a negative count is undefined in C++, hence the two branches. The left shift is
   // reached when blue of a 15- or 16-bit pixel goes to a mask ending at bit 7: 5 - 8 = -3.
   return n >= 0 ? v >> n : v << -n;
}

// Expects v in 0..31. Copying the top bits down makes full intensity reach 255: 31 gives 248 | 7 =
// 255, and 16 gives 128 | 4 = 132.
static inline uint32
RasterExpand5(uint32 v)
{
   return (v << 3) | (v >> 2);
}

// The six-bit counterpart, for v in 0..63: 63 gives 252 | 3 = 255, and 32 gives 128 | 2 = 130.
static inline uint32
RasterExpand6(uint32 v)
{
   return (v << 2) | (v >> 4);
}


/*
 *-----------------------------------------------------------------------------
 * Per-pixel rules
 *-----------------------------------------------------------------------------
 */

static inline uint32
Raster15To32(uint32 p)
{
   // The 0x1F mask on red discards bit 15 of the source. The top byte is set to 0xFF, so 0x7C00
   // becomes 0xFFFF0000.
   return 0xFF000000u | RasterExpand5((p >> 10) & 0x1F) << 16 |
          RasterExpand5((p >> 5) & 0x1F) << 8 | RasterExpand5(p & 0x1F);
}

static inline uint32
Raster16To32(uint32 p)
{
   return 0xFF000000u | RasterExpand5((p >> 11) & 0x1F) << 16 |
          RasterExpand6((p >> 5) & 0x3F) << 8 | RasterExpand5(p & 0x1F);
}

static inline uint32
Raster32To15(uint32 c)
{
   // Each shift drops a channel's low three bits and lands it in its five-bit slot, while the
   // masks remove the neighbours and the top byte. For 0x00FF8040 the parts are 0x7C00, 0x200 and
   // 0x08, giving 0x7E08.
   return ((c >> 9) & 0x7C00) | ((c >> 6) & 0x3E0) | ((c >> 3) & 0x1F);
}

static inline uint32
Raster32ToBytes(uint32 c, const RasterByteMasks &m)
{
   // The channels' top bits lie just below bits 24, 16 and 8, so subtracting the mask length
   // brings the top bits together. At depth 8 red moves by 24 - 3 = 21, taking bits 23..21 to
   // 2..0, and blue moves by 8 - 8 = 0.
   return (RasterShift(c, 24 - RasterMaskLen(m.r)) & m.r) |
          (RasterShift(c, 16 - RasterMaskLen(m.g)) & m.g) |
          (RasterShift(c, 8 - RasterMaskLen(m.b)) & m.b);
}

/*
 * A 15- or 16-bit pixel to a one-byte depth: each channel's top bits,
 * the channel's top bit sitting below bit 15, 10 and 5 (depth 15) or
 * 16, 11 and 5 (depth 16).
 */
static inline uint32
RasterWordToBytes(uint32 p, uint32 srcDepth, const RasterByteMasks &m)
{
   int tr = srcDepth == 15 ? 15 : 16;
   int tg = srcDepth == 15 ? 10 : 11;
   // At depth 16 to depth 8, green moves by 11 - 6 = 5, taking bits 10..8 to 5..3, and blue moves
   // left by 3, taking bits 4..3 to 7..6.
   return (RasterShift(p, tr - RasterMaskLen(m.r)) & m.r) |
          (RasterShift(p, tg - RasterMaskLen(m.g)) & m.g) |
          (RasterShift(p, 5 - RasterMaskLen(m.b)) & m.b);
}

/* Every depth this module reads or writes, to a pixel size. */
static inline uint32
RasterDepthBytes(uint32 depth)
{
   // Depths 3, 6 and 15 need their own cases because depth / 8 would give 0, 0 and 1. The default
   // is exact for 8, 16, 24 and 32.
   switch (depth) {
   case 3:
   case 6:
      return 1;
   case 15:
      return 2;
   default:
      return depth / 8;
   }
}


/*
 *-----------------------------------------------------------------------------
 * The conversion loop
 *-----------------------------------------------------------------------------
 */

template <uint32 N>
static inline uint32
RasterLoadN(const uint8 *p)
{
   if constexpr (N == 1) {
      return *p;
   } else if constexpr (N == 2) {
      return RasterLoad16(p);
   } else if constexpr (N == 3) {
      // Read byte by byte, so the last pixel of a row does not touch a fourth byte. The top byte
      // of the result is zero, which RasterConvertFrom24 relies on when it takes red as p >> 16
      // without a mask.
      return p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16;
   } else {
      return RasterLoad32(p);
   }
}

template <uint32 N>
static inline void
RasterStoreN(uint8 *p, uint32 v)
{
   if constexpr (N == 1) {
      *p = (uint8)v;
   } else if constexpr (N == 2) {
      RasterStore16(p, (uint16)v);
   } else if constexpr (N == 3) {
      // Bits 24 to 31 are dropped here, which lets rules that produce a 32-bit pixel also serve a
      // three-byte destination.
      p[0] = (uint8)v;
      p[1] = (uint8)(v >> 8);
      p[2] = (uint8)(v >> 16);
   } else {
      RasterStore32(p, v);
   }
}

/* The rectangle of an image pair, source and destination at their origins. */
struct RasterArea {
   // The pointers address the image origin, not the rectangle's corner. The x and y offsets count
   // pixels and are applied for each row through RasterPixel.
   uint8 *dst;
   uint32 dstPitch;
   const uint8 *src;
   uint32 srcPitch;
   uint32 srcX, srcY, dstX, dstY, w, h;
};

// The pixel sizes are template arguments so that load, store and step are fixed at compile time,
// and convert is a callable that can be inlined. It takes and returns a uint32, whose surplus high
// bits RasterStoreN cuts off.
template <uint32 SrcBytes, uint32 DstBytes, typename F>
static void
RasterConvertRows(const RasterArea &a, F convert)
{
   for (uint32 j = 0; j < a.h; j++) {
      // Both row pointers are computed afresh from the pitch, so row padding is stepped over and
      // not converted.
      const uint8 *s = RasterPixel(a.src, a.srcPitch, SrcBytes, a.srcX, a.srcY + j);
      uint8 *d = RasterPixel(a.dst, a.dstPitch, DstBytes, a.dstX, a.dstY + j);

      for (uint32 i = 0; i < a.w; i++, s += SrcBytes, d += DstBytes) {
         RasterStoreN<DstBytes>(d, convert(RasterLoadN<SrcBytes>(s)));
      }
   }
}

/* Runs a conversion into a destination of dstBytes bytes per pixel. */
template <uint32 SrcBytes, typename F>
static void
RasterConvertInto(const RasterArea &a, uint32 dstBytes, F convert)
{
   // Turns the run-time pixel size into a template argument once, outside the loops, so the choice
   // is not repeated for each pixel.
   switch (dstBytes) {
   case 1:
      RasterConvertRows<SrcBytes, 1>(a, convert);
      break;
   case 2:
      RasterConvertRows<SrcBytes, 2>(a, convert);
      break;
   case 3:
      RasterConvertRows<SrcBytes, 3>(a, convert);
      break;
   default:
      RasterConvertRows<SrcBytes, 4>(a, convert);
      break;
   }
}

/* Palette lookup, four indexes read at a time and then the rest. */
static void
RasterLookupRows(const RasterArea &a, const uint32 *table, uint32 dstBytes)
{
   // The source has one byte per index even when its depth is below 8, and a byte can hold up to
   // 255, so table needs 256 entries.
   if (dstBytes != 4) {
      RasterConvertInto<1>(a, dstBytes, [table](uint32 i) { return table[i]; });
      return;
   }
   for (uint32 j = 0; j < a.h; j++) {
      const uint8 *s = RasterPixel(a.src, a.srcPitch, 1, a.srcX, a.srcY + j);
      uint8 *d = RasterPixel(a.dst, a.dstPitch, 4, a.dstX, a.dstY + j);
      uint32 i = 0;

      // With w = 7 this loop handles four pixels and the next one the remaining three. The low
      // byte of four goes to the leftmost pixel, so RasterLoad32 has to deliver s[0] there.
      for (; i + 4 <= a.w; i += 4, s += 4, d += 16) {
         uint32 four = RasterLoad32(s);
         RasterStore32(d, table[four & 0xFF]);
         RasterStore32(d + 4, table[(four >> 8) & 0xFF]);
         RasterStore32(d + 8, table[(four >> 16) & 0xFF]);
         RasterStore32(d + 12, table[four >> 24]);
      }
      for (; i < a.w; i++, s++, d += 4) {
         RasterStore32(d, table[*s]);
      }
   }
}


/*
 *-----------------------------------------------------------------------------
 * Entry points
 *-----------------------------------------------------------------------------
 */

void
Raster_CopyDepth(uint8 *dst, uint32 dstPitch, const uint8 *src,
                 uint32 srcPitch, uint32 depth, uint32 srcX, uint32 srcY,
                 uint32 dstX, uint32 dstY, uint32 w, uint32 h)
{
   Raster_CopyRect(dst, dstPitch, src, srcPitch, RasterDepthBytes(depth), srcX,
                   srcY, dstX, dstY, w, h);
}

void
Raster_ConvertPixelsTo32(uint8 *dst, uint32 dstPitch, const uint8 *src,
                         uint32 srcPitch, uint32 srcDepth, Bool pseudoColor,
                         const uint32 *palette, uint32 srcX, uint32 srcY,
                         uint32 dstX, uint32 dstY, uint32 w, uint32 h)
{
   RasterArea a = {dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY, w, h};

   // Tested before the depth switch because an 8-bit source is accepted here only as palette
   // indexes; with pseudoColor zero, depth 8 ends in the default case. Palette entries are stored
   // unchanged, top byte included.
   if (pseudoColor) {
      if (srcDepth > 8) {
         Panic("Raster convert pixels invalid depth for pseudo color %d\n",
               (int)srcDepth);
      }
      RasterLookupRows(a, palette, 4);
      return;
   }
   switch (srcDepth) {
   case 15:
      RasterConvertRows<2, 4>(a, Raster15To32);
      break;
   case 16:
      RasterConvertRows<2, 4>(a, Raster16To32);
      break;
   case 24:
      RasterConvertRows<3, 4>(a, [](uint32 p) { return 0xFF000000u | p; });
      break;
   case 32:
      // A plain copy keeps the source's top byte, whereas the 15-, 16- and 24-bit cases set it to
      // 0xFF.
      Raster_CopyRect(dst, dstPitch, src, srcPitch, 4, srcX, srcY, dstX, dstY,
                      w, h);
      break;
   default:
      Panic("Raster convert pixels invalid source depth %d\n", (int)srcDepth);
   }
}

/* Whether a depth is one that conversions other than to 32 bits write. */
static bool
RasterIsTargetDepth(uint32 depth)
{
   // True for 3, 6, 8, 15, 16 and 24. Depth 32 yields false, so Raster_ConvertPixels has to branch
   // off to the 32-bit path before asking.
   return depth == 15 || depth == 16 || depth == 24 ||
          RasterFindByteMasks(depth) != NULL;
}

/* One colour in the depth-32 layout to any target depth (rule of 32 bits). */
static uint32
Raster32ToDepth(uint32 c, uint32 depth)
{
   switch (depth) {
   case 15:
      return Raster32To15(c);
   case 16:
      return Raster32To16(c);
   case 24:
      return c & 0xFFFFFF;
   default:
      // The lookup result is dereferenced unchecked, so depth must have passed
      // RasterIsTargetDepth, as Raster_ConvertPixels checks before filling its table.
      return Raster32ToBytes(c, *RasterFindByteMasks(depth));
   }
}

/* From a 15- or 16-bit source. */
static void
RasterConvertFromWord(const RasterArea &a, uint32 srcDepth, uint32 dstDepth)
{
   const RasterByteMasks *m = RasterFindByteMasks(dstDepth);

   if (m != NULL) {
      // The masks are captured by value and the source depth is a literal in each lambda, so the
      // compiler can fold the depth test out of the loop.
      const RasterByteMasks masks = *m;
      if (srcDepth == 15) {
         RasterConvertRows<2, 1>(a, [masks](uint32 p) {
            return RasterWordToBytes(p, 15, masks);
         });
      } else {
         RasterConvertRows<2, 1>(a, [masks](uint32 p) {
            return RasterWordToBytes(p, 16, masks);
         });
      }
   } else if (dstDepth == 24) {
      // The 32-bit rules are reused as they stand, since the three-byte store discards their 0xFF
      // top byte.
      if (srcDepth == 15) {
         RasterConvertRows<2, 3>(a, Raster15To32);
      } else {
         RasterConvertRows<2, 3>(a, Raster16To32);
      }
   } else if (srcDepth == 15) {
      /* To 16: red and green up a bit, the top green bit copied below. */
      RasterConvertRows<2, 2>(a, [](uint32 p) {
         // Green grows from five bits to six: 0x0200, green 16, becomes 0x0400 | 0x20 = 0x0420,
         // green 33. Equal depths were copied earlier, so a 15-bit source that gets this far is
         // bound for 16.
         return ((p << 1) & 0xFFC0) | (p & 0x1F) | ((p >> 4) & 0x20);
      });
   } else {
      RasterConvertRows<2, 2>(a, [](uint32 p) {
         // Loses the lowest green bit, so 0x0420 returns to 0x0200. The mask also keeps bit 15
         // clear.
         return ((p >> 1) & 0x7FE0) | (p & 0x1F);
      });
   }
}

/* From a 24-bit source (bytes blue, green, red). */
static void
RasterConvertFrom24(const RasterArea &a, uint32 dstDepth)
{
   const RasterByteMasks *m = RasterFindByteMasks(dstDepth);

   if (m != NULL) {
      const RasterByteMasks masks = *m;
      RasterConvertRows<3, 1>(a, [masks](uint32 p) {
         uint32 r = p >> 16, g = (p >> 8) & 0xFF, b = p & 0xFF;
         return (RasterShift(r, 8 - RasterMaskLen(masks.r)) & masks.r) |
                (RasterShift(g, 8 - RasterMaskLen(masks.g)) & masks.g) |
                (RasterShift(b, 8 - RasterMaskLen(masks.b)) & masks.b);
      });
   } else if (dstDepth == 15) {
      RasterConvertRows<3, 2>(a, [](uint32 p) {
         uint32 r = p >> 16, g = (p >> 8) & 0xFF, b = p & 0xFF;
         // Red bits 7..3 go to 14..10, green 7..3 to 9..5 and blue 7..3 to 4..0, so white 0xFFFFFF
         // becomes 0x7FFF.
         return ((r << 7) & 0x7C00) | ((g << 2) & 0x3E0) | (b >> 3);
      });
   } else {
      RasterConvertRows<3, 2>(a, [](uint32 p) {
         uint32 r = p >> 16, g = (p >> 8) & 0xFF, b = p & 0xFF;
         // Green keeps six bits here. Red 0x80, green 0x40 and blue 0xFF give 0x8000 | 0x200 |
         // 0x1F = 0x821F.
         return ((r << 8) & 0xF800) | ((g << 3) & 0x7E0) | (b >> 3);
      });
   }
}

/* From a 32-bit source. */
static void
RasterConvertFrom32(const RasterArea &a, uint32 dstDepth)
{
   const RasterByteMasks *m = RasterFindByteMasks(dstDepth);

   if (m != NULL) {
      const RasterByteMasks masks = *m;
      RasterConvertRows<4, 1>(a, [masks](uint32 c) {
         return Raster32ToBytes(c, masks);
      });
   } else if (dstDepth == 15) {
      RasterConvertRows<4, 2>(a, Raster32To15);
   } else if (dstDepth == 16) {
      /* The depth of 16-bit displays: the inner loop of the best table. */
      const RasterKernels &k = RasterBestKernels();
      // The kernel converts one row of w pixels per call, so stepping by pitch stays here and the
      // table is fetched once for the rectangle.
      for (uint32 j = 0; j < a.h; j++) {
         k.to16(RasterPixel(a.dst, a.dstPitch, 2, a.dstX, a.dstY + j),
                RasterPixel(a.src, a.srcPitch, 4, a.srcX, a.srcY + j), a.w);
      }
   } else {
      // Depth 24 is what remains, and the identity rule suffices because storing three bytes drops
      // the top one.
      RasterConvertRows<4, 3>(a, [](uint32 c) { return c; });
   }
}

void
Raster_ConvertPixels(uint8 *dst, uint32 dstPitch, uint32 dstDepth,
                     const uint8 *src, uint32 srcPitch, uint32 srcDepth,
                     Bool pseudoColor, const uint32 *palette, uint32 srcX,
                     uint32 srcY, uint32 dstX, uint32 dstY, uint32 w, uint32 h)
{
   RasterArea a = {dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY, w, h};

   if (dstDepth == 32) {
      Raster_ConvertPixelsTo32(dst, dstPitch, src, srcPitch, srcDepth,
                               pseudoColor, palette, srcX, srcY, dstX, dstY, w,
                               h);
      return;
   }
   // Must come before the equal-depth copy: an 8-bit indexed source and an 8-bit true-colour
   // destination share a depth number, yet the indexes still have to be looked up.
   if (pseudoColor) {
      if (srcDepth > 8) {
         Panic("Raster convert pixels invalid depth for pseudo color %d\n",
               (int)srcDepth);
      }
      if (!RasterIsTargetDepth(dstDepth)) {
         Panic("Raster convert pixels invalid depth %d\n", (int)dstDepth);
      }
      std::array<uint32, 256> table;
      // Converting the palette once leaves a single lookup per pixel. All 256 entries are read
      // whatever srcDepth is, so palette must hold that many.
      for (uint32 i = 0; i < 256; i++) {
         table[i] = Raster32ToDepth(palette[i], dstDepth);
      }
      RasterLookupRows(a, table.data(), RasterDepthBytes(dstDepth));
      return;
   }
   // Placed ahead of the source check so that depths 3, 6 and 8, which cannot be a true-colour
   // source for another depth, can still be copied to themselves.
   if (srcDepth == dstDepth) {
      Raster_CopyDepth(dst, dstPitch, src, srcPitch, srcDepth, srcX, srcY,
                       dstX, dstY, w, h);
      return;
   }
   if (srcDepth != 15 && srcDepth != 16 && srcDepth != 24 && srcDepth != 32) {
      Panic("Raster convert pixels invalid source depth %d\n", (int)srcDepth);
   }
   // The RasterConvertFrom functions treat their last branch as the one remaining depth and do not
   // check it, so an unknown depth has to be stopped here.
   if (!RasterIsTargetDepth(dstDepth)) {
      Panic("Raster convert pixels invalid depth %d\n", (int)dstDepth);
   }
   switch (srcDepth) {
   case 15:
   case 16:
      RasterConvertFromWord(a, srcDepth, dstDepth);
      break;
   case 24:
      RasterConvertFrom24(a, dstDepth);
      break;
   default:
      RasterConvertFrom32(a, dstDepth);
      break;
   }
}
