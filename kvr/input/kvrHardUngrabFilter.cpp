/*
 * kvrHardUngrabFilter.cpp --
 *
 *    The hard-ungrab chord stage. The modifier press that completes the
 *    hot-key prefix arms it; any other press, a click or a quoted key
 *    disarms it; once the last prefix modifier is released while armed,
 *    the grab is released (hard) from the poll loop, outside the chain.
 */

#include <algorithm>

#include "kvr.h"
#include "kvrControlMgr.h"
#include "kvrGrab.h"
#include "kvrHardUngrabFilter.h"
#include "kvrInput.h"
#include "kvrKeyBindingMgr.h"
#include "kvrKeyFiltersInt.h"
#include "pollLoop.h"
#include "vm_assert.h"

namespace {

constexpr uint32 DEVICE_ORIGIN = KVR_INPUT_FLAG_DEVICE | KVR_INPUT_FLAG_LOCAL;
constexpr uint32 UNGRAB_POLL_FLAGS = POLL_FLAG_SHORTCUT | POLL_FLAG_OWNER;

struct HardUngrabFilter {
   uint8 prefix[4];
   uint8 chordMask;
   bool armed;
   bool enabled;
   bool powered;
};

HardUngrabFilter hardUngrab;


void
ScheduleUngrab(void)
{
   int ret = Poll_AddCallback(POLL_CS_MAIN, UNGRAB_POLL_FLAGS, KVRHardUngrabFilterUngrab, NULL,
                              POLL_REALTIME, 0, NULL);
   VERIFY(ret == 0);
}


/* The prefix with Escape as a binding of list 2, for a prefix without modifiers. */
void
AddEscapeBinding(const uint8 prefix[4])
{
   KVRKeyBinding record = {};

   record.bytes[0] = KVR_BINDING_CALLBACK;
   KVRControlMgr_ConvertHotkeyPrefix(prefix, &record.bytes[1]);
   record.bytes[5] = KVR_BINDING_LOCK_DONT_CARE;
   record.bytes[6] = KVR_BINDING_LOCK_DONT_CARE;
   record.bytes[7] = KVR_BINDING_LOCK_DONT_CARE;
   KVRKeyBinding_SetU32(&record, 8, KVR_KEY_ESCAPE);
   record.bytes[12] = KVR_BINDING_DEVICE_KEYBOARD;
   KVRKeyBindingMgr_ClearList(KVR_BINDING_LIST_UNGRAB);
   KVRKeyBindingMgr_AddCallbackBinding(&record, KVR_BINDING_LIST_UNGRAB,
                                       KVRHardUngrabFilterUngrab, NULL, FALSE);
   KVRKeyBindingMgr_Apply();
}

}  // namespace


void
KVRHardUngrabFilterUngrab(void *data)
{
   (void)data;
   KVRLock_Acquire();
   KVR_Ungrab(TRUE);
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


void
KVRHardUngrabFilter_SetHotkey(const uint8 prefix[4])
{
   MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
   std::copy(prefix, prefix + 4, hardUngrab.prefix);
   hardUngrab.chordMask = KVRInputRequiredModifiers(prefix);
   hardUngrab.enabled = KVR_GetAllowKeyboardUngrab() != FALSE;
   bool enabled = hardUngrab.enabled;
   bool noModifiers = hardUngrab.chordMask == 0;
   if (!enabled) {
      hardUngrab.armed = false;
   }
   MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);

   if (enabled && (KVR_GetDisabledHotkeys() & KVR_HOTKEY_DISABLE_ESCAPE) == 0 && noModifiers) {
      AddEscapeBinding(prefix);
   } else {
      KVRKeyBindingMgr_ClearList(KVR_BINDING_LIST_UNGRAB);
   }
}


void
KVRHardUngrabFilterPowerOn(void)
{
   hardUngrab.enabled = false;
   hardUngrab.armed = false;
   hardUngrab.powered = true;
}


void
KVRHardUngrabFilterPowerOff(void)
{
   hardUngrab.enabled = false;
   hardUngrab.powered = false;
}


Bool
KVRHardUngrabFilterStage(KVRInputState *state)
{
   if (!hardUngrab.enabled) {
      return TRUE;
   }
   KVRInputStateIter it;
   KVRInputKey *k;

   KVRInputStateIter_Init(state, &it);
   if (state->type == KVR_INPUT_POINTER) {
      while ((k = KVRInputStateIter_Next(&it)) != NULL) {
         if ((k->flags & DEVICE_ORIGIN) != 0 &&
             (k->flags & (KVR_INPUT_FLAG_CHORD | KVR_INPUT_FLAG_PRESS)) != 0) {
            hardUngrab.armed = false;
         }
      }
      return TRUE;
   }

   uint8 modifiers = 0;
   bool hasPress = false;
   KVRKey press = 0;
   while ((k = KVRInputStateIter_Next(&it)) != NULL) {
      if ((k->flags & DEVICE_ORIGIN) == 0) {
         continue;
      }
      if ((k->flags & KVR_INPUT_FLAG_CHORD) != 0) {
         hardUngrab.armed = false;
         continue;
      }
      if ((k->flags & KVR_INPUT_FLAG_PRESS) != 0) {
         hardUngrab.armed = false;
         hasPress = true;
         press = k->key;
      }
      if (KVR_KEY_IS_MODIFIER(k->key)) {
         modifiers |= KVR_MODIFIER_BIT(k->key);
      }
   }

   if (!hardUngrab.armed) {
      /*
       * A prefix that needs no modifier down never arms: armed, it would
       * ungrab at the first state after any modifier press.
       */
      if (hardUngrab.chordMask != 0 && hasPress && KVR_KEY_IS_MODIFIER(press) &&
          KVRInput_ModifierStatesMatch(hardUngrab.prefix, modifiers)) {
         hardUngrab.armed = true;
      }
   } else if ((modifiers & hardUngrab.chordMask) == 0) {
      hardUngrab.armed = false;
      ScheduleUngrab();
   }
   return TRUE;
}
