/*
 * swbMain.cpp --
 *
 *    The window builder's core record: the screen table and the desktop
 *    bounds, the window table with its group rings, and the geometry that
 *    converts points and rectangles between screens, the desktop, windows
 *    and host windows.
 *
 *    One lock, swbDataLock, guards screens, windows, groups, counters and
 *    the overlay bitmaps. Listeners run after it is released, so that they
 *    may call the lookups here.
 */

#include <limits.h>
#include <string.h>

#include <algorithm>

#include "bitvector.h"
#include "dynarray.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrControlMgr.h"
#include "kvrFrame.h"
#include "kvrRenderRecord.h"
#include "kvrVmdb.h"
#include "log.h"
#include "poolList.h"
#include "renderMain.h"
#include "swbInt.h"
#include "swbListeners.h"
#include "userlock.h"
#include "vm_assert.h"
#include "vmregion.h"
#include "winBSOD.h"

SWBCore swbCore;

namespace {

/* Saturates a 64-bit value into the s32 range. */
int32
Sat32(int64 v)
{
   return (int32)std::clamp<int64>(v, INT32_MIN, INT32_MAX);
}


void
ScreenRect(const SWBScreenInfo *s, Rect *out)
{
   out->left = s->x;
   out->top = s->y;
   out->right = Sat32((int64)s->x + s->width);
   out->bottom = Sat32((int64)s->y + s->height);
}


void
RecomputeDesktopBounds(void)
{
   Rect bounds = { 0, 0, 0, 0 };

   for (const SWBScreenInfo &s : swbCore.screens) {
      if (s.defined) {
         Rect r;
         ScreenRect(&s, &r);
         Rect_Union(&bounds, &r);
      }
   }
   swbCore.desktopBounds = bounds;
}


const char *
ScreenEventWord(uint32 event)
{
   static const struct {
      uint32 bits;
      const char *word;
   } words[] = {
      { SWB_SCREEN_EVENT_DEFINED, "Defined" },
      { SWB_SCREEN_EVENT_DESTROYED, "Destroyed" },
      { SWB_SCREEN_EVENT_RESIZED, "Resized" },
      { SWB_SCREEN_EVENT_MOVED, "Moved" },
      { SWB_SCREEN_EVENT_PRIMARY | SWB_SCREEN_EVENT_FULLSCREEN_HINT, "ChangedFlags" },
   };

   for (const auto &w : words) {
      if ((event & w.bits) != 0) {
         return w.word;
      }
   }
   return "Event";
}


Bool
ScreensOverlap(void)
{
   for (uint32 i = 0; i < SWB_MAX_SCREENS; i++) {
      for (uint32 j = i + 1; j < SWB_MAX_SCREENS; j++) {
         const SWBScreenInfo &a = swbCore.screens[i];
         const SWBScreenInfo &b = swbCore.screens[j];
         if (a.defined && b.defined) {
            Rect ra, rb;
            ScreenRect(&a, &ra);
            ScreenRect(&b, &rb);
            if (Rect_Intersect(NULL, &ra, &rb)) {
               return TRUE;
            }
         }
      }
   }
   return FALSE;
}


/* Logs (when asked to) and tells every screen listener, in their order. */
void
RaiseScreenEvent(SWBScreenInfo *screen, uint32 event)
{
   if (SWBLogDetail()) {
      Log_Info("SWBScreen: Screen %d %s: xywh(%d, %d, %d, %d) flags=0x%X\n", (int)screen->id,
               ScreenEventWord(event), screen->x, screen->y, (int)screen->width,
               (int)screen->height, screen->flags);

      Bool overlap;
      {
         SWBDataLock lock;
         overlap = ScreensOverlap();
      }
      if (overlap != (Bool)swbCore.screensOverlap) {
         Log_Info(overlap ? "SWBScreen: Screen topology contains overlapping screens.\n"
                          : "SWBScreen: Screen topology no longer contains overlapping "
                            "screens.\n");
         swbCore.screensOverlap = overlap;
      }
   }

   SWBScreenComp_OnScreenEvent(screen, event);
   WinBSOD_ScreenChanged(screen, event);
   KVRCursorPosition_OnScreenEvent(screen, event);
   KVRRenderRecord_OnScreenChange(screen, event);
   SWBVmdb_SWBManageScreen(screen, event);
   SWBVmdbLegacyGuestResize(screen, event);
   SWBWinComp_OnScreenEvent(screen, event);
   KVRControlMgr_NotifyScreenChange(screen, event);
}


/*
 * srcRect on the desktop, or FALSE (all zero) when the window names a
 * screen that is not defined. Under the lock or on the core thread.
 */
Bool
DesktopSrcRect(const SWBWindowInfo *w, Rect *out)
{
   if (w->screenId == SWB_INVALID_ID) {
      *out = w->srcRect;
      return TRUE;
   }
   const SWBScreenInfo *s = SWBScreen_Get((int32)std::min<uint32>(w->screenId, INT32_MAX));
   if (s == NULL) {
      *out = Rect{ 0, 0, 0, 0 };
      return FALSE;
   }
   Point origin = { s->x, s->y };
   Rect_Translate(out, &w->srcRect, &origin);
   return TRUE;
}


Bool
WindowToDesktopLocked(uint32 windowId, const Point *point, Point *out)
{
   const SWBWindow *w = SWBWindow_Get(windowId);

   if (w == NULL || Rect_IsEmpty(&w->info.destRect) || Rect_IsEmpty(&w->info.srcRect)) {
      return FALSE;
   }
   Point p;
   Rect_MapPoint(&w->info.destRect, &w->info.srcRect, point, &p, TRUE);
   if (w->info.screenId != SWB_INVALID_ID) {
      const SWBScreenInfo *s =
         SWBScreen_Get((int32)std::min<uint32>(w->info.screenId, INT32_MAX));
      if (s == NULL) {
         return FALSE;
      }
      p.x = Sat32((int64)p.x + s->x);
      p.y = Sat32((int64)p.y + s->y);
   }
   *out = p;
   return TRUE;
}


Bool
FindScreenLocked(const Point *point, Bool allowNearest, Point *outPoint,
                 SWBScreenInfo *outScreen)
{
   const SWBScreenInfo *best = NULL;
   int32 bestDistance = INT32_MAX;

   for (const SWBScreenInfo &s : swbCore.screens) {
      if (!s.defined) {
         continue;
      }
      Rect r;
      ScreenRect(&s, &r);
      int32 d = Rect_PointDistance(&r, point);
      if (best == NULL || d < bestDistance) {
         best = &s;
         bestDistance = d;
      }
      if (d <= 0) {
         break;
      }
   }
   if (best == NULL || (bestDistance > 0 && !allowNearest)) {
      return FALSE;
   }
   if (outPoint != NULL) {
      int64 x = (int64)point->x - best->x;
      int64 y = (int64)point->y - best->y;
      outPoint->x = (int32)std::clamp<int64>(x, 0, std::max<int64>((int64)best->width - 1, 0));
      outPoint->y = (int32)std::clamp<int64>(y, 0, std::max<int64>((int64)best->height - 1, 0));
   }
   if (outScreen != NULL) {
      *outScreen = *best;
   }
   return TRUE;
}


/* One axis of SWB_AbsoluteToPoint. */
Bool
AbsoluteAxis(int32 abs, int32 lo, int32 hi, Bool clamp, int32 *out)
{
   if (clamp) {
      abs = std::clamp<int32>(abs, 0, 65535);
   } else if (abs < 0 || abs > 65535) {
      return FALSE;
   }
   int64 extent = hi > lo ? (int64)hi - lo : 0;
   *out = Sat32((int64)lo + (int64)abs * extent / 65535);
   return TRUE;
}

} // namespace


Bool
SWBLogDetail(void)
{
   return KVRConfig_GetLogLevelSetting(LOG_MODULE_KVR_SWB) != 0;
}


/*
 * Lifecycle.
 */

void
SWB_Init(void)
{
   memset((void *)&swbCore, 0, sizeof swbCore);
   swbCore.swbDataLock = MXUser_CreateExclLock("swbDataLock", SWB_DATA_LOCK_RANK);
   VERIFY(SlotArray_Init(&swbCore.windows, 0, sizeof(SWBWindow)));
   VERIFY(SlotArray_Init(&swbCore.groups, 0, sizeof(uint32)));
   swbCore.overlayPool = PoolList_CreatePool(sizeof(SWBWinOverlayBitmap), 16);
   VERIFY(swbCore.overlayPool != NULL);
   PoolList_Init(&swbCore.overlayBitmaps, swbCore.overlayPool);
   swbCore.initialized = TRUE;
}


void
SWB_Exit(void)
{
   if (!swbCore.initialized) {
      return;
   }
   {
      SWBDataLock lock;
      SWBWinOverlay_FreeAll();
      SlotArray_Destroy(&swbCore.windows);
      SlotArray_Destroy(&swbCore.groups);
      PoolList_DestroyPool(swbCore.overlayPool);
      swbCore.overlayPool = NULL;
      swbCore.initialized = FALSE;
   }
   MXUser_DestroyExclLock(swbCore.swbDataLock);
   swbCore.swbDataLock = NULL;
}


void
SWB_PowerOn(void)
{
}


void
SWB_PowerOff(void)
{
}


void
SWB_ProcessWindowChanges(void)
{
   KVRLock_Acquire();
   for (uint32 id = 0; id < DynArray_Count(&swbCore.windows.array); id++) {
      SWBWindow *w = SWBWindow_Get(id);
      if (w != NULL && (w->info.flags & SWB_WINDOW_PENDING_DESTROY) != 0) {
         SWBWindow_Destroy(w);
      }
   }
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


/*
 * Screens.
 */

SWBScreenInfo *
SWBScreen_Define(const SWBScreenInfo *screen)
{
   VERIFY(screen->id < SWB_MAX_SCREENS);
   uint32 maxSize = RenderMain_GetMaxTextureSize();
   if (screen->width > maxSize || screen->height > maxSize) {
      Log_Info("SWBScreen: Invalid screen size: wh(%d, %d) maxScreenSize=%d\n",
               (int)screen->width, (int)screen->height, (int)maxSize);
      VERIFY(FALSE);
   }

   SWBScreenInfo *slot = &swbCore.screens[screen->id];
   bool wasDefined;
   uint32 event = 0;
   {
      SWBDataLock lock;
      Rect oldBounds = swbCore.desktopBounds;

      wasDefined = slot->defined;
      if (!wasDefined) {
         memset(slot, 0, sizeof *slot);
         slot->defined = TRUE;
         event = SWB_SCREEN_EVENT_DEFINED;
         swbCore.screenSlotsUsed = std::max(swbCore.screenSlotsUsed, screen->id + 1);
      } else {
         uint32 d = screen->flags ^ slot->flags;
         if (screen->width != slot->width || screen->height != slot->height) {
            event |= SWB_SCREEN_EVENT_RESIZED;
         }
         if (screen->x != slot->x || screen->y != slot->y) {
            event |= SWB_SCREEN_EVENT_MOVED;
         }
         if ((d & SWB_SCREEN_PRIMARY) != 0) {
            event |= SWB_SCREEN_EVENT_PRIMARY;
         }
         if ((d & SWB_SCREEN_FULLSCREEN_HINT) != 0) {
            event |= SWB_SCREEN_EVENT_FULLSCREEN_HINT;
         }
      }
      slot->id = screen->id;
      slot->flags = screen->flags;
      slot->width = screen->width;
      slot->height = screen->height;
      slot->x = screen->x;
      slot->y = screen->y;
      RecomputeDesktopBounds();
      if (!Rect_IsEqual(&oldBounds, &swbCore.desktopBounds)) {
         event |= SWB_SCREEN_EVENT_DESKTOP_BOUNDS;
      }
   }
   if (wasDefined && event == 0) {
      return slot;
   }
   RaiseScreenEvent(slot, event);
   return slot;
}


void
SWBScreen_Destroy(SWBScreenInfo *screen)
{
   uint32 event = SWB_SCREEN_EVENT_DESTROYED;
   {
      SWBDataLock lock;
      Rect oldBounds = swbCore.desktopBounds;

      screen->defined = FALSE;
      RecomputeDesktopBounds();
      if (!Rect_IsEqual(&oldBounds, &swbCore.desktopBounds)) {
         event |= SWB_SCREEN_EVENT_DESKTOP_BOUNDS;
      }
      if (screen->id + 1 == swbCore.screenSlotsUsed) {
         uint32 used = screen->id;
         while (used > 0 && !swbCore.screens[used - 1].defined) {
            used--;
         }
         swbCore.screenSlotsUsed = used;
      }
   }
   RaiseScreenEvent(screen, event);
}


void
SWBScreen_DestroyAll(void)
{
   for (SWBScreenInfo &s : swbCore.screens) {
      if (s.defined) {
         SWBScreen_Destroy(&s);
      }
   }
}


SWBScreenInfo *
SWBScreen_Get(int32 id)
{
   if (id < 0 || id >= SWB_MAX_SCREENS || !swbCore.screens[id].defined) {
      return NULL;
   }
   return &swbCore.screens[id];
}


void
SWBScreen_GetRect(const SWBScreenInfo *screen, Rect *out)
{
   ScreenRect(screen, out);
}


void
SWBScreen_GetLocalRect(const SWBScreenInfo *screen, Rect *out)
{
   Rect_SetXYWH(out, 0, 0, std::min<uint32>(screen->width, INT32_MAX),
                std::min<uint32>(screen->height, INT32_MAX));
}


Bool
SWBScreen_GetInfo(uint32 id, SWBScreenInfo *out)
{
   SWBDataLock lock;
   const SWBScreenInfo *s = SWBScreen_Get((int32)std::min<uint32>(id, INT32_MAX));

   if (s == NULL) {
      return FALSE;
   }
   *out = *s;
   return TRUE;
}


void
SWBScreen_IterInit(uint32 *iter)
{
   *iter = 0;
}


SWBScreenInfo *
SWBScreen_IterNext(uint32 *iter)
{
   while (*iter < swbCore.screenSlotsUsed) {
      SWBScreenInfo *s = &swbCore.screens[(*iter)++];
      if (s->defined) {
         return s;
      }
   }
   return NULL;
}


uint32
SWBScreen_Count(void)
{
   uint32 iter, n = 0;

   SWBScreen_IterInit(&iter);
   while (SWBScreen_IterNext(&iter) != NULL) {
      n++;
   }
   return n;
}


Bool
SWBScreen_CoversDesktop(void)
{
   SWBDataLock lock;
   Region left;

   Region_Init(&left);
   Region_UnionRect(&left, &swbCore.desktopBounds);
   for (const SWBScreenInfo &s : swbCore.screens) {
      if (s.defined) {
         Rect r;
         ScreenRect(&s, &r);
         Region_SubtractRect(&left, &r);
      }
   }
   Bool covered = left.numRects == 0;
   Region_Cleanup(&left);
   return covered;
}


void
SWBScreen_ToDesktopPoint(const SWBScreenInfo *screen, const Point *in, Point *out)
{
   out->x = (int32)((uint32)in->x + (uint32)screen->x);
   out->y = (int32)((uint32)in->y + (uint32)screen->y);
}


void
SWB_GetDesktopBounds(Rect *out)
{
   SWBDataLock lock;
   *out = swbCore.desktopBounds;
}


/*
 * Points and windows.
 */

Bool
SWB_FindScreenAtPoint(const Point *point, Bool allowNearest, Point *outPoint,
                      SWBScreenInfo *outScreen)
{
   SWBDataLock lock;
   return FindScreenLocked(point, allowNearest, outPoint, outScreen);
}


Bool
SWB_WindowToDesktopPoint(uint32 windowId, const Point *point, Point *out)
{
   SWBDataLock lock;
   return WindowToDesktopLocked(windowId, point, out);
}


Bool
SWB_WindowPointToScreen(uint32 windowId, const Point *point, Bool allowNearest,
                        SWBScreenInfo *outScreen, Point *outPoint)
{
   SWBDataLock lock;
   Point desktop;

   return WindowToDesktopLocked(windowId, point, &desktop) &&
          FindScreenLocked(&desktop, allowNearest, outPoint, outScreen);
}


Bool
SWB_WindowToHostPoint(uint32 windowId, const Point *point, Point *out)
{
   SWBDataLock lock;
   const SWBWindow *w = SWBWindow_Get(windowId);

   if (w == NULL || (w->info.flags & SWB_WINDOW_HAS_HOST_ORIGIN) == 0) {
      return FALSE;
   }
   out->x = Sat32((int64)point->x + w->info.hostOrigin.x);
   out->y = Sat32((int64)point->y + w->info.hostOrigin.y);
   return TRUE;
}


Bool
SWB_AbsoluteToPoint(int32 absX, int32 absY, const Rect *rect, Bool clamp, Point *out)
{
   Point p;

   if (!AbsoluteAxis(absX, rect->left, rect->right, clamp, &p.x) ||
       !AbsoluteAxis(absY, rect->top, rect->bottom, clamp, &p.y)) {
      return FALSE;
   }
   *out = p;
   return TRUE;
}


Bool
SWB_FindWindowAtPoint(const Point *hostPoint, uint32 *windowId, Point *outPoint,
                      uint32 *hitFlags)
{
   SWBDataLock lock;
   const SWBWindow *start = SWBWindow_Get(*windowId);

   if (start == NULL) {
      return FALSE;
   }

   uint32 hits = 0;
   bool edgeHit = false, nearMiss = false;
   int32 best = INT32_MAX;
   const SWBWindow *found = NULL;
   Point foundPoint = { 0, 0 };
   const SWBWindow *w = start;
   do {
      hits |= SWB_HIT_GROUP;
      if ((w->info.flags & SWB_WINDOW_HAS_HOST_ORIGIN) != 0) {
         Rect hostRect;
         Rect_Translate(&hostRect, &w->info.destRect, &w->info.hostOrigin);
         int32 d = Rect_PointDistance(&hostRect, hostPoint);

         if (w == start) {
            if (d < 0) {
               hits |= SWB_HIT_GROUP | SWB_HIT_START | SWB_HIT_INSIDE;
            } else if (d == 0) {
               hits = SWB_HIT_GROUP | SWB_HIT_START | SWB_HIT_INSIDE | SWB_HIT_START_EDGE;
               edgeHit = true;
            }
         } else if (d <= 0) {
            hits |= SWB_HIT_GROUP | SWB_HIT_INSIDE;
            edgeHit |= d == 0;
         }
         nearMiss |= d == 1;

         if (d < best) {
            Point hostTopLeft = { hostRect.left, hostRect.top };
            Point destTopLeft = { w->info.destRect.left, w->info.destRect.top };
            best = d;
            found = w;
            Point_ShiftBy(&foundPoint, hostPoint, &hostTopLeft, &destTopLeft);
            if (d < 0) {
               break;
            }
         }
      }
      w = SWBWindow_NextInGroup(w);
   } while (w != NULL && w != start);

   if (found == NULL) {
      return FALSE;
   }
   *windowId = found->info.id;
   if (outPoint != NULL) {
      *outPoint = foundPoint;
   }
   if (hitFlags != NULL) {
      *hitFlags = hits | (edgeHit && !nearMiss ? SWB_HIT_OUTER_EDGE : 0);
   }
   return TRUE;
}


Bool
SWB_FindGroupWindowAtPoint(uint32 screenId, const Point *point, uint32 windowId,
                           SWBWindowInfo *outWindow, Point *outPoint)
{
   SWBDataLock lock;
   Point desktop = *point;

   if (screenId != SWB_INVALID_ID) {
      const SWBScreenInfo *s = SWBScreen_Get((int32)std::min<uint32>(screenId, INT32_MAX));
      if (s == NULL) {
         return FALSE;
      }
      SWBScreen_ToDesktopPoint(s, point, &desktop);
   }

   const SWBWindow *start = SWBWindow_Get(windowId);
   const SWBWindow *w = start;
   while (w != NULL) {
      Rect src;
      if (DesktopSrcRect(&w->info, &src) && Rect_ContainsPoint(&src, &desktop)) {
         Rect_MapPoint(&src, &w->info.destRect, &desktop, outPoint, TRUE);
         *outWindow = w->info;
         outWindow->clipRegion = NULL;
         return TRUE;
      }
      w = SWBWindow_NextInGroup(w);
      if (w == start) {
         break;
      }
   }
   return FALSE;
}


Bool
SWB_FindGroupWindowAtDesktopPoint(const Point *point, uint32 windowId,
                                  SWBWindowInfo *outWindow, Point *outPoint)
{
   return SWB_FindGroupWindowAtPoint(SWB_INVALID_ID, point, windowId, outWindow, outPoint);
}


/*
 * Window geometry.
 */

void
SWBWindow_GetPixelDestRect(const SWBWindowInfo *window, Rect *out)
{
   int64 s = window->pixelScale;
   const Rect &d = window->destRect;
   int64 w = std::min<int64>((int64)d.right - d.left, INT32_MAX);
   int64 h = std::min<int64>((int64)d.bottom - d.top, INT32_MAX);
   int32 left = Sat32((int64)d.left * s);
   int32 top = Sat32((int64)d.top * s);

   out->left = left;
   out->top = top;
   out->right = Sat32(left + w * s);
   out->bottom = Sat32(top + h * s);
}


void
SWBWindow_GetHostPixelRect(const SWBWindowInfo *window, Rect *out)
{
   out->left = 0;
   out->top = 0;
   out->right = Sat32((int64)window->hostWidth * window->pixelScale);
   out->bottom = Sat32((int64)window->hostHeight * window->pixelScale);
}


Bool
SWBWindow_GetDesktopSrcRect(const SWBWindowInfo *window, Rect *out)
{
   return DesktopSrcRect(window, out);
}


int32
SWBWindow_SingleScreen(const SWBWindowInfo *window)
{
   Rect src;

   if (!DesktopSrcRect(window, &src)) {
      return -1;
   }
   for (const SWBScreenInfo &s : swbCore.screens) {
      if (!s.defined || (window->screenId != SWB_INVALID_ID && s.id != window->screenId)) {
         continue;
      }
      Rect r;
      ScreenRect(&s, &r);
      if (Rect_IsEqual(&r, &src)) {
         return (int32)s.id;
      }
   }
   return -1;
}


void
SWBWindow_PointsToPixels(const SWBWindowInfo *window, const Rect *in, Rect *out)
{
   Rect pixels;

   SWBWindow_GetPixelDestRect(window, &pixels);
   Rect_MapRect(&window->destRect, &pixels, in, out, TRUE);
}


Bool
SWBWindow_ScreenRectToWindow(uint32 screenId, const Rect *rect, const SWBWindowInfo *window,
                             Rect *outDest, Rect *outSrc)
{
   static const Rect zero = { 0, 0, 0, 0 };
   Rect src, desktop, clipped;

   *outDest = zero;
   if (outSrc != NULL) {
      *outSrc = zero;
   }
   if (Rect_IsEmpty(rect) ||
       (window->screenId != SWB_INVALID_ID && window->screenId != screenId) ||
       !DesktopSrcRect(window, &src)) {
      return FALSE;
   }
   desktop = *rect;
   if (screenId != SWB_INVALID_ID) {
      const SWBScreenInfo *s = SWBScreen_Get((int32)std::min<uint32>(screenId, INT32_MAX));
      if (s == NULL) {
         return FALSE;
      }
      Point origin = { s->x, s->y };
      Rect_Translate(&desktop, rect, &origin);
   }
   if (!Rect_ClipAndMap(&clipped, &desktop, &src, NULL, &desktop)) {
      return FALSE;
   }
   Rect dest;
   Rect_MapRect(&src, &window->destRect, &clipped, &dest, TRUE);
   if (!Rect_Intersect(&dest, &dest, &window->destRect)) {
      return FALSE;
   }
   *outDest = dest;
   if (outSrc != NULL) {
      *outSrc = clipped;
   }
   return TRUE;
}


Bool
SWBWindow_DestRectToScreen(const SWBWindowInfo *window, const Rect *pixelRect,
                           uint32 screenId, Bool expand, Rect *outScreen, Rect *outPixel)
{
   static const Rect zero = { 0, 0, 0, 0 };
   Rect src, pixels, area, desktop, part, local;

   *outScreen = zero;
   if (outPixel != NULL) {
      *outPixel = zero;
   }
   const SWBScreenInfo *s = SWBScreen_Get((int32)std::min<uint32>(screenId, INT32_MAX));
   if (Rect_IsEmpty(pixelRect) || !DesktopSrcRect(window, &src) || s == NULL) {
      return FALSE;
   }
   SWBWindow_GetPixelDestRect(window, &pixels);
   Rect_Intersect(&area, pixelRect, &pixels);
   if (Rect_IsEmpty(&area)) {
      return FALSE;
   }
   Rect_MapRect(&pixels, &src, &area, &desktop, expand);

   Rect screenRect;
   ScreenRect(s, &screenRect);
   if (!Rect_IntersectRelative(&screenRect, &desktop, &local, &part)) {
      return FALSE;
   }
   *outScreen = local;

   Rect back;
   Rect_MapRect(&src, &pixels, &part, &back, expand);
   if (!Rect_Intersect(&back, &back, &pixels)) {
      *outScreen = zero;
      return FALSE;
   }
   if (outPixel != NULL) {
      *outPixel = back;
   }
   return TRUE;
}
