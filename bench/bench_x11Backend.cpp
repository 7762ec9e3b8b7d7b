/*
 * bench_x11Backend.cpp --
 *
 *    The X11 presentation back end's present of a full 1920 x 1080
 *    damage on private Xvfbs: through shared memory, through plain
 *    images, and to a server reached over TCP; beside a bare XShmPutImage
 *    of a prepared image and a memcpy of the same bytes. Each present
 *    ends with an XSync, so that the server has drawn it. Xvfb's timing is
 *    indicative only.
 */

#include <benchmark/benchmark.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <map>
#include <string>
#include <vector>

#include "fakeCore.h"
#include "kvr.h"
#include "kvrBasicOps.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "kvrRenderOps.h"
#include "kvrRendererCaps.h"
#include "preference.h"
#include "xvfbServer.h"
/* After the C++ headers: they bring in the X macros. */
#include "kvrXlib.h"
#include "swb.h"
#include "vmregion.h"
#include "x11Backend.h"
#include "xConnection.h"
#include "xDoubles.h"

namespace {

constexpr uint32 WIDTH = 1920;
constexpr uint32 HEIGHT = 1080;

// Sets up the process-wide state once. If either server fails to start, nothing after it is
// initialized and ready stays false, which the X benchmarks check before they go on.
struct Env {
   XvfbServer local;
   XvfbServer tcp;
   bool ready = false;

   Env()
   {
      local.SetScreen("1920x1080x24");
      tcp.SetScreen("1920x1080x24");
      // Only this server accepts TCP connections; BM_PresentTcp reaches it that way.
      tcp.SetListenTcp(true);
      if (!local.Start() || !tcp.Start()) {
         return;
      }
      KVRLock_Init();
      KVRXlib_Init();
      FakeCore_Reset();
      FakeCore_InstallPollClock();
      // The preferences have to exist before KVRConfig_Read(), which is called two steps further
      // on.
      Preference_CreateStateSystemOnly();
      KVRMemMgrInitPoolData();
      KVRConfig_Read();
      KVRRenderOps_PowerOn();
      KVRRendererCaps caps;
      KVRBasicOpsTable.startRenderer(&caps);
      KVRRenderOps_Install(&KVRBasicOpsTable);
      XConnection_Init();
      XConnBuildXServerPropString();
      X11Backend_Init();
      ready = true;
   }
};

Env &
TheEnv()
{
   // Built by the first benchmark that asks for it, not at registration, so running BM_Memcpy
   // alone starts no server.
   static Env env;
   return env;
}


void
SetNoShm(bool on)
{
   // The configuration is freed and read again for the new value to be picked up. Both values are
   // written explicitly, so TRUE from one benchmark does not carry over into the next.
   Preference_SetFromString(on ? "vga.noSHM=TRUE" : "vga.noSHM=FALSE", TRUE);
   KVRConfig_Free();
   KVRConfig_Read();
}


/* One window on a server, presented with full damage per iteration. */
void
PresentLoop(benchmark::State &state, const XvfbServer &server, const std::string &name,
            bool noShm)
{
   Env &env = TheEnv();
   if (!env.ready) {
      state.SkipWithError("no Xvfb");
      return;
   }
   // Set before X11Backend_Start(), so the back end starts with the choice already in place.
   SetNoShm(noShm);
   fakeCore.x11Display = name;
   if (!X11Backend_Start()) {
      state.SkipWithError("back end did not start");
      return;
   }
   // A connection separate from the back end's. It uses the server's own display name, even when
   // the back end is given the TCP name.
   Display *ui = XOpenDisplay(server.Display().c_str());
   Window host = XCreateSimpleWindow(ui, DefaultRootWindow(ui), 0, 0, WIDTH, HEIGHT, 0, 0, 0);
   XMapWindow(ui, host);
   // Requests on different connections have no fixed order. The sync makes sure that the window
   // exists on the server before anything else uses its ID.
   XSync(ui, False);
   XDoubles_DefineWindow(0, host, SWB_WINDOW_IS_RENDERING,
                         { 0, 0, (int32)WIDTH, (int32)HEIGHT });
   SWBWindowInfo info;
   SWBWindow_GetInfo(0, &info);
   // The surface has the window's size, so a present needs no scaling: 1920 * 1080 * 4 = 8294400
   // bytes each time.
   KVRSurfaceID sid = KVRRenderOps_DefineSurface(KVRRenderOps_Live(), 0x28, 0, 2, 0, 1,
                                                 SVGA3D_X8R8G8B8, 1, 1, 0, 0,
                                                 SurfaceExtent{ WIDTH, HEIGHT, 1 }, 1, 0,
                                                 NULL);
   SurfaceImageRef ref = { sid, 0, 0 };
   SurfaceRect all = { 0, 0, WIDTH, HEIGHT };
   KVRRenderOps_Live()->basicColorFill(&ref, 0xFF336699, &all);
   X11Backend_WindowChanged(&info, 0x1 | 0x200000);

   Region damage;
   Region_Init(&damage);
   Rect full = { 0, 0, (int32)WIDTH, (int32)HEIGHT };
   // The region is one rectangle covering the window, built once and reused by each present.
   Region_UnionRect(&damage, &full);
   Display *console = XConnection_GetConsoleDisplay();
   for (auto _ : state) {
      X11Backend_PresentWindow(&info, sid, &damage);
      // XSync waits only for requests on its own connection, so it is called on the console
      // display; a sync on ui would not wait for the present.
      KVRXlib_XSync(console, False);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * WIDTH * HEIGHT * 4);
   Region_Cleanup(&damage);

   // Teardown runs backwards: the window change and the stop come while surface and window still
   // exist, which are destroyed afterwards.
   X11Backend_WindowChanged(&info, 0x2);
   X11Backend_Stop();
   KVRRenderOps_DestroySurface(KVRRenderOps_Live(), sid);
   XDoubles_RemoveWindows();
   XDestroyWindow(ui, host);
   XCloseDisplay(ui);
}


void
BM_PresentShm(benchmark::State &state)
{
   PresentLoop(state, TheEnv().local, TheEnv().local.Display(), false);
}
BENCHMARK(BM_PresentShm)->Unit(benchmark::kMillisecond);


void
BM_PresentPutImage(benchmark::State &state)
{
   PresentLoop(state, TheEnv().local, TheEnv().local.Display(), true);
}
BENCHMARK(BM_PresentPutImage)->Unit(benchmark::kMillisecond);


void
BM_PresentTcp(benchmark::State &state)
{
   // A host in front of the colon makes Xlib connect over TCP instead of a local socket. The noSHM
   // preference stays FALSE, as in BM_PresentShm.
   PresentLoop(state, TheEnv().tcp, "127.0.0.1:" + std::to_string(TheEnv().tcp.Number()),
               false);
}
BENCHMARK(BM_PresentTcp)->Unit(benchmark::kMillisecond);


/* The X floor: a prepared shared-memory image put and synced. */
void
BM_BareShmPutImage(benchmark::State &state)
{
   Env &env = TheEnv();
   if (!env.ready) {
      state.SkipWithError("no Xvfb");
      return;
   }
   Display *d = XOpenDisplay(env.local.Display().c_str());
   int screen = DefaultScreen(d);
   Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, WIDTH, HEIGHT, 0, 0, 0);
   XMapWindow(d, w);
   GC gc = XCreateGC(d, w, 0, NULL);
   XShmSegmentInfo shm = {};
   // Created without data first, because bytes_per_line is needed to size the segment.
   XImage *image = XShmCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, NULL, &shm,
                                   WIDTH, HEIGHT);
   shm.shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * HEIGHT, 0700 | IPC_CREAT);
   shm.shmaddr = image->data = (char *)shmat(shm.shmid, NULL, 0);
   // Marked for removal at once, so the segment disappears with its last detach even if the
   // process dies. Linux still lets the server attach while this process holds it.
   shmctl(shm.shmid, IPC_RMID, NULL);
   memset(image->data, 0x5A, (size_t)image->bytes_per_line * HEIGHT);
   XShmAttach(d, &shm);
   XSync(d, False);
   for (auto _ : state) {
      // No completion event is requested; the XSync that follows does the waiting.
      XShmPutImage(d, w, gc, image, 0, 0, 0, 0, WIDTH, HEIGHT, False);
      XSync(d, False);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * WIDTH * HEIGHT * 4);
   XShmDetach(d, &shm);
   shmdt(shm.shmaddr);
   // The pixels lived in the segment, which is already detached, so the pointer is cleared before
   // the image is destroyed.
   image->data = NULL;
   XDestroyImage(image);
   XFreeGC(d, gc);
   XDestroyWindow(d, w);
   XCloseDisplay(d);
}
BENCHMARK(BM_BareShmPutImage)->Unit(benchmark::kMillisecond);


void
BM_Memcpy(benchmark::State &state)
{
   std::vector<uint8_t> src((size_t)WIDTH * HEIGHT * 4, 0x5A);
   // Zero-filled on construction, so its pages are already mapped when timing starts.
   std::vector<uint8_t> dst(src.size());
   for (auto _ : state) {
      memcpy(dst.data(), src.data(), src.size());
      // Together with ClobberMemory this makes the copied bytes count as used, so the compiler
      // cannot drop the memcpy.
      benchmark::DoNotOptimize(dst.data());
      benchmark::ClobberMemory();
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)src.size());
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

} // namespace
