/*
 * test_glPresent.cpp --
 *
 *    The first picture end to end on the GL renderer: on a private Xvfb,
 *    with llvmpipe admitted, render dispatch chooses the forced GL
 *    renderer, the window the database defines is presented by the GL
 *    back end, and the screen's pixels are read back from the host
 *    window with XGetImage. A device loss faked at a fence wait (a reset
 *    status of the context) goes through the core's deferred work to
 *    render dispatch, which restarts the renderer; the restarted renderer
 *    presents again.
 */

#include <stdlib.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "fakeCore.h"
#include "glLibraries.h"
#include "glSlotWrap.h"
#include "GLManager.h"
#include "kvr.h"
#include "kvrRenderOps.h"
#include "pixelsStack.h"
#include "pixelsSuite.h"
#include "renderMain.h"

namespace {

const uint32 GREEN = 0xFF00FF00;
/* Bounds of the waits: a loaded machine makes them slower, the event ends them. */
constexpr auto EVENT_WAIT = std::chrono::seconds(120);


class GLPresentTest : public PixelsSuite<> {
protected:
   void SetUp() override
   {
      ASSERT_NO_FATAL_FAILURE(StartCase());
      /* Screen 0 of 640 x 480, shown 1:1 in an 800 x 600 host window. */
      stack.renderMain = true;
      setenv("DISPLAY", server->Display().c_str(), 1);
      bool started = stack.Start(server->Display(),
                                 { { "kvr.forceRenderer", "GLRenderer" },
                                   { "kvr.allowAcceleratedRenderers", "1" },
                                   { "kvr.gl.allowUnsupportedDrivers", "TRUE" } },
                                 640, 480, 800, 600, GREEN);
      GLTest_PinLibraries();   /* the renderer's stop unloads them */
      ASSERT_TRUE(started) << stack.problem << "\n" << log.All();
      ASSERT_EQ(RenderMain_GetCurrentRendererId(), KVR_RENDERER_GL);
      /* The core's deferred work: bit 1 is the lost renderer. */
      FakeCore_SetDeferredWork(1, [] { RenderMain_LostRenderer(); });
   }

   void TearDown() override
   {
      stack.Stop();
      StopCase();
   }

   /* Runs the poll loop until the line has been logged, bounded. */
   bool PumpUntilLogged(const std::string &line)
   {
      auto end = std::chrono::steady_clock::now() + EVENT_WAIT;
      while (Count(line) == 0 && std::chrono::steady_clock::now() < end) {
         PixelsStack::Pump();
      }
      return Count(line) != 0;
   }

   /*
    * The first frame into a new presentation window shows colour at
    * (10, 10): one frame, then the read back until it does, bounded.
    */
   bool FirstFrameShows(uint32 colour)
   {
      stack.Frame();
      auto end = std::chrono::steady_clock::now() + EVENT_WAIT;
      while (stack.Pixel(10, 10) != (colour & 0xFFFFFF) &&
             std::chrono::steady_clock::now() < end) {
         PixelsStack::Pump();
      }
      return stack.Pixel(10, 10) == (colour & 0xFFFFFF);
   }

   /* A change of the screen's pixels shows on the next frame, and only there. */
   void ExpectFrameShows(uint32 colour)
   {
      stack.Fill(colour, 0, 0, 32, 32);
      stack.Frame();
      EXPECT_EQ(stack.Pixel(10, 10), colour & 0xFFFFFF);
      EXPECT_EQ(stack.Pixel(40, 40), GREEN & 0xFFFFFF);
      EXPECT_EQ(stack.Pixel(639, 479), GREEN & 0xFFFFFF);
   }

   PixelsStack stack;
};

} // namespace


TEST_F(GLPresentTest, GLWindowShowsTheScreen)
{
   ASSERT_TRUE(stack.DefineWindow());
   EXPECT_EQ(Count("KVR-HWinMux: Started GL presentation backend.\n"), 1u) << log.All();
   EXPECT_EQ(Count("GLWindow: successfully started by HWinMux to do window composition.\n"), 1u);
   ASSERT_NE(stack.PresentationWindow(), 0ul);

   ASSERT_TRUE(FirstFrameShows(GREEN));
   EXPECT_EQ(stack.Pixel(639, 479), 0x00FF00u);
   EXPECT_EQ(stack.Pixel(640, 480), 0u);   /* the host window beyond the screen */
   ExpectFrameShows(0xFFFF0000);
}


TEST_F(GLPresentTest, DeviceLossRestartsTheRendererAndItPresentsAgain)
{
   ASSERT_TRUE(stack.DefineWindow());
   ASSERT_TRUE(FirstFrameShows(GREEN));
   ExpectFrameShows(0xFFFF0000);
   const size_t starts = Count("GL Renderer: Starting on");

   /* Xvfb's GLX makes no context that reports resets: the record says it does. */
   glManager.robustContext = 1;
   {
      GLSlotWrap<ulvo_glGetGraphicsResetStatus> reset(
         []() -> GLenum { return GL_GUILTY_CONTEXT_RESET; });
      KVRRenderOps_WaitForSeq(KVRRenderOps_InsertFence());
      EXPECT_EQ(reset.Calls(), 1u);
   }
   EXPECT_EQ(Count("-- OpenGL Device Lost: (8253) -- \n"), 1u) << log.All();
   ASSERT_TRUE(PumpUntilLogged("KVR-RenderMain: LostRenderer\n")) << log.All();
   EXPECT_EQ(Count("GL Renderer: Stopping\n"), 1u);
   EXPECT_EQ(Count("GL Renderer: Starting on"), starts + 1);
   EXPECT_EQ(RenderMain_GetCurrentRendererId(), KVR_RENDERER_GL);
   EXPECT_EQ(glManager.deviceLost, 0);
   EXPECT_EQ(Count("OpenGL Device Lost"), 1u);

   /* The back end came back on the restarted renderer, which presents. */
   EXPECT_EQ(Count("KVR-HWinMux: Started GL presentation backend.\n"), 2u);
   ASSERT_NE(stack.PresentationWindow(), 0ul);
   ASSERT_TRUE(FirstFrameShows(GREEN));
   ExpectFrameShows(0xFF0000FF);
}
