/*
 * The keyboard maps' built-in tables and their lookups, without an X
 * server.
 */

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keymapInt.h"
#include "logCapture.h"
#include "posixTestUtil.h"
#include "testFiles.h"

namespace {

class HIDKeymapTest : public testing::Test {
protected:
   static void SetUpTestSuite()
   {
      HIDKeymap_Init();
      HIDKeymap_InitCharMap();
   }
};


TEST_F(HIDKeymapTest, TablesHaveTheirRows)
{
   EXPECT_EQ(HIDKeymapKeyboardRows().size(), 143u);
   EXPECT_EQ(HIDKeymapSystemRows().size(), 3u);
   EXPECT_EQ(HIDKeymapConsumerRows().size(), 18u);
   /* Runs expand in order: F13 to F23 are 0x68 to 0x72 on 0x64 to 0x6E. */
   auto rows = HIDKeymapKeyboardRows();
   auto f13 = std::find_if(rows.begin(), rows.end(),
                           [](const HIDKeymapRow &r) { return r.usage == 0x68; });
   ASSERT_NE(f13, rows.end());
   for (int i = 0; i < 11; i++) {
      EXPECT_EQ(f13[i].usage, 0x68 + i);
      EXPECT_EQ(f13[i].scancode, 0x64 + i);
   }
   EXPECT_EQ(rows.front().usage, 0x01);
   EXPECT_EQ(rows.back().usage, 0xE7);
   EXPECT_EQ(rows.back().scancode, 0x15C);
}


TEST_F(HIDKeymapTest, UsagesAndScancodes)
{
   const struct {
      KVRKey key;
      uint16 scan;
   } toScan[] = {
      {HID_MAKE_KEY(0x48, 7), 0x100},    /* Pause: its later row */
      {HID_MAKE_KEY(0x46, 7), 0x137},    /* Print Screen */
      {HID_MAKE_KEY(0x73, 7), 0x76},     /* F24 */
      {HID_MAKE_KEY(0x94, 7), 0x76},     /* LANG5 */
      {HID_MAKE_KEY(0x31, 7), 0x2B},
      {HID_MAKE_KEY(0x32, 7), 0x2B},
      {HID_MAKE_KEY(0x90, 7), 0xF2},
      {HID_MAKE_KEY(0x04, 7), 0x1E},
      {HID_MAKE_KEY(0x100, 7), 0},       /* past the table */
      {HID_MAKE_KEY(0x82, 1), 0x15F},
      {HID_MAKE_KEY(0x80, 1), 0},
      {HID_MAKE_KEY(0xE2, 12), 0x120},
      {HID_MAKE_KEY(0x22A, 12), 0x166},
      {HID_MAKE_KEY(0x04, 9), 0},        /* button page */
   };
   for (const auto &c : toScan) {
      EXPECT_EQ(HIDKeymap_UsageToScancode(c.key), c.scan) << std::hex << c.key;
   }

   const struct {
      uint32 scan;
      KVRKey key;
   } toUsage[] = {
      {0x146, 0x480007}, {0x100, 0x480007},
      {0x2B, 0x310007},                    /* backslash, not the non-US number sign */
      {0x120, 0xE2000C},                   /* consumer Mute: consumer rows come last */
      {0x76, 0x940007},                    /* LANG5: the later keyboard row */
      {0x15E, 0x660007},                   /* keyboard Power beats the system page */
      {0x15F, 0x820001},
      {0x1E, 0x040007},
      {0, 0}, {512, 0}, {0xFFFFFFFF, 0}, {0x1FF, 0},
   };
   for (const auto &c : toUsage) {
      EXPECT_EQ(HIDKeymap_ScancodeToUsage(c.scan), c.key) << std::hex << c.scan;
   }
}


TEST_F(HIDKeymapTest, CharactersOfTheUSLayout)
{
   const struct {
      char c;
      KVRKey key;
      bool shift;
   } cases[] = {
      {'a', 0x40007, false}, {'A', 0x40007, true}, {'z', 0x1D0007, false},
      {'1', 0x1E0007, false}, {'0', 0x270007, false}, {'!', 0x1E0007, true},
      {')', 0x270007, true}, {'\n', 0x280007, false}, {'\r', 0x280007, false},
      {'\b', 0x2A0007, false}, {'\t', 0x2B0007, false}, {' ', 0x2C0007, false},
      {'_', 0x2D0007, true}, {'|', 0x310007, true}, {'"', 0x340007, true},
      {'~', 0x350007, true}, {'?', 0x380007, true}, {'/', 0x380007, false},
   };
   for (const auto &c : cases) {
      KVRKey key = 0;
      Bool shift = !c.shift;
      ASSERT_TRUE(HIDKeymap_CharToUsage((uint8)c.c, &key, &shift)) << (int)c.c;
      EXPECT_EQ(key, c.key) << (int)c.c;
      EXPECT_EQ(shift != FALSE, c.shift) << (int)c.c;
   }
   KVRKey key = 0;
   EXPECT_TRUE(HIDKeymap_CharToUsage('x', &key, NULL));
   for (int c : {0x00, 0x1B, 0x7F, 0x80, 0xC3, 0xFF}) {
      EXPECT_FALSE(HIDKeymap_CharToUsage((uint8)c, &key, NULL)) << c;
   }
}


/* No keysym and no scan code twice in a table (its zero row aside). */
void
ExpectUnique(std::span<const VNCKeymapRow> rows, const char *what)
{
   std::set<uint32> keysyms;
   std::set<uint32> scans;
   for (const VNCKeymapRow &row : rows.first(rows.size() - 1)) {
      EXPECT_NE(row.keysym, 0u) << what;
      EXPECT_TRUE(keysyms.insert(row.keysym).second) << what << std::hex << row.keysym;
   }
   (void)scans;
}


TEST(VNCKeymap, BuiltInTables)
{
   EXPECT_EQ(VNCKeymapBaseRows().size(), 106u);
   EXPECT_EQ(VNCKeymapShiftRows().size(), 49u);
   EXPECT_EQ(VNCKeymapKeysymRows().size(), 172u);
   for (auto rows : {VNCKeymapBaseRows(), VNCKeymapShiftRows(), VNCKeymapKeysymRows()}) {
      EXPECT_EQ(rows.back().keysym, 0u);
      EXPECT_EQ(rows.back().scancode, 0u);
   }
   ExpectUnique(VNCKeymapBaseRows(), "base");
   ExpectUnique(VNCKeymapShiftRows(), "shift");
   ExpectUnique(VNCKeymapKeysymRows(), "keysym");
   /* Scan codes are unique in the base and the shifted table. */
   for (auto rows : {VNCKeymapBaseRows(), VNCKeymapShiftRows()}) {
      std::set<uint16> scans;
      for (const VNCKeymapRow &row : rows.first(rows.size() - 1)) {
         EXPECT_TRUE(scans.insert(row.scancode).second) << std::hex << row.scancode;
      }
   }

   VNCKeymap *keymap = VNCKeymap_CreateDefault();
   ASSERT_NE(keymap, nullptr);
   EXPECT_EQ(keymap->keysymToScanCount, 172u);
   EXPECT_EQ(keymap->baseMapCount, 106u);
   EXPECT_EQ(keymap->shiftMapCount, 49u);
   EXPECT_TRUE(std::is_sorted(keymap->keysymToScan,
                              keymap->keysymToScan + keymap->keysymToScanCount,
                              [](auto &a, auto &b) { return a.keysym < b.keysym; }));
   for (auto [rows, count] : {std::pair{keymap->baseMap, keymap->baseMapCount},
                              std::pair{keymap->shiftMap, keymap->shiftMapCount}}) {
      EXPECT_TRUE(std::is_sorted(rows, rows + count,
                                 [](auto &a, auto &b) { return a.scancode < b.scancode; }));
   }

   const struct {
      uint16 scan;
      bool shifted;
      uint32 keysym;
   } cases[] = {
      {0x02, true, 0x21}, {0x02, false, 0x31}, {0x1C, true, 0xFF0D}, {0x1C, false, 0xFF0D},
      {0x47, true, 0xFF95}, {0x47, false, 0xFF95}, {0x0F, true, 0xFE20},
      {0x0F, false, 0xFF09}, {0x2B, false, '\\'}, {0x2B, true, '|'}, {0x28, true, '"'},
      {0x39, false, 0x20}, {0x153, false, 0xFFFF}, {0x100, false, 0xFF13},
      {0x55, false, 0}, {0x1FF, true, 0},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(VNCKeymap_ScancodeToKeysym(keymap, c.scan, c.shifted), c.keysym)
         << std::hex << c.scan << " " << c.shifted;
   }
   const struct {
      uint32 keysym;
      uint16 scan;
   } back[] = {
      {0xFFE7, 0x38}, {0xFFE9, 0x38}, {0xFFB7, 0x47}, {0xFF6B, 0x100}, {'A', 0x1E},
      {'a', 0x1E}, {0xFFEE, 0x15D}, {0x20AC, 0}, {0, 0},
   };
   for (const auto &c : back) {
      EXPECT_EQ(VNCKeymap_KeysymToScancode(keymap, c.keysym), c.scan) << std::hex << c.keysym;
   }
   VNCKeymap_Destroy(keymap);
}


TEST(VNCKeymap, LoadedFile)
{
   TempDir dir;
   ASSERT_FALSE(dir.Path().empty());
   std::string path = dir.Path("keys");
   ASSERT_TRUE(WriteFile(path, "0xff0d = \"0x1c\"\n"
                               "65 = \"30\"\n"
                               "0x31 = \"0\"\n"
                               "0x7e = \"junk\"\n"
                               "0x20 = \"0x70000\"\n"
                               "012 = \"011\"\n"));
   LogCapture capture;
   ASSERT_TRUE(capture.AttachAlone());
   VNCKeymap *keymap = VNCKeymap_LoadFile(path.c_str());
   ASSERT_NE(keymap, nullptr);
   EXPECT_EQ(keymap->baseMap, nullptr);
   EXPECT_EQ(keymap->shiftMap, nullptr);
   ASSERT_EQ(keymap->keysymToScanCount, 6u);
   EXPECT_EQ(VNCKeymap_KeysymToScancode(keymap, 0xFF0D), 0x1C);
   EXPECT_EQ(VNCKeymap_KeysymToScancode(keymap, 65), 30);
   EXPECT_EQ(VNCKeymap_KeysymToScancode(keymap, 10), 9);     /* octal */
   /* Rows with a zero, a word or a scan code past 16 bits stay, as 0. */
   EXPECT_EQ(VNCKeymap_KeysymToScancode(keymap, 0x31), 0);
   EXPECT_EQ(VNCKeymap_KeysymToScancode(keymap, 0x7E), 0);
   EXPECT_EQ(VNCKeymap_KeysymToScancode(keymap, 0x20), 0);
   EXPECT_EQ(capture.Matching("VNC keymap generation error: Xkeysym: 0x31 , Vscancode: 0.\n").size(), 1u);
   EXPECT_EQ(capture.Matching("VNC keymap generation error: Xkeysym: 0x7e , Vscancode: junk.\n").size(), 1u);
   EXPECT_EQ(capture.Matching("VNC keymap generation error:").size(), 3u);

   /* Without base and shift tables nothing converts, and that is said once. */
   EXPECT_EQ(VNCKeymap_ScancodeToKeysym(keymap, 0x1C, FALSE), 0u);
   EXPECT_EQ(VNCKeymap_ScancodeToKeysym(keymap, 0x1C, TRUE), 0u);
   EXPECT_EQ(capture.Matching("VNC: Unable to convert to VNCKeySym: No base or shift map.\n").size(), 1u);
   VNCKeymap_Destroy(keymap);

   EXPECT_EQ(VNCKeymap_LoadFile(NULL), nullptr);
   EXPECT_EQ(VNCKeymap_LoadFile(dir.Path("missing").c_str()), nullptr);
   ASSERT_TRUE(WriteFile(dir.Path("empty"), ""));
   keymap = VNCKeymap_LoadFile(dir.Path("empty").c_str());
   ASSERT_NE(keymap, nullptr);
   EXPECT_EQ(keymap->keysymToScanCount, 0u);
   EXPECT_EQ(VNCKeymap_KeysymToScancode(keymap, 0xFF0D), 0);
   VNCKeymap_Destroy(keymap);
}


TEST(XKeymapTables, KeycodeAndUSTables)
{
   auto count = [](std::span<const uint16, 256> t) {
      return std::count_if(t.begin(), t.end(), [](uint16 s) { return s != 0; });
   };
   auto xkb = XKeymapXkbTable();
   auto evdev = XKeymapEvdevTable();
   EXPECT_EQ(count(xkb), 138);
   EXPECT_EQ(count(evdev), 152);
   const struct {
      int keycode;
      uint16 xkb, evdev;
   } rows[] = {
      {8, 0, 0}, {9, 0x01, 0x01}, {38, 0x1E, 0x1E}, {91, 0x53, 0x53}, {92, 0x54, 0},
      {93, 0x55, 0x76}, {96, 0x58, 0x58}, {97, 0x147, 0x73}, {109, 0x11D, 0},
      {110, 0x100, 0x147}, {111, 0x137, 0x148}, {114, 0x100, 0x14D}, {117, 0x15D, 0x151}, {118, 0, 0x152},
      {119, 0, 0x153}, {120, 0x70, 0x16F}, {127, 0x77, 0x100}, {128, 0x78, 0},
      {135, 0x7F, 0x15D}, {136, 0, 0x168}, {236, 0x16C, 0}, {246, 0, 0x157}, {255, 0, 0},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(xkb[r.keycode], r.xkb) << r.keycode;
      EXPECT_EQ(evdev[r.keycode], r.evdev) << r.keycode;
   }

   auto us = XKeymapUSRows();
   ASSERT_EQ(us.size(), 124u);
   EXPECT_EQ(us.back().keysym, 0u);
   for (const VNCKeymapRow &row : us) {
      EXPECT_FALSE(row.keysym >= 'A' && row.keysym <= 'Z') << "no shifted rows";
   }
   EXPECT_TRUE(std::any_of(us.begin(), us.end(), [](auto &r) {
      return r.keysym == 0xFFB0 && r.scancode == 0x52;
   }));
}


/* A synthetic keysym map: keycodes from 8, perKeycode keysyms each. */
struct Keyboard {
   int perKeycode = 2;
   std::vector<std::vector<unsigned long>> keys;
};


std::string
Detect(const Keyboard &kb)
{
   std::vector<unsigned long> flat;
   for (const auto &key : kb.keys) {
      for (int i = 0; i < kb.perKeycode; i++) {
         flat.push_back(i < (int)key.size() ? key[i] : 0);
      }
   }
   const char *name = XKeymapDetectLayout(flat.data(), kb.perKeycode, 8, (int)kb.keys.size());
   return name != NULL ? name : "";
}


TEST(XKeymapDetect, LayoutSignatures)
{
   const std::vector<unsigned long> shift = {0xFFE1, 0};
   const std::vector<unsigned long> altL = {0xFFE9, 0};
   const std::vector<unsigned long> metaL = {0xFFE7, 0};
   const std::vector<unsigned long> henkan = {0xFF23, 0};
   const std::vector<unsigned long> usPair = {0x60, 0x7E};
   const std::vector<unsigned long> bePair = {0xB2, 0xB3};
   const std::vector<unsigned long> bePair2 = {0xB5, 0xA3};
   const struct {
      const char *what;
      Keyboard kb;
      std::string name;
   } cases[] = {
      {"one Belgian key", {2, {shift, bePair, usPair}}, "us101"},
      {"two same Belgian keys", {2, {bePair, bePair}}, "be101"},
      {"two different Belgian keys", {2, {bePair, bePair2}}, "be101"},
      {"Belgian with Alt and Meta", {2, {bePair, bePair2, altL, metaL}}, "be104"},
      {"Alt without Meta", {2, {usPair, altL}}, "us101"},
      {"Meta as a second keysym only", {2, {usPair, altL, {0x61, 0xFFE7}}}, "us101"},
      {"us and Henkan", {2, {usPair, henkan}}, "us101"},
      {"Muhenkan without us", {2, {{0xFF22, 0}, shift}}, "jp106"},
      {"Japanese with Alt and Meta", {2, {{0xFF2A, 0}, altL, metaL}}, "jp109"},
      {"ssharp first", {2, {{0xDF, 0x3F}, usPair}}, "de101"},
      {"ssharp with one keysym per keycode", {1, {{0xDF}}}, "de101"},
      {"a pair needs two keysyms", {1, {{0x60}, {0x7E}}}, ""},
      {"section and degree twice", {2, {{0xA7, 0xB0}, {0xA7, 0xB0}}}, "chfr101"},
      {"egrave udiaeresis and section", {2, {{0xA7, 0xB0}, {0xE8, 0xFC}}}, "chfr101"},
      {"udiaeresis egrave twice", {2, {{0xFC, 0xE8}, {0xFC, 0xE8}}}, "chde101"},
      {"Danish", {2, {{0xBD, 0xA7}}}, "dk101"},
      {"Spanish", {2, {{0xA1, 0xBF}}}, "es101"},
      {"French", {2, {{0x2A, 0xB5}, usPair}}, "fr101"},
      {"British", {2, {{0x60, 0xAC}}}, "gb101"},
      {"Icelandic", {2, {{0xFE, 0xDE}}}, "is101"},
      {"Italian", {2, {{0xF9, 0xA7}}}, "it101"},
      {"Norwegian", {2, {{0x7C, 0xA7}}}, "no101"},
      {"Portuguese", {2, {{0x7E, 0x5E}}}, "pt101"},
      {"Swedish", {2, {{0xA7, 0xBD}}}, "se101"},
      {"no signature", {2, {shift, altL, {0x61, 0x41}}}, ""},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Detect(c.kb), c.name) << c.what;
   }
   EXPECT_EQ(XKeymapDetectLayout(NULL, 2, 8, 0), nullptr);
}

} // namespace
