/*
 * ulSema.cpp --
 *
 *    Counting semaphores. Each keeps the number of threads inside a down
 *    operation, so that destroying one in use is caught.
 */

#include <errno.h>
#include <semaphore.h>
#include <stdlib.h>
#include <time.h>

#include "log.h"
#include "ulInt.h"
#include "util.h"

struct MXUserSemaphore {
   MXUserHeader header;
   std::atomic<int32> activeUserCount{0};
   sem_t nativeSemaphore;
   void *acquireStats;
};


static void
MXUserDumpSemaphore(MXUserHeader *header)
{
   MXUserSemaphore *sema = (MXUserSemaphore *)header;

   Log_Warning("%s: semaphore @ %p\n", "MXUserDumpSemaphore", (void *)sema);
   MXUserDumpHeader(header);
   Log_Warning("\treference count %u\n", (uint32)sema->activeUserCount.load());
   Log_Warning("\taddress of native semaphore %p\n", (void *)&sema->nativeSemaphore);
}


static MXUserSemaphore *
MXUserCreateSemaphoreAt(const char *name, MX_Rank rank, const void *creator)
{
   MXUserSemaphore *sema = new MXUserSemaphore();

   MXUserInitHeader(&sema->header, name, "Sema-%p", creator, MXUSER_TYPE_SEMA,
                    rank, MXUserDumpSemaphore);
   if (sem_init(&sema->nativeSemaphore, 0, 0) != 0) {
      Panic("%s: native lock initialization routine failed\n",
            "MXUser_CreateSemaphore");
   }
   MXUserAddToList(&sema->header);
   return sema;
}


MXUserSemaphore *
MXUser_CreateSemaphore(const char *name, MX_Rank rank)
{
   return MXUserCreateSemaphoreAt(name, rank, __builtin_return_address(0));
}


MXUserSemaphore *
MXUser_CreateSemaphoreOnce(MXUserSemaphore **storage, const char *name,
                           MX_Rank rank)
{
   return MXUserCreateOnce(storage, MXUserCreateSemaphoreAt, MXUser_DestroySemaphore, name, rank,
                           __builtin_return_address(0));
}


void
MXUser_DownSemaphore(MXUserSemaphore *sema)
{
   sema->activeUserCount.fetch_add(1);
   while (sem_wait(&sema->nativeSemaphore) != 0) {
      int err = errno;
      if (err != EINTR) {
         MXUserPanicWithDump(&sema->header, "%s: Internal error (%d)\n",
                             "MXUser_DownSemaphore", err);
      }
   }
   sema->activeUserCount.fetch_sub(1);
}


Bool
MXUser_TimedDownSemaphore(MXUserSemaphore *sema, uint32 msecs)
{
   struct timespec deadline = MXUserDeadline(msecs);
   Bool downed = TRUE;

   sema->activeUserCount.fetch_add(1);
   while (sem_timedwait(&sema->nativeSemaphore, &deadline) != 0) {
      int err = errno;
      if (err == ETIMEDOUT) {
         downed = FALSE;
         break;
      }
      if (err != EINTR) {
         MXUserPanicWithDump(&sema->header, "%s: Internal error (%d)\n",
                             "MXUser_TimedDownSemaphore", err);
      }
   }
   sema->activeUserCount.fetch_sub(1);
   return downed;
}


Bool
MXUser_TryDownSemaphore(MXUserSemaphore *sema)
{
   Bool downed = TRUE;

   sema->activeUserCount.fetch_add(1);
   if (sem_trywait(&sema->nativeSemaphore) != 0) {
      int err = errno;
      if (err != EAGAIN && err != EINTR) {
         MXUserPanicWithDump(&sema->header, "%s: Internal error (%d)\n",
                             "MXUser_TryDownSemaphore", err);
      }
      downed = FALSE;
   }
   sema->activeUserCount.fetch_sub(1);
   return downed;
}


void
MXUser_UpSemaphore(MXUserSemaphore *sema)
{
   if (sem_post(&sema->nativeSemaphore) != 0) {
      MXUserPanicWithDump(&sema->header, "%s: Internal error (%d)\n",
                          "MXUser_UpSemaphore", errno);
   }
}


void
MXUser_DestroySemaphore(MXUserSemaphore *sema)
{
   if (sema == NULL) {
      return;
   }
   if (sema->activeUserCount.load() != 0) {
      MXUserPanicWithDump(&sema->header,
                          "%s: Attempted destroy on semaphore while in use\n",
                          "MXUser_DestroySemaphore");
   }
   sema->header.signature = 0;
   if (sem_destroy(&sema->nativeSemaphore) != 0) {
      MXUserPanicWithDump(&sema->header, "%s: Internal error (%d)\n",
                          "MXUser_DestroySemaphore", errno);
   }
   MXUserRemoveFromList(&sema->header);
   free(sema->header.name);
   delete sema;
}
