/*
 * bench_swb.cpp --
 *
 *    One frame tick of the window builder on the software renderer at
 *    1920 x 1080: full damage through a window with its own image, through
 *    a 1.5 times scaled window and straight from the screen's surface, 64
 *    small rectangles, and a moving software cursor, each beside memcpy of
 *    the frame's bytes. Then regions: 10^4 seeded rectangles united into
 *    and subtracted from a 1920 x 1080 region, with and without the damage
 *    limits, beside pixman's regions doing the same.
 *
 *    The core's services are the test fake core's, and the modules the
 *    window builder tells about changes are its tests' recording
 *    stand-ins, whose call list is cleared after every frame.
 */

#include <benchmark/benchmark.h>
#include <pixman.h>
#include <string.h>

#include <vector>

#include "fakeCore.h"
#include "kvr.h"
#include "kvrBasicOps.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "kvrRenderOps.h"
#include "preference.h"
#include "renderMainInt.h"
#include "swbCursor.h"
#include "swbScreenComp.h"
#include "swbWinComp.h"
#include "vmregion.h"

namespace {

// The frame benchmarks share one lazily built world: each replaces its only window, then per
// iteration adds damage or moves the cursor and runs a tick. The region benchmarks need none of
// that and feed the same generated rectangles to both region libraries. W and H serve both halves
// as the screen's size, the region's frame and the range of the random corners, so a change here
// also changes the byte counts.
const uint32 W = 1920, H = 1080;

/* The window builder powered on over the software renderer, once. */
struct World {
   uint32 screenSurface;

   // The services come up first, then the renderer, then the window builder, and only then the
   // screen, surface and cursor that the first tick draws. The tick hooks must be set before Frame
   // runs, as they are how a tick of the fake core reaches the composing code.
   World()
   {
      FakeCore_Reset();
      FakeCore_InstallPollClock();
      FakeCore_AdvanceClock(1000000);
      KVRLock_Init();
      Preference_CreateStateSystemOnly();
      KVRConfig_Read();
      KVRMemMgrInitPoolData();
      KVRRenderOps_PowerOn();
      KVRRendererCaps caps;
      KVRBasicOpsTable.startRenderer(&caps);
      KVRRenderOps_Install(&KVRBasicOpsTable);
      renderMainState.maxTextureSize = 4096;
      renderMainState.current = KVR_RENDERER_BASIC_OPS;
      fakeCore.tick.composeScreens = SWBScreenComp_ComposeScreens;
      fakeCore.tick.composeWindows = SWBWinComp_ComposeWindows;
      fakeCore.tick.clearComposedDamage = SWBScreenComp_ClearComposedDamage;
      SWB_Init();
      SWBScreenComp_PowerOn();
      SWBCursor_PowerOn();
      SWBWinComp_PowerOn();

      SWBScreenInfo s = {};
      s.width = W;
      s.height = H;
      SWBScreen_Define(&s);
      screenSurface = KVRRenderOps_DefineSurface(KVRRenderOps_Live(), 0x28, 0, 2, 0, 0, 1, 1,
                                                 1, 0, 0, SurfaceExtent{ W, H, 1 }, 1, 0,
                                                 NULL);
      SDrawImage image;
      KVRBasicOps_SurfaceImage(screenSurface, 0, 0, &image);
      // Noise from a fixed seed gives the same picture in each run. The top byte is taken because
      // the low bits of such a generator repeat after short periods.
      uint32 seed = 1;
      for (uint32 i = 0; i < image.rowPitch * H; i++) {
         seed = seed * 1664525 + 1013904223;
         image.data[i] = (uint8)(seed >> 24);
      }
      SWBScreenComp_SetScreenSurface(0, screenSurface);

      // 32 x 32 pixels of 4 bytes, all 0xC0, so alpha is neither 0 nor 255 and the cursor has to
      // be blended.
      std::vector<uint8> pixels(32 * 32 * 4, 0xC0);
      SWBCursorDef def = {};
      def.type = RASTER_CURSOR_ALPHA;
      def.width = def.height = 32;
      def.alpha.pixels = pixels.data();
      SWBCursor_Define(&def);
      // This tick takes the work of the first definitions, so that it isn't timed.
      Frame();
   }

   /* One window alone: its source, its destination and whether it draws the cursor. */
   void Show(Rect src, Rect dest, bool softCursor)
   {
      // Show is called by several benchmarks, and the library may call one benchmark repeatedly
      // while it looks for an iteration count. The window of the previous call therefore has to go
      // before id 1 is defined again.
      SWBWindow *old = SWBWindow_Get(1);
      if (old != NULL) {
         SWBWindow_Destroy(old);
      }
      SWBWindowInfo w;
      SWBWindow_InitInfo(&w, 1);
      w.hostWindow = 1;
      w.srcRect = src;
      w.screenId = 0;
      w.destRect = dest;
      // Right and bottom equal width and height only because each caller's destination starts at
      // 0, 0.
      w.hostWidth = (uint32)dest.right;
      w.hostHeight = (uint32)dest.bottom;
      w.flags |= SWB_WINDOW_IS_RENDERING;
      SWBWinComp_SetSoftCursor(softCursor, SWB_INVALID_ID);
      SWBWindow_Define(&w);
      // The new window's first tick runs here, outside the caller's timed loop.
      Frame();
   }

   // Clearing the recorded calls keeps their list from growing with the iteration count. It is
   // part of the timed work in each frame benchmark.
   static void Frame()
   {
      KVRFrame_Tick();
      FakeCore_ClearCalls();
   }
};

// Built on first use, so a run filtered to the region benchmarks never powers the window builder
// on. State carries over between benchmarks: Show resets the window and the soft cursor setting,
// but not the cursor's position.
World &
TheWorld()
{
   static World world;
   return world;
}


// Counts the whole destination: 1920 * 1080 * 4 = 8,294,400 bytes a frame. The cast keeps the
// product in 64 bits; 518 frames would already pass 32.
void
SetBytes(benchmark::State &state)
{
   state.SetBytesProcessed((int64_t)state.iterations() * W * H * 4);
}


void
BM_FrameOwnImage(benchmark::State &state)
{
   World &w = TheWorld();
   w.Show({ 0, 0, (int32)W, (int32)H }, { 0, 0, (int32)W, (int32)H }, true);
   for (auto _ : state) {
      // Damage is added anew for each tick; without this, later iterations would time ticks with
      // nothing new to draw.
      SWBScreenComp_DamageScreen(0);
      World::Frame();
   }
   SetBytes(state);
}
BENCHMARK(BM_FrameOwnImage)->Unit(benchmark::kMicrosecond);


void
BM_FrameScaled(benchmark::State &state)
{
   World &w = TheWorld();
   // 1280 x 720 becomes 1920 x 1080, so each source pixel yields 2.25 destination pixels. The rate
   // still counts destination bytes, to compare with the unscaled frames.
   w.Show({ 0, 0, 1280, 720 }, { 0, 0, (int32)W, (int32)H }, false);
   for (auto _ : state) {
      SWBScreenComp_DamageScreen(0);
      World::Frame();
   }
   SetBytes(state);
}
BENCHMARK(BM_FrameScaled)->Unit(benchmark::kMicrosecond);


void
BM_FrameDirect(benchmark::State &state)
{
   World &w = TheWorld();
   // The rectangles are those of BM_FrameOwnImage; only the soft cursor flag differs, and it
   // decides between the window's own image and the direct path.
   w.Show({ 0, 0, (int32)W, (int32)H }, { 0, 0, (int32)W, (int32)H }, false);
   for (auto _ : state) {
      SWBScreenComp_DamageScreen(0);
      World::Frame();
   }
   SetBytes(state);
}
BENCHMARK(BM_FrameDirect)->Unit(benchmark::kMicrosecond);


void
BM_Frame64Rects(benchmark::State &state)
{
   World &w = TheWorld();
   w.Show({ 0, 0, (int32)W, (int32)H }, { 0, 0, (int32)W, (int32)H }, true);
   for (auto _ : state) {
      for (int32 i = 0; i < 64; i++) {
         // An 8 x 8 grid with steps of 1920 / 8 = 240 and 1080 / 8 = 135. The 32 pixel squares
         // stay 208 and 103 pixels apart, so none touch, and the last (i = 63) ends at 1712, 977,
         // inside the screen.
         Rect r = { (i % 8) * 240, (i / 8) * 135, 0, 0 };
         r.right = r.left + 32;
         r.bottom = r.top + 32;
         SWBScreenComp_AddDamage(0, &r);
      }
      World::Frame();
   }
   state.SetBytesProcessed((int64_t)state.iterations() * 64 * 32 * 32 * 4);
}
BENCHMARK(BM_Frame64Rects)->Unit(benchmark::kMicrosecond);


void
BM_FrameMovingCursor(benchmark::State &state)
{
   World &w = TheWorld();
   w.Show({ 0, 0, (int32)W, (int32)H }, { 0, 0, (int32)W, (int32)H }, true);
   int32 x = 0;
   for (auto _ : state) {
      // x stays within 0 to 1879, so 32 columns from it end at 1911 at most, short of the screen's
      // edge. A step of 7 leaves 25 columns shared between neighbouring positions.
      x = (x + 7) % (int32)(W - 40);
      SWBCursorState st = { 1, x, 500, SWB_INVALID_ID };
      SWBCursor_SetState(&st);
      World::Frame();
   }
   // Two cursor squares a frame: the one uncovered and the one drawn.
   state.SetBytesProcessed((int64_t)state.iterations() * 2 * 32 * 32 * 4);
}
BENCHMARK(BM_FrameMovingCursor)->Unit(benchmark::kMicrosecond);


void
BM_MemcpyFrame(benchmark::State &state)
{
   // Both buffers are written on construction, so the loop doesn't pay for the first touch of
   // their pages.
   std::vector<uint8> a(W * H * 4, 1), b(W * H * 4);
   for (auto _ : state) {
      memcpy(b.data(), a.data(), a.size());
      benchmark::ClobberMemory();
   }
   SetBytes(state);
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);


/*
 * Regions.
 */

std::vector<Rect>
SeededRects(void)
{
   std::vector<Rect> rects;
   uint32 seed = 12345;
   // The lowest 8 bits, the least random of this generator, are dropped before the remainder is
   // taken.
   auto next = [&seed](uint32 n) {
      seed = seed * 1103515245 + 12345;
      return (seed >> 8) % n;
   };
   for (int i = 0; i < 10000; i++) {
      Rect r;
      r.left = (int32)next(W);
      r.top = (int32)next(H);
      // Sides run from 1 to 64, so no rectangle is empty. Right can reach 1919 + 64 = 1983, so
      // some stick out of the frame.
      r.right = r.left + 1 + (int32)next(64);
      r.bottom = r.top + 1 + (int32)next(64);
      rects.push_back(r);
   }
   return rects;
}


/* Covered pixels of a region, to check that both libraries agree. */
uint64
Covered(Region *r)
{
   uint64 n = 0;
   // The sum of areas equals the covered pixels only while the region's rectangles don't overlap.
   for (uint32 i = 0; i < r->numRects; i++) {
      n += (uint64)(r->rects[i].right - r->rects[i].left) * (r->rects[i].bottom - r->rects[i].top);
   }
   return n;
}


uint64
Covered(pixman_region32_t *r)
{
   int count;
   // The boxes belong to the region and must not be freed here.
   pixman_box32_t *boxes = pixman_region32_rectangles(r, &count);
   uint64 n = 0;
   for (int i = 0; i < count; i++) {
      n += (uint64)(boxes[i].x2 - boxes[i].x1) * (boxes[i].y2 - boxes[i].y1);
   }
   return n;
}


void
RegionRun(benchmark::State &state, bool limits, bool subtract)
{
   static const std::vector<Rect> rects = SeededRects();
   const Rect frame = { 0, 0, (int32)W, (int32)H };
   uint64 covered = 0;
   for (auto _ : state) {
      // The region is built from nothing in each iteration, so setup and cleanup are timed too, as
      // they are in PixmanRun.
      Region region;
      Region_Init(&region);
      if (limits) {
         Region_SetLimits(&region, 128, 64, &frame);
      }
      if (subtract) {
         // Subtraction needs a full frame to cut from.
         Region_UnionRect(&region, &frame);
      }
      for (const Rect &r : rects) {
         if (subtract) {
            Region_SubtractRect(&region, &r);
         } else {
            Region_UnionRect(&region, &r);
         }
      }
      covered = Covered(&region);
      benchmark::DoNotOptimize(covered);
      Region_Cleanup(&region);
   }
   // The last iteration's count, to set beside that of the other runs with the same operation.
   state.counters["pixels"] = (double)covered;
}


void
PixmanRun(benchmark::State &state, bool subtract)
{
   static const std::vector<Rect> rects = SeededRects();
   uint64 covered = 0;
   for (auto _ : state) {
      pixman_region32_t region;
      pixman_region32_init(&region);
      if (subtract) {
         // The plain init above holds no memory, so initialising the region again loses nothing.
         pixman_region32_init_rect(&region, 0, 0, W, H);
      }
      for (const Rect &r : rects) {
         if (subtract) {
            pixman_region32_t cut;
            // pixman takes a corner and a size, not two corners. The sizes are at least 1, so the
            // casts can't wrap.
            pixman_region32_init_rect(&cut, r.left, r.top, (unsigned)(r.right - r.left),
                                      (unsigned)(r.bottom - r.top));
            pixman_region32_subtract(&region, &region, &cut);
            pixman_region32_fini(&cut);
         } else {
            pixman_region32_union_rect(&region, &region, r.left, r.top,
                                       (unsigned)(r.right - r.left),
                                       (unsigned)(r.bottom - r.top));
         }
      }
      covered = Covered(&region);
      benchmark::DoNotOptimize(covered);
      pixman_region32_fini(&region);
   }
   state.counters["pixels"] = (double)covered;
}


void BM_RegionUnion(benchmark::State &s) { RegionRun(s, false, false); }
void BM_RegionUnionLimited(benchmark::State &s) { RegionRun(s, true, false); }
void BM_PixmanUnion(benchmark::State &s) { PixmanRun(s, false); }
void BM_RegionSubtract(benchmark::State &s) { RegionRun(s, false, true); }
void BM_RegionSubtractLimited(benchmark::State &s) { RegionRun(s, true, true); }
void BM_PixmanSubtract(benchmark::State &s) { PixmanRun(s, true); }
BENCHMARK(BM_RegionUnion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegionUnionLimited)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanUnion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegionSubtract)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegionSubtractLimited)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanSubtract)->Unit(benchmark::kMicrosecond);

} // namespace
