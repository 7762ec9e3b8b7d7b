/*
 * ulRank.cpp --
 *
 *    Rank locks. They never block: acquiring one only records that the
 *    calling thread holds it, in a shared holder count and a per-thread
 *    count.
 */

#include <stdlib.h>

#include "log.h"
#include "ulInt.h"
#include "util.h"

/*
 * The per-thread counts: 256 buckets of singly linked entries, inserted
 * with compare-and-swap and freed only with the lock. Only the thread an
 * entry belongs to changes its count.
 */
#define MXUSER_RANK_BUCKETS 256

struct MXUserRankEntry {
   uint64 thread;
   std::atomic<int32> count{0};
   MXUserRankEntry *next;
};

struct MXUserRankLock {
   MXUserHeader header;
   std::atomic<int32> holderCount{0};
   std::atomic<MXUserRankEntry *> buckets[MXUSER_RANK_BUCKETS];
   void *acquireStats;
};


static uint32
MXUserRankBucket(uint64 thread)
{
   uint64 h = thread * 0x9E3779B97F4A7C15ull;
   return (uint32)(h >> 56);
}


/* The calling thread's entry; created on first use when create is set. */
static MXUserRankEntry *
MXUserRankLookup(MXUserRankLock *lock, uint64 thread, Bool create)
{
   std::atomic<MXUserRankEntry *> &bucket = lock->buckets[MXUserRankBucket(thread)];
   MXUserRankEntry *head = bucket.load(std::memory_order_acquire);

   for (MXUserRankEntry *e = head; e != NULL; e = e->next) {
      if (e->thread == thread) {
         return e;
      }
   }
   if (!create) {
      return NULL;
   }

   /*
    * Only this thread inserts entries for itself, so a failed exchange
    * means another thread's entry went first: retry on the new head.
    */
   MXUserRankEntry *entry = new MXUserRankEntry();
   entry->thread = thread;
   entry->next = head;
   while (!bucket.compare_exchange_weak(entry->next, entry,
                                        std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
   }
   return entry;
}


static void
MXUserDumpRankLock(MXUserHeader *header)
{
   MXUserRankLock *lock = (MXUserRankLock *)header;
   MXUserRankEntry *mine = MXUserRankLookup(lock, MXUserCurThread(), FALSE);

   Log_Warning("%s: Rank lock @ 0x%p\n", "MXUserDumpRankLock", (void *)lock);
   MXUserDumpHeader(header);
   Log_Warning("\tholderCount %d\n", lock->holderCount.load());
   Log_Warning("\tmyCount %d\n", mine != NULL ? mine->count.load() : 0);
}


MXUserRankLock *
MXUser_CreateRankLock(const char *name, MX_Rank rank)
{
   MXUserRankLock *lock = new MXUserRankLock();

   for (auto &bucket : lock->buckets) {
      bucket.store(NULL, std::memory_order_relaxed);
   }
   MXUserInitHeader(&lock->header, name, "Rank-%p", __builtin_return_address(0),
                    MXUSER_TYPE_RANK, rank, MXUserDumpRankLock);
   MXUserAddToList(&lock->header);
   return lock;
}


void
MXUser_AcquireRankLock(MXUserRankLock *lock)
{
   MXUserRankEntry *mine = MXUserRankLookup(lock, MXUserCurThread(), TRUE);

   mine->count.store(mine->count.load(std::memory_order_relaxed) + 1,
                     std::memory_order_relaxed);
   lock->holderCount.fetch_add(1);
}


void
MXUser_ReleaseRankLock(MXUserRankLock *lock)
{
   MXUserRankEntry *mine = MXUserRankLookup(lock, MXUserCurThread(), FALSE);

   if (mine == NULL || mine->count.load(std::memory_order_relaxed) == 0) {
      MXUserPanicWithDump(&lock->header,
                          "%s: Non-owner release of an %s rank lock\n",
                          "MXUser_ReleaseRankLock",
                          lock->holderCount.load() > 0 ? "acquired" : "unacquired");
   }
   lock->holderCount.fetch_sub(1);
   mine->count.store(mine->count.load(std::memory_order_relaxed) - 1,
                     std::memory_order_relaxed);
}


void
MXUser_DestroyRankLock(MXUserRankLock *lock)
{
   if (lock == NULL) {
      return;
   }
   if (lock->holderCount.load() != 0) {
      MXUserPanicWithDump(&lock->header, "%s: Destroy on an acquired rank lock\n",
                          "MXUser_DestroyRankLock");
   }
   lock->header.signature = 0;
   MXUserRemoveFromList(&lock->header);
   for (auto &bucket : lock->buckets) {
      MXUserRankEntry *e = bucket.load();
      while (e != NULL) {
         MXUserRankEntry *next = e->next;
         delete e;
         e = next;
      }
   }
   free(lock->header.name);
   delete lock;
}
