/*
 * ulExcl.cpp --
 *
 *    Exclusive locks. The owner may take one again; that only counts up.
 */

#include <stdlib.h>

#include "log.h"
#include "ulInt.h"
#include "util.h"

struct MXUserExclLock {
   MXUserHeader header;
   pthread_mutex_t mutex;
   MXUserOwnership own;
   void *acquireStats;
   void *heldStats;
};


static void
MXUserDumpExclLock(MXUserHeader *header)
{
   MXUserExclLock *lock = (MXUserExclLock *)header;

   Log_Warning("%s: Exclusive lock @ %p\n", "MXUserDumpExclLock", (void *)lock);
   MXUserDumpHeader(header);
   Log_Warning("\tlock count %d\n", lock->own.count.load());
   Log_Warning("\taddress of owner data %p\n", (void *)&lock->own.owner);
}


static MXUserExclLock *
MXUserCreateExclLockAt(const char *name, MX_Rank rank, const void *creator)
{
   MXUserExclLock *lock = new MXUserExclLock();

   MXUserInitHeader(&lock->header, name, "X-%p", creator, MXUSER_TYPE_EXCL,
                    rank, MXUserDumpExclLock);
   if (pthread_mutex_init(&lock->mutex, NULL) != 0) {
      Panic("%s: native lock initialization routine failed\n",
            "MXUser_CreateExclLock");
   }
   MXUserAddToList(&lock->header);
   return lock;
}


MXUserExclLock *
MXUser_CreateExclLock(const char *name, MX_Rank rank)
{
   return MXUserCreateExclLockAt(name, rank, __builtin_return_address(0));
}


MXUserExclLock *
MXUser_CreateExclLockOnce(MXUserExclLock **storage, const char *name, MX_Rank rank)
{
   return MXUserCreateOnce(storage, MXUserCreateExclLockAt, MXUser_DestroyExclLock, name, rank,
                           __builtin_return_address(0));
}


void
MXUser_AcquireExclLock(MXUserExclLock *lock)
{
   MXUserAcquireNative(&lock->header, &lock->mutex, &lock->own,
                       "MXUser_AcquireExclLock");
}


Bool
MXUser_TryAcquireExclLock(MXUserExclLock *lock)
{
   return MXUserTryAcquireNative(&lock->header, &lock->mutex, &lock->own,
                                 "MXUser_TryAcquireExclLock");
}


void
MXUser_ReleaseExclLock(MXUserExclLock *lock)
{
   MXUserReleaseNative(&lock->mutex, &lock->own);
}


Bool
MXUser_IsExclLockHeld(MXUserExclLock *lock)
{
   return MXUserIsHeldNative(&lock->own);
}


void
MXUser_DestroyExclLock(MXUserExclLock *lock)
{
   if (lock == NULL) {
      return;
   }
   if (lock->own.count.load() > 0) {
      MXUserPanicWithDump(&lock->header,
                          "%s: Destroy of an acquired exclusive lock\n",
                          "MXUser_DestroyExclLock");
   }
   lock->header.signature = 0;
   pthread_mutex_destroy(&lock->mutex);
   MXUserRemoveFromList(&lock->header);
   free(lock->header.name);
   delete lock;
}


MXUSER_DEFINE_LOCK_EXTRAS(Excl, MXUserExclLock)
