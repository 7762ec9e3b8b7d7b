/*
 * The VNC client's display side on the real software renderer and window
 * builder: guest screens and their surfaces from the decoder's modes, the
 * damage flush and the surfaces around a back-end switch, checked by
 * mapping the surfaces; the colour map; the cursor and its spot; the
 * server's clipboard text.
 */

#include <gtest/gtest.h>

#include <vector>

#include "decodeHarness.h"
#include "fakeCore.h"
#include "kvncClient.h"
#include "kvncClientInt.h"
#include "kvr.h"
#include "logCapture.h"
#include "msg.h"
#include "pollLoop.h"
#include "screenStack.h"

namespace {

KVNCMode
Mode(uint32 w, uint32 h, uint32 depth = 24, uint32 bpp = 32,
     uint32 kind = KVNC_COLOR_TRUECOLOR)
{
   KVNCMode m{};
   m.width = w;
   m.height = h;
   m.depth = depth;
   m.bitsPerPixel = bpp;
   m.stride = ((w * bpp / 8) + 31) & ~31u;
   m.colorKind = kind;
   return m;
}


class ClientScreenTest : public testing::Test {
protected:
   virtual uint32 MaxTextureSize() { return 2048; }

   void SetUp() override
   {
      DecodeTestSetUp();
      FakeCore_Reset();
      KVRLock_Init();
      KVRMsg_Init();
      PollDefault_Install();
      ASSERT_TRUE(stack.Start(MaxTextureSize()));
      ASSERT_TRUE(capture.AttachAlone());
      Log_SetModuleLevel(LOG_MODULE_KVNC, LOG_LEVEL_DEBUG_15);
      MsgCallbackTable table{};
      table.post = [](MsgSeverity, const char *, const char *) {};
      Msg_InstallCallbacks(&table);
      ASSERT_TRUE(KVNCClient_PowerOn());
      /* Exact damage, so that the flush's extent shows. */
      Region_SetLimits(&vncClient.damage, 0, 0, NULL);
      KVRLock_AcquireGL();
      KVRLock_Acquire();
   }

   void TearDown() override
   {
      KVNCClient_PowerOff();
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
      KVRLock_ReleaseGL();
      stack.Stop();
      KVRMsg_Exit();
      Poll_Shutdown();
      KVRLock_Exit();
   }

   /* A framebuffer of the mode whose pixel at (x, y) is Pattern(x, y) ^ salt. */
   void Paint(const KVNCMode &m, uint32 salt = 0)
   {
      fb.resize((size_t)m.stride * m.height);
      for (uint32 y = 0; y < m.height; y++) {
         for (uint32 x = 0; x < m.width; x++) {
            uint32 v = Pattern(x, y) ^ salt;
            memcpy(&fb[(size_t)y * m.stride + (size_t)x * m.bitsPerPixel / 8], &v,
                   m.bitsPerPixel / 8);
         }
      }
   }

   static uint32 Pattern(uint32 x, uint32 y) { return (x * 7 + 1) << 16 | (y * 3 + 2) << 8 | (x ^ y); }

   /* A mode change, and the frame after it, which the screens follow. */
   void ModeChange(const KVNCMode &m, const std::vector<KVNCScreen> &s)
   {
      KVNCClientModeChange(NULL, &m, s.data(), (uint16)s.size(), fb.data());
      KVNCClient_FlushUpdates();
   }

   /* The surface's pixels as rows of 32-bit words. */
   static std::vector<uint32> Surface(uint32 sid)
   {
      const KVRSurfaceRecord *rec = KVRRenderOps_GetSurface(sid);
      std::vector<uint32> out((size_t)rec->width * rec->height);
      SurfaceImageRef ref = { sid, 0, 0 };
      KVRSurfaceMapping map;
      KVRRenderOps_MapImage(&ref, KVR_MAP_READ, &map);
      for (uint32 y = 0; y < rec->height; y++) {
         memcpy(&out[(size_t)y * rec->width], map.image.data + (size_t)y * map.image.rowPitch,
                4 * (size_t)rec->width);
      }
      KVRRenderOps_Unmap(&map);
      return out;
   }

   static void Damage(int32 x, int32 y, uint32 w, uint32 h)
   {
      Rect r;
      Rect_SetXYWH(&r, x, y, w, h);
      Region_UnionRect(&vncClient.damage, &r);
      vncClient.damagePending = TRUE;
   }

   bool Logged(const std::string &text) { return !capture.Matching(text).empty(); }
   static bool Failed() { return FakeCore_CountCalls("KVRRoleMain_RequestExit") > 0; }

   LogCapture capture{"capture", LOG_LEVEL_DEBUG_15};
   ScreenStack stack;
   std::vector<uint8> fb;
};


TEST_F(ClientScreenTest, OneScreenIsDefinedFromTheFramebufferAndKeptWhileUnchanged)
{
   KVNCMode m = Mode(1024, 768);
   Paint(m);
   ModeChange(m, { { 0, 0, 1024, 768, 0 } });
   ASSERT_FALSE(Failed());
   ASSERT_EQ(SWBScreen_Count(), 1u);
   const SWBScreenInfo *s = SWBScreen_Get(0);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->width, 1024u);
   EXPECT_EQ(s->height, 768u);
   EXPECT_NE(s->flags & SWB_SCREEN_PRIMARY, 0u);
   uint32 sid = vncClient.surfaceIds[0];
   ASSERT_NE(sid, KVR_SURFACE_ID_NONE);
   EXPECT_EQ(SWBScreenComp_GetScreenSurface(0), sid);
   EXPECT_TRUE(KVNCClient_ScreensFilled());
   std::vector<uint32> pixels = Surface(sid);
   for (uint32 y = 0; y < 768; y++) {
      for (uint32 x = 0; x < 1024; x++) {
         ASSERT_EQ(pixels[(size_t)y * 1024 + x] & 0xFFFFFF, Pattern(x, y) & 0xFFFFFF) << x << "," << y;
      }
   }

   /* The same layout again keeps the surface; another one replaces it. */
   ModeChange(m, { { 0, 0, 1024, 768, 0 } });
   EXPECT_EQ(vncClient.surfaceIds[0], sid);
   ModeChange(Mode(800, 600), { { 0, 0, 800, 600, 0 } });
   EXPECT_EQ(SWBScreen_Get(0)->width, 800u);
   EXPECT_EQ(KVRRenderOps_GetSurface(vncClient.surfaceIds[0])->width, 800u);
}


class ClientScreenLargeTextureTest : public ClientScreenTest {
protected:
   uint32 MaxTextureSize() override { return 8192; }
};


/*
 * Mode changes before a frame: the screens follow the last one, not each.
 * A surface of 4096 x 2100 (34 MB) is filled from the framebuffer over
 * more than one frame, and every frame until then hands the windows the
 * screen as it was before the change: the 64 x 48 screen, its surface
 * and its picture. What the server draws meanwhile in rows still to fill
 * (a fill of the bottom rows, damaged) shows once they are filled,
 * without being converted before. The frame whose flush ends the fill
 * hands the windows the new screen, whole and exact, and the screens
 * count as filled from then on.
 */
TEST_F(ClientScreenLargeTextureTest, ScreensShowThePictureBeforeAChangeUntilItsFillEnds)
{
   KVNCMode small = Mode(64, 48);
   Paint(small);
   std::vector<uint8> smallFb = fb;
   KVNCClientModeChange(NULL, &small, std::vector<KVNCScreen>{ { 0, 0, 64, 48, 0 } }.data(), 1,
                        smallFb.data());
   KVNCClient_FlushUpdates();
   uint32 first = vncClient.surfaceIds[0];
   ASSERT_EQ(SWBScreenComp_GetScreenSurface(0), first);

   KVNCMode big = Mode(4096, 2100);
   fb.assign((size_t)big.stride * big.height, 0);   /* zeroed, as a new mode's */
   for (uint32 w : { 300u, 500u, 4096u }) {
      KVNCMode m = Mode(w, 2100);
      KVNCClientModeChange(NULL, &m, std::vector<KVNCScreen>{ { 0, 0, w, 2100, 0 } }.data(), 1,
                           fb.data());
   }
   KVNCClientModeChange(NULL, &big, std::vector<KVNCScreen>{ { 0, 0, 4096, 2100, 0 } }.data(),
                        1, fb.data());
   /* Nothing followed yet. */
   EXPECT_EQ(SWBScreen_Get(0)->width, 64u);
   EXPECT_EQ(vncClient.surfaceIds[0], first);

   /* The server fills the bottom 100 rows. */
   const uint32 fill = 0x00336699;
   for (uint32 y = 2000; y < 2100; y++) {
      for (uint32 x = 0; x < 4096; x++) {
         memcpy(&fb[(size_t)y * big.stride + x * 4], &fill, 4);
      }
   }
   Damage(0, 2000, 4096, 100);

   int frames = 0, framesBefore = 0;
   while (frames < 100) {
      KVNCClient_FlushUpdates();
      frames++;
      ASSERT_FALSE(Failed());
      ASSERT_EQ(SWBScreen_Count(), 1u);
      if (SWBScreen_Get(0)->width != 64u) {
         break;
      }
      /* What the windows read in this frame: the screen before the change. */
      framesBefore++;
      EXPECT_FALSE(KVNCClient_ScreensFilled()) << "frame " << frames;
      EXPECT_EQ(SWBScreen_Get(0)->height, 48u);
      ASSERT_EQ(SWBScreenComp_GetScreenSurface(0), first) << "frame " << frames;
      std::vector<uint32> shown = Surface(first);
      for (uint32 y = 0; y < 48; y++) {
         for (uint32 x = 0; x < 64; x++) {
            ASSERT_EQ(shown[(size_t)y * 64 + x] & 0xFFFFFF, Pattern(x, y) & 0xFFFFFF)
               << "frame " << frames << " at " << x << "," << y;
         }
      }
      EXPECT_FALSE(vncClient.damagePending) << "the fill converts the unfilled rows";
   }
   EXPECT_GT(framesBefore, 0) << "the fill took one frame";
   EXPECT_TRUE(KVNCClient_ScreensFilled());
   EXPECT_EQ(SWBScreen_Get(0)->width, 4096u);
   EXPECT_EQ(SWBScreen_Get(0)->height, 2100u);
   uint32 sid = vncClient.surfaceIds[0];
   EXPECT_NE(sid, first);
   ASSERT_EQ(SWBScreenComp_GetScreenSurface(0), sid);
   std::vector<uint32> s = Surface(sid);
   for (uint32 y = 0; y < 2100; y++) {
      for (uint32 x = 0; x < 4096; x++) {
         uint32 want = y >= 2000 ? fill : 0;
         ASSERT_EQ(s[(size_t)y * 4096 + x] & 0xFFFFFF, want) << x << "," << y;
      }
   }
}


/*
 * Damage of the whole 4096 x 2100 screen (34 MB) is converted over more
 * than one frame, a band of rows at a time, each frame asking for the
 * next; damage reported meanwhile (a strip of the top row, which the
 * first frame already converted) is converted after it. The screen ends
 * as the framebuffer holds it, every pixel.
 */
TEST_F(ClientScreenLargeTextureTest, LargeDamageIsConvertedOverFramesToTheSamePixels)
{
   KVNCMode big = Mode(4096, 2100);
   Paint(big);
   ModeChange(big, { { 0, 0, 4096, 2100, 0 } });
   for (int i = 0; i < 10 && !KVNCClient_ScreensFilled(); i++) {
      KVNCClient_FlushUpdates();
   }
   ASSERT_TRUE(KVNCClient_ScreensFilled());
   uint32 sid = vncClient.surfaceIds[0];

   const uint32 salt = 0x00A5C3E1, strip = 0x00123456;
   Paint(big, salt);
   Damage(0, 0, 4096, 2100);
   uint32 before = fakeCore.frameRequests;
   KVNCClient_FlushUpdates();
   EXPECT_NE(vncClient.flushLeft.numRects, 0u) << "the whole screen in one frame";
   EXPECT_GT(fakeCore.frameRequests, before) << "no frame asked for the rest";
   std::vector<uint32> s = Surface(sid);
   EXPECT_EQ(s[0] & 0xFFFFFF, (Pattern(0, 0) ^ salt) & 0xFFFFFF) << "the first band";
   EXPECT_EQ(s[(size_t)2099 * 4096] & 0xFFFFFF, Pattern(0, 2099) & 0xFFFFFF)
      << "the last rows wait";

   for (uint32 x = 0; x < 16; x++) {
      memcpy(&fb[(size_t)x * 4], &strip, 4);
   }
   Damage(0, 0, 16, 1);
   int frames = 1;
   while ((vncClient.flushLeft.numRects != 0 || vncClient.damagePending) && frames < 100) {
      before = fakeCore.frameRequests;
      KVNCClient_FlushUpdates();
      frames++;
      if (vncClient.flushLeft.numRects != 0 || vncClient.damagePending) {
         EXPECT_GT(fakeCore.frameRequests, before) << "frame " << frames;
      }
   }
   /* 34,406,400 bytes at 33,554,432 a frame: two frames, the strip in the second. */
   EXPECT_EQ(frames, 2);
   s = Surface(sid);
   for (uint32 y = 0; y < 2100; y++) {
      for (uint32 x = 0; x < 4096; x++) {
         uint32 want = y == 0 && x < 16 ? strip : Pattern(x, y) ^ salt;
         ASSERT_EQ(s[(size_t)y * 4096 + x] & 0xFFFFFF, want & 0xFFFFFF) << x << "," << y;
      }
   }
}


TEST_F(ClientScreenTest, FlushConvertsDamageIntoEachScreen)
{
   /* Two screens side by side, laid out from (100, 50) by the server. */
   KVNCMode m = Mode(96, 40);
   Paint(m);
   ModeChange(m, { { 100, 50, 64, 40, 0 }, { 164, 50, 32, 40, 0 } });
   ASSERT_FALSE(Failed());
   EXPECT_EQ(vncClient.screens[1].x, 64);
   EXPECT_EQ(vncClient.screens[1].y, 0);

   /* The server draws everywhere; only the damaged part is converted. */
   const uint32 salt = 0x00F0F0F0;
   Paint(m, salt);
   Damage(60, 10, 10, 5);   /* across both screens */
   KVNCClient_FlushUpdates();
   EXPECT_FALSE(vncClient.damagePending);
   std::vector<uint32> left = Surface(vncClient.surfaceIds[0]);
   std::vector<uint32> right = Surface(vncClient.surfaceIds[1]);
   for (uint32 y = 0; y < 40; y++) {
      for (uint32 x = 0; x < 96; x++) {
         bool damaged = x >= 60 && x < 70 && y >= 10 && y < 15;
         uint32 got = x < 64 ? left[y * 64 + x] : right[y * 32 + x - 64];
         uint32 want = damaged ? Pattern(x, y) ^ salt : Pattern(x, y);
         ASSERT_EQ(got & 0xFFFFFF, want & 0xFFFFFF) << x << "," << y;
      }
   }
   EXPECT_EQ(screenComp.screens[1].pendingDamage.numRects > 0, true);

   /* Around a back-end switch the surfaces go and come back with the framebuffer. */
   KVNCClient_ReleaseScreenSurfaces();
   EXPECT_EQ(vncClient.surfaceIds[0], KVR_SURFACE_ID_NONE);
   EXPECT_EQ(SWBScreenComp_GetScreenSurface(1), KVR_SURFACE_ID_NONE);
   KVNCClient_RecreateScreenSurfaces();
   ASSERT_NE(vncClient.surfaceIds[1], KVR_SURFACE_ID_NONE);
   EXPECT_EQ(SWBScreenComp_GetScreenSurface(1), vncClient.surfaceIds[1]);
   right = Surface(vncClient.surfaceIds[1]);
   for (uint32 y = 0; y < 40; y++) {
      for (uint32 x = 0; x < 32; x++) {
         ASSERT_EQ(right[y * 32 + x] & 0xFFFFFF, (Pattern(x + 64, y) ^ salt) & 0xFFFFFF);
      }
   }
}


TEST_F(ClientScreenTest, SixteenBitAndPaletteModesConvert)
{
   KVNCMode m = Mode(8, 2, 16, 16);
   fb.assign((size_t)m.stride * m.height, 0);
   uint16 p565 = 0xF81F;   /* magenta */
   memcpy(&fb[m.stride + 2], &p565, 2);
   ModeChange(m, { { 0, 0, 8, 2, 0 } });
   Damage(0, 0, 8, 2);
   KVNCClient_FlushUpdates();
   EXPECT_EQ(Surface(vncClient.surfaceIds[0])[8 + 1] & 0xFFFFFF, 0xFF00FFu);

   KVNCMode pal = Mode(4, 1, 8, 8, KVNC_COLOR_PALETTE);
   fb.assign(pal.stride, 0);
   fb[3] = 7;
   ModeChange(pal, { { 0, 0, 4, 1, 0 } });
   const uint16 triplets[] = { 0x12, 0x34, 0x56 };
   KVNCClientRecvColorMap(NULL, triplets, 7, 8);
   EXPECT_EQ(vncClient.colorMap[7], 0x123456u);
   Damage(0, 0, 4, 1);
   KVNCClient_FlushUpdates();
   EXPECT_EQ(Surface(vncClient.surfaceIds[0])[3] & 0xFFFFFF, 0x123456u);

   /* A changed entry repaints what is on the screen without the server resending it. */
   const uint16 changed[] = { 0xAB, 0xCD, 0xEF };
   KVNCClientRecvColorMap(NULL, changed, 7, 8);
   EXPECT_TRUE(vncClient.damagePending);
   KVNCClient_FlushUpdates();
   EXPECT_EQ(Surface(vncClient.surfaceIds[0])[3] & 0xFFFFFF, 0xABCDEFu);
   /* The same colours again repaint nothing. */
   KVNCClientRecvColorMap(NULL, changed, 7, 8);
   EXPECT_FALSE(vncClient.damagePending);
   EXPECT_FALSE(Failed());
}


TEST_F(ClientScreenTest, InvalidDepthsAreRefused)
{
   /* The decoder takes 8-bit true colour; the screens cannot show it. */
   KVNCMode m = Mode(16, 16, 8, 8);
   Paint(Mode(16, 16));
   ModeChange(m, { { 0, 0, 16, 16, 0 } });
   EXPECT_TRUE(Logged("KVNCClient: Invalid display depth 8bpp 8-bit\n"));
   EXPECT_TRUE(Logged("KVNCClient: protocol error: (5)"));
   EXPECT_EQ(SWBScreen_Count(), 0u);

   /* Depth 32 at 32 bits counts as 24. */
   FakeCore_Reset();
   ModeChange(Mode(16, 16, 32, 32), { { 0, 0, 16, 16, 0 } });
   EXPECT_FALSE(Failed());
   EXPECT_EQ(SWBScreen_Count(), 1u);
}


TEST_F(ClientScreenTest, ColorMapEnd)
{
   std::vector<uint16> triplets(3 * 257, 0x80);
   KVNCClientRecvColorMap(NULL, triplets.data(), 0, 256);
   EXPECT_TRUE(Logged("Received color map from the server in a non-pseudocolor mode.Ignoring.\n"));
   EXPECT_EQ(vncClient.colorMap[0], 0u);

   ModeChange(Mode(4, 4, 8, 8, KVNC_COLOR_PALETTE), { { 0, 0, 4, 4, 0 } });
   KVNCClientRecvColorMap(NULL, triplets.data(), 0, 256);
   EXPECT_FALSE(Failed());
   EXPECT_EQ(vncClient.colorMap[255], 0x808080u);

   KVNCClientRecvColorMap(NULL, triplets.data(), 1, 257);
   EXPECT_TRUE(Logged("KVNCClientRecvColorMap: last colormap entry: 257 (max: 256).\n"));
   EXPECT_TRUE(Failed());
}


class ClientScreenSmallTextureTest : public ClientScreenTest {
protected:
   uint32 MaxTextureSize() override { return 256; }
};


TEST_F(ClientScreenSmallTextureTest, ScreensAboveTheTextureLimit)
{
   /* One screen is cut to the limit. */
   Paint(Mode(400, 300));
   ModeChange(Mode(400, 300), { { 0, 0, 400, 300, 0 } });
   EXPECT_FALSE(Failed());
   ASSERT_NE(SWBScreen_Get(0), nullptr);
   EXPECT_EQ(SWBScreen_Get(0)->width, 256u);
   EXPECT_EQ(SWBScreen_Get(0)->height, 256u);

   /* One of two is refused; the other is defined. */
   ModeChange(Mode(400, 300), { { 0, 0, 100, 100, 0 }, { 100, 0, 300, 100, 0 } });
   EXPECT_TRUE(Logged("KVNCClient: Screen 1, invalid video mode 300x100\n"));
   EXPECT_TRUE(Failed());
   EXPECT_NE(SWBScreen_Get(0), nullptr);
   EXPECT_EQ(SWBScreen_Get(1), nullptr);
}


/*
 * A screen whose surface the renderer refuses (as GL Basic refuses a size
 * its GL cannot draw into) is left out with a warning; the connection goes
 * on, and the next mode change that it can draw is shown.
 */
TEST_F(ClientScreenTest, AScreenTheRendererRefusesIsLeftOutAndTheConnectionGoesOn)
{
   static KVRRenderOps refusing;
   refusing = KVRBasicOpsTable;
   refusing.defineSurface = [](uint32 sid, uint16 bind, uint32 usage, uint32 dimension,
                               uint16 misc, uint32 kind, uint32 format, uint32 mips,
                               uint32 samples, uint32 pattern, uint32 quality,
                               SurfaceExtent size, uint32 layers, uint32 stride,
                               void *backing) -> Bool {
      return size.width <= 200 &&
             KVRBasicOpsTable.defineSurface(sid, bind, usage, dimension, misc, kind, format,
                                            mips, samples, pattern, quality, size, layers,
                                            stride, backing);
   };
   KVRRenderOps_Install(&refusing);
   Paint(Mode(300, 100));
   ModeChange(Mode(300, 100), { { 0, 0, 300, 100, 0 } });
   EXPECT_TRUE(Logged("KVNCClient: Screen 0, video mode 300x100 cannot be drawn; it is left "
                      "out.\n"));
   EXPECT_FALSE(Failed());
   EXPECT_EQ(SWBScreen_Get(0), nullptr);
   EXPECT_EQ(vncClient.surfaceIds[0], KVR_SURFACE_ID_NONE);
   /* Updates of the framebuffer meet no surface. */
   Damage(0, 0, 300, 100);
   KVNCClient_FlushUpdates();
   EXPECT_FALSE(vncClient.damagePending);

   Paint(Mode(160, 100));
   ModeChange(Mode(160, 100), { { 0, 0, 160, 100, 0 } });
   EXPECT_FALSE(Failed());
   ASSERT_NE(SWBScreen_Get(0), nullptr);
   ASSERT_NE(vncClient.surfaceIds[0], KVR_SURFACE_ID_NONE);
   EXPECT_EQ(SWBScreen_Get(0)->width, 160u);
   SWBScreen_DestroyAll();
   KVNCClientDestroyScreenSurfaces();
   KVRRenderOps_Install(&KVRBasicOpsTable);
}


TEST_F(ClientScreenTest, ScreensAreClippedToTheFramebuffer)
{
   KVNCMode m = Mode(64, 32);
   Paint(m);
   /* Far outside in either direction, and overhanging the framebuffer. */
   ModeChange(m, { { 0, 0, 0xFFFFFFFFu, 16, 0 }, { 0x7FFFFFFF, 0, 16, 16, 0 } });
   EXPECT_TRUE(Logged("KVNCClient: Screen 1, invalid video mode 16x16\n"));
   ASSERT_NE(SWBScreen_Get(0), nullptr);
   EXPECT_EQ(SWBScreen_Get(0)->width, 64u);
   EXPECT_EQ(SWBScreen_Get(0)->height, 16u);

   FakeCore_Reset();
   ModeChange(m, { { -20, -10, 50, 50, 0 } });
   EXPECT_FALSE(Failed());
   EXPECT_EQ(SWBScreen_Get(0)->width, 50u);
   EXPECT_EQ(SWBScreen_Get(0)->height, 32u);
   Damage(0, 0, 64, 32);
   KVNCClient_FlushUpdates();
   std::vector<uint32> s = Surface(vncClient.surfaceIds[0]);
   EXPECT_EQ(s[31 * 50 + 49] & 0xFFFFFF, Pattern(49, 31) & 0xFFFFFF);
}


TEST_F(ClientScreenTest, CursorSpotWhileNoImageIsDefined)
{
   for (uint8 visible : { 0, 1, 0 }) {
      FakeCore_Reset();
      KVNCClientCursorVisible(NULL, visible);
      EXPECT_EQ(FakeCore_CountCalls("KVRCursorPosition_SetCursorSpot(1)"), 1u);
      EXPECT_EQ(FakeCore_CountCalls("KVRCursorPosition_SetGuestCursorVisible(" +
                                    std::to_string(visible) + ")"),
                1u);
      ASSERT_TRUE(SWBCursor_IsDefined());
      EXPECT_EQ(SWBCursor_GetCurrent()->width, 5u);
      EXPECT_EQ(SWBCursor_GetCurrent()->hotX, 2u);
   }

   /* A server cursor replaces the spot; hiding it shows nothing. */
   uint32 pixels[6] = { 0xFF112233, 0xFF112233, 0xFF112233, 0xFF112233, 0xFF112233, 0 };
   RasterCursorImage def{};
   def.type = RASTER_CURSOR_ALPHA;
   def.width = 3;
   def.height = 2;
   def.alpha.pixels = (uint8 *)pixels;
   KVNCClientDefineCursor(NULL, &def);
   FakeCore_Reset();
   KVNCClientCursorVisible(NULL, 1);
   EXPECT_EQ(FakeCore_CountCalls("KVRCursorPosition_SetCursorSpot(0)"), 1u);
   EXPECT_EQ(SWBCursor_GetCurrent()->width, 3u);
   KVNCClientDefineCursor(NULL, NULL);
   EXPECT_FALSE(SWBCursor_IsDefined());
}


TEST_F(ClientScreenTest, ServerTextIsCutForTheHostSelection)
{
   std::vector<uint8> text(70000, 'x');
   KVNCClientCutText(NULL, text.data(), (uint32)text.size());
   EXPECT_TRUE(Logged("KVR set host selection: host GUI not available?!\n"));
   EXPECT_EQ(FakeCore_CountCalls("KVRX_OwnSelection"), 0u);

   SWBWindowInfo w;
   SWBWindow_InitInfo(&w, 0);
   w.hostWindow = 1;
   w.srcRect = { 0, 0, 16, 16 };
   w.destRect = { 0, 0, 16, 16 };
   SWBWindow_Define(&w);
   ASSERT_EQ(SWB_GetNumWindows(), 1u);
   KVNCClientCutText(NULL, text.data(), (uint32)text.size());
   KVRGuestClipboard *clip = KVR_GetGuestClipboard();
   EXPECT_EQ(clip->length, (uint32)KVR_GUEST_CLIPBOARD_MAX);
   EXPECT_EQ(clip->mode, (uint32)KVR_CLIPBOARD_IDLE);
   EXPECT_EQ(clip->buffer[KVR_GUEST_CLIPBOARD_MAX], '\0');
   EXPECT_EQ(clip->buffer[KVR_GUEST_CLIPBOARD_MAX - 1], 'x');
   EXPECT_EQ(FakeCore_CountCalls("KVRX_OwnSelection"), 1u);
   SWBWindow_DestroyAll();
}

} // namespace
