/*
 * fileSeam.cpp --
 *
 *    The points where FileIO and the file-size probe meet the advisory
 *    lock and temporary-file code: the lock bit takes the lock-directory
 *    lock, and the probe file is an ordinary temporary file.
 */

#include <errno.h>
#include <stdlib.h>

#include "vm_basic_types.h"
#include "fileInt.h"
#include "fileLock.h"


Bool
FileIOLockSupported(void)
{
   return TRUE;
}


struct FileLockToken *
FileIOLockTake(const char *pathName, Bool readOnly, uint32 msecMaxWaitTime,
               int *err)
{
   return FileLock_Lock(pathName, readOnly, msecMaxWaitTime, err, NULL);
}


Bool
FileIOLockRelease(struct FileLockToken *token, int *err)
{
   return FileLock_Unlock(token, err, NULL);
}


int
FileMakeProbeTemp(const char *tag, char **presult)
{
   return File_MakeTemp(tag, presult);
}
