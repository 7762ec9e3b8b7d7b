/*
 * vncKeymap.h --
 *
 *    PC scan codes and X keysyms for the standard RFB key message: the
 *    built-in US tables (scan code to the keysym of the unshifted and of
 *    the shifted key, and keysym to scan code), or a keysym-to-scan-code
 *    table read from a dictionary file of "keysym = scan code" entries.
 */

#ifndef VNC_KEYMAP_H
#define VNC_KEYMAP_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VNCKeymapRow {
   uint32 keysym;
   uint16 scancode;
} VNCKeymapRow;

typedef struct VNCKeymap {
   VNCKeymapRow *keysymToScan;   /* sorted by keysym */
   uint32 keysymToScanCount;
   VNCKeymapRow *baseMap;        /* sorted by scan code; NULL for a file's map */
   uint32 baseMapCount;
   VNCKeymapRow *shiftMap;       /* sorted by scan code; NULL for a file's map */
   uint32 shiftMapCount;
} VNCKeymap;

/* A keymap holding copies of the built-in US tables. */
VNCKeymap *VNCKeymap_CreateDefault(void);
/*
 * A keysym-to-scan-code keymap read from a dictionary file; NULL without
 * a path or when the file cannot be read. Numbers take C's bases (10,
 * 0x hexadecimal, 0 octal); an entry whose keysym or scan code is 0 or
 * not a number is logged and kept.
 */
VNCKeymap *VNCKeymap_LoadFile(const char *path);
void VNCKeymap_Destroy(VNCKeymap *keymap);

/*
 * The keysym of a scan code: with shifted, the shifted key's keysym when
 * there is one, else the unshifted one. 0 when there is none, or when the
 * keymap has no base and shift tables.
 */
uint32 VNCKeymap_ScancodeToKeysym(const VNCKeymap *keymap, uint16 scancode,
                                  Bool shifted);
/* The scan code of a keysym, 0 when there is none. */
uint16 VNCKeymap_KeysymToScancode(const VNCKeymap *keymap, uint32 keysym);

#ifdef __cplusplus
}
#endif

#endif /* VNC_KEYMAP_H */
