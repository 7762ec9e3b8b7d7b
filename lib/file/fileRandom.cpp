/*
 * fileRandom.cpp --
 *
 *    The process-wide random numbers of the file library (lock numbers,
 *    temporary names) and the randomised sleep of the lock waits.
 */

#include <stdlib.h>
#include <unistd.h>

#include "vm_basic_types.h"
#include "userlock.h"
#include "random.h"
#include "util.h"
#include "fileLockInt.h"

#define FILE_RANDOM_LOCK_RANK 0xFF000000


/*
 * A TT800 generator seeded with the process id, so that processes draw
 * different sequences, made on first use and kept for the process. A
 * forked child would inherit its parent's sequence, so it seeds anew.
 */
uint32
FileSimpleRandom(void)
{
   static MXUserExclLock *lockStorage;
   static RandomTT800 *context;
   static pid_t contextPid;

   MXUserExclLock *lock = MXUser_CreateExclLockOnce(&lockStorage,
                                                    "fileSimpleRandomLock",
                                                    FILE_RANDOM_LOCK_RANK);
   MXUser_AcquireExclLock(lock);
   pid_t pid = getpid();
   if (context == NULL || contextPid != pid) {
      free(context);
      context = Random_TT800Create((uint32)pid);
      contextPid = pid;
   }
   uint32 result = Random_TT800Next(context);
   MXUser_ReleaseExclLock(lock);

   return result;
}


uint32
FileSleeper(uint32 msecMinSleepTime, uint32 msecMaxSleepTime)
{
   uint32 msecActualSleepTime = msecMinSleepTime;

   if (msecMinSleepTime != msecMaxSleepTime) {
      float fpRand = (float)FileSimpleRandom() / 4294967296.0f;
      msecActualSleepTime =
         msecMinSleepTime +
         (uint32)((float)(msecMaxSleepTime - msecMinSleepTime) * fpRand);
   }

   Util_SleepMicroseconds((int64)msecActualSleepTime * 1000);
   return msecActualSleepTime;
}
