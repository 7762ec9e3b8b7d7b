/*
 * The RFB decoder on recorded sessions, replayed in-process. Xvnc's Raw
 * and CopyRect updates go through one decoder again and again, beside a
 * memcpy of the same pixels in the same rectangles; x11vnc's Zlib
 * session runs on a fresh decoder each time (its inflate stream spans
 * the session), beside bare inflate of the same payloads. Bytes are the
 * decoded pixels' bytes.
 *
 * libvncclient decodes the same sessions beside them. It reads only from
 * its socket, so the stream (after a 3.8 handshake without security) is
 * written into a socketpair, which holds a whole recording, and the
 * library reads it from there: its column includes those reads, as the
 * decoder's includes the copy into its buffer.
 */

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <rfb/rfbclient.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include "kvncDecode.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "kvrRole.h"

void KVRRole_CheckHostEvents(Bool) {}
Bool KVRRole_AllowUnsafeFeatures(void) { return FALSE; }

namespace {

typedef std::vector<uint8> Bytes;

uint32
Get16(const uint8 *p)
{
   return (uint32)p[0] << 8 | p[1];
}


uint32
Get32(const uint8 *p)
{
   return Get16(p) << 16 | Get16(p + 2);
}


const Bytes &
Recording(const char *name)
{
   static Bytes streams[2];
   Bytes &s = streams[strcmp(name, "xvnc-copyrect") == 0 ? 0 : 1];
   if (s.empty()) {
      std::ifstream f(std::string(TESSIL_SOURCE_DIR "/tests/vncclient/data/") + name + ".rfb",
                      std::ios::binary);
      s.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
   }
   return s;
}


/* Where the updates begin: after ServerInit and the desktop name. */
size_t
UpdatesStart(const Bytes &s)
{
   return 24 + Get32(s.data() + 20);
}


struct Rect {
   uint32 x, y, w, h;
   int32 encoding;
   size_t payload;          /* offset of the bytes after the header */
   uint32 length;           /* Zlib: compressed bytes */
};


std::vector<Rect>
Rects(const Bytes &s)
{
   std::vector<Rect> rects;
   size_t pos = UpdatesStart(s);
   while (pos + 4 <= s.size()) {
      uint32 n = Get16(s.data() + pos + 2);
      pos += 4;
      for (uint32 i = 0; i < n; i++) {
         const uint8 *r = s.data() + pos;
         Rect rect = { Get16(r), Get16(r + 2), Get16(r + 4), Get16(r + 6), (int32)Get32(r + 8),
                       pos + 12, 0 };
         pos += 12;
         if (rect.encoding == 0) {
            pos += (size_t)rect.w * rect.h * 4;
         } else if (rect.encoding == 1) {
            pos += 4;
         } else {
            rect.length = Get32(s.data() + pos);
            rect.payload += 4;
            pos += 4 + rect.length;
         }
         rects.push_back(rect);
      }
   }
   return rects;
}


uint64
PixelBytes(const std::vector<Rect> &rects)
{
   uint64 n = 0;
   for (const Rect &r : rects) {
      n += (uint64)r.w * r.h * 4;
   }
   return n;
}


struct Feeder {
   uint8 *buffer = NULL;
   uint32 space = 0;
   KVNCDecode *d = NULL;

   static void Recv(void *ctx, uint8 *b, uint32, uint32 space)
   {
      ((Feeder *)ctx)->buffer = b;
      ((Feeder *)ctx)->space = space;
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

   /* Feeds in arrivals of up to 64 KiB, as a socket would hand them over. */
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


void
Setup()
{
   static bool done = false;
   if (!done) {
      KVRMemMgrInitPoolData();
      KVRConfig_Read();
      done = true;
   }
}


void
BM_DecodeRawCopyRect(benchmark::State &state)
{
   Setup();
   const Bytes &s = Recording("xvnc-copyrect");
   size_t start = UpdatesStart(s);
   Feeder f;
   f.Create();
   if (!f.Feed(s.data(), start)) {
      state.SkipWithError("ServerInit refused");
      return;
   }
   for (auto _ : state) {
      if (!f.Feed(s.data() + start, s.size() - start)) {
         state.SkipWithError("decoding failed");
         break;
      }
   }
   state.SetBytesProcessed((int64)(state.iterations() * PixelBytes(Rects(s))));
   KVNCDecode_Destroy(f.d);
}
BENCHMARK(BM_DecodeRawCopyRect);


/* The same rectangles' pixels copied row by row, Raw from the stream, CopyRect in place. */
void
BM_MemcpyRawCopyRect(benchmark::State &state)
{
   const Bytes &s = Recording("xvnc-copyrect");
   std::vector<Rect> rects = Rects(s);
   uint32 width = Get16(s.data()), height = Get16(s.data() + 2);
   uint32 stride = width * 4;
   Bytes fb((size_t)stride * height);
   for (auto _ : state) {
      for (const Rect &r : rects) {
         for (uint32 j = 0; j < r.h; j++) {
            uint8 *dst = fb.data() + (size_t)(r.y + j) * stride + r.x * 4;
            const uint8 *src = r.encoding == 0
                                  ? s.data() + r.payload + (size_t)j * r.w * 4
                                  : fb.data() + (size_t)(Get16(s.data() + r.payload + 2) + j) *
                                                   stride + Get16(s.data() + r.payload) * 4;
            memmove(dst, src, (size_t)r.w * 4);
         }
      }
      benchmark::DoNotOptimize(fb.data());
   }
   state.SetBytesProcessed((int64)(state.iterations() * PixelBytes(rects)));
}
BENCHMARK(BM_MemcpyRawCopyRect);


void
BM_DecodeZlib(benchmark::State &state)
{
   Setup();
   const Bytes &s = Recording("x11vnc-zlib");
   for (auto _ : state) {
      Feeder f;
      f.Create();
      if (!f.Feed(s.data(), s.size())) {
         state.SkipWithError("decoding failed");
      }
      KVNCDecode_Destroy(f.d);
   }
   state.SetBytesProcessed((int64)(state.iterations() * PixelBytes(Rects(s))));
}
BENCHMARK(BM_DecodeZlib);


/* Bare inflate of the same payloads into one buffer, a stream per session. */
void
BM_InflateZlib(benchmark::State &state)
{
   const Bytes &s = Recording("x11vnc-zlib");
   std::vector<Rect> rects = Rects(s);
   Bytes out(Get16(s.data()) * 4 * Get16(s.data() + 2));
   for (auto _ : state) {
      z_stream z = {};
      inflateInit2(&z, 47);
      for (const Rect &r : rects) {
         z.next_in = (Bytef *)s.data() + r.payload;
         z.avail_in = r.length;
         z.next_out = out.data();
         z.avail_out = r.w * r.h * 4;
         inflate(&z, Z_SYNC_FLUSH);
      }
      inflateEnd(&z);
      benchmark::DoNotOptimize(out.data());
   }
   state.SetBytesProcessed((int64)(state.iterations() * PixelBytes(rects)));
}
BENCHMARK(BM_InflateZlib);


/* The library's log, silenced. */
__attribute__((format(printf, 1, 2))) void
QuietLog(const char *, ...)
{
}


/*
 * A libvncclient client reading from a socketpair whose other end the
 * benchmark writes. The pair's buffers hold a whole recording.
 */
struct LibVncClient {
   rfbClient *client = NULL;
   int fds[2] = { -1, -1 };

   ~LibVncClient()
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

   /* The handshake (3.8, no security) and the recording's ServerInit. */
   bool Open(const Bytes &s)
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
      rfbClientLog = rfbClientErr = QuietLog;
      client = rfbGetClient(8, 3, 4);
      client->sock = fds[0];
      if (!Write(handshake, sizeof handshake) || !Write(s.data(), UpdatesStart(s)) ||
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


void
BM_LibVncClientRawCopyRect(benchmark::State &state)
{
   const Bytes &s = Recording("xvnc-copyrect");
   size_t start = UpdatesStart(s);
   LibVncClient c;
   if (!c.Open(s)) {
      state.SkipWithError("libvncclient refused ServerInit");
      return;
   }
   for (auto _ : state) {
      if (!c.Feed(s.data() + start, s.size() - start)) {
         state.SkipWithError("libvncclient refused the session");
         break;
      }
   }
   state.SetBytesProcessed((int64)(state.iterations() * PixelBytes(Rects(s))));
}
BENCHMARK(BM_LibVncClientRawCopyRect);


/* A client per session, as the decoder: the inflate stream spans it. */
void
BM_LibVncClientZlib(benchmark::State &state)
{
   const Bytes &s = Recording("x11vnc-zlib");
   size_t start = UpdatesStart(s);
   for (auto _ : state) {
      LibVncClient c;
      if (!c.Open(s) || !c.Feed(s.data() + start, s.size() - start)) {
         state.SkipWithError("libvncclient refused the session");
         break;
      }
   }
   state.SetBytesProcessed((int64)(state.iterations() * PixelBytes(Rects(s))));
}
BENCHMARK(BM_LibVncClientZlib);

}  // namespace
