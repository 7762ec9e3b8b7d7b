/*
 * kvrXEvents.cpp --
 *
 *    Routing of the console display's events to the grab engine, the
 *    input devices, the window builder and the clipboard, and what the
 *    X main module does per window: cursors on the presentation windows,
 *    warps and window origins.
 */

#include <algorithm>

#include "bitvector.h"
#include "hidKeymap.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrGrab.h"
#include "kvrHWinMux.h"
#include "kvrX.h"
#include "kvrXInt.h"
#include "kvrXInput.h"
#include "kvrXServices.h"
#include "x11Devices.h"
#include "kvrXlib.h"
#include "swb.h"
#include "swbWinComp.h"
#include "xConnection.h"
#include "xInfo.h"

namespace {

constexpr uint32 KVRX_NO_WINDOW = ~0u;

/* The grab requests of the pump. */
constexpr uint32 KVRX_GRAB_CLICK = 1;
constexpr uint32 KVRX_GRAB_MOTION = 2;

/* The window id of an event's window: ~0 for the root and for windows no back end knows. */
uint32
KVRXWindowOf(Window window)
{
   if (window == xinfo.root) {
      return KVRX_NO_WINDOW;
   }
   return KVRHWinMux_FindWindowByHostWindow(window);
}


Bool
KVRXIsRendering(uint32 windowId, SWBWindowInfo *info)
{
   return SWBWindow_GetInfo(windowId, info) && (info->flags & SWB_WINDOW_IS_RENDERING) != 0;
}


bool
KVRXIsPointerEvent(int type)
{
   return type == ButtonPress || type == ButtonRelease || type == MotionNotify ||
          type == LeaveNotify;
}


/* Pointer and key events queued before the last grab or ungrab mark are stale. */
bool
KVRXFilteredBySerial(const XEvent *event)
{
   bool grabbed = KVR_IsConsoleGrabbed();
   uint64 mark;

   if (KVRXIsPointerEvent(event->type)) {
      mark = grabbed ? kvrX.pointerGrabSerial : kvrX.pointerUngrabSerial;
   } else if (event->type == KeyPress || event->type == KeyRelease) {
      mark = grabbed ? kvrX.keyboardGrabSerial : kvrX.keyboardUngrabSerial;
   } else {
      return false;
   }
   if (event->xany.serial < mark) {
      KVRX_Log(5, "KVR EVENT Filtered serial %lu: Queued before %s serial\n",
               event->xany.serial, grabbed ? "grab" : "ungrab");
      return true;
   }
   return false;
}


struct KVRXMotionScan {
   Window window;
   Point point;
};

/*
 * Looks at each queued event in turn: every pointer event moves the
 * point, and only motion on the same window is taken out of the queue.
 * Runs inside Xlib with the display locked, so it makes no X call.
 * Answers Xlib's own Boolean, an int.
 */
int
KVRXMotionPredicate(Display *display, XEvent *event, XPointer arg)
{
   (void)display;
   KVRXMotionScan *scan = (KVRXMotionScan *)arg;

   if (event->type < ButtonPress || event->type > LeaveNotify) {
      return False;
   }
   /* The pointer events share the layout of their leading fields up to x and y. */
   scan->point.x = event->xbutton.x;
   scan->point.y = event->xbutton.y;
   return event->type == MotionNotify && event->xmotion.window == scan->window ? True : False;
}


/* A motion grab request for the newest position of a run of queued motion. */
void
KVRXMotionGrab(Display *display, XEvent *event, uint32 windowId)
{
   KVRXMotionScan scan;
   scan.window = event->xany.window;
   scan.point.x = event->xbutton.x;
   scan.point.y = event->xbutton.y;

   int32 max = kvrConfig.kvr_x_mouseGrabEventCountMax;
   for (int32 i = 0; i < max; i++) {
      XEvent taken;
      if (!KVRXlib_XCheckIfEvent(display, &taken, KVRXMotionPredicate, (XPointer)&scan)) {
         break;
      }
   }
   KVRGrabWithChecks(KVRX_GRAB_MOTION, windowId, &scan.point);
}


uint8
KVRXModifiers(unsigned int state)
{
   uint8 modifiers = 0;
   if (state & ControlMask) {
      modifiers |= 0x1;
   }
   if (state & ShiftMask) {
      modifiers |= 0x2;
   }
   if (state & Mod1Mask) {
      modifiers |= 0x4;
   }
   if (state & Mod4Mask) {
      modifiers |= 0x8;
   }
   return modifiers;
}


void
KVRXInputEvent(Display *display, XEvent *event)
{
   if (KVRXInput_FilterEvent(display, event)) {
      return;
   }
   Window window = event->xany.window;
   uint32 windowId = KVRXWindowOf(window);
   if (window != xinfo.root) {
      SWBWindowInfo info;
      if (windowId == KVRX_NO_WINDOW) {
         return;
      }
      if (!KVRXIsRendering(windowId, &info)) {
         SWBVmdb_SetWindowRendering(windowId);
      }
   }
   if (KVRXFilteredBySerial(event)) {
      return;
   }

   if (KVR_IsConsoleGrabbed() && event->type != EnterNotify) {
      if (KVRXIsPointerEvent(event->type)) {
         X11Mouse_HandleEvent(event);
      } else {
         X11Keyboard_HandleGrabbedKey(&event->xkey);
      }
      return;
   }

   /* The handlers above may have changed the windows. */
   windowId = KVRXWindowOf(window);
   switch (event->type) {
   case KeyPress:
   case KeyRelease: {
      uint16 scancode = KVRXlib_KeycodeToScancode(display, event->xkey.keycode);
      KVRKey usage = HIDKeymap_ScancodeToUsage(scancode & 0xFFFF);
      KVRKeyboard_GrabOnKeyPress(windowId, usage, event->type == KeyPress,
                                 KVRXModifiers(event->xkey.state));
      break;
   }
   case ButtonRelease: {
      Point point = { event->xbutton.x, event->xbutton.y };
      KVRGrabWithChecks(KVRX_GRAB_CLICK, windowId, &point);
      break;
   }
   case MotionNotify:
   case EnterNotify:
      KVRXMotionGrab(display, event, windowId);
      break;
   default:
      break;
   }
}


void
KVRXExposeEvent(const XEvent *event)
{
   Window window;
   Rect exposed;

   if (event->type == Expose) {
      window = event->xexpose.window;
      Rect_SetXYWH(&exposed, event->xexpose.x, event->xexpose.y,
                   (uint32)event->xexpose.width, (uint32)event->xexpose.height);
   } else {
      window = event->xgraphicsexpose.drawable;
      Rect_SetXYWH(&exposed, event->xgraphicsexpose.x, event->xgraphicsexpose.y,
                   (uint32)event->xgraphicsexpose.width, (uint32)event->xgraphicsexpose.height);
   }
   uint32 windowId = KVRXWindowOf(window);
   SWBWindowInfo info;
   if (windowId == KVRX_NO_WINDOW || !SWBWindow_GetInfo(windowId, &info)) {
      return;
   }
   if (!(info.flags & SWB_WINDOW_IS_RENDERING)) {
      SWBVmdb_SetWindowRendering(windowId);
      return;
   }
   Rect bounds = { 0, 0, std::max(0, info.destRect.right - info.destRect.left),
                   std::max(0, info.destRect.bottom - info.destRect.top) };
   Rect damage;
   if (Rect_Intersect(&damage, &exposed, &bounds)) {
      SWBWinComp_DamageWindowRect(&info, &damage);
   }
}


void
KVRXVisibilityEvent(const XEvent *event)
{
   uint32 windowId = KVRXWindowOf(event->xvisibility.window);
   SWBWindowInfo info;
   if (windowId == KVRX_NO_WINDOW || KVRXIsRendering(windowId, &info) ||
       event->xvisibility.state == VisibilityFullyObscured) {
      return;
   }
   SWBVmdb_SetWindowRendering(windowId);
}


void
KVRXMapEvent(Display *display, const XEvent *event)
{
   uint32 windowId = KVRXWindowOf(event->xany.window);
   SWBWindowInfo info;
   if (windowId == KVRX_NO_WINDOW || KVRXIsRendering(windowId, &info)) {
      return;
   }
   XWindowAttributes attributes;
   if (!KVRXlib_XGetWindowAttributes(display, event->xany.window, &attributes) ||
       attributes.map_state != IsViewable || SWB_GetNumWindows() > 1) {
      return;
   }
   SWBVmdb_SetWindowRendering(windowId);
}


void
KVRXWindowEvent(XEvent *event)
{
   Window window = event->xany.window;
   uint32 windowId = KVRXWindowOf(window);
   if (window != xinfo.root && windowId == KVRX_NO_WINDOW) {
      return;
   }

   switch (event->type) {
   case DestroyNotify: {
      if (XConnection_GetConsoleDisplay() == NULL ||
          event->xdestroywindow.window == xinfo.root) {
         return;
      }
      SWBWindow *record = SWBWindow_Get(windowId);
      if (record != NULL) {
         SWBWindow_ScheduleDestroy(record);
      }
      break;
   }
   case PropertyNotify:
      KVRXSelection_HandlePropertyNotify(&event->xproperty);
      break;
   case SelectionNotify:
      KVRXSelection_HandleSelectionNotify(&event->xselection);
      break;
   case SelectionRequest:
      KVRXSelection_HandleSelectionRequest(&event->xselectionrequest);
      break;
   default:
      break;
   }
}

} // namespace


void
KVRXDispatchEvent(Display *display, XEvent *event)
{
   switch (event->type) {
   case KeyPress:
   case KeyRelease:
   case ButtonPress:
   case ButtonRelease:
   case MotionNotify:
   case EnterNotify:
   case LeaveNotify:
      KVRXInputEvent(display, event);
      break;
   case Expose:
   case GraphicsExpose:
      KVRXExposeEvent(event);
      break;
   case VisibilityNotify:
      KVRXVisibilityEvent(event);
      break;
   case MapNotify:
      KVRXMapEvent(display, event);
      break;
   case DestroyNotify:
   case PropertyNotify:
   case SelectionClear:
   case SelectionRequest:
   case SelectionNotify:
      KVRXWindowEvent(event);
      break;
   default:
      break;
   }
}


void
KVRXDefineCursorOnWindows(Display *display, Cursor cursor)
{
   const BitVector *ids = SWBWindow_GetIdSet();
   uint32 id = 0;

   while (ids != NULL && BitVector_FindNextBit(ids, id, TRUE, &id)) {
      SWBWindowInfo info;
      uint64 drawable = 0;
      if (SWBWindow_GetInfo(id, &info) && (info.flags & SWB_WINDOW_ENABLE_MOUSE) &&
          !((info.flags & SWB_WINDOW_ALLOW_KVR_GRAB) && kvrConfig.kvr_enableGrabbingInput) &&
          KVRHWinMux_GetHostWindow(id, NULL, &drawable) && drawable != 0) {
         KVRXlib_XDefineCursor(display, (Window)drawable, cursor);
      }
      id++;
   }
}


uint64
KVRX_WarpPointer(uint32 windowId, const Point *point)
{
   Point host;
   Display *display = XConnection_GetConsoleDisplay();

   if (display == NULL || !SWB_WindowToHostPoint(windowId, point, &host)) {
      return 0;
   }
   KVRXlib_XWarpPointer(display, None, xinfo.root, 0, 0, 0, 0, host.x, host.y);
   kvrX.pointerUngrabSerial = KVRX_MarkSerial();
   return kvrX.pointerUngrabSerial;
}


void
KVRX_GetWindowRootOrigin(const SWBWindowInfo *window, int32 *x, int32 *y)
{
   Display *display = XConnection_GetConsoleDisplay();
   int rootX = 0;
   int rootY = 0;
   Window child = None;

   if (display != NULL) {
      KVRXlib_XTranslateCoordinates(display, (Window)window->hostWindow, xinfo.root, 0, 0,
                                    &rootX, &rootY, &child);
   }
   *x = rootX;
   *y = rootY;
}
