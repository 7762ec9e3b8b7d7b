/*
 * How long one turn of the decoder holds its thread: the heaviest work a
 * server gets for few bytes, fed to the decoder as the VNC client feeds
 * it (arrivals of up to 64 KiB, and Resume while the decoder pauses), each
 * call of the decoder timed. "held_ms" is the longest call, "total_s" the
 * whole work. Each row runs unbounded (shares 0, the decoder of before:
 * paused only between updates) and with the client's share of work a
 * turn. The copies shift the framebuffer by a row, so that each moves
 * all of it; a copy onto itself is skipped.
 *
 * BM_WorkCost measures what the share is made of: the seconds a byte of
 * the decoder's kinds of pixel work costs (a copy counts what it reads
 * and what it writes; inflating counts its output twice), and the bytes
 * that 20 ms of each come to ("bytes_in_20ms").
 */

#include <sys/mman.h>
#include <time.h>
#include <zlib.h>

#include <benchmark/benchmark.h>

#include "decodeHarness.h"
#include "hostileUpdates.h"
#include "kvncClientInt.h"
#include "raster.h"
#include "testImages.h"

namespace {

constexpr uint32 LARGEST_W = 16384, LARGEST_H = 16383;
constexpr int32 ENC_COPYRECT = 1;
constexpr int32 ENC_ZLIB = 6;
constexpr int32 ENC_TIGHTPNG = -260;
constexpr int32 ENC_DESKTOPSIZE = -223;


double
Seconds(void)
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return ts.tv_sec + ts.tv_nsec * 1e-9;
}


struct Hold {
   double longest = 0;
   double total = 0;
   bool ok = true;
};


/* One decoder call, timed into hold. */
template <typename Call>
void
Timed(Hold &hold, Call call)
{
   double start = Seconds();
   KVNCStatus status = call();
   double took = Seconds() - start;
   hold.longest = std::max(hold.longest, took);
   hold.total += took;
   hold.ok = hold.ok && status == KVNC_STATUS_SUCCESS;
}


/* Feeds bytes as the client does; every call of the decoder is timed. */
Hold
Feed(DecodeHarness &h, const Bytes &bytes)
{
   Hold hold;
   size_t pos = 0;
   while (hold.ok && pos < bytes.size()) {
      uint32 n = (uint32)std::min<size_t>({ bytes.size() - pos, h.recvSpace, 65536 });
      if (n == 0) {
         hold.ok = false;
         break;
      }
      memcpy(h.recvBuffer, bytes.data() + pos, n);
      h.recvBuffer += n;
      h.recvSpace -= n;
      pos += n;
      Timed(hold, [&] { return KVNCDecode_BytesArrived(h.d, n); });
      while (hold.ok && (KVNCDecode_IsPaused(h.d) || KVNCDecode_IsReplaying(h.d))) {
         Timed(hold, [&] { return KVNCDecode_Resume(h.d); });
      }
   }
   return hold;
}


/* A decoder on a w x h screen, bounded by share bytes a turn (0: unbounded). */
bool
Open(DecodeHarness &h, uint32 w, uint32 hgt, uint64 share)
{
   DecodeTestSetUp();
   if (h.Handshake(w, hgt) != KVNC_STATUS_SUCCESS) {
      return false;
   }
   KVNCDecode_SetYieldBetweenUpdates(h.d, TRUE);
   KVNCDecode_SetSliceBytes(h.d, share);
   return true;
}


/* count copies of the whole screen but a row, down and back up in turn. */
Bytes
Copies(uint32 w, uint32 h, uint32 count)
{
   Bytes b;
   PutUpdate(b, count);
   for (uint32 i = 0; i < count; i++) {
      PutRect(b, 0, i % 2 == 0 ? 1 : 0, w, h - 1, ENC_COPYRECT);
      Put16(b, 0);
      Put16(b, i % 2 == 0 ? 0 : 1);
   }
   return b;
}


Bytes
Fills(uint32 w, uint32 h, uint32 count)
{
   Bytes b;
   PutUpdate(b, count);
   for (uint32 i = 0; i < count; i++) {
      PutRect(b, 0, 0, w, h, ENC_TIGHTPNG);
      b.insert(b.end(), { 0x80, (uint8)i, (uint8)(i >> 8), 0x55 });
   }
   return b;
}


/* One Zlib rectangle of the whole w x h screen, each row one colour. */
Bytes
ZlibScreen(uint32 w, uint32 h)
{
   z_stream z = {};
   deflateInit(&z, 9);
   std::vector<uint32> row(w);
   Bytes out(16 << 20);
   z.next_out = out.data();
   z.avail_out = (uInt)out.size();
   for (uint32 y = 0; y < h; y++) {
      std::fill(row.begin(), row.end(), 0xFF000000u | (y / 64) * 0x010203u);
      z.next_in = (Bytef *)row.data();
      z.avail_in = w * 4;
      deflate(&z, y + 1 == h ? Z_SYNC_FLUSH : Z_NO_FLUSH);
   }
   out.resize(out.size() - z.avail_out);
   deflateEnd(&z);
   Bytes b;
   PutUpdate(b, 1);
   PutRect(b, 0, 0, w, h, ENC_ZLIB);
   Put32(b, (uint32)out.size());
   PutBytes(b, out);
   return b;
}


/* A PNG of w x h, 8-bit RGB, not interlaced: a colour for every 64 rows. */
Bytes
PngScreen(uint32 w, uint32 h)
{
   return TestImage_Png(w, h, false, [w](uint32 y, uint8 *row) {
      for (size_t i = 0; i < (size_t)w * 3; i++) {
         row[i] = (uint8)(y / 64 * (i % 3 + 1));
      }
   });
}


/*
 * A baseline grey JPEG of w x h, a grey for every 64 rows, at the lowest
 * quality: the least that a JPEG of this size costs, inside a Tight
 * length.
 */
Bytes
JpegScreen(uint32 w, uint32 h)
{
   return TestImage_Jpeg(w, h, 1, 1, [w](uint32 y, uint8 *row) {
      memset(row, (int)(y / 64 * 5) & 0xFF, w);
   });
}


/* The row's update through a new decoder on a w x h screen; the hold in the counters. */
template <typename Make>
void
HoldOf(benchmark::State &state, uint32 w, uint32 h, Make make, bool sizeChangeFirst = false,
       bool scheduled = false)
{
   uint64 share = state.range(0) != 0 ? KVNC_CLIENT_SLICE_BYTES : 0;
   Bytes update = make();
   Hold worst;
   for (auto _ : state) {
      DecodeHarness harness;
      bool ok = Open(harness, sizeChangeFirst ? 640 : w, sizeChangeFirst ? 480 : h, share);
      if (ok && scheduled) {
         /* The server's capabilities start the decode scheduler, which replays updates. */
         ok = Feed(harness, { 127, 0, 0, 8, 0, 0, 0, 0 }).ok && harness.d->scheduler != NULL;
      }
      if (ok && sizeChangeFirst) {
         Bytes change;
         PutUpdate(change, 1);
         PutRect(change, 0, 0, w, h, ENC_DESKTOPSIZE);
         ok = Feed(harness, change).ok;
      }
      Hold hold = Feed(harness, update);
      if (!ok || !hold.ok || !harness.errors.empty()) {
         state.SkipWithError("the decoder refused the update");
         break;
      }
      worst.longest = std::max(worst.longest, hold.longest);
      worst.total = std::max(worst.total, hold.total);
   }
   state.counters["held_ms"] = worst.longest * 1000;
   state.counters["total_s"] = worst.total;
   state.counters["share_MiB"] = (double)share / (1 << 20);
}


void
BM_Hold20000CopyRects4096x2160(benchmark::State &state)
{
   HoldOf(state, 4096, 2160, [] { return Copies(4096, 2160, 20000); });
}


void
BM_Hold20000TightFills4096x2160(benchmark::State &state)
{
   HoldOf(state, 4096, 2160, [] { return Fills(4096, 2160, 20000); });
}


void
BM_Hold200CopyRectsLargest(benchmark::State &state)
{
   HoldOf(state, LARGEST_W, LARGEST_H, [] { return Copies(LARGEST_W, LARGEST_H, 200); });
}


/* The first copy after a size change: 20 bytes, onto the fresh pages of the new framebuffer. */
void
BM_HoldCopyAfterSizeChangeLargest(benchmark::State &state)
{
   HoldOf(state, LARGEST_W, LARGEST_H, [] {
      Bytes b;
      PutUpdate(b, 1);
      PutRect(b, 1, 1, LARGEST_W - 1, LARGEST_H - 1, ENC_COPYRECT);
      Put16(b, 0);
      Put16(b, 0);
      return b;
   }, true);
}


void
BM_HoldZlibLargest(benchmark::State &state)
{
   HoldOf(state, LARGEST_W, LARGEST_H, [] { return ZlibScreen(LARGEST_W, LARGEST_H); });
}

/*
 * The same copies through the decode scheduler, which the server's
 * capabilities start: it queues the update and replays it, unbounded or
 * in the client's shares.
 */
void
BM_HoldScheduled200CopyRectsLargest(benchmark::State &state)
{
   HoldOf(state, LARGEST_W, LARGEST_H, [] { return Copies(LARGEST_W, LARGEST_H, 200); }, false,
          true);
}

/* One PNG and one JPEG image of the whole largest screen (an image is drawn whole). */
void
BM_HoldTightPngLargest(benchmark::State &state)
{
   HoldOf(state, LARGEST_W, LARGEST_H, [] {
      return hostile::TightUpdate(0, 0, LARGEST_W, LARGEST_H, ENC_TIGHTPNG, hostile::CONTROL_PNG,
                                  PngScreen(LARGEST_W, LARGEST_H));
   });
}


void
BM_HoldTightJpegLargest(benchmark::State &state)
{
   HoldOf(state, LARGEST_W, LARGEST_H, [] {
      return hostile::TightUpdate(0, 0, LARGEST_W, LARGEST_H, ENC_TIGHTPNG, 0x90,
                                  JpegScreen(LARGEST_W, LARGEST_H));
   });
}

BENCHMARK(BM_HoldTightPngLargest)->Arg(0)->Arg(1)->Iterations(1)
   ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoldTightJpegLargest)->Arg(0)->Arg(1)->Iterations(1)
   ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoldScheduled200CopyRectsLargest)->Arg(0)->Arg(1)->Iterations(1)
   ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hold20000CopyRects4096x2160)->Arg(0)->Arg(1)->Iterations(1)
   ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hold20000TightFills4096x2160)->Arg(0)->Arg(1)->Iterations(1)
   ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hold200CopyRectsLargest)->Arg(0)->Arg(1)->Iterations(1)
   ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoldCopyAfterSizeChangeLargest)->Arg(0)->Arg(1)->Iterations(4)
   ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoldZlibLargest)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);


/* The kinds of pixel work, on 64 MiB. */
constexpr size_t WORK = 64 << 20;

enum WorkKind { WARM_COPY, FIRST_TOUCH_COPY, FILL, FIRST_TOUCH_FILL, INFLATE };


void
BM_WorkCost(benchmark::State &state)
{
   WorkKind kind = (WorkKind)state.range(0);
   std::vector<uint8> src(WORK, 7);
   std::vector<uint8> warm(WORK, 1);
   Bytes deflated;
   if (kind == INFLATE) {
      /* Rows of one colour, as a screen's flat areas inflate. */
      z_stream z = {};
      deflateInit(&z, 9);
      for (size_t i = 0; i < WORK; i++) {
         src[i] = (uint8)(i / 65536 * 37);
      }
      deflated.resize(deflateBound(&z, WORK));
      z.next_in = src.data();
      z.avail_in = WORK;
      z.next_out = deflated.data();
      z.avail_out = (uInt)deflated.size();
      deflate(&z, Z_SYNC_FLUSH);
      deflated.resize(deflated.size() - z.avail_out);
      deflateEnd(&z);
   }
   double bytes = 0;
   for (auto _ : state) {
      uint8 *fresh = NULL;
      if (kind == FIRST_TOUCH_COPY || kind == FIRST_TOUCH_FILL) {
         state.PauseTiming();
         fresh = (uint8 *)mmap(NULL, WORK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                               -1, 0);
         state.ResumeTiming();
      }
      switch (kind) {
      case WARM_COPY:
         Raster_CopyRect(warm.data(), 4096, src.data(), 4096, 4, 0, 0, 0, 0, 1024, WORK / 4096);
         bytes += 2.0 * WORK;
         break;
      case FIRST_TOUCH_COPY:
         Raster_CopyRect(fresh, 4096, src.data(), 4096, 4, 0, 0, 0, 0, 1024, WORK / 4096);
         bytes += 2.0 * WORK;
         break;
      case FILL:
         Raster_FillRect(warm.data(), 4096, 4, 0xFF336699u, 0, 0, 1024, WORK / 4096);
         bytes += WORK;
         break;
      case FIRST_TOUCH_FILL:
         Raster_FillRect(fresh, 4096, 4, 0xFF336699u, 0, 0, 1024, WORK / 4096);
         bytes += WORK;
         break;
      case INFLATE: {
         z_stream z = {};
         inflateInit(&z);
         z.next_in = deflated.data();
         z.avail_in = (uInt)deflated.size();
         z.next_out = warm.data();
         z.avail_out = WORK;
         inflate(&z, Z_SYNC_FLUSH);
         inflateEnd(&z);
         bytes += 2.0 * WORK;
         break;
      }
      }
      benchmark::DoNotOptimize(warm.data());
      if (fresh != NULL) {
         benchmark::DoNotOptimize(fresh);
         state.PauseTiming();
         munmap(fresh, WORK);
         state.ResumeTiming();
      }
   }
   state.counters["GB_per_s"] = benchmark::Counter(bytes / 1e9, benchmark::Counter::kIsRate);
   state.counters["bytes_in_20ms"] =
      benchmark::Counter(bytes * 0.02, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_WorkCost)->ArgName("kind")->DenseRange(WARM_COPY, INFLATE)
   ->Unit(benchmark::kMillisecond);

}  // namespace
