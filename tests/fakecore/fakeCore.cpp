/*
 * fakeCore.cpp --
 *
 *    The fakes of the display core's services. Each records its call in
 *    the call list, answers from fakeCore and then runs its hook. The
 *    call list and the role queue take a mutex, since some callers (the
 *    lock set's GL release, the input drain) run on any thread; hooks run
 *    outside it.
 */

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "fakeCore.h"
#include "fakeCoreInt.h"
#include "kvrConfig.h"
#include "log.h"
#include "pollLoop.h"
#include "vm_assert.h"
#include "vmdbDb.h"

// Stands in for the display core by logging the calls it receives as text, answering from one
// settings object and handing control to a test's hooks. A test resets the shared state, sets
// answers and hooks, runs the code under test, then reads back the log and the stored results.
// Deferred work goes from a scheduled bit through one poll callback to the handler stored for that
// bit. A frame tick runs its flush step first and the remaining steps under the core lock when
// that lock exists. Database contexts all open on one lazily created database, so they must be
// released before a reset drops it.
#define FAKE_CORE_WEAK __attribute__((weak))

namespace {

// 0xCC is 0x04 + 0x08 + 0x40 + 0x80: left Alt, left GUI, right Alt and right GUI in the bit order
// of the USB HID modifier byte.
constexpr uint8 FAKE_CORE_DELAYABLE_MODS = 0xCC;   /* Left and Right Alt and GUI */
// Matches the width of pending, so a bit below this limit can be shifted into a uint32; it also
// sizes the handler array.
constexpr uint32 FAKE_CORE_DEFERRED_BITS = 32;

// The mutex is held just to append, copy, count or clear. Text is formatted before it is taken.
struct FakeCoreCalls {
   std::mutex mutex;
   std::vector<std::string> list;
};

FakeCoreCalls calls;
std::mutex roleQueueMutex;
// Guards the frame counters and the watching array inside the KVRFrame functions. It is not
// recursive, so a function that holds it must not call another that takes it.
std::mutex frameMutex;

// pending collects the scheduled bits and drainScheduled limits the poll callbacks; both are
// atomic because bits may be scheduled while a drain runs on another thread. work is a plain
// array, so put handlers in place before scheduling starts.
struct FakeDeferred {
   std::atomic<uint32> pending{0};
   std::atomic<bool> drainScheduled{false};
   std::array<std::function<void()>, FAKE_CORE_DEFERRED_BITS> work;
};

FakeDeferred deferred;

// Static storage keeps the pointer in the clipboard record valid across resets, which clear the
// bytes but do not move the buffer.
char guestClipboardBuffer[KVR_GUEST_CLIPBOARD_SIZE];

/* The user every context of the role's database works as. */
constexpr const char FAKE_CORE_VMDB_USER[] = "U:kvr";
/* The poll class whose loop a database wait runs. */
constexpr int FAKE_CORE_VMDB_WAIT_CLASS = 2;

// One mutex covers both the database pointer and the stored X entries. db is NULL until first use
// and again after a reset.
struct FakeVmdb {
   std::mutex mutex;
   VmdbDb *db = NULL;
   std::vector<FakeCoreX11Auth> x11Auth;
};

FakeVmdb vmdb;


/* The defaults, with the clipboard record on the fake's own buffer. */
FakeCore
FakeCoreDefaults(void)
{
   FakeCore core;

   core.guestClipboard.buffer = guestClipboardBuffer;
   core.guestClipboard.capacity = sizeof guestClipboardBuffer;
   return core;
}


void FakeCoreRecordV(const char *fmt, va_list args) PRINTF_LIKE(1, 0);

void
FakeCoreRecordV(const char *fmt, va_list args)
{
   // A call whose text passes 511 characters is cut there, still terminated, so an exact match
   // against a longer string would fail.
   char text[512];

   vsnprintf(text, sizeof text, fmt, args);
   std::lock_guard<std::mutex> guard(calls.mutex);
   calls.list.emplace_back(text);
}


void FakeCoreRecord(const char *fmt, ...) PRINTF_LIKE(1, 2);

void
FakeCoreRecord(const char *fmt, ...)
{
   va_list args;

   va_start(args, fmt);
   FakeCoreRecordV(fmt, args);
   va_end(args);
}


// Calling an empty std::function throws, hence the test. Arguments are passed by value and a
// hook's result is dropped, so fakes that need an answer call their hook directly.
template <typename Hook, typename... Args>
void
RunHook(const Hook &hook, Args... args)
{
   if (hook) {
      hook(args...);
   }
}


// The result may point into buf, so buf must live until the text has been used.
const char *
PointText(const Point *point, char *buf, size_t size)
{
   if (point == NULL) {
      return "NULL";
   }
   snprintf(buf, size, "(%d,%d)", point->x, point->y);
   return buf;
}


/* The deferred-work drain: runs under the GL lock when the lock set exists. */
void
DeferredDrain(void *clientData)
{
   (void)clientData;
   // Decided once, so that acquire and release agree even if a handler creates the lock set in
   // between.
   bool glLock = kvrLocks.glLock != NULL;

   if (glLock) {
      MXUser_AcquireExclLock(kvrLocks.glLock);
   }
   // Cleared before pending is read. A bit set after the last exchange then finds the flag false
   // and schedules another drain; clearing after the loop could leave such a bit waiting with no
   // callback to run it.
   deferred.drainScheduled = false;
   // Takes the whole set at once and repeats until none is left, lowest bit first. With bits 1 and
   // 3 pending, bits is 0xA; if handler 1 schedules bit 0, handler 3 still runs next and handler 0
   // follows in a second round. A handler that reschedules its own bit each time would keep this
   // loop going.
   for (uint32 bits; (bits = deferred.pending.exchange(0)) != 0;) {
      for (uint32 bit = 0; bit < FAKE_CORE_DEFERRED_BITS; bit++) {
         // A bit without a handler is consumed and does nothing.
         if ((bits & (1u << bit)) != 0 && deferred.work[bit]) {
            deferred.work[bit]();
         }
      }
   }
   if (glLock) {
      MXUser_ReleaseExclLock(kvrLocks.glLock);
   }
}


// The caller must hold frameMutex; this function does not take it.
bool
AnyWatcher(void)
{
   for (bool on : fakeCore.watching) {
      if (on) {
         return true;
      }
   }
   return false;
}


// Releases frameMutex before the step it decides on runs, so a step may call the KVRFrame
// functions. A watcher changed by one step therefore affects the later steps of the same tick.
bool
IsWatching(uint32 slot)
{
   std::lock_guard<std::mutex> guard(frameMutex);
   return fakeCore.watching[slot];
}

} // namespace

FakeCore fakeCore = FakeCoreDefaults();


/*
 * The test's interface.
 */

void
FakeCore_Reset(void)
{
   memset(guestClipboardBuffer, 0, sizeof guestClipboardBuffer);
   // Replaces settings, hooks, counters and queued states in one assignment. Do not reset from
   // inside a hook, since that would destroy the function object being run.
   fakeCore = FakeCoreDefaults();
   // The bits and the flag go together with the poll callbacks cleared below. A flag left true
   // after its callback was gone would stop later work from being scheduled.
   deferred.pending = 0;
   deferred.drainScheduled = false;
   for (auto &work : deferred.work) {
      work = nullptr;
   }
   FakeCore_ClearCalls();
   FakeCorePollReset();
   FakeCore_ResetVmdb();
   FakeCore_SetX11Auth({});
}


std::vector<std::string>
FakeCore_Calls(void)
{
   std::lock_guard<std::mutex> guard(calls.mutex);
   // The copy is made while the guard is held, so the caller can walk it while other threads go on
   // recording.
   return calls.list;
}


size_t
FakeCore_CountCalls(const std::string &call)
{
   // Including the parenthesis in the prefix keeps longer names apart: "KVR_Ungrab" counts
   // "KVR_Ungrab(0)" and "KVR_Ungrab(1)" but not "KVR_UngrabIfHung()". A call given with its
   // arguments has to match exactly.
   bool byName = call.find('(') == std::string::npos;
   std::string prefix = call + "(";
   size_t n = 0;

   std::lock_guard<std::mutex> guard(calls.mutex);
   for (const std::string &c : calls.list) {
      if (c == call || (byName && c.compare(0, prefix.size(), prefix) == 0)) {
         n++;
      }
   }
   return n;
}


void
FakeCore_ClearCalls(void)
{
   std::lock_guard<std::mutex> guard(calls.mutex);
   calls.list.clear();
}


void
FakeCore_Record(const char *fmt, ...)
{
   va_list args;

   va_start(args, fmt);
   FakeCoreRecordV(fmt, args);
   va_end(args);
}


void
FakeCore_SetDeferredWork(uint32 bit, std::function<void()> work)
{
   VERIFY(bit < FAKE_CORE_DEFERRED_BITS);
   // Replaces any earlier handler for the bit; an empty function removes it.
   deferred.work[bit] = std::move(work);
}


/*
 * Core.
 */

void
KVR_ScheduleDeferredWork(uint32 bit)
{
   FakeCoreRecord("KVR_ScheduleDeferredWork(%u)", bit);
   VERIFY(bit < FAKE_CORE_DEFERRED_BITS);
   // The bit must be set before the flag is tested. In the other order a drain could run between
   // the two steps and finish without seeing it.
   deferred.pending.fetch_or(1u << bit);
   // exchange returns the old value, so one caller alone adds the callback until the drain clears
   // the flag. Scheduling bits 3 and 5 before a drain leaves pending at 0x28 with a single
   // callback.
   if (!deferred.drainScheduled.exchange(true)) {
      Poll_AddCallback(POLL_CS_MAIN, 0, DeferredDrain, NULL, POLL_REALTIME, 0, NULL);
   }
}


/* Read on every timer path: not recorded. */
void
KVR_GetTimeUS(uint64 *out)
{
   *out = FakeCore_Now();
}


void
KVR_NoteInputProcessed(void)
{
   FakeCoreRecord("KVR_NoteInputProcessed()");
   fakeCore.lastInputTimeUs = FakeCore_Now();
}


void
KVR_SetTypematicRates(uint32 delayUs, uint32 periodUs)
{
   FakeCoreRecord("KVR_SetTypematicRates(%u,%u)", delayUs, periodUs);
   fakeCore.typematicDelayUs = delayUs;
   fakeCore.typematicPeriodUs = periodUs;
   RunHook(fakeCore.hooks.setTypematicRates, delayUs, periodUs);
}


/* Answers FALSE without a hook: no window lies under the pointer. */
Bool
KVR_GetGrabPoint(uint32 *windowId, Point *point, Bool clamp)
{
   // windowId is read before the hook may overwrite it, so it must point to an initialised value.
   FakeCoreRecord("KVR_GetGrabPoint(%u,%d)", *windowId, clamp);
   return fakeCore.hooks.getGrabPoint ? fakeCore.hooks.getGrabPoint(windowId, point, clamp)
                                      : FALSE;
}


Bool
KVR_IsPoweredOn(void)
{
   // Simple queries like this one leave no entry in the call list.
   return fakeCore.poweredOn;
}


void
KVR_GetTypematicRates(uint32 *delayUs, uint32 *periodUs)
{
   *delayUs = fakeCore.typematicDelayUs;
   *periodUs = fakeCore.typematicPeriodUs;
}


Bool
KVR_GetGrabOnKeyPress(void)
{
   return fakeCore.grabOnKeyPress;
}


uint32
KVR_GetGUIKeyUpDelay(void)
{
   return fakeCore.guiKeyUpDelayMs;
}


uint32
KVR_GetGuestLEDs(void)
{
   return fakeCore.guestLEDs;
}


void
KVR_GetHotkeyPrefix(uint8 prefix[4])
{
   memcpy(prefix, fakeCore.hotkeyPrefix.data(), 4);
}


Bool
KVR_GetAllowKeyboardUngrab(void)
{
   return fakeCore.allowKeyboardUngrab;
}


uint32
KVR_GetDisabledHotkeys(void)
{
   return fakeCore.disabledHotkeys;
}


KVRGuestClipboard *
KVR_GetGuestClipboard(void)
{
   // Hands out the live record, not a copy: what the caller writes is what the test reads, and a
   // reset changes it in place.
   return &fakeCore.guestClipboard;
}


/* The fake's clipboard buffer exists from the start. */
void
KVR_AllocHostSelection(void)
{
   FakeCoreRecord("KVR_AllocHostSelection()");
}


/*
 * Frames. Weak, so that a test may link the real frame-rate control before
 * the fake core.
 */

FAKE_CORE_WEAK void
KVRFrame_Request(void)
{
   FakeCoreRecord("KVRFrame_Request()");
   std::lock_guard<std::mutex> guard(frameMutex);
   fakeCore.frameRequests++;
}


/* A frame asked for a little later: counted with the others. */
FAKE_CORE_WEAK void
KVRFrame_RequestCoalesced(void)
{
   FakeCoreRecord("KVRFrame_RequestCoalesced()");
   std::lock_guard<std::mutex> guard(frameMutex);
   fakeCore.frameRequests++;
}


FAKE_CORE_WEAK void
KVRFrame_RequestImmediate(void)
{
   FakeCoreRecord("KVRFrame_RequestImmediate()");
   std::lock_guard<std::mutex> guard(frameMutex);
   fakeCore.immediateFrameRequests++;
}


/*
 * With watching checks on, the first watcher to start and the last to stop
 * are logged and kick a frame at once.
 */
FAKE_CORE_WEAK void
KVRFrame_SetWatching(uint32 slot, Bool on)
{
   FakeCoreRecord("KVRFrame_SetWatching(%u,%d)", slot, on);
   VERIFY(slot < KVR_FRAME_NUM_WATCHERS);

   std::lock_guard<std::mutex> guard(frameMutex);
   // Only a change between no watcher and some watcher counts. With checks on, turning on slot 1,
   // then slot 2, then turning off 1, then 2, kicks a frame at the first and last step: two kicks
   // in all.
   bool before = AnyWatcher();
   fakeCore.watching[slot] = on != FALSE;
   bool after = AnyWatcher();
   if (kvrConfig.kvr_allowFrameWatchingChecks && before != after) {
      Log_Info(after ? "KVRFrame: Started watching frames\n"
                     : "KVRFrame: Stopped watching frames\n");
      // Counted directly because KVRFrame_RequestImmediate would take frameMutex again and
      // deadlock, and would also add its own entry to the call list.
      fakeCore.immediateFrameRequests++;
   }
}


/* Whether frames run: some watcher is on, or watching checks are off. */
FAKE_CORE_WEAK Bool
KVRFrame_IsWatching(void)
{
   std::lock_guard<std::mutex> guard(frameMutex);
   return !kvrConfig.kvr_allowFrameWatchingChecks || AnyWatcher();
}


FAKE_CORE_WEAK void
KVRFrame_Tick(void)
{
   FakeCoreRecord("KVRFrame_Tick()");
   const FakeCoreTickSteps &steps = fakeCore.tick;
   // Sampled once for the whole tick, so the release below matches what was acquired.
   bool coreLock = kvrLocks.kvrLock != NULL;

   RunHook(steps.flushDamage);
   if (coreLock) {
      KVRLock_Acquire();
   }
   // Without a compose step the mask is 0: no screen is stopped, but composeWindows still runs,
   // with 0, if its watcher is on.
   uint32 mask = steps.composeScreens ? steps.composeScreens() : 0;
   if (IsWatching(KVR_FRAME_WATCH_STOP_SCREEN)) {
      // Bit n stands for screen n, in rising order: a mask of 0x5 runs stopScreen for screens 0
      // and 2.
      for (uint32 screen = 0; screen < 32; screen++) {
         if ((mask & (1u << screen)) != 0) {
            RunHook(steps.stopScreen, screen);
         }
      }
   }
   if (IsWatching(KVR_FRAME_WATCH_WINDOWS)) {
      RunHook(steps.composeWindows, mask);
   }
   if (IsWatching(KVR_FRAME_WATCH_SCREENSHOT)) {
      RunHook(steps.screenshots);
   }
   if (IsWatching(KVR_FRAME_WATCH_VMDB_FENCE)) {
      RunHook(steps.signalFence);
   }
   // Depends on no watcher, so composed damage is cleared even in a tick that delivered nothing.
   RunHook(steps.clearComposedDamage);
   if (coreLock) {
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   }
}


/*
 * Grab engine.
 */

Bool
KVR_IsConsoleGrabbed(void)
{
   // grabbed is set for both kinds of grab, so the ombrel kind has to be excluded here.
   return fakeCore.grabbed && !fakeCore.ombrelGrab;
}


Bool
KVR_IsOmbrelGrab(void)
{
   return fakeCore.ombrelGrab;
}


Bool
KVR_UseOmbrelGrab(void)
{
   return fakeCore.useOmbrelGrab;
}


/*
 * The checks that the input code meets: a key-press grab
 * needs the preference, and every grab but a seamless one needs the
 * cursor-position stage (the setGrabPoint hook) to take the point.
 */
void
KVRGrabWithChecks(uint32 type, uint32 windowId, const Point *point)
{
   // Large enough for two 32-bit coordinates: "(-2147483648,-2147483648)" takes 26 bytes with its
   // terminator.
   char pointText[32];

   // Recorded ahead of the checks, so refused attempts appear in the call list too. A refusal
   // returns early and leaves an existing grab as it was.
   FakeCoreRecord("KVRGrabWithChecks(%u,%u,%s)", type, windowId,
                  PointText(point, pointText, sizeof pointText));
   if (type == KVR_GRAB_KEY_PRESS && !fakeCore.grabOnKeyPress) {
      Log_Info("KVRGrab: Attempted grab on key press with pref.grabOnKeyPressdisabled.  "
               "Ignored.\n");
      return;
   }
   // With no setGrabPoint hook this check passes. The hook's last argument is true for a motion
   // grab alone.
   if (type != KVR_GRAB_OMBREL && fakeCore.hooks.setGrabPoint &&
       !fakeCore.hooks.setGrabPoint(windowId, point, type == KVR_GRAB_MOTION)) {
      Log_Info("KVRGrab: Grab attempt failed NotifyGrab in KVRCursorPosition.\n");
      return;
   }
   fakeCore.grabbed = true;
   fakeCore.ombrelGrab = type == KVR_GRAB_OMBREL;
}


void
KVR_Ungrab(Bool hard)
{
   FakeCoreRecord("KVR_Ungrab(%d)", hard);
   Log_Info("KVRGrab: Ungrab %s\n", hard ? "hard" : "motion");
   // Must be tested before grabbed is cleared. A motion ungrab with nothing grabbed keeps the
   // earlier value: after a hard ungrab, a following KVR_Ungrab(FALSE) still leaves
   // KVR_IsUngrabbedHard true.
   if (fakeCore.grabbed || hard) {
      fakeCore.lastUngrabHard = hard != FALSE;
   }
   fakeCore.grabbed = false;
   fakeCore.ombrelGrab = false;
   // Runs with the grab state already cleared, and also when nothing was grabbed.
   RunHook(fakeCore.hooks.ungrab, hard);
}


void
KVR_SetHotkeyPrefix(const uint8 prefix[4])
{
   FakeCoreRecord("KVR_SetHotkeyPrefix(%u,%u,%u,%u)", prefix[0], prefix[1], prefix[2], prefix[3]);
   memcpy(fakeCore.hotkeyPrefix.data(), prefix, 4);
}


void
KVR_SetGrabPreference(uint32 id, Bool value)
{
   FakeCoreRecord("KVR_SetGrabPreference(%u,%d)", id, value);
   // Ids other than 2 and 3 are recorded but change no setting.
   if (id == 2) {
      fakeCore.grabOnKeyPress = value;
   } else if (id == 3) {
      fakeCore.allowKeyboardUngrab = value;
   }
}


void
KVR_SetGUIKeyUpDelay(uint32 delayMs)
{
   FakeCoreRecord("KVR_SetGUIKeyUpDelay(%u)", delayMs);
   fakeCore.guiKeyUpDelayMs = delayMs;
}


Bool
KVR_IsUngrabbedHard(void)
{
   // True straight after a reset, because the defaults are not grabbed and last ungrabbed hard.
   return !fakeCore.grabbed && fakeCore.lastUngrabHard;
}


// These three record and leave the grab state alone. A test that needs a grab in effect sets the
// fields or goes through KVRGrabWithChecks.
void KVR_ConsoleGrab(uint32 windowId) { FakeCoreRecord("KVR_ConsoleGrab(%u)", windowId); }
void KVR_MotionGrab(uint32 windowId) { FakeCoreRecord("KVR_MotionGrab(%u)", windowId); }
void KVR_OmbrelGrab(void) { FakeCoreRecord("KVR_OmbrelGrab()"); }


void
KVR_ResetGrab(void)
{
   FakeCoreRecord("KVR_ResetGrab()");
   Log_Info("KVRGrab: Resetting grab...");
   fakeCore.grabbed = false;
   fakeCore.ombrelGrab = false;
   fakeCore.lastUngrabHard = true;
   // Calls the hook directly, so a reset adds no KVR_Ungrab entry to the call list.
   RunHook(fakeCore.hooks.ungrab, TRUE);
}


void
KVR_UngrabIfHung(void)
{
   FakeCoreRecord("KVR_UngrabIfHung()");
}


/*
 * Role. Weak, so that a test may link the real role dispatch before the
 * fake core and have its operations take the place of these.
 */

FAKE_CORE_WEAK void
KVRRole_CheckHostEvents(Bool flush)
{
   FakeCoreRecord("KVRRole_CheckHostEvents(%d)", flush);
   RunHook(fakeCore.hooks.checkHostEvents, flush);
}


/* The real frame tick's flush runs the fake tick's flush step. */
FAKE_CORE_WEAK void
KVRRole_FrameFlush(void)
{
   FakeCoreRecord("KVRRole_FrameFlush()");
   RunHook(fakeCore.tick.flushDamage);
}


FAKE_CORE_WEAK Bool
KVRRole_ScreensFilled(void)
{
   return fakeCore.screensFilled;
}


FAKE_CORE_WEAK Bool
KVRRole_AllowUnsafeFeatures(void)
{
   return fakeCore.allowUnsafeFeatures;
}


FAKE_CORE_WEAK void
KVRRole_QueueInputState(const KVRInputState *state)
{
   FakeCoreRecord("KVRRole_QueueInputState()");
   {
      std::lock_guard<std::mutex> guard(roleQueueMutex);
      // A full queue drops the state without telling the caller, yet the call is still recorded
      // and the hook still runs. The inner scope ends the lock before that hook, which may then
      // call KVRRole_CanQueueInput.
      if (!fakeCore.roleQueueFull && fakeCore.roleQueue.size() < KVR_ROLE_INPUT_QUEUE_MAX) {
         // A NULL state is queued as all zero bytes, while the hook receives the NULL itself.
         // Otherwise exactly FAKE_CORE_INPUT_STATE_SIZE bytes are read from state.
         FakeCoreInputState copy{};
         if (state != NULL) {
            memcpy(copy.data(), state, copy.size());
         }
         fakeCore.roleQueue.push_back(copy);
      }
   }
   RunHook(fakeCore.hooks.queueInputState, state);
}


FAKE_CORE_WEAK Bool
KVRRole_CanQueueInput(void)
{
   std::lock_guard<std::mutex> guard(roleQueueMutex);
   // The same test as in KVRRole_QueueInputState, but it reserves nothing: another thread may take
   // the last place before the caller queues.
   return !fakeCore.roleQueueFull && fakeCore.roleQueue.size() < KVR_ROLE_INPUT_QUEUE_MAX;
}


FAKE_CORE_WEAK uint8
KVRRole_GetDelayableMods(void)
{
   return FAKE_CORE_DELAYABLE_MODS;
}


FAKE_CORE_WEAK Bool
KVRRole_SupportsAbsoluteMouse(void)
{
   return fakeCore.absoluteMouse;
}


FAKE_CORE_WEAK Bool
KVRRole_SupportsRelativeMouse(Bool orForced)
{
   // The forced setting counts only when the caller asks for it. With forcedRelativeMouse true and
   // relativeMouse false, the answer is TRUE for orForced and FALSE without it.
   return (orForced && fakeCore.forcedRelativeMouse) || fakeCore.relativeMouse;
}


FAKE_CORE_WEAK void
KVRRole_SetMouseCaps(uint32 caps, uint32 hints)
{
   FakeCoreRecord("KVRRole_SetMouseCaps(0x%x,0x%x)", caps, hints);
   RunHook(fakeCore.hooks.setMouseCaps, caps, hints);
}


FAKE_CORE_WEAK void
KVRRole_SendSelection(const char *text, uint32 length)
{
   // The log, sentSelection and the hook all get the clamped length. text needs no terminator,
   // since the length alone decides how much is copied.
   uint32 sent = MIN(length, (uint32)KVR_GUEST_CLIPBOARD_MAX);

   FakeCoreRecord("KVRRole_SendSelection(%u)", sent);
   fakeCore.sentSelection.assign(text, sent);
   RunHook(fakeCore.hooks.sendSelection, text, sent);
}


FAKE_CORE_WEAK void
KVRRole_ReleaseScreenSurfaces(void)
{
   FakeCoreRecord("KVRRole_ReleaseScreenSurfaces()");
   RunHook(fakeCore.hooks.releaseScreenSurfaces);
}


FAKE_CORE_WEAK void
KVRRole_RecreateScreenSurfaces(void)
{
   FakeCoreRecord("KVRRole_RecreateScreenSurfaces()");
   RunHook(fakeCore.hooks.recreateScreenSurfaces);
}


FAKE_CORE_WEAK void
KVRRole_GetSVGA3dDevCaps(SVGA3dDeviceCaps *caps)
{
   FakeCoreRecord("KVRRole_GetSVGA3dDevCaps()");
   // Without a hook caps is not written, so the caller keeps whatever it held before.
   RunHook(fakeCore.hooks.getSVGA3dDevCaps, caps);
}


/*
 * Control and console managers (weak, as the role's operations): the user
 * interface is never connected, so the
 * notifications only record.
 */

FAKE_CORE_WEAK void
KVRControlMgr_NotifyScreenChange(const SWBScreenInfo *screen, uint32 event)
{
   FakeCoreRecord("KVRControlMgr_NotifyScreenChange(0x%x)", event);
   RunHook(fakeCore.hooks.notifyScreenChange, screen, event);
}


FAKE_CORE_WEAK void
KVRControlMgr_NotifyHostWindow(uint32 windowId, uint64 hostWindow, uint64 nativeHandle)
{
   FakeCoreRecord("KVRControlMgr_NotifyHostWindow(%u,0x%llx,0x%llx)", windowId,
                  (unsigned long long)hostWindow, (unsigned long long)nativeHandle);
   RunHook(fakeCore.hooks.notifyHostWindow, windowId, hostWindow, nativeHandle);
}


FAKE_CORE_WEAK void
KVRControlMgr_NotifyHostLEDsAtGrab(Bool caps, Bool num, Bool scroll)
{
   FakeCoreRecord("KVRControlMgr_NotifyHostLEDsAtGrab(%d,%d,%d)", caps, num, scroll);
}


FAKE_CORE_WEAK void
KVRControlMgr_NotifyIMCallback(uint32 value)
{
   FakeCoreRecord("KVRControlMgr_NotifyIMCallback(%u)", value);
}


FAKE_CORE_WEAK void
KVRControlMgr_NotifyGHDnDUngrabAttempt(int32 x, int32 y)
{
   FakeCoreRecord("KVRControlMgr_NotifyGHDnDUngrabAttempt(%d,%d)", x, y);
}


FAKE_CORE_WEAK void
KVRControlMgr_NotifyGHDnDUngrab(void)
{
   FakeCoreRecord("KVRControlMgr_NotifyGHDnDUngrab()");
}


FAKE_CORE_WEAK void
KVRControlMgr_GetWindowOverlay(SWBWinOverlayBitmap *bitmap)
{
   FakeCoreRecord("KVRControlMgr_GetWindowOverlay()");
   RunHook(fakeCore.hooks.getWindowOverlay, bitmap);
}


FAKE_CORE_WEAK const char *
KVRControlMgr_GetX11Display(void)
{
   // The pointer belongs to x11Display and lasts until a test changes that string or resets the
   // fakes.
   return fakeCore.x11Display.empty() ? NULL : fakeCore.x11Display.c_str();
}


FAKE_CORE_WEAK uint32
KVRControlMgr_GetX11AuthCount(void)
{
   return (uint32)fakeCore.x11Auth.size();
}


FAKE_CORE_WEAK const uint8 *
KVRControlMgr_GetX11Auth(uint32 index)
{
   // Points into fakeCore.x11Auth, a list separate from the one FakeCore_SetX11Auth fills for
   // KVRVmdb_X11GetAuth.
   return index < fakeCore.x11Auth.size() ? fakeCore.x11Auth[index].data() : NULL;
}


/* The output is zero unless a hook converts. */
FAKE_CORE_WEAK void
KVRControlMgr_ConvertHotkeyPrefix(const uint8 prefix[4], uint8 out[4])
{
   FakeCoreRecord("KVRControlMgr_ConvertHotkeyPrefix(%u,%u,%u,%u)", prefix[0], prefix[1],
                  prefix[2], prefix[3]);
   memset(out, 0, 4);
   RunHook(fakeCore.hooks.convertHotkeyPrefix, prefix, out);
}


FAKE_CORE_WEAK void
KVRControlMgr_ConvertLockKeyStates(const uint32 conditions[3], uint8 out[3])
{
   FakeCoreRecord("KVRControlMgr_ConvertLockKeyStates(%u,%u,%u)", conditions[0],
                  conditions[1], conditions[2]);
   memset(out, 0, 3);
   RunHook(fakeCore.hooks.convertLockKeyStates, conditions, out);
}


/*
 * Console manager: no console session, so each call takes its local path,
 * which is the hook.
 */

FAKE_CORE_WEAK void
KVRConsoleMgr_DefineWindow(const SWBWindowInfo *window)
{
   FakeCoreRecord("KVRConsoleMgr_DefineWindow()");
   RunHook(fakeCore.hooks.defineWindow, window);
}


FAKE_CORE_WEAK void
KVRConsoleMgr_DestroyWindow(SWBWindow *window)
{
   FakeCoreRecord("KVRConsoleMgr_DestroyWindow()");
   RunHook(fakeCore.hooks.destroyWindow, window);
}


FAKE_CORE_WEAK void
KVRConsoleMgr_SetInputMappings(const KVRKeyBinding *bindings, uint32 count)
{
   FakeCoreRecord("KVRConsoleMgr_SetInputMappings(%u)", count);
   RunHook(fakeCore.hooks.setInputMappings, bindings, count);
}


/* Without a console connection a hard ungrab is the engine's own. */
FAKE_CORE_WEAK void
KVRConsoleMgr_HardUngrab(void)
{
   FakeCoreRecord("KVRConsoleMgr_HardUngrab()");
   // One call thus leaves two entries in the list, this function's and then KVR_Ungrab's, and the
   // ungrab hook runs.
   KVR_Ungrab(TRUE);
}


FAKE_CORE_WEAK void
KVRConsoleMgr_SetEatKeys(const Bool eatKeys[8])
{
   // The eight flags are printed without separators, so a test that matches the arguments looks
   // for one run of digits.
   FakeCoreRecord("KVRConsoleMgr_SetEatKeys(%d%d%d%d%d%d%d%d)", eatKeys[0], eatKeys[1],
                  eatKeys[2], eatKeys[3], eatKeys[4], eatKeys[5], eatKeys[6], eatKeys[7]);
   RunHook(fakeCore.hooks.setEatKeys, eatKeys);
}


/*
 * Database glue.
 */

void
KVRVmdb_UpdateLocalConsole(uint64 hostWindow, uint64 nativeHandle)
{
   FakeCoreRecord("KVRVmdb_UpdateLocalConsole(0x%llx,0x%llx)", (unsigned long long)hostWindow,
                  (unsigned long long)nativeHandle);
}


void
KVRVmdb_RemoveLocalConsole(const SWBWindowInfo *window)
{
   (void)window;
   FakeCoreRecord("KVRVmdb_RemoveLocalConsole()");
}


void
KVRVmdb_SetAttemptDnDUngrab(int32 x, int32 y)
{
   FakeCoreRecord("KVRVmdb_SetAttemptDnDUngrab(%d,%d)", x, y);
}


void
KVRVmdb_OnGHDnDUngrab(void)
{
   FakeCoreRecord("KVRVmdb_OnGHDnDUngrab()");
}


Bool
KVRVmdb_PowerOn(void)
{
   FakeCoreRecord("KVRVmdb_PowerOn()");
   return fakeCore.hooks.vmdbPowerOn ? fakeCore.hooks.vmdbPowerOn() : TRUE;
}


Bool
KVRVmdb_PowerOff(void)
{
   FakeCoreRecord("KVRVmdb_PowerOff()");
   return fakeCore.hooks.vmdbPowerOff ? fakeCore.hooks.vmdbPowerOff() : TRUE;
}


namespace {

/* Clears the secret bytes of the stored entries before they go. */
void
WipeX11Auth(std::vector<FakeCoreX11Auth> *entries)
{
   for (FakeCoreX11Auth &e : *entries) {
      if (!e.data.empty()) {
         // explicit_bzero is used because a compiler may drop a plain memset on memory that is
         // about to be freed.
         explicit_bzero(e.data.data(), e.data.size());
      }
   }
   entries->clear();
}


/* A database with the path down to the root declared. */
VmdbDb *
FakeVmdbCreate(void)
{
   static const char *const rootPath[] = { "/vm/", "/vm/#/" };
   VmdbDb *db;

   VERIFY(VmdbDb_Create(&db) == VMDB_S_OK);
   for (const char *path : rootPath) {
      VmdbSchemaDecl decl = {};
      decl.protection = 7;
      decl.type = VMDB_TYPE_INNER;
      VERIFY(VmdbDb_DeclareSchema(db, path, &decl) == VMDB_S_OK);
   }
   return db;
}


/*
 * Waiting for a database value keeps the poll loop running, as the
 * role's contexts do; on the poll clock one pass moves the clock to the
 * next deadline.
 */
void
FakeVmdbWait(void *data)
{
   (void)data;
   Poll_RunLoop(FALSE, NULL, FAKE_CORE_VMDB_WAIT_CLASS);
}

}


VmdbDb *
FakeCore_Vmdb(void)
{
   // Held through the creation, so two threads making the first call get the same database. The
   // pointer is used after the lock is gone, so no reset may run meanwhile.
   std::lock_guard<std::mutex> guard(vmdb.mutex);
   if (vmdb.db == NULL) {
      vmdb.db = FakeVmdbCreate();
   }
   return vmdb.db;
}


VmdbResult
FakeCore_VmdbDeclare(const char *path, uint32 type, const char *defaultValue)
{
   VmdbDb *db = FakeCore_Vmdb();
   std::string full = std::string(FAKE_CORE_VMDB_ROOT) + path;
   VmdbResult ret = VMDB_E_INVALID_ARG;

   if (full.back() != '/') {
      return VMDB_E_INVALID_ARG;
   }
   /* Each component in turn, the last with the caller's type. */
   for (size_t end = full.find('/', sizeof FAKE_CORE_VMDB_ROOT - 1);
        end != std::string::npos; end = full.find('/', end + 1)) {
      // For "a/b/" the loop declares "/vm/#fake/a/" as an inner node, then "/vm/#fake/a/b/" with
      // the caller's type and default. The search starts just past the root, so an empty path
      // finds no component and returns VMDB_E_INVALID_ARG.
      bool last = end + 1 == full.size();
      VmdbSchemaDecl decl = {};
      decl.protection = 7;
      decl.type = last ? type : (uint32)VMDB_TYPE_INNER;
      decl.defaultValue = last ? defaultValue : NULL;
      ret = VmdbDb_DeclareSchema(db, full.substr(0, end + 1).c_str(), &decl);
      // Stops at the first failure; parents declared before it stay in the database.
      if (ret < 0) {
         return ret;
      }
   }
   return ret;
}


void
FakeCore_ResetVmdb(void)
{
   std::lock_guard<std::mutex> guard(vmdb.mutex);
   if (vmdb.db != NULL) {
      /* A context left open would keep using a database no test can reach. */
      VERIFY(VmdbDb_Release(vmdb.db) == 0);
      vmdb.db = NULL;
   }
}


void
FakeCore_SetX11Auth(const std::vector<FakeCoreX11Auth> &entries)
{
   std::lock_guard<std::mutex> guard(vmdb.mutex);
   // Wiped before the assignment, which may free or overwrite the old bytes.
   WipeX11Auth(&vmdb.x11Auth);
   vmdb.x11Auth = entries;
}


VmdbResult
KrVmdb_AllocCtx(VmdbChangeCallback changeCallback, void *data, VmdbCtx **ctx)
{
   FakeCoreRecord("KrVmdb_AllocCtx(%s)", changeCallback != NULL ? "callback" : "NULL");
   if (ctx == NULL) {
      return VMDB_E_INVALID_ARG;
   }
   *ctx = NULL;

   VmdbDb *db = FakeCore_Vmdb();
   VmdbCtx *c;
   // The context stays in a local until it is fully set up, so on failure the caller sees NULL and
   // never a half-configured one.
   VmdbResult ret = Vmdb_AllocCtxForUser(db, FAKE_CORE_VMDB_USER, &c);
   if (ret < 0) {
      return ret;
   }
   ret = Vmdb_SetCurrentPath(c, FAKE_CORE_VMDB_ROOT);
   if (ret >= 0) {
      ret = Vmdb_ConfigureCtx(c, VMDB_CTX_PARAM_WAIT_CALLBACK, (uintptr_t)FakeVmdbWait);
   }
   if (ret >= 0 && changeCallback != NULL) {
      ret = Vmdb_ConfigureCtx(c, VMDB_CTX_PARAM_CHANGE_CALLBACK, (uintptr_t)changeCallback);
      if (ret >= 0) {
         ret = Vmdb_ConfigureCtx(c, VMDB_CTX_PARAM_CALLBACK_DATA, (uintptr_t)data);
      }
   }
   if (ret < 0) {
      // Releasing here matters beyond the memory: a context left open would trip the check in
      // FakeCore_ResetVmdb.
      Vmdb_ReleaseCtx(c);
      return ret;
   }
   *ctx = c;
   return VMDB_S_OK;
}


KVRVmdbX11Auth *
KVRVmdb_X11GetAuth(uint32 *count)
{
   FakeCoreRecord("KVRVmdb_X11GetAuth()");
   *count = 0;

   std::lock_guard<std::mutex> guard(vmdb.mutex);
   uint32 n = (uint32)vmdb.x11Auth.size();
   if (n == 0) {
      return NULL;
   }
   // Zeroed memory lets KVRVmdb_X11FreeAuth handle an entry that was only partly filled, since its
   // missing pointers are NULL.
   KVRVmdbX11Auth *auth = (KVRVmdbX11Auth *)calloc(n, sizeof *auth);
   if (auth == NULL) {
      return NULL;
   }
   for (uint32 i = 0; i < n; i++) {
      const FakeCoreX11Auth &e = vmdb.x11Auth[i];
      auth[i].type = strdup(e.type.c_str());
      auth[i].length = (uint32)e.data.size();
      if (!e.data.empty()) {
         auth[i].data = (uint8 *)malloc(e.data.size());
         if (auth[i].data != NULL) {
            memcpy(auth[i].data, e.data.data(), e.data.size());
         }
      }
      // An entry with no data is valid and keeps a NULL pointer with length 0; NULL with a nonzero
      // length means the allocation failed.
      if (auth[i].type == NULL || (auth[i].length != 0 && auth[i].data == NULL)) {
         // i + 1 takes in the entry that just failed: a failure at index 2 frees entries 0 to 2.
         // The caller's count is still 0 then.
         KVRVmdb_X11FreeAuth(auth, i + 1);
         return NULL;
      }
   }
   *count = n;
   return auth;
}


void
KVRVmdb_X11FreeAuth(KVRVmdbX11Auth *auth, uint32 count)
{
   if (auth == NULL) {
      return;
   }
   // count and each length must be as KVRVmdb_X11GetAuth gave them, because they decide how many
   // entries are freed and how many bytes are wiped.
   for (uint32 i = 0; i < count; i++) {
      if (auth[i].data != NULL) {
         explicit_bzero(auth[i].data, auth[i].length);
      }
      free(auth[i].data);
      free(auth[i].type);
   }
   free(auth);
}


std::vector<KVRInputState>
FakeCore_RoleStates(void)
{
   std::vector<KVRInputState> out;
   for (const FakeCoreInputState &raw : fakeCore.roleQueue) {
      KVRInputState s;
      // Copied rather than cast, because the stored array is only aligned for bytes. The result
      // holds copies in queue order and leaves the queue as it was.
      memcpy(&s, raw.data(), sizeof s);
      out.push_back(s);
   }
   return out;
}
