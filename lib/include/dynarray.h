/*
 * dynarray.h --
 *
 *    DynArray: an array of fixed-width elements kept in a DynBuf.
 *    SlotArray: a DynArray with a bit per slot that marks the slots in use,
 *    for tables indexed by small identifiers.
 *
 *    Both are embedded by value in their owners and have no lock of their
 *    own. Element counts are 32-bit.
 */

#ifndef DYNARRAY_H
#define DYNARRAY_H

#include "vm_basic_types.h"
#include "dynbuf.h"

#ifdef __cplusplus
extern "C" {
#endif

struct BitVector;

typedef struct DynArray {
   DynBuf buf;
   uint64 width; /* element width in bytes, never 0 */
} DynArray;

typedef int (*DynArrayCmp)(const void *a, const void *b);

/* Empty array of 'width'-byte elements, then DynArray_SetCount(count). */
Bool DynArray_Init(DynArray *a, uint32 count, uint64 width);
void DynArray_Destroy(DynArray *a);
/* Grows the block when needed; shrinking keeps the block. */
Bool DynArray_SetCount(DynArray *a, uint32 count);
/* Number of elements the current block holds. */
uint32 DynArray_Capacity(const DynArray *a);
/* Sorts the elements in place. */
void DynArray_QSort(DynArray *a, DynArrayCmp compare);

static inline uint32
DynArray_Count(const DynArray *a)
{
   return (uint32)(a->buf.size / a->width);
}

/* Address of element i; the caller keeps i below the count. */
static inline void *
DynArray_AddressOf(const DynArray *a, uint32 i)
{
   return (char *)a->buf.data + (uint64)i * a->width;
}

typedef struct SlotArray {
   DynArray array;
   struct BitVector *used; /* one bit per slot of capacity: set = in use */
} SlotArray;

Bool SlotArray_Init(SlotArray *s, uint32 count, uint64 width);
/* Destroys the buffer, frees the bits and zeroes the record. */
void SlotArray_Destroy(SlotArray *s);
Bool SlotArray_SetCount(SlotArray *s, uint32 count);
Bool SlotArray_Trim(SlotArray *s);
void SlotArray_SetUsed(SlotArray *s, uint32 index, Bool used);
/*
 * Finds the first free slot at or after 'start' (which must not exceed the
 * count); when there is none the array grows by one slot and the new slot's
 * index is returned.
 */
Bool SlotArray_FindFreeSlot(SlotArray *s, uint32 start, uint32 *index);

#ifdef __cplusplus
}
#endif

#endif /* DYNARRAY_H */
