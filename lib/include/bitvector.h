/*
 * bitvector.h --
 *
 *    A fixed-length set of bits in one heap block, released with free.
 *    Bit i is bit (i mod 32) of 32-bit word i / 32. Bits at positions
 *    numBits and above in the last word carry no meaning: queries mask
 *    them off and a resize clears them before the vector grows.
 */

#ifndef BITVECTOR_H
#define BITVECTOR_H

#include "vm_basic_types.h"
#include "vm_assert.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BitVector {
   uint64 numBits;
   uint32 numWords; /* 32-bit words that hold numBits */
   uint32 reserved; /* keeps the bits 8-byte aligned */
   uint32 bits[];   /* rounded up to whole 64-bit words, at least one */
} BitVector;

/* Create, copy and resize. The plain forms return NULL or FALSE on failure. */
BitVector *BitVector_Alloc(uint64 numBits);
BitVector *BitVector_AllocOrPanic(uint64 numBits);
BitVector *BitVector_Clone(const BitVector *bv);
BitVector *BitVector_CloneOrPanic(const BitVector *bv);
/* The vector may move; new bits are clear. */
Bool BitVector_Resize(BitVector **bv, uint64 numBits);
/* The largest bit count callers may ask for. */
uint32 BitVector_MaxBits(void);

/* Single bits; the index must be below numBits. */
static inline void
BitVector_Set(BitVector *bv, uint64 i)
{
   ASSERT(i < bv->numBits);
   bv->bits[i / 32] |= 1u << (i % 32);
}

static inline void
BitVector_Clear(BitVector *bv, uint64 i)
{
   ASSERT(i < bv->numBits);
   bv->bits[i / 32] &= ~(1u << (i % 32));
}

static inline Bool
BitVector_Test(const BitVector *bv, uint64 i)
{
   ASSERT(i < bv->numBits);
   return (bv->bits[i / 32] >> (i % 32)) & 1;
}

/* Counting. */
uint64 BitVector_Count(const BitVector *bv);
Bool BitVector_IsEmpty(const BitVector *bv);

/*
 * Searches. FindNext looks at start and above, FindPrev strictly below
 * start; a miss answers FALSE with an index of at least numBits.
 */
Bool BitVector_FindNextBit64(const BitVector *bv, uint64 start, Bool value,
                             uint64 *index);
Bool BitVector_FindNextBit(const BitVector *bv, uint32 start, Bool value,
                           uint32 *index);
Bool BitVector_FindPrevBit64(const BitVector *bv, uint64 start, Bool value,
                             uint64 *index);
Bool BitVector_FindPrevBit(const BitVector *bv, uint32 start, Bool value,
                           uint32 *index);
/* The first run of 'value' bits at or after start. */
Bool BitVector_FindRun64(const BitVector *bv, uint64 start, Bool value,
                         uint64 *first, uint64 *length);
Bool BitVector_FindRun(const BitVector *bv, uint32 start, Bool value,
                       uint32 *first, uint32 *length);
/* The value of bit i and the length of the run of equal bits from i. */
uint32 BitVector_RunAt(const BitVector *bv, uint32 i, Bool *value,
                       uint32 *length);

/* Bulk operations; ranges must lie inside the vector. */
void BitVector_SetRange(BitVector *bv, uint64 start, uint64 count);
/* Returns the change in the number of set bits (negative when clearing). */
int64 BitVector_SetRangeCounting(BitVector *bv, uint64 start, uint64 count,
                                 Bool value);
/* dst |= src over the shorter of the two; returns the bits newly set. */
uint64 BitVector_OrCounting(BitVector *src, BitVector *dst);
/* ORs src into dst from bit 'offset'; bits beyond dst are dropped. */
void BitVector_OrAt(const BitVector *src, BitVector *dst, uint64 offset);

#ifdef __cplusplus
}
#endif

#endif /* BITVECTOR_H */
