/*
 * The stop-screen text detector over real screens, the screen compositor
 * and the software renderer, frame by frame through the fake core's tick
 * and its poll clock. Text is drawn into the screen's surface as cells
 * whose 13 bytes are forged to the CRC-32 of the wanted character.
 */

#include <string.h>

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "fakeCore.h"
#include "glyphCells.h"
#include "kvr.h"
#include "kvrBasicOps.h"
#include "kvrConfig.h"
#include "kvrFrame.h"
#include "kvrMemMgr.h"
#include "kvrRenderOps.h"
#include "logCapture.h"
#include "pollLoop.h"
#include "preference.h"
#include "renderMainInt.h"
#include "swb.h"
#include "swbScreenComp.h"
#include "winBSOD.h"

namespace {

constexpr uint32 kWhite = 0xFFFFFFFF;
constexpr uint32 kBlue = 0xFF000082;
constexpr uint32 kRed = 0xFFFF0000;

using Cell = GlyphCell;

uint32
Crc(const uint8 *bytes, size_t n)
{
   return (uint32)crc32(0, bytes, (uInt)n);
}


Cell
Forge(uint32 want, uint8 seed)
{
   return GlyphCell_Forge(want, seed);
}


/* The font's CRC-32 of a character the tests draw. */
uint32
GlyphCrc(char ch)
{
   uint32 crc = GlyphCell_FontCrc(ch);
   EXPECT_NE(crc, 0u) << "no glyph for " << ch;
   return crc;
}


/* An 80-character line: text from column col, spaces around it. */
std::string
TextLine(uint32 line, uint32 col, const std::string &text)
{
   std::string s(80, ' ');
   s.replace(col, text.size(), text);
   char head[16];
   snprintf(head, sizeof head, "(%2u) ", line);
   return std::string(head) + "'" + s + "'";
}


class WinBSODTest : public testing::Test {
protected:
   void SetUp() override
   {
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
      KVRRenderOps_Install(&KVRBasicOpsTable);
      renderMainState.maxTextureSize = 4096;
      renderMainState.current = KVR_RENDERER_BASIC_OPS;
      log.prefixFlags = 0;
      ASSERT_TRUE(log.AttachAlone());

      fakeCore.tick.composeScreens = SWBScreenComp_ComposeScreens;
      fakeCore.tick.stopScreen = WinBSOD_Update;
      fakeCore.tick.clearComposedDamage = SWBScreenComp_ClearComposedDamage;
      SWB_Init();
      SWBScreenComp_PowerOn();
   }

   void TearDown() override
   {
      if (poweredOn) {
         WinBSOD_PowerOff();
      }
      SWBScreen_DestroyAll();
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
      EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_WINBSOD), 0u);
      KVRMemMgr_Exit();
      KVRConfig_Free();
      Preference_Exit();
      KVRLock_Exit();
      EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);
      Poll_Shutdown();
   }

   /* Reads the configuration with these settings and powers the detector on. */
   void PowerOn(const std::vector<std::string> &settings = { "kvr.winbsod.enableWinBSODDetection=TRUE" })
   {
      for (const std::string &s : settings) {
         ASSERT_TRUE(Preference_SetFromString(s.c_str(), TRUE));
      }
      if (!kvrConfig.readOnce) {
         KVRConfig_Read();
      }
      WinBSOD_PowerOn();
      poweredOn = true;
   }

   void PowerOff()
   {
      WinBSOD_PowerOff();
      poweredOn = false;
   }

   /* Defines screen id with a surface of one colour; the surface id. */
   uint32 Screen(uint32 id, uint32 w = 640, uint32 h = 480, uint32 flags = WINBSOD_SCREEN_VGA,
                 uint32 colour = kBlue, uint32 surfaceW = 0, uint32 surfaceH = 0)
   {
      SWBScreenInfo s = {};
      s.id = id;
      s.x = (int32)(id * 1000);
      s.width = w;
      s.height = h;
      s.flags = flags;
      SWBScreen_Define(&s);
      w = surfaceW != 0 ? surfaceW : w;
      h = surfaceH != 0 ? surfaceH : h;
      SurfaceExtent size = { w, h, 1 };
      uint32 sid = KVRRenderOps_DefineSurface(KVRRenderOps_Live(), 0x28, 0, 2, 0,
                                              KVR_SURFACE_KIND_HOSTED, 1, 1, 1, 0, 0, size, 1,
                                              0, NULL);
      surfaces.push_back(sid);
      SurfaceImageRef ref = { sid, 0, 0 };
      SurfaceRect all = { 0, 0, w, h };
      KVRBasicOpsTable.basicColorFill(&ref, colour, &all);
      SWBScreenComp_SetScreenSurface(id, sid);
      return sid;
   }

   static void SetPixel(uint32 sid, uint32 x, uint32 y, uint32 colour)
   {
      SDrawImage image;
      KVRBasicOps_SurfaceImage(sid, 0, 0, &image);
      memcpy(image.data + (size_t)y * image.rowPitch + 4 * x, &colour, 4);
   }

   /* Draws a cell's 13 bytes at text line r, column c, leftmost pixel in bit 0. */
   static void DrawCell(uint32 sid, uint32 r, uint32 c, const Cell &cell)
   {
      for (uint32 k = 0; k < 13; k++) {
         for (uint32 b = 0; b < 8; b++) {
            SetPixel(sid, 8 * c + b, 14 * r + k, (cell[k] >> b) & 1 ? kWhite : kBlue);
         }
      }
   }

   /* Draws text at line r from column c and reports its cells as damage. */
   static void Draw(uint32 sid, uint32 r, uint32 c, const std::string &text)
   {
      for (size_t i = 0; i < text.size(); i++) {
         DrawCell(sid, r, c + (uint32)i, Forge(GlyphCrc(text[i]), (uint8)text[i]));
      }
      Damage((int32)(8 * c), (int32)(14 * r), (int32)(8 * (c + text.size())),
             (int32)(14 * r + 13));
   }

   static void Damage(int32 l, int32 t, int32 r, int32 b)
   {
      Rect rect = { l, t, r, b };
      SWBScreenComp_AddDamage(0, &rect);
   }

   static void Frame() { KVRFrame_Tick(); }

   static bool Watching() { return fakeCore.watching[KVR_FRAME_WATCH_STOP_SCREEN]; }

   /* Whether a detection holds its bitmap (the text alone is far smaller). */
   static bool HasBitmap() { return KVRMemMgr_GetPoolActive(KVRMEMPOOL_WINBSOD) >= 38400; }

   /* The detector's log lines since the last call, without "WinBSOD: " and the newline. */
   std::vector<std::string> Logged()
   {
      std::vector<std::string> out;
      std::vector<std::string> lines = log.Matching("WinBSOD: ");
      for (size_t i = seenLogLines; i < lines.size(); i++) {
         std::string l = lines[i].substr(lines[i].find("WinBSOD: ") + 9);
         if (!l.empty() && l.back() == '\n') {
            l.pop_back();
         }
         out.push_back(l);
      }
      seenLogLines = lines.size();
      return out;
   }

   LogCapture log{ "capture", LOG_LEVEL_INFO };
   std::vector<uint32> surfaces;
   size_t seenLogLines = 0;
   bool poweredOn = false;
};


TEST(WinBSODCellTest, ForgedCellsCarryTheWantedCrc)
{
   Cell blank{};
   EXPECT_EQ(Crc(blank.data(), blank.size()), 0x0F744682u);
   for (uint32 want : { 0xF015B65Au, 0x89095C27u, 0u, 0xFFFFFFFFu, 0xDEADBEEFu }) {
      Cell c = Forge(want, 7);
      EXPECT_EQ(Crc(c.data(), c.size()), want);
   }
}


TEST_F(WinBSODTest, DisabledDetectorIgnoresEveryEvent)
{
   for (const std::string setting : { "", "kvr.winbsod.enableWinBSODDetection=FALSE" }) {
      SCOPED_TRACE(setting);
      std::vector<std::string> settings;
      if (setting != "") {
         settings.push_back(setting);
      }
      PowerOn(settings);
      uint32 sid = Screen(0);
      Draw(sid, 0, 0, "STOP");
      Damage(0, 0, 640, 480);
      Frame();
      FakeCore_AdvanceClock(3000000);
      EXPECT_FALSE(HasBitmap());
      EXPECT_EQ(FakeCore_CountCalls("KVRFrame_SetWatching"), 0u);
      /* The watch is off, so a forced update finds nothing to do either. */
      WinBSOD_Update(0);
      EXPECT_TRUE(Logged().empty());
      SWBScreen_DestroyAll();
      PowerOff();
      KVRConfig_Free();
      Preference_Exit();
      ASSERT_TRUE(Preference_CreateStateSystemOnly());
   }
}


TEST_F(WinBSODTest, OnlyASingleVGAScreenOf640By480Qualifies)
{
   struct Case {
      const char *requireVGA;
      uint32 w, h, flags;
      bool starts;
   } cases[] = {
      { "TRUE", 640, 480, 0, false },
      { "TRUE", 640, 480, WINBSOD_SCREEN_VGA, true },
      { "FALSE", 640, 480, 0, true },
      { "FALSE", 800, 600, WINBSOD_SCREEN_VGA, false },
      { "FALSE", 640, 400, 0, false },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.requireVGA) + " " + std::to_string(c.w) + "x" +
                   std::to_string(c.h) + " flags " + std::to_string(c.flags));
      PowerOn({ "kvr.winbsod.enableWinBSODDetection=TRUE",
                std::string("kvr.winbsod.requireVGA=") + c.requireVGA });
      Screen(0, c.w, c.h, c.flags);
      EXPECT_EQ(Watching(), c.starts);
      EXPECT_EQ(HasBitmap(), c.starts);
      SWBScreen_DestroyAll();
      EXPECT_FALSE(Watching());
      EXPECT_FALSE(HasBitmap());
      PowerOff();
      KVRConfig_Free();
      Preference_Exit();
      ASSERT_TRUE(Preference_CreateStateSystemOnly());
   }
}


TEST_F(WinBSODTest, ScreensDefinedBeforePowerOnAreReplayed)
{
   Screen(0);
   PowerOn();
   EXPECT_TRUE(Watching());
   EXPECT_TRUE(HasBitmap());
   PowerOff();
   EXPECT_FALSE(Watching());
   EXPECT_FALSE(HasBitmap());
}


TEST_F(WinBSODTest, ASecondScreenOrAResizeStopsTheDetection)
{
   PowerOn();
   Screen(0);
   EXPECT_TRUE(Watching());

   /* A second screen stops it; destroying either leaves the other watched. */
   Screen(1);
   EXPECT_FALSE(Watching());
   EXPECT_FALSE(HasBitmap());
   SWBScreen_Destroy(SWBScreen_Get(0));
   EXPECT_TRUE(Watching());
   FakeCore_ClearCalls();

   /* The update reads the watched screen, whatever id it is called with. */
   uint32 sid1 = surfaces[1];
   Draw(sid1, 0, 0, "STOP");
   Rect all = { 0, 0, 640, 480 };
   SWBScreenComp_AddDamage(1, &all);
   Frame();
   FakeCore_AdvanceClock(2000000);
   EXPECT_EQ(Logged(), (std::vector<std::string>{ TextLine(0, 0, "STOP"), TextLine(1, 0, "") }));

   /* A resize to 800 x 600 stops it, and back to 640 x 480 starts it again. */
   SWBScreenInfo s = *SWBScreen_Get(1);
   s.width = 800;
   s.height = 600;
   SWBScreen_Define(&s);
   EXPECT_FALSE(Watching());
   EXPECT_FALSE(HasBitmap());
   s.width = 640;
   s.height = 480;
   SWBScreen_Define(&s);
   EXPECT_TRUE(Watching());

   /* A move of the watched screen does not restart it. */
   FakeCore_ClearCalls();
   s.x += 10;
   SWBScreen_Define(&s);
   EXPECT_EQ(FakeCore_CountCalls("KVRFrame_SetWatching"), 0u);
}


TEST_F(WinBSODTest, StaysArmedUntilAnUpdateReachesTheBottomRightCorner)
{
   /* The new screen's own damage goes by before the detector watches. */
   uint32 sid = Screen(0);
   Frame();
   PowerOn();
   EXPECT_TRUE(Watching());

   Draw(sid, 2, 10, "ERROR");
   Frame();
   FakeCore_AdvanceClock(3000000);
   EXPECT_TRUE(Logged().empty());
   EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);

   /* The corner's update brings the earlier damage along. */
   Damage(632, 470, 640, 480);
   Frame();
   FakeCore_AdvanceClock(2000000);
   EXPECT_EQ(Logged(), (std::vector<std::string>{ TextLine(2, 10, "ERROR"), TextLine(3, 0, "") }));
}


TEST_F(WinBSODTest, FiveFailedChecksEndTheDetection)
{
   PowerOn();
   uint32 sid = Screen(0);
   SetPixel(sid, 100, 200, kRed);
   for (int i = 1; i <= 5; i++) {
      SCOPED_TRACE(i);
      Damage(0, 0, 640, 480);
      Frame();
      EXPECT_EQ(Watching(), i < 5);
      EXPECT_EQ(HasBitmap(), i < 5);
   }

   /* A later screen event starts it again, and a clean screen is read. */
   SetPixel(sid, 100, 200, kBlue);
   SWBScreenInfo s = *SWBScreen_Get(0);
   s.width = 320;
   SWBScreen_Define(&s);
   s.width = 640;
   SWBScreen_Define(&s);
   EXPECT_TRUE(Watching());
   SWBScreenComp_SetScreenSurface(0, sid);     /* as the client does after a resize */
   Draw(sid, 0, 0, "STOP");
   Damage(0, 0, 640, 480);
   Frame();
   FakeCore_AdvanceClock(2000000);
   EXPECT_EQ(Logged(), (std::vector<std::string>{ TextLine(0, 0, "STOP"), TextLine(1, 0, "") }));
}


TEST_F(WinBSODTest, EveryCheckTestsTheRememberedAndTheCornerPixels)
{
   PowerOn();
   uint32 sid = Screen(0);
   SetPixel(sid, 5, 7, kRed);
   Frame();                                   /* fails at (5, 7); 3 retries left */

   /* Damage elsewhere still fails on the remembered pixel, and so does the corner. */
   for (int i = 0; i < 3; i++) {
      Damage(600, 400, 640, 480);
      Frame();
      EXPECT_TRUE(Watching());
   }
   SetPixel(sid, 5, 7, kBlue);
   SetPixel(sid, 639, 479, kRed);
   Damage(600, 400, 640, 480);
   Frame();
   EXPECT_FALSE(Watching());
}


TEST_F(WinBSODTest, ASurfaceSmallerThanTheScreenIsNeverRead)
{
   PowerOn();
   Screen(0, 640, 480, WINBSOD_SCREEN_VGA, kBlue, 320, 240);
   for (int i = 1; i <= 5; i++) {
      Damage(0, 0, 640, 480);
      Frame();
      EXPECT_EQ(Watching(), i < 5);
   }
}


TEST_F(WinBSODTest, TextIsFlushedOnceBetweenOneAndTwoSecondsLater)
{
   PowerOn();
   uint32 sid = Screen(0);
   Draw(sid, 2, 0, "A problem");
   Draw(sid, 3, 4, "STOP: 0x0*");
   Draw(sid, 7, 79, "x");
   Draw(sid, 32, 0, "Press");
   Frame();
   ASSERT_EQ(FakeCore_PollCallbackCount(), 1u);

   /* Digits and punctuation alone do not restart the wait. */
   FakeCore_AdvanceClock(500000);
   Draw(sid, 10, 0, "0:0");
   Frame();
   FakeCore_AdvanceClock(1499999);
   EXPECT_TRUE(Logged().empty());
   FakeCore_AdvanceClock(1);
   EXPECT_EQ(Logged(), (std::vector<std::string>{
                          TextLine(2, 0, "A problem"), TextLine(3, 4, "STOP: 0x0*"),
                          TextLine(4, 0, ""), TextLine(7, 79, "x"), TextLine(8, 0, ""),
                          TextLine(10, 0, "0:0"), TextLine(11, 0, ""),
                          TextLine(32, 0, "Press") }));
   EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);

   /* New text on a blank line waits for a flush that no longer comes. */
   Draw(sid, 20, 0, "More");
   Frame();
   FakeCore_AdvanceClock(5000000);
   EXPECT_TRUE(Logged().empty());

   /* An overwritten character logs the line as it was; the next line was seen already. */
   Draw(sid, 2, 0, "B");
   Frame();
   EXPECT_EQ(Logged(), (std::vector<std::string>{ TextLine(2, 0, "A problem") }));

   /* Blanking a pending line logs it; blanking one already logged does not. */
   Draw(sid, 2, 2, "       ");
   Draw(sid, 3, 4, "          ");
   Frame();
   EXPECT_EQ(Logged(), (std::vector<std::string>{ TextLine(2, 0, "B problem") }));
   Draw(sid, 20, 0, "    ");
   Frame();
   EXPECT_EQ(Logged(), (std::vector<std::string>{ TextLine(20, 0, "More"), TextLine(21, 0, "") }));
   FakeCore_AdvanceClock(5000000);
   EXPECT_TRUE(Logged().empty());
}


TEST_F(WinBSODTest, ChangesWithinAnUpdateLogTheFollowingUnseenLine)
{
   PowerOn();
   uint32 sid = Screen(0);
   Draw(sid, 0, 0, "A");
   Frame();
   EXPECT_TRUE(Logged().empty());

   /* Overwritten before the flush: logged at once, with the line after it. */
   Draw(sid, 0, 0, "B");
   Frame();
   EXPECT_EQ(Logged(), (std::vector<std::string>{ TextLine(0, 0, "A"), TextLine(1, 0, "") }));
   FakeCore_AdvanceClock(2000000);
   EXPECT_EQ(Logged(), (std::vector<std::string>{ TextLine(0, 0, "B") }));

   /* After the flush: the first overwrite on a line brings the unseen line after it. */
   Draw(sid, 1, 0, "C");
   Frame();
   EXPECT_TRUE(Logged().empty());
   Draw(sid, 1, 0, "E");
   Frame();
   EXPECT_EQ(Logged(), (std::vector<std::string>{ TextLine(1, 0, "C"), TextLine(2, 0, "") }));
   Draw(sid, 1, 0, "T");
   Frame();
   EXPECT_EQ(Logged(), (std::vector<std::string>{ TextLine(1, 0, "E") }));
}


TEST_F(WinBSODTest, UnknownCellsLeaveTheTextAlone)
{
   PowerOn();
   uint32 sid = Screen(0);
   /* The gap rows between lines and the rows below the last line are never read. */
   for (uint32 x = 0; x < 640; x++) {
      SetPixel(sid, x, 13, kWhite);
      for (uint32 y = 461; y < 480; y++) {
         SetPixel(sid, x, y, kWhite);
      }
   }
   Draw(sid, 0, 0, "T");
   Draw(sid, 4, 0, "Ta");
   DrawCell(sid, 4, 1, Forge(0xDEADBEEF, 1));
   DrawCell(sid, 4, 2, Forge(0x12345678, 2));
   Draw(sid, 32, 0, "a");
   Damage(0, 56, 24, 69);
   Frame();
   FakeCore_AdvanceClock(2000000);
   EXPECT_EQ(Logged(), (std::vector<std::string>{ TextLine(0, 0, "T"), TextLine(1, 0, ""),
                                                 TextLine(4, 0, "T"), TextLine(5, 0, ""),
                                                 TextLine(32, 0, "a") }));
}


TEST_F(WinBSODTest, PowerOffFlushesAndRemovesTheTick)
{
   PowerOn();
   uint32 sid = Screen(0);
   Draw(sid, 1, 0, "Press");
   Frame();
   EXPECT_EQ(FakeCore_PollCallbackCount(), 1u);
   PowerOff();
   EXPECT_EQ(Logged(), (std::vector<std::string>{ TextLine(1, 0, "Press"), TextLine(2, 0, "") }));
   EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);
   EXPECT_FALSE(Watching());

   /* A tick left registered after a flush is removed too, and power-on starts afresh. */
   PowerOn();
   Draw(sid, 1, 0, "S");
   Damage(0, 0, 640, 480);
   Frame();
   FakeCore_AdvanceClock(2000000);
   Logged();
   Draw(sid, 3, 0, "U");
   Frame();
   EXPECT_EQ(FakeCore_PollCallbackCount(), 1u);
   PowerOff();
   EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);
}

} // namespace
