/*
 * test_kvncDecodeSchedulerSync.cpp --
 *
 *    Which queued update the decode scheduler shows at a tick, by value.
 *    Each row sets what the tick reads (the audio heard, the latency
 *    target, the last audio's server time, the clock offset, the
 *    presentation delay, an ended stream, drain or quiescence), queues
 *    updates with chosen server times and runs one tick. An update is
 *    shown when its time is before what is being heard plus the delay,
 *    what is heard being the later of the server's time now less the
 *    larger of heard audio and target, and the last audio's time less the
 *    heard audio; one a tick, or every one when what is heard lies before
 *    the server's time 0.
 */

#include <math.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvrConfig.h"
#include "log.h"
#include "logCapture.h"
#include "schedTestUtil.h"

namespace {

struct SyncRow {
   const char *name;
   double serverNow;             /* the server's time at the tick */
   double heard, target, lastAudioTs, delay;
   bool ended, drain, quiescent;
   std::vector<double> frames;   /* server times of the queued updates */
   size_t shown;                 /* worked out by hand */
};

const SyncRow kRows[] = {
   /* 100 - 0.5 = 99.5, 100.2 - 0.5 = 99.7: shown before 99.8. */
   { "heard audio above the target", 100, 0.5, 0.3, 100.2, 0.1, false, false, false, { 99.79 }, 1 },
   { "heard audio above the target, later", 100, 0.5, 0.3, 100.2, 0.1, false, false, false,
     { 99.81 }, 0 },
   /* 100 - 0.3 = 99.7, 99 - 0.1 = 98.9: before 99.8. */
   { "target above heard audio", 100, 0.1, 0.3, 99, 0.1, false, false, false, { 99.79 }, 1 },
   { "target above heard audio, later", 100, 0.1, 0.3, 99, 0.1, false, false, false, { 99.81 },
     0 },
   /* 100.5 - 0.1 = 100.4 leads 99.7: before 100.5. */
   { "last audio ahead of the clock", 100, 0.1, 0.3, 100.5, 0.1, false, false, false,
     { 100.49 }, 1 },
   { "last audio ahead of the clock, later", 100, 0.1, 0.3, 100.5, 0.1, false, false, false,
     { 100.51 }, 0 },
   /* Nothing is heard of an ended stream: 100.2 - 0, before 100.3. */
   { "ended audio", 100, 0.5, 0.3, 100.2, 0.1, true, false, false, { 100.29 }, 1 },
   { "ended audio, later", 100, 0.5, 0.3, 100.2, 0.1, true, false, false, { 100.31 }, 0 },
   /* Without delay the update shows only before 99.7 itself. */
   { "no delay", 100, 0.5, 0.3, 100.2, 0, false, false, false, { 99.69 }, 1 },
   { "no delay, later", 100, 0.5, 0.3, 100.2, 0, false, false, false, { 99.71 }, 0 },
   { "a longer delay", 100, 0.5, 0.3, 100.2, 0.4, false, false, false, { 100.09 }, 1 },
   { "a longer delay, later", 100, 0.5, 0.3, 100.2, 0.4, false, false, false, { 100.11 }, 0 },
   { "two due, one a tick", 100, 0.5, 0.3, 100.2, 0.1, false, false, false, { 99.5, 99.6 }, 1 },
   { "the second not yet due", 100, 0.5, 0.3, 100.2, 0.1, false, false, false, { 99.5, 99.9 },
     1 },
   /* max(0.1 - 0.3, 0 - 0.05) is before 0: every update at once. */
   { "heard before the server's time 0", 0.1, 0.05, 0.3, 0, 0.1, false, false, false,
     { 5, 6, 7 }, 3 },
   { "drain", 100, 0.5, 0.3, 100.2, 0.1, false, true, false, { 150, 151 }, 1 },
   { "quiescent", 100, 0.5, 0.3, 100.2, 0.1, false, false, true, { 150, 151 }, 1 },
};


/* The same by the scheduler's rule, in double. */
size_t
ShownByTheRule(const SyncRow &r)
{
   double heard = r.ended ? 0 : r.heard;
   double playing = std::max(r.serverNow - std::max(heard, r.target), r.lastAudioTs - heard);
   if (playing < 0) {
      return r.frames.size();
   }
   return r.drain || r.quiescent || r.frames[0] < playing + r.delay ? 1 : 0;
}

} // namespace


TEST(SchedSync, UpdatesShownAtATick)
{
   for (const SyncRow &r : kRows) {
      SCOPED_TRACE(r.name);
      ASSERT_EQ(ShownByTheRule(r), r.shown);
      StartVirtualTime();
      kvrConfig.kvr_RemoteDisplay_maxAudioTargetMS = 400;
      Log_SetModuleLevel(LOG_MODULE_KVNC, -1);
      SchedRecorder rec;
      ASSERT_NE(rec.Create(TRUE), nullptr);
      KVNCDecodeScheduler *s = rec.s;
      AdvanceSeconds(2);
      double now = VirtualSeconds();
      /* Frames above the highest time seen leave the clock offset as set. */
      s->maxTs = 1e9;
      s->lastHousekeeping = now;
      s->clockOffset = now - r.serverNow;
      for (size_t i = 0; i < r.frames.size(); i++) {
         std::vector<uint8> u = SchedUpdate((uint8)i);
         ASSERT_EQ(KVNCDecodeScheduler_QueueFrame(s, u.data(), (uint32)u.size(),
                                                  (uint64)llround(r.frames[i] * 1e6), now),
                   KVNC_STATUS_SUCCESS);
      }
      ASSERT_EQ(s->frameCount, r.frames.size());
      /* What the tick reads; no audio is flowing, so the tick does not estimate it again. */
      s->avActive = FALSE;
      s->audioQueued = r.heard;
      s->audioEnded = r.ended;
      s->target = r.target;
      s->lastAudioTs = r.lastAudioTs;
      s->drain = r.drain;
      s->quiescent = r.quiescent;
      s->ramp.from = s->ramp.to = r.delay;
      s->ramp.start = now - 1;
      s->ramp.duration = 1e-5;
      s->holdUntil = 0;
      s->lastFrameArrival = now;
      size_t before = rec.replayed.size();

      KVNCDecodeScheduler_NotifyPoll(s);
      size_t shown = rec.replayed.size() - before;
      EXPECT_EQ(shown, r.shown);
      for (size_t i = 0; i < shown; i++) {
         EXPECT_EQ(rec.replayed[before + i].id, (uint8)i);   /* oldest first */
      }
      EXPECT_EQ(s->frameCount, r.frames.size() - shown);
      KVNCDecodeScheduler_Destroy(s);
      StopVirtualTime();
   }
}
