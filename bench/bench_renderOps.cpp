/*
 * bench_renderOps.cpp --
 *
 *    The 2D render operations through the live table under the software
 *    renderer at 1920 x 1080, each beside the library call it ends in (the
 *    cost of the table, the mapping and the synchronisation), beside
 *    memset or memcpy of the same bytes and beside pixman doing the same.
 */

#include <benchmark/benchmark.h>
#include <pixman.h>
#include <string.h>

#include <vector>

#include "kvrBasicOps.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "kvrRendererCaps.h"
#include "kvr.h"
#include "kvrRole.h"
#include "raster.h"
#include "sDraw.h"
#include "svga3dConvert.h"
#include "svga3dSurface.h"

/* The display program's role answers these; the benchmark has no role. */
void KVRRole_CheckHostEvents(Bool) {}
Bool KVRRole_AllowUnsafeFeatures(void) { return FALSE; }
/* The core's deferred work, which a recording request would schedule. */
void KVR_ScheduleDeferredWork(uint32) {}

namespace {

const uint32 W = 1920, H = 1080;
const uint32 SW = 1280, SH = 720;

/* The software renderer installed once, with the surfaces every run uses. */
struct World {
   KVRSurfaceID xrgb, xrgb2, argb, small, indexes, palette;

   // The order matters: the pools, the configuration and the started renderer come first, then the
   // table is installed, and only then are surfaces defined, because Define goes through
   // KVRRenderOps_Live().
   World()
   {
      KVRMemMgrInitPoolData();
      // BM_PalletBlt_Table changes this setting for its own run and puts back this value
      // afterwards.
      kvrConfig.kvr_allowApplyColorKeyFallbackMultimap = TRUE;
      KVRRenderOps_PowerOn();
      KVRRendererCaps caps;
      KVRBasicOpsTable.startRenderer(&caps);
      KVRRenderOps_Install(&KVRBasicOpsTable);
      xrgb = Define(SVGA3D_X8R8G8B8, W, H, 1);
      xrgb2 = Define(SVGA3D_X8R8G8B8, W, H, 2);
      argb = Define(SVGA3D_A8R8G8B8, W, H, 3);
      small = Define(SVGA3D_X8R8G8B8, SW, SH, 4);
      indexes = Define(SVGA3D_P8, W, H, 5);
      palette = Define(SVGA3D_X8R8G8B8, 256, 1, 6);
   }

   // Creates a one-level surface through the live table and fills its memory with a pseudo-random
   // pattern. Each caller passes its own seed, so the surfaces start out with different contents.
   static KVRSurfaceID Define(uint32 format, uint32 w, uint32 h, uint32 seed)
   {
      KVRSurfaceID sid = KVRRenderOps_DefineSurface(
         KVRRenderOps_Live(), 0x28, 0, 2, 0, 1, format, 1, 1, 0, 0,
         SurfaceExtent{ w, h, 1 }, 1, 0, NULL);
      SDrawImage image = Image(sid);
      // The size comes from the row pitch, not the width, so any padding at the end of a row is
      // filled as well, and the same loop serves 8-bit and 32-bit formats.
      uint32 bytes = image.rowPitch * h;
      for (uint32 i = 0; i < bytes; i++) {
         seed = seed * 1664525 + 1013904223;
         // The generator wraps modulo 2^32, where the low bits repeat with short periods, so the
         // top byte is stored. Seed 1 becomes 1015568748 and yields the byte 60.
         image.data[i] = (uint8)(seed >> 24);
      }
      return sid;
   }

   // Returns the description by value, but its data pointer refers to the surface's own memory.
   // The benchmarks that bypass the table call this before their timed loop, so the lookup is not
   // part of their time.
   static SDrawImage Image(KVRSurfaceID sid)
   {
      SDrawImage image;
      KVRBasicOps_SurfaceImage(sid, 0, 0, &image);
      return image;
   }

   // Wraps the surface's memory without copying it, so pixman reads and writes the same pixels as
   // the other variants. The format is the caller's choice and must have the surface's pixel size.
   // The caller owns the returned reference; Composite drops it for those that hand the image
   // over.
   static pixman_image_t *Pixman(KVRSurfaceID sid, pixman_format_code_t f)
   {
      SDrawImage i = Image(sid);
      return pixman_image_create_bits(f, (int)i.width, (int)i.height,
                                      (uint32_t *)i.data, (int)i.rowPitch);
   }
};

World &
TheWorld()
{
   // Built on the first call, when the first benchmark body runs, and shared by all of them
   // afterwards. Surfaces therefore keep what earlier benchmarks wrote: the fills, for example,
   // write xrgb, which the copies and the change map read.
   static World world;
   return world;
}

SurfaceImageRef
Ref(KVRSurfaceID sid)
{
   return SurfaceImageRef{ sid, 0, 0 };
}

void
Bytes(benchmark::State &state, size_t bytes)
{
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}

// 8294400 bytes. The memset and memcpy variants treat a frame as one contiguous block of this
// size, which matches the picture only while the row pitch is W * 4 = 7680.
const size_t FRAME = (size_t)W * H * 4;

/* Runs op once per iteration; each iteration moves one frame of bytes. */
template <typename F>
void
Frames(benchmark::State &state, F op)
{
   for (auto _ : state) {
      op();
      // Makes the compiler assume that the written pixels are read, so that it cannot drop stores
      // that the next iteration overwrites.
      benchmark::ClobberMemory();
   }
   // The count is in destination bytes even where the source is smaller, as in the stretch
   // (3686400 bytes) or the palette expansion (2073600 bytes), so rates within a group can be
   // compared.
   Bytes(state, FRAME);
}

/* A pixman operation over the whole frame; the images are released after. */
void
Composite(benchmark::State &state, pixman_op_t op, pixman_image_t *src,
          pixman_image_t *dst)
{
   Frames(state, [&]() {
      pixman_image_composite32(op, src, NULL, dst, 0, 0, 0, 0, 0, 0, W, H);
   });
   // Ownership of both images passes to this function, so callers must not use them after the
   // call. A benchmark body may run several times, and each run creates its own pair.
   pixman_image_unref(src);
   pixman_image_unref(dst);
}


/* Fill. */

void
BM_ColorFill_Table(benchmark::State &state)
{
   World &w = TheWorld();
   SurfaceImageRef ref = Ref(w.xrgb);
   SurfaceRect r = { 0, 0, W, H };
   Frames(state, [&]() {
      // The live table is fetched inside the timed operation, so the fetch and the indirect call
      // count towards the result.
      KVRRenderOps_Live()->basicColorFill(&ref, 0x11223344, &r);
   });
}

void
BM_ColorFill_Raster(benchmark::State &state)
{
   SDrawImage i = World::Image(TheWorld().xrgb);
   Frames(state, [&]() {
      Raster_FillRect(i.data, i.rowPitch, 4, 0x11223344, 0, 0, W, H);
   });
}

void
BM_ColorFill_Memset(benchmark::State &state)
{
   SDrawImage i = World::Image(TheWorld().xrgb);
   Frames(state, [&]() {
      // Only a single byte value can be repeated here, so the picture differs from the other
      // fills; the number of bytes written is the same.
      memset(i.data, 0x44, FRAME);
   });
}

void
BM_ColorFill_Pixman(benchmark::State &state)
{
   SDrawImage i = World::Image(TheWorld().xrgb);
   Frames(state, [&]() {
      // pixman_fill takes its stride in 32-bit words, not bytes, hence the division by 4.
      pixman_fill((uint32_t *)i.data, (int)(i.rowPitch / 4), 32, 0, 0, W, H,
                  0x11223344);
   });
}

BENCHMARK(BM_ColorFill_Table);
BENCHMARK(BM_ColorFill_Raster);
BENCHMARK(BM_ColorFill_Memset);
BENCHMARK(BM_ColorFill_Pixman);


/* Copies: the same format, and an opaque source into an alpha format. */

void
BM_SurfaceCopy_Table(benchmark::State &state, bool toAlpha)
{
   World &w = TheWorld();
   // The flag changes only the destination. Going from X8R8G8B8 to A8R8G8B8 the undefined fourth
   // byte has to become opaque alpha, so that case has no memcpy counterpart.
   SurfaceImageRef src = Ref(w.xrgb), dst = Ref(toAlpha ? w.argb : w.xrgb2);
   SurfaceCopyBox box = { 0, 0, 0, W, H, 1, 0, 0, 0 };
   Frames(state, [&]() {
      KVRRenderOps_Live()->surfaceCopy(&src, &dst, &box);
   });
}

void
BM_SurfaceCopy_Engine(benchmark::State &state, bool toAlpha)
{
   World &w = TheWorld();
   SDrawImage src = World::Image(w.xrgb);
   SDrawImage dst = World::Image(toAlpha ? w.argb : w.xrgb2);
   SurfaceCopyBox box = { 0, 0, 0, W, H, 1, 0, 0, 0 };
   Frames(state, [&]() {
      SVGA3dSurface_CopyBoxConvert(&src, &dst, &box);
   });
}

void
BM_SurfaceCopy_Memcpy(benchmark::State &state)
{
   World &w = TheWorld();
   SDrawImage src = World::Image(w.xrgb), dst = World::Image(w.xrgb2);
   Frames(state, [&]() {
      memcpy(dst.data, src.data, FRAME);
   });
}

void
BM_SurfaceCopy_Pixman(benchmark::State &state, bool toAlpha)
{
   World &w = TheWorld();
   pixman_image_t *src = World::Pixman(w.xrgb, PIXMAN_x8r8g8b8);
   // An x8r8g8b8 source reads as fully opaque, so the SRC operator writes 0xFF into the alpha byte
   // of an a8r8g8b8 destination.
   pixman_image_t *dst = toAlpha ? World::Pixman(w.argb, PIXMAN_a8r8g8b8)
                                 : World::Pixman(w.xrgb2, PIXMAN_x8r8g8b8);
   Composite(state, PIXMAN_OP_SRC, src, dst);
}

BENCHMARK_CAPTURE(BM_SurfaceCopy_Table, SameFormat, false);
BENCHMARK_CAPTURE(BM_SurfaceCopy_Engine, SameFormat, false);
BENCHMARK(BM_SurfaceCopy_Memcpy);
BENCHMARK_CAPTURE(BM_SurfaceCopy_Pixman, SameFormat, false);
BENCHMARK_CAPTURE(BM_SurfaceCopy_Table, XrgbToArgb, true);
BENCHMARK_CAPTURE(BM_SurfaceCopy_Engine, XrgbToArgb, true);
BENCHMARK_CAPTURE(BM_SurfaceCopy_Pixman, XrgbToArgb, true);


/* Linear stretch of 1280 x 720 onto 1920 x 1080. */

void
BM_StretchBlt_Table(benchmark::State &state)
{
   World &w = TheWorld();
   SurfaceImageRef src = Ref(w.small), dst = Ref(w.xrgb2);
   Rect sr = { 0, 0, SW, SH }, dr = { 0, 0, W, H };
   Frames(state, [&]() {
      KVRRenderOps_Live()->basicStretchBlt(&src, &dst, &sr, &dr, 1);
   });
}

void
BM_StretchBlt_Raster(benchmark::State &state)
{
   World &w = TheWorld();
   SDrawImage src = World::Image(w.small), dst = World::Image(w.xrgb2);
   Rect sr = { 0, 0, SW, SH }, dr = { 0, 0, W, H };
   Frames(state, [&]() {
      Raster_ScaleRect(dst.data, dst.rowPitch, &dr, &dr, src.data,
                       src.rowPitch, &sr, 1);
   });
}

void
BM_StretchBlt_Pixman(benchmark::State &state)
{
   World &w = TheWorld();
   pixman_image_t *src = World::Pixman(w.small, PIXMAN_x8r8g8b8);
   pixman_image_t *dst = World::Pixman(w.xrgb2, PIXMAN_x8r8g8b8);
   pixman_transform_t t;
   // A pixman transform maps destination coordinates back to the source, so the factor is source
   // over destination: 1280 / 1920 is about 0.667, and destination column 960 samples near source
   // column 640.
   pixman_transform_init_scale(&t, pixman_double_to_fixed((double)SW / W),
                               pixman_double_to_fixed((double)SH / H));
   pixman_image_set_transform(src, &t);
   pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, NULL, 0);
   // Repeats the border pixels. Without it, samples at the edges would blend with the transparent
   // black that pixman supplies outside an image.
   pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
   Composite(state, PIXMAN_OP_SRC, src, dst);
}

BENCHMARK(BM_StretchBlt_Table);
BENCHMARK(BM_StretchBlt_Raster);
BENCHMARK(BM_StretchBlt_Pixman);


/* Premultiplied blend of a whole frame. */

void
BM_AlphaBlend_Table(benchmark::State &state)
{
   World &w = TheWorld();
   SurfaceImageRef src = Ref(w.argb), dst = Ref(w.xrgb2);
   SurfaceBox box = { 0, 0, 0, W, H, 1 };
   Frames(state, [&]() {
      KVRRenderOps_Live()->basicAlphaBlend(&src, &dst, &box, &box);
   });
}

void
BM_AlphaBlend_SDraw(benchmark::State &state)
{
   World &w = TheWorld();
   SDrawImage src = World::Image(w.argb), dst = World::Image(w.xrgb2);
   Frames(state, [&]() {
      SDraw_AlphaBlendRect(dst.data, 0, 0, dst.rowPitch, src.data, 0, 0,
                           src.rowPitch, W, H);
   });
}

void
BM_AlphaBlend_Pixman(benchmark::State &state)
{
   World &w = TheWorld();
   pixman_image_t *src = World::Pixman(w.argb, PIXMAN_a8r8g8b8);
   // The surface is X8R8G8B8 but is opened with an alpha channel, so pixman blends the fourth byte
   // along with the colours.
   pixman_image_t *dst = World::Pixman(w.xrgb2, PIXMAN_a8r8g8b8);
   Composite(state, PIXMAN_OP_OVER, src, dst);
}

BENCHMARK(BM_AlphaBlend_Table);
BENCHMARK(BM_AlphaBlend_SDraw);
BENCHMARK(BM_AlphaBlend_Pixman);


/* Palette expansion of a whole 8-bit frame, on both paths. */

void
BM_PalletBlt_Table(benchmark::State &state, bool multimap)
{
   World &w = TheWorld();
   SurfaceImageRef src = Ref(w.indexes), pal = Ref(w.palette), dst = Ref(w.xrgb2);
   SurfaceCopyRect r = { 0, 0, W, H, 0, 0 };
   // The setting is global, so it selects the path for this run and must be restored below before
   // another benchmark reads it.
   kvrConfig.kvr_allowApplyColorKeyFallbackMultimap = multimap;
   Frames(state, [&]() {
      KVRRenderOps_Live()->palletBlt(&src, &pal, &dst, &r);
   });
   kvrConfig.kvr_allowApplyColorKeyFallbackMultimap = TRUE;
}

void
BM_PalletBlt_Raster(benchmark::State &state)
{
   World &w = TheWorld();
   SDrawImage src = World::Image(w.indexes), dst = World::Image(w.xrgb2);
   // The pointer outlives the temporary image because the entries lie in the palette surface
   // itself.
   const uint32 *palette = (const uint32 *)World::Image(w.palette).data;
   Frames(state, [&]() {
      Raster_ConvertPixelsTo32(dst.data, dst.rowPitch, src.data, src.rowPitch,
                               8, TRUE, palette, 0, 0, 0, 0, W, H);
   });
}

void
BM_PalletBlt_Pixman(benchmark::State &state)
{
   World &w = TheWorld();
   // pixman keeps a pointer to this table instead of copying it, so it must live as long as the
   // image; being static, it also keeps a large structure off the stack.
   static pixman_indexed_t indexed;
   const uint32 *palette = (const uint32 *)World::Image(w.palette).data;
   indexed.color = FALSE;
   for (uint32 i = 0; i < 256; i++) {
      // The palette's top byte holds pattern data, so it is forced to opaque: 0x00123456 becomes
      // 0xFF123456.
      indexed.rgba[i] = palette[i] | 0xFF000000u;
   }
   pixman_image_t *src = World::Pixman(w.indexes, PIXMAN_c8);
   pixman_image_set_indexed(src, &indexed);
   pixman_image_t *dst = World::Pixman(w.xrgb2, PIXMAN_x8r8g8b8);
   Composite(state, PIXMAN_OP_SRC, src, dst);
}

BENCHMARK_CAPTURE(BM_PalletBlt_Table, Fast, true);
BENCHMARK_CAPTURE(BM_PalletBlt_Table, Chunks, false);
BENCHMARK(BM_PalletBlt_Raster);
BENCHMARK(BM_PalletBlt_Pixman);


/* The change map of a whole changed frame, as a tile bitmap and as a list. */

void
BM_ChangeMap_Table(benchmark::State &state, int32 kind)
{
   World &w = TheWorld();
   std::vector<uint32> bgrx((size_t)W * H);
   std::vector<uint8> out(65536);
   Region region;
   Region_Init(&region);
   /* Sixteen bands, as a damage region of a busy frame holds. */
   for (uint32 i = 0; i < 16; i++) {
      // Multiplying before dividing leaves no gaps although 1080 / 16 is 67.5: the first bands
      // cover rows 0 to 67 and 67 to 135, end exclusive, and the last one ends at exactly 1080.
      Rect r = { 0, (int32)(i * H / 16), (int32)W, (int32)((i + 1) * H / 16) };
      Region_UnionRect(&region, &r);
   }
   uint32 length;
   Frames(state, [&]() {
      KVRRenderOps_Live()->changeMapBltToBGRX(
         KVR_SURFACE_ID_NONE, w.xrgb, &region, &kind, out.data(),
         (uint32)out.size(), &length, (uint8 *)bgrx.data(), 0, W * 4);
   });
   Region_Cleanup(&region);
}

void
BM_ChangeMap_Memcpy(benchmark::State &state)
{
   SDrawImage src = World::Image(TheWorld().xrgb);
   std::vector<uint32> bgrx((size_t)W * H);
   Frames(state, [&]() {
      // One contiguous copy of the frame, with no region to walk and no map to produce.
      memcpy(bgrx.data(), src.data, FRAME);
   });
}

void
BM_ChangeMap_Pixman(benchmark::State &state)
{
   World &w = TheWorld();
   std::vector<uint32> bgrx((size_t)W * H);
   pixman_image_t *src = World::Pixman(w.xrgb, PIXMAN_x8r8g8b8);
   pixman_image_t *dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H,
                                                  bgrx.data(), W * 4);
   Frames(state, [&]() {
      for (uint32 i = 0; i < 16; i++) {
         // Uses the same band edges as the region in BM_ChangeMap_Table; the height is the
         // difference of two rounded edges, so it alternates between 67 and 68 rows.
         pixman_image_composite32(PIXMAN_OP_SRC, src, NULL, dst, 0, i * H / 16,
                                  0, 0, 0, i * H / 16, W,
                                  (i + 1) * H / 16 - i * H / 16);
      }
   });
   // Composite issues one call per frame and cannot serve the sixteen bands, so the images are
   // released here, while bgrx still exists.
   pixman_image_unref(src);
   pixman_image_unref(dst);
}

BENCHMARK_CAPTURE(BM_ChangeMap_Table, Tiles, KVR_CHANGE_MAP_TILES);
BENCHMARK_CAPTURE(BM_ChangeMap_Table, Rects, KVR_CHANGE_MAP_RECTS);
BENCHMARK(BM_ChangeMap_Memcpy);
BENCHMARK(BM_ChangeMap_Pixman);

} // namespace
