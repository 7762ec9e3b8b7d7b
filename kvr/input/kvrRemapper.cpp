/*
 * kvrRemapper.cpp --
 *
 *    The remapper stage. Each state is turned into a list of actions (one
 *    per event), the installed mappings whose trigger was pressed become
 *    active, and every active mapping rewrites the list for as long as its
 *    trigger is held: it releases the trigger and the modifiers it hides,
 *    adds its own output keys or fires its callback once. The list is then
 *    turned back into one state per end-of-state action, so one incoming
 *    state may leave as a chain (a keyboard state with the modifiers
 *    corrected in front of a click, for instance).
 *
 *    Modifiers a mapping hid are restored at the next press: a keyboard
 *    press carries the modifiers the user still holds anyway, and a click
 *    gets a keyboard state in front of it.
 */

#include <algorithm>
#include <iterator>
#include <deque>
#include <vector>

#include "kvr.h"
#include "kvrInput.h"
#include "kvrKeyFiltersInt.h"
#include "kvrRemapper.h"
#include "pollLoop.h"
#include "vm_assert.h"

namespace {

// Rewrites input states in KVRRemapperStage: a state is flattened into actions, edited by the
// active mappings and rebuilt in the caller's object. Install adds mappings; one that matches a
// press is copied into active and lives until its trigger is missing from a state of its type.
// Modifiers it hides sit in releaseMask and move to restoreMask when it ends, staying hidden until
// the next press. Callbacks leave through the poll loop or through queue. The stage takes no lock
// itself, while installing, removing and draining the queue hold kvrInputLock, so its caller has
// to keep them apart.
constexpr uint32 REMAPPER_POLL_FLAGS = POLL_FLAG_SHORTCUT | POLL_FLAG_OWNER;
constexpr uint32 DEFERRED_QUEUED_CALLBACKS = 5;
// A press needs one of these flags to start a mapping, and a modifier needs one to count as held.
constexpr uint32 DEVICE_ORIGIN = KVR_INPUT_FLAG_DEVICE | KVR_INPUT_FLAG_LOCAL;
/* The device flags an end-of-state action carries back into its state. */
constexpr uint32 END_FLAGS_KEPT = KVR_INPUT_FLAG_UNGRAB_RELEASE | KVR_INPUT_FLAG_GRAB |
                                  KVR_INPUT_FLAG_CHORD | KVR_INPUT_FLAG_REMAPPED;

using ActionList = std::vector<KVRInputAction>;

// Kept by value in both lists, so removing an installed mapping leaves an active copy running
// until its trigger goes up.
struct Mapping {
   uint8 modifierStates[4];
   uint32 lockStates[3];
   KVRKey triggerKey;
   uint32 stateType;
   bool consume;
   ActionList actions;
   KVRRemapperCallback callback;
   void *callbackData;
   bool queued;
   // Repeats of the trigger are renamed to outKey instead of being dropped.
   bool substitute;
   KVRKey outKey;
   KVRRemapperHandle handle;
   /* Active copies only. */
   uint8 releaseMask;
   // Set by the first pass of ApplyActive; it keeps a callback from firing again on every state
   // while the trigger is held.
   bool fired;
};

struct QueuedCallback {
   KVRRemapperCallback callback;
   void *data;
};

struct Remapper {
   bool enabled = false;
   KVRRemapperHandle nextHandle = 1;
   std::vector<Mapping> installed;
   std::vector<Mapping> active;
   // The last keyboard list before any rewriting and without its end action; the base of the state
   // put in front of a click.
   ActionList lastKeyboard;
   uint8 lastModifiers = 0;
   // Modifiers hidden by mappings that have ended. The next press of either type clears it.
   uint8 restoreMask = 0;
   std::deque<QueuedCallback> queue;
};

Remapper remapper;


KVRInputAction
NewAction(uint32 type, uint32 stateType, uint32 flags, KVRKey key, uint32 value)
{
   KVRInputAction a = {};

   a.type = type;
   a.stateType = stateType;
   a.flags = flags;
   a.screenId = KVR_INPUT_NONE;
   a.key = key;
   a.value = value;
   for (KVRTouchContact &t : a.touches) {
      t = { 0, -1, -1, 0, 0 };
   }
   return a;
}


/* One action per event of the state's first block, the end of state last. */
ActionList
StateToActions(const KVRInputState *state)
{
   ActionList list;
   KVRInputStateIter it;
   KVRInputKey *k;

   KVRInputStateIter_Init(const_cast<KVRInputState *>(state), &it);
   while ((k = KVRInputStateIter_Next(&it)) != NULL) {
      uint32 type = KVR_ACTION_HELD;
      // Press is tested first, so an entry with both flags becomes a press. Both flags are
      // stripped below because the action type now carries them.
      if ((k->flags & KVR_INPUT_FLAG_PRESS) != 0) {
         type = KVR_ACTION_PRESS;
      } else if ((k->flags & KVR_INPUT_FLAG_REPEAT) != 0) {
         if (state->type == KVR_INPUT_POINTER) {
            NOT_REACHED();
         }
         type = KVR_ACTION_REPEAT;
      }
      KVRInputAction a = NewAction(type, state->type,
                                   k->flags & ~(KVR_INPUT_FLAG_REPEAT | KVR_INPUT_FLAG_PRESS),
                                   k->key, k->value);
      a.screenId = state->screenId;
      list.push_back(a);
   }
   if (state->type == KVR_INPUT_POINTER) {
      uint32 axis = state->absolute ? KVR_ACTION_ABS_AXIS : KVR_ACTION_REL_AXIS;
      list.push_back(NewAction(axis, state->type, state->deviceFlags, KVR_KEY_AXIS_X,
                               (uint32)state->x));
      list.push_back(NewAction(axis, state->type, state->deviceFlags, KVR_KEY_AXIS_Y,
                               (uint32)state->y));
      /* Wheel steps keep their count: a device may report more than one. */
      list.push_back(NewAction(KVR_ACTION_WHEEL, state->type, 0, KVR_KEY_WHEEL,
                               (uint32)(int32)state->wheel));
      list.push_back(NewAction(KVR_ACTION_WHEEL, state->type, 0, KVR_KEY_AC_PAN,
                               (uint32)(int32)state->hWheel));
      list.push_back(NewAction(KVR_ACTION_TIP_PRESSURE, state->type, 0, KVR_KEY_TIP_PRESSURE,
                               state->tipPressure));
   } else if (state->type != KVR_INPUT_KEYBOARD) {
      NOT_REACHED();
   }
   // Has to stay last: the stage takes it off with back() and pop_back() and appends it again
   // after the rewriting.
   KVRInputAction end = NewAction(KVR_ACTION_END_OF_STATE, state->type, state->deviceFlags, 0, 0);
   end.screenId = state->screenId;
   end.touchCount = state->touchCount;
   std::copy(std::begin(state->touches), std::end(state->touches), end.touches);
   list.push_back(end);
   return list;
}


/* Turns the actions back into states, one block of out's chain per end of state. */
void
ActionsToState(const ActionList &list, KVRInputState *out)
{
   KVRInputState s;

   /* A block's keys go to the pool of its type, which its end of state gives. */
   auto startBlock = [&list, &s](size_t from) {
      KVRInputState_Init(&s);
      for (size_t j = from; j < list.size(); j++) {
         if (list[j].type == KVR_ACTION_END_OF_STATE) {
            s.type = list[j].stateType;
            break;
         }
      }
   };

   KVRInputState_Init(out);
   startBlock(0);
   for (size_t i = 0; i < list.size(); i++) {
      const KVRInputAction &a = list[i];
      KVRInputKey k = { a.key, a.flags, a.value };
      switch (a.type) {
      case KVR_ACTION_PRESS:
         k.flags = (k.flags | KVR_INPUT_FLAG_PRESS) & ~KVR_INPUT_FLAG_REPEAT;
         KVRInputState_AddKey(&s, &k);
         break;
      case KVR_ACTION_HELD:
         k.flags &= ~(KVR_INPUT_FLAG_PRESS | KVR_INPUT_FLAG_REPEAT);
         KVRInputState_AddKey(&s, &k);
         break;
      case KVR_ACTION_REPEAT:
         k.flags = (k.flags | KVR_INPUT_FLAG_REPEAT) & ~KVR_INPUT_FLAG_PRESS;
         KVRInputState_AddKey(&s, &k);
         break;
      case KVR_ACTION_REL_AXIS:
      case KVR_ACTION_ABS_AXIS:
         s.absolute = a.type == KVR_ACTION_ABS_AXIS;
         // Only axis actions set the device flags in full; a keyboard block gets just the
         // END_FLAGS_KEPT bits of its end action.
         s.deviceFlags = a.flags;
         if (a.key == KVR_KEY_AXIS_X) {
            s.x = (int32)a.value;
         } else {
            s.y = (int32)a.value;
         }
         break;
      case KVR_ACTION_WHEEL:
         if (a.key == KVR_KEY_WHEEL) {
            // Undoes the sign extension of StateToActions: a step of -1 travels as 0xFFFFFFFF and
            // comes back as -1.
            s.wheel = (int8)(int32)a.value;
         } else {
            s.hWheel = (int8)(int32)a.value;
         }
         break;
      case KVR_ACTION_TIP_PRESSURE:
         s.tipPressure = a.value;
         break;
      case KVR_ACTION_END_OF_STATE:
         s.type = a.stateType;
         s.screenId = a.screenId;
         s.touchCount = a.touchCount;
         std::copy(std::begin(a.touches), std::end(a.touches), s.touches);
         s.deviceFlags |= a.flags & END_FLAGS_KEPT;
         if (KVRInputState_IsEmpty(out) && out->next == NULL) {
            /* The first block: out takes the type it closes. */
            out->type = s.type;
         }
         KVRInputState_Append(out, &s);
         // Actions behind the last end of state would reach no state, so a list has to finish with
         // one.
         startBlock(i + 1);
         break;
      default:
         NOT_REACHED();
      }
   }
}


bool
IsDown(const KVRInputAction &a)
{
   return a.type == KVR_ACTION_PRESS || a.type == KVR_ACTION_HELD;
}


/* Releases the trigger of a consuming mapping and the modifiers mappings hide. */
void
ReleaseModifiersInto(ActionList *list, const KVRInputAction **repeat)
{
   uint8 mask = remapper.restoreMask;

   for (const Mapping &a : remapper.active) {
      mask |= a.releaseMask;
   }
   if (mask == 0) {
      return;
   }
   for (uint8 bit : kvrModifierPairOrder) {
      if ((mask & bit) != 0) {
         // Bit n stands for usage 0xE0 + n, so a mask of 0x05 adds usages 0xE0 and 0xE2. The value
         // 0 makes the entry a release in spite of its press type.
         uint32 usage = 0xE0 + (uint32)__builtin_ctz(bit);
         list->push_back(NewAction(KVR_ACTION_PRESS, KVR_INPUT_KEYBOARD, KVR_INPUT_FLAG_REMAPPED,
                                   (usage << 16) | KVR_KEY_PAGE_KEYBOARD, 0));
      }
   }
   // A hidden modifier must not repeat either. Clearing the caller's pointer tells ApplyActive
   // that no repeat is left to rewrite.
   if (repeat != NULL && *repeat != NULL && KVR_KEY_IS_MODIFIER((*repeat)->key) &&
       (mask & KVR_MODIFIER_BIT((*repeat)->key)) != 0) {
      std::erase_if(*list, [](const KVRInputAction &a) { return a.type == KVR_ACTION_REPEAT; });
      *repeat = NULL;
   }
}


void
FireCallback(const Mapping &a)
{
   // The queued way only stores the pair here; KVRRemapper_RunQueuedCallbacks calls it later, in
   // the order of firing.
   if (a.queued) {
      remapper.queue.push_back({ a.callback, a.callbackData });
      KVR_ScheduleDeferredWork(DEFERRED_QUEUED_CALLBACKS);
   } else {
      Poll_AddCallback(POLL_CS_MAIN, REMAPPER_POLL_FLAGS, a.callback, a.callbackData,
                       POLL_REALTIME, 0, NULL);
   }
}


/*
 * Lets every active mapping of a state type rewrite the list. The repeat
 * is remembered by key, since erasing repeats moves the list's elements.
 */
void
ApplyActive(uint32 stateType, ActionList *list, const KVRInputAction **repeat)
{
   for (Mapping &a : remapper.active) {
      if (a.stateType != stateType) {
         continue;
      }
      // Holding the trigger of a substituting mapping repeats its output key. In the other cases
      // the repeats are dropped, even when the mapping does not consume its trigger.
      if (repeat != NULL && *repeat != NULL && (*repeat)->key == a.triggerKey) {
         if (a.substitute && a.outKey != 0) {
            for (KVRInputAction &r : *list) {
               if (r.type == KVR_ACTION_REPEAT && r.key == a.triggerKey) {
                  r.key = a.outKey;
               }
            }
         } else {
            KVRKey trigger = a.triggerKey;
            std::erase_if(*list, [trigger](const KVRInputAction &r) {
               return r.type == KVR_ACTION_REPEAT && r.key == trigger;
            });
            *repeat = NULL;
         }
      }
      // Needed on every pass, since each incoming state carries the held trigger again.
      if (a.consume) {
         list->push_back(NewAction(KVR_ACTION_PRESS, a.stateType, KVR_INPUT_FLAG_REMAPPED,
                                   a.triggerKey, 0));
      }
      // Tested after the release above, so a consumed trigger stays hidden once the callback has
      // fired.
      if (a.callback != NULL && a.fired) {
         continue;
      }
      // Without a callback the actions go in on every pass, which keeps the output in each
      // rewritten state while the trigger is down.
      list->insert(list->end(), a.actions.begin(), a.actions.end());
      if (a.callback != NULL) {
         FireCallback(a);
      }
      a.fired = true;
   }
}


const Mapping *
FindMapping(uint32 stateType, const KVRInputAction &press, uint8 modifiers)
{
   if ((press.flags & DEVICE_ORIGIN) == 0 || (press.flags & KVR_INPUT_FLAG_CHORD) != 0) {
      return NULL;
   }
   // The first match in order of installation wins. The result points into installed and may
   // dangle after the next change to that list, so the stage copies it at once.
   for (const Mapping &m : remapper.installed) {
      if (m.stateType == stateType && m.triggerKey == press.key &&
          KVRInput_ModifierStatesMatch(m.modifierStates, modifiers) &&
          KVRInput_LockStatesMatch(m.lockStates)) {
         return &m;
      }
   }
   return NULL;
}


KVRRemapperHandle
Install(Mapping m)
{
   MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
   m.handle = remapper.nextHandle++;
   // 0 is never handed out: the counter starts at 1 and skips 0 when it wraps.
   if (remapper.nextHandle == 0) {
      remapper.nextHandle = 1;
   }
   m.releaseMask = 0;
   m.fired = false;
   KVRRemapperHandle handle = m.handle;
   remapper.installed.push_back(std::move(m));
   MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);
   return handle;
}


Mapping
NewMapping(const uint8 modifierStates[4], const uint32 lockStates[3], KVRKey triggerKey,
           uint32 stateType)
{
   Mapping m = {};

   std::copy(modifierStates, modifierStates + 4, m.modifierStates);
   std::copy(lockStates, lockStates + 3, m.lockStates);
   m.triggerKey = triggerKey;
   m.stateType = stateType;
   return m;
}

}  // namespace


// Swaps the trigger for outKey with outModifiers held; a mask of 0x02, for instance, adds usage
// 0xE1 with value 1. An outKey of 0 gives the modifiers alone, and with no modifiers either the
// trigger is simply swallowed.
KVRRemapperHandle
KVRRemapper_AddOneToOneMapping(const uint8 modifierStates[4], const uint32 lockStates[3],
                               KVRKey triggerKey, uint32 stateType, uint8 outModifiers,
                               KVRKey outKey)
{
   Mapping m = NewMapping(modifierStates, lockStates, triggerKey, stateType);

   m.consume = true;
   m.substitute = true;
   m.outKey = outKey;
   for (uint8 bit : kvrModifierPairOrder) {
      if ((outModifiers & bit) != 0) {
         uint32 usage = 0xE0 + (uint32)__builtin_ctz(bit);
         m.actions.push_back(NewAction(KVR_ACTION_HELD, KVR_INPUT_KEYBOARD,
                                       KVR_INPUT_FLAG_REMAPPED,
                                       (usage << 16) | KVR_KEY_PAGE_KEYBOARD, 1));
      }
   }
   if (outKey != 0) {
      m.actions.push_back(NewAction(KVR_ACTION_PRESS, stateType, KVR_INPUT_FLAG_REMAPPED,
                                    outKey, 1));
   }
   return Install(std::move(m));
}


// callbackData is kept as a bare pointer, also in the queue, so it has to stay valid until a
// callback that has already fired has run, even if the mapping is removed in between.
KVRRemapperHandle
KVRRemapper_AddCallbackMapping(const uint8 modifierStates[4], const uint32 lockStates[3],
                               KVRKey triggerKey, uint32 stateType, Bool queued,
                               KVRRemapperCallback callback, void *callbackData, Bool consume)
{
   Mapping m = NewMapping(modifierStates, lockStates, triggerKey, stateType);

   m.consume = consume != FALSE;
   m.queued = queued != FALSE;
   m.callback = callback;
   m.callbackData = callbackData;
   return Install(std::move(m));
}


// An unknown handle removes nothing. Active copies and callbacks already queued are left as they
// are.
void
KVRRemapper_RemoveMapping(KVRRemapperHandle handle)
{
   MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
   std::erase_if(remapper.installed, [handle](const Mapping &m) { return m.handle == handle; });
   MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);
}


void
KVRRemapper_RunQueuedCallbacks(void)
{
   for (;;) {
      MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
      if (!remapper.enabled || remapper.queue.empty()) {
         MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);
         return;
      }
      // The pair is copied out and the lock dropped before the call, so a callback may add or
      // remove mappings. Both conditions are read again on each turn because the callback may have
      // changed them.
      QueuedCallback c = remapper.queue.front();
      remapper.queue.pop_front();
      MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);
      c.callback(c.data);
   }
}


void
KVRRemapperPowerOn(void)
{
   // Empties the installed list too, so mappings have to be added after this call.
   remapper = Remapper();
   remapper.enabled = true;
}


void
KVRRemapperPowerOff(void)
{
   /* Poll callbacks already registered stay; their arguments belong to the bindings. */
   remapper = Remapper();
}


Bool
KVRRemapperStage(KVRInputState *state)
{
   if (!remapper.enabled) {
      return TRUE;
   }
   uint32 type = state->type;
   ActionList list = StateToActions(state);
   KVRInputAction end = list.back();
   list.pop_back();

   const KVRInputAction *press = NULL;
   KVRKey repeatKey = 0;
   for (const KVRInputAction &a : list) {
      if (a.type == KVR_ACTION_PRESS) {
         // The last press in the list wins, so one state starts at most one mapping.
         press = &a;
      } else if (a.type == KVR_ACTION_REPEAT) {
         repeatKey = a.key;
      }
   }
   // A copy is needed because press points into list, which is rebuilt further down.
   KVRInputAction pressCopy = press != NULL ? *press : KVRInputAction{};
   bool hasPress = press != NULL;

   /* The modifiers in effect. */
   uint8 modifiers;
   if (type == KVR_INPUT_POINTER) {
      // A pointer state is matched against the modifiers of the last keyboard state.
      modifiers = remapper.lastModifiers;
   } else {
      modifiers = 0;
      for (const KVRInputAction &a : list) {
         // IsDown leaves out repeats, so a modifier counts only through a press or held entry.
         if (IsDown(a) && (a.flags & DEVICE_ORIGIN) != 0 && KVR_KEY_IS_MODIFIER(a.key)) {
            modifiers |= KVR_MODIFIER_BIT(a.key);
         }
      }
      remapper.lastModifiers = modifiers;
      for (Mapping &a : remapper.active) {
         if (hasPress && KVR_KEY_IS_MODIFIER(pressCopy.key)) {
            // A modifier pressed again becomes visible again, and one that was let go needs no
            // hiding. With 0x03 hidden and both still down, a new press of 0x02 leaves 0x01.
            a.releaseMask &= (uint8)~KVR_MODIFIER_BIT(pressCopy.key);
         }
         a.releaseMask &= modifiers;
      }
      remapper.lastKeyboard = list;
   }

   /* Mappings whose trigger is no longer held end. */
   std::erase_if(remapper.active, [&list, type](const Mapping &a) {
      // A pointer state says nothing about keyboard triggers, and the reverse, so only mappings of
      // the same type can end here.
      if (a.stateType != type) {
         return false;
      }
      bool held = std::any_of(list.begin(), list.end(), [&a, type](const KVRInputAction &e) {
         return IsDown(e) && e.stateType == type && e.key == a.triggerKey;
      });
      if (!held) {
         remapper.restoreMask |= a.releaseMask;
      }
      return !held;
   });

   bool restoreNow = false;
   if (hasPress) {
      // Read before restoreMask is cleared. Once it is 0, the keyboard state built below shows
      // those modifiers as held again.
      restoreNow = remapper.restoreMask != 0 && type == KVR_INPUT_POINTER;
      remapper.restoreMask = 0;

      const Mapping *m = FindMapping(type, pressCopy, modifiers);
      if (m != NULL) {
         Mapping copy = *m;
         copy.fired = false;
         // Hides just the required modifiers that are down: with 0x01 required and 0x05 held, 0x01
         // is hidden and 0x04 stays visible.
         copy.releaseMask = copy.consume
                               ? (uint8)(KVRInputRequiredModifiers(copy.modifierStates) & modifiers)
                               : 0;
         // The last keyboard state was sent before this mapping hid anything, so its modifiers
         // have to be released ahead of the click.
         if (type == KVR_INPUT_POINTER && copy.releaseMask != 0) {
            restoreNow = true;
         }
         remapper.active.push_back(std::move(copy));
      }
   }

   if (restoreNow) {
      /* A keyboard state with the modifiers corrected goes in front of the click. */
      ActionList front = remapper.lastKeyboard;
      ReleaseModifiersInto(&front, NULL);
      // Active keyboard mappings have been through ApplyActive with their own state already, so
      // this pass brings back their output without firing a callback twice.
      ApplyActive(KVR_INPUT_KEYBOARD, &front, NULL);
      std::erase_if(front, [](const KVRInputAction &a) { return a.type == KVR_ACTION_REPEAT; });
      for (KVRInputAction &a : front) {
         if (a.type == KVR_ACTION_PRESS) {
            // This state only corrects what is held; left as presses, old keys would be reported
            // as newly pressed.
            a.type = KVR_ACTION_HELD;
         }
      }
      // Closes the keyboard block. The click's actions follow it, and the saved end action closes
      // their block.
      front.push_back(NewAction(KVR_ACTION_END_OF_STATE, KVR_INPUT_KEYBOARD,
                                KVR_INPUT_FLAG_REMAPPED, 0, 0));
      front.insert(front.end(), list.begin(), list.end());
      list = std::move(front);
   }

   /* The repeat action, found again by key once the list has moved. */
   KVRInputAction repeatCopy = NewAction(KVR_ACTION_REPEAT, type, 0, repeatKey, 0);
   // Only the key matters here. The helpers set this pointer to NULL once they have dropped the
   // repeats.
   const KVRInputAction *repeat = repeatKey != 0 ? &repeatCopy : NULL;
   if (type == KVR_INPUT_KEYBOARD) {
      // A pointer state is left out because its modifiers were corrected in the block in front of
      // it.
      ReleaseModifiersInto(&list, &repeat);
   }
   ApplyActive(type, &list, &repeat);

   if (!remapper.active.empty()) {
      // Any active mapping marks the state, even one of the other type.
      end.flags |= KVR_INPUT_FLAG_REMAPPED;
   }
   list.push_back(end);

   KVRInputState out;
   ActionsToState(list, &out);
   out.dueTimeUS = state->dueTimeUS;
   // Has to come after the list was built from state and before the assignment, which overwrites
   // the references to the old overflow.
   KVRInputState_FreeOverflow(state);
   *state = out;   /* takes over out's chain */
   return TRUE;
}
