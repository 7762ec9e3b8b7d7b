/*
 * GLHost.h --
 *
 *    The GL host binding: one GL context that stays current on the core
 *    thread while the GL lock is held, and a drawable for every host window
 *    the GL renderers present to. Each GLHost_ operation goes to the EGL
 *    binding (GLHostEGL_, windows are off-screen pbuffers) when
 *    kvr.gl.enableEGL is on, else to the GLX binding (GLHostX11_, a context
 *    on an invisible window of a direct-rendering display and a child
 *    window of every host window on the console display).
 *
 *    All calls come from the core thread. Initialisation and exit hold
 *    kvrLock; make-current calls run under the GL lock, which acquires the
 *    context of the active binding itself.
 */

#ifndef GL_HOST_H
#define GL_HOST_H

#include "dynarray.h"
#include "swb.h"
#include "ulvo.h"
#include "userlock.h"

/* A context version to ask for. */
typedef struct GLContextVersion {
   uint32 major;
   uint32 minor;
   uint8 core;
   uint8 robust;
} GLContextVersion;

#define GLHOST_NUM_3D_VERSIONS 10
/* 4.4, 4.0 (compatibility and core), 3.2 core: robust first, then not. */
extern const GLContextVersion glHost3DVersions[GLHOST_NUM_3D_VERSIONS];
/* 2.1 compatibility, not robust. */
extern const GLContextVersion glHostBasicVersions[1];

/* Change flags of GLHost_CreateHostWindow. */
#define GLHOST_WINDOW_CREATE   0x1u    /* make the window's drawable */
#define GLHOST_WINDOW_GEOMETRY 0x20u   /* its host rectangle changed */

#define GLHOST_NO_WINDOW 0xFFFFFFFFu

/*
 * The dispatch layer.
 */

/* Loads the libraries (EGL: and opens, initialises and binds the EGL display). */
Bool GLHost_InitGL(void);
/* Creates the context (3D versions or the basic one) and makes it current. */
Bool GLHost_Init(Bool want3D);
/* Only after a successful GLHost_Init; clears the initialised state. */
void GLHost_Exit(void);
/* Whether the last GLHost_Init succeeded and no GLHost_Exit followed. */
Bool GLHost_IsInitialized(void);
/* Leaves no context current; only while initialised. */
void GLHost_ReleaseContext(void);
Bool GLHost_ReserveGPUResources(void);
void GLHost_ReleaseGPUResources(void);
Bool GLHost_CheckCaps(void);
/* Whether windows can be presented (GLX: the console display renders too). */
Bool GLHost_CanPresent(void);
void GLHost_StopPresenting(void);
void GLHost_NotifyWindowChange(const SWBWindowInfo *window);
void GLHost_NotifyWindowState(void);
Bool GLHost_CreateHostWindow(const SWBWindowInfo *window, uint32 flags);
/* Only for a window GLHost_CreateHostWindow saw. */
void GLHost_DestroyHostWindow(const SWBWindowInfo *window);
/* The lowest window id whose host window or drawable is handle; GLHOST_NO_WINDOW. */
uint32 GLHost_FindWindowByHostWindow(uint64 handle);
Bool GLHost_GetHostWindow(uint32 id, uint64 *hostWindow, uint64 *drawable);
/* Only for a window GLHost_CreateHostWindow saw. */
Bool GLHost_MakeWindowCurrent(const SWBWindowInfo *window);
void GLHost_SwapBuffers(const SWBWindowInfo *window);

/*
 * The EGL binding.
 */
Bool GLHostEGL_Init(Bool want3D);
void GLHostEGL_Exit(void);
/* The recorded draw surface, else the default one; VERIFY when neither works. */
void GLHostEGL_AcquireContext(void);
void GLHostEGL_ReleaseContext(void);
Bool GLHostEGL_CreateWindowSurface(const SWBWindowInfo *window);
void GLHostEGL_DestroyWindowSurface(const SWBWindowInfo *window);
uint32 GLHostEGL_FindWindowByHostWindow(uint64 handle);
Bool GLHostEGL_GetHostWindow(uint32 id, uint64 *hostWindow, uint64 *surface);
Bool GLHostEGL_MakeWindowCurrent(const SWBWindowInfo *window);
void GLHostEGL_SwapBuffers(const SWBWindowInfo *window);
EGLConfig GLHostEGL_ChooseConfig(EGLDisplay display);
Bool GLHostEGL_MakeCurrent(EGLDisplay display, EGLSurface draw, EGLSurface read,
                           EGLContext context);
Bool GLHostEGL_ContextSwitch(EGLDisplay display, EGLContext context, EGLSurface draw,
                             EGLSurface read);

/*
 * The GLX binding.
 */
Bool GLX_Init(Bool want3D);
void GLHostX11_Exit(void);
/* The recorded draw drawable, else the invisible window; VERIFY when neither works. */
void GLHostX11_AcquireContext(void);
void GLHostX11_ReleaseContext(void);
Bool GLHostX11_CreateHostWindow(const SWBWindowInfo *window, uint32 flags);
void GLHostX11_DestroyHostWindow(const SWBWindowInfo *window);
uint32 GLHostX11_FindWindowByHostWindow(uint64 handle);
Bool GLHostX11_GetHostWindow(uint32 id, uint64 *hostWindow, uint64 *subWindow);
Bool GLHostX11_MakeWindowCurrent(const SWBWindowInfo *window);
void GLHostX11_SwapBuffers(const SWBWindowInfo *window);
Bool GLHostX11_CanPresent(void);
void GLHostX11_StopPresenting(void);

#endif /* GL_HOST_H */
