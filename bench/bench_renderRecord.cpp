/*
 * bench_renderRecord.cpp --
 *
 *    A 1080p frame of 2D operations (a background fill, window fills,
 *    scrolled and moved copies, a 512 x 512 upload) on the software
 *    renderer through the live table: with recording off, recording into
 *    a gzip replay file and recording into a plain one. Every side draws
 *    the same frame through the same table; before measuring, the frame
 *    drawn while recording is checked to be the frame drawn without.
 */

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fakeCore.h"
#include "kvrBasicOps.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "kvrRenderOps.h"
#include "kvrRenderRecord.h"
#include "kvrRendererCaps.h"

namespace {

const uint32 W = 1920, H = 1080;
const uint32 UP = 512;

struct World {
   KVRSurfaceID screen, window;
   std::vector<uint32> client;
   std::string scratch;

   World()
   {
      const char *tmp = getenv("TMPDIR");
      std::string tmpl = std::string(tmp != nullptr ? tmp : "/tmp") +
                         "/tessil-bench-record-XXXXXX";
      std::vector<char> buf(tmpl.begin(), tmpl.end());
      buf.push_back('\0');
      if (mkdtemp(buf.data()) != nullptr && chdir(buf.data()) == 0) {
         scratch = buf.data();
      }
      FakeCore_Reset();
      KVRMemMgrInitPoolData();
      KVRRenderOps_PowerOn();
      KVRRendererCaps caps;
      KVRBasicOpsTable.startRenderer(&caps);
      KVRRenderOps_Install(&KVRBasicOpsTable);
      screen = Define(W, H);
      window = Define(W, H);
      client.resize(UP * UP);
      uint32 seed = 11;
      for (uint32 &p : client) {
         seed = seed * 1664525 + 1013904223;
         p = 0xFF000000u | (seed >> 8);
      }
   }

   static KVRSurfaceID Define(uint32 w, uint32 h)
   {
      return KVRRenderOps_DefineSurface(KVRRenderOps_Live(), 0x28, 0, 2, 0, 1,
                                        SVGA3D_X8R8G8B8, 1, 1, 0, 0,
                                        SurfaceExtent{ w, h, 1 }, 1, 0, NULL);
   }

   /* One frame, through whatever table is live. */
   void Frame(uint32 n)
   {
      const KVRRenderOps *live = KVRRenderOps_Live();
      SurfaceImageRef s = { screen, 0, 0 }, win = { window, 0, 0 };
      SurfaceRect all = { 0, 0, W, H };
      live->basicColorFill(&s, 0xFF204060u, &all);
      for (uint32 i = 0; i < 8; i++) {
         SurfaceRect r = { 100 + 200 * i, 80 + 90 * i, 400, 300 };
         live->basicColorFill(&s, 0xFF000000u | (n * 977 + i * 0x10101), &r);
      }
      SDrawImage up = { SVGA3D_X8R8G8B8, UP, UP, 1, UP * 4, UP * UP * 4,
                        reinterpret_cast<uint8 *>(client.data()) };
      SurfaceCopyBox upBox = { 700, 300, 0, UP, UP, 1, 0, 0, 0 };
      live->surfaceUpload(&up, &s, 0, &upBox);
      /* A scroll of the upper half and four moved tiles. */
      SurfaceCopyBox scroll = { 0, 0, 0, W, H / 2, 1, 0, 16, 0 };
      live->surfaceCopy(&s, &win, &scroll);
      for (uint32 i = 0; i < 4; i++) {
         SurfaceCopyBox tile = { 64 + 400 * i, H / 2 + 40, 0, 256, 256, 1,
                                 300 + 100 * i, 200, 0 };
         live->surfaceCopy(&s, &win, &tile);
      }
   }

   std::vector<uint32> Pixels(KVRSurfaceID sid)
   {
      SDrawImage image;
      KVRBasicOps_SurfaceImage(sid, 0, 0, &image);
      const uint32 *p = reinterpret_cast<const uint32 *>(image.data);
      return std::vector<uint32>(p, p + (size_t)W * H);
   }
};

World &
TheWorld()
{
   static World world;
   return world;
}

/* Recording on (0 off, 1 gzip, 2 plain) around the run. */
void
Begin(int mode)
{
   if (mode == 0) {
      return;
   }
   kvrConfig.kvrReplay_useGzip = mode == 1;
   kvrConfig.kvrReplay_aggressiveFlush = FALSE;
   KVRRenderRecord_Open();
   KVRRenderOps_SetRecording(TRUE);
}

void
End(int mode)
{
   if (mode != 0) {
      KVRRenderOps_SetRecording(FALSE);
      KVRRenderRecord_Close();
   }
}

bool
SameFrameWhileRecording()
{
   World &w = TheWorld();
   std::vector<std::vector<uint32>> frames;
   for (int mode : { 0, 1, 2 }) {
      Begin(mode);
      w.Frame(1);
      End(mode);
      std::vector<uint32> both = w.Pixels(w.screen);
      std::vector<uint32> win = w.Pixels(w.window);
      both.insert(both.end(), win.begin(), win.end());
      frames.push_back(std::move(both));
   }
   return frames[0] == frames[1] && frames[0] == frames[2];
}

void
BM_Frame(benchmark::State &state, int mode)
{
   static const bool same = SameFrameWhileRecording();
   if (!same) {
      state.SkipWithError("the frame differs while recording");
      return;
   }
   World &w = TheWorld();
   Begin(mode);
   uint32 n = 0;
   for (auto _ : state) {
      w.Frame(n++);
   }
   End(mode);
   state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(BM_Frame, off, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Frame, gzip, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Frame, plain, 2)->Unit(benchmark::kMillisecond);
