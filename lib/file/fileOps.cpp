/*
 * fileOps.cpp --
 *
 *    Deleting, creating, copying, moving, replacing and rotating files and
 *    directory trees.
 *
 *    No deletion here follows a symbolic link: the link itself is removed
 *    and whatever it points at is left alone, so that a link planted in a
 *    tree can never make a deletion reach outside it.
 */

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vm_basic_types.h"
#include "err.h"
#include "file.h"
#include "fileIO.h"
#include "log.h"
#include "msg.h"
#include "posix.h"
#include "str.h"
#include "unicode.h"
#include "util.h"
#include "fileInt.h"

#define FILE_COPY_CHUNK 8192


/* Frees a listing of File_ReadDirectoryNames. */
static void
FileFreeNames(char **names, int count)
{
   FileErrnoKeeper keep;

   for (int i = 0; i < count; i++) {
      free(names[i]);
   }
   free(names);
}


static int
FileErrnoResult(int err)
{
   if (err == 0) {
      return 0;
   }
   errno = err;
   return -1;
}


/*
 * Deleting
 */

/*
 * Removes the directory entry pathName. A symbolic link is removed itself
 * and its target is never touched, whatever handleLink says: the form that
 * deleted a link's target instead would let anyone who can plant a link
 * steer a deletion at any file.
 */
int
FileDeletion(const char *pathName, Bool handleLink)
{
   (void)handleLink;

   if (pathName == NULL) {
      errno = EFAULT;
      return EFAULT;
   }
   return Posix_Unlink(pathName) == 0 ? 0 : errno;
}


int
File_Remove(const char *pathName)
{
   return FileErrnoResult(FileDeletion(pathName, TRUE));
}


int
File_RemoveNoFollow(const char *pathName)
{
   return FileErrnoResult(FileDeletion(pathName, FALSE));
}


int
File_UnlinkIfExists(const char *pathName)
{
   int err = FileDeletion(pathName, TRUE);

   return FileErrnoResult(err == ENOENT ? 0 : err);
}


int
FileRemoveDirectory(const char *pathName)
{
   return Posix_Rmdir(pathName) == 0 ? 0 : errno;
}


Bool
File_DeleteEmptyDirectory(const char *pathName)
{
   return FileErrnoResult(FileRemoveDirectory(pathName)) == 0;
}


/*
 * Deletes everything below pathName and, unless contentOnly, the directory
 * itself. The walk goes on past failures; the last one is left in errno.
 */
static Bool
FileDeleteDirectoryTree(const char *pathName, Bool contentOnly)
{
   struct stat st;

   if (Posix_EuidAccess(pathName, F_OK) != 0) {
      int err = errno;

      if (err == ENOSYS) {
         err = FileAttributes(pathName, NULL);
      }
      if (err == ENOENT || err == ENOTDIR) {
         return TRUE;
      }
   }

   /* The tree of a link is the link: it is removed, never followed. */
   if (Posix_Lstat(pathName, &st) == 0 && S_ISLNK(st.st_mode)) {
      if (contentOnly) {
         errno = ENOTDIR;
         return FALSE;
      }
      return FileDeletion(pathName, FALSE) == 0;
   }

   char **names = NULL;
   int count = File_ReadDirectoryNames(pathName, &names);
   if (count < 0) {
      return FALSE;
   }

   Bool failed = FALSE;
   int lastErr = 0;

   for (int i = 0; i < count; i++) {
      std::string entry = std::string(pathName) + "/" + names[i];

      if (Posix_Lstat(entry.c_str(), &st) != 0) {
         lastErr = errno;
         failed = TRUE;
         Log_Info("FILE: %s: Lstat of '%s' failed, errno = %d\n",
                  "FileDeleteDirectoryTree", entry.c_str(), lastErr);
         continue;
      }
      if (S_ISDIR(st.st_mode)) {
         if (!FileDeleteDirectoryTree(entry.c_str(), FALSE)) {
            lastErr = errno;
            failed = TRUE;
         }
      } else {
         int err = FileDeletion(entry.c_str(), FALSE);

         if (err != 0) {
            lastErr = err;
            failed = TRUE;
         }
      }
   }
   FileFreeNames(names, count);

   if (!failed && !contentOnly) {
      int err = FileRemoveDirectory(pathName);

      if (err != 0) {
         lastErr = err;
         failed = TRUE;
      }
   }

   if (failed) {
      errno = lastErr;
   }
   return !failed;
}


Bool
File_DeleteDirectoryTree(const char *pathName)
{
   return FileDeleteDirectoryTree(pathName, FALSE);
}


Bool
File_DeleteDirectoryContent(const char *pathName)
{
   return FileDeleteDirectoryTree(pathName, TRUE);
}


/*
 * Creating
 */

int
FileCreateDirectory(const char *pathName, int mode)
{
   if (pathName == NULL) {
      errno = EFAULT;
      return EFAULT;
   }
   return Posix_Mkdir(pathName, (mode_t)mode) == 0 ? 0 : errno;
}


Bool
File_CreateDirectoryEx(const char *pathName, int mode)
{
   return FileErrnoResult(FileCreateDirectory(pathName, mode)) == 0;
}


Bool
File_CreateDirectory(const char *pathName)
{
   return File_CreateDirectoryEx(pathName, 0777);
}


Bool
File_EnsureDirectory(const char *pathName)
{
   int err = FileCreateDirectory(pathName, 0777);

   if (err == EEXIST) {
      if (File_IsDirectory(pathName)) {
         return TRUE;
      }
      err = ENOTDIR;
   }
   return FileErrnoResult(err) == 0;
}


Bool
File_CreateDirectoryHierarchyEx(const char *pathName, int mode,
                                char **topmostCreated)
{
   if (topmostCreated != NULL) {
      *topmostCreated = NULL;
   }
   if (pathName == NULL || pathName[0] == '\0') {
      return TRUE;
   }

   size_t len = strlen(pathName);

   for (size_t end = 1; end <= len; end++) {
      if (end < len && pathName[end] != '/') {
         continue;
      }

      std::string prefix(pathName, end);
      int err = FileCreateDirectory(prefix.c_str(), mode);

      if (err == 0) {
         if (topmostCreated != NULL && *topmostCreated == NULL) {
            *topmostCreated = Util_StrdupOrPanic(prefix.c_str());
         }
         continue;
      }
      if (err == EEXIST) {
         if (File_IsDirectory(prefix.c_str())) {
            continue;
         }
         err = ENOTDIR;
      }
      Log_Info("FILE: %s: Failure on '%s'. Error = %d\n",
               "File_CreateDirectoryHierarchyEx", prefix.c_str(), err);
      errno = err;
      return FALSE;
   }
   return TRUE;
}


Bool
File_CreateDirectoryHierarchy(const char *pathName, char **topmostCreated)
{
   return File_CreateDirectoryHierarchyEx(pathName, 0777, topmostCreated);
}


/*
 * Copying
 */

Bool
File_CopyFromFdToFd(FileIODescriptor src, FileIODescriptor dst)
{
   uint8 buf[FILE_COPY_CHUNK];

   for (;;) {
      size_t actual = 0;
      FileIOResult rd = FileIO_ReadAll(&src, buf, sizeof buf, &actual);

      if (rd != FILEIO_SUCCESS && rd != FILEIO_EOF) {
         Msg_QueueFmt("@&!*@*@(msg.File.CopyFromFdToFd.read.failure)"
                      "Read error: %s.\n\n", FileIO_MsgError(rd));
         return FALSE;
      }

      FileIOResult wr = FileIO_WriteAll(&dst, buf, actual, NULL);
      if (wr != FILEIO_SUCCESS) {
         Msg_QueueFmt("@&!*@*@(msg.File.CopyFromFdToFd.write.failure)"
                      "Write error: %s.\n\n", FileIO_MsgError(wr));
         return FALSE;
      }

      if (rd == FILEIO_EOF) {
         return TRUE;
      }
   }
}


Bool
File_CopyFromFdToName(const char *dstName, Bool overwriteExisting,
                      FileIODescriptor src)
{
   FileIODescriptor dst;
   FileIOResult ret;

   FileIO_InitDescriptor(&dst);
   ret = FileIO_OpenFile(&dst, dstName, FILEIO_ACCESS_WRITE,
                         overwriteExisting ? FILEIO_ACTION_CREATE_EMPTY
                                           : FILEIO_ACTION_CREATE_NEW);
   if (ret != FILEIO_SUCCESS) {
      FileErrnoKeeper keep;

      Msg_QueueFmt("@&!*@*@(msg.File.CopyFromFdToName.create.failure)"
                   "Unable to create a new '%s' file: %s.\n\n", dstName,
                   FileIO_MsgError(ret));
      return FALSE;
   }

   Bool ok = File_CopyFromFdToFd(src, dst);

   ret = FileIO_CloseFile(&dst);
   if (ret != FILEIO_SUCCESS) {
      FileErrnoKeeper keep;

      Msg_QueueFmt("@&!*@*@(msg.File.CopyFromFdToName.close.failure)"
                   "Unable to close the '%s' file: %s.\n\n", dstName,
                   FileIO_MsgError(ret));
      ok = FALSE;
   }

   if (!ok) {
      FileErrnoKeeper keep;

      File_Remove(dstName);
   }
   return ok;
}


Bool
File_Copy(const char *srcName, const char *dstName, Bool overwriteExisting)
{
   FileIODescriptor src;
   FileIOResult ret;

   if (srcName == NULL || dstName == NULL) {
      errno = EFAULT;
      return FALSE;
   }

   FileIO_InitDescriptor(&src);
   ret = FileIO_OpenFile(&src, srcName, FILEIO_ACCESS_READ, FILEIO_ACTION_OPEN);
   if (ret != FILEIO_SUCCESS) {
      FileErrnoKeeper keep;

      Msg_QueueFmt("@&!*@*@(msg.File.Copy.open.failure)"
                   "Unable to open the '%s' file for read access: %s.\n\n",
                   srcName, FileIO_MsgError(ret));
      return FALSE;
   }

   /*
    * Overwriting a file with itself would empty it before the first byte
    * is read: refuse instead.
    */
   if (overwriteExisting && File_IsSameFile(srcName, dstName)) {
      Msg_QueueFmt("@&!*@*@(msg.File.CopyFromFdToName.create.failure)"
                   "Unable to create a new '%s' file: %s.\n\n", dstName,
                   FileIO_MsgError(FILEIO_EXISTS));
      FileIO_CloseFile(&src);
      errno = EEXIST;
      return FALSE;
   }

   Bool ok = File_CopyFromFdToName(dstName, overwriteExisting, src);

   int err = errno;
   ret = FileIO_CloseFile(&src);
   if (ret != FILEIO_SUCCESS) {
      err = errno;
      Msg_QueueFmt("@&!*@*@(msg.File.Copy.close.failure)"
                   "Unable to close the '%s' file: %s.\n\n", srcName,
                   FileIO_MsgError(ret));
      ok = FALSE;
   }
   errno = err;
   return ok;
}


static Bool
FileCopyTree(const std::string &srcName, const std::string &dstName,
             Bool overwriteExisting, Bool followSymlinks)
{
   char **names = NULL;
   int count = File_ReadDirectoryNames(srcName.c_str(), &names);

   if (count < 0) {
      FileErrnoKeeper keep;

      Msg_QueueFmt("@&!*@*@(msg.File.CopyTree.walk.failure)"
                   "Unable to access '%s' when copying files.\n\n",
                   srcName.c_str());
      return FALSE;
   }

   File_EnsureDirectory(dstName.c_str());

   Bool ok = TRUE;
   for (int i = 0; ok && i < count; i++) {
      std::string src = srcName + "/" + names[i];
      std::string dst = dstName + "/" + names[i];
      struct stat st;
      int ret = followSymlinks ? Posix_Stat(src.c_str(), &st)
                               : Posix_Lstat(src.c_str(), &st);

      if (ret != 0) {
         FileErrnoKeeper keep;

         Msg_QueueFmt("@&!*@*@(msg.File.CopyTree.stat.failure)"
                      "Unable to get information on '%s' when copying "
                      "files.\n\n", src.c_str());
         ok = FALSE;
      } else if (S_ISDIR(st.st_mode)) {
         ok = FileCopyTree(src, dst, overwriteExisting, followSymlinks);
      } else if (S_ISLNK(st.st_mode)) {
         char *target = Posix_ReadLink(src.c_str());

         if (target == NULL || Posix_Symlink(target, dst.c_str()) != 0) {
            FileErrnoKeeper keep;

            Msg_QueueFmt("@&!*@*@(msg.File.CopyTree.symlink.failure)"
                         "Unable to symlink '%s' to '%s': %s\n\n",
                         src.c_str(), dst.c_str(), Err_ErrnoToString(errno));
            ok = FALSE;
         }
         free(target);
      } else if (!File_Copy(src.c_str(), dst.c_str(), overwriteExisting)) {
         FileErrnoKeeper keep;

         Msg_QueueFmt("@&!*@*@(msg.File.CopyTree.copy.failure)"
                      "Unable to copy '%s' to '%s': %s\n\n", src.c_str(),
                      dst.c_str(), Err_ErrnoToString(errno));
         ok = FALSE;
      }
   }

   FileFreeNames(names, count);
   return ok;
}


Bool
File_CopyTree(const char *srcName, const char *dstName, Bool overwriteExisting,
              Bool followSymlinks)
{
   if (!File_IsDirectory(srcName)) {
      Msg_QueueFmt("@&!*@*@(msg.File.CopyTree.source.notDirectory)"
                   "Source path '%s' is not a directory.", srcName);
      return FALSE;
   }
   if (!File_IsDirectory(dstName)) {
      Msg_QueueFmt("@&!*@*@(msg.File.CopyTree.dest.notDirectory)"
                   "Destination path '%s' is not a directory.", dstName);
      return FALSE;
   }
   return FileCopyTree(srcName, dstName, overwriteExisting, followSymlinks);
}


/*
 * Moving and replacing
 */

int
FileRename(const char *oldName, const char *newName)
{
   return Posix_Rename(oldName, newName) == 0 ? 0 : errno;
}


/*
 * Renames, or copies and deletes the source. A copy whose source cannot be
 * removed is a failure: the caller must not believe the source is gone.
 */
Bool
File_Move(const char *oldName, const char *newName, Bool *asRename)
{
   if (asRename != NULL) {
      *asRename = FALSE;
   }

   if (FileRename(oldName, newName) == 0) {
      if (asRename != NULL) {
         *asRename = TRUE;
      }
      return TRUE;
   }

   if (!File_Copy(oldName, newName, TRUE)) {
      return FALSE;
   }
   if (File_RemoveNoFollow(oldName) != 0) {
      return FALSE;
   }
   errno = 0;
   return TRUE;
}


Bool
File_MoveTree(const char *srcName, const char *dstName, Bool overwriteExisting,
              Bool *asMove)
{
   struct stat st;

   if (asMove != NULL) {
      *asMove = FALSE;
   }

   if (!File_IsDirectory(srcName)) {
      Msg_QueueFmt("@&!*@*@(msg.File.MoveTree.source.notDirectory)"
                   "Source path '%s' is not a directory.", srcName);
      return FALSE;
   }

   if (FileRename(srcName, dstName) == 0) {
      if (asMove != NULL) {
         *asMove = TRUE;
      }
      return TRUE;
   }

   /* A destination made here is deleted again when the copy fails. */
   Bool created = FALSE;

   if (Posix_Stat(dstName, &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
         Msg_QueueFmt("@&!*@*@(msg.File.MoveTree.dest.notDirectory)"
                      "The destination path '%s' is not a directory.\n\n",
                      dstName);
         return FALSE;
      }
   } else {
      int err = errno;

      if (err != ENOENT) {
         Msg_QueueFmt("@&!*@*@(msg.File.MoveTree.statFailed)"
                      "%d:Failed to stat destination '%s'.\n\n", err, dstName);
         return FALSE;
      }
      if (!File_CreateDirectoryHierarchy(dstName, NULL)) {
         Msg_QueueFmt("@&!*@*@(msg.File.MoveTree.dst.couldntCreate)"
                      "Could not create '%s'.\n\n", dstName);
         return FALSE;
      }
      created = TRUE;

      int64 srcSize = File_GetSizeEx(srcName);
      int64 freeSpace = File_GetFreeSpace(dstName, TRUE);
      if (srcSize > freeSpace) {
         char *sizeText = Msg_FormatSizeInBytes((uint64)srcSize);

         Msg_QueueFmt("@&!*@*@(msg.File.MoveTree.dst.insufficientSpace)"
                      "There is not enough space in the file system to move "
                      "the directory tree. Free %s and try again.", sizeText);
         free(sizeText);
         return FALSE;
      }
   }

   if (!File_CopyTree(srcName, dstName, overwriteExisting, FALSE)) {
      FileErrnoKeeper keep;

      Msg_QueueFmt("@&!*@*@(msg.File.MoveTree.copyFailed)"
                   "Could not rename and failed to copy source directory "
                   "'%s'.\n\n", srcName);
      if (created) {
         File_DeleteDirectoryTree(dstName);
      }
      return FALSE;
   }

   if (!File_DeleteDirectoryTree(srcName)) {
      FileErrnoKeeper keep;

      Msg_QueueFmt("@&!*@*@(msg.File.MoveTree.cleanupFailed)"
                   "Forced to copy '%s' into '%s' but unable to remove "
                   "source directory.\n\n", srcName, dstName);
      return FALSE;
   }
   return TRUE;
}


Bool
File_Replace(const char *oldName, const char *newName)
{
   struct stat st;

   if (oldName == NULL || newName == NULL) {
      errno = EFAULT;
      return FALSE;
   }

   const char *paths[] = { newName, oldName };
   for (const char *path : paths) {
      char *local = Unicode_GetAllocBytes(path, STRING_ENCODING_DEFAULT);

      if (local == NULL) {
         Msg_QueueFmt("@&!*@*@(msg.filePosix.replaceConversionFailed)"
                      "Failed to convert file path \"%s\" to current "
                      "encoding\n", path);
         errno = ERANGE;
         return FALSE;
      }
      free(local);
   }

   if (Posix_Stat(oldName, &st) == 0 && Posix_Chmod(newName, st.st_mode) != 0) {
      int err = errno;

      Msg_QueueFmt("@&!*@*@(msg.filePosix.replaceChmodFailed)"
                   "Failed to duplicate file permissions from \"%s\" to "
                   "\"%s\": %s\n", oldName, newName, Err_ErrnoToString(err));
      errno = err;
      return FALSE;
   }

   if (Posix_Rename(newName, oldName) != 0) {
      int err = errno;

      Msg_QueueFmt("@&!*@*@(msg.filePosix.replaceRenameFailed)"
                   "Failed to rename \"%s\" to \"%s\": %s\n", newName, oldName,
                   Err_ErrnoToString(err));
      errno = err;
      return FALSE;
   }

   errno = 0;
   return TRUE;
}


/*
 * Rotating numbered copies
 */

static std::string
FileNumberedName(const std::string &stem, long long number,
                 const std::string &ext)
{
   return stem + "-" + std::to_string(number) + ext;
}


/*
 * The number of a directory entry named base-N+ext, or -1 when the name
 * does not have that form.
 */
static long long
FileRotationNumber(const std::string &name, const std::string &base,
                   const std::string &ext)
{
   size_t start = base.size() + 1;

   if (name.size() <= start + ext.size() ||
       name.compare(0, base.size(), base) != 0 || name[base.size()] != '-' ||
       name.compare(name.size() - ext.size(), ext.size(), ext) != 0) {
      return -1;
   }

   size_t end = name.size() - ext.size();
   long long number = 0;
   for (size_t i = start; i < end; i++) {
      if (name[i] < '0' || name[i] > '9' || number > 100000000000LL) {
         return -1;
      }
      number = number * 10 + (name[i] - '0');
   }
   return number;
}


/*
 * The numbers below limit of the copies stem-N+ext that exist, highest
 * first, or FALSE when the directory cannot be listed.
 */
static Bool
FileExistingCopies(const std::string &stem, const std::string &ext, long long limit,
                   std::vector<long long> *numbers)
{
   size_t slash = stem.rfind('/');
   std::string dir = slash == std::string::npos ? "."
                     : slash == 0               ? "/"
                                                : stem.substr(0, slash);
   std::string base = slash == std::string::npos ? stem : stem.substr(slash + 1);
   char **names = NULL;
   int count = File_ReadDirectoryNames(dir.c_str(), &names);

   if (count < 0) {
      return FALSE;
   }
   for (int i = 0; i < count; i++) {
      long long number = FileRotationNumber(names[i], base, ext);

      /* Only the spelling the rotation itself makes ("-01" is not copy 1). */
      if (number >= 0 && number < limit &&
          names[i] == FileNumberedName(base, number, ext)) {
         numbers->push_back(number);
      }
   }
   FileFreeNames(names, count);
   std::sort(numbers->rbegin(), numbers->rend());
   return TRUE;
}


static void
FileRotateRenameOne(const std::string &src, const std::string &dst,
                    char **newFileName)
{
   int err = FileRename(src.c_str(), dst.c_str());

   if (err == 0) {
      if (newFileName != NULL) {
         *newFileName = Util_StrdupOrPanic(dst.c_str());
      }
   } else if (err != ENOENT) {
      Log_Info("FILE: %s: failed to rename %s -> %s: %s\n",
               "FileRotateByRename", src.c_str(), dst.c_str(),
               Err_ErrnoToString(err));
   }
}


static void
FileRotateByRename(const char *pathName, const std::string &stem,
                   const std::string &ext, int n, char **newFileName)
{
   if (n < 0) {
      return;
   }
   if (n == 0) {
      File_UnlinkIfExists(pathName);
      return;
   }

   std::string oldest = FileNumberedName(stem, n - 1, ext);
   if (File_UnlinkIfExists(oldest.c_str()) != 0) {
      Log_Info("FILE: %s: failed to remove %s: %s\n", "FileRotateByRename",
               oldest.c_str(), Err_ErrnoToString(errno));
   }

   /*
    * Each copy that exists moves up one number, highest first. Only those
    * are renamed: trying every number below n would take one rename per
    * number, which for a large count is a hang.
    */
   std::vector<long long> copies;
   if (FileExistingCopies(stem, ext, n - 1, &copies)) {
      for (long long k : copies) {
         FileRotateRenameOne(FileNumberedName(stem, k, ext),
                             FileNumberedName(stem, k + 1, ext), NULL);
      }
   } else {
      for (int k = n - 1; k >= 1; k--) {
         FileRotateRenameOne(FileNumberedName(stem, k - 1, ext),
                             FileNumberedName(stem, k, ext), NULL);
      }
   }
   FileRotateRenameOne(pathName, FileNumberedName(stem, 0, ext), newFileName);
}


static void
FileRotateByRenumber(const char *pathName, const std::string &stem,
                     const std::string &ext, int n, char **newFileName)
{
   char *fullStem = File_FullPath(stem.c_str());

   if (fullStem == NULL) {
      Log_Info("FILE: %s: failed to get full path for '%s'.\n",
               "FileRotateByRenumber", stem.c_str());
      return;
   }

   std::string dir, base;
   FileSplitDirAndBaseStr(fullStem, &dir, &base);
   free(fullStem);
   if (base.empty()) {
      Log_Info("FILE: %s: failed to get base name for path '%s'.\n",
               "FileRotateByRenumber", stem.c_str());
      return;
   }
   if (dir.empty()) {
      dir = '/';
   }

   char **names = NULL;
   int count = File_ReadDirectoryNames(dir.c_str(), &names);
   if (count < 0) {
      Log_Info("FILE: %s: failed to read the directory '%s'.\n",
               "FileRotateByRenumber", dir.c_str());
      return;
   }

   std::vector<std::pair<long long, std::string>> numbers;
   for (int i = 0; i < count; i++) {
      long long number = FileRotationNumber(names[i], base, ext);

      if (number >= 0) {
         numbers.emplace_back(number, names[i]);
      }
   }
   FileFreeNames(names, count);
   std::sort(numbers.begin(), numbers.end());

   std::string dirStem = FileStripSlashesStr(dir) + "/" + base;
   long long next = numbers.empty() ? 1 : numbers.back().first + 1;
   std::string newName = FileNumberedName(dirStem, next, ext);
   int err = FileRename(pathName, newName.c_str());

   if (err == 0) {
      if (newFileName != NULL) {
         *newFileName = Util_StrdupOrPanic(newName.c_str());
      }
   } else if (err != ENOENT) {
      Log_Info("FILE: %s: failed to rename %s -> %s failed: %s\n",
               "FileRotateByRenumber", pathName, newName.c_str(),
               Err_ErrnoToString(err));
   }

   if ((long long)numbers.size() >= n) {
      size_t toDelete = std::min(numbers.size(),
                                 (size_t)((long long)numbers.size() - n + 1));

      for (size_t i = 0; i < toDelete; i++) {
         std::string old = FileStripSlashesStr(dir) + "/" + numbers[i].second;

         if (File_UnlinkIfExists(old.c_str()) != 0) {
            Log_Info("FILE: %s: failed to remove %s: %s\n",
                     "FileRotateByRenumber", old.c_str(),
                     Err_ErrnoToString(errno));
         }
      }
   }
}


void
File_RotateNumbered(const char *pathName, int n, Bool renumber,
                    char **newFileName)
{
   if (newFileName != NULL) {
      *newFileName = NULL;
   }

   std::string path = pathName;
   size_t slash = path.rfind('/');
   size_t dot = path.rfind('.');
   if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
      dot = path.size();
   }
   std::string stem = path.substr(0, dot);
   std::string ext = path.substr(dot);

   if (renumber) {
      FileRotateByRenumber(pathName, stem, ext, n, newFileName);
   } else {
      FileRotateByRename(pathName, stem, ext, n, newFileName);
   }
}
