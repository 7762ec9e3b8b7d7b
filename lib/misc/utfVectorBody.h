/*
 * utfVectorBody.h --
 *
 *    UTF-8 validation over whole vectors, written once for any vector
 *    width. Only the translation units built for one instruction set
 *    include it, each with its own set of operations (V), and everything
 *    here has internal linkage so that no code built for one set can stand
 *    in for another.
 *
 *    Each byte is judged with the one or three before it. Three lookups by
 *    nibble (the high nibble of the byte before, its low nibble, the high
 *    nibble of the byte itself) give bit sets of the errors each nibble
 *    allows; the AND of the three is non-zero exactly for a bad pair of
 *    bytes: a lead or ASCII byte where a continuation must follow, a
 *    continuation without a lead, overlong forms, surrogates and values
 *    above U+10FFFF. Third and fourth bytes of a sequence are told apart
 *    from stray continuations by looking two and three bytes back. A
 *    sequence cut off at the end of the input is caught by the last block.
 */

#ifndef UTF_VECTOR_BODY_H
#define UTF_VECTOR_BODY_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace {

enum : uint8_t {
   UTFV_TOO_SHORT = 1 << 0,  /* a lead or ASCII byte where a continuation belongs */
   UTFV_TOO_LONG = 1 << 1,   /* a continuation after ASCII */
   UTFV_OVERLONG_3 = 1 << 2, /* E0 80-9F */
   UTFV_TOO_LARGE = 1 << 3,  /* F4 90-BF, F5-FF */
   UTFV_SURROGATE = 1 << 4,  /* ED A0-BF */
   UTFV_OVERLONG_2 = 1 << 5, /* C0-C1 */
   UTFV_TOO_LARGE_1000 = 1 << 6,
   UTFV_OVERLONG_4 = 1 << 6, /* F0 80-8F */
   UTFV_TWO_CONTS = 1 << 7,  /* two continuations in a row */
   UTFV_CARRY = UTFV_TOO_SHORT | UTFV_TOO_LONG | UTFV_TWO_CONTS,
};

/* Errors allowed by the high nibble of the byte before. */
alignas(16) const uint8_t utfvPrevHigh[16] = {
   UTFV_TOO_LONG, UTFV_TOO_LONG, UTFV_TOO_LONG, UTFV_TOO_LONG,
   UTFV_TOO_LONG, UTFV_TOO_LONG, UTFV_TOO_LONG, UTFV_TOO_LONG,
   UTFV_TWO_CONTS, UTFV_TWO_CONTS, UTFV_TWO_CONTS, UTFV_TWO_CONTS,
   UTFV_TOO_SHORT | UTFV_OVERLONG_2,
   UTFV_TOO_SHORT,
   UTFV_TOO_SHORT | UTFV_OVERLONG_3 | UTFV_SURROGATE,
   UTFV_TOO_SHORT | UTFV_TOO_LARGE | UTFV_TOO_LARGE_1000 | UTFV_OVERLONG_4,
};

/* Errors allowed by the low nibble of the byte before. */
alignas(16) const uint8_t utfvPrevLow[16] = {
   UTFV_CARRY | UTFV_OVERLONG_3 | UTFV_OVERLONG_2 | UTFV_OVERLONG_4,
   UTFV_CARRY | UTFV_OVERLONG_2,
   UTFV_CARRY,
   UTFV_CARRY,
   UTFV_CARRY | UTFV_TOO_LARGE,
   UTFV_CARRY | UTFV_TOO_LARGE | UTFV_TOO_LARGE_1000,
   UTFV_CARRY | UTFV_TOO_LARGE | UTFV_TOO_LARGE_1000,
   UTFV_CARRY | UTFV_TOO_LARGE | UTFV_TOO_LARGE_1000,
   UTFV_CARRY | UTFV_TOO_LARGE | UTFV_TOO_LARGE_1000,
   UTFV_CARRY | UTFV_TOO_LARGE | UTFV_TOO_LARGE_1000,
   UTFV_CARRY | UTFV_TOO_LARGE | UTFV_TOO_LARGE_1000,
   UTFV_CARRY | UTFV_TOO_LARGE | UTFV_TOO_LARGE_1000,
   UTFV_CARRY | UTFV_TOO_LARGE | UTFV_TOO_LARGE_1000,
   UTFV_CARRY | UTFV_TOO_LARGE | UTFV_TOO_LARGE_1000 | UTFV_SURROGATE,
   UTFV_CARRY | UTFV_TOO_LARGE | UTFV_TOO_LARGE_1000,
   UTFV_CARRY | UTFV_TOO_LARGE | UTFV_TOO_LARGE_1000,
};

/* Errors allowed by the high nibble of the byte itself. */
alignas(16) const uint8_t utfvCurHigh[16] = {
   UTFV_TOO_SHORT, UTFV_TOO_SHORT, UTFV_TOO_SHORT, UTFV_TOO_SHORT,
   UTFV_TOO_SHORT, UTFV_TOO_SHORT, UTFV_TOO_SHORT, UTFV_TOO_SHORT,
   UTFV_TOO_LONG | UTFV_OVERLONG_2 | UTFV_TWO_CONTS | UTFV_OVERLONG_3 |
      UTFV_TOO_LARGE_1000 | UTFV_OVERLONG_4,
   UTFV_TOO_LONG | UTFV_OVERLONG_2 | UTFV_TWO_CONTS | UTFV_OVERLONG_3 | UTFV_TOO_LARGE,
   UTFV_TOO_LONG | UTFV_OVERLONG_2 | UTFV_TWO_CONTS | UTFV_SURROGATE | UTFV_TOO_LARGE,
   UTFV_TOO_LONG | UTFV_OVERLONG_2 | UTFV_TWO_CONTS | UTFV_SURROGATE | UTFV_TOO_LARGE,
   UTFV_TOO_SHORT, UTFV_TOO_SHORT, UTFV_TOO_SHORT, UTFV_TOO_SHORT,
};

template <typename V>
class UtfVectorChecker {
public:
   typedef typename V::Vec Vec;

   explicit UtfVectorChecker(bool noNul) : noNul(noNul) {}

   void Check(Vec input)
   {
      if (noNul) {
         zeros = V::Or(zeros, V::EqZero(input));
      }
      if (V::IsAscii(input)) {
         /*
          * Only a sequence left open by the block before can be wrong
          * here. That block stays the "before" of the next one: its last
          * bytes start no open sequence, so it judges like ASCII would.
          */
         error = V::Or(error, prevIncomplete);
         return;
      }
      Vec prev1 = V::template Prev<1>(input, prev);
      Vec special = V::And(V::And(V::Lookup(prevHigh, V::High4(prev1)),
                                  V::Lookup(prevLow, V::Low4(prev1))),
                           V::Lookup(curHigh, V::High4(input)));
      /* Only 111xxxxx two back and 1111xxxx three back reach 0x80. */
      Vec third = V::SubSat(V::template Prev<2>(input, prev), V::Splat(0xE0 - 0x80));
      Vec fourth = V::SubSat(V::template Prev<3>(input, prev), V::Splat(0xF0 - 0x80));
      Vec must23 = V::And(V::Or(third, fourth), V::Splat(0x80));
      error = V::Or(error, V::Xor(must23, special));
      prevIncomplete = V::SubSat(input, V::IncompleteLimits());
      prev = input;
   }

   bool Valid() const
   {
      return !V::AnyBits(V::Or(error, prevIncomplete)) && !V::AnyBits(zeros);
   }

private:
   const Vec prevHigh = V::Table(utfvPrevHigh);
   const Vec prevLow = V::Table(utfvPrevLow);
   const Vec curHigh = V::Table(utfvCurHigh);
   bool noNul;
   Vec error = V::Zero();
   Vec prev = V::Zero();
   Vec prevIncomplete = V::Zero();
   Vec zeros = V::Zero();
};

template <typename V>
inline bool
UtfVectorValidate(const uint8_t *p, size_t len, bool noNul)
{
   UtfVectorChecker<V> checker(noNul);
   size_t i = 0;

   for (; i + V::size <= len; i += V::size) {
      checker.Check(V::Load(p + i));
   }
   if (i < len) {
      /* The rest, followed by blanks: ASCII, and never a zero byte. */
      uint8_t tail[V::size];
      memset(tail, ' ', sizeof tail);
      memcpy(tail, p + i, len - i);
      checker.Check(V::Load(tail));
   }
   return checker.Valid();
}

} // namespace

#endif /* UTF_VECTOR_BODY_H */
