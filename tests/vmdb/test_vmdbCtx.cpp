/*
 * test_vmdbCtx.cpp --
 *
 *    Contexts on a small schema: defaults, one-of branches, cross
 *    references, transactions of two contexts on two threads, typed
 *    values, locking and the context's parameters.
 */

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "logCapture.h"
#include "pollLoop.h"
#include "vmdbPoll.h"
#include "vmdbCtxTest.h"

namespace {

// Drives contexts through the Vmdb calls and checks each outcome from two sides: the call's own
// result and, through TupleText, what the database really holds. A result of 0 means a value was
// there or the call succeeded, 1 usually that there was only a default or nothing to do, and
// VMDB_E_ codes are failures. TupleText gives sequence, set flag and value, or "none" where no
// tuple exists. The expected sequences start from 1, so they rely on a database that is fresh for
// every test. Tests that use a poll loop install it first, and detach or release their contexts
// before the loop goes.
class VmdbCtxTest : public VmdbCtxFixture {};

}


TEST_F(VmdbCtxTest, DefaultThenValueThenDefaultAgain)
{
   char buf[64];

   EXPECT_EQ(Vmdb_Get(ctx, "/a/x/", buf, sizeof buf), 1);
   EXPECT_STREQ(buf, "dflt");
   ASSERT_EQ(Vmdb_Set(ctx, "/a/x/", "v"), 0);
   EXPECT_EQ(Vmdb_Get(ctx, "/a/x/", buf, sizeof buf), 0);
   EXPECT_STREQ(buf, "v");
   EXPECT_EQ(TupleText(db, "/a/x/"), "1:1:v");
   ASSERT_EQ(Vmdb_Unset(ctx, "/a/x/"), 0);
   EXPECT_EQ(Vmdb_Get(ctx, "/a/x/", buf, sizeof buf), 1);
   EXPECT_STREQ(buf, "dflt");
   // Unsetting keeps the tuple as an empty one with the set flag at 0, and counts as a change: the
   // sequence goes from 1 to 2.
   EXPECT_EQ(TupleText(db, "/a/x/"), "2:0:");

   /* Relative paths, a buffer that is too small, a readability test. */
   ASSERT_EQ(Vmdb_SetCurrentPath(ctx, "/a/"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "x", "relative"), 0);
   EXPECT_EQ(Vmdb_Get(ctx, "../a/x", buf, sizeof buf), 0);
   EXPECT_STREQ(buf, "relative");
   // "relative" needs 9 bytes with its terminator, so 4 are too few. The NULL buffer of size 0
   // below asks only whether the value can be read.
   EXPECT_EQ(Vmdb_Get(ctx, "x/", buf, 4), VMDB_E_BUFFER_TOO_SMALL);
   EXPECT_EQ(Vmdb_Get(ctx, "x/", NULL, 0), 0);
   EXPECT_EQ(Vmdb_Get(ctx, "nope/", buf, sizeof buf), VMDB_E_NOT_FOUND);
   // From /a/ the first ".." reaches the root and the second would climb above it, which makes the
   // path invalid rather than not found.
   EXPECT_EQ(Vmdb_Get(ctx, "../../..", buf, sizeof buf), VMDB_E_INVALID_PATH);
   EXPECT_EQ(Vmdb_SetCurrentPath(ctx, "/nope/"), VMDB_E_NOT_FOUND);
   // The refused change to /nope/ must leave the earlier current path in place.
   EXPECT_EQ(Vmdb_GetCurrentPath(ctx, buf), 0);
   EXPECT_STREQ(buf, "/a/");
   // GetCopy allocates the string and the caller frees it. The VMDB_SIZE_COPY marker is refused by
   // the plain Vmdb_Get, which writes into the caller's own buffer.
   char *copy = NULL;
   EXPECT_EQ(Vmdb_GetCopy(ctx, NULL, "x", &copy), 0);
   EXPECT_STREQ(copy, "relative");
   free(copy);
   EXPECT_EQ(Vmdb_Get(ctx, "x", buf, VMDB_SIZE_COPY), VMDB_E_INVALID_ARG);
}


TEST_F(VmdbCtxTest, OneOfSelectsABranchAndSwitchingClearsIt)
{
   char buf[64];
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());

   ASSERT_EQ(Vmdb_Set(ctx, "/a/sel/", "c"), 0);
   EXPECT_EQ(Vmdb_Get(ctx, "/a/sel/b/x/", buf, sizeof buf), VMDB_E_ONEOF_VIOLATION);
   // The message names the one-of node, the branch asked for (b) and, in brackets, the branch now
   // chosen (c).
   EXPECT_EQ(log.Matching("VmdbCtxCheckOneof: One-of: /a/sel/ b [c]\n").size(), 1u);
   EXPECT_EQ(Vmdb_Set(ctx, "/a/sel/b/x/", "q"), VMDB_E_ONEOF_VIOLATION);

   ASSERT_EQ(Vmdb_Set(ctx, "/a/sel/", "b"), 0);
   // Once b is chosen its field is readable again, with 1 because nothing has been set in it yet.
   EXPECT_EQ(Vmdb_Get(ctx, "/a/sel/b/x/", buf, sizeof buf), 1);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/sel/b/x/", "q"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/sel/b/#1/w/", "e"), 0);
   EXPECT_EQ(Vmdb_Get(ctx, "/a/sel/b/x/", buf, sizeof buf), 0);
   // The value of a one-of node must be the name of one of its branches.
   EXPECT_EQ(Vmdb_Set(ctx, "/a/sel/", "nope"), VMDB_E_TYPE_MISMATCH);

   /* Setting the same choice again keeps the branch. */
   ASSERT_EQ(Vmdb_Set(ctx, "/a/sel/", "b"), 0);
   EXPECT_EQ(Vmdb_IsSet(ctx, "/a/sel/b/x/"), 0);

   ASSERT_EQ(Vmdb_Set(ctx, "/a/sel/", "c"), 0);
   // Leaving branch b clears its contents in two ways: the declared field x stays as an unset
   // tuple (set at 1, cleared at 2), while the array element #1 disappears altogether.
   EXPECT_EQ(TupleText(db, "/a/sel/b/x/"), "2:0:");
   EXPECT_EQ(TupleText(db, "/a/sel/b/#1/w/"), "none");
   EXPECT_EQ(Vmdb_Get(ctx, "/a/sel/", buf, sizeof buf), 0);
   EXPECT_STREQ(buf, "c");
   EXPECT_EQ(Vmdb_Set(ctx, "/a/sel/c/y/", "ok"), 0);
}


TEST_F(VmdbCtxTest, CrossReferences)
{
   char buf[64];

   EXPECT_EQ(Vmdb_Get(ctx, "/a/loop/x/", buf, sizeof buf), VMDB_E_CIRCULAR_XREF);

   /* A dynamic reference without value: the node itself still works. */
   EXPECT_EQ(Vmdb_Get(ctx, "/a/dyn/v/", buf, sizeof buf), VMDB_E_NULL_XREF);
   EXPECT_EQ(Vmdb_Set(ctx, "/a/dyn/v/", "w"), VMDB_E_NULL_XREF);
   EXPECT_EQ(Vmdb_Get(ctx, "/a/dyn/", buf, sizeof buf), 1);
   // The target is checked when the reference is set: /t/ is refused here, whereas /a/#1 is
   // accepted.
   EXPECT_EQ(Vmdb_Set(ctx, "/a/dyn/", "/t/"), VMDB_E_TYPE_MISMATCH);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/dyn/", "/a/#1"), 0);
   // The target is stored relative to the reference node: from /a/dyn/, "../#1" leads to /a/#1.
   // Reading the node turns it back into the absolute path.
   EXPECT_EQ(TupleText(db, "/a/dyn/"), "1:1:../#1");
   EXPECT_EQ(Vmdb_Get(ctx, "/a/dyn/", buf, sizeof buf), 0);
   EXPECT_STREQ(buf, "/a/#1/");
   ASSERT_EQ(Vmdb_Set(ctx, "/a/dyn/v/", "w"), 0);
   // The write through the reference lands in the target element, so the tuple is found under
   // /a/#1/ and not under /a/dyn/.
   EXPECT_EQ(TupleText(db, "/a/#1/v/"), "1:1:w");
   char resolved[VMDB_MAX_PATH];
   EXPECT_EQ(Vmdb_ResolvePath(ctx, "/a/dyn/v", resolved), 0);
   EXPECT_STREQ(resolved, "/a/#1/v/");

   /* A static reference. */
   ASSERT_EQ(Vmdb_Set(ctx, "/t/k/", "z"), 0);
   EXPECT_EQ(Vmdb_Get(ctx, "/a/stat/k/", buf, sizeof buf), 0);
   EXPECT_STREQ(buf, "z");
   EXPECT_EQ(Vmdb_IsUndeclared(ctx, "/a/stat/k/"), 1);
   EXPECT_EQ(Vmdb_SetCurrentPath(ctx, "/a/"), 0);
   EXPECT_EQ(Vmdb_IsUndeclared(ctx, "stat/k"), 0);
}


TEST_F(VmdbCtxTest, TwoContextsOnTwoThreadsAndTheStaleCommit)
{
   ASSERT_EQ(Vmdb_Set(ctx, "/a/x/", "start"), 0);

   // The two promises force one interleaving: one reads, two reads and commits, and only then does
   // one write and commit. Each thread works with its own context on the shared database.
   std::promise<void> firstRead, secondDone;
   // 1 is neither of the two results expected below, so a thread that never reached its commit
   // shows up as a failure.
   VmdbResult firstCommit = 1, secondCommit = 1;
   std::thread one([&] {
      VmdbCtx *c;
      ASSERT_EQ(Vmdb_AllocCtx(db, &c), 0);
      char buf[64];
      ASSERT_EQ(Vmdb_StartTransaction(c), 0);
      EXPECT_EQ(Vmdb_Get(c, "/a/x/", buf, sizeof buf), 0);
      firstRead.set_value();
      secondDone.get_future().wait();
      EXPECT_EQ(Vmdb_Set(c, "/a/x/", "one"), 0);
      // This transaction read x at sequence 1, but the other thread's commit has moved it to 2, so
      // the commit is refused. The transaction is closed all the same, as the next check shows.
      firstCommit = Vmdb_FinishTransaction(c, TRUE);
      EXPECT_TRUE(Vmdb_IsOutsideTransaction(c));
      Vmdb_ReleaseCtx(c);
   });
   std::thread two([&] {
      firstRead.get_future().wait();
      VmdbCtx *c;
      ASSERT_EQ(Vmdb_AllocCtx(db, &c), 0);
      char buf[64];
      ASSERT_EQ(Vmdb_StartTransaction(c), 0);
      EXPECT_EQ(Vmdb_Get(c, "/a/x/", buf, sizeof buf), 0);
      EXPECT_EQ(Vmdb_Set(c, "/a/x/", "two"), 0);
      secondCommit = Vmdb_FinishTransaction(c, TRUE);
      Vmdb_ReleaseCtx(c);
      // Signalled only after the commit, otherwise the first thread could commit before x has
      // changed and would not be stale.
      secondDone.set_value();
   });
   // The result variables are plain ones shared with the threads, so they may be read only after
   // both joins.
   one.join();
   two.join();
   EXPECT_EQ(secondCommit, 0);
   EXPECT_EQ(firstCommit, VMDB_E_STALE);
   EXPECT_EQ(TupleText(db, "/a/x/"), "2:1:two");

   /* A read that changed meanwhile fails the commit too. */
   VmdbCtx *other;
   ASSERT_EQ(Vmdb_AllocCtx(db, &other), 0);
   char buf[64];
   ASSERT_EQ(Vmdb_StartTransaction(ctx), 0);
   EXPECT_EQ(Vmdb_Get(ctx, "/a/x/", buf, sizeof buf), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/n/", "5"), 0);
   // Outside a transaction a Set commits by itself, so x changes between the read in ctx and its
   // commit.
   ASSERT_EQ(Vmdb_Set(other, "/a/x/", "three"), 0);
   EXPECT_EQ(Vmdb_FinishTransaction(ctx, TRUE), VMDB_E_STALE);
   // ctx wrote only n, which nobody else touched. The stale read of x still discards the whole
   // transaction.
   EXPECT_EQ(TupleText(db, "/a/n/"), "none");
   Vmdb_ReleaseCtx(other);
}


TEST_F(VmdbCtxTest, TransactionStates)
{
   char buf[64];

   /* A failed type check outside a transaction leaves none open. */
   EXPECT_EQ(Vmdb_Set(ctx, "/a/n/", "abc"), VMDB_E_TYPE_MISMATCH);
   EXPECT_TRUE(Vmdb_IsOutsideTransaction(ctx));
   EXPECT_EQ(Vmdb_Set(ctx, "/a/n/", "12"), 0);

   EXPECT_EQ(Vmdb_FinishTransaction(ctx, TRUE), VMDB_E_NOT_IN_TRANSACTION);
   // Without an open transaction a commit is an error, while a rollback merely reports 1.
   EXPECT_EQ(Vmdb_FinishTransaction(ctx, FALSE), 1);
   ASSERT_EQ(Vmdb_StartTransaction(ctx), 0);
   EXPECT_EQ(Vmdb_StartTransaction(ctx), VMDB_E_IN_TRANSACTION);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/x/", "pending"), 0);
   /* A failure inside the caller's transaction keeps what came before. */
   EXPECT_EQ(Vmdb_Set(ctx, "/a/b/", "2"), VMDB_E_TYPE_MISMATCH);
   EXPECT_FALSE(Vmdb_IsOutsideTransaction(ctx));
   // The context sees its own pending write, while the database has no tuple until the commit.
   EXPECT_EQ(Vmdb_Get(ctx, "/a/x/", buf, sizeof buf), 0);
   EXPECT_STREQ(buf, "pending");
   EXPECT_EQ(TupleText(db, "/a/x/"), "none");
   EXPECT_EQ(Vmdb_FinishTransaction(ctx, FALSE), 0);
   EXPECT_EQ(Vmdb_Get(ctx, "/a/x/", buf, sizeof buf), 1);

   /* Unsetting what was set in the same transaction; two writes, one seq. */
   ASSERT_EQ(Vmdb_StartTransaction(ctx), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/x/", "1"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/x/", "2"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#3/v/", "e"), 0);
   // An element counts as set when something below it has a value; only v was written here.
   EXPECT_EQ(Vmdb_IsSet(ctx, "/a/#3/"), 0);
   ASSERT_EQ(Vmdb_Unset(ctx, "/a/#3/"), 0);
   EXPECT_EQ(Vmdb_IsSet(ctx, "/a/#3/"), 1);
   EXPECT_EQ(Vmdb_FinishTransaction(ctx, TRUE), 0);
   EXPECT_EQ(TupleText(db, "/a/x/"), "1:1:2");
   // The element was set and unset before the commit, so not even an unset tuple reaches the
   // database.
   EXPECT_EQ(TupleText(db, "/a/#3/v/"), "none");

   /* A transaction that only read commits nothing. */
   ASSERT_EQ(Vmdb_StartTransaction(ctx), 0);
   EXPECT_EQ(Vmdb_Get(ctx, "/a/x/", buf, sizeof buf), 0);
   EXPECT_EQ(Vmdb_FinishTransaction(ctx, TRUE), 0);
   EXPECT_EQ(TupleText(db, "/a/x/"), "1:1:2");

   /* The asynchronous commit mode still applies a local list. */
   VmdbDb_SetCommitMode(db, 0);
   ASSERT_EQ(Vmdb_SetInOwnTransaction(ctx, "/a/x/", "async"), 0);
   ASSERT_EQ(Vmdb_StartTransaction(ctx), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/n/", "7"), 0);
   EXPECT_EQ(Vmdb_FinishTransaction(ctx, TRUE), 0);
   EXPECT_EQ(TupleText(db, "/a/x/"), "2:1:async");
   // The 12 set at the start of the test was sequence 1 of n, so this commit makes it 2.
   EXPECT_EQ(TupleText(db, "/a/n/"), "2:1:7");
}


TEST_F(VmdbCtxTest, TypedValues)
{
   long l;
   unsigned long ul;
   int32 i;
   uint32 u;
   Bool b;

   ASSERT_EQ(Vmdb_SetLong(ctx, "/a/n/", -42), 0);
   EXPECT_EQ(Vmdb_GetLong(ctx, "/a/n/", &l), 0);
   EXPECT_EQ(l, -42);
   EXPECT_EQ(Vmdb_GetInt(ctx, "/a/n/", &i), 0);
   EXPECT_EQ(i, -42);
   // 4294967296 is 2^32, one more than a uint32 can hold. The unsigned long read succeeds, and
   // both 32-bit reads report a type mismatch instead of cutting the number off. 4294967295 below
   // is the largest value that still fits.
   ASSERT_EQ(Vmdb_SetULong(ctx, "/a/x/", 4294967296ul), 0);
   EXPECT_EQ(Vmdb_GetULong(ctx, "/a/x/", &ul), 0);
   EXPECT_EQ(ul, 4294967296ul);
   EXPECT_EQ(Vmdb_GetUInt(ctx, "/a/x/", &u), VMDB_E_TYPE_MISMATCH);
   EXPECT_EQ(Vmdb_GetInt(ctx, "/a/x/", &i), VMDB_E_TYPE_MISMATCH);
   ASSERT_EQ(Vmdb_SetUInt(ctx, "/a/x/", 4294967295u), 0);
   EXPECT_EQ(Vmdb_GetUInt(ctx, "/a/x/", &u), 0);
   EXPECT_EQ(u, 4294967295u);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/x/", "word"), 0);
   EXPECT_EQ(Vmdb_GetLong(ctx, "/a/x/", &l), VMDB_E_TYPE_MISMATCH);
   ASSERT_EQ(Vmdb_SetBool(ctx, "/a/b/", TRUE), 0);
   EXPECT_EQ(Vmdb_GetBool(ctx, "/a/b/", &b), 0);
   EXPECT_TRUE(b);

   // The data contains a zero byte, so its length must be carried by the size and not by a
   // terminator.
   const uint8 bytes[] = {0, 1, 2, 250, 251, 252, 253};
   ASSERT_EQ(Vmdb_SetBinary(ctx, "/a/bin/", bytes, sizeof bytes), 0);
   uint8 out[16];
   // size goes in as the capacity and comes back as the length: 3 is too small, and the call
   // reports the 7 bytes needed. It has to be reset before the next attempt.
   size_t size = 3;
   EXPECT_EQ(Vmdb_GetBinary(ctx, "/a/bin/", out, &size), VMDB_E_BUFFER_TOO_SMALL);
   EXPECT_EQ(size, sizeof bytes);
   size = sizeof out;
   EXPECT_EQ(Vmdb_GetBinary(ctx, "/a/bin/", out, &size), 0);
   ASSERT_EQ(size, sizeof bytes);
   EXPECT_EQ(memcmp(out, bytes, size), 0);
   ASSERT_EQ(Vmdb_Unset(ctx, "/a/bin/"), 0);
   EXPECT_EQ(Vmdb_GetBinary(ctx, "/a/bin/", out, &size), 1);
   EXPECT_EQ(size, 0u);

   Bool changed;
   // x holds "word" at this point, so the first call writes. The second finds the same text and
   // writes nothing. Together with the ULong, UInt and "word" writes above that makes sequence 4,
   // not 5.
   EXPECT_EQ(Vmdb_SetIfModified(ctx, "/a/x/", "dflt", &changed), 0);
   EXPECT_TRUE(changed);     /* the default counts as different */
   EXPECT_EQ(Vmdb_SetIfModified(ctx, "/a/x/", "dflt", &changed), 0);
   EXPECT_FALSE(changed);
   EXPECT_EQ(TupleText(db, "/a/x/"), "4:1:dflt");
   EXPECT_EQ(Vmdb_SetIntIfModified(ctx, "/a/n/", -42, &changed), 0);
   EXPECT_FALSE(changed);
   // TestEqual answers 0 for equal and 1 for different. Errors pass through as they are, as with
   // the one-of branch that has not been chosen.
   EXPECT_EQ(Vmdb_TestEqual(ctx, "/a/x/", "dflt"), 0);
   EXPECT_EQ(Vmdb_TestEqual(ctx, "/a/x/", "other"), 1);
   EXPECT_EQ(Vmdb_TestEqual(ctx, "/t/k/", NULL), 0);
   EXPECT_EQ(Vmdb_TestEqual(ctx, "/t/k/", ""), 0);
   EXPECT_EQ(Vmdb_TestEqual(ctx, "/a/sel/b/x/", ""), VMDB_E_ONEOF_VIOLATION);
}


TEST_F(VmdbCtxTest, LockingAndParameters)
{
   EXPECT_TRUE(Vmdb_IsCtxUnlocked(ctx));
   EXPECT_EQ(Vmdb_UnlockCtx(ctx), VMDB_E_LOCK_NOT_HELD);
   ASSERT_EQ(Vmdb_LockCtx(ctx), 0);
   // The lock is not recursive: a second attempt returns an error instead of waiting for itself.
   // Vmdb_Set still works while the caller holds the lock.
   EXPECT_EQ(Vmdb_LockCtx(ctx), VMDB_E_LOCK_HELD);
   EXPECT_FALSE(Vmdb_IsCtxUnlocked(ctx));
   EXPECT_EQ(Vmdb_Set(ctx, "/a/x/", "locked"), 0);
   EXPECT_EQ(Vmdb_UnlockCtx(ctx), 0);
   EXPECT_EQ(Vmdb_UnlockCtx(ctx), VMDB_E_LOCK_NOT_HELD);

   std::vector<int> events;
   ASSERT_EQ(VmdbDb_SetCtxHook(
                db, [](int event, void *, void *data) { ((std::vector<int> *)data)->push_back(event); },
                &events),
             0);
   // Parameters travel as uintptr_t whatever their type, so the name is a cast pointer and has to
   // be cast back when read.
   ASSERT_EQ(Vmdb_ConfigureCtx(ctx, VMDB_CTX_PARAM_NAME, (uintptr_t) "main"), 0);
   ASSERT_EQ(Vmdb_ConfigureCtx(ctx, VMDB_CTX_PARAM_PRIVILEGED, 1), 0);
   ASSERT_EQ(Vmdb_ConfigureCtx(ctx, VMDB_CTX_PARAM_CALLBACK_DATA, 77), 0);
   EXPECT_EQ(Vmdb_ConfigureCtx(ctx, 8, 0), VMDB_E_INVALID_ARG);
   uintptr_t v;
   ASSERT_EQ(Vmdb_GetCtxParam(ctx, VMDB_CTX_PARAM_NAME, &v), 0);
   EXPECT_STREQ((const char *)v, "main");
   ASSERT_EQ(Vmdb_GetCtxParam(ctx, VMDB_CTX_PARAM_PRIVILEGED, &v), 0);
   EXPECT_EQ(v, 1u);
   EXPECT_EQ(Vmdb_GetCtxParam(ctx, VMDB_CTX_PARAM_RESULT_CALLBACK, &v), VMDB_E_INVALID_ARG);

   ASSERT_EQ(Vmdb_SetCurrentPath(ctx, "/a/sel/"), 0);
   VmdbCtx *dup;
   // The flags select what the duplicate takes over, here the callback data (77) and the current
   // path. The privileged setting arrives as well.
   ASSERT_EQ(Vmdb_DuplicateCtx(ctx, VMDB_DUP_CALLBACKS | VMDB_DUP_PATH, &dup), 0);
   char buf[VMDB_MAX_PATH];
   EXPECT_EQ(Vmdb_GetCurrentPath(dup, buf), 0);
   EXPECT_STREQ(buf, "/a/sel/");
   EXPECT_EQ(dup->callbackData, (void *)77);
   ASSERT_EQ(Vmdb_GetCtxParam(dup, VMDB_CTX_PARAM_PRIVILEGED, &v), 0);
   EXPECT_EQ(v, 1u);
   // Relative to the duplicate's path /a/sel/, one step up gives /a/, hence "../x/". The parent of
   // a relative path stays relative.
   EXPECT_EQ(Vmdb_MakeRelPath(dup, "/a/x/", buf), 0);
   EXPECT_STREQ(buf, "../x/");
   EXPECT_EQ(Vmdb_GetParentPath(dup, "b/x", buf), 0);
   EXPECT_STREQ(buf, "b/");
   Vmdb_ReleaseCtx(dup);
   // Compared after the release so that the closing event is included. The three leading 2s match
   // the three accepted ConfigureCtx calls; the rejected parameter 8 adds none.
   EXPECT_EQ(events, (std::vector<int>{2, 2, 2, 0, 3, 2, 2, 1}));
   // The hook writes into events, a local of this test, so it must be gone before the vector is.
   db->ctxHook = NULL;

   VmdbCtx *user;
   ASSERT_EQ(Vmdb_AllocCtxForUser(db, "alice", &user), 0);
   char *name = NULL;
   EXPECT_EQ(Vmdb_GetCtxUser(user, NULL, &name), 0);
   EXPECT_STREQ(name, "alice");
   free(name);
   // Cleared so that the check below proves something: a context without a user succeeds and
   // yields NULL.
   name = NULL;
   EXPECT_EQ(Vmdb_GetCtxUser(ctx, NULL, &name), 0);
   EXPECT_EQ(name, nullptr);
   Vmdb_ReleaseCtx(user);
}


TEST_F(VmdbCtxTest, LocalUnsetOfPrivateElements)
{
   ASSERT_EQ(Vmdb_Set(ctx, "/p/##peer_1/v/", "a"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/p/##mine/v/", "b"), 0);

   // Both calls with FALSE on an element return 0, but this one leaves ##mine in place and the one
   // on ##peer_1 removes it. Only the tuples tell the two apart; TRUE removes ##mine too.
   EXPECT_EQ(Vmdb_LocalArrayUnset(ctx, "/p/##mine/", FALSE), 0);
   EXPECT_EQ(TupleText(db, "/p/##mine/v/"), "1:1:b");
   // The path must name the array element itself, not a field below it.
   EXPECT_EQ(Vmdb_LocalArrayUnset(ctx, "/p/##peer_1/v/", FALSE), VMDB_E_INVALID_PATH);
   EXPECT_EQ(Vmdb_LocalArrayUnset(ctx, "/p/##peer_1/", FALSE), 0);
   EXPECT_EQ(TupleText(db, "/p/##peer_1/v/"), "none");
   EXPECT_EQ(Vmdb_LocalArrayUnset(ctx, "/p/##mine/", TRUE), 0);
   EXPECT_EQ(TupleText(db, "/p/##mine/v/"), "none");
}


namespace {

// Walks the context list in the database's pool. Links are pool offsets, turned into addresses by
// MemPool_Addr, and 0 ends the list. No lock is taken, so the list must not change during the
// walk.
uint32
ContextCount(VmdbDb *db)
{
   uint32 n = 0;
   for (MemPoolOffset o = db->state->contexts; o != 0;
        o = ((VmdbCtxState *)MemPool_Addr(&db->pool, o))->next) {
      n++;
   }
   return n;
}

/* Runs the poll loop until done() or two seconds passed. */
bool
PumpUntil(const std::function<bool()> &done)
{
   // 200 rounds of at most 10 ms make the two seconds. done() is asked again after the loop, so it
   // must be repeatable and free of side effects.
   for (int i = 0; i < 200 && !done(); i++) {
      Poll_RunLoopTimed(FALSE, NULL, 0, 10000);
   }
   return done();
}

}


TEST_F(VmdbCtxTest, AQueuedWakeUpCompletesTheReleaseInThePollLoop)
{
   PollDefault_Install();
   VmdbPoll *poll = VmdbPoll_Create(POLL_CS_MAIN);
   VmdbCtx *bound;
   ASSERT_EQ(Vmdb_AllocCtx(db, &bound), 0);
   // Nothing is attached yet, so the detach reports 1.
   EXPECT_EQ(Vmdb_DetachPoll(bound), 1);
   ASSERT_EQ(Vmdb_AttachPoll(bound, poll), 0);
   EXPECT_EQ(Vmdb_GetPoll(bound), poll);
   // The fixture's ctx and bound.
   ASSERT_EQ(ContextCount(db), 2u);

   /* A waiting context is woken by every commit. */
   bound->state->waiting = 1;
   std::thread writer([&] { EXPECT_EQ(Vmdb_Set(ctx, "/a/x/", "w"), 0); });
   writer.join();
   // Still pending after the join, because only the poll loop handles the wake-up and it has not
   // run yet.
   EXPECT_TRUE(bound->state->wakePending);
   ASSERT_TRUE(PumpUntil([&] { return !bound->state->wakePending; }));

   /* Released while a wake-up is queued: the dispatcher frees it. */
   ASSERT_EQ(Vmdb_Set(ctx, "/a/x/", "again"), 0);
   EXPECT_TRUE(bound->state->signalled);
   Vmdb_ReleaseCtx(bound);
   // The release has returned but the state stays in the list, since the queued wake-up still
   // refers to it. The count drops to 1 only once the loop has run; bound must not be used any
   // more.
   EXPECT_EQ(ContextCount(db), 2u);
   EXPECT_TRUE(PumpUntil([&] { return ContextCount(db) == 1; }));

   /* Detached first, nothing is queued any more: freed at once. */
   ASSERT_EQ(Vmdb_AllocCtx(db, &bound), 0);
   ASSERT_EQ(Vmdb_AttachPoll(bound, poll), 0);
   bound->state->waiting = 1;
   ASSERT_EQ(Vmdb_Set(ctx, "/a/x/", "third"), 0);
   EXPECT_EQ(Vmdb_DetachPoll(bound), 0);
   Vmdb_ReleaseCtx(bound);
   EXPECT_EQ(ContextCount(db), 1u);
   // Gives a wake-up that was wrongly left in the queue the chance to run against the freed
   // context.
   for (int i = 0; i < 3; i++) {
      Poll_RunLoopTimed(FALSE, NULL, 0, 10000);
   }

   poll->ops->Release(poll);
   Poll_Shutdown();
}


TEST_F(VmdbCtxTest, CopiesOfATemplateReadTheTemplateUntilSet)
{
   VmdbSchemaDecl inner = {};
   VmdbSchemaDecl str = {};
   str.type = VMDB_TYPE_STRING;
   str.defaultValue = "tpl-default";
   ASSERT_EQ(VmdbDb_DeclareSchema(db, "/tpl/", &inner), 0);
   ASSERT_EQ(VmdbDb_DeclareSchema(db, "/tpl/s/", &str), 0);
   ASSERT_EQ(VmdbDb_DeclareSchema(db, "/tpl/#/", &inner), 0);
   // The same declaration serves the element field, which is to have no default.
   str.defaultValue = NULL;
   ASSERT_EQ(VmdbDb_DeclareSchema(db, "/tpl/#/v/", &str), 0);
   ASSERT_EQ(VmdbDb_DeclareCopy(db, "/cp/", "/tpl/"), 0);

   char buf[64];
   EXPECT_EQ(Vmdb_Get(ctx, "/cp/s/", buf, sizeof buf), 1);
   EXPECT_STREQ(buf, "tpl-default");
   ASSERT_EQ(Vmdb_Set(ctx, "/tpl/s/", "from-template"), 0);
   // The result stays 1 although the template now has a value: it tells whether the copy itself
   // was set, and the text comes from the template.
   EXPECT_EQ(Vmdb_Get(ctx, "/cp/s/", buf, sizeof buf), 1);
   EXPECT_STREQ(buf, "from-template");
   ASSERT_EQ(Vmdb_Set(ctx, "/cp/s/", "own"), 0);
   EXPECT_EQ(Vmdb_Get(ctx, "/cp/s/", buf, sizeof buf), 0);
   EXPECT_STREQ(buf, "own");

   /* The template's elements show in the copy. */
   ASSERT_EQ(Vmdb_Set(ctx, "/tpl/#4/v/", "t"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/cp/#9/v/", "c"), 0);
   char next[VMDB_MAX_PATH];
   // Starting at "#" asks for the first element. The walk merges both arrays, #4 from the template
   // and #9 from the copy, and ends with 1. Results come without a leading slash.
   EXPECT_EQ(Vmdb_NextElement(ctx, "/cp/#/", next), 0);
   EXPECT_STREQ(next, "cp/#4/");
   EXPECT_EQ(Vmdb_NextElement(ctx, "/cp/#4/", next), 0);
   EXPECT_STREQ(next, "cp/#9/");
   EXPECT_EQ(Vmdb_NextElement(ctx, "/cp/#9/", next), 1);
   EXPECT_EQ(Vmdb_Get(ctx, "/cp/#4/v/", buf, sizeof buf), 1);
   EXPECT_STREQ(buf, "t");
}


TEST_F(VmdbCtxTest, ResumingNotificationsWakesTheBoundContext)
{
   PollDefault_Install();
   VmdbPoll *poll = VmdbPoll_Create(POLL_CS_MAIN);
   ASSERT_EQ(Vmdb_AttachPoll(ctx, poll), 0);
   // Suspensions are counted: two calls with TRUE need two with FALSE. The first FALSE leaves one
   // outstanding and signals nothing, the second ends the suspension and queues the wake-up,
   // although nothing was committed meanwhile.
   ASSERT_EQ(Vmdb_SuspendNotifications(ctx, TRUE), 0);
   ASSERT_EQ(Vmdb_SuspendNotifications(ctx, TRUE), 0);
   ASSERT_EQ(Vmdb_SuspendNotifications(ctx, FALSE), 0);
   EXPECT_FALSE(ctx->state->signalled);
   ASSERT_EQ(Vmdb_SuspendNotifications(ctx, FALSE), 0);
   EXPECT_TRUE(ctx->state->signalled);
   EXPECT_TRUE(PumpUntil([&] { return !ctx->state->signalled; }));

   /* A duplicate bound to the same poll loop, and one without locking. */
   VmdbCtx *dup;
   ASSERT_EQ(Vmdb_DuplicateCtx(ctx, VMDB_DUP_POLL, &dup), 0);
   EXPECT_EQ(Vmdb_GetPoll(dup), poll);
   Vmdb_ReleaseCtx(dup);
   VmdbCtx *bare;
   ASSERT_EQ(VmdbCtxCreate(db, VMDB_CTX_NO_LOCKING, NULL, &bare), 0);
   // Lock and unlock still succeed on a context created without locking, so callers need not treat
   // it differently.
   ASSERT_EQ(Vmdb_LockCtx(bare), 0);
   EXPECT_EQ(Vmdb_Set(bare, "/a/x/", "bare"), 0);
   EXPECT_EQ(Vmdb_UnlockCtx(bare), 0);
   EXPECT_EQ(Vmdb_TestEqual(ctx, "/a/x/", "bare"), 0);
   Vmdb_ReleaseCtx(bare);

   // ctx belongs to the fixture and outlives the poll object, so it must be detached before that
   // is released.
   EXPECT_EQ(Vmdb_DetachPoll(ctx), 0);
   EXPECT_EQ(Vmdb_GetPoll(ctx), nullptr);
   poll->ops->Release(poll);
   Poll_Shutdown();
}
