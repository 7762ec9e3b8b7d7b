/*
 * x11Mouse.cpp --
 *
 *    The X11 host mouse. In absolute mode pointer events give window
 *    positions; in relative mode the pointer is held inside the grab
 *    window by warping it back to the window's centre whenever it nears an
 *    edge, and events give motion. Pointer acceleration is switched off
 *    for a relative grab and put back afterwards.
 */

#include <stdarg.h>

#include "kvr.h"
#include "kvrConfig.h"
#include "kvrCursorPosition.h"
#include "kvrGrab.h"
#include "kvrHWinMux.h"
#include "kvrInputState.h"
#include "kvrMouse.h"
#include "kvrX.h"
#include "kvrXInt.h"
#include "kvrXlib.h"
#include "swb.h"
#include "x11Devices.h"
#include "xConnection.h"
#include "xInfo.h"

namespace {

struct X11MouseState {
   Bool poweredOn;
   Bool grabbed;
   Bool absolute;
   Bool confined;
   uint32 grabWindowId;
   Bool warpPending;
   uint32 warpSerial;
   int32 warpX, warpY;
   int32 lastX, lastY;
   Bool firstEvent;
   Bool accelSaved;
   int accelNumerator, accelDenominator, accelThreshold;
   uint32 buttonMask;      /* bit n: X button n held (buttons 1 to 31) */
   Cursor grabCursor;
};

X11MouseState mouse;

/* X buttons 4 to 7 are the wheels: they do not count as held buttons. */
constexpr uint32 WHEEL_BUTTONS = 0xF0;

void X11MouseLog(uint32 level, const char *fmt, ...) PRINTF_LIKE(2, 3);

void
X11MouseLog(uint32 level, const char *fmt, ...)
{
   char text[256];
   va_list args;

   va_start(args, fmt);
   vsnprintf(text, sizeof text, fmt, args);
   va_end(args);
   Log_Level(KVRXModuleLogLevelWord(LOG_MODULE_KVR_MOUSE, level), "KVR X11Mouse: %s\n", text);
}


Cursor
ChooseGrabCursor(void)
{
   if (kvrConfig.kvr_showCursor) {
      return None;
   }
   return KVRX_SupportsARGBCursor() ? xinfo.currentCursor : xinfo.invisibleCursor;
}


bool
HeldButtonsBesidesWheels(void)
{
   return (mouse.buttonMask & ~WHEEL_BUTTONS) != 0;
}


/* The presentation window of an SWB window, or None. */
Window
PresentationWindow(uint32 windowId)
{
   uint64 drawable = 0;

   if (!KVRHWinMux_GetHostWindow(windowId, NULL, &drawable)) {
      return None;
   }
   return (Window)drawable;
}


/* Grabs the host pointer for the current mode; the X status. */
int
GrabPointer(void)
{
   Display *display = XConnection_GetConsoleDisplay();
   if (display == NULL) {
      return GrabNotViewable;
   }
   Cursor cursor = ChooseGrabCursor();
   uint32 windowId = KVRCursorPosition_GetCurrentWindow();
   Window grabWindow;
   Window confineTo = None;

   if (mouse.absolute) {
      grabWindow = xinfo.root;
      if (SWBWindow_IsOnlyInGroup(windowId) &&
          KVRCursorPosition_ShouldConfine(HeldButtonsBesidesWheels())) {
         confineTo = PresentationWindow(windowId);
      }
   } else {
      mouse.grabWindowId = windowId;
      grabWindow = PresentationWindow(windowId);
      confineTo = grabWindow;
      if (grabWindow == None) {
         /* Nothing to hold the pointer in: a grab on no window is not viewable. */
         return GrabNotViewable;
      }
   }
   mouse.grabCursor = cursor;
   int status = KVRXlib_XGrabPointer(display, grabWindow, False,
                                     ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                     GrabModeAsync, GrabModeAsync, confineTo, cursor,
                                     CurrentTime);
   mouse.confined = confineTo != None;
   return status;
}


void
RestoreAcceleration(Display *display)
{
   if (kvrConfig.kvr_resetHostOnUngrab) {
      mouse.accelNumerator = 2;
      mouse.accelDenominator = 1;
      mouse.accelThreshold = 4;
      mouse.accelSaved = TRUE;
   }
   if (!mouse.accelSaved) {
      return;
   }
   KVRXlib_XChangePointerControl(display, True, True, mouse.accelNumerator,
                                 mouse.accelDenominator, mouse.accelThreshold);
   mouse.accelSaved = FALSE;
}


Bool
X11MousePowerOn(void)
{
   X11MouseLog(1, "X11MousePowerOn");
   mouse = X11MouseState();
   mouse.poweredOn = TRUE;
   return TRUE;
}


void
X11MousePowerOff(void)
{
   X11MouseLog(1, "X11MousePowerOff");
   mouse.poweredOn = FALSE;
}


Bool
X11MouseUseAbsoluteMode(Bool absolute)
{
   Display *display = XConnection_GetConsoleDisplay();

   mouse.absolute = absolute;
   if (kvrConfig.kvr_enableGrabbingInput) {
      int status = GrabPointer();
      if (status != GrabSuccess) {
         const char *why = status == AlreadyGrabbed    ? " Pointer already grabbed"
                           : status == GrabNotViewable ? " GrabNotViewable"
                                                       : "";
         X11MouseLog(0, "Pointer grab failed: (%d)%s", status, why);
         return FALSE;
      }
      if (!absolute) {
         if (!mouse.accelSaved) {
            KVRXlib_XGetPointerControl(display, &mouse.accelNumerator,
                                       &mouse.accelDenominator, &mouse.accelThreshold);
            mouse.accelSaved = TRUE;
         }
         KVRXlib_XChangePointerControl(display, True, True, 1, 1, 1000);
      } else {
         RestoreAcceleration(display);
      }
      mouse.firstEvent = TRUE;
   } else {
      KVRX_DefineCursor(ChooseGrabCursor());
   }
   KVRX_SetPointerGrabSerial(KVRX_MarkSerial());
   return TRUE;
}


Bool
X11MouseGrab(Bool absolute)
{
   X11MouseLog(2, "X11MouseGrab");
   mouse.buttonMask = 0;
   mouse.grabbed = X11MouseUseAbsoluteMode(absolute);
   return mouse.grabbed;
}


void
X11MouseUngrab(Bool inLock)
{
   X11MouseLog(2, "X11MouseUngrab");
   X11DeviceUngrabLock lock(inLock, KVRMouse_IsLocked, KVRMouse_Lock, KVRMouse_Unlock);
   kvrXlibWrap::Lock();
   Display *display = XConnection_GetConsoleDisplay();
   if (display != NULL) {
      if (kvrConfig.kvr_enableGrabbingInput) {
         RestoreAcceleration(display);
         KVRXlib_XUngrabPointer(display, CurrentTime);
      }
      KVRX_SetPointerUngrabSerial(KVRX_MarkSerial());
      KVRXlib_XFlush(display);
   } else {
      X11MouseLog(0, "consoleDisplay is missing during ungrab!");
   }
   KVRXlib_Unlock();
   mouse.warpPending = FALSE;
   mouse.grabbed = FALSE;
}


const KVRMouseBackendOps x11MouseOps = {
   X11MousePowerOn, X11MousePowerOff, X11MouseGrab, X11MouseUngrab, X11MouseUseAbsoluteMode,
};


/* A tenth off each side of a side longer than zero. */
Rect
InnerRect(const Rect &r)
{
   Rect inner = r;
   int32 w = r.right - r.left;
   int32 h = r.bottom - r.top;

   if (w > 0) {
      inner.left += w / 10;
      inner.right -= w / 10;
   }
   if (h > 0) {
      inner.top += h / 10;
      inner.bottom -= h / 10;
   }
   return inner;
}


/* Relative mode: the motion since the last event, warping back toward the centre. */
void
RelativeMotion(const KVRXPointerRecord &rec, int32 *dx, int32 *dy)
{
   if (mouse.warpPending && (uint32)rec.serial >= mouse.warpSerial) {
      mouse.warpPending = FALSE;
      mouse.lastX = mouse.warpX;
      mouse.lastY = mouse.warpY;
   }
   SWBWindowInfo info;
   if (SWBWindow_GetInfo(mouse.grabWindowId, &info)) {
      Rect inner = InnerRect(info.destRect);
      bool inside = rec.x >= inner.left && rec.x < inner.right && rec.y >= inner.top &&
                    rec.y < inner.bottom;
      if (!inside && !mouse.warpPending) {
         mouse.warpPending = TRUE;
         mouse.warpX = (inner.left + inner.right) / 2;
         mouse.warpY = (inner.top + inner.bottom) / 2;
         Window window = PresentationWindow(mouse.grabWindowId);
         Display *display = XConnection_GetConsoleDisplay();
         if (window != None && display != NULL) {
            KVRXlib_LockDisplay(display);
            mouse.warpSerial = (uint32)NextRequest(display);
            KVRXlib_XWarpPointer(display, None, window, 0, 0, 0, 0, mouse.warpX, mouse.warpY);
            KVRXlib_UnlockDisplay(display);
         }
      }
   }
   if (mouse.firstEvent) {
      *dx = 0;
      *dy = 0;
      mouse.firstEvent = FALSE;
   } else {
      *dx = rec.x - mouse.lastX;
      *dy = rec.y - mouse.lastY;
   }
   mouse.lastX = rec.x;
   mouse.lastY = rec.y;
}


bool
Held(uint32 button)
{
   return (mouse.buttonMask & (1u << button)) != 0;
}


/* The pipeline's button bits: left, right, middle, then X buttons 8 and above. */
uint16
ButtonBits(void)
{
   uint32 bits = (Held(1) ? 0x1 : 0) | (Held(3) ? 0x2 : 0) | (Held(2) ? 0x4 : 0);

   for (uint32 n = 8; n < 21; n++) {
      if (Held(n)) {
         bits |= 1u << (n - 5);
      }
   }
   return (uint16)bits;
}

} // namespace


const KVRMouseBackendOps *
X11Mouse_GetOps(void)
{
   return &x11MouseOps;
}


void
KVRXConvertPointerEvent(const XEvent *event, KVRXPointerRecord *out)
{
   bool window = kvrConfig.kvr_enableGrabbingInput;

   out->serial = event->xany.serial;
   out->button = 0;
   switch (event->type) {
   case ButtonPress:
   case ButtonRelease:
      out->kind = event->type == ButtonPress ? X11_POINTER_PRESS : X11_POINTER_RELEASE;
      out->button = event->xbutton.button;
      out->x = window ? event->xbutton.x : event->xbutton.x_root;
      out->y = window ? event->xbutton.y : event->xbutton.y_root;
      break;
   case MotionNotify:
      out->kind = X11_POINTER_MOTION;
      out->x = window ? event->xmotion.x : event->xmotion.x_root;
      out->y = window ? event->xmotion.y : event->xmotion.y_root;
      break;
   case LeaveNotify:
      out->kind = X11_POINTER_LEAVE;
      out->x = event->xcrossing.x_root;
      out->y = event->xcrossing.y_root;
      break;
   default:
      NOT_REACHED();
   }
}


void
X11Mouse_HandleEvent(XEvent *event)
{
   if (!mouse.poweredOn || !mouse.grabbed || !KVR_IsConsoleGrabbed()) {
      return;
   }
   KVRXPointerRecord rec;
   KVRXConvertPointerEvent(event, &rec);
   if (kvrConfig.kvr_enableGrabbingInput && rec.kind == X11_POINTER_LEAVE) {
      return;
   }

   int32 x = rec.x;
   int32 y = rec.y;
   if (!mouse.absolute) {
      RelativeMotion(rec, &x, &y);
   }
   /* Buttons beyond 31 (the server may number up to 255) are not tracked. */
   if (rec.button > 0 && rec.button < 32) {
      if (rec.kind == X11_POINTER_PRESS) {
         mouse.buttonMask |= 1u << rec.button;
      } else if (rec.kind == X11_POINTER_RELEASE) {
         mouse.buttonMask &= ~(1u << rec.button);
      }
   }

   KVRPointerEvent e;
   KVRInput_InitPointerEvent(&e);
   e.absolute = mouse.absolute ? 1 : 0;
   e.x = x;
   e.y = y;
   e.wheel = Held(4) ? 1 : Held(5) ? -1 : 0;
   e.hWheel = Held(6) ? -1 : Held(7) ? 1 : 0;
   e.buttons = ButtonBits();
   KVRMouse_HandleEvent(&e);
   KVRX_UpdateUserTime();

   if (kvrConfig.kvr_enableGrabbingInput &&
       (bool)KVRCursorPosition_ShouldConfine(HeldButtonsBesidesWheels()) !=
          (bool)mouse.confined) {
      int status = GrabPointer();
      if (status != GrabSuccess) {
         X11MouseLog(0, "Failed to grab pointer, error %d", status);
      }
   }
}


void
X11MouseResetGrab(void)
{
   if (!mouse.poweredOn) {
      return;
   }
   KVRMouse_Lock();
   bool failed = mouse.grabbed && !X11MouseUseAbsoluteMode(mouse.absolute);
   KVRMouse_Unlock();
   if (failed) {
      X11MouseLog(0, "Failed to reset mouse grab (absolute=%d)", mouse.absolute);
      KVR_ResetGrab();
   }
}
