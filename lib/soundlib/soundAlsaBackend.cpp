/*
 * soundAlsaBackend.cpp --
 *
 *    The ALSA back end. The ALSA library is loaded at run time, once for
 *    all back ends (a reference each), and reached only through its
 *    table of entry points. Each stream opens its device non-blocking and
 *    is pumped from a poll-loop timer once a period: playback moves what
 *    the owner supplies through a ring of one device buffer into the
 *    device, recording moves what the device captured to the owner.
 *
 *    The pump is registered with the owner's lock, so the owner's callback
 *    runs under it, and a stop takes the lock before it removes the pump:
 *    a pump is either removed or has run. A stop leaves the device alone;
 *    it plays out what it holds and stops when its buffer runs dry.
 */

#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <mutex>

#include "log.h"
#include "pollLoop.h"
#include "posix.h"
#include "preference.h"
#include "soundAlsaInt.h"
#include "soundlib.h"
#include "soundlibInt.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

void (*soundAlsaTableHook)(SoundAlsaFuncs *funcs);

namespace {

/* The process-wide table, one reference per back end. */
struct SoundAlsaLib {
   std::mutex mutex;
   uint32 refCount = 0;
   void *handle = NULL;
   SoundAlsaFuncs f = {};
};

SoundAlsaLib alsaLib;

const SoundAlsaFuncs &
Alsa()
{
   return alsaLib.f;
}


void SoundAlsaErrorHandler(const char *file, int line, const char *function, int err,
                           const char *fmt, ...) PRINTF_LIKE(5, 6);

/* What the ALSA library reports of itself goes to the log. */
void
SoundAlsaErrorHandler(const char *file, int line, const char *function, int err,
                      const char *fmt, ...)
{
   char message[1024];
   va_list args;

   va_start(args, fmt);
   vsnprintf(message, sizeof message, fmt, args);
   va_end(args);
   Log_Info("ALSA lib %s:%i:(%s) %s :%s", file, line, function, message,
            err != 0 ? Alsa().snd_strerror(err) : "");
}


/* A resolved symbol, or NULL with the log line the kind of entry point asks for. */
void *
SoundAlsaResolve(void *handle, const char *name, bool required, bool *ok)
{
   dlerror();
   void *sym = dlsym(handle, name);
   if (sym == NULL) {
      const char *err = dlerror();
      Log_Warning("SOUNDLIB: %s: %s: (%s): %s.\n", "SoundLoadAlsa",
                  required ? "Failed to load ALSA library symbol"
                           : "Failed to load optional ALSA library symbol",
                  name, err != NULL ? err : "not found");
      if (required) {
         *ok = false;
      }
   }
   return sym;
}


/* Logs the library's version and the kernel driver's. */
void
SoundAlsaLogVersions(void)
{
   const char *version = Alsa().snd_asoundlib_version();
   Log_Info("SOUNDLIB: ALSA user-space library version: %s.\n",
            version != NULL ? version : "unknown");

   FILE *f = Posix_Fopen("/proc/asound/version", "r");
   if (f != NULL) {
      char line[256];
      if (fgets(line, sizeof line, f) != NULL) {
         line[strcspn(line, "\n")] = '\0';
         Log_Info("SOUNDLIB: %s\n", line);
      }
      fclose(f);
   }
}


/* Opens the library and fills the table; called with the table's mutex held. */
bool
SoundLoadAlsa(void)
{
   const char *disabled = Posix_Getenv("VM_GANVIK_DISABLE_ALSA");
   if (disabled != NULL) {
      Log_Warning("SOUNDLIB: %s: Not loading ALSA library: %s\n", __func__, disabled);
      return false;
   }

   void *handle = Posix_Dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
   if (handle == NULL) {
      const char *err = dlerror();
      Log_Warning("SOUNDLIB: %s: Failed to load ALSA sound library: %s\n", __func__,
                  err != NULL ? err : "unknown error");
      return false;
   }

   SoundAlsaFuncs f = {};
   bool ok = true;
#define SOUND_ALSA_RESOLVE(name, required)                                  \
   if (ok) {                                                                \
      f.name = reinterpret_cast<decltype(f.name)>(                          \
         SoundAlsaResolve(handle, #name, required, &ok));                   \
   }
#define SOUND_ALSA_REQUIRED(name) SOUND_ALSA_RESOLVE(name, true)
#define SOUND_ALSA_OPTIONAL(name) SOUND_ALSA_RESOLVE(name, false)
   SOUND_ALSA_ENTRY_POINTS(SOUND_ALSA_REQUIRED, SOUND_ALSA_OPTIONAL)
#undef SOUND_ALSA_OPTIONAL
#undef SOUND_ALSA_REQUIRED
#undef SOUND_ALSA_RESOLVE
   if (!ok) {
      dlclose(handle);
      return false;
   }
   if (soundAlsaTableHook != NULL) {
      soundAlsaTableHook(&f);
   }

   alsaLib.handle = handle;
   alsaLib.f = f;
   Alsa().snd_lib_error_set_handler(SoundAlsaErrorHandler);
   SoundAlsaLogVersions();
   return true;
}


/* Takes a reference on the table, loading it for the first. */
bool
SoundAlsaAddRef(void)
{
   std::lock_guard<std::mutex> guard(alsaLib.mutex);

   if (alsaLib.refCount == 0 && !SoundLoadAlsa()) {
      return false;
   }
   alsaLib.refCount++;
   return true;
}


/* Drops a reference; the last one closes the library. */
void
SoundAlsaRelease(void)
{
   std::lock_guard<std::mutex> guard(alsaLib.mutex);

   VERIFY(alsaLib.refCount > 0);
   if (--alsaLib.refCount > 0) {
      return;
   }
   Alsa().snd_lib_error_set_handler(NULL);
   dlclose(alsaLib.handle);
   alsaLib.handle = NULL;
   alsaLib.f = {};
}


SoundAlsaStream *
Stream(SoundStream *stream)
{
   return (SoundAlsaStream *)stream;
}


/* The ALSA format of a (sample bits, container bits) pair. */
bool
SoundAlsaSampleFormat(const SoundFormat *f, snd_pcm_format_t *out)
{
   static constexpr struct {
      uint32 sampleBits, containerBits;
      snd_pcm_format_t format;
   } kFormats[] = {
      { 8, 8, SND_PCM_FORMAT_U8 },
      { 16, 16, SND_PCM_FORMAT_S16_LE },
      { 20, 24, SND_PCM_FORMAT_S20_3LE },
      { 24, 24, SND_PCM_FORMAT_S24_3LE },
      { 24, 32, SND_PCM_FORMAT_S32_LE },
      { 32, 32, SND_PCM_FORMAT_S32_LE },
   };
   for (const auto &row : kFormats) {
      if (row.sampleBits == f->sampleBits && row.containerBits == f->containerBits) {
         *out = row.format;
         return true;
      }
   }
   Log_Warning("SOUNDLIB: Unsupported sample format: sample size = %u-bit, "
               "container size = %u-bit.\n", f->sampleBits, f->containerBits);
   return false;
}


/* Logs a failed ALSA call of a configuration step; true when it succeeded. */
bool
SoundAlsaCheck(int err, const char *step, const char *what, const char *call)
{
   if (err >= 0) {
      return true;
   }
   Log_Warning("%s: %s (%s): %s\n", step, what, call, Alsa().snd_strerror(err));
   return false;
}


/* A zeroed block of a size the library gives, freed with free(). */
std::unique_ptr<void, decltype(&free)>
SoundAlsaParamBlock(size_t size)
{
   return std::unique_ptr<void, decltype(&free)>(Util_CallocOrPanic(1, size), free);
}


bool
SoundAlsaSetHardwareParams(snd_pcm_t *pcm, const SoundFormat *f, snd_pcm_format_t format,
                           uint32 bufferTimeMS, snd_pcm_uframes_t *bufferFrames,
                           uint32 *periodUS)
{
   const SoundAlsaFuncs &a = Alsa();
   auto block = SoundAlsaParamBlock(a.snd_pcm_hw_params_sizeof());
   snd_pcm_hw_params_t *hw = (snd_pcm_hw_params_t *)block.get();
   unsigned int rate = f->sampleRate;
   unsigned int bufferUS = bufferTimeMS * 1000;
   unsigned int periodTimeUS;
   int dir = 0;

#define SOUND_ALSA_HW(call, ...)                                                  \
   SoundAlsaCheck(a.call(__VA_ARGS__), __func__, "Failed to set Alsa hardware parameter", \
                  #call)
   if (!SOUND_ALSA_HW(snd_pcm_hw_params_any, pcm, hw) ||
       !SOUND_ALSA_HW(snd_pcm_hw_params_set_access, pcm, hw,
                      SND_PCM_ACCESS_RW_INTERLEAVED) ||
       !SOUND_ALSA_HW(snd_pcm_hw_params_set_format, pcm, hw, format) ||
       !SOUND_ALSA_HW(snd_pcm_hw_params_set_channels, pcm, hw, f->channels) ||
       !SOUND_ALSA_HW(snd_pcm_hw_params_set_rate_near, pcm, hw, &rate, &dir) ||
       !SOUND_ALSA_HW(snd_pcm_hw_params_set_buffer_time_near, pcm, hw, &bufferUS, &dir)) {
      return false;
   }
   periodTimeUS = bufferUS / 4;
   if (!SOUND_ALSA_HW(snd_pcm_hw_params_set_period_time_near, pcm, hw, &periodTimeUS,
                      &dir) ||
       !SOUND_ALSA_HW(snd_pcm_hw_params_get_buffer_size, hw, bufferFrames) ||
       !SOUND_ALSA_HW(snd_pcm_hw_params, pcm, hw)) {
      return false;
   }
#undef SOUND_ALSA_HW
   *periodUS = periodTimeUS;
   return true;
}


bool
SoundAlsaSetSoftwareParams(snd_pcm_t *pcm, snd_pcm_uframes_t bufferFrames)
{
   const SoundAlsaFuncs &a = Alsa();
   auto block = SoundAlsaParamBlock(a.snd_pcm_sw_params_sizeof());
   snd_pcm_sw_params_t *sw = (snd_pcm_sw_params_t *)block.get();

#define SOUND_ALSA_SW(call, ...)                                                  \
   SoundAlsaCheck(a.call(__VA_ARGS__), __func__, "Failed to set Alsa software parameter", \
                  #call)
   return SOUND_ALSA_SW(snd_pcm_sw_params_current, pcm, sw) &&
          SOUND_ALSA_SW(snd_pcm_sw_params_set_start_threshold, pcm, sw, bufferFrames) &&
          SOUND_ALSA_SW(snd_pcm_sw_params, pcm, sw);
#undef SOUND_ALSA_SW
}


void
SoundAlsaClose(snd_pcm_t *pcm, const char *device)
{
   int err = Alsa().snd_pcm_close(pcm);
   if (err < 0) {
      Log_Warning("SOUNDLIB: %s: Failed to close Alsa sound device: %s: %s\n", __func__,
                  device, Alsa().snd_strerror(err));
   }
}


/*
 * Opens and configures the device of a new stream and sizes its ring;
 * false, with the device closed again, on any failure.
 */
bool
SoundAlsaConfigureDevice(SoundAlsaStream *s, const SoundAlsaBackend *b,
                         const SoundFormat *f, snd_pcm_format_t format)
{
   const SoundAlsaFuncs &a = Alsa();
   /* The default device goes through the plug layer, which converts what it cannot take. */
   const char *device = strncmp(b->deviceName, "default", 7) == 0 ? "plug:default"
                                                                  : b->deviceName;
   snd_pcm_stream_t dir = f->direction == SOUND_DIRECTION_PLAYBACK ? SND_PCM_STREAM_PLAYBACK
                                                                   : SND_PCM_STREAM_CAPTURE;
   snd_pcm_uframes_t bufferFrames = 0;
   uint32 periodUS = 0;

   int err = a.snd_pcm_open(&s->pcm, device, dir, SND_PCM_NONBLOCK);
   if (err < 0) {
      Log_Warning("SOUNDLIB: %s: Failed to open ALSA sound device: %s: %s\n", __func__,
                  device, a.snd_strerror(err));
      s->pcm = NULL;
      return false;
   }
   uint64 ringSize = 0;
   if (SoundAlsaSetHardwareParams(s->pcm, f, format, b->bufferTimeMS, &bufferFrames,
                                  &periodUS) &&
       SoundAlsaSetSoftwareParams(s->pcm, bufferFrames)) {
      ringSize = (uint64)s->frameSize * bufferFrames;
      if (ringSize == 0 || ringSize > MAX_UINT32) {
         Log_Warning("SOUNDLIB: %s: ALSA sound device %s gave a buffer of %lu frames.\n",
                     __func__, device, (unsigned long)bufferFrames);
         ringSize = 0;
      }
   }
   if (ringSize == 0) {
      SoundAlsaClose(s->pcm, device);
      s->pcm = NULL;
      return false;
   }
   s->ringSize = ringSize;
   s->ring = (uint8 *)Util_CallocOrPanic(1, ringSize);
   /* A period shorter than a microsecond still waits one, so the pump never spins. */
   s->periodUS = periodUS != 0 ? periodUS : 1;
   return true;
}


void
SoundAlsaReportError(SoundAlsaStream *s)
{
   uint32 code = 1;
   s->base.callback(SOUNDLIB_REQUEST_ERROR, &code, s->base.callbackData);
}


void SoundAlsaPlayPollCB(void *clientData);
void SoundAlsaRecordPollCB(void *clientData);

PollerFunction
SoundAlsaPump(const SoundAlsaStream *s)
{
   return s->base.format.direction == SOUND_DIRECTION_PLAYBACK ? SoundAlsaPlayPollCB
                                                               : SoundAlsaRecordPollCB;
}


/* Schedules the next pump a period from now, unless the owner stopped the stream. */
void
SoundAlsaReschedule(SoundAlsaStream *s)
{
   if (!s->pumping) {
      return;
   }
   if (Poll_AddRealTimeCallback(SoundAlsaPump(s), s, s->periodUS, FALSE, s->lock) !=
       POLL_OK) {
      Log_Warning("SOUNDLIB: %s: Error in scheduling hoq poll callback.\n", __func__);
      s->pumping = FALSE;
      SoundAlsaReportError(s);
   }
}


/* The ring's free space after its data that lies in one piece, and where it starts. */
uint64
SoundAlsaRingRoom(const SoundAlsaStream *s, uint32 *writePos)
{
   *writePos = (uint32)((s->readPos + (uint64)s->fill) % s->ringSize);
   return *writePos >= s->readPos && s->fill < s->ringSize
             ? s->ringSize - *writePos
             : (uint64)(s->readPos - *writePos);
}


/* The ring's data from the read position that lies in one piece. */
uint64
SoundAlsaRingData(const SoundAlsaStream *s)
{
   return MIN(s->ringSize - s->readPos, (uint64)s->fill);
}


/* Asks the owner for as much as the ring has room for. */
void
SoundAlsaFillRing(SoundAlsaStream *s)
{
   while (s->pumping && s->fill < s->ringSize) {
      uint32 writePos;
      uint64 room = SoundAlsaRingRoom(s, &writePos);
      SoundLibBuffer buf = { s->ring + writePos, room };
      s->base.callback(SOUNDLIB_REQUEST_DATA, &buf, s->base.callbackData);
      uint64 got = MIN(buf.length, room);
      s->fill += (uint32)got;
      if (got < room) {
         break;
      }
   }
}


/*
 * A write or read that failed: recovers the device and tries once more.
 * The answer is the retried call's, or the recovery's error; a failure is
 * logged under the pump's name and reported to the owner.
 */
template <typename Transfer>
snd_pcm_sframes_t
SoundAlsaRecover(SoundAlsaStream *s, snd_pcm_sframes_t error, Transfer transfer)
{
   bool playback = s->base.format.direction == SOUND_DIRECTION_PLAYBACK;
   const char *pump = playback ? "SoundAlsaPlayPollCB" : "SoundAlsaRecordPollCB";

   int err = Alsa().snd_pcm_recover(s->pcm, (int)error, 1);
   if (err < 0) {
      Log_Warning("SOUNDLIB: %s: Failed recovering from ALSA device error: %s.\n", pump,
                  Alsa().snd_strerror(err));
      SoundAlsaReportError(s);
      return err;
   }
   snd_pcm_sframes_t n = transfer();
   if (n < 0 && n != -EAGAIN) {
      if (playback) {
         Log_Warning("SOUNDLIB: %s: Failed writing to ALSA sound device, error: %s.\n",
                     pump, Alsa().snd_strerror((int)n));
      } else {
         Log_Warning("SOUNDLIB: %s: Failed recording from ALSA sound device, error: %s.\n",
                     pump, Alsa().snd_strerror((int)n));
      }
      SoundAlsaReportError(s);
   }
   return n;
}


/* Counts a write the device took nothing of; the owner hears of the 400th in a row. */
void
SoundAlsaRefused(SoundAlsaStream *s)
{
   if (s->refusals < MAX_UINT32) {
      s->refusals++;
   }
   if (s->refusals == SOUND_ALSA_MAX_REFUSALS) {
      Log_Warning("SOUNDLIB: %s: ALSA sound stream not accepting sound bytes.\n",
                  "SoundAlsaPlayPollCB");
      SoundAlsaReportError(s);
   }
}


/* Writes the ring to the device until it is empty or the device is full. */
void
SoundAlsaDrainRing(SoundAlsaStream *s)
{
   while (s->pumping && s->fill > 0) {
      uint64 bytes = SoundAlsaRingData(s);
      snd_pcm_uframes_t frames = bytes / s->frameSize;
      if (frames == 0) {
         break;   /* part of a frame: the rest comes with the owner's next data */
      }
      const uint8 *data = s->ring + s->readPos;
      auto transfer = [s, data, frames]() {
         return Alsa().snd_pcm_writei(s->pcm, data, frames);
      };
      snd_pcm_sframes_t n = transfer();
      if (n < 0 && n != -EAGAIN) {
         n = SoundAlsaRecover(s, n, transfer);
         if (n < 0 && n != -EAGAIN) {
            break;
         }
      }
      if (n == 0 || n == -EAGAIN) {
         SoundAlsaRefused(s);
         break;
      }
      s->refusals = 0;
      uint64 done = (uint64)n * s->frameSize;
      s->readPos = (uint32)((s->readPos + done) % s->ringSize);
      s->fill -= (uint32)done;
      if ((snd_pcm_uframes_t)n < frames) {
         break;
      }
   }
}


void
SoundAlsaPlayPollCB(void *clientData)
{
   SoundAlsaStream *s = (SoundAlsaStream *)clientData;

   if (!s->pumping) {
      return;
   }
   SoundAlsaFillRing(s);
   SoundAlsaDrainRing(s);
   SoundAlsaReschedule(s);
}


/* Reads what the device captured into the ring's free space. */
void
SoundAlsaCapture(SoundAlsaStream *s)
{
   while (s->pumping && s->fill < s->ringSize) {
      uint32 writePos;
      uint64 room = SoundAlsaRingRoom(s, &writePos);
      snd_pcm_uframes_t frames = room / s->frameSize;
      if (frames == 0) {
         break;
      }
      uint8 *data = s->ring + writePos;
      auto transfer = [s, data, frames]() {
         return Alsa().snd_pcm_readi(s->pcm, data, frames);
      };
      snd_pcm_sframes_t n = transfer();
      if (n < 0 && n != -EAGAIN) {
         n = SoundAlsaRecover(s, n, transfer);
      }
      if (n <= 0) {
         break;
      }
      s->fill += (uint32)((uint64)n * s->frameSize);
      if ((snd_pcm_uframes_t)n < frames) {
         break;
      }
   }
}


/* Hands the ring's contents to the owner until it takes less than offered. */
void
SoundAlsaDeliver(SoundAlsaStream *s)
{
   while (s->pumping && s->fill > 0) {
      uint64 bytes = SoundAlsaRingData(s);
      SoundLibBuffer buf = { s->ring + s->readPos, bytes };
      s->base.callback(SOUNDLIB_REQUEST_DATA, &buf, s->base.callbackData);
      uint64 taken = MIN(buf.length, bytes);
      s->readPos = (uint32)((s->readPos + taken) % s->ringSize);
      s->fill -= (uint32)taken;
      if (taken < bytes) {
         break;
      }
   }
}


void
SoundAlsaRecordPollCB(void *clientData)
{
   SoundAlsaStream *s = (SoundAlsaStream *)clientData;

   if (!s->pumping) {
      return;
   }
   SoundAlsaCapture(s);
   SoundAlsaDeliver(s);
   SoundAlsaReschedule(s);
}


/*
 * Stream operations.
 */

Bool
SoundAlsaStartStream(SoundStream *stream)
{
   SoundAlsaStream *s = Stream(stream);

   s->pumping = TRUE;
   if (Poll_AddRealTimeCallback(SoundAlsaPump(s), s, 0, FALSE, s->lock) != POLL_OK) {
      Log_Warning("SOUNDLIB: %s: Error in scheduling hoq poll callback.\n", __func__);
      s->pumping = FALSE;
      return FALSE;
   }
   return TRUE;
}


void
SoundAlsaStopStream(SoundStream *stream)
{
   SoundAlsaStream *s = Stream(stream);

   if (s->lock != NULL) {
      MXUser_AcquireRecLock(s->lock);
   }
   s->pumping = FALSE;
   Poll_RemoveRealTimeCallback(SoundAlsaPump(s), s, FALSE);
   if (s->lock != NULL) {
      MXUser_ReleaseRecLock(s->lock);
   }
}


void
SoundAlsaDestroyStream(SoundStream *stream)
{
   SoundAlsaStream *s = Stream(stream);

   SoundAlsaStopStream(stream);
   SoundAlsaClose(s->pcm, ((SoundAlsaBackend *)stream->backend)->deviceName);
   free(s->ring);
   free(s);
}


void
SoundAlsaDataAvailable(SoundStream *stream)
{
   (void)stream;
}


const SoundStreamOps soundAlsaStreamOps = {
   SoundAlsaStartStream,
   SoundAlsaStopStream,
   SoundAlsaStopStream,
   SoundAlsaStopStream,
   SoundAlsaDestroyStream,
   SoundAlsaDataAvailable,
};


/*
 * Back-end operations.
 */

uint32
SoundAlsaGetAPI(SoundBackend *backend)
{
   (void)backend;
   return SOUNDLIB_API_ALSA;
}


SoundStream *
SoundAlsaCreateSoundStream(SoundBackend *backend, const SoundFormat *format,
                           uint32 periodBytes, uint32 periodCount, MXUserRecLock *lock,
                           void *callbackData)
{
   SoundAlsaBackend *b = (SoundAlsaBackend *)backend;
   snd_pcm_format_t alsaFormat;
   (void)periodBytes;
   (void)periodCount;
   (void)callbackData;

   if (format->direction == SOUND_DIRECTION_RECORD_MONITOR) {
      Log_Info("SOUNDLIB: %s: ALSA doesn't support RECORD_MONITOR mode\n", __func__);
      return NULL;
   }
   if (format->direction != SOUND_DIRECTION_PLAYBACK &&
       format->direction != SOUND_DIRECTION_RECORD) {
      NOT_IMPLEMENTED();
   }
   if (!SoundAlsaSampleFormat(format, &alsaFormat)) {
      return NULL;
   }

   SoundAlsaStream *s = (SoundAlsaStream *)Util_CallocOrPanic(1, sizeof *s);
   s->base.ops = &soundAlsaStreamOps;
   s->base.backend = backend;
   s->base.format = *format;
   s->lock = lock;
   s->frameSize = format->containerBits / 8 * format->channels;
   if (!SoundAlsaConfigureDevice(s, b, format, alsaFormat)) {
      free(s);
      return NULL;
   }
   return &s->base;
}


void
SoundAlsaDestroyBackend(SoundBackend *backend)
{
   SoundAlsaBackend *b = (SoundAlsaBackend *)backend;

   SoundAlsaRelease();
   free(b->deviceName);
   free(b);
}

} // namespace


const SoundBackendOps soundAlsaBackendOps = {
   SoundAlsaGetAPI,
   SoundLibQueryCommon,
   SoundLibQuery2Common,
   SoundLibFreeCommon,
   SoundAlsaCreateSoundStream,
   SoundAlsaDestroyBackend,
};


SoundBackend *
SoundLib_CreateAlsaBackend(const char *deviceName)
{
   if (!SoundAlsaAddRef()) {
      Log_Info("SOUNDLIB: %s: Failed loading ALSA sound library.\n", __func__);
      return NULL;
   }

   int32 bufferTime = Config_ReadInt(100, "sound.bufferTime");
   int32 clamped = MIN(MAX(bufferTime, SOUND_ALSA_MIN_BUFFER_MS), SOUND_ALSA_MAX_BUFFER_MS);
   if (clamped != bufferTime) {
      Log_Warning("SOUNDLIB: %s: Ignoring invalid value of sound.bufferTime, using "
                  "clamped value of %d msecs.\n", __func__, clamped);
   }

   SoundAlsaBackend *b = (SoundAlsaBackend *)Util_CallocOrPanic(1, sizeof *b);
   b->base.ops = &soundAlsaBackendOps;
   b->deviceName = Util_StrdupOrPanic(deviceName != NULL && *deviceName != '\0' ? deviceName
                                                                                 : "default");
   b->bufferTimeMS = (uint32)clamped;
   return &b->base;
}
