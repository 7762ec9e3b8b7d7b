/*
 * frameFixture.h --
 *
 *    Frame-rate control and the screenshot manager over real screens, the
 *    screen compositor, the stop-screen detector and the software
 *    renderer, with the fake core's poll clock as the time: the core's
 *    deferred frame bit runs the real frame tick, and the fake role's
 *    flush counts the ticks.
 */

#ifndef FRAME_FIXTURE_H
#define FRAME_FIXTURE_H

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakeCore.h"
#include "kvr.h"
#include "kvrBasicOps.h"
#include "kvrConfig.h"
#include "kvrFrame.h"
#include "kvrMemMgr.h"
#include "kvrMemPools.h"
#include "kvrRenderOps.h"
#include "kvrScreenShotMgr.h"
#include "log.h"
#include "logCapture.h"
#include "pollLoop.h"
#include "preference.h"
#include "renderMainInt.h"
#include "svga3dFormat.h"
#include "swb.h"
#include "swbScreenComp.h"
#include "swbWinComp.h"
#include "vthread.h"
#include "winBSOD.h"

class FrameFixture : public testing::Test {
protected:
   void SetUp() override
   {
      VThread_Init("kvrframe-test");
      FakeCore_Reset();
      FakeCore_InstallPollClock();
      FakeCore_AdvanceClock(10000000);
      KVRLock_Init();
      if (kvrConfig.readOnce) {
         KVRConfig_Free();
      }
      Preference_Exit();
      ASSERT_TRUE(Preference_CreateStateSystemOnly());
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
      KVRRenderOps_PowerOn();
      KVRRendererCaps caps;
      ASSERT_TRUE(KVRBasicOpsTable.startRenderer(&caps));
      ops = KVRBasicOpsTable;
      KVRRenderOps_Install(&ops);
      renderMainState.maxTextureSize = 16384;
      renderMainState.current = KVR_RENDERER_BASIC_OPS;
      log.prefixFlags = 0;
      ASSERT_TRUE(log.AttachAlone());
      /* The rate and watching lines are debug lines of the core's module. */
      kvrLogLevel = Log_GetModuleLevel(LOG_MODULE_KVR);
      Log_SetModuleLevel(LOG_MODULE_KVR, LOG_LEVEL_DEBUG_15);

      FakeCore_SetDeferredWork(KVR_FRAME_DEFERRED_BIT, KVRFrame_Tick);
      SWB_Init();
      SWBScreenComp_PowerOn();
      SWBWinComp_PowerOn();
      KVRScreenShotMgr_PowerOn();
   }

   void TearDown() override
   {
      if (detectorOn) {
         WinBSOD_PowerOff();
         Drain();
      }
      KVRScreenShotMgr_PowerOff();
      if (poweredOn) {
         KVRFrame_PowerOff();
      }
      Drain();
      SWBScreen_DestroyAll();
      SWBWinComp_PowerOff();
      SWBScreenComp_PowerOff();
      SWB_Exit();
      for (uint32 sid : surfaces) {
         KVRRenderOps_DestroySurface(KVRRenderOps_Live(), sid);
      }
      KVRBasicOpsTable.stopRenderer();
      KVRRenderOps_Install(NULL);
      KVRRenderOps_PowerOff();
      renderMainState.maxTextureSize = 0;
      renderMainState.current = KVR_RENDERER_NONE;
      EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SCREENSHOT), 0u);
      KVRMemMgr_Exit();
      KVRConfig_Free();
      Preference_Exit();
      KVRLock_Exit();
      EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);
      Poll_Shutdown();
      EXPECT_TRUE(log.Matching("REMOTING").empty());
      Log_SetModuleLevel(LOG_MODULE_KVR, kvrLogLevel);
   }

   /* Reads the configuration with these settings and powers frame control on. */
   void PowerOn(const std::vector<std::string> &settings = {})
   {
      for (const std::string &s : settings) {
         ASSERT_TRUE(Preference_SetFromString(s.c_str(), TRUE)) << s;
      }
      KVRConfig_Read();
      KVRFrame_PowerOn();
      poweredOn = true;
   }

   /* Runs what is due now: the deferred drain with its frame. */
   static void Drain() { FakeCore_AdvanceClock(0); }

   /* Frames composed so far: the tick's flush of the role is its first step. */
   static size_t Ticks() { return FakeCore_CountCalls("KVRRole_FrameFlush()"); }

   /* A frame at once, when watching allows one. */
   static void Frame()
   {
      KVRFrame_RequestImmediate();
      Drain();
   }

   /* The colour the tests draw at (x, y) of a screen's surface. */
   static uint32 Pattern(uint32 id, uint32 x, uint32 y)
   {
      return 0xFF000000u | ((id * 50 + 30) & 0xFF) << 16 | (x & 0xFF) << 8 | (y & 0xFF);
   }

   /*
    * Defines a screen with a surface of surfaceW x surfaceH (0: the
    * screen's size) holding the pattern, or colour when it is not 0.
    */
   uint32 Screen(uint32 id, int32 x, int32 y, uint32 w, uint32 h, uint32 flags = 0,
                 uint32 colour = 0, uint32 surfaceW = 0, uint32 surfaceH = 0)
   {
      SWBScreenInfo s = {};
      s.id = id;
      s.x = x;
      s.y = y;
      s.width = w;
      s.height = h;
      s.flags = flags;
      SWBScreen_Define(&s);
      w = surfaceW != 0 ? surfaceW : w;
      h = surfaceH != 0 ? surfaceH : h;
      SurfaceExtent size = { w, h, 1 };
      uint32 sid = KVRRenderOps_DefineSurface(KVRRenderOps_Live(), 0x28, 0, 2, 0,
                                              KVR_SURFACE_KIND_HOSTED, SVGA3D_X8R8G8B8, 1, 1,
                                              0, 0, size, 1, 0, NULL);
      surfaces.push_back(sid);
      SDrawImage image;
      KVRBasicOps_SurfaceImage(sid, 0, 0, &image);
      for (uint32 row = 0; row < h; row++) {
         uint32 *p = (uint32 *)(image.data + (size_t)row * image.rowPitch);
         for (uint32 col = 0; col < w; col++) {
            p[col] = colour != 0 ? colour : Pattern(id, col, row);
         }
      }
      SWBScreenComp_SetScreenSurface(id, sid);
      return sid;
   }

   /* The log lines containing needle since the last Mark. */
   std::vector<std::string> Logged(const std::string &needle)
   {
      std::vector<std::string> lines = log.Lines(), found;
      for (size_t i = mark; i < lines.size(); i++) {
         if (lines[i].find(needle) != std::string::npos) {
            found.push_back(lines[i]);
         }
      }
      return found;
   }
   void Mark() { mark = log.Lines().size(); }
   /* How many lines since the last Mark are exactly line. */
   size_t Count(const char *line)
   {
      std::vector<std::string> lines = log.Lines();
      size_t n = 0;
      for (size_t i = mark; i < lines.size(); i++) {
         n += lines[i] == line;
      }
      return n;
   }

   LogCapture log{ "capture", LOG_LEVEL_DEBUG_15 };
   size_t mark = 0;
   int32 kvrLogLevel = -1;
   KVRRenderOps ops;           /* the software renderer's table, which tests may wrap */
   std::vector<uint32> surfaces;
   bool poweredOn = false;
   bool detectorOn = false;
};

#endif /* FRAME_FIXTURE_H */
