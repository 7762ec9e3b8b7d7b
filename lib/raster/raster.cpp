/*
 * raster.cpp --
 *
 *    Fills, copies and raster operations on plain memory images, the alpha
 *    byte, colour-key copies, red-blue swaps, two-colour masks and the mode
 *    check.
 *
 *    The raster operations are bitwise, so apart from the byte-by-byte
 *    order that overlapping images make visible, a row can be combined
 *    eight bytes at a time. Rows whose source and destination spans are
 *    disjoint take that path; overlapping ones walk the way the operation
 *    is defined (whole 32-bit pixels for AND and XOR, else bytes), top to
 *    bottom and left to right.
 */

#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <utility>

#include "raster.h"
#include "rasterInt.h"
#include "log.h"


/*
 *-----------------------------------------------------------------------------
 * Fills
 *-----------------------------------------------------------------------------
 */

/* Fills h rows of rowBytes bytes with one byte value. */
static void
RasterFillBytes(uint8 *p, uint32 pitch, size_t rowBytes, uint32 h, uint8 value)
{
   // Rows without padding form one block. With padding, the rows are filled one by one so that the
   // bytes between them stay untouched.
   if (rowBytes == pitch) {
      memset(p, value, rowBytes * h);
      return;
   }
   for (uint32 j = 0; j < h; j++, p += pitch) {
      memset(p, value, rowBytes);
   }
}

/*
 * Fills rows with a pattern whose period (2 or 4 bytes) divides eight, so
 * that the row can be stored eight bytes at a time from its own start.
 */
static void
RasterFillPattern(uint8 *p, uint32 pitch, size_t rowBytes, uint32 h,
                  uint64 pattern)
{
   uint64 block[8];

   std::fill(block, block + 8, pattern);
   for (uint32 j = 0; j < h; j++, p += pitch) {
      // A row of 70 bytes takes one 64-byte block, no 8-byte step and a 6-byte tail. Since i is a
      // multiple of 8 here, the tail starts at the beginning of the pattern again.
      size_t i = 0;
      for (; i + sizeof block <= rowBytes; i += sizeof block) {
         memcpy(p + i, block, sizeof block);
      }
      for (; i + 8 <= rowBytes; i += 8) {
         memcpy(p + i, &pattern, 8);
      }
      memcpy(p + i, &pattern, rowBytes - i);
   }
}

/*
 * Fills rows with a 2- or 4-byte pattern repeated in a 32-bit word. Rows
 * that start on a word go through the C library's wide fill, which is as
 * fast as its byte fill; the others are stored eight bytes at a time.
 */
static void
RasterFillWords(uint8 *p, uint32 pitch, size_t rowBytes, uint32 h, uint32 word)
{
   static_assert(sizeof(wchar_t) == 4, "the wide fill stores 32-bit words");
   // The multiplication copies the word into both halves: 0x11223344 becomes 0x1122334411223344.
   const uint64 pattern = (uint64)word * 0x0000000100000001ull;

   // One call for the whole rectangle needs rows without padding, an aligned start and whole words
   // per row.
   if (rowBytes == pitch && (uintptr_t)p % 4 == 0 && rowBytes % 4 == 0) {
      wmemset((wchar_t *)p, (wchar_t)word, rowBytes / 4 * h);
      return;
   }
   for (uint32 j = 0; j < h; j++, p += pitch) {
      // Alignment is tested per row, because a pitch that is not a multiple of 4 shifts it from
      // one row to the next.
      if ((uintptr_t)p % 4 != 0) {
         RasterFillPattern(p, pitch, rowBytes, 1, pattern);
         continue;
      }
      size_t words = rowBytes / 4;
      wmemset((wchar_t *)p, (wchar_t)word, words);
      // An odd number of 16-bit pixels leaves half a word: 5 pixels are 10 bytes, or 2 words and 2
      // bytes. Both halves of the word are equal then, so its first two bytes are the right ones.
      memcpy(p + words * 4, &word, rowBytes - words * 4);
   }
}

// Applies the operation byte by byte with the colour's low byte first, which works for pixels of 1
// to 4 bytes because the operations are bitwise. Other pixel sizes write nothing, as the colour
// supplies only four bytes.
void
RasterRopFill(uint8 *buf, uint32 pitch, uint32 bytesPerPixel, uint32 colour,
              uint32 code, uint32 x, uint32 y, uint32 w, uint32 h)
{
   uint8 bytes[4] = {(uint8)colour, (uint8)(colour >> 8),
                     (uint8)(colour >> 16), (uint8)(colour >> 24)};
   uint8 *row = RasterPixel(buf, pitch, bytesPerPixel, x, y);

   if (bytesPerPixel == 0 || bytesPerPixel > 4) {
      return;
   }
   for (uint32 j = 0; j < h; j++, row += pitch) {
      uint8 *p = row;
      for (uint32 i = 0; i < w; i++) {
         for (uint32 b = 0; b < bytesPerPixel; b++, p++) {
            *p = RasterRop2<uint8>(code, bytes[b], *p);
         }
      }
   }
}

void
Raster_FillRect(uint8 *buf, uint32 pitch, uint32 bytesPerPixel, uint32 colour,
                uint32 x, uint32 y, uint32 w, uint32 h)
{
   uint8 *p = RasterPixel(buf, pitch, bytesPerPixel, x, y);
   size_t rowBytes = (size_t)w * bytesPerPixel;
   uint8 low = (uint8)colour;

   if (w == 0 || h == 0) {
      return;
   }
   switch (bytesPerPixel) {
   case 1:
      RasterFillBytes(p, pitch, rowBytes, h, low);
      break;
   case 2:
      // A colour whose two bytes are equal can use the byte fill: 0x7F7F is 0x7F * 0x0101, while
      // 0x7F00 is not a repeated byte. Bits above the low 16 are ignored.
      if ((colour & 0xFFFF) == low * 0x0101u) {
         RasterFillBytes(p, pitch, rowBytes, h, low);
      } else {
         RasterFillWords(p, pitch, rowBytes, h, (colour & 0xFFFF) * 0x00010001u);
      }
      break;
   case 3:
      // A 3-byte period does not divide 4 or 8, so the word fills cannot repeat it.
      RasterRopFill(buf, pitch, 3, colour, RASTER_ROP_COPY, x, y, w, h);
      break;
   case 4:
      // The same shortcut for four equal bytes, as in 0x00000000 or 0xFFFFFFFF.
      if (colour == low * 0x01010101u) {
         RasterFillBytes(p, pitch, rowBytes, h, low);
      } else {
         RasterFillWords(p, pitch, rowBytes, h, colour);
      }
      break;
   default:
      break;
   }
}

void
Raster_RopFillRect(uint8 *buf, uint32 pitch, uint32 bytesPerPixel,
                   uint32 colour, uint32 code, uint32 x, uint32 y, uint32 w,
                   uint32 h)
{
   if (code == RASTER_ROP_COPY) {
      Raster_FillRect(buf, pitch, bytesPerPixel, colour, x, y, w, h);
   } else {
      RasterRopFill(buf, pitch, bytesPerPixel, colour, code, x, y, w, h);
   }
}


/*
 *-----------------------------------------------------------------------------
 * Copies
 *-----------------------------------------------------------------------------
 */

void
Raster_CopyRect(uint8 *dst, uint32 dstPitch, const uint8 *src,
                uint32 srcPitch, uint32 bytesPerPixel, uint32 srcX,
                uint32 srcY, uint32 dstX, uint32 dstY, uint32 w, uint32 h)
{
   size_t rowBytes = (size_t)w * bytesPerPixel;
   uint8 *d = RasterPixel(dst, dstPitch, bytesPerPixel, dstX, dstY);
   const uint8 *s = RasterPixel(src, srcPitch, bytesPerPixel, srcX, srcY);

   // Has to come before the spans, where h - 1 would wrap for h = 0.
   if (rowBytes == 0 || h == 0) {
      return;
   }
   // A span runs from the first byte to the last, including the padding between rows: 3 rows of 16
   // bytes at pitch 64 span 144 bytes. Rectangles side by side in one image can therefore count as
   // overlapping and take the slower paths, with the same result.
   size_t dSpan = (size_t)(h - 1) * dstPitch + rowBytes;
   size_t sSpan = (size_t)(h - 1) * srcPitch + rowBytes;

   if (!RasterSpansOverlap(d, dSpan, s, sSpan)) {
      if (dstPitch == rowBytes && srcPitch == rowBytes) {
         memcpy(d, s, rowBytes * h);
         return;
      }
      for (uint32 j = 0; j < h; j++, d += dstPitch, s += srcPitch) {
         memcpy(d, s, rowBytes);
      }
   } else if (srcY < dstY) {
      /* Moving down: the last row first, so no row is read after it is hit. */
      d += (size_t)(h - 1) * dstPitch;
      s += (size_t)(h - 1) * srcPitch;
      // The row order protects later rows, while memmove handles an overlap within a row.
      // Comparing row numbers gives the right direction for two rectangles of one image.
      for (uint32 j = 0; j < h; j++, d -= dstPitch, s -= srcPitch) {
         memmove(d, s, rowBytes);
      }
   } else {
      for (uint32 j = 0; j < h; j++, d += dstPitch, s += srcPitch) {
         memmove(d, s, rowBytes);
      }
   }
}

/* A raster operation fixed at compile time, on any integer width. */
template <uint32 Code>
struct RasterRop {
   template <typename T>
   static inline T Apply(T s, T d) { return RasterRop2<T>(Code, s, d); }
};

/* Disjoint spans: eight bytes at a time, then the tail byte by byte. */
template <uint32 Code>
static void
RasterRopRowsWide(uint8 *d, uint32 dstPitch, const uint8 *s, uint32 srcPitch,
                  size_t rowBytes, uint32 h)
{
   // Reading eight bytes ahead of the writes is valid only because the spans are disjoint;
   // otherwise a step could miss results the defined order makes visible. The memcpy calls allow
   // unaligned rows.
   for (uint32 j = 0; j < h; j++, d += dstPitch, s += srcPitch) {
      size_t i = 0;
      for (; i + 8 <= rowBytes; i += 8) {
         uint64 sv, dv;
         memcpy(&sv, s + i, 8);
         memcpy(&dv, d + i, 8);
         dv = RasterRop<Code>::Apply(sv, dv);
         memcpy(d + i, &dv, 8);
      }
      for (; i < rowBytes; i++) {
         d[i] = RasterRop<Code>::Apply(s[i], d[i]);
      }
   }
}

/* Overlapping spans: the defined order, units of T (bytes or pixels). */
template <uint32 Code, typename T>
static void
RasterRopRowsOrdered(uint8 *d, uint32 dstPitch, const uint8 *s,
                     uint32 srcPitch, size_t rowBytes, uint32 h)
{
   for (uint32 j = 0; j < h; j++, d += dstPitch, s += srcPitch) {
      // Each unit is written before the next is read, so results feed into later units. With bytes
      // 1, 2, 4, source at the first and destination at the second, a two-byte XOR gives 1, 3, 7;
      // reading the source up front would give 1, 3, 6.
      for (size_t i = 0; i + sizeof(T) <= rowBytes; i += sizeof(T)) {
         T sv, dv;
         memcpy(&sv, s + i, sizeof(T));
         memcpy(&dv, d + i, sizeof(T));
         dv = RasterRop<Code>::Apply(sv, dv);
         memcpy(d + i, &dv, sizeof(T));
      }
   }
}

typedef void (*RasterRopRowsFn)(uint8 *, uint32, const uint8 *, uint32, size_t,
                                uint32);

// Expands the codes 0 to 15 so that entry n of a table is the routine compiled for code n. The
// initialisers must keep the order of the members: the three tables have the same type, so the
// compiler would accept a swap.
template <size_t... Codes>
static constexpr auto
RasterMakeRopTables(std::index_sequence<Codes...>)
{
   struct Tables {
      RasterRopRowsFn wide[16];
      RasterRopRowsFn bytes[16];
      RasterRopRowsFn pixels[16];
   };
   return Tables{{RasterRopRowsWide<Codes>...},
                 {RasterRopRowsOrdered<Codes, uint8>...},
                 {RasterRopRowsOrdered<Codes, uint32>...}};
}

static constexpr auto rasterRopRows =
   RasterMakeRopTables(std::make_index_sequence<16>());

void
Raster_RopCopyRect(uint8 *dst, uint32 dstPitch, const uint8 *src,
                   uint32 srcPitch, uint32 bytesPerPixel, uint32 srcX,
                   uint32 srcY, uint32 code, uint32 dstX, uint32 dstY,
                   uint32 w, uint32 h)
{
   // A plain copy behaves as if the source were read in full first, unlike the ordered loops, so
   // it goes to Raster_CopyRect.
   if (code == RASTER_ROP_COPY) {
      Raster_CopyRect(dst, dstPitch, src, srcPitch, bytesPerPixel, srcX, srcY,
                      dstX, dstY, w, h);
      return;
   }
   size_t rowBytes = (size_t)w * bytesPerPixel;
   uint8 *d = RasterPixel(dst, dstPitch, bytesPerPixel, dstX, dstY);
   const uint8 *s = RasterPixel(src, srcPitch, bytesPerPixel, srcX, srcY);

   if (rowBytes == 0 || h == 0) {
      return;
   }
   // Also keeps codes beyond the 16 table entries from reaching the lookups below.
   if (code > 15) {
      /* Every byte becomes 0, whatever the source. */
      RasterFillBytes(d, dstPitch, rowBytes, h, 0);
      return;
   }
   size_t dSpan = (size_t)(h - 1) * dstPitch + rowBytes;
   size_t sSpan = (size_t)(h - 1) * srcPitch + rowBytes;
   // Picks the routine by overlap first. The pixel table is used with 4-byte pixels only, so a row
   // is a whole number of units and no tail remains.
   if (!RasterSpansOverlap(d, dSpan, s, sSpan)) {
      rasterRopRows.wide[code](d, dstPitch, s, srcPitch, rowBytes, h);
   } else if (bytesPerPixel == 4 &&
              (code == RASTER_ROP_AND || code == RASTER_ROP_XOR)) {
      rasterRopRows.pixels[code](d, dstPitch, s, srcPitch, rowBytes, h);
   } else {
      rasterRopRows.bytes[code](d, dstPitch, s, srcPitch, rowBytes, h);
   }
}

void
Raster_SetAlphaRect(uint8 *buf, uint32 pitch, uint8 alpha, uint32 x, uint32 y,
                    uint32 w, uint32 h)
{
   uint8 *row = RasterPixel(buf, pitch, 4, x, y);

   for (uint32 j = 0; j < h; j++, row += pitch) {
      for (uint32 i = 0; i < w; i++) {
         // Byte 3 of a 4-byte pixel; the three colour bytes are left alone.
         row[i * 4 + 3] = alpha;
      }
   }
}

// Copies a 32-bit source pixel where the key image holds the key. The key image is addressed at
// the same x and y as the destination, whereas the source block starts at its own (0, 0).
void
Raster_ColorKeyCopy(uint8 *dst, const uint8 *srcBlock, const uint8 *keyImage,
                    uint32 dstPitch, uint32 srcPitch, uint32 keyPitch,
                    uint32 key, uint32 x, uint32 y, uint32 w, uint32 h,
                    uint32 keyDepth)
{
   // Depths other than 32 and 16 are read as one byte per pixel.
   uint32 keySize = keyDepth == 32 ? 4 : keyDepth == 16 ? 2 : 1;

   for (uint32 j = 0; j < h; j++) {
      uint8 *d = RasterPixel(dst, dstPitch, 4, x, y + j);
      const uint8 *s = RasterPixel(srcBlock, srcPitch, 4, 0, j);
      const uint8 *k = RasterPixel(keyImage, keyPitch, keySize, x, y + j);

      for (uint32 i = 0; i < w; i++, d += 4, s += 4, k += keySize) {
         bool match;
         switch (keySize) {
         case 4:
            // The top byte of both values is ignored here. The narrower cases compare with the
            // full 32-bit key, so for one-byte pixels a key above 0xFF matches nothing.
            match = ((RasterLoad32(k) ^ key) & 0xFFFFFF) == 0;
            break;
         case 2:
            match = RasterLoad16(k) == key;
            break;
         default:
            match = *k == key;
            break;
         }
         if (match) {
            memcpy(d, s, 4);
         }
      }
   }
}

void
Raster_SwapRedBlue(uint8 *dst, uint32 dstPitch, const uint8 *src,
                   uint32 srcPitch, uint32 bytesPerPixel, uint32 srcX,
                   uint32 srcY, uint32 dstX, uint32 dstY, uint32 w, uint32 h)
{
   // Other pixel sizes leave the destination as it was.
   if (bytesPerPixel != 3 && bytesPerPixel != 4) {
      return;
   }
   for (uint32 j = 0; j < h; j++) {
      uint8 *d = RasterPixel(dst, dstPitch, bytesPerPixel, dstX, dstY + j);
      const uint8 *s = RasterPixel(src, srcPitch, bytesPerPixel, srcX, srcY + j);

      for (uint32 i = 0; i < w; i++, d += bytesPerPixel, s += bytesPerPixel) {
         uint8 px[4];
         // Taking the whole pixel first allows the swap to run in place; otherwise writing d[0]
         // would destroy the byte that d[2] needs.
         memcpy(px, s, bytesPerPixel);
         d[0] = px[2];
         d[1] = px[1];
         d[2] = px[0];
         if (bytesPerPixel == 4) {
            d[3] = px[3];
         }
      }
   }
}


/*
 *-----------------------------------------------------------------------------
 * Masks and modes
 *-----------------------------------------------------------------------------
 */

Bool
Raster_PixelsToBits(const uint8 *pixels, uint32 pixelsPitch, uint8 *bits,
                    uint32 bitsPitch, uint32 x, uint32 y, uint32 w, uint32 h,
                    uint32 setColour, uint32 clearColour, uint32 *outPixel,
                    uint32 *outX, uint32 *outY)
{
   // Colours are compared without their top byte.
   const uint32 rgb = 0x00FFFFFF;

   for (uint32 j = 0; j < h; j++) {
      const uint8 *p = RasterPixel(pixels, pixelsPitch, 4, x, y + j);
      uint8 *row = bits + (size_t)(y + j) * bitsPitch;

      for (uint32 i = 0; i < w; i++, p += 4) {
         uint32 pixel = RasterLoad32(p);
         uint32 bx = x + i;
         // Bit 0 is the leftmost pixel here, the reverse of the order Raster_BitsToPixels reads.
         // Pixel 10 is bit 2 of byte 1, mask 0x04. The bitmap shares the pixels' x and y, so bits
         // outside the rectangle are kept.
         uint8 bit = (uint8)(1u << (bx & 7));

         // Tested first, so if both colours are equal the matching pixels become set bits.
         if (((pixel ^ setColour) & rgb) == 0) {
            row[bx >> 3] |= bit;
            continue;
         }
         row[bx >> 3] &= (uint8)~bit;
         // A third colour ends the conversion with its own bit cleared and earlier bits already
         // written. The outputs, where given, receive the full 32-bit pixel and its position in
         // the image, not in the rectangle.
         if (((pixel ^ clearColour) & rgb) != 0) {
            if (outPixel != NULL) {
               *outPixel = pixel;
            }
            if (outX != NULL) {
               *outX = bx;
            }
            if (outY != NULL) {
               *outY = y + j;
            }
            return FALSE;
         }
      }
   }
   return TRUE;
}

Bool
Raster_IsValidMode(uint32 depth, uint32 bitsPerPixel, Bool pseudoColor)
{
   // Pseudo-colour modes are judged by pixel size alone; depth is ignored.
   if (pseudoColor) {
      return bitsPerPixel == 8;
   }
   switch (bitsPerPixel) {
   case 24:
   case 32:
      // A 32-bit pixel is accepted with depth 24, not 32, since the depth does not count its
      // fourth byte.
      return depth == 24;
   case 16:
      return depth == 15 || depth == 16;
   default:
      return FALSE;
   }
}


/*
 *-----------------------------------------------------------------------------
 * Self-test
 *-----------------------------------------------------------------------------
 */

void
Raster_Test(void)
{
   // 16 words form a 4 by 4 image of 32-bit pixels with a pitch of 16 bytes.
   uint32 a[16];
   uint32 b[16];
   int stage = 0;

   for (uint32 i = 0; i < 16; i++) {
      a[i] = 0x01020304u * i;
      b[i] = ~a[i];
   }
   Log_Info("%s:%d\n", __func__, stage++);
   Raster_SetAlphaRect((uint8 *)a, 16, 0xFF, 0, 0, 4, 4);
   Log_Info("%s:%d\n", __func__, stage++);
   for (uint32 code : {0u, 1u, 6u, 3u}) {
      Raster_RopCopyRect((uint8 *)b, 16, (const uint8 *)a, 16, 4, 0, 0, code,
                         0, 0, 4, 4);
      Log_Info("%s:%d\n", __func__, stage++);
   }
   Raster_RopFillRect((uint8 *)a, 16, 4, 0x11223344, RASTER_ROP_COPY, 1, 1,
                      2, 2);
   Log_Info("%s:%d\n", __func__, stage++);
   for (uint32 bpp = 1; bpp <= 4; bpp++) {
      for (uint32 code = 0; code < 16; code++) {
         // The width follows the pixel size: at 3 bytes, 16 / 3 gives 5 pixels or 15 bytes, so the
         // rows leave one byte of padding and the copies also run the byte tail.
         Raster_RopFillRect((uint8 *)a, 16, bpp, 0x55AA33CC, code, 0, 0,
                            16 / bpp, 4);
         Raster_RopCopyRect((uint8 *)b, 16, (const uint8 *)a, 16, bpp, 0, 0,
                            code, 0, 0, 16 / bpp, 4);
      }
      Log_Info("%s:%d\n", __func__, stage++);
   }
}
