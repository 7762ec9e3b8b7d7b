/*
 * fileSeam.cpp --
 *
 *    The points where FileIO and the file-size probe meet the advisory
 *    lock and temporary-file code. Until that code is part of the library,
 *    locking is refused and no probe file can be made.
 */

#include <errno.h>
#include <stdlib.h>

#include "vm_basic_types.h"
#include "fileInt.h"


Bool
FileIOLockSupported(void)
{
   return FALSE;
}


struct FileLockToken *
FileIOLockTake(const char *pathName, Bool readOnly, uint32 msecMaxWaitTime,
               int *err)
{
   (void)pathName;
   (void)readOnly;
   (void)msecMaxWaitTime;
   *err = ENOSYS;
   return NULL;
}


Bool
FileIOLockRelease(struct FileLockToken *token, int *err)
{
   (void)token;
   *err = ENOSYS;
   return FALSE;
}


int
FileMakeProbeTemp(const char *tag, char **presult)
{
   return File_MakeTemp(tag, presult);
}
