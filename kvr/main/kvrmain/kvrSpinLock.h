/*
 * kvrSpinLock.h --
 *
 *    The display core's spin lock: a word taken by test-and-set, for
 *    sections of a few instructions. A waiter watches the word without
 *    writing it between tries and yields its processor every 64 failed
 *    tries, so that a holder that lost its processor gets it back.
 */

#ifndef KVR_SPIN_LOCK_H
#define KVR_SPIN_LOCK_H

#include <sched.h>

#include <atomic>

constexpr unsigned KVR_SPINS_PER_YIELD = 63;

inline void
KVRSpinAcquire(std::atomic<int> &lock)
{
   unsigned spins = 0;
   while (lock.exchange(1, std::memory_order_acquire) != 0) {
      do {
         if ((++spins & KVR_SPINS_PER_YIELD) == 0) {
            sched_yield();
         } else {
            __builtin_ia32_pause();
         }
      } while (lock.load(std::memory_order_relaxed) != 0);
   }
}


inline void
KVRSpinRelease(std::atomic<int> &lock)
{
   lock.store(0, std::memory_order_release);
}

#endif /* KVR_SPIN_LOCK_H */
