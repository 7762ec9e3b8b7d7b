/*
 * test_vmdbCallback.cpp --
 *
 *    Callback registrations and their dispatcher. Commits are made on a
 *    writer thread; the contexts are bound to the default poll loop,
 *    which this test's thread runs, so every callback must arrive there.
 */

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "logCapture.h"
#include "pollLoop.h"
#include "vmdbCtxTest.h"
#include "vmdbPoll.h"

namespace {

// Holds copies of one update's strings, so a recorded call can still be compared after the
// callback has returned.
struct Change {
   std::string path;
   std::string value;
   uint32 action;
   // Every field counts, so a set and an unset of the same path are different changes. The tests
   // compare whole vectors through this operator, which makes the order of changes count as well.
   bool operator==(const Change &o) const
   {
      return path == o.path && value == o.value && action == o.action;
   }
};

// One invocation of the change callback. userValue is the number given at registration and is how
// a test tells its registrations apart.
struct Call {
   uint64 userValue;
   std::vector<Change> changes;   /* empty for a plain registration */
   // Whether the dispatcher passed a record. The tests expect one for a collecting registration
   // and none for a plain one.
   bool withRecord;
};

/* Collects a context's calls; an optional action runs inside each. */
struct Collector {
   std::vector<Call> calls;
   std::vector<std::pair<uint64, VmdbResult>> results;
   // The thread that called Bind, which is also the one that later pumps the loop.
   std::thread::id loopThread;
   // Sticky: the callbacks only OR into it, so one stray call stays visible until the test's end.
   bool wrongThread = false;
   std::function<void(uint64)> inside;

   // Static because the context takes a plain function pointer. The Collector comes back through
   // data, so it must outlive the context bound to it.
   static void OnChange(void *data, uint64 userValue, VmdbUpdate *changes,
                        VmdbCallbackRecord *record)
   {
      Collector *c = (Collector *)data;
      c->wrongThread |= std::this_thread::get_id() != c->loopThread;
      Call call = {userValue, {}, record != NULL};
      // A plain registration passes NULL for the list, which leaves changes empty.
      for (VmdbUpdate *u = changes; u != NULL; u = u->nextAddr) {
         // A change may come without a value. It is stored as an empty string, since a std::string
         // must not be built from NULL.
         call.changes.push_back({u->pathAddr, u->valueAddr == NULL ? "" : u->valueAddr,
                                 u->action});
      }
      c->calls.push_back(call);
      // Runs after the call is recorded. The action may unregister or release the context, so
      // nothing after it touches either.
      if (c->inside) {
         c->inside(userValue);
      }
   }
   // Drops the user value and keeps the cookie, which ties a result to the commit it belongs to.
   static void OnResult(void *data, uint64, uint64 cookie, VmdbResult result)
   {
      Collector *c = (Collector *)data;
      c->wrongThread |= std::this_thread::get_id() != c->loopThread;
      c->results.push_back({cookie, result});
   }
   size_t CallsOf(uint64 userValue) const
   {
      size_t n = 0;
      for (const Call &c : calls) {
         n += c.userValue == userValue;
      }
      return n;
   }
};

// Fixture with two contexts on one database: tests commit through ctx on a short-lived writer
// thread, while watcher holds the registrations. Nothing is delivered until the test thread calls
// Pump, so a test decides how many commits are pending when the dispatcher runs.
class VmdbCallbackTest : public VmdbCtxFixture {
protected:
   // The default poll implementation has to be installed before a VmdbPoll is created on top of
   // it.
   void SetUp() override
   {
      VmdbCtxFixture::SetUp();
      PollDefault_Install();
      poll = VmdbPoll_Create(POLL_CS_MAIN);
      ASSERT_NE(poll, nullptr);
      ASSERT_EQ(Vmdb_AllocCtx(db, &watcher), 0);
      Bind(watcher, &seen);
   }
   // Runs from the user of the loop down to the loop itself: the context goes first, a few rounds
   // let pending work finish, and only then are the poll object and the loop taken away.
   void TearDown() override
   {
      // Still NULL when an assertion ended SetUp early.
      if (watcher != NULL) {
         Vmdb_ReleaseCtx(watcher);
      }
      Pump([] { return false; }, 3);
      poll->ops->Release(poll);
      Poll_Shutdown();
      VmdbCtxFixture::TearDown();
   }

   // Sets the functions and their data before attaching the poll, so the context is fully
   // configured by the time it can be dispatched.
   void Bind(VmdbCtx *c, Collector *col)
   {
      col->loopThread = std::this_thread::get_id();
      ASSERT_EQ(Vmdb_ConfigureCtx(c, VMDB_CTX_PARAM_CHANGE_CALLBACK,
                                  (uintptr_t)Collector::OnChange), 0);
      ASSERT_EQ(Vmdb_ConfigureCtx(c, VMDB_CTX_PARAM_RESULT_CALLBACK,
                                  (uintptr_t)Collector::OnResult), 0);
      ASSERT_EQ(Vmdb_ConfigureCtx(c, VMDB_CTX_PARAM_CALLBACK_DATA, (uintptr_t)col), 0);
      ASSERT_EQ(Vmdb_AttachPoll(c, poll), 0);
   }

   /* Sets the values through ctx on a thread of its own, one commit each. */
   void Write(VmdbCtx *through, std::vector<std::pair<const char *, const char *>> sets)
   {
      std::thread writer([&] {
         for (auto &s : sets) {
            EXPECT_EQ(Vmdb_Set(through, s.first, s.second), 0) << s.first;
         }
      });
      // The loop does not run while this thread waits here. When Write returns, its commits are
      // done and their callbacks are still pending, which the tests of merged changes rely on.
      writer.join();
   }

   /* Runs the poll loop until done() or rounds of 10 ms passed. */
   bool Pump(const std::function<bool()> &done, int rounds = 200)
   {
      // done() is checked before each round, so a condition that already holds costs no round. The
      // default of 200 rounds gives up after about 2 seconds. A predicate that stays false turns
      // the call into a fixed settling time, used to show that nothing more arrives.
      for (int i = 0; i < rounds && !done(); i++) {
         Poll_RunLoopTimed(FALSE, NULL, 0, 10000);
      }
      return done();
   }

   VmdbPoll *poll = NULL;
   VmdbCtx *watcher = NULL;
   Collector seen;
};

} // namespace


TEST_F(VmdbCallbackTest, PlainRegistrationsAndTheSubtreeFlag)
{
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/a/", 0, 1), 0);
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/a/", VMDB_CB_SUBTREE, 2), 0);
   ASSERT_EQ(Vmdb_SetCurrentPath(watcher, "/a/"), 0);
   // The relative name is resolved against the current path set just before, so registration 3
   // watches /a/x/.
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "x", 0, 3), 0);

   // The change lies below /a/, so the subtree registration hears it and registration 1, on /a/
   // itself, does not. The second write reaches registrations 2 and 3, which brings registration 2
   // to two calls.
   Write(ctx, {{"/a/b/", "1"}});
   ASSERT_TRUE(Pump([&] { return seen.CallsOf(2) == 1; }));
   Write(ctx, {{"/a/x/", "v"}});
   ASSERT_TRUE(Pump([&] { return seen.CallsOf(3) == 1; }));
   EXPECT_EQ(seen.CallsOf(1), 0u);
   EXPECT_EQ(seen.CallsOf(2), 2u);
   for (const Call &c : seen.calls) {
      EXPECT_TRUE(c.changes.empty());
      EXPECT_FALSE(c.withRecord);
   }
   EXPECT_FALSE(seen.wrongThread);
}


TEST_F(VmdbCallbackTest, CollectingRegistrationsGetOneCallPerElement)
{
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/a/#/", VMDB_CB_SUBTREE | VMDB_CB_COLLECT, 7),
             0);

   /* Three commits before the dispatcher runs: the last value only. */
   Write(ctx, {{"/a/#1/v/", "one"}, {"/a/#1/v/", "two"}, {"/a/#1/v/", "three"}});
   ASSERT_TRUE(Pump([&] { return seen.calls.size() == 1; }));
   // Extra rounds give an unwanted second call the time to show up before the count is checked
   // again.
   Pump([] { return false; }, 3);
   ASSERT_EQ(seen.calls.size(), 1u);
   EXPECT_TRUE(seen.calls[0].withRecord);
   EXPECT_EQ(seen.calls[0].changes,
             (std::vector<Change>{{"/a/#1/v/", "three", VMDB_ACTION_SET}}));

   /* Two elements: one call each, in key order. */
   seen.calls.clear();
   // Written in the order #2, #1 so that key order cannot be mistaken for commit order.
   Write(ctx, {{"/a/#2/v/", "b"}, {"/a/#1/v/", "a"}});
   ASSERT_TRUE(Pump([&] { return seen.calls.size() == 2; }));
   EXPECT_EQ(seen.calls[0].changes,
             (std::vector<Change>{{"/a/#1/v/", "a", VMDB_ACTION_SET}}));
   EXPECT_EQ(seen.calls[1].changes,
             (std::vector<Change>{{"/a/#2/v/", "b", VMDB_ACTION_SET}}));

   /* Unsetting the element reaches the registration as an unset. */
   seen.calls.clear();
   std::thread writer([&] { EXPECT_EQ(Vmdb_Unset(ctx, "/a/#2/"), 0); });
   writer.join();
   ASSERT_TRUE(Pump([&] { return !seen.calls.empty(); }));
   bool unset = false;
   // Searches the call's changes, so other entries delivered along with the unset do not matter.
   for (const Change &c : seen.calls[0].changes) {
      unset |= c.path == "/a/#2/" && c.action == VMDB_ACTION_UNSET;
   }
   EXPECT_TRUE(unset);
   EXPECT_FALSE(seen.wrongThread);
}


TEST_F(VmdbCallbackTest, IgnoreOwnChangesSkipsOnlyTheOwnCommits)
{
   ASSERT_EQ(Vmdb_ConfigureCtx(watcher, VMDB_CTX_PARAM_IGNORE_OWN, 1), 0);
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/a/x/", 0, 1), 0);
   VmdbCtx *other;
   Collector otherSeen;
   ASSERT_EQ(Vmdb_AllocCtx(db, &other), 0);
   Bind(other, &otherSeen);
   ASSERT_EQ(Vmdb_RegisterCallback(other, "/a/x/", 0, 2), 0);

   Write(watcher, {{"/a/x/", "mine"}});
   // The other context hears this commit, which shows that the dispatcher ran. Without that sign,
   // watcher's silence would prove nothing.
   ASSERT_TRUE(Pump([&] { return otherSeen.CallsOf(2) == 1; }));
   Pump([] { return false; }, 3);
   EXPECT_EQ(seen.calls.size(), 0u);

   Write(other, {{"/a/x/", "theirs"}});
   ASSERT_TRUE(Pump([&] { return seen.CallsOf(1) == 1; }));
   // Two calls by now: one for watcher's commit and one for its own, since this context does not
   // ignore its own changes.
   EXPECT_TRUE(Pump([&] { return otherSeen.CallsOf(2) == 2; }));
   // Released here because otherSeen, which the context points to, is a local of this test.
   Vmdb_ReleaseCtx(other);
}


TEST_F(VmdbCallbackTest, HeldRegistrationsWaitUntilNotificationsResume)
{
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/a/x/", VMDB_CB_HOLD | VMDB_CB_COLLECT, 4), 0);
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/a/n/", 0, 5), 0);
   ASSERT_EQ(Vmdb_SuspendNotifications(watcher, TRUE), 0);
   // Suspending nests: after two calls, one resume is not enough.
   ASSERT_EQ(Vmdb_SuspendNotifications(watcher, TRUE), 0);

   Write(ctx, {{"/a/x/", "first"}, {"/a/x/", "second"}, {"/a/n/", "3"}});
   /* The registration without flag 4 is not held. */
   ASSERT_TRUE(Pump([&] { return seen.CallsOf(5) == 1; }));
   // Registration 5 has already fired from the same dispatcher, so these rounds show that
   // registration 4 is being held and is not merely late.
   Pump([] { return false; }, 3);
   EXPECT_EQ(seen.CallsOf(4), 0u);

   // Takes the count from two to one, so the held registration stays silent.
   ASSERT_EQ(Vmdb_SuspendNotifications(watcher, FALSE), 0);
   Pump([] { return false; }, 3);
   EXPECT_EQ(seen.CallsOf(4), 0u);
   // The last resume releases what was held. Two commits were collected meanwhile, and one call
   // delivers the later value.
   ASSERT_EQ(Vmdb_SuspendNotifications(watcher, FALSE), 0);
   ASSERT_TRUE(Pump([&] { return seen.CallsOf(4) == 1; }));
   EXPECT_EQ(seen.calls.back().changes,
             (std::vector<Change>{{"/a/x/", "second", VMDB_ACTION_SET}}));
}


TEST_F(VmdbCallbackTest, UnregisteringInsideTheCallback)
{
   std::vector<VmdbResult> unregistered;
   seen.inside = [&](uint64 userValue) {
      // The results are kept and checked after the pump, where both must be 0.
      unregistered.push_back(userValue == 8
                                ? Vmdb_UnregisterCallback(watcher, "/a/#/", 8)
                                : Vmdb_UnregisterCallback(watcher, "/a/x/", 9));
   };
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/a/#/", VMDB_CB_SUBTREE | VMDB_CB_COLLECT, 8),
             0);
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/a/x/", 0, 9), 0);

   /* Two elements pending: the second is never delivered. */
   Write(ctx, {{"/a/#1/v/", "a"}, {"/a/#2/v/", "b"}, {"/a/x/", "c"}});
   // Registration 8 had two elements pending and still gets one call, because it removed itself
   // during the first.
   ASSERT_TRUE(Pump([&] { return seen.CallsOf(8) == 1 && seen.CallsOf(9) == 1; }));
   EXPECT_EQ(unregistered, (std::vector<VmdbResult>{0, 0}));

   /* Freed when the dispatcher ended: nothing left to remove or call. */
   EXPECT_EQ(watcher->state->registrations, 0u);
   // 1 means that nothing matched, as distinct from an error code.
   EXPECT_EQ(Vmdb_UnregisterCallback(watcher, "/a/x/", 9), 1);
   // Cleared so that a stray call would just be recorded, without another attempt to unregister.
   seen.inside = nullptr;
   Write(ctx, {{"/a/#1/v/", "again"}, {"/a/x/", "again"}});
   Pump([] { return false; }, 5);
   EXPECT_EQ(seen.calls.size(), 2u);
}


TEST_F(VmdbCallbackTest, ReleasingTheContextInsideItsCallback)
{
   VmdbCtx *self;
   Collector selfSeen;
   ASSERT_EQ(Vmdb_AllocCtx(db, &self), 0);
   Bind(self, &selfSeen);
   ASSERT_EQ(Vmdb_RegisterCallback(self, "/a/x/", 0, 1), 0);
   ASSERT_EQ(Vmdb_RegisterCallback(self, "/a/n/", 0, 2), 0);
   // Counts the context states by following their pool offsets until 0. It is called only while no
   // writer thread is running.
   auto contexts = [&] {
      uint32 n = 0;
      for (MemPoolOffset o = db->state->contexts; o != 0;
           o = ((VmdbCtxState *)MemPool_Addr(&db->pool, o))->next) {
         n++;
      }
      return n;
   };
   uint32 before = contexts();
   uint32 inside = 0;
   // The release happens while the dispatcher is still inside this context's callback. The count
   // taken right after it must still include the context, whose state goes away once the callback
   // has returned.
   selfSeen.inside = [&](uint64) {
      Vmdb_ReleaseCtx(self);
      inside = contexts();
   };

   // Both registrations are pending when the loop runs. Whichever is called first releases the
   // context, and the other one is dropped.
   Write(ctx, {{"/a/x/", "x"}, {"/a/n/", "1"}});
   ASSERT_TRUE(Pump([&] { return contexts() == before - 1; }));
   /* Still there while the callback ran; the second callback never came. */
   EXPECT_EQ(inside, before);
   EXPECT_EQ(selfSeen.calls.size(), 1u);
}


TEST_F(VmdbCallbackTest, ResultRegistrationsGetTheCookieOfAnAsynchronousCommit)
{
   ASSERT_EQ(Vmdb_RegisterResultCallback(watcher, "/a/x/", 0, 6), 0);
   std::thread writer([&] {
      // A failed ASSERT leaves only this lambda. The test would then fail at the pump below, when
      // no result arrives.
      ASSERT_EQ(Vmdb_StartTransaction(ctx), 0);
      ASSERT_EQ(Vmdb_Set(ctx, "/a/x/", "async"), 0);
      EXPECT_EQ(VmdbCtxEndTransaction(ctx, 2, 0x55), 0);
   });
   writer.join();
   ASSERT_TRUE(Pump([&] { return seen.results.size() == 1; }));
   EXPECT_EQ(seen.results[0], (std::pair<uint64, VmdbResult>{0x55, 0}));
   // The commit changed /a/x/, but a result registration reports outcomes and gets no change call.
   EXPECT_TRUE(seen.calls.empty());
   /* A result registration is removed only as one. */
   EXPECT_EQ(Vmdb_UnregisterCallback(watcher, "/a/x/", 6), 1);
   EXPECT_EQ(Vmdb_UnregisterResultCallback(watcher, "/a/x/", 6), 0);
}


TEST_F(VmdbCallbackTest, RegistrationErrors)
{
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   // Registering needs a schema node. The failure is both returned and logged, with the path and
   // the error's text.
   EXPECT_EQ(Vmdb_RegisterCallback(watcher, "/nowhere/", 0, 1), VMDB_E_NOT_FOUND);
   EXPECT_EQ(log.Matching("Vmdb_RegisterCallback failed: /nowhere/ (Schema path not found)")
                .size(),
             1u);
   EXPECT_EQ(Vmdb_RegisterCallback(watcher, "../../x", 0, 1), VMDB_E_INVALID_PATH);
   // A path that cannot be resolved is an error, while a valid path without a registration gives
   // 1, so a caller can tell the two apart.
   EXPECT_EQ(Vmdb_UnregisterCallback(watcher, "../../x", 1), VMDB_E_INVALID_PATH);
   EXPECT_EQ(Vmdb_UnregisterCallback(watcher, "/a/x/", 1), 1);

   /* Same path and value twice: two registrations, removed one by one. */
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/a/x/", 0, 1), 0);
   // Without the trailing slash the path names the same node, so both registrations are found
   // under /a/x/ and the third removal finds nothing.
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/a/x", 0, 1), 0);
   EXPECT_EQ(Vmdb_UnregisterCallback(watcher, "/a/x/", 1), 0);
   EXPECT_EQ(Vmdb_UnregisterCallback(watcher, "/a/x/", 1), 0);
   EXPECT_EQ(Vmdb_UnregisterCallback(watcher, "/a/x/", 1), 1);
}
