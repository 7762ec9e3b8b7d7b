/*
 * GLHostInt.h --
 *
 *    What the host bindings share with the GL loader and with each other.
 */

#ifndef GL_HOST_INT_H
#define GL_HOST_INT_H

#include "GLHost.h"
#include "swb.h"

/* The EGL display: opened once by GLHost_InitGL, never terminated. */
extern EGLDisplay glHostEGLDisplay;

/*
 * A window's place in its host window, in pixels: the host origin (when
 * the window has one) and the scaled host size.
 */
void GLHostWindowRect(const SWBWindowInfo *window, Rect *out);
/* right - left and bottom - top: 0 for an empty rectangle, 0x7FFFFFFF on overflow. */
uint32 GLHostRectWidth(const Rect *rect);
uint32 GLHostRectHeight(const Rect *rect);

/*
 * The window whose host window or drawable is handle, searched in the
 * binding's array of drawables (element i for window id i) under lock;
 * 0xFFFFFFFF when none.
 */
uint32 GLHostFindWindow(MXUserExclLock *lock, const DynArray *drawables, uint64 handle);
/*
 * The host window of window id and its drawable, under lock: FALSE for an
 * id beyond the array, a window that is not defined or an empty slot.
 */
Bool GLHostGetWindow(MXUserExclLock *lock, const DynArray *drawables, uint32 id,
                     uint64 *hostWindow, uint64 *drawable);
/* Grows drawables so that index id exists (VERIFY on failure). */
void GLHostGrowDrawables(DynArray *drawables, uint32 id);
/* The drawable of window id, 0 when the array is too short. */
uint64 GLHostDrawable(const DynArray *drawables, uint32 id);

#endif /* GL_HOST_INT_H */
