/*
 * kvncClientAudioInt.h --
 *
 *    The client audio's record, for its own source and its tests.
 */

#ifndef KVNC_CLIENT_AUDIO_INT_H
#define KVNC_CLIENT_AUDIO_INT_H

#include "kvncClientAudio.h"
#include "soundlib.h"
#include "userlock.h"

typedef struct KVNCClientAudioStream {
   SoundStream *stream;
   uint64 id;                  /* what the sound library hands back */
   uint32 failed;              /* the back end reported an error */
   uint8 *ring;                /* pool VNCClient */
   uint32 capacity;
   uint32 queued;
   uint8 closing;              /* the format changed: play out, then close */
   uint8 closeScheduled;
   uint32 sampleRate;
   uint32 channels;
   uint32 sampleSize;
   uint32 containerSize;
   uint32 flags;
} KVNCClientAudioStream;

/* The parameters of the last creation attempt and its back-off. */
typedef struct KVNCClientAudioAttempt {
   uint32 sampleRate;
   uint32 sampleSize;
   uint32 containerSize;
   uint32 channels;
   uint32 direction;
   uint32 encoding;
   uint64 retryCount;
   uint64 retryAt;             /* seconds */
} KVNCClientAudioAttempt;

typedef struct KVNCClientAudio {
   MXUserRecLock *lock;        /* "kvncClientAudioLock" */
   uint32 powered;
   uint64 nextStreamId;
   uint32 streamCount;
   KVNCClientAudioStream streams[KVNC_CLIENT_AUDIO_MAX_STREAMS];
   int32 current;              /* index of the stream new audio goes to; -1 for none */
   SoundBackend *backend;
   KVNCClientAudioAttempt lastAttempt;
   int32 volume[2];            /* decibels, 16.16 fixed point */
   double gain[2];
   uint8 mute;
} KVNCClientAudio;

extern KVNCClientAudio kvncClientAudio;

/* The API of sound.backendType (any case); SOUNDLIB_API_LOCAL for an unknown name. */
uint32 KVNCClientAudioGetBackendType(void);

/* The sound library's callback; the argument is the stream's identifier. */
void KVNCClientAudioSoundLibCB(uint32 request, void *argument, void *callbackData);

#endif /* KVNC_CLIENT_AUDIO_INT_H */
