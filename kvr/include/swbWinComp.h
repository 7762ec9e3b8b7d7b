/*
 * swbWinComp.h --
 *
 *    The window compositor: once per frame, after the screen compositor,
 *    it builds for every rendering window the image the presentation
 *    multiplexer shows and the region of it that changed. A window that
 *    shows one whole screen unscaled with nothing on top is presented from
 *    that screen's surface; every other window gets an image of its own,
 *    into which the damaged parts of the screens are copied or scaled and
 *    on which overlay bitmaps, the debug text and the software cursor are
 *    drawn.
 *
 *    Core thread under kvrLock.
 */

#ifndef SWB_WIN_COMP_H
#define SWB_WIN_COMP_H

#include "vm_basic_types.h"
#include "rect.h"
#include "swb.h"

#ifdef __cplusplus
extern "C" {
#endif

void SWBWinComp_PowerOn(void);
void SWBWinComp_PowerOff(void);

/* The frame pass, with the mask of screens the screen compositor composed. */
void SWBWinComp_ComposeWindows(uint32 screenMask);

/* Listeners of window, screen and cursor-shape changes. */
void SWBWinComp_OnWindowEvent(const SWBWindowInfo *window, uint32 mask);
void SWBWinComp_OnScreenEvent(const SWBScreenInfo *screen, uint32 event);
void SWBWinComp_OnCursorChanged(void);

/* Whether the software cursor is drawn: in one window, or all (SWB_INVALID_ID). */
void SWBWinComp_SetSoftCursor(Bool on, uint32 windowId);
/* An exposed area in the window's destination coordinates, to be presented again. */
void SWBWinComp_DamageWindowRect(const SWBWindowInfo *window, const Rect *rect);

/* Damage of a window: pixels, the whole window, points, or present-only pixels. */
void SWBWinComp_AddDamage(uint32 windowId, const Rect *rect);
void SWBWinComp_DamageWindow(uint32 windowId);
void SWBWinComp_AddDamagePoints(uint32 windowId, const Rect *rect);
void SWBWinComp_AddPresentDamage(uint32 windowId, const Rect *rect);

/* Around a render back-end switch. */
void SWBWinComp_ReleaseAll(void);
void SWBWinComp_RecreateAll(void);

#ifdef __cplusplus
}
#endif

#endif /* SWB_WIN_COMP_H */
