/*
 * GLWindow.cpp --
 *
 *    The GL presentation back end of the window multiplexer: thin slots
 *    over the GL host binding's windows and the running GL renderer's
 *    present. The whole window is drawn and swapped on every present.
 */

#include <algorithm>

#include "GLHost.h"
#include "GLSurface.h"
#include "GLWindow.h"
#include "glBasic.h"
#include "log.h"
#include "renderMain.h"
#include "swb.h"

namespace {

/* Window-state and geometry change bits the host binding is told about. */
constexpr uint32 GLWINDOW_STATE_CHANGE = 0x200000u;
// A state change is passed on only for windows that carry this flag.
constexpr uint32 GLWINDOW_STATE_FLAG = 0x8u;
// Three separate bits; a change in one of them is enough to report the geometry.
constexpr uint32 GLWINDOW_GEOMETRY_CHANGES = 0x460u;

Bool
CreateWindow(SWBWindowInfo *window, uint32 mask)
{
   return GLHost_CreateHostWindow(window, mask);
}


void
DestroyWindow(SWBWindowInfo *window)
{
   GLHost_DestroyHostWindow(window);
}

} // namespace


Bool
GLWindow_StartBackend(void)
{
   int32 renderer = RenderMain_GetCurrentRendererId();
   // The ids accepted here must match the cases in GLWindow_PresentWindow. A renderer let through
   // here without a case there would start, and then fail its presents.
   if (renderer != KVR_RENDERER_GL && renderer != KVR_RENDERER_GL_BASIC) {
      Log_Info("GLWindow: Unable to start GLWindow: Not using GL/GLBasic renderer\n");
      return FALSE;
   }
   if (!GLHost_CanPresent()) {
      return FALSE;
   }
   Log_Info("GLWindow: successfully started by HWinMux to do window composition.\n");
   return TRUE;
}


void
GLWindow_StopBackend(void)
{
   GLHost_StopPresenting();
}


void
GLWindow_WindowChanged(SWBWindowInfo *window, uint32 mask)
{
   // The two tests are independent: one mask can raise both notifications, the state one first.
   if ((mask & GLWINDOW_STATE_CHANGE) != 0 && (window->flags & GLWINDOW_STATE_FLAG) != 0) {
      GLHost_NotifyWindowState();
   }
   if ((mask & GLWINDOW_GEOMETRY_CHANGES) != 0) {
      GLHost_NotifyWindowChange(window);
   }
}


Bool
GLWindow_PresentWindow(SWBWindowInfo *window, KVRSurfaceID surface, Region *region)
{
   // Nothing changed counts as success, without a draw or a swap.
   if (region == NULL || region->numRects == 0) {
      return TRUE;
   }
   // A pixelScale of 0 counts as 1. A host size of 800 x 600 at scale 2 gives 1600 x 1200, used as
   // source and destination box alike, so nothing is stretched.
   const uint32 scale = std::max<uint32>(window->pixelScale, 1);
   const SurfaceBox box = { 0, 0, 0, window->hostWidth * scale, window->hostHeight * scale, 1 };
   Bool ok = FALSE;
   switch (RenderMain_GetCurrentRendererId()) {
   case KVR_RENDERER_GL_BASIC:
      ok = GLBasic_PresentSurface(surface, window, &box, TRUE);
      break;
   case KVR_RENDERER_GL: {
      const SurfaceImageRef ref = { surface, 0, 0 };
      // The present needs the window current first; GLBasic_PresentSurface does that step itself.
      ok = GLHost_MakeWindowCurrent(window) &&
           GLSurface_PresentToWindow(&ref, &box, &box, box.w, box.h, GLSURFACE_BLIT_FLIP,
                                     GL_NEAREST);
      break;
   }
   default:
      break;
   }
   // After a failed draw the back buffer may be incomplete, so it is not shown.
   if (ok) {
      GLHost_SwapBuffers(window);
   }
   return ok;
}


const HWinMuxBackendOps GLWindowBackendOps = {
   2,
   GLWindow_StartBackend,
   GLWindow_StopBackend,
   GLWindow_WindowChanged,
   CreateWindow,
   DestroyWindow,
   GLHost_FindWindowByHostWindow,
   GLHost_GetHostWindow,
   GLWindow_PresentWindow,
};
