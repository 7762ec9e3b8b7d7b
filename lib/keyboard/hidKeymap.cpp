/*
 * hidKeymap.cpp --
 *
 *    HID usages to PC scan codes and back, and ASCII characters to the US
 *    keys that type them. The rows are the data of hidKeymap.def, expanded
 *    at compile time.
 */

#include <array>
#include <string_view>

#include "keymapInt.h"

namespace {

constexpr size_t HID_NUM_USAGES = 256;
constexpr size_t HID_NUM_SCANCODES = 512;
constexpr size_t HID_NUM_CHARS = 128;

/* The number of rows of one page, runs expanded. */
constexpr size_t
HIDCountRows(uint16 page)
{
   size_t n = 0;
#define HID_KEY(u, s) n += page == HID_PAGE_KEYBOARD;
#define HID_KEYS(first, last, s) n += page == HID_PAGE_KEYBOARD ? (last) - (first) + 1 : 0;
#define HID_SYSTEM(u, s) n += page == HID_PAGE_SYSTEM;
#define HID_CONSUMER(u, s) n += page == HID_PAGE_CONSUMER;
#include "hidKeymap.def"
   return n;
}

template <uint16 PAGE>
constexpr std::array<HIDKeymapRow, HIDCountRows(PAGE)>
HIDMakeRows(void)
{
   std::array<HIDKeymapRow, HIDCountRows(PAGE)> rows{};
   size_t n = 0;
   auto add = [&](uint16 page, uint32 usage, uint32 scan) {
      if (page == PAGE) {
         rows[n++] = {page, (uint16)usage, (uint16)scan};
      }
   };
#define HID_KEY(u, s) add(HID_PAGE_KEYBOARD, u, s);
#define HID_KEYS(first, last, s)                                   \
   for (uint32 u = (first); u <= (last); u++) {                    \
      add(HID_PAGE_KEYBOARD, u, (s) + (u - (first)));              \
   }
#define HID_SYSTEM(u, s) add(HID_PAGE_SYSTEM, u, s);
#define HID_CONSUMER(u, s) add(HID_PAGE_CONSUMER, u, s);
#include "hidKeymap.def"
   return rows;
}

constexpr auto keyboardRows = HIDMakeRows<HID_PAGE_KEYBOARD>();
constexpr auto systemRows = HIDMakeRows<HID_PAGE_SYSTEM>();
constexpr auto consumerRows = HIDMakeRows<HID_PAGE_CONSUMER>();

struct HIDCharEntry {
   KVRKey key;
   bool shift;
};

struct HIDTables {
   std::array<uint16, HID_NUM_USAGES> usageToScan{};
   std::array<KVRKey, HID_NUM_SCANCODES> scanToUsage{};
   std::array<HIDCharEntry, HID_NUM_CHARS> charMap{};
};

HIDTables hid;


void
HIDSetScanToUsage(std::span<const HIDKeymapRow> rows)
{
   for (const HIDKeymapRow &row : rows) {
      if (row.scancode < HID_NUM_SCANCODES) {
         hid.scanToUsage[row.scancode] = HID_MAKE_KEY(row.usage, row.page);
      }
   }
}


/* Characters typed by consecutive usages, unshifted and shifted. */
struct HIDCharRun {
   uint16 firstUsage;
   std::string_view plain;
   std::string_view shifted;
};

constexpr HIDCharRun HID_CHAR_RUNS[] = {
   {0x04, "abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
   {0x1E, "1234567890", "!@#$%^&*()"},
   {0x28, "\n", ""},
   {0x28, "\r", ""},
   {0x2A, "\b\t ", ""},
   {0x2D, "-=[]\\", "_+{}|"},
   {0x33, ";'`,./", ":\"~<>?"},
};

} // namespace


std::span<const HIDKeymapRow> HIDKeymapKeyboardRows(void) { return keyboardRows; }
std::span<const HIDKeymapRow> HIDKeymapSystemRows(void) { return systemRows; }
std::span<const HIDKeymapRow> HIDKeymapConsumerRows(void) { return consumerRows; }


void
HIDKeymap_Init(void)
{
   hid.usageToScan.fill(0);
   hid.scanToUsage.fill(0);

   /* A later row for the same usage or scan code wins. */
   for (const HIDKeymapRow &row : keyboardRows) {
      hid.usageToScan[row.usage] = row.scancode;
   }
   HIDSetScanToUsage(systemRows);
   HIDSetScanToUsage(keyboardRows);
   HIDSetScanToUsage(consumerRows);
   /* Backslash and the non-US number sign share 0x2B: it reads as backslash. */
   hid.scanToUsage[0x2B] = HID_MAKE_KEY(0x31, HID_PAGE_KEYBOARD);
}


void
HIDKeymap_InitCharMap(void)
{
   hid.charMap.fill({0, false});
   for (const HIDCharRun &run : HID_CHAR_RUNS) {
      for (size_t i = 0; i < run.plain.size(); i++) {
         KVRKey key = HID_MAKE_KEY(run.firstUsage + i, HID_PAGE_KEYBOARD);
         hid.charMap[(uint8)run.plain[i]] = {key, false};
         if (i < run.shifted.size()) {
            hid.charMap[(uint8)run.shifted[i]] = {key, true};
         }
      }
   }
}


uint16
HIDKeymap_UsageToScancode(KVRKey key)
{
   uint32 usage = HID_KEY_USAGE(key);

   switch (HID_KEY_PAGE(key)) {
   case HID_PAGE_KEYBOARD:
      return usage < HID_NUM_USAGES ? hid.usageToScan[usage] : 0;
   case HID_PAGE_SYSTEM:
   case HID_PAGE_CONSUMER: {
      std::span<const HIDKeymapRow> rows =
         HID_KEY_PAGE(key) == HID_PAGE_SYSTEM ? std::span<const HIDKeymapRow>(systemRows)
                                              : std::span<const HIDKeymapRow>(consumerRows);
      for (const HIDKeymapRow &row : rows) {
         if (row.usage == usage) {
            return row.scancode;
         }
      }
      return 0;
   }
   default:
      return 0;
   }
}


KVRKey
HIDKeymap_ScancodeToUsage(uint32 scancode)
{
   return scancode >= 1 && scancode < HID_NUM_SCANCODES ? hid.scanToUsage[scancode] : 0;
}


Bool
HIDKeymap_CharToUsage(uint8 c, KVRKey *key, Bool *shift)
{
   if (c >= HID_NUM_CHARS || hid.charMap[c].key == 0) {
      return FALSE;
   }
   *key = hid.charMap[c].key;
   if (shift != NULL) {
      *shift = hid.charMap[c].shift;
   }
   return TRUE;
}
