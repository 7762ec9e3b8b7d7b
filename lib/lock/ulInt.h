/*
 * ulInt.h --
 *
 *    Private parts of the lock family shared by its source files.
 */

#ifndef ULINT_H
#define ULINT_H

#include <atomic>
#include <errno.h>
#include <pthread.h>
#include <time.h>

#include "userlock.h"
#include "vm_assert.h"

enum MXUserObjectType {
   MXUSER_TYPE_REC   = 2,
   MXUSER_TYPE_RANK  = 3,
   MXUSER_TYPE_EXCL  = 4,
   MXUSER_TYPE_SEMA  = 5,
   MXUSER_TYPE_CONDVAR = 6,
};

#define MXUSER_NO_OWNER ((uint64)-1)

/* The first part of every lock record except the condition variable. */
struct MXUserHeader {
   char *name;
   uint32 signature;
   MX_Rank rank;
   void (*dumpFunc)(MXUserHeader *header);
   void (*statsFunc)(MXUserHeader *header);
   MXUserHeader *next;       /* the process-wide circular list */
   MXUserHeader *prev;
   uint64 serialNumber;
};

/*
 * The owner and the count of recursive and exclusive locks. Only the
 * owner changes them, while holding the mutex; a foreign thread that reads
 * them only learns that it is not the owner. Relaxed atomics keep such
 * reads defined without costing anything.
 */
struct MXUserOwnership {
   std::atomic<int32> count{0};
   std::atomic<uint64> owner{MXUSER_NO_OWNER};
};

uint32 MXUserGetSignature(MXUserObjectType type);
void MXUserInitHeader(MXUserHeader *header, const char *name,
                      const char *anonymousFmt, const void *creator,
                      MXUserObjectType type, MX_Rank rank,
                      void (*dumpFunc)(MXUserHeader *));
void MXUserAddToList(MXUserHeader *header);
void MXUserRemoveFromList(MXUserHeader *header);
void MXUserDumpHeader(const MXUserHeader *header);
void MXUserInstallStats(MXUserHeader *header);

/* The wall-clock time msecs milliseconds from now. */
struct timespec MXUserDeadline(uint32 msecs);

NORETURN void MXUserPanicWithDump(MXUserHeader *header, const char *fmt, ...);

/*
 * A value unique to each live thread, for owner checks: the thread
 * pointer, which reads one register instead of calling into the thread
 * library.
 */
static inline uint64
MXUserCurThread(void)
{
   return (uint64)(uintptr_t)__builtin_thread_pointer();
}

/* Acquire and release on behalf of a condition-variable wait. */
void MXUserWaitCondVar(MXUserHeader *header, pthread_mutex_t *mutex,
                       MXUserOwnership *ownership, MXUserCondVar *condVar,
                       uint32 msecs);
MXUserCondVar *MXUserCreateCondVar(MXUserHeader *header, pthread_mutex_t *mutex);

const MXUserHooks *MXUserGetHooks(void);

/*
 * Acquire and release shared by recursive and exclusive locks: the owner
 * taking the lock again only counts up.
 */
static inline Bool
MXUserReenter(MXUserOwnership *own, uint64 self)
{
   if (own->count.load(std::memory_order_relaxed) > 0 &&
       own->owner.load(std::memory_order_relaxed) == self) {
      own->count.store(own->count.load(std::memory_order_relaxed) + 1,
                       std::memory_order_relaxed);
      return TRUE;
   }
   return FALSE;
}

/* The native mutex was just taken. */
static inline void
MXUserNoteAcquired(MXUserOwnership *own, uint64 self)
{
   int32 count = own->count.load(std::memory_order_relaxed) + 1;

   own->count.store(count, std::memory_order_relaxed);
   if (count == 1) {
      own->owner.store(self, std::memory_order_relaxed);
   }
}

static inline void
MXUserAcquireNative(MXUserHeader *header, pthread_mutex_t *mutex,
                    MXUserOwnership *own, const char *where)
{
   uint64 self = MXUserCurThread();

   if (MXUserReenter(own, self)) {
      return;
   }
   int err = pthread_mutex_lock(mutex);
   if (UNLIKELY(err != 0)) {
      MXUserPanicWithDump(header, "%s: Internal error (%d)\n", where, err);
   }
   MXUserNoteAcquired(own, self);
}

static inline Bool
MXUserTryAcquireNative(MXUserHeader *header, pthread_mutex_t *mutex,
                       MXUserOwnership *own, const char *where)
{
   uint64 self = MXUserCurThread();

   if (MXUserReenter(own, self)) {
      return TRUE;
   }
   int err = pthread_mutex_trylock(mutex);
   if (err == EBUSY) {
      return FALSE;
   }
   if (UNLIKELY(err != 0)) {
      MXUserPanicWithDump(header, "%s: Internal error (%d)\n", where, err);
   }
   MXUserNoteAcquired(own, self);
   return TRUE;
}

static inline void
MXUserReleaseNative(pthread_mutex_t *mutex, MXUserOwnership *own)
{
   ASSERT(own->count.load(std::memory_order_relaxed) > 0 &&
          own->owner.load(std::memory_order_relaxed) == MXUserCurThread());
   int32 count = own->count.load(std::memory_order_relaxed) - 1;
   own->count.store(count, std::memory_order_relaxed);
   if (count == 0) {
      own->owner.store(MXUSER_NO_OWNER, std::memory_order_relaxed);
      pthread_mutex_unlock(mutex);
   }
}

static inline Bool
MXUserIsHeldNative(const MXUserOwnership *own)
{
   return own->count.load(std::memory_order_relaxed) > 0 &&
          own->owner.load(std::memory_order_relaxed) == MXUserCurThread();
}

/* Publishes a lock made by a Once creator; the loser's copy is destroyed. */
template <typename T>
static inline T *
MXUserPublishOnce(T **storage, T *fresh, void (*destroy)(T *))
{
   T *expected = NULL;

   if (!__atomic_compare_exchange_n(storage, &expected, fresh, FALSE,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      destroy(fresh);
      return expected;
   }
   return fresh;
}

#endif /* ULINT_H */
