/*
 * bitvector.cpp --
 *
 *    Fixed-length bit sets: allocation, counting, searches and bulk
 *    operations, all working on 32-bit words.
 */

#include <stdlib.h>
#include <string.h>

#include "bitvector.h"
#include "util.h"

/* Bytes of bit storage for n bits: whole 64-bit words, at least one. */
static size_t
BitVectorStorage(uint64 numBits)
{
   // Storage is sized in 64-bit words while numWords counts 32-bit ones: 65 bits give numWords 3
   // but 16 bytes. The size depends only on the 32-bit word count, so BitVector_Resize can keep
   // the block while that count stays the same.
   uint64 words64 = (numBits + 63) / 64;
   return (size_t)(words64 == 0 ? 1 : words64) * 8;
}

/* Mask of the meaningful bits of the last word (all ones when it is full). */
static uint32
BitVectorLastMask(uint64 numBits)
{
   uint32 used = (uint32)(numBits % 32);
   // A remainder of 0 needs its own case, since (1u << 0) - 1 would be 0 and clear a full word.
   // For 35 bits, used is 3 and the mask is 0x7.
   return used == 0 ? 0xFFFFFFFFu : (1u << used) - 1;
}

/* Word w with the bits beyond numBits cleared. */
static inline uint32
BitVectorWord(const BitVector *bv, uint32 w)
{
   uint32 word = bv->bits[w];
   return w + 1 == bv->numWords ? word & BitVectorLastMask(bv->numBits) : word;
}

// Clears stored bits past the length, which a shrink within the same word leaves behind. Without
// the guard, numWords - 1 would wrap for an empty vector.
static void
BitVectorMaskLast(BitVector *bv)
{
   if (bv->numWords > 0) {
      bv->bits[bv->numWords - 1] &= BitVectorLastMask(bv->numBits);
   }
}

BitVector *
BitVector_Alloc(uint64 numBits)
{
   BitVector *bv;

   // numWords is a uint32, so a length that needs more words is refused with NULL.
   if ((numBits + 31) / 32 > MAX_UINT32) {
      return NULL;
   }
   bv = (BitVector *)calloc(1, sizeof *bv + BitVectorStorage(numBits));
   if (bv == NULL) {
      return NULL;
   }
   bv->numBits = numBits;
   bv->numWords = (uint32)((numBits + 31) / 32);
   return bv;
}

BitVector *
BitVector_AllocOrPanic(uint64 numBits)
{
   BitVector *bv = BitVector_Alloc(numBits);
   VERIFY(bv != NULL);
   return bv;
}

// The bits follow the header in one allocation, so a single copy takes both. NULL means no memory;
// the caller owns the copy.
BitVector *
BitVector_Clone(const BitVector *bv)
{
   size_t bytes = sizeof *bv + BitVectorStorage(bv->numBits);
   BitVector *copy = (BitVector *)malloc(bytes);

   if (copy != NULL) {
      memcpy(copy, bv, bytes);
   }
   return copy;
}

BitVector *
BitVector_CloneOrPanic(const BitVector *bv)
{
   BitVector *copy = BitVector_Clone(bv);
   VERIFY(copy != NULL);
   return copy;
}

uint32
BitVector_MaxBits(void)
{
   return 0x7FFFFFFF;
}

// The vector may move, so *bvp is updated and other pointers to it go stale. On FALSE the old
// vector is still in place with its old length. Bits gained by growing read as 0.
Bool
BitVector_Resize(BitVector **bvp, uint64 numBits)
{
   BitVector *bv = *bvp;
   uint64 numWords = (numBits + 31) / 32;

   if (numWords > MAX_UINT32) {
      return FALSE;
   }
   // This has to run while numBits is still the old length. Going from 40 bits to 36 leaves bits
   // 36 to 39 in storage; a later growth to 60 would expose them if they were not cleared here.
   BitVectorMaskLast(bv);
   if (numWords != bv->numWords) {
      size_t newStorage = BitVectorStorage(numBits);
      BitVector *grown = (BitVector *)realloc(bv, sizeof *bv + newStorage);

      if (grown == NULL) {
         return FALSE;
      }
      bv = grown;
      if (numWords > bv->numWords) {
         // realloc does not clear added memory, and the spare half of a 64-bit word may still hold
         // bits from before a shrink.
         memset(&bv->bits[bv->numWords], 0,
                (size_t)(numWords - bv->numWords) * 4);
      }
      bv->numWords = (uint32)numWords;
      *bvp = bv;
   }
   bv->numBits = numBits;
   return TRUE;
}

uint64
BitVector_Count(const BitVector *bv)
{
   uint64 count = 0;

   for (uint32 w = 0; w < bv->numWords; w++) {
      // BitVectorWord hides stale bits past the length, so they are not counted.
      count += (uint64)__builtin_popcount(BitVectorWord(bv, w));
   }
   return count;
}

Bool
BitVector_IsEmpty(const BitVector *bv)
{
   for (uint32 w = 0; w < bv->numWords; w++) {
      if (BitVectorWord(bv, w) != 0) {
         return FALSE;
      }
   }
   return TRUE;
}

// Finds the first bit equal to value at or after start. On FALSE *index is the length, which the
// run functions below use as the end of a run.
Bool
BitVector_FindNextBit64(const BitVector *bv, uint64 start, Bool value,
                        uint64 *index)
{
   if (start >= bv->numBits) {
      *index = bv->numBits;
      return FALSE;
   }
   for (uint32 w = (uint32)(start / 32); w < bv->numWords; w++) {
      // Inverting the word turns a search for 0 into a search for 1, so one scan serves both.
      uint32 word = value ? bv->bits[w] : ~bv->bits[w];

      if (w == start / 32) {
         // Only the first word drops the bits below start: 37 masks word 1 with 0xFFFFFFE0.
         word &= 0xFFFFFFFFu << (start % 32);
      }
      if (word != 0) {
         uint64 found = (uint64)w * 32 + (uint64)__builtin_ctz(word);
         // Stale or inverted bits past the length can match in the last word. If the lowest match
         // is already beyond the end, no valid one remains.
         if (found < bv->numBits) {
            *index = found;
            return TRUE;
         }
         break;
      }
   }
   *index = bv->numBits;
   return FALSE;
}

/* The 32-bit forms answer indices beyond 32 bits as MAX_UINT32. */
static inline uint32
BitVectorIndex32(uint64 i)
{
   return i > MAX_UINT32 ? MAX_UINT32 : (uint32)i;
}

typedef Bool (*BitVectorSearch64)(const BitVector *, uint64, Bool, uint64 *);

static Bool
BitVectorSearch32(BitVectorSearch64 search, const BitVector *bv, uint32 start,
                  Bool value, uint32 *index)
{
   uint64 found;
   // Both searches set found on failure too, so it can be converted whatever ok is.
   Bool ok = search(bv, start, value, &found);

   *index = BitVectorIndex32(found);
   return ok;
}

Bool
BitVector_FindNextBit(const BitVector *bv, uint32 start, Bool value,
                      uint32 *index)
{
   return BitVectorSearch32(BitVector_FindNextBit64, bv, start, value, index);
}

// Looks strictly below start: passing the length searches the whole vector, and 0 finds nothing.
Bool
BitVector_FindPrevBit64(const BitVector *bv, uint64 start, Bool value,
                        uint64 *index)
{
   *index = bv->numBits;
   if (start > bv->numBits || start == 0) {
      return FALSE;
   }
   uint64 last = start - 1; /* highest bit to look at */
   // The counter is signed so that the loop can end by going below word 0.
   for (int64 w = (int64)(last / 32); w >= 0; w--) {
      uint32 word = value ? bv->bits[w] : ~bv->bits[w];

      // A start of 40 makes last 39, so word 1 is masked with 0xFF. If last is bit 31 of its word,
      // the whole word counts, and a shift by 32 would be undefined.
      if ((uint64)w == last / 32 && last % 32 != 31) {
         word &= (1u << (last % 32 + 1)) - 1;
      }
      if (word != 0) {
         *index = (uint64)w * 32 + (uint64)(31 - __builtin_clz(word));
         return TRUE;
      }
   }
   return FALSE;
}

Bool
BitVector_FindPrevBit(const BitVector *bv, uint32 start, Bool value,
                      uint32 *index)
{
   return BitVectorSearch32(BitVector_FindPrevBit64, bv, start, value, index);
}

Bool
BitVector_FindRun64(const BitVector *bv, uint64 start, Bool value,
                    uint64 *first, uint64 *length)
{
   uint64 end;

   if (!BitVector_FindNextBit64(bv, start, value, first)) {
      *length = 0;
      return FALSE;
   }
   // The result can be ignored: with no opposite bit ahead, end is the length and the run reaches
   // it.
   BitVector_FindNextBit64(bv, *first, !value, &end);
   *length = MIN(end, bv->numBits) - *first;
   return TRUE;
}

Bool
BitVector_FindRun(const BitVector *bv, uint32 start, Bool value, uint32 *first,
                  uint32 *length)
{
   uint64 first64, length64;
   Bool ok = BitVector_FindRun64(bv, start, value, &first64, &length64);

   *first = BitVectorIndex32(first64);
   *length = BitVectorIndex32(length64);
   return ok;
}

uint32
BitVector_RunAt(const BitVector *bv, uint32 i, Bool *value, uint32 *length)
{
   uint64 end;

   if (i >= bv->numBits) {
      *value = FALSE;
      *length = 0;
      return 0;
   }
   *value = BitVector_Test(bv, i);
   // Bit i itself has *value, so the end found lies beyond i and the length is at least 1. A
   // result of 0 therefore means that i was out of range.
   BitVector_FindNextBit64(bv, i, !*value, &end);
   end = MIN(end, bv->numBits) - i;
   *length = BitVectorIndex32(end);
   return *length;
}

/* Ranges come from the caller's own bookkeeping: one outside is a bug. */
static void
BitVectorCheckRange(const BitVector *bv, uint64 start, uint64 count)
{
   VERIFY(start <= bv->numBits && count <= bv->numBits - start);
}

void
BitVector_SetRange(BitVector *bv, uint64 start, uint64 count)
{
   BitVectorCheckRange(bv, start, count);
   if (count == 0) {
      return;
   }
   uint64 end = start + count; /* one past the last bit */
   uint64 w = start / 32;
   uint64 lastW = (end - 1) / 32;
   // Bits 30 to 34 (start 30, count 5) give end 35, firstMask 0xC0000000 for word 0 and lastMask
   // 0x7 for word 1. When both ends share a word, the masks are combined instead.
   uint32 firstMask = 0xFFFFFFFFu << (start % 32);
   uint32 lastMask = end % 32 == 0 ? 0xFFFFFFFFu : (1u << (end % 32)) - 1;

   if (w == lastW) {
      bv->bits[w] |= firstMask & lastMask;
      return;
   }
   bv->bits[w++] |= firstMask;
   for (; w < lastW; w++) {
      bv->bits[w] = 0xFFFFFFFFu;
   }
   bv->bits[lastW] |= lastMask;
}

// Answers the net change in the number of set bits: positive when setting, negative when clearing,
// and 0 if the range already had the value.
int64
BitVector_SetRangeCounting(BitVector *bv, uint64 start, uint64 count,
                           Bool value)
{
   int64 change = 0;

   BitVectorCheckRange(bv, start, count);
   for (uint64 i = start + count; i-- > start;) {
      if (BitVector_Test(bv, i) != !!value) {
         if (value) {
            BitVector_Set(bv, i);
            change++;
         } else {
            BitVector_Clear(bv, i);
            change--;
         }
      }
   }
   return change;
}

uint64
BitVector_OrCounting(BitVector *src, BitVector *dst)
{
   uint32 words = MIN(src->numWords, dst->numWords);
   uint64 added = 0;

   // The source is masked too, which is why it is not const: stale bits there would otherwise be
   // counted and copied.
   BitVectorMaskLast(src);
   BitVectorMaskLast(dst);
   for (uint32 w = 0; w < words; w++) {
      uint32 in = src->bits[w];

      /* Nothing lands beyond the destination's last bit. */
      if (w + 1 == dst->numWords) {
         in &= BitVectorLastMask(dst->numBits);
      }
      // Counts only bits new to dst, so it must precede the OR: in 0x6 over dst 0x2 adds 1.
      added += (uint64)__builtin_popcount(in & ~dst->bits[w]);
      dst->bits[w] |= in;
   }
   return added;
}

/* ORs 'bits' into dst's word w, keeping within dst's length. */
static void
BitVectorOrWord(BitVector *dst, uint64 w, uint32 bits)
{
   if (w >= dst->numWords) {
      return;
   }
   if (w + 1 == dst->numWords) {
      bits &= BitVectorLastMask(dst->numBits);
   }
   dst->bits[w] |= bits;
}

// ORs src into dst with its bit 0 landing at offset; what falls past dst's end is dropped. Offset
// 40 gives base 1 and shift 8, so the low 24 bits of source word 0 go to word 1 and its high 8
// bits to word 2.
void
BitVector_OrAt(const BitVector *src, BitVector *dst, uint64 offset)
{
   uint64 base = offset / 32;
   uint32 shift = (uint32)(offset % 32);

   for (uint32 w = 0; w < src->numWords; w++) {
      uint64 word = BitVectorWord(src, w);

      BitVectorOrWord(dst, base + w, (uint32)(word << shift));
      if (shift != 0) {
         BitVectorOrWord(dst, base + w + 1, (uint32)(word >> (32 - shift)));
      }
   }
}
