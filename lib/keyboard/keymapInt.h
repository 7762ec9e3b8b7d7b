/*
 * keymapInt.h --
 *
 *    The keyboard maps' built-in tables and steps, for their tests and
 *    fuzz targets.
 */

#ifndef KEYMAP_INT_H
#define KEYMAP_INT_H

#include <stddef.h>

#include <span>

#include "hidKeymap.h"
#include "vncKeymap.h"
#include "xkeymap.h"

struct Dictionary;

struct HIDKeymapRow {
   uint16 page;
   uint16 usage;
   uint16 scancode;
};

/* The built-in HID rows of each page, runs expanded, in table order. */
std::span<const HIDKeymapRow> HIDKeymapKeyboardRows(void);
std::span<const HIDKeymapRow> HIDKeymapSystemRows(void);
std::span<const HIDKeymapRow> HIDKeymapConsumerRows(void);

/* The built-in VNC tables as defined, each with its zero terminator. */
std::span<const VNCKeymapRow> VNCKeymapBaseRows(void);
std::span<const VNCKeymapRow> VNCKeymapShiftRows(void);
std::span<const VNCKeymapRow> VNCKeymapKeysymRows(void);

/* A keysym-to-scan-code keymap made from a loaded dictionary. */
VNCKeymap *VNCKeymapFromDictionary(Dictionary *dict);

/* The built-in tables of the X keymap: 256 scan codes by keycode. */
std::span<const uint16, 256> XKeymapXkbTable(void);
std::span<const uint16, 256> XKeymapEvdevTable(void);
/* The built-in US keysym table, ending with its keysym-0 row. */
std::span<const VNCKeymapRow> XKeymapUSRows(void);

/*
 * The language name detected from a keysym map (keysymsPerKeycode
 * keysyms for each keycode from minKeycode on, count keycodes), or NULL.
 * The name lives until the next call.
 */
const char *XKeymapDetectLayout(const unsigned long *keysyms, int keysymsPerKeycode,
                                int minKeycode, int count);

#endif /* KEYMAP_INT_H */
