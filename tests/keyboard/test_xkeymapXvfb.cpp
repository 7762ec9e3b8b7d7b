/*
 * The X keymap against a real X server (Xvfb, local, evdev rules), and its
 * language files in a test library directory.
 */

#include <stdlib.h>

#include <map>
#include <sstream>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "keymapInt.h"
#include "logCapture.h"
#include "posixTestUtil.h"
#include "preference.h"
#include "testFiles.h"
#include "xvfbServer.h"

#include <X11/Xatom.h>

namespace {

/* Before any other Xlib call of the process. */
const Status xThreads = XInitThreads();

// One X server and one connection serve the whole suite, while preferences and captured log lines
// start afresh in each test. A test writes its preferences with Set, calls XKeymap_PowerOn to have
// them take effect, and then checks translations in both directions and the logged lines.
// Translations are cached between calls, so a changed preference shows only after another
// XKeymap_PowerOn.
class XKeymapXvfb : public testing::Test {
protected:
   // A server that does not start is not reported here: display stays NULL and SetUp fails each
   // test with the server's own message.
   static void SetUpTestSuite()
   {
      server = new XvfbServer;
      if (server->Start()) {
         display = XOpenDisplay(server->Display().c_str());
      }
   }

   static void TearDownTestSuite()
   {
      // The connection goes before the server, because Xlib's default handler ends the process
      // when a connection it still uses breaks. display is NULL when the server never started.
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

   // Failure here ends only this helper: a fatal gtest assertion returns from the function that
   // holds it, so the calling test is marked as failed but runs on.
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


// Looks up fixed keys first, then lets the server's own key list drive a comparison of the X table
// with the VNC table, and ends with an override from the preferences.
TEST_F(XKeymapXvfb, LocalServerUsesTheEvdevKeycodes)
{
   ASSERT_EQ(XKeymap_PowerOn(TRUE, TRUE, display), 1);
   EXPECT_EQ(capture.Matching("XKeymap_PowerOn: use evdev keycode mapping.\n").size(), 1u);
   // An X keycode under evdev rules is the kernel's key code plus 8, so the a key is 30 + 8 = 38
   // and its scan code is 30, or 0x1E.
   EXPECT_EQ(XKeymap_KeycodeToScancode(display, 38), 0x1E);
   // Keycodes fit in one byte, so 256 lies just past the range and gives the unknown marker.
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
      // A key line looks like "keycode  38 = a A". A keycode without keysyms has nothing after the
      // equals sign, converts one field only and is skipped. The width 63 leaves room for the NUL
      // in name.
      if (sscanf(line.c_str(), "keycode %d = %63s", &keycode, name) != 2) {
         continue;
      }
      KeySym keysym = XStringToKeysym(name);
      // In this range a keysym equals its character code, 'a' being 0x61. Space (0x20) falls
      // outside, and so does the 0 that XStringToKeysym returns for a name it does not know.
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
   // A US keyboard has 13 + 13 + 11 + 10 = 47 keys with a printable character other than space.
   // The bound keeps the loop from passing on empty or unreadable xmodmap output, and allows extra
   // keycodes with such keysyms.
   EXPECT_GE(checked, 47);
   VNCKeymap_Destroy(vnc);

   /* A configured keycode wins over the table, after the next choice. */
   Set("xkeymap.keycode.38", "0x30");
   EXPECT_EQ(XKeymap_KeycodeToScancode(display, 38), 0x1E) << "cached";
   // Powering on again drops the cached translation, so the preference for keycode 38 is read and
   // 0x30 replaces 0x1E.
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
      // Each case gets fresh preferences; otherwise the key set by "forced" would still hold in
      // "refused".
      Preference_Exit();
      ASSERT_TRUE(Preference_CreateStateSystemOnly());
      Set("xkeymap.language", "none");   /* no detection, no file: the US table */
      if (c.key != NULL) {
         Set(c.key, "TRUE");
      }
      ASSERT_EQ(XKeymap_PowerOn(c.xfree86, c.local, display), 1) << c.what;
      // The reverse lookup tells the tables apart: the keycode table answers it with 38, and
      // without that table the result is something else.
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
   // On a local X.Org server the keycode table would be used and no language file consulted, so it
   // is refused first.
   Set("xkeymap.noKeycodeMap", "TRUE");

   /* A language name may not leave the xkeymap folder. */
   Set("xkeymap.language", "../x");
   // A slash is a hard failure with result 0, unlike an unreadable file, which falls back and
   // still returns 1.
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
   // A table of keysym names offers no way back from scan code to keycode.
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
   // The language is still set to xx101, yet the named file is the one tried, as the path in the
   // message shows.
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


/*
 * The two built-in keycode tables, every keycode from 0 to 255 through
 * the lookup: the evdev table on this server's evdev rules, the xkb table
 * once the rules property names another rule set. Keycodes not listed
 * have no scan code.
 */
std::map<int, uint16>
XkbKeycodes()
{
   std::map<int, uint16> t;
   for (int k = 9; k <= 96; k++) {
      t[k] = (uint16)(k - 8);
   }
   for (int k = 120; k <= 135; k++) {
      t[k] = (uint16)(k - 8);
   }
   // Consecutive keycodes from 97 to 117, one entry each. With the two ranges (88 and 16) and the
   // 13 single entries below this makes the 138 that the test checks.
   const uint16 run[] = { 0x147, 0x148, 0x149, 0x14B, 0x14C, 0x14D, 0x14F, 0x150, 0x151, 0x152, 0x153,
                          0x11C, 0x11D, 0x100, 0x137, 0x135, 0x138, 0x100, 0x15B, 0x15C, 0x15D };
   for (int i = 0; i < 21; i++) {
      t[97 + i] = run[i];
   }
   const std::pair<int, uint16> more[] = {
      { 144, 0x110 }, { 153, 0x119 }, { 160, 0x120 }, { 161, 0x121 }, { 162, 0x122 },
      { 174, 0x12E }, { 176, 0x130 }, { 178, 0x132 }, { 198, 0x16B }, { 208, 0x70 },
      { 211, 0x73 },  { 229, 0x165 }, { 236, 0x16C },
   };
   for (const auto &[k, v] : more) {
      t[k] = v;
   }
   return t;
}


std::map<int, uint16>
EvdevKeycodes()
{
   std::map<int, uint16> t;
   for (int k = 9; k <= 96; k++) {
      // 92 and 93 break the rule: 93 is listed below as 0x76 and 92 has no scan code. That leaves
      // 86 entries, and the 66 listed ones bring the table to 152.
      if (k < 92 || k > 93) {
         t[k] = (uint16)(k - 8);
      }
   }
   const std::pair<int, uint16> more[] = {
      { 93, 0x76 },   { 97, 0x73 },   { 98, 0x78 },   { 99, 0x77 },   { 100, 0x79 },  { 101, 0x70 },
      { 102, 0x7B },  { 103, 0x5C },  { 104, 0x11C }, { 105, 0x11D }, { 106, 0x135 }, { 107, 0x137 },
      { 108, 0x138 }, { 110, 0x147 }, { 111, 0x148 }, { 112, 0x149 }, { 113, 0x14B }, { 114, 0x14D },
      { 115, 0x14F }, { 116, 0x150 }, { 117, 0x151 }, { 118, 0x152 }, { 119, 0x153 }, { 120, 0x16F },
      { 121, 0x120 }, { 122, 0x12E }, { 123, 0x130 }, { 124, 0x15E }, { 125, 0x59 },  { 126, 0x14E },
      { 127, 0x100 }, { 129, 0x7E },  { 130, 0xF2 },  { 131, 0xF1 },  { 132, 0x7D },  { 133, 0x15B },
      { 134, 0x15C }, { 135, 0x15D }, { 136, 0x168 }, { 146, 0x131 }, { 148, 0x121 }, { 150, 0x15F },
      { 151, 0x163 }, { 160, 0x10A }, { 163, 0x16C }, { 164, 0x166 }, { 165, 0x16B }, { 166, 0x16A },
      { 167, 0x169 }, { 171, 0x119 }, { 172, 0x122 }, { 173, 0x110 }, { 174, 0x124 }, { 180, 0x132 },
      { 181, 0x167 }, { 187, 0x0A },  { 188, 0x0B },  { 191, 0x5D },  { 192, 0x5E },  { 193, 0x5F },
      { 199, 0x133 }, { 220, 0x10B }, { 225, 0x165 }, { 234, 0x16D }, { 244, 0x109 }, { 246, 0x157 },
   };
   for (const auto &[k, v] : more) {
      t[k] = v;
   }
   return t;
}


/* The root window's rules property, replaced for a while and put back. */
struct RulesProperty {
   Display *display;
   Atom atom;
   std::vector<unsigned char> saved;
   Atom type = None;
   int format = 8;

   explicit RulesProperty(Display *d) : display(d), atom(XInternAtom(d, "_XKB_RULES_NAMES", False))
   {
      unsigned long n = 0, after = 0;
      unsigned char *data = NULL;
      // The length 100 counts 32-bit units, so up to 400 bytes are read. For a property of format
      // 8 the item count n is a byte count.
      if (XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 100, False,
                             AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
          data != NULL) {
         saved.assign(data, data + n);
         XFree(data);
      }
   }
   void Set(const std::string &value)
   {
      XChangeProperty(display, DefaultRootWindow(display), atom, XA_STRING, 8, PropModeReplace,
                      (const unsigned char *)value.data(), (int)value.size());
      XSync(display, False);
   }
   // The server is shared by the suite, and LocalServerUsesTheEvdevKeycodes needs the evdev rules,
   // so the old value returns even when an assertion leaves the test early.
   ~RulesProperty()
   {
      XChangeProperty(display, DefaultRootWindow(display), atom, type != None ? type : XA_STRING,
                      format, PropModeReplace, saved.data(), (int)saved.size());
      XSync(display, False);
   }
};


TEST_F(XKeymapXvfb, EveryKeycodeOfBothKeycodeTables)
{
   std::map<int, uint16> xkb = XkbKeycodes(), evdev = EvdevKeycodes();
   EXPECT_EQ(xkb.size(), 138u);
   EXPECT_EQ(evdev.size(), 152u);
   RulesProperty rules(display);
   ASSERT_FALSE(rules.saved.empty());
   const struct {
      const char *name;
      // The explicit lengths keep the embedded NULs, which separate rules, model and layout: the
      // evdev value is 6 + 6 + 3 + 1 = 16 bytes.
      std::string rules;
      const std::map<int, uint16> &table;
   } cases[] = {
      { "evdev", std::string("evdev\0pc105\0us\0\0", 16), evdev },
      { "xkb", std::string("base\0pc105\0us\0\0", 15), xkb },
      { "xkb, evdev only as a part of a name", std::string("evdevx\0pc105\0us\0\0", 17), xkb },
   };
   for (const auto &c : cases) {
      rules.Set(c.rules);
      Preference_Exit();
      ASSERT_TRUE(Preference_CreateStateSystemOnly());
      ASSERT_EQ(XKeymap_PowerOn(TRUE, TRUE, display), 1) << c.name;
      int differing = 0;
      for (int keycode = 0; keycode < 256; keycode++) {
         uint16 want = c.table.count(keycode) != 0 ? c.table.at(keycode) : 0;
         EXPECT_EQ(XKeymap_KeycodeToScancode(display, keycode), want)
            << c.name << " keycode " << keycode;
         if (want != 0) {
            // Several keycodes can share a scan code, so the reverse result may be a smaller
            // keycode: 18 and 187 both give 0x0A in the evdev table.
            EXPECT_EQ(XKeymap_ScancodeToKeycode(display, want) <= keycode, true)
               << c.name << " the first keycode of scan code 0x" << std::hex << want;
         }
         // Counts keycodes on which the two expected tables disagree. Without such a difference
         // the cases could not show which table was chosen.
         differing += (xkb.count(keycode) ? xkb.at(keycode) : 0) !=
                      (evdev.count(keycode) ? evdev.at(keycode) : 0);
      }
      EXPECT_EQ(XKeymap_KeycodeToScancode(display, 256), XKEYMAP_SCANCODE_UNKNOWN) << c.name;
      EXPECT_GT(differing, 50) << "the tables differ where the layouts do";
   }
}

} // namespace
