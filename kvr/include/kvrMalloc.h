/*
 * kvrMalloc.h --
 *
 *    An allocator inside one fixed block of memory that the caller hands
 *    over; it never asks the system for more. The allocator's state lives
 *    at the start of the block and its closing record at the end, so a
 *    block must be larger than KVR_MALLOC_MIN_BLOCK bytes. Every chunk's
 *    footer names its allocator, so a pointer always goes back to the
 *    allocator that made it, whichever record it is freed through; a
 *    damaged chunk ends the process.
 *
 *    Every allocator is locked: any thread may use it. User pointers are
 *    16-byte aligned; each chunk costs 16 bytes.
 */

#ifndef KVR_MALLOC_H
#define KVR_MALLOC_H

#include <stddef.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KVR_MALLOC_MIN_BLOCK 1040   /* state (960) and closing record (80) */

typedef struct KVRMalloc {
   void *allocator;   /* state inside the block; NULL when not made */
   void *base;
   size_t size;
} KVRMalloc;

Bool KVRMalloc_Create(KVRMalloc *km, void *base, size_t size);
/* The block stays the caller's. */
void KVRMalloc_Destroy(KVRMalloc *km);

void *KVRMalloc_Malloc(KVRMalloc *km, size_t size);
/* count x size saturates to SIZE_MAX, which then fails. */
void *KVRMalloc_Calloc(KVRMalloc *km, size_t count, size_t size);
/* NULL on failure, the old block intact. */
void *KVRMalloc_Realloc(KVRMalloc *km, void *ptr, size_t size);
void KVRMalloc_Free(KVRMalloc *km, void *ptr);
/* base <= ptr < base + size. */
Bool KVRMalloc_Contains(const KVRMalloc *km, const void *ptr);

/* As above, but a NULL result for a non-zero size is fatal. */
void *KVRMalloc_MallocOrPanic(KVRMalloc *km, size_t size);
void *KVRMalloc_ReallocOrPanic(KVRMalloc *km, void *ptr, size_t size);
void *KVRMalloc_CallocOrPanic(KVRMalloc *km, size_t count, size_t size);
void *KVRMalloc_MallocOrPanicAt(KVRMalloc *km, size_t size, const char *file, int line);
void *KVRMalloc_ReallocOrPanicAt(KVRMalloc *km, void *ptr, size_t size,
                                 const char *file, int line);
void *KVRMalloc_CallocOrPanicAt(KVRMalloc *km, size_t count, size_t size,
                                const char *file, int line);

/*
 * The allocator's remaining operations, which the memory manager does not
 * use.
 */
void *KVRMalloc_Memalign(KVRMalloc *km, size_t alignment, size_t size);
/* Grows or shrinks in place only; NULL when it cannot. */
void *KVRMalloc_ReallocInPlace(KVRMalloc *km, void *ptr, size_t size);
/* n blocks of elemSize bytes each, zeroed; chunks NULL gives a new array. */
void **KVRMalloc_IndependentCalloc(KVRMalloc *km, size_t n, size_t elemSize,
                                   void **chunks);
/* n blocks of the given sizes, in one go. */
void **KVRMalloc_IndependentComalloc(KVRMalloc *km, size_t n, const size_t *sizes,
                                     void **chunks);
/* Frees every non-NULL pointer of the array; answers how many were not its own. */
size_t KVRMalloc_BulkFree(KVRMalloc *km, void **array, size_t n);
/* Gives back free space at the top; nothing to give back in one fixed block. */
Bool KVRMalloc_Trim(KVRMalloc *km, size_t pad);
size_t KVRMalloc_Footprint(KVRMalloc *km);
size_t KVRMalloc_MaxFootprint(KVRMalloc *km);
/* 0 means no limit. Setting (size_t)-1 removes the limit. */
size_t KVRMalloc_FootprintLimit(KVRMalloc *km);
size_t KVRMalloc_SetFootprintLimit(KVRMalloc *km, size_t bytes);
/* Bytes usable in an allocated block; 0 for a free or NULL one. */
size_t KVRMalloc_UsableSize(const void *ptr);
/* Always 1: one block never maps large chunks apart. */
int KVRMalloc_TrackLargeChunks(KVRMalloc *km, int enable);

typedef struct KVRMallocInfo {
   size_t arena;     /* bytes of the block in use by the allocator */
   size_t ordblks;   /* free chunks */
   size_t smblks;
   size_t hblks;
   size_t hblkhd;
   size_t usmblks;   /* highest footprint */
   size_t fsmblks;
   size_t uordblks;  /* bytes allocated */
   size_t fordblks;  /* bytes free */
   size_t keepcost;  /* free bytes at the top */
} KVRMallocInfo;

KVRMallocInfo KVRMalloc_Info(KVRMalloc *km);
/* Writes the footprint, highest footprint and bytes in use to standard error. */
void KVRMalloc_PrintStats(KVRMalloc *km);

/*
 * Process-wide parameters: KVR_MALLOC_TRIM_THRESHOLD, KVR_MALLOC_GRANULARITY
 * (at least the page size, and a power of two) and KVR_MALLOC_MMAP_THRESHOLD;
 * the value -1 stands for the largest size. 1 when accepted, else 0.
 */
#define KVR_MALLOC_TRIM_THRESHOLD  (-1)
#define KVR_MALLOC_GRANULARITY     (-2)
#define KVR_MALLOC_MMAP_THRESHOLD  (-3)
int KVRMalloc_SetParam(int param, int value);

#ifdef __cplusplus
}
#endif

#endif /* KVR_MALLOC_H */
