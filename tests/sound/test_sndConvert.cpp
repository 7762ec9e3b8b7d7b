/*
 * test_sndConvert.cpp --
 *
 *    Sample conversions: decibel gains, scaling and muting of every sample
 *    size against hand-computed samples, the refused sizes with their
 *    warnings, the format conversions and the ADPCM codec, whose decoder
 *    must follow the encoder's predictor exactly.
 */

#include <math.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "logCapture.h"
#include "sndConvert.h"

namespace {

/* Little buffers of one sample type, viewed as bytes. */
template <typename T>
std::vector<uint8>
Bytes(const std::vector<T> &samples)
{
   std::vector<uint8> out(samples.size() * sizeof(T));
   memcpy(out.data(), samples.data(), out.size());
   return out;
}

template <typename T>
std::vector<T>
Samples(const std::vector<uint8> &bytes)
{
   std::vector<T> out(bytes.size() / sizeof(T));
   memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
   return out;
}

/* Scales one sample on a single channel and reads it back. */
int64
ScaleOne(uint32 bits, int64 sample, double gain, Bool clamp)
{
   uint8 src[4] = {}, dst[4] = {};
   uint32 bytes = bits / 8;
   if (bits == 8) {
      src[0] = (uint8)sample;
   } else if (bits == 16) {
      int16 v = (int16)sample;
      memcpy(src, &v, 2);
   } else {
      int32 v = (int32)sample;
      memcpy(src, &v, 4);
   }
   SndConvertScaleDataInt(dst, src, bytes, 1, bits, &gain, FALSE, clamp);
   if (bits == 8) {
      return dst[0];
   }
   if (bits == 16) {
      int16 v;
      memcpy(&v, dst, 2);
      return v;
   }
   int32 v;
   memcpy(&v, dst, 4);
   return v;
}

} // namespace

TEST(SndConvert, DecibelGains)
{
   EXPECT_DOUBLE_EQ(SndConvert_DbToGain(0), 1.0);
   EXPECT_NEAR(SndConvert_DbToGain(-393216), 0.501, 0.0005);   /* -6 dB */
   EXPECT_NEAR(SndConvert_DbToGain(393216), 1.995, 0.001);     /* +6 dB */
   EXPECT_NEAR(SndConvert_DbToGain(-20 * 65536), 0.1, 1e-12);
   EXPECT_DOUBLE_EQ(SndConvert_DbToGainCapped(393216), 1.0);
   EXPECT_NEAR(SndConvert_DbToGainCapped(-393216), 0.501, 0.0005);
}

TEST(SndConvert, ScaledSamplesOfEverySize)
{
   const struct {
      uint32 bits;
      int64 sample;
      double gain;
      Bool clamp;
      int64 want;
   } cases[] = {
      /* Amplifying saturates with clamp; without it the gain is limited to 1. */
      {16, 30000, 2.0, TRUE, 32767},
      {16, 30000, 2.0, FALSE, 30000},
      {16, -30000, 2.0, TRUE, -32768},
      {16, 1000, 0.5, TRUE, 500},          /* 500.5 rounded down */
      {16, -3, 0.5, FALSE, -1},            /* -1.5 + 0.5 */
      {16, -1001, 0.5, FALSE, -500},       /* -500.5 + 0.5 */
      {16, -3, 0.75, FALSE, -2},           /* -2.25 to the nearest, not toward zero */
      {16, -1000, 0.999, FALSE, -999},     /* -999 */
      {16, -3000, 0.9999, FALSE, -3000},   /* -2999.7 */
      {8, 0, 0.5, FALSE, 64},
      {8, 255, 0.5, FALSE, 192},
      {8, 255, 2.0, TRUE, 255},
      {8, 0, 2.0, TRUE, 0},
      {8, 200, 2.0, FALSE, 200},
      {32, 0x40000000, 0.25, FALSE, 0x10000000},
      {32, 0x40000000, 4.0, TRUE, 0x7FFFFFFF},
      {32, -0x40000000, 4.0, TRUE, -0x7FFFFFFF - 1},
      {32, 0x7FFFFFFF, 1.5, FALSE, 0x7FFFFFFF},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.bits << "-bit " << c.sample << " x "
                                      << c.gain << (c.clamp ? " clamped" : ""));
      EXPECT_EQ(ScaleOne(c.bits, c.sample, c.gain, c.clamp), c.want);
   }
}

TEST(SndConvert, GainsPerChannelAndNormalisation)
{
   /* Three frames of stereo and a trailing lone sample, which takes channel 0's gain. */
   std::vector<int16> src = { 1000, 1000, -2000, -2000, 3000, 3000, 4000 };
   std::vector<uint8> in = Bytes(src), out(in.size(), 0xEE);
   double gains[2] = { 0.5, -1.0 };

   SndConvert_ScaleLimited(out.data(), in.data(), (uint32)in.size(), 2, 16, gains, FALSE);
   /* s x g + 0.5 rounded down: to the nearest, halves up, on either side of zero. */
   EXPECT_EQ(Samples<int16>(out), (std::vector<int16>{ 500, 0, -1000, 0, 1500, 0, 2000 }));
   /* The gains were normalised in place. */
   EXPECT_DOUBLE_EQ(gains[0], 0.5);
   EXPECT_DOUBLE_EQ(gains[1], 0.0);

   /* Above 1: limited without clamp, kept with it. */
   double loud[2] = { 3.0, 3.0 };
   SndConvert_ScaleLimited(out.data(), in.data(), (uint32)in.size(), 2, 16, loud, FALSE);
   EXPECT_DOUBLE_EQ(loud[0], 1.0);
   loud[0] = loud[1] = 3.0;
   SndConvert_ScaleClamped(out.data(), in.data(), (uint32)in.size(), 2, 16, loud, FALSE);
   EXPECT_DOUBLE_EQ(loud[0], 3.0);
   EXPECT_EQ(Samples<int16>(out), (std::vector<int16>{ 3000, 3000, -6000, -6000, 9000,
                                                       9000, 12000 }));

   /* A byte that is no whole sample is copied as it is; in place works too. */
   std::vector<uint8> odd = { 0x10, 0x27, 0x7F };   /* 10000, then a lone byte */
   double half = 0.5;
   SndConvert_ScaleLimited(odd.data(), odd.data(), 3, 1, 16, &half, FALSE);
   EXPECT_EQ(odd, (std::vector<uint8>{ 0x88, 0x13, 0x7F }));   /* 5000 */
}

TEST(SndConvert, NeutralGainsCopyAndZeroGainsSilence)
{
   std::vector<uint8> in(4099);
   for (size_t i = 0; i < in.size(); i++) {
      in[i] = (uint8)(i * 37 + 11);
   }
   for (uint32 bits : { 8u, 16u, 24u, 32u, 12u }) {
      SCOPED_TRACE(bits);
      std::vector<uint8> out(in.size(), 0xEE);
      double gains[2] = { 1.0, 1.0 + 5e-9 };
      SndConvert_ScaleClamped(out.data(), in.data(), (uint32)in.size(), 2, bits, gains, FALSE);
      EXPECT_EQ(out, in);
   }
   for (uint32 bits : { 8u, 16u, 32u }) {
      std::vector<uint8> out(in.size(), 0xEE);
      double gains[2] = { 0.0, 5e-9 };
      SndConvert_ScaleLimited(out.data(), in.data(), (uint32)in.size(), 2, bits, gains, FALSE);
      EXPECT_EQ(out, std::vector<uint8>(in.size(), bits == 8 ? 128 : 0)) << bits;
   }
}

TEST(SndConvert, MutingWritesSilenceOfTheSampleSize)
{
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   const struct {
      uint32 bits;
      int fill;       /* -1: left as it was */
   } cases[] = {
      {8, 128}, {16, 0}, {24, 0}, {32, 0}, {12, -1}, {20, -1},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.bits);
      std::vector<uint8> in(96, 0x5A), out(96, 0xEE);
      double gains[2] = { 2.0, 0.5 };
      SndConvert_ScaleClamped(out.data(), in.data(), 96, 2, c.bits, gains, TRUE);
      EXPECT_EQ(out, std::vector<uint8>(96, c.fill < 0 ? 0xEE : c.fill));
   }
   EXPECT_EQ(log.Matching("SNDCONVERT: SndConvertSilenceSamples: Error unsupported format, "
                          "cannot mute volume.\n").size(), 2u);
}

TEST(SndConvert, ScalingUnsupportedSizesLeavesTheBuffer)
{
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   for (uint32 bits : { 24u, 20u, 12u }) {
      std::vector<uint8> in(48, 0x5A), out(48, 0xEE);
      double gains[2] = { 0.5, 0.5 };
      SndConvert_ScaleLimited(out.data(), in.data(), 48, 2, bits, gains, FALSE);
      EXPECT_EQ(out, std::vector<uint8>(48, 0xEE)) << bits;
   }
   EXPECT_EQ(log.Matching("SNDCONVERT: SndConvertScaleDataInt: Error unsupported format, "
                          "cannot scale PCM samples.\n").size(), 3u);
}

TEST(SndConvert, AttenuationsInDecibels)
{
   std::vector<int16> src = { 10000, 10000, 10000, -10000, -10000, -10000 };
   std::vector<uint8> in = Bytes(src), out(in.size());
   const double att[3] = { 20.0, 0.0, -20.0 };   /* a tenth, unchanged, no gain */

   SndConvert_ScaleAttenuated(out.data(), in.data(), (uint32)in.size(), 16, 3, att, 0, FALSE);
   /* A channel left unchanged keeps its negative samples too. */
   EXPECT_EQ(Samples<int16>(out), (std::vector<int16>{ 1000, 10000, 10000, -1000, -10000,
                                                       -10000 }));
   SndConvert_ScaleAttenuated(out.data(), in.data(), (uint32)in.size(), 16, 3, att, 0x2, FALSE);
   EXPECT_EQ(Samples<int16>(out), (std::vector<int16>{ 1000, 0, 10000, -1000, 0, -10000 }));
   SndConvert_ScaleAttenuated(out.data(), in.data(), (uint32)in.size(), 16, 3, att, 0, TRUE);
   EXPECT_EQ(Samples<int16>(out), std::vector<int16>(6, 0));
}

TEST(SndConvertDeathTest, ChannelCounts)
{
   uint8 buf[32] = {};
   double gains[9] = {};
   const double att[9] = {};
   EXPECT_EXIT(SndConvert_ScaleAttenuated(buf, buf, 32, 16, 9, att, 0, FALSE),
               testing::ExitedWithCode(255), "VERIFY lib/sound/sndConvert.cpp:");
   EXPECT_EXIT(SndConvert_ScaleClamped(buf, buf, 32, 0, 16, gains, FALSE),
               testing::ExitedWithCode(255), "VERIFY lib/sound/sndConvert.cpp:");
}

TEST(SndConvert, FormatConversions)
{
   const uint8 u8[] = { 0, 128, 255, 1 };
   int16 s16[4];
   SndConvert_U8ToS16(s16, u8, 4);
   EXPECT_EQ(std::vector<int16>(s16, s16 + 4), (std::vector<int16>{ -32768, 0, 32512, -32512 }));

   const int32 s32[] = { 0x12345678, -1, (int32)0x80000000, 0x0000FFFF };
   SndConvert_S32ToS16(s16, s32, 4);
   EXPECT_EQ(std::vector<int16>(s16, s16 + 4), (std::vector<int16>{ 0x1234, -1, -32768, 0 }));

   const int16 mono[] = { 7, -9, 32767 };
   int16 stereo[6];
   EXPECT_EQ(SndConvert_MonoToStereo(stereo, mono, sizeof mono), 3u);
   EXPECT_EQ(std::vector<int16>(stereo, stereo + 6),
             (std::vector<int16>{ 7, 7, -9, -9, 32767, 32767 }));

   const int16 pairs[] = { -3, 0, 3, 0, 32767, 32767, -32768, -32767, 5, 5, 1 };
   int16 down[5];
   EXPECT_EQ(SndConvert_StereoToMono(down, pairs, sizeof pairs), 5u);
   EXPECT_EQ(std::vector<int16>(down, down + 5),
             (std::vector<int16>{ -1, 1, 32767, -32767, 5 }));

   const uint8 a[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
   const uint8 b[8] = { 11, 12, 13, 14, 15, 16, 17, 18 };
   uint8 both[16];
   SndConvert_Interleave(both, a, b, 8);
   EXPECT_EQ(std::vector<uint8>(both, both + 16),
             (std::vector<uint8>{ 1, 2, 3, 4, 11, 12, 13, 14, 5, 6, 7, 8, 15, 16, 17, 18 }));
}

TEST(SndConvertAdpcm, HandComputedCodes)
{
   /*
    * From a zero state: 1000 is far off, so code 7 moves the predictor by
    * 7 x 15 / 8 = 13 and the index by 8 (step 16); 0 is then 13 below it:
    * 4 x 13 / 16 = 3 with the sign, 0xB. The first code is the low nibble.
    */
   const int16 samples[] = { 1000, 0, 5 };
   uint8 codes[2] = { 0xEE, 0xEE };
   SndConvertAdpcmState enc = {};
   SndConvert_AdpcmEncode(codes, samples, 1, 2, &enc);
   EXPECT_EQ(codes[0], 0xB7);
   EXPECT_EQ(codes[1], 0xEE);
   EXPECT_EQ(enc.predictor, -1);   /* 13 - 16 x 7 / 8 */
   EXPECT_EQ(enc.stepIndex, 7);

   /* An odd count zeroes the high nibble of its last byte. */
   SndConvertAdpcmState odd = {};
   SndConvert_AdpcmEncode(codes, samples, 1, 3, &odd);
   EXPECT_EQ(codes[1] & 0xF0, 0);

   int16 out[2];
   SndConvertAdpcmState dec = {};
   SndConvert_AdpcmDecode(out, codes, 1, 1, &dec);
   EXPECT_EQ(out[0], 13);
   EXPECT_EQ(out[1], -1);
   EXPECT_EQ(dec.stepIndex, 7);
}

TEST(SndConvertAdpcm, DecoderFollowsTheEncodersPredictor)
{
   /* A loud chirp in both channels of a stereo buffer, with a full-scale square at the end. */
   const uint32 frames = 4001;
   std::vector<int16> stereo(2 * frames);
   for (uint32 i = 0; i < frames; i++) {
      double t = i / 48000.0;
      stereo[2 * i] = (int16)(32000 * sin(2 * 3.14159265358979 * (200 + 4000 * t) * t));
      stereo[2 * i + 1] = (int16)(i > 3000 ? ((i / 7) % 2 ? 32767 : -32768) : i);
   }

   for (uint32 channel = 0; channel < 2; channel++) {
      SCOPED_TRACE(channel);
      /* The encoder's predictor after each sample, one sample per call. */
      std::vector<int16> predicted;
      std::vector<uint8> codes((frames + 1) / 2, 0);
      SndConvertAdpcmState step = {};
      for (uint32 i = 0; i < frames; i++) {
         uint8 code;
         SndConvert_AdpcmEncode(&code, &stereo[2 * i + channel], 2, 1, &step);
         predicted.push_back(step.predictor);
         codes[i / 2] |= i % 2 ? code << 4 : code;
      }

      /* One call over the strided buffer gives the same codes. */
      std::vector<uint8> whole((frames + 1) / 2, 0xEE);
      SndConvertAdpcmState enc = {};
      SndConvert_AdpcmEncode(whole.data(), &stereo[channel], 2, frames, &enc);
      EXPECT_EQ(whole, codes);
      EXPECT_EQ(enc.predictor, step.predictor);
      EXPECT_EQ(enc.stepIndex, step.stepIndex);

      /* Decoded in two calls into every other sample, with guards between. */
      std::vector<int16> decoded(2 * (frames + 1), 0x5555);
      SndConvertAdpcmState dec = {};
      uint32 firstBytes = 777;
      SndConvert_AdpcmDecode(decoded.data(), codes.data(), 2, firstBytes, &dec);
      SndConvert_AdpcmDecode(decoded.data() + 4 * firstBytes, codes.data() + firstBytes, 2,
                             (uint32)codes.size() - firstBytes, &dec);
      for (uint32 i = 0; i < frames; i++) {
         ASSERT_EQ(decoded[2 * i], predicted[i]) << "sample " << i;
         ASSERT_EQ(decoded[2 * i + 1], 0x5555) << "guard " << i;
      }
   }
}
