/*
 * utfVectorAvx2.cpp --
 *
 *    UTF-8 validation 32 bytes per step. This file alone is built for
 *    AVX2; it is called only on processors that have it.
 */

#include <immintrin.h>

#include "utfInt.h"
#include "utfVectorBody.h"

namespace {

struct UtfAvx2 {
   typedef __m256i Vec;
   static constexpr size_t size = 32;

   static Vec Load(const uint8_t *p) { return _mm256_loadu_si256((const __m256i *)p); }
   static Vec Zero() { return _mm256_setzero_si256(); }
   static Vec Splat(uint8_t b) { return _mm256_set1_epi8((char)b); }
   static Vec Table(const uint8_t *t)
   {
      return _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i *)t));
   }
   static Vec Lookup(Vec table, Vec index) { return _mm256_shuffle_epi8(table, index); }
   static Vec High4(Vec v) { return _mm256_and_si256(_mm256_srli_epi16(v, 4), Splat(0x0F)); }
   static Vec Low4(Vec v) { return _mm256_and_si256(v, Splat(0x0F)); }
   static Vec And(Vec a, Vec b) { return _mm256_and_si256(a, b); }
   static Vec Or(Vec a, Vec b) { return _mm256_or_si256(a, b); }
   static Vec Xor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
   static Vec SubSat(Vec a, Vec b) { return _mm256_subs_epu8(a, b); }
   static Vec EqZero(Vec v) { return _mm256_cmpeq_epi8(v, Zero()); }
   static bool IsAscii(Vec v) { return _mm256_movemask_epi8(v) == 0; }
   static bool AnyBits(Vec v) { return !_mm256_testz_si256(v, v); }

   /* The input moved N bytes on, the last N bytes of prev in front. */
   template <int N>
   static Vec Prev(Vec input, Vec prev)
   {
      return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev, input, 0x21),
                                16 - N);
   }

   /* Bytes above these in the last three places start an open sequence. */
   static Vec IncompleteLimits()
   {
      return _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                              -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                              -1, -1, -1, (char)(0xF0 - 1), (char)(0xE0 - 1),
                              (char)(0xC0 - 1));
   }
};

} // namespace

Bool
UtfValidateAvx2(const uint8 *p, size_t len, Bool noNul)
{
   return UtfVectorValidate<UtfAvx2>(p, len, noNul);
}
