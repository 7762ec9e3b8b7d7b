/*
 * GLHostEGL.cpp --
 *
 *    The EGL binding of the GL host. Its context is current on a 64 x 64
 *    pbuffer (or on none, with kvr.gl.enableEGLMesa) and every window is an
 *    off-screen pbuffer of the window's size: nothing reaches an X window,
 *    and swapping presents nothing. EGL needs no Xlib lock.
 */

#include "GLHostInt.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "log.h"
#include "vm_assert.h"

namespace {

// Keeps one GL context and a pbuffer per window id, and remembers which context and surfaces were
// last made current. GLHostEGL_Init creates the context, then the default pbuffer, and then makes
// the context current; if either creation fails, GLHostEGL_Exit takes down what exists so far.
// Drawing to a window starts with GLHostEGL_MakeWindowCurrent, and GLHostEGL_SwapBuffers then acts
// on the surface that is current. Binding changes go through GLHostEGL_MakeCurrent, which keeps
// the remembered binding in step; a direct eglMakeCurrent would let GLHostEGL_ContextSwitch skip a
// switch that is needed.
const MX_Rank GLHOST_WINDOW_LOCK_RANK = 1997;

// All zeros is the state before GLHostEGL_Init and after GLHostEGL_Exit: no context, no surface
// and a null lock, on which the window lookups report that nothing was found.
struct GLHostEGLState {
   // The surface the context falls back to when no window is current; it stays EGL_NO_SURFACE with
   // kvr.gl.enableEGLMesa.
   EGLSurface defaultSurface;
   DynArray surfaces;                /* EGLSurface per window id */
   // Guards the surfaces array, not the remembered binding below.
   MXUserExclLock *windowLock;
   uint8 initialized;
   EGLContext context;
   /* The binding as last set. */
   EGLSurface curRead;
   EGLSurface curDraw;
   EGLContext curContext;
   EGLDisplay curDisplay;
};

GLHostEGLState egl;


// Surfaces are stored as uint64 so that the array helpers serve both bindings; the step through
// uintptr_t brings the value to pointer width before it becomes a handle again.
EGLSurface
AsSurface(uint64 drawable)
{
   return (EGLSurface)(uintptr_t)drawable;
}


/*
 * Destroys the window's pbuffer, leaving its slot to the caller, who holds
 * the window lock; false when the window has none.
 */
bool
DestroySurfaceLocked(uint32 id)
{
   const uint64 surface = GLHostDrawable(&egl.surfaces, id);
   if (surface == 0) {
      return false;
   }
   ulvo_eglDestroySurface(glHostEGLDisplay, AsSurface(surface));
   return true;
}


// Returns the first context the driver grants from the list, or NULL when there is no config or no
// row succeeds. The caller owns the context.
EGLContext
EGLCreateContext(EGLDisplay display, const GLContextVersion *list, uint32 count)
{
   EGLConfig config = GLHostEGL_ChooseConfig(display);
   if (config == NULL) {
      Log_Info("%s Couldn't find a suitable EGLConfig while creating context.\n",
               "EGLCreateContext");
      return NULL;
   }

   for (uint32 i = 0; i < count; i++) {
      const GLContextVersion &v = list[i];
      // Sized for the longest list: a robust row fills five pairs and the terminator, 5 * 2 + 1 =
      // 11. Another attribute needs a larger array.
      EGLint attribs[11];
      const EGLint *attribList = NULL;

      if (ulvoExt_EGL_KHR_create_context.supported &&
          (!v.robust || kvrConfig.kvr_gl_useArbRobustness)) {
         EGLint flags = (v.core ? EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE_BIT_KHR : 0) |
                        (v.robust ? EGL_CONTEXT_OPENGL_ROBUST_ACCESS_BIT_KHR : 0);
         uint32 n = 0;
         attribs[n++] = EGL_CONTEXT_MAJOR_VERSION;
         attribs[n++] = (EGLint)v.major;
         attribs[n++] = EGL_CONTEXT_MINOR_VERSION_KHR;
         attribs[n++] = (EGLint)v.minor;
         attribs[n++] = EGL_CONTEXT_OPENGL_PROFILE_MASK_KHR;
         attribs[n++] = v.core ? EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT_KHR
                               : EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT_KHR;
         attribs[n++] = EGL_CONTEXT_FLAGS_KHR;
         attribs[n++] = flags;
         if (v.robust) {
            attribs[n++] = EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_KHR;
            attribs[n++] = EGL_LOSE_CONTEXT_ON_RESET_KHR;
         }
         attribs[n] = EGL_NONE;
         attribList = attribs;
      } else if (v.core) {
         continue;   /* a core profile needs the attributes */
      }

      EGLContext context = ulvo_eglCreateContext(display, config, EGL_NO_CONTEXT, attribList);
      if (context != EGL_NO_CONTEXT) {
         Log_Info("GLHostEGL: : Created context with GL %u.%u, core: %d, robust: %d\n", v.major,
                  v.minor, v.core, v.robust);
         return context;
      }
   }
   return NULL;
}

} // namespace


EGLConfig
GLHostEGL_ChooseConfig(EGLDisplay display)
{
   // The surface type is spelled out as 0 because EGL otherwise assumes EGL_WINDOW_BIT, which
   // would drop configs that cannot draw to windows.
   static const EGLint mesaAttribs[] = {
      EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE,
   };
   static const EGLint pbufferAttribs[] = {
      EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_ALPHA_SIZE, 8, EGL_RED_SIZE, 8,
      EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE,
   };
   EGLConfig config = NULL;
   EGLint found = 0;

   // eglChooseConfig also succeeds when no config matches, so the count has to be checked as well
   // as the result.
   if (!ulvo_eglChooseConfig(display, kvrConfig.kvr_gl_enableEGLMesa ? mesaAttribs
                                                                      : pbufferAttribs,
                             &config, 1, &found) ||
       found < 1) {
      return NULL;
   }
   return config;
}


// Binds the API first because EGL keeps that choice per thread, and the calling thread may not
// have made it yet.
Bool
GLHostEGL_MakeCurrent(EGLDisplay display, EGLSurface draw, EGLSurface read, EGLContext context)
{
   if (!ulvo_eglBindAPI(EGL_OPENGL_API)) {
      return FALSE;
   }
   Bool ok = ulvo_eglMakeCurrent(display, draw, read, context);
   egl.curDisplay = display;
   if (ok) {
      egl.curContext = context;
      egl.curDraw = draw;
      egl.curRead = read;
   } else {
      // A failed call is remembered as nothing bound, so the next switch to a real context is
      // carried out and not mistaken for one already in place.
      egl.curContext = EGL_NO_CONTEXT;
      egl.curDraw = egl.curRead = EGL_NO_SURFACE;
   }
   return ok;
}


// Does nothing when display, context and both surfaces already match. Otherwise it flushes the
// outgoing context's commands and switches.
Bool
GLHostEGL_ContextSwitch(EGLDisplay display, EGLContext context, EGLSurface draw,
                        EGLSurface read)
{
   if (display == egl.curDisplay && context == egl.curContext && draw == egl.curDraw &&
       read == egl.curRead) {
      return TRUE;
   }
   if (egl.curContext != EGL_NO_CONTEXT) {
      ulvo_glFlush();
   }
   if (!GLHostEGL_MakeCurrent(display, draw, read, context)) {
      // Unbinds explicitly, so that after a failure no context is current and the remembered
      // binding agrees.
      GLHostEGL_MakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      return FALSE;
   }
   return TRUE;
}


Bool
GLHostEGL_Init(Bool want3D)
{
   egl = GLHostEGLState{};
   egl.initialized = 1;
   egl.windowLock = MXUser_CreateExclLock("kvrGLEGLWindowLock", GLHOST_WINDOW_LOCK_RANK);
   MXUser_AcquireExclLock(egl.windowLock);
   DynArray_Init(&egl.surfaces, 0, sizeof(uint64));
   MXUser_ReleaseExclLock(egl.windowLock);

   Ulvo_ApplyHostExtensions();

   EGLDisplay display = glHostEGLDisplay;
   egl.context = want3D ? EGLCreateContext(display, glHost3DVersions, GLHOST_NUM_3D_VERSIONS)
                        : EGLCreateContext(display, glHostBasicVersions, 1);
   if (egl.context == NULL) {
      GLHostEGL_Exit();
      return FALSE;
   }

   // Without a surface to fall back to, the context could not be made current before the first
   // window exists; with kvr.gl.enableEGLMesa it is made current with none.
   if (!kvrConfig.kvr_gl_enableEGLMesa) {
      static const EGLint attribs[] = { EGL_WIDTH, 64, EGL_HEIGHT, 64, EGL_NONE };
      EGLConfig config = GLHostEGL_ChooseConfig(display);
      egl.defaultSurface = config != NULL ? ulvo_eglCreatePbufferSurface(display, config,
                                                                         attribs)
                                          : EGL_NO_SURFACE;
      if (egl.defaultSurface == EGL_NO_SURFACE) {
         GLHostEGL_Exit();
         return FALSE;
      }
   }

   GLHostEGL_AcquireContext();
   return TRUE;
}


// Also runs on a half-built state from GLHostEGL_Init, which is why each resource is tested before
// it is released.
void
GLHostEGL_Exit(void)
{
   KVRLock_Acquire();
   EGLDisplay display = glHostEGLDisplay;
   if (egl.context != NULL && display != EGL_NO_DISPLAY) {
      // EGL puts off destroying a context that is still current, so it is released first.
      if (egl.context == egl.curContext) {
         GLHostEGL_MakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      ulvo_eglDestroyContext(display, egl.context);
      egl.context = NULL;
   }
   /*
    * The default pbuffer is the binding's own; window surfaces are left to
    * the window back end, which destroys them window by window.
    */
   if (egl.defaultSurface != EGL_NO_SURFACE && display != EGL_NO_DISPLAY) {
      ulvo_eglDestroySurface(display, egl.defaultSurface);
   }
   if (egl.windowLock != NULL) {
      MXUser_AcquireExclLock(egl.windowLock);
      DynArray_Destroy(&egl.surfaces);
      MXUser_ReleaseExclLock(egl.windowLock);
      MXUser_DestroyExclLock(egl.windowLock);
   }
   egl = GLHostEGLState{};
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


// Stays on the window surface that is current, if there is one, and otherwise takes the default
// surface. If that switch fails the default surface is tried, and a second failure trips VERIFY.
void
GLHostEGL_AcquireContext(void)
{
   EGLDisplay display = glHostEGLDisplay;
   EGLSurface draw = egl.curDraw != EGL_NO_SURFACE ? egl.curDraw : egl.defaultSurface;

   if (!GLHostEGL_ContextSwitch(display, egl.context, draw, draw)) {
      VERIFY(GLHostEGL_ContextSwitch(display, egl.context, egl.defaultSurface,
                                     egl.defaultSurface));
   }
}


void
GLHostEGL_ReleaseContext(void)
{
   if (glHostEGLDisplay != EGL_NO_DISPLAY && Ulvo_GLVersionAtLeast(1, 0)) {
      GLHostEGL_MakeCurrent(glHostEGLDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
   }
}


// The pbuffer takes the scaled size from GLHostWindowRect; the origin plays no part. On failure
// the slot receives EGL_NO_SURFACE, which is 0, so it reads as empty and the destroyed surface's
// handle does not linger.
Bool
GLHostEGL_CreateWindowSurface(const SWBWindowInfo *window)
{
   Rect rect;
   GLHostWindowRect(window, &rect);
   const EGLint attribs[] = {
      EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGBA,
      EGL_TEXTURE_TARGET, EGL_TEXTURE_2D,
      EGL_WIDTH, (EGLint)GLHostRectWidth(&rect),
      EGL_HEIGHT, (EGLint)GLHostRectHeight(&rect),
      EGL_NONE,
   };

   MXUser_AcquireExclLock(egl.windowLock);
   // The slot has to exist before it is written below.
   GLHostGrowDrawables(&egl.surfaces, window->id);
   /* A moved or resized window gets a new pbuffer in place of the old one. */
   DestroySurfaceLocked(window->id);
   EGLConfig config = GLHostEGL_ChooseConfig(glHostEGLDisplay);
   EGLSurface surface = config != NULL ? ulvo_eglCreatePbufferSurface(glHostEGLDisplay, config,
                                                                      attribs)
                                       : EGL_NO_SURFACE;
   *(uint64 *)DynArray_AddressOf(&egl.surfaces, window->id) = (uint64)(uintptr_t)surface;
   MXUser_ReleaseExclLock(egl.windowLock);
   return surface != EGL_NO_SURFACE;
}


void
GLHostEGL_DestroyWindowSurface(const SWBWindowInfo *window)
{
   MXUser_AcquireExclLock(egl.windowLock);
   // Clearing the slot keeps a second call for the same window from destroying the handle again.
   if (DestroySurfaceLocked(window->id)) {
      *(uint64 *)DynArray_AddressOf(&egl.surfaces, window->id) = 0;
   }
   MXUser_ReleaseExclLock(egl.windowLock);
}


uint32
GLHostEGL_FindWindowByHostWindow(uint64 handle)
{
   return GLHostFindWindow(egl.windowLock, &egl.surfaces, handle);
}


Bool
GLHostEGL_GetHostWindow(uint32 id, uint64 *hostWindow, uint64 *surface)
{
   return GLHostGetWindow(egl.windowLock, &egl.surfaces, id, hostWindow, surface);
}


Bool
GLHostEGL_MakeWindowCurrent(const SWBWindowInfo *window)
{
   MXUser_AcquireExclLock(egl.windowLock);
   EGLSurface surface = AsSurface(GLHostDrawable(&egl.surfaces, window->id));
   MXUser_ReleaseExclLock(egl.windowLock);

   if (!GLHostEGL_ContextSwitch(glHostEGLDisplay, egl.context, surface, surface)) {
      return FALSE;
   }
   // Selects the surface's own framebuffer, since a framebuffer object left bound would otherwise
   // receive the drawing.
   ulvo_glBindFramebuffer(GL_FRAMEBUFFER, 0);
   ulvo_glDrawBuffer(GL_BACK);
   return TRUE;
}


void
GLHostEGL_SwapBuffers(const SWBWindowInfo *)
{
   // Works on the current draw surface and not on the window passed in, so
   // GLHostEGL_MakeWindowCurrent has to come first.
   ulvo_eglSwapBuffers(glHostEGLDisplay, egl.curDraw);
}
