/*
 * ulWait.cpp --
 *
 *    The out-of-line half of recursive and exclusive locks: thread
 *    numbers, waiting for a busy lock on its owner word with a futex,
 *    waking a waiter, and the operations of locks bound to an external
 *    lock. The inline half, which takes and gives back a free lock, is in
 *    userlock.h.
 *
 *    Futexes are used directly rather than a pthread mutex so that the
 *    uncontended operations stay in the caller, one atomic instruction
 *    each, and so that the owner, which the operations need anyway, is the
 *    lock word itself.
 */

#include <linux/futex.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "panic.h"
#include "ulInt.h"

__thread uint32 mxUserThreadNumber __attribute__((tls_model("initial-exec")));

static std::atomic<uint32> mxUserNextThreadNumber{1};


uint32
MXUserNewThreadNumber(void)
{
   uint32 n = mxUserNextThreadNumber.fetch_add(1, std::memory_order_relaxed);

   /* Numbers are never reused, so that no thread can pass for another. */
   if (n >= MXUSER_LOCK_WAITERS - 1) {
      Panic("%s: too many threads!\n", "MXUserNewThreadNumber");
   }
   mxUserThreadNumber = n;
   return n;
}


static long
MXUserFutex(uint32 *word, int op, uint32 value, const struct timespec *timeout,
            uint32 bitset)
{
   return syscall(SYS_futex, word, op, value, timeout, NULL, bitset);
}


/*
 * Sleeps while *word holds value, or until the absolute wall-clock time
 * deadline (NULL: no limit). 0 after a wake-up (or a change of the word,
 * or an interruption: all spurious wake-ups to the caller), otherwise the
 * error.
 */
int
MXUserFutexWait(uint32 *word, uint32 value, const struct timespec *deadline)
{
   long r = deadline == NULL
               ? MXUserFutex(word, FUTEX_WAIT_PRIVATE, value, NULL, 0)
               : MXUserFutex(word, FUTEX_WAIT_BITSET_PRIVATE | FUTEX_CLOCK_REALTIME,
                             value, deadline, FUTEX_BITSET_MATCH_ANY);
   if (r == 0 || errno == EAGAIN || errno == EINTR) {
      return 0;
   }
   return errno;
}


void
MXUserFutexWake(uint32 *word, int count)
{
   MXUserFutex(word, FUTEX_WAKE_PRIVATE, (uint32)count, NULL, 0);
}


/*
 * Takes a lock that another thread holds. A thread that goes to sleep
 * first marks the word as having waiters, so that the owner's release
 * wakes one; a thread that slept takes the lock with the mark set, since
 * others may still sleep on it. (Spinning first was tried: with several
 * threads after one lock it only makes them fight over the word.)
 */
static void
MXUserAcquireBusy(MXUserLockCore *core, uint32 self)
{
   for (;;) {
      uint32 word = __atomic_load_n(&core->word, __ATOMIC_RELAXED);
      if (word == 0) {
         if (__atomic_compare_exchange_n(&core->word, &word, self | MXUSER_LOCK_WAITERS,
                                         0, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
            return;
         }
         continue;
      }
      if (!(word & MXUSER_LOCK_WAITERS)) {
         if (!__atomic_compare_exchange_n(&core->word, &word, word | MXUSER_LOCK_WAITERS,
                                          0, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
            continue;
         }
         word |= MXUSER_LOCK_WAITERS;
      }
      MXUserFutexWait(&core->word, word, NULL);
   }
}


void
MXUserAcquireContended(void *lock, MXUserLockCore *core, uint32 self,
                       Bool recursive)
{
   if (recursive && __atomic_load_n(&core->word, __ATOMIC_RELAXED) == MXUSER_LOCK_BOUND) {
      MXUserGetHooks()->acquireExternal(MXUserBoundLock(lock));
      return;
   }
   MXUserAcquireBusy(core, self);
   __atomic_store_n(&core->count, 1, __ATOMIC_RELAXED);
}


Bool
MXUserTryAcquireSlow(void *lock, MXUserLockCore *core, Bool recursive)
{
   (void)core;
   if (recursive && MXUserBoundLock(lock) != NULL) {
      return MXUserGetHooks()->tryAcquireExternal(MXUserBoundLock(lock));
   }
   return FALSE;
}


void
MXUserWake(MXUserLockCore *core)
{
   MXUserFutexWake(&core->word, 1);
}


/* The count drops to 0: the lock is free, and a sleeper is woken. */
static void
MXUserGiveBack(MXUserLockCore *core)
{
   __atomic_store_n(&core->count, 0, __ATOMIC_RELAXED);
   if (__atomic_exchange_n(&core->word, 0, __ATOMIC_RELEASE) & MXUSER_LOCK_WAITERS) {
      MXUserWake(core);
   }
}


/*
 * A release that the inline path does not take: a bound lock, or a
 * release by a thread that does not hold the lock (checked in debug
 * builds; otherwise the count goes down as it would for the owner).
 */
void
MXUserReleaseSlow(void *lock, MXUserLockCore *core, Bool recursive)
{
   if (recursive && MXUserBoundLock(lock) != NULL) {
      MXUserGetHooks()->releaseExternal(MXUserBoundLock(lock));
      return;
   }
   int32 count = __atomic_load_n(&core->count, __ATOMIC_RELAXED);
   ASSERT(count > 0 && (__atomic_load_n(&core->word, __ATOMIC_RELAXED) &
                        ~MXUSER_LOCK_WAITERS) == MXUserThreadNumber());
   if (count == 1) {
      MXUserGiveBack(core);
   } else {
      __atomic_store_n(&core->count, count - 1, __ATOMIC_RELAXED);
   }
}


Bool
MXUserIsHeldSlow(void *lock, Bool recursive)
{
   if (recursive && MXUserBoundLock(lock) != NULL) {
      return MXUserGetHooks()->isExternalHeld(MXUserBoundLock(lock));
   }
   return FALSE;
}


int32
MXUserReleaseFully(MXUserLockCore *core)
{
   int32 count = __atomic_load_n(&core->count, __ATOMIC_RELAXED);

   MXUserGiveBack(core);
   return count;
}


void
MXUserReacquire(MXUserLockCore *core, int32 count)
{
   uint32 self = MXUserThreadNumber();
   uint32 word = 0;

   if (!__atomic_compare_exchange_n(&core->word, &word, self, 0, __ATOMIC_ACQUIRE,
                                    __ATOMIC_RELAXED)) {
      MXUserAcquireBusy(core, self);
   }
   __atomic_store_n(&core->count, count, __ATOMIC_RELAXED);
}
