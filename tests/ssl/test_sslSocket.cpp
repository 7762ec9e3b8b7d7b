/*
 * test_sslSocket.cpp --
 *
 *    TLS on SSLSocket and on the descriptor AsyncSocket: blocking and
 *    asynchronous client and server handshakes against openssl s_server
 *    and s_client and stunnel, reads after failures and after the peer's
 *    close notification, and the handshake limit.
 */

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "asyncsocket.h"
#include "hostinfo.h"
#include "logCapture.h"
#include "pollLoop.h"
#include "preference.h"
#include "ssl.h"
#include "sslInt.h"
#include "sslLibInt.h"
#include "sslPki.h"
#include "sslVerify.h"
#include "str.h"
#include "testFiles.h"

namespace {

int64
NowMs()
{
   return Hostinfo_MonotonicTimeNS() / 1000000;
}


// The result points to slot, and slot points into rootPem's buffer. Both must outlive every use of
// the parameters, and rootPem must not be changed meanwhile; the fixture keeps all three as
// members.
SSLVerifyParam
TrustingParam(TestPki &pki, std::string *rootPem, char **slot)
{
   SSLVerifyParam param = {};

   *rootPem = pki.Pem("root");
   *slot = rootPem->data();
   Str_Strcpy(param.hostName, "localhost", sizeof param.hostName);
   param.trustedCerts = slot;
   param.numTrustedCerts = 1;
   return param;
}


/* Reads until want bytes arrived, the stream ended or 5 s passed. */
std::string
ReadSome(SSLSocket *sock, size_t want)
{
   std::string got;
   int64 end = NowMs() + 5000;

   // On a timeout or an error the caller gets what came so far, so a short result shows up in its
   // comparison. One read may also return more than want.
   while (got.size() < want && NowMs() < end) {
      char buf[4096];
      ssize_t n = SSL_ReadBytes(sock, buf, sizeof buf);

      if (n > 0) {
         got.append(buf, n);
      } else if (n == 0 || errno != EAGAIN) {
         break;
      } else {
         // No data yet: wait for the descriptor, but at most 100 ms at a time, so that the 5 s
         // limit is looked at again.
         struct pollfd p = {SSL_SocketFd(sock), POLLIN, 0};
         poll(&p, 1, 100);
      }
   }
   return got;
}


/* A listening socket on a free loopback port. */
int
ListenLoopback(int *port)
{
   struct sockaddr_in addr = {};
   socklen_t len = sizeof addr;
   int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

   addr.sin_family = AF_INET;
   addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   // The port in addr is still 0, so the kernel picks one. Once listen succeeds, clients can
   // connect before anyone calls accept, which the tests rely on when they start a client first.
   if (fd < 0 || bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0 ||
       listen(fd, 4) != 0 || getsockname(fd, (struct sockaddr *)&addr, &len) != 0) {
      if (fd >= 0) {
         close(fd);
      }
      return -1;
   }
   *port = ntohs(addr.sin_port);
   return fd;
}


/* A server context with one of the test certificates. */
SSL_CTX *
ServerContext(TestPki &pki, const std::string &name)
{
   SSL_CTX *ctx = SSL_CTX_new(TLS_method());

   // The chain file holds the server's own certificate first and its issuers after it; the client
   // has only the root and needs the rest from here. The caller frees the context.
   SSL_CTX_use_certificate_chain_file(ctx, pki.Path(name + ".chain.pem").c_str());
   SSL_CTX_use_PrivateKey_file(ctx, pki.Path(name + ".key").c_str(), SSL_FILETYPE_PEM);
   return ctx;
}


/* openssl s_client towards 127.0.0.1:port, checking the server's chain. */
bool
StartSClient(TestPki &pki, TestPeer &client, int port)
{
   // With -quiet, s_client passes its input on as data instead of taking some letters at the start
   // of a line as commands. With -verify_return_error a chain that does not lead to root.pem ends
   // the handshake.
   return client.Start({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                        "-quiet", "-CAfile", pki.Path("root.pem"), "-verify_return_error"},
                       pki.Path("s_client.log"));
}


// Common ground of the blocking and asynchronous tests. The PKI is shared by the whole process,
// while the parameters are built anew for each test, so a test may change them or read results
// from them without affecting the next one.
class SslSocketTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      SSL_InitDefault();
      // A fatal failure here keeps the test body from running, and the message tells which step of
      // building the PKI failed.
      ASSERT_TRUE(pki.Ok()) << pki.Problem();
      param = TrustingParam(pki, &rootPem, &rootSlot);
   }

   TestPki &pki = TestPki::Get();
   std::string rootPem;
   char *rootSlot = nullptr;
   SSLVerifyParam param = {};
};


TEST_F(SslSocketTest, BlockingConnectThenData)
{
   TestPeer server;
   int port;

   // With -rev the server sends each line back reversed with the newline still last, so a correct
   // answer cannot be a mere copy of what was sent.
   ASSERT_TRUE(pki.StartServer(server, "server", &port, {"-rev"}));
   SSLSocket *sock = SSL_WrapFd(ConnectLoopback(port), TRUE);
   ASSERT_TRUE(SSL_ConnectAndVerifyWithContext(sock, &param, "localhost", nullptr));
   EXPECT_EQ(param.verifyResult, SSL_VERIFY_ACCEPTED_CHAIN);

   char thumb[SSL_THUMBPRINT_SIZE];
   ASSERT_TRUE(SSL_GetPeerThumbprint(sock, thumb, sizeof thumb, SSL_THUMBPRINT_SHA1));
   // The thumbprint read from the session must equal the one that verification left in the
   // parameters.
   EXPECT_STREQ(thumb, param.actualThumbprint);

   ASSERT_EQ(SSL_WriteBytes(sock, "hello\n", 6), 6);
   EXPECT_EQ(ReadSome(sock, 6), "olleh\n");

   /* The peer's close notification reads as the end of the stream. */
   ASSERT_EQ(SSL_WriteBytes(sock, "CLOSE\n", 6), 6);
   // Asking for 100 bytes makes the loop run to the end of the stream; an empty result means
   // nothing came before it.
   EXPECT_EQ(ReadSome(sock, 100), "");
   char byte;
   EXPECT_EQ(SSL_ReadBytes(sock, &byte, 1), 0);
   EXPECT_EQ(sock->lastError, SSL_ERROR_ZERO_RETURN);   /* not a bare end of file */
   SSL_CloseSocket(sock);
}


/*
 * Writing a session whose peer went away gives an error, not a signal that
 * ends the process; a thread that blocks SIGPIPE itself keeps the signal.
 */
TEST_F(SslSocketTest, WriteToAGonePeerRaisesNoSignal)
{
   TestPeer server;
   int port;
   std::string data(16384, 'w');

   ASSERT_TRUE(pki.StartServer(server, "server", &port));
   SSLSocket *sock = SSL_WrapFd(ConnectLoopback(port), TRUE);
   ASSERT_TRUE(SSL_ConnectAndVerifyWithContext(sock, &param, "localhost", nullptr));
   // One full-sized write while the peer is alive shows that the session works, so the later
   // failure comes from the peer's end.
   ASSERT_EQ(SSL_WriteBytes(sock, data.data(), data.size()), (ssize_t)data.size());
   // Returns after the server process is reaped, so its end of the connection is closed by then.
   server.Stop();

   struct sigaction old;
   struct sigaction dfl = {};
   // With the default action a stray SIGPIPE would end the test program. An ignoring handler
   // inherited from elsewhere would hide the mistake.
   dfl.sa_handler = SIG_DFL;
   ASSERT_EQ(sigaction(SIGPIPE, &dfl, &old), 0);
   ssize_t n = 0;
   int64_t deadline = NowMs() + 20000;
   // The first writes after the peer's end can still succeed, because the kernel accepts data
   // until it learns that the connection is gone. Hence the loop until a write fails, with 20 s as
   // its bound.
   while ((n = SSL_WriteBytes(sock, data.data(), data.size())) > 0 && NowMs() < deadline) {
   }
   EXPECT_EQ(n, -1);
   EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET || errno == EIO) << errno;
   sigset_t pending;
   sigpending(&pending);
   // The signal must not be left pending either, or it would strike as soon as a thread unblocks
   // it.
   EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);

   sigset_t pipeSet;
   sigset_t oldMask;
   sigemptyset(&pipeSet);
   sigaddset(&pipeSet, SIGPIPE);
   pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
   // Sent to this thread while blocked, so it stays pending. The failing write that follows must
   // leave it there, since it belongs to the caller.
   pthread_kill(pthread_self(), SIGPIPE);
   EXPECT_EQ(SSL_WriteBytes(sock, data.data(), data.size()), -1);
   sigpending(&pending);
   EXPECT_EQ(sigismember(&pending, SIGPIPE), 1) << "the caller's own SIGPIPE was taken";
   struct timespec zero = {0, 0};
   // Takes the test's own signal out of the queue before the old mask returns. Otherwise it would
   // be delivered under the default action and end the process. The zero timeout means it does not
   // wait.
   sigtimedwait(&pipeSet, NULL, &zero);
   pthread_sigmask(SIG_SETMASK, &oldMask, NULL);
   sigaction(SIGPIPE, &old, NULL);
   SSL_CloseSocket(sock);
}


// SSL_Connect completes without judging the certificate, so the check of name and chain is a
// separate, later call. The rows show that names compare without regard to case, that a
// self-signed certificate passes only when allowed, and that allowing it does not excuse a wrong
// or NULL host.
TEST_F(SslSocketTest, PeerCommonNameAfterAnUncheckedHandshake)
{
   static const struct {
      const char *server;
      const char *host;
      bool allowSelfSigned;
      bool ok;
      const char *line;
   } cases[] = {
      {"self", "localhost", true, true, "SSL: Self signed certificate in chain\n"},
      {"self", "LOCALHOST", true, true, ""},
      {"self", "localhost", false, false, "SSL: Peer certificate does not verify (18)\n"},
      {"self", "other.example", true, false,
       "SSL: Peer common name does not match host (localhost != other.example)!\n"},
      {"self", nullptr, true, false,
       "SSL: Peer common name does not match host (localhost != <NULL>)!\n"},
   };

   for (const auto &c : cases) {
      // Declared inside the loop, so each row gets its own server and an empty log, and the server
      // is stopped before the next row starts.
      TestPeer server;
      LogCapture capture;
      int port;

      ASSERT_TRUE(capture.AttachAlone());
      ASSERT_TRUE(pki.StartServer(server, c.server, &port));
      SSLSocket *sock = SSL_WrapFd(ConnectLoopback(port), TRUE);
      ASSERT_TRUE(SSL_Connect(sock));
      EXPECT_EQ(capture.Matching("SSL_Connect: SECURITY WARNING: Should use "
                                 "SSL_ConnectAndVerify instead\n").size(), 1u);
      EXPECT_EQ(SSL_VerifyPeerCommonName(sock, c.host, c.allowSelfSigned), c.ok)
         << (c.host ? c.host : "NULL");
      // An empty line in a row means that its log is not checked, not that nothing may be logged.
      if (c.line[0] != '\0') {
         EXPECT_EQ(capture.Matching(c.line).size(), 1u) << capture.All();
      }
      SSL_CloseSocket(sock);
   }
}


TEST_F(SslSocketTest, FailedHandshakeFailsLaterIO)
{
   TestPeer server;
   LogCapture capture;
   int port;

   ASSERT_TRUE(capture.AttachAlone());
   ASSERT_TRUE(pki.StartServer(server, "self", &port));
   SSLSocket *sock = SSL_WrapFd(ConnectLoopback(port), TRUE);
   // The parameters trust only the test root, which did not sign this server's certificate, so
   // verification fails the handshake although the TCP connection is good.
   EXPECT_FALSE(SSL_ConnectAndVerify(sock, &param));
   EXPECT_EQ(capture.Matching("SSL: connect failed (1)\n").size(), 1u) << capture.All();

   char buf[16];
   // Cleared first so that the EPERM below is known to come from this call and not from an earlier
   // one.
   errno = 0;
   EXPECT_EQ(SSL_ReadBytes(sock, buf, sizeof buf), -1);
   EXPECT_EQ(errno, EPERM);
   errno = 0;
   EXPECT_EQ(SSL_WriteBytes(sock, "x", 1), -1);
   EXPECT_EQ(errno, EPERM);
   SSL_CloseSocket(sock);
}


TEST_F(SslSocketTest, BlockingConnectGivesUpOnASilentPeer)
{
   LogCapture capture;
   int port;
   int listener = ListenLoopback(&port);   /* accepts into its backlog, never answers */

   ASSERT_TRUE(capture.AttachAlone());
   ASSERT_GE(listener, 0);
   SSLSetHandshakeTimeoutMs(300);
   // The kernel completes the TCP connection from the listener's backlog, so this succeeds and
   // only the TLS handshake is left waiting.
   SSLSocket *sock = SSL_WrapFd(ConnectLoopback(port), TRUE);
   int64 start = NowMs();
   EXPECT_FALSE(SSL_ConnectAndVerify(sock, &param));
   int64 elapsed = NowMs() - start;
   // The limit is set for the whole process. It is put back before the checks, so the tests that
   // follow run with the long one whatever this one finds.
   SSLSetHandshakeTimeoutMs(119 * 1000);

   // The lower bound shows that the call really waited out its limit and did not fail early for
   // some other reason.
   EXPECT_GE(elapsed, 300);
   EXPECT_LT(elapsed, 30000);   /* far below the default bound, even on a loaded machine */
   EXPECT_EQ(capture.Matching("SSL: connect failed (2)\n").size(), 1u) << capture.All();
   SSL_CloseSocket(sock);
   close(listener);
}


TEST_F(SslSocketTest, BlockingAcceptFromSClient)
{
   TestPeer client;
   int port;
   int listener = ListenLoopback(&port);
   SSL_CTX *ctx = ServerContext(pki, "server");

   ASSERT_GE(listener, 0);
   ASSERT_TRUE(StartSClient(pki, client, port));
   // Blocks until s_client has started and connected. The client is a separate process, so it
   // carries on its half of the handshake while this thread blocks in its own.
   int fd = accept(listener, nullptr, nullptr);
   ASSERT_GE(fd, 0);
   SSLSocket *sock = SSL_WrapFd(fd, TRUE);
   ASSERT_TRUE(SSL_AcceptWithContext(sock, ctx));
   ASSERT_TRUE(SSL_CompleteAccept(sock));

   ASSERT_TRUE(client.Input("ping\n"));
   EXPECT_EQ(ReadSome(sock, 5), "ping\n");
   SSL_CloseSocket(sock);
   // Releases the test's own reference, after the socket that used the context is closed.
   SSL_CTX_free(ctx);
   close(listener);
}


/* The asynchronous socket. */

struct Outcome {
   // Kept apart from ok so that a completion reporting failure can be told from one that has not
   // been called.
   bool done = false;
   bool ok = false;
};

// Records the result for RunUntil to find. The Outcome passed as clientData must live until this
// is called or the socket is closed.
void
SslDone(Bool ok, AsyncSocket *asock, void *clientData)
{
   UNUSED_PARAM(asock);
   Outcome *o = (Outcome *)clientData;
   o->done = true;
   o->ok = ok;
}

// Errors need no handling here: the tests notice them through the handshake's outcome or missing
// text, and close the socket themselves.
void
IgnoreError(int error, AsyncSocket *asock, void *clientData)
{
   UNUSED_PARAM(error);
   UNUSED_PARAM(asock);
   UNUSED_PARAM(clientData);
}

// The asynchronous receive writes into buf, so the object must stay in place until the receive is
// cancelled or the socket closed.
struct Received {
   std::string text;
   char buf[64];
};

// Adds to the text instead of replacing it, so data arriving in several pieces adds up to the
// length the waiting test looks for.
void
RecvDone(void *buf, int len, AsyncSocket *asock, void *clientData)
{
   UNUSED_PARAM(asock);
   Received *r = (Received *)clientData;
   r->text.append((char *)buf, len);
}


// Adds a poll loop to the fixture. Callbacks run on the test's own thread while RunUntil turns the
// loop, so the outcomes need no locking. Tests close their sockets before TearDown shuts the loop
// down.
class AsyncSslTest : public SslSocketTest {
protected:
   void SetUp() override
   {
      SslSocketTest::SetUp();
      PollDefault_Install();
   }
   void TearDown() override { Poll_Shutdown(); }

   /* The bound is for a loaded machine: the handshakes wait for the event. */
   static bool RunUntil(const std::function<bool()> &done, int64 limitMs = 60000)
   {
      int64 end = NowMs() + limitMs;

      // The condition is tested before the clock, so something already finished needs no turn of
      // the loop, and a result that arrives with the last turn still counts.
      while (!done()) {
         if (NowMs() > end) {
            return false;
         }
         Poll_RunLoopTimed(FALSE, NULL, 0, 10000);
      }
      return true;
   }

   /* A connected plain socket to 127.0.0.1:port, taken over by AsyncSocket. */
   static AsyncSocket *Adopt(int port)
   {
      int error = 0;
      AsyncSocket *asock = AsyncSocket_AdoptFd(ConnectLoopback(port), NULL, &error);

      if (asock != NULL) {
         AsyncSocket_SetErrorCallback(asock, IgnoreError, NULL);
      }
      return asock;
   }

   /* Sends text and waits until its echo (reversed by s_server -rev or not) came. */
   static std::string Echo(AsyncSocket *asock, const std::string &text)
   {
      Received r;

      // The receive is set up before the text is sent, so the answer finds a buffer waiting for
      // it.
      if (AsyncSocket_RecvPartial(asock, r.buf, sizeof r.buf, RecvDone, &r) != 0 ||
          AsyncSocket_Send(asock, (void *)text.data(), (int)text.size(), NULL, NULL) != 0) {
         return "<io error>";
      }
      // The result is not looked at: after a timeout the text is too short and the caller's
      // comparison fails.
      RunUntil([&r, &text] { return r.text.size() >= text.size(); });
      // r lives on this stack frame. Without the cancel, data arriving later would be written into
      // memory that is no longer its own.
      AsyncSocket_CancelRecv(asock, NULL, NULL, NULL);
      return r.text;
   }
};


TEST_F(AsyncSslTest, StartSslConnectAgainstSServer)
{
   TestPeer server;
   int port;
   Outcome outcome;

   ASSERT_TRUE(pki.StartServer(server, "server", &port, {"-rev"}));
   AsyncSocket *asock = Adopt(port);
   ASSERT_NE(asock, nullptr);

   // A return of 0 means only that the handshake was started. Its result comes through SslDone, so
   // param and outcome must stay alive until then.
   ASSERT_EQ(AsyncSocket_StartSslConnect(asock, &param, "localhost", NULL, SslDone,
                                         &outcome), 0);
   ASSERT_TRUE(RunUntil([&outcome] { return outcome.done; }));
   EXPECT_TRUE(outcome.ok);
   EXPECT_EQ(param.verifyResult, SSL_VERIFY_ACCEPTED_CHAIN);
   EXPECT_EQ(Echo(asock, "abc\n"), "cba\n");

   /* The session is set up once: another handshake on it is refused. */
   Outcome again;
   EXPECT_EQ(AsyncSocket_StartSslConnect(asock, &param, "localhost", NULL, SslDone,
                                         &again), 1);
   // Checked without turning the loop: on a session already set up, the refusal calls the
   // completion from within the call itself.
   EXPECT_TRUE(again.done);
   EXPECT_FALSE(again.ok);
   // The refused attempt must leave the working session as it was: "still\n" comes back as
   // "llits\n".
   EXPECT_EQ(Echo(asock, "still\n"), "llits\n");
   AsyncSocket_Close(asock);
}


TEST_F(AsyncSslTest, SecondHandshakeWhileOneIsPending)
{
   LogCapture capture;
   int port;
   int listener = ListenLoopback(&port);   /* takes the connection, never answers */
   Outcome first;
   Outcome second;

   ASSERT_TRUE(capture.AttachAlone());
   ASSERT_GE(listener, 0);
   AsyncSocket *asock = Adopt(port);
   ASSERT_NE(asock, nullptr);
   ASSERT_EQ(AsyncSocket_StartSslConnect(asock, &param, "localhost", NULL, SslDone, &first),
             0);
   // While a handshake is pending, both kinds of request are turned away with 1 and one log line
   // each, which makes the two lines counted below. Unlike a refusal after a finished handshake,
   // the second completion is not called.
   EXPECT_EQ(AsyncSocket_StartSslAccept(asock, NULL, SslDone, &second), 1);
   EXPECT_EQ(AsyncSocket_StartSslConnect(asock, &param, "localhost", NULL, SslDone,
                                         &second), 1);
   EXPECT_EQ(capture.Matching("An SSL operation was already initiated.\n").size(), 2u);
   Poll_RunLoopTimed(FALSE, NULL, 0, 10000);
   EXPECT_FALSE(first.done);
   EXPECT_FALSE(second.done);

   /* Closing drops the pending step; its completion is not called. */
   AsyncSocket_Close(asock);
   // Another turn of the loop after closing gives a completion that was wrongly left queued the
   // chance to show itself.
   Poll_RunLoopTimed(FALSE, NULL, 0, 10000);
   EXPECT_FALSE(first.done);
   close(listener);
}


TEST_F(AsyncSslTest, StartSslConnectRefusedByVerification)
{
   TestPeer server;
   int port;
   Outcome outcome;

   ASSERT_TRUE(pki.StartServer(server, "revoked", &port));
   AsyncSocket *asock = Adopt(port);
   ASSERT_NE(asock, nullptr);
   // Changes this test's own copy of the parameters, so the name to be checked differs from the
   // "localhost" of the other tests, on top of the server using the certificate named revoked.
   Str_Strcpy(param.hostName, "wrong.example", sizeof param.hostName);
   // Starting still succeeds, since the certificate is not known yet. The refusal arrives later
   // through the completion with ok false, and verifyResult says that verification was the cause.
   ASSERT_EQ(AsyncSocket_StartSslConnect(asock, &param, NULL, NULL, SslDone, &outcome), 0);
   ASSERT_TRUE(RunUntil([&outcome] { return outcome.done; }));
   EXPECT_FALSE(outcome.ok);
   EXPECT_EQ(param.verifyResult, SSL_VERIFY_REFUSED);
   AsyncSocket_Close(asock);
}


TEST_F(AsyncSslTest, StartSslAcceptFromSClient)
{
   TestPeer client;
   int port;
   int listener = ListenLoopback(&port);
   SSL_CTX *ctx = ServerContext(pki, "server");
   Outcome outcome;

   ASSERT_GE(listener, 0);
   ASSERT_TRUE(StartSClient(pki, client, port));
   // A blocking accept is fine here because no asynchronous work is pending yet. The loop has to
   // turn only once the handshake has begun.
   int fd = accept(listener, nullptr, nullptr);
   ASSERT_GE(fd, 0);
   int error = 0;
   AsyncSocket *asock = AsyncSocket_AdoptFd(fd, NULL, &error);
   ASSERT_NE(asock, nullptr);
   AsyncSocket_SetErrorCallback(asock, IgnoreError, NULL);

   ASSERT_EQ(AsyncSocket_StartSslAccept(asock, ctx, SslDone, &outcome), 0);
   ASSERT_TRUE(RunUntil([&outcome] { return outcome.done; }));
   EXPECT_TRUE(outcome.ok);

   Received r;
   // Set up before the client is told to send. The receive stays active until the close below,
   // which therefore comes while r is still in scope.
   ASSERT_EQ(AsyncSocket_RecvPartial(asock, r.buf, sizeof r.buf, RecvDone, &r), 0);
   ASSERT_TRUE(client.Input("ping\n"));
   EXPECT_TRUE(RunUntil([&r] { return r.text.size() >= 5; }));
   EXPECT_EQ(r.text, "ping\n");
   AsyncSocket_Close(asock);
   SSL_CTX_free(ctx);
   close(listener);
}


/* stunnel in front of a socat echo server, and towards our own listener. */
TEST_F(AsyncSslTest, StunnelBothWays)
{
   // The peers are local objects, so a fatal assertion anywhere below still stops the programs
   // started up to then.
   TestPeer echo;
   TestPeer serverTunnel;
   int echoPort = FreeLoopbackPort();
   int tunnelPort = FreeLoopbackPort();

   // With fork, socat serves each connection in a child of its own. Otherwise the probe made by
   // WaitConnectable would use up the only connection it takes.
   ASSERT_TRUE(echo.Start({"socat", "TCP-LISTEN:" + std::to_string(echoPort) +
                                       ",bind=127.0.0.1,reuseaddr,fork", "EXEC:cat"},
                          pki.Path("socat.log")));
   ASSERT_TRUE(WaitConnectable(echoPort));
   // Running in the foreground keeps stunnel the very process that TestPeer started, so Stop
   // reaches it. The empty pid entry turns off its process id file.
   ASSERT_TRUE(WriteFile(pki.Path("stunnel-server.conf"),
                         "foreground = yes\npid =\n[echo]\naccept = 127.0.0.1:" +
                            std::to_string(tunnelPort) + "\nconnect = 127.0.0.1:" +
                            std::to_string(echoPort) + "\ncert = " +
                            pki.Path("server.chain.pem") + "\nkey = " +
                            pki.Path("server.key") + "\n"));
   ASSERT_TRUE(serverTunnel.Start({"stunnel", pki.Path("stunnel-server.conf")},
                                  pki.Path("stunnel-server.log")));
   ASSERT_TRUE(WaitConnectable(tunnelPort)) << ReadFile(pki.Path("stunnel-server.log"));

   Outcome connected;
   AsyncSocket *asock = Adopt(tunnelPort);
   ASSERT_NE(asock, nullptr);
   ASSERT_EQ(AsyncSocket_StartSslConnect(asock, &param, "localhost", NULL, SslDone,
                                         &connected), 0);
   ASSERT_TRUE(RunUntil([&connected] { return connected.done; }));
   ASSERT_TRUE(connected.ok);
   // The text passes through our TLS session, stunnel and cat, which returns it unreversed.
   EXPECT_EQ(Echo(asock, "through stunnel\n"), "through stunnel\n");
   AsyncSocket_Close(asock);

   /* stunnel as the client of our TLS listener. */
   TestPeer clientTunnel;
   int ourPort;
   // Listening begins before stunnel starts, so its onward connection cannot be refused for coming
   // too early.
   int listener = ListenLoopback(&ourPort);
   int plainPort = FreeLoopbackPort();
   SSL_CTX *ctx = ServerContext(pki, "server");
   ASSERT_TRUE(WriteFile(pki.Path("stunnel-client.conf"),
                         "foreground = yes\npid =\n[out]\nclient = yes\naccept = 127.0.0.1:" +
                            std::to_string(plainPort) + "\nconnect = 127.0.0.1:" +
                            std::to_string(ourPort) + "\nCAfile = " +
                            pki.Path("root.pem") + "\nverifyChain = yes\n"
                            "checkHost = localhost\n"));
   ASSERT_TRUE(clientTunnel.Start({"stunnel", pki.Path("stunnel-client.conf")},
                                  pki.Path("stunnel-client.log")));
   int plain = -1;
   // WaitConnectable would not do here. Each of its probes could make stunnel open a connection to
   // our listener, and the accept below would take that one first. The loop instead keeps the
   // first connection that succeeds and uses it for the data.
   for (int64 end = NowMs() + 5000; plain < 0 && NowMs() < end;) {
      plain = ConnectLoopback(plainPort);
      if (plain < 0) {
         usleep(10000);
      }
   }
   ASSERT_GE(plain, 0) << ReadFile(pki.Path("stunnel-client.log"));
   // Written before the TLS session exists. The 9 bytes wait on the way until stunnel has finished
   // its handshake with the server side below.
   ASSERT_EQ(write(plain, "in clear\n", 9), 9);

   int fd = accept(listener, nullptr, nullptr);
   ASSERT_GE(fd, 0);
   int error = 0;
   AsyncSocket *server = AsyncSocket_AdoptFd(fd, NULL, &error);
   ASSERT_NE(server, nullptr);
   AsyncSocket_SetErrorCallback(server, IgnoreError, NULL);
   Outcome accepted;
   ASSERT_EQ(AsyncSocket_StartSslAccept(server, ctx, SslDone, &accepted), 0);
   // Turning the loop drives our half of the handshake, while stunnel checks the chain and the
   // host name in its own process. On failure its log is the best account of the reason.
   ASSERT_TRUE(RunUntil([&accepted] { return accepted.done; }));
   ASSERT_TRUE(accepted.ok) << ReadFile(pki.Path("stunnel-client.log"));

   Received r;
   ASSERT_EQ(AsyncSocket_RecvPartial(server, r.buf, sizeof r.buf, RecvDone, &r), 0);
   EXPECT_TRUE(RunUntil([&r] { return r.text.size() >= 9; }));
   EXPECT_EQ(r.text, "in clear\n");
   // Closed while r is still in scope, because the receive into its buffer has not been cancelled.
   AsyncSocket_Close(server);
   close(plain);
   close(listener);
   SSL_CTX_free(ctx);
}

} // namespace
