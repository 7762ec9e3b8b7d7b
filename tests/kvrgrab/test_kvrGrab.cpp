/*
 * test_kvrGrab.cpp --
 *
 *    The grab engine: its checks, the release nesting, the reports of each
 *    change and the watchdog, against fakes of what it drives.
 */

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvr.h"
#include "kvrConfig.h"
#include "kvrGrab.h"
#include "kvrInput.h"
#include "kvrVmdb.h"
#include "logCapture.h"
#include "pollLoop.h"
#include "swb.h"
#include "userlock.h"

namespace {

/* What the fakes answer and what they saw. */
struct Fakes {
   bool poweredOn = true;
   bool coreThread = true;
   // Both clocks start equal, so the poll loop looks up to date until a test moves one of them.
   // The watchdog tests build a stall as the difference nowUs - tickUs.
   uint64 nowUs = 100000000;
   uint64 tickUs = 100000000;
   // Indexed by preference id; ids from 8 up read as off. Entry 2 also answers
   // KVR_GetGrabOnKeyPress, so changing it moves both answers together.
   bool prefs[8] = { false, true, false, false, true, false, false, false };
   bool absoluteMouse = true;
   int32 backend = 0;
   bool mouseGrabOk = true;
   bool keyboardGrabOk = true;
   bool cursorGrabOk = true;
   bool hasWindow = true;
   SWBWindowInfo window{};
   bool inUngrabRegion = false;
   // One point answers the grab point, the cursor position, the X pointer query and the hit test,
   // so a test that moves it moves all four together.
   Point grabPoint{10, 10};
   uint32 hitFlags = SWB_HIT_INSIDE;
   bool mouseGrabbed = false;
   bool keyboardGrabbed = false;
   // Grows by one for each report to the database. Calling back() on an empty vector is undefined,
   // so a test needs at least one report before it looks at the last one.
   std::vector<uint32> vmdbStates;
   int uiNotifications = 0;
   std::vector<std::string> calls;
   // Runs inside KVRKeyboard_Grab, after the device is marked grabbed and before the engine gets
   // its answer, so a test can re-enter the engine in the middle of a grab.
   std::function<void()> onKeyboardGrab;
   uint64 stallUs = 0;            /* input pending since, 0: none */
   bool ombrelSource = false;
   bool hostPointOk = true;
   std::vector<std::string> posted;   /* "x,y flags" of each grab mouse event */
};

// The C functions below take no context argument, so they share this one object. SetUp replaces it
// whole, which keeps one test's settings and records out of the next.
Fakes fakes;

} // namespace


extern "C" {

Bool KVR_IsPoweredOn(void) { return fakes.poweredOn; }
Bool KVRThread_IsCoreThread(void) { return fakes.coreThread; }
void KVR_GetTimeUS(uint64 *out) { *out = fakes.nowUs; }
uint64 KVR_GetLastTickUs(void) { return fakes.tickUs; }
Bool KVR_GetGrabPreference(uint32 id) { return id < 8 && fakes.prefs[id]; }
Bool KVR_GetGrabOnKeyPress(void) { return fakes.prefs[2]; }
uint32 KVR_GetGuestLEDs(void) { return 0x4; }

Bool
KVR_GetGrabPoint(uint32 *windowId, Point *point, Bool clamp)
{
   (void)clamp;
   // Without a window the outputs stay unwritten, so a caller may read them only after TRUE.
   if (!fakes.hasWindow) {
      return FALSE;
   }
   *windowId = fakes.window.id;
   *point = fakes.grabPoint;
   return TRUE;
}

void KVRControlMgr_NotifyGrabState(void) { fakes.uiNotifications++; }
void KVRVmdb_UpdateGrabState(uint32 state) { fakes.vmdbStates.push_back(state); }

void
KVRRole_SendGrab(int32 x, int32 y)
{
   fakes.calls.push_back("roleGrab " + std::to_string(x) + "," + std::to_string(y));
}

void KVRRole_SendUngrab(void) { fakes.calls.push_back("roleUngrab"); }
int32 KVRHWinMux_GetActiveBackend(void) { return fakes.backend; }

Bool
KVRMouse_Grab(void)
{
   // A refused grab also clears the flag, so DevicesGrabbed reflects the latest attempt and not an
   // earlier success.
   fakes.mouseGrabbed = fakes.mouseGrabOk;
   return fakes.mouseGrabOk;
}

void KVRMouse_Ungrab(Bool release) { (void)release; fakes.mouseGrabbed = false; }
void KVRMouse_ReleaseButtons(void) {}

Bool
KVRKeyboard_Grab(void)
{
   // The flag is set before the hook runs. A release started by the hook can therefore clear it
   // again through KVRKeyboard_Ungrab, and this function still returns success.
   fakes.keyboardGrabbed = fakes.keyboardGrabOk;
   if (fakes.onKeyboardGrab) {
      fakes.onKeyboardGrab();
   }
   return fakes.keyboardGrabOk;
}

void KVRKeyboard_Ungrab(Bool release) { (void)release; fakes.keyboardGrabbed = false; }
void KVRKeyboard_ReleaseAllKeysForUngrab(void) { fakes.calls.push_back("releaseKeys"); }
void KVRKeyboard_SetLEDs(uint32 leds) { (void)leds; }
Bool KVRGamingMouse_IsAbsoluteMode(void) { return fakes.absoluteMouse; }

Bool
KVRCursorPosition_GetPosition(uint32 *windowId, Point *point)
{
   *windowId = fakes.window.id;
   *point = fakes.grabPoint;
   return TRUE;
}

Bool
KVRCursorPosition_SetGrabPoint(uint32 windowId, const Point *point, Bool motionGrab)
{
   (void)windowId;
   (void)point;
   (void)motionGrab;
   return fakes.cursorGrabOk;
}

void KVRBackdoorPtr_SetGrabPoint(uint32 windowId, const Point *point) { (void)windowId; (void)point; }
void KVRBackdoorPtr_ClearGrabPoint(void) {}
uint32 SWB_GetNumWindows(void) { return fakes.hasWindow ? 1 : 0; }

Bool
SWBWindow_GetInfo(uint32 id, SWBWindowInfo *out)
{
   // One window exists at most. Any id other than its own fails here, as a window that was never
   // defined would.
   if (!fakes.hasWindow || id != fakes.window.id) {
      return FALSE;
   }
   *out = fakes.window;
   return TRUE;
}

int32 SWBWindow_PickPrimary(void) { return fakes.hasWindow ? (int32)fakes.window.id : -1; }

Bool
SWBWindow_UngrabRegionContainsPoint(uint32 id, const Point *point)
{
   (void)id;
   (void)point;
   return fakes.inUngrabRegion;
}

Bool
SWB_FindWindowAtPoint(const Point *hostPoint, uint32 *windowId, Point *outPoint,
                      uint32 *hitFlags)
{
   (void)hostPoint;
   *windowId = fakes.window.id;
   *outPoint = fakes.grabPoint;
   *hitFlags = fakes.hitFlags;
   // Success is reported whatever the hit flags say, so a caller has to look at hitFlags to learn
   // whether the point is really inside.
   return TRUE;
}

void KVRX_QueryPointer(Point *point) { *point = fakes.grabPoint; }

uint64
KVRX_WarpPointer(uint32 windowId, const Point *point)
{
   (void)windowId;
   (void)point;
   return 1;
}

void KVRX_RequestSelection(void) {}

Bool
SWB_WindowToHostPoint(uint32 windowId, const Point *point, Point *out)
{
   (void)windowId;
   // The two different offsets make a converted point recognizable: window point (10, 10) becomes
   // (1010, 2010), while KVRX_QueryPointer gives (10, 10) unchanged. Swapped axes would show as
   // well.
   out->x = point->x + 1000;
   out->y = point->y + 2000;
   return fakes.hostPointOk;
}

uint64 KVRInput_GetStallTimeUS(void) { return fakes.stallUs; }
void KVRInput_CreateOmbrelMouseSource(void) { fakes.ombrelSource = true; }
void KVRInput_DestroyOmbrelMouseSource(void) { fakes.ombrelSource = false; }
void KVRInput_InitPointerEvent(KVRPointerEvent *event) { *event = KVRPointerEvent{}; }

KVRInputSource *
KVRInputSource_Create(uint32 id, uint32 type)
{
   // A static object stands for the source, so there is nothing to free and KVRInputSource_Destroy
   // can be empty. The expectations below fail whichever test is running if the engine asks for
   // another id or type.
   static KVRInputSource source;
   EXPECT_EQ(id, (uint32)KVR_INPUT_SOURCE_GRAB_POINTER);
   EXPECT_EQ(type, (uint32)KVR_INPUT_POINTER);
   source.id = id;
   source.type = type;
   return &source;
}

void
KVRInputSource_PostPointer(KVRInputSource *source, const KVRPointerEvent *event,
                           uint32 deviceFlags)
{
   (void)source;
   EXPECT_TRUE(event->absolute);
   char buf[64];
   // Coordinates are in decimal and flags in hex, so a test can compare position and flags in one
   // string, such as "10,10 0x1042".
   snprintf(buf, sizeof buf, "%d,%d 0x%x", event->x, event->y, deviceFlags);
   fakes.posted.push_back(buf);
}

void KVRInputSource_Destroy(KVRInputSource *source) { (void)source; }

/* What the core library's lock set and configuration ask of the role. */
void KVRRole_CheckHostEvents(Bool flush) { (void)flush; }
Bool KVRRole_AllowUnsafeFeatures(void) { return FALSE; }

} // extern "C"


namespace {

void SetInPanic(const char *fmt, ...) PRINTF_LIKE(1, 2);

void
SetInPanic(const char *fmt, ...)
{
   // MXUser_SetInPanic takes a va_list, which only a variadic function can build from its own
   // arguments; this wrapper exists for that.
   va_list args;
   va_start(args, fmt);
   MXUser_SetInPanic(fmt, args);
   va_end(args);
}


// The kvr lock is held from the end of SetUp until TearDown, so each test body calls the engine as
// a lock holder. Code run on another thread meanwhile must not wait for that lock.
class KVRGrabTest : public ::testing::Test {
protected:
   LogCapture log{"grab", LOG_LEVEL_DEBUG + 15};

   void SetUp() override
   {
      ASSERT_TRUE(log.AttachAlone());
      Log_SetModuleLevel(LOG_MODULE_KVR, LOG_LEVEL_DEBUG + 15);
      KVRLock_Init();
      PollDefault_Install();
      // The fakes are reset before KVRGrab_Init, so whatever the engine asks while it starts gets
      // the defaults and not the previous test's answers.
      fakes = Fakes();
      fakes.window.id = 3;
      fakes.window.flags = SWB_WINDOW_ENABLE_MOUSE | SWB_WINDOW_ALLOW_KVR_GRAB;
      // Rectangles hold left, top, right and bottom. The window is 100x50 and shows a 200x100
      // piece of the desktop, so each window pixel covers two: x = 200 + 2 * 10 = 220 and y = 100
      // + 2 * 10 = 120 for the point (10, 10).
      fakes.window.destRect = {0, 0, 100, 50};
      fakes.window.srcRect = {200, 100, 400, 200};
      // In milliseconds: the watchdog test sees a stall at 20000000 us and none at 19999000 us.
      kvrConfig.kvr_pollTimeout = 20000;
      kvrConfig.kvr_allowRelativeMotionGrab = TRUE;
      KVRLock_Acquire();
      KVRGrab_Init();
   }

   void TearDown() override
   {
      // The lock taken in SetUp has to be given back before KVRLock_Exit takes the locks down.
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
      Poll_Shutdown();
      KVRLock_Exit();
   }

   /* Runs what is due on the poll loop, as the core thread's loop would. */
   void RunPoll()
   {
      // Starting a release only queues its hard ungrab. A test must call this before it checks the
      // state which that ungrab leaves.
      Bool exit = FALSE;
      Poll_RunLoopTimed(FALSE, &exit, 0, 0);
   }

   // Counts over the whole test so far, so expected numbers add up: the same refusal met twice is
   // expected as 1 and then as 2.
   size_t Count(const char *needle) { return log.Matching(needle).size(); }
   // False means that both devices are free; one left behind is enough to make it true.
   bool DevicesGrabbed() { return fakes.mouseGrabbed || fakes.keyboardGrabbed; }
};


TEST_F(KVRGrabTest, MotionGrabWaitsForASoftUngrabAfterAHardOne)
{
   const char *refused = "KVRGrab: Ignoring motion grab attempt.  Last ungrab was hardUngrab.\n";

   /* Initially the last ungrab counts as hard. */
   KVR_MotionGrab(3);
   EXPECT_EQ(Count(refused), 1u);
   EXPECT_FALSE(KVR_IsConsoleGrabbed());
   EXPECT_TRUE(KVR_IsUngrabbedHard());

   // A grab asked for directly is not held back by the hard ungrab that just refused the motion
   // grab.
   KVR_ConsoleGrab(3);
   ASSERT_TRUE(KVR_IsConsoleGrabbed());
   EXPECT_TRUE(fakes.mouseGrabbed && fakes.keyboardGrabbed);
   EXPECT_EQ(fakes.vmdbStates.back(), KVR_GRAB_STATE_GRABBED);
   /* The window point (10, 10) in a 2:1 mapping onto the desktop at (200, 100). */
   EXPECT_EQ(fakes.calls.back(), "roleGrab 220,120");

   KVR_Ungrab(FALSE);
   EXPECT_FALSE(DevicesGrabbed());
   EXPECT_EQ(fakes.vmdbStates.back(), KVR_GRAB_STATE_UNGRABBED_SOFT);
   EXPECT_FALSE(KVR_IsUngrabbedHard());

   // The same call that was refused at the start now succeeds, because the last ungrab was a soft
   // one. The fakes report absolute mouse mode, which selects the immediate grab.
   KVR_MotionGrab(3);
   EXPECT_TRUE(KVR_IsConsoleGrabbed());
   EXPECT_EQ(Count("KVRGrab: motion grabbing immediately (absolute cursor mode)\n"), 1u);
   KVR_Ungrab(FALSE);

   /* A hard ungrab while already ungrabbed blocks motion grabs again. */
   KVR_Ungrab(TRUE);
   EXPECT_EQ(Count("KVRGrab: Ungrab attempt while already ungrabbed.\n"), 1u);
   EXPECT_EQ(fakes.vmdbStates.back(), KVR_GRAB_STATE_UNGRABBED_HARD);
   KVR_MotionGrab(3);
   EXPECT_EQ(Count(refused), 2u);
   EXPECT_FALSE(KVR_IsConsoleGrabbed());
   /* Every change reached the user interface and the database. */
   EXPECT_EQ(fakes.uiNotifications, (int)fakes.vmdbStates.size());
}


TEST_F(KVRGrabTest, ReleaseBlocksGrabsUntilItEnds)
{
   // The start line logs the nesting before it rises and the end line logs it after it falls, so a
   // single pair shows 0 both times, while a grab refused in between reports 1.
   KVRGrab_Release(TRUE);
   EXPECT_EQ(Count("KVRGrab: KVR release: start, locked, nesting 0\n"), 1u);
   KVR_ConsoleGrab(3);
   EXPECT_EQ(Count("KVRGrab: Grab attempted while kvr.release is 1.  Ignored.\n"), 1u);
   EXPECT_FALSE(KVR_IsConsoleGrabbed());

   /* The release's deferred hard ungrab runs on the poll loop. */
   RunPoll();
   ASSERT_FALSE(fakes.vmdbStates.empty());
   EXPECT_EQ(fakes.vmdbStates.back(), KVR_GRAB_STATE_UNGRABBED_HARD);

   KVRGrab_Release(FALSE);
   EXPECT_EQ(Count("KVRGrab: KVR release: end, locked, nesting 0\n"), 1u);
   KVR_ConsoleGrab(3);
   EXPECT_TRUE(KVR_IsConsoleGrabbed());
}


TEST_F(KVRGrabTest, ReleaseDuringADeviceGrabGivesTheDevicesBack)
{
   // The release arrives while the keyboard is being grabbed, and both device fakes still report
   // success. The engine therefore has to notice the release itself, since no return value tells
   // it.
   fakes.onKeyboardGrab = [] { KVRGrab_Release(TRUE); };
   KVR_ConsoleGrab(3);
   EXPECT_EQ(Count("KVRGrab: Grab attempt interrupted by release.\n"), 1u);
   // The devices are free before the poll loop has run; the hard state reported further down comes
   // from the deferred ungrab.
   EXPECT_FALSE(DevicesGrabbed());
   RunPoll();
   EXPECT_FALSE(KVR_IsConsoleGrabbed());
   EXPECT_EQ(fakes.vmdbStates.back(), KVR_GRAB_STATE_UNGRABBED_HARD);
}


TEST_F(KVRGrabTest, FailedDeviceGrabLeavesBothReleased)
{
   // The mouse still agrees to be grabbed, so this also checks that a mouse grab is undone when
   // the keyboard refuses.
   fakes.keyboardGrabOk = false;
   KVR_ConsoleGrab(3);
   EXPECT_EQ(Count("KVRGrab: Failed to grab KVR Keyboard!\n"), 1u);
   EXPECT_EQ(Count("KVRGrab: Grab attempt failed to grab input.\n"), 1u);
   EXPECT_FALSE(KVR_IsConsoleGrabbed());
   EXPECT_FALSE(DevicesGrabbed());
   // A grab that never completed changes no state, so nothing is reported to the database.
   EXPECT_TRUE(fakes.vmdbStates.empty());
}


TEST_F(KVRGrabTest, RefusedGrabsOnlyLog)
{
   struct Case {
      const char *name;
      std::function<void()> setup;
      uint32 windowId;
      const char *line;
   };
   // Each case breaks one condition and leaves the rest at their good defaults, so the log line
   // names the check that refused. In "outside", x = 100 equals the right edge of the 100 pixel
   // wide window; that edge is exclusive, so 100 is the first column outside.
   const Case cases[] = {
      { "invalid id", [] {}, 4096,
        "KVR_ConsoleGrab: Requested grab into invalid window (windowId=4096, numWindows=1)\n" },
      { "no such window", [] {}, 7,
        "KVR_ConsoleGrab: Requested grab into invalid window (windowId=7, numWindows=1)\n" },
      { "ungrab region", [] { fakes.inUngrabRegion = true; }, 3,
        "KVRGrab: Grab attempt at point in ungrab region.  Ignored.\n" },
      { "outside", [] { fakes.grabPoint = {100, 10}; }, 3,
        "KVRGrab: Grab attempt at point outside window.  Ignored.\n" },
      { "no input flag", [] { fakes.window.flags = SWB_WINDOW_ALLOW_KVR_GRAB; }, 3,
        "KVRGrab: Grab attempt into non input window.  Ignored.\n" },
      { "no grab flag", [] { fakes.window.flags = SWB_WINDOW_ENABLE_MOUSE; }, 3,
        "KVRGrab: Grab attempt into a window without KVRWF_ALLOW_KVR_GRAB flag.  Ignored.\n" },
      { "not powered on", [] { fakes.poweredOn = false; }, 3,
        "KVRGrab: Grab attempt while not powered on.  Ignored.\n" },
      { "cursor stage", [] { fakes.cursorGrabOk = false; }, 3,
        "KVRGrab: Grab attempt failed NotifyGrab in KVRCursorPosition.\n" },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // The copy undoes the case's setup at the end of the loop body; otherwise a later case would
      // be refused for an earlier case's reason.
      Fakes saved = fakes;
      c.setup();
      KVR_ConsoleGrab(c.windowId);
      EXPECT_EQ(Count(c.line), 1u);
      EXPECT_FALSE(KVR_IsConsoleGrabbed());
      EXPECT_FALSE(DevicesGrabbed());
      EXPECT_TRUE(fakes.vmdbStates.empty());
      fakes = saved;
   }

   /* A motion grab with the pointer over no part of the window does nothing. */
   KVR_ConsoleGrab(3);
   // The soft ungrab is needed first. After a hard one, which is also the initial state, the
   // motion grab would be refused with a log line and the unchanged line count below would not
   // hold.
   KVR_Ungrab(FALSE);
   fakes.hitFlags = SWB_HIT_START;
   size_t before = log.Lines().size();
   KVR_MotionGrab(3);
   EXPECT_FALSE(KVR_IsConsoleGrabbed());
   EXPECT_EQ(log.Lines().size(), before);
}


TEST_F(KVRGrabTest, SwitchingGrabTypesUngrabsHardFirst)
{
   KVR_OmbrelGrab();
   EXPECT_TRUE(KVR_IsOmbrelGrab());
   EXPECT_FALSE(KVR_IsConsoleGrabbed());
   EXPECT_EQ(fakes.vmdbStates.back(), KVR_GRAB_STATE_GRABBED);
   // An ombrel grab counts as grabbed without taking the host mouse or keyboard; it works through
   // the seamless mouse source instead.
   EXPECT_FALSE(DevicesGrabbed());
   /* One grab event at the host pointer with the seamless flag, and the seamless mouse. */
   EXPECT_EQ(fakes.posted, std::vector<std::string>{ "10,10 0x1042" });
   EXPECT_TRUE(fakes.ombrelSource);

   KVR_ConsoleGrab(3);
   EXPECT_EQ(Count("KVRGrab: Switching grab types from ombrel to console: ungrabbing first\n"), 1u);
   EXPECT_FALSE(fakes.ombrelSource);
   /* The console grab's event is at the grab point's host point. */
   EXPECT_EQ(fakes.posted.back(), "1010,2010 0x1002");
   EXPECT_TRUE(KVR_IsConsoleGrabbed());
   EXPECT_FALSE(KVR_IsOmbrelGrab());
   // The three reports are grabbed, ungrabbed hard and grabbed again. The middle one shows that
   // the switch passes through a real ungrab and does not just change the type.
   ASSERT_EQ(fakes.vmdbStates.size(), 3u);
   EXPECT_EQ(fakes.vmdbStates[1], KVR_GRAB_STATE_UNGRABBED_HARD);

   KVR_OmbrelGrab();
   EXPECT_EQ(Count("KVRGrab: Switching grab types from console to ombrel: ungrabbing first\n"), 1u);
   EXPECT_TRUE(KVR_IsOmbrelGrab());
   EXPECT_FALSE(DevicesGrabbed());
}


TEST_F(KVRGrabTest, WatchdogResetsTheGrabWhenThePollLoopStalls)
{
   const char *hung = "Poll timeout: Something may be hung... ungrabbing\n";

   KVR_ConsoleGrab(3);
   ASSERT_TRUE(KVR_IsConsoleGrabbed());
   // The age of the poll loop's tick is judged on threads other than the core thread, so the test
   // poses as one of those.
   fakes.coreThread = false;
   // This is 19999 ms after the last tick, one short of the limit of 20000. The next step uses
   // exactly 20000 ms, which already counts as a stall.
   fakes.nowUs = fakes.tickUs + 19999000;
   KVR_UngrabIfHung();
   EXPECT_EQ(Count(hung), 0u);

   fakes.nowUs = fakes.tickUs + 20000000;
   KVR_UngrabIfHung();
   EXPECT_EQ(Count(hung), 1u);
   EXPECT_EQ(Count("KVRGrab: Resetting grab...\n"), 1u);
   // The devices are free as soon as the watchdog returns, without help from the stalled loop. The
   // grab state itself follows once the loop runs again.
   EXPECT_FALSE(DevicesGrabbed());
   RunPoll();
   EXPECT_FALSE(KVR_IsConsoleGrabbed());

   /* Still stalled and no longer grabbed: reset again, no second warning. */
   KVR_UngrabIfHung();
   EXPECT_EQ(Count(hung), 1u);
   EXPECT_EQ(Count("KVRGrab: Resetting grab...\n"), 2u);

   // A tick equal to the current time ends the stall. Recovery is logged once per stall, so the
   // second call adds nothing.
   fakes.tickUs = fakes.nowUs;
   KVR_UngrabIfHung();
   EXPECT_EQ(Count("KVRGrab: Input processing back to normal.\n"), 1u);
   KVR_UngrabIfHung();
   EXPECT_EQ(Count("KVRGrab: Input processing back to normal.\n"), 1u);

   /* The core thread's own tick never counts as a stall. */
   fakes.coreThread = true;
   fakes.nowUs += 60000000;
   KVR_UngrabIfHung();
   EXPECT_EQ(Count("KVRGrab: Resetting grab...\n"), 2u);

   /* Input pending for the timeout is a stall on any thread. */
   fakes.tickUs = fakes.nowUs;
   // The tick was just brought up to date, so the pending input is the sole cause of a stall here.
   // 19999 ms is again one short of the limit, and 20000 ms reaches it.
   fakes.stallUs = fakes.nowUs - 19999000;
   KVR_UngrabIfHung();
   EXPECT_EQ(Count("Input stall: Something may be hung... ungrabbing\n"), 0u);
   fakes.stallUs = fakes.nowUs - 20000000;
   KVR_UngrabIfHung();
   EXPECT_EQ(Count("Input stall: Something may be hung... ungrabbing\n"), 1u);
   EXPECT_EQ(Count("KVRGrab: Release starting (Input stall)\n"), 1u);
   fakes.stallUs = 0;
   KVR_UngrabIfHung();
   EXPECT_EQ(Count("KVRGrab: Input processing back to normal.\n"), 2u);
}


TEST_F(KVRGrabTest, WatchdogOffUngrabsOnlyOnceInAPanic)
{
   // All bits set is -1 as an int32, and it turns the timeout off: an hour without a tick, 180
   // times the usual 20 s, leaves the grab alone.
   kvrConfig.kvr_pollTimeout = (int32)0xFFFFFFFFu;
   KVR_ConsoleGrab(3);
   fakes.coreThread = false;
   fakes.nowUs = fakes.tickUs + 3600000000ull;
   KVR_UngrabIfHung();
   EXPECT_EQ(Count("Something may be hung"), 0u);
   EXPECT_TRUE(DevicesGrabbed());

   /* The panic's own release step runs from another thread. */
   std::thread([] {
      // The test's own thread holds the kvr lock and waits in join, so a call that blocked on that
      // lock here would hang the test. The second KVR_UngrabIfHung must not repeat the warning or
      // the release.
      SetInPanic("test panic\n");
      KVR_UngrabIfHung();
      KVR_UngrabIfHung();
   }).join();
   EXPECT_EQ(Count("Panic in progress... ungrabbing\n"), 1u);
   EXPECT_EQ(Count("KVR: Release finished (Panic)\n"), 1u);
   EXPECT_FALSE(DevicesGrabbed());
   // The panic was declared on a thread that has ended, yet it still refuses a grab on this one,
   // so the state does not belong to a single thread.
   KVR_ConsoleGrab(3);
   EXPECT_EQ(Count("KVRGrab: Grab attempt while in Panic.  Ignored.\n"), 1u);
}

} // namespace
