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
   MXUserLockCore core;          /* owner word and count (see userlock.h) */
   void *acquireStats;
   void *heldStats;
   std::atomic<uint32> refCount{1};
   void *vmmLock;               /* bound external lock, or NULL */
};

static_assert(offsetof(MXUserRecLock, core) == MXUSER_LOCK_CORE_OFFSET,
              "the inline operations find the owner word here");


static void
MXUserDumpRecLock(MXUserHeader *header)
{
   MXUserRecLock *lock = (MXUserRecLock *)header;

   Log_Warning("%s: Recursive lock @ %p\n", "MXUserDumpRecLock", (void *)lock);
   MXUserDumpHeader(header);
   Log_Warning("\treference count %u\n", lock->refCount.load());
   if (lock->vmmLock == NULL) {
      Log_Warning("\tlock count %d\n", __atomic_load_n(&lock->core.count, __ATOMIC_RELAXED));
      Log_Warning("\taddress of owner data %p\n", (void *)&lock->core.word);
   } else {
      Log_Warning("\tvmmLock %p\n", lock->vmmLock);
   }
}


static MXUserRecLock *
MXUserCreateRecLockAt(const char *name, MX_Rank rank, const void *creator)
{
   MXUserRecLock *lock = new MXUserRecLock();

   MXUserInitHeader(&lock->header, name, "R-%p", creator, MXUSER_TYPE_REC,
                    rank, MXUserDumpRecLock);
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


void *
MXUserBoundLock(void *recLock)
{
   return ((MXUserRecLock *)recLock)->vmmLock;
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
   if (lock->vmmLock == NULL &&
       __atomic_load_n(&lock->core.count, __ATOMIC_RELAXED) > 0) {
      MXUserPanicWithDump(&lock->header,
                          "%s: Destroy of an acquired recursive lock\n",
                          "MXUserCondDestroyRecLock");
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
   /* No thread matches this owner word: every operation asks the hooks. */
   lock->core.word = MXUSER_LOCK_BOUND;
   lock->core.count = 0;
   MXUserAddToList(&lock->header);
   return lock;
}


void *
MXUser_GetBoundLock(MXUserRecLock *lock)
{
   return lock->vmmLock;
}


MXUSER_DEFINE_LOCK_EXTRAS(Rec, MXUserRecLock)
