/*
 * str.cpp --
 *
 *    Bounded string operations: the front ends of the printf engine and the
 *    copying and searching helpers. Nothing here writes past the size a
 *    caller gives; what must succeed panics instead, and a truncated text
 *    never ends inside a UTF-8 character.
 */

#include <string.h>

#include "printfEngine.h"
#include "str.h"
#include "strInt.h"
#include "vm_assert.h"

#define STR_BUFFER_TOO_SMALL() \
   Panic("%s:%d Buffer too small\n", __FILE__, __LINE__)

/*
 * Ends the text that buf holds after a formatting call that did not fit or
 * failed. kept is the number of text bytes the engine left in buf (at most
 * size - 1); the NUL goes where no partial character stays before it.
 */
static void
StrTerminate(char *buf, size_t kept)
{
   buf[StrUtf8CutLength(buf, kept)] = '\0';
}

/* Formats into buf with the given engine entry and applies the cut rule. */
typedef int StrFormatEntry(char **outBuf, size_t bufSize, const char *fmt,
                           va_list args) PRINTF_LIKE(3, 0);

static PRINTF_LIKE(4, 0) int
StrFormat(StrFormatEntry *entry, char *buf,
          size_t size, const char *fmt, va_list args)
{
   int n;

   if (size == 0) {
      return -1;
   }
   n = entry(&buf, size, fmt, args);
   if (n >= 0 && (size_t)n < size) {
      return n;
   }
   /* A failed call leaves a terminated partial text; a long one size - 1. */
   StrTerminate(buf, n < 0 ? strnlen(buf, size - 1) : size - 1);
   return -1;
}

int
Str_Vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
   return StrFormat(Printf_Vformat, buf, size, fmt, args);
}

int
Str_Snprintf(char *buf, size_t size, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   int n = Str_Vsnprintf(buf, size, fmt, args);
   va_end(args);
   return n;
}

int
Str_Sprintf(char *buf, size_t size, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   int n = Str_Vsnprintf(buf, size, fmt, args);
   va_end(args);
   if (n < 0) {
      STR_BUFFER_TOO_SMALL();
   }
   return n;
}

int
Str_SprintfCLocale(char *buf, size_t size, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   int n = StrFormat(Printf_VformatCLocale, buf, size, fmt, args);
   va_end(args);
   if (n < 0) {
      STR_BUFFER_TOO_SMALL();
   }
   return n;
}

char *
Str_Vasprintf(size_t *length, const char *fmt, va_list args)
{
   char *out = NULL;
   int n = Printf_Vformat(&out, 0, fmt, args);

   if (n < 0) {
      return NULL;
   }
   if (length != NULL) {
      *length = (size_t)n;
   }
   return out;
}

char *
Str_Asprintf(size_t *length, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   char *s = Str_Vasprintf(length, fmt, args);
   va_end(args);
   return s;
}

char *
Str_VasprintfOrPanic(size_t *length, const char *fmt, va_list args)
{
   char *s = Str_Vasprintf(length, fmt, args);
   VERIFY(s != NULL);
   return s;
}

char *
Str_AsprintfOrPanic(size_t *length, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   char *s = Str_VasprintfOrPanic(length, fmt, args);
   va_end(args);
   return s;
}

char *
Str_Strcpy(char *dst, const char *src, size_t maxSize)
{
   size_t len = strlen(src);

   if (len >= maxSize) {
      STR_BUFFER_TOO_SMALL();
   }
   return (char *)memcpy(dst, src, len + 1);
}

char *
Str_Strncpy(char *dst, size_t maxSize, const char *src, size_t n)
{
   size_t len = Str_Strlen(src, n);

   if (len >= maxSize) {
      STR_BUFFER_TOO_SMALL();
   }
   memcpy(dst, src, len);
   dst[len] = '\0';
   return dst;
}

char *
Str_Strcat(char *dst, const char *src, size_t maxSize)
{
   size_t dlen = strlen(dst);
   size_t slen = strlen(src);

   if (dlen + slen < dlen || dlen + slen >= maxSize) {
      STR_BUFFER_TOO_SMALL();
   }
   memcpy(dst + dlen, src, slen + 1);
   return dst;
}

/*
 * Succeeds when either the n bytes or the whole source fit after the
 * destination's text.
 */
char *
Str_Strncat(char *dst, size_t maxSize, const char *src, size_t n)
{
   size_t dlen = Str_Strlen(dst, maxSize);
   size_t copy;

   if ((dlen + n < dlen || dlen + n >= maxSize) &&
       dlen + strlen(src) >= maxSize) {
      STR_BUFFER_TOO_SMALL();
   }
   copy = Str_Strlen(src, n);
   memcpy(dst + dlen, src, copy);
   dst[dlen + copy] = '\0';
   return dst;
}

size_t
Str_Strlen(const char *s, size_t maxLen)
{
   const void *nul = memchr(s, '\0', maxLen);
   return nul != NULL ? (size_t)((const char *)nul - s) : maxLen;
}

char *
Str_Strnstr(const char *haystack, const char *needle, size_t n)
{
   size_t m = strlen(needle);
   const char *end = haystack + Str_Strlen(haystack, n);
   const char *p = haystack;

   if (m == 0) {
      return (char *)haystack;
   }
   if ((size_t)(end - haystack) < m) {
      return NULL;
   }
   /* Candidate starts lie below limit. */
   const char *limit = end - m + 1;
   while (p < limit) {
      p = (const char *)memchr(p, needle[0], (size_t)(limit - p));
      if (p == NULL) {
         return NULL;
      }
      if (memcmp(p, needle, m) == 0) {
         return (char *)p;
      }
      p++;
   }
   return NULL;
}

char *
Str_ToLower(char *s)
{
   for (char *p = s; *p != '\0'; p++) {
      if (*p >= 'A' && *p <= 'Z') {
         *p = (char)(*p - 'A' + 'a');
      }
   }
   return s;
}

char *
Str_ToUpper(char *s)
{
   for (char *p = s; *p != '\0'; p++) {
      if (*p >= 'a' && *p <= 'z') {
         *p = (char)(*p - 'a' + 'A');
      }
   }
   return s;
}
