/*
 * test_kvrRemoteVmdb.cpp --
 *
 *    The remote role's database glue on a real database, published over a
 *    socket pair to a real subscriber on the same poll loop: the -@ text,
 *    the control pipe, the reconnect permission and commands, the
 *    typematic minimums, the event records of posts, questions and hints,
 *    and the exit on a lost connection. The frame's calls beyond the glue
 *    are recorded.
 */

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvr.h"
#include "kvrControlMgr.h"
#include "kvrRemoteVmdb.h"
#include "kvrRole.h"
#include "kvrRoleMain.h"
#include "kvrVmdb.h"
#include "logCapture.h"
#include "pollLoop.h"
#include "vmdbPoll.h"
#include "vmdbSubscriber.h"

namespace {

// Runs the glue between a recording frame and a live subscriber. The functions below take the
// glue's outgoing calls and store them in one shared record, which SetUp clears. StartPublished
// hands one socket end and a filled control pipe to the glue through the argument text, then
// mounts the subscriber on the other end. Changes cross only while the poll loop runs, so tests
// write on one side, run the loop until a condition holds, then look at the record, the log and
// both databases. The event tests add a poll callback that answers from inside the glue's own
// wait.
struct Doubles {
   std::vector<std::string> calls;
   std::string socketName;
   std::string token;
   std::string basePath;
   bool exitRequested = false;
   int reapplied = 0;
   KVRRoleMainOptions options = {};
};

// Global because the recording functions have fixed signatures with no room for a context pointer.
Doubles doubles;

}  // namespace


/* What the glue calls beyond itself. */

void
KVRVmdb_Init(VmdbCtx *ctx, const char *basePath, VmdbCtx *roleCtx)
{
   // A missing context is recorded under another name, so a search for KVRVmdb_Init would not find
   // it.
   doubles.calls.push_back(ctx != NULL && roleCtx != NULL ? "KVRVmdb_Init" : "bad init");
   doubles.basePath = basePath;
}


void KVRVmdb_Exit(void) { doubles.calls.push_back("KVRVmdb_Exit"); }
void KVRControlMgr_SetSocketName(const char *name) { doubles.socketName = name; }

void
KVRControlMgr_SetToken(const uint8 token[40])
{
   // The token is 40 bytes without a terminator, hence the explicit length.
   doubles.token.assign((const char *)token, 40);
}


KVRRoleMainOptions *KVRRoleMain_Options(void) { return &doubles.options; }
// Reads the same flag that KVRRoleMain_RequestExit sets, so a test can also stage or withdraw an
// exit request by writing the flag.
Bool KVRRoleMain_IsExitRequested(void) { return doubles.exitRequested; }

void
KVRRoleMain_RequestExit(void)
{
   doubles.calls.push_back("KVRRoleMain_RequestExit");
   doubles.exitRequested = true;
}


void
KVRRoleMain_Reconnect(Bool useTls)
{
   doubles.calls.push_back(std::string("KVRRoleMain_Reconnect(") + (useTls ? "1" : "0") + ")");
}


// Counted, so that a test can require exactly one call for each changed minimum.
void KVR_ReapplyTypematicRates(void) { doubles.reapplied++; }
void KVRRole_CheckHostEvents(Bool flush) { (void)flush; }
Bool KVRRole_AllowUnsafeFeatures(void) { return FALSE; }


namespace {

// With its terminator the name fills the 32-byte name field of the control pipe exactly.
const char kName[] = "tessil-test-control-socket-0001";   /* 31 characters */


/* The glue started on a real pipe pair, with a subscriber at the UI's end. */
class KrVmdbTest : public testing::Test {
protected:
   void SetUp() override
   {
      // The record outlives each test, so it starts afresh here.
      doubles = Doubles();
      doubles.options.protocol = 2;
      KVRLock_Init();
      PollDefault_Install();
      ASSERT_TRUE(log.AttachAlone());
   }

   void TearDown() override
   {
      // The subscriber goes first, while the poll object it was started on still exists. One test
      // has already stopped it by now, so Stop has to bear a second call.
      sub.Stop();
      KrVmdb_Exit();
      // Otherwise the argument text, with its descriptor numbers, would still be set for the next
      // test.
      KrVmdb_SetArgs(NULL);
      // Stays NULL in tests that never reach the subscriber's start.
      if (poll != NULL) {
         poll->ops->Release(poll);
      }
      Poll_Shutdown();
      KVRLock_Exit();
   }

   /* A control pipe holding bytes of the name and token. */
   int ControlPipe(size_t bytes)
   {
      // The full content is 72 bytes: 32 of name, then 40 of token. A smaller count cuts it short:
      // 20 ends inside the name, 50 leaves 18 bytes of the token. The caller gets the read end.
      int p[2];
      EXPECT_EQ(pipe(p), 0);
      // sizeof takes the terminator along; the resize below would pad a shorter name with zeros to
      // the field's 32 bytes.
      std::string data(kName, sizeof kName);
      data.resize(32, '\0');
      for (int i = 0; i < 40; i++) {
         // Runs a to z and then a to n, so the token begins with "abc" and is easy to find in the
         // log.
         data += (char)('a' + i % 26);
      }
      data.resize(bytes);
      EXPECT_EQ(write(p[1], data.data(), data.size()), (ssize_t)data.size());
      // With the write end closed, a reader that wants more than was written gets end of file
      // instead of blocking.
      close(p[1]);
      return p[0];
   }

   /* Starts the glue on a new socket pair; the subscriber mounts the kvr node. */
   void StartPublished()
   {
      int sv[2];
      struct stat st;
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      fcntl(sv[0], F_SETFD, FD_CLOEXEC);
      controlFd = ControlPipe(72);
      // The inode has to be taken before the start, since the glue closes the descriptor once it
      // has read the pipe.
      ASSERT_EQ(fstat(controlFd, &st), 0);
      controlIno = st.st_ino;
      // The glue gets sv[0] and the read end of the control pipe as numbers in the text; sv[1]
      // stays here for the subscriber.
      KrVmdb_SetArgs(("vm=1;gui=true;vmdbPipeHandle=" + std::to_string(sv[0]) +
                      ";kvrctrlPipeHandle=" + std::to_string(controlFd)).c_str());
      ASSERT_TRUE(KrVmdb_Init());
      /* Both ends of the wait's loop: the answers come through class 2. */
      poll = VmdbPoll_CreateEx(POLL_CLASS_SET(0) | POLL_CLASS_SET(2), TRUE, 0, NULL);
      ASSERT_EQ(sub.StartOn(sv[1], poll), 0);
      ASSERT_EQ(sub.DeclareAncestors("/vm/#1/kvr/"), 0);
      ASSERT_EQ(sub.Mount("/vm/#1/kvr/", "/vm/#1/kvr/"), 0);
   }

   // A value as the subscriber sees it, by absolute path. A negative result reads "(error)", which
   // cannot be mistaken for an empty value.
   std::string SubValue(const std::string &path)
   {
      char buf[256] = "";
      VmdbResult ret = Vmdb_Get(sub.ctx, ("/vm/#1/kvr/" + path).c_str(), buf, sizeof buf);
      return ret < 0 ? "(error)" : buf;
   }

   /* Writes as the user interface does, and runs the loop until it arrived. */
   void SubSet(const std::string &path, const std::string &value)
   {
      ASSERT_EQ(Vmdb_SetInOwnTransaction(sub.ctx, ("/vm/#1/kvr/" + path).c_str(),
                                         value.c_str()), 0);
      // Waits for the value only, not for what the glue does about it, so callers run the loop
      // again for the effect. If the publisher already holds the value, this returns at once.
      EXPECT_TRUE(VmdbTestSubscriber::RunUntil([&] { return PubValue(path) == value; }));
   }

   // Reads through a context allocated for this one call and released again. Paths here are
   // relative to the glue's root, so they start at "kvr/" where the subscriber's start at
   // "/vm/#1/kvr/".
   std::string PubValue(const std::string &path)
   {
      VmdbCtx *ctx;
      char buf[256] = "";
      if (KrVmdb_AllocCtx(NULL, NULL, &ctx) < 0) {
         return "(no ctx)";
      }
      VmdbResult ret = Vmdb_Get(ctx, ("kvr/" + path).c_str(), buf, sizeof buf);
      Vmdb_ReleaseCtx(ctx);
      return ret < 0 ? "(error)" : buf;
   }

   // Matches the whole recorded text, arguments included.
   bool Called(const std::string &call)
   {
      for (const std::string &c : doubles.calls) {
         if (c == call) {
            return true;
         }
      }
      return false;
   }

   LogCapture log;
   VmdbTestSubscriber sub;
   VmdbPoll *poll = NULL;
   int controlFd = -1;
   // Descriptor numbers are reused after a close, so the number alone cannot tell whether the pipe
   // is still open; the inode can.
   ino_t controlIno = 0;

   /* Whether the descriptor still refers to the control pipe. */
   bool ControlPipeOpen()
   {
      // fstat may well succeed on a number that now belongs to another file; the inode and the
      // FIFO type rule that out.
      struct stat st;
      return fstat(controlFd, &st) == 0 && st.st_ino == controlIno && S_ISFIFO(st.st_mode);
   }
};


TEST_F(KrVmdbTest, StartFailuresEndTheInitialisation)
{
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   // A real descriptor, so that in the cases that fail on vm or gui the handle cannot be the
   // reason.
   std::string fd = std::to_string(sv[0]);
   // FD -1 is what remains when no usable handle was given: the key is absent, is swallowed by the
   // value of gui, or has 300 digits. A handle with trailing characters, 7x, is refused earlier,
   // while parsing.
   const struct {
      std::string args;
      const char *line;
   } cases[] = {
      { "vm=5;gui=true", "KrVmdbPublishOnPipe failed. The handle or FD -1 is not valid\n" },
      { "vm=1;gui=true;vmdbPipeHandle=7x",
        "KrVmdbParseVmdbArgs: Invalid value for vmdbPipeHandle=7x\n" },
      { "gui=true;vmdbPipeHandle=" + fd, "KrVmdbParseVmdbArgs: Could not parse the vmIndex name\n" },
      { "vm=a/b;gui=true", "KrVmdbParseVmdbArgs: Could not parse the vmIndex name\n" },
      { "vm=;gui=true", "KrVmdbParseVmdbArgs: Could not parse the vmIndex name\n" },
      { "xvm=1;gui=true", "KrVmdbParseVmdbArgs: Could not parse the vmIndex name\n" },
      { "vm=1;vmdbPipeHandle=" + fd, "KrVmdbParseVmdbArgs: Could not parse the gui value\n" },
      /* A value that holds a key is not that key. */
      { "vm=1;gui=truevmdbPipeHandle=" + fd,
        "KrVmdbPublishOnPipe failed. The handle or FD -1 is not valid\n" },
      { "vm=1;gui=true;vmdbPipeHandle=" + std::string(300, '1'),
        "KrVmdbPublishOnPipe failed. The handle or FD -1 is not valid\n" },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.args);
      doubles.calls.clear();
      KrVmdb_SetArgs(c.args.c_str());
      EXPECT_FALSE(KrVmdb_Init());
      EXPECT_EQ(log.Matching(c.line).size(), 1u) << log.All();
      // Several cases expect the same line, so the count of one holds only if each pass starts
      // with an empty log.
      log.lines.clear();
   }
   /* The root of index 5 and the kvr node below it were built first. */
   KrVmdb_SetArgs("vm=5;gui=true");
   // Run once more outside the loop, because the later cases use other arguments and the base path
   // should be the one of index 5.
   EXPECT_FALSE(KrVmdb_Init());
   EXPECT_EQ(doubles.basePath, "/vm/#5/kvr/");
   // The test has not called KrVmdb_Exit, so this call comes from a failed start undoing its own
   // work.
   EXPECT_TRUE(Called("KVRVmdb_Exit"));
   close(sv[0]);
   close(sv[1]);
}


TEST_F(KrVmdbTest, ShortControlPipeFailsAndIsClosed)
{
   // 20 bytes end inside the 32-byte name, 50 bytes inside the token, so each of the two reads
   // fails once.
   for (size_t bytes : { 20u, 50u }) {
      SCOPED_TRACE(bytes);
      int sv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      int ctrl = ControlPipe(bytes);
      struct stat st;
      ASSERT_EQ(fstat(ctrl, &st), 0);
      // ControlPipeOpen compares against these members, which StartPublished would otherwise set.
      controlFd = ctrl;
      controlIno = st.st_ino;
      KrVmdb_SetArgs(("vm=1;gui=true;vmdbPipeHandle=" + std::to_string(sv[0]) +
                      ";kvrctrlPipeHandle=" + std::to_string(ctrl)).c_str());
      EXPECT_FALSE(KrVmdb_Init());
      EXPECT_EQ(log.Matching(bytes < 32 ? "KrVmdbPublishOnPipe failed. Couldn't read kvrctrl "
                                          "pipeName.\n"
                                        : "KrVmdbPublishOnPipe failed. Couldn't read "
                                          "kvrctrlToken.\n").size(), 1u) << log.All();
      EXPECT_EQ(log.Matching("KrVmdbReadStreamPipe: Couldn't read from fd").size(), 1u);
      EXPECT_FALSE(ControlPipeOpen());
      EXPECT_EQ(fcntl(sv[0], F_GETFD), -1);   /* the database pipe is closed too */
      // Only the far end is left to close here; the failed start has closed the two descriptors it
      // was given.
      close(sv[1]);
      log.lines.clear();
   }
}


TEST_F(KrVmdbTest, PublishesTheSubtreeAndTakesTheControlPipe)
{
   StartPublished();
   // The comparison also shows that the name ends at its terminator and took none of the token.
   EXPECT_EQ(doubles.socketName, kName);
   EXPECT_EQ(doubles.token.size(), 40u);
   EXPECT_EQ(doubles.token.substr(0, 3), "abc");
   EXPECT_FALSE(ControlPipeOpen());
   EXPECT_EQ(doubles.basePath, "/vm/#1/kvr/");
   // The token is a secret shared over the pipe, so no log line may contain it.
   EXPECT_TRUE(log.Matching(doubles.token).empty());

   EXPECT_EQ(SubValue("remote/connected"), "0");
   KrVmdb_Connected(TRUE, 5);
   KrVmdb_SetCanReconnect(TRUE);
   KrVmdb_SetSupportedMouseMode(FALSE, TRUE);
   KrVmdb_SetTabletAvailable(TRUE);
   // tabletAvailable is written last, so its arrival is taken as the sign that the values set
   // before it have arrived too.
   EXPECT_TRUE(VmdbTestSubscriber::RunUntil([&] { return SubValue("remote/tabletAvailable") == "1"; }));
   EXPECT_EQ(SubValue("remote/connected"), "1");
   EXPECT_EQ(SubValue("remote/canReconnect"), "1");
   EXPECT_EQ(SubValue("remote/supportsAbsoluteMouseMode"), "0");
   EXPECT_EQ(SubValue("remote/supportsRelativeMouseMode"), "1");

   /* The user interface going away asks for the exit. */
   sub.Stop();
   // Nothing else in this test asks for an exit, so the flag can only come from the lost
   // connection.
   EXPECT_TRUE(VmdbTestSubscriber::RunUntil([&] { return doubles.exitRequested; }));
   EXPECT_EQ(log.Matching("KVR: Requesting exit due to VMDB disconnect.\n").size(), 1u);
}


TEST_F(KrVmdbTest, ReconnectPermissionFollowsTheDatabase)
{
   StartPublished();
   EXPECT_FALSE(KrVmdb_IsReconnectPending());
   SubSet("remote/attemptReconnect", "1");
   // SubSet returned when the value arrived; the log line shows that the callback has run as well.
   EXPECT_TRUE(VmdbTestSubscriber::RunUntil([&] {
      return !log.Matching("Reconnect notification (connected:0 attempt:1).\n").empty();
   }));
   EXPECT_TRUE(KrVmdb_IsReconnectPending());
   EXPECT_FALSE(doubles.exitRequested);

   SubSet("remote/attemptReconnect", "0");
   // Not connected and no longer allowed to reconnect, the role has nothing left to wait for, so
   // the glue requests the exit.
   EXPECT_TRUE(VmdbTestSubscriber::RunUntil([&] { return doubles.exitRequested; }));
   EXPECT_EQ(log.Matching("KrVmdbCbAttemptReconnectChanged: not connected and "
                          "attemptReconnect is disabled, shutting down\n").size(), 1u);
   EXPECT_FALSE(KrVmdb_IsReconnectPending());

   /* While connected, a cleared permission is only noted. */
   doubles.exitRequested = false;
   // The flag is cleared first, so that an exit requested from here on would show.
   KrVmdb_Connected(TRUE, 0);
   SubSet("remote/attemptReconnect", "1");
   SubSet("remote/attemptReconnect", "0");
   // The absence of an exit proves something only after the callback has run, so the test waits
   // for its log line before looking at the flag.
   EXPECT_TRUE(VmdbTestSubscriber::RunUntil([&] {
      return !log.Matching("Reconnect notification (connected:1 attempt:0).\n").empty();
   }));
   EXPECT_FALSE(doubles.exitRequested);
}


TEST_F(KrVmdbTest, CommandsAreRunOrAcknowledgedAndRemoved)
{
   StartPublished();
   const struct {
      const char *name;
      std::vector<std::pair<std::string, std::string>> inputs;
      // The second case lacks the thumbprint, so its reconnect fails; the third starts no
      // reconnect. Both must still be acknowledged.
      const char *call;           /* NULL: nothing runs */
   } cases[] = {
      { "reconnect", { { "sslRequired", "1" }, { "sslHostname", "vm.example.test" },
                       { "sslThumbprint", "AB:CD" } }, "KVRRoleMain_Reconnect(1)" },
      { "reconnect", { { "sslRequired", "1" }, { "sslHostname", "vm.example.test" } }, NULL },
      { "retryZRPConnection", {}, NULL },
   };
   int n = 0;
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      doubles.calls.clear();
      // A fresh element for each command: ##c0, ##c1, ##c2.
      std::string element = "remote/cmd/##c" + std::to_string(n++) + "/";
      // The op and its inputs go in one transaction, so that the glue cannot meet a command whose
      // inputs are still missing.
      ASSERT_EQ(Vmdb_StartTransaction(sub.ctx), 0);
      ASSERT_EQ(Vmdb_Set(sub.ctx, ("/vm/#1/kvr/" + element + "op").c_str(), c.name), 0);
      for (const auto &in : c.inputs) {
         ASSERT_EQ(Vmdb_Set(sub.ctx, ("/vm/#1/kvr/" + element + "op/reconnect/in/" +
                                      in.first).c_str(), in.second.c_str()), 0);
      }
      ASSERT_EQ(VmdbCtxEndTransaction(sub.ctx, 2, 0), 0);
      // The status becomes "done" for the failing command too; it acknowledges the command and
      // says nothing about success.
      EXPECT_TRUE(VmdbTestSubscriber::RunUntil([&] {
         return SubValue(element + "status") == "done";
      }));
      EXPECT_EQ(Called("KVRRoleMain_Reconnect(1)"), c.call != NULL);
      /* The element is gone from the publisher's database. */
      VmdbCtx *ctx;
      ASSERT_EQ(KrVmdb_AllocCtx(NULL, NULL, &ctx), 0);
      char next[VMDB_MAX_PATH];
      // VMDB_S_FALSE rather than 0 means that the walk found no element under cmd.
      EXPECT_EQ(Vmdb_NextElement(ctx, "kvr/remote/cmd/##/", next), VMDB_S_FALSE);
      Vmdb_ReleaseCtx(ctx);
   }
   // Over all three cases: only the reconnect without a thumbprint logs a failure.
   EXPECT_EQ(log.Matching("KrVmdbCmdReconnect failed: ").size(), 1u);
}


TEST_F(KrVmdbTest, TypematicMinimumsAreLoggedAndApplied)
{
   StartPublished();
   // Only the delay is set, so the line logged for it still shows a period of 0.
   SubSet("remote/minTypematicDelayUS", "250000");
   EXPECT_TRUE(VmdbTestSubscriber::RunUntil([&] { return doubles.reapplied == 1; }));
   EXPECT_EQ(log.Matching("RemoteVmdb: Typematic changed to minDelay = 250000 us, "
                          "minPeriod = 0 us\n").size(), 1u);
   SubSet("remote/minTypematicPeriodUS", "33000");
   // The second change must re-apply once more, giving 2 in all.
   EXPECT_TRUE(VmdbTestSubscriber::RunUntil([&] { return doubles.reapplied == 2; }));
   uint32 delay = 0;
   uint32 period = 0;
   // Both values come back in microseconds, just as written: 250000 is a quarter of a second.
   KrVmdb_GetTypematicMinimum(&delay, &period);
   EXPECT_EQ(delay, 250000u);
   EXPECT_EQ(period, 33000u);
}


/*
 * Answers every event that asks, from inside the wait's own loop, with
 * the choice set here, after a given number of passes.
 */
struct Answerer {
   VmdbTestSubscriber *sub = NULL;
   int32 choice = 0;
   int passes = 0;
   // The count goes up before the comparison, so with 3 the first two passes do nothing and the
   // third answers. This shows that the wait really keeps looping.
   int answerAfter = 3;
   // Requests the exit and writes no choice, so the event stays unanswered.
   bool exitInstead = false;
   // Kept with its slashes at both ends, as in "/vm/#1/kvr/msg/event/#_kvr1/", so that a field
   // name can be appended directly.
   std::string seen;              /* the event answered last */

   // Static with a void pointer, as the poll loop calls it; the data is the Answerer given at
   // registration.
   static void Run(void *data)
   {
      Answerer *a = (Answerer *)data;
      if (++a->passes < a->answerAfter) {
         return;
      }
      if (a->exitInstead) {
         doubles.exitRequested = true;
         return;
      }
      char elem[VMDB_MAX_PATH];
      std::string at = "/vm/#1/kvr/msg/event/#";
      // Walks the array of events. If there is no first element the path is emptied, which skips
      // the body; both arms are cast to void only to give the conditional one type.
      for (Vmdb_NextElement(a->sub->ctx, at.c_str(), elem) == 0 ? (void)0 : (void)(elem[0] = 0);
           elem[0] != '\0';) {
         // Brings the path into absolute form, whichever way the walk returned it.
         std::string e = elem[0] == '/' ? elem : std::string("/") + elem;
         char buf[16] = "";
         // Vmdb_IsSet returns 0 for a path that is set, so this picks events that carry a prompt
         // and have no choice yet. Events answered earlier are passed over, and seen stays on the
         // newest answer.
         if (Vmdb_Get(a->sub->ctx, (e + "prompt").c_str(), buf, sizeof buf) == 0 &&
             Vmdb_IsSet(a->sub->ctx, (e + "input/choice").c_str()) != 0) {
            Vmdb_SetInOwnTransaction(a->sub->ctx, (e + "input/choice").c_str(),
                                     std::to_string(a->choice).c_str());
            a->seen = e;
         }
         if (Vmdb_NextElement(a->sub->ctx, e.c_str(), elem) != 0) {
            break;
         }
      }
   }
};


class KrVmdbEventTest : public KrVmdbTest {
protected:
   void SetUp() override
   {
      // The base class comes first: StartPublished needs its poll loop and its log capture.
      KrVmdbTest::SetUp();
      StartPublished();
      answerer.sub = &sub;
      // Periodic, because a single wait needs several passes. Class 2 is the one through which the
      // subscriber's answers travel during the wait.
      ASSERT_EQ(Poll_AddCallback(POLL_CLASS_SET(2), POLL_FLAG_PERIODIC, Answerer::Run,
                                 &answerer, POLL_REALTIME, 2000, NULL), POLL_OK);
   }

   void TearDown() override
   {
      // Removed before the base class stops the subscriber, which the callback would otherwise
      // still use.
      Poll_RemoveCallback(POLL_CLASS_SET(2), POLL_FLAG_PERIODIC, Answerer::Run, &answerer,
                          POLL_REALTIME);
      KrVmdbTest::TearDown();
   }

   /* A field of the event answered last, as the publisher holds it. */
   std::string Field(const std::string &field)
   {
      // Turns "/vm/#1/kvr/msg/event/#_kvr1/" into "msg/event/#_kvr1/", since PubValue adds "kvr/"
      // itself. Some event must have been answered before: on an empty seen, substr throws.
      std::string e = answerer.seen.substr(std::string("/vm/#1/kvr/").size());
      return PubValue(e + field);
   }

   Answerer answerer;
};


TEST_F(KrVmdbEventTest, PostsWaitForTheAnswer)
{
   answerer.answerAfter = 5;
   KrVmdb_Post(3, "msg.test.error", "Something failed.\n");
   // Had the post returned without waiting, fewer than five passes would have been counted.
   EXPECT_GE(answerer.passes, 5);
   EXPECT_EQ(answerer.seen, "/vm/#1/kvr/msg/event/#_kvr1/");
   EXPECT_EQ(Field("type"), "error");
   EXPECT_EQ(Field("choiceType"), "ok");
   EXPECT_EQ(Field("id"), "msg.test.error");
   EXPECT_EQ(Field("text"), "Something failed.\n");
   EXPECT_EQ(Field("defaultChoice"), "0");
   EXPECT_EQ(Field("cancelChoice"), "0");
   EXPECT_EQ(Field("prompt"), "1");

   // With the 3 posted above, this covers 0 to 7. The numbers are not ordered by gravity: 3 is an
   // error, 4 a warning, 5 an error again.
   static const struct {
      MsgSeverity severity;
      const char *type;
   } severities[] = { { 0, "info" }, { 1, "info" }, { 2, "warning" }, { 4, "warning" },
                      { 5, "error" }, { 6, "error" }, { 7, "info" } };
   for (const auto &s : severities) {
      SCOPED_TRACE(s.severity);
      // Without the reset the next event would be answered on the very first pass.
      answerer.passes = 0;
      KrVmdb_Post(s.severity, "msg.test", "text");
      EXPECT_EQ(Field("type"), s.type);   /* 7 leaves the schema's default */
   }
}


TEST_F(KrVmdbEventTest, QuestionsAndHintsTakeTheirChoiceType)
{
   // The glue derives the choice type from these texts. A list that matches none of the known
   // pairs becomes custom and has its texts published.
   static const char *const yesNo[] = { "yes", "no", NULL };
   static const char *const okCancel[] = { "OK", "Cancel", NULL };
   static const char *const retryAbort[] = { "retry", "abort", NULL };
   static const char *const custom[] = { "Save", "cancel", "Discard", NULL };

   answerer.choice = 1;
   // The result is the index of the chosen text, so 1 is "no".
   EXPECT_EQ(KrVmdb_Question(yesNo, 0, "msg.q", "Really?"), 1);
   EXPECT_EQ(Field("type"), "question");
   EXPECT_EQ(Field("choiceType"), "yesNo");
   EXPECT_EQ(Field("defaultChoice"), "0");
   EXPECT_EQ(Field("cancelChoice"), "1");

   answerer.passes = 0;
   KrVmdb_Question(okCancel, 0, "msg.q", "Go on?");
   EXPECT_EQ(Field("choiceType"), "okCancel");

   answerer.passes = 0;
   KrVmdb_Question(retryAbort, 0, "msg.q", "Again?");
   EXPECT_EQ(Field("choiceType"), "retryAbort");
   // Neither text counts as a cancel, and -1 says so.
   EXPECT_EQ(Field("cancelChoice"), "-1");

   answerer.passes = 0;
   answerer.choice = 2;
   // The index counts in the caller's list: "Discard" is 2 although the entry before it is the
   // cancel choice.
   EXPECT_EQ(KrVmdb_Question(custom, 0, "msg.q", "Save the changes?"), 2);
   EXPECT_EQ(Field("choiceType"), "custom");
   EXPECT_EQ(Field("cancelChoice"), "1");
   EXPECT_EQ(Field("choiceType/custom/choice/#0/text"), "Save");
   EXPECT_EQ(Field("choiceType/custom/choice/#0/id"), "0");
   EXPECT_EQ(Field("choiceType/custom/choice/#2/text"), "Discard");
   EXPECT_EQ(Field("choiceType/custom/choice/#2/id"), "2");
   // The cancel entry is told through cancelChoice instead, so its custom record has no text.
   EXPECT_EQ(Field("choiceType/custom/choice/#1/text"), "");

   answerer.passes = 0;
   answerer.choice = 1;
   // TRUE gives the hint a Cancel button, and the answer 1 comes back as the result; with FALSE
   // below there is only OK.
   EXPECT_EQ(KrVmdb_Hint(TRUE, "msg.h", "A hint."), 1);
   EXPECT_EQ(Field("type"), "hintQuestion");
   EXPECT_EQ(Field("choiceType"), "okCancel");
   EXPECT_EQ(Field("cancelChoice"), "1");
   answerer.passes = 0;
   answerer.choice = 0;
   EXPECT_EQ(KrVmdb_Hint(FALSE, "msg.h", "Another hint."), 0);
   EXPECT_EQ(Field("type"), "hint");
   EXPECT_EQ(Field("choiceType"), "ok");
}


TEST_F(KrVmdbEventTest, AnExitRequestEndsTheWait)
{
   static const char *const yesNo[] = { "yes", "no", NULL };

   answerer.exitInstead = true;
   // No choice is ever written here; the wait ends only because the answerer sets the exit flag on
   // its third pass.
   EXPECT_EQ(KrVmdb_Question(yesNo, 1, "msg.q", "Really?"), 1);
   // The flag is still set from the question before, and an unanswered hint reports that it was
   // not shown.
   EXPECT_EQ(KrVmdb_Hint(TRUE, "msg.h", "A hint."), MSG_HINT_NOT_SHOWN);
   EXPECT_EQ(log.Matching("KrVmdb_Question: no answer").size(), 1u);

   /* Unanswered events are kept: 21 of them remove none. */
   for (int i = 0; i < 19; i++) {
      // These end without an answer too, as the exit request stands. One question, one hint and
      // these 19 make 21 events.
      KrVmdb_Question(yesNo, 0, "msg.q", "Again?");
   }
   VmdbCtx *ctx;
   ASSERT_EQ(KrVmdb_AllocCtx(NULL, NULL, &ctx), 0);
   uint32 count = 0;
   EXPECT_EQ(Vmdb_CountArrayElements(ctx, "kvr/msg/event/#", &count), 0);
   EXPECT_EQ(count, 21u);
   Vmdb_ReleaseCtx(ctx);
}


TEST_F(KrVmdbEventTest, AnsweredEventsAreCleanedBeyondTwenty)
{
   for (int i = 0; i < 24; i++) {
      // Makes each post wait for its third pass again.
      answerer.passes = 0;
      KrVmdb_Post(0, "msg.i", "info");
   }
   VmdbCtx *ctx;
   ASSERT_EQ(KrVmdb_AllocCtx(NULL, NULL, &ctx), 0);
   uint32 count = 0;
   EXPECT_EQ(Vmdb_CountArrayElements(ctx, "kvr/msg/event/#", &count), 0);
   /* The first three went; from the fourth to the 24th they stay. */
   EXPECT_EQ(count, 21u);
   // Non-zero means that the record is gone. By name _kvr10 would sort before _kvr3, so this also
   // tells removal by age from removal in text order.
   EXPECT_NE(Vmdb_IsSet(ctx, "kvr/msg/event/#_kvr3/id"), 0);
   // The oldest event that stays.
   EXPECT_EQ(Vmdb_IsSet(ctx, "kvr/msg/event/#_kvr4/id"), 0);
   EXPECT_EQ(Vmdb_IsSet(ctx, "kvr/msg/event/#_kvr18/id"), 0);
   Vmdb_ReleaseCtx(ctx);
}

}  // namespace
