#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "log.h"
#include "userlock.h"

namespace {

/* Runs fn on another thread and returns its answer. */
template <typename Fn>
auto
OnOtherThread(Fn fn)
{
   decltype(fn()) result{};
   std::thread t([&] { result = fn(); });
   t.join();
   return result;
}

/* Lock dumps are warnings: let them reach standard error in death tests. */
void
DumpsToStderr()
{
   Log_SetModuleStderrLevel(0, LOG_LEVEL_WARNING);
}

} // namespace


TEST(RecLock, NeedsAsManyReleasesAsAcquires)
{
   MXUserRecLock *lock = MXUser_CreateRecLock("testRec", 1310);

   for (int i = 0; i < 3; i++) {
      MXUser_AcquireRecLock(lock);
   }
   EXPECT_TRUE(MXUser_IsRecLockHeld(lock));
   EXPECT_FALSE(OnOtherThread([&] { return MXUser_IsRecLockHeld(lock); }));
   for (int i = 0; i < 3; i++) {
      EXPECT_FALSE(OnOtherThread([&] { return MXUser_TryAcquireRecLock(lock); }))
         << "after " << i << " releases";
      MXUser_ReleaseRecLock(lock);
   }
   EXPECT_FALSE(MXUser_IsRecLockHeld(lock));
   EXPECT_TRUE(OnOtherThread([&] {
      Bool got = MXUser_TryAcquireRecLock(lock);
      if (got) {
         MXUser_ReleaseRecLock(lock);
      }
      return got;
   }));
   EXPECT_TRUE(MXUser_TryAcquireRecLock(lock));
   EXPECT_TRUE(MXUser_TryAcquireRecLock(lock));
   MXUser_ReleaseRecLock(lock);
   MXUser_ReleaseRecLock(lock);
   EXPECT_EQ(MXUser_GetRank(lock), 1310u);
   MXUser_DestroyRecLock(lock);
   MXUser_DestroyRecLock(NULL);
}


TEST(RecLock, ReferenceCounting)
{
   MXUserRecLock *lock = MXUser_CreateRecLock("shared", 1);

   MXUser_IncRefRecLock(lock);
   MXUser_DestroyRecLock(lock);    /* drops one reference only */
   MXUser_AcquireRecLock(lock);
   MXUser_ReleaseRecLock(lock);
   MXUser_DestroyRecLock(lock);    /* the last one destroys */
}


TEST(ExclLock, OwnerTakingItAgainCounts)
{
   MXUserExclLock *lock = MXUser_CreateExclLock("testExcl", 0xF0007050);

   MXUser_AcquireExclLock(lock);
   MXUser_AcquireExclLock(lock);
   MXUser_ReleaseExclLock(lock);
   EXPECT_TRUE(MXUser_IsExclLockHeld(lock));
   EXPECT_FALSE(OnOtherThread([&] { return MXUser_TryAcquireExclLock(lock); }));
   MXUser_ReleaseExclLock(lock);
   EXPECT_FALSE(MXUser_IsExclLockHeld(lock));
   MXUser_DestroyExclLock(lock);
   MXUser_DestroyExclLock(NULL);
}


TEST(ExclLock, DumpShowsCountAndAnonymousName)
{
   MXUserExclLock *lock = MXUser_CreateExclLock(NULL, 7);
   MXUser_AcquireExclLock(lock);
   MXUser_AcquireExclLock(lock);

   /* Destroying a held lock dumps it; capture the dump in a child. */
   EXPECT_EXIT(
      {
         DumpsToStderr();
         MXUser_DestroyExclLock(lock);
      },
      testing::ExitedWithCode(255),
      "MXUserDumpExclLock: Exclusive lock @ [0-9A-Fa-fx]+\n"
      "\tsignature 0x4[0-9A-F]{7}\n"
      "\tname X-[0-9A-Fa-fx]+\n"
      "\trank 0x7\n"
      "\tserial number [0-9]+\n"
      "\tlock count 2\n"
      "\taddress of owner data [0-9A-Fa-fx]+\n"
      "MXUser_DestroyExclLock: Destroy of an acquired exclusive lock\n");
   MXUser_ReleaseExclLock(lock);
   MXUser_ReleaseExclLock(lock);
   MXUser_DestroyExclLock(lock);
}


TEST(RecLockDeathTest, DestroyWhileHeld)
{
   MXUserRecLock *lock = MXUser_CreateRecLock("heldRec", 2);
   MXUser_AcquireRecLock(lock);
   EXPECT_EXIT(
      {
         DumpsToStderr();
         MXUser_DestroyRecLock(lock);
      },
      testing::ExitedWithCode(255),
      "MXUserDumpRecLock: Recursive lock @ .*\tname heldRec\n.*"
      "\treference count 0\n\tlock count 1\n.*"
      "MXUserCondDestroyRecLock: Destroy of an acquired recursive lock\n");
   MXUser_ReleaseRecLock(lock);
   MXUser_DestroyRecLock(lock);
}


TEST(Once, RacingCreatorsEndWithOneLock)
{
   static MXUserExclLock *excl;
   static MXUserRecLock *rec;
   static MXUserSemaphore *sema;
   std::vector<MXUserExclLock *> seenExcl(8);
   std::vector<MXUserRecLock *> seenRec(8);
   std::vector<MXUserSemaphore *> seenSema(8);
   std::atomic<int> ready{0};
   std::vector<std::thread> threads;

   for (int i = 0; i < 8; i++) {
      threads.emplace_back([&, i] {
         ready++;
         while (ready.load() < 8) {
         }
         seenExcl[i] = MXUser_CreateExclLockOnce(&excl, "onceExcl", 0xFF000000);
         seenRec[i] = MXUser_CreateRecLockOnce(&rec, "onceRec", 0xFF000000);
         seenSema[i] = MXUser_CreateSemaphoreOnce(&sema, "onceSema", 0xFF000000);
      });
   }
   for (auto &t : threads) {
      t.join();
   }
   for (int i = 0; i < 8; i++) {
      EXPECT_EQ(seenExcl[i], excl);
      EXPECT_EQ(seenRec[i], rec);
      EXPECT_EQ(seenSema[i], sema);
   }
   EXPECT_NE(excl, nullptr);
   EXPECT_EQ(MXUser_CreateExclLockOnce(&excl, "again", 1), excl);
}


TEST(Semaphore, DownUpAndTimeouts)
{
   MXUserSemaphore *sema = MXUser_CreateSemaphore(NULL, 3);

   EXPECT_FALSE(MXUser_TimedDownSemaphore(sema, 0));
   EXPECT_FALSE(MXUser_TryDownSemaphore(sema));
   MXUser_UpSemaphore(sema);
   MXUser_UpSemaphore(sema);
   EXPECT_TRUE(MXUser_TryDownSemaphore(sema));
   EXPECT_TRUE(MXUser_TimedDownSemaphore(sema, 0));
   EXPECT_FALSE(MXUser_TimedDownSemaphore(sema, 20));

   std::thread upper([&] {
      usleep(20000);
      MXUser_UpSemaphore(sema);
   });
   MXUser_DownSemaphore(sema);
   upper.join();
   EXPECT_EQ(MXUser_GetRank(sema), 3u);
   MXUser_DestroySemaphore(sema);
   MXUser_DestroySemaphore(NULL);
}


TEST(SemaphoreDeathTest, DestroyWhileInUse)
{
   EXPECT_EXIT(
      {
         DumpsToStderr();
         MXUserSemaphore *sema = MXUser_CreateSemaphore("busySema", 4);
         std::thread waiter([&] { MXUser_DownSemaphore(sema); });
         usleep(50000);
         MXUser_DestroySemaphore(sema);
      },
      testing::ExitedWithCode(255),
      "MXUserDumpSemaphore: semaphore @ .*\tname busySema\n.*"
      "\treference count 1\n\taddress of native semaphore .*"
      "MXUser_DestroySemaphore: Attempted destroy on semaphore while in use\n");
}


TEST(RankLock, CountsHoldersWithoutBlocking)
{
   MXUserRankLock *lock = MXUser_CreateRankLock("rank", 5);

   MXUser_AcquireRankLock(lock);
   MXUser_AcquireRankLock(lock);
   OnOtherThread([&] {
      MXUser_AcquireRankLock(lock);
      MXUser_ReleaseRankLock(lock);
      return 0;
   });
   MXUser_ReleaseRankLock(lock);
   MXUser_ReleaseRankLock(lock);
   MXUser_DestroyRankLock(lock);
}


TEST(RankLockDeathTest, Misuse)
{
   struct {
      bool otherHolds;
      const char *re;
   } cases[] = {
      { false, "MXUser_ReleaseRankLock: Non-owner release of an unacquired rank lock\n" },
      { true, "\tholderCount 1\n\tmyCount 0\n"
              "MXUser_ReleaseRankLock: Non-owner release of an acquired rank lock\n" },
   };
   for (const auto &c : cases) {
      MXUserRankLock *lock = MXUser_CreateRankLock(NULL, 5);
      std::atomic<bool> held{false}, done{false};
      std::thread holder;
      if (c.otherHolds) {
         holder = std::thread([&] {
            MXUser_AcquireRankLock(lock);
            held = true;
            while (!done) {
               usleep(1000);
            }
            MXUser_ReleaseRankLock(lock);
         });
         while (!held) {
            usleep(1000);
         }
      }
      EXPECT_EXIT(
         {
            DumpsToStderr();
            MXUser_ReleaseRankLock(lock);
         },
         testing::ExitedWithCode(255), c.re);
      done = true;
      if (holder.joinable()) {
         holder.join();
      }
      MXUser_DestroyRankLock(lock);
   }

   MXUserRankLock *held = MXUser_CreateRankLock("heldRank", 6);
   MXUser_AcquireRankLock(held);
   EXPECT_EXIT(MXUser_DestroyRankLock(held), testing::ExitedWithCode(255),
               "MXUser_DestroyRankLock: Destroy on an acquired rank lock\n");
   MXUser_ReleaseRankLock(held);
   MXUser_DestroyRankLock(held);
}


TEST(CondVar, WaitReleasesRecursiveLockFully)
{
   MXUserRecLock *lock = MXUser_CreateRecLock("cvRec", 10);
   MXUserCondVar *cv = MXUser_CreateCondVarRecLock(lock);
   bool flag = false;

   MXUser_AcquireRecLock(lock);
   MXUser_AcquireRecLock(lock);
   std::thread signaller([&] {
      /* Only possible if the waiter gave the lock up completely. */
      MXUser_AcquireRecLock(lock);
      flag = true;
      MXUser_SignalCondVar(cv);
      MXUser_ReleaseRecLock(lock);
   });
   while (!flag) {
      MXUser_WaitCondVarRecLock(lock, cv);
   }
   signaller.join();

   EXPECT_TRUE(MXUser_IsRecLockHeld(lock));
   MXUser_ReleaseRecLock(lock);
   EXPECT_TRUE(MXUser_IsRecLockHeld(lock));
   EXPECT_FALSE(OnOtherThread([&] { return MXUser_TryAcquireRecLock(lock); }));
   MXUser_ReleaseRecLock(lock);
   EXPECT_FALSE(MXUser_IsRecLockHeld(lock));

   MXUser_DestroyCondVar(cv);
   MXUser_DestroyRecLock(lock);
}


TEST(CondVar, TimedWaitOnExclusiveLock)
{
   MXUserExclLock *lock = MXUser_CreateExclLock("cvExcl", 11);
   MXUserCondVar *cv = MXUser_CreateCondVarExclLock(lock);

   MXUser_AcquireExclLock(lock);
   MXUser_TimedWaitCondVarExclLock(lock, cv, 10);   /* times out, still held */
   EXPECT_TRUE(MXUser_IsExclLockHeld(lock));
   MXUser_BroadcastCondVar(cv);
   MXUser_ReleaseExclLock(lock);

   MXUserExclLock *other = MXUser_CreateExclLock("cvOther", 12);
   MXUser_AcquireExclLock(other);
   EXPECT_EXIT(MXUser_WaitCondVarExclLock(other, cv), testing::ExitedWithCode(255),
               "MXUserWaitCondVar: invalid use of lock cvOther with condVar "
               "\\(0x[0-9A-Fa-fx]+; cvExcl\\)\n");
   MXUser_ReleaseExclLock(other);
   MXUser_DestroyExclLock(other);
   MXUser_DestroyCondVar(cv);
   MXUser_DestroyExclLock(lock);
}


/*
 * Eight threads after one lock, each taking it (the recursive one twice)
 * many times around a plain counter: a lost exclusion shows in the count,
 * and under ThreadSanitizer as a race. Waiting threads sleep and are woken
 * by each release that finds them.
 */
template <typename Lock>
void
HammerLock(Lock *lock, void (*acquire)(Lock *), void (*release)(Lock *),
           Bool (*isHeld)(Lock *), int depth)
{
   const int threads = 8, rounds = 20000;
   long counter = 0;
   std::atomic<int> notHeld{0};
   std::vector<std::thread> workers;

   for (int t = 0; t < threads; t++) {
      workers.emplace_back([&] {
         for (int i = 0; i < rounds; i++) {
            for (int d = 0; d < depth; d++) {
               acquire(lock);
            }
            long seen = counter;
            if (i % 64 == 0) {
               std::this_thread::yield();   /* let others queue up */
            }
            counter = seen + 1;
            for (int d = 0; d < depth; d++) {
               notHeld += !isHeld(lock);
               release(lock);
            }
            notHeld += isHeld(lock);
         }
      });
   }
   for (std::thread &w : workers) {
      w.join();
   }
   EXPECT_EQ(counter, (long)threads * rounds);
   EXPECT_EQ(notHeld, 0);
}


TEST(Contention, LocksExcludeUnderLoad)
{
   MXUserExclLock *excl = MXUser_CreateExclLock("contendedExcl", 1);
   HammerLock(excl, MXUser_AcquireExclLock, MXUser_ReleaseExclLock,
              MXUser_IsExclLockHeld, 1);
   MXUser_DestroyExclLock(excl);

   MXUserRecLock *rec = MXUser_CreateRecLock("contendedRec", 1);
   HammerLock(rec, MXUser_AcquireRecLock, MXUser_ReleaseRecLock,
              MXUser_IsRecLockHeld, 2);
   MXUser_DestroyRecLock(rec);
}


/* A broadcast wakes every waiter, each of which gets the lock back. */
TEST(Contention, BroadcastWakesEveryWaiter)
{
   MXUserExclLock *lock = MXUser_CreateExclLock("cvBroadcast", 13);
   MXUserCondVar *cv = MXUser_CreateCondVarExclLock(lock);
   int waiting = 0, woken = 0;
   bool go = false;
   std::vector<std::thread> waiters;

   for (int t = 0; t < 6; t++) {
      waiters.emplace_back([&] {
         MXUser_AcquireExclLock(lock);
         waiting++;
         MXUser_BroadcastCondVar(cv);   /* the main thread among the sleepers */
         while (!go) {
            MXUser_WaitCondVarExclLock(lock, cv);
         }
         EXPECT_TRUE(MXUser_IsExclLockHeld(lock));
         woken++;
         MXUser_ReleaseExclLock(lock);
      });
   }
   MXUser_AcquireExclLock(lock);
   while (waiting < 6) {
      MXUser_WaitCondVarExclLock(lock, cv);
   }
   go = true;
   MXUser_BroadcastCondVar(cv);
   MXUser_ReleaseExclLock(lock);
   for (std::thread &w : waiters) {
      w.join();
   }
   EXPECT_EQ(woken, 6);
   MXUser_DestroyCondVar(cv);
   MXUser_DestroyExclLock(lock);
}


/*
 * A bound lock sends every operation to the external-lock hooks: the
 * child's body of the test below, with its exit status.
 */
static int boundDepth, boundCalls;

static int
UseBoundLock()
{
   static MXUserHooks hooks = {};
   hooks.acquireExternal = [](void *) { boundDepth++; boundCalls++; };
   hooks.releaseExternal = [](void *) { boundDepth--; boundCalls++; };
   hooks.tryAcquireExternal = [](void *) -> Bool { boundCalls++; return FALSE; };
   hooks.isExternalHeld = [](void *) -> Bool { boundCalls++; return boundDepth > 0; };
   hooks.externalName = [](void *) -> const char * { return "vmm"; };
   MXUser_InstallHooks(&hooks);

   static int external;
   MXUserRecLock *lock = MXUser_BindExternalLock(&external, 7);
   bool ok = lock != NULL && MXUser_GetBoundLock(lock) == &external &&
             MXUser_GetRank(lock) == 7u;
   MXUser_AcquireRecLock(lock);
   MXUser_AcquireRecLock(lock);
   ok = ok && boundDepth == 2 && MXUser_IsRecLockHeld(lock);
   ok = ok && !MXUser_TryAcquireRecLock(lock);
   MXUser_ReleaseRecLock(lock);
   MXUser_ReleaseRecLock(lock);
   ok = ok && boundDepth == 0 && !MXUser_IsRecLockHeld(lock) && boundCalls == 7;
   MXUser_DestroyRecLock(lock);
   return ok ? 0 : 1;
}


/* In a child: hooks are installed once per process. */
TEST(Hooks, BoundLockForwardsEveryOperation)
{
   EXPECT_EXIT(_exit(UseBoundLock()), testing::ExitedWithCode(0), "");
}


TEST(Hooks, PanicStateAndStatistics)
{
   MXUserRecLock *rec = MXUser_CreateRecLock("statsRec", 1);
   MXUserExclLock *excl = MXUser_CreateExclLock("statsExcl", 1);

   EXPECT_FALSE(MXUser_SetContentionRatioRecLock(rec, 0.085));
   EXPECT_FALSE(MXUser_EnableStatsExclLock(excl, TRUE, TRUE));
   EXPECT_EQ(MXUser_BindExternalLock(&rec, 1), nullptr);   /* no hooks */
   EXPECT_EQ(MXUser_GetBoundLock(rec), nullptr);
   EXPECT_FALSE(MXUser_GetSpareFlag());
   EXPECT_FALSE(MXUser_InPanic());

   EXPECT_EXIT(
      {
         static MXUserHooks hooks = {};
         hooks.panic = [](const char *fmt, va_list args) {
            vfprintf(stderr, fmt, args);
         };
         MXUser_InstallHooks(&hooks);
         va_list none;
         auto setInPanic = [&](const char *fmt, ...) {
            va_start(none, fmt);
            MXUser_SetInPanic(fmt, none);
            va_end(none);
         };
         setInPanic("hook saw %d\n", 42);
         _exit(MXUser_InPanic() ? 3 : 4);
      },
      testing::ExitedWithCode(3), "hook saw 42\n");

   MXUser_DestroyRecLock(rec);
   MXUser_DestroyExclLock(excl);
}
