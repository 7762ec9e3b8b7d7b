/*
 * codesetUtf8Int.h --
 *
 *    Private UTF-8 helpers of the code-set and Unicode layers: decoding one
 *    character and the strict well-formedness check.
 */

#ifndef CODESET_UTF8_INT_H
#define CODESET_UTF8_INT_H

#include <stddef.h>
#include "vm_basic_types.h"

/*
 * Length (1-4) of the character at p, or 0 when it is malformed: a bad
 * lead byte, a missing or bad continuation byte, or an overlong form.
 * Surrogate values and values up to 0x13FFFF are not refused here.
 */
static inline int
CodeSetUtf8DecodeChar(const uint8 *p, const uint8 *end, uint32 *cp)
{
   if (p >= end) {
      return 0;
   }
   uint8 c = *p;
   int len;
   uint32 value;
   uint32 min;

   if (c < 0x80) {
      if (cp != NULL) {
         *cp = c;
      }
      return 1;
   } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2; value = c & 0x1F; min = 0x80;
   } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3; value = c & 0x0F; min = 0x800;
   } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4; value = c & 0x07; min = 0x10000;
   } else {
      return 0;
   }
   if (end - p < len) {
      return 0;
   }
   for (int i = 1; i < len; i++) {
      if ((p[i] & 0xC0) != 0x80) {
         return 0;
      }
      value = (value << 6) | (p[i] & 0x3F);
   }
   if (value < min) {
      return 0;
   }
   if (cp != NULL) {
      *cp = value;
   }
   return len;
}

/*
 * Length of the well-formed character at p (no surrogates, nothing above
 * U+10FFFF), or 0.
 */
static inline int
CodeSetUtf8StrictLength(const uint8 *p, const uint8 *end)
{
   uint32 cp;
   int len = CodeSetUtf8DecodeChar(p, end, &cp);

   if (len == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return 0;
   }
   return len;
}

/*
 * Number of bytes, 1 to 3, that a substituting decoder replaces by one
 * U+FFFD at an ill-formed position: the longest prefix of a well-formed
 * sequence, or one byte.
 */
static inline int
CodeSetUtf8InvalidLength(const uint8 *p, const uint8 *end)
{
   uint8 c = *p;
   int need;
   uint8 lo = 0x80, hi = 0xBF;

   if (c >= 0xC2 && c <= 0xDF) {
      need = 2;
   } else if (c >= 0xE0 && c <= 0xEF) {
      need = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
   } else if (c >= 0xF0 && c <= 0xF4) {
      need = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
   } else {
      return 1;
   }
   int n = 1;
   while (n < need && p + n < end) {
      uint8 b = p[n];
      if (n == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) {
         break;
      }
      n++;
   }
   return n;
}

/* TRUE when the buffer is well-formed UTF-8 (a zero byte is a character). */
static inline Bool
CodeSetUtf8IsValidBuffer(const char *buf, size_t len)
{
   const uint8 *p = (const uint8 *)buf;
   const uint8 *end = p + len;

   while (p < end) {
      if (*p < 0x80) {
         p++;
         continue;
      }
      int n = CodeSetUtf8StrictLength(p, end);
      if (n == 0) {
         return FALSE;
      }
      p += n;
   }
   return TRUE;
}

/* Appends the UTF-8 form of cp (at most 0x10FFFF) to out; returns its
 * length. */
static inline int
CodeSetUtf8Encode(uint32 cp, uint8 *out)
{
   if (cp < 0x80) {
      out[0] = (uint8)cp;
      return 1;
   } else if (cp < 0x800) {
      out[0] = (uint8)(0xC0 | (cp >> 6));
      out[1] = (uint8)(0x80 | (cp & 0x3F));
      return 2;
   } else if (cp < 0x10000) {
      out[0] = (uint8)(0xE0 | (cp >> 12));
      out[1] = (uint8)(0x80 | ((cp >> 6) & 0x3F));
      out[2] = (uint8)(0x80 | (cp & 0x3F));
      return 3;
   }
   out[0] = (uint8)(0xF0 | (cp >> 18));
   out[1] = (uint8)(0x80 | ((cp >> 12) & 0x3F));
   out[2] = (uint8)(0x80 | ((cp >> 6) & 0x3F));
   out[3] = (uint8)(0x80 | (cp & 0x3F));
   return 4;
}

#endif /* CODESET_UTF8_INT_H */
