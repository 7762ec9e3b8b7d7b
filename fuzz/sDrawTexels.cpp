/*
 * Texel access and the channel comparison on outside bytes and colours,
 * as guest surfaces and guest clear colours reach them: every pixel
 * format is read and written through buffers exactly one texel long, the
 * packed and planar YUV formats through a 2x2 image, and the pass/fail
 * comparisons of two texels must agree with equal bytes.
 *
 * Input: the format number (one byte, wrapped into the table), two
 * 16-byte texels, then four floats of a colour.
 */

#include <string.h>

#include <vector>

#include "fuzzUtil.h"
#include "sCompare.h"
#include "sDraw.h"

namespace {

const size_t TEXEL = 16;

SDrawImage
OneTexel(uint32 format, std::vector<uint8_t> &bytes)
{
   SDrawImage image = { format, 1, 1, 1, (uint32)bytes.size(), (uint32)bytes.size(),
                        bytes.data() };
   return image;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzPadded padded(data, size, 1 + 2 * TEXEL + 16);
   data = padded.Data();
   size = padded.Size();
   uint32 format = data[0] % SVGA3D_FORMAT_COUNT;
   const uint8_t *texelA = data + 1, *texelB = data + 1 + TEXEL;
   float colour[4];
   memcpy(colour, data + 1 + 2 * TEXEL, sizeof colour);
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(format);

   if (SDraw_IsPixelFormat(format)) {
      size_t bytes = desc->bytesPerBlock;
      std::vector<uint8_t> a(texelA, texelA + bytes), b(texelB, texelB + bytes);
      float read[4];
      SDraw_GetRaw(a.data(), desc, read);
      SDraw_PutRaw(b.data(), desc, colour);
      SDraw_GetRaw(b.data(), desc, read);
      SDraw_PutRaw(a.data(), desc, read);

      SDrawImage ia = OneTexel(format, a), ib = OneTexel(format, b);
      bool same = memcmp(a.data(), b.data(), bytes) == 0;
      bool exact = SCompare_ImagesExact(&ia, &ib, FALSE);
      bool close = SCompare_ImagesWithinTolerance(&ia, &ib, FALSE);
      FUZZ_CHECK(!same || (exact && close));
      FUZZ_CHECK(SCompare_ImagesExact(&ia, &ia, FALSE));
   }

   if (format == SVGA3D_UYVY || format == SVGA3D_YUY2 || format == SVGA3D_NV12 ||
       format == SVGA3D_YV12) {
      /* 2x2 texels: 8 bytes in rows of 4 (packed), or 6 bytes (planar). */
      bool planar = format == SVGA3D_NV12 || format == SVGA3D_YV12;
      std::vector<uint8_t> bytes(texelA, texelA + (planar ? 6 : 8));
      SDrawImage image = { format, 2, 2, 1, planar ? 2u : 4u, planar ? 6u : 8u,
                           bytes.data() };
      for (uint32 y = 0; y < 2; y++) {
         for (uint32 x = 0; x < 2; x++) {
            float read[4];
            SDraw_Get(&image, x, y, 0, read);
            SDraw_Put(&image, x, y, 0, x == y ? colour : read);
         }
      }
   }

   for (uint32 i = 0; i < 4; i++) {
      float other;
      memcpy(&other, texelB + 4 * i, sizeof other);
      SCompareChannelOptions options = { (uint8)(i & 1), (uint8)(i >> 1) };
      float e = SCompare_ChannelError(&options, colour[i], other);
      FUZZ_CHECK(e >= 0.0f && e <= 1.0f);
   }
   float other[3];
   memcpy(other, texelB, sizeof other);
   (void)SCompare_DiffColor(colour, other);
   return 0;
}
