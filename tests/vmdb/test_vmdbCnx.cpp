/*
 * test_vmdbCnx.cpp --
 *
 *    A published database on a Unix socket pair. The peer is a python3
 *    script that frames and parses every field itself (vmdbPeer.py), or,
 *    where the test must hold its end still, the test's own reads and
 *    writes.
 */

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clientRun.h"
#include "hostinfo.h"
#include "logCapture.h"
#include "pollLoop.h"
#include "vmdbCnx.h"
#include "vmdbCtxTest.h"
#include "vmdbPoll.h"
#include "vmdbSubscriber.h"

namespace {

// The source directory macro is a string literal, joined with the rest of the path at compile
// time.
const char PEER[] = TESSIL_SOURCE_DIR "/tests/vmdb/vmdbPeer.py";

/* One message of fields, framed for the script. */
std::string
Send(const std::vector<std::string> &fields)
{
   // Builds a JSON step: the fields VERSION and newline become ["send", ["VERSION", "\n"]].
   // Newlines and double quotes are the only characters escaped, so a field holding a backslash or
   // another control character would not reach the script intact.
   std::string out = "[\"send\", [";
   for (size_t i = 0; i < fields.size(); i++) {
      std::string f;
      for (char c : fields[i]) {
         f += c == '\n' ? std::string("\\n") : c == '"' ? std::string("\\\"") : std::string(1, c);
      }
      out += (i ? ", \"" : "\"") + f + "\"";
   }
   return out + "]]";
}


/* The framed bytes of fields, as the peer prints them. */
std::string
Framed(const std::vector<std::string> &fields)
{
   // Each field is its length in hex, a space and its bytes, with nothing between fields: STATUS
   // and -2 give 6 STATUS2 -2. A field of ten bytes starts with a.
   std::string out;
   char len[16];
   for (const std::string &f : fields) {
      snprintf(len, sizeof len, "%zx ", f.size());
      out += len + f;
   }
   return out;
}


std::string
Shown(const std::string &raw)
{
   // Turns each newline into a backslash and an n, as the peer prints it. A printed message thus
   // stays on one line, and a real newline in the output separates messages.
   std::string out;
   for (char c : raw) {
      out += c == '\n' ? std::string("\\n") : std::string(1, c);
   }
   return out;
}

}  // namespace


// Fixture for the publishing side. The pipe takes sv[0], while sv[1] is handed to the python peer
// or kept by the test. The database is served by the test's own thread, so it answers only while
// that thread runs the poll loop.
class VmdbCnxTest : public VmdbCtxFixture {
protected:
   void SetUp() override
   {
      VmdbCtxFixture::SetUp();
      for (const char *p : {"/b1/", "/b1/v/", "/b2/", "/b2/v/", "/b3/", "/b3/v/"}) {
         VmdbSchemaDecl d = {};
         d.protection = 7;
         // Index 4 is the end of the string in /b1/, making it an inner node, and the v in /b1/v/,
         // making it a string leaf.
         d.type = p[4] == '\0' ? VMDB_TYPE_INNER : VMDB_TYPE_STRING;
         ASSERT_EQ(VmdbDb_DeclareSchema(db, p, &d), 0) << p;
      }
      PollDefault_Install();
      poll = VmdbPoll_CreateEx(POLL_CS_MAIN, TRUE, 0, NULL);
      // Attached before the connection is made, so its messages are captured too.
      ASSERT_TRUE(log.AttachAlone());
      Connect();
   }
   void TearDown() override
   {
      // Connections go first, since they were added with the poll object released below.
      VmdbDbRemoveCnx(db, NULL);
      // Already -1 if RunPeer gave this end away. sv[0] is not closed here because the pipe was
      // created on it.
      if (sv[1] >= 0) {
         close(sv[1]);
      }
      poll->ops->Release(poll);
      Poll_Shutdown();
      VmdbCtxFixture::TearDown();
   }

   // Also called again by a test whose connection was dropped. cnxPath and path then name the new
   // record.
   void Connect()
   {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      // Keeps the python process from inheriting this end. With a copy of it, the peer would never
      // see the end of file when the pipe closes.
      fcntl(sv[0], F_SETFD, FD_CLOEXEC);
      VmdbPipe *streams = VmdbPipeStreams_Create((uintptr_t)sv[0], FALSE);
      // This reference covers the call below and is dropped right after it, when the test no
      // longer uses the pipe.
      streams->ops->AddRef(streams);
      ASSERT_EQ(Vmdb_AddConnection(db, VMDB_CNX_TYPE_PUB, streams, poll, cnxPath), 0);
      streams->ops->Release(streams);
      path = cnxPath;
   }

   /* Runs the script against the connection; the peer's output. */
   std::string RunPeer(const std::vector<std::string> &steps)
   {
      // Joins the steps into one JSON array. The call uses up sv[1], so a further run needs a new
      // Connect.
      std::string script = "[";
      for (size_t i = 0; i < steps.size(); i++) {
         script += (i ? ", " : "") + steps[i];
      }
      script += "]";
      ClientRun peer;
      EXPECT_TRUE(peer.Start({"/usr/bin/python3", PEER, std::to_string(sv[1]), script}));
      // The child has its own copy. If the test kept this one open, the peer's exit would not look
      // like a closed pipe to the connection.
      close(sv[1]);
      sv[1] = -1;
      // Ten seconds in nanoseconds, so a stuck peer fails the test rather than hanging it.
      int64 end = Hostinfo_MonotonicTimeNS() + 10000000000LL;
      // The peer waits for replies that only this thread can produce, so the loop has to run until
      // the script is done.
      while (!peer.Finished() && Hostinfo_MonotonicTimeNS() < end) {
         Poll_RunLoopTimed(FALSE, NULL, 0, 5000);
      }
      /* What the peer's last message set off. */
      for (int i = 0; i < 5; i++) {
         Poll_RunLoopTimed(FALSE, NULL, 0, 2000);
      }
      return peer.Output();
   }

   // Vmdb_IsSet returns 0 for a path that is set. The record's type value stands for the whole
   // connection.
   bool Connected() { return Vmdb_IsSet(ctx, (path + "type").c_str()) == 0; }

   LogCapture log;
   VmdbPoll *poll = NULL;
   int sv[2] = {-1, -1};
   char cnxPath[VMDB_MAX_PATH] = "";
   std::string path;
};


TEST_F(VmdbCnxTest, VersionIsAnsweredWithVersionAndStatus)
{
   EXPECT_EQ(path, "/db/connection/#1/");
   std::string out = RunPeer({Send({"VERSION", "\n", "1", "2", "\n", "\n"}), "[\"recv\"]",
                              Send({"VERSION", "\n", "1", "3", "\n", "\n"}), "[\"recv\"]"});
   // Lengths and values run together: 1 11 21 \n reads as field 1, field 2 and a newline, and 3
   // -28 is the status with its three characters. The offer of version 3 is answered with the
   // publisher's own 2 and a refusal, and the connection stays up.
   EXPECT_EQ(out, "7 VERSION1 \\n1 11 21 \\n1 \\n6 STATUS1 01 \\n1 \\n\\0\n"
                  "7 VERSION1 \\n1 11 21 \\n1 \\n6 STATUS3 -281 \\n1 \\n\\0\n");
   /* The peer's end closed the pipe only after the -28. */
   EXPECT_EQ(log.Matching("Disconnect: closed pipe for pub cnx '/db/connection/#1/' "
                          "(-").size(), 1u);
   EXPECT_EQ(log.Matching("(-28)").size(), 0u);
}


TEST_F(VmdbCnxTest, SubscribeAnswersSchemaValuesAndPublish)
{
   // Set before the peer subscribes, so the value must arrive with the reply.
   ASSERT_EQ(Vmdb_Set(ctx, "/t/k/", "v"), 0);
   std::string out = RunPeer({Send({"SUBSCRIBE", "\n", "/nope/", "\n", "\n"}), "[\"recv\"]",
                              Send({"SUBSCRIBE", "\n", "/t/", "\n", "\n"}), "[\"recv\"]"});
   std::string first = out.substr(0, out.find('\n'));
   // An unknown root gets a status of -2 and leaves the connection usable, as the answer to the
   // second request shows.
   EXPECT_EQ(first, Shown(Framed({"STATUS", "-2", "\n", "\n"})) + "\\0");
   EXPECT_NE(out.find(Shown(Framed({"TUPLES", "/t/", "\n", "1", "0", "k/"}))),
             std::string::npos) << out;
   // The tuple's sequence number 1 and value v come last, directly followed by the PUBLISH section
   // that closes the reply.
   EXPECT_NE(out.find(Shown(Framed({"1", "v", "\n", "\n", "PUBLISH", "\n", "\n"}))),
             std::string::npos) << out;
   EXPECT_NE(out.find(Shown(Framed({"SCHEMA", "/t/", "\n"}))), std::string::npos);
   EXPECT_EQ(log.Matching("VmdbCnxRecvSubscribe failed: (-2)").size(), 1u);
}


TEST_F(VmdbCnxTest, MalformedSectionsDisconnect)
{
   // One message and the code its disconnect must be logged with.
   const struct {
      std::vector<std::string> fields;
      int code;
   } cases[] = {
      {{"TUPLES", "/t/", "\n", "1", "257", "k", "0", "x", "\n", "\n"}, -23},
      {{"TUPLES", "/t/", "\n", "1", "12x", "k", "0", "x", "\n", "\n"}, -29},
      {{"TUPLES", "/t/", "\n", "1", "3", "k", "0", "x", "\n", "\n"}, -29},
      {{"STATUS", "0", "\n", "\n"}, -29},
      {{"VERSION", "\n", "1", "2", "", "\n", "\n"}, -29},
      {{"NOPE", "\n", "\n"}, -29},
   };
   bool first = true;
   for (const auto &c : cases) {
      // SetUp made the first connection. Each case ends with a disconnect, so the later ones need
      // a new pair.
      if (!first) {
         Connect();
      }
      first = false;
      std::string out = RunPeer({Send(c.fields), "[\"recv\"]"});
      // The peer sees just the end of the pipe: a malformed section gets no STATUS.
      EXPECT_EQ(out, "eof\n") << c.fields[0] << c.code;
      // The record's path is part of the message, so earlier cases do not add to the count.
      EXPECT_EQ(log.Matching("Disconnect: closed pipe for pub cnx '" + path + "' (" +
                             std::to_string(c.code) + ")").size(), 1u)
         << c.fields[4 < c.fields.size() ? 4 : 0];
      EXPECT_FALSE(Connected());
   }
   char buf[64];
   // The refused TUPLES sections left nothing behind: 1 means that the value is not set.
   EXPECT_EQ(Vmdb_Get(ctx, "/t/k/", buf, sizeof buf), 1);
}


TEST_F(VmdbCnxTest, PrivateElementsAreTaggedAndProtectionHolds)
{
   // An element tagged for connection 9, put in directly. The peer on connection 1 must not get to
   // see it.
   ASSERT_EQ(Vmdb_Set(ctx, "/db/info/cmd/##9_2/op/", "query"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/db/info/cmd/##9_2/op/query/in/filter/", "theirs"), 0);
   // The peer names its element ##5, and the database stores it as ##1_5, with the connection's
   // number in front. The second and third messages both aim at the element's user field, once
   // directly and once through ../ from below op/, and protection must hold on the resolved path.
   std::string out = RunPeer(
      {Send({"TUPLES", "/db/info/cmd/", "\n", "1", "0", "##5/op/", "1", "query", "\n",
             "1", "7", "query/in/searchPath/", "1", "x", "\n", "\n"}),
       "[\"recv\"]",
       Send({"TUPLES", "/db/info/cmd/", "\n", "1", "0", "##5/user", "1", "u", "\n", "\n"}),
       "[\"recv\"]",
       Send({"TUPLES", "/db/info/cmd/##5/op/", "\n", "1", "0", "../user", "1", "u", "\n",
             "\n"}),
       "[\"recv\"]",
       Send({"SUBSCRIBE", "\n", "/db/info/cmd/", "\n", "\n"}), "[\"recv\"]"});
   char buf[64];
   ASSERT_EQ(Vmdb_Get(ctx, "/db/info/cmd/##1_5/op/query/in/searchPath/", buf, sizeof buf),
             0);
   EXPECT_STREQ(buf, "x");
   EXPECT_NE(Vmdb_Get(ctx, "/db/info/cmd/##1_5/user/", buf, sizeof buf), 0);

   std::vector<std::string> lines;
   // Takes one line per message received. Text after the last newline would be left out.
   for (size_t pos = 0, next; (next = out.find('\n', pos)) != std::string::npos;
        pos = next + 1) {
      lines.push_back(out.substr(pos, next - pos));
   }
   // Stops here when replies are missing, since the checks below index into the lines.
   ASSERT_GE(lines.size(), 4u) << out;
   EXPECT_EQ(lines[0], Shown(Framed({"STATUS", "0", "\n", "\n"})) + "\\0");
   EXPECT_EQ(lines[1], Shown(Framed({"STATUS", "-37", "\n", "\n"})) + "\\0");
   EXPECT_EQ(lines[2], Shown(Framed({"STATUS", "-37", "\n", "\n"})) + "\\0");
   // Two matches, because the path spelled with ../ is logged in its resolved form.
   EXPECT_EQ(log.Matching("Attempt to violate field protection bit: "
                          "/db/info/cmd/##1_5/user").size(), 2u);
   /* Sent back untagged, and only this connection's own element. */
   EXPECT_NE(lines[3].find(Shown(Framed({"0", "##5/op/", "1", "query", "\n", "1", "7",
                                         "query/in/searchPath/", "1", "x"}))),
             std::string::npos)
      << lines[3];
   // Neither the internal tag nor the other connection's value may leak into the reply.
   EXPECT_EQ(lines[3].find("##1_5"), std::string::npos);
   EXPECT_EQ(lines[3].find("theirs"), std::string::npos);
}


TEST_F(VmdbCnxTest, ClosingThePeerUnsetsTheRecord)
{
   EXPECT_TRUE(Connected());
   // RunPeer keeps the loop going for a few rounds after the peer has finished, which is when the
   // hang-up is handled.
   RunPeer({"[\"close\"]"});
   EXPECT_EQ(log.Matching("VmdbCnxDisconnect: Disconnect: closed pipe for pub cnx "
                          "'/db/connection/#1/' (-14)").size(), 1u);
   EXPECT_FALSE(Connected());
   EXPECT_EQ(log.Matching("VmdbDbRemoveCnx: Removing Cnx from Db for "
                          "'/db/connection/#1/'").size(), 1u);
   /* Nothing is left to tick. */
   EXPECT_EQ(VmdbCnx_PublisherTick(db, cnxPath), VMDB_E_NOT_FOUND);
}


/* The test holds its end of the pipe: a large reply stays armed until read. */
TEST_F(VmdbCnxTest, OnlyASendArmedForThreeTicksDisconnects)
{
   // 4 << 20 is 4194304 bytes, more than the socket is expected to take at once, so the rest of
   // the reply stays armed.
   std::string big(4 << 20, 'z');
   // Three separate roots, so that each subscribe call below produces a large reply of its own.
   for (const char *p : {"/b1/v/", "/b2/v/", "/b3/v/"}) {
      ASSERT_EQ(Vmdb_Set(ctx, p, big.c_str()), 0);
   }
   // drain reads on the same thread that has to send. A blocking read would stop the loop from
   // ever supplying more data.
   fcntl(sv[1], F_SETFL, O_NONBLOCK);
   auto subscribe = [&](const char *root) {
      std::string msg = Framed({"SUBSCRIBE", "\n", root, "\n", "\n"});
      // A zero byte ends a message on the wire.
      msg += '\0';
      ASSERT_EQ(write(sv[1], msg.data(), msg.size()), (ssize_t)msg.size());
      for (int i = 0; i < 5; i++) {
         Poll_RunLoopTimed(FALSE, NULL, 0, 2000);
      }
   };
   // Alternates between reading and running the loop, as each read makes room for the next part of
   // the reply. It finishes when the data ends in the PUBLISH section and its zero byte.
   auto drain = [&] {
      std::string tail = Framed({"PUBLISH", "\n", "\n"}) + '\0';
      std::string got;
      char buf[65536];
      int64 end = Hostinfo_MonotonicTimeNS() + 10000000000LL;
      while (Hostinfo_MonotonicTimeNS() < end &&
             (got.size() < tail.size() ||
              got.compare(got.size() - tail.size(), tail.size(), tail) != 0)) {
         ssize_t n = read(sv[1], buf, sizeof buf);
         if (n > 0) {
            got.append(buf, n);
         }
         Poll_RunLoopTimed(FALSE, NULL, 0, 1000);
      }
      EXPECT_GT(got.size(), big.size());
   };

   subscribe("/b1/");
   // Two ticks pass with the first send armed, and draining ends that send. With the two ticks on
   // the second reply the connection has seen four in total, but never three for one send, so it
   // stays.
   EXPECT_EQ(VmdbCnx_PublisherTick(db, cnxPath), 0);
   EXPECT_EQ(VmdbCnx_PublisherTick(db, cnxPath), 0);
   drain();
   subscribe("/b2/");
   EXPECT_EQ(VmdbCnx_PublisherTick(db, cnxPath), 0);
   EXPECT_EQ(VmdbCnx_PublisherTick(db, cnxPath), 0);
   EXPECT_TRUE(Connected());
   drain();

   subscribe("/b3/");
   EXPECT_EQ(VmdbCnx_PublisherTick(db, cnxPath), 0);
   EXPECT_EQ(VmdbCnx_PublisherTick(db, cnxPath), 0);
   EXPECT_TRUE(Connected());
   // The third tick in a row on the same unread reply closes the pipe, logged as -41.
   EXPECT_EQ(VmdbCnx_PublisherTick(db, cnxPath), 0);
   EXPECT_FALSE(Connected());
   EXPECT_EQ(log.Matching("closed pipe for pub cnx '/db/connection/#1/' (-41)").size(), 1u);
}


/* The engine's own subscriber, on a second database in the same poll loop. */
class VmdbSubscriberTest : public VmdbCnxTest {
protected:
   void SetUp() override
   {
      // The publisher side comes first, as the subscriber is started with its database and its
      // poll object.
      VmdbCnxTest::SetUp();
      ASSERT_EQ(sub.Start(db, poll), 0);
   }
   void TearDown() override
   {
      // The subscriber uses the base fixture's poll object, so it stops before that is torn down.
      sub.Stop();
      // Holds a descriptor only if a test opened a second pair and failed before the pipe took it
      // over.
      if (sv2[0] >= 0) {
         close(sv2[0]);
      }
      VmdbCnxTest::TearDown();
   }

   std::string SubValue(const char *p)
   {
      char buf[64] = "";
      // Any result other than 0 reads as (none). The returned string is built before buf goes out
      // of scope.
      return Vmdb_Get(sub.ctx, p, buf, sizeof buf) == 0 ? buf : "(none)";
   }
   std::string PubValue(const char *p)
   {
      char buf[64] = "";
      return Vmdb_Get(ctx, p, buf, sizeof buf) == 0 ? buf : "(none)";
   }

   VmdbTestSubscriber sub;
   int sv2[2] = {-1, -1};
};


TEST_F(VmdbSubscriberTest, MountCarriesSchemaValuesAndChangesBothWays)
{
   ASSERT_EQ(Vmdb_Set(ctx, "/t/k/", "v"), 0);
   // The second database starts without this node, so finding it after the mount shows that the
   // schema travelled.
   EXPECT_FALSE(VmdbDb_SchemaExists(sub.db, "/t/k/"));
   ASSERT_EQ(sub.Mount("/t/", "/t/"), 0);
   EXPECT_TRUE(VmdbDb_SchemaExists(sub.db, "/t/k/"));
   EXPECT_EQ(SubValue("/t/k/"), "v");
   // The tuple text includes the sequence number, so both sides must agree on the version as well
   // as on the value.
   EXPECT_EQ(TupleText(sub.db, "/t/k/"), TupleText(db, "/t/k/"));
   // Both ends keep a record of the mount: the subscriber notes the remote path, the publisher the
   // local one.
   EXPECT_EQ(SubValue((sub.typePath + "mountState/val/path/#1/remote").c_str()), "/t/");
   EXPECT_EQ(PubValue((sub.pubCnx + "type/pub/mountState/val/path/#1/local").c_str()), "/t/");

   /* The subscriber's change is the publisher's first, then its own. */
   ASSERT_EQ(Vmdb_SetInOwnTransaction(sub.ctx, "/t/k/", "w"), 0);
   // The call has returned 0, yet the local value is still the old one. It changes once the loop
   // has carried the commit to the publisher and back.
   EXPECT_EQ(SubValue("/t/k/"), "v");
   EXPECT_TRUE(VmdbTestSubscriber::RunUntil([&] { return SubValue("/t/k/") == "w"; }));
   EXPECT_EQ(PubValue("/t/k/"), "w");
   EXPECT_EQ(TupleText(sub.db, "/t/k/"), TupleText(db, "/t/k/"));

   /* Two queued changes of one path build on each other. */
   ASSERT_EQ(Vmdb_SetInOwnTransaction(sub.ctx, "/t/k/", "w2"), 0);
   // Both are queued before the loop runs. The second must be numbered after the first: v is 1, w
   // is 2, w2 is 3 and w3 is 4, hence the 4 at the front of the text below. With the same number
   // as w2 it would be stale.
   ASSERT_EQ(Vmdb_SetInOwnTransaction(sub.ctx, "/t/k/", "w3"), 0);
   EXPECT_TRUE(VmdbTestSubscriber::RunUntil([&] { return SubValue("/t/k/") == "w3"; }));
   EXPECT_EQ(TupleText(db, "/t/k/"), "4:1:w3");
   EXPECT_EQ(log.Matching("Unhandled async transaction failure").size(), 0u);

   /* The publisher's own change reaches the subscriber. */
   ASSERT_EQ(Vmdb_Set(ctx, "/t/k/", "x"), 0);
   EXPECT_TRUE(VmdbTestSubscriber::RunUntil([&] { return SubValue("/t/k/") == "x"; }));
   EXPECT_EQ(TupleText(sub.db, "/t/k/"), TupleText(db, "/t/k/"));

   /* Schema the publisher declares below the mount follows with the value. */
   VmdbSchemaDecl d = {};
   d.protection = 7;
   d.type = VMDB_TYPE_INTEGER;
   d.defaultValue = "3";
   ASSERT_EQ(VmdbDb_DeclareSchema(db, "/t/n/", &d), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/t/n/", "12"), 0);
   EXPECT_TRUE(VmdbTestSubscriber::RunUntil([&] { return SubValue("/t/n/") == "12"; }));
   VmdbSchemaDecl got = {};
   ASSERT_EQ(VmdbDb_GetSchema(sub.db, "/t/n/", &got), 0);
   EXPECT_EQ(got.type, (uint32)VMDB_TYPE_INTEGER);
   EXPECT_STREQ(got.defaultValue, "3");
   // The declaration read above must be given back to the database it came from.
   VmdbDb_FreeSchemaDecl(sub.db, &got);

   /* A commit across the mount's border is refused. */
   ASSERT_EQ(Vmdb_StartTransaction(sub.ctx), 0);
   // One path belongs to the mount and the other is local. A single commit cannot span both, and
   // the refusal comes when the transaction is finished.
   Vmdb_Set(sub.ctx, "/t/k/", "y");
   Vmdb_Set(sub.ctx, "/db/connection/#7/tag", "y");
   EXPECT_EQ(Vmdb_FinishTransaction(sub.ctx, TRUE), VMDB_E_DISTRIBUTED_COMMIT);

   /* Unmounting sends END and unsets the local copy. */
   ASSERT_EQ(sub.Mount("/t/", "/t/", false, true), 0);
   // The publisher's record of the mount goes away only when the END has been processed, so this
   // waits for the other side.
   EXPECT_TRUE(VmdbTestSubscriber::RunUntil([&] {
      return Vmdb_IsSet(ctx, (sub.pubCnx + "type/pub/mountState/val/path/#1/local").c_str()) != 0;
   }));
   EXPECT_EQ(SubValue("/t/k/"), "(none)");
   // Unsetting the local copy must not be sent on as a change.
   EXPECT_EQ(PubValue("/t/k/"), "x");
   /* Local again: a set stays here. */
   ASSERT_EQ(Vmdb_Set(sub.ctx, "/t/k/", "mine"), 0);
   EXPECT_EQ(SubValue("/t/k/"), "mine");
   EXPECT_EQ(PubValue("/t/k/"), "x");
}


/*
 * A value whose node lacks the read bit stays with the publisher: its
 * schema node is sent, its value neither with the mount nor later.
 */
TEST_F(VmdbSubscriberTest, UnreadableValuesStayWithThePublisher)
{
   VmdbSchemaDecl d = {};
   d.type = VMDB_TYPE_STRING;
   // 6 is 7 without its lowest bit, the read bit.
   d.protection = 6;
   ASSERT_EQ(VmdbDb_DeclareSchema(db, "/t/secret/", &d), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/t/secret/", "s1"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/t/k/", "v"), 0);
   ASSERT_EQ(sub.Mount("/t/", "/t/"), 0);
   VmdbSchemaDecl got = {};
   ASSERT_EQ(VmdbDb_GetSchema(sub.db, "/t/secret/", &got), 0);
   EXPECT_EQ(got.protection, 6u);
   VmdbDb_FreeSchemaDecl(sub.db, &got);
   EXPECT_EQ(SubValue("/t/k/"), "v");
   EXPECT_NE(Vmdb_IsSet(sub.ctx, "/t/secret/"), 0);

   ASSERT_EQ(Vmdb_Set(ctx, "/t/secret/", "s2"), 0);
   // Written after the secret one as a marker. When w has arrived, an update for the earlier
   // change would have arrived too.
   ASSERT_EQ(Vmdb_Set(ctx, "/t/k/", "w"), 0);
   EXPECT_TRUE(VmdbTestSubscriber::RunUntil([&] { return SubValue("/t/k/") == "w"; }));
   EXPECT_NE(Vmdb_IsSet(sub.ctx, "/t/secret/"), 0);
   EXPECT_EQ(PubValue("/t/secret/"), "s2");
}


/* A tuple's text read under the database lock, for a thread's changes. */
std::string
LockedTupleText(VmdbDb *db, const char *path)
{
   // The text is a copy, so it can be used after the lock is dropped.
   VmdbDb_Lock(db);
   std::string text = TupleText(db, path);
   VmdbDb_Unlock(db);
   return text;
}


/*
 * Runs the loop until the committing thread is done. A deadlock, of the
 * thread or of the loop itself, stops the run rather than hanging it.
 */
void
JoinCommitter(std::thread &committer, const std::atomic<bool> &done)
{
   std::mutex m;
   std::condition_variable cv;
   // Guarded by m. It tells the watchdog that the thread has really ended.
   bool joined = false;
   std::thread watchdog([&] {
      std::unique_lock<std::mutex> lock(m);
      // The predicate keeps a spurious wake-up from ending the wait. The result is false only if
      // 30 seconds passed with joined still unset.
      if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return joined; })) {
         fprintf(stderr, "the committing thread or the poll loop is stuck\n");
         abort();
      }
   });
   // The thread's commits need this loop, so joining straight away would block them both. The done
   // flag lets the loop run until the work is over.
   VmdbTestSubscriber::RunUntil([&] { return done.load(); }, 30000);
   // Still covered by the watchdog, as joined is set only after this returns.
   committer.join();
   {
      std::lock_guard<std::mutex> lock(m);
      // Set under the mutex, so the change cannot fall between the watchdog's check and its wait,
      // where the notification would be lost.
      joined = true;
   }
   cv.notify_one();
   watchdog.join();
}


TEST_F(VmdbSubscriberTest, AsynchronousCommitsOfAnotherThreadRunInThePollLoop)
{
   ASSERT_EQ(Vmdb_Set(ctx, "/t/k/", "v"), 0);
   ASSERT_EQ(sub.Mount("/t/", "/t/"), 0);
   VmdbCtx *other = NULL;
   ASSERT_EQ(Vmdb_AllocCtx(sub.db, &other), 0);

   /*
    * Each commit waits until the loop queued it, every other one with
    * the database lock held through Vmdb_LockCtx all along.
    */
   constexpr int N = 20;
   // Starts at 1, so a slot the thread never wrote would fail the check.
   std::vector<VmdbResult> results(N, 1);
   std::atomic<bool> done{false};
   std::thread committer([&] {
      for (int i = 0; i < N; i++) {
         // Odd rounds commit with the database lock held, even ones without. The loop must be able
         // to queue the commit in both cases.
         bool locked = i % 2 == 1 && Vmdb_LockCtx(other) == VMDB_S_OK;
         results[i] = Vmdb_SetInOwnTransaction(other, "/t/k/", std::string("w").append(std::to_string(i)).c_str());
         if (locked) {
            Vmdb_UnlockCtx(other);
         }
      }
      // Set last, after all results are written. They are read only after the join.
      done = true;
   });
   JoinCommitter(committer, done);
   for (int i = 0; i < N; i++) {
      EXPECT_EQ(results[i], VMDB_S_OK) << i;
   }
   EXPECT_TRUE(VmdbTestSubscriber::RunUntil([&] { return SubValue("/t/k/") == "w19"; }));
   /* Queued one after the other, each built on the one before. */
   EXPECT_EQ(LockedTupleText(db, "/t/k/"), "21:1:w19");
   EXPECT_EQ(LockedTupleText(sub.db, "/t/k/"), "21:1:w19");
   EXPECT_EQ(log.Matching("Unhandled async transaction failure").size(), 0u);
   Vmdb_ReleaseCtx(other);
}


/* The wait callback: pumps the loop, drops the publisher at the second call. */
struct LosingWait {
   VmdbDb *pub;
   VmdbDb *sub;
   std::string pubCnx;
   int calls = 0;

   static void Fn(void *data)
   {
      LosingWait *w = (LosingWait *)data;
      // Waits for the second call so that the connection is lost in the middle of a wait already
      // under way.
      if (++w->calls == 2) {
         VmdbDbRemoveCnx(w->pub, w->pubCnx.c_str());
      }
      // At about 2000 calls the value is changed directly, which ends the wait. The test then
      // fails on the count rather than hanging.
      if (w->calls == 2000) {
         /* Ends a wait the lost connection failed to end. */
         VmdbDbApplyUpdate(w->sub, VMDB_ACTION_SET, "/t/k/", 99, "other");
      }
      // The waiting call occupies the thread that runs the loop, so the loop has to be pumped from
      // in here for the loss to be noticed.
      Poll_RunLoopTimed(FALSE, NULL, 0, 2000);
   }
};


TEST_F(VmdbSubscriberTest, WaitingOnAMountedPathEndsWithItsConnection)
{
   ASSERT_EQ(Vmdb_Set(ctx, "/t/k/", "v"), 0);
   ASSERT_EQ(sub.Mount("/t/", "/t/"), 0);
   // calls is left out and keeps its initial 0.
   LosingWait w{db, sub.db, sub.pubCnx};
   Vmdb_ConfigureCtx(sub.ctx, VMDB_CTX_PARAM_CALLBACK_DATA, (uintptr_t)&w);
   Vmdb_ConfigureCtx(sub.ctx, VMDB_CTX_PARAM_WAIT_CALLBACK, (uintptr_t)LosingWait::Fn);
   EXPECT_EQ(Vmdb_WaitUntilEqual(sub.ctx, "/t/k/", "v", FALSE, TRUE), VMDB_E_PIPE_BROKEN);
   // The lost connection ended the wait, not the fallback at 2000.
   EXPECT_LT(w.calls, 2000);
   EXPECT_EQ(SubValue((sub.subCnx + "lastError").c_str()), "-14");
   EXPECT_EQ(log.Matching("closed pipe for sub cnx '" + sub.subCnx + "' (-14)").size(), 1u);
   /* Once only a wait callback ran, with the connection already lost. */
   w.calls = 10;
   EXPECT_EQ(Vmdb_WaitUntilEqual(sub.ctx, "/t/k/", "v", FALSE, FALSE), VMDB_E_PIPE_BROKEN);
   EXPECT_EQ(w.calls, 11);
   /* A local path is not tied to the connection. */
   EXPECT_EQ(Vmdb_WaitUntilEqual(sub.ctx, "/db/info/cmdEnabled", "1", TRUE, FALSE),
             VMDB_S_FALSE);
}


TEST_F(VmdbSubscriberTest, MountRequestsThatCannotBeServed)
{
   /* Not in the publisher's schema: its STATUS ends the request. */
   EXPECT_EQ(sub.Mount("/nope/", "/nope/"), VMDB_E_NOT_FOUND);
   EXPECT_EQ(SubValue((sub.lastRequest + "status").c_str()), "error");
   // A refused request must leave no entry among the established mounts.
   EXPECT_NE(Vmdb_IsSet(sub.ctx, (sub.typePath + "mountState/val/path/#1/local").c_str()),
             0);

   /* A publisher mounts nothing. */
   std::string req;
   EXPECT_EQ(VmdbTestSubscriber::Request(ctx, sub.pubCnx + "type/pub/", "/t/", NULL, true, true,
                                         &req),
             VMDB_E_INVALID_ARG);
   EXPECT_EQ(PubValue((req + "status").c_str()), "error");
   // The reason is kept below the status, as the same code the call returned.
   EXPECT_EQ(PubValue((req + "status/error").c_str()), "-6");

   /* A subscriber's request must name the peer's path. */
   EXPECT_EQ(VmdbTestSubscriber::Request(sub.ctx, sub.typePath, "/t/", NULL, true, true,
                                         &req),
             VMDB_E_INVALID_ARG);
   EXPECT_EQ(SubValue((req + "status").c_str()), "error");

   /* A second connection may not mount what the first one did. */
   ASSERT_EQ(sub.Mount("/t/", "/t/"), 0);
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv2), 0);
   fcntl(sv2[0], F_SETFD, FD_CLOEXEC);
   ClientRun peer;
   // This peer answers the version exchange and then waits for one more message, which must not
   // come.
   ASSERT_TRUE(peer.Start({"/usr/bin/python3", PEER, std::to_string(sv2[1]),
                           "[[\"serve\", {\"VERSION\": [\"VERSION\", \"\\n\", \"1\", \"2\", "
                           "\"\\n\", \"\\n\", \"STATUS\", \"0\", \"\\n\", \"\\n\"]}, 1], "
                           "[\"recv\"]]"}));
   close(sv2[1]);
   VmdbPipe *streams = VmdbPipeStreams_Create((uintptr_t)sv2[0], FALSE);
   // The descriptor now belongs to the pipe, and TearDown must not close it again.
   sv2[0] = -1;
   streams->ops->AddRef(streams);
   char second[VMDB_MAX_PATH];
   // The version exchange is completed inside this call. The peer is a process of its own, so it
   // can answer while this thread waits.
   ASSERT_EQ(Vmdb_AddConnection(sub.db, VMDB_CNX_TYPE_SUB, streams, poll, second), 0);
   streams->ops->Release(streams);
   std::string secondType = std::string(second) + "type/sub/";
   EXPECT_EQ(VmdbTestSubscriber::Request(sub.ctx, secondType, "/t/", "/t/", true, true,
                                         &req),
             VMDB_E_ALREADY_SUBSCRIBED);
   // The refused request was also cleared from the list of new ones.
   EXPECT_EQ(SubValue((secondType + "mountState/new/status").c_str()), "(none)");
   EXPECT_EQ(SubValue((req + "status").c_str()), "error");
   EXPECT_EQ(SubValue((req + "status/error").c_str()), "-8");
   /* The first mount is untouched. */
   ASSERT_EQ(Vmdb_Set(ctx, "/t/k/", "still"), 0);
   EXPECT_TRUE(VmdbTestSubscriber::RunUntil([&] { return SubValue("/t/k/") == "still"; }));
   // Closes the pipe, which ends the peer's last receive.
   VmdbDbRemoveCnx(sub.db, second);
   EXPECT_TRUE(VmdbTestSubscriber::RunUntil([&] { return peer.Finished(); }));
   // VERSION is all the peer ever received. The conflicting mount was refused locally, before a
   // SUBSCRIBE was sent.
   EXPECT_EQ(peer.Output(), Shown(Framed({"VERSION", "\n", "1", "2", "\n", "\n"})) +
                               "\\0\neof\n");
}


/* A subscriber against the python peer playing a scripted publisher. */
class VmdbScriptedPublisherTest : public VmdbCtxFixture {
protected:
   // Makes no connection, since each test brings its own script for the peer.
   void SetUp() override
   {
      VmdbCtxFixture::SetUp();
      PollDefault_Install();
      poll = VmdbPoll_CreateEx(POLL_CS_MAIN, TRUE, 0, NULL);
      ASSERT_TRUE(log.AttachAlone());
   }
   void TearDown() override
   {
      VmdbDbRemoveCnx(db, NULL);
      poll->ops->Release(poll);
      Poll_Shutdown();
      VmdbCtxFixture::TearDown();
   }

   /* Starts the peer on one end of a new pair; the other end as a pipe. */
   VmdbPipe *StartPeer(ClientRun &peer, const std::string &script)
   {
      int sv[2];
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      // The peer must not inherit the subscriber's end, or it would not see that end close.
      fcntl(sv[0], F_SETFD, FD_CLOEXEC);
      EXPECT_TRUE(peer.Start({"/usr/bin/python3", PEER, std::to_string(sv[1]), script}));
      close(sv[1]);
      VmdbPipe *streams = VmdbPipeStreams_Create((uintptr_t)sv[0], FALSE);
      // The caller gets this reference and has to release it once the connection has been added.
      streams->ops->AddRef(streams);
      return streams;
   }
   // Returns the result of the version exchange. path is set on failure too, so a test can check
   // that no record remained.
   VmdbResult AddSync(ClientRun &peer, const std::string &script)
   {
      VmdbPipe *streams = StartPeer(peer, script);
      VmdbResult ret = Vmdb_AddConnection(db, VMDB_CNX_TYPE_SUB, streams, poll, cnxPath);
      streams->ops->Release(streams);
      path = cnxPath;
      return ret;
   }
   std::string Finish(ClientRun &peer)
   {
      // The peer's last step often waits for the end of the pipe, so the connection must be closed
      // or lost before this is called.
      EXPECT_TRUE(VmdbTestSubscriber::RunUntil([&] { return peer.Finished(); }));
      return peer.Output();
   }
   std::string Value(const std::string &p)
   {
      char buf[64] = "";
      return Vmdb_Get(ctx, p.c_str(), buf, sizeof buf) == 0 ? buf : "(none)";
   }

   LogCapture log;
   VmdbPoll *poll = NULL;
   char cnxPath[VMDB_MAX_PATH] = "";
   std::string path;
};


/* A script step: one message of fields, in the peer's JSON. */
std::string
Fields(const std::vector<std::string> &fields)
{
   std::string s = Send(fields);
   // Cuts the field array out of the step. The prefix is 9 characters and one closing bracket is
   // dropped, together 10: ["send", ["0"]] has 15 characters and leaves the 5 of ["0"].
   return s.substr(std::string("[\"send\", ").size(), s.size() - 10);
}


std::string
Serve(const char *kind, const std::vector<std::string> &reply)
{
   // A step that answers a message of the given kind with one prepared reply. Steps are used up in
   // order, so a script can answer equal requests differently.
   return std::string("[\"serve\", {\"") + kind + "\": " + Fields(reply) + "}, 1]";
}


// Must stay above MOUNTED_R, whose initializer uses it. Objects at file level are initialized in
// the order of their definitions.
const std::vector<std::string> VERSION_OK = {"VERSION", "\n", "1", "2", "\n", "\n",
                                             "STATUS",  "0",  "\n", "\n"};

/* The publisher's first steps: the versions, then /r/ with k/ = "pv" at seq 5. */
const std::string MOUNTED_R =
   Serve("VERSION", VERSION_OK) + ", " +
   Serve("SUBSCRIBE", {"TUPLES", "/r/", "\n", "1", "0", "k/", "5", "pv", "\n", "\n",
                       "PUBLISH", "\n", "\n"});


TEST_F(VmdbScriptedPublisherTest, SynchronousCommitsWaitForTheStatus)
{
   ClientRun peer;
   // The four TUPLES replies belong to the commits of z, q, async and a2, in that order. After
   // them the peer sends on its own a section for a root that is not mounted and a STATUS with a
   // stray field.
   std::string script =
      "[" + MOUNTED_R + ", " +
      Serve("TUPLES", {"STATUS", "0", "\n", "\n"}) + ", " +
      Serve("TUPLES", {"STATUS", "-20", "\n", "\n"}) + ", " +
      Serve("TUPLES", {"STATUS", "-37", "\n", "\n"}) + ", " +
      Serve("TUPLES", {"STATUS", "-20", "\n", "\n"}) + ", " +
      Send({"TUPLES", "/nope/", "\n", "1", "0", "x/", "1", "y", "\n", "\n"}) + ", " +
      Send({"STATUS", "0", "\n", "x", "\n"}) + ", [\"recv\"]]";
   ASSERT_EQ(AddSync(peer, script), 0);
   std::string type = path + "type/sub/";
   // The two sides use different roots, /t/ here and /r/ at the publisher, so paths must be
   // translated in both directions.
   ASSERT_EQ(VmdbTestSubscriber::Request(ctx, type, "/t/", "/r/", true, true, NULL), 0);
   // The publisher's sequence number 5 is taken over as it is.
   EXPECT_EQ(TupleText(db, "/t/k/"), "5:1:pv");

   EXPECT_EQ(Vmdb_Set(ctx, "/t/k/", "z"), 0);
   EXPECT_EQ(TupleText(db, "/t/k/"), "6:1:z");
   // Refused with -20, which the committer gets as a stale commit. The local tuple keeps number 6
   // and its value.
   EXPECT_EQ(Vmdb_Set(ctx, "/t/k/", "q"), VMDB_E_STALE);
   EXPECT_EQ(TupleText(db, "/t/k/"), "6:1:z");

   /* Refused asynchronous commits: the committer's cookie learns the code. */
   struct Outcome {
      // 0 also means that no result has come yet, so the commit below needs a cookie other than 0.
      uint64 cookie = 0;
      VmdbResult result = 0;
   } outcome;
   ASSERT_EQ(Vmdb_AttachPoll(ctx, poll), 0);
   Vmdb_ConfigureCtx(ctx, VMDB_CTX_PARAM_CALLBACK_DATA, (uintptr_t)&outcome);
   // The plus sign turns the lambda into a plain function pointer, which can then be cast to an
   // integer.
   Vmdb_ConfigureCtx(ctx, VMDB_CTX_PARAM_RESULT_CALLBACK,
                     (uintptr_t)+[](void *data, uint64, uint64 cookie, VmdbResult result) {
                        ((Outcome *)data)->cookie = cookie;
                        ((Outcome *)data)->result = result;
                     });
   ASSERT_EQ(Vmdb_RegisterResultCallback(ctx, "/t/k/", 0, 77), 0);
   ASSERT_EQ(Vmdb_StartTransaction(ctx), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/t/k/", "async"), 0);
   ASSERT_EQ(VmdbCtxEndTransaction(ctx, 2, 0xc00c1e), 0);
   EXPECT_TRUE(VmdbTestSubscriber::RunUntil([&] { return outcome.cookie != 0; }));
   EXPECT_EQ(outcome.cookie, 0xc00c1eu);
   EXPECT_EQ(outcome.result, VMDB_E_ACCESS_DENIED);
   EXPECT_EQ(TupleText(db, "/t/k/"), "6:1:z");
   // The failure reached a result callback, so it is not logged as unhandled.
   EXPECT_EQ(log.Matching("Unhandled async transaction failure").size(), 0u);
   // This call takes no cookie that could identify the commit, and its failure goes to the log.
   ASSERT_EQ(Vmdb_SetInOwnTransaction(ctx, "/t/k/", "a2"), 0);
   EXPECT_TRUE(VmdbTestSubscriber::RunUntil([&] {
      return log.Matching("Unhandled async transaction failure. -20").size() == 1;
   }));
   // Number 7 once more: the last accepted commit was 6, and refused ones use up no number.
   EXPECT_EQ(log.Matching("/t/k/ action:1, testAndSet:0, seq:7").size(), 1u);
   EXPECT_EQ(TupleText(db, "/t/k/"), "6:1:z");

   /* A root nobody mounted is passed over; a bad STATUS ends the pipe. */
   EXPECT_TRUE(VmdbTestSubscriber::RunUntil([&] {
      return log.Matching("closed pipe for sub cnx '" + path + "'").size() != 0;
   }, 60000));
   EXPECT_EQ(log.Matching("VmdbCnxRecvTuples got invalid remote path /nope/").size(), 1u);
   EXPECT_EQ(Value(path + "lastError"), "-29");
   EXPECT_EQ(log.Matching("closed pipe for sub cnx '" + path + "' (-29)").size(), 1u);
   // Unlike a publisher's record, the subscriber's stays after the loss and keeps the error.
   EXPECT_EQ(Value(path + "type"), "sub");
   // The path is still mounted, so a commit fails rather than quietly becoming local.
   EXPECT_EQ(Vmdb_Set(ctx, "/t/k/", "gone"), VMDB_E_PIPE_BROKEN);

   std::string out = Finish(peer);
   EXPECT_NE(out.find(Shown(Framed({"SUBSCRIBE", "\n", "/r/", "\n", "\n"}))),
             std::string::npos) << out;
   // The commit went out under the publisher's root, with the number following the 5 of the mount.
   EXPECT_NE(out.find(Shown(Framed({"TUPLES", "/r/", "\n", "1", "0", "k/", "6", "z", "\n",
                                    "\n"}))),
             std::string::npos) << out;
   // q and async were both sent as 7, since each was built on the accepted 6.
   EXPECT_NE(out.find(Shown(Framed({"1", "0", "k/", "7", "q"}))), std::string::npos) << out;
   EXPECT_NE(out.find(Shown(Framed({"1", "0", "k/", "7", "async"}))), std::string::npos)
      << out;
   EXPECT_EQ(out.substr(out.size() - 4), "eof\n");
   // Detached here because the poll object is released before the base fixture's TearDown.
   Vmdb_DetachPoll(ctx);
}


TEST_F(VmdbScriptedPublisherTest, CommitsOfAnotherThread)
{
   ClientRun peer;
   std::string script =
      "[" + MOUNTED_R + ", " +
      Serve("TUPLES", {"STATUS", "0", "\n", "\n"}) + ", " +
      Serve("TUPLES", {"STATUS", "0", "\n", "\n"}) + ", [\"recv\"]]";
   ASSERT_EQ(AddSync(peer, script), 0);
   ASSERT_EQ(VmdbTestSubscriber::Request(ctx, path + "type/sub/", "/t/", "/r/", true, true,
                                         NULL), 0);
   VmdbCtx *other = NULL;
   ASSERT_EQ(Vmdb_AllocCtx(db, &other), 0);

   /*
    * The synchronous commit runs on the thread, the asynchronous one in
    * the loop; the thread keeps the database lock of Vmdb_LockCtx.
    */
   VmdbResult syncRet = 1;
   VmdbResult asyncRet = 1;
   std::string afterSync;
   bool stillLocked = false;
   std::atomic<bool> done{false};
   std::thread committer([&] {
      Vmdb_LockCtx(other);
      syncRet = Vmdb_Set(other, "/t/k/", "s");
      // Read without LockedTupleText, as this thread already holds the lock. The synchronous
      // commit must be visible right after it returns.
      afterSync = TupleText(db, "/t/k/");
      asyncRet = Vmdb_SetInOwnTransaction(other, "/t/k/", "a");
      // A commit may have to let others work in between, but it must hand the lock back to its
      // caller.
      stillLocked = Vmdb_IsCtxUnlocked(other) == FALSE;
      Vmdb_UnlockCtx(other);
      done = true;
   });
   JoinCommitter(committer, done);
   EXPECT_EQ(syncRet, VMDB_S_OK);
   EXPECT_EQ(afterSync, "6:1:s");
   EXPECT_EQ(asyncRet, VMDB_S_OK);
   EXPECT_TRUE(stillLocked);
   EXPECT_TRUE(VmdbTestSubscriber::RunUntil([&] {
      // Read with the lock, while the loop applies the commit once the peer's STATUS has arrived.
      return LockedTupleText(db, "/t/k/") == "7:1:a";
   }));

   // Closes the pipe so that the peer's final receive ends and its output can be checked.
   VmdbDbRemoveCnx(db, path.c_str());
   std::string out = Finish(peer);
   EXPECT_NE(out.find(Shown(Framed({"1", "0", "k/", "6", "s"}))), std::string::npos) << out;
   EXPECT_NE(out.find(Shown(Framed({"1", "0", "k/", "7", "a"}))), std::string::npos) << out;
   Vmdb_ReleaseCtx(other);
}


TEST_F(VmdbScriptedPublisherTest, VersionExchangesThatFail)
{
   // In turn: a version that is not a number, a matching version refused by its STATUS, and a
   // section of the wrong kind.
   const struct {
      std::vector<std::string> reply;
      VmdbResult code;
   } cases[] = {
      {{"VERSION", "\n", "1", "x", "\n", "\n", "STATUS", "0", "\n", "\n"},
       VMDB_E_PIPE_BAD_VERSION},
      {{"VERSION", "\n", "1", "2", "\n", "\n", "STATUS", "-28", "\n", "\n"},
       VMDB_E_PIPE_BAD_VERSION},
      {{"PUBLISH", "\n", "\n"}, VMDB_E_PIPE_BAD_TOKEN},
   };
   for (const auto &c : cases) {
      ClientRun peer;
      EXPECT_EQ(AddSync(peer, "[" + Serve("VERSION", c.reply) + ", [\"recv\"]]"), c.code);
      // The record made for the attempt is gone again after a failure.
      EXPECT_EQ(Value(path + "type"), "(none)");
      // The subscriber opens the exchange, so its VERSION must have been sent even when the reply
      // was bad. 7 VERSION is 9 characters.
      EXPECT_EQ(Finish(peer).substr(0, 9), "7 VERSION");
   }

   /* Unanswered, an asynchronous one times out once. */
   struct Seen {
      // Counted and not just flagged, because the callback must run exactly once.
      int calls = 0;
      VmdbResult result = 0;
   } seen;
   ClientRun peer;
   // Receives the VERSION and never answers. The second receive ends when the pipe is closed.
   VmdbPipe *streams = StartPeer(peer, "[[\"recv\"], [\"recv\"]]");
   ASSERT_EQ(Vmdb_AddConnectionAsync_Secure(
                db, streams, poll, "someone",
                [](void *, void *data, uint64, VmdbResult result) {
                   ((Seen *)data)->calls++;
                   ((Seen *)data)->result = result;
                },
                &seen, cnxPath),
             0);
   streams->ops->Release(streams);
   path = cnxPath;
   // While the exchange is pending the record already exists and the callback has not run.
   EXPECT_EQ(Value(path + "type"), "sub");
   EXPECT_EQ(seen.calls, 0);
   // Calls the timeout handling directly, so the test need not wait for a timer.
   ASSERT_EQ(VmdbCnx_RequestTimeouts(db, cnxPath), 0);
   EXPECT_EQ(seen.calls, 1);
   EXPECT_EQ(seen.result, VMDB_E_TIMEOUT);
   EXPECT_EQ(log.Matching("VmdbAsyncVersionTimeoutHandler: connection ").size(), 1u);
   EXPECT_EQ(Value(path + "type"), "(none)");
   // The timeout removed the connection, so a second one finds nothing and cannot report twice.
   EXPECT_EQ(VmdbCnx_RequestTimeouts(db, cnxPath), VMDB_E_NOT_FOUND);
   EXPECT_EQ(Finish(peer).substr(0, 9), "7 VERSION");
   EXPECT_EQ(seen.calls, 1);

   /* Dropped while it waits, it ends as a failure, once. */
   seen = Seen();
   ClientRun quiet;
   streams = StartPeer(quiet, "[[\"recv\"], [\"recv\"]]");
   ASSERT_EQ(Vmdb_AddConnectionAsync_Secure(
                db, streams, poll, NULL,
                [](void *, void *data, uint64, VmdbResult result) {
                   ((Seen *)data)->calls++;
                   ((Seen *)data)->result = result;
                },
                &seen, cnxPath),
             0);
   streams->ops->Release(streams);
   VmdbDbRemoveCnx(db, cnxPath);
   // Removing the connection runs the callback before the call returns, without a round of the
   // loop.
   EXPECT_EQ(seen.calls, 1);
   EXPECT_EQ(seen.result, VMDB_E_PIPE_BROKEN);
   EXPECT_EQ(Value(std::string(cnxPath) + "type"), "(none)");
   EXPECT_EQ(Finish(quiet).substr(0, 9), "7 VERSION");
}
