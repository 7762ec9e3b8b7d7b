/*
 * fileIO.cpp --
 *
 *    The descriptor-based file layer: open, close, lock, read and write,
 *    positions and queries, result texts and the atomic replacement of a
 *    file by a temporary sibling.
 */

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include "vm_basic_types.h"
#include "err.h"
#include "file.h"
#include "fileIO.h"
#include "hostinfo.h"
#include "id.h"
#include "log.h"
#include "posix.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"
#include "fileInt.h"
#include "fileLock.h"

#define FILEIO_MSG_TAG "@&!*@*@"

/* Bits of a FileIO access word that select the open(2) access mode. */
#define FILEIO_ACCESS_RW (FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE)

/* The synchronous-data open flag the access bit FILEIO_SYNC selects. */
#define FILEIO_OPEN_DSYNC 0x1000

/* How long an open waits for the advisory lock. */
#define FILEIO_LOCK_WAIT_MSEC 3500


/*
 * The catalogue texts of the results, indexed by code.
 */
static const char *const fileIOMsgTexts[FILEIO_RESULT_COUNT] = {
   FILEIO_MSG_TAG "(msg.fileio.success)Success",
   FILEIO_MSG_TAG "(msg.fileio.cancel)The operation was cancelled by the user",
   FILEIO_MSG_TAG "(msg.fileio.generic)Error",
   FILEIO_MSG_TAG "(msg.fileio.exists)The file already exists",
   FILEIO_MSG_TAG "(msg.fileio.lock)Failed to lock the file",
   FILEIO_MSG_TAG "(msg.fileio.eof)Tried to read beyond the end of the file",
   FILEIO_MSG_TAG "(msg.fileio.notfound)Could not find the file",
   FILEIO_MSG_TAG "(msg.fileio.noPerm)Insufficient permission to access the file",
   FILEIO_MSG_TAG "(msg.fileio.namelong)The file name is too long",
   FILEIO_MSG_TAG "(msg.fileio.fBig)The file is too large",
   FILEIO_MSG_TAG "(msg.fileio.noSpc)There is no space left on the device",
   FILEIO_MSG_TAG "(msg.fileio.dQuot)There is no space left on the device",
};


FileIOResult
FileIOErrno2Result(int error)
{
   switch (error) {
   case EFBIG:        return FILEIO_FILE_TOO_LARGE;
   case ENAMETOOLONG: return FILEIO_NAME_TOO_LONG;
   case EDQUOT:       return FILEIO_QUOTA_EXCEEDED;
   case ENOSPC:       return FILEIO_NO_SPACE;
   case EACCES:       return FILEIO_NO_PERMISSION;
   case EEXIST:       return FILEIO_EXISTS;
   case ENOENT:       return FILEIO_NOT_FOUND;
   default:           return FILEIO_ERROR;
   }
}


/*
 * A mandatory lock becomes the kernel-lock bit and the plain lock bit the
 * lock-directory protocol (or the kernel lock on the hypervisor kernel).
 */
static uint32
FileIONormalizeAccess(uint32 access)
{
   if (access & FILEIO_LOCK_MANDATORY) {
      access &= ~FILEIO_LOCK_MANDATORY;
      access |= FILEIO_LOCK_KERNEL;
   }
   if (access & FILEIO_LOCK) {
      access &= ~FILEIO_LOCK;
      access |= HostType_IsHypervisorKernel() ? FILEIO_LOCK_KERNEL
                                              : FILEIO_LOCK_ADVISORY;
   }
   return access;
}


void
FileIO_InitDescriptor(FileIODescriptor *fd)
{
   memset(fd, 0, sizeof *fd);
   fd->fd = -1;
}


Bool
FileIO_HasFd(const FileIODescriptor *fd)
{
   return fd->fd != -1;
}


const char *
FileIO_GetName(const FileIODescriptor *fd)
{
   return fd->name;
}


uint32
FileIO_GetFlags(const FileIODescriptor *fd)
{
   return fd->flags;
}


FileIODescriptor
FileIO_DescriptorFromFd(int32 posixFd, int32 openFlags)
{
   FileIODescriptor fd;

   FileIO_InitDescriptor(&fd);
   fd.fd = posixFd;

   switch (openFlags & O_ACCMODE) {
   case O_WRONLY:
      fd.flags |= FILEIO_ACCESS_WRITE;
      break;
   case O_RDWR:
      fd.flags |= FILEIO_ACCESS_RW;
      break;
   default:
      fd.flags |= FILEIO_ACCESS_READ;
      break;
   }
   if (openFlags & FILEIO_OPEN_DSYNC) {
      fd.flags |= FILEIO_SYNC;
   }
   if (openFlags & O_APPEND) {
      fd.flags |= FILEIO_APPEND;
   }
   if (openFlags & O_CLOEXEC) {
      fd.flags |= FILEIO_CLOSE_ON_EXEC;
   }
   return fd;
}


/*
 * Releases what a failed open took and returns the record to its
 * initialised state; errno survives.
 */
static void
FileIOCleanupFailedOpen(FileIODescriptor *fd)
{
   FileErrnoKeeper keep;

   FileIO_Unlock(fd);
   free(fd->name);
   FileIO_InitDescriptor(fd);
}


FileIOResult
FileIO_Lock(FileIODescriptor *fd, uint32 access)
{
   access = FileIONormalizeAccess(access);

   if (access & FILEIO_LOCK_KERNEL) {
      return FILEIO_LOCK_FAILED;
   }
   if (!(access & FILEIO_LOCK_ADVISORY)) {
      return FILEIO_SUCCESS;
   }

   int err = 0;
   fd->lockToken = FileLock_Lock(fd->name, (access & FILEIO_ACCESS_WRITE) == 0,
                                 FILEIO_LOCK_WAIT_MSEC, &err, NULL);
   if (fd->lockToken != NULL) {
      return FILEIO_SUCCESS;
   }

   Log_Warning("FILE: %s on '%s' failed: %s\n", "FileIO_Lock", fd->name,
               Err_ErrnoToString(err));
   errno = err;
   switch (err) {
   case EROFS:        return FILEIO_LOCK_FAILED;
   case ENOENT:       return FILEIO_NOT_FOUND;
   case EACCES:       return FILEIO_NO_PERMISSION;
   case ENAMETOOLONG: return FILEIO_NAME_TOO_LONG;
   default:           return FILEIO_ERROR;
   }
}


FileIOResult
FileIO_Unlock(FileIODescriptor *fd)
{
   FileIOResult ret = FILEIO_SUCCESS;

   if (fd->lockToken != NULL) {
      int err = 0;

      if (!FileLock_Unlock(fd->lockToken, &err, NULL)) {
         Log_Warning("FILE: %s on '%s' failed: %s\n", "FileIO_Unlock",
                     fd->name, Err_ErrnoToString(err));
         errno = err;
         ret = FILEIO_ERROR;
      }
      fd->lockToken = NULL;
   }
   return ret;
}


FileIOResult
FileIO_OpenFileEx(FileIODescriptor *fd, const char *pathName, uint32 access,
                  FileIOOpenAction action, int mode)
{
   if (pathName == NULL) {
      errno = EFAULT;
      return FILEIO_ERROR;
   }

   access = FileIONormalizeAccess(access);
   fd->name = Util_StrdupOrPanic(pathName);

   if (access & FILEIO_LOCK_ADVISORY) {
      FileIOResult ret = FileIO_Lock(fd, access);

      if (ret != FILEIO_SUCCESS) {
         FileIOCleanupFailedOpen(fd);
         return ret;
      }
   }

   int flags;
   if ((access & FILEIO_ACCESS_RW) == FILEIO_ACCESS_RW) {
      flags = O_RDWR;
   } else if (access & FILEIO_ACCESS_WRITE) {
      flags = O_WRONLY;
   } else {
      flags = O_RDONLY;
   }
   if ((access & (FILEIO_EXCLUSIVE_READ | FILEIO_EXCLUSIVE_WRITE)) ==
       (FILEIO_EXCLUSIVE_READ | FILEIO_EXCLUSIVE_WRITE)) {
      flags |= O_EXCL;
   }
   if (access & FILEIO_UNBUFFERED) {
      flags |= O_DIRECT;
   }
   if (access & FILEIO_NONBLOCK) {
      flags |= O_NONBLOCK;
   }
   if (access & FILEIO_APPEND) {
      flags |= O_APPEND;
   }
   if (access & FILEIO_NOFOLLOW) {
      flags |= O_NOFOLLOW;
   }
   if (access & FILEIO_SYNC) {
      flags |= FILEIO_OPEN_DSYNC;
   }
   if (access & FILEIO_CLOSE_ON_EXEC) {
      flags |= O_CLOEXEC;
   }

   switch (action) {
   case FILEIO_ACTION_OPEN:
      break;
   case FILEIO_ACTION_OPEN_EMPTY:
      flags |= O_TRUNC;
      break;
   case FILEIO_ACTION_OPEN_CREATE:
      flags |= O_CREAT;
      break;
   case FILEIO_ACTION_CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
   case FILEIO_ACTION_CREATE_EMPTY:
      flags |= O_CREAT | O_TRUNC;
      break;
   default:
      FileIOCleanupFailedOpen(fd);
      errno = EINVAL;
      return FILEIO_ERROR;
   }

   fd->flags = access;

   int posixFd;
   if (access & FILEIO_PRIVILEGED) {
      uid_t uid = Id_EnterSuperUser();

      posixFd = Posix_Open(pathName, flags, mode);
      Id_LeaveSuperUser(uid);
   } else {
      posixFd = Posix_Open(pathName, flags, mode);
   }

   if (posixFd == -1) {
      int err = errno;
      FileIOResult ret = FileIOErrno2Result(err);

      if (ret == FILEIO_ERROR) {
         Log_Info("FILE:open error on %s: %s\n", pathName,
                  Err_ErrnoToString(err));
      }
      FileIOCleanupFailedOpen(fd);
      errno = err;
      return ret;
   }

   if (access & FILEIO_DELETE_AFTER_OPEN) {
      if (Posix_Unlink(pathName) != 0) {
         int err = errno;
         FileIOResult ret = FileIOErrno2Result(err);

         if (ret == FILEIO_ERROR) {
            Log_Info("FILE:unlink error on %s: %s\n", pathName,
                     Err_ErrnoToString(err));
         }
         close(posixFd);
         FileIOCleanupFailedOpen(fd);
         errno = err;
         return ret;
      }
   }

   fd->fd = posixFd;
   return FILEIO_SUCCESS;
}


FileIOResult
FileIO_OpenFile(FileIODescriptor *fd, const char *pathName, uint32 access,
                FileIOOpenAction action)
{
   return FileIO_OpenFileEx(fd, pathName, access, action, 0600);
}


FileIOResult
FileIO_CloseFile(FileIODescriptor *fd)
{
   Bool failed = close(fd->fd) == -1;
   int err = errno;

   FileIO_Unlock(fd);
   free(fd->name);
   FileIO_InitDescriptor(fd);

   if (failed) {
      errno = err;
      return FILEIO_ERROR;
   }
   return FILEIO_SUCCESS;
}


FileIOResult
FileIO_CloseAndRemove(FileIODescriptor *fd)
{
   char *path = fd->name == NULL ? NULL : Util_StrdupOrPanic(fd->name);
   FileIOResult ret = FileIO_CloseFile(fd);
   int err = errno;

   if (File_UnlinkIfExists(path) != 0) {
      if (ret == FILEIO_SUCCESS) {
         err = errno;
         ret = FILEIO_ERROR;
      }
   }
   free(path);
   errno = err;
   return ret;
}


FileIOResult
FileIO_ReadAll(FileIODescriptor *fd, void *buf, size_t length, size_t *actual)
{
   size_t done = 0;
   FileIOResult ret = FILEIO_SUCCESS;

   VERIFY(length <= 0x7fffffff);

   while (done < length) {
      ssize_t n = read(fd->fd, (uint8 *)buf + done, length - done);

      if (n == -1) {
         if (errno == EINTR) {
            continue;
         }
         ret = FileIOErrno2Result(errno);
         break;
      }
      if (n == 0) {
         ret = FILEIO_EOF;
         break;
      }
      done += (size_t)n;
   }

   if (actual != NULL) {
      *actual = done;
   }
   return ret;
}


FileIOResult
FileIO_WriteAll(FileIODescriptor *fd, const void *buf, size_t length,
                size_t *actual)
{
   size_t done = 0;
   FileIOResult ret = FILEIO_SUCCESS;

   VERIFY(length <= 0x7fffffff);

   while (done < length) {
      ssize_t n = write(fd->fd, (const uint8 *)buf + done, length - done);

      if (n == -1) {
         if (errno == EINTR) {
            continue;
         }
         ret = FileIOErrno2Result(errno);
         break;
      }
      done += (size_t)n;
   }

   if (actual != NULL) {
      *actual = done;
   }
   return ret;
}


int64
FileIO_SetPosition(const FileIODescriptor *fd, int64 offset,
                   FileIOSeekOrigin origin)
{
   int whence;

   switch (origin) {
   case FILEIO_SEEK_BEGIN:   whence = SEEK_SET; break;
   case FILEIO_SEEK_CURRENT: whence = SEEK_CUR; break;
   case FILEIO_SEEK_END:     whence = SEEK_END; break;
   default:
      errno = EINVAL;
      return -1;
   }
   return lseek(fd->fd, offset, whence);
}


Bool
FileIO_CanSeekTo(FileIODescriptor *fd, uint64 offset)
{
   off_t current = lseek(fd->fd, 0, SEEK_CUR);

   if (current == -1 || offset > (uint64)INT64_MAX) {
      return FALSE;
   }

   Bool reached = lseek(fd->fd, (off_t)offset, SEEK_SET) == (off_t)offset;

   VERIFY(lseek(fd->fd, current, SEEK_SET) == current);
   return reached;
}


Bool
FileIO_SetLength(FileIODescriptor *fd, uint64 length)
{
   return ftruncate(fd->fd, (off_t)length) == 0;
}


FileIOResult
FileIO_Sync(const FileIODescriptor *fd)
{
   return fsync(fd->fd) == 0 ? FILEIO_SUCCESS : FILEIO_ERROR;
}


/*
 * Allocates the blocks up to size without changing the file's length.
 */
Bool
FileIO_Preallocate(FileIODescriptor *fd, uint64 size)
{
   uint64 alloced;

   if (FileIO_QueryAllocation(fd, NULL, &alloced) != FILEIO_SUCCESS) {
      return FALSE;
   }
   if (alloced > size) {
      errno = EINVAL;
      return FALSE;
   }
   if (alloced == size) {
      /* Nothing is missing; a zero-length request would be refused. */
      return TRUE;
   }
   return fallocate(fd->fd, FALLOC_FL_KEEP_SIZE, (off_t)alloced,
                    (off_t)(size - alloced)) == 0;
}


Bool
FileIO_SupportsPrealloc(const char *pathName, Bool checkFileSystem)
{
   int major = Hostinfo_GetOSVersionNumber(0);
   int minor = Hostinfo_GetOSVersionNumber(1);
   int patch = Hostinfo_GetOSVersionNumber(2);

   if (major < 2 || (major == 2 && (minor < 6 || (minor == 6 && patch < 23)))) {
      return FALSE;
   }
   if (!checkFileSystem) {
      return TRUE;
   }
   if (pathName == NULL) {
      return FALSE;
   }

   char *fullPath = File_FullPath(pathName);
   if (fullPath == NULL) {
      return FALSE;
   }

   struct statfs sfs;
   Bool ok = Posix_Statfs(fullPath, &sfs) == 0 && sfs.f_type == 0xEF53;

   FileErrnoKeeper keep;
   free(fullPath);
   return ok;
}


FILE *
FileIO_OpenStream(FileIODescriptor *fd)
{
   const char *mode;

   if ((fd->flags & FILEIO_ACCESS_RW) == FILEIO_ACCESS_RW) {
      mode = "r+";
   } else if (fd->flags & FILEIO_ACCESS_WRITE) {
      mode = "w";
   } else {
      mode = "r";
   }

   int dupFd = dup(fd->fd);
   if (dupFd == -1) {
      return NULL;
   }

   FILE *stream = fdopen(dupFd, mode);
   if (stream == NULL) {
      FileErrnoKeeper keep;
      close(dupFd);
   }
   return stream;
}


static FileIOResult
FileIOAllocationFromStat(int statResult, const struct stat *st,
                         uint64 *logicalBytes, uint64 *allocedBytes)
{
   if (statResult != 0) {
      return FileIOErrno2Result(errno);
   }
   if (logicalBytes != NULL) {
      *logicalBytes = (uint64)st->st_size;
   }
   if (allocedBytes != NULL) {
      *allocedBytes = (uint64)st->st_blocks * 512;
   }
   return FILEIO_SUCCESS;
}


FileIOResult
FileIO_QueryAllocation(const FileIODescriptor *fd, uint64 *logicalBytes,
                       uint64 *allocedBytes)
{
   struct stat st;
   int ret = fstat(fd->fd, &st);

   return FileIOAllocationFromStat(ret, &st, logicalBytes, allocedBytes);
}


FileIOResult
FileIO_QueryAllocationByPath(const char *pathName, uint64 *logicalBytes,
                             uint64 *allocedBytes)
{
   struct stat st;
   int ret = Posix_Stat(pathName, &st);

   return FileIOAllocationFromStat(ret, &st, logicalBytes, allocedBytes);
}


int64
FileIO_QuerySize(const FileIODescriptor *fd)
{
   struct stat st;

   return fstat(fd->fd, &st) == 0 ? (int64)st.st_size : -1;
}


int64
FileIO_QuerySizeByPath(const char *pathName)
{
   struct stat st;

   return Posix_Stat(pathName, &st) == 0 ? (int64)st.st_size : -1;
}


int64
FileIO_QueryModTime(const FileIODescriptor *fd)
{
   struct stat st;

   return fstat(fd->fd, &st) == 0 ? (int64)st.st_mtime : -1;
}


FileIOResult
FileIO_CheckAccess(const char *pathName, uint32 accessMode)
{
   int mode = 0;

   if (pathName == NULL) {
      errno = EFAULT;
      return FILEIO_ERROR;
   }
   if (accessMode & FILEIO_ACCESS_READABLE) {
      mode |= R_OK;
   }
   if (accessMode & FILEIO_ACCESS_WRITABLE) {
      mode |= W_OK;
   }
   if (accessMode & FILEIO_ACCESS_EXECUTABLE) {
      mode |= X_OK;
   }
   if (mode == 0) {
      mode = F_OK;
   }
   return Posix_Access(pathName, mode) == 0 ? FILEIO_SUCCESS : FILEIO_ERROR;
}


int
FileIO_PrivilegedOpen(const char *pathName, int openFlags)
{
   if (pathName == NULL) {
      errno = EFAULT;
      return -1;
   }
   if (geteuid() == 0) {
      return Posix_Open(pathName, openFlags, 0600);
   }

   uid_t uid = Id_EnterSuperUser();
   int fd = Posix_Open(pathName, openFlags, 0600);
   Id_LeaveSuperUser(uid);
   return fd;
}


const char *
FileIO_MsgError(FileIOResult status)
{
   int code = (int)status;

   if (code == FILEIO_RESULT_COUNT) {
      NOT_IMPLEMENTED();
   }
   if (code < 0 || code > FILEIO_RESULT_COUNT) {
      Log_Warning("%s: bad code %d\n", "FileIO_MsgError", code);
      return FILEIO_MSG_TAG "(msg.fileio.unknown)Unknown error";
   }
   return fileIOMsgTexts[code];
}


const char *
FileIO_ErrorText(FileIOResult status)
{
   const char *text = FileIO_MsgError(status);
   size_t tagLen = sizeof FILEIO_MSG_TAG - 1;

   if (strncmp(text, FILEIO_MSG_TAG, tagLen) == 0 && text[tagLen] == '(') {
      const char *close = strchr(text + tagLen + 1, ')');

      if (close != NULL) {
         return close + 1;
      }
   }
   return text;
}


char *
FileIO_AtomicTempPath(const char *pathName)
{
   char *fullPath = File_FullPath(pathName);

   if (fullPath == NULL) {
      Log_Info("%s: File_FullPath of '%s' failed.\n", __FUNCTION__, pathName);
      return NULL;
   }

   char *tempPath = Str_AsprintfOrPanic(NULL, "%s~", fullPath);
   free(fullPath);
   return tempPath;
}


FileIOResult
FileIO_AtomicTempFile(FileIODescriptor *fileFD, FileIODescriptor *tempFD)
{
   struct stat st;
   FileIOResult status;
   char *tempPath = FileIO_AtomicTempPath(FileIO_GetName(fileFD));

   if (tempPath == NULL) {
      return FILEIO_ERROR;
   }

   if (fstat(fileFD->fd, &st) != 0) {
      int err = errno;

      Log_Info("%s: Failed to fstat '%s', errno: %d.\n", __FUNCTION__,
               FileIO_GetName(fileFD), err);
      free(tempPath);
      errno = err;
      return FILEIO_ERROR;
   }

   if (Posix_Unlink(tempPath) != 0 && errno != ENOENT) {
      Log_Info("%s: Failed to unlink temporary file, errno: %d\n",
               __FUNCTION__, errno);
   }

   status = FileIO_OpenFileEx(tempFD, tempPath, FILEIO_ACCESS_RW,
                              FILEIO_ACTION_CREATE_NEW,
                              (int)(st.st_mode & 07777));
   if (status != FILEIO_SUCCESS) {
      int err = errno;

      Log_Info("%s: Failed to create temporary file, %s (%d). errno: %d\n",
               __FUNCTION__, FileIO_ErrorText(status), status, err);
      free(tempPath);
      errno = err;
      return status;
   }

   if (!HostType_IsHypervisorKernel()) {
      if (fchmod(tempFD->fd, st.st_mode & 07777) != 0) {
         Log_Info("%s: Failed to chmod temporary file, errno: %d\n",
                  __FUNCTION__, errno);
         status = FILEIO_ERROR;
         goto bail;
      }
      if (fchown(tempFD->fd, st.st_uid, st.st_gid) != 0) {
         Log_Info("%s: Failed to chown temporary file, errno: %d\n",
                  __FUNCTION__, errno);
         status = FILEIO_ERROR;
         goto bail;
      }
   }

   free(tempPath);
   return FILEIO_SUCCESS;

bail:
   {
      FileErrnoKeeper keep;

      FileIO_CloseFile(tempFD);
      if (Posix_Unlink(tempPath) != 0) {
         Log_Info("%s: Failed to clean up temporary file, errno: %d\n",
                  __FUNCTION__, errno);
      }
      free(tempPath);
   }
   return status;
}


Bool
FileIO_AtomicUpdateEx(FileIODescriptor *newFD, FileIODescriptor *currFD,
                      Bool renameWorks)
{
   (void)renameWorks;

   if (HostType_IsHypervisorKernel()) {
      NOT_REACHED();
   }

   if (Posix_Rename(FileIO_GetName(newFD), FileIO_GetName(currFD)) != 0) {
      int err = errno;

      Log_Info("%s: rename of '%s' to '%s' failed %d.\n", __FUNCTION__,
               FileIO_GetName(newFD), FileIO_GetName(currFD), err);
      errno = err;
      return FALSE;
   }

   int32 swap = newFD->fd;
   newFD->fd = currFD->fd;
   currFD->fd = swap;

   FileIO_CloseFile(newFD);
   errno = 0;
   return TRUE;
}


Bool
FileIO_AtomicUpdate(FileIODescriptor *newFD, FileIODescriptor *currFD)
{
   return FileIO_AtomicUpdateEx(newFD, currFD, TRUE);
}
