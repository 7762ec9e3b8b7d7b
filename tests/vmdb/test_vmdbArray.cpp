/*
 * test_vmdbArray.cpp --
 *
 *    Array indices, element and child enumeration, walks, waiting in the
 *    real poll loop while another thread commits, and the subtree
 *    operations of contexts.
 */

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "logCapture.h"
#include "pollLoop.h"
#include "vmdbCtxTest.h"
#include "vmdbPoll.h"

namespace {

class VmdbArrayTest : public VmdbCtxFixture {
protected:
   // A result of 1 means that there is no further element. The buffer starts empty, so the
   // returned string is defined even when the call writes nothing.
   std::string Next(const char *path, VmdbResult want = 0)
   {
      char out[VMDB_MAX_PATH] = "";
      EXPECT_EQ(Vmdb_NextElement(ctx, path, out), want) << path;
      return out;
   }
   std::string NewIndex(const char *array)
   {
      char out[VMDB_MAX_PATH] = "";
      EXPECT_EQ(Vmdb_NewArrayIndex(ctx, array, out), 0) << array;
      return out;
   }
   std::vector<std::string> WalkOf(const char *path, Bool postOrder)
   {
      std::vector<std::string> seen;
      // A lambda without captures converts to the plain function pointer the walk takes, so the
      // vector has to travel through the data pointer.
      EXPECT_EQ(VmdbCtxWalk(ctx, path,
                            [](VmdbCtx *, const char *p, void *data) -> VmdbResult {
                               ((std::vector<std::string> *)data)->push_back(p);
                               return 0;
                            },
                            &seen, postOrder),
                0);
      return seen;
   }
};

}


TEST_F(VmdbArrayTest, NewIndicesSkipElementsThatStillHaveTuples)
{
   // Results are relative to the current path, here the root, so they carry no leading slash.
   EXPECT_EQ(NewIndex("/a/#"), "a/#1/");
   EXPECT_EQ(NewIndex("/a/#/"), "a/#2/");

   /* An unset tuple below #3 keeps the element taken. */
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#3/v/", "x"), 0);
   ASSERT_EQ(Vmdb_Unset(ctx, "/a/#3/v/"), 0);
   EXPECT_EQ(TupleText(db, "/a/#3/v/"), "2:0:");
   EXPECT_EQ(NewIndex("/a/#"), "a/#4/");

   /* So does a set pending in the transaction; one counter for every array. */
   ASSERT_EQ(Vmdb_StartTransaction(ctx), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/p/##6/v/", "y"), 0);
   // #6 is taken only by the pending set, and the next call steps over it. "##" continues the
   // numbers of "/a/#", so 5 and 7 follow 4.
   EXPECT_EQ(NewIndex("/p/##"), "p/##5/");
   EXPECT_EQ(NewIndex("/p/##"), "p/##7/");
   // Aborting drops the set but does not turn back the counter: the next index is 8, not 6.
   EXPECT_EQ(Vmdb_FinishTransaction(ctx, FALSE), 0);

   ASSERT_EQ(Vmdb_SetCurrentPath(ctx, "/a/"), 0);
   EXPECT_EQ(NewIndex("#"), "#8/");
   char out[VMDB_MAX_PATH];
   // The last component has to be an array wildcard; a plain name is an invalid argument.
   EXPECT_EQ(Vmdb_NewArrayIndex(ctx, "/a/x/", out), VMDB_E_INVALID_ARG);
}


TEST_F(VmdbArrayTest, ElementsInKeyOrderAndDeclaredSiblings)
{
   // With no element stored yet, the wildcard has no first element.
   Next("/a/#/", 1);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#2/v/", "two"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#1f/v/", "1f"), 0);
   // Indices sort as text, not as numbers: "#1f" comes before "#2", and "#10" before "#1f".
   EXPECT_EQ(Next("/a/#/"), "a/#1f/");
   EXPECT_EQ(Next("/a/#1f/"), "a/#2/");
   Next("/a/#2/", 1);
   uint32 count;
   // Any element can stand for its array here; the count covers #1f and #2.
   EXPECT_EQ(Vmdb_CountArrayElements(ctx, "/a/#2/", &count), 0);
   EXPECT_EQ(count, 2u);
   Bool last;
   EXPECT_EQ(Vmdb_IsLastElement(ctx, "/a/#2/", &last), 0);
   EXPECT_TRUE(last);
   EXPECT_EQ(Vmdb_IsLastElement(ctx, "/a/#1f/", &last), 0);
   EXPECT_FALSE(last);
   EXPECT_EQ(Vmdb_IsLastElement(ctx, "/a/x/", &last), VMDB_E_INVALID_ARG);
   EXPECT_EQ(Vmdb_CountArrayElements(ctx, "/a/", &count), VMDB_E_INVALID_ARG);

   /* The transaction's sets join in; its element unsets are passed over. */
   ASSERT_EQ(Vmdb_StartTransaction(ctx), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#10/v/", "10"), 0);
   ASSERT_EQ(Vmdb_Unset(ctx, "/a/#1f/"), 0);
   // #10 exists only in the transaction and #1f is unset only there, so the steps go from #10
   // straight to #2. Aborting brings #1f back, as the FirstChild call below relies on.
   EXPECT_EQ(Next("/a/#/"), "a/#10/");
   EXPECT_EQ(Next("/a/#10/"), "a/#2/");
   EXPECT_EQ(Vmdb_FinishTransaction(ctx, FALSE), 0);

   /* Private elements and an empty array. */
   ASSERT_EQ(Vmdb_Set(ctx, "/p/##b/v/", "b"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/p/##a/v/", "a"), 0);
   EXPECT_EQ(Next("/p/##/"), "p/##a/");
   EXPECT_EQ(Next("/p/##a/"), "p/##b/");
   Next("/p/##b/", 1);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/sel/", "b"), 0);
   Next("/a/sel/b/#/", 1);

   /* Other paths step through the declared siblings. */
   EXPECT_EQ(Next("/a/b/"), "a/bin/");
   Next("/a/x/", 1);
   char out[VMDB_MAX_PATH];
   EXPECT_EQ(Vmdb_FirstChild(ctx, "/a/", out), 0);
   // Below a plain path the declared children are listed, so the wildcard itself comes first and
   // not the element #1f.
   EXPECT_STREQ(out, "a/#/");
   EXPECT_EQ(Vmdb_FirstChild(ctx, "/a/#1f/", out), 0);
   EXPECT_STREQ(out, "a/#1f/v/");
   // A leaf has no child, which gives 1 and not an error.
   EXPECT_EQ(Vmdb_FirstChild(ctx, "/a/x/", out), 1);
   ASSERT_EQ(Vmdb_SetCurrentPath(ctx, "/a/"), 0);
   // A relative path without its trailing slash is accepted, and the answer is relative to "/a/"
   // as well.
   EXPECT_EQ(Next("#1f"), "#2/");
}


TEST_F(VmdbArrayTest, WalksVisitElementsAndTheChosenBranchOnly)
{
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#1/v/", "one"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/sel/", "b"), 0);
   // The start path is not visited, and "#" is replaced by the elements that exist. "sel" holds
   // "b", so only that branch appears and "c" is left out. Unlike the enumeration calls, the walk
   // passes absolute paths.
   const std::vector<std::string> pre = {
      "/a/#1/", "/a/#1/v/", "/a/b/", "/a/bin/", "/a/dyn/", "/a/loop/", "/a/n/",
      "/a/sel/", "/a/sel/b/", "/a/sel/b/x/", "/a/stat/", "/a/x/",
   };
   EXPECT_EQ(WalkOf("/a/", FALSE), pre);
   const std::vector<std::string> post = {
      "/a/#1/v/", "/a/#1/", "/a/b/", "/a/bin/", "/a/dyn/", "/a/loop/", "/a/n/",
      "/a/sel/b/x/", "/a/sel/b/", "/a/sel/", "/a/stat/", "/a/x/",
   };
   EXPECT_EQ(WalkOf("/a/", TRUE), post);
   // A walk that starts inside the branch not chosen still visits it; the choice matters only on
   // the way down from above.
   EXPECT_EQ(WalkOf("/a/sel/c/", FALSE), std::vector<std::string>{"/a/sel/c/y/"});

   /* A negative answer stops the walk and is returned. */
   int calls = 0;
   EXPECT_EQ(VmdbCtxWalk(ctx, "/a/",
                         [](VmdbCtx *, const char *, void *data) -> VmdbResult {
                            // The third call returns -48. A count of exactly 3 shows that no
                            // further node was visited afterwards.
                            return ++*(int *)data == 3 ? -48 : 0;
                         },
                         &calls, FALSE),
             -48);
   EXPECT_EQ(calls, 3);
}


namespace {

struct Waiter {
   VmdbCtx *writer;
   VmdbCtx *waiter;
   // The callback gets a single data pointer, so everything it needs is gathered here. The thread
   // has to be joined before this object goes away.
   std::atomic<int> calls{0};
   std::thread thread;
};

/* Lets the poll loop run once; the first call starts the committing thread. */
void
PumpAndCommitOnce(void *data)
{
   Waiter *w = (Waiter *)data;
   if (w->calls++ == 0) {
      // The commit starts from within the wait, so it cannot come before the context is waiting.
      // The thread uses a context of its own and leaves the waiting one alone.
      w->thread = std::thread([w] { EXPECT_EQ(Vmdb_Set(w->writer, "/t/k/", "ready"), 0); });
      /* A callback may move the current path; the wait puts it back. */
      EXPECT_EQ(Vmdb_SetCurrentPath(w->waiter, "/a/"), 0);
   }
   Poll_RunLoopTimed(FALSE, NULL, 0, 10000);
}

}


TEST_F(VmdbArrayTest, WaitingInThePollLoopForAnotherThreadsCommit)
{
   // Waiting needs a configured callback to pass the time; without one the call fails at once.
   EXPECT_EQ(Vmdb_WaitUntilEqual(ctx, "/t/k/", "ready", TRUE, TRUE), VMDB_E_NO_CALLBACK);

   // The poll implementation has to be installed before the VmdbPoll is created and attached to
   // the context.
   PollDefault_Install();
   VmdbPoll *poll = VmdbPoll_Create(POLL_CS_MAIN);
   VmdbCtx *writer;
   ASSERT_EQ(Vmdb_AllocCtx(db, &writer), 0);
   Waiter w;
   w.writer = writer;
   w.waiter = ctx;
   ASSERT_EQ(Vmdb_AttachPoll(ctx, poll), 0);
   ASSERT_EQ(Vmdb_ConfigureCtx(ctx, VMDB_CTX_PARAM_WAIT_CALLBACK,
                               (uintptr_t)PumpAndCommitOnce),
             0);
   ASSERT_EQ(Vmdb_ConfigureCtx(ctx, VMDB_CTX_PARAM_CALLBACK_DATA, (uintptr_t)&w), 0);

   /* Without repeat: one call of the callback, and the value still differs. */
   std::atomic<int> once{0};
   ctx->callbackData = &once;
   ctx->waitCallback = [](void *data) { ++*(std::atomic<int> *)data; };
   EXPECT_EQ(Vmdb_WaitUntilEqual(ctx, "/t/k/", "ready", TRUE, FALSE), 1);
   EXPECT_EQ(once, 1);
   // With FALSE as the third argument the condition is turned round: the value already differs, so
   // the call succeeds without running the callback.
   EXPECT_EQ(Vmdb_WaitUntilEqual(ctx, "/t/k/", "ready", FALSE, FALSE), 0);
   EXPECT_EQ(once, 1);

   ctx->callbackData = &w;
   ctx->waitCallback = PumpAndCommitOnce;
   EXPECT_EQ(Vmdb_WaitUntilEqual(ctx, "/t/k/", "ready", TRUE, TRUE), 0);
   // The wait can end before the thread has returned from its commit, so it is joined before its
   // context is released.
   w.thread.join();
   EXPECT_GE(w.calls, 1);
   EXPECT_FALSE(ctx->state->waiting);
   char cur[VMDB_MAX_PATH];
   EXPECT_EQ(Vmdb_GetCurrentPath(ctx, cur), 0);
   EXPECT_STREQ(cur, "/");

   /* The commit woke the waiting context; its dispatcher ran in the loop. */
   for (int i = 0; i < 200 && ctx->state->wakePending; i++) {
      Poll_RunLoopTimed(FALSE, NULL, 0, 10000);
   }
   EXPECT_FALSE(ctx->state->wakePending);

   Vmdb_ReleaseCtx(writer);
   // The context lets go of the poll object before that is released, and the loop is shut down
   // last.
   EXPECT_EQ(Vmdb_DetachPoll(ctx), 0);
   poll->ops->Release(poll);
   Poll_Shutdown();
}


TEST_F(VmdbArrayTest, SubtreeOperations)
{
   ASSERT_EQ(Vmdb_Set(ctx, "/t/k/", "before"), 0);
   EXPECT_EQ(Vmdb_ReadSubtree(ctx, "/t/"), VMDB_E_NOT_IN_TRANSACTION);

   /* A read of the subtree makes the commit fail when it changed. */
   VmdbCtx *other;
   ASSERT_EQ(Vmdb_AllocCtx(db, &other), 0);
   ASSERT_EQ(Vmdb_StartTransaction(ctx), 0);
   EXPECT_EQ(Vmdb_ReadSubtree(ctx, "/t/"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/x/", "mine"), 0);
   EXPECT_EQ(Vmdb_CopySubtree(ctx, "/a/#1/", "/a/#2/"), VMDB_E_IN_TRANSACTION);
   ASSERT_EQ(Vmdb_Set(other, "/t/k/", "changed"), 0);
   // The transaction wrote only "/a/x/", but having read "/t/" it depends on everything below it.
   // The other commit makes it stale, and "mine" is not stored.
   EXPECT_EQ(Vmdb_FinishTransaction(ctx, TRUE), VMDB_E_STALE);

   ASSERT_EQ(Vmdb_Set(ctx, "/a/#1/v/", "a"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#2/v/", "old"), 0);
   EXPECT_EQ(Vmdb_CopySubtree(ctx, "/a/#1/", "/a/#2/"), 0);
   EXPECT_EQ(TupleText(db, "/a/#2/v/"), "2:1:a");
   ASSERT_EQ(Vmdb_StartTransaction(other), 0);
   // The copy goes into the other context's open transaction, so it reaches the database only when
   // that one is finished.
   EXPECT_EQ(Vmdb_CopySubtreeToCtx(ctx, other, "/a/#1/", "/a/#5/"), 0);
   EXPECT_EQ(Vmdb_FinishTransaction(other, TRUE), 0);
   EXPECT_EQ(TupleText(db, "/a/#5/v/"), "1:1:a");

   ASSERT_EQ(Vmdb_Set(ctx, "/p/##x/v/", "private"), 0);
   EXPECT_EQ(Vmdb_HasOnlyPrivateEntries(ctx, "/p/"), 0);
   EXPECT_EQ(Vmdb_HasOnlyPrivateEntries(ctx, "/p/##x/"), 1);
   EXPECT_EQ(Vmdb_HasOnlyPrivateEntries(ctx, "/a/#1/"), 0);
   EXPECT_EQ(Vmdb_CheckAccess(ctx, "/a/x/", VMDB_ACTION_GET), 0);

   LogCapture log("capture", LOG_LEVEL_WARNING);
   // The capture must be attached before the dump, whose output is read from the log.
   ASSERT_TRUE(log.AttachAlone());
   ASSERT_EQ(Vmdb_ConfigureCtx(other, VMDB_CTX_PARAM_NAME, (uintptr_t) "other"), 0);
   Vmdb_DumpStats(db, TRUE);
   /* The schema counts include the database's own subtree. */
   uint32 own = VmdbDb_CountEntries(db, "/db/", TRUE) + VmdbDb_CountEntries(db, "/rmtDb/", TRUE);
   // The five tuples are "/t/k/", the "v" below #1, #2 and #5, and the one below "##x". "/a/x/" is
   // missing because its transaction failed.
   std::string stats = "Vmdb tuples=5 schema=" + std::to_string(23 + own) +
                       " xrefs=6 subs=0 cnxs=0\n";
   EXPECT_EQ(log.Matching(stats).size(), 1u) << log.All();
   EXPECT_EQ(log.Matching("name=other\n").size(), 1u);
   // The fixture's context was given no name and is listed with "(null)". The other one has to
   // stay allocated until the dump, or its line would be missing.
   EXPECT_EQ(log.Matching("name=(null)\n").size(), 1u);
   Vmdb_ReleaseCtx(other);
}
