/*
 * unicode.h --
 *
 *    UTF-8 strings: conversion from and to bytes in any encoding, start-up
 *    conversion of the arguments and environment, and operations that count
 *    in code points.
 *
 *    Every string returned here is new and belongs to the caller (free).
 */

#ifndef UNICODE_H
#define UNICODE_H

#include <stdarg.h>
#include <sys/types.h>
#include "vm_basic_types.h"
#include "unicodeTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Bytes in an encoding to UTF-8.
 */

/*
 * New UTF-8 string of a buffer of lengthInBytes bytes (-1: up to the
 * encoding's terminator) in the given encoding. Invalid input is repaired
 * by substitution. NULL for a NULL buffer; panics when no converter exists.
 */
char *Unicode_AllocWithLength(const void *buffer, ssize_t lengthInBytes,
                              StringEncoding encoding);

/* New array of new UTF-8 strings; a negative count means NULL-terminated
 * (the result is then NULL-terminated too). NULL entries stay NULL. */
char **Unicode_AllocList(char *const *srcList, ssize_t count,
                         StringEncoding encoding);

/* TRUE when the bytes are valid in the encoding; NULL is valid. */
Bool Unicode_IsBufferValid(const void *buffer, ssize_t lengthInBytes,
                           StringEncoding encoding);

/* TRUE when the terminated string is well-formed UTF-8. */
Bool Unicode_IsValidUTF8(const char *str);

/* New printable text of the bytes (control bytes, backslash and bytes
 * 0x7F-0xFF as \xHH), or NULL. */
char *Unicode_EscapeBuffer(const void *buffer, ssize_t lengthInBytes,
                           StringEncoding encoding);

/*
 * UTF-8 to bytes in an encoding. These refuse what the encoding cannot
 * represent: NULL or FALSE.
 */

/* New buffer, terminated for the encoding's code-unit width. */
char *Unicode_GetAllocBytes(const char *str, StringEncoding encoding);

/* The same for the first lengthInBytes bytes (-1: the whole string). */
char *Unicode_GetAllocBytesWithLength(const char *str,
                                      StringEncoding encoding,
                                      ssize_t lengthInBytes);

/* New array of new buffers, or NULL when any element cannot be converted. */
char **Unicode_GetAllocList(char *const *srcList, ssize_t count,
                            StringEncoding encoding);

/*
 * Converts str into destBuffer of maxLengthInBytes bytes, cut to fit and
 * always terminated (UTF-8 is cut at a character boundary, UTF-16LE never
 * ends in half a surrogate pair). TRUE when nothing was cut. retLength,
 * when not NULL, receives the bytes written without the terminator.
 */
Bool Unicode_CopyBytes(void *destBuffer, const char *str,
                       size_t maxLengthInBytes, size_t *retLength,
                       StringEncoding encoding);

/* Upper bound of the bytes the converted string needs, terminator
 * included. */
size_t Unicode_BytesRequired(const char *str, StringEncoding encoding);

/* TRUE when the string can be converted; NULL is convertible. */
Bool Unicode_IsConvertible(const char *str, StringEncoding encoding);

/*
 * Start-up and shutdown. Unicode_Init replaces *argv (argc + 1 entries)
 * and *envp (NULL-terminated) by UTF-8 copies; either address may be NULL.
 * Only the first call does the work. Failures panic.
 */
void Unicode_Init(int argc, char ***argv, char ***envp);
void Unicode_InitEx(int argc, char ***argv, char ***envp,
                    const char *icuDataDir);
void Unicode_InitW(int argc, utf16_t **wargv, utf16_t **wenvp,
                   char ***argv, char ***envp);
void Unicode_Shutdown(int argc, char **argv, char **envp);

/*
 * Operations on UTF-8 strings. Indices and lengths count code points; a
 * negative length means up to the end of the string.
 */
char *Unicode_Duplicate(const char *str);
size_t Unicode_LengthInBytes(const char *str);
/* -1 when the string is not valid UTF-8. */
int64 Unicode_LengthInCodePoints(const char *str);

/* Index in str of the first (last) occurrence of the range of strToFind
 * within the range of str, or -1. Invalid UTF-8 panics. */
int64 Unicode_FindSubstrInRange(const char *str, int64 strStart,
                                int64 strLength, const char *strToFind,
                                int64 strToFindStart, int64 strToFindLength);
int64 Unicode_FindLastSubstrInRange(const char *str, int64 strStart,
                                    int64 strLength, const char *strToFind,
                                    int64 strToFindStart,
                                    int64 strToFindLength);

/* New string of the code points [start, start + length). */
char *Unicode_Substr(const char *str, int64 start, int64 length);

/* -1, 0 or 1 in code-point order, optionally ignoring case (simple case
 * folding); -1 also when a range cannot be converted. */
int Unicode_CompareRange(const char *str1, int64 str1Start, int64 str1Length,
                         const char *str2, int64 str2Start, int64 str2Length,
                         Bool ignoreCase);

/* New string: dest with [destStart, destStart + destLength) replaced by
 * the range of src. A destStart of -1 appends. */
char *Unicode_ReplaceRange(const char *dest, int64 destStart,
                           int64 destLength, const char *src,
                           int64 srcStart, int64 srcLength);

/* New concatenation of the strings up to a NULL argument; NULL when the
 * first is NULL. */
char *Unicode_Join(const char *first, ...);

/* New string formatted by the system's printf engine; NULL on failure. */
char *Unicode_Format(const char *fmt, ...) PRINTF_LIKE(1, 2);

/* New UTF-8 string of ASCII program text with \uXXXX and \UXXXXXXXX
 * resolved; a FALSE flag gives a plain copy. */
char *Unicode_Unescape(const char *ascii, Bool unescape);

/* UTF-16 strings. */
size_t Unicode_UTF16Strlen(const utf16_t *utf16);
utf16_t *Unicode_UTF16Strdup(const utf16_t *utf16);

/* Simple case folding of one UTF-16 code unit. */
utf16_t UnicodeFoldCase(utf16_t codeUnit);

#ifdef __cplusplus
}
#endif

#endif /* UNICODE_H */
