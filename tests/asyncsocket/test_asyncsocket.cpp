/*
 * AsyncSocket over the descriptor transport, driven by the real poll loop
 * against real peers on loopback: socat echo servers, a python3 server
 * that never reads, Unix socket pairs, and private network and mount
 * namespaces for what the machine itself cannot show.
 */

#include <gtest/gtest.h>

#include <algorithm>
#include <errno.h>
#include <fcntl.h>
#include <functional>
#include <linux/vm_sockets.h>
#include <netinet/in.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "asyncsocket.h"
#include "hostinfo.h"
#include "logCapture.h"
#include "peers.h"
#include "pollLoop.h"
#include "posixTestUtil.h"
#include "testFiles.h"
#include "userlock.h"

// Exercises the AsyncSocket calls on real kernel sockets and checks return codes, callbacks,
// descriptors and log lines. The fixture installs the poll implementation before each test and
// shuts it down afterwards; RunUntil turns the loop until a condition holds. Callbacks record into
// a Seen object passed as their client data, which therefore has to outlive the socket's
// callbacks, and the test then compares what was recorded. Peers are child programs, the raw end
// of a socket pair, or sockets in a forked child with its own namespaces. Several tests skip where
// the machine lacks what they need.
static int64
NowUS(void)
{
   return Hostinfo_MonotonicTimeNS() / 1000;
}

/* What a socket's callbacks saw. */
struct Seen {
   // Counts accepts as well as connects, because Connected is installed as the callback of both
   // listeners and clients.
   int connects = 0;
   // The sockets Connected was called with, in order. Seen does not own them: the test has to
   // close accepted ones itself.
   std::vector<AsyncSocket *> accepted;
   std::vector<int> errors;
   std::vector<std::string> received;   /* one entry per receive callback */
   // The buffer address of each receive, parallel to received, to show that a repeated request
   // reuses the same buffer.
   std::vector<void *> recvBuffers;
   // A completed send records its full length; one cut off by a close or a cancel records the
   // bytes written of it, down to 0.
   std::vector<int> sent;               /* lengths handed to send callbacks */
   std::function<void(AsyncSocket *)> onRecv;
   std::function<void(AsyncSocket *)> onSend;

   // The callbacks are static so that they fit the library's plain function pointers; the Seen
   // object arrives through data.
   static void Connected(AsyncSocket *asock, void *data)
   {
      Seen *seen = (Seen *)data;
      seen->connects++;
      seen->accepted.push_back(asock);
   }
   static void Error(int error, AsyncSocket *, void *data)
   {
      ((Seen *)data)->errors.push_back(error);
   }
   static void Recv(void *buf, int len, AsyncSocket *asock, void *data)
   {
      Seen *seen = (Seen *)data;
      seen->received.emplace_back((const char *)buf, len);
      seen->recvBuffers.push_back(buf);
      // The hook runs last because it may close the socket. The event is already recorded by then,
      // and asock is not touched afterwards.
      if (seen->onRecv) {
         seen->onRecv(asock);
      }
   }
   static void Sent(void *, int len, AsyncSocket *asock, void *data)
   {
      Seen *seen = (Seen *)data;
      seen->sent.push_back(len);
      if (seen->onSend) {
         seen->onSend(asock);
      }
   }
};

class AsyncSocketTest : public testing::Test {
protected:
   // The poll implementation has to be in place before a test creates sockets that register with
   // it, and TearDown removes it so that the next test starts with a fresh one.
   void SetUp() override { PollDefault_Install(); }
   void TearDown() override { Poll_Shutdown(); }

   /* Runs iterations of class 0 until done() or the time is up. */
   static bool RunUntil(const std::function<bool()> &done, int64 limitUS = 5000000)
   {
      // The condition is tested before the first turn, so one that already holds returns true
      // without running the loop. The deadline is looked at between turns.
      int64 end = NowUS() + limitUS;
      while (!done()) {
         if (NowUS() > end) {
            return false;
         }
         // The turn is bounded, so that done() is asked again even when no descriptor becomes
         // ready, for instance when only a peer's state changed.
         Poll_RunLoopTimed(FALSE, NULL, 0, 10000);
      }
      return true;
   }

   /* A Unix socket pair whose first end becomes an AsyncSocket. */
   AsyncSocket *AdoptPair(int *peer, Seen *seen, const AsyncSocketPollParams *pp = NULL)
   {
      int sv[2];
      int err = 0;

      // These are EXPECT checks because an ASSERT returns without a value, which a function
      // returning a pointer cannot do.
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
      // The socket takes over sv[0] and closes it with itself; sv[1] stays a plain blocking
      // descriptor that the test has to close.
      AsyncSocket *asock = AsyncSocket_AdoptFd(sv[0], pp, &err);
      EXPECT_NE(asock, nullptr) << err;
      *peer = sv[1];
      if (seen != NULL) {
         EXPECT_EQ(AsyncSocket_SetErrorCallback(asock, Seen::Error, seen), 0);
      }
      return asock;
   }
};


/* Every public operation answers its empty value for a NULL socket. */
TEST_F(AsyncSocketTest, NullSocketAnswersEmptyValues)
{
   char buf[4];
   char *text = NULL;
   uint32 u = 0;
   int n = 0;
   uint32 len = sizeof n;
   AsyncSocket *none = NULL;

   // The calls run while the table is initialised, from top to bottom. Results are widened to long
   // so that error codes, Bools, descriptors and pointers fit in one column and one comparison.
   const struct {
      const char *what;
      long got;
      long empty;
   } cases[] = {
      {"GetSocketState", (long)AsyncSocket_GetSocketState(NULL), 5},
      {"GetSocketId", AsyncSocket_GetSocketId(NULL), 5},
      {"SetErrorCallback", AsyncSocket_SetErrorCallback(NULL, Seen::Error, NULL), 5},
      {"SetOption", AsyncSocket_SetOption(NULL, 6, 1, &n, sizeof n), 5},
      {"GetOption", AsyncSocket_GetOption(NULL, 6, 1, &n, &len), 5},
      {"SetNoDelay", AsyncSocket_SetNoDelay(NULL, TRUE), 5},
      {"SetSendLowLatencyMode", AsyncSocket_SetSendLowLatencyMode(NULL, TRUE), 5},
      {"SetKeepAliveTimes", AsyncSocket_SetKeepAliveTimes(NULL, 1, 1, 1), 5},
      {"SetKeepAlive", AsyncSocket_SetKeepAlive(NULL, 5), FALSE},
      {"EnsureMinBufferSizes", AsyncSocket_EnsureMinBufferSizes(NULL, 1, 1), FALSE},
      {"GetLastErrno", AsyncSocket_GetLastErrno(NULL), -1},
      {"GetDescriptor", AsyncSocket_GetDescriptor(NULL), -1},
      {"GetPeerAddressText", AsyncSocket_GetPeerAddressText(NULL, &text), 5},
      {"GetPeerPort", AsyncSocket_GetPeerPort(NULL, &u), 5},
      {"GetINETIPStr", AsyncSocket_GetINETIPStr(NULL, 0, &text), 5},
      {"GetLocalPort", AsyncSocket_GetLocalPort(NULL), -1},
      {"SetCloseFlushTimeout", AsyncSocket_SetCloseFlushTimeout(NULL, 1, NULL), 5},
      {"ConnectSslBlocking", AsyncSocket_ConnectSslBlocking(NULL, NULL, "h", NULL), FALSE},
      {"StartSslConnect", AsyncSocket_StartSslConnect(NULL, NULL, "h", NULL, NULL, NULL), 5},
      {"AcceptSslBlocking", AsyncSocket_AcceptSslBlocking(NULL, NULL), FALSE},
      {"StartSslAccept", AsyncSocket_StartSslAccept(NULL, NULL, NULL, NULL), 5},
      {"Flush", AsyncSocket_Flush(NULL, 10), 5},
      {"Recv", AsyncSocket_Recv(NULL, buf, 4, Seen::Recv, NULL), 5},
      {"RecvPartial", AsyncSocket_RecvPartial(NULL, buf, 4, Seen::Recv, NULL), 5},
      {"RecvPassedFd", AsyncSocket_RecvPassedFd(NULL, buf, 4, Seen::Recv, NULL), 5},
      {"TakeReceivedFd", AsyncSocket_TakeReceivedFd(NULL), -1},
      {"Send", AsyncSocket_Send(NULL, buf, 4, Seen::Sent, NULL), 5},
      {"SendWithFd", AsyncSocket_SendWithFd(NULL, buf, 4, 0, Seen::Sent, NULL), 5},
      {"IsSendBlocked", AsyncSocket_IsSendBlocked(NULL), 5},
      {"Close", AsyncSocket_Close(NULL), 5},
      {"CancelRecv", AsyncSocket_CancelRecv(NULL, NULL, NULL, NULL), 5},
      {"CancelRecvEx", AsyncSocket_CancelRecvEx(NULL, NULL, NULL, NULL, TRUE), 5},
      {"CancelCallbacksForClose", AsyncSocket_CancelCallbacksForClose(NULL), 5},
      {"GetLocalVsockAddress", AsyncSocket_GetLocalVsockAddress(NULL, &u, &u), 5},
      {"GetRemoteVsockAddress", AsyncSocket_GetRemoteVsockAddress(NULL, &u, &u), 5},
      {"GetWebSocketHttpStatus", AsyncSocket_GetWebSocketHttpStatus(NULL), -1},
      {"GetWebSocketRequestPath", (long)AsyncSocket_GetWebSocketRequestPath(NULL), 0},
      {"GetWebSocketSessionCookie", (long)AsyncSocket_GetWebSocketSessionCookie(NULL), 0},
      {"GetWebSocketCloseCode", AsyncSocket_GetWebSocketCloseCode(NULL), 0},
      {"GetWebSocketSubprotocol", (long)AsyncSocket_GetWebSocketSubprotocol(NULL), 0},
      {"AddWebSocketSetCookie", AsyncSocket_AddWebSocketSetCookie(NULL, NULL, "/", "v"), 5},
      {"HoldWebSocketUpgradeResponse", AsyncSocket_HoldWebSocketUpgradeResponse(NULL, 1), 5},
      {"RecvBlocking", AsyncSocket_RecvBlocking(NULL, buf, 4, &n, 0), 5},
      {"RecvPartialBlocking", AsyncSocket_RecvPartialBlocking(NULL, buf, 4, &n, 0), 5},
      {"SendBlocking", AsyncSocket_SendBlocking(NULL, buf, 4, &n, 0), 5},
      {"DoOneMsg", AsyncSocket_DoOneMsg(NULL, TRUE, 0), 5},
      {"WaitForConnection", AsyncSocket_WaitForConnection(NULL, 0), 5},
      {"WaitForAnyReadable", AsyncSocket_WaitForAnyReadable(&none, 1, 0, &n), 5},
      {"TCPDrainRecv", AsyncSocket_TCPDrainRecv(NULL, 0), 5},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.got, c.empty) << c.what;
   }
   // GetPeerAddressText and GetINETIPStr were given &text, and a refused call has to leave that
   // out parameter alone.
   EXPECT_EQ(text, nullptr);
}


TEST_F(AsyncSocketTest, ErrorTexts)
{
   LogCapture capture;

   ASSERT_TRUE(capture.AttachAlone());
   EXPECT_STREQ(AsyncSocket_ErrorText(4), "Remote disconnected");
   // MsgError puts a message identifier in front of the same text that ErrorText returns bare.
   EXPECT_STREQ(AsyncSocket_MsgError(4),
                "@&!*@*@(msg.asyncsocket.remotedisconnect)Remote disconnected");
   EXPECT_STREQ(AsyncSocket_ErrorText(0), "Success");
   EXPECT_STREQ(AsyncSocket_ErrorText(21), "Invalid or not supported type proxy");
   // The loop compares 24 characters, the length of the common prefix up to and including the dot
   // after "asyncsocket". Code 7 is left out because it has no message of its own.
   for (int code = 0; code <= 21; code++) {
      if (code != 7) {
         EXPECT_EQ(strncmp(AsyncSocket_MsgError(code), "@&!*@*@(msg.asyncsocket.", 24), 0)
            << code;
      }
   }
   // Checked before the loop below, which provokes this very warning on purpose.
   EXPECT_TRUE(capture.Matching("was passed bad code").empty());
   // 7 is a gap inside the range and 22 the first code past its end; both have to fall back to the
   // same text and log one line each.
   for (int code : {7, 22}) {
      EXPECT_STREQ(AsyncSocket_MsgError(code),
                   "@&!*@*@(msg.asyncsocket.unknown)Unknown error");
      std::string line = "AsyncSocket_MsgError was passed bad code " +
                         std::to_string(code) + "\n";
      EXPECT_EQ(capture.Matching(line).size(), 1u) << code;
   }
   // Asked last, so that anything this call logs cannot disturb the counts above.
   EXPECT_STREQ(AsyncSocket_ErrorText(7), "Unknown error");
}


/*
 * Socket ids count from 1 in each process: the check runs in a fresh
 * process of this program that creates nothing before.
 */
TEST(AsyncSocketId, FirstSocketHasIdOne)
{
   // The variable marks the re-executed copy. Without this branch the copy would fork and execute
   // itself again without end.
   if (getenv("ASOCK_TEST_FIRST_ID") != NULL) {
      int sv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      AsyncSocket *first = AsyncSocket_AdoptFd(sv[0], NULL, NULL);
      AsyncSocket *second = AsyncSocket_AdoptFd(sv[1], NULL, NULL);
      EXPECT_EQ(AsyncSocket_GetSocketId(first), 1);
      EXPECT_EQ(AsyncSocket_GetSocketId(second), 2);
      AsyncSocket_Close(first);
      AsyncSocket_Close(second);
      // The copy stops here; its checks reach the parent through its exit status.
      return;
   }
   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      setenv("ASOCK_TEST_FIRST_ID", "1", 1);
      // Executing the program anew resets its counters, which a fork alone would copy. The filter
      // keeps other tests from creating sockets first.
      execl("/proc/self/exe", "test_asyncsocket",
            "--gtest_filter=AsyncSocketId.FirstSocketHasIdOne", (char *)NULL);
      _exit(127);
   }
   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   // A failed check in the copy makes the test program exit with a non-zero status, so this one
   // line covers both id comparisons.
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}


/* A 200 KiB echo through socat over both loopback families, under a lock. */
class AsyncSocketEchoTest : public AsyncSocketTest,
                            public testing::WithParamInterface<int> {};

TEST_P(AsyncSocketEchoTest, EchoThroughSocat)
{
   int family = GetParam();
   const char *host = family == AF_INET6 ? "::1" : "127.0.0.1";
   PeerProcess socat;
   int port = 0;
   Seen seen;
   int err = 0;

   if (family == AF_INET6 && !HaveIPv6Loopback()) {
      GTEST_SKIP() << "the loopback has no IPv6 address";
   }
   ASSERT_TRUE(StartTcpEcho(socat, family, &port));

   // The lock is handed to the socket through the poll parameters, so it has to stay alive until
   // after Close; it is destroyed at the very end.
   MXUserRecLock *lock = MXUser_CreateRecLock("asockTestLock", 2000);
   AsyncSocketPollParams pp = {0x20, lock, POLL_CS_MAIN, NULL};
   // A returned socket means only that the connect has begun. Success arrives through Connected
   // and failure through the error callback, both from the poll loop.
   AsyncSocket *asock =
      AsyncSocket_Connect(host, port, Seen::Connected, &seen, 0, &pp, &err);
   ASSERT_NE(asock, nullptr) << err;
   ASSERT_EQ(AsyncSocket_SetErrorCallback(asock, Seen::Error, &seen), 0);
   // Waiting for an error too ends a failed connect at once instead of after the full time limit.
   ASSERT_TRUE(RunUntil([&] { return seen.connects == 1 || !seen.errors.empty(); }));
   ASSERT_EQ(seen.connects, 1);
   EXPECT_EQ(AsyncSocket_GetSocketState(asock), ASOCK_STATE_CONNECTED);

   char *peerText = NULL;
   uint32 peerPort = 0;
   EXPECT_EQ(AsyncSocket_GetPeerAddressText(asock, &peerText), 0);
   EXPECT_EQ(TakeStr(peerText), host);
   EXPECT_EQ(AsyncSocket_GetPeerPort(asock, &peerPort), 0);
   EXPECT_EQ(peerPort, (uint32)port);
   char *local = NULL;
   EXPECT_EQ(AsyncSocket_GetINETIPStr(asock, family, &local), 0);
   EXPECT_EQ(TakeStr(local), host);
   EXPECT_GT(AsyncSocket_GetLocalPort(asock), 0);
   EXPECT_EQ(AsyncSocket_SetNoDelay(asock, TRUE), 0);

   std::string out(200 * 1024, '\0');
   // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte
   // 256 is 1792 + 1, which is 1 modulo 256. A lost or swapped block therefore changes the data.
   for (size_t i = 0; i < out.size(); i++) {
      out[i] = (char)(i * 7 + i / 251);
   }
   std::string in(out.size(), '\0');
   // Send and receive are both requested before the loop turns again, so that reading and writing
   // can interleave. Both strings have to stay in place until their callbacks have run.
   ASSERT_EQ(AsyncSocket_Send(asock, out.data(), (int)out.size(), Seen::Sent, &seen), 0);
   ASSERT_EQ(AsyncSocket_Recv(asock, in.data(), (int)in.size(), Seen::Recv, &seen), 0);
   ASSERT_TRUE(RunUntil([&] { return !seen.received.empty() || !seen.errors.empty(); }));
   EXPECT_TRUE(seen.errors.empty());
   EXPECT_EQ(seen.sent, std::vector<int>{(int)out.size()});
   // The echo may take many reads, but a full receive calls back once, when all 204800 bytes are
   // there.
   ASSERT_EQ(seen.received.size(), 1u);
   // A plain comparison in EXPECT_TRUE keeps a failure from printing both 200 KiB strings.
   EXPECT_TRUE(seen.received[0] == out);
   EXPECT_EQ(AsyncSocket_Close(asock), 0);
   MXUser_DestroyRecLock(lock);
}

// The generator gives the instances readable names; a parameterised test name may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Families, AsyncSocketEchoTest, testing::Values(AF_INET, AF_INET6),
                         [](const testing::TestParamInfo<int> &p) {
                            return std::string(p.param == AF_INET6 ? "IPv6" : "IPv4");
                         });


/* Over a Unix-domain path: socat's echo, and a path of the most bytes allowed. */
TEST_F(AsyncSocketTest, UnixDomainPaths)
{
   TempDir dir("asock");
   PeerProcess socat;
   std::string path = dir.Path("echo.sock");
   Seen seen;
   int err = 0;

   ASSERT_TRUE(StartUnixEcho(socat, path));
   AsyncSocket *asock = AsyncSocket_ConnectUnix(path.c_str(), Seen::Connected, &seen, NULL,
                                                &err);
   ASSERT_NE(asock, nullptr) << err;
   AsyncSocket_SetErrorCallback(asock, Seen::Error, &seen);
   ASSERT_TRUE(RunUntil([&] { return seen.connects == 1; }));
   // A Unix-domain socket is connected but has no port, so the answer is the same -1 as for a NULL
   // socket.
   EXPECT_EQ(AsyncSocket_GetLocalPort(asock), -1);
   char msg[] = "over a unix path";
   char back[sizeof msg] = {};
   // The length includes the terminating zero, so the echoed buffer can be compared as a string.
   ASSERT_EQ(AsyncSocket_Send(asock, msg, sizeof msg, Seen::Sent, &seen), 0);
   ASSERT_EQ(AsyncSocket_Recv(asock, back, sizeof back, Seen::Recv, &seen), 0);
   ASSERT_TRUE(RunUntil([&] { return !seen.received.empty(); }));
   EXPECT_STREQ(back, msg);
   AsyncSocket_Close(asock);

   /* 107 bytes fit the address, 108 do not: refused by both sides. */
   LogCapture capture;
   ASSERT_TRUE(capture.AttachAlone());
   std::string longest = dir.Path("");
   // Pads the directory path to exactly 107 bytes: a prefix of 20 gets 87 letters. The temporary
   // directory's path has to be shorter than that, or the unsigned subtraction wraps.
   longest += std::string(107 - longest.size(), 'p');
   std::string tooLong = longest + "q";
   Seen server;
   AsyncSocket *listener = AsyncSocket_ListenUnix(longest.c_str(), Seen::Connected,
                                                  &server, NULL, &err);
   ASSERT_NE(listener, nullptr) << err;
   AsyncSocket *client = AsyncSocket_ConnectUnix(longest.c_str(), Seen::Connected, &seen,
                                                 NULL, &err);
   ASSERT_NE(client, nullptr) << err;
   // The client count goes on from the echo connection made with the same Seen object, hence 2
   // here against 1 for the server.
   ASSERT_TRUE(RunUntil([&] { return server.connects == 1 && seen.connects == 2; }));
   AsyncSocket_Close(server.accepted[0]);
   AsyncSocket_Close(client);

   // Reset to show that the refused connect leaves err untouched, whereas the refused listen below
   // sets it.
   err = 0;
   EXPECT_EQ(AsyncSocket_ConnectUnix(tooLong.c_str(), Seen::Connected, &seen, NULL, &err),
             nullptr);
   EXPECT_EQ(err, 0);
   EXPECT_EQ(AsyncSocket_ListenUnix(tooLong.c_str(), Seen::Connected, &seen, NULL, &err),
             nullptr);
   EXPECT_EQ(err, ASOCK_ERR_INVAL);
   // One line from the connect and one from the listen.
   EXPECT_EQ(capture.Matching("is too long for a unix domain socket!\n").size(), 2u);
   EXPECT_FALSE(PathExists(tooLong));
   /* A path already bound is refused as in use, and the listener keeps it. */
   EXPECT_EQ(AsyncSocket_ListenUnix(longest.c_str(), Seen::Connected, &seen, NULL, &err),
             nullptr);
   EXPECT_EQ(err, ASOCK_ERR_BINDADDRINUSE);
   AsyncSocket_Close(listener);
}


/*
 * In a network namespace that holds only an idle loopback, 192.0.2.1 is
 * unreachable at once: IPv4 fails with ENETUNREACH, IPv6 has no address
 * for it, and the connect error stands.
 */
TEST_F(AsyncSocketTest, UnreachableAddressInEmptyNetworkNamespace)
{
   SKIP_WITHOUT_ROOT();
   // The work runs in a child process because unshare changes the process that calls it. The
   // returned string is the verdict: empty for success, "skip: " with a reason, or the failed
   // check.
   std::string answer = RunInChild([]() -> std::string {
      if (unshare(CLONE_NEWNET) != 0) {
         return std::string("skip: ") + strerror(errno);
      }
      LogCapture capture;
      CHILD_CHECK(capture.AttachAlone(), "log capture");
      Seen seen;
      int err = 0;
      int64 start = NowUS();
      AsyncSocket *asock =
         AsyncSocket_Connect("192.0.2.1", 5900, Seen::Connected, &seen, 0, NULL, &err);
      // The failure has to come back from the call itself, without the poll loop and without
      // waiting for a time-out, so one second is a generous limit.
      int64 took = NowUS() - start;
      CHILD_CHECK(asock == NULL, "connect succeeded");
      // The IPv6 attempt comes later and fails too, yet the caller has to see the error of the
      // IPv4 one.
      CHILD_CHECK(err == ASOCK_ERR_NETUNREACH, "error " + std::to_string(err));
      CHILD_CHECK(took < 1000000, "took " + std::to_string(took) + " us");
      std::string all = capture.All();
      size_t v4 = all.find("SOCKET IPv4 connection attempt failed: "
                           "@&!*@*@(msg.asyncsocket.netunreach)Network unreachable");
      size_t v6 = all.find("SOCKET IPv6 connection attempt failed");
      // The positions in the captured log prove the order: IPv4 is tried first, and IPv6 only
      // after it has failed.
      CHILD_CHECK(v4 != std::string::npos, "no IPv4 attempt: " + all);
      CHILD_CHECK(v6 != std::string::npos && v6 > v4, "no IPv6 attempt after it: " + all);
      return std::string();
   });
   // rfind with position 0 matches only at the start, so this tests for the prefix. A skip cannot
   // be declared in the child and is passed on here.
   if (answer.rfind("skip: ", 0) == 0) {
      GTEST_SKIP() << answer;
   }
   EXPECT_EQ(answer, "");
}


/*
 * "localhost" with port 0: one free port for both families (the hosts
 * file of a private mount namespace names ::1 localhost), accepted on
 * both; closing the pair closes both children.
 */
TEST_F(AsyncSocketTest, LocalhostListenerPairSharesOnePort)
{
   SKIP_WITHOUT_MOUNT_NAMESPACE();
   if (!HaveIPv6Loopback()) {
      GTEST_SKIP() << "the loopback has no IPv6 address";
   }
   std::string answer = RunInChild([]() -> std::string {
      TempDir dir("asock-hosts");
      CHILD_CHECK(WriteFile(dir.Path("hosts"), "127.0.0.1 localhost\n::1 localhost\n"),
                  "hosts file");
      // The private mount namespace has to come before the bind mount; otherwise the replaced
      // hosts file would be seen by the rest of the machine.
      std::string problem = PrivateMountNamespace();
      CHILD_CHECK(problem.empty(), problem);
      problem = BindMount(dir.Path("hosts"), "/etc/hosts");
      CHILD_CHECK(problem.empty(), problem);

      Seen seen;
      int err = 0;
      AsyncSocket *pair = AsyncSocket_ListenOnAddress("localhost", 0, Seen::Connected,
                                                      &seen, NULL, &err);
      CHILD_CHECK(pair != NULL, "listen error " + std::to_string(err));
      CHILD_CHECK(AsyncSocket_GetSocketState(pair) == ASOCK_STATE_LISTENING, "state");
      // Port 0 was requested, so the number has to be read back; one answer stands for both
      // families.
      int port = AsyncSocket_GetLocalPort(pair);
      CHILD_CHECK(port > 0, "port");
      char *v4 = NULL;
      char *v6 = NULL;
      // The address differs per family, so the pair passes the question on to the child of the
      // requested family.
      CHILD_CHECK(AsyncSocket_GetINETIPStr(pair, AF_INET, &v4) == 0, "IPv4 child");
      CHILD_CHECK(AsyncSocket_GetINETIPStr(pair, AF_INET6, &v6) == 0, "IPv6 child");
      CHILD_CHECK(TakeStr(v4) == "127.0.0.1" && TakeStr(v6) == "::1", "child addresses");

      // The kernel completes these blocking connects from the listen queue, so they succeed before
      // the poll loop has accepted anything.
      int c4 = ConnectLoopback(AF_INET, port);
      int c6 = ConnectLoopback(AF_INET6, port);
      CHILD_CHECK(c4 >= 0 && c6 >= 0, "connects to the shared port");
      // The result is not checked here, because the next line reports how many connections were
      // accepted.
      RunUntil([&] { return seen.connects == 2; });
      CHILD_CHECK(seen.connects == 2, "accepted " + std::to_string(seen.connects));
      for (AsyncSocket *a : seen.accepted) {
         CHILD_CHECK(AsyncSocket_GetSocketState(a) == ASOCK_STATE_CONNECTED, "accepted");
         AsyncSocket_Close(a);
      }
      close(c4);
      close(c6);

      CHILD_CHECK(AsyncSocket_Close(pair) == 0, "close");
      // errno is read directly after the failed connect. Only "refused" proves that the listener
      // is gone; another error would mean the probe itself went wrong.
      CHILD_CHECK(ConnectLoopback(AF_INET, port) < 0 && errno == ECONNREFUSED,
                  "IPv4 child still listening");
      CHILD_CHECK(ConnectLoopback(AF_INET6, port) < 0 && errno == ECONNREFUSED,
                  "IPv6 child still listening");
      return std::string();
   });
   EXPECT_EQ(answer, "");
}


/* Without ::1 in the hosts file, "localhost" gives the one family it has. */
TEST_F(AsyncSocketTest, LocalhostListenerWithOneFamily)
{
   Seen seen;
   int err = 0;
   AsyncSocket *listener =
      AsyncSocket_ListenOnAddress("localhost", 0, Seen::Connected, &seen, NULL, &err);

   ASSERT_NE(listener, nullptr) << err;
   int port = AsyncSocket_GetLocalPort(listener);
   ASSERT_GT(port, 0);
   // Only IPv4 is tried, so the machine's hosts file has to give localhost the address 127.0.0.1.
   int c = ConnectLoopback(AF_INET, port);
   ASSERT_GE(c, 0);
   ASSERT_TRUE(RunUntil([&] { return seen.connects == 1; }));
   AsyncSocket_Close(seen.accepted[0]);
   close(c);
   EXPECT_EQ(AsyncSocket_Close(listener), 0);
}


/* Receive requests: re-arming, partial receives, discards and peer close. */
TEST_F(AsyncSocketTest, ReceiveRequests)
{
   LogCapture capture;
   Seen seen;
   int peer = -1;
   char buf[4];
   char big[100];

   ASSERT_TRUE(capture.AttachAlone());
   AsyncSocket *asock = AdoptPair(&peer, &seen);

   /* A callback that makes no new request gets the next 4 bytes in the same buffer. */
   ASSERT_EQ(AsyncSocket_Recv(asock, buf, sizeof buf, Seen::Recv, &seen), 0);
   // Eight bytes against a request for four: two callbacks come from the one request, the second
   // without a new Recv call.
   ASSERT_EQ(write(peer, "abcdefgh", 8), 8);
   ASSERT_TRUE(RunUntil([&] { return seen.received.size() == 2; }));
   EXPECT_EQ(seen.received, (std::vector<std::string>{"abcd", "efgh"}));
   EXPECT_EQ(seen.recvBuffers, (std::vector<void *>{buf, buf}));

   /* A partial receive completes with what one read brought. */
   seen.received.clear();
   // Nothing received is pending at this point, so replacing the standing request discards no
   // bytes.
   ASSERT_EQ(AsyncSocket_RecvPartial(asock, big, sizeof big, Seen::Recv, &seen), 0);
   ASSERT_EQ(write(peer, "0123456789", 10), 10);
   ASSERT_TRUE(RunUntil([&] { return seen.received.size() == 1; }));
   EXPECT_EQ(seen.received[0], "0123456789");

   /* A new request while bytes are pending discards them, with a warning. */
   seen.received.clear();
   // Asks for 8 bytes but gets 3, which leaves the request partly filled and without a callback.
   ASSERT_EQ(AsyncSocket_Recv(asock, big, 8, Seen::Recv, &seen), 0);
   ASSERT_EQ(write(peer, "xyz", 3), 3);
   // TIOCOUTQ gives the bytes sent but not yet read at the other end. Zero means that the loop has
   // moved "xyz" into the socket's buffer, which the discard below depends on.
   ASSERT_TRUE(RunUntil([&] {
      int pending = -1;
      return ioctl(peer, TIOCOUTQ, &pending) == 0 && pending == 0;
   }));
   Poll_RunLoopTimed(FALSE, NULL, 0, 10000);
   ASSERT_EQ(AsyncSocket_Recv(asock, buf, sizeof buf, Seen::Recv, &seen), 0);
   EXPECT_EQ(capture.Matching("Recv called -- partially read buffer discarded.\n").size(),
             1u);
   ASSERT_EQ(write(peer, "WXYZ", 4), 4);
   ASSERT_TRUE(RunUntil([&] { return seen.received.size() == 1; }));
   // Had the three old bytes been kept, this would read "xyzW".
   EXPECT_EQ(seen.received[0], "WXYZ");

   /* The peer's close reaches the error callback as 4; the owner closes. */
   close(peer);
   ASSERT_TRUE(RunUntil([&] { return !seen.errors.empty(); }));
   EXPECT_EQ(seen.errors[0], ASOCK_ERR_REMOTE_DISCONNECT);
   EXPECT_EQ(capture.Matching("recv detected client closed connection\n").size(), 1u);
   // With an error callback installed the library only reports the disconnect, so closing the
   // socket is still up to the owner and succeeds.
   EXPECT_EQ(AsyncSocket_Close(asock), 0);
}


/* Without an error callback, the peer's close closes the socket. */
TEST_F(AsyncSocketTest, PeerCloseWithoutErrorCallbackClosesSocket)
{
   Seen seen;
   int peer = -1;
   char buf[4];
   AsyncSocket *asock = AdoptPair(&peer, &seen);
   // Remembered before the close, because afterwards the socket may no longer be asked for it.
   int fd = AsyncSocket_GetDescriptor(asock);

   ASSERT_EQ(AsyncSocket_Recv(asock, buf, sizeof buf, Seen::Recv, &seen), 0);
   // Takes away the error callback that AdoptPair installed, so that the library has nobody to
   // report to.
   ASSERT_EQ(AsyncSocket_SetErrorCallback(asock, NULL, NULL), 0);
   close(peer);
   // F_GETFD fails once the descriptor is closed. No other descriptor may be opened meanwhile,
   // since it could get the same number and hide the close.
   ASSERT_TRUE(RunUntil([&] { return fcntl(fd, F_GETFD) < 0; }));
   // errno still comes from the last fcntl in the condition, so nothing may be called in between.
   EXPECT_EQ(errno, EBADF);
   EXPECT_TRUE(seen.received.empty());
}


/*
 * A receive callback that closes its socket ends the read loop with 9: no
 * second callback although more bytes are there, and no error report. A
 * second Close from the same callback answers 9.
 */
TEST_F(AsyncSocketTest, ReceiveCallbackClosesItsSocket)
{
   LogCapture capture;
   Seen seen;
   int peer = -1;
   char buf[4];
   std::vector<int> closes;

   ASSERT_TRUE(capture.AttachAlone());
   AsyncSocket *asock = AdoptPair(&peer, &seen);
   // Both closes run while the library is still inside its read loop for this socket; the codes
   // are collected here and compared after the loop has turned.
   seen.onRecv = [&](AsyncSocket *a) {
      closes.push_back(AsyncSocket_Close(a));
      closes.push_back(AsyncSocket_Close(a));
   };
   ASSERT_EQ(AsyncSocket_Recv(asock, buf, sizeof buf, Seen::Recv, &seen), 0);
   // Twelve bytes would fill the 4-byte buffer three times, so two more callbacks would follow if
   // the close did not end the loop.
   ASSERT_EQ(write(peer, "abcdefghijkl", 12), 12);
   ASSERT_TRUE(RunUntil([&] { return !seen.received.empty(); }));
   // Gives a wrong late callback or error report the chance to appear before the counts are
   // checked.
   for (int i = 0; i < 5; i++) {
      Poll_RunLoopTimed(FALSE, NULL, 0, 1000);
   }
   EXPECT_EQ(seen.received.size(), 1u);
   EXPECT_TRUE(seen.errors.empty());
   EXPECT_EQ(closes, (std::vector<int>{0, ASOCK_ERR_CLOSED}));
   EXPECT_EQ(capture.Matching("owner closed connection in recv callback\n").size(), 1u);
   EXPECT_EQ(capture.Matching("AsyncTCPSocketClose() called on already closed asock!\n")
                .size(), 1u);
   close(peer);
}


/* Sends: state 3, a callback that closes, and cancels with sends queued. */
TEST_F(AsyncSocketTest, SendsAndCancels)
{
   LogCapture capture;
   Seen seen;
   int peer = -1;
   char a[] = "first";
   char b[] = "second";
   char buf[8];

   ASSERT_TRUE(capture.AttachAlone());
   AsyncSocket *asock = AdoptPair(&peer, &seen);

   /* Cancelling the receive while a send is queued needs the flag. */
   ASSERT_EQ(AsyncSocket_Recv(asock, buf, sizeof buf, Seen::Recv, &seen), 0);
   // The send is only queued, as the loop has not turned since; that is what makes the plain
   // cancel below fail.
   ASSERT_EQ(AsyncSocket_Send(asock, a, sizeof a, Seen::Sent, &seen), 0);
   EXPECT_EQ(AsyncSocket_CancelRecv(asock, NULL, NULL, NULL), ASOCK_ERR_INVAL);
   EXPECT_EQ(capture.Matching("Can't cancel request as socket has send operation pending.")
                .size(), 1u);
   int partial = -1;
   void *recvBuf = NULL;
   AsyncSocketRecvFn fn = NULL;
   // The out parameters return the cancelled request: the bytes received so far, the buffer and
   // the callback.
   EXPECT_EQ(AsyncSocket_CancelRecvEx(asock, &partial, &recvBuf, &fn, TRUE), 0);
   EXPECT_EQ(partial, 0);
   EXPECT_EQ(recvBuf, (void *)buf);
   EXPECT_EQ(fn, (AsyncSocketRecvFn)Seen::Recv);

   /* A send callback that closes the socket stops the write loop, no error. */
   seen.onSend = [&](AsyncSocket *s) {
      seen.onSend = nullptr;
      AsyncSocket_Close(s);
   };
   // Queued behind the first send, which has not been written yet either, so both are waiting when
   // the loop starts.
   ASSERT_EQ(AsyncSocket_Send(asock, b, sizeof b, Seen::Sent, &seen), 0);
   ASSERT_TRUE(RunUntil([&] { return seen.sent.size() == 2; }));
   /* The first send completed and closed; the second one was never written. */
   EXPECT_EQ(seen.sent, (std::vector<int>{(int)sizeof a, 0}));
   EXPECT_TRUE(seen.errors.empty());
   EXPECT_EQ(capture.Matching("owner closed connection in send callback\n").size(), 1u);
   char got[16] = {};
   // Only the 6 bytes of "first" and its zero may have arrived; with the second message written as
   // well, up to 13 could be read.
   EXPECT_EQ(read(peer, got, sizeof got), (ssize_t)sizeof a);
   EXPECT_STREQ(got, a);
   close(peer);

   /* After CancelCallbacksForClose a send is refused with 3. */
   AsyncSocket *other = AdoptPair(&peer, &seen);
   ASSERT_EQ(AsyncSocket_Send(other, a, sizeof a, Seen::Sent, &seen), 0);
   // Cancelling completes the queued send at once with length 0, without a turn of the loop, so
   // its buffer is free again.
   EXPECT_EQ(AsyncSocket_CancelCallbacksForClose(other), 0);
   EXPECT_EQ(seen.sent.back(), 0);
   EXPECT_EQ(AsyncSocket_GetSocketState(other), ASOCK_STATE_CB_CANCELLED);
   EXPECT_EQ(AsyncSocket_Send(other, a, sizeof a, Seen::Sent, &seen),
             ASOCK_ERR_NOTCONNECTED);
   // A socket whose callbacks are cancelled still exists and has to be closed; this first Close
   // answers 0.
   EXPECT_EQ(AsyncSocket_Close(other), 0);
   close(peer);
}


/* Blocking receives and sends, with and without data. */
TEST_F(AsyncSocketTest, BlockingOperations)
{
   Seen seen;
   int peer = -1;
   char buf[8] = {};
   int got = -1;
   AsyncSocket *asock = AdoptPair(&peer, &seen);

   int64 start = NowUS();
   EXPECT_EQ(AsyncSocket_RecvBlocking(asock, buf, sizeof buf, &got, 0), ASOCK_ERR_TIMEOUT);
   EXPECT_EQ(got, 0);
   EXPECT_EQ(AsyncSocket_RecvBlocking(asock, buf, sizeof buf, &got, 30), ASOCK_ERR_TIMEOUT);
   // One millisecond less than the 30 asked for leaves room for rounding between clocks.
   EXPECT_GE(NowUS() - start, 29000);

   ASSERT_EQ(write(peer, "1234", 4), 4);
   // The partial form is content with the 4 bytes that are there; the full form would wait for all
   // 8.
   EXPECT_EQ(AsyncSocket_RecvPartialBlocking(asock, buf, sizeof buf, &got, 1000), 0);
   EXPECT_EQ(got, 4);
   // The delay lets the blocking receive below begin before the data exists, so that it really has
   // to wait. Its time-out of -1 sets no limit.
   std::thread writer([&] {
      usleep(20000);
      EXPECT_EQ(write(peer, "abcdefgh", 8), 8);
   });
   EXPECT_EQ(AsyncSocket_RecvBlocking(asock, buf, sizeof buf, &got, -1), 0);
   writer.join();
   // The buffer is full and has no terminating zero, so the string is built with its length.
   EXPECT_EQ(std::string(buf, got), "abcdefgh");

   char out[] = "blocking";
   int sent = 0;
   EXPECT_EQ(AsyncSocket_SendBlocking(asock, out, sizeof out, &sent, 1000), 0);
   EXPECT_EQ(sent, (int)sizeof out);
   char back[sizeof out];
   EXPECT_EQ(read(peer, back, sizeof back), (ssize_t)sizeof back);

   /* One synchronous step serves the pending request. */
   ASSERT_EQ(AsyncSocket_Recv(asock, buf, 4, Seen::Recv, &seen), 0);
   ASSERT_EQ(write(peer, "step", 4), 4);
   EXPECT_EQ(AsyncSocket_DoOneMsg(asock, TRUE, 1000), 0);
   EXPECT_EQ(seen.received, std::vector<std::string>{"step"});
   ASSERT_EQ(write(peer, "more", 4), 4);
   // The receive request stays armed after "step", so draining can deliver "more" through the same
   // callback.
   EXPECT_EQ(AsyncSocket_TCPDrainRecv(asock, 50), 0);
   EXPECT_EQ(seen.received.back(), "more");
   /* The request is registered again with the poll loop afterwards. */
   ASSERT_EQ(write(peer, "loop", 4), 4);
   ASSERT_TRUE(RunUntil([&] { return seen.received.back() == "loop"; }));

   /* Waiting for the one readable socket among several. */
   int peer2 = -1;
   AsyncSocket *second = AdoptPair(&peer2, &seen);
   AsyncSocket *both[2] = {asock, second};
   int idx = -1;
   ASSERT_EQ(write(peer2, "z", 1), 1);
   // The request on the first socket is still standing and is withdrawn before both sockets are
   // waited on.
   EXPECT_EQ(AsyncSocket_CancelRecv(asock, NULL, NULL, NULL), 0);
   EXPECT_EQ(AsyncSocket_WaitForAnyReadable(both, 2, 1000, &idx), 0);
   // The index counts within the array that was passed, so 1 is the second socket, the only one
   // with data.
   EXPECT_EQ(idx, 1);

   AsyncSocket_Close(second);
   AsyncSocket_Close(asock);
   close(peer);
   close(peer2);
}


/*
 * Flush against a peer that never reads: 2 after the time-out, the queue
 * kept; Close then completes the send with the bytes written of it.
 */
TEST_F(AsyncSocketTest, FlushAgainstPeerThatNeverReads)
{
   PeerProcess python;
   int port = 0;
   Seen seen;
   int err = 0;

   ASSERT_TRUE(StartNonReader(python, &port));
   AsyncSocket *asock =
      AsyncSocket_Connect("127.0.0.1", port, Seen::Connected, &seen, 0, NULL, &err);
   ASSERT_NE(asock, nullptr) << err;
   AsyncSocket_SetErrorCallback(asock, Seen::Error, &seen);
   ASSERT_TRUE(RunUntil([&] { return seen.connects == 1; }));

   // 16 MiB is more than the socket buffers take, so the send cannot finish against a peer that
   // stopped reading.
   std::vector<char> data(16 << 20, 'f');
   ASSERT_EQ(AsyncSocket_Send(asock, data.data(), (int)data.size(), Seen::Sent, &seen), 0);
   int64 start = NowUS();
   EXPECT_EQ(AsyncSocket_Flush(asock, 200), ASOCK_ERR_TIMEOUT);
   // The lower bound is a little under the 200 ms requested, to allow for timer rounding.
   EXPECT_GE(NowUS() - start, 195000);
   EXPECT_TRUE(seen.sent.empty());
   EXPECT_TRUE(AsyncSocket_IsSendBlocked(asock));
   /* Still queued: a second flush with time-out 0 gives up at once. */
   EXPECT_EQ(AsyncSocket_Flush(asock, 0), ASOCK_ERR_TIMEOUT);

   // Close runs the send callback before it returns, so the data only has to live until here.
   EXPECT_EQ(AsyncSocket_Close(asock), 0);
   ASSERT_EQ(seen.sent.size(), 1u);
   // Between 0 and the full length: the kernel buffers took some bytes, and the rest was never
   // written.
   EXPECT_GT(seen.sent[0], 0);
   EXPECT_LT(seen.sent[0], (int)data.size());
   EXPECT_TRUE(seen.errors.empty());
}


/* Close with a close-flush time-out writes the queued bytes first. */
TEST_F(AsyncSocketTest, CloseFlushesQueuedBytes)
{
   Seen seen;
   int peer = -1;
   std::vector<char> data(4 << 20);
   size_t total = 0;

   // A period of 253 does not line up with power-of-two blocks: byte 256 is 3, not 0, so a shifted
   // block is noticed.
   for (size_t i = 0; i < data.size(); i++) {
      data[i] = (char)(i % 253);
   }
   AsyncSocket *asock = AdoptPair(&peer, &seen);
   // The reader needs its own thread because Close blocks while it flushes; with nobody reading, 4
   // MiB would not fit the socket buffers.
   std::thread reader([&] {
      // The spare byte leaves room for one more read after the last data byte, which then returns
      // 0 for end of file or exposes a byte too many.
      std::vector<char> in(data.size() + 1);
      ssize_t n;
      while ((n = read(peer, in.data() + total, in.size() - total)) > 0) {
         total += (size_t)n;
      }
      EXPECT_TRUE(total == data.size() && memcmp(in.data(), data.data(), total) == 0);
   });
   ASSERT_EQ(AsyncSocket_Send(asock, data.data(), (int)data.size(), Seen::Sent, &seen), 0);
   ASSERT_EQ(AsyncSocket_SetCloseFlushTimeout(asock, 5000, NULL), 0);
   // Closing after the flush is what gives the reader its end of file. The other order, joining
   // first, would wait for ever.
   EXPECT_EQ(AsyncSocket_Close(asock), 0);
   reader.join();
   // total is written by the reader thread, so it may be read here only after the join.
   EXPECT_EQ(total, data.size());
   EXPECT_EQ(seen.sent, std::vector<int>{(int)data.size()});
   close(peer);
}


/* Options: the accepted ones reach the socket, the others are refused. */
TEST_F(AsyncSocketTest, Options)
{
   LogCapture capture;
   Seen seen;
   int peer = -1;
   int one = 1;
   int value = 0;
   uint32 len = sizeof value;
   PeerProcess socat;
   int port = 0;
   int err = 0;

   ASSERT_TRUE(capture.AttachAlone());
   ASSERT_TRUE(StartTcpEcho(socat, AF_INET, &port));
   AsyncSocket *asock =
      AsyncSocket_Connect("127.0.0.1", port, Seen::Connected, &seen, 0, NULL, &err);
   ASSERT_NE(asock, nullptr);
   AsyncSocket_SetErrorCallback(asock, Seen::Error, &seen);
   ASSERT_TRUE(RunUntil([&] { return seen.connects == 1; }));

   // The refusal has to come from the library's own check, as the logged line shows.
   EXPECT_EQ(AsyncSocket_SetOption(asock, 1, 9, &one, sizeof one), ASOCK_ERR_INVAL);
   EXPECT_EQ(capture.Matching("AsyncTCPSocketSetOption: Option layer/level [1], "
                              "option/name [9]: could not set OS option for TCP socket; "
                              "option not supported.\n").size(), 1u);
   EXPECT_EQ(AsyncSocket_SetOption(asock, 17, 1, &one, sizeof one), ASOCK_ERR_INVAL);
   EXPECT_EQ(capture.Matching("Option layer [17] (option [1]) is not supported").size(), 1u);

   EXPECT_EQ(AsyncSocket_SetNoDelay(asock, TRUE), 0);
   // Reading the option back through the generic call shows that the setter reached the socket
   // itself.
   EXPECT_EQ(AsyncSocket_GetOption(asock, 6, 1, &value, &len), 0);
   EXPECT_EQ(value, 1);
   /* Level 1001 with another option than 0 is a TCP option. */
   value = 0;
   EXPECT_EQ(AsyncSocket_GetOption(asock, 1001, 1, &value, &len), 0);
   EXPECT_EQ(value, 1);
   EXPECT_EQ(AsyncSocket_SetKeepAliveTimes(asock, 30, 5, 3), 0);
   EXPECT_TRUE(AsyncSocket_SetKeepAlive(asock, 200));
   EXPECT_EQ(AsyncSocket_GetOption(asock, 6, 5, &value, &len), 0);
   EXPECT_EQ(value, 2);
   EXPECT_TRUE(AsyncSocket_EnsureMinBufferSizes(asock, 256 * 1024, 256 * 1024));
   EXPECT_EQ(AsyncSocket_GetOption(asock, 1, 8, &value, &len), 0);
   // Compared with "at least" because the call guarantees a minimum and the kernel may report a
   // larger size.
   EXPECT_GE(value, 256 * 1024);

   Bool low = FALSE;
   uint32 lowLen = 1;
   EXPECT_EQ(AsyncSocket_SetSendLowLatencyMode(asock, TRUE), 0);
   EXPECT_EQ(AsyncSocket_GetOption(asock, 1001, 0, &low, &lowLen), 0);
   EXPECT_TRUE(low);
   EXPECT_EQ(lowLen, 1u);
   /* In low-latency mode a send is written before the call returns. */
   char msg[] = "now";
   ASSERT_EQ(AsyncSocket_Send(asock, msg, sizeof msg, Seen::Sent, &seen), 0);
   // The loop has not turned since the send, so this entry proves that the callback ran inside the
   // call.
   EXPECT_EQ(seen.sent, std::vector<int>{(int)sizeof msg});
   AsyncSocket_Close(asock);
   UNUSED_PARAM(peer);
}


/*
 * Descriptor passing over a Unix pair: the passed descriptor works on the
 * other side; extra descriptors a peer crams into one message are closed.
 */
TEST_F(AsyncSocketTest, DescriptorPassing)
{
   Seen sender;
   Seen receiver;
   int sv[2];
   int pipeFds[2];
   char msg[] = "fd";
   // One byte longer than the message: 3 bytes of text with its zero, and the byte that carries
   // the descriptor.
   char buf[sizeof msg + 1] = {};

   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   ASSERT_EQ(pipe(pipeFds), 0);
   AsyncSocket *a = AsyncSocket_AdoptFd(sv[0], NULL, NULL);
   AsyncSocket *b = AsyncSocket_AdoptFd(sv[1], NULL, NULL);
   AsyncSocket_SetErrorCallback(a, Seen::Error, &sender);
   AsyncSocket_SetErrorCallback(b, Seen::Error, &receiver);

   /* The data, then one byte that carries the descriptor. */
   ASSERT_EQ(AsyncSocket_RecvPassedFd(b, buf, sizeof buf, Seen::Recv, &receiver), 0);
   ASSERT_EQ(AsyncSocket_SendWithFd(a, msg, sizeof msg, pipeFds[1], Seen::Sent, &sender), 0);
   ASSERT_TRUE(RunUntil([&] { return !receiver.received.empty(); }));
   // The sender is told 3, the length it handed in; the carrier byte is not counted.
   EXPECT_EQ(sender.sent, std::vector<int>{(int)sizeof msg});
   EXPECT_STREQ(buf, msg);
   int passed = AsyncSocket_TakeReceivedFd(b);
   ASSERT_GE(passed, 0);
   // The kernel gives the receiver a new descriptor number for the same pipe end.
   EXPECT_NE(passed, pipeFds[1]);
   // Taking the descriptor hands it to the caller, so a second request finds none.
   EXPECT_EQ(AsyncSocket_TakeReceivedFd(b), -1);
   // The original is closed first, so the byte written next can travel only through the passed
   // descriptor.
   close(pipeFds[1]);
   ASSERT_EQ(write(passed, "!", 1), 1);
   close(passed);
   char c = 0;
   EXPECT_EQ(read(pipeFds[0], &c, 1), 1);
   EXPECT_EQ(c, '!');

   /* A raw peer passes three descriptors at once: one is kept, none leaks. */
   int before = OpenFdCount();
   // The same descriptor three times is enough, since the kernel creates a new one in the receiver
   // for each entry.
   int fds[3] = {pipeFds[0], pipeFds[0], pipeFds[0]};
   // The union gives the byte buffer the alignment that a cmsghdr needs.
   union {
      struct cmsghdr h;
      char space[CMSG_SPACE(sizeof fds)];
   } control = {};
   char byte = 'x';
   struct iovec iov = {&byte, 1};
   struct msghdr m = {};
   m.msg_iov = &iov;
   m.msg_iovlen = 1;
   m.msg_control = control.space;
   m.msg_controllen = sizeof control.space;
   struct cmsghdr *cm = CMSG_FIRSTHDR(&m);
   cm->cmsg_level = SOL_SOCKET;
   cm->cmsg_type = SCM_RIGHTS;
   // The header's length leaves out the trailing padding, which CMSG_SPACE counted when the buffer
   // was sized.
   cm->cmsg_len = CMSG_LEN(sizeof fds);
   memcpy(CMSG_DATA(cm), fds, sizeof fds);
   receiver.received.clear();
   char one[1];
   ASSERT_EQ(AsyncSocket_RecvPassedFd(b, one, 1, Seen::Recv, &receiver), 0);
   // Sent on the raw descriptor, past the library, because SendWithFd takes just one descriptor
   // per call.
   ASSERT_EQ(sendmsg(AsyncSocket_GetDescriptor(a), &m, 0), 1);
   ASSERT_TRUE(RunUntil([&] { return !receiver.received.empty(); }));
   int kept = AsyncSocket_TakeReceivedFd(b);
   EXPECT_GE(kept, 0);
   // Three descriptors arrived and one was taken, so a count higher than this would mean that an
   // extra one stayed open.
   EXPECT_EQ(OpenFdCount(), before + 1);
   close(kept);

   AsyncSocket_Close(a);
   AsyncSocket_Close(b);
   close(pipeFds[0]);
}


/* vsock, where the kernel offers it: a loopback listener and a connect. */
TEST_F(AsyncSocketTest, VsockLoopback)
{
   int probe = socket(AF_VSOCK, SOCK_STREAM, 0);
   if (probe < 0) {
      GTEST_SKIP() << "no vsock here: " << strerror(errno);
   }
   close(probe);

   Seen server;
   Seen client;
   int err = 0;
   // Derived from the process id so that parallel runs rarely collide: process 45678 uses 20000 +
   // 5678 = 25678.
   uint32 port = 20000 + (uint32)(getpid() % 20000);
   AsyncSocket *listener = AsyncSocket_ListenVsock(VMADDR_CID_ANY, port, Seen::Connected,
                                                   &server, NULL, &err);
   if (listener == NULL) {
      GTEST_SKIP() << "vsock listen: " << AsyncSocket_ErrorText(err);
   }
   EXPECT_EQ(AsyncSocket_GetLocalPort(listener), (int)port);
   uint32 cid = 0;
   uint32 rport = 0;
   EXPECT_EQ(AsyncSocket_GetLocalVsockAddress(listener, &cid, &rport), 0);
   EXPECT_EQ(rport, port);
   EXPECT_EQ(cid, (uint32)VMADDR_CID_ANY);
   AsyncSocket *c = AsyncSocket_ConnectVsock(VMADDR_CID_LOCAL, port, Seen::Connected,
                                             &client, NULL, &err);
   if (c == NULL) {
      AsyncSocket_Close(listener);
      GTEST_SKIP() << "vsock loopback connect: " << AsyncSocket_ErrorText(err);
   }
   AsyncSocket_SetErrorCallback(c, Seen::Error, &client);
   // A shorter limit than usual, because a kernel may offer vsock without a working loopback, and
   // then the test only skips.
   bool up = RunUntil([&] {
      return (server.connects == 1 && client.connects == 1) || !client.errors.empty();
   }, 1000000);
   if (!up || !client.errors.empty()) {
      // The accept may have happened although the client never came up, so whatever was accepted
      // is closed before the skip.
      for (AsyncSocket *a : server.accepted) {
         AsyncSocket_Close(a);
      }
      AsyncSocket_Close(c);
      AsyncSocket_Close(listener);
      GTEST_SKIP() << "vsock loopback does not connect here";
   }
   EXPECT_EQ(AsyncSocket_GetRemoteVsockAddress(c, &cid, &rport), 0);
   EXPECT_EQ(rport, port);
   // An address part that is not wanted may be passed as NULL.
   EXPECT_EQ(AsyncSocket_GetLocalVsockAddress(listener, NULL, &rport), 0);
   EXPECT_EQ(rport, port);
   AsyncSocket_Close(server.accepted[0]);
   AsyncSocket_Close(c);
   AsyncSocket_Close(listener);
}


/* Waiting for connections and connects without the poll loop. */
TEST_F(AsyncSocketTest, WaitForConnection)
{
   TempDir dir("asock-wait");
   std::string path = dir.Path("l.sock");
   Seen server;
   Seen client;
   int err = 0;

   AsyncSocket *listener = AsyncSocket_ListenUnix(path.c_str(), Seen::Connected, &server,
                                                  NULL, &err);
   ASSERT_NE(listener, nullptr) << err;
   // Nobody has connected yet, so a time-out of 0 checks once and gives up.
   EXPECT_EQ(AsyncSocket_WaitForConnection(listener, 0), ASOCK_ERR_TIMEOUT);
   AsyncSocket *c = AsyncSocket_ConnectUnix(path.c_str(), Seen::Connected, &client, NULL,
                                            &err);
   ASSERT_NE(c, nullptr);
   // The wait accepts the connection and runs the callback before it returns; the poll loop has
   // not turned in this test so far.
   EXPECT_EQ(AsyncSocket_WaitForConnection(listener, 1000), 0);
   EXPECT_EQ(server.connects, 1);
   EXPECT_EQ(AsyncSocket_WaitForConnection(c, 1000), 0);
   EXPECT_EQ(client.connects, 1);
   // On a connected socket the wait succeeds at once, even with time-out 0.
   EXPECT_EQ(AsyncSocket_WaitForConnection(c, 0), 0);
   /* The listener's accept registration is back in the poll loop. */
   AsyncSocket *c2 = AsyncSocket_ConnectUnix(path.c_str(), Seen::Connected, &client, NULL,
                                             &err);
   ASSERT_TRUE(RunUntil([&] { return server.connects == 2 && client.connects == 2; }));
   for (AsyncSocket *a : server.accepted) {
      AsyncSocket_Close(a);
   }
   AsyncSocket_Close(c);
   AsyncSocket_Close(c2);
   AsyncSocket_Close(listener);
}


/*
 * Connect, accept and error callbacks that close the socket they were
 * given: nothing else runs on it and nothing breaks.
 */
TEST_F(AsyncSocketTest, CallbacksThatCloseTheirSocket)
{
   TempDir dir("asock-close");
   std::string path = dir.Path("c.sock");
   Seen server;
   Seen client;
   int err = 0;

   /* The accept callback closes the new socket and the listener itself. */
   AsyncSocket *listener = NULL;
   std::vector<int> closes;
   // Both callbacks share one data object. It holds the listener's address indirectly because it
   // is built before the listener exists, and the variable is filled in by the time a connection
   // is accepted.
   struct Closer {
      AsyncSocket **listener;
      std::vector<int> *closes;
      static void Accepted(AsyncSocket *asock, void *data)
      {
         Closer *c = (Closer *)data;
         c->closes->push_back(AsyncSocket_Close(asock));
         c->closes->push_back(AsyncSocket_Close(*c->listener));
      }
      static void Connected(AsyncSocket *asock, void *data)
      {
         ((Closer *)data)->closes->push_back(AsyncSocket_Close(asock));
      }
   } closer = {&listener, &closes};
   listener = AsyncSocket_ListenUnix(path.c_str(), Closer::Accepted, &closer, NULL, &err);
   ASSERT_NE(listener, nullptr) << err;
   AsyncSocket *c = AsyncSocket_ConnectUnix(path.c_str(), Closer::Connected, &closer,
                                            NULL, &err);
   ASSERT_NE(c, nullptr) << err;
   // Three closes are expected: the accepted socket, the listener from within its own accept
   // callback, and the client.
   ASSERT_TRUE(RunUntil([&] { return closes.size() == 3; }));
   EXPECT_EQ(closes, (std::vector<int>{0, 0, 0}));
   /* The closed listener accepts nothing more. */
   EXPECT_EQ(AsyncSocket_ConnectUnix(path.c_str(), Seen::Connected, &client, NULL, &err),
             nullptr);
   EXPECT_EQ(err, ASOCK_ERR_CONNECT);

   /* An error callback that closes: the refused connect of a TCP port. */
   int port = FreeLoopbackPort(AF_INET);
   struct ErrorCloser {
      std::vector<int> errors;
      int lastErrno = 0;
      static void Error(int error, AsyncSocket *asock, void *data)
      {
         ((ErrorCloser *)data)->errors.push_back(error);
         ((ErrorCloser *)data)->lastErrno = AsyncSocket_GetLastErrno(asock);
         // The error number is read before this close, while the socket may still be used.
         AsyncSocket_Close(asock);
      }
   } errorCloser;
   AsyncSocket *refused =
      AsyncSocket_Connect("127.0.0.1", port, Seen::Connected, &client, 0, NULL, &err);
   // A refused loopback connect can be reported by the call itself or later through the loop, and
   // both are accepted. Nothing listens on the port, since it was only probed.
   if (refused == NULL) {
      EXPECT_EQ(err, ASOCK_ERR_CONNECT);
   } else {
      AsyncSocket_SetErrorCallback(refused, ErrorCloser::Error, &errorCloser);
      ASSERT_TRUE(RunUntil([&] { return !errorCloser.errors.empty(); }));
      EXPECT_EQ(errorCloser.errors, std::vector<int>{ASOCK_ERR_CONNECT});
      EXPECT_EQ(errorCloser.lastErrno, ECONNREFUSED);
   }
   EXPECT_EQ(client.connects, 0);
}


/* Creators refuse what they cannot use. */
TEST_F(AsyncSocketTest, CreatorsRefuseBadArguments)
{
   LogCapture capture;
   Seen seen;
   int err = 0;

   ASSERT_TRUE(capture.AttachAlone());
   EXPECT_EQ(AsyncSocket_Connect(NULL, 80, Seen::Connected, &seen, 0, NULL, &err), nullptr);
   EXPECT_EQ(err, ASOCK_ERR_INVAL);
   EXPECT_EQ(AsyncSocket_Connect("127.0.0.1", 80, NULL, &seen, 0, NULL, &err), nullptr);
   EXPECT_EQ(err, ASOCK_ERR_INVAL);
   EXPECT_EQ(capture.Matching("SOCKET invalid arguments to connect!\n").size(), 2u);
   // 70000 is above 65535, the highest TCP port, and the log line names the rejected number.
   EXPECT_EQ(AsyncSocket_Connect("127.0.0.1", 70000, Seen::Connected, &seen, 0, NULL, &err),
             nullptr);
   EXPECT_EQ(err, ASOCK_ERR_ADDRUNRESV);
   EXPECT_GE(capture.Matching("SOCKET port number requested (70000) is out of range.\n")
                .size(), 1u);
   EXPECT_EQ(AsyncSocket_ListenOnAddress("256.1.1.1", 0, Seen::Connected, &seen, NULL, &err),
             nullptr);
   EXPECT_EQ(err, ASOCK_ERR_ADDRUNRESV);
   EXPECT_EQ(capture.Matching("SOCKET Could not resolve listener socket address.\n").size(),
             1u);
   EXPECT_EQ(AsyncSocket_ListenOnAddress("127.0.0.1", 0, NULL, &seen, NULL, &err), nullptr);
   EXPECT_EQ(err, ASOCK_ERR_INVAL);
   EXPECT_EQ(AsyncSocket_AdoptFd(-1, NULL, &err), nullptr);
   EXPECT_EQ(err, ASOCK_ERR_INVAL);
   /* A descriptor that is closed cannot be made non-blocking. */
   int fds[2];
   ASSERT_EQ(pipe(fds), 0);
   // Only the number is needed. Nothing may open a descriptor before the adopt below, or that
   // number could be valid again.
   close(fds[0]);
   close(fds[1]);
   EXPECT_EQ(AsyncSocket_AdoptFd(fds[0], NULL, &err), nullptr);
   EXPECT_EQ(err, ASOCK_ERR_GENERIC);
   EXPECT_EQ(capture.Matching("SOCKET failed to make fd " + std::to_string(fds[0]) +
                              " non-blocking!").size(), 1u);
   /* A port in use. */
   int port = 0;
   // The kernel picks a free port for the first listener, and the second asks for that same one,
   // so the conflict does not depend on a fixed number.
   AsyncSocket *first = AsyncSocket_ListenOnAddress("127.0.0.1", 0, Seen::Connected, &seen,
                                                    NULL, &err);
   ASSERT_NE(first, nullptr);
   port = AsyncSocket_GetLocalPort(first);
   EXPECT_EQ(AsyncSocket_ListenOnAddress("127.0.0.1", port, Seen::Connected, &seen, NULL,
                                         &err), nullptr);
   EXPECT_EQ(err, ASOCK_ERR_BINDADDRINUSE);
   /* A Unix-domain peer has no address or port to show. */
   int peer = -1;
   AsyncSocket *local = AdoptPair(&peer, &seen);
   char *text = NULL;
   uint32 p = 0;
   EXPECT_EQ(AsyncSocket_GetPeerAddressText(local, &text), ASOCK_ERR_GENERIC);
   EXPECT_EQ(AsyncSocket_GetPeerPort(local, &p), ASOCK_ERR_GENERIC);
   EXPECT_EQ(AsyncSocket_GetINETIPStr(local, AF_INET, &text), ASOCK_ERR_INVAL);
   // The refused calls left the out parameter as it was, so there is no string to release.
   EXPECT_EQ(text, nullptr);
   AsyncSocket_Close(local);
   close(peer);
   AsyncSocket_Close(first);
}


/*
 * A poll object over the poll loop whose registrations fire once, and
 * which keeps every registration it holds, to show that none is left
 * behind.
 */
struct OneShotPollObject {
   AsyncSocketPollObject ops;   /* first: the sockets see only this */
   struct Reg {
      OneShotPollObject *owner;
      bool timer;
      int kind;
      int fd;
      PollerFunction f;
      void *clientData;
   };
   // Owns the registrations. They are held by pointer because the poll loop keeps each address as
   // client data, and a growing vector would move the elements themselves.
   std::vector<Reg *> regs;
   int fired = 0;

   OneShotPollObject() : ops{AddFd, RemoveFd, AddTimer, RemoveTimer} {}

   // Add and Remove both take the flags from here, so that the loop recognises on removal what it
   // was given. No repetition is asked for, which is why Fire can delete the record.
   static uint32 Flags(const Reg *r)
   {
      return r->timer ? 0 : r->kind == ASOCK_POLL_READ ? POLL_FLAG_READ : POLL_FLAG_WRITE;
   }
   static void Fire(void *data)
   {
      Reg *r = (Reg *)data;
      OneShotPollObject *o = r->owner;
      PollerFunction f = r->f;
      void *clientData = r->clientData;

      // Everything needed is copied out and the record dropped before f runs, because f may
      // register the same descriptor again or remove registrations. A record stays in regs from
      // Add until Fire or Remove, so the search finds it.
      o->regs.erase(std::find(o->regs.begin(), o->regs.end(), r));
      o->fired++;
      delete r;
      f(clientData);
   }
   static int Add(AsyncSocketPollObject *obj, bool timer, int kind, int fd, PollerFunction f,
                  void *clientData)
   {
      // The cast back is valid because ops is the first member, so both pointers hold the same
      // address.
      OneShotPollObject *o = (OneShotPollObject *)obj;
      Reg *r = new Reg{o, timer, kind, fd, f, clientData};
      /* No lock for the loop: the socket's callbacks take theirs. */
      int rc = Poll_AddCallback(POLL_CS_MAIN, Flags(r), Fire, r,
                                timer ? POLL_REALTIME : POLL_DEVICE, timer ? 0 : fd, NULL);
      // A refused registration is not recorded, so regs lists only what the loop really holds.
      if (rc != POLL_OK) {
         delete r;
         return rc;
      }
      o->regs.push_back(r);
      return 0;
   }
   static Bool Remove(AsyncSocketPollObject *obj, bool timer, int kind, int fd,
                      PollerFunction f, void *clientData)
   {
      OneShotPollObject *o = (OneShotPollObject *)obj;
      // Searches by function and client data, and for descriptors also by kind and number. FALSE
      // means that no such registration exists, for example because it has already fired.
      for (auto it = o->regs.begin(); it != o->regs.end(); ++it) {
         Reg *r = *it;
         if (r->timer == timer && r->f == f && r->clientData == clientData &&
             (timer || (r->kind == kind && r->fd == fd))) {
            // The loop knows the registration by Fire and r, not by the socket's own function, so
            // the removal has to repeat what Add passed.
            EXPECT_TRUE(Poll_RemoveCallback(POLL_CS_MAIN, Flags(r), Fire, r,
                                            timer ? POLL_REALTIME : POLL_DEVICE));
            o->regs.erase(it);
            delete r;
            return TRUE;
         }
      }
      return FALSE;
   }
   static int AddFd(AsyncSocketPollObject *obj, int kind, int fd, PollerFunction f,
                    void *clientData, MXUserRecLock *)
   {
      return Add(obj, false, kind, fd, f, clientData);
   }
   static Bool RemoveFd(AsyncSocketPollObject *obj, int kind, int fd, PollerFunction f,
                        void *clientData)
   {
      return Remove(obj, false, kind, fd, f, clientData);
   }
   // The requested delay is ignored: a timer is registered with delay 0 and becomes due at the
   // next chance.
   static int AddTimer(AsyncSocketPollObject *obj, int64, PollerFunction f, void *clientData,
                       MXUserRecLock *)
   {
      // Timers have no kind or descriptor; 0 and -1 fill the fields, and Remove does not compare
      // them.
      return Add(obj, true, 0, -1, f, clientData);
   }
   static Bool RemoveTimer(AsyncSocketPollObject *obj, PollerFunction f, void *clientData)
   {
      return Remove(obj, true, 0, -1, f, clientData);
   }
};

TEST_F(AsyncSocketTest, PollObjectCarriesTheRegistrations)
{
   // Declared before the sockets and used until the last of them is closed, since they call into
   // it to add and remove registrations.
   OneShotPollObject object;
   MXUserRecLock *lock = MXUser_CreateRecLock("asockPollObjectLock", 2000);
   AsyncSocketPollParams pp = {0, lock, POLL_CS_MAIN, &object.ops};
   TempDir dir("asock-pollobj");
   std::string path = dir.Path("p.sock");
   PeerProcess socat;
   int port = 0;
   Seen server;
   Seen client;
   int err = 0;

   /* A connect and an echo of many reads: each read registers the next. */
   ASSERT_TRUE(StartTcpEcho(socat, AF_INET, &port));
   AsyncSocket *asock =
      AsyncSocket_Connect("127.0.0.1", port, Seen::Connected, &client, 0, &pp, &err);
   ASSERT_NE(asock, nullptr) << err;
   AsyncSocket_SetErrorCallback(asock, Seen::Error, &client);
   ASSERT_TRUE(RunUntil([&] { return client.connects == 1; }));
   std::string out(300 * 1024, 'o');
   std::string in(out.size(), '\0');
   ASSERT_EQ(AsyncSocket_Send(asock, out.data(), (int)out.size(), Seen::Sent, &client), 0);
   ASSERT_EQ(AsyncSocket_Recv(asock, in.data(), (int)in.size(), Seen::Recv, &client), 0);
   ASSERT_TRUE(RunUntil([&] { return !client.received.empty(); }));
   EXPECT_TRUE(client.received[0] == out);
   EXPECT_TRUE(client.errors.empty());
   /* A send queued behind a full buffer is completed by Close. */
   ASSERT_EQ(AsyncSocket_Send(asock, out.data(), (int)out.size(), Seen::Sent, &client), 0);
   // Close has to run the send callback and also take back the write registration; the empty list
   // at the end checks the latter.
   EXPECT_EQ(AsyncSocket_Close(asock), 0);
   EXPECT_EQ(client.sent.size(), 2u);

   /* A listener goes on accepting after each one-shot registration. */
   AsyncSocket *listener = AsyncSocket_ListenUnix(path.c_str(), Seen::Connected, &server,
                                                  &pp, &err);
   ASSERT_NE(listener, nullptr) << err;
   AsyncSocket *c1 = AsyncSocket_ConnectUnix(path.c_str(), Seen::Connected, &client, &pp,
                                             &err);
   AsyncSocket *c2 = AsyncSocket_ConnectUnix(path.c_str(), Seen::Connected, &client, &pp,
                                             &err);
   // The client count includes the earlier TCP connect, hence 3 for two new connections.
   ASSERT_TRUE(RunUntil([&] { return server.connects == 2 && client.connects == 3; }));
   char buf[4];
   AsyncSocket_SetErrorCallback(server.accepted[0], Seen::Error, &server);
   ASSERT_EQ(AsyncSocket_Recv(server.accepted[0], buf, sizeof buf, Seen::Recv, &server), 0);
   // Cancelling has to remove the read registration that the request made; a leftover would show
   // in the final check.
   EXPECT_EQ(AsyncSocket_CancelRecv(server.accepted[0], NULL, NULL, NULL), 0);
   for (AsyncSocket *a : server.accepted) {
      AsyncSocket_Close(a);
   }
   AsyncSocket_Close(c1);
   AsyncSocket_Close(c2);
   AsyncSocket_Close(listener);

   // Proves that the sockets went through this object at all; otherwise the empty list below would
   // say nothing.
   EXPECT_GT(object.fired, 0);
   // Every socket is closed by now, so a remaining entry would be a callback the loop could still
   // run for a socket that is gone.
   EXPECT_TRUE(object.regs.empty()) << object.regs.size() << " registrations left";
   MXUser_DestroyRecLock(lock);
}
