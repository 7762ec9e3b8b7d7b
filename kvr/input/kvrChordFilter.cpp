/*
 * kvrChordFilter.cpp --
 *
 *    The quote chord. Once the chord (by default the hot-key prefix with
 *    Space) is typed, the keys that follow, up to and including the first
 *    key that is not a modifier, carry the chord flag: the remapper, the
 *    delay stages and the hard-ungrab chord leave them alone and they
 *    reach the guest as typed. The chord's own key never reaches the
 *    guest: its press is removed, and so is the key for as long as it
 *    stays held, since the guest would otherwise see it go down later.
 */

#include <algorithm>
#include <iterator>

#include "kvr.h"
#include "kvrInput.h"
#include "kvrKeyFiltersInt.h"
#include "kvrModifierFilters.h"

namespace {

constexpr uint32 DEVICE_ORIGIN = KVR_INPUT_FLAG_DEVICE | KVR_INPUT_FLAG_LOCAL;

struct ChordFilter {
   bool enabled;
   bool powered;
   uint8 states[4];
   KVRKey key;
   bool matched;
   bool pressedSinceMatch;
   uint8 lastModifiers;
   bool hidingKey;        /* the chord's key is still held since the match */
};

ChordFilter chord;


/* Removes the held chord key while it stays down; FALSE once it is up. */
bool
HideChordKey(KVRInputState *state)
{
   KVRInputStateIter it;
   KVRInputKey *k;
   bool found = false;

   KVRInputStateIter_Init(state, &it);
   while ((k = KVRInputStateIter_Next(&it)) != NULL) {
      if (k->key == chord.key && (k->flags & DEVICE_ORIGIN) != 0) {
         KVRInputStateIter_Remove(&it);
         found = true;
      }
   }
   return found;
}

}  // namespace


void
KVRChordFilter_SetChord(Bool enable, const uint8 states[4], KVRKey key)
{
   MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
   if (enable) {
      std::copy(states, states + 4, chord.states);
      chord.key = key;
   }
   if ((enable != FALSE) != chord.enabled) {
      chord.matched = false;
      chord.pressedSinceMatch = false;
      chord.lastModifiers = 0;
      chord.hidingKey = false;
   }
   chord.enabled = enable != FALSE;
   MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);
}


void
KVRChordFilterPowerOn(void)
{
   chord = ChordFilter();
   chord.powered = true;
}


void
KVRChordFilterPowerOff(void)
{
   chord = ChordFilter();
}


Bool
KVRChordFilterStage(KVRInputState *state)
{
   if (!chord.enabled) {
      return TRUE;
   }
   if (chord.hidingKey && state->type == KVR_INPUT_KEYBOARD) {
      chord.hidingKey = HideChordKey(state);
   }

   uint8 modifiers = state->type == KVR_INPUT_KEYBOARD ? 0 : chord.lastModifiers;
   bool hasPress = false;
   KVRKey press = 0;
   KVRInputStateIter it;
   KVRInputKey *k;

   KVRInputStateIter_Init(state, &it);
   while ((k = KVRInputStateIter_Next(&it)) != NULL) {
      if ((k->flags & DEVICE_ORIGIN) == 0) {
         continue;
      }
      if (chord.matched) {
         KVRInputKey_SetFlags(k, KVR_INPUT_FLAG_CHORD);
      }
      if ((k->flags & KVR_INPUT_FLAG_PRESS) != 0) {
         hasPress = true;
         press = k->key;
      }
      if (KVR_KEY_IS_MODIFIER(k->key)) {
         modifiers |= KVR_MODIFIER_BIT(k->key);
      }
   }
   chord.lastModifiers = modifiers;

   if (!chord.matched) {
      if (hasPress && press == chord.key &&
          KVRInput_ModifierStatesMatch(chord.states, modifiers)) {
         chord.matched = true;
         chord.pressedSinceMatch = false;
         chord.hidingKey = state->type == KVR_INPUT_KEYBOARD;
         KVRInputStateIter_Init(state, &it);
         while ((k = KVRInputStateIter_Next(&it)) != NULL) {
            if ((k->flags & DEVICE_ORIGIN) == 0) {
               continue;
            }
            if ((k->flags & KVR_INPUT_FLAG_PRESS) != 0) {
               KVRInputStateIter_Remove(&it);
            } else {
               KVRInputKey_SetFlags(k, KVR_INPUT_FLAG_CHORD);
            }
         }
      }
      return TRUE;
   }

   if (!hasPress) {
      if (chord.pressedSinceMatch && modifiers == 0) {
         chord.matched = false;
      }
   } else {
      if (!KVR_KEY_IS_MODIFIER(press)) {
         chord.matched = false;
      }
      chord.pressedSinceMatch = true;
      if (modifiers == 0) {
         chord.matched = false;
      }
   }
   return TRUE;
}
