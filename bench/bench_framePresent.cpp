/*
 * bench_framePresent.cpp --
 *
 *    One frame from the frame tick to pixels on private Xvfbs, for a full
 *    1920 x 1080 damage of the screen: screen and window composition on
 *    the software renderer, the X11 back end's copy into its store and
 *    its put, and an XSync so that the server has drawn it; through
 *    shared memory, through plain images, and to a server reached over
 *    TCP. bench_x11Backend measures the back end's present alone and the
 *    X floor beside it. Xvfb's timing is indicative only.
 */

#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "hidKeymap.h"
#include "kvr.h"
#include "kvrXlib.h"
#include "pixelsStack.h"
#include "xvfbServer.h"

namespace {

constexpr uint32 WIDTH = 1920;
constexpr uint32 HEIGHT = 1080;

struct Env {
   XvfbServer local;
   XvfbServer tcp;
   bool ready = false;

   Env()
   {
      local.SetScreen("1920x1080x24");
      tcp.SetScreen("1920x1080x24");
      tcp.SetListenTcp(true);
      if (!local.Start() || !tcp.Start()) {
         return;
      }
      KVRLock_Init();
      HIDKeymap_Init();
      KVRXlib_Init();
      ready = true;
   }
};


Env &
TheEnv()
{
   static Env env;
   return env;
}


void
RunFrames(benchmark::State &state, const std::string &display, const char *noShm)
{
   Env &env = TheEnv();
   PixelsStack stack;
   if (!env.ready ||
       !stack.Start(display, { { "vga.noSHM", noShm } }, WIDTH, HEIGHT, WIDTH, HEIGHT,
                    0xFF336699) ||
       !stack.DefineWindow()) {
      stack.Stop();
      state.SkipWithError("the stack did not start");
      return;
   }
   stack.Frame();
   for (auto _ : state) {
      PixelsStack::Damage(0, 0, WIDTH, HEIGHT);
      PixelsStack::Frame();
   }
   state.SetBytesProcessed((int64_t)state.iterations() * WIDTH * HEIGHT * 4);
   stack.Stop();
}


void
BM_FrameShm(benchmark::State &state)
{
   RunFrames(state, TheEnv().local.Display(), "FALSE");
}
BENCHMARK(BM_FrameShm)->Unit(benchmark::kMillisecond);


void
BM_FramePutImage(benchmark::State &state)
{
   RunFrames(state, TheEnv().local.Display(), "TRUE");
}
BENCHMARK(BM_FramePutImage)->Unit(benchmark::kMillisecond);


void
BM_FrameTcp(benchmark::State &state)
{
   RunFrames(state, "127.0.0.1:" + std::to_string(TheEnv().tcp.Number()), "FALSE");
}
BENCHMARK(BM_FrameTcp)->Unit(benchmark::kMillisecond);

} // namespace
