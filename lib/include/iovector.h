/*
 * iovector.h --
 *
 *    Scatter/gather vectors: one sector-addressed transfer whose data lies
 *    in several memory pieces, with copies between such vectors and flat
 *    buffers, splitting at a sector boundary, clearing, testing and
 *    logging. The entries are the system's struct iovec.
 */

#ifndef IOVECTOR_H
#define IOVECTOR_H

#include <sys/uio.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IOVector {
   uint64 startSector;
   uint64 numSectors;
   uint64 numBytes;
   uint32 numEntries;
   Bool read;                  /* TRUE for a read, FALSE for a write */
   struct iovec *entries;      /* the entries in use */
   struct iovec *allocEntries; /* entries owned by the vector, or NULL */
} IOVector;

/*
 * An entry with this base and length 0 stands for data that is not held
 * in memory.
 */
#define IOV_NO_DATA_BASE ((void *)(uintptr_t)0xF0F0)

/*
 * Vectors made here are one heap block with their entries inline; the
 * record fields other than the entries are the caller's to fill.
 */
IOVector *IOV_Allocate(int numEntries);
IOVector *IOV_Duplicate(const IOVector *iovIn);
/*
 * Copies the record into *iovOut; the entries go into the caller's array
 * when they fit, else into a new array that the copy owns.
 */
void IOV_DuplicateStatic(const IOVector *iovIn, int numStaticEntries,
                         struct iovec *staticEntries, IOVector *iovOut);
/* A one-entry vector whose entry is both its entries and allocEntries. */
void IOV_MakeSingle(IOVector *v, struct iovec *iov, uint64 startSector,
                    uint64 numSectors, uint32 sectorSize, void *buffer,
                    Bool isRead);
void IOV_Free(IOVector *iov);
/*
 * Splits off the first numSectors sectors into a new vector; iov keeps
 * the rest (its entries pointer moves forward in its array).
 */
IOVector *IOV_Split(IOVector *iov, uint64 numSectors, uint32 sectorSize);

void IOV_Zero(IOVector *iov);
Bool IOV_IsZero(const IOVector *iov);

/* Copies up to bufSize bytes between the entries and a flat buffer. */
void IOV_CopyToBuf(const struct iovec *entries, int numEntries, void *bufOut,
                   size_t bufSize);
void IOV_CopyFromBuf(const void *bufIn, size_t bufSize,
                     struct iovec *entries, int numEntries);
/*
 * The same from a byte offset in the vector; the bytes copied, 0 for an
 * offset at or beyond the vector's end.
 */
size_t IOV_WriteIovToBuf(const struct iovec *entries, int numEntries,
                         uint8 *bufOut, size_t bufSize, size_t iovOffset);
size_t IOV_WriteBufToIov(const uint8 *bufIn, size_t bufSize,
                         struct iovec *entries, int numEntries,
                         size_t iovOffset);
/*
 * Copies the bytes where the two transfers overlap (sectors of
 * 1 << sectorSizeShift bytes); the bytes copied.
 */
size_t IOV_WriteIovToIov(const IOVector *srcIov, IOVector *dstIov,
                         uint32 sectorSizeShift);

void IOV_Log(const IOVector *iov);

#ifdef __cplusplus
}
#endif

#endif /* IOVECTOR_H */
