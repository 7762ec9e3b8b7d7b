/*
 * test_memPool.cpp --
 *
 *    The heap pool, the region allocator and the two region pools.
 */

#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <thread>
#include <vector>

#include "memPool.h"
#include "regionCheck.h"
#include "userlock.h"

namespace {

using regioncheck::BlockAt;

/* An 8-byte aligned region of the given size. */
struct Region {
   explicit Region(size_t size) : mem(size / 8 + 2, 0), size(size) {}
   void *Base() { return mem.data(); }
   uint64 Off(const void *payload) const
   {
      return (uint64)((const uint8 *)payload - (const uint8 *)mem.data());
   }
   std::vector<uint64> mem;
   size_t size;
};

TEST(MemRegion, FormatRefusesSmallRegionsAndMakesOneFreeBlock)
{
   Region r(128);
   memset(r.Base(), 0xAB, 128);
   EXPECT_EQ(-1, MemRegion_Format(r.Base(), 64));
   EXPECT_EQ(0xABABABABABABABABull, regioncheck::Word(r.Base(), 0));

   ASSERT_EQ(0, MemRegion_Format(r.Base(), 65));
   EXPECT_EQ(65u, regioncheck::Word(r.Base(), 0));
   EXPECT_EQ(32u, regioncheck::Word(r.Base(), 8));
   EXPECT_EQ(0xABABABABABABABABull, regioncheck::Word(r.Base(), 16));
   auto b = BlockAt(r.Base(), 32);
   EXPECT_EQ(33u, b.size);
   EXPECT_EQ(0u, b.prevSize);
   EXPECT_EQ(MEMREGION_NONE, b.nextFree);
   EXPECT_EQ(MEMREGION_NONE, b.prevFree);

   /* Capacity 1 byte: requests are rounded up, so only 0 bytes fit. */
   EXPECT_EQ(nullptr, MemRegion_Alloc(r.Base(), 1));
   EXPECT_EQ(nullptr, MemRegion_Alloc(r.Base(), 4));
   void *p = MemRegion_Alloc(r.Base(), 0);
   ASSERT_NE(nullptr, p);
   EXPECT_EQ(64u, r.Off(p));
   EXPECT_EQ(MEMREGION_NONE, regioncheck::Word(r.Base(), 8));
   EXPECT_EQ(nullptr, MemRegion_Alloc(r.Base(), 0));
   MemRegion_Free(r.Base(), p);
   EXPECT_EQ("", regioncheck::Check(r.Base()));
}

TEST(MemRegion, ZeroByteRequestCutsAnEmptyBlockWhenTheRestCanStand)
{
   Region r(256);
   ASSERT_EQ(0, MemRegion_Format(r.Base(), 256));
   void *p = MemRegion_Alloc(r.Base(), 0);
   EXPECT_EQ(32u, BlockAt(r.Base(), 32).size);
   EXPECT_EQ(192u, BlockAt(r.Base(), 64).size);
   EXPECT_EQ(32u, BlockAt(r.Base(), 64).prevSize);
   EXPECT_EQ(64u, regioncheck::Word(r.Base(), 8));
   MemRegion_Free(r.Base(), p);
   EXPECT_EQ(224u, BlockAt(r.Base(), 32).size);
   EXPECT_EQ("", regioncheck::Check(r.Base()));
}

TEST(MemRegion, OfTheFirstTwoFittingBlocksTheLowerIsTaken)
{
   Region r(4096);
   ASSERT_EQ(0, MemRegion_Format(r.Base(), 4096));
   void *low = MemRegion_Alloc(r.Base(), 64);
   void *sep1 = MemRegion_Alloc(r.Base(), 8);
   void *mid = MemRegion_Alloc(r.Base(), 64);
   void *sep2 = MemRegion_Alloc(r.Base(), 8);
   void *high = MemRegion_Alloc(r.Base(), 64);
   void *sep3 = MemRegion_Alloc(r.Base(), 3000);
   ASSERT_NE(nullptr, sep3);

   /* Freeing order makes the list high, mid, low (last freed first). */
   MemRegion_Free(r.Base(), low);
   MemRegion_Free(r.Base(), mid);
   MemRegion_Free(r.Base(), high);
   EXPECT_EQ(r.Off(high) - 32, regioncheck::Word(r.Base(), 8));

   EXPECT_EQ(mid, MemRegion_Alloc(r.Base(), 64));
   EXPECT_EQ("", regioncheck::Check(r.Base()));
   EXPECT_EQ(low, MemRegion_Alloc(r.Base(), 64));
   (void)sep1;
   (void)sep2;
}

TEST(MemRegion, FreeingBetweenTwoFreeNeighboursLeavesOneBlock)
{
   Region r(1024);
   ASSERT_EQ(0, MemRegion_Format(r.Base(), 1024));
   void *a = MemRegion_Alloc(r.Base(), 40);
   void *b = MemRegion_Alloc(r.Base(), 24);
   void *c = MemRegion_Alloc(r.Base(), 56);
   void *d = MemRegion_Alloc(r.Base(), 16);
   ASSERT_NE(nullptr, d);
   uint64 sum = BlockAt(r.Base(), r.Off(a) - 32).size +
                BlockAt(r.Base(), r.Off(b) - 32).size +
                BlockAt(r.Base(), r.Off(c) - 32).size;

   MemRegion_Free(r.Base(), a);
   MemRegion_Free(r.Base(), c);
   MemRegion_Free(r.Base(), b);
   auto merged = BlockAt(r.Base(), r.Off(a) - 32);
   EXPECT_EQ(sum, merged.size);
   EXPECT_TRUE(merged.Free());
   EXPECT_EQ(sum, BlockAt(r.Base(), r.Off(d) - 32).prevSize);
   EXPECT_EQ("", regioncheck::Check(r.Base()));
}

TEST(MemRegion, ReallocMovesUnlessTheCapacityIsExact)
{
   Region r(1024);
   ASSERT_EQ(0, MemRegion_Format(r.Base(), 1024));
   auto *p = static_cast<char *>(MemRegion_Alloc(r.Base(), 40));
   memcpy(p, "0123456789abcdef0123456789abcdef0123456", 40);

   EXPECT_EQ(p, MemRegion_Realloc(r.Base(), p, 40));
   auto *q = static_cast<char *>(MemRegion_Realloc(r.Base(), p, 16));
   ASSERT_NE(nullptr, q);
   EXPECT_NE(p, q);
   EXPECT_EQ(0, memcmp(q, "0123456789abcdef", 16));

   /* A growing realloc that cannot be served leaves the old block. */
   EXPECT_EQ(nullptr, MemRegion_Realloc(r.Base(), q, 2000));
   EXPECT_EQ(0, memcmp(q, "0123456789abcdef", 16));
   EXPECT_EQ(nullptr, MemRegion_Realloc(r.Base(), q, 0));
   EXPECT_EQ("", regioncheck::Check(r.Base()));
   EXPECT_EQ(992u, BlockAt(r.Base(), 32).size);
}

/* Sizes that would overflow the rounding or the product are refused. */
TEST(MemRegion, HugeRequestsFail)
{
   Region r(1024);
   MemPool pool;
   MemPool_InitRegion(&pool, r.Base(), 1024);
   EXPECT_EQ(nullptr, MemPool_Alloc(&pool, SIZE_MAX));
   EXPECT_EQ(nullptr, MemPool_Alloc(&pool, SIZE_MAX - 35));
   EXPECT_EQ(nullptr, MemPool_Calloc(&pool, (size_t)1 << 33, (size_t)1 << 31));
   void *p = MemPool_Alloc(&pool, 8);
   EXPECT_EQ(nullptr, MemPool_Realloc(&pool, p, SIZE_MAX - 3));
   EXPECT_EQ("", regioncheck::Check(r.Base()));
}

/* Random operations keep the invariants and give back the whole region. */
TEST(MemRegion, RandomOperationsKeepTheInvariants)
{
   Region r(1 << 16);
   MemPool pool;
   MemPool_InitRegion(&pool, r.Base(), r.size);
   std::mt19937 rng(7);
   std::vector<std::pair<uint8 *, size_t>> live;

   for (int i = 0; i < 20000; i++) {
      int op = rng() % 3;
      if (op == 0 || live.empty()) {
         size_t n = rng() % 700;
         auto *p = static_cast<uint8 *>(MemPool_Alloc(&pool, n));
         if (p != nullptr) {
            ASSERT_EQ(0u, (uintptr_t)p % 8);
            memset(p, (int)(n & 0xFF), n);
            live.push_back({p, n});
         }
      } else {
         size_t k = rng() % live.size();
         auto [p, n] = live[k];
         for (size_t j = 0; j < n; j++) {
            ASSERT_EQ((uint8)(n & 0xFF), p[j]);
         }
         if (op == 1) {
            MemPool_Free(&pool, p);
            live.erase(live.begin() + k);
         } else {
            size_t m = rng() % 700 + 1;
            auto *q = static_cast<uint8 *>(MemPool_Realloc(&pool, p, m));
            if (q != nullptr) {
               memset(q, (int)(m & 0xFF), m);
               live[k] = {q, m};
            }
         }
      }
      if (i % 500 == 0) {
         ASSERT_EQ("", regioncheck::Check(r.Base())) << "step " << i;
      }
   }
   for (auto [p, n] : live) {
      MemPool_Free(&pool, p);
   }
   ASSERT_EQ("", regioncheck::Check(r.Base()));
   EXPECT_EQ(r.size - 32, BlockAt(r.Base(), 32).size);
}

TEST(MemPool, InitialisersFillTheSixWords)
{
   Region r(256);
   MXUserExclLock *lock = MXUser_CreateExclLock("regionTest", 0);
   MemPool heap, locked, plain;

   memset(&heap, 0xFF, sizeof heap);
   EXPECT_TRUE(MemPool_InitStdHeap(&heap));
   EXPECT_EQ(&MemPoolStdHeapAlloc, heap.alloc);
   EXPECT_EQ(&MemPoolStdHeapFree, heap.free);
   EXPECT_EQ(0u, heap.base);
   EXPECT_EQ(nullptr, heap.lock);

   EXPECT_TRUE(MemPool_InitRegionLocked(&locked, r.Base(), 256, lock));
   EXPECT_EQ(&MemPoolRegionLockedCalloc, locked.calloc);
   EXPECT_EQ((uintptr_t)r.Base(), locked.base);
   EXPECT_EQ(lock, locked.lock);
   EXPECT_EQ(256u, regioncheck::Word(r.Base(), 0));

   /* Size 0 attaches without writing. */
   void *p = MemPool_Alloc(&locked, 16);
   std::vector<uint64> before = r.mem;
   EXPECT_TRUE(MemPool_InitRegion(&plain, r.Base(), 0));
   EXPECT_EQ(before, r.mem);
   EXPECT_EQ(&MemPoolRegionRealloc, plain.realloc);
   EXPECT_EQ(nullptr, plain.lock);
   MemPool_Free(&plain, p);
   EXPECT_EQ(224u, BlockAt(r.Base(), 32).size);
   MXUser_DestroyExclLock(lock);
}

TEST(MemPool, HeapCallocZeroesAndNeverOverflowsForSizeZero)
{
   MemPool pool;
   MemPool_InitStdHeap(&pool);
   auto *p = static_cast<uint8 *>(MemPool_Calloc(&pool, 3, 5));
   for (int i = 0; i < 15; i++) {
      EXPECT_EQ(0, p[i]);
   }
   MemPool_Free(&pool, p);
   void *z = MemPool_Calloc(&pool, SIZE_MAX, 0);
   EXPECT_NE(nullptr, z);
   MemPool_Free(&pool, z);
   EXPECT_EQ(nullptr, MemPool_Realloc(&pool, MemPool_Alloc(&pool, 8), 0));
   MemPool_Free(&pool, nullptr);
}

TEST(MemPoolDeathTest, HeapCallocOverflowPanics)
{
   MemPool pool;
   MemPool_InitStdHeap(&pool);
   EXPECT_EXIT(MemPool_Calloc(&pool, (size_t)1 << 33, (size_t)1 << 31),
               testing::ExitedWithCode(255),
               "MemPoolStdHeapCalloc: integer overflow \\(8589934592, "
               "2147483648");
}

TEST(MemPoolDeathTest, LockedRegionPanicsWhenExhausted)
{
   Region r(128);
   MXUserExclLock *lock = MXUser_CreateExclLock("regionTest", 0);
   MemPool pool;
   MemPool_InitRegionLocked(&pool, r.Base(), 128, lock);

   EXPECT_EXIT(MemPool_Alloc(&pool, 100), testing::ExitedWithCode(255),
               "Out of memory trying to allocate 100 bytes\\.");
   EXPECT_EXIT(MemPool_Calloc(&pool, (size_t)1 << 33, (size_t)1 << 31),
               testing::ExitedWithCode(255),
               "MemPoolRegionLockedCalloc: integer overflow");
   void *all = MemPool_Alloc(&pool, 64);
   ASSERT_NE(nullptr, all);
   EXPECT_EXIT(MemPool_Alloc(&pool, 0), testing::ExitedWithCode(255),
               "Out of memory trying to allocate 0 bytes\\.");
   EXPECT_EXIT(MemPool_Realloc(&pool, all, 65), testing::ExitedWithCode(255),
               "Out of memory trying to allocate 65 bytes\\.");
   EXPECT_EQ(nullptr, MemPool_Realloc(&pool, all, 0));
   MXUser_DestroyExclLock(lock);
}

/* The lock serialises threads sharing one region. */
TEST(MemPool, LockedRegionServesSeveralThreads)
{
   Region r(1 << 20);
   MXUserExclLock *lock = MXUser_CreateExclLock("regionTest", 0);
   MemPool pool;
   MemPool_InitRegionLocked(&pool, r.Base(), r.size, lock);

   std::vector<std::thread> threads;
   for (int t = 0; t < 4; t++) {
      threads.emplace_back([&pool, t] {
         std::vector<void *> mine;
         for (int i = 0; i < 2000; i++) {
            mine.push_back(MemPool_Calloc(&pool, 1, 16 + (size_t)(i + t) % 64));
            if (i % 3 == 0) {
               MemPool_Free(&pool, mine[mine.size() / 2]);
               mine.erase(mine.begin() + (long)(mine.size() / 2));
            }
         }
         for (void *p : mine) {
            MemPool_Free(&pool, p);
         }
      });
   }
   for (auto &t : threads) {
      t.join();
   }
   EXPECT_EQ("", regioncheck::Check(r.Base()));
   EXPECT_EQ(r.size - 32, BlockAt(r.Base(), 32).size);
   MXUser_DestroyExclLock(lock);
}

} // namespace
