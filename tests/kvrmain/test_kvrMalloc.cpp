/*
 * The pool allocator inside one caller-owned block: creation limits, the
 * owner found from the chunk, failures, the other operations, and random
 * work checked against the heap walk, on one thread and on several.
 */

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvrMalloc.h"
#include "kvrMallocInt.h"

namespace {

/* A 16-byte-aligned block of the given size that owns an allocator. */
struct Arena {
   // Owns the raw memory. The destructor body runs before members are released, so the allocator
   // is destroyed while its block still exists.
   std::unique_ptr<uint8[]> storage;
   // First 16-byte-aligned address inside storage; this, not storage, is what the allocator gets.
   uint8 *block;
   size_t size;
   KVRMalloc km;

   explicit Arena(size_t bytes) : storage(new uint8[bytes + 16]), size(bytes)
   {
      // Rounds up to a multiple of 16: 0x1008 becomes 0x1010, and 0x1010 stays. At most 15 bytes
      // are skipped, which the 16 spare bytes cover.
      block = (uint8 *)(((uintptr_t)storage.get() + 15) & ~(uintptr_t)15);
      created = KVRMalloc_Create(&km, block, size);
   }
   ~Arena()
   {
      // A failed creation leaves no allocator to destroy.
      if (created) {
         KVRMalloc_Destroy(&km);
      }
   }
   bool created;

   // Walks the whole heap and fails the test if it is inconsistent. Comparing the result before
   // and after some work shows whether every byte came back.
   size_t FreeBytes()
   {
      size_t used = 0;
      size_t free = 0;
      EXPECT_TRUE(KVRMallocCheckHeap(&km, &used, &free));
      return free;
   }
};


TEST(KVRMalloc, CreationNeedsRoomForStateAndClosingRecord)
{
   // 1040 is the largest multiple of 16 that is still too small; the next, 1056, works below.
   // After a failure the record has no allocator, and allocating through it gives NULL instead of
   // crashing.
   for (size_t size : { (size_t)0, (size_t)64, (size_t)1024, (size_t)1040 }) {
      Arena a(size);
      EXPECT_FALSE(a.created) << size;
      EXPECT_EQ(a.km.allocator, nullptr);
      EXPECT_EQ(KVRMalloc_Malloc(&a.km, 1), nullptr);
   }
   Arena smallest(1056);
   ASSERT_TRUE(smallest.created);
   EXPECT_EQ(smallest.km.base, smallest.block);
   EXPECT_EQ(smallest.km.size, 1056u);

   /* Sizes near the end of the address space are refused before the block is touched. */
   KVRMalloc huge;
   // The address is made up, so the refusal has to come from the size alone, before anything is
   // written there.
   EXPECT_FALSE(KVRMalloc_Create(&huge, (void *)0x10000, SIZE_MAX - 1040));
   EXPECT_EQ(huge.allocator, nullptr);
}


TEST(KVRMalloc, ContainsCoversExactlyTheBlock)
{
   Arena a(4096);
   ASSERT_TRUE(a.created);
   EXPECT_TRUE(KVRMalloc_Contains(&a.km, a.block));
   // The range includes its first byte and excludes its end: with 4096 bytes, offset 4095 is
   // inside and 4096 is not.
   EXPECT_TRUE(KVRMalloc_Contains(&a.km, a.block + 4095));
   EXPECT_FALSE(KVRMalloc_Contains(&a.km, a.block + 4096));
   EXPECT_FALSE(KVRMalloc_Contains(&a.km, a.block - 1));
}


TEST(KVRMalloc, FreeThroughAnotherRecordReturnsToTheOwner)
{
   Arena a(65536);
   Arena b(65536);
   size_t aFree = a.FreeBytes();
   size_t bFree = b.FreeBytes();
   void *p = KVRMalloc_Malloc(&a.km, 1000);
   ASSERT_NE(p, nullptr);
   EXPECT_TRUE(KVRMalloc_Contains(&a.km, p));
   EXPECT_LT(a.FreeBytes(), aFree);
   // The record passed in is only a hint. The owner is found from the chunk, so the bytes go back
   // to a, and b stays as it was.
   KVRMalloc_Free(&b.km, p);
   EXPECT_EQ(a.FreeBytes(), aFree);
   EXPECT_EQ(b.FreeBytes(), bFree);
   /* Resizing through the other record works on the owner too. */
   p = KVRMalloc_Malloc(&a.km, 100);
   // Growing from 100 to 5000 bytes must also take its memory from a, even though b is named.
   p = KVRMalloc_Realloc(&b.km, p, 5000);
   EXPECT_TRUE(KVRMalloc_Contains(&a.km, p));
   KVRMalloc_Free(&b.km, p);
   EXPECT_EQ(a.FreeBytes(), aFree);
}


TEST(KVRMalloc, Failures)
{
   Arena a(65536);
   // The product of count and size does not fit in size_t. It must be refused, not wrapped to a
   // smaller number and served.
   EXPECT_EQ(KVRMalloc_Calloc(&a.km, SIZE_MAX / 2, 3), nullptr);
   // Cleared first, so that the ENOMEM below can only come from this call.
   errno = 0;
   EXPECT_EQ(KVRMalloc_Malloc(&a.km, SIZE_MAX - 127), nullptr);
   EXPECT_EQ(errno, ENOMEM);
   // The request equals the whole block, part of which holds the allocator's own state, so it
   // cannot fit.
   EXPECT_EQ(KVRMalloc_Malloc(&a.km, 65536), nullptr);

   void *p = KVRMalloc_Malloc(&a.km, 100);
   memset(p, 'k', 100);
   // A failed resize returns NULL and leaves the old block valid with its contents, so p must
   // still be freed by its owner.
   EXPECT_EQ(KVRMalloc_Realloc(&a.km, p, 70000), nullptr);
   EXPECT_EQ(((char *)p)[99], 'k');
   KVRMalloc_Free(&a.km, p);

   // One megabyte is 16 times the arena, so the request is certain to fail. The plain form names
   // no place; the At form below adds the file and line it was given.
   EXPECT_DEATH(KVRMalloc_MallocOrPanic(&a.km, 1 << 20),
                "^Unrecoverable memory allocation failure\n");
   EXPECT_DEATH(KVRMalloc_CallocOrPanicAt(&a.km, 1 << 20, 4, "kvr/x.cpp", 12),
                "^Unrecoverable memory allocation failure at kvr/x.cpp:12\n");
   EXPECT_DEATH(KVRMalloc_ReallocOrPanic(&a.km, nullptr, 1 << 20),
                "^Unrecoverable memory allocation failure\n");
   /* Zero sizes are not failures. */
   void *zero = KVRMalloc_CallocOrPanic(&a.km, 5, 0);
   KVRMalloc_Free(&a.km, zero);
}


// EXPECT_DEATH runs its statement in a child process, so the damage and the frees inside never
// reach this process. That is why p is still whole and is freed normally at the end.
TEST(KVRMalloc, DamageIsFatal)
{
   Arena a(65536);
   uint8 *p = (uint8 *)KVRMalloc_Malloc(&a.km, 200);
   // The usable size also locates the footer, which starts right behind the last usable byte.
   size_t usable = KVRMalloc_UsableSize(p);
   EXPECT_GE(usable, 200u);
   EXPECT_DEATH(
      {
         p[usable] ^= 0x40;   /* the footer that names the allocator */
         KVRMalloc_Free(&a.km, p);
      },
      "^KVRMalloc: Error in dlmalloc\n");
   EXPECT_DEATH(
      {
         memset(p - 8, 0, 8);   /* the chunk's own size */
         KVRMalloc_Free(&a.km, p);
      },
      "KVRMalloc: Error in dlmalloc\n");
   EXPECT_DEATH(
      {
         KVRMalloc_Free(&a.km, p);
         KVRMalloc_Free(&a.km, p);
      },
      "KVRMalloc: Error in dlmalloc\n");
   KVRMalloc_Free(&a.km, p);
}


TEST(KVRMalloc, OtherOperations)
{
   Arena a(1 << 20);
   size_t initial = a.FreeBytes();

   void *aligned = KVRMalloc_Memalign(&a.km, 4096, 300);
   ASSERT_NE(aligned, nullptr);
   EXPECT_EQ((uintptr_t)aligned % 4096, 0u);
   void *odd = KVRMalloc_Memalign(&a.km, 100, 10);   /* rounded up to 128 */
   EXPECT_EQ((uintptr_t)odd % 128, 0u);

   // With no array supplied, the allocator also allocates the array of pointers. It is a chunk of
   // its own and is freed separately, after the cells.
   void **cells = KVRMalloc_IndependentCalloc(&a.km, 5, 24, nullptr);
   ASSERT_NE(cells, nullptr);
   for (int i = 0; i < 5; i++) {
      EXPECT_EQ(memcmp(cells[i], std::string(24, '\0').data(), 24), 0);
      EXPECT_GE(KVRMalloc_UsableSize(cells[i]), 24u);
   }
   const size_t sizes[] = { 10, 300, 4000 };
   void *parts[3];
   // With an array supplied, that same array is filled and returned, so there is no extra chunk to
   // free.
   ASSERT_EQ(KVRMalloc_IndependentComalloc(&a.km, 3, sizes, parts), parts);
   for (int i = 0; i < 3; i++) {
      memset(parts[i], i, sizes[i]);
      EXPECT_GE(KVRMalloc_UsableSize(parts[i]), sizes[i]);
   }

   Arena other(65536);
   /* The first block borders the top: it grows in place, up to the top's end. */
   void *grow = KVRMalloc_Malloc(&other.km, 64);
   EXPECT_EQ(KVRMalloc_ReallocInPlace(&other.km, grow, 1000), grow);
   EXPECT_GE(KVRMalloc_UsableSize(grow), 1000u);
   // More than the whole 65536-byte arena: the call gives NULL and the block stays usable at its
   // old size.
   EXPECT_EQ(KVRMalloc_ReallocInPlace(&other.km, grow, 70000), nullptr);
   EXPECT_EQ(KVRMalloc_ReallocInPlace(&other.km, grow, 100), grow);
   KVRMalloc_Free(&other.km, grow);

   void *foreign = KVRMalloc_Malloc(&other.km, 8);
   void *batch[] = { aligned, odd, nullptr, foreign };
   // Returns how many entries were not freed. The chunk from the other arena is counted and left
   // in its slot, the NULL entry is skipped, and freed slots become NULL.
   EXPECT_EQ(KVRMalloc_BulkFree(&a.km, batch, 4), 1u);
   EXPECT_EQ(batch[0], nullptr);
   EXPECT_EQ(batch[3], foreign);
   KVRMalloc_Free(&other.km, foreign);
   for (int i = 0; i < 5; i++) {
      KVRMalloc_Free(&a.km, cells[i]);
   }
   KVRMalloc_Free(&a.km, cells);
   for (void *p : parts) {
      KVRMalloc_Free(&a.km, p);
   }
   EXPECT_EQ(a.FreeBytes(), initial);

   EXPECT_EQ(KVRMalloc_Footprint(&a.km), (size_t)1 << 20);
   EXPECT_EQ(KVRMalloc_MaxFootprint(&a.km), (size_t)1 << 20);
   EXPECT_EQ(KVRMalloc_FootprintLimit(&a.km), SIZE_MAX);
   // The limit is rounded up to a multiple of 65536: 100000 becomes 131072, which is twice that.
   EXPECT_EQ(KVRMalloc_SetFootprintLimit(&a.km, 100000), 131072u);
   EXPECT_EQ(KVRMalloc_FootprintLimit(&a.km), 131072u);
   // SIZE_MAX removes the limit. The setter then returns 0, while the getter reports SIZE_MAX.
   EXPECT_EQ(KVRMalloc_SetFootprintLimit(&a.km, SIZE_MAX), 0u);
   EXPECT_EQ(KVRMalloc_FootprintLimit(&a.km), SIZE_MAX);
   EXPECT_EQ(KVRMalloc_TrackLargeChunks(&a.km, 0), 1);
   EXPECT_FALSE(KVRMalloc_Trim(&a.km, 0));
   EXPECT_EQ(KVRMalloc_UsableSize(nullptr), 0u);

   KVRMallocInfo info = KVRMalloc_Info(&a.km);
   // Used and free bytes together make up the whole block, the allocator's own overhead included.
   EXPECT_EQ(info.uordblks + info.fordblks, (size_t)1 << 20);
   EXPECT_EQ(info.ordblks, 1u);   /* everything merged back into the top */

   // Refused because 12288 is not a power of two. 1024 is one but is too small, and 65536 is
   // accepted.
   EXPECT_EQ(KVRMalloc_SetParam(KVR_MALLOC_GRANULARITY, 3 * 4096), 0);
   EXPECT_EQ(KVRMalloc_SetParam(KVR_MALLOC_GRANULARITY, 1024), 0);
   EXPECT_EQ(KVRMalloc_SetParam(KVR_MALLOC_GRANULARITY, 65536), 1);
   EXPECT_EQ(KVRMalloc_SetParam(KVR_MALLOC_TRIM_THRESHOLD, -1), 1);
   EXPECT_EQ(KVRMalloc_SetParam(42, 1), 0);

   // The statistics are written to stderr, so they are captured there and checked for two of their
   // lines.
   testing::internal::CaptureStderr();
   KVRMalloc_PrintStats(&a.km);
   std::string stats = testing::internal::GetCapturedStderr();
   EXPECT_NE(stats.find("max system bytes =    1048576\n"), std::string::npos) << stats;
   EXPECT_NE(stats.find("in use bytes     = "), std::string::npos);
}


/* Random work with a pattern in every block, checked by the heap walk. */
void
RandomWork(KVRMalloc *km, unsigned seed, int rounds, bool check)
{
   std::mt19937 rng(seed);
   struct Block {
      uint8 *p;
      size_t size;
      uint8 fill;
   };
   std::vector<Block> blocks;
   // A failed ASSERT leaves only this lambda, so RandomWork carries on; a caller that wants to
   // stop has to ask HasFatalFailure.
   auto verify = [](const Block &b) {
      for (size_t i = 0; i < b.size; i++) {
         ASSERT_EQ(b.p[i], b.fill);
      }
   };

   for (int i = 0; i < rounds; i++) {
      // Values 0 to 4 allocate (0 aligned, 1 zeroed, the rest plain), 5 to 7 free and 8 to 9
      // resize. With no blocks left, any value allocates.
      unsigned op = rng() % 10;
      // One time in four up to 19999 bytes, otherwise up to 299, so small and large chunks mix.
      // Zero is possible too.
      size_t size = rng() % 4 == 0 ? rng() % 20000 : rng() % 300;
      if (op < 5 || blocks.empty()) {
         uint8 *p = (uint8 *)(op == 0 ? KVRMalloc_Memalign(km, (size_t)64 << (rng() % 4), size)
                                      : op == 1 ? KVRMalloc_Calloc(km, 1, size)
                                                : KVRMalloc_Malloc(km, size));
         // NULL is no error here, since a busy arena may be full; the round is then skipped.
         if (p != nullptr) {
            ASSERT_EQ((uintptr_t)p % 16, 0u);
            uint8 fill = (uint8)rng();
            memset(p, fill, size);
            blocks.push_back({ p, size, fill });
         }
      } else if (op < 8) {
         size_t k = rng() % blocks.size();
         verify(blocks[k]);
         KVRMalloc_Free(km, blocks[k].p);
         // Fills the gap with the last entry, so removal does not shift the list.
         blocks[k] = blocks.back();
         blocks.pop_back();
      } else {
         Block &b = blocks[rng() % blocks.size()];
         verify(b);
         uint8 *p = (uint8 *)KVRMalloc_Realloc(km, b.p, size);
         if (p != nullptr) {
            b.p = p;
            // A resize keeps only the smaller of the two sizes: from 300 to 100 or from 100 to
            // 300, 100 bytes are compared. The rest is filled afterwards.
            b.size = std::min(b.size, size);
            verify(b);
            memset(p, b.fill, size);
            b.size = size;
         }
      }
      // The walk visits the whole heap, so it runs only every 64th round.
      if (check && i % 64 == 0) {
         ASSERT_TRUE(KVRMallocCheckHeap(km, nullptr, nullptr)) << "round " << i;
      }
   }
   // Frees what is left, so that the caller can expect its starting number of free bytes.
   for (const Block &b : blocks) {
      verify(b);
      KVRMalloc_Free(km, b.p);
   }
}


TEST(KVRMalloc, RandomWorkKeepsTheHeapWhole)
{
   Arena a(1 << 20);
   size_t initial = a.FreeBytes();
   // Fixed seeds make a failing run repeatable.
   for (unsigned seed = 1; seed <= 4; seed++) {
      RandomWork(&a.km, seed, 4000, true);
      ASSERT_FALSE(HasFatalFailure());
      EXPECT_EQ(a.FreeBytes(), initial) << "seed " << seed;
   }
}


TEST(KVRMalloc, ThreadsShareOneAllocator)
{
   Arena a(4 << 20);
   size_t initial = a.FreeBytes();
   std::vector<std::thread> threads;
   for (unsigned t = 0; t < 8; t++) {
      // Each thread has its own seed and blocks. Chunks handed out twice would show as a broken
      // pattern. The thread number is captured by value because the loop goes on changing it.
      threads.emplace_back([&a, t]() { RandomWork(&a.km, 100 + t, 3000, false); });
   }
   for (std::thread &t : threads) {
      t.join();
   }
   EXPECT_EQ(a.FreeBytes(), initial);
}

} // namespace
