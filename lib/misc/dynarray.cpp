/*
 * dynarray.cpp --
 *
 *    DynArray: fixed-width elements in a DynBuf; SlotArray: a DynArray
 *    with a bit per slot in use.
 */

#include <stdlib.h>
#include <string.h>

#include "bitvector.h"
#include "dynarray.h"

// The width must be nonzero because DynArray_Capacity divides by it. When this returns FALSE the
// buffer has still been initialised, so DynArray_Destroy may follow, as SlotArray_Init does.
Bool
DynArray_Init(DynArray *a, uint32 count, uint64 width)
{
   VERIFY(width != 0);
   DynBuf_Init(&a->buf);
   a->width = width;
   return DynArray_SetCount(a, count);
}

void
DynArray_Destroy(DynArray *a)
{
   DynBuf_Destroy(&a->buf);
}

Bool
DynArray_SetCount(DynArray *a, uint32 count)
{
   uint64 size;

   // A 32-bit count times a 64-bit width can wrap, and a wrapped small size would pass the test
   // below without growing the block.
   if (__builtin_mul_overflow((uint64)count, a->width, &size)) {
      return FALSE;
   }
   // Shrinking keeps the block. With width 8, a first count of 3 needs 24 bytes but gets 128, so
   // the capacity becomes 16.
   if (size > a->buf.allocated && !DynBuf_Enlarge(&a->buf, size)) {
      return FALSE;
   }
   a->buf.size = size;
   return TRUE;
}

uint32
DynArray_Capacity(const DynArray *a)
{
   uint64 capacity = a->buf.allocated / a->width;
   return capacity > MAX_UINT32 ? MAX_UINT32 : (uint32)capacity;
}

void
DynArray_QSort(DynArray *a, DynArrayCmp compare)
{
   uint32 count = DynArray_Count(a);

   if (count > 1) {
      qsort(a->buf.data, count, a->width, compare);
   }
}

/*
 * SlotArray: the bit vector has at least one bit per element, and one per
 * slot of capacity after a growth.
 */

Bool
SlotArray_Init(SlotArray *s, uint32 count, uint64 width)
{
   s->used = NULL;
   if (!DynArray_Init(&s->array, count, width)) {
      DynArray_Destroy(&s->array);
      return FALSE;
   }
   s->used = BitVector_Alloc(count);
   if (s->used == NULL) {
      DynArray_Destroy(&s->array);
      return FALSE;
   }
   return TRUE;
}

void
SlotArray_Destroy(SlotArray *s)
{
   DynArray_Destroy(&s->array);
   free(s->used);
   memset(s, 0, sizeof *s);
}

Bool
SlotArray_SetCount(SlotArray *s, uint32 count)
{
   if (!DynArray_SetCount(&s->array, count)) {
      return FALSE;
   }
   // One bit per slot of capacity, so later counts that fit the block need no longer bit vector.
   return BitVector_Resize(&s->used, DynArray_Capacity(&s->array));
}

Bool
SlotArray_Trim(SlotArray *s)
{
   if (!DynBuf_Trim(&s->array.buf)) {
      return FALSE;
   }
   return BitVector_Resize(&s->used, DynArray_Count(&s->array));
}

void
SlotArray_SetUsed(SlotArray *s, uint32 index, Bool used)
{
   VERIFY(index < s->used->numBits);
   if (used) {
      BitVector_Set(s->used, index);
   } else {
      BitVector_Clear(s->used, index);
   }
}

// The slot found is not marked; the caller does that with SlotArray_SetUsed, or the next search
// may return it again.
Bool
SlotArray_FindFreeSlot(SlotArray *s, uint32 start, uint32 *index)
{
   uint32 count = DynArray_Count(&s->array);
   uint64 free64;

   VERIFY(start <= count);
   if (start < count) {
      /* A slot beyond the bits' length counts as free. */
      if (!BitVector_FindNextBit64(s->used, start, FALSE, &free64)) {
         free64 = MAX(s->used->numBits, (uint64)start);
      }
      // The bits may cover spare capacity, so a clear bit at or past count is no existing element
      // and the array must grow instead.
      if (free64 < count) {
         *index = (uint32)free64;
         return TRUE;
      }
   }
   *index = count;
   return SlotArray_SetCount(s, count + 1);
}
