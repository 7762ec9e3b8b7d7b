/*
 * Runs the surface converter over pairs of formats and compares whole images or chosen texels with
 * independently worked results. A typical test fills a source image, copies a box into a
 * destination with known contents, and checks both the texels inside the box and those that must
 * stay as they were. Expected values come from literal tables, per-texel formulas, the raster
 * library or the SDraw accessors, depending on the path under test. Copies inside one image are
 * judged against the same copy made from a snapshot. The closing tests tie the format predicates
 * to what the converter really accepts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "convertTestUtil.h"
#include "raster.h"
#include "sDraw.h"
#include "svga3dConvert.h"
#include "svgaTestUtil.h"

namespace {

/* Every byte of the images equal. */
void
ExpectSameBytes(const ExactImage &a, const ExactImage &b)
{
   // The sizes must agree before the loop indexes both arrays. A fatal ASSERT leaves just this
   // helper, so the calling test carries on after a mismatch.
   ASSERT_EQ(a.bytes.size(), b.bytes.size());
   for (size_t i = 0; i < a.bytes.size(); i++) {
      ASSERT_EQ(a.bytes[i], b.bytes[i]) << "byte " << i;
   }
}

/* The chroma planes of a planar image in the library's addressing. */
uint8 *
Nv12Chroma(const ExactImage &img, uint32 col, uint32 row)
{
   // Chroma rows follow the luma plane and use the same pitch, each column being a U,V byte pair.
   // With pitch 8 and height 6, column 1 of row 1 lies at 48 + 8 + 2 = 58. The cast widens the
   // product before it can overflow 32 bits.
   return img.view.data + (size_t)img.view.rowPitch * img.view.height +
          (size_t)row * img.view.rowPitch + 2 * col;
}

uint8 *
Yv12V(const ExactImage &img, uint32 col, uint32 row)
{
   // The V plane comes straight after the luma, with rows of half the luma pitch.
   uint32 half = img.view.rowPitch / 2;
   return img.view.data + (size_t)img.view.rowPitch * img.view.height +
          (size_t)row * half + col;
}

uint8 *
Yv12U(const ExactImage &img, uint32 col, uint32 row)
{
   // U follows V, which takes height / 2 rows of half the pitch. With pitch 8 and height 6, V
   // starts at 48 and U at 48 + 6 * 4 / 2 = 60.
   return Yv12V(img, col, row) +
          (size_t)img.view.height * (img.view.rowPitch / 2) / 2;
}

uint32
Yuy2Word(uint32 y0, uint32 u, uint32 y1, uint32 v)
{
   // The first luma sits in the lowest byte, so little-endian memory reads Y0, U, Y1, V. The
   // arguments are not masked and must be 0 to 255.
   return y0 | (u << 8) | (y1 << 16) | (v << 24);
}

} // namespace


TEST(SVGA3dConvert, ClippingToBothImages)
{
   ExactImage src(SVGA3D_X8R8G8B8, 4, 4);
   src.Fill(1);
   struct Case {
      SurfaceCopyBox box;
   } const outside[] = {
      { CopyBox(0, 0, 2, 2, 4, 0) },  /* source x at the source's width */
      { CopyBox(0, 0, 2, 2, 0, 9) },
      { CopyBox(6, 0, 2, 2, 0, 0) },  /* destination x at its width */
      { CopyBox(0, 3, 2, 2, 0, 0) },
      { CopyBox(0, 0, 0, 2, 0, 0) },  /* empty */
   };
   for (const Case &c : outside) {
      // A fresh destination per case keeps one stray write from hiding in the next comparison.
      ExactImage dst(SVGA3D_X8R8G8B8, 6, 3);
      dst.Fill(2);
      ExactImage before(dst);
      SVGA3dSurface_CopyBoxConvert(&src.view, &dst.view, &c.box);
      ExpectSameBytes(dst, before);
   }

   /* Partly outside: clipped to the 4 columns of the source, 3 rows of dst. */
   ExactImage dst(SVGA3D_X8R8G8B8, 6, 3);
   dst.Fill(3);
   ExactImage before(dst);
   // Columns are limited by min(100, 4 - 0, 6 - 1) = 4 and rows by min(100, 4 - 1, 3 - 0) = 3, so
   // each image decides one axis.
   SurfaceCopyBox big = CopyBox(1, 0, 100, 100, 0, 1);
   SVGA3dSurface_CopyBoxConvert(&src.view, &dst.view, &big);
   for (uint32 y = 0; y < 3; y++) {
      for (uint32 x = 0; x < 6; x++) {
         // Destination columns 1 to 4 take source columns 0 to 3, one row further down; column 0
         // and column 5 must keep their fill.
         bool inside = x >= 1 && x < 5 && y < 3;
         EXPECT_EQ(dst.Get32(x, y), inside ? src.Get32(x - 1, y + 1)
                                           : before.Get32(x, y))
            << x << "," << y;
      }
   }
}


TEST(SVGA3dConvert, DepthSlicesAndBoxLists)
{
   ExactImage src(SVGA3D_R8_UINT, 3, 2, 3);
   src.Fill(4);
   ExactImage dst(SVGA3D_R8_UINT, 3, 2, 2);
   SurfaceCopyBox boxes[2] = {
      { 0, 0, 0, 3, 1, 5, 0, 0, 1 },   /* slices 1, 2 to 0, 1; d clipped */
      { 1, 1, 1, 2, 1, 1, 0, 1, 0 },
   };
   // The first box asks for 5 slices, but the source has 3 - 1 = 2 left and the destination 2. Its
   // height of 1 leaves row 1 for the second box.
   SVGA3dSurface_CopyBoxListConvert(&src.view, &dst.view, boxes, 2);
   for (uint32 z = 0; z < 2; z++) {
      for (uint32 x = 0; x < 3; x++) {
         EXPECT_EQ(*dst.At(x, 0, 1, z), *src.At(x, 0, 1, z + 1));
      }
   }
   // Neither box covers row 1 of slice 0, so it keeps the zero of a new image.
   EXPECT_EQ(*dst.At(0, 1, 1, 0), 0);
   EXPECT_EQ(*dst.At(1, 1, 1, 1), *src.At(0, 1, 1, 0));
   EXPECT_EQ(*dst.At(2, 1, 1, 1), *src.At(1, 1, 1, 0));
}


TEST(SVGA3dConvert, ThirtyTwoBitPaths)
{
   // Four different bytes make a swapped channel or a lost top byte visible. Exchanging red and
   // blue turns 0x12345678 into 0x12785634.
   const uint32 pixel = 0x12345678u;
   struct Case {
      uint32 src, dst;
      uint32 expected;
   } const cases[] = {
      { SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, 0xFF345678u },
      { SVGA3D_B8G8R8X8_UNORM, SVGA3D_B8G8R8A8_UNORM, 0xFF345678u },
      /* The raster library copies 32-bit pixels whole. */
      { SVGA3D_A8R8G8B8, SVGA3D_X8R8G8B8, pixel },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_A8R8G8B8, 0x12785634u },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_X8R8G8B8, 0x12785634u },
      { SVGA3D_A8R8G8B8, SVGA3D_R8G8B8A8_UNORM, 0x12785634u },
      { SVGA3D_R8G8B8A8_UINT, SVGA3D_R8G8B8A8_UNORM, pixel },
   };
   // Both directions between X and A formats are covered: X to A in the same channel order must
   // force the top byte to 0xFF, whereas A to X keeps the source's 0x12.
   for (const Case &c : cases) {
      ExactImage src(c.src, 3, 2), dst(c.dst, 3, 2);
      for (uint32 y = 0; y < 2; y++) {
         for (uint32 x = 0; x < 3; x++) {
            src.Put32(x, y, pixel);
         }
      }
      SurfaceCopyBox box = CopyBox(0, 0, 3, 2, 0, 0);
      SVGA3dSurface_CopyBoxConvert(&src.view, &dst.view, &box);
      for (uint32 y = 0; y < 2; y++) {
         for (uint32 x = 0; x < 3; x++) {
            EXPECT_EQ(dst.Get32(x, y), c.expected)
               << SVGA3dUtil_FormatName(c.src) << " to "
               << SVGA3dUtil_FormatName(c.dst);
         }
      }
   }
}


/*
 * The 32-bit maps on rows long enough for their wide steps, with each
 * row's tail texel by texel: every texel as the per-texel rule gives it.
 */
TEST(SVGA3dConvert, ThirtyTwoBitMapsOnWideRows)
{
   struct Case {
      uint32 src, dst;
      // States the conversion for a single texel, so the expected value does not depend on how
      // many texels the converter handles at a time.
      uint32 (*rule)(uint32 p);
   } const cases[] = {
      { SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, [](uint32 p) { return p | 0xFF000000u; } },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_A8R8G8B8,
        [](uint32 p) { return (p & 0xFF00FF00u) | (p >> 16 & 0xFF) | (p & 0xFF) << 16; } },
   };
   for (const Case &c : cases) {
      // Several widths vary how much of a row is left after the wide steps. Each image is two
      // columns wider than the box, giving a guard column on either side.
      for (uint32 w : { 15u, 16u, 21u, 37u, 70u }) {
         ExactImage src(c.src, w + 2, 3), dst(c.dst, w + 2, 3);
         uint32 seed = w;
         for (uint32 y = 0; y < 3; y++) {
            for (uint32 x = 0; x < w + 2; x++) {
               // The seed starts from the width and runs on through the image, so texels vary yet
               // a failure repeats exactly.
               src.Put32(x, y, seed = seed * 1664525 + 1013904223);
               // The constant marks texels the copy must not reach; a wide store that runs past
               // the box would overwrite it.
               dst.Put32(x, y, 0x5A5A5A5A);
            }
         }
         // Starting at column 1 puts the first texel of the copy 4 bytes into the row on both
         // sides.
         SurfaceCopyBox box = CopyBox(1, 0, w, 3, 1, 0);
         SVGA3dSurface_CopyBoxConvert(&src.view, &dst.view, &box);
         for (uint32 y = 0; y < 3; y++) {
            for (uint32 x = 0; x < w + 2; x++) {
               // Columns 0 and w + 1 are the guards; the rule applies to columns 1 to w.
               uint32 expected = x == 0 || x > w ? 0x5A5A5A5Au : c.rule(src.Get32(x, y));
               ASSERT_EQ(dst.Get32(x, y), expected)
                  << SVGA3dUtil_FormatName(c.src) << ", width " << w << " at " << x << "," << y;
            }
         }
      }
   }
}


TEST(SVGA3dConvert, TwoDimensionalPairsGoThroughTheRasterLibrary)
{
   // Depth 15 stands for the 5-5-5 formats and 16 for 5-6-5; both take 2 bytes per pixel, so the
   // depth is what tells the raster library them apart.
   struct Case {
      uint32 src, dst;
      uint32 srcDepth, dstDepth;
   } const cases[] = {
      { SVGA3D_A8R8G8B8, SVGA3D_X8R8G8B8, 32, 32 },
      { SVGA3D_R5G6B5, SVGA3D_X8R8G8B8, 16, 32 },
      { SVGA3D_X1R5G5B5, SVGA3D_B8G8R8X8_UNORM, 15, 32 },
      { SVGA3D_A8R8G8B8, SVGA3D_R5G6B5, 32, 16 },
      { SVGA3D_X8R8G8B8, SVGA3D_X1R5G5B5, 32, 15 },
      { SVGA3D_A1R5G5B5, SVGA3D_A1R5G5B5, 15, 15 },
      { SVGA3D_R5G6B5, SVGA3D_X1R5G5B5, 16, 15 },
   };
   for (const Case &c : cases) {
      ExactImage src(c.src, 7, 5), dst(c.dst, 9, 6);
      src.Fill(c.src);
      dst.Fill(c.dst);
      // Copied after the fill, so the byte comparison also covers everything around the box.
      ExactImage expected(dst);
      // The raster call takes the source origin (1, 2) before the destination origin (3, 1),
      // whereas the box below names the destination first.
      Raster_ConvertPixels(expected.view.data, expected.view.rowPitch,
                           c.dstDepth, src.view.data, src.view.rowPitch,
                           c.srcDepth, FALSE, NULL, 1, 2, 3, 1, 5, 3);
      SurfaceCopyBox box = CopyBox(3, 1, 5, 3, 1, 2);
      SVGA3dSurface_CopyBoxConvert(&src.view, &dst.view, &box);
      SCOPED_TRACE(SVGA3dUtil_FormatName(c.src));
      ExpectSameBytes(dst, expected);
   }
}


TEST(SVGA3dConvert, SixteenBitExpansionAndTruncation)
{
   // Expansion repeats the top bits below the value: 5-bit 10000 becomes 10000100, which is 0x84.
   // Narrowing drops low bits: red 0x40, green 0x80 and blue 0xFF become 8, 0x20 and 0x1F, packed
   // as 0x441F. The one-bit alpha is 0 for 0x0F and already 1 for 0x10, so its threshold is not
   // the middle of the range.
   struct Case {
      uint32 src, dst;
      uint32 in, out;
   } const cases[] = {
      /* 5-bit 0x1F and 6-bit 0x3F expand to 0xFF, 0x10 to 0x84, 0x20 to 0x82. */
      { SVGA3D_R5G6B5, SVGA3D_A8R8G8B8, 0xF800, 0xFFFF0000 },
      { SVGA3D_R5G6B5, SVGA3D_A8R8G8B8, 0x8410, 0xFF848284 },
      { SVGA3D_R5G6B5, SVGA3D_R8G8B8A8_UNORM, 0xF800, 0xFF0000FF },
      { SVGA3D_X1R5G5B5, SVGA3D_X8R8G8B8, 0x7C1F, 0xFFFF00FF },
      { SVGA3D_A1R5G5B5, SVGA3D_R8G8B8A8_UNORM, 0x03E0, 0x0000FF00 },
      { SVGA3D_A1R5G5B5, SVGA3D_R8G8B8A8_UNORM, 0x8001, 0xFF080000 },
      { SVGA3D_A4R4G4B4, SVGA3D_A8R8G8B8, 0x5A3C, 0x55AA33CC },
      { SVGA3D_LUMINANCE8_ALPHA8, SVGA3D_A8R8G8B8, 0x7F40, 0x7F404040 },
      { SVGA3D_LUMINANCE8_ALPHA8, SVGA3D_R8G8B8A8_UNORM, 0x0140, 0x01404040 },
      /* R8G8B8A8 (red low) to 16 bits: top bits of each channel. */
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R5G6B5, 0x00FF8040, 0x441F },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_A1R5G5B5, 0x0F0000FF, 0x7C00 },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_A1R5G5B5, 0x100000FF, 0xFC00 },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_X1R5G5B5, 0x10FF0000, 0x801F },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_A4R4G4B4, 0xA0C08040, 0xA48C },
   };
   for (const Case &c : cases) {
      // The byte size picks the 16-bit or 32-bit accessor, so one table can serve both directions.
      uint32 srcBytes = SVGA3dSurface_GetDesc(c.src)->bytesPerBlock;
      uint32 dstBytes = SVGA3dSurface_GetDesc(c.dst)->bytesPerBlock;
      /* Odd widths and offsets: 16-bit rows are not 4-byte aligned. */
      ExactImage src(c.src, 3, 1), dst(c.dst, 3, 1);
      if (srcBytes == 2) {
         src.Put16(1, 0, c.in);
      } else {
         src.Put32(1, 0, c.in);
      }
      // Source column 1 goes to destination column 2, so the two addresses differ in their offset
      // within the row.
      SurfaceCopyBox box = CopyBox(2, 0, 1, 1, 1, 0);
      SVGA3dSurface_CopyBoxConvert(&src.view, &dst.view, &box);
      uint32 got = dstBytes == 2 ? dst.Get16(2, 0) : dst.Get32(2, 0);
      EXPECT_EQ(got, c.out) << std::hex << SVGA3dUtil_FormatName(c.src)
                            << " to " << SVGA3dUtil_FormatName(c.dst)
                            << " of 0x" << c.in;
      // The neighbour before the target must still be 0; a 16-bit store widened or placed too
      // early would show up here.
      EXPECT_EQ(dstBytes == 2 ? dst.Get16(1, 0) : dst.Get32(1, 0), 0u);
   }
}


TEST(SVGA3dConvert, WideAndBumpFormats)
{
   /* R32G32B32A32 and R32G32B32 of one kind drop or add the fourth word. */
   ExactImage rgba(SVGA3D_R32G32B32A32_FLOAT, 2, 1);
   rgba.Fill(5);
   ExactImage rgb(SVGA3D_R32G32B32_FLOAT, 2, 1);
   // The same box serves all the three- and four-word copies below, as these images are all 2x1.
   SurfaceCopyBox box = CopyBox(0, 0, 2, 1, 0, 0);
   SVGA3dSurface_CopyBoxConvert(&rgba.view, &rgb.view, &box);
   // The last argument is the texel size: 12 bytes against 16. Comparing texel 1 as well shows
   // that each side advances by its own size.
   EXPECT_EQ(std::memcmp(rgb.At(0, 0, 12), rgba.At(0, 0, 16), 12), 0);
   EXPECT_EQ(std::memcmp(rgb.At(1, 0, 12), rgba.At(1, 0, 16), 12), 0);

   ExactImage back(SVGA3D_R32G32B32A32_FLOAT, 2, 1);
   SVGA3dSurface_CopyBoxConvert(&rgb.view, &back.view, &box);
   uint32 fourth;
   std::memcpy(&fourth, back.At(1, 0, 16) + 12, 4);
   // The missing fourth word becomes one in the number type of the format: 0x3F800000 is 1.0f, and
   // the UINT pair below expects the integer 1.
   EXPECT_EQ(fourth, 0x3F800000u);
   EXPECT_EQ(std::memcmp(back.At(1, 0, 16), rgba.At(1, 0, 16), 12), 0);

   ExactImage rgbUint(SVGA3D_R32G32B32_UINT, 2, 1);
   ExactImage rgbaUint(SVGA3D_R32G32B32A32_UINT, 2, 1);
   SVGA3dSurface_CopyBoxConvert(&rgbUint.view, &rgbaUint.view, &box);
   std::memcpy(&fourth, rgbaUint.At(0, 0, 16) + 12, 4);
   EXPECT_EQ(fourth, 1u);

   /* CxV8U8: W = round(sqrt(127^2 - U^2 - V^2)), never negative. */
   struct Case {
      int8 u, v;
      uint32 w;
   } const bump[] = { { 0, 0, 127 }, { 3, 4, 127 }, { -100, 50, 60 },
                      { 127, 127, 0 }, { -128, -128, 0 } };
   // For U -100 and V 50 the root is of 16129 - 12500 = 3629, about 60.2, so W is 60. With 127 and
   // 127 the difference is negative and W must be 0.
   for (const Case &c : bump) {
      ExactImage cx(SVGA3D_CxV8U8, 1, 1), q(SVGA3D_Q8W8V8U8, 1, 1);
      // The uint8 casts stop a negative U from sign-extending over the V byte.
      cx.Put16(0, 0, (uint8)c.u | ((uint8)c.v << 8));
      SurfaceCopyBox one = CopyBox(0, 0, 1, 1, 0, 0);
      SVGA3dSurface_CopyBoxConvert(&cx.view, &q.view, &one);
      // U, V and W fill the bytes from the lowest up, and the top byte is a constant 127.
      EXPECT_EQ(q.Get32(0, 0),
                (uint8)c.u | ((uint32)(uint8)c.v << 8) | (c.w << 16) | (127u << 24))
         << (int)c.u << "," << (int)c.v;
   }
}


TEST(SVGA3dConvert, IntegerYuvToRgb)
{
   struct Case {
      uint8 y, u, v;
      uint32 xrgb;
   } const cases[] = {
      { 16, 128, 128, 0x000000 },  { 235, 128, 128, 0xFEFEFE },
      { 81, 90, 240, 0xFE0000 },   { 145, 54, 34, 0x00FF01 },
      { 41, 240, 110, 0x0000FE },  { 0, 0, 0, 0x008700 },
      { 255, 255, 255, 0xFF7DFF }, { 128, 200, 60, 0x159DFF },
   };
   // Luma 16 and 235 with neutral chroma 128 give 0x000000 and 0xFEFEFE, so full white is not
   // reached there. Inputs outside the nominal range must clamp per channel instead of wrapping
   // into a neighbour.
   for (const Case &c : cases) {
      EXPECT_EQ(SVGA3dSurface_YuvToXrgb(c.y, c.u, c.v), c.xrgb)
         << (int)c.y << "," << (int)c.u << "," << (int)c.v;
   }
}


TEST(SVGA3dConvert, PackedYuvToXrgb)
{
   for (uint32 format : { SVGA3D_YUY2, SVGA3D_UYVY }) {
      // The two formats hold the same samples with luma and chroma bytes exchanged, which is all
      // the branches below allow for.
      bool uyvy = format == SVGA3D_UYVY;
      ExactImage src(format, 8, 2);
      src.Fill(format);
      ExactImage dst(SVGA3D_X8R8G8B8, 7, 3);
      dst.Fill(7);
      ExactImage before(dst);
      /* Even source x, width 5: two pairs, the fifth column untouched. */
      SurfaceCopyBox box = CopyBox(1, 1, 5, 2, 2, 0);
      SVGA3dSurface_CopyBoxConvert(&src.view, &dst.view, &box);
      for (uint32 r = 0; r < 2; r++) {
         for (uint32 c = 0; c < 4; c++) {
            // A 4-byte word carries two pixels, so source columns 2 to 5 come from words 1 and 2.
            // Both pixels of a word share its U and V and differ in luma.
            const uint8 *w = src.At((2 + c) / 2, r, 4);
            uint32 y = uyvy ? w[1 + 2 * (c % 2)] : w[2 * (c % 2)];
            uint32 u = uyvy ? w[0] : w[1];
            uint32 v = uyvy ? w[2] : w[3];
            EXPECT_EQ(dst.Get32(1 + c, 1 + r),
                      SVGA3dSurface_YuvToXrgb(y, u, v));
         }
         // Width 5 leaves half a pair at destination column 5, and this path skips it.
         EXPECT_EQ(dst.Get32(5, 1 + r), before.Get32(5, 1 + r));
      }
      EXPECT_EQ(dst.Get32(1, 0), before.Get32(1, 0));
   }
}


TEST(SVGA3dConvert, Yv12WholeImageUsesChromaOfHalfTheRow)
{
   const uint32 W = 6, H = 6;
   ExactImage src(SVGA3D_YV12, W, H);
   for (uint32 y = 0; y < H; y++) {
      for (uint32 x = 0; x < W; x++) {
         *src.At(x, y, 1) = (uint8)(40 + 10 * y + x);
      }
   }
   for (uint32 r = 0; r < H / 2; r++) {
      // U rises and V falls from row to row, and both change by column, so swapped planes or a
      // wrong chroma row give different colours.
      for (uint32 c = 0; c < W / 2; c++) {
         *Yv12U(src, c, r) = (uint8)(60 + 30 * r + c);
         *Yv12V(src, c, r) = (uint8)(200 - 40 * r - c);
      }
   }
   // The odd offsets shift the destination by an odd number of rows. Chroma must still be chosen
   // by the source row, or rows would pair up wrongly.
   for (uint32 offset : { 0u, 1u, 3u }) {
      ExactImage dst(SVGA3D_X8R8G8B8, W, H + offset);
      SurfaceCopyBox box = CopyBox(0, offset, W, H, 0, 0);
      SVGA3dSurface_CopyBoxConvert(&src.view, &dst.view, &box);
      for (uint32 y = 0; y < H; y++) {
         for (uint32 x = 0; x < W; x++) {
            // A 2x2 group of luma samples shares one chroma sample, hence x / 2 and y / 2 in the
            // source.
            EXPECT_EQ(dst.Get32(x, y + offset),
                      SVGA3dSurface_YuvToXrgb(*src.At(x, y, 1),
                                              *Yv12U(src, x / 2, y / 2),
                                              *Yv12V(src, x / 2, y / 2)))
               << x << "," << y << " offset " << offset;
         }
      }
   }
}


TEST(SVGA3dConvert, Nv12AndYv12RoundTrip)
{
   ExactImage nv12(SVGA3D_NV12, 8, 6);
   nv12.Fill(8);
   ExactImage yv12(SVGA3D_YV12, 8, 6);
   SurfaceCopyBox whole = CopyBox(0, 0, 8, 6, 0, 0);
   // The luma is the same in both layouts; the interleaved U,V pairs have to be split into two
   // planes.
   SVGA3dSurface_CopyBoxConvert(&nv12.view, &yv12.view, &whole);
   for (uint32 r = 0; r < 3; r++) {
      for (uint32 c = 0; c < 4; c++) {
         EXPECT_EQ(*Yv12U(yv12, c, r), Nv12Chroma(nv12, c, r)[0]);
         EXPECT_EQ(*Yv12V(yv12, c, r), Nv12Chroma(nv12, c, r)[1]);
      }
   }
   ExactImage back(SVGA3D_NV12, 8, 6);
   SVGA3dSurface_CopyBoxConvert(&yv12.view, &back.view, &whole);
   // Neither direction loses information on a whole image, so the round trip must restore each
   // byte.
   ExpectSameBytes(back, nv12);

   /*
    * A destination starting on an odd row pairs with one source chroma
    * row more than a source at its bottom has; the copy stops there.
    */
   ExactImage small(SVGA3D_NV12, 4, 4);
   small.Fill(9);
   ExactImage target(SVGA3D_YV12, 4, 4);
   // Destination rows 1 and 2 belong to chroma rows 0 and 1, while source rows 2 and 3 both belong
   // to chroma row 1.
   SurfaceCopyBox bottom = CopyBox(0, 1, 4, 2, 0, 2);
   SVGA3dSurface_CopyBoxConvert(&small.view, &target.view, &bottom);
   EXPECT_EQ(*Yv12U(target, 1, 0), Nv12Chroma(small, 1, 1)[0]);
   EXPECT_EQ(*Yv12V(target, 1, 0), Nv12Chroma(small, 1, 1)[1]);
   // This row would need source chroma row 2, which a 4-high image lacks, so it keeps its initial
   // 0. The luma of the same row is still copied, as the next check shows.
   EXPECT_EQ(*Yv12U(target, 1, 1), 0);
   EXPECT_EQ(*target.At(3, 2, 1), *small.At(3, 3, 1));
}


TEST(SVGA3dConvert, PlanarToPackedAndBack)
{
   /* 20 columns: two groups of 8 pairs for the vector loop and 2 left. */
   const uint32 W = 20, H = 4;
   ExactImage nv12(SVGA3D_NV12, W, H);
   nv12.Fill(10);
   ExactImage yv12(SVGA3D_YV12, W, H);
   SurfaceCopyBox whole = CopyBox(0, 0, W, H, 0, 0);
   // Deriving YV12 from NV12 gives both images the same samples, so NV12 can supply the expected
   // values for either source below.
   SVGA3dSurface_CopyBoxConvert(&nv12.view, &yv12.view, &whole);

   for (uint32 packed : { SVGA3D_YUY2, SVGA3D_UYVY }) {
      for (const ExactImage *planar : { &nv12, &yv12 }) {
         ExactImage out(packed, W, H);
         SVGA3dSurface_CopyBoxConvert(&planar->view, &out.view, &whole);
         for (uint32 y = 0; y < H; y++) {
            for (uint32 i = 0; i < W / 2; i++) {
               const uint8 *uv = Nv12Chroma(nv12, i, y / 2);
               uint32 y0 = *nv12.At(2 * i, y, 1), y1 = *nv12.At(2 * i + 1, y, 1);
               uint32 word = Yuy2Word(y0, uv[0], y1, uv[1]);
               if (packed == SVGA3D_UYVY) {
                  // Swapping the bytes inside each 16-bit half turns Y0 U Y1 V into U Y0 V Y1.
                  word = ((word >> 8) & 0x00FF00FF) | ((word << 8) & 0xFF00FF00);
               }
               ASSERT_EQ(out.Get32(i, y), word)
                  << SVGA3dUtil_FormatName(packed) << " from "
                  << SVGA3dUtil_FormatName(planar->view.format) << " at " << i
                  << "," << y;
            }
         }
         /* Back: the luma whole, the chroma of each pair's second row. */
         ExactImage again(planar->view.format, W, H);
         // Exact equality is possible because both rows of a pair received the same chroma on the
         // way out, so taking it from one of them loses nothing.
         SVGA3dSurface_CopyBoxConvert(&out.view, &again.view, &whole);
         ExpectSameBytes(again, *planar);
      }
   }

   /* The odd row's chroma wins when the two rows differ. */
   ExactImage yuy2(SVGA3D_YUY2, 2, 2);
   yuy2.Put32(0, 0, Yuy2Word(1, 2, 3, 4));
   yuy2.Put32(0, 1, Yuy2Word(5, 6, 7, 8));
   ExactImage to(SVGA3D_NV12, 2, 2);
   SurfaceCopyBox two = CopyBox(0, 0, 2, 2, 0, 0);
   SVGA3dSurface_CopyBoxConvert(&yuy2.view, &to.view, &two);
   // Luma 1, 3, 5, 7 comes first, then U 6 and V 8 from the second row; the first row's 2 and 4
   // are dropped.
   const uint8 expected[] = { 1, 3, 5, 7, 6, 8 };
   EXPECT_EQ(std::memcmp(to.view.data, expected, 6), 0);

   /* A box at odd coordinates is widened to whole 2x2 blocks. */
   ExactImage wide(SVGA3D_YUY2, 4, 4);
   // The request is the single texel (1, 1), but chroma is shared by 2x2 texels, so columns and
   // rows 0 and 1 are written.
   SurfaceCopyBox odd = CopyBox(1, 1, 1, 1, 1, 1);
   SVGA3dSurface_CopyBoxConvert(&nv12.view, &wide.view, &odd);
   EXPECT_EQ(wide.Get32(0, 0),
             Yuy2Word(*nv12.At(0, 0, 1), Nv12Chroma(nv12, 0, 0)[0],
                      *nv12.At(1, 0, 1), Nv12Chroma(nv12, 0, 0)[1]));
   // Widening stops at the block: columns 2 and 3 stay 0.
   EXPECT_EQ(wide.Get32(1, 0), 0u);
}


TEST(SVGA3dConvert, PackedSwapAndPlanarCopies)
{
   ExactImage yuy2(SVGA3D_YUY2, 6, 2);
   yuy2.Fill(11);
   ExactImage uyvy(SVGA3D_UYVY, 6, 2);
   /* Widened from x 3, w 2 to the pairs at 2 and 4. */
   SurfaceCopyBox box = CopyBox(3, 1, 2, 1, 3, 0);
   SVGA3dSurface_CopyBoxConvert(&yuy2.view, &uyvy.view, &box);
   // Words 1 and 2 of row 1 hold columns 2 to 5 and must be swapped copies; word 0 and the whole
   // of row 0 must stay 0.
   for (uint32 i = 0; i < 3; i++) {
      uint32 p = yuy2.Get32(i, 0);
      uint32 swapped = ((p >> 8) & 0x00FF00FF) | ((p << 8) & 0xFF00FF00);
      EXPECT_EQ(uyvy.Get32(i, 1), i == 0 ? 0u : swapped) << i;
      EXPECT_EQ(uyvy.Get32(i, 0), 0u);
   }

   /* NV12 to NV12: luma box and chroma pairs of the touched rows. */
   ExactImage src(SVGA3D_NV12, 8, 8);
   src.Fill(12);
   ExactImage dst(SVGA3D_NV12, 8, 8);
   // Destination columns 4 to 7 and rows 2 to 5 come from source columns 2 to 5 and rows 4 to 7.
   SurfaceCopyBox part = CopyBox(4, 2, 4, 4, 2, 4);
   SVGA3dSurface_CopyBoxConvert(&src.view, &dst.view, &part);
   for (uint32 y = 0; y < 8; y++) {
      for (uint32 x = 0; x < 8; x++) {
         bool inside = x >= 4 && y >= 2 && y < 6;
         EXPECT_EQ(*dst.At(x, y, 1), inside ? *src.At(x - 2, y + 2, 1) : 0);
      }
   }
   for (uint32 r = 0; r < 4; r++) {
      for (uint32 c = 0; c < 4; c++) {
         // Halving the luma box gives destination chroma columns 2 and 3 and rows 1 and 2, taken
         // one column to the left and one row further down in the source.
         bool inside = c >= 2 && r >= 1 && r < 3;
         EXPECT_EQ(Nv12Chroma(dst, c, r)[1],
                   inside ? Nv12Chroma(src, c - 1, r + 1)[1] : 0);
      }
   }
}


TEST(SVGA3dConvert, BlockCopies)
{
   /* Whole 4x4 blocks: x 5 and w 2 touch block column 1 only. */
   ExactImage src(SVGA3D_BC1_UNORM, 12, 8);
   src.Fill(13);
   ExactImage dst(SVGA3D_BC1_UNORM_SRGB, 10, 8);
   // Source x 9 and y 1 lie in block (2, 0), destination x 5 and y 4 in block (1, 1). The larger x
   // phase is 1, so (1 + 2 + 3) / 4 = 1 block is copied per row.
   SurfaceCopyBox box = CopyBox(5, 4, 2, 3, 9, 1);
   SVGA3dSurface_CopyBoxConvert(&src.view, &dst.view, &box);
   for (uint32 by = 0; by < 2; by++) {
      for (uint32 bx = 0; bx < 3; bx++) {
         bool inside = bx == 1 && by == 1;
         // For compressed formats the coordinates count blocks of 8 bytes, so the 10-wide
         // destination still has a third, partial column to check.
         const uint8 *got = dst.At(bx, by, 8);
         if (inside) {
            EXPECT_EQ(std::memcmp(got, src.At(2, 0, 8), 8), 0);
         } else {
            EXPECT_EQ(std::memcmp(got, std::vector<uint8>(8, 0).data(), 8), 0)
               << bx << "," << by;
         }
      }
   }

   struct Case {
      uint32 a, b;
      bool compatible;
   } const cases[] = {
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UINT, true },
      { SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_SNORM, true },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM_SRGB, false },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_B8G8R8A8_UNORM, false },
      { SVGA3D_R32_FLOAT, SVGA3D_R32_UINT, false },
      /* Only the slots the destination uses must agree. */
      { SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, false },
      { SVGA3D_A8R8G8B8, SVGA3D_X8R8G8B8, true },
      { SVGA3D_BC1_UNORM, SVGA3D_BC1_TYPELESS, true },
      { SVGA3D_BC1_UNORM, SVGA3D_DXT1, false },
      { SVGA3D_BC4_UNORM, SVGA3D_BC4_SNORM, true },
      { SVGA3D_BC4_UNORM, SVGA3D_ATI1, false },
      { SVGA3D_DXT1, SVGA3D_DXT1, true },
      { SVGA3D_BC1_UNORM, SVGA3D_R16G16B16A16_UINT, false },
      { SVGA3D_NV12, SVGA3D_NV12, false },
      { SVGA3D_YUY2, SVGA3D_YUY2, true },
   };
   // Compatibility depends on direction, as the X8R8G8B8 and A8R8G8B8 rows show, and planar NV12
   // is not block compatible even with itself. The double negation reduces the result to 0 or 1
   // before it is compared with a bool.
   for (const Case &c : cases) {
      EXPECT_EQ(!!SVGA3dSurface_BlockCompatible(c.a, c.b), c.compatible)
         << SVGA3dUtil_FormatName(c.a) << ", " << SVGA3dUtil_FormatName(c.b);
   }
}


/*
 * Copies inside one image checked against the same copy from an untouched
 * snapshot into a second copy of the image.
 */
class CopyWithinImage : public ::testing::TestWithParam<uint32> {};

TEST_P(CopyWithinImage, OverlapsMoveWithoutSmearing)
{
   uint32 format = GetParam();
   const uint32 W = 16, H = 12;
   // The directions differ because an overlapping copy must run away from the texels it still has
   // to read; a fixed order would be right for some moves and smear others.
   struct Move {
      const char *name;
      SurfaceCopyBox box;
   } const moves[] = {
      { "up", CopyBox(2, 2, 10, 8, 2, 4) },
      { "down", CopyBox(2, 4, 10, 8, 2, 2) },
      { "left", CopyBox(2, 2, 10, 8, 4, 2) },
      { "right", CopyBox(4, 2, 10, 8, 2, 2) },
      { "down-right", CopyBox(4, 4, 12, 8, 2, 2) },
      { "one chroma row down", CopyBox(0, 2, 16, 8, 0, 0) },
      { "clipped", CopyBox(6, 6, 40, 40, 2, 2) },
   };
   // In the clipped move the destination leaves 16 - 6 = 10 columns and 12 - 6 = 6 rows, so
   // clipping has to happen before the overlap is handled.
   for (const Move &m : moves) {
      ExactImage image(format, W, H);
      image.Fill(14);
      ExactImage snapshot(image), expected(image);
      // Snapshot and expected are separate images, so this copy cannot overwrite its own source
      // and gives the right answer in whatever order it runs.
      SVGA3dSurface_CopyBoxConvert(&snapshot.view, &expected.view, &m.box);
      SVGA3dSurface_CopyBoxWithinImage(&image.view, &m.box);
      SCOPED_TRACE(m.name);
      ExpectSameBytes(image, expected);
   }
}

INSTANTIATE_TEST_SUITE_P(Formats, CopyWithinImage,
                         ::testing::Values(SVGA3D_X8R8G8B8, SVGA3D_R5G6B5,
                                           SVGA3D_NV12, SVGA3D_YV12,
                                           SVGA3D_DXT1, SVGA3D_YUY2),
                         [](const ::testing::TestParamInfo<uint32> &info) {
                            // Skips the 7 characters of "SVGA3D_". The remainder has just letters,
                            // digits and underscores and is unique per format, as test names must
                            // be.
                            return std::string(
                               SVGA3dUtil_FormatName(info.param) + 7);
                         });


TEST(SVGA3dConvert, CopyWithinImageAcrossSlices)
{
   ExactImage image(SVGA3D_R8_UINT, 4, 2, 4);
   image.Fill(15);
   // The boxes move slices deeper, then shallower, then shift columns within each slice. Moving
   // deeper from slice 0 first would overwrite slice 1 before it is read, and slice 0 would spread
   // through the image.
   for (SurfaceCopyBox box : { SurfaceCopyBox{ 0, 0, 1, 4, 2, 3, 0, 0, 0 },
                               SurfaceCopyBox{ 0, 0, 0, 4, 2, 3, 0, 0, 1 },
                               SurfaceCopyBox{ 1, 0, 0, 3, 2, 4, 0, 0, 0 } }) {
      ExactImage fresh(SVGA3D_R8_UINT, 4, 2, 4);
      fresh.Fill(15);
      ExactImage snapshot(fresh), expected(fresh);
      SVGA3dSurface_CopyBoxConvert(&snapshot.view, &expected.view, &box);
      SVGA3dSurface_CopyBoxWithinImage(&fresh.view, &box);
      ExpectSameBytes(fresh, expected);
   }
}


TEST(SVGA3dConvert, CanConvert)
{
   // "typed" is the stricter answer: UINT to SINT, or UINT to UNORM, is accepted by format but
   // refused when the kind of number must match. A typeless side passes both, and a buffer pairs
   // with nothing but another buffer.
   struct Case {
      uint32 src, dst;
      bool formats, typed;
   } const cases[] = {
      { SVGA3D_BUFFER, SVGA3D_R8_UINT, false, false },
      { SVGA3D_R8_UINT, SVGA3D_BUFFER, false, false },
      { SVGA3D_BUFFER, SVGA3D_BUFFER, true, true },
      { SVGA3D_BC1_UNORM, SVGA3D_BC1_UNORM_SRGB, true, true },
      { SVGA3D_BC1_UNORM, SVGA3D_DXT1, false, false },
      { SVGA3D_BC1_UNORM, SVGA3D_R8G8B8A8_UNORM, false, false },
      { SVGA3D_R8G8B8A8_UINT, SVGA3D_R8G8B8A8_SINT, true, false },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_SNORM, true, true },
      { SVGA3D_R8G8B8A8_UINT, SVGA3D_R8G8B8A8_UNORM, true, false },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UINT, true, false },
      { SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_SINT, true, true },
      { SVGA3D_R16_UINT, SVGA3D_R32_UINT, true, true },
      { SVGA3D_D16_UNORM, SVGA3D_R16_UNORM, true, false },
      { SVGA3D_R32_FLOAT, SVGA3D_R16_FLOAT, true, true },
      { SVGA3D_YUY2, SVGA3D_X8R8G8B8, true, true },
      { SVGA3D_P8, SVGA3D_X8R8G8B8, false, false },
      { SVGA3D_R9G9B9E5_SHAREDEXP, SVGA3D_R32G32B32_FLOAT, false, false },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::string(SVGA3dUtil_FormatName(c.src)) + " to " +
                   SVGA3dUtil_FormatName(c.dst));
      EXPECT_EQ(!!SVGA3dSurface_CanConvertFormats(c.src, c.dst), c.formats);
      EXPECT_EQ(!!SVGA3dSurface_CanConvertTyped(c.src, c.dst), c.typed);
   }
}


/* Callers rely on it: every pair the engine says it converts, it converts. */
TEST(SVGA3dConvert, EveryAcceptedPairConverts)
{
   // Counted so that a predicate refusing nearly everything cannot make the loops below pass
   // without converting anything.
   uint32 accepted = 0;
   for (uint32 s = 0; s < SVGA3D_FORMAT_COUNT; s++) {
      ExactImage src(s, 8, 8);
      src.Fill(s);
      for (uint32 d = 0; d < SVGA3D_FORMAT_COUNT; d++) {
         if (!SVGA3dSurface_CanConvertFormats(s, d)) {
            continue;
         }
         accepted++;
         ExactImage dst(d, 8, 8);
         // The second box starts at odd coordinates on both sides, which reaches paths that a
         // whole, aligned copy would miss. Both boxes fit the 8x8 images.
         SurfaceCopyBox boxes[] = { CopyBox(0, 0, 8, 8, 0, 0),
                                    CopyBox(1, 3, 5, 4, 3, 1) };
         // No contents are compared: an unsupported format ends the process, as the death test
         // below relies on, so returning at all is the result wanted here.
         SVGA3dSurface_CopyBoxListConvert(&src.view, &dst.view, boxes, 2);
      }
   }
   EXPECT_GT(accepted, 2000u);
}


TEST(SVGA3dConvertDeathTest, FormatsThePixelAccessCannotRead)
{
   struct Case {
      uint32 src, dst;
      const char *message;
   } const cases[] = {
      { SVGA3D_BC1_UNORM, SVGA3D_R8G8B8A8_UNORM,
        "SDraw: SDraw_Get: format SVGA3D_BC1_UNORM not supported" },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_BC7_UNORM,
        "SDraw: SDraw_Put: format SVGA3D_BC7_UNORM not supported" },
      { SVGA3D_P8, SVGA3D_R8G8B8A8_UNORM,
        "SDraw: SDraw_GetRaw: format SVGA3D_P8 not supported" },
   };
   // An unreadable source is reported by a Get function and an unwritable destination by
   // SDraw_Put, so the text also shows which side failed.
   for (const Case &c : cases) {
      ExactImage src(c.src, 4, 4), dst(c.dst, 4, 4);
      SurfaceCopyBox box = CopyBox(0, 0, 4, 4, 0, 0);
      // EXPECT_DEATH runs the copy in a child process and searches its error output for the
      // message as a regular expression, so this process goes on to the next case.
      EXPECT_DEATH(SVGA3dSurface_CopyBoxConvert(&src.view, &dst.view, &box),
                   c.message);
   }
}


/* The texel-by-texel reference of the slow paths, through SDraw. */
static void
CopyThroughSDraw(const ExactImage &src, ExactImage *dst, const SurfaceCopyBox &b)
{
   // There is no clipping here, and slice 0 is used on both sides; the box has to lie inside both
   // images.
   for (uint32 r = 0; r < b.h; r++) {
      for (uint32 c = 0; c < b.w; c++) {
         float colour[4];
         SDraw_Get(&src.view, b.srcx + c, b.srcy + r, 0, colour);
         SDraw_Put(&dst->view, b.x + c, b.y + r, 0, colour);
      }
   }
}


TEST(SVGA3dConvert, SlowPathsConvertThroughTheFloatColour)
{
   /* 8-bit UNORM to 16-bit UNORM replicates the byte. */
   ExactImage rgba(SVGA3D_R8G8B8A8_UNORM, 2, 1), wide(SVGA3D_R16G16B16A16_UNORM, 2, 1);
   rgba.Put32(1, 0, 0x400080FFu);
   SurfaceCopyBox one = CopyBox(0, 0, 1, 1, 1, 0);
   SVGA3dSurface_CopyBoxConvert(&rgba.view, &wide.view, &one);
   // Repeating a byte is multiplying by 257: 0x80 becomes 0x8080. The source word holds red in its
   // lowest byte, so the order is 0xFF, 0x80, 0x00, 0x40.
   const uint16 expected[4] = { 0xFFFF, 0x8080, 0x0000, 0x4040 };
   EXPECT_EQ(std::memcmp(wide.At(0, 0, 8), expected, 8), 0);

   /* YUY2 at an odd source x, and YV12 boxes short of the whole image. */
   struct Case {
      uint32 src;
      SurfaceCopyBox box;
   } const cases[] = {
      { SVGA3D_YUY2, CopyBox(1, 1, 5, 2, 3, 0) },
      { SVGA3D_UYVY, CopyBox(0, 0, 4, 3, 1, 1) },
      { SVGA3D_YV12, CopyBox(0, 0, 8, 4, 0, 2) },
      { SVGA3D_YV12, CopyBox(2, 1, 5, 3, 1, 1) },
   };
   // An odd source x cannot be handled in whole pairs, so here all 5 columns of the YUY2 box are
   // written, unlike the even case tested earlier. The YV12 boxes start below row 0 of the source.
   for (const Case &c : cases) {
      ExactImage src(c.src, 8, 6);
      src.Fill(c.src);
      ExactImage dst(SVGA3D_X8R8G8B8, 9, 7);
      dst.Fill(3);
      // The reference writes over the same prior contents as the converter, so texels outside the
      // box are compared too.
      ExactImage expected(dst);
      CopyThroughSDraw(src, &expected, c.box);
      SVGA3dSurface_CopyBoxConvert(&src.view, &dst.view, &c.box);
      SCOPED_TRACE(SVGA3dUtil_FormatName(c.src));
      ExpectSameBytes(dst, expected);
   }
}
