/*
 * utfVectorSse41.cpp --
 *
 *    UTF-8 validation 16 bytes per step. This file alone is built for
 *    SSE4.1; it is called only on processors that have it.
 */

#include <immintrin.h>

#include "utfInt.h"
#include "utfVectorBody.h"

namespace {

struct UtfSse41 {
   typedef __m128i Vec;
   static constexpr size_t size = 16;

   static Vec Load(const uint8_t *p) { return _mm_loadu_si128((const __m128i *)p); }
   static Vec Zero() { return _mm_setzero_si128(); }
   static Vec Splat(uint8_t b) { return _mm_set1_epi8((char)b); }
   static Vec Table(const uint8_t *t) { return _mm_load_si128((const __m128i *)t); }
   static Vec Lookup(Vec table, Vec index) { return _mm_shuffle_epi8(table, index); }
   static Vec High4(Vec v) { return _mm_and_si128(_mm_srli_epi16(v, 4), Splat(0x0F)); }
   static Vec Low4(Vec v) { return _mm_and_si128(v, Splat(0x0F)); }
   static Vec And(Vec a, Vec b) { return _mm_and_si128(a, b); }
   static Vec Or(Vec a, Vec b) { return _mm_or_si128(a, b); }
   static Vec Xor(Vec a, Vec b) { return _mm_xor_si128(a, b); }
   static Vec SubSat(Vec a, Vec b) { return _mm_subs_epu8(a, b); }
   static Vec EqZero(Vec v) { return _mm_cmpeq_epi8(v, Zero()); }
   static bool IsAscii(Vec v) { return _mm_movemask_epi8(v) == 0; }
   static bool AnyBits(Vec v) { return !_mm_testz_si128(v, v); }

   /* The input moved N bytes on, the last N bytes of prev in front. */
   template <int N>
   static Vec Prev(Vec input, Vec prev)
   {
      return _mm_alignr_epi8(input, prev, 16 - N);
   }

   /* Bytes above these in the last three places start an open sequence. */
   static Vec IncompleteLimits()
   {
      return _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                           (char)(0xF0 - 1), (char)(0xE0 - 1), (char)(0xC0 - 1));
   }
};

} // namespace

Bool
UtfValidateSse41(const uint8 *p, size_t len, Bool noNul)
{
   return UtfVectorValidate<UtfSse41>(p, len, noNul);
}
