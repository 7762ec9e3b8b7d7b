/*
 * test_kvrCore.cpp --
 *
 *    The display core with its real thread: the stage handshake of
 *    power-on, the loop and power-off, exits before the go, failing
 *    power-on steps, deferred work set from several threads, the tick,
 *    and the services the core keeps (LED sync, typematic rates, the
 *    clipboard buffer, the grab point and the hot-key text). The modules
 *    it powers on are recording stand-ins.
 */

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "coreDoubles.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrCoreInt.h"
#include "log.h"
#include "logCapture.h"
#include "msg.h"
#include "pollLoop.h"
#include "preference.h"
#include "vthread.h"

namespace {

// Holds "severity id" for each posted message, such as "3 msg.kvr.powerOnFailed". The message text
// is dropped, so tests do not depend on its wording.
std::vector<std::string> posted;

/* Registered before the go: runs once the core thread's loop runs. */
void
NoteLoop(void *clientData)
{
   (void)clientData;
   // Reads "loop@core" when the core thread's loop runs the callback, which tells it apart from a
   // run on the test thread.
   CoreDoubles_Record("loop");
}


/* What the first power-on of a process logs about this machine. */
std::string
SseLine()
{
   char sse[64];
   // SSSE3 and SSE4.1 are asked of the processor, so the expected line fits the machine the test
   // runs on. The built-in may return any nonzero value for yes, hence the reduction to 1 or 0.
   snprintf(sse, sizeof sse, "KVR: SSE2=%d, SSSE3=%d, SSE4_1=%d\n", 1,
            __builtin_cpu_supports("ssse3") ? 1 : 0, __builtin_cpu_supports("sse4.1") ? 1 : 0);
   return sse;
}

void
RecordPost(MsgSeverity severity, const char *msgID, const char *message)
{
   (void)message;
   posted.push_back(std::to_string(severity) + " " + msgID);
}


// Gives each test a freshly initialised core and an empty call list. A test that powers on
// successfully must set the exit flag, call KVR_Run, wait for stage 3 and power off before it
// ends. Tests without a core thread drive callbacks with RunUntil; tests with one use WaitUntil.
class CoreTest : public testing::Test {
protected:
   // These services are set up once for the suite, while KVR_Init and KVR_Exit run around each
   // test.
   static void SetUpTestSuite()
   {
      VThread_Init("main");
      Preference_CreateStateSystemOnly();
      PollDefaultOptions options = {};
      options.enabled = 1;
      PollDefault_Configure(&options);
      MsgCallbackTable table = {};
      table.post = RecordPost;
      Msg_InstallCallbacks(&table);
   }

   void SetUp() override
   {
      CoreDoubles_Reset();
      posted.clear();
      // Copies each log line into the call list, so one list shows the order of log lines and
      // module calls together. The hook is set before KVR_Init so that lines logged there are
      // caught as well.
      capture.onWrite = [this] {
         std::string line = capture.Lines().back();
         // Drops the text up to the first ": " and the newline at the end, so a line ending in ":
         // KVR PowerOn" is recorded as "log KVR PowerOn".
         size_t at = line.find(": ");
         std::string text = line.substr(at + 2);
         if (!text.empty() && text.back() == '\n') {
            text.pop_back();
         }
         CoreDoubles_RecordPlain("log " + text);
      };
      ASSERT_TRUE(capture.AttachAlone());
      ASSERT_TRUE(KVR_Init());
   }

   void TearDown() override
   {
      // KVR_Exit goes first, while the hook can still record its lines. The hook captures this, so
      // it is cleared before the fixture is destroyed.
      KVR_Exit();
      capture.onWrite = nullptr;
   }

   /* Runs the poll loop on this thread until done() or the time is up. */
   bool RunUntil(const std::function<bool()> &done, int ms = 5000)
   {
      auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      // done is checked before the clock, so a condition that already holds succeeds without a
      // pass of the loop. A condition that is always false turns the call into "run the loop for
      // ms milliseconds".
      while (!done()) {
         if (std::chrono::steady_clock::now() > end) {
            return false;
         }
         Poll_RunLoopTimed(FALSE, NULL, 0, 10000);
      }
      return true;
   }

   /* Waits, without running the loop, while the core thread runs it. */
   bool WaitUntil(const std::function<bool()> &done, int ms = 5000)
   {
      auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      while (!done()) {
         if (std::chrono::steady_clock::now() > end) {
            return false;
         }
         // The pause leaves the processor and the call list's lock to the core thread between
         // checks.
         std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return true;
   }

   /* Each text appears, in this order. */
   void ExpectInOrder(const std::vector<std::string> &texts)
   {
      std::vector<std::string> all = CoreDoubles_Calls();
      size_t at = 0;
      for (const std::string &t : texts) {
         // Other calls may lie between the expected ones. at stays on the entry it matched, so a
         // text listed twice in a row would be met by a single call.
         while (at < all.size() && all[at] != t) {
            at++;
         }
         EXPECT_LT(at, all.size()) << "missing or out of order: " << t;
         if (at == all.size()) {
            // The whole list is printed once, and the search stops because at has run off its end.
            for (const std::string &c : all) {
               printf("  %s\n", c.c_str());
            }
            return;
         }
      }
   }

   LogCapture capture;
};

}  // namespace


TEST_F(CoreTest, StagesRunPowerOnLoopAndPowerOffInOrder)
{
   // Returns after the core thread has finished its power-on steps, which is why "main: powered
   // on" is expected behind the last of them.
   ASSERT_TRUE(KVR_PowerOn());
   EXPECT_TRUE(KVR_IsPoweredOn());
   EXPECT_EQ(coreDoubles.coreThreadName, "kvr");
   EXPECT_EQ(coreDoubles.coreStackSize, 2u * 1024 * 1024);
   // Marks the test thread's own progress in the shared list. These entries carry no tag, as they
   // are not recorded on the core thread.
   CoreDoubles_Record("main: powered on");

   // Registered between power-on and the go: "loop@core" must come after "main: powered on", which
   // shows that the loop waits for KVR_Run.
   Poll_AddRealTimeCallback(NoteLoop, NULL, 0, FALSE, NULL);
   KVR_Run();
   /* The loop runs; an exit request from its poll loop ends it. */
   ASSERT_TRUE(WaitUntil([] { return CoreDoubles_Count("loop@core") > 0; }));
   // The flag is set from inside the core's own loop here; the other tests set it from the test
   // thread.
   Poll_AddRealTimeCallback([](void *) { KVR_SetExitFlag(); }, NULL, 0, FALSE, NULL);
   // Blocks until the loop has ended and its closing steps are done, so the marker below must land
   // after RenderMain_ApplyRecordingChange and before the power-off steps.
   KVRThread_WaitStage(3);
   CoreDoubles_Record("main: loop ended");
   KVR_PowerOff();
   CoreDoubles_Record("main: powered off");

   ExpectInOrder({
      "log KVR PowerOn", "log KVR thread is alive",
      "SWB_PowerOn@core",
      "KVRMouse_PowerOn@core", "KVRKeyboard_PowerOn@core", "KVRRole_PowerOn@core",
      "RenderMain_PowerOn@core", "KVRControlMgr_PowerOn@core", "KVRVmdb_PowerOn@core",
      "KVRKeyBindingMgr_PowerOn@core", "main: powered on", "loop@core",
      "KVRGrab_Release(1)@core", "KVR_Ungrab(1)@core", "SWBWindow_DestroyAll@core",
      "RenderMain_ApplyRecordingChange@core", "main: loop ended", "log KVR/SVGA threads are stopped",
      "KVRRemoteMgr_PowerOff@core", "RenderMain_PowerOff@core", "KVRRole_PowerOff@core",
      "SWB_PowerOff@core", "log KVR PowerOff", "log KVR thread is exiting",
      "main: powered off",
   });
   EXPECT_FALSE(KVR_IsPoweredOn());
   // The line belongs to the first power-on of the process, so this test has to stay ahead of the
   // others that power on.
   EXPECT_EQ(capture.Matching(SseLine()).size(), 1u) << SseLine();
}


TEST_F(CoreTest, ExitBeforeTheGoSkipsTheLoopButDrainsOnce)
{
   ASSERT_TRUE(KVR_PowerOn());
   // With the flag set before KVR_Run, the core thread passes from power-on to its end without
   // running the loop, yet bit 3, scheduled below, must still be drained one time as
   // SWB_ProcessWindowChanges.
   KVR_SetExitFlag();
   Poll_AddRealTimeCallback(NoteLoop, NULL, 0, FALSE, NULL);
   KVR_ScheduleDeferredWork(3);
   KVR_Run();
   KVRThread_WaitStage(3);
   KVR_PowerOff();
   // The callback did not run, so it is still registered and would otherwise fire in a later
   // test's loop.
   Poll_RemoveRealTimeCallback(NoteLoop, NULL, FALSE);

   EXPECT_EQ(CoreDoubles_Find("loop"), -1);
   EXPECT_EQ(CoreDoubles_Count("SWB_ProcessWindowChanges@core"), 1u);
   ExpectInOrder({ "SWB_ProcessWindowChanges@core", "log KVR PowerOff",
                   "log KVR thread is exiting" });
}


TEST_F(CoreTest, FailingPowerOnStepPostsAndStillStopsTheThread)
{
   for (const char *step : { "KVRMouse_PowerOn", "KVRKeyboard_PowerOn", "KVRRole_PowerOn",
                             "RenderMain_PowerOn", "KVRVmdb_PowerOn" }) {
      SCOPED_TRACE(step);
      // The steps share one KVR_Init, so each round also shows that power-on can be tried again
      // after a failure. Clearing the answers lets the step that failed last time succeed now.
      CoreDoubles_Reset();
      posted.clear();
      coreDoubles.answers[step] = FALSE;
      Poll_AddRealTimeCallback(NoteLoop, NULL, 0, FALSE, NULL);

      // A failed power-on stops the thread itself: no KVR_Run, stage wait or KVR_PowerOff follows.
      EXPECT_FALSE(KVR_PowerOn());
      Poll_RemoveRealTimeCallback(NoteLoop, NULL, FALSE);
      EXPECT_FALSE(KVR_IsPoweredOn());
      ASSERT_EQ(posted.size(), 1u);
      EXPECT_EQ(posted[0], "3 msg.kvr.powerOnFailed");
      EXPECT_EQ(CoreDoubles_Find("loop"), -1);
      ExpectInOrder({ std::string(step) + "@core", "log KVR/SVGA threads are stopped",
                      "log KVR PowerOff", "log KVR thread is exiting" });
   }
}


TEST_F(CoreTest, DeferredWorkFromSeveralThreadsDrainsEachBitOnceLowestFirst)
{
   ASSERT_TRUE(KVR_PowerOn());
   KVR_Run();
   /* The drain waits for the GL lock while every thread sets its bits. */
   KVRLock_AcquireGL();
   std::vector<std::thread> threads;
   // The masks overlap on purpose. 0x0842 is bits 1, 6 and 11, 0x0048 is 3 and 6, 0x0806 is 1, 2
   // and 11, and 0x00A1 is 0, 5 and 7, which makes eight different bits. Bits 1, 6 and 11 are each
   // set by two threads.
   for (uint32 bits : { 0x0842u, 0x0048u, 0x0806u, 0x00A1u }) {
      threads.emplace_back([bits] {
         // Eleven bits over the four masks, 50 times each, make 550 requests. Pending work is kept
         // per bit, so they must collapse into one run for each bit.
         for (int repeat = 0; repeat < 50; repeat++) {
            for (uint32 b = 0; b < 12; b++) {
               if ((bits & (1u << b)) != 0) {
                  KVR_ScheduleDeferredWork(b);
               }
            }
         }
      });
   }
   for (std::thread &t : threads) {
      t.join();
   }
   // Bit 11 cannot have been drained while this thread holds the GL lock, and bit 4 is in none of
   // the masks.
   EXPECT_TRUE(KVR_IsDeferredWorkPending(11));
   EXPECT_FALSE(KVR_IsDeferredWorkPending(4));
   // Recorded before the lock is released, so the drained calls come after it and earlier ones,
   // such as those of power-on, can be left out of the comparison.
   CoreDoubles_Record("main: released");
   KVRLock_ReleaseGL();

   // This is the last of the expected calls, so once it is seen the others are in the list as
   // well.
   ASSERT_TRUE(WaitUntil([] { return CoreDoubles_Count("KVRKeyBindingMgr_RunQueuedActions@core") > 0; }));
   KVR_SetExitFlag();
   KVRThread_WaitStage(3);
   KVR_PowerOff();

   std::vector<std::string> expected = {
      "RenderMain_LostRenderer@core", "KVRFrame_Tick@core", "SWB_ProcessWindowChanges@core",
      "KVRRemapper_RunQueuedCallbacks@core", "RenderMain_ResetRenderer@core",
      "KVRKeyBindingMgr_RunQueuedActions@core",
   };
   std::vector<std::string> drained;
   bool after = false;
   for (const std::string &c : CoreDoubles_Calls()) {
      after |= c == "main: released";
      for (const std::string &e : expected) {
         if (after && c == e) {
            drained.push_back(c);
         }
      }
   }
   // Comparing whole vectors checks order and number together: a call drained twice would make
   // drained longer than expected.
   EXPECT_EQ(drained, expected);
   EXPECT_FALSE(KVR_IsDeferredWorkPending(11));
}


TEST_F(CoreTest, UnknownDeferredBitPanics)
{
   // The statement runs in a child process, so the panic does not end the test program. Bit 12 is
   // the first above the highest known bit, 11, and the drain is called directly because no core
   // thread runs.
   EXPECT_DEATH({
      KVR_ScheduleDeferredWork(12);
      KVRDeferredDrainCallback(NULL);
   }, "NOT_REACHED kvr/main/kvrcore/kvrThread.cpp:[0-9]+\n");
}


TEST_F(CoreTest, TickRunsEverySecondOnTheCoreThread)
{
   ASSERT_TRUE(KVR_PowerOn());
   KVR_Run();
   auto start = std::chrono::steady_clock::now();
   ASSERT_TRUE(WaitUntil([] { return CoreDoubles_Count("KVRRemoteMgr_Tick@core") >= 2; }, 5000));
   auto took = std::chrono::steady_clock::now() - start;
   KVR_SetExitFlag();
   KVRThread_WaitStage(3);
   KVR_PowerOff();

   // Two ticks a second apart need about 2000 ms from the go, and 100 ms are allowed for timing. A
   // tick right at the start would bring the second one after about 1000 ms and fail here.
   EXPECT_GE(took, std::chrono::milliseconds(1900));
   // Compared after power-off, when no tick can be halfway between the two calls.
   EXPECT_EQ(CoreDoubles_Count("KVRX_FakeUserActivity@core"),
             CoreDoubles_Count("KVNCClient_KeepAliveTick@core"));
}


TEST_F(CoreTest, LedBurstSyncsAHundredThenOnePerTenMilliseconds)
{
   // Starts from a full allowance of 100 with the refill clock at now, so time that passed before
   // the test earns nothing extra.
   kvrCore.ledTokens = 100;
   KVR_GetTimeUS(&kvrCore.ledRefillTimeUs);
   kvrCore.ledsSynced = FALSE;
   uint64 start;
   uint64 end;
   KVR_GetTimeUS(&start);
   for (uint32 i = 1; i <= 150; i++) {
      KVR_SetGuestLEDs(i);
   }
   KVR_GetTimeUS(&end);
   size_t sent = 0;
   for (const std::string &c : CoreDoubles_Calls()) {
      sent += c.rfind("KVRControlMgr_NotifyLEDChange(", 0) == 0;
   }
   /* The first 100 at once; a slow machine may earn one more per 10 ms. */
   EXPECT_GE(sent, 100u);
   // If the burst takes 25 ms, 25000 / 10000 gives 2, so up to 102 notifications are accepted.
   EXPECT_LE(sent, 100u + (end - start) / 10000);
   EXPECT_EQ(CoreDoubles_Count("KVRControlMgr_NotifyLEDChange(100)"), 1u);

   /* The retry sends the latest state once, then nothing while it stays. */
   ASSERT_TRUE(RunUntil([] { return CoreDoubles_Count("KVRControlMgr_NotifyLEDChange(150)") > 0; }));
   KVR_SetGuestLEDs(150);
   // 50 ms is five refill periods, enough for a repeated send of the unchanged state to show up.
   RunUntil([] { return false; }, 50);
   EXPECT_EQ(CoreDoubles_Count("KVRControlMgr_NotifyLEDChange(150)"), 1u);
   EXPECT_EQ(CoreDoubles_Count("KVRVmdb_SetLEDs(150)"), 1u);
   EXPECT_EQ(KVR_GetGuestLEDs(), 150u);
   /* Not grabbed: the host keyboard's LEDs are left alone. */
   EXPECT_EQ(CoreDoubles_Find("KVRKeyboard_SetLEDs"), -1);

   /* Spaced changes after the burst: one per refill, none lost. */
   for (uint32 i = 151; i <= 153; i++) {
      // 12 ms is longer than the 10 ms one refill takes, so each change finds an allowance again.
      RunUntil([] { return false; }, 12);
      KVR_SetGuestLEDs(i);
      ASSERT_TRUE(RunUntil([i] {
         return CoreDoubles_Count("KVRControlMgr_NotifyLEDChange(" + std::to_string(i) + ")") > 0;
      }));
   }
}


TEST_F(CoreTest, TypematicRatesAreRaisedToTheMinimumsAndAppliedOnce)
{
   // The rate lines are debug output, so both the module's level and the capture's own level have
   // to let them through.
   int32 oldLevel = Log_SetModuleLevel(LOG_MODULE_KVR, LOG_LEVEL_DEBUG + 15);
   capture.output.fileLevel = LOG_LEVEL_DEBUG + 15;
   kvrConfig.kvr_minTypematicDelayUS = 250000;
   kvrConfig.kvr_minTypematicPeriodUS = 20000;
   // The larger minimum wins for each value. The period is raised to 33000 by the role, over the
   // configured 20000, while the delay is raised to 250000 by the configuration, as the role's is
   // 0.
   coreDoubles.roleMinPeriod = 33000;

   // Three requests are made before the loop runs. Each is logged at once, but the console manager
   // gets just the rates in effect at the end, so 500000 must not reach it.
   KVR_SetTypematicRates(100000, 10000);
   KVR_SetTypematicRates(500000, 40000);
   KVR_SetTypematicRates(100000, 10000);
   RunUntil([] { return false; }, 30);

   EXPECT_EQ(capture.Matching("KVR: Setting typematic rates: delay=250000, period=33000\n").size(), 2u);
   EXPECT_EQ(capture.Matching("KVR: Setting typematic rates: delay=500000, period=40000\n").size(), 1u);
   EXPECT_EQ(CoreDoubles_Count("KVRConsoleMgr_SetTypematicRates(250000, 33000)"), 1u);
   EXPECT_EQ(CoreDoubles_Find("KVRConsoleMgr_SetTypematicRates(500000"), -1);
   /* The keyboard device repeats at the rates in effect. */
   uint32 delay, period;
   KVR_GetTypematicRates(&delay, &period);
   EXPECT_EQ(delay, 250000u);
   EXPECT_EQ(period, 33000u);
   // kvrConfig and the log level outlive the test, so they are put back for the tests that follow.
   kvrConfig.kvr_minTypematicDelayUS = 0;
   kvrConfig.kvr_minTypematicPeriodUS = 0;
   Log_SetModuleLevel(LOG_MODULE_KVR, oldLevel);
}


TEST_F(CoreTest, InputDevicesReadTheGrabPreferences)
{
   kvrConfig.kvr_defaultGrabOnKeyPress = TRUE;
   kvrConfig.kvr_defaultDelayGUIKeyUp = 150;
   // The getters answer from the core's copy, so each change to kvrConfig needs this call before
   // it shows.
   KVRCore_CopyGrabPrefs();
   EXPECT_TRUE(KVR_GetGrabOnKeyPress());
   EXPECT_EQ(KVR_GetGUIKeyUpDelay(), 150u);
   kvrConfig.kvr_defaultGrabOnKeyPress = FALSE;
   // A negative delay is read as 0 and does not wrap to a huge unsigned value.
   kvrConfig.kvr_defaultDelayGUIKeyUp = -5;
   KVRCore_CopyGrabPrefs();
   EXPECT_FALSE(KVR_GetGrabOnKeyPress());
   EXPECT_EQ(KVR_GetGUIKeyUpDelay(), 0u);
   kvrConfig.kvr_defaultDelayGUIKeyUp = 0;
   KVRCore_CopyGrabPrefs();
}


TEST_F(CoreTest, KeyBindingsReadThePrefixAndTheKeyboardUngrab)
{
   ASSERT_TRUE(KVR_PowerOn());
   uint8 prefix[4];
   KVR_GetHotkeyPrefix(prefix);
   // These are the four modifier bytes that HotKeyText shows as "Ctrl-Alt-".
   EXPECT_EQ(std::vector<uint8>(prefix, prefix + 4), (std::vector<uint8>{ 0x19, 0, 0x19, 0 }));
   EXPECT_EQ(KVR_GetAllowKeyboardUngrab(), kvrConfig.keyboardUngrabAllowed);
   EXPECT_EQ(KVR_GetDisabledHotkeys(), 0u);
   // The flag comes before the go, so the core thread skips its loop and stage 3 is reached
   // without further work.
   KVR_SetExitFlag();
   KVR_Run();
   KVRThread_WaitStage(3);
   KVR_PowerOff();

   Bool allowed = kvrConfig.keyboardUngrabAllowed;
   // Turning the current value around makes the check work whichever way the preference was set.
   kvrConfig.keyboardUngrabAllowed = !allowed;
   KVRCore_CopyGrabPrefs();
   EXPECT_EQ(KVR_GetAllowKeyboardUngrab(), !allowed);
   kvrConfig.keyboardUngrabAllowed = allowed;
   KVRCore_CopyGrabPrefs();
}


TEST_F(CoreTest, ClipboardBufferAndLongTexts)
{
   KVRGuestClipboard *sel = KVR_GetGuestClipboard();
   KVR_AllocHostSelection();
   ASSERT_NE(sel->buffer, nullptr);
   EXPECT_EQ(sel->capacity, (uint32)KVR_GUEST_CLIPBOARD_SIZE);
   static const char zeros[8] = {};
   // The eight bytes behind the largest text must be zero, so a text that fills the buffer still
   // ends in a terminator.
   EXPECT_EQ(memcmp(sel->buffer + KVR_GUEST_CLIPBOARD_MAX, zeros, 8), 0);

   // 70000 is over the limit, so the length is cut to KVR_GUEST_CLIPBOARD_MAX. The terminator
   // behind it must survive, and the buffer now waits for the text.
   KVR_SetGuestSelectionLength(70000);
   EXPECT_EQ(sel->length, (uint32)KVR_GUEST_CLIPBOARD_MAX);
   EXPECT_EQ(sel->buffer[KVR_GUEST_CLIPBOARD_MAX], '\0');
   EXPECT_EQ(sel->mode, (uint32)KVR_CLIPBOARD_RECEIVING);

   coreDoubles.numWindows = 1;
   // Length 0 means nothing is to be received, so the mode goes to idle. With a window present the
   // host selection is claimed, one time over both calls.
   KVR_SetGuestSelectionLength(0);
   EXPECT_EQ(sel->mode, (uint32)KVR_CLIPBOARD_IDLE);
   EXPECT_EQ(CoreDoubles_Count("KVRX_OwnSelection"), 1u);
   KVRCore_FreeSelection();
   EXPECT_EQ(sel->buffer, nullptr);
}


TEST_F(CoreTest, GrabPointClampsOrCentres)
{
   // The window is { 100, 100, 300, 200 } with its right and bottom edges outside it, so clamping
   // stops at 299 and 199. The centre is (100 + 300) / 2 = 200 and (100 + 200) / 2 = 150.
   static const struct {
      Point pointer;
      Bool clamp;
      Point expected;
      bool warped;
   } cases[] = {
      { { 40, 150 }, TRUE, { 100, 150 }, true },    /* left of the window */
      { { 400, 500 }, TRUE, { 299, 199 }, true },   /* right of and below it */
      { { 150, 120 }, FALSE, { 200, 150 }, true },  /* warped to the centre */
   };
   for (const auto &c : cases) {
      CoreDoubles_Reset();
      coreDoubles.pointer = c.pointer;
      uint32 window = 0;
      Point p = {};
      ASSERT_TRUE(KVR_GetGrabPoint(&window, &p, c.clamp));
      EXPECT_EQ(window, 7u);
      EXPECT_EQ(p.x, c.expected.x);
      EXPECT_EQ(p.y, c.expected.y);
      EXPECT_EQ(CoreDoubles_Count("KVRX_WarpPointer(7, " + std::to_string(c.expected.x) + ", " +
                                  std::to_string(c.expected.y) + ")"), 1u);
   }

   /* Outside the clip, not over the host window, hit flag 4: nothing moves. */
   CoreDoubles_Reset();
   coreDoubles.inUngrabRegion = FALSE;
   coreDoubles.answers["KVRX_IsPointerOverWindow"] = FALSE;
   // 5 is flag 1 together with flag 4. The grab is still granted, but the pointer stays where it
   // is.
   coreDoubles.hitFlags = 5;
   uint32 window = 0;
   Point p = {};
   EXPECT_TRUE(KVR_GetGrabPoint(&window, &p, TRUE));
   EXPECT_EQ(CoreDoubles_Find("KVRX_WarpPointer"), -1);

   // The other settings carry over from above; with no hit flag at all the grab is refused.
   coreDoubles.hitFlags = 0;
   EXPECT_FALSE(KVR_GetGrabPoint(&window, &p, TRUE));
   /* A window found under the pointer whose record is gone. */
   coreDoubles.hitFlags = 1;
   coreDoubles.windowDefined = FALSE;
   EXPECT_FALSE(KVR_GetGrabPoint(&window, &p, TRUE));
   // Covers the three calls since the last reset: the grant without a move and both refusals.
   EXPECT_EQ(CoreDoubles_Find("KVRX_WarpPointer"), -1);
}


TEST_F(CoreTest, HotKeyText)
{
   // The bytes stand for Ctrl, Shift, Alt and Win in that order. 0x01 names the left key and 0x04
   // the right, with the right written first. 0x10 together with 0x01 drops the side, so 0x11
   // gives plain "Ctrl-", but 0x10 alone gives no text, as the Win byte of the third case shows.
   static const struct {
      uint8 modifiers[4];
      const char *text;
   } cases[] = {
      { { 0x19, 0, 0x19, 0 }, "Ctrl-Alt-" },
      { { 0x05, 0, 0, 0 }, "Right Ctrl-Left Ctrl-" },
      { { 0, 0x04, 0x01, 0x10 }, "Right Shift-Left Alt-" },
      { { 0x11, 0x11, 0x11, 0x11 }, "Ctrl-Shift-Alt-Win-" },
   };
   for (const auto &c : cases) {
      memcpy(kvrCore.hotKeyModifiers, c.modifiers, 4);
      char text[64];
      KVR_GetHotKeyText(text, sizeof text);
      EXPECT_STREQ(text, c.text);
   }
   // Eight bytes hold seven characters and the terminator, so the nine characters of "Ctrl-Alt-"
   // are cut to "Ctrl-Al".
   char small[8];
   memcpy(kvrCore.hotKeyModifiers, cases[0].modifiers, 4);
   KVR_GetHotKeyText(small, sizeof small);
   EXPECT_STREQ(small, "Ctrl-Al");
}
