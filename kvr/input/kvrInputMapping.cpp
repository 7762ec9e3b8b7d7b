/*
 * kvrInputMapping.cpp --
 *
 *    The key-code substitution stage: every device key of a state for
 *    which a substitution exists takes the substitute's code. Keys that a
 *    remapper mapping produced are left alone, so a mapping's output is
 *    never substituted a second time. Also the small helpers that the
 *    key-binding stages share.
 */

#include <algorithm>
#include <vector>

#include "kvr.h"
#include "kvrInput.h"
#include "kvrKeyFiltersInt.h"
#include "kvrRemapper.h"

namespace {

struct Substitution {
   uint32 stateType;
   KVRKey from;
   KVRKey to;
};

struct InputMapping {
   bool enabled = false;
   std::vector<Substitution> list;
};

InputMapping inputMapping;

constexpr uint32 DEVICE_ORIGIN = KVR_INPUT_FLAG_DEVICE | KVR_INPUT_FLAG_LOCAL;

}  // namespace


const uint8 kvrModifierPairOrder[8] = { 0x01, 0x10, 0x02, 0x20, 0x04, 0x40, 0x08, 0x80 };


uint8
KVRInputRequiredModifiers(const uint8 states[4])
{
   /* The match-state pairs run Control, Shift, Alt, GUI: bits 0-3 left, 4-7 right. */
   uint8 mask = 0;

   for (uint32 pair = 0; pair < 4; pair++) {
      uint8 s = states[pair];
      if ((s & 0x3) == 0x1 || ((s & 0x14) == 0x14 && (s & 0x8) == 0)) {
         mask |= (uint8)(1u << pair);
      }
      if ((s & 0xC) == 0x4 || ((s & 0x11) == 0x11 && (s & 0x2) == 0)) {
         mask |= (uint8)(0x10u << pair);
      }
   }
   return mask;
}


uint8
KVRInputDeviceModifiers(const KVRInputState *state, Bool skipChord)
{
   KVRInputStateIter it;
   KVRInputKey *k;
   uint8 mask = 0;

   KVRInputStateIter_Init(const_cast<KVRInputState *>(state), &it);
   while ((k = KVRInputStateIter_Next(&it)) != NULL) {
      if ((k->flags & DEVICE_ORIGIN) != 0 && k->value != 0 && KVR_KEY_IS_MODIFIER(k->key) &&
          !(skipChord && (k->flags & KVR_INPUT_FLAG_CHORD) != 0)) {
         mask |= KVR_MODIFIER_BIT(k->key);
      }
   }
   return mask;
}


void
KVRInputMapping_Set(uint32 stateType, KVRKey from, KVRKey to)
{
   MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
   auto it = std::find_if(inputMapping.list.begin(), inputMapping.list.end(),
                          [stateType, from](const Substitution &s) {
                             return s.stateType == stateType && s.from == from;
                          });
   if (it != inputMapping.list.end()) {
      if (to == from) {
         inputMapping.list.erase(it);
      } else {
         it->to = to;
      }
   } else if (to != from) {
      inputMapping.list.push_back({ stateType, from, to });
   }
   MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);
}


void
KVRInputMappingPowerOn(void)
{
   inputMapping = InputMapping();
   inputMapping.enabled = true;
}


void
KVRInputMappingPowerOff(void)
{
   inputMapping = InputMapping();
}


Bool
KVRInputMappingStage(KVRInputState *state)
{
   if (!inputMapping.enabled || inputMapping.list.empty()) {
      return TRUE;
   }
   KVRInputStateIter it;
   KVRInputKey *k;

   KVRInputStateIter_Init(state, &it);
   while ((k = KVRInputStateIter_Next(&it)) != NULL) {
      if ((k->flags & DEVICE_ORIGIN) == 0 || (k->flags & KVR_INPUT_FLAG_REMAPPED) != 0) {
         continue;
      }
      for (const Substitution &s : inputMapping.list) {
         if (s.stateType == state->type && s.from == k->key) {
            k->key = s.to;
            break;
         }
      }
   }
   return TRUE;
}
