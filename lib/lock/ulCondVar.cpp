/*
 * ulCondVar.cpp --
 *
 *    Condition variables bound to one recursive or exclusive lock. A
 *    waiter notes the wake-up sequence number while it still holds the
 *    lock, gives the lock up and sleeps until the number changes; a signal
 *    or broadcast moves the number on and wakes one or all sleepers. A
 *    wake-up between giving up the lock and sleeping is therefore never
 *    lost.
 */

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <time.h>

#include "panic.h"
#include "ulInt.h"

struct MXUserCondVar {
   uint32 signature;
   MXUserHeader *header;
   MXUserLockCore *ownerLock;              /* the lock it belongs to */
   std::atomic<int32> referenceCount{0};   /* threads waiting right now */
   uint32 sequence;                        /* moves on with every wake-up */
};


MXUserCondVar *
MXUserCreateCondVar(MXUserHeader *header, MXUserLockCore *core)
{
   MXUserCondVar *condVar = new MXUserCondVar();

   condVar->signature = MXUserGetSignature(MXUSER_TYPE_CONDVAR);
   condVar->header = header;
   condVar->ownerLock = core;
   return condVar;
}


void
MXUserWaitCondVar(MXUserHeader *header, MXUserLockCore *core,
                  MXUserCondVar *condVar, uint32 msecs)
{
   int err;

   if (condVar->ownerLock != core) {
      Panic("%s: invalid use of lock %s with condVar (0x%p; %s)\n",
            "MXUserWaitCondVar", header->name, (void *)condVar,
            condVar->header->name);
   }

   condVar->referenceCount.fetch_add(1);
   uint32 sequence = __atomic_load_n(&condVar->sequence, __ATOMIC_SEQ_CST);

   /* The wait gives the lock up completely, however deep the recursion. */
   int32 savedCount = MXUserReleaseFully(core);
   if (msecs == MXUSER_WAIT_INFINITE) {
      err = MXUserFutexWait(&condVar->sequence, sequence, NULL);
   } else {
      struct timespec deadline = MXUserDeadline(msecs);
      err = MXUserFutexWait(&condVar->sequence, sequence, &deadline);
   }
   MXUserReacquire(core, savedCount);

   if (err != 0 && err != ETIMEDOUT) {
      Panic("%s: failure %d on condVar (0x%p; %s)\n", "MXUserWaitInternal",
            err, (void *)condVar, header->name);
   }

   condVar->referenceCount.fetch_sub(1);
}


/* Wakes one or all waiters; only a thread inside a wait needs the call. */
static void
MXUserWakeCondVar(MXUserCondVar *condVar, int count)
{
   __atomic_fetch_add(&condVar->sequence, 1, __ATOMIC_SEQ_CST);
   if (condVar->referenceCount.load() > 0) {
      MXUserFutexWake(&condVar->sequence, count);
   }
}


void
MXUser_SignalCondVar(MXUserCondVar *condVar)
{
   MXUserWakeCondVar(condVar, 1);
}


void
MXUser_BroadcastCondVar(MXUserCondVar *condVar)
{
   MXUserWakeCondVar(condVar, INT_MAX);
}


void
MXUser_DestroyCondVar(MXUserCondVar *condVar)
{
   if (condVar == NULL) {
      return;
   }
   if (condVar->referenceCount.load() != 0) {
      Panic("%s: Attempted destroy on active condVar (0x%p; %s)\n",
            "MXUser_DestroyCondVar", (void *)condVar, condVar->header->name);
   }
   condVar->signature = 0;
   delete condVar;
}
