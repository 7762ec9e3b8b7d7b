/*
 * vncKeymap.cpp --
 *
 *    PC scan codes and X keysyms for the standard RFB key message. The
 *    built-in US rows are the data of vncKeymap.def, expanded at compile
 *    time into the three tables, each ending with a zero row.
 */

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string_view>

#include "dictionary.h"
#include "keymapInt.h"
#include "log.h"
#include "msg.h"
#include "util.h"
#include "vm_assert.h"

namespace {

enum VNCTable { VNC_TABLE_BASE, VNC_TABLE_SHIFT, VNC_TABLE_SECOND };

/* Calls add(table, scan code, keysym) for every row of the data, in order. */
template <typename Add>
constexpr void
VNCForEachRow(Add add)
{
   auto chars = [&](VNCTable table, uint32 scan, std::string_view text) {
      for (size_t i = 0; i < text.size(); i++) {
         add(table, scan + (uint32)i, (uint32)(uint8)text[i]);
      }
   };
#define VNC_BASE(s, k) add(VNC_TABLE_BASE, s, k);
#define VNC_BASE_CHARS(s, text) chars(VNC_TABLE_BASE, s, text);
#define VNC_SHIFT(s, k) add(VNC_TABLE_SHIFT, s, k);
#define VNC_SHIFT_CHARS(s, text) chars(VNC_TABLE_SHIFT, s, text);
#define VNC_SECOND(s, k) add(VNC_TABLE_SECOND, s, k);
#include "vncKeymap.def"
}

constexpr size_t
VNCCountRows(VNCTable table)
{
   size_t n = 0;
   VNCForEachRow([&](VNCTable t, uint32, uint32) { n += t == table; });
   return n;
}

constexpr size_t NUM_BASE = VNCCountRows(VNC_TABLE_BASE) + 1;
constexpr size_t NUM_SHIFT = VNCCountRows(VNC_TABLE_SHIFT) + 1;
constexpr size_t NUM_KEYSYM = NUM_BASE + NUM_SHIFT - 1 + VNCCountRows(VNC_TABLE_SECOND);

/* The rows of the tables in want, in data order, then the zero row. */
template <size_t N>
constexpr std::array<VNCKeymapRow, N>
VNCMakeRows(bool base, bool shift, bool second)
{
   std::array<VNCKeymapRow, N> rows{};
   size_t n = 0;
   VNCForEachRow([&](VNCTable t, uint32 scan, uint32 keysym) {
      if ((t == VNC_TABLE_BASE && base) || (t == VNC_TABLE_SHIFT && shift) ||
          (t == VNC_TABLE_SECOND && second)) {
         rows[n++] = {keysym, (uint16)scan};
      }
   });
   return rows;
}

constexpr auto baseRows = VNCMakeRows<NUM_BASE>(true, false, false);
constexpr auto shiftRows = VNCMakeRows<NUM_SHIFT>(false, true, false);
constexpr auto keysymRows = VNCMakeRows<NUM_KEYSYM>(true, true, true);
/* The X keymap's US table: the keysym rows without the shifted ones. */
constexpr auto usRows = VNCMakeRows<NUM_KEYSYM - NUM_SHIFT + 1>(true, false, true);

std::atomic<bool> noMapLogged{false};


bool
VNCByKeysym(const VNCKeymapRow &a, const VNCKeymapRow &b)
{
   return a.keysym < b.keysym;
}


bool
VNCByScancode(const VNCKeymapRow &a, const VNCKeymapRow &b)
{
   return a.scancode < b.scancode;
}


/* A sorted copy of a table; the caller frees it. */
VNCKeymapRow *
VNCCopySorted(std::span<const VNCKeymapRow> rows,
              bool (*less)(const VNCKeymapRow &, const VNCKeymapRow &))
{
   VNCKeymapRow *copy = (VNCKeymapRow *)Util_CallocOrPanic(rows.size(), sizeof *copy);

   std::copy(rows.begin(), rows.end(), copy);
   std::stable_sort(copy, copy + rows.size(), less);
   return copy;
}


const VNCKeymapRow *
VNCFind(const VNCKeymapRow *rows, uint32 count, const VNCKeymapRow &want,
        bool (*less)(const VNCKeymapRow &, const VNCKeymapRow &))
{
   if (rows == NULL) {
      return NULL;
   }
   const VNCKeymapRow *end = rows + count;
   const VNCKeymapRow *hit = std::lower_bound(rows, end, want, less);
   return hit != end && !less(want, *hit) ? hit : NULL;
}


/*
 * A number of a keymap file, in C's bases; 0 for text that is not a whole
 * number or does not fit in max.
 */
uint32
VNCParseNumber(const char *text, uint32 max)
{
   char *end;

   if (text == NULL || *text == '\0' || *text == '-') {
      return 0;
   }
   errno = 0;
   unsigned long long value = strtoull(text, &end, 0);
   if (errno != 0 || *end != '\0' || value > max) {
      return 0;
   }
   return (uint32)value;
}


struct VNCLoad {
   VNCKeymapRow *rows;
   uint32 count;
};


void
VNCAddEntry(const char *name, const char *value, int index, void *clientData)
{
   (void)index;
   VNCLoad *load = (VNCLoad *)clientData;
   uint32 keysym = VNCParseNumber(name, 0xFFFFFFFFu);
   uint32 scan = VNCParseNumber(value, 0xFFFF);

   if (keysym == 0 || scan == 0) {
      Log_Info("VNC keymap generation error: Xkeysym: %s , Vscancode: %s.\n",
               name, value != NULL ? value : "");
   }
   load->rows[load->count++] = {keysym, (uint16)scan};
}

} // namespace


std::span<const VNCKeymapRow> VNCKeymapBaseRows(void) { return baseRows; }
std::span<const VNCKeymapRow> VNCKeymapShiftRows(void) { return shiftRows; }
std::span<const VNCKeymapRow> VNCKeymapKeysymRows(void) { return keysymRows; }
std::span<const VNCKeymapRow> XKeymapUSRows(void) { return usRows; }


VNCKeymap *
VNCKeymap_CreateDefault(void)
{
   VNCKeymap *keymap = (VNCKeymap *)Util_CallocOrPanic(1, sizeof *keymap);

   keymap->keysymToScan = VNCCopySorted(keysymRows, VNCByKeysym);
   keymap->keysymToScanCount = keysymRows.size();
   keymap->baseMap = VNCCopySorted(baseRows, VNCByScancode);
   keymap->baseMapCount = baseRows.size();
   keymap->shiftMap = VNCCopySorted(shiftRows, VNCByScancode);
   keymap->shiftMapCount = shiftRows.size();
   return keymap;
}


VNCKeymap *
VNCKeymapFromDictionary(Dictionary *dict)
{
   VNCKeymap *keymap = (VNCKeymap *)Util_CallocOrPanic(1, sizeof *keymap);
   uint32 entries = Dictionary_Count(dict);
   VNCLoad load = {(VNCKeymapRow *)Util_CallocOrPanic(entries + 1, sizeof(VNCKeymapRow)), 0};

   Dictionary_ForEachEntry(dict, VNCAddEntry, &load, FALSE);
   VERIFY(load.count <= entries);
   std::stable_sort(load.rows, load.rows + load.count, VNCByKeysym);
   keymap->keysymToScan = load.rows;
   keymap->keysymToScanCount = load.count;
   return keymap;
}


VNCKeymap *
VNCKeymap_LoadFile(const char *path)
{
   if (path == NULL) {
      return NULL;
   }
   Dictionary *dict = Dictionary_New();
   VNCKeymap *keymap = NULL;

   if (Dictionary_LoadFromFile(dict, path)) {
      keymap = VNCKeymapFromDictionary(dict);
   } else {
      Msg_Reset(FALSE);
   }
   Dictionary_Destroy(dict);
   return keymap;
}


void
VNCKeymap_Destroy(VNCKeymap *keymap)
{
   if (keymap == NULL) {
      return;
   }
   free(keymap->keysymToScan);
   free(keymap->baseMap);
   free(keymap->shiftMap);
   free(keymap);
}


uint32
VNCKeymap_ScancodeToKeysym(const VNCKeymap *keymap, uint16 scancode, Bool shifted)
{
   if (keymap->baseMap == NULL || keymap->shiftMap == NULL) {
      if (!noMapLogged.exchange(true)) {
         Log_Info("VNC: Unable to convert to VNCKeySym: No base or shift map.\n");
      }
      return 0;
   }
   VNCKeymapRow want = {0, scancode};
   const VNCKeymapRow *hit = NULL;

   if (shifted) {
      hit = VNCFind(keymap->shiftMap, keymap->shiftMapCount, want, VNCByScancode);
   }
   if (hit == NULL) {
      hit = VNCFind(keymap->baseMap, keymap->baseMapCount, want, VNCByScancode);
   }
   return hit != NULL ? hit->keysym : 0;
}


uint16
VNCKeymap_KeysymToScancode(const VNCKeymap *keymap, uint32 keysym)
{
   VNCKeymapRow want = {keysym, 0};
   const VNCKeymapRow *hit = VNCFind(keymap->keysymToScan, keymap->keysymToScanCount,
                                     want, VNCByKeysym);
   return hit != NULL ? hit->scancode : 0;
}
