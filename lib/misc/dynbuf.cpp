/*
 * dynbuf.cpp --
 *
 *    The out-of-line DynBuf operations: life cycle, growth and trimming.
 */

#include <stdlib.h>
#include <string.h>

#include "dynbuf.h"
#include "util.h"

/* Doubling stops once a block is larger than this; then it grows linearly. */
#define DYNBUF_DOUBLING_LIMIT 0x3FFFFull
// A block of 0x3FFFF bytes still doubles, while one of 0x40000 grows by this step.
#define DYNBUF_LINEAR_STEP    0x40000ull
#define DYNBUF_FIRST_SIZE     128ull

// The memory must come from malloc, since growth and trimming pass it to realloc. The size starts
// at 0, so bytes already there do not count as content.
void
DynBuf_InitWithMemory(DynBuf *b, uint64 allocated, void *data)
{
   b->data = data;
   b->size = 0;
   b->allocated = allocated;
}

// The size leaves out the NUL but the allocation includes it: "abc" gives size 3 and allocated 4.
void
DynBuf_InitWithString(DynBuf *b, char *str)
{
   if (str == NULL) {
      DynBuf_Init(b);
      return;
   }
   b->data = str;
   b->size = strlen(str);
   b->allocated = b->size + 1;
}

void
DynBuf_Attach(DynBuf *b, uint64 size, void *data)
{
   // The old block goes first, so data must not be the block the buffer already holds.
   free(b->data);
   b->data = data;
   b->size = size;
   b->allocated = size;
}

// dest is initialised without freeing anything, so it must not own a block on entry. The copy gets
// the source's capacity as well as its content.
Bool
DynBuf_Copy(const DynBuf *src, DynBuf *dest)
{
   DynBuf_Init(dest);
   if (src->allocated == 0) {
      dest->size = src->size;
      return TRUE;
   }
   dest->data = malloc(src->allocated);
   if (dest->data == NULL) {
      return FALSE;
   }
   /* A detached source may show a size beyond its (empty) block. */
   memcpy(dest->data, src->data, MIN(src->size, src->allocated));
   dest->size = src->size;
   dest->allocated = src->allocated;
   return TRUE;
}

// Makes room only; size stays as it was. From 128 allocated bytes, a minimum of 200 gives 256 and
// a minimum of 1000 gives exactly 1000.
Bool
DynBuf_Enlarge(DynBuf *b, uint64 minSize)
{
   uint64 newAllocated;
   void *newData;

   if (b->allocated == 0) {
      newAllocated = MAX(minSize, DYNBUF_FIRST_SIZE);
   } else {
      uint64 candidate = b->allocated <= DYNBUF_DOUBLING_LIMIT
                            ? b->allocated * 2
                            : b->allocated + DYNBUF_LINEAR_STEP;
      newAllocated = MAX(candidate, minSize);
      if (newAllocated < b->allocated) {
         return FALSE; /* the arithmetic wrapped */
      }
   }

   newData = realloc(b->data, newAllocated);
   // On failure realloc leaves the old block alone, so the buffer keeps its content.
   if (newData == NULL && newAllocated != 0) {
      return FALSE;
   }
   b->data = newData;
   b->allocated = newAllocated;
   return TRUE;
}

void
DynBuf_EnlargeOrPanic(DynBuf *b, uint64 minSize, const char *file, uint32 line)
{
   if (UNLIKELY(!DynBuf_Enlarge(b, minSize))) {
      Panic("Unrecoverable memory allocation failure at %s:%u\n", file, line);
   }
}

void
DynBuf_AppendOrPanic(DynBuf *b, const void *data, uint64 len, const char *file,
                     uint32 line)
{
   if (UNLIKELY(!DynBuf_Append(b, data, len))) {
      Panic("Unrecoverable memory allocation failure at %s:%u\n", file, line);
   }
}

Bool
DynBuf_Trim(DynBuf *b)
{
   if (b->data != NULL && b->size == b->allocated) {
      return TRUE;
   }
   void *newData = realloc(b->data, b->size);

   // For size 0 realloc may free the block and return NULL, which counts as success here.
   if (newData == NULL && b->size != 0) {
      return FALSE;
   }
   b->data = newData;
   b->allocated = b->size;
   return TRUE;
}
