/*
 * PNG decoding and encoding, checked against fixtures that ImageMagick's
 * convert makes at test time and reads back.
 */

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imageUtil.h"
#include "posixTestUtil.h"
#include "testFiles.h"

namespace {

std::string
Bytes(const std::vector<uint8> &v)
{
   return std::string(v.begin(), v.end());
}

/* Runs convert with the given arguments; the paths are the test's own. */
bool
Convert(const std::string &args)
{
   std::string cmd = "convert " + args + " 2>&1";
   int rc = system(cmd.c_str());
   return rc == 0;
}

/* The fixtures of one test in a scratch folder. */
class PngFixture : public testing::Test {
protected:
   TempDir dir{"tessil-png"};

   /*
    * A PNG made by convert from raw 8-bit pixels (format "rgba" or "rgb"),
    * with extra output options.
    */
   std::vector<uint8> Make(const char *format, uint32 w, uint32 h,
                           const std::vector<uint8> &raw, const std::string &out)
   {
      std::string rawPath = dir.Path("in.raw");
      std::string pngPath = dir.Path("out.png");
      EXPECT_TRUE(WriteFile(rawPath, Bytes(raw)));
      EXPECT_TRUE(Convert("-size " + std::to_string(w) + "x" + std::to_string(h) +
                          " -depth 8 " + format + ":'" + rawPath + "' " + out +
                          ":'" + pngPath + "'"));
      std::string png = ReadFile(pngPath);
      return std::vector<uint8>(png.begin(), png.end());
   }

   /* What convert reads from PNG data, as raw RGBA bytes. */
   std::string ReadBack(const uint8 *data, size_t size, const char *suffix = "png")
   {
      std::string path = dir.Path(std::string("back.") + suffix);
      std::string raw = dir.Path("back.raw");
      EXPECT_TRUE(WriteFile(path, std::string((const char *)data, size)));
      EXPECT_TRUE(Convert("'" + path + "' -depth 8 rgba:'" + raw + "'"));
      return ReadFile(raw);
   }
};

/* Little-endian 32-bit pixels from BGRA bytes. */
uint32
Pixel(const ImageRecord &img, uint32 x, uint32 y)
{
   uint32 v;
   memcpy(&v, img.data + y * img.bytesPerLine + x * 4, 4);
   return v;
}

/* The CRC of a PNG chunk (type and data), for hand-made headers. */
uint32
Crc(const uint8 *p, size_t n)
{
   uint32 c = 0xFFFFFFFF;
   for (size_t i = 0; i < n; i++) {
      c ^= p[i];
      for (int k = 0; k < 8; k++) {
         c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
      }
   }
   return ~c;
}

void
PutBE(std::vector<uint8> &v, uint32 x)
{
   for (int s = 24; s >= 0; s -= 8) {
      v.push_back((uint8)(x >> s));
   }
}

/* A signature and an IHDR chunk declaring w x h, colour type 6 or 2. */
std::vector<uint8>
HeaderOnly(uint32 w, uint32 h, uint8 colourType)
{
   std::vector<uint8> v = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
   PutBE(v, 13);
   size_t start = v.size();
   v.insert(v.end(), {'I', 'H', 'D', 'R'});
   PutBE(v, w);
   PutBE(v, h);
   v.insert(v.end(), {8, colourType, 0, 0, 0});
   PutBE(v, Crc(&v[start], v.size() - start));
   return v;
}

/* An allocator that fails every request after the first few. */
struct FailingAllocator {
   ImageAllocator table;
   int allowed;
   int frees = 0;

   explicit FailingAllocator(int allowed) : allowed(allowed)
   {
      table.context = this;
      table.alloc = [](void *ctx, size_t n) -> void * {
         auto *self = (FailingAllocator *)ctx;
         return self->allowed-- > 0 ? malloc(n) : NULL;
      };
      table.realloc = [](void *ctx, void *p, size_t n) -> void * {
         auto *self = (FailingAllocator *)ctx;
         return self->allowed-- > 0 ? realloc(p, n) : NULL;
      };
      table.free = [](void *ctx, void *p) {
         ((FailingAllocator *)ctx)->frees++;
         free(p);
      };
   }
};

} // namespace

TEST_F(PngFixture, WriterRoundTrip)
{
   /* 4 x 100, every pixel different, alpha included. */
   PngWriter w;
   std::vector<uint32> pixels(400);
   ASSERT_TRUE(ImageUtil_PngWriterBegin32(&w, 4, 100, NULL));
   for (uint32 y = 0; y < 100; y++) {
      for (uint32 x = 0; x < 4; x++) {
         pixels[y * 4 + x] = 0x01000000u * (y + 1) + 0x00030507u * (x * 100 + y);
      }
      ASSERT_TRUE(ImageUtil_PngWriterWriteRow(&w, (const uint8 *)&pixels[y * 4]));
   }
   EXPECT_EQ(w.rowsWritten, 100u);
   uint8 *data = NULL;
   uint32 size = 0;
   ASSERT_TRUE(ImageUtil_PngWriterFinish(&w, &data, &size));
   ASSERT_NE(data, nullptr);

   ImageRecord img;
   ASSERT_TRUE(ImageUtil_ReadPngBuffer(&img, data, size, IMAGE_PNG_READ_KEEP_ALPHA));
   EXPECT_EQ(img.width, 4u);
   EXPECT_EQ(img.height, 100u);
   EXPECT_EQ(img.depth, 24u);
   EXPECT_EQ(img.bpp, 32u);
   EXPECT_EQ(img.bytesPerLine, 16u);
   EXPECT_EQ(memcmp(img.data, pixels.data(), 1600), 0);
   ImageUtil_FreeData(&img);
   EXPECT_EQ(img.data, nullptr);

   /* convert reads the same pixels, in its own byte order. */
   std::string raw = ReadBack(data, size);
   ASSERT_EQ(raw.size(), 1600u);
   for (uint32 i = 0; i < 400; i++) {
      uint32 p = pixels[i];
      const uint8 want[4] = {(uint8)(p >> 16), (uint8)(p >> 8), (uint8)p, (uint8)(p >> 24)};
      ASSERT_EQ(memcmp(&raw[i * 4], want, 4), 0) << i;
   }
   free(data);

   /* A finished writer is spent. */
   EXPECT_FALSE(ImageUtil_PngWriterWriteRow32(&w, (const uint8 *)pixels.data()));
   EXPECT_FALSE(ImageUtil_PngWriterFinish32(&w, &data, &size));
   EXPECT_EQ(data, nullptr);
}

TEST_F(PngFixture, WriterOptionsPaletteAndMissingRows)
{
   /* Dropped alpha gives an RGB file; the level and filters are accepted. */
   const uint32 row[3] = {0x80112233, 0x00445566, 0xFF778899};
   PngWriterOptions opt = {NULL, TRUE, 9, TRUE, FALSE, TRUE};
   PngWriter w;
   ASSERT_TRUE(ImageUtil_PngWriterBegin32(&w, 3, 1, &opt));
   ASSERT_TRUE(ImageUtil_PngWriterWriteRow(&w, (const uint8 *)row));
   uint8 *data;
   uint32 size;
   ASSERT_TRUE(ImageUtil_PngWriterFinish(&w, &data, &size));
   ImageRecord img;
   ASSERT_TRUE(ImageUtil_ReadPngBuffer(&img, data, size, IMAGE_PNG_READ_KEEP_ALPHA));
   EXPECT_EQ(img.bpp, 24u); /* no alpha channel in the file */
   EXPECT_EQ(memcmp(img.data, "\x33\x22\x11\x66\x55\x44\x99\x88\x77", 9), 0);
   ImageUtil_FreeData(&img);
   free(data);

   /* Eight bits per pixel with a palette. */
   const uint32 palette[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
   const uint8 idx[3] = {2, 0, 1};
   PngWriterOptions plain = {NULL, FALSE, 0, FALSE, TRUE, FALSE};
   ASSERT_TRUE(ImageUtil_PngWriterBegin(&w, 3, 1, 8, palette, 3, &plain));
   ASSERT_TRUE(ImageUtil_PngWriterWriteRow(&w, idx));
   ASSERT_TRUE(ImageUtil_PngWriterFinish(&w, &data, &size));
   ASSERT_TRUE(ImageUtil_ReadPngBuffer(&img, data, size, 0));
   EXPECT_EQ(img.depth, 8u);
   EXPECT_EQ(img.numColors, 3u);
   EXPECT_EQ(img.palette[1], 0x0000FF00u);
   EXPECT_EQ(memcmp(img.data, idx, 3), 0);
   ImageUtil_FreeData(&img);
   EXPECT_EQ(ReadBack(data, size), std::string("\0\0\xFF\xFF\xFF\0\0\xFF\0\xFF\0\xFF", 12));
   free(data);

   /* Too few rows, a row too many, a zero size, a pixel size not offered. */
   ASSERT_TRUE(ImageUtil_PngWriterBegin32(&w, 3, 2, NULL));
   ASSERT_TRUE(ImageUtil_PngWriterWriteRow(&w, (const uint8 *)row));
   EXPECT_FALSE(ImageUtil_PngWriterFinish(&w, &data, &size));
   EXPECT_EQ(data, nullptr);
   EXPECT_EQ(size, 0u);
   ASSERT_TRUE(ImageUtil_PngWriterBegin32(&w, 3, 1, NULL));
   ASSERT_TRUE(ImageUtil_PngWriterWriteRow(&w, (const uint8 *)row));
   EXPECT_FALSE(ImageUtil_PngWriterWriteRow(&w, (const uint8 *)row));
   EXPECT_FALSE(ImageUtil_PngWriterFinish(&w, &data, &size));
   EXPECT_FALSE(ImageUtil_PngWriterBegin32(&w, 0, 1, NULL));
   EXPECT_FALSE(ImageUtil_PngWriterFinish(&w, &data, &size));
   EXPECT_FALSE(ImageUtil_PngWriterBegin(&w, 3, 1, 16, NULL, 0, NULL));
   EXPECT_FALSE(ImageUtil_PngWriterFinish(&w, &data, &size));
}

TEST_F(PngFixture, FailedRowFailsEveryLaterStep)
{
   /* The first buffer comes; every enlargement fails, also the exact one. */
   FailingAllocator alloc(1);
   PngWriterOptions opt = {&alloc.table, TRUE, 0, FALSE, TRUE, FALSE};
   PngWriter w;
   ASSERT_TRUE(ImageUtil_PngWriterBegin32(&w, 1000, 20, &opt));
   std::vector<uint32> row(1000);
   uint32 seed = 1;
   int failedAt = -1;
   for (int y = 0; y < 20; y++) {
      for (uint32 &p : row) {
         p = seed = seed * 1103515245 + 12345;
      }
      bool ok = ImageUtil_PngWriterWriteRow(&w, (const uint8 *)row.data());
      if (failedAt < 0 && !ok) {
         failedAt = y;
      } else if (failedAt >= 0) {
         EXPECT_FALSE(ok) << y;
      }
   }
   ASSERT_GE(failedAt, 0);
   EXPECT_TRUE(w.buffer.retried);
   uint8 *data = (uint8 *)&seed;
   uint32 size = 7;
   EXPECT_FALSE(ImageUtil_PngWriterFinish(&w, &data, &size));
   EXPECT_EQ(data, nullptr);
   EXPECT_EQ(size, 0u);
   EXPECT_EQ(alloc.frees, 1);
}

TEST_F(PngFixture, DecodeRgbaRgbAndPalette)
{
   /* RGBA: stripped to three bytes without flag 1, kept with it. */
   std::vector<uint8> rgba = {10, 20, 30, 40, 50, 60, 70, 255, 1, 2, 3, 0,
                              4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
   std::vector<uint8> png = Make("rgba", 3, 2, rgba, "PNG32");
   ImageRecord img;
   ASSERT_TRUE(ImageUtil_ReadPngBuffer(&img, png.data(), png.size(), 0));
   EXPECT_EQ(img.depth, 24u);
   EXPECT_EQ(img.bpp, 24u);
   EXPECT_EQ(img.bytesPerLine, 12u);
   EXPECT_EQ(memcmp(img.data, "\x1E\x14\x0A\x46\x3C\x32", 6), 0);
   ImageUtil_FreeData(&img);
   ASSERT_TRUE(ImageUtil_ReadPngBuffer(&img, png.data(), png.size(),
                                       IMAGE_PNG_READ_KEEP_ALPHA));
   EXPECT_EQ(img.bpp, 32u);
   EXPECT_EQ(Pixel(img, 0, 0), 0x280A141Eu);
   EXPECT_EQ(Pixel(img, 2, 1), 0x0F0C0D0Eu);
   ImageUtil_FreeData(&img);

   /* RGB: an opaque fourth byte with flag 2, rows bottom-up with flag 4. */
   std::vector<uint8> rgb = {10, 20, 30, 40, 50, 60, 70, 80, 90,
                             1, 2, 3, 4, 5, 6, 7, 8, 9};
   png = Make("rgb", 3, 2, rgb, "PNG24");
   ASSERT_TRUE(ImageUtil_ReadPngBuffer(&img, png.data(), png.size(),
                                       IMAGE_PNG_READ_ADD_ALPHA));
   EXPECT_EQ(img.bpp, 32u);
   for (uint32 i = 0; i < 6; i++) {
      EXPECT_EQ(img.data[(i / 3) * img.bytesPerLine + (i % 3) * 4 + 3], 255) << i;
   }
   EXPECT_EQ(Pixel(img, 1, 0), 0xFF28323Cu);
   ImageUtil_FreeData(&img);
   ASSERT_TRUE(ImageUtil_ReadPngBuffer(&img, png.data(), png.size(),
                                       IMAGE_PNG_READ_BOTTOM_UP));
   EXPECT_EQ(img.bpp, 24u);
   EXPECT_EQ(img.flags, (uint32)IMAGE_FLAG_BOTTOM_UP);
   EXPECT_EQ(memcmp(img.data, "\x03\x02\x01", 3), 0);
   /* The flag tells the encoder, so the picture survives a round trip. */
   DynBuf buf;
   DynBuf_Init(&buf);
   ASSERT_TRUE(ImageUtil_EncodePng(&img, NULL, &buf));
   std::string back = ReadBack((const uint8 *)buf.data, buf.size);
   EXPECT_EQ(back.substr(0, 4), std::string("\x0A\x14\x1E\xFF", 4));
   EXPECT_EQ(back.substr(12, 4), std::string("\x01\x02\x03\xFF", 4));
   DynBuf_Destroy(&buf);
   ImageUtil_FreeData(&img);

   /* A 1-bit palette of width 3: one byte a pixel, rows of 4 bytes. */
   std::vector<uint8> two = {255, 0, 0, 0, 0, 255, 255, 0, 0,
                             0, 0, 255, 0, 0, 255, 255, 0, 0};
   png = Make("rgb", 3, 2, two,
              "-type Palette -define png:bit-depth=1 PNG8");
   ASSERT_TRUE(ImageUtil_ReadPngBuffer(&img, png.data(), png.size(), 0));
   EXPECT_EQ(img.depth, 8u);
   EXPECT_EQ(img.bpp, 8u);
   EXPECT_EQ(img.bytesPerLine, 4u);
   ASSERT_EQ(img.numColors, 2u);
   for (uint32 i = 0; i < 6; i++) {
      uint8 index = img.data[(i / 3) * 4 + i % 3];
      ASSERT_LT(index, 2);
      EXPECT_EQ(img.palette[index], two[i * 3] ? 0x00FF0000u : 0x000000FFu) << i;
   }
   ImageUtil_FreeData(&img);
}

TEST_F(PngFixture, BrokenAndRefusedInput)
{
   std::vector<uint8> rgb(3 * 40 * 40);
   for (size_t i = 0; i < rgb.size(); i++) {
      rgb[i] = (uint8)(i * 31);
   }
   /* Grey images fail. */
   std::vector<uint8> grey = Make("rgb", 40, 40, rgb, "-colorspace Gray PNG");
   ImageRecord img;
   EXPECT_FALSE(ImageUtil_ReadPngBuffer(&img, grey.data(), grey.size(), 3));
   ImageUtil_FreeData(&img);

   /* Truncated data fails; the record keeps what it had for FreeData. */
   std::vector<uint8> png = Make("rgb", 40, 40, rgb, "PNG24");
   for (size_t cut : {png.size() - 12, png.size() / 2, (size_t)40, (size_t)8, (size_t)7}) {
      EXPECT_FALSE(ImageUtil_ReadPngBuffer(&img, png.data(), cut, 0)) << cut;
      ImageUtil_FreeData(&img);
   }
   EXPECT_FALSE(ImageUtil_ReadPngBuffer(NULL, png.data(), png.size(), 0));
   img.data = (uint8 *)&img; /* cleared, not freed, when the data is absent */
   EXPECT_FALSE(ImageUtil_ReadPngBuffer(&img, NULL, 8, 0));
   EXPECT_EQ(img.data, nullptr);
   EXPECT_FALSE(ImageUtil_ReadPngBuffer(&img, png.data(), (size_t)1 << 33, 0));
   std::vector<uint8> junk(png);
   junk[1] = 'Q';
   EXPECT_FALSE(ImageUtil_ReadPngBuffer(&img, junk.data(), junk.size(), 0));

   /*
    * Headers declaring huge images fail before anything is allocated: past
    * the side limit, within it but above the decoded-size limit, and within
    * both but far more than the few bytes of input could inflate to.
    */
   for (auto [w, h] : {std::pair{100000u, 100000u}, std::pair{30000u, 30000u},
                       std::pair{8000u, 8000u}}) {
      std::vector<uint8> big = HeaderOnly(w, h, 6);
      big.resize(big.size() + 64, 0);
      EXPECT_FALSE(ImageUtil_ReadPngBuffer(&img, big.data(), big.size(), 1)) << w;
      EXPECT_EQ(img.data, nullptr);
   }
}

TEST_F(PngFixture, HighlyCompressedImagesStillDecode)
{
   /* Zero rows compress close to deflate's largest ratio. */
   const uint32 w = 2048, h = 1024;
   std::vector<uint8> row(w * 4, 0);
   PngWriterOptions opt = {NULL, TRUE, 9, TRUE, FALSE, FALSE};
   PngWriter writer;
   ASSERT_TRUE(ImageUtil_PngWriterBegin32(&writer, w, h, &opt));
   for (uint32 y = 0; y < h; y++) {
      ASSERT_TRUE(ImageUtil_PngWriterWriteRow(&writer, row.data()));
   }
   uint8 *data;
   uint32 size;
   ASSERT_TRUE(ImageUtil_PngWriterFinish(&writer, &data, &size));
   EXPECT_LT(size, w * h * 3 / 900);
   ImageRecord img;
   EXPECT_TRUE(ImageUtil_ReadPngBuffer(&img, data, size, 0));
   EXPECT_EQ(img.height, h);
   ImageUtil_FreeData(&img);
   free(data);
}
