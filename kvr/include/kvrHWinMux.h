/*
 * kvrHWinMux.h --
 *
 *    The window-presentation multiplexer: one presentation back end at a
 *    time puts the composed image of every window on the host screen.
 */

#ifndef KVR_HWIN_MUX_H
#define KVR_HWIN_MUX_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The host window and the presentation drawable of a window; either
 * output may be NULL. Both 0 and FALSE without an active back end.
 */
Bool KVRHWinMux_GetHostWindow(uint32 windowId, uint64 *hostWindow, uint64 *drawable);
/* The window id of a host window handle; ~0 when none or without a back end. */
uint32 KVRHWinMux_FindWindowByHostWindow(uint64 handle);

/* Whether the multiplexer is connected to the host's console display. */
Bool KVRHWinMux_IsHostConnected(void);
/* The host is gone (an X I/O error); nothing may be asked of it any more. */
void KVRHWinMux_SetHostDisconnected(void);

#ifdef __cplusplus
}
#endif

#endif /* KVR_HWIN_MUX_H */
