/*
 * The X event pump against a private Xvfb: a test window stands in for a
 * window's host window, xdotool and XTEST make the input, and the pump's
 * routing is read from the fake core's call list.
 */

#include <string>

#include "xLayerTest.h"
/* After the test headers: they bring in the X macros. */
#include "kvrXInput.h"
#include "kvrXInt.h"
#include "rasterCursor.h"
#include "swb.h"

namespace {

class XPumpTest : public XLayerTest {
protected:
   void SetUp() override
   {
      XLayerTest::SetUp();
      XConnBuildXServerPropString();
      UseConsole(*server);
      ASSERT_NE(KVRX_OpenConsoleDisplay(), 0);
      display = XConnection_GetConsoleDisplay();

      /* The user interface's window, and the presentation child inside it. */
      host = KVRXlib_XCreateSimpleWindow(display, xinfo.root, 100, 100, 400, 300, 0, 0, 0);
      child = KVRXlib_XCreateSimpleWindow(display, host, 0, 0, 400, 300, 0, 0, 0);
      KVRXlib_XSelectInput(display, host,
                           ButtonPressMask | ButtonReleaseMask | EnterWindowMask |
                              LeaveWindowMask | PointerMotionMask | KeyPressMask |
                              KeyReleaseMask);
      KVRXlib_XMapWindow(display, child);
      KVRXlib_XMapWindow(display, host);
      KVRXlib_XSync(display, False);
      XDoubles_DefineWindow(0, host, SWB_WINDOW_ENABLE_MOUSE | SWB_WINDOW_ALLOW_KVR_GRAB |
                                        SWB_WINDOW_IS_RENDERING);
      xDoubles.hostWindows[0] = { host, child };
      xDoubles.hostOrigins[0] = { 100, 100 };

      /* Grabs are refused, so that the pump stays on its ungrabbed path. */
      fakeCore.hooks.setGrabPoint = [](uint32, const Point *, Bool) -> Bool { return FALSE; };
      /* The pointer starts outside the window. */
      Move(10, 10);
      Pump();
      FakeCore_ClearCalls();
      log.lines.clear();
   }

   void TearDown() override
   {
      if (display != NULL && host != None) {
         KVRXlib_XDestroyWindow(display, host);
         KVRXlib_XSync(display, False);
      }
      KVRX_CloseConsoleDisplay();
      XLayerTest::TearDown();
   }

   /* Fake input through XTEST on a connection of its own, then the console reads it. */
   void Move(int x, int y)
   {
      server->Run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
      KVRXlib_XSync(display, False);
   }

   /* Calls that begin with prefix. */
   static size_t CountPrefix(const std::string &prefix)
   {
      size_t n = 0;
      for (const std::string &c : FakeCore_Calls()) {
         n += c.compare(0, prefix.size(), prefix) == 0;
      }
      return n;
   }

   Display *display = nullptr;
   Window host = None;
   Window child = None;
};


TEST_F(XPumpTest, PointerEventsQueuedBeforeTheGrabSerialAreDropped)
{
   /* Inside first: an EnterNotify is never filtered and compresses the motion after it. */
   Move(140, 140);
   Pump();
   FakeCore_ClearCalls();
   fakeCore.grabbed = true;
   Move(150, 150);
   Move(160, 160);
   KVRX_SetPointerGrabSerial(KVRX_MarkSerial());
   Pump();
   EXPECT_TRUE(Logged("KVR EVENT Filtered serial ")) << log.All();
   size_t filtered = log.Matching(": Queued before grab serial\n").size();
   EXPECT_GE(filtered, 1u);

   /* Later events pass to the host mouse (grabbed: no grab requests). */
   Move(170, 170);
   Pump();
   EXPECT_EQ(log.Matching(": Queued before grab serial\n").size(), filtered);
   EXPECT_EQ(FakeCore_CountCalls("KVRGrabWithChecks"), 0u);
}


TEST_F(XPumpTest, MotionBeforeAWarpIsDroppedWhileNotGrabbed)
{
   Move(140, 140);
   Pump();
   FakeCore_ClearCalls();
   Move(150, 150);
   Move(152, 152);
   Point point = { 50, 60 };
   ASSERT_NE(KVRX_WarpPointer(0, &point), 0u);
   Pump();
   EXPECT_TRUE(Logged(": Queued before ungrab serial\n")) << log.All();

   Point at;
   KVRX_QueryPointer(&at);
   EXPECT_EQ(at.x, 150);
   EXPECT_EQ(at.y, 160);
   /* The warp's own motion carries the warp's serial and goes too; later motion does not. */
   EXPECT_EQ(CountPrefix("KVRGrabWithChecks("), 0u);
   Move(160, 170);
   Pump();
   EXPECT_EQ(FakeCore_CountCalls("KVRGrabWithChecks(2,0,(60,70))"), 1u);

   Point none = { 1, 1 };
   EXPECT_EQ(KVRX_WarpPointer(7, &none), 0u);
}


TEST_F(XPumpTest, EnterWhileGrabbedStillAsksForAMotionGrab)
{
   fakeCore.grabbed = true;
   Move(120, 130);
   Pump();
   EXPECT_EQ(FakeCore_CountCalls("KVRGrabWithChecks(2,0,(20,30))"), 1u)
      << ::testing::PrintToString(FakeCore_Calls());
}


TEST_F(XPumpTest, ClickGivesAClickGrabRequest)
{
   Move(130, 140);
   Pump();
   FakeCore_ClearCalls();
   server->Run("xdotool click 1");
   KVRXlib_XSync(display, False);
   Pump();
   EXPECT_EQ(FakeCore_CountCalls("KVRGrabWithChecks(1,0,(30,40))"), 1u)
      << ::testing::PrintToString(FakeCore_Calls());
}


TEST_F(XPumpTest, QueuedMotionIsCompressedIntoOneRequest)
{
   Move(110, 110);
   Pump();
   FakeCore_ClearCalls();
   Display *input = XOpenDisplay(server->Display().c_str());
   ASSERT_NE(input, nullptr);
   for (int i = 0; i < 500; i++) {
      XTestFakeMotionEvent(input, 0, 110 + i % 300, 110 + i % 200, CurrentTime);
   }
   XSync(input, False);
   XCloseDisplay(input);
   KVRXlib_XSync(display, False);
   Pump();
   EXPECT_EQ(CountPrefix("KVRGrabWithChecks(2,"), 1u);
   /* The newest point of the run. */
   EXPECT_EQ(FakeCore_CountCalls("KVRGrabWithChecks(2,0,(209,109))"), 1u)
      << ::testing::PrintToString(FakeCore_Calls());
}


TEST_F(XPumpTest, KeysWhileNotGrabbedMayGrabOnKeyPress)
{
   fakeCore.grabOnKeyPress = true;
   fakeCore.hooks.getGrabPoint = [](uint32 *, Point *point, Bool) -> Bool {
      *point = { 30, 40 };
      return TRUE;
   };
   Move(130, 140);
   Pump();
   FakeCore_ClearCalls();
   server->Run("xdotool keydown shift+a");
   server->Run("xdotool keyup shift+a");
   KVRXlib_XSync(display, False);
   Pump();
   /* The keyboard device grabs on the press of A, not on the Shift before it. */
   EXPECT_EQ(FakeCore_CountCalls("KVR_GetGrabPoint"), 1u)
      << ::testing::PrintToString(FakeCore_Calls());
   EXPECT_EQ(FakeCore_CountCalls("KVRGrabWithChecks(3,0,(30,40))"), 1u)
      << ::testing::PrintToString(FakeCore_Calls());
}


TEST_F(XPumpTest, CoreEventsPassTheXInputFilterAndUnknownWindowsAreDropped)
{
   /* XInput is on for the console display, and claims no core event. */
   ASSERT_TRUE(KVRXInput_IsEnabled());
   Move(130, 140);
   Pump();
   EXPECT_GE(FakeCore_CountCalls("KVRGrabWithChecks"), 1u);

   FakeCore_ClearCalls();
   xDoubles.hostWindows.clear();
   Move(140, 150);
   Pump();
   EXPECT_EQ(FakeCore_CountCalls("KVRGrabWithChecks"), 0u);
}


TEST_F(XPumpTest, ExposeDamagesTheVisiblePart)
{
   XDoubles_DefineWindow(0, host, SWB_WINDOW_IS_RENDERING, { 0, 0, 200, 100 });
   KVRXlib_XSelectInput(display, child, ExposureMask);
   KVRXlib_XUnmapWindow(display, child);
   KVRXlib_XMapWindow(display, child);
   KVRXlib_XSync(display, False);
   Pump();
   EXPECT_EQ(FakeCore_CountCalls("SWBWinComp_DamageWindowRect(0,(0,0,200,100))"), 1u)
      << ::testing::PrintToString(FakeCore_Calls());

   /* Not rendering: the database is asked, nothing is damaged. */
   XDoubles_DefineWindow(0, host, 0, { 0, 0, 200, 100 });
   FakeCore_ClearCalls();
   KVRXlib_XUnmapWindow(display, child);
   KVRXlib_XMapWindow(display, child);
   KVRXlib_XSync(display, False);
   Pump();
   EXPECT_GE(FakeCore_CountCalls("SWBVmdb_SetWindowRendering(0)"), 1u);
   EXPECT_EQ(FakeCore_CountCalls("SWBWinComp_DamageWindowRect"), 0u);
}


TEST_F(XPumpTest, DestroyedHostWindowSchedulesTheWindowsRemoval)
{
   KVRXlib_XSelectInput(display, host, StructureNotifyMask);
   KVRXlib_XDestroyWindow(display, host);
   KVRXlib_XSync(display, False);
   Pump();
   EXPECT_EQ(FakeCore_CountCalls("SWBWindow_ScheduleDestroy(0)"), 1u)
      << ::testing::PrintToString(FakeCore_Calls());
   host = None;
}


class XCursorTest : public XPumpTest {};


TEST_F(XCursorTest, HostCursorImages)
{
   RasterCursorImage image = {};
   std::vector<uint32> pixels(65 * 65, 0xFF00FF00u);
   image.type = RASTER_CURSOR_ALPHA;
   image.alpha.pixels = (uint8 *)pixels.data();
   image.width = image.height = 65;
   EXPECT_FALSE(KVRX_SetHostCursor(&image));
   EXPECT_TRUE(Logged("KVR: Cursor image is too large for host.\n"));

   image.width = image.height = 32;
   image.hotX = image.hotY = 3;
   EXPECT_TRUE(KVRX_SetHostCursor(&image));
   EXPECT_NE(xinfo.currentCursor, xinfo.invisibleCursor);

   xDoubles.hostConnected = false;
   EXPECT_FALSE(KVRX_SetHostCursor(&image));
   xDoubles.hostConnected = true;

   /* No image and kvr.showCursor off: the invisible cursor. */
   EXPECT_TRUE(KVRX_SetHostCursor(NULL));
   EXPECT_EQ(xinfo.currentCursor, xinfo.invisibleCursor);
   ReadConfig({ { "kvr.showCursor", "TRUE" } });
   EXPECT_TRUE(KVRX_SetHostCursor(NULL));
   EXPECT_EQ(xinfo.currentCursor, (Cursor)None);

   image.type = RASTER_CURSOR_MASK;
   ReadConfig({ { "kvr.noColorHostCursor", "TRUE" } });
   EXPECT_FALSE(KVRX_SetHostCursor(&image));
   EXPECT_TRUE(Logged("KVR: Color Cursor unsupported.\n"));
   ReadConfig({ { "kvr.noColorHostCursor", "FALSE" } });
   EXPECT_FALSE(KVRX_SetHostCursor(&image));
   EXPECT_TRUE(Logged("KVR: Unknown cursor format.\n"));
   KVRXlib_XSync(display, False);
   EXPECT_EQ(xinfo.lastError.error_code, 0);
}

} // namespace
