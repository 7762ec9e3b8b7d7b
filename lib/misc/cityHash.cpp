/*
 * cityHash.cpp --
 *
 *    CityHash64, version 1.1. Strings up to 64 bytes take one of three
 *    short paths by length; longer ones are mixed 64 bytes at a time into
 *    56 bytes of state, starting from their last 64 bytes. Words are read
 *    little-endian whatever their alignment.
 */

#include <string.h>

#include <utility>

#include "cityHash.h"

namespace {

// These constants are part of the hash's definition: changing one changes the results.
const uint64 k0 = 0xc3a5c85c97cb3127ull;
const uint64 k1 = 0xb492b66fbe98f273ull;
const uint64 k2 = 0x9ae16a3b2f90404full;
const uint64 kMul = 0x9ddfea08eb382d69ull;

using Pair = std::pair<uint64, uint64>;


// memcpy reads from any address, where a cast pointer would need alignment.
uint64
Fetch64(const uint8 *p)
{
   uint64 v;
   memcpy(&v, p, sizeof v);
   return v;
}


uint64
Fetch32(const uint8 *p)
{
   uint32 v;
   memcpy(&v, p, sizeof v);
   return v;
}


uint64
Rotate(uint64 v, int shift)
{
   // Shift 0 is handled apart because shifting a 64-bit value by 64 is undefined.
   return shift == 0 ? v : (v >> shift) | (v << (64 - shift));
}


uint64
ShiftMix(uint64 v)
{
   // Multiplication carries changes only upward; folding the high bits down lets them reach the
   // low ones.
   return v ^ (v >> 47);
}


uint64
HashLen16(uint64 u, uint64 v, uint64 mul)
{
   uint64 a = (u ^ v) * mul;
   a ^= a >> 47;
   uint64 b = (v ^ a) * mul;
   b ^= b >> 47;
   return b * mul;
}


uint64
HashLen16(uint64 u, uint64 v)
{
   return HashLen16(u, v, kMul);
}


uint64
HashLen0to16(const uint8 *s, size_t len)
{
   if (len >= 8) {
      // k2 is odd and len * 2 even, so the multiplier stays odd and the multiplication loses no
      // information, while the length still enters the hash.
      uint64 mul = k2 + len * 2;
      uint64 a = Fetch64(s) + k2;
      // The two reads overlap below 16 bytes and so cover every length: for 10 bytes they take
      // bytes 0-7 and 2-9.
      uint64 b = Fetch64(s + len - 8);
      uint64 c = Rotate(b, 37) * mul + a;
      uint64 d = (Rotate(a, 25) + b) * mul;
      return HashLen16(c, d, mul);
   }
   if (len >= 4) {
      uint64 mul = k2 + len * 2;
      uint64 a = Fetch32(s);
      return HashLen16(len + (a << 3), Fetch32(s + len - 4), mul);
   }
   if (len > 0) {
      // First, middle and last byte cover all of 1 to 3 bytes; for a length of 1 they are the same
      // byte.
      uint32 y = (uint32)s[0] + ((uint32)s[len >> 1] << 8);
      uint32 z = (uint32)len + ((uint32)s[len - 1] << 2);
      return ShiftMix(y * k2 ^ z * k0) * k2;
   }
   // Empty input gives a fixed value and data is not read.
   return k2;
}


uint64
HashLen17to32(const uint8 *s, size_t len)
{
   // Covers the input with its first and last 16 bytes, which overlap below 32.
   uint64 mul = k2 + len * 2;
   uint64 a = Fetch64(s) * k1;
   uint64 b = Fetch64(s + 8);
   uint64 c = Fetch64(s + len - 8) * mul;
   uint64 d = Fetch64(s + len - 16) * k2;
   return HashLen16(Rotate(a + b, 43) + Rotate(c, 30) + d,
                    a + Rotate(b + k2, 18) + c, mul);
}


uint64
HashLen33to64(const uint8 *s, size_t len)
{
   uint64 mul = k2 + len * 2;
   uint64 a = Fetch64(s) * k2;
   uint64 b = Fetch64(s + 8);
   uint64 c = Fetch64(s + len - 24);
   uint64 d = Fetch64(s + len - 32);
   uint64 e = Fetch64(s + 16) * k2;
   uint64 f = Fetch64(s + 24) * 9;
   uint64 g = Fetch64(s + len - 8);
   uint64 h = Fetch64(s + len - 16) * mul;
   uint64 u = Rotate(a + g, 43) + (Rotate(b, 30) + c) * 9;
   uint64 v = ((a + g) ^ d) + f + 1;
   // Swapping the bytes moves the product's better mixed high bytes to the low end before the next
   // steps.
   uint64 w = __builtin_bswap64((u + v) * mul) + h;
   uint64 x = Rotate(e + f, 42) + c;
   uint64 y = (__builtin_bswap64((v + w) * mul) + g) * mul;
   uint64 z = e + f + c;
   a = __builtin_bswap64((x + z) * mul + y) + b;
   b = ShiftMix((z + a) * mul + d + h) * mul;
   return b + x;
}


/* A quick 16-byte mix of 32 bytes and two seeds. */
Pair
WeakHashLen32WithSeeds(const uint8 *s, uint64 a, uint64 b)
{
   uint64 w = Fetch64(s);
   uint64 x = Fetch64(s + 8);
   uint64 y = Fetch64(s + 16);
   uint64 z = Fetch64(s + 24);

   a += w;
   b = Rotate(b + a + z, 21);
   uint64 c = a;
   a += x;
   a += y;
   b += Rotate(a, 44);
   return Pair(a + z, b + c);
}

} // namespace


uint64
CityHash64(const void *data, size_t len)
{
   const uint8 *s = static_cast<const uint8 *>(data);

   if (len <= 16) {
      return HashLen0to16(s, len);
   }
   if (len <= 32) {
      return HashLen17to32(s, len);
   }
   if (len <= 64) {
      return HashLen33to64(s, len);
   }

   // The state is seeded from the tail before the loop, because s moves on there and the loop may
   // leave up to 64 final bytes unread.
   uint64 x = Fetch64(s + len - 40);
   uint64 y = Fetch64(s + len - 16) + Fetch64(s + len - 56);
   uint64 z = HashLen16(Fetch64(s + len - 48) + len, Fetch64(s + len - 24));
   Pair v = WeakHashLen32WithSeeds(s + len - 64, len, z);
   Pair w = WeakHashLen32WithSeeds(s + len - 32, y + k1, x);
   x = x * k1 + Fetch64(s);

   /* Whole 64-byte chunks, the last one partly overlapping the tail. */
   size_t left = (len - 1) & ~(size_t)63;
   // Since len is at least 65, left starts at 64 or more. A length of 128 gives left 64 and one
   // pass, with bytes 64-127 covered by the seeds; 129 gives two passes.
   do {
      x = Rotate(x + y + v.first + Fetch64(s + 8), 37) * k1;
      y = Rotate(y + v.second + Fetch64(s + 48), 42) * k1;
      x ^= w.second;
      y += v.first + Fetch64(s + 40);
      z = Rotate(z + w.first, 33) * k1;
      // Each step reads values the previous ones just changed, and v and w take their own old
      // halves as seeds. Reordering any of this changes the hash.
      v = WeakHashLen32WithSeeds(s, v.second * k1, x + w.first);
      w = WeakHashLen32WithSeeds(s + 32, z + w.second, y + Fetch64(s + 16));
      std::swap(z, x);
      s += 64;
      left -= 64;
   } while (left != 0);
   return HashLen16(HashLen16(v.first, w.first) + ShiftMix(y) * k1 + z,
                    HashLen16(v.second, w.second) + x);
}
