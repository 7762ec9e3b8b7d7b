/*
 * strutil.cpp --
 *
 *    Routines on NUL-terminated byte strings: tokens, strict number
 *    parsing, capacities and sizes, prefix and suffix tests, delimited
 *    lists edited in place, and formatted appending.
 */

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "dynbuf.h"
#include "str.h"
#include "strutil.h"
#include "util.h"
#include "vm_assert.h"


// Splits, parses, formats and edits NUL-terminated strings. Functions that build text return a new
// heap string the caller frees, while the item getters return pointers into the caller's list and
// write NULs over its delimiters. The whole-string number parsers share one end-and-errno check,
// and the token getters feed them the copies cut by StrUtil_NextToken. That function skips leading
// delimiters, so it yields no empty tokens, whereas the list routines treat adjacent delimiters as
// an empty item. Formatted appending either grows a DynBuf in place or reallocates a string
// through its pointer.
char *
StrUtil_NextToken(uint32 *index, const char *str, const char *delimiters)
{
   while (str[*index] != '\0' && strchr(delimiters, str[*index]) != NULL) {
      (*index)++;
   }
   if (str[*index] == '\0') {
      return NULL;
   }
   size_t len = strcspn(str + *index, delimiters);
   char *token = Util_StrndupOrPanic(str + *index, len);
   *index += (uint32)len;
   return token;
}


// Parses a number at the front of a longer text and moves *str past it: "42abc" gives 42 and
// leaves "abc". Neither *out nor *str changes on failure.
Bool
StrUtil_ParseDecimalUint32(uint32 *out, const char **str)
{
   char *end;

   // strtoull sets errno only on error, so a stale ERANGE would otherwise reject a good number.
   errno = 0;
   unsigned long long v = strtoull(*str, &end, 10);
   if (end == *str || errno == ERANGE || v > MAX_UINT32) {
      return FALSE;
   }
   *out = (uint32)v;
   *str = end;
   return TRUE;
}


/* Whether strto* took the whole, non-empty string without a range error. */
static Bool
StrUtilWholeParse(const char *str, const char *end)
{
   return end != str && *end == '\0' && errno != ERANGE;
}


// Base 0 accepts decimal, 0x and leading-0 octal. Values from 2^31 to 2^32 - 1 also pass and wrap,
// so "0xFFFFFFFF" gives -1. *out is written even when the result is FALSE.
Bool
StrUtil_ParseInt32(int32 *out, const char *str)
{
   char *end;

   errno = 0;
   long long v = strtoll(str, &end, 0);
   *out = (int32)v;
   return StrUtilWholeParse(str, end) && v >= MIN_INT32 && v <= (long long)MAX_UINT32;
}


Bool
StrUtil_ParseUint32(uint32 *out, const char *str)
{
   char *end;

   errno = 0;
   unsigned long long v = strtoull(str, &end, 0);
   *out = (uint32)v;
   /* -1 and friends come back sign-extended to 64 bits. */
   return StrUtilWholeParse(str, end) &&
          (v <= MAX_UINT32 || ((int64)v < 0 && (int64)v >= (int64)MIN_INT32));
}


// On a range error *out holds the limit strtoll clamped to, so the result must be checked before
// it is used.
Bool
StrUtil_ParseInt64(int64 *out, const char *str)
{
   char *end;

   errno = 0;
   *out = strtoll(str, &end, 0);
   return StrUtilWholeParse(str, end);
}


// A minus sign is accepted, as strtoull negates modulo 2^64: "-1" gives the largest uint64.
Bool
StrUtil_ParseUint64(uint64 *out, const char *str)
{
   char *end;

   errno = 0;
   *out = strtoull(str, &end, 0);
   return StrUtilWholeParse(str, end);
}


// Takes a bare number only; a unit letter makes the parse fail. StrUtil_ParseCapacity handles
// units.
Bool
StrUtil_ParseSize(uint64 *out, const char *str)
{
   return StrUtil_ParseUint64(out, str);
}


// strtod follows the locale's decimal point and also accepts "inf" and "nan".
Bool
StrUtil_ParseDouble(double *out, const char *str)
{
   char *end;

   errno = 0;
   *out = strtod(str, &end);
   return StrUtilWholeParse(str, end);
}


/* The next token parsed as a whole-string number by 'parse'. */
template <typename T>
static Bool
StrUtilNextNumber(T *out, uint32 *index, const char *str, const char *delimiters,
                  Bool (*parse)(T *, const char *))
{
   // The index moves past the token even when parsing it fails, so a retry sees the next token.
   char *token = StrUtil_NextToken(index, str, delimiters);
   Bool ok = token != NULL && parse(out, token);
   free(token);
   return ok;
}


Bool
StrUtil_GetNextIntToken(int32 *out, uint32 *index, const char *str,
                        const char *delimiters)
{
   return StrUtilNextNumber(out, index, str, delimiters, StrUtil_ParseInt32);
}


Bool
StrUtil_GetNextUintToken(uint32 *out, uint32 *index, const char *str,
                         const char *delimiters)
{
   return StrUtilNextNumber(out, index, str, delimiters, StrUtil_ParseUint32);
}


Bool
StrUtil_GetNextInt64Token(int64 *out, uint32 *index, const char *str,
                          const char *delimiters)
{
   return StrUtilNextNumber(out, index, str, delimiters, StrUtil_ParseInt64);
}


// Reads a possibly fractional number, optional blanks and a unit letter in either case. K, M, G
// and T may be followed by B, while B and S stand alone. "1.5 KB" gives 1.5 * 1024 = 1536. Without
// a unit, the number is multiplied by defaultUnit, which is in bytes.
Bool
StrUtil_ParseCapacity(uint64 *bytes, const char *str, uint32 defaultUnit)
{
   char *end;

   errno = 0;
   double number = strtod(str, &end);
   if (errno == ERANGE) {
      return FALSE;
   }
   while (*end == ' ' || *end == '\t') {
      end++;
   }

   uint64 factor;
   if (*end == '\0') {
      factor = defaultUnit;
   } else {
      int shift = -1;
      switch (toupper((unsigned char)*end)) {
      case 'B': factor = 1; break;
      case 'S': factor = 512; break;
      case 'K': shift = 10; break;
      case 'M': shift = 20; break;
      case 'G': shift = 30; break;
      case 'T': shift = 40; break;
      default:
         return FALSE;
      }
      end++;
      if (shift >= 0) {
         factor = (uint64)1 << shift;
         if (toupper((unsigned char)*end) == 'B') {
            end++;
         }
      }
      if (*end != '\0') {
         return FALSE;
      }
   }

   /* Negative, not-a-number and too large capacities have no byte count. */
   double value = number * (double)factor;
   // The negated comparison is what catches not-a-number, since every ordered comparison with it
   // is false. The upper bound is 2^64, the first value that does not fit.
   if (!(value >= 0.0) || value >= 18446744073709551616.0) {
      return FALSE;
   }
   // From 2^63 up, the value is converted as its distance from 2^63 and the top bit is added back
   // as an integer; the subtraction is exact for doubles in this range.
   if (value >= 9223372036854775808.0) {
      *bytes = (uint64)(value - 9223372036854775808.0) + ((uint64)1 << 63);
   } else {
      *bytes = (uint64)value;
   }
   return TRUE;
}


// Rounds to the nearest 512-byte sector, halves upward: 255 bytes give 0, 256 give 1 and 768 give
// 2.
Bool
StrUtil_ParseCapacityInSectors(uint64 *sectors, const char *str,
                               uint32 defaultUnit)
{
   uint64 bytes;

   if (!StrUtil_ParseCapacity(&bytes, str, defaultUnit)) {
      return FALSE;
   }
   *sectors = bytes / 512 + ((bytes % 512) >= 256);
   return TRUE;
}


// Units are powers of 1024, with one decimal at most: 1536 gives "1.5 KB".
char *
StrUtil_FormatSize(uint64 size)
{
   const char *unitFormat;
   double value;
   uint32 decimals = 1;

   if (size < 1024) {
      unitFormat = size == 1 ? "%s byte" : "%s bytes";
      value = (double)size;
      decimals = 0;
   } else if (size < ((uint64)1 << 20)) {
      unitFormat = "%s KB";
      value = size / 1024.0;
   } else if (size < ((uint64)1 << 30)) {
      unitFormat = "%s MB";
      value = size / (double)((uint64)1 << 20);
   } else if (size < ((uint64)1 << 40)) {
      unitFormat = "%s GB";
      value = size / (double)((uint64)1 << 30);
   } else {
      unitFormat = "%s TB";
      value = size / (double)((uint64)1 << 40);
   }

   // Values within 0.01 of a whole number lose the decimal: 2048 gives "2 KB", and 1030, about
   // 1.006, gives "1 KB". 1048575 stays below the MB limit and prints as "1024 KB".
   double whole = floor(value + 0.5);
   if (fabs(value - whole) <= 0.01) {
      value = whole;
      decimals = 0;
   }

   char numberFormat[16];
   // Two stages: this builds "%.1f" or "%.0f", which formats the number that then replaces the %s
   // of the unit text.
   Str_Sprintf(numberFormat, sizeof numberFormat, "%%.%uf", decimals);
   char *number = Str_AsprintfOrPanic(NULL, numberFormat, value);
   char *result = Str_AsprintfOrPanic(NULL, unitFormat, number);
   free(number);
   return result;
}


// Comparing only the prefix's length also covers a shorter s, where the comparison stops at its
// NUL. An empty prefix matches everything.
Bool
StrUtil_StartsWith(const char *s, const char *prefix)
{
   return strncmp(s, prefix, strlen(prefix)) == 0;
}


Bool
StrUtil_CaselessStartsWith(const char *s, const char *prefix)
{
   return strncasecmp(s, prefix, strlen(prefix)) == 0;
}


Bool
StrUtil_EndsWith(const char *s, const char *suffix)
{
   size_t slen = strlen(s);
   size_t xlen = strlen(suffix);
   // The length test must come first, or the pointer would land before the start of s.
   return xlen <= slen && strcmp(s + slen - xlen, suffix) == 0;
}


Bool
StrUtil_CaselessEndsWith(const char *s, const char *suffix)
{
   size_t slen = strlen(s);
   size_t xlen = strlen(suffix);
   return xlen <= slen && strcasecmp(s + slen - xlen, suffix) == 0;
}


Bool
StrUtil_IsASCII(const char *s)
{
   for (; *s != '\0'; s++) {
      if ((unsigned char)*s >= 0x80) {
         return FALSE;
      }
   }
   return TRUE;
}


// The newline counts towards its line: the four bytes "ab\nc" give 3. The buffer needs no
// terminating NUL, and length 0 gives 0.
size_t
StrUtil_LongestLineLength(const char *buf, size_t bufLength)
{
   size_t longest = 0;
   size_t start = 0;

   while (start < bufLength) {
      const char *nl = (const char *)memchr(buf + start, '\n', bufLength - start);
      size_t end = nl != NULL ? (size_t)(nl - buf) + 1 : bufLength;
      longest = MAX(longest, end - start);
      start = end;
   }
   return longest;
}


static Bool
StrUtilHasListItem(const char *list, char delim, const char *item,
                   int (*ncmp)(const char *, const char *, size_t))
{
   if (list == NULL) {
      return FALSE;
   }
   size_t itemLen = strlen(item);
   for (;;) {
      const char *end = strchr(list, delim);
      size_t len = end != NULL ? (size_t)(end - list) : strlen(list);
      // Equal lengths are required, so "ab" does not match the item "abc". An empty item matches
      // an empty list string or two adjacent delimiters.
      if (len == itemLen && ncmp(list, item, len) == 0) {
         return TRUE;
      }
      if (end == NULL) {
         return FALSE;
      }
      list = end + 1;
   }
}


Bool
StrUtil_HasListItem(const char *list, char delim, const char *item)
{
   return StrUtilHasListItem(list, delim, item, strncmp);
}


// The Case variant is the one that ignores case; StrUtil_HasListItem compares exactly.
Bool
StrUtil_HasListItemCase(const char *list, char delim, const char *item)
{
   return StrUtilHasListItem(list, delim, item, strncasecmp);
}


// Cuts the first item off in place: "a,b" yields "a", then "b", after which *list is NULL and the
// next call returns NULL. *list moves forward, so the owner must keep the original pointer to free
// the block.
char *
StrUtil_GetNextItem(char **list, char delim)
{
   if (*list == NULL) {
      return NULL;
   }
   char *item = *list;
   char *end = strchr(item, delim);
   if (end != NULL) {
      *end = '\0';
      *list = end + 1;
   } else {
      *list = NULL;
   }
   return item;
}


// Takes items from the end. *list keeps pointing at the start until the only remaining item is
// returned, and then becomes NULL.
char *
StrUtil_GetLastItem(char **list, char delim)
{
   if (*list == NULL) {
      return NULL;
   }
   char *last = strrchr(*list, delim);
   if (last != NULL) {
      *last = '\0';
      return last + 1;
   }
   char *item = *list;
   *list = NULL;
   return item;
}


// Removes the first matching item only. Each item is terminated temporarily for the comparison and
// its delimiter put back, so the list must be writable even when nothing matches.
static void
StrUtilRemoveListItem(char *list, char delim, const char *item,
                      int (*cmp)(const char *, const char *))
{
   char *start = list;

   for (;;) {
      char *end = strchr(start, delim);
      if (end != NULL) {
         *end = '\0';
      }
      bool equal = cmp(start, item) == 0;
      if (end != NULL) {
         *end = delim;
      }
      if (equal) {
         if (end != NULL) {
            // Removing "b" from "a,b,c" slides "c" and its NUL over it, giving "a,c". The ranges
            // overlap, hence memmove.
            memmove(start, end + 1, strlen(end + 1) + 1);
         } else if (start > list) {
            // The last item has no delimiter after it, so the one before it goes instead.
            start[-1] = '\0';
         } else {
            list[0] = '\0';
         }
         return;
      }
      if (end == NULL) {
         return;
      }
      start = end + 1;
   }
}


void
StrUtil_RemoveListItem(char *list, char delim, const char *item)
{
   StrUtilRemoveListItem(list, delim, item, strcmp);
}


void
StrUtil_RemoveListItemCase(char *list, char delim, const char *item)
{
   StrUtilRemoveListItem(list, delim, item, strcasecmp);
}


// A NULL list yields the item alone, but an empty string counts as a list with one empty item, so
// the result starts with the delimiter.
char *
StrUtil_AppendListItem(const char *list, char delim, const char *item)
{
   if (list == NULL) {
      return Str_Asprintf(NULL, "%s", item);
   }
   return Str_Asprintf(NULL, "%s%c%s", list, delim, item);
}


char *
StrUtil_ReplaceAll(const char *orig, const char *what, const char *with)
{
   size_t whatLen = strlen(what);
   size_t withLen = strlen(with);
   size_t count = 0;

   // An empty pattern matches at every position without advancing, so the counting loop would not
   // end.
   VERIFY(whatLen > 0);
   for (const char *p = strstr(orig, what); p != NULL; p = strstr(p + whatLen, what)) {
      count++;
   }

   size_t origLen = strlen(orig);
   // Both passes skip whole matches, so the count agrees with the copy loop: replacing X by "yy"
   // in "aXbX" needs 4 - 2 + 4 = 6 bytes. Inserted text is not searched again.
   size_t len = origLen - count * whatLen + count * withLen;
   char *result = (char *)Util_MallocOrPanic(len + 1);
   char *o = result;
   const char *p = orig;
   for (const char *m = strstr(p, what); m != NULL; m = strstr(p, what)) {
      memcpy(o, p, m - p);
      o += m - p;
      memcpy(o, with, withLen);
      o += withLen;
      p = m + whatLen;
   }
   strcpy(o, p);
   return result;
}


char *
StrUtil_TrimWhitespace(const char *str)
{
   // The cast matters because isspace is undefined for negative char values. A string of
   // whitespace alone yields a new empty string.
   while (*str != '\0' && isspace((unsigned char)*str)) {
      str++;
   }
   size_t len = strlen(str);
   while (len > 0 && isspace((unsigned char)str[len - 1])) {
      len--;
   }
   return Util_StrndupOrPanic(str, len);
}


Bool
StrUtil_VDynBufPrintf(DynBuf *b, const char *fmt, va_list args)
{
   /* Enlarging always grows the block: only a small one is enlarged here. */
   if (b->allocated < 128 && !DynBuf_Enlarge(b, 128)) {
      return FALSE;
   }
   for (;;) {
      size_t avail = b->allocated - b->size;
      if (avail > 0) {
         va_list tmp;
         // Formatting consumes the argument list, so each attempt works on its own copy.
         va_copy(tmp, args);
         int n = Str_Vsnprintf((char *)b->data + b->size, avail, fmt, tmp);
         va_end(tmp);
         if (n >= 0) {
            // The size excludes the terminating NUL, so the next append overwrites it and the
            // texts join up.
            b->size += n;
            return TRUE;
         }
      }
      /* The text did not fit: grow the block itself, not only the size. */
      if (!DynBuf_Enlarge(b, MAX(b->size + 128, b->allocated + 1))) {
         return FALSE;
      }
   }
}


void
StrUtil_DynBufPrintf(DynBuf *b, const char *fmt, ...)
{
   va_list args;

   va_start(args, fmt);
   StrUtil_VDynBufPrintf(b, fmt, args);
   va_end(args);
}


void
StrUtil_DynBufPrintfOrPanic(DynBuf *b, const char *fmt, ...)
{
   va_list args;

   va_start(args, fmt);
   Bool ok = StrUtil_VDynBufPrintf(b, fmt, args);
   va_end(args);
   VERIFY(ok);
}


void
StrUtil_AppendAlloc(char **prefix, const char *suffix)
{
   size_t prefixLen = *prefix != NULL ? strlen(*prefix) : 0;
   size_t suffixLen = strlen(suffix);

   // With both lengths at most 2^63 - 2, their sum plus 1 is at most 2^64 - 3 and cannot wrap.
   VERIFY(prefixLen <= ((size_t)1 << 63) - 2 && suffixLen <= ((size_t)1 << 63) - 2);
   *prefix = (char *)Util_ReallocOrPanic(*prefix, prefixLen + suffixLen + 1);
   // The old block may have moved by now, so suffix must not point into *prefix. The extra byte
   // copies the NUL.
   memcpy(*prefix + prefixLen, suffix, suffixLen + 1);
}


void
StrUtil_AppendVFormat(char **prefix, const char *fmt, va_list args)
{
   // The text is complete before *prefix is reallocated, so the arguments may refer to the old
   // *prefix.
   char *text = Str_VasprintfOrPanic(NULL, fmt, args);
   StrUtil_AppendAlloc(prefix, text);
   free(text);
}


void
StrUtil_AppendFormat(char **prefix, const char *fmt, ...)
{
   va_list args;

   va_start(args, fmt);
   StrUtil_AppendVFormat(prefix, fmt, args);
   va_end(args);
}
