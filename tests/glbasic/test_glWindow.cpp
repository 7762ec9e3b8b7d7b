/*
 * test_glWindow.cpp --
 *
 *    The GL window back end over GL Basic and over the GL renderer with
 *    GLX on the suite's Xvfb: when it refuses to start, what a present
 *    draws and swaps, and the pixels that reach the window.
 */

#include <stdlib.h>

#include "GLWindow.h"
#include "glBasicTest.h"
#include "glDrawFixture.h"
#include "renderMain.h"
#include "xConnection.h"

/* Renderer selection's answer: the case says which renderer runs. */
static int32 testRendererId = KVR_RENDERER_BASIC_OPS;

int32
RenderMain_GetCurrentRendererId(void)
{
   // The function stands outside the unnamed namespace and so has external linkage, which lets the
   // window back end link to it. A test changes renderer by assigning testRendererId, with no real
   // selection run.
   return testRendererId;
}


namespace {

/* A mapped top-level window on the console display. */
Window
MakeHostWindow(int width, int height)
{
   Display *d = XConnection_GetConsoleDisplay();
   Window w = KVRXlib_XCreateSimpleWindow(d, KVRXlib_DefaultRootWindow(d), 0, 0, width, height,
                                          0, 0, 0);
   KVRXlib_XMapWindow(d, w);
   // The sync waits until the server has handled the create and map requests, so the window exists
   // before its id is used elsewhere.
   KVRXlib_XSync(d, False);
   return w;
}


// Fixture for the back end over GL Basic. It holds a one-pixel damage region for presents and puts
// the renderer id back around each test, because that id is a static that outlives a test.
class GLWindowTest : public GLBasicTest {
protected:
   void SetUp() override
   {
      GLBasicTest::SetUp();
      testRendererId = KVR_RENDERER_BASIC_OPS;
      Region_Init(&damage);
      // One damaged pixel is enough to make the region non-empty. The tests then expect the full
      // window to be drawn, not just that pixel.
      Rect r = { 0, 0, 1, 1 };
      Region_UnionRect(&damage, &r);
   }
   void TearDown() override
   {
      Region_Cleanup(&damage);
      GLBasicTest::TearDown();
      testRendererId = KVR_RENDERER_BASIC_OPS;
   }

   /* GL Basic on GLX with $DISPLAY the suite's server. */
   bool StartOnGLX(const XvfbServer &console)
   {
      UseConsole(console);
      // The display and the configuration must be set before startRenderer, which reads them while
      // it picks a driver. EGL is turned off so that the context comes from GLX.
      setenv("DISPLAY", server->Display().c_str(), 1);
      ReadConfig({ { "kvr.gl.allowUnsupportedDrivers", "TRUE" }, { "kvr.gl.enableEGL", "FALSE" } });
      started = GLBasicOps.startRenderer(&caps);
      if (started) {
         PinLibraries();
      }
      // Until this assignment the id set by SetUp makes the back end's start refuse, so tests call
      // StartOnGLX first.
      testRendererId = KVR_RENDERER_GL_BASIC;
      return started;
   }

   Region damage;
};


TEST_F(GLWindowTest, RefusedUnderTheSoftwareRenderer)
{
   // SetUp left the id at KVR_RENDERER_BASIC_OPS and no renderer was started, so the refusal
   // depends on the renderer id alone.
   EXPECT_FALSE(GLWindowBackendOps.start());
   EXPECT_EQ(Count("GLWindow: Unable to start GLWindow: Not using GL/GLBasic renderer\n"), 1u);
   EXPECT_EQ(GLWindowBackendOps.type, 2u);
}


TEST_F(GLWindowTest, RefusedWhenTheConsoleIsAnotherServer)
{
   /* A console without GLX: the context renders on $DISPLAY. */
   XvfbServer console;
   // These arguments make Xvfb run without the GLX extension, so this server cannot host the
   // context and rendering stays on the suite's server.
   console.SetExtraArgs({ "-extension", "GLX" });
   ASSERT_TRUE(console.Start()) << console.Problem();
   ASSERT_TRUE(StartOnGLX(console));
   // The case means something only if the two connections really differ, so this is asserted
   // before the refusal is tested.
   ASSERT_NE(XConnection_GetRenderingDisplay(), XConnection_GetConsoleDisplay());
   // The count is taken before the attempt: a refused start must leave the console connection with
   // as many references as it had.
   uint32 refs = XConnection_GetConsoleRef()->refs;
   EXPECT_FALSE(GLWindowBackendOps.start());
   EXPECT_EQ(XConnection_GetConsoleRef()->refs, refs);
   EXPECT_EQ(Count("GLWindow: successfully started"), 0u);
   // The local console server is destroyed when the test body ends, before TearDown runs. The
   // renderer is therefore stopped here, and started is cleared to record that.
   GLBasicOps.stopRenderer();
   started = false;
}


TEST_F(GLWindowTest, PresentsTheWholeWindowTopRowUp)
{
   ASSERT_TRUE(StartOnGLX(*server));
   ASSERT_TRUE(GLWindowBackendOps.start());
   EXPECT_EQ(Count("GLWindow: successfully started by HWinMux to do window composition.\n"), 1u);

   Window host = MakeHostWindow(640, 480);
   // The window has to be registered under id 0 before SWBWindow_Get(0) can supply the info that
   // createWindow takes.
   XDoubles_DefineWindow(0, host, 0, Rect{ 0, 0, 640, 480 });
   SWBWindowInfo *info = &SWBWindow_Get(0)->info;
   ASSERT_TRUE(GLWindowBackendOps.createWindow(info, GLHOST_WINDOW_CREATE));

   KVRSurfaceID sid = Define(SVGA3D_X8R8G8B8, 640, 480);
   SurfaceImageRef ref = { sid, 0, 0 };
   SurfaceRect all = { 0, 0, 640, 480 };
   SurfaceRect top = { 0, 0, 640, 20 };
   // The order matters: green covers the full surface first, then red replaces its top 20 rows.
   GLBasicOps.basicColorFill(&ref, 0xFF00FF00, &all);
   GLBasicOps.basicColorFill(&ref, 0xFFFF0000, &top);

   // The counters are installed after the fills, so drawing done by those is not included.
   GLSlotWrap<ulvo_glXSwapBuffers> swaps;
   GLSlotWrap<ulvo_glDrawArrays> draws;
   Region empty;
   Region_Init(&empty);
   // Empty damage counts as success with nothing to do: present returns true, yet neither draws
   // nor swaps.
   EXPECT_TRUE(GLWindowBackendOps.present(info, sid, &empty));
   EXPECT_EQ(draws.Calls(), 0u);
   EXPECT_EQ(swaps.Calls(), 0u);
   Region_Cleanup(&empty);

   ASSERT_TRUE(GLWindowBackendOps.present(info, sid, &damage));
   EXPECT_EQ(draws.Calls(), 1u);
   EXPECT_EQ(swaps.Calls(), 1u);
   // Drawing must be finished and the X requests handled before the window is read, or the check
   // could see older contents.
   ulvo_glFinish();
   KVRXlib_XSync(XConnection_GetConsoleDisplay(), False);
   // Row 10 lies within the 20 red rows and row 100 below them. An upside-down image would put red
   // in rows 460 to 479 and fail at (600, 470) as well.
   EXPECT_EQ(WindowPixel(*server, "KVRWindow#0", 10, 10), "#FF0000");
   EXPECT_EQ(WindowPixel(*server, "KVRWindow#0", 10, 100), "#00FF00");
   EXPECT_EQ(WindowPixel(*server, "KVRWindow#0", 600, 470), "#00FF00");

   GLWindowBackendOps.destroyWindow(info);
   GLWindowBackendOps.stop();
}


TEST_F(GLWindowTest, ScaledWindowIsDrawnWhole)
{
   ASSERT_TRUE(StartOnGLX(*server));
   ASSERT_TRUE(GLWindowBackendOps.start());
   Window host = MakeHostWindow(400, 300);
   XDoubles_DefineWindow(1, host, 0, Rect{ 0, 0, 800, 600 });
   SWBWindowInfo *info = &SWBWindow_Get(1)->info;
   // The scale is set before createWindow, so the window is created with it already in place.
   info->pixelScale = 2;
   ASSERT_TRUE(GLWindowBackendOps.createWindow(info, GLHOST_WINDOW_CREATE));
   KVRSurfaceID sid = Define(SVGA3D_A8R8G8B8, 64, 64);

   std::vector<std::vector<GLint>> viewports;
   using Viewport = GLSlotWrap<ulvo_glViewport>;
   // Arguments are recorded and then forwarded. The hook starts after window creation, so the
   // single entry expected below belongs to the present.
   Viewport viewport([&viewports](GLint x, GLint y, GLsizei w, GLsizei h) {
      viewports.push_back({ x, y, w, h });
      Viewport::Real()(x, y, w, h);
   });
   ASSERT_TRUE(GLWindowBackendOps.present(info, sid, &damage));
   ASSERT_EQ(viewports.size(), 1u);
   // The viewport is the window's 800x600 rectangle times the pixel scale of 2. Neither the
   // 400x300 host window nor the 64x64 surface determines it.
   EXPECT_EQ(viewports[0], (std::vector<GLint>{ 0, 0, 1600, 1200 }));

   /* Under the GL renderer the surface is none of its own: nothing is drawn. */
   testRendererId = KVR_RENDERER_GL;
   EXPECT_FALSE(GLWindowBackendOps.present(info, sid, &damage));
   // GL Basic is the renderer actually running, so its id is restored before the window and the
   // back end are taken down.
   testRendererId = KVR_RENDERER_GL_BASIC;
   GLWindowBackendOps.destroyWindow(info);
   GLWindowBackendOps.stop();
}


/* The GL renderer, as far as its draws need it, on GLX. */
class GLRendererWindowTest : public GLDrawFixture {
protected:
   void SetUp() override
   {
      GLDrawFixture::SetUp();
      Region_Init(&damage);
      Rect r = { 0, 0, 1, 1 };
      Region_UnionRect(&damage, &r);
   }
   void TearDown() override
   {
      Region_Cleanup(&damage);
      GLDrawFixture::TearDown();
      testRendererId = KVR_RENDERER_BASIC_OPS;
   }

   /* The pixels (0xRRGGBB) of a window from its top row, read over a connection of its own. */
   static std::vector<uint32> WindowImage(Window w, uint32 width, uint32 height)
   {
      std::vector<uint32> pixels;
      // A separate connection sees what the server holds, independent of requests still queued on
      // the console connection. If opening or reading fails, the result is an empty vector, which
      // the callers' comparisons reject.
      Display *d = XOpenDisplay(server->Display().c_str());
      if (d == NULL) {
         return pixels;
      }
      XImage *image = XGetImage(d, w, 0, 0, width, height, AllPlanes, ZPixmap);
      if (image != NULL) {
         for (uint32 y = 0; y < height; y++) {
            for (uint32 x = 0; x < width; x++) {
               // The mask drops the bits above the 24 colour bits, so the values compare directly
               // with 0xRRGGBB texels.
               pixels.push_back((uint32)XGetPixel(image, (int)x, (int)y) & 0xFFFFFFu);
            }
         }
         XDestroyImage(image);
      }
      XCloseDisplay(d);
      return pixels;
   }

   Region damage;
};


TEST_F(GLRendererWindowTest, PresentsTheSurfaceTopRowUp)
{
   ASSERT_TRUE(Begin({}, true));
   testRendererId = KVR_RENDERER_GL;
   ASSERT_TRUE(GLWindowBackendOps.start());
   constexpr uint32 kW = 16, kH = 8;
   Display *console = XConnection_GetConsoleDisplay();
   XDoubles_DefineWindow(0, MakeHostWindow(kW, kH), 0, Rect{ 0, 0, (int)kW, (int)kH });
   SWBWindowInfo *info = &SWBWindow_Get(0)->info;
   ASSERT_TRUE(GLWindowBackendOps.createWindow(info, GLHOST_WINDOW_CREATE));
   uint64 hostWindow = 0, drawable = 0;
   // The image is later read from the drawable returned here, not from the host window it was
   // created for.
   ASSERT_TRUE(GLWindowBackendOps.getWindowHandles(info->id, &hostWindow, &drawable));

   /* Every texel its own colour. */
   std::vector<uint32> texels(kW * kH);
   for (uint32 y = 0; y < kH; y++) {
      for (uint32 x = 0; x < kW; x++) {
         // Red steps with the row and green with the column, so (3, 2) is 0x403040. The largest
         // values, 0xE0 and 0xF0, still fit their bytes, and no two texels share a colour.
         texels[y * kW + x] = (y * 0x20u) << 16 | (x * 0x10u) << 8 | 0x40u;
      }
   }
   Surface(1, SVGA3D_X8R8G8B8, kW, kH, texels);
   GLSlotWrap<ulvo_glXSwapBuffers> swaps;
   ASSERT_TRUE(GLWindowBackendOps.present(info, 1, &damage));
   EXPECT_EQ(swaps.Calls(), 1u);
   ulvo_glFinish();
   KVRXlib_XSync(console, False);
   // Window and surface are both 16x8, so no scaling takes place and an exact match is required. A
   // flip, a shift or swapped channels would break it.
   EXPECT_EQ(WindowImage((Window)drawable, kW, kH), texels);

   /*
    * A three-plane video source: luma 235 over 16 with neutral chroma
    * shows light above dark.
    */
   GLSurface_HostDefine(2, SVGA3D_YV12, GLSURFACE_KIND_2D, 0, 0, 0, 1, 0, 0, 0, kW, kH, 1, 1, 0,
                        nullptr);
   // A 16x8 image needs 128 luma and 64 chroma bytes, 192 in total. Filling with 128 makes both
   // chroma planes neutral; the next two fills replace just the luma, 64 bytes for rows 0 to 3 and
   // 64 for rows 4 to 7.
   std::vector<uint8> planes(kW * kH * 3 / 2, 128);
   std::fill(planes.begin(), planes.begin() + kW * kH / 2, 235);
   std::fill(planes.begin() + kW * kH / 2, planes.begin() + kW * kH, 16);
   SDrawImage image = { SVGA3D_YV12, kW, kH, 1, kW, (uint32)planes.size(), planes.data() };
   const SurfaceCopyBox all = { 0, 0, 0, kW, kH, 1, 0, 0, 0 };
   const SurfaceImageRef video = { 2, 0, 0 };
   GLSurfaceTexture_Upload(&video, 1, nullptr, 0, &image, &all);
   ASSERT_TRUE(GLWindowBackendOps.present(info, 2, &damage));
   // The cached program shows that the present went through the YV12 conversion and did not draw
   // the raw planes as colour.
   EXPECT_EQ(glStateCache.program, glInternalPrograms[GLPROGRAM_YV12_TO_RGB]->glName);
   EXPECT_EQ(swaps.Calls(), 2u);
   ulvo_glFinish();
   KVRXlib_XSync(console, False);
   const std::vector<uint32> shown = WindowImage((Window)drawable, kW, kH);
   ASSERT_EQ(shown.size(), (size_t)kW * kH);
   for (uint32 y = 0; y < kH; y++) {
      // The shift binds tighter than the mask, so this extracts the green byte at column 8. With
      // neutral chroma the three channels are nearly equal, and one is enough to tell light from
      // dark.
      const uint32 green = shown[y * kW + kW / 2] >> 8 & 0xFF;
      if (y < kH / 2) {
         EXPECT_GE(green, 0xF0u) << y;
      } else {
         EXPECT_LE(green, 0x10u) << y;
      }
   }

   /* A surface the renderer does not have draws and swaps nothing. */
   EXPECT_FALSE(GLWindowBackendOps.present(info, 7, &damage));
   // The count stays at 2 from the two earlier presents, so the refused one did not swap.
   EXPECT_EQ(swaps.Calls(), 2u);
   // GL keeps an error flag until it is read, so this also covers calls made earlier in the test
   // whose errors were not fetched.
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
   GLWindowBackendOps.destroyWindow(info);
   GLWindowBackendOps.stop();
}

} // namespace
