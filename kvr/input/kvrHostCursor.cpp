/*
 * kvrHostCursor.cpp --
 *
 *    The host-cursor stage: follows the grab, the window under the pointer,
 *    the mouse mode and the guest cursor's shape and visibility, and on the
 *    poll loop gives the guest shape to the host cursor or has the window
 *    compositor draw a software cursor.
 */

#include <string.h>

#include "kvr.h"
#include "kvrConfig.h"
#include "kvrCursorPosition.h"
#include "kvrFrame.h"
#include "kvrGamingMouse.h"
#include "kvrGrab.h"
#include "kvrHostCursor.h"
#include "kvrInputInt.h"
#include "kvrX.h"
#include "log.h"
#include "pollLoop.h"
#include "swb.h"
#include "swbCursor.h"
#include "swbWinComp.h"

namespace {

constexpr uint32 HOST_CURSOR_POLL_FLAGS = POLL_FLAG_SHORTCUT | POLL_FLAG_OWNER;
constexpr uint32 NO_WINDOW = SWB_INVALID_ID;

/* Window changes that matter: defined, destroyed, rectangles and scale, host window, mouse. */
constexpr uint32 WINDOW_EVENTS_OF_INTEREST = 0xF3;

uint32
CursorDebug(uint32 n)
{
   return LOG_LEVEL_WORD(LOG_MODULE_KVR_HOST_CURSOR, LOG_LEVEL_DEBUG + n);
}

struct SoftMode {
   uint8 show;
   uint32 window;    /* NO_WINDOW: every window */
};

struct HostCursor {
   uint8 powered;
   uint8 enabled;
   uint8 cursorGrabAllowed;
   uint8 grabbed;
   uint8 absoluteMouse;
   uint32 window;
   uint8 guestCursorVisible;
   uint8 shapeDefined;
   SoftMode lastMode;
   RasterCursorImage *image;
   double imageScaleX, imageScaleY;
   uint8 hostShown;
   uint8 hostMode;
   uint8 shapeFailed;
   uint8 imageStale;
   uint8 dirty;
   uint8 scheduled;
   double ombrelCursorScale;
};

HostCursor hc;


/* Takes kvrInputLock unless the caller holds it. */
class InputLock {
public:
   InputLock() : taken(!MXUser_IsExclLockHeld(kvrLocks.kvrInputLock))
   {
      if (taken) {
         MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
      }
   }
   ~InputLock()
   {
      if (taken) {
         MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);
      }
   }
   InputLock(const InputLock &) = delete;
   InputLock &operator=(const InputLock &) = delete;

private:
   bool taken;
};


bool
IsLocal(void)
{
   return KVRCursorPosition_IsLocalMouse() || KVR_UseOmbrelGrab();
}


bool
GrabbedAndAllowed(void)
{
   return hc.grabbed && hc.cursorGrabAllowed;
}


/* Whether the host cursor can carry the guest shape; logs the first reason it cannot. */
bool
HostCursorUsable(void)
{
   const char *reason = NULL;

   if (!hc.shapeDefined) {
      reason = "no shape from the guest";
   } else if (hc.shapeFailed) {
      reason = "shape failed on the host";
   } else if (!IsLocal()) {
      reason = "non-local mouse";
   } else if (!hc.absoluteMouse) {
      reason = "no absolute mouse in the guest";
   } else if (!GrabbedAndAllowed()) {
      reason = "cursor is not grabbed";
   } else if (kvrConfig.kvr_noHostCursor) {
      reason = "disabled by config option";
   }
   if (reason != NULL) {
      Log_Level(CursorDebug(5), "KVR HostCursor: Disabling Host Cursor: %s\n", reason);
      return false;
   }
   return true;
}


/* The software-cursor mode now, and whether it differs from the last one handed over. */
bool
SoftModeChanged(SoftMode *out)
{
   bool showUngrabbed = GrabbedAndAllowed() || !kvrConfig.kvr_defaultHideCursorOnUngrab;
   bool local = IsLocal();
   SoftMode mode;

   if ((hc.hostMode && !kvrConfig.kvr_alwaysShowSWBCursor) || (local && !showUngrabbed)) {
      mode = { 0, NO_WINDOW };
   } else {
      mode = { 1, hc.window };
   }
   bool changed = mode.show ? !hc.lastMode.show || hc.lastMode.window != mode.window
                            : hc.lastMode.show || hc.lastMode.window != NO_WINDOW;
   if (changed) {
      Log_Level(CursorDebug(3), "KVR HostCursor: Set SWBMode: %s %s %s %s: %s %s\n",
                hc.hostMode ? "host" : "swb", showUngrabbed ? "grabbed" : "ungrabbed",
                hc.window != NO_WINDOW ? "validWindow" : "invalidWindow",
                local ? "local" : "nonlocal", mode.show ? "show" : "hide",
                mode.show && mode.window != NO_WINDOW ? "one" : "all");
   }
   *out = mode;
   return changed;
}


void
FreeImage(void)
{
   if (hc.image != NULL) {
      SWBCursor_FreeImage(hc.image);
      hc.image = NULL;
   }
   hc.imageScaleX = 0.0;
   hc.imageScaleY = 0.0;
}


/* The guest shape, converted and scaled for the window under the pointer. */
const RasterCursorImage *
PrepareImage(void)
{
   double sx = 1.0;
   double sy = 1.0;
   SWBWindow *window = hc.window != NO_WINDOW ? SWBWindow_Get(hc.window) : NULL;

   if (window != NULL) {
      SWBCursor_WindowScale(&window->info, &sx, &sy);
   } else if (KVR_IsOmbrelGrab()) {
      sx = sy = hc.ombrelCursorScale;
   }
   if (!hc.imageStale && hc.image != NULL && hc.imageScaleX == sx && hc.imageScaleY == sy) {
      return hc.image;
   }
   hc.imageStale = 0;
   FreeImage();
   if (!hc.shapeDefined) {
      return NULL;
   }

   RasterCursorImage *copy = NULL;
   SWBCursor_CopyImage(SWBCursor_GetCurrent(), &copy);
   if (copy == NULL) {
      return NULL;
   }
   bool lossy = kvrConfig.kvr_lossyConvertANDXORCursor;
   if (kvrConfig.kvr_convertANDXORCursor || lossy) {
      Bool converted = FALSE;
      RasterCursorImage *alpha = SWBCursor_ToAlpha(copy, lossy, &converted);

      if (converted) {
         SWBCursor_FreeImage(copy);
         copy = alpha;
      }
   }
   Bool freeAfter = FALSE;
   RasterCursorImage *scaled = SWBCursor_Scale(copy, &freeAfter, sx, sy);
   if (freeAfter) {
      SWBCursor_FreeImage(copy);
      copy = scaled;
   }
   hc.image = copy;
   hc.imageScaleX = sx;
   hc.imageScaleY = sy;
   return hc.image;
}


/* Under kvrInputLock. */
void
Update(void)
{
   if (hc.dirty) {
      hc.shapeFailed = 0;
   }
   if (!GrabbedAndAllowed()) {
      KVRX_SetHostCursor(NULL);
      hc.hostShown = 0;
      hc.hostMode = 0;
   } else {
      bool want = HostCursorUsable() && hc.guestCursorVisible;

      if (want && !(hc.hostShown && !hc.dirty)) {
         const RasterCursorImage *image = PrepareImage();

         if (image != NULL && KVRX_SetHostCursor(image)) {
            hc.hostShown = 1;
            hc.hostMode = 1;
         } else {
            hc.shapeFailed = 1;
            hc.hostMode = 0;
            want = false;
         }
      }
      if (!want) {
         KVRX_SetHostCursor(NULL);
         hc.hostShown = 0;
         hc.hostMode = !hc.guestCursorVisible;
      }
   }

   SoftMode mode;
   if (SoftModeChanged(&mode)) {
      hc.lastMode = mode;
      SWBWinComp_SetSoftCursor(mode.show, mode.window);
      KVRFrame_Request();
   }
   hc.dirty = 0;
}


void
UpdateCallback(void *)
{
   hc.scheduled = 0;
   KVRLock_Acquire();
   MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
   if (hc.powered) {
      Update();
   }
   MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


void
ScheduleUpdate(void)
{
   if (hc.scheduled) {
      return;
   }
   hc.scheduled = 1;
   Poll_AddCallback(POLL_CS_MAIN, HOST_CURSOR_POLL_FLAGS, UpdateCallback, NULL, POLL_REALTIME,
                    0, NULL);
}


void
RequestFrameIfShown(void)
{
   if (hc.lastMode.show) {
      KVRFrame_Request();
   }
}

} // namespace


void
KVRHostCursor_PowerOn(void)
{
   hc = HostCursor();
   hc.powered = 1;
   hc.enabled = 1;
   hc.cursorGrabAllowed = 1;
   KVRInputForEachWindow(KVRHostCursor_OnWindowEvent,
                         SWB_WINDOW_EVENT_DEFINED | SWB_WINDOW_EVENT_BACKEND_SWITCH);
}


void
KVRHostCursor_PowerOff(void)
{
   if (!hc.powered) {
      return;
   }
   KVRInputForEachWindow(KVRHostCursor_OnWindowEvent,
                         SWB_WINDOW_EVENT_DESTROYED | SWB_WINDOW_EVENT_BACKEND_SWITCH);
   hc.enabled = 0;
   if (hc.scheduled) {
      Poll_RemoveRealTimeCallback(UpdateCallback, NULL, FALSE);
      hc.scheduled = 0;
   }
   FreeImage();
   KVRX_SetHostCursor(NULL);
   hc.powered = 0;
}


Bool
KVRHostCursor_Stage(KVRInputState *state)
{
   bool grabbed = KVR_IsConsoleGrabbed() || KVR_IsOmbrelGrab();

   if (grabbed != (bool)hc.grabbed) {
      hc.grabbed = grabbed;
      hc.dirty = 1;
   }
   if (state->type == KVR_INPUT_POINTER && hc.grabbed) {
      uint32 window = KVRCursorPosition_GetCurrentWindow();

      if (window != hc.window) {
         hc.window = window;
         hc.dirty = 1;
      }
      hc.absoluteMouse = KVR_IsOmbrelGrab() || KVRGamingMouse_IsAbsoluteMode();
   }
   if (!hc.dirty) {
      bool want = HostCursorUsable() && hc.guestCursorVisible;
      SoftMode mode;

      if (!SoftModeChanged(&mode) && want == (bool)hc.hostShown) {
         return TRUE;
      }
   }
   ScheduleUpdate();
   return TRUE;
}


void
KVRHostCursor_SetCursorGrabAllowed(Bool allowed)
{
   InputLock lock;

   if ((bool)allowed != (bool)hc.cursorGrabAllowed) {
      hc.cursorGrabAllowed = allowed ? 1 : 0;
      if (hc.powered) {
         Update();
      }
   }
}


void
KVRHostCursor_SetOmbrelCursorScale(double scale)
{
   hc.ombrelCursorScale = scale;
   if (hc.powered) {
      ScheduleUpdate();
   }
}


void
KVRHostCursor_OnCursorStateChange(void)
{
   if (!hc.powered) {
      return;
   }
   hc.guestCursorVisible = SWBCursor_IsVisible() ? 1 : 0;
   Update();
   RequestFrameIfShown();
}


void
KVRHostCursor_OnCursorDefine(void)
{
   if (!hc.powered) {
      return;
   }
   hc.imageStale = 1;
   hc.dirty = 1;
   hc.shapeDefined = SWBCursor_IsDefined() ? 1 : 0;
   hc.guestCursorVisible = SWBCursor_IsVisible() ? 1 : 0;
   Update();
   RequestFrameIfShown();
}


void
KVRHostCursor_OnWindowEvent(const SWBWindowInfo *window, uint32 mask)
{
   (void)window;
   InputLock lock;

   if (hc.enabled && (mask & WINDOW_EVENTS_OF_INTEREST) != 0) {
      hc.dirty = 1;
      Update();
   }
}
