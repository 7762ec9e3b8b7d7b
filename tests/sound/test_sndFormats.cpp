/*
 * test_sndFormats.cpp --
 *
 *    The sample-format conversions by value: every 8-bit sample to 16
 *    bits, the high half of 32-bit samples at the ends and across the
 *    sign, mono to stereo and stereo to mono at the ends of the range, and
 *    the 4-byte interleave, each against its closed form.
 */

#include <math.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "sndConvert.h"

TEST(SndFormats, EveryUnsignedByteToSixteenBits)
{
   uint8 in[256];
   int16 out[256];
   for (int v = 0; v < 256; v++) {
      in[v] = (uint8)v;
   }
   SndConvert_U8ToS16(out, in, 256);
   for (int v = 0; v < 256; v++) {
      EXPECT_EQ(out[v], (v - 128) * 256) << v;
   }
}


TEST(SndFormats, HighHalfOfThirtyTwoBits)
{
   const std::vector<int32> in = { INT32_MIN, INT32_MIN + 65535, INT32_MIN + 65536, -65537,
                                   -65536, -1, 0, 1, 65535, 65536, 0x12345678,
                                   INT32_MAX - 65535, INT32_MAX };
   std::vector<int16> out(in.size(), 0x5555);
   SndConvert_S32ToS16(out.data(), in.data(), (uint32)in.size());
   for (size_t i = 0; i < in.size(); i++) {
      /* The high 16 bits: the sample divided by 65536, rounded down. */
      EXPECT_EQ(out[i], (int16)floor(in[i] / 65536.0)) << in[i];
   }
}


TEST(SndFormats, ChannelCounts)
{
   const std::vector<int16> mono = { -32768, -32767, -1, 0, 1, 32766, 32767 };
   std::vector<int16> stereo(2 * mono.size() + 1, 0x5555);
   EXPECT_EQ(SndConvert_MonoToStereo(stereo.data(), mono.data(), (uint32)(2 * mono.size() + 1)),
             mono.size());
   for (size_t i = 0; i < mono.size(); i++) {
      EXPECT_EQ(stereo[2 * i], mono[i]) << i;
      EXPECT_EQ(stereo[2 * i + 1], mono[i]) << i;
   }
   EXPECT_EQ(stereo.back(), 0x5555);

   const struct {
      int16 left, right;
   } pairs[] = { { -32768, -32768 }, { -32768, 32767 }, { 32767, 32767 }, { -32768, -32767 },
                 { -3, 0 }, { 3, 0 }, { -1, 2 }, { 1, -2 }, { 0, 0 }, { 12345, -12345 },
                 { 32767, -32767 }, { 100, 101 } };
   std::vector<int16> in;
   for (const auto &p : pairs) {
      in.push_back(p.left);
      in.push_back(p.right);
   }
   in.push_back(7);   /* half a frame: not read */
   std::vector<int16> out(std::size(pairs) + 1, 0x5555);
   EXPECT_EQ(SndConvert_StereoToMono(out.data(), in.data(), (uint32)(2 * in.size())),
             std::size(pairs));
   for (size_t i = 0; i < std::size(pairs); i++) {
      /* The mean, rounded toward zero. */
      EXPECT_EQ(out[i], (int16)trunc((pairs[i].left + pairs[i].right) / 2.0))
         << pairs[i].left << " " << pairs[i].right;
   }
   EXPECT_EQ(out.back(), 0x5555);
}


TEST(SndFormats, InterleaveOfFourByteUnits)
{
   std::vector<uint8> a(12), b(12);
   for (int i = 0; i < 12; i++) {
      a[i] = (uint8)(i + 1);
      b[i] = (uint8)(0xA0 + i);
   }
   /* Eleven bytes: two whole units of each, the rest left alone. */
   std::vector<uint8> out(24, 0xEE);
   SndConvert_Interleave(out.data(), a.data(), b.data(), 11);
   for (int i = 0; i < 24; i++) {
      int unit = i / 4, at = i % 4;
      uint8 want = unit >= 4 ? 0xEE : unit % 2 == 0 ? a[4 * (unit / 2) + at] : b[4 * (unit / 2) + at];
      EXPECT_EQ(out[i], want) << i;
   }
}
