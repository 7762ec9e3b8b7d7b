/*
 * posix.cpp --
 *
 *    The POSIX wrappers for files, directories, commands, output and the
 *    environment. Each converts its string arguments to the local encoding
 *    (PosixLocalArg), makes the call and keeps the call's errno.
 */

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <mntent.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/mount.h>

#include <atomic>

#include "posix.h"
#include "posixInt.h"
#include "str.h"
#include "unicode.h"
#include "util.h"
#include "vm_assert.h"

/*
 *-----------------------------------------------------------------------------
 * Conversions between UTF-8 and the local encoding
 *-----------------------------------------------------------------------------
 */

char *
PosixToLocal(const char *utf8)
{
   return Unicode_GetAllocBytes(utf8, STRING_ENCODING_DEFAULT);
}


char *
PosixFromLocal(const char *local, ssize_t length)
{
   return Unicode_AllocWithLength(local, length, STRING_ENCODING_DEFAULT);
}


char **
PosixListToLocal(char *const *list)
{
   if (list == nullptr) {
      return nullptr;
   }
   return Unicode_GetAllocList(list, -1, STRING_ENCODING_DEFAULT);
}


void
PosixFreeList(char **list)
{
   int saved = errno;
   if (list != nullptr) {
      for (char **p = list; *p != nullptr; p++) {
         free(*p);
      }
      free(list);
   }
   errno = saved;
}


/*
 *-----------------------------------------------------------------------------
 * Files and directories
 *-----------------------------------------------------------------------------
 */

/*
 * Most wrappers take one path and answer an int: this makes them alike.
 * The system library declares these paths never NULL, so a NULL path gets
 * the kernel's own answer to one, EFAULT, without the call.
 */
#define POSIX_PATH_CALL(pathName, call)      \
   do {                                      \
      if ((pathName) == nullptr) {           \
         errno = EFAULT;                     \
         return -1;                          \
      }                                      \
      PosixLocalArg path_(pathName);         \
      if (!path_.Ok()) {                     \
         return -1;                          \
      }                                      \
      char *const path = path_.Get();        \
      return call;                           \
   } while (0)


int
Posix_Open(const char *pathName, int flags, ...)
{
   mode_t mode = 0;
   if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
      va_list args;
      va_start(args, flags);
      mode = (mode_t)va_arg(args, int);
      va_end(args);
   }

   POSIX_PATH_CALL(pathName, open(path, flags, mode));
}


int
Posix_Creat(const char *pathName, mode_t mode)
{
   return Posix_Open(pathName, O_WRONLY | O_CREAT | O_TRUNC, mode);
}


FILE *
Posix_Fopen(const char *pathName, const char *mode)
{
   PosixLocalArg path(pathName);
   if (!path.Ok()) {
      return nullptr;
   }
   return fopen(path, mode);
}


FILE *
Posix_Freopen(const char *pathName, const char *mode, FILE *stream)
{
   PosixLocalArg path(pathName);
   if (!path.Ok()) {
      return nullptr;
   }
   return freopen(path, mode, stream);
}


int
Posix_Stat(const char *pathName, struct stat *statBuf)
{
   POSIX_PATH_CALL(pathName, stat(path, statBuf));
}


int
Posix_Lstat(const char *pathName, struct stat *statBuf)
{
   POSIX_PATH_CALL(pathName, lstat(path, statBuf));
}


int
Posix_Statfs(const char *pathName, struct statfs *statfsBuf)
{
   POSIX_PATH_CALL(pathName, statfs(path, statfsBuf));
}


int
Posix_Chmod(const char *pathName, mode_t mode)
{
   POSIX_PATH_CALL(pathName, chmod(path, mode));
}


int
Posix_Chown(const char *pathName, uid_t owner, gid_t group)
{
   POSIX_PATH_CALL(pathName, chown(path, owner, group));
}


int
Posix_Lchown(const char *pathName, uid_t owner, gid_t group)
{
   POSIX_PATH_CALL(pathName, lchown(path, owner, group));
}


int
Posix_Unlink(const char *pathName)
{
   POSIX_PATH_CALL(pathName, unlink(path));
}


int
Posix_Rmdir(const char *pathName)
{
   POSIX_PATH_CALL(pathName, rmdir(path));
}


int
Posix_Mkdir(const char *pathName, mode_t mode)
{
   POSIX_PATH_CALL(pathName, mkdir(path, mode));
}


int
Posix_Chdir(const char *pathName)
{
   POSIX_PATH_CALL(pathName, chdir(path));
}


int
Posix_Mkfifo(const char *pathName, mode_t mode)
{
   POSIX_PATH_CALL(pathName, mkfifo(path, mode));
}


int
Posix_Mknod(const char *pathName, mode_t mode, dev_t dev)
{
   POSIX_PATH_CALL(pathName, mknod(path, mode, dev));
}


int
Posix_Truncate(const char *pathName, off_t length)
{
   POSIX_PATH_CALL(pathName, truncate(path, length));
}


int
Posix_Utime(const char *pathName, const struct utimbuf *times)
{
   POSIX_PATH_CALL(pathName, utime(path, times));
}


int
Posix_Utimes(const char *pathName, const struct timeval *times)
{
   POSIX_PATH_CALL(pathName, utimes(path, times));
}


int
Posix_Access(const char *pathName, int mode)
{
   POSIX_PATH_CALL(pathName, access(path, mode));
}


int
Posix_EuidAccess(const char *pathName, int mode)
{
   POSIX_PATH_CALL(pathName, euidaccess(path, mode));
}


long
Posix_Pathconf(const char *pathName, int name)
{
   POSIX_PATH_CALL(pathName, pathconf(path, name));
}


int
Posix_Umount(const char *target)
{
   POSIX_PATH_CALL(target, umount(path));
}


int
Posix_Unsetenv(const char *name)
{
   /* The system library refuses a missing name with EINVAL. */
   if (name == nullptr) {
      errno = EINVAL;
      return -1;
   }
   POSIX_PATH_CALL(name, unsetenv(path));
}


int
Posix_System(const char *command)
{
   /* system(NULL) asks whether a shell is available. */
   PosixLocalArg cmd(command);
   if (!cmd.Ok()) {
      return -1;
   }
   return system(cmd);
}


/* The same for the wrappers of two string arguments. */
#define POSIX_PATH2_CALL(pathName1, pathName2, call) \
   do {                                              \
      if ((pathName1) == nullptr || (pathName2) == nullptr) { \
         errno = EFAULT;                             \
         return -1;                                  \
      }                                              \
      PosixLocalArg path1_(pathName1);               \
      if (!path1_.Ok()) {                            \
         return -1;                                  \
      }                                              \
      PosixLocalArg path2_(pathName2);               \
      if (!path2_.Ok()) {                            \
         return -1;                                  \
      }                                              \
      char *const path1 = path1_.Get();              \
      char *const path2 = path2_.Get();              \
      return call;                                   \
   } while (0)


int
Posix_Rename(const char *fromPathName, const char *toPathName)
{
   POSIX_PATH2_CALL(fromPathName, toPathName, rename(path1, path2));
}


int
Posix_Link(const char *oldPath, const char *newPath)
{
   POSIX_PATH2_CALL(oldPath, newPath, link(path1, path2));
}


int
Posix_Symlink(const char *target, const char *linkPath)
{
   POSIX_PATH2_CALL(target, linkPath, symlink(path1, path2));
}


int
Posix_Setenv(const char *name, const char *value, int overWrite)
{
   /* The system library refuses a missing name with EINVAL. */
   if (name == nullptr) {
      errno = EINVAL;
      return -1;
   }
   POSIX_PATH2_CALL(name, value, setenv(path1, path2, overWrite));
}


int
Posix_Mount(const char *source, const char *target,
            const char *filesystemType, unsigned long mountFlags,
            const void *data)
{
   /* Some file systems take no source: NULL passes through. */
   PosixLocalArg src(source);
   if (!src.Ok()) {
      return -1;
   }
   PosixLocalArg dst(target);
   if (!dst.Ok()) {
      return -1;
   }
   return mount(src, dst, filesystemType, mountFlags, data);
}


DIR *
Posix_OpenDir(const char *pathName)
{
   PosixLocalArg path(pathName);
   if (!path.Ok()) {
      return nullptr;
   }
   return opendir(path);
}


void *
Posix_Dlopen(const char *pathName, int flags)
{
   PosixLocalArg path(pathName);
   if (!path.Ok()) {
      return nullptr;
   }
   return dlopen(path, flags);
}


FILE *
Posix_Setmntent(const char *pathName, const char *mode)
{
   PosixLocalArg path(pathName);
   if (!path.Ok()) {
      return nullptr;
   }
   return setmntent(path, mode);
}


char *
Posix_RealPath(const char *pathName)
{
   PosixLocalArg path(pathName);
   if (!path.Ok()) {
      return nullptr;
   }

   char resolved[PATH_MAX];
   if (realpath(path, resolved) == nullptr) {
      return nullptr;
   }
   return PosixFromLocal(resolved, -1);
}


char *
Posix_ReadLink(const char *pathName)
{
   PosixLocalArg path(pathName);
   if (!path.Ok()) {
      return nullptr;
   }

   /* A target that fills the whole buffer may have been cut: grow and retry. */
   size_t size = 2048;
   for (;;) {
      char *buf = static_cast<char *>(malloc(size));
      if (buf == nullptr) {
         errno = ENOMEM;
         return nullptr;
      }
      ssize_t len = readlink(path, buf, size);
      if (len < 0) {
         int saved = errno;
         free(buf);
         errno = saved;
         return nullptr;
      }
      if ((size_t)len < size) {
         buf[len] = '\0';
         char *result = PosixFromLocal(buf, len);
         int saved = errno;
         free(buf);
         errno = saved;
         return result;
      }
      free(buf);
      size += 1024;
   }
}


char *
Posix_MkTemp(const char *pathName)
{
   PosixLocalArg path(pathName);
   if (!path.Ok()) {
      return nullptr;
   }
   if (path.Get() == nullptr) {
      errno = EINVAL;
      return nullptr;
   }

   int fd = mkstemp(path);
   if (fd < 0) {
      return nullptr;
   }
   int saved = errno;
   close(fd);
   unlink(path);
   errno = saved;
   return PosixFromLocal(path, -1);
}


/*
 *-----------------------------------------------------------------------------
 * Commands
 *-----------------------------------------------------------------------------
 */

FILE *
Posix_Popen(const char *command, const char *mode)
{
   PosixLocalArg cmd(command);
   if (!cmd.Ok()) {
      return nullptr;
   }
   return popen(cmd, mode);
}


int
Posix_Execv(const char *pathName, char *const argVal[])
{
   PosixLocalArg path(pathName);
   if (!path.Ok()) {
      return -1;
   }
   PosixLocalList argv(argVal);
   if (!argv.Ok()) {
      return -1;
   }
   return execv(path, argv);
}


int
Posix_Execve(const char *pathName, char *const argVal[], char *const envPtr[])
{
   PosixLocalArg path(pathName);
   if (!path.Ok()) {
      return -1;
   }
   PosixLocalList argv(argVal);
   if (!argv.Ok()) {
      return -1;
   }
   PosixLocalList envp(envPtr);
   if (!envp.Ok()) {
      return -1;
   }
   return execve(path, argv, envp);
}


int
Posix_Execvp(const char *fileName, char *const argVal[])
{
   PosixLocalArg file(fileName);
   if (!file.Ok()) {
      return -1;
   }
   PosixLocalList argv(argVal);
   if (!argv.Ok()) {
      return -1;
   }
   return execvp(file, argv);
}


/*
 * Gathers arg0 and the variadic arguments up to the NULL into a new
 * NULL-terminated vector; NULL with ENOMEM.
 */
static char **
PosixGatherArgs(const char *arg0, va_list args)
{
   va_list count;
   size_t n = 0;

   va_copy(count, args);
   if (arg0 != nullptr) {
      n = 1;
      while (va_arg(count, char *) != nullptr) {
         n++;
      }
   }
   va_end(count);

   char **argv = static_cast<char **>(malloc((n + 1) * sizeof *argv));
   if (argv == nullptr) {
      errno = ENOMEM;
      return nullptr;
   }
   if (n > 0) {
      argv[0] = const_cast<char *>(arg0);
      for (size_t i = 1; i < n; i++) {
         argv[i] = va_arg(args, char *);
      }
   }
   argv[n] = nullptr;
   return argv;
}


/*
 * Runs exec (Posix_Execv or Posix_Execvp) with the gathered vector and
 * frees it, keeping exec's errno.
 */
static int
PosixExecGathered(int (*exec)(const char *, char *const[]), const char *file,
                  char **argv)
{
   if (argv == nullptr) {
      return -1;
   }
   int ret = exec(file, argv);
   int saved = errno;
   free(argv);
   errno = saved;
   return ret;
}


int
Posix_Execl(const char *pathName, const char *arg0, ...)
{
   va_list args;
   va_start(args, arg0);
   char **argv = PosixGatherArgs(arg0, args);
   va_end(args);
   return PosixExecGathered(Posix_Execv, pathName, argv);
}


int
Posix_Execlp(const char *fileName, const char *arg0, ...)
{
   va_list args;
   va_start(args, arg0);
   char **argv = PosixGatherArgs(arg0, args);
   va_end(args);
   return PosixExecGathered(Posix_Execvp, fileName, argv);
}


/*
 *-----------------------------------------------------------------------------
 * Output
 *-----------------------------------------------------------------------------
 */

void
Posix_Perror(const char *str)
{
   int saved = errno;
   char *local = PosixToLocal(str);
   errno = saved;
   perror(local);
   saved = errno;
   free(local);
   errno = saved;
}


/*
 * Formats with the system's own engine, converts the text and writes it to
 * stream. An unconvertible text fails with ERANGE and -1.
 */
static int
PosixVFprintf(FILE *stream, const char *format, va_list args)
{
   char *utf8 = Str_Vasprintf(NULL, format, args);
   if (utf8 == nullptr) {
      errno = ENOMEM;
      return -1;
   }
   char *local = PosixToLocal(utf8);
   free(utf8);
   if (local == nullptr) {
      errno = ERANGE;
      return -1;
   }
   int ret = fprintf(stream, "%s", local);
   int saved = errno;
   free(local);
   errno = saved;
   return ret;
}


int
Posix_Printf(const char *format, ...)
{
   va_list args;
   va_start(args, format);
   int ret = PosixVFprintf(stdout, format, args);
   va_end(args);
   return ret;
}


int
Posix_Fprintf(FILE *stream, const char *format, ...)
{
   va_list args;
   va_start(args, format);
   int ret = PosixVFprintf(stream, format, args);
   va_end(args);
   return ret;
}


/*
 *-----------------------------------------------------------------------------
 * Environment
 *-----------------------------------------------------------------------------
 */

int
Posix_Putenv(char *name)
{
   return putenv(name);
}
