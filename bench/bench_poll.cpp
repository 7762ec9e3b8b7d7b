/*
 * The poll loop beside libevent, doing the same work in one run: the
 * dispatch of a delay-0 callback, the dispatch of a descriptor callback
 * with 1, 100 and 4000 registered descriptors, timer churn (add and
 * remove) beside pending timers, and the latency of waking a loop that
 * waits in another thread.
 */

#include <benchmark/benchmark.h>

#include <atomic>
#include <event2/event.h>
#include <event2/thread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "pollLoop.h"

static void
Nothing(void *)
{
}

static void
EvNothing(evutil_socket_t, short, void *)
{
}

/* Room for 4000 descriptors beside the usual ones. */
static void
RaiseDescriptorLimit(void)
{
   struct rlimit rl;

   if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 8192) {
      rl.rlim_cur = rl.rlim_max < 8192 ? rl.rlim_max : 8192;
      setrlimit(RLIMIT_NOFILE, &rl);
   }
}

/* N eventfds, the first of which the benchmark makes readable. */
struct EventFds {
   std::vector<int> fds;
   explicit EventFds(int n)
   {
      RaiseDescriptorLimit();
      for (int i = 0; i < n; i++) {
         fds.push_back(eventfd(0, EFD_NONBLOCK));
      }
   }
   ~EventFds()
   {
      for (int fd : fds) {
         close(fd);
      }
   }
   bool Ok() const
   {
      for (int fd : fds) {
         if (fd < 0) {
            return false;
         }
      }
      return true;
   }
};

static void
ReadEventFd(int fd)
{
   uint64_t v;
   benchmark::DoNotOptimize(read(fd, &v, sizeof v));
}

static void
Signal(int fd)
{
   uint64_t one = 1;
   benchmark::DoNotOptimize(write(fd, &one, sizeof one));
}


/* Delay-0 work handed to the loop, then one non-blocking iteration. */

static void
BM_Poll_Delay0(benchmark::State &state)
{
   PollDefault_Install();
   for (auto _ : state) {
      Poll_AddRealTimeCallback(Nothing, NULL, 0, FALSE, NULL);
      Poll_RunLoopTimed(FALSE, NULL, 0, 0);
   }
   Poll_Shutdown();
}
BENCHMARK(BM_Poll_Delay0);

static void
BM_Libevent_Delay0(benchmark::State &state)
{
   struct event_base *base = event_base_new();
   struct timeval zero = {0, 0};
   for (auto _ : state) {
      event_base_once(base, -1, EV_TIMEOUT, EvNothing, NULL, &zero);
      event_base_loop(base, EVLOOP_ONCE | EVLOOP_NONBLOCK);
   }
   event_base_free(base);
}
BENCHMARK(BM_Libevent_Delay0);


/* One descriptor becomes readable among N registered ones. */

static void
PollReadFd(void *data)
{
   ReadEventFd((int)(intptr_t)data);
}

static void
BM_Poll_Descriptor(benchmark::State &state)
{
   EventFds fds((int)state.range(0));
   if (!fds.Ok()) {
      state.SkipWithError("eventfd failed");
      return;
   }
   PollDefault_Install();
   for (int fd : fds.fds) {
      Poll_AddDeviceCallback(PollReadFd, (void *)(intptr_t)fd, fd, TRUE);
   }
   for (auto _ : state) {
      Signal(fds.fds[0]);
      Poll_RunLoopTimed(FALSE, NULL, 0, 1000000);
   }
   Poll_Shutdown();
}
BENCHMARK(BM_Poll_Descriptor)->Arg(1)->Arg(100)->Arg(4000);

static void
EvReadFd(evutil_socket_t fd, short, void *)
{
   ReadEventFd(fd);
}

static void
BM_Libevent_Descriptor(benchmark::State &state)
{
   EventFds fds((int)state.range(0));
   if (!fds.Ok()) {
      state.SkipWithError("eventfd failed");
      return;
   }
   struct event_base *base = event_base_new();
   std::vector<struct event *> events;
   for (int fd : fds.fds) {
      events.push_back(event_new(base, fd, EV_READ | EV_PERSIST, EvReadFd, NULL));
      event_add(events.back(), NULL);
   }
   for (auto _ : state) {
      Signal(fds.fds[0]);
      event_base_loop(base, EVLOOP_ONCE);
   }
   for (struct event *ev : events) {
      event_free(ev);
   }
   event_base_free(base);
}
BENCHMARK(BM_Libevent_Descriptor)->Arg(1)->Arg(100)->Arg(4000);


/*
 * Adding and removing a timer beside N pending ones; the churning timer's
 * deadline falls in the middle of theirs.
 */

static void
BM_Poll_TimerChurn(benchmark::State &state)
{
   int pending = (int)state.range(0);
   PollDefault_Install();
   for (int i = 0; i < pending; i++) {
      Poll_AddRealTimeCallback(Nothing, (void *)(intptr_t)(i + 1),
                               1000000000 + (int64)i * 997 % 100000, FALSE, NULL);
   }
   for (auto _ : state) {
      Poll_AddRealTimeCallback(Nothing, NULL, 1000050000, FALSE, NULL);
      Poll_RemoveRealTimeCallback(Nothing, NULL, FALSE);
   }
   Poll_Shutdown();
}
BENCHMARK(BM_Poll_TimerChurn)->Arg(0)->Arg(100)->Arg(1000);

static void
BM_Libevent_TimerChurn(benchmark::State &state)
{
   int pending = (int)state.range(0);
   struct event_base *base = event_base_new();
   std::vector<struct event *> events;
   for (int i = 0; i < pending; i++) {
      struct timeval tv = {1000, (suseconds_t)((int64)i * 997 % 100000)};
      events.push_back(evtimer_new(base, EvNothing, NULL));
      evtimer_add(events.back(), &tv);
   }
   struct event *churn = evtimer_new(base, EvNothing, NULL);
   struct timeval later = {1000, 50000};
   for (auto _ : state) {
      evtimer_add(churn, &later);
      evtimer_del(churn);
   }
   event_free(churn);
   for (struct event *ev : events) {
      event_free(ev);
   }
   event_base_free(base);
}
BENCHMARK(BM_Libevent_TimerChurn)->Arg(0)->Arg(100)->Arg(1000);


/*
 * Wake-up latency: another thread waits in the loop; each iteration hands
 * it a delay-0 callback and waits until it has run.
 */

static std::atomic<uint64> wakeDone;

static void
PollMarkDone(void *)
{
   wakeDone.fetch_add(1, std::memory_order_release);
}

static void
WaitFor(uint64 target)
{
   while (wakeDone.load(std::memory_order_acquire) < target) {
   }
}

static void
BM_Poll_WakeUp(benchmark::State &state)
{
   Bool exitFlag = FALSE;
   PollDefault_Install();
   std::thread loop([&] { Poll_RunLoop(TRUE, &exitFlag, 0); });
   uint64 target = wakeDone.load();
   for (auto _ : state) {
      Poll_AddRealTimeCallback(PollMarkDone, NULL, 0, FALSE, NULL);
      WaitFor(++target);
   }
   Poll_AddRealTimeCallback([](void *data) { *(Bool *)data = TRUE; }, &exitFlag, 0,
                            FALSE, NULL);
   loop.join();
   Poll_Shutdown();
}
BENCHMARK(BM_Poll_WakeUp)->UseRealTime();

static void
EvMarkDone(evutil_socket_t, short, void *)
{
   wakeDone.fetch_add(1, std::memory_order_release);
}

static void
BM_Libevent_WakeUp(benchmark::State &state)
{
   evthread_use_pthreads();
   struct event_base *base = event_base_new();
   struct timeval zero = {0, 0};
   /* A persistent timer far ahead keeps the loop waiting. */
   struct event *keep = event_new(base, -1, EV_PERSIST, EvNothing, NULL);
   struct timeval far = {3600, 0};
   event_add(keep, &far);
   std::thread loop([&] { event_base_dispatch(base); });
   uint64 target = wakeDone.load();
   for (auto _ : state) {
      event_base_once(base, -1, EV_TIMEOUT, EvMarkDone, NULL, &zero);
      WaitFor(++target);
   }
   event_base_loopbreak(base);
   loop.join();
   event_free(keep);
   event_base_free(base);
}
BENCHMARK(BM_Libevent_WakeUp)->UseRealTime();
