/*
 * GLHostX11.cpp --
 *
 *    The GLX binding of the GL host. It looks for an X display that renders
 *    directly, creates one GLX context on an invisible 64 x 64 window of
 *    that display and gives every presented window a child window of its
 *    host window on the console display, which the window back end draws
 *    into and swaps. Presenting works only when the console display and
 *    the rendering display are one connection (GLHostX11_CanPresent).
 *
 *    Every Xlib and GLX call is made under kvrXlibLock; while a context is
 *    created or made current the X error handler logs the errors it sees
 *    (xinfo.printErrors).
 */

#include <stdarg.h>
#include <string.h>

#include <algorithm>

#include "GLHostInt.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrXlib.h"
#include "log.h"
#include "util.h"
#include "vm_assert.h"
#include "xConnection.h"
#include "xInfo.h"

namespace {

// Finds a display, creates the GLX context on it and moves that context between an invisible
// window and the presented sub windows. GLX_Init has XConnection try displays with
// GLXTestDirectRendering, then GLXCreateContext walks a version list until a context can be both
// created and made current. Later binding changes go through GLXContextSwitch, which compares the
// request with the binding remembered in x11; GLHostX11_SwapBuffers relies on that record too. The
// connections are reference counted: the invisible window stands for the reference on the
// rendering display, and each sub window holds one on the console display.
const MX_Rank GLHOST_WINDOW_LOCK_RANK = 1997;
// Ten attempts with a pause of 100 ms after each make about one second before a context is given
// up.
const uint32 GLHOST_ACQUIRE_ATTEMPTS = 10;
const int64 GLHOST_ACQUIRE_RETRY_US = 100 * 1000;
// Input, focus and property events wanted from the host window; the sub window below it reports
// only structure changes and exposure.
const long GLHOST_HOST_EVENT_MASK = KeyPressMask | ButtonPressMask | ButtonReleaseMask |
                                    EnterWindowMask | LeaveWindowMask | PointerMotionMask |
                                    FocusChangeMask | PropertyChangeMask;
const long GLHOST_SUB_EVENT_MASK = StructureNotifyMask | ExposureMask;

// All zeros is the idle state that GLX_Init starts from and GLHostX11_Exit returns to. A null
// windowLock makes the window lookups report that nothing was found.
struct GLHostX11State {
   // GLHostX11_Exit gives back the rendering display's reference only when this is set.
   Window invisibleWindow;
   DynArray subWindows;               /* XID per window id */
   MXUserExclLock *windowLock;
   GLXContext context;
   // Owned here and released with XFree. It belongs to the config chosen last, and sub windows are
   // created with it so that the context can be made current on them.
   XVisualInfo *visual;
   /* The binding as last set. */
   GLXDrawable curDraw;
   GLXDrawable curRead;
   GLXContext curContext;
   Display *curDisplay;
};

GLHostX11State x11;
// Lies outside the state, so the message appears once per process even if the binding is started
// again.
bool swapControlWarned;

/* The temporary context of the direct-rendering test. */
const GLContextVersion glHostTestVersions[1] = { { 2, 1, 0, 0 } };


void
GLHostX11Log(uint32 n, const char *fmt, ...) PRINTF_LIKE(2, 3);

// Maps 0 to the info level and higher numbers to ever more detailed debug levels, capped at 15: 3
// gives LOG_LEVEL_DEBUG + 3, and 40 gives LOG_LEVEL_DEBUG + 15.
void
GLHostX11Log(uint32 n, const char *fmt, ...)
{
   int32 level = n == 0 ? LOG_LEVEL_INFO : LOG_LEVEL_DEBUG + (int32)std::min<uint32>(n, 15);
   va_list args;
   va_start(args, fmt);
   Log_LevelV(LOG_LEVEL_WORD(LOG_MODULE_KVR, level), fmt, args);
   va_end(args);
}


// The lock is recursive, and the code depends on it: GLXTestDirectRendering holds it while
// GLXCreateContext takes it again. Each call needs its own KVRXlib_Unlock.
void
XlibLock(void)
{
   MXUser_AcquireRecLock(kvrLocks.kvrXlibLock);
}


// Performs the switch and records the outcome. A failure is recorded as nothing bound, so that
// GLXContextSwitch tries again next time and does not take the request for already done.
Bool
GLXMakeContextCurrent(Display *display, GLXDrawable draw, GLXDrawable read,
                      GLXContext context)
{
   XlibLock();
   // A counter and not a flag, because calls nest: under GLXCreateContext it goes from 1 to 2 here
   // and back to 1, and error logging stays on for the outer call.
   xinfo.printErrors++;
   Bool ok = ulvo_glXMakeContextCurrent(display, draw, read, context) != 0;
   xinfo.printErrors--;
   KVRXlib_Unlock();

   x11.curDisplay = display;
   if (ok) {
      x11.curContext = context;
      x11.curDraw = draw;
      x11.curRead = read;
   } else {
      x11.curContext = NULL;
      x11.curDraw = x11.curRead = None;
   }
   return ok;
}


void
GLXDestroyContext(Display *display, GLXContext context)
{
   // GLX puts off destroying a context that is still current, and the remembered binding would go
   // on naming it, so it is released first.
   if (context == x11.curContext) {
      GLXMakeContextCurrent(display, None, None, NULL);
   }
   XlibLock();
   ulvo_glXDestroyContext(display, context);
   KVRXlib_Unlock();
}


// Skips the switch when display, context and both drawables already match, but sets the swap
// interval either way. Returns FALSE with no context current when the switch fails.
Bool
GLXContextSwitch(Display *display, GLXContext context, GLXDrawable draw, GLXDrawable read)
{
   if (display != x11.curDisplay || context != x11.curContext || draw != x11.curDraw ||
       read != x11.curRead) {
      // Sends the outgoing context's commands on their way before it loses its drawable.
      if (x11.curContext != NULL) {
         ulvo_glFlush();
      }
      if (!GLXMakeContextCurrent(display, draw, read, context)) {
         GLHostX11Log(1,
                      "GLHostX11: %s Context switch to Display (0x%p) GL Context (0x%p) "
                      "rendering drawable (0x%x) read drawable (0x%x) failed!\n",
                      "GLXContextSwitch", (void *)display, (void *)context, (uint32)draw,
                      (uint32)read);
         // Unbinds explicitly, so that the state after a failure is known and matches the record.
         GLXMakeContextCurrent(display, None, None, NULL);
         return FALSE;
      }
   }

   /* Presentation never waits for the vertical blank. */
   if (!ulvoExt_GLX_EXT_swap_control.supported && !ulvoExt_GLX_MESA_swap_control.supported) {
      if (!swapControlWarned) {
         swapControlWarned = true;
         Log_Info("GLHostX11: %s This driver doesn't support EXT_swap_control or "
                  "MESA_swap_control. Buffer swap interval is using system default value.\n",
                  "GLXContextSwitch");
      }
   } else {
      XlibLock();
      // The EXT call names the drawable it applies to, while the MESA call acts on the current
      // context, which is why this comes after the switch.
      if (ulvoExt_GLX_EXT_swap_control.supported) {
         ulvo_glXSwapIntervalEXT(display, draw, 0);
      } else {
         ulvo_glXSwapIntervalMESA(0);
      }
      KVRXlib_Unlock();
   }
   return TRUE;
}


/* An unmapped 64 x 64 window of the chosen visual, for the context to be current on. */
Bool
GLXCreateInvisibleWindow(Display *display)
{
   // The caller must have set x11.visual, which supplies the window's depth and visual.
   Window root = KVRXlib_DefaultRootWindow(display);
   Colormap colormap = KVRXlib_XCreateColormap(display, root, x11.visual->visual, AllocNone);
   if (colormap == None) {
      Log_Warning("GLHostX11: %s Couldn't create a colormap.\n", "GLXCreateInvisibleWindow");
      return FALSE;
   }
   // A window whose visual or depth differs from its parent's needs its own colormap and border
   // pixel; with the inherited defaults the X server answers BadMatch.
   XSetWindowAttributes attrs = {};
   attrs.colormap = colormap;
   attrs.border_pixel = 0;
   attrs.background_pixel = 0;
   x11.invisibleWindow = KVRXlib_XCreateWindow(display, root, 0, 0, 64, 64, 0, x11.visual->depth,
                                               InputOutput, x11.visual->visual,
                                               CWColormap | CWBorderPixel | CWBackPixel, &attrs);
   KVRXlib_XFreeColormap(display, colormap);
   if (x11.invisibleWindow == None) {
      Log_Warning("GLHostX11: %s Couldn't create invisible window.\n",
                  "GLXCreateInvisibleWindow");
      return FALSE;
   }
   return TRUE;
}


/* One row's context, or NULL when the row is not allowed or cannot be made. */
GLXContext
GLXCreateRowContext(Display *display, GLXFBConfig config, const GLContextVersion &v,
                    int strategy)
{
   // Profiles begin with GL 3.2, so the option concerns non-core rows from there on: 3.2 gives 32
   // and 4.0 gives 40, which need kvr_gl_allowCompatProfile, while 2.1 gives 21 and does not.
   bool compat32 = !v.core && v.major * 10 + v.minor >= 32;
   if ((compat32 && !kvrConfig.kvr_gl_allowCompatProfile) ||
       (v.robust && !kvrConfig.kvr_gl_useArbRobustness)) {
      GLHostX11Log(1, "GLHostX11: Disallowed context with GL %u.%u core: %d, robust: %d\n",
                   v.major, v.minor, v.core, v.robust);
      return NULL;
   }

   // A robust row uses six pairs and the terminator, 13 of the 15 entries.
   int attribs[15];
   uint32 n = 0;
   attribs[n++] = GLX_RENDER_TYPE;
   attribs[n++] = GLX_RGBA_TYPE;
   attribs[n++] = GLX_CONTEXT_MAJOR_VERSION_ARB;
   attribs[n++] = (int)v.major;
   attribs[n++] = GLX_CONTEXT_MINOR_VERSION_ARB;
   attribs[n++] = (int)v.minor;
   attribs[n++] = GLX_CONTEXT_PROFILE_MASK_ARB;
   attribs[n++] = v.core ? GLX_CONTEXT_CORE_PROFILE_BIT_ARB
                         : GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB;
   attribs[n++] = GLX_CONTEXT_FLAGS_ARB;
   attribs[n++] = (v.core ? GLX_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB : 0) |
                  (v.robust ? GLX_CONTEXT_ROBUST_ACCESS_BIT_ARB : 0);
   if (v.robust) {
      attribs[n++] = GLX_CONTEXT_RESET_NOTIFICATION_STRATEGY_ARB;
      attribs[n++] = strategy;
   }
   attribs[n] = None;

   GLXContext context = NULL;
   // Without the extension no version can be requested, so only non-core rows up to major version
   // 2 are tried, through the older call. The rows of glHost3DVersions start at 3.2 and all fail
   // here in that case.
   if (ulvoExt_GLX_ARB_create_context_profile.supported) {
      context = ulvo_glXCreateContextAttribsARB(display, config, NULL, True, attribs);
   } else if (!v.core && v.major <= 2) {
      context = ulvo_glXCreateNewContext(display, config, GLX_RGBA_TYPE, NULL, True);
   }
   if (context == NULL) {
      GLHostX11Log(1, "GLHostX11: Failed to create context with GL %u.%u core: %d, robust: %d\n",
                   v.major, v.minor, v.core, v.robust);
   }
   return context;
}


/* Makes a new context current on the invisible window; FALSE (context destroyed) when it won't. */
Bool
GLXAcquireNewContext(Display *display, GLXContext context)
{
   x11.context = context;
   // A refused switch is retried after a pause. The caller still holds the Xlib lock, so other
   // threads that need it wait as well.
   for (uint32 attempt = 0; attempt < GLHOST_ACQUIRE_ATTEMPTS; attempt++) {
      if (GLXContextSwitch(display, context, x11.invisibleWindow, x11.invisibleWindow)) {
         return TRUE;
      }
      Log_Info("GLHostX11: Failed initial context acquire (attempt %u)\n", attempt);
      Util_SleepMicroseconds(GLHOST_ACQUIRE_RETRY_US);
   }
   Log_Warning("GLHostX11: Failed initial context acquisition.\n");
   // The failed context is destroyed here, so the caller may go on to the next row but must not
   // use the handle again.
   GLXDestroyContext(display, context);
   x11.context = NULL;
   return FALSE;
}


// Picks the first matching config, stores its visual in x11 and tries the rows in order. With an
// invisible window the result is also current and recorded in x11.context; without one it is
// merely created, and the caller has to destroy it.
GLXContext
GLXCreateContext(Display *display, const GLContextVersion *list, uint32 count,
                 Bool doubleBuffered, Bool withInvisibleWindow)
{
   GLXContext result = NULL;
   int nConfigs = 0;
   const int configAttribs[] = {
      GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
      GLX_DOUBLEBUFFER, doubleBuffered ? True : False, None,
   };

   XlibLock();
   // Stays raised through the whole creation, since a driver may refuse a version with an X error.
   xinfo.printErrors++;

   GLXFBConfig *configs = ulvo_glXChooseFBConfig(display, KVRXlib_DefaultScreen(display),
                                                 configAttribs, &nConfigs);
   if (configs == NULL || nConfigs < 1) {
      Log_Info("GLHostX11: Couldn't find a suitable FBConfig while creating context.\n");
      goto out_unlock;
   }

   // A call from the direct-rendering test leaves a visual behind, which the next call replaces.
   if (x11.visual != NULL) {
      KVRXlib_XFree(x11.visual);
   }
   x11.visual = ulvo_glXGetVisualFromFBConfig(display, configs[0]);
   if (x11.visual == NULL) {
      Log_Info("GLHostX11: Failed to get visual\n");
      goto out_free_configs;
   }

   // The window is created once, before the rows, and serves each context that is tried on it.
   if (withInvisibleWindow && !GLXCreateInvisibleWindow(display)) {
      goto out_free_configs;
   }

   {
      // Losing the context on a reset is requested only if both options are on and the driver has
      // the extension. The strategy reaches the driver only for robust rows.
      bool lose = kvrConfig.kvr_gl_useArbRobustness && kvrConfig.kvr_gl_useResetRecovery &&
                  ulvoExt_GLX_ARB_create_context_robustness.supported;
      int strategy = lose ? GL_LOSE_CONTEXT_ON_RESET_ARB : GL_NO_RESET_NOTIFICATION_ARB;
      const char *strategyName = lose ? "LOSE_CONTEXT" : "NO_NOTIFICATION";

      for (uint32 i = 0; i < count && result == NULL; i++) {
         const GLContextVersion &v = list[i];
         GLXContext context = GLXCreateRowContext(display, configs[0], v, strategy);
         if (context == NULL) {
            continue;
         }
         Log_Info("GLHostX11: Created context with GL %u.%u, core: %d, robust: %d, "
                  "resetStrategy: %s\n", v.major, v.minor, v.core, v.robust, strategyName);
         // A context that was created but cannot be made current does not end the search; the loop
         // goes on with the next row.
         if (!withInvisibleWindow || GLXAcquireNewContext(display, context)) {
            result = context;
         }
      }
   }

out_free_configs:
   if (configs != NULL) {
      KVRXlib_XFree(configs);
   }
out_unlock:
   xinfo.printErrors--;
   KVRXlib_Unlock();
   return result;
}


// Serves as the callback of XConnection_FindDirectRenderingDisplay. It checks the GLX extension,
// the version and the driver's vendor before it creates a context, because only a real context can
// tell whether rendering is direct.
Bool
GLXTestDirectRendering(Display *display, void *)
{
   int opcode, event, error;
   int major = 0, minor = 0;
   Bool direct = FALSE;

   XlibLock();
   const char *name = KVRXlib_DisplayString(display);
   if (!KVRXlib_XQueryExtension(display, "GLX", &opcode, &event, &error)) {
      Log_Info("GLHostX11: DISPLAY: \"%s\" doesn't support GLX extension.\n", name);
      goto out_unlock;
   }
   if (!ulvo_glXQueryVersion(display, &major, &minor)) {
      Log_Info("GLHostX11: Cannot query GLX version for DISPLAY: \"%s\".\n", name);
      goto out_unlock;
   }
   // Framebuffer configs and separate read drawables, both used here, arrived with GLX 1.3: 1.2 is
   // turned down, 1.4 passes.
   if (major < 1 || (major == 1 && minor < 3)) {
      Log_Info("GLHostX11: DISPLAY: \"%s\" only supports GLX %d.%d, GLBE requires GLX 1.3 or "
               "higher.\n", name, major, minor);
      goto out_unlock;
   }

   {
      const char *client = ulvo_glXGetClientString(display, GLX_VENDOR);
      // Compares only the first six characters and ignores case. With another vendor, or none
      // reported, either of the two options lets the display through.
      if (client == NULL || strncasecmp(client, "NVIDIA", 6) != 0) {
         if (!kvrConfig.kvr_gl_allowUnsupportedDrivers &&
             !kvrConfig.kvr_gl_allowBlacklistedDrivers) {
            Log_Info("GLHostX11: DISPLAY: \"%s\" has an unsupported driver.\n", name);
            Log_Info("GLHostX11: GLX ClientString: %s\n", client != NULL ? client : "(null)");
            Log_Info("GLHostX11: Disabling 3D on this display due to presence of an "
                     "unsupported graphics driver.\n");
            Log_Info("GLHostX11: Set the config option kvr.gl.allowUnsupportedDrivers=TRUE to "
                     "override.\n");
            goto out_unlock;
         }
         Log_Warning("GLRenderer: Running on an unsupported driver. \n");
      }
   }

   {
      // Needs neither a second buffer nor a window, since the context is queried and never made
      // current.
      GLXContext tmp = GLXCreateContext(display, glHostTestVersions, 1, FALSE, FALSE);
      if (tmp == NULL) {
         GLHostX11Log(3, "GLHostX11: Failed to create tmp context.\n");
         goto out_unlock;
      }
      direct = ulvo_glXIsDirect(display, tmp) ? TRUE : FALSE;
      if (!direct) {
         GLHostX11Log(3, "GLHostX11: DISPLAY \"%s\" does not support direct rendering.\n",
                      name);
      }
      GLXDestroyContext(display, tmp);
   }

out_unlock:
   KVRXlib_Unlock();
   return direct;
}


// Creates the child window on the console display and stores its XID in out, which is None on
// failure. The caller holds the window lock.
Bool
GLXCreateSubWindow(const SWBWindowInfo *window, Window *out)
{
   *out = None;
   // This reference belongs to the sub window. It is given back below if the creation fails, and
   // otherwise by GLHostX11_DestroyHostWindow.
   if (!XConnection_ReferenceConsoleDisplay()) {
      return FALSE;
   }
   Display *console = XConnection_GetConsoleDisplay();
   Window host = (Window)window->hostWindow;
   Rect rect;
   GLHostWindowRect(window, &rect);

   // A failure here is only logged; the window creation that follows decides the result.
   Colormap colormap = KVRXlib_XCreateColormap(console, host, x11.visual->visual, AllocNone);
   if (colormap == None) {
      Log_Info("GLHostX11: Failed to create color map for the sub window!\n");
   }
   XSetWindowAttributes attrs = {};
   attrs.colormap = colormap;
   attrs.border_pixel = 0;
   // The rectangle's left and top are relative to the host window, which is the parent.
   Window sub = KVRXlib_XCreateWindow(console, host, rect.left, rect.top,
                                      GLHostRectWidth(&rect), GLHostRectHeight(&rect), 0,
                                      x11.visual->depth, InputOutput, x11.visual->visual,
                                      CWColormap | CWBorderPixel, &attrs);
   if (colormap != None) {
      KVRXlib_XFreeColormap(console, colormap);
   }

   if (sub == None) {
      XConnection_UnreferenceConsoleDisplay();
      Log_Info("GLHostX11: Creation of a new sub Window failed!\n");
      return FALSE;
   }

   char name[32];
   snprintf(name, sizeof name, "KVRWindow#%u", window->id);
   // XSelectInput replaces this client's whole mask for the window, so an event left out of the
   // constant stops arriving.
   KVRXlib_XSelectInput(console, host, GLHOST_HOST_EVENT_MASK);
   KVRXlib_XSelectInput(console, sub, GLHOST_SUB_EVENT_MASK);
   // Puts the sub window beneath the host window's other children, so that these stay visible.
   KVRXlib_XLowerWindow(console, sub);
   KVRXlib_XSelectInput(console, KVRXlib_RootWindow(console, KVRXlib_DefaultScreen(console)),
                        StructureNotifyMask);
   KVRXlib_XStoreName(console, sub, name);
   KVRXlib_XMapWindow(console, sub);
   // Waits until the server has processed the creation and the mapping.
   KVRXlib_XSync(console, False);
   KVRXlib_XSync(console, False);
   GLHostX11Log(3, "GLHostX11: %s A new sub Window has been successfully created!\n",
                "GLXCreateSubWindow");
   *out = sub;
   return TRUE;
}


// The id must lie within the array, so callers grow it first or have read a non-empty slot.
Window *
SubWindowSlot(uint32 id)
{
   return (Window *)DynArray_AddressOf(&x11.subWindows, id);
}

} // namespace


// Finds the rendering display, sets up the sub window array and creates the context, leaving it
// current on the invisible window. When it returns FALSE, GLHostX11_Exit has already run and the
// state is zeroed.
Bool
GLX_Init(Bool want3D)
{
   x11 = GLHostX11State{};
   x11.windowLock = MXUser_CreateExclLock("kvrGLX11WindowLock", GLHOST_WINDOW_LOCK_RANK);
   KVRLock_Acquire();

   if (!XConnection_FindDirectRenderingDisplay(GLXTestDirectRendering, NULL)) {
      Log_Warning("GLHostX11: %s error: No X11 Display is available!\n", "GLX_Init");
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
      GLHostX11_Exit();
      return FALSE;
   }
   Display *display = XConnection_GetRenderingDisplay();
   Log_Info("GLHostX11: Found direct rendering display \"%s\"\n",
            KVRXlib_DisplayString(display));
   x11.curDisplay = NULL;
   x11.curContext = NULL;
   x11.curDraw = x11.curRead = None;
   MXUser_AcquireExclLock(x11.windowLock);
   DynArray_Init(&x11.subWindows, 0, sizeof(uint64));
   MXUser_ReleaseExclLock(x11.windowLock);

   Ulvo_ApplyHostExtensions();

   GLXContext context = want3D
                           ? GLXCreateContext(display, glHost3DVersions, GLHOST_NUM_3D_VERSIONS,
                                              TRUE, TRUE)
                           : GLXCreateContext(display, glHostBasicVersions, 1, TRUE, TRUE);
   KVRXlib_XSync(display, False);
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);

   if (context == NULL) {
      /* Without the invisible window the exit would keep the display's reference. */
      if (x11.invisibleWindow == None) {
         XConnection_UnreferenceRenderingDisplay();
      }
      GLHostX11_Exit();
      return FALSE;
   }
   return TRUE;
}


// Takes things down in the order of their dependence: the context before the window it may be
// current on, and the window before the reference on its display. Each step is tested first,
// because GLX_Init also calls this after a partial start.
void
GLHostX11_Exit(void)
{
   KVRLock_Acquire();
   Display *display = XConnection_GetRenderingDisplay();
   if (x11.context != NULL && display != NULL) {
      GLXDestroyContext(display, x11.context);
      x11.context = NULL;
   }
   if (x11.visual != NULL) {
      KVRXlib_XFree(x11.visual);
      x11.visual = NULL;
   }
   if (display != NULL && x11.invisibleWindow != None) {
      KVRXlib_XDestroyWindow(display, x11.invisibleWindow);
      x11.invisibleWindow = None;
      XConnection_UnreferenceRenderingDisplay();
   }
   // The array is destroyed under its lock, and the lock after it. Zeroing the state then clears
   // the pointer, so later lookups return early.
   if (x11.windowLock != NULL) {
      MXUser_AcquireExclLock(x11.windowLock);
      DynArray_Destroy(&x11.subWindows);
      MXUser_ReleaseExclLock(x11.windowLock);
      MXUser_DestroyExclLock(x11.windowLock);
   }
   x11 = GLHostX11State{};
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


// Keeps the drawable that is current, or takes the invisible window when there is none. If that
// switch fails the invisible window is tried, and a second failure trips VERIFY.
void
GLHostX11_AcquireContext(void)
{
   Display *display = XConnection_GetRenderingDisplay();
   GLXDrawable draw = x11.curDraw != None ? x11.curDraw : x11.invisibleWindow;

   if (!GLXContextSwitch(display, x11.context, draw, draw)) {
      VERIFY(GLXContextSwitch(display, x11.context, x11.invisibleWindow, x11.invisibleWindow));
   }
}


// Only unbinds: the context and the invisible window remain, so GLHostX11_AcquireContext can bind
// them again.
void
GLHostX11_ReleaseContext(void)
{
   GLXMakeContextCurrent(XConnection_GetRenderingDisplay(), None, None, NULL);
}


// GLHOST_WINDOW_CREATE takes precedence when both flags are given, since a new window already gets
// the current geometry. A geometry change for a window without a sub window does nothing and still
// returns TRUE.
Bool
GLHostX11_CreateHostWindow(const SWBWindowInfo *window, uint32 flags)
{
   Bool result = TRUE;

   MXUser_AcquireExclLock(x11.windowLock);
   // Growing comes first, as the slot pointer taken next must point at an existing element.
   GLHostGrowDrawables(&x11.subWindows, window->id);
   Window *slot = SubWindowSlot(window->id);
   if ((flags & GLHOST_WINDOW_CREATE) != 0) {
      result = GLXCreateSubWindow(window, slot);
   } else if ((flags & GLHOST_WINDOW_GEOMETRY) != 0 && *slot != None) {
      Rect rect;
      GLHostWindowRect(window, &rect);
      KVRXlib_XMoveResizeWindow(XConnection_GetConsoleDisplay(), *slot, rect.left, rect.top,
                                GLHostRectWidth(&rect), GLHostRectHeight(&rect));
   }
   MXUser_ReleaseExclLock(x11.windowLock);
   return result;
}


// Does nothing for a window without a sub window, so repeated calls do not give back the display
// reference twice.
void
GLHostX11_DestroyHostWindow(const SWBWindowInfo *window)
{
   MXUser_AcquireExclLock(x11.windowLock);
   Window sub = (Window)GLHostDrawable(&x11.subWindows, window->id);
   if (sub != None) {
      Display *console = XConnection_GetConsoleDisplay();
      KVRXlib_XDestroyWindow(console, sub);
      // Ends the event selection that GLXCreateSubWindow made on the host window.
      KVRXlib_XSelectInput(console, (Window)window->hostWindow, NoEventMask);
      XConnection_UnreferenceConsoleDisplay();
      *SubWindowSlot(window->id) = None;
   }
   MXUser_ReleaseExclLock(x11.windowLock);
}


uint32
GLHostX11_FindWindowByHostWindow(uint64 handle)
{
   return GLHostFindWindow(x11.windowLock, &x11.subWindows, handle);
}


Bool
GLHostX11_GetHostWindow(uint32 id, uint64 *hostWindow, uint64 *subWindow)
{
   return GLHostGetWindow(x11.windowLock, &x11.subWindows, id, hostWindow, subWindow);
}


// The sub window is looked up under the lock, and the switch happens after its release. On success
// drawing goes to the sub window's back buffer, the one that the swap shows.
Bool
GLHostX11_MakeWindowCurrent(const SWBWindowInfo *window)
{
   MXUser_AcquireExclLock(x11.windowLock);
   Window sub = (Window)GLHostDrawable(&x11.subWindows, window->id);
   MXUser_ReleaseExclLock(x11.windowLock);

   Display *console = XConnection_GetConsoleDisplay();
   if (GLXContextSwitch(console, x11.context, sub, sub)) {
      ulvo_glBindFramebuffer(GL_FRAMEBUFFER, 0);
      ulvo_glDrawBuffer(GL_BACK);
      return TRUE;
   }
   // Lets the server's pending errors arrive before the context returns to the invisible window.
   // That keeps a context current for the caller, who still gets FALSE for the window; if even
   // this switch fails, VERIFY trips.
   KVRXlib_XSync(console, False);
   VERIFY(GLXContextSwitch(XConnection_GetRenderingDisplay(), x11.context, x11.invisibleWindow,
                           x11.invisibleWindow));
   return FALSE;
}


// Swaps the drawable that is current, whichever window is passed, so GLHostX11_MakeWindowCurrent
// has to succeed first.
void
GLHostX11_SwapBuffers(const SWBWindowInfo *)
{
   XlibLock();
   ulvo_glXSwapBuffers(XConnection_GetConsoleDisplay(), x11.curDraw);
   KVRXlib_Unlock();
}


// Does more than test: on TRUE the console display's reference is kept, so that the connection
// stays open while presenting. On FALSE nothing is held.
Bool
GLHostX11_CanPresent(void)
{
   if (!XConnection_ReferenceConsoleDisplay()) {
      return FALSE;
   }
   // Compares the connections themselves and not their names, since the context and the sub
   // windows have to share one.
   if (XConnection_GetRenderingDisplay() == XConnection_GetConsoleDisplay()) {
      return TRUE;
   }
   XConnection_UnreferenceConsoleDisplay();
   return FALSE;
}


// Gives back the reference kept by GLHostX11_CanPresent, so it must be called once for each TRUE
// and not after FALSE. References held by sub windows are separate.
void
GLHostX11_StopPresenting(void)
{
   XConnection_UnreferenceConsoleDisplay();
}
