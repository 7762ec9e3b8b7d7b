/*
 * strutil.h --
 *
 *    Routines on NUL-terminated byte strings: tokens, strict number
 *    parsing, capacities and sizes, prefix and suffix tests, delimited
 *    lists edited in place, and formatted appending.
 */

#ifndef STRUTIL_H
#define STRUTIL_H

#include <stdarg.h>
#include <stddef.h>
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DynBuf DynBuf;

/* Tokens and numbers. Number parsing takes the whole string (base 0:
 * 0x.. hexadecimal, leading 0 octal); the out value is written even when
 * the parse fails. */
char *StrUtil_NextToken(uint32 *index, const char *str, const char *delimiters);
Bool StrUtil_ParseDecimalUint32(uint32 *out, const char **str);
Bool StrUtil_ParseInt32(int32 *out, const char *str);
Bool StrUtil_ParseUint32(uint32 *out, const char *str);
Bool StrUtil_ParseInt64(int64 *out, const char *str);
Bool StrUtil_ParseUint64(uint64 *out, const char *str);
Bool StrUtil_ParseSize(uint64 *out, const char *str);
Bool StrUtil_ParseDouble(double *out, const char *str);
Bool StrUtil_GetNextIntToken(int32 *out, uint32 *index, const char *str,
                             const char *delimiters);
Bool StrUtil_GetNextUintToken(uint32 *out, uint32 *index, const char *str,
                              const char *delimiters);
Bool StrUtil_GetNextInt64Token(int64 *out, uint32 *index, const char *str,
                               const char *delimiters);

/* Capacities such as "10", "1.5 GB", "4 S" (512-byte sectors); a number
 * without unit is in defaultUnit bytes. */
Bool StrUtil_ParseCapacity(uint64 *bytes, const char *str, uint32 defaultUnit);
Bool StrUtil_ParseCapacityInSectors(uint64 *sectors, const char *str,
                                    uint32 defaultUnit);
/* New text such as "1.5 KB". */
char *StrUtil_FormatSize(uint64 size);

/* Tests. */
Bool StrUtil_StartsWith(const char *s, const char *prefix);
Bool StrUtil_CaselessStartsWith(const char *s, const char *prefix);
Bool StrUtil_EndsWith(const char *s, const char *suffix);
Bool StrUtil_CaselessEndsWith(const char *s, const char *suffix);
Bool StrUtil_IsASCII(const char *s);
size_t StrUtil_LongestLineLength(const char *buf, size_t bufLength);

/* Lists of items separated by one delimiter character. */
Bool StrUtil_HasListItem(const char *list, char delim, const char *item);
Bool StrUtil_HasListItemCase(const char *list, char delim, const char *item);
char *StrUtil_GetNextItem(char **list, char delim);
char *StrUtil_GetLastItem(char **list, char delim);
void StrUtil_RemoveListItem(char *list, char delim, const char *item);
void StrUtil_RemoveListItemCase(char *list, char delim, const char *item);
char *StrUtil_AppendListItem(const char *list, char delim, const char *item);
char *StrUtil_ReplaceAll(const char *orig, const char *what, const char *with);
char *StrUtil_TrimWhitespace(const char *str);

/* Appending. */
Bool StrUtil_VDynBufPrintf(DynBuf *b, const char *fmt, va_list args)
   PRINTF_LIKE(2, 0);
void StrUtil_DynBufPrintf(DynBuf *b, const char *fmt, ...) PRINTF_LIKE(2, 3);
void StrUtil_DynBufPrintfOrPanic(DynBuf *b, const char *fmt, ...)
   PRINTF_LIKE(2, 3);
void StrUtil_AppendAlloc(char **prefix, const char *suffix);
void StrUtil_AppendFormat(char **prefix, const char *fmt, ...)
   PRINTF_LIKE(2, 3);
void StrUtil_AppendVFormat(char **prefix, const char *fmt, va_list args)
   PRINTF_LIKE(2, 0);

#ifdef __cplusplus
}
#endif

#endif /* STRUTIL_H */
