/*
 * The default poll loop, driven with real pipes and socket pairs.
 */

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "logCapture.h"
#include "hostinfo.h"
#include "pollLoop.h"
#include "userlock.h"

static int64
NowUS(void)
{
   return Hostinfo_MonotonicTimeNS() / 1000;
}

/* A pipe whose ends close with the test. */
struct Pipe {
   int fd[2] = {-1, -1};
   Pipe() { EXPECT_EQ(pipe(fd), 0); }
   ~Pipe()
   {
      for (int f : fd) {
         if (f >= 0) {
            close(f);
         }
      }
   }
   int Read() const { return fd[0]; }
   void Fill() const { EXPECT_EQ(write(fd[1], "x", 1), 1); }
   void Drain() const
   {
      char buf[64];
      fcntl(fd[0], F_SETFL, O_NONBLOCK);
      while (read(fd[0], buf, sizeof buf) > 0) {
      }
   }
};

class PollTest : public testing::Test {
protected:
   void SetUp() override { PollDefault_Install(); }
   void TearDown() override { Poll_Shutdown(); }

   /* Runs single iterations of class 0 until done() or the time is up. */
   static bool RunUntil(const std::function<bool()> &done, int64 limitUS = 2000000)
   {
      int64 end = NowUS() + limitUS;
      while (!done()) {
         if (NowUS() > end) {
            return false;
         }
         Poll_RunLoopTimed(FALSE, NULL, 0, 10000);
      }
      return true;
   }
};

/* Appends a name to the test's record of calls. */
struct Call {
   std::vector<std::string> *log;
   const char *name;
   static void Fn(void *data)
   {
      Call *c = (Call *)data;
      c->log->push_back(c->name);
   }
};

static void
CountFn(void *data)
{
   ++*(std::atomic<int> *)data;
}


/*
 * Two periodic timers due in one pass are re-armed at the same deadline,
 * the second ahead of the first: equal deadlines run newest first.
 */
TEST_F(PollTest, EqualDeadlinesRunNewestFirst)
{
   std::vector<std::string> log;
   Call a{&log, "a"}, b{&log, "b"};

   /*
    * The two timers must be added well inside the look-ahead of each other,
    * so that their first run falls in one pass; a busy machine can preempt
    * the test between the two adds, so try again when it did.
    */
   for (int attempt = 0;; attempt++) {
      int64 start = NowUS();

      ASSERT_EQ(Poll_AddRealTimeCallback(Call::Fn, &a, 20000, TRUE, NULL), POLL_OK);
      /*
       * Deadlines count whole microseconds: two adds within one of them
       * would give equal deadlines, and b would run first already.
       */
      for (int64 added = NowUS(); NowUS() == added;) {
      }
      ASSERT_EQ(Poll_AddRealTimeCallback(Call::Fn, &b, 20000, TRUE, NULL), POLL_OK);
      if (NowUS() - start < 500) {
         break;
      }
      ASSERT_TRUE(Poll_RemoveRealTimeCallback(Call::Fn, &a, TRUE));
      ASSERT_TRUE(Poll_RemoveRealTimeCallback(Call::Fn, &b, TRUE));
      ASSERT_LT(attempt, 50) << "never added two timers within 500 us";
   }
   ASSERT_TRUE(RunUntil([&] { return log.size() >= 4; }));
   EXPECT_EQ(log[0], "a");
   EXPECT_EQ(log[1], "b");
   EXPECT_EQ(log[2], "b");
   EXPECT_EQ(log[3], "a");
   EXPECT_TRUE(Poll_RemoveRealTimeCallback(Call::Fn, &a, TRUE));
   EXPECT_TRUE(Poll_RemoveRealTimeCallback(Call::Fn, &b, TRUE));
   EXPECT_FALSE(Poll_RemoveRealTimeCallback(Call::Fn, &b, TRUE));
}

/* Within the 2 ms look-ahead a periodic timer runs early, a one-shot waits. */
TEST_F(PollTest, LookAheadOnlyForPeriodicTimers)
{
   std::vector<std::string> log;
   Call periodic{&log, "periodic"}, once{&log, "once"};
   int64 added = NowUS();
   int64 onceRan = 0;

   ASSERT_EQ(Poll_AddRealTimeCallback(Call::Fn, &periodic, 1500, TRUE, NULL), POLL_OK);
   ASSERT_EQ(Poll_AddRealTimeCallback(Call::Fn, &once, 1500, FALSE, NULL), POLL_OK);
   Poll_RunLoopTimed(FALSE, NULL, 0, 0);
   if (NowUS() - added < 1500) {
      ASSERT_EQ(log, std::vector<std::string>{"periodic"});
   }
   ASSERT_TRUE(RunUntil([&] {
      for (const std::string &s : log) {
         if (s == "once") {
            onceRan = onceRan ? onceRan : NowUS();
            return true;
         }
      }
      return false;
   }));
   EXPECT_GE(onceRan - added, 1500);
   EXPECT_TRUE(Poll_RemoveRealTimeCallback(Call::Fn, &periodic, TRUE));
   /* A one-shot that ran is gone. */
   EXPECT_FALSE(Poll_RemoveRealTimeCallback(Call::Fn, &once, FALSE));
}

/* Timeouts: 0 never blocks; 1 and 1000 microseconds both wait 1 ms. */
TEST_F(PollTest, TimeoutsRoundUpToMilliseconds)
{
   Pipe p;
   std::atomic<int> n{0};

   ASSERT_EQ(Poll_AddDeviceCallback(CountFn, &n, p.Read(), TRUE), POLL_OK);
   ASSERT_EQ(Poll_AddRealTimeCallback(CountFn, &n, 5000000, FALSE, NULL), POLL_OK);
   for (int timeout : {0, 1, 1000}) {
      int64 start = NowUS();
      Poll_RunLoopTimed(FALSE, NULL, 0, timeout);
      int64 took = NowUS() - start;
      if (timeout == 0) {
         EXPECT_LT(took, 100000) << timeout;
      } else {
         EXPECT_GE(took, 1000) << timeout;
         EXPECT_LT(took, 200000) << timeout;
      }
   }
   EXPECT_EQ(n, 0);
   EXPECT_TRUE(Poll_RemoveDeviceCallback(CountFn, &n, TRUE));
}

/* One-shot descriptor callbacks fire once, periodic ones on every readiness. */
TEST_F(PollTest, OneShotAndPeriodicDescriptors)
{
   Pipe p, q;
   std::atomic<int> once{0}, every{0};

   ASSERT_EQ(Poll_AddDeviceCallback(CountFn, &once, p.Read(), FALSE), POLL_OK);
   ASSERT_EQ(Poll_AddDeviceCallback(CountFn, &every, q.Read(), TRUE), POLL_OK);
   p.Fill();
   q.Fill();
   for (int i = 0; i < 3; i++) {
      Poll_RunLoopTimed(FALSE, NULL, 0, 100000);
   }
   EXPECT_EQ(once, 1);
   EXPECT_EQ(every, 3);
   EXPECT_FALSE(Poll_RemoveDeviceCallback(CountFn, &once, FALSE));
   EXPECT_TRUE(Poll_RemoveDeviceCallback(CountFn, &every, TRUE));
}

/* Readable and writable ends of a socket pair; reader and writer of one fd. */
TEST_F(PollTest, ReaderAndWriterOfOneSocket)
{
   int sv[2];
   std::atomic<int> reads{0}, writes{0};

   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   ASSERT_EQ(Poll_AddCallback(POLL_CS_MAIN, POLL_FLAG_PERIODIC | POLL_FLAG_READ,
                              CountFn, &reads, POLL_DEVICE, sv[0], NULL), POLL_OK);
   ASSERT_EQ(Poll_AddCallback(POLL_CS_MAIN, POLL_FLAG_PERIODIC | POLL_FLAG_WRITE,
                              CountFn, &writes, POLL_DEVICE, sv[0], NULL), POLL_OK);
   Poll_RunLoopTimed(FALSE, NULL, 0, 100000);
   EXPECT_EQ(reads, 0);
   EXPECT_EQ(writes, 1);
   ASSERT_EQ(write(sv[1], "x", 1), 1);
   Poll_RunLoopTimed(FALSE, NULL, 0, 100000);
   EXPECT_EQ(reads, 1);
   EXPECT_EQ(writes, 2);
   EXPECT_TRUE(Poll_RemoveCallback(POLL_CS_MAIN, POLL_FLAG_PERIODIC | POLL_FLAG_WRITE,
                                   CountFn, &writes, POLL_DEVICE));
   EXPECT_TRUE(Poll_RemoveCallback(POLL_CS_MAIN, POLL_FLAG_PERIODIC | POLL_FLAG_READ,
                                   CountFn, &reads, POLL_DEVICE));
   close(sv[0]);
   close(sv[1]);
}

/* Each of two ready callbacks removes the other: only the first runs. */
struct Rival {
   int fd;
   Rival *other;
   int runs;
   static void Fn(void *data)
   {
      Rival *r = (Rival *)data;
      r->runs++;
      EXPECT_TRUE(Poll_RemoveDeviceCallback(Fn, r->other, TRUE));
   }
};

TEST_F(PollTest, RemovalWithinABatchPreventsTheCall)
{
   Pipe p, q;
   Rival a{p.Read(), NULL, 0}, b{q.Read(), &a, 0};

   a.other = &b;
   ASSERT_EQ(Poll_AddDeviceCallback(Rival::Fn, &a, a.fd, TRUE), POLL_OK);
   ASSERT_EQ(Poll_AddDeviceCallback(Rival::Fn, &b, b.fd, TRUE), POLL_OK);
   p.Fill();
   q.Fill();
   Poll_RunLoopTimed(FALSE, NULL, 0, 100000);
   EXPECT_EQ(a.runs + b.runs, 1);
   /* The one that ran is still registered, the other is gone. */
   EXPECT_EQ(Poll_RemoveDeviceCallback(Rival::Fn, &a, TRUE), a.runs == 1);
   EXPECT_EQ(Poll_RemoveDeviceCallback(Rival::Fn, &b, TRUE), b.runs == 1);
}

/* 4095 descriptors fit in a class; the next one is refused with a warning. */
TEST_F(PollTest, DescriptorLimitPerClass)
{
   LogCapture capture;
   std::atomic<int> n{0};

   ASSERT_TRUE(capture.AttachAlone());
   /* The numbers need not be open as long as the loop does not run. */
   for (int i = 0; i < POLL_MAX_ENTRIES; i++) {
      ASSERT_EQ(Poll_AddCallback(POLL_CS_MAIN, POLL_FLAG_READ, CountFn, &n,
                                 POLL_DEVICE, 100000 + i, NULL), POLL_OK);
   }
   EXPECT_EQ(Poll_AddCallback(POLL_CS_MAIN, POLL_FLAG_READ, CountFn, &n, POLL_DEVICE,
                              200000, NULL), POLL_NO_ROOM);
   EXPECT_EQ(capture.Matching("POLL: reached limit of 4095 events in class 0\n").size(),
             1u);
   /* A descriptor already in the table, or another class, still fits. */
   EXPECT_EQ(Poll_AddCallback(POLL_CS_MAIN, POLL_FLAG_WRITE, CountFn, &n, POLL_DEVICE,
                              100000, NULL), POLL_OK);
   EXPECT_EQ(Poll_AddCallback(POLL_CLASS_SET(1), POLL_FLAG_READ, CountFn, &n,
                              POLL_DEVICE, 200000, NULL), POLL_OK);
   /* A set that holds a full class is refused whole. */
   EXPECT_EQ(Poll_AddCallback(POLL_CLASS_SET(1) | POLL_CS_MAIN, POLL_FLAG_READ,
                              CountFn, &n, POLL_DEVICE, 200001, NULL), POLL_NO_ROOM);
   int removed = 0;
   while (Poll_RemoveCallback(POLL_CS_MAIN, POLL_FLAG_READ, CountFn, &n, POLL_DEVICE)) {
      removed++;
   }
   EXPECT_EQ(removed, POLL_MAX_ENTRIES);
}

/* A closed descriptor loses its callbacks; the others still fire. */
TEST_F(PollTest, ClosedDescriptorIsRemoved)
{
   for (uint32 extra : {0u, (uint32)POLL_FLAG_INVALID_FD_OK}) {
      LogCapture capture;
      Pipe good;
      int bad[2];
      std::atomic<int> goodRuns{0}, badRuns{0};
      uint32 flags = POLL_FLAG_PERIODIC | POLL_FLAG_READ | extra;

      ASSERT_TRUE(capture.AttachAlone());
      ASSERT_EQ(pipe(bad), 0);
      ASSERT_EQ(Poll_AddCallback(POLL_CS_MAIN, flags, CountFn, &badRuns, POLL_DEVICE,
                                 bad[0], NULL), POLL_OK);
      ASSERT_EQ(Poll_AddDeviceCallback(CountFn, &goodRuns, good.Read(), TRUE), POLL_OK);
      close(bad[0]);
      close(bad[1]);
      good.Fill();
      Poll_RunLoopTimed(FALSE, NULL, 0, 100000);
      Poll_RunLoopTimed(FALSE, NULL, 0, 100000);

      std::string fd = std::to_string(bad[0]);
      EXPECT_EQ(capture.Matching("POLL invalid fd " + fd + " events 0x1 revents 0x20").size(),
                extra ? 0u : 1u);
      EXPECT_EQ(capture.Matching("for invalid fd " + fd + "\n").size(), 1u);
      EXPECT_EQ(capture.Matching("POLL: deleting entry ").size(), 1u);
      EXPECT_EQ(badRuns, 0);
      EXPECT_GE(goodRuns, 1);
      EXPECT_FALSE(Poll_RemoveCallback(POLL_CS_MAIN, flags, CountFn, &badRuns,
                                       POLL_DEVICE));
      EXPECT_TRUE(Poll_RemoveDeviceCallback(CountFn, &goodRuns, TRUE));
   }
}

/* Main-loop callbacks run in weight order, one-shots once. */
TEST_F(PollTest, MainLoopCallbacks)
{
   std::vector<std::string> log;
   Call heavy{&log, "heavy"}, light{&log, "light"}, none{&log, "none"},
      once{&log, "once"};

   ASSERT_EQ(Poll_AddCallback(POLL_CS_MAIN, POLL_FLAG_PERIODIC, Call::Fn, &heavy,
                              POLL_MAIN_LOOP, 10, NULL), POLL_OK);
   ASSERT_EQ(Poll_AddCallback(POLL_CS_MAIN, POLL_FLAG_PERIODIC, Call::Fn, &light,
                              POLL_MAIN_LOOP, 5, NULL), POLL_OK);
   ASSERT_EQ(Poll_AddCallback(POLL_CS_MAIN, POLL_FLAG_PERIODIC, Call::Fn, &none,
                              POLL_MAIN_LOOP, 0, NULL), POLL_OK);
   ASSERT_EQ(Poll_AddCallback(POLL_CLASS_SET(2), 0, Call::Fn, &once, POLL_MAIN_LOOP, 0,
                              NULL), POLL_OK);
   Poll_RunLoopTimed(FALSE, NULL, 0, 0);
   /* Keys are running sums: heavy 10, light 15; weight 0 gives key 0. */
   EXPECT_EQ(log, (std::vector<std::string>{"none", "heavy", "light"}));
   log.clear();
   Poll_RunLoopTimed(FALSE, NULL, 2, 0);
   Poll_RunLoopTimed(FALSE, NULL, 2, 0);
   EXPECT_EQ(log, std::vector<std::string>{"once"});

   void *data = NULL;
   EXPECT_TRUE(Poll_RemoveCallbackByFunction(POLL_CS_MAIN, POLL_FLAG_PERIODIC, Call::Fn,
                                             POLL_MAIN_LOOP, &data));
   EXPECT_EQ(data, &none);
   EXPECT_TRUE(Poll_RemoveCallback(POLL_CS_MAIN, POLL_FLAG_PERIODIC, Call::Fn, &light,
                                   POLL_MAIN_LOOP));
   /* Flags must match exactly. */
   EXPECT_FALSE(Poll_RemoveCallback(POLL_CS_MAIN, 0, Call::Fn, &heavy, POLL_MAIN_LOOP));
   EXPECT_TRUE(Poll_RemoveCallback(POLL_CS_MAIN, POLL_FLAG_PERIODIC, Call::Fn, &heavy,
                                   POLL_MAIN_LOOP));

   std::atomic<int> n{0};
   for (int i = 0; i < POLL_MAX_ENTRIES; i++) {
      ASSERT_EQ(Poll_AddCallback(POLL_CS_MAIN, 0, CountFn, &n, POLL_MAIN_LOOP, 0, NULL),
                POLL_OK);
   }
   EXPECT_EQ(Poll_AddCallback(POLL_CS_MAIN, 0, CountFn, &n, POLL_MAIN_LOOP, 0, NULL),
             POLL_NO_ROOM);
   Poll_RunLoopTimed(FALSE, NULL, 0, 0);
   EXPECT_EQ(n, POLL_MAX_ENTRIES);
}

/* A registration from another thread wakes a loop that waits in poll(2). */
TEST_F(PollTest, RegistrationWakesAWaitingLoop)
{
   std::atomic<int> n{0};
   Bool exitFlag = FALSE;
   int64 start = NowUS();
   void *args[] = {&n, &exitFlag};
   std::thread loop([&] { Poll_RunLoopTimed(TRUE, &exitFlag, 0, 10000000); });

   std::this_thread::sleep_for(std::chrono::milliseconds(20));
   ASSERT_EQ(Poll_AddRealTimeCallback(
                [](void *data) {
                   ++*(std::atomic<int> *)((void **)data)[0];
                   *(Bool *)((void **)data)[1] = TRUE;
                },
                args, 0, FALSE, NULL),
             POLL_OK);
   loop.join();
   EXPECT_EQ(n, 1);
   EXPECT_LT(NowUS() - start, 5000000);

   /* Poll_WakeClass alone makes a waiting single iteration return. */
   start = NowUS();
   std::thread once([] { Poll_RunLoopTimed(FALSE, NULL, 0, 10000000); });
   std::this_thread::sleep_for(std::chrono::milliseconds(20));
   Poll_WakeClass(POLL_CS_MAIN);
   once.join();
   EXPECT_LT(NowUS() - start, 5000000);
}

/* A callback with a lock runs holding it; the wrapper sees every call. */
TEST(PollConfigTest, LocksAndWrapper)
{
   static std::atomic<int> wrapped{0};
   PollDefaultOptions options = {};
   MXUserRecLock *lock = MXUser_CreateRecLock("pollTestLock", 0);
   Bool held = FALSE;
   void *args[] = {lock, &held};

   wrapped = 0;
   options.enabled = TRUE;
   options.callbackWrapper = [](PollerFunction f, void *data, void *wrapperData) {
      wrapped += (int)(intptr_t)wrapperData;
      f(data);
   };
   options.callbackWrapperData = (void *)(intptr_t)1;
   PollDefault_Configure(&options);
   EXPECT_TRUE(Poll_IsLockingEnabled());
   ASSERT_EQ(Poll_AddCallback(POLL_CS_MAIN, 0,
                              [](void *data) {
                                 void **args = (void **)data;
                                 *(Bool *)args[1] =
                                    MXUser_IsRecLockHeld((MXUserRecLock *)args[0]);
                              },
                              args, POLL_REALTIME, 0, lock),
             POLL_OK);
   Poll_RunLoopTimed(FALSE, NULL, 0, 0);
   EXPECT_TRUE(held);
   EXPECT_FALSE(MXUser_IsRecLockHeld(lock));
   EXPECT_EQ(wrapped, 1);
   Poll_Shutdown();
   options = {};
   PollDefault_Configure(&options);
   Poll_Shutdown();
   MXUser_DestroyRecLock(lock);
}

TEST_F(PollTest, AskedToReturnBeforeStarting)
{
   LogCapture capture;
   Bool exitFlag = TRUE;

   ASSERT_TRUE(capture.AttachAlone());
   Poll_RunLoop(TRUE, &exitFlag, 0);
   EXPECT_EQ(capture.Matching("Poll: Asked to return before even starting!\n").size(),
             1u);
}

/* Another thread holds a lock until Release. */
class LockHolder {
public:
   explicit LockHolder(MXUserRecLock *lock)
      : mThread([this, lock] {
           MXUser_AcquireRecLock(lock);
           mHolding = true;
           while (!mRelease) {
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
           }
           MXUser_ReleaseRecLock(lock);
        })
   {
      while (!mHolding) {
         std::this_thread::yield();
      }
   }
   ~LockHolder() { Release(); }
   void Release()
   {
      mRelease = true;
      if (mThread.joinable()) {
         mThread.join();
      }
   }

private:
   std::atomic<bool> mHolding{false}, mRelease{false};
   std::thread mThread;
};

/*
 * A timer whose lock another thread holds keeps its deadline, and once it
 * is more than 1 ms overdue after 100 busy attempts the loop sleeps in
 * steps of about 1 ms instead of spinning.
 */
TEST_F(PollTest, BusyTimerLockDoesNotSpin)
{
   MXUserRecLock *lock = MXUser_CreateRecLock("pollBusyLock", 0);
   std::atomic<int> runs{0}, iterations{0};
   LockHolder holder(lock);

   ASSERT_EQ(Poll_AddRealTimeCallback(CountFn, &runs, 200000, TRUE, lock), POLL_OK);
   ASSERT_EQ(Poll_AddCallback(POLL_CS_MAIN, POLL_FLAG_PERIODIC, CountFn, &iterations,
                              POLL_MAIN_LOOP, 0, NULL), POLL_OK);
   int64 start = NowUS();
   bool counting = false;
   while (NowUS() - start < 1000000) {
      Poll_RunLoopTimed(FALSE, NULL, 0, 1000000);
      /*
       * Counted from well after the deadline (200 ms): until the timer is
       * 1 ms overdue the loop retries at full speed, as many times as
       * fast iterations fit into that millisecond.
       */
      if (!counting && NowUS() - start >= 300000) {
         iterations = 0;
         counting = true;
      }
   }
   EXPECT_EQ(runs, 0);
   /*
    * About one iteration per millisecond, 700 in the window; spinning gives
    * about a hundred thousand. The bound leaves room for a loaded machine.
    */
   EXPECT_LT(iterations, 20000);
   EXPECT_GT(iterations, 10);   /* the loop still runs, even on a loaded machine */

   /*
    * Released, the overdue timer runs in the very next pass, one that does
    * not wait: its deadline was kept.
    */
   holder.Release();
   Poll_RunLoopTimed(FALSE, NULL, 0, 0);
   EXPECT_EQ(runs, 1);
   EXPECT_TRUE(Poll_RemoveRealTimeCallback(CountFn, &runs, TRUE));
   EXPECT_TRUE(Poll_RemoveCallback(POLL_CS_MAIN, POLL_FLAG_PERIODIC, CountFn,
                                   &iterations, POLL_MAIN_LOOP));
   MXUser_DestroyRecLock(lock);
}

/* A ready descriptor whose callback's lock is busy does not spin either. */
TEST_F(PollTest, BusyDescriptorLockDoesNotSpin)
{
   MXUserRecLock *lock = MXUser_CreateRecLock("pollBusyFdLock", 0);
   Pipe p;
   std::atomic<int> runs{0}, iterations{0};
   LockHolder holder(lock);

   for (uint32 periodic : {0u, (uint32)POLL_FLAG_PERIODIC}) {
      runs = 0;
      iterations = 0;
      ASSERT_EQ(Poll_AddCallback(POLL_CS_MAIN, periodic | POLL_FLAG_READ, CountFn, &runs,
                                 POLL_DEVICE, p.Read(), lock), POLL_OK);
      ASSERT_EQ(Poll_AddCallback(POLL_CS_MAIN, POLL_FLAG_PERIODIC, CountFn, &iterations,
                                 POLL_MAIN_LOOP, 0, NULL), POLL_OK);
      p.Fill();
      int64 start = NowUS();
      while (NowUS() - start < 200000) {
         Poll_RunLoopTimed(FALSE, NULL, 0, 1000000);
      }
      EXPECT_EQ(runs, 0);
      /* About 200 in the window; spinning gives tens of thousands. */
      EXPECT_LT(iterations, 8000) << periodic;
      EXPECT_TRUE(Poll_RemoveCallback(POLL_CS_MAIN, periodic | POLL_FLAG_READ, CountFn,
                                      &runs, POLL_DEVICE));
      EXPECT_TRUE(Poll_RemoveCallback(POLL_CS_MAIN, POLL_FLAG_PERIODIC, CountFn,
                                      &iterations, POLL_MAIN_LOOP));
      p.Drain();
   }
   holder.Release();
   MXUser_DestroyRecLock(lock);
}

TEST(PollDeathTest, BadKinds)
{
   PollDefault_Install();
   EXPECT_EXIT(Poll_AddCallback(POLL_CS_MAIN, 0, CountFn, NULL, (PollCallbackType)0, 0,
                                NULL),
               testing::ExitedWithCode(255), "VERIFY lib/pollDefault/pollDefault.cpp:");
   /*
    * A kind outside the enumeration's range (0-3) cannot be passed without
    * undefined behaviour, which the clang build's sanitizer stops first.
    */
   EXPECT_EXIT(Poll_AddCallback(0, 0, CountFn, NULL, POLL_REALTIME, 0, NULL),
               testing::ExitedWithCode(255), "VERIFY lib/pollDefault/pollDefault.cpp:");
   Poll_Shutdown();
}
