/*
 * wqpool.h --
 *
 *    The work-queue poll pool: lets any thread run callbacks in the poll
 *    loop of a chosen poll object. The pool keeps one entry per owner and
 *    poll object, with a wake-up queue whose descriptor the entry watches
 *    in that poll loop; a waiter is a callback of an entry. Signalling a
 *    waiter marks it and wakes the entry's queue; the entry's poll
 *    callback then calls every marked waiter on the poll-loop thread.
 *
 *    Every record lives in the pool's MemPool and is linked by offsets.
 *    The poll callback carries the entry's id in the object table, never
 *    its address. The pool's lock, "vmdbWqpoolLock", comes after the
 *    database and connection locks.
 */

#ifndef WQPOOL_H
#define WQPOOL_H

#include "memPool.h"
#include "syncWaitQ.h"
#include "userlock.h"
#include "vmdb.h"
#include "vmdbPoll.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The shared state, 32 bytes. */
typedef struct WQPoolState {
   MemPoolOffset dirName;       /* directory of named queues, or 0 */
   MemPoolOffset entries;       /* first WQPollEntry */
   MXUserRecLock *lock;
   uint8 destroyPending;
   uint32 liveEntries;          /* entries not yet freed, listed or not */
} WQPoolState;

/* A handle on a pool, 64 bytes. */
typedef struct WQPool {
   MemPool pool;
   uint32 processNumber;        /* the owner whose entries this handle uses */
   uint32 owned;                /* made by WQPoolCreate */
   WQPoolState *state;
} WQPool;

/* One poll object's entry, 144 bytes. */
typedef struct WQPollEntry {
   MemPoolOffset next;
   uint32 processNumber;
   SyncWaitQ queue;
   int32 signalFd;              /* the queue handle being watched */
   MemPoolOffset waiters;       /* first WQPoolWaiter */
   uint32 running;              /* callbacks of the waiters in progress */
   uint32 id;                   /* in the object table */
   uint32 refCount;             /* atomic */
   VmdbPoll *poll;              /* one reference */
   MemPool pool;
   MemPoolOffset state;
} WQPollEntry;

/* One waiter, 56 bytes. */
typedef struct WQPoolWaiter {
   MemPoolOffset entry;
   uint32 signalled;            /* exchanged atomically */
   MemPoolOffset next;
   MemPoolOffset prev;
   PollerFunction callback;
   void *data;
   uint8 freePending;
} WQPoolWaiter;

/*
 * Makes the state for a handle whose pool words and process number are
 * set. 0 or -7.
 */
VmdbResult WQPoolInit(WQPool *pool, const char *dirName);
/*
 * A new handle of its own (process number -1) with a new state. 0 or -7.
 */
VmdbResult WQPoolCreate(const MemPool *mem, const char *dirName, WQPool **out);
/*
 * Destroys the state once no entry remains (at once when none does), and
 * frees a handle made by WQPoolCreate.
 */
void WQPoolDestroy(WQPool *pool);

/*
 * A waiter that runs callback(data) in the poll loop of poll each time it
 * is signalled. 0; -9 for a missing pool, poll object or callback; -7.
 */
VmdbResult WQPoolAllocPoll(WQPool *pool, VmdbPoll *poll, PollerFunction callback,
                           void *data, WQPoolWaiter **out);
/* From any thread. 0, or -1 when the wake-up failed. */
VmdbResult WQPoolSignal(WQPool *pool, WQPoolWaiter *waiter);
/*
 * Frees the waiter, or marks it to be freed once the running callbacks
 * of its entry returned (*freedNow FALSE). -49 for another owner's waiter.
 */
VmdbResult WQPoolFreeWaiter(WQPool *pool, WQPoolWaiter *waiter, Bool *freedNow);
/* The waiter's poll object with a new reference, or -49. */
VmdbResult WQPoolGetPoll(WQPool *pool, WQPoolWaiter *waiter, VmdbPoll **out);
/* TRUE when entry belongs to state and to that owner. */
Bool WQPoolEntryMatches(const WQPoolState *state, uint32 processNumber,
                        const WQPollEntry *entry);

#ifdef __cplusplus
}
#endif

#endif /* WQPOOL_H */
