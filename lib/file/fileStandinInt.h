/*
 * fileStandinInt.h --
 *
 *    Temporary private forms of the base-library services the file library
 *    calls but that are not built yet: the POSIX wrappers, error texts, the
 *    local-encoding conversions, host type and kernel version, the
 *    super-user bracket and the file-time conversions. Each keeps the
 *    name and signature of the service it stands for, so that including
 *    the service's own header in its place is the whole change. They are
 *    static, so nothing here is visible outside the file library.
 *
 *    The local encoding is taken to be UTF-8 here: bytes that are not valid
 *    UTF-8 cannot be converted.
 */

#ifndef FILE_STANDIN_INT_H
#define FILE_STANDIN_INT_H

#include <dirent.h>
#include <errno.h>
#include <stdarg.h>
#include <mntent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <sys/utsname.h>

#include "vm_basic_types.h"
#include "util.h"

typedef int32 StringEncoding;
#define STRING_ENCODING_DEFAULT (-1)

/* Unicode layer. */

static inline Bool
FileStandinIsUTF8(const char *s, size_t len)
{
   const uint8 *p = (const uint8 *)s;
   size_t i = 0;

   while (i < len) {
      uint8 c = p[i];
      size_t n;
      uint32 cp;

      if (c < 0x80) {
         i++;
         continue;
      } else if ((c & 0xE0) == 0xC0) {
         n = 1; cp = c & 0x1F;
      } else if ((c & 0xF0) == 0xE0) {
         n = 2; cp = c & 0x0F;
      } else if ((c & 0xF8) == 0xF0) {
         n = 3; cp = c & 0x07;
      } else {
         return FALSE;
      }
      if (i + n >= len) {
         return FALSE;
      }
      for (size_t k = 1; k <= n; k++) {
         if ((p[i + k] & 0xC0) != 0x80) {
            return FALSE;
         }
         cp = (cp << 6) | (p[i + k] & 0x3F);
      }
      if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) ||
          (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
          (cp >= 0xD800 && cp <= 0xDFFF)) {
         return FALSE;
      }
      i += n + 1;
   }
   return TRUE;
}

static inline Bool
Unicode_IsBufferValid(const void *buffer, ssize_t lengthInBytes,
                      StringEncoding encoding)
{
   (void)encoding;
   if (buffer == NULL) {
      return TRUE;
   }
   size_t len = lengthInBytes < 0 ? strlen((const char *)buffer)
                                  : (size_t)lengthInBytes;
   return FileStandinIsUTF8((const char *)buffer, len);
}

static inline char *
Unicode_AllocWithLength(const void *buffer, ssize_t lengthInBytes,
                        StringEncoding encoding)
{
   (void)encoding;
   if (buffer == NULL) {
      return NULL;
   }
   size_t len = lengthInBytes < 0 ? strlen((const char *)buffer)
                                  : (size_t)lengthInBytes;
   return Util_StrndupOrPanic((const char *)buffer, len);
}

static inline char *
Unicode_GetAllocBytes(const char *str, StringEncoding encoding)
{
   (void)encoding;
   if (str == NULL || !FileStandinIsUTF8(str, strlen(str))) {
      return NULL;
   }
   return Util_StrdupOrPanic(str);
}

/* Printable text of the bytes: non-ASCII and control bytes as \xHH. */
static inline char *
Unicode_EscapeBuffer(const void *buffer, ssize_t lengthInBytes,
                     StringEncoding encoding)
{
   (void)encoding;
   if (buffer == NULL) {
      return NULL;
   }
   const uint8 *p = (const uint8 *)buffer;
   size_t len = lengthInBytes < 0 ? strlen((const char *)buffer)
                                  : (size_t)lengthInBytes;
   char *out = (char *)Util_MallocOrPanic(len * 4 + 1);
   char *o = out;
   for (size_t i = 0; i < len; i++) {
      if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '\\') {
         *o++ = (char)p[i];
      } else {
         o += sprintf(o, "\\x%02x", p[i]);
      }
   }
   *o = '\0';
   return out;
}

/* Error texts. */

static inline const char *
Err_ErrnoToString(int errorNumber)
{
   return strerror(errorNumber);
}

/* POSIX wrappers: each converts its path and keeps the call's errno. */

#define FILE_STANDIN_CONVERT(var, path, failValue)   \
   char *var = NULL;                                  \
   if ((path) != NULL) {                              \
      var = Unicode_GetAllocBytes((path), STRING_ENCODING_DEFAULT); \
      if (var == NULL) {                              \
         errno = ERANGE;                              \
         return failValue;                            \
      }                                               \
   }

#define FILE_STANDIN_RETURN(value, ...)               \
   do {                                               \
      int savedErrno_ = errno;                        \
      char *toFree_[] = { __VA_ARGS__ };              \
      for (char *p_ : toFree_) { free(p_); }          \
      errno = savedErrno_;                            \
      return value;                                   \
   } while (0)

static inline int
Posix_Open(const char *pathName, int flags, ...)
{
   va_list ap;
   mode_t mode = 0;
   if (flags & O_CREAT) {
      va_start(ap, flags);
      mode = (mode_t)va_arg(ap, int);
      va_end(ap);
   }
   FILE_STANDIN_CONVERT(path, pathName, -1);
   int ret = open(path, flags, mode);
   FILE_STANDIN_RETURN(ret, path);
}

static inline int
Posix_Stat(const char *pathName, struct stat *statbuf)
{
   FILE_STANDIN_CONVERT(path, pathName, -1);
   int ret = stat(path, statbuf);
   FILE_STANDIN_RETURN(ret, path);
}

static inline int
Posix_Lstat(const char *pathName, struct stat *statbuf)
{
   FILE_STANDIN_CONVERT(path, pathName, -1);
   int ret = lstat(path, statbuf);
   FILE_STANDIN_RETURN(ret, path);
}

static inline int
Posix_Statfs(const char *pathName, struct statfs *statfsbuf)
{
   FILE_STANDIN_CONVERT(path, pathName, -1);
   int ret = statfs(path, statfsbuf);
   FILE_STANDIN_RETURN(ret, path);
}

static inline int
Posix_Chmod(const char *pathName, mode_t mode)
{
   FILE_STANDIN_CONVERT(path, pathName, -1);
   int ret = chmod(path, mode);
   FILE_STANDIN_RETURN(ret, path);
}

static inline int
Posix_Unlink(const char *pathName)
{
   FILE_STANDIN_CONVERT(path, pathName, -1);
   int ret = unlink(path);
   FILE_STANDIN_RETURN(ret, path);
}

static inline int
Posix_Rmdir(const char *pathName)
{
   FILE_STANDIN_CONVERT(path, pathName, -1);
   int ret = rmdir(path);
   FILE_STANDIN_RETURN(ret, path);
}

static inline int
Posix_Mkdir(const char *pathName, mode_t mode)
{
   FILE_STANDIN_CONVERT(path, pathName, -1);
   int ret = mkdir(path, mode);
   FILE_STANDIN_RETURN(ret, path);
}

static inline int
Posix_Access(const char *pathName, int mode)
{
   FILE_STANDIN_CONVERT(path, pathName, -1);
   int ret = access(path, mode);
   FILE_STANDIN_RETURN(ret, path);
}

static inline int
Posix_EuidAccess(const char *pathName, int mode)
{
   FILE_STANDIN_CONVERT(path, pathName, -1);
   int ret = euidaccess(path, mode);
   FILE_STANDIN_RETURN(ret, path);
}

static inline int
Posix_Utimes(const char *pathName, const struct timeval *times)
{
   FILE_STANDIN_CONVERT(path, pathName, -1);
   int ret = utimes(path, times);
   FILE_STANDIN_RETURN(ret, path);
}

static inline int
Posix_Rename(const char *fromPathName, const char *toPathName)
{
   FILE_STANDIN_CONVERT(from, fromPathName, -1);
   char *to = NULL;
   if (toPathName != NULL) {
      to = Unicode_GetAllocBytes(toPathName, STRING_ENCODING_DEFAULT);
      if (to == NULL) {
         free(from);
         errno = ERANGE;
         return -1;
      }
   }
   int ret = rename(from, to);
   FILE_STANDIN_RETURN(ret, from, to);
}

static inline int
Posix_Symlink(const char *target, const char *linkPathName)
{
   FILE_STANDIN_CONVERT(tgt, target, -1);
   char *lnk = NULL;
   if (linkPathName != NULL) {
      lnk = Unicode_GetAllocBytes(linkPathName, STRING_ENCODING_DEFAULT);
      if (lnk == NULL) {
         free(tgt);
         errno = ERANGE;
         return -1;
      }
   }
   int ret = symlink(tgt, lnk);
   FILE_STANDIN_RETURN(ret, tgt, lnk);
}

static inline DIR *
Posix_OpenDir(const char *pathName)
{
   FILE_STANDIN_CONVERT(path, pathName, NULL);
   DIR *ret = opendir(path);
   FILE_STANDIN_RETURN(ret, path);
}

static inline FILE *
Posix_Setmntent(const char *pathName, const char *mode)
{
   FILE_STANDIN_CONVERT(path, pathName, NULL);
   FILE *ret = setmntent(path, mode);
   FILE_STANDIN_RETURN(ret, path);
}

static inline struct mntent *
Posix_Getmntent_r(FILE *fp, struct mntent *m, char *buf, int size)
{
   return getmntent_r(fp, m, buf, size);
}

static inline char *
Posix_RealPath(const char *pathName)
{
   char resolved[4096];
   FILE_STANDIN_CONVERT(path, pathName, NULL);
   char *ret = realpath(path, resolved);
   int savedErrno = errno;
   free(path);
   char *out = ret == NULL ? NULL
                           : Unicode_AllocWithLength(resolved, -1,
                                                     STRING_ENCODING_DEFAULT);
   errno = savedErrno;
   return out;
}

static inline char *
Posix_ReadLink(const char *pathName)
{
   FILE_STANDIN_CONVERT(path, pathName, NULL);
   size_t size = 2048;
   for (;;) {
      char *buf = (char *)Util_MallocOrPanic(size);
      ssize_t len = readlink(path, buf, size);
      if (len == -1) {
         int savedErrno = errno;
         free(buf);
         free(path);
         errno = savedErrno;
         return NULL;
      }
      if ((size_t)len < size) {
         buf[len] = '\0';
         char *out = Unicode_AllocWithLength(buf, len,
                                             STRING_ENCODING_DEFAULT);
         free(buf);
         free(path);
         return out;
      }
      free(buf);
      size += 1024;
   }
}

/* Host information. */

static inline Bool
HostType_IsHypervisorKernel(void)
{
   return FALSE;
}

static inline uint32
Hostinfo_GetOSVersionNumber(int i)
{
   struct utsname u;
   int v[3] = { 0, 0, 0 };
   if (i < 0 || i > 2 || uname(&u) != 0) {
      return 0;
   }
   sscanf(u.release, "%d.%d.%d", &v[0], &v[1], &v[2]);
   return (uint32)v[i];
}

/* Process identity. */

static inline uid_t
Id_EnterSuperUser(void)
{
   uid_t uid = geteuid();
   if (uid == 0) {
      return (uid_t)-1;
   }
   if (seteuid(0) != 0) {
      /* Stay as we are; the privileged call then fails on its own. */
   }
   return uid;
}

static inline void
Id_LeaveSuperUser(uid_t uid)
{
   if (uid != (uid_t)-1) {
      int savedErrno = errno;
      if (seteuid(uid) != 0) {
         /* Nothing better to do. */
      }
      errno = savedErrno;
   }
}

/* Time utilities: file times count 100 ns units since 1601-01-01. */

#define FILE_STANDIN_UNIX_EPOCH 116444736000000000LL

static inline int64
TimeUtil_TimespecToFileTime(int64 sec, int64 nsec)
{
   return sec * 10000000LL + nsec / 100 + FILE_STANDIN_UNIX_EPOCH;
}

static inline int
TimeUtil_FileTimeToTimespec(struct timespec *ts, int64 fileTime)
{
   if (fileTime < FILE_STANDIN_UNIX_EPOCH) {
      ts->tv_sec = 0;
      ts->tv_nsec = 0;
      return -1;
   }
   int64 t = fileTime - FILE_STANDIN_UNIX_EPOCH;
   ts->tv_sec = t / 10000000LL;
   ts->tv_nsec = (t % 10000000LL) * 100;
   return 0;
}

static inline char *
TimeUtil_CtimeString(int64 secs)
{
   time_t t = (time_t)secs;
   char buf[64];
   if (ctime_r(&t, buf) == NULL) {
      return NULL;
   }
   size_t len = strlen(buf);
   if (len > 0 && buf[len - 1] == '\n') {
      buf[len - 1] = '\0';
   }
   return Util_StrdupOrPanic(buf);
}

#endif /* FILE_STANDIN_INT_H */
