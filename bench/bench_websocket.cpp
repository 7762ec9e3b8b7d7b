/*
 * Throughput through a WebSocket client beside the same bytes through a
 * plain AsyncSocket over loopback TCP (the limit), in three directions: a
 * peer thread of this process echoes (in the WebSocket case it reads each
 * masked frame, unmasks it and sends it back as a server frame), only
 * sends (60000-byte server frames), or only receives. The client sends in
 * pieces of 60000 bytes, keeping up to 1 MiB in flight, and receives with
 * partial receives of 60000 bytes; the counter is the client thread's CPU
 * time per MiB. The first run of each case checks that the bytes that
 * arrived are the bytes sent.
 */

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "asyncsocket.h"
#include "base64.h"
#include "pollLoop.h"
#include "benchLoopback.h"
#include "sha1.h"

// 30720000 bytes, about 29.3 MiB. It is a whole number of chunks, so loops that step by kChunk end
// exactly on it.
static const size_t kTotal = 60000u * 512;
static const size_t kChunk = 60000;   /* a 16-bit frame length both ways */
static const size_t kWindow = 1u << 20;
static const double kMiB = (double)kTotal / (1 << 20);

enum class Mode { Echo, Recv, Send };

/* The bytes of the stream, kChunk at a time: the same pattern in every chunk. */
static const std::vector<char> &
Pattern()
{
   // Initialization of a local static is thread-safe, and the vector is never changed afterwards,
   // so client and peer threads read it without a lock.
   static std::vector<char> p = [] {
      std::vector<char> v(kChunk);
      uint32 x = 12345;
      for (auto &c : v) {
         x = x * 1103515245u + 12345u;
         c = (char)(x >> 23);
      }
      return v;
   }();
   return p;
}

/* Whether len bytes at stream offset at are the pattern's. */
static bool
MatchesPattern(const char *buf, size_t at, size_t len)
{
   const std::vector<char> &p = Pattern();
   while (len > 0) {
      // A range may cross chunk borders, so it is compared piecewise. With at = 119990 and len =
      // 20, the first pass compares 10 bytes at offset 59990 and the second 10 bytes at offset 0.
      size_t off = at % kChunk;
      size_t k = std::min(len, kChunk - off);
      if (memcmp(buf, p.data() + off, k) != 0) {
         return false;
      }
      buf += k;
      at += k;
      len -= k;
   }
   return true;
}

// A stream read may return less than asked, so this loops. End of stream and errors both give
// false; n = 0 gives true without reading, which an empty frame needs.
static bool
ReadExact(int fd, void *buf, size_t n)
{
   size_t got = 0;
   while (got < n) {
      ssize_t r = read(fd, (char *)buf + got, n - got);
      if (r <= 0) {
         return false;
      }
      got += (size_t)r;
   }
   return true;
}

static bool
WriteAll(int fd, const void *buf, size_t n)
{
   size_t done = 0;
   while (done < n) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
      // SIGPIPE that would end the process.
      ssize_t w = send(fd, (const char *)buf + done, n - done, MSG_NOSIGNAL);
      if (w <= 0) {
         return false;
      }
      done += (size_t)w;
   }
   return true;
}

/* What the peer read, in the send direction, and whether it matched. */
struct PeerCount {
   // Atomic because the peer thread adds to it while the client thread polls it through
   // Client::Done(). check is plain, as it is set before the peer thread starts.
   std::atomic<size_t> received{0};
   std::atomic<bool> mismatch{false};
   bool check = false;

   void Add(const char *buf, size_t n)
   {
      // received is still the stream offset of buf[0] here, so the comparison comes before the
      // addition. A mismatch is thus also visible by the time the client sees the full count.
      if (check && !MatchesPattern(buf, received, n)) {
         mismatch = true;
      }
      received += n;
   }
};

static void
PlainPeer(int fd, Mode mode, PeerCount *count)
{
   std::vector<char> buf(kChunk);
   ssize_t n;

   if (mode == Mode::Recv) {
      for (size_t done = 0; done < kTotal && WriteAll(fd, Pattern().data(), kChunk);
           done += kChunk) {
      }
      // Having sent everything, the peer keeps the connection open until the client closes it.
      while (read(fd, buf.data(), buf.size()) > 0) {
      }
   } else {
      while ((n = read(fd, buf.data(), buf.size())) > 0) {
         if (mode == Mode::Send) {
            count->Add(buf.data(), (size_t)n);
         } else if (!WriteAll(fd, buf.data(), n)) {
            break;
         }
      }
   }
   close(fd);
}

/*
 * The server side of the upgrade, then frames echoed until the close, or
 * only sent, or only read.
 */
static void
WebSocketPeer(int fd, Mode mode, PeerCount *count)
{
   std::string req;
   char c;

   // Read one byte at a time so that nothing behind the blank line is consumed; those bytes would
   // belong to the first frame.
   while (req.size() < 8192 && ReadExact(fd, &c, 1)) {
      req += c;
      if (req.size() >= 4 && req.compare(req.size() - 4, 4, "\r\n\r\n") == 0) {
         break;
      }
   }
   // 19 is the length of the header name with its colon and space.
   size_t at = req.find("Sec-WebSocket-Key: ") + 19;
   // The WebSocket handshake appends this fixed GUID to the client's key; the SHA-1 of the result,
   // in base64, is the accept value. The 20-byte digest becomes 28 characters, which fit accept.
   std::string key = req.substr(at, req.find("\r\n", at) - at) +
                     "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
   uint8 digest[SHA1_HASH_LEN];
   char accept[64];
   Sha1HashContext ctx;
   Sha1Hash_Init(&ctx);
   Sha1Hash_Update(&ctx, key.data(), key.size());
   Sha1Hash_Final(digest, &ctx);
   Base64_Encode(digest, sizeof digest, accept, sizeof accept, NULL);
   std::string reply = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket"
                                   "\r\nConnection: Upgrade\r\nSec-WebSocket-Protocol: "
                                   "binary\r\nSec-WebSocket-Accept: ") + accept + "\r\n\r\n";
   WriteAll(fd, reply.data(), reply.size());

   // The spare bytes hold the server frame header, at most four bytes for payloads up to kChunk.
   std::vector<uint8> frame(kChunk + 16);
   if (mode == Mode::Recv) {
      // A final binary frame with a 16-bit length: 60000 is 0xEA60, sent as EA 60. Server frames
      // carry no mask, so one prepared frame can be sent 512 times unchanged.
      frame[0] = 0x82;
      frame[1] = 126;
      frame[2] = (uint8)(kChunk >> 8);
      frame[3] = (uint8)kChunk;
      memcpy(frame.data() + 4, Pattern().data(), kChunk);
      for (size_t done = 0; done < kTotal && WriteAll(fd, frame.data(), kChunk + 4);
           done += kChunk) {
      }
   }
   for (;;) {
      // The longest client header: 2 bytes, 8 of extended length and 4 of mask key.
      uint8 h[14];
      if (!ReadExact(fd, h, 2)) {
         break;
      }
      uint64 len = h[1] & 0x7F;
      // A 7-bit length of 126 means two more length bytes, 127 means eight. A 60000-byte frame has
      // 126, then EA 60, which the loop below joins to 60000.
      int ext = len == 126 ? 2 : len == 127 ? 8 : 0;
      // Client frames are masked, so the four key bytes are read along with the extended length.
      if (!ReadExact(fd, h + 2, ext + 4)) {
         break;
      }
      if (ext > 0) {
         len = 0;
         for (int i = 0; i < ext; i++) {
            len = len << 8 | h[2 + i];
         }
      }
      // Opcode 8 is a close. A payload above kChunk also ends the loop, as it would not fit into
      // frame.
      if ((h[0] & 0x0F) == 8 || len > (uint64)kChunk) {
         break;
      }
      const uint8 *maskKey = h + 2 + ext;
      // The reply header is built first and the payload read directly behind it, at offset 2 or 4.
      // Unmasking in place then lets header and payload go out in one write without a copy.
      uint8 *out = frame.data();
      *out++ = 0x82;
      if (len <= 125) {
         *out++ = (uint8)len;
      } else {
         *out++ = 126;
         *out++ = (uint8)(len >> 8);
         *out++ = (uint8)len;
      }
      if (!ReadExact(fd, out, len)) {
         break;
      }
      for (uint64 i = 0; i < len; i++) {
         out[i] ^= maskKey[i & 3];
      }
      if (mode == Mode::Send) {
         count->Add((const char *)out, len);
         continue;
      }
      if (mode == Mode::Recv) {
         continue;
      }
      if (!WriteAll(fd, frame.data(), (out - frame.data()) + len)) {
         break;
      }
   }
   close(fd);
}

// Its address is the data argument of the socket callbacks, so it has to outlive the socket; Run()
// closes the socket before the iteration's Client goes away.
struct Client {
   AsyncSocket *sock = nullptr;
   std::vector<char> out = Pattern();
   std::vector<char> in = std::vector<char>(kChunk);
   Mode mode = Mode::Echo;
   PeerCount *peer = nullptr;
   size_t sent = 0;
   size_t received = 0;
   bool connected = false;
   bool failed = false;
   bool check = false;
   bool mismatch = false;

   size_t written = 0;   /* sends completed */

   // When only sending, a completed send does not show that the peer has the bytes, so the peer's
   // own count decides when the run is over.
   size_t Done() const { return mode == Mode::Send ? peer->received.load() : received; }
   static void Written(void *, int len, AsyncSocket *, void *data)
   {
      Client *c = (Client *)data;
      c->written += (size_t)len;
      c->Pump();
   }
   void Pump()
   {
      if (mode == Mode::Recv) {
         return;
      }
      /* Sending only, the window is of sends not yet completed. */
      size_t acked = mode == Mode::Send ? written : received;
      // The window is tested before each send, so it can be overshot by part of a chunk: at 17
      // chunks, 1020000 bytes, an 18th still goes out and makes 1080000.
      while (sent < kTotal && sent - acked < kWindow) {
         // The contents of out never change, so the same buffer can back several sends that are
         // still in progress.
         if (AsyncSocket_Send(sock, out.data(), kChunk, mode == Mode::Send ? Written : NULL,
                              this) != 0) {
            failed = true;
            return;
         }
         sent += kChunk;
      }
   }
   static void Connected(AsyncSocket *asock, void *data)
   {
      Client *c = (Client *)data;
      // Pump() sends on sock, so it is set before Pump() is called below.
      c->sock = asock;
      c->connected = true;
      // The only receive that is posted: Recv() does not ask again, and each piece arrives in the
      // same buffer.
      AsyncSocket_RecvPartial(asock, c->in.data(), kChunk, Recv, c);
      c->Pump();
   }
   static void Recv(void *buf, int len, AsyncSocket *, void *data)
   {
      Client *c = (Client *)data;
      if (c->check && !MatchesPattern((const char *)buf, c->received, (size_t)len)) {
         c->mismatch = true;
      }
      c->received += (size_t)len;
      c->Pump();
   }
   static void Error(int, AsyncSocket *, void *data)
   {
      ((Client *)data)->failed = true;
   }
};

static void
Run(benchmark::State &state, bool webSocket, Mode mode)
{
   int64_t cpu = 0;
   bool first = true;

   PollDefault_Install();
   for (auto _ : state) {
      int port = 0;
      int l = Listen127(&port);
      Client client;
      PeerCount count;
      client.mode = mode;
      client.peer = &count;
      // Just the first iteration compares bytes, because on the client thread the comparison would
      // count towards the CPU time.
      client.check = count.check = first;
      first = false;
      // The thread uses l, mode and count by reference, so it has to be joined before the
      // iteration's variables go out of scope.
      std::thread peer([&] {
         int fd = accept(l, NULL, NULL);
         webSocket ? WebSocketPeer(fd, mode, &count) : PlainPeer(fd, mode, &count);
      });
      // Connecting and the upgrade fall inside the measured CPU time; closing and joining do not.
      int64_t start = ThreadCpuNS();
      int err = 0;
      if (webSocket) {
         std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/";
         client.sock = AsyncSocket_ConnectWebSocketURL(url.c_str(), NULL, NULL, NULL, NULL,
                                                       Client::Connected, &client, NULL,
                                                       &err);
      } else {
         client.sock = AsyncSocket_Connect("127.0.0.1", port, Client::Connected, &client, 0,
                                           NULL, &err);
      }
      if (client.sock == NULL) {
         state.SkipWithError("connect failed");
         peer.join();
         close(l);
         break;
      }
      AsyncSocket_SetErrorCallback(client.sock, Client::Error, &client);
      while (!client.failed && client.Done() < kTotal) {
         // The timeout lets the loop look at Done() again even without a socket event: when
         // sending, that count is advanced by the peer thread.
         Poll_RunLoopTimed(FALSE, NULL, 0, 10000);
      }
      cpu += ThreadCpuNS() - start;
      // Closed before the join, because the peer reads until the connection ends. The mismatch
      // flags are looked at after the join.
      AsyncSocket_Close(client.sock);
      peer.join();
      close(l);
      if (client.failed) {
         state.SkipWithError("transfer failed");
         break;
      }
      if (client.mismatch || count.mismatch) {
         state.SkipWithError("the bytes that arrived differ from those sent");
         break;
      }
   }
   Poll_Shutdown();
   // Echo also counts kTotal once per iteration, although the bytes travel both ways.
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kTotal);
   // Nanoseconds to microseconds, per MiB, per iteration: about 58.6 ms of CPU for the 29.3 MiB
   // gives 2000.
   state.counters["cpu_us_per_MiB"] =
      benchmark::Counter((double)cpu / 1000.0 / kMiB / (double)state.iterations());
}

// Real time sets the rate, because the client thread spends part of a transfer waiting in the poll
// loop.
#define WS_BENCH(name, webSocket, mode)                                      \
   static void name(benchmark::State &state)                                  \
   {                                                                          \
      Run(state, webSocket, mode);                                            \
   }                                                                          \
   BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()

WS_BENCH(BM_PlainTcpEcho, false, Mode::Echo);
WS_BENCH(BM_WebSocketEcho, true, Mode::Echo);
WS_BENCH(BM_PlainTcpRecv, false, Mode::Recv);
WS_BENCH(BM_WebSocketRecv, true, Mode::Recv);
WS_BENCH(BM_PlainTcpSend, false, Mode::Send);
WS_BENCH(BM_WebSocketSend, true, Mode::Send);
