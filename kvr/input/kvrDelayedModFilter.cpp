/*
 * kvrDelayedModFilter.cpp --
 *
 *    The modifier delay, in two instances: the delayed modifiers (the
 *    modifiers that key bindings use are held back until a key that is
 *    not a modifier follows, or sent together with their release) and the
 *    eaten modifiers (held back the same way, but swallowed for good when
 *    released on their own). A binding that consumes a held-back modifier
 *    keeps it from the guest altogether.
 *
 *    Also the Caps Lock release delay, which can postpone the state that
 *    releases Caps Lock; nothing sets a delay in this system, so it never
 *    does.
 */

#include "kvr.h"
#include "kvrInput.h"
#include "kvrKeyFiltersInt.h"
#include "kvrModifierFilters.h"

namespace {

struct KVRModifierDelayFilter {
   bool powered;
   uint8 delayable;
   bool eatMode;
   KVRInputState held;
   bool blocked;
   uint8 sent;
   uint8 dropped;
};

KVRModifierDelayFilter delayedMods;
KVRModifierDelayFilter eatKeys;

struct CapsLockDelay {
   bool enabled;
   uint64 capsPressTimeUS;
   uint32 capsReleaseDelayUS;
};

CapsLockDelay capsDelay;


bool
Exists(const KVRInputKey &k)
{
   return (k.flags & KVR_INPUT_FLAG_DEAD) == 0;
}


void
ResetHeld(KVRModifierDelayFilter *f)
{
   KVRInputState_FreeOverflow(&f->held);
   KVRInputState_Reset(&f->held);
}


/* The held state, without its repeats, goes in front of the current one. */
void
Flush(KVRModifierDelayFilter *f, KVRInputState *state)
{
   if (KVRInputState_IsEmpty(&f->held)) {
      return;
   }
   KVRInputState front;
   KVRInputStateIter it;
   KVRInputKey *k;

   KVRInputState_Copy(&front, &f->held);
   KVRInputStateIter_Init(&front, &it);
   while ((k = KVRInputStateIter_Next(&it)) != NULL) {
      if ((k->flags & KVR_INPUT_FLAG_REPEAT) != 0) {
         KVRInputStateIter_Remove(&it);
      }
   }
   KVRInputState_Append(&front, state);
   ResetHeld(f);
   KVRInputState_FreeOverflow(state);
   *state = front;   /* takes over front's chain */
}


/* Keeps the state back: it becomes the held one. */
Bool
Hold(KVRModifierDelayFilter *f, KVRInputState *state)
{
   ResetHeld(f);
   KVRInputState_Copy(&f->held, state);
   KVRInputState_FreeOverflow(state);
   KVRInputState_Reset(state);
   return FALSE;
}


/* What passes: the device modifiers of its last keyboard block are now sent. */
Bool
Pass(KVRModifierDelayFilter *f, const KVRInputState *state)
{
   const KVRInputState *lastKeyboard = NULL;

   for (const KVRInputState *b = state; b != NULL; b = b->next) {
      if (b->type == KVR_INPUT_KEYBOARD) {
         lastKeyboard = b;
      }
   }
   if (lastKeyboard != NULL) {
      f->sent = KVRInputDeviceModifiers(lastKeyboard, FALSE);
   }
   return TRUE;
}


/* Removes the modifiers kept out; answers the bits actually removed. */
uint8
RemoveDropped(KVRInputState *state, uint8 dropped)
{
   KVRInputStateIter it;
   KVRInputKey *k;
   uint8 removed = 0;

   KVRInputStateIter_Init(state, &it);
   while ((k = KVRInputStateIter_Next(&it)) != NULL) {
      if (KVR_KEY_IS_MODIFIER(k->key) && (dropped & KVR_MODIFIER_BIT(k->key)) != 0) {
         removed |= KVR_MODIFIER_BIT(k->key);
         KVRInputStateIter_Remove(&it);
      }
   }
   return removed;
}


bool
HeldKeyReleased(KVRModifierDelayFilter *f, const KVRInputState *state)
{
   KVRInputStateIter it;
   KVRInputKey *k;

   KVRInputStateIter_Init(&f->held, &it);
   while ((k = KVRInputStateIter_Next(&it)) != NULL) {
      if (!KVRInputState_HasKey(state, k->key)) {
         return true;
      }
   }
   return false;
}


Bool
DelayStage(KVRModifierDelayFilter *f, KVRInputState *state)
{
   if (!f->powered) {
      return TRUE;
   }
   uint32 deviceFlags = state->deviceFlags;
   KVRInputKey press = KVRInputState_GetLastPress(state);
   KVRInputKey repeat = KVRInputState_GetLastRepeat(state);
   bool remapped = (deviceFlags & KVR_INPUT_FLAG_REMAPPED) != 0;

   f->blocked = Exists(press) ? remapped : (f->blocked || remapped);
   if (f->blocked || (deviceFlags & KVR_INPUT_FLAG_UNGRAB_RELEASE) != 0) {
      ResetHeld(f);
      f->dropped = 0;
   }

   if (state->type == KVR_INPUT_POINTER) {
      if (Exists(press)) {
         Flush(f, state);
      }
      return Pass(f, state);
   }

   if (f->dropped != 0) {
      if (Exists(press) && KVR_KEY_IS_MODIFIER(press.key)) {
         f->dropped &= (uint8)~KVR_MODIFIER_BIT(press.key);
      } else if (Exists(press)) {
         f->dropped = 0;
      }
      f->dropped = RemoveDropped(state, f->dropped);
   }

   if (!f->eatMode && HeldKeyReleased(f, state)) {
      Flush(f, state);
      return Pass(f, state);
   }
   if ((Exists(press) && !KVR_KEY_IS_MODIFIER(press.key)) ||
       (Exists(repeat) && !KVR_KEY_IS_MODIFIER(repeat.key))) {
      Flush(f, state);
      return Pass(f, state);
   }

   uint8 fresh = KVRInputDeviceModifiers(state, TRUE) & (uint8)~f->sent;
   if ((fresh & f->delayable) != 0) {
      return Hold(f, state);
   }
   if (KVRInputState_IsEmpty(&f->held) || f->eatMode) {
      /* In eat mode this swallows the held modifiers for good. */
      ResetHeld(f);
      return Pass(f, state);
   }
   return Hold(f, state);
}


void
DelayPowerOn(KVRModifierDelayFilter *f, bool eatMode)
{
   KVRInputState_Init(&f->held);
   f->delayable = 0;
   f->sent = 0;
   f->dropped = 0;
   f->blocked = false;
   f->eatMode = eatMode;
   f->powered = true;
}


void
DelayPowerOff(KVRModifierDelayFilter *f)
{
   ResetHeld(f);
   f->powered = false;
}

}  // namespace


void
KVRDelayedModFilter_SetDelayableMods(uint8 mask)
{
   MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
   delayedMods.delayable = mask;
   MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);
}


void
KVRDelayedModFilter_SetEatKeys(uint8 mask)
{
   MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
   eatKeys.delayable = mask;
   MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);
}


void
KVRDelayedModFilter_DropDelayedModKeys(void)
{
   KVRInputStateIter it;
   KVRInputKey *k;

   MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
   KVRInputStateIter_Init(&delayedMods.held, &it);
   while ((k = KVRInputStateIter_Next(&it)) != NULL) {
      if (KVR_KEY_IS_MODIFIER(k->key) && k->value != 0) {
         delayedMods.dropped |= KVR_MODIFIER_BIT(k->key);
      }
   }
   ResetHeld(&delayedMods);
   MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);
}


Bool
KVRDelayedModFilterStage(KVRInputState *state)
{
   return DelayStage(&delayedMods, state);
}


void
KVRDelayedModFilterPowerOn(void)
{
   DelayPowerOn(&delayedMods, false);
}


void
KVRDelayedModFilterPowerOff(void)
{
   DelayPowerOff(&delayedMods);
}


Bool
KVREatKeysFilterStage(KVRInputState *state)
{
   return DelayStage(&eatKeys, state);
}


void
KVREatKeysFilterPowerOn(void)
{
   DelayPowerOn(&eatKeys, true);
}


void
KVREatKeysFilterPowerOff(void)
{
   DelayPowerOff(&eatKeys);
}


Bool
KVRCapsLockDelayStage(KVRInputState *state)
{
   if (!capsDelay.enabled || state->type != KVR_INPUT_KEYBOARD) {
      return TRUE;
   }
   KVRInputKey press = KVRInputState_GetLastPress(state);

   if (Exists(press) && press.key == KVR_KEY_CAPS_LOCK) {
      KVR_GetTimeUS(&capsDelay.capsPressTimeUS);
   } else if (capsDelay.capsPressTimeUS != 0 &&
              !KVRInputState_HasKey(state, KVR_KEY_CAPS_LOCK)) {
      uint64 due = capsDelay.capsPressTimeUS + capsDelay.capsReleaseDelayUS;
      if (due > state->dueTimeUS) {
         state->dueTimeUS = due;
      }
      capsDelay.capsPressTimeUS = 0;
   }
   return TRUE;
}


void
KVRCapsLockDelayPowerOn(void)
{
   capsDelay = { true, 0, 0 };
}


void
KVRCapsLockDelayPowerOff(void)
{
   capsDelay = {};
}
