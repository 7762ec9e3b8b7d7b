/*
 * iovector.cpp --
 *
 *    Scatter/gather vectors and their copies to and from flat buffers, and
 *    the fixed-point logarithms of the statistics histograms.
 */

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <array>

#include "vm_basic_types.h"
#include "vm_assert.h"
#include "iovector.h"
#include "log.h"
#include "util.h"

#define IOV_NULL_BUFFER_BUG 29009
#define IOV_NULL_ENTRY_BUG 33859


IOVector *
IOV_Allocate(int numEntries)
{
   VERIFY(numEntries >= 0);

   IOVector *iov = (IOVector *)Util_CallocOrPanic(
      1, sizeof(IOVector) + (size_t)numEntries * sizeof(struct iovec));
   iov->entries = (struct iovec *)(iov + 1);
   iov->allocEntries = NULL;
   return iov;
}


IOVector *
IOV_Duplicate(const IOVector *iovIn)
{
   IOVector *iov = IOV_Allocate((int)iovIn->numEntries);
   struct iovec *entries = iov->entries;

   *iov = *iovIn;
   iov->entries = entries;
   iov->allocEntries = NULL;
   if (iovIn->numEntries > 0) {
      memcpy(entries, iovIn->entries, iovIn->numEntries * sizeof *entries);
   }
   return iov;
}


void
IOV_DuplicateStatic(const IOVector *iovIn, int numStaticEntries,
                    struct iovec *staticEntries, IOVector *iovOut)
{
   *iovOut = *iovIn;
   if (iovIn->numEntries <= (uint32)MAX(numStaticEntries, 0)) {
      iovOut->entries = staticEntries;
      iovOut->allocEntries = NULL;
   } else {
      iovOut->allocEntries = (struct iovec *)Util_MallocOrPanic(
         iovIn->numEntries * sizeof(struct iovec));
      iovOut->entries = iovOut->allocEntries;
   }
   if (iovIn->numEntries > 0) {
      memcpy(iovOut->entries, iovIn->entries,
             iovIn->numEntries * sizeof(struct iovec));
   }
}


void
IOV_MakeSingle(IOVector *v, struct iovec *iov, uint64 startSector,
               uint64 numSectors, uint32 sectorSize, void *buffer, Bool isRead)
{
   v->startSector = startSector;
   v->numSectors = numSectors;
   v->numBytes = numSectors * sectorSize;
   v->numEntries = 1;
   v->read = isRead;
   iov->iov_base = buffer;
   iov->iov_len = v->numBytes;
   v->entries = iov;
   v->allocEntries = iov;
}


void
IOV_Free(IOVector *iov)
{
   if (iov != NULL) {
      free(iov->allocEntries);
      free(iov);
   }
}


IOVector *
IOV_Split(IOVector *iov, uint64 numSectors, uint32 sectorSize)
{
   uint64 splitBytes = numSectors * sectorSize;
   IOVector *head = IOV_Allocate((int)iov->numEntries);
   struct iovec *headEntries = head->entries;

   *head = *iov;
   head->entries = headEntries;
   head->allocEntries = NULL;
   head->numSectors = numSectors;

   if (iov->numEntries > 0 && iov->entries[0].iov_base == IOV_NO_DATA_BASE &&
       iov->entries[0].iov_len == 0) {
      head->numEntries = 1;
      headEntries[0] = iov->entries[0];
      head->numBytes = splitBytes;
      iov->numBytes -= splitBytes;
   } else if (numSectors == iov->numSectors) {
      if (iov->numEntries > 0) {
         memcpy(headEntries, iov->entries,
                iov->numEntries * sizeof *headEntries);
      }
      iov->numBytes = 0;
      iov->numEntries = 0;
   } else {
      uint64 taken = 0;
      uint32 i = 0;

      while (taken < splitBytes && i < iov->numEntries) {
         headEntries[i] = iov->entries[i];
         taken += iov->entries[i].iov_len;
         i++;
      }
      head->numEntries = i;
      head->numBytes = MIN(taken, splitBytes);

      if (taken > splitBytes) {
         /* The boundary falls inside the last entry taken. */
         size_t excess = (size_t)(taken - splitBytes);
         struct iovec *split = &iov->entries[i - 1];

         headEntries[i - 1].iov_len -= excess;
         split->iov_base = (uint8 *)split->iov_base + (split->iov_len - excess);
         split->iov_len = excess;
         i--;
      }
      iov->entries += i;
      iov->numEntries -= i;
      iov->numBytes -= head->numBytes;
   }

   iov->startSector += numSectors;
   iov->numSectors -= numSectors;
   return head;
}


void
IOV_Zero(IOVector *iov)
{
   uint64 remaining = iov->numBytes;

   for (uint32 i = 0; remaining > 0 && i < iov->numEntries; i++) {
      size_t piece = (size_t)MIN(remaining, (uint64)iov->entries[i].iov_len);
      memset(iov->entries[i].iov_base, 0, piece);
      remaining -= piece;
   }
   VERIFY(remaining == 0);
}


static Bool
IOVIsZeroBytes(const uint8 *p, size_t len)
{
   size_t i = 0;

   while (i < len && ((uintptr_t)(p + i) & 7) != 0) {
      if (p[i++] != 0) {
         return FALSE;
      }
   }
   for (; i + 8 <= len; i += 8) {
      if (*(const uint64 *)(const void *)(p + i) != 0) {
         return FALSE;
      }
   }
   for (; i < len; i++) {
      if (p[i] != 0) {
         return FALSE;
      }
   }
   return TRUE;
}


Bool
IOV_IsZero(const IOVector *iov)
{
   for (uint32 i = 0; i < iov->numEntries; i++) {
      if (!IOVIsZeroBytes((const uint8 *)iov->entries[i].iov_base,
                          iov->entries[i].iov_len)) {
         return FALSE;
      }
   }
   return TRUE;
}


/*
 * The index of the entry holding byte iovOffset of the vector, with the
 * offset inside it; numEntries when the offset lies beyond the data.
 */
static int
IOVFindEntry(const struct iovec *entries, int numEntries, size_t iovOffset,
             size_t *entryOffset)
{
   size_t sum = 0;
   int i;

   for (i = 0; i < numEntries; i++) {
      if (sum + entries[i].iov_len > iovOffset) {
         *entryOffset = iovOffset - sum;
         return i;
      }
      sum += entries[i].iov_len;
   }

   Log_Info("IOV: %s:%d i %d (of %d), offsets: entry %zu, iov %zu invalid "
            "iov offset\n", __FILE__, __LINE__, i, numEntries, sum, iovOffset);
   return numEntries;
}


void
IOV_CopyToBuf(const struct iovec *entries, int numEntries, void *bufOut,
              size_t bufSize)
{
   size_t done = 0;

   for (int i = 0; done < bufSize && i < numEntries; i++) {
      size_t piece = MIN(bufSize - done, entries[i].iov_len);
      if (piece > 0) {
         Util_AlignedMemcpy((uint8 *)bufOut + done, entries[i].iov_base, piece);
         done += piece;
      }
   }
}


void
IOV_CopyFromBuf(const void *bufIn, size_t bufSize, struct iovec *entries,
                int numEntries)
{
   size_t done = 0;

   VERIFY_BUG(IOV_NULL_BUFFER_BUG, bufIn != NULL);
   for (int i = 0; done < bufSize && i < numEntries; i++) {
      size_t piece = MIN(bufSize - done, entries[i].iov_len);
      if (piece > 0) {
         Util_AlignedMemcpy(entries[i].iov_base, (const uint8 *)bufIn + done,
                            piece);
         done += piece;
      }
   }
}


size_t
IOV_WriteIovToBuf(const struct iovec *entries, int numEntries, uint8 *bufOut,
                  size_t bufSize, size_t iovOffset)
{
   VERIFY_BUG(IOV_NULL_BUFFER_BUG, bufOut != NULL);
   if (bufSize == 0) {
      return 0;
   }

   size_t entryOffset = 0;
   int i = IOVFindEntry(entries, numEntries, iovOffset, &entryOffset);
   size_t done = 0;

   for (; done < bufSize && i < numEntries; i++, entryOffset = 0) {
      size_t piece = MIN(bufSize - done, entries[i].iov_len - entryOffset);
      if (piece > 0) {
         Util_AlignedMemcpy(bufOut + done,
                            (const uint8 *)entries[i].iov_base + entryOffset,
                            piece);
         done += piece;
      }
   }
   return done;
}


size_t
IOV_WriteBufToIov(const uint8 *bufIn, size_t bufSize, struct iovec *entries,
                  int numEntries, size_t iovOffset)
{
   VERIFY_BUG(IOV_NULL_BUFFER_BUG, bufIn != NULL);
   if (bufSize == 0) {
      return 0;
   }

   size_t entryOffset = 0;
   int i = IOVFindEntry(entries, numEntries, iovOffset, &entryOffset);
   size_t done = 0;

   for (; done < bufSize && i < numEntries; i++, entryOffset = 0) {
      if (entries[i].iov_len == 0) {
         continue;
      }
      VERIFY_BUG(IOV_NULL_ENTRY_BUG, entries[i].iov_base != NULL);
      size_t piece = MIN(bufSize - done, entries[i].iov_len - entryOffset);
      Util_AlignedMemcpy((uint8 *)entries[i].iov_base + entryOffset,
                         bufIn + done, piece);
      done += piece;
   }
   return done;
}


size_t
IOV_WriteIovToIov(const IOVector *srcIov, IOVector *dstIov,
                  uint32 sectorSizeShift)
{
   uint64 srcStart = srcIov->startSector << sectorSizeShift;
   uint64 srcEnd = srcStart + srcIov->numBytes;
   uint64 dstStart = dstIov->startSector << sectorSizeShift;
   uint64 dstEnd = dstStart + dstIov->numBytes;
   uint64 overlapStart = MAX(srcStart, dstStart);
   uint64 overlapEnd = MIN(srcEnd, dstEnd);

   if (overlapStart >= overlapEnd) {
      Log_Info("IOV: %s:%d iov [%lu:%lu] and [%lu:%lu] - no overlap!\n",
               __FILE__, __LINE__, (unsigned long)srcIov->startSector,
               (unsigned long)srcIov->numSectors,
               (unsigned long)dstIov->startSector,
               (unsigned long)dstIov->numSectors);
      return 0;
   }

   size_t length = (size_t)(overlapEnd - overlapStart);
   size_t dstOffset = (size_t)(overlapStart - dstStart);
   size_t entryOffset = 0;
   int i = IOVFindEntry(srcIov->entries, (int)srcIov->numEntries,
                        (size_t)(overlapStart - srcStart), &entryOffset);
   size_t copied = 0;

   for (; copied < length && i < (int)srcIov->numEntries;
        i++, entryOffset = 0) {
      const struct iovec *e = &srcIov->entries[i];
      size_t piece = MIN(length - copied, e->iov_len - entryOffset);
      if (piece == 0) {
         continue;
      }
      size_t n = IOV_WriteBufToIov((const uint8 *)e->iov_base + entryOffset,
                                   piece, dstIov->entries,
                                   (int)dstIov->numEntries,
                                   dstOffset + copied);
      copied += n;
      if (n < piece) {
         break;
      }
   }
   return copied;
}


void
IOV_Log(const IOVector *iov)
{
   if (iov == NULL) {
      Log_Info("###### iov is NULL!! ######\n");
      return;
   }

   Log_Info("###### dumping content of iov ######\n");
   Log_Info("%s\n", iov->read ? "READ" : "WRITE");
   Log_Info("startSector = %ld\n", (long)iov->startSector);
   Log_Info("numSectors = %ld\n", (long)iov->numSectors);
   Log_Info("numBytes = %ld\n", (long)iov->numBytes);
   Log_Info("numEntries = %d\n", (int)iov->numEntries);
   for (uint32 i = 0; i < iov->numEntries; i++) {
      Log_Info("  entries[%d] = %p / %zu\n", (int)i, iov->entries[i].iov_base,
               iov->entries[i].iov_len);
   }
}


/*
 * Log2FractionTable: entry i is floor(log2(1 + i / 256) * 65536), the
 * fraction of the logarithm for the 8 bits below the highest set bit.
 */
static const std::array<uint16, 256> &
UtilLog2FractionTable(void)
{
   static const std::array<uint16, 256> table = [] {
      std::array<uint16, 256> t {};
      for (int i = 0; i < 256; i++) {
         t[i] = (uint16)floor(log2(1.0 + i / 256.0) * 65536.0);
      }
      return t;
   }();
   return table;
}


void
Util_Log2Fixed(uint64 value, uint32 *numerator, uint32 *denominator)
{
   const std::array<uint16, 256> &table = UtilLog2FractionTable();

   *denominator = 65536;
   if (value == 0) {
      *numerator = 0xFFFF0000u;
      return;
   }

   uint32 e = 63 - (uint32)__builtin_clzll(value);
   uint32 result = e * 65536;

   if (e < 9) {
      uint32 index = (uint32)((value << (8 - e)) & 0xFF);
      result += table[index];
   } else {
      uint32 index = (uint32)((value >> (e - 8)) & 0xFF);
      uint32 k = MIN(e - 8, 16u);
      uint64 fraction = (value >> (e - 8 - k)) & ((1ull << k) - 1);

      result += table[index];
      if (index < 255) {
         result += (uint32)((fraction * (uint64)(table[index + 1] -
                                                 table[index])) >> k);
      }
   }
   *numerator = result;
}


void
Util_Log10Fixed(uint64 value, uint32 *numerator, uint32 *denominator)
{
   Util_Log2Fixed(value, numerator, denominator);
   *denominator = 217705;  /* 65536 * log2(10), rounded down */
}
