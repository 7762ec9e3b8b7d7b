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


/*
 * Checksums, string hash, throttling, hexadecimal text, version
 * comparison, option parsing and file-name derivation.
 */

struct iovec;
struct option;

/* XOR of the native 32-bit words; len is a multiple of 4 (0 or less: 0). */
uint32 Util_Checksum32(const void *buf, int len);
/* Util_Checksum32, then the 1 to 3 remaining bytes shifted by 0, 8 and 16. */
uint32 Util_Checksum(const void *buf, int len);
/* Equals Util_Checksum of the pieces joined together. */
uint32 Util_ChecksumIov(const struct iovec *iov, int numEntries);
/* djb2: h = h * 33 + c from 5381. */
uint32 Util_HashString(const char *str);
/* CRC-32 of ISO 3309 / IEEE 802.3; a length of 0 or less gives 0. */
uint32 Util_Crc32(const void *buf, int32 len);
/* The minimal-standard generator's next value after seed. */
uint32 Util_RandomNext(uint32 seed);
/*
 * Whether the n-th occurrence of a repeated event should be reported:
 * every one up to 99, then every 100th, 10000th and 1000000th.
 */
Bool Util_ThrottleAllows(uint32 occurrence);
/*
 * Upper-case hexadecimal text of src, each pair followed by 'separator'
 * (0: none), NUL-terminated. FALSE when not all of src fitted.
 */
Bool Util_HexString(char *dst, size_t dstSize, const uint8 *src, size_t srcLen,
                    char separator);
Bool Util_HexStringSpaced(char *dst, size_t dstSize, const uint8 *src,
                          size_t srcLen);
/* -1, 0 or 1 for dotted versions of up to five numbers ("1.2" == "1.2.0"). */
int Util_CompareVersions(const char *a, const char *b);
/*
 * getopt_long over a table of long options that also yields the short
 * option string: records with a value from 1 to 255 give that short
 * option. mode 1 stops at the first non-option, mode 2 returns non-options
 * as arguments; 'silent' reports a missing argument as ':'. The table ends
 * with a record whose name is NULL and whose value is 0. -1 when memory
 * is short.
 */
int Util_GetOptLong(int argc, char *const argv[], const struct option *opts,
                    int mode, Bool silent);
/* The effective user id is 0. */
Bool Util_IsRoot(void);
/*
 * A new path beside 'path' named 'base' (kept as it is when absolute), or
 * path with its extension replaced by 'extension'; the extension is
 * appended to a given base. NULL when both are NULL.
 */
char *Util_DeriveFileName(const char *path, const char *base,
                          const char *extension);
Bool Util_AlwaysTrue(void);

/*
 * Fixed-point logarithms for statistics histograms: log2(x) as
 * *numerator / 65536 (a signed 16.16 value, -1.0 for 0) and log10(x) as
 * the same numerator / 217705.
 */
void Util_Log2Fixed(uint64 value, uint32 *numerator, uint32 *denominator);
void Util_Log10Fixed(uint64 value, uint32 *numerator, uint32 *denominator);

#ifdef __cplusplus
}
#endif

#endif /* UTIL_H */
