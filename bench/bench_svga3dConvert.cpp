/*
 * bench_svga3dConvert.cpp --
 *
 *    The copy engine's fast paths on a whole 1920 x 1080 image, beside
 *    pixman's SRC composite between the same formats where pixman has
 *    them, and beside memcpy of the destination's bytes. Throughput is
 *    counted in destination bytes, so that the three figures of one path
 *    divide.
 */

#include <benchmark/benchmark.h>
#include <pixman.h>
#include <string.h>

#include <vector>

#include "svga3dConvert.h"

namespace {

const uint32 W = 1920, H = 1080;

struct Surface {
   std::vector<uint8> bytes;
   SDrawImage view;

   explicit Surface(uint32 format, uint32 seed = 1)
   {
      const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(format);
      SurfaceExtent extent = { W, H, 1 };
      view = SDrawImage{ format, W, H, 1, SVGA3dSurface_MinPitch(desc, &extent),
                         0, nullptr };
      SVGA3dSurface_FillSlicePitch(&view);
      bytes.resize(view.slicePitch);
      for (uint8 &b : bytes) {
         seed = seed * 1664525 + 1013904223;
         b = (uint8)(seed >> 24);
      }
      view.data = bytes.data();
   }
   pixman_image_t *Pixman(pixman_format_code_t format)
   {
      return pixman_image_create_bits(format, W, H, (uint32_t *)bytes.data(),
                                      view.rowPitch);
   }
};

void
Convert(benchmark::State &state, uint32 srcFormat, uint32 dstFormat)
{
   Surface src(srcFormat), dst(dstFormat, 2);
   SurfaceCopyBox box = { 0, 0, 0, W, H, 1, 0, 0, 0 };
   for (auto _ : state) {
      SVGA3dSurface_CopyBoxConvert(&src.view, &dst.view, &box);
      benchmark::ClobberMemory();
   }
   state.SetBytesProcessed((int64_t)state.iterations() * dst.bytes.size());
}

/*
 * pixman's SRC composite. Once per run its output is set beside the copy
 * engine's: the largest difference of one byte must stay within the
 * pair's tolerance: 0 where both keep the same bits; the video formats,
 * whose colour matrices and unused byte differ from pixman's, only report
 * the difference.
 */
void
Pixman(benchmark::State &state, uint32 srcFormat, uint32 dstFormat,
       pixman_format_code_t srcPixman, pixman_format_code_t dstPixman, uint32 tolerance)
{
   Surface src(srcFormat), dst(dstFormat, 2), ours(dstFormat, 2);
   pixman_image_t *s = src.Pixman(srcPixman);
   pixman_image_t *d = dst.Pixman(dstPixman);
   for (auto _ : state) {
      pixman_image_composite32(PIXMAN_OP_SRC, s, NULL, d, 0, 0, 0, 0, 0, 0, W,
                               H);
      benchmark::ClobberMemory();
   }
   pixman_image_unref(s);
   pixman_image_unref(d);
   SurfaceCopyBox box = { 0, 0, 0, W, H, 1, 0, 0, 0 };
   SVGA3dSurface_CopyBoxConvert(&src.view, &ours.view, &box);
   uint32 most = 0;
   size_t differ = 0;
   for (size_t i = 0; i < dst.bytes.size(); i++) {
      uint32 a = dst.bytes[i], b = ours.bytes[i];
      uint32 diff = a > b ? a - b : b - a;
      most = diff > most ? diff : most;
      differ += diff != 0;
   }
   state.counters["maxdiff"] = most;
   state.counters["differ%"] = 100.0 * (double)differ / (double)dst.bytes.size();
   if (most > tolerance) {
      state.SkipWithError("the copy engine's output differs beyond the pair's tolerance");
   }
   state.SetBytesProcessed((int64_t)state.iterations() * dst.bytes.size());
}

void
Memcpy(benchmark::State &state, uint32 dstFormat)
{
   Surface src(dstFormat), dst(dstFormat, 2);
   for (auto _ : state) {
      memcpy(dst.bytes.data(), src.bytes.data(), dst.bytes.size());
      benchmark::ClobberMemory();
   }
   state.SetBytesProcessed((int64_t)state.iterations() * dst.bytes.size());
}

} // namespace

/* The 2D class through the raster library. */
BENCHMARK_CAPTURE(Convert, R5G6B5_to_X8R8G8B8, SVGA3D_R5G6B5, SVGA3D_X8R8G8B8);
BENCHMARK_CAPTURE(Pixman, R5G6B5_to_X8R8G8B8, SVGA3D_R5G6B5, SVGA3D_X8R8G8B8,
                  PIXMAN_r5g6b5, PIXMAN_x8r8g8b8, 0);
BENCHMARK_CAPTURE(Convert, A8R8G8B8_to_R5G6B5, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5);
BENCHMARK_CAPTURE(Pixman, A8R8G8B8_to_R5G6B5, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5,
                  PIXMAN_a8r8g8b8, PIXMAN_r5g6b5, 0);
BENCHMARK_CAPTURE(Memcpy, R5G6B5, SVGA3D_R5G6B5);
BENCHMARK_CAPTURE(Memcpy, X8R8G8B8, SVGA3D_X8R8G8B8);

/* Alpha set to 0xFF. */
BENCHMARK_CAPTURE(Convert, X8R8G8B8_to_A8R8G8B8, SVGA3D_X8R8G8B8,
                  SVGA3D_A8R8G8B8);
BENCHMARK_CAPTURE(Pixman, X8R8G8B8_to_A8R8G8B8, SVGA3D_X8R8G8B8,
                  SVGA3D_A8R8G8B8, PIXMAN_x8r8g8b8, PIXMAN_a8r8g8b8, 0);

/* Red and blue swapped. */
BENCHMARK_CAPTURE(Convert, R8G8B8A8_to_A8R8G8B8, SVGA3D_R8G8B8A8_UNORM,
                  SVGA3D_A8R8G8B8);
BENCHMARK_CAPTURE(Pixman, R8G8B8A8_to_A8R8G8B8, SVGA3D_R8G8B8A8_UNORM,
                  SVGA3D_A8R8G8B8, PIXMAN_a8b8g8r8, PIXMAN_a8r8g8b8, 0);

/* Video formats to X8R8G8B8. */
BENCHMARK_CAPTURE(Convert, YUY2_to_X8R8G8B8, SVGA3D_YUY2, SVGA3D_X8R8G8B8);
BENCHMARK_CAPTURE(Pixman, YUY2_to_X8R8G8B8, SVGA3D_YUY2, SVGA3D_X8R8G8B8,
                  PIXMAN_yuy2, PIXMAN_x8r8g8b8, 255);
BENCHMARK_CAPTURE(Convert, UYVY_to_X8R8G8B8, SVGA3D_UYVY, SVGA3D_X8R8G8B8);
BENCHMARK_CAPTURE(Convert, YV12_to_X8R8G8B8, SVGA3D_YV12, SVGA3D_X8R8G8B8);
BENCHMARK_CAPTURE(Pixman, YV12_to_X8R8G8B8, SVGA3D_YV12, SVGA3D_X8R8G8B8,
                  PIXMAN_yv12, PIXMAN_x8r8g8b8, 255);

/* Between the planar formats. */
BENCHMARK_CAPTURE(Convert, NV12_to_YV12, SVGA3D_NV12, SVGA3D_YV12);
BENCHMARK_CAPTURE(Convert, YV12_to_NV12, SVGA3D_YV12, SVGA3D_NV12);
BENCHMARK_CAPTURE(Memcpy, NV12, SVGA3D_NV12);
