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

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Screen listeners, after the screen compositor's: the stop-screen
 * detector (winBSOD.h), then these, then the control manager
 * (kvrControlMgr.h).
 */
void SWBScreenComp_OnScreenEvent(const SWBScreenInfo *screen, uint32 event);
void KVRCursorPosition_OnScreenEvent(const SWBScreenInfo *screen, uint32 event);
void SWBVmdb_SWBManageScreen(const SWBScreenInfo *screen, uint32 event);
void SWBVmdbLegacyGuestResize(const SWBScreenInfo *screen, uint32 event);
void SWBWinComp_OnScreenEvent(const SWBScreenInfo *screen, uint32 event);

/* Window listeners, in order. */
void KVRHWinMux_OnWindowEvent(SWBWindowInfo *window, uint32 mask);
void SWBWinComp_OnWindowEvent(const SWBWindowInfo *window, uint32 mask);
void KVRCursorPosition_OnWindowEvent(const SWBWindowInfo *window, uint32 mask);
void KVRHostCursor_OnWindowEvent(const SWBWindowInfo *window, uint32 mask);

/*
 * The presentation back end's handles of a window; either output may be
 * NULL. Both 0 and FALSE without an active back end.
 */
Bool KVRHWinMux_GetHostWindow(uint32 windowId, uint64 *hostWindow, uint64 *drawable);

#ifdef __cplusplus
}
#endif

#endif /* SWB_LISTENERS_H */
