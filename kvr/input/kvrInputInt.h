/*
 * kvrInputInt.h --
 *
 *    What the input core (kvrInputMain) and the sources with the chain
 *    driver (kvrInputSource) share: the core's record with the source
 *    table, the two queues and the stage tables.
 */

#ifndef KVR_INPUT_INT_H
#define KVR_INPUT_INT_H

#include "kvrInput.h"
#include "poolList.h"
#include "userlock.h"

#define KVR_INPUT_LOCK_RANK_DRAIN 1399
#define KVR_INPUT_LOCK_RANK_QUEUE 1999
#define KVR_INPUT_POOL_CHUNK      64

/* Where the incoming drain stops, to leave room for what one state expands to. */
#define KVR_INPUT_OUTGOING_HEADROOM 10

/* The role's queue was full: try again after this many microseconds. */
#define KVR_INPUT_ROLE_RETRY_US   500

typedef struct KVRInputSlot {
   uint8 used;
   KVRInputSource source;
   KVRInputState last;      /* what the source posted last, without its one-shot parts */
} KVRInputSlot;

typedef struct KVRInputCore {
   uint8 powered;
   PoolListPool *incomingPool;
   PoolListPool *outgoingPool;
   PoolListPool *chainPool;

   MXUserExclLock *incomingLock;
   PoolList incoming;
   uint32 incomingCount;
   uint8 drainScheduled;
   uint64 stallTimeUS;      /* since when an incoming state waits, 0 none */

   MXUserExclLock *outgoingLock;
   PoolList outgoing;
   uint32 outgoingCount;

   KVRInputSlot slots[KVR_INPUT_MAX_SOURCES];
   KVRInputSource *fixedKeyboard;
   KVRInputSource *fixedPointer;
   KVRInputSource *ombrelMouse;

   uint8 paused;
   MXUserExclLock *drainLock;
} KVRInputCore;

extern KVRInputCore kvrInput;

/* One stage of the filter chain; NULL while the stage is not part of the build. */
typedef struct KVRInputStageRow {
   const char *name;
   KVRInputStage filter;
} KVRInputStageRow;

/* The power-on and power-off of a stage's state, in power-on order. */
typedef struct KVRInputPowerRow {
   const char *name;
   void (*powerOn)(void);
   void (*powerOff)(void);
} KVRInputPowerRow;

#define KVR_INPUT_NUM_STAGES 12
#define KVR_INPUT_NUM_POWER_ROWS 11

extern const KVRInputStageRow kvrInputStages[KVR_INPUT_NUM_STAGES];
extern const KVRInputPowerRow kvrInputPowerRows[KVR_INPUT_NUM_POWER_ROWS];
/*
 * The twelve rows the drain runs: the stage table, or, in tests of one
 * part of the chain, a copy with the other rows emptied.
 */
extern const KVRInputStageRow *kvrInputChain;

/* The source record of a slot's remembering, done by the core at each posting. */
void KVRInputSourceRemember(KVRInputSlot *slot);

/* Normalises a working list of states (on any pool of state-sized nodes). */
void KVRInputNormalizeList(PoolList *list);
void KVRInputNormalizeState(KVRInputState *state);
/*
 * Runs one state through the given stages into out, a list initialised
 * on the chain pool by the caller; the caller frees the list's nodes.
 */
void KVRInputRunChain(const KVRInputState *in, PoolList *out,
                      const KVRInputStageRow *stages, uint32 numStages);
/* Gives every node of a list back, with the chains of their states. */
void KVRInputFreeList(PoolList *list);

/* Appends a copy to the outgoing queue, or drops it when the queue is full. */
void KVRInputQueueOutgoing(const KVRInputState *state);

/* From kvrInputState: the primary-contact rule, and the zeroing of motion and contacts. */
void KVRInputStateKeepOnePrimary(KVRInputState *state);
void KVRInputStateClearMotion(KVRInputState *state);

/* Calls a window listener with an event for every defined window, in id order. */
typedef struct SWBWindowInfo SWBWindowInfo;
void KVRInputForEachWindow(void (*handler)(const SWBWindowInfo *, uint32), uint32 event);

#endif /* KVR_INPUT_INT_H */
