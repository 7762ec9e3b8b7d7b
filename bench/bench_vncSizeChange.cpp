/*
 * A size change at the largest size the decoder takes (16384 x 16383 at
 * 32 bits, just under a gigabyte) through the decoder and the VNC
 * client's screens on the software renderer and window builder: one
 * DesktopSize update fed to the decoder, whose mode change goes to the
 * client, then the frame that the screens follow. The time of each
 * iteration is the change to the largest size and its first frame; the
 * change back to 640 x 480 and its frames are not timed. "held" is the
 * longest of the two steps, each of which runs as one call of the poll
 * loop in the program. After each change and the frames that fill its
 * surfaces the guest screen must have the size asked for.
 *
 * The flush of whole-screen damage at the largest size: the framebuffer
 * damaged whole once the screen is filled, then the frames that convert
 * it; "held" is the longest single frame's flush, "frames" how many it
 * took.
 */

#include <time.h>

#include <benchmark/benchmark.h>

#include "decodeHarness.h"
#include "fakeCore.h"
#include "kvncClient.h"
#include "kvncClientInt.h"
#include "kvr.h"
#include "msg.h"
#include "pollLoop.h"
#include "screenStack.h"

namespace {

constexpr uint32 LARGEST_W = 16384, LARGEST_H = 16383;


double
Seconds(void)
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return ts.tv_sec + ts.tv_nsec * 1e-9;
}


Bytes
DesktopSize(uint32 w, uint32 h)
{
   Bytes b;
   PutUpdate(b, 1);
   PutRect(b, 0, 0, w, h, -223);
   return b;
}


/* The decoder and the client's screens, powered as the program powers them. */
struct SizeChangeStack {
   ScreenStack stack;
   DecodeHarness h;
   bool up = false;

   bool Start()
   {
      DecodeTestSetUp();
      FakeCore_Reset();
      KVRLock_Init();
      KVRMsg_Init();
      PollDefault_Install();
      if (!stack.Start(LARGEST_W)) {
         return false;
      }
      MsgCallbackTable table{};
      table.post = [](MsgSeverity, const char *, const char *) {};
      Msg_InstallCallbacks(&table);
      if (!KVNCClient_PowerOn()) {
         return false;
      }
      KVRLock_AcquireGL();
      KVRLock_Acquire();
      up = true;
      h.cb.modeChange = KVNCClientModeChange;
      return h.Handshake(640, 480) == KVNC_STATUS_SUCCESS;
   }

   void Stop()
   {
      if (!up) {
         return;
      }
      KVNCDecode_Destroy(h.d);
      h.d = NULL;
      KVNCClient_PowerOff();
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
      KVRLock_ReleaseGL();
      stack.Stop();
      KVRMsg_Exit();
      Poll_Shutdown();
      KVRLock_Exit();
   }

   /* A change to w x h and one frame; the longer of the two in seconds, or -1. */
   double Change(uint32 w, uint32 hgt)
   {
      double start = Seconds();
      if (h.Feed(DesktopSize(w, hgt)) != KVNC_STATUS_SUCCESS) {
         return -1;
      }
      double decoded = Seconds();
      KVNCClient_FlushUpdates();
      double framed = Seconds();
      return std::max(decoded - start, framed - decoded);
   }

   /* Frames until the screens' surfaces are filled; whether screen 0 is w x h then. */
   bool Settle(uint32 w, uint32 hgt)
   {
      for (int i = 0; i < 64; i++) {
         KVNCClient_FlushUpdates();
      }
      const SWBScreenInfo *s = SWBScreen_Get(0);
      return s != NULL && s->width == w && s->height == hgt;
   }

   /* Whole-framebuffer damage and its frames: the longest flush in seconds; the frames. */
   double FlushWholeScreen(int *frames)
   {
      Rect all;
      Rect_SetXYWH(&all, 0, 0, vncClient.mode.width, vncClient.mode.height);
      Region_UnionRect(&vncClient.damage, &all);
      vncClient.damagePending = TRUE;
      double held = 0;
      for (*frames = 0; *frames < 1000 && (vncClient.damagePending ||
                                           vncClient.flushLeft.numRects != 0); ++*frames) {
         double start = Seconds();
         KVNCClient_FlushUpdates();
         held = std::max(held, Seconds() - start);
      }
      return held;
   }
};


void
BM_SizeChangeAtTheLargestSize(benchmark::State &state)
{
   SizeChangeStack s;
   if (!s.Start()) {
      state.SkipWithError("the decoder and screens did not start");
      s.Stop();
      return;
   }
   double held = 0;
   for (auto _ : state) {
      double step = s.Change(LARGEST_W, LARGEST_H);
      state.PauseTiming();
      if (step < 0 || !s.Settle(LARGEST_W, LARGEST_H) || s.Change(640, 480) < 0 ||
          !s.Settle(640, 480)) {
         state.SkipWithError("the screen did not follow the size change");
         break;
      }
      held = std::max(held, step);
      state.ResumeTiming();
   }
   state.counters["held_ms"] = held * 1000;
   s.Stop();
}

BENCHMARK(BM_SizeChangeAtTheLargestSize)->Unit(benchmark::kMillisecond)->Iterations(8);


void
BM_WholeScreenDamageFlushAtTheLargestSize(benchmark::State &state)
{
   SizeChangeStack s;
   if (!s.Start() || s.Change(LARGEST_W, LARGEST_H) < 0 || !s.Settle(LARGEST_W, LARGEST_H)) {
      state.SkipWithError("the decoder and screens did not start at the largest size");
      s.Stop();
      return;
   }
   double held = 0;
   int frames = 0;
   for (auto _ : state) {
      held = std::max(held, s.FlushWholeScreen(&frames));
   }
   state.counters["held_ms"] = held * 1000;
   state.counters["frames"] = frames;
   s.Stop();
}

BENCHMARK(BM_WholeScreenDamageFlushAtTheLargestSize)->Unit(benchmark::kMillisecond)
   ->Iterations(4);

}  // namespace
