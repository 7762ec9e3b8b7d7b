/*
 * PNG data from the server and the user interface: every input decodes or
 * fails cleanly under each flag set; what decodes has consistent fields,
 * and encoded again and decoded gives the same pixels.
 */

#include <string.h>

#include "fuzzUtil.h"
#include "imageUtil.h"

static void
CheckRoundTrip(const ImageRecord &img, uint32 flags)
{
   DynBuf buf;
   DynBuf_Init(&buf);
   FUZZ_CHECK(ImageUtil_EncodePng(&img, NULL, &buf));
   ImageRecord again;
   FUZZ_CHECK(ImageUtil_ReadPngBuffer(&again, (const uint8 *)buf.data, buf.size,
                                      flags | IMAGE_PNG_READ_KEEP_ALPHA));
   FUZZ_CHECK(again.width == img.width && again.height == img.height &&
              again.bpp == img.bpp && again.bytesPerLine == img.bytesPerLine);
   size_t rowBytes = (size_t)img.width * (img.bpp / 8);
   for (uint32 y = 0; y < img.height; y++) {
      FUZZ_CHECK(memcmp(again.data + (size_t)y * again.bytesPerLine,
                        img.data + (size_t)y * img.bytesPerLine, rowBytes) == 0);
   }
   if (img.bpp == 8) {
      FUZZ_CHECK(again.numColors == img.numColors);
   }
   ImageUtil_FreeData(&again);
   DynBuf_Destroy(&buf);
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   for (uint32 flags = 0; flags < 8; flags++) {
      ImageRecord img;
      if (ImageUtil_ReadPngBuffer(&img, data, size, flags)) {
         FUZZ_CHECK(img.width > 0 && img.height > 0 && img.data != NULL);
         FUZZ_CHECK(img.bpp == 8 || img.bpp == 24 || img.bpp == 32);
         FUZZ_CHECK(img.bytesPerLine % 4 == 0 &&
                    img.bytesPerLine >= (uint64)img.width * img.bpp / 8);
         FUZZ_CHECK(img.numColors <= 256);
         FUZZ_CHECK(((img.flags & IMAGE_FLAG_BOTTOM_UP) != 0) ==
                    ((flags & IMAGE_PNG_READ_BOTTOM_UP) != 0));
         /* Small images only: the round trip is the slow part. */
         if (flags == 1 && (uint64)img.bytesPerLine * img.height <= 65536) {
            CheckRoundTrip(img, 0);
         }
      }
      ImageUtil_FreeData(&img);
   }
   return 0;
}
