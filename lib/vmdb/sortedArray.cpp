/*
 * sortedArray.cpp --
 *
 *    Sorted (name, value) arrays in pool memory, the children arrays of
 *    the path tree.
 */

#include <string.h>

#include "sortedArray.h"

static SortedArrayRecord *
Rec(const SortedArray *array)
{
   return static_cast<SortedArrayRecord *>(array->hdr.record);
}

static const MemPool *
Pool(const SortedArray *array)
{
   return &array->hdr.pool;
}

static SortedArrayEntry *
Entries(const SortedArray *array)
{
   return static_cast<SortedArrayEntry *>(
      MemPool_Addr(Pool(array), Rec(array)->entries));
}

static const char *
NameOf(const SortedArray *array, const SortedArrayEntry *e)
{
   return static_cast<const char *>(MemPool_Addr(Pool(array), e->name));
}

/* The element at index, or NULL at or past the count. */
static SortedArrayEntry *
SortedArrayEntryAt(const SortedArray *array, uint32 index)
{
   return index < Rec(array)->count ? Entries(array) + index : nullptr;
}

/* Moves the elements [from, to) to start at dest. */
static void
SortedArrayMove(SortedArray *array, uint32 from, uint32 to, uint32 dest)
{
   if (from < to) {
      SortedArrayEntry *e = Entries(array);
      memmove(e + dest, e + from, (size_t)(to - from) * sizeof *e);
   }
}

/* Resizes the element block; a failure changes nothing. */
static bool
SortedArrayResize(SortedArray *array, uint32 capacity)
{
   SortedArrayRecord *rec = Rec(array);
   void *old = MemPool_Addr(Pool(array), rec->entries);
   void *block;

   if (capacity == 0) {
      MemPool_Free(Pool(array), old);
      block = nullptr;
   } else {
      block = MemPool_Realloc(Pool(array), old,
                              (size_t)capacity * sizeof(SortedArrayEntry));
      if (block == nullptr) {
         return false;
      }
   }
   rec->entries = MemPool_Offset(Pool(array), block);
   rec->capacity = capacity;
   return true;
}

/* Gives up the spare room once growStep elements of it have gathered. */
static void
SortedArrayShrink(SortedArray *array)
{
   SortedArrayRecord *rec = Rec(array);
   if (rec->capacity - rec->count >= rec->growStep) {
      SortedArrayResize(array, rec->count);
   }
}


Bool
SortedArrayInit(SortedArray *array, uint32 capacity, uint32 step)
{
   if (step == 0) {
      return FALSE;
   }
   auto *rec = static_cast<SortedArrayRecord *>(
      MemPool_Calloc(Pool(array), 1, sizeof(SortedArrayRecord)));
   if (rec == nullptr) {
      return FALSE;
   }
   array->hdr.record = rec;
   rec->growStep = step;
   if (!SortedArrayResize(array, capacity)) {
      MemPool_Free(Pool(array), rec);
      array->hdr.record = nullptr;
      return FALSE;
   }
   return TRUE;
}


SortedArray *
SortedArray_Create(const MemPool *pool, uint32 capacity, uint32 step)
{
   auto *array = static_cast<SortedArray *>(
      MemPool_Calloc(pool, 1, sizeof(SortedArray)));
   if (array == nullptr) {
      return nullptr;
   }
   array->hdr.pool = *pool;
   array->hdr.owned = TRUE;
   if (!SortedArrayInit(array, capacity, step)) {
      MemPool_Free(pool, array);
      return nullptr;
   }
   return array;
}


SortedArray *
SortedArray_CreateStdHeap(uint32 capacity, uint32 step)
{
   MemPool pool;
   MemPool_InitStdHeap(&pool);
   return SortedArray_Create(&pool, capacity, step);
}


void
SortedArray_Attach(SortedArray *array, const MemPool *pool,
                   MemPoolOffset record)
{
   memset(array, 0, sizeof *array);
   array->hdr.pool = *pool;
   array->hdr.record = MemPool_Addr(pool, record);
}


void
SortedArray_Destroy(SortedArray *array)
{
   if (array == nullptr) {
      return;
   }
   MemPool pool = array->hdr.pool;
   if (Rec(array) != nullptr) {
      SortedArray_Clear(array);
      MemPool_Free(&pool, MemPool_Addr(&pool, Rec(array)->entries));
      MemPool_Free(&pool, Rec(array));
      array->hdr.record = nullptr;
   }
   if (array->hdr.owned) {
      MemPool_Free(&pool, array);
   }
}


Bool
SortedArray_Insert(SortedArray *array, const char *name, uint64 value)
{
   SortedArrayRecord *rec = Rec(array);

   if (name == nullptr) {
      return FALSE;
   }
   if (rec->count == rec->capacity) {
      if (rec->growStep > UINT32_MAX - rec->count ||
          !SortedArrayResize(array, rec->count + rec->growStep)) {
         return FALSE;
      }
   }

   /* Equal names go after the existing ones. */
   uint32 lo = 0;
   uint32 hi = rec->count;
   SortedArrayEntry *e = Entries(array);
   while (lo < hi) {
      uint32 mid = lo + (hi - lo) / 2;
      if (strcmp(name, NameOf(array, &e[mid])) < 0) {
         hi = mid;
      } else {
         lo = mid + 1;
      }
   }

   SortedArrayMove(array, lo, rec->count, lo + 1);
   size_t len = strlen(name) + 1;
   char *copy = static_cast<char *>(MemPool_Alloc(Pool(array), len));
   if (copy == nullptr) {
      SortedArrayMove(array, lo + 1, rec->count + 1, lo);
      return FALSE;
   }
   memcpy(copy, name, len);
   e[lo].name = MemPool_Offset(Pool(array), copy);
   e[lo].value = value;
   rec->count++;
   return TRUE;
}


Bool
SortedArray_Find(const SortedArray *array, const char *name, uint32 *index)
{
   const SortedArrayRecord *rec = Rec(array);
   const SortedArrayEntry *e = Entries(array);
   uint32 lo = 0;
   uint32 hi = rec->count;

   if (name == nullptr) {
      return FALSE;
   }
   while (lo < hi) {
      uint32 mid = lo + (hi - lo) / 2;
      int c = strcmp(name, NameOf(array, &e[mid]));
      if (c == 0) {
         if (index != nullptr) {
            *index = mid;
         }
         return TRUE;
      }
      if (c < 0) {
         hi = mid;
      } else {
         lo = mid + 1;
      }
   }
   return FALSE;
}


Bool
SortedArray_RemoveRange(SortedArray *array, uint32 from, uint32 to)
{
   SortedArrayRecord *rec = Rec(array);

   if (from >= to || to > rec->count) {
      return FALSE;
   }
   for (uint32 i = from; i < to; i++) {
      SortedArrayEntry *e = SortedArrayEntryAt(array, i);
      MemPoolObject_DiscardValue(&array->hdr, e->value);
      MemPool_Free(Pool(array), MemPool_Addr(Pool(array), e->name));
   }
   SortedArrayMove(array, to, rec->count, from);
   rec->count -= to - from;
   SortedArrayShrink(array);
   return TRUE;
}


Bool
SortedArray_RemoveAt(SortedArray *array, uint32 index)
{
   return index < Rec(array)->count && SortedArray_RemoveRange(array, index,
                                                               index + 1);
}


void
SortedArray_Clear(SortedArray *array)
{
   if (Rec(array)->count != 0) {
      SortedArray_RemoveRange(array, 0, Rec(array)->count);
   }
}


uint32
SortedArray_Count(const SortedArray *array)
{
   return Rec(array)->count;
}


const char *
SortedArray_NameAt(const SortedArray *array, uint32 index)
{
   SortedArrayEntry *e = SortedArrayEntryAt(array, index);
   return e == nullptr ? nullptr : NameOf(array, e);
}


uint64
SortedArray_ValueAt(const SortedArray *array, uint32 index)
{
   SortedArrayEntry *e = SortedArrayEntryAt(array, index);
   return e == nullptr ? 0 : e->value;
}


Bool
SortedArray_SetValueAt(SortedArray *array, uint32 index, uint64 value)
{
   SortedArrayEntry *e = SortedArrayEntryAt(array, index);
   if (e == nullptr) {
      return FALSE;
   }
   e->value = value;
   return TRUE;
}


void
SortedArray_SetGrowStep(SortedArray *array, uint32 step)
{
   Rec(array)->growStep = step == 0 ? 1 : step;
}


MemPoolFreeValueFn
SortedArray_SetFreeValue(SortedArray *array, MemPoolFreeValueFn fn)
{
   return MemPoolObject_SetFreeValue(&array->hdr, fn);
}


MemPoolFreeValueExFn
SortedArray_SetFreeValueEx(SortedArray *array, MemPoolFreeValueExFn fn)
{
   return MemPoolObject_SetFreeValueEx(&array->hdr, fn);
}
