/*
 * kvncDecodeScheduler.cpp --
 *
 *    The decode scheduler (see kvncDecodeScheduler.h).
 *
 *    Three estimates drive it. The clock offset maps server time to local
 *    time: it follows a smaller sample at once and a larger one slowly, so
 *    it tracks the fastest path from the server. The audio clock is what
 *    the client's queue holds, with the largest excess of what was written
 *    over what the client reports (a back end with hidden latency). The
 *    target is the audio latency aimed at; the presentation delay ramps
 *    toward it at bounded rates so that updates never jump in time.
 *
 *    Updates are shown through the decoder's replay, which may call back
 *    into the scheduler (input activity, appended messages): a frame or
 *    the start-up audio buffer leaves the record before it is handed on,
 *    so that a nested call never sees it twice.
 */

#include <stdlib.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#include "kvncClock.h"
#include "kvncDecodeSchedulerInt.h"
#include "kvrConfig.h"
#include "log.h"
#include "vm_assert.h"

namespace {

// Times are in seconds throughout, and the ramp rates are seconds of delay per second.
constexpr double kMinTarget = 0.2;
constexpr double kMaxTarget = 0.8;
constexpr double kRampUpRate = 0.5;
constexpr double kRampDownRate = 1.0 / 3.0;
constexpr double kPrebufferWait = 0.5;
constexpr double kHoldStrong = 0.3;
constexpr double kMinDecodeTime = 0.001;

} // namespace


/*
 * Small pieces.
 */

double
KVNCDecodeSchedulerClampTarget(const KVNCDecodeScheduler *s, double value)
{
   // The slower updates decode, the lower the ceiling: 0.05 s each gives r = 5 and a ceiling of
   // 0.5 s, and 0.125 s or more gives 0.2 s. At 0.001 s the ceiling is 3.6 s, so maxTarget decides
   // instead.
   double upper = s->maxTarget;

   if (s->decodeTime > 0) {
      double r = 0.25 / s->decodeTime;
      double u = r < 2 ? 0.2 : r > 36 ? 3.6 : r / 10;
      upper = std::min(upper, u);
   }
   if (value < kMinTarget) {
      return kMinTarget;
   }
   return std::min(value, upper);
}


// Linear between the ends and fixed at the goal afterwards. A ramp from 0 to 0.2 at 0.5 per second
// lasts 0.4 s and stands at 0.05 after 0.1 s.
double
KVNCDecodeSchedulerRampValue(const KVNCSchedRamp *ramp, double t)
{
   if (t >= ramp->start + ramp->duration) {
      return ramp->to;
   }
   return ramp->from + (ramp->to - ramp->from) * (t - ramp->start) / ramp->duration;
}


void
KVNCDecodeSchedulerStartRamp(KVNCSchedRamp *ramp, double value, double goal, double t)
{
   double rate = goal >= value ? ramp->upRate : ramp->downRate;

   ramp->from = value;
   ramp->to = goal;
   ramp->start = t;
   // The lower bound keeps the duration above zero when goal and value are equal, since RampValue
   // divides by it.
   ramp->duration = std::max(1e-5, fabs(goal - value) / rate);
}


static bool
KVNCDecodeSchedulerRampRunning(const KVNCSchedRamp *ramp, double t)
{
   return t < ramp->start + ramp->duration;
}


static void
KVNCDecodeSchedulerSetTarget(KVNCDecodeScheduler *s, double value)
{
   // Every change of the target passes through here, so callers may ask for any value and must
   // read s->target to see what they got.
   s->target = KVNCDecodeSchedulerClampTarget(s, value);
}


/* Moves the delay from where it is now toward the target, if it aims elsewhere. */
static void
KVNCDecodeSchedulerReanchorRamp(KVNCDecodeScheduler *s, double now)
{
   // Starting from the present value rather than from the old end keeps the delay continuous when
   // the target moves in mid-ramp.
   if (s->ramp.to != s->target) {
      KVNCDecodeSchedulerStartRamp(&s->ramp, KVNCDecodeSchedulerRampValue(&s->ramp, now),
                                   s->target, now);
   }
}


static uint32
KVNCDecodeSchedulerFrameBytes(const KVNCDecodeScheduler *s)
{
   return s->format.sampleSize / 8 * s->format.channels;
}


/* Whole audio frames of a duration, in bytes. */
static uint64
KVNCDecodeSchedulerBytesOf(const KVNCDecodeScheduler *s, double seconds)
{
   // Rounded down to whole frames, so that a cut never splits a sample or swaps channels. For
   // 16-bit stereo at 48000 Hz, 0.0101 s is 484.8 frames, which gives 484 frames or 1936 bytes.
   uint32 frame = KVNCDecodeSchedulerFrameBytes(s);

   if (frame == 0 || s->secondsPerByte <= 0 || seconds <= 0) {
      return 0;
   }
   double frames = floor(seconds / s->secondsPerByte / frame);
   return frames >= (double)MAX_UINT32 ? MAX_UINT32 : (uint64)frames * frame;
}


// May be called at any time; a running timer is left alone. Returns FALSE when there is no timer
// to be had, and the caller must then not count on NotifyPoll.
static Bool
KVNCDecodeSchedulerEnablePolling(KVNCDecodeScheduler *s, double now)
{
   if (!s->polling) {
      s->polling = s->callbacks.addTimer != NULL &&
                   s->callbacks.addTimer(s->decoder, KVNC_SCHED_TICK_US);
      // Keeps the first poll from reporting the time before the timer ran as a discontinuity.
      s->lastPoll = now;
   }
   return s->polling;
}


static void
KVNCDecodeSchedulerUpdateClockOffset(KVNCDecodeScheduler *s, double ts, double now)
{
   // The offset includes the travel time. From 10.00, a sample of 9.90 is taken at once, while one
   // of 10.10 only moves it to 10.001. Zero stands for no sample yet.
   double d = now - ts;

   s->maxTs = ts;
   if (s->clockOffset == 0 || s->clockOffset > d) {
      s->clockOffset = d;
   } else {
      s->clockOffset = 0.99 * s->clockOffset + 0.01 * d;
   }
}


/* At most once a second: peak decay, offset drift and, without audio, target decay. */
static void
KVNCDecodeSchedulerHousekeeping(KVNCDecodeScheduler *s, double now)
{
   if (now - s->lastHousekeeping <= 1) {
      return;
   }
   // The peak fades by 5% a round but never below what is queued now.
   s->queuedPeak = std::max(0.95 * s->queuedPeak, s->audioQueued);
   // A small upward push, so that the offset can leave an old minimum even when few new samples
   // arrive.
   s->clockOffset += 0.005;
   if (!s->avActive) {
      s->lastTargetDecay = now;
      KVNCDecodeSchedulerSetTarget(s, s->target * 0.98);
   }
   s->lastHousekeeping = now;
}


/*
 * Updates.
 */

static void
KVNCDecodeSchedulerAckFrame(KVNCDecodeScheduler *s, KVNCSchedFrame *f, double now)
{
   // Marked before the callback, so that a nested call does not answer the same update twice.
   f->acked = TRUE;
   f->ackedAt = now;
   if (s->callbacks.answerUpdate != NULL) {
      s->callbacks.answerUpdate(s->decoder, now - f->arrival);
   }
}


static void
KVNCDecodeSchedulerAckFrames(KVNCDecodeScheduler *s, double now)
{
   // Outside quiescence updates are answered as they are queued, without waiting to be shown. In
   // quiescence the answer waits for FrameShown, which ties the server's pace to the display.
   if (s->quiescent) {
      return;
   }
   for (uint32 i = 0; i < s->frameCount; i++) {
      if (!s->frames[i].acked) {
         KVNCDecodeSchedulerAckFrame(s, &s->frames[i], now);
      }
   }
}


/* After its replay: the decode time, the answer and the screen's notice. */
static void
KVNCDecodeSchedulerFrameShown(KVNCDecodeScheduler *s, KVNCSchedFrame *f,
                              const KVNCDecodeSchedulerReplay *result, double now)
{
   // A running average with a floor of 1 ms: 0.010 s followed by a replay of 0.030 s gives 0.012
   // s. ClampTarget turns it into the ceiling of the target.
   s->decodeTime = std::max(kMinDecodeTime, 0.1 * result->decodeSeconds + 0.9 * s->decodeTime);
   if (!f->acked) {
      KVNCDecodeSchedulerAckFrame(s, f, now);
   }
   if ((result->updatedRect || s->frameCount == 0) && s->callbacks.preModeChange != NULL) {
      s->callbacks.preModeChange(s->decoder);
   }
}


static void
KVNCDecodeSchedulerPresentFrame(KVNCDecodeScheduler *s, double now)
{
   // Needs a queued update and no replay still going on, because there is one slot, s->replayed,
   // for an unfinished one.
   VERIFY(s->frameCount > 0);
   VERIFY(!s->replaying);

   KVNCSchedFrame f = s->frames[0];
   s->frameCount--;
   memmove(&s->frames[0], &s->frames[1], s->frameCount * sizeof s->frames[0]);
   // The vacated last slot still held a copy of the entry moved down; clearing it leaves one owner
   // for each buffer.
   s->frames[s->frameCount] = {};

   KVNCDecodeSchedulerReplay result = {};
   if (s->callbacks.replayUpdate != NULL) {
      // The buffer goes to the callback along with the update. It is freed here only when there is
      // no callback to take it.
      s->callbacks.replayUpdate(s->decoder, f.bytes, f.used, &result);
   } else {
      free(f.bytes);
   }
   f.bytes = NULL;
   if (result.unfinished) {
      /* Answered and noticed when it ends. */
      s->replayed = f;
      s->replaying = TRUE;
      return;
   }
   KVNCDecodeSchedulerFrameShown(s, &f, &result, now);
}


/* Every queued update now, or as the replays that go on at later turns end. */
static void
KVNCDecodeSchedulerPresentAll(KVNCDecodeScheduler *s, double now)
{
   // The count is read afresh on each turn, as a replay may add or show updates itself. If one
   // stays unfinished, flushing makes ReplayDone carry on from here.
   while (s->frameCount > 0) {
      if (s->replaying) {
         s->flushing = TRUE;
         return;
      }
      KVNCDecodeSchedulerPresentFrame(s, now);
   }
}


/*
 * Audio.
 */

/* Reads the client's queue and moves the audio clock to time t. */
static void
KVNCDecodeSchedulerUpdateAudioClock(KVNCDecodeScheduler *s, double t)
{
   uint32 queued = 0;
   uint32 capacity = 0;

   if (s->callbacks.audioQueueState != NULL) {
      s->callbacks.audioQueueState(s->decoder, &queued, &capacity);
   }
   s->hwQueuedBytes = queued;
   s->hwCapacityBytes = capacity;
   s->hwQueued = queued * s->secondsPerByte;
   s->hwCapacity = capacity * s->secondsPerByte;

   double dt = t - s->lastClockUpdate;
   // What was written drains slightly faster than real time, so that errors in the count die out
   // instead of growing into false latency.
   s->written = std::max(0.0, s->written - 1.05 * dt);
   // While the client reports audio, its report rules. When it reports none, the last estimate
   // runs down with the clock instead of dropping to zero at once.
   s->audioQueued = s->hwQueued != 0 ? s->hwQueued + s->extraLatency
                                     : std::max(0.0, s->audioQueued - dt);
   s->lastClockUpdate = t;

   // Only an increase is taken: with 0.30 s written and 0.20 s reported, 0.10 s must be hidden in
   // the back end, and that stays the estimate.
   if (s->hwQueued > 0 && s->written - s->hwQueued > s->extraLatency) {
      s->extraLatency = s->written - s->hwQueued;
   }
   if (s->extraLatency > 0.4) {
      s->holdUntil = std::max(s->holdUntil, t);
   }
   s->queuedPeak = std::max(s->queuedPeak, s->audioQueued);
   s->queuedLow = std::min(s->queuedLow, s->audioQueued);
   s->written = std::max(s->written, s->hwQueued);

   if (s->audioQueued > 0 || t < s->dryAt) {
      s->dryAt = t + s->audioQueued;
   }
   // No reported capacity means no limit from the client. Otherwise the target may use two thirds
   // of it: a 0.6 s queue allows 0.4 s. It never goes below the minimum target or above the
   // configured maximum.
   if (s->hwCapacity == 0) {
      s->maxTarget = s->maxTargetConfigured;
   } else {
      s->maxTarget = std::min(std::max(s->hwCapacity / 1.5, kMinTarget),
                              s->maxTargetConfigured);
   }
}


/* Hands a chunk to the client, cut to what the target allows. */
static void
KVNCDecodeSchedulerPlayAudio(KVNCDecodeScheduler *s, uint8 *pcm, uint32 bytes,
                             uint64 tsMicros)
{
   // The tolerance is 5% of the target but at most 0.03 s: 0.21 s for a target of 0.2, and 0.83 s
   // for 0.8.
   double limit = std::min(1.05 * s->target, s->target + 0.03);
   uint32 n = 0;

   if (s->format.sampleRate != 0) {
      double after = bytes * s->secondsPerByte + s->audioQueued;
      // A chunk that would overflow the client's queue is dropped whole; raising the target could
      // not make it fit.
      if (s->hwCapacity > 0 && after > s->hwCapacity) {
         n = 0;
      } else if (after > limit) {
         // The target is raised first, and the chunk is cut only if the clamp holds the target
         // back. With 0.35 s queued, a 0.1 s chunk and a ceiling of 0.4 s, the first 0.05 s is
         // played.
         KVNCDecodeSchedulerSetTarget(s, after);
         uint64 allowed = KVNCDecodeSchedulerBytesOf(s, s->target - s->audioQueued);
         n = (uint32)std::min<uint64>(allowed, bytes);
      } else {
         n = bytes;
      }
   }

   // Called even when n is 0, so the client still sees the format and the time.
   if (s->callbacks.audioData != NULL) {
      s->callbacks.audioData(s->decoder, pcm, n, s->format.sampleRate, s->format.sampleSize,
                             s->format.containerSize, s->format.channels, s->format.flags,
                             tsMicros);
   }

   // The clock is read again because the client's callback may have taken time. The old amount is
   // drained up to t before the new bytes are added, so that they are not drained for time before
   // they were written.
   double t = KVNCClock_Now();
   double dt = t - s->lastClockUpdate;
   s->written = std::max(0.0, s->written - 1.05 * dt);
   s->audioQueued = s->hwQueued != 0 ? s->hwQueued + s->extraLatency
                                     : std::max(0.0, s->audioQueued - dt);
   s->lastClockUpdate = t;
   s->written += n * s->secondsPerByte;
   KVNCDecodeSchedulerUpdateAudioClock(s, t);

   // The notice is due when half of the queue should have played. Later chunks move the time on
   // while it is pending, and NotifyPoll sends it.
   s->startNoticeAt = t + 0.5 * s->audioQueued;
   if (!s->startNoticePending && s->callbacks.schedulerNotify != NULL) {
      s->startNoticePending = TRUE;
      KVNCDecodeSchedulerEnablePolling(s, t);
   }
}


// Leaves no start-up audio and ends the collecting. It may be called when there is none.
static void
KVNCDecodeSchedulerDropPrebuffer(KVNCDecodeScheduler *s)
{
   free(s->prebuffer);
   s->prebuffer = NULL;
   s->prebufferCapacity = 0;
   s->prebufferUsed = 0;
   s->prebuffering = FALSE;
}


/* Collects start-up audio until the target is reached or the deadline passes. */
static void
KVNCDecodeSchedulerStartPrebuffer(KVNCDecodeScheduler *s, double deadline, double now)
{
   uint32 frame = KVNCDecodeSchedulerFrameBytes(s);

   if (s->audioDisabled || s->format.sampleRate == 0 || frame == 0 ||
       s->secondsPerByte <= 0) {
      return;
   }
   // Room for the largest target that can be configured, rounded up to whole frames: at 0.8 s of
   // 16-bit stereo at 48000 Hz, about 153600 bytes.
   double frames = ceil(s->maxTargetConfigured / s->secondsPerByte / frame);
   uint64 capacity = (uint64)frames * frame;

   KVNCDecodeSchedulerDropPrebuffer(s);
   VERIFY(capacity <= MAX_UINT32);
   s->prebuffer = (uint8 *)malloc(std::max<uint64>(capacity, 1));
   if (s->prebuffer == NULL) {
      Log_Warning("%s: no memory for %u bytes of start-up audio; playing at once.\n",
                  __func__, (unsigned)capacity);
      // With prebuffering left unset, QueueAudio passes the chunks straight to PlayAudio.
      return;
   }
   s->prebufferCapacity = (uint32)capacity;
   s->prebufferUsed = 0;
   s->prebuffering = TRUE;
   s->prebufferDeadline = deadline;
   KVNCDecodeSchedulerEnablePolling(s, now);
}


/* Plays the newest of the start-up audio, as much as the target asks for. */
static void
KVNCDecodeSchedulerReleasePrebuffer(KVNCDecodeScheduler *s, double now)
{
   // How far the server's clock has run past lastAudioTs. That much of the target is used up
   // already, so it is taken off what is played.
   double behind = std::max(0.0, now - s->clockOffset - s->lastAudioTs);
   double want = s->prebufferUsed * s->secondsPerByte + behind;

   if (want > s->target) {
      KVNCDecodeSchedulerSetTarget(s, want);
   }
   uint8 *buffer = s->prebuffer;
   uint32 used = s->prebufferUsed;
   // With 0.3 s held, 0.05 s behind and a ceiling of 0.3 s, the target becomes 0.3 and the last
   // 0.25 s is played; the older 0.05 s is dropped. At least 0.02 s is asked for, however late the
   // audio is.
   uint64 n = std::min<uint64>(
      KVNCDecodeSchedulerBytesOf(s, std::max(s->target - behind, 0.02)), used);

   /* Out of the record first: the client may end the audio while it plays. */
   s->prebuffer = NULL;
   // Since the pointer was taken out, this only resets the fields. The buffer stays valid for
   // PlayAudio and is freed after it.
   KVNCDecodeSchedulerDropPrebuffer(s);
   KVNCDecodeSchedulerPlayAudio(s, buffer + used - n, (uint32)n,
                                (uint64)(s->lastAudioTs * 1e6));
   free(buffer);
}


static void
KVNCDecodeSchedulerParameterChange(KVNCDecodeScheduler *s, const KVNCSchedFormat *format,
                                   double now)
{
   // The written count and its clock start over because they were kept for the old format. A rate
   // of 0 just records the format and starts nothing.
   s->format = *format;
   s->written = 0;
   s->lastClockUpdate = 0;
   if (format->sampleRate == 0) {
      return;
   }
   // Set before the prebuffer is sized and the client's queue is read, as both turn bytes into
   // seconds with it.
   s->secondsPerByte = 1.0 / ((double)format->channels * (format->sampleSize / 8) *
                              format->sampleRate);
   KVNCDecodeSchedulerReanchorRamp(s, now);
   s->avActive = TRUE;
   s->holdUntil = std::max(s->holdUntil, now + kHoldStrong);
   KVNCDecodeSchedulerEnablePolling(s, now);
   KVNCDecodeSchedulerSetTarget(s, 0.2);
   KVNCDecodeSchedulerStartPrebuffer(s, now + kPrebufferWait, now);
   KVNCDecodeSchedulerUpdateAudioClock(s, now);
   if (s->maxTarget < s->maxTargetConfigured) {
      Log_Warning("%s: clientside hw audio queue is smaller than expected\n", __func__);
      Log_Warning("%s: %.1f ms, should ideally be %.1f ms or more\n", __func__,
                  s->hwCapacity * 1000, 1.5 * s->maxTargetConfigured * 1000);
   }
}


/* Rates of 8000-192000 Hz (or 0), 1-8 channels, 8 to 32-bit samples in whole bytes. */
static bool
KVNCDecodeSchedulerFormatValid(const KVNCSchedFormat *f)
{
   // A rate of 0 is let through and handled in ParameterChange. The other fields must be usable
   // even then.
   bool rateOk = f->sampleRate == 0 || (f->sampleRate >= 8000 && f->sampleRate <= 192000);
   bool sizeOk = f->sampleSize == 8 || f->sampleSize == 16 || f->sampleSize == 24 ||
                 f->sampleSize == 32;

   return rateOk && sizeOk && f->channels >= 1 && f->channels <= 8;
}


/*
 * Interface.
 */

KVNCDecodeScheduler *
KVNCDecodeScheduler_Create(KVNCDecode *decoder, const KVNCDecodeSchedulerCallbacks *callbacks,
                           Bool syncAudio)
{
   // Zeroed memory matters: a clockOffset of 0 means no sample yet, and a NULL callback is one
   // that is not called.
   KVNCDecodeScheduler *s = (KVNCDecodeScheduler *)calloc(1, sizeof *s);

   if (s == NULL) {
      return NULL;
   }
   s->decoder = decoder;
   if (callbacks != NULL) {
      s->callbacks = *callbacks;
   }
   s->syncAudio = syncAudio != FALSE;
   s->decodeTime = kMinDecodeTime;
   s->ramp.upRate = kRampUpRate;
   s->ramp.downRate = kRampDownRate;
   s->createdAt = KVNCClock_Now();

   int32 ms = kvrConfig.kvr_RemoteDisplay_maxAudioTargetMS;
   // A setting of 0 means the default of 0.8 s. Others are held to the range: 500 gives 0.5 s, 50
   // gives 0.2 s and 5000 gives 0.8 s.
   s->maxTargetConfigured = ms == 0 ? kMaxTarget
                                    : std::min(std::max(ms * 0.001, kMinTarget), kMaxTarget);
   s->maxTarget = s->maxTargetConfigured;
   return s;
}


void
KVNCDecodeScheduler_Destroy(KVNCDecodeScheduler *s)
{
   if (s == NULL) {
      return;
   }
   // Only queued updates are freed. The buffer of a replay still going on was handed to the
   // callback, and s->replayed holds no pointer to it.
   for (uint32 i = 0; i < s->frameCount; i++) {
      free(s->frames[i].bytes);
   }
   KVNCDecodeSchedulerDropPrebuffer(s);
   if (s->polling && s->callbacks.removeTimer != NULL) {
      s->callbacks.removeTimer(s->decoder);
   }
   free(s);
}


void
KVNCDecodeScheduler_UpdateQuiescence(KVNCDecodeScheduler *s, double now, uint64 tsMicros)
{
   // The mode changes only while nothing is queued, so that updates already waiting are not
   // answered or shown under different rules.
   if (s->frameCount != 0) {
      return;
   }
   // Quiescent when the server sends no time stamps, until 0.5 s after the hold ends, or when no
   // update came for 0.25 s. The last test needs the arrival time of the previous update, so this
   // must run before QueueFrame or NoteFrameTime stores the new one.
   bool quiescent = tsMicros == 0 || now - s->holdUntil < 0.5 ||
                    now - s->lastFrameArrival > 0.25;
   if (quiescent != (s->quiescent != 0)) {
      Log_Info("KVNCDecodeScheduler: Switching scheduler to %squiescent\n",
               quiescent ? "" : "non-");
      s->quiescent = quiescent;
   }
}


KVNCStatus
KVNCDecodeScheduler_QueueFrame(KVNCDecodeScheduler *s, const uint8 *bytes, uint32 size,
                               uint64 tsMicros, double now)
{
   bool wasEmpty = s->frameCount == 0;
   // The spare room is what Append fills later without moving the buffer.
   uint64 capacity = (uint64)size + KVNC_SCHED_APPEND_ROOM;
   uint8 *copy = capacity <= MAX_UINT32 ? (uint8 *)malloc(capacity) : NULL;

   if (copy == NULL) {
      Log_Warning("%s: no memory to queue an update of %u bytes\n", __func__, size);
      // Nothing has been changed yet, so a failed call leaves the scheduler as it was, and the
      // caller still has its bytes.
      return KVNC_STATUS_NO_MEMORY;
   }
   memcpy(copy, bytes, size);

   s->lastFrameArrival = now;
   // Stamps never run backwards in the queue: an update with an older stamp, or with none, takes
   // the newest one seen.
   double ts = std::max(s->maxFrameTs, tsMicros / 1e6);
   s->maxFrameTs = ts;

   if (s->frameCount == KVNC_SCHED_MAX_FRAMES) {
      Log_Warning("%s: frame queue filling up (audio %.1f/%.1f)\n", __func__,
                  s->audioQueued * 1000, s->target * 1000);
      // Showing the oldest takes it out of the array, which frees the slot used next.
      KVNCDecodeSchedulerPresentFrame(s, now);
   }

   KVNCSchedFrame *f = &s->frames[s->frameCount++];
   *f = {};
   f->bytes = copy;
   f->capacity = (uint32)capacity;
   f->used = size;
   f->ts = ts;
   f->arrival = now;

   if (ts > s->maxTs) {
      KVNCDecodeSchedulerUpdateClockOffset(s, ts, now);
   }
   // Without audio the target follows the updates. One that is 0.35 s late against a target of 0.2
   // s asks for 0.45 s, subject to the clamp.
   if (wasEmpty && !s->avActive) {
      double lag = now - s->clockOffset - ts;
      if (lag > s->target) {
         KVNCDecodeSchedulerSetTarget(s, lag + 0.1);
      }
   }
   KVNCDecodeSchedulerHousekeeping(s, now);
   KVNCDecodeSchedulerAckFrames(s, now);

   // Without a timer no poll would ever show the update, so it is shown here.
   if (wasEmpty && !KVNCDecodeSchedulerEnablePolling(s, now)) {
      Log_Warning("%s: couldn't enable polling\n", __func__);
      KVNCDecodeSchedulerPresentFrame(s, now);
   }
   return KVNC_STATUS_SUCCESS;
}


// For an update that does not go through the queue: the clock offset and arrival time are kept
// current, but nothing is stored or answered.
void
KVNCDecodeScheduler_NoteFrameTime(KVNCDecodeScheduler *s, uint64 tsMicros, double now)
{
   double ts = tsMicros / 1e6;

   KVNCDecodeSchedulerReanchorRamp(s, now);
   s->lastFrameArrival = now;
   if (ts > s->maxFrameTs) {
      s->maxFrameTs = ts;
      if (ts > s->maxTs) {
         KVNCDecodeSchedulerUpdateClockOffset(s, ts, now);
      }
   }
}


Bool
KVNCDecodeScheduler_IsEmpty(const KVNCDecodeScheduler *s)
{
   return s->frameCount == 0;
}


Bool
KVNCDecodeScheduler_HasRoom(const KVNCDecodeScheduler *s, uint32 n)
{
   if (s->frameCount == 0) {
      return FALSE;
   }
   const KVNCSchedFrame *f = &s->frames[s->frameCount - 1];
   // used never exceeds capacity, so the difference cannot wrap. Only the newest update can grow,
   // which keeps appended data in order.
   return n <= f->capacity - f->used;
}


Bool
KVNCDecodeScheduler_Append(KVNCDecodeScheduler *s, const uint8 *bytes, uint32 n)
{
   if (!KVNCDecodeScheduler_HasRoom(s, n)) {
      return FALSE;
   }
   KVNCSchedFrame *f = &s->frames[s->frameCount - 1];
   memcpy(f->bytes + f->used, bytes, n);
   f->used += n;
   return TRUE;
}


void
KVNCDecodeScheduler_NoteActivity(KVNCDecodeScheduler *s, Bool strong)
{
   double now = KVNCClock_Now();

   // Strong activity holds for 0.3 s ahead, so UpdateQuiescence sees quiescence until 0.8 s after
   // it. Weak activity holds up to now only. The maximum keeps an earlier, longer hold from being
   // cut short.
   if (strong) {
      KVNCDecodeSchedulerReanchorRamp(s, now);
      s->holdUntil = std::max(s->holdUntil, now + kHoldStrong);
   } else {
      s->holdUntil = std::max(s->holdUntil, now);
   }
}


void
KVNCDecodeScheduler_Flush(KVNCDecodeScheduler *s)
{
   if (s->frameCount == 0) {
      return;
   }
   KVNCDecodeScheduler_NoteActivity(s, TRUE);
   KVNCDecodeSchedulerPresentAll(s, KVNCClock_Now());
}


void
KVNCDecodeScheduler_Drain(KVNCDecodeScheduler *s)
{
   if (s->frameCount == 0) {
      return;
   }
   KVNCDecodeScheduler_NoteActivity(s, TRUE);
   // Shows nothing itself. NotifyPoll then shows one update a turn without waiting for its time,
   // and clears the flag once it finds the queue empty.
   s->drain = TRUE;
}


void
KVNCDecodeScheduler_ReplayDone(KVNCDecodeScheduler *s, const KVNCDecodeSchedulerReplay *result)
{
   // Must be paired with a replay that was reported as unfinished; calling it otherwise fails the
   // check.
   VERIFY(s->replaying);
   double now = KVNCClock_Now();
   // The record is cleared before FrameShown runs the callbacks, so that a nested call finds no
   // replay going on.
   KVNCSchedFrame f = s->replayed;
   s->replayed = {};
   s->replaying = FALSE;
   KVNCDecodeSchedulerFrameShown(s, &f, result, now);
   if (s->flushing) {
      // Cleared first, because PresentAll sets it again if the next replay is unfinished as well.
      s->flushing = FALSE;
      KVNCDecodeSchedulerPresentAll(s, now);
   }
}


Bool
KVNCDecodeScheduler_IsReplaying(const KVNCDecodeScheduler *s)
{
   return s->replaying;
}


void
KVNCDecodeScheduler_QueueAudio(KVNCDecodeScheduler *s, uint8 *pcm, uint32 bytes,
                               uint32 sampleRate, uint32 sampleSize, uint32 containerSize,
                               uint32 channels, uint32 flags, uint64 tsMicros)
{
   double now = KVNCClock_Now();
   KVNCSchedFormat format = { sampleRate, channels, sampleSize, containerSize, flags };

   // Audio in the first second after creation is dropped, as are empty chunks.
   if (bytes == 0 || s->audioDisabled || now - s->createdAt < 1) {
      return;
   }
   if (!KVNCDecodeSchedulerFormatValid(&format)) {
      if (!s->badFormatLogged) {
         Log_Warning("%s: dropping audio of an unusable format: %u Hz, %u channels, "
                     "%u-bit samples\n", __func__, sampleRate, channels, sampleSize);
         s->badFormatLogged = TRUE;
      }
      return;
   }
   s->audioEnded = FALSE;

   // Without synchronization chunks go straight to the client, and no audio clock, target or
   // prebuffer is kept.
   if (!s->syncAudio) {
      if (s->callbacks.audioData != NULL) {
         s->callbacks.audioData(s->decoder, pcm, bytes, sampleRate, sampleSize,
                                containerSize, channels, flags, tsMicros);
      }
      return;
   }

   if (memcmp(&format, &s->format, sizeof format) != 0) {
      KVNCDecodeSchedulerParameterChange(s, &format, now);
      // ParameterChange calls out to the client, which may have reported a failure through
      // AudioFailed meanwhile.
      if (s->audioDisabled) {
         return;
      }
   }
   s->avActive = TRUE;
   KVNCDecodeSchedulerEnablePolling(s, now);
   KVNCDecodeSchedulerUpdateAudioClock(s, now);

   double ts = tsMicros / 1e6;
   if (ts > s->maxTs) {
      KVNCDecodeSchedulerUpdateClockOffset(s, ts, now);
   }
   // The stream time missing between this chunk and the last one. Stamps of 10.00 and 10.04 with a
   // 0.02 s chunk leave a gap of 0.02 s.
   double gap = (ts - s->lastAudioTs) - bytes * s->secondsPerByte;
   double behind = std::max(0.0, now - s->clockOffset - ts);

   if (!s->prebuffering && s->audioQueued == 0) {
      /* The client ran dry: a restart close in stream time means the target was short. */
      if (gap > -1 && gap < 1) {
         KVNCDecodeSchedulerSetTarget(s, s->target + 0.05);
      }
      s->queuedPeak = 0;
      s->queuedLow = 0;
      KVNCDecodeSchedulerStartPrebuffer(s, now + kPrebufferWait, now);
   }

   // Every five minutes the target may shrink to one and a half times the swing of the queue,
   // provided it never ran empty. A peak of 0.5 s and a low of 0.2 s bring a target of 0.6 s down
   // to 0.45 s. The low mark then starts afresh.
   if (now - s->lastTargetDecay > 300) {
      double swing = 1.5 * (s->queuedPeak - s->queuedLow);
      if (s->queuedLow > 0 && swing < s->target) {
         KVNCDecodeSchedulerSetTarget(s, swing);
      }
      s->lastTargetDecay = now;
      s->queuedLow = s->audioQueued;
   }
   KVNCDecodeSchedulerHousekeeping(s, now);

   if (!s->prebuffering) {
      KVNCDecodeSchedulerPlayAudio(s, pcm, bytes, tsMicros);
   } else {
      // When the buffer is full the oldest audio makes way. A chunk larger than the whole buffer
      // keeps only its end, so drop never exceeds what is stored.
      uint32 keep = std::min(bytes, s->prebufferCapacity);
      const uint8 *src = pcm + (bytes - keep);
      if (s->prebufferUsed + keep > s->prebufferCapacity) {
         uint32 drop = s->prebufferUsed + keep - s->prebufferCapacity;
         memmove(s->prebuffer, s->prebuffer + drop, s->prebufferUsed - drop);
         s->prebufferUsed -= drop;
      }
      memcpy(s->prebuffer + s->prebufferUsed, src, keep);
      s->prebufferUsed += keep;

      double held = s->prebufferUsed * s->secondsPerByte;
      // Lateness may stand in for up to a quarter of the target: for 0.2 s, 0.16 s held and 0.05 s
      // behind is enough. If this is never met, NotifyPoll releases the buffer after the deadline.
      if (held >= 0.75 * s->target && held + behind >= s->target &&
          0.75 * s->target <= s->maxTargetConfigured - behind) {
         KVNCDecodeSchedulerReleasePrebuffer(s, now);
      }
   }
   s->lastAudioArrival = now;
   s->lastAudioTs = ts;
}


void
KVNCDecodeScheduler_AudioEnded(KVNCDecodeScheduler *s)
{
   // Collected start-up audio is discarded, not played. With audioEnded set, NotifyPoll counts
   // nothing as heard and can let the audio state lapse; the next usable chunk clears it.
   KVNCDecodeSchedulerDropPrebuffer(s);
   s->audioEnded = TRUE;
}


void
KVNCDecodeScheduler_AudioFailed(KVNCDecodeScheduler *s)
{
   // Nothing here clears this flag, so QueueAudio drops audio for the rest of the scheduler's
   // life.
   s->audioDisabled = TRUE;
   KVNCDecodeScheduler_AudioEnded(s);
}


void
KVNCDecodeScheduler_NotifyPoll(KVNCDecodeScheduler *s)
{
   double now = KVNCClock_Now();

   if (now - s->lastPoll > 0.15 && Log_GetModuleLevel(LOG_MODULE_KVNC) > 0) {
      Log_Info("%s: discontinuity %.1fms\n", __func__, (now - s->lastPoll) * 1000);
   }
   s->lastPoll = now;

   if (s->avActive) {
      KVNCDecodeSchedulerUpdateAudioClock(s, now);
      // Audio counts as active while a start notice or a prebuffer is outstanding, even with an
      // empty queue, since both depend on the polls.
      if (!s->startNoticePending && !s->prebuffering &&
          (s->audioQueued == 0 || s->audioEnded)) {
         s->avActive = FALSE;
      }
   }
   if (s->avActive) {
      if (s->prebuffering && now > s->prebufferDeadline) {
         KVNCDecodeSchedulerReleasePrebuffer(s, now);
      }
      if (s->startNoticePending && now > s->startNoticeAt) {
         s->startNoticePending = FALSE;
         if (s->callbacks.schedulerNotify != NULL) {
            s->callbacks.schedulerNotify(s->decoder);
         }
      }
   }
   // The timer stops after a second without updates or audio. Clearing polling lets EnablePolling
   // start it again.
   if (!s->avActive && s->frameCount == 0 && now - s->lastFrameArrival > 1) {
      if (s->callbacks.removeTimer != NULL) {
         s->callbacks.removeTimer(s->decoder);
      }
      s->polling = FALSE;
      return;
   }

   double heard = s->audioEnded ? 0 : s->audioQueued;
   double serverNow = now - s->clockOffset;
   // The stream time being heard. With the server at 100.0, 0.15 s queued, a target of 0.2 s and
   // the last audio at 99.9, it is the later of 99.8 and 99.75.
   double playing = std::max(serverNow - std::max(heard, s->target), s->lastAudioTs - heard);

   // No stamp can be compared with a negative time, so everything is shown and answered.
   if (playing < 0) {
      KVNCDecodeSchedulerPresentAll(s, now);
      KVNCDecodeSchedulerAckFrames(s, now);
      return;
   }

   double delay = KVNCDecodeSchedulerRampValue(&s->ramp, now);
   // The distance is shorter than the target when the audio stamps lead, so the target eases
   // toward it by 0.5% a poll: 0.4 with a distance of 0.3 becomes 0.3995.
   if (serverNow - playing < s->target) {
      KVNCDecodeSchedulerSetTarget(s, 0.995 * s->target + 0.005 * (serverNow - playing));
   }
   if (!KVNCDecodeSchedulerRampRunning(&s->ramp, now)) {
      // The delay is added to the playing time below, so a larger one shows updates sooner. A hold
      // moves it toward the target, where updates appear with least lag; otherwise it falls toward
      // 0, where they match the sound. Steps of 0.05 take 0.1 s up and 0.15 s down.
      bool hold = s->quiescent || now - s->holdUntil < 0.1 || now - s->lastFrameArrival > 0.33;
      double goal = hold ? std::min(s->target, delay + 0.05) : std::max(0.0, delay - 0.05);
      if (goal != s->ramp.to) {
         KVNCDecodeSchedulerStartRamp(&s->ramp, s->ramp.to, goal, now);
      }
   }

   // At most one update is shown per poll. With playing at 99.8 and a delay of 0.05, the oldest is
   // due if its stamp is before 99.85.
   if (s->frameCount == 0) {
      s->drain = FALSE;
   } else if (s->replaying) {
      /* The next update waits for the one whose replay goes on. */
   } else if (s->drain || s->quiescent || s->frames[0].ts < playing + delay) {
      KVNCDecodeSchedulerPresentFrame(s, now);
   }
   KVNCDecodeSchedulerAckFrames(s, now);
}
