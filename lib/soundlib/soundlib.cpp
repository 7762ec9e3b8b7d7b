/*
 * soundlib.cpp --
 *
 *    The sound library's front end: the choice of a back end by API, the
 *    check of stream parameters, the per-back-end stream list and the
 *    stream states. Back ends see only running streams in their finish and
 *    stop operations, so each may assume it was started.
 */

#include <stdlib.h>

#include "log.h"
#include "soundlib.h"
#include "soundlibInt.h"
#include "vm_assert.h"

namespace {

// Chooses a back end for an API from a table of creators and runs its streams through the
// operation tables that back ends supply. A back end comes first, then streams on it, each linked
// into the back end's circular list. Starting, finishing and stopping record the new state in the
// stream before the matching operation is called, and the old state decides whether it is called
// at all. Destroying a back end first destroys the streams still on its list.
typedef SoundBackend *(*SoundBackendCreator)(uint32 api, const char *fileName);

SoundBackend *
CreatePulse(uint32, const char *fileName)
{
   return SoundLib_CreatePulseBackend(fileName);
}

SoundBackend *
CreateAlsa(uint32, const char *fileName)
{
   return SoundLib_CreateAlsaBackend(fileName);
}

SoundBackend *
CreateDummy(uint32 api, const char *)
{
   return SoundLib_CreateDummyBackend(api, NULL);
}

// A NULL or empty name is replaced, because a NULL prefix is what marks the plain dummy in
// SoundDummyBackend.
SoundBackend *
CreateFile(uint32 api, const char *fileName)
{
   return SoundLib_CreateDummyBackend(api, fileName != NULL && *fileName != '\0'
                                              ? fileName : "AudioFile");
}

/* The back ends an API tries, in order, until one is made. */
struct SoundApiRow {
   uint32 api;
   // Tried left to right; NULL fills the slot of an API with a single choice and is skipped.
   SoundBackendCreator creators[2];
};

constexpr SoundApiRow kSoundApis[] = {
   { SOUNDLIB_API_PHYSICAL, { CreatePulse, CreateAlsa } },
   { SOUNDLIB_API_PULSE, { CreatePulse, CreateAlsa } },
   { SOUNDLIB_API_LOCAL, { CreatePulse, CreateAlsa } },
   { SOUNDLIB_API_ALSA, { CreateAlsa, NULL } },
   { SOUNDLIB_API_DUMMY, { CreateDummy, NULL } },
   { SOUNDLIB_API_FILE, { CreateFile, NULL } },
};


// The container must be whole bytes because frame sizes are computed from containerBits / 8.
// 24-bit samples in a 32-bit container pass; 24 in 16 fails on size, and a 20-bit container fails
// on 20 % 8 = 4.
bool
StreamParametersValid(const SoundFormat *f, uint32 periodBytes, uint32 periodCount)
{
   return f->sampleRate != 0 && f->sampleBits != 0 && f->containerBits != 0 &&
          f->channels != 0 && f->direction != 0 && f->encoding != 0 &&
          f->containerBits % 8 == 0 && f->containerBits >= f->sampleBits &&
          periodBytes != 0 && periodCount != 0;
}


} // namespace


SoundBackend *
SoundLib_CreateBackend(uint32 api, const char *fileName)
{
   return SoundLib_CreateBackendMulti(0, api, fileName);
}


SoundBackend *
SoundLib_CreateBackendMulti(uint32 muxIndex, uint32 api, const char *fileName)
{
   // A value that passes this test but equals no row of kSoundApis matches nothing below and gives
   // NULL.
   if (api == 0 || (api & ~SOUNDLIB_SUPPORTED_APIS) != 0) {
      Log_Warning("SOUNDLIB: %s: API: %x is not supported.\n", __func__, api);
      return NULL;
   }

   SoundBackend *backend = NULL;
   for (const SoundApiRow &row : kSoundApis) {
      if (row.api != api) {
         continue;
      }
      for (SoundBackendCreator create : row.creators) {
         // The first creator that succeeds wins: with Pulse made, ALSA is not tried.
         if (create != NULL && backend == NULL) {
            backend = create(api, fileName);
         }
      }
   }
   // The local API hands out the bare back end; for the others the caller gets what the mux
   // returns in its place.
   if (backend != NULL && api != SOUNDLIB_API_LOCAL) {
      backend = SoundMux_WrapBackend(muxIndex, backend);
   }
   return backend;
}


Bool
SoundLib_GetSupportedAPIs(uint32 *bits)
{
   if (bits == NULL) {
      Log_Warning("SOUNDLIB: %s: Invalid bit map.\n", __func__);
      return FALSE;
   }
   *bits = SOUNDLIB_SUPPORTED_APIS;
   return TRUE;
}


void
SoundLib_DestroyBackend(SoundBackend *backend)
{
   // Each call unlinks the head, so the loop ends with an empty list. It must precede
   // destroyBackend, since destroying a stream reaches through stream->backend to that list.
   while (backend->streams != NULL) {
      SoundLib_DestroyStream(backend->streams);
   }
   backend->ops->destroyBackend(backend);
}


Bool
SoundLib_CreateSyncSoundStream(SoundBackend *backend, const SoundFormat *format,
                               uint32 periodBytes, uint32 periodCount,
                               SoundLibCallback callback, void *callbackData,
                               MXUserRecLock *lock, SoundStream **out)
{
   VERIFY(backend != NULL && format != NULL && out != NULL);

   if (!StreamParametersValid(format, periodBytes, periodCount)) {
      Log_Warning("SOUNDLIB: %s: Invalid sound stream parameters.\n", __func__);
      return FALSE;
   }
   SoundStream *stream = backend->ops->createStream(backend, format, periodBytes,
                                                    periodCount, lock, callbackData);
   if (stream == NULL) {
      Log_Info("SOUNDLIB: %s: Failed to create sound stream.\n", __func__);
      return FALSE;
   }
   // These fields are filled in after createStream returns, so a back end cannot rely on them
   // while creating. The ops pointer is not set here and has to come from createStream, as every
   // later call goes through it.
   stream->backend = backend;
   stream->format = *format;
   stream->callback = callback;
   stream->callbackData = callbackData;
   stream->state = SOUND_STREAM_CREATED;
   SoundListPushHead(&backend->streams, stream);
   *out = stream;
   return TRUE;
}


Bool
SoundLib_CreateSoundStream(SoundBackend *backend, const SoundFormat *format,
                           uint32 periodBytes, uint32 periodCount,
                           SoundLibCallback callback, void *callbackData,
                           SoundStream **out)
{
   return SoundLib_CreateSyncSoundStream(backend, format, periodBytes, periodCount,
                                         callback, callbackData, NULL, out);
}


Bool
SoundLib_StartStream(SoundStream *stream)
{
   if (stream->state == SOUND_STREAM_RUNNING) {
      return TRUE;
   }
   // Set before the call so that a back end looking at the state during start already sees it
   // running. A failed start ends as stopped, not as created.
   stream->state = SOUND_STREAM_RUNNING;
   if (!stream->ops->start(stream)) {
      stream->state = SOUND_STREAM_STOPPED;
      return FALSE;
   }
   return TRUE;
}


void
SoundLib_FinishStream(SoundStream *stream)
{
   // Read before the state is overwritten; otherwise the test below would never hold.
   bool wasRunning = stream->state == SOUND_STREAM_RUNNING;

   stream->state = SOUND_STREAM_FINISHING;
   if (wasRunning) {
      stream->ops->finish(stream);
   }
}


void
SoundLib_StopStreamDrain(SoundStream *stream)
{
   bool wasRunning = stream->state == SOUND_STREAM_RUNNING;

   stream->state = SOUND_STREAM_STOPPED;
   if (wasRunning) {
      stream->ops->stopDrain(stream);
   }
}


void
SoundLib_StopStreamFlush(SoundStream *stream)
{
   bool wasRunning = stream->state == SOUND_STREAM_RUNNING;

   stream->state = SOUND_STREAM_STOPPED;
   if (wasRunning) {
      stream->ops->stopFlush(stream);
   }
}


void
SoundLib_DestroyStream(SoundStream *stream)
{
   // For a finishing stream this only changes the state, because SoundLib_StopStreamFlush calls
   // the back end for running streams alone.
   if (stream->state == SOUND_STREAM_RUNNING || stream->state == SOUND_STREAM_FINISHING) {
      SoundLib_StopStreamFlush(stream);
   }
   SoundListRemove(&stream->backend->streams, stream);
   stream->state = SOUND_STREAM_CLOSED;
   // Comes last: the stream is already off the list, and the caller must not use the pointer
   // afterwards.
   stream->ops->destroy(stream);
}


/*
 * The contract every back end here keeps for its query slots.
 */

void
SoundLibQueryCommon(SoundBackend *backend, SoundBackendQuery *out)
{
   (void)backend;
   *out = {};
   out->bytes[SOUNDLIB_QUERY_FLAG_BYTE] = 1;
}


Bool
SoundLibQuery2Common(SoundBackend *backend, uint32 *value0, uint32 *value1)
{
   (void)backend;
   *value0 = 0;
   *value1 = 0;
   return TRUE;
}


void
SoundLibFreeCommon(SoundBackend *backend, void *block)
{
   (void)backend;
   // The block must come from the malloc family; NULL is harmless.
   free(block);
}
