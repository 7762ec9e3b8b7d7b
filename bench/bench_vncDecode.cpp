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
#include <zlib.h>

#include "benchVncFeeder.h"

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


void
BM_DecodeRawCopyRect(benchmark::State &state)
{
   BenchVncSetup();
   const Bytes &s = Recording("xvnc-copyrect");
   size_t start = UpdatesStart(s);
   BenchVncFeeder f;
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
   BenchVncSetup();
   const Bytes &s = Recording("x11vnc-zlib");
   for (auto _ : state) {
      BenchVncFeeder f;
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


void
BM_LibVncClientRawCopyRect(benchmark::State &state)
{
   const Bytes &s = Recording("xvnc-copyrect");
   size_t start = UpdatesStart(s);
   BenchLibVncClient c;
   if (!c.Open(s.data(), UpdatesStart(s))) {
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
      BenchLibVncClient c;
      if (!c.Open(s.data(), start) || !c.Feed(s.data() + start, s.size() - start)) {
         state.SkipWithError("libvncclient refused the session");
         break;
      }
   }
   state.SetBytesProcessed((int64)(state.iterations() * PixelBytes(Rects(s))));
}
BENCHMARK(BM_LibVncClientZlib);

}  // namespace
