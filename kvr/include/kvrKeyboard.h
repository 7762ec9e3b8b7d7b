/*
 * kvrKeyboard.h --
 *
 *    The keyboard device of the input pipeline. It owns input source 0,
 *    turns the host keyboard's scan codes into postings, generates the
 *    guest's key repeat, can hold back the release of a GUI key, injects
 *    text and key strokes, and passes the grab engine's grab, ungrab and
 *    LED requests to the host keyboard. Core thread.
 *
 *    Locks: kvrKeyboardLock (1992) guards the host keyboard and the grab;
 *    kvrKeyboardSourceLock (1998) guards the source, the repeat and the
 *    delayed release.
 */

#ifndef KVR_KEYBOARD_H
#define KVR_KEYBOARD_H

#include "kvrInputState.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The host keyboard's operations, in slot order. */
typedef struct KVRKeyboardBackendOps {
   Bool (*powerOn)(void);
   void (*powerOff)(void);
   Bool (*grab)(void);
   void (*ungrab)(Bool inLock);
   void (*setLEDs)(uint32 leds);     /* 0x1 Scroll, 0x2 Num, 0x4 Caps Lock */
} KVRKeyboardBackendOps;

/* Lifecycle; power-on fails when the host keyboard does. */
Bool KVRKeyboard_PowerOn(void);
void KVRKeyboard_PowerOff(void);

/* Grab and ungrab through the host keyboard; FALSE without one. */
Bool KVRKeyboard_Grab(void);
void KVRKeyboard_Ungrab(Bool release);
/* Shows the guest LEDs (0x1 Scroll, 0x2 Num, 0x4 Caps Lock) on the host. */
void KVRKeyboard_SetLEDs(uint32 leds);

/* kvrKeyboardLock, for the host keyboard's ungrab. */
void KVRKeyboard_Lock(void);
void KVRKeyboard_Unlock(void);
Bool KVRKeyboard_IsLocked(void);

/* A key change of the host keyboard, as a PC scan code or as a HID key. */
void KVRKeyboard_HandleScancode(uint32 scanCode, Bool down);
void KVRKeyboard_PostKeyLocked(KVRKey key, Bool down);

/* Releases every key; the ungrab form marks the state so that delayed modifiers go. */
void KVRKeyboard_ReleaseAllKeys(void);
void KVRKeyboard_ReleaseAllKeysForUngrab(void);

/*
 * Types one key with exactly the given modifiers (a modifier byte) held,
 * whatever the user holds, then releases everything it pressed.
 */
void KVRKeyboard_SendKeyWithModifiers(KVRKey key, uint8 modifiers, uint32 flags);
/*
 * Types an ASCII text on the US layout. FALSE, with nothing sent, when a
 * character has no key.
 */
Bool KVRKeyboard_SendText(const char *text);

/*
 * A key event over a window while input is not grabbed: with the
 * grab-on-key-press preference, a key that is not a modifier or lock key
 * is delivered and grabs. modifiers: 0x1 Control, 0x2 Shift, 0x4 Alt,
 * 0x8 GUI, as the host reports them.
 */
void KVRKeyboard_GrabOnKeyPress(uint32 windowId, KVRKey key, Bool down, uint8 modifiers);

/* The host's lock states at a grab (LED bits as above), synced to the guest as configured. */
void KVRKeyboard_SyncLocksAtGrab(uint32 hostLEDs);


/* The X11 host keyboard, which the X layer provides. */
const KVRKeyboardBackendOps *X11Keyboard_GetOps(void);

#ifdef __cplusplus
}
#endif

#endif /* KVR_KEYBOARD_H */
