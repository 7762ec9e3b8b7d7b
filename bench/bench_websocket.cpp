/*
 * Echo throughput through a WebSocket client beside the same bytes
 * through a plain AsyncSocket over loopback TCP (the limit). A peer thread
 * of this process echoes: in the WebSocket case it reads each masked
 * frame, unmasks it and sends it back as a server frame. The client keeps
 * up to 1 MiB in flight in sends of 60000 bytes and receives with partial
 * receives; the counter is the client thread's CPU time per MiB.
 */

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "asyncsocket.h"
#include "base64.h"
#include "pollLoop.h"
#include "benchLoopback.h"
#include "sha1.h"

static const size_t kTotal = 60000u * 512;
static const int kChunk = 60000;   /* a 16-bit frame length both ways */
static const size_t kWindow = 1u << 20;
static const double kMiB = (double)kTotal / (1 << 20);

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
      ssize_t w = send(fd, (const char *)buf + done, n - done, MSG_NOSIGNAL);
      if (w <= 0) {
         return false;
      }
      done += (size_t)w;
   }
   return true;
}

static void
PlainEcho(int fd)
{
   std::vector<char> buf(kChunk);
   ssize_t n;

   while ((n = read(fd, buf.data(), buf.size())) > 0 && WriteAll(fd, buf.data(), n)) {
   }
   close(fd);
}

/* The server side of the upgrade, then frames echoed until the close. */
static void
WebSocketEcho(int fd)
{
   std::string req;
   char c;

   while (req.size() < 8192 && ReadExact(fd, &c, 1)) {
      req += c;
      if (req.size() >= 4 && req.compare(req.size() - 4, 4, "\r\n\r\n") == 0) {
         break;
      }
   }
   size_t at = req.find("Sec-WebSocket-Key: ") + 19;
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

   std::vector<uint8> frame(kChunk + 16);
   for (;;) {
      uint8 h[14];
      if (!ReadExact(fd, h, 2)) {
         break;
      }
      uint64 len = h[1] & 0x7F;
      int ext = len == 126 ? 2 : len == 127 ? 8 : 0;
      if (!ReadExact(fd, h + 2, ext + 4)) {
         break;
      }
      if (ext > 0) {
         len = 0;
         for (int i = 0; i < ext; i++) {
            len = len << 8 | h[2 + i];
         }
      }
      if ((h[0] & 0x0F) == 8 || len > (uint64)kChunk) {
         break;
      }
      const uint8 *maskKey = h + 2 + ext;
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
      if (!WriteAll(fd, frame.data(), (out - frame.data()) + len)) {
         break;
      }
   }
   close(fd);
}

struct Client {
   AsyncSocket *sock = nullptr;
   std::vector<char> out = std::vector<char>(kChunk, 'w');
   std::vector<char> in = std::vector<char>(kChunk);
   size_t sent = 0;
   size_t received = 0;
   bool connected = false;
   bool failed = false;

   void Pump()
   {
      while (sent < kTotal && sent - received < kWindow) {
         if (AsyncSocket_Send(sock, out.data(), kChunk, NULL, NULL) != 0) {
            failed = true;
            return;
         }
         sent += kChunk;
      }
   }
   static void Connected(AsyncSocket *asock, void *data)
   {
      Client *c = (Client *)data;
      c->sock = asock;
      c->connected = true;
      AsyncSocket_RecvPartial(asock, c->in.data(), kChunk, Recv, c);
      c->Pump();
   }
   static void Recv(void *, int len, AsyncSocket *, void *data)
   {
      Client *c = (Client *)data;
      c->received += (size_t)len;
      c->Pump();
   }
   static void Error(int, AsyncSocket *, void *data)
   {
      ((Client *)data)->failed = true;
   }
};

static void
RunEcho(benchmark::State &state, bool webSocket)
{
   int64_t cpu = 0;

   PollDefault_Install();
   for (auto _ : state) {
      int port = 0;
      int l = Listen127(&port);
      Client client;
      std::thread peer([&] {
         int fd = accept(l, NULL, NULL);
         webSocket ? WebSocketEcho(fd) : PlainEcho(fd);
      });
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
      while (!client.failed && client.received < kTotal) {
         Poll_RunLoopTimed(FALSE, NULL, 0, 10000);
      }
      cpu += ThreadCpuNS() - start;
      AsyncSocket_Close(client.sock);
      peer.join();
      close(l);
      if (client.failed) {
         state.SkipWithError("echo failed");
         break;
      }
   }
   Poll_Shutdown();
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kTotal);
   state.counters["cpu_us_per_MiB"] =
      benchmark::Counter((double)cpu / 1000.0 / kMiB / (double)state.iterations());
}

static void
BM_PlainTcpEcho(benchmark::State &state)
{
   RunEcho(state, false);
}
BENCHMARK(BM_PlainTcpEcho)->Unit(benchmark::kMillisecond)->UseRealTime();

static void
BM_WebSocketEcho(benchmark::State &state)
{
   RunEcho(state, true);
}
BENCHMARK(BM_WebSocketEcho)->Unit(benchmark::kMillisecond)->UseRealTime();
