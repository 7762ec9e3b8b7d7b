/*
 * test_kvncDecodeScheduler.cpp --
 *
 *    The decode scheduler against a recording decoder, on the fake core's
 *    poll clock: the tick is a periodic poll callback, so seconds of
 *    audio and video pass without sleeping.
 *
 *    Most audio runs at 32768 Hz, 16-bit mono: a byte is 2^-16 s and a
 *    chunk of 1024 bytes 1/64 s, so the thresholds the scheduler compares
 *    with are met at a chunk that rounding cannot move.
 */

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvrConfig.h"
#include "log.h"
#include "logCapture.h"
#include "schedTestUtil.h"

namespace {

constexpr uint32 kRate = 32768;
constexpr uint32 kBytesPerSecond = kRate * 2;
constexpr uint32 kChunk = 1024;              /* 1/64 s */
constexpr uint64 kChunkUs = 15625;
constexpr double kChunkSeconds = 1.0 / 64;
constexpr uint64 kStreamStartUs = 5000000;   /* the server's stream time at the start */

class SchedTest : public testing::Test {
protected:
   void SetUp() override
   {
      StartVirtualTime();
      kvrConfig.kvr_RemoteDisplay_maxAudioTargetMS = 400;
      Log_SetModuleLevel(LOG_MODULE_KVNC, -1);
      ASSERT_TRUE(log.AttachAlone());
   }

   void TearDown() override
   {
      KVNCDecodeScheduler_Destroy(rec.s);
      StopVirtualTime();
   }

   void Audio(uint32 bytes, uint64 ts, uint32 rate = kRate, uint32 channels = 1,
              uint32 sampleSize = 16)
   {
      std::vector<uint8> pcm(bytes, 0x11);
      KVNCDecodeScheduler_QueueAudio(rec.s, pcm.data(), bytes, rate, sampleSize, sampleSize,
                                     channels, 0, ts);
   }

   /* n chunks, one every 1/64 s of the clock; the next stream time. */
   uint64 Stream(int n, uint64 ts)
   {
      for (int i = 0; i < n; i++) {
         Audio(kChunk, ts);
         ts += kChunkUs;
         AdvanceSeconds(kChunkSeconds);
      }
      return ts;
   }

   /* A scheduler with audio, created a second before the first chunk. */
   void CreateWithAudio(uint32 clientQueueBytes = 2 * kBytesPerSecond)
   {
      rec.SetClientQueue(clientQueueBytes, kBytesPerSecond);
      ASSERT_NE(rec.Create(TRUE), nullptr);
      AdvanceSeconds(1);
   }

   void Frame(uint8 id, uint64 ts, uint32 size = 16)
   {
      std::vector<uint8> u = SchedUpdate(id, size);
      KVNCDecodeScheduler_UpdateQuiescence(rec.s, VirtualSeconds(), ts);
      ASSERT_EQ(KVNCDecodeScheduler_QueueFrame(rec.s, u.data(), size, ts, VirtualSeconds()),
                KVNC_STATUS_SUCCESS);
   }

   SchedRecorder rec;
   LogCapture log;
};


TEST_F(SchedTest, MaximumTargetComesFromTheConfiguration)
{
   static const struct {
      int32 ms;
      double maxTarget;
   } cases[] = {
      { 1000, 0.8 }, { 100, 0.2 }, { 0, 0.8 }, { 400, 0.4 }, { 650, 0.65 }, { -5, 0.2 },
   };
   for (const auto &c : cases) {
      kvrConfig.kvr_RemoteDisplay_maxAudioTargetMS = c.ms;
      KVNCDecodeScheduler *s = KVNCDecodeScheduler_Create(NULL, SchedRecorderCallbacks(), TRUE);
      ASSERT_NE(s, nullptr);
      EXPECT_DOUBLE_EQ(s->maxTargetConfigured, c.maxTarget) << c.ms;
      EXPECT_DOUBLE_EQ(s->maxTarget, c.maxTarget) << c.ms;
      EXPECT_DOUBLE_EQ(s->decodeTime, 0.001);
      EXPECT_DOUBLE_EQ(s->createdAt, VirtualSeconds());
      KVNCDecodeScheduler_Destroy(s);
   }
}


TEST_F(SchedTest, TargetIsClampedByDecodeTimeAndMaximum)
{
   static const struct {
      double decodeTime;
      double value;
      double clamped;
   } cases[] = {
      { 0.05, 1.0, 0.5 },      /* 0.25 / 0.05 / 10 */
      { 0.05, 0.3, 0.3 },
      { 0.2, 0.7, 0.2 },       /* 0.25 / 0.2 < 2 */
      { 0.125, 0.7, 0.2 },     /* exactly 2: r / 10 */
      { 0.0625, 1.0, 0.4 },
      { 0.001, 5.0, 0.8 },     /* 3.6, then the maximum */
      { 0.001, 0.1, 0.2 },     /* below 0.2 */
      { 0.001, -1.0, 0.2 },
      { 0.2, 0.1, 0.2 },
   };
   kvrConfig.kvr_RemoteDisplay_maxAudioTargetMS = 1000;
   ASSERT_NE(rec.Create(TRUE), nullptr);
   for (const auto &c : cases) {
      rec.s->decodeTime = c.decodeTime;
      EXPECT_DOUBLE_EQ(KVNCDecodeSchedulerClampTarget(rec.s, c.value), c.clamped)
         << c.decodeTime << " " << c.value;
   }
}


TEST_F(SchedTest, RampMovesAtItsRates)
{
   static const struct {
      double from;
      double to;
      double duration;
      double at;        /* seconds after the start */
      double value;
   } cases[] = {
      { 0.2, 0.7, 1.0, 0.5, 0.45 },    /* up 0.5 s per second */
      { 0.2, 0.7, 1.0, 1.0, 0.7 },
      { 0.7, 0.2, 1.5, 0.75, 0.45 },   /* down 1/3 */
      { 0.7, 0.2, 1.5, 2.0, 0.2 },
      { 0.3, 0.3, 1e-5, 0.0, 0.3 },
   };
   ASSERT_NE(rec.Create(TRUE), nullptr);
   for (const auto &c : cases) {
      KVNCSchedRamp ramp = rec.s->ramp;
      KVNCDecodeSchedulerStartRamp(&ramp, c.from, c.to, 10.0);
      EXPECT_NEAR(ramp.duration, c.duration, 1e-12) << c.from << "->" << c.to;
      EXPECT_NEAR(KVNCDecodeSchedulerRampValue(&ramp, 10.0 + c.at), c.value, 1e-12)
         << c.from << "->" << c.to << " at " << c.at;
   }
}


TEST_F(SchedTest, ClockOffsetDropsAtOnceAndRisesSlowly)
{
   static const struct {
      double sampleAbove;   /* the second sample minus the offset */
      bool later;           /* the second stamp is above the first */
      double change;
   } cases[] = {
      { 0.010, true, 0.0001 },
      { 1.0, true, 0.01 },
      { -0.005, true, -0.005 },
      { 0.0, true, 0.0 },
      { 0.010, false, 0.0 },   /* an older stamp is no sample */
   };
   for (const auto &c : cases) {
      ASSERT_NE(rec.Create(TRUE), nullptr);
      double now = VirtualSeconds();
      KVNCDecodeScheduler_NoteFrameTime(rec.s, 500000000, now);
      double offset = rec.s->clockOffset;
      EXPECT_DOUBLE_EQ(offset, now - 500);

      double ts = c.later ? 500.25 : 499.0;
      KVNCDecodeScheduler_NoteFrameTime(rec.s, (uint64)(ts * 1e6),
                                        ts + offset + c.sampleAbove);
      EXPECT_NEAR(rec.s->clockOffset - offset, c.change, 1e-9) << c.sampleAbove;
      KVNCDecodeScheduler_Destroy(rec.s);
      rec.s = nullptr;
   }
}


TEST_F(SchedTest, HousekeepingAddsFiveMillisecondsASecond)
{
   ASSERT_NE(rec.Create(TRUE), nullptr);
   double t0 = VirtualSeconds();
   Frame(1, 500000000);
   /* The first update already finds a second since the last housekeeping. */
   double offset = rec.s->clockOffset;
   EXPECT_NEAR(offset, t0 - 500 + 0.005, 1e-9);

   /* Samples equal to the offset leave it; only the second's housekeeping moves it. */
   AdvanceSeconds(0.5);
   Frame(2, (uint64)((VirtualSeconds() - offset) * 1e6));
   EXPECT_NEAR(rec.s->clockOffset, offset, 1e-6);
   AdvanceSeconds(0.75);
   Frame(3, (uint64)((VirtualSeconds() - offset) * 1e6));
   EXPECT_NEAR(rec.s->clockOffset, offset + 0.005, 1e-6);
}


TEST_F(SchedTest, FrameStampsNeverGoBackAndTheTwentyFirstPushesTheFirstOut)
{
   ASSERT_NE(rec.Create(TRUE), nullptr);
   double now = VirtualSeconds();
   std::vector<uint8> u = SchedUpdate(0);

   ASSERT_EQ(KVNCDecodeScheduler_QueueFrame(rec.s, u.data(), 16, 2000000, now), 1u);
   u[4] = 1;
   ASSERT_EQ(KVNCDecodeScheduler_QueueFrame(rec.s, u.data(), 16, 1000000, now), 1u);
   EXPECT_DOUBLE_EQ(rec.s->frames[1].ts, 2.0);
   for (uint8 id = 2; id < 20; id++) {
      u[4] = id;
      ASSERT_EQ(KVNCDecodeScheduler_QueueFrame(rec.s, u.data(), 16, 2000000 + id, now), 1u);
   }
   EXPECT_EQ(rec.s->frameCount, 20u);
   EXPECT_TRUE(rec.replayed.empty());

   u[4] = 20;
   ASSERT_EQ(KVNCDecodeScheduler_QueueFrame(rec.s, u.data(), 16, 2000020, now), 1u);
   ASSERT_EQ(rec.replayed.size(), 1u);
   EXPECT_EQ(rec.replayed[0].id, 0);
   EXPECT_EQ(rec.s->frameCount, 20u);
   EXPECT_EQ(rec.s->frames[0].bytes[4], 1);
   EXPECT_EQ(rec.s->frames[19].bytes[4], 20);
   EXPECT_EQ(log.Matching("KVNCDecodeScheduler_QueueFrame: frame queue filling up "
                          "(audio 0.0/200.0)\n").size(), 1u);
   /* Not quiescent: each update was acknowledged once, as it was queued. */
   EXPECT_EQ(rec.answers.size(), 21u);
}


TEST_F(SchedTest, QuiescenceSwitchesAndIsLogged)
{
   ASSERT_NE(rec.Create(TRUE), nullptr);
   const std::string toQuiet = "KVNCDecodeScheduler: Switching scheduler to quiescent\n";
   const std::string toBusy = "KVNCDecodeScheduler: Switching scheduler to non-quiescent\n";
   double now = VirtualSeconds();

   KVNCDecodeScheduler_UpdateQuiescence(rec.s, now, 0);      /* no stamp */
   EXPECT_TRUE(rec.s->quiescent);
   EXPECT_EQ(log.Matching(toQuiet).size(), 1u);

   KVNCDecodeScheduler_NoteFrameTime(rec.s, 7000000, now);
   KVNCDecodeScheduler_UpdateQuiescence(rec.s, now + 0.1, 7100000);
   EXPECT_FALSE(rec.s->quiescent);
   EXPECT_EQ(log.Matching(toBusy).size(), 1u);

   /* Frames more than 0.25 s apart. */
   KVNCDecodeScheduler_UpdateQuiescence(rec.s, now + 0.26, 7260000);
   EXPECT_TRUE(rec.s->quiescent);

   /* Strong input holds it for 0.3 s and then half a second more. */
   KVNCDecodeScheduler_NoteFrameTime(rec.s, 7300000, now + 0.3);
   KVNCDecodeScheduler_UpdateQuiescence(rec.s, now + 0.31, 7310000);
   EXPECT_FALSE(rec.s->quiescent);
   KVNCDecodeScheduler_NoteActivity(rec.s, TRUE);
   EXPECT_DOUBLE_EQ(rec.s->holdUntil, now + 0.3);
   KVNCDecodeScheduler_NoteActivity(rec.s, FALSE);
   EXPECT_DOUBLE_EQ(rec.s->holdUntil, now + 0.3);
   KVNCDecodeScheduler_UpdateQuiescence(rec.s, now + 0.32, 7320000);
   EXPECT_TRUE(rec.s->quiescent);
   KVNCDecodeScheduler_NoteFrameTime(rec.s, 7790000, now + 0.79);
   KVNCDecodeScheduler_UpdateQuiescence(rec.s, now + 0.795, 7795000);
   EXPECT_TRUE(rec.s->quiescent);
   KVNCDecodeScheduler_UpdateQuiescence(rec.s, now + 0.805, 7805000);
   EXPECT_FALSE(rec.s->quiescent);
   EXPECT_EQ(log.Matching(toQuiet).size(), 3u);
   EXPECT_EQ(log.Matching(toBusy).size(), 3u);
}


TEST_F(SchedTest, QuiescentUpdatesShowAtTheNextTickAndTheTickStopsAfterASecond)
{
   ASSERT_NE(rec.Create(TRUE), nullptr);
   double t0 = VirtualSeconds();

   Frame(1, 0);
   EXPECT_TRUE(rec.s->quiescent);
   EXPECT_TRUE(rec.answers.empty());   /* quiescent: answered when shown */
   ASSERT_EQ(rec.calls.front(), "addTimer(10000)");

   AdvanceSeconds(0.01);
   ASSERT_EQ(rec.replayed.size(), 1u);
   EXPECT_DOUBLE_EQ(rec.replayed[0].at, t0 + 0.01);
   ASSERT_EQ(rec.answers.size(), 1u);
   EXPECT_NEAR(rec.answers[0], 0.01, 1e-9);
   EXPECT_EQ(rec.Count("preModeChange"), 1u);   /* the queue is empty again */

   AdvanceSeconds(2);
   EXPECT_EQ(rec.Count("removeTimer"), 1u);
   EXPECT_FALSE(rec.timerRunning);
   EXPECT_FALSE(rec.s->polling);
   ASSERT_FALSE(rec.ticks.empty());
   EXPECT_GT(rec.ticks.back(), t0 + 1.0);
   EXPECT_LT(rec.ticks.back(), t0 + 1.02);
}


TEST_F(SchedTest, UpdateIsShownAtOnceWhenTheTickCannotStart)
{
   ASSERT_NE(rec.Create(TRUE), nullptr);
   rec.refuseTimer = true;

   Frame(1, 9000000);
   Frame(2, 9010000);
   ASSERT_EQ(rec.replayed.size(), 2u);
   EXPECT_EQ(rec.replayed[1].id, 2);
   EXPECT_EQ(log.Matching("KVNCDecodeScheduler_QueueFrame: couldn't enable polling\n").size(),
             2u);
   EXPECT_TRUE(KVNCDecodeScheduler_IsEmpty(rec.s));
}


TEST_F(SchedTest, MessagesAppendToTheLastUpdateAndFlushOrDrainShowThem)
{
   ASSERT_NE(rec.Create(TRUE), nullptr);
   std::vector<uint8> msg(KVNC_SCHED_APPEND_ROOM, 0x7F);

   EXPECT_TRUE(KVNCDecodeScheduler_IsEmpty(rec.s));
   EXPECT_FALSE(KVNCDecodeScheduler_HasRoom(rec.s, 1));
   EXPECT_FALSE(KVNCDecodeScheduler_Append(rec.s, msg.data(), 1));

   KVNCDecodeScheduler_NoteFrameTime(rec.s, 3000000, VirtualSeconds());
   Frame(1, 3010000);
   Frame(2, 3020000);
   EXPECT_FALSE(rec.s->quiescent);
   EXPECT_TRUE(KVNCDecodeScheduler_HasRoom(rec.s, KVNC_SCHED_APPEND_ROOM));
   EXPECT_FALSE(KVNCDecodeScheduler_HasRoom(rec.s, KVNC_SCHED_APPEND_ROOM + 1));
   EXPECT_TRUE(KVNCDecodeScheduler_Append(rec.s, msg.data(), 8));
   EXPECT_TRUE(KVNCDecodeScheduler_Append(rec.s, msg.data(), KVNC_SCHED_APPEND_ROOM - 8));
   EXPECT_FALSE(KVNCDecodeScheduler_Append(rec.s, msg.data(), 1));
   EXPECT_EQ(rec.s->frames[1].used, 16u + KVNC_SCHED_APPEND_ROOM);
   EXPECT_EQ(rec.s->frames[0].used, 16u);

   /* Drain: one a tick, at once, though their time has not come. */
   double now = VirtualSeconds();
   KVNCDecodeScheduler_Drain(rec.s);
   EXPECT_TRUE(rec.s->drain);
   EXPECT_DOUBLE_EQ(rec.s->holdUntil, now + 0.3);
   EXPECT_TRUE(rec.replayed.empty());
   AdvanceSeconds(0.01);
   ASSERT_EQ(rec.replayed.size(), 1u);
   EXPECT_EQ(rec.replayed[0].id, 1);
   AdvanceSeconds(0.01);
   ASSERT_EQ(rec.replayed.size(), 2u);
   EXPECT_EQ(rec.replayed[1].size, 16u + KVNC_SCHED_APPEND_ROOM);
   AdvanceSeconds(0.01);
   EXPECT_FALSE(rec.s->drain);

   /* Flush: all of them now. */
   for (uint8 id = 3; id < 6; id++) {
      Frame(id, 3030000 + id * 1000);
   }
   KVNCDecodeScheduler_Flush(rec.s);
   ASSERT_EQ(rec.replayed.size(), 5u);
   EXPECT_EQ(rec.replayed.back().id, 5);
   EXPECT_TRUE(KVNCDecodeScheduler_IsEmpty(rec.s));
   KVNCDecodeScheduler_Flush(rec.s);   /* nothing queued */
   EXPECT_EQ(rec.replayed.size(), 5u);
   EXPECT_EQ(rec.answers.size(), 5u);
}


TEST_F(SchedTest, AudioOfTheFirstSecondIsDropped)
{
   for (Bool sync : { TRUE, FALSE }) {
      rec = SchedRecorder();
      ASSERT_NE(rec.Create(sync), nullptr);
      AdvanceSeconds(0.5);
      Audio(kChunk, kStreamStartUs);
      EXPECT_TRUE(rec.calls.empty()) << sync;
      AdvanceSeconds(0.5);
      Audio(kChunk, kStreamStartUs);
      ASSERT_FALSE(rec.calls.empty()) << sync;
      /* Scheduled audio starts its tick and collects; without, it plays at once. */
      EXPECT_EQ(rec.calls.front(), sync ? "addTimer(10000)" : "audioData");
      EXPECT_EQ(rec.PlayedBytes(), sync ? 0u : kChunk);
      KVNCDecodeScheduler_Destroy(rec.s);
      rec.s = nullptr;
   }
}


TEST_F(SchedTest, PrebufferIsReleasedOnceItHoldsTheTarget)
{
   CreateWithAudio();
   uint64 ts = Stream(12, kStreamStartUs);
   EXPECT_EQ(rec.PlayedBytes(), 0u);
   EXPECT_TRUE(rec.s->prebuffering);
   EXPECT_EQ(rec.s->prebufferCapacity, 26216u);   /* 0.4 s, rounded up to whole frames */
   EXPECT_DOUBLE_EQ(rec.s->target, 0.2);

   /*
    * The 13th chunk makes 13/64 s, above the target. The release counts
    * the time since the previous chunk's stamp as lag, so the target
    * makes room for one chunk more than it plays.
    */
   Audio(kChunk, ts);
   ASSERT_EQ(rec.played.size(), 1u);
   EXPECT_EQ(rec.played[0].bytes, 13 * kChunk);
   EXPECT_FALSE(rec.s->prebuffering);
   EXPECT_DOUBLE_EQ(rec.s->target, 14.0 / 64);
   AdvanceSeconds(kChunkSeconds);
   ts += kChunkUs;

   /* Then every chunk plays whole as it comes. */
   Stream(64, ts);
   EXPECT_EQ(rec.played.size(), 65u);
   EXPECT_EQ(rec.PlayedBytes(), 77u * kChunk);
   EXPECT_TRUE(rec.s->avActive);
   EXPECT_NEAR(rec.s->audioQueued, 12.0 / 64, 0.02);
}


TEST_F(SchedTest, PrebufferIsReleasedByTheTickAfterItsDeadline)
{
   CreateWithAudio();
   double t0 = VirtualSeconds();
   Audio(kChunk, kStreamStartUs);
   AdvanceSeconds(0.5);
   EXPECT_TRUE(rec.played.empty());
   AdvanceSeconds(0.02);
   ASSERT_EQ(rec.played.size(), 1u);
   EXPECT_GT(rec.played[0].at, t0 + 0.5);
   EXPECT_LE(rec.played[0].at, t0 + 0.51 + 1e-9);
   EXPECT_EQ(rec.played[0].bytes, kChunk);
   /* Half a second behind: the target grew to the largest allowed. */
   EXPECT_DOUBLE_EQ(rec.s->target, 0.4);
}


TEST_F(SchedTest, AudioRestartingSoonAfterRunningDryRaisesTheTarget)
{
   static const struct {
      double streamGap;   /* server time skipped by the pause */
      double raise;
   } cases[] = {
      { 0.0, 0.05 }, { 0.3, 0.05 }, { 0.99, 0.05 }, { -0.5, 0.05 }, { 1.5, 0.0 }, { -2.0, 0.0 },
   };
   for (const auto &c : cases) {
      rec = SchedRecorder();
      CreateWithAudio();
      uint64 ts = Stream(40, kStreamStartUs);
      ASSERT_FALSE(rec.played.empty());

      /* Half a second without audio: the client's queue runs dry. */
      AdvanceSeconds(0.5);
      rec.Drain();
      EXPECT_EQ(rec.queuedBytes, 0.0);
      double before = rec.s->target;
      Audio(kChunk, (uint64)((double)ts + c.streamGap * 1e6));
      EXPECT_NEAR(rec.s->target - before, c.raise, 1e-9) << c.streamGap;
      EXPECT_TRUE(rec.s->prebuffering) << c.streamGap;
      KVNCDecodeScheduler_Destroy(rec.s);
      rec.s = nullptr;
   }
}


TEST_F(SchedTest, ChunkThatWouldOverfillTheClientQueueIsDropped)
{
   /* A quarter second of client queue: smaller than the target allows. */
   CreateWithAudio(kBytesPerSecond / 4);
   EXPECT_DOUBLE_EQ(rec.s->maxTarget, 0.4);
   uint64 ts = Stream(20, kStreamStartUs);
   EXPECT_EQ(log.Matching("KVNCDecodeSchedulerParameterChange: clientside hw audio queue "
                          "is smaller than expected\n").size(), 1u);
   EXPECT_EQ(log.Matching("KVNCDecodeSchedulerParameterChange: 250.0 ms, should ideally "
                          "be 600.0 ms or more\n").size(), 1u);
   EXPECT_DOUBLE_EQ(rec.s->maxTarget, 0.2);
   ASSERT_GE(rec.played.size(), 2u);
   size_t before = rec.played.size();

   /* An eighth of a second on top of the fifth queued is more than the queue holds. */
   std::vector<uint8> burst(kBytesPerSecond / 8, 0x22);
   KVNCDecodeScheduler_QueueAudio(rec.s, burst.data(), (uint32)burst.size(), kRate, 16, 16, 1,
                                  0, ts);
   ASSERT_EQ(rec.played.size(), before + 1);
   EXPECT_EQ(rec.played.back().bytes, 0u);
   Stream(1, ts + kBytesPerSecond / 8 * 1000000ull / kBytesPerSecond);
   EXPECT_EQ(rec.played.back().bytes, kChunk);
}


TEST_F(SchedTest, AudioBeyondTheLargestTargetIsCut)
{
   CreateWithAudio();
   uint64 ts = Stream(30, kStreamStartUs);
   rec.Drain();
   double queued = rec.queuedBytes;

   std::vector<uint8> second(kBytesPerSecond, 0x33);
   KVNCDecodeScheduler_QueueAudio(rec.s, second.data(), kBytesPerSecond, kRate, 16, 16, 1, 0,
                                  ts);
   EXPECT_DOUBLE_EQ(rec.s->target, 0.4);
   EXPECT_NEAR((double)rec.played.back().bytes, 0.4 * kBytesPerSecond - queued, 4);
   EXPECT_EQ(rec.played.back().bytes % 2, 0u);
}


TEST_F(SchedTest, UpdatesAreShownOnePerTickInStepWithTheAudio)
{
   CreateWithAudio();
   double offset = VirtualSeconds() - kStreamStartUs / 1e6;
   uint64 ts = kStreamStartUs;
   uint8 id = 0;

   /* Four seconds of audio with an update stamped with every other chunk. */
   std::vector<uint64> stamps;
   for (int i = 0; i < 256; i++) {
      Audio(kChunk, ts);
      if (i % 2 == 0) {
         Frame(id++, ts);
         stamps.push_back(ts);
      }
      ts += kChunkUs;
      AdvanceSeconds(kChunkSeconds);
   }
   AdvanceSeconds(1);

   ASSERT_EQ(rec.replayed.size(), stamps.size());
   EXPECT_EQ(rec.answers.size(), stamps.size());
   for (size_t i = 0; i < rec.replayed.size(); i++) {
      EXPECT_EQ(rec.replayed[i].id, (uint8)i);
      if (i > 0) {
         EXPECT_GE(rec.replayed[i].at - rec.replayed[i - 1].at, 0.01 - 1e-9) << i;
      }
   }
   /* Once the audio plays, each update shows when its audio is heard. */
   for (size_t i = 64; i < stamps.size(); i++) {
      double late = rec.replayed[i].at - (stamps[i] / 1e6 + offset);
      EXPECT_GT(late, 0.15) << i;
      EXPECT_LT(late, 0.3) << i;
   }
}


TEST_F(SchedTest, UnusableFormatsAreDroppedAndLoggedOnce)
{
   static const struct {
      uint32 rate;
      uint32 channels;
      uint32 sampleSize;
   } cases[] = {
      { 7999, 2, 16 }, { 192001, 2, 16 }, { 48000, 0, 16 }, { 48000, 9, 16 },
      { 48000, 2, 12 }, { 48000, 2, 0 }, { 48000, 2, 64 },
   };
   CreateWithAudio();
   for (const auto &c : cases) {
      Audio(kChunk, kStreamStartUs, c.rate, c.channels, c.sampleSize);
   }
   EXPECT_TRUE(rec.calls.empty());
   EXPECT_EQ(log.Matching("dropping audio of an unusable format").size(), 1u);

   /* A rate of 0 is a format change to nothing: nothing plays. */
   Audio(kChunk, kStreamStartUs, 0, 2, 16);
   ASSERT_EQ(rec.played.size(), 1u);
   EXPECT_EQ(rec.played[0].bytes, 0u);
   EXPECT_EQ(rec.played[0].rate, 0u);
   EXPECT_FALSE(rec.s->prebuffering);
}


TEST_F(SchedTest, FailedAudioIsIgnoredAndEndedAudioDropsItsPrebuffer)
{
   CreateWithAudio();
   Stream(3, kStreamStartUs);
   EXPECT_TRUE(rec.s->prebuffering);
   KVNCDecodeScheduler_AudioEnded(rec.s);
   EXPECT_FALSE(rec.s->prebuffering);
   EXPECT_EQ(rec.s->prebuffer, nullptr);
   EXPECT_TRUE(rec.s->audioEnded);

   KVNCDecodeScheduler_AudioFailed(rec.s);
   size_t calls = rec.calls.size();
   Stream(20, kStreamStartUs + 3 * kChunkUs);
   EXPECT_TRUE(rec.played.empty());
   EXPECT_EQ(rec.calls.size(), calls + rec.Count("removeTimer"));
}

} // namespace
