/*
 * kvrInputState.cpp --
 *
 *    The input state record: its key lists, overflow chains, copies and
 *    merges. The type selects which of the two slot pools holds the key
 *    list; any other type is a broken invariant.
 */

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "kvrInputInt.h"
#include "log.h"
#include "util.h"
#include "vm_assert.h"

static_assert(sizeof(KVRInputState) == 1184, "the input state is copied whole");
static_assert(offsetof(KVRInputState, pointerKeys) == 52, "input state layout");
static_assert(offsetof(KVRInputState, keyboardKeys) == 536, "input state layout");
static_assert(offsetof(KVRInputState, touchCount) == 1176, "input state layout");

namespace {

KVRInputKeySlot *
StatePool(KVRInputState *state)
{
   switch (state->type) {
   case KVR_INPUT_KEYBOARD:
      return state->keyboardKeys;
   case KVR_INPUT_POINTER:
      return state->pointerKeys;
   default:
      NOT_REACHED();
   }
}


const KVRInputKeySlot *
StatePool(const KVRInputState *state)
{
   return StatePool(const_cast<KVRInputState *>(state));
}


void
ResetContact(KVRTouchContact *contact)
{
   *contact = { 0, -1, -1, 0, 0 };
}


/* Keeps the primary flag on the first contact that has it, clears it on the rest. */
void
KeepOnePrimary(KVRInputState *state)
{
   bool seen = false;

   for (int32 i = 0; i < state->touchCount; i++) {
      KVRTouchContact *c = &state->touches[i];
      if ((c->flags & KVR_TOUCH_PRIMARY) != 0) {
         if (seen) {
            c->flags &= ~KVR_TOUCH_PRIMARY;
         }
         seen = true;
      }
   }
}


/* The position, wheels, pressure and screen of a pointer state. */
void
CopyPosition(KVRInputState *dst, const KVRInputState *src)
{
   dst->absolute = src->absolute;
   dst->x = src->x;
   dst->y = src->y;
   dst->wheel = src->wheel;
   dst->hWheel = src->hWheel;
   dst->tipPressure = src->tipPressure;
   dst->screenId = src->screenId;
}


int32
ValidTouchCount(int32 count)
{
   return count < 0 ? 0 : MIN(count, (int32)KVR_INPUT_MAX_TOUCHES);
}


/* The last entry in list order that carries a flag, or the dead answer. */
KVRInputKey
LastWithFlag(const KVRInputState *state, uint32 flag)
{
   const KVRInputKeySlot *pool = StatePool(state);
   KVRInputKey found = { 0, KVR_INPUT_FLAG_DEAD, 0 };

   for (uint32 i = state->head; i != KVR_INPUT_NONE; i = pool[i].next) {
      if ((pool[i].key.flags & flag) != 0) {
         found = pool[i].key;
      }
   }
   return found;
}

} // namespace


void
KVRInput_InitPointerEvent(KVRPointerEvent *event)
{
   memset(event, 0, sizeof *event);
}


void
KVRInputState_Init(KVRInputState *state)
{
   memset(state, 0, sizeof *state);
   for (uint32 i = 0; i < KVR_INPUT_MAX_KEYS; i++) {
      state->pointerKeys[i].index = i;
      state->keyboardKeys[i].index = i;
   }
   state->screenId = KVR_INPUT_NONE;
   KVRInputState_Reset(state);
}


KVRInputState *
KVRInputState_Alloc(void)
{
   KVRInputState *state = (KVRInputState *)Util_MallocOrPanic(sizeof *state);

   KVRInputState_Init(state);
   return state;
}


void
KVRInputState_Reset(KVRInputState *state)
{
   for (KVRInputKeySlot *pool : { state->pointerKeys, state->keyboardKeys }) {
      for (uint32 i = 0; i < KVR_INPUT_MAX_KEYS; i++) {
         pool[i].used = 0;
         pool[i].next = KVR_INPUT_NONE;
         KVRInputKey_Init(&pool[i].key);
      }
   }
   state->head = KVR_INPUT_NONE;
   state->tail = KVR_INPUT_NONE;
   state->next = NULL;
   state->dueTimeUS = 0;
   KVRInputStateClearMotion(state);
}


void
KVRInputState_FreeOverflow(KVRInputState *state)
{
   KVRInputState *block = state->next;

   state->next = NULL;
   while (block != NULL) {
      KVRInputState *following = block->next;
      free(block);
      block = following;
   }
}


void
KVRInputState_Free(KVRInputState *block)
{
   if (block != NULL) {
      KVRInputState_FreeOverflow(block);
      free(block);
   }
}


Bool
KVRInputState_IsEmpty(const KVRInputState *state)
{
   return state->head == KVR_INPUT_NONE;
}


uint32
KVRInputState_GetType(const KVRInputState *state)
{
   return state->type;
}


void
KVRInputState_AddKey(KVRInputState *state, const KVRInputKey *key)
{
   KVRInputKeySlot *pool = StatePool(state);
   uint32 i;

   for (i = 0; i < KVR_INPUT_MAX_KEYS && pool[i].used; i++) {
   }
   if (i == KVR_INPUT_MAX_KEYS) {
      Log_Warning("Input state size exceeded.\n");
      return;
   }
   pool[i].used = 1;
   pool[i].next = KVR_INPUT_NONE;
   pool[i].key = *key;
   if (state->tail == KVR_INPUT_NONE) {
      state->head = i;
   } else {
      pool[state->tail].next = i;
   }
   state->tail = i;
}


void
KVRInputState_SetDeviceFlags(KVRInputState *state, uint32 bits)
{
   state->deviceFlags |= bits;
}


void
KVRInputState_ClearAbsolute(KVRInputState *state)
{
   state->absolute = 0;
   state->x = 0;
   state->y = 0;
}


void
KVRInputKey_Init(KVRInputKey *entry)
{
   *entry = { 0, 0, 0 };
}


void
KVRInputKey_SetFlags(KVRInputKey *entry, uint32 bits)
{
   entry->flags |= bits;
}


void
KVRInputKey_ClearFlags(KVRInputKey *entry, uint32 bits)
{
   entry->flags &= ~bits;
}


void
KVRInputStateIter_Init(KVRInputState *state, KVRInputStateIter *iter)
{
   iter->state = state;
   iter->current = KVR_INPUT_NONE;
   iter->previous = KVR_INPUT_NONE;
   iter->first = 1;
}


KVRInputKey *
KVRInputStateIter_Next(KVRInputStateIter *iter)
{
   KVRInputKeySlot *pool = StatePool(iter->state);

   if (iter->first) {
      iter->first = 0;
      iter->previous = KVR_INPUT_NONE;
      iter->current = iter->state->head;
   } else if (iter->current != KVR_INPUT_NONE) {
      iter->previous = iter->current;
      iter->current = pool[iter->current].next;
   }
   return iter->current == KVR_INPUT_NONE ? NULL : &pool[iter->current].key;
}


void
KVRInputStateIter_Remove(KVRInputStateIter *iter)
{
   KVRInputState *state = iter->state;
   KVRInputKeySlot *pool = StatePool(state);
   uint32 cur = iter->current;

   VERIFY(cur != KVR_INPUT_NONE && pool[cur].used);
   if (iter->previous == KVR_INPUT_NONE) {
      state->head = pool[cur].next;
   } else {
      pool[iter->previous].next = pool[cur].next;
   }
   if (state->tail == cur) {
      state->tail = iter->previous;
   }
   pool[cur].used = 0;
   pool[cur].next = KVR_INPUT_NONE;
   KVRInputKey_Init(&pool[cur].key);

   if (iter->previous == KVR_INPUT_NONE) {
      /* Start again at the new head. */
      iter->current = KVR_INPUT_NONE;
      iter->first = 1;
   } else {
      iter->current = iter->previous;
      iter->previous = KVR_INPUT_NONE;
   }
}


void
KVRInputState_Copy(KVRInputState *dst, const KVRInputState *src)
{
   if (dst == src) {
      return;
   }
   const KVRInputKeySlot *pool = StatePool(src);

   KVRInputState_Init(dst);
   dst->type = src->type;
   dst->deviceFlags = src->deviceFlags;
   dst->dueTimeUS = src->dueTimeUS;
   if (src->type == KVR_INPUT_POINTER) {
      CopyPosition(dst, src);
      dst->touchCount = ValidTouchCount(src->touchCount);
      memcpy(dst->touches, src->touches, dst->touchCount * sizeof dst->touches[0]);
   }
   for (uint32 i = src->head; i != KVR_INPUT_NONE; i = pool[i].next) {
      KVRInputState_AddKey(dst, &pool[i].key);
   }
}


void
KVRInputState_Append(KVRInputState *state, const KVRInputState *other)
{
   if (KVRInputState_IsEmpty(state) && state->next == NULL) {
      KVRInputState_Copy(state, other);
      return;
   }
   KVRInputState *last = state;
   while (last->next != NULL) {
      last = last->next;
   }
   KVRInputState *block = KVRInputState_Alloc();
   KVRInputState_Copy(block, other);
   last->next = block;
}


Bool
KVRInputState_PopOverflow(KVRInputState *dst, KVRInputState *state)
{
   KVRInputState *first = state->next;

   if (first == NULL) {
      return FALSE;
   }
   KVRInputState_Copy(dst, first);
   dst->next = first->next;
   free(first);
   state->next = NULL;
   return TRUE;
}


void
KVRInputState_Merge(KVRInputState *dst, const KVRInputState *src)
{
   const KVRInputKeySlot *pool = StatePool(src);

   for (uint32 i = src->head; i != KVR_INPUT_NONE; i = pool[i].next) {
      KVRInputState_AddKey(dst, &pool[i].key);
   }
   dst->deviceFlags = src->deviceFlags;
   if (dst->type == KVR_INPUT_POINTER) {
      CopyPosition(dst, src);
   }

   /* The newer source's contacts first, then the ones dst had, cut at 8. */
   KVRTouchContact merged[KVR_INPUT_MAX_TOUCHES];
   int32 n = 0;
   for (int32 i = 0; i < ValidTouchCount(src->touchCount); i++) {
      merged[n++] = src->touches[i];
   }
   for (int32 i = 0; i < ValidTouchCount(dst->touchCount) && n < KVR_INPUT_MAX_TOUCHES; i++) {
      merged[n++] = dst->touches[i];
   }
   for (int32 i = 0; i < KVR_INPUT_MAX_TOUCHES; i++) {
      if (i < n) {
         dst->touches[i] = merged[i];
      } else {
         ResetContact(&dst->touches[i]);
      }
   }
   dst->touchCount = n;
   KeepOnePrimary(dst);
}


Bool
KVRInputState_HasKey(const KVRInputState *state, KVRKey key)
{
   const KVRInputKeySlot *pool = StatePool(state);

   for (uint32 i = state->head; i != KVR_INPUT_NONE; i = pool[i].next) {
      if (pool[i].key.key == key) {
         return TRUE;
      }
   }
   return FALSE;
}


Bool
KVRInputState_HasDeviceKey(const KVRInputState *state)
{
   const KVRInputKeySlot *pool = StatePool(state);

   for (uint32 i = state->head; i != KVR_INPUT_NONE; i = pool[i].next) {
      if ((pool[i].key.flags & KVR_INPUT_FLAG_DEVICE) != 0) {
         return TRUE;
      }
   }
   return FALSE;
}


KVRInputKey
KVRInputState_GetLastPress(const KVRInputState *state)
{
   return LastWithFlag(state, KVR_INPUT_FLAG_PRESS);
}


KVRInputKey
KVRInputState_GetLastRepeat(const KVRInputState *state)
{
   return LastWithFlag(state, KVR_INPUT_FLAG_REPEAT);
}


/* The primary-contact rule, for the normalisation of the input core. */
void
KVRInputStateKeepOnePrimary(KVRInputState *state)
{
   KeepOnePrimary(state);
}


/* Zeroes the position, wheels, pressure and contacts: what a posting leaves behind. */
void
KVRInputStateClearMotion(KVRInputState *state)
{
   state->absolute = 0;
   state->x = 0;
   state->y = 0;
   state->wheel = 0;
   state->hWheel = 0;
   state->tipPressure = 0;
   state->touchCount = 0;
   for (KVRTouchContact &c : state->touches) {
      ResetContact(&c);
   }
}
