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

#include <string>
#include <vector>

#include "clientRun.h"
#include "hostinfo.h"
#include "logCapture.h"
#include "pollLoop.h"
#include "vmdbCnx.h"
#include "vmdbCtxTest.h"
#include "vmdbPoll.h"

namespace {

const char PEER[] = TESSIL_SOURCE_DIR "/tests/vmdb/vmdbPeer.py";

/* One message of fields, framed for the script. */
std::string
Send(const std::vector<std::string> &fields)
{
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
   std::string out;
   for (char c : raw) {
      out += c == '\n' ? std::string("\\n") : std::string(1, c);
   }
   return out;
}

}  // namespace


class VmdbCnxTest : public VmdbCtxFixture {
protected:
   void SetUp() override
   {
      VmdbCtxFixture::SetUp();
      for (const char *p : {"/b1/", "/b1/v/", "/b2/", "/b2/v/", "/b3/", "/b3/v/"}) {
         VmdbSchemaDecl d = {};
         d.protection = 7;
         d.type = p[4] == '\0' ? VMDB_TYPE_INNER : VMDB_TYPE_STRING;
         ASSERT_EQ(VmdbDb_DeclareSchema(db, p, &d), 0) << p;
      }
      PollDefault_Install();
      poll = VmdbPoll_CreateEx(POLL_CS_MAIN, TRUE, 0, NULL);
      ASSERT_TRUE(log.AttachAlone());
      Connect();
   }
   void TearDown() override
   {
      VmdbDbRemoveCnx(db, NULL);
      if (sv[1] >= 0) {
         close(sv[1]);
      }
      poll->ops->Release(poll);
      Poll_Shutdown();
      VmdbCtxFixture::TearDown();
   }

   void Connect()
   {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      fcntl(sv[0], F_SETFD, FD_CLOEXEC);
      VmdbPipe *streams = VmdbPipeStreams_Create((uintptr_t)sv[0], FALSE);
      streams->ops->AddRef(streams);
      ASSERT_EQ(Vmdb_AddConnection(db, VMDB_CNX_TYPE_PUB, streams, poll, cnxPath), 0);
      streams->ops->Release(streams);
      path = cnxPath;
   }

   /* Runs the script against the connection; the peer's output. */
   std::string RunPeer(const std::vector<std::string> &steps)
   {
      std::string script = "[";
      for (size_t i = 0; i < steps.size(); i++) {
         script += (i ? ", " : "") + steps[i];
      }
      script += "]";
      ClientRun peer;
      EXPECT_TRUE(peer.Start({"/usr/bin/python3", PEER, std::to_string(sv[1]), script}));
      close(sv[1]);
      sv[1] = -1;
      int64 end = Hostinfo_MonotonicTimeNS() + 10000000000LL;
      while (!peer.Finished() && Hostinfo_MonotonicTimeNS() < end) {
         Poll_RunLoopTimed(FALSE, NULL, 0, 5000);
      }
      /* What the peer's last message set off. */
      for (int i = 0; i < 5; i++) {
         Poll_RunLoopTimed(FALSE, NULL, 0, 2000);
      }
      return peer.Output();
   }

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
   EXPECT_EQ(out, "7 VERSION1 \\n1 11 21 \\n1 \\n6 STATUS1 01 \\n1 \\n\\0\n"
                  "7 VERSION1 \\n1 11 21 \\n1 \\n6 STATUS3 -281 \\n1 \\n\\0\n");
   /* The peer's end closed the pipe only after the -28. */
   EXPECT_EQ(log.Matching("Disconnect: closed pipe for pub cnx '/db/connection/#1/' "
                          "(-").size(), 1u);
   EXPECT_EQ(log.Matching("(-28)").size(), 0u);
}


TEST_F(VmdbCnxTest, SubscribeAnswersSchemaValuesAndPublish)
{
   ASSERT_EQ(Vmdb_Set(ctx, "/t/k/", "v"), 0);
   std::string out = RunPeer({Send({"SUBSCRIBE", "\n", "/nope/", "\n", "\n"}), "[\"recv\"]",
                              Send({"SUBSCRIBE", "\n", "/t/", "\n", "\n"}), "[\"recv\"]"});
   std::string first = out.substr(0, out.find('\n'));
   EXPECT_EQ(first, Shown(Framed({"STATUS", "-2", "\n", "\n"})) + "\\0");
   EXPECT_NE(out.find(Shown(Framed({"TUPLES", "/t/", "\n", "1", "0", "k/"}))),
             std::string::npos) << out;
   EXPECT_NE(out.find(Shown(Framed({"1", "v", "\n", "\n", "PUBLISH", "\n", "\n"}))),
             std::string::npos) << out;
   EXPECT_NE(out.find(Shown(Framed({"SCHEMA", "/t/", "\n"}))), std::string::npos);
   EXPECT_EQ(log.Matching("VmdbCnxRecvSubscribe failed: (-2)").size(), 1u);
}


TEST_F(VmdbCnxTest, MalformedSectionsDisconnect)
{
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
      if (!first) {
         Connect();
      }
      first = false;
      std::string out = RunPeer({Send(c.fields), "[\"recv\"]"});
      EXPECT_EQ(out, "eof\n") << c.fields[0] << c.code;
      EXPECT_EQ(log.Matching("Disconnect: closed pipe for pub cnx '" + path + "' (" +
                             std::to_string(c.code) + ")").size(), 1u)
         << c.fields[4 < c.fields.size() ? 4 : 0];
      EXPECT_FALSE(Connected());
   }
   char buf[64];
   EXPECT_EQ(Vmdb_Get(ctx, "/t/k/", buf, sizeof buf), 1);
}


TEST_F(VmdbCnxTest, PrivateElementsAreTaggedAndProtectionHolds)
{
   ASSERT_EQ(Vmdb_Set(ctx, "/db/info/cmd/##9_2/op/", "query"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/db/info/cmd/##9_2/op/query/in/filter/", "theirs"), 0);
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
   for (size_t pos = 0, next; (next = out.find('\n', pos)) != std::string::npos;
        pos = next + 1) {
      lines.push_back(out.substr(pos, next - pos));
   }
   ASSERT_GE(lines.size(), 4u) << out;
   EXPECT_EQ(lines[0], Shown(Framed({"STATUS", "0", "\n", "\n"})) + "\\0");
   EXPECT_EQ(lines[1], Shown(Framed({"STATUS", "-37", "\n", "\n"})) + "\\0");
   EXPECT_EQ(lines[2], Shown(Framed({"STATUS", "-37", "\n", "\n"})) + "\\0");
   EXPECT_EQ(log.Matching("Attempt to violate field protection bit: "
                          "/db/info/cmd/##1_5/user").size(), 2u);
   /* Sent back untagged, and only this connection's own element. */
   EXPECT_NE(lines[3].find(Shown(Framed({"0", "##5/op/", "1", "query", "\n", "1", "7",
                                         "query/in/searchPath/", "1", "x"}))),
             std::string::npos)
      << lines[3];
   EXPECT_EQ(lines[3].find("##1_5"), std::string::npos);
   EXPECT_EQ(lines[3].find("theirs"), std::string::npos);
}


TEST_F(VmdbCnxTest, ClosingThePeerUnsetsTheRecord)
{
   EXPECT_TRUE(Connected());
   RunPeer({"[\"close\"]"});
   EXPECT_EQ(log.Matching("VmdbCnxDisconnect: Disconnect: closed pipe for pub cnx "
                          "'/db/connection/#1/' (-").size(), 1u);
   EXPECT_FALSE(Connected());
   EXPECT_EQ(log.Matching("VmdbDbRemoveCnx: Removing Cnx from Db for "
                          "'/db/connection/#1/'").size(), 1u);
   /* Nothing is left to tick. */
   EXPECT_EQ(VmdbCnx_PublisherTick(db, cnxPath), VMDB_E_NOT_FOUND);
}


/* The test holds its end of the pipe: a large reply stays armed until read. */
TEST_F(VmdbCnxTest, OnlyASendArmedForThreeTicksDisconnects)
{
   std::string big(4 << 20, 'z');
   for (const char *p : {"/b1/v/", "/b2/v/", "/b3/v/"}) {
      ASSERT_EQ(Vmdb_Set(ctx, p, big.c_str()), 0);
   }
   fcntl(sv[1], F_SETFL, O_NONBLOCK);
   auto subscribe = [&](const char *root) {
      std::string msg = Framed({"SUBSCRIBE", "\n", root, "\n", "\n"});
      msg += '\0';
      ASSERT_EQ(write(sv[1], msg.data(), msg.size()), (ssize_t)msg.size());
      for (int i = 0; i < 5; i++) {
         Poll_RunLoopTimed(FALSE, NULL, 0, 2000);
      }
   };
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
   EXPECT_EQ(VmdbCnx_PublisherTick(db, cnxPath), 0);
   EXPECT_FALSE(Connected());
   EXPECT_EQ(log.Matching("closed pipe for pub cnx '/db/connection/#1/' (-41)").size(), 1u);
}
