/*
 * sndConvert.h --
 *
 *    Sample-level routines of the sound code: per-channel volume scaling
 *    and muting of interleaved PCM, decibel volumes as linear gains, a few
 *    sample-format conversions and an IMA ADPCM encoder and decoder.
 *
 *    Samples are interleaved frames of `channels` samples of 8 bits
 *    (unsigned, silence 128), 16 or 32 bits (signed, host order). Buffers
 *    need no alignment. A gain is a double per channel, 1.0 meaning
 *    unchanged; at most SNDCONVERT_MAX_CHANNELS channels.
 */

#ifndef SND_CONVERT_H
#define SND_CONVERT_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SNDCONVERT_MAX_CHANNELS 8


/* Volume scaling. */

/*
 * Scales bytes of src into dst by the channels' gains, or writes silence
 * when mute is set (8, 16, 24 and 32-bit samples; other sizes log a
 * warning and leave dst as it was). The gains are normalised in place
 * first: negative ones become 0 and, without clamp, gains above 1 become
 * 1; with clamp they amplify and the results saturate. All-neutral gains
 * copy src unchanged, all-zero gains give silence. Scaling supports 8, 16
 * and 32-bit samples; other sizes log a warning and leave dst unwritten.
 * A trailing piece shorter than one sample is copied as it is. dst and
 * src may be the same buffer.
 */
void SndConvertScaleDataInt(void *dst, const void *src, uint32 bytes,
                            uint32 channels, uint32 sampleBits, double *gains,
                            Bool mute, Bool clamp);
void SndConvert_ScaleClamped(void *dst, const void *src, uint32 bytes,
                             uint32 channels, uint32 sampleBits, double *gains,
                             Bool mute);
void SndConvert_ScaleLimited(void *dst, const void *src, uint32 bytes,
                             uint32 channels, uint32 sampleBits, double *gains,
                             Bool mute);

/*
 * Scales by per-channel attenuations in decibels (gain 1 / 10^(dB / 20)),
 * with gain 0 for the channels whose bit is set in mutedChannels, without
 * amplifying.
 */
void SndConvert_ScaleAttenuated(void *dst, const void *src, uint32 bytes,
                                uint32 sampleBits, uint32 channels,
                                const double *attenuationsDb,
                                uint32 mutedChannels, Bool mute);

/* The gain of a volume in decibels held as 16.16 fixed point: 10^(dB / 20). */
double SndConvert_DbToGain(int32 volume);
/* The same, at most 1.0. */
double SndConvert_DbToGainCapped(int32 volume);


/* Format conversions. */

/* dst[i] = (src[i] - 128) * 256. */
void SndConvert_U8ToS16(int16 *dst, const uint8 *src, uint32 count);
/* The high 16 bits of each sample. */
void SndConvert_S32ToS16(int16 *dst, const int32 *src, uint32 count);
/* Each 16-bit sample of bytes of src to both channels of dst; the samples read. */
uint32 SndConvert_MonoToStereo(int16 *dst, const int16 *src, uint32 bytes);
/* (left + right) / 2, rounded toward zero, per frame of bytes of src; the frames. */
uint32 SndConvert_StereoToMono(int16 *dst, const int16 *src, uint32 bytes);
/*
 * Alternates the 4-byte units of a and b (bytes each, whole units) into
 * dst, which receives 2 x bytes: a0 b0 a1 b1 ...
 */
void SndConvert_Interleave(void *dst, const void *a, const void *b, uint32 bytes);


/* IMA ADPCM. */

/* The codec state that carries over from one call to the next; zero it to start. */
typedef struct SndConvertAdpcmState {
   int16 predictor;
   uint8 stepIndex;      /* 0-88 */
} SndConvertAdpcmState;

/*
 * Encodes count 16-bit samples, srcStride samples apart, into
 * (count + 1) / 2 bytes of four-bit codes, the first sample in the low
 * nibble.
 */
void SndConvert_AdpcmEncode(uint8 *dst, const int16 *src, uint32 srcStride,
                            uint32 count, SndConvertAdpcmState *state);
/* Decodes 2 x bytes samples, low nibble first, written dstStride samples apart. */
void SndConvert_AdpcmDecode(int16 *dst, const uint8 *src, uint32 dstStride,
                            uint32 bytes, SndConvertAdpcmState *state);

#ifdef __cplusplus
}
#endif

#endif /* SND_CONVERT_H */
