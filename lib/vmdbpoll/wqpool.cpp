/*
 * wqpool.cpp --
 *
 *    The work-queue poll pool.
 *
 *    Lifetimes: a poll entry holds one reference for as long as it is on
 *    the state's list (it has waiters) and one more for each poll callback
 *    in progress; the last reference frees it. Its id leaves the object
 *    table when it leaves the list, so a poll callback that fires later
 *    finds nothing. While an entry's waiters run, frees of its waiters
 *    are only marked and done once they returned. The state stays until
 *    its last entry was freed, so that a callback still in progress can
 *    take the pool's lock after the pool was destroyed.
 */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "log.h"
#include "objectTable.h"
#include "panic.h"
#include "wqpool.h"

// Lets many waiters share one watched wait queue for each pair of process number and poll object.
// Allocating a waiter finds or creates the entry for that pair; signalling marks the waiter and
// wakes the entry's queue. The poll callback then renews the queue's handle and calls the marked
// waiters outside the pool's lock. Lists are linked by pool offsets, with 0 as the end, and are
// changed only under that lock. References are dropped after the lock is released, because the
// last one may free the state that owns it.
static_assert(sizeof(WQPoolState) == 32, "pool state layout");
static_assert(sizeof(WQPool) == 64, "pool handle layout");
static_assert(sizeof(WQPollEntry) == 144, "poll entry layout");
static_assert(sizeof(WQPoolWaiter) == 56, "waiter layout");
static_assert(sizeof(SyncWaitQ) == 32, "wait queue layout");

static void WQPoolEntryPoll(void *data);


namespace {

/* The pool's lock, held for a scope. */
class PoolLock {
public:
   explicit PoolLock(WQPoolState *state) : lock_(state->lock) { MXUser_AcquireRecLock(lock_); }
   ~PoolLock() { MXUser_ReleaseRecLock(lock_); }
   PoolLock(const PoolLock &) = delete;
   PoolLock &operator=(const PoolLock &) = delete;

private:
   // Kept apart from the state, so that releasing does not have to read the state again.
   MXUserRecLock *lock_;
};

template <typename T>
T *
At(const MemPool *pool, MemPoolOffset offset)
{
   return (T *)MemPool_Addr(pool, offset);
}

WQPoolState *
EntryState(WQPollEntry *e)
{
   return At<WQPoolState>(&e->pool, e->state);
}

void *
EntryCallbackData(const WQPollEntry *e)
{
   // The id travels in the pointer value itself. Registering and removing must both use this same
   // value, and WQPoolEntryPoll casts it back to 32 bits.
   return (void *)(uintptr_t)e->id;
}

}


static void
WQPoolStateFree(const MemPool *mem, WQPoolState *state)
{
   MXUser_DestroyRecLock(state->lock);
   MemPool_Free(mem, MemPool_Addr(mem, state->dirName));
   MemPool_Free(mem, state);
}


// Expects pool->pool to be filled in already. On failure pool->state is left untouched and nothing
// stays allocated.
VmdbResult
WQPoolInit(WQPool *pool, const char *dirName)
{
   const MemPool *mem = &pool->pool;
   WQPoolState *state = (WQPoolState *)MemPool_Calloc(mem, 1, sizeof *state);

   if (state == NULL) {
      return VMDB_E_NO_MEMORY;
   }
   if (dirName != NULL) {
      size_t len = strlen(dirName);
      char *copy = (char *)MemPool_Alloc(mem, len + 1);
      if (copy == NULL) {
         MemPool_Free(mem, state);
         return VMDB_E_NO_MEMORY;
      }
      memcpy(copy, dirName, len + 1);
      // Offset 0 means that there is no directory, and the entries then use anonymous wait queues.
      state->dirName = MemPool_Offset(mem, copy);
   }
   state->lock = MXUser_CreateRecLock("vmdbWqpoolLock", 0xf0005570);
   pool->state = state;
   return VMDB_S_OK;
}


VmdbResult
WQPoolCreate(const MemPool *mem, const char *dirName, WQPool **out)
{
   WQPool *pool = (WQPool *)MemPool_Calloc(mem, 1, sizeof *pool);

   *out = NULL;
   if (pool == NULL) {
      return VMDB_E_NO_MEMORY;
   }
   pool->pool = *mem;
   pool->processNumber = (uint32)-1;
   // Marks the handle itself as allocated from the pool, which makes WQPoolDestroy free it too.
   pool->owned = 1;
   VmdbResult ret = WQPoolInit(pool, dirName);
   if (ret < 0) {
      MemPool_Free(mem, pool);
      return ret;
   }
   *out = pool;
   return VMDB_S_OK;
}


void
WQPoolDestroy(WQPool *pool)
{
   if (pool == NULL) {
      return;
   }
   // Copied because pool->pool lies inside the handle that is freed last, with this very pool.
   MemPool mem = pool->pool;
   WQPoolState *state = pool->state;

   if (state != NULL) {
      bool destroyNow;
      {
         PoolLock guard(state);
         // The count is read and the mark is set under one hold of the lock, so either this call
         // or the last WQPoolFreePoll frees the state, not both. With two live entries the state
         // stays, the count goes 2, 1, 0, and the second free destroys it.
         destroyNow = state->liveEntries == 0;
         state->destroyPending = 1;
      }
      if (destroyNow) {
         WQPoolStateFree(&mem, state);
      }
      pool->state = NULL;
   }
   if (pool->owned) {
      MemPool_Free(&mem, pool);
   }
}


/* Takes a reference unless the entry is already on its way out. */
static bool
WQPoolEntryTryRef(WQPollEntry *e)
{
   uint32 count = __atomic_load_n(&e->refCount, __ATOMIC_ACQUIRE);

   while (count != 0) {
      // A failed exchange reloads count, so the loop tests for 0 again before it retries. A count
      // that has reached 0 is never raised.
      if (__atomic_compare_exchange_n(&e->refCount, &count, count + 1, TRUE,
                                      __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
         return true;
      }
   }
   return false;
}


/* The last reference: the entry leaves everything it was entered in. */
static void
WQPoolFreePoll(WQPollEntry *e)
{
   // A copy, because the entry is freed before the state is dealt with.
   MemPool mem = e->pool;
   WQPoolState *state = EntryState(e);

   ObjectTable_Remove(e->id);
   // The callback must go before the handle is closed and the poll object released, since removing
   // it needs both the poll object and its registration.
   e->poll->ops->RemoveCallback(e->poll, VMDB_POLL_READ, WQPoolEntryPoll,
                                EntryCallbackData(e));
   e->poll->ops->Release(e->poll);
   SyncWaitQ_CloseHandle(&e->queue, e->signalFd);
   for (MemPoolOffset w = e->waiters; w != 0;) {
      WQPoolWaiter *waiter = At<WQPoolWaiter>(&mem, w);
      w = waiter->next;
      MemPool_Free(&mem, waiter);
   }
   SyncWaitQ_Destroy(&e->queue);
   Log_Info("%s : pollIx = %u, signalHandle = %d\n", __FUNCTION__, e->id,
            e->signalFd);
   MemPool_Free(&mem, e);

   bool destroyState;
   {
      // The entry counts as live until its memory is gone. The result is kept in a local and used
      // after the guard has ended, as the guard must release the lock before the state that owns
      // it is destroyed.
      PoolLock guard(state);
      state->liveEntries--;
      destroyState = state->liveEntries == 0 && state->destroyPending;
   }
   if (destroyState) {
      WQPoolStateFree(&mem, state);
   }
}


static void
WQPoolEntryUnref(WQPollEntry *e)
{
   if (__atomic_sub_fetch(&e->refCount, 1, __ATOMIC_ACQ_REL) == 0) {
      WQPoolFreePoll(e);
   }
}


/*
 * Under the pool's lock: takes an entry that lost its last waiter off the
 * list and out of the object table. TRUE when the list's reference must
 * now be dropped (after the lock is released).
 */
static bool
WQPoolUnlistIfIdle(WQPoolState *state, WQPollEntry *e)
{
   if (e->waiters != 0) {
      return false;
   }
   MemPoolOffset self = MemPool_Offset(&e->pool, e);
   // link points at the field that leads to the current entry, so the head and a middle entry are
   // unlinked alike. An entry that is no longer listed gives false, and the list's reference is
   // therefore dropped only once.
   for (MemPoolOffset *link = &state->entries; *link != 0;) {
      if (*link == self) {
         *link = e->next;
         e->next = 0;
         ObjectTable_Remove(e->id);
         return true;
      }
      link = &At<WQPollEntry>(&e->pool, *link)->next;
   }
   return false;
}


static void
WQPoolUnlinkWaiter(WQPollEntry *e, WQPoolWaiter *w)
{
   const MemPool *mem = &e->pool;

   if (w->prev != 0) {
      At<WQPoolWaiter>(mem, w->prev)->next = w->next;
   } else {
      e->waiters = w->next;
   }
   if (w->next != 0) {
      At<WQPoolWaiter>(mem, w->next)->prev = w->prev;
   }
   MemPool_Free(mem, w);
}


/*
 * Calls every signalled waiter that is not being freed, then does the
 * frees its callbacks asked for and drops the callback's reference.
 */
static void
WQPoolRunWaiters(void *arg)
{
   WQPollEntry *e = (WQPollEntry *)arg;
   WQPoolState *state = EntryState(e);
   std::vector<WQPoolWaiter *> due;

   {
      PoolLock guard(state);
      // The marked waiters are gathered first and called later without the lock. The pointers stay
      // valid meanwhile because running is above 0, which makes WQPoolFreeWaiter only mark them.
      for (MemPoolOffset w = e->waiters; w != 0;) {
         WQPoolWaiter *waiter = At<WQPoolWaiter>(&e->pool, w);
         // Cleared before the callback runs, so a signal that arrives during the callback sets the
         // flag again and is served by a later run.
         if (__atomic_exchange_n(&waiter->signalled, 0, __ATOMIC_ACQ_REL) != 0) {
            due.push_back(waiter);
         }
         w = waiter->next;
      }
   }
   for (WQPoolWaiter *waiter : due) {
      bool freed;
      {
         PoolLock guard(state);
         // Checked again before each call: an earlier callback in this same run may have freed a
         // later waiter.
         freed = waiter->freePending != 0;
      }
      if (!freed) {
         waiter->callback(waiter->data);
      }
   }

   bool dropList = false;
   {
      PoolLock guard(state);
      // Runs of one entry can overlap. With two in progress the first to finish takes running from
      // 2 to 1 and frees nothing; the second reaches 0 and does all the pending frees.
      if (--e->running == 0) {
         for (MemPoolOffset w = e->waiters; w != 0;) {
            WQPoolWaiter *waiter = At<WQPoolWaiter>(&e->pool, w);
            // The next offset is read first, because unlinking frees the waiter.
            w = waiter->next;
            if (waiter->freePending) {
               WQPoolUnlinkWaiter(e, waiter);
            }
         }
         dropList = WQPoolUnlistIfIdle(state, e);
      }
   }
   // If the entry was unlisted, a count of 2 drops to 1 here and to 0 below, where the entry is
   // freed. It must not be touched after that.
   if (dropList) {
      WQPoolEntryUnref(e);
   }
   WQPoolEntryUnref(e);
}


/*
 * The poll callback of an entry, with its id: takes a fresh handle of the
 * queue (the old one stays readable for good), then runs the waiters.
 */
static void
WQPoolEntryPoll(void *data)
{
   uint32 id = (uint32)(uintptr_t)data;
   WQPollEntry *e;

   ObjectTable_Lock();
   e = (WQPollEntry *)ObjectTable_Lookup(id);
   // Lookup and reference are one step under the table's lock. An entry whose count is already 0
   // is treated as not found.
   if (e != NULL && !WQPoolEntryTryRef(e)) {
      e = NULL;
   }
   ObjectTable_Unlock();
   if (e == NULL) {
      return;
   }

   {
      PoolLock guard(EntryState(e));
      // From here until WQPoolRunWaiters ends, freeing a waiter of this entry is deferred.
      e->running++;
   }
   VmdbPoll *poll = e->poll;
   // Removed before the descriptor is closed, so the poll loop never watches a number that may be
   // reused for another file.
   poll->ops->RemoveCallback(poll, VMDB_POLL_READ, WQPoolEntryPoll, data);
   SyncWaitQ_CloseHandle(&e->queue, e->signalFd);
   // The new handle is taken before the flags are read. A signal that came earlier is found in its
   // waiter's flag; one that comes later makes the new handle readable and triggers another
   // callback.
   e->signalFd = SyncWaitQ_GetHandle(&e->queue);
   if (e->signalFd < 0 ||
       poll->ops->AddCallback(poll, VMDB_POLL_READ, WQPoolEntryPoll, data,
                              e->signalFd) < 0) {
      // Going on would leave the entry unwatched, and its waiters would not be called again.
      Panic("%s: cannot watch the wait queue again (fd %d)\n", __FUNCTION__,
            e->signalFd);
   }

   // The reference and the running count pass to WQPoolRunWaiters, which drops both. It runs right
   // here when there is no other place to run it or when that place refuses.
   if (poll->ops->RunElsewhere == NULL ||
       !poll->ops->RunElsewhere(poll, WQPoolRunWaiters, e)) {
      WQPoolRunWaiters(e);
   }
}


/* Under the pool's lock: a new entry for poll, listed, or NULL. */
static WQPollEntry *
WQPoolEntryCreate(WQPool *pool, VmdbPoll *poll)
{
   const MemPool *mem = &pool->pool;
   WQPoolState *state = pool->state;
   WQPollEntry *e = (WQPollEntry *)MemPool_Calloc(mem, 1, sizeof *e);
   char *name = NULL;

   if (e == NULL) {
      return NULL;
   }
   e->processNumber = pool->processNumber;
   e->pool = *mem;
   e->state = MemPool_Offset(mem, state);
   e->signalFd = -1;

   // With directory /tmp/q and the process number set by WQPoolCreate, the name is
   // /tmp/q/wqppollWQ-1. followed by the queue's address, which tells apart the entries alive in
   // one process. When asprintf fails, name is not defined, so that path skips its free.
   if (state->dirName != 0 &&
       asprintf(&name, "%s/wqppollWQ%d.%p", At<char>(mem, state->dirName),
                (int)pool->processNumber, (void *)&e->queue) < 0) {
      goto out_free_entry;
   }
   if (!SyncWaitQ_Init(&e->queue, name)) {
      goto out_free_name;
   }
   e->signalFd = SyncWaitQ_GetHandle(&e->queue);
   if (e->signalFd < 0) {
      goto out_destroy_queue;
   }
   e->id = ObjectTable_Insert(e);
   if (e->id == 0) {
      goto out_close_handle;
   }
   poll->ops->AddRef(poll);
   e->poll = poll;
   // This is the list's reference. It is set before the callback is registered, because the
   // callback may fire at once and would ignore an entry with a count of 0.
   e->refCount = 1;
   if (poll->ops->AddCallback(poll, VMDB_POLL_READ, WQPoolEntryPoll,
                              EntryCallbackData(e), e->signalFd) < 0) {
      goto out_release_poll;
   }
   Log_Info("%s : pollIx = %u, signalHandle = %d\n", "WQPoolAllocPoll", e->id,
            e->signalFd);
   free(name);
   state->liveEntries++;
   e->next = state->entries;
   state->entries = MemPool_Offset(mem, e);
   return e;

// The labels undo the steps above in reverse order, each falling through to the next. The entry is
// not listed or counted as live yet, so it is freed directly rather than through its reference
// count.
out_release_poll:
   poll->ops->Release(poll);
   ObjectTable_Remove(e->id);
out_close_handle:
   SyncWaitQ_CloseHandle(&e->queue, e->signalFd);
out_destroy_queue:
   SyncWaitQ_Destroy(&e->queue);
out_free_name:
   free(name);
out_free_entry:
   MemPool_Free(mem, e);
   return NULL;
}


// On success the new waiter is in *out. New waiters go to the front of the list, so waiters added
// as A, B, C and all signalled are called as C, B, A.
VmdbResult
WQPoolAllocPoll(WQPool *pool, VmdbPoll *poll, PollerFunction callback, void *data,
                WQPoolWaiter **out)
{
   if (out != NULL) {
      *out = NULL;
   }
   if (pool == NULL || pool->state == NULL || poll == NULL || callback == NULL ||
       out == NULL) {
      return VMDB_E_BAD_POINTER;
   }

   const MemPool *mem = &pool->pool;
   WQPoolState *state = pool->state;
   bool dropList = false;
   WQPollEntry *e = NULL;
   VmdbResult ret = VMDB_S_OK;
   {
      PoolLock guard(state);
      for (MemPoolOffset o = state->entries; o != 0;) {
         WQPollEntry *candidate = At<WQPollEntry>(mem, o);
         if (candidate->processNumber == pool->processNumber &&
             candidate->poll == poll) {
            e = candidate;
            break;
         }
         o = candidate->next;
      }
      if (e == NULL && (e = WQPoolEntryCreate(pool, poll)) == NULL) {
         return VMDB_E_NO_MEMORY;
      }

      WQPoolWaiter *w = (WQPoolWaiter *)MemPool_Calloc(mem, 1, sizeof *w);
      if (w == NULL) {
         // An entry made just now has no waiters, so it is unlisted and its count falls from 1 to
         // 0 below. An entry that already served others keeps its waiters and stays listed.
         dropList = WQPoolUnlistIfIdle(state, e);
         ret = VMDB_E_NO_MEMORY;
      } else {
         w->entry = MemPool_Offset(mem, e);
         w->callback = callback;
         w->data = data;
         w->next = e->waiters;
         if (e->waiters != 0) {
            At<WQPoolWaiter>(mem, e->waiters)->prev = MemPool_Offset(mem, w);
         }
         e->waiters = MemPool_Offset(mem, w);
         *out = w;
      }
   }
   if (dropList) {
      WQPoolEntryUnref(e);
   }
   return ret;
}


VmdbResult
WQPoolSignal(WQPool *pool, WQPoolWaiter *waiter)
{
   WQPollEntry *e = At<WQPollEntry>(&pool->pool, waiter->entry);

   // The mark must come before the wake-up: in the other order the callback could look at the
   // flags too early and skip this waiter. Two signals before a run lead to one call, since the
   // flag does not count.
   __atomic_store_n(&waiter->signalled, 1, __ATOMIC_RELEASE);
   return SyncWaitQ_WakeUp(&e->queue) ? VMDB_S_OK : VMDB_E_FAIL;
}


// VMDB_S_OK with *freedNow FALSE means that the waiter is only marked: its memory stays until the
// run in progress ends, and its data may still be in use by a callback.
VmdbResult
WQPoolFreeWaiter(WQPool *pool, WQPoolWaiter *waiter, Bool *freedNow)
{
   WQPollEntry *e = At<WQPollEntry>(&pool->pool, waiter->entry);
   WQPoolState *state = EntryState(e);
   bool dropList;

   *freedNow = FALSE;
   if (e->processNumber != pool->processNumber) {
      return VMDB_E_WRONG_PROCESS;
   }
   {
      PoolLock guard(state);
      if (e->running > 0) {
         waiter->freePending = 1;
         return VMDB_S_OK;
      }
      WQPoolUnlinkWaiter(e, waiter);
      *freedNow = TRUE;
      dropList = WQPoolUnlistIfIdle(state, e);
   }
   if (dropList) {
      // Outside the lock, since this may free the entry and, after WQPoolDestroy, the state as
      // well.
      WQPoolEntryUnref(e);
   }
   return VMDB_S_OK;
}


VmdbResult
WQPoolGetPoll(WQPool *pool, WQPoolWaiter *waiter, VmdbPoll **out)
{
   WQPollEntry *e = At<WQPollEntry>(&pool->pool, waiter->entry);

   *out = NULL;
   if (e->processNumber != pool->processNumber) {
      return VMDB_E_WRONG_PROCESS;
   }
   // The caller receives a reference of its own and must release it.
   e->poll->ops->AddRef(e->poll);
   *out = e->poll;
   return VMDB_S_OK;
}


Bool
WQPoolEntryMatches(const WQPoolState *state, uint32 processNumber,
                   const WQPollEntry *entry)
{
   // The entry's state offset is resolved through the entry's own pool before the addresses are
   // compared. A NULL entry does not match.
   return entry != NULL && entry->processNumber == processNumber &&
          MemPool_Addr(&entry->pool, entry->state) == (const void *)state;
}
