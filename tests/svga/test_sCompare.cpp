/*
 * Image comparison: the error measures, the difference picture, the
 * channel error, block similarity and the two pass/fail tests, with the
 * size checks that end the process.
 */

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "logCapture.h"
#include "sCompare.h"
#include "sDraw.h"
#include "sDrawTestUtil.h"

namespace {

// Checks the image comparison library against values worked out by hand or by a second formula in
// the test. Small images are made, filled from fixed seeds or set texel by texel, and changed in
// one known place, so the expected result follows from that change alone. The helpers rebuild the
// difference colour and the error of one tile independently of the calls under test, and a log
// capture supplies the lines that the pass/fail comparisons write. Calls with mismatched sizes or
// unsupported formats end the process, so they are made as death tests.
void
Randomise(TestImage &img, uint32 seed)
{
   std::mt19937 rng(seed);
   for (uint8 &b : img.bytes) {
      b = (uint8)rng();
   }
}

void
SetFloats(TestImage &img, uint32 x, uint32 y, std::initializer_list<float> values)
{
   // The number of values is taken as the texel's channel count, so it must match the format: one
   // value at x = 1 lands at byte 4, three values at x = 1 start at byte 12.
   uint32 i = 0;
   for (float v : values) {
      memcpy(img.Row(y) + 4 * ((size_t)x * values.size() + i++), &v, 4);
   }
}

/* The difference pixel by its rule, for an error e over a grey base c. */
uint32
Composed(uint32 e, uint32 c)
{
   // The heat colour runs from near white at e = 0 to red at e = 255, and is mixed 204 to 51 with
   // the base. For e = 240 and c = 0, rest is 3825, the heat is 240, 14, 43, and the pixel is 191,
   // 11, 34, which is 0x00BF0B22. Each division truncates, so the order of the steps matters.
   uint32 rest = 255 * (255 - e);
   uint32 heat[3] = { (241 * e + rest) / 256, rest / 256, (30 * e + rest) / 256 };
   uint32 pixel = 0;
   for (uint32 i = 0; i < 3; i++) {
      pixel |= (51 * c + 204 * heat[i]) / 256 << (16 - 8 * i);
   }
   return pixel;
}

// The error of the 8x8 tile whose top left corner is (x, y); the caller keeps the tile inside the
// image.
double
Tile(const TestImage &a, const TestImage &b, uint32 x, uint32 y)
{
   SCompareRect rect = { x, y, 8, 8 };
   return SCompare_RectError(a.Get(), b.Get(), &rect);
}

// Holds the log capture for as long as the object lives. Texts answers everything logged since
// then, so a later check in the same test indexes past the earlier lines.
struct Lines {
   LogCapture capture;
   // A constructor cannot use the ASSERT macros, which return from the function, so a failed
   // attach is recorded with EXPECT.
   Lines() { EXPECT_TRUE(capture.AttachAlone()); }
   std::vector<std::string> Texts()
   {
      std::vector<std::string> texts;
      for (const std::string &line : capture.Lines()) {
         // Cuts off whatever the log puts before the message. A line without "SCompare:" makes
         // substr throw, which fails the test.
         texts.push_back(line.substr(line.find("SCompare:")));
      }
      return texts;
   }
};

} // namespace


TEST(SCompare, FormatMaskTable)
{
   uint32 byUnit[9] = {};
   uint32 partial = 0;
   for (uint32 f = 0; f < SVGA3D_FORMAT_COUNT; f++) {
      const SCompareFormatMask *m = SCompare_FormatMask(f);
      ASSERT_EQ(m->format, f);
      // This also keeps the index into byUnit within its nine elements.
      ASSERT_LE(m->unitBytes, 8u);
      // Shifting a 64-bit value by 64 is undefined, so the 8-byte unit gets its full mask
      // directly. Four bytes give (1 << 32) - 1 = 0xFFFFFFFF.
      uint64 full = m->unitBytes == 8 ? ~0ull : (1ull << (8 * m->unitBytes)) - 1;
      if (m->mask != full) {
         partial++;
      } else {
         byUnit[m->unitBytes]++;
      }
   }
   // The counts by unit cover full masks only, and partial holds the rest: 75 + 23 + 31 + 12 + 13
   // = 154. A format whose unit or mask changes moves between them.
   EXPECT_EQ(byUnit[1], 75u);
   EXPECT_EQ(byUnit[2], 23u);
   EXPECT_EQ(byUnit[4], 31u);
   EXPECT_EQ(byUnit[8], 12u);
   EXPECT_EQ(partial, 13u);

   struct Row {
      uint32 format, unit;
      uint64 mask;
   } const rows[] = {
      { SVGA3D_X8R8G8B8, 4, 0xFFFFFF },
      { SVGA3D_Z_D24X8, 4, 0xFFFF00 },
      { SVGA3D_Z_DF24, 4, 0xFFFFFF00 },
      { SVGA3D_X32_G8X24_UINT, 8, 0xFFFFFFFFFF },
      { SVGA3D_X24_G8_UINT, 4, 0xFF000000 },
      { SVGA3D_D24_UNORM_S8_UINT, 1, 0xFF },
      { SVGA3D_R32G32B32A32_FLOAT, 1, 0xFF },
      { SVGA3D_R16_FLOAT, 2, 0xFFFF },
      { SVGA3D_R32G32_FLOAT, 8, ~0ull },
      { SVGA3D_R11G11B10_TYPELESS, 4, 0xFFFFFFFF },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(SVGA3dUtil_FormatName(r.format));
      EXPECT_EQ(SCompare_FormatMask(r.format)->unitBytes, r.unit);
      EXPECT_EQ(SCompare_FormatMask(r.format)->mask, r.mask);
   }
   // A number beyond the table is answered with the row of format 0.
   EXPECT_EQ(SCompare_FormatMask(999)->format, 0u);
}


TEST(SCompare, RectError)
{
   // Four texels need 16 bytes, so the pitch of 20 leaves 4 bytes of random padding in each row.
   TestImage a(SVGA3D_X8R8G8B8, 4, 3, 1, 20);
   Randomise(a, 1);
   TestImage b(a);
   EXPECT_EQ(SCompare_ImageError(a.Get(), b.Get()), 0.0);
   SCompareRect empty = { 1, 1, 0, 2 };
   // A rectangle without texels has no mean, and the answer is NaN, which compares unequal even to
   // itself; hence isnan.
   EXPECT_TRUE(std::isnan(SCompare_RectError(a.Get(), b.Get(), &empty)));

   /* The top byte is ignored; one texel off by the largest error. */
   b.SetWord(1, 1, a.Word(1, 1) ^ 0xFF000000);
   EXPECT_EQ(SCompare_ImageError(a.Get(), b.Get()), 0.0);
   a.SetWord(2, 2, 0x00000000);
   b.SetWord(2, 2, 0x00FFFFFF);
   // One of 12 texels has the full error, so the root of the mean square is 100 / sqrt(12), about
   // 28.9 percent.
   EXPECT_NEAR(SCompare_ImageError(a.Get(), b.Get()), 100.0 / std::sqrt(12.0), 1e-9);
   SCompareRect one = { 2, 2, 1, 1 };
   EXPECT_NEAR(SCompare_RectError(a.Get(), b.Get(), &one), 100.0, 1e-9);
   // Columns 0 and 1 leave out the changed texel at (2, 2) but include (1, 1), whose top byte
   // still differs.
   SCompareRect other = { 0, 0, 2, 3 };
   EXPECT_EQ(SCompare_RectError(a.Get(), b.Get(), &other), 0.0);

   /* Floats: differences relative to the larger magnitude, at least 1. */
   TestImage fa(SVGA3D_R32G32B32_FLOAT, 2, 1), fb(SVGA3D_R32G32B32_FLOAT, 2, 1);
   SetFloats(fa, 0, 0, { 0.5f, 100.0f, 0 });
   SetFloats(fb, 0, 0, { 0.25f, 50.0f, 0 });
   /* s = 255 x (0.25 + 0.5 + 0) over two texels. */
   double s = 255 * 0.75;
   EXPECT_NEAR(SCompare_ImageError(fa.Get(), fb.Get()), std::sqrt(s * s / 2) / 765 * 100,
               1e-4);
   TestImage ra(SVGA3D_R32_FLOAT, 1, 1), rb(SVGA3D_R32_FLOAT, 1, 1);
   SetFloats(ra, 0, 0, { -4.0f });
   SetFloats(rb, 0, 0, { 4.0f });
   // Opposite signs give 8 / 4 = 2, so one channel can count for more than 255; the result is 66.7
   // percent.
   EXPECT_NEAR(SCompare_ImageError(ra.Get(), rb.Get()), 2.0 * 255 / 765 * 100, 1e-4);
}


TEST(SCompare, TiledError)
{
   // The tiles step by 8, and the last one in each direction is pulled back to end at the edge. A
   // width of 20 gives columns 0, 8 and 12, and a height of 9 gives rows 0 and 1. Texels under two
   // tiles therefore count twice in the mean.
   struct Case {
      uint32 width, height;
      std::vector<std::pair<uint32, uint32>> tiles;
   } const cases[] = {
      { 12, 12, { { 0, 0 }, { 4, 0 }, { 0, 4 }, { 4, 4 } } },
      { 16, 8, { { 0, 0 }, { 8, 0 } } },
      { 20, 9, { { 0, 0 }, { 8, 0 }, { 12, 0 }, { 0, 1 }, { 8, 1 }, { 12, 1 } } },
      { 8, 17, { { 0, 0 }, { 0, 8 }, { 0, 9 } } },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
      TestImage a(SVGA3D_X8R8G8B8, c.width, c.height), b(SVGA3D_X8R8G8B8, c.width, c.height);
      Randomise(a, c.width);
      Randomise(b, c.height);
      double largest = 0, sum = 0;
      for (auto [x, y] : c.tiles) {
         double e = Tile(a, b, x, y);
         largest = std::max(largest, e);
         sum += e;
      }
      // An error is not negative, so an output that was left unwritten shows as -1.
      double maxError = -1, meanError = -1;
      SCompare_TiledError(a.Get(), b.Get(), &maxError, &meanError);
      EXPECT_DOUBLE_EQ(maxError, largest);
      EXPECT_DOUBLE_EQ(meanError, sum / c.tiles.size());
   }

   /* Below 8 in either direction: the whole-image error, twice. */
   TestImage a(SVGA3D_X8R8G8B8, 7, 100), b(SVGA3D_X8R8G8B8, 7, 100);
   Randomise(a, 3);
   Randomise(b, 4);
   double maxError = -1, meanError = -1;
   SCompare_TiledError(a.Get(), b.Get(), &maxError, &meanError);
   EXPECT_EQ(maxError, SCompare_ImageError(a.Get(), b.Get()));
   EXPECT_EQ(meanError, maxError);
}


TEST(SCompare, PSNR)
{
   TestImage one(SVGA3D_X8R8G8B8, 1, 1);
   // The measure is a base-2 logarithm, not decibels. 390150 is 6 x 255 x 255, and equal images
   // still give a finite value because 1 is added to the squared error.
   EXPECT_NEAR(SCompare_ImagePSNR(one.Get(), one.Get()), std::log2(390150.0), 1e-12);
   EXPECT_NEAR(SCompare_ImagePSNR(one.Get(), one.Get()), 18.574, 0.001);

   TestImage a(SVGA3D_X8R8G8B8, 5, 3, 1, 24);
   Randomise(a, 9);
   TestImage b(a);
   b.SetWord(4, 2, a.Word(4, 2) ^ 0xFF000000); /* the top byte is ignored */
   EXPECT_NEAR(SCompare_ImagePSNR(a.Get(), b.Get()), std::log2(390150.0 * 15), 1e-12);
   b.SetWord(0, 0, a.Word(0, 0) ^ 0x00030000); /* red off by 1 to 3 */
   // Flipping the two low bits changes red by 1 or 3 depending on the random value, so the
   // difference is read back from the images and s is 1 or 9.
   int32 diff = (int32)(a.Word(0, 0) >> 16 & 0xFF) - (int32)(b.Word(0, 0) >> 16 & 0xFF);
   double s = (double)diff * diff;
   EXPECT_NEAR(SCompare_ImagePSNR(a.Get(), b.Get()),
               -std::log2((2 * s + 1) / (390150.0 * 15)), 1e-12);

   TestImage none(SVGA3D_X8R8G8B8, 0, 4);
   // No texels means a division by zero inside the logarithm, so the result is minus infinity; it
   // is compared exactly because a difference of infinities is NaN.
   EXPECT_EQ(SCompare_ImagePSNR(none.Get(), none.Get()), -INFINITY);
}


TEST(SCompare, DiffImage)
{
   TestImage black(SVGA3D_X8R8G8B8, 4, 1);
   TestImage other(black);
   other.SetWord(1, 0, 0x0000000D); /* blue 13 off: saturated */
   other.SetWord(2, 0, 0xFF0C0000); /* red 12 off, top byte ignored */
   other.SetWord(3, 0, 0x00000001);
   TestImage out(SVGA3D_A8R8G8B8, 4, 1, 1, 32);
   // The fill makes untouched bytes visible: the top byte of each output texel has to become 0,
   // while the padding has to stay 0x77.
   std::fill(out.bytes.begin(), out.bytes.end(), 0x77);
   SCompare_MakeDiffImage(black.Get(), black.Get(), out.Get());
   for (uint32 x = 0; x < 4; x++) {
      EXPECT_EQ(out.Word(x, 0), 0x00CACACAu);
   }
   EXPECT_EQ(out.Row(0)[16], 0x77); /* the pitch's padding is left alone */
   SCompare_MakeDiffImage(black.Get(), other.Get(), out.Get());
   // Blue 13 off would be 13 x 20 = 260, which is held at 255 and gives the full heat colour.
   EXPECT_EQ(out.Word(0, 0), 0x00CACACAu);
   EXPECT_EQ(out.Word(1, 0), 0x00BF0017u);
   /* Red 12 off gives e = 240, blue 1 off e = 20, both over black. */
   EXPECT_EQ(out.Word(2, 0), Composed(240, 0));
   EXPECT_EQ(out.Word(3, 0), Composed(20, 0));
   EXPECT_EQ(Composed(240, 0), 0x00BF0B22u);

   /* The base colour is a's. */
   TestImage white(SVGA3D_X8R8G8B8, 1, 1);
   white.SetWord(0, 0, 0x00FFFFFF);
   TestImage whiteOut(SVGA3D_X8R8G8B8, 1, 1);
   SCompare_MakeDiffImage(white.Get(), white.Get(), whiteOut.Get());
   EXPECT_EQ(whiteOut.Word(0, 0), 0x00FDFDFDu);

   /* Float images go through the colour form. */
   TestImage fa(SVGA3D_R32_FLOAT, 2, 1), fb(SVGA3D_R32_FLOAT, 2, 1);
   SetFloats(fa, 0, 0, { 0.0f });
   SetFloats(fb, 0, 0, { 0.0f });
   SetFloats(fa, 1, 0, { 1.0f });
   SetFloats(fb, 1, 0, { 0.0f });
   TestImage fout(SVGA3D_X8R8G8B8, 2, 1);
   SCompare_MakeDiffImage(fa.Get(), fb.Get(), fout.Get());
   EXPECT_EQ(fout.Word(0, 0), 0x00CACACAu);
   // The single channel counts as grey, so 1.0 acts as white. Were it red alone, the green base
   // would be 0 and not 51 x 255 / 256 = 50.
   const float one3[3] = { 1, 1, 1 }, zero3[3] = { 0, 0, 0 };
   EXPECT_EQ(fout.Word(1, 0), SCompare_DiffColor(one3, zero3));
}


TEST(SCompare, DiffColor)
{
   const float black[3] = { 0, 0, 0 };
   const float nearly[3] = { 0, 0.002f, 0 };   /* e = 10.2: 10 */
   const float far[3] = { 0, 0, 0.5f };
   const float nan3[3] = { NAN, 0, 0 };
   const float white[3] = { 1, 1, 1 };
   EXPECT_EQ(SCompare_DiffColor(black, black), 0x00CACACAu);
   EXPECT_EQ(SCompare_DiffColor(black, far), 0x00BF0017u);
   EXPECT_EQ(SCompare_DiffColor(black, nan3), 0x00BF0017u);
   EXPECT_EQ(SCompare_DiffColor(white, white), 0x00FDFDFDu);
   EXPECT_EQ(SCompare_DiffColor(black, nearly), Composed(10, 0));
   /* The base keeps the low byte of 255 a, truncated: 2.0 gives 510 = 0x1FE. */
   const float two[3] = { 2.0f, 0, 0 };
   // The top byte is 0, so the shift leaves red alone: (12954 + 51816) / 256 = 253.
   EXPECT_EQ(SCompare_DiffColor(two, two) >> 16, (51u * 0xFE + 204 * 254) / 256);
}


TEST(SCompare, ChannelError)
{
   // In these rows a NaN or infinity gives no error against 0, 1 or another such value, and the
   // full error against anything else. Denormals count as 0. Clamping brings both inputs into 0 to
   // 1 first, so -3 against 0.5 is 0.5, and halving scales the range of -1 to 1 down, so -1
   // against 0 is 0.5. Without halving, -1 against 1 is held at 1.
   struct Case {
      float a, b;
      bool clamp, halve;
      float error;
   } const cases[] = {
      { NAN, 1, false, false, 0 },
      { NAN, 0.5f, false, false, 1 },
      { NAN, 0.5f, false, true, 0.5f },
      { 0, INFINITY, false, false, 0 },
      { 0.25f, -INFINITY, false, false, 1 },
      { INFINITY, -INFINITY, false, false, 0 },
      { NAN, NAN, false, false, 0 },
      { 0, 1e-40f, false, false, 0 },
      { -1e-40f, 1e-42f, false, false, 0 },
      { 0, 0.5f, false, false, 0.5f },
      { 0.5f, 0, false, false, 0.5f },
      { -1, 1, false, false, 1 },
      { -1, 1, false, true, 1 },
      { -1, 0, false, true, 0.5f },
      { -3, 0.5f, true, false, 0.5f },
      { 0.2f, 7, true, false, 0.8f },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
      SCompareChannelOptions options = { c.clamp, c.halve };
      EXPECT_FLOAT_EQ(SCompare_ChannelError(&options, c.a, c.b), c.error);
   }
}


TEST(SCompare, BlockSSIM)
{
   TestImage a(SVGA3D_X8R8G8B8, 16, 8), b(SVGA3D_X8R8G8B8, 16, 8);
   Randomise(a, 5);
   Randomise(b, 6);
   double minimum = -1;
   /* Smaller than one block. */
   EXPECT_EQ(SCompare_BlockSSIM(a.image.data, b.image.data, 7, 8, a.image.rowPitch, 8,
                                &minimum), 1.0);
   EXPECT_EQ(minimum, 1.0);
   EXPECT_DOUBLE_EQ(SCompare_ImageSSIM(a.Get(), a.Get(), 8, &minimum), 1.0);
   EXPECT_DOUBLE_EQ(minimum, 1.0);

   /* Black against white: C1 / (1 + C1) with the constants of the 0-255
    * range applied to luminances of 0 to 1. The second block is equal. */
   TestImage black(SVGA3D_X8R8G8B8, 16, 8), white(SVGA3D_X8R8G8B8, 16, 8);
   for (uint32 y = 0; y < 8; y++) {
      for (uint32 x = 0; x < 8; x++) {
         white.SetWord(x, y, 0x00FFFFFF);
      }
   }
   double mean = SCompare_ImageSSIM(black.Get(), white.Get(), 8, &minimum);
   // Flat blocks have no variance, so only the luminance term is left: about 0.867 for the first
   // block, and 0.933 for the mean with the equal second block.
   EXPECT_NEAR(minimum, 6.5025 / 7.5025, 1e-6);
   EXPECT_DOUBLE_EQ(mean, (minimum + 1.0) / 2);
   // The minimum is optional, and leaving it out does not change the mean.
   EXPECT_EQ(SCompare_ImageSSIM(black.Get(), white.Get(), 8, NULL), mean);

   /* Noise against other noise falls below 1 in every block. */
   mean = SCompare_ImageSSIM(a.Get(), b.Get(), 4, &minimum);
   EXPECT_LT(mean, 1.0);
   EXPECT_LE(minimum, mean);

   /* A small change drops only its own block. */
   TestImage c(a);
   c.SetWord(3, 3, a.Word(3, 3) ^ 0x00010101);
   mean = SCompare_ImageSSIM(a.Get(), c.Get(), 4, &minimum);
   EXPECT_LT(minimum, 1.0);
   // Blocks of 4 divide 16x8 into 4 x 2 = 8, and the other seven stay at exactly 1.
   EXPECT_DOUBLE_EQ(mean, (minimum + 7.0) / 8);
}


TEST(SCompare, ImagesExact)
{
   TestImage a(SVGA3D_X8R8G8B8, 3, 2, 2, 16);
   Randomise(a, 7);
   TestImage b(a);
   for (uint32 z = 0; z < 2; z++) {
      for (uint32 y = 0; y < 2; y++) {
         for (uint32 x = 0; x < 3; x++) {
            // Only the unused top byte is flipped, in every texel of both slices, so the images
            // must still count as equal.
            b.SetWord(x, y, b.Word(x, y, z) ^ 0xFF000000, z);
         }
         memset(b.Row(y, z) + 12, 0xAB, 4); /* padding is not compared */
      }
   }
   Lines lines;
   EXPECT_TRUE(SCompare_ImagesExact(a.Get(), b.Get(), TRUE));
   EXPECT_TRUE(lines.Texts().empty());

   b.SetWord(2, 1, b.Word(2, 1, 1) ^ 0x00000100, 1);
   EXPECT_FALSE(SCompare_ImagesExact(a.Get(), b.Get(), FALSE));
   EXPECT_TRUE(lines.Texts().empty());
   EXPECT_FALSE(SCompare_ImagesExact(a.Get(), b.Get(), TRUE));
   char expected[128];
   // The offset is counted from the start of the image: 32 for the slice, 16 for the row and 8 for
   // the texel, 56 in all. The words are printed whole, with the ignored top byte.
   snprintf(expected, sizeof expected,
            "SCompare:   uint32 differs at srcOffset %u: expected 0x%08X, got 0x%08X\n",
            a.image.slicePitch + 16 + 8, a.Word(2, 1, 1), b.Word(2, 1, 1));
   ASSERT_EQ(lines.Texts().size(), 1u);
   EXPECT_EQ(lines.Texts()[0], expected);

   /* The other unit sizes log their own lines. */
   TestImage f(SVGA3D_R32G32_FLOAT, 1, 1), g(SVGA3D_R32G32_FLOAT, 1, 1);
   // Byte 7 is the highest of a little-endian 64-bit unit, so the log shows 0x8000000000000000.
   g.bytes[7] = 0x80;
   TestImage p(SVGA3D_R8_UNORM, 2, 1), q(SVGA3D_R8_UNORM, 2, 1);
   q.bytes[1] = 0x5;
   TestImage s(SVGA3D_X1R5G5B5, 1, 1), t(SVGA3D_X1R5G5B5, 1, 1);
   t.bytes[1] = 0x80; /* the unused top bit */
   EXPECT_FALSE(SCompare_ImagesExact(f.Get(), g.Get(), TRUE));
   EXPECT_FALSE(SCompare_ImagesExact(p.Get(), q.Get(), TRUE));
   EXPECT_TRUE(SCompare_ImagesExact(s.Get(), t.Get(), TRUE));
   t.bytes[0] = 1;
   EXPECT_FALSE(SCompare_ImagesExact(s.Get(), t.Get(), TRUE));
   std::vector<std::string> texts = lines.Texts();
   // One line is left from the check above and three come from the failures here; the comparison
   // that passed logged nothing.
   ASSERT_EQ(texts.size(), 4u);
   EXPECT_EQ(texts[1], "SCompare:   uint64 differs at srcOffset 0: expected 0x0000000000000000, "
                       "got 0x8000000000000000\n");
   EXPECT_EQ(texts[2], "SCompare:   uint8  differs at srcOffset 1: expected 0x00, got 0x05\n");
   EXPECT_EQ(texts[3], "SCompare:   uint16 differs at srcOffset 0: expected 0x0000, got 0x8001\n");

   /* Blocks: a 5x5 BC1 image is 2x2 blocks of 8 bytes. */
   TestImage bc(SVGA3D_BC1_UNORM, 5, 5), bd(SVGA3D_BC1_UNORM, 5, 5);
   EXPECT_TRUE(SCompare_ImagesExact(bc.Get(), bd.Get(), FALSE));
   // For a block format Row counts rows of blocks, so this is the last byte of the last block: 8 +
   // 7 = 15.
   bd.Row(1)[15] = 1;
   EXPECT_FALSE(SCompare_ImagesExact(bc.Get(), bd.Get(), FALSE));
   TestImage flat(SVGA3D_X8R8G8B8, 4, 4, 0);
   // With a depth of 0 there are no slices to compare, which counts as equal.
   EXPECT_TRUE(SCompare_ImagesExact(flat.Get(), flat.Get(), TRUE));
}


TEST(SCompare, ImagesWithinTolerance)
{
   TestImage a(SVGA3D_R8G8B8A8_UNORM, 3, 2, 2);
   Randomise(a, 11);
   for (uint8 &v : a.bytes) {
      // Bytes from 28 to 227 leave room to add 26 without wrapping past 255.
      v = (uint8)(v % 200 + 28);
   }
   TestImage b(a);
   /* 25/255 is within 0.1, 26/255 is not. */
   b.Row(1, 1)[4 * 2 + 1] = (uint8)(a.Row(1, 1)[4 * 2 + 1] + 25);
   Lines lines;
   EXPECT_TRUE(SCompare_ImagesWithinTolerance(a.Get(), b.Get(), TRUE));
   b.Row(1, 1)[4 * 2 + 1] = (uint8)(a.Row(1, 1)[4 * 2 + 1] + 26);
   EXPECT_FALSE(SCompare_ImagesWithinTolerance(a.Get(), b.Get(), FALSE));
   EXPECT_TRUE(lines.Texts().empty());
   EXPECT_FALSE(SCompare_ImagesWithinTolerance(a.Get(), b.Get(), TRUE));
   std::vector<std::string> texts = lines.Texts();
   // One failing texel logs all four channels, including those within the tolerance.
   ASSERT_EQ(texts.size(), 4u);
   const char *names[4] = { "  red", "green", " blue", "alpha" };
   for (uint32 i = 0; i < 4; i++) {
      // Searching backwards from position 0 tests for a prefix. The offset names the texel, not
      // the green byte: 24 for the slice, 12 for the row and 8 for x = 2.
      EXPECT_EQ(texts[i].rfind(std::string("SCompare: (") + names[i] + ") offset=44, ", 0), 0u)
         << texts[i];
   }
   EXPECT_NE(texts[1].find("tolerance=0.100000"), std::string::npos) << texts[1];
   EXPECT_NE(texts[1].find("error=0.10196"), std::string::npos) << texts[1];

   /* Depth with stencil: the stencil never fails, the depth does. */
   TestImage d(SVGA3D_Z_D24S8, 2, 1), e(SVGA3D_Z_D24S8, 2, 1);
   d.SetWord(0, 0, 0x00000000);
   e.SetWord(0, 0, 0x000000FF);
   EXPECT_TRUE(SCompare_ImagesWithinTolerance(d.Get(), e.Get(), FALSE));
   // The depth is in the upper 24 bits, so this is 0x200000 of 0xFFFFFF, or 0.125, which is over
   // 0.1.
   e.SetWord(1, 0, 0x20000000);
   EXPECT_FALSE(SCompare_ImagesWithinTolerance(d.Get(), e.Get(), FALSE));

   /* Signed formats halve: -1 against -0.8 is 0.1. */
   TestImage sa(SVGA3D_R8G8B8A8_SNORM, 1, 1), sb(SVGA3D_R8G8B8A8_SNORM, 1, 1);
   sa.SetWord(0, 0, 0x00000081);
   // 0x81 is -127, so adding 25 gives -102, or -0.803; half of the difference is 0.098. Adding 28
   // gives -0.780 and half of that difference is 0.110.
   sb.SetWord(0, 0, 0x00000081 + 25);
   EXPECT_TRUE(SCompare_ImagesWithinTolerance(sa.Get(), sb.Get(), FALSE));
   sb.SetWord(0, 0, 0x00000081 + 28);
   EXPECT_FALSE(SCompare_ImagesWithinTolerance(sa.Get(), sb.Get(), FALSE));

   /* A typeless format is read as its stand-in: R32 as a float depth. */
   TestImage ta(SVGA3D_R32_TYPELESS, 1, 1), tb(SVGA3D_R32_TYPELESS, 1, 1);
   SetFloats(ta, 0, 0, { 0.5f });
   SetFloats(tb, 0, 0, { 0.55f });
   EXPECT_TRUE(SCompare_ImagesWithinTolerance(ta.Get(), tb.Get(), FALSE));
   SetFloats(tb, 0, 0, { 0.65f });
   EXPECT_FALSE(SCompare_ImagesWithinTolerance(ta.Get(), tb.Get(), FALSE));

   /* Buffers and formats that are not pixel formats are compared exactly. */
   TestImage ba(SVGA3D_BUFFER, 8, 1), bb(SVGA3D_BUFFER, 8, 1);
   bb.bytes[3] = 1;
   EXPECT_FALSE(SCompare_ImagesWithinTolerance(ba.Get(), bb.Get(), TRUE));
   TestImage ya(SVGA3D_YUY2, 2, 1), yb(SVGA3D_YUY2, 2, 1);
   yb.bytes[0] = 1;
   // A difference of 1 in a byte would pass under the tolerance, so this failure shows that the
   // bytes were compared exactly.
   EXPECT_FALSE(SCompare_ImagesWithinTolerance(ya.Get(), yb.Get(), TRUE));
   texts = lines.Texts();
   ASSERT_EQ(texts.size(), 6u);
   EXPECT_EQ(texts[4], "SCompare:   uint8  differs at srcOffset 3: expected 0x00, got 0x01\n");
   EXPECT_EQ(texts[5], "SCompare:   uint8  differs at srcOffset 0: expected 0x00, got 0x01\n");
}


TEST(SCompareDeathTest, SizesAndFormats)
{
   TestImage a(SVGA3D_X8R8G8B8, 8, 8), wider(SVGA3D_X8R8G8B8, 9, 8),
      deeper(SVGA3D_X8R8G8B8, 8, 8, 2);
   TestImage rgba(SVGA3D_R8G8B8A8_UNORM, 8, 8);
   SCompareRect rect = { 0, 0, 1, 1 };
   double m1, m2;
   // The line number is matched by a pattern, so edits that move the check do not break the test.
   const char *verify = "VERIFY lib/svga/sCompare.cpp:[0-9]+\n";
   const char *notImplemented = "NOT_IMPLEMENTED lib/svga/sCompare.cpp:[0-9]+\n";
   EXPECT_DEATH(SCompare_RectError(a.Get(), wider.Get(), &rect), verify);
   EXPECT_DEATH(SCompare_ImageError(a.Get(), deeper.Get()), verify);
   EXPECT_DEATH(SCompare_TiledError(a.Get(), wider.Get(), &m1, &m2), verify);
   EXPECT_DEATH(SCompare_ImagePSNR(a.Get(), wider.Get()), verify);
   // The output picture has to match in size as well as the second input.
   EXPECT_DEATH(SCompare_MakeDiffImage(a.Get(), a.Get(), wider.Get()), verify);
   EXPECT_DEATH(SCompare_MakeDiffImage(a.Get(), wider.Get(), a.Get()), verify);
   EXPECT_DEATH(SCompare_ImageSSIM(a.Get(), deeper.Get(), 8, NULL), verify);
   EXPECT_DEATH(SCompare_BlockSSIM(a.image.data, a.image.data, 8, 8, 32, 0, NULL), verify);
   // Both arguments are the same image and the sizes agree, so only the format can end the process
   // here.
   EXPECT_DEATH(SCompare_RectError(rgba.Get(), rgba.Get(), &rect), notImplemented);
   EXPECT_DEATH(SCompare_ImagePSNR(rgba.Get(), rgba.Get()), notImplemented);
   EXPECT_DEATH(SCompare_MakeDiffImage(rgba.Get(), rgba.Get(), a.Get()), notImplemented);
}
