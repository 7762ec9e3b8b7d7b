/*
 * soundPulseBackend.cpp --
 *
 *    The PulseAudio back end. The client library is loaded at run time,
 *    once for all back ends (a reference each), and reached only through
 *    its table of entry points. Each back end runs the library's threaded
 *    main loop with one context; every callback of the library runs on the
 *    main loop's thread with the main-loop lock held, and the write and
 *    read callbacks call the stream's owner there, under the owner's lock.
 *
 *    So the owner's lock comes after the main-loop lock, and callers must
 *    not hold the owner's lock around the stream operations, which take
 *    the main-loop lock. Nothing here waits on the main loop once streams
 *    exist: a stop hands the stream back to the server through a drain or
 *    flush whose completion disconnects it, and the library releases it
 *    when it is gone, while the caller moves on. Only the back end's own
 *    creation (for the connection) and destruction (for the context's
 *    last requests) wait, when no stream is left to call an owner.
 *
 *    Operations called from the main loop's thread itself, from an owner's
 *    callback, do not take the main-loop lock: that thread holds it.
 */

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "log.h"
#include "preference.h"
#include "posix.h"
#include "soundPulseInt.h"
#include "soundlib.h"
#include "soundlibInt.h"
#include "util.h"
#include "vm_assert.h"

void (*soundPulseTableHook)(SoundPulseFuncs *funcs);

/* A lookup of the monitor source for a recording of the output; the stream is NULL once it stopped. */
struct SoundPulseLookup {
   SoundPulseStream *stream;
};

namespace {

/* The process-wide table, one reference per back end. */
struct SoundPulseLib {
   std::mutex mutex;
   uint32 refCount = 0;
   void *handle = NULL;
   SoundPulseFuncs f = {};
};

SoundPulseLib pulseLib;

const SoundPulseFuncs &
Pulse()
{
   return pulseLib.f;
}


/* Opens the library and fills the table for the first reference. */
bool
SoundLoadPulse(void)
{
   std::lock_guard<std::mutex> guard(pulseLib.mutex);

   pulseLib.refCount++;
   if (pulseLib.handle != NULL) {
      return true;
   }
   void *handle = Posix_Dlopen("libpulse.so", RTLD_NOW | RTLD_GLOBAL);
   if (handle == NULL) {
      handle = Posix_Dlopen("libpulse.so.0", RTLD_NOW | RTLD_GLOBAL);
   }
   if (handle == NULL) {
      const char *err = dlerror();
      Log_Info("SOUNDLIB: %s: Failed to load PulseAudio sound library: %s.\n", __func__,
               err != NULL ? err : "unknown error");
      pulseLib.refCount--;
      return false;
   }

   SoundPulseFuncs f = {};
   bool ok = true;
#define SOUND_PULSE_RESOLVE(name)                                               \
   if (ok) {                                                                    \
      dlerror();                                                                \
      f.name = reinterpret_cast<decltype(f.name)>(dlsym(handle, #name));        \
      if (f.name == NULL) {                                                     \
         const char *err = dlerror();                                           \
         Log_Warning("SOUNDLIB: %s: %s: (%s): %s.\n", __func__,                 \
                     "Failed to load PulseAudio library symbol", #name,         \
                     err != NULL ? err : "not found");                          \
         ok = false;                                                            \
      }                                                                         \
   }
   SOUND_PULSE_ENTRY_POINTS(SOUND_PULSE_RESOLVE)
#undef SOUND_PULSE_RESOLVE
   if (!ok) {
      dlclose(handle);
      pulseLib.refCount--;
      return false;
   }
   if (soundPulseTableHook != NULL) {
      soundPulseTableHook(&f);
   }
   pulseLib.handle = handle;
   pulseLib.f = f;
   return true;
}


/* Drops a reference; the last one closes the library. */
void
SoundUnloadPulse(void)
{
   std::lock_guard<std::mutex> guard(pulseLib.mutex);

   VERIFY(pulseLib.refCount > 0);
   if (--pulseLib.refCount > 0) {
      return;
   }
   if (dlclose(pulseLib.handle) != 0) {
      const char *err = dlerror();
      Log_Warning("Error closing PulseAudio library: %s\n", err != NULL ? err : "unknown");
   }
   pulseLib.handle = NULL;
   pulseLib.f = {};
}


const char *
SoundPulseErrorText(pa_context *context)
{
   return Pulse().pa_strerror(Pulse().pa_context_errno(context));
}


/* Holds the main-loop lock, unless the caller runs on the main loop's thread. */
class SoundPulseLoopLock {
public:
   explicit SoundPulseLoopLock(SoundPulseBackend *b)
      : mLoop(b->mainloop), mHeld(!Pulse().pa_threaded_mainloop_in_thread(mLoop))
   {
      if (mHeld) {
         Pulse().pa_threaded_mainloop_lock(mLoop);
      }
   }
   ~SoundPulseLoopLock()
   {
      if (mHeld) {
         Pulse().pa_threaded_mainloop_unlock(mLoop);
      }
   }
   SoundPulseLoopLock(const SoundPulseLoopLock &) = delete;
   SoundPulseLoopLock &operator=(const SoundPulseLoopLock &) = delete;

private:
   pa_threaded_mainloop *mLoop;
   bool mHeld;
};


void
SoundPulseReleaseOperation(pa_operation *op)
{
   if (op != NULL) {
      Pulse().pa_operation_unref(op);
   }
}


/* PulseAudio's thread starts with the creator's mask; faults must still reach their handlers. */
void
SoundPulseUnblockFatalSignals(SoundPulseBackend *b)
{
   if (!Pulse().pa_threaded_mainloop_in_thread(b->mainloop)) {
      Log_Warning("SOUNDLIB: %s: function called from the wrong context.\n", __func__);
      return;
   }
   sigset_t set;
   sigemptyset(&set);
   sigaddset(&set, SIGILL);
   sigaddset(&set, SIGBUS);
   sigaddset(&set, SIGFPE);
   sigaddset(&set, SIGSEGV);
   int err = pthread_sigmask(SIG_UNBLOCK, &set, NULL);
   if (err != 0) {
      Log_Warning("SOUNDLIB: %s: failed to update signal mask: %s\n", __func__,
                  strerror(err));
   }
}


void
SoundPulseContextCB(pa_context *context, void *data)
{
   SoundPulseBackend *b = (SoundPulseBackend *)data;

   switch (Pulse().pa_context_get_state(context)) {
   case PA_CONTEXT_READY:
      SoundPulseUnblockFatalSignals(b);
      Pulse().pa_threaded_mainloop_signal(b->mainloop, 0);
      break;
   case PA_CONTEXT_FAILED:
      Pulse().pa_threaded_mainloop_signal(b->mainloop, 0);
      Log_Warning("SOUNDLIB: Connection failure: %s\n", SoundPulseErrorText(context));
      break;
   case PA_CONTEXT_UNCONNECTED:
      Log_Warning("SOUNDLIB: %s: CONTEXT_UNCONNECTED unimplemented\n", __func__);
      break;
   default:
      break;
   }
}


void
SoundPulseContextDrainCB(pa_context *context, void *data)
{
   SoundPulseBackend *b = (SoundPulseBackend *)data;

   Pulse().pa_context_disconnect(context);
   Pulse().pa_threaded_mainloop_signal(b->mainloop, 0);
}


/*
 * Streams handed back to the server. A stop replaces the owner's
 * callbacks with these, so that nothing of the owner's record is reached
 * again: the library calls them until the stream is gone, and the last
 * one drops the back end's reference.
 */

void
SoundPulseDisconnect(pa_stream *stream)
{
   if (Pulse().pa_stream_disconnect(stream) < 0) {
      Pulse().pa_stream_set_state_callback(stream, NULL, NULL);
      Pulse().pa_stream_unref(stream);
   }
}


void
SoundPulseRetiringStateCB(pa_stream *stream, void *data)
{
   (void)data;
   switch (Pulse().pa_stream_get_state(stream)) {
   case PA_STREAM_READY:
      /* It was still being made when it stopped; nothing was written to it. */
      SoundPulseDisconnect(stream);
      break;
   case PA_STREAM_FAILED:
   case PA_STREAM_TERMINATED:
      Pulse().pa_stream_set_state_callback(stream, NULL, NULL);
      Pulse().pa_stream_unref(stream);
      break;
   default:
      break;
   }
}


void
SoundPulseStreamDrainCompleteCB(pa_stream *stream, int success, void *data)
{
   SoundPulseBackend *b = (SoundPulseBackend *)data;

   if (!success) {
      Log_Warning("SOUNDLIB: %s: Failed to drain pulseaudio stream %p\n", __func__,
                  (void *)stream);
   }
   SoundPulseDisconnect(stream);
   Pulse().pa_threaded_mainloop_signal(b->mainloop, 0);
}


/* Stops moving audio and lets the server play out (drain) or drop (flush) what it holds. */
void
SoundPulseRetire(SoundPulseBackend *b, pa_stream *stream, bool drain)
{
   const SoundPulseFuncs &p = Pulse();

   p.pa_stream_set_write_callback(stream, NULL, NULL);
   p.pa_stream_set_read_callback(stream, NULL, NULL);
   p.pa_stream_set_moved_callback(stream, NULL, NULL);

   switch (p.pa_stream_get_state(stream)) {
   case PA_STREAM_CREATING:
      p.pa_stream_set_state_callback(stream, SoundPulseRetiringStateCB, b);
      break;
   case PA_STREAM_READY: {
      p.pa_stream_set_state_callback(stream, SoundPulseRetiringStateCB, b);
      pa_operation *op = drain ? p.pa_stream_drain(stream, SoundPulseStreamDrainCompleteCB, b)
                               : p.pa_stream_flush(stream, SoundPulseStreamDrainCompleteCB, b);
      if (op != NULL) {
         p.pa_operation_unref(op);
      } else {
         SoundPulseDisconnect(stream);
      }
      break;
   }
   default:
      /* Never connected, or already gone. */
      p.pa_stream_set_state_callback(stream, NULL, NULL);
      p.pa_stream_unref(stream);
      break;
   }
}


/*
 * Streams in use.
 */

SoundPulseStream *
Stream(SoundStream *stream)
{
   return (SoundPulseStream *)stream;
}


/* The buffer of the write and read callbacks, grown to at least size bytes. */
uint8 *
SoundPulseBuffer(SoundPulseStream *s, size_t size)
{
   if (s->bufferSize < size) {
      free(s->buffer);
      s->buffer = (uint8 *)Util_MallocOrPanic(size);
      s->bufferSize = size;
   }
   return s->buffer;
}


/* A finished stream's play-out ends uncorked: a start or a stop came first. */
void
SoundPulseCancelPlayOut(SoundPulseStream *s)
{
   s->finishing = FALSE;
   if (s->playOut != NULL) {
      Pulse().pa_operation_cancel(s->playOut);
      Pulse().pa_operation_unref(s->playOut);
      s->playOut = NULL;
   }
}


/* The server has played the last audio of a finished stream: it corks now. */
void
SoundPulsePlayedOutCB(pa_stream *stream, int success, void *data)
{
   SoundPulseStream *s = (SoundPulseStream *)data;
   (void)success;

   Pulse().pa_operation_unref(s->playOut);
   s->playOut = NULL;
   s->finishing = FALSE;
   SoundPulseReleaseOperation(Pulse().pa_stream_cork(stream, 1, NULL, NULL));
}


void
SoundPulseCallOwner(SoundPulseStream *s, SoundLibBuffer *buf)
{
   if (s->lock != NULL) {
      MXUser_AcquireRecLock(s->lock);
   }
   s->base.callback(SOUNDLIB_REQUEST_DATA, buf, s->base.callbackData);
   if (s->lock != NULL) {
      MXUser_ReleaseRecLock(s->lock);
   }
}


/*
 * Playback: the server asks for n bytes and gets n, whatever the owner
 * supplied; the rest is silence.
 */
void
SoundPulseWriteCB(pa_stream *stream, size_t n, void *data)
{
   SoundPulseStream *s = (SoundPulseStream *)data;
   /* Unsigned 8-bit samples are silent at their middle value. */
   int silence = s->spec.format == PA_SAMPLE_U8 ? 0x80 : 0;
   uint8 *buffer = SoundPulseBuffer(s, n);

   memset(buffer, silence, n);
   SoundLibBuffer buf = { buffer, n };
   SoundPulseCallOwner(s, &buf);
   if (s->stream != stream) {
      return;   /* the owner stopped the stream from its callback */
   }
   if (s->finishing && buf.length == 0) {
      /*
       * Finished, and the owner has nothing left: nothing more is written,
       * so the server plays out what it holds, and then the stream corks.
       */
      if (s->playOut == NULL) {
         s->playOut = Pulse().pa_stream_drain(stream, SoundPulsePlayedOutCB, s);
         if (s->playOut == NULL) {
            s->finishing = FALSE;
            SoundPulseReleaseOperation(Pulse().pa_stream_cork(stream, 1, NULL, NULL));
         }
      }
      return;
   }
   /* Without a free function the library copies the data, so the buffer serves again. */
   Pulse().pa_stream_write(stream, buffer, n, NULL, 0, PA_SEEK_RELATIVE);
}


/* Recording: each fragment the server delivers goes to the owner. */
void
SoundPulseReadCB(pa_stream *stream, size_t n, void *data)
{
   SoundPulseStream *s = (SoundPulseStream *)data;
   const void *fragment = NULL;
   size_t length = 0;
   (void)n;

   if (Pulse().pa_stream_peek(stream, &fragment, &length) < 0) {
      Log_Warning("SOUNDLIB: %s: pa_stream_peek failed: %s\n", __func__,
                  SoundPulseErrorText(s->backend->context));
      return;
   }
   if (length == 0) {
      Log_Info("SOUNDLIB: %s: empty buffer\n", __func__);
      return;
   }
   if (fragment != NULL) {
      uint8 *buffer = SoundPulseBuffer(s, length);
      memcpy(buffer, fragment, length);
      SoundLibBuffer buf = { buffer, length };
      SoundPulseCallOwner(s, &buf);
      if (s->stream != stream) {
         return;   /* the stop handed the stream back, fragment and all */
      }
   }
   Pulse().pa_stream_drop(stream);
}


void
SoundPulseMovedCB(pa_stream *stream, void *data)
{
   Log_Info("SOUNDLIB: %s: stream %p moved to device %u.\n", __func__, data,
            Pulse().pa_stream_get_device_index(stream));
}


void
SoundPulseStreamStateCB(pa_stream *stream, void *data)
{
   SoundPulseStream *s = (SoundPulseStream *)data;

   switch (Pulse().pa_stream_get_state(stream)) {
   case PA_STREAM_READY:
      if ((s->running || s->finishing) && Pulse().pa_stream_is_corked(stream) > 0) {
         SoundPulseReleaseOperation(Pulse().pa_stream_cork(stream, 0, NULL, NULL));
      }
      break;
   case PA_STREAM_FAILED:
      Log_Warning("SOUNDLIB: %s: Stream failed: %s\n", __func__,
                  SoundPulseErrorText(s->backend->context));
      Pulse().pa_threaded_mainloop_signal(s->backend->mainloop, 0);
      break;
   default:
      break;
   }
}


/* A new PulseAudio stream for the record; called under the main-loop lock. */
bool
SoundPulseNewStream(SoundPulseStream *s)
{
   char *name = Config_ReadString(NULL, "displayName");
   s->stream = Pulse().pa_stream_new(s->backend->context, name != NULL ? name : "stream",
                                     &s->spec, s->channelMap);
   free(name);
   if (s->stream == NULL) {
      Log_Warning("SOUNDLIB: %s: failed to create Pulseaudio stream: %s\n", __func__,
                  SoundPulseErrorText(s->backend->context));
      return false;
   }
   Pulse().pa_stream_set_state_callback(s->stream, SoundPulseStreamStateCB, s);
   s->connected = FALSE;
   return true;
}


/* Ends the monitor source's lookup for the stream, if one is in flight. */
void
SoundPulseCancelLookup(SoundPulseStream *s)
{
   if (s->lookup != NULL) {
      s->lookup->stream = NULL;
      s->lookup = NULL;
   }
}


Bool SoundPulseStartLocked(SoundPulseStream *s);

/* The lookup has ended: start again with the monitor source found, or the default one. */
void
SoundPulseLookupDone(SoundPulseLookup *lookup)
{
   SoundPulseStream *s = lookup->stream;

   delete lookup;
   if (s == NULL) {
      return;
   }
   s->lookup = NULL;
   if (s->monitorSource == NULL) {
      s->monitorSource = Util_StrdupOrPanic(SOUND_PULSE_NO_MONITOR);
   }
   SoundPulseStartLocked(s);
}


void
SoundPulseSinkInfoCB(pa_context *context, const pa_sink_info *info, int eol, void *data)
{
   SoundPulseLookup *lookup = (SoundPulseLookup *)data;
   (void)context;

   if (eol == 0) {
      SoundPulseStream *s = lookup->stream;
      if (s != NULL && info != NULL && s->monitorSource == NULL) {
         s->monitorSource = Util_StrdupOrPanic(info->monitor_source_name != NULL
                                                  ? info->monitor_source_name
                                                  : SOUND_PULSE_NO_MONITOR);
      }
      return;
   }
   SoundPulseLookupDone(lookup);
}


void
SoundPulseServerInfoCB(pa_context *context, const pa_server_info *info, void *data)
{
   SoundPulseLookup *lookup = (SoundPulseLookup *)data;

   if (lookup->stream != NULL && info != NULL && info->default_sink_name != NULL) {
      pa_operation *op = Pulse().pa_context_get_sink_info_by_name(
         context, info->default_sink_name, SoundPulseSinkInfoCB, lookup);
      if (op != NULL) {
         Pulse().pa_operation_unref(op);
         return;
      }
   }
   SoundPulseLookupDone(lookup);
}


/* Connects the stream the first time, then uncorks it once it is ready. */
bool
SoundPulseConnect(SoundPulseStream *s)
{
   const SoundPulseFuncs &p = Pulse();
   int err;

   if (s->kind == SOUND_DIRECTION_PLAYBACK) {
      pa_buffer_attr attr;
      attr.maxlength = (uint32_t)-1;
      attr.tlength = SOUND_PULSE_TARGET_LENGTH;
      attr.prebuf = (uint32_t)-1;
      attr.minreq = SOUND_PULSE_MIN_REQUEST;
      attr.fragsize = (uint32_t)-1;
      p.pa_stream_set_write_callback(s->stream, SoundPulseWriteCB, s);
      err = p.pa_stream_connect_playback(s->stream, NULL, &attr, PA_STREAM_START_CORKED,
                                         NULL, NULL);
   } else {
      const char *source = NULL;
      if (s->base.format.direction == SOUND_DIRECTION_RECORD_MONITOR &&
          strcmp(s->monitorSource, SOUND_PULSE_NO_MONITOR) != 0) {
         source = s->monitorSource;
      }
      p.pa_stream_set_read_callback(s->stream, SoundPulseReadCB, s);
      err = p.pa_stream_connect_record(s->stream, source, NULL, PA_STREAM_START_CORKED);
   }
   if (err < 0) {
      Log_Warning("SOUNDLIB: %s: stream %p failed to connect: %s\n", __func__, (void *)s,
                  SoundPulseErrorText(s->backend->context));
      return false;
   }
   s->connected = TRUE;
   return true;
}


Bool
SoundPulseStartLocked(SoundPulseStream *s)
{
   const SoundPulseFuncs &p = Pulse();

   if (s->stream == NULL && !SoundPulseNewStream(s)) {
      return FALSE;   /* a stop gave the last one back */
   }
   s->stopped = FALSE;
   if (!s->connected) {
      if (s->base.format.direction == SOUND_DIRECTION_RECORD_MONITOR &&
          s->monitorSource == NULL) {
         if (s->lookup != NULL) {
            return TRUE;
         }
         p.pa_stream_set_moved_callback(s->stream, SoundPulseMovedCB, s);
         SoundPulseLookup *lookup = new SoundPulseLookup{ s };
         pa_operation *op = p.pa_context_get_server_info(s->backend->context,
                                                         SoundPulseServerInfoCB, lookup);
         if (op == NULL) {
            delete lookup;
            Log_Warning("SOUNDLIB: %s: stream %p failed to start: %s\n", __func__,
                        (void *)s, SoundPulseErrorText(s->backend->context));
            return FALSE;
         }
         p.pa_operation_unref(op);
         s->lookup = lookup;
         return TRUE;
      }
      if (!SoundPulseConnect(s)) {
         return FALSE;
      }
   }
   if (p.pa_stream_get_state(s->stream) == PA_STREAM_READY) {
      SoundPulseCancelPlayOut(s);
      pa_operation *op = p.pa_stream_cork(s->stream, 0, NULL, NULL);
      if (op == NULL) {
         Log_Warning("SOUNDLIB: %s: stream %p failed to start: %s\n", "SoundPulseStartStream",
                     (void *)s, SoundPulseErrorText(s->backend->context));
         return FALSE;
      }
      p.pa_operation_unref(op);
      /*
       * A request left unanswered while the stream played out is not made
       * again by the server: it is answered now.
       */
      size_t writable = s->kind == SOUND_DIRECTION_PLAYBACK ? p.pa_stream_writable_size(s->stream)
                                                             : 0;
      if (writable > 0 && writable != (size_t)-1) {
         SoundPulseWriteCB(s->stream, writable, s);
      }
   }
   return TRUE;
}


/*
 * Stream operations.
 */

Bool
SoundPulseStartStream(SoundStream *stream)
{
   SoundPulseStream *s = Stream(stream);
   SoundPulseLoopLock guard(s->backend);

   s->running = TRUE;
   Bool ok = SoundPulseStartLocked(s);
   if (!ok) {
      s->running = FALSE;
   }
   return ok;
}


void
SoundPulseFinishStream(SoundStream *stream)
{
   SoundPulseStream *s = Stream(stream);
   SoundPulseLoopLock guard(s->backend);

   s->running = FALSE;
   if (s->stream == NULL) {
      return;
   }
   if (s->kind == SOUND_DIRECTION_PLAYBACK && s->connected) {
      /* What the owner still holds is played first (see SoundPulseWriteCB). */
      s->finishing = TRUE;
   } else if (Pulse().pa_stream_get_state(s->stream) == PA_STREAM_READY) {
      SoundPulseReleaseOperation(Pulse().pa_stream_cork(s->stream, 1, NULL, NULL));
   }
}


/* Called under the main-loop lock or on its thread. */
void
SoundPulseStopLocked(SoundPulseStream *s, bool drain)
{
   s->running = FALSE;
   s->stopped = TRUE;
   SoundPulseCancelLookup(s);
   SoundPulseCancelPlayOut(s);
   if (s->stream != NULL) {
      SoundPulseRetire(s->backend, s->stream, drain);
      s->stream = NULL;
      s->connected = FALSE;
   }
}


void
SoundPulseStopDrain(SoundStream *stream)
{
   SoundPulseStream *s = Stream(stream);
   SoundPulseLoopLock guard(s->backend);

   SoundPulseStopLocked(s, true);
}


void
SoundPulseStopFlush(SoundStream *stream)
{
   SoundPulseStream *s = Stream(stream);
   SoundPulseLoopLock guard(s->backend);

   SoundPulseStopLocked(s, false);
}


void
SoundPulseDestroyStream(SoundStream *stream)
{
   SoundPulseStream *s = Stream(stream);

   {
      SoundPulseLoopLock guard(s->backend);
      SoundPulseStopLocked(s, false);
   }
   free(s->channelMap);
   free(s->monitorSource);
   free(s->buffer);
   free(s);
}


void
SoundPulseDataAvailable(SoundStream *stream)
{
   (void)stream;
}


const SoundStreamOps soundPulseStreamOps = {
   SoundPulseStartStream,
   SoundPulseFinishStream,
   SoundPulseStopDrain,
   SoundPulseStopFlush,
   SoundPulseDestroyStream,
   SoundPulseDataAvailable,
};


/* The sample specification of a format; an invalid one when the server has no such samples. */
pa_sample_spec
SoundPulseSampleSpec(const SoundFormat *f)
{
   static constexpr struct {
      uint32 sampleBits, containerBits;
      pa_sample_format_t format;
   } kFormats[] = {
      { 8, 8, PA_SAMPLE_U8 },
      { 16, 16, PA_SAMPLE_S16LE },
      { 24, 24, PA_SAMPLE_S24LE },
      { 24, 32, PA_SAMPLE_S32LE },
      { 32, 32, PA_SAMPLE_S32LE },
   };
   pa_sample_spec spec;

   spec.format = PA_SAMPLE_INVALID;
   for (const auto &row : kFormats) {
      if (row.sampleBits == f->sampleBits && row.containerBits == f->containerBits) {
         spec.format = row.format;
      }
   }
   if (spec.format == PA_SAMPLE_INVALID) {
      Log_Warning("SOUNDLIB: Unsupported sample format: sample size = %u-bit, "
                  "container size = %u-bit.\n", f->sampleBits, f->containerBits);
   }
   spec.rate = f->sampleRate;
   /* More channels than the server knows stay invalid instead of wrapping around. */
   spec.channels = f->channels <= PA_CHANNELS_MAX ? (uint8_t)f->channels : 0;
   return spec;
}


/*
 * Back-end operations.
 */

uint32
SoundPulseGetAPI(SoundBackend *backend)
{
   (void)backend;
   return SOUNDLIB_API_PULSE;
}


SoundStream *
SoundPulseCreateSoundStream(SoundBackend *backend, const SoundFormat *format,
                            uint32 periodBytes, uint32 periodCount, MXUserRecLock *lock,
                            void *callbackData)
{
   SoundPulseBackend *b = (SoundPulseBackend *)backend;
   (void)periodBytes;
   (void)periodCount;
   (void)callbackData;

   if (format->direction != SOUND_DIRECTION_PLAYBACK &&
       format->direction != SOUND_DIRECTION_RECORD &&
       format->direction != SOUND_DIRECTION_RECORD_MONITOR) {
      NOT_IMPLEMENTED();
   }
   SoundPulseStream *s = (SoundPulseStream *)Util_CallocOrPanic(1, sizeof *s);
   Log_Info("SOUNDLIB: %s: Creating Pulseaudio sound stream %p.\n", __func__, (void *)s);
   s->base.ops = &soundPulseStreamOps;
   s->base.backend = backend;
   s->base.format = *format;
   s->lock = lock;
   s->backend = b;
   s->spec = SoundPulseSampleSpec(format);
   s->kind = format->direction == SOUND_DIRECTION_PLAYBACK ? SOUND_DIRECTION_PLAYBACK
                                                           : SOUND_DIRECTION_RECORD;
   s->channelMap = (pa_channel_map *)Util_CallocOrPanic(1, sizeof *s->channelMap);
   pa_channel_map *map = NULL;
   if (s->spec.channels != 0) {
      map = Pulse().pa_channel_map_init_extend(s->channelMap, s->spec.channels,
                                               PA_CHANNEL_MAP_AIFF);
   }

   bool ok;
   {
      SoundPulseLoopLock guard(b);
      ok = map != NULL && SoundPulseNewStream(s);
   }
   if (!ok) {
      free(s->channelMap);
      free(s);
      return NULL;
   }
   return &s->base;
}


void
SoundPulseDestroyBackend(SoundBackend *backend)
{
   SoundPulseBackend *b = (SoundPulseBackend *)backend;
   const SoundPulseFuncs &p = Pulse();

   if (b->context != NULL) {
      p.pa_threaded_mainloop_lock(b->mainloop);
      pa_operation *op = b->started ? p.pa_context_drain(b->context,
                                                         SoundPulseContextDrainCB, b)
                                    : NULL;
      if (op != NULL) {
         while (p.pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            p.pa_threaded_mainloop_wait(b->mainloop);
         }
         p.pa_operation_unref(op);
      } else {
         p.pa_context_disconnect(b->context);
      }
      p.pa_context_unref(b->context);
      p.pa_threaded_mainloop_unlock(b->mainloop);
   }
   if (b->mainloop != NULL) {
      if (b->started) {
         p.pa_threaded_mainloop_stop(b->mainloop);
      }
      p.pa_threaded_mainloop_free(b->mainloop);
   }
   free(b);
   SoundUnloadPulse();
}


/* Connects the new back end's context; false when the server cannot be used. */
bool
SoundPulseConnectContext(SoundPulseBackend *b)
{
   const SoundPulseFuncs &p = Pulse();
   const char *fn = "SoundLib_CreatePulseBackend";

   b->mainloop = p.pa_threaded_mainloop_new();
   if (b->mainloop == NULL) {
      Log_Warning("SOUNDLIB: %s: failed to create Pulseaudio main loop\n", fn);
      return false;
   }
   b->api = p.pa_threaded_mainloop_get_api(b->mainloop);
   b->context = p.pa_context_new(b->api, "Tessil");
   if (b->context == NULL) {
      Log_Warning("SOUNDLIB: %s: failed to create Pulseaudio context\n", fn);
      return false;
   }
   p.pa_context_set_state_callback(b->context, SoundPulseContextCB, b);
   if (p.pa_context_connect(b->context, NULL, PA_CONTEXT_NOFLAGS, NULL) < 0) {
      Log_Warning("SOUNDLIB: %s: failed to connect to PA context (%s)\n", fn,
                  SoundPulseErrorText(b->context));
      return false;
   }

   p.pa_threaded_mainloop_lock(b->mainloop);
   if (p.pa_threaded_mainloop_start(b->mainloop) < 0) {
      p.pa_threaded_mainloop_unlock(b->mainloop);
      Log_Warning("SOUNDLIB: %s: failed to start the Pulseaudio main loop\n", fn);
      return false;
   }
   b->started = TRUE;
   for (;;) {
      pa_context_state_t state = p.pa_context_get_state(b->context);
      if (state == PA_CONTEXT_READY) {
         break;
      }
      if (!PA_CONTEXT_IS_GOOD(state)) {
         Log_Warning("SOUNDLIB: %s: failed to connect to Pulse server\n", fn);
         p.pa_threaded_mainloop_unlock(b->mainloop);
         return false;
      }
      Log_Info("SOUNDLIB: %s: waiting for connection to Pulse server\n", fn);
      p.pa_threaded_mainloop_wait(b->mainloop);
   }
   p.pa_threaded_mainloop_unlock(b->mainloop);
   return true;
}

} // namespace


const SoundBackendOps soundPulseBackendOps = {
   SoundPulseGetAPI,
   SoundLibQueryCommon,
   SoundLibQuery2Common,
   SoundLibFreeCommon,
   SoundPulseCreateSoundStream,
   SoundPulseDestroyBackend,
};


SoundBackend *
SoundLib_CreatePulseBackend(const char *deviceName)
{
   (void)deviceName;

   if (!SoundLoadPulse()) {
      Log_Info("SOUNDLIB: %s: couldn't load Pulse symbols\n", __func__);
      return NULL;
   }
   SoundPulseBackend *b = (SoundPulseBackend *)Util_CallocOrPanic(1, sizeof *b);
   b->base.ops = &soundPulseBackendOps;
   if (!SoundPulseConnectContext(b)) {
      SoundPulseDestroyBackend(&b->base);
      return NULL;
   }
   return &b->base;
}
