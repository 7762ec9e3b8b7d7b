/*
 * sortedArray.h --
 *
 *    An array of (name, value) pairs kept in ascending byte order of the
 *    names, in MemPool memory. Names are private copies; equal names are
 *    kept in insertion order. The element block grows by growStep
 *    elements when full and shrinks to exactly the count once growStep
 *    spare elements have accumulated.
 */

#ifndef SORTEDARRAY_H
#define SORTEDARRAY_H

#include "memPool.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The record in pool memory. */
typedef struct SortedArrayRecord {
   MemPoolOffset entries;   /* element block, 0 while the capacity is 0 */
   uint32 count;
   uint32 capacity;
   uint32 growStep;         /* at least 1 */
} SortedArrayRecord;

typedef struct SortedArrayEntry {
   MemPoolOffset name;
   uint64 value;
} SortedArrayEntry;

/* The process-local object: the common object header. */
typedef struct SortedArray { MemPoolObject hdr; } SortedArray;

/* An object allocated from the pool (a fresh heap pool); NULL on failure. */
SortedArray *SortedArray_Create(const MemPool *pool, uint32 capacity,
                                uint32 step);
SortedArray *SortedArray_CreateStdHeap(uint32 capacity, uint32 step);
/* The record for an object whose pool words are filled; FALSE on failure. */
Bool SortedArrayInit(SortedArray *array, uint32 capacity, uint32 step);
/* Fills an object for an existing record (no hooks, not owned). */
void SortedArray_Attach(SortedArray *array, const MemPool *pool,
                        MemPoolOffset record);
/* Removes every element, frees the record and the object when owned. */
void SortedArray_Destroy(SortedArray *array);

/* FALSE when memory runs out; the array is then unchanged. */
Bool SortedArray_Insert(SortedArray *array, const char *name, uint64 value);
/* Some index whose name equals name. */
Bool SortedArray_Find(const SortedArray *array, const char *name,
                      uint32 *index);
/* Values removed are passed to the free hook. */
Bool SortedArray_RemoveAt(SortedArray *array, uint32 index);
Bool SortedArray_RemoveRange(SortedArray *array, uint32 from, uint32 to);
void SortedArray_Clear(SortedArray *array);

uint32 SortedArray_Count(const SortedArray *array);
const char *SortedArray_NameAt(const SortedArray *array, uint32 index);
uint64 SortedArray_ValueAt(const SortedArray *array, uint32 index);
Bool SortedArray_SetValueAt(SortedArray *array, uint32 index, uint64 value);
void SortedArray_SetGrowStep(SortedArray *array, uint32 step);
MemPoolFreeValueFn SortedArray_SetFreeValue(SortedArray *array,
                                            MemPoolFreeValueFn fn);
MemPoolFreeValueExFn SortedArray_SetFreeValueEx(SortedArray *array,
                                                MemPoolFreeValueExFn fn);

#ifdef __cplusplus
}
#endif

#endif /* SORTEDARRAY_H */
