/*
 * kvncClock.cpp --
 *
 *    The VNC client's clock (see kvncClock.h). The replacement is an
 *    atomic pointer so that the sound library's thread, which reaches the
 *    client audio, reads it safely while a test sets it.
 */

#include <atomic>

#include "hostinfo.h"
#include "kvncClock.h"

namespace {

std::atomic<KVNCClockFunc> kvncClockFunc{nullptr};

} // namespace


double
KVNCClock_Now(void)
{
   KVNCClockFunc clock = kvncClockFunc.load(std::memory_order_relaxed);

   if (clock != nullptr) {
      return clock();
   }
   return (double)Hostinfo_MonotonicTimeNS() * 1e-9;
}


void
KVNCClock_Set(KVNCClockFunc clock)
{
   kvncClockFunc.store(clock, std::memory_order_relaxed);
}
