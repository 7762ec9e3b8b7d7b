/*
 * fakePoll.cpp --
 *
 *    The poll clock: a poll implementation whose time is a virtual
 *    microsecond counter. Timers fall due when the test moves the clock
 *    (FakeCore_AdvanceClock) or when a loop run waits; a wait moves the
 *    clock to the next deadline instead of sleeping. Descriptors are
 *    polled without blocking, so real sockets still work.
 *
 *    The registrations are guarded by one mutex, which is free while a
 *    callback runs; callbacks may add and remove callbacks, themselves
 *    included. A callback registered with a lock runs only when that lock
 *    can be taken at once, else it stays due.
 */

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>

#include "fakeCore.h"
#include "fakeCoreInt.h"
#include "panic.h"
#include "pollLoop.h"
#include "vm_assert.h"

namespace {

/* A callback that reschedules itself for the same moment this often is a runaway. */
constexpr int FAKE_POLL_MAX_PASSES_AT_ONE_TIME = 100000;

struct FakePollEntry {
   uint64 seq;
   PollClassSet classSet;
   uint32 flags;
   PollerFunction func;
   void *clientData;
   PollCallbackType type;
   int64 info;           /* timer: period of a periodic one; device: fd; main loop: weight */
   uint64 deadline;
   MXUserRecLock *lock;
};

struct FakePoll {
   std::mutex mutex;
   std::list<FakePollEntry> entries;
   uint64 nextSeq = 1;
   std::atomic<uint64> now{0};
};

FakePoll fakePoll;


bool
IsPeriodic(const FakePollEntry &e)
{
   return (e.flags & POLL_FLAG_PERIODIC) != 0;
}


/*
 * Takes the entry of seq out for one call: a one-shot leaves the list, a
 * periodic timer moves to its next deadline. FALSE when it is gone or its
 * lock is busy; on TRUE its lock, if any, is held.
 */
bool
TakeForCall(uint64 seq, FakePollEntry *out)
{
   std::lock_guard<std::mutex> guard(fakePoll.mutex);
   auto it = std::find_if(fakePoll.entries.begin(), fakePoll.entries.end(),
                          [seq](const FakePollEntry &e) { return e.seq == seq; });
   if (it == fakePoll.entries.end()) {
      return false;
   }
   if (it->lock != NULL && !MXUser_TryAcquireRecLock(it->lock)) {
      return false;
   }
   *out = *it;
   if (!IsPeriodic(*it)) {
      fakePoll.entries.erase(it);
   } else if (it->type == POLL_REALTIME) {
      it->deadline = fakePoll.now + (uint64)std::max<int64>(it->info, 1);
   }
   return true;
}


void
Call(const FakePollEntry &e)
{
   e.func(e.clientData);
   if (e.lock != NULL) {
      MXUser_ReleaseRecLock(e.lock);
   }
}


/* Runs each of the chosen entries once; TRUE when any ran. */
bool
RunEach(const std::vector<uint64> &seqs)
{
   bool ran = false;

   for (uint64 seq : seqs) {
      FakePollEntry e;
      if (TakeForCall(seq, &e)) {
         Call(e);
         ran = true;
      }
   }
   return ran;
}


/*
 * The entries of a kind and class set that pick accepts, ordered by key and
 * among equal keys by registration.
 */
template <typename Pick, typename Key>
std::vector<uint64>
Chosen(PollCallbackType type, PollClassSet classes, Pick pick, Key key)
{
   std::lock_guard<std::mutex> guard(fakePoll.mutex);
   std::vector<const FakePollEntry *> found;

   for (const FakePollEntry &e : fakePoll.entries) {
      if (e.type == type && (e.classSet & classes) != 0 && pick(e)) {
         found.push_back(&e);
      }
   }
   std::stable_sort(found.begin(), found.end(),
                    [&key](const FakePollEntry *a, const FakePollEntry *b) {
                       return key(*a) < key(*b);
                    });
   std::vector<uint64> seqs;
   for (const FakePollEntry *e : found) {
      seqs.push_back(e->seq);
   }
   return seqs;
}


/* The timers of the class set that are due now, earliest deadline first. */
std::vector<uint64>
DueTimers(PollClassSet classes)
{
   uint64 now = fakePoll.now;
   return Chosen(POLL_REALTIME, classes,
                 [now](const FakePollEntry &e) { return e.deadline <= now; },
                 [](const FakePollEntry &e) { return e.deadline; });
}


/* The earliest deadline after now among the class set's timers, or 0 for none. */
uint64
NextDeadline(PollClassSet classes)
{
   std::lock_guard<std::mutex> guard(fakePoll.mutex);
   uint64 next = 0;

   for (const FakePollEntry &e : fakePoll.entries) {
      if (e.type == POLL_REALTIME && (e.classSet & classes) != 0 &&
          e.deadline > fakePoll.now && (next == 0 || e.deadline < next)) {
         next = e.deadline;
      }
   }
   return next;
}


/* Runs due timers at this moment until none is left that can run now. */
bool
RunDueTimers(PollClassSet classes)
{
   bool ranAny = false;

   for (int pass = 0; RunEach(DueTimers(classes)); pass++) {
      if (pass == FAKE_POLL_MAX_PASSES_AT_ONE_TIME) {
         Panic("fake poll clock: timers keep falling due at %llu us\n",
               (unsigned long long)fakePoll.now.load());
      }
      ranAny = true;
   }
   return ranAny;
}


/* Main-loop callbacks of the class, by weight. */
std::vector<uint64>
MainLoopCallbacks(PollClassSet classes)
{
   return Chosen(POLL_MAIN_LOOP, classes, [](const FakePollEntry &) { return true; },
                 [](const FakePollEntry &e) { return e.info; });
}


/* Descriptor callbacks of the class whose descriptors are ready, polled without waiting. */
std::vector<uint64>
ReadyDevices(PollClassSet classes)
{
   std::vector<uint64> seqs;
   std::vector<pollfd> fds;
   {
      std::lock_guard<std::mutex> guard(fakePoll.mutex);
      for (const FakePollEntry &e : fakePoll.entries) {
         if (e.type == POLL_DEVICE && (e.classSet & classes) != 0) {
            short events = ((e.flags & POLL_FLAG_READ) ? POLLIN : 0) |
                           ((e.flags & POLL_FLAG_WRITE) ? POLLOUT : 0);
            fds.push_back({ (int)e.info, events, 0 });
            seqs.push_back(e.seq);
         }
      }
   }
   if (fds.empty() || poll(fds.data(), fds.size(), 0) <= 0) {
      return {};
   }
   std::vector<uint64> ready;
   for (size_t i = 0; i < fds.size(); i++) {
      if (fds[i].revents != 0) {
         ready.push_back(seqs[i]);
      }
   }
   return ready;
}


void
FakePollStartup(void)
{
   std::lock_guard<std::mutex> guard(fakePoll.mutex);
   fakePoll.entries.clear();
}


void
FakePollShutdown(void)
{
   std::lock_guard<std::mutex> guard(fakePoll.mutex);
   fakePoll.entries.clear();
}


/*
 * One pass runs the class's main-loop callbacks, its due timers and its
 * ready descriptors; a pass that ran nothing waits, which moves the clock
 * to the class's next deadline, at most timeout microseconds on.
 */
void
FakePollRunLoopTimed(Bool loop, Bool *exit, int pollClass, int timeout)
{
   VERIFY(pollClass >= 0 && pollClass < POLL_NUM_CLASSES);
   VERIFY(!loop || exit != NULL);
   PollClassSet classes = POLL_CLASS_SET(pollClass);

   do {
      bool ran = RunEach(MainLoopCallbacks(classes));
      ran = RunDueTimers(classes) || ran;
      ran = RunEach(ReadyDevices(classes)) || ran;
      if (!ran && timeout > 0) {
         uint64 limit = fakePoll.now + (uint64)timeout;
         uint64 next = NextDeadline(classes);
         fakePoll.now = next != 0 && next < limit ? next : limit;
      }
   } while (loop && !*exit);
}


int
FakePollAddCallback(PollClassSet classSet, uint32 flags, PollerFunction f, void *clientData,
                    PollCallbackType type, int64 info, MXUserRecLock *lock)
{
   VERIFY(classSet != 0 && (classSet & ~POLL_CS_ALL) == 0);
   VERIFY(f != NULL);
   VERIFY(type >= POLL_REALTIME && type <= POLL_MAIN_LOOP);

   std::lock_guard<std::mutex> guard(fakePoll.mutex);
   FakePollEntry e{ fakePoll.nextSeq++, classSet, flags, f, clientData, type, info, 0, lock };
   if (type == POLL_REALTIME) {
      e.deadline = fakePoll.now + (uint64)std::max<int64>(info, 0);
   }
   fakePoll.entries.push_back(e);
   return POLL_OK;
}


Bool
FakePollRemove(PollClassSet classSet, uint32 flags, PollerFunction f, bool anyData,
               void *clientData, PollCallbackType type, void **clientDataOut)
{
   std::lock_guard<std::mutex> guard(fakePoll.mutex);
   for (auto it = fakePoll.entries.begin(); it != fakePoll.entries.end(); ++it) {
      if (it->type == type && it->classSet == classSet && it->flags == flags &&
          it->func == f && (anyData || it->clientData == clientData)) {
         if (clientDataOut != NULL) {
            *clientDataOut = it->clientData;
         }
         fakePoll.entries.erase(it);
         return TRUE;
      }
   }
   return FALSE;
}


Bool
FakePollRemoveCallback(PollClassSet classSet, uint32 flags, PollerFunction f,
                       void *clientData, PollCallbackType type)
{
   return FakePollRemove(classSet, flags, f, false, clientData, type, NULL);
}


Bool
FakePollRemoveByFunction(PollClassSet classSet, uint32 flags, PollerFunction f,
                         PollCallbackType type, void **clientData)
{
   return FakePollRemove(classSet, flags, f, true, NULL, type, clientData);
}


Bool
FakePollIsLockingEnabled(void)
{
   return TRUE;
}


/* Nobody waits in real time, so there is nobody to wake. */
void
FakePollWakeClass(PollClassSet classSet)
{
   (void)classSet;
}


const PollImpl fakePollImpl = {
   FakePollStartup,
   FakePollShutdown,
   FakePollRunLoopTimed,
   FakePollAddCallback,
   FakePollRemoveCallback,
   FakePollRemoveByFunction,
   FakePollIsLockingEnabled,
   FakePollWakeClass,
};

} // namespace


void
FakeCorePollReset(void)
{
   std::lock_guard<std::mutex> guard(fakePoll.mutex);
   fakePoll.entries.clear();
   fakePoll.now = 0;
}


void
FakeCore_InstallPollClock(void)
{
   Poll_InstallImpl(&fakePollImpl);
}


void
FakeCore_AdvanceClock(uint64 us)
{
   uint64 target = fakePoll.now + us;

   for (;;) {
      RunDueTimers(POLL_CS_ALL);
      uint64 next = NextDeadline(POLL_CS_ALL);
      if (next == 0 || next > target) {
         break;
      }
      fakePoll.now = next;
   }
   fakePoll.now = target;
   RunDueTimers(POLL_CS_ALL);
}


uint64
FakeCore_Now(void)
{
   return fakePoll.now;
}


size_t
FakeCore_PollCallbackCount(void)
{
   std::lock_guard<std::mutex> guard(fakePoll.mutex);
   return fakePoll.entries.size();
}
