/*
 * fileLock.h --
 *
 *    Advisory, cooperative locks on files between processes, also between
 *    processes on different machines sharing a file system. The lock of a
 *    file F is the directory F.lck; every process that holds or waits for
 *    the lock keeps one 512-byte member file in it, and the order of
 *    possession follows ticket numbers (the bakery algorithm). Shared
 *    requests never wait for each other. Members of dead processes, entry
 *    directories abandoned by a crash and malformed files are removed by
 *    whoever scans the directory. Nothing inside a lock directory is
 *    followed through a symbolic link.
 *
 *    Errors are errno values: EAGAIN for a timeout, EBUSY for an old-style
 *    lock file or no progress, EINVAL for a path that cannot be
 *    normalised, EIO for a short read or write, EDOM for an unreadable
 *    lock directory, otherwise the errno of the failing system call.
 */

#ifndef FILELOCK_H
#define FILELOCK_H

#include "vm_basic_types.h"
#include "msgList.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The handle of a held lock. */
typedef struct FileLockToken FileLockToken;

/*
 * Locking a file by its UTF-8 path. readOnly asks for a shared lock;
 * msecMaxWaitTime is the longest wait (FILELOCK_WAIT_INFINITE waits for
 * ever, 0 never waits). Without a token *err holds the reason (EAGAIN for
 * a timeout) and, when msgs is given, a catalogue message is appended.
 */
#define FILELOCK_WAIT_INFINITE 0xFFFFFFFFu

FileLockToken *FileLock_Lock(const char *filePath, Bool readOnly,
                             uint32 msecMaxWaitTime, int *err,
                             MsgList **msgs);
Bool FileLock_Unlock(FileLockToken *token, int *err, MsgList **msgs);
/* TRUE when a process holds or waits for the lock of the file. */
Bool FileLock_IsLocked(const char *filePath, int *err, MsgList **msgs);
/* New copy of the path of the locked file. */
char *FileLock_TokenPathName(const FileLockToken *token);

#ifdef __cplusplus
}
#endif

#endif /* FILELOCK_H */
