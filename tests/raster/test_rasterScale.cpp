/*
 * Scaling of 32-bit images: the nearest, bilinear and box samplers on
 * hand-computed rows, clipping and empty rectangles.
 */

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "raster.h"

namespace {

uint32
Grey(uint32 v)
{
   return v * 0x01010101u;
}

/* Scales a whole w x h source onto a whole dw x dh destination. */
std::vector<uint32>
Scale(const std::vector<uint32> &src, int32 w, int32 h, int32 dw, int32 dh,
      int filter, const Rect *clip = NULL, uint32 fill = 0xDEADBEEF)
{
   std::vector<uint32> dst((size_t)dw * dh, fill);
   Rect s = {0, 0, w, h}, d = {0, 0, dw, dh};
   Raster_ScaleRect((uint8 *)dst.data(), dw * 4, &d, clip ? clip : &d,
                    (const uint8 *)src.data(), w * 4, &s, filter);
   return dst;
}

} // namespace

TEST(RasterScale, HandComputedRows)
{
   /* 4 x 1 to 2 x 1 filtered: the spans [0.5, 2.5) and [2.5, 4.5). */
   std::vector<uint32> four = {Grey(10), Grey(20), Grey(30), Grey(40)};
   EXPECT_EQ(Scale(four, 4, 1, 2, 1, 1), (std::vector<uint32>{Grey(20), Grey(38)}));
   EXPECT_EQ(Scale(four, 4, 1, 2, 1, 0), (std::vector<uint32>{Grey(10), Grey(30)}));

   /* 2 x 1 to 4 x 1: doubled without filtering, interpolated with it. */
   const uint32 a = 0x40804020, b = 0xC000C0FF;
   std::vector<uint32> two = {a, b};
   EXPECT_EQ(Scale(two, 2, 1, 4, 1, 0), (std::vector<uint32>{a, a, b, b}));
   auto mix = [](uint32 p, uint32 q, uint32 wq) {
      uint32 out = 0;
      for (int s = 0; s < 32; s += 8) {
         uint32 cp = (p >> s) & 0xFF, cq = (q >> s) & 0xFF;
         out |= ((cp * (256 - wq) + cq * wq) >> 8) << s;
      }
      return out;
   };
   EXPECT_EQ(Scale(two, 2, 1, 4, 1, 1),
             (std::vector<uint32>{a, mix(a, b, 64), mix(a, b, 192), b}));

   /* The same columns, vertically. */
   EXPECT_EQ(Scale(four, 1, 4, 1, 2, 1), (std::vector<uint32>{Grey(20), Grey(38)}));
   EXPECT_EQ(Scale(two, 1, 2, 1, 4, 1),
             (std::vector<uint32>{a, mix(a, b, 64), mix(a, b, 192), b}));
   /* Any other filter value means no filtering. */
   EXPECT_EQ(Scale(two, 2, 1, 4, 1, 2), (std::vector<uint32>{a, a, b, b}));
}

TEST(RasterScale, OnePixelAndUnscaled)
{
   std::vector<uint32> one = {0x8899AABB};
   for (int filter : {0, 1}) {
      EXPECT_EQ(Scale(one, 1, 1, 4, 4, filter), std::vector<uint32>(16, 0x8899AABB));
   }
   std::vector<uint32> img(5 * 3);
   for (size_t i = 0; i < img.size(); i++) {
      img[i] = 0x01020304u * (uint32)i;
   }
   for (int filter : {0, 1}) {
      EXPECT_EQ(Scale(img, 5, 3, 5, 3, filter), img);
   }
   /* A constant image stays constant in every mode and direction. */
   std::vector<uint32> flat(9 * 7, 0x80FF4001);
   for (int filter : {0, 1}) {
      for (auto [dw, dh] : {std::pair{3, 2}, std::pair{20, 15}, std::pair{2, 30}}) {
         EXPECT_EQ(Scale(flat, 9, 7, dw, dh, filter),
                   std::vector<uint32>((size_t)dw * dh, 0x80FF4001))
            << filter << " " << dw << "x" << dh;
      }
   }
}

TEST(RasterScale, ClipWritesOnlyItsPartAndSamplesTheSame)
{
   std::vector<uint32> src(7 * 5);
   for (size_t i = 0; i < src.size(); i++) {
      src[i] = 0x0B070503u * (uint32)(i + 1);
   }
   /* Enlarging, reducing (box) and mixed, with and without filtering. */
   for (auto [dw, dh] : {std::pair{16, 11}, std::pair{3, 2}, std::pair{12, 2}}) {
      for (int filter : {0, 1}) {
         std::vector<uint32> whole = Scale(src, 7, 5, dw, dh, filter);
         Rect right = {dw / 2, 1, dw, dh};
         std::vector<uint32> part = Scale(src, 7, 5, dw, dh, filter, &right);
         for (int32 y = 0; y < dh; y++) {
            for (int32 x = 0; x < dw; x++) {
               bool inside = x >= dw / 2 && y >= 1;
               ASSERT_EQ(part[y * dw + x], inside ? whole[y * dw + x] : 0xDEADBEEF)
                  << dw << "x" << dh << " filter " << filter << " at " << x << "," << y;
            }
         }
      }
   }
}

TEST(RasterScale, EmptyRectanglesChangeNothing)
{
   std::vector<uint32> src(4, 1), dst(4, 7);
   const Rect full = {0, 0, 2, 2}, empty = {1, 1, 1, 2}, outside = {5, 5, 6, 6};
   const struct {
      const Rect *d, *clip, *s;
   } cases[] = {{&empty, &full, &full}, {&full, &empty, &full},
                {&full, &full, &empty}, {&full, &outside, &full}};
   for (const auto &c : cases) {
      Raster_ScaleRect((uint8 *)dst.data(), 8, c.d, c.clip,
                       (const uint8 *)src.data(), 8, c.s, 1);
      EXPECT_EQ(dst, std::vector<uint32>(4, 7));
   }
}

TEST(RasterScale, SubRectanglesAndStrongReductions)
{
   /* srcRect and dstRect inside larger images, pitches of their own. */
   std::vector<uint32> src(10 * 6, Grey(1)), dst(9 * 9, 0);
   for (int y = 2; y < 4; y++) {
      for (int x = 3; x < 5; x++) {
         src[y * 10 + x] = Grey(200);
      }
   }
   Rect s = {3, 2, 5, 4}, d = {1, 1, 7, 7};
   Raster_ScaleRect((uint8 *)dst.data(), 36, &d, &d, (const uint8 *)src.data(),
                    40, &s, 0);
   for (int y = 0; y < 9; y++) {
      for (int x = 0; x < 9; x++) {
         bool inside = x >= 1 && x < 7 && y >= 1 && y < 7;
         ASSERT_EQ(dst[y * 9 + x], inside ? Grey(200) : 0u) << x << "," << y;
      }
   }
   /*
    * 100 rows to one: only the first 32 rows are gathered, with the
    * normalisation of the whole span, so a white column comes out dim:
    * stepY 6553600, scaleY 655, y at 49.5 rows, so a half row and 31 whole
    * ones: (3276800 + 255 * (0x8000 + 31 * 0x10000)) * 655 >> 32 = 80.
    */
   std::vector<uint32> tall(100, Grey(255));
   EXPECT_EQ(Scale(tall, 1, 100, 1, 1, 1), std::vector<uint32>(1, Grey(80)));
   /* A wide reduction sums every column. */
   std::vector<uint32> wide(300, Grey(90));
   EXPECT_EQ(Scale(wide, 300, 1, 2, 1, 1), std::vector<uint32>(2, Grey(90)));
}

TEST(RasterScale, HugeEnlargementKeepsBothBilinearRows)
{
   /*
    * 1 x 2 to 1 x 140000 filtered: stepY truncates to 0, every row samples
    * y = 0 with weight 0, so every pixel is the first row's, which needs
    * rows 0 and 1 in separate cache slots.
    */
   std::vector<uint32> two = {0x11223344, 0xAABBCCDD};
   EXPECT_EQ(Scale(two, 1, 2, 1, 140000, 1), std::vector<uint32>(140000, 0x11223344));
   /* The same along a row, where a zero step must not divide anything. */
   EXPECT_EQ(Scale(two, 2, 1, 140000, 1, 1), std::vector<uint32>(140000, 0x11223344));
}

TEST(RasterScale, HalvingMatchesTheBoxRule)
{
   /*
    * Exact 2x reductions have their own path; it must give what the box
    * rule gives: each channel ((0x10000 + sum of weight * channel) * 0x8000)
    * >> 32 over the taps 1/2, 1, 1/2 (clamped at the last pixel), first
    * along rows, then down columns.
    */
   const int32 w = 10, h = 6;
   std::vector<uint32> src(w * h);
   uint32 seed = 7;
   for (uint32 &p : src) {
      p = seed = seed * 1664525 + 1013904223;
   }
   auto box = [](uint32 a, uint32 b, uint32 c) {
      uint32 out = 0;
      for (int s = 0; s < 32; s += 8) {
         uint64 sum = 0x10000 + 0x8000ull * ((a >> s) & 0xFF) +
                      0x10000ull * ((b >> s) & 0xFF) + 0x8000ull * ((c >> s) & 0xFF);
         out |= (uint32)((sum * 0x8000) >> 32) << s;
      }
      return out;
   };
   auto at = [](const std::vector<uint32> &v, int32 stride, int32 x, int32 y,
                int32 maxX, int32 maxY) {
      return v[std::min(y, maxY) * stride + std::min(x, maxX)];
   };
   std::vector<uint32> rows(5 * h), want(5 * 3);
   for (int32 y = 0; y < h; y++) {
      for (int32 x = 0; x < 5; x++) {
         rows[y * 5 + x] = box(at(src, w, 2 * x, y, w - 1, h - 1),
                               at(src, w, 2 * x + 1, y, w - 1, h - 1),
                               at(src, w, 2 * x + 2, y, w - 1, h - 1));
      }
   }
   for (int32 y = 0; y < 3; y++) {
      for (int32 x = 0; x < 5; x++) {
         want[y * 5 + x] = box(at(rows, 5, x, 2 * y, 4, h - 1),
                               at(rows, 5, x, 2 * y + 1, 4, h - 1),
                               at(rows, 5, x, 2 * y + 2, 4, h - 1));
      }
   }
   EXPECT_EQ(Scale(src, w, h, 5, 3, 1), want);
}
