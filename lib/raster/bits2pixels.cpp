/*
 * bits2pixels.cpp --
 *
 *    Expansion of 1-bit images into pixels: the step that turns glyphs,
 *    cursor masks and stipples into colours.
 */

#include "raster.h"
#include "rasterInt.h"
#include "vm_assert.h"

/* One row into pixels of type T; bit 7 of the first byte is pixel 0. */
template <typename T>
static void
RasterExpandRows(const uint8 *bits, uint32 bitsPitch, uint8 *dst,
                 uint32 dstPitch, uint32 w, uint32 h, T fg, T bg)
{
   for (uint32 j = 0; j < h; j++) {
      const uint8 *b = bits + (size_t)j * bitsPitch;
      uint8 *d = dst + (size_t)j * dstPitch;

      for (uint32 i = 0; i < w; i++, d += sizeof(T)) {
         T v = (b[i >> 3] & (0x80 >> (i & 7))) ? fg : bg;
         memcpy(d, &v, sizeof(T));
      }
   }
}

void
Raster_BitsToPixels(const uint8 *bits, uint32 bitsPitch, uint8 *dst,
                    uint32 dstPitch, uint32 bytesPerPixel, uint32 w, uint32 h,
                    uint32 fg, uint32 bg)
{
   switch (bytesPerPixel) {
   case 1:
      RasterExpandRows<uint8>(bits, bitsPitch, dst, dstPitch, w, h, (uint8)fg,
                              (uint8)bg);
      break;
   case 2:
      RasterExpandRows<uint16>(bits, bitsPitch, dst, dstPitch, w, h,
                               (uint16)fg, (uint16)bg);
      break;
   case 4:
      RasterExpandRows<uint32>(bits, bitsPitch, dst, dstPitch, w, h, fg, bg);
      break;
   default:
      NOT_IMPLEMENTED();
   }
}
