/*
 * kvrKeyboard.cpp --
 *
 *    The keyboard device: host key changes become postings of source 0.
 *    The guest's key repeat is generated here on poll timers, because the
 *    host's own auto-repeat is off while input is grabbed; before the first
 *    repeat of a key the X events already queued are processed, so that a
 *    release waiting there is seen first. A GUI key's release may be held
 *    back for a configured time, and any other key event delivers it first.
 */

#include <string.h>

#include <initializer_list>

#include "hidKeymap.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrControlMgr.h"
#include "kvrGrab.h"
#include "kvrInput.h"
#include "kvrKeyboard.h"
#include "kvrX.h"
#include "log.h"
#include "pollLoop.h"
#include "userlock.h"
#include "vm_assert.h"

namespace {

constexpr MX_Rank KEYBOARD_LOCK_RANK = 1992;
constexpr MX_Rank KEYBOARD_SOURCE_LOCK_RANK = 1998;
constexpr uint32 KEYBOARD_POLL_FLAGS = POLL_FLAG_SHORTCUT | POLL_FLAG_OWNER;
constexpr int64 DUE_NEVER = INT64_MAX;

const uint32 LOG_KB_INFO = LOG_LEVEL_WORD(LOG_MODULE_KVR_KEYBOARD, LOG_LEVEL_INFO);

uint32
KbDebug(uint32 n)
{
   return LOG_LEVEL_WORD(LOG_MODULE_KVR_KEYBOARD, LOG_LEVEL_DEBUG + n);
}


struct KeyboardDevice {
   MXUserExclLock *lock;
   MXUserExclLock *sourceLock;
   uint8 grabbed;
   const KVRKeyboardBackendOps *hostOps;
   KVRInputSource *source;

   /* A GUI key's release held back. */
   uint8 guiReleasePending;
   KVRKey pendingKey;
   uint8 pendingDown;

   /* The guest's key repeat. */
   KVRKey repeatKey;
   uint8 repeatStarted;
   int32 callbacksPending;
   int64 dueUS;
   int64 scheduledDueUS;
};

KeyboardDevice keyboard;


int64
NowUS(void)
{
   uint64 now;

   KVR_GetTimeUS(&now);
   return (int64)now;
}


void RepeatCallback(void *clientData);
void GUIReleaseCallback(void *clientData);


bool
TypematicDisabled(void)
{
   return kvrConfig.kvr_disableTypematic || kvrConfig.kvr_disableRemoteClientTypematic;
}


/* Registers the repeat callback for dueUS unless a pending one serves. */
void
ScheduleRepeat(void)
{
   if (keyboard.repeatKey == 0) {
      return;
   }
   if (keyboard.callbacksPending > 0 && keyboard.dueUS < keyboard.scheduledDueUS) {
      return;
   }
   int64 delay = MAX(keyboard.dueUS - NowUS(), (int64)0);
   Poll_AddCallback(POLL_CS_MAIN, KEYBOARD_POLL_FLAGS, RepeatCallback, NULL, POLL_REALTIME,
                    (uint32)MIN(delay, (int64)MAX_UINT32), NULL);
   keyboard.callbacksPending++;
   keyboard.scheduledDueUS = keyboard.dueUS;
}


/* Follows one key change with the repeat; source lock held. */
void
UpdateRepeat(KVRKey key, bool down)
{
   if (TypematicDisabled()) {
      return;
   }
   uint32 delay, period;
   int64 now = NowUS();

   KVR_GetTypematicRates(&delay, &period);
   if (!down && key == keyboard.repeatKey) {
      keyboard.repeatKey = 0;
   }
   if ((down && key == keyboard.repeatKey && key != 0) || (!down && key != 0)) {
      keyboard.dueUS = now + (keyboard.repeatStarted ? period : delay);
   } else {
      keyboard.repeatKey = key;
      keyboard.repeatStarted = 0;
      keyboard.dueUS = now + delay;
   }
   ScheduleRepeat();
}


/* Cancels every repeat callback and forgets the repeating key. */
void
StopRepeat(void)
{
   while (keyboard.callbacksPending > 0 &&
          Poll_RemoveCallback(POLL_CS_MAIN, KEYBOARD_POLL_FLAGS, RepeatCallback, NULL,
                              POLL_REALTIME)) {
      keyboard.callbacksPending--;
   }
   keyboard.callbacksPending = 0;
   keyboard.repeatKey = 0;
   keyboard.repeatStarted = 0;
   keyboard.scheduledDueUS = DUE_NEVER;
}


/* Posts one key of the host keyboard; source lock held. */
void
PostSourceKey(KVRKey key, bool down)
{
   keyboard.source->state->deviceFlags = 0;
   KVRInputSource_PostKey(keyboard.source, key, down, FALSE, KVR_INPUT_FLAG_DEVICE);
}


void
CancelGUIRelease(void)
{
   if (keyboard.guiReleasePending) {
      Poll_RemoveCallback(POLL_CS_MAIN, KEYBOARD_POLL_FLAGS, GUIReleaseCallback, NULL,
                          POLL_REALTIME);
      keyboard.guiReleasePending = 0;
   }
}


/* Delivers a GUI release held back; source lock held. */
void
FlushGUIRelease(void)
{
   if (keyboard.guiReleasePending) {
      CancelGUIRelease();
      PostSourceKey(keyboard.pendingKey, keyboard.pendingDown);
      UpdateRepeat(keyboard.pendingKey, keyboard.pendingDown);
   }
}


/* A key change of the host keyboard; source lock held. */
void
PostKey(KVRKey key, bool down)
{
   FlushGUIRelease();

   uint32 delayMs = KVR_GetGUIKeyUpDelay();
   if (!down && (key == KVR_KEY_LEFT_GUI || key == KVR_KEY_RIGHT_GUI) && delayMs != 0) {
      Poll_AddCallback(POLL_CS_MAIN, KEYBOARD_POLL_FLAGS, GUIReleaseCallback, NULL,
                       POLL_REALTIME, delayMs * 1000, NULL);
      keyboard.guiReleasePending = 1;
      keyboard.pendingKey = key;
      keyboard.pendingDown = 0;
      if (keyboard.repeatKey == key) {
         keyboard.repeatKey = 0;
      }
      return;
   }
   PostSourceKey(key, down);
   UpdateRepeat(key, down);
}


void
GUIReleaseCallback(void *clientData)
{
   (void)clientData;

   if (keyboard.sourceLock == NULL) {
      return;
   }
   MXUser_AcquireExclLock(keyboard.sourceLock);
   if (keyboard.guiReleasePending) {
      keyboard.guiReleasePending = 0;
      PostSourceKey(keyboard.pendingKey, keyboard.pendingDown);
      UpdateRepeat(keyboard.pendingKey, keyboard.pendingDown);
   }
   MXUser_ReleaseExclLock(keyboard.sourceLock);
}


/* Lets the X layer deliver the events it has queued, without the source lock. */
void
ProcessQueuedHostEvents(void)
{
   MXUser_ReleaseExclLock(keyboard.sourceLock);
   KVRX_SyncDisplays();
   MXUser_AcquireExclLock(kvrLocks.kvrHostEventsLock);
   KVRLock_Acquire();
   KVRX_ProcessEvents();
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   MXUser_ReleaseExclLock(kvrLocks.kvrHostEventsLock);
   MXUser_AcquireExclLock(keyboard.sourceLock);
}


void
RepeatCallback(void *clientData)
{
   (void)clientData;

   if (keyboard.sourceLock == NULL) {
      return;
   }
   MXUser_AcquireExclLock(keyboard.sourceLock);
   if (keyboard.repeatKey == 0) {
      Log_Level(KbDebug(4), "KVR: spurious typematic callback\n");
   } else if (keyboard.dueUS > NowUS()) {
      Log_Level(KbDebug(4), "KVR: typematic callback early by %u us\n",
                (uint32)(keyboard.dueUS - NowUS()));
   } else {
      if (!keyboard.repeatStarted) {
         ProcessQueuedHostEvents();
      }
      if (keyboard.repeatKey != 0 && keyboard.dueUS <= NowUS()) {
         uint32 delay, period;
         KVR_GetTypematicRates(&delay, &period);
         keyboard.repeatStarted = 1;
         keyboard.callbacksPending--;
         keyboard.dueUS = NowUS() + period;
         ScheduleRepeat();
         PostSourceKey(keyboard.repeatKey, true);
         MXUser_ReleaseExclLock(keyboard.sourceLock);
         return;
      }
      if (keyboard.repeatKey != 0) {
         Log_Level(KbDebug(5), "KVR: typematic callback reset by events");
      } else {
         Log_Level(KbDebug(5), "KVR: typematic callback cleared by events\n");
      }
   }
   keyboard.callbacksPending--;
   keyboard.scheduledDueUS = DUE_NEVER;
   ScheduleRepeat();
   MXUser_ReleaseExclLock(keyboard.sourceLock);
}


/* Posts an empty state with device flags, cancelling the repeat and a held-back release. */
void
ReleaseAll(uint32 deviceFlags)
{
   if (keyboard.sourceLock == NULL) {
      return;
   }
   MXUser_AcquireExclLock(keyboard.sourceLock);
   CancelGUIRelease();
   StopRepeat();
   KVRInputState *state = keyboard.source->state;
   KVRInputState_Reset(state);
   state->deviceFlags = deviceFlags;
   KVRInputSource_Post(keyboard.source);
   KVRInputState_Reset(state);
   MXUser_ReleaseExclLock(keyboard.sourceLock);
}


/* Posts a key under the source lock, then lets the grab engine check for a hang. */
void
PostKeyAndCheck(KVRKey key, Bool down)
{
   if (keyboard.sourceLock == NULL) {
      return;
   }
   MXUser_AcquireExclLock(keyboard.sourceLock);
   PostKey(key, down != FALSE);
   MXUser_ReleaseExclLock(keyboard.sourceLock);
   KVR_UngrabIfHung();
}


bool
IsLockKey(KVRKey key)
{
   return key == KVR_KEY_CAPS_LOCK || key == KVR_KEY_SCROLL_LOCK || key == KVR_KEY_NUM_LOCK ||
          key == KVR_KEY_PAUSE;
}

} // namespace


Bool
KVRKeyboard_PowerOn(void)
{
   Log_Level(LOG_KB_INFO, "KVR Keyboard: Powering on KVRKeyboard\n");
   memset(&keyboard, 0, sizeof keyboard);
   keyboard.scheduledDueUS = DUE_NEVER;
   keyboard.sourceLock = MXUser_CreateExclLock("kvrKeyboardSourceLock",
                                               KEYBOARD_SOURCE_LOCK_RANK);
   keyboard.source = KVRInputSource_Create(KVR_INPUT_SOURCE_HOST_KEYBOARD, KVR_INPUT_KEYBOARD);
   keyboard.lock = MXUser_CreateExclLock("kvrKeyboardLock", KEYBOARD_LOCK_RANK);
   VERIFY(keyboard.sourceLock != NULL && keyboard.lock != NULL && keyboard.source != NULL);

   if (!kvrConfig.kvr_enableLocalInput) {
      return TRUE;
   }
   MXUser_AcquireExclLock(keyboard.lock);
   keyboard.hostOps = X11Keyboard_GetOps();
   Bool ok = keyboard.hostOps != NULL && keyboard.hostOps->powerOn();
   MXUser_ReleaseExclLock(keyboard.lock);
   return ok;
}


void
KVRKeyboard_PowerOff(void)
{
   if (keyboard.lock == NULL) {
      return;
   }
   Log_Level(KbDebug(1), "KVRKeyboard_PowerOff\n");
   MXUser_AcquireExclLock(keyboard.lock);
   if (keyboard.hostOps != NULL) {
      keyboard.hostOps->powerOff();
      keyboard.hostOps = NULL;
   }
   MXUser_ReleaseExclLock(keyboard.lock);

   MXUser_AcquireExclLock(keyboard.sourceLock);
   CancelGUIRelease();
   StopRepeat();
   KVRInputSource_Destroy(keyboard.source);
   keyboard.source = NULL;
   MXUser_ReleaseExclLock(keyboard.sourceLock);

   MXUser_DestroyExclLock(keyboard.sourceLock);
   MXUser_DestroyExclLock(keyboard.lock);
   keyboard.sourceLock = NULL;
   keyboard.lock = NULL;
}


Bool
KVRKeyboard_Grab(void)
{
   if (keyboard.lock == NULL) {
      return FALSE;
   }
   MXUser_AcquireExclLock(keyboard.lock);
   Log_Level(KbDebug(2), "KVRKeyboard_Grab\n");
   if (keyboard.hostOps == NULL) {
      Log_Info("KVR Keyboard: Unable to grab the keyboard: No keyboard input backend found.\n");
      MXUser_ReleaseExclLock(keyboard.lock);
      return FALSE;
   }
   keyboard.grabbed = keyboard.hostOps->grab() ? 1 : 0;
   Bool grabbed = keyboard.grabbed;
   MXUser_ReleaseExclLock(keyboard.lock);
   return grabbed;
}


void
KVRKeyboard_Ungrab(Bool release)
{
   if (keyboard.hostOps == NULL || keyboard.hostOps->ungrab == NULL || !keyboard.grabbed) {
      return;
   }
   Log_Level(KbDebug(2), "KVRKeyboard_Ungrab%s\n", release ? "" : " release");
   keyboard.grabbed = 0;
   keyboard.hostOps->ungrab(release);
}


void
KVRKeyboard_SetLEDs(uint32 leds)
{
   if (keyboard.lock == NULL) {
      return;
   }
   MXUser_AcquireExclLock(keyboard.lock);
   Log_Level(KbDebug(3), "KVRKeyboard_SetLEDs\n");
   if (keyboard.hostOps != NULL) {
      if (kvrConfig.kvr_keyboard_forceHostNumlockLEDOn) {
         leds |= 0x2;
      } else if (kvrConfig.kvr_keyboard_forceHostNumlockLEDOff) {
         leds &= ~0x2u;
      }
      keyboard.hostOps->setLEDs(leds);
   }
   MXUser_ReleaseExclLock(keyboard.lock);
}


void
KVRKeyboard_Lock(void)
{
   MXUser_AcquireExclLock(keyboard.lock);
}


void
KVRKeyboard_Unlock(void)
{
   MXUser_ReleaseExclLock(keyboard.lock);
}


Bool
KVRKeyboard_IsLocked(void)
{
   return keyboard.lock != NULL && MXUser_IsExclLockHeld(keyboard.lock);
}


void
KVRKeyboard_HandleScancode(uint32 scanCode, Bool down)
{
   if (scanCode == 0) {
      return;
   }
   KVRKey key = HIDKeymap_ScancodeToUsage(scanCode);
   if (key != 0) {
      PostKeyAndCheck(key, down);
   }
}


void
KVRKeyboard_PostKeyLocked(KVRKey key, Bool down)
{
   if (key != 0) {
      PostKeyAndCheck(key, down);
   }
}


void
KVRKeyboard_ReleaseAllKeys(void)
{
   ReleaseAll(0);
}


void
KVRKeyboard_ReleaseAllKeysForUngrab(void)
{
   ReleaseAll(KVR_INPUT_FLAG_UNGRAB_RELEASE);
}


void
KVRKeyboard_SendKeyWithModifiers(KVRKey key, uint8 modifiers, uint32 flags)
{
   KVRInputSource *source = KVRInputSource_Create(KVR_INPUT_SOURCE_INJECTED_KEYS,
                                                  KVR_INPUT_KEYBOARD);
   if (source == NULL) {
      return;
   }
   KVRInputState *state = source->state;

   /* Control, Shift, Alt, GUI: left then right, each down or up as asked. */
   for (uint32 pair = 0; pair < 4; pair++) {
      for (uint32 side : { 0u, 4u }) {
         uint32 bit = pair + side;
         KVRInputKey entry = { HID_MAKE_KEY(0xE0 + bit, HID_PAGE_KEYBOARD), flags,
                               (modifiers & (1u << bit)) != 0 ? 1u : 0u };
         KVRInputState_AddKey(state, &entry);
      }
   }
   KVRInputKey press = { key, flags | KVR_INPUT_FLAG_PRESS, 1 };
   KVRInputState_AddKey(state, &press);
   KVRInputSource_Post(source);
   KVRInputState_Reset(state);
   KVRInputSource_Post(source);
   KVRInputState_Reset(state);
   KVRInputSource_Destroy(source);
}


Bool
KVRKeyboard_SendText(const char *text)
{
   size_t len = strlen(text);

   for (size_t i = 0; i < len; i++) {
      KVRKey key;
      if (!HIDKeymap_CharToUsage((uint8)text[i], &key, NULL)) {
         return FALSE;
      }
   }
   for (size_t i = 0; i < len; i++) {
      KVRKey key;
      Bool shift;
      HIDKeymap_CharToUsage((uint8)text[i], &key, &shift);
      KVRKeyboard_SendKeyWithModifiers(key, shift ? KVR_MODIFIER_BIT(KVR_KEY_LEFT_SHIFT) : 0,
                                       0);
   }
   return TRUE;
}


void
KVRKeyboard_GrabOnKeyPress(uint32 windowId, KVRKey key, Bool down, uint8 modifiers)
{
   if (key == 0 || !down || !KVR_GetGrabOnKeyPress() || KVR_IsConsoleGrabbed()) {
      return;
   }
   if (KVR_KEY_IS_MODIFIER(key) || IsLockKey(key)) {
      return;
   }
   uint32 window = windowId;
   Point point = { 0, 0 };
   if (KVR_GetGrabPoint(&window, &point, TRUE)) {
      KVRKeyboard_SendKeyWithModifiers(key, modifiers, KVR_INPUT_FLAG_DEVICE);
      KVRGrabWithChecks(KVR_GRAB_KEY_PRESS, window, &point);
   }
}


void
KVRKeyboard_SyncLocksAtGrab(uint32 hostLEDs)
{
   struct LockRow {
      uint32 led;
      KVRKey key;
      Bool KVRConfig::*option;
   };
   static const LockRow rows[] = {
      { 0x2, KVR_KEY_NUM_LOCK, &KVRConfig::kvr_keyboard_syncNumLockAtGrab },
      { 0x4, KVR_KEY_CAPS_LOCK, &KVRConfig::kvr_keyboard_syncCapsLockAtGrab },
      { 0x1, KVR_KEY_SCROLL_LOCK, &KVRConfig::kvr_keyboard_syncScrollLockAtGrab },
   };
   uint32 guest = KVR_GetGuestLEDs();

   KVRControlMgr_NotifyHostLEDsAtGrab((hostLEDs & 0x4) != 0, (hostLEDs & 0x2) != 0,
                                      (hostLEDs & 0x1) != 0);
   for (const LockRow &row : rows) {
      if (((hostLEDs ^ guest) & row.led) != 0 && kvrConfig.*row.option) {
         KVRKeyboard_PostKeyLocked(row.key, TRUE);
         KVRKeyboard_PostKeyLocked(row.key, FALSE);
      }
   }
}
