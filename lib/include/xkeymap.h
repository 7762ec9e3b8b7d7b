/*
 * xkeymap.h --
 *
 *    Host X keycodes to PC scan codes. The map is chosen when the console
 *    display is opened: a built-in keycode table (xkb or evdev keycodes)
 *    for a local X.Org server, or a keysym table: a language file of the
 *    library directory's "xkeymap" folder, named by configuration or by the
 *    layout detected from the server's keysym map, or else the built-in US
 *    table. Configuration keys "xkeymap.keycode.<keycode>" and
 *    "xkeymap.keysym.<name>" override single keys.
 *
 *    These functions call Xlib directly: callers hold the Xlib lock.
 */

#ifndef XKEYMAP_H
#define XKEYMAP_H

#include "vm_basic_types.h"
#include "xlibHeaders.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What XKeymap_KeycodeToScancode answers for a keycode above 255. */
#define XKEYMAP_SCANCODE_UNKNOWN 511

/* Chooses the map for a display; 1 on success, 0 when none can be chosen. */
int XKeymap_PowerOn(Bool isXFree86, Bool isLocal, Display *display);
/* The scan code of a keycode: 0 when it has none, 511 above 255. */
uint16 XKeymap_KeycodeToScancode(Display *display, uint32 keycode);
/* The first keycode of the keycode table with the scan code, else -1. */
int XKeymap_ScancodeToKeycode(Display *display, uint16 scancode);

#ifdef __cplusplus
}
#endif

#endif /* XKEYMAP_H */
