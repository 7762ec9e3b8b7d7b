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
#include <stddef.h>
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

static_assert(sizeof(MXUserHeader) == MXUSER_LOCK_CORE_OFFSET,
              "the inline lock operations find the owner word after the header");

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
 * A value unique to each live thread, for rank-lock entries: the thread
 * pointer, which reads
 * one register instead of calling into the thread library.
 */
static inline uint64
MXUserCurThread(void)
{
   return (uint64)(uintptr_t)__builtin_thread_pointer();
}

/*
 * The condition-variable wait on a recursive or exclusive lock: gives the
 * lock up completely, waits and takes it back as deep as before.
 */
void MXUserWaitCondVar(MXUserHeader *header, MXUserLockCore *core,
                       MXUserCondVar *condVar, uint32 msecs);
MXUserCondVar *MXUserCreateCondVar(MXUserHeader *header, MXUserLockCore *core);

/*
 * Futex waits and wake-ups. A wait answers 0 after a wake-up, a change of
 * the word or an interruption, ETIMEDOUT at the absolute wall-clock
 * deadline (NULL: none), or another error.
 */
int MXUserFutexWait(uint32 *word, uint32 value, const struct timespec *deadline);
void MXUserFutexWake(uint32 *word, int count);

/* Gives the lock up however deep it is held; the count it had. */
int32 MXUserReleaseFully(MXUserLockCore *core);
/* Takes the lock back after a wait and sets its count. */
void MXUserReacquire(MXUserLockCore *core, int32 count);

/* The external lock a recursive lock is bound to, or NULL. */
void *MXUserBoundLock(void *recLock);

const MXUserHooks *MXUserGetHooks(void);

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
 * an owner word (recursive and exclusive locks):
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
      return MXUserCreateCondVar(&lock->header, &lock->core);                \
   }                                                                         \
                                                                             \
   void                                                                      \
   MXUser_WaitCondVar##Kind##Lock(LockType *lock, MXUserCondVar *condVar)    \
   {                                                                         \
      MXUserWaitCondVar(&lock->header, &lock->core, condVar,                 \
                        MXUSER_WAIT_INFINITE);                               \
   }                                                                         \
                                                                             \
   void                                                                      \
   MXUser_TimedWaitCondVar##Kind##Lock(LockType *lock,                       \
                                       MXUserCondVar *condVar, uint32 msecs) \
   {                                                                         \
      MXUserWaitCondVar(&lock->header, &lock->core, condVar, msecs);         \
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
