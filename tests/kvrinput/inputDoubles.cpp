/*
 * inputDoubles.cpp --
 *
 *    The recording stand-ins of inputDoubles.h.
 */

#include "inputDoubles.h"
#include "fakeCore.h"
#include "kvrBackdoorPtr.h"
#include "kvrKeyboard.h"
#include "kvrMouse.h"
#include "kvrX.h"
#include "swb.h"

InputDoubles inputDoubles;

void
InputDoubles_Reset(void)
{
   inputDoubles = InputDoubles();
}


namespace {

Bool
KeyboardPowerOn(void)
{
   FakeCore_Record("X11KeyboardPowerOn()");
   return inputDoubles.hostPowerOn;
}

void KeyboardPowerOff(void) { FakeCore_Record("X11KeyboardPowerOff()"); }

Bool
KeyboardGrab(void)
{
   FakeCore_Record("X11KeyboardGrab()");
   return inputDoubles.hostGrab;
}

void KeyboardUngrab(Bool inLock) { FakeCore_Record("X11KeyboardUngrab(%d)", inLock); }
void KeyboardSetLEDs(uint32 leds) { FakeCore_Record("X11KeyboardSetLEDs(0x%x)", leds); }

const KVRKeyboardBackendOps keyboardOps = {
   KeyboardPowerOn, KeyboardPowerOff, KeyboardGrab, KeyboardUngrab, KeyboardSetLEDs,
};


Bool
MousePowerOn(void)
{
   FakeCore_Record("X11MousePowerOn()");
   return inputDoubles.hostPowerOn;
}

void MousePowerOff(void) { FakeCore_Record("X11MousePowerOff()"); }

Bool
MouseGrab(Bool absolute)
{
   FakeCore_Record("X11MouseGrab(%d)", absolute);
   return inputDoubles.hostGrab;
}

void MouseUngrab(Bool inLock) { FakeCore_Record("X11MouseUngrab(%d)", inLock); }

Bool
MouseUseAbsoluteMode(Bool absolute)
{
   FakeCore_Record("X11MouseUseAbsoluteMode(%d)", absolute);
   return inputDoubles.hostUseAbsoluteMode;
}

const KVRMouseBackendOps mouseOps = {
   MousePowerOn, MousePowerOff, MouseGrab, MouseUngrab, MouseUseAbsoluteMode,
};

} // namespace


const KVRKeyboardBackendOps *
X11Keyboard_GetOps(void)
{
   return &keyboardOps;
}


const KVRMouseBackendOps *
X11Mouse_GetOps(void)
{
   return &mouseOps;
}


Bool
KVRGamingMouse_IsAbsoluteMode(void)
{
   return inputDoubles.gamingMouseAbsolute;
}


void
KVRCursorPosition_ClearGrabWindow(void)
{
   FakeCore_Record("KVRCursorPosition_ClearGrabWindow()");
}


void
KVRCursorPosition_SetAbsolutePointer(const KVRAbsPointerPosition *position, Bool count)
{
   FakeCore_Record("KVRCursorPosition_SetAbsolutePointer((%d,%d),%llu,%d)", position->point.x,
                   position->point.y, (unsigned long long)position->timeUS, count);
}


void
KVRX_SyncDisplays(void)
{
   FakeCore_Record("KVRX_SyncDisplays()");
}


void
KVRX_ProcessEvents(void)
{
   FakeCore_Record("KVRX_ProcessEvents()");
   if (inputDoubles.processEvents) {
      inputDoubles.processEvents();
   }
}


/* A window 7 whose destination point (x, y) shows desktop point (x + 1000, y + 2000). */
Bool
SWB_WindowToDesktopPoint(uint32 windowId, const Point *point, Point *out)
{
   FakeCore_Record("SWB_WindowToDesktopPoint(%u,(%d,%d))", windowId, point->x, point->y);
   if (windowId != 7) {
      return FALSE;
   }
   *out = { point->x + 1000, point->y + 2000 };
   return TRUE;
}


/* Screen 1, at (100, 200) on the desktop, is the only one defined. */
Bool
SWBScreen_GetInfo(uint32 id, SWBScreenInfo *out)
{
   if (id != 1) {
      return FALSE;
   }
   *out = {};
   out->id = 1;
   out->width = 640;
   out->height = 480;
   out->x = 100;
   out->y = 200;
   out->defined = 1;
   return TRUE;
}


void
SWBScreen_ToDesktopPoint(const SWBScreenInfo *screen, const Point *in, Point *out)
{
   *out = { in->x + screen->x, in->y + screen->y };
}
