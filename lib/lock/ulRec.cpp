/*
 * ulRec.cpp --
 *
 *    Recursive locks, shared by reference counting, and recursive locks
 *    bound to an external lock.
 */

#include <stdlib.h>

#include "log.h"
#include "str.h"
#include "ulInt.h"
#include "util.h"

struct MXUserRecLock {
   MXUserHeader header;
   pthread_mutex_t mutex;
   MXUserOwnership own;
   void *acquireStats;
   void *heldStats;
   std::atomic<uint32> refCount{1};
   void *vmmLock;               /* bound external lock, or NULL */
};


static void
MXUserDumpRecLock(MXUserHeader *header)
{
   MXUserRecLock *lock = (MXUserRecLock *)header;

   Log_Warning("%s: Recursive lock @ %p\n", "MXUserDumpRecLock", (void *)lock);
   MXUserDumpHeader(header);
   Log_Warning("\treference count %u\n", lock->refCount.load());
   if (lock->vmmLock == NULL) {
      Log_Warning("\tlock count %d\n", lock->own.count.load());
      Log_Warning("\taddress of owner data %p\n", (void *)&lock->own.owner);
   } else {
      Log_Warning("\tvmmLock %p\n", lock->vmmLock);
   }
}


static MXUserRecLock *
MXUserCreateRecLockAt(const char *name, MX_Rank rank, const void *creator)
{
   MXUserRecLock *lock = new MXUserRecLock();
   pthread_mutexattr_t attr;
   int err;

   MXUserInitHeader(&lock->header, name, "R-%p", creator, MXUSER_TYPE_REC,
                    rank, MXUserDumpRecLock);
   pthread_mutexattr_init(&attr);
   err = pthread_mutex_init(&lock->mutex, &attr);
   pthread_mutexattr_destroy(&attr);
   if (err != 0) {
      Panic("%s: native lock initialization routine failed\n",
            "MXUser_CreateRecLock");
   }
   MXUserAddToList(&lock->header);
   return lock;
}


MXUserRecLock *
MXUser_CreateRecLock(const char *name, MX_Rank rank)
{
   return MXUserCreateRecLockAt(name, rank, __builtin_return_address(0));
}


MXUserRecLock *
MXUser_CreateRecLockOnce(MXUserRecLock **storage, const char *name, MX_Rank rank)
{
   return MXUserCreateOnce(storage, MXUserCreateRecLockAt, MXUser_DestroyRecLock, name, rank,
                           __builtin_return_address(0));
}


void
MXUser_AcquireRecLock(MXUserRecLock *lock)
{
   if (UNLIKELY(lock->vmmLock != NULL)) {
      MXUserGetHooks()->acquireExternal(lock->vmmLock);
      return;
   }
   MXUserAcquireNative(&lock->header, &lock->mutex, &lock->own,
                       "MXUser_AcquireRecLock");
}


Bool
MXUser_TryAcquireRecLock(MXUserRecLock *lock)
{
   if (UNLIKELY(lock->vmmLock != NULL)) {
      return MXUserGetHooks()->tryAcquireExternal(lock->vmmLock);
   }
   return MXUserTryAcquireNative(&lock->header, &lock->mutex, &lock->own,
                                 "MXUser_TryAcquireRecLock");
}


void
MXUser_ReleaseRecLock(MXUserRecLock *lock)
{
   if (UNLIKELY(lock->vmmLock != NULL)) {
      MXUserGetHooks()->releaseExternal(lock->vmmLock);
      return;
   }
   MXUserReleaseNative(&lock->mutex, &lock->own);
}


Bool
MXUser_IsRecLockHeld(MXUserRecLock *lock)
{
   if (UNLIKELY(lock->vmmLock != NULL)) {
      return MXUserGetHooks()->isExternalHeld(lock->vmmLock);
   }
   return MXUserIsHeldNative(&lock->own);
}


void
MXUser_IncRefRecLock(MXUserRecLock *lock)
{
   lock->refCount.fetch_add(1);
}


/* The last reference is gone: a held lock is a lock error. */
static void
MXUserCondDestroyRecLock(MXUserRecLock *lock)
{
   if (lock->vmmLock == NULL) {
      if (lock->own.count.load() > 0) {
         MXUserPanicWithDump(&lock->header,
                             "%s: Destroy of an acquired recursive lock\n",
                             "MXUserCondDestroyRecLock");
      }
      pthread_mutex_destroy(&lock->mutex);
   }
   MXUserRemoveFromList(&lock->header);
   lock->header.signature = 0;
   free(lock->header.name);
   delete lock;
}


void
MXUser_DecRefRecLock(MXUserRecLock *lock)
{
   if (lock->refCount.fetch_sub(1) == 1) {
      MXUserCondDestroyRecLock(lock);
   }
}


void
MXUser_DestroyRecLock(MXUserRecLock *lock)
{
   if (lock != NULL) {
      MXUser_DecRefRecLock(lock);
   }
}


void
MXUser_DumpRecLock(MXUserRecLock *lock)
{
   MXUserDumpRecLock(&lock->header);
}


MXUserRecLock *
MXUser_BindExternalLock(void *externalLock, MX_Rank rank)
{
   const MXUserHooks *hooks = MXUserGetHooks();
   MXUserRecLock *lock;
   const char *externalName;

   if (externalLock == NULL || hooks == NULL || hooks->acquireExternal == NULL ||
       hooks->releaseExternal == NULL || hooks->tryAcquireExternal == NULL ||
       hooks->isExternalHeld == NULL || hooks->externalName == NULL) {
      return NULL;
   }
   lock = new MXUserRecLock();
   externalName = hooks->externalName(externalLock);
   lock->header.name = externalName != NULL
                          ? Str_AsprintfOrPanic(NULL, "%s *", externalName)
                          : Str_AsprintfOrPanic(NULL, "MX_%p", externalLock);
   lock->header.signature = MXUserGetSignature(MXUSER_TYPE_REC);
   lock->header.rank = rank;
   lock->header.dumpFunc = MXUserDumpRecLock;
   lock->header.serialNumber = 0;
   lock->vmmLock = externalLock;
   MXUserAddToList(&lock->header);
   return lock;
}


void *
MXUser_GetBoundLock(MXUserRecLock *lock)
{
   return lock->vmmLock;
}


MXUSER_DEFINE_LOCK_EXTRAS(Rec, MXUserRecLock)
