/*
 * Frame-rate control: the rate chosen from the active watchers, the
 * pacing of requests on the poll clock, watching, the periodic requests of
 * kvr.alwaysMaxFramerate, and the stop-screen detector's frame step.
 */

#include "frameFixture.h"
#include "glyphCells.h"

namespace {

// Drives frame control through its public calls on a fake poll clock counted in microseconds, and
// judges it by three observable things: the tick count, the number of armed poll callbacks and the
// log. A test powers on with its settings, turns watcher slots on, requests frames, then advances
// the clock or drains what is due. Tests that power on several times in one body must power off
// and rebuild the preferences themselves between rounds, and clear poweredOn when they power off
// for good.
class FrameTest : public FrameFixture {
protected:
   /*
    * After a frame now, a request is served exactly one interval later:
    * not a microsecond sooner, through one timer.
    */
   void ExpectInterval(uint64 interval)
   {
      Frame();
      size_t ticks = Ticks();
      KVRFrame_Request();
      // Without an interval the request is served by draining alone, with the clock standing still
      // and no timer left behind.
      if (interval == 0) {
         Drain();
         EXPECT_EQ(Ticks(), ticks + 1);
         EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);
         return;
      }
      EXPECT_EQ(FakeCore_PollCallbackCount(), 1u);
      FakeCore_AdvanceClock(interval - 1);
      EXPECT_EQ(Ticks(), ticks);
      FakeCore_AdvanceClock(1);
      EXPECT_EQ(Ticks(), ticks + 1);
      EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);
   }
};


TEST_F(FrameTest, TheRateFollowsTheMostDemandingWatcher)
{
   // The slots are turned on one after another, line is the last rate switch expected in the log,
   // and a NULL clamp means that no clamping may be logged. The interval is in microseconds, 0 for
   // unpaced.
   struct Case {
      std::vector<std::string> settings;
      std::vector<uint32> slots;
      const char *line;
      const char *clamp;
      uint64 interval;
   };
   // The interval is 1000000 / fps, rounded down: 10 fps gives 100000 and 30 fps gives 33333. In
   // the clamped case the switch is logged with the configured 50, yet the pacing follows the 30.
   // A rate of zero or below gives no interval at all.
   const Case cases[] = {
      { {}, { KVR_FRAME_WATCH_SCREENSHOT }, "LOW compositing rate: fps=10", NULL, 100000 },
      { { "kvr.lowCompositingFPS=50", "kvr.maxCompositingFPS=30" },
        { KVR_FRAME_WATCH_STOP_SCREEN }, "LOW compositing rate: fps=50", "Clamped fps to 30",
        33333 },
      { {}, { KVR_FRAME_WATCH_VMDB_FENCE }, "LOW compositing rate: fps=10", NULL, 100000 },
      { {}, { 0, 1, 2, 3, 6, 7 }, "LOCAL compositing rate: fps=100", NULL, 10000 },
      { { "kvr.maxCompositingFPS=0" }, { KVR_FRAME_WATCH_WINDOWS },
        "LOCAL compositing rate: fps=0", NULL, 0 },
      { { "kvr.lowCompositingFPS=0" }, { KVR_FRAME_WATCH_SCREENSHOT },
        "LOW compositing rate: fps=0", NULL, 0 },
      { { "kvr.lowCompositingFPS=-4" }, { KVR_FRAME_WATCH_SCREENSHOT },
        "LOW compositing rate: fps=-4", NULL, 0 },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.line);
      /*
       * The screenshot and fence slots stop themselves at the next frame:
       * without the checks, frames come without them and the rate stays.
       */
      std::vector<std::string> settings = c.settings;
      settings.push_back("kvr.allowFrameWatchingChecks=FALSE");
      PowerOn(settings);
      Mark();
      for (uint32 slot : c.slots) {
         KVRFrame_SetWatching(slot, TRUE);
      }
      std::vector<std::string> lines = Logged("KVRFrame: Switching to ");
      ASSERT_FALSE(lines.empty());
      // Several slots may log several switches, so the last one counts. The newline in the pattern
      // keeps fps=10 from matching fps=100.
      EXPECT_NE(lines.back().find(std::string("KVRFrame: Switching to ") + c.line + "\n"),
                std::string::npos) << lines.back();
      EXPECT_EQ(Logged("KVRFrame: Clamped fps to ").empty(), c.clamp == NULL);
      if (c.clamp != NULL) {
         // The clamp is logged once for each slot turned on. The 30 is fixed here, so a new case
         // that clamps to another rate needs this text changed too.
         EXPECT_EQ(Count("KVRFrame: Clamped fps to 30\n"),
                   c.slots.size());
      }
      ExpectInterval(c.interval);
      KVRFrame_PowerOff();
      poweredOn = false;
      // Configuration and preferences are rebuilt so that one case's settings do not reach the
      // next.
      KVRConfig_Free();
      Preference_Exit();
      ASSERT_TRUE(Preference_CreateStateSystemOnly());
   }
}


TEST_F(FrameTest, RequestsWithinAnIntervalGiveOneFrame)
{
   PowerOn();
   KVRFrame_SetWatching(KVR_FRAME_WATCH_RECORDER, TRUE);
   // No request was made: turning the watcher on brings the first frame by itself, and the
   // interval is counted from it.
   Drain();
   ASSERT_EQ(Ticks(), 1u);

   /* A request 4 ms into the 10 ms interval waits 6 ms; the others join it. */
   FakeCore_AdvanceClock(4000);
   KVRFrame_Request();
   FakeCore_AdvanceClock(1000);
   KVRFrame_Request();
   KVRFrame_Request();
   EXPECT_EQ(FakeCore_PollCallbackCount(), 1u);
   // 4000 + 1000 + 4999 is 9999 microseconds since the first frame, one short of the interval.
   FakeCore_AdvanceClock(4999);
   EXPECT_EQ(Ticks(), 1u);
   FakeCore_AdvanceClock(1);
   EXPECT_EQ(Ticks(), 2u);

   /* A request after the interval is served at once, and one immediate at any time. */
   FakeCore_AdvanceClock(20000);
   KVRFrame_Request();
   Drain();
   EXPECT_EQ(Ticks(), 3u);
   KVRFrame_RequestImmediate();
   KVRFrame_Request();
   // The immediate request and the plain one after it share a single frame, and the long advance
   // below shows that no second one was left pending.
   Drain();
   EXPECT_EQ(Ticks(), 4u);
   FakeCore_AdvanceClock(100000);
   EXPECT_EQ(Ticks(), 4u);
   EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);

   /* An immediate request inside an interval replaces the armed timer. */
   KVRFrame_Request();
   EXPECT_EQ(FakeCore_PollCallbackCount(), 1u);
   KVRFrame_RequestImmediate();
   Drain();
   // One tick more, not two: the timer's request was absorbed by the immediate one.
   EXPECT_EQ(Ticks(), 5u);
   EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);
}


TEST_F(FrameTest, WithoutAWatcherRequestsWaitUntilOneStarts)
{
   PowerOn();
   for (int i = 0; i < 3; i++) {
      KVRFrame_Request();
      FakeCore_AdvanceClock(200000);
   }
   // Even a direct tick composes nothing while no slot is on, and the earlier requests have armed
   // no timer.
   KVRFrame_Tick();
   EXPECT_EQ(Ticks(), 0u);
   EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);

   KVRFrame_SetWatching(KVR_FRAME_WATCH_RECORDER, TRUE);
   EXPECT_EQ(Count("KVRFrame: Started watching frames\n"), 1u);
   Drain();
   EXPECT_EQ(Ticks(), 1u);
   EXPECT_TRUE(KVRFrame_IsWatching());
   EXPECT_TRUE(KVRFrame_IsSlotWatching(KVR_FRAME_WATCH_RECORDER));

   /* A second watcher starts nothing new; the last one to stop is logged and kicks a frame. */
   KVRFrame_SetWatching(KVR_FRAME_WATCH_STOP_SCREEN, TRUE);
   KVRFrame_SetWatching(KVR_FRAME_WATCH_RECORDER, FALSE);
   EXPECT_EQ(Count("KVRFrame: Started watching frames\n"), 1u);
   EXPECT_EQ(Count("KVRFrame: Stopped watching frames\n"), 0u);
   KVRFrame_SetWatching(KVR_FRAME_WATCH_STOP_SCREEN, FALSE);
   EXPECT_EQ(Count("KVRFrame: Stopped watching frames\n"), 1u);
   EXPECT_FALSE(KVRFrame_IsWatching());
   Drain();
   EXPECT_EQ(Ticks(), 1u);   /* the kick finds no watcher */
}


TEST_F(FrameTest, WithoutWatchingChecksEveryRequestIsPacedAndNothingIsLogged)
{
   PowerOn({ "kvr.allowFrameWatchingChecks=FALSE" });
   // With the checks off this holds although no slot has been turned on.
   EXPECT_TRUE(KVRFrame_IsWatching());
   KVRFrame_Request();
   Drain();
   EXPECT_EQ(Ticks(), 1u);
   KVRFrame_SetWatching(KVR_FRAME_WATCH_SCREENSHOT, TRUE);
   KVRFrame_SetWatching(KVR_FRAME_WATCH_SCREENSHOT, FALSE);
   Drain();
   EXPECT_EQ(Ticks(), 1u);
   EXPECT_TRUE(Logged("watching frames").empty());
   // With no slot on, the pacing is that of the default low rate, 10 fps.
   ExpectInterval(100000);
}


TEST_F(FrameTest, AlwaysMaxFramerateRequestsAFrameEachMaximumInterval)
{
   // 50 fps gives a period of 1000000 / 50 = 20000 microseconds; a maximum of zero or below falls
   // back to one request a second instead of none.
   const struct { const char *fps; uint64 period; } cases[] = {
      { "50", 20000 }, { "0", 1000000 }, { "-5", 1000000 },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.fps);
      // A low rate of 0 removes the pacing between frames, so the ticks show the periodic timer
      // alone, and with the checks off they need no watcher.
      PowerOn({ "kvr.alwaysMaxFramerate=TRUE", std::string("kvr.maxCompositingFPS=") + c.fps,
                "kvr.lowCompositingFPS=0", "kvr.allowFrameWatchingChecks=FALSE" });
      size_t ticks = Ticks();
      // Power-on itself arms the periodic timer; the test never requests a frame.
      EXPECT_EQ(FakeCore_PollCallbackCount(), 1u);
      for (int i = 1; i <= 3; i++) {
         FakeCore_AdvanceClock(c.period - 1);
         EXPECT_EQ(Ticks(), ticks + i - 1);
         FakeCore_AdvanceClock(1);
         EXPECT_EQ(Ticks(), ticks + i);
      }
      KVRFrame_PowerOff();
      EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);
      // Two further periods would show a periodic timer that had survived or rearmed itself.
      FakeCore_AdvanceClock(2 * c.period);
      EXPECT_EQ(Ticks(), ticks + 3);
      KVRConfig_Free();
      Preference_Exit();
      ASSERT_TRUE(Preference_CreateStateSystemOnly());
   }
}


TEST_F(FrameTest, PowerOffDropsTheArmedTimerAndLaterRequests)
{
   PowerOn();
   KVRFrame_SetWatching(KVR_FRAME_WATCH_RECORDER, TRUE);
   Drain();
   KVRFrame_Request();
   EXPECT_EQ(FakeCore_PollCallbackCount(), 1u);
   KVRFrame_PowerOff();
   poweredOn = false;
   EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);
   // Each of these calls must be harmless after power-off, the direct tick included: the count
   // stays at the one frame from before.
   KVRFrame_Request();
   KVRFrame_RequestImmediate();
   KVRFrame_SetWatching(KVR_FRAME_WATCH_RECORDER, FALSE);
   KVRFrame_Tick();
   Drain();
   EXPECT_EQ(Ticks(), 1u);
}


/*
 * The stop-screen detector turns its slot on when a stop screen may
 * appear, and the tick hands it every composed screen: its text reaches
 * the log.
 */
TEST_F(FrameTest, TheStopScreenDetectorReadsEveryComposedFrame)
{
   constexpr uint32 white = 0xFFFFFFFF, blue = 0xFF000082;
   PowerOn({ "kvr.winbsod.enableWinBSODDetection=TRUE" });
   WinBSOD_PowerOn();
   detectorOn = true;
   uint32 sid = Screen(0, 0, 0, 640, 480, WINBSOD_SCREEN_VGA, blue);
   EXPECT_TRUE(KVRFrame_IsSlotWatching(KVR_FRAME_WATCH_STOP_SCREEN));
   EXPECT_EQ(Count("KVRFrame: Started watching frames\n"), 1u);
   Drain();

   const struct { char ch; uint32 crc; } text[] = {
      { 'E', 0x8FB23B7A }, { 'R', 0x5CEB1D7D }, { 'R', 0x5CEB1D7D }, { 'O', 0x4B582513 },
      { 'R', 0x5CEB1D7D },
   };
   SDrawImage image;
   KVRBasicOps_SurfaceImage(sid, 0, 0, &image);
   for (uint32 i = 0; i < 5; i++) {
      GlyphCell cell = GlyphCell_Forge(text[i].crc, (uint8)text[i].ch);
      for (uint32 k = 0; k < 13; k++) {
         uint32 *row = (uint32 *)(image.data + (size_t)(14 * 2 + k) * image.rowPitch);
         for (uint32 b = 0; b < 8; b++) {
            // Bit 0 is the leftmost pixel. Columns are 8 pixels wide, so the word starts at column
            // 10, x = 80, and ends at x = 119.
            row[8 * (10 + i) + b] = (cell[k] >> b) & 1 ? white : blue;
         }
      }
   }
   // The pixels were written straight into the surface, so the damage has to be reported by hand
   // before the frame is requested.
   SWBScreenComp_DamageScreen(0);
   KVRFrame_Request();
   FakeCore_AdvanceClock(2100000);
   // The log shows the whole row, 640 / 8 = 80 characters, with blank cells as spaces and the word
   // at the column where it was drawn.
   std::string line(80, ' ');
   line.replace(10, 5, "ERROR");
   EXPECT_EQ(Logged("WinBSOD: ( 2) '" + line + "'\n").size(), 1u);
}

} // namespace
