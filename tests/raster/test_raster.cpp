/*
 * Fills, copies, raster operations, masks and modes of the raster library.
 */

#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "raster.h"
#include "rasterInt.h"

namespace {

/* A small image of bytes with a known pattern and a guard around it. */
struct Image {
   // The distance from one row to the next in bytes, not pixels, so a row may be longer than the
   // pixels a test touches.
   uint32 pitch;
   std::vector<uint8> bytes;

   Image(uint32 pitch, uint32 rows, uint8 seed = 0) : pitch(pitch), bytes(pitch * rows)
   {
      for (size_t i = 0; i < bytes.size(); i++) {
         // Steps of 7 modulo 256 give no repeated byte within 256 bytes, so in images of the sizes
         // used here a byte copied from the wrong place shows up as a wrong value.
         bytes[i] = (uint8)(seed + i * 7);
      }
   }
   uint8 *Data() { return bytes.data(); }
   // Here x counts bytes: the second byte of 2-byte pixel 3 is At(7, y).
   uint8 At(uint32 x, uint32 y) const { return bytes[y * pitch + x]; }
};

} // namespace

TEST(RasterFill, ByteAndWordFillsGiveTheSamePixels)
{
   /* Pitches that are and are not the row length, and an odd one. */
   for (uint32 pitch : {8u, 12u, 13u}) {
      // 0x4242 has two equal bytes and 0x4243 does not; the expectation below is the same rule for
      // both.
      for (uint32 colour : {0x4242u, 0x4243u}) {
         Image img(pitch, 5);
         Image before = img;
         Raster_FillRect(img.Data(), pitch, 2, colour, 1, 1, 3, 3);
         for (uint32 y = 0; y < 5; y++) {
            for (uint32 x = 0; x < pitch; x++) {
               // Pixels 1 to 3 at 2 bytes each are bytes 2 to 7, in rows 1 to 3. Everything else,
               // including the bytes between the rows, must still match the copy taken before the
               // fill.
               bool inside = y >= 1 && y < 4 && x >= 2 && x < 8;
               // The low byte of the colour is stored first, so 0x4243 gives 0x43 at even x and
               // 0x42 at odd x. This holds at pitch 13 too, because x restarts with each row.
               uint8 want = inside ? (uint8)(colour >> (8 * (x % 2))) : before.At(x, y);
               ASSERT_EQ(img.At(x, y), want) << pitch << " " << colour << " " << x << "," << y;
            }
         }
      }
   }
   /* The whole image when rows are contiguous; 4 bytes with equal bytes. */
   Image full(16, 3);
   Raster_FillRect(full.Data(), 16, 4, 0x7F7F7F7F, 0, 0, 4, 3);
   EXPECT_EQ(full.bytes, std::vector<uint8>(48, 0x7F));
   // Pixels 1 and 2 of row 1 are bytes 20 to 27; the pixel at byte 28 shows that the fill stops in
   // time.
   Raster_FillRect(full.Data(), 16, 4, 0x11223344, 1, 1, 2, 1);
   EXPECT_EQ(RasterLoad32(&full.bytes[16 + 4]), 0x11223344u);
   EXPECT_EQ(RasterLoad32(&full.bytes[16 + 8]), 0x11223344u);
   EXPECT_EQ(RasterLoad32(&full.bytes[16 + 12]), 0x7F7F7F7Fu);
}

TEST(RasterFill, ThreeBytesAndRopFill)
{
   Image img(9, 2);
   Raster_FillRect(img.Data(), 9, 3, 0x112233, 1, 1, 2, 1);
   const uint8 want[] = {0x33, 0x22, 0x11, 0x33, 0x22, 0x11};
   EXPECT_EQ(memcmp(&img.bytes[9 + 3], want, 6), 0);
   // Byte 0 of row 1 lies in the pixel just left of the fill; a fresh image with the same seed
   // supplies its old value.
   EXPECT_EQ(img.At(0, 1), Image(9, 2).At(0, 1));

   /* XOR with the colour twice restores; NOT D, clear and set per byte. */
   Image rop(8, 2);
   Image orig = rop;
   // Code 6 is XOR. The low byte 0x0F of the colour meets the even bytes and 0xF0 the odd ones.
   Raster_RopFillRect(rop.Data(), 8, 2, 0xF00F, 6, 0, 0, 4, 2);
   EXPECT_EQ(rop.At(0, 0), orig.At(0, 0) ^ 0x0F);
   EXPECT_EQ(rop.At(1, 0), orig.At(1, 0) ^ 0xF0);
   Raster_RopFillRect(rop.Data(), 8, 2, 0xF00F, 6, 0, 0, 4, 2);
   EXPECT_EQ(rop.bytes, orig.bytes);
   Raster_RopFillRect(rop.Data(), 8, 1, 0, 10, 0, 0, 8, 1);
   EXPECT_EQ(rop.At(3, 0), (uint8)~orig.At(3, 0));
   Raster_RopFillRect(rop.Data(), 8, 4, 0, 15, 0, 1, 2, 1);
   EXPECT_EQ(rop.At(5, 1), 0xFF);
   // Code 16 is past the last one and gives 0. The colour is all ones and the step before left the
   // pixels at 0xFF, so neither of them could produce that 0.
   Raster_RopFillRect(rop.Data(), 8, 4, 0xFFFFFFFF, 16, 0, 1, 2, 1);
   EXPECT_EQ(rop.At(5, 1), 0);
}

TEST(RasterRop, TableOfCodes)
{
   /* S = 0b1100, D = 0b1010: every code's truth table in the low bits. */
   const uint8 want[16] = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE,
                           0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};
   // Bit 0 of a code is the result for S=1 D=1, bit 1 for S=1 D=0, bit 2 for S=0 D=1 and bit 3 for
   // S=0 D=0. Each entry is therefore its code with the four bits reversed: code 1 (0001) gives
   // 1000, which is AND, and code 3 (0011) gives 1100, which is S.
   for (uint32 code = 0; code < 16; code++) {
      // The mask is needed because the codes that yield 1 for two zero inputs also set the upper
      // four bits.
      EXPECT_EQ(RasterRop2<uint8>(code, 0xC, 0xA) & 0xF, want[code]) << code;
   }
   EXPECT_EQ(RasterRop2<uint32>(99, 0xC, 0xA), 0u);
}

TEST(RasterCopy, ScrollWithinOneImage)
{
   /* Down one row, then back up, the same pitch: no smearing either way. */
   for (uint32 bpp : {1u, 4u}) {
      Image img(16, 4);
      Image orig = img;
      uint32 w = 12 / bpp;
      // Rows 0 to 2 go to rows 1 to 3. Copying from the top down would overwrite row 1 before it
      // is read and repeat row 0 all the way down.
      Raster_CopyRect(img.Data(), 16, img.Data(), 16, bpp, 0, 0, 0, 1, w, 3);
      for (uint32 y = 1; y < 4; y++) {
         EXPECT_EQ(memcmp(&img.bytes[y * 16], &orig.bytes[(y - 1) * 16], 12), 0) << y;
      }
      // Rows 1 to 3 now hold the original rows 0 to 2, so moving them up must restore the start of
      // the image. Here a bottom-up order would smear.
      Raster_CopyRect(img.Data(), 16, img.Data(), 16, bpp, 0, 1, 0, 0, w, 3);
      for (uint32 y = 0; y < 3; y++) {
         EXPECT_EQ(memcmp(&img.bytes[y * 16], &orig.bytes[y * 16], 12), 0) << y;
      }
   }
   /* Sideways within a row overlaps too. */
   Image row(16, 1);
   Image orig = row;
   // Bytes 0 to 9 go to 3 to 12, so seven bytes are both source and destination.
   Raster_CopyRect(row.Data(), 16, row.Data(), 16, 1, 0, 0, 3, 0, 10, 1);
   EXPECT_EQ(memcmp(&row.bytes[3], &orig.bytes[0], 10), 0);

   /* Between images with different pitches; contiguous ones in one go. */
   Image src(12, 3), dst(20, 3, 100);
   // Source pixel (1, 1) is byte 12 + 2 and destination pixel (3, 0) is byte 6; four pixels make 8
   // bytes a row.
   Raster_CopyRect(dst.Data(), 20, src.Data(), 12, 2, 1, 1, 3, 0, 4, 2);
   EXPECT_EQ(memcmp(&dst.bytes[6], &src.bytes[12 + 2], 8), 0);
   EXPECT_EQ(memcmp(&dst.bytes[20 + 6], &src.bytes[24 + 2], 8), 0);
   Image a(8, 4), b(8, 4, 50);
   Raster_CopyRect(b.Data(), 8, a.Data(), 8, 2, 0, 0, 0, 0, 4, 4);
   EXPECT_EQ(a.bytes, b.bytes);
}

TEST(RasterCopy, RopCopyCodes)
{
   for (uint32 bpp : {1u, 3u, 4u}) {
      Image src(24, 3, 11), dst(24, 3, 77);
      Image orig = dst;
      uint32 w = 24 / bpp;
      /* XOR twice restores; keep changes nothing. */
      Raster_RopCopyRect(dst.Data(), 24, src.Data(), 24, bpp, 0, 0, 6, 0, 0, w, 3);
      // Without this check a call that did nothing would also pass the restore test below.
      EXPECT_NE(dst.bytes, orig.bytes);
      Raster_RopCopyRect(dst.Data(), 24, src.Data(), 24, bpp, 0, 0, 6, 0, 0, w, 3);
      EXPECT_EQ(dst.bytes, orig.bytes);
      Raster_RopCopyRect(dst.Data(), 24, src.Data(), 24, bpp, 0, 0, 5, 0, 0, w, 3);
      EXPECT_EQ(dst.bytes, orig.bytes);
      // Comparing AND with orig works because XOR twice and keep (code 5) have left the
      // destination as it began. The codes after this one do not depend on the destination, so its
      // lost contents no longer matter.
      Raster_RopCopyRect(dst.Data(), 24, src.Data(), 24, bpp, 0, 0, 1, 0, 0, w, 3);
      EXPECT_EQ(dst.At(5, 1), orig.At(5, 1) & src.At(5, 1));
      Raster_RopCopyRect(dst.Data(), 24, src.Data(), 24, bpp, 0, 0, 0, 0, 0, w, 3);
      EXPECT_EQ(dst.bytes, std::vector<uint8>(72, 0));
      Raster_RopCopyRect(dst.Data(), 24, src.Data(), 24, bpp, 0, 0, 15, 0, 0, w, 3);
      EXPECT_EQ(dst.bytes, std::vector<uint8>(72, 0xFF));
      Raster_RopCopyRect(dst.Data(), 24, src.Data(), 24, bpp, 0, 0, 3, 0, 0, w, 3);
      EXPECT_EQ(dst.bytes, src.bytes);
   }
   /*
    * Overlapping spans go in the defined order: an XOR of a row onto itself
    * shifted by one byte feeds each result into the next byte.
    */
   uint8 row[6] = {1, 2, 4, 8, 16, 32};
   // Going left to right, row[1] becomes 2 ^ 1 = 3 and row[2] becomes 4 ^ 3 = 7. Reading the whole
   // source first would give 4 ^ 2 = 6 instead.
   Raster_RopCopyRect(row, 6, row, 6, 1, 0, 0, 6, 1, 0, 5, 1);
   const uint8 chained[6] = {1, 3, 7, 15, 31, 63};
   EXPECT_EQ(memcmp(row, chained, 6), 0);
}

TEST(RasterPixels, AlphaKeySwap)
{
   uint32 px[6] = {0x11223344, 0x55667788, 0x99AABBCC, 0, 1, 2};
   // The pitch of 12 makes px two rows of three pixels; px[4] sits below the changed pair and
   // guards the height.
   Raster_SetAlphaRect((uint8 *)px, 12, 0x80, 1, 0, 2, 1);
   EXPECT_EQ(px[0], 0x11223344u);
   EXPECT_EQ(px[1], 0x80667788u);
   EXPECT_EQ(px[2], 0x80AABBCCu);
   EXPECT_EQ(px[4], 1u);

   uint32 swapped[3];
   Raster_SwapRedBlue((uint8 *)swapped, 12, (const uint8 *)px, 12, 4, 0, 0, 0, 0, 3, 1);
   EXPECT_EQ(swapped[0], 0x11443322u);
   uint8 rgb[3] = {1, 2, 3}, bgr[3] = {9, 9, 9};
   Raster_SwapRedBlue(bgr, 3, rgb, 3, 3, 0, 0, 0, 0, 1, 1);
   EXPECT_EQ(bgr[0], 3);
   EXPECT_EQ(bgr[2], 1);
   // At 2 bytes a pixel bgr[0] keeps the 3 from the swap before; a plain copy would have put 1
   // there.
   Raster_SwapRedBlue(bgr, 3, rgb, 3, 2, 0, 0, 0, 0, 1, 1);
   EXPECT_EQ(bgr[0], 3);

   /* Keys at 32 bits ignore the fourth byte; 16 and 8 bits compare whole. */
   for (uint32 keyDepth : {32u, 16u, 8u}) {
      uint32 dst[4] = {10, 11, 12, 13};
      const uint32 block[2] = {100, 101};
      const uint32 keys32[4] = {0, 0, 0xFF123456, 0x00123457};
      const uint16 keys16[4] = {0, 0, 0x3456, 0x3457};
      const uint8 keys8[4] = {0, 0, 0x56, 0x57};
      const uint8 *keys = keyDepth == 32 ? (const uint8 *)keys32
                          : keyDepth == 16 ? (const uint8 *)keys16 : keys8;
      uint32 keySize = keyDepth / 8;
      // The offset 2 applies to the destination and the keys, while the block is read from its
      // start, so dst[2] takes block[0]. A pixel is written where its key matches: key 2 does, key
      // 3 is one higher and leaves 13.
      Raster_ColorKeyCopy((uint8 *)dst, (const uint8 *)block, keys, 16, 8,
                          4 * keySize, keyDepth == 8 ? 0x56 : keyDepth == 16 ? 0x3456 : 0x123456,
                          2, 0, 2, 1, keyDepth);
      EXPECT_EQ(dst[1], 11u);
      EXPECT_EQ(dst[2], 100u) << keyDepth;
      EXPECT_EQ(dst[3], 13u) << keyDepth;
   }
}

TEST(RasterMasks, BitsToPixels)
{
   const uint8 bits[2] = {0x80, 0x01};
   uint32 out[8];
   // The top bit of a mask byte is the leftmost pixel, so 0x80 colours pixel 0.
   Raster_BitsToPixels(bits, 1, (uint8 *)out, 32, 4, 8, 1, 0xAABBCCDD, 0x11);
   EXPECT_EQ(out[0], 0xAABBCCDDu);
   for (int i = 1; i < 8; i++) {
      EXPECT_EQ(out[i], 0x11u) << i;
   }
   uint16 words[2][3];
   // Rows of three pixels use the top three bits of their byte, hence row 1 (0x01) is all
   // background. The colour is cut to the pixel size: 0x12345 becomes 0x2345.
   Raster_BitsToPixels(bits, 1, (uint8 *)words, 6, 2, 3, 2, 0x12345, 7);
   EXPECT_EQ(words[0][0], 0x2345);
   EXPECT_EQ(words[0][1], 7);
   EXPECT_EQ(words[1][0], 7);
   uint8 bytes[8];
   Raster_BitsToPixels(&bits[1], 1, bytes, 8, 1, 8, 1, 0x1FF, 0);
   EXPECT_EQ(bytes[7], 0xFF);
   EXPECT_EQ(bytes[6], 0);
}

TEST(RasterMasksDeathTest, BitsToPixelsThreeBytes)
{
   const uint8 bits[1] = {0xFF};
   // Eight pixels of 3 bytes fit exactly, so the pixel size is what ends the process.
   uint8 out[24];
   EXPECT_EXIT(Raster_BitsToPixels(bits, 1, out, 24, 3, 8, 1, 1, 0),
               testing::ExitedWithCode(255),
               "NOT_IMPLEMENTED lib/raster/bits2pixels.cpp:[0-9]+\n");
}

TEST(RasterMasks, PixelsToBits)
{
   const uint32 set = 0xFF00FF00, clear = 0x00000080;
   uint32 img[4][8];
   for (auto &row : img) {
      for (uint32 &p : row) {
         p = clear;
      }
   }
   img[0][0] = set & 0x00FFFFFF; /* the fourth byte does not count */
   // Pixel 0 maps to bit 0 here, the reverse of the order in Raster_BitsToPixels. The one-pixel
   // call must set that bit and keep the other seven, turning 0xFE into 0xFF.
   uint8 bits[4] = {0xFE, 0, 0, 0};
   uint32 value = 0, x = 0, y = 0;
   EXPECT_TRUE(Raster_PixelsToBits((const uint8 *)img, 32, bits, 1, 0, 0, 1, 1,
                                   set, clear, &value, &x, &y));
   EXPECT_EQ(bits[0], 0xFF);
   EXPECT_TRUE(Raster_PixelsToBits((const uint8 *)img, 32, bits, 1, 0, 0, 8, 1,
                                   set, clear, NULL, NULL, NULL));
   EXPECT_EQ(bits[0], 0x01);
   EXPECT_TRUE(Raster_PixelsToBits((const uint8 *)img, 32, bits, 1, 0, 0, 8, 0,
                                   set, clear, NULL, NULL, NULL));

   /* A third colour in column 3 of row 2 of an area at (1, 1). */
   img[3][4] = 0x123456;
   img[2][2] = set;
   // The bits are addressed by image position, not by position in the area: img[2][2] lands in
   // bits[2] as 1 << 2 = 0x04. That row is written before the third colour in row 3 ends the
   // conversion, and x and y are image coordinates as well.
   EXPECT_FALSE(Raster_PixelsToBits((const uint8 *)img, 32, bits, 1, 1, 1, 6, 3,
                                    set, clear, &value, &x, &y));
   EXPECT_EQ(value, 0x123456u);
   EXPECT_EQ(x, 4u);
   EXPECT_EQ(y, 3u);
   EXPECT_EQ(bits[2], 0x04);
   EXPECT_FALSE(Raster_PixelsToBits((const uint8 *)img, 32, bits, 1, 1, 1, 6, 3,
                                    set, clear, NULL, NULL, NULL));
}

TEST(RasterModes, IsValidMode)
{
   // Depth 24 is accepted with 24 or 32 bits a pixel, while 32 is not a depth of its own; 8 bits
   // need pseudo colour.
   const struct {
      uint32 depth, bpp;
      Bool pseudo, valid;
   } cases[] = {
      {24, 32, FALSE, TRUE}, {15, 16, FALSE, TRUE}, {16, 16, FALSE, TRUE},
      {24, 24, FALSE, TRUE}, {16, 24, FALSE, FALSE}, {8, 16, TRUE, FALSE},
      {8, 8, TRUE, TRUE}, {8, 8, FALSE, FALSE}, {32, 32, FALSE, FALSE},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Raster_IsValidMode(c.depth, c.bpp, c.pseudo), c.valid)
         << c.depth << " " << c.bpp << " " << (int)c.pseudo;
   }
}

TEST(RasterSelfTest, RunsEveryStage)
{
   Raster_Test();
   Raster_ScaleTest();
}
