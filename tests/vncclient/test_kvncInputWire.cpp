/*
 * test_kvncInputWire.cpp --
 *
 *    Every key and pointer state the decoder's input builders take, as the
 *    server receives it, in each of the server's three input modes: the
 *    standard RFB messages (keysyms from the US key tables, the five-bit
 *    button mask), the product's key message (PC scan codes) and its two
 *    pointer messages. Each expected message is assembled here from the
 *    message layouts and the key tables as the protocol defines them and
 *    compared byte by byte; the tables are typed from their definition,
 *    not read from the code's own.
 */

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decodeHarness.h"
#include "kvncDecode.h"

namespace {

/* The server's capability bits that select the input messages. */
constexpr uint32 CAPS_POINTER = 0x1;
constexpr uint32 CAPS_KEY = 0x2;
constexpr uint32 CAPS_POINTER2 = 0x4;

constexpr uint16 LEFT_SHIFT = 0x2A;
constexpr uint16 RIGHT_SHIFT = 0x36;

constexpr uint32 WIDTH = 1024;
constexpr uint32 HEIGHT = 768;


std::string
Hex(const Bytes &b)
{
   static const char digits[] = "0123456789abcdef";
   std::string s;
   for (uint8 c : b) {
      s += digits[c >> 4];
      s += digits[c & 15];
      s += ' ';
   }
   return s;
}


/*
 * The US key tables as the protocol's key map defines them: runs of
 * printable characters on consecutive scan codes (the keysym of such a
 * character is its code), and the keys with keysyms of their own.
 */
struct CharRun {
   uint16 first;
   const char *chars;
};

const CharRun kBaseRuns[] = {
   { 0x02, "1234567890-=" }, { 0x10, "qwertyuiop[]" }, { 0x1E, "asdfghjkl;'`" },
   { 0x2B, "\\zxcvbnm,./" },  { 0x39, " " },
};

const CharRun kShiftRuns[] = {
   { 0x02, "!@#$%^&*()_+" }, { 0x10, "QWERTYUIOP{}" }, { 0x1E, "ASDFGHJKL:\"~" },
   { 0x2B, "|ZXCVBNM<>?" },
};

const std::pair<uint16, uint32> kBaseNamed[] = {
   { 0x01, 0xFF1B },  { 0x0E, 0xFF08 },  { 0x0F, 0xFF09 },  { 0x1C, 0xFF0D },  { 0x1D, 0xFFE3 },
   { 0x2A, 0xFFE1 },  { 0x36, 0xFFE2 },  { 0x37, 0xFFAA },  { 0x38, 0xFFE9 },  { 0x3A, 0xFFE5 },
   { 0x3B, 0xFFBE },  { 0x3C, 0xFFBF },  { 0x3D, 0xFFC0 },  { 0x3E, 0xFFC1 },  { 0x3F, 0xFFC2 },
   { 0x40, 0xFFC3 },  { 0x41, 0xFFC4 },  { 0x42, 0xFFC5 },  { 0x43, 0xFFC6 },  { 0x44, 0xFFC7 },
   { 0x45, 0xFF7F },  { 0x46, 0xFF14 },  { 0x47, 0xFF95 },  { 0x48, 0xFF97 },  { 0x49, 0xFF9A },
   { 0x4A, 0xFFAD },  { 0x4B, 0xFF96 },  { 0x4C, 0xFF9D },  { 0x4D, 0xFF98 },  { 0x4E, 0xFFAB },
   { 0x4F, 0xFF9C },  { 0x50, 0xFF99 },  { 0x51, 0xFF9B },  { 0x52, 0xFF9E },  { 0x53, 0xFF9F },
   { 0x54, 0xFF15 },  { 0x57, 0xFFC8 },  { 0x58, 0xFFC9 },  { 0x11C, 0xFF8D }, { 0x11D, 0xFFE4 },
   { 0x135, 0xFFAF }, { 0x137, 0xFF61 }, { 0x138, 0xFFEA }, { 0x100, 0xFF13 }, { 0x147, 0xFF50 },
   { 0x148, 0xFF52 }, { 0x149, 0xFF55 }, { 0x14B, 0xFF51 }, { 0x14D, 0xFF53 }, { 0x14F, 0xFF57 },
   { 0x150, 0xFF54 }, { 0x151, 0xFF56 }, { 0x152, 0xFF63 }, { 0x153, 0xFFFF }, { 0x15B, 0xFFD2 },
   { 0x15C, 0xFFD3 }, { 0x15D, 0xFF67 },
};


struct KeyTables {
   std::map<uint16, uint32> base;
   std::map<uint16, uint32> shifted;

   KeyTables()
   {
      for (const CharRun &r : kBaseRuns) {
         for (size_t i = 0; r.chars[i] != '\0'; i++) {
            base[(uint16)(r.first + i)] = (uint8)r.chars[i];
         }
      }
      for (const auto &[scan, keysym] : kBaseNamed) {
         base[scan] = keysym;
      }
      for (const CharRun &r : kShiftRuns) {
         for (size_t i = 0; r.chars[i] != '\0'; i++) {
            shifted[(uint16)(r.first + i)] = (uint8)r.chars[i];
         }
      }
      shifted[0x0F] = 0xFE20;   /* ISO_Left_Tab */
   }

   /* The keysym the standard message carries, 0 for none. */
   uint32 Keysym(uint16 scan, bool shift) const
   {
      if (shift && shifted.count(scan) != 0) {
         return shifted.at(scan);
      }
      return base.count(scan) != 0 ? base.at(scan) : 0;
   }
};

const KeyTables kKeys;


/* KeyEvent: u8 4, u8 down, u16 0, u32 keysym. */
Bytes
RfbKey(bool down, uint32 keysym)
{
   Bytes b = { 4, (uint8)(down ? 1 : 0), 0, 0 };
   Put32(b, keysym);
   return b;
}


/* The product's KeyEvent: header (127, 0, length 8), u16 scan code, u8 down, u8 0. */
Bytes
TswKey(uint16 scan, bool down)
{
   Bytes b = { 127, 0, 0, 8 };
   Put16(b, scan);
   b.push_back(down ? 1 : 0);
   b.push_back(0);
   return b;
}


class InputWireTest : public testing::Test {
protected:
   void SetUp() override { DecodeTestSetUp(); }

   /* A decoder past ServerInit whose server announced caps (none: a plain RFB server). */
   void Connect(uint32 caps)
   {
      hp = std::make_unique<DecodeHarness>();
      DecodeHarness &h = *hp;
      ASSERT_EQ(h.Handshake(WIDTH, HEIGHT), KVNC_STATUS_SUCCESS);
      if (caps != 0) {
         Bytes m = { 127, 0, 0, 8 };
         Put32(m, caps);
         ASSERT_EQ(h.Feed(m), KVNC_STATUS_SUCCESS);
      }
      h.messages.clear();
   }

   /* What one key change sends. */
   std::vector<Bytes> Key(uint16 scan, bool down)
   {
      DecodeHarness &h = *hp;
      h.messages.clear();
      EXPECT_EQ(KVNCDecodeBackend_SendKey(h.d, scan, down), KVNC_STATUS_SUCCESS);
      return h.messages;
   }

   std::vector<Bytes> Pointer(const KVNCPointerState &s)
   {
      DecodeHarness &h = *hp;
      h.messages.clear();
      EXPECT_EQ(KVNCDecodeBackend_SendPointer(h.d, &s), KVNC_STATUS_SUCCESS);
      return h.messages;
   }

   std::unique_ptr<DecodeHarness> hp;   /* one decoder per server */
};


std::vector<Bytes>
One(const Bytes &b)
{
   return { b };
}


/*
 * Every scan code from 0 to 0x1FF, up and down, with no shift, with the
 * left and with the right shift held: the keysym of the table row (the
 * shifted row where there is one while a shift is held), nothing for a
 * code without row. Releasing the shift brings the unshifted rows back.
 */
TEST_F(InputWireTest, StandardKeysCarryTheUSKeysymOfEveryScanCode)
{
   Connect(0);
   EXPECT_EQ(kKeys.base.size(), 105u);
   EXPECT_EQ(kKeys.shifted.size(), 48u);
   size_t rows = 0;
   for (uint16 shiftKey : { (uint16)0, LEFT_SHIFT, RIGHT_SHIFT }) {
      if (shiftKey != 0) {
         ASSERT_EQ(Key(shiftKey, true), One(RfbKey(true, kKeys.base.at(shiftKey))));
      }
      for (uint32 scan = 0; scan < 0x200; scan++) {
         if (scan == LEFT_SHIFT || scan == RIGHT_SHIFT) {
            continue;   /* pressing one would change the row's shift state */
         }
         uint32 keysym = kKeys.Keysym((uint16)scan, shiftKey != 0);
         for (bool down : { true, false }) {
            std::vector<Bytes> want;
            if (keysym != 0) {
               want.push_back(RfbKey(down, keysym));
            }
            EXPECT_EQ(Key((uint16)scan, down), want)
               << "scan 0x" << std::hex << scan << " down " << down << " shift 0x" << shiftKey;
            rows++;
         }
      }
      if (shiftKey != 0) {
         ASSERT_EQ(Key(shiftKey, false), One(RfbKey(false, kKeys.base.at(shiftKey))));
         EXPECT_EQ(Key(0x1E, true), One(RfbKey(true, 'a'))) << "after shift 0x" << shiftKey;
         Key(0x1E, false);
      }
   }
   EXPECT_EQ(rows, 3u * 2 * 510);
}


/*
 * Each modifier's left and right key alone and before a letter, and the
 * lock keys on and off around a letter and a keypad key: the standard
 * message carries the modifier's own keysym and the letter as the US
 * table gives it (capital only under a shift; the server applies the
 * other modifiers and the locks), the product's message the scan codes.
 */
TEST_F(InputWireTest, ModifiersAndLocksAloneAndWithALetter)
{
   struct Row {
      const char *what;
      std::vector<std::pair<uint16, bool>> keys;   /* scan code, down */
      std::vector<uint32> keysyms;                 /* down flag in bit 31 */
   };
   constexpr uint32 D = 0x80000000u;
   const uint16 a = 0x1E;
   std::vector<Row> rows;
   const struct {
      const char *name;
      uint16 scan;
      uint32 keysym;
      uint32 letter;
   } mods[] = {
      { "left control", 0x1D, 0xFFE3, 'a' },   { "right control", 0x11D, 0xFFE4, 'a' },
      { "left shift", 0x2A, 0xFFE1, 'A' },     { "right shift", 0x36, 0xFFE2, 'A' },
      { "left alt", 0x38, 0xFFE9, 'a' },       { "right alt", 0x138, 0xFFEA, 'a' },
      { "left GUI", 0x15B, 0xFFD2, 'a' },      { "right GUI", 0x15C, 0xFFD3, 'a' },
   };
   for (const auto &m : mods) {
      rows.push_back({ m.name, { { m.scan, true }, { m.scan, false } },
                       { D | m.keysym, m.keysym } });
      rows.push_back({ m.name, { { m.scan, true }, { a, true }, { a, false }, { m.scan, false } },
                       { D | m.keysym, D | m.letter, m.letter, m.keysym } });
   }
   /* Both shifts, one let go: still shifted. */
   rows.push_back({ "both shifts, left released",
                    { { 0x2A, true }, { 0x36, true }, { 0x2A, false }, { 0x02, true } },
                    { D | 0xFFE1, D | 0xFFE2, 0xFFE1, D | '!' } });
   rows.push_back({ "caps lock on, letter, caps lock off, letter",
                    { { 0x3A, true }, { 0x3A, false }, { a, true }, { a, false },
                      { 0x3A, true }, { 0x3A, false }, { a, true } },
                    { D | 0xFFE5, 0xFFE5, D | 'a', 'a', D | 0xFFE5, 0xFFE5, D | 'a' } });
   rows.push_back({ "num lock on: the keypad keeps its cursor keysyms",
                    { { 0x45, true }, { 0x45, false }, { 0x47, true }, { 0x53, true },
                      { 0x52, true } },
                    { D | 0xFF7F, 0xFF7F, D | 0xFF95, D | 0xFF9F, D | 0xFF9E } });
   rows.push_back({ "num lock and shift on the keypad",
                    { { 0x2A, true }, { 0x49, true }, { 0x37, true }, { 0x11C, true } },
                    { D | 0xFFE1, D | 0xFF9A, D | 0xFFAA, D | 0xFF8D } });

   for (bool product : { false, true }) {
      for (const Row &r : rows) {
         Connect(product ? CAPS_KEY : 0);
         std::vector<Bytes> got;
         for (auto [scan, down] : r.keys) {
            for (const Bytes &m : Key(scan, down)) {
               got.push_back(m);
            }
         }
         std::vector<Bytes> want;
         if (product) {
            for (auto [scan, down] : r.keys) {
               want.push_back(TswKey(scan, down));
            }
         } else {
            for (uint32 k : r.keysyms) {
               want.push_back(RfbKey((k & D) != 0, k & ~D));
            }
         }
         ASSERT_EQ(got.size(), want.size()) << r.what << (product ? " (scan codes)" : "");
         for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i], want[i]) << r.what << (product ? " (scan codes)" : "") << " #" << i
                                       << ": " << Hex(got[i]) << "/ " << Hex(want[i]);
         }
      }
   }
}


/* With the product's key message every scan code travels as it is, shift or not. */
TEST_F(InputWireTest, ProductKeysCarryEveryScanCode)
{
   Connect(CAPS_KEY | CAPS_POINTER2);
   for (uint32 scan = 1; scan < 0x200; scan++) {
      for (bool down : { true, false }) {
         EXPECT_EQ(Key((uint16)scan, down), One(TswKey((uint16)scan, down)))
            << "scan 0x" << std::hex << scan;
      }
   }
}


/* Pointer states: each button alone, each wheel direction on both axes, and combinations. */
struct PointerRow {
   const char *what;
   uint8 absolute;
   int32 x, y;
   uint32 buttons;   /* bit 0 left, bit 1 right, bit 2 middle, higher bits the further buttons */
   int8 wheel;
   int8 hWheel;
};

std::vector<PointerRow>
PointerRows()
{
   std::vector<PointerRow> rows;
   static const char *const names[16] = {
      "left", "right", "middle", "button 4", "button 5", "button 6", "button 7", "button 8",
      "button 9", "button 10", "button 11", "button 12", "button 13", "button 14",
      "button 15", "button 16",
   };
   for (uint8 absolute : { 1, 0 }) {
      rows.push_back({ "no button", absolute, 100, 50, 0, 0, 0 });
      for (uint32 b = 0; b < 16; b++) {
         rows.push_back({ names[b], absolute, 100 + (int32)b, 50 - (int32)b, 1u << b, 0, 0 });
      }
      rows.push_back({ "wheel up", absolute, 7, 9, 0, 1, 0 });
      rows.push_back({ "wheel down", absolute, 7, 9, 0, -1, 0 });
      rows.push_back({ "wheel right", absolute, 7, 9, 0, 0, 1 });
      rows.push_back({ "wheel left", absolute, 7, 9, 0, 0, -1 });
      rows.push_back({ "left and right and middle", absolute, 0, 0, 0x7, 0, 0 });
      rows.push_back({ "middle with wheel down", absolute, 1023, 767, 0x4, -1, 0 });
      rows.push_back({ "right with wheel up and left", absolute, 512, 384, 0x2, 1, -1 });
      rows.push_back({ "every button", absolute, 3, 4, 0xFFFF, 0, 0 });
   }
   rows.push_back({ "past the right edge", 1, 5000, 900, 0x1, 0, 0 });
   rows.push_back({ "left of the left edge", 1, -7, -3, 0x1, 0, 0 });
   rows.push_back({ "relative motion left and up", 0, -12, -34, 0, 0, 0 });
   return rows;
}


KVNCPointerState
StateOf(const PointerRow &r)
{
   KVNCPointerState s{};
   s.absolute = r.absolute;
   s.x = r.x;
   s.y = r.y;
   s.buttons = r.buttons;
   s.wheel = r.wheel;
   s.hWheel = (uint8)r.hWheel;
   return s;
}


/* The standard PointerEvent: bits 0-2 left, middle, right; 3 wheel up; 4 wheel down. */
std::vector<Bytes>
RfbPointer(const PointerRow &r)
{
   if (!r.absolute) {
      return {};
   }
   bool left = r.buttons & 0x1, right = r.buttons & 0x2, middle = r.buttons & 0x4;
   uint8 mask = (left ? 0x01 : 0) | (middle ? 0x02 : 0) | (right ? 0x04 : 0) |
                (r.wheel > 0 ? 0x08 : 0) | (r.wheel < 0 ? 0x10 : 0);
   Bytes b = { 5, mask };
   Put16(b, (uint16)r.x);
   Put16(b, (uint16)r.y);
   return { b };
}


/* A coordinate on the product's 16-bit scale over a framebuffer side. */
uint32
Scaled(int64 v, int64 side)
{
   int64 c = v < 0 ? 0 : v > side - 1 ? side - 1 : v;
   return (uint32)((c * 65535 + 32767) / side);
}


/* The product's PointerEvent: u32 x, y, s32 dx, dy, s16 wheel, u16 buttons (left 1, middle 2, right 4). */
Bytes
TswPointer(uint32 x, uint32 y, int32 dx, int32 dy, int16 wheel, uint16 buttons)
{
   Bytes b = { 127, 1, 0, 24 };
   Put32(b, x);
   Put32(b, y);
   Put32(b, (uint32)dx);
   Put32(b, (uint32)dy);
   Put16(b, (uint16)wheel);
   Put16(b, buttons);
   return b;
}


std::vector<Bytes>
TswPointerOf(const PointerRow &r)
{
   bool left = r.buttons & 0x1, right = r.buttons & 0x2, middle = r.buttons & 0x4;
   uint16 buttons = (left ? 1 : 0) | (middle ? 2 : 0) | (right ? 4 : 0);
   if (r.absolute) {
      return { TswPointer(Scaled(r.x, WIDTH), Scaled(r.y, HEIGHT), 1, -1, (int16)-r.wheel,
                          buttons) };
   }
   return { TswPointer(0, 0, r.x, -r.y, (int16)-r.wheel, buttons) };
}


/* The product's PointerEvent2: u8 absolute, s32 x, y, u32 buttons, s8 wheel, u8 horizontal wheel. */
std::vector<Bytes>
TswPointer2Of(const PointerRow &r)
{
   Bytes b = { 127, 2, 0, 19, r.absolute };
   Put32(b, (uint32)r.x);
   Put32(b, (uint32)r.y);
   Put32(b, r.buttons);
   b.push_back((uint8)r.wheel);
   b.push_back((uint8)r.hWheel);
   return { b };
}


TEST_F(InputWireTest, PointerStatesInEachServerMode)
{
   const struct {
      const char *mode;
      uint32 caps;
      std::vector<Bytes> (*expect)(const PointerRow &);
   } modes[] = {
      { "standard", 0, RfbPointer },
      { "product pointer", CAPS_POINTER, TswPointerOf },
      { "product pointer 2", CAPS_POINTER2, TswPointer2Of },
      { "both product pointers", CAPS_POINTER | CAPS_POINTER2, TswPointer2Of },
   };
   std::vector<PointerRow> rows = PointerRows();
   for (const auto &m : modes) {
      Connect(m.caps);
      for (const PointerRow &r : rows) {
         std::vector<Bytes> got = Pointer(StateOf(r));
         std::vector<Bytes> want = m.expect(r);
         ASSERT_EQ(got.size(), want.size()) << m.mode << ": " << r.what << " absolute "
                                            << (int)r.absolute;
         for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i], want[i]) << m.mode << ": " << r.what << " absolute "
                                       << (int)r.absolute << "\n got  " << Hex(got[i])
                                       << "\n want " << Hex(want[i]);
         }
      }
   }
}


/*
 * The grab and the ungrab as the server sees them: only a server that
 * takes the product's first pointer message hears of them, with the
 * position unscaled and the grab (0x10) or ungrab (0x20) button.
 */
TEST_F(InputWireTest, GrabAndUngrabReachOnlyAProductPointerServer)
{
   const struct {
      uint32 caps;
      bool heard;
   } modes[] = { { 0, false }, { CAPS_POINTER2, false }, { CAPS_KEY, false },
                 { CAPS_POINTER, true }, { CAPS_POINTER | CAPS_POINTER2, true } };
   for (const auto &m : modes) {
      Connect(m.caps);
      DecodeHarness &h = *hp;
      ASSERT_EQ(KVNCDecodeBackend_SendGrab(h.d, 1500, -20), KVNC_STATUS_SUCCESS);
      ASSERT_EQ(KVNCDecodeBackend_SendUngrab(h.d), KVNC_STATUS_SUCCESS);
      std::vector<Bytes> want;
      if (m.heard) {
         want = { TswPointer(1500, (uint32)-20, 0, 0, 0, 0x10),
                  TswPointer((uint32)-100, (uint32)-100, 0, 0, 0, 0x20) };
      }
      EXPECT_EQ(h.messages, want) << "caps 0x" << std::hex << m.caps;
   }
}

}  // namespace
