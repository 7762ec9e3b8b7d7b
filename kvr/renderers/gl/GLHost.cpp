/*
 * GLHost.cpp --
 *
 *    The GL host binding's dispatch: every operation goes to the EGL or
 *    the GLX binding by kvr.gl.enableEGL, which is read once at power-on
 *    and does not change while the process runs. Also what both bindings
 *    share: the version lists and the window array helpers.
 */

#include <algorithm>

#include "GLHostInt.h"
#include "GLSurface.h"
#include "bitvector.h"
#include "kvrConfig.h"
#include "vm_assert.h"

// Routes host operations to the EGL or GLX functions and holds the code both use to track windows.
// GLHost_InitGL loads the entry points and, for EGL, opens the display, so it has to come before
// GLHost_Init, which creates the context. Both bindings keep an array of 64-bit drawables indexed
// by window id, in which 0 means no drawable; the helpers here grow, read and search it. The
// version lists are tried from the top and the first row that yields a context wins, so their
// order is the order of preference.
const GLContextVersion glHost3DVersions[GLHOST_NUM_3D_VERSIONS] = {
   { 4, 4, 0, 1 }, { 4, 4, 1, 1 }, { 4, 0, 0, 1 }, { 4, 0, 1, 1 }, { 3, 2, 1, 1 },
   { 4, 4, 0, 0 }, { 4, 4, 1, 0 }, { 4, 0, 0, 0 }, { 4, 0, 1, 0 }, { 3, 2, 1, 0 },
};

const GLContextVersion glHostBasicVersions[1] = {
   { 2, 1, 0, 0 },
};

// Stays EGL_NO_DISPLAY when GLX is in use, since only the EGL path of GLHost_InitGL sets it.
EGLDisplay glHostEGLDisplay = EGL_NO_DISPLAY;

namespace {

// Holds the binding's own result, so after a failed GLHost_Init both GLHost_Exit and
// GLHost_ReleaseContext return without touching a binding.
Bool glHostInitialized;

bool
UseEGL(void)
{
   return kvrConfig.kvr_gl_enableEGL;
}


// Subtracts in 64 bits because two int32 edges can lie further apart than an int32 can hold: 10 to
// 210 gives 200, while -2000000000 to 2000000000 is 4000000000 and is cut to 0x7FFFFFFF.
uint32
Span(int32 from, int32 to)
{
   if (to <= from) {
      return 0;
   }
   int64 d = (int64)to - from;
   return d > 0x7FFFFFFF ? 0x7FFFFFFFu : (uint32)d;
}


int32
Sat32(int64 v)
{
   return (int32)std::clamp<int64>(v, INT32_MIN, INT32_MAX);
}

} // namespace


// Only the size is scaled, not the origin: origin (10, 20), size 100 x 50 and pixelScale 2 give
// left 10, top 20, right 210, bottom 120. A pixelScale of 0 counts as 1, which keeps the rectangle
// from collapsing.
void
GLHostWindowRect(const SWBWindowInfo *window, Rect *out)
{
   int64 scale = std::max<uint32>(window->pixelScale, 1);
   int64 left = 0;
   int64 top = 0;

   if ((window->flags & SWB_WINDOW_HAS_HOST_ORIGIN) != 0) {
      left = window->hostOrigin.x;
      top = window->hostOrigin.y;
   }
   out->left = Sat32(left);
   out->top = Sat32(top);
   out->right = Sat32(left + (int64)window->hostWidth * scale);
   out->bottom = Sat32(top + (int64)window->hostHeight * scale);
}


uint32
GLHostRectWidth(const Rect *rect)
{
   return Span(rect->left, rect->right);
}


uint32
GLHostRectHeight(const Rect *rect)
{
   return Span(rect->top, rect->bottom);
}


void
GLHostGrowDrawables(DynArray *drawables, uint32 id)
{
   if (id >= DynArray_Count(drawables)) {
      uint32 old = DynArray_Count(drawables);
      // UINT32_MAX is refused because id + 1 would wrap to 0.
      VERIFY(id < UINT32_MAX && DynArray_SetCount(drawables, id + 1));
      // New slots must read as empty. With 2 elements and id 5 the count becomes 6 and slots 2 to
      // 5 are cleared.
      for (uint32 i = old; i <= id; i++) {
         *(uint64 *)DynArray_AddressOf(drawables, i) = 0;
      }
   }
}


uint64
GLHostDrawable(const DynArray *drawables, uint32 id)
{
   return id < DynArray_Count(drawables) ? *(const uint64 *)DynArray_AddressOf(drawables, id)
                                         : 0;
}


// Walks a copy of the defined window ids, which is freed here, and stops at the lowest id that
// matches. Windows without a drawable are passed over even if their host window matches.
uint32
GLHostFindWindow(MXUserExclLock *lock, const DynArray *drawables, uint64 handle)
{
   uint32 found = GLHOST_NO_WINDOW;

   if (lock == NULL) {
      return found;   /* the binding is not initialised */
   }
   MXUser_AcquireExclLock(lock);
   BitVector *ids = SWBWindow_CopyIdSet();
   if (ids != NULL) {
      for (uint64 id = 0; id < ids->numBits && found == GLHOST_NO_WINDOW; id++) {
         if (!BitVector_Test(ids, id) || id >= DynArray_Count(drawables)) {
            continue;
         }
         SWBWindowInfo info;
         uint64 drawable = GLHostDrawable(drawables, (uint32)id);
         if (SWBWindow_GetInfo((uint32)id, &info) && drawable != 0 &&
             (info.hostWindow == handle || drawable == handle)) {
            found = (uint32)id;
         }
      }
      free(ids);
   }
   MXUser_ReleaseExclLock(lock);
   return found;
}


// Writes the two outputs only when it returns TRUE, so callers must not read them after FALSE.
Bool
GLHostGetWindow(MXUserExclLock *lock, const DynArray *drawables, uint32 id, uint64 *hostWindow,
                uint64 *drawable)
{
   SWBWindowInfo info;
   Bool found = FALSE;

   if (lock == NULL) {
      return FALSE;
   }
   MXUser_AcquireExclLock(lock);
   uint64 slot = GLHostDrawable(drawables, id);
   if (slot != 0 && SWBWindow_GetInfo(id, &info)) {
      *hostWindow = info.hostWindow;
      *drawable = slot;
      found = TRUE;
   }
   MXUser_ReleaseExclLock(lock);
   return found;
}


Bool
GLHost_InitGL(void)
{
   if (!UseEGL()) {
      return Ulvo_LoadGL(NULL);
   }
   if (!Ulvo_LoadEGL(NULL) || !Ulvo_LoadGL(NULL)) {
      return FALSE;
   }
   // A repeated call keeps the display it already has and only initialises it again, which EGL
   // permits.
   if (glHostEGLDisplay == EGL_NO_DISPLAY) {
      glHostEGLDisplay = ulvo_eglGetDisplay(EGL_DEFAULT_DISPLAY);
      if (glHostEGLDisplay == EGL_NO_DISPLAY) {
         return FALSE;
      }
   }
   EGLint major, minor;
   if (!ulvo_eglInitialize(glHostEGLDisplay, &major, &minor)) {
      return FALSE;
   }
   // EGL starts out with OpenGL ES as the bound API, so desktop GL has to be selected before a
   // context is created.
   return ulvo_eglBindAPI(EGL_OPENGL_API);
}


Bool
GLHost_Init(Bool want3D)
{
   glHostInitialized = UseEGL() ? GLHostEGL_Init(want3D) : GLX_Init(want3D);
   return glHostInitialized;
}


void
GLHost_Exit(void)
{
   if (!glHostInitialized) {
      return;
   }
   if (UseEGL()) {
      GLHostEGL_Exit();
   } else {
      GLHostX11_Exit();
   }
   glHostInitialized = FALSE;
}


Bool
GLHost_IsInitialized(void)
{
   return glHostInitialized;
}


void
GLHost_ReleaseContext(void)
{
   if (!glHostInitialized) {
      return;
   }
   /* The current 3D context's pending work goes out while its GL context still is current. */
   GLRenderer_FlushCurrentContext();
   if (UseEGL()) {
      GLHostEGL_ReleaseContext();
   } else {
      GLHostX11_ReleaseContext();
   }
}


Bool
GLHost_ReserveGPUResources(void)
{
   return TRUE;
}


void
GLHost_ReleaseGPUResources(void)
{
}


Bool
GLHost_CheckCaps(void)
{
   return TRUE;
}


// With GLX, TRUE leaves a reference on the console display that GLHost_StopPresenting gives back.
// EGL takes no such reference.
Bool
GLHost_CanPresent(void)
{
   return UseEGL() ? TRUE : GLHostX11_CanPresent();
}


void
GLHost_StopPresenting(void)
{
   if (!UseEGL()) {
      GLHostX11_StopPresenting();
   }
}


void
GLHost_NotifyWindowChange(const SWBWindowInfo *)
{
}


void
GLHost_NotifyWindowState(void)
{
}


// The flags matter only to GLX, which creates or moves a window by them; EGL makes a new pbuffer
// on each call.
Bool
GLHost_CreateHostWindow(const SWBWindowInfo *window, uint32 flags)
{
   return UseEGL() ? GLHostEGL_CreateWindowSurface(window)
                   : GLHostX11_CreateHostWindow(window, flags);
}


void
GLHost_DestroyHostWindow(const SWBWindowInfo *window)
{
   if (UseEGL()) {
      GLHostEGL_DestroyWindowSurface(window);
   } else {
      GLHostX11_DestroyHostWindow(window);
   }
}


uint32
GLHost_FindWindowByHostWindow(uint64 handle)
{
   return UseEGL() ? GLHostEGL_FindWindowByHostWindow(handle)
                   : GLHostX11_FindWindowByHostWindow(handle);
}


Bool
GLHost_GetHostWindow(uint32 id, uint64 *hostWindow, uint64 *drawable)
{
   return UseEGL() ? GLHostEGL_GetHostWindow(id, hostWindow, drawable)
                   : GLHostX11_GetHostWindow(id, hostWindow, drawable);
}


Bool
GLHost_MakeWindowCurrent(const SWBWindowInfo *window)
{
   return UseEGL() ? GLHostEGL_MakeWindowCurrent(window)
                   : GLHostX11_MakeWindowCurrent(window);
}


void
GLHost_SwapBuffers(const SWBWindowInfo *window)
{
   if (UseEGL()) {
      GLHostEGL_SwapBuffers(window);
   } else {
      GLHostX11_SwapBuffers(window);
   }
}
