/*
 * bench_glBasic.cpp --
 *
 *    GL Basic and the GL renderer on a private 1920 x 1080 Xvfb with
 *    Mesa's software GL: the present of a full-damage frame through the
 *    GL window back end (GL Basic's quad blit or the GL renderer's
 *    flipped present into the window and the buffer swap, finished)
 *    beside the software renderer's present through the X11 back end
 *    (shared memory put, synced), each frame filled through its table's
 *    colour fill; the GL renderer's start with its driver probes beside a
 *    restart that finds them cached, each followed by its stop; a
 *    full-frame surface upload through GL Basic's map and unmap beside a
 *    memcpy of the same bytes; and the conversion of a 1920 x 1080 YV12
 *    frame. Each side's pixels (the starts' caps and quirks) are checked
 *    once. Software GL timing is indicative only.
 */

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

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
#include "renderMain.h"
#include "xvfbServer.h"
/* After the C++ headers: they bring in the X macros. */
#include "GLHost.h"
#include "GLManager.h"
#include "GLQuirkInt.h"
#include "GLRenderer.h"
#include "GLWindow.h"
#include "glBasic.h"
#include "kvrXlib.h"
#include "swb.h"
#include "vmregion.h"
#include "x11Backend.h"
#include "xConnection.h"
#include "xDoubles.h"

/* The window back end asks which renderer runs. */
static int32 benchRenderer = KVR_RENDERER_BASIC_OPS;

int32
RenderMain_GetCurrentRendererId(void)
{
   return benchRenderer;
}

namespace {

constexpr uint32 WIDTH = 1920;
constexpr uint32 HEIGHT = 1080;
constexpr uint32 COLOUR = 0xFF336699;
constexpr uint32 MARK = 0xFFCC2211;

struct Env {
   XvfbServer server;
   bool ready = false;

   Env()
   {
      server.SetScreen("1920x1080x24");
      if (!server.Start()) {
         return;
      }
      setenv("DISPLAY", server.Display().c_str(), 1);
      KVRLock_Init();
      KVRXlib_Init();
      FakeCore_Reset();
      FakeCore_InstallPollClock();
      fakeCore.x11Display = server.Display();
      Preference_CreateStateSystemOnly();
      Preference_SetFromString("kvr.gl.allowUnsupportedDrivers=TRUE", TRUE);
      /* GLX then gives the GL renderer the core context it needs. */
      Preference_SetFromString("kvr.gl.allowCompatProfile=FALSE", TRUE);
      KVRMemMgrInitPoolData();
      KVRConfig_Read();
      KVRRenderOps_PowerOn();
      XConnection_Init();
      XConnBuildXServerPropString();
      X11Backend_Init();
      ready = true;
   }
};

Env &
TheEnv()
{
   static Env env;
   return env;
}


/* The colour at (x, y) of the first child window of host, or of host. */
uint32
ShownPixel(Display *d, Window host, int x, int y)
{
   Window root, parent, *children = NULL;
   unsigned int n = 0;
   XQueryTree(d, host, &root, &parent, &children, &n);
   Window w = n > 0 ? children[0] : host;
   if (children != NULL) {
      XFree(children);
   }
   XImage *image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
   uint32 pixel = image != NULL ? (uint32)XGetPixel(image, 0, 0) & 0xFFFFFF : 0;
   if (image != NULL) {
      XDestroyImage(image);
   }
   return pixel;
}


/* The GL renderer installed and started; false, with nothing left installed, when it does not. */
bool
StartGLRenderer(KVRRendererCaps *caps)
{
   KVRRenderOps_InstallRenderer(&GLRendererOps);
   if (!GLRendererOps.startRenderer(caps)) {
      KVRRenderOps_Uninstall();
      return false;
   }
   return true;
}


void
StopGLRenderer()
{
   GLRendererOps.stopRenderer();
   KVRRenderOps_Uninstall();
}


/* A renderer installed for one benchmark, and a window of the screen's size. */
struct Session {
   const KVRRenderOps *table;
   Display *ui = NULL;
   Window host = None;
   SWBWindowInfo info{};
   KVRSurfaceID sid = KVR_SURFACE_ID_NONE;
   Region damage;
   bool ok = false;

   Session(const KVRRenderOps *t, uint32 format = SVGA3D_X8R8G8B8) : table(t)
   {
      Region_Init(&damage);
      KVRRendererCaps caps;
      if (!TheEnv().ready) {
         return;
      }
      if (table == &GLRendererOps) {
         /* The shim starts on the installed table. */
         if (!StartGLRenderer(&caps)) {
            return;
         }
         benchRenderer = KVR_RENDERER_GL;
      } else {
         if (!table->startRenderer(&caps)) {
            return;
         }
         KVRRenderOps_Install(table);
         benchRenderer = table == &GLBasicOps ? KVR_RENDERER_GL_BASIC : KVR_RENDERER_BASIC_OPS;
      }
      ui = XOpenDisplay(TheEnv().server.Display().c_str());
      host = XCreateSimpleWindow(ui, DefaultRootWindow(ui), 0, 0, WIDTH, HEIGHT, 0, 0, 0);
      XMapWindow(ui, host);
      XSync(ui, False);
      XDoubles_DefineWindow(0, host, SWB_WINDOW_IS_RENDERING,
                            { 0, 0, (int32)WIDTH, (int32)HEIGHT });
      SWBWindow_GetInfo(0, &info);
      sid = KVRRenderOps_DefineSurface(table, 0x28, 0, 2, 0, 1, format, 1, 1, 0, 0,
                                       SurfaceExtent{ WIDTH, HEIGHT, 1 }, 1, 0, NULL);
      Rect full = { 0, 0, (int32)WIDTH, (int32)HEIGHT };
      Region_UnionRect(&damage, &full);
      ok = true;
   }

   ~Session()
   {
      Region_Cleanup(&damage);
      if (!ok) {
         return;
      }
      KVRRenderOps_DestroySurface(table, sid);
      XDoubles_RemoveWindows();
      XDestroyWindow(ui, host);
      XCloseDisplay(ui);
      if (table == &GLRendererOps) {
         StopGLRenderer();
      } else {
         table->stopRenderer();
         KVRRenderOps_Uninstall();
      }
      benchRenderer = KVR_RENDERER_BASIC_OPS;
   }

   /* The frame: COLOUR with a MARK square at the top left, so that a flip shows. */
   void Fill()
   {
      SurfaceImageRef ref = { sid, 0, 0 };
      SurfaceRect all = { 0, 0, WIDTH, HEIGHT };
      SurfaceRect mark = { 0, 0, 64, 64 };
      table->basicColorFill(&ref, COLOUR, &all);
      table->basicColorFill(&ref, MARK, &mark);
   }

   /* Whether the window shows the frame Fill drew. */
   bool Shown() const
   {
      return ShownPixel(ui, host, 10, 10) == (MARK & 0xFFFFFF) &&
             ShownPixel(ui, host, 10, HEIGHT - 10) == (COLOUR & 0xFFFFFF) &&
             ShownPixel(ui, host, WIDTH - 10, 10) == (COLOUR & 0xFFFFFF) &&
             ShownPixel(ui, host, WIDTH - 10, HEIGHT - 10) == (COLOUR & 0xFFFFFF);
   }
};


/* A full-damage frame through the GL window back end, on GL Basic or the GL renderer. */
void
PresentThroughGLWindow(benchmark::State &state, const KVRRenderOps *table)
{
   Session s(table);
   if (!s.ok || !GLWindowBackendOps.start() ||
       !GLWindowBackendOps.createWindow(&s.info, GLHOST_WINDOW_CREATE)) {
      state.SkipWithError("the renderer did not start on the Xvfb");
      return;
   }
   s.Fill();
   GLWindowBackendOps.present(&s.info, s.sid, &s.damage);
   ulvo_glFinish();
   if (!s.Shown()) {
      state.SkipWithError("the window does not show the frame");
   } else {
      for (auto _ : state) {
         GLWindowBackendOps.present(&s.info, s.sid, &s.damage);
         ulvo_glFinish();
      }
      if (!s.Shown()) {
         state.SkipWithError("the window no longer shows the frame");
      }
   }
   state.SetBytesProcessed((int64_t)state.iterations() * WIDTH * HEIGHT * 4);
   GLWindowBackendOps.destroyWindow(&s.info);
   GLWindowBackendOps.stop();
}


void
BM_PresentGLBasic(benchmark::State &state)
{
   PresentThroughGLWindow(state, &GLBasicOps);
}
BENCHMARK(BM_PresentGLBasic)->Unit(benchmark::kMillisecond)->UseRealTime();


void
BM_PresentGLRenderer(benchmark::State &state)
{
   PresentThroughGLWindow(state, &GLRendererOps);
}
BENCHMARK(BM_PresentGLRenderer)->Unit(benchmark::kMillisecond)->UseRealTime();


/* The reference: the software renderer through the X11 back end. */
void
BM_PresentSoftwareX11(benchmark::State &state)
{
   Session s(&KVRBasicOpsTable);
   if (!s.ok || !X11Backend_Start()) {
      state.SkipWithError("the X11 back end did not start");
      return;
   }
   s.Fill();
   X11Backend_WindowChanged(&s.info, 0x1 | 0x200000);
   Display *console = XConnection_GetConsoleDisplay();
   X11Backend_PresentWindow(&s.info, s.sid, &s.damage);
   KVRXlib_XSync(console, False);
   if (!s.Shown()) {
      state.SkipWithError("the window does not show the frame");
   } else {
      for (auto _ : state) {
         X11Backend_PresentWindow(&s.info, s.sid, &s.damage);
         KVRXlib_XSync(console, False);
      }
      if (!s.Shown()) {
         state.SkipWithError("the window no longer shows the frame");
      }
   }
   state.SetBytesProcessed((int64_t)state.iterations() * WIDTH * HEIGHT * 4);
   X11Backend_WindowChanged(&s.info, 0x2);
   X11Backend_Stop();
}
BENCHMARK(BM_PresentSoftwareX11)->Unit(benchmark::kMillisecond)->UseRealTime();


/*
 * One start and stop of the GL renderer, with the driver probes run again
 * when probe is set (the quirk cache emptied first); the caps and the
 * quirks the start settled on go to caps and quirks.
 */
bool
StartAndStop(bool probe, KVRRendererCaps *caps, GLQuirkInfo *quirks)
{
   if (probe) {
      memset(glQuirkCache, 0, sizeof glQuirkCache);
   }
   if (!StartGLRenderer(caps)) {
      return false;
   }
   *quirks = glManager.quirks;
   StopGLRenderer();
   return true;
}


/* A first start, which probes the driver, or a restart, which finds its quirks cached. */
void
StartGLRendererBench(benchmark::State &state, bool probe)
{
   KVRRendererCaps probed{}, again{};
   GLQuirkInfo probedQuirks{}, againQuirks{};
   if (!TheEnv().ready || !StartAndStop(true, &probed, &probedQuirks) ||
       !StartAndStop(false, &again, &againQuirks)) {
      state.SkipWithError("the GL renderer did not start on the Xvfb");
      return;
   }
   if (memcmp(&probed, &again, sizeof probed) != 0 ||
       memcmp(&probedQuirks, &againQuirks, sizeof probedQuirks) != 0) {
      state.SkipWithError("the restart settled on other caps or quirks");
      return;
   }
   KVRRendererCaps caps;
   GLQuirkInfo quirks;
   for (auto _ : state) {
      if (!StartAndStop(probe, &caps, &quirks)) {
         state.SkipWithError("a start failed");
         break;
      }
   }
   state.SetItemsProcessed((int64_t)state.iterations());
}


void
BM_StartGLRendererProbing(benchmark::State &state)
{
   StartGLRendererBench(state, true);
}
BENCHMARK(BM_StartGLRendererProbing)->Unit(benchmark::kMillisecond)->UseRealTime();


void
BM_RestartGLRenderer(benchmark::State &state)
{
   StartGLRendererBench(state, false);
}
BENCHMARK(BM_RestartGLRenderer)->Unit(benchmark::kMillisecond)->UseRealTime();


/* A full frame from client memory into the texture, through map and unmap. */
void
BM_SurfaceUploadGLBasic(benchmark::State &state)
{
   Session s(&GLBasicOps);
   if (!s.ok) {
      state.SkipWithError("GL Basic did not start");
      return;
   }
   std::vector<uint8_t> frame((size_t)WIDTH * HEIGHT * 4);
   for (size_t i = 0; i < frame.size(); i++) {
      frame[i] = (uint8_t)(i * 31);
   }
   SDrawImage src = { SVGA3D_X8R8G8B8, WIDTH, HEIGHT, 1, WIDTH * 4, WIDTH * HEIGHT * 4,
                      frame.data() };
   SurfaceImageRef ref = { s.sid, 0, 0 };
   SurfaceCopyBox box = { 0, 0, 0, WIDTH, HEIGHT, 1, 0, 0, 0 };
   GLBasicOps.surfaceUpload(&src, &ref, 0, &box);
   std::vector<uint8_t> back(frame.size());
   SDrawImage dst = src;
   dst.data = back.data();
   GLBasicOps.surfaceDownload(&ref, &dst, &box);
   if (back != frame) {
      state.SkipWithError("the upload did not arrive");
   }
   for (auto _ : state) {
      GLBasicOps.surfaceUpload(&src, &ref, 0, &box);
      ulvo_glFinish();
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)frame.size());
}
BENCHMARK(BM_SurfaceUploadGLBasic)->Unit(benchmark::kMillisecond)->UseRealTime();


void
BM_Memcpy(benchmark::State &state)
{
   std::vector<uint8_t> src((size_t)WIDTH * HEIGHT * 4, 0x5A);
   std::vector<uint8_t> dst(src.size());
   for (auto _ : state) {
      memcpy(dst.data(), src.data(), src.size());
      benchmark::DoNotOptimize(dst.data());
      benchmark::ClobberMemory();
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)src.size());
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();


/* A YV12 frame converted into a 32-bit surface: the chroma refresh and the draw. */
void
BM_YV12CopyGLBasic(benchmark::State &state)
{
   Session s(&GLBasicOps);
   if (!s.ok) {
      state.SkipWithError("GL Basic did not start");
      return;
   }
   KVRSurfaceID video = KVRRenderOps_DefineSurface(&GLBasicOps, 0x28, 0, 2, 0, 1, SVGA3D_YV12,
                                                   1, 1, 0, 0, SurfaceExtent{ WIDTH, HEIGHT, 1 },
                                                   1, 0, NULL);
   std::vector<uint8_t> frame((size_t)WIDTH * HEIGHT * 3 / 2, 128);
   memset(frame.data(), 235, (size_t)WIDTH * HEIGHT);   /* white */
   SDrawImage src = { SVGA3D_YV12, WIDTH, HEIGHT, 1, WIDTH, (uint32)frame.size(),
                      frame.data() };
   SurfaceImageRef vref = { video, 0, 0 };
   SurfaceImageRef dref = { s.sid, 0, 0 };
   SurfaceCopyBox whole = { 0, 0, 0, WIDTH, HEIGHT, 1, 0, 0, 0 };
   GLBasicOps.surfaceUpload(&src, &vref, 0, &whole);
   GLBasicOps.surfaceCopy(&vref, &dref, &whole);
   uint32 pixel = 0;
   SDrawImage one = { SVGA3D_X8R8G8B8, 1, 1, 1, 4, 4, (uint8 *)&pixel };
   SurfaceCopyBox first = { 0, 0, 0, 1, 1, 1, 0, 0, 0 };
   GLBasicOps.surfaceDownload(&dref, &one, &first);
   if ((pixel & 0xFFFFFF) < 0xFDFDFD) {
      state.SkipWithError("the conversion is not white");
   }
   for (auto _ : state) {
      GLBasicOps.surfaceCopy(&vref, &dref, &whole);
      ulvo_glFinish();
   }
   state.SetItemsProcessed((int64_t)state.iterations());
   KVRRenderOps_DestroySurface(&GLBasicOps, video);
}
BENCHMARK(BM_YV12CopyGLBasic)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
