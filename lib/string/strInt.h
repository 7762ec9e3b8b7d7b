/*
 * strInt.h --
 *
 *    Helpers shared by the bounded string operations and the printf engine.
 */

#ifndef STR_INT_H
#define STR_INT_H

#include "vm_basic_types.h"

/*
 * Length to keep of the first n bytes of s so that no partial UTF-8
 * character is left at the end: the last character is kept when its lead
 * byte announces exactly the bytes that follow it, and dropped whole
 * otherwise.
 */
static inline size_t
StrUtf8CutLength(const char *s, size_t n)
{
   size_t j;
   size_t k;

   if (n == 0) {
      return 0;
   }
   j = n - 1;
   while (j > 0 && ((uint8)s[j] & 0xC0) == 0x80) {
      j--;
   }
   if ((uint8)s[j] < 0x80) {
      return n;
   }
   k = n - j;
   if (((int)(int8)s[j] >> ((unsigned)(7 - k) & 31)) == -2) {
      return n;
   }
   return j;
}

#endif /* STR_INT_H */
