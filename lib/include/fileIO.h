/*
 * fileIO.h --
 *
 *    Descriptor-based file I/O. One open file is wrapped in a small record
 *    that is embedded by value in its owner; every system error is mapped
 *    onto one short list of result codes with catalogue texts. Paths are
 *    UTF-8 and go to the system through the POSIX wrappers.
 */

#ifndef FILEIO_H
#define FILEIO_H

#include <stdio.h>
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct FileLockToken;

/* One open file. Initialise with FileIO_InitDescriptor before use. */
typedef struct FileIODescriptor {
   int32 fd;                         /* -1 when no file is open */
   uint32 flags;                     /* FILEIO_* bits the file was opened with */
   char *name;                       /* owned copy of the path, or NULL */
   struct FileLockToken *lockToken;  /* advisory lock held, or NULL */
} FileIODescriptor;

typedef enum {
   FILEIO_SUCCESS = 0,
   FILEIO_CANCELLED = 1,
   FILEIO_ERROR = 2,
   FILEIO_EXISTS = 3,
   FILEIO_LOCK_FAILED = 4,
   FILEIO_EOF = 5,
   FILEIO_NOT_FOUND = 6,
   FILEIO_NO_PERMISSION = 7,
   FILEIO_NAME_TOO_LONG = 8,
   FILEIO_FILE_TOO_LARGE = 9,
   FILEIO_NO_SPACE = 10,
   FILEIO_QUOTA_EXCEEDED = 11,
   FILEIO_RESULT_COUNT = 12,         /* not a result */
} FileIOResult;

/* Access and option bits of the open operations. */
#define FILEIO_ACCESS_READ        0x1
#define FILEIO_ACCESS_WRITE       0x2
#define FILEIO_SYNC               0x4       /* synchronous data writes */
#define FILEIO_DELETE_AFTER_OPEN  0x8       /* unlink the path once open */
#define FILEIO_UNBUFFERED         0x10      /* bypass the page cache */
#define FILEIO_LOCK               0x20      /* take the advisory lock */
#define FILEIO_NONBLOCK           0x80
#define FILEIO_PRIVILEGED         0x100     /* open as the super user */
#define FILEIO_EXCLUSIVE_READ     0x200     /* with EXCLUSIVE_WRITE: O_EXCL */
#define FILEIO_EXCLUSIVE_WRITE    0x400
#define FILEIO_LOCK_MANDATORY     0x2000    /* kernel-enforced lock */
#define FILEIO_APPEND             0x20000
#define FILEIO_NOFOLLOW           0x40000
#define FILEIO_LOCK_ADVISORY      0x100000  /* set by lock-bit normalisation */
#define FILEIO_LOCK_KERNEL        0x200000  /* set by lock-bit normalisation */
#define FILEIO_CLOSE_ON_EXEC      0x800000

typedef enum {
   FILEIO_ACTION_OPEN = 0,          /* the file must exist */
   FILEIO_ACTION_OPEN_EMPTY = 1,    /* must exist; truncated */
   FILEIO_ACTION_OPEN_CREATE = 2,   /* created when missing */
   FILEIO_ACTION_CREATE_NEW = 3,    /* must not exist */
   FILEIO_ACTION_CREATE_EMPTY = 4,  /* created or truncated */
} FileIOOpenAction;

typedef enum {
   FILEIO_SEEK_BEGIN = 0,
   FILEIO_SEEK_CURRENT = 1,
   FILEIO_SEEK_END = 2,
} FileIOSeekOrigin;

/* Access bits of FileIO_CheckAccess. */
#define FILEIO_ACCESS_READABLE    0x1
#define FILEIO_ACCESS_WRITABLE    0x2
#define FILEIO_ACCESS_EXECUTABLE  0x4
#define FILEIO_ACCESS_EXISTS      0x8

/*
 * Descriptor life. A failed open leaves no name, lock or descriptor behind;
 * FileIO_CloseFile returns the record to its initialised state.
 */
void FileIO_InitDescriptor(FileIODescriptor *fd);
Bool FileIO_HasFd(const FileIODescriptor *fd);
FileIOResult FileIO_OpenFileEx(FileIODescriptor *fd, const char *pathName,
                               uint32 access, FileIOOpenAction action,
                               int mode);
/* FileIO_OpenFileEx with mode 0600. */
FileIOResult FileIO_OpenFile(FileIODescriptor *fd, const char *pathName,
                             uint32 access, FileIOOpenAction action);
FileIODescriptor FileIO_DescriptorFromFd(int32 posixFd, int32 openFlags);
FileIOResult FileIO_CloseFile(FileIODescriptor *fd);
/* Closes, then deletes the file by name; a symbolic link itself is removed. */
FileIOResult FileIO_CloseAndRemove(FileIODescriptor *fd);
FileIOResult FileIO_Lock(FileIODescriptor *fd, uint32 access);
FileIOResult FileIO_Unlock(FileIODescriptor *fd);
const char *FileIO_GetName(const FileIODescriptor *fd);
uint32 FileIO_GetFlags(const FileIODescriptor *fd);

/*
 * Data and position. The All forms loop until the whole length is done;
 * the optional out count receives the bytes transferred, also on failure.
 */
FileIOResult FileIO_ReadAll(FileIODescriptor *fd, void *buf, size_t length,
                            size_t *actual);
FileIOResult FileIO_WriteAll(FileIODescriptor *fd, const void *buf,
                             size_t length, size_t *actual);
int64 FileIO_SetPosition(const FileIODescriptor *fd, int64 offset,
                         FileIOSeekOrigin origin);
Bool FileIO_CanSeekTo(FileIODescriptor *fd, uint64 offset);
Bool FileIO_SetLength(FileIODescriptor *fd, uint64 length);
FileIOResult FileIO_Sync(const FileIODescriptor *fd);
Bool FileIO_Preallocate(FileIODescriptor *fd, uint64 size);
Bool FileIO_SupportsPrealloc(const char *pathName, Bool checkFileSystem);
/* A buffered stream on a duplicate of the descriptor; fclose it. */
FILE *FileIO_OpenStream(FileIODescriptor *fd);

/* Queries. */
int64 FileIO_QuerySize(const FileIODescriptor *fd);
int64 FileIO_QuerySizeByPath(const char *pathName);
FileIOResult FileIO_QueryAllocation(const FileIODescriptor *fd,
                                    uint64 *logicalBytes, uint64 *allocedBytes);
FileIOResult FileIO_QueryAllocationByPath(const char *pathName,
                                          uint64 *logicalBytes,
                                          uint64 *allocedBytes);
int64 FileIO_QueryModTime(const FileIODescriptor *fd);
FileIOResult FileIO_CheckAccess(const char *pathName, uint32 accessMode);
int FileIO_PrivilegedOpen(const char *pathName, int openFlags);

/* Result texts: tagged catalogue text, and the same without its tag. */
const char *FileIO_MsgError(FileIOResult status);
const char *FileIO_ErrorText(FileIOResult status);

/*
 * Atomic replacement: open the existing file, make a temporary sibling with
 * FileIO_AtomicTempFile, write the new content into it, then swap it in with
 * FileIO_AtomicUpdate. After success currFD refers to the new content under
 * the current name and newFD is closed; after failure both stay as they were.
 * No data is synced: call FileIO_Sync on the temporary first if needed.
 */
char *FileIO_AtomicTempPath(const char *pathName);
FileIOResult FileIO_AtomicTempFile(FileIODescriptor *fileFD,
                                   FileIODescriptor *tempFD);
Bool FileIO_AtomicUpdateEx(FileIODescriptor *newFD, FileIODescriptor *currFD,
                           Bool renameWorks);
Bool FileIO_AtomicUpdate(FileIODescriptor *newFD, FileIODescriptor *currFD);

/*
 * Vector I/O. The whole total length is transferred or the result says
 * why not; the optional out count receives the bytes done, also on
 * failure. Small entries are gathered into one bounce buffer first, and
 * offset transfers the system refuses are done entry by entry.
 */
struct iovec;

FileIOResult FileIO_Readv(FileIODescriptor *fd, struct iovec *v, int numEntries,
                          size_t totalSize, size_t *actual);
FileIOResult FileIO_Writev(FileIODescriptor *fd, struct iovec *v,
                           int numEntries, size_t totalSize, size_t *actual);
FileIOResult FileIO_Preadv(FileIODescriptor *fd, const struct iovec *v,
                           int numEntries, uint64 fileOffset, size_t totalSize,
                           size_t *actual);
FileIOResult FileIO_Pwritev(FileIODescriptor *fd, const struct iovec *v,
                            int numEntries, uint64 fileOffset,
                            size_t totalSize, size_t *actual);
FileIOResult FileIO_ReadAt(FileIODescriptor *fd, void *buf, size_t length,
                           uint64 fileOffset);
FileIOResult FileIO_WriteAt(FileIODescriptor *fd, const void *buf,
                            size_t length, uint64 fileOffset);

/* Entry by entry with pread/pwrite at the advancing offset. */
FileIOResult FileIOPreadvCoalesced(FileIODescriptor *fd, uint32 flags,
                                   const struct iovec *v, int numEntries,
                                   uint64 fileOffset, size_t totalSize,
                                   size_t *actual);
FileIOResult FileIOPwritevCoalesced(FileIODescriptor *fd, uint32 flags,
                                    const struct iovec *v, int numEntries,
                                    uint64 fileOffset, size_t totalSize,
                                    size_t *actual);
/*
 * Gathers a vector into one bounce buffer (copying the data for a write)
 * and describes it in *outVec; FALSE when the vector is used as it is.
 * Unforced, only many small entries are gathered. FileIODecoalesce copies
 * a read's bytes back and releases the buffer.
 */
Bool FileIOCoalesce(const struct iovec *inVec, int inCount, size_t inTotalSize,
                    Bool isWrite, Bool forceCoalesce, uint32 flags,
                    struct iovec *outVec);
void FileIODecoalesce(struct iovec *coVec, const struct iovec *origVec,
                      int origVecCount, size_t actualSize, Bool isWrite,
                      uint32 flags);

/*
 * The pool of page-aligned 1 MiB bounce buffers for unbuffered
 * descriptors, shared by all threads; idle blocks are released after a
 * second. PoolMalloc answers NULL above 1 MiB or when every block is lent;
 * PoolFree answers FALSE for a block it did not lend.
 */
#define FILEIO_ALIGNED_POOL_BLOCKS 30
#define FILEIO_ALIGNED_POOL_BLOCK_SIZE 0x100000

void FileIOAligned_PoolInit(void);
void *FileIOAligned_PoolMalloc(size_t size);
Bool FileIOAligned_PoolFree(void *ptr);
void FileIOAligned_PoolExit(void);

#ifdef __cplusplus
}
#endif

#endif /* FILEIO_H */
