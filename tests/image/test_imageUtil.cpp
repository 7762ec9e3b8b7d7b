/*
 * Whole-image operations: BMP encoding, image files, combination,
 * cropping and premultiplication.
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

/* A 32-bit-per-pixel record over a copy of pixels (freed by the caller). */
ImageRecord
Image32(uint32 w, uint32 h, const std::vector<uint32> &pixels)
{
   ImageRecord img = {};
   img.width = w;
   img.height = h;
   img.depth = 24;
   img.bpp = 32;
   img.bytesPerLine = w * 4;
   img.data = (uint8 *)malloc(pixels.size() * 4);
   memcpy(img.data, pixels.data(), pixels.size() * 4);
   return img;
}

uint32
At(const ImageRecord &img, uint32 x, uint32 y)
{
   uint32 v;
   memcpy(&v, img.data + y * img.bytesPerLine + x * 4, 4);
   return v;
}

uint32
Le32(const uint8 *p)
{
   return p[0] | p[1] << 8 | p[2] << 16 | (uint32)p[3] << 24;
}

} // namespace

TEST(ImageBmp, HeaderRowsAndConvertReadsIt)
{
   ImageRecord img = Image32(3, 2, {0xFF0000FF, 0xFF00FF00, 0xFFFF0000,
                                    0x00102030, 0x00405060, 0x00708090});
   DynBuf buf;
   DynBuf_Init(&buf);
   ASSERT_TRUE(ImageUtil_EncodeBmp(&img, &buf));
   const uint8 *b = (const uint8 *)buf.data;
   ASSERT_EQ(buf.size, 14u + 40 + 2 * 12);
   EXPECT_EQ(memcmp(b, "BM", 2), 0);
   EXPECT_EQ(Le32(b + 2), buf.size);
   EXPECT_EQ(Le32(b + 10), 54u);
   EXPECT_EQ(Le32(b + 18), 3u);
   EXPECT_EQ(Le32(b + 22), 2u);
   EXPECT_EQ(b[28], 24);
   /* Bottom-up: the picture's second row comes first, as blue, green, red. */
   EXPECT_EQ(memcmp(b + 54, "\x30\x20\x10\x60\x50\x40\x90\x80\x70", 9), 0);
   EXPECT_EQ(memcmp(b + 66, "\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 9), 0);

   TempDir dir("tessil-bmp");
   ASSERT_TRUE(ImageUtil_WriteFile(&img, dir.Path("a.bmp").c_str(), IMAGE_FORMAT_BMP));
   std::string cmd = "convert '" + dir.Path("a.bmp") + "' -depth 8 rgb:'" +
                     dir.Path("a.raw") + "'";
   ASSERT_EQ(system(cmd.c_str()), 0);
   EXPECT_EQ(ReadFile(dir.Path("a.raw")),
             std::string("\0\0\xFF\0\xFF\0\xFF\0\0\x10\x20\x30\x40\x50\x60\x70\x80\x90", 18));
   DynBuf_Destroy(&buf);

   /* A palette image keeps its palette and its rows padded to four bytes. */
   ImageRecord pal = {};
   uint8 idx[2] = {1, 0};
   pal.width = 2;
   pal.height = 1;
   pal.depth = 8;
   pal.bpp = 8;
   pal.bytesPerLine = 4;
   pal.data = idx;
   pal.numColors = 2;
   pal.palette[1] = 0x00ABCDEF;
   ASSERT_TRUE(ImageUtil_EncodeBmp(&pal, &buf));
   b = (const uint8 *)buf.data;
   EXPECT_EQ(Le32(b + 10), 54u + 8);
   EXPECT_EQ(b[28], 8);
   EXPECT_EQ(Le32(b + 46), 2u);
   EXPECT_EQ(Le32(b + 58), 0x00ABCDEFu);
   EXPECT_EQ(memcmp(b + 62, "\x01\x00\x00\x00", 4), 0);
   DynBuf_Destroy(&buf);
   ImageUtil_FreeData(&img);
}

TEST(ImageFiles, WriteReadLoad)
{
   TempDir dir("tessil-image");
   ImageRecord img = Image32(2, 2, {0xFF112233, 0x80445566, 0x00778899, 0xFFAABBCC});
   std::string path = dir.Path("a.png");
   ASSERT_TRUE(ImageUtil_WriteFile(&img, path.c_str(), IMAGE_FORMAT_PNG));
   ImageRecord back;
   ASSERT_TRUE(ImageUtil_ReadPngFile(&back, path.c_str(), IMAGE_PNG_READ_KEEP_ALPHA));
   EXPECT_EQ(memcmp(back.data, img.data, 16), 0);
   ImageUtil_FreeData(&back);
   ASSERT_TRUE(ImageUtil_LoadPngFile(&back, path.c_str(), IMAGE_PNG_READ_KEEP_ALPHA));
   EXPECT_EQ(back.bpp, 32u);
   ImageUtil_FreeData(&back);

   /* A palette file is expanded to 32 bits per pixel through its palette. */
   ImageRecord pal = {};
   uint8 idx[4] = {1, 0, 0, 0};
   pal.width = 2;
   pal.height = 1;
   pal.depth = 8;
   pal.bpp = 8;
   pal.bytesPerLine = 4;
   pal.data = idx;
   pal.numColors = 2;
   pal.palette[0] = 0x00010203;
   pal.palette[1] = 0x00A0B0C0;
   PngWriterOptions opt = {NULL, TRUE, 1, FALSE, FALSE, FALSE};
   ASSERT_TRUE(ImageUtil_WritePngFile(&pal, dir.Path("p.png").c_str(), &opt));
   ASSERT_TRUE(ImageUtil_LoadPngFile(&back, dir.Path("p.png").c_str(), 0));
   EXPECT_EQ(back.depth, 24u);
   EXPECT_EQ(back.bpp, 32u);
   EXPECT_EQ(back.bytesPerLine, 8u);
   EXPECT_EQ(At(back, 0, 0), 0x00A0B0C0u);
   EXPECT_EQ(At(back, 1, 0), 0x00010203u);
   ImageUtil_FreeData(&back);

   /* Missing files and folders fail. */
   EXPECT_FALSE(ImageUtil_ReadPngFile(&back, dir.Path("none.png").c_str(), 0));
   EXPECT_FALSE(ImageUtil_WriteFile(&img, dir.Path("no/such/x.png").c_str(), 0));
   ImageUtil_FreeData(&img);
}

TEST(ImageFilesDeathTest, UnsupportedFormats)
{
   TempDir dir("tessil-image");
   ImageRecord img = Image32(1, 1, {0xFF000000});
   std::string path = dir.Path("a.png");
   PngWriterOptions opt = {NULL, FALSE, 0, TRUE, FALSE, FALSE};
   ASSERT_TRUE(ImageUtil_WritePngFile(&img, path.c_str(), &opt));
   EXPECT_EXIT(ImageUtil_LoadPngFile(&img, path.c_str(), 0), testing::ExitedWithCode(255),
               "Unsupported PNG format detected: depth=24, bpp=24, numColors=0\n");
   EXPECT_EXIT(ImageUtil_WriteFile(&img, path.c_str(), 2), testing::ExitedWithCode(255),
               "NOT_IMPLEMENTED lib/image/imageUtil.cpp:[0-9]+\n");
   ImageUtil_FreeData(&img);
}

TEST(ImageOps, Combine)
{
   /* Two images side by side fill their union: copied as they are. */
   ImageRecord parts[2] = {Image32(2, 1, {1, 2}), Image32(1, 1, {3})};
   Point at[2] = {{-2, 5}, {0, 5}};
   ImageRecord out;
   ASSERT_TRUE(ImageUtil_Combine(parts, at, 2, &out));
   EXPECT_EQ(out.width, 3u);
   EXPECT_EQ(out.height, 1u);
   EXPECT_EQ(out.bpp, 32u);
   EXPECT_EQ(At(out, 0, 0), 1u);
   EXPECT_EQ(At(out, 2, 0), 3u);
   ImageUtil_FreeData(&out);

   /* 24-bit images with a gap: converted to opaque 32 bits, the gap 0. */
   ImageRecord rgb[2] = {};
   uint8 a[4] = {1, 2, 3, 0}, b[4] = {4, 5, 6, 0};
   for (int i = 0; i < 2; i++) {
      rgb[i].width = 1;
      rgb[i].height = 1;
      rgb[i].depth = 24;
      rgb[i].bpp = 24;
      rgb[i].bytesPerLine = 4;
      rgb[i].data = i ? b : a;
   }
   Point gap[2] = {{0, 0}, {2, 1}};
   ASSERT_TRUE(ImageUtil_Combine(rgb, gap, 2, &out));
   EXPECT_EQ(out.width, 3u);
   EXPECT_EQ(out.height, 2u);
   EXPECT_EQ(out.bpp, 32u);
   EXPECT_EQ(out.bytesPerLine, 12u);
   EXPECT_EQ(At(out, 0, 0), 0xFF030201u);
   EXPECT_EQ(At(out, 2, 1), 0xFF060504u);
   EXPECT_EQ(At(out, 1, 0), 0u);
   ImageUtil_FreeData(&out);

   /* Mixed pixel sizes are refused; no images give an empty record. */
   ImageRecord mixed[2] = {parts[0], rgb[0]};
   EXPECT_FALSE(ImageUtil_Combine(mixed, at, 2, &out));
   EXPECT_TRUE(ImageUtil_Combine(parts, at, 0, &out));
   EXPECT_EQ(out.data, nullptr);
   EXPECT_EQ(out.width, 0u);
   ImageUtil_FreeData(&parts[0]);
   ImageUtil_FreeData(&parts[1]);
}

TEST(ImageOps, CropAndPremultiply)
{
   std::vector<uint32> px(4 * 3);
   for (uint32 i = 0; i < px.size(); i++) {
      px[i] = 0xFF000000 | i;
   }
   ImageRecord img = Image32(4, 3, px);
   const Point zero = {0, 0}, same = {-1, -1};
   ImageRecord out;

   const Point tl = {1, 1}, br = {3, -1};
   ASSERT_TRUE(ImageUtil_Crop(&img, &tl, &br, &zero, &same, &out));
   EXPECT_EQ(out.width, 2u);
   EXPECT_EQ(out.height, 2u);
   EXPECT_EQ(out.bytesPerLine, 8u);
   EXPECT_EQ(At(out, 0, 0), px[5]);
   EXPECT_EQ(At(out, 1, 1), px[10]);
   ImageUtil_FreeData(&out);

   /* A height from the aspect ratio, scaled. */
   const Point width8 = {8, -1};
   ASSERT_TRUE(ImageUtil_Crop(&img, &zero, &same, &zero, &width8, &out));
   EXPECT_EQ(out.width, 8u);
   EXPECT_EQ(out.height, 6u);
   EXPECT_EQ(out.depth, 24u);
   ImageUtil_FreeData(&out);

   const Point negative = {-1, 0}, outside = {5, -1}, reserved = {1, 0}, none = {0, 5};
   EXPECT_FALSE(ImageUtil_Crop(&img, &negative, &same, &zero, &same, &out));
   EXPECT_FALSE(ImageUtil_Crop(&img, &zero, &outside, &zero, &same, &out));
   EXPECT_FALSE(ImageUtil_Crop(&img, &tl, &tl, &zero, &same, &out));
   EXPECT_FALSE(ImageUtil_Crop(&img, &zero, &same, &reserved, &same, &out));
   EXPECT_FALSE(ImageUtil_Crop(&img, &zero, &same, &zero, &none, &out));

   ImageRecord alpha = Image32(2, 1, {0x80FF8040, 0x00FFFFFF});
   ImageUtil_Premultiply(&alpha);
   EXPECT_EQ(At(alpha, 0, 0), 0x80804020u);
   EXPECT_EQ(At(alpha, 1, 0), 0u);
   ImageUtil_FreeData(&alpha);
   ImageUtil_FreeData(&img);
}
