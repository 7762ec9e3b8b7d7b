/*
 * bench_sDraw.cpp --
 *
 *    The premultiplied rectangle blend at 1920 x 1080, its SSE4.1 and byte
 *    forms side by side, beside pixman's OVER of a8r8g8b8 on a8r8g8b8 and
 *    beside memcpy of the same bytes. Every case runs on the same source.
 */

#include <benchmark/benchmark.h>
#include <pixman.h>
#include <string.h>

#include <vector>

#include "sDraw.h"
#include "sDrawInt.h"

namespace {

const uint32 W = 1920, H = 1080;

/* Premultiplied pixels with every kind of alpha, rows of W * 4 bytes. */
struct Image32 {
   std::vector<uint32> px;

   // The seed steps by uint32 wraparound, so equal seeds give equal pixels. Scaling each channel
   // by a / 255 rounds down and keeps it at or below its alpha, as premultiplied input needs: 200
   // at alpha 128 gives 200 * 128 / 255 = 100.
   explicit Image32(uint32 seed) : px((size_t)W * H)
   {
      for (uint32 &p : px) {
         seed = seed * 1664525 + 1013904223;
         uint32 a = seed >> 24;
         uint32 r = ((seed >> 16) & 0xFF) * a / 255;
         uint32 g = ((seed >> 8) & 0xFF) * a / 255;
         uint32 b = (seed & 0xFF) * a / 255;
         p = a << 24 | r << 16 | g << 8 | b;
      }
   }
   uint8 *Bytes() { return (uint8 *)px.data(); }
   size_t Size() const { return px.size() * 4; }
   // The pixman image uses px in place, so this object must outlive it; the caller drops the
   // reference.
   pixman_image_t *Pixman()
   {
      return pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, px.data(), W * 4);
   }
};

using BlendFn = void (*)(uint8 *, uint32, uint32, uint32, const uint8 *, uint32, uint32,
                         uint32, uint32, uint32);

void
Blend(benchmark::State &state, BlendFn fn)
{
   // dst is not refilled between iterations: each pass after the first blends over the previous
   // result.
   Image32 src(1), dst(2);
   for (auto _ : state) {
      fn(dst.Bytes(), 0, 0, W * 4, src.Bytes(), 0, 0, W * 4, W, H);
      // Makes the compiler treat the written pixels as read, so the work can't be dropped.
      benchmark::ClobberMemory();
   }
   // Only destination bytes count, 1920 * 1080 * 4 = 8294400 per pass, so the rates of all four
   // cases divide.
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)dst.Size());
}

void
BM_AlphaBlendRect_SSE41(benchmark::State &state)
{
   // Must come before the call: SSE4.1 instructions would fault on a processor that lacks them.
   if (!(SDraw_ProcessorFeatures() & SDRAW_CPU_SSE41)) {
      state.SkipWithError("no SSE4.1 on this processor");
      return;
   }
   Blend(state, SDrawAlphaBlendRectSSE41);
}
BENCHMARK(BM_AlphaBlendRect_SSE41);

void
BM_AlphaBlendRect_Bytes(benchmark::State &state)
{
   Blend(state, SDrawAlphaBlendRectBytes);
}
BENCHMARK(BM_AlphaBlendRect_Bytes);

void
BM_AlphaBlendRect_PixmanOver(benchmark::State &state)
{
   // The seeds Blend uses, so pixman starts from the same two images.
   Image32 src(1), dst(2);
   pixman_image_t *s = src.Pixman();
   pixman_image_t *d = dst.Pixman();
   for (auto _ : state) {
      pixman_image_composite32(PIXMAN_OP_OVER, s, NULL, d, 0, 0, 0, 0, 0, 0, W, H);
      benchmark::ClobberMemory();
   }
   // Both references go before src and dst free the pixels under them.
   pixman_image_unref(s);
   pixman_image_unref(d);
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)dst.Size());
}
BENCHMARK(BM_AlphaBlendRect_PixmanOver);

void
BM_AlphaBlendRect_Memcpy(benchmark::State &state)
{
   Image32 src(1), dst(2);
   for (auto _ : state) {
      memcpy(dst.Bytes(), src.Bytes(), dst.Size());
      benchmark::ClobberMemory();
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)dst.Size());
}
BENCHMARK(BM_AlphaBlendRect_Memcpy);

} // namespace
