/*
 * bench_raster.cpp --
 *
 *    The raster library at 1920 x 1080 beside memset and memcpy of the same
 *    bytes and beside pixman doing the same operation: fills, copies, AND
 *    and XOR copies, depth conversions, scaling and the over operation.
 *    Each group runs on the same buffers so that the times divide.
 */

#include <benchmark/benchmark.h>
#include <pixman.h>
#include <string.h>

#include <vector>

#include "raster.h"
#include "rasterCursor.h"

namespace {

const uint32 W = 1920, H = 1080;

/* A 32-bit image with a pattern, rows of width * 4 bytes. */
struct Image32 {
   uint32 w, h;
   std::vector<uint32> px;

   Image32(uint32 w, uint32 h, uint32 seed = 1) : w(w), h(h), px((size_t)w * h)
   {
      for (uint32 &p : px) {
         p = seed = seed * 1664525 + 1013904223;
      }
   }
   uint8 *Bytes() { return (uint8 *)px.data(); }
   uint32 Pitch() const { return w * 4; }
   size_t Size() const { return px.size() * 4; }
   pixman_image_t *Pixman(pixman_format_code_t f = PIXMAN_a8r8g8b8)
   {
      return pixman_image_create_bits(f, w, h, px.data(), Pitch());
   }
};

void
Bytes(benchmark::State &state, size_t bytes)
{
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}

/*
 * Fills and copies.
 */

void
BM_FillRect(benchmark::State &state)
{
   Image32 dst(W, H);
   for (auto _ : state) {
      Raster_FillRect(dst.Bytes(), dst.Pitch(), 4, 0x11223344, 0, 0, W, H);
      benchmark::ClobberMemory();
   }
   Bytes(state, dst.Size());
}
BENCHMARK(BM_FillRect);

void
BM_FillRect_Memset(benchmark::State &state)
{
   Image32 dst(W, H);
   for (auto _ : state) {
      memset(dst.Bytes(), 0x42, dst.Size());
      benchmark::ClobberMemory();
   }
   Bytes(state, dst.Size());
}
BENCHMARK(BM_FillRect_Memset);

void
BM_FillRect_Pixman(benchmark::State &state)
{
   Image32 dst(W, H);
   for (auto _ : state) {
      pixman_fill(dst.px.data(), W, 32, 0, 0, W, H, 0x11223344);
      benchmark::ClobberMemory();
   }
   Bytes(state, dst.Size());
}
BENCHMARK(BM_FillRect_Pixman);

void
BM_CopyRect(benchmark::State &state)
{
   Image32 src(W, H), dst(W, H, 2);
   for (auto _ : state) {
      Raster_CopyRect(dst.Bytes(), dst.Pitch(), src.Bytes(), src.Pitch(), 4, 0,
                      0, 0, 0, W, H);
      benchmark::ClobberMemory();
   }
   Bytes(state, dst.Size());
}
BENCHMARK(BM_CopyRect);

/* A copy whose rows are not contiguous: a window of a wider image. */
void
BM_CopyRect_Strided(benchmark::State &state)
{
   Image32 src(W + 64, H), dst(W + 64, H, 2);
   for (auto _ : state) {
      Raster_CopyRect(dst.Bytes(), dst.Pitch(), src.Bytes(), src.Pitch(), 4, 8,
                      0, 8, 0, W, H);
      benchmark::ClobberMemory();
   }
   Bytes(state, (size_t)W * H * 4);
}
BENCHMARK(BM_CopyRect_Strided);

void
BM_CopyRect_Memcpy(benchmark::State &state)
{
   Image32 src(W, H), dst(W, H, 2);
   for (auto _ : state) {
      memcpy(dst.Bytes(), src.Bytes(), dst.Size());
      benchmark::ClobberMemory();
   }
   Bytes(state, dst.Size());
}
BENCHMARK(BM_CopyRect_Memcpy);

void
BM_CopyRect_Pixman(benchmark::State &state)
{
   Image32 src(W, H), dst(W, H, 2);
   for (auto _ : state) {
      pixman_blt(src.px.data(), dst.px.data(), W, W, 32, 32, 0, 0, 0, 0, W, H);
      benchmark::ClobberMemory();
   }
   Bytes(state, dst.Size());
}
BENCHMARK(BM_CopyRect_Pixman);

void
BM_RopCopyRect(benchmark::State &state)
{
   Image32 src(W, H), dst(W, H, 2);
   uint32 code = (uint32)state.range(0);
   for (auto _ : state) {
      Raster_RopCopyRect(dst.Bytes(), dst.Pitch(), src.Bytes(), src.Pitch(), 4,
                         0, 0, code, 0, 0, W, H);
      benchmark::ClobberMemory();
   }
   Bytes(state, dst.Size());
}
BENCHMARK(BM_RopCopyRect)->Arg(RASTER_ROP_AND)->Arg(RASTER_ROP_XOR);

/*
 * Depth conversions.
 */

void
BM_Convert(benchmark::State &state)
{
   uint32 srcDepth = (uint32)state.range(0), dstDepth = (uint32)state.range(1);
   Image32 src(W, H), dst(W, H, 2);
   uint32 palette[256];
   for (uint32 i = 0; i < 256; i++) {
      palette[i] = 0xFF000000u | i * 0x010305u;
   }
   auto pitch = [](uint32 depth) { return W * (depth == 8 ? 1 : depth == 24 ? 3 : depth / 8); };
   for (auto _ : state) {
      Raster_ConvertPixels(dst.Bytes(), pitch(dstDepth), dstDepth, src.Bytes(),
                           pitch(srcDepth), srcDepth, srcDepth == 8, palette, 0,
                           0, 0, 0, W, H);
      benchmark::ClobberMemory();
   }
   state.SetItemsProcessed((int64_t)state.iterations() * W * H);
}
BENCHMARK(BM_Convert)->Args({16, 32})->Args({32, 16})->Args({24, 32})
   ->Args({32, 24})->Args({8, 32});

void
BM_Convert_Pixman(benchmark::State &state)
{
   uint32 srcDepth = (uint32)state.range(0), dstDepth = (uint32)state.range(1);
   Image32 srcMem(W, H), dstMem(W, H, 2);
   auto format = [](uint32 depth) {
      return depth == 16 ? PIXMAN_r5g6b5 : depth == 24 ? PIXMAN_r8g8b8
             : depth == 8 ? PIXMAN_c8 : PIXMAN_x8r8g8b8;
   };
   auto pitch = [](uint32 depth) {
      return (int)(((W * (depth == 8 ? 1 : depth == 24 ? 3 : depth / 8)) + 3) & ~3u);
   };
   pixman_image_t *src = pixman_image_create_bits(format(srcDepth), W, H,
                                                  srcMem.px.data(), pitch(srcDepth));
   pixman_image_t *dst = pixman_image_create_bits(format(dstDepth), W, H,
                                                  dstMem.px.data(), pitch(dstDepth));
   static pixman_indexed_t indexed;
   if (srcDepth == 8) {
      indexed.color = 1;
      for (uint32 i = 0; i < 256; i++) {
         indexed.rgba[i] = 0xFF000000u | i * 0x010305u;
      }
      pixman_image_set_indexed(src, &indexed);
   }
   for (auto _ : state) {
      pixman_image_composite32(PIXMAN_OP_SRC, src, NULL, dst, 0, 0, 0, 0, 0, 0, W, H);
      benchmark::ClobberMemory();
   }
   state.SetItemsProcessed((int64_t)state.iterations() * W * H);
   pixman_image_unref(src);
   pixman_image_unref(dst);
}
BENCHMARK(BM_Convert_Pixman)->Args({16, 32})->Args({32, 16})->Args({24, 32})
   ->Args({32, 24})->Args({8, 32});

/*
 * Scaling: 1280 x 720 up to 1920 x 1080, and a 2x reduction from 3840 x 2160.
 * Argument 0 is the source height's multiple of 360 rows; argument 1 the
 * filter (1 bilinear, or box for the reduction; 0 nearest).
 */

void
BM_Scale(benchmark::State &state)
{
   uint32 sw = (uint32)state.range(0) * 640, sh = (uint32)state.range(0) * 360;
   Image32 src(sw, sh), dst(W, H, 2);
   Rect s = {0, 0, (int32)sw, (int32)sh}, d = {0, 0, (int32)W, (int32)H};
   for (auto _ : state) {
      Raster_ScaleRect(dst.Bytes(), dst.Pitch(), &d, &d, src.Bytes(), src.Pitch(),
                       &s, (int)state.range(1));
      benchmark::ClobberMemory();
   }
   state.SetItemsProcessed((int64_t)state.iterations() * W * H);
}
BENCHMARK(BM_Scale)->Args({2, 1})->Args({2, 0})->Args({6, 1})->Args({6, 0});

void
BM_Scale_Pixman(benchmark::State &state)
{
   uint32 sw = (uint32)state.range(0) * 640, sh = (uint32)state.range(0) * 360;
   Image32 srcMem(sw, sh), dstMem(W, H, 2);
   pixman_image_t *src = srcMem.Pixman();
   pixman_image_t *dst = dstMem.Pixman();
   pixman_transform_t t;
   pixman_transform_init_scale(&t, pixman_double_to_fixed((double)sw / W),
                               pixman_double_to_fixed((double)sh / H));
   pixman_image_set_transform(src, &t);
   pixman_image_set_filter(src, state.range(1) ? PIXMAN_FILTER_BILINEAR
                                               : PIXMAN_FILTER_NEAREST, NULL, 0);
   pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
   for (auto _ : state) {
      pixman_image_composite32(PIXMAN_OP_SRC, src, NULL, dst, 0, 0, 0, 0, 0, 0, W, H);
      benchmark::ClobberMemory();
   }
   state.SetItemsProcessed((int64_t)state.iterations() * W * H);
   pixman_image_unref(src);
   pixman_image_unref(dst);
}
BENCHMARK(BM_Scale_Pixman)->Args({2, 1})->Args({2, 0})->Args({6, 1})->Args({6, 0});

/*
 * Premultiplied over.
 */

/* Premultiplied source pixels with every alpha value. */
Image32
PremultipliedSource()
{
   Image32 src(W, H);
   for (uint32 &p : src.px) {
      uint32 a = p >> 24;
      uint32 out = a << 24;
      for (int s = 0; s < 24; s += 8) {
         out |= (((p >> s) & 0xFF) * a / 255) << s;
      }
      p = out;
   }
   return src;
}

void
BM_AlphaOver(benchmark::State &state)
{
   Image32 src = PremultipliedSource(), dst(W, H, 2);
   for (auto _ : state) {
      RasterAlphaOver(dst.Bytes(), 0, 0, dst.Pitch(), src.Bytes(), 0, 0,
                      src.Pitch(), W, H);
      benchmark::ClobberMemory();
   }
   state.SetItemsProcessed((int64_t)state.iterations() * W * H);
}
BENCHMARK(BM_AlphaOver);

void
BM_AlphaOver_Pixman(benchmark::State &state)
{
   Image32 srcMem = PremultipliedSource(), dstMem(W, H, 2);
   pixman_image_t *src = srcMem.Pixman(PIXMAN_a8r8g8b8);
   pixman_image_t *dst = dstMem.Pixman(PIXMAN_x8r8g8b8);
   for (auto _ : state) {
      pixman_image_composite32(PIXMAN_OP_OVER, src, NULL, dst, 0, 0, 0, 0, 0, 0, W, H);
      benchmark::ClobberMemory();
   }
   state.SetItemsProcessed((int64_t)state.iterations() * W * H);
   pixman_image_unref(src);
   pixman_image_unref(dst);
}
BENCHMARK(BM_AlphaOver_Pixman);

}  // namespace
