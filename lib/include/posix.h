/*
 * posix.h --
 *
 *    Wrappers of the system calls that take or return paths, commands,
 *    environment variables and account data.
 *
 *    Every string the program handles is UTF-8; the system speaks the
 *    encoding of the current locale. Each wrapper converts its string
 *    arguments to the local encoding, makes the call, converts strings that
 *    come back to UTF-8 and keeps errno meaningful:
 *
 *    - an argument that cannot be represented in the local encoding fails
 *      the wrapper with ERANGE before any system call is made;
 *    - a NULL argument is passed on as NULL;
 *    - otherwise the call's own result and errno reach the caller unchanged
 *      (freeing the converted strings never disturbs errno).
 *
 *    No wrapper logs anything.
 */

#ifndef POSIX_H
#define POSIX_H

#include <stdio.h>
#include <dirent.h>
#include <grp.h>
#include <mntent.h>
#include <pwd.h>
#include <utime.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <sys/types.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Files and directories. Results and errno are those of the system call of
 * the same name.
 */
int Posix_Open(const char *pathName, int flags, ...);  /* mode read with O_CREAT */
int Posix_Creat(const char *pathName, mode_t mode);
FILE *Posix_Fopen(const char *pathName, const char *mode);
FILE *Posix_Freopen(const char *pathName, const char *mode, FILE *stream);
int Posix_Stat(const char *pathName, struct stat *statBuf);
int Posix_Lstat(const char *pathName, struct stat *statBuf);
int Posix_Statfs(const char *pathName, struct statfs *statfsBuf);
int Posix_Chmod(const char *pathName, mode_t mode);
int Posix_Chown(const char *pathName, uid_t owner, gid_t group);
int Posix_Lchown(const char *pathName, uid_t owner, gid_t group);
int Posix_Rename(const char *fromPathName, const char *toPathName);
int Posix_Link(const char *oldPath, const char *newPath);
int Posix_Symlink(const char *target, const char *linkPath);
int Posix_Unlink(const char *pathName);
int Posix_Rmdir(const char *pathName);
int Posix_Mkdir(const char *pathName, mode_t mode);
int Posix_Chdir(const char *pathName);
int Posix_Mkfifo(const char *pathName, mode_t mode);
int Posix_Mknod(const char *pathName, mode_t mode, dev_t dev);
int Posix_Truncate(const char *pathName, off_t length);
int Posix_Utime(const char *pathName, const struct utimbuf *times);
int Posix_Utimes(const char *pathName, const struct timeval *times);
int Posix_Access(const char *pathName, int mode);
int Posix_EuidAccess(const char *pathName, int mode);
long Posix_Pathconf(const char *pathName, int name);
DIR *Posix_OpenDir(const char *pathName);
void *Posix_Dlopen(const char *pathName, int flags);

/*
 * The resolved absolute path (realpath) as a new UTF-8 string, NULL on
 * failure.
 */
char *Posix_RealPath(const char *pathName);

/*
 * The target of a symbolic link as a new UTF-8 string, however long;
 * NULL on failure with readlink's errno.
 */
char *Posix_ReadLink(const char *pathName);

/*
 * A unique file name made from a template ending in "XXXXXX", as a new
 * UTF-8 string. The file is created (so the name is really unused) and
 * removed again; nothing is left behind. NULL on failure.
 */
char *Posix_MkTemp(const char *pathName);

/*
 * Commands and processes.
 */
FILE *Posix_Popen(const char *command, const char *mode);
int Posix_System(const char *command);
int Posix_Execv(const char *pathName, char *const argVal[]);
int Posix_Execve(const char *pathName, char *const argVal[], char *const envPtr[]);
int Posix_Execvp(const char *fileName, char *const argVal[]);
/* The variadic arguments end with a NULL. */
int Posix_Execl(const char *pathName, const char *arg0, ...);
int Posix_Execlp(const char *fileName, const char *arg0, ...);

/*
 * Output. The printf forms format with the system's own engine and write
 * the converted text; an unconvertible result fails with ERANGE and -1.
 */
void Posix_Perror(const char *str);
int Posix_Printf(const char *format, ...) PRINTF_LIKE(1, 2);
int Posix_Fprintf(FILE *stream, const char *format, ...) PRINTF_LIKE(2, 3);

/*
 * Environment.
 *
 * Posix_Getenv answers the value in UTF-8, or NULL when the variable is
 * unset or its value cannot be converted. The caller must not free the
 * answer: it stays valid until the variable has changed twice.
 *
 * Posix_Putenv hands the caller's string to putenv as it is (putenv keeps
 * the pointer), without conversion.
 */
const char *Posix_Getenv(const char *name);
int Posix_Setenv(const char *name, const char *value, int overWrite);
int Posix_Unsetenv(const char *name);
int Posix_Putenv(char *name);

/*
 * Account data.
 *
 * The non-reentrant forms answer a static record shared by every caller:
 * the caller must not free it or its strings, and the next call of the
 * same wrapper replaces them. NULL when there is no entry; NULL with ENOMEM
 * when a string cannot be converted to UTF-8.
 *
 * The reentrant forms lay the UTF-8 strings into the caller's buffer and
 * answer 0, the library's error, ENOMEM when a conversion fails or ERANGE
 * when the UTF-8 strings do not fit (or the name cannot be converted).
 */
struct passwd *Posix_Getpwnam(const char *name);
struct passwd *Posix_Getpwuid(uid_t uid);
struct passwd *Posix_Getpwent(void);
void Posix_Endpwent(void);
int Posix_Getpwnam_r(const char *name, struct passwd *pw, char *buf,
                     size_t size, struct passwd **ppw);
int Posix_Getpwuid_r(uid_t uid, struct passwd *pw, char *buf, size_t size,
                     struct passwd **ppw);

struct group *Posix_Getgrnam(const char *name);
int Posix_Getgrnam_r(const char *name, struct group *gr, char *buf,
                     size_t size, struct group **pgr);
int Posix_Getgrouplist(const char *user, gid_t group, gid_t *groups,
                       int *ngroups);

/*
 * Mount table. Posix_Getmntent answers a static record like the account
 * forms; Posix_Getmntent_r lays the strings into the caller's buffer and
 * answers NULL with ERANGE when they do not fit.
 */
int Posix_Mount(const char *source, const char *target,
                const char *filesystemType, unsigned long mountFlags,
                const void *data);
int Posix_Umount(const char *target);
FILE *Posix_Setmntent(const char *pathName, const char *mode);
struct mntent *Posix_Getmntent(FILE *fp);
struct mntent *Posix_Getmntent_r(FILE *fp, struct mntent *m, char *buf,
                                 int size);

#ifdef __cplusplus
}
#endif

#endif /* POSIX_H */
