/*
 * The edges of damaged areas as they reach the VNC client's screens, on
 * the software renderer and on GL Basic (Mesa's software rasteriser, on
 * an EGL context without a window): after each update every pixel of
 * every screen is read back. The whole framebuffer changes before each
 * update and only the update's rectangles are damaged, so a pixel just
 * outside a rectangle that the flush wrongly converts shows the new
 * picture, and one inside that it misses shows the old.
 */

#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "preference.h"
#include "vmregion.h"
#include "fakeCore.h"
#include "glLibraries.h"
#include "kvncClient.h"
#include "kvncClientInt.h"
#include "kvr.h"
#include "kvrControlMgr.h"
#include "kvrRoleMain.h"
#include "logCapture.h"
#include "msg.h"
#include "pollLoop.h"
#include "screenStack.h"

extern "C" const KVRRenderOps GLBasicOps;

/* The role and control manager above the VNC client, which these cases never reach. */
void KVRRoleMain_RequestExit(void) { FakeCore_Record("KVRRoleMain_RequestExit()"); }
void KVRRoleMain_Disconnected(int32 error) { FakeCore_Record("KVRRoleMain_Disconnected(%d)", error); }
void KVRControlMgr_NotifyRKVRDisconnected(uint32 error)
{
   FakeCore_Record("KVRControlMgr_NotifyRKVRDisconnected(%u)", error);
}
void KVR_SetGuestLEDs(uint32 leds) { FakeCore_Record("KVR_SetGuestLEDs(0x%x)", leds); }

namespace {

/* Fresh preferences with the settings, the configuration read from them and fresh pools. */
void
ReadSettings(const std::vector<std::string> &settings)
{
   Preference_Exit();
   Preference_CreateStateSystemOnly();
   for (const std::string &s : settings) {
      Preference_SetFromString(s.c_str(), TRUE);
   }
   if (kvrConfig.readOnce) {
      KVRConfig_Free();
   }
   KVRConfig_Read();
   /* The pools' sizes come from the configuration. */
   KVRMemMgr_Exit();
   KVRMemMgrInitPoolData();
}


struct DamageRect {
   int32 x, y;
   uint32 w, h;
};

/* One update: its rectangles, in framebuffer coordinates. */
struct DamageRow {
   const char *name;
   std::vector<DamageRect> rects;
};

/* A framebuffer of odd width and height, so that no edge falls on an even column. */
constexpr uint32 FB_W = 67, FB_H = 37;

const DamageRow kRows[] = {
   { "whole framebuffer", { { 0, 0, FB_W, FB_H } } },
   { "top-left pixel", { { 0, 0, 1, 1 } } },
   { "bottom-right pixel", { { FB_W - 1, FB_H - 1, 1, 1 } } },
   { "top-right and bottom-left pixels", { { FB_W - 1, 0, 1, 1 }, { 0, FB_H - 1, 1, 1 } } },
   { "left column", { { 0, 0, 1, FB_H } } },
   { "right column", { { FB_W - 1, 0, 1, FB_H } } },
   { "top row", { { 0, 0, FB_W, 1 } } },
   { "bottom row", { { 0, FB_H - 1, FB_W, 1 } } },
   { "one pixel inside", { { 33, 18, 1, 1 } } },
   { "odd start and end", { { 3, 5, 13, 7 } } },
   { "one column across the screen split", { { 32, 4, 2, 29 } } },
   { "odd width to the right edge", { { 50, 1, 17, 35 } } },
   { "odd height to the bottom edge", { { 7, 20, 9, 17 } } },
   { "two overlapping", { { 10, 10, 20, 9 }, { 25, 14, 11, 15 } } },
   { "one inside another", { { 5, 5, 40, 25 }, { 9, 9, 3, 3 } } },
   { "a cross of one-pixel lines", { { 0, 17, FB_W, 1 }, { 41, 0, 1, FB_H } } },
   { "overhanging every edge", { { -3, -2, 8, 5 }, { FB_W - 4, FB_H - 3, 9, 9 } } },
   { "touching, not overlapping", { { 20, 30, 5, 3 }, { 25, 30, 4, 3 }, { 20, 33, 9, 1 } } },
};

/* The screen layouts: one screen, and two split at an odd column. */
const std::vector<KVNCScreen> kLayouts[] = {
   { { 0, 0, FB_W, FB_H, 0 } },
   { { 0, 0, 33, FB_H, 0 }, { 33, 0, FB_W - 33, FB_H, 0 } },
};

/* The picture of generation g: each pixel distinct within it and from the generation before. */
uint32
Picture(uint32 g, uint32 x, uint32 y)
{
   return ((x * 3 + g * 17) & 0xFF) << 16 | ((y * 5 + g * 29) & 0xFF) << 8 | ((x + y + g * 41) & 0xFF);
}


struct RendererCase {
   const char *name;
   bool gl;
};

std::ostream &
operator<<(std::ostream &os, const RendererCase &c)
{
   return os << c.name;
}

class ClientDamageTest : public testing::TestWithParam<RendererCase> {
protected:
   static void SetUpTestSuite()
   {
      /* Mesa's EGL without a window system: GL Basic draws into its own surfaces only. */
      setenv("EGL_PLATFORM", "surfaceless", 0);
   }

   void SetUp() override
   {
      ReadSettings({ "kvr.gl.enableEGL=TRUE" });
      FakeCore_Reset();
      KVRLock_Init();
      KVRMsg_Init();
      PollDefault_Install();
      ASSERT_TRUE(capture.AttachAlone());
      Log_SetModuleLevel(LOG_MODULE_KVR, LOG_LEVEL_DEBUG_15);
      MsgCallbackTable table{};
      table.post = [](MsgSeverity, const char *, const char *) {};
      Msg_InstallCallbacks(&table);

      if (!stack.Start(4096, GetParam().gl ? &GLBasicOps : &KVRBasicOpsTable,
                       GetParam().gl ? KVR_RENDERER_GL_BASIC : KVR_RENDERER_BASIC_OPS)) {
         std::string lines;
         for (const std::string &l : capture.Lines()) {
            lines += l;
         }
         FAIL() << GetParam().name << " did not start:\n" << lines;
      }
      if (GetParam().gl) {
         GLTest_PinLibraries();
         /* Mesa's software rasteriser, not a device of the machine. */
         std::vector<std::string> lines = capture.Matching("GL Basic Renderer: Starting on");
         ASSERT_EQ(lines.size(), 1u);
         EXPECT_TRUE(lines[0].find("llvmpipe") != std::string::npos ||
                     lines[0].find("softpipe") != std::string::npos) << lines[0];
      }
      ASSERT_TRUE(KVNCClient_PowerOn());
      Region_SetLimits(&vncClient.damage, 0, 0, NULL);   /* exact damage */
      KVRLock_AcquireGL();
      KVRLock_Acquire();
   }

   void TearDown() override
   {
      if (stack.started) {
         KVNCClient_PowerOff();
         MXUser_ReleaseRecLock(kvrLocks.kvrLock);
         KVRLock_ReleaseGL();
         stack.Stop();
      }
      KVRMsg_Exit();
      Poll_Shutdown();
      KVRLock_Exit();
   }

   void Paint(uint32 g)
   {
      for (uint32 y = 0; y < FB_H; y++) {
         for (uint32 x = 0; x < FB_W; x++) {
            uint32 v = Picture(g, x, y);
            memcpy(&fb[(size_t)y * mode.stride + 4 * (size_t)x], &v, 4);
         }
      }
   }

   /* The screens' pixels in framebuffer coordinates, 0x00RRGGBB. */
   std::vector<uint32> Screens(const std::vector<KVNCScreen> &layout)
   {
      std::vector<uint32> out((size_t)FB_W * FB_H, 0xDEADBEEF);
      for (uint32 i = 0; i < layout.size(); i++) {
         SurfaceImageRef ref = { vncClient.surfaceIds[i], 0, 0 };
         KVRSurfaceMapping map;
         KVRRenderOps_MapImage(&ref, KVR_MAP_READ, &map);
         const KVNCScreen &s = layout[i];
         for (uint32 y = 0; y < s.height; y++) {
            for (uint32 x = 0; x < s.width; x++) {
               uint32 p;
               memcpy(&p, map.image.data + (size_t)y * map.image.rowPitch + 4 * (size_t)x, 4);
               out[(size_t)(s.y + y) * FB_W + s.x + x] = p & 0xFFFFFF;
            }
         }
         KVRRenderOps_Unmap(&map);
      }
      return out;
   }

   LogCapture capture{"capture", LOG_LEVEL_DEBUG_15};
   ScreenStack stack;
   KVNCMode mode{};
   std::vector<uint8> fb;
};


TEST_P(ClientDamageTest, EveryPixelExactAfterEachUpdate)
{
   mode.width = FB_W;
   mode.height = FB_H;
   mode.depth = 24;
   mode.bitsPerPixel = 32;
   mode.stride = (FB_W * 4 + 31) & ~31u;
   mode.colorKind = KVNC_COLOR_TRUECOLOR;
   mode.redMask = 0xFF0000;
   mode.greenMask = 0xFF00;
   mode.blueMask = 0xFF;
   fb.assign((size_t)mode.stride * FB_H, 0);

   for (const std::vector<KVNCScreen> &layout : kLayouts) {
      SCOPED_TRACE(testing::Message() << layout.size() << " screen(s)");
      uint32 g = 1;
      Paint(g);
      KVNCClientModeChange(NULL, &mode, layout.data(), (uint16)layout.size(), fb.data());
      KVNCClient_FlushUpdates();   /* the screens follow the mode, filled from the framebuffer */
      ASSERT_EQ(SWBScreen_Count(), layout.size());
      std::vector<uint32> first((size_t)FB_W * FB_H);
      for (uint32 y = 0; y < FB_H; y++) {
         for (uint32 x = 0; x < FB_W; x++) {
            first[(size_t)y * FB_W + x] = Picture(g, x, y);
         }
      }
      ASSERT_TRUE(Screens(layout) == first);

      /*
       * Each row on what the screens show after the row before: its
       * rectangles show the new picture, everything else what it showed,
       * so that a row's slip does not carry into the next row's check.
       */
      for (const DamageRow &row : kRows) {
         SCOPED_TRACE(row.name);
         std::vector<uint32> want = Screens(layout);
         Paint(++g);
         for (const DamageRect &r : row.rects) {
            Rect rect;
            Rect_SetXYWH(&rect, r.x, r.y, r.w, r.h);
            Region_UnionRect(&vncClient.damage, &rect);
            for (int32 y = std::max(r.y, 0); y < std::min<int32>(r.y + (int32)r.h, FB_H); y++) {
               for (int32 x = std::max(r.x, 0); x < std::min<int32>(r.x + (int32)r.w, FB_W);
                    x++) {
                  want[(size_t)y * FB_W + x] = Picture(g, x, y);
               }
            }
         }
         vncClient.damagePending = TRUE;
         KVNCClient_FlushUpdates();
         EXPECT_FALSE(vncClient.damagePending);
         std::vector<uint32> got = Screens(layout);
         uint32 wrong = 0;
         for (uint32 i = 0; i < got.size() && wrong < 4; i++) {
            if (got[i] != want[i]) {
               wrong++;
               ADD_FAILURE() << "pixel " << i % FB_W << "," << i / FB_W << ": got 0x"
                             << std::hex << got[i] << ", want 0x" << want[i]
                             << (want[i] == Picture(g, i % FB_W, i / FB_W)
                                    ? " (inside)" : " (outside: unchanged)");
            }
         }
      }
   }
}

INSTANTIATE_TEST_SUITE_P(Renderers, ClientDamageTest,
                         testing::Values(RendererCase{ "software", false },
                                         RendererCase{ "GLBasic", true }),
                         [](const testing::TestParamInfo<RendererCase> &info) {
                            return std::string(info.param.name);
                         });

} // namespace
