/*
 * test_handOver.cpp --
 *
 *    The remote role's hand-over in-process: the descriptor and URL
 *    messages on a SOCK_SEQPACKET pair, what the connects are given, the
 *    secrets wiped once a connect attempt has ended, refused messages (and
 *    the descriptors they brought closed), the connected callback and the
 *    reconnect.
 */

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakeCore.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrRemoteMain.h"
#include "kvrRoleMain.h"
#include "logCapture.h"
#include "roleDoubles.h"
#include "sslVerify.h"

namespace {

// Each test plays the user interface: Parse gives one end of a message socket pair to the remote
// role's options, and Send writes fixed-size NUL-padded fields, with or without descriptors, into
// the other end. The KVRRemote receive call then takes the message, and the connect call after it
// ends in a test double that records its arguments in roleDoubles.lastConnect and fails. So the
// order is parse, send, receive, connect; a reconnect does the receiving and connecting itself.
// The options, the recorded connect and the captured log outlive a single step, so rows and tests
// reset what they depend on.
std::string
Field(const std::string &text, size_t size)
{
   std::string f = text;
   // Pads with NULs: "h" in 512 bytes is followed by 511 of them. A text of size bytes or more is
   // cut and ends up without a terminator.
   f.resize(size, '\0');
   return f;
}


// The start shared by both kinds of message: host at offset 0, thumbprint at 512, ticket at 704,
// 736 bytes in all.
std::string
Block(const std::string &host, const std::string &thumbprint, const std::string &ticket)
{
   return Field(host, 512) + Field(thumbprint, 192) + Field(ticket, 32);
}


class HandOverTest : public testing::Test {
protected:
   void SetUp() override
   {
      // SetUp runs once for each test and again for each row of the refusal test, but the locks
      // are to be set up once per process.
      static bool locks = false;
      if (!locks) {
         KVRLock_Init();
         locks = true;
      }
      // SOCK_SEQPACKET keeps message boundaries, so one Send arrives as one message together with
      // its descriptors. ho[0] is the end under test, ho[1] the user interface's.
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ho), 0);
      // server[1] is the socket handed over; server[0] stays with the test to observe it.
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, server), 0);
      ASSERT_TRUE(capture.AttachAlone());
      RoleDoubles_Reset();
      FakeCore_ClearCalls();
      kvrConfig.RemoteDisplay_permitUnverifiedWebSocketSSL = FALSE;
   }

   void TearDown() override
   {
      // A test that closes one of these early must set it to -1; otherwise this would close the
      // number a second time, perhaps after it was reused.
      for (int fd : { ho[0], ho[1], server[0], server[1] }) {
         if (fd >= 0) {
            close(fd);
         }
      }
      // The options are shared by the whole process, so a --wait-for-vnc from one test would carry
      // over into the next.
      KVRRoleMain_Options()->genericVnc = 0;
   }

   void Parse(std::vector<std::string> extra = {})
   {
      std::vector<std::string> args = { "tessil-dorvik", "-@", "vm=1;gui=true", "-H",
                                        std::to_string(ho[0]), "--protocol", "2" };
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char *> argv;
      for (std::string &a : args) {
         // These point into the strings of args, which must not be changed from here until the
         // parse returns.
         argv.push_back(a.data());
      }
      argv.push_back(nullptr);
      KVRRemote_ParseOptions((int)args.size(), argv.data());
   }

   /* Sends data with the given descriptors from the user interface's end. */
   void Send(const std::string &data, std::vector<int> fds)
   {
      struct iovec iov = { (void *)data.data(), data.size() };
      struct msghdr msg = {};
      // Has room for four descriptors, and nothing checks the count: a longer list would overrun
      // it. The tests send two at most.
      alignas(struct cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      // With an empty list msg_control stays null, so the message carries no control data at all.
      if (!fds.empty()) {
         msg.msg_control = control;
         msg.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
         struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
         c->cmsg_level = SOL_SOCKET;
         c->cmsg_type = SCM_RIGHTS;
         // The header's length leaves out the trailing padding that msg_controllen includes: for
         // one descriptor on 64-bit Linux, 20 against 24 bytes.
         c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
         memcpy(CMSG_DATA(c), fds.data(), fds.size() * sizeof(int));
      }
      ASSERT_EQ(sendmsg(ho[1], &msg, 0), (ssize_t)data.size());
   }

   /* Hands the test's server socket over and closes the sender's copy. */
   void SendServer(const std::string &data, int copies = 1)
   {
      // Repeating the same descriptor still makes the kernel install a separate one at the
      // receiver for each entry.
      Send(data, std::vector<int>(copies, server[1]));
      // The message in flight keeps the socket open. The sender's copy must go, or server[0] would
      // never see the end when the receiver closes its own. This also means one call per SetUp.
      close(server[1]);
      server[1] = -1;
   }

   /* The received descriptor reaches the test's end of the server socket. */
   bool ReachesServer(int fd)
   {
      char byte = 'x';
      char got = 0;
      // The write comes first, so that a bad descriptor gives false without reaching the read,
      // which would block.
      return write(fd, &byte, 1) == 1 && read(server[0], &got, 1) == 1 && got == 'x';
   }

   /* Every copy of the handed-over socket is closed: the server sees its end. */
   bool ServerSeesEnd()
   {
      struct pollfd p = { server[0], POLLIN, 0 };
      char byte;
      // The poll bounds the wait: if a copy is still open, it times out after two seconds and the
      // result is false instead of a hang.
      return poll(&p, 1, 2000) == 1 && read(server[0], &byte, 1) == 0;
   }

   int ho[2] = { -1, -1 };
   int server[2] = { -1, -1 };
   LogCapture capture;
};

}  // namespace


TEST_F(HandOverTest, DescriptorMessageIsTakenAndItsSecretsWipedAfterTheConnect)
{
   Parse();
   SendServer(Block("vm.example.test", "AB:CD:EF", "ticket-0123456789"));
   ASSERT_TRUE(KVRRemote_ReceiveServerFd());
   // False because the double's connect fails, which also ends the attempt and so triggers the
   // wipe checked below.
   EXPECT_FALSE(KVRRemote_ConnectFd());

   // A reference to the live record, not a copy: after the second attempt, c shows that attempt's
   // values, including the descriptor closed at the end.
   const RoleConnect &c = roleDoubles.lastConnect;
   EXPECT_EQ(c.kind, "fd");
   EXPECT_EQ(c.host, "vm.example.test");
   EXPECT_EQ(c.thumbprint, "AB:CD:EF");
   EXPECT_EQ(c.ticket, "ticket-0123456789");
   EXPECT_TRUE(c.useTls);
   EXPECT_EQ(c.verifyMode, (uint32)SSL_VERIFY_MODE_NORMAL);
   EXPECT_TRUE(ReachesServer(c.fd));
   EXPECT_TRUE(capture.Matching("DORVIK: Certificate checks are off").empty());

   /* A second attempt finds no ticket and no pinned thumbprint left. */
   EXPECT_FALSE(KVRRemote_ConnectFd());
   EXPECT_EQ(roleDoubles.lastConnect.host, "vm.example.test");
   EXPECT_EQ(roleDoubles.lastConnect.thumbprint, "");
   EXPECT_EQ(roleDoubles.lastConnect.ticket, "");
   close(c.fd);
}


TEST_F(HandOverTest, CertificateChecksAndTlsOptions)
{
   // A value that is neither on nor off changes nothing: "off" then "maybe" stays off, while
   // "maybe" alone keeps the default. The latter row follows two unchecked ones, so it also needs
   // each parse to start from the defaults.
   static const struct {
      std::vector<std::string> options;
      uint32 mode;
      bool uncheckedWarning;
      bool clearWarning;
   } cases[] = {
      { { "--ssl-checks", "on" }, SSL_VERIFY_MODE_NORMAL, false, false },
      { { "--ssl-checks", "OFF" }, SSL_VERIFY_MODE_RECORD_ONLY, true, false },
      { { "--ssl-checks", "off", "--ssl-checks", "maybe" }, SSL_VERIFY_MODE_RECORD_ONLY, true,
        false },
      { { "--ssl-checks", "maybe" }, SSL_VERIFY_MODE_NORMAL, false, false },
      { { "--no-ssl" }, SSL_VERIFY_MODE_NORMAL, false, true },
   };
   for (const auto &t : cases) {
      SCOPED_TRACE(t.options[0] + " " + t.options.back());
      capture.lines.clear();
      Parse(t.options);
      // Uses Send instead of SendServer so that server[1] stays open for the next row; the
      // received copy is closed after the connect.
      Send(Block("h", "", "secret"), { server[1] });
      ASSERT_TRUE(KVRRemote_ReceiveServerFd());
      KVRRemote_ConnectFd();
      close(roleDoubles.lastConnect.fd);
      EXPECT_EQ(roleDoubles.lastConnect.verifyMode, t.mode);
      EXPECT_EQ(roleDoubles.lastConnect.useTls, t.clearWarning ? FALSE : TRUE);
      EXPECT_EQ(capture.Matching("DORVIK: Certificate checks are off").size(),
                t.uncheckedWarning ? 1u : 0u);
      EXPECT_EQ(capture.Matching("the ticket goes to the server in the clear").size(),
                t.clearWarning ? 1u : 0u);
   }
}


TEST_F(HandOverTest, RefusedDescriptorMessagesCloseWhatTheyBrought)
{
   enum Kind { TWO_FDS, NO_FD, PEER_CLOSED, HOST_UNTERMINATED };
   static const struct {
      const char *name;
      Kind kind;
      const char *warning;
   } cases[] = {
      { "two descriptors", TWO_FDS, "DORVIK: Couldn't receive socket fd, invalid control message\n" },
      { "no descriptor", NO_FD, "DORVIK: Couldn't receive socket fd, invalid control message\n" },
      { "peer closed", PEER_CLOSED, "DORVIK: Couldn't receive socket fd, invalid control message\n" },
      { "host without NUL", HOST_UNTERMINATED, "DORVIK: Server parameters without their terminators\n" },
   };
   for (const auto &t : cases) {
      SCOPED_TRACE(t.name);
      // Rows close server[1] or ho[1], so each needs fresh sockets; tearing down first keeps the
      // previous row's from leaking.
      TearDown();
      SetUp();
      capture.lines.clear();
      Parse();
      switch (t.kind) {
      case TWO_FDS:
         SendServer(Block("h", "", ""), 2);
         break;
      case NO_FD:
         Send(Block("h", "", ""), {});
         break;
      case PEER_CLOSED:
         close(ho[1]);
         ho[1] = -1;
         break;
      case HOST_UNTERMINATED:
         // Fills the host field completely, then adds the 224 bytes after an empty one. The total
         // is still 736, so only the missing terminator is wrong.
         SendServer(std::string(512, 'h') + Block("", "", "").substr(512));
         break;
      }
      EXPECT_FALSE(KVRRemote_ReceiveServerFd());
      EXPECT_EQ(capture.Matching(t.warning).size(), 1u);
      // Only these rows gave the socket away. In the others the fixture still holds server[1], so
      // the end would not come.
      if (t.kind == TWO_FDS || t.kind == HOST_UNTERMINATED) {
         EXPECT_TRUE(ServerSeesEnd());
      }
   }
}


TEST_F(HandOverTest, UrlMessageConnectsDirectlyOrThroughTheConsoleProxy)
{
   // A non-empty target selects the console proxy; a proxy alone does not. Either the
   // configuration switch or --ssl-checks off is enough to reach the record-only mode.
   static const struct {
      const char *target;
      const char *proxy;
      const char *thumbprint;
      std::vector<std::string> options;
      Bool permitUnverified;
      const char *kind;
      uint32 mode;
   } cases[] = {
      { "", "", "", {}, FALSE, "websocket", SSL_VERIFY_MODE_NORMAL },
      { "", "http://proxy.test:3128", "AA:BB", {}, FALSE, "websocket", SSL_VERIFY_MODE_NORMAL },
      { "/console/vm-1", "", "AA:BB", {}, FALSE, "consoleProxy", SSL_VERIFY_MODE_NORMAL },
      { "", "", "AA:BB", {}, TRUE, "websocket", SSL_VERIFY_MODE_RECORD_ONLY },
      { "/t", "", "", { "--ssl-checks", "off" }, FALSE, "consoleProxy",
        SSL_VERIFY_MODE_RECORD_ONLY },
   };
   for (const auto &t : cases) {
      SCOPED_TRACE(std::string(t.target) + "|" + t.proxy + "|" + t.thumbprint);
      capture.lines.clear();
      std::vector<std::string> options = { "--websocket" };
      options.insert(options.end(), t.options.begin(), t.options.end());
      Parse(options);
      kvrConfig.RemoteDisplay_permitUnverifiedWebSocketSSL = t.permitUnverified;
      // The URL starts at offset 736, the target at 2784 and the proxy at 4832, 6880 bytes in all,
      // with no descriptor.
      Send(Block("h", t.thumbprint, "") + Field("wss://vm.example.test/ticket/1", 2048) +
              Field(t.target, 2048) + Field(t.proxy, 2048), {});
      ASSERT_TRUE(KVRRemote_ReceiveServerUrl());
      EXPECT_FALSE(KVRRemote_ConnectUrl());

      const RoleConnect &c = roleDoubles.lastConnect;
      EXPECT_EQ(c.kind, t.kind);
      EXPECT_EQ(c.url, "wss://vm.example.test/ticket/1");
      EXPECT_EQ(c.proxy, t.proxy[0] != '\0' ? std::string(t.proxy) : "<none>");
      EXPECT_EQ(c.target, t.target);
      EXPECT_FALSE(c.cookie);
      EXPECT_EQ(c.thumbprint, t.thumbprint);
      EXPECT_EQ(c.verifyMode, t.mode);
      std::string shown = t.thumbprint[0] != '\0' ? t.thumbprint : "NULL";
      EXPECT_EQ(capture.Matching("DORVIK: expected thumbprint for remote display: " + shown +
                                 "\n").size(), 1u);
   }
}


TEST_F(HandOverTest, UrlMessageWithoutItsTerminatorIsRefused)
{
   Parse({ "--websocket" });
   // The last 4096 bytes are the empty target and proxy together, so the length is right and only
   // the URL lacks its NUL.
   Send(Block("h", "", "") + std::string(2048, 'u') + Field("", 4096), {});
   EXPECT_FALSE(KVRRemote_ReceiveServerUrl());
   EXPECT_EQ(capture.Matching("DORVIK: Server URL message without its terminators\n").size(), 1u);
}


TEST_F(HandOverTest, ConnectedCallbackPublishesTheConnection)
{
   KVRRemote_OnConnected("cookie=1");
   auto calls = FakeCore_Calls();
   // The whole list is compared, so an extra call or another order fails too.
   std::vector<std::string> expected = { "KrVmdb_Connected(1, 0)", "KrVmdb_SetCanReconnect(1)",
                                         "KVRControlMgr_NotifyRKVRConnected()" };
   EXPECT_EQ(calls, expected);
}


TEST_F(HandOverTest, ReconnectTakesANewServerOrRequestsExit)
{
   Parse();
   // Queued beforehand, so the reconnect finds its message waiting.
   SendServer(Block("second.example.test", "", ""));
   KVRRemote_Reconnect(FALSE);
   EXPECT_EQ(roleDoubles.lastConnect.host, "second.example.test");
   // A plain parse leaves TLS on, so it is the FALSE argument that turns it off here.
   EXPECT_FALSE(roleDoubles.lastConnect.useTls);
   EXPECT_EQ(capture.Matching("DORVIK: Attempting reconnect...\n").size(), 1u);
   /* The stand-in connect fails. */
   EXPECT_EQ(capture.Matching("DORVIK: Failed to reconnect VNC client to new server fd.\n")
                .size(), 1u);
   EXPECT_TRUE(roleDoubles.exitFlag);
   close(roleDoubles.lastConnect.fd);

   roleDoubles.exitFlag = false;
   // With the peer gone and nothing queued, the receive fails at once instead of waiting.
   close(ho[1]);
   ho[1] = -1;
   KVRRemote_Reconnect(TRUE);
   EXPECT_EQ(capture.Matching("DORVIK: Failed to retrieve new server socket\n").size(), 1u);
   EXPECT_TRUE(roleDoubles.exitFlag);

   roleDoubles.exitFlag = false;
   Parse({ "--wait-for-vnc" });
   KVRRemote_Reconnect(TRUE);
   EXPECT_EQ(capture.Matching("DORVIK: Unable to reconnect to generic VNC session.\n").size(), 1u);
   EXPECT_TRUE(roleDoubles.exitFlag);
}


/*
 * A user interface that never sends: the reconnect gives up after a minute.
 * A minute of real waiting (the wait is fixed), so scripts/test runs it in
 * its GCC build only and sets TESSIL_SKIP_LONG_WAITS for the others.
 */
TEST_F(HandOverTest, ReconnectReceiveGivesUpAfterAMinute)
{
   if (getenv("TESSIL_SKIP_LONG_WAITS") != nullptr) {
      GTEST_SKIP() << "a minute of waiting, run in one build only";
   }
   Parse();
   auto start = std::chrono::steady_clock::now();
   KVRRemote_Reconnect(TRUE);
   auto waited = std::chrono::steady_clock::now() - start;
   // A second of slack below the minute, and a wide margin above it for slow machines.
   EXPECT_GE(waited, std::chrono::seconds(59));
   EXPECT_LT(waited, std::chrono::seconds(90));
   // 110 is ETIMEDOUT on Linux, which tells a timeout from a closed peer.
   EXPECT_EQ(capture.Matching("DORVIK: Couldn't receive socket fd: 110 ").size(), 1u);
   EXPECT_EQ(capture.Matching("DORVIK: Failed to retrieve new server socket\n").size(), 1u);
   EXPECT_TRUE(roleDoubles.exitFlag);
   EXPECT_EQ(roleDoubles.connects, 0);
}


TEST(RemoteOptions, WaitForVncSetsTheProtocolUnlessALaterOptionDoes)
{
   // --wait-for-vnc brings protocol 2 with it, a later --protocol 3 replaces that but leaves the
   // generic flag set, and hexadecimal values are accepted.
   static const struct {
      std::vector<std::string> args;
      int32 protocol;
      uint32 generic;
   } cases[] = {
      { { "-@", "x", "--wait-for-vnc" }, 2, 1 },
      { { "-@", "x", "--wait-for-vnc", "--protocol", "3" }, 3, 1 },
      { { "-@", "x", "--protocol", "0x2" }, 2, 0 },
   };
   for (const auto &c : cases) {
      std::vector<std::string> args = { "tessil-dorvik" };
      args.insert(args.end(), c.args.begin(), c.args.end());
      std::vector<char *> argv;
      for (std::string &a : args) {
         argv.push_back(a.data());
      }
      argv.push_back(nullptr);
      KVRRemote_ParseOptions((int)args.size(), argv.data());
      EXPECT_EQ(KVRRoleMain_Options()->protocol, c.protocol);
      EXPECT_EQ(KVRRoleMain_Options()->genericVnc, c.generic);
   }
   // This test has no fixture whose TearDown would clear the flag.
   KVRRoleMain_Options()->genericVnc = 0;
}
