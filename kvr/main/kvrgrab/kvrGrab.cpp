/*
 * kvrGrab.cpp --
 *
 *    The grab engine: decides when the host keyboard and mouse go to the
 *    guest and when they come back, enforces the grab preferences, keeps
 *    the release nesting through which the user interface suspends a grab,
 *    reports every change to the user interface and the database, and
 *    ungrabs on its own when the process panics or the poll loop stalls.
 *
 *    Core thread under kvrLock, except KVRGrab_Release and
 *    KVR_UngrabIfHung, which any thread may call.
 */

#include <atomic>
#include <cstdarg>

#include "kvr.h"
#include "kvrBackdoorPtr.h"
#include "kvrConfig.h"
#include "kvrControlMgr.h"
#include "kvrCursorPosition.h"
#include "kvrGrab.h"
#include "kvrHWinMux.h"
#include "kvrInput.h"
#include "kvrKeyboard.h"
#include "kvrMouse.h"
#include "kvrRole.h"
#include "kvrVmdb.h"
#include "kvrX.h"
#include "log.h"
#include "pollLoop.h"
#include "swb.h"
#include "userlock.h"

namespace {

// Fields that KVRGrab_Release and KVR_UngrabIfHung write are atomic, because those two may run on
// a thread without kvrLock. The plain fields are written only by code that expects the core thread
// under the lock.
struct GrabState {
   // Release starts not yet matched by an end; at 1 or more KVRGrabWithChecks refuses grabs of
   // every type.
   std::atomic<int32> releaseNesting{0};
   // Claimed with exchange, so of DeferredUngrab and RunDeferredUngrab just one carries out the
   // pending ungrab.
   std::atomic<bool> deferredUngrabScheduled{false};
   std::atomic<bool> devicesGrabbed{false};
   // True for both kinds of grab; ombrelGrab tells them apart.
   bool grabbed = false;
   bool ombrelGrab = false;
   // Starts true, so motion alone cannot grab until another type of grab has been made and ended
   // softly.
   bool lastUngrabHard = true;
   bool useOmbrelGrab = false;
   // KVRGrab_Init leaves this one set, so the panic release happens once per process, not once per
   // power-on.
   std::atomic<bool> panicUngrabDone{false};
   std::atomic<bool> hung{false};
};

GrabState grab;

// Compared after the setting is cast to uint32, so a configured -1 turns the stall checks off.
constexpr uint32 kPollTimeoutOff = 0xFFFFFFFFu;
/* Device flags of the grab mouse event, without and with the seamless flag. */
constexpr uint32 kGrabEventFlags = KVR_INPUT_FLAG_GRAB | KVR_INPUT_FLAG_DEVICE;
constexpr uint32 kOmbrelGrabEventFlags = kGrabEventFlags | KVR_INPUT_FLAG_OMBREL;

void GrabLog(uint32 verbosity, const char *fmt, ...) PRINTF_LIKE(2, 3);

void
GrabLog(uint32 verbosity, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   Log_LevelV(LOG_LEVEL_WORD(LOG_MODULE_KVR, LOG_LEVEL_DEBUG + verbosity), fmt, args);
   va_end(args);
}


bool
HostBackendPresent()
{
   return KVRHWinMux_GetActiveBackend() >= 0;
}


// Reads grabbed and lastUngrabHard, so callers must update both first. A new grab reports GRABBED
// whatever lastUngrabHard still says.
void
NotifyGrabState()
{
   KVRControlMgr_NotifyGrabState();
   uint32 state = grab.grabbed ? KVR_GRAB_STATE_GRABBED
                  : grab.lastUngrabHard ? KVR_GRAB_STATE_UNGRABBED_HARD
                                        : KVR_GRAB_STATE_UNGRABBED_SOFT;
   KVRVmdb_UpdateGrabState(state);
}


/*
 * One absolute pointer state at the point where the grab began, from a
 * source of its own, so that the guest's pointer starts where the host's is.
 */
void
PostGrabMouseEvent(const Point &point, bool ombrel)
{
   KVRInputSource *source = KVRInputSource_Create(KVR_INPUT_SOURCE_GRAB_POINTER,
                                                  KVR_INPUT_POINTER);
   if (source == NULL) {
      return;
   }
   KVRPointerEvent event;
   KVRInput_InitPointerEvent(&event);
   event.absolute = 1;
   event.x = point.x;
   event.y = point.y;
   KVRInputSource_PostPointer(source, &event, ombrel ? kOmbrelGrabEventFlags : kGrabEventFlags);
   KVRInputSource_Destroy(source);
}


// The devices are given back even when nothing is recorded as grabbed; the record, the guest's
// keys and the role are dealt with only when a grab was in force. The new state is reported in
// both cases.
void
DoUngrab(bool hard, bool warp)
{
   if (!KVR_IsPoweredOn()) {
      GrabLog(4, "KVRGrab: Ungrab attempt while not powered on.\n");
      return;
   }
   if (!HostBackendPresent()) {
      GrabLog(4, "KVRGrab: Ungrab attempt without a host backend.\n");
      return;
   }

   KVRKeyboard_Ungrab(FALSE);
   KVRMouse_Ungrab(FALSE);
   grab.devicesGrabbed = false;

   if (grab.grabbed) {
      if (grab.ombrelGrab) {
         // Only a console grab in relative mode warps the host pointer; an ombrel grab has its
         // mouse source to remove instead.
         KVRInput_DestroyOmbrelMouseSource();
      } else if (warp && !KVRGamingMouse_IsAbsoluteMode()) {
         uint32 windowId;
         Point point;
         if (KVRCursorPosition_GetPosition(&windowId, &point) &&
             KVRX_WarpPointer(windowId, &point) != 0) {
            GrabLog(3, "KVR_Ungrab cursor warp window: %u (%d, %d).\n", windowId,
                    point.x, point.y);
         } else {
            GrabLog(3, "KVRGrab: Failed to get window coordinates\n");
         }
      }
      KVRBackdoorPtr_ClearGrabPoint();
      KVRKeyboard_ReleaseAllKeysForUngrab();
      KVRRole_SendUngrab();
      grab.grabbed = false;
      grab.ombrelGrab = false;
      grab.lastUngrabHard = hard;
   } else {
      GrabLog(4, "KVRGrab: Ungrab attempt while already ungrabbed.\n");
      // Hard wins: a hard ungrab while ungrabbed turns an earlier soft one into a hard one, but a
      // soft one never weakens a hard one.
      if (hard) {
         grab.lastUngrabHard = true;
      }
   }
   NotifyGrabState();
}


/* The hard ungrab a release start leaves to the poll loop. */
void
DeferredUngrab(void *clientData)
{
   (void)clientData;
   KVRLock_Acquire();
   // The flag is already clear when RunDeferredUngrab got there first; running again could end a
   // grab made since.
   if (grab.deferredUngrabScheduled.exchange(false)) {
      DoUngrab(true, false);
   }
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


/* Runs a scheduled deferred ungrab now, instead of on the poll loop. */
void
RunDeferredUngrab()
{
   if (grab.deferredUngrabScheduled.exchange(false)) {
      Poll_RemoveRealTimeCallback(DeferredUngrab, NULL, FALSE);
      DoUngrab(true, false);
   }
}


/* Gives the devices back at once, when a release starts. */
void
ReleaseDevices()
{
   // Leaves grabbed and the other plain fields alone, since a release may come from a thread
   // without kvrLock. The deferred ungrab brings them up to date later.
   if (HostBackendPresent()) {
      KVRKeyboard_Ungrab(TRUE);
      KVRMouse_Ungrab(TRUE);
      grab.devicesGrabbed = false;
   }
}


bool
PointInRect(const Point &p, const Rect &r)
{
   // Right and bottom are exclusive: with left 0 and right 800, x = 799 is inside and 800 is not.
   return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}


/* The window's point in desktop coordinates; FALSE when it cannot be had. */
bool
WindowPointToDesktop(const SWBWindowInfo &window, const Point &p, Point *out)
{
   int32 destW = window.destRect.right - window.destRect.left;
   int32 destH = window.destRect.bottom - window.destRect.top;
   int32 srcW = window.srcRect.right - window.srcRect.left;
   int32 srcH = window.srcRect.bottom - window.srcRect.top;
   // Empty or inverted rectangles are refused here, which also keeps the divisions below from
   // dividing by zero.
   if (destW <= 0 || destH <= 0 || srcW <= 0 || srcH <= 0) {
      return false;
   }
   // Scales from destRect to srcRect, multiplying in 64 bits before dividing to keep precision and
   // avoid overflow. With destRect 0 to 800 and srcRect 1920 to 3520, x = 100 gives 1920 + 100 *
   // 1600 / 800 = 2120.
   out->x = window.srcRect.left +
            (int32)((int64)(p.x - window.destRect.left) * srcW / destW);
   out->y = window.srcRect.top +
            (int32)((int64)(p.y - window.destRect.top) * srcH / destH);
   return true;
}


/* Whether a motion grab may go ahead; logs why when not. */
bool
MotionGrabAllowed()
{
   if (!KVR_GetGrabPreference(1)) {
      GrabLog(4, "KVRGrab: Ignoring motion grab attempt.  pref.motionGrab is FALSE.\n");
      return false;
   }
   if (grab.lastUngrabHard) {
      GrabLog(4, "KVRGrab: Ignoring motion grab attempt.  Last ungrab was hardUngrab.\n");
      return false;
   }
   // Relative mode is refused whatever the option says; kvr_allowRelativeMotionGrab only selects
   // the message.
   if (!KVRGamingMouse_IsAbsoluteMode()) {
      if (kvrConfig.kvr_allowRelativeMotionGrab) {
         GrabLog(4, "RelativeMotionGrab disabled in non-local KVR.\n");
      } else {
         GrabLog(4, "RelativeMotionGrab diabled by config option.\n");
      }
      return false;
   }
   GrabLog(2, "KVRGrab: motion grabbing immediately (absolute cursor mode)\n");
   return true;
}


// Takes no host devices, so unlike DoConsoleGrab it has no failure to undo. The caller has already
// set grabbed and ombrelGrab, which the notification reads.
void
DoOmbrelGrab()
{
   GrabLog(2, "KVRGrab: Notifying kvrControlMgr about the grab.\n");
   NotifyGrabState();
   Point host = { 0, 0 };
   KVRX_QueryPointer(&host);
   PostGrabMouseEvent(host, true);
   KVRMouse_ReleaseButtons();
   KVRInput_CreateOmbrelMouseSource();
   KVRRole_SendGrab(0, 0);
   GrabLog(1, "%s: grab completed.\n", "KVRDoGrab");
}


void
DoConsoleGrab(const SWBWindowInfo &window, const Point &point)
{
   // Set before the devices are taken, so that a release on another thread during the grab can
   // clear it and the check at the end notices. Setting it afterwards would overwrite that
   // release.
   grab.devicesGrabbed = true;
   bool ok = KVRMouse_Grab();
   if (!ok) {
      Log_Warning("KVRGrab: Failed to grab KVR Mouse!\n");
   } else if (!KVRKeyboard_Grab()) {
      Log_Warning("KVRGrab: Failed to grab KVR Keyboard!\n");
      // The mouse is already held at this point and must go back, or a failed grab would keep it
      // from the host.
      KVRMouse_Ungrab(FALSE);
      ok = false;
   }
   if (!ok) {
      GrabLog(2, "KVRGrab: Grab attempt failed to grab input.\n");
      // Undoes what KVRGrabWithChecks set up before calling. lastUngrabHard stays as it was, so a
      // failed attempt does not change whether motion may grab.
      grab.grabbed = false;
      grab.devicesGrabbed = false;
      KVRBackdoorPtr_ClearGrabPoint();
      return;
   }

   GrabLog(3, "KVRGrab: Applying initial host update of guest LEDs.\n");
   KVRKeyboard_SetLEDs(KVR_GetGuestLEDs());
   GrabLog(2, "KVRGrab: Notifying kvrControlMgr about the grab.\n");
   NotifyGrabState();
   KVRX_RequestSelection();
   Point hostPoint;
   // Without a host point the guest gets no starting pointer event, but the grab still goes ahead.
   if (SWB_WindowToHostPoint(window.id, &point, &hostPoint)) {
      PostGrabMouseEvent(hostPoint, false);
   }
   Point desktop;
   if (WindowPointToDesktop(window, point, &desktop)) {
      KVRRole_SendGrab(desktop.x, desktop.y);
   } else {
      KVRRole_SendGrab(0, 0);
   }
   GrabLog(1, "%s: grab completed.\n", "KVRDoGrab");

   // Both tests are needed: a release that started and ended meanwhile has nesting back at 0 but
   // left devicesGrabbed false, while one still open shows in the nesting. Only the devices are
   // returned here; grabbed is left for the deferred ungrab.
   if (!grab.devicesGrabbed || grab.releaseNesting.load() >= 1) {
      Log_Info("KVRGrab: Grab attempt interrupted by release.\n");
      ReleaseDevices();
   }
}

} // namespace


// Leaves useOmbrelGrab and panicUngrabDone as they are, so both outlast a power cycle.
void
KVRGrab_Init(void)
{
   grab.releaseNesting = 0;
   grab.deferredUngrabScheduled = false;
   grab.devicesGrabbed = false;
   grab.grabbed = false;
   grab.ombrelGrab = false;
   grab.lastUngrabHard = true;
   grab.hung = false;
}


void KVRGrab_PowerOn(void) { KVRGrab_Init(); }
void KVRGrab_PowerOff(void) {}

Bool KVR_IsConsoleGrabbed(void) { return grab.grabbed && !grab.ombrelGrab; }
Bool KVR_IsOmbrelGrab(void) { return grab.ombrelGrab; }
// Can also be true during an ombrel grab, which does not count as a console grab and leaves
// lastUngrabHard unchanged.
Bool KVR_IsUngrabbedHard(void) { return !KVR_IsConsoleGrabbed() && grab.lastUngrabHard; }
Bool KVR_UseOmbrelGrab(void) { return grab.useOmbrelGrab; }
void KVR_SetUseOmbrelGrab(Bool use) { grab.useOmbrelGrab = use; }


// All checks on the request come before the first change of state, so an attempt refused by them
// leaves the current grab and any pending ungrab untouched. Only then is the old grab cleared away
// and the new one made.
void
KVRGrabWithChecks(uint32 type, uint32 windowId, const Point *point)
{
   if (MXUser_InPanic()) {
      Log_Info("KVRGrab: Grab attempt while in Panic.  Ignored.\n");
      return;
   }
   if (!KVR_IsPoweredOn()) {
      GrabLog(1, "KVRGrab: Grab attempt while not powered on.  Ignored.\n");
      return;
   }
   int32 nesting = grab.releaseNesting.load();
   if (nesting >= 1) {
      GrabLog(4, "KVRGrab: Grab attempted while kvr.release is %d.  Ignored.\n", nesting);
      return;
   }
   if (SWB_GetNumWindows() == 0) {
      GrabLog(4, "KVRGrab: Grab attempt while no windows are active.  Ignored.\n");
      return;
   }
   // An ombrel request gets past this during a console grab, and a console type gets past the next
   // test during an ombrel grab; both then switch kinds further down.
   if (KVR_IsConsoleGrabbed() && type != KVR_GRAB_OMBREL) {
      GrabLog(5, "KVRGrab: Grab attempt while already grabbing.  Ignored.\n");
      return;
   }
   if (grab.ombrelGrab && type == KVR_GRAB_OMBREL) {
      GrabLog(5, "KVRGrab: Ombrel grab attempt while already ombrel grabbing.  Ignored.\n");
      return;
   }
   SWBWindowInfo window;
   if (!SWBWindow_GetInfo(windowId, &window)) {
      GrabLog(4, "KVRGrab: Grab without window.  Ignored.\n");
      return;
   }
   // An ombrel grab comes without a point; (0, 0) then serves only the log line.
   Point at = point != NULL ? *point : Point{0, 0};
   if (type != KVR_GRAB_OMBREL) {
      if (point == NULL || !PointInRect(at, window.destRect)) {
         GrabLog(4, "KVRGrab: Grab attempt at point outside window.  Ignored.\n");
         return;
      }
      if (SWBWindow_UngrabRegionContainsPoint(windowId, &at)) {
         GrabLog(4, "KVRGrab: Grab attempt at point in ungrab region.  Ignored.\n");
         return;
      }
      if ((window.flags & SWB_WINDOW_ENABLE_MOUSE) == 0) {
         GrabLog(4, "KVRGrab: Grab attempt into non input window.  Ignored.\n");
         return;
      }
      if ((window.flags & SWB_WINDOW_ALLOW_KVR_GRAB) == 0) {
         GrabLog(4, "KVRGrab: Grab attempt into a window without KVRWF_ALLOW_KVR_GRAB "
                 "flag.  Ignored.\n");
         return;
      }
   }
   if (type == KVR_GRAB_MOTION && !MotionGrabAllowed()) {
      return;
   }
   if (type == KVR_GRAB_CLICK && !KVR_GetGrabPreference(4)) {
      GrabLog(4, "KVRGrab: Attempted grab on mouse click with pref.grabOnMouseClick "
              "disabled.  Ignored.\n");
      return;
   }
   if (type == KVR_GRAB_KEY_PRESS && !KVR_GetGrabOnKeyPress()) {
      GrabLog(4, "KVRGrab: Attempted grab on key press with pref.grabOnKeyPressdisabled."
              "  Ignored.\n");
      return;
   }

   GrabLog(2, "%s: windowId %d (%d, %d) type=%d\n", "KVRGrabWithChecks", (int)windowId,
           at.x, at.y, (int)type);
   // A release that has already ended may have left its ungrab waiting on the poll loop. It must
   // run now, or it would fire later and end the grab about to be made.
   RunDeferredUngrab();

   bool wantOmbrel = type == KVR_GRAB_OMBREL;
   if (grab.grabbed && grab.ombrelGrab != wantOmbrel) {
      GrabLog(2, "KVRGrab: Switching grab types from %s to %s: ungrabbing first\n",
              grab.ombrelGrab ? "ombrel" : "console", wantOmbrel ? "ombrel" : "console");
      DoUngrab(true, true);
      GrabLog(2, "KVRGrab: Continuing with previous grab attempt\n");
   }

   if (!wantOmbrel) {
      // The cursor position code can still refuse. If a switch has just ungrabbed the other kind,
      // the result is then a hard ungrabbed state.
      if (!KVRCursorPosition_SetGrabPoint(windowId, &at, type == KVR_GRAB_MOTION)) {
         GrabLog(2, "KVRGrab: Grab attempt failed NotifyGrab in KVRCursorPosition.\n");
         return;
      }
      KVRBackdoorPtr_SetGrabPoint(windowId, &at);
   }

   // Set before the grab is carried out, because both functions below report the state from these
   // fields.
   grab.grabbed = true;
   grab.ombrelGrab = wantOmbrel;
   if (wantOmbrel) {
      DoOmbrelGrab();
   } else {
      DoConsoleGrab(window, at);
   }
}


static void
KVRGrabWindowCheckFailed(const char *who, uint32 windowId)
{
   Log_Info("%s: Requested grab into invalid window (windowId=%d, numWindows=%d)\n", who,
            (int)windowId, (int)SWB_GetNumWindows());
}


void
KVR_ConsoleGrab(uint32 windowId)
{
   SWBWindowInfo window;
   if (windowId >= SWB_MAX_WINDOWS || !SWBWindow_GetInfo(windowId, &window)) {
      KVRGrabWindowCheckFailed("KVR_ConsoleGrab", windowId);
      return;
   }
   uint32 at = windowId;
   Point point;
   // The window id goes in and comes back; a grab point that belongs to another window is not
   // used.
   if (KVR_GetGrabPoint(&at, &point, TRUE) && at == windowId) {
      KVRGrabWithChecks(KVR_GRAB_CONSOLE, windowId, &point);
   }
}


void
KVR_MotionGrab(uint32 windowId)
{
   SWBWindowInfo window;
   if (windowId >= SWB_MAX_WINDOWS || !SWBWindow_GetInfo(windowId, &window)) {
      KVRGrabWindowCheckFailed("KVR_MotionGrab", windowId);
      return;
   }
   Point host;
   KVRX_QueryPointer(&host);
   uint32 at = windowId;
   Point point;
   uint32 hitFlags = 0;
   if (SWB_FindWindowAtPoint(&host, &at, &point, &hitFlags) &&
       (hitFlags & (SWB_HIT_GROUP | SWB_HIT_INSIDE)) != 0) {
      KVRGrabWithChecks(KVR_GRAB_MOTION, windowId, &point);
   }
}


void
KVR_OmbrelGrab(void)
{
   int32 primary = SWBWindow_PickPrimary();
   // With no primary window the invalid id is passed on, leaving the decision to the checks.
   KVRGrabWithChecks(KVR_GRAB_OMBREL, primary < 0 ? SWB_INVALID_ID : (uint32)primary, NULL);
}


void
KVR_Ungrab(Bool hard)
{
   GrabLog(2, "KVRGrab: Ungrab %s\n", hard ? "hard" : "motion");
   // A pending hard ungrab goes first. A soft request that follows it finds nothing grabbed, so
   // the state stays hard and motion cannot grab again.
   RunDeferredUngrab();
   DoUngrab(hard, true);
}


// Splits the ungrab in two: the devices go back at once on the calling thread, while the
// bookkeeping that needs kvrLock waits for the poll loop. An end only lowers the nesting and does
// not restore the grab.
void
KVRGrab_Release(Bool start)
{
   const char *locked = KVRLock_IsHeld() ? "locked" : "unlocked";
   if (start) {
      // Raised before the devices are released, so that a grab in progress sees it in its final
      // check. For start, start, end, end, before is 0 then 1 and after is 1 then 0; only the
      // first start releases anything.
      int32 before = grab.releaseNesting.fetch_add(1);
      GrabLog(2, "KVRGrab: KVR release: %s, %s, nesting %d\n", "start", locked, before);
      if (before == 0) {
         ReleaseDevices();
         // No callback is scheduled during a panic, and the exchange prevents a second
         // registration while one is pending.
         if (!MXUser_InPanic() && !grab.deferredUngrabScheduled.exchange(true)) {
            Poll_AddRealTimeCallback(DeferredUngrab, NULL, 0, FALSE, NULL);
         }
      }
   } else {
      int32 after = grab.releaseNesting.fetch_sub(1) - 1;
      GrabLog(2, "KVRGrab: KVR release: %s, %s, nesting %d\n", "end", locked, after);
   }
}


// The pair leaves the nesting where it was, so new grabs are not blocked afterwards. Inside a
// release already open it does nothing more, since the nesting does not start from 0.
void
KVR_ResetGrab(void)
{
   GrabLog(1, "KVRGrab: Resetting grab...\n");
   KVRGrab_Release(TRUE);
   KVRGrab_Release(FALSE);
}


void
KVR_UngrabIfHung(void)
{
   if (MXUser_InPanic()) {
      if (!grab.panicUngrabDone.exchange(true)) {
         Log_Warning("Panic in progress... ungrabbing\n");
         Log_Info("KVR: Release starting (Panic)\n");
         // Has no matching end, so the nesting stays raised and later grabs are refused.
         KVRGrab_Release(TRUE);
         Log_Info("KVR: Release finished (Panic)\n");
      }
      return;
   }

   uint32 timeoutMs = (uint32)kvrConfig.kvr_pollTimeout;
   const char *stall = NULL;
   if (timeoutMs != kPollTimeoutOff) {
      uint64 now;
      KVR_GetTimeUS(&now);
      uint64 tick = KVR_GetLastTickUs();
      uint64 pending = KVRInput_GetStallTimeUS();
      // The tick is not judged on the core thread itself. The order test keeps the unsigned
      // difference from wrapping when the tick is newer than now. With a timeout of 5000, a
      // difference of 5000400 microseconds divides to 5000 and counts as a stall.
      if (!KVRThread_IsCoreThread() && now >= tick && (now - tick) / 1000 >= timeoutMs) {
         stall = "Poll timeout";
      } else if (pending != 0 && now >= pending && (now - pending) / 1000 >= timeoutMs) {
         stall = "Input stall";
      }
   }
   if (stall != NULL) {
      // Warns on the first call of a stall, and again only if the console is grabbed; the reset
      // below is repeated on each call while the stall lasts.
      if (!grab.hung || KVR_IsConsoleGrabbed()) {
         Log_Warning("%s: Something may be hung... ungrabbing\n", stall);
      }
      GrabLog(1, "KVRGrab: Release starting (%s)\n", stall);
      KVR_ResetGrab();
      GrabLog(1, "KVRGrab: Release finished (%s)\n", stall);
      grab.hung = true;
   } else {
      if (grab.hung) {
         Log_Info("KVRGrab: Input processing back to normal.\n");
      }
      grab.hung = false;
   }
}
