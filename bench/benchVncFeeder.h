/*
 * benchVncFeeder.h --
 *
 *    The RFB decoder for the VNC benchmarks, in-process: a receive
 *    callback that takes the buffer the decoder offers, a send callback
 *    that frees what it builds, and a feed that hands the server's bytes
 *    over in arrivals of up to 64 KiB, as a socket would. Also the
 *    display role's two entry points the display core calls (a benchmark
 *    runs without a role), big-endian pieces of server bytes, a
 *    libvncclient client to measure beside the decoder, and libpng's
 *    reads from memory. Each benchmark program includes it once.
 */

#ifndef BENCH_VNC_FEEDER_H
#define BENCH_VNC_FEEDER_H

#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "kvncDecode.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "kvrRole.h"

#include <png.h>
#include <rfb/rfbclient.h>

void KVRRole_CheckHostEvents(Bool) {}
Bool KVRRole_AllowUnsafeFeatures(void) { return FALSE; }

struct BenchVncFeeder {
   uint8 *buffer = NULL;
   uint32 minimum = 0;
   uint32 space = 0;
   KVNCDecode *d = NULL;

   static void Recv(void *ctx, uint8 *b, uint32 minimum, uint32 space)
   {
      ((BenchVncFeeder *)ctx)->buffer = b;
      ((BenchVncFeeder *)ctx)->minimum = minimum;
      ((BenchVncFeeder *)ctx)->space = space;
   }
   static void Send(void *, uint8 *b, uint32) { KVNCDecode_SendFreed(b); }

   void Create()
   {
      KVNCDecodeCallbacks cb = {};
      cb.recv = Recv;
      cb.send = Send;
      KVNCDecodeConfig config = {};
      KVNCDecode_Create(&config, &cb, &d);
      KVNCDecode_Start(d, this, NULL);
   }

   /* Feeds in arrivals of up to 64 KiB; false once the decoder stopped. */
   bool Feed(const uint8 *p, size_t n)
   {
      while (n > 0) {
         uint32 k = (uint32)std::min<size_t>({ n, space, 65536 });
         memcpy(buffer, p, k);
         buffer += k;
         space -= k;
         p += k;
         n -= k;
         if (KVNCDecode_BytesArrived(d, k) != KVNC_STATUS_SUCCESS) {
            return false;
         }
      }
      return true;
   }
};


/* The memory pools and the configuration, once per program. */
inline void
BenchVncSetup()
{
   static bool done = false;
   if (!done) {
      KVRMemMgrInitPoolData();
      KVRConfig_Read();
      done = true;
   }
}


inline void
BenchVncPut16(std::vector<uint8> &b, uint32 v)
{
   b.push_back((uint8)(v >> 8));
   b.push_back((uint8)v);
}


inline void
BenchVncPut32(std::vector<uint8> &b, uint32 v)
{
   BenchVncPut16(b, v >> 16);
   BenchVncPut16(b, v);
}


inline void
BenchVncPutRect(std::vector<uint8> &b, uint32 x, uint32 y, uint32 w, uint32 h, int32 encoding)
{
   BenchVncPut16(b, x);
   BenchVncPut16(b, y);
   BenchVncPut16(b, w);
   BenchVncPut16(b, h);
   BenchVncPut32(b, (uint32)encoding);
}


/* The library's log, silenced. */
__attribute__((format(printf, 1, 2))) inline void
BenchQuietLog(const char *, ...)
{
}


/*
 * A libvncclient client reading from a socketpair whose other end the
 * benchmark writes. The pair's buffers hold a whole recording.
 */
struct BenchLibVncClient {
   rfbClient *client = NULL;
   int fds[2] = { -1, -1 };

   ~BenchLibVncClient()
   {
      if (client != NULL) {
         client->sock = RFB_INVALID_SOCKET;
         free(client->frameBuffer);
         client->frameBuffer = NULL;
         rfbClientCleanup(client);
      }
      for (int fd : fds) {
         if (fd >= 0) {
            close(fd);
         }
      }
   }

   /* The handshake (3.8, no security) and the server's ServerInit bytes. */
   bool Open(const uint8 *serverInit, size_t length)
   {
      static const uint8 handshake[] = { 'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0',
                                         '8', '\n', 1, 1, 0, 0, 0, 0 };
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
         return false;
      }
      int size = 1 << 20;
      setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
      fcntl(fds[1], F_SETFL, O_NONBLOCK);
      rfbClientLog = rfbClientErr = BenchQuietLog;
      client = rfbGetClient(8, 3, 4);
      client->sock = fds[0];
      if (!Write(handshake, sizeof handshake) || !Write(serverInit, length) ||
          !InitialiseRFBConnection(client)) {
         return false;
      }
      /* No SetPixelFormat goes out: the server's own format stays. */
      client->width = client->si.framebufferWidth;
      client->height = client->si.framebufferHeight;
      client->format = client->si.format;
      return client->MallocFrameBuffer(client);
   }

   bool Write(const uint8 *p, size_t n)
   {
      return write(fds[1], p, n) == (ssize_t)n;
   }

   /* Writes the bytes and handles messages until the library has read them all. */
   bool Feed(const uint8 *p, size_t n)
   {
      bool ok = Write(p, n);
      while (ok) {
         int left = 0;
         ioctl(fds[0], FIONREAD, &left);
         if (left == 0 && client->buffered == 0) {
            break;
         }
         ok = HandleRFBServerMessage(client);
      }
      /* What the library sent (ClientInit, requests) is dropped unread. */
      uint8 sink[4096];
      while (read(fds[1], sink, sizeof sink) > 0) {
      }
      return ok;
   }
};

/* libpng's reads from a PNG in memory for the bare-library floors. */
struct BenchPngInput {
   const uint8 *data;
   size_t size;
   size_t pos;
};


inline void
BenchPngRead(png_structp png, png_bytep out, size_t n)
{
   BenchPngInput *in = (BenchPngInput *)png_get_io_ptr(png);
   if (n > in->size - in->pos) {
      png_error(png, "short");
   }
   memcpy(out, in->data + in->pos, n);
   in->pos += n;
}

#endif /* BENCH_VNC_FEEDER_H */
