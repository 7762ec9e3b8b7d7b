/*
 * swbVmdbLegacy.cpp --
 *
 *    The older view contract: the user interface names one host window
 *    ("kvr/view/val"), optionally the part of it that is visible, and a
 *    scale mode; the display process shows the whole guest desktop in
 *    window 0 and publishes the guest topology, the desktop size, the
 *    fullscreen hint and the window size that shows the desktop at the
 *    chosen scale.
 */

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "kvr.h"
#include "kvrRemoteVmdb.h"
#include "log.h"
#include "pollLoop.h"
#include "str.h"
#include "swb.h"
#include "swbVmdb.h"
#include "swbVmdbInt.h"
#include "vm_assert.h"
#include "vmdbCtx.h"

namespace {

// SCALE_FACTOR is the fallback: the switches on the mode name only the two target modes and treat
// any other value as a plain factor.
enum : uint32 {
   SCALE_FACTOR = 0,
   SCALE_TARGET_WIDTH = 1,
   SCALE_TARGET_HEIGHT = 2,
};

constexpr uint64 CB_VIEW = 1;
constexpr const char *SET_SCALE = "SWBVmdbLegacy_CmdSetScale";

// The visible part in host window units. All four fields at zero mean that no clip is set and the
// whole desktop is shown.
struct ViewClip {
   int32 x, y, width, height;
};

// State shared by the poll callbacks, the database callback and the entry points. powered gates
// callbacks and commands, while active gates publishing and is set only once both contexts exist.
struct SWBVmdbLegacyState {
   uint8 powered;
   uint8 active;
   uint8 haveView;
   ViewClip viewClip;
   // Selects which of the next two fields is read when a size is scaled: the factor, or the target
   // in host pixels. The other one is ignored.
   uint32 scaleMode;
   double scaleFactor;
   uint32 scaleTarget;
   // An id of SWB_INVALID_ID means that no host window is being shown, and RedefineWindow then
   // leaves it alone.
   SWBWindowInfo legacyWindow;
   VmdbCtx *ctx;              /* the core's node: the view callback */
   VmdbCtx *rootCtx;          /* the role's root */
};

SWBVmdbLegacyState legacy;


using swbvmdb::LogFailure;
using swbvmdb::ReadLong;
using swbvmdb::ReadULong;


/* A double truncated toward zero into the range of an int32. */
int32
Trunc(double v)
{
   // The negated test also lets NaN in, which becomes 0. Both range tests must come before the
   // cast, since casting an out-of-range double to int32 is undefined.
   if (!(v > INT32_MIN)) {
      return v != v ? 0 : INT32_MIN;
   }
   if (v >= (double)INT32_MAX) {
      return INT32_MAX;
   }
   return (int32)v;
}


int32
Clamp(int64 v)
{
   return (int32)std::clamp<int64>(v, INT32_MIN, INT32_MAX);
}


/* The size that shows the whole desktop at the current scale. */
void
ScaledSize(int64 w, int64 h, int32 *outW, int32 *outH)
{
   // Held in 64 bits so that the products below cannot overflow: a desktop side is below 2^32 and
   // the target is at most INT32_MAX.
   int64 t = legacy.scaleTarget;

   switch (legacy.scaleMode) {
   // The other side follows the desktop's aspect ratio: a 1600x1200 desktop with target width 800
   // gives 1200 * 800 / 1600 = 600. The lower bound of 1 avoids dividing by zero on an empty
   // desktop.
   case SCALE_TARGET_WIDTH:
      *outW = Clamp(t);
      *outH = Clamp(h * t / std::max<int64>(w, 1));
      break;
   case SCALE_TARGET_HEIGHT:
      *outW = Clamp(w * t / std::max<int64>(h, 1));
      *outH = Clamp(t);
      break;
   default:
      *outW = Trunc((double)w * legacy.scaleFactor);
      *outH = Trunc((double)h * legacy.scaleFactor);
      break;
   }
}


/* Fills the legacy window's geometry from the desktop, the clip and the scale. */
void
ComputeGeometry(SWBWindowInfo *win)
{
   Rect d;
   const ViewClip &c = legacy.viewClip;

   SWB_GetDesktopBounds(&d);
   int64 w = (int64)d.right - d.left;
   int64 h = (int64)d.bottom - d.top;

   // Without a clip the source is the whole desktop and the destination is its scaled size. With
   // one, the destination is the clip's own size and the source is worked back from it.
   if (c.x == 0 && c.y == 0 && c.width == 0 && c.height == 0) {
      int32 dw, dh;
      win->srcRect = d;
      ScaledSize(w, h, &dw, &dh);
      win->destRect = { 0, 0, dw, dh };
   } else {
      double sx, sy, sw, sh;
      // A clip may have an offset but no size, so the divisors are kept at 1 or more.
      double cw = std::max(c.width, 1), ch = std::max(c.height, 1);
      switch (legacy.scaleMode) {
      // The clip's width stands for the full desktop width here, and scaleTarget is not used. With
      // a desktop 1600 wide and a clip at x 80 sized 800x600, the source starts 160 in and
      // measures 1600x1200.
      case SCALE_TARGET_WIDTH:
         sx = c.x / cw * (double)w;
         sy = c.y / cw * (double)w;
         sw = (double)w;
         sh = c.height / cw * (double)w;
         break;
      case SCALE_TARGET_HEIGHT:
         sx = c.x / ch * (double)h;
         sy = c.y / ch * (double)h;
         sw = c.width / ch * (double)h;
         sh = (double)h;
         break;
      default:
         // Undoes the scale: at factor 2.0 a clip at 100,50 sized 400x300 reads a 200x150 area at
         // offset 50,25. The factor must not be zero, which power-on and the range check in
         // SWBVmdbLegacy_CmdSetScale ensure.
         sx = c.x / legacy.scaleFactor;
         sy = c.y / legacy.scaleFactor;
         sw = c.width / legacy.scaleFactor;
         sh = c.height / legacy.scaleFactor;
         break;
      }
      win->destRect = { 0, 0, c.width, c.height };
      // The desktop's origin need not be 0,0, so the offsets are added to it. The sums are made in
      // 64 bits and then clamped.
      int32 left = Clamp((int64)d.left + Trunc(sx));
      int32 top = Clamp((int64)d.top + Trunc(sy));
      win->srcRect = { left, top, Clamp((int64)left + Trunc(sw)),
                       Clamp((int64)top + Trunc(sh)) };
   }
   win->pixelScale = 1;
   /* The view gives no host size: the destination is the host window. */
   win->hostWidth = (uint32)std::max(win->destRect.right, 0);
   // The rectangle starts at 0,0, so its bottom is its height. A negative one becomes 0 instead of
   // wrapping to a huge unsigned value.
   win->hostHeight = (uint32)std::max(win->destRect.bottom, 0);
   for (SWBWindowOverlay &o : win->overlays) {
      o.bitmapId = SWB_INVALID_ID;
      o.alpha = 255;
      o.aboveMouse = 1;
   }
}


/* Recomputes the live legacy window and defines it when it validates. */
void
RedefineWindow(void)
{
   // SWBVmdbLegacy_CmdSetScale sets haveView even when no host window was named, so the id must be
   // tested as well.
   if (legacy.legacyWindow.id == SWB_INVALID_ID || !legacy.haveView) {
      return;
   }
   ComputeGeometry(&legacy.legacyWindow);
   if (SWBWindow_Validate(&legacy.legacyWindow)) {
      SWBWindow_Define(&legacy.legacyWindow);
   }
}


/* Writes the integer keys, each only when it changed, in one transaction. */
VmdbResult
WriteGroup(const char *base, const char *const *keys, const long *values, size_t n)
{
   VmdbCtx *ctx = legacy.rootCtx;
   char path[VMDB_MAX_PATH];
   Bool changed;
   VmdbResult ret = Vmdb_StartTransaction(ctx);

   // The base must end in a slash, and keys and values must run in the same order. The first
   // failure stops the loop.
   for (size_t i = 0; ret >= 0 && i < n; i++) {
      Str_Sprintf(path, sizeof path, "%s%s", base, keys[i]);
      ret = Vmdb_SetLongIfModified(ctx, path, values[i], &changed);
   }
   // Returned without a finish call, so that a transaction already open on this context is not
   // ended from here.
   if (ret == VMDB_E_IN_TRANSACTION) {
      return ret;
   }
   // The second argument commits only if every write succeeded. An earlier error takes precedence
   // over the result of finishing.
   VmdbResult end = Vmdb_FinishTransaction(ctx, ret >= 0);
   return ret >= 0 ? end : ret;
}


void
PublishWindowSize(void)
{
   static const char *const keys[] = { "width/", "height/" };
   Rect d;

   SWB_GetDesktopBounds(&d);
   int64 w = (int64)d.right - d.left;
   int64 h = (int64)d.bottom - d.top;
   // An empty desktop has no useful size, so the last published one stays.
   if (w <= 0 || h <= 0) {
      return;
   }
   int32 ww, wh;
   ScaledSize(w, h, &ww, &wh);
   long values[] = { ww, wh };
   VmdbResult ret = WriteGroup("kvr/windowSize/", keys, values, 2);
   if (ret < 0) {
      LogFailure("SWBVmdbLegacyWindowResize", ret);
   }
}


/* Takes the GL lock and kvrLock for a scope. */
class CoreLocks {
public:
   // The GL lock is taken first and released last. Any other code that needs both must keep this
   // order, or two threads can deadlock.
   CoreLocks()
   {
      KVRLock_AcquireGL();
      KVRLock_Acquire();
   }
   ~CoreLocks()
   {
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
      KVRLock_ReleaseGL();
   }
   // A copy would release both locks a second time.
   CoreLocks(const CoreLocks &) = delete;
   CoreLocks &operator=(const CoreLocks &) = delete;
};


void ViewTreeChanged(VmdbUpdate *changes);


void
ViewCallback(void *data, uint64 userValue, VmdbUpdate *changes, VmdbCallbackRecord *record)
{
   (void)data;
   (void)record;
   if (legacy.powered && userValue == CB_VIEW) {
      ViewTreeChanged(changes);
   }
}


/* The first run after power-on: as if the view value had changed. */
void
InitialPoll(void *data)
{
   (void)data;
   if (legacy.powered) {
      // A null list makes ViewTreeChanged treat the view value as changed.
      ViewTreeChanged(NULL);
   }
}


/* After a desktop change: the window follows the new bounds. */
void
ResizePoll(void *data)
{
   (void)data;
   // This lock is taken before the other two. The inner block ends their scope before it is
   // released.
   MXUser_AcquireRecLock(kvrLocks.bigUserLevelLock);
   {
      CoreLocks locks;
      if (legacy.powered) {
         RedefineWindow();
      }
   }
   MXUser_ReleaseRecLock(kvrLocks.bigUserLevelLock);
}


bool
LastComponentIsVal(const char *path)
{
   // Trailing slashes are skipped, so "kvr/view/val/" matches. The slash before the name is part
   // of the comparison, so "kvr/view/interval" does not.
   size_t len = strlen(path);
   while (len > 0 && path[len - 1] == '/') {
      len--;
   }
   return len >= 4 && strncmp(path + len - 4, "/val", 4) == 0;
}


void
ViewTreeChanged(VmdbUpdate *changes)
{
   CoreLocks locks;
   VmdbCtx *ctx = legacy.rootCtx;
   // Only a change of the view value forces window 0 to be destroyed and built anew. A change of
   // the clip alone defines it again without that step.
   bool changed = changes == NULL;
   unsigned long view = 0;
   long clip[4] = {};
   VmdbResult ret;

   for (VmdbUpdate *u = changes; u != NULL; u = u->nextAddr) {
      changed |= u->pathAddr != NULL && LastComponentIsVal(u->pathAddr);
   }
   // The values go into locals first, so a failed read leaves the stored clip and window
   // untouched.
   if ((ret = ReadULong(ctx, "kvr/view/val", &view)) < 0 ||
       (ret = ReadLong(ctx, "kvr/view/clip/x", &clip[0])) < 0 ||
       (ret = ReadLong(ctx, "kvr/view/clip/y", &clip[1])) < 0 ||
       (ret = ReadLong(ctx, "kvr/view/clip/width", &clip[2])) < 0 ||
       (ret = ReadLong(ctx, "kvr/view/clip/height", &clip[3])) < 0) {
      LogFailure("SWBVmdbCbViewTree", ret);
      return;
   }
   legacy.viewClip = { (int32)clip[0], (int32)clip[1], (int32)clip[2], (int32)clip[3] };

   if (view == 0 || changed) {
      legacy.legacyWindow.id = SWB_INVALID_ID;
      SWBWindow *existing = SWBWindow_Get(0);
      if (existing != NULL) {
         SWBWindow_Destroy(existing);
      }
      if (view == 0) {
         return;
      }
   }

   legacy.haveView = 1;
   SWBWindowInfo &win = legacy.legacyWindow;
   // Must come before ComputeGeometry, whose results it would otherwise wipe.
   memset(&win, 0, sizeof win);
   ComputeGeometry(&win);
   win.screenId = SWB_INVALID_ID;
   win.flags = SWB_WINDOW_ENABLE_MOUSE | SWB_WINDOW_ALLOW_KVR_GRAB | SWB_WINDOW_IS_RENDERING;
   win.groupId = SWB_INVALID_ID;
   win.hostSurface = 0;
   win.id = 0;
   win.hostWindow = view;

   // On failure the id stays 0, so a later resize or scale change can still define the window once
   // its geometry validates.
   if (SWBWindow_Validate(&win)) {
      SWBWindow_Define(&win);
      return;
   }
   Log_Info("SWBVmdbLegacy: Received invalid KVRWindow Id #%u from UI over legacy VMDB.\n",
            win.id);
   SWBWindow *existing = SWBWindow_Get(0);
   if (existing != NULL) {
      Log_Info("SWBVmdbLegacy: Destroying invalid SWB Window Id #%u\n", win.id);
      SWBWindow_Destroy(existing);
   }
}


void
ReplayScreens(uint32 event)
{
   uint32 iter;
   SWBScreen_IterInit(&iter);
   for (SWBScreenInfo *s; (s = SWBScreen_IterNext(&iter)) != NULL;) {
      SWBVmdbLegacyGuestResize(s, event);
   }
}


void
ReleaseContexts(void)
{
   // The null checks let a power-on that stopped halfway use this too. The callback is
   // unregistered while its context still exists.
   if (legacy.ctx != NULL) {
      Vmdb_UnregisterCallback(legacy.ctx, "view/", CB_VIEW);
      Vmdb_ReleaseCtx(legacy.ctx);
      legacy.ctx = NULL;
   }
   if (legacy.rootCtx != NULL) {
      Vmdb_ReleaseCtx(legacy.rootCtx);
      legacy.rootCtx = NULL;
   }
}

} // namespace


VmdbResult
SWBVmdbLegacy_PowerOn(VmdbCtx *ctx, const char *nodePath)
{
   // Ends an earlier session first, because the memset would lose its context pointers. It returns
   // at once if nothing is powered.
   SWBVmdbLegacy_PowerOff(ctx, nodePath);
   memset(&legacy, 0, sizeof legacy);
   legacy.powered = 1;
   legacy.scaleMode = SCALE_FACTOR;
   // The memset leaves 0 here, which ComputeGeometry would divide by.
   legacy.scaleFactor = 1.0;
   legacy.legacyWindow.id = SWB_INVALID_ID;

   VmdbResult ret = Vmdb_DuplicateCtx(ctx, VMDB_DUP_USER | VMDB_DUP_CALLBACKS | VMDB_DUP_PATH |
                                              VMDB_DUP_POLL, &legacy.ctx);
   if (ret >= 0) {
      VERIFY(Vmdb_ConfigureCtx(legacy.ctx, VMDB_CTX_PARAM_CHANGE_CALLBACK,
                               (uintptr_t)ViewCallback) >= 0);
      VERIFY(Vmdb_ConfigureCtx(legacy.ctx, VMDB_CTX_PARAM_CALLBACK_DATA, 0) >= 0);
      ret = Vmdb_SetCurrentPath(legacy.ctx, nodePath);
   }
   if (ret >= 0) {
      ret = Vmdb_RegisterCallback(legacy.ctx, "view/", 7, CB_VIEW);
   }
   if (ret >= 0) {
      ret = KrVmdb_AllocCtx(NULL, NULL, &legacy.rootCtx);
   }
   if (ret < 0) {
      LogFailure("SWBVmdbLegacy_PowerOn", ret);
      ReleaseContexts();
      memset(&legacy, 0, sizeof legacy);
      return ret;
   }

   // Must follow the creation of rootCtx, through which the replay publishes, and precede the
   // replay, which does nothing while active is 0.
   legacy.active = 1;
   ReplayScreens(SWB_SCREEN_EVENT_DEFINED | SWB_SCREEN_EVENT_ALL);
   Poll_AddCallback(POLL_CS_MAIN, 0, InitialPoll, NULL, POLL_REALTIME, 0, NULL);
   return VMDB_S_OK;
}


void
SWBVmdbLegacy_PowerOff(VmdbCtx *ctx, const char *nodePath)
{
   (void)ctx;
   (void)nodePath;
   if (!legacy.powered) {
      return;
   }
   // Cleared before the replay so that it queues no new ResizePoll. active is cleared after it, or
   // the screens' nodes would not be removed.
   legacy.haveView = 0;
   ReplayScreens(SWB_SCREEN_EVENT_DESTROYED | SWB_SCREEN_EVENT_ALL);
   legacy.active = 0;
   Poll_RemoveCallback(POLL_CS_MAIN, 0, InitialPoll, NULL, POLL_REALTIME);
   // Several bounds changes may each have queued a ResizePoll, so removal repeats until none is
   // left.
   while (Poll_RemoveCallback(POLL_CS_MAIN, 0, ResizePoll, NULL, POLL_REALTIME)) {
   }
   ReleaseContexts();
   legacy.powered = 0;
}


void
SWBVmdbLegacyGuestResize(const SWBScreenInfo *screen, uint32 event)
{
   char node[VMDB_MAX_PATH];
   VmdbResult ret;

   if (!legacy.active) {
      return;
   }
   Str_Sprintf(node, sizeof node, "kvr/guestTopology/#%d/", (int)screen->id);
   if (event & SWB_SCREEN_EVENT_DESTROYED) {
      ret = Vmdb_Unset(legacy.rootCtx, node);
   } else {
      static const char *const keys[] = { "displayID/", "isPrimary/", "width/",
                                          "height/", "positionX/", "positionY/" };
      long values[] = { (long)screen->id, (screen->flags & SWB_SCREEN_PRIMARY) != 0,
                        (long)screen->width, (long)screen->height, screen->x, screen->y };
      ret = WriteGroup(node, keys, values, ARRAYSIZE(keys));
   }
   if (ret < 0) {
      LogFailure("SWBVmdbLegacyGuestTopology", ret);
   }

   if (event & SWB_SCREEN_EVENT_DESKTOP_BOUNDS) {
      // The window is redefined later from the poll loop, where ResizePoll takes the locks it
      // needs.
      if (legacy.haveView) {
         Poll_AddCallback(POLL_CS_MAIN, 0, ResizePoll, NULL, POLL_REALTIME, 0, NULL);
      }
      static const char *const keys[] = { "width/", "height/" };
      Rect d;
      SWB_GetDesktopBounds(&d);
      long values[] = { (long)d.right - d.left, (long)d.bottom - d.top };
      ret = WriteGroup("kvr/virtualScreen/", keys, values, 2);
      if (ret < 0) {
         LogFailure("SWBVmdbLegacyGuestResize", ret);
      }
      PublishWindowSize();
   }

   // The hint follows the primary screen alone, and is written again when another screen becomes
   // primary.
   if ((screen->flags & SWB_SCREEN_PRIMARY) != 0 &&
       (event & (SWB_SCREEN_EVENT_DEFINED | SWB_SCREEN_EVENT_PRIMARY |
                 SWB_SCREEN_EVENT_FULLSCREEN_HINT)) != 0) {
      ret = Vmdb_SetBool(legacy.rootCtx, "kvr/guestHints/fullscreen",
                         (screen->flags & SWB_SCREEN_FULLSCREEN_HINT) != 0);
      if (ret < 0) {
         LogFailure("SWBVmdbLegacyFullscreenChange", ret);
      }
   }
}


VmdbResult
SWBVmdbLegacy_CmdSetScale(VmdbCtx *cmdCtx)
{
   char mode[64];
   char text[65];
   VmdbResult ret;

   if (!legacy.powered) {
      return VMDB_E_FAIL;
   }
   CoreLocks locks;
   ret = Vmdb_Get(cmdCtx, "op/setScale/in/mode", mode, sizeof mode);
   if (ret >= 0) {
      if (strcmp(mode, "scaleFactor") == 0) {
         ret = Vmdb_Get(cmdCtx, "op/setScale/in/mode/scaleFactor/value", text, sizeof text);
         if (ret >= 0) {
            // Text without a leading number yields 0, which the check below refuses.
            double f = strtod(text, NULL);
            /* A factor that is not a finite positive number cannot scale. */
            if (!(f > 0) || !isfinite(f)) {
               Log_Info("%s: Invalid scale factor %.2f ('%s')\n", SET_SCALE, f, text);
               ret = VMDB_E_INVALID_ARG;
            } else {
               legacy.scaleMode = SCALE_FACTOR;
               legacy.scaleFactor = f;
            }
         }
      } else if (strcmp(mode, "targetWidth") == 0 || strcmp(mode, "targetHeight") == 0) {
         // "target" is six characters long, so index 6 holds the W or the H.
         bool width = mode[6] == 'W';
         long target = 0;
         ret = ReadLong(cmdCtx,
                           width ? "op/setScale/in/mode/targetWidth/value"
                                 : "op/setScale/in/mode/targetHeight/value",
                           &target);
         // Text that does not parse was read as 0 and is refused here too.
         if (ret >= 0 && (target <= 0 || target > INT32_MAX)) {
            Log_Info(width ? "%s: Invalid width %d\n" : "%s: Invalid height %d\n", SET_SCALE,
                     (int)target);
            ret = VMDB_E_INVALID_ARG;
         } else if (ret >= 0) {
            legacy.scaleMode = width ? SCALE_TARGET_WIDTH : SCALE_TARGET_HEIGHT;
            legacy.scaleTarget = (uint32)target;
         }
      } else {
         ret = VMDB_E_INVALID_ARG;
      }
   }
   // A refused request returns before anything is redefined or published, and the previous scale
   // stays in force.
   if (ret < 0) {
      Log_Info("%s failed: %s\n", SET_SCALE, Vmdb_ResultText(ret));
      return ret;
   }
   // RedefineWindow needs this flag. The window size is published even when no window is live.
   legacy.haveView = 1;
   RedefineWindow();
   PublishWindowSize();
   return ret;
}
