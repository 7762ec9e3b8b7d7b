/*
 * The X server information of the console display and the X error
 * handlers, and the parts of the X main module that need no window: the
 * console display's hints, the scheduling of the pump, serial marks, the
 * root window's user time and host-key injection.
 */

#include <signal.h>
#include <time.h>

#include <stdio.h>

#include <string>

#include "xLayerTest.h"
/* After the test headers: they bring in the X macros. */
#include "hidKeymap.h"
#include "kvrXInt.h"
#include "xkeymap.h"

namespace {

class XInfoTest : public XLayerTest {
protected:
   void SetUp() override
   {
      XLayerTest::SetUp();
      XConnBuildXServerPropString();
      UseConsole(*server);
   }

   Display *Console() { return XConnection_GetConsoleDisplay(); }
};


TEST_F(XInfoTest, ServerInformation)
{
   ASSERT_EQ(XInfo_Open(), 1) << log.All();
   EXPECT_TRUE(xinfo.open);
   EXPECT_TRUE(xinfo.local);
   EXPECT_EQ(xinfo.display, Console());
   EXPECT_TRUE(Logged("XINFO X fd is "));
   EXPECT_TRUE(Logged("XINFO depth 24 bpp 32 class 4\n"));
   EXPECT_TRUE(Logged("XINFO XKB available, version 1.0\n")) << log.All();
   EXPECT_TRUE(Logged("XINFO XTEST available, version "));
   EXPECT_TRUE(Logged("XINFO Xinerama available\n"));
   EXPECT_TRUE(Logged("XINFO VendorRelease: "));
   EXPECT_FALSE(Logged("NOT be treated as X.Org"));
   EXPECT_TRUE(xinfo.treatAsXOrg);
   EXPECT_EQ(xinfo.xineramaScreens, 1);
   EXPECT_NE(xinfo.invisibleCursor, None);
   EXPECT_EQ(xinfo.currentCursor, xinfo.invisibleCursor);
   EXPECT_NE(xinfo.numLockAtom, None);

   ASSERT_NE(xinfo.defaultModmap, nullptr);
   ASSERT_EQ(xinfo.defaultModmap->max_keypermod, 4);
   const KeyCode mod4[4] = { 133, 134, 206, 207 };
   for (int k = 0; k < 4; k++) {
      EXPECT_EQ(xinfo.defaultModmap->modifiermap[Mod4MapIndex * 4 + k], mod4[k]);
   }
   EXPECT_EQ(xinfo.defaultModmap->modifiermap[Mod3MapIndex * 4], 0);
   ASSERT_NE(xinfo.emptyModmap, nullptr);
   EXPECT_EQ(xinfo.emptyModmap->max_keypermod, 3);
   for (int i = 0; i < 8 * 3; i++) {
      EXPECT_EQ(xinfo.emptyModmap->modifiermap[i], 0);
   }

   XInfo_Close();
   EXPECT_FALSE(xinfo.open);
   EXPECT_EQ(Console(), nullptr);
}


TEST_F(XInfoTest, SettingsTurnExtensionsAndCompatibilityOff)
{
   ReadConfig({ { "xinfo.noXKB", "TRUE" }, { "xinfo.noXTEST", "TRUE" },
                { "xinfo.notXFree86", "TRUE" }, { "xinfo.vendorRelease", "4242" } });
   ASSERT_EQ(XInfo_Open(), 1);
   EXPECT_TRUE(Logged("XINFO XKB unavailable, version 1.0\n"));
   EXPECT_TRUE(Logged("XINFO XTEST unavailable, version 0.0\n"));
   EXPECT_TRUE(Logged("XINFO VendorRelease: 4242\n"));
   EXPECT_TRUE(Logged("XINFO: X Server will NOT be treated as X.Org compatible.\n"));
   EXPECT_FALSE(xinfo.xkbPresent);
   EXPECT_FALSE(xinfo.xtestPresent);
}


TEST_F(XInfoTest, NoDisplayFailsAndLeavesItClosed)
{
   fakeCore.x11Display = ":1999";
   EXPECT_EQ(XInfo_Open(), 0);
   EXPECT_TRUE(Logged("Cannot open display.\n"));
   EXPECT_FALSE(xinfo.open);
   EXPECT_EQ(XConnectionCountReservedFds(), 32u);
}


TEST_F(XInfoTest, XErrorsAreRecordedAndLoggedOnlyWhenAsked)
{
   ASSERT_EQ(XInfo_Open(), 1);
   Display *display = Console();

   KVRXlib_XFreePixmap(display, (Pixmap)0x3FFFF1);
   KVRXlib_XSync(display, False);
   EXPECT_EQ(xinfo.lastError.error_code, BadPixmap);
   EXPECT_EQ(xinfo.lastError.request_code, 54);
   ASSERT_NE(XConnection_GetErrorRecord(display), nullptr);
   EXPECT_EQ(XConnection_GetErrorRecord(display)->error_code, BadPixmap);
   EXPECT_EQ(XConnection_GetErrorRecord(display)->resourceid, 0x3FFFF1u);
   EXPECT_FALSE(Logged("XErrorEvent"));

   xinfo.printErrors = 1;
   KVRXlib_XFreePixmap(display, (Pixmap)0x3FFFF2);
   KVRXlib_XSync(display, False);
   EXPECT_TRUE(Logged("XINFO XErrorEvent: knownDisplay=1, request 54.0, error 4: BadPixmap"))
      << log.All();
   xinfo.printErrors = 0;

   /* The setting alone logs too; a display of no slot is not known. */
   ReadConfig({ { "kvr.x.printXError", "TRUE" } });
   Display *stranger = XOpenDisplay(server->Display().c_str());
   ASSERT_NE(stranger, nullptr);
   XFreePixmap(stranger, (Pixmap)0x3FFFF3);
   XSync(stranger, False);
   XCloseDisplay(stranger);
   EXPECT_TRUE(Logged("XINFO XErrorEvent: knownDisplay=0, request 54.0, error 4"));
   EXPECT_EQ(xinfo.lastError.resourceid, 0x3FFFF3u);
}


TEST_F(XInfoTest, IOErrorEndsTheProcess)
{
   XvfbServer doomed;
   ASSERT_TRUE(doomed.Start()) << doomed.Problem();
   ReadConfig({ { "kvr.x.skipCoreDumpOnXIOError", "TRUE" } });
   EXPECT_DEATH(
      {
         UseConsole(doomed);
         if (XInfo_Open() == 1) {
            kill(doomed.Pid(), SIGKILL);
            KVRXlib_XSync(Console(), False);
         }
      },
      "XINFO IO fatal error.");
}


TEST_F(XInfoTest, ConsoleDisplayHints)
{
   /* XTEST missing, XKB present: nothing to say. */
   ReadConfig({ { "xinfo.noXTEST", "TRUE" } });
   ASSERT_NE(KVRX_OpenConsoleDisplay(), 0);
   KVRX_CloseConsoleDisplay();
   KVRMsg_Flush();
   EXPECT_TRUE(hints.empty());

   /* Both missing: the hint once per process. */
   ReadConfig({ { "xinfo.noXKB", "TRUE" } });
   for (int i = 0; i < 2; i++) {
      ASSERT_NE(KVRX_OpenConsoleDisplay(), 0);
      KVRX_CloseConsoleDisplay();
   }
   KVRMsg_Flush();
   ASSERT_EQ(hints.size(), 1u);
   EXPECT_NE(hints[0].find("msg.kvr.config.xinfo.noXKBorXTEST"), std::string::npos) << hints[0];
   EXPECT_NE(hints[0].find("Virtual mouse and keyboard emulation requires"), std::string::npos);
}


TEST_F(XInfoTest, OnePumpRunIsScheduledHoweverManyCallsFindEvents)
{
   ASSERT_NE(KVRX_OpenConsoleDisplay(), 0);
   Display *display = Console();
   size_t registered = FakeCore_PollCallbackCount();   /* the descriptor's */
   fakeCore.hooks.checkHostEvents = [](Bool flush) { KVRX_CheckEvents(flush); };

   KVRXlib_XSelectInput(display, xinfo.root, PropertyChangeMask);
   KVRXlib_XSync(display, False);
   server->Run("xprop -root -f _TESSIL_PUMP 32c -set _TESSIL_PUMP 1");
   server->Run("xprop -root -f _TESSIL_PUMP 32c -set _TESSIL_PUMP 2");
   KVRXlib_XSync(display, False);
   for (int i = 0; i < 20; i++) {
      KVRXlib_XFlush(display);
   }
   EXPECT_GT(XEventsQueued(display, QueuedAlready), 0);
   EXPECT_EQ(FakeCore_PollCallbackCount(), registered + 1);
   EXPECT_TRUE(kvrX.eventsScheduled);

   /* The run drains the queue and leaves nothing scheduled. */
   FakeCore_AdvanceClock(0);
   EXPECT_FALSE(kvrX.eventsScheduled);
   EXPECT_EQ(XEventsQueued(display, QueuedAlready), 0);
   EXPECT_EQ(FakeCore_PollCallbackCount(), registered);
   KVRXlib_XSelectInput(display, xinfo.root, NoEventMask);
   fakeCore.hooks.checkHostEvents = nullptr;
}


TEST_F(XInfoTest, MarkedSerialsMoveOn)
{
   ASSERT_NE(KVRX_OpenConsoleDisplay(), 0);
   uint64 first = KVRX_MarkSerial();
   uint64 second = KVRX_MarkSerial();
   EXPECT_GT(first, 0u);
   EXPECT_EQ(second, first + 1);
   EXPECT_FALSE(Logged("Failed to increment X11 serial"));
}


TEST_F(XInfoTest, UserTimeChangesAtMostEveryFourSeconds)
{
   ASSERT_NE(KVRX_OpenConsoleDisplay(), 0);
   const std::string query = "xprop -root _NET_WM_USER_TIME";
   server->Run("xprop -root -remove _NET_WM_USER_TIME");

   xinfo.lastUserTime = time(NULL) - 3;
   KVRX_UpdateUserTime();
   KVRXlib_XSync(Console(), False);
   EXPECT_EQ(server->Run(query).find("(CARDINAL)"), std::string::npos) << server->Run(query);

   xinfo.lastUserTime = time(NULL) - 5;
   KVRX_UpdateUserTime();
   KVRXlib_XSync(Console(), False);
   std::string shown = server->Run(query);
   EXPECT_NE(shown.find("_NET_WM_USER_TIME(CARDINAL) = " + std::to_string(xinfo.lastUserTime)),
             std::string::npos) << shown;

   server->Run("xprop -root -remove _NET_WM_USER_TIME");
   KVRX_UpdateUserTime();
   KVRXlib_XSync(Console(), False);
   EXPECT_EQ(server->Run(query).find("(CARDINAL)"), std::string::npos);
}


TEST_F(XInfoTest, InjectedHostKeysReachTheServer)
{
   ASSERT_NE(KVRX_OpenConsoleDisplay(), 0);
   Display *watcher = XOpenDisplay(server->Display().c_str());
   ASSERT_NE(watcher, nullptr);
   KeyCode a = XKeysymToKeycode(watcher, XK_a);
   auto down = [&]() {
      char keys[32];
      XQueryKeymap(watcher, keys);
      return (keys[a / 8] >> (a % 8)) & 1;
   };

   KVRX_InjectHostKey(HID_MAKE_KEY(4, HID_PAGE_KEYBOARD), TRUE);
   KVRXlib_XSync(Console(), False);
   EXPECT_TRUE(down());
   KVRX_InjectHostKey(HID_MAKE_KEY(4, HID_PAGE_KEYBOARD), FALSE);
   KVRXlib_XSync(Console(), False);
   EXPECT_FALSE(down());
   XCloseDisplay(watcher);

   /* A key whose scan code has no keycode here is skipped, not sent as keycode -1. */
   KVRKey missing = 0;
   for (uint32 usage = 1; usage < 0x100 && missing == 0; usage++) {
      KVRKey key = HID_MAKE_KEY(usage, HID_PAGE_KEYBOARD);
      uint16 scancode = HIDKeymap_UsageToScancode(key);
      if (scancode != 0 && XKeymap_ScancodeToKeycode(Console(), scancode) < 0) {
         missing = key;
      }
   }
   ASSERT_NE(missing, 0u) << "every keyboard usage has a keycode";
   KVRX_InjectHostKey(missing, TRUE);
   KVRXlib_XSync(Console(), False);
   char text[64];
   snprintf(text, sizeof text, "KVR X: No keycode for HID usage 0x%x", missing);
   EXPECT_TRUE(Logged(text)) << log.All();
   EXPECT_EQ(xinfo.lastError.error_code, 0) << (int)xinfo.lastError.request_code << "."
                                             << (int)xinfo.lastError.minor_code;
}

} // namespace
