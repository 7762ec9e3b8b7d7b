/*
 * unicodeSimpleOperations.cpp --
 *
 *    Operations on UTF-8 strings that count in code points: length,
 *    search, substrings, comparison with optional case folding,
 *    replacement, joining, formatting and unescaping.
 */

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "str.h"
#include "unicode.h"
#include "unicodeInt.h"
#include "util.h"
#include "vm_assert.h"
#include "utf.h"


/*
 * Code points of a UTF-8 string; panics with the operation's name when the
 * string is malformed.
 */
static std::vector<uint32>
UnicodeDecode(const char *str, const char *opName)
{
   uint32 *array;

   if (!UTF8_ToUTF32(str, &array)) {
      Panic("%s: invalid UTF8 string @ %p\n", opName, str);
   }
   size_t n = 0;
   while (array[n] != 0) {
      n++;
   }
   std::vector<uint32> cps(array, array + n);
   free(array);
   return cps;
}


char *
Unicode_Duplicate(const char *str)
{
   return str == NULL ? NULL : Util_StrdupOrPanic(str);
}


size_t
Unicode_LengthInBytes(const char *str)
{
   return strlen(str);
}


int64
Unicode_LengthInCodePoints(const char *str)
{
   return UTF8_CodePointCount(str);
}


/*
 * The common part of the two searches: the decoded strings with their
 * ranges checked and negative lengths resolved.
 */
struct UnicodeSearch {
   std::vector<uint32> str;
   std::vector<uint32> find;
   int64 start, length, findStart, findLength;

   UnicodeSearch(const char *s, int64 sStart, int64 sLength, const char *f,
                 int64 fStart, int64 fLength, const char *opName)
      : str(UnicodeDecode(s, opName)), find(UnicodeDecode(f, opName)),
        start(sStart), length(sLength), findStart(fStart), findLength(fLength)
   {
      int64 n = (int64)str.size();
      int64 fn = (int64)find.size();
      if (length < 0) {
         length = n - start;
      }
      if (findLength < 0) {
         findLength = fn - findStart;
      }
      VERIFY(start >= 0 && start <= n && length <= n - start);
      VERIFY(findStart >= 0 && findStart <= fn && findLength <= fn - findStart);
   }

   bool MatchesAt(int64 pos) const {
      return memcmp(&str[pos], &find[findStart],
                    findLength * sizeof(uint32)) == 0;
   }
};


int64
Unicode_FindSubstrInRange(const char *str, int64 strStart, int64 strLength,
                          const char *strToFind, int64 strToFindStart,
                          int64 strToFindLength)
{
   UnicodeSearch s(str, strStart, strLength, strToFind, strToFindStart,
                   strToFindLength, "Unicode_FindSubstrInRange");

   if (s.length < s.findLength) {
      return -1;
   }
   if (s.findLength == 0) {
      return s.start;
   }
   for (int64 pos = s.start; pos <= s.start + s.length - s.findLength; pos++) {
      if (s.MatchesAt(pos)) {
         return pos;
      }
   }
   return -1;
}


int64
Unicode_FindLastSubstrInRange(const char *str, int64 strStart, int64 strLength,
                              const char *strToFind, int64 strToFindStart,
                              int64 strToFindLength)
{
   UnicodeSearch s(str, strStart, strLength, strToFind, strToFindStart,
                   strToFindLength, "Unicode_FindLastSubstrInRange");

   if (s.length < s.findLength) {
      return -1;
   }
   if (s.findLength == 0) {
      return s.start;
   }
   for (int64 pos = s.start + s.length - s.findLength; pos >= s.start; pos--) {
      if (s.MatchesAt(pos)) {
         return pos;
      }
   }
   return -1;
}


char *
Unicode_Substr(const char *str, int64 start, int64 length)
{
   std::vector<uint32> cps = UnicodeDecode(str, "Unicode_Substr");
   int64 n = (int64)cps.size();

   if (start < 0 || start > n) {
      start = n;
   }
   int64 end = length < 0 || length > n - start ? n : start + length;

   std::vector<uint32> piece(cps.begin() + start, cps.begin() + end);
   piece.push_back(0);
   char *out;
   return UTF32_ToUTF8(piece.data(), &out) ? out : NULL;
}


utf16_t
UnicodeFoldCase(utf16_t codeUnit)
{
   const utf16_t *page = UnicodeFoldPages[codeUnit >> 8];
   return page == NULL ? codeUnit : page[codeUnit & 0xFF];
}


/* The value that decides a comparison at position i of a UTF-16 string:
 * the unit, or the code point of a surrogate pair starting there. */
static uint32
UnicodeCompareValue(const utf16_t *s, size_t i, utf16_t unit)
{
   if (unit >= 0xD800 && unit <= 0xDBFF && s[i + 1] >= 0xDC00 &&
       s[i + 1] <= 0xDFFF) {
      return ((uint32)unit << 10) + s[i + 1] - 0x35FDC00;
   }
   return unit;
}


int
Unicode_CompareRange(const char *str1, int64 str1Start, int64 str1Length,
                     const char *str2, int64 str2Start, int64 str2Length,
                     Bool ignoreCase)
{
   char *cut1 = NULL;
   char *cut2 = NULL;
   char *u1 = NULL;
   char *u2 = NULL;
   int result = -1;

   if (str1Start != 0 || str1Length != -1) {
      cut1 = Unicode_Substr(str1, str1Start, str1Length);
      if (cut1 == NULL) {
         goto out;
      }
      str1 = cut1;
   }
   if (str2Start != 0 || str2Length != -1) {
      cut2 = Unicode_Substr(str2, str2Start, str2Length);
      if (cut2 == NULL) {
         goto out;
      }
      str2 = cut2;
   }
   u1 = Unicode_GetAllocBytes(str1, STRING_ENCODING_UTF16_LE);
   u2 = Unicode_GetAllocBytes(str2, STRING_ENCODING_UTF16_LE);
   if (u1 == NULL || u2 == NULL) {
      goto out;
   }

   {
      const utf16_t *a = (const utf16_t *)u1;
      const utf16_t *b = (const utf16_t *)u2;
      for (size_t i = 0;; i++) {
         utf16_t ua = ignoreCase ? UnicodeFoldCase(a[i]) : a[i];
         utf16_t ub = ignoreCase ? UnicodeFoldCase(b[i]) : b[i];
         if (ua == ub) {
            if (ua == 0) {
               result = 0;
               break;
            }
            continue;
         }
         uint32 va = UnicodeCompareValue(a, i, ua);
         uint32 vb = UnicodeCompareValue(b, i, ub);
         if (va < vb) {
            result = -1;
         } else if (va > vb) {
            result = 1;
         } else {
            NOT_REACHED();
         }
         break;
      }
   }

out:
   free(cut1);
   free(cut2);
   free(u1);
   free(u2);
   return result;
}


char *
Unicode_ReplaceRange(const char *dest, int64 destStart, int64 destLength,
                     const char *src, int64 srcStart, int64 srcLength)
{
   char *head;
   char *tail;

   VERIFY(destLength >= 0);
   if (destStart == -1) {
      head = Unicode_Duplicate(dest);
      tail = Util_StrdupOrPanic("");
   } else {
      head = Unicode_Substr(dest, 0, destStart);
      tail = Unicode_Substr(dest, destStart + destLength, -1);
   }
   char *middle = Unicode_Substr(src, srcStart, srcLength);
   char *result = Unicode_Join(head, middle, tail, (const char *)NULL);

   free(head);
   free(middle);
   free(tail);
   return result;
}


char *
Unicode_Join(const char *first, ...)
{
   if (first == NULL) {
      return NULL;
   }

   va_list args;
   char *result = Unicode_Duplicate(first);

   va_start(args, first);
   for (const char *next = va_arg(args, const char *); next != NULL;
        next = va_arg(args, const char *)) {
      char *joined = Unicode_Format("%s%s", result, next);
      free(result);
      result = joined;
      if (result == NULL) {
         break;
      }
   }
   va_end(args);
   return result;
}


char *
Unicode_Format(const char *fmt, ...)
{
   va_list args;

   va_start(args, fmt);
   char *result = Str_Vasprintf(NULL, fmt, args);
   va_end(args);
   return result;
}


static uint32
UnicodeHexDigit(char c)
{
   if (c >= '0' && c <= '9') {
      return c - '0';
   } else if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
   } else if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
   }
   NOT_IMPLEMENTED();
}


char *
Unicode_Unescape(const char *ascii, Bool unescape)
{
   if (!unescape) {
      return Util_StrdupOrPanic(ascii);
   }

   size_t len = strlen(ascii);
   utf16_t *units = (utf16_t *)Util_MallocOrPanic(2 * len + 2);
   size_t n = 0;

   for (size_t i = 0; i < len; i++) {
      uint8 c = ascii[i];
      VERIFY(c < 0x80);
      if (c != '\\') {
         units[n++] = c;
         continue;
      }
      if (i + 1 == len) {
         break;                       // a trailing backslash is dropped
      }
      uint8 next = ascii[i + 1];
      VERIFY(next < 0x80);
      int digits = next == 'u' ? 4 : next == 'U' ? 8 : 0;
      if (digits == 0) {
         units[n++] = next;
         i++;
         continue;
      }
      uint32 cp = 0;
      for (int d = 0; d < digits; d++) {
         char h = ascii[i + 2 + d];  // the terminator is not a digit
         VERIFY((uint8)h < 0x80);
         cp = (cp << 4) | UnicodeHexDigit(h);
      }
      VERIFY(cp <= 0x10FFFF);
      if (cp > 0xFFFF) {
         units[n++] = (utf16_t)((cp >> 10) + 0xD7C0);
         units[n++] = (utf16_t)((cp & 0x3FF) | 0xDC00);
      } else {
         units[n++] = (utf16_t)cp;
      }
      i += 1 + digits;
   }
   units[n] = 0;

   char *result = Unicode_AllocWithLength(units, 2 * n, STRING_ENCODING_UTF16_LE);
   free(units);
   return result;
}


size_t
Unicode_UTF16Strlen(const utf16_t *utf16)
{
   size_t n = 0;
   while (utf16[n] != 0) {
      n++;
   }
   return n;
}


utf16_t *
Unicode_UTF16Strdup(const utf16_t *utf16)
{
   if (utf16 == NULL) {
      return NULL;
   }
   size_t size = (Unicode_UTF16Strlen(utf16) + 1) * sizeof *utf16;
   utf16_t *copy = (utf16_t *)Util_MallocOrPanic(size);
   memcpy(copy, utf16, size);
   return copy;
}
