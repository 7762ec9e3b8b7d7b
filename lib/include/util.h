/*
 * util.h --
 *
 *    Safe allocation and the small utilities of the base library.
 */

#ifndef UTIL_H
#define UTIL_H

#include <stdio.h>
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

/*
 * Path expansion, stream lines, address texts, comparisons that do not
 * stop at the first difference, path tests and sleeping.
 */

/*
 * A new copy of fileName with a leading "~" or "~user" replaced by the home
 * directory and each "$NAME" by the variable's value ($PID and $USER are
 * supplied when unset; unknown names become empty). NULL on failure.
 */
char *Util_ExpandString(const char *fileName);
/* From now on "~" expands to a copy of home. */
void Util_SetHomeOverride(const char *home);

#define UTIL_STREAM_ERROR 0
#define UTIL_STREAM_EOF   1
#define UTIL_STREAM_LINE  2
/*
 * Reads one line ended by LF, CR or CR LF (the ending is not stored) into a
 * new string. maxLen (0: none) bounds the line: one of maxLen bytes or more
 * fails with E2BIG. len, when given, receives the length.
 */
int Util_ReadStreamLine(FILE *stream, char **line, size_t maxLen, size_t *len);

Bool Util_IsIPv4String(const char *addr);
Bool Util_IsIPv6String(const char *addr); /* a "%zone" suffix is ignored */
Bool Util_IsIPAddressString(const char *addr);

/* Time taken does not depend on where the inputs differ. */
Bool Util_MemDiffCount(const void *a, const void *b, size_t len, size_t *count);
Bool Util_MemDiffers(const void *a, const void *b, size_t len);
Bool Util_StrDiffCount(const char *a, const char *b, size_t *count);
Bool Util_StrDiffers(const char *a, const char *b);
Bool Util_StrEqual(const char *a, const char *b);

/* New canonical absolute path in UTF-8, or NULL with errno. */
char *Util_RealPath(const char *path);
Bool Util_IsAbsolutePath(const char *path);

/* Sleep until that much monotonic time has passed. */
void Util_SleepMicroseconds(int64 usecs);
void Util_SleepSeconds(uint32 secs);

#ifdef __cplusplus
}
#endif

#endif /* UTIL_H */
