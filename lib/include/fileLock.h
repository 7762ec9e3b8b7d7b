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


/*
 * The protocol's pieces, for the file library and its tests. The path
 * given to the intrinsic operations is already normalised.
 */

/* One entry directory seen by a scanner. */
typedef struct FileLockActiveEntry {
   struct FileLockActiveEntry *next;
   uint32 age;           /* milliseconds seen in successive scans */
   Bool marked;          /* seen in the current scan */
   char *dirName;        /* Dnnnnn.lck */
} FileLockActiveEntry;

/* One member of a lock directory; the last four fields are the caller's. */
typedef struct FileLockValues {
   char *machineID;
   char *executionID;
   const char *lockType;       /* "S" or "X" */
   char *locationChecksum;     /* the lc value, or NULL */
   char *memberName;           /* Mnnnnn.lck */
   uint32 lamportNumber;
   Bool exclusive;
   uint64 startTimeMsec;       /* monotonic milliseconds */
   uint32 maxWaitMsec;
   FileLockActiveEntry *activeEntries;
} FileLockValues;

/* Size of a member file. */
#define FILELOCK_DATA_SIZE 512

typedef int (*FileLockMemberFunc)(const char *lockDir, const char *fileName,
                                  FileLockValues *memberValues,
                                  FileLockValues *myValues);

FileLockToken *FileLockIntrinsic(const char *pathName, Bool exclusivity,
                                 uint32 msecMaxWaitTime, int *err);
int FileUnlockIntrinsic(FileLockToken *token);
Bool FileLockIsLocked(const char *pathName, int *err);

int FileLockScanner(const char *lockDir, FileLockMemberFunc func,
                    FileLockValues *myValues, Bool cleanUp);
int FileLockScanDirectory(const char *lockDir, FileLockMemberFunc func,
                          FileLockValues *myValues, Bool cleanUp);
/* Reads one member into memberValues; ENOENT when absent or malformed. */
int FileLockMemberValues(const char *lockDir, const char *fileName,
                         char *buffer, size_t size,
                         FileLockValues *memberValues);
/* Frees the strings a successful FileLockMemberValues filled in. */
void FileLockFreeValues(FileLockValues *values);
int FileLockNumberScan(const char *lockDir, const char *fileName,
                       FileLockValues *memberValues, FileLockValues *myValues);
int FileLockWaitForPossession(const char *lockDir, const char *fileName,
                              FileLockValues *memberValues,
                              FileLockValues *myValues);

Bool FileLockValidExecutionID(const char *executionID);
/* New string "pid-start(command)" of the calling process. */
char *FileLockGetExecutionID(void);
/* New execution ID of another process, NULL when it is dead. */
char *FileLockGetExecutionIDOf(int pid);
/* The process's machine ID; kept, not to be freed. */
const char *FileLockGetMachineID(void);
/* The location checksum of a lock directory's path. */
uint32 FileLockLocationChecksum(const char *path);
/* 0, or EAGAIN when the caller's longest wait is used up. */
int FileLockSleeper(FileLockValues *myValues);

/* Process-wide random numbers of the file library. */
uint32 FileSimpleRandom(void);
/* Sleeps a random time between least and most ms; the ms slept. */
uint32 FileSleeper(uint32 msecMinSleepTime, uint32 msecMaxSleepTime);

#ifdef __cplusplus
}
#endif

#endif /* FILELOCK_H */
