/*
 * util.h --
 *
 *    Safe allocation and the small utilities of the base library.
 */

#ifndef UTIL_H
#define UTIL_H

#include <stdlib.h>
#include "vm_basic_types.h"
#include "panic.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Safe allocation. These never return NULL for a non-empty request: an
 * allocator failure ends the process through Panic. Blocks are released
 * with free (or Util_Free, which does nothing else).
 */
void *Util_MallocOrPanic(size_t size);
void *Util_ReallocOrPanic(void *ptr, size_t size);
void *Util_CallocOrPanic(size_t count, size_t size);
char *Util_StrdupOrPanic(const char *s);
char *Util_StrndupOrPanic(const char *s, size_t n);

void *Util_MallocOrPanicAt(size_t size, uint32 bugNr, const char *file, int line);
void *Util_ReallocOrPanicAt(void *ptr, size_t size, uint32 bugNr,
                            const char *file, int line);
void *Util_CallocOrPanicAt(size_t count, size_t size, uint32 bugNr,
                           const char *file, int line);
char *Util_StrdupOrPanicAt(const char *s, uint32 bugNr, const char *file, int line);
char *Util_StrndupOrPanicAt(const char *s, size_t n, uint32 bugNr,
                            const char *file, int line);

NORETURN void UtilAllocationFailure(void);
NORETURN void UtilAllocationFailureAt(uint32 bugNr, const char *file, int line);

void Util_Free(void *ptr);

/* Word-wise copy when both addresses and the length allow it. */
void *Util_AlignedMemcpy(void *dst, const void *src, size_t len);
/* Copy of a byte range; NULL for length 0 or allocator failure (no panic). */
void *Util_Memdup(const void *src, size_t len);

#ifdef __cplusplus
}
#endif

#endif /* UTIL_H */
