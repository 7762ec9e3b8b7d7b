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

NORETURN void MXUserPanicWithDump(MXUserHeader *header, const char *fmt, ...)
   PRINTF_LIKE(2, 3);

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

/*
 * The body of every Once creator: the first caller to publish its fresh
 * lock in *storage wins; a loser's copy is destroyed and the winner's
 * returned. The caller passes its own return address as the creator.
 */
template <typename T>
static inline T *
MXUserCreateOnce(T **storage, T *(*create)(const char *, MX_Rank, const void *),
                 void (*destroy)(T *), const char *name, MX_Rank rank,
                 const void *creator)
{
   T *lock = __atomic_load_n(storage, __ATOMIC_ACQUIRE);
   T *expected = NULL;

   if (lock != NULL) {
      return lock;
   }
   lock = create(name, rank, creator);
   if (!__atomic_compare_exchange_n(storage, &expected, lock, FALSE,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      destroy(lock);
      return expected;
   }
   return lock;
}

/*
 * Condition variables and the statistics controls of a lock kind built on
 * a native mutex with an ownership record (recursive and exclusive locks):
 * defines MXUser_CreateCondVar<Kind>Lock, MXUser_WaitCondVar<Kind>Lock,
 * MXUser_TimedWaitCondVar<Kind>Lock, and MXUser_SetContentionRatio<Kind>Lock,
 * MXUser_EnableStats<Kind>Lock, MXUser_DisableStats<Kind>Lock,
 * MXUser_SetMinAccessCount<Kind>Lock and MXUser_ResetStats<Kind>Lock.
 * Statistics are off: every control answers FALSE.
 */
#define MXUSER_DEFINE_LOCK_EXTRAS(Kind, LockType)                            \
   MXUserCondVar *                                                           \
   MXUser_CreateCondVar##Kind##Lock(LockType *lock)                          \
   {                                                                         \
      return MXUserCreateCondVar(&lock->header, &lock->mutex);               \
   }                                                                         \
                                                                             \
   void                                                                      \
   MXUser_WaitCondVar##Kind##Lock(LockType *lock, MXUserCondVar *condVar)    \
   {                                                                         \
      MXUserWaitCondVar(&lock->header, &lock->mutex, &lock->own, condVar,    \
                        MXUSER_WAIT_INFINITE);                               \
   }                                                                         \
                                                                             \
   void                                                                      \
   MXUser_TimedWaitCondVar##Kind##Lock(LockType *lock,                       \
                                       MXUserCondVar *condVar, uint32 msecs) \
   {                                                                         \
      MXUserWaitCondVar(&lock->header, &lock->mutex, &lock->own, condVar,    \
                        msecs);                                              \
   }                                                                         \
                                                                             \
   Bool                                                                      \
   MXUser_SetContentionRatio##Kind##Lock(LockType *, double)                 \
   {                                                                         \
      return FALSE;                                                          \
   }                                                                         \
                                                                             \
   Bool                                                                      \
   MXUser_EnableStats##Kind##Lock(LockType *, Bool, Bool)                    \
   {                                                                         \
      return FALSE;                                                          \
   }                                                                         \
                                                                             \
   Bool                                                                      \
   MXUser_DisableStats##Kind##Lock(LockType *)                               \
   {                                                                         \
      return FALSE;                                                          \
   }                                                                         \
                                                                             \
   Bool                                                                      \
   MXUser_SetMinAccessCount##Kind##Lock(LockType *, uint64)                  \
   {                                                                         \
      return FALSE;                                                          \
   }                                                                         \
                                                                             \
   Bool                                                                      \
   MXUser_ResetStats##Kind##Lock(LockType *)                                 \
   {                                                                         \
      return FALSE;                                                          \
   }

#endif /* ULINT_H */
