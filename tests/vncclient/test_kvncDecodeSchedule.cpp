/*
 * The decoder with its decode scheduler, played as byte scripts: the
 * server's capabilities create it, audio passes through it, and updates
 * it holds are replayed through the decoder in order with the messages
 * that came after them. Updates come from the server through the update
 * scan, or are handed to the scheduler as the scan hands them; time is a
 * virtual clock and the tick is run by the test.
 */

#include <gtest/gtest.h>

#include "audioTestUtil.h"
#include "decodeHarness.h"
#include "kvncClock.h"
#include "logCapture.h"

namespace {

double now;
double Now() { return now; }

struct Timers {
   uint32 added = 0;
   uint32 removed = 0;
   uint32 audioChunks = 0;
};
Timers *timers;

class DecodeScheduleTest : public testing::Test {
protected:
   void SetUp() override
   {
      Start({});
      ASSERT_TRUE(capture.AttachAlone());
   }

   void Start(const std::vector<std::string> &settings)
   {
      DecodeTestSetUp(settings);
      now = 100;
      KVNCClock_Set(Now);
      timers = &t;
      h.cb.addTimer = [](void *, uint32 period) -> Bool {
         EXPECT_EQ(period, 10000u);
         timers->added++;
         return TRUE;
      };
      h.cb.removeTimer = [](void *) { timers->removed++; };
      h.cb.audioData = [](void *, uint8 *, uint32 bytes, uint32, uint32, uint32, uint32, uint32,
                          uint64) {
         if (bytes > 0) {
            timers->audioChunks++;
         }
      };
   }

   void TearDown() override
   {
      KVNCDecode_Destroy(h.d);
      h.d = NULL;
      KVNCClock_Set(NULL);
      timers = NULL;
   }

   /* The handshake, then the server's capabilities. */
   void Connect(uint32 bits)
   {
      ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
      ASSERT_EQ(h.Feed(ServerCaps(bits)), KVNC_STATUS_SUCCESS);
      h.messages.clear();
      h.calls.clear();
   }

   static Bytes ServerCaps(uint32 bits, uint16 length = 8)
   {
      Bytes b = { 127, 0 };
      Put16(b, length);
      Put32(b, bits);
      b.resize(length, 0);
      return b;
   }

   /* An update of one raw pixel at (x, 0), handed to the scheduler as the scan does. */
   void QueueUpdate(uint32 x, uint32 pixel, uint64 stamp = 0)
   {
      Bytes b;
      PutUpdate(b, 1);
      PutRect(b, x, 0, 1, 1, 0);
      for (int i = 0; i < 4; i++) {
         Put8(b, pixel >> (8 * i));
      }
      KVNCDecodeScheduler_UpdateQuiescence(h.d->scheduler, now, stamp);
      ASSERT_EQ(KVNCDecodeScheduler_QueueFrame(h.d->scheduler, b.data(), (uint32)b.size(),
                                               stamp, now),
                KVNC_STATUS_SUCCESS);
   }

   void Tick(double seconds = 0.01)
   {
      now += seconds;
      KVNCDecode_SchedulerTick(h.d);
   }

   /* The answers to updates among what the decoder sent. */
   size_t Answers() const
   {
      size_t n = 0;
      for (const Bytes &m : h.messages) {
         n += m[0] == 3 || (m[0] == 127 && m[1] == 4);
      }
      return n;
   }

   bool Logged(const std::string &text) { return !capture.Matching(text).empty(); }

   LogCapture capture{"capture", LOG_LEVEL_DEBUG_15};
   Timers t;
   DecodeHarness h;
};


/* Audio at 1.5 s after the capabilities: at once, prebuffered, or with no scheduler at all. */
TEST_F(DecodeScheduleTest, ServerCapabilitiesCreateTheScheduler)
{
   struct Case {
      const char *name;
      const char *setting;
      bool unified;
      uint32 bits;
      bool scheduler;
      bool atOnce;   /* the chunk reaches the user without a tick */
   };
   const Case cases[] = {
      { "no audio sync", "", false, 0, true, true },
      { "audio sync", "", false, 1u << 20, true, false },
      { "audio sync by unified capability", "", true, 1u << 20, true, false },
      { "disabled", "RemoteDisplay.disableAudioAndVideoBuffering=TRUE", false, 1u << 20, false,
        true },
   };
   Bytes packets = RawPayload({ RawPackets(AudioFixture("tone48k.raw"))[0] });
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      KVNCDecode_Destroy(h.d);
      h.d = NULL;
      t = {};
      Start(c.setting[0] != '\0' ? std::vector<std::string>{ c.setting }
                                 : std::vector<std::string>{});
      ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
      Bytes caps;
      if (c.unified) {
         caps = { 127, 10, 0, 16 };
         Put32(caps, 1);
         Put32(caps, 0);
         Put32(caps, c.bits);
      } else {
         caps = ServerCaps(c.bits);
      }
      ASSERT_EQ(h.Feed(caps), KVNC_STATUS_SUCCESS);
      EXPECT_EQ(h.d->scheduler != NULL, c.scheduler);
      EXPECT_EQ(Logged("KVNCDecodeBackend: A/V scheduling disabled by config option\n"),
                !c.scheduler);

      /* Audio of the scheduler's first second is dropped. */
      now += 0.5;
      ASSERT_EQ(h.Feed(AudioDataMsg(48000, 2, kCodecRaw, 1, packets)), KVNC_STATUS_SUCCESS);
      EXPECT_EQ(t.audioChunks, c.scheduler ? 0u : 1u);
      t.audioChunks = 0;
      now += 1.0;
      ASSERT_EQ(h.Feed(AudioDataMsg(48000, 2, kCodecRaw, 2000000, packets)),
                KVNC_STATUS_SUCCESS);
      EXPECT_EQ(t.audioChunks, c.atOnce ? 1u : 0u);
      /* Prebuffered audio goes out at the first tick after its deadline. */
      Tick(0.6);
      EXPECT_EQ(t.audioChunks, 1u);
      EXPECT_TRUE(h.errors.empty());
   }
}


TEST_F(DecodeScheduleTest, AColourMapFlushesTheQueuedUpdatesFirst)
{
   Connect(0);
   QueueUpdate(0, 0x00112233);
   QueueUpdate(0, 0x00445566);
   EXPECT_EQ(Answers(), 0u);   /* quiescent updates are answered when shown */
   Bytes map = { 1, 0, 0, 0, 0, 1, 0xAB, 0, 0xCD, 0, 0xEF, 0 };
   ASSERT_EQ(h.Feed(map), KVNC_STATUS_SUCCESS);
   EXPECT_TRUE(Logged("KVNCDecode: KVNCDecodeReadMessage: flushing scheduler on msg 1\n"));
   EXPECT_EQ(h.calls, (std::vector<std::string>{ "updateRect(0,0,1,1)", "updateDone",
                                                 "firstUpdateDone", "updateRect(0,0,1,1)",
                                                 "updateDone", "colorMap(0,1)" }));
   EXPECT_EQ(h.Pixel(0, 0), 0x00445566u);
   /* Each answered once, by the scheduler, not again by the replay. */
   EXPECT_EQ(Answers(), 2u);
   EXPECT_TRUE(h.errors.empty());
}


TEST_F(DecodeScheduleTest, QuiescentUpdatesShowOnePerTickAndTheTickStops)
{
   Connect(0x20);   /* answered with UpdateAck */
   QueueUpdate(0, 0x01010101);
   QueueUpdate(1, 0x02020202);
   EXPECT_EQ(t.added, 1u);
   EXPECT_TRUE(h.calls.empty());
   Tick();
   EXPECT_EQ(h.calls, (std::vector<std::string>{ "updateRect(0,0,1,1)", "updateDone",
                                                 "firstUpdateDone" }));
   Tick();
   EXPECT_EQ(h.calls.size(), 5u);
   EXPECT_EQ(h.Pixel(1, 0), 0x02020202u);
   ASSERT_EQ(Answers(), 2u);
   /* The waiting time, 10 ms then 20 ms, in tenths of a millisecond. */
   EXPECT_NEAR(KVNCGet16(&h.messages[0][6]), 100, 1);
   EXPECT_NEAR(KVNCGet16(&h.messages[1][6]), 200, 1);
   Tick(0.5);
   EXPECT_EQ(t.removed, 0u);
   Tick(0.6);
   EXPECT_EQ(t.removed, 1u);
}


TEST_F(DecodeScheduleTest, CapabilitiesWaitBehindTheQueuedUpdates)
{
   Connect(0);
   QueueUpdate(0, 0x00ABCDEF);
   /* Client capabilities wanted and update acknowledgements: they take effect after the update. */
   ASSERT_EQ(h.Feed(ServerCaps(0x8 | 0x20)), KVNC_STATUS_SUCCESS);
   EXPECT_TRUE(Logged("KVNCDecodeReadTSWSrvMessageHeader: drain scheduler for msg 0\n"));
   EXPECT_TRUE(h.messages.empty());
   Tick();
   EXPECT_EQ(h.calls, (std::vector<std::string>{ "updateRect(0,0,1,1)", "updateDone",
                                                 "firstUpdateDone" }));
   /* Replayed with the update, the capabilities answer; the update is answered after it. */
   ASSERT_EQ(h.messages.size(), 2u);
   EXPECT_EQ(h.messages[0][0], 127);
   EXPECT_EQ(h.messages[0][1], 3);
   EXPECT_EQ(h.messages[1][0], 127);
   EXPECT_EQ(h.messages[1][1], 4);

   /* One that does not fit behind the last update flushes the queue and acts at once. */
   h.messages.clear();
   h.calls.clear();
   QueueUpdate(0, 0x00FEDCBA);
   ASSERT_EQ(h.Feed(ServerCaps(0x8, 1100)), KVNC_STATUS_SUCCESS);
   EXPECT_TRUE(Logged("KVNCDecodeReadTSWSrvMessageHeader: flushing scheduler on full append "
                      "buf, msg 0\n"));
   EXPECT_EQ(h.calls, (std::vector<std::string>{ "updateRect(0,0,1,1)", "updateDone" }));
   ASSERT_EQ(h.messages.size(), 2u);
   EXPECT_EQ(h.messages[0], (Bytes{ 127, 4, 0, 8, 0, 0, 0, 0 }));
   EXPECT_EQ(h.messages[1][1], 3);
   EXPECT_EQ(h.Pixel(0, 0), 0x00FEDCBAu);
   EXPECT_TRUE(h.errors.empty());
}

TEST_F(DecodeScheduleTest, ServerUpdatesWaitForTheTickUnlessVideoBufferingIsOff)
{
   for (bool buffering : { true, false }) {
      SCOPED_TRACE(buffering ? "buffered" : "video buffering off");
      KVNCDecode_Destroy(h.d);
      h.d = NULL;
      Start(buffering ? std::vector<std::string>{}
                      : std::vector<std::string>{ "RemoteDisplay.disableVideoBuffering=TRUE" });
      Connect(0);
      Bytes update;
      PutUpdate(update, 2);
      PutRect(update, 3, 0, 1, 1, 0);
      PutBytes(update, { 0x44, 0x33, 0x22, 0x11 });
      PutRect(update, 0, 0, 0, 0, 0x5753547C);   /* a frame stamp, little-endian */
      PutBytes(update, { 1, 0, 0, 0, 0, 0, 0, 0 });
      Put8(update, 2);   /* a bell after it: the loop goes on */
      ASSERT_EQ(h.Feed(update), KVNC_STATUS_SUCCESS);
      if (buffering) {
         /* Kept whole by the scheduler, the bell read, nothing decoded or answered yet. */
         EXPECT_TRUE(h.calls.empty());
         EXPECT_EQ(Answers(), 0u);
         EXPECT_EQ(h.recvMinimum, 1u);
         Tick();
      }
      EXPECT_EQ(h.calls, (std::vector<std::string>{ "updateRect(3,0,1,1)", "frameStamp(0x1)",
                                                    "updateDone", "firstUpdateDone" }));
      EXPECT_EQ(h.Pixel(3, 0), 0x11223344u);
      EXPECT_EQ(Answers(), 1u);
      EXPECT_TRUE(h.errors.empty());
   }
}

}  // namespace
