/*
 * kvncBitStream.cpp --
 *
 *    The big-endian bit reader and writer (see kvncBitStream.h).
 *
 *    The reader loads the 8 bytes that hold the next bit and shifts the
 *    bits already passed out; at most 7 are, so a field of up to 57 bits
 *    is always whole in the loaded word. Near the end the available bytes
 *    are assembled and the rest is zero.
 */

#include <string.h>

#include <algorithm>

#include "kvncBitStream.h"
#include "vm_assert.h"

namespace {

/* Parameters of the order-k and Rice forms are shift counts of 32-bit values. */
constexpr uint32 MAX_ORDER = 31;

/* The mapping of the signed forms: 0, 1, -1, 2, -2, ... from 0/1, 2, 3, 4, 5. */
inline int32
ZigZag(uint32 v)
{
   int32 half = (int32)(v / 2);
   return (v & 1) == 0 ? half : -half;
}


/* The 64 bits from the bit position on, left-aligned, zero past the end. */
inline uint64
Window(const KVNCBitStream *s)
{
   uint64 byte = s->readPos >> 3;
   uint64 word = 0;

   if (byte + 8 <= s->size) {
      memcpy(&word, s->buffer + byte, 8);
      word = __builtin_bswap64(word);
   } else {
      for (uint64 i = 0; i < 8 && byte + i < s->size; i++) {
         word |= (uint64)s->buffer[byte + i] << (56 - 8 * i);
      }
   }
   return word << (s->readPos & 7);
}


/* The next n bits (1 to 57) without moving. */
inline uint64
Peek(const KVNCBitStream *s, uint32 n)
{
   return Window(s) >> (64 - n);
}


/* Stores the pending bits left-aligned as 8 bytes at the write position. */
inline void
StoreAccumulator(KVNCBitStream *s)
{
   uint64 word = __builtin_bswap64(s->accumulator << (64 - s->accumulated));
   memcpy(s->buffer + s->writePos, &word, 8);
}

} // namespace


void
KVNCBitStream_InitReader(KVNCBitStream *s, const uint8 *buffer, uint32 size)
{
   memset(s, 0, sizeof *s);
   s->buffer = (uint8 *)buffer;
   s->size = size;
   s->mode = KVNC_BITSTREAM_READER;
}


uint64
KVNCBitStream_ReadBits(KVNCBitStream *s, uint32 n)
{
   VERIFY(n <= KVNC_BITSTREAM_MAX_BITS);
   if (n == 0) {
      return 0;
   }
   uint64 value = Peek(s, n);
   s->readPos += n;
   return value;
}


uint64
KVNCBitStream_ReadBits64(KVNCBitStream *s, uint32 n)
{
   VERIFY(n <= 64);
   if (n <= KVNC_BITSTREAM_MAX_BITS) {
      return KVNCBitStream_ReadBits(s, n);
   }
   uint64 high = KVNCBitStream_ReadBits(s, n - 32);
   return high << 32 | KVNCBitStream_ReadBits(s, 32);
}


int32
KVNCBitStream_ReadSigned(KVNCBitStream *s, uint32 n)
{
   if (n >= 32) {
      return (int32)(uint32)KVNCBitStream_ReadBits(s, 32);
   }
   if (n == 0) {
      return 0;
   }
   /* Move the field's sign bit to bit 31 and shift back arithmetically. */
   uint32 field = (uint32)KVNCBitStream_ReadBits(s, n);
   return (int32)(field << (32 - n)) >> (32 - n);
}


uint32
KVNCBitStream_ReadGamma(KVNCBitStream *s)
{
   uint32 window = (uint32)Peek(s, 32);
   if (window == 0) {
      return 1;
   }
   uint32 zeros = (uint32)__builtin_clz(window);
   if (zeros < 15) {
      /* The whole code, 2 zeros + 1 bits, is inside the window. */
      uint32 length = 2 * zeros + 1;
      s->readPos += length;
      return window >> (32 - length);
   }
   s->readPos += zeros;
   return (uint32)KVNCBitStream_ReadBits(s, zeros + 1);
}


uint32
KVNCBitStream_ReadUE(KVNCBitStream *s)
{
   return KVNCBitStream_ReadGamma(s) - 1;
}


int32
KVNCBitStream_ReadSE(KVNCBitStream *s)
{
   return ZigZag(KVNCBitStream_ReadGamma(s));
}


uint32
KVNCBitStream_ReadUEk(KVNCBitStream *s, uint32 k)
{
   VERIFY(k <= MAX_ORDER);
   uint32 high = KVNCBitStream_ReadUE(s);
   return (uint32)((uint64)high << k | KVNCBitStream_ReadBits(s, k));
}


uint32
KVNCBitStream_ReadUEk1(KVNCBitStream *s, uint32 k)
{
   return KVNCBitStream_ReadUEk(s, k) + 1;
}


int32
KVNCBitStream_ReadSEk(KVNCBitStream *s, uint32 k)
{
   return ZigZag(KVNCBitStream_ReadUEk(s, k));
}


uint32
KVNCBitStream_ReadUnary(KVNCBitStream *s, uint32 max)
{
   uint32 m = std::min(max, 16u);
   uint32 bits = m == 0 ? 0 : (uint32)Peek(s, m);

   if (bits != 0) {
      /* Leading zeros of the m-bit field. */
      uint32 zeros = (uint32)__builtin_clz(bits) - (32 - m);
      s->readPos += zeros + 1;
      return zeros;
   }
   if (max > 16) {
      s->readPos += 16;
      return 16 + KVNCBitStream_ReadUE(s);
   }
   s->readPos += max;
   return max;
}


uint32
KVNCBitStream_ReadUnary1(KVNCBitStream *s, uint32 max)
{
   return KVNCBitStream_ReadUnary(s, max - 1) + 1;
}


uint32
KVNCBitStream_ReadRice(KVNCBitStream *s, uint32 max, uint32 k)
{
   VERIFY(k <= MAX_ORDER);
   uint64 q = KVNCBitStream_ReadUnary(s, max >> k);
   uint64 value = q << k | KVNCBitStream_ReadBits(s, k);
   return (uint32)std::min<uint64>(value, max);
}


uint32
KVNCBitStream_ReadRice1(KVNCBitStream *s, uint32 max, uint32 k)
{
   return KVNCBitStream_ReadRice(s, max - 1, k) + 1;
}


int32
KVNCBitStream_ReadRiceSigned(KVNCBitStream *s, uint32 max, uint32 k)
{
   return ZigZag(KVNCBitStream_ReadRice1(s, 2 * max + 1, k));
}


uint32
KVNCBitStream_BytesRead(const KVNCBitStream *s)
{
   return (uint32)(((uint64)s->readPos + 7) / 8);
}


uint32
KVNCBitStream_BitsRead(const KVNCBitStream *s)
{
   return s->readPos;
}


void
KVNCBitStream_InitWriter(KVNCBitStream *s, uint8 *buffer, uint32 size,
                         KVNCBitStreamFlushFunc flush, void *context)
{
   /* Every store writes 8 bytes at a position of at most size - 8. */
   VERIFY(size >= 8);
   memset(s, 0, sizeof *s);
   s->buffer = buffer;
   s->size = size;
   s->threshold = size - 8;
   s->mode = KVNC_BITSTREAM_WRITER;
   s->flush = flush;
   s->flushContext = context;
}


void
KVNCBitStream_WriteBits(KVNCBitStream *s, uint32 n, uint64 value)
{
   VERIFY(n <= KVNC_BITSTREAM_MAX_BITS);
   if (n == 0) {
      return;
   }
   if (s->accumulated + n > 64) {
      StoreAccumulator(s);
      s->writePos += s->accumulated / 8;
      /* The partial byte stays pending and is stored again with the next store. */
      s->accumulated %= 8;
      if (s->writePos > s->threshold) {
         KVNCBitStream_Flush(s);
      }
   }
   s->accumulator = s->accumulator << n | value;
   s->accumulated += n;
}


void
KVNCBitStream_WriteGamma(KVNCBitStream *s, uint32 value)
{
   VERIFY(value >= 1);
   uint32 zeros = 31 - (uint32)__builtin_clz(value);
   KVNCBitStream_WriteBits(s, zeros, 0);
   KVNCBitStream_WriteBits(s, zeros + 1, value);
}


void
KVNCBitStream_Flush(KVNCBitStream *s)
{
   if (s->flush != NULL) {
      s->flush(s->flushContext, s->buffer, s->writePos);
   }
   s->flushed += s->writePos;
   s->writePos = 0;
}


void
KVNCBitStream_Finish(KVNCBitStream *s)
{
   if (s->accumulated > 0) {
      StoreAccumulator(s);
      s->writePos += (s->accumulated + 7) / 8;
   }
   s->accumulator = 0;
   s->accumulated = 0;
   KVNCBitStream_Flush(s);
}


uint32
KVNCBitStream_BytesWritten(const KVNCBitStream *s)
{
   return s->writePos + s->flushed;
}


uint64
KVNCBitStream_BitsWritten(const KVNCBitStream *s)
{
   return s->accumulated + 8 * ((uint64)s->writePos + s->flushed);
}
