/*
 * The X keymap against a real X server (Xvfb, local, evdev rules), and its
 * language files in a test library directory.
 */

#include <stdlib.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "keymapInt.h"
#include "logCapture.h"
#include "posixTestUtil.h"
#include "preference.h"
#include "testFiles.h"
#include "xvfbServer.h"

namespace {

/* Before any other Xlib call of the process. */
const Status xThreads = XInitThreads();

class XKeymapXvfb : public testing::Test {
protected:
   static void SetUpTestSuite()
   {
      server = new XvfbServer;
      if (server->Start()) {
         display = XOpenDisplay(server->Display().c_str());
      }
   }

   static void TearDownTestSuite()
   {
      if (display != NULL) {
         XCloseDisplay(display);
         display = NULL;
      }
      delete server;
      server = NULL;
   }

   void SetUp() override
   {
      ASSERT_NE(xThreads, 0);
      ASSERT_NE(display, nullptr) << server->Problem();
      Preference_Exit();
      ASSERT_TRUE(Preference_CreateStateSystemOnly());
      ASSERT_TRUE(capture.AttachAlone());
   }

   void TearDown() override { Preference_Exit(); }

   static void Set(const std::string &key, const std::string &value)
   {
      ASSERT_TRUE(Preference_SetFromString((key + "=" + value).c_str(), TRUE)) << key;
   }

   static XvfbServer *server;
   static Display *display;
   LogCapture capture;
};

XvfbServer *XKeymapXvfb::server;
Display *XKeymapXvfb::display;


TEST_F(XKeymapXvfb, LocalServerUsesTheEvdevKeycodes)
{
   ASSERT_EQ(XKeymap_PowerOn(TRUE, TRUE, display), 1);
   EXPECT_EQ(capture.Matching("XKeymap_PowerOn: use evdev keycode mapping.\n").size(), 1u);
   EXPECT_EQ(XKeymap_KeycodeToScancode(display, 38), 0x1E);
   EXPECT_EQ(XKeymap_KeycodeToScancode(display, 256), XKEYMAP_SCANCODE_UNKNOWN);
   EXPECT_EQ(XKeymap_ScancodeToKeycode(display, 0x1E), 38);
   EXPECT_EQ(XKeymap_ScancodeToKeycode(display, 0x1FE), -1);

   /*
    * Every key whose first keysym is a printable character gives a scan
    * code that the VNC tables turn back into that character; the server's
    * 105-key model has one key more than a US keyboard, the one left of
    * Z (scan code 0x56), which no US key table row names.
    */
   VNCKeymap *vnc = VNCKeymap_CreateDefault();
   int status = 0;
   std::istringstream lines(server->Run("xmodmap -pke", &status));
   ASSERT_EQ(status, 0);
   int checked = 0;
   for (std::string line; std::getline(lines, line);) {
      int keycode;
      char name[64];
      if (sscanf(line.c_str(), "keycode %d = %63s", &keycode, name) != 2) {
         continue;
      }
      KeySym keysym = XStringToKeysym(name);
      if (keysym < 0x21 || keysym > 0x7E) {
         continue;
      }
      uint16 scan = XKeymap_KeycodeToScancode(display, keycode);
      if (scan == 0x56) {
         continue;
      }
      uint32 back = VNCKeymap_ScancodeToKeysym(vnc, scan, FALSE);
      if (back != keysym) {
         back = VNCKeymap_ScancodeToKeysym(vnc, scan, TRUE);
      }
      EXPECT_EQ(back, keysym) << "keycode " << keycode << " " << name << " scan " << scan;
      checked++;
   }
   EXPECT_GE(checked, 47);
   VNCKeymap_Destroy(vnc);

   /* A configured keycode wins over the table, after the next choice. */
   Set("xkeymap.keycode.38", "0x30");
   EXPECT_EQ(XKeymap_KeycodeToScancode(display, 38), 0x1E) << "cached";
   ASSERT_EQ(XKeymap_PowerOn(TRUE, TRUE, display), 1);
   EXPECT_EQ(XKeymap_KeycodeToScancode(display, 38), 0x30);
}


TEST_F(XKeymapXvfb, KeycodeTableNeedsALocalXOrgServer)
{
   const struct {
      const char *what;
      Bool xfree86, local;
      const char *key;
      bool keycodes;
   } cases[] = {
      {"local X.Org", TRUE, TRUE, NULL, true},
      {"remote X.Org", TRUE, FALSE, NULL, false},
      {"remote X.Org when allowed", TRUE, FALSE, "xkeymap.useKeycodeMapIfXFree86", true},
      {"not X.Org", FALSE, TRUE, NULL, false},
      {"forced", FALSE, FALSE, "xkeymap.useKeycodeMap", true},
      {"refused", TRUE, TRUE, "xkeymap.noKeycodeMap", false},
   };
   for (const auto &c : cases) {
      Preference_Exit();
      ASSERT_TRUE(Preference_CreateStateSystemOnly());
      Set("xkeymap.language", "none");   /* no detection, no file: the US table */
      if (c.key != NULL) {
         Set(c.key, "TRUE");
      }
      ASSERT_EQ(XKeymap_PowerOn(c.xfree86, c.local, display), 1) << c.what;
      EXPECT_EQ(XKeymap_ScancodeToKeycode(display, 0x1E) == 38, c.keycodes) << c.what;
      /* Either way the a key gives its scan code. */
      EXPECT_EQ(XKeymap_KeycodeToScancode(display, 38), 0x1E) << c.what;
   }
}


TEST_F(XKeymapXvfb, LanguageFiles)
{
   TempDir libdir;
   ASSERT_FALSE(libdir.Path().empty());
   Set("libdir", libdir.Path());
   Set("xkeymap.noKeycodeMap", "TRUE");

   /* A language name may not leave the xkeymap folder. */
   Set("xkeymap.language", "../x");
   EXPECT_EQ(XKeymap_PowerOn(TRUE, TRUE, display), 0);
   EXPECT_EQ(capture.Matching("XKeymap: The xkeymap language name \"../x\" must not "
                              "contain '/'.\n").size(), 1u);

   /* The file of the language maps keysym names; names it lacks give 0. */
   ASSERT_TRUE(WriteFile(libdir.Path("xkeymap/test101"),
                         "a = \"0x10\"\n"
                         "A = \"0x11\"\n"
                         "Return = \"0x1c\"\n"));
   Set("xkeymap.language", "test101");
   ASSERT_EQ(XKeymap_PowerOn(TRUE, TRUE, display), 1);
   EXPECT_EQ(XKeymap_KeycodeToScancode(display, 38), 0x10);   /* a, not A */
   EXPECT_EQ(XKeymap_KeycodeToScancode(display, 36), 0x1C);   /* Return */
   EXPECT_EQ(XKeymap_KeycodeToScancode(display, 39), 0);      /* s */
   EXPECT_EQ(XKeymap_ScancodeToKeycode(display, 0x10), -1);
   /* A keysym name in the configuration wins. */
   Set("xkeymap.keysym.s", "0x1f");
   ASSERT_EQ(XKeymap_PowerOn(TRUE, TRUE, display), 1);
   EXPECT_EQ(XKeymap_KeycodeToScancode(display, 39), 0x1F);

   /* A missing file falls back to the built-in US table. */
   Set("xkeymap.language", "xx101");
   ASSERT_EQ(XKeymap_PowerOn(TRUE, TRUE, display), 1);
   EXPECT_EQ(capture.Matching("XKeymap: The keymap table for \"xx101\" is invalid or "
                              "incomplete.  We will use the built-in US table.\n").size(), 1u);
   EXPECT_EQ(XKeymap_KeycodeToScancode(display, 38), 0x1E);
   EXPECT_EQ(XKeymap_KeycodeToScancode(display, 36), 0x1C);

   /* A named file that cannot be read says so by its path. */
   Set("xkeymap.fileName", libdir.Path("nothing"));
   ASSERT_EQ(XKeymap_PowerOn(TRUE, TRUE, display), 1);
   EXPECT_EQ(capture.Matching("XKeymap: Keymap table : \"" + libdir.Path("nothing") +
                              "\" is invalid or incomplete.  We will use the built-in US "
                              "table\n").size(), 1u);
}


TEST_F(XKeymapXvfb, DetectedLanguage)
{
   TempDir libdir;
   ASSERT_FALSE(libdir.Path().empty());
   Set("libdir", libdir.Path());
   Set("xkeymap.noKeycodeMap", "TRUE");

   /* The server's US layout, whose Alt_L key carries Meta_L second. */
   ASSERT_TRUE(WriteFile(libdir.Path("xkeymap/us101"), "a = \"0x21\"\n"));
   ASSERT_EQ(XKeymap_PowerOn(TRUE, TRUE, display), 1);
   EXPECT_EQ(capture.Matching("based on the detected keyboard type of \"us101\".\n").size(), 1u);
   EXPECT_EQ(XKeymap_KeycodeToScancode(display, 38), 0x21);
}

} // namespace
