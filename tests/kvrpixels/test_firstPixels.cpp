/*
 * The first picture end to end on a private Xvfb: the user interface's
 * window definition written into the database reaches the real window
 * builder through its database glue, the presentation multiplexer starts
 * the X11 back end in a test-made host window on the display that the
 * database names, and the fake core's frame tick composes the software
 * renderer's screen surface and presents it. Pixels are read back from
 * the presentation window with XGetImage, through shared memory and
 * through plain images.
 */

#include <string>

#include <gtest/gtest.h>

#include "kvr.h"
#include "pixelsStack.h"
#include "pixelsSuite.h"
#include "renderMain.h"

namespace {

const uint32 GREEN = 0xFF00FF00;

struct PresentCase {
   const char *name;
   const char *noShm;              /* vga.noSHM */
};


class FirstPixelsTest : public PixelsSuite<testing::TestWithParam<PresentCase>> {
protected:
   void SetUp() override
   {
      ASSERT_NO_FATAL_FAILURE(StartCase());
      /* Screen 0 of 640 x 480, shown 1:1 in an 800 x 600 host window. */
      ASSERT_TRUE(stack.Start(server->Display(), { { "vga.noSHM", GetParam().noShm } }, 640,
                              480, 800, 600, GREEN))
         << stack.problem;
   }

   void TearDown() override
   {
      stack.Stop();
      StopCase();
   }

   PixelsStack stack;
};

} // namespace


TEST_P(FirstPixelsTest, DatabaseWindowShowsTheScreenAfterOneFrame)
{
   ASSERT_TRUE(stack.DefineWindow());
   SWBWindowInfo info;
   ASSERT_TRUE(SWBWindow_GetInfo(0, &info)) << log.All();
   EXPECT_TRUE(Logged("KVR-HWinMux: Started X11 presentation backend.\n")) << log.All();
   EXPECT_TRUE(Logged("X11-Backend: successfully started by HWinMux to do window "
                      "composition.\n"));
   if (std::string(GetParam().noShm) == "FALSE") {
      EXPECT_TRUE(Logged("X11-Backend: XINFO SHM available, version ")) << log.All();
   }
   EXPECT_TRUE(KVRHWinMux_IsHostConnected());
   ASSERT_NE(stack.PresentationWindow(), 0ul);

   stack.Frame();
   EXPECT_EQ(stack.Pixel(10, 10), 0x00FF00u);
   EXPECT_EQ(stack.Pixel(639, 479), 0x00FF00u);

   /* A change of the screen's pixels shows on the next frame, and only there. */
   stack.Fill(0xFFFF0000, 0, 0, 32, 32);
   stack.Frame();
   EXPECT_EQ(stack.Pixel(10, 10), 0xFF0000u);
   EXPECT_EQ(stack.Pixel(40, 40), 0x00FF00u);
}


TEST_P(FirstPixelsTest, RendererSwitchRebuildsThePresentationWindow)
{
   ASSERT_TRUE(stack.DefineWindow());
   stack.Frame();
   unsigned long before = stack.PresentationWindow();
   ASSERT_NE(before, 0ul);
   ASSERT_EQ(stack.Pixel(10, 10), 0x00FF00u);

   log.lines.clear();
   RenderMain_BeginBackendSwitch();
   RenderMain_EndBackendSwitch();
   PixelsStack::Pump();
   /* The back end went and came back with a new presentation window. */
   EXPECT_TRUE(Logged("X11-Backend: stopped by HWinMux to do window composition.\n"))
      << log.All();
   EXPECT_TRUE(Logged("X11-Backend: successfully started by HWinMux to do window "
                      "composition.\n"));
   stack.Frame();
   unsigned long after = stack.PresentationWindow();
   ASSERT_NE(after, 0ul);
   EXPECT_NE(after, before);
   EXPECT_EQ(stack.Pixel(10, 10), 0x00FF00u);
}


TEST_P(FirstPixelsTest, RemovingTheWindowStopsTheBackEndAndDisconnects)
{
   ASSERT_TRUE(stack.DefineWindow());
   stack.Frame();
   ASSERT_NE(stack.PresentationWindow(), 0ul);

   ASSERT_TRUE(stack.RemoveWindow());
   SWBWindowInfo info;
   EXPECT_FALSE(SWBWindow_GetInfo(0, &info));
   EXPECT_EQ(KVRHWinMux_GetActiveBackend(), -1);
   EXPECT_FALSE(KVRHWinMux_IsHostConnected());
   EXPECT_EQ(stack.PresentationWindow(), 0ul);
}


INSTANTIATE_TEST_SUITE_P(Stores, FirstPixelsTest,
                         testing::Values(PresentCase{ "SharedMemory", "FALSE" },
                                         PresentCase{ "PutImage", "TRUE" }),
                         [](const testing::TestParamInfo<PresentCase> &info) {
                            return std::string(info.param.name);
                         });
