/*
 * schedTestUtil.cpp --
 *
 *    The recording decoder behind the decode scheduler (schedTestUtil.h).
 */

#include <stdlib.h>
#include <string.h>

#include "schedTestUtil.h"

namespace {

// The handle is really the recorder that Create cast to KVNCDecode, so this cast holds only for
// handles from there.
SchedRecorder *
Rec(KVNCDecode *decoder)
{
   return (SchedRecorder *)decoder;
}


void
AudioData(KVNCDecode *decoder, uint8 *pcm, uint32 bytes, uint32 rate, uint32 sampleSize,
          uint32 containerSize, uint32 channels, uint32 flags, uint64 ts)
{
   SchedRecorder *r = Rec(decoder);
   (void)sampleSize;
   (void)containerSize;
   (void)flags;

   r->calls.push_back("audioData");
   // The samples are copied, so the record doesn't depend on the caller's buffer afterwards.
   r->played.push_back({ VirtualSeconds(), bytes, rate, channels, ts,
                         std::vector<uint8>(pcm, pcm + bytes) });
   if (r->capacityBytes != 0) {
      // Time already passed must be charged to the old contents before new bytes join. With 1000
      // bytes queued at 1000 bytes a second, 300 more after half a second make 800.
      r->Drain();
      r->queuedBytes = std::min<double>(r->queuedBytes + bytes, r->capacityBytes);
   }
}


void
SchedulerNotify(KVNCDecode *decoder)
{
   Rec(decoder)->calls.push_back("schedulerNotify");
}


void
PreModeChange(KVNCDecode *decoder)
{
   Rec(decoder)->calls.push_back("preModeChange");
}


void
Tick(void *data)
{
   SchedRecorder *r = (SchedRecorder *)data;
   // The time is noted before the scheduler runs, so the tick comes ahead of whatever the poll
   // triggers. The scheduler is reached through s, which Create fills.
   r->ticks.push_back(VirtualSeconds());
   KVNCDecodeScheduler_NotifyPoll(r->s);
}


Bool
AddTimer(KVNCDecode *decoder, uint32 periodUs)
{
   SchedRecorder *r = Rec(decoder);

   // The call is logged even when the timer is then refused.
   r->calls.push_back("addTimer(" + std::to_string(periodUs) + ")");
   if (r->refuseTimer) {
      return FALSE;
   }
   r->timerRunning = Poll_AddRealTimeCallback(Tick, r, periodUs, TRUE, NULL) == POLL_OK;
   return r->timerRunning;
}


void
RemoveTimer(KVNCDecode *decoder)
{
   SchedRecorder *r = Rec(decoder);

   r->calls.push_back("removeTimer");
   // Without a running timer the call is only logged. Removal names the same function and data
   // that AddTimer registered.
   if (r->timerRunning) {
      Poll_RemoveRealTimeCallback(Tick, r, TRUE);
      r->timerRunning = false;
   }
}


void
AudioQueueState(KVNCDecode *decoder, uint32 *queued, uint32 *capacity)
{
   SchedRecorder *r = Rec(decoder);

   // The level is brought up to the present first, since the model only drains when asked.
   r->Drain();
   *queued = (uint32)r->queuedBytes;
   *capacity = r->capacityBytes;
}


void
ReplayUpdate(KVNCDecode *decoder, uint8 *bytes, uint32 size, KVNCDecodeSchedulerReplay *result)
{
   SchedRecorder *r = Rec(decoder);

   r->calls.push_back("replay");
   // The id has to be read before the buffer is freed below. Updates of 4 bytes or fewer are
   // recorded with id 0.
   r->replayed.push_back({ VirtualSeconds(), size > 4 ? bytes[4] : (uint8)0, size });
   // Nothing is decoded: the cost and outcome reported are whatever the test set in the recorder.
   result->decodeSeconds = r->decodeSeconds;
   result->updatedRect = r->updatedRect;
   // The callback owns the buffer, so it must come from malloc.
   free(bytes);
}


void
AnswerUpdate(KVNCDecode *decoder, double seconds)
{
   SchedRecorder *r = Rec(decoder);

   r->calls.push_back("answer");
   r->answers.push_back(seconds);
}


// The entries are positional and must keep the order of the table's fields.
const KVNCDecodeSchedulerCallbacks recorderCallbacks = {
   AudioData, SchedulerNotify, PreModeChange, AddTimer, RemoveTimer, AudioQueueState,
   ReplayUpdate, AnswerUpdate,
};

} // namespace


const KVNCDecodeSchedulerCallbacks *
SchedRecorderCallbacks(void)
{
   return &recorderCallbacks;
}


KVNCDecodeScheduler *
SchedRecorder::Create(Bool syncAudio)
{
   // The recorder itself is passed as the decoder, so it must stay at this address while the
   // scheduler can call back.
   s = KVNCDecodeScheduler_Create((KVNCDecode *)this, &recorderCallbacks, syncAudio);
   return s;
}


std::vector<uint8>
SchedUpdate(uint8 id, uint32 size)
{
   std::vector<uint8> u(size, 0);
   // A size of 4 or less leaves no room for the id, and the update stays all zeros.
   if (size > 4) {
      u[4] = id;
   }
   return u;
}
