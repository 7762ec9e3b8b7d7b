/*
 * x11Devices.h --
 *
 *    The X11 host mouse and keyboard: the host side of the input
 *    pipeline's mouse and keyboard devices. The devices call them through
 *    their operation records (X11Mouse_GetOps, X11Keyboard_GetOps) to grab
 *    and ungrab the host pointer and keyboard and to show the guest's
 *    LEDs; the event pump hands them the pointer and key events that
 *    arrive while input is grabbed. Core thread.
 */

#ifndef X11_DEVICES_H
#define X11_DEVICES_H

#include "vm_basic_types.h"
#include "xlibHeaders.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Host pointer record kinds. */
#define X11_POINTER_PRESS    2
#define X11_POINTER_RELEASE  3
#define X11_POINTER_MOTION   4
#define X11_POINTER_LEAVE    5

/* A host pointer event as the mouse reads it. */
typedef struct KVRXPointerRecord {
   uint64 serial;
   uint32 button;      /* ButtonPress and ButtonRelease only, else 0 */
   int32 x, y;
   uint32 kind;
} KVRXPointerRecord;

/* Only ButtonPress, ButtonRelease, MotionNotify and LeaveNotify. */
void KVRXConvertPointerEvent(const XEvent *event, KVRXPointerRecord *out);

/* A pointer event while grabbed. */
void X11Mouse_HandleEvent(XEvent *event);
/* After a render back-end switch: grabs the pointer again in its mode. */
void X11MouseResetGrab(void);

/* A key event while grabbed. */
void X11Keyboard_HandleGrabbedKey(XKeyEvent *event);
/* A host keycode to the keyboard device. */
void X11KeyboardKeyEvent(uint32 keycode, Bool press);
/* Shows guest LED bits (0x1 Scroll, 0x2 Num, 0x4 Caps Lock) on the host's LEDs. */
void X11KeyboardShowLEDs(uint32 leds);

#ifdef __cplusplus
}

/*
 * A device lock held for an ungrab: taken unless the caller says it holds
 * it and this thread does.
 */
class X11DeviceUngrabLock {
public:
   X11DeviceUngrabLock(Bool inLock, Bool (*isLocked)(void), void (*lock)(void),
                       void (*unlock)(void))
      : mUnlock(unlock), mTaken(!(inLock && isLocked()))
   {
      if (mTaken) {
         lock();
      }
   }
   ~X11DeviceUngrabLock()
   {
      if (mTaken) {
         mUnlock();
      }
   }
   X11DeviceUngrabLock(const X11DeviceUngrabLock &) = delete;
   X11DeviceUngrabLock &operator=(const X11DeviceUngrabLock &) = delete;

private:
   void (*mUnlock)(void);
   bool mTaken;
};
#endif

#endif /* X11_DEVICES_H */
