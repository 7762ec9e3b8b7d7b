/*
 * soundWav.cpp --
 *
 *    The WAVE header of the file back end: an extensible-format header of
 *    68 bytes for integer PCM, little-endian throughout. Recording files
 *    are accepted only when their header is exactly the one this back end
 *    would write for the stream's format, so a file is never played with
 *    a rate, size or channel count it was not made with.
 */

#include <string.h>

#include "soundlibInt.h"

namespace {

/* The sub-format GUID of integer PCM, its first three fields little-endian. */
constexpr uint8 kPcmGuid[16] = {
   0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71,
};

/* The two size fields, which differ from file to file. */
constexpr size_t WAV_RIFF_SIZE_AT = 4;
constexpr size_t WAV_DATA_SIZE_AT = 64;


void
Put16(uint8 *p, uint32 v)
{
   p[0] = (uint8)v;
   p[1] = (uint8)(v >> 8);
}


void
Put32(uint8 *p, uint32 v)
{
   Put16(p, v);
   Put16(p + 2, v >> 16);
}

} // namespace


Bool
SoundWavMakeHeader(const SoundFormat *f, uint32 dataBytes, uint8 header[SOUND_WAV_HEADER_SIZE])
{
   uint64 block = (uint64)(f->containerBits / 8) * f->channels;
   uint64 byteRate = block * f->sampleRate;

   if (f->channels > 0xFFFF || f->containerBits > 0xFFFF || f->sampleBits > 0xFFFF ||
       block > 0xFFFF || byteRate > 0xFFFFFFFF || dataBytes > SOUND_WAV_MAX_DATA) {
      return FALSE;
   }
   memcpy(header, "RIFF", 4);
   Put32(header + WAV_RIFF_SIZE_AT, dataBytes + 60);
   memcpy(header + 8, "WAVE", 4);
   memcpy(header + 12, "fmt ", 4);
   Put32(header + 16, 40);
   Put16(header + 20, 0xFFFE);
   Put16(header + 22, f->channels);
   Put32(header + 24, f->sampleRate);
   Put32(header + 28, (uint32)byteRate);
   Put16(header + 32, (uint32)block);
   Put16(header + 34, f->containerBits);
   Put16(header + 36, 22);
   Put16(header + 38, f->sampleBits);
   Put32(header + 40, 0xFFFFFFFF);
   memcpy(header + 44, kPcmGuid, sizeof kPcmGuid);
   memcpy(header + 60, "data", 4);
   Put32(header + WAV_DATA_SIZE_AT, dataBytes);
   return TRUE;
}


Bool
SoundWavHeaderMatches(const uint8 header[SOUND_WAV_HEADER_SIZE], const SoundFormat *format)
{
   uint8 want[SOUND_WAV_HEADER_SIZE];

   if (!SoundWavMakeHeader(format, 0, want)) {
      return FALSE;
   }
   return memcmp(header, want, WAV_RIFF_SIZE_AT) == 0 &&
          memcmp(header + WAV_RIFF_SIZE_AT + 4, want + WAV_RIFF_SIZE_AT + 4,
                 WAV_DATA_SIZE_AT - WAV_RIFF_SIZE_AT - 4) == 0;
}
