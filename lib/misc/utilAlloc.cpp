/*
 * utilAlloc.cpp --
 *
 *    Allocators that never return NULL for a non-empty request.
 */

#include <string.h>

#include "util.h"

void
UtilAllocationFailure(void)
{
   Panic("Unrecoverable memory allocation failure\n");
}

void
UtilAllocationFailureAt(uint32 bugNr, const char *file, int line)
{
   // All bits set marks a call that has no bug number, so the message leaves that part out; 0
   // still counts as a number and is printed.
   if (bugNr == 0xFFFFFFFFu) {
      Panic("Unrecoverable memory allocation failure at %s:%d\n", file, line);
   }
   Panic("Unrecoverable memory allocation failure at %s:%d.  Bug number: %d\n",
         file, line, (int)bugNr);
}

/* Length of the copy Util_StrndupOrPanic makes. */
static size_t
UtilStrnlen(const char *s, size_t n)
{
   // The search stops at the first NUL or after n bytes, so s needs no terminator within those n
   // bytes: "abcdef" with n = 3 gives 3, "ab" with n = 3 gives 2.
   const void *nul = memchr(s, '\0', n);
   return nul != NULL ? (size_t)((const char *)nul - s) : n;
}

/* Copies 'len' bytes of 's' and a NUL; NULL when that cannot be allocated. */
static char *
UtilCopyString(const char *s, size_t len)
{
   char *copy;

   // Here len + 1 would wrap to 0, and the copy would then overrun a block of no size.
   if (len == SIZE_MAX) {
      return NULL;
   }
   copy = (char *)malloc(len + 1);
   if (copy != NULL) {
      memcpy(copy, s, len);
      copy[len] = '\0';
   }
   return copy;
}

void *
Util_MallocOrPanic(size_t size)
{
   void *p = malloc(size);
   // malloc(0) may return NULL, so NULL counts as a failure only for a non-zero size.
   if (UNLIKELY(p == NULL && size != 0)) {
      UtilAllocationFailure();
   }
   return p;
}

void *
Util_ReallocOrPanic(void *ptr, size_t size)
{
   void *p = realloc(ptr, size);
   if (UNLIKELY(p == NULL && size != 0)) {
      UtilAllocationFailure();
   }
   return p;
}

void *
Util_CallocOrPanic(size_t count, size_t size)
{
   void *p = calloc(count, size);
   // calloc also returns NULL when count * size overflows, so an impossible product ends here as
   // well.
   if (UNLIKELY(p == NULL && count != 0 && size != 0)) {
      UtilAllocationFailure();
   }
   return p;
}

char *
Util_StrdupOrPanic(const char *s)
{
   char *copy;

   // A NULL string is passed through as NULL; an empty one still gets a one-byte block, so a NULL
   // copy below can only mean a failed allocation.
   if (s == NULL) {
      return NULL;
   }
   copy = UtilCopyString(s, strlen(s));
   if (UNLIKELY(copy == NULL)) {
      UtilAllocationFailure();
   }
   return copy;
}

char *
Util_StrndupOrPanic(const char *s, size_t n)
{
   char *copy;

   if (s == NULL) {
      return NULL;
   }
   copy = UtilCopyString(s, UtilStrnlen(s, n));
   if (UNLIKELY(copy == NULL)) {
      UtilAllocationFailure();
   }
   return copy;
}

void *
Util_MallocOrPanicAt(size_t size, uint32 bugNr, const char *file, int line)
{
   void *p = malloc(size);
   if (UNLIKELY(p == NULL && size != 0)) {
      UtilAllocationFailureAt(bugNr, file, line);
   }
   return p;
}

void *
Util_ReallocOrPanicAt(void *ptr, size_t size, uint32 bugNr, const char *file,
                      int line)
{
   void *p = realloc(ptr, size);
   if (UNLIKELY(p == NULL && size != 0)) {
      UtilAllocationFailureAt(bugNr, file, line);
   }
   return p;
}

void *
Util_CallocOrPanicAt(size_t count, size_t size, uint32 bugNr, const char *file,
                     int line)
{
   void *p = calloc(count, size);
   if (UNLIKELY(p == NULL && count != 0 && size != 0)) {
      UtilAllocationFailureAt(bugNr, file, line);
   }
   return p;
}

char *
Util_StrdupOrPanicAt(const char *s, uint32 bugNr, const char *file, int line)
{
   char *copy;

   if (s == NULL) {
      return NULL;
   }
   copy = UtilCopyString(s, strlen(s));
   if (UNLIKELY(copy == NULL)) {
      UtilAllocationFailureAt(bugNr, file, line);
   }
   return copy;
}

char *
Util_StrndupOrPanicAt(const char *s, size_t n, uint32 bugNr, const char *file,
                      int line)
{
   char *copy;

   if (s == NULL) {
      return NULL;
   }
   copy = UtilCopyString(s, UtilStrnlen(s, n));
   if (UNLIKELY(copy == NULL)) {
      UtilAllocationFailureAt(bugNr, file, line);
   }
   return copy;
}

void
Util_Free(void *ptr)
{
   free(ptr);
}

void *
Util_AlignedMemcpy(void *dst, const void *src, size_t len)
{
   // A low bit set in either address or in the length survives the OR, so one mask tests all
   // three. With dst 0x1000, src 0x2004 and len 12 the result is 0x300C: the mask 7 leaves 4, the
   // mask 3 leaves 0, and three 32-bit words are copied.
   uintptr_t all = (uintptr_t)dst | (uintptr_t)src | len;

   if ((all & 7) == 0) {
      uint64 *d = (uint64 *)dst;
      const uint64 *s = (const uint64 *)src;
      for (size_t i = 0; i < len / 8; i++) {
         d[i] = s[i];
      }
   } else if ((all & 3) == 0) {
      uint32 *d = (uint32 *)dst;
      const uint32 *s = (const uint32 *)src;
      for (size_t i = 0; i < len / 4; i++) {
         d[i] = s[i];
      }
   } else {
      memcpy(dst, src, len);
   }
   return dst;
}

// Unlike the OrPanic functions, this reports failure by returning NULL. An empty request gives
// NULL too, so the caller must look at len to tell the two apart.
void *
Util_Memdup(const void *src, size_t len)
{
   void *p;

   if (len == 0) {
      return NULL;
   }
   p = malloc(len);
   if (p == NULL) {
      return NULL;
   }
   return Util_AlignedMemcpy(p, src, len);
}
