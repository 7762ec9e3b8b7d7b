/*
 * kvrInputMain.cpp --
 *
 *    The input core: it merges what a source posts with the other
 *    sources' last states into the incoming queue, drains each incoming
 *    state through the filter chain into the outgoing queue on the core
 *    thread's poll loop, and hands the outgoing states to the role's input
 *    queue, strictly in order and each when it is due.
 *
 *    Locks, in the order they nest: kvrInputDrainLock for one whole drain,
 *    kvrInputLock around the chain and the outgoing drain, then a queue
 *    lock. Each lock is taken per state, so a posting device never waits
 *    for a whole filter pass.
 */

#include <string.h>

#include "kvr.h"
#include "kvrCursorPosition.h"
#include "kvrGamingMouse.h"
#include "kvrHostCursor.h"
#include "kvrInputInt.h"
#include "kvrKeyFiltersInt.h"
#include "kvrRole.h"
#include "log.h"
#include "pollLoop.h"
#include "vm_assert.h"

KVRInputCore kvrInput;

/*
 * The filter stages in chain order. A stage's module puts its filter in
 * its row; until then the row is empty and the chain runs the others.
 */
const KVRInputStageRow kvrInputStages[KVR_INPUT_NUM_STAGES] = {
   { "gaming mouse, first pass", KVRGamingMouse_FirstPass },
   { "cursor position", KVRCursorPosition_Stage },
   { "gaming mouse, second pass", KVRGamingMouse_SecondPass },
   { "quote chord", KVRChordFilterStage },
   { "hard-ungrab chord", KVRHardUngrabFilterStage },
   { "remapper", KVRRemapperStage },
   { "delayed modifiers", KVRDelayedModFilterStage },
   { "key-code substitutions", KVRInputMappingStage },
   { "delayed modifiers for eaten keys", KVREatKeysFilterStage },
   { "host cursor", KVRHostCursor_Stage },
   { "coordinate conversion", KVRCoordinateConverter_Stage },
   { "Caps Lock release delay", KVRCapsLockDelayStage },
};

/* The stages' state, powered on in this order and off in the reverse. */
const KVRInputStageRow *kvrInputChain = kvrInputStages;

const KVRInputPowerRow kvrInputPowerRows[KVR_INPUT_NUM_POWER_ROWS] = {
   { "cursor position", KVRCursorPosition_PowerOn, KVRCursorPosition_PowerOff },
   { "gaming mouse", KVRGamingMouse_PowerOn, KVRGamingMouse_PowerOff },
   { "quote chord", KVRChordFilterPowerOn, KVRChordFilterPowerOff },
   { "hard ungrab", KVRHardUngrabFilterPowerOn, KVRHardUngrabFilterPowerOff },
   { "remapper key-state lists", KVRRemapperPowerOn, KVRRemapperPowerOff },
   { "delayed modifiers", KVRDelayedModFilterPowerOn, KVRDelayedModFilterPowerOff },
   { "key-code substitutions", KVRInputMappingPowerOn, KVRInputMappingPowerOff },
   { "eat-keys delay", KVREatKeysFilterPowerOn, KVREatKeysFilterPowerOff },
   { "host cursor", KVRHostCursor_PowerOn, KVRHostCursor_PowerOff },
   { "coordinate conversion", KVRCoordinateConverter_PowerOn,
     KVRCoordinateConverter_PowerOff },
   { "Caps Lock release delay", KVRCapsLockDelayPowerOn, KVRCapsLockDelayPowerOff },
};

namespace {

constexpr uint32 INPUT_POLL_FLAGS = POLL_FLAG_SHORTCUT | POLL_FLAG_OWNER;

const uint32 LOG_INPUT_DEBUG1 = LOG_LEVEL_WORD(LOG_MODULE_KVR_INPUT, LOG_LEVEL_DEBUG + 1);


uint64
NowUS(void)
{
   uint64 now;

   KVR_GetTimeUS(&now);
   return now;
}


/* Node pools fail only when the system allocator does: as the safe allocators, end. */
PoolListPool *
CreatePool(void)
{
   PoolListPool *pool = PoolList_CreatePool(sizeof(KVRInputState), KVR_INPUT_POOL_CHUNK);

   if (pool == NULL) {
      Panic("Unrecoverable memory allocation failure\n");
   }
   return pool;
}


void AppendOrPanic(PoolList *list, const KVRInputState *state);

void
AppendOrPanic(PoolList *list, const KVRInputState *state)
{
   if (!PoolList_Append(list, state)) {
      Panic("Unrecoverable memory allocation failure\n");
   }
}


void Drain(void *clientData);

/* Registers the drain; the caller holds the incoming lock or the drain lock. */
void
ScheduleDrain(uint64 delayUS)
{
   kvrInput.drainScheduled = 1;
   Poll_AddCallback(POLL_CS_MAIN, INPUT_POLL_FLAGS, Drain, NULL, POLL_REALTIME,
                    (uint32)MIN(delayUS, (uint64)MAX_UINT32), NULL);
}


/* Copies the head state out and gives its node back; FALSE when empty. */
bool
PopHead(PoolList *list, uint32 *count, KVRInputState *out)
{
   PoolListNode *node = PoolList_PopHead(list);

   if (node == NULL) {
      return false;
   }
   memcpy(out, PoolList_NodeData(node), sizeof *out);
   PoolList_FreeNode(node, list->pool);
   (*count)--;
   return true;
}


/* Returns whether the incoming queue is empty. */
bool
DrainIncoming(void)
{
   MXUser_AcquireExclLock(kvrInput.incomingLock);
   if (kvrInput.stallTimeUS == 0 && kvrInput.incoming.head != NULL) {
      kvrInput.stallTimeUS = NowUS();
   }
   while (kvrInput.incoming.head != NULL &&
          kvrInput.outgoingCount + KVR_INPUT_OUTGOING_HEADROOM <= KVR_INPUT_OUTGOING_MAX - 1) {
      KVRInputState state;
      PopHead(&kvrInput.incoming, &kvrInput.incomingCount, &state);
      KVR_NoteInputProcessed();
      MXUser_ReleaseExclLock(kvrInput.incomingLock);

      MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
      PoolList out;
      PoolList_Init(&out, kvrInput.chainPool);
      KVRInputRunChain(&state, &out, kvrInputChain, KVR_INPUT_NUM_STAGES);
      for (PoolListNode *n = out.head; n != NULL; n = n->next) {
         KVRInputQueueOutgoing((KVRInputState *)PoolList_NodeData(n));
      }
      KVRInputFreeList(&out);
      KVRInputState_FreeOverflow(&state);
      MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);

      MXUser_AcquireExclLock(kvrInput.incomingLock);
      kvrInput.stallTimeUS = 0;
   }
   bool empty = kvrInput.incoming.head == NULL;
   MXUser_ReleaseExclLock(kvrInput.incomingLock);
   return empty;
}


/*
 * Hands the due states to the role; called under kvrInputLock. Returns
 * whether the queue is empty and, when something waits, after how long
 * to look again.
 */
bool
DrainOutgoing(uint64 *retryUS)
{
   *retryUS = 0;
   MXUser_AcquireExclLock(kvrInput.outgoingLock);
   while (kvrInput.outgoing.head != NULL) {
      const KVRInputState *head = (const KVRInputState *)PoolList_NodeData(kvrInput.outgoing.head);
      uint64 now = NowUS();

      if (head->dueTimeUS != 0 && head->dueTimeUS > now) {
         *retryUS = head->dueTimeUS - now;
         break;
      }
      if (!KVRRole_CanQueueInput()) {
         *retryUS = KVR_INPUT_ROLE_RETRY_US;
         break;
      }
      KVRInputState state;
      PopHead(&kvrInput.outgoing, &kvrInput.outgoingCount, &state);
      MXUser_ReleaseExclLock(kvrInput.outgoingLock);

      switch (state.type) {
      case KVR_INPUT_KEYBOARD:
      case KVR_INPUT_POINTER:
         KVRRole_QueueInputState(&state);
         break;
      default:
         NOT_REACHED();
      }
      KVRInputState_FreeOverflow(&state);
      MXUser_AcquireExclLock(kvrInput.outgoingLock);
   }
   bool empty = kvrInput.outgoing.head == NULL;
   MXUser_ReleaseExclLock(kvrInput.outgoingLock);
   return empty;
}


void
Drain(void *clientData)
{
   (void)clientData;

   kvrInput.drainScheduled = 0;
   if (!kvrInput.powered) {
      return;
   }
   MXUser_AcquireExclLock(kvrInput.drainLock);
   if (kvrInput.paused) {
      MXUser_ReleaseExclLock(kvrInput.drainLock);
      return;
   }
   bool incomingEmpty = DrainIncoming();

   uint64 retryUS;
   MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
   bool outgoingEmpty = DrainOutgoing(&retryUS);
   MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);

   if (!(incomingEmpty && outgoingEmpty)) {
      MXUser_AcquireExclLock(kvrInput.incomingLock);
      if (!kvrInput.drainScheduled) {
         ScheduleDrain(retryUS);
      }
      MXUser_ReleaseExclLock(kvrInput.incomingLock);
   }
   MXUser_ReleaseExclLock(kvrInput.drainLock);
}


/* Empties a queue under its lock, with the chains of its states. */
void
ClearQueue(MXUserExclLock *lock, PoolList *queue, uint32 *count)
{
   MXUser_AcquireExclLock(lock);
   KVRInputFreeList(queue);
   *count = 0;
   MXUser_ReleaseExclLock(lock);
}


/* Whether one pair of the modifier byte meets one match-state byte. */
bool
PairMatches(uint8 state, bool leftDown, bool rightDown)
{
   auto leftOk = [state](bool down) {
      return (state & 0x2) != 0 || ((state & 0x1) != 0) == down;
   };
   auto rightOk = [state](bool down) {
      return (state & 0x8) != 0 || ((state & 0x4) != 0) == down;
   };

   if (leftOk(leftDown) && rightOk(rightDown)) {
      return true;
   }
   return (state & 0x10) != 0 && leftOk(rightDown) && rightOk(leftDown);
}

} // namespace


void
KVRInputFreeList(PoolList *list)
{
   for (PoolListNode *n = list->head; n != NULL; n = n->next) {
      KVRInputState_FreeOverflow((KVRInputState *)PoolList_NodeData(n));
   }
   PoolList_Clear(list);
}


void
KVRInputQueueOutgoing(const KVRInputState *state)
{
   MXUser_AcquireExclLock(kvrInput.outgoingLock);
   if (kvrInput.outgoingCount >= KVR_INPUT_OUTGOING_MAX) {
      Log_Level(LOG_INPUT_DEBUG1, "KVRInput: Outgoing queue filled, dropping event\n");
   } else {
      KVRInputState copy;
      KVRInputState_Copy(&copy, state);
      AppendOrPanic(&kvrInput.outgoing, &copy);
      kvrInput.outgoingCount++;
   }
   MXUser_ReleaseExclLock(kvrInput.outgoingLock);
}


void
KVRInput_PowerOn(void)
{
   Log_Level(LOG_INPUT_DEBUG1, "KVRInput: Powering on KVRInput\n");
   memset(&kvrInput, 0, sizeof kvrInput);

   kvrInput.incomingPool = CreatePool();
   kvrInput.outgoingPool = CreatePool();
   kvrInput.chainPool = CreatePool();
   PoolList_Init(&kvrInput.incoming, kvrInput.incomingPool);
   PoolList_Init(&kvrInput.outgoing, kvrInput.outgoingPool);
   kvrInput.incomingLock = MXUser_CreateExclLock("kvrInputIncomingQueueLock",
                                                 KVR_INPUT_LOCK_RANK_QUEUE);
   kvrInput.outgoingLock = MXUser_CreateExclLock("kvrInputOutgoingQueueLock",
                                                 KVR_INPUT_LOCK_RANK_QUEUE);
   kvrInput.drainLock = MXUser_CreateExclLock("kvrInputDrainLock", KVR_INPUT_LOCK_RANK_DRAIN);

   kvrInput.fixedKeyboard = KVRInputSource_Create(KVR_INPUT_SOURCE_FIXED_KEYBOARD,
                                                  KVR_INPUT_KEYBOARD);
   kvrInput.fixedPointer = KVRInputSource_Create(KVR_INPUT_SOURCE_FIXED_POINTER,
                                                 KVR_INPUT_POINTER);

   MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
   for (const KVRInputPowerRow &row : kvrInputPowerRows) {
      if (row.powerOn != NULL) {
         row.powerOn();
      }
   }
   kvrInput.powered = 1;
   MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);
}


void
KVRInput_PowerOff(void)
{
   if (kvrInput.drainLock == NULL) {
      return;
   }
   MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
   KVRInput_DestroyOmbrelMouseSource();
   for (int32 i = KVR_INPUT_NUM_POWER_ROWS - 1; i >= 0; i--) {
      if (kvrInputPowerRows[i].powerOff != NULL) {
         kvrInputPowerRows[i].powerOff();
      }
   }
   MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);

   /* A drain left registered would run on what is destroyed below. */
   MXUser_AcquireExclLock(kvrInput.incomingLock);
   if (kvrInput.drainScheduled) {
      Poll_RemoveCallback(POLL_CS_MAIN, INPUT_POLL_FLAGS, Drain, NULL, POLL_REALTIME);
      kvrInput.drainScheduled = 0;
   }
   MXUser_ReleaseExclLock(kvrInput.incomingLock);

   KVRInputSource_Destroy(kvrInput.fixedKeyboard);
   KVRInputSource_Destroy(kvrInput.fixedPointer);
   kvrInput.fixedKeyboard = NULL;
   kvrInput.fixedPointer = NULL;
   ClearQueue(kvrInput.incomingLock, &kvrInput.incoming, &kvrInput.incomingCount);
   ClearQueue(kvrInput.outgoingLock, &kvrInput.outgoing, &kvrInput.outgoingCount);

   MXUser_DestroyExclLock(kvrInput.incomingLock);
   MXUser_DestroyExclLock(kvrInput.outgoingLock);
   MXUser_DestroyExclLock(kvrInput.drainLock);
   kvrInput.incomingLock = NULL;
   kvrInput.outgoingLock = NULL;
   kvrInput.drainLock = NULL;
   PoolList_DestroyPool(kvrInput.incomingPool);
   PoolList_DestroyPool(kvrInput.outgoingPool);
   PoolList_DestroyPool(kvrInput.chainPool);
   kvrInput.incomingPool = NULL;
   kvrInput.outgoingPool = NULL;
   kvrInput.chainPool = NULL;

   MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
   kvrInput.powered = 0;
   MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);
}


void
KVRInput_SetPaused(Bool paused)
{
   if (kvrInput.incomingLock == NULL) {
      return;
   }
   MXUser_AcquireExclLock(kvrInput.incomingLock);
   kvrInput.paused = paused ? 1 : 0;
   if (!paused && !kvrInput.drainScheduled) {
      ScheduleDrain(0);
   }
   MXUser_ReleaseExclLock(kvrInput.incomingLock);
}


void
KVRInput_PostSourceState(KVRInputSource *source)
{
   if (!KVR_IsPoweredOn() || !kvrInput.powered || source == NULL ||
       source->id >= KVR_INPUT_MAX_SOURCES) {
      return;
   }
   MXUser_AcquireExclLock(kvrInput.incomingLock);

   KVRInputState merged;
   KVRInputState_Init(&merged);
   merged.type = source->type;
   for (uint32 id = 0; id < KVR_INPUT_MAX_SOURCES; id++) {
      const KVRInputSlot &slot = kvrInput.slots[id];
      if (slot.used && id != source->id && slot.last.type == source->type) {
         KVRInputState_Merge(&merged, &slot.last);
      }
   }
   KVRInputState_Merge(&merged, source->state);
   KVRInputSourceRemember(&kvrInput.slots[source->id]);

   if (kvrInput.incomingCount < KVR_INPUT_INCOMING_MAX) {
      AppendOrPanic(&kvrInput.incoming, &merged);
      kvrInput.incomingCount++;
      if (!kvrInput.drainScheduled) {
         ScheduleDrain(0);
      }
   } else {
      Log_Level(LOG_INPUT_DEBUG1, "KVRInput: Incoming queue filled, dropping events\n");
   }
   MXUser_ReleaseExclLock(kvrInput.incomingLock);
}


uint64
KVRInput_GetStallTimeUS(void)
{
   if (kvrInput.incomingLock == NULL) {
      return 0;
   }
   MXUser_AcquireExclLock(kvrInput.incomingLock);
   uint64 t = kvrInput.stallTimeUS;
   MXUser_ReleaseExclLock(kvrInput.incomingLock);
   return t;
}


void
KVRInput_CreateOmbrelMouseSource(void)
{
   if (kvrInput.ombrelMouse == NULL) {
      kvrInput.ombrelMouse = KVRInputSource_Create(KVR_INPUT_SOURCE_OMBREL_MOUSE,
                                                   KVR_INPUT_POINTER);
   }
}


void
KVRInput_DestroyOmbrelMouseSource(void)
{
   if (kvrInput.ombrelMouse != NULL) {
      KVRInputSource_Destroy(kvrInput.ombrelMouse);
      kvrInput.ombrelMouse = NULL;
   }
}


void
KVRInput_SendOmbrelMouseEvent(const KVRPointerEvent *event)
{
   if (kvrInput.ombrelMouse == NULL) {
      Log_Info("Unable to send ombrel mouse event: No ombrel mouse source.\n");
      return;
   }
   KVRInputSource_PostPointer(kvrInput.ombrelMouse, event,
                              KVR_INPUT_FLAG_OMBREL | KVR_INPUT_FLAG_NOT_WINDOW |
                                 KVR_INPUT_FLAG_DEVICE);
}


Bool
KVRInput_ModifierStatesMatch(const uint8 states[4], uint8 modifiers)
{
   /* Control, Shift, Alt, GUI: the left key's bit, and the right key's four higher. */
   static const uint8 leftBits[4] = { 0x01, 0x02, 0x04, 0x08 };

   for (uint32 i = 0; i < 4; i++) {
      uint8 left = leftBits[i];
      uint8 right = (uint8)(left << 4);
      if (!PairMatches(states[i], (modifiers & left) != 0, (modifiers & right) != 0)) {
         return FALSE;
      }
   }
   return TRUE;
}


Bool
KVRInput_LockStatesMatch(const uint32 lockStates[3])
{
   /* Num, Caps and Scroll Lock, as bits of the guest LED state. */
   static const uint32 ledBits[3] = { 0x2, 0x4, 0x1 };
   uint32 leds = KVR_GetGuestLEDs();

   for (uint32 i = 0; i < 3; i++) {
      bool on = (leds & ledBits[i]) != 0;
      if ((lockStates[i] == 1 && !on) || (lockStates[i] == 2 && on)) {
         return FALSE;
      }
   }
   return TRUE;
}
