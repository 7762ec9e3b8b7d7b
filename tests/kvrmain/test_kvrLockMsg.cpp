/*
 * The core's lock set and its user-message queue, with real threads and
 * the real poll loop.
 */

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvr.h"
#include "msg.h"
#include "pollLoop.h"
#include "fakeCore.h"

namespace {

using namespace std::chrono_literals;

/* Waits, bounded, until cond holds. */
template <typename Cond>
bool
WaitFor(Cond cond)
{
   // Checks about every millisecond for at most 10 seconds, so a condition that never comes true
   // fails the test instead of hanging it.
   for (auto deadline = std::chrono::steady_clock::now() + 10s;
        std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(1ms)) {
      if (cond()) {
         return true;
      }
   }
   // One last look, for a condition that became true during the final sleep.
   return cond();
}


TEST(KVRLockSet, LocksWithTheirRanks)
{
   // The question must be answerable before KVRLock_Init, while the set holds no locks, and again
   // after KVRLock_Exit.
   EXPECT_FALSE(KVRLock_IsHeld());
   KVRLock_Init();
   const struct {
      void *lock;
      MX_Rank rank;
   } locks[] = {
      { kvrLocks.kvrShadowLock, 1309 },     { kvrLocks.kvrShadowRankLock, 1309 },
      { kvrLocks.kvrLock, 1310 },           { kvrLocks.glLock, 1260 },
      { kvrLocks.glShadowLock, 1259 },      { kvrLocks.kvrSocketLock, 2000 },
      { kvrLocks.kvrInputLock, 1400 },      { kvrLocks.kvrScreenBufferLock, 1330 },
      { kvrLocks.kvrHostEventsLock, 1270 }, { kvrLocks.kvrXlibLock, 1999 },
      { kvrLocks.KeyboardLock, 1995 },      { kvrLocks.bigUserLevelLock, 1000 },
   };
   // Counts the set as a plain run of pointers. A lock added to KVRLockSet without a row here
   // stops the build, so its rank cannot go unchecked.
   static_assert(sizeof locks / sizeof locks[0] == sizeof(KVRLockSet) / sizeof(void *),
                 "every lock of the set");
   for (const auto &l : locks) {
      ASSERT_NE(l.lock, nullptr);
      EXPECT_EQ(MXUser_GetRank(l.lock), l.rank);
   }
   EXPECT_FALSE(KVRLock_IsHeld());
   KVRLock_Exit();
   // Walks the set as an array of pointers, so each entry is checked without being named. This
   // holds only while the structure contains nothing but pointers.
   for (void *const *p = (void *const *)&kvrLocks; p < (void *const *)(&kvrLocks + 1); p++) {
      EXPECT_EQ(*p, nullptr);
   }
   EXPECT_FALSE(KVRLock_IsHeld());
}


class KVRLockTest : public testing::Test {
protected:
   void SetUp() override { KVRLock_Init(); }
   void TearDown() override { KVRLock_Exit(); }
};


// A thread that already holds kvrLock must take it again without going through kvrShadowLock.
// Otherwise it could wait for a thread that holds the shadow lock and is itself waiting for
// kvrLock.
TEST_F(KVRLockTest, TheHolderNeverTouchesTheShadowLock)
{
   KVRLock_Acquire();
   EXPECT_TRUE(KVRLock_IsHeld());

   /* Another thread holds the shadow lock while the holder takes kvrLock again. */
   std::mutex m;
   std::condition_variable cv;
   bool shadowHeld = false;
   bool reentered = false;
   bool releasedByTimeout = false;
   // Holds the shadow lock until the main thread reports that it got through its second
   // KVRLock_Acquire.
   std::thread other([&]() {
      MXUser_AcquireExclLock(kvrLocks.kvrShadowLock);
      std::unique_lock<std::mutex> guard(m);
      shadowHeld = true;
      cv.notify_all();
      // wait_for returns the predicate's value, so false means 10 seconds passed with the main
      // thread still stuck. The shadow lock is then released, which turns a deadlock into a failed
      // expectation.
      releasedByTimeout = !cv.wait_for(guard, 10s, [&]() { return reentered; });
      MXUser_ReleaseExclLock(kvrLocks.kvrShadowLock);
   });
   {
      std::unique_lock<std::mutex> guard(m);
      cv.wait(guard, [&]() { return shadowHeld; });
   }
   // If this call took the shadow lock, it would block here until the other thread gives up.
   KVRLock_Acquire();
   {
      std::lock_guard<std::mutex> guard(m);
      reentered = true;
      cv.notify_all();
   }
   other.join();
   EXPECT_FALSE(releasedByTimeout);

   /* And leaves it free. */
   KVRLock_Acquire();
   bool shadowFree = false;
   // The probe runs on a thread of its own because the question is whether others can get the lock
   // while this one holds kvrLock.
   std::thread probe([&]() {
      shadowFree = MXUser_TryAcquireExclLock(kvrLocks.kvrShadowLock);
      if (shadowFree) {
         MXUser_ReleaseExclLock(kvrLocks.kvrShadowLock);
      }
   });
   probe.join();
   EXPECT_TRUE(shadowFree);
   // One release for each of the three KVRLock_Acquire calls above; kvrLock is recursive and stays
   // held until the last.
   for (int i = 0; i < 3; i++) {
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   }
   EXPECT_FALSE(KVRLock_IsHeld());
}


TEST_F(KVRLockTest, WaitersQueueOnTheShadowLock)
{
   KVRLock_Acquire();
   std::atomic<bool> got{false};
   std::thread waiter([&]() {
      KVRLock_Acquire();
      got = true;
      EXPECT_TRUE(KVRLock_IsHeld());
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   });
   /* The waiter holds the shadow lock while it waits for kvrLock. */
   EXPECT_TRUE(WaitFor([]() {
      // Success means the waiter has not got this far yet. The lock must be given back at once, or
      // the probe itself would keep the waiter out.
      if (MXUser_TryAcquireExclLock(kvrLocks.kvrShadowLock)) {
         MXUser_ReleaseExclLock(kvrLocks.kvrShadowLock);
         return false;
      }
      return true;
   }));
   // The waiter cannot have passed, since this thread still holds kvrLock.
   EXPECT_FALSE(got);
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   waiter.join();
   EXPECT_TRUE(got);
   // Once it had kvrLock, the waiter must have let go of the shadow lock, leaving it free for the
   // next thread.
   EXPECT_TRUE(MXUser_TryAcquireExclLock(kvrLocks.kvrShadowLock));
   MXUser_ReleaseExclLock(kvrLocks.kvrShadowLock);
}


TEST_F(KVRLockTest, GLLockExcludesAndLooksForHostEventsOnRelease)
{
   // The calls are compared as a difference, so those recorded before this test do not count.
   size_t flushedBefore = FakeCore_CountCalls("KVRRole_CheckHostEvents(1)");
   std::atomic<int> inside{0};
   std::atomic<int> most{0};
   std::vector<std::thread> threads;
   for (int t = 0; t < 4; t++) {
      threads.emplace_back([&]() {
         for (int i = 0; i < 200; i++) {
            KVRLock_AcquireGL();
            int now = ++inside;
            int seen = most;
            // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends
            // when the value is stored or another thread has recorded one at least as large.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            --inside;
            KVRLock_ReleaseGL();
         }
      });
   }
   for (std::thread &t : threads) {
      t.join();
   }
   // A second thread inside at the same moment would have made this 2 or more.
   EXPECT_EQ(most, 1);
   // Four threads with 200 rounds each make 800 releases, and each must look for host events
   // exactly once.
   EXPECT_EQ(FakeCore_CountCalls("KVRRole_CheckHostEvents(1)") - flushedBefore, 800u);
}


/* What the message callbacks saw. */
struct Delivered {
   std::string kind;        /* "post" or "hint" */
   // Stays 0 for a hint, which carries no severity.
   uint32 severity;
   bool okCancel;
   std::string id;
   std::string text;
   // Filled in by Record on the delivering thread; the value its callers pass is a placeholder.
   bool underUserLock;
};

// Guards the delivered list, because messages can be recorded on one thread and read on another.
std::mutex deliveredMutex;
std::vector<Delivered> delivered;
// Optional hook that runs inside the message callback, so a test can act while a message is still
// being shown.
std::function<void(const Delivered &)> onPost;

void
Record(Delivered d)
{
   // Must be asked here, on the delivering thread, since a recursive lock is held by a particular
   // thread.
   d.underUserLock = MXUser_IsRecLockHeld(kvrLocks.bigUserLevelLock);
   {
      std::lock_guard<std::mutex> guard(deliveredMutex);
      delivered.push_back(d);
   }
   // Called after the mutex is released: a hook may call Snapshot, which takes the same mutex and
   // would otherwise deadlock.
   if (onPost) {
      onPost(d);
   }
}


class KVRMsgTest : public testing::Test {
protected:
   // The locks come first and the message queue last, because delivery needs both the user lock
   // and the poll loop.
   void SetUp() override
   {
      KVRLock_Init();
      PollDefault_Install();
      KVRMsg_Init();
      delivered.clear();
      onPost = nullptr;
      MsgCallbackTable table = {};
      table.post = [](MsgSeverity severity, const char *id, const char *text) {
         Record({ "post", severity, false, id, text, false });
      };
      table.hint = [](Bool okCancel, const char *id, const char *text) -> int {
         Record({ "hint", 0, okCancel != FALSE, id, text, false });
         return MSG_HINT_OK;
      };
      // Must come before the install below, or TearDown would put the test's own callbacks back.
      Msg_CopyCallbacks(&saved);
      Msg_InstallCallbacks(&table);
   }

   void TearDown() override
   {
      // Exit still delivers what is queued, so it runs while the test's callbacks, the poll loop
      // and the locks all exist. The locks go last.
      KVRMsg_Exit();
      Msg_InstallCallbacks(&saved);
      Poll_Shutdown();
      KVRLock_Exit();
   }

   // Returns a copy, so a test can examine it without holding the mutex.
   std::vector<Delivered> Snapshot()
   {
      std::lock_guard<std::mutex> guard(deliveredMutex);
      return delivered;
   }

   MsgCallbackTable saved;
};


TEST_F(KVRMsgTest, PostedInQueueOrderOnTheLoopUnderTheUserLock)
{
   KVRMsg_Post(MSG_WARNING, "@&!*@*@(msg.test.first)First %d\n", 1);
   KVRMsg_Hint(1, 1, "@&!*@*@(msg.test.hint)A hint for %s\n", "you");
   KVRMsg_Post(MSG_ERROR, "@&!*@*@(msg.test.third)Third\n");
   // Posting and hinting only queue; nothing reaches a callback until the loop runs.
   EXPECT_TRUE(Snapshot().empty());

   // A single pass with no waiting has to deliver all three messages.
   Poll_RunLoopTimed(FALSE, NULL, 0, 0);
   std::vector<Delivered> got = Snapshot();
   ASSERT_EQ(got.size(), 3u);
   EXPECT_EQ(got[0].kind, "post");
   EXPECT_EQ(got[0].severity, MSG_WARNING);
   // The identifier inside the parentheses is split off, and the callback gets only the formatted
   // text: "First 1\n" from "First %d\n" and 1.
   EXPECT_EQ(got[0].id, "msg.test.first");
   EXPECT_EQ(got[0].text, "First 1\n");
   EXPECT_EQ(got[1].kind, "hint");
   EXPECT_TRUE(got[1].okCancel);
   EXPECT_EQ(got[1].text, "A hint for you\n");
   EXPECT_EQ(got[2].id, "msg.test.third");
   EXPECT_EQ(got[2].severity, MSG_ERROR);
   for (const Delivered &d : got) {
      EXPECT_TRUE(d.underUserLock) << d.id;
   }
   /* The other registrations find the queue empty. */
   Poll_RunLoopTimed(FALSE, NULL, 0, 0);
   EXPECT_EQ(Snapshot().size(), 3u);
}


TEST_F(KVRMsgTest, AMessageQueuedDuringAQuestionFollowsTheAnswer)
{
   bool answered = false;
   bool secondSeenBeforeAnswer = false;
   // Runs for both messages. The question takes the long path below; the later message only notes
   // whether the answer had been given.
   onPost = [&](const Delivered &d) {
      if (d.id != "msg.test.question") {
         secondSeenBeforeAnswer = !answered;
         return;
      }
      /* While the user is asked, another thread queues a message. */
      std::thread foreign([]() { KVRMsg_Post(MSG_INFO, "@&!*@*@(msg.test.later)Later\n"); });
      // Joining first makes sure the second message is queued before the loop is pumped.
      foreign.join();
      /* Waiting for the answer pumps the database's poll class, not the core's. */
      for (int i = 0; i < 5; i++) {
         Poll_RunLoopTimed(FALSE, NULL, 2, 0);
      }
      // Only the question has been recorded, although five passes ran with the second message
      // waiting.
      EXPECT_EQ(Snapshot().size(), 1u);
      answered = true;
   };
   KVRMsg_Post(MSG_INFO, "@&!*@*@(msg.test.question)Asked\n");
   // One outer pass delivers both: the queued message follows as soon as the question's callback
   // returns.
   Poll_RunLoopTimed(FALSE, NULL, 0, 0);
   std::vector<Delivered> got = Snapshot();
   ASSERT_EQ(got.size(), 2u);
   EXPECT_EQ(got[0].id, "msg.test.question");
   EXPECT_EQ(got[1].id, "msg.test.later");
   EXPECT_FALSE(secondSeenBeforeAnswer);
}


TEST_F(KVRMsgTest, FlushPostsOnTheCallingThread)
{
   std::thread other([]() {
      KVRMsg_Post(MSG_INFO, "@&!*@*@(msg.test.flushed)Flushed\n");
      // No poll loop runs in this test, so the message can only have come through on the thread
      // that flushes.
      KVRMsg_Flush();
   });
   other.join();
   ASSERT_EQ(Snapshot().size(), 1u);
   EXPECT_TRUE(Snapshot()[0].underUserLock);

   KVRMsg_Post(MSG_INFO, "@&!*@*@(msg.test.atExit)At exit\n");
   // Exit delivers what is still queued instead of dropping it.
   KVRMsg_Exit();
   EXPECT_EQ(Snapshot().size(), 2u);
   // Sets the queue up again so that the KVRMsg_Exit in TearDown has something to close.
   KVRMsg_Init();
}

} // namespace
