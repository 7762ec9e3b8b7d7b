/*
 * kvrXlib.cpp --
 *
 *    The serialised Xlib layer's set-up, its lock protocol and the
 *    wrappers that do more than lock, call and release.
 */

#include <dlfcn.h>

#include "kvr.h"
#include "kvrRole.h"
#include "kvrXlib.h"
#include "log.h"
#include "panic.h"
#include "posix.h"
#include "userlock.h"
#include "vm_assert.h"
#include "xInfo.h"
#include "xkeymap.h"

namespace {

struct KVRXlibState {
   Bool threadSafe;
   Bool xcb;
   Bool indicatorQueriesAllowed;
   void *libX11;
   void *libXi;
   /* Guards the host-event check of KVRXlib_Unlock; read under the Xlib lock. */
   Bool inEventCheck;
};

KVRXlibState xlib;

} // namespace


void
kvrXlibWrap::Lock(void)
{
   MXUser_AcquireRecLock(kvrLocks.kvrXlibLock);
}


void
KVRXlib_Init(void)
{
   xlib.xcb = FALSE;
   xlib.libX11 = NULL;
   xlib.libXi = NULL;

   xlib.threadSafe = XInitThreads() != 0;
   Log_Info(xlib.threadSafe ? "KVRXlib: Initialized thread-safe Xlib\n"
                            : "KVRXlib: Failed to initialize thread-safe Xlib\n");

   xlib.libX11 = Posix_Dlopen("libX11.so.6", RTLD_LAZY);
   if (xlib.libX11 == NULL) {
      Panic("KVRXlib: Failed to find libX11.so.6\n");
   }
   xlib.xcb = dlsym(xlib.libX11, "xcb_connect") != NULL;
   if (!xlib.xcb) {
      Log_Info("KVRXlib: XCB symbols not found\n");
   }
   xlib.libXi = Posix_Dlopen("libXi.so.6", RTLD_LAZY);
   if (xlib.libXi == NULL) {
      Log_Info("KVRXlib: Failed to open libXi.so.6\n");
   }
   /*
    * A thread-safe libX11 of its own transport (no XCB) can deadlock in
    * the LED query, so it is not asked.
    */
   xlib.indicatorQueriesAllowed = !(xlib.threadSafe && !xlib.xcb);

   KVRXlib_XSetErrorHandler(XInfo_ErrorHandler);
   KVRXlib_XSetIOErrorHandler(XInfo_IOErrorHandler);
}


void
KVRXlib_Exit(void)
{
   if (xlib.libX11 != NULL) {
      dlclose(xlib.libX11);
      xlib.libX11 = NULL;
   }
   if (xlib.libXi != NULL) {
      dlclose(xlib.libXi);
      xlib.libXi = NULL;
   }
}


Bool
KVRXlib_IndicatorQueriesAllowed(void)
{
   return xlib.indicatorQueriesAllowed;
}


void
KVRXlib_Unlock(void)
{
   /*
    * The check runs on every release while the lock is still held; the
    * releases of the wrapped calls that the check itself makes do not
    * start another.
    */
   if (!xlib.inEventCheck) {
      xlib.inEventCheck = TRUE;
      KVRRole_CheckHostEvents(FALSE);
      xlib.inEventCheck = FALSE;
   }
   MXUser_ReleaseRecLock(kvrLocks.kvrXlibLock);
}


void
KVRXlib_LockDisplay(Display *display)
{
   kvrXlibWrap::Lock();
   XLockDisplay(display);
}


void
KVRXlib_UnlockDisplay(Display *display)
{
   XUnlockDisplay(display);
   KVRXlib_Unlock();
}


#define KVRXLIB_READER(name, type)              \
   type KVRXlib_##name(Display *display)        \
   {                                            \
      KVRXlib_LockDisplay(display);             \
      type value = name(display);               \
      KVRXlib_UnlockDisplay(display);           \
      return value;                             \
   }
#define KVRXLIB_SCREEN_READER(name, type)                  \
   type KVRXlib_##name(Display *display, int screen)       \
   {                                                       \
      KVRXlib_LockDisplay(display);                        \
      type value = name(display, screen);                  \
      KVRXlib_UnlockDisplay(display);                      \
      return value;                                        \
   }
#include "kvrXlibReaders.def"


namespace {

/* A library call on a display, made under both locks like the readers. */
template <auto F, typename... A>
auto
KVRXlibUnderDisplay(Display *display, A... args)
{
   KVRXlib_LockDisplay(display);
   auto result = F(display, args...);
   KVRXlib_UnlockDisplay(display);
   return result;
}

} // namespace


int *
KVRXlib_XListDepths(Display *display, int screen, int *count)
{
   return KVRXlibUnderDisplay<XListDepths>(display, screen, count);
}


long
KVRXlib_XMaxRequestSize(Display *display)
{
   return KVRXlibUnderDisplay<XMaxRequestSize>(display);
}


long
KVRXlib_XExtendedMaxRequestSize(Display *display)
{
   return KVRXlibUnderDisplay<XExtendedMaxRequestSize>(display);
}


int
KVRXlib_ScreenNumberOfScreen(Screen *screen)
{
   Display *display = DisplayOfScreen(screen);

   KVRXlib_LockDisplay(display);
   int number = XScreenNumberOfScreen(screen);
   KVRXlib_UnlockDisplay(display);
   return number;
}


Bool
KVRXlib_XkbGetNamedIndicator(Display *display, Atom name, int *index, int *state,
                             XkbIndicatorMapPtr map, int *real)
{
   Bool found = FALSE;

   kvrXlibWrap::Lock();
   if (xlib.indicatorQueriesAllowed) {
      found = XkbGetNamedIndicator(display, name, index, state, map, real) != False;
   }
   KVRXlib_Unlock();
   return found;
}


int
KVRXlib_XDestroyImage(XImage *image)
{
   kvrXlibWrap::Lock();
   int result = image->f.destroy_image(image);
   KVRXlib_Unlock();
   return result;
}


uint16
KVRXlib_KeycodeToScancode(Display *display, uint32 keycode)
{
   kvrXlibWrap::Lock();
   uint16 scancode = XKeymap_KeycodeToScancode(display, keycode);
   KVRXlib_Unlock();
   return scancode;
}


int
KVRXlib_XKeymapPowerOn(Bool isXFree86, Bool isLocal, Display *display)
{
   kvrXlibWrap::Lock();
   int result = XKeymap_PowerOn(isXFree86, isLocal, display);
   KVRXlib_Unlock();
   return result;
}
