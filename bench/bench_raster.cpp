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
#include <immintrin.h>
#include <string.h>

#include <algorithm>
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
 * The check each pair makes once per run: the largest difference of one
 * byte between our output and the reference's (bytes at positions whose
 * bit is set in 'skip', counted modulo 4, are left out) and the share of
 * bytes that differ. Beyond the pair's tolerance the benchmark fails.
 */
void
CompareOutputs(benchmark::State &state, const uint8 *ours, const uint8 *ref, size_t n,
               uint32 tolerance, uint32 skip = 0)
{
   uint32 most = 0;
   size_t differ = 0;
   for (size_t i = 0; i < n; i++) {
      if (skip & (1u << (i % 4))) {
         continue;
      }
      uint32 d = ours[i] > ref[i] ? ours[i] - ref[i] : ref[i] - ours[i];
      most = d > most ? d : most;
      differ += d != 0;
   }
   state.counters["maxdiff"] = most;
   state.counters["differ%"] = 100.0 * (double)differ / (double)n;
   if (most > tolerance) {
      state.SkipWithError("the outputs differ beyond the pair's tolerance");
   }
}

/*
 * Fills and copies.
 */

void
BM_FillRect(benchmark::State &state)
{
   Image32 dst(W, H), ref(W, H);
   for (auto _ : state) {
      Raster_FillRect(dst.Bytes(), dst.Pitch(), 4, 0x11223344, 0, 0, W, H);
      benchmark::ClobberMemory();
   }
   pixman_fill(ref.px.data(), W, 32, 0, 0, W, H, 0x11223344);
   CompareOutputs(state, dst.Bytes(), ref.Bytes(), dst.Size(), 0);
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

const uint32 convertPalette = 0x010305u;

uint32
ConvertPitch(uint32 depth)
{
   return W * (depth == 8 ? 1 : depth == 24 ? 3 : depth / 8);
}

/* pixman's SRC composite between the formats of two depths. */
struct PixmanConvert {
   pixman_image_t *src, *dst;
   pixman_indexed_t indexed;

   PixmanConvert(uint32 srcDepth, uint32 dstDepth, Image32 &srcMem, Image32 &dstMem)
   {
      auto format = [](uint32 depth) {
         return depth == 16 ? PIXMAN_r5g6b5 : depth == 24 ? PIXMAN_r8g8b8
                : depth == 8 ? PIXMAN_c8 : PIXMAN_x8r8g8b8;
      };
      src = pixman_image_create_bits(format(srcDepth), W, H, srcMem.px.data(),
                                     (int)ConvertPitch(srcDepth));
      dst = pixman_image_create_bits(format(dstDepth), W, H, dstMem.px.data(),
                                     (int)ConvertPitch(dstDepth));
      if (srcDepth == 8) {
         indexed.color = 1;
         for (uint32 i = 0; i < 256; i++) {
            indexed.rgba[i] = 0xFF000000u | i * convertPalette;
         }
         pixman_image_set_indexed(src, &indexed);
      }
   }
   ~PixmanConvert()
   {
      pixman_image_unref(src);
      pixman_image_unref(dst);
   }
   void Run() { pixman_image_composite32(PIXMAN_OP_SRC, src, NULL, dst, 0, 0, 0, 0, 0, 0, W, H); }
};

void
BM_Convert(benchmark::State &state)
{
   uint32 srcDepth = (uint32)state.range(0), dstDepth = (uint32)state.range(1);
   Image32 src(W, H), dst(W, H, 2), ref(W, H, 2);
   uint32 palette[256];
   for (uint32 i = 0; i < 256; i++) {
      palette[i] = 0xFF000000u | i * convertPalette;
   }
   for (auto _ : state) {
      Raster_ConvertPixels(dst.Bytes(), ConvertPitch(dstDepth), dstDepth, src.Bytes(),
                           ConvertPitch(srcDepth), srcDepth, srcDepth == 8, palette, 0,
                           0, 0, 0, W, H);
      benchmark::ClobberMemory();
   }
   PixmanConvert(srcDepth, dstDepth, src, ref).Run();
   /* The unused byte of a 32-bit destination is left out. */
   CompareOutputs(state, dst.Bytes(), ref.Bytes(), (size_t)ConvertPitch(dstDepth) * H, 0,
                  dstDepth == 32 ? 0x8 : 0);
   state.SetItemsProcessed((int64_t)state.iterations() * W * H);
}
BENCHMARK(BM_Convert)->Args({16, 32})->Args({32, 16})->Args({24, 32})
   ->Args({32, 24})->Args({8, 32});

void
BM_Convert_Pixman(benchmark::State &state)
{
   uint32 srcDepth = (uint32)state.range(0), dstDepth = (uint32)state.range(1);
   Image32 srcMem(W, H), dstMem(W, H, 2);
   PixmanConvert convert(srcDepth, dstDepth, srcMem, dstMem);
   for (auto _ : state) {
      convert.Run();
      benchmark::ClobberMemory();
   }
   state.SetItemsProcessed((int64_t)state.iterations() * W * H);
}
BENCHMARK(BM_Convert_Pixman)->Args({16, 32})->Args({32, 16})->Args({24, 32})
   ->Args({32, 24})->Args({8, 32});

/*
 * Scaling: 1280 x 720 up to 1920 x 1080, and a 2x reduction from 3840 x 2160.
 * Argument 0 is the source height's multiple of 360 rows; argument 1 the
 * filter (1 bilinear, or box for the reduction; 0 nearest).
 */

/* pixman scaling a source onto a destination, with padded edges. */
struct PixmanScale {
   pixman_image_t *src, *dst;

   PixmanScale(Image32 &srcMem, Image32 &dstMem, bool bilinear)
      : src(srcMem.Pixman()), dst(dstMem.Pixman())
   {
      pixman_transform_t t;
      pixman_transform_init_scale(&t, pixman_double_to_fixed((double)srcMem.w / dstMem.w),
                                  pixman_double_to_fixed((double)srcMem.h / dstMem.h));
      pixman_image_set_transform(src, &t);
      pixman_image_set_filter(src, bilinear ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST,
                              NULL, 0);
      pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
   }
   ~PixmanScale()
   {
      pixman_image_unref(src);
      pixman_image_unref(dst);
   }
   void Run() { pixman_image_composite32(PIXMAN_OP_SRC, src, NULL, dst, 0, 0, 0, 0, 0, 0, W, H); }
};

/*
 * The reference of the box reduction by two: the same output (each row
 * halved with the weights 1/4, 1/2, 1/4 and rounded, then three halved
 * rows combined alike, the last pixel and row repeating), built
 * separately with AVX2: byte pairs summed by a multiply-add, each source
 * row halved once into a ring of three rows.
 */
#if defined(__x86_64__)
__attribute__((target("avx2"))) void
BoxHalveRow(uint8 *out, const uint8 *p, uint32 outW, uint32 inW)
{
   /* Per 16 bytes: the channels of pixels 0 and 1, then of 2 and 3, side by side. */
   const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,
                                          0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
   /* Pixels 0 and 2 of 16 bytes, widened. */
   const __m256i ends = _mm256_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1,
                                         0, -1, 1, -1, 2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1);
   const __m256i oneTwo = _mm256_set1_epi16(0x0201), two = _mm256_set1_epi16(2);
   uint32 i = 0;
   for (; i + 8 <= outW && 2 * i + 18 <= inW; i += 8) {
      __m256i h[2];
      for (int k = 0; k < 2; k++) {
         const uint8 *q = p + 8 * i + 32 * k;
         __m256i x = _mm256_loadu_si256((const __m256i *)q);
         __m256i y = _mm256_loadu_si256((const __m256i *)(q + 8));
         __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(x, pairs), oneTwo),
                                        _mm256_shuffle_epi8(y, ends));
         h[k] = _mm256_srli_epi16(_mm256_add_epi16(sum, two), 2);
      }
      __m256i v = _mm256_packus_epi16(h[0], h[1]);
      _mm256_storeu_si256((__m256i *)(out + 4 * i), _mm256_permute4x64_epi64(v, 0xD8));
   }
   for (; i < outW; i++) {
      for (uint32 c = 0; c < 4; c++) {
         auto at = [&](uint32 k) { return (uint32)p[4 * std::min(k, inW - 1) + c]; };
         out[4 * i + c] = (uint8)((at(2 * i) + 2 * at(2 * i + 1) + at(2 * i + 2) + 2) >> 2);
      }
   }
}

__attribute__((target("avx2"))) void
BoxHalveRows(uint8 *out, const uint8 *a, const uint8 *b, const uint8 *c, size_t n)
{
   const __m256i oneTwo = _mm256_set1_epi16(0x0201), two = _mm256_set1_epi16(2);
   const __m256i zero = _mm256_setzero_si256();
   size_t k = 0;
   for (; k + 32 <= n; k += 32) {
      __m256i x = _mm256_loadu_si256((const __m256i *)(a + k));
      __m256i y = _mm256_loadu_si256((const __m256i *)(b + k));
      __m256i z = _mm256_loadu_si256((const __m256i *)(c + k));
      __m256i ab[2] = {_mm256_unpacklo_epi8(x, y), _mm256_unpackhi_epi8(x, y)};
      __m256i cz[2] = {_mm256_unpacklo_epi8(z, zero), _mm256_unpackhi_epi8(z, zero)};
      __m256i h[2];
      for (int m = 0; m < 2; m++) {
         __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(ab[m], oneTwo), cz[m]);
         h[m] = _mm256_srli_epi16(_mm256_add_epi16(sum, two), 2);
      }
      _mm256_storeu_si256((__m256i *)(out + k), _mm256_packus_epi16(h[0], h[1]));
   }
   for (; k < n; k++) {
      out[k] = (uint8)((a[k] + 2 * b[k] + c[k] + 2) >> 2);
   }
}

void
BoxHalve(Image32 &dst, const Image32 &src, std::vector<uint8> ring[3])
{
   const size_t rowBytes = (size_t)dst.w * 4;
   auto halved = [&](uint32 r) -> const uint8 * {
      return ring[r % 3].data();
   };
   auto halve = [&](uint32 r) {
      BoxHalveRow(ring[r % 3].data(), (const uint8 *)src.px.data() + (size_t)r * src.w * 4,
                  dst.w, src.w);
   };
   halve(0);
   for (uint32 j = 0; j < dst.h; j++) {
      uint32 r1 = std::min(2 * j + 1, src.h - 1), r2 = std::min(2 * j + 2, src.h - 1);
      halve(r1);
      if (r2 != r1) {
         halve(r2);
      }
      BoxHalveRows(dst.Bytes() + j * rowBytes, halved(2 * j), halved(r1), halved(r2), rowBytes);
   }
}
#endif

/* Runs the box reference, or fails the benchmark where it cannot. */
bool
BoxReference(benchmark::State &state, Image32 &dst, const Image32 &src)
{
#if defined(__x86_64__)
   if (__builtin_cpu_supports("avx2") && src.w == 2 * dst.w && src.h == 2 * dst.h) {
      std::vector<uint8> ring[3];
      for (std::vector<uint8> &r : ring) {
         r.resize((size_t)dst.w * 4);
      }
      BoxHalve(dst, src, ring);
      return true;
   }
#endif
   state.SkipWithError("the box reference needs AVX2 and a reduction by two");
   return false;
}

void
BM_Scale(benchmark::State &state)
{
   uint32 sw = (uint32)state.range(0) * 640, sh = (uint32)state.range(0) * 360;
   bool filter = state.range(1) != 0;
   Image32 src(sw, sh), dst(W, H, 2), ref(W, H, 2);
   Rect s = {0, 0, (int32)sw, (int32)sh}, d = {0, 0, (int32)W, (int32)H};
   for (auto _ : state) {
      Raster_ScaleRect(dst.Bytes(), dst.Pitch(), &d, &d, src.Bytes(), src.Pitch(),
                       &s, (int)state.range(1));
      benchmark::ClobberMemory();
   }
   /*
    * The box reduction against its own reference, exactly. pixman's
    * bilinear weights have 7 bits where ours have 8, and its nearest
    * pixel is the one under the centre where ours is under the left edge:
    * those pairs report their difference.
    */
   if (filter && sw > W) {
      if (BoxReference(state, ref, src)) {
         CompareOutputs(state, dst.Bytes(), ref.Bytes(), dst.Size(), 0);
      }
   } else {
      PixmanScale(src, ref, filter).Run();
      CompareOutputs(state, dst.Bytes(), ref.Bytes(), dst.Size(), filter ? 4 : 255);
   }
   state.SetItemsProcessed((int64_t)state.iterations() * W * H);
}
BENCHMARK(BM_Scale)->Args({2, 1})->Args({2, 0})->Args({6, 1})->Args({6, 0});

/* pixman's filters; bilinear stands beside the box reduction as a floor. */
void
BM_Scale_Pixman(benchmark::State &state)
{
   uint32 sw = (uint32)state.range(0) * 640, sh = (uint32)state.range(0) * 360;
   Image32 srcMem(sw, sh), dstMem(W, H, 2);
   PixmanScale scale(srcMem, dstMem, state.range(1) != 0);
   for (auto _ : state) {
      scale.Run();
      benchmark::ClobberMemory();
   }
   state.SetItemsProcessed((int64_t)state.iterations() * W * H);
}
BENCHMARK(BM_Scale_Pixman)->Args({2, 1})->Args({2, 0})->Args({6, 1})->Args({6, 0});

/* The box reduction's own reference, the same work and output. */
void
BM_Scale_BoxReference(benchmark::State &state)
{
   uint32 sw = (uint32)state.range(0) * 640, sh = (uint32)state.range(0) * 360;
   Image32 src(sw, sh), dst(W, H, 2);
   for (auto _ : state) {
      if (!BoxReference(state, dst, src)) {
         break;
      }
      benchmark::ClobberMemory();
   }
   state.SetItemsProcessed((int64_t)state.iterations() * W * H);
}
BENCHMARK(BM_Scale_BoxReference)->Args({6, 1});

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
   Image32 once(W, H, 2), ref(W, H, 2);
   for (auto _ : state) {
      RasterAlphaOver(dst.Bytes(), 0, 0, dst.Pitch(), src.Bytes(), 0, 0,
                      src.Pitch(), W, H);
      benchmark::ClobberMemory();
   }
   /*
    * One pass each on the same destination: pixman rounds d * (255 - a) / 255
    * to nearest where ours truncates, one level apart at most; the unused
    * byte is left out.
    */
   RasterAlphaOver(once.Bytes(), 0, 0, once.Pitch(), src.Bytes(), 0, 0, src.Pitch(), W, H);
   pixman_image_t *s = src.Pixman(PIXMAN_a8r8g8b8), *d = ref.Pixman(PIXMAN_x8r8g8b8);
   pixman_image_composite32(PIXMAN_OP_OVER, s, NULL, d, 0, 0, 0, 0, 0, 0, W, H);
   pixman_image_unref(s);
   pixman_image_unref(d);
   CompareOutputs(state, once.Bytes(), ref.Bytes(), once.Size(), 1, 0x8);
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
