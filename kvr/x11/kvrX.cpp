/*
 * kvrX.cpp --
 *
 *    The X11 main module of the display process: the X layer's start and
 *    stop, the console display with its server information, the
 *    scheduling of the X event pump, serial marks around grabs and warps,
 *    pointer queries, host-key injection, the root window's user time and
 *    host cursors.
 */

#include <string.h>
#include <time.h>

#include "hidKeymap.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrGrab.h"
#include "kvrHWinMux.h"
#include "kvrX.h"
#include "kvrXInt.h"
#include "kvrXServices.h"
#include "kvrXlib.h"
#include "log.h"
#include "pollLoop.h"
#include "rasterCursor.h"
#include "userlock.h"
#include "x11Backend.h"
#include "xConnection.h"
#include "xInfo.h"
#include "xkeymap.h"

KVRXState kvrX;

namespace {

/* The one-shot run of the pump. */
constexpr PollClassSet KVRX_POLL_CLASS = 1;
constexpr uint32 KVRX_POLL_FLAGS = POLL_FLAG_SHORTCUT | POLL_FLAG_OWNER;
constexpr time_t KVRX_USER_TIME_INTERVAL = 4;

/* Once per process. */
Bool noXKBHinted;
Bool noXKBorXTESTHinted;
Bool argbUnsupportedLogged;

} // namespace


void
KVRX_Log(uint32 level, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   Log_LevelV(KVRXLogLevelWord(level), fmt, args);
   va_end(args);
}


void
KVRX_Warning(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   Log_LevelV(LOG_LEVEL_WORD(LOG_MODULE_KVR, LOG_LEVEL_WARNING), fmt, args);
   va_end(args);
}


Bool
KVRX_Init(void)
{
   KVRXlib_Init();
   XConnection_Init();
   return TRUE;
}


void
KVRX_Exit(void)
{
   XConnection_Exit();
   KVRXlib_Exit();
}


void
KVRX_EarlyPowerOn(void)
{
}


void
KVRX_PowerOn(void)
{
   XConnBuildXServerPropString();
   X11Backend_Init();
}


void
KVRX_PowerOff(void)
{
   X11Backend_Exit();
}


int
KVRX_OpenConsoleDisplay(void)
{
   if (!XInfo_Open()) {
      return 0;
   }
   kvrX.selectionWindowId = ~0u;
   kvrX.selectionHostWindow = 0;
   kvrX.eventsScheduled = FALSE;
   kvrX.pointerGrabSerial = 0;
   kvrX.pointerUngrabSerial = 0;
   kvrX.keyboardGrabSerial = 0;
   kvrX.keyboardUngrabSerial = 0;

   if (!xinfo.xkbPresent) {
      if (xinfo.xtestPresent) {
         if (!noXKBHinted) {
            noXKBHinted = TRUE;
            KVRMsg_Hint(0, 0, "@&!*@*@(msg.kvr.config.xinfo.noXKB)The X server does not "
                              "support the XKEYBOARD extension. The keyboard indicator lights "
                              "will not work correctly without this feature.\n");
         }
      } else if (!noXKBorXTESTHinted) {
         noXKBorXTESTHinted = TRUE;
         KVRMsg_Hint(0, 0, "@&!*@*@(msg.kvr.config.xinfo.noXKBorXTEST)The X server supports "
                           "neither the XKEYBOARD nor the XTEST extension. Virtual mouse and "
                           "keyboard emulation requires at least one of these to run "
                           "properly.\nYou can change the X server configuration or the X "
                           "server itself. If you build an X server, enable one or both of "
                           "these extensions.\n");
      }
   }
   return KVRXlib_XKeymapPowerOn(xinfo.treatAsXOrg, xinfo.local, xinfo.display);
}


void
KVRX_CloseConsoleDisplay(void)
{
   XInfo_Close();
}


void
KVRX_CheckEvents(Bool flush)
{
   kvrXlibWrap::Lock();
   Display *display = XConnection_GetConsoleDisplay();
   if (display != NULL) {
      if (flush) {
         KVRXlib_XFlush(display);
      }
      if (!kvrX.eventsScheduled && KVRXlib_XEventsQueued(display, QueuedAlready) > 0) {
         kvrX.eventsScheduled = TRUE;
         if (Poll_AddCallback(KVRX_POLL_CLASS, KVRX_POLL_FLAGS, KVRX_HandleQueuedEvents, NULL,
                              POLL_REALTIME, 0, NULL) != POLL_OK) {
            kvrX.eventsScheduled = FALSE;
         }
      }
   }
   KVRXlib_Unlock();
}


void
KVRX_HandleQueuedEvents(void *clientData)
{
   (void)clientData;
   kvrX.eventsScheduled = FALSE;
   KVRX_HandleConnectionEvents();
}


void
KVRX_HandleConnectionEvents(void)
{
   MXUser_AcquireExclLock(kvrLocks.kvrHostEventsLock);
   KVRLock_Acquire();
   KVRX_ProcessEvents();
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   MXUser_ReleaseExclLock(kvrLocks.kvrHostEventsLock);
}


void
KVRX_ProcessEvents(void)
{
   Display *display = XConnection_GetConsoleDisplay();

   if (display != NULL) {
      /* With XCB the flush also reads what the server has sent. */
      KVRXlib_XFlush(display);
   }
   while ((display = XConnection_GetConsoleDisplay()) != NULL &&
          KVRXlib_XEventsQueued(display, QueuedAlready) > 0) {
      XEvent event;
      KVRXlib_XNextEvent(display, &event);
      KVRXDispatchEvent(display, &event);
   }
   KVRX_CheckEvents(TRUE);
}


uint64
KVRX_MarkSerial(void)
{
   Display *display = XConnection_GetConsoleDisplay();
   if (display == NULL) {
      return 0;
   }

   KVRXlib_LockDisplay(display);
   uint64 serial = NextRequest(display);
   KVRXlib_XNoOp(display);
   KVRXlib_XFlush(display);
   if (NextRequest(display) <= serial && !kvrX.serialWarned) {
      kvrX.serialWarned = TRUE;
      KVRX_Log(0, "KVR X: Failed to increment X11 serial.\n");
   }
   KVRXlib_UnlockDisplay(display);
   return serial;
}


void
KVRX_SetPointerGrabSerial(uint64 serial)
{
   kvrX.pointerGrabSerial = serial;
}


void
KVRX_SetPointerUngrabSerial(uint64 serial)
{
   kvrX.pointerUngrabSerial = serial;
}


void
KVRX_SetKeyboardGrabSerial(uint64 serial)
{
   kvrX.keyboardGrabSerial = serial;
}


void
KVRX_SetKeyboardUngrabSerial(uint64 serial)
{
   kvrX.keyboardUngrabSerial = serial;
}


uint64
KVRX_GetPointerUngrabSerial(void)
{
   return kvrX.pointerUngrabSerial;
}


void
KVRX_QueryPointer(Point *point)
{
   Display *display = XConnection_GetConsoleDisplay();
   Window root = None;
   Window child = None;
   int rootX = 0;
   int rootY = 0;
   int winX = 0;
   int winY = 0;
   unsigned int mask = 0;

   if (display != NULL) {
      KVRXlib_XQueryPointer(display, xinfo.root, &root, &child, &rootX, &rootY, &winX, &winY,
                            &mask);
   }
   point->x = rootX;
   point->y = rootY;
}


Bool
KVRX_IsPointerOverWindow(void *unused, uint32 windowId)
{
   (void)unused;
   uint64 hostWindow = 0;
   Display *display = XConnection_GetConsoleDisplay();

   if (display == NULL || !KVRGamingMouse_IsAbsoluteMode() ||
       !KVRHWinMux_GetHostWindow(windowId, &hostWindow, NULL) || hostWindow == 0) {
      return FALSE;
   }
   Window root = None;
   Window child = None;
   int rootX, rootY, winX, winY;
   unsigned int mask;
   KVRXlib_XQueryPointer(display, (Window)hostWindow, &root, &child, &rootX, &rootY, &winX,
                         &winY, &mask);
   return child == None;
}


void
KVRX_SyncDisplays(void)
{
   Display *rendering = XConnection_GetRenderingDisplay();
   Display *console = XConnection_GetConsoleDisplay();

   if (rendering != NULL) {
      KVRXlib_XSync(rendering, False);
   }
   if (console != NULL) {
      KVRXlib_XSync(console, False);
   }
}


void
KVRX_InjectHostKey(uint32 usage, Bool press)
{
   Display *display = XConnection_GetConsoleDisplay();

   if (display == NULL || !xinfo.xtestPresent) {
      return;
   }
   uint16 scancode = HIDKeymap_UsageToScancode(usage);
   kvrXlibWrap::Lock();
   int keycode = XKeymap_ScancodeToKeycode(display, scancode);
   KVRXlib_Unlock();
   /* A key the server has no keycode for cannot be injected. */
   if (keycode < 0) {
      KVRX_Log(3, "KVR X: No keycode for HID usage 0x%x (scan code 0x%x), not injected.\n",
               usage, scancode);
      return;
   }
   KVRXlib_XTestFakeKeyEvent(display, (unsigned int)keycode, press, CurrentTime);
}


void
KVRX_UpdateUserTime(void)
{
   Display *display = XConnection_GetConsoleDisplay();
   time_t now = time(NULL);

   if (display == NULL || now - xinfo.lastUserTime <= KVRX_USER_TIME_INTERVAL) {
      return;
   }
   Atom atom = KVRXlib_XInternAtom(display, "_NET_WM_USER_TIME", False);
   long value = (long)now;
   KVRXlib_XChangeProperty(display, xinfo.root, atom, XA_CARDINAL, 32, PropModeReplace,
                           (unsigned char *)&value, 1);
   xinfo.lastUserTime = now;
}


void
KVRX_FakeUserActivity(void)
{
   KVRLock_Acquire();
   Display *display = XConnection_GetConsoleDisplay();
   if (display != NULL && KVR_IsConsoleGrabbed() && xinfo.xtestPresent &&
       kvrConfig.kvr_x_fakeUserActivityWhileGrabbed) {
      KVRXlib_XTestFakeRelativeMotionEvent(display, 0, 0, CurrentTime);
   }
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


Bool
KVRX_SupportsARGBCursor(void)
{
   Display *display = XConnection_GetConsoleDisplay();
   return kvrConfig.kvr_skipARGBCursorCheck ||
          (display != NULL && KVRXlib_XcursorSupportsARGB(display));
}


namespace {

Cursor
KVRXCreateARGBCursor(Display *display, const RasterCursorImage *image)
{
   XcursorImage *xc = KVRXlib_XcursorImageCreate((int)image->width, (int)image->height);
   if (xc == NULL) {
      return None;
   }
   xc->xhot = image->hotX;
   xc->yhot = image->hotY;
   if (image->alpha.pixels != NULL) {
      memcpy(xc->pixels, image->alpha.pixels, (size_t)image->width * image->height * 4);
   }
   Cursor cursor = KVRXlib_XcursorImageLoadCursor(display, xc);
   KVRXlib_XcursorImageDestroy(xc);
   return cursor;
}

} // namespace


Bool
KVRX_SetHostCursor(const RasterCursorImage *image)
{
   Display *display = XConnection_GetConsoleDisplay();

   if (!KVRHWinMux_IsHostConnected() || display == NULL) {
      return FALSE;
   }
   if (image != NULL && image->type == RASTER_CURSOR_MASK && kvrConfig.kvr_noColorHostCursor) {
      KVRX_Log(5, "KVR: Color Cursor unsupported.\n");
      return FALSE;
   }
   if (!KVRX_SupportsARGBCursor()) {
      if (!argbUnsupportedLogged) {
         argbUnsupportedLogged = TRUE;
         KVRX_Log(0, "KVR: XCursor not supported. Not using Host Cursor mode.\n");
      }
      return FALSE;
   }
   if (image == NULL) {
      KVRX_DefineCursor(None);
      return TRUE;
   }
   if (image->type != RASTER_CURSOR_ALPHA) {
      KVRX_Log(3, "KVR: Unknown cursor format.\n");
      return FALSE;
   }
   int32 maxSize = kvrConfig.kvr_maxHostCursorSize;
   if ((int64)image->width > maxSize || (int64)image->height > maxSize) {
      KVRX_Log(3, "KVR: Cursor image is too large for host.\n");
      return FALSE;
   }
   Cursor cursor = KVRXCreateARGBCursor(display, image);
   if (cursor == None) {
      KVRX_Log(3, "KVR: Failed to create X cursor.\n");
      return FALSE;
   }
   KVRX_DefineCursor(cursor);
   return TRUE;
}


void
KVRX_DefineCursor(unsigned long cursor)
{
   Display *display = XConnection_GetConsoleDisplay();
   if (display == NULL) {
      return;
   }

   /* The host mouse makes the current cursor current again: it is not freed then. */
   if (xinfo.currentCursor != None && xinfo.currentCursor != xinfo.invisibleCursor &&
       xinfo.currentCursor != cursor) {
      KVRXlib_XFreeCursor(display, xinfo.currentCursor);
   }
   if (cursor != None) {
      xinfo.currentCursor = cursor;
   } else {
      xinfo.currentCursor = kvrConfig.kvr_showCursor ? None : xinfo.invisibleCursor;
   }

   if (KVR_IsConsoleGrabbed() && kvrConfig.kvr_enableGrabbingInput) {
      KVRXlib_XChangeActivePointerGrab(display,
                                       ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                       xinfo.currentCursor, CurrentTime);
   } else {
      KVRXDefineCursorOnWindows(display, xinfo.currentCursor);
   }
   KVRXlib_XFlush(display);
}
