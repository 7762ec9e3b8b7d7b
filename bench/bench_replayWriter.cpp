/*
 * bench_replayWriter.cpp --
 *
 *    The replay file writer's throughput for a stream of 64-byte records
 *    and for 1 MiB surface uploads, plain and compressed, beside one zlib
 *    deflate of the same bytes with the same settings written out with
 *    fwrite, and beside a plain fwrite of them. Every side makes the same
 *    file in a scratch directory; throughput counts the stream's
 *    uncompressed bytes, so that the figures of one input divide. Before
 *    measuring, the writer's plain file is checked to be the reference
 *    stream and its compressed file to inflate to it.
 */

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fakeCore.h"
#include "kvrConfig.h"
#include "kvrRenderRecord.h"

namespace {

/* The working directory of every side: a scratch directory. */
struct Scratch {
   std::string path;
   Scratch()
   {
      const char *tmp = getenv("TMPDIR");
      std::string tmpl = std::string(tmp != nullptr ? tmp : "/tmp") +
                         "/tessil-bench-replay-XXXXXX";
      std::vector<char> buf(tmpl.begin(), tmpl.end());
      buf.push_back('\0');
      if (mkdtemp(buf.data()) != nullptr && chdir(buf.data()) == 0) {
         path = buf.data();
      }
   }
};

Scratch &
TheScratch()
{
   static Scratch scratch;
   return scratch;
}

/* One input: the records written after the file's own start. */
struct Input {
   std::vector<std::vector<uint8>> records;
   size_t bytes = 0;
};

/* DXDraw-sized command records of 64 bytes: 8 framing bytes, 56 of body. */
Input
SmallRecords()
{
   Input in;
   uint32 seed = 7;
   for (uint32 i = 0; i < 65536; i++) {
      uint32 words[16] = { 1152 + (i % 8), 14, i & 0xFF, 3 * (i % 100), 0, 1 };
      for (int k = 6; k < 16; k++) {
         seed = seed * 1664525 + 1013904223;
         words[k] = (k % 3 == 0) ? (seed >> 28) : (i % 32) * k;
      }
      std::vector<uint8> r(64);
      memcpy(r.data(), words, 64);
      in.bytes += r.size();
      in.records.push_back(std::move(r));
   }
   return in;
}

/* Eight 1 MiB uploads of screen-like pixels (flat areas, gradients, text-like noise). */
Input
Uploads()
{
   Input in;
   uint32 seed = 3;
   for (uint32 n = 0; n < 8; n++) {
      const uint32 w = 512, h = 512;
      std::vector<uint8> r(56 + w * h * 4);
      const uint32 head[14] = { 0, 34, n, 0, 0, 0, 0, 0, 0, w, h, 1, w * 4, w * h * 4 };
      memcpy(r.data(), head, sizeof head);
      uint32 *px = reinterpret_cast<uint32 *>(r.data() + 56);
      for (uint32 y = 0; y < h; y++) {
         for (uint32 x = 0; x < w; x++) {
            uint32 v;
            if (y < 64) {
               v = 0xFF202830;
            } else if (x < 128) {
               v = 0xFF000000 | ((x + n) << 16) | (y << 8) | (x ^ y);
            } else {
               seed = seed * 1664525 + 1013904223;
               v = (seed >> 29) == 0 ? 0xFF101010 : 0xFFF0F0F0;
            }
            px[y * w + x] = v;
         }
      }
      in.bytes += r.size();
      in.records.push_back(std::move(r));
   }
   return in;
}

void
WriteWithWriter(const Input &in, bool gzip)
{
   kvrConfig.kvrReplay_useGzip = gzip;
   KVRRenderRecord_Open();
   for (const std::vector<uint8> &r : in.records) {
      KVRRenderRecordWrite(r.data(), (uint32)r.size());
   }
   KVRRenderRecord_Close();
}

std::vector<uint8>
ReadAll(const char *name)
{
   std::ifstream f(name, std::ios::binary);
   return std::vector<uint8>(std::istreambuf_iterator<char>(f), {});
}

bool
Inflates(const std::vector<uint8> &gz, const std::vector<uint8> &want)
{
   std::vector<uint8> out(want.size() + 1);
   z_stream zs = {};
   if (inflateInit2(&zs, 31) != Z_OK) {
      return false;
   }
   zs.next_in = const_cast<uint8 *>(gz.data());
   zs.avail_in = (uInt)gz.size();
   zs.next_out = out.data();
   zs.avail_out = (uInt)out.size();
   int ret = inflate(&zs, Z_FINISH);
   size_t got = zs.total_out;
   inflateEnd(&zs);
   return ret == Z_STREAM_END && got == want.size() &&
          memcmp(out.data(), want.data(), got) == 0;
}

const Input &
TheInput(int which)
{
   static const Input small = SmallRecords();
   static const Input uploads = Uploads();
   return which == 0 ? small : uploads;
}

/* Writes the stream once through the writer, both ways, and checks them. */
bool
Prepare(benchmark::State &state, const Input &in, std::vector<uint8> *stream)
{
   if (TheScratch().path.empty()) {
      state.SkipWithError("no scratch directory");
      return false;
   }
   WriteWithWriter(in, false);
   *stream = ReadAll("kvr-replay");  /* the whole stream */
   WriteWithWriter(in, true);
   if (stream->size() < in.bytes || !Inflates(ReadAll("kvr-replay.gz"), *stream)) {
      state.SkipWithError("the writer's files differ from the stream");
      return false;
   }
   return true;
}

void
BM_Writer(benchmark::State &state, int which, bool gzip)
{
   const Input &in = TheInput(which);
   std::vector<uint8> stream;
   if (!Prepare(state, in, &stream)) {
      return;
   }
   for (auto _ : state) {
      WriteWithWriter(in, gzip);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * stream.size());
}

/* One deflate of the whole stream (window bits 31, memory level 9), then fwrite. */
void
BM_Deflate(benchmark::State &state, int which)
{
   const Input &in = TheInput(which);
   std::vector<uint8> stream;
   if (!Prepare(state, in, &stream)) {
      return;
   }
   std::vector<uint8> out(compressBound(stream.size()) + 1024);
   for (auto _ : state) {
      z_stream zs = {};
      deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
      zs.next_in = stream.data();
      zs.avail_in = (uInt)stream.size();
      zs.next_out = out.data();
      zs.avail_out = (uInt)out.size();
      deflate(&zs, Z_FINISH);
      size_t n = zs.total_out;
      deflateEnd(&zs);
      FILE *f = fopen("reference.gz", "wb");
      fwrite(out.data(), 1, n, f);
      fclose(f);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * stream.size());
}

void
BM_Fwrite(benchmark::State &state, int which)
{
   const Input &in = TheInput(which);
   std::vector<uint8> stream;
   if (!Prepare(state, in, &stream)) {
      return;
   }
   for (auto _ : state) {
      FILE *f = fopen("reference", "wb");
      fwrite(stream.data(), 1, stream.size(), f);
      fclose(f);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * stream.size());
}

BENCHMARK_CAPTURE(BM_Writer, records64_plain, 0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fwrite, records64, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Writer, records64_gzip, 0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Deflate, records64, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Writer, upload1M_plain, 1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fwrite, upload1M, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Writer, upload1M_gzip, 1, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Deflate, upload1M, 1)->Unit(benchmark::kMillisecond);

}  // namespace
