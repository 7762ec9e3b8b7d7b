/*
 * kvrCursorPosition.cpp --
 *
 *    The position sources, the active one among them, the window of each
 *    pointer state, the guest cursor's place and the motion ungrab with
 *    its drag-and-drop variants.
 */

#include <string.h>

#include "bitvector.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrControlMgr.h"
#include "kvrCursorPositionInt.h"
#include "kvrGamingMouse.h"
#include "kvrGrab.h"
#include "kvrRole.h"
#include "kvrVmdb.h"
#include "kvrX.h"
#include "log.h"
#include "pollLoop.h"
#include "swb.h"
#include "swbCursor.h"
#include "vm_assert.h"

// Chooses one of four reported positions (host pointer, grab point, guest cursor, absolute
// pointer) to stand for the mouse, by counting the events of each source. Pointer states pass
// through KVRCursorPosition_Stage, which makes device coordinates window-relative, updates the
// counters and may schedule a motion ungrab. UpdateCursor then schedules a callback that hands the
// chosen position to the guest cursor. The functions share one record under its own lock; HandOver
// and the poll callbacks take that lock themselves and must be entered without it. Power-on has to
// come first, since it creates the lock.
KVRCursorPosRecord kvrCursorPos;

namespace {

constexpr MX_Rank CURSOR_POS_LOCK_RANK = 1994;
constexpr uint32 CURSOR_POLL_FLAGS = POLL_FLAG_SHORTCUT | POLL_FLAG_OWNER;
constexpr uint32 CURSOR_UPDATE_DELAY_US = 1000;
constexpr int64 LOCAL_MOUSE_WINDOW_US = 10000;
// Compared with <=, so a report 99999 us old still counts and one of 100000 us does not.
constexpr int64 ABS_POINTER_FRESH_US = 99999;

uint32
PosDebug(uint32 n)
{
   return LOG_LEVEL_WORD(LOG_MODULE_KVR_CURSOR_POS, LOG_LEVEL_DEBUG + n);
}

KVRCursorPosRecord &cp = kvrCursorPos;

enum EventKind { EVENT_HOST, EVENT_GRAB_POINT, EVENT_GUEST, EVENT_ABS };

uint64
NowUS(void)
{
   uint64 now;

   KVR_GetTimeUS(&now);
   return now;
}

void Lock(void) { MXUser_AcquireExclLock(cp.lock); }
void Unlock(void) { MXUser_ReleaseExclLock(cp.lock); }


void
ResetCounters(void)
{
   cp.grabPointEvents = 0;
   cp.guestCursorEvents = 0;
   cp.absPointerEvents = 0;
   cp.activeSource = KVR_CURSOR_SRC_NONE;
}


// Drops the cached source, so the next ActiveSource call chooses again. A host event clears the
// three counters at once, while the other sources must collect KVR_CURSOR_TAKEOVER_EVENTS events.
// A source that gets there zeroes the counters of the sources that can displace it: the grab point
// those of guest and absolute pointer, the guest that of the absolute pointer. To take over from
// an established guest cursor, the absolute pointer therefore needs its full run of reports with
// no counted guest event between them.
void
CountEvent(EventKind kind)
{
   cp.activeSource = KVR_CURSOR_SRC_NONE;
   switch (kind) {
   case EVENT_HOST:
      ResetCounters();
      break;
   case EVENT_GRAB_POINT:
      if (++cp.grabPointEvents >= KVR_CURSOR_TAKEOVER_EVENTS) {
         cp.guestCursorEvents = 0;
         cp.absPointerEvents = 0;
         if (cp.currentWindow == SWB_INVALID_ID) {
            cp.hostValid = 0;
         }
      }
      break;
   case EVENT_GUEST:
      if (++cp.guestCursorEvents >= KVR_CURSOR_TAKEOVER_EVENTS) {
         cp.absPointerEvents = 0;
         if (cp.currentWindow == SWB_INVALID_ID) {
            cp.hostValid = 0;
         }
      }
      break;
   case EVENT_ABS:
      if (++cp.absPointerEvents >= KVR_CURSOR_TAKEOVER_EVENTS &&
          cp.currentWindow == SWB_INVALID_ID) {
         cp.hostValid = 0;
      }
      break;
   default:
      NOT_REACHED();
   }
}


// The last candidate of the selection: a fresh report is not enough, the takeover count must have
// been reached as well. A cleared report carries time 0, so its age is the whole clock value and
// it fails the freshness test as soon as the clock is past 99999 us.
uint32
AbsPointerOrNone(void)
{
   int64 age = (int64)(NowUS() - cp.absPointer.timeUS);

   if (cp.absPointer.timeUS == 0) {
      age = (int64)NowUS();
   }
   if (age <= ABS_POINTER_FRESH_US && cp.absPointerEvents >= KVR_CURSOR_TAKEOVER_EVENTS) {
      return KVR_CURSOR_SRC_ABS_POINTER;
   }
   return KVR_CURSOR_SRC_NONE;
}


uint32
GuestOrOn(void)
{
   if (cp.guestCursorValid && cp.absPointerEvents < KVR_CURSOR_TAKEOVER_EVENTS) {
      return KVR_CURSOR_SRC_GUEST;
   }
   return AbsPointerOrNone();
}


// Works from the counters and valid flags and caches the result until something resets
// activeSource, so code that changes a flag it reads has to reset the cache too. NONE doubles as
// the mark for "not cached": while no source qualifies, each call evaluates again. For example,
// with the host valid and all counters at 0 the host wins; once the guest count reaches the
// threshold the choice goes to GuestOrOn, which still requires a valid guest cursor.
uint32
ActiveSource(void)
{
   const uint64 n = KVR_CURSOR_TAKEOVER_EVENTS;
   uint32 source;

   if (cp.activeSource != KVR_CURSOR_SRC_NONE) {
      return cp.activeSource;
   }
   if (cp.hostValid && cp.grabPointEvents < n) {
      if (cp.guestCursorEvents < n && cp.absPointerEvents < n) {
         source = KVR_CURSOR_SRC_HOST;
      } else if (cp.absPointerEvents >= n) {
         source = AbsPointerOrNone();
      } else {
         source = GuestOrOn();
      }
   } else if (cp.grabPointValid && cp.guestCursorEvents < n) {
      source = cp.absPointerEvents < n ? KVR_CURSOR_SRC_GRAB_POINT : AbsPointerOrNone();
   } else {
      source = GuestOrOn();
   }
   cp.activeSource = source;
   return source;
}


/* The host position of the active source: the host pointer's, else the window-mapped one. */
bool
ScreenPosition(uint32 source, uint32 *screen, Point *point)
{
   SWBScreenInfo info;
   Point p;

   switch (source) {
   case KVR_CURSOR_SRC_HOST:
      // Host and absolute positions are kept in desktop coordinates and need a screen lookup,
      // which can fail. The grab point and the guest cursor are stored with their screen and are
      // returned as they are.
      if (!SWB_FindScreenAtPoint(&cp.hostDesktopPoint, TRUE, &p, &info)) {
         return false;
      }
      *screen = info.id;
      *point = p;
      return true;
   case KVR_CURSOR_SRC_GRAB_POINT:
      *screen = cp.grabPointScreen;
      *point = cp.grabPoint;
      return true;
   case KVR_CURSOR_SRC_GUEST:
      *screen = cp.guestCursorScreen;
      *point = cp.guestCursorPoint;
      return true;
   case KVR_CURSOR_SRC_ABS_POINTER:
      if (!SWB_FindScreenAtPoint(&cp.absPointer.point, TRUE, &p, &info)) {
         return false;
      }
      *screen = info.id;
      *point = p;
      return true;
   default:
      *screen = SWB_INVALID_ID;
      *point = { 0, 0 };
      return false;
   }
}


bool
DesktopPosition(uint32 source, Point *out)
{
   const Point *point;
   uint32 screen;

   switch (source) {
   case KVR_CURSOR_SRC_HOST:
      *out = cp.hostDesktopPoint;
      return true;
   case KVR_CURSOR_SRC_GRAB_POINT:
   case KVR_CURSOR_SRC_GUEST:
      point = source == KVR_CURSOR_SRC_GUEST ? &cp.guestCursorPoint : &cp.grabPoint;
      screen = source == KVR_CURSOR_SRC_GUEST ? cp.guestCursorScreen : cp.grabPointScreen;
      // Without a screen the stored point is taken to be in desktop coordinates already.
      if (screen == SWB_INVALID_ID) {
         *out = *point;
         return true;
      } else {
         SWBScreenInfo info;

         if (!SWBScreen_GetInfo(screen, &info)) {
            return false;
         }
         SWBScreen_ToDesktopPoint(&info, point, out);
         return true;
      }
   case KVR_CURSOR_SRC_ABS_POINTER:
      *out = cp.absPointer.point;
      return true;
   default:
      return false;
   }
}


/* The host position of the active source, for motion: the host pointer or its mapping. */
bool
HostPosition(Point *out)
{
   uint32 source = ActiveSource();
   uint32 windowId = cp.currentWindow;
   SWBWindowInfo window;
   Point wp;
   bool found;

   if (source == KVR_CURSOR_SRC_HOST) {
      *out = cp.hostPoint;
      return true;
   }
   // The other sources have no host coordinates of their own: the point is first matched to a
   // window of the group and then mapped through that window. Either step can fail, and the caller
   // then has no base for relative motion.
   if (source == KVR_CURSOR_SRC_GRAB_POINT || source == KVR_CURSOR_SRC_GUEST) {
      found = SWB_FindGroupWindowAtPoint(source == KVR_CURSOR_SRC_GUEST ? cp.guestCursorScreen
                                                                        : cp.grabPointScreen,
                                         source == KVR_CURSOR_SRC_GUEST ? &cp.guestCursorPoint
                                                                        : &cp.grabPoint,
                                         windowId, &window, &wp);
   } else if (source == KVR_CURSOR_SRC_ABS_POINTER) {
      found = SWB_FindGroupWindowAtDesktopPoint(&cp.absPointer.point, windowId, &window, &wp);
   } else {
      return false;
   }
   return found && SWB_WindowToHostPoint(window.id, &wp, out);
}


// The host point is stored in any case, but the current window and the desktop point change only
// when a window is found there. A pointer that has left the windows thus keeps its last window and
// last desktop point, and ScreenPosition goes on using the latter. The lookup starts from the
// current window, so callers that switch windows set currentWindow first.
void
SetHostPointer(const Point *point)
{
   uint32 windowId = cp.currentWindow;
   Point wp;
   Point desktop;

   cp.hostPoint = *point;
   if (SWB_FindWindowAtPoint(point, &windowId, &wp, NULL)) {
      cp.currentWindow = windowId;
      if (SWB_WindowToDesktopPoint(windowId, &wp, &desktop)) {
         cp.hostDesktopPoint = desktop;
      }
   }
}


bool
MotionUngrabPreference(void)
{
   return kvrConfig.kvr_defaultMotionUngrab;
}


// True when the pointer should leave the grab. Outside the window group that holds at once,
// whatever the settings or buttons; this test also comes before any use of windowPoint, which
// callers may leave unset when their lookup finds nothing. Inside the group, a reason is needed:
// not being inside a window, an obscuring window, the outer edge with a button held, or the ungrab
// region. The call is not a pure query, since it can announce a drag-and-drop attempt.
bool
DecideMotionUngrab(uint32 hit, bool absolute, uint32 windowId, const Point *windowPoint)
{
   if (!(hit & SWB_HIT_GROUP)) {
      return true;
   }
   if (!KVRRole_SupportsAbsoluteMouse() && !cp.absPointerPolled) {
      return false;
   }
   // A grab made by motion starts with entered at 0, so the pointer has to get inside a window or
   // move relatively before it may leave again. Otherwise a grab at the border could be undone at
   // once.
   if ((!absolute && !kvrConfig.kvr_allowRelativeMotionUngrab) || !MotionUngrabPreference() ||
       KVRGamingMouse_IsConstrained() || !cp.entered) {
      return false;
   }
   bool obscured = kvrConfig.kvr_defaultUngrabIfObscured &&
                   KVRX_IsPointerOverWindow(NULL, cp.currentWindow);
   bool edge = absolute && cp.buttonsHeld && (hit & SWB_HIT_OUTER_EDGE);
   bool inRegion = SWBWindow_UngrabRegionContainsPoint(windowId, windowPoint);
   if ((hit & SWB_HIT_INSIDE) && !obscured && !edge && !inRegion) {
      return false;
   }
   if (!cp.buttonsHeld) {
      return true;
   }
   if (kvrConfig.kvr_allowButtonDownMotionUngrab || cp.allowButtonDownMotionUngrab) {
      return true;
   }
   // The time serves as a latch: the attempt is announced once, and rechecks caused by window
   // events stay quiet until the next pointer state sets it back to 0.
   if (cp.dndAttemptTimeUS == 0) {
      Point desktop;

      cp.dndAttemptTimeUS = NowUS();
      if (DesktopPosition(ActiveSource(), &desktop)) {
         KVRVmdb_SetAttemptDnDUngrab(desktop.x, desktop.y);
         KVRControlMgr_NotifyGHDnDUngrabAttempt(desktop.x, desktop.y);
      }
   }
   return false;
}


// Runs from the poll loop and takes the KVR lock before the position lock. The button state is
// read up front, because it decides both on a hard ungrab and on the notifications after it. The
// position lock is dropped around KVR_Ungrab, as it is not recursive and entry points such as
// KVRCursorPosition_ClearGrabWindow take it. motionUngrabScheduled stays set until the ungrab is
// over, so KVRCursorPosition_SetGrabPoint refuses a new grab in the meantime.
void
MotionUngrabCallback(void *)
{
   KVRLock_Acquire();
   Lock();
   Bool hard = kvrConfig.kvr_hardDnDUngrab && cp.buttonsHeld;
   bool buttons = cp.buttonsHeld;
   Unlock();
   KVR_Ungrab(hard);
   Lock();
   cp.motionUngrabScheduled = 0;
   Unlock();
   if (buttons) {
      KVRVmdb_OnGHDnDUngrab();
      KVRControlMgr_NotifyGHDnDUngrab();
   }
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


void
ScheduleMotionUngrab(void)
{
   if (cp.motionUngrabScheduled) {
      return;
   }
   cp.motionUngrabScheduled = 1;
   // A failure here must not pass unnoticed: with the flag set and no callback to clear it, every
   // later SetGrabPoint would be refused.
   VERIFY(Poll_AddCallback(POLL_CS_MAIN, CURSOR_POLL_FLAGS, MotionUngrabCallback, NULL,
                           POLL_REALTIME, 0, NULL) == 0);
}


void
RecheckMotionUngrab(void)
{
   Point host;
   Point wp;
   uint32 windowId = cp.currentWindow;
   uint32 hit = 0;

   if (!HostPosition(&host)) {
      return;
   }
   // The result is not tested; hit starts at 0, so a lookup that stores nothing counts as outside
   // the group.
   SWB_FindWindowAtPoint(&host, &windowId, &wp, &hit);
   if (DecideMotionUngrab(hit, cp.lastMotionAbsolute, windowId, &wp)) {
      ScheduleMotionUngrab();
   }
}


void CursorUpdateCallback(void *);

bool
Visible(void)
{
   return cp.guestCursorShown || (cp.cursorSpot && KVRGamingMouse_IsAbsoluteMode());
}


/* Hands {visible, screen, point} to the guest cursor; called without the lock. */
void
HandOver(void)
{
   SWBCursorState state = {};
   uint32 screen;
   Point point;

   Lock();
   uint32 source = ActiveSource();
   bool have = ScreenPosition(source, &screen, &point);
   // A source whose position cannot be mapped leaves the guest cursor as it was. With no source at
   // all the state is still handed over, with the visibility, an invalid screen and the point 0,
   // 0.
   if (!have && source != KVR_CURSOR_SRC_NONE) {
      Unlock();
      return;
   }
   state.visible = Visible();
   state.screenId = have ? screen : SWB_INVALID_ID;
   state.x = have ? point.x : 0;
   state.y = have ? point.y : 0;
   // Recorded before the lock is released, so that UpdateCursor compares later changes with this
   // state.
   cp.lastHanded = state;
   Unlock();
   SWBCursor_SetState(&state);
}


void
CursorUpdateCallback(void *)
{
   KVRLock_Acquire();
   Lock();
   // Cleared before the hand-over: a change that arrives while HandOver runs can then schedule its
   // own update.
   cp.updateScheduled = 0;
   Unlock();
   HandOver();
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


/* Under the lock. */
void
UpdateCursor(void)
{
   uint32 screen;
   Point point;

   if (!ScreenPosition(ActiveSource(), &screen, &point)) {
      return;
   }
   bool visible = Visible();
   bool visibilityChange = visible != (bool)cp.lastHanded.visible;
   if (visible == (bool)cp.lastHanded.visible && screen == cp.lastHanded.screenId &&
       point.x == cp.lastHanded.x && point.y == cp.lastHanded.y) {
      return;
   }
   if (cp.updateScheduled) {
      // updateScheduled holds the delay plus 1: 0 for none, 1 for an immediate callback, 1001 for
      // a delayed one. A visibility change replaces a pending 1001 by an immediate callback; a
      // pending 1 is left alone, as it will pick up the new state anyway.
      if (!visibilityChange || cp.updateScheduled == 1) {
         return;
      }
      Poll_RemoveRealTimeCallback(CursorUpdateCallback, NULL, FALSE);
   }
   uint32 delay = visibilityChange ? 0 : CURSOR_UPDATE_DELAY_US;
   cp.updateScheduled = delay + 1;
   Poll_AddCallback(POLL_CS_MAIN, CURSOR_POLL_FLAGS, CursorUpdateCallback, NULL,
                    POLL_REALTIME, delay, NULL);
}


bool
IsSecondaryContact(uint32 flags)
{
   return (flags & KVR_INPUT_FLAG_TOUCH) && !(flags & KVR_TOUCH_PRIMARY);
}


// Handles one position of a pointer state, with the lock held. Absolute device input arrives in
// host coordinates and leaves relative to the window found, with the current window in screenId,
// as the coordinate converter expects; without a window the values stay unchanged. Relative device
// input gives up the host and grab-point positions. Input without the device flag updates or
// retires the grab point instead.
void
HandlePosition(KVRInputState *state, bool absolute, int32 *x, int32 *y, uint32 flags)
{
   Point point = { *x, *y };

   if (flags & KVR_INPUT_FLAG_DEVICE) {
      if (absolute) {
         bool secondary = IsSecondaryContact(flags);
         uint32 windowId = cp.currentWindow;
         uint32 hit = 0;
         Point wp;

         // Further fingers are converted too, but only the primary contact may move the host
         // pointer or cause an ungrab.
         if (!secondary) {
            SetHostPointer(&point);
         }
         // A single absolute report makes the host the active source, as its event resets the
         // counters of the others. Grab events are left out.
         if (!(state->deviceFlags & KVR_INPUT_FLAG_GRAB)) {
            CountEvent(EVENT_HOST);
            cp.hostValid = 1;
         }
         if (SWB_FindWindowAtPoint(&point, &windowId, &wp, &hit)) {
            state->screenId = cp.currentWindow;
            *x = wp.x;
            *y = wp.y;
            if (hit & SWB_HIT_INSIDE) {
               cp.entered = 1;
            }
         }
         if (!secondary && DecideMotionUngrab(hit, true, windowId, &wp)) {
            ScheduleMotionUngrab();
         }
         cp.lastMotionAbsolute = 1;
      } else {
         Point host;

         cp.entered = 1;
         // Must come before the flags are cleared, because HostPosition goes through ActiveSource
         // and would otherwise see a different source. The motion is added to this base: host 100,
         // 50 and motion 5, -3 give 105, 47.
         bool had = HostPosition(&host);
         cp.hostValid = 0;
         cp.grabPointValid = 0;
         cp.hostMotionTimeUS = NowUS();
         cp.activeSource = KVR_CURSOR_SRC_NONE;
         if (had) {
            Point moved = { host.x + point.x, host.y + point.y };
            uint32 windowId = cp.currentWindow;
            uint32 hit = 0;
            Point wp;

            // grabPointResync is tested last on purpose of order: DecideMotionUngrab has run by
            // then, so a drag attempt is announced even when no ungrab may follow.
            if (SWB_FindWindowAtPoint(&moved, &windowId, &wp, &hit) &&
                DecideMotionUngrab(hit, false, windowId, &wp) && cp.grabPointResync) {
               SetHostPointer(&moved);
               CountEvent(EVENT_HOST);
               cp.hostValid = 1;
               ScheduleMotionUngrab();
            }
         }
         cp.lastMotionAbsolute = 0;
      }
      return;
   }
   if (absolute) {
      cp.grabPoint = point;
      cp.grabPointScreen = state->screenId;
      CountEvent(EVENT_GRAB_POINT);
      // The grab point is stored from its first event but becomes valid only at the takeover
      // count, so stray events cannot displace the host pointer.
      if (cp.grabPointEvents >= KVR_CURSOR_TAKEOVER_EVENTS) {
         cp.grabPointValid = 1;
      }
   } else if (cp.grabPointEvents >= KVR_CURSOR_TAKEOVER_EVENTS) {
      cp.grabPointValid = 0;
      cp.hostValid = 0;
      cp.activeSource = KVR_CURSOR_SRC_NONE;
   }
}


void
ForEachScreen(uint32 event)
{
   uint32 iter;
   SWBScreenInfo *screen;

   SWBScreen_IterInit(&iter);
   while ((screen = SWBScreen_IterNext(&iter)) != NULL) {
      KVRCursorPosition_OnScreenEvent(screen, event);
   }
}

} // namespace


void
KVRInputForEachWindow(void (*handler)(const SWBWindowInfo *, uint32), uint32 event)
{
   const BitVector *ids = SWBWindow_GetIdSet();
   uint32 id = 0;

   while (ids != NULL && BitVector_FindNextBit(ids, id, TRUE, &id)) {
      SWBWindow *window = SWBWindow_Get(id);

      if (window != NULL) {
         handler(&window->info, event);
      }
      // Steps past the bit just found; the search includes its start position and would return the
      // same window again.
      id++;
   }
}


// An entry counts while its value is non-zero. With buttonsOnly, the low 16 bits of the key must
// also name the button page, so wheels or other controls do not count as held buttons.
Bool
KVRInputStateHasDeviceEntry(KVRInputState *state, Bool buttonsOnly)
{
   KVRInputStateIter it;
   KVRInputKey *k;

   KVRInputStateIter_Init(state, &it);
   while ((k = KVRInputStateIter_Next(&it)) != NULL) {
      if ((k->flags & KVR_INPUT_FLAG_DEVICE) && k->value != 0 &&
          (!buttonsOnly || (k->key & 0xFFFFu) == KVR_KEY_PAGE_BUTTON)) {
         return TRUE;
      }
   }
   return FALSE;
}


void
KVRCursorPosition_PowerOn(void)
{
   memset(&cp, 0, sizeof cp);
   cp.lock = MXUser_CreateExclLock("kvrCursorPosLock", CURSOR_POS_LOCK_RANK);
   // Zero cannot stand for "no window", since window ids are bit numbers counted from 0; hence the
   // explicit invalid ids after the memset.
   cp.currentWindow = SWB_INVALID_ID;
   cp.grabPointScreen = SWB_INVALID_ID;
   cp.guestCursorScreen = SWB_INVALID_ID;
   cp.lastHanded.screenId = SWB_INVALID_ID;
   cp.activeSource = KVR_CURSOR_SRC_NONE;
   // Set before the existing screens and windows are replayed, because both event handlers return
   // at once while it is 0.
   cp.enabled = 1;
   cp.powered = 1;
   ForEachScreen(SWB_SCREEN_EVENT_DEFINED | SWB_SCREEN_EVENT_ALL);
   KVRInputForEachWindow(KVRCursorPosition_OnWindowEvent, 5);
}


void
KVRCursorPosition_PowerOff(void)
{
   if (!cp.powered) {
      return;
   }
   KVRInputForEachWindow(KVRCursorPosition_OnWindowEvent, 6);
   ForEachScreen(6);
   cp.enabled = 0;
   // Both callbacks take the position lock, so they are removed before it is destroyed. The final
   // memset clears powered, which makes a second power-off return early.
   Poll_RemoveRealTimeCallback(CursorUpdateCallback, NULL, FALSE);
   Poll_RemoveRealTimeCallback(MotionUngrabCallback, NULL, FALSE);
   MXUser_DestroyExclLock(cp.lock);
   memset(&cp, 0, sizeof cp);
}


// Tracks held keys and buttons and places pointer states. It returns TRUE in every case: an
// unwanted state is emptied, not stopped.
Bool
KVRCursorPosition_Stage(KVRInputState *state)
{
   Lock();
   if (state->deviceFlags & KVR_INPUT_FLAG_UNGRAB_RELEASE) {
      cp.seamlessGrabEvent = 0;
   }
   if (state->type == KVR_INPUT_KEYBOARD) {
      cp.keysHeld = KVRInputStateHasDeviceEntry(state, FALSE);
   } else if (state->type == KVR_INPUT_POINTER) {
      if ((state->deviceFlags & (KVR_INPUT_FLAG_GRAB | KVR_INPUT_FLAG_OMBREL)) ==
          (KVR_INPUT_FLAG_GRAB | KVR_INPUT_FLAG_OMBREL)) {
         cp.seamlessGrabEvent = 1;
      }
      cp.dndAttemptTimeUS = 0;
      // Device input without a grab window is emptied down to its type, unless a seamless grab is
      // under way; then it passes on unchanged. buttonsHeld is computed after the reset, so an
      // emptied state also releases the buttons.
      if ((state->deviceFlags & KVR_INPUT_FLAG_DEVICE) && cp.currentWindow == SWB_INVALID_ID) {
         if (!cp.seamlessGrabEvent) {
            uint32 type = state->type;

            KVRInputState_Reset(state);
            state->type = type;
         }
         cp.buttonsHeld = KVRInputStateHasDeviceEntry(state, TRUE);
      } else {
         cp.buttonsHeld = KVRInputStateHasDeviceEntry(state, TRUE);
         if (!(state->deviceFlags & KVR_INPUT_FLAG_OMBREL)) {
            if (state->deviceFlags & KVR_INPUT_FLAG_TOUCH) {
               for (int32 i = 0; i < state->touchCount && i < KVR_INPUT_MAX_TOUCHES; i++) {
                  KVRTouchContact &c = state->touches[i];

                  HandlePosition(state, true, &c.x, &c.y, c.flags | KVR_INPUT_FLAG_TOUCH);
               }
            } else {
               HandlePosition(state, state->absolute, &state->x, &state->y,
                              state->deviceFlags);
            }
         }
      }
      UpdateCursor();
   }
   Unlock();
   return TRUE;
}


// For the host source windowId is stored even when the lookup fails, for the others only on
// success, so callers have to test the result first.
Bool
KVRCursorPosition_GetPosition(uint32 *windowId, Point *point)
{
   SWBWindowInfo window;
   Bool ok = FALSE;

   Lock();
   uint32 source = ActiveSource();
   uint32 id = cp.currentWindow;
   switch (source) {
   case KVR_CURSOR_SRC_HOST:
      ok = SWB_FindWindowAtPoint(&cp.hostPoint, &id, point, NULL);
      *windowId = cp.currentWindow;
      break;
   case KVR_CURSOR_SRC_GRAB_POINT:
   case KVR_CURSOR_SRC_GUEST:
      ok = SWB_FindGroupWindowAtPoint(source == KVR_CURSOR_SRC_GUEST ? cp.guestCursorScreen
                                                                     : cp.grabPointScreen,
                                      source == KVR_CURSOR_SRC_GUEST ? &cp.guestCursorPoint
                                                                     : &cp.grabPoint,
                                      id, &window, point);
      if (ok) {
         *windowId = window.id;
      }
      break;
   case KVR_CURSOR_SRC_ABS_POINTER:
      ok = SWB_FindGroupWindowAtDesktopPoint(&cp.absPointer.point, id, &window, point);
      if (ok) {
         *windowId = window.id;
      }
      break;
   default:
      break;
   }
   Unlock();
   return ok;
}


Bool
KVRCursorPosition_GetDesktopPosition(Point *point)
{
   Lock();
   bool ok = DesktopPosition(ActiveSource(), point);
   Unlock();
   return ok;
}


Bool
KVRCursorPosition_SetGrabPoint(uint32 windowId, const Point *point, Bool motionGrab)
{
   Point host;

   Lock();
   if (cp.motionUngrabScheduled) {
      Unlock();
      return FALSE;
   }
   // Mapped before anything is stored, so a refused grab leaves the previous window and position
   // in place.
   if (!SWB_WindowToHostPoint(windowId, point, &host)) {
      Unlock();
      Log_Level(PosDebug(3),
                "KVRCursorPosition: Failed to map grab point to host global coordinates\n");
      return FALSE;
   }
   cp.currentWindow = windowId;
   if (KVRGamingMouse_IsAbsoluteMode()) {
      SetHostPointer(&host);
      CountEvent(EVENT_HOST);
      cp.hostValid = 1;
   } else {
      uint64 now = NowUS();

      // Equal times make KVRCursorPosition_IsLocalMouse answer true right after the grab, the
      // difference being 0.
      cp.hostMotionTimeUS = now;
      cp.guestCursorTimeUS = now;
      SetHostPointer(&host);
   }
   cp.entered = !motionGrab;
   Unlock();
   // HandOver takes the lock itself, hence the release just above.
   HandOver();
   return TRUE;
}


void
KVRCursorPosition_ClearGrabWindow(void)
{
   Lock();
   cp.currentWindow = SWB_INVALID_ID;
   Unlock();
}


void
KVRCursorPosition_SetGuestCursorPos(const Point *point, uint32 screenId)
{
   Lock();
   // A report that repeats the same place is stored but not counted, and neither is one while the
   // cursor is hidden; only visible movement brings the guest closer to taking over.
   bool changed = point->x != cp.guestCursorPoint.x || point->y != cp.guestCursorPoint.y ||
                  screenId != cp.guestCursorScreen;
   cp.guestCursorPoint = *point;
   cp.guestCursorScreen = screenId;
   cp.guestCursorValid = cp.guestCursorShown;
   cp.guestCursorTimeUS = NowUS();
   if (cp.guestCursorShown && changed) {
      CountEvent(EVENT_GUEST);
   }
   UpdateCursor();
   Unlock();
}


void
KVRCursorPosition_SetGuestCursorVisible(Bool shown)
{
   Lock();
   if (shown && !cp.guestCursorShown) {
      CountEvent(EVENT_GUEST);
   }
   cp.guestCursorShown = shown ? 1 : 0;
   cp.guestCursorValid = cp.guestCursorShown;
   // Hiding the cursor counts no event, yet it changes guestCursorValid, which the selection
   // reads, so the cached source is dropped here.
   cp.activeSource = KVR_CURSOR_SRC_NONE;
   UpdateCursor();
   Unlock();
}


void
KVRCursorPosition_SetCursorSpot(Bool on)
{
   Lock();
   cp.cursorSpot = on ? 1 : 0;
   UpdateCursor();
   Unlock();
}


void
KVRCursorPosition_Recompute(void)
{
   Lock();
   UpdateCursor();
   Unlock();
}


void
KVRCursorPosition_EnableGrabPointResync(void)
{
   Lock();
   cp.grabPointResync = 1;
   Unlock();
}


void
KVRCursorPosition_SetAllowButtonDownMotionUngrab(Bool on)
{
   Lock();
   cp.allowButtonDownMotionUngrab = on ? 1 : 0;
   cp.dndAttemptTimeUS = 0;
   Unlock();
}


void
KVRCursorPosition_SetAbsolutePointer(const KVRAbsPointerPosition *position, Bool count)
{
   Lock();
   cp.absPointer = *position;
   // Stays set until power-off, even if the report was a cleared one. It lets DecideMotionUngrab
   // go on where the role has no absolute mouse.
   cp.absPointerPolled = 1;
   if (count) {
      CountEvent(EVENT_ABS);
   }
   Unlock();
}


// The pointer is left free only if all conditions hold: motion ungrab preferred, absolute mode, no
// constraint, and no held button or key that the settings do not allow. A held button with neither
// button-down allowance set, for example, gives TRUE.
Bool
KVRCursorPosition_ShouldConfine(Bool buttonsDown)
{
   Lock();
   bool free = MotionUngrabPreference() && KVRGamingMouse_IsAbsoluteMode() &&
               (cp.allowButtonDownMotionUngrab || kvrConfig.kvr_allowButtonDownMotionUngrab ||
                !buttonsDown) &&
               !KVRGamingMouse_IsConstrained() &&
               !(cp.keysHeld && !kvrConfig.kvr_allowKeyDownMotionUngrab);
   Unlock();
   return !free;
}


uint32
KVRCursorPosition_GetCurrentWindow(void)
{
   Lock();
   uint32 id = cp.currentWindow;
   Unlock();
   return id;
}


Bool
KVRCursorPosition_IsLocalMouse(void)
{
   Lock();
   bool local = ActiveSource() == KVR_CURSOR_SRC_HOST ||
                (int64)(cp.guestCursorTimeUS - cp.hostMotionTimeUS) < LOCAL_MOUSE_WINDOW_US;
   Unlock();
   return local;
}


void
KVRCursorPosition_OnWindowEvent(const SWBWindowInfo *window, uint32 mask)
{
   // Tested before locking, because the lock exists only between power-on and power-off.
   if (!cp.enabled) {
      return;
   }
   Lock();
   bool reset = false;
   if ((mask & SWB_WINDOW_EVENT_UNGRAB_REGION) && cp.currentWindow != SWB_INVALID_ID) {
      RecheckMotionUngrab();
   }
   if ((mask & SWB_WINDOW_EVENT_DESTROYED) && window->id == cp.currentWindow) {
      reset = true;
   }
   Unlock();
   // The reset waits until the lock is released, since clearing a grab can lead back to functions
   // that take it.
   if (reset) {
      Log_Info("KVRCursorPosition: Destroying the current grab window\n");
      KVR_ResetGrab();
   }
}


void
KVRCursorPosition_OnScreenEvent(const SWBScreenInfo *screen, uint32 event)
{
   (void)screen;
   if (!cp.enabled ||
       !(event & (SWB_SCREEN_EVENT_DEFINED | SWB_SCREEN_EVENT_DESTROYED |
                  SWB_SCREEN_EVENT_RESIZED | 0x10u))) {
      return;
   }
   // The caller may already hold the input lock, which cannot be taken twice; it is released below
   // only if it was taken here. Its place is outside the position lock.
   bool inputLock = !MXUser_IsExclLockHeld(kvrLocks.kvrInputLock);
   if (inputLock) {
      MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
   }
   Lock();
   // The guest cursor's point belongs to a screen layout that has just changed, so it is unusable
   // until the guest reports a position or visibility again.
   cp.guestCursorEvents = 0;
   cp.guestCursorValid = 0;
   cp.activeSource = KVR_CURSOR_SRC_NONE;
   Unlock();
   if (inputLock) {
      MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);
   }
}
