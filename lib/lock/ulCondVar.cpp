/*
 * ulCondVar.cpp --
 *
 *    Condition variables bound to the native mutex of one recursive or
 *    exclusive lock.
 */

#include <errno.h>
#include <stdlib.h>
#include <time.h>

#include "panic.h"
#include "ulInt.h"

struct MXUserCondVar {
   uint32 signature;
   MXUserHeader *header;
   pthread_mutex_t *ownerMutex;
   std::atomic<int32> referenceCount{0};   /* threads waiting right now */
   pthread_cond_t condObject;
};


MXUserCondVar *
MXUserCreateCondVar(MXUserHeader *header, pthread_mutex_t *mutex)
{
   MXUserCondVar *condVar = new MXUserCondVar();

   if (pthread_cond_init(&condVar->condObject, NULL) != 0) {
      Panic("%s: native lock initialization routine failed\n",
            "MXUserCreateCondVar");
   }
   condVar->signature = MXUserGetSignature(MXUSER_TYPE_CONDVAR);
   condVar->header = header;
   condVar->ownerMutex = mutex;
   return condVar;
}


void
MXUserWaitCondVar(MXUserHeader *header, pthread_mutex_t *mutex,
                  MXUserOwnership *own, MXUserCondVar *condVar, uint32 msecs)
{
   int err;

   if (condVar->ownerMutex != mutex) {
      Panic("%s: invalid use of lock %s with condVar (0x%p; %s)\n",
            "MXUserWaitCondVar", header->name, (void *)condVar,
            condVar->header->name);
   }

   condVar->referenceCount.fetch_add(1);

   /* The wait gives the lock up completely, however deep the recursion. */
   int32 savedCount = own->count.load(std::memory_order_relaxed);
   own->count.store(0, std::memory_order_relaxed);
   own->owner.store(MXUSER_NO_OWNER, std::memory_order_relaxed);

   if (msecs == MXUSER_WAIT_INFINITE) {
      err = pthread_cond_wait(&condVar->condObject, mutex);
   } else {
      struct timespec deadline = MXUserDeadline(msecs);
      err = pthread_cond_timedwait(&condVar->condObject, mutex, &deadline);
   }

   if (own->count.load(std::memory_order_relaxed) == 0) {
      own->owner.store(MXUserCurThread(), std::memory_order_relaxed);
   }
   own->count.store(savedCount, std::memory_order_relaxed);

   if (err != 0 && err != ETIMEDOUT) {
      Panic("%s: failure %d on condVar (0x%p; %s)\n", "MXUserWaitInternal",
            err, (void *)condVar, header->name);
   }

   condVar->referenceCount.fetch_sub(1);
}


/* Wakes one or all waiters; a failure of the native call is a lock error. */
static void
MXUserWakeCondVar(MXUserCondVar *condVar, int (*wake)(pthread_cond_t *),
                  const char *where)
{
   int err = wake(&condVar->condObject);

   if (err != 0) {
      Panic("%s: failure %d on condVar (0x%p; %s) \n", where, err,
            (void *)condVar, condVar->header->name);
   }
}


void
MXUser_SignalCondVar(MXUserCondVar *condVar)
{
   MXUserWakeCondVar(condVar, pthread_cond_signal, "MXUser_SignalCondVar");
}


void
MXUser_BroadcastCondVar(MXUserCondVar *condVar)
{
   MXUserWakeCondVar(condVar, pthread_cond_broadcast, "MXUser_BroadcastCondVar");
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
   pthread_cond_destroy(&condVar->condObject);
   delete condVar;
}
