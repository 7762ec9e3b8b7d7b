/*
 * pixelsStack.cpp --
 *
 *    The stack of pixelsStack.h.
 */

#include "pixelsStack.h"

#include <string.h>

#include "fakeCore.h"
#include "kvr.h"
#include "kvrBasicOps.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "kvrRenderOps.h"
#include "kvrRendererCaps.h"
#include "kvrX.h"
#include "kvrXlib.h"
#include "log.h"
#include "pollLoop.h"
#include "preference.h"
#include "renderMainInt.h"
#include "swbCursor.h"
#include "swbScreenComp.h"
#include "swbVmdb.h"
#include "swbWinComp.h"
#include "vmdbPoll.h"
#include "xlibHeaders.h"
#include "xConnection.h"
/* After the headers above: the X headers bring in their macros. */
#include "kvrHWinMux.h"
#include "swb.h"

namespace {

// The database glue on the core's context gets this path under the fake core's root, while the
// user interface writes window keys by the relative path below. There "#0" takes the place of the
// "#" in the declared keys, so "kvr/window/#0/source/rect/left" is an instance of
// "kvr/window/#/source/rect/left/".
const char CORE_NODE[] = FAKE_CORE_VMDB_ROOT "kvr/";
const char WINDOW[] = "kvr/window/#0/";

/*
 * The GL lock for the harness's own calls into the renderer, as the core
 * holds it around its deferred work and the frame: once a GL renderer's
 * host binding runs, holding it is what makes the renderer's context
 * current, and its release leaves none current.
 */
struct GLLockHeld {
   GLLockHeld() { KVRLock_AcquireGL(); }
   ~GLLockHeld() { KVRLock_ReleaseGL(); }
   // A copy would release the lock a second time when it was destroyed, so copying is ruled out.
   GLLockHeld(const GLLockHeld &) = delete;
   GLLockHeld &operator=(const GLLockHeld &) = delete;
};

/* The window keys the user interface writes, and the display name the X layer reads. */
const char *const declaredKeys[] = {
   "kvr/window/#/source/rect/left/", "kvr/window/#/source/rect/top/",
   "kvr/window/#/source/rect/right/", "kvr/window/#/source/rect/bottom/",
   "kvr/window/#/dest/rect/left/", "kvr/window/#/dest/rect/top/",
   "kvr/window/#/dest/rect/right/", "kvr/window/#/dest/rect/bottom/",
   "kvr/window/#/dest/hostWindow/window/", "kvr/window/#/dest/hostWindow/width/",
   "kvr/window/#/dest/hostWindow/height/", "kvr/window/#/flags/isRendering/",
   "kvr/x11/display/",
};

} // namespace


// Returning false lets a step of Start record its reason and give up in one statement.
bool
PixelsStack::Fail(const std::string &why)
{
   problem = why;
   return false;
}


// The order matters: the settings go into the preferences before the configuration is read, and
// the memory pools are made after it. A rejected setting returns early, so the earlier
// configuration and pools are still in place then.
bool
PixelsStack_ReadSettings(const std::map<std::string, std::string> &settings, std::string *failed)
{
   Preference_Exit();
   if (!Preference_CreateStateSystemOnly()) {
      *failed = "no preferences";
      return false;
   }
   for (const auto &kv : settings) {
      if (!Preference_SetFromString((kv.first + "=" + kv.second).c_str(), TRUE)) {
         *failed = "setting " + kv.first;
         return false;
      }
   }
   // A configuration left from an earlier stack is dropped first, so that the read below picks up
   // the new settings.
   if (kvrConfig.readOnce) {
      KVRConfig_Free();
   }
   KVRConfig_Read();
   KVRMemMgr_Exit();
   KVRMemMgrInitPoolData();
   return true;
}


void
PixelsStack_PowerOnWindowModules(void)
{
   XConnection_Init();
   KVRX_PowerOn();
   KVRHWinMux_Init();
   KVRHWinMux_PowerOn();
   SWB_Init();
   SWBScreenComp_PowerOn();
   SWBCursor_PowerOn();
   SWBWinComp_PowerOn();
}


// The exact mirror of the power-on order. A module added to one list belongs at the mirrored place
// in the other.
void
PixelsStack_PowerOffWindowModules(void)
{
   SWBWinComp_PowerOff();
   SWBCursor_PowerOff();
   SWBScreenComp_PowerOff();
   SWB_Exit();
   KVRHWinMux_PowerOff();
   KVRHWinMux_Exit();
   KVRX_PowerOff();
   XConnection_Exit();
}


// A failed step returns at once and undoes nothing. Stop does the unwinding, using started and the
// null checks on the contexts, the poll and the display to tell how far this got, so it has to be
// called after a failure too.
bool
PixelsStack::Start(const std::string &displayName,
                   const std::map<std::string, std::string> &settings, uint32 sw, uint32 sh,
                   uint32 hw, uint32 hh, uint32 fill)
{
   display = displayName;
   screenW = sw;
   screenH = sh;
   hostW = hw;
   hostH = hh;
   colour = fill;
   FakeCore_Reset();
   FakeCore_InstallPollClock();
   KVRMsg_Init();
   std::string failed;
   if (!PixelsStack_ReadSettings(settings, &failed)) {
      return Fail(failed);
   }

   KVRRenderOps_PowerOn();
   if (renderMain) {
      /* A GL renderer's host binding opens the console's display. */
      fakeCore.x11Display = display;
      /* The switches of the choice stop and restart the window modules. */
      PixelsStack_PowerOnWindowModules();
      // Set before the dispatch powers on because the window modules are already up: if no
      // renderer is found, Stop still has to power them off. In the software branch it is set only
      // once the renderer runs, since nothing there needs stopping earlier.
      started = true;
      if (!RenderMain_PowerOn()) {
         return Fail("render dispatch found no renderer");
      }
   } else {
      /* The software renderer runs. */
      KVRRendererCaps caps;
      if (!KVRBasicOpsTable.startRenderer(&caps)) {
         return Fail("the software renderer did not start");
      }
      KVRRenderOps_Install(&KVRBasicOpsTable);
      // Render dispatch does not power on in this branch, so its state is filled in by hand to
      // name the running renderer. Stop puts it back to none.
      renderMainState.current = KVR_RENDERER_BASIC_OPS;
      renderMainState.maxTextureSize = 16384;
      started = true;
      PixelsStack_PowerOnWindowModules();
   }
   fakeCore.tick.composeScreens = SWBScreenComp_ComposeScreens;
   fakeCore.tick.composeWindows = SWBWinComp_ComposeWindows;
   fakeCore.tick.signalFence = SWBVmdbSignalFence;
   fakeCore.tick.clearComposedDamage = SWBScreenComp_ClearComposedDamage;
   /* The console manager's local path. */
   fakeCore.hooks.defineWindow = [](const SWBWindowInfo *w) { SWBWindow_Define(w); };
   fakeCore.hooks.destroyWindow = [](SWBWindow *w) { SWBWindow_Destroy(w); };
   /*
    * A renderer switch hands the role's screen surface back afterwards; one
    * that stops the renderer takes the surface with it, and a new one is
    * made on the next renderer.
    */
   fakeCore.hooks.recreateScreenSurfaces = [this] {
      // The id is none here only if the release hook ran during the switch. That hook is installed
      // just for renderMain, so the software renderer keeps its surface and gets the same id back.
      // The hook captures this, so the stack must stay at one address while the hook can be
      // called.
      if (screenSurface == KVR_SURFACE_ID_NONE) {
         DefineScreenSurface();
      }
      SWBScreenComp_SetScreenSurface(0, screenSurface);
      SWBScreenComp_DamageScreen(0);
   };
   if (renderMain) {
      fakeCore.hooks.releaseScreenSurfaces = [this] {
         if (screenSurface != KVR_SURFACE_ID_NONE) {
            KVRRenderOps_DestroySurface(KVRRenderOps_Live(), screenSurface);
            screenSurface = KVR_SURFACE_ID_NONE;
         }
      };
   }

   for (const char *k : declaredKeys) {
      if (FakeCore_VmdbDeclare(k, VMDB_TYPE_STRING, NULL) < 0) {
         return Fail(std::string("declaring ") + k);
      }
   }
   if (FakeCore_VmdbDeclare("kvr/windowOverlayBitmap/#/imageData/", VMDB_TYPE_BINARY, NULL) < 0) {
      return Fail("declaring the overlay bitmaps");
   }
   poll = VmdbPoll_Create(POLL_CS_MAIN);
   // Only the core's context is attached to the poll. The user interface has a context of its own,
   // so its writes reach the glue as they would from a separate client, when Pump runs the
   // callbacks. The chain stops at the first failure.
   if (poll == NULL || KrVmdb_AllocCtx(NULL, NULL, &core) < 0 ||
       Vmdb_AttachPoll(core, poll) < 0 || KrVmdb_AllocCtx(NULL, NULL, &ui) < 0 ||
       SWBVmdb_PowerOn(core, CORE_NODE) < 0) {
      return Fail("the database glue did not power on");
   }

   /* The user interface's host window, on its own connection. */
   uiDisplay = XOpenDisplay(display.c_str());
   if (uiDisplay == NULL) {
      return Fail("no connection to " + display);
   }
   host = XCreateSimpleWindow(uiDisplay, DefaultRootWindow(uiDisplay), 0, 0, hostW, hostH, 0,
                              0, 0);
   XMapWindow(uiDisplay, host);
   // Requests on different X connections have no order between them. The sync makes sure the
   // server knows the host window before its id is handed to the X layer, which uses another
   // connection.
   XSync(uiDisplay, False);

   SWBScreenInfo s = {};
   s.id = 0;
   s.width = screenW;
   s.height = screenH;
   SWBScreen_Define(&s);
   {
      // The lock covers only the making and filling of the surface and is released at the end of
      // this block.
      GLLockHeld gl;
      DefineScreenSurface();
   }
   SWBScreenComp_SetScreenSurface(0, screenSurface);
   return true;
}


// Makes and fills the surface but does not attach it: both callers pass the new id to
// SWBScreenComp_SetScreenSurface afterwards.
void
PixelsStack::DefineScreenSurface()
{
   screenSurface = KVRRenderOps_DefineSurface(KVRRenderOps_Live(), 0x28, 0, 2, 0,
                                              KVR_SURFACE_KIND_HOSTED, SVGA3D_X8R8G8B8, 1, 1,
                                              0, 0, SurfaceExtent{ screenW, screenH, 1 }, 1,
                                              0, NULL);
   SurfaceImageRef ref = { screenSurface, 0, 0 };
   // Right and bottom lie one past the last pixel: for 640 x 480 the rectangle 0, 0, 640, 480
   // reaches pixel 639, 479.
   SurfaceRect all = { 0, 0, screenW, screenH };
   KVRRenderOps_Live()->basicColorFill(&ref, colour, &all);
}


void
PixelsStack::Stop()
{
   SWBVmdb_PowerOff();
   // Callbacks still queued run while the contexts and the poll exist. The second pump does the
   // same for what releasing the contexts leaves, before the poll itself goes.
   Pump();
   if (ui != NULL) {
      Vmdb_ReleaseCtx(ui);
      ui = NULL;
   }
   if (core != NULL) {
      Vmdb_ReleaseCtx(core);
      core = NULL;
   }
   Pump();
   if (poll != NULL) {
      poll->ops->Release(poll);
      poll = NULL;
   }
   if (started && renderMain) {
      /* The last switch makes no screen surface on no renderer. */
      fakeCore.hooks.recreateScreenSurfaces = nullptr;
      SWBWindow_DestroyAll();
      SWBScreen_DestroyAll();
      // False when the dispatch did not power on, in which case only the window modules are left
      // to take down.
      if (renderMainState.powered) {
         RenderMain_PowerOff();
      }
      screenSurface = KVR_SURFACE_ID_NONE;
      PixelsStack_PowerOffWindowModules();
      started = false;
   } else if (started) {
      SWBWindow_DestroyAll();
      SWBScreen_DestroyAll();
      PixelsStack_PowerOffWindowModules();
      // The surface is destroyed through the live renderer, so this comes before the operations
      // are uninstalled and the renderer stops.
      if (screenSurface != KVR_SURFACE_ID_NONE) {
         KVRRenderOps_DestroySurface(KVRRenderOps_Live(), screenSurface);
         screenSurface = KVR_SURFACE_ID_NONE;
      }
      KVRRenderOps_Uninstall();
      KVRBasicOpsTable.stopRenderer();
      renderMainState.current = KVR_RENDERER_NONE;
      renderMainState.maxTextureSize = 0;
      started = false;
   }
   KVRRenderOps_PowerOff();
   if (uiDisplay != NULL) {
      XDestroyWindow(uiDisplay, host);
      XCloseDisplay(uiDisplay);
      uiDisplay = NULL;
   }
   if (kvrConfig.readOnce) {
      KVRConfig_Free();
   }
   Preference_Exit();
   KVRMemMgr_Exit();
   KVRMsg_Exit();
   Poll_Shutdown();
   FakeCore_Reset();
}


void
PixelsStack::Pump()
{
   // Work that one pass queues can run in a later one. A chain longer than five passes is left for
   // the next pump.
   for (int i = 0; i < 5; i++) {
      Poll_RunLoopTimed(FALSE, NULL, 0, 0);
   }
}


bool
PixelsStack::Write(const std::vector<std::pair<std::string, std::string>> &batch)
{
   if (Vmdb_StartTransaction(ui) < 0) {
      return false;
   }
   bool ok = true;
   for (const auto &kv : batch) {
      // After the first failure the remaining keys are skipped. If the third of five fails, the
      // last two are not set and the transaction is finished with false.
      ok = ok && Vmdb_Set(ui, kv.first.c_str(), kv.second.c_str()) >= 0;
   }
   // Finishing comes first in the expression so that the transaction is closed even after a failed
   // set. An earlier failure still makes the result false.
   ok = Vmdb_FinishTransaction(ui, ok) >= 0 && ok;
   Pump();
   return ok;
}


// Source and destination are both the full screen size, which gives the 1:1 scale. A 640 x 480
// screen in an 800 x 600 host window therefore covers only its top left part. All keys go in one
// transaction, so the definition arrives whole.
bool
PixelsStack::DefineWindow()
{
   const std::string n = WINDOW;
   auto text = [](uint32 v) { return std::to_string(v); };
   return Write({ { "kvr/x11/display", display },
                  { n + "source/rect/left", "0" }, { n + "source/rect/top", "0" },
                  { n + "source/rect/right", text(screenW) },
                  { n + "source/rect/bottom", text(screenH) },
                  { n + "dest/rect/left", "0" }, { n + "dest/rect/top", "0" },
                  { n + "dest/rect/right", text(screenW) },
                  { n + "dest/rect/bottom", text(screenH) },
                  { n + "dest/hostWindow/window", std::to_string(host) },
                  { n + "dest/hostWindow/width", text(hostW) },
                  { n + "dest/hostWindow/height", text(hostH) },
                  { n + "flags/isRendering", "1" } });
}


bool
PixelsStack::RemoveWindow()
{
   if (Vmdb_StartTransaction(ui) < 0) {
      return false;
   }
   // Unsets the window's node rather than its keys one by one. The transaction is closed in the
   // same way as in Write.
   bool ok = Vmdb_Unset(ui, WINDOW) >= 0;
   ok = Vmdb_FinishTransaction(ui, ok) >= 0 && ok;
   Pump();
   return ok;
}


void
PixelsStack::Damage(int32 left, int32 top, int32 right, int32 bottom)
{
   Rect damage = { left, top, right, bottom };
   SWBScreenComp_AddDamage(0, &damage);
}


// The parameter hides the member colour, which keeps the first fill: a surface remade by a
// renderer switch starts in that colour again, without what was filled here. Coordinates must not
// be negative, as the casts would turn -1 into 4294967295.
void
PixelsStack::Fill(uint32 colour, int32 left, int32 top, int32 right, int32 bottom)
{
   SurfaceImageRef ref = { screenSurface, 0, 0 };
   SurfaceRect r = { (uint32)left, (uint32)top, (uint32)right, (uint32)bottom };
   GLLockHeld gl;
   KVRRenderOps_Live()->basicColorFill(&ref, colour, &r);
   Damage(left, top, right, bottom);
}


void
PixelsStack::Frame()
{
   {
      GLLockHeld gl;
      KVRFrame_Tick();
   }
   Display *console = XConnection_GetConsoleDisplay();
   if (console != NULL) {
      // Waits until the server has handled the frame's requests, because Pixel reads over a
      // different connection and could otherwise see the picture before them.
      KVRXlib_XSync(console, False);
   }
}


// Finds the window by its name among the direct children of the host window, stopping at the first
// match. None comes back both when the query fails and when no child has the name.
unsigned long
PixelsStack::PresentationWindow()
{
   Window root, parent, *children = NULL, found = None;
   unsigned int count = 0;

   XSync(uiDisplay, False);
   if (XQueryTree(uiDisplay, host, &root, &parent, &children, &count) == 0) {
      return None;
   }
   for (unsigned int i = 0; i < count && found == None; i++) {
      char *name = NULL;
      if (XFetchName(uiDisplay, children[i], &name) != 0 && name != NULL) {
         if (strcmp(name, "KVRWindow#0") == 0) {
            found = children[i];
         }
         XFree(name);
      }
   }
   XFree(children);
   return found;
}


uint32
PixelsStack::Pixel(int x, int y)
{
   // Looked up on each call, since a renderer switch replaces the window and an id kept from
   // before would be stale.
   Window w = PresentationWindow();
   if (w == None) {
      return ~0u;
   }
   // The pixel must lie inside the window and be visible on the screen, or the server answers with
   // a BadMatch error.
   XImage *image = XGetImage(uiDisplay, w, x, y, 1, 1, AllPlanes, ZPixmap);
   if (image == NULL) {
      return ~0u;
   }
   // Only the low 24 bits are kept, so 0xFF00FF00 reads as 0x00FF00, and no real pixel can equal
   // the ~0u that reports failure.
   uint32 v = (uint32)XGetPixel(image, 0, 0) & 0xFFFFFF;
   XDestroyImage(image);
   return v;
}
