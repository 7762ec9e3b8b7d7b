/*
 * The window builder's core: screens and their events, the point and
 * damage conversions, windows with validation, change masks and groups,
 * clip lists and shared overlay bitmaps. The input stages and the
 * multiplexer are recording listeners, whose calls show the order of the
 * announcements; the core's services are the fake core's.
 */

#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bitvector.h"
#include "fakeCore.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "logCapture.h"
#include "pollLoop.h"
#include "preference.h"
#include "renderMainInt.h"
#include "swbDoubles.h"
#include "swbInt.h"
#include "swbScreenComp.h"

namespace {

// Gives each test a freshly initialised builder and takes it down again afterwards. Helpers build
// screen and window records, and others filter the fake core's recorded calls or the captured log
// into string lists, so that a test can compare order and count as well as content. The call
// record grows until it is cleared, which is why tests clear it just before the step they measure.
// Expected values are mostly event masks or rectangles printed as text.
class SWBTest : public testing::Test {
protected:
   // Brings the services up from the bottom: fake core, lock, configuration, preferences, memory
   // pools, and the builder last of all. State that an earlier test may have left is dropped
   // first, so the configuration is freed if it was read, and preferences and pools are exited
   // before they are created again.
   void SetUp() override
   {
      FakeCore_Reset();
      FakeCore_InstallPollClock();
      KVRLock_Init();
      if (kvrConfig.readOnce) {
         KVRConfig_Free();
      }
      Preference_Exit();
      ASSERT_TRUE(Preference_CreateStateSystemOnly());
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
      // Bounds both screens and windows in these tests: a 4097 wide screen ends the process, and
      // the window validation messages print this number as maxWindowSize.
      renderMainState.maxTextureSize = 4096;
      swbDoubleDrawable = 0;
      swbDoubleWindowHook = nullptr;
      // Answers the builder's request for an overlay's image with the default bitmap, whose 4 by 4
      // size and fill the overlay test checks.
      fakeCore.hooks.getWindowOverlay = [](SWBWinOverlayBitmap *b) {
         SWBWinOverlay_SetDefaultBitmap(b);
      };
      // Without prefixes a captured line begins with the message itself, which the prefix match in
      // Lines() and the whole-line comparisons depend on.
      log.prefixFlags = 0;
      ASSERT_TRUE(log.AttachAlone());
      SWB_Init();
   }

   // Windows go before screens, and both before SWB_Exit and the pools that hold clips and overlay
   // bitmaps. The window hook is still set while the windows are destroyed, so a test whose hook
   // refers to its own locals has to clear it before it returns.
   void TearDown() override
   {
      SWBWindow_DestroyAll();
      SWBScreen_DestroyAll();
      SWB_Exit();
      renderMainState.maxTextureSize = 0;
      swbDoubleWindowHook = nullptr;
      KVRMemMgr_Exit();
      if (kvrConfig.readOnce) {
         KVRConfig_Free();
      }
      Preference_Exit();
      KVRLock_Exit();
      Poll_Shutdown();
   }

   /* Reads the configuration with loglevel.kvrSWB set. */
   void SetSWBLogLevel()
   {
      // The preference has to be set before the configuration is read, since the read is what
      // carries the level over to the log calls.
      ASSERT_TRUE(Preference_SetFromString("loglevel.kvrSWB=1", TRUE));
      KVRConfig_Read();
   }

   static SWBScreenInfo Screen(uint32 id, int32 x, int32 y, uint32 w, uint32 h,
                               uint32 flags = 0)
   {
      SWBScreenInfo s;
      memset(&s, 0, sizeof s);
      s.id = id;
      s.flags = flags;
      s.x = x;
      s.y = y;
      s.width = w;
      s.height = h;
      return s;
   }

   static SWBScreenInfo *Define(uint32 id, int32 x, int32 y, uint32 w, uint32 h,
                                uint32 flags = 0)
   {
      SWBScreenInfo s = Screen(id, x, y, w, h, flags);
      return SWBScreen_Define(&s);
   }

   /* A valid window showing src of screenId 1:1 at the host origin. */
   static SWBWindowInfo Window(uint32 id, Rect src, Rect dest,
                               uint32 screenId = SWB_INVALID_ID)
   {
      // SWBWindow_InitInfo supplies the defaults, among them the mouse and grab flags that other
      // tests clear to raise an event. The host is sized from the right and bottom edges of dest,
      // so dest always starts out inside it; the floor of 1 keeps the host size valid for an empty
      // or negative dest. The host window number is 0x100 plus the id, so window 3 shows up as
      // 0x103 in recorded calls.
      SWBWindowInfo w;
      SWBWindow_InitInfo(&w, id);
      w.hostWindow = 0x100 + id;
      w.srcRect = src;
      w.destRect = dest;
      w.screenId = screenId;
      w.hostWidth = (uint32)std::max(dest.right, 1);
      w.hostHeight = (uint32)std::max(dest.bottom, 1);
      return w;
   }

   /* The events that the last listener of screens saw, in order. */
   static std::vector<std::string> ScreenEvents()
   {
      std::vector<std::string> out;
      for (const std::string &c : FakeCore_Calls()) {
         if (c.rfind("KVRControlMgr_NotifyScreenChange(", 0) == 0) {
            // The prefix with its parenthesis is 33 characters long, and one more is dropped for
            // the closing parenthesis. "KVRControlMgr_NotifyScreenChange(0x41)" has 38 characters,
            // so 4 remain: "0x41".
            out.push_back(c.substr(33, c.size() - 34));
         }
      }
      return out;
   }

   /* The window events of the cursor-position stage's stand-in. */
   static std::vector<std::string> WindowEvents()
   {
      const std::string prefix = "KVRCursorPosition_OnWindowEvent(";
      std::vector<std::string> out;
      for (const std::string &c : FakeCore_Calls()) {
         if (c.rfind(prefix, 0) == 0) {
            // Keeps the text between the parentheses, which is the window id and the mask, as in
            // "3,0x1".
            out.push_back(c.substr(prefix.size(), c.size() - prefix.size() - 1));
         }
      }
      return out;
   }

   // Returns the captured lines that begin with prefix, in the order they were logged. Passing a
   // complete line, newline included, turns it into a search for that line.
   std::vector<std::string> Lines(const std::string &prefix)
   {
      std::vector<std::string> out;
      for (const std::string &l : log.Lines()) {
         if (l.compare(0, prefix.size(), prefix) == 0) {
            out.push_back(l);
         }
      }
      return out;
   }

   LogCapture log{ "capture", LOG_LEVEL_DEBUG_15 };
};


// Prints edges, not a size: left, top, right, bottom. Tests also use it for points by filling the
// last two places with zeros.
std::string
RectText(const Rect &r)
{
   return std::to_string(r.left) + "," + std::to_string(r.top) + "," +
          std::to_string(r.right) + "," + std::to_string(r.bottom);
}


/*
 * Screens.
 */

TEST_F(SWBTest, ScreenEventBitsFollowTheirFields)
{
   // Each row redefines one existing screen. The bits add up: a new size gives 0x8, a new place
   // 0x10, a changed primary flag 0x20 and a changed fullscreen hint 0x80, while 0x40 tells that
   // the desktop bounds moved, which they do here with any size or place change because the screen
   // is alone. The last row changes size, place and hint but keeps the primary flag: 0x8 + 0x10 +
   // 0x40 + 0x80 = 0xd8.
   struct Case {
      const char *name;
      SWBScreenInfo change;
      const char *event;      /* nullptr: no event */
   };
   const uint32 base = SWB_SCREEN_PRIMARY;
   const Case cases[] = {
      { "identical", Screen(0, 0, 0, 800, 600, base), nullptr },
      { "flag bit 0", Screen(0, 0, 0, 800, 600, base | 0x1), nullptr },
      { "flag bits 3 and up", Screen(0, 0, 0, 800, 600, base | 0xFFFFFFF8u), nullptr },
      { "width", Screen(0, 0, 0, 1024, 600, base), "0x48" },
      { "height", Screen(0, 0, 0, 800, 768, base), "0x48" },
      { "x", Screen(0, 5, 0, 800, 600, base), "0x50" },
      { "y", Screen(0, 0, -5, 800, 600, base), "0x50" },
      { "primary", Screen(0, 0, 0, 800, 600, 0), "0x20" },
      { "fullscreen hint", Screen(0, 0, 0, 800, 600, base | SWB_SCREEN_FULLSCREEN_HINT), "0x80" },
      { "size and place", Screen(0, 1, 1, 10, 10, base | 0x6), "0xd8" },
   };

   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      SWBScreenInfo first = Screen(0, 0, 0, 800, 600, base);
      SWBScreen_Define(&first);
      // Drops the event of the first definition, so that only the redefinition is compared.
      FakeCore_ClearCalls();

      SWBScreenInfo *stored = SWBScreen_Define(&c.change);
      std::vector<std::string> expected;
      if (c.event != nullptr) {
         expected.push_back(c.event);
      }
      EXPECT_EQ(ScreenEvents(), expected);
      EXPECT_EQ(stored->flags, c.change.flags);   /* stored all the same */

      // Frees the id, so that the next row's first definition creates the screen anew instead of
      // changing this one.
      SWBScreen_Destroy(stored);
   }

   /* A second screen inside the first's bounds moves nothing of the desktop. */
   FakeCore_ClearCalls();
   Define(0, 0, 0, 800, 600);
   Define(1, 100, 100, 10, 10);
   SWBScreenInfo *second = SWBScreen_Get(1);
   SWBScreen_Destroy(second);
   // The first screen creates the desktop, hence 0x1 for a new screen plus 0x40 for the bounds.
   // The second lies within 800 by 600, so its creation is a bare 0x1 and its destruction a bare
   // 0x2.
   EXPECT_EQ(ScreenEvents(), (std::vector<std::string>{ "0x41", "0x1", "0x2" }));
   EXPECT_EQ(second->width, 10u);   /* the record keeps its fields */
}


// Checks the order in two ways: the compositor leaves no recorded call, so its turn is inferred
// from its state at the time the detector is called; the other listeners are compared by their
// recorded calls.
TEST_F(SWBTest, ListenersRunInTheirOrder)
{
   /* The screen compositor runs first: the detector sees its record enabled. */
   SWBScreenComp_PowerOn();
   bool compositorFirst = false;
   // The hook runs inside the definition and refers to a local of the test. It runs again when the
   // screen is destroyed, so the flag is checked before that.
   fakeCore.hooks.winBSODScreenChanged = [&](const SWBScreenInfo *, uint32) {
      compositorFirst = screenComp.screens[2].enabled;
   };
   /* The database glues, after the cursor stage, are off. */
   Define(2, 0, 0, 640, 480);
   EXPECT_TRUE(compositorFirst);
   // The record is not cleared after SetUp, so this list also shows that powering the compositor
   // on records no call of its own.
   EXPECT_EQ(FakeCore_Calls(), (std::vector<std::string>{
                                  "WinBSOD_ScreenChanged(0x41)",
                                  "KVRCursorPosition_OnScreenEvent(2,0x41)",
                                  "KVRRenderRecord_OnScreenChange(2,0x41)",
                                  "KVRControlMgr_NotifyScreenChange(0x41)",
                               }));
   SWBScreen_Destroy(SWBScreen_Get(2));
   SWBScreenComp_PowerOff();
   /* No line without loglevel.kvrSWB. */
   EXPECT_TRUE(Lines("SWBScreen:").empty());
}


// The slots used are the highest defined id plus one, not the number of screens. Ids may have
// holes, and iteration has to skip them.
TEST_F(SWBTest, DestroyingTheHighestScreenLowersTheSlotsUsed)
{
   Define(0, 0, 0, 10, 10);
   Define(3, 10, 0, 10, 10);
   Define(5, 20, 0, 10, 10);
   EXPECT_EQ(swbCore.screenSlotsUsed, 6u);

   SWBScreen_Destroy(SWBScreen_Get(5));
   // Drops from 6 to 4 and not to 5, because slot 4 is empty as well and the count goes down to
   // just above screen 3.
   EXPECT_EQ(swbCore.screenSlotsUsed, 4u);
   SWBScreen_Destroy(SWBScreen_Get(0));
   // Removing a low id changes nothing, since screen 3 still needs the slots below 4.
   EXPECT_EQ(swbCore.screenSlotsUsed, 4u);

   uint32 iter;
   SWBScreen_IterInit(&iter);
   EXPECT_EQ(SWBScreen_IterNext(&iter), SWBScreen_Get(3));
   // Slots 0 to 2 are empty by now, so the iterator has passed over three holes to reach screen 3,
   // and then it ends.
   EXPECT_EQ(SWBScreen_IterNext(&iter), nullptr);
   EXPECT_EQ(SWBScreen_Count(), 1u);

   SWBScreen_Destroy(SWBScreen_Get(3));
   EXPECT_EQ(swbCore.screenSlotsUsed, 0u);
   Rect bounds;
   SWB_GetDesktopBounds(&bounds);
   EXPECT_TRUE(Rect_IsEmpty(&bounds));
}


// Moves screen 1 past screen 0, whose columns are 0 to 99. At 200 they are apart, at 50 they
// overlap and the first line is logged, at 60 they still overlap and nothing is logged, and at 100
// they only touch, which counts as separate and logs the second line.
TEST_F(SWBTest, OverlapIsLoggedWhenItStartsAndStops)
{
   SetSWBLogLevel();
   Define(0, 0, 0, 100, 100, SWB_SCREEN_PRIMARY);
   Define(1, 200, 0, 100, 100);
   Define(1, 50, 0, 100, 100);
   Define(1, 60, 0, 100, 100);
   Define(1, 100, 0, 100, 100);

   const std::string overlapping = "SWBScreen: Screen topology contains overlapping screens.\n";
   const std::string separate =
      "SWBScreen: Screen topology no longer contains overlapping screens.\n";
   std::vector<std::string> topology;
   // This prefix is common to both messages, so a repeated line would show up as an extra entry.
   for (const std::string &l : Lines("SWBScreen: Screen topology")) {
      topology.push_back(l);
   }
   EXPECT_EQ(topology, (std::vector<std::string>{ overlapping, separate }));
   EXPECT_EQ(Lines("SWBScreen: Screen 0 Defined: xywh(0, 0, 100, 100) flags=0x2\n").size(), 1u);
   EXPECT_EQ(Lines("SWBScreen: Screen 1 Moved: xywh(50, 0, 100, 100) flags=0x0\n").size(), 1u);
   // Screens at 0 and 100 fill the columns 0 to 199 without a hole. Moved to 101, screen 1 leaves
   // column 100 uncovered within the desktop bounds, and the answer turns false.
   EXPECT_TRUE(SWBScreen_CoversDesktop());
   Define(1, 101, 0, 100, 100);
   EXPECT_FALSE(SWBScreen_CoversDesktop());
}


TEST_F(SWBTest, ScreenLargerThanTheTextureLimitEndsTheProcess)
{
   // A death test runs its statement in a child process, so the failed definitions leave no screen
   // behind here. The pattern accepts any line number after the source file's name.
   EXPECT_DEATH(Define(0, 0, 0, 4097, 10), "VERIFY kvr/swb/swbMain.cpp:[0-9]+");
   // Id 16 is refused although its size is fine.
   EXPECT_DEATH(Define(16, 0, 0, 10, 10), "VERIFY kvr/swb/swbMain.cpp:[0-9]+");
   // The limit itself is allowed in both directions.
   EXPECT_NE(Define(0, 0, 0, 4096, 4096), nullptr);
}


/*
 * Points.
 */

TEST_F(SWBTest, ScreenAtPoint)
{
   Define(0, 0, 0, 100, 100);
   // Screen 1 starts at 201, not 200, so that the gap covers the columns 100 to 200 and has an
   // exact middle at 150: 51 from column 99 and 51 from column 201.
   Define(1, 201, 0, 100, 100);

   struct Case {
      Point p;
      Bool allowNearest;
      bool found;
      uint32 screen;
      Point local;
   };
   // Distance goes by the larger of the two axis offsets. For 250,500 screen 0 is off by 151 and
   // 401, screen 1 by 0 and 401, so both are 401 away and the lower id wins; a straight-line
   // distance would pick screen 1. The local point is then clamped into the chosen screen, here to
   // its corner 99,99.
   const Case cases[] = {
      { { 99, 99 }, FALSE, true, 0, { 99, 99 } },     /* last column and row: inside */
      { { 100, 50 }, FALSE, false, 0, { 0, 0 } },     /* the gap */
      { { 150, 50 }, TRUE, true, 0, { 99, 50 } },     /* equal distance: lower id */
      { { 151, 50 }, TRUE, true, 1, { 0, 50 } },
      { { -10, 20 }, TRUE, true, 0, { 0, 20 } },      /* left of the desktop */
      { { -10, 20 }, FALSE, false, 0, { 0, 0 } },
      { { 250, 500 }, TRUE, true, 0, { 99, 99 } },    /* below both, as far from each */
      { { 250, 50 }, FALSE, true, 1, { 49, 50 } },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(c.p.x) + "," + std::to_string(c.p.y));
      Point local = { -1, -1 };
      SWBScreenInfo info;
      ASSERT_EQ((bool)SWB_FindScreenAtPoint(&c.p, c.allowNearest, &local, &info), c.found);
      if (c.found) {
         EXPECT_EQ(info.id, c.screen);
         EXPECT_EQ(local.x, c.local.x);
         EXPECT_EQ(local.y, c.local.y);
      }
   }
   SWBScreen_DestroyAll();
   Point p = { 0, 0 };
   // With no screen defined there is no nearest one either, so even a search that allows it fails.
   EXPECT_FALSE(SWB_FindScreenAtPoint(&p, TRUE, NULL, NULL));
}


// Input runs from 0 to 65535 on each axis and is scaled over the rectangle's width and height,
// then added to its left and top. For 32768 over a width of 1000 that is 500.007, cut to 500,
// which gives x 600. Without clamping a value outside the range fails the call; with it, 65536
// becomes 65535 and -5 becomes 0.
TEST_F(SWBTest, AbsoluteCoordinates)
{
   const Rect r = { 100, 200, 1100, 700 };
   struct Case {
      int32 x, y;
      Bool clamp;
      bool ok;
      Point out;
   };
   const Case cases[] = {
      { 0, 0, FALSE, true, { 100, 200 } },
      { 65535, 65535, FALSE, true, { 1100, 700 } },   /* the right edge itself */
      { 32768, 0, FALSE, true, { 600, 200 } },
      { 65536, 0, FALSE, false, { 0, 0 } },
      { 0, -1, FALSE, false, { 0, 0 } },
      { 65536, -5, TRUE, true, { 1100, 200 } },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
      Point out = { -1, -1 };
      ASSERT_EQ((bool)SWB_AbsoluteToPoint(c.x, c.y, &r, c.clamp, &out), c.ok);
      if (c.ok) {
         EXPECT_EQ(out.x, c.out.x);
         EXPECT_EQ(out.y, c.out.y);
      }
   }
   // This rectangle has no width and a negative height. Both count as zero, so the largest input
   // still lands on left and top; y stays 10 and does not run back to 5.
   const Rect empty = { 10, 10, 10, 5 };
   Point out;
   ASSERT_TRUE(SWB_AbsoluteToPoint(65535, 65535, &empty, FALSE, &out));
   EXPECT_EQ(out.x, 10);
   EXPECT_EQ(out.y, 10);
}


TEST_F(SWBTest, HostPointToGroupWindow)
{
   /* Windows 1 and 2 of group 4 side by side on the host: [0,100) and [100,200). */
   SWBWindowInfo a = Window(1, { 0, 0, 100, 100 }, { 0, 0, 100, 100 });
   SWBWindowInfo b = Window(2, { 100, 0, 200, 100 }, { 0, 0, 100, 100 });
   a.groupId = b.groupId = 4;
   a.flags |= SWB_WINDOW_HAS_HOST_ORIGIN;
   b.flags |= SWB_WINDOW_HAS_HOST_ORIGIN;
   a.hostOrigin = { 0, 0 };
   b.hostOrigin = { 100, 0 };
   SWBWindow_Define(&a);
   SWBWindow_Define(&b);

   // The id passed in is the window to start from, and the call replaces it with the window found.
   // The point is relative to that window.
   struct Case {
      uint32 start;
      Point host;
      uint32 window;
      Point point;
      uint32 hits;
   };
   // Hit bits 0x2 and 0x8 appear where the start window itself contains the point, and 0x4 where
   // some window of the group does. Bit 16 marks an edge with no neighbour behind it: column 199
   // sets it, columns 99 and 100 do not, because the other window continues there. In the last row
   // only 0x1 remains, and the point is not clamped: 300 - 100 = 200, beyond the window's 100
   // columns.
   const Case cases[] = {
      { 1, { 99, 50 }, 1, { 99, 50 }, 0xF },      /* shared edge, start window a */
      { 2, { 100, 50 }, 2, { 0, 50 }, 0xF },      /* shared edge, start window b */
      { 1, { 150, 50 }, 2, { 50, 50 }, 0x5 },
      { 2, { 50, 50 }, 1, { 50, 50 }, 0x5 },
      { 1, { 199, 50 }, 2, { 99, 50 }, 0x10005 }, /* outer edge of b */
      { 1, { 300, 50 }, 2, { 200, 50 }, 0x1 },    /* outside: the nearest */
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(c.start) + ": " + std::to_string(c.host.x));
      uint32 id = c.start;
      Point p = { -1, -1 };
      uint32 hits = 0;
      ASSERT_TRUE(SWB_FindWindowAtPoint(&c.host, &id, &p, &hits));
      EXPECT_EQ(id, c.window);
      EXPECT_EQ(p.x, c.point.x);
      EXPECT_EQ(p.y, c.point.y);
      EXPECT_EQ(hits, c.hits);
   }

   /* A single window: its outer edge sets bit 16. */
   SWBWindowInfo alone = Window(9, { 0, 0, 50, 50 }, { 0, 0, 50, 50 });
   alone.flags |= SWB_WINDOW_HAS_HOST_ORIGIN;
   // The window covers the host columns 500 to 549, so host x 549 is its last column and local x
   // 49.
   alone.hostOrigin = { 500, 500 };
   SWBWindow_Define(&alone);
   uint32 id = 9, hits = 0;
   Point p, host = { 549, 520 };
   ASSERT_TRUE(SWB_FindWindowAtPoint(&host, &id, &p, &hits));
   EXPECT_EQ(hits, 0x1000Fu);
   EXPECT_EQ(p.x, 49);
   id = 12;
   // Window 12 was never defined, and an unknown start window fails the search.
   EXPECT_FALSE(SWB_FindWindowAtPoint(&host, &id, &p, &hits));

   /* A window without a host origin is never found. */
   alone.flags &= ~SWB_WINDOW_HAS_HOST_ORIGIN;
   // Only the flag is cleared; the origin of 500,500 stays in the record but no longer counts.
   SWBWindow_Define(&alone);
   id = 9;
   EXPECT_FALSE(SWB_FindWindowAtPoint(&host, &id, &p, &hits));
   EXPECT_FALSE(SWB_WindowToHostPoint(9, &p, &p));
   Point in = { 5, 6 };
   ASSERT_TRUE(SWB_WindowToHostPoint(2, &in, &p));
   // The host point is the window's point plus its origin, 5 + 100.
   EXPECT_EQ(p.x, 105);
}


TEST_F(SWBTest, GuestPointsAndWindowPoints)
{
   Define(0, 0, 0, 100, 100);
   Define(1, 100, 0, 100, 100);
   /* Window 1 shows screen 1 at twice its size; window 2, in its group, the desktop's left half. */
   SWBWindowInfo a = Window(1, { 0, 0, 100, 100 }, { 0, 0, 200, 200 }, 1);
   SWBWindowInfo b = Window(2, { 0, 0, 100, 100 }, { 0, 0, 100, 100 });
   a.groupId = b.groupId = 0;
   SWBWindow_Define(&a);
   SWBWindow_Define(&b);

   SWBWindowInfo info;
   Point p, in = { 150, 40 };
   // The search starts at window 2 but finds the point in window 1 of the same group. Desktop
   // 150,40 is 50,40 on screen 1, and at twice the size 100,80 in the window.
   ASSERT_TRUE(SWB_FindGroupWindowAtDesktopPoint(&in, 2, &info, &p));
   EXPECT_EQ(info.id, 1u);
   EXPECT_EQ(RectText({ p.x, p.y, 0, 0 }), "100,80,0,0");
   in = { 99, 99 };
   ASSERT_TRUE(SWB_FindGroupWindowAtPoint(1, &in, 2, &info, &p));   /* screen 1's last pixel */
   EXPECT_EQ(info.id, 1u);
   // Doubling 99 would give 198. The last source pixel is mapped to the window's last pixel
   // instead, so the far edge of the window can be reached.
   EXPECT_EQ(RectText({ p.x, p.y, 0, 0 }), "199,199,0,0");
   in = { 10, 300 };
   EXPECT_FALSE(SWB_FindGroupWindowAtDesktopPoint(&in, 1, &info, &p));
   // Screen 5 is not defined, so no window can show the point.
   EXPECT_FALSE(SWB_FindGroupWindowAtPoint(5, &in, 1, &info, &p));

   /* Window points to the desktop and to a screen. */
   in = { 199, 199 };
   ASSERT_TRUE(SWB_WindowToDesktopPoint(1, &in, &p));
   EXPECT_EQ(RectText({ p.x, p.y, 0, 0 }), "199,99,0,0");
   in = { 51, 3 };
   ASSERT_TRUE(SWB_WindowToDesktopPoint(1, &in, &p));
   // Going back halves and rounds down: 51 becomes 25 and 3 becomes 1. Screen 1's desktop origin
   // then makes x 125, while the lookup by screen further down keeps 25.
   EXPECT_EQ(RectText({ p.x, p.y, 0, 0 }), "125,1,0,0");
   SWBScreenInfo screen;
   ASSERT_TRUE(SWB_WindowPointToScreen(1, &in, FALSE, &screen, &p));
   EXPECT_EQ(screen.id, 1u);
   EXPECT_EQ(RectText({ p.x, p.y, 0, 0 }), "25,1,0,0");
   EXPECT_FALSE(SWB_WindowToDesktopPoint(7, &in, &p));

   /* Geometry the compositors read. */
   EXPECT_EQ(SWBWindow_SingleScreen(&a), 1);
   // Window 2 names no screen, so the answer comes from where its source lies: within screen 0 at
   // first, then over both screens once it is 200 wide, which gives -1. These calls read the
   // record passed in, so the local change needs no new definition.
   EXPECT_EQ(SWBWindow_SingleScreen(&b), 0);
   b.srcRect = { 0, 0, 200, 100 };
   EXPECT_EQ(SWBWindow_SingleScreen(&b), -1);
   a.screenId = 7;
   Rect r;
   // A source on an undefined screen has no place on the desktop; the call fails and leaves a
   // zeroed rectangle.
   EXPECT_FALSE(SWBWindow_GetDesktopSrcRect(&a, &r));
   EXPECT_EQ(RectText(r), "0,0,0,0");
}


// Converts changed areas between screen and window pixels at scales 2 and 1.5. The windows are
// never defined, since the conversions work on the records alone.
TEST_F(SWBTest, DamageMapsBothWays)
{
   Define(0, 0, 0, 100, 100);
   SWBWindowInfo twice = Window(1, { 0, 0, 100, 100 }, { 0, 0, 200, 200 }, 0);
   SWBWindowInfo half = Window(2, { 0, 0, 100, 100 }, { 0, 0, 150, 150 }, 0);
   SWBWindowInfo scaled = Window(3, { 0, 0, 100, 100 }, { 0, 0, 100, 100 }, 0);
   scaled.pixelScale = 2;

   struct ToWindow {
      const SWBWindowInfo *w;
      Rect in;
      const char *dest, *src;
   };
   // The input is clipped to the source, scaled, rounded outwards, widened by one pixel on each
   // side and clipped to the window. At 1.5, 11 to 13 becomes 16.5 to 19.5, then 16 to 20, then 15
   // to 21. In the third row 120 is first cut to 100, and the widened 201 is cut back to 200; src
   // returns the clipped input.
   const ToWindow toWindow[] = {
      { &twice, { 10, 10, 20, 20 }, "19,19,41,41", "10,10,20,20" },
      { &twice, { 0, 0, 10, 10 }, "0,0,21,21", "0,0,10,10" },
      { &twice, { 90, 95, 120, 120 }, "179,189,200,200", "90,95,100,100" },
      { &half, { 10, 10, 20, 20 }, "14,14,31,31", "10,10,20,20" },
      { &half, { 11, 11, 13, 13 }, "15,15,21,21", "11,11,13,13" },
   };
   for (const ToWindow &c : toWindow) {
      SCOPED_TRACE(RectText(c.in));
      Rect dest, src;
      ASSERT_TRUE(SWBWindow_ScreenRectToWindow(0, &c.in, c.w, &dest, &src));
      EXPECT_EQ(RectText(dest), c.dest);
      EXPECT_EQ(RectText(src), c.src);
   }

   struct ToScreen {
      const SWBWindowInfo *w;
      Rect pixels;
      Bool expand;
      const char *screen, *back;
   };
   // The second result is the screen rectangle converted back to window pixels, so it can be
   // larger than the input: 21 to 23 at twice the size is 10.5 to 11.5, rounded out to 10 to 12,
   // which is 20 to 24 in the window. Expanding widens both steps: 20 to 40 becomes 10 to 20, then
   // 9 to 21, which is 18 to 42 and ends as 17 to 43. The scaled window has 200 pixels for 100
   // points, so its pixels are halved.
   const ToScreen toScreen[] = {
      { &twice, { 20, 20, 40, 40 }, FALSE, "10,10,20,20", "20,20,40,40" },
      { &twice, { 20, 20, 40, 40 }, TRUE, "9,9,21,21", "17,17,43,43" },
      { &twice, { 21, 21, 23, 23 }, FALSE, "10,10,12,12", "20,20,24,24" },
      { &half, { 15, 15, 30, 30 }, FALSE, "10,10,20,20", "15,15,30,30" },
      { &half, { 15, 15, 30, 30 }, TRUE, "9,9,21,21", "12,12,33,33" },
      { &scaled, { 10, 10, 30, 30 }, FALSE, "5,5,15,15", "10,10,30,30" },
   };
   for (const ToScreen &c : toScreen) {
      SCOPED_TRACE(RectText(c.pixels));
      Rect screen, back;
      ASSERT_TRUE(SWBWindow_DestRectToScreen(c.w, &c.pixels, 0, c.expand, &screen, &back));
      EXPECT_EQ(RectText(screen), c.screen);
      EXPECT_EQ(RectText(back), c.back);
   }

   /* Empty or outside rectangles fail with zeroed outputs. */
   Rect out = { 1, 1, 1, 1 }, src;
   const Rect empty = { 5, 5, 5, 9 };
   const Rect outside = { 300, 300, 310, 310 };
   EXPECT_FALSE(SWBWindow_ScreenRectToWindow(0, &empty, &twice, &out, &src));
   EXPECT_EQ(RectText(out), "0,0,0,0");
   EXPECT_FALSE(SWBWindow_ScreenRectToWindow(0, &outside, &twice, &out, &src));
   // The window shows screen 0, so damage on screen 1 cannot reach it. The source output is
   // optional here.
   EXPECT_FALSE(SWBWindow_ScreenRectToWindow(1, &outside, &twice, &out, NULL));
   EXPECT_FALSE(SWBWindow_DestRectToScreen(&twice, &empty, 0, TRUE, &out, &src));
   EXPECT_FALSE(SWBWindow_DestRectToScreen(&twice, &outside, 0, TRUE, &out, &src));
   EXPECT_EQ(RectText(out), "0,0,0,0");

   Rect pixels, in = { 1, 2, 3, 4 };
   SWBWindow_GetPixelDestRect(&scaled, &pixels);
   EXPECT_EQ(RectText(pixels), "0,0,200,200");
   SWBWindow_GetHostPixelRect(&scaled, &pixels);
   EXPECT_EQ(RectText(pixels), "0,0,200,200");
   SWBWindow_PointsToPixels(&scaled, &in, &pixels);
   // Scaling by 2 gives 2,4,6,8, and each edge then moves outwards by one pixel. The two
   // rectangles before it are scaled without that margin.
   EXPECT_EQ(RectText(pixels), "1,3,7,9");
}


/*
 * Windows.
 */

TEST_F(SWBTest, ValidationReportsTheFirstFailure)
{
   // The destination is exactly as large as the limit, so one more pixel is enough to fail. It
   // also fills the host completely, which lets a row break the fit by shrinking the host.
   const SWBWindowInfo valid = Window(1, { 0, 0, 100, 100 }, { 0, 0, 4096, 4096 });
   ASSERT_TRUE(SWBWindow_Validate(&valid));

   struct Case {
      const char *name;
      void (*change)(SWBWindowInfo *w);
      const char *message;
   };
   // Several rows break more than one rule to pin down the order of the checks. An invalid id is
   // reported before a bad scale, the group before the missing host, the host before the scale,
   // the scale before the source, and the source before the host's size. A source from INT32_MIN
   // to 0 has a width that does not fit 32 signed bits, and the message shows it capped at
   // 2147483647.
   const Case cases[] = {
      { "4097 wide", [](SWBWindowInfo *w) { w->destRect.right = 4097; w->hostWidth = 4097; },
        "SWBWindow: Window #1 validation failed: invalid dest rect dest XYWH(0, 0, 4097, "
        "4096), pixelScale=1, pixel XYWH(0, 0, 4097, 4096), maxWindowSize=4096.\n" },
      { "left at -4097", [](SWBWindowInfo *w) { w->destRect = { -4097, 0, -4087, 10 }; },
        "SWBWindow: Window #1 definition failed: invalid dest location dest XYWH(-4097, 0, "
        "10, 10), pixelScale=1, pixel XYWH(-4097, 0, 10, 10), maxWindowSize=4096.\n" },
      { "id and scale", [](SWBWindowInfo *w) { w->id = 5000; w->pixelScale = 0; },
        "SWBWindow: Window validation failed: invalid window id 5000.\n" },
      { "group, host and scale",
        [](SWBWindowInfo *w) { w->groupId = 4096; w->hostWindow = 0; w->pixelScale = 0; },
        "SWBWindow: Window #1 validation failed: invalid group id 4096.\n" },
      { "no host", [](SWBWindowInfo *w) { w->hostWindow = 0; w->pixelScale = 0; },
        "SWBWindow: Window #1 validation failed: no valid host window or host surface.\n" },
      { "scale", [](SWBWindowInfo *w) { w->pixelScale = 0; w->srcRect = {}; },
        "SWBWindow: Window #1 validation failed: invalid pixel scale 0.\n" },
      { "source", [](SWBWindowInfo *w) { w->srcRect = { 5, 5, 5, 9 }; w->hostWidth = 0; },
        "SWBWindow: Window #1 validation failed: invalid source rect XYWH (5, 5, 0, 4), "
        "maxWindowSize=4096.\n" },
      { "source too wide", [](SWBWindowInfo *w) { w->srcRect = { INT32_MIN, 0, 0, 9 }; },
        "SWBWindow: Window #1 validation failed: invalid source rect XYWH (-2147483648, 0, "
        "2147483647, 9), maxWindowSize=4096.\n" },
      { "host", [](SWBWindowInfo *w) { w->hostHeight = 0; },
        "SWBWindow: Window #1 validation failed: invalid host window pixelScale=1, pixel "
        "XYWH(0, 0, 4096, 0), maxWindowSize=4096.\n" },
      { "dest outside host", [](SWBWindowInfo *w) { w->hostWidth = 4000; },
        "SWBWindow: Window #1 validation failed: dest larger than hostWindow pixelScale=1, "
        "dest XYWH(0, 0, 4096, 4096), hostWindow XYWH(0, 0, 4000, 4096)\n" },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      SWBWindowInfo w = valid;
      c.change(&w);
      // Together with the comparison of the whole list, this shows that a failure logs exactly one
      // line, even if further checks would fail too.
      log.lines.clear();
      EXPECT_FALSE(SWBWindow_Validate(&w));
      EXPECT_EQ(log.Lines(), std::vector<std::string>{ c.message });
   }
   SWBWindowInfo surfaceOnly = valid;
   // Either a host window or a host surface is enough.
   surfaceOnly.hostWindow = 0;
   surfaceOnly.hostSurface = 7;
   EXPECT_TRUE(SWBWindow_Validate(&surfaceOnly));
}


TEST_F(SWBTest, DefinitionRaisesTheChangedBits)
{
   SWBWindowInfo w = Window(3, { 0, 0, 100, 100 }, { 0, 0, 100, 100 });
   swbDoubleDrawable = 0x77;
   SWBWindow_Define(&w);
   // A new window is announced to the three window listeners first. Only then is the host window
   // looked up and passed on, with the drawable set above, and a frame is requested last.
   EXPECT_EQ(FakeCore_Calls(), (std::vector<std::string>{
                                  "KVRHWinMux_OnWindowEvent(3,0x1)",
                                  "KVRCursorPosition_OnWindowEvent(3,0x1)",
                                  "KVRHostCursor_OnWindowEvent(3,0x1)",
                                  "KVRHWinMux_GetHostWindow(3)",
                                  "KVRControlMgr_NotifyHostWindow(3,0x103,0x77)",
                                  "KVRVmdb_UpdateLocalConsole(0x103,0x77)",
                                  "KVRFrame_Request()",
                               }));
   EXPECT_EQ(Lines("SWBWindow: Number"), std::vector<std::string>{
                "SWBWindow: Number of KVRWindows changed: 0 rendering KVRWindow(s) of "
                "total 1.\n" });

   struct Case {
      const char *name;
      void (*change)(SWBWindowInfo *w);
      const char *mask;       /* nullptr: nothing told */
      bool frame;
   };
   SWBClip *clip = SWBClip_Parse("0 0 10 10");
   // The rows' functions are plain function pointers, so their lambdas cannot capture the clip; a
   // static can be used without capture. It is assigned separately because a static's initialiser
   // would run only once, and a repeated run of the test would keep the released clip.
   static SWBClip *clipRef;
   clipRef = clip;
   // Each overlay has a bit of its own, 0x20000 shifted left by its index, so overlay 3 has
   // 0x100000. A changed bitmap id adds 0x2000, which makes 0x102000. Changes to rect or alpha
   // without a bitmap raise the overlay's own bit alone. The last column tells whether a new frame
   // is requested: changes to what is shown do so, while those to mouse, grab, group, origin or
   // overlays do not.
   const Case cases[] = {
      { "identical", [](SWBWindowInfo *) {}, nullptr, false },
      { "generation", [](SWBWindowInfo *w) { w->generation = 9; }, nullptr, false },
      { "above mouse", [](SWBWindowInfo *w) { w->overlays[1].aboveMouse = 0; }, "0x40000", false },
      { "rect without bitmap", [](SWBWindowInfo *w) { w->overlays[2].rect = { 1, 1, 5, 5 }; },
        "0x80000", false },
      { "alpha without bitmap", [](SWBWindowInfo *w) { w->overlays[0].alpha = 7; }, "0x20000",
        false },
      { "bitmap", [](SWBWindowInfo *w) { w->overlays[3].bitmapId = 5; }, "0x102000", false },
      { "source", [](SWBWindowInfo *w) { w->srcRect.right = 90; }, "0x10", true },
      { "screen", [](SWBWindowInfo *w) { w->screenId = 0; }, "0x8", true },
      { "scale", [](SWBWindowInfo *w) { w->pixelScale = 2; w->hostWidth = 200; }, "0x60", true },
      { "host surface", [](SWBWindowInfo *w) { w->hostSurface = 1; }, "0x40", true },
      { "mouse", [](SWBWindowInfo *w) { w->flags &= ~SWB_WINDOW_ENABLE_MOUSE; }, "0x80", false },
      { "grab", [](SWBWindowInfo *w) { w->flags &= ~SWB_WINDOW_ALLOW_KVR_GRAB; }, "0x100", false },
      { "group", [](SWBWindowInfo *w) { w->groupId = 2; }, "0x200", false },
      { "clip", [](SWBWindowInfo *w) { w->clipRegion = clipRef; }, "0x400", true },
      { "origin", [](SWBWindowInfo *w) { w->hostOrigin.x = 3; }, "0x800", false },
      { "has origin", [](SWBWindowInfo *w) { w->flags |= SWB_WINDOW_HAS_HOST_ORIGIN; }, "0x800",
        false },
      { "ungrab region", [](SWBWindowInfo *w) { w->mouseUngrabRegion = clipRef; }, "0x1000",
        false },
      { "rendering", [](SWBWindowInfo *w) { w->flags |= SWB_WINDOW_IS_RENDERING; }, "0x200000",
        true },
      { "refresh", [](SWBWindowInfo *w) { w->flags |= SWB_WINDOW_LIMIT_REFRESH_RATE; },
        "0x400000", false },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      SWBWindowInfo changed = w;
      c.change(&changed);
      FakeCore_ClearCalls();
      // The counter keeps running over the whole test, so a row compares the difference.
      uint32 frames = fakeCore.frameRequests;
      SWBWindow_Define(&changed);
      std::vector<std::string> expected;
      if (c.mask != nullptr) {
         expected.push_back(std::string("3,") + c.mask);
      }
      EXPECT_EQ(WindowEvents(), expected);
      EXPECT_EQ(fakeCore.frameRequests - frames, c.frame ? 1u : 0u);
      // No row changes the host window itself, so it must not be announced again, not even when
      // the surface or the scale changes.
      EXPECT_EQ(FakeCore_CountCalls("KVRControlMgr_NotifyHostWindow"), 0u);
      // Restores the starting state, so that the next row differs from it in its own change only.
      SWBWindow_Define(&w);   /* back */
   }

   /* With a bitmap set, its alpha and rect are reported too. */
   w.overlays[0].bitmapId = 5;
   SWBWindow_Define(&w);
   SWBWindowInfo changed = w;
   changed.overlays[0].alpha = 1;
   changed.overlays[0].rect = { 0, 0, 4, 4 };
   FakeCore_ClearCalls();
   SWBWindow_Define(&changed);
   // The mask is overlay 0's own bit 0x20000 plus 0xC000 for alpha and rect together, which are
   // reported now that a bitmap is set.
   EXPECT_EQ(WindowEvents(), std::vector<std::string>{ "3,0x2c000" });

   /* The rendering count follows definitions and destruction. */
   changed.flags |= SWB_WINDOW_IS_RENDERING;
   SWBWindow_Define(&changed);
   SWBWindowInfo other = Window(4, { 0, 0, 10, 10 }, { 0, 0, 10, 10 });
   other.flags |= SWB_WINDOW_IS_RENDERING;
   SWBWindow_Define(&other);
   log.lines.clear();
   FakeCore_ClearCalls();
   SWBWindow_Destroy(SWBWindow_Get(3));
   // Windows 3 and 4 were both rendering. After the destruction the line counts window 4 alone, so
   // the destroyed window has already left both numbers.
   EXPECT_EQ(Lines("SWBWindow: Number"), std::vector<std::string>{
                "SWBWindow: Number of KVRWindows changed: 1 rendering KVRWindow(s) of "
                "total 1.\n" });
   // The local console is withdrawn before the listeners hear of the destruction.
   EXPECT_EQ(FakeCore_Calls().front(), "KVRVmdb_RemoveLocalConsole()");
   EXPECT_EQ(WindowEvents(), std::vector<std::string>{ "3,0x2" });
   EXPECT_EQ(SWBWindow_Get(3), nullptr);
   EXPECT_EQ(SWB_GetNumWindows(), 1u);
   SWBWindow_DestroyAll();
   // Gives up the test's own reference, after the windows that used the clip are gone.
   SWBClip_Release(clip);
}


// A group is a ring of window ids linked both ways, with one head id stored per group. Joining,
// leaving and destruction have to keep the links, the head and the set of used groups in step.
TEST_F(SWBTest, GroupsStayConsistentRings)
{
   for (uint32 id : { 1u, 2u, 3u, 6u }) {
      SWBWindowInfo w = Window(id, { 0, 0, 10, 10 }, { 0, 0, 10, 10 });
      w.groupId = id == 6 ? 8 : 7;
      SWBWindow_Define(&w);
   }
   // Walks the ring once from start and checks at each step that the next window points back. The
   // limit of 10 ends the walk if a broken ring never returns to its start.
   auto ring = [](uint32 start) {
      std::vector<uint32> ids;
      const SWBWindow *w = SWBWindow_Get(start);
      do {
         ids.push_back(w->info.id);
         EXPECT_EQ(SWBWindow_Get(w->nextInGroup)->prevInGroup, w->info.id);
         w = SWBWindow_NextInGroup(w);
      } while (w != SWBWindow_Get(start) && ids.size() < 10);
      return ids;
   };
   auto head = [](uint32 group) {
      return *(uint32 *)DynArray_AddressOf(&swbCore.groups.array, group);
   };
   EXPECT_EQ(ring(1), (std::vector<uint32>{ 1, 3, 2 }));   /* each goes right after the head */
   EXPECT_EQ(head(7), 1u);

   SWBWindowInfo moved;
   ASSERT_TRUE(SWBWindow_GetInfo(2, &moved));
   moved.groupId = 8;
   SWBWindow_Define(&moved);
   EXPECT_EQ(ring(1), (std::vector<uint32>{ 1, 3 }));
   // Redefining window 2 with another group takes it out of the old ring and puts it right after
   // the head of the new one.
   EXPECT_EQ(ring(6), (std::vector<uint32>{ 6, 2 }));
   EXPECT_FALSE(SWBWindow_IsOnlyInGroup(6));

   SWBWindow_Destroy(SWBWindow_Get(1));    /* the head: its successor takes over */
   EXPECT_EQ(head(7), 3u);
   EXPECT_TRUE(SWBWindow_IsOnlyInGroup(3));
   SWBWindow_Destroy(SWBWindow_Get(3));
   // The last member takes the group with it: its used bit is cleared. The call after it shows
   // that an undefined window is not reported as alone.
   EXPECT_FALSE(BitVector_Test(swbCore.groups.used, 7));
   EXPECT_FALSE(SWBWindow_IsOnlyInGroup(3));

   ASSERT_TRUE(SWBWindow_GetInfo(2, &moved));
   moved.groupId = SWB_INVALID_ID;
   SWBWindow_Define(&moved);
   // A window without a group counts as alone, and its departure leaves window 6 as a ring of one.
   EXPECT_TRUE(SWBWindow_IsOnlyInGroup(2));
   EXPECT_EQ(ring(6), (std::vector<uint32>{ 6 }));
}


TEST_F(SWBTest, PickPrimary)
{
   // Without windows there is no primary, which is told by -1.
   EXPECT_EQ(SWBWindow_PickPrimary(), -1);
   struct Row {
      uint32 id, flags;
   };
   // A window with mouse and grab beats one with the mouse only, and the mouse beats grab alone,
   // whatever the ids. If no flag decides, the lowest id wins: 2 out of 5, 2 and 9, regardless of
   // the order of definition.
   const std::vector<std::pair<std::vector<Row>, int32>> cases = {
      { { { 3, SWB_WINDOW_ENABLE_MOUSE },
          { 7, SWB_WINDOW_ENABLE_MOUSE | SWB_WINDOW_ALLOW_KVR_GRAB } }, 7 },
      { { { 3, SWB_WINDOW_ALLOW_KVR_GRAB }, { 7, SWB_WINDOW_ENABLE_MOUSE } }, 7 },
      { { { 5, 0 }, { 2, 0 }, { 9, 0 } }, 2 },
   };
   for (const auto &c : cases) {
      for (const Row &r : c.first) {
         SWBWindowInfo w = Window(r.id, { 0, 0, 10, 10 }, { 0, 0, 10, 10 });
         // Replaces the default flags altogether; otherwise the mouse and grab defaults would make
         // the rows alike.
         w.flags = r.flags;
         SWBWindow_Define(&w);
      }
      EXPECT_EQ(SWBWindow_PickPrimary(), c.second);
      SWBWindow_DestroyAll();
   }
}


TEST_F(SWBTest, ScheduledDestructionRunsInIdOrderUnderTheCoreLock)
{
   // Makes the fake core run the builder's window processing as deferred work 3, the number that
   // scheduling a destruction asks for.
   FakeCore_SetDeferredWork(3, SWB_ProcessWindowChanges);
   for (uint32 id : { 2u, 4u, 5u }) {
      SWBWindowInfo w = Window(id, { 0, 0, 10, 10 }, { 0, 0, 10, 10 });
      SWBWindow_Define(&w);
   }
   std::vector<std::string> destroyed;
   swbDoubleWindowHook = [&](const SWBWindowInfo *w, uint32 mask) {
      if (mask == SWB_WINDOW_EVENT_DESTROYED) {
         // Notes whether the core lock is held at the moment the listener is called, not merely
         // afterwards.
         destroyed.push_back(std::to_string(w->id) + (KVRLock_IsHeld() ? " locked" : ""));
      }
   };
   FakeCore_ClearCalls();
   SWBWindow_ScheduleDestroy(SWBWindow_Get(5));
   SWBWindow_ScheduleDestroy(SWBWindow_Get(2));
   // Scheduling only marks the window and asks for the deferred work; until that runs, the window
   // can still be looked up and no listener has been told.
   EXPECT_NE(SWBWindow_Get(5)->info.flags & SWB_WINDOW_PENDING_DESTROY, 0u);
   EXPECT_EQ(FakeCore_CountCalls("KVR_ScheduleDeferredWork(3)"), 2u);
   EXPECT_TRUE(destroyed.empty());

   // Advancing by nothing is enough to run the pending work. Window 5 was scheduled first, yet 2
   // is destroyed first, because the ids are taken in ascending order.
   FakeCore_AdvanceClock(0);
   /* Each of the three stand-in window listeners saw each destruction. */
   EXPECT_EQ(destroyed, (std::vector<std::string>{ "2 locked", "2 locked", "2 locked",
                                                  "5 locked", "5 locked", "5 locked" }));
   EXPECT_NE(SWBWindow_Get(4), nullptr);
   EXPECT_FALSE(KVRLock_IsHeld());

   // The hook refers to the local list. Window 4 is still defined, and TearDown destroys it before
   // resetting the hook, so without this line the hook would write to a list that no longer
   // exists.
   swbDoubleWindowHook = nullptr;

   BitVector *ids = SWBWindow_CopyIdSet();
   ASSERT_NE(ids, nullptr);
   EXPECT_EQ(BitVector_Count(ids), 1u);
   // The set is a copy that belongs to the caller and is released with plain free.
   free(ids);
}


/*
 * Clip lists and overlay bitmaps.
 */

TEST_F(SWBTest, ClipTextParses)
{
   struct Case {
      const char *text;
      std::vector<std::string> rects;   /* empty: NULL */
   };
   // Numbers are taken in fours, with any amount of white space around them. An incomplete four, a
   // stray character after a number, a value beyond 32 bits or a text without numbers refuses the
   // whole text, and no partial list is returned.
   const Case cases[] = {
      { "0 0 1 1  2 2 3 3", { "0,0,1,1", "2,2,3,3" } },
      { " -5 6 7 8\n", { "-5,6,7,8" } },
      { "1 2 3", {} },
      { "a b c d", {} },
      { "1 2 3 4x", {} },
      { "1 2 3 99999999999", {} },
      { "", {} },
      { "   ", {} },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.text);
      SWBClip *clip = SWBClip_Parse(c.text);
      if (c.rects.empty()) {
         EXPECT_EQ(clip, nullptr);
         continue;
      }
      ASSERT_NE(clip, nullptr);
      EXPECT_EQ(clip->refCount, 1u);
      std::vector<std::string> got;
      for (uint32 i = 0; i < clip->count; i++) {
         got.push_back(RectText(clip->rects[i]));
      }
      EXPECT_EQ(got, c.rects);
      SWBClip_Release(clip);
   }

   /* The pool's own limit (256 KiB) refuses long lists before the count does. */
   EXPECT_EQ(SWBClip_Create(32769), nullptr);
   SWBClip *big = SWBClip_Create(1000);
   ASSERT_NE(big, nullptr);
   // Retaining returns the same clip with its count raised, so two releases are needed before the
   // pool is empty. The zero below also covers the clips parsed in the rows above.
   EXPECT_EQ(SWBClip_Retain(big)->refCount, 2u);
   SWBClip_Release(big);
   SWBClip_Release(big);
   EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SWBCLIP), 0u);
   SWBClip_Release(NULL);
   EXPECT_EQ(SWBClip_Retain(NULL), nullptr);

   /* A window's mouse-ungrab region. */
   SWBClip *ungrab = SWBClip_Parse("10 10 20 20");
   SWBWindowInfo w = Window(1, { 0, 0, 50, 50 }, { 0, 0, 50, 50 });
   w.mouseUngrabRegion = ungrab;
   SWBWindow_Define(&w);
   // Right and bottom edges are outside the region: column 19 belongs to 10 to 20, column 20 does
   // not.
   Point in = { 19, 10 }, out = { 20, 10 };
   EXPECT_TRUE(SWBWindow_UngrabRegionContainsPoint(1, &in));
   EXPECT_FALSE(SWBWindow_UngrabRegionContainsPoint(1, &out));
   EXPECT_FALSE(SWBWindow_UngrabRegionContainsPoint(2, &in));
   SWBWindowInfo info;
   ASSERT_TRUE(SWBWindow_GetInfo(1, &info));
   // The window holds the very clip it was given, not a copy, so the test's own reference is
   // released separately at the end.
   EXPECT_EQ(info.mouseUngrabRegion, ungrab);
   SWBWindow_Destroy(SWBWindow_Get(1));
   SWBClip_Release(ungrab);
}


// Bitmaps live in one list and are looked up by id, with a count of the overlay slots using them.
// The image is requested only for an id not yet in the list, and the entry goes when its last user
// lets go.
TEST_F(SWBTest, OverlayBitmapsAreSharedById)
{
   SWBWindowInfo a = Window(1, { 0, 0, 10, 10 }, { 0, 0, 10, 10 });
   SWBWindowInfo b = Window(2, { 0, 0, 10, 10 }, { 0, 0, 10, 10 });
   a.overlays[0].bitmapId = 5;
   b.overlays[2].bitmapId = 5;
   SWBWindow_Define(&a);
   SWBWindow_Define(&b);
   // Two windows use id 5, in different slots, but the second finds the bitmap in the list and
   // asks for no image.
   EXPECT_EQ(FakeCore_CountCalls("KVRControlMgr_GetWindowOverlay()"), 1u);

   SWBWinOverlayBitmap *five = SWBWindow_GetOverlayBitmap(SWBWindow_Get(1), 0);
   ASSERT_NE(five, nullptr);
   EXPECT_EQ(SWBWindow_GetOverlayBitmap(SWBWindow_Get(2), 2), five);
   EXPECT_EQ(five->refCount, 2u);
   EXPECT_EQ(five->id, 5u);
   /* The default bitmap. */
   EXPECT_EQ(five->width, 4u);
   EXPECT_EQ(five->height, 4u);
   // Four pixels of 4 bytes make a row of 16 bytes, and four rows make the 64 bytes of the image.
   EXPECT_EQ(five->pitch, 16u);
   EXPECT_EQ(five->imageSize, 64u);
   EXPECT_EQ(std::count(five->data, five->data + 64, 0xAB), 64);

   /* 5 to 6 in window 1: 5 stays for window 2, 6 is new. */
   a.overlays[0].bitmapId = 6;
   SWBWindow_Define(&a);
   // The pointer is still valid because window 2 holds a reference. After window 2 switches to
   // bitmap 6 it must not be read again.
   EXPECT_EQ(five->refCount, 1u);
   SWBWinOverlayBitmap *six = SWBWindow_GetOverlayBitmap(SWBWindow_Get(1), 0);
   ASSERT_NE(six, nullptr);
   EXPECT_EQ(six->id, 6u);
   /* Window 2 takes 6 too and lets 5 go, which frees it. */
   b.overlays[2].bitmapId = 6;
   SWBWindow_Define(&b);
   EXPECT_EQ(six->refCount, 2u);
   // Head and tail being the same node shows that a single bitmap is left.
   EXPECT_EQ(swbCore.overlayBitmaps.head, swbCore.overlayBitmaps.tail);
   EXPECT_EQ(((SWBWinOverlayBitmap *)PoolList_NodeData(swbCore.overlayBitmaps.head))->id, 6u);

   SWBWindow_Destroy(SWBWindow_Get(1));
   EXPECT_EQ(six->refCount, 1u);
   SWBWindow_Destroy(SWBWindow_Get(2));
   EXPECT_EQ(swbCore.overlayBitmaps.head, nullptr);
   EXPECT_EQ(swbCore.overlayBitmaps.tail, nullptr);
   EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SWBWINOVERLAY), 0u);

   /* A bitmap in the middle of the list leaves the tail right. */
   for (uint32 id : { 10u, 11u, 12u }) {
      SWBWindowInfo w = Window(id, { 0, 0, 10, 10 }, { 0, 0, 10, 10 });
      w.overlays[1].bitmapId = id;
      SWBWindow_Define(&w);
   }
   // New bitmaps are appended, so the list is 10, 11, 12. Removing 12 has to move the tail back to
   // 11, and removing 10 has to move the head forward to it, which leaves one node as both ends.
   SWBWindow_Destroy(SWBWindow_Get(12));
   EXPECT_EQ(((SWBWinOverlayBitmap *)PoolList_NodeData(swbCore.overlayBitmaps.tail))->id, 11u);
   SWBWindow_Destroy(SWBWindow_Get(10));
   EXPECT_EQ(swbCore.overlayBitmaps.head, swbCore.overlayBitmaps.tail);
}


TEST_F(SWBTest, OverlayReserveKeepsOrReplacesTheBlock)
{
   SWBWinOverlayBitmap b;
   // A zeroed record counts as having no block yet, so the first reservation allocates one.
   memset(&b, 0, sizeof b);
   ASSERT_TRUE(SWBWinOverlay_ReserveBitmap(&b, 256));
   uint8 *first = b.data;
   EXPECT_TRUE(SWBWinOverlay_ReserveBitmap(&b, 100));
   // A smaller request keeps the block and its capacity of 256; only a request beyond the capacity
   // brings a larger one. Pointers into the data therefore hold only until the next larger
   // reservation.
   EXPECT_EQ(b.data, first);
   EXPECT_EQ(b.capacity, 256u);
   ASSERT_TRUE(SWBWinOverlay_ReserveBitmap(&b, 1024));
   EXPECT_EQ(b.capacity, 1024u);
   // Frees the pixel block and resets its fields, but not the record, which lives on the stack
   // here.
   SWBWinOverlay_FreeBitmap(&b);
   EXPECT_EQ(b.data, nullptr);
   EXPECT_EQ(b.capacity, 0u);
}

} // namespace
