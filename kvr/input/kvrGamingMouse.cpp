/*
 * kvrGamingMouse.cpp --
 *
 *    The mouse-mode policy: the mode wanted by the policy, what the remote
 *    side accepts, and the two filter stages that drop absolute positions
 *    that do not fit the mode in force.
 */

#include <string.h>

#include "kvr.h"
#include "kvrConfig.h"
#include "kvrCursorPositionInt.h"
#include "kvrGamingMouse.h"
#include "kvrGrab.h"
#include "kvrMouse.h"
#include "kvrRole.h"
#include "kvrX.h"
#include "log.h"
#include "pollLoop.h"
#include "swb.h"
#include "swbCursor.h"
#include "vm_assert.h"

namespace {

constexpr uint32 GAMING_POLL_FLAGS = POLL_FLAG_SHORTCUT | POLL_FLAG_OWNER;

const uint32 LOG_GAMING_DEBUG1 = LOG_LEVEL_WORD(LOG_MODULE_KVR_MOUSE, LOG_LEVEL_DEBUG + 1);

/* Capability bits handed to the role with the hints. */
constexpr uint32 CAP_ABSOLUTE = 0x1;
constexpr uint32 CAP_RELATIVE = 0x2;
constexpr uint32 CAP_FORCED_RELATIVE = 0x4;

struct Mode {
   bool absolute;
   bool constrained;
};

// Apart from power on and off, absoluteMode and constrained change only in Apply, so they are the
// mode in force; the policy, hints and capabilities are the inputs from which Decide works out the
// wanted one.
struct GamingMouse {
   uint8 enabled;
   uint32 policy;
   // Stays 0 unless the configuration names a valid policy; nonzero makes SetMode leave the policy
   // alone.
   uint32 configPolicy;
   uint8 absoluteMode;
   uint8 constrained;
   uint8 canAbsolute, canRelative, forcedRelative;
   uint8 lastCanAbsolute, lastCanRelative, lastForcedRelative;
   // Set by RefreshCaps and cleared only by Apply, so a capability change is not lost when
   // Reevaluate returns early.
   uint8 capsChanged;
   uint8 hintAbsolute;
   uint8 hintConstrained;
   uint8 cursorVisible;
   uint32 cursorScreen;
   uint8 buttonsHeld;
   uint8 touch;
   uint8 applyScheduled;
};

GamingMouse gm;

// The order must follow the KVR_GAMING_MOUSE_ values, because PowerOn stores index + 1 as the
// policy.
const char *const POLICY_NAMES[] = { "dynamic", "relative", "gaming", "absgaming", "absolute" };


// Weighs the wanted mode against the capabilities. Wanting absolute without canAbsolute gives
// relative, whatever canRelative says; wanting relative gives absolute only with canRelative 0 and
// canAbsolute 1.
Mode
Decide(void)
{
   bool want;
   bool constrained;

   switch (gm.policy) {
   case KVR_GAMING_MOUSE_DYNAMIC:
      want = gm.hintAbsolute;
      constrained = gm.hintConstrained;
      break;
   case KVR_GAMING_MOUSE_RELATIVE:
   case KVR_GAMING_MOUSE_GAMING:
      want = false;
      constrained = gm.policy == KVR_GAMING_MOUSE_GAMING;
      // Returning here skips the fallback below: with canRelative 0, canAbsolute 1 and
      // forcedRelative 1 the mode stays relative instead of turning absolute.
      if (kvrConfig.kvr_gamingMouse_allowForcedRel && gm.forcedRelative) {
         return { false, constrained };
      }
      break;
   case KVR_GAMING_MOUSE_ABSGAMING:
      want = true;
      constrained = true;
      break;
   case KVR_GAMING_MOUSE_ABSOLUTE:
      want = true;
      constrained = false;
      break;
   default:
      NOT_REACHED();
   }
   if (want) {
      return { (bool)gm.canAbsolute, constrained };
   }
   return { !gm.canRelative && gm.canAbsolute, constrained };
}


void
RefreshCaps(void)
{
   gm.canAbsolute = KVRRole_SupportsAbsoluteMouse() && kvrConfig.kvr_allowAbsMouse;
   gm.canRelative = KVRRole_SupportsRelativeMouse(FALSE) ? 1 : 0;
   gm.forcedRelative = KVRRole_SupportsRelativeMouse(TRUE) ? 1 : 0;
   if (gm.canAbsolute != gm.lastCanAbsolute || gm.canRelative != gm.lastCanRelative ||
       gm.forcedRelative != gm.lastForcedRelative) {
      gm.lastCanAbsolute = gm.canAbsolute;
      gm.lastCanRelative = gm.canRelative;
      gm.lastForcedRelative = gm.forcedRelative;
      gm.capsChanged = 1;
   }
}


// Declared ahead because Reevaluate registers it as a callback.
void Apply(void *);

/* Under kvrInputLock. */
void
Reevaluate(void)
{
   if (!gm.enabled) {
      return;
   }
   RefreshCaps();
   Mode mode = Decide();
   if (mode.absolute == (bool)gm.absoluteMode && mode.constrained == (bool)gm.constrained &&
       !gm.capsChanged) {
      return;
   }
   // Nothing is lost by returning: before power-on capsChanged stays set for the next call, and an
   // Apply already pending decides afresh when it runs.
   if (!KVR_IsPoweredOn() || gm.applyScheduled) {
      return;
   }
   // The switch is deferred because Apply takes kvrLock and then kvrInputLock, while the caller
   // here already holds kvrInputLock.
   gm.applyScheduled = 1;
   Poll_AddCallback(POLL_CS_MAIN, GAMING_POLL_FLAGS, Apply, NULL, POLL_REALTIME, 0, NULL);
}


void
Apply(void *)
{
   KVRLock_Acquire();
   MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
   // Cleared under the lock before the inputs are read, so a change arriving after the lock is
   // released can schedule another Apply.
   gm.applyScheduled = 0;
   if (!gm.enabled) {
      MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
      return;
   }
   RefreshCaps();
   Mode mode = Decide();
   bool wasAbsolute = gm.absoluteMode;
   bool wasConstrained = gm.constrained;
   gm.absoluteMode = mode.absolute;
   gm.constrained = mode.constrained;
   // This and the values below are copied while kvrInputLock is held, since they are used after
   // its release.
   bool capsChanged = gm.capsChanged;
   uint32 caps = (gm.canAbsolute ? CAP_ABSOLUTE : 0) | (gm.canRelative ? CAP_RELATIVE : 0) |
                 (gm.forcedRelative ? CAP_FORCED_RELATIVE : 0);
   // Same layout that SetRemoteMouseCaps reads: both hints set give 0x101.
   uint32 hints = gm.hintAbsolute | (uint32)gm.hintConstrained << 8;
   gm.capsChanged = 0;
   MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);

   if (capsChanged) {
      KVRRole_SetMouseCaps(caps, hints);
   }
   if (mode.absolute != wasAbsolute || mode.constrained != wasConstrained) {
      Log_Level(LOG_GAMING_DEBUG1, "KVRGamingMouse: switching mouse mode: %s %s\n",
                mode.absolute ? "absolute" : "relative",
                mode.constrained ? "constrained" : "unconstrained");
      // Only a switch from relative to absolute during a grab warps the pointer, to the recorded
      // cursor position; without a position it stays where it is.
      if (mode.absolute && !wasAbsolute && KVR_IsConsoleGrabbed()) {
         uint32 windowId;
         Point point;

         if (KVRCursorPosition_GetPosition(&windowId, &point)) {
            KVRX_WarpPointer(windowId, &point);
         }
      }
      if (SWB_GetNumWindows() > 0) {
         KVRMouse_UseAbsoluteMode(mode.absolute);
      }
      KVRCursorPosition_Recompute();
   }
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


} // namespace


void
KVRGamingMouse_PowerOn(void)
{
   memset(&gm, 0, sizeof gm);
   gm.cursorScreen = SWB_INVALID_ID;
   gm.policy = KVR_GAMING_MOUSE_ABSOLUTE;
   const char *text = kvrConfig.kvr_gamingMouse_policy;
   if (text != NULL) {
      bool found = false;

      for (uint32 i = 0; i < ARRAYSIZE(POLICY_NAMES); i++) {
         if (strcmp(text, POLICY_NAMES[i]) == 0) {
            // "gaming" at index 2 gives policy 3. An unknown name leaves configPolicy 0 and the
            // absolute default, so SetMode can still choose.
            gm.policy = gm.configPolicy = i + 1;
            found = true;
         }
      }
      if (!found) {
         Log_Warning("KVRGamingMouse: Invalid policy specified in config file.\n");
      }
   }
   gm.absoluteMode = 1;
   gm.canAbsolute = gm.lastCanAbsolute = 1;
   gm.canRelative = gm.lastCanRelative = 1;
   gm.hintAbsolute = 1;
   // Makes the first Reevaluate after power-on schedule an Apply that reports the capabilities to
   // the role, even if they equal the starting values.
   gm.capsChanged = 1;
   gm.enabled = 1;
}


void
KVRGamingMouse_PowerOff(void)
{
   // Cleared before the callback is removed, so that Reevaluate stops scheduling and an Apply that
   // finds it cleared changes nothing.
   gm.enabled = 0;
   Poll_RemoveRealTimeCallback(Apply, NULL, FALSE);
   gm.applyScheduled = 0;
}


void
KVRGamingMouse_SetMode(uint32 mode)
{
   MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
   if (gm.configPolicy == 0) {
      // A mode outside the range becomes absolute, which keeps Decide away from its NOT_REACHED.
      gm.policy = mode >= KVR_GAMING_MOUSE_DYNAMIC && mode <= KVR_GAMING_MOUSE_ABSOLUTE
                     ? mode : (uint32)KVR_GAMING_MOUSE_ABSOLUTE;
   }
   Reevaluate();
   MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);
}


void
KVRGamingMouse_SetRemoteMouseCaps(uint16 hints)
{
   MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
   // The low byte is the absolute hint and the high byte the constrained one: 0x0100 means
   // relative and constrained. Decide uses them only under the dynamic policy.
   gm.hintAbsolute = (hints & 0xFF) != 0;
   gm.hintConstrained = (hints >> 8) != 0;
   Reevaluate();
   MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);
}


// Takes no lock itself; the caller must hold kvrInputLock for Reevaluate.
void
KVRGamingMouse_OnCursorChange(void)
{
   gm.cursorVisible = SWBCursor_IsVisible() ? 1 : 0;
   gm.cursorScreen = SWB_INVALID_ID;
   if (gm.cursorVisible) {
      Point desktop;
      SWBScreenInfo screen;

      if (KVRCursorPosition_GetDesktopPosition(&desktop) &&
          SWB_FindScreenAtPoint(&desktop, FALSE, NULL, &screen)) {
         gm.cursorScreen = screen.id;
      }
   }
   Reevaluate();
}


Bool
KVRGamingMouse_FirstPass(KVRInputState *state)
{
   // Looks at the capability, not the mode: without a grab, absolute positions pass even in
   // relative mode as long as canAbsolute is set. Grabbed states are left to SecondPass.
   if (state->type == KVR_INPUT_POINTER && !gm.canAbsolute &&
       !(state->deviceFlags & KVR_INPUT_FLAG_GRAB)) {
      KVRInputState_ClearAbsolute(state);
   }
   return TRUE;
}


Bool
KVRGamingMouse_SecondPass(KVRInputState *state)
{
   if (state->type != KVR_INPUT_POINTER) {
      return TRUE;
   }
   gm.buttonsHeld = KVRInputStateHasDeviceEntry(state, FALSE);
   if (!gm.absoluteMode && (state->deviceFlags & KVR_INPUT_FLAG_GRAB)) {
      KVRInputState_ClearAbsolute(state);
   }
   gm.touch = (state->deviceFlags & KVR_INPUT_FLAG_TOUCH) != 0;
   // Polls the role's capabilities with each pointer state. This state was already filtered by the
   // old mode; a new one counts once Apply has run.
   Reevaluate();
   return TRUE;
}


// Answers the mode in force, which lags behind the wanted one while an Apply is pending.
Bool
KVRGamingMouse_IsAbsoluteMode(void)
{
   return gm.absoluteMode;
}


Bool
KVRGamingMouse_IsConstrained(void)
{
   return gm.constrained;
}
