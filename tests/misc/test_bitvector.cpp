/*
 * Tests bit vectors, the slot array that tracks its used slots with one, and Base64 coding, on
 * small inputs whose results can be worked out by hand. Vectors from Make belong to the test,
 * which frees them, and raw words are read where a count could hide stray bits. The slot array
 * test drives the bitmap and the dynamic array together through growth, trimming and destruction.
 * The Base64 tests cover fixed texts, round trips, buffer limits and the allocating forms.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "base64.h"
#include "bitvector.h"
#include "dynarray.h"

/* A vector of n bits with the bits listed in 'set' set. */
static BitVector *
Make(uint64 n, std::initializer_list<uint64> set)
{
   BitVector *bv = BitVector_AllocOrPanic(n);
   for (uint64 i : set) {
      BitVector_Set(bv, i);
   }
   return bv;
}

TEST(BitVector, AllocCountAndResizeClearsStaleBits)
{
   BitVector *bv = BitVector_Alloc(0);
   ASSERT_NE(bv, nullptr);
   EXPECT_EQ(bv->numWords, 0u);
   EXPECT_EQ(BitVector_Count(bv), 0u);
   EXPECT_TRUE(BitVector_IsEmpty(bv));
   free(bv);

   bv = Make(20, {0, 19});
   // Bits 20-31 share word 0 with the valid bits 0-19. Resize must clear them, or they would turn
   // into set bits once the vector has 40.
   bv->bits[0] |= 0xFFF00000u; /* meaningless bits 20-31 */
   EXPECT_EQ(BitVector_Count(bv), 2u);
   ASSERT_TRUE(BitVector_Resize(&bv, 40));
   EXPECT_EQ(bv->numWords, 2u);
   EXPECT_EQ(BitVector_Count(bv), 2u);
   for (uint64 i = 20; i < 40; i++) {
      EXPECT_FALSE(BitVector_Test(bv, i)) << i;
   }

   /* Shrink and grow again: the dropped words come back clear. */
   BitVector_SetRange(bv, 0, 40);
   ASSERT_TRUE(BitVector_Resize(&bv, 5));
   EXPECT_EQ(BitVector_Count(bv), 5u);
   ASSERT_TRUE(BitVector_Resize(&bv, 200));
   EXPECT_EQ(BitVector_Count(bv), 5u);

   BitVector *copy = BitVector_CloneOrPanic(bv);
   EXPECT_EQ(copy->numBits, 200u);
   EXPECT_EQ(BitVector_Count(copy), 5u);
   free(copy);
   free(bv);
}

TEST(BitVector, Searches)
{
   BitVector *full = Make(10, {});
   BitVector_SetRange(full, 0, 10);
   uint32 idx;
   // The word still has bits 10-31, but they are outside the vector, so the search for a clear bit
   // must fail whatever they hold.
   EXPECT_FALSE(BitVector_FindNextBit(full, 0, FALSE, &idx));
   EXPECT_GE(idx, 10u);
   free(full);

   BitVector *bv = Make(100, {3, 4, 5, 40, 99});
   uint64 i64, len64;
   struct SearchCase {
      uint64 start;
      Bool value;
      Bool found;
      uint64 index;
   };
   // The start is included: from 4 the answer is 4, and from 3 the first clear bit is 6, after the
   // run 3-5. A start equal to the size finds nothing.
   SearchCase next[] = {
      {0, TRUE, TRUE, 3},   {4, TRUE, TRUE, 4},  {6, TRUE, TRUE, 40},
      {41, TRUE, TRUE, 99}, {3, FALSE, TRUE, 6}, {99, FALSE, FALSE, 100},
      {100, TRUE, FALSE, 100},
   };
   for (const auto &c : next) {
      EXPECT_EQ(BitVector_FindNextBit64(bv, c.start, c.value, &i64), c.found)
         << c.start;
      if (c.found) {
         EXPECT_EQ(i64, c.index) << c.start;
      } else {
         EXPECT_GE(i64, 100u) << c.start;
      }
   }

   // The start is excluded here: from 40 the search goes down to 5, and from 6 it passes 5, 4 and
   // 3 to the clear bit 2. A miss gives exactly the size, 100, also for a start of 101.
   SearchCase prev[] = {
      {100, TRUE, TRUE, 99}, {99, TRUE, TRUE, 40}, {40, TRUE, TRUE, 5},
      {3, TRUE, FALSE, 100}, {0, FALSE, FALSE, 100}, {6, FALSE, TRUE, 2},
      {101, TRUE, FALSE, 100},
   };
   for (const auto &c : prev) {
      EXPECT_EQ(BitVector_FindPrevBit64(bv, c.start, c.value, &i64), c.found)
         << c.start;
      EXPECT_EQ(i64, c.index) << c.start;
   }

   EXPECT_TRUE(BitVector_FindRun64(bv, 1, TRUE, &i64, &len64));
   EXPECT_EQ(i64, 3u);
   EXPECT_EQ(len64, 3u);
   EXPECT_TRUE(BitVector_FindRun64(bv, 41, FALSE, &i64, &len64));
   EXPECT_EQ(i64, 41u);
   EXPECT_EQ(len64, 58u);
   EXPECT_TRUE(BitVector_FindRun64(bv, 99, TRUE, &i64, &len64));
   EXPECT_EQ(len64, 1u); /* runs stop at the end */

   Bool value;
   uint32 len;
   // The length counts from the given bit, not from the start of its run: 4-5 is two bits, 6-39 is
   // 34.
   EXPECT_EQ(BitVector_RunAt(bv, 4, &value, &len), 2u);
   EXPECT_TRUE(value);
   EXPECT_EQ(BitVector_RunAt(bv, 6, &value, &len), 34u);
   EXPECT_FALSE(value);
   free(bv);
}

TEST(BitVector, RangesAndOr)
{
   BitVector *bv = Make(100, {2});
   // The result is the net change in set bits: bit 2 was set already, so setting 0-3 adds three.
   // Clearing 1-2 then takes two away, and an empty range changes nothing.
   EXPECT_EQ(BitVector_SetRangeCounting(bv, 0, 4, TRUE), 3);
   EXPECT_EQ(BitVector_SetRangeCounting(bv, 1, 2, FALSE), -2);
   EXPECT_EQ(BitVector_SetRangeCounting(bv, 1, 0, FALSE), 0);

   /* Set ranges within a word, across words and to the very end. */
   for (auto [start, count] : {std::pair<uint64, uint64>{5, 3}, {30, 40},
                               {64, 36}, {0, 100}}) {
      BitVector *r = Make(100, {});
      BitVector_SetRange(r, start, count);
      EXPECT_EQ(BitVector_Count(r), count);
      uint64 first, length;
      // The first run must hold all the counted bits, so no bit outside the range can be set.
      EXPECT_TRUE(BitVector_FindRun64(r, 0, TRUE, &first, &length));
      EXPECT_EQ(first, start);
      EXPECT_EQ(length, count);
      free(r);
   }

   /* OR of a longer source stops at the destination's last bit. */
   BitVector *src = Make(40, {1, 9, 12, 35});
   BitVector *dst = Make(10, {1});
   // Bit 1 is already there, and 12 and 35 lie past the end, so only bit 9 counts as new.
   EXPECT_EQ(BitVector_OrCounting(src, dst), 1u);
   EXPECT_EQ(BitVector_Count(dst), 2u);
   EXPECT_EQ(dst->bits[0], (1u << 1) | (1u << 9));
   free(dst);

   dst = Make(50, {});
   BitVector_OrAt(src, dst, 13);
   EXPECT_EQ(BitVector_Count(dst), 4u);
   for (uint64 i : {14, 22, 25, 48}) {
      EXPECT_TRUE(BitVector_Test(dst, i)) << i;
   }
   free(dst);
   /* Bit 48 now lies beyond the destination and is dropped. */
   dst = Make(40, {});
   BitVector_OrAt(src, dst, 13);
   EXPECT_EQ(BitVector_Count(dst), 3u);
   // Word 1 starts at bit 32, so bits 32-39 are its low eight; a stray bit 48 would show up as its
   // bit 16.
   EXPECT_EQ(dst->bits[1] >> 8, 0u); /* nothing written past bit 39 */
   free(dst);
   free(src);
   free(bv);
}

TEST(BitVectorDeathTest, RangeOutsideTheVector)
{
   BitVector *bv = Make(10, {});
   // 5 + 6 ends at 11, one past the size. The exit happens in gtest's child process, so the vector
   // still has to be freed here.
   EXPECT_EXIT(BitVector_SetRange(bv, 5, 6), testing::ExitedWithCode(255),
               "^VERIFY lib/misc/bitvector.cpp:[0-9]+\n");
   free(bv);
}

TEST(SlotArray, FindFreeSlotGrowsWhenFull)
{
   SlotArray s;
   uint32 idx;

   ASSERT_TRUE(SlotArray_Init(&s, 3, 8));
   EXPECT_TRUE(SlotArray_FindFreeSlot(&s, 0, &idx));
   EXPECT_EQ(idx, 0u);
   SlotArray_SetUsed(&s, 0, TRUE);
   SlotArray_SetUsed(&s, 2, TRUE);
   EXPECT_TRUE(SlotArray_FindFreeSlot(&s, 0, &idx));
   EXPECT_EQ(idx, 1u);
   SlotArray_SetUsed(&s, 1, TRUE);

   EXPECT_TRUE(SlotArray_FindFreeSlot(&s, 0, &idx));
   EXPECT_EQ(idx, 3u);
   EXPECT_EQ(DynArray_Count(&s.array), 4u);
   EXPECT_GE(s.used->numBits, DynArray_Capacity(&s.array));
   // Slot 3 was found but not marked used, yet 4 is given: the search begins at the start index,
   // and starting at the count adds a slot.
   EXPECT_TRUE(SlotArray_FindFreeSlot(&s, 4, &idx)); /* start == count */
   EXPECT_EQ(idx, 4u);
   EXPECT_EQ(DynArray_Count(&s.array), 5u);

   SlotArray_SetUsed(&s, 1, FALSE);
   EXPECT_TRUE(SlotArray_FindFreeSlot(&s, 1, &idx));
   EXPECT_EQ(idx, 1u);

   ASSERT_TRUE(SlotArray_Trim(&s));
   EXPECT_EQ(s.used->numBits, 5u);
   EXPECT_EQ(DynArray_Capacity(&s.array), 5u);
   SlotArray_Destroy(&s);
   EXPECT_EQ(s.used, nullptr);
   EXPECT_EQ(s.array.buf.data, nullptr);
}

TEST(Base64, EncodeVectorsAndDestinationSize)
{
   struct {
      const char *in;
      const char *out;
   } cases[] = {
      {"", ""}, {"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"},
      {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
      {"The quick brown fox jumps over the lazy dog",
       "VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZw=="},
   };
   for (const auto &c : cases) {
      char text[64];
      size_t len = 99;
      ASSERT_TRUE(Base64_Encode((const uint8 *)c.in, strlen(c.in), text,
                                sizeof text, &len));
      EXPECT_STREQ(text, c.out);
      EXPECT_EQ(len, strlen(c.out));
      // The encoded length includes the closing NUL, hence the + 1.
      EXPECT_EQ(Base64_EncodedLength(NULL, strlen(c.in)), strlen(c.out) + 1);

      uint8 data[64];
      ASSERT_TRUE(Base64_Decode(c.out, data, sizeof data, &len)) << c.out;
      EXPECT_EQ(std::string((char *)data, len), c.in);
   }

   /* Every length and alignment decodes back to its bytes. */
   uint8 bytes[120];
   for (size_t i = 0; i < sizeof bytes; i++) {
      bytes[i] = (uint8)(i * 37 + 11);
   }
   for (size_t off = 0; off < 3; off++) {
      for (size_t n = 0; n + off <= sizeof bytes; n++) {
         char text[170];
         uint8 back[120];
         size_t len, backLen;
         ASSERT_TRUE(Base64_Encode(bytes + off, n, text, sizeof text, &len));
         ASSERT_EQ(len, Base64_EncodedLength(NULL, n) - 1);
         ASSERT_TRUE(Base64_Decode(text, back, sizeof back, &backLen));
         ASSERT_EQ(backLen, n);
         ASSERT_EQ(memcmp(back, bytes + off, n), 0) << n;
      }
   }

   char small[5];
   size_t len = 99;
   // "Man" needs four characters and a NUL, so 4 is one short and the length is set to 0. Even
   // empty input needs room for the NUL.
   EXPECT_FALSE(Base64_Encode((const uint8 *)"Man", 3, small, 4, &len));
   EXPECT_EQ(len, 0u);
   EXPECT_TRUE(Base64_Encode((const uint8 *)"Man", 3, small, 5, &len));
   EXPECT_EQ(len, 4u);
   EXPECT_FALSE(Base64_Encode((const uint8 *)"", 0, small, 0, NULL));
}

TEST(Base64, DecodeRules)
{
   struct {
      const char *in;
      size_t dstSize;
      Bool ok;
      const char *out;
   } cases[] = {
      {"T W\nF\r\tu", 16, TRUE, "Man"},
      {"TW*u", 16, FALSE, "M"},
      {"TWFuTWFu", 3, FALSE, "Man"},
      {"TWFu", 3, TRUE, "Man"},
      {"TQ==garbage*", 16, TRUE, "M"}, /* "=" ends the input */
      {"TWE", 16, TRUE, "Ma"},         /* padding may be missing */
      {"", 0, TRUE, ""},
   };
   for (const auto &c : cases) {
      uint8 data[16];
      size_t len;
      // The length is valid after a failure too: it counts the bytes decoded before the stop. In
      // "TW*u", T and W carry 12 bits, enough for "M" and no more.
      EXPECT_EQ(Base64_Decode(c.in, data, c.dstSize, &len), c.ok) << c.in;
      EXPECT_EQ(std::string((char *)data, len), c.out) << c.in;
   }
   uint8 data[4];
   size_t len;
   /* The length bounds the source as well as a NUL. */
   EXPECT_TRUE(Base64_DecodeBuffer("TWFu", 2, data, sizeof data, &len));
   EXPECT_EQ(len, 1u);
   EXPECT_FALSE(Base64_DecodeToBuffer("TWFuTWFu", data, 3));

   EXPECT_EQ(Base64_DecodedLength("TQ==", 4), 1u);
   EXPECT_EQ(Base64_DecodedLength("TWE=", 4), 2u);
   EXPECT_EQ(Base64_DecodedLength("TWFu", 4), 3u);
   EXPECT_TRUE(Base64_IsValid("TWE=+/09", 8));
   // The check is stricter than the decoder, which skips white space.
   EXPECT_FALSE(Base64_IsValid("TW E", 4));
}

TEST(Base64, AllocForms)
{
   char *text;
   uint8 *data;
   size_t len;

   ASSERT_TRUE(Base64_EncodeAlloc((const uint8 *)"Ma", 2, &text));
   EXPECT_STREQ(text, "TWE=");
   ASSERT_TRUE(Base64_DecodeAlloc(text, &data, &len));
   EXPECT_EQ(std::string((char *)data, len), "Ma");
   free(text);
   free(data);

   // Here data still holds the freed pointer, so the null below shows that the failing call reset
   // it.
   EXPECT_FALSE(Base64_DecodeAlloc("TW*u", &data, &len));
   EXPECT_EQ(data, nullptr);
   EXPECT_EQ(len, 0u);
}
