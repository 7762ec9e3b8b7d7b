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
#include <type_traits>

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
 * The value a wrapper answers when it cannot make its call: -1, or NULL
 * for the wrappers that answer a pointer.
 */
template <typename R>
static R
PosixFailure(void)
{
   if constexpr (std::is_pointer_v<R>) {
      return nullptr;
   } else {
      return -1;
   }
}


/*
 * Makes call with utf8 converted to the local encoding; a NULL argument
 * stays NULL. An unconvertible argument fails with ERANGE without the
 * call; otherwise the call's own result and errno come back.
 */
template <typename Call>
static auto
PosixWithLocal(const char *utf8, Call call)
{
   using R = decltype(call(static_cast<char *>(nullptr)));

   PosixLocalArg local(utf8);
   if (!local.Ok()) {
      return PosixFailure<R>();
   }
   return call(local.Get());
}


/* The same for two string arguments. */
template <typename Call>
static auto
PosixWithLocal2(const char *utf8a, const char *utf8b, Call call)
{
   return PosixWithLocal(utf8a, [&](char *a) {
      return PosixWithLocal(utf8b, [&](char *b) { return call(a, b); });
   });
}


/*
 * Most wrappers take paths and answer an int. The system library declares
 * these paths never NULL, so a NULL path gets the kernel's own answer to
 * one, EFAULT, without the call.
 */
template <typename Call>
static auto
PosixWithPath(const char *pathName, Call call)
{
   using R = decltype(call(static_cast<char *>(nullptr)));

   if (pathName == nullptr) {
      errno = EFAULT;
      return PosixFailure<R>();
   }
   return PosixWithLocal(pathName, call);
}


template <typename Call>
static int
PosixWithPaths(const char *pathName1, const char *pathName2, Call call)
{
   if (pathName1 == nullptr || pathName2 == nullptr) {
      errno = EFAULT;
      return -1;
   }
   return PosixWithLocal2(pathName1, pathName2, call);
}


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

   return PosixWithPath(pathName, [&](char *path) {
      return open(path, flags, mode);
   });
}


int
Posix_Creat(const char *pathName, mode_t mode)
{
   return Posix_Open(pathName, O_WRONLY | O_CREAT | O_TRUNC, mode);
}


FILE *
Posix_Fopen(const char *pathName, const char *mode)
{
   return PosixWithLocal(pathName, [&](char *path) {
      return fopen(path, mode);
   });
}


FILE *
Posix_Freopen(const char *pathName, const char *mode, FILE *stream)
{
   return PosixWithLocal(pathName, [&](char *path) {
      return freopen(path, mode, stream);
   });
}


int
Posix_Stat(const char *pathName, struct stat *statBuf)
{
   return PosixWithPath(pathName, [&](char *path) {
      return stat(path, statBuf);
   });
}


int
Posix_Lstat(const char *pathName, struct stat *statBuf)
{
   return PosixWithPath(pathName, [&](char *path) {
      return lstat(path, statBuf);
   });
}


int
Posix_Statfs(const char *pathName, struct statfs *statfsBuf)
{
   return PosixWithPath(pathName, [&](char *path) {
      return statfs(path, statfsBuf);
   });
}


int
Posix_Chmod(const char *pathName, mode_t mode)
{
   return PosixWithPath(pathName, [&](char *path) {
      return chmod(path, mode);
   });
}


int
Posix_Chown(const char *pathName, uid_t owner, gid_t group)
{
   return PosixWithPath(pathName, [&](char *path) {
      return chown(path, owner, group);
   });
}


int
Posix_Lchown(const char *pathName, uid_t owner, gid_t group)
{
   return PosixWithPath(pathName, [&](char *path) {
      return lchown(path, owner, group);
   });
}


int
Posix_Unlink(const char *pathName)
{
   return PosixWithPath(pathName, [&](char *path) { return unlink(path); });
}


int
Posix_Rmdir(const char *pathName)
{
   return PosixWithPath(pathName, [&](char *path) { return rmdir(path); });
}


int
Posix_Mkdir(const char *pathName, mode_t mode)
{
   return PosixWithPath(pathName, [&](char *path) {
      return mkdir(path, mode);
   });
}


int
Posix_Chdir(const char *pathName)
{
   return PosixWithPath(pathName, [&](char *path) { return chdir(path); });
}


int
Posix_Mkfifo(const char *pathName, mode_t mode)
{
   return PosixWithPath(pathName, [&](char *path) {
      return mkfifo(path, mode);
   });
}


int
Posix_Mknod(const char *pathName, mode_t mode, dev_t dev)
{
   return PosixWithPath(pathName, [&](char *path) {
      return mknod(path, mode, dev);
   });
}


int
Posix_Truncate(const char *pathName, off_t length)
{
   return PosixWithPath(pathName, [&](char *path) {
      return truncate(path, length);
   });
}


int
Posix_Utime(const char *pathName, const struct utimbuf *times)
{
   return PosixWithPath(pathName, [&](char *path) {
      return utime(path, times);
   });
}


int
Posix_Utimes(const char *pathName, const struct timeval *times)
{
   return PosixWithPath(pathName, [&](char *path) {
      return utimes(path, times);
   });
}


int
Posix_Access(const char *pathName, int mode)
{
   return PosixWithPath(pathName, [&](char *path) {
      return access(path, mode);
   });
}


int
Posix_EuidAccess(const char *pathName, int mode)
{
   return PosixWithPath(pathName, [&](char *path) {
      return euidaccess(path, mode);
   });
}


long
Posix_Pathconf(const char *pathName, int name)
{
   return PosixWithPath(pathName, [&](char *path) {
      return pathconf(path, name);
   });
}


int
Posix_Umount(const char *target)
{
   return PosixWithPath(target, [&](char *path) { return umount(path); });
}


int
Posix_Unsetenv(const char *name)
{
   /* The system library refuses a missing name with EINVAL. */
   if (name == nullptr) {
      errno = EINVAL;
      return -1;
   }
   return PosixWithPath(name, [&](char *path) { return unsetenv(path); });
}


int
Posix_System(const char *command)
{
   /* system(NULL) asks whether a shell is available. */
   return PosixWithLocal(command, [&](char *cmd) { return system(cmd); });
}


int
Posix_Rename(const char *fromPathName, const char *toPathName)
{
   return PosixWithPaths(fromPathName, toPathName,
                         [&](char *path1, char *path2) {
                            return rename(path1, path2);
                         });
}


int
Posix_Link(const char *oldPath, const char *newPath)
{
   return PosixWithPaths(oldPath, newPath, [&](char *path1, char *path2) {
      return link(path1, path2);
   });
}


int
Posix_Symlink(const char *target, const char *linkPath)
{
   return PosixWithPaths(target, linkPath, [&](char *path1, char *path2) {
      return symlink(path1, path2);
   });
}


int
Posix_Setenv(const char *name, const char *value, int overWrite)
{
   /* The system library refuses a missing name with EINVAL. */
   if (name == nullptr) {
      errno = EINVAL;
      return -1;
   }
   return PosixWithPaths(name, value, [&](char *path1, char *path2) {
      return setenv(path1, path2, overWrite);
   });
}


int
Posix_Mount(const char *source, const char *target,
            const char *filesystemType, unsigned long mountFlags,
            const void *data)
{
   /* Some file systems take no source: NULL passes through. */
   return PosixWithLocal2(source, target, [&](char *src, char *dst) {
      return mount(src, dst, filesystemType, mountFlags, data);
   });
}


DIR *
Posix_OpenDir(const char *pathName)
{
   return PosixWithLocal(pathName, [&](char *path) { return opendir(path); });
}


void *
Posix_Dlopen(const char *pathName, int flags)
{
   return PosixWithLocal(pathName, [&](char *path) {
      return dlopen(path, flags);
   });
}


FILE *
Posix_Setmntent(const char *pathName, const char *mode)
{
   return PosixWithLocal(pathName, [&](char *path) {
      return setmntent(path, mode);
   });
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
   return PosixWithLocal(command, [&](char *cmd) { return popen(cmd, mode); });
}


/*
 * Makes call with a NULL-terminated string array converted to the local
 * encoding, the way PosixWithLocal does with one string.
 */
template <typename Call>
static int
PosixWithLocalList(char *const *list, Call call)
{
   PosixLocalList local(list);
   if (!local.Ok()) {
      return -1;
   }
   return call(local);
}


int
Posix_Execv(const char *pathName, char *const argVal[])
{
   return PosixWithLocal(pathName, [&](char *path) {
      return PosixWithLocalList(argVal, [&](char **argv) {
         return execv(path, argv);
      });
   });
}


int
Posix_Execve(const char *pathName, char *const argVal[], char *const envPtr[])
{
   return PosixWithLocal(pathName, [&](char *path) {
      return PosixWithLocalList(argVal, [&](char **argv) {
         return PosixWithLocalList(envPtr, [&](char **envp) {
            return execve(path, argv, envp);
         });
      });
   });
}


int
Posix_Execvp(const char *fileName, char *const argVal[])
{
   return PosixWithLocal(fileName, [&](char *file) {
      return PosixWithLocalList(argVal, [&](char **argv) {
         return execvp(file, argv);
      });
   });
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
static PRINTF_LIKE(2, 0) int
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
