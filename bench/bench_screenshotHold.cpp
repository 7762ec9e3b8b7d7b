/*
 * bench_screenshotHold.cpp --
 *
 *    How long one screenshot holds the core thread at a time, for one
 *    screen of 1920 x 1080 and one of the largest size, 16384 x 16383,
 *    with the PNG library's defaults: the screenshot manager's frame step
 *    and every poll-loop turn until the answer, each timed on its own,
 *    under kvrLock as the core runs them; "max_hold_ms" is the longest of
 *    them over every iteration, the iteration time the whole screenshot
 *    from the request to its answer.
 *
 *    The manager on the software renderer's surface with the fake core's
 *    poll clock, and no window: what is measured is the screenshot alone.
 */

#include <benchmark/benchmark.h>
#include <string.h>

#include <algorithm>
#include <chrono>

#include "fakeCore.h"
#include "kvr.h"
#include "kvrBasicOps.h"
#include "kvrConfig.h"
#include "kvrFrame.h"
#include "kvrMemMgr.h"
#include "kvrRenderOps.h"
#include "kvrRendererCaps.h"
#include "kvrScreenShotMgr.h"
#include "pollLoop.h"
#include "preference.h"
#include "renderMainInt.h"
#include "svga3dFormat.h"
#include "swb.h"
#include "swbScreenComp.h"
#include "vthread.h"

namespace {

/* Smooth gradients with a little noise, like a desktop with a photo. */
uint32
Content(uint32 x, uint32 y, uint32 width, uint32 height)
{
   uint32 h = (x * 2654435761u) ^ (y * 40503u);
   uint32 r = (uint32)((uint64)x * 255 / width) ^ ((h >> 13) & 7);
   uint32 g = (uint32)((uint64)y * 255 / height) ^ ((h >> 17) & 3);
   uint32 b = ((x + y) / 12) & 0xFF;
   return 0xFF000000u | r << 16 | g << 8 | b;
}


struct Stack {
   uint32 sid = KVR_SURFACE_ID_NONE;
   bool ready = false;

   Stack(uint32 width, uint32 height)
   {
      VThread_Init("bench");
      FakeCore_Reset();
      FakeCore_InstallPollClock();
      KVRLock_Init();
      if (!Preference_CreateStateSystemOnly()) {
         return;
      }
      KVRMemMgrInitPoolData();
      KVRConfig_Read();
      KVRRenderOps_PowerOn();
      KVRRendererCaps caps;
      if (!KVRBasicOpsTable.startRenderer(&caps)) {
         return;
      }
      KVRRenderOps_Install(&KVRBasicOpsTable);
      renderMainState.maxTextureSize = 16384;
      renderMainState.current = KVR_RENDERER_BASIC_OPS;
      SWB_Init();
      SWBScreenComp_PowerOn();
      KVRScreenShotMgr_PowerOn();

      SWBScreenInfo s = {};
      s.id = 0;
      s.flags = SWB_SCREEN_PRIMARY;
      s.width = width;
      s.height = height;
      SWBScreen_Define(&s);
      SurfaceExtent size = { width, height, 1 };
      sid = KVRRenderOps_DefineSurface(KVRRenderOps_Live(), 0x28, 0, 2, 0,
                                       KVR_SURFACE_KIND_HOSTED, SVGA3D_X8R8G8B8, 1, 1, 0, 0,
                                       size, 1, 0, NULL);
      if (sid == KVR_SURFACE_ID_NONE) {
         return;
      }
      SDrawImage image;
      KVRBasicOps_SurfaceImage(sid, 0, 0, &image);
      for (uint32 y = 0; y < height; y++) {
         uint32 *row = (uint32 *)(image.data + (size_t)y * image.rowPitch);
         for (uint32 x = 0; x < width; x++) {
            row[x] = Content(x, y, width, height);
         }
      }
      SWBScreenComp_SetScreenSurface(0, sid);
      ready = true;
   }

   ~Stack()
   {
      KVRLock_Acquire();
      KVRScreenShotMgr_PowerOff();
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
      FakeCore_AdvanceClock(0);
      SWBScreen_DestroyAll();
      SWBScreenComp_PowerOff();
      SWB_Exit();
      if (sid != KVR_SURFACE_ID_NONE) {
         KVRRenderOps_DestroySurface(KVRRenderOps_Live(), sid);
      }
      KVRBasicOpsTable.stopRenderer();
      KVRRenderOps_Install(NULL);
      KVRRenderOps_PowerOff();
      KVRMemMgr_Exit();
      KVRConfig_Free();
      Preference_Exit();
      KVRLock_Exit();
      Poll_Shutdown();
   }
};


uint64 pngBytes;
bool answered;

void
Answered(const KVRScreenShotResult *result, void *)
{
   pngBytes = result->numImages == 1 ? result->images[0].size : 0;
   answered = true;
}


/* Runs step under kvrLock and gives its time in seconds. */
template <typename F>
double
Held(F step)
{
   auto start = std::chrono::steady_clock::now();
   KVRLock_Acquire();
   step();
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}


void
BM_ScreenshotHold(benchmark::State &state)
{
   uint32 width = (uint32)state.range(0), height = (uint32)state.range(1);
   Stack stack(width, height);
   if (!stack.ready) {
      state.SkipWithError("the stack did not start");
      return;
   }
   KVRScreenShotRequest req = {};
   req.callback = Answered;
   req.format = KVR_SCREENSHOT_FORMAT_PNG;
   double longest = 0;

   for (auto _ : state) {
      answered = false;
      longest = std::max(longest, Held([&] { KVRScreenShotMgr_Request(&req); }));
      /* Frames come while the request waits: each runs the manager's step. */
      while (!answered) {
         longest = std::max(longest, Held([] { KVRScreenShotMgr_RunQueue(); }));
         if (answered) {
            break;
         }
         auto start = std::chrono::steady_clock::now();
         FakeCore_AdvanceClock(0);
         longest = std::max(longest, std::chrono::duration<double>(
                                        std::chrono::steady_clock::now() - start).count());
      }
   }
   state.counters["max_hold_ms"] = longest * 1000;
   state.counters["png_bytes"] = (double)pngBytes;
}
BENCHMARK(BM_ScreenshotHold)
   ->Args({ 1920, 1080 })
   ->Args({ 16384, 16383 })
   ->ArgNames({ "width", "height" })
   ->Unit(benchmark::kMillisecond)
   ->Iterations(3);

} // namespace
