/*
 * kvrInputSource.cpp --
 *
 *    Input sources, the filter-chain driver with its normalisation, and
 *    the dispatch of outgoing states as guest key and pointer events.
 *
 *    A source keeps the full state of what it holds; each posting hands
 *    that state to the core, which remembers it without its one-shot parts
 *    (presses, repeats, motion, wheel steps) so that the other sources'
 *    postings carry what this one holds, and only the poster's events.
 */

#include <string.h>

#include "kvr.h"
#include "kvrInputInt.h"
#include "log.h"
#include "swb.h"
#include "vm_assert.h"

namespace {

/* The first and last ids of the two dynamic ranges. */
constexpr uint32 DYNAMIC_KEYBOARD_LAST = 46;
constexpr uint32 DYNAMIC_POINTER_LAST = 86;

constexpr uint32 ONE_SHOT_FLAGS = KVR_INPUT_FLAG_PRESS | KVR_INPUT_FLAG_REPEAT;


KVRInputState *
NodeState(PoolListNode *node)
{
   return (KVRInputState *)PoolList_NodeData(node);
}


/* A new node of the list's pool right behind node. */
PoolListNode *
InsertAfter(PoolList *list, PoolListNode *node)
{
   PoolListNode *added = PoolList_AllocNode(list->pool);

   if (added == NULL) {
      Panic("Unrecoverable memory allocation failure\n");
   }
   added->next = node->next;
   node->next = added;
   if (list->tail == node) {
      list->tail = added;
   }
   return added;
}


/* Unlinks node, whose predecessor is prev (NULL at the head), and frees it. */
void
RemoveNode(PoolList *list, PoolListNode *prev, PoolListNode *node)
{
   if (prev == NULL) {
      list->head = node->next;
   } else {
      prev->next = node->next;
   }
   if (list->tail == node) {
      list->tail = prev;
   }
   PoolList_FreeNode(node, list->pool);
}


/* Applies the rule for two entries of one key; J is the later one. */
void
FoldEqualKeys(KVRInputKey *k, KVRInputKey *j)
{
   if (k->value == 1 && j->value == 0) {
      k->flags |= KVR_INPUT_FLAG_DEAD;
   } else if (k->value == j->value) {
      k->flags |= j->flags & ~KVR_INPUT_FLAG_PRESS;
      j->flags |= KVR_INPUT_FLAG_DEAD;
   }
}


bool
IsPlainRepeat(const KVRInputKey *e)
{
   return (e->flags & KVR_INPUT_FLAG_REPEAT) != 0 && (e->flags & KVR_INPUT_FLAG_PRESS) == 0;
}


/*
 * Folds a key list: at most one press event (the last), at most one
 * repeat entry (the last), no two entries of one key with one value, no
 * released keys.
 */
void
FoldKeys(KVRInputState *state)
{
   KVRInputKeySlot *pool = state->type == KVR_INPUT_KEYBOARD ? state->keyboardKeys
                                                             : state->pointerKeys;
   KVRInputStateIter it;
   KVRInputKey *k;

   KVRInputStateIter_Init(state, &it);
   while ((k = KVRInputStateIter_Next(&it)) != NULL) {
      for (uint32 j = pool[it.current].next;
           j != KVR_INPUT_NONE && (k->flags & KVR_INPUT_FLAG_DEAD) == 0; j = pool[j].next) {
         KVRInputKey *later = &pool[j].key;
         bool sameKey = later->key == k->key;

         if ((later->flags & KVR_INPUT_FLAG_DEAD) != 0) {
            continue;
         }
         if ((k->flags & KVR_INPUT_FLAG_PRESS) != 0) {
            if ((later->flags & KVR_INPUT_FLAG_PRESS) != 0) {
               k->flags &= ~KVR_INPUT_FLAG_PRESS;
               if (sameKey) {
                  FoldEqualKeys(k, later);
               }
            } else if ((later->flags & KVR_INPUT_FLAG_REPEAT) == 0 && sameKey) {
               FoldEqualKeys(k, later);
            }
         } else if ((k->flags & KVR_INPUT_FLAG_REPEAT) != 0) {
            if (IsPlainRepeat(later)) {
               k->flags |= KVR_INPUT_FLAG_DEAD;
            }
         } else if (!IsPlainRepeat(later) && sameKey) {
            FoldEqualKeys(k, later);
         }
      }
      if ((k->flags & KVR_INPUT_FLAG_DEAD) != 0 || k->value == 0) {
         KVRInputStateIter_Remove(&it);
      }
   }
}


/* Removes the entries of a key list whose flags satisfy a test. */
template <typename Test>
void
RemoveEntries(KVRInputState *state, Test test)
{
   KVRInputStateIter it;
   KVRInputKey *e;

   KVRInputStateIter_Init(state, &it);
   while ((e = KVRInputStateIter_Next(&it)) != NULL) {
      if (test(e)) {
         KVRInputStateIter_Remove(&it);
      }
   }
}


/* Takes the one-shot parts out of a posted state. */
void
StripOneShot(KVRInputState *state)
{
   KVRInputStateIter it;
   KVRInputKey *e;

   if (state->type == KVR_INPUT_POINTER) {
      KVRInputStateClearMotion(state);
   } else {
      RemoveEntries(state, [](const KVRInputKey *e) {
         return (e->flags & KVR_INPUT_FLAG_REPEAT) != 0;
      });
   }
   KVRInputStateIter_Init(state, &it);
   while ((e = KVRInputStateIter_Next(&it)) != NULL) {
      e->flags &= ~KVR_INPUT_FLAG_PRESS;
   }
}


KVRInputSlot *
SlotOf(const KVRInputSource *source)
{
   if (source == NULL || source->id >= KVR_INPUT_MAX_SOURCES ||
       !kvrInput.slots[source->id].used) {
      return NULL;
   }
   return &kvrInput.slots[source->id];
}


/* The first unused id of [first, last], or KVR_INPUT_NONE. */
uint32
FirstFreeId(uint32 first, uint32 last)
{
   for (uint32 id = first; id <= last; id++) {
      if (!kvrInput.slots[id].used) {
         return id;
      }
   }
   return KVR_INPUT_NONE;
}


void
LockSources(void)
{
   MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
   MXUser_AcquireExclLock(kvrInput.incomingLock);
}


void
UnlockSources(void)
{
   MXUser_ReleaseExclLock(kvrInput.incomingLock);
   MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);
}


bool
IsTemporaryRightAlt(const KVRInputKey *e)
{
   return e->key == KVR_KEY_RIGHT_ALT && (e->flags & ONE_SHOT_FLAGS) == 0;
}


/* Calls back (key, down) for entries of a list that pass a test, removing them. */
template <typename Test>
void
SendAndRemove(KVRInputState *state, Bool down, KVRInputKeyCallback callback, Test test)
{
   KVRInputStateIter it;
   KVRInputKey *e;

   KVRInputStateIter_Init(state, &it);
   while ((e = KVRInputStateIter_Next(&it)) != NULL) {
      if (test(e)) {
         callback(e->key, down);
         KVRInputStateIter_Remove(&it);
      }
   }
}

} // namespace


/*
 * The chain driver.
 */

void
KVRInputNormalizeState(KVRInputState *state)
{
   if (!KVRInputState_IsEmpty(state)) {
      FoldKeys(state);
   }
   if ((state->deviceFlags & KVR_INPUT_FLAG_TOUCH) != 0 && state->touchCount > 0) {
      KVRInputStateKeepOnePrimary(state);
   }
}


void
KVRInputNormalizeList(PoolList *list)
{
   /* A chain of n blocks becomes n consecutive nodes. */
   for (PoolListNode *n = list->head; n != NULL; n = n->next) {
      KVRInputState *state = NodeState(n);
      if (state->next != NULL) {
         PoolListNode *added = InsertAfter(list, n);
         KVRInputState_PopOverflow(NodeState(added), state);
      }
   }
   for (PoolListNode *n = list->head; n != NULL; n = n->next) {
      KVRInputNormalizeState(NodeState(n));
   }
}


void
KVRInputRunChain(const KVRInputState *in, PoolList *out, const KVRInputStageRow *stages,
                 uint32 numStages)
{
   PoolListNode *first = PoolList_AllocListNode(out);

   if (first == NULL) {
      Panic("Unrecoverable memory allocation failure\n");
   }
   KVRInputState_Copy(NodeState(first), in);
   out->head = out->tail = first;
   KVRInputNormalizeList(out);

   for (uint32 s = 0; s < numStages; s++) {
      if (stages[s].filter == NULL) {
         continue;
      }
      PoolListNode *prev = NULL;
      for (PoolListNode *n = out->head; n != NULL;) {
         PoolListNode *following = n->next;
         if (stages[s].filter(NodeState(n))) {
            prev = n;
         } else {
            KVRInputState_FreeOverflow(NodeState(n));
            RemoveNode(out, prev, n);
         }
         n = following;
      }
      KVRInputNormalizeList(out);
   }
}


void
KVRInputSourceRemember(KVRInputSlot *slot)
{
   KVRInputState_FreeOverflow(&slot->last);
   KVRInputState_Copy(&slot->last, slot->source.state);
   StripOneShot(&slot->last);
   StripOneShot(slot->source.state);
}


/*
 * Sources.
 */

KVRInputSource *
KVRInputSource_Create(uint32 id, uint32 type)
{
   if (id >= KVR_INPUT_MAX_SOURCES) {
      Log_Warning("KVRInput: Refusing input source id %u (at most %u).\n", id,
                  KVR_INPUT_MAX_SOURCES - 1);
      return NULL;
   }
   if (kvrInput.incomingLock == NULL) {
      Log_Warning("KVRInput: No input source before the input core has powered on.\n");
      return NULL;
   }

   KVRInputSource *source = NULL;
   LockSources();
   if (id == KVR_INPUT_SOURCE_DYNAMIC_KEYBOARD) {
      id = FirstFreeId(KVR_INPUT_SOURCE_DYNAMIC_KEYBOARD, DYNAMIC_KEYBOARD_LAST);
   } else if (id == KVR_INPUT_SOURCE_DYNAMIC_POINTER) {
      id = FirstFreeId(KVR_INPUT_SOURCE_DYNAMIC_POINTER, DYNAMIC_POINTER_LAST);
   }
   if (id != KVR_INPUT_NONE) {
      KVRInputSlot *slot = &kvrInput.slots[id];
      if (slot->used) {
         /* Made again without a destroy: the old state goes with the old record. */
         KVRInputState_Free(slot->source.state);
         KVRInputState_FreeOverflow(&slot->last);
      }
      slot->used = 1;
      slot->source.id = id;
      slot->source.type = type;
      slot->source.state = KVRInputState_Alloc();
      slot->source.state->type = type;
      KVRInputState_Init(&slot->last);
      slot->last.type = type;
      KVRInputState_Copy(&slot->last, slot->source.state);
      source = &slot->source;
   }
   UnlockSources();
   return source;
}


void
KVRInputSource_Destroy(KVRInputSource *source)
{
   KVRInputSlot *slot = SlotOf(source);

   if (slot == NULL) {
      return;
   }
   LockSources();
   KVRInputState_FreeOverflow(&slot->last);
   KVRInputState_Reset(&slot->last);
   KVRInputState_Free(slot->source.state);
   slot->source.state = NULL;
   slot->used = 0;
   UnlockSources();
}


void
KVRInputSource_Post(KVRInputSource *source)
{
   KVRInput_PostSourceState(source);
}


void
KVRInputSource_PostKey(KVRInputSource *source, KVRKey key, Bool down, Bool withRightAlt,
                       uint32 flags)
{
   if (SlotOf(source) == NULL) {
      return;
   }
   KVRInputState *state = source->state;
   KVRInputKey entry = { key, flags | KVR_INPUT_FLAG_PRESS, down ? 1u : 0u };
   bool alreadyDown = false;
   bool rightAltHeld = false;
   KVRInputStateIter it;
   KVRInputKey *e;

   KVRInputStateIter_Init(state, &it);
   while ((e = KVRInputStateIter_Next(&it)) != NULL) {
      if (IsTemporaryRightAlt(e)) {
         rightAltHeld = true;
      }
      if (e->key == key && !down) {
         KVRInputStateIter_Remove(&it);
         continue;
      }
      if (e->key == key) {
         alreadyDown = true;
      }
      if ((e->flags & KVR_INPUT_FLAG_REPEAT) != 0) {
         KVRInputStateIter_Remove(&it);
      } else {
         e->flags &= ~KVR_INPUT_FLAG_PRESS;
      }
   }

   bool temporaryRightAlt = withRightAlt && !rightAltHeld;
   if (temporaryRightAlt) {
      KVRInputKey rightAlt = { KVR_KEY_RIGHT_ALT, flags | KVR_INPUT_FLAG_PRESS, 1 };
      KVRInputState_AddKey(state, &rightAlt);
   }
   if (down) {
      if (alreadyDown) {
         entry.flags = (entry.flags | KVR_INPUT_FLAG_REPEAT) & ~KVR_INPUT_FLAG_PRESS;
      }
      KVRInputState_AddKey(state, &entry);
   }
   KVRInput_PostSourceState(source);

   if (temporaryRightAlt) {
      RemoveEntries(state, IsTemporaryRightAlt);
      if (!down) {
         /*
          * The posting just made is remembered with Right Alt held; post
          * again so that the guest sees it released after the key and the
          * other sources' postings do not carry it on.
          */
         KVRInput_PostSourceState(source);
      }
   }
}


void
KVRInputSource_PostPointer(KVRInputSource *source, const KVRPointerEvent *event,
                           uint32 deviceFlags)
{
   if (SlotOf(source) == NULL) {
      return;
   }
   KVRInputState *state = source->state;
   uint32 held = 0;   /* bit b: button b + 1 */
   KVRInputStateIter it;
   KVRInputKey *e;

   KVRInputStateIter_Init(state, &it);
   while ((e = KVRInputStateIter_Next(&it)) != NULL) {
      uint32 usage = e->key >> 16;
      if ((e->key & 0xFFFF) == KVR_KEY_PAGE_BUTTON && usage >= 1 && usage <= 16 &&
          e->value == 1) {
         held |= 1u << (usage - 1);
      }
   }

   KVRInputState_Reset(state);
   if (event->absolute) {
      state->absolute = 1;
      state->x = event->x;
      state->y = event->y;
      state->deviceFlags = deviceFlags;
      state->screenId = KVR_INPUT_NONE;
   } else {
      state->absolute = 0;
      if (event->x != 0 || event->y != 0) {
         state->deviceFlags = deviceFlags;
      }
      state->x = event->x;
      state->y = event->y;
   }
   state->wheel = (int8)((event->wheel > 0) - (event->wheel < 0));
   state->hWheel = (int8)((event->hWheel > 0) - (event->hWheel < 0));

   for (uint32 b = 0; b < 16; b++) {
      if ((event->buttons & (1u << b)) != 0) {
         KVRInputKey button = { KVR_KEY_BUTTON(b + 1), deviceFlags, 1 };
         if ((held & (1u << b)) == 0) {
            button.flags |= KVR_INPUT_FLAG_PRESS;
         }
         KVRInputState_AddKey(state, &button);
      }
   }
   KVRInput_PostSourceState(source);
}


/*
 * Dispatch.
 */

void
KVRInputSource_InitTracker(KVRInputTracker *tracker)
{
   KVRInputState_Init(&tracker->last);
   tracker->last.type = KVR_INPUT_KEYBOARD;
   tracker->valid = 1;
}


void
KVRInputSource_ResetTracker(KVRInputTracker *tracker)
{
   KVRInputState_FreeOverflow(&tracker->last);
   tracker->valid = 0;
}


void
KVRInputSource_DispatchKeyChanges(KVRInputTracker *tracker, const KVRInputState *state,
                                  KVRInputKeyCallback callback)
{
   KVRInputState pressed;
   KVRInputState *last = &tracker->last;
   KVRInputStateIter newIt;
   KVRInputKey *n;

   KVRInputState_Copy(&pressed, state);

   /* Keys in both lists did not change. */
   KVRInputStateIter_Init(&pressed, &newIt);
   while ((n = KVRInputStateIter_Next(&newIt)) != NULL) {
      if ((n->flags & KVR_INPUT_FLAG_REPEAT) != 0) {
         continue;
      }
      KVRInputStateIter lastIt;
      KVRInputKey *l;
      KVRInputStateIter_Init(last, &lastIt);
      while ((l = KVRInputStateIter_Next(&lastIt)) != NULL) {
         if ((l->flags & KVR_INPUT_FLAG_REPEAT) == 0 && l->key == n->key) {
            break;
         }
      }
      if (l != NULL) {
         KVRInputStateIter_Remove(&lastIt);
         KVRInputStateIter_Remove(&newIt);
      }
   }

   SendAndRemove(last, FALSE, callback, [](const KVRInputKey *e) {
      return (e->flags & KVR_INPUT_FLAG_REPEAT) == 0 && !KVR_KEY_IS_MODIFIER(e->key);
   });
   SendAndRemove(last, FALSE, callback, [](const KVRInputKey *e) {
      return (e->flags & KVR_INPUT_FLAG_REPEAT) == 0;
   });
   SendAndRemove(&pressed, TRUE, callback, [](const KVRInputKey *) { return true; });

   KVRInputState_FreeOverflow(last);
   KVRInputState_Copy(last, state);
}


void
KVRInputSource_DispatchPointer(KVRInputTracker *tracker, KVRInputState *state,
                               KVRInputPointerCallback callback, Bool sendRelative)
{
   (void)tracker;
   KVRPointerEvent event;
   uint32 screenId = KVR_INPUT_NONE;

   KVRInput_InitPointerEvent(&event);
   if (state->absolute) {
      screenId = state->screenId;
      event.absolute = 1;
      event.x = state->x;
      event.y = state->y;
      KVRInputState_ClearAbsolute(state);
   } else if (!sendRelative) {
      return;
   } else {
      event.x = state->x;
      event.y = state->y;
      state->x = 0;
      state->y = 0;
   }

   KVRInputStateIter it;
   KVRInputKey *e;
   KVRInputStateIter_Init(state, &it);
   while ((e = KVRInputStateIter_Next(&it)) != NULL) {
      uint32 usage = e->key >> 16;
      if ((e->key & 0xFFFF) == KVR_KEY_PAGE_BUTTON && usage >= 1 && usage <= 16) {
         event.buttons |= (uint16)(1u << (usage - 1));
      } else if (e->key == KVR_KEY_IN_RANGE) {
         event.inRange = (uint8)e->value;
      } else if (e->key == KVR_KEY_INVERT) {
         event.invert = (uint8)e->value;
      }
   }
   event.wheel = state->wheel;
   event.hWheel = state->hWheel;
   event.tipPressure = state->tipPressure;
   state->wheel = 0;
   state->hWheel = 0;
   state->tipPressure = 0;

   if (event.absolute) {
      SWBScreenInfo screen;
      if (!SWBScreen_GetInfo(screenId, &screen)) {
         return;
      }
      Point local = { event.x, event.y };
      Point desktop;
      SWBScreen_ToDesktopPoint(&screen, &local, &desktop);
      event.x = desktop.x;
      event.y = desktop.y;
   }
   callback(&event);
}
