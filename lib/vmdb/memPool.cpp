/*
 * memPool.cpp --
 *
 *    The heap pool and the two region pools, and the region allocator
 *    under the latter.
 *
 *    The region allocator's words are read and written through memcpy:
 *    the caller's block need not be aligned. Its free list is in
 *    freeing order, not address order; allocation walks it only until a
 *    second fitting block is found and takes the lower-addressed of the
 *    two, and freeing merges with the physical neighbours, which the
 *    size and prevSize words locate without a search.
 */

#include <stdlib.h>
#include <string.h>

#include "memPool.h"
#include "panic.h"

namespace {

enum : size_t {
   RegionTotalSize = 0,
   RegionFreeHead = 8,
};

enum : size_t {
   BlockSize = 0,
   BlockPrevSize = 8,
   BlockNextFree = 16,
   BlockPrevFree = 24,
};

/* A view of a region block; offsets are counted from its start. */
struct Region {
   uint8 *base;

   uint64 Get(uint64 off, size_t field) const
   {
      uint64 v;
      memcpy(&v, base + off + field, sizeof v);
      return v;
   }

   void Set(uint64 off, size_t field, uint64 v) const
   {
      memcpy(base + off + field, &v, sizeof v);
   }

   uint64 Total() const { return Get(0, RegionTotalSize); }
   uint64 FreeHead() const { return Get(0, RegionFreeHead); }
   void SetFreeHead(uint64 off) const { Set(0, RegionFreeHead, off); }

   bool IsFree(uint64 off) const
   {
      return Get(off, BlockNextFree) != 0 || Get(off, BlockPrevFree) != 0;
   }

   /* Takes a block out of the free list. */
   void Unlink(uint64 off) const
   {
      uint64 next = Get(off, BlockNextFree);
      uint64 prev = Get(off, BlockPrevFree);

      if (prev == MEMREGION_NONE) {
         SetFreeHead(next);
      } else {
         Set(prev, BlockNextFree, next);
      }
      if (next != MEMREGION_NONE) {
         Set(next, BlockPrevFree, prev);
      }
   }

   /* The block after off, when there is one, learns off's size. */
   void UpdateFollower(uint64 off) const
   {
      uint64 size = Get(off, BlockSize);
      if (off + size < Total()) {
         Set(off + size, BlockPrevSize, size);
      }
   }

   /* Joins second, which follows first, into first. */
   uint64 Merge(uint64 first, uint64 second) const
   {
      Unlink(second);
      Set(first, BlockSize, Get(first, BlockSize) + Get(second, BlockSize));
      UpdateFollower(first);
      return Get(first, BlockSize);
   }
};

Region
RegionOf(void *block)
{
   return Region{static_cast<uint8 *>(block)};
}

NORETURN void
PoolOutOfMemory(size_t size)
{
   Panic("Out of memory trying to allocate %zu bytes.", size);
}

NORETURN void
PoolOverflow(const char *func, size_t count, size_t size)
{
   Panic("%s: integer overflow (%zu, %zu", func, count, size);
}

/* count * size into *total; FALSE when the product does not fit. */
bool
PoolProduct(size_t count, size_t size, size_t *total)
{
   return !__builtin_mul_overflow(count, size, total);
}

void *
RegionOfPool(const MemPool *pool)
{
   return reinterpret_cast<void *>(pool->base);
}

/* Runs a region operation under the pool's lock. */
template <typename Fn>
auto
WithLock(const MemPool *pool, Fn fn)
{
   MXUser_AcquireExclLock(pool->lock);
   auto result = fn();
   MXUser_ReleaseExclLock(pool->lock);
   return result;
}

} // namespace


int32
MemRegion_Format(void *block, size_t size)
{
   if (size <= 2 * MEMREGION_HEADER_SIZE) {
      return -1;
   }

   Region r = RegionOf(block);
   r.Set(0, RegionTotalSize, size);
   r.SetFreeHead(MEMREGION_HEADER_SIZE);
   r.Set(MEMREGION_HEADER_SIZE, BlockSize, size - MEMREGION_HEADER_SIZE);
   r.Set(MEMREGION_HEADER_SIZE, BlockPrevSize, 0);
   r.Set(MEMREGION_HEADER_SIZE, BlockNextFree, MEMREGION_NONE);
   r.Set(MEMREGION_HEADER_SIZE, BlockPrevFree, MEMREGION_NONE);
   return 0;
}


void *
MemRegion_Alloc(void *block, size_t n)
{
   Region r = RegionOf(block);
   uint64 total = r.Total();

   /* A request the whole region cannot hold fails before any rounding. */
   if (n > total) {
      return NULL;
   }

   uint64 need = ((uint64)n + MEMREGION_GRANULE - 1) &
                 ~(uint64)(MEMREGION_GRANULE - 1);
   uint64 chosen = MEMREGION_NONE;

   for (uint64 off = r.FreeHead(); off != MEMREGION_NONE;
        off = r.Get(off, BlockNextFree)) {
      if (need <= r.Get(off, BlockSize) - MEMREGION_BLOCK_HEADER_SIZE) {
         if (chosen == MEMREGION_NONE) {
            chosen = off;
         } else {
            chosen = off < chosen ? off : chosen;
            break;
         }
      }
   }
   if (chosen == MEMREGION_NONE) {
      return NULL;
   }

   uint64 a = chosen;
   uint64 aSize = r.Get(a, BlockSize);
   need += MEMREGION_BLOCK_HEADER_SIZE;

   if (need < aSize - MEMREGION_BLOCK_HEADER_SIZE) {
      /* The rest is a free block that takes A's place in the list. */
      uint64 n2 = a + need;
      uint64 aNext = r.Get(a, BlockNextFree);

      r.Set(n2, BlockSize, aSize - need);
      r.Set(n2, BlockPrevSize, need);
      r.Set(n2, BlockNextFree, aNext);
      r.Set(n2, BlockPrevFree, a);
      if (aNext != MEMREGION_NONE) {
         r.Set(aNext, BlockPrevFree, n2);
      }
      r.UpdateFollower(n2);
      r.Set(a, BlockNextFree, n2);
      r.Set(a, BlockSize, need);
   }

   r.Unlink(a);
   r.Set(a, BlockNextFree, 0);
   r.Set(a, BlockPrevFree, 0);
   return static_cast<uint8 *>(block) + a + MEMREGION_BLOCK_HEADER_SIZE;
}


void
MemRegion_Free(void *block, void *ptr)
{
   if (ptr == NULL) {
      return;
   }

   Region r = RegionOf(block);
   uint64 h = (uint64)(static_cast<uint8 *>(ptr) - r.base) -
              MEMREGION_BLOCK_HEADER_SIZE;
   uint64 head = r.FreeHead();

   r.Set(h, BlockPrevFree, MEMREGION_NONE);
   r.Set(h, BlockNextFree, head);
   r.SetFreeHead(h);
   if (head != MEMREGION_NONE) {
      r.Set(head, BlockPrevFree, h);
   }

   uint64 after = h + r.Get(h, BlockSize);
   if (after < r.Total() && r.IsFree(after)) {
      r.Merge(h, after);
   }

   uint64 prevSize = r.Get(h, BlockPrevSize);
   if (prevSize != 0 && r.IsFree(h - prevSize)) {
      r.Merge(h - prevSize, h);
   }
}


void *
MemRegion_Realloc(void *block, void *ptr, size_t n)
{
   if (ptr == NULL) {
      return MemRegion_Alloc(block, n);
   }
   if (n == 0) {
      MemRegion_Free(block, ptr);
      return NULL;
   }

   Region r = RegionOf(block);
   uint64 h = (uint64)(static_cast<uint8 *>(ptr) - r.base) -
              MEMREGION_BLOCK_HEADER_SIZE;
   uint64 capacity = r.Get(h, BlockSize) - MEMREGION_BLOCK_HEADER_SIZE;

   if (n == capacity) {
      return ptr;
   }

   void *fresh = MemRegion_Alloc(block, n);
   if (fresh != NULL) {
      memcpy(fresh, ptr, n < capacity ? n : capacity);
      MemRegion_Free(block, ptr);
   }
   return fresh;
}


/* The heap pool. */

void *
MemPoolStdHeapAlloc(const MemPool *, size_t size)
{
   void *p = malloc(size == 0 ? 1 : size);
   if (p == NULL) {
      PoolOutOfMemory(size);
   }
   return p;
}


void *
MemPoolStdHeapCalloc(const MemPool *, size_t count, size_t size)
{
   size_t total;

   if (size != 0 && !PoolProduct(count, size, &total)) {
      PoolOverflow("MemPoolStdHeapCalloc", count, size);
   }
   total = count * size;
   void *p = calloc(total == 0 ? 1 : count, total == 0 ? 1 : size);
   if (p == NULL) {
      PoolOutOfMemory(total);
   }
   return p;
}


void *
MemPoolStdHeapRealloc(const MemPool *, void *ptr, size_t size)
{
   if (size == 0) {
      free(ptr);
      return NULL;
   }
   void *p = realloc(ptr, size);
   if (p == NULL) {
      PoolOutOfMemory(size);
   }
   return p;
}


void
MemPoolStdHeapFree(const MemPool *, void *ptr)
{
   free(ptr);
}


/* The locked region pool: the region operations under the pool's lock. */

void *
MemPoolRegionLockedAlloc(const MemPool *pool, size_t size)
{
   void *p = WithLock(pool, [&] {
      return MemRegion_Alloc(RegionOfPool(pool), size);
   });
   if (p == NULL) {
      PoolOutOfMemory(size);
   }
   return p;
}


void *
MemPoolRegionLockedCalloc(const MemPool *pool, size_t count, size_t size)
{
   size_t total;

   if (!PoolProduct(count, size, &total)) {
      PoolOverflow("MemPoolRegionLockedCalloc", count, size);
   }
   void *p = MemPoolRegionLockedAlloc(pool, total);
   memset(p, 0, total);
   return p;
}


void *
MemPoolRegionLockedRealloc(const MemPool *pool, void *ptr, size_t size)
{
   void *p = WithLock(pool, [&] {
      return MemRegion_Realloc(RegionOfPool(pool), ptr, size);
   });
   if (p == NULL && size != 0) {
      PoolOutOfMemory(size);
   }
   return p;
}


void
MemPoolRegionLockedFree(const MemPool *pool, void *ptr)
{
   WithLock(pool, [&] {
      MemRegion_Free(RegionOfPool(pool), ptr);
      return 0;
   });
}


/* The unlocked region pool: never panics, NULL when nothing fits. */

void *
MemPoolRegionAlloc(const MemPool *pool, size_t size)
{
   return MemRegion_Alloc(RegionOfPool(pool), size);
}


void *
MemPoolRegionCalloc(const MemPool *pool, size_t count, size_t size)
{
   size_t total;

   if (!PoolProduct(count, size, &total)) {
      return NULL;
   }
   void *p = MemRegion_Alloc(RegionOfPool(pool), total);
   if (p != NULL) {
      memset(p, 0, total);
   }
   return p;
}


void *
MemPoolRegionRealloc(const MemPool *pool, void *ptr, size_t size)
{
   return MemRegion_Realloc(RegionOfPool(pool), ptr, size);
}


void
MemPoolRegionFree(const MemPool *pool, void *ptr)
{
   MemRegion_Free(RegionOfPool(pool), ptr);
}


/* Initialisers. */

Bool
MemPool_InitStdHeap(MemPool *pool)
{
   memset(pool, 0, sizeof *pool);
   pool->alloc = MemPoolStdHeapAlloc;
   pool->calloc = MemPoolStdHeapCalloc;
   pool->realloc = MemPoolStdHeapRealloc;
   pool->free = MemPoolStdHeapFree;
   return TRUE;
}


Bool
MemPool_InitRegionLocked(MemPool *pool, void *block, size_t size,
                         MXUserExclLock *lock)
{
   memset(pool, 0, sizeof *pool);
   pool->alloc = MemPoolRegionLockedAlloc;
   pool->calloc = MemPoolRegionLockedCalloc;
   pool->realloc = MemPoolRegionLockedRealloc;
   pool->free = MemPoolRegionLockedFree;
   if (size != 0) {
      MemRegion_Format(block, size);
   }
   pool->base = reinterpret_cast<uintptr_t>(block);
   pool->lock = lock;
   return TRUE;
}


Bool
MemPool_InitRegion(MemPool *pool, void *block, size_t size)
{
   memset(pool, 0, sizeof *pool);
   pool->alloc = MemPoolRegionAlloc;
   pool->calloc = MemPoolRegionCalloc;
   pool->realloc = MemPoolRegionRealloc;
   pool->free = MemPoolRegionFree;
   if (size != 0) {
      MemRegion_Format(block, size);
   }
   pool->base = reinterpret_cast<uintptr_t>(block);
   return TRUE;
}
