/*
 * x11Keyboard.cpp --
 *
 *    The X11 host keyboard. While input is grabbed the host has no
 *    auto-repeat and an empty modifier map, so that no host shortcut sees
 *    the keys meant for the guest; the modifier keys held at that moment
 *    are released and pressed again through XTEST around each change of
 *    the map, so that the server's idea of what is held stays true. The
 *    host's lock LEDs are saved at the grab, show the guest's while
 *    grabbed, and are put back at the ungrab.
 */

#include <stdarg.h>
#include <string.h>

#include <initializer_list>

#include "kvr.h"
#include "kvrConfig.h"
#include "kvrKeyboard.h"
#include "kvrX.h"
#include "kvrXInput.h"
#include "kvrXInt.h"
#include "kvrXlib.h"
#include "x11Devices.h"
#include "xConnection.h"
#include "xInfo.h"

namespace {

/* XKB indicator map flags. */
constexpr unsigned char INDICATOR_LED_DRIVES_KB = 32;   /* XkbIM_LEDDrivesKB */
constexpr unsigned char INDICATOR_NO_AUTOMATIC = 64;    /* XkbIM_NoAutomatic */
constexpr unsigned char INDICATOR_NO_EXPLICIT = 128;    /* XkbIM_NoExplicit */

/* The Num Lock key of X.Org servers without XKB. */
constexpr uint32 NUM_LOCK_KEYCODE = 77;

constexpr int NUM_INDICATORS = 3;   /* Scroll Lock, Num Lock, Caps Lock */

struct X11KeyboardState {
   Bool poweredOn;
   Bool grabbed;
   XKeyboardState grabKeyboardState;
   XKeyboardState powerOnKeyboardState;
   Bool powerOnStateSaved;
   XModifierKeymap *savedModmap;
   Bool modmapSaved;
   char savedKeys[32];
   unsigned long savedLedMask;
   int indicatorState[NUM_INDICATORS];
   unsigned char indicatorFlags[NUM_INDICATORS];
   XkbIndicatorMapRec indicatorMap[NUM_INDICATORS];
};

X11KeyboardState keyboard;

void X11KeyboardLog(uint32 level, const char *fmt, ...) PRINTF_LIKE(2, 3);

void
X11KeyboardLog(uint32 level, const char *fmt, ...)
{
   va_list args;

   va_start(args, fmt);
   Log_LevelV(KVRXModuleLogLevelWord(LOG_MODULE_KVR_KEYBOARD, level), fmt, args);
   va_end(args);
}


Atom
IndicatorAtom(int i)
{
   const Atom atoms[NUM_INDICATORS] = { xinfo.scrollLockAtom, xinfo.numLockAtom,
                                        xinfo.capsLockAtom };
   return atoms[i];
}


bool
XkbUsable(void)
{
   return xinfo.xkbPresent && KVRXlib_IndicatorQueriesAllowed();
}


bool
KeyBit(const char *keys, uint32 keycode)
{
   return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}


void
SetKeyBit(char *keys, uint32 keycode, bool on)
{
   if (on) {
      keys[keycode / 8] |= (char)(1 << (keycode % 8));
   } else {
      keys[keycode / 8] &= (char)~(1 << (keycode % 8));
   }
}


struct FakeKeyWait {
   unsigned long serial;
   uint32 keycode;
   bool press;
   char *keymap;
   bool found;
};

/*
 * Takes the injected key's own events out of the queue, up to the one in
 * the injected direction; other events of that key stay queued but keep
 * the key bitmap current. Runs inside Xlib with the display locked.
 */
int
FakeKeyPredicate(Display *display, XEvent *event, XPointer arg)
{
   (void)display;
   FakeKeyWait *wait = (FakeKeyWait *)arg;

   if (wait->found || (event->type != KeyPress && event->type != KeyRelease) ||
       event->xkey.keycode != wait->keycode) {
      return False;
   }
   bool press = event->type == KeyPress;
   if (event->xany.serial == wait->serial) {
      if (press == wait->press) {
         wait->found = true;
      }
      return True;
   }
   if (wait->keymap != NULL) {
      SetKeyBit(wait->keymap, wait->keycode, press);
   }
   return False;
}


/* Injects one key change through XTEST and waits for the server to echo it. */
void
FakeKeyAndWait(Display *display, uint32 keycode, bool press, char *keymap)
{
   FakeKeyWait wait = { 0, keycode, press, keymap, false };

   KVRXlib_LockDisplay(display);
   wait.serial = NextRequest(display);
   KVRXlib_XTestFakeKeyEvent(display, keycode, press ? True : False, CurrentTime);
   KVRXlib_UnlockDisplay(display);
   KVRXlib_XSync(display, False);
   XEvent event;
   while (KVRXlib_XCheckIfEvent(display, &event, FakeKeyPredicate, (XPointer)&wait)) {
   }
   if (!wait.found) {
      X11KeyboardLog(0, "KVR could not find key event for 0x%02x %s\n", keycode,
                     press ? "down" : "up");
   }
}


/*
 * Brings every key of one modifier row from current to target: injected
 * through XTEST, and a release also sent to each extension keyboard of
 * the device list.
 */
void
SyncModifierRow(Display *display, int row, const XModifierKeymap *map, char *current,
                const char *target, char *restore, XDeviceInfo *devices, int deviceCount)
{
   for (int k = 0; k < map->max_keypermod; k++) {
      uint32 keycode = map->modifiermap[row * map->max_keypermod + k];
      if (keycode == 0 || KeyBit(current, keycode) == KeyBit(target, keycode)) {
         continue;
      }
      bool press = KeyBit(target, keycode);
      FakeKeyAndWait(display, keycode, press, restore);
      for (int d = 0; d < deviceCount && !press; d++) {
         if (devices[d].use != IsXExtensionKeyboard) {
            continue;
         }
         XDevice *device = KVRXlib_XOpenDevice(display, devices[d].id);
         if (device != NULL) {
            KVRXlib_XTestFakeDeviceKeyEvent(display, device, keycode, False, NULL, 0,
                                            CurrentTime);
            KVRXlib_XCloseDevice(display, device);
         }
      }
      SetKeyBit(current, keycode, press);
   }
}


/* Presses back the modifiers of a map, Caps Lock's row never. */
void
RestoreModifierKeys(Display *display, const XModifierKeymap *map, char *current,
                    const char *target, char *restore)
{
   if (!xinfo.xtestPresent) {
      return;
   }
   for (int row = 0; row < 8; row++) {
      if (row == 1 || (row == 4 && xinfo.treatAsXOrg)) {
         continue;
      }
      SyncModifierRow(display, row, map, current, target, restore, NULL, 0);
   }
}


/* FALSE only when the server answered MappingBusy. */
bool
SetModifierMap(Display *display, XModifierKeymap *newMap)
{
   char current[32];
   char restore[32];
   char released[32] = {};

   KVRXlib_XQueryKeymap(display, current);
   memcpy(restore, current, sizeof restore);
   XModifierKeymap *oldMap = KVRXlib_XGetModifierMapping(display);
   XDeviceInfo *devices = NULL;
   int deviceCount = 0;
   if (KVRXInput_IsEnabled()) {
      devices = KVRXlib_XListInputDevices(display, &deviceCount);
      if (devices == NULL) {
         deviceCount = 0;
      }
   }

   if (xinfo.xtestPresent) {
      for (const XModifierKeymap *map : { (const XModifierKeymap *)oldMap,
                                          (const XModifierKeymap *)newMap }) {
         for (int row = 0; map != NULL && row < 8; row++) {
            SyncModifierRow(display, row, map, current, released, restore, devices,
                            deviceCount);
         }
      }
   }

   bool ok = true;
   int answer = KVRXlib_XSetModifierMapping(display, newMap);
   if (answer == MappingBusy) {
      X11KeyboardLog(0, "KVR set modifier mapping failed: MappingBusy, giving up\n");
      ok = false;
   } else if (answer != MappingSuccess) {
      X11KeyboardLog(0, "KVR set modifier mapping failed: %d, giving up\n", answer);
   }

   for (const XModifierKeymap *map : { (const XModifierKeymap *)oldMap,
                                       (const XModifierKeymap *)newMap }) {
      if (map == NULL) {
         continue;
      }
      if (!xinfo.xkbPresent) {
         RestoreModifierKeys(display, map, current, restore, restore);
      } else if (xinfo.xtestPresent) {
         for (int row = 0; row < 8; row++) {
            SyncModifierRow(display, row, map, current, restore, restore, NULL, 0);
         }
      }
   }
   if (oldMap != NULL) {
      KVRXlib_XFreeModifiermap(oldMap);
   }
   if (devices != NULL) {
      KVRXlib_XFreeDeviceList(devices);
   }
   return ok;
}


void
RestoreModifierMap(Display *display)
{
   if (!kvrConfig.kvr_x_resetModMap) {
      return;
   }
   XModifierKeymap *map;
   if (kvrConfig.kvr_resetHostOnUngrab) {
      map = xinfo.defaultModmap;
   } else if (keyboard.modmapSaved) {
      map = keyboard.savedModmap;
   } else {
      return;
   }
   if (map == NULL || !SetModifierMap(display, map)) {
      return;
   }
   if (!xinfo.xkbPresent && xinfo.xtestPresent) {
      char current[32];
      KVRXlib_XQueryKeymap(display, current);
      SyncModifierRow(display, 1, map, current, keyboard.savedKeys, NULL, NULL, 0);
      if (xinfo.treatAsXOrg) {
         SyncModifierRow(display, 4, map, current, keyboard.savedKeys, NULL, NULL, 0);
      }
   }
   if (keyboard.savedModmap != NULL) {
      KVRXlib_XFreeModifiermap(keyboard.savedModmap);
      keyboard.savedModmap = NULL;
   }
   keyboard.modmapSaved = FALSE;
}


void
SetCoreLED(Display *display, int led, bool on)
{
   XKeyboardControl control;
   control.led = led;
   control.led_mode = on ? LedModeOn : LedModeOff;
   KVRXlib_XChangeKeyboardControl(display, KBLed | KBLedMode, &control);
}


/* Writes per-indicator map flags, without changing the indicators' states. */
void
SetIndicatorFlags(Display *display, const unsigned char flags[NUM_INDICATORS])
{
   for (int i = 0; i < NUM_INDICATORS; i++) {
      XkbIndicatorMapRec map = keyboard.indicatorMap[i];
      map.flags = flags[i];
      KVRXlib_XkbSetNamedIndicator(display, IndicatorAtom(i), False, False, False, &map);
   }
}


void
SetAllIndicatorFlags(Display *display, unsigned char flag)
{
   const unsigned char flags[NUM_INDICATORS] = { flag, flag, flag };
   SetIndicatorFlags(display, flags);
}


/* The core LED mask for guest LED bits: Scroll Lock 4, Num Lock 2, Caps Lock 1. */
unsigned long
CoreLEDMask(uint32 leds)
{
   return ((leds & 0x1) ? 4ul : 0) | ((leds & 0x2) ? 2ul : 0) | ((leds & 0x4) ? 1ul : 0);
}


/* The inverse: core LED 1 Caps Lock, 2 Num Lock, 3 Scroll Lock. */
uint32
GuestLEDBits(unsigned long mask)
{
   return ((mask & 1) ? 0x4u : 0) | ((mask & 2) ? 0x2u : 0) | ((mask & 4) ? 0x1u : 0);
}


void
SaveLEDs(Display *display)
{
   bool sync = kvrConfig.kvr_keyboard_syncWithoutXkb;

   if (!xinfo.xkbPresent && !sync) {
      return;
   }
   if (!(xinfo.xkbPresent && !KVRXlib_IndicatorQueriesAllowed() && !sync)) {
      XKeyboardState state;
      KVRXlib_XGetKeyboardControl(display, &state);
      keyboard.savedLedMask = state.led_mask;
   }
   if (XkbUsable()) {
      for (int i = 0; i < NUM_INDICATORS; i++) {
         XkbIndicatorMapRec map = {};
         int state = 0;
         KVRXlib_XkbGetNamedIndicator(display, IndicatorAtom(i), NULL, &state, &map, NULL);
         keyboard.indicatorState[i] = state;
         keyboard.indicatorMap[i] = map;
         keyboard.indicatorFlags[i] = map.flags;
      }
   }
   if (kvrConfig.kvr_resetHostOnUngrab) {
      for (unsigned char &f : keyboard.indicatorFlags) {
         f = INDICATOR_NO_EXPLICIT;
      }
   }
}


void
GrabLEDs(Display *display)
{
   if (!kvrConfig.kvr_keyboard_setHostLEDs || !XkbUsable()) {
      return;
   }
   SetAllIndicatorFlags(display, INDICATOR_NO_AUTOMATIC);
   KVRKeyboard_SyncLocksAtGrab(GuestLEDBits(keyboard.savedLedMask));
}


/* The flags an indicator's map has now, or -1 when it cannot be read. */
int
CurrentIndicatorFlags(Display *display, int i)
{
   XkbIndicatorMapRec map = {};
   if (!KVRXlib_XkbGetNamedIndicator(display, IndicatorAtom(i), NULL, NULL, &map, NULL)) {
      return -1;
   }
   return map.flags;
}


void
RestoreIndicators(Display *display)
{
   if (!kvrConfig.kvr_keyboard_setHostLEDs || !kvrConfig.kvr_keyboard_useXkbSetNamedIndicator ||
       !XkbUsable()) {
      return;
   }
   for (int i = 0; i < NUM_INDICATORS; i++) {
      XkbIndicatorMapRec map = keyboard.indicatorMap[i];
      map.flags = keyboard.indicatorFlags[i];
      if (keyboard.indicatorState[i] && !(keyboard.indicatorFlags[i] & INDICATOR_NO_AUTOMATIC)) {
         KVRXlib_XkbSetNamedIndicator(display, IndicatorAtom(i), True, False, False, &map);
      }
      KVRXlib_XkbSetNamedIndicator(display, IndicatorAtom(i), True,
                                   keyboard.indicatorState[i] ? True : False, False, NULL);
      if (CurrentIndicatorFlags(display, i) != keyboard.indicatorFlags[i]) {
         KVRXlib_XkbSetNamedIndicator(display, IndicatorAtom(i), False, False, False, &map);
      }
   }
}


void
RestoreLEDs(Display *display)
{
   bool sync = kvrConfig.kvr_keyboard_syncWithoutXkb;

   if (!kvrConfig.kvr_keyboard_setHostLEDs || kvrConfig.kvr_keyboard_useXkbSetNamedIndicator ||
       (xinfo.xkbPresent && !KVRXlib_IndicatorQueriesAllowed() && !sync) ||
       (!xinfo.xkbPresent && !sync)) {
      return;
   }
   bool xkb = XkbUsable();
   if (xkb) {
      SetAllIndicatorFlags(display, INDICATOR_LED_DRIVES_KB);
   }
   for (int led = 1; led <= 3; led++) {
      SetCoreLED(display, led, (keyboard.savedLedMask & (1ul << (led - 1))) != 0);
   }
   if (xkb) {
      SetAllIndicatorFlags(display, INDICATOR_NO_EXPLICIT);
      for (int led = 1; led <= 3; led++) {
         SetCoreLED(display, led, false);
      }
      for (int i = 0; i < NUM_INDICATORS; i++) {
         if (CurrentIndicatorFlags(display, i) != keyboard.indicatorFlags[i]) {
            XkbIndicatorMapRec map = keyboard.indicatorMap[i];
            map.flags = keyboard.indicatorFlags[i];
            KVRXlib_XkbSetNamedIndicator(display, IndicatorAtom(i), False, False, False, &map);
         }
      }
   }
}


void
SetAutoRepeat(Display *display, bool on)
{
   XKeyboardControl control;
   control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
   KVRXlib_XChangeKeyboardControl(display, KBAutoRepeatMode, &control);
}


Bool
X11KeyboardPowerOn(void)
{
   X11KeyboardLog(1, "X11KeyboardPowerOn\n");
   if (keyboard.savedModmap != NULL) {
      KVRXlib_XFreeModifiermap(keyboard.savedModmap);
   }
   keyboard = X11KeyboardState();
   keyboard.poweredOn = TRUE;
   KVRX_SetKeyboardGrabSerial(0);
   KVRX_SetKeyboardUngrabSerial(0);
   return TRUE;
}


void
X11KeyboardPowerOff(void)
{
   X11KeyboardLog(1, "X11KeyboardPowerOff\n");
   keyboard.poweredOn = FALSE;
}


Bool
X11KeyboardGrab(void)
{
   Display *display = XConnection_GetConsoleDisplay();

   X11KeyboardLog(2, "X11KeyboardGrab\n");
   if (display == NULL) {
      X11KeyboardLog(0, "KVR X11Keyboard: consoleDisplay is missing during grab!\n");
      return FALSE;
   }
   if (KVRXInput_IsEnabled() && xinfo.xtestPresent) {
      KVRXInput_ReleaseHeldKeys(display);
   }
   X11KeyboardLog(5, "KVR X11Keyboard: KVR attempting keyboard grab\n");
   int status = KVRXlib_XGrabKeyboard(display, xinfo.root, False, GrabModeAsync,
                                      GrabModeAsync, CurrentTime);
   if (status != GrabSuccess) {
      if (status == AlreadyGrabbed) {
         X11KeyboardLog(0, "KVR Keyboard: Grab failed = (%d) Keyboard already grabbed\n",
                        status);
      } else if (status == GrabNotViewable) {
         X11KeyboardLog(0, "KVR Keyboard: Grab failed = (%d) GrabNotViewable\n", status);
      } else {
         X11KeyboardLog(0, "KVR Keyboard Grab failed = %d\n", status);
      }
      RestoreModifierMap(display);
      return FALSE;
   }
   X11KeyboardLog(4, "KVR keyboard grab succeeded\n");
   if (!keyboard.powerOnStateSaved) {
      KVRXlib_XGetKeyboardControl(display, &keyboard.powerOnKeyboardState);
      keyboard.powerOnStateSaved = TRUE;
      X11KeyboardLog(5, "KVR Keyboard: Saved power-on global_auto_repeat = %d\n",
                     keyboard.powerOnKeyboardState.global_auto_repeat);
   }
   if (!keyboard.modmapSaved) {
      keyboard.savedModmap = KVRXlib_XGetModifierMapping(display);
      keyboard.modmapSaved = keyboard.savedModmap != NULL;
      if (!xinfo.xkbPresent) {
         KVRXlib_XQueryKeymap(display, keyboard.savedKeys);
      }
   }
   SaveLEDs(display);

   KVRXlib_XGetKeyboardControl(display, &keyboard.grabKeyboardState);
   X11KeyboardLog(5, "KVR Keyboard: On-grab global_auto_repeat = %d\n",
                  keyboard.grabKeyboardState.global_auto_repeat);
   if (keyboard.grabKeyboardState.global_auto_repeat == AutoRepeatModeOn) {
      SetAutoRepeat(display, false);
      X11KeyboardLog(5, "KVR Keyboard: Saved on-grab global_auto_repeat = %d\n", 0);
   }
   if (kvrConfig.kvr_x_resetModMap && xinfo.emptyModmap != NULL &&
       !SetModifierMap(display, xinfo.emptyModmap)) {
      X11KeyboardLog(0, "KVR keyboard: Unable to clear X11 modifier map.\n");
   }
   GrabLEDs(display);
   KVRX_SetKeyboardGrabSerial(KVRX_MarkSerial());
   keyboard.grabbed = TRUE;
   return TRUE;
}


void
RestoreAutoRepeat(Display *display)
{
   if (kvrConfig.kvr_resetHostOnUngrab) {
      X11KeyboardLog(5, "KVR Keyboard: Reset auto-repeat = %d\n", 1);
      SetAutoRepeat(display, true);
      return;
   }
   int value;
   if (kvrConfig.kvr_x_saveAutoRepeatEveryGrab) {
      value = keyboard.grabKeyboardState.global_auto_repeat;
      X11KeyboardLog(5, "KVR Keyboard: Restore on-grab auto-repeat = %d\n", value);
   } else {
      value = keyboard.powerOnKeyboardState.global_auto_repeat;
      X11KeyboardLog(5, "KVR Keyboard: Restore power-on auto-repeat = %d\n", value);
   }
   if (value == AutoRepeatModeOn) {
      SetAutoRepeat(display, true);
      X11KeyboardLog(5, "KVR Keyboard: Auto-repeat = %d\n", 1);
   }
}


void
X11KeyboardUngrab(Bool inLock)
{
   X11KeyboardLog(2, "X11KeyboardUngrab\n");
   X11DeviceUngrabLock lock(inLock, KVRKeyboard_IsLocked, KVRKeyboard_Lock, KVRKeyboard_Unlock);
   kvrXlibWrap::Lock();
   Display *display = XConnection_GetConsoleDisplay();
   if (display != NULL) {
      RestoreAutoRepeat(display);
      RestoreIndicators(display);
      if (KVRXInput_IsEnabled() && xinfo.xtestPresent) {
         KVRXInput_ReleaseHeldKeys(display);
      }
      RestoreModifierMap(display);
      RestoreLEDs(display);
      KVRXlib_XUngrabKeyboard(display, CurrentTime);
      KVRX_SetKeyboardUngrabSerial(KVRX_MarkSerial());
      KVRXlib_XFlush(display);
   } else {
      X11KeyboardLog(0, "KVR X11Keyboard: consoleDisplay is missing during ungrab!\n");
   }
   KVRXlib_Unlock();
   keyboard.grabbed = FALSE;
}


void
X11KeyboardSetLEDs(uint32 leds)
{
   if (kvrConfig.kvr_keyboard_setHostLEDs) {
      X11KeyboardShowLEDs(leds);
   }
}


const KVRKeyboardBackendOps x11KeyboardOps = {
   X11KeyboardPowerOn, X11KeyboardPowerOff, X11KeyboardGrab, X11KeyboardUngrab,
   X11KeyboardSetLEDs,
};

} // namespace


const KVRKeyboardBackendOps *
X11Keyboard_GetOps(void)
{
   return &x11KeyboardOps;
}


void
X11KeyboardShowLEDs(uint32 leds)
{
   Display *display = XConnection_GetConsoleDisplay();

   if (display == NULL || (!XkbUsable() && !kvrConfig.kvr_keyboard_syncWithoutXkb)) {
      return;
   }
   if (kvrConfig.kvr_keyboard_useXkbSetNamedIndicator) {
      for (int i = 0; i < NUM_INDICATORS; i++) {
         int state = 0;
         bool wanted = (leds & (1u << i)) != 0;
         if (KVRXlib_XkbGetNamedIndicator(display, IndicatorAtom(i), NULL, &state, NULL,
                                          NULL) &&
             (state != 0) != wanted) {
            KVRXlib_XkbSetNamedIndicator(display, IndicatorAtom(i), True, wanted ? True : False,
                                         False, NULL);
         }
      }
      KVRXlib_XFlush(display);
      return;
   }
   XKeyboardState state;
   KVRXlib_XGetKeyboardControl(display, &state);
   unsigned long wanted = CoreLEDMask(leds);
   for (int led = 1; led <= 3; led++) {
      unsigned long bit = 1ul << (led - 1);
      if ((state.led_mask ^ wanted) & bit) {
         SetCoreLED(display, led, (wanted & bit) != 0);
      }
   }
   /* The guest's LEDs show at once, not at the next flush of unrelated requests. */
   KVRXlib_XFlush(display);
}


void
X11KeyboardKeyEvent(uint32 keycode, Bool press)
{
   Display *display = XConnection_GetConsoleDisplay();
   if (display == NULL) {
      return;
   }
   uint16 scancode = KVRXlib_KeycodeToScancode(display, keycode);
   if ((scancode & 0xFFFF) == 0) {
      X11KeyboardLog(0, "KVR X11Keyboard: Unknown keycode 0x%02x\n", keycode);
      return;
   }
   KVRKeyboard_HandleScancode(scancode, press);
   KVRX_UpdateUserTime();
}


void
X11Keyboard_HandleGrabbedKey(XKeyEvent *event)
{
   if (!keyboard.poweredOn || !keyboard.grabbed) {
      return;
   }
   bool press = event->type == KeyPress;
   if (xinfo.treatAsXOrg && !xinfo.xkbPresent && event->keycode == NUM_LOCK_KEYCODE) {
      /* Such a server toggles its own Num Lock state: the guest gets a whole stroke. */
      X11KeyboardKeyEvent(NUM_LOCK_KEYCODE, TRUE);
      if (press) {
         Display *display = XConnection_GetConsoleDisplay();
         if (display != NULL) {
            FakeKeyAndWait(display, NUM_LOCK_KEYCODE, false, NULL);
         }
      }
      X11KeyboardKeyEvent(NUM_LOCK_KEYCODE, FALSE);
      return;
   }
   X11KeyboardKeyEvent(event->keycode, press);
}
