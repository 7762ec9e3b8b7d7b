/*
 * swbListeners.h --
 *
 *    The listeners that the window builder announces screen and window
 *    changes to, in the order it calls them, and the multiplexer query it
 *    makes for a new window. Their modules own them; each module's header
 *    takes over its declarations.
 */

#ifndef SWB_LISTENERS_H
#define SWB_LISTENERS_H

#include "swb.h"
#include "swbScreenComp.h"
#include "swbWinComp.h"
#include "vmregion.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Screen listeners, after the screen compositor's: the stop-screen
 * detector (winBSOD.h), the cursor-position stage, the render recorder
 * (kvrRenderRecord.h), then the others here, then the control manager
 * (kvrControlMgr.h).
 */
void KVRCursorPosition_OnScreenEvent(const SWBScreenInfo *screen, uint32 event);
void SWBVmdb_SWBManageScreen(const SWBScreenInfo *screen, uint32 event);
void SWBVmdbLegacyGuestResize(const SWBScreenInfo *screen, uint32 event);

/* Window listeners, in order. */
void KVRHWinMux_OnWindowEvent(SWBWindowInfo *window, uint32 mask);
void KVRCursorPosition_OnWindowEvent(const SWBWindowInfo *window, uint32 mask);
void KVRHostCursor_OnWindowEvent(const SWBWindowInfo *window, uint32 mask);

/*
 * Cursor listeners after the window compositor's, under kvrInputLock:
 * the gaming-mouse and host-cursor stages.
 */
void KVRGamingMouse_OnCursorChange(void);
void KVRHostCursor_OnCursorDefine(void);
void KVRHostCursor_OnCursorStateChange(void);

/*
 * The presentation back end's handles of a window; either output may be
 * NULL. Both 0 and FALSE without an active back end.
 */
Bool KVRHWinMux_GetHostWindow(uint32 windowId, uint64 *hostWindow, uint64 *drawable);

/*
 * Presents a window's surface with the damaged region through the active
 * back end; FALSE without one or when the window is not rendering.
 */
Bool KVRHWinMux_Present(SWBWindowInfo *window, uint32 surface, Region *damage);

#ifdef __cplusplus
}
#endif

#endif /* SWB_LISTENERS_H */
