/*
 * bench_kvrFrame.cpp --
 *
 *    Frame-rate control and the screenshot manager on the end-to-end
 *    tests' stack on a private Xvfb, for a 1920 x 1080 screen:
 *
 *    - one frame from a request to pixels for a full damage: the request,
 *      the deferred drain, the tick with screen and window composition
 *      on the software renderer, the X11 back end's put and an XSync;
 *      through shared memory and through plain images, beside a memcpy
 *      of the frame and a bare XPutImage of it with its XSync;
 *    - one screenshot request served as a per-screen PNG, with the
 *      default and the fast options, beside libpng alone writing the same
 *      rows with the same settings into memory.
 *
 *    Xvfb's timing is indicative only.
 */

#include <benchmark/benchmark.h>
#include <png.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "fakeCore.h"
#include "hidKeymap.h"
#include "kvr.h"
#include "kvrBasicOps.h"
#include "kvrFrame.h"
#include "kvrScreenShotMgr.h"
#include "kvrXlib.h"
#include "libpngReference.h"
#include "pixelsStack.h"
#include "vthread.h"
#include "xConnection.h"
#include "xvfbServer.h"
#include "xlibHeaders.h"

namespace {

constexpr uint32 WIDTH = 1920;
constexpr uint32 HEIGHT = 1080;

struct Env {
   XvfbServer server;
   bool ready = false;

   Env()
   {
      server.SetScreen("1920x1080x24");
      if (!server.Start()) {
         return;
      }
      VThread_Init("bench");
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


/* Smooth gradients with a little noise, like a desktop with a photo. */
uint32
Content(uint32 x, uint32 y)
{
   uint32 h = (x * 2654435761u) ^ (y * 40503u);
   uint32 r = (x * 255 / WIDTH) ^ ((h >> 13) & 7);
   uint32 g = (y * 255 / HEIGHT) ^ ((h >> 17) & 3);
   uint32 b = ((x + y) / 12) & 0xFF;
   return 0xFF000000u | r << 16 | g << 8 | b;
}


void
StopStack(PixelsStack &stack)
{
   KVRLock_Acquire();
   KVRScreenShotMgr_PowerOff();
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   KVRFrame_PowerOff();
   stack.Stop();
}


/* The stack with frame-rate control on, its frames unpaced; FALSE after a skip. */
bool
StartStack(benchmark::State &state, PixelsStack &stack, const char *noShm)
{
   Env &env = TheEnv();
   if (!env.ready ||
       !stack.Start(env.server.Display(),
                    { { "vga.noSHM", noShm }, { "kvr.maxCompositingFPS", "0" } }, WIDTH,
                    HEIGHT, WIDTH, HEIGHT, 0xFF336699)) {
      stack.Stop();
      state.SkipWithError("the stack did not start");
      return false;
   }
   /* Frame control first: the window compositor watches frames once the window renders. */
   FakeCore_SetDeferredWork(KVR_FRAME_DEFERRED_BIT, KVRFrame_Tick);
   KVRFrame_PowerOn();
   KVRScreenShotMgr_PowerOn();
   if (!stack.DefineWindow()) {
      StopStack(stack);
      state.SkipWithError("the window was not defined");
      return false;
   }
   SDrawImage image;
   KVRBasicOps_SurfaceImage(stack.screenSurface, 0, 0, &image);
   for (uint32 y = 0; y < HEIGHT; y++) {
      uint32 *row = (uint32 *)(image.data + (size_t)y * image.rowPitch);
      for (uint32 x = 0; x < WIDTH; x++) {
         row[x] = Content(x, y);
      }
   }
   PixelsStack::Damage(0, 0, WIDTH, HEIGHT);
   stack.Frame();
   return true;
}


void
RunFrames(benchmark::State &state, const char *noShm)
{
   PixelsStack stack;
   if (!StartStack(state, stack, noShm)) {
      return;
   }
   Display *console = XConnection_GetConsoleDisplay();
   size_t ticks = FakeCore_CountCalls("KVRRole_FrameFlush()");
   for (auto _ : state) {
      PixelsStack::Damage(0, 0, WIDTH, HEIGHT);
      KVRFrame_Request();
      FakeCore_AdvanceClock(0);
      KVRXlib_XSync(console, False);
   }
   if (FakeCore_CountCalls("KVRRole_FrameFlush()") - ticks != (size_t)state.iterations()) {
      state.SkipWithError("a request gave no frame");
   }
   state.SetBytesProcessed((int64_t)state.iterations() * WIDTH * HEIGHT * 4);
   StopStack(stack);
}


void
BM_FrameRequestShm(benchmark::State &state)
{
   RunFrames(state, "FALSE");
}
BENCHMARK(BM_FrameRequestShm)->Unit(benchmark::kMillisecond);


void
BM_FrameRequestPutImage(benchmark::State &state)
{
   RunFrames(state, "TRUE");
}
BENCHMARK(BM_FrameRequestPutImage)->Unit(benchmark::kMillisecond);


/* The floors: the frame's bytes copied once, and put once by the server. */
void
BM_FrameMemcpy(benchmark::State &state)
{
   std::vector<uint32> src(WIDTH * HEIGHT, 0xFF336699), dst(WIDTH * HEIGHT);
   for (auto _ : state) {
      memcpy(dst.data(), src.data(), src.size() * 4);
      benchmark::DoNotOptimize(dst.data());
      benchmark::ClobberMemory();
   }
   state.SetBytesProcessed((int64_t)state.iterations() * WIDTH * HEIGHT * 4);
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMillisecond);


void
BM_FrameXPutImage(benchmark::State &state)
{
   Env &env = TheEnv();
   Display *d = env.ready ? XOpenDisplay(env.server.Display().c_str()) : NULL;
   if (d == NULL) {
      state.SkipWithError("no X server");
      return;
   }
   int screen = DefaultScreen(d);
   Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, WIDTH, HEIGHT, 0, 0, 0);
   XMapWindow(d, w);
   GC gc = XCreateGC(d, w, 0, NULL);
   std::vector<uint32> pixels(WIDTH * HEIGHT);
   for (uint32 y = 0; y < HEIGHT; y++) {
      for (uint32 x = 0; x < WIDTH; x++) {
         pixels[(size_t)y * WIDTH + x] = Content(x, y);
      }
   }
   XImage *image = XCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, 0,
                                (char *)pixels.data(), WIDTH, HEIGHT, 32, WIDTH * 4);
   XSync(d, False);
   for (auto _ : state) {
      XPutImage(d, w, gc, image, 0, 0, 0, 0, WIDTH, HEIGHT);
      XSync(d, False);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * WIDTH * HEIGHT * 4);
   image->data = NULL;
   XDestroyImage(image);
   XFreeGC(d, gc);
   XDestroyWindow(d, w);
   XCloseDisplay(d);
}
BENCHMARK(BM_FrameXPutImage)->Unit(benchmark::kMillisecond);


uint64 pngBytes;
bool answered;

void
NoteSize(const KVRScreenShotResult *result, void *)
{
   pngBytes = result->numImages == 1 ? result->images[0].size : 0;
   answered = true;
}


/*
 * One screenshot request served: the capture in the frame step, the PNG
 * on the screenshot thread, and the answer from the poll loop.
 */
void
BM_ScreenshotPng(benchmark::State &state)
{
   PixelsStack stack;
   if (!StartStack(state, stack, "FALSE")) {
      return;
   }
   KVRScreenShotRequest req = {};
   req.fast = state.range(0) != 0;
   req.callback = NoteSize;
   req.format = KVR_SCREENSHOT_FORMAT_PNG;
   for (auto _ : state) {
      answered = false;
      KVRLock_Acquire();
      KVRScreenShotMgr_Request(&req);
      KVRScreenShotMgr_RunQueue();
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
      while (!answered) {
         FakeCore_AdvanceClock(0);
      }
   }
   state.counters["png_bytes"] = (double)pngBytes;
   state.SetBytesProcessed((int64_t)state.iterations() * WIDTH * HEIGHT * 4);
   FakeCore_AdvanceClock(0);
   StopStack(stack);
}
BENCHMARK(BM_ScreenshotPng)->Arg(0)->Arg(1)->ArgName("fast")->Unit(benchmark::kMillisecond);


/* libpng alone: the same BGRX rows as RGB with the same level and filter. */
void
BM_LibpngAlone(benchmark::State &state)
{
   bool fast = state.range(0) != 0;
   std::vector<uint32> pixels(WIDTH * HEIGHT);
   for (uint32 y = 0; y < HEIGHT; y++) {
      for (uint32 x = 0; x < WIDTH; x++) {
         pixels[(size_t)y * WIDTH + x] = Content(x, y);
      }
   }
   std::vector<uint8> out;
   for (auto _ : state) {
      out = LibpngEncode(pixels, WIDTH, HEIGHT, false, fast);
      if (out.empty()) {
         state.SkipWithError("libpng failed");
         return;
      }
   }
   state.counters["png_bytes"] = (double)out.size();
   state.SetBytesProcessed((int64_t)state.iterations() * WIDTH * HEIGHT * 4);
}
BENCHMARK(BM_LibpngAlone)->Arg(0)->Arg(1)->ArgName("fast")->Unit(benchmark::kMillisecond);

} // namespace
