/*
 * The window-presentation multiplexer with the real X11 back end on a
 * private Xvfb: the first window connects to the host and starts the
 * back end, the last one stops it and disconnects, a renderer change
 * moves the windows out and in again, and host input grabbed on a shown
 * window reaches the role through the input pipeline.
 */

#include <string>

#include "kvrBasicOps.h"
#include "kvrCursorPositionInt.h"
#include "kvrInput.h"
#include "kvrKeyboard.h"
#include "kvrMouse.h"
#include "kvrRenderOps.h"
#include "kvrRendererCaps.h"
#include "xLayerTest.h"
/* After the test headers: they bring in the X macros. */
#include "kvrHWinMux.h"
#include "renderMain.h"
#include "swb.h"
#include "vmregion.h"
#include "x11Backend.h"

/* Which renderer runs (muxDoubles.cpp). */
extern int32 muxDoublesRendererId;

namespace {

// Tests call PowerOn, then Define, then Present. The window event sent by Define is what starts a
// back end, so settings and the renderer id have to be chosen before it.
class HWinMuxTest : public XLayerTest {
protected:
   void SetUp() override
   {
      XLayerTest::SetUp();
      KVRRenderOps_PowerOn();
      KVRRendererCaps caps;
      ASSERT_TRUE(KVRBasicOpsTable.startRenderer(&caps));
      // Installing the table makes the started renderer the one KVRRenderOps_Live returns, which
      // the surface calls further down depend on.
      KVRRenderOps_Install(&KVRBasicOpsTable);
      KVRX_PowerOn();
      KVRHWinMux_Init();
      UseConsole(*server);
      // This is the test's own connection to the private server, separate from the one the
      // multiplexer opens and closes, so the host window outlives a stopped back end.
      console = XOpenDisplay(server->Display().c_str());
      ASSERT_NE(console, nullptr);
      host = XCreateSimpleWindow(console, DefaultRootWindow(console), 0, 0, 320, 240, 0, 0, 0);
      XMapWindow(console, host);
      // Xlib buffers requests per connection. Without the sync, the back end could use the host
      // window's id on its own connection before the server has created the window.
      XSync(console, False);
      sid = KVRRenderOps_DefineSurface(KVRRenderOps_Live(), 0x28, 0, 2, 0, 1,
                                       SVGA3D_X8R8G8B8, 1, 1, 0, 0,
                                       SurfaceExtent{ 320, 240, 1 }, 1, 0, NULL);
      SurfaceImageRef ref = { sid, 0, 0 };
      SurfaceRect all = { 0, 0, 320, 240 };
      // Fills the surface with opaque green. The top byte is alpha, so 0xFF00FF00 must show up on
      // screen as "#00FF00".
      KVRRenderOps_Live()->basicColorFill(&ref, 0xFF00FF00, &all);
   }

   void TearDown() override
   {
      // The renderer id is a global outside the fixture, so a test's choice would carry over into
      // the next one.
      muxDoublesRendererId = KVR_RENDERER_BASIC_OPS;
      // A test may have destroyed the window already, or never have defined it; the flag prevents
      // a destroy event for a window the multiplexer does not have.
      if (defined) {
         Destroy();
      }
      KVRHWinMux_PowerOff();
      KVRHWinMux_Exit();
      KVRX_PowerOff();
      XDestroyWindow(console, host);
      XCloseDisplay(console);
      // The surface goes while the renderer is still installed, because KVRRenderOps_Live is
      // needed to destroy it.
      KVRRenderOps_DestroySurface(KVRRenderOps_Live(), sid);
      KVRRenderOps_Uninstall();
      KVRBasicOpsTable.stopRenderer();
      KVRRenderOps_PowerOff();
      XLayerTest::TearDown();
   }

   void PowerOn(const std::map<std::string, std::string> &settings = {})
   {
      ReadConfig(settings);
      KVRHWinMux_PowerOn();
   }

   void Define(uint32 flags = SWB_WINDOW_ENABLE_MOUSE | SWB_WINDOW_ALLOW_KVR_GRAB |
                              SWB_WINDOW_IS_RENDERING)
   {
      XDoubles_DefineWindow(0, host, flags, { 0, 0, 320, 240 });
      // A failed ASSERT leaves just this helper, not the test. In that case defined stays false
      // and TearDown sends no destroy event.
      ASSERT_TRUE(SWBWindow_GetInfo(0, &info));
      KVRHWinMux_OnWindowEvent(&info, 0x1 | 0x200000);
      defined = true;
   }

   void Destroy()
   {
      // The window is already out of the list when the event is sent, so the event carries the
      // copy that Define kept in info.
      XDoubles_RemoveWindows();
      KVRHWinMux_OnWindowEvent(&info, 0x2);
      defined = false;
   }

   bool Present()
   {
      Region damage;
      Region_Init(&damage);
      Rect all = { 0, 0, 320, 240 };
      Region_UnionRect(&damage, &all);
      // The damage covers the whole window, so a pixel read anywhere afterwards comes from this
      // surface.
      bool ok = KVRHWinMux_Present(&info, sid, &damage);
      Region_Cleanup(&damage);
      XSync(console, False);
      return ok;
   }

   std::string Pixel(int x, int y) { return WindowPixel(*server, "KVRWindow#0", x, y); }

   Display *console = nullptr;
   Window host = None;
   KVRSurfaceID sid = SWB_INVALID_ID;
   SWBWindowInfo info{};
   bool defined = false;
};


TEST_F(HWinMuxTest, FirstWindowStartsTheX11BackEndAndTheLastStopsIt)
{
   PowerOn();
   Define();
   EXPECT_TRUE(Logged("KVR-HWinMux: Started X11 presentation backend.\n")) << log.All();
   EXPECT_TRUE(Logged("X11-Backend: successfully started by HWinMux to do window "
                      "composition.\n"));
   EXPECT_EQ(KVRHWinMux_GetActiveBackend(), 7);
   EXPECT_TRUE(KVRHWinMux_IsHostConnected());
   ASSERT_TRUE(Present());
   EXPECT_EQ(Pixel(10, 10), "#00FF00");
   EXPECT_EQ(KVRHWinMux_FindWindowByHostWindow(host), 0u);
   uint64 hostWindow = 0;
   EXPECT_TRUE(KVRHWinMux_GetHostWindow(0, &hostWindow, NULL));
   EXPECT_EQ(hostWindow, (uint64)host);

   /* The active back end again: only a log line. */
   log.lines.clear();
   EXPECT_TRUE(KVRHWinMux_Switch(7));
   EXPECT_TRUE(Logged("KVR-HWinMux: Start switch from type 7 to 7\n"));
   EXPECT_FALSE(Logged("X11-Backend:"));

   /* Not rendering: false, and the back end is not asked. */
   info.flags &= ~SWB_WINDOW_IS_RENDERING;
   log.lines.clear();
   EXPECT_FALSE(Present());
   EXPECT_FALSE(Logged("X11-Backend:"));
   info.flags |= SWB_WINDOW_IS_RENDERING;

   // Clearing the record ties the single KVR_Ungrab(1) counted below to the destruction of the
   // last window.
   FakeCore_ClearCalls();
   Destroy();
   EXPECT_EQ(KVRHWinMux_GetActiveBackend(), -1);
   EXPECT_TRUE(Logged("X11-Backend: stopped by HWinMux to do window composition.\n"));
   EXPECT_EQ(FakeCore_CountCalls("KVR_Ungrab(1)"), 1u);
   EXPECT_EQ(XConnection_GetConsoleDisplay(), nullptr);
   EXPECT_FALSE(KVRHWinMux_IsHostConnected());
}


/*
 * Under GL Basic the GL back end comes first; without a context on the
 * console display it cannot present, and the X11 back end takes over.
 */
TEST_F(HWinMuxTest, GLBackEndThatCannotPresentLeavesTheWindowsToX11)
{
   muxDoublesRendererId = KVR_RENDERER_GL_BASIC;
   PowerOn();
   Define();
   EXPECT_TRUE(Logged("KVR-HWinMux: Failed to start GL presentation backend.\n")) << log.All();
   EXPECT_FALSE(Logged("GLWindow: successfully started"));
   EXPECT_TRUE(Logged("KVR-HWinMux: Started X11 presentation backend.\n"));
   EXPECT_EQ(KVRHWinMux_GetActiveBackend(), 7);
   ASSERT_TRUE(Present());
   EXPECT_EQ(Pixel(10, 10), "#00FF00");
}


TEST_F(HWinMuxTest, RendererChangeMovesTheWindowsOutAndIn)
{
   PowerOn();
   Define();
   ASSERT_TRUE(Present());
   uint64 before = 0;
   ASSERT_TRUE(KVRHWinMux_GetHostWindow(0, NULL, &before));
   FakeCore_ClearCalls();
   /* 0x6 to the old back end destroys its presentation window; 0x5 makes a new one. */
   KVRHWinMux_StopBackends();
   EXPECT_EQ(KVRHWinMux_GetActiveBackend(), -1);
   EXPECT_FALSE(KVRHWinMux_GetHostWindow(0, NULL, NULL));
   // Flushes the back end's own connection. xdotool is a separate client and could otherwise still
   // find a window whose destroy request has not reached the server.
   KVRXlib_XSync(XConnection_GetConsoleDisplay(), False);
   EXPECT_EQ(server->Run("xdotool search --name 'KVRWindow#0'"), "");
   EXPECT_EQ(FakeCore_CountCalls("KVRVmdb_RemoveLocalConsole"), 1u);
   // The window was never destroyed as far as the multiplexer knows, so a back end starts again
   // without a new window event.
   KVRHWinMux_RestartIfWindows();
   EXPECT_EQ(KVRHWinMux_GetActiveBackend(), 7);
   EXPECT_GE(FakeCore_CountCalls("KVRControlMgr_NotifyHostWindow"), 1u);
   uint64 after = 0;
   ASSERT_TRUE(KVRHWinMux_GetHostWindow(0, NULL, &after));
   // A different drawable shows that the presentation window was made anew. The surface was not
   // touched, so presenting it again gives the same green.
   EXPECT_NE(after, before);
   ASSERT_TRUE(Present());
   EXPECT_EQ(Pixel(10, 10), "#00FF00");
}


TEST_F(HWinMuxTest, NoBackEndToStartIsFatal)
{
   PowerOn({ { "kvr.enableX11Presentation", "FALSE" } });
   // EXPECT_DEATH runs Define in a child process. In this process defined stays false, so TearDown
   // does not destroy a window that was never shown here.
   EXPECT_DEATH(Define(), "KVR-HWinMux: Failed to start a presentation backend.");
}


/* Input end to end: the window shown through the multiplexer, the host devices grabbed on it. */
TEST_F(HWinMuxTest, GrabbedHostInputReachesTheRole)
{
   PowerOn();
   Define();
   ASSERT_TRUE(Present());
   KVRInput_PowerOn();
   kvrCursorPos.currentWindow = 0;
   ASSERT_TRUE(KVRMouse_PowerOn());
   ASSERT_TRUE(KVRKeyboard_PowerOn());
   fakeCore.relativeMouse = true;
   KVRGamingMouse_SetMode(KVR_GAMING_MOUSE_RELATIVE);
   FakeCore_AdvanceClock(0);
   ASSERT_TRUE(KVRKeyboard_Grab()) << log.All();
   ASSERT_TRUE(KVRMouse_Grab()) << log.All();
   fakeCore.grabbed = true;
   auto deliver = [](const std::string &xdotool) {
      server->Run("xdotool " + xdotool);
      Pump();
      FakeCore_AdvanceClock(0);
   };

   // Dropping what the grabs themselves queued leaves the two states of one key stroke: the first
   // holds the key, the second has it released.
   fakeCore.roleQueue.clear();
   deliver("key a");
   std::vector<KVRInputState> states = FakeCore_RoleStates();
   ASSERT_EQ(states.size(), 2u);
   ASSERT_EQ(states[0].type, (uint32)KVR_INPUT_KEYBOARD);
   EXPECT_TRUE(KVRInputState_HasKey(&states[0], 0x40007));
   EXPECT_FALSE(KVRInputState_HasKey(&states[1], 0x40007));
   KVRInputStateIter it;
   KVRInputStateIter_Init(&states[0], &it);
   KVRInputKey *k = KVRInputStateIter_Next(&it);
   ASSERT_NE(k, nullptr);
   EXPECT_TRUE(k->flags & KVR_INPUT_FLAG_PRESS);

   // Puts the pointer at a known place away from the edges. The states of this move are then
   // dropped, so the check sees the relative step alone.
   deliver("mousemove 100 100");
   fakeCore.roleQueue.clear();
   deliver("mousemove_relative 5 0");
   states = FakeCore_RoleStates();
   ASSERT_FALSE(states.empty());
   EXPECT_EQ(states.back().type, (uint32)KVR_INPUT_POINTER);
   EXPECT_FALSE(states.back().absolute);
   // In relative mode x holds the distance moved, 5, and not the new position.
   EXPECT_EQ(states.back().x, 5);
   EXPECT_EQ(states.back().y, 0);

   KVRKeyboard_Ungrab(TRUE);
   KVRMouse_Ungrab(TRUE);
   fakeCore.grabbed = false;
   KVRKeyboard_PowerOff();
   KVRMouse_PowerOff();
   KVRInput_PowerOff();
}

} // namespace
