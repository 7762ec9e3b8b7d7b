/*
 * kvncBitStream.h --
 *
 *    A big-endian bit stream, most significant bit first. The reader pulls
 *    fixed-width fields and variable-length codes (Elias gamma,
 *    exponential-Golomb of any order, truncated unary, clamped
 *    Golomb-Rice) from a byte buffer; every byte past the end reads as 0,
 *    so reading past the end is not an error, the position just moves on.
 *    The writer packs fields into a 64-bit accumulator, stores 8 bytes at a
 *    time, and hands the buffer to a flush callback whenever it is nearly
 *    full and at the end.
 */

#ifndef KVNC_BIT_STREAM_H
#define KVNC_BIT_STREAM_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*KVNCBitStreamFlushFunc)(void *context, uint8 *buffer, uint32 length);

/* One record for both directions. */
typedef struct KVNCBitStream {
   uint64 accumulator;     /* writer: pending bits, right-aligned */
   uint32 accumulated;     /* writer: number of pending bits, 0-64 */
   uint8 *buffer;
   uint32 size;
   uint32 threshold;       /* writer: size - 8; a write position above it flushes */
   uint32 writePos;        /* writer: bytes stored and not yet flushed */
   uint32 flushed;         /* writer: bytes handed to the callback so far */
   uint32 readPos;         /* reader: bit position */
   uint32 mode;            /* KVNC_BITSTREAM_READER or _WRITER */
   KVNCBitStreamFlushFunc flush;
   void *flushContext;
} KVNCBitStream;

#define KVNC_BITSTREAM_READER 0u
#define KVNC_BITSTREAM_WRITER 1u

/* Largest field of one ReadBits or WriteBits call. */
#define KVNC_BITSTREAM_MAX_BITS 57u


/* Reader. Orders k and Rice parameters are below 32. */

void KVNCBitStream_InitReader(KVNCBitStream *stream, const uint8 *buffer, uint32 size);
/* The next n bits (n at most 57). */
uint64 KVNCBitStream_ReadBits(KVNCBitStream *stream, uint32 n);
/* Up to 64 bits: above 57 the first n - 32 bits are the high part. */
uint64 KVNCBitStream_ReadBits64(KVNCBitStream *stream, uint32 n);
/* n bits sign-extended (n below 32), else 32 bits. */
int32 KVNCBitStream_ReadSigned(KVNCBitStream *stream, uint32 n);
/* Elias gamma, at least 1; 1 without moving when the next 32 bits are 0. */
uint32 KVNCBitStream_ReadGamma(KVNCBitStream *stream);
/* Exponential-Golomb of order 0, unsigned and signed (0, 1, -1, 2, -2, ...). */
uint32 KVNCBitStream_ReadUE(KVNCBitStream *stream);
int32 KVNCBitStream_ReadSE(KVNCBitStream *stream);
/* Exponential-Golomb of order k; the 1 form adds one, the S form maps as ReadSE. */
uint32 KVNCBitStream_ReadUEk(KVNCBitStream *stream, uint32 k);
uint32 KVNCBitStream_ReadUEk1(KVNCBitStream *stream, uint32 k);
int32 KVNCBitStream_ReadSEk(KVNCBitStream *stream, uint32 k);
/*
 * Truncated unary: the number of 0 bits before a 1, at most max. Past 16
 * zeros (with max above 16) the rest follows as ReadUE. The 1 form reads
 * ReadUnary(max - 1) + 1.
 */
uint32 KVNCBitStream_ReadUnary(KVNCBitStream *stream, uint32 max);
uint32 KVNCBitStream_ReadUnary1(KVNCBitStream *stream, uint32 max);
/*
 * Golomb-Rice with parameter k clamped to max; the 1 form reads
 * ReadRice(max - 1, k) + 1; the signed form reads ReadRice1(2 max + 1, k)
 * mapped as ReadSE.
 */
uint32 KVNCBitStream_ReadRice(KVNCBitStream *stream, uint32 max, uint32 k);
uint32 KVNCBitStream_ReadRice1(KVNCBitStream *stream, uint32 max, uint32 k);
int32 KVNCBitStream_ReadRiceSigned(KVNCBitStream *stream, uint32 max, uint32 k);
/* Bytes touched, (bit position + 7) / 8, and the bit position. */
uint32 KVNCBitStream_BytesRead(const KVNCBitStream *stream);
uint32 KVNCBitStream_BitsRead(const KVNCBitStream *stream);


/* Writer. The buffer holds at least 8 bytes; flush may be NULL. */

void KVNCBitStream_InitWriter(KVNCBitStream *stream, uint8 *buffer, uint32 size,
                              KVNCBitStreamFlushFunc flush, void *context);
/* Appends the low n bits of value (n at most 57; value has no higher bits). */
void KVNCBitStream_WriteBits(KVNCBitStream *stream, uint32 n, uint64 value);
/* Appends the Elias gamma code of value (at least 1). */
void KVNCBitStream_WriteGamma(KVNCBitStream *stream, uint32 value);
/* Hands the stored bytes to the callback. */
void KVNCBitStream_Flush(KVNCBitStream *stream);
/* Stores the pending bits, zero-padded to a byte, and flushes. */
void KVNCBitStream_Finish(KVNCBitStream *stream);
uint32 KVNCBitStream_BytesWritten(const KVNCBitStream *stream);
uint64 KVNCBitStream_BitsWritten(const KVNCBitStream *stream);

#ifdef __cplusplus
}
#endif

#endif /* KVNC_BIT_STREAM_H */
