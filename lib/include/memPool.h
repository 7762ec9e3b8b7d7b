/*
 * memPool.h --
 *
 *    The memory pools under the configuration database. A pool is six
 *    words: four allocation operations, the base from which every stored
 *    link is counted, and the lock of a locked region pool. Structures
 *    built on a pool never store addresses, only MemPoolOffset links
 *    (address - base, 0 for none), so a region pool keeps its meaning
 *    wherever its block is mapped.
 *
 *    Three pools exist: the heap pool over the system allocator (base 0,
 *    allocation never fails), and the region pools, which carve their
 *    allocations out of one caller-supplied block, with or without an
 *    exclusive lock around every operation. The locked region pool panics
 *    when the block is exhausted; the unlocked one returns NULL.
 *
 *    Region payloads are 8-byte aligned when the block is, so the
 *    engine's records, whose words are 64 bits wide, may live there.
 */

#ifndef MEMPOOL_H
#define MEMPOOL_H

#include "vm_basic_types.h"
#include "userlock.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64 MemPoolOffset;

typedef struct MemPool MemPool;

typedef void *(*MemPoolAllocFn)(const MemPool *pool, size_t size);
typedef void *(*MemPoolCallocFn)(const MemPool *pool, size_t count,
                                 size_t size);
typedef void *(*MemPoolReallocFn)(const MemPool *pool, void *ptr,
                                  size_t size);
typedef void (*MemPoolFreeFn)(const MemPool *pool, void *ptr);

struct MemPool {
   MemPoolAllocFn alloc;
   MemPoolCallocFn calloc;
   MemPoolReallocFn realloc;   /* realloc semantics; size 0 frees */
   MemPoolFreeFn free;         /* NULL is ignored */
   uintptr_t base;             /* 0 for the heap pool, else the block */
   MXUserExclLock *lock;       /* locked region pool only */
};

/*
 * Initialisers. Each zeroes the record first and returns TRUE. A region
 * initialiser with a size formats the block (MemRegion_Format); size 0
 * attaches to a block that is already formatted and writes nothing.
 */
Bool MemPool_InitStdHeap(MemPool *pool);
Bool MemPool_InitRegionLocked(MemPool *pool, void *block, size_t size,
                              MXUserExclLock *lock);
Bool MemPool_InitRegion(MemPool *pool, void *block, size_t size);

/* The operations of the three pools. */
void *MemPoolStdHeapAlloc(const MemPool *pool, size_t size);
void *MemPoolStdHeapCalloc(const MemPool *pool, size_t count, size_t size);
void *MemPoolStdHeapRealloc(const MemPool *pool, void *ptr, size_t size);
void MemPoolStdHeapFree(const MemPool *pool, void *ptr);
void *MemPoolRegionLockedAlloc(const MemPool *pool, size_t size);
void *MemPoolRegionLockedCalloc(const MemPool *pool, size_t count,
                                size_t size);
void *MemPoolRegionLockedRealloc(const MemPool *pool, void *ptr, size_t size);
void MemPoolRegionLockedFree(const MemPool *pool, void *ptr);
void *MemPoolRegionAlloc(const MemPool *pool, size_t size);
void *MemPoolRegionCalloc(const MemPool *pool, size_t count, size_t size);
void *MemPoolRegionRealloc(const MemPool *pool, void *ptr, size_t size);
void MemPoolRegionFree(const MemPool *pool, void *ptr);

/*
 * The region allocator. A region starts with a 32-byte header
 * {totalSize, freeHead, 16 reserved bytes}; blocks of 32-byte headers
 * {size, prevSize, nextFree, prevFree} and their payloads follow without
 * gaps. Free links are offsets from the region's start, all-ones for none;
 * an allocated block has both links 0. Requests are rounded up to a
 * multiple of 8, so that every block of an 8-byte aligned region starts
 * at an 8-byte boundary.
 */
#define MEMREGION_GRANULE 8
#define MEMREGION_HEADER_SIZE 32
#define MEMREGION_BLOCK_HEADER_SIZE 32
#define MEMREGION_NONE (~(uint64)0)

/* 0, or -1 (nothing written) when size is 64 or less. */
int32 MemRegion_Format(void *block, size_t size);
void *MemRegion_Alloc(void *block, size_t size);
void MemRegion_Free(void *block, void *ptr);
void *MemRegion_Realloc(void *block, void *ptr, size_t size);

/* Calls through a pool record. */
static inline void *
MemPool_Alloc(const MemPool *pool, size_t size)
{
   return pool->alloc(pool, size);
}

static inline void *
MemPool_Calloc(const MemPool *pool, size_t count, size_t size)
{
   return pool->calloc(pool, count, size);
}

static inline void *
MemPool_Realloc(const MemPool *pool, void *ptr, size_t size)
{
   return pool->realloc(pool, ptr, size);
}

static inline void
MemPool_Free(const MemPool *pool, void *ptr)
{
   pool->free(pool, ptr);
}

/* Links: the offset of an address (0 for NULL) and back. */
static inline MemPoolOffset
MemPool_Offset(const MemPool *pool, const void *ptr)
{
   return ptr == NULL ? 0 : (MemPoolOffset)((uintptr_t)ptr - pool->base);
}

static inline void *
MemPool_Addr(const MemPool *pool, MemPoolOffset offset)
{
   return offset == 0 ? NULL : (void *)(pool->base + (uintptr_t)offset);
}

/*
 * The process-local header of every object built on a pool (the ordered
 * maps, sorted arrays and path trees): a copy of the pool, the hooks that
 * discard a stored value (at most one set), whether the object itself was
 * allocated from the pool, and the address of its record in pool memory.
 */
typedef void (*MemPoolFreeValueFn)(uint64 value);
typedef void (*MemPoolFreeValueExFn)(void *object, uint64 value);

typedef struct MemPoolObject {
   MemPool pool;
   MemPoolFreeValueFn freeValue;
   MemPoolFreeValueExFn freeValueEx;
   Bool owned;
   void *record;
} MemPoolObject;

/* Passes a discarded value to whichever free hook is set. */
static inline void
MemPoolObject_DiscardValue(MemPoolObject *obj, uint64 value)
{
   if (obj->freeValue != NULL) {
      obj->freeValue(value);
   } else if (obj->freeValueEx != NULL) {
      obj->freeValueEx(obj, value);
   }
}

/* Sets one free hook, clears the other and returns the one replaced. */
static inline MemPoolFreeValueFn
MemPoolObject_SetFreeValue(MemPoolObject *obj, MemPoolFreeValueFn fn)
{
   MemPoolFreeValueFn old = obj->freeValue;
   obj->freeValue = fn;
   obj->freeValueEx = NULL;
   return old;
}

static inline MemPoolFreeValueExFn
MemPoolObject_SetFreeValueEx(MemPoolObject *obj, MemPoolFreeValueExFn fn)
{
   MemPoolFreeValueExFn old = obj->freeValueEx;
   obj->freeValueEx = fn;
   obj->freeValue = NULL;
   return old;
}

#ifdef __cplusplus
}
#endif

#endif /* MEMPOOL_H */
