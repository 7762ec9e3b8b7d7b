/*
 * The VNC bit reader over arbitrary bytes, against a bit-by-bit model:
 * every read operation with parameters from the input, jumps of the
 * position far past the end (where every bit reads as 0), and the writer's
 * fields and gamma codes read back through a small flushing buffer.
 */

#include <string.h>

#include <algorithm>
#include <vector>

#include "fuzzUtil.h"
#include "kvncBitStream.h"

namespace {

/* The reader as the definition says it: one bit at a time, 0 past the end. */
struct RefReader {
   const uint8 *buffer;
   uint32 size;
   // Counts bits, not bytes, and wraps at 32 bits; it is compared with the real reader's position
   // after every operation.
   uint32 pos;

   // The highest bit of a byte comes first: p = 9 is the second highest bit of the second byte.
   uint32 Bit(uint32 p) const
   {
      return p / 8 < size ? (buffer[p / 8] >> (7 - p % 8)) & 1 : 0;
   }
   // Collects n bits, first bit highest, and leaves pos alone. n may be at most 64, or the first
   // bits are shifted out.
   uint64 Peek(uint32 n) const
   {
      uint64 v = 0;
      for (uint32 i = 0; i < n; i++) {
         v = v << 1 | Bit(pos + i);
      }
      return v;
   }
   uint64 Bits(uint32 n)
   {
      uint64 v = Peek(n);
      pos += n;
      return v;
   }
   // Counts z zeros, then reads z + 1 bits: 00101 has z = 2 and gives 101, which is 5. When the
   // next 32 bits are all zero it returns 1 without moving, which also keeps the loop below from
   // running on past the end of the data.
   uint32 Gamma()
   {
      if (Peek(32) == 0) {
         return 1;
      }
      uint32 z = 0;
      while (Bit(pos + z) == 0) {
         z++;
      }
      pos += z;
      return (uint32)Bits(z + 1);
   }
   // Counts zeros up to a 1, which is consumed too. With max 3, 001 gives 2, and 000 gives 3 with
   // no closing 1. With max above 16, sixteen zeros are followed by a gamma code for the rest, and
   // the result may exceed max; the Rice case clips it itself.
   uint32 Unary(uint32 max)
   {
      uint32 m = std::min(max, 16u);
      for (uint32 i = 0; i < m; i++) {
         if (Bit(pos + i)) {
            pos += i + 1;
            return i;
         }
      }
      if (max > 16) {
         pos += 16;
         return 16 + Gamma() - 1;
      }
      pos += max;
      return max;
   }
};


// Maps a gamma value, which starts at 1, to a signed one: 1, 2, 3, 4, 5 become 0, 1, -1, 2, -2.
int32
ZigZag(uint32 v)
{
   return (v & 1) ? -(int32)(v / 2) : (int32)(v / 2);
}


// Gathers the flushed pieces in order. The bytes are copied during the call, as the writer goes on
// to reuse its small buffer.
struct Sink {
   std::vector<uint8> out;
   static void Flush(void *ctx, uint8 *buffer, uint32 length)
   {
      Sink *self = (Sink *)ctx;
      self->out.insert(self->out.end(), buffer, buffer + length);
   }
};


/* Writes fields and gamma codes chosen by the input and reads them back. */
void
WriterRoundTrip(const uint8 *ops, size_t count)
{
   struct Item {
      // For a gamma code n is unused and stored as 0; the code carries its own length.
      bool gamma;
      uint32 n;
      uint64 value;
   };
   std::vector<Item> items;
   uint8 buffer[16 + 7];
   Sink sink;
   KVNCBitStream w;
   // The writer is given 16 to 23 bytes, never more than the array holds, so flushes fall at
   // different places.
   KVNCBitStream_InitWriter(&w, buffer, 16 + ops[0] % 8, Sink::Flush, &sink);
   for (size_t i = 1; i + 1 < count; i += 2) {
      uint32 n = ops[i] % 58;
      // Keeps the top n bits of the product, so the value fits its field. A shift by 64 would be
      // undefined, hence the minimum of 1; a width of 0 gets its value set to 0 below.
      uint64 value = ((uint64)ops[i + 1] * 0x9E3779B97F4A7C15ull) >> (64 - std::max(n, 1u));
      if (ops[i] & 0x80) {
         // Shifting up and back clears up to 31 high bits, which varies the code length. The
         // lowest bit is set and survives, since a gamma code cannot hold 0.
         uint32 g = (uint32)(value | 1) << (ops[i + 1] % 32) >> (ops[i + 1] % 32);
         g = g == 0 ? 1 : g;
         KVNCBitStream_WriteGamma(&w, g);
         items.push_back({true, 0, g});
      } else {
         value = n == 0 ? 0 : value;
         KVNCBitStream_WriteBits(&w, n, value);
         items.push_back({false, n, value});
      }
      FUZZ_CHECK(w.writePos <= w.threshold);
   }
   uint64 bits = KVNCBitStream_BitsWritten(&w);
   KVNCBitStream_Finish(&w);
   // The last byte may be partly used: 13 bits must give 2 bytes.
   FUZZ_CHECK(sink.out.size() == (bits + 7) / 8);
   FUZZ_CHECK(KVNCBitStream_BytesWritten(&w) == sink.out.size());

   KVNCBitStream r;
   KVNCBitStream_InitReader(&r, sink.out.data(), (uint32)sink.out.size());
   // Fields carry no width in the stream, so they must be read in the order and with the widths
   // they were written.
   for (const Item &it : items) {
      uint64 got = it.gamma ? KVNCBitStream_ReadGamma(&r) : KVNCBitStream_ReadBits(&r, it.n);
      FUZZ_CHECK(got == it.value);
   }
   FUZZ_CHECK(KVNCBitStream_BitsRead(&r) == bits);
}

} // namespace


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzPadded padded(data, size, 2);
   data = padded.Data();
   size = padded.Size();
   /* The first byte splits the input into operations and the bytes they read. */
   size_t opBytes = std::min<size_t>(size - 1, (size_t)data[0] * 4);
   const uint8 *ops = data + 1;
   // With 101 bytes and a first byte of 10, 40 bytes are operations and 60 are data to read.
   const uint8 *bytes = ops + opBytes;
   uint32 length = (uint32)(size - 1 - opBytes);

   KVNCBitStream s;
   KVNCBitStream_InitReader(&s, bytes, length);
   RefReader ref = {bytes, length, 0};

   for (size_t i = 0; i + 1 < opBytes; i += 2) {
      uint8 op = ops[i];
      uint8 arg = ops[i + 1];
      uint32 k = arg % 32;
      switch (op % 16) {
      case 0:
         FUZZ_CHECK(KVNCBitStream_ReadBits(&s, arg % 58) == ref.Bits(arg % 58));
         break;
      case 1: {
         uint32 n = arg % 65;
         uint64 want = n <= 57 ? ref.Bits(n) : ref.Bits(n - 32) << 32 | ref.Bits(32);
         FUZZ_CHECK(KVNCBitStream_ReadBits64(&s, n) == want);
         break;
      }
      case 2: {
         uint32 n = arg % 40;
         int32 want;
         // Widths of 32 to 39 all read 32 bits.
         if (n >= 32) {
            want = (int32)(uint32)ref.Bits(32);
         } else if (n == 0) {
            want = 0;
         } else {
            uint64 v = ref.Bits(n);
            // Two's complement in n bits: for n = 3, 110 is 6, at least 4, so it becomes 6 - 8 =
            // -2.
            want = (int32)(v >= (1ull << (n - 1)) ? (int64)v - (int64)(1ull << n) : (int64)v);
         }
         FUZZ_CHECK(KVNCBitStream_ReadSigned(&s, n) == want);
         break;
      }
      case 3:
         FUZZ_CHECK(KVNCBitStream_ReadGamma(&s) == ref.Gamma());
         break;
      case 4:
         FUZZ_CHECK(KVNCBitStream_ReadUE(&s) == ref.Gamma() - 1);
         break;
      case 5:
         FUZZ_CHECK(KVNCBitStream_ReadSE(&s) == ZigZag(ref.Gamma()));
         break;
      case 6: {
         // Read in its own statement because both reads move ref.pos, and the order of two calls
         // within one expression is not fixed.
         uint32 ue = ref.Gamma() - 1;
         // With k = 2, ue = 3 and low bits 01 the result is 13. Bits above the 32nd are dropped.
         uint32 want = (uint32)((uint64)ue << k | ref.Bits(k));
         FUZZ_CHECK(KVNCBitStream_ReadUEk(&s, k) == want);
         break;
      }
      case 7: {
         uint32 ue = ref.Gamma() - 1;
         uint32 want = (uint32)((uint64)ue << k | ref.Bits(k)) + 1;
         FUZZ_CHECK(KVNCBitStream_ReadUEk1(&s, k) == want);
         break;
      }
      case 8: {
         uint32 ue = ref.Gamma() - 1;
         FUZZ_CHECK(KVNCBitStream_ReadSEk(&s, k) == ZigZag((uint32)((uint64)ue << k | ref.Bits(k))));
         break;
      }
      case 9:
         FUZZ_CHECK(KVNCBitStream_ReadUnary(&s, arg) == ref.Unary(arg));
         break;
      case 10:
         // An arg of 0 wraps to the largest limit, so the long form with the gamma code is covered
         // here too.
         FUZZ_CHECK(KVNCBitStream_ReadUnary1(&s, arg) == ref.Unary(arg - 1u) + 1);
         break;
      case 11:
      case 12:
      case 13: {
         /* Rice with a maximum from the input, plain, plus one and signed. */
         uint32 max = (uint32)arg * (op >> 4) * 977u + (op >> 4);
         uint32 kk = (arg ^ op) % 32;
         // The largest coded value: max, max - 1 for values that start at 1, or 2 * max for signed
         // ones, which cover -max to max.
         uint32 inner = op % 16 == 11 ? max : op % 16 == 12 ? max - 1 : 2 * max + 1 - 1;
         uint64 q = ref.Unary(inner >> kk);
         // The quotient limit alone does not keep the result in range. With inner 10 and kk 2,
         // quotient 2 and low bits 11 make 11, clipped to 10.
         uint32 rice = (uint32)std::min<uint64>(q << kk | ref.Bits(kk), inner);
         if (op % 16 == 11) {
            FUZZ_CHECK(KVNCBitStream_ReadRice(&s, max, kk) == rice);
         } else if (op % 16 == 12) {
            FUZZ_CHECK(KVNCBitStream_ReadRice1(&s, max, kk) == rice + 1);
         } else {
            FUZZ_CHECK(KVNCBitStream_ReadRiceSigned(&s, max, kk) == ZigZag(rice + 1));
         }
         break;
      }
      case 14: {
         /* A jump far past the end, or back to the start. */
         uint32 to = arg & 1 ? 0 : length * 8u + (uint32)arg * 0x01010101u;
         // Both positions are set directly to the same bit. An odd arg goes to the start, 0 to the
         // end of the data, and 2 to 0x02020202 bits beyond it.
         s.readPos = to;
         ref.pos = to;
         break;
      }
      default:
         // Rounds up, so 9 bits count as 2 bytes. The sum is taken in 64 bits because pos may lie
         // close to the 32-bit limit after a jump.
         FUZZ_CHECK(KVNCBitStream_BytesRead(&s) == (uint32)(((uint64)ref.pos + 7) / 8));
         break;
      }
      // Equal values are not enough: a different number of bits consumed would put all later reads
      // out of step.
      FUZZ_CHECK(KVNCBitStream_BitsRead(&s) == ref.pos);
   }

   // The same operation bytes now choose what is written. At least one is needed, as the first
   // sets the buffer size.
   if (opBytes > 0) {
      WriterRoundTrip(ops, opBytes);
   }
   return 0;
}
