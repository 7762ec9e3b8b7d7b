/*
 * kvncDecodeAudioInt.h --
 *
 *    The audio decoding state, for its own source and its tests.
 */

#ifndef KVNC_DECODE_AUDIO_INT_H
#define KVNC_DECODE_AUDIO_INT_H

#include <ogg/ogg.h>
#include <opus/opus.h>

#include "kvncDecodeAudio.h"

/* Room for 1500 16-bit samples per channel of stereo, fewer of more channels. */
#define KVNC_AUDIO_DECODE_BUFFER_SIZE 16384
#define KVNC_AUDIO_MAX_PACKET_SAMPLES 1500

typedef struct KVNCAudioFormat {
   uint32 sampleRate;
   uint32 channels;
   uint32 sampleSize;
   uint32 containerSize;
   uint32 flags;
} KVNCAudioFormat;

struct KVNCAudioDecodeState {
   KVNCDecode *decoder;
   const KVNCDecodeAudioCallbacks *callbacks;
   uint8 opusCreated;
   uint8 *pcm;                 /* decoded PCM waiting to be delivered */
   uint32 pcmUsed;
   uint32 pcmCapacity;
   KVNCAudioFormat format;
   uint64 ts;                  /* stamp of the message being decoded; 0 for an incremental one */
   uint8 incremental;          /* the message being decoded continues the last one */
   ogg_sync_state sync;
   ogg_page page;
   ogg_stream_state stream;
   uint8 streamInit;           /* stream holds libogg memory */
   OpusDecoder *opus;
   int16 decodeBuffer[KVNC_AUDIO_DECODE_BUFFER_SIZE / 2];
   uint32 skip;                /* samples still to drop at the start of the stream */
   uint64 baseTs;              /* stamp of the last audio data message */
   uint64 incrementalBytes;    /* PCM delivered from incremental messages since then */
};

#endif /* KVNC_DECODE_AUDIO_INT_H */
