/*
 * sndConvert.cpp --
 *
 *    Volume scaling and muting of interleaved PCM, decibel gains and the
 *    small sample-format conversions. Samples are moved through memcpy, so
 *    buffers of any alignment work, and every result is formed in double
 *    and saturated to the sample's range before it is stored, so no
 *    conversion can leave that range.
 */

#include <math.h>
#include <string.h>

#include "log.h"
#include "sndConvert.h"
#include "vm_assert.h"

namespace {

/* Gains closer than this to 1 leave a channel as it is, closer to 0 silence it. */
constexpr double SNDCONVERT_GAIN_EPSILON = 1e-8;

/* One sample size that scaling supports. */
struct SampleKind {
   // Also selects the branch in LoadSample and StoreSample, where any size other than 1 or 2 is
   // handled as 4 bytes.
   uint32 bytes;
   double offset;   /* the value of silence, subtracted before scaling */
   double lo;
   double hi;
};

// 8-bit samples are unsigned around 128, the wider ones signed around 0. A double holds all these
// bounds exactly, the 32-bit ones included.
constexpr SampleKind kSample8 = { 1, 128.0, 0.0, 255.0 };
constexpr SampleKind kSample16 = { 2, 0.0, -32768.0, 32767.0 };
constexpr SampleKind kSample32 = { 4, 0.0, -2147483648.0, 2147483647.0 };


const SampleKind *
ScalableKind(uint32 sampleBits)
{
   switch (sampleBits) {
   case 8:
      return &kSample8;
   case 16:
      return &kSample16;
   case 32:
      return &kSample32;
   // 24-bit samples end up here: they can be silenced or copied, but not scaled.
   default:
      return NULL;
   }
}


double
LoadSample(const SampleKind &kind, const uint8 *p)
{
   switch (kind.bytes) {
   case 1:
      return *p;
   case 2: {
      int16 v;
      memcpy(&v, p, sizeof v);
      return v;
   }
   default: {
      int32 v;
      memcpy(&v, p, sizeof v);
      return v;
   }
   }
}


// The floor completes the rounding begun by the 0.5 that ScaleSamples adds, so 2.5 becomes 3 and
// -2.5 becomes -2. Saturation must come before the casts, since converting an out-of-range double
// to an integer is undefined.
void
StoreSample(const SampleKind &kind, uint8 *p, double value)
{
   value = floor(value);
   value = value < kind.lo ? kind.lo : value > kind.hi ? kind.hi : value;
   switch (kind.bytes) {
   case 1:
      *p = (uint8)value;
      break;
   case 2: {
      int16 v = (int16)value;
      memcpy(p, &v, sizeof v);
      break;
   }
   default: {
      int32 v = (int32)value;
      memcpy(p, &v, sizeof v);
      break;
   }
   }
}


/*
 * Writes the silence of the sample size over bytes of dst. Sizes without
 * a silence value are left alone with a warning; 24-bit samples are
 * signed, so zeros silence them as they do 16- and 32-bit ones.
 */
void
SndConvertSilenceSamples(void *dst, uint32 bytes, uint32 sampleBits)
{
   switch (sampleBits) {
   case 8:
      memset(dst, 128, bytes);
      break;
   case 16:
   case 24:
   case 32:
      memset(dst, 0, bytes);
      break;
   default:
      Log_Warning("SNDCONVERT: %s: Error unsupported format, cannot mute volume.\n",
                  __func__);
      break;
   }
}


// Samples are interleaved, so i % channels picks the gain and src must start at channel 0. An
// 8-bit 192 at gain 0.5 gives 64 * 0.5 + 0.5 + 128 = 160.5, stored as 160. Each sample is read
// before its place is written, so dst may equal src.
void
ScaleSamples(const SampleKind &kind, uint8 *dst, const uint8 *src,
             uint32 bytes, uint32 channels, const double *gains)
{
   uint32 count = bytes / kind.bytes;

   for (uint32 i = 0; i < count; i++) {
      size_t at = (size_t)i * kind.bytes;
      double s = LoadSample(kind, src + at);
      StoreSample(kind, dst + at,
                  (s - kind.offset) * gains[i % channels] + 0.5 + kind.offset);
   }
   // Bytes that do not fill a sample are copied unscaled: 7 bytes of 16-bit data are 3 samples and
   // 1 copied byte.
   size_t done = (size_t)count * kind.bytes;
   memmove(dst + done, src + done, bytes - done);
}

} // namespace


// Tries the cheap cases first: mute, then a plain copy, then silence. The sample size is checked
// only after these, so neutral gains copy data of any size, while an unsupported size that needs
// scaling leaves dst untouched. The caller's gains array is adjusted in place.
void
SndConvertScaleDataInt(void *dst, const void *src, uint32 bytes, uint32 channels,
                       uint32 sampleBits, double *gains, Bool mute, Bool clamp)
{
   // Zero channels would make i % channels in ScaleSamples a division by zero.
   VERIFY(channels >= 1 && channels <= SNDCONVERT_MAX_CHANNELS);

   if (mute) {
      SndConvertSilenceSamples(dst, bytes, sampleBits);
      return;
   }

   bool allNeutral = true;
   bool allSilent = true;
   for (uint32 c = 0; c < channels; c++) {
      if (gains[c] < 0.0) {
         // Negative gains become silence rather than inverting the wave.
         gains[c] = 0.0;
      } else if (!clamp && gains[c] > 1.0) {
         gains[c] = 1.0;
      }
      allNeutral = allNeutral && fabs(gains[c] - 1.0) <= SNDCONVERT_GAIN_EPSILON;
      allSilent = allSilent && fabs(gains[c]) <= SNDCONVERT_GAIN_EPSILON;
   }

   if (allNeutral) {
      memmove(dst, src, bytes);
      return;
   }
   if (allSilent) {
      SndConvertSilenceSamples(dst, bytes, sampleBits);
      return;
   }

   const SampleKind *kind = ScalableKind(sampleBits);
   if (kind == NULL) {
      Log_Warning("SNDCONVERT: %s: Error unsupported format, cannot scale PCM samples.\n",
                  __func__);
      return;
   }
   ScaleSamples(*kind, (uint8 *)dst, (const uint8 *)src, bytes, channels, gains);
}


void
SndConvert_ScaleClamped(void *dst, const void *src, uint32 bytes, uint32 channels,
                        uint32 sampleBits, double *gains, Bool mute)
{
   SndConvertScaleDataInt(dst, src, bytes, channels, sampleBits, gains, mute, TRUE);
}


void
SndConvert_ScaleLimited(void *dst, const void *src, uint32 bytes, uint32 channels,
                        uint32 sampleBits, double *gains, Bool mute)
{
   SndConvertScaleDataInt(dst, src, bytes, channels, sampleBits, gains, mute, FALSE);
}


// Attenuations are positive decibels: 20 gives a gain of 0.1. A negative one would amplify, but
// the limited variant caps it at 1. Bit c of mutedChannels silences channel c. Note that
// sampleBits comes before channels here, the reverse of the other scaling calls.
void
SndConvert_ScaleAttenuated(void *dst, const void *src, uint32 bytes,
                           uint32 sampleBits, uint32 channels,
                           const double *attenuationsDb, uint32 mutedChannels,
                           Bool mute)
{
   double gains[SNDCONVERT_MAX_CHANNELS];

   // Protects the local gains array, so it has to come before the loop.
   VERIFY(channels <= SNDCONVERT_MAX_CHANNELS);
   for (uint32 c = 0; c < channels; c++) {
      gains[c] = (mutedChannels & (1u << c)) != 0
                    ? 0.0 : 1.0 / pow(10.0, attenuationsDb[c] / 20.0);
   }
   SndConvert_ScaleLimited(dst, src, bytes, channels, sampleBits, gains, mute);
}


// The volume is in decibels with 16 fraction bits: 65536 is 1 dB, 0 gives a gain of 1 and
// -1310720, or -20 dB, gives 0.1.
double
SndConvert_DbToGain(int32 volume)
{
   return pow(10.0, volume / 65536.0 / 20.0);
}


double
SndConvert_DbToGainCapped(int32 volume)
{
   double gain = SndConvert_DbToGain(volume);

   return gain > 1.0 ? 1.0 : gain;
}


// Recentres around zero and widens: 0 becomes -32768, 128 becomes 0 and 255 becomes 32512. The
// output is twice as long as the input, so converting in place would overwrite samples not yet
// read.
void
SndConvert_U8ToS16(int16 *dst, const uint8 *src, uint32 count)
{
   for (uint32 i = 0; i < count; i++) {
      dst[i] = (int16)((src[i] - 128) * 256);
   }
}


void
SndConvert_S32ToS16(int16 *dst, const int32 *src, uint32 count)
{
   for (uint32 i = 0; i < count; i++) {
      // Keeps the upper half and drops the rest without rounding, so 65535 becomes 0.
      dst[i] = (int16)(src[i] >> 16);
   }
}


// bytes measures the source; dst needs room for twice the whole samples. Returns the number of
// stereo frames written, and an odd last byte is ignored.
uint32
SndConvert_MonoToStereo(int16 *dst, const int16 *src, uint32 bytes)
{
   uint32 samples = bytes / 2;

   for (uint32 i = 0; i < samples; i++) {
      dst[2 * (size_t)i] = src[i];
      dst[2 * (size_t)i + 1] = src[i];
   }
   return samples;
}


uint32
SndConvert_StereoToMono(int16 *dst, const int16 *src, uint32 bytes)
{
   uint32 frames = bytes / 4;

   for (uint32 i = 0; i < frames; i++) {
      // The sum is formed in int, so two samples of 32767 do not overflow. The division truncates
      // toward zero: -3 / 2 gives -1.
      dst[i] = (int16)((src[2 * (size_t)i] + src[2 * (size_t)i + 1]) / 2);
   }
   return frames;
}


// Alternates 4-byte units from a and b. bytes is the length of each source, so dst receives up to
// twice that; with 10 bytes, two units of each are written and the last 2 bytes are dropped.
void
SndConvert_Interleave(void *dst, const void *a, const void *b, uint32 bytes)
{
   uint8 *out = (uint8 *)dst;
   uint32 units = bytes / 4;

   for (uint32 i = 0; i < units; i++) {
      memcpy(out + 8 * (size_t)i, (const uint8 *)a + 4 * (size_t)i, 4);
      memcpy(out + 8 * (size_t)i + 4, (const uint8 *)b + 4 * (size_t)i, 4);
   }
}
