/*
 * kvrConsoleMgr.cpp --
 *
 *    The one entry through which the control channel, the core's database
 *    glue and the key bindings reach the local console: grabs and their
 *    release, the hot key and the cursor settings. It keeps no state of
 *    its own; each operation goes to the grab engine or the input
 *    pipeline of this process.
 */

#include "kvrConsoleMgr.h"
#include "kvr.h"
#include "kvrCursorPosition.h"
#include "kvrGrab.h"
#include "kvrHardUngrabFilter.h"
#include "kvrHostCursor.h"
#include "kvrKeyBindingMgr.h"
#include "kvrKeyboard.h"
#include "kvrModifierFilters.h"
#include "swb.h"

void KVRConsoleMgr_DefineWindow(const SWBWindowInfo *window) { SWBWindow_Define(window); }
void KVRConsoleMgr_DestroyWindow(SWBWindow *window) { SWBWindow_Destroy(window); }
void KVRConsoleMgr_ConsoleGrab(uint32 windowId) { KVR_ConsoleGrab(windowId); }
void KVRConsoleMgr_MotionGrab(uint32 windowId) { KVR_MotionGrab(windowId); }
void KVRConsoleMgr_OmbrelGrab(void) { KVR_OmbrelGrab(); }
void KVRConsoleMgr_HardUngrab(void) { KVR_Ungrab(TRUE); }
void KVRConsoleMgr_SoftUngrab(void) { KVR_Ungrab(FALSE); }
void KVRConsoleMgr_Release(Bool start) { KVRGrab_Release(start); }


void
KVRConsoleMgr_SetHotkey(const uint8 prefix[4])
{
   KVRHardUngrabFilter_SetHotkey(prefix);
   KVRKeyBindingMgr_Rebuild();
}


void
KVRConsoleMgr_SetCursorGrabAllowed(Bool allowed)
{
   KVRHostCursor_SetCursorGrabAllowed(allowed);
}


void
KVRConsoleMgr_SetAllowButtonDownMotionUngrab(Bool allowed)
{
   KVRCursorPosition_SetAllowButtonDownMotionUngrab(allowed);
}


/* The caller holds kvrInputLock. */
void
KVRConsoleMgr_SetOmbrelHostCursorScale(double scale)
{
   KVRHostCursor_SetOmbrelCursorScale(scale);
}


void KVRConsoleMgr_SetAllowKeyboardUngrab(Bool allowed) { KVR_SetGrabPreference(3, allowed); }
void KVRConsoleMgr_SetHostShortcutsEnabled(Bool enabled) { KVR_SetGrabPreference(7, enabled); }
void KVRConsoleMgr_ReleaseAllKeys(void) { KVRKeyboard_ReleaseAllKeys(); }
void KVRConsoleMgr_DropDelayedModKeys(void) { KVRDelayedModFilter_DropDelayedModKeys(); }


/* The binding records run on this console: the input chain takes them. */
void
KVRConsoleMgr_SetInputMappings(const KVRKeyBinding *bindings, uint32 count)
{
   KVRKeyBindingMgr_ApplyRecords(bindings, count);
}


/* Flags in the wire's order (Control, GUI, Shift, ... ) to the modifier byte. */
uint8
KVRConsoleMgr_ModifierMask(const Bool flags[8])
{
   static const uint8 bits[8] = { 0, 4, 2, 6, 1, 5, 3, 7 };
   uint8 mask = 0;

   for (int i = 0; i < 8; i++) {
      if (flags[i]) {
         mask |= (uint8)(1u << bits[i]);
      }
   }
   return mask;
}


void
KVRConsoleMgr_SetEatKeys(const Bool eatKeys[8])
{
   KVRDelayedModFilter_SetEatKeys(KVRConsoleMgr_ModifierMask(eatKeys));
}


/* A key of the user interface, as if pressed or released on the host. */
void
KVRConsoleMgr_KBLRSendKey(uint32 key, uint8 value)
{
   if (key == 0) {
      return;
   }
   KVRKeyboard_Lock();
   KVRKeyboard_PostKeyLocked(key, value != 0);
   KVRKeyboard_Unlock();
}


/* Nothing of the local console depends on these. */
void KVRConsoleMgr_UpdateMouseInWindow(Bool inWindow) { (void)inWindow; }

/* The guest's LEDs and typematic rates need nothing of the local console. */
void
KVRConsoleMgr_SetLEDs(uint32 leds)
{
   (void)leds;
}


void
KVRConsoleMgr_SetTypematicRates(uint32 delayUs, uint32 periodUs)
{
   (void)delayUs;
   (void)periodUs;
}
