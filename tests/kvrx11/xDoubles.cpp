/*
 * xDoubles.cpp --
 *
 *    The recording stand-ins of xDoubles.h.
 */

#include <string.h>

#include "fakeCore.h"
#include "kvrMouse.h"
#include "kvrKeyboard.h"
#include "kvrXServices.h"
#include "xDoubles.h"

XDoubles xDoubles;


void
XDoubles_Reset(void)
{
   xDoubles = XDoubles{};
   XDoubles_RemoveWindows();
}


Bool
KVRXInput_Init(Display *display, Window root, void *libXi)
{
   (void)display;
   FakeCore_Record("KVRXInput_Init(%lu,%d)", (unsigned long)root, libXi != NULL);
   return xDoubles.xinputInit;
}


void
KVRXInput_Exit(Display *display)
{
   (void)display;
   FakeCore_Record("KVRXInput_Exit()");
}


Bool
KVRXInput_FilterEvent(Display *display, XEvent *event)
{
   (void)display;
   FakeCore_Record("KVRXInput_FilterEvent(%d)", event->type);
   return xDoubles.xinputClaims;
}


void
X11Mouse_HandleEvent(XEvent *event)
{
   FakeCore_Record("X11Mouse_HandleEvent(%d,%lu)", event->type, event->xany.serial);
}


void
X11Keyboard_HandleGrabbedKey(XKeyEvent *event)
{
   FakeCore_Record("X11Keyboard_HandleGrabbedKey(%d,%u)", event->type, event->keycode);
}


/*
 * The input pipeline's keyboard device is the real one; the X11 host
 * keyboard it powers on is not built yet, and none is there.
 */
const KVRKeyboardBackendOps *
X11Keyboard_GetOps(void)
{
   return NULL;
}


const KVRMouseBackendOps *
X11Mouse_GetOps(void)
{
   return NULL;
}


char *
KVRVmdb_X11GetDisplay(void)
{
   FakeCore_Record("KVRVmdb_X11GetDisplay()");
   return xDoubles.vmdbDisplay.empty() ? NULL : strdup(xDoubles.vmdbDisplay.c_str());
}


void
SWBVmdb_SetWindowRendering(uint32 windowId)
{
   FakeCore_Record("SWBVmdb_SetWindowRendering(%u)", windowId);
}
