/*
 * test_cityHash.cpp --
 *
 *    CityHash64 against the published test vectors of version 1.1: the
 *    hash of i bytes at offset i * i of the one-megabyte pseudo-random
 *    buffer that the reference test builds. The rows cover the empty
 *    string and the short (1-16) and medium (17-32) paths.
 */

#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "cityHash.h"

namespace {

/* The reference test's buffer. */
std::vector<uint8>
ReferenceData()
{
   const uint64 k0 = 0xc3a5c85c97cb3127ull;
   std::vector<uint8> data(1 << 20);
   uint64 a = 9;
   uint64 b = 777;

   for (size_t i = 0; i < data.size(); i++) {
      a += b;
      b += a;
      a = (a ^ (a >> 41)) * k0;
      b = (b ^ (b >> 41)) * k0 + i;
      data[i] = (uint8)(b >> 37);
   }
   return data;
}

struct Vector {
   size_t row;      /* i bytes at offset i * i */
   uint64 hash;
};

const Vector vectors[] = {
   { 0, 0x9ae16a3b2f90404full },
   { 1, 0x541150e87f415e96ull },
   { 2, 0x0f3786a4b25827c1ull },
   { 17, 0x6abbfde37ee03b5bull },
};


TEST(CityHash, ReferenceVectors)
{
   std::vector<uint8> data = ReferenceData();

   for (const Vector &v : vectors) {
      SCOPED_TRACE(v.row);
      EXPECT_EQ(v.hash, CityHash64(data.data() + v.row * v.row, v.row));
   }
}


/*
 * Every path reads its words bytewise: the hash of a string does not
 * depend on where it sits, and each length up to a few chunks (crossing
 * the 16, 32 and 64-byte path boundaries) hashes differently from its
 * neighbours.
 */
TEST(CityHash, AlignmentAndLengths)
{
   std::vector<uint8> data = ReferenceData();
   std::vector<uint8> shifted(300);
   uint64 previous = 0;

   for (size_t len = 0; len <= 200; len++) {
      SCOPED_TRACE(len);
      uint64 h = CityHash64(data.data() + 1000, len);
      for (size_t shift = 1; shift < 8; shift++) {
         memcpy(shifted.data() + shift, data.data() + 1000, len);
         EXPECT_EQ(h, CityHash64(shifted.data() + shift, len));
      }
      EXPECT_NE(previous, h);
      previous = h;
   }
}

} // namespace
