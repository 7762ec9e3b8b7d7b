/*
 * sndAdpcm.cpp --
 *
 *    IMA ADPCM: four bits per 16-bit sample, two codes a byte, the first
 *    sample in the low nibble. Encoder and decoder form the step delta
 *    with one formula, step x (2 x magnitude + 1) / 8, so a decoder fed an
 *    encoder's output from the same starting state follows the encoder's
 *    predictor exactly.
 */

#include <string.h>

#include <algorithm>
#include <array>

#include "sndConvert.h"

namespace {

constexpr std::array<int32, 89> kAdpcmSteps = {
   7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41,
   45, 50, 55, 60, 66, 73, 80, 88, 97, 107, 118, 130, 143, 157, 173, 190,
   209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544, 598, 658, 724,
   796, 876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272,
   2499, 2749, 3024, 3327, 3660, 4026, 4428, 4871, 5358, 5894, 6484, 7132,
   7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500,
   20350, 22385, 24623, 27086, 29794, 32767,
};

constexpr int32 kAdpcmMaxIndex = (int32)kAdpcmSteps.size() - 1;

/* Step-index changes by code; the sign bit does not change them. */
constexpr std::array<int32, 16> kAdpcmIndexAdjust = {
   -1, -1, -1, -1, 2, 4, 6, 8,
   -1, -1, -1, -1, 2, 4, 6, 8,
};

constexpr uint8 ADPCM_SIGN = 8;


/* A state index out of range (a state the caller never zeroed) starts at the top step. */
int32
StateIndex(const SndConvertAdpcmState *state)
{
   return std::min<int32>(state->stepIndex, kAdpcmMaxIndex);
}


/* Moves the predictor by the code's delta and the index by its adjustment. */
void
AdpcmApply(uint8 code, int32 *predictor, int32 *index)
{
   int32 step = kAdpcmSteps[*index];
   int32 delta = step * (2 * (code & 7) + 1) / 8;

   if ((code & ADPCM_SIGN) != 0) {
      delta = -delta;
   }
   *predictor = std::clamp(*predictor + delta, -32768, 32767);
   *index = std::clamp(*index + kAdpcmIndexAdjust[code], 0, kAdpcmMaxIndex);
}

} // namespace


void
SndConvert_AdpcmEncode(uint8 *dst, const int16 *src, uint32 srcStride,
                       uint32 count, SndConvertAdpcmState *state)
{
   int32 predictor = state->predictor;
   int32 index = StateIndex(state);

   memset(dst, 0, ((size_t)count + 1) / 2);
   for (uint32 i = 0; i < count; i++) {
      int32 diff = src[(size_t)i * srcStride] - predictor;
      int32 magnitude = std::min(7, 4 * (diff < 0 ? -diff : diff) / kAdpcmSteps[index]);
      uint8 code = (uint8)(magnitude | (diff < 0 ? ADPCM_SIGN : 0));

      AdpcmApply(code, &predictor, &index);
      dst[i / 2] |= (i % 2 == 0) ? code : (uint8)(code << 4);
   }
   state->predictor = (int16)predictor;
   state->stepIndex = (uint8)index;
}


void
SndConvert_AdpcmDecode(int16 *dst, const uint8 *src, uint32 dstStride,
                       uint32 bytes, SndConvertAdpcmState *state)
{
   int32 predictor = state->predictor;
   int32 index = StateIndex(state);
   size_t out = 0;

   for (uint32 i = 0; i < bytes; i++) {
      const uint8 codes[2] = { (uint8)(src[i] & 0xF), (uint8)(src[i] >> 4) };
      for (uint8 code : codes) {
         AdpcmApply(code, &predictor, &index);
         dst[out] = (int16)predictor;
         out += dstStride;
      }
   }
   state->predictor = (int16)predictor;
   state->stepIndex = (uint8)index;
}
