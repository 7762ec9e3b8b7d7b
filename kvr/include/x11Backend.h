/*
 * x11Backend.h --
 *
 *    The software presentation back end on X11, reached through its
 *    operation record by the presentation multiplexer.
 */

#ifndef X11_BACKEND_H
#define X11_BACKEND_H

#include "kvrHWinMux.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const HWinMuxBackendOps x11BackendOps;

/* With the X layer's power-on and power-off. */
void X11Backend_Init(void);
void X11Backend_Exit(void);

Bool X11Backend_Start(void);
void X11Backend_Stop(void);
void X11Backend_WindowChanged(SWBWindowInfo *window, uint32 mask);
uint32 X11Backend_FindWindow(uint64 nativeWindow);
Bool X11Backend_GetWindowHandles(uint32 windowId, uint64 *hostWindow,
                                 uint64 *presentationWindow);
Bool X11Backend_PresentWindow(SWBWindowInfo *window, KVRSurfaceID surface, Region *damage);

#ifdef __cplusplus
}
#endif

#endif /* X11_BACKEND_H */
