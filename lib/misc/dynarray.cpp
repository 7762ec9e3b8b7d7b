/*
 * dynarray.cpp --
 *
 *    DynArray: fixed-width elements in a DynBuf.
 */

#include <stdlib.h>

#include "dynarray.h"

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

   if (__builtin_mul_overflow((uint64)count, a->width, &size)) {
      return FALSE;
   }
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
