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
#include "rasterCursor.h"
#include "swbListeners.h"

InputDoubles inputDoubles;

void
InputDoubles_Reset(void)
{
   // Assigning a fresh object restores each answer and drops a processEvents hook left by an
   // earlier test.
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

// The entries are matched by position, so their order must follow the members of
// KVRKeyboardBackendOps. Each function records its name with an X11 prefix, which tells it apart
// from the input layer's own calls.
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
   // The table is static: the caller gets a pointer that stays valid and must not free it.
   return &keyboardOps;
}


const KVRMouseBackendOps *
X11Mouse_GetOps(void)
{
   return &mouseOps;
}


void
KVRX_SyncDisplays(void)
{
   FakeCore_Record("KVRX_SyncDisplays()");
}


void
KVRX_ProcessEvents(void)
{
   // Recorded before the hook runs, so whatever the hook causes to be recorded comes after this
   // entry, as events follow the call that reads them.
   FakeCore_Record("KVRX_ProcessEvents()");
   if (inputDoubles.processEvents) {
      inputDoubles.processEvents();
   }
}




uint64
KVRX_WarpPointer(uint32 windowId, const Point *point)
{
   FakeCore_Record("KVRX_WarpPointer(%u,(%d,%d))", windowId, point->x, point->y);
   return 1;
}


Bool
KVRX_IsPointerOverWindow(void *, uint32 windowId)
{
   // The answer is set for all windows alike, except that KVR_INPUT_NONE never counts as having
   // the pointer over it.
   return inputDoubles.pointerOverWindow && windowId != KVR_INPUT_NONE;
}


/* The window builder's listeners and back-end calls that belong to other modules. */
void KVRHWinMux_OnWindowEvent(SWBWindowInfo *, uint32) {}
void SWBVmdb_SWBManageScreen(const SWBScreenInfo *, uint32) {}
void SWBVmdbLegacyGuestResize(const SWBScreenInfo *, uint32) {}
extern "C" {
void KVRHWinMux_StopBackends(void) {}
void KVRHWinMux_RestartIfWindows(void) {}
void X11MouseResetGrab(void) {}
}

Bool
KVRHWinMux_GetHostWindow(uint32, uint64 *hostWindow, uint64 *drawable)
{
   // Either output may be NULL when the caller does not want it. The ones given are zeroed even
   // though the answer is FALSE, so no stale value is left in them.
   if (hostWindow != NULL) {
      *hostWindow = 0;
   }
   if (drawable != NULL) {
      *drawable = 0;
   }
   return FALSE;
}

Bool KVRHWinMux_Present(SWBWindowInfo *, uint32, Region *) { return TRUE; }


/* Records the image's size, or none; answers as the test set it. */
Bool
KVRX_SetHostCursor(const RasterCursorImage *image)
{
   // A NULL image takes the cursor away. That succeeds whatever hostCursorAccepts says, and the
   // check has to come before the size is read from the image.
   if (image == NULL) {
      FakeCore_Record("KVRX_SetHostCursor(none)");
      return TRUE;
   }
   FakeCore_Record("KVRX_SetHostCursor(%ux%u)", image->width, image->height);
   return inputDoubles.hostCursorAccepts;
}
