/*
 * strStandin.cpp --
 *
 *    Temporary bodies of the bounded string operations on top of the system
 *    library's formatter. They are replaced by the system's own printf
 *    engine; nothing else may rely on their formatting details.
 */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "str.h"
#include "panic.h"

// Puts the NUL into the last byte of a filled buffer, or earlier when the text before it ends in
// part of a character. size must be at least 1 because size - 1 is computed at once; Str_Vsnprintf
// returns before this call when size is 0.
static void
StrTruncateUtf8(char *buf, size_t size)
{
   size_t end = size - 1;
   size_t j;

   if (size == 1) {
      buf[0] = '\0';
      return;
   }
   // Steps back over continuation bytes (10xxxxxx) to the last lead or ASCII byte; the j > 0 test
   // keeps the scan inside the buffer.
   j = end - 1;
   while (j > 0 && ((unsigned char)buf[j] & 0xC0) == 0x80) {
      j--;
   }
   if ((unsigned char)buf[j] >= 0x80) {
      size_t k = end - j;
      // The signed shift leaves -2 exactly when the lead byte announces k bytes. 0xC3 with k = 2
      // is -61 >> 5 = -2 and stays; 0xE2 with k = 2 is -30 >> 5 = -1 and is cut. The % 32 keeps
      // the shift count valid when k exceeds 7 and 7 - k wraps.
      int shifted = (int)(signed char)buf[j] >> ((7 - k) % 32);
      if (shifted != -2) {
         end = j;
      }
   }
   buf[end] = '\0';
}

int
Str_Vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
   int n;

   if (size == 0) {
      return -1;
   }
   n = vsnprintf(buf, size, fmt, args);
   // vsnprintf returns the length the whole text needs without its NUL, so n == size already means
   // a lost character: 8 characters do not fit in 8 bytes.
   if (n < 0 || (size_t)n >= size) {
      StrTruncateUtf8(buf, size);
      return -1;
   }
   return n;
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
      Panic("%s:%d Buffer too small\n", __FILE__, __LINE__);
   }
   return n;
}

int
Str_SprintfCLocale(char *buf, size_t size, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   int n = Str_Vsnprintf(buf, size, fmt, args);
   va_end(args);
   if (n < 0) {
      Panic("%s:%d Buffer too small\n", __FILE__, __LINE__);
   }
   return n;
}

char *
Str_Vasprintf(size_t *length, const char *fmt, va_list args)
{
   char *out = NULL;
   // vasprintf allocates the text, which the caller must free. On failure *length is left
   // untouched.
   int n = vasprintf(&out, fmt, args);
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
   if (s == NULL) {
      Panic("VERIFY %s:%d\n", __FILE__, __LINE__);
   }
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
      Panic("%s:%d Buffer too small\n", __FILE__, __LINE__);
   }
   return (char *)memcpy(dst, src, len + 1);
}

char *
Str_Strncpy(char *dst, size_t maxSize, const char *src, size_t n)
{
   size_t len = Str_Strlen(src, n);
   if (len >= maxSize) {
      Panic("%s:%d Buffer too small\n", __FILE__, __LINE__);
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
   // The first comparison catches a sum that wrapped around, which would otherwise look small
   // enough to fit.
   if (dlen + slen < dlen || dlen + slen >= maxSize) {
      Panic("%s:%d Buffer too small\n", __FILE__, __LINE__);
   }
   memcpy(dst + dlen, src, slen + 1);
   return dst;
}

char *
Str_Strncat(char *dst, size_t maxSize, const char *src, size_t n)
{
   size_t dlen = Str_Strlen(dst, maxSize);
   if (dlen + n >= maxSize && dlen + strlen(src) >= maxSize) {
      Panic("%s:%d Buffer too small\n", __FILE__, __LINE__);
   }
   return strncat(dst, src, n);
}

size_t
Str_Strlen(const char *s, size_t maxLen)
{
   // The search stops after maxLen bytes, so s needs no NUL within them; the result is then maxLen
   // itself.
   const void *nul = memchr(s, '\0', maxLen);
   return nul != NULL ? (size_t)((const char *)nul - s) : maxLen;
}

char *
Str_Strnstr(const char *haystack, const char *needle, size_t n)
{
   size_t m = strlen(needle);
   size_t hlen = Str_Strlen(haystack, n);

   if (m == 0) {
      return (char *)haystack;
   }
   // Adding m to i, rather than subtracting it from hlen, avoids an unsigned wrap when the needle
   // is longer than the searched text.
   for (size_t i = 0; i + m <= hlen; i++) {
      if (memcmp(haystack + i, needle, m) == 0) {
         return (char *)haystack + i;
      }
   }
   return NULL;
}

char *
Str_ToLower(char *s)
{
   for (char *p = s; *p != '\0'; p++) {
      // Changes only ASCII letters, whatever the locale, so the bytes of multibyte UTF-8
      // characters stay intact.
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
