/*
 * kvrXlib.h --
 *
 *    The serialised Xlib layer: every call of the display process into
 *    the X client libraries is made under the recursive Xlib lock
 *    (kvrLocks.kvrXlibLock), and every release of that lock looks whether
 *    Xlib holds queued host events, so that the event pump runs even when
 *    some unrelated call read them from the connection.
 *
 *    Take the lock with MXUser_AcquireRecLock(kvrLocks.kvrXlibLock) and
 *    release it with KVRXlib_Unlock. KVRXlib_<call> wraps the library call
 *    of that name: same arguments, same result, made under the lock.
 *    KVRXlib_<macro> reads a display field under the Xlib lock and the
 *    display's own lock.
 */

#ifndef KVR_XLIB_H
#define KVR_XLIB_H

#include <type_traits>

#include "vm_basic_types.h"
#include "xlibHeaders.h"

/*
 * Set-up at process start, before any display is opened: threads in
 * Xlib, the libraries' handles, the X error handlers. Tear-down at exit.
 */
void KVRXlib_Init(void);
void KVRXlib_Exit(void);

/* FALSE when a thread-safe libX11 without XCB cannot answer LED queries safely. */
Bool KVRXlib_IndicatorQueriesAllowed(void);

/* Releases one level of the Xlib lock, looking for queued host events first. */
void KVRXlib_Unlock(void);

/*
 * The Xlib lock, then the display's own lock, and the reverse: around a
 * sequence of requests that no other thread's request may split.
 */
void KVRXlib_LockDisplay(Display *display);
void KVRXlib_UnlockDisplay(Display *display);

/* The wrappers pass deprecated calls on like the others. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace kvrXlibWrap {

/* Takes kvrXlibLock. */
void Lock(void);

template <auto F> struct Call;

template <typename R, typename... A, R (*F)(A...)>
struct Call<F> {
   static R Under(A... args)
   {
      Lock();
      if constexpr (std::is_void_v<R>) {
         F(args...);
         KVRXlib_Unlock();
      } else {
         R result = F(args...);
         KVRXlib_Unlock();
         return result;
      }
   }

};

} // namespace kvrXlibWrap

/* The one-call wrappers. */
#define KVRXLIB_CALL(name) \
   inline constexpr auto KVRXlib_##name = &kvrXlibWrap::Call<&::name>::Under;
#define KVRXLIB_DEPRECATED(name) KVRXLIB_CALL(name)
#include "kvrXlibCalls.def"

#pragma GCC diagnostic pop

/* The display-field readers. */
#define KVRXLIB_READER(name, type) type KVRXlib_##name(Display *display);
#define KVRXLIB_SCREEN_READER(name, type) type KVRXlib_##name(Display *display, int screen);
#include "kvrXlibReaders.def"

/* Library calls made under both locks like the readers. */
int *KVRXlib_XListDepths(Display *display, int screen, int *count);
long KVRXlib_XMaxRequestSize(Display *display);
long KVRXlib_XExtendedMaxRequestSize(Display *display);
/* Under the Xlib lock and the lock of the screen's display. */
int KVRXlib_ScreenNumberOfScreen(Screen *screen);

/*
 * XkbGetNamedIndicator, or FALSE without a request when the indicator
 * queries are not allowed.
 */
Bool KVRXlib_XkbGetNamedIndicator(Display *display, Atom name, int *index, int *state,
                                  XkbIndicatorMapPtr map, int *real);
/* Destroys an image through its own destroy function, under the lock. */
int KVRXlib_XDestroyImage(XImage *image);

/* The keyboard maps' X functions under the lock. */
uint16 KVRXlib_KeycodeToScancode(Display *display, uint32 keycode);
int KVRXlib_XKeymapPowerOn(Bool isXFree86, Bool isLocal, Display *display);

#endif /* KVR_XLIB_H */
