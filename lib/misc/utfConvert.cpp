/*
 * utfConvert.cpp --
 *
 *    Conversions between UTF-8, UTF-16 and UTF-32 code-unit buffers. Each
 *    loop decodes one character from its source, decides what an illegal
 *    value becomes, checks that the whole character fits and only then
 *    writes it.
 */

#include <emmintrin.h>
#include <string.h>

#include "utf.h"
#include "utfConvert.h"
#include "utfInt.h"

static const uint32 UTF_REPLACEMENT = 0xFFFD;
static const uint32 UTF_MAX_LEGAL = 0x10FFFF;
static const uint32 UTF_SUR_HIGH_START = 0xD800;
static const uint32 UTF_SUR_HIGH_END = 0xDBFF;
static const uint32 UTF_SUR_LOW_START = 0xDC00;
static const uint32 UTF_SUR_LOW_END = 0xDFFF;

/* Trailing bytes announced by each first byte of a UTF-8 sequence. */
struct UtfTrailingTable {
   uint8 count[256];

   constexpr UtfTrailingTable() : count()
   {
      for (unsigned b = 0; b < 256; b++) {
         count[b] = b < 0xC0 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3
                  : b < 0xFC ? 4 : 5;
      }
   }
};

static constexpr UtfTrailingTable utf8Trailing;

/* Subtracted after accumulating a sequence of 1 to 6 bytes. */
static const uint32 utf8Offsets[6] = {
   0x00000000, 0x00003080, 0x000E2080, 0x03C82080, 0xFA082080, 0x82082080,
};

/* First-byte marks of UTF-8 sequences of 1 to 4 bytes. */
static const uint8 utf8FirstMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};

static inline Bool
UtfIsSurrogate(uint32 c)
{
   return c >= UTF_SUR_HIGH_START && c <= UTF_SUR_LOW_END;
}

/* Legality of the length-byte sequence at source (the range is known). */
static Bool
UtfIsLegalUtf8(const uint8 *source, int length)
{
   uint8 first = source[0];

   if (length > 4) {
      return FALSE;
   }
   for (int i = 2; i < length; i++) {
      if (source[i] < 0x80 || source[i] > 0xBF) {
         return FALSE;
      }
   }
   if (length >= 2) {
      uint8 second = source[1];
      uint8 lo = 0x80;
      uint8 hi = 0xBF;

      switch (first) {
      case 0xE0: lo = 0xA0; break;
      case 0xED: hi = 0x9F; break;
      case 0xF0: lo = 0x90; break;
      case 0xF4: hi = 0x8F; break;
      default: break;
      }
      if (second < lo || second > hi) {
         return FALSE;
      }
   }
   if (first >= 0x80 && first < 0xC2) {
      return FALSE;
   }
   return first <= 0xF4;
}

Bool
UtfConvert_IsLegalUtf8Sequence(const uint8 *source, const uint8 *sourceEnd)
{
   int length = utf8Trailing.count[*source] + 1;

   if (length > sourceEnd - source) {
      return FALSE;
   }
   return UtfIsLegalUtf8(source, length);
}

/*
 * Writers of one value. Each answers FALSE, writing nothing, when the value
 * does not fit whole.
 */
static inline Bool
UtfPut(uint8 **target, uint8 *targetEnd, uint32 c)
{
   int n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
   uint8 *t = *target;

   if (n > targetEnd - t) {
      return FALSE;
   }
   switch (n) {
   case 4: t[3] = (uint8)((c & 0x3F) | 0x80); c >>= 6; [[fallthrough]];
   case 3: t[2] = (uint8)((c & 0x3F) | 0x80); c >>= 6; [[fallthrough]];
   case 2: t[1] = (uint8)((c & 0x3F) | 0x80); c >>= 6; [[fallthrough]];
   default: t[0] = (uint8)(c | utf8FirstMark[n]);
   }
   *target = t + n;
   return TRUE;
}

static inline Bool
UtfPut(uint16 **target, uint16 *targetEnd, uint32 c)
{
   uint16 *t = *target;

   if (c <= 0xFFFF) {
      if (t >= targetEnd) {
         return FALSE;
      }
      *t++ = (uint16)c;
   } else {
      if (targetEnd - t < 2) {
         return FALSE;
      }
      c -= 0x10000;
      *t++ = (uint16)(UTF_SUR_HIGH_START + (c >> 10));
      *t++ = (uint16)(UTF_SUR_LOW_START + (c & 0x3FF));
   }
   *target = t;
   return TRUE;
}

static inline Bool
UtfPut(uint32 **target, uint32 *targetEnd, uint32 c)
{
   if (*target >= targetEnd) {
      return FALSE;
   }
   *(*target)++ = c;
   return TRUE;
}

/*
 * Widens 16 ASCII bytes to code units (SSE2, which every x86-64 processor
 * has).
 */
static inline void
UtfWidenAscii16(const uint8 *src, uint16 *dst)
{
   __m128i v = _mm_loadu_si128((const __m128i *)src);
   __m128i zero = _mm_setzero_si128();
   _mm_storeu_si128((__m128i *)dst, _mm_unpacklo_epi8(v, zero));
   _mm_storeu_si128((__m128i *)(dst + 8), _mm_unpackhi_epi8(v, zero));
}

static inline void
UtfWidenAscii16(const uint8 *src, uint32 *dst)
{
   __m128i v = _mm_loadu_si128((const __m128i *)src);
   __m128i zero = _mm_setzero_si128();
   __m128i lo = _mm_unpacklo_epi8(v, zero);
   __m128i hi = _mm_unpackhi_epi8(v, zero);
   _mm_storeu_si128((__m128i *)dst, _mm_unpacklo_epi16(lo, zero));
   _mm_storeu_si128((__m128i *)(dst + 4), _mm_unpackhi_epi16(lo, zero));
   _mm_storeu_si128((__m128i *)(dst + 8), _mm_unpacklo_epi16(hi, zero));
   _mm_storeu_si128((__m128i *)(dst + 12), _mm_unpackhi_epi16(hi, zero));
}

/*
 * Decodes UTF-8 already known to be well formed and to end with a whole
 * character, into a target with room for one unit per byte (no character
 * takes more units than bytes). Runs of 16 ASCII bytes are widened at once.
 */
template <typename Unit>
static Unit *
UtfDecodeValid(const uint8 *p, const uint8 *end, Unit *target)
{
   while (p < end) {
      if (end - p >= 16 && _mm_movemask_epi8(_mm_loadu_si128((const __m128i *)p)) == 0) {
         UtfWidenAscii16(p, target);
         p += 16;
         target += 16;
         continue;
      }
      uint32 c = *p;
      if (c < 0x80) {
         p++;
      } else if (c < 0xE0) {
         c = ((c & 0x1F) << 6) | (p[1] & 0x3F);
         p += 2;
      } else if (c < 0xF0) {
         c = ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
         p += 3;
      } else {
         c = ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) |
             (p[3] & 0x3F);
         p += 4;
      }
      if (sizeof(Unit) == sizeof(uint16) && c > 0xFFFF) {
         c -= 0x10000;
         *target++ = (Unit)(UTF_SUR_HIGH_START + (c >> 10));
         *target++ = (Unit)(UTF_SUR_LOW_START + (c & 0x3FF));
      } else {
         *target++ = (Unit)c;
      }
   }
   return target;
}

/* Bytes checked and decoded per step of the fast path. */
#define UTF_VALID_CHUNK 4096

/*
 * The fast path of the UTF-8 conversions: chunks that the (vector)
 * validator finds well formed, cut at a character boundary, are decoded
 * without further checks while the target has room for them. Well-formed
 * input converts the same in both modes, so only the rest, from the first
 * chunk that is not well formed or does not fit, needs the checking loop.
 */
template <typename Unit>
static void
UtfFrom8Valid(const uint8 **sourceStart, const uint8 *sourceEnd, Unit **targetStart,
              Unit *targetEnd)
{
   const uint8 *source = *sourceStart;
   Unit *target = *targetStart;

   while (sourceEnd - source >= 64) {
      size_t left = (size_t)(sourceEnd - source);
      size_t chunk = left < UTF_VALID_CHUNK ? left : UTF_VALID_CHUNK;
      /* A character that the cut splits goes to the next chunk. */
      for (int k = 0; k < 3 && source + chunk < sourceEnd &&
                      (source[chunk] & 0xC0) == 0x80; k++) {
         chunk--;
      }
      if ((size_t)(targetEnd - target) < chunk ||
          !UTF8_IsValidBuffer((const char *)source, chunk)) {
         break;
      }
      target = UtfDecodeValid(source, source + chunk, target);
      source += chunk;
   }
   *sourceStart = source;
   *targetStart = target;
}

/*
 * UTF-8 to UTF-16 or UTF-32. Unit is the target's code unit; the two differ
 * only in what a decoded value above U+10FFFF becomes.
 */
template <bool fast, typename Unit>
static UtfConvertResult
UtfFrom8(const uint8 **sourceStart, const uint8 *sourceEnd, Unit **targetStart,
         Unit *targetEnd, UtfConvertFlags flags)
{
   UtfConvertResult result = UTFCONV_OK;
   Bool illegal = FALSE;

   if (fast) {
      UtfFrom8Valid(sourceStart, sourceEnd, targetStart, targetEnd);
   }
   const uint8 *source = *sourceStart;
   Unit *target = *targetStart;

   while (source < sourceEnd) {
      /* Runs of ASCII need no decoding. */
      if (*source < 0x80) {
         if (target >= targetEnd) {
            result = UTFCONV_TARGET_EXHAUSTED;
            break;
         }
         *target++ = *source++;
         continue;
      }

      int trailing = utf8Trailing.count[*source];
      if (trailing >= sourceEnd - source) {
         result = UTFCONV_SOURCE_EXHAUSTED;
         break;
      }
      if (!UtfIsLegalUtf8(source, trailing + 1)) {
         result = UTFCONV_SOURCE_ILLEGAL;
         break;
      }

      uint32 c = 0;
      const uint8 *start = source;
      for (int i = 0; i <= trailing; i++) {
         c = (c << 6) + *source++;
      }
      c -= utf8Offsets[trailing];

      if (UtfIsSurrogate(c)) {
         if (flags == UTFCONV_STRICT) {
            source = start;
            result = UTFCONV_SOURCE_ILLEGAL;
            break;
         }
         c = UTF_REPLACEMENT;
      } else if (c > UTF_MAX_LEGAL) {
         if (sizeof(Unit) == sizeof(uint32)) {
            /*
             * To UTF-32 the value is replaced and the conversion goes on;
             * the mark outlasts a later stop.
             */
            illegal = TRUE;
         } else if (flags == UTFCONV_STRICT) {
            source = start;
            result = UTFCONV_SOURCE_ILLEGAL;
            break;
         }
         c = UTF_REPLACEMENT;
      }
      if (!UtfPut(&target, targetEnd, c)) {
         source = start;
         result = UTFCONV_TARGET_EXHAUSTED;
         break;
      }
   }
   *sourceStart = source;
   *targetStart = target;
   return illegal ? UTFCONV_SOURCE_ILLEGAL : result;
}

/* UTF-16 to UTF-8 or UTF-32: unpaired surrogates pass through when lenient. */
template <typename Unit>
static UtfConvertResult
UtfFrom16(const uint16 **sourceStart, const uint16 *sourceEnd,
          Unit **targetStart, Unit *targetEnd, UtfConvertFlags flags)
{
   UtfConvertResult result = UTFCONV_OK;
   const uint16 *source = *sourceStart;
   Unit *target = *targetStart;

   while (source < sourceEnd) {
      const uint16 *start = source;
      uint32 c = *source++;

      if (c < 0x80) {
         if (target >= targetEnd) {
            source = start;
            result = UTFCONV_TARGET_EXHAUSTED;
            break;
         }
         *target++ = (Unit)c;
         continue;
      }
      if (c >= UTF_SUR_HIGH_START && c <= UTF_SUR_HIGH_END) {
         if (source >= sourceEnd) {
            source = start;
            result = UTFCONV_SOURCE_EXHAUSTED;
            break;
         }
         uint32 c2 = *source;
         if (c2 >= UTF_SUR_LOW_START && c2 <= UTF_SUR_LOW_END) {
            c = ((c - UTF_SUR_HIGH_START) << 10) + (c2 - UTF_SUR_LOW_START) +
                0x10000;
            source++;
         } else if (flags == UTFCONV_STRICT) {
            source = start;
            result = UTFCONV_SOURCE_ILLEGAL;
            break;
         }
      } else if (c >= UTF_SUR_LOW_START && c <= UTF_SUR_LOW_END &&
                 flags == UTFCONV_STRICT) {
         source = start;
         result = UTFCONV_SOURCE_ILLEGAL;
         break;
      }
      if (!UtfPut(&target, targetEnd, c)) {
         source = start;
         result = UTFCONV_TARGET_EXHAUSTED;
         break;
      }
   }
   *sourceStart = source;
   *targetStart = target;
   return result;
}

UtfConvertResult
UtfConvert_8To16(const uint8 **sourceStart, const uint8 *sourceEnd,
                 uint16 **targetStart, uint16 *targetEnd, UtfConvertFlags flags)
{
   return UtfFrom8<true>(sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

UtfConvertResult
UtfConvert_8To32(const uint8 **sourceStart, const uint8 *sourceEnd,
                 uint32 **targetStart, uint32 *targetEnd, UtfConvertFlags flags)
{
   return UtfFrom8<true>(sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

UtfConvertResult
UtfConvertPlain8To16(const uint8 **sourceStart, const uint8 *sourceEnd,
                     uint16 **targetStart, uint16 *targetEnd, UtfConvertFlags flags)
{
   return UtfFrom8<false>(sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

UtfConvertResult
UtfConvertPlain8To32(const uint8 **sourceStart, const uint8 *sourceEnd,
                     uint32 **targetStart, uint32 *targetEnd, UtfConvertFlags flags)
{
   return UtfFrom8<false>(sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

UtfConvertResult
UtfConvert_16To8(const uint16 **sourceStart, const uint16 *sourceEnd,
                 uint8 **targetStart, uint8 *targetEnd, UtfConvertFlags flags)
{
   return UtfFrom16(sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

UtfConvertResult
UtfConvert_16To32(const uint16 **sourceStart, const uint16 *sourceEnd,
                  uint32 **targetStart, uint32 *targetEnd,
                  UtfConvertFlags flags)
{
   return UtfFrom16(sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

/*
 * UTF-32 to UTF-8: a surrogate value is encoded as it is when lenient, and
 * a value above U+10FFFF becomes U+FFFD in both modes, marking the result.
 * The mark outlasts a later stop for room, so that a caller converting in
 * pieces sees it on the call that replaced the value, as a caller
 * converting at once does.
 */
UtfConvertResult
UtfConvert_32To8(const uint32 **sourceStart, const uint32 *sourceEnd,
                 uint8 **targetStart, uint8 *targetEnd, UtfConvertFlags flags)
{
   UtfConvertResult result = UTFCONV_OK;
   Bool illegal = FALSE;
   const uint32 *source = *sourceStart;
   uint8 *target = *targetStart;

   while (source < sourceEnd) {
      uint32 c = *source;

      if (c < 0x80) {
         if (target >= targetEnd) {
            result = UTFCONV_TARGET_EXHAUSTED;
            break;
         }
         *target++ = (uint8)c;
         source++;
         continue;
      }
      if (UtfIsSurrogate(c) && flags == UTFCONV_STRICT) {
         result = UTFCONV_SOURCE_ILLEGAL;
         break;
      }
      Bool replaced = c > UTF_MAX_LEGAL;
      if (replaced) {
         c = UTF_REPLACEMENT;
      }
      if (!UtfPut(&target, targetEnd, c)) {
         result = UTFCONV_TARGET_EXHAUSTED;
         break;
      }
      illegal |= replaced;
      source++;
   }
   *sourceStart = source;
   *targetStart = target;
   return illegal ? UTFCONV_SOURCE_ILLEGAL : result;
}

/*
 * UTF-32 to UTF-16: when strict, a surrogate value stops the conversion and
 * a value above U+10FFFF is skipped, marking the result (a mark that a later
 * stop for room does not hide); when lenient both become U+FFFD.
 */
UtfConvertResult
UtfConvert_32To16(const uint32 **sourceStart, const uint32 *sourceEnd,
                  uint16 **targetStart, uint16 *targetEnd,
                  UtfConvertFlags flags)
{
   UtfConvertResult result = UTFCONV_OK;
   Bool illegal = FALSE;
   const uint32 *source = *sourceStart;
   uint16 *target = *targetStart;

   while (source < sourceEnd) {
      uint32 c = *source;

      if (UtfIsSurrogate(c) || c > UTF_MAX_LEGAL) {
         if (flags == UTFCONV_STRICT) {
            illegal = TRUE;
            if (UtfIsSurrogate(c)) {
               break;
            }
            source++;
            continue;
         }
         c = UTF_REPLACEMENT;
      }
      if (!UtfPut(&target, targetEnd, c)) {
         result = UTFCONV_TARGET_EXHAUSTED;
         break;
      }
      source++;
   }
   *sourceStart = source;
   *targetStart = target;
   return illegal ? UTFCONV_SOURCE_ILLEGAL : result;
}
