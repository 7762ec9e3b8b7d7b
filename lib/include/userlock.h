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

void MXUser_AcquireRecLock(MXUserRecLock *lock);
Bool MXUser_TryAcquireRecLock(MXUserRecLock *lock);
void MXUser_ReleaseRecLock(MXUserRecLock *lock);
Bool MXUser_IsRecLockHeld(MXUserRecLock *lock);
void MXUser_IncRefRecLock(MXUserRecLock *lock);
/* Drops a reference; the last one destroys the lock. */
void MXUser_DecRefRecLock(MXUserRecLock *lock);
void MXUser_DestroyRecLock(MXUserRecLock *lock);
void MXUser_DumpRecLock(MXUserRecLock *lock);


/* Exclusive locks: the owner taking it again only counts up. */

void MXUser_AcquireExclLock(MXUserExclLock *lock);
Bool MXUser_TryAcquireExclLock(MXUserExclLock *lock);
void MXUser_ReleaseExclLock(MXUserExclLock *lock);
Bool MXUser_IsExclLockHeld(MXUserExclLock *lock);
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

#ifdef __cplusplus
}
#endif

#endif /* USERLOCK_H */
