/*
 * dynbuf.h --
 *
 *    DynBuf: the growable byte buffer of the whole system. The record is
 *    embedded by value in its owner and owns the heap block it points to.
 *    Callers read data and size directly; bytes beyond size are undefined
 *    and nothing keeps the contents NUL-terminated.
 *
 *    Growth: an empty buffer gets at least 128 bytes; after that the block
 *    doubles while it is at most 256 KiB and then grows by 256 KiB steps,
 *    or straight to the requested size when that is larger.
 *
 *    Operations that can fail return FALSE and leave the buffer as it was.
 */

#ifndef DYNBUF_H
#define DYNBUF_H

#include <stdlib.h>
#include <string.h>

#include "vm_basic_types.h"
#include "vm_assert.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DynBuf {
   void *data;      /* heap block, NULL when the buffer has no storage */
   uint64 size;     /* bytes in use */
   uint64 allocated; /* bytes in the block */
} DynBuf;

/* Life cycle. */
static inline void
DynBuf_Init(DynBuf *b)
{
   b->data = NULL;
   b->size = 0;
   b->allocated = 0;
}

/* Adopts a heap block of 'allocated' bytes; the buffer starts empty. */
void DynBuf_InitWithMemory(DynBuf *b, uint64 allocated, void *data);
/* Adopts a heap string (size = its length); NULL gives an empty buffer. */
void DynBuf_InitWithString(DynBuf *b, char *str);
static inline void
DynBuf_Destroy(DynBuf *b)
{
   free(b->data);
   DynBuf_Init(b);
}

/* Frees the old block and adopts a new one holding exactly 'size' bytes. */
void DynBuf_Attach(DynBuf *b, uint64 size, void *data);
/* Initialises 'dest' with a copy of 'src' (same allocation size). */
Bool DynBuf_Copy(const DynBuf *src, DynBuf *dest);

/* Growth and shrinking. */
Bool DynBuf_Enlarge(DynBuf *b, uint64 minSize);
void DynBuf_EnlargeOrPanic(DynBuf *b, uint64 minSize, const char *file,
                           uint32 line);
void DynBuf_AppendOrPanic(DynBuf *b, const void *data, uint64 len,
                          const char *file, uint32 line);
/* Shrinks the block to exactly size bytes. */
Bool DynBuf_Trim(DynBuf *b);

/*
 * Appends 'len' bytes. The common case, room already there, stays in the
 * caller: for one byte, a test, a store and the new size.
 */
static inline Bool
DynBuf_Append(DynBuf *b, const void *data, uint64 len)
{
   uint64 size = b->size;
   uint64 newSize;

   if (len == 0) {
      return TRUE;
   }
   /*
    * A detached buffer may show a size beyond its (empty) block. No block
    * is larger than half the address space, which the first test says to
    * the compiler too (a constant length then costs nothing).
    */
   if (LIKELY(len <= (uint64)PTRDIFF_MAX && size <= b->allocated &&
              len <= b->allocated - size)) {
      memcpy((char *)b->data + size, data, len);
      b->size = size + len;
      return TRUE;
   }
   newSize = size + len;
   /* No block is larger than half the address space. */
   if (UNLIKELY(newSize < b->size || len > (uint64)PTRDIFF_MAX)) {
      return FALSE;
   }
   /*
    * The buffer grows through a copy of its record, so that the record's
    * address stays the caller's: a caller's own buffer can then live in
    * registers across a loop of appends.
    */
   if (UNLIKELY(newSize > b->allocated)) {
      DynBuf grown = *b;
      if (!DynBuf_Enlarge(&grown, newSize)) {
         return FALSE;
      }
      *b = grown;
   }
   memcpy((char *)b->data + b->size, data, len);
   b->size = newSize;
   return TRUE;
}

/*
 * Hands the block to the caller, who frees it. The buffer is left without
 * storage; size keeps its value so that the caller can still read it.
 */
static inline void *
DynBuf_Detach(DynBuf *b)
{
   void *data = b->data;

   b->data = NULL;
   b->allocated = 0;
   return data;
}

/*
 * Writes a NUL after the data (size is unchanged) and detaches the block.
 * Running out of memory here ends the process.
 */
static inline char *
DynBuf_DetachString(DynBuf *b)
{
   /* '>=' also covers a buffer that was detached and still shows a size. */
   if (b->size >= b->allocated) {
      ASSERT_MEM_ALLOC(DynBuf_Enlarge(b, b->size + 1));
   }
   ((char *)b->data)[b->size] = '\0';
   return (char *)DynBuf_Detach(b);
}

#ifdef __cplusplus
}
#endif

#endif /* DYNBUF_H */
