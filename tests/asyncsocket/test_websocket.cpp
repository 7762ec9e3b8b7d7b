/*
 * The WebSocket client: its frames and close handshake against a peer
 * the test plays itself on loopback (every byte on the wire is checked),
 * and whole connections against websockify in front of a socat echo, a
 * python3-websockets server that pings, and tinyproxy as HTTP proxy.
 */

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "asyncWebSocketInt.h"
#include "asyncsocket.h"
#include "base64.h"
#include "hostinfo.h"
#include "logCapture.h"
#include "peers.h"
#include "pollLoop.h"
#include "sha1.h"
#include "ssl.h"
#include "sslVerify.h"
#include "str.h"
#include "posixTestUtil.h"
#include "testFiles.h"

namespace {

// Searches everything captured so far as one text, so neither the order of log lines nor their
// number is checked. Needles that end in "\n" also pin where the logged line stops.
bool
Contains(LogCapture &capture, const std::string &needle)
{
   return capture.All().find(needle) != std::string::npos;
}


// Taken from the monotonic clock, so the deadlines built on it don't move when the wall clock is
// set. Nanoseconds are divided by 1000: 2,500,000 ns gives 2500.
int64
NowUS()
{
   return Hostinfo_MonotonicTimeNS() / 1000;
}


/* What the owner of a WebSocket saw. */
struct Owner {
   int connects = 0;
   std::vector<int> errors;
   std::string received;
   std::vector<std::string> events;    /* "connect", "recv:<n>", "error:<code>" */
   // The socket gets the raw address of this buffer and of the Owner itself, so an Owner has to
   // stay in scope until its socket is closed.
   char buf[65536];
   // FlowControl clears this before connecting, to let received data pile up in the client without
   // a receive request.
   bool registerOnConnect = true;
   // Runs inside the error callback, after the error has been recorded. It may close the socket,
   // as CloseHandshakes does to test closing from within a callback.
   std::function<void(AsyncSocket *, int)> onError;
   AsyncSocket *sock = nullptr;

   // One receive request is enough for the whole connection: Recv is then called for one piece
   // after another without registering again.
   static void Connected(AsyncSocket *asock, void *data)
   {
      Owner *o = (Owner *)data;
      o->connects++;
      o->events.push_back("connect");
      if (o->registerOnConnect) {
         EXPECT_EQ(AsyncSocket_RecvPartial(asock, o->buf, sizeof o->buf, Recv, o), 0);
      }
   }
   // How a stream is cut into calls is not fixed for a partial receive, so tests compare the
   // joined bytes in `received`. The explicit length keeps zero bytes, which a C string append
   // would stop at.
   static void Recv(void *buf, int len, AsyncSocket *, void *data)
   {
      Owner *o = (Owner *)data;
      o->received.append((const char *)buf, len);
      o->events.push_back("recv:" + std::to_string(len));
   }
   static void Error(int error, AsyncSocket *asock, void *data)
   {
      Owner *o = (Owner *)data;
      o->errors.push_back(error);
      o->events.push_back("error:" + std::to_string(error));
      if (o->onError) {
         o->onError(asock, error);
      }
   }

   // Returns NULL when the URL, proxy or cookie is refused at once, with the reason in *err.
   // Otherwise failures come later through Error while the poll loop runs, so a test that expects
   // one has to run the loop. The error code starts at -1, which tells a value the call left alone
   // from one it set.
   AsyncSocket *Connect(const std::string &url, const char *proxy = NULL,
                        const char *cookie = NULL, int *err = NULL,
                        SSLVerifyParam *verify = NULL)
   {
      int e = -1;
      sock = AsyncSocket_ConnectWebSocketURL(url.c_str(), verify, proxy, cookie, NULL,
                                             Connected, this, NULL, &e);
      if (err != NULL) {
         *err = e;
      }
      if (sock != NULL) {
         AsyncSocket_SetErrorCallback(sock, Error, this);
      }
      return sock;
   }
};


/* A peer the test plays on a thread: blocking reads and writes, bounded. */
class RawPeer {
public:
   // The socket listens before the constructor returns, so a test may connect as soon as it knows
   // `port`; the kernel holds the connection in the backlog until the thread accepts it.
   explicit RawPeer(int family = AF_INET)
   {
      mListen = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      struct sockaddr_storage ss = {};
      socklen_t len;
      if (family == AF_INET6) {
         auto *a = (struct sockaddr_in6 *)&ss;
         a->sin6_family = AF_INET6;
         a->sin6_addr = in6addr_loopback;
         len = sizeof *a;
      } else {
         auto *a = (struct sockaddr_in *)&ss;
         a->sin_family = AF_INET;
         a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         len = sizeof *a;
      }
      // The address was zeroed, so the port asked for is 0 and the kernel picks a free one.
      // getsockname below reads back which one it was.
      bind(mListen, (struct sockaddr *)&ss, len);
      listen(mListen, 4);
      getsockname(mListen, (struct sockaddr *)&ss, &len);
      port = family == AF_INET6 ? ntohs(((struct sockaddr_in6 *)&ss)->sin6_port)
                                : ntohs(((struct sockaddr_in *)&ss)->sin_port);
   }
   // The join comes first because the script still uses both descriptors. Test variables a script
   // writes to are declared before the peer, so this join also ends the thread before they are
   // destroyed.
   ~RawPeer()
   {
      if (mThread.joinable()) {
         mThread.join();
      }
      if (conn >= 0) {
         close(conn);
      }
      close(mListen);
   }

   // Accepts one client and runs the script for it on a thread of its own, while the test thread
   // drives the client through the poll loop. The script can therefore block in reads without
   // stalling the client.
   void Run(std::function<void(RawPeer &)> script)
   {
      mThread = std::thread([this, script] {
         /*
          * Another test's probe for its own peer may land here when the
          * ports meet: a connection that closes without a byte is skipped.
          */
         for (int tries = 0; tries < 8 && conn < 0; tries++) {
            struct pollfd p = {mListen, POLLIN, 0};
            if (poll(&p, 1, 10000) != 1) {
               break;
            }
            int fd = accept4(mListen, NULL, NULL, SOCK_CLOEXEC);
            struct pollfd q = {fd, POLLIN, 0};
            char c;
            // MSG_PEEK leaves the byte in the socket, so a request starting with "G" is still
            // complete for ReadHeader. Waiting for a first byte can't deadlock with a real client,
            // since the client speaks first in both HTTP and TLS.
            if (fd >= 0 && poll(&q, 1, 10000) == 1 && recv(fd, &c, 1, MSG_PEEK) == 1) {
               conn = fd;
            } else if (fd >= 0) {
               close(fd);
            }
         }
         if (conn >= 0) {
            int one = 1;
            // Without this the kernel could gather the small writes of WriteByByte into larger
            // segments, and the client would see fewer partial frames.
            setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            script(*this);
         }
         // Set even when no client came or the script gave up early, so a RunUntil waiting for it
         // ends. The connection itself stays open until the destructor.
         done = true;
      });
   }
   void Join() { mThread.join(); }

   // Loops because a stream read may return fewer bytes than asked for. The 5 seconds apply to
   // each wait, not to the whole read. Timeout, end of stream and read errors give false; n == 0
   // gives true without touching the socket.
   bool ReadExact(void *buf, size_t n)
   {
      size_t got = 0;
      while (got < n) {
         struct pollfd p = {conn, POLLIN, 0};
         if (poll(&p, 1, 5000) != 1) {
            return false;
         }
         ssize_t r = read(conn, (char *)buf + got, n - got);
         if (r <= 0) {
            return false;
         }
         got += r;
      }
      return true;
   }
   // Reads single bytes so that nothing after the blank line is consumed; what follows belongs to
   // ReadFrame. On a timeout, a close or 16384 bytes without a blank line it returns what it has,
   // and the test's comparison then fails.
   std::string ReadHeader()
   {
      std::string text;
      char c;
      while (text.size() < 16384 && ReadExact(&c, 1)) {
         text += c;
         if (text.size() >= 4 && text.compare(text.size() - 4, 4, "\r\n\r\n") == 0) {
            break;
         }
      }
      return text;
   }
   /* True when the peer closed without sending more. */
   bool AtEnd()
   {
      char c;
      struct pollfd p = {conn, POLLIN, 0};
      // Blocks until the client closes or sends something, for 5 seconds at most. Scripts also
      // call it just to hold the connection open. A pending byte makes read return 1, which gives
      // false, and so does a timeout or a reset.
      return poll(&p, 1, 5000) == 1 && read(conn, &c, 1) == 0;
   }
   // Uses a single write, so data joined into one string is handed to the kernel together. The
   // descriptor is blocking; a short write counts as a test failure and is not continued.
   void Write(const std::string &s) { EXPECT_EQ(write(conn, s.data(), s.size()), (ssize_t)s.size()); }
   // The pause gives the client time to read each byte by itself, so its parser has to resume at
   // every position inside the header, key and payload.
   void WriteByByte(const std::string &s)
   {
      for (char c : s) {
         Write(std::string(1, c));
         usleep(1000);
      }
   }

   struct Frame {
      // Holds the whole first byte, final bit and opcode together, such as 0x82 for a complete
      // binary frame. It stays -1 when no frame could be read.
      int first = -1;
      int headerLen = 0;
      bool masked = false;
      uint8 key[4] = {};
      std::string payload;
      std::string raw;
   };
   // Parses one frame and keeps it twice: `raw` as it came over the wire, `payload` unmasked. For
   // 65536 masked bytes the second byte is 0xFF: the mask bit plus length 127, which announces 8
   // length bytes. The header is then 2 + 8 + 4 = 14 bytes.
   Frame ReadFrame()
   {
      Frame f;
      uint8 h[2];
      if (!ReadExact(h, 2)) {
         return f;
      }
      f.raw.assign((char *)h, 2);
      f.first = h[0];
      f.masked = h[1] & 0x80;
      uint64 len = h[1] & 0x7F;
      int ext = len == 126 ? 2 : len == 127 ? 8 : 0;
      uint8 e[8];
      ReadExact(e, ext);
      f.raw.append((char *)e, ext);
      if (ext > 0) {
         len = 0;
         for (int i = 0; i < ext; i++) {
            // The extended length is big-endian: the bytes 0x01 0x00 give 1 << 8 | 0 = 256.
            len = len << 8 | e[i];
         }
      }
      if (f.masked) {
         ReadExact(f.key, 4);
         f.raw.append((char *)f.key, 4);
      }
      f.headerLen = (int)f.raw.size();
      f.payload.resize(len);
      ReadExact(f.payload.data(), len);
      // Has to happen before the loop below, which unmasks `payload` in place; afterwards the wire
      // bytes would be lost.
      f.raw += f.payload;
      for (uint64 i = 0; f.masked && i < len; i++) {
         f.payload[i] ^= f.key[i % 4];
      }
      return f;
   }

   /* The 101 response to a request, with extra lines before the blank one. */
   static std::string Accept(const std::string &request,
                             const std::string &connection = "Upgrade")
   {
      // RFC 6455 ties the response to its request: the server appends a fixed GUID to the client's
      // key, hashes the text with SHA-1 and sends the digest in Base64. The 20 digest bytes become
      // 28 characters, well within the 64 byte buffer.
      std::string key = HeaderValue(request, "Sec-WebSocket-Key");
      std::string in = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
      uint8 digest[SHA1_HASH_LEN];
      Sha1HashContext ctx;
      Sha1Hash_Init(&ctx);
      Sha1Hash_Update(&ctx, in.data(), in.size());
      Sha1Hash_Final(digest, &ctx);
      char accept[64];
      Base64_Encode(digest, sizeof digest, accept, sizeof accept, NULL);
      return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: " +
             connection + "\r\nSec-WebSocket-Protocol: binary\r\nSec-WebSocket-Accept: " +
             accept + "\r\n\r\n";
   }
   // The search text starts with a line break, so a name matches at the start of a line and not
   // inside a longer header name. The request or status line is thus never matched. Names are
   // compared with their case, and a missing header gives an empty string.
   static std::string HeaderValue(const std::string &text, const std::string &name)
   {
      size_t at = text.find("\r\n" + name + ": ");
      if (at == std::string::npos) {
         return "";
      }
      // Skips the name plus four characters: the line break before it and the ": " after it. For
      // "\r\nHost: x" that is 4 + 4 = 8, the position of "x".
      at += name.size() + 4;
      return text.substr(at, text.find("\r\n", at) - at);
   }
   // Builds an unmasked frame, as servers send them. `first` is the complete first byte: 0x82 is a
   // final binary frame, 0x02 a binary fragment with more to follow, 0x80 the final continuation.
   // Payloads must stay below 65536 bytes because just the 7 and 16 bit lengths are written; 8000
   // bytes give 126, 0x1F, 0x40.
   static std::string ServerFrame(int first, const std::string &payload)
   {
      std::string f(1, (char)first);
      if (payload.size() <= 125) {
         f += (char)payload.size();
      } else {
         f += (char)126;
         f += (char)(payload.size() >> 8);
         f += (char)payload.size();
      }
      return f + payload;
   }

   int port = 0;
   int conn = -1;
   // Atomic because the peer's thread sets it while the test thread polls it from RunUntil.
   std::atomic<bool> done{false};

private:
   int mListen = -1;
   std::thread mThread;
};


class WebSocketTest : public testing::Test {
protected:
   void SetUp() override
   {
      PollDefault_Install();
      // The timeout is a process-wide setting that HandshakeTimesOut shortens to 200 ms. Setting
      // it again here keeps that value from reaching tests that run later in the same process.
      WebSocketSetHandshakeTimeoutMS(30000);
      SSL_InitDefault();
   }
   void TearDown() override { Poll_Shutdown(); }

   // Drives the client from the test thread. The condition is tested before the first pass, so one
   // that already holds returns at once, and again after each pass, which is how a flag set by a
   // peer thread is noticed. Returns false when the limit passes, so callers wrap it in
   // ASSERT_TRUE.
   static bool RunUntil(const std::function<bool()> &done, int64 limitUS = 30000000)
   {
      int64 end = NowUS() + limitUS;
      while (!done()) {
         if (NowUS() > end) {
            return false;
         }
         Poll_RunLoopTimed(FALSE, NULL, 0, 10000);
      }
      return true;
   }
   // Runs the loop for the full time whatever happens. Tests use it to show that something does
   // not occur, such as a late frame being delivered.
   static void RunFor(int64 us)
   {
      int64 end = NowUS() + us;
      while (NowUS() < end) {
         Poll_RunLoopTimed(FALSE, NULL, 0, 10000);
      }
   }
};


/* The request, the response with its first frame, frame headers, pings. */
TEST_F(WebSocketTest, HandshakeFramesAndControlFrames)
{
   Owner owner;
   std::string request;
   std::vector<RawPeer::Frame> frames;
   std::string pong;
   RawPeer peer;

   peer.Run([&](RawPeer &p) {
      request = p.ReadHeader();
      /* The first frame comes in the same write as the response. */
      p.Write(RawPeer::Accept(request, "keep-alive, Upgrade") +
              RawPeer::ServerFrame(0x82, "hello"));
      // The script now waits for the four frames the test sends further down. It goes on to its
      // own frames once these have been read, and the test relies on that order.
      for (int i = 0; i < 4; i++) {
         frames.push_back(p.ReadFrame());
      }
      /* A masked frame one byte per write: header, key and payload. */
      std::string masked = "\x82\xC8" "abcd";
      // The second header byte 0xC8 is the mask bit 0x80 plus the length 72. With two header bytes
      // and four key bytes the frame has 78 bytes, each sent in a write of its own.
      for (int i = 0; i < 72; i++) {
         masked += (char)('A' + i % 26) ^ "abcd"[i % 4];
      }
      p.WriteByByte(masked);
      // The four data frames have been read already, so the next frame from the client has to be
      // the answer to this ping.
      p.Write(RawPeer::ServerFrame(0x89, "ping!"));
      pong = p.ReadFrame().payload;
      p.Write(RawPeer::ServerFrame(0x8A, "unasked pong") +
              RawPeer::ServerFrame(0x02, "cont") + RawPeer::ServerFrame(0x80, "inued"));
   });

   ASSERT_NE(owner.Connect("ws://127.0.0.1:" + std::to_string(peer.port) + "/p?q",
                           NULL, "c=1"), nullptr);
   ASSERT_TRUE(RunUntil([&] { return owner.received.size() >= 5; }));
   EXPECT_EQ(owner.events[0], "connect");
   EXPECT_EQ(owner.received, "hello");
   EXPECT_STREQ(AsyncSocket_GetWebSocketSubprotocol(owner.sock), "binary");

   /* The request's lines in their order. */
   std::vector<std::string> lines;
   // Splits at each line break. The blank line at the end adds an empty last entry, so eight lines
   // of text give nine entries.
   for (size_t at = 0; at < request.size();) {
      size_t end = request.find("\r\n", at);
      lines.push_back(request.substr(at, end - at));
      at = end + 2;
   }
   ASSERT_EQ(lines.size(), 9u) << request;
   EXPECT_EQ(lines[0], "GET /p?q HTTP/1.1");
   EXPECT_EQ(lines[1], "Upgrade: websocket");
   EXPECT_EQ(lines[2], "Connection: Upgrade");
   EXPECT_EQ(lines[3], "Host: 127.0.0.1:" + std::to_string(peer.port));
   EXPECT_EQ(lines[4].substr(0, 19), "Sec-WebSocket-Key: ");
   // 19 characters of name and separator, then 24 characters of Base64, the encoded size of a 16
   // byte key.
   EXPECT_EQ(lines[4].size(), 19u + 24u);
   EXPECT_EQ(lines[5], "Sec-WebSocket-Protocol: binary");
   EXPECT_EQ(lines[6], "Sec-WebSocket-Version: 13");
   EXPECT_EQ(lines[7], "Cookie: c=1");
   EXPECT_EQ(lines[8], "");

   /* Header sizes: 2, 4, 4 and 10 bytes plus the four key bytes. */
   const int sizes[] = {125, 126, 65535, 65536};
   // The sizes sit on both sides of each length limit. 125 still fits the 7 bit field, 126 and
   // 65535 need the 16 bit form, and 65536 is the first to need the 64 bit form.
   const int headers[] = {6, 8, 8, 14};
   std::vector<std::string> payloads;
   for (int size : sizes) {
      std::string data(size, '\0');
      for (int i = 0; i < size; i++) {
         // The content depends on the size as well as the position, so payloads that got swapped
         // or shifted would not compare equal.
         data[i] = (char)(i * 7 + size);
      }
      payloads.push_back(data);
   }
   for (std::string &data : payloads) {
      ASSERT_EQ(AsyncSocket_Send(owner.sock, data.data(), (int)data.size(), NULL, NULL), 0);
   }
   // The 72 bytes are sent after the peer has read its four frames, so their arrival means that
   // `frames` is complete and may be examined.
   ASSERT_TRUE(RunUntil([&] { return owner.received.size() >= 5 + 72; }));
   for (int i = 0; i < 4; i++) {
      EXPECT_EQ(frames[i].first, 0x82);
      EXPECT_TRUE(frames[i].masked);
      EXPECT_EQ(frames[i].headerLen, headers[i]) << sizes[i];
      // Compared inside EXPECT_TRUE so that a failure prints the size and not two payloads of up
      // to 64 KiB.
      EXPECT_TRUE(frames[i].payload == payloads[i]) << sizes[i];
   }
   std::string expect72;
   for (int i = 0; i < 72; i++) {
      expect72 += (char)('A' + i % 26);
   }
   EXPECT_EQ(owner.received.substr(5), expect72);

   /* A ping is answered with its payload; pongs never reach the stream. */
   ASSERT_TRUE(RunUntil([&] { return owner.received.size() >= 5 + 72 + 9; }));
   // The join makes the peer's write to `pong` visible to this thread before the value is
   // compared.
   peer.Join();
   EXPECT_EQ(pong, "ping!");
   // Two fragments of one message arrive as plain stream bytes. Had the payload of the unasked
   // pong leaked into the stream, it would stand in front of them.
   EXPECT_EQ(owner.received.substr(5 + 72), "continued");
   EXPECT_TRUE(owner.errors.empty());
   EXPECT_EQ(AsyncSocket_Close(owner.sock), 0);
}


/* A text frame is refused and the inner socket reads no further. */
TEST_F(WebSocketTest, TextFrameIsRefused)
{
   RawPeer peer;
   Owner owner;
   LogCapture capture;

   ASSERT_TRUE(capture.AttachAlone());
   peer.Run([&](RawPeer &p) {
      p.Write(RawPeer::Accept(p.ReadHeader()));
      // 0x81 is a final text frame. The pause after it lets the client refuse it before a valid
      // binary frame arrives, which then must not be delivered.
      p.Write(RawPeer::ServerFrame(0x81, "text"));
      usleep(100000);
      p.Write(RawPeer::ServerFrame(0x82, "later"));
   });
   ASSERT_NE(owner.Connect("ws://127.0.0.1:" + std::to_string(peer.port) + "/"), nullptr);
   ASSERT_TRUE(RunUntil([&] { return !owner.errors.empty(); }));
   peer.Join();
   // Gives the second frame time to arrive, so the checks below also cover a late delivery and a
   // second error report.
   RunFor(100000);
   EXPECT_EQ(owner.errors, std::vector<int>{ASOCK_ERR_INVAL});
   EXPECT_EQ(owner.received, "");
   // With no receive callback left on the inner socket, nothing more is taken from the connection,
   // although the owner has not closed yet.
   EXPECT_EQ(WebSocketOf(owner.sock)->asock->recvFn, nullptr);
   EXPECT_TRUE(Contains(capture, "Received non-binary frame, opcode 0x1\n"));
   AsyncSocket_Close(owner.sock);
}


/* Close frames received, their answers and what the owner is told. */
TEST_F(WebSocketTest, CloseHandshakes)
{
   // A close payload starts with a big-endian code: 0x03 0xE9 is 3 * 256 + 233 = 1001. RFC 6455
   // reserves 1005, 1006 and 1015 for local use. An empty payload is therefore recorded as 1005
   // but answered with 1000, and a peer that does send 1006 or 1015 is answered with 1002, a
   // protocol error.
   const struct {
      const char *name;
      std::string payload;
      int reply;
      int recorded;
   } cases[] = {
      {"GoingAway", std::string("\x03\xE9" "bye", 5), 1001, 1001},
      {"Empty", "", 1000, 1005},
      {"Abnormal", std::string("\x03\xEE", 2), 1002, 1006},
      {"TlsFailure", std::string("\x03\xF7", 2), 1002, 1015},
   };

   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      Owner owner;
      RawPeer::Frame reply;
      bool atEnd = false;
      std::vector<int> closes;
      RawPeer peer;

      peer.Run([&](RawPeer &p) {
         p.Write(RawPeer::Accept(p.ReadHeader()));
         p.Write(RawPeer::ServerFrame(0x88, c.payload));
         reply = p.ReadFrame();
         // After its answer the client has to close without sending anything else; a second close
         // frame would make this false.
         atEnd = p.AtEnd();
      });
      // Closes from inside the error callback, and twice. For GoingAway the list becomes 1001, 0,
      // ASOCK_ERR_CLOSED: the code could be read before the close, the first close succeeded and
      // the second was refused.
      owner.onError = [&](AsyncSocket *asock, int) {
         closes.push_back(AsyncSocket_GetWebSocketCloseCode(asock));
         closes.push_back(AsyncSocket_Close(asock));
         closes.push_back(AsyncSocket_Close(asock));
      };
      ASSERT_NE(owner.Connect("ws://127.0.0.1:" + std::to_string(peer.port) + "/"),
                nullptr);
      /* The owner's close then waits until the answer is written. */
      EXPECT_EQ(AsyncSocket_SetCloseFlushTimeout(owner.sock, 2000, NULL), 0);
      // Waits for the peer and not for the owner's error, because the loop has to keep running
      // after the error until the answer is written and the connection is closed.
      ASSERT_TRUE(RunUntil([&] { return peer.done.load(); }));
      peer.Join();
      EXPECT_EQ(owner.errors, std::vector<int>{ASOCK_ERR_REMOTE_DISCONNECT});
      EXPECT_EQ(closes, (std::vector<int>{c.recorded, 0, ASOCK_ERR_CLOSED}));
      // Two header bytes, four key bytes and the two byte code. In the second byte, 0x82 means the
      // mask bit plus length 2; it is not an opcode here.
      ASSERT_EQ(reply.raw.size(), 8u);
      EXPECT_EQ((uint8)reply.raw[0], 0x88);
      EXPECT_EQ((uint8)reply.raw[1], 0x82);
      // A two byte payload uses just the first two key bytes. The other two are expected to be
      // zero.
      EXPECT_EQ(reply.key[2], 0);
      EXPECT_EQ(reply.key[3], 0);
      EXPECT_EQ((uint8)reply.payload[0] << 8 | (uint8)reply.payload[1], c.reply);
      EXPECT_TRUE(atEnd) << "a second close frame was sent";
   }
}


/* A close frame with more than 125 payload bytes is refused. */
TEST_F(WebSocketTest, OversizedCloseFrameIsRefused)
{
   RawPeer peer;
   Owner owner;

   peer.Run([&](RawPeer &p) {
      p.Write(RawPeer::Accept(p.ReadHeader()));
      // 126 is the first length beyond what the protocol allows a control frame, and the first
      // that needs the extended length form.
      p.Write(RawPeer::ServerFrame(0x88, std::string(126, 'x')));
   });
   ASSERT_NE(owner.Connect("ws://127.0.0.1:" + std::to_string(peer.port) + "/"), nullptr);
   ASSERT_TRUE(RunUntil([&] { return !owner.errors.empty(); }));
   EXPECT_EQ(owner.errors, std::vector<int>{ASOCK_ERR_INVAL});
   // The frame was refused as a whole, so no code was taken from it and the value is still 0.
   EXPECT_EQ(AsyncSocket_GetWebSocketCloseCode(owner.sock), 0);
   AsyncSocket_Close(owner.sock);
}


/* Without a receive request reading stops at 16384 buffered bytes. */
TEST_F(WebSocketTest, FlowControl)
{
   Owner owner;
   const int total = 48000;
   std::string data;

   for (int i = 0; i < total; i++) {
      // The pattern repeats after 251 bytes, which doesn't divide the frame size of 8000, so a
      // lost, repeated or swapped frame changes the data.
      data += (char)(i % 251);
   }
   owner.registerOnConnect = false;
   RawPeer peer;
   peer.Run([&](RawPeer &p) {
      p.Write(RawPeer::Accept(p.ReadHeader()));
      for (int at = 0; at < total; at += 8000) {
         p.Write(RawPeer::ServerFrame(0x82, data.substr(at, 8000)));
      }
   });
   ASSERT_NE(owner.Connect("ws://127.0.0.1:" + std::to_string(peer.port) + "/"), nullptr);
   WebSocket *ws = nullptr;
   ASSERT_TRUE(RunUntil([&] {
      ws = WebSocketOf(owner.sock);
      // The count of connects is tested first, so the buffer is looked at once the handshake is
      // over. The peer sends 48000 bytes, almost three times the buffer, so it is certain to fill
      // up.
      return owner.connects == 1 && ws->encLen == WEBSOCKET_FRAME_BUF_SIZE;
   }));
   RunFor(100000);
   // Checked again after running the loop for a while: a client that went on reading past its
   // limit would show up here.
   EXPECT_EQ(ws->encLen, WEBSOCKET_FRAME_BUF_SIZE);
   EXPECT_EQ(ws->asock->recvFn, nullptr) << "the inner socket still reads";
   EXPECT_TRUE(owner.received.empty());

   ASSERT_EQ(AsyncSocket_RecvPartial(owner.sock, owner.buf, sizeof owner.buf, Owner::Recv,
                                     &owner), 0);
   // The bytes already buffered cause no new socket event, so they have to be handed over by the
   // call that registers the receive.
   EXPECT_FALSE(owner.received.empty()) << "nothing handed over within the call";
   // Reading the rest requires the client to resume on the inner socket once its buffer has been
   // emptied.
   ASSERT_TRUE(RunUntil([&] { return owner.received.size() >= (size_t)total; }));
   EXPECT_TRUE(owner.received == data);
   peer.Join();
   AsyncSocket_Close(owner.sock);
}


/* A server that accepts and never answers ends in a time-out. */
TEST_F(WebSocketTest, HandshakeTimesOut)
{
   RawPeer peer;
   Owner owner;

   WebSocketSetHandshakeTimeoutMS(200);
   peer.Run([&](RawPeer &p) {
      p.ReadHeader();
      // Keeps the connection open after the request, so that the client's own timeout ends the
      // attempt and not a disconnect by the peer.
      p.AtEnd();
   });
   ASSERT_NE(owner.Connect("ws://127.0.0.1:" + std::to_string(peer.port) + "/"), nullptr);
   // The limit of 3 seconds lies below both the peer's 5 second wait and the usual 30 second
   // handshake timeout, so success shows that the 200 ms setting took effect.
   ASSERT_TRUE(RunUntil([&] { return !owner.errors.empty(); }, 3000000));
   EXPECT_EQ(owner.errors, std::vector<int>{ASOCK_ERR_TIMEOUT});
   EXPECT_EQ(owner.connects, 0);
   AsyncSocket_Close(owner.sock);
   // The close above ends the peer's AtEnd, so this join doesn't have to sit out its timeout.
   peer.Join();
}


/* Replies that fail the upgrade, and the codes they give. */
TEST_F(WebSocketTest, UpgradeRefusals)
{
   const struct {
      const char *name;
      // A function of the request, since a correct accept value can be computed from the client's
      // key alone.
      std::function<std::string(const std::string &)> reply;
      int error;
      int status;
   } cases[] = {
      {"NotFound", [](const std::string &) { return std::string("HTTP/1.1 404 Not Found\r\n\r\n"); },
       ASOCK_ERR_WEBSOCK_UPGRADE_NOT_FOUND, 404},
      {"TooMany", [](const std::string &) { return std::string("HTTP/1.1 429 Too Many\r\n\r\n"); },
       ASOCK_ERR_WEBSOCK_TOO_MANY_CONNECTION, 429},
      {"Forbidden", [](const std::string &) { return std::string("HTTP/1.1 403 No\r\n\r\n"); },
       ASOCK_ERR_CONNECT, 403},
      {"BadAccept", [](const std::string &r) {
          std::string a = RawPeer::Accept(r);
          size_t at = a.find("Accept: ") + 8;
          // Whatever the first character was, it becomes a different one that is still valid
          // Base64, so the value stays well formed and fails just the comparison.
          a[at] = a[at] == 'A' ? 'B' : 'A';
          return a;
       }, ASOCK_ERR_CONNECT, 101},
      {"NoUpgradeToken", [](const std::string &r) { return RawPeer::Accept(r, "keep-alive"); },
       ASOCK_ERR_CONNECT, 101},
      {"TooLong", [](const std::string &) {
          return "HTTP/1.1 101 OK\r\nX: " + std::string(9000, 'x');
       }, ASOCK_ERR_INVAL, 0},
   };

   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      RawPeer peer;
      Owner owner;

      peer.Run([&](RawPeer &p) {
         p.Write(c.reply(p.ReadHeader()));
         // Holds the connection open, so the error comes from the reply itself and not from the
         // peer's close.
         p.AtEnd();
      });
      ASSERT_NE(owner.Connect("ws://127.0.0.1:" + std::to_string(peer.port) + "/"),
                nullptr);
      ASSERT_TRUE(RunUntil([&] { return !owner.errors.empty(); }));
      EXPECT_EQ(owner.errors, std::vector<int>{c.error});
      EXPECT_EQ(owner.connects, 0);
      // A status of 101 together with an error means the status line was read and a later check
      // failed. The overlong reply has no blank line that ends its header, and the status remains
      // 0.
      EXPECT_EQ(AsyncSocket_GetWebSocketHttpStatus(owner.sock), c.status);
      AsyncSocket_Close(owner.sock);
      peer.Join();
   }
}


/* URLs and proxies refused before anything is connected. */
TEST_F(WebSocketTest, RefusedUrlsAndProxies)
{
   LogCapture capture;
   // In order: a missing port, a foreign scheme, an unclosed IPv6 bracket, a space in the path, a
   // port above 65535, a cookie whose line break would add a header line, a proxy scheme that is
   // not supported, and a proxy without a host name.
   const struct {
      const char *url;
      const char *proxy;
      const char *cookie;
      int error;
   } cases[] = {
      {"ws://host/path?ticket=secret", NULL, NULL, ASOCK_ERR_INVAL},
      {"http://host:80/", NULL, NULL, ASOCK_ERR_INVAL},
      {"ws://[::1/x:80", NULL, NULL, ASOCK_ERR_INVAL},
      {"ws://h:80/a b", NULL, NULL, ASOCK_ERR_INVAL},
      {"ws://h:70000/", NULL, NULL, ASOCK_ERR_INVAL},
      {"ws://h:80/", NULL, "a\r\nX-Injected: 1", ASOCK_ERR_INVAL},
      {"ws://h:80/", "ftp://p", NULL, ASOCK_ERR_PROXY_INVALID_OR_NOT_SUPPORTED},
      {"ws://h:80/", "http://:8080", NULL, ASOCK_ERR_PROXY_INVALID_OR_NOT_SUPPORTED},
   };

   ASSERT_TRUE(capture.AttachAlone());
   for (const auto &c : cases) {
      int err = -1;
      EXPECT_EQ(AsyncSocket_ConnectWebSocketURL(c.url, NULL, c.proxy, c.cookie, NULL,
                                                Owner::Connected, NULL, NULL, &err),
                nullptr) << c.url;
      EXPECT_EQ(err, c.error) << c.url;
   }
   // A caller may pass NULL for the error as well; the refusal then shows in the return value
   // alone.
   EXPECT_EQ(AsyncSocket_ConnectWebSocketURL(NULL, NULL, NULL, NULL, NULL,
                                             Owner::Connected, NULL, NULL, NULL),
             nullptr);
   EXPECT_TRUE(Contains(capture, "SOCKET port number missing from WebSocket URL "
                                "<ws://host>\n"));
   // The first case carries a query string, which must not reach the log in any message captured
   // so far. The line above shows that the logged URL ends at the host.
   EXPECT_FALSE(Contains(capture, "secret"));
}


/* What a URL gives: the path, the header host and the connect line. */
TEST_F(WebSocketTest, UrlParts)
{
   LogCapture capture;
   ASSERT_TRUE(capture.AttachAlone());

   Owner a;
   // Nothing has to listen on port 1. The parts of the URL are set by the time the call returns,
   // and the poll loop is not run before the socket is closed. A URL without a path asks for "/".
   ASSERT_NE(a.Connect("ws://127.0.0.1:1"), nullptr);
   EXPECT_STREQ(AsyncSocket_GetWebSocketRequestPath(a.sock), "/");
   AsyncSocket_Close(a.sock);

   Owner b;
   ASSERT_NE(b.Connect("wss://[::1]:443/x?y"), nullptr);
   EXPECT_STREQ(AsyncSocket_GetWebSocketRequestPath(b.sock), "/x?y");
   // The brackets belong to the notation of the URL, not to the address: `hostName` drops them,
   // while `hostPort` keeps them so that the colon before the port is unambiguous.
   EXPECT_STREQ(WebSocketOf(b.sock)->hostName, "::1");
   EXPECT_STREQ(WebSocketOf(b.sock)->hostPort, "[::1]:443");
   EXPECT_TRUE(Contains(capture, "SOCKET connect to wss://::1:443\n"));
   AsyncSocket_Close(b.sock);

   // The part before needs no IPv6 support because it doesn't wait for a connection. This part
   // does, and is skipped on hosts without an IPv6 loopback.
   if (HaveIPv6Loopback()) {
      Owner c;
      std::string request;
      RawPeer peer(AF_INET6);
      peer.Run([&](RawPeer &p) { request = p.ReadHeader(); });
      ASSERT_NE(c.Connect("ws://[::1]:" + std::to_string(peer.port) + "/v6"), nullptr);
      ASSERT_TRUE(RunUntil([&] { return peer.done.load(); }));
      EXPECT_EQ(RawPeer::HeaderValue(request, "Host"), "[::1]:" + std::to_string(peer.port));
      AsyncSocket_Close(c.sock);
   }
}


/* The CONNECT request a proxy gets, with credentials whose password is empty. */
TEST_F(WebSocketTest, ProxyConnectRequest)
{
   Owner owner;
   std::string connect;
   LogCapture capture;
   RawPeer proxy;

   ASSERT_TRUE(capture.AttachAlone());
   proxy.Run([&](RawPeer &p) {
      connect = p.ReadHeader();
      p.Write("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n");
      p.AtEnd();
   });
   // The setting has no scheme, which the client accepts. The target name needs no address here:
   // the checks below see it passed on to the proxy in text form.
   std::string setting = "user:@127.0.0.1:" + std::to_string(proxy.port);
   ASSERT_NE(owner.Connect("ws://target.example:6080/x", setting.c_str()), nullptr);
   ASSERT_TRUE(RunUntil([&] { return !owner.errors.empty(); }));
   EXPECT_EQ(owner.errors, std::vector<int>{ASOCK_ERR_PROXY_NEEDS_AUTHENTICATION});
   EXPECT_EQ(connect, "CONNECT target.example:6080 HTTP/1.1\r\n"
                      "Host: target.example:6080\r\n"
                      "Proxy-Authorization: Basic dXNlcjo=\r\n\r\n");
   EXPECT_TRUE(Contains(capture, "SOCKET Proxy response received HTTP/1.1 407"));
   AsyncSocket_Close(owner.sock);
   proxy.Join();

   /* No port: the proxy's default port. */
   Owner noPort;
   // Checks the log line that is written during the call, so no proxy has to listen on port 80.
   ASSERT_NE(noPort.Connect("ws://h:1/", "127.0.0.1"), nullptr);
   EXPECT_TRUE(Contains(capture, "via proxy http://127.0.0.1:80\n"));
   AsyncSocket_Close(noPort.sock);
}


/*
 * Real peers.
 */

class WebSocketPeerTest : public WebSocketTest {
protected:
   /* websockify in front of a socat echo, or of targetPort when given. */
   void StartWebsockify(std::vector<std::string> extra = {}, int targetPort = 0)
   {
      if (targetPort == 0) {
         ASSERT_TRUE(StartTcpEcho(echo, AF_INET, &echoPort));
      } else {
         echoPort = targetPort;
      }
      /* A port another test took meanwhile ends websockify: try another. */
      for (int tries = 0; tries < 5; tries++) {
         // The port was free when it was looked up, but websockify binds it later. Another process
         // can take it in between, hence the loop with a new port for each try.
         wsPort = FreeLoopbackPort(AF_INET);
         std::vector<std::string> argv = {"websockify"};
         // Extra options go before the two addresses: first the one websockify listens on, then
         // the one it forwards to.
         argv.insert(argv.end(), extra.begin(), extra.end());
         argv.push_back("127.0.0.1:" + std::to_string(wsPort));
         argv.push_back("127.0.0.1:" + std::to_string(echoPort));
         ASSERT_TRUE(websockify.Start(argv));
         if (WaitListening(websockify, AF_INET, wsPort)) {
            return;
         }
         websockify.Stop();
      }
      FAIL() << "websockify did not start";
   }

   /* Sends size bytes in 64 KiB pieces and waits for their echo. */
   void EchoRoundTrip(Owner &owner, size_t size)
   {
      std::string data(size, '\0');
      for (size_t i = 0; i < size; i++) {
         // i * 31 alone repeats every 256 bytes. Adding i >> 11 changes the pattern every 2048
         // bytes, so a block that is lost or moved within the data is more likely to be noticed.
         data[i] = (char)(i * 31 + (i >> 11));
      }
      // Also ends on an error, so a failed connection is reported at once and not after the full
      // time limit.
      ASSERT_TRUE(RunUntil([&] { return owner.connects == 1 || !owner.errors.empty(); }));
      ASSERT_EQ(owner.connects, 1);
      // 100000 bytes are sent as 65536 and 34464. The pieces are queued without running the loop
      // in between, so the client has to hold what the socket can't take yet.
      for (size_t at = 0; at < size; at += 65536) {
         ASSERT_EQ(AsyncSocket_Send(owner.sock, data.data() + at,
                                    (int)std::min<size_t>(65536, size - at), NULL, NULL),
                   0);
      }
      // The echo may return in pieces of other sizes than those sent, so just the total is waited
      // for and the joined bytes are compared.
      ASSERT_TRUE(RunUntil([&] { return owner.received.size() >= size; }, 20000000));
      EXPECT_TRUE(owner.received == data);
      EXPECT_TRUE(owner.errors.empty());
   }

   PeerProcess echo;
   PeerProcess websockify;
   PeerProcess proxy;
   int echoPort = 0;
   int wsPort = 0;
};


TEST_F(WebSocketPeerTest, WebsockifyEcho)
{
   Owner owner;

   StartWebsockify();
   ASSERT_NE(owner.Connect("ws://127.0.0.1:" + std::to_string(wsPort) + "/"), nullptr);
   // 1 MiB, which is sixteen pieces of 64 KiB.
   EchoRoundTrip(owner, 1 << 20);
   AsyncSocket_Close(owner.sock);
}


TEST_F(WebSocketPeerTest, PythonWebSocketsServerWithPings)
{
   // The server binds port 0 and prints the port it got, so there is no gap in which another
   // process could take it. It pings every 20 ms.
   static const char script[] =
      "import asyncio, websockets\n"
      "async def echo(ws, path=None):\n"
      "    async for m in ws:\n"
      "        await ws.send(m)\n"
      "async def main():\n"
      "    async with websockets.serve(echo, '127.0.0.1', 0, ping_interval=0.02,\n"
      "                                ping_timeout=5, subprotocols=['binary']) as s:\n"
      "        print(s.sockets[0].getsockname()[1], flush=True)\n"
      "        await asyncio.Future()\n"
      "asyncio.run(main())\n";
   PeerProcess server;
   Owner owner;

   ASSERT_TRUE(server.Start({"/usr/bin/python3", "-c", script}, true));
   // Text that is not a number gives 0, so the check below also catches a server that failed to
   // start and printed no port.
   int port = atoi(server.FirstLine().c_str());
   ASSERT_GT(port, 0);
   ASSERT_NE(owner.Connect("ws://127.0.0.1:" + std::to_string(port) + "/"), nullptr);
   ASSERT_TRUE(RunUntil([&] { return owner.connects == 1 || !owner.errors.empty(); }));
   ASSERT_EQ(owner.connects, 1);

   /* Pieces spread over a time long enough for several pings. */
   std::string sent;
   // Twenty rounds of 15 ms take about 300 ms, so pings arrive between and during the echoes. A
   // ping payload that got into the stream would break the comparison below.
   for (int i = 0; i < 20; i++) {
      std::string piece(1000 + i * 97, (char)('a' + i));
      sent += piece;
      ASSERT_EQ(AsyncSocket_Send(owner.sock, piece.data(), (int)piece.size(), NULL, NULL), 0);
      RunFor(15000);
   }
   ASSERT_TRUE(RunUntil([&] { return owner.received.size() >= sent.size(); }));
   EXPECT_TRUE(owner.received == sent);
   EXPECT_TRUE(owner.errors.empty());
   AsyncSocket_Close(owner.sock);
}


TEST_F(WebSocketPeerTest, ThroughTinyproxy)
{
   TempDir dir;
   StartWebsockify();
   /* A port another test took meanwhile ends tinyproxy: try another. */
   int proxyPort = -1;
   std::string conf = dir.Path() + "/tinyproxy.conf";
   for (int tries = 0; tries < 5 && proxyPort < 0; tries++) {
      int port = FreeLoopbackPort(AF_INET);
      // Written anew for each try because the port changes. ConnectPort limits CONNECT to the
      // given port, so websockify has to be running, and its port known, before this file is
      // written.
      WriteFile(conf, "Port " + std::to_string(port) +
                             "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\n"
                             "ConnectPort " + std::to_string(wsPort) +
                             "\nBasicAuth user secret\nMaxClients 10\n");
      ASSERT_TRUE(proxy.Start({"tinyproxy", "-d", "-c", conf}));
      if (WaitListening(proxy, AF_INET, port)) {
         proxyPort = port;
      } else {
         proxy.Stop();
      }
   }
   ASSERT_GT(proxyPort, 0) << "tinyproxy did not start";
   std::string url = "ws://127.0.0.1:" + std::to_string(wsPort) + "/";
   std::string hostPort = "127.0.0.1:" + std::to_string(proxyPort);

   // The same credentials with and without the scheme: both forms have to give a working tunnel.
   for (const std::string &setting : {"user:secret@" + hostPort,
                                      "http://user:secret@" + hostPort}) {
      SCOPED_TRACE(setting);
      Owner owner;
      ASSERT_NE(owner.Connect(url, setting.c_str()), nullptr);
      EchoRoundTrip(owner, 100000);
      AsyncSocket_Close(owner.sock);
   }

   /* Without credentials this proxy asks for them; wrong ones it refuses. */
   const struct {
      std::string setting;
      int error;
   } refusals[] = {
      {hostPort, ASOCK_ERR_PROXY_NEEDS_AUTHENTICATION},
      {"http://user:wrong@" + hostPort, ASOCK_ERR_CONNECT},
   };
   for (const auto &r : refusals) {
      Owner refused;
      ASSERT_NE(refused.Connect(url, r.setting.c_str()), nullptr);
      ASSERT_TRUE(RunUntil([&] { return !refused.errors.empty(); }));
      EXPECT_EQ(refused.errors, std::vector<int>{r.error}) << r.setting;
      AsyncSocket_Close(refused.sock);
   }

   /* The environment names the proxy when the caller gives none. */
   std::string env = "user:secret@" + hostPort;
   // Set just around the connect call. That it still works after unsetenv shows that the variable
   // is read during the call, and removing it keeps it from affecting later tests. The empty proxy
   // string counts as none given.
   setenv("TESSIL_HTTPSPROXY", env.c_str(), 1);
   Owner fromEnv;
   ASSERT_NE(fromEnv.Connect(url, ""), nullptr);
   unsetenv("TESSIL_HTTPSPROXY");
   EchoRoundTrip(fromEnv, 1000);
   AsyncSocket_Close(fromEnv.sock);
}


/* wss:// through websockify with a certificate of a test PKI. */
TEST_F(WebSocketPeerTest, SecureEcho)
{
   TempDir dir;
   std::string cert = dir.Path("cert.pem");
   std::string key = dir.Path("key.pem");
   std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
                      " -nodes -days 2 -subj /CN=localhost -addext "
                      "subjectAltName=DNS:localhost -keyout '" + key + "' -out '" + cert +
                      "' 2>/dev/null";
   // The certificate is self-signed, so it can serve as its own trust anchor below. Its name has
   // to match the host in the URL, which is why that says localhost and not 127.0.0.1.
   ASSERT_EQ(system(make.c_str()), 0);
   StartWebsockify({"--cert", cert, "--key", key, "--ssl-only"});
   std::string url = "wss://localhost:" + std::to_string(wsPort) + "/";

   std::string pem = ReadFile(cert);
   // The parameter refers to this array and to the bytes of `pem`; both stay in scope for the
   // whole test.
   char *trusted[] = {pem.data()};
   SSLVerifyParam param = {};
   Str_Strcpy(param.hostName, "localhost", sizeof param.hostName);
   param.trustedCerts = trusted;
   param.numTrustedCerts = 1;

   Owner owner;
   ASSERT_NE(owner.Connect(url, NULL, NULL, NULL, &param), nullptr);
   EchoRoundTrip(owner, 1 << 20);
   AsyncSocket_Close(owner.sock);

   /* The system's trust does not know the test PKI. */
   Owner untrusted;
   // The same server without a verify parameter. The TLS handshake fails before any WebSocket
   // exchange, so the connect callback does not run.
   ASSERT_NE(untrusted.Connect(url), nullptr);
   ASSERT_TRUE(RunUntil([&] { return !untrusted.errors.empty(); }));
   EXPECT_EQ(untrusted.errors, std::vector<int>{ASOCK_ERR_CONNECTSSL});
   EXPECT_EQ(untrusted.connects, 0);
   AsyncSocket_Close(untrusted.sock);
}


/*
 * Large transfers: 200 MB of seeded random bytes to the client, from
 * websockify in front of a TCP source and from this library's own server,
 * in frames of many sizes, checked byte for byte as they arrive.
 */

/* The stream: one random block of a size no frame divides, repeated. */
class LargeStream {
public:
   static constexpr size_t kTotal = 200000000;
   // Three bytes less than 1 MiB. One block of this size stands for the whole 200 MB, so memory
   // use stays small while frame boundaries keep shifting against the repeats.
   static constexpr size_t kBlock = 1048573;

   LargeStream() : mBlock(kBlock)
   {
      // The fixed seed gives the same bytes in each run, so a reported offset can be reproduced.
      std::mt19937 rng(77);
      for (auto &c : mBlock) {
         c = (char)rng();
      }
   }
   /* The bytes from stream offset at to the end of their block. */
   const char *At(size_t at, size_t *len) const
   {
      *len = kBlock - at % kBlock;
      // For offset 1048575 the remainder is 2, so the pointer is two bytes into the block and *len
      // is 1048571. Callers must limit their access to *len; the next block is reached by calling
      // again.
      return mBlock.data() + at % kBlock;
   }
   // A receive can run across the end of a block, so the range is compared in parts, each cut to
   // what At offers.
   bool Matches(const char *buf, size_t at, size_t len) const
   {
      while (len > 0) {
         size_t k;
         const char *want = At(at, &k);
         k = std::min(k, len);
         if (memcmp(buf, want, k) != 0) {
            return false;
         }
         buf += k;
         at += k;
         len -= k;
      }
      return true;
   }

private:
   std::vector<char> mBlock;
};


/* The client's owner: checks every receive against the stream. */
struct StreamReceiver {
   // A borrowed pointer that must be set before Connect, since Recv follows it for the first
   // bytes.
   const LargeStream *stream;
   AsyncSocket *sock = nullptr;
   std::vector<char> buf = std::vector<char>(65536);
   size_t received = 0;
   // SIZE_MAX stands for no mismatch yet. Otherwise it is the stream offset where the first bad
   // receive began, not the exact byte.
   size_t firstBad = SIZE_MAX;
   int connects = 0;
   std::vector<int> errors;

   static void Connected(AsyncSocket *asock, void *data)
   {
      StreamReceiver *r = (StreamReceiver *)data;
      r->connects++;
      EXPECT_EQ(AsyncSocket_RecvPartial(asock, r->buf.data(), (int)r->buf.size(), Recv, r),
                0);
   }
   static void Recv(void *buf, int len, AsyncSocket *, void *data)
   {
      StreamReceiver *r = (StreamReceiver *)data;
      // Compared at the old value of `received`, so the count has to advance afterwards. After the
      // first mismatch the comparison is skipped, which keeps the first offset.
      if (r->firstBad == SIZE_MAX && !r->stream->Matches((const char *)buf, r->received, len)) {
         r->firstBad = r->received;
      }
      r->received += (size_t)len;
   }
   static void Error(int error, AsyncSocket *, void *data)
   {
      ((StreamReceiver *)data)->errors.push_back(error);
   }
   AsyncSocket *Connect(int port)
   {
      std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/";
      int e = -1;
      sock = AsyncSocket_ConnectWebSocketURL(url.c_str(), NULL, NULL, NULL, NULL, Connected,
                                             this, NULL, &e);
      if (sock != NULL) {
         AsyncSocket_SetErrorCallback(sock, Error, this);
      }
      return sock;
   }
};


/* Waits for all of the stream, then checks it arrived unchanged. */
void
ExpectWholeStream(StreamReceiver &r, const std::function<bool()> &runUntil)
{
   // The wait comes in as a function because RunUntil is a protected member of the fixture: the
   // lambda in the test body can call it, this free function can't.
   ASSERT_TRUE(runUntil()) << r.received << " bytes arrived";
   // The wait ends at kTotal or more, so this equality also finds surplus bytes.
   EXPECT_EQ(r.received, LargeStream::kTotal);
   EXPECT_EQ(r.firstBad, SIZE_MAX) << "first changed receive at " << r.firstBad;
   EXPECT_TRUE(r.errors.empty());
}


TEST_F(WebSocketPeerTest, LargeTransferFromWebsockify)
{
   static const LargeStream stream;
   int port = 0;
   int listener = -1;
   std::atomic<bool> stop{false};

   {
      struct sockaddr_in a = {};
      socklen_t len = sizeof a;
      listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(bind(listener, (struct sockaddr *)&a, sizeof a), 0);
      ASSERT_EQ(listen(listener, 1), 0);
      ASSERT_EQ(getsockname(listener, (struct sockaddr *)&a, &len), 0);
      port = ntohs(a.sin_port);
   }
   /* The source: the stream in pieces of varying size, then it waits for the end. */
   std::thread source([&] {
      struct pollfd pfd = {listener, POLLIN, 0};
      // Waits in slices of 100 ms so that `stop` is noticed even when websockify never connects.
      while (!stop && poll(&pfd, 1, 100) <= 0) {
      }
      int fd = stop ? -1 : accept(listener, NULL, NULL);
      if (fd < 0) {
         return;
      }
      static const size_t pieces[] = {65536, 1000, 200000, 125, 126, 70000, 4097};
      size_t at = 0;
      for (size_t i = 0; at < LargeStream::kTotal && !stop; i++) {
         size_t len;
         const char *p = stream.At(at, &len);
         // A piece ends at the block's end, at its listed size or at the end of the stream,
         // whichever comes first, so `p` stays inside the block.
         len = std::min({len, pieces[i % 7], LargeStream::kTotal - at});
         while (len > 0 && !stop) {
            struct pollfd out = {fd, POLLOUT, 0};
            if (poll(&out, 1, 100) <= 0) {
               continue;
            }
            // MSG_NOSIGNAL turns a closed connection into an error where SIGPIPE would end the
            // test process. MSG_DONTWAIT returns when the socket buffer is full, so the loop gets
            // back to checking `stop`. A partial send is continued from the advanced pointer.
            ssize_t n = send(fd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN) {
               stop = true;
            }
            if (n > 0) {
               p += n;
               at += n;
               len -= n;
            }
         }
      }
      struct pollfd in = {fd, POLLIN, 0};
      char c;
      // Keeps the connection open after the last byte, since closing it would make websockify end
      // the WebSocket too. Incoming bytes are discarded; end of stream, a read error or `stop`
      // ends the wait.
      while (!stop && (poll(&in, 1, 100) <= 0 || read(fd, &c, 1) > 0)) {
      }
      close(fd);
   });

   StartWebsockify({}, port);
   StreamReceiver r;
   r.stream = &stream;
   ASSERT_NE(r.Connect(wsPort), nullptr);
   ExpectWholeStream(r, [&] {
      return RunUntil([&] { return r.received >= LargeStream::kTotal || !r.errors.empty(); },
                      240000000);
   });
   AsyncSocket_Close(r.sock);
   // Has to come before the join: it is what ends the thread if it is still waiting for a
   // connection or for room to send.
   stop = true;
   source.join();
   close(listener);
}


/* The library's own server sends the stream, frames of many sizes. */
struct StreamSender {
   const LargeStream *stream;
   AsyncSocket *sock = nullptr;
   // `sent` counts the bytes queued and `written` those reported back through Written, so their
   // difference is what is still outstanding.
   size_t sent = 0;
   size_t written = 0;
   size_t count = 0;
   bool failed = false;

   // Queues frames while less than 4 MiB is outstanding, so the bound can be passed by one frame
   // at most. Connected starts it and each Written call refills the queue, which keeps 200 MB from
   // being queued at once.
   void Pump()
   {
      static const size_t sizes[] = {65536, 60000, 1000, 125, 126, 65535, 70000, 16384, 3};
      while (sent < LargeStream::kTotal && sent - written < (4u << 20)) {
         size_t len;
         const char *p = stream->At(sent, &len);
         len = std::min({len, sizes[count++ % 9], LargeStream::kTotal - sent});
         // Passes a pointer into the stream's block, which is static in the test and so outlives
         // any write still pending.
         if (AsyncSocket_Send(sock, (void *)p, (int)len, Written, this) != 0) {
            failed = true;
            return;
         }
         sent += len;
      }
   }
   static void Written(void *, int len, AsyncSocket *, void *data)
   {
      StreamSender *s = (StreamSender *)data;
      s->written += (size_t)len;
      s->Pump();
   }
   static void Error(int, AsyncSocket *, void *data)
   {
      ((StreamSender *)data)->failed = true;
   }
   static void Connected(AsyncSocket *asock, void *data)
   {
      StreamSender *s = (StreamSender *)data;
      // Stored before Pump runs, because Pump sends through it.
      s->sock = asock;
      AsyncSocket_SetErrorCallback(asock, Error, s);
      s->Pump();
   }
};


TEST_F(WebSocketTest, LargeTransferFromOwnServer)
{
   static const LargeStream stream;
   StreamSender sender;
   int error = 0;

   sender.stream = &stream;
   // Port 0 lets the system choose; the client asks the listener for the result. Client and server
   // share the one poll loop of the test thread, so RunUntil drives both ends.
   AsyncSocket *listener = AsyncSocket_ListenWebSocket("127.0.0.1", 0, FALSE, NULL,
                                                       StreamSender::Connected, &sender,
                                                       NULL, NULL, &error);
   ASSERT_NE(listener, nullptr);
   StreamReceiver r;
   r.stream = &stream;
   ASSERT_NE(r.Connect(AsyncSocket_GetLocalPort(listener)), nullptr);
   ExpectWholeStream(r, [&] {
      return RunUntil([&] {
         return r.received >= LargeStream::kTotal || !r.errors.empty() || sender.failed;
      }, 240000000);
   });
   EXPECT_FALSE(sender.failed);
   AsyncSocket_Close(r.sock);
   // Stays NULL when no client got as far as the connect callback.
   if (sender.sock != NULL) {
      AsyncSocket_Close(sender.sock);
   }
   AsyncSocket_Close(listener);
}


/*
 * The word-wise masking against the byte-wise rule of the frame format,
 * on seeded random input (lengths, key positions, unaligned and in-place
 * buffers) and on the inputs of the WebSocket fuzz targets.
 */
void
ByteWiseMask(uint8 *dst, const uint8 *src, size_t len, const uint8 key[4], unsigned index)
{
   // `index` is the key position of the first byte, so a payload that arrives in parts can be
   // continued. With index 3 the bytes use key[3], key[0], key[1] and so on.
   for (size_t i = 0; i < len; i++) {
      dst[i] = src[i] ^ key[(index + i) % 4];
   }
}


void
ExpectMaskAgrees(const std::vector<uint8> &input, const uint8 key[4], size_t srcOff,
                 size_t dstOff, unsigned index)
{
   size_t len = input.size();
   // The offsets used are 8 at most, so the 16 extra bytes leave at least 8 behind the data, room
   // in which a word-sized write past the end can be seen.
   std::vector<uint8> src(len + 16);
   for (size_t i = 0; i < len; i++) {
      src[srcOff + i] = input[i];
   }
   std::vector<uint8> want(len);
   ByteWiseMask(want.data(), src.data() + srcOff, len, key, index);

   // The fill value marks bytes that must stay untouched, both before and after the output.
   std::vector<uint8> dst(len + 16, 0xA5);
   WebSocketMaskCopy(dst.data() + dstOff, src.data() + srcOff, len, key, index);
   ASSERT_TRUE(std::equal(want.begin(), want.end(), dst.begin() + dstOff))
      << "length " << len << " index " << index << " offsets " << srcOff << "/" << dstOff;
   for (size_t i = 0; i < dst.size(); i++) {
      if (i < dstOff || i >= dstOff + len) {
         ASSERT_EQ(dst[i], 0xA5) << "byte " << i << " outside the output was written";
      }
   }
   /* In place, as a received payload is unmasked. */
   WebSocketMaskCopy(src.data() + srcOff, src.data() + srcOff, len, key, index);
   // Done last because it overwrites the source that the first copy needed.
   ASSERT_TRUE(std::equal(want.begin(), want.end(), src.begin() + srcOff));
}


TEST(WebSocketMask, WordWiseEqualsByteWise)
{
   std::mt19937 rng(20261227);

   for (int round = 0; round < 3000; round++) {
      // Rounds 0 to 599 go through the lengths 0 to 69 at least eight times each, which covers the
      // empty input and the odd bytes around whole words. Rounds up to 2899 use random lengths
      // below 600, and the last 100 go up to 69999.
      size_t len = round < 600 ? (size_t)round % 70 : rng() % (round < 2900 ? 600 : 70000);
      std::vector<uint8> input(len);
      for (auto &b : input) {
         b = (uint8)rng();
      }
      uint8 key[4] = {(uint8)rng(), (uint8)rng(), (uint8)rng(), (uint8)rng()};
      ExpectMaskAgrees(input, key, rng() % 9, rng() % 9, rng() % 4);
   }

   int seeds = 0;
   for (const char *target : {"websocketFrames", "websocketHttp", "websocketServerRequest"}) {
      std::string dir = std::string(TESSIL_SOURCE_DIR) + "/fuzz/seeds/" + target;
      DIR *d = opendir(dir.c_str());
      ASSERT_NE(d, nullptr) << dir;
      while (struct dirent *e = readdir(d)) {
         // Skips the entries "." and ".." along with hidden files.
         if (e->d_name[0] == '.') {
            continue;
         }
         std::ifstream f(dir + "/" + e->d_name, std::ios::binary);
         std::vector<uint8> input((std::istreambuf_iterator<char>(f)),
                                  std::istreambuf_iterator<char>());
         uint8 key[4] = {0x37, 0xFA, 0x21, 0x3D};
         // The key comes from the input's own first bytes. A file of two bytes replaces key[0] and
         // key[1] and keeps the other two defaults.
         for (size_t k = 0; k < 4 && k < input.size(); k++) {
            key[k] = input[k];
         }
         for (unsigned index = 0; index < 4; index++) {
            // Index 1 reads from offset 1 and writes to offset 2, index 3 uses 3 and 0. Source and
            // destination thus differ in alignment in each of the four calls.
            ExpectMaskAgrees(input, key, index, 3 - index, index);
         }
         seeds++;
      }
      closedir(d);
   }
   // Empty seed directories would otherwise let this half of the test pass without checking
   // anything.
   EXPECT_GT(seeds, 0);
}

} // namespace
