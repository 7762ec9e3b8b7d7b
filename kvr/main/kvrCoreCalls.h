/*
 * kvrCoreCalls.h --
 *
 *    What the core powers on and off, drains and ticks in modules that
 *    have no header of their own yet. The calls without arguments are
 *    rows of kvrCoreCalls.def; each module's header takes its rows over
 *    when it arrives.
 */

#ifndef KVR_CORE_CALLS_H
#define KVR_CORE_CALLS_H

#include "vm_basic_types.h"
#include "rect.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KVR_CALL_VOID(name) void name(void);
#define KVR_CALL_BOOL(name) Bool name(void);
#define KVR_CALL_UINT(name) uint32 name(void);
#include "kvrCoreCalls.def"
#undef KVR_CALL_VOID
#undef KVR_CALL_BOOL
#undef KVR_CALL_UINT

/* The LED state goes to the host keyboard, the user interface and the console manager. */
void KVRKeyboard_SetLEDs(uint32 leds);
void KVRVmdb_SetLEDs(uint32 leds);
/* Takes (TRUE) or gives up the host selections. */
void KVRX_OwnSelection(Bool own);
/* The render recording's requested state. */
void KVRRecording_Request(uint32 state);

/* The grab point: the host pointer and the window of the group under it. */
Bool KVRX_QueryPointer(Point *desktop);
void KVRX_WarpPointer(const Point *desktop);
/*
 * The window under a desktop point: its id, the point in window
 * coordinates, hit flags (1 over a window, 4 outside its clip) and the
 * window's rectangle. FALSE when no window record exists.
 */
Bool SWB_FindWindowAtPoint(const Point *desktop, uint32 *windowId, Point *inWindow,
                           uint32 *hitFlags, Rect *windowRect);
Bool SWBWindow_UngrabRegionContainsPoint(uint32 windowId, const Point *inWindow);

#ifdef __cplusplus
}
#endif

#endif /* KVR_CORE_CALLS_H */
