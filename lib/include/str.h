/*
 * str.h --
 *
 *    Bounded string operations. Formatting goes through the system's own
 *    printf engine (its format dialect is described in printfEngine.h); the
 *    forms that write into a caller's buffer never overrun it. Those that
 *    must succeed panic with "Buffer too small"; Str_Snprintf and
 *    Str_Vsnprintf return -1 and leave a prefix that never ends inside a
 *    UTF-8 character.
 */

#ifndef STR_H
#define STR_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Formatting into a caller's buffer. */
int Str_Vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
   PRINTF_LIKE(3, 0);
int Str_Snprintf(char *buf, size_t size, const char *fmt, ...)
   PRINTF_LIKE(3, 4);
int Str_Sprintf(char *buf, size_t size, const char *fmt, ...) PRINTF_LIKE(3, 4);
int Str_SprintfCLocale(char *buf, size_t size, const char *fmt, ...)
   PRINTF_LIKE(3, 4);

/* Formatting into a new string; the caller frees the result. */
char *Str_Vasprintf(size_t *length, const char *fmt, va_list args)
   PRINTF_LIKE(2, 0);
char *Str_Asprintf(size_t *length, const char *fmt, ...) PRINTF_LIKE(2, 3);
char *Str_VasprintfOrPanic(size_t *length, const char *fmt, va_list args)
   PRINTF_LIKE(2, 0);
char *Str_AsprintfOrPanic(size_t *length, const char *fmt, ...)
   PRINTF_LIKE(2, 3);

/* Copying and searching. */
char *Str_Strcpy(char *dst, const char *src, size_t maxSize);
char *Str_Strncpy(char *dst, size_t maxSize, const char *src, size_t n);
char *Str_Strcat(char *dst, const char *src, size_t maxSize);
char *Str_Strncat(char *dst, size_t maxSize, const char *src, size_t n);
size_t Str_Strlen(const char *s, size_t maxLen);
char *Str_Strnstr(const char *haystack, const char *needle, size_t n);
char *Str_ToLower(char *s);
char *Str_ToUpper(char *s);

#ifdef __cplusplus
}
#endif

#endif /* STR_H */
