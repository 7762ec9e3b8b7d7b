/*
 * vmdbPoll.cpp --
 *
 *    The database's poll object: one class set of the poll loop behind a
 *    table of operations.
 */

#include <stdlib.h>

#include "hostinfo.h"
#include "vmdbPoll.h"

// Wraps one class set of the process's poll loop in a counted object that is used through an
// operation table. Registering and removing build their flags in the same way from the direction
// and the object's extra flags, so a caller must remove with the same direction it registered
// with. Creation picks one of two tables, with or without timers. The sleep helper stands apart:
// it runs the poll loop for a limited time instead of blocking the thread.
static uint32
VmdbPollFlags(const VmdbPoll *poll, uint32 direction)
{
   uint32 flags = (direction & VMDB_POLL_ONESHOT) ? 0 : POLL_FLAG_PERIODIC;

   flags |= poll->extraFlags;
   // The one-shot bit is masked off before the comparison, so VMDB_POLL_WRITE | VMDB_POLL_ONESHOT
   // still selects writing, without the periodic flag. Whatever is not a write is treated as a
   // read.
   flags |= (direction & ~VMDB_POLL_ONESHOT) == VMDB_POLL_WRITE ? POLL_FLAG_WRITE
                                                                : POLL_FLAG_READ;
   return flags;
}


/* The poll loop's answers as database results. */
static VmdbResult
VmdbPollResult(int ret)
{
   switch (ret) {
   case 0:
      return VMDB_S_OK;
   case 2:
      return VMDB_E_NO_MEMORY;
   case 4:
      return VMDB_E_INVALID_ARG;
   default:
      return VMDB_E_FAIL;
   }
}


static void
VmdbPollAddRef(VmdbPoll *poll)
{
   __atomic_add_fetch(&poll->refCount, 1, __ATOMIC_RELAXED);
}


static void
VmdbPollRelease(VmdbPoll *poll)
{
   // Release ordering publishes this holder's writes, and acquire ordering lets the last holder
   // see them before it frees the object. The lock given at creation is not destroyed here.
   if (__atomic_sub_fetch(&poll->refCount, 1, __ATOMIC_ACQ_REL) == 0) {
      free(poll);
   }
}


static VmdbResult
VmdbPollAddCallback(VmdbPoll *poll, uint32 direction, PollerFunction f,
                    void *data, int fd)
{
   return VmdbPollResult(Poll_AddCallback(poll->classSet, VmdbPollFlags(poll, direction),
                                          f, data, POLL_DEVICE, fd, poll->lock));
}


static Bool
VmdbPollRemoveCallback(VmdbPoll *poll, uint32 direction, PollerFunction f,
                       void *data)
{
   return Poll_RemoveCallback(poll->classSet, VmdbPollFlags(poll, direction), f, data,
                              POLL_DEVICE);
}


// Timers are periodic: one keeps firing every delayUS microseconds until VmdbPollRemoveTimer is
// called with the same f and data.
static VmdbResult
VmdbPollAddTimer(VmdbPoll *poll, PollerFunction f, void *data, int64 delayUS)
{
   return VmdbPollResult(Poll_AddCallback(poll->classSet,
                                          POLL_FLAG_PERIODIC | poll->extraFlags, f,
                                          data, POLL_REALTIME, delayUS, poll->lock));
}


static Bool
VmdbPollRemoveTimer(VmdbPoll *poll, PollerFunction f, void *data)
{
   return Poll_RemoveCallback(poll->classSet, POLL_FLAG_PERIODIC | poll->extraFlags,
                              f, data, POLL_REALTIME);
}


// The timer slots are NULL here, so a caller must test them before use on an object created
// without timers.
static const VmdbPollOps vmdbPollOps = {
   VmdbPollAddRef, VmdbPollRelease, VmdbPollAddCallback, VmdbPollRemoveCallback,
   NULL, NULL, NULL,
};

static const VmdbPollOps vmdbPollTimerOps = {
   VmdbPollAddRef, VmdbPollRelease, VmdbPollAddCallback, VmdbPollRemoveCallback,
   VmdbPollAddTimer, VmdbPollRemoveTimer, NULL,
};


VmdbPoll *
VmdbPoll_CreateEx(PollClassSet classSet, Bool timers, uint32 options,
                  MXUserRecLock *lock)
{
   VmdbPoll *poll = (VmdbPoll *)calloc(1, sizeof *poll);

   if (poll == NULL) {
      return NULL;
   }
   poll->ops = timers ? &vmdbPollTimerOps : &vmdbPollOps;
   poll->classSet = classSet;
   poll->refCount = 1;
   poll->lock = lock;
   poll->extraFlags = (options & VMDB_POLL_OPT_OWNER_MARK) ? POLL_FLAG_OWNER : 0;
   return poll;
}


VmdbPoll *
VmdbPoll_Create(PollClassSet classSet)
{
   return VmdbPoll_CreateEx(classSet, FALSE, 0, NULL);
}


VmdbPoll *
VmdbPoll_CreateDefault(void)
{
   static int configured;

   // The exchange lets a single call configure the default poll loop, however many objects are
   // created.
   if (__atomic_exchange_n(&configured, 1, __ATOMIC_ACQ_REL) == 0) {
      PollDefaultOptions options = {};
      options.enabled = 1;
      PollDefault_Configure(&options);
   }
   return VmdbPoll_CreateEx(POLL_CS_MAIN, TRUE, 0, NULL);
}


void
VmdbPoll_Sleep(int32 *ms)
{
   if (*ms <= 0) {
      *ms = 0;
      return;
   }
   int64 start = Hostinfo_MonotonicTimeNS();
   // The product is taken in 64 bits and then capped. For 3000000 ms it is 3000000000 us, above
   // INT32_MAX, so the loop runs for at most 2147483647 us, about 2147 s, and the rest is handed
   // back in *ms.
   Poll_RunLoopTimed(FALSE, NULL, 0, (int)MIN((int64)*ms * 1000, (int64)INT32_MAX));
   // The loop may return early, so the time really spent is measured. Parts of a millisecond are
   // dropped: 1.9 ms counts as 1, and a request of 10 leaves 9.
   int64 elapsedMs = (Hostinfo_MonotonicTimeNS() - start) / 1000000;
   *ms = elapsedMs >= *ms ? 0 : (int32)(*ms - elapsedMs);
}
