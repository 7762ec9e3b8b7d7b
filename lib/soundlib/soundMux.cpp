/*
 * soundMux.cpp --
 *
 *    The sound multiplexer: a back end that wraps another, so that the
 *    consumers registered on its channel see every buffer that passes
 *    through the wrapped back end's streams, the start of each stream with
 *    its format and its stop with a zero format.
 *
 *    A mux stream owns one stream of the wrapped back end, created with
 *    the same format, period and lock; that inner stream's callback is the
 *    tap, which calls the owner and then the consumers.
 */

#include <stdlib.h>

#include "hostinfo.h"
#include "log.h"
#include "soundlib.h"
#include "soundlibInt.h"
#include "util.h"
#include "vm_assert.h"

struct SoundMuxConsumer {
   SoundMuxConsumer *next;
   SoundMuxConsumer *prev;
   SoundMuxConsumerFunc function;
   void *data;
   uint32 direction;
};

namespace {

struct SoundMuxChannel {
   SoundMuxConsumer *consumers;   /* circular list, NULL when empty */
   MXUserExclLock *lock;          /* NULL while the channel is not set up */
};

SoundMuxChannel soundMuxChannels[SOUNDMUX_CHANNELS];

struct SoundMuxBackend {
   SoundBackend base;
   SoundBackend *wrapped;
   uint32 index;
};

struct SoundMuxStream {
   SoundStream base;
   SoundStream *inner;
   uint32 index;
};


SoundMuxChannel *
Channel(uint32 index)
{
   VERIFY(index < SOUNDMUX_CHANNELS);
   return &soundMuxChannels[index];
}


SoundBackend *
Wrapped(SoundBackend *backend)
{
   return ((SoundMuxBackend *)backend)->wrapped;
}


/* Calls every consumer of the stream's direction under the channel lock. */
void
SoundMuxNotify(SoundMuxStream *s, const SoundFormat *format, const void *buffer,
               uint64 length)
{
   SoundMuxChannel *channel = Channel(s->index);
   uint64 nowUS = (uint64)Hostinfo_MonotonicTimeNS() / 1000;

   if (channel->lock == NULL) {
      return;
   }
   MXUser_AcquireExclLock(channel->lock);
   SoundMuxConsumer *c = channel->consumers;
   if (c != NULL) {
      do {
         if (c->direction == s->base.format.direction) {
            c->function(c->data, format->sampleRate, format->sampleBits,
                        format->containerBits, format->channels, nowUS, buffer, length);
         }
         c = c->next;
      } while (c != channel->consumers);
   }
   MXUser_ReleaseExclLock(channel->lock);
}


void
SoundMuxNotifyStop(SoundMuxStream *s)
{
   const SoundFormat none = {};

   SoundMuxNotify(s, &none, NULL, 0);
}


/* The inner stream's callback: the owner's answer, then the consumers. */
void
SoundMuxTap(uint32 request, void *argument, void *callbackData)
{
   SoundMuxStream *s = (SoundMuxStream *)callbackData;

   s->base.callback(request, argument, s->base.callbackData);
   if (request == SOUNDLIB_REQUEST_DATA) {
      const SoundLibBuffer *buf = (const SoundLibBuffer *)argument;
      SoundMuxNotify(s, &s->base.format, buf->data, buf->length);
   }
}


/*
 * Stream operations.
 */

SoundMuxStream *
Mux(SoundStream *stream)
{
   return (SoundMuxStream *)stream;
}


Bool
SoundMuxStartStream(SoundStream *stream)
{
   SoundMuxNotify(Mux(stream), &stream->format, NULL, 0);
   return SoundLib_StartStream(Mux(stream)->inner);
}


void
SoundMuxFinishStream(SoundStream *stream)
{
   SoundLib_FinishStream(Mux(stream)->inner);
}


/* Both stops drain the inner stream. */
void
SoundMuxStopStream(SoundStream *stream)
{
   SoundLib_StopStreamDrain(Mux(stream)->inner);
   SoundMuxNotifyStop(Mux(stream));
}


void
SoundMuxDestroyStream(SoundStream *stream)
{
   SoundLib_DestroyStream(Mux(stream)->inner);
   free(stream);
}


void
SoundMuxDataAvailable(SoundStream *stream)
{
   SoundStream *inner = Mux(stream)->inner;

   inner->ops->dataAvailable(inner);
}


const SoundStreamOps soundMuxStreamOps = {
   SoundMuxStartStream,
   SoundMuxFinishStream,
   SoundMuxStopStream,
   SoundMuxStopStream,
   SoundMuxDestroyStream,
   SoundMuxDataAvailable,
};


/*
 * Back-end operations: the first four are the wrapped back end's.
 */

uint32
SoundMuxGetAPI(SoundBackend *backend)
{
   return Wrapped(backend)->ops->getAPI(Wrapped(backend));
}


void
SoundMuxQuery(SoundBackend *backend, SoundBackendQuery *out)
{
   Wrapped(backend)->ops->query(Wrapped(backend), out);
}


Bool
SoundMuxQuery2(SoundBackend *backend, uint32 *value0, uint32 *value1)
{
   return Wrapped(backend)->ops->query2(Wrapped(backend), value0, value1);
}


void
SoundMuxFree(SoundBackend *backend, void *block)
{
   Wrapped(backend)->ops->free(Wrapped(backend), block);
}


SoundStream *
SoundMuxCreateSoundStream(SoundBackend *backend, const SoundFormat *format,
                          uint32 periodBytes, uint32 periodCount, MXUserRecLock *lock,
                          void *callbackData)
{
   SoundMuxStream *s = (SoundMuxStream *)Util_CallocOrPanic(1, sizeof *s);

   (void)callbackData;
   s->base.ops = &soundMuxStreamOps;
   s->index = ((SoundMuxBackend *)backend)->index;
   /* The tap reads the format before the front end has stored it. */
   s->base.format = *format;
   if (!SoundLib_CreateSyncSoundStream(Wrapped(backend), format, periodBytes, periodCount,
                                       SoundMuxTap, s, lock, &s->inner)) {
      Log_Info("SOUNDLIB: %s: Failed to create underlying sound stream.\n", __func__);
      free(s);
      return NULL;
   }
   return &s->base;
}


void
SoundMuxDestroyBackend(SoundBackend *backend)
{
   SoundLib_DestroyBackend(Wrapped(backend));
   free(backend);
}

} // namespace


const SoundBackendOps soundMuxBackendOps = {
   SoundMuxGetAPI,
   SoundMuxQuery,
   SoundMuxQuery2,
   SoundMuxFree,
   SoundMuxCreateSoundStream,
   SoundMuxDestroyBackend,
};


void
SoundMux_Init(uint32 index, MX_Rank lockRank)
{
   SoundMuxChannel *channel = Channel(index);

   VERIFY(channel->lock == NULL);
   channel->consumers = NULL;
   channel->lock = MXUser_CreateExclLock("SoundMuxConsumerLock", lockRank);
}


void
SoundMux_Exit(uint32 index)
{
   SoundMuxChannel *channel = Channel(index);

   if (channel->lock == NULL) {
      return;
   }
   MXUser_AcquireExclLock(channel->lock);
   while (channel->consumers != NULL) {
      SoundMuxConsumer *c = channel->consumers;
      SoundListRemove(&channel->consumers, c);
      free(c);
   }
   MXUser_ReleaseExclLock(channel->lock);
   MXUser_DestroyExclLock(channel->lock);
   channel->lock = NULL;
}


SoundMuxConsumer *
SoundMux_AddConsumer(SoundMuxConsumerFunc function, void *data, uint32 direction)
{
   SoundMuxChannel *channel = Channel(0);
   SoundMuxConsumer *c = (SoundMuxConsumer *)Util_CallocOrPanic(1, sizeof *c);

   VERIFY(channel->lock != NULL);
   c->function = function;
   c->data = data;
   c->direction = direction;
   MXUser_AcquireExclLock(channel->lock);
   SoundListPushHead(&channel->consumers, c);
   MXUser_ReleaseExclLock(channel->lock);
   return c;
}


void
SoundMux_RemoveConsumer(uint32 index, SoundMuxConsumer *consumer)
{
   SoundMuxChannel *channel = Channel(index);

   VERIFY(channel->lock != NULL);
   MXUser_AcquireExclLock(channel->lock);
   SoundListRemove(&channel->consumers, consumer);
   MXUser_ReleaseExclLock(channel->lock);
   free(consumer);
}


SoundBackend *
SoundMux_WrapBackend(uint32 index, SoundBackend *backend)
{
   if (Channel(index)->lock == NULL) {
      return backend;
   }
   SoundMuxBackend *mux = (SoundMuxBackend *)Util_CallocOrPanic(1, sizeof *mux);
   mux->base.ops = &soundMuxBackendOps;
   mux->wrapped = backend;
   mux->index = index;
   return &mux->base;
}
