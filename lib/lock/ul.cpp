/*
 * ul.cpp --
 *
 *    What every kind of lock shares: signatures, serial numbers, the
 *    process-wide list of locks, dumps, the lock-error path, the panic
 *    state and the hooks.
 */

#include <stdarg.h>
#include <stdlib.h>
#include <time.h>

#include "log.h"
#include "panic.h"
#include "str.h"
#include "ulInt.h"
#include "util.h"

/*
 * Statistics are a build-time choice; this system builds without them.
 * Mode 1 would gather acquisition statistics and mode 2 held times too.
 */
static constexpr int mxUserStatsMode = 0;

static std::atomic<uint32> mxUserSalt{0};
static std::atomic<uint64> mxUserSerial{1};
static std::atomic<uint32> mxUserLockErrors{0};
static std::atomic<Bool> mxUserInPanic{FALSE};
static std::atomic<Bool> mxUserSpareFlag{FALSE};

static std::atomic<const MXUserHooks *> mxUserHookTable{nullptr};

/*
 * The list of every live lock. A statically initialised native mutex
 * needs no creation race, so the list is usable from the first lock on.
 */
static pthread_mutex_t mxUserListMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
static MXUserHeader *mxUserListHead;


uint32
MXUserGetSignature(MXUserObjectType type)
{
   uint32 salt = mxUserSalt.load(std::memory_order_acquire);

   if (salt == 0) {
      uint32 fresh = (uint32)time(NULL);
      uint32 expected = 0;

      if (fresh == 0) {
         fresh = 1;
      }
      if (mxUserSalt.compare_exchange_strong(expected, fresh)) {
         salt = fresh;
      } else {
         salt = expected;
      }
   }
   return (salt & 0x0FFFFFFF) | ((uint32)type << 28);
}


static uint64
MXUserAllocSerialNumber(void)
{
   uint64 serial = mxUserSerial.fetch_add(1);

   if (serial == 0) {
      Panic("%s: too many locks!\n", "MXUserAllocSerialNumber");
   }
   return serial;
}


struct timespec
MXUserDeadline(uint32 msecs)
{
   struct timespec deadline;

   clock_gettime(CLOCK_REALTIME, &deadline);
   deadline.tv_sec += msecs / 1000;
   deadline.tv_nsec += (long)(msecs % 1000) * 1000000L;
   if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec++;
      deadline.tv_nsec -= 1000000000L;
   }
   return deadline;
}


void
MXUserInitHeader(MXUserHeader *header, const char *name, const char *anonymousFmt,
                 const void *creator, MXUserObjectType type, MX_Rank rank,
                 void (*dumpFunc)(MXUserHeader *))
{
   header->name = name != NULL ? Util_StrdupOrPanic(name)
                               : Str_AsprintfOrPanic(NULL, anonymousFmt, creator);
   header->signature = MXUserGetSignature(type);
   header->rank = rank;
   header->dumpFunc = dumpFunc;
   header->statsFunc = NULL;
   header->next = header->prev = NULL;
   header->serialNumber = MXUserAllocSerialNumber();
   MXUserInstallStats(header);
}


void
MXUserInstallStats(MXUserHeader *header)
{
   switch (mxUserStatsMode) {
   case 0:
      header->statsFunc = NULL;
      break;
   default:
      Panic("%s: unknown stats mode: %d!\n", __func__, mxUserStatsMode);
   }
}


void
MXUserAddToList(MXUserHeader *header)
{
   pthread_mutex_lock(&mxUserListMutex);
   if (mxUserListHead == NULL) {
      header->next = header->prev = header;
      mxUserListHead = header;
   } else {
      header->next = mxUserListHead;
      header->prev = mxUserListHead->prev;
      mxUserListHead->prev->next = header;
      mxUserListHead->prev = header;
   }
   pthread_mutex_unlock(&mxUserListMutex);
}


void
MXUserRemoveFromList(MXUserHeader *header)
{
   pthread_mutex_lock(&mxUserListMutex);
   if (header->next != NULL) {
      if (header->next == header) {
         mxUserListHead = NULL;
      } else {
         header->prev->next = header->next;
         header->next->prev = header->prev;
         if (mxUserListHead == header) {
            mxUserListHead = header->next;
         }
      }
      header->next = header->prev = NULL;
   }
   pthread_mutex_unlock(&mxUserListMutex);
}


void
MXUserDumpHeader(const MXUserHeader *header)
{
   Log_Warning("\tsignature 0x%X\n", header->signature);
   Log_Warning("\tname %s\n", header->name);
   Log_Warning("\trank 0x%X\n", header->rank);
   Log_Warning("\tserial number %lu\n", (unsigned long)header->serialNumber);
}


void
MXUserPanicWithDump(MXUserHeader *header, const char *fmt, ...)
{
   char text[1024];
   va_list args;

   if (mxUserLockErrors.fetch_add(1) + 1 >= 6) {
      mxUserInPanic.store(TRUE);
   }
   if (header->dumpFunc != NULL) {
      header->dumpFunc(header);
   }
   va_start(args, fmt);
   Str_Vsnprintf(text, sizeof text, fmt, args);
   va_end(args);
   Panic("%s", text);
}


void
MXUser_SetInPanic(const char *fmt, va_list args)
{
   const MXUserHooks *hooks = mxUserHookTable.load(std::memory_order_acquire);

   mxUserInPanic.store(TRUE);
   if (hooks != NULL && hooks->panic != NULL) {
      va_list copy;
      va_copy(copy, args);
      hooks->panic(fmt, copy);
      va_end(copy);
   }
}


Bool
MXUser_InPanic(void)
{
   const MXUserHooks *hooks = mxUserHookTable.load(std::memory_order_acquire);

   if (mxUserInPanic.load()) {
      return TRUE;
   }
   return hooks != NULL && hooks->inPanic != NULL ? hooks->inPanic() : FALSE;
}


void
MXUser_InstallHooks(const MXUserHooks *hooks)
{
   static MXUserHooks installed;
   static std::atomic<Bool> claimed{FALSE};
   Bool expected = FALSE;

   if (hooks == NULL || !claimed.compare_exchange_strong(expected, TRUE)) {
      return;
   }
   installed = *hooks;
   mxUserHookTable.store(&installed, std::memory_order_release);
}


const MXUserHooks *
MXUserGetHooks(void)
{
   return mxUserHookTable.load(std::memory_order_acquire);
}


MX_Rank
MXUser_GetRank(void *lock)
{
   return ((MXUserHeader *)lock)->rank;
}


Bool
MXUser_GetSpareFlag(void)
{
   return mxUserSpareFlag.load();
}


void
MXUser_ClearSpareFlag(void)
{
   mxUserSpareFlag.store(FALSE);
}
