/*
 * The work-queue poll pool in the real poll loop, signalled from other
 * threads, and the object table under it.
 */

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hostinfo.h"
#include "objectTableInt.h"
#include "posixTestUtil.h"
#include "wqpool.h"

namespace {

// Exercises a work-queue poll pool whose waiters are signalled directly or from other threads
// while the test thread turns the poll loop. Callbacks run inside the loop, so a test signals,
// calls RunUntil until the expected call has been counted, and then looks at what its Waiter
// recorded. RunUntil tests its condition before the first turn and answers false once its deadline
// has passed. The pool tests build their pools on the fixture's poll object and destroy them
// before TearDown releases it. The last test uses the object table alone.
bool
RunUntil(const std::function<bool()> &done)
{
   // Two seconds in nanoseconds. The deadline is looked at only between turns of the loop, so a
   // callback that does not return is not cut short.
   int64 end = Hostinfo_MonotonicTimeNS() + 2000000000LL;
   while (!done()) {
      if (Hostinfo_MonotonicTimeNS() > end) {
         return false;
      }
      Poll_RunLoopTimed(FALSE, NULL, 0, 10000);
   }
   return true;
}

struct Waiter {
   std::atomic<int> calls{0};
   std::thread::id thread;
   std::function<void()> then;
   static void Fn(void *data)
   {
      Waiter *w = (Waiter *)data;
      w->thread = std::this_thread::get_id();
      w->calls++;
      // The continuation runs after the call has been counted. FreeInsideOwnCallbackIsDeferred
      // uses it to free the waiter and destroy the pool from within the callback.
      if (w->then) {
         w->then();
      }
   }
};

// The waiter names its entry by a value that MemPool_Addr turns into a pointer into the pool's
// memory. The pointer is good only while the entry lives, so the tests copy the id out before they
// free the last waiter.
WQPollEntry *
EntryOf(WQPool *pool, WQPoolWaiter *w)
{
   return (WQPollEntry *)MemPool_Addr(&pool->pool, w->entry);
}

class WQPoolTest : public testing::Test {
protected:
   void SetUp() override
   {
      // The poll loop is installed before the poll object is created, and TearDown goes the other
      // way round: the object is released first, then the loop is shut down.
      PollDefault_Install();
      MemPool_InitStdHeap(&heap);
      poll = VmdbPoll_Create(POLL_CS_MAIN);
   }
   void TearDown() override
   {
      poll->ops->Release(poll);
      Poll_Shutdown();
   }

   MemPool heap;
   VmdbPoll *poll = NULL;
};

}


// Two waiters share one entry, yet a signal to one must not call the other, and the entry must
// outlive the first free.
TEST_F(WQPoolTest, SignalsFromOtherThreadsRunInThePollLoop)
{
   WQPool *pool;
   ASSERT_EQ(WQPoolCreate(&heap, NULL, &pool), 0);
   EXPECT_EQ(pool->processNumber, (uint32)-1);
   Waiter a, b;
   WQPoolWaiter *wa, *wb;
   ASSERT_EQ(WQPoolAllocPoll(pool, poll, Waiter::Fn, &a, &wa), 0);
   ASSERT_EQ(WQPoolAllocPoll(pool, poll, Waiter::Fn, &b, &wb), 0);
   EXPECT_EQ(wa->entry, wb->entry);            /* one entry per poll object */
   WQPollEntry *e = EntryOf(pool, wa);
   EXPECT_NE(e->id, 0u);
   EXPECT_EQ(ObjectTable_Lookup(e->id), e);
   // An entry matches only the process number it was allocated under, here -1.
   EXPECT_TRUE(WQPoolEntryMatches(pool->state, (uint32)-1, e));
   EXPECT_FALSE(WQPoolEntryMatches(pool->state, 7, e));

   for (int round = 1; round <= 3; round++) {
      std::thread t([&] { EXPECT_EQ(WQPoolSignal(pool, wa), 0); });
      // The signaller has ended before the loop is turned, so the signal must be kept until then.
      t.join();
      EXPECT_TRUE(RunUntil([&] { return a.calls == round; }));
      EXPECT_EQ(a.thread, std::this_thread::get_id());
   }
   // A further turn would bring out a surplus call left over from the third round.
   Poll_RunLoopTimed(FALSE, NULL, 0, 10000);
   EXPECT_EQ(a.calls, 3);
   EXPECT_EQ(b.calls, 0);                      /* never signalled */

   VmdbPoll *got;
   ASSERT_EQ(WQPoolGetPoll(pool, wb, &got), 0);
   EXPECT_EQ(got, poll);
   // WQPoolGetPoll hands out a reference that the caller has to release.
   got->ops->Release(got);

   Bool now;
   // Copied now, because e must not be read once the last waiter is freed.
   uint32 id = e->id;
   EXPECT_EQ(WQPoolFreeWaiter(pool, wa, &now), 0);
   EXPECT_TRUE(now);
   EXPECT_EQ(ObjectTable_Lookup(id), e);
   EXPECT_EQ(WQPoolFreeWaiter(pool, wb, &now), 0);
   EXPECT_TRUE(now);
   EXPECT_EQ(ObjectTable_Lookup(id), nullptr);  /* the entry went with its waiters */
   EXPECT_EQ(pool->state->entries, 0u);
   WQPoolDestroy(pool);
}


TEST_F(WQPoolTest, FreeInsideOwnCallbackIsDeferred)
{
   WQPool *pool;
   ASSERT_EQ(WQPoolCreate(&heap, NULL, &pool), 0);
   Waiter a;
   WQPoolWaiter *wa;
   ASSERT_EQ(WQPoolAllocPoll(pool, poll, Waiter::Fn, &a, &wa), 0);
   uint32 id = EntryOf(pool, wa)->id;
   // Starts as TRUE, so the FALSE expected below must have been written by the free.
   Bool freedNow = TRUE;
   a.then = [&] {
      EXPECT_EQ(WQPoolFreeWaiter(pool, wa, &freedNow), 0);
      EXPECT_EQ(wa->freePending, 1);
      /* Destroying the pool now waits for the running entry. */
      WQPoolDestroy(pool);
   };
   ASSERT_EQ(WQPoolSignal(pool, wa), 0);
   EXPECT_TRUE(RunUntil([&] { return a.calls == 1; }));
   EXPECT_FALSE(freedNow);
   EXPECT_EQ(ObjectTable_Lookup(id), nullptr);
   /* Nothing is left behind: the leak checker sees the rest. */
}


TEST_F(WQPoolTest, RefusedArguments)
{
   WQPool *pool;
   ASSERT_EQ(WQPoolCreate(&heap, NULL, &pool), 0);
   Waiter a;
   // A non-null start value, so the null check after the refused call shows that the out pointer
   // was cleared.
   WQPoolWaiter *w = (WQPoolWaiter *)1;
   EXPECT_EQ(WQPoolAllocPoll(NULL, poll, Waiter::Fn, &a, &w), VMDB_E_BAD_POINTER);
   EXPECT_EQ(w, nullptr);
   EXPECT_EQ(WQPoolAllocPoll(pool, NULL, Waiter::Fn, &a, &w), VMDB_E_BAD_POINTER);
   EXPECT_EQ(WQPoolAllocPoll(pool, poll, NULL, &a, &w), VMDB_E_BAD_POINTER);

   /* Another owner's waiter. */
   ASSERT_EQ(WQPoolAllocPoll(pool, poll, Waiter::Fn, &a, &w), 0);
   // The copy shares pool->state, so the two handles act as two processes on one pool. Only the
   // first handle is destroyed at the end.
   WQPool other = *pool;
   other.processNumber = 5;
   other.owned = 0;
   Bool now;
   EXPECT_EQ(WQPoolFreeWaiter(&other, w, &now), VMDB_E_WRONG_PROCESS);
   VmdbPoll *got;
   EXPECT_EQ(WQPoolGetPoll(&other, w, &got), VMDB_E_WRONG_PROCESS);
   EXPECT_EQ(got, nullptr);
   /* Its own entries are apart from the first owner's. */
   Waiter b;
   WQPoolWaiter *wb;
   ASSERT_EQ(WQPoolAllocPoll(&other, poll, Waiter::Fn, &b, &wb), 0);
   EXPECT_NE(wb->entry, w->entry);
   EXPECT_EQ(WQPoolFreeWaiter(&other, wb, &now), 0);
   // The refused free above left the waiter in place, so its owner can still free it.
   EXPECT_EQ(WQPoolFreeWaiter(pool, w, &now), 0);
   WQPoolDestroy(pool);
}


/* An embedded handle over a region pool with named queues. */
TEST_F(WQPoolTest, NamedQueuesInRegionMemory)
{
   TempDir dir;
   // 8192 elements of 8 bytes make a region of 65536 bytes, aligned for uint64.
   std::vector<uint64> block(1 << 13);
   WQPool pool = {};
   ASSERT_TRUE(MemPool_InitRegion(&pool.pool, block.data(), block.size() * 8));
   // Set before any entry is made, because the queue's file name carries the number: 3 gives the
   // prefix "wqppollWQ3.0x" checked below.
   pool.processNumber = 3;
   ASSERT_EQ(WQPoolInit(&pool, dir.Path().c_str()), 0);
   Waiter a;
   WQPoolWaiter *w;
   ASSERT_EQ(WQPoolAllocPoll(&pool, poll, Waiter::Fn, &a, &w), 0);

   std::vector<std::string> names;
   DIR *d = opendir(dir.Path().c_str());
   while (dirent *de = readdir(d)) {
      if (de->d_name[0] != '.') {
         names.push_back(de->d_name);
      }
   }
   closedir(d);
   ASSERT_EQ(names.size(), 1u);
   EXPECT_EQ(names[0].rfind("wqppollWQ3.0x", 0), 0u) << names[0];
   EXPECT_EQ(names[0].substr(names[0].size() - 2), ".0");

   std::thread t([&] { EXPECT_EQ(WQPoolSignal(&pool, w), 0); });
   t.join();
   EXPECT_TRUE(RunUntil([&] { return a.calls == 1; }));
   Bool now;
   EXPECT_EQ(WQPoolFreeWaiter(&pool, w, &now), 0);
   WQPoolDestroy(&pool);
}


/* Many signals from several threads: every round is seen, none twice. */
TEST_F(WQPoolTest, ConcurrentSignals)
{
   WQPool *pool;
   ASSERT_EQ(WQPoolCreate(&heap, NULL, &pool), 0);
   Waiter a;
   WQPoolWaiter *w;
   ASSERT_EQ(WQPoolAllocPoll(pool, poll, Waiter::Fn, &a, &w), 0);
   std::atomic<int> sent{0};
   std::vector<std::thread> threads;
   for (int i = 0; i < 4; i++) {
      threads.emplace_back([&] {
         for (int n = 0; n < 200; n++) {
            EXPECT_EQ(WQPoolSignal(pool, w), 0);
            sent++;
         }
      });
   }
   // The loop turns while the senders are still running, and signals that arrive before a callback
   // may merge. So at least one call is required here, not 800.
   EXPECT_TRUE(RunUntil([&] { return sent == 800 && a.calls > 0; }));
   for (auto &t : threads) {
      t.join();
   }
   /* The last signal is always followed by a call. */
   int before = a.calls;
   EXPECT_EQ(WQPoolSignal(pool, w), 0);
   EXPECT_TRUE(RunUntil([&] { return a.calls > before; }));
   // Merging can only lower the count: 4 threads with 200 signals each and the last one allow 801
   // calls at most.
   EXPECT_LE(a.calls.load(), 801);
   Bool now;
   EXPECT_EQ(WQPoolFreeWaiter(pool, w, &now), 0);
   WQPoolDestroy(pool);
}


TEST(ObjectTable, IdsAreNeverZeroAndNeverRepeatInUse)
{
   ObjectTable *table = ObjectTable_Get();
   EXPECT_EQ(ObjectTable_Get(), table);
   int objects[4];
   ObjectTable_Lock();
   // ObjectTable_Get answers the same table each time, so the counter is saved here and put back
   // at the end for other users.
   uint32 saved = table->lastId;
   // One below the top, so the first insert gets 0xFFFFFFFF and the second has to wrap. The ids
   // expected below also need 1, 2 and 3 to be free.
   table->lastId = 0xFFFFFFFE;
   ObjectTable_Unlock();

   uint32 a = ObjectTable_Insert(&objects[0]);
   uint32 b = ObjectTable_Insert(&objects[1]);
   uint32 c = ObjectTable_Insert(&objects[2]);
   EXPECT_EQ(a, 0xFFFFFFFFu);
   EXPECT_EQ(b, 1u);                           /* 0 is skipped */
   EXPECT_EQ(c, 2u);

   ObjectTable_Lock();
   table->lastId = 0;
   ObjectTable_Unlock();
   uint32 d = ObjectTable_Insert(&objects[3]);
   EXPECT_EQ(d, 3u);                           /* 1 and 2 are in use */
   EXPECT_EQ(ObjectTable_Lookup(a), &objects[0]);
   EXPECT_EQ(ObjectTable_Lookup(d), &objects[3]);
   EXPECT_EQ(ObjectTable_Lookup(0), nullptr);
   for (uint32 id : {a, b, c, d}) {
      ObjectTable_Remove(id);
      EXPECT_EQ(ObjectTable_Lookup(id), nullptr);
   }
   ObjectTable_Remove(d);                      /* twice is harmless */
   ObjectTable_Lock();
   table->lastId = saved;
   ObjectTable_Unlock();
}
