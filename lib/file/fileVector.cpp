/*
 * fileVector.cpp --
 *
 *    Scatter-gather reads and writes of FileIO descriptors, at the current
 *    position or at an offset. Many small buffers are gathered into one
 *    bounce buffer (coalescing); offset transfers the system refuses are
 *    done entry by entry. Bounce buffers of unbuffered descriptors must be
 *    page-aligned and come from a small pool of 1 MiB blocks, recycled
 *    most recently returned first and released after a second of idleness.
 */

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/uio.h>

#include <atomic>

#include "vm_basic_types.h"
#include "vm_assert.h"
#include "fileIO.h"
#include "hostinfo.h"
#include "iovector.h"
#include "log.h"
#include "userlock.h"
#include "util.h"
#include "fileInt.h"
#include "preference.h"

// Moves data between a descriptor and a list of buffers, through FileIOReadvWritev at the current
// position and FileIOPrwv at a given offset. Both loop over system calls and let FileIOVectorStep
// decide after each transfer whether the request is over. The first may gather small entries
// beforehand with FileIOCoalesce; the second gathers only when the system refuses the call and
// FileIOPrwvCoalesced takes over the remainder. Each gathered buffer must go back through
// FileIODecoalesce, which scatters the data read and returns the memory to the aligned pool or the
// heap. The pool lends blocks only after FileIOAligned_PoolInit, which the first use of the
// settings calls.
#define FILEIO_ALIGNED_POOL_LOCK_RANK 0xFF000000
#define FILEIO_ALIGNMENT 4096
// One nanosecond over a second: combined with the >= test in FileIOAligned_PoolFree, a block idle
// for exactly one second is still kept.
#define FILEIO_POOL_IDLE_NSEC 1000000001LL
#define FILEIO_MAX_TOTAL 0x7FFFFFFFu


/* The coalescing settings, read once on first use. */
typedef struct FileIOVectorSettings {
   Bool enabled;
   Bool aligned;
   int32 count;
   int32 size;
   int32 maxIOVec;
} FileIOVectorSettings;


static const FileIOVectorSettings &
FileIOGetSettings(void)
{
   // A function-local static is initialised once even when several threads arrive together, so the
   // lambda and the pool setup in it run a single time.
   static const FileIOVectorSettings settings = [] {
      FileIOVectorSettings s;
      s.enabled = Config_ReadBool(TRUE, "filePosix.coalesce.enable");
      s.aligned = Config_ReadBool(FALSE, "filePosix.coalesce.aligned");
      s.count = Config_ReadInt(5, "filePosix.coalesce.count");
      s.size = Config_ReadInt(16384, "filePosix.coalesce.size");

      long iovMax = sysconf(_SC_IOV_MAX);
      // A result of -1 means that no limit is known, so the count is then bounded by the int
      // parameter of the vector calls alone.
      s.maxIOVec = iovMax <= 0 || iovMax > INT_MAX ? INT_MAX : (int32)iovMax;

      FileIOAligned_PoolInit();
      return s;
   }();
   return settings;
}


/*
 * The aligned pool. Slots 0 .. busy-1 are lent; busy .. allocated-1 hold
 * free blocks, the most recently returned first.
 */
static struct {
   // NULL until FileIOAligned_PoolInit and again after FileIOAligned_PoolExit. The allocating and
   // freeing calls take that as "no pool" and fail softly.
   MXUserExclLock *lock;
   void *blocks[FILEIO_ALIGNED_POOL_BLOCKS];
   // Meaningful only for free slots; it is written when a block comes back, and a lent slot may
   // hold an old time.
   int64 freeTime[FILEIO_ALIGNED_POOL_BLOCKS];
   uint32 allocated;
   uint32 busy;
} alignedPool;


void
FileIOAligned_PoolInit(void)
{
   MXUser_CreateExclLockOnce(&alignedPool.lock, "alignedPoolLock",
                             FILEIO_ALIGNED_POOL_LOCK_RANK);
}


static void
FileIOAlignedPoolNoLock(const char *operation, std::atomic<bool> *logged)
{
   if (!logged->exchange(true)) {
      Log_Warning("%s called without FileIOAligned_Pool lock\n", operation);
   }
}


// Returns NULL for a request above the block size, a missing lock, a pool with every block lent,
// or a failed allocation. FileIOCoalesce then allocates on its own, so NULL is no error there.
void *
FileIOAligned_PoolMalloc(size_t size)
{
   static std::atomic<bool> logged;
   MXUserExclLock *lock = alignedPool.lock;

   if (size > FILEIO_ALIGNED_POOL_BLOCK_SIZE) {
      return NULL;
   }
   if (lock == NULL) {
      FileIOAlignedPoolNoLock(__FUNCTION__, &logged);
      return NULL;
   }

   void *buf = NULL;
   MXUser_AcquireExclLock(lock);
   if (alignedPool.busy < FILEIO_ALIGNED_POOL_BLOCKS) {
      // No free block is left but there is room for another, so one is added at the end, exactly
      // at index busy. If that allocation fails, busy still equals allocated and buf stays NULL.
      if (alignedPool.busy == alignedPool.allocated) {
         void *block = NULL;
         if (posix_memalign(&block, FILEIO_ALIGNMENT,
                            FILEIO_ALIGNED_POOL_BLOCK_SIZE) == 0) {
            alignedPool.blocks[alignedPool.allocated++] = block;
         }
      }
      if (alignedPool.busy < alignedPool.allocated) {
         buf = alignedPool.blocks[alignedPool.busy++];
      }
   }
   MXUser_ReleaseExclLock(lock);
   return buf;
}


// FALSE means the pointer is not a lent block of the pool and still belongs to the caller, which
// has to free it in another way.
Bool
FileIOAligned_PoolFree(void *ptr)
{
   static std::atomic<bool> logged;
   MXUserExclLock *lock = alignedPool.lock;

   if (lock == NULL) {
      FileIOAlignedPoolNoLock(__FUNCTION__, &logged);
      return FALSE;
   }

   MXUser_AcquireExclLock(lock);

   uint32 i;
   for (i = 0; i < alignedPool.busy && alignedPool.blocks[i] != ptr; i++) {
   }
   if (i == alignedPool.busy) {
      MXUser_ReleaseExclLock(lock);
      return FALSE;
   }

   // The freed block trades places with the last lent one, which keeps the lent slots contiguous.
   // With blocks A, B, C lent and A returned, the order becomes C, B, A and busy drops from 3 to
   // 2, so A is the next to be lent.
   uint32 last = alignedPool.busy - 1;
   alignedPool.blocks[i] = alignedPool.blocks[last];
   alignedPool.blocks[last] = ptr;
   alignedPool.busy = last;

   int64 now = Hostinfo_MonotonicTimeNS();
   alignedPool.freeTime[last] = now;

   // Free slots are reused from the low end, so the block idle longest sits at the high end.
   // Trimming from there can stop at the first one that is too recent. It happens only on a
   // return; no timer releases idle blocks.
   while (alignedPool.allocated > alignedPool.busy &&
          now - alignedPool.freeTime[alignedPool.allocated - 1] >=
             FILEIO_POOL_IDLE_NSEC) {
      alignedPool.allocated--;
      free(alignedPool.blocks[alignedPool.allocated]);
      alignedPool.blocks[alignedPool.allocated] = NULL;
   }

   MXUser_ReleaseExclLock(lock);
   return TRUE;
}


void
FileIOAligned_PoolExit(void)
{
   static std::atomic<bool> logged;

   if (alignedPool.lock == NULL) {
      return;
   }

   MXUser_AcquireExclLock(alignedPool.lock);
   if (alignedPool.busy != 0 && !logged.exchange(true)) {
      Log_Warning("%s: %d busy buffers!  Proceeding with trepidation.\n",
                  __FUNCTION__, (int)alignedPool.busy);
   }
   for (uint32 i = alignedPool.busy; i < alignedPool.allocated; i++) {
      free(alignedPool.blocks[i]);
   }
   // The pointer is kept in a local because the memset wipes the field, and the lock must be
   // released before it is destroyed.
   MXUserExclLock *lock = alignedPool.lock;
   MXUser_ReleaseExclLock(lock);

   /* Lent blocks stay with their borrowers. */
   memset(&alignedPool, 0, sizeof alignedPool);
   MXUser_DestroyExclLock(lock);
}


/* Whether bounce buffers for these descriptor flags must be aligned. */
static Bool
FileIOBounceAligned(uint32 flags)
{
   return FileIOGetSettings().aligned || (flags & FILEIO_UNBUFFERED) != 0;
}


// TRUE means *outVec owns a new buffer that FileIODecoalesce must take back with the same flags.
// FALSE leaves *outVec untouched, and the caller goes on with its own vector.
Bool
FileIOCoalesce(const struct iovec *inVec, int inCount, size_t inTotalSize,
               Bool isWrite, Bool forceCoalesce, uint32 flags,
               struct iovec *outVec)
{
   const FileIOVectorSettings &settings = FileIOGetSettings();

   if (inCount <= 1) {
      return FALSE;
   }
   // With the default settings, 8 entries totalling 65536 bytes average 8192 and are gathered,
   // while 5 entries are not, whatever their size. A negative size setting is raised to 0, which
   // turns optional gathering off; cast directly, it would become a huge threshold.
   if (!forceCoalesce &&
       (!settings.enabled || inCount <= settings.count ||
        inTotalSize / (size_t)inCount >= (size_t)MAX(settings.size, 0))) {
      return FALSE;
   }

   void *buf;
   if (FileIOBounceAligned(flags)) {
      buf = FileIOAligned_PoolMalloc(inTotalSize);
      if (buf == NULL) {
         // Rounds up to a multiple of the alignment, as aligned_alloc traditionally requires: 5000
         // becomes 8192. The MAX turns an empty request into a full page.
         size_t size = (inTotalSize + FILEIO_ALIGNMENT - 1) &
                       ~(size_t)(FILEIO_ALIGNMENT - 1);
         buf = aligned_alloc(FILEIO_ALIGNMENT, MAX(size, FILEIO_ALIGNMENT));
         VERIFY(buf != NULL);
      }
   } else {
      buf = Util_MallocOrPanic(MAX(inTotalSize, 1));
   }

   if (isWrite) {
      IOV_CopyToBuf(inVec, inCount, buf, inTotalSize);
   }
   outVec->iov_base = buf;
   outVec->iov_len = inTotalSize;
   return TRUE;
}


void
FileIODecoalesce(struct iovec *coVec, const struct iovec *origVec,
                 int origVecCount, size_t actualSize, Bool isWrite,
                 uint32 flags)
{
   // Only actualSize bytes are copied out, so after a short read the rest of the caller's buffers
   // keeps its old content.
   if (!isWrite) {
      IOV_CopyFromBuf(coVec->iov_base, actualSize, (struct iovec *)origVec,
                      origVecCount);
   }
   // An aligned buffer may come from the pool or from aligned_alloc, and the refusal of the pool
   // tells which. Blocks lent before FileIOAligned_PoolExit also end in free, which suits memory
   // from posix_memalign.
   if (!FileIOBounceAligned(flags) || !FileIOAligned_PoolFree(coVec->iov_base)) {
      free(coVec->iov_base);
   }
   coVec->iov_base = NULL;
   coVec->iov_len = 0;
}


/*
 * Accounts for one call that moved n bytes of *vec: adds them up and skips
 * the entries wholly covered (their lengths added to *offset when given).
 * TRUE with *fret set when the request is over: all bytes done, nothing
 * moved, a transfer that ended inside an entry, or the entries used up.
 */
static Bool
FileIOVectorStep(size_t n, size_t totalSize, Bool isWrite,
                 const struct iovec **vec, int *numVec, uint64 *offset,
                 size_t *bytes, FileIOResult *fret)
{
   *bytes += n;
   // Tested before n == 0, so that a request for zero bytes counts as a success and not as end of
   // file.
   if (*bytes == totalSize) {
      *fret = FILEIO_SUCCESS;
      return TRUE;
   }

   size_t sum = 0;
   // With three entries of 4096 bytes, n = 8192 skips two and the transfer goes on with the third.
   // With n = 5000 only one is skipped and sum stays at 4096, which the next test takes as a
   // transfer cut short.
   while (n > 0 && *numVec > 0 && sum + (*vec)->iov_len <= n) {
      sum += (*vec)->iov_len;
      if (offset != NULL) {
         *offset += (*vec)->iov_len;
      }
      (*vec)++;
      (*numVec)--;
   }
   if (n == 0 || sum != n) {
      *fret = isWrite ? FILEIO_NO_SPACE : FILEIO_EOF;
      return TRUE;
   }
   // The entries ran out before totalSize was reached, so the caller's total is larger than the
   // sum of its entries.
   if (*numVec == 0) {
      *fret = FILEIO_ERROR;
      return TRUE;
   }
   return FALSE;
}


/* readv or writev at the current position. */
static FileIOResult
FileIOReadvWritev(FileIODescriptor *fd, struct iovec *v, int numEntries,
                  size_t totalSize, size_t *actual, Bool isWrite)
{
   const FileIOVectorSettings &settings = FileIOGetSettings();
   size_t bytes = 0;
   FileIOResult fret;

   // One call moves at most 2^31 - 1 bytes in total; a larger request stops the program instead of
   // being split.
   VERIFY(totalSize <= FILEIO_MAX_TOTAL);

   struct iovec coV;
   // A count below 1 never gathers, so the error exit below has no buffer to return.
   Bool didCoalesce = FileIOCoalesce(v, numEntries, totalSize, isWrite, FALSE,
                                     fd->flags, &coV);
   if (numEntries < 1) {
      fret = FILEIO_ERROR;
      goto exit;
   }

   {
      const struct iovec *vPtr = didCoalesce ? &coV : v;
      int numVec = didCoalesce ? 1 : numEntries;

      while (TRUE) {
         // The system rejects a vector with too many entries. With a limit of 1024, 3000 entries
         // go out as 1024, 1024 and 952, provided each call completes.
         int tempVec = MIN(numVec, settings.maxIOVec);
         ssize_t n = isWrite ? writev(fd->fd, vPtr, tempVec)
                             : readv(fd->fd, vPtr, tempVec);
         if (n == -1) {
            if (errno == EINTR) {
               continue;
            }
            fret = FileIOErrno2Result(errno);
            break;
         }

         if (FileIOVectorStep((size_t)n, totalSize, isWrite, &vPtr, &numVec,
                              NULL, &bytes, &fret)) {
            break;
         }
      }
   }

exit:
   if (didCoalesce) {
      FileErrnoKeeper keep;
      // Runs after failures too: the buffer must be released, and bytes already read must still
      // reach the caller.
      FileIODecoalesce(&coV, v, numEntries, bytes, isWrite, fd->flags);
   }
   if (actual != NULL) {
      *actual = bytes;
   }
   return fret;
}


FileIOResult
FileIO_Readv(FileIODescriptor *fd, struct iovec *v, int numEntries,
             size_t totalSize, size_t *actual)
{
   return FileIOReadvWritev(fd, v, numEntries, totalSize, actual, FALSE);
}


FileIOResult
FileIO_Writev(FileIODescriptor *fd, struct iovec *v, int numEntries,
              size_t totalSize, size_t *actual)
{
   return FileIOReadvWritev(fd, v, numEntries, totalSize, actual, TRUE);
}


/* pread or pwrite of each entry of the (gathered) vector in turn. */
static FileIOResult
FileIOPrwvCoalesced(FileIODescriptor *fd, uint32 flags, const struct iovec *v,
                    int numEntries, uint64 fileOffset, size_t totalSize,
                    size_t *actual, Bool isWrite)
{
   static std::atomic<bool> loggedPartial;
   struct iovec coV;
   // Gathering is forced here, so two or more entries always become one buffer and the outer loop
   // has a single pass. A lone entry is used in place.
   Bool didCoalesce = FileIOCoalesce(v, numEntries, totalSize, isWrite, TRUE,
                                     flags, &coV);
   const struct iovec *vPtr = didCoalesce ? &coV : v;
   int numVec = didCoalesce ? 1 : numEntries;
   FileIOResult fret = FILEIO_SUCCESS;
   size_t sum = 0;

   for (int i = 0; i < numVec && fret == FILEIO_SUCCESS; i++) {
      uint8 *buf = (uint8 *)vPtr[i].iov_base;
      size_t left = vPtr[i].iov_len;

      // A partial transfer continues in the middle of the buffer, unlike in FileIOVectorStep,
      // where it ends the request. Only an error or a zero count stops it early.
      while (left > 0) {
         ssize_t n = isWrite ? pwrite(fd->fd, buf, left, (off_t)fileOffset)
                             : pread(fd->fd, buf, left, (off_t)fileOffset);
         if (n == -1) {
            if (errno == EINTR) {
               continue;
            }
            fret = FileIOErrno2Result(errno);
            break;
         }
         if (n == 0) {
            fret = isWrite ? FILEIO_NO_SPACE : FILEIO_EOF;
            break;
         }
         if (isWrite && (size_t)n < left && !loggedPartial.exchange(true)) {
            Log_Info("FILE: %s wrote %zu out of %zu bytes.\n",
                     "FileIOPwritevCoalesced", (size_t)n, left);
         }
         buf += n;
         left -= (size_t)n;
         sum += (size_t)n;
         fileOffset += (uint64)n;
      }
   }

   if (didCoalesce) {
      FileErrnoKeeper keep;
      FileIODecoalesce(&coV, v, numEntries, sum, isWrite, flags);
   }
   if (actual != NULL) {
      *actual = sum;
   }
   return fret;
}


FileIOResult
FileIOPreadvCoalesced(FileIODescriptor *fd, uint32 flags,
                      const struct iovec *v, int numEntries, uint64 fileOffset,
                      size_t totalSize, size_t *actual)
{
   return FileIOPrwvCoalesced(fd, flags, v, numEntries, fileOffset, totalSize,
                              actual, FALSE);
}


FileIOResult
FileIOPwritevCoalesced(FileIODescriptor *fd, uint32 flags,
                       const struct iovec *v, int numEntries,
                       uint64 fileOffset, size_t totalSize, size_t *actual)
{
   return FileIOPrwvCoalesced(fd, flags, v, numEntries, fileOffset, totalSize,
                              actual, TRUE);
}


/* preadv or pwritev at an offset; refused requests go entry by entry. */
static FileIOResult
FileIOPrwv(FileIODescriptor *fd, const struct iovec *v, int numEntries,
           uint64 fileOffset, size_t totalSize, size_t *actual, Bool isWrite)
{
   size_t bytes = 0;
   FileIOResult fret;

   // Unlike the current-position path, this one passes the caller's entries on as they are, and
   // gathers only in the fallback below.
   VERIFY(totalSize <= FILEIO_MAX_TOTAL);
   const FileIOVectorSettings &settings = FileIOGetSettings();

   if (numEntries < 1) {
      fret = FILEIO_ERROR;
   } else {
      const struct iovec *vPtr = v;
      int numVec = numEntries;

      while (TRUE) {
         int tempVec = MIN(numVec, settings.maxIOVec);
         ssize_t n = isWrite ? pwritev(fd->fd, vPtr, tempVec, (off_t)fileOffset)
                             : preadv(fd->fd, vPtr, tempVec, (off_t)fileOffset);
         if (n == -1) {
            int err = errno;
            if (err == EINTR) {
               continue;
            }
            // FileIOVectorStep has already moved vPtr, numVec and fileOffset past the finished
            // entries, so the fallback handles just the remainder and its count is added to bytes.
            // If 8192 of 12288 bytes are done, it is asked for 4096.
            if (err == EINVAL || err == ENOSYS || err == ENOMEM) {
               size_t more = 0;
               fret = FileIOPrwvCoalesced(fd, fd->flags, vPtr, numVec,
                                          fileOffset, totalSize - bytes, &more,
                                          isWrite);
               bytes += more;
               break;
            }
            fret = FileIOErrno2Result(err);
            break;
         }

         if (FileIOVectorStep((size_t)n, totalSize, isWrite, &vPtr, &numVec,
                              &fileOffset, &bytes, &fret)) {
            break;
         }
      }
   }

   if (actual != NULL) {
      *actual = bytes;
   }
   return fret;
}


FileIOResult
FileIO_Preadv(FileIODescriptor *fd, const struct iovec *v, int numEntries,
              uint64 fileOffset, size_t totalSize, size_t *actual)
{
   return FileIOPrwv(fd, v, numEntries, fileOffset, totalSize, actual, FALSE);
}


FileIOResult
FileIO_Pwritev(FileIODescriptor *fd, const struct iovec *v, int numEntries,
               uint64 fileOffset, size_t totalSize, size_t *actual)
{
   return FileIOPrwv(fd, v, numEntries, fileOffset, totalSize, actual, TRUE);
}


// Without an actual count the caller sees only the result code: a read cut short by the end of the
// file gives FILEIO_EOF, but not how many bytes arrived.
FileIOResult
FileIO_ReadAt(FileIODescriptor *fd, void *buf, size_t length,
              uint64 fileOffset)
{
   struct iovec iov = { buf, length };

   return FileIO_Preadv(fd, &iov, 1, fileOffset, length, NULL);
}


FileIOResult
FileIO_WriteAt(FileIODescriptor *fd, const void *buf, size_t length,
               uint64 fileOffset)
{
   // The cast drops const only because iovec has no const form; the write path just reads from the
   // buffer.
   struct iovec iov = { (void *)buf, length };

   return FileIO_Pwritev(fd, &iov, 1, fileOffset, length, NULL);
}
