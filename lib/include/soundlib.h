/*
 * soundlib.h --
 *
 *    The sound library: host audio systems behind two operation tables,
 *    SoundBackendOps for a back end and SoundStreamOps for a stream of one
 *    format and direction. The front end creates a back end for an API,
 *    keeps each back end's streams in a list, checks stream parameters
 *    and moves every stream through its states; the multiplexer can wrap
 *    a back end so that registered consumers see every buffer that passes.
 *
 *    Audio flows by pull: the back end calls the stream owner's callback
 *    to fetch data (playback) or to hand it data (recording), with the
 *    lock given at creation held. The PulseAudio back end calls it on the
 *    library's own thread, inside that library's lock, so callers do not
 *    hold the stream's lock around the stream operations.
 */

#ifndef SOUNDLIB_H
#define SOUNDLIB_H

#include "vm_basic_types.h"
#include "userlock.h"

#ifdef __cplusplus
extern "C" {
#endif

/* APIs, one bit each. */
#define SOUNDLIB_API_PHYSICAL  0x001u   /* the best device back end */
#define SOUNDLIB_API_DUMMY     0x002u   /* pulls at the real-time rate, discards */
#define SOUNDLIB_API_ALSA      0x010u
#define SOUNDLIB_API_PULSE     0x040u
#define SOUNDLIB_API_FILE      0x200u   /* the dummy, writing WAVE files */
#define SOUNDLIB_API_LOCAL     0x400u   /* a device back end, never wrapped */
#define SOUNDLIB_SUPPORTED_APIS 0x653u

/* Stream directions. */
#define SOUND_DIRECTION_PLAYBACK        1u
#define SOUND_DIRECTION_RECORD          2u
#define SOUND_DIRECTION_RECORD_MONITOR  4u   /* recording of the output */

/* Sample encodings, by sample size. */
#define SOUND_ENCODING_UNKNOWN  0u
#define SOUND_ENCODING_U8       1u
#define SOUND_ENCODING_S16      3u
#define SOUND_ENCODING_S20      4u
#define SOUND_ENCODING_S24      5u
#define SOUND_ENCODING_S32      6u

/* Stream states. */
#define SOUND_STREAM_CLOSED     0u
#define SOUND_STREAM_CREATED    1u
#define SOUND_STREAM_RUNNING    2u
#define SOUND_STREAM_FINISHING  3u
#define SOUND_STREAM_STOPPED    4u

/* Requests of the owner's callback. */
#define SOUNDLIB_REQUEST_DATA    0u   /* argument: SoundLibBuffer */
#define SOUNDLIB_REQUEST_QUEUED  1u   /* argument: uint32, the bytes the owner holds */
#define SOUNDLIB_REQUEST_ERROR   2u   /* argument: uint32 1, or NULL; the back end failed */

typedef struct SoundFormat {
   uint32 sampleRate;      /* Hz */
   uint32 sampleBits;
   uint32 containerBits;   /* a multiple of 8, at least sampleBits */
   uint32 channels;
   uint32 direction;       /* SOUND_DIRECTION_* */
   uint32 encoding;        /* SOUND_ENCODING_* */
} SoundFormat;

/*
 * The buffer of a data request: for playback the owner fills at most
 * length bytes of data, for recording it consumes them; either way it
 * stores in length the bytes it filled or took.
 */
typedef struct SoundLibBuffer {
   void *data;
   uint64 length;
} SoundLibBuffer;

typedef void (*SoundLibCallback)(uint32 request, void *argument, void *callbackData);

typedef struct SoundBackend SoundBackend;
typedef struct SoundStream SoundStream;

/* What query answers; every back end writes zeros with byte 10 set to 1. */
#define SOUNDLIB_QUERY_SIZE 12
#define SOUNDLIB_QUERY_FLAG_BYTE 10
typedef struct SoundBackendQuery {
   uint8 bytes[SOUNDLIB_QUERY_SIZE];
} SoundBackendQuery;

/* A back end's operations, in slot order. */
typedef struct SoundBackendOps {
   uint32 (*getAPI)(SoundBackend *backend);
   void (*query)(SoundBackend *backend, SoundBackendQuery *out);
   /* Every back end stores 0 in both and answers TRUE. */
   Bool (*query2)(SoundBackend *backend, uint32 *value0, uint32 *value1);
   /* Frees a block the back end handed out. */
   void (*free)(SoundBackend *backend, void *block);
   SoundStream *(*createStream)(SoundBackend *backend, const SoundFormat *format,
                                uint32 periodBytes, uint32 periodCount,
                                MXUserRecLock *lock, void *callbackData);
   /* Releases the back end once its streams are gone. */
   void (*destroyBackend)(SoundBackend *backend);
} SoundBackendOps;

/* A stream's operations, in slot order. */
typedef struct SoundStreamOps {
   Bool (*start)(SoundStream *stream);
   void (*finish)(SoundStream *stream);          /* play out what is queued, then stop */
   void (*stopDrain)(SoundStream *stream);       /* stop after the device played out */
   void (*stopFlush)(SoundStream *stream);       /* stop at once, dropping what is queued */
   void (*destroy)(SoundStream *stream);
   void (*dataAvailable)(SoundStream *stream);   /* the owner queued new data */
} SoundStreamOps;

/* The head of every back-end record; back ends append their own fields. */
struct SoundBackend {
   const SoundBackendOps *ops;
   SoundStream *streams;         /* circular list, NULL when empty */
};

/* The head of every stream record; back ends append their own fields. */
struct SoundStream {
   const SoundStreamOps *ops;
   SoundBackend *backend;
   uint32 state;                 /* SOUND_STREAM_* */
   SoundFormat format;
   SoundLibCallback callback;
   void *callbackData;
   SoundStream *next;
   SoundStream *prev;
};


/* Back ends. */

/* SoundLib_CreateBackendMulti on mux channel 0. */
SoundBackend *SoundLib_CreateBackend(uint32 api, const char *fileName);
/*
 * A back end for one API, wrapped by mux channel muxIndex unless the API
 * is SOUNDLIB_API_LOCAL; NULL when the API is not supported or no back
 * end of it can be made. fileName is the file back end's name prefix
 * (NULL: "AudioFile") and the device back ends' device name.
 */
SoundBackend *SoundLib_CreateBackendMulti(uint32 muxIndex, uint32 api,
                                          const char *fileName);
/* Stores SOUNDLIB_SUPPORTED_APIS; FALSE for a NULL pointer. */
Bool SoundLib_GetSupportedAPIs(uint32 *bits);
/* Stops with flush and destroys every stream, then the back end. */
void SoundLib_DestroyBackend(SoundBackend *backend);

/* The device back ends; NULL when their library cannot be used. */
SoundBackend *SoundLib_CreatePulseBackend(const char *deviceName);
SoundBackend *SoundLib_CreateAlsaBackend(const char *deviceName);
/* The dummy (no prefix) or file back end, serving api. */
SoundBackend *SoundLib_CreateDummyBackend(uint32 api, const char *filePrefix);


/* Streams. */

/*
 * Checks the parameters and creates a stream whose callbacks run with
 * lock held; FALSE with a log line when the parameters are refused or the
 * back end gives no stream. The stream starts in the created state.
 */
Bool SoundLib_CreateSyncSoundStream(SoundBackend *backend, const SoundFormat *format,
                                    uint32 periodBytes, uint32 periodCount,
                                    SoundLibCallback callback, void *callbackData,
                                    MXUserRecLock *lock, SoundStream **out);
/* The same without a lock. */
Bool SoundLib_CreateSoundStream(SoundBackend *backend, const SoundFormat *format,
                                uint32 periodBytes, uint32 periodCount,
                                SoundLibCallback callback, void *callbackData,
                                SoundStream **out);
/* TRUE at once when running; a failed start leaves the stream stopped. */
Bool SoundLib_StartStream(SoundStream *stream);
/* Only a running stream reaches its back end's finish and stop operations. */
void SoundLib_FinishStream(SoundStream *stream);
void SoundLib_StopStreamDrain(SoundStream *stream);
void SoundLib_StopStreamFlush(SoundStream *stream);
/* Stops a running or finishing stream with flush, unlinks and releases it. */
void SoundLib_DestroyStream(SoundStream *stream);


/* The multiplexer. */

#define SOUNDMUX_CHANNELS 8

/* Sees every buffer of a wrapped stream; a stop comes with a zero format. */
typedef void (*SoundMuxConsumerFunc)(void *data, uint32 sampleRate, uint32 sampleBits,
                                     uint32 containerBits, uint32 channels,
                                     uint64 timeUS, const void *buffer, uint64 length);

typedef struct SoundMuxConsumer SoundMuxConsumer;

/* Sets up a channel, once, with a consumer lock of the rank given. */
void SoundMux_Init(uint32 index, MX_Rank lockRank);
/* Frees the channel's consumers and its lock. */
void SoundMux_Exit(uint32 index);
/* Registers a consumer of channel 0's streams of one direction. */
SoundMuxConsumer *SoundMux_AddConsumer(SoundMuxConsumerFunc function, void *data,
                                       uint32 direction);
void SoundMux_RemoveConsumer(uint32 index, SoundMuxConsumer *consumer);
/* The back end itself when the channel is not set up, else a mux back end around it. */
SoundBackend *SoundMux_WrapBackend(uint32 index, SoundBackend *backend);

#ifdef __cplusplus
}
#endif

#endif /* SOUNDLIB_H */
