/*
 * Depth conversions: a table of hand-computed pixels through every pair of
 * depths, the palette path and the fatal ends.
 */

#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "raster.h"

namespace {

uint32
BytesOf(uint32 depth)
{
   return depth == 15 ? 2 : depth < 8 ? 1 : depth / 8;
}

/*
 * Converts one pixel placed at (1, 1) of a source with pitch 16 to (2, 1) of
 * a destination with pitch 20, and reads it back.
 */
uint32
ConvertOne(uint32 srcDepth, uint32 pixel, uint32 dstDepth, Bool pseudo = FALSE,
           const uint32 *palette = NULL)
{
   std::vector<uint8> src(16 * 3, 0xEE), dst(20 * 3, 0xEE);
   memcpy(&src[16 + BytesOf(srcDepth)], &pixel, BytesOf(srcDepth));
   Raster_ConvertPixels(dst.data(), 20, dstDepth, src.data(), 16, srcDepth,
                        pseudo, palette, 1, 1, 2, 1, 1, 1);
   uint32 out = 0;
   memcpy(&out, &dst[20 + 2 * BytesOf(dstDepth)], BytesOf(dstDepth));
   /* The bytes around the pixel stay as they were. */
   EXPECT_EQ(dst[20 + 2 * BytesOf(dstDepth) - 1], 0xEE);
   EXPECT_EQ(dst[20 + 3 * BytesOf(dstDepth)], 0xEE);
   return out;
}

} // namespace

TEST(RasterConvert, TableOfDepthPairs)
{
   /*
    * One colour in every source format: red 0x19, green 0x0A (0x2B in six
    * bits), blue 0x13 as five-bit channels, and bytes (0x9D, 0x53, 0xCF).
    */
   const struct {
      uint32 srcDepth, pixel, dstDepth, want;
   } cases[] = {
      {15, 0x6553, 32, 0xFFCE529C}, {15, 0x6553, 16, 0xCA93},
      {15, 0x6553, 24, 0xCE529C},   {15, 0x6553, 15, 0x6553},
      {15, 0x6553, 8, 0x96},        {15, 0x6553, 6, 0x36},
      {15, 0x6553, 3, 0x84},
      {16, 0xCD73, 32, 0xFFCEAE9C}, {16, 0xCD73, 15, 0x66B3},
      {16, 0xCD73, 24, 0xCEAE9C},   {16, 0xCD73, 16, 0xCD73},
      {16, 0xCD73, 8, 0xAE},        {16, 0xCD73, 6, 0x3A},
      {16, 0xCD73, 3, 0xA4},
      {24, 0xCF539D, 32, 0xFFCF539D}, {24, 0xCF539D, 15, 0x6553},
      {24, 0xCF539D, 16, 0xCA93},     {24, 0xCF539D, 24, 0xCF539D},
      {24, 0xCF539D, 8, 0x96},
      {32, 0x12CF539D, 32, 0x12CF539D}, {32, 0x12CF539D, 15, 0x6553},
      {32, 0x12CF539D, 16, 0xCA93},     {32, 0x12CF539D, 24, 0xCF539D},
      {32, 0x12CF539D, 8, 0x96},
      /* Extremes. */
      {15, 0x7FFF, 32, 0xFFFFFFFF}, {16, 0xF800, 32, 0xFFFF0000},
      {24, 0x302010, 32, 0xFF302010}, {32, 0x00FFFFFF, 8, 0xFF},
      {32, 0x00FFFFFF, 6, 0x3F}, {32, 0x00FFFFFF, 3, 0xA4},
      {16, 0xFFFF, 15, 0x7FFF}, {15, 0x7FFF, 16, 0xFFFF},
      {15, 0x03E0, 16, 0x07E0}, {15, 0x0200, 16, 0x0420},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(ConvertOne(c.srcDepth, c.pixel, c.dstDepth), c.want)
         << c.srcDepth << " -> " << c.dstDepth << " of 0x" << std::hex << c.pixel;
   }
}

TEST(RasterConvert, PaletteLookups)
{
   uint32 palette[256];
   for (uint32 i = 0; i < 256; i++) {
      palette[i] = 0x01000000u * (i & 0xF) | i * 0x010101u;
   }
   palette[7] = 0x12CF539D;
   /* The entry unchanged into 32 bits, by the 32-bit rule elsewhere. */
   EXPECT_EQ(ConvertOne(8, 7, 32, TRUE, palette), 0x12CF539Du);
   EXPECT_EQ(ConvertOne(8, 7, 16, TRUE, palette), 0xCA93u);
   EXPECT_EQ(ConvertOne(8, 7, 24, TRUE, palette), 0xCF539Du);
   EXPECT_EQ(ConvertOne(8, 7, 8, TRUE, palette), 0x96u);
   EXPECT_EQ(ConvertOne(4, 7, 15, TRUE, palette), 0x6553u);

   /* A row long enough for the four-at-a-time lookup and its tail. */
   uint8 idx[7] = {0, 1, 2, 3, 250, 251, 7};
   uint32 out[7];
   Raster_ConvertPixelsTo32((uint8 *)out, 28, idx, 7, 8, TRUE, palette, 0, 0,
                            0, 0, 7, 1);
   for (int i = 0; i < 7; i++) {
      EXPECT_EQ(out[i], palette[idx[i]]) << i;
   }
   /* Raster_CopyDepth moves two bytes a pixel at depth 15. */
   uint16 a[3] = {1, 2, 3}, b[3] = {0, 0, 0};
   Raster_CopyDepth((uint8 *)b, 6, (const uint8 *)a, 6, 15, 1, 0, 0, 0, 2, 1);
   EXPECT_EQ(b[0], 2);
   EXPECT_EQ(b[1], 3);
}

TEST(RasterConvertDeathTest, UnsupportedDepths)
{
   uint32 palette[256] = {};
   uint8 src[16] = {}, dst[16];
   const struct {
      uint32 dstDepth, srcDepth;
      Bool pseudo;
      const char *message;
   } cases[] = {
      {16, 9, TRUE, "Raster convert pixels invalid depth for pseudo color 9\n"},
      {32, 16, TRUE, "Raster convert pixels invalid depth for pseudo color 16\n"},
      {7, 8, TRUE, "Raster convert pixels invalid depth 7\n"},
      {12, 16, FALSE, "Raster convert pixels invalid depth 12\n"},
      {16, 8, FALSE, "Raster convert pixels invalid source depth 8\n"},
      {32, 6, FALSE, "Raster convert pixels invalid source depth 6\n"},
   };
   for (const auto &c : cases) {
      EXPECT_EXIT(Raster_ConvertPixels(dst, 4, c.dstDepth, src, 4, c.srcDepth,
                                       c.pseudo, palette, 0, 0, 0, 0, 1, 1),
                  testing::ExitedWithCode(255), c.message);
   }
}
