/*
 * kvrHWinMux.h --
 *
 *    The window-presentation multiplexer: one presentation back end at a
 *    time puts the composed image of every window on the host screen.
 *    Back ends are constant operation records.
 */

#ifndef KVR_HWIN_MUX_H
#define KVR_HWIN_MUX_H

#include "vm_basic_types.h"
#include "kvrRenderOps.h"
#include "vmregion.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SWBWindowInfo SWBWindowInfo;

/*
 * A presentation back end. start, stop, createWindow and destroyWindow
 * may be NULL; the others must be filled.
 */
typedef struct HWinMuxBackendOps {
   uint64 type;                   /* its slot */
   Bool (*start)(void);
   void (*stop)(void);
   void (*windowChanged)(SWBWindowInfo *window, uint32 mask);
   Bool (*createWindow)(SWBWindowInfo *window, uint32 mask);
   void (*destroyWindow)(SWBWindowInfo *window);
   uint32 (*findWindow)(uint64 nativeWindow);
   Bool (*getWindowHandles)(uint32 windowId, uint64 *hostWindow, uint64 *drawable);
   Bool (*present)(SWBWindowInfo *window, KVRSurfaceID surface, Region *damage);
} HWinMuxBackendOps;

/* At core init and exit, and in the core thread's power-on and power-off. */
void KVRHWinMux_Init(void);
void KVRHWinMux_Exit(void);
void KVRHWinMux_PowerOn(void);
void KVRHWinMux_PowerOff(void);

/* Moves every window to the back end of a slot, or to none (-1). */
Bool KVRHWinMux_Switch(int32 slot);
/* Starts the first back end that can run; none is fatal. */
void KVRHWinMux_StartBackends(void);
/* Around a renderer change: all stopped, and started again when windows exist. */
void KVRHWinMux_StopBackends(void);
void KVRHWinMux_RestartIfWindows(void);

/* The first of the window builder's window listeners. */
void KVRHWinMux_OnWindowEvent(SWBWindowInfo *window, uint32 mask);
/* Presents a rendering window through the active back end; FALSE otherwise. */
Bool KVRHWinMux_Present(SWBWindowInfo *window, KVRSurfaceID surface, Region *damage);
/* The active slot, -1 for none. */
int32 KVRHWinMux_GetActiveBackend(void);
/* Level 0 at info, n at debug level n, in module "kvr". */
void KVRHWinMux_Log(uint32 level, const char *fmt, ...) PRINTF_LIKE(2, 3);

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
