/*
 * Cursor shapes from the server: sizes, hot spot, format and scale come
 * from the input as the cursor messages carry them, the rest is pixel and
 * mask data. The client sizes planes with RasterCursor_ImageSize and
 * refuses what does not fit; what fits is built, converted, scaled and
 * drawn without touching memory outside the buffers.
 */

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzzUtil.h"
#include "raster.h"
#include "rasterCursor.h"
#include "util.h"

namespace {

const uint32 depths[] = {1, 8, 15, 16, 24, 32};

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzByteReader in = {data, size};
   uint32 w = in.Byte() % 65;
   uint32 h = in.Byte() % 65;
   uint32 hotX = in.Byte();
   uint32 hotY = in.Byte();
   uint32 mode = in.Byte();
   uint32 srcDepth = depths[in.Byte() % 6];
   double scale = 0.25 + (in.Byte() % 16) * 0.25;
   std::vector<uint8> payload(in.p, in.p + in.n);

   /* The size rule on values straight from the input, as pitches. */
   uint32 rowBits = (uint32)(payload.size() >= 4 ? payload[0] << 24 | payload[1] << 16 |
                                                   payload[2] << 8 | payload[3] : 0);
   uint32 size32 = RasterCursor_ImageSize(rowBits, h, srcDepth);
   FUZZ_CHECK(size32 == 0xFFFFFFFF || size32 % 4 == 0);

   /*
    * Pixels of the server's format converted to 32 bits, as the client does;
    * planes are sized by bits per pixel, 16 for depth 15.
    */
   uint32 srcBpp = srcDepth == 15 ? 16 : srcDepth;
   uint32 srcSize = RasterCursor_ImageSize(w, h, srcBpp);
   std::vector<uint32> pixels((size_t)w * h + 1);
   if (srcDepth >= 8 && srcSize != 0xFFFFFFFF && payload.size() >= srcSize) {
      uint32 palette[256];
      for (uint32 i = 0; i < 256; i++) {
         palette[i] = i * 0x01010101u;
      }
      Raster_ConvertPixelsTo32((uint8 *)pixels.data(), w * 4, payload.data(),
                               RasterCursor_ImageSize(w, 1, srcBpp),
                               srcDepth, srcDepth == 8, palette, 0, 0, 0, 0, w, h);
   }

   RasterCursorImage *c = (RasterCursorImage *)Util_CallocOrPanic(1, sizeof *c);
   c->width = w;
   c->height = h;
   c->hotX = w ? hotX % w : 0;
   c->hotY = h ? hotY % h : 0;
   if (mode & 1) {
      c->type = RASTER_CURSOR_ALPHA;
      RasterCursor_SetAlphaPixels(c, w * 4, (const uint8 *)pixels.data());
   } else {
      c->type = RASTER_CURSOR_MASK;
      c->mask.depth = 24;
      c->mask.bitsPerPixel = 32;
      uint32 maskRow = (w + 7) / 8;
      if ((mode & 2) && payload.size() >= (size_t)maskRow * h * 2) {
         RasterCursor_SetImage(c, maskRow, RASTER_CURSOR_FORMAT_MASKS,
                               payload.data());
      } else {
         RasterCursor_SetImage(c, 0, 0, (uint8 *)pixels.data());
      }
   }
   Bool transparent;
   FUZZ_CHECK(RasterCursor_IsTransparent(c, &transparent) ==
              (c->type == RASTER_CURSOR_MASK));

   RasterCursorImage *scaled = RasterCursor_Scale(c, scale, scale);
   FUZZ_CHECK(scaled->type == c->type);
   FUZZ_CHECK(scaled->hotX <= scaled->width && scaled->hotY <= scaled->height);

   /* Drawn at a corner of a screen, clipped by the caller as the builder does. */
   const uint32 screenW = 96, screenH = 96;
   std::vector<uint32> screen(screenW * screenH, 0x00808080);
   RasterCursorArea area = {screenW / 3, screenH / 3,
                            std::min(scaled->width, screenW - screenW / 3),
                            std::min(scaled->height, screenH - screenH / 3), 0, 0};
   RasterCursor_Draw((uint8 *)screen.data(), screenW * 4, scaled, &area);

   RasterCursor_Free(scaled);
   RasterCursor_Free(c);
   return 0;
}
