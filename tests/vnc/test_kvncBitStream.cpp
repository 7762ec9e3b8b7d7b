/*
 * The bit reader's fields and codes over hand-made bit strings, reads at
 * and past the end, and the writer's stores, flushes and round trips.
 */

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvncBitStream.h"

namespace {

/* Packs a string of '0' and '1' (other characters ignored) MSB first, zero-padded. */
std::vector<uint8>
Bits(const std::string &text)
{
   // The counter n goes up only for digits, so the spaces that set codes apart in the tests shift
   // nothing: "1 010" packs to the one byte 0xA0.
   std::vector<uint8> bytes;
   int n = 0;
   for (char c : text) {
      if (c != '0' && c != '1') {
         continue;
      }
      // A zero byte is added on the first digit of each group of eight, so eight digits make one
      // byte and not two, and text without digits gives an empty vector. Clear bits then need no
      // store of their own.
      if (n % 8 == 0) {
         bytes.push_back(0);
      }
      if (c == '1') {
         bytes.back() |= (uint8)(0x80 >> (n % 8));
      }
      n++;
   }
   return bytes;
}


// The stream is set up over the vector's own storage, so the two are kept together and the vector
// must not change while s is being read.
struct Reader {
   std::vector<uint8> bytes;
   KVNCBitStream s;

   explicit Reader(const std::string &text) : bytes(Bits(text))
   {
      KVNCBitStream_InitReader(&s, bytes.data(), (uint32)bytes.size());
   }
};

} // namespace


TEST(BitReader, GammaAndSignedCodes)
{
   // A gamma code is z zeros and then the z + 1 bits of the value, whose top bit is 1: 00101 is
   // two zeros and 101, which is 5. The last code has six zeros and seven ones, 127.
   Reader r("1 010 011 00100 00101 0000001111111");
   EXPECT_EQ(KVNCBitStream_ReadGamma(&r.s), 1u);
   EXPECT_EQ(KVNCBitStream_ReadGamma(&r.s), 2u);
   EXPECT_EQ(KVNCBitStream_ReadGamma(&r.s), 3u);
   EXPECT_EQ(KVNCBitStream_ReadGamma(&r.s), 4u);
   EXPECT_EQ(KVNCBitStream_ReadGamma(&r.s), 5u);
   EXPECT_EQ(KVNCBitStream_ReadGamma(&r.s), 127u);
   EXPECT_EQ(KVNCBitStream_BitsRead(&r.s), 1u + 3 + 3 + 5 + 5 + 13);

   Reader se("1 010 011 00100 00101");
   // The gamma value is halved and its low bit gives the sign: 00100 is 4 and yields 2, 00101 is 5
   // and yields -2.
   const int32 expected[] = {0, 1, -1, 2, -2};
   for (int32 v : expected) {
      EXPECT_EQ(KVNCBitStream_ReadSE(&se.s), v);
   }

   // UE is the gamma value less 1, so the codes of 1 to 4 read as 0 to 3 and zero becomes codable.
   Reader ue("1 010 011 00100");
   for (uint32 v = 0; v < 4; v++) {
      EXPECT_EQ(KVNCBitStream_ReadUE(&ue.s), v);
   }

   /* Order 2: UE 2 (011) then 2 bits 10: (2 << 2) | 2 = 10; SE maps 10 to 5. */
   Reader k("011 10 011 10 011 10 011 11");
   // ReadUEk1 adds 1 to the same bits, hence 11. The last code, 011 11, is (2 << 2) | 3 = 11; in
   // this signed form an even 10 gives 5 and an odd 11 gives -5.
   EXPECT_EQ(KVNCBitStream_ReadUEk(&k.s, 2), 10u);
   EXPECT_EQ(KVNCBitStream_ReadUEk1(&k.s, 2), 11u);
   EXPECT_EQ(KVNCBitStream_ReadSEk(&k.s, 2), 5);
   EXPECT_EQ(KVNCBitStream_ReadSEk(&k.s, 2), -5);
}


/* Long codes that do not fit the 32-bit window as one piece. */
TEST(BitReader, LongGammaCodes)
{
   const uint32 values[] = {0x7FFF, 0x8000, 0xFFFF, 0x12345678, 0xFFFFFFFF};
   for (uint32 v : values) {
      // z is the position of the top set bit, 15 for 0x8000, which makes a code of 31 bits;
      // 0xFFFFFFFF needs 63. The values must not be 0, for which __builtin_clz is undefined.
      uint32 z = 31 - (uint32)__builtin_clz(v);
      std::string text(z, '0');
      for (int b = (int)z; b >= 0; b--) {
         text += (v >> b) & 1 ? '1' : '0';
      }
      text += "1";   /* a gamma 1 behind it */
      Reader r(text);
      EXPECT_EQ(KVNCBitStream_ReadGamma(&r.s), v) << std::hex << v;
      EXPECT_EQ(KVNCBitStream_BitsRead(&r.s), 2 * z + 1) << std::hex << v;
      EXPECT_EQ(KVNCBitStream_ReadGamma(&r.s), 1u) << std::hex << v;
   }
}


TEST(BitReader, UnaryAndRice)
{
   // With a maximum of 4 the fourth zero settles the value, so the 1 behind it is left in the
   // stream and 4 bits are counted.
   Reader four("0000 1");
   EXPECT_EQ(KVNCBitStream_ReadUnary(&four.s, 4), 4u);
   EXPECT_EQ(KVNCBitStream_BitsRead(&four.s), 4u);

   // Below the maximum, 16 zeros act as an escape with a UE code behind them. The lone 1 is UE 0,
   // so the result is 16 + 0 from 17 bits.
   Reader sixteen("0000000000000000 1");
   EXPECT_EQ(KVNCBitStream_ReadUnary(&sixteen.s, 20), 16u);
   EXPECT_EQ(KVNCBitStream_BitsRead(&sixteen.s), 17u);

   /* 16 zeros, then UE 3 (00100): 19. */
   Reader escape("0000000000000000 00100");
   EXPECT_EQ(KVNCBitStream_ReadUnary(&escape.s, 40), 19u);

   // The runs are 2, 0 and 3 zeros with their closing 1s, 3 + 1 + 4 = 8 bits; ReadUnary1 returns
   // its run plus 1, so 4.
   Reader shortRun("001 1 0001");
   EXPECT_EQ(KVNCBitStream_ReadUnary(&shortRun.s, 10), 2u);
   EXPECT_EQ(KVNCBitStream_ReadUnary(&shortRun.s, 10), 0u);
   EXPECT_EQ(KVNCBitStream_ReadUnary1(&shortRun.s, 10), 4u);
   EXPECT_EQ(KVNCBitStream_BitsRead(&shortRun.s), 8u);

   // A maximum of 0 leaves nothing to code, so the waiting 1 is not consumed.
   Reader zero("1");
   EXPECT_EQ(KVNCBitStream_ReadUnary(&zero.s, 0), 0u);
   EXPECT_EQ(KVNCBitStream_BitsRead(&zero.s), 0u);

   /* k 2: q 1 (01), 2 bits 11: 7. */
   Reader rice("01 11 0 11 001 00 01 10");
   EXPECT_EQ(KVNCBitStream_ReadRice(&rice.s, 100, 2), 7u);
   /* max >> k is 1: one 0 ends the unary part without a 1; 7 is clamped to 6. */
   EXPECT_EQ(KVNCBitStream_ReadRice(&rice.s, 6, 2), 6u);
   // 001 is q 2 and the low bits are 00, so the Rice value is 8, and the Rice1 form adds 1.
   EXPECT_EQ(KVNCBitStream_ReadRice1(&rice.s, 100, 2), 9u);
   /* 2 max + 1 = 21, Rice1 of it: (1 << 2 | 2) + 1 = 7, odd: -3. */
   EXPECT_EQ(KVNCBitStream_ReadRiceSigned(&rice.s, 10, 2), -3);

   /* At max >> k, all zeros: the unary part stops without its 1. */
   Reader capped("00 11");
   // 11 >> 2 is 2, so two zeros complete q, and (2 << 2) | 3 = 11 just meets the maximum without
   // being clamped.
   EXPECT_EQ(KVNCBitStream_ReadRice(&capped.s, 11, 2), 11u);
   EXPECT_EQ(KVNCBitStream_BitsRead(&capped.s), 4u);
}


TEST(BitReader, FieldsAndTheEnd)
{
   Reader r("101 11111111111111111111111111111111 0110 1");
   // A field of width 0 yields 0 and does not move, so the next read still finds 101.
   EXPECT_EQ(KVNCBitStream_ReadBits(&r.s, 0), 0u);
   EXPECT_EQ(KVNCBitStream_ReadBits(&r.s, 3), 5u);
   EXPECT_EQ(KVNCBitStream_ReadSigned(&r.s, 32), -1);
   EXPECT_EQ(KVNCBitStream_ReadSigned(&r.s, 4), 6);
   EXPECT_EQ(KVNCBitStream_ReadSigned(&r.s, 1), -1);
   EXPECT_EQ(KVNCBitStream_BitsRead(&r.s), 40u);
   EXPECT_EQ(KVNCBitStream_BytesRead(&r.s), 5u);

   /* Past the end: zeros, gamma 1 without moving, unary that just moves on. */
   EXPECT_EQ(KVNCBitStream_ReadBits(&r.s, 57), 0u);
   EXPECT_EQ(KVNCBitStream_BitsRead(&r.s), 97u);
   EXPECT_EQ(KVNCBitStream_ReadGamma(&r.s), 1u);
   EXPECT_EQ(KVNCBitStream_BitsRead(&r.s), 97u);
   // Sixteen zeros come from beyond the data, then the escape's UE reads as 0 without moving: 97 +
   // 16 = 113 bits. BytesRead rounds that up to 15, although the buffer holds 5, so the counts can
   // exceed the input.
   EXPECT_EQ(KVNCBitStream_ReadUnary(&r.s, 20), 16u);
   EXPECT_EQ(KVNCBitStream_BitsRead(&r.s), 113u);
   EXPECT_EQ(KVNCBitStream_BytesRead(&r.s), 15u);

   KVNCBitStream empty;
   KVNCBitStream_InitReader(&empty, NULL, 0);
   EXPECT_EQ(KVNCBitStream_ReadBits(&empty, 8), 0u);
   EXPECT_EQ(KVNCBitStream_ReadGamma(&empty), 1u);
   EXPECT_EQ(KVNCBitStream_BitsRead(&empty), 8u);

   /* A field that straddles the last byte gets zeros for the missing bits. */
   std::vector<uint8> tail = {0xAB, 0xCD, 0xEF};
   KVNCBitStream t;
   KVNCBitStream_InitReader(&t, tail.data(), 3);
   EXPECT_EQ(KVNCBitStream_ReadBits(&t, 4), 0xAu);
   EXPECT_EQ(KVNCBitStream_ReadBits(&t, 28), 0xBCDEF00u);
}


TEST(BitReader, Bits64SplitsHighAndLow)
{
   std::vector<uint8> bytes = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xF0};
   const uint32 widths[] = {57, 58, 63, 64};
   // The four bits skipped first put each field off a byte boundary. Bits come out most
   // significant first, so a field of n is the top n bits of whole; 57 shifts it down by 7.
   for (uint32 n : widths) {
      KVNCBitStream s;
      KVNCBitStream_InitReader(&s, bytes.data(), (uint32)bytes.size());
      KVNCBitStream_ReadBits(&s, 4);
      uint64 whole = 0x123456789ABCDEFFull;   /* the 64 bits from bit 4 */
      EXPECT_EQ(KVNCBitStream_ReadBits64(&s, n), whole >> (64 - n)) << n;
      EXPECT_EQ(KVNCBitStream_BitsRead(&s), 4 + n);
   }
}


namespace {

// The sink passes itself as the flush context. It copies the bytes, since the writer fills the
// same buffer again, and notes the length of each flush so that tests can see how the output was
// split.
struct Sink {
   std::vector<uint8> out;
   std::vector<uint32> lengths;

   static void Flush(void *ctx, uint8 *buffer, uint32 length)
   {
      Sink *self = (Sink *)ctx;
      self->out.insert(self->out.end(), buffer, buffer + length);
      self->lengths.push_back(length);
   }
};

} // namespace


TEST(BitWriter, FieldsAndFinish)
{
   uint8 buffer[32];
   Sink sink;
   KVNCBitStream s;
   KVNCBitStream_InitWriter(&s, buffer, sizeof buffer, Sink::Flush, &sink);
   KVNCBitStream_WriteBits(&s, 3, 0x5);
   KVNCBitStream_WriteBits(&s, 5, 0x13);
   KVNCBitStream_WriteBits(&s, 57, 0x1FEDCBA98765432ull);
   EXPECT_EQ(KVNCBitStream_BitsWritten(&s), 65u);
   // Finish pads the 65 bits with zeros to 72 and hands over what is left, here in a single flush
   // because 9 bytes never fill the buffer of 32.
   KVNCBitStream_Finish(&s);
   EXPECT_EQ(KVNCBitStream_BytesWritten(&s), 9u);
   EXPECT_EQ(KVNCBitStream_BitsWritten(&s), 72u);
   ASSERT_EQ(sink.lengths, (std::vector<uint32>{9}));

   KVNCBitStream r;
   KVNCBitStream_InitReader(&r, sink.out.data(), (uint32)sink.out.size());
   EXPECT_EQ(KVNCBitStream_ReadBits(&r, 3), 0x5u);
   EXPECT_EQ(KVNCBitStream_ReadBits(&r, 5), 0x13u);
   EXPECT_EQ(KVNCBitStream_ReadBits(&r, 57), 0x1FEDCBA98765432ull);
   EXPECT_EQ(KVNCBitStream_ReadBits(&r, 7), 0u);
}


/* Random fields and codes through a small buffer: every full buffer is flushed and all reads back. */
TEST(BitWriter, RoundTripThroughFlushes)
{
   std::mt19937_64 rng(7);
   struct Item {
      bool gamma;
      uint32 n;
      uint64 value;
   };
   std::vector<Item> items;
   uint64 bits = 0;
   for (int i = 0; i < 5000; i++) {
      if (rng() % 3 == 0) {
         // The random shift spreads the values over short and long codes. Zero has no gamma code,
         // so 1 takes its place.
         uint32 v = (uint32)(rng() >> (rng() % 64));
         v = v == 0 ? 1 : v;
         items.push_back({true, 0, v});
         bits += 2 * (31 - (uint32)__builtin_clz(v)) + 1;
      } else {
         uint32 n = (uint32)(rng() % 58);
         // Width 0 is treated apart because a shift by 64 is undefined.
         uint64 v = n == 0 ? 0 : rng() >> (64 - n);
         items.push_back({false, n, v});
         bits += n;
      }
   }

   uint8 buffer[24];
   Sink sink;
   KVNCBitStream w;
   KVNCBitStream_InitWriter(&w, buffer, sizeof buffer, Sink::Flush, &sink);
   for (const Item &it : items) {
      if (it.gamma) {
         KVNCBitStream_WriteGamma(&w, (uint32)it.value);
      } else {
         KVNCBitStream_WriteBits(&w, it.n, it.value);
      }
      // Each write must leave the position at or below the threshold, having flushed if it went
      // past it.
      ASSERT_LE(w.writePos, w.threshold);
   }
   EXPECT_EQ(KVNCBitStream_BitsWritten(&w), bits);
   KVNCBitStream_Finish(&w);
   EXPECT_EQ(KVNCBitStream_BytesWritten(&w), (bits + 7) / 8);
   EXPECT_EQ(sink.out.size(), (bits + 7) / 8);
   EXPECT_GT(sink.lengths.size(), 100u);
   // The last flush comes from Finish and may have any length, so it is left out. Writing i + 1
   // keeps the bound from wrapping when there are no flushes.
   for (size_t i = 0; i + 1 < sink.lengths.size(); i++) {
      EXPECT_GT(sink.lengths[i], w.threshold) << i;
   }

   KVNCBitStream r;
   KVNCBitStream_InitReader(&r, sink.out.data(), (uint32)sink.out.size());
   for (size_t i = 0; i < items.size(); i++) {
      const Item &it = items[i];
      // The stream carries no marks between items, so they must be read with the same kinds and
      // widths in the order they were written.
      uint64 got = it.gamma ? KVNCBitStream_ReadGamma(&r) : KVNCBitStream_ReadBits(&r, it.n);
      ASSERT_EQ(got, it.value) << "item " << i;
   }
   EXPECT_EQ(KVNCBitStream_BitsRead(&r), bits);
}
