/*
 * userlock.h --
 *
 *    The lock family: recursive locks, exclusive locks, counting
 *    semaphores, rank locks and condition variables. Every lock has a name
 *    and a rank number; both are stored and shown in lock dumps, ranks are
 *    never checked against an acquisition order.
 *
 *    Misuse (destroying a held lock, releasing a rank lock one does not
 *    hold, a native error) dumps the lock as warnings and panics.
 *
 *    Taking and giving back a free recursive or exclusive lock is inline
 *    here: one compare-and-swap of the lock's owner word takes it, one
 *    exchange gives it back. The library is called only when a thread has
 *    to wait, when waiters must be woken, and for locks bound to an
 *    external lock.
 */

#ifndef USERLOCK_H
#define USERLOCK_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MXUserRecLock MXUserRecLock;
typedef struct MXUserExclLock MXUserExclLock;
typedef struct MXUserSemaphore MXUserSemaphore;
typedef struct MXUserRankLock MXUserRankLock;
typedef struct MXUserCondVar MXUserCondVar;

typedef uint32 MX_Rank;

#define MXUSER_WAIT_INFINITE 0xFFFFFFFFu

/*
 * Creation. A NULL name gives "R-%p", "X-%p", "Sema-%p" or "Rank-%p" of
 * the creating code address. The Once forms return the lock stored at
 * *storage, or create one and publish it there with compare-and-swap.
 */
MXUserRecLock *MXUser_CreateRecLock(const char *name, MX_Rank rank);
MXUserRecLock *MXUser_CreateRecLockOnce(MXUserRecLock **storage,
                                        const char *name, MX_Rank rank);
MXUserExclLock *MXUser_CreateExclLock(const char *name, MX_Rank rank);
MXUserExclLock *MXUser_CreateExclLockOnce(MXUserExclLock **storage,
                                          const char *name, MX_Rank rank);
MXUserSemaphore *MXUser_CreateSemaphore(const char *name, MX_Rank rank);
MXUserSemaphore *MXUser_CreateSemaphoreOnce(MXUserSemaphore **storage,
                                            const char *name, MX_Rank rank);
MXUserRankLock *MXUser_CreateRankLock(const char *name, MX_Rank rank);


/* Recursive locks: the owner may take the lock again; each take counts. */

static inline void MXUser_AcquireRecLock(MXUserRecLock *lock);
static inline Bool MXUser_TryAcquireRecLock(MXUserRecLock *lock);
static inline void MXUser_ReleaseRecLock(MXUserRecLock *lock);
static inline Bool MXUser_IsRecLockHeld(MXUserRecLock *lock);
void MXUser_IncRefRecLock(MXUserRecLock *lock);
/* Drops a reference; the last one destroys the lock. */
void MXUser_DecRefRecLock(MXUserRecLock *lock);
void MXUser_DestroyRecLock(MXUserRecLock *lock);
void MXUser_DumpRecLock(MXUserRecLock *lock);


/* Exclusive locks: the owner taking it again only counts up. */

static inline void MXUser_AcquireExclLock(MXUserExclLock *lock);
static inline Bool MXUser_TryAcquireExclLock(MXUserExclLock *lock);
static inline void MXUser_ReleaseExclLock(MXUserExclLock *lock);
static inline Bool MXUser_IsExclLockHeld(MXUserExclLock *lock);
void MXUser_DestroyExclLock(MXUserExclLock *lock);


/* Counting semaphores, starting at 0. */

void MXUser_DownSemaphore(MXUserSemaphore *sema);
/* FALSE when the count stayed 0 for msecs milliseconds. */
Bool MXUser_TimedDownSemaphore(MXUserSemaphore *sema, uint32 msecs);
/* FALSE when it would block. */
Bool MXUser_TryDownSemaphore(MXUserSemaphore *sema);
void MXUser_UpSemaphore(MXUserSemaphore *sema);
void MXUser_DestroySemaphore(MXUserSemaphore *sema);


/* Rank locks: never block, only count who holds them. */

void MXUser_AcquireRankLock(MXUserRankLock *lock);
void MXUser_ReleaseRankLock(MXUserRankLock *lock);
void MXUser_DestroyRankLock(MXUserRankLock *lock);


/*
 * Condition variables, bound to one recursive or exclusive lock. A wait
 * gives the lock up completely, however deep the caller holds it, and
 * returns holding it as deep again; a timeout returns like a wake-up.
 */

MXUserCondVar *MXUser_CreateCondVarRecLock(MXUserRecLock *lock);
MXUserCondVar *MXUser_CreateCondVarExclLock(MXUserExclLock *lock);
void MXUser_WaitCondVarRecLock(MXUserRecLock *lock, MXUserCondVar *condVar);
void MXUser_TimedWaitCondVarRecLock(MXUserRecLock *lock, MXUserCondVar *condVar,
                                    uint32 msecs);
void MXUser_WaitCondVarExclLock(MXUserExclLock *lock, MXUserCondVar *condVar);
void MXUser_TimedWaitCondVarExclLock(MXUserExclLock *lock, MXUserCondVar *condVar,
                                     uint32 msecs);
void MXUser_SignalCondVar(MXUserCondVar *condVar);
void MXUser_BroadcastCondVar(MXUserCondVar *condVar);
void MXUser_DestroyCondVar(MXUserCondVar *condVar);


/* Panic state and hooks. */

/* Marks the library as in panic and calls the panic hook, if any. */
void MXUser_SetInPanic(const char *fmt, va_list args) PRINTF_LIKE(1, 0);
Bool MXUser_InPanic(void);

typedef struct MXUserHooks {
   /* Operations on bound external locks. */
   void (*acquireExternal)(void *lock);
   void (*releaseExternal)(void *lock);
   Bool (*tryAcquireExternal)(void *lock);
   Bool (*isExternalHeld)(void *lock);
   const char *(*externalName)(void *lock);
   /* Receives the panic format and arguments. */
   void (*panic)(const char *fmt, va_list args) PRINTF_LIKE(1, 0);
   Bool (*inPanic)(void);
   void (*spare1)(void);
   void (*spare2)(void);
} MXUserHooks;

/* Installs the hooks only when none is set yet. */
void MXUser_InstallHooks(const MXUserHooks *hooks);

/*
 * A recursive lock that forwards to an external lock; NULL unless the five
 * external-lock hooks are installed.
 */
MXUserRecLock *MXUser_BindExternalLock(void *externalLock, MX_Rank rank);
void *MXUser_GetBoundLock(MXUserRecLock *lock);

/* The rank of any kind of lock except a condition variable. */
MX_Rank MXUser_GetRank(void *lock);


/*
 * Statistics controls. Statistics are off in this system: every control
 * answers FALSE.
 */
Bool MXUser_SetContentionRatioRecLock(MXUserRecLock *lock, double ratio);
Bool MXUser_EnableStatsRecLock(MXUserRecLock *lock, Bool trackAcquisitionTime,
                               Bool trackHeldTime);
Bool MXUser_DisableStatsRecLock(MXUserRecLock *lock);
Bool MXUser_SetMinAccessCountRecLock(MXUserRecLock *lock, uint64 count);
Bool MXUser_ResetStatsRecLock(MXUserRecLock *lock);
Bool MXUser_SetContentionRatioExclLock(MXUserExclLock *lock, double ratio);
Bool MXUser_EnableStatsExclLock(MXUserExclLock *lock, Bool trackAcquisitionTime,
                                Bool trackHeldTime);
Bool MXUser_DisableStatsExclLock(MXUserExclLock *lock);
Bool MXUser_SetMinAccessCountExclLock(MXUserExclLock *lock, uint64 count);
Bool MXUser_ResetStatsExclLock(MXUserExclLock *lock);

/* A library flag that nothing in the system sets. */
Bool MXUser_GetSpareFlag(void);
void MXUser_ClearSpareFlag(void);


/*
 * The inline operations of recursive and exclusive locks. What follows is
 * the lock family's own business; callers use only the operations above.
 *
 * Both records hold, right after their common header, the owner word and
 * the count. The owner word is 0 when the lock is free, otherwise the
 * owner's thread number (see MXUserThreadNumber), with MXUSER_LOCK_WAITERS
 * set while other threads may sleep on it (it is also the word they sleep
 * on). A lock bound to an external lock has MXUSER_LOCK_BOUND there, which
 * no thread number matches, so that every operation goes to the library.
 * Only the owner changes the count.
 */

typedef struct MXUserLockCore {
   uint32 word;
   int32 count;
} MXUserLockCore;

#define MXUSER_LOCK_CORE_OFFSET 56     /* checked where the records are defined */
#define MXUSER_LOCK_WAITERS     0x80000000u
#define MXUSER_LOCK_BOUND       0xFFFFFFFFu

/* This thread's number: 1 to 0x7FFFFFFE, never reused in the process. */
extern __thread uint32 mxUserThreadNumber __attribute__((tls_model("initial-exec")));
uint32 MXUserNewThreadNumber(void);

/* The paths of the library: waiting, waking, bound locks, misuse. */
void MXUserAcquireContended(void *lock, MXUserLockCore *core, uint32 self,
                            Bool recursive);
Bool MXUserTryAcquireSlow(void *lock, MXUserLockCore *core, Bool recursive);
void MXUserReleaseSlow(void *lock, MXUserLockCore *core, Bool recursive);
void MXUserWake(MXUserLockCore *core);
Bool MXUserIsHeldSlow(void *lock, Bool recursive);

static inline uint32
MXUserThreadNumber(void)
{
   uint32 n = mxUserThreadNumber;
   return LIKELY(n != 0) ? n : MXUserNewThreadNumber();
}

static inline MXUserLockCore *
MXUserCoreOf(void *lock)
{
   return (MXUserLockCore *)((char *)lock + MXUSER_LOCK_CORE_OFFSET);
}

/*
 * Takes the lock when it is free or already this thread's (taking it
 * again needs no atomic instruction: only the owner counts). Otherwise
 * FALSE, with the owner word as it was seen.
 */
static inline Bool
MXUserTakeFast(MXUserLockCore *core, uint32 self, uint32 *word)
{
   *word = __atomic_load_n(&core->word, __ATOMIC_RELAXED);
   if ((*word & ~MXUSER_LOCK_WAITERS) == self) {
      __atomic_store_n(&core->count,
                       __atomic_load_n(&core->count, __ATOMIC_RELAXED) + 1,
                       __ATOMIC_RELAXED);
      return TRUE;
   }
   if (LIKELY(*word == 0 &&
              __atomic_compare_exchange_n(&core->word, word, self, 0,
                                          __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))) {
      __atomic_store_n(&core->count, 1, __ATOMIC_RELAXED);
      return TRUE;
   }
   return FALSE;
}

static inline void
MXUserAcquireFast(void *lock, Bool recursive)
{
   MXUserLockCore *core = MXUserCoreOf(lock);
   uint32 self = MXUserThreadNumber();
   uint32 word;

   if (UNLIKELY(!MXUserTakeFast(core, self, &word))) {
      MXUserAcquireContended(lock, core, self, recursive);
   }
}

static inline Bool
MXUserTryAcquireFast(void *lock, Bool recursive)
{
   MXUserLockCore *core = MXUserCoreOf(lock);
   uint32 word;

   if (LIKELY(MXUserTakeFast(core, MXUserThreadNumber(), &word))) {
      return TRUE;
   }
   return UNLIKELY(word == MXUSER_LOCK_BOUND) ? MXUserTryAcquireSlow(lock, core, recursive)
                                              : FALSE;
}

static inline void
MXUserReleaseFast(void *lock, Bool recursive)
{
   MXUserLockCore *core = MXUserCoreOf(lock);
   int32 count = __atomic_load_n(&core->count, __ATOMIC_RELAXED);

   if (count > 1) {
      __atomic_store_n(&core->count, count - 1, __ATOMIC_RELAXED);
      return;
   }
   if (UNLIKELY(count != 1 ||
                (__atomic_load_n(&core->word, __ATOMIC_RELAXED) & ~MXUSER_LOCK_WAITERS) !=
                   MXUserThreadNumber())) {
      MXUserReleaseSlow(lock, core, recursive);
      return;
   }
   __atomic_store_n(&core->count, 0, __ATOMIC_RELAXED);
   if (UNLIKELY(__atomic_exchange_n(&core->word, 0, __ATOMIC_RELEASE) &
                MXUSER_LOCK_WAITERS)) {
      MXUserWake(core);
   }
}

static inline Bool
MXUserIsHeldFast(void *lock, Bool recursive)
{
   uint32 word = __atomic_load_n(&MXUserCoreOf(lock)->word, __ATOMIC_RELAXED);

   if (UNLIKELY(word == MXUSER_LOCK_BOUND)) {
      return MXUserIsHeldSlow(lock, recursive);
   }
   return (word & ~MXUSER_LOCK_WAITERS) == MXUserThreadNumber();
}

static inline void
MXUser_AcquireRecLock(MXUserRecLock *lock)
{
   MXUserAcquireFast(lock, TRUE);
}

static inline Bool
MXUser_TryAcquireRecLock(MXUserRecLock *lock)
{
   return MXUserTryAcquireFast(lock, TRUE);
}

static inline void
MXUser_ReleaseRecLock(MXUserRecLock *lock)
{
   MXUserReleaseFast(lock, TRUE);
}

static inline Bool
MXUser_IsRecLockHeld(MXUserRecLock *lock)
{
   return MXUserIsHeldFast(lock, TRUE);
}

static inline void
MXUser_AcquireExclLock(MXUserExclLock *lock)
{
   MXUserAcquireFast(lock, FALSE);
}

static inline Bool
MXUser_TryAcquireExclLock(MXUserExclLock *lock)
{
   return MXUserTryAcquireFast(lock, FALSE);
}

static inline void
MXUser_ReleaseExclLock(MXUserExclLock *lock)
{
   MXUserReleaseFast(lock, FALSE);
}

static inline Bool
MXUser_IsExclLockHeld(MXUserExclLock *lock)
{
   return MXUserIsHeldFast(lock, FALSE);
}

#ifdef __cplusplus
}
#endif

#endif /* USERLOCK_H */
