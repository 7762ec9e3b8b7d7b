/*
 * fileLockInt.h --
 *
 *    The pieces of the lock-directory protocol (see fileLock.h), for the
 *    file library itself and for its tests.
 */

#ifndef FILELOCK_INT_H
#define FILELOCK_INT_H

#include "fileLock.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The path given to the intrinsic operations is already normalised. */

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

#endif /* FILELOCK_INT_H */
