/*
 * The WebSocket server over TCP, a Unix-domain path and TLS (the test
 * PKI): requests from curl answered with the certificate page, 403 and
 * 404, a header without an end answered with 413, upgrades from
 * python3-websocket echoed back, refused and held upgrades, the upgrade
 * hook's headers, and connections that never finish their handshake.
 */

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <functional>
#include <string>
#include <vector>

#include "asyncWebSocketInt.h"
#include "asyncsocket.h"
#include "clientRun.h"
#include "hostinfo.h"
#include "logCapture.h"
#include "pollLoop.h"
#include "posixTestUtil.h"
#include "ssl.h"
#include "sslPki.h"

namespace {

enum class Transport { Tcp, Unix, Tls };

/*
 * The python3-websocket client: argv is mode, URL, Unix path or "", CA
 * file or "". It prints one line per fact the test checks.
 */
const char kClientScript[] = R"PY(
import socket, sys, websocket
mode, url, unix_path, ca = sys.argv[1:5]
opts = {"timeout": 0.5 if mode == "held" else 10}
if unix_path:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(opts["timeout"])
    s.connect(unix_path)
    opts["socket"] = s
if ca:
    opts["sslopt"] = {"ca_certs": ca}
try:
    if mode == "echo":
        ws = websocket.create_connection(
            url, header=["Sec-WebSocket-Protocol: chat, binary"], cookie="sid=abc", **opts)
        h = ws.getheaders()
        print("protocol:", h.get("sec-websocket-protocol"))
        print("set-cookie:", h.get("set-cookie"))
        print("x-extra:", h.get("x-extra"))
        data = bytes((i * 7 + (i >> 9)) & 0xFF for i in range(200000))
        for at in range(0, len(data), 70000):
            ws.send_binary(data[at:at + 70000])
        got = b""
        while len(got) < len(data):
            got += ws.recv()
        print("echo:", "same" if got == data else "differs")
        ws.close()
        print("closed")
    elif mode == "version7":
        websocket.create_connection(url, header={"Sec-WebSocket-Version": "7",
                                                 "Sec-WebSocket-Protocol": "binary"}, **opts)
        print("upgraded")
    elif mode == "held":
        websocket.create_connection(url, subprotocols=["binary"], **opts)
        print("upgraded")
    elif mode == "unmasked":
        ws = websocket.create_connection(url, subprotocols=["binary"], **opts)
        f = websocket.ABNF.create_frame(b"plain", websocket.ABNF.OPCODE_BINARY)
        f.mask = 0
        ws.send_frame(f)
        print("sent")
        ws.recv()
        print("answered")
except websocket.WebSocketTimeoutException:
    print("timed out")
except Exception as e:
    print("failed:", type(e).__name__)
)PY";


int64
NowUS()
{
   return Hostinfo_MonotonicTimeNS() / 1000;
}


bool
RunUntil(const std::function<bool()> &done, int64 limitUS = 20000000)
{
   int64 end = NowUS() + limitUS;

   while (!done()) {
      if (NowUS() > end) {
         return false;
      }
      Poll_RunLoopTimed(FALSE, NULL, 0, 5000);
   }
   return true;
}


/* What the listener's owner saw. */
struct Server {
   AsyncSocket *listener = nullptr;
   std::vector<AsyncSocket *> connected;
   std::vector<int> errors;       /* of connections not handed over */
   std::string path;
   std::string cookie;
   std::string protocol;
   std::vector<int> closeCodes;
   char buf[65536];

   /* Upgrade hook: what it does with the next connection. */
   enum class Hook { None, Hold, Headers, Refuse } hook = Hook::None;
   AsyncSocket *held = nullptr;
   std::vector<int> cookieAnswers;
   int lateCookieAnswer = -1;

   static void Connected(AsyncSocket *asock, void *data)
   {
      Server *s = (Server *)data;
      s->connected.push_back(asock);
      auto text = [](const char *t) { return std::string(t != NULL ? t : "(none)"); };
      s->path = text(AsyncSocket_GetWebSocketRequestPath(asock));
      s->cookie = text(AsyncSocket_GetWebSocketSessionCookie(asock));
      s->protocol = text(AsyncSocket_GetWebSocketSubprotocol(asock));
      /* No response is being composed any more. */
      s->lateCookieAnswer = AsyncSocket_AddWebSocketSetCookie(asock, NULL, "/", "late");
      AsyncSocket_SetErrorCallback(asock, ConnectionError, s);
      EXPECT_EQ(AsyncSocket_RecvPartial(asock, s->buf, sizeof s->buf, Echo, s), 0);
   }
   /* Echoes every arrival; a send copies the bytes into its frame. */
   static void Echo(void *buf, int len, AsyncSocket *asock, void *)
   {
      EXPECT_EQ(AsyncSocket_Send(asock, buf, len, NULL, NULL), 0);
   }
   static void ConnectionError(int error, AsyncSocket *asock, void *data)
   {
      Server *s = (Server *)data;
      s->closeCodes.push_back(error == ASOCK_ERR_REMOTE_DISCONNECT
                                 ? AsyncSocket_GetWebSocketCloseCode(asock) : -error);
      AsyncSocket_Close(asock);
   }
   /* The listener's error callback: connections that end before the upgrade. */
   static void ListenerError(int error, AsyncSocket *asock, void *data)
   {
      Server *s = (Server *)data;
      EXPECT_NE(asock, s->listener);
      s->errors.push_back(error);
      AsyncSocket_Close(asock);
   }
   static int Upgrade(AsyncSocket *asock, void *data, const char *request,
                      char **extraHeaders)
   {
      Server *s = (Server *)data;
      EXPECT_EQ(strncmp(request, "GET ", 4), 0);
      switch (s->hook) {
      case Hook::None:
         break;
      case Hook::Hold:
         s->held = asock;
         EXPECT_EQ(AsyncSocket_HoldWebSocketUpgradeResponse(asock, TRUE), 0);
         break;
      case Hook::Headers:
         s->cookieAnswers.push_back(AsyncSocket_AddWebSocketSetCookie(asock, NULL, "/",
                                                                      "s1"));
         /* A value that would end the header line is refused. */
         s->cookieAnswers.push_back(AsyncSocket_AddWebSocketSetCookie(
            asock, NULL, "/", "s2\r\nX-Injected: 1"));
         s->cookieAnswers.push_back(AsyncSocket_AddWebSocketSetCookie(asock, NULL, NULL,
                                                                      "s3"));
         *extraHeaders = strdup("X-Extra: 1\r\n");
         break;
      case Hook::Refuse:
         return ASOCK_ERR_WEBSOCK_TOO_MANY_CONNECTION;
      }
      return ASOCK_ERR_SUCCESS;
   }
};


SSL_CTX *
ServerContext(TestPki &pki)
{
   SSL_CTX *ctx = SSL_CTX_new(TLS_method());

   SSL_CTX_use_certificate_chain_file(ctx, pki.Path("server.chain.pem").c_str());
   SSL_CTX_use_PrivateKey_file(ctx, pki.Path("server.key").c_str(), SSL_FILETYPE_PEM);
   return ctx;
}


class WebSocketServerTest : public testing::TestWithParam<Transport> {
protected:
   void SetUp() override
   {
      PollDefault_Install();
      SSL_InitDefault();
      WebSocketSetHandshakeTimeoutMS(30000);
      int error = -1;
      const char *protocols[] = {"binary", NULL};

      switch (GetParam()) {
      case Transport::Tcp:
      case Transport::Tls:
         if (GetParam() == Transport::Tls) {
            ASSERT_TRUE(TestPki::Get().Ok()) << TestPki::Get().Problem();
            ctx = ServerContext(TestPki::Get());
         }
         server.listener = AsyncSocket_ListenWebSocket(
            "127.0.0.1", 0, GetParam() == Transport::Tls, protocols, Server::Connected,
            &server, NULL, ctx, &error);
         ASSERT_NE(server.listener, nullptr);
         port = AsyncSocket_GetLocalPort(server.listener);
         ASSERT_GT(port, 0);
         break;
      case Transport::Unix:
         udsPath = dir.Path("ws.sock");
         server.listener = AsyncSocket_ListenWebSocketUDS(udsPath.c_str(), FALSE, NULL,
                                                          Server::Connected, &server,
                                                          NULL, &error);
         ASSERT_NE(server.listener, nullptr);
         break;
      }
      EXPECT_EQ(error, 0);
      EXPECT_EQ(AsyncSocket_GetSocketState(server.listener), ASOCK_STATE_LISTENING);
      AsyncSocket_SetErrorCallback(server.listener, Server::ListenerError, &server);
      WebSocketOf(server.listener)->upgradeFn = Server::Upgrade;
   }
   void TearDown() override
   {
      if (server.listener != nullptr) {
         EXPECT_EQ(AsyncSocket_Close(server.listener), 0);
      }
      Poll_Shutdown();
      if (ctx != nullptr) {
         SSL_CTX_free(ctx);
      }
   }

   std::string Base(const char *wsScheme)
   {
      switch (GetParam()) {
      case Transport::Tcp:
         return std::string(wsScheme) + "://127.0.0.1:" + std::to_string(port);
      case Transport::Tls:
         return std::string(wsScheme) + "s://127.0.0.1:" + std::to_string(port);
      case Transport::Unix:
         break;
      }
      return std::string(wsScheme) + "://localhost";
   }

   /* curl with the response head included; the output of the run. */
   std::string Curl(const std::string &target, std::vector<std::string> extra = {})
   {
      std::vector<std::string> argv = {"curl", "-sS", "-i", "--max-time", "10"};
      if (GetParam() == Transport::Unix) {
         argv.insert(argv.end(), {"--unix-socket", udsPath});
      } else if (GetParam() == Transport::Tls) {
         argv.insert(argv.end(), {"--cacert", TestPki::Get().Path("root.pem")});
      }
      argv.insert(argv.end(), extra.begin(), extra.end());
      argv.push_back(Base("http") + target);
      return Run(argv);
   }

   std::string Python(const std::string &mode, const std::string &target)
   {
      return Run({"/usr/bin/python3", "-c", kClientScript, mode, Base("ws") + target,
                  GetParam() == Transport::Unix ? udsPath : "",
                  GetParam() == Transport::Tls ? TestPki::Get().Path("root.pem") : ""});
   }

   std::string Run(const std::vector<std::string> &argv)
   {
      ClientRun client;
      EXPECT_TRUE(client.Start(argv));
      EXPECT_TRUE(RunUntil([&] { return client.Finished(); })) << argv[0];
      return client.Output();
   }

   /* A plain stream connection to the server, or -1. */
   int ConnectRaw()
   {
      int fd;
      if (GetParam() == Transport::Unix) {
         struct sockaddr_un sun = {};
         sun.sun_family = AF_UNIX;
         strncpy(sun.sun_path, udsPath.c_str(), sizeof sun.sun_path - 1);
         fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         if (connect(fd, (struct sockaddr *)&sun, sizeof sun) != 0) {
            close(fd);
            return -1;
         }
      } else {
         struct sockaddr_in sin = {};
         sin.sin_family = AF_INET;
         sin.sin_port = htons(port);
         sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
         if (connect(fd, (struct sockaddr *)&sin, sizeof sin) != 0) {
            close(fd);
            return -1;
         }
      }
      return fd;
   }

   /* Serves the loop until the peer closes fd; what it sent meanwhile. */
   std::string ReadToEnd(int fd, bool *ended)
   {
      std::string got;
      *ended = RunUntil([&] {
         char buf[4096];
         struct pollfd p = {fd, POLLIN, 0};
         if (poll(&p, 1, 0) != 1) {
            return false;
         }
         ssize_t n = read(fd, buf, sizeof buf);
         if (n > 0) {
            got.append(buf, n);
         }
         return n <= 0;
      });
      return got;
   }

   Server server;
   TempDir dir;
   std::string udsPath;
   int port = 0;
   SSL_CTX *ctx = nullptr;
};


/* Requests that get a final answer, and the end each connection reports. */
TEST_P(WebSocketServerTest, HttpAnswers)
{
   const struct {
      const char *name;
      std::string target;
      std::vector<std::string> extra;
      const char *status;
   } cases[] = {
      {"CertPage", "/x/certAccept.html?numPages=3", {}, "HTTP/1.1 200 OK\r\n"},
      {"CertPageWithUpgrade", "/certAccept.html", {"-H", "Upgrade: websocket"},
       "HTTP/1.1 200 OK\r\n"},
      {"OtherName", "/certAccept.html.bak", {}, "HTTP/1.1 404 Not Found\r\n"},
      {"Post", "/", {"-X", "POST", "-d", "x=1"}, "HTTP/1.1 403 Forbidden\r\n"},
   };

   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      server.errors.clear();
      std::string out = Curl(c.target, c.extra);
      ASSERT_EQ(out.compare(0, strlen(c.status), c.status), 0) << out;
      EXPECT_NE(out.find("\r\nConnection: close\r\n"), std::string::npos) << out;
      ASSERT_TRUE(RunUntil([&] { return !server.errors.empty(); }));
      EXPECT_EQ(server.errors, std::vector<int>{ASOCK_ERR_GENERIC});
      if (strstr(c.status, "200") != NULL) {
         size_t body = out.find("\r\n\r\n") + 4;
         EXPECT_NE(out.find("Content-Type: text/html\r\n"), std::string::npos);
         EXPECT_NE(out.find("Content-Length: " + std::to_string(out.size() - body) +
                            "\r\n"), std::string::npos) << out;
         EXPECT_NE(out.find("<title>Certificate Helper</title>", body), std::string::npos);
         EXPECT_NE(out.find("numPages"), std::string::npos);
      }
   }
   EXPECT_TRUE(server.connected.empty());
   EXPECT_EQ(AsyncSocket_GetWebSocketNumConnections(server.listener), 4u);
}


/* 8192 bytes without a blank line; then a peer that never sends a byte. */
TEST_P(WebSocketServerTest, TooLongAndSilentRequests)
{
   bool ended = false;
   int fd = -1;

   if (GetParam() != Transport::Tls) {
      fd = ConnectRaw();
      ASSERT_GE(fd, 0);
      /* Exactly the buffer: nothing is left unread to reset the connection. */
      std::string request = "GET / HTTP/1.1\r\nX-Filler: ";
      request.resize(WEBSOCKET_HTTP_BUF_SIZE, 'a');
      ASSERT_EQ(write(fd, request.data(), request.size()), (ssize_t)request.size());
      std::string answer = ReadToEnd(fd, &ended);
      close(fd);
      EXPECT_TRUE(ended);
      EXPECT_EQ(answer, "HTTP/1.1 413 Request Entity Too Large\r\nConnection: close\r\n\r\n");
      EXPECT_EQ(server.errors, std::vector<int>{ASOCK_ERR_GENERIC});
      server.errors.clear();
   }

   /* A silent peer is closed once the handshake's time is up, unreported. */
   LogCapture capture;
   ASSERT_TRUE(capture.AttachAlone());
   WebSocketSetHandshakeTimeoutMS(200);
   fd = ConnectRaw();
   ASSERT_GE(fd, 0);
   int64 start = NowUS();
   EXPECT_EQ(ReadToEnd(fd, &ended), "");
   close(fd);
   EXPECT_TRUE(ended);
   EXPECT_GE(NowUS() - start, 150000);
   EXPECT_TRUE(server.errors.empty());
   EXPECT_NE(capture.All().find("WebSocket handshake timed out after 200 ms"),
             std::string::npos);
}


/* An upgrade from python3-websocket: negotiation, echo and close. */
TEST_P(WebSocketServerTest, UpgradeAndEcho)
{
   server.hook = Server::Hook::Headers;
   std::string out = Python("echo", "/echo?x=1");

   EXPECT_NE(out.find("protocol: binary\n"), std::string::npos) << out;
   EXPECT_NE(out.find("set-cookie: session=s1; Path=/; HttpOnly; Secure\n"),
             std::string::npos) << out;
   EXPECT_NE(out.find("x-extra: 1\n"), std::string::npos) << out;
   EXPECT_NE(out.find("echo: same\nclosed\n"), std::string::npos) << out;
   EXPECT_EQ(server.cookieAnswers, (std::vector<int>{0, 1, 1}));
   ASSERT_EQ(server.connected.size(), 1u);
   EXPECT_EQ(server.path, "/echo?x=1");
   EXPECT_EQ(server.cookie, "sid=abc");
   EXPECT_EQ(server.protocol, "binary");
   ASSERT_TRUE(RunUntil([&] { return !server.closeCodes.empty(); }));
   EXPECT_EQ(server.closeCodes, std::vector<int>{1000});
   EXPECT_TRUE(server.errors.empty());
   EXPECT_EQ(server.lateCookieAnswer, ASOCK_ERR_GENERIC);
}


/*
 * The RFC's sample key, with a masked frame in the same write as the
 * request: the 101 response to the byte, then the frame's echo.
 */
TEST_P(WebSocketServerTest, RequestAndFrameInOneWrite)
{
   if (GetParam() == Transport::Tls) {
      GTEST_SKIP() << "a raw client speaks no TLS";
   }
   int fd = ConnectRaw();
   ASSERT_GE(fd, 0);
   std::string frame = "\x82\x82" "abcd";
   frame += (char)('h' ^ 'a');
   frame += (char)('i' ^ 'b');
   std::string request = "GET /chat HTTP/1.1\r\nHost: server.example.com\r\n"
                         "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Protocol: binary\r\n"
                         "Sec-WebSocket-Version: 13\r\n\r\n" + frame;
   ASSERT_EQ(write(fd, request.data(), request.size()), (ssize_t)request.size());

   const std::string response = "HTTP/1.1 101 Switching Protocols\r\n"
                                "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Protocol: binary\r\n"
                                "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
   std::string got;
   ASSERT_TRUE(RunUntil([&] {
      char buf[4096];
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 0) == 1) {
         ssize_t n = read(fd, buf, sizeof buf);
         if (n <= 0) {
            return true;
         }
         got.append(buf, n);
      }
      return got.size() >= response.size() + 4;
   }));
   EXPECT_EQ(got, response + "\x82\x02hi");
   ASSERT_EQ(server.connected.size(), 1u);
   EXPECT_EQ(server.path, "/chat");
   EXPECT_EQ(WebSocketOf(server.connected[0])->hostPort, std::string("server.example.com"));
   close(fd);
   ASSERT_TRUE(RunUntil([&] { return !server.closeCodes.empty(); }));
}


/* Upgrades that are refused, held back, or whose frames are not masked. */
TEST_P(WebSocketServerTest, RefusedAndHeldUpgrades)
{
   EXPECT_NE(Python("version7", "/").find("failed:"), std::string::npos);
   ASSERT_TRUE(RunUntil([&] { return !server.errors.empty(); }));
   EXPECT_EQ(server.errors, std::vector<int>{ASOCK_ERR_INVAL});
   server.errors.clear();

   /* Without a key there is nothing to accept: refused, and no answer. */
   std::string out = Curl("/", {"-H", "Upgrade: websocket", "-H", "Connection: Upgrade",
                                "-H", "Sec-WebSocket-Version: 13", "-H",
                                "Sec-WebSocket-Protocol: binary"});
   EXPECT_EQ(out.find("HTTP/"), std::string::npos) << out;
   ASSERT_TRUE(RunUntil([&] { return !server.errors.empty(); }));
   EXPECT_EQ(server.errors, std::vector<int>{ASOCK_ERR_INVAL});
   server.errors.clear();

   server.hook = Server::Hook::Refuse;
   EXPECT_NE(Python("held", "/").find("failed:"), std::string::npos);
   EXPECT_EQ(server.errors, std::vector<int>{ASOCK_ERR_WEBSOCK_TOO_MANY_CONNECTION});
   server.errors.clear();

   server.hook = Server::Hook::Hold;
   EXPECT_EQ(Python("held", "/"), "timed out\n");
   ASSERT_NE(server.held, nullptr);
   EXPECT_EQ(AsyncSocket_GetSocketState(server.held), ASOCK_STATE_CONNECTING);
   EXPECT_TRUE(server.connected.empty());
   EXPECT_EQ(AsyncSocket_Close(server.held), 0);

   server.hook = Server::Hook::None;
   out = Python("unmasked", "/");
   EXPECT_NE(out.find("sent\nfailed:"), std::string::npos) << out;
   ASSERT_TRUE(RunUntil([&] { return !server.closeCodes.empty(); }));
   EXPECT_EQ(server.closeCodes, std::vector<int>{-ASOCK_ERR_INVAL});
   EXPECT_TRUE(server.errors.empty());
}


INSTANTIATE_TEST_SUITE_P(Transports, WebSocketServerTest,
                         testing::Values(Transport::Tcp, Transport::Unix, Transport::Tls),
                         [](const testing::TestParamInfo<Transport> &info) {
                            return std::string(info.param == Transport::Tcp    ? "Tcp"
                                               : info.param == Transport::Unix ? "Unix"
                                                                               : "Tls");
                         });


/* Listeners that cannot be made. */
TEST(WebSocketServerListen, Refusals)
{
   int error = -1;

   PollDefault_Install();
   EXPECT_EQ(AsyncSocket_ListenWebSocketUDS(std::string(120, 'p').c_str(), FALSE, NULL,
                                            Server::Connected, NULL, NULL, &error),
             nullptr);
   EXPECT_EQ(error, ASOCK_ERR_INVAL);
   error = -1;
   EXPECT_EQ(AsyncSocket_ListenWebSocket("127.0.0.1", 0, FALSE, NULL, NULL, NULL, NULL,
                                         NULL, &error),
             nullptr);
   EXPECT_EQ(error, ASOCK_ERR_INVAL);
   EXPECT_EQ(AsyncSocket_SendWebSocketHttpResponse(NULL, "HTTP/1.1 429 x\r\n"),
             ASOCK_ERR_INVAL);
   Poll_Shutdown();
}

} // namespace
