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
   MXUserLockCore core;          /* owner word and count (see userlock.h) */
   void *acquireStats;
   void *heldStats;
};

static_assert(offsetof(MXUserExclLock, core) == MXUSER_LOCK_CORE_OFFSET,
              "the inline operations find the owner word here");


static void
MXUserDumpExclLock(MXUserHeader *header)
{
   MXUserExclLock *lock = (MXUserExclLock *)header;

   Log_Warning("%s: Exclusive lock @ %p\n", "MXUserDumpExclLock", (void *)lock);
   MXUserDumpHeader(header);
   Log_Warning("\tlock count %d\n", __atomic_load_n(&lock->core.count, __ATOMIC_RELAXED));
   Log_Warning("\taddress of owner data %p\n", (void *)&lock->core.word);
}


static MXUserExclLock *
MXUserCreateExclLockAt(const char *name, MX_Rank rank, const void *creator)
{
   MXUserExclLock *lock = new MXUserExclLock();

   MXUserInitHeader(&lock->header, name, "X-%p", creator, MXUSER_TYPE_EXCL,
                    rank, MXUserDumpExclLock);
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
MXUser_DestroyExclLock(MXUserExclLock *lock)
{
   if (lock == NULL) {
      return;
   }
   if (__atomic_load_n(&lock->core.count, __ATOMIC_RELAXED) > 0) {
      MXUserPanicWithDump(&lock->header,
                          "%s: Destroy of an acquired exclusive lock\n",
                          "MXUser_DestroyExclLock");
   }
   lock->header.signature = 0;
   MXUserRemoveFromList(&lock->header);
   free(lock->header.name);
   delete lock;
}


MXUSER_DEFINE_LOCK_EXTRAS(Excl, MXUserExclLock)
