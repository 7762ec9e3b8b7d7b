/*
 * kvrMouse.cpp --
 *
 *    The mouse device: host pointer events become postings of source 1,
 *    with press events for the buttons and pen switches that were not held
 *    before; grabs and mode changes go to the host mouse.
 */

#include <string.h>

#include "kvrConfig.h"
#include "kvrGrab.h"
#include "kvrInput.h"
#include "kvrMouse.h"
#include "log.h"
#include "userlock.h"
#include "vm_assert.h"

namespace {

// Feeds host pointer events into one pointer source and passes grabs and mode changes on to a host
// backend. Both halves live in the global mouse, each with its own lock: lock goes with the
// backend and the grab state, sourceLock with the source and the record of what was held.
// KVRMouse_PowerOn has to run first; several entry points recognise a powered-off device by its
// null pointers. Each event is compared with that record to find new presses and then becomes the
// record for the next one.
constexpr MX_Rank MOUSE_LOCK_RANK = 1992;
constexpr MX_Rank MOUSE_SOURCE_LOCK_RANK = 1998;

const uint32 LOG_MOUSE_INFO = LOG_LEVEL_WORD(LOG_MODULE_KVR_MOUSE, LOG_LEVEL_INFO);

uint32
MouseDebug(uint32 n)
{
   return LOG_LEVEL_WORD(LOG_MODULE_KVR_MOUSE, LOG_LEVEL_DEBUG + n);
}


struct MouseDevice {
   MXUserExclLock *lock;
   MXUserExclLock *sourceLock;
   uint8 grabbed;
   const KVRMouseBackendOps *hostOps;
   KVRInputSource *source;
   uint32 heldButtons;
   uint8 inRange;
   uint8 invert;
};

MouseDevice mouse;


/* Adds a held entry of the host mouse, a press event when it was not held before. */
void
AddHeld(KVRInputState *state, KVRKey key, bool heldBefore)
{
   KVRInputKey entry = { key, KVR_INPUT_FLAG_DEVICE, 1 };

   if (!heldBefore) {
      entry.flags |= KVR_INPUT_FLAG_PRESS;
   }
   KVRInputState_AddKey(state, &entry);
}

} // namespace


Bool
KVRMouse_PowerOn(void)
{
   Log_Level(LOG_MOUSE_INFO, "KVR Mouse: Powering on KVRMouse\n");
   memset(&mouse, 0, sizeof mouse);
   mouse.sourceLock = MXUser_CreateExclLock("kvrMouseSourceLock", MOUSE_SOURCE_LOCK_RANK);
   mouse.source = KVRInputSource_Create(KVR_INPUT_SOURCE_HOST_MOUSE, KVR_INPUT_POINTER);
   mouse.lock = MXUser_CreateExclLock("kvrMouseLock", MOUSE_LOCK_RANK);
   VERIFY(mouse.sourceLock != NULL && mouse.lock != NULL && mouse.source != NULL);

   // Without local input the source still takes events, but hostOps stays NULL, so KVRMouse_Grab
   // returns FALSE.
   if (!kvrConfig.kvr_enableLocalInput) {
      return TRUE;
   }
   MXUser_AcquireExclLock(mouse.lock);
   mouse.hostOps = X11Mouse_GetOps();
   // When powerOn fails, hostOps, the source and both locks stay set; KVRMouse_PowerOff is what
   // gives them back.
   Bool ok = mouse.hostOps != NULL && mouse.hostOps->powerOn();
   MXUser_ReleaseExclLock(mouse.lock);
   return ok;
}


void
KVRMouse_PowerOff(void)
{
   if (mouse.lock == NULL) {
      return;
   }
   Log_Level(MouseDebug(1), "KVRMouse_PowerOff\n");
   MXUser_AcquireExclLock(mouse.lock);
   if (mouse.hostOps != NULL) {
      mouse.hostOps->powerOff();
      mouse.hostOps = NULL;
   }
   MXUser_ReleaseExclLock(mouse.lock);

   // The source is destroyed under its own lock and the locks go last. The cleared pointers make a
   // second call return at once.
   MXUser_AcquireExclLock(mouse.sourceLock);
   KVRInputSource_Destroy(mouse.source);
   mouse.source = NULL;
   MXUser_ReleaseExclLock(mouse.sourceLock);
   MXUser_DestroyExclLock(mouse.sourceLock);
   MXUser_DestroyExclLock(mouse.lock);
   mouse.sourceLock = NULL;
   mouse.lock = NULL;
}


Bool
KVRMouse_Grab(void)
{
   if (mouse.lock == NULL) {
      return FALSE;
   }
   MXUser_AcquireExclLock(mouse.lock);
   Log_Level(MouseDebug(2), "KVRMouse_Grab\n");
   if (mouse.hostOps == NULL) {
      Log_Info("KVR Mouse: Unable to grab the mouse: No mouse input backend found.\n");
      MXUser_ReleaseExclLock(mouse.lock);
      return FALSE;
   }
   mouse.grabbed = mouse.hostOps->grab(KVRGamingMouse_IsAbsoluteMode()) ? 1 : 0;
   Bool grabbed = mouse.grabbed;
   MXUser_ReleaseExclLock(mouse.lock);
   return grabbed;
}


void
KVRMouse_Ungrab(Bool release)
{
   if (mouse.hostOps == NULL || mouse.hostOps->ungrab == NULL || !mouse.grabbed) {
      return;
   }
   Log_Level(MouseDebug(2), "KVRMouse_Ungrab%s\n", release ? "" : " release");
   mouse.grabbed = 0;
   mouse.hostOps->ungrab(release);
}


void
KVRMouse_UseAbsoluteMode(Bool absolute)
{
   if (mouse.lock == NULL) {
      return;
   }
   MXUser_AcquireExclLock(mouse.lock);
   if (mouse.grabbed && mouse.hostOps != NULL) {
      Log_Level(MouseDebug(3), "KVRMouse_UseAbsoluteMode\n");
      // A failed mode change counts as a lost grab: grabbed is already 0 when KVR_ResetGrab runs,
      // still under mouse.lock.
      mouse.grabbed = mouse.hostOps->useAbsoluteMode(absolute) ? 1 : 0;
      if (!mouse.grabbed) {
         Log_Info("KVR Mouse: Failed to change mouse mode (absolute=%d)\n", absolute);
         KVR_ResetGrab();
      }
   }
   MXUser_ReleaseExclLock(mouse.lock);
}


void
KVRMouse_Lock(void)
{
   MXUser_AcquireExclLock(mouse.lock);
}


void
KVRMouse_Unlock(void)
{
   MXUser_ReleaseExclLock(mouse.lock);
}


Bool
KVRMouse_IsLocked(void)
{
   return mouse.lock != NULL && MXUser_IsExclLockHeld(mouse.lock);
}


void
KVRMouse_ReleaseButtons(void)
{
   if (mouse.sourceLock == NULL) {
      return;
   }
   MXUser_AcquireExclLock(mouse.sourceLock);
   // Posting the emptied state reports that nothing is held. The record is cleared too, so a
   // button that is still down counts as a new press at the next event.
   KVRInputState_Reset(mouse.source->state);
   KVRInputSource_Post(mouse.source);
   KVRInputState_Reset(mouse.source->state);
   mouse.heldButtons = 0;
   mouse.inRange = 0;
   mouse.invert = 0;
   MXUser_ReleaseExclLock(mouse.sourceLock);
}


void
KVRMouse_HandleEvent(const KVRPointerEvent *event)
{
   if (mouse.sourceLock == NULL) {
      return;
   }
   MXUser_AcquireExclLock(mouse.sourceLock);
   KVRInputState *state = mouse.source->state;

   state->screenId = KVR_INPUT_NONE;
   state->absolute = event->absolute ? 1 : 0;
   state->x = event->x;
   state->y = event->y;
   state->deviceFlags = KVR_INPUT_FLAG_DEVICE;
   state->wheel = event->wheel;
   state->hWheel = event->hWheel;
   state->tipPressure = event->tipPressure;
   if (event->inRange) {
      AddHeld(state, KVR_KEY_IN_RANGE, mouse.inRange);
   }
   if (event->invert) {
      AddHeld(state, KVR_KEY_INVERT, mouse.invert);
   }
   // Bit b stands for button b + 1. With heldButtons 0x1 and an event of 0x3, button 1 is added as
   // held and button 2 gets the press flag.
   for (uint32 b = 0; b < 16; b++) {
      if ((event->buttons & (1u << b)) != 0) {
         AddHeld(state, KVR_KEY_BUTTON(b + 1), (mouse.heldButtons & (1u << b)) != 0);
      }
   }
   // Must follow the comparisons above; updated earlier, no entry would ever become a press.
   mouse.heldButtons = event->buttons;
   mouse.inRange = event->inRange ? 1 : 0;
   mouse.invert = event->invert ? 1 : 0;
   KVRInputSource_Post(mouse.source);
   // Entries are added anew for each event, so one left here would show a released button again in
   // the next posting.
   KVRInputState_Reset(state);
   MXUser_ReleaseExclLock(mouse.sourceLock);
   // Comes after the unlock so that sourceLock is not held across a call into the grab code.
   KVR_UngrabIfHung();
}
