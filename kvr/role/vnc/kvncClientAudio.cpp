/*
 * kvncClientAudio.cpp --
 *
 *    The client's audio playback (see kvncClientAudio.h).
 *
 *    The sound library calls back holding the audio lock, and a device
 *    back end takes its own lock around that (PulseAudio's main loop
 *    lock). So the core thread never holds the audio lock across a
 *    sound-library call: it changes the stream table under the lock,
 *    releases it, makes the call and takes the lock again to record the
 *    outcome. A stream leaves the table before it is stopped; a callback
 *    that still arrives for it finds no entry and does nothing. Only the
 *    core thread adds or removes entries, so an entry stays where it is
 *    while the core thread has the lock released.
 *
 *    The server's format sizes the ring and the stream, so it is checked
 *    first: 8000-192000 Hz, 1-8 channels, 8, 16, 24 or 32-bit samples in
 *    containers no smaller.
 */

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <atomic>

#include "kvncClientAudioInt.h"
#include "kvncClock.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "pollLoop.h"
#include "preference.h"
#include "sndConvert.h"
#include "vm_assert.h"

// Plays PCM chunks by queueing them in a buffer per stream, which the sound library empties
// through a callback. A chunk enters at KVNCClientAudioInitSoundStream, which reuses the current
// stream if the format matches and otherwise retires it and opens another; WriteChunk then scales
// and queues the samples, and the back end is told that data is available. All of this works on
// the single record below, whose lock exists only between KVNCClientAudio_PowerOn and
// KVNCClientAudio_PowerOff; the other entry points that use the record treat a NULL lock as "off".
// The library knows a stream by its number rather than its address, because entries move when
// another one is removed.
KVNCClientAudio kvncClientAudio;

namespace {

constexpr MX_Rank kClientAudioLockRank = 1999;
constexpr uint32 kNoStream = (uint32)-1;

// Kept outside the record, so the handler can be set before power-on and survives the reset there.
// It is atomic because it is stored and loaded without the audio lock.
std::atomic<KVNCClientAudioFailedFunc> failedHandler{nullptr};

uint32 backendThrottle;
uint32 badParamsThrottle;
uint32 ringThrottle;
uint32 streamMaxThrottle;
uint32 createThrottle;
uint32 spuriousThrottle;
uint32 badFormatThrottle;

struct BackendType {
   const char *name;
   uint32 api;
};

constexpr BackendType kBackendTypes[] = {
   { "physical", 0x1 },   { "dummy", 0x2 },  { "audioqueue", 0x4 }, { "audiounit", 0x8 },
   { "alsa", 0x10 },      { "oss", 0x20 },   { "pulse", 0x40 },     { "wave", 0x80 },
   { "wasapi", 0x100 },   { "file", 0x200 }, { "local", 0x400 },    { "audiodevtap", 0x800 },
};

struct CodecSetting {
   const char *name;
   uint32 caps;
};

// Names are compared case-sensitively here, unlike the back-end names above.
constexpr CodecSetting kCodecSettings[] = {
   { "default", KVNC_CLIENT_AUDIO_CAP_OGG_OPUS | KVNC_CLIENT_AUDIO_CAP_RAW_OPUS },
   { "opus", KVNC_CLIENT_AUDIO_CAP_OGG_OPUS | KVNC_CLIENT_AUDIO_CAP_RAW_OPUS },
   { "opus_ogg", KVNC_CLIENT_AUDIO_CAP_OGG_OPUS },
   { "opus_naked", KVNC_CLIENT_AUDIO_CAP_RAW_OPUS },
};


KVNCClientAudio &
Audio()
{
   return kvncClientAudio;
}


void
Lock()
{
   MXUser_AcquireRecLock(Audio().lock);
}


void
Unlock()
{
   MXUser_ReleaseRecLock(Audio().lock);
}


// Identifiers are counted up from 1, so the resulting pointer is never NULL for a real stream. It
// must not be dereferenced.
void *
IdToData(uint64 id)
{
   return (void *)(uintptr_t)id;
}


// The caller holds the audio lock. The index is good only until the next removal, which may move
// the entry, so code that releases the lock keeps the identifier and searches again.
uint32
FindStream(uint64 id)
{
   KVNCClientAudio &a = Audio();
   for (uint32 i = 0; i < a.streamCount; i++) {
      if (a.streams[i].id == id) {
         return i;
      }
   }
   return kNoStream;
}


uint32
EncodingOf(uint32 sampleSize)
{
   switch (sampleSize) {
   case 8: return SOUND_ENCODING_U8;
   case 16: return SOUND_ENCODING_S16;
   case 20: return SOUND_ENCODING_S20;
   case 24: return SOUND_ENCODING_S24;
   case 32: return SOUND_ENCODING_S32;
   default: return SOUND_ENCODING_UNKNOWN;
   }
}


bool
FormatUsable(uint32 rate, uint32 sampleSize, uint32 containerSize, uint32 channels)
{
   bool sizeOk = sampleSize == 8 || sampleSize == 16 || sampleSize == 24 || sampleSize == 32;
   // These limits also bound the later arithmetic: at most 192000 * 32 * 8 = 49,152,000 bits per
   // second, which fits 32 bits, and at least 64,000, so the ring size is never zero.
   return rate >= 8000 && rate <= 192000 && channels >= 1 && channels <= 8 && sizeOk &&
          containerSize >= sampleSize;
}


/*
 * Takes entry i out of the table (the last entry moves into its place and
 * `current` follows it), under the lock; the caller closes what it returns.
 */
KVNCClientAudioStream
DetachStream(uint32 i)
{
   KVNCClientAudio &a = Audio();
   KVNCClientAudioStream entry = a.streams[i];
   uint32 last = a.streamCount - 1;

   // With three entries and current = 2, removing entry 0 moves entry 2 to index 0 and current
   // becomes 0. A current of -1 casts to the largest uint32 and matches neither test.
   if ((uint32)a.current == i) {
      a.current = -1;
   }
   if (i != last) {
      a.streams[i] = a.streams[last];
      if ((uint32)a.current == last) {
         a.current = (int32)i;
      }
   }
   a.streams[last] = {};
   a.streamCount--;
   return entry;
}


/* Stops with draining and destroys a detached stream; without the audio lock. */
void
CloseDetached(const KVNCClientAudioStream &entry)
{
   // The stream is NULL when its creation failed, as the entry is put in the table before the
   // library is asked for it; then there is only the ring to free.
   if (entry.stream != NULL) {
      SoundLib_StopStreamDrain(entry.stream);
      SoundLib_DestroyStream(entry.stream);
   }
   KVRMemMgr_Free(KVRMEMPOOL_VNCCLIENT, entry.ring);
}


/* Closes entry i; called and returns with the audio lock held. */
void
CloseStream(uint32 i)
{
   KVNCClientAudioStream entry = DetachStream(i);

   // The lock is recursive, so the caller must hold it exactly once; otherwise this release would
   // leave it held during the library calls.
   Unlock();
   CloseDetached(entry);
   Lock();
}


/* The poll callback that closes a played-out stream by its identifier. */
void
CloseById(void *clientData)
{
   uint64 id = (uint64)(uintptr_t)clientData;

   // Taken before the audio lock and kept to the end, so it still covers the gap in which
   // CloseStream has the audio lock released.
   KVRLock_Acquire();
   if (Audio().lock == NULL) {
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
      return;
   }
   Lock();
   uint32 i = FindStream(id);
   // The stream may have been closed by another path since this was scheduled. Identifiers are not
   // reused while powered on, so a late call cannot hit a newer stream.
   if (i != kNoStream) {
      CloseStream(i);
   }
   Unlock();
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


} // namespace


uint32
KVNCClientAudioGetBackendType(void)
{
   // An unset option means "physical", but an unknown name falls back to SOUNDLIB_API_LOCAL, so
   // the two cases differ.
   char *name = Config_ReadString("physical", "sound.backendType");
   uint32 api = SOUNDLIB_API_LOCAL;
   bool found = false;

   for (const auto &row : kBackendTypes) {
      if (name != NULL && strcasecmp(name, row.name) == 0) {
         api = row.api;
         found = true;
      }
   }
   if (!found) {
      Log_Warning("%s: Ignoring invalid config option sound.backendType=%s.\n", __func__,
                  name != NULL ? name : "");
   }
   free(name);
   return api;
}


namespace {


/*
 * Whether a stream may be created for these parameters now, by the
 * back-off; counts the attempt. Called with the lock held.
 */
bool
MayAttempt(const KVNCClientAudioAttempt &request)
{
   KVNCClientAudioAttempt &last = Audio().lastAttempt;
   // Clamped first because converting a negative double to an unsigned integer is undefined. The
   // fraction is dropped, so the back-off works in whole seconds.
   uint64 now = (uint64)std::max(0.0, KVNCClock_Now());
   bool same = request.sampleRate == last.sampleRate && request.sampleSize == last.sampleSize &&
               request.containerSize == last.containerSize &&
               request.channels == last.channels && request.encoding == last.encoding &&
               request.direction == last.direction;

   // A refusal leaves the record untouched, so asking often does not lengthen the wait. A request
   // that differs in any compared field goes through at once.
   if (same && (last.retryCount > 256 || now < last.retryAt)) {
      return false;
   }
   // The wait doubles with each attempt. For one format failing from second 100, the counts are 1,
   // 2, 4 and so on, with retries allowed at 101, 103 and 107. The attempt that raises the count
   // to 512 is the last for that format until WriteChunk resets the count. The count carries over
   // when the format changes.
   uint64 count = last.retryCount == 0 ? 1 : last.retryCount * 2;
   last = request;
   last.retryCount = count;
   last.retryAt = now + count;
   return true;
}


/*
 * Opens a stream for the format and makes it current; FALSE (current
 * cleared) when none can be had now. Called and returns with the lock.
 */
bool
OpenStream(uint32 rate, uint32 sampleSize, uint32 containerSize, uint32 channels,
           uint32 flags)
{
   KVNCClientAudio &a = Audio();
   KVNCClientAudioAttempt request = {};

   request.sampleRate = rate;
   request.sampleSize = sampleSize;
   request.containerSize = containerSize;
   request.channels = channels;
   request.direction = SOUND_DIRECTION_PLAYBACK;
   request.encoding = EncodingOf(sampleSize);
   // Current is already -1 here, because the caller has closed or retired the old stream before
   // asking for a new one.
   if (!MayAttempt(request)) {
      return false;
   }
   // A rate of zero skips the caller's format check and ends here: the old stream is retired and
   // no new one is opened.
   if (rate == 0) {
      a.current = -1;
      return false;
   }

   uint64 bitsPerSecond = (uint64)rate * sampleSize * channels;
   if (bitsPerSecond > MAX_UINT32) {
      Log_WarningThrottled(&badParamsThrottle,
                           "KVNCClientAudio: Bad sound parameters: sampleRate=%d, "
                           "sampleSize=%d, numChannels=%d\n",
                           (int)rate, (int)sampleSize, (int)channels);
      a.current = -1;
      return false;
   }
   // For 48000 Hz, 16-bit stereo this is 1,536,000 bits per second: 384,000 bytes, or two seconds,
   // normally, and 96,000 bytes, or half a second, with buffering disabled.
   uint32 capacity = kvrConfig.RemoteDisplay_disableAudioAndVideoBuffering
                        ? (uint32)(bitsPerSecond / 16)
                        : (uint32)(bitsPerSecond / 4) & ~1u;
   uint8 *ring = (uint8 *)KVRMemMgr_Alloc(KVRMEMPOOL_VNCCLIENT, std::max(capacity, 1u));
   if (ring == NULL) {
      Log_WarningThrottled(&ringThrottle,
                           "KVNCClientAudio: Unable to malloc sound buffer (bufferSize=%u)\n",
                           capacity);
      a.current = -1;
      return false;
   }
   // Retired streams that are still playing out count too, so several quick format changes can
   // fill the table. The ring has no entry to own it yet and is freed here directly.
   if (a.streamCount == KVNC_CLIENT_AUDIO_MAX_STREAMS) {
      Log_WarningThrottled(&streamMaxThrottle, "KVNCClientAudio: Hit active audio stream max.\n");
      KVRMemMgr_Free(KVRMEMPOOL_VNCCLIENT, ring);
      a.current = -1;
      return false;
   }

   VERIFY(a.nextStreamId != MAX_UINT64);
   // The entry, with its ring, goes in before the library is called, so that a callback arriving
   // during creation finds it. It is not made current yet.
   uint32 i = a.streamCount++;
   KVNCClientAudioStream &entry = a.streams[i];
   entry = {};
   entry.id = ++a.nextStreamId;
   entry.ring = ring;
   entry.capacity = capacity;
   entry.sampleRate = rate;
   entry.channels = channels;
   entry.sampleSize = sampleSize;
   entry.containerSize = containerSize;
   entry.flags = flags;

   SoundFormat format = { rate, sampleSize, containerSize, channels, SOUND_DIRECTION_PLAYBACK,
                          request.encoding };
   SoundBackend *backend = a.backend;
   uint64 id = entry.id;
   SoundStream *stream = NULL;

   Unlock();
   // The size is 10 ms of audio: 1,536,000 / 800 = 1,920 bytes at 192,000 bytes per second. The
   // library gets the audio lock here and holds it around its callbacks.
   Bool created = SoundLib_CreateSyncSoundStream(backend, &format, (uint32)(bitsPerSecond / 800),
                                                 2, KVNCClientAudioSoundLibCB, IdToData(id),
                                                 a.lock, &stream);
   Lock();
   i = FindStream(id);
   VERIFY(i != kNoStream);
   if (!created) {
      Log_WarningThrottled(&createThrottle,
                           "KVNCClientAudio: Audio stream could not be created.\n");
      CloseStream(i);
      a.current = -1;
      if (kvrConfig.RemoteDisplay_disableAudioRecovery) {
         // Loaded once into a local, so a handler cleared meanwhile cannot turn NULL between the
         // test and the call. It is called without the lock, and only for a failed creation, not a
         // failed start.
         KVNCClientAudioFailedFunc handler = failedHandler.load();
         if (handler != NULL) {
            Unlock();
            handler();
            Lock();
         }
      }
      return false;
   }
   a.streams[i].stream = stream;

   Unlock();
   Bool started = SoundLib_StartStream(stream);
   Lock();
   i = FindStream(id);
   VERIFY(i != kNoStream);
   if (!started) {
      Log_Info("%s: Error in starting backend stream.\n", "KVNCClientAudioInitSoundStream");
      CloseStream(i);
      a.current = -1;
      return false;
   }
   // Set only after a successful start, so whoever finds current >= 0 can rely on a non-NULL
   // stream pointer in that entry.
   a.current = (int32)i;
   return true;
}


/* Scales the chunk by the mixer and queues it on the current stream; with the lock. */
void
WriteChunk(uint8 *pcm, uint32 bytes)
{
   KVNCClientAudio &a = Audio();
   KVNCClientAudioStream &entry = a.streams[a.current];

   // Audio is flowing, so the back-off shrinks again. The retryAt already set still stands, and
   // the next attempt counts as 2.
   a.lastAttempt.retryCount = 1;
   if (bytes == 0) {
      return;
   }
   /* The left volume on the even channels of a frame, the right on the odd ones. */
   double gains[SNDCONVERT_MAX_CHANNELS];
   for (uint32 c = 0; c < entry.channels; c++) {
      gains[c] = a.gain[c % 2];
   }
   // Scales in place, so the caller's buffer is changed. Volume is fixed at this point: audio
   // already queued keeps the gain it was queued with.
   SndConvert_ScaleClamped(pcm, pcm, bytes, entry.channels, entry.sampleSize, gains, a.mute);
   // Added in 64 bits so that a huge chunk cannot wrap the sum and pass the test.
   if ((uint64)entry.queued + bytes <= entry.capacity) {
      memcpy(entry.ring + entry.queued, pcm, bytes);
      entry.queued += bytes;
   } else {
      /* More than the ring holds: the oldest audio goes. */
      uint32 keep = std::min(entry.capacity, bytes);
      // All that was queued is dropped, not just the excess: with 380,000 of 384,000 bytes queued,
      // a 7,680-byte chunk leaves only those 7,680. A chunk larger than the ring keeps its tail.
      memcpy(entry.ring, pcm + (bytes - keep), keep);
      entry.queued = keep;
   }
}

} // namespace


void
KVNCClientAudio_PowerOn(void)
{
   KVNCClientAudio &a = Audio();

   // Also restarts the identifiers and the back-off. The old lock pointer is overwritten, so a
   // previous session must have been powered off first.
   a = {};
   a.current = -1;
   // A zero gain would silence playback until the first mixer message.
   a.gain[0] = a.gain[1] = 1.0;
   Log_Info("KVNCClientAudio: Powering on KVNCClientAudio\n");
   a.lock = MXUser_CreateRecLock("kvncClientAudioLock", kClientAudioLockRank);
   a.powered = TRUE;
   // The lock exists but the back end stays NULL, as after a failed SoundLib_CreateBackend: chunks
   // are dropped and the codec capabilities are 0.
   if (!kvrConfig.RemoteDisplay_allowAudio) {
      return;
   }

   uint32 api = SOUNDLIB_API_LOCAL;
   char *fileName = NULL;
   if (!Config_ReadBool(FALSE, "sound.autodetect")) {
      api = KVNCClientAudioGetBackendType();
      fileName = Config_ReadString(NULL, "sound.fileName");
   }
   SoundBackend *backend = SoundLib_CreateBackend(api, fileName);
   free(fileName);
   if (backend == NULL) {
      Log_WarningThrottled(&backendThrottle, "Could not create Sound Backend\n");
   }
   Lock();
   a.backend = backend;
   Unlock();
}


void
KVNCClientAudio_PowerOff(void)
{
   KVNCClientAudio &a = Audio();

   if (a.lock == NULL) {
      return;
   }
   Lock();
   a.current = -1;
   // Working from the end means no entry has to move. The pending callback is removed while the
   // entry still holds the identifier it was registered with.
   while (a.streamCount > 0) {
      KVNCClientAudioStream &last = a.streams[a.streamCount - 1];
      if (last.closeScheduled) {
         Poll_RemoveRealTimeCallback(CloseById, IdToData(last.id), FALSE);
      }
      CloseStream(a.streamCount - 1);
   }
   SoundBackend *backend = a.backend;
   a.backend = NULL;
   Unlock();
   if (backend != NULL) {
      SoundLib_DestroyBackend(backend);
   }
   // Destroyed last, since the streams were created with this lock. The NULL that follows is what
   // later calls test.
   MXUser_DestroyRecLock(a.lock);
   a.lock = NULL;
   a.powered = FALSE;
}


void
KVNCClientAudio_SetFailedHandler(KVNCClientAudioFailedFunc handler)
{
   failedHandler.store(handler);
}


uint32
KVNCClientAudio_GetCodecCaps(void)
{
   if (Audio().lock == NULL) {
      return 0;
   }
   Lock();
   bool haveBackend = Audio().backend != NULL;
   Unlock();
   if (!haveBackend) {
      return 0;
   }

   char *setting = Config_ReadString("default", "sound.audioCodec");
   uint32 caps = 0;
   bool found = false;
   for (const auto &row : kCodecSettings) {
      if (setting != NULL && strcmp(setting, row.name) == 0) {
         caps = row.caps;
         found = true;
      }
   }
   // An unknown name yields no capabilities at all, with no fallback to the default.
   if (!found) {
      Log_Warning("Unknown sound.audioCodec setting: %s\n", setting != NULL ? setting : "");
   }
   free(setting);
   return caps;
}


// Queues one chunk, choosing by the state of the current stream: a failed one is closed and
// replaced, a matching one is reused, and one of another format is closed at once if idle or left
// to play out if running. When no stream can be opened, the chunk is dropped.
void
KVNCClientAudioInitSoundStream(uint8 *pcm, uint32 bytes, uint32 sampleRate, uint32 sampleSize,
                               uint32 containerSize, uint32 channels, uint32 flags,
                               uint64 tsMicros)
{
   KVNCClientAudio &a = Audio();
   (void)tsMicros;

   if (a.lock == NULL) {
      return;
   }
   Lock();
   if (a.backend == NULL) {
      Unlock();
      return;
   }

   if (a.current >= 0) {
      KVNCClientAudioStream &cur = a.streams[a.current];
      if (cur.failed) {
         CloseStream((uint32)a.current);
      } else if (cur.sampleRate == sampleRate && cur.sampleSize == sampleSize &&
                 cur.channels == channels && cur.containerSize == containerSize &&
                 cur.flags == flags) {
         SoundStream *stream = cur.stream;
         uint64 id = cur.id;
         // A matching stream may be idle, for instance after KVNCClientAudio_StreamEnded finished
         // it. It is restarted rather than replaced, which avoids the creation back-off.
         if (stream->state != SOUND_STREAM_RUNNING) {
            Unlock();
            Bool started = SoundLib_StartStream(stream);
            Lock();
            if (!started) {
               CloseStream(FindStream(id));
               a.current = -1;
               Unlock();
               return;
            }
         }
         WriteChunk(pcm, bytes);
         Unlock();
         // Called after the chunk is queued, so that a data request finds it, and with the lock
         // released. The pointer stays valid because only this thread closes streams.
         stream->ops->dataAvailable(stream);
         return;
      } else if (cur.stream->state != SOUND_STREAM_RUNNING) {
         /* Finished or stopped: nothing will drain it, so it closes now. */
         CloseStream((uint32)a.current);
      } else {
         // From here the callback owns the ending: the first data request that leaves the queue
         // empty schedules CloseById. This holds even if the queue is empty already.
         cur.closing = TRUE;
         a.current = -1;
      }
   }

   // Checked after the old stream is retired, so a chunk of an unusable format still ends the
   // previous playback.
   if (sampleRate != 0 && !FormatUsable(sampleRate, sampleSize, containerSize, channels)) {
      Log_WarningThrottled(&badFormatThrottle,
                           "KVNCClientAudio: dropping audio of an unusable format: %u Hz, "
                           "%u channels, %u-bit samples in %u bits.\n",
                           sampleRate, channels, sampleSize, containerSize);
      Unlock();
      return;
   }
   if (!OpenStream(sampleRate, sampleSize, containerSize, channels, flags)) {
      Unlock();
      return;
   }
   SoundStream *stream = a.streams[a.current].stream;
   WriteChunk(pcm, bytes);
   Unlock();
   stream->ops->dataAvailable(stream);
}


void
KVNCClientAudio_StreamEnded(void)
{
   KVNCClientAudio &a = Audio();

   if (a.lock == NULL) {
      return;
   }
   Lock();
   SoundStream *stream = NULL;
   // The stream stays current after it is finished, so a later chunk of the same format can start
   // it again.
   if (a.current >= 0 && a.streams[a.current].stream->state == SOUND_STREAM_RUNNING) {
      stream = a.streams[a.current].stream;
   }
   Unlock();
   if (stream != NULL) {
      SoundLib_FinishStream(stream);
   }
}


// Reports bytes for the current stream only; streams still playing out are not included. Both
// values are 0 when there is none or the audio is off.
void
KVNCClientAudio_GetQueued(uint32 *queued, uint32 *capacity)
{
   KVNCClientAudio &a = Audio();

   *queued = 0;
   *capacity = 0;
   if (a.lock == NULL) {
      return;
   }
   Lock();
   if (a.current >= 0) {
      *queued = a.streams[a.current].queued;
      *capacity = a.streams[a.current].capacity;
   }
   Unlock();
}


void
KVNCClientAudioMixer(uint32 channel, uint32 type, uint32 value)
{
   KVNCClientAudio &a = Audio();

   // Must come before the lock and the switch on type, as the channel indexes two-element arrays.
   if (channel > 1) {
      Log_Warning("Ignoring audio mixer message for an unsupported channel Id#%d, "
                  "msgType=%d, data=%d. Only %d channels are supported as of now.\n",
                  (int)channel, (int)type, (int)value, 2);
      return;
   }
   if (a.lock == NULL) {
      return;
   }
   Lock();
   if (type == 1) {
      // The value is a signed number in disguise: 0xFFFA0000 becomes -393,216, and divided by
      // 65,536 that is -6 dB.
      a.volume[channel] = (int32)value;
      a.gain[channel] = SndConvert_DbToGain((int32)value);
   } else if (type == 0) {
      // One flag serves both channels, whichever channel the message names.
      a.mute = value != 0;
   }
   Unlock();
}


// Runs with the audio lock already held by the library, so it does not take it. It must not close
// a stream itself, since that calls back into the library.
void
KVNCClientAudioSoundLibCB(uint32 request, void *argument, void *callbackData)
{
   KVNCClientAudio &a = Audio();
   uint32 i = FindStream((uint64)(uintptr_t)callbackData);

   if (i == kNoStream) {
      Log_WarningThrottled(&spuriousThrottle, "KVNCClientAudio: Spurious Soundlib callback\n");
      return;
   }
   KVNCClientAudioStream &entry = a.streams[i];

   switch (request) {
   case SOUNDLIB_REQUEST_DATA: {
      SoundLibBuffer *buffer = (SoundLibBuffer *)argument;
      // The length is the space on entry and the bytes supplied on return: with 500 bytes queued
      // and 1,920 asked for, it becomes 500.
      uint32 n = (uint32)std::min<uint64>(entry.queued, buffer->length);
      memcpy(buffer->data, entry.ring, n);
      // The ring does not wrap: queued audio always starts at offset 0, which WriteChunk relies on
      // when it appends. Taking 1,920 of 10,000 bytes moves the other 8,080 to the front.
      memmove(entry.ring, entry.ring + n, entry.queued - n);
      entry.queued -= n;
      buffer->length = n;
      // The flag keeps further empty requests from scheduling a second close, and tells
      // KVNCClientAudio_PowerOff that there is a callback to remove.
      if (entry.queued == 0 && entry.closing && !entry.closeScheduled) {
         entry.closeScheduled = TRUE;
         Poll_AddRealTimeCallback(CloseById, IdToData(entry.id), 0, FALSE, NULL);
      }
      break;
   }
   case SOUNDLIB_REQUEST_QUEUED:
      *(uint32 *)argument = entry.queued;
      break;
   case SOUNDLIB_REQUEST_ERROR:
      Log_Warning("Error condition in sound backend.\n");
      // Only noted here; the stream is closed when the next chunk arrives and finds it current.
      entry.failed = TRUE;
      break;
   default:
      Log_Warning("%s: Unhandled soundlib callback request: %d.\n", "KVNCClientAudioSoundLibCB",
                  (int)request);
      break;
   }
}
