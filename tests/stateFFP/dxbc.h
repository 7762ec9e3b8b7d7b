/*
 * dxbc.h --
 *
 *    The compiled-shader container of the tests' fixtures: its MD5-variant
 *    checksum, a wrapper that puts a token stream into a container, and the
 *    inverse that takes the token stream out and turns the input and output
 *    signature chunks into the SVGA3D signature block the parser reads.
 */

#ifndef DXBC_H
#define DXBC_H

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace dxbc {

using Bytes = std::vector<uint8_t>;

inline uint32_t
Rd(const uint8_t *p)
{
   uint32_t v;
   memcpy(&v, p, 4);
   return v;
}

inline void
Wr(Bytes &b, uint32_t v)
{
   size_t at = b.size();
   b.resize(at + 4);
   memcpy(b.data() + at, &v, 4);
}

/* One MD5 block transform. */
inline void
Md5Block(uint32_t s[4], const uint8_t *block)
{
   static const uint32_t K[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
      0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
      0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
      0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
      0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
      0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
      0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
      0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
      0xeb86d391};
   static const uint32_t R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
   uint32_t m[16];
   for (int i = 0; i < 16; i++) {
      m[i] = Rd(block + 4 * i);
   }
   uint32_t a = s[0], b = s[1], c = s[2], d = s[3];
   for (uint32_t i = 0; i < 64; i++) {
      uint32_t f, g;
      if (i < 16) {
         f = (b & c) | (~b & d);
         g = i;
      } else if (i < 32) {
         f = (d & b) | (~d & c);
         g = (5 * i + 1) % 16;
      } else if (i < 48) {
         f = b ^ c ^ d;
         g = (3 * i + 5) % 16;
      } else {
         f = c ^ (b | ~d);
         g = (7 * i) % 16;
      }
      uint32_t t = d;
      d = c;
      c = b;
      uint32_t x = a + f + K[i] + m[g];
      b = b + ((x << R[i]) | (x >> (32 - R[i])));
      a = t;
   }
   s[0] += a;
   s[1] += b;
   s[2] += c;
   s[3] += d;
}

/*
 * The container's checksum: MD5 over everything after the checksum field,
 * with the bit count placed in the first word of the last block and
 * (bits / 4) | 1 in its last word instead of MD5's own length field.
 */
inline std::array<uint32_t, 4>
Checksum(const uint8_t *data, size_t size)
{
   const uint8_t *p = data + 20;
   size_t n = size - 20;
   uint32_t s[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
   size_t full = n & ~size_t(63);
   for (size_t i = 0; i < full; i += 64) {
      Md5Block(s, p + i);
   }
   size_t left = n - full;
   uint32_t bits = uint32_t(n * 8);
   uint32_t bits2 = (bits >> 2) | 1;
   uint8_t block[64] = {};
   if (left >= 56) {
      memcpy(block, p + full, left);
      block[left] = 0x80;
      Md5Block(s, block);
      memset(block, 0, sizeof block);
      memcpy(block, &bits, 4);
      memcpy(block + 60, &bits2, 4);
   } else {
      memcpy(block, &bits, 4);
      memcpy(block + 4, p + full, left);
      block[4 + left] = 0x80;
      memcpy(block + 60, &bits2, 4);
   }
   Md5Block(s, block);
   return {s[0], s[1], s[2], s[3]};
}

/* A container with the token stream as its one shader chunk. */
inline Bytes
Wrap(const std::vector<uint32_t> &tokens)
{
   const bool sm5 = !tokens.empty() && (tokens[0] & 0xF0) == 0x50;
   Bytes out = {'D', 'X', 'B', 'C'};
   out.resize(20);
   Wr(out, 1);
   Wr(out, uint32_t(32 + 4 + 8 + tokens.size() * 4));
   Wr(out, 1);
   Wr(out, 36);
   out.insert(out.end(), {'S', 'H', sm5 ? uint8_t('E') : uint8_t('D'), sm5 ? uint8_t('X') : uint8_t('R')});
   Wr(out, uint32_t(tokens.size() * 4));
   for (uint32_t t : tokens) {
      Wr(out, t);
   }
   auto sum = Checksum(out.data(), out.size());
   memcpy(out.data() + 4, sum.data(), 16);
   return out;
}

/* The chunk with the four-character code, or nothing. */
inline std::optional<std::pair<const uint8_t *, uint32_t>>
FindChunk(const Bytes &c, const char *fourcc)
{
   if (c.size() < 32 || memcmp(c.data(), "DXBC", 4) != 0) {
      return std::nullopt;
   }
   uint32_t count = Rd(&c[28]);
   for (uint32_t i = 0; i < count && 32 + 4 * (i + 1) <= c.size(); i++) {
      uint32_t off = Rd(&c[32 + 4 * i]);
      if (uint64_t(off) + 8 > c.size()) {
         return std::nullopt;
      }
      uint32_t size = Rd(&c[off + 4]);
      if (memcmp(&c[off], fourcc, 4) == 0 && uint64_t(off) + 8 + size <= c.size()) {
         return std::make_pair(&c[off + 8], size);
      }
   }
   return std::nullopt;
}

/* A signature chunk as SVGA3D entries {register, system value, mask, 0, 0}. */
inline std::vector<uint32_t>
SignatureEntries(const Bytes &c, const char *fourcc, uint32_t *count)
{
   std::vector<uint32_t> out;
   *count = 0;
   auto chunk = FindChunk(c, fourcc);
   if (!chunk || chunk->second < 8) {
      return out;
   }
   const uint8_t *p = chunk->first;
   uint32_t n = Rd(p);
   for (uint32_t i = 0; i < n && 8 + 24 * (i + 1) <= chunk->second; i++) {
      const uint8_t *e = p + 8 + 24 * i;
      uint32_t sv = Rd(e + 8);
      out.insert(out.end(), {Rd(e + 16), sv <= 22 ? sv : 0u, uint32_t(e[20] & 0xF), 0u, 0u});
      (*count)++;
   }
   return out;
}

/* The token stream of a container followed by its SVGA3D signature block. */
inline std::vector<uint32_t>
Unwrap(const Bytes &c)
{
   auto code = FindChunk(c, "SHDR");
   if (!code) {
      code = FindChunk(c, "SHEX");
   }
   if (!code || code->second < 8) {
      return {};
   }
   std::vector<uint32_t> words(code->second / 4);
   memcpy(words.data(), code->first, words.size() * 4);
   if (words.size() >= 2 && words[1] <= words.size()) {
      words.resize(words[1]);
   }
   uint32_t nIn, nOut;
   std::vector<uint32_t> in = SignatureEntries(c, "ISGN", &nIn);
   std::vector<uint32_t> out = SignatureEntries(c, "OSGN", &nOut);
   words.insert(words.end(), {0x08A92D12u, nIn, nOut, 0u});
   words.insert(words.end(), in.begin(), in.end());
   words.insert(words.end(), out.begin(), out.end());
   return words;
}

/*
 * The words a fuzz input stands for: a container is opened with Unwrap,
 * anything else is taken as whole words.
 */
inline std::vector<uint32_t>
InputWords(const uint8_t *data, size_t size)
{
   std::vector<uint32_t> words;
   if (size >= 4 && memcmp(data, "DXBC", 4) == 0) {
      words = Unwrap(Bytes(data, data + size));
   } else if (size >= 4) {
      words.resize(size / 4);
      memcpy(words.data(), data, words.size() * 4);
   }
   return words;
}

}  // namespace dxbc

#endif  // DXBC_H
