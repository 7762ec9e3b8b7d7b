/*
 * The server's audio messages through the audio readers: audio data
 * headers with formats from the input (usable or not), raw Opus packet
 * lists and Ogg bytes as payloads, incremental messages and mixer
 * messages, with acknowledgements on or off and chunks going to the user
 * or through a decode scheduler on a clock the input moves. Every chunk
 * delivered must be whole 16-bit frames of the state's format, and every
 * acknowledgement twelve bytes.
 *
 * Input: a first byte of switches (bit 0 scheduler, bit 1 acknowledgements),
 * then records: a kind byte, for audio data a format byte and a flags byte,
 * then a 16-bit length and that many payload bytes; mixer records take
 * sixteen bytes.
 */

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "fuzzUtil.h"
#include "kvncClock.h"
#include "kvncDecodeAudioInt.h"
#include "kvrConfig.h"

namespace {

double fuzzNow = 1000;

double
FuzzClock(void)
{
   return fuzzNow;
}

struct Format {
   uint32 rate, channels, sampleSize, containerSize;
};

const Format kFormats[] = {
   { 48000, 2, 16, 16 }, { 16000, 1, 16, 16 }, { 24000, 2, 16, 16 }, { 8000, 1, 16, 16 },
   { 44100, 2, 16, 16 }, { 48000, 6, 16, 16 }, { 0, 2, 16, 16 },     { 192001, 2, 16, 16 },
   { 48000, 0, 16, 16 }, { 48000, 2, 24, 24 }, { 48000, 2, 16, 8 },  { 12000, 1, 16, 16 },
};

KVNCAudioDecodeState *state;

void
AudioData(KVNCDecode *, uint8 *pcm, uint32 bytes, uint32 rate, uint32 sampleSize,
          uint32 containerSize, uint32 channels, uint32, uint64)
{
   FUZZ_CHECK(bytes == 0 || pcm != NULL);
   FUZZ_CHECK(rate >= 8000 && rate <= 192000);
   FUZZ_CHECK(sampleSize == 16 && containerSize == 16);
   FUZZ_CHECK(channels >= 1 && channels <= 8);
   FUZZ_CHECK(bytes % (channels * 2) == 0);
   if (bytes > 0) {
      /* Read every byte, so that the sanitizers see a short buffer. */
      volatile uint8 sum = 0;
      for (uint32 i = 0; i < bytes; i++) {
         sum = (uint8)(sum + pcm[i]);
      }
   }
}

void AudioReset(KVNCDecode *) {}

void
AudioMixer(KVNCDecode *, uint32 channelId, uint32 type, uint32, uint32)
{
   FUZZ_CHECK(channelId < 3 && type < 2);
}

void
Send(KVNCDecode *, uint8 *buffer, uint32 length)
{
   FUZZ_CHECK(length == KVNC_AUDIO_ACK_SIZE && buffer[0] == 127 && buffer[1] == 7);
   free(buffer);
}

const KVNCDecodeAudioCallbacks kCallbacks = { AudioData, AudioReset, AudioMixer, Send };

/* The scheduler hands on through the same check. */
void
SchedAudioData(KVNCDecode *decoder, uint8 *pcm, uint32 bytes, uint32 rate, uint32 sampleSize,
               uint32 containerSize, uint32 channels, uint32 flags, uint64 ts)
{
   if (rate != 0) {
      AudioData(decoder, pcm, bytes, rate, sampleSize, containerSize, channels, flags, ts);
   }
}

void
QueueState(KVNCDecode *, uint32 *queued, uint32 *capacity)
{
   *queued = (uint32)(fuzzNow * 1000) % 50000;
   *capacity = 384000;
}

const KVNCDecodeSchedulerCallbacks kSchedCallbacks = {
   SchedAudioData, NULL, NULL, NULL, NULL, QueueState, NULL, NULL,
};

} // namespace


extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   KVNCClock_Set(FuzzClock);
   kvrConfig.kvr_RemoteDisplay_maxAudioTargetMS = 400;
   return 0;
}


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzByteReader in = { data, size };
   uint32 switches = in.Byte();
   KVNCDecodeScheduler *scheduler = NULL;

   fuzzNow = 1000;
   if (switches & 1) {
      scheduler = KVNCDecodeScheduler_Create(NULL, &kSchedCallbacks, TRUE);
      fuzzNow += 1;
   }
   KVNCDecodeAudioLink link = { NULL, &kCallbacks, &state, scheduler, (switches & 2) != 0 };

   while (in.n > 0) {
      uint32 kind = in.Byte() % 3;
      std::vector<uint8> msg;

      if (kind == 2) {
         msg.assign(KVNC_AUDIO_MIXER_MIN_SIZE, 0);
         msg[0] = 127;
         msg[1] = KVNC_AUDIO_SUBTYPE_MIXER;
         for (size_t i = 4; i < msg.size(); i++) {
            msg[i] = (uint8)in.Byte();
         }
         FUZZ_CHECK(KVNCDecodeAudioMixer(&link, msg.data(), (uint32)msg.size()) == 1);
         continue;
      }

      Format f = {};
      uint32 flags = 0;
      if (kind == 0) {
         f = kFormats[in.Byte() % (sizeof kFormats / sizeof kFormats[0])];
         uint32 f8 = in.Byte();
         static const uint32 codecs[] = { 7, 3, 0, 5 };
         flags = codecs[f8 & 3] << 24 | ((f8 >> 2) & 1);
      }
      uint32 length = in.Byte() << 8;
      length |= in.Byte();
      length = (uint32)std::min<size_t>(length, in.n);
      uint32 header = kind == 0 ? KVNC_AUDIO_DATA_HEADER_SIZE : KVNC_AUDIO_INCREMENTAL_MIN_SIZE;
      msg.assign(header, 0);
      msg.insert(msg.end(), in.p, in.p + length);
      in.p += length;
      in.n -= length;
      msg[0] = 127;

      if (kind == 0) {
         const uint32 words[] = { length, f.rate, f.channels, f.sampleSize, f.containerSize,
                                  (uint32)(fuzzNow * 1e6), 0, flags };
         msg[1] = KVNC_AUDIO_SUBTYPE_DATA;
         msg[3] = KVNC_AUDIO_DATA_HEADER_SIZE;
         for (size_t w = 0; w < sizeof words / sizeof words[0]; w++) {
            for (int b = 0; b < 4; b++) {
               msg[4 + w * 4 + b] = (uint8)(words[w] >> (24 - 8 * b));
            }
         }
         FUZZ_CHECK(KVNCDecodeAudio_DataMessageSize(msg.data()) == msg.size());
         FUZZ_CHECK(KVNCDecodeAudioData(&link, msg.data(), (uint32)msg.size()) == 1);
      } else {
         msg[1] = KVNC_AUDIO_SUBTYPE_INCREMENTAL;
         FUZZ_CHECK(KVNCDecodeAudioIncremental(&link, msg.data(), (uint32)msg.size()) == 1);
      }
      fuzzNow += 0.02;
      if (scheduler != NULL) {
         KVNCDecodeScheduler_NotifyPoll(scheduler);
      }
   }

   KVNCDecodeAudio_Destroy(state);
   state = NULL;
   KVNCDecodeScheduler_Destroy(scheduler);
   return 0;
}
