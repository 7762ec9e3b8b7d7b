/*
 * test_sndAdpcm.cpp --
 *
 *    The IMA ADPCM codec by value. Each decoder row starts from a chosen
 *    state and decodes one byte, whose samples are worked out from the
 *    codec's definition: the IMA step table below and the predictor
 *    moving by step x (2 x magnitude + 1) / 8. The rows reach every step
 *    of the table, every code, both limits of the step index and both
 *    limits of the sample. A long stream is also decoded by an
 *    independent decoder (sox, from an IMA ADPCM WAV file), which forms
 *    the step delta from the step's shifted parts and so may fall up to 3
 *    below this one per sample, never above and never further.
 */

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sndConvert.h"
#include "testFiles.h"

namespace {

/* The IMA ADPCM step sizes, as the codec defines them. */
constexpr std::array<int32, 89> kImaSteps = {
   7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
   25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
   88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
   307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
   3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
   12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};

/* The step index change of each magnitude 0-7. */
constexpr int32 kImaAdjust[8] = { -1, -1, -1, -1, 2, 4, 6, 8 };

/* The signed move of one code at a step. */
int32
Move(uint8 code, int32 step)
{
   int32 d = step * (2 * (code & 7) + 1) / 8;
   return (code & 8) != 0 ? -d : d;
}

int32 Clamp16(int32 v) { return std::clamp(v, -32768, 32767); }
int32 ClampIndex(int32 i) { return std::clamp(i, 0, 88); }

/* One byte decoded from a state: the two samples and the index after it. */
struct ByteRow {
   std::string name;
   int16 predictor;
   uint8 index;
   uint8 byte;
   int32 first, second;
   uint8 indexAfter;
};

void
RunByteRows(const std::vector<ByteRow> &rows)
{
   for (const ByteRow &r : rows) {
      SCOPED_TRACE(testing::Message() << r.name << ": predictor " << r.predictor << ", index "
                                      << (int)r.index << ", byte 0x" << std::hex << (int)r.byte);
      SndConvertAdpcmState state = { r.predictor, r.index };
      int16 out[2] = { 0x5555, 0x5555 };
      SndConvert_AdpcmDecode(out, &r.byte, 1, 1, &state);
      EXPECT_EQ(out[0], r.first);
      EXPECT_EQ(out[1], r.second);
      EXPECT_EQ(state.predictor, r.second);
      EXPECT_EQ(state.stepIndex, r.indexAfter);
   }
}

} // namespace


/*
 * Every step of the table: from index i the low code 7 (or 15, every
 * other row) moves by 15/8 of step i, and the high code 0 by 1/8 of the
 * step eight further up, after which the index is one below that.
 */
TEST(SndAdpcmDecode, EveryStepOfTheTable)
{
   std::vector<ByteRow> rows;
   for (int32 i = 0; i < 89; i++) {
      uint8 low = i % 2 == 0 ? 0x7 : 0xF;
      int32 up = ClampIndex(i + 8);
      int32 first = Clamp16(Move(low, kImaSteps[i]));
      int32 second = Clamp16(first + kImaSteps[up] / 8);
      rows.push_back({ "step " + std::to_string(i), 0, (uint8)i, low, first, second,
                       (uint8)ClampIndex(up - 1) });
   }
   ASSERT_EQ(rows.size(), 89u);
   RunByteRows(rows);
}


/*
 * Every code in the low nibble from predictor 1000 at index 40 (step
 * 337): the magnitude's move and the index change, seen through the high
 * code 0 that follows (1/8 of the new step, one index down).
 */
TEST(SndAdpcmDecode, EveryCode)
{
   std::vector<ByteRow> rows;
   for (uint8 code = 0; code < 16; code++) {
      int32 next = ClampIndex(40 + kImaAdjust[code & 7]);
      int32 first = 1000 + Move(code, 337);
      /* Written out for the first codes: 0 moves 337 / 8 = 42, 7 moves 15 x 337 / 8 = 631. */
      if (code == 0) {
         EXPECT_EQ(first, 1042);
      } else if (code == 7) {
         EXPECT_EQ(first, 1631);
      } else if (code == 15) {
         EXPECT_EQ(first, 369);
      }
      rows.push_back({ "code " + std::to_string(code), 1000, 40, code, first,
                       first + kImaSteps[next] / 8, (uint8)ClampIndex(next - 1) });
   }
   /* The same codes in the high nibble, after a low code 0 from index 41 (step 371). */
   for (uint8 code = 0; code < 16; code++) {
      int32 first = 1000 + 371 / 8;
      int32 second = first + Move(code, kImaSteps[40]);
      rows.push_back({ "high code " + std::to_string(code), 1000, 41, (uint8)(code << 4),
                       first, second, (uint8)ClampIndex(40 + kImaAdjust[code & 7]) });
   }
   RunByteRows(rows);
}


/* The index stops at 0 and 88, the sample at -32768 and 32767. */
TEST(SndAdpcmDecode, LimitsOfTheIndexAndTheSample)
{
   RunByteRows({
      /* 7 / 8 is 0: the predictor stays, the index cannot go below 0. */
      { "index 0, codes 0 and 3", 0, 0, 0x30, 0, 7 * 7 / 8, 0 },
      { "index 1 to 0 to 0", -5, 1, 0x11, -5 + 8 * 3 / 8, -5 + 8 * 3 / 8 + 7 * 3 / 8, 0 },
      { "index 0, codes 8 and 11", 100, 0, 0xB8, 100, 100 - 7 * 7 / 8, 0 },
      /* 15 x 32767 / 8 = 61438 from 0 passes the top. */
      { "index 88, codes 7 and 7", 0, 88, 0x77, 32767, 32767, 88 },
      { "index 87 to 88 to 88", 0, 87, 0x74, 32767 /* 9 x 29794 / 8 */, 32767, 88 },
      { "index 88, codes 15 and 15", 0, 88, 0xFF, -32768, -32768, 88 },
      { "index 81, codes 12 and 13", 0, 81, 0xDC, -9 * 16818 / 8, -32768, 87 },
      /* From the top of the range down, and back up from the bottom by one move. */
      { "32767, code 8 at index 0", 32767, 0, 0x08, 32767, 32767, 0 },
      { "32767, code 9 then 1", 32767, 0, 0x19, 32767 - 3 * 7 / 8, 32767, 0 },
      { "-32768, code 1 then 9", -32768, 0, 0x91, -32768 + 3 * 7 / 8, -32768, 0 },
      { "-32768, code 0", -32768, 88, 0x00, -32768 + 32767 / 8, -32768 + 32767 / 8 + 29794 / 8,
        86 },
   });
}


/*
 * The encoder picks the magnitude 4 x |diff| / step (at most 7) with the
 * sign of the difference: from predictor 0 at index 40 (step 337) a
 * sample of m x 337 / 4 gives magnitude m, one below it m - 1.
 */
TEST(SndAdpcmEncode, EveryCode)
{
   for (int32 m = 0; m < 8; m++) {
      for (int32 sign : { 1, -1 }) {
         int32 at = (m * 337 + 3) / 4;   /* the least difference of magnitude m */
         for (int32 diff : { at, at - 1 }) {
            if (diff < 0 || (m == 0 && diff != 0)) {
               continue;
            }
            int32 want = std::min(7, 4 * diff / 337);
            if (diff == at) {
               EXPECT_EQ(want, m);
            }
            int16 sample = (int16)(sign * diff);
            uint8 code = 0xEE;
            SndConvertAdpcmState state = { 0, 40 };
            SndConvert_AdpcmEncode(&code, &sample, 1, 1, &state);
            uint8 nibble = (uint8)(want | (sign < 0 && diff != 0 ? 8 : 0));
            SCOPED_TRACE(testing::Message() << "sample " << sample);
            EXPECT_EQ(code, nibble);
            EXPECT_EQ(state.predictor, Move(nibble, 337));
            EXPECT_EQ(state.stepIndex, ClampIndex(40 + kImaAdjust[want]));
         }
      }
   }
   /* A difference far past 7 steps still gives 7; the second code goes to the high nibble. */
   const int16 far[2] = { 30000, -30000 };
   uint8 codes = 0;
   SndConvertAdpcmState state = { 0, 40 };
   SndConvert_AdpcmEncode(&codes, far, 1, 2, &state);
   EXPECT_EQ(codes, 0xF7);
}


namespace {

void
PutLE(std::string &s, uint32 v, int bytes)
{
   for (int i = 0; i < bytes; i++) {
      s += (char)(v >> (8 * i));
   }
}

} // namespace


/*
 * Blocks of an IMA ADPCM WAV file, each from its own header state
 * (index 0, 30, 60 and 88), decoded by sox and by this decoder: both walk
 * the same index, so every sample's move agrees in sign and this one's is
 * 0 to 3 larger, as the rounding of the two forms allows.
 */
TEST(SndAdpcmDecode, AgreesWithAnIndependentDecoder)
{
   if (access("/usr/bin/sox", X_OK) != 0) {
      GTEST_SKIP() << "sox is not installed";
   }
   const uint32 blockBytes = 4 + 256, blockSamples = 1 + 2 * 256;
   const uint8 headerIndex[] = { 0, 30, 60, 88 };
   std::string data;
   std::vector<std::vector<uint8>> codes;
   std::vector<bool> visited(89, false);
   for (uint8 start : headerIndex) {
      PutLE(data, 0, 2);   /* predictor */
      data += (char)start;
      data += (char)0;
      std::vector<uint8> block(256);
      /*
       * The index sweeps up to 88 and down to 0 again: magnitudes 4-7 up
       * (only 4 above index 40), 0-3 down, every index on the way down.
       * Each sign is the opposite of the predictor's (a rough one of the
       * test's own), so that no move passes a limit.
       */
      double p = 0;
      int32 index = start;
      bool up = start < 88;
      for (uint32 i = 0; i < 512; i++) {
         uint8 m = (uint8)(up ? (index < 40 ? 4 + i % 4 : 4) : i % 4);
         uint8 code = (uint8)(m | (p > 0 ? 8 : 0));
         visited[index] = true;
         p += Move(code, kImaSteps[index]);
         index = ClampIndex(index + kImaAdjust[m]);
         up = index == 88 ? false : index == 0 ? true : up;
         block[i / 2] |= i % 2 == 0 ? code : (uint8)(code << 4);
      }
      data.append(block.begin(), block.end());
      codes.push_back(block);
   }
   EXPECT_EQ(std::count(visited.begin(), visited.end(), true), 89);

   std::string wav = "RIFF";
   std::string body = "WAVEfmt ";
   PutLE(body, 20, 4);
   PutLE(body, 0x11, 2);                            /* IMA ADPCM */
   PutLE(body, 1, 2);                               /* mono */
   PutLE(body, 8000, 4);
   PutLE(body, 8000 * blockBytes / blockSamples, 4);
   PutLE(body, blockBytes, 2);
   PutLE(body, 4, 2);                               /* bits a sample */
   PutLE(body, 2, 2);
   PutLE(body, blockSamples, 2);
   body += "fact";
   PutLE(body, 4, 4);
   PutLE(body, blockSamples * 4, 4);
   body += "data";
   PutLE(body, (uint32)data.size(), 4);
   body += data;
   PutLE(wav, (uint32)body.size(), 4);
   wav += body;

   char dirTemplate[] = "/tmp/sndadpcm-XXXXXX";
   ASSERT_NE(mkdtemp(dirTemplate), nullptr);
   std::string dir = dirTemplate;
   ASSERT_TRUE(WriteFile(dir + "/stream.wav", wav));
   int status = 0;
   RunShell("/usr/bin/sox " + dir + "/stream.wav -t raw -e signed -b 16 -L " + dir +
            "/stream.raw", &status);
   std::string raw = ReadFile(dir + "/stream.raw");
   RunShell("rm -rf " + dir);
   ASSERT_EQ(status, 0);
   ASSERT_EQ(raw.size(), 2u * blockSamples * 4);

   for (uint32 b = 0; b < 4; b++) {
      SCOPED_TRACE(testing::Message() << "block from index " << (int)headerIndex[b]);
      std::vector<int16> ours(512);
      SndConvertAdpcmState state = { 0, headerIndex[b] };
      SndConvert_AdpcmDecode(ours.data(), codes[b].data(), 1, 256, &state);
      std::vector<int16> theirs(blockSamples);
      memcpy(theirs.data(), raw.data() + 2 * (size_t)blockSamples * b, 2 * blockSamples);
      ASSERT_EQ(theirs[0], 0);   /* the header's sample */
      int32 prevOurs = 0, prevTheirs = 0;
      for (uint32 i = 0; i < 512; i++) {
         int32 o = ours[i] - prevOurs, t = theirs[i + 1] - prevTheirs;
         bool negative = (codes[b][i / 2] >> (i % 2 == 0 ? 0 : 4) & 8) != 0;
         int32 slack = negative ? t - o : o - t;
         ASSERT_TRUE(ours[i] > -32768 && ours[i] < 32767) << "sample " << i << " reached a limit";
         ASSERT_TRUE(slack >= 0 && slack <= 3 && (o == 0 || (o < 0) == negative))
            << "sample " << i << ": moved " << o << " here, " << t << " in sox";
         prevOurs = ours[i];
         prevTheirs = theirs[i + 1];
      }
   }
}
