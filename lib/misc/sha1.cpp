/*
 * sha1.cpp --
 *
 *    SHA-1 (FIPS 180-1). Blocks are compressed with the processor's SHA
 *    instructions when it has them and with the portable rounds otherwise.
 */

#include <string.h>

#include "sha1.h"
#include "sha1Int.h"

// Computes SHA-1 digests incrementally over input delivered in pieces of any length. Init sets the
// state, Update compresses each complete 64-byte block and keeps the remainder in the context, and
// Final pads through Update and writes the digest. Both compressions take the same state and whole
// blocks, so they are interchangeable behind Sha1HashTransform, which picks one on first use. The
// bit count in the context also tells how many buffered bytes are valid, so it must stay in step
// with the buffer.
static inline uint32
Sha1Rol(uint32 v, int n)
{
   return (v << n) | (v >> (32 - n));
}

static inline uint32
Sha1LoadBE(const uint8 *p)
{
   return ((uint32)p[0] << 24) | ((uint32)p[1] << 16) | ((uint32)p[2] << 8) |
          p[3];
}

/* The portable compression of 'blocks' consecutive 64-byte blocks. */
void
Sha1HashTransformPortable(uint32 state[5], const uint8 *data, size_t blocks)
{
   for (; blocks > 0; blocks--, data += 64) {
      // Sixteen words suffice for the 80-word schedule because each new word depends on nothing
      // older than 16 rounds.
      uint32 w[16];
      uint32 a = state[0], b = state[1], c = state[2], d = state[3],
             e = state[4];

      for (int i = 0; i < 16; i++) {
         w[i] = Sha1LoadBE(data + 4 * i);
      }
      for (int i = 0; i < 80; i++) {
         uint32 f, k, t;

         if (i >= 16) {
            // The offsets are taken modulo 16: 13, 8, 2 and 0 ahead mean 3, 8, 14 and 16 rounds
            // back. Round 16 combines words 13, 8, 2 and 0 and overwrites word 0.
            w[i & 15] = Sha1Rol(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^
                                   w[(i + 2) & 15] ^ w[i & 15],
                                1);
         }
         if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
         } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
         } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
         } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
         }
         t = Sha1Rol(a, 5) + f + e + k + w[i & 15];
         e = d;
         d = c;
         c = Sha1Rol(b, 30);
         b = a;
         a = t;
      }
      state[0] += a;
      state[1] += b;
      state[2] += c;
      state[3] += d;
      state[4] += e;
   }
}

typedef void (*Sha1TransformFn)(uint32 state[5], const uint8 *data,
                                size_t blocks);

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>

/* The compression with the SHA extensions (four rounds per instruction). */
__attribute__((target("sha,sse4.1"))) static void
Sha1HashTransformSha(uint32 state[5], const uint8 *data, size_t blocks)
{
   // Reverses all 16 bytes, which makes the words big-endian and also puts the first word in the
   // top lane, where the SHA instructions expect it.
   const __m128i byteSwap =
      _mm_set_epi64x(0x0001020304050607ll, 0x08090a0b0c0d0e0fll);
   __m128i abcd = _mm_loadu_si128((const __m128i *)state);
   // The fifth state word sits in the top lane alone; sha1nexte and the final extract both use
   // that lane.
   __m128i e0 = _mm_set_epi32((int)state[4], 0, 0, 0);
   __m128i e1, abcdSave, e0Save, m0, m1, m2, m3;

   // Memory order puts a in the lowest lane; reversing the lanes puts it on top. The same shuffle
   // after the loop undoes this.
   abcd = _mm_shuffle_epi32(abcd, 0x1B);

   for (; blocks > 0; blocks--, data += 64) {
      abcdSave = abcd;
      e0Save = e0;

      m0 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 0)),
                            byteSwap);
      m1 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 16)),
                            byteSwap);
      m2 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 32)),
                            byteSwap);
      m3 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 48)),
                            byteSwap);

      /* Rounds 0-3 */
      e0 = _mm_add_epi32(e0, m0);
      e1 = abcd;
      abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);

      /* Rounds 4-7 */
      e1 = _mm_sha1nexte_epu32(e1, m1);
      e0 = abcd;
      abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
      m0 = _mm_sha1msg1_epu32(m0, m1);

      /* Rounds 8-11 */
      e0 = _mm_sha1nexte_epu32(e0, m2);
      e1 = abcd;
      abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
      m1 = _mm_sha1msg1_epu32(m1, m2);
      // Words 16-19 are built in three steps: msg1 mixes in the words 16 and 14 back, this XOR
      // those 8 back, and msg2 later those 3 back plus the rotation.
      m0 = _mm_xor_si128(m0, m2);

// Four rounds on the words in mA. It also completes mB for the next quad, starts mC and adds the
// middle term to mD, so the four message registers change roles by one place each time. e0 and e1
// alternate because each quad needs the abcd from before the previous one. The func argument picks
// the round function and constant, and changes every 20 rounds.
#define SHA1_QUAD(eIn, eOut, func, mA, mB, mC, mD)                          \
   eIn = _mm_sha1nexte_epu32(eIn, mA);                                      \
   eOut = abcd;                                                             \
   mB = _mm_sha1msg2_epu32(mB, mA);                                         \
   abcd = _mm_sha1rnds4_epu32(abcd, eIn, func);                             \
   mC = _mm_sha1msg1_epu32(mC, mA);                                         \
   mD = _mm_xor_si128(mD, mA);

      /* Rounds 12-67: each quad finishes one schedule word group. */
      SHA1_QUAD(e1, e0, 0, m3, m0, m2, m1)  /* 12-15 */
      SHA1_QUAD(e0, e1, 0, m0, m1, m3, m2)  /* 16-19 */
      SHA1_QUAD(e1, e0, 1, m1, m2, m0, m3)  /* 20-23 */
      SHA1_QUAD(e0, e1, 1, m2, m3, m1, m0)  /* 24-27 */
      SHA1_QUAD(e1, e0, 1, m3, m0, m2, m1)  /* 28-31 */
      SHA1_QUAD(e0, e1, 1, m0, m1, m3, m2)  /* 32-35 */
      SHA1_QUAD(e1, e0, 1, m1, m2, m0, m3)  /* 36-39 */
      SHA1_QUAD(e0, e1, 2, m2, m3, m1, m0)  /* 40-43 */
      SHA1_QUAD(e1, e0, 2, m3, m0, m2, m1)  /* 44-47 */
      SHA1_QUAD(e0, e1, 2, m0, m1, m3, m2)  /* 48-51 */
      SHA1_QUAD(e1, e0, 2, m1, m2, m0, m3)  /* 52-55 */
      SHA1_QUAD(e0, e1, 2, m2, m3, m1, m0)  /* 56-59 */
      SHA1_QUAD(e1, e0, 3, m3, m0, m2, m1)  /* 60-63 */
      SHA1_QUAD(e0, e1, 3, m0, m1, m3, m2)  /* 64-67 */
#undef SHA1_QUAD

      /* Rounds 68-71: the last words need no further first step. */
      e1 = _mm_sha1nexte_epu32(e1, m1);
      e0 = abcd;
      m2 = _mm_sha1msg2_epu32(m2, m1);
      abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);
      m3 = _mm_xor_si128(m3, m1);

      /* Rounds 72-75 */
      e0 = _mm_sha1nexte_epu32(e0, m2);
      e1 = abcd;
      m3 = _mm_sha1msg2_epu32(m3, m2);
      abcd = _mm_sha1rnds4_epu32(abcd, e0, 3);

      /* Rounds 76-79 */
      e1 = _mm_sha1nexte_epu32(e1, m3);
      e0 = abcd;
      abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);

      // Adds the block's starting e to the rotated a, which is the feed-forward for the fifth
      // word; abcd gets its own on the next step.
      e0 = _mm_sha1nexte_epu32(e0, e0Save);
      abcd = _mm_add_epi32(abcd, abcdSave);
   }

   abcd = _mm_shuffle_epi32(abcd, 0x1B);
   _mm_storeu_si128((__m128i *)state, abcd);
   state[4] = (uint32)_mm_extract_epi32(e0, 3);
}

// Both feature bits are required because the fast path uses SSE4.1 and earlier shuffles besides
// the SHA instructions. Each && tests the leaf's availability first, so the registers are read
// only after CPUID has filled them.
static Sha1TransformFn
Sha1ChooseTransform(void)
{
   unsigned int eax, ebx, ecx, edx;
   Bool sse41, sha;

   /*
    * Asked of the processor itself: not every compiler's feature builtin
    * knows the SHA extensions.
    */
   sse41 = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_SSE4_1) != 0;
   sha = __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_SHA) != 0;
   return sse41 && sha ? Sha1HashTransformSha : Sha1HashTransformPortable;
}
#else
static Sha1TransformFn
Sha1ChooseTransform(void)
{
   return Sha1HashTransformPortable;
}
#endif

/* Compresses whole blocks with the best transform this processor has. */
void
Sha1HashTransform(uint32 state[5], const uint8 *data, size_t blocks)
{
   // The static initializer runs once, even with concurrent first callers, so CPUID is not
   // repeated for later blocks.
   static const Sha1TransformFn transform = Sha1ChooseTransform();
   transform(state, data, blocks);
}

// The buffer needs no clearing: a zero count marks all of it as unused.
void
Sha1Hash_Init(Sha1HashContext *ctx)
{
   ctx->state[0] = 0x67452301;
   ctx->state[1] = 0xEFCDAB89;
   ctx->state[2] = 0x98BADCFE;
   ctx->state[3] = 0x10325476;
   ctx->state[4] = 0xC3D2E1F0;
   ctx->count[0] = 0;
   ctx->count[1] = 0;
}

void
Sha1Hash_Update(Sha1HashContext *ctx, const void *data, size_t len)
{
   const uint8 *p = (const uint8 *)data;
   uint64 bits = ((uint64)ctx->count[1] << 32) | ctx->count[0];
   // Bits to bytes, modulo the block size: after 70 bytes the count is 560 and 6 bytes are
   // pending.
   size_t pending = (size_t)((bits >> 3) & 63);

   bits += (uint64)len << 3;
   ctx->count[0] = (uint32)bits;
   ctx->count[1] = (uint32)(bits >> 32);

   if (pending > 0) {
      size_t take = MIN(len, 64 - pending);
      memcpy(ctx->buffer + pending, p, take);
      p += take;
      len -= take;
      // The block is still incomplete, so its bytes wait for the next call.
      if (pending + take < 64) {
         return;
      }
      Sha1HashTransform(ctx->state, ctx->buffer, 1);
   }
   if (len >= 64) {
      // Whole blocks are compressed straight from the caller's memory; only the tail is copied.
      Sha1HashTransform(ctx->state, p, len / 64);
      p += len & ~(size_t)63;
      len &= 63;
   }
   if (len > 0) {
      memcpy(ctx->buffer, p, len);
   }
}

void
Sha1Hash_Final(uint8 digest[SHA1_HASH_LEN], Sha1HashContext *ctx)
{
   uint8 length[8];
   uint8 pad = 0x80;
   static const uint8 zeros[64] = {0};
   // The length must be captured before padding, since the Update calls below increase the count.
   uint64 bits = ((uint64)ctx->count[1] << 32) | ctx->count[0];
   size_t pending = (size_t)((bits >> 3) & 63);

   for (int i = 0; i < 8; i++) {
      length[i] = (uint8)(bits >> (56 - 8 * i));
   }
   Sha1Hash_Update(ctx, &pad, 1);
   // Zeros fill up to byte 56 of a block, leaving 8 for the length. With 3 pending bytes, 3 + 1 +
   // 52 + 8 = 64; with 60 there is no room, so 60 + 1 + 59 + 8 = 128 spills into a second block.
   Sha1Hash_Update(ctx, zeros, (pending < 56 ? 55 : 119) - pending);
   Sha1Hash_Update(ctx, length, 8);

   for (int i = 0; i < 5; i++) {
      digest[4 * i] = (uint8)(ctx->state[i] >> 24);
      digest[4 * i + 1] = (uint8)(ctx->state[i] >> 16);
      digest[4 * i + 2] = (uint8)(ctx->state[i] >> 8);
      digest[4 * i + 3] = (uint8)ctx->state[i];
   }
   // The context is zeroed, so it needs Sha1Hash_Init before another message.
   memset(ctx, 0, sizeof *ctx);
}
