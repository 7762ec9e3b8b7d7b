/*
 * utf.cpp --
 *
 *    UTF-8 decoding, counting, conversion to and from code-point arrays,
 *    and validation by a byte-class automaton.
 */

#include <string.h>

#include "cpuFeatures.h"
#include "utf.h"
#include "utfInt.h"
#include "util.h"

// Decodes UTF-8 one character at a time and, separately, validates whole buffers. Counting, offset
// lookup and conversion to UTF-32 all step through the text with UTF8_DecodeChar, which returns
// the byte length, or 0 both at the end and on malformed input. The validators do not use it: they
// run a table automaton, or for longer input a vector routine picked once from the CPU features.
// Arrays and strings produced by the conversions belong to the caller.
int
UTF8_DecodeChar(const char *p, const char *end, uint32 *codePoint)
{
   const uint8 *s = (const uint8 *)p;
   uint8 c;
   int len;
   uint32 value;
   uint32 min;

   if (p >= end) {
      return 0;
   }
   c = s[0];
   if (c < 0x80) {
      len = 1;
      value = c;
      min = 0;
   } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      value = c & 0x1F;
      min = 0x80;
   } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      value = c & 0x0F;
      min = 0x800;
   } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      value = c & 0x07;
      min = 0x10000;
   } else {
      // Stray continuation bytes, C0 and C1 (which could only begin overlong forms) and bytes from
      // F5 up cannot start a character.
      return 0;
   }
   if (end - p < len) {
      return 0;
   }
   for (int i = 1; i < len; i++) {
      if ((s[i] & 0xC0) != 0x80) {
         return 0;
      }
      // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
      value = (value << 6) | (s[i] & 0x3F);
   }
   // Refuses overlong forms: E0 80 AF would give 0x2F, which is below the three-byte minimum of
   // 0x800.
   if (value < min) {
      return 0;
   }
   if (codePoint != NULL) {
      *codePoint = value;
   }
   return len;
}

int64
UTF8_CodePointCount(const char *s)
{
   const char *end = s + strlen(s);
   int64 count = 0;

   while (s < end) {
      int len = UTF8_DecodeChar(s, end, NULL);
      if (len == 0) {
         return -1;
      }
      s += len;
      count++;
   }
   return count;
}

// Returns the byte offset of code point n, so n = 2 in "aéb" gives 3. An n equal to the count
// gives the string length; a larger or negative one gives -1.
int64
UTF8_CodePointOffset(const char *s, int64 n)
{
   const char *end;
   const char *p = s;

   if (n == 0) {
      return 0;
   }
   if (n < 0) {
      return -1;
   }
   end = s + strlen(s);
   while (n > 0) {
      int len = UTF8_DecodeChar(p, end, NULL);
      if (len == 0) {
         return -1; /* malformed, or the string ended first */
      }
      p += len;
      n--;
   }
   return p - s;
}

Bool
UTF8_ToUTF32(const char *s, uint32 **codePoints)
{
   int64 count;
   const char *end;
   uint32 *out;

   if (s == NULL) {
      *codePoints = NULL;
      return TRUE;
   }
   count = UTF8_CodePointCount(s);
   if (count < 0) {
      *codePoints = NULL;
      return FALSE;
   }
   out = (uint32 *)Util_MallocOrPanic(((size_t)count + 1) * sizeof *out);
   end = s + strlen(s);
   for (int64 i = 0; i < count; i++) {
      // This pass cannot meet a zero length, because the count above already decoded the same
      // bytes successfully.
      s += UTF8_DecodeChar(s, end, &out[i]);
   }
   out[count] = 0;
   *codePoints = out;
   return TRUE;
}

Bool
UTF32_ToUTF8(const uint32 *codePoints, char **s)
{
   size_t count = 0;
   uint8 *out;
   uint8 *p;

   if (codePoints == NULL) {
      *s = NULL;
      return TRUE;
   }
   while (codePoints[count] != 0) {
      count++;
   }
   // Four bytes per code point is the worst case, plus the NUL, so the writes below need no room
   // checks.
   out = (uint8 *)Util_MallocOrPanic(4 * count + 1);
   p = out;
   for (size_t i = 0; i < count; i++) {
      uint32 c = codePoints[i];

      if (c < 0x80) {
         *p++ = (uint8)c;
      } else if (c < 0x800) {
         *p++ = (uint8)(0xC0 | (c >> 6));
         *p++ = (uint8)(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
         *p++ = (uint8)(0xE0 | (c >> 12));
         *p++ = (uint8)(0x80 | ((c >> 6) & 0x3F));
         *p++ = (uint8)(0x80 | (c & 0x3F));
      } else if (c <= 0x10FFFF) {
         *p++ = (uint8)(0xF0 | (c >> 18));
         *p++ = (uint8)(0x80 | ((c >> 12) & 0x3F));
         *p++ = (uint8)(0x80 | ((c >> 6) & 0x3F));
         *p++ = (uint8)(0x80 | (c & 0x3F));
      } else {
         free(out);
         *s = NULL;
         return FALSE;
      }
   }
   *p = '\0';
   *s = (char *)out;
   return TRUE;
}

/*
 * The validating automaton: the class of each byte, then the next state
 * for each (state, class) pair at 256 + 16 * state + class. State 0
 * accepts; state 1 rejects for ever.
 */
enum { UTF8_ACCEPT = 0, UTF8_REJECT = 1 };

// Continuation bytes fall into three classes, 80-8F, 90-9F and A0-BF, because E0, ED, F0 and F4
// each restrict the byte that follows. E0 and ED must be tested before the general test below F0.
static constexpr uint8
UtfByteClass(unsigned b)
{
   return b < 0x80                             ? 0
          : b < 0x90                           ? 1
          : b < 0xA0                           ? 9
          : b < 0xC0                           ? 7
          : b < 0xC2                           ? 8
          : b < 0xE0                           ? 2
          : b == 0xE0                          ? 10
          : b == 0xED                          ? 4
          : b < 0xF0                           ? 3
          : b == 0xF0                          ? 11
          : b < 0xF4                           ? 6
          : b == 0xF4                          ? 5
                                               : 8;
}

struct UtfDfa {
   uint8 table[256 + 16 * 9];

   constexpr UtfDfa() : table()
   {
      struct Edge {
         uint8 from, cls, to;
      };
      // States 2, 3 and 7 await one, two and three continuation bytes. States 4, 5, 6 and 8 follow
      // E0, ED, F0 and F4, and narrow the second byte to keep out overlong forms, surrogates and
      // values above U+10FFFF.
      constexpr Edge edges[] = {
         {0, 0, 0},  {0, 2, 2},  {0, 3, 3},  {0, 4, 5}, {0, 5, 8},
         {0, 6, 7},  {0, 10, 4}, {0, 11, 6}, {2, 1, 0}, {2, 7, 0},
         {2, 9, 0},  {3, 1, 2},  {3, 7, 2},  {3, 9, 2}, {4, 7, 2},
         {5, 1, 2},  {5, 9, 2},  {6, 7, 3},  {6, 9, 3}, {7, 1, 3},
         {7, 7, 3},  {7, 9, 3},  {8, 1, 3},
      };
      for (unsigned b = 0; b < 256; b++) {
         table[b] = UtfByteClass(b);
      }
      // Every transition starts as a reject, so any pair missing from the edges is refused.
      for (unsigned i = 256; i < sizeof table; i++) {
         table[i] = UTF8_REJECT;
      }
      for (const Edge &e : edges) {
         table[256 + 16 * e.from + e.cls] = e.to;
      }
   }
};

static constexpr UtfDfa utfDfa;

// Needs eight readable bytes; memcpy lets p be unaligned. In the zero test, subtracting 1 turns a
// 00 byte into FF, whose top bit survives the mask.
static inline bool
UtfAllAscii(const uint8 *p, bool noNul)
{
   uint64 w;

   memcpy(&w, p, sizeof w);
   if (w & 0x8080808080808080ULL) {
      return false;
   }
   /* Any zero byte? */
   return !noNul || ((w - 0x0101010101010101ULL) & ~w & 0x8080808080808080ULL) == 0;
}

Bool
UtfValidateScalar(const uint8 *p, size_t len, Bool noNul)
{
   const uint8 *end = p + len;
   unsigned state = UTF8_ACCEPT;

   while (p < end) {
      /* Between characters, runs of ASCII go eight bytes at a time. */
      if (state == UTF8_ACCEPT) {
         while (end - p >= 8 && UtfAllAscii(p, noNul)) {
            p += 8;
         }
         if (p == end) {
            break;
         }
      }
      uint8 b = *p++;
      if (noNul && b == 0) {
         return FALSE;
      }
      // For C3 A9, class 2 in state 0 reads entry 258 and gives state 2; class 7 then reads entry
      // 295 and returns to state 0.
      state = utfDfa.table[256 + 16 * state + utfDfa.table[b]];
      if (state == UTF8_REJECT) {
         return FALSE;
      }
   }
   // Input cut off inside a character ends in another state and fails; empty input passes.
   return state == UTF8_ACCEPT;
}

UtfValidateFn
UtfBestValidator(void)
{
   uint32 features = CpuFeaturesGet();

   if (features & CPU_FEATURE_AVX2) {
      return UtfValidateAvx2;
   }
   if (features & CPU_FEATURE_SSE41) {
      return UtfValidateSse41;
   }
   return UtfValidateScalar;
}

/*
 * Short input goes through the automaton, which needs no set-up; longer
 * input through the fastest vector form.
 */
static inline Bool
UtfValidate(const uint8 *p, size_t len, bool noNul)
{
   if (len >= 32) {
      // Initialised on the first long input only, so the CPU features are queried once, even with
      // several threads.
      static const UtfValidateFn best = UtfBestValidator();
      return best(p, len, noNul);
   }
   return UtfValidateScalar(p, len, noNul);
}

Bool
UTF8_IsValid(const char *s)
{
   return UtfValidate((const uint8 *)s, strlen(s), false);
}

// Zero bytes inside the buffer count as valid characters here; UTF8_IsValidBufferNoNul refuses
// them.
Bool
UTF8_IsValidBuffer(const char *buf, size_t len)
{
   return UtfValidate((const uint8 *)buf, len, false);
}

Bool
UTF8_IsValidBufferNoNul(const char *buf, size_t len)
{
   return UtfValidate((const uint8 *)buf, len, true);
}
