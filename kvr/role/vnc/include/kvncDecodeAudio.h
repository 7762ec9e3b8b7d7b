/*
 * kvncDecodeAudio.h --
 *
 *    The server's audio messages turned into 16-bit PCM chunks with
 *    their stream time. The server sends Opus, either as raw packets each
 *    behind a 16-bit length or as an Ogg stream (logical stream 3) whose
 *    pages may span messages. Each decoded chunk goes to the decode
 *    scheduler when the decoder has one, else straight to the user's
 *    audioData. Audio data messages may ask for an acknowledgement, which
 *    is sent at once; mixer messages carry volume and mute to the user.
 *
 *    The message readers run on the core thread inside the decoder's read
 *    callbacks; they reach the decoder through a KVNCDecodeAudioLink that
 *    the decoder fills for each call. All integers on the wire are
 *    big-endian.
 */

#ifndef KVNC_DECODE_AUDIO_H
#define KVNC_DECODE_AUDIO_H

#include "vm_basic_types.h"
#include "kvncDecodeScheduler.h"
#include "kvncUtil.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Product message sub-types of the audio path. */
#define KVNC_AUDIO_SUBTYPE_DATA         3
#define KVNC_AUDIO_SUBTYPE_ACK          7    /* client to server */
#define KVNC_AUDIO_SUBTYPE_MIXER        8
#define KVNC_AUDIO_SUBTYPE_INCREMENTAL  9

/* Smallest lengths of each message, and the acknowledgement's. */
#define KVNC_AUDIO_DATA_HEADER_SIZE     36
#define KVNC_AUDIO_MIXER_MIN_SIZE       20
#define KVNC_AUDIO_INCREMENTAL_MIN_SIZE 4
#define KVNC_AUDIO_ACK_SIZE             12

/* Codecs, bits 24-29 of the flags word; bit 0 asks for an acknowledgement. */
#define KVNC_AUDIO_FLAG_ACK             0x1u
#define KVNC_AUDIO_CODEC(flags)         (((flags) >> 24) & 0x3Fu)
#define KVNC_AUDIO_CODEC_OGG_OPUS       3u
#define KVNC_AUDIO_CODEC_RAW_OPUS       7u

/* The Ogg logical stream that carries the Opus packets. */
#define KVNC_AUDIO_OGG_SERIAL           3

typedef struct KVNCAudioDecodeState KVNCAudioDecodeState;

/* What the audio readers call of the decoder. */
typedef struct KVNCDecodeAudioCallbacks {
   /*
    * The user's audioData; when NULL audio payloads are not decoded. The
    * PCM is the reader's buffer, valid for the call; the callee may scale
    * it in place.
    */
   void (*audioData)(KVNCDecode *decoder, uint8 *pcm, uint32 bytes, uint32 sampleRate,
                     uint32 sampleSize, uint32 containerSize, uint32 channels,
                     uint32 flags, uint64 tsMicros);
   /* The end of an audio stream: the user's audioStreamEnd, then the scheduler's. */
   void (*audioReset)(KVNCDecode *decoder);
   /* The user's audioMixer, or NULL. */
   void (*audioMixer)(KVNCDecode *decoder, uint32 channelId, uint32 type, uint32 data,
                      uint32 data2);
   /* Queues a message to the server; the buffer (from malloc) becomes the decoder's. */
   void (*send)(KVNCDecode *decoder, uint8 *buffer, uint32 length);
} KVNCDecodeAudioCallbacks;

/* The decoder as the audio readers see it, for one call. */
typedef struct KVNCDecodeAudioLink {
   KVNCDecode *decoder;
   const KVNCDecodeAudioCallbacks *callbacks;
   KVNCAudioDecodeState **state;     /* the decoder's field; NULL until audio comes */
   KVNCDecodeScheduler *scheduler;   /* NULL without A/V scheduling */
   Bool ackEnabled;                  /* the server asked for acknowledgements and they are allowed */
} KVNCDecodeAudioLink;


/* Message framing. */

/*
 * Bytes of an audio data message from its 36-byte header: the header
 * size plus the payload length, at most 0xFFFFFFFF.
 */
uint32 KVNCDecodeAudio_DataMessageSize(const uint8 *header);

/*
 * Checks the 4-byte header of a message on the audio-only read channel:
 * type 127 with sub-type 3 (size at least 36) or 9 (at least 4). Stores
 * the message's size; KVNC_STATUS_INTERNAL, logged, for anything else.
 */
KVNCStatus KVNCDecodeAudio_AuxHeader(const uint8 *header, uint32 *size);


/* The readers, each given the whole message from its type byte. */

/* An audio data message (n at least 36): acknowledgement, then its payload. */
KVNCStatus KVNCDecodeAudioData(const KVNCDecodeAudioLink *link, const uint8 *msg, uint32 n);
/* More payload of the last audio data message's stream (n at least 4). */
KVNCStatus KVNCDecodeAudioIncremental(const KVNCDecodeAudioLink *link, const uint8 *msg,
                                      uint32 n);
/* A mixer message (n at least 20) for the user's mixer. */
KVNCStatus KVNCDecodeAudioMixer(const KVNCDecodeAudioLink *link, const uint8 *msg, uint32 n);

/*
 * Ends the audio stream of a state (the user and the scheduler are told)
 * and frees it with its Opus decoder and Ogg layer; NULL is ignored. The
 * decoder calls it when it is destroyed.
 */
void KVNCDecodeAudio_Destroy(KVNCAudioDecodeState *state);

#ifdef __cplusplus
}
#endif

#endif /* KVNC_DECODE_AUDIO_H */
