/*
 * test_glSelection.cpp --
 *
 *    Renderer selection with the GL renderer: on a private Xvfb, with
 *    llvmpipe admitted by kvr.gl.allowUnsupportedDrivers, power-on chooses
 *    the GL renderer when it is forced and when 3D is wanted, and the
 *    device caps follow its capabilities.
 */

#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakeCore.h"
#include "glLibraries.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrHWinMux.h"
#include "kvrMemMgr.h"
#include "kvrRenderOps.h"
#include "kvrRendererCaps.h"
#include "kvrX.h"
#include "kvrXlib.h"
#include "logCapture.h"
#include "pixelsStack.h"
#include "pixelsSuite.h"
#include "pollLoop.h"
#include "preference.h"
#include "renderMainInt.h"
#include "swb.h"
#include "swbCursor.h"
#include "swbScreenComp.h"
#include "swbWinComp.h"
#include "xConnection.h"
#include "xvfbServer.h"

namespace {

// Each case is a set of preferences that should lead render dispatch to the GL renderer. The
// fixture writes them, powers on the render operations and the window modules, and leaves render
// dispatch to the test, which powers it on and off itself. The order of probing is recovered from
// the captured log, the outcome from the current renderer id and the caps. TearDown unwinds
// whatever is still up, so a failed assertion leaves nothing behind for the next case.
struct SelectionCase {
   const char *name;
   std::map<std::string, std::string> settings;
   // Compared for equality, so a case with false would require some other renderer to come first.
   bool probedFirst;               /* the GL renderer is the first one probed */
};

const SelectionCase selectionCases[] = {
   { "Forced",
     { { "kvr.forceRenderer", "GLRenderer" }, { "kvr.allowAcceleratedRenderers", "1" } },
     true },
   { "Dorvik3d", { { "kvr.enableDorvik3d", "1" } }, true },
};


class GLSelectionTest : public PixelsSuite<testing::TestWithParam<SelectionCase>> {
protected:
   void SetUp() override
   {
      // A fatal failure inside StartCase returns only from StartCase; the macro makes it end SetUp
      // too.
      ASSERT_NO_FATAL_FAILURE(StartCase());
      FakeCore_Reset();
      FakeCore_InstallPollClock();
      fakeCore.x11Display = server->Display();
      setenv("DISPLAY", server->Display().c_str(), 1);
      KVRMsg_Init();
      std::map<std::string, std::string> settings = GetParam().settings;
      // emplace keeps an existing entry, so a case that sets this key itself would win.
      settings.emplace("kvr.gl.allowUnsupportedDrivers", "TRUE");
      std::string failed;
      ASSERT_TRUE(PixelsStack_ReadSettings(settings, &failed)) << failed;
      KVRRenderOps_PowerOn();
      /* What a renderer switch stops and restarts around the renderers. */
      PixelsStack_PowerOnWindowModules();
   }

   void TearDown() override
   {
      // Reached with the power still on when an assertion left the test before its own power-off.
      if (renderMainState.powered) {
         RenderMain_PowerOff();
      }
      PixelsStack_PowerOffWindowModules();
      KVRRenderOps_PowerOff();
      // SetUp can fail before the configuration has been read.
      if (kvrConfig.readOnce) {
         KVRConfig_Free();
      }
      Preference_Exit();
      KVRMemMgr_Exit();
      KVRMsg_Exit();
      Poll_Shutdown();
      StopCase();
   }

   /* A log line exactly. */
   bool LoggedLine(const std::string &line)
   {
      for (const std::string &l : log.Lines()) {
         if (l == line) {
            return true;
         }
      }
      return false;
   }

   // Renderer names in the order their caps were collected.
   std::vector<std::string> Probed()
   {
      std::vector<std::string> names;
      const std::string prefix = "KVR-RenderMain: Collecting RenderOps caps from ";
      for (const std::string &l : log.Lines()) {
         if (l.compare(0, prefix.size(), prefix) == 0) {
            // The extra 1 drops the line's newline: "... caps from GLRenderer\n" gives
            // "GLRenderer".
            names.push_back(l.substr(prefix.size(), l.size() - prefix.size() - 1));
         }
      }
      return names;
   }

};

} // namespace


TEST_P(GLSelectionTest, ChoosesTheGLRenderer)
{
   ASSERT_TRUE(RenderMain_PowerOn()) << log.All();
   GLTest_PinLibraries();   /* the stop unloads them */
   EXPECT_TRUE(LoggedLine("KVR-RenderMain: Found Full Renderer: GLRenderer\n")) << log.All();
   std::vector<std::string> probed = Probed();
   // front() on an empty vector is undefined, so the test has to end here if nothing was probed.
   ASSERT_FALSE(probed.empty());
   EXPECT_EQ(probed.front() == "GLRenderer", GetParam().probedFirst);
   EXPECT_EQ(RenderMain_GetCurrentRendererId(), KVR_RENDERER_GL);

   const KVRRendererCaps *caps = RenderMain_GetFullCaps();
   EXPECT_EQ(caps->has3D, 1);
   SVGA3dDeviceCaps dev;
   KVRCaps_ToDevCaps(&dev, caps);
   EXPECT_EQ(dev.has3D, 1);
   EXPECT_EQ(dev.maxTextureWidth, 16384u);
   EXPECT_EQ(dev.sm5, 1);

   RenderMain_PowerOff();
   EXPECT_TRUE(LoggedLine("GL Renderer: Stopping\n"));
   EXPECT_EQ(RenderMain_GetCurrentRendererId(), KVR_RENDERER_NONE);
}

INSTANTIATE_TEST_SUITE_P(Settings, GLSelectionTest, testing::ValuesIn(selectionCases),
                         [](const testing::TestParamInfo<SelectionCase> &i) {
                            // The name becomes part of the test's name, where gtest takes only
                            // letters, digits and underscores.
                            return std::string(i.param.name);
                         });
