/*
 * base64Avx2.cpp --
 *
 *    Base64 encoding and decoding 32 characters per step. This file alone
 *    is built for AVX2; it is called only on processors that have it.
 *
 *    Encoding: each 128-bit lane takes 12 bytes, spreads every 3 bytes
 *    over 4 byte slots, moves the four 6-bit fields into place with two
 *    multiplications, and turns the values into characters by adding the
 *    offset of their range (A-Z, a-z, 0-9, "+", "/") from a small table.
 *
 *    Decoding: two lookups by nibble flag any byte outside the alphabet; a
 *    third gives the offset that turns each character into its value; two
 *    multiply-adds pack four 6-bit values into 3 bytes.
 */

#include <immintrin.h>

#include "base64Int.h"

static inline __m256i
Base64Avx2Encode32(__m256i in)
{
   /* Bytes b1 b0 b2 b1 of each group, so that each 32-bit slot holds one group. */
   in = _mm256_shuffle_epi8(in, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10,
                                                 9, 11, 10, 1, 0, 2, 1, 4, 3, 5, 4, 7,
                                                 6, 8, 7, 10, 9, 11, 10));
   __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0FC0FC00));
   __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
   __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003F03F0));
   __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
   __m256i values = _mm256_or_si256(t1, t3);

   /*
    * Offsets by range: 0-25 +65, 26-51 +71, 52-61 -4, 62 -19, 63 -16. The
    * index is the value less 51 (saturated), plus one above 25.
    */
   const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4,
                                            -4, -19, -16, 0, 0, 65, 71, -4, -4, -4, -4,
                                            -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
   __m256i index = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
   index = _mm256_sub_epi8(index, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
   return _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, index));
}

size_t
Base64EncodeAvx2(const uint8 *src, size_t srcLen, char *dst)
{
   size_t i = 0;

   /* The second lane's load reads 28 bytes from i. */
   for (; srcLen - i >= 32; i += 24, dst += 32) {
      __m256i in = _mm256_inserti128_si256(
         _mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)(src + i))),
         _mm_loadu_si128((const __m128i *)(src + i + 12)), 1);
      _mm256_storeu_si256((__m256i *)dst, Base64Avx2Encode32(in));
   }
   return i;
}

size_t
Base64DecodeAvx2(const char *src, size_t srcLen, uint8 *dst, size_t dstRoom)
{
   const __m256i lutLo = _mm256_setr_epi8(
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B,
      0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
      0x1B, 0x1B, 0x1B, 0x1A);
   const __m256i lutHi = _mm256_setr_epi8(
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x10, 0x10, 0x10);
   const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, 16, 19, 4, -65, -65, -71, -71,
                                            0, 0, 0, 0, 0, 0, 0, 0);
   const __m256i mask2F = _mm256_set1_epi8(0x2F);
   size_t i = 0;

   for (; srcLen - i >= 32 && dstRoom >= 24; i += 32, dst += 24, dstRoom -= 24) {
      __m256i str = _mm256_loadu_si256((const __m256i *)(src + i));
      __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(str, 4), mask2F);
      __m256i loNibbles = _mm256_and_si256(str, mask2F);
      __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
      __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
      if (!_mm256_testz_si256(lo, hi)) {
         break;
      }
      __m256i roll = _mm256_shuffle_epi8(lutRoll,
                                         _mm256_add_epi8(_mm256_cmpeq_epi8(str, mask2F),
                                                         hiNibbles));
      __m256i values = _mm256_add_epi8(str, roll);
      __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
      __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
      groups = _mm256_shuffle_epi8(groups, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14,
                                                            13, 12, -1, -1, -1, -1, 2, 1,
                                                            0, 6, 5, 4, 10, 9, 8, 14, 13,
                                                            12, -1, -1, -1, -1));
      groups = _mm256_permutevar8x32_epi32(groups, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
      /* Exactly the 24 bytes: what follows in the caller's buffer stays. */
      _mm_storeu_si128((__m128i *)dst, _mm256_castsi256_si128(groups));
      _mm_storel_epi64((__m128i *)(dst + 16), _mm256_extracti128_si256(groups, 1));
   }
   return i;
}
