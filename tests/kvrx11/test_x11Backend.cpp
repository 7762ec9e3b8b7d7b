/*
 * The X11 presentation back end against private Xvfbs: a test-made
 * window stands in for the user interface's host window, the software
 * renderer holds the composed surface, and pixels are read back from the
 * presentation window with ImageMagick.
 */

#include <stdio.h>

#include <string.h>

#include <functional>
#include <string>

#include "kvrBasicOps.h"
#include "kvrRenderOps.h"
#include "kvrRendererCaps.h"
#include "xLayerTest.h"
/* After the test headers: they bring in the X macros. */
#include "kvrHWinMux.h"
#include "swb.h"
#include "vmregion.h"
#include "x11Backend.h"
#include "x11BackendInt.h"

namespace {

// The change mask Start passes for a window that is newly there and rendering. The store case
// passes the 0x200000 part by itself after it has cleared the rendering flag.
constexpr uint32 DEFINED_RENDERING = 0x1 | 0x200000;

// Fixture with one host window, one surface of the same size and window id 0. Fill draws into the
// surface alone; Present carries damaged parts of it to the presentation window, and Pixel reads
// them back from the server.
class X11BackendTest : public XLayerTest {
protected:
   void SetUp() override
   {
      // The renderer is started and its operations installed before the back end is initialised.
      // TearDown undoes this in the opposite order.
      XLayerTest::SetUp();
      XConnBuildXServerPropString();
      KVRRenderOps_PowerOn();
      KVRRendererCaps caps;
      ASSERT_TRUE(KVRBasicOpsTable.startRenderer(&caps));
      KVRRenderOps_Install(&KVRBasicOpsTable);
      X11Backend_Init();
   }

   void TearDown() override
   {
      // This comes first because stopping the back end needs the host window and its server. It
      // does nothing when the case has already called it, since started and console are reset
      // there.
      TearDownWindow();
      X11Backend_Exit();
      // The id stays invalid when a case ended before it defined a surface. The destroy call goes
      // through the live operations, so it has to precede KVRRenderOps_Uninstall.
      if (sid != SWB_INVALID_ID) {
         KVRRenderOps_DestroySurface(KVRRenderOps_Live(), sid);
      }
      KVRRenderOps_Uninstall();
      KVRBasicOpsTable.stopRenderer();
      KVRRenderOps_PowerOff();
      XDoubles_RemoveWindows();
      XLayerTest::TearDown();
   }

   /* Starts on the server with a host window of the size given, and a green surface. */
   void Start(const XvfbServer &s, const std::string &name, uint32 width, uint32 height)
   {
      fakeCore.x11Display = name;
      ASSERT_TRUE(X11Backend_Start()) << log.All();
      started = true;
      console = XOpenDisplay(s.Display().c_str());
      ASSERT_NE(console, nullptr);
      host = XCreateSimpleWindow(console, DefaultRootWindow(console), 0, 0, width, height, 0,
                                 0, 0);
      XMapWindow(console, host);
      // The host window is made on the test's connection but used by the back end on another one.
      // Without the sync the server might see the back end's requests before the window exists.
      XSync(console, False);
      XDoubles_DefineWindow(0, host, SWB_WINDOW_IS_RENDERING,
                            { 0, 0, (int32)width, (int32)height });
      // Cases later edit this copy and hand it to X11Backend_WindowChanged themselves to play a
      // resize or a flag change.
      ASSERT_TRUE(SWBWindow_GetInfo(0, &info));
      sid = KVRRenderOps_DefineSurface(KVRRenderOps_Live(), 0x28, 0, 2, 0, 1,
                                       SVGA3D_X8R8G8B8, 1, 1, 0, 0,
                                       SurfaceExtent{ width, height, 1 }, 1, 0, NULL);
      Fill(0, 0, width, height, 0xFF00FF00);
      X11Backend_WindowChanged(&info, DEFINED_RENDERING);
   }

   // Colours are 0xAARRGGBB: 0xFF0000FF is read back from the window as #0000FF. The window keeps
   // its old pixels until the next Present.
   void Fill(uint32 x, uint32 y, uint32 w, uint32 h, uint32 colour)
   {
      SurfaceImageRef ref = { sid, 0, 0 };
      SurfaceRect r = { x, y, w, h };
      KVRRenderOps_Live()->basicColorFill(&ref, colour, &r);
   }

   // Rectangles are given as left, top, right, bottom, with the right and bottom edges outside.
   // They are merged into one region, so overlaps count once.
   bool Present(const std::vector<Rect> &rects)
   {
      Region damage;
      Region_Init(&damage);
      for (const Rect &r : rects) {
         Region_UnionRect(&damage, &r);
      }
      bool ok = X11Backend_PresentWindow(&info, sid, &damage);
      Region_Cleanup(&damage);
      // Pixels are read by a different client, so the server must have carried out the put before
      // Present returns. The sync is itself a request, which is why the request-counting case does
      // not go through here.
      KVRXlib_XSync(XConnection_GetConsoleDisplay(), False);
      return ok;
   }

   /* Ends what lives on a server of the case's own before that server goes. */
   void TearDownWindow()
   {
      // The back end lets go of the window and stops while the host window still exists. console
      // has a check of its own because Start sets started before it opens that connection.
      if (started) {
         X11Backend_WindowChanged(&info, 0x2);
         X11Backend_Stop();
         started = false;
      }
      if (console != NULL) {
         XDestroyWindow(console, host);
         XCloseDisplay(console);
         console = NULL;
         host = None;
      }
   }

   // Both handles start at 0, so a lookup that fills in nothing yields None.
   Window PresentationWindow()
   {
      uint64 hostWindow = 0;
      uint64 presentation = 0;
      X11Backend_GetWindowHandles(0, &hostWindow, &presentation);
      return (Window)presentation;
   }

   std::string Pixel(const XvfbServer &s, int x, int y)
   {
      return WindowPixel(s, "KVRWindow#0", x, y);
   }

   // True from a successful X11Backend_Start until the matching stop, so a failed start is not
   // followed by a stop.
   bool started = false;
   // The test's own connection, which owns the host window. It is not the console display the back
   // end uses.
   Display *console = nullptr;
   Window host = None;
   SWBWindowInfo info{};
   KVRSurfaceID sid = SWB_INVALID_ID;
};


/* The requests a present sends on the console display. */
uint64
RequestsOf(const std::function<void()> &fn)
{
   // NextRequest is the serial the next request will get, so the difference counts requests as
   // they are queued, flushed or not. Going from 57 to 58 means one request. Requests of other
   // clients do not count.
   Display *display = XConnection_GetConsoleDisplay();
   uint64 before = NextRequest(display);
   fn();
   return NextRequest(display) - before;
}


TEST_F(X11BackendTest, FirstPixelsThroughSharedMemory)
{
   Start(*server, server->Display(), 800, 600);
   EXPECT_TRUE(Logged("X11-Backend: successfully started by HWinMux to do window "
                      "composition.\n"));
   EXPECT_TRUE(Logged("X11-Backend: XINFO SHM available, version ")) << log.All();
   ASSERT_TRUE(Present({ { 0, 0, 800, 600 } }));
   EXPECT_EQ(Pixel(*server, 10, 10), "#00FF00");
   // (799, 599) is the last pixel of the 800x600 window, so a put that is one row or column short
   // fails here.
   EXPECT_EQ(Pixel(*server, 799, 599), "#00FF00");

   uint64 hostWindow = 0;
   uint64 presentation = 0;
   ASSERT_TRUE(X11Backend_GetWindowHandles(0, &hostWindow, &presentation));
   EXPECT_EQ(hostWindow, (uint64)host);
   // The presentation window and the host window both lead back to window 0; an id that belongs to
   // neither gives ~0u.
   EXPECT_EQ(X11Backend_FindWindow(presentation), 0u);
   EXPECT_EQ(X11Backend_FindWindow(host), 0u);
   EXPECT_EQ(X11Backend_FindWindow(12345), ~0u);
}


TEST_F(X11BackendTest, DamageIsPutAsOneBoundingBox)
{
   Start(*server, server->Display(), 300, 200);
   ASSERT_TRUE(Present({ { 0, 0, 300, 200 } }));
   // The surface is now blue all over while the window is still green, so a pixel's colour tells
   // whether it was renewed.
   Fill(0, 0, 300, 200, 0xFF0000FF);
   /* Three rectangles: one put of (10, 10)-(210, 110); one request, no sync. */
   uint64 requests = RequestsOf([&]() {
      Region damage;
      Region_Init(&damage);
      const Rect rects[3] = { { 10, 10, 20, 20 }, { 200, 10, 210, 20 }, { 10, 100, 20, 110 } };
      for (const Rect &r : rects) {
         Region_UnionRect(&damage, &r);
      }
      EXPECT_TRUE(X11Backend_PresentWindow(&info, sid, &damage));
      Region_Cleanup(&damage);
   });
   // The box runs from the smallest left and top, 10 and 10, to the largest right and bottom, 210
   // and 110. A put for each rectangle would make this 3.
   EXPECT_EQ(requests, 1u);
   KVRXlib_XSync(XConnection_GetConsoleDisplay(), False);
   EXPECT_EQ(Pixel(*server, 15, 15), "#0000FF");
   EXPECT_EQ(Pixel(*server, 205, 105), "#00FF00");   /* in the box, not damaged */
   EXPECT_EQ(Pixel(*server, 250, 150), "#00FF00");

   /* Damage beyond the surface and the store reads and writes nothing past them. */
   EXPECT_TRUE(Present({ { 250, 150, 5000, 4000 } }));
   // The damage is cut to (250, 150)-(300, 200). Its last pixel turns blue, so the part that does
   // lie inside is still put.
   EXPECT_EQ(Pixel(*server, 299, 199), "#0000FF");
}


TEST_F(X11BackendTest, BackingStoresGrowInStepsOf128AndClearToBlack)
{
   Start(*server, server->Display(), 1, 1);
   // Each side is rounded up to a multiple of 128: 1 gives 128, 129 gives 256, and 128 stays 128.
   X11BackendStoreSize size = X11BackendGetStoreSize(0);
   EXPECT_EQ(size.width, 128u);
   EXPECT_EQ(size.height, 128u);

   info.hostWidth = 129;
   info.hostHeight = 128;
   X11Backend_WindowChanged(&info, 0x40);
   size = X11BackendGetStoreSize(0);
   EXPECT_EQ(size.width, 256u);
   EXPECT_EQ(size.height, 128u);
   // The pointer belongs to the back end. It is kept here to tell a reused store from a new one.
   const uint8 *store = size.pixels;

   /* Within the allocation: the same store, cleared. */
   memset((void *)store, 0x5A, 16);
   info.hostWidth = 200;
   X11Backend_WindowChanged(&info, 0x40);
   size = X11BackendGetStoreSize(0);
   EXPECT_EQ(size.pixels, store);
   EXPECT_EQ(store[0], 0);
   EXPECT_EQ(store[15], 0);

   /* Beyond it: a new store. */
   info.hostHeight = 129;
   X11Backend_WindowChanged(&info, 0x40);
   size = X11BackendGetStoreSize(0);
   EXPECT_EQ(size.height, 256u);

   /* Not rendering: no store, and a present says so. */
   info.flags &= ~SWB_WINDOW_IS_RENDERING;
   X11Backend_WindowChanged(&info, 0x200000);
   EXPECT_EQ(X11BackendGetStoreSize(0).pixels, nullptr);
   // The missing store is not a failure to the caller: the present returns TRUE and leaves just
   // the log line.
   EXPECT_TRUE(Present({ { 0, 0, 1, 1 } }));
   EXPECT_TRUE(Logged("X11-Backend: Unable to update x11Window without a backing store: "
                      "kvrWindowID=0\n"));
}


TEST_F(X11BackendTest, NoSharedMemoryWhenSwitchedOff)
{
   // The setting has to be read before Start, because the back end decides on shared memory while
   // it starts.
   ReadConfig({ { "vga.noSHM", "TRUE" } });
   Start(*server, server->Display(), 64, 64);
   EXPECT_TRUE(Logged("X11-Backend: XINFO SHM unavailable, version -1.-1, no shared "
                      "pixmaps\n")) << log.All();
   ASSERT_TRUE(Present({ { 0, 0, 64, 64 } }));
   EXPECT_EQ(Pixel(*server, 10, 10), "#00FF00");
}


TEST_F(X11BackendTest, RemoteServerUsesPlainImages)
{
   XvfbServer tcp;
   tcp.SetListenTcp(true);
   ASSERT_TRUE(tcp.Start()) << tcp.Problem();
   Start(tcp, "127.0.0.1:" + std::to_string(tcp.Number()), 64, 64);
   EXPECT_TRUE(Logged("X11-Backend: Disabling SHM due to non-local X-server.\n"));
   ASSERT_TRUE(Present({ { 0, 0, 64, 64 } }));
   EXPECT_EQ(Pixel(tcp, 10, 10), "#00FF00");
   // tcp is a local of this case and is gone before the fixture's TearDown runs, so the window and
   // connections on it must end here.
   TearDownWindow();
}


TEST_F(X11BackendTest, Depth16ReceivesConvertedPixels)
{
   XvfbServer shallow;
   shallow.SetScreen("1024x768x16");
   ASSERT_TRUE(shallow.Start()) << shallow.Problem();
   Start(shallow, shallow.Display(), 64, 64);
   EXPECT_TRUE(Logged("X11-Backend: Selected pixmap: depth=16, bpp=16"));
   Fill(0, 0, 64, 64, 0xFF123456);
   ASSERT_TRUE(Present({ { 0, 0, 64, 64 } }));
   /* 5-6-5 keeps the top 5, 6 and 5 bits of red, green and blue. */
   XImage *image = XGetImage(console, PresentationWindow(), 5, 5, 1, 1, AllPlanes, ZPixmap);
   ASSERT_NE(image, nullptr);
   // Traced for 0x123456: 0x12 >> 3 is 2, 0x34 >> 2 is 13 and 0x56 >> 3 is 10, which packs to
   // 0x11AA. All three channels differ, so swapped channels would show.
   EXPECT_EQ(XGetPixel(image, 0, 0), (unsigned long)((0x12 >> 3) << 11 | (0x34 >> 2) << 5 |
                                                     0x56 >> 3));
   XDestroyImage(image);
   TearDownWindow();
}

} // namespace
