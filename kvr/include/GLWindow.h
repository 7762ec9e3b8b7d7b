/*
 * GLWindow.h --
 *
 *    The window multiplexer's GL presentation back end: while a GL renderer
 *    runs, each composed window surface is drawn into the window's drawable
 *    of the GL host binding and swapped. Core thread only; the blits run
 *    under the GL lock the caller holds.
 */

#ifndef GL_WINDOW_H
#define GL_WINDOW_H

#include "kvrHWinMux.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const HWinMuxBackendOps GLWindowBackendOps;

/* FALSE unless a GL renderer runs and the host binding can present. */
Bool GLWindow_StartBackend(void);
void GLWindow_StopBackend(void);
void GLWindow_WindowChanged(SWBWindowInfo *window, uint32 mask);
/* Redraws the whole window when the region is not empty, then swaps. */
Bool GLWindow_PresentWindow(SWBWindowInfo *window, KVRSurfaceID surface, Region *region);

#ifdef __cplusplus
}
#endif

#endif /* GL_WINDOW_H */
