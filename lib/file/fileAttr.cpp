/*
 * fileAttr.cpp --
 *
 *    Attributes of files, questions about file systems, and directory
 *    listings.
 */

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <mntent.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "vm_basic_types.h"
#include "err.h"
#include "file.h"
#include "fileIO.h"
#include "hostinfo.h"
#include "log.h"
#include "posix.h"
#include "str.h"
#include "timeutil.h"
#include "unicode.h"
#include "util.h"
#include "fileInt.h"

/* File-system magic numbers. */
#define FILE_FS_SMB   0x517BU
#define FILE_FS_NFS   0x6969U
#define FILE_FS_CIFS  0xFF534D42U

#define FILE_SIZE_ALWAYS_SUPPORTED  0x80000000ULL      /* 2 GiB */
#define FILE_SIZE_NEVER_SUPPORTED   0x400000000000ULL  /* 64 TiB */

#define FILE_MTAB              "/etc/mtab"
#define FILE_MTAB_CHUNK        16384
#define FILE_MAX_BIND_PASSES   10

/* Three U+FFFD characters stand for a name the local encoding cannot hold. */
#define FILE_UNCONVERTIBLE_NAME "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"


struct WalkDirContextImpl {
   std::string dirName;
   DIR *stream = NULL;
   std::unordered_set<std::string> seen;
};


/*
 * Attributes
 */

static FileType
FileTypeFromMode(mode_t mode)
{
   switch (mode & S_IFMT) {
   case S_IFREG: return FILE_TYPE_REGULAR;
   case S_IFDIR: return FILE_TYPE_DIRECTORY;
   case S_IFBLK: return FILE_TYPE_BLOCK_DEVICE;
   case S_IFCHR: return FILE_TYPE_CHAR_DEVICE;
   case S_IFLNK: return FILE_TYPE_SYMLINK;
   default:      return FILE_TYPE_OTHER;
   }
}


int
FileAttributes(const char *pathName, FileData *fileData)
{
   struct stat st;

   if (Posix_Stat(pathName, &st) != 0) {
      return errno;
   }
   if (fileData != NULL) {
      fileData->accessTime = st.st_atime;
      fileData->changeTime = st.st_ctime;
      fileData->modificationTime = st.st_mtime;
      fileData->size = st.st_size;
      fileData->type = FileTypeFromMode(st.st_mode);
      fileData->mode = st.st_mode;
      fileData->owner = st.st_uid;
      fileData->group = st.st_gid;
   }
   return 0;
}


Bool
File_Exists(const char *pathName)
{
   return Posix_Access(pathName, F_OK) == 0;
}


static Bool
FileIsType(const char *pathName, FileType type)
{
   FileData data;

   return FileAttributes(pathName, &data) == 0 && data.type == type;
}


Bool
File_IsDirectory(const char *pathName)
{
   return FileIsType(pathName, FILE_TYPE_DIRECTORY);
}


Bool
File_IsFile(const char *pathName)
{
   return FileIsType(pathName, FILE_TYPE_REGULAR);
}


Bool
File_IsCharDevice(const char *pathName)
{
   return FileIsType(pathName, FILE_TYPE_CHAR_DEVICE);
}


Bool
File_IsSymLink(const char *pathName)
{
   struct stat st;

   return Posix_Lstat(pathName, &st) == 0 && S_ISLNK(st.st_mode);
}


Bool
File_GetFilePermissions(const char *pathName, int *mode)
{
   FileData data;

   if (FileAttributes(pathName, &data) != 0) {
      return FALSE;
   }
   *mode = (int)data.mode;
   return TRUE;
}


Bool
File_IsEmptyDirectory(const char *pathName)
{
   return File_IsDirectory(pathName) &&
          File_ReadDirectoryNames(pathName, NULL) == 0;
}


Bool
File_HasOnlySfFiles(const char *pathName)
{
   char **names = NULL;
   int count = File_ReadDirectoryNames(pathName, &names);
   Bool only = count >= 0;

   for (int i = 0; i < count; i++) {
      size_t len = strlen(names[i]);

      if (len < 3 || strcmp(names[i] + len - 3, ".sf") != 0) {
         only = FALSE;
      }
      free(names[i]);
   }
   free(names);
   return only;
}


int64
File_GetSize(const char *pathName)
{
   FileIODescriptor fd;

   FileIO_InitDescriptor(&fd);
   if (FileIO_OpenFile(&fd, pathName, FILEIO_ACCESS_READ,
                       FILEIO_ACTION_OPEN) != FILEIO_SUCCESS) {
      return -1;
   }

   int64 size = FileIO_QuerySize(&fd);
   FileErrnoKeeper keep;
   FileIO_CloseFile(&fd);
   return size;
}


int64
File_GetSizeByPath(const char *pathName)
{
   FileData data;

   return FileAttributes(pathName, &data) == 0 ? data.size : -1;
}


/*
 * Sums the sizes below a directory. Symbolic links to directories are not
 * descended into: a link back up the tree would never end the walk.
 */
static int64
FileGetTreeSize(const std::string &pathName, Bool isTop)
{
   if (!File_IsDirectory(pathName.c_str())) {
      return File_GetSize(pathName.c_str());
   }
   if (!isTop && File_IsSymLink(pathName.c_str())) {
      return 0;
   }

   char **names = NULL;
   int count = File_ReadDirectoryNames(pathName.c_str(), &names);
   if (count < 0) {
      return -1;
   }

   int64 total = 0;
   for (int i = 0; i < count; i++) {
      int64 size = FileGetTreeSize(pathName + "/" + names[i], FALSE);

      if (size > 0) {
         total += size;
      }
      free(names[i]);
   }
   free(names);
   return total;
}


int64
File_GetSizeEx(const char *pathName)
{
   if (pathName == NULL) {
      return -1;
   }
   return FileGetTreeSize(pathName, TRUE);
}


int64
File_GetModTime(const char *pathName)
{
   FileData data;

   return FileAttributes(pathName, &data) == 0 ? data.modificationTime : -1;
}


char *
File_GetModTimeString(const char *pathName)
{
   int64 modTime = File_GetModTime(pathName);

   return modTime == -1 ? NULL : TimeUtil_CtimeString((time_t)modTime);
}


Bool
File_GetTimes(const char *pathName, int64 *createTime, int64 *accessTime,
              int64 *writeTime, int64 *attrChangeTime)
{
   struct stat st;

   *createTime = -1;
   *accessTime = -1;
   *writeTime = -1;
   *attrChangeTime = -1;

   if (Posix_Lstat(pathName, &st) != 0) {
      int err = errno;

      Log_Info("FILE: %s: error stating file \"%s\": %s\n", __FUNCTION__,
               pathName, Err_ErrnoToString(err));
      errno = err;
      return FALSE;
   }

   *accessTime = (int64)TimeUtil_TimespecToFileTime(st.st_atim.tv_sec,
                                                    st.st_atim.tv_nsec);
   *writeTime = (int64)TimeUtil_TimespecToFileTime(st.st_mtim.tv_sec,
                                                   st.st_mtim.tv_nsec);
   *attrChangeTime = (int64)TimeUtil_TimespecToFileTime(st.st_ctim.tv_sec,
                                                        st.st_ctim.tv_nsec);
   return TRUE;
}


Bool
File_SetTimes(const char *pathName, int64 createTime, int64 accessTime,
              int64 writeTime, int64 attrChangeTime)
{
   struct stat st;
   struct timeval times[2];

   (void)createTime;
   (void)attrChangeTime;

   if (pathName == NULL) {
      return FALSE;
   }

   char *local = Unicode_GetAllocBytes(pathName, STRING_ENCODING_DEFAULT);
   if (local == NULL) {
      Log_Info("FILE: %s: failed to convert \"%s\" to current encoding\n",
               __FUNCTION__, pathName);
      errno = ERANGE;
      return FALSE;
   }
   free(local);

   if (Posix_Lstat(pathName, &st) != 0) {
      int err = errno;

      Log_Info("FILE: %s: error stating file \"%s\": %s\n", __FUNCTION__,
               pathName, Err_ErrnoToString(err));
      errno = err;
      return FALSE;
   }

   times[0].tv_sec = st.st_atime;
   times[0].tv_usec = 0;
   times[1].tv_sec = st.st_mtime;
   times[1].tv_usec = 0;

   int64 newTimes[2] = { accessTime, writeTime };
   for (int i = 0; i < 2; i++) {
      struct timespec ts;

      if (newTimes[i] > 0) {
         TimeUtil_FileTimeToTimespec(&ts, (uint64)newTimes[i]);
         times[i].tv_sec = ts.tv_sec;
         times[i].tv_usec = ts.tv_nsec / 1000;
      }
   }

   if (Posix_Utimes(pathName, times) != 0) {
      int err = errno;

      Log_Info("FILE: %s: utimes error on file \"%s\": %s\n", __FUNCTION__,
               pathName, Err_ErrnoToString(err));
      errno = err;
      return FALSE;
   }
   return TRUE;
}


Bool
File_SetFilePermissions(const char *pathName, int mode)
{
   if (Posix_Chmod(pathName, (mode_t)mode) != 0) {
      int err = errno;

      Log_Info("FILE: %s: failed to change permissions on file \"%s\": %s\n",
               __FUNCTION__, pathName, Err_ErrnoToString(err));
      errno = err;
      return FALSE;
   }
   return TRUE;
}


Bool
File_AddExecutePermissions(const char *pathName)
{
   FileData data;

   if (FileAttributes(pathName, &data) != 0) {
      return FALSE;
   }

   uint32 mode = data.mode | S_IRUSR | S_IWUSR | S_IXUSR;
   if (data.mode & S_IRGRP) {
      mode |= S_IXGRP;
   }
   if (data.mode & S_IROTH) {
      mode |= S_IXOTH;
   }
   if (mode == data.mode) {
      return TRUE;
   }
   return Posix_Chmod(pathName, mode) == 0;
}


/*
 * File systems
 */

Bool
File_OnHypervisorKernel(void)
{
   return HostType_IsHypervisorKernel();
}


Bool
File_IsRemote(const char *pathName)
{
   struct statfs sfs;

   if (HostType_IsHypervisorKernel()) {
      return FALSE;
   }
   if (Posix_Statfs(pathName, &sfs) != 0) {
      int err = errno;

      Log_Info("FILE: %s: statfs(%s) failed: %s\n", __FUNCTION__, pathName,
               Err_ErrnoToString(err));
      errno = err;
      return TRUE;
   }

   uint32 magic = (uint32)sfs.f_type;
   return magic == FILE_FS_SMB || magic == FILE_FS_NFS || magic == FILE_FS_CIFS;
}


/*
 * statfs of the full form of pathName; a path that does not exist is
 * replaced by its parent, up to the root, unless doNotAscend.
 */
static Bool
FileStatfsAscending(const char *pathName, Bool doNotAscend,
                    struct statfs *sfs, char **fullPath)
{
   *fullPath = File_FullPath(pathName);
   if (*fullPath == NULL) {
      return FALSE;
   }

   for (;;) {
      if (Posix_Statfs(*fullPath, sfs) == 0) {
         return TRUE;
      }
      if (errno != ENOENT || doNotAscend) {
         return FALSE;
      }

      int err = errno;
      if (File_GetParent(fullPath)) {
         errno = err;
         return FALSE;
      }
   }
}


/*
 * The bytes available to unprivileged users, or the total bytes, of the
 * file system that holds pathName.
 */
static int64
FileGetFsBytes(const char *pathName, Bool doNotAscend, Bool capacity)
{
   struct statfs sfs;
   char *fullPath;
   int64 ret = -1;

   if (FileStatfsAscending(pathName, doNotAscend, &sfs, &fullPath)) {
      ret = (int64)(capacity ? sfs.f_blocks : sfs.f_bavail) *
            (int64)sfs.f_bsize;
   } else {
      FileErrnoKeeper keep;

      if (capacity) {
         Log_Warning("FILE: %s: Couldn't statfs\n", "File_GetCapacity");
      } else {
         Log_Warning("%s: Couldn't statfs %s\n", "File_GetFreeSpace",
                     fullPath == NULL ? pathName : fullPath);
      }
   }
   FileErrnoKeeper keep;
   free(fullPath);
   return ret;
}


int64
File_GetFreeSpace(const char *pathName, Bool doNotAscend)
{
   return FileGetFsBytes(pathName, doNotAscend, FALSE);
}


int64
File_GetCapacity(const char *pathName)
{
   return FileGetFsBytes(pathName, FALSE, TRUE);
}


/*
 * Finds the mount-table entry whose mount directory is path. Answers FALSE
 * when the table cannot be read or has no such entry.
 */
static Bool
FileFindMountEntry(const std::string &path, std::string *source,
                   std::string *mountDir, Bool *isBind)
{
   size_t size = FILE_MTAB_CHUNK;

   for (;;) {
      FILE *fp = Posix_Setmntent(FILE_MTAB, "r");
      if (fp == NULL) {
         return FALSE;
      }

      std::vector<char> buf(size);
      struct mntent entry;
      Bool found = FALSE;
      Bool tooSmall = FALSE;

      for (;;) {
         errno = 0;
         if (Posix_Getmntent_r(fp, &entry, buf.data(), (int)size) == NULL) {
            tooSmall = errno == ERANGE;
            break;
         }

         /* An entry that reaches the end of the buffer may have been cut. */
         size_t used = (size_t)(entry.mnt_opts - buf.data()) +
                       strlen(entry.mnt_opts);

         if (used + 2 >= size) {
            tooSmall = TRUE;
            break;
         }
         if (path == entry.mnt_dir) {
            *source = entry.mnt_fsname;
            *mountDir = entry.mnt_dir;
            *isBind = strstr(entry.mnt_opts, "bind") != NULL;
            found = TRUE;
            break;
         }
      }
      endmntent(fp);

      if (!tooSmall) {
         return found;
      }
      size += FILE_MTAB_CHUNK;
   }
}


char *
FilePosixGetBlockDevice(const char *pathName)
{
   if (pathName == NULL) {
      return NULL;
   }

   std::string start = FileNearestExistingAncestor(pathName);
   char *resolved = Posix_RealPath(start.c_str());
   if (resolved == NULL) {
      return NULL;
   }
   std::string current = resolved;
   free(resolved);

   for (int pass = 0; pass < FILE_MAX_BIND_PASSES; pass++) {
      std::string passPath = current;
      std::string source, mountDir;
      Bool isBind = FALSE;

      while (!FileFindMountEntry(current, &source, &mountDir, &isBind)) {
         if (current == "/" || current.empty()) {
            return NULL;
         }
         char *parent = Util_StrdupOrPanic(current.c_str());
         File_GetParent(&parent);
         current = parent;
         free(parent);
      }

      if (!isBind) {
         return Util_StrdupOrPanic(source.c_str());
      }

      std::string rest = mountDir == "/" ? passPath
                                         : passPath.substr(mountDir.size());
      if (source == "/") {
         source = "";
      }
      current = rest.empty() ? source : source + rest;
   }

   Log_Warning("FILE: %s: The --[r]bind mount count exceeds %u. Giving up.\n",
               __FUNCTION__, FILE_MAX_BIND_PASSES);
   return NULL;
}


Bool
File_IsSameFile(const char *path1, const char *path2)
{
   struct stat st1, st2;
   struct statfs sfs1, sfs2;

   if (strcmp(path1, path2) == 0) {
      return TRUE;
   }
   if (Posix_Stat(path1, &st1) != 0 || Posix_Stat(path2, &st2) != 0) {
      return FALSE;
   }
   if (st1.st_dev != st2.st_dev || st1.st_ino != st2.st_ino) {
      return FALSE;
   }
   if (HostType_IsHypervisorKernel()) {
      return TRUE;
   }
   if (Posix_Statfs(path1, &sfs1) != 0 || Posix_Statfs(path2, &sfs2) != 0) {
      return FALSE;
   }
   if ((uint32)sfs1.f_type != FILE_FS_NFS && (uint32)sfs2.f_type != FILE_FS_NFS) {
      return TRUE;
   }
   return st1.st_mode == st2.st_mode && st1.st_nlink == st2.st_nlink &&
          st1.st_uid == st2.st_uid && st1.st_gid == st2.st_gid &&
          st1.st_rdev == st2.st_rdev && st1.st_size == st2.st_size &&
          st1.st_blksize == st2.st_blksize && st1.st_blocks == st2.st_blocks;
}


/*
 * Seeks on an open descriptor: either to *size (to test it) or bit by bit
 * to the largest reachable offset (to find the maximum).
 */
static Bool
FileProbeMaxOrSupports(FileIODescriptor *fd, Bool getMax, uint64 *size)
{
   if (!getMax) {
      return FileIO_CanSeekTo(fd, *size);
   }

   uint64 value = 0;
   for (int bit = 62; bit >= 0; bit--) {
      uint64 next = value | (1ULL << bit);

      if (FileIO_CanSeekTo(fd, next)) {
         value = next;
      }
   }
   *size = value;
   return TRUE;
}


static Bool
FilePosixCreateTestGetMaxOrSupportsFileSize(const char *fullPath, Bool getMax,
                                            uint64 *size)
{
   std::string dir;

   if (File_IsDirectory(fullPath)) {
      dir = fullPath;
   } else {
      std::string base;
      FileSplitDirAndBaseStr(fullPath, &dir, &base);
   }

   std::string tag = dir + "/.vmBigFileTest";
   char *tempPath = NULL;
   int posixFd = File_MakeTemp(tag.c_str(), &tempPath);
   if (posixFd == -1) {
      Log_Info("FILE: %s: Failed to create temporary file in dir: %s\n",
               __FUNCTION__, dir.c_str());
      return FALSE;
   }

   FileIODescriptor fd = FileIO_DescriptorFromFd(posixFd, O_RDWR);
   Bool ret = FileProbeMaxOrSupports(&fd, getMax, size);

   FileErrnoKeeper keep;
   FileIO_CloseFile(&fd);
   File_Remove(tempPath);
   free(tempPath);
   return ret;
}


static Bool
FileGetMaxOrSupportsFileSize(const char *pathName, Bool getMax, uint64 *size)
{
   char *fullPath = File_FullPath(pathName);

   if (fullPath == NULL) {
      Log_Info("FILE: %s: Error acquiring full path for path: %s.\n",
               __FUNCTION__, pathName);
      return FALSE;
   }
   if (HostType_IsHypervisorKernel()) {
      Log_Info("FILE: %s: did not execute properly\n", __FUNCTION__);
      free(fullPath);
      return FALSE;
   }

   Bool ret;
   FileIODescriptor fd;
   FileIO_InitDescriptor(&fd);

   if (File_IsFile(fullPath) &&
       FileIO_OpenFile(&fd, fullPath, FILEIO_ACCESS_READ,
                       FILEIO_ACTION_OPEN) == FILEIO_SUCCESS) {
      ret = FileProbeMaxOrSupports(&fd, getMax, size);
      FileIO_CloseFile(&fd);
   } else {
      ret = FilePosixCreateTestGetMaxOrSupportsFileSize(fullPath, getMax, size);
   }

   free(fullPath);
   return ret;
}


Bool
File_GetMaxFileSize(const char *pathName, uint64 *maxFileSize)
{
   if (maxFileSize == NULL) {
      Log_Info("FILE: %s: maxFileSize passed as NULL.\n", __FUNCTION__);
      return FALSE;
   }
   if (!FileGetMaxOrSupportsFileSize(pathName, TRUE, maxFileSize)) {
      return FALSE;
   }
   if (*maxFileSize > FILE_SIZE_NEVER_SUPPORTED) {
      *maxFileSize = FILE_SIZE_NEVER_SUPPORTED;
   }
   return TRUE;
}


Bool
File_SupportsFileSize(const char *pathName, uint64 fileSize)
{
   if (fileSize < FILE_SIZE_ALWAYS_SUPPORTED) {
      return TRUE;
   }
   if (fileSize > FILE_SIZE_NEVER_SUPPORTED) {
      return FALSE;
   }
   return FileGetMaxOrSupportsFileSize(pathName, FALSE, &fileSize);
}


Bool
File_SupportsLargeFiles(const char *pathName)
{
   return File_SupportsFileSize(pathName, 0x100000000ULL);
}


/*
 * Directories
 */

WalkDirContext
File_WalkDirectoryStart(const char *dirName)
{
   DIR *stream = Posix_OpenDir(dirName);

   if (stream == NULL) {
      return NULL;
   }

   WalkDirContext context = new WalkDirContextImpl;
   context->dirName = dirName;
   context->stream = stream;
   context->seen.reserve(256);
   return context;
}


Bool
File_WalkDirectoryNext(WalkDirContext context, char **fileName)
{
   for (;;) {
      errno = 0;
      struct dirent *entry = readdir(context->stream);

      if (entry == NULL) {
         return FALSE;
      }
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
         continue;
      }

      std::string name;
      if (Unicode_IsBufferValid(entry->d_name, -1, STRING_ENCODING_DEFAULT)) {
         char *utf8 = Unicode_AllocWithLength(entry->d_name, -1,
                                              STRING_ENCODING_DEFAULT);
         name = utf8;
         free(utf8);
      } else {
         char *escaped = Unicode_EscapeBuffer(entry->d_name, -1,
                                              STRING_ENCODING_DEFAULT);

         Log_Warning("%s: file '%s' in directory '%s' cannot be converted to "
                     "UTF8\n", __FUNCTION__, escaped, context->dirName.c_str());
         free(escaped);
         name = FILE_UNCONVERTIBLE_NAME;
      }

      if (!context->seen.insert(name).second) {
         continue;
      }
      if (fileName != NULL) {
         *fileName = Util_StrdupOrPanic(name.c_str());
      }
      errno = 0;
      return TRUE;
   }
}


void
File_WalkDirectoryEnd(WalkDirContext context)
{
   if (context != NULL) {
      FileErrnoKeeper keep;

      closedir(context->stream);
      delete context;
   }
}


int
File_ReadDirectoryNames(const char *dirName, char ***names)
{
   int savedErrno = errno;
   WalkDirContext context = File_WalkDirectoryStart(dirName);

   if (names != NULL) {
      *names = NULL;
   }
   if (context == NULL) {
      return -1;
   }

   std::vector<char *> list;
   char *name;
   while (File_WalkDirectoryNext(context, names == NULL ? NULL : &name)) {
      list.push_back(names == NULL ? NULL : name);
   }

   int err = errno;
   File_WalkDirectoryEnd(context);

   if (err != 0) {
      for (char *n : list) {
         free(n);
      }
      errno = err;
      return -1;
   }

   if (names != NULL && !list.empty()) {
      *names = (char **)Util_MallocOrPanic(list.size() * sizeof(char *));
      memcpy(*names, list.data(), list.size() * sizeof(char *));
   }
   errno = savedErrno;
   return (int)list.size();
}


static Bool
FileIsGroupsMember(gid_t gid)
{
   gid_t *groups = NULL;
   int count = 0;

   for (;;) {
      int got = getgroups(count, groups);

      if (got == -1) {
         Log_Warning("FILE: %s: Couldn't getgroups\n", __FUNCTION__);
         free(groups);
         return FALSE;
      }
      if (got == count) {
         break;
      }

      gid_t *grown = (gid_t *)realloc(groups, (size_t)got * sizeof *groups);
      if (grown == NULL && got > 0) {
         Log_Warning("FILE: %s: Couldn't realloc\n", __FUNCTION__);
         free(groups);
         return FALSE;
      }
      groups = grown;
      count = got;
   }

   Bool member = FALSE;
   for (int i = 0; i < count; i++) {
      if (groups[i] == gid) {
         member = TRUE;
         break;
      }
   }
   free(groups);
   return member;
}


Bool
FileIsWritableDir(const char *dirName)
{
   FileData data;

   if (FileAttributes(dirName, &data) != 0 ||
       data.type != FILE_TYPE_DIRECTORY) {
      return FALSE;
   }

   uid_t euid = geteuid();
   if (euid == 0) {
      return TRUE;
   }
   if (data.owner == euid) {
      return (data.mode & (S_IWUSR | S_IXUSR)) == (S_IWUSR | S_IXUSR);
   }
   if (FileIsGroupsMember(data.group)) {
      return (data.mode & (S_IWGRP | S_IXGRP)) == (S_IWGRP | S_IXGRP);
   }
   return (data.mode & (S_IWOTH | S_IXOTH)) == (S_IWOTH | S_IXOTH);
}


char *
File_ExpandWritableDir(const char *dirName)
{
   char *expanded = Util_ExpandString(dirName);

   if (expanded == NULL) {
      return NULL;
   }
   if (!FileIsWritableDir(expanded)) {
      FileErrnoKeeper keep;
      free(expanded);
      return NULL;
   }

   /* One trailing "/" goes, but "/" itself stays the root. */
   size_t len = strlen(expanded);
   if (len > 1 && expanded[len - 1] == '/') {
      expanded[len - 1] = '\0';
   }
   return expanded;
}


char *
File_ResolvePath(const char *pathName, Bool useRealPath)
{
   if (pathName == NULL) {
      return NULL;
   }
   if (useRealPath) {
      return Posix_RealPath(pathName);
   }
   if (File_IsSymLink(pathName)) {
      return Posix_ReadLink(pathName);
   }
   if (Posix_Access(pathName, F_OK) == 0) {
      return Util_StrdupOrPanic(pathName);
   }
   return NULL;
}
