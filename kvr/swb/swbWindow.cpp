/*
 * swbWindow.cpp --
 *
 *    SWB windows: validation of a window record against the renderer's
 *    limits, definition with change detection, destruction, the group
 *    rings and the choice of the primary window.
 *
 *    The table, the counters and the group links change under
 *    swbDataLock; listeners, database calls and frame requests run after
 *    it is released, with a copy of the record.
 */

#include <limits.h>
#include <string.h>

#include <algorithm>

#include "bitvector.h"
#include "kvr.h"
#include "kvrControlMgr.h"
#include "kvrFrame.h"
#include "kvrVmdb.h"
#include "log.h"
#include "panic.h"
#include "renderMain.h"
#include "swbInt.h"
#include "swbListeners.h"

namespace {

SWBWindow *
Slot(uint32 id)
{
   return (SWBWindow *)DynArray_AddressOf(&swbCore.windows.array, id);
}


/* The head of a group, or SWB_INVALID_ID. */
uint32
GroupHead(uint32 groupId)
{
   if (groupId >= DynArray_Count(&swbCore.groups.array) ||
       !BitVector_Test(swbCore.groups.used, groupId)) {
      return SWB_INVALID_ID;
   }
   return *(uint32 *)DynArray_AddressOf(&swbCore.groups.array, groupId);
}


void
SetGroupHead(uint32 groupId, uint32 head)
{
   *(uint32 *)DynArray_AddressOf(&swbCore.groups.array, groupId) = head;
   SlotArray_SetUsed(&swbCore.groups, groupId, head != SWB_INVALID_ID);
}


/* Links w into the group its record names; alone when there is none. */
void
GroupLink(SWBWindow *w)
{
   uint32 id = w->info.id;
   uint32 g = w->info.groupId;

   w->nextInGroup = w->prevInGroup = id;
   if (g == SWB_INVALID_ID) {
      return;
   }
   uint32 head = GroupHead(g);
   if (head != SWB_INVALID_ID) {
      SWBWindow *h = Slot(head);
      w->nextInGroup = h->nextInGroup;
      w->prevInGroup = head;
      Slot(h->nextInGroup)->prevInGroup = id;
      h->nextInGroup = id;
      return;
   }
   if (g >= DynArray_Count(&swbCore.groups.array) &&
       !SlotArray_SetCount(&swbCore.groups, g + 1)) {
      return;     /* the window stays alone */
   }
   SetGroupHead(g, id);
}


/* Takes w out of the ring of group g. */
void
GroupUnlink(SWBWindow *w, uint32 g)
{
   uint32 id = w->info.id;

   if (w->nextInGroup == id) {
      if (g != SWB_INVALID_ID && GroupHead(g) == id) {
         SetGroupHead(g, SWB_INVALID_ID);
      }
   } else {
      Slot(w->prevInGroup)->nextInGroup = w->nextInGroup;
      Slot(w->nextInGroup)->prevInGroup = w->prevInGroup;
      if (g != SWB_INVALID_ID && GroupHead(g) == id) {
         SetGroupHead(g, w->nextInGroup);
      }
   }
   w->nextInGroup = w->prevInGroup = id;
}


/* The SWBWindowEvent bits by which b differs from a. */
uint32
ChangeMask(const SWBWindowInfo *a, const SWBWindowInfo *b)
{
   auto rectDiffers = [](const Rect &x, const Rect &y) {
      return memcmp(&x, &y, sizeof x) != 0;
   };
   uint32 flagsChanged = a->flags ^ b->flags;
   uint32 mask = 0;

   if (a->screenId != b->screenId) {
      mask |= SWB_WINDOW_EVENT_SCREEN;
   }
   if (rectDiffers(a->srcRect, b->srcRect)) {
      mask |= SWB_WINDOW_EVENT_SRC_RECT;
   }
   if (rectDiffers(a->destRect, b->destRect) || a->pixelScale != b->pixelScale) {
      mask |= SWB_WINDOW_EVENT_DEST_RECT;
   }
   if (a->hostWindow != b->hostWindow || a->hostSurface != b->hostSurface ||
       a->hostGeneration != b->hostGeneration || a->hostWidth != b->hostWidth ||
       a->hostHeight != b->hostHeight || a->uiDraws != b->uiDraws ||
       a->uiMachPort != b->uiMachPort) {
      mask |= SWB_WINDOW_EVENT_HOST_WINDOW;
   }
   if ((flagsChanged & SWB_WINDOW_ENABLE_MOUSE) != 0) {
      mask |= SWB_WINDOW_EVENT_ENABLE_MOUSE;
   }
   if ((flagsChanged & SWB_WINDOW_ALLOW_KVR_GRAB) != 0) {
      mask |= SWB_WINDOW_EVENT_ALLOW_GRAB;
   }
   if (a->groupId != b->groupId) {
      mask |= SWB_WINDOW_EVENT_GROUP;
   }
   if (a->clipRegion != b->clipRegion) {
      mask |= SWB_WINDOW_EVENT_CLIP_REGION;
   }
   if ((flagsChanged & SWB_WINDOW_HAS_HOST_ORIGIN) != 0 ||
       a->hostOrigin.x != b->hostOrigin.x || a->hostOrigin.y != b->hostOrigin.y) {
      mask |= SWB_WINDOW_EVENT_HOST_ORIGIN;
   }
   if (a->mouseUngrabRegion != b->mouseUngrabRegion) {
      mask |= SWB_WINDOW_EVENT_UNGRAB_REGION;
   }
   for (uint32 n = 0; n < SWB_NUM_OVERLAYS; n++) {
      const SWBWindowOverlay &oa = a->overlays[n];
      const SWBWindowOverlay &ob = b->overlays[n];
      bool hadBitmap = oa.bitmapId != SWB_INVALID_ID;
      bool changed = false;

      if (oa.bitmapId != ob.bitmapId) {
         mask |= SWB_WINDOW_EVENT_OVERLAY_BITMAP;
         changed = true;
      }
      if (oa.alpha != ob.alpha) {
         mask |= hadBitmap ? SWB_WINDOW_EVENT_OVERLAY_ALPHA : 0;
         changed = true;
      }
      if (rectDiffers(oa.rect, ob.rect)) {
         mask |= hadBitmap ? SWB_WINDOW_EVENT_OVERLAY_RECT : 0;
         changed = true;
      }
      if (changed || oa.aboveMouse != ob.aboveMouse) {
         mask |= SWB_WINDOW_EVENT_OVERLAY(n);
      }
   }
   if ((flagsChanged & SWB_WINDOW_IS_RENDERING) != 0) {
      mask |= SWB_WINDOW_EVENT_IS_RENDERING;
   }
   if ((flagsChanged & SWB_WINDOW_LIMIT_REFRESH_RATE) != 0) {
      mask |= SWB_WINDOW_EVENT_LIMIT_REFRESH;
   }
   return mask;
}


void
LogWindowCount(void)
{
   Log_Info("SWBWindow: Number of KVRWindows changed: %d rendering KVRWindow(s) of total %d.\n",
            swbCore.numRenderingWindows, (int)swbCore.numWindows);
}


void
TellListeners(SWBWindowInfo *window, uint32 mask)
{
   KVRHWinMux_OnWindowEvent(window, mask);
   SWBWinComp_OnWindowEvent(window, mask);
   KVRCursorPosition_OnWindowEvent(window, mask);
   KVRHostCursor_OnWindowEvent(window, mask);
}


int32
Width(const Rect &r)
{
   return (int32)std::clamp<int64>((int64)r.right - r.left, INT32_MIN, INT32_MAX);
}


int32
Height(const Rect &r)
{
   return (int32)std::clamp<int64>((int64)r.bottom - r.top, INT32_MIN, INT32_MAX);
}

} // namespace


void
SWBWindow_InitInfo(SWBWindowInfo *window, uint32 id)
{
   memset(window, 0, sizeof *window);
   window->id = id;
   window->groupId = SWB_INVALID_ID;
   window->screenId = SWB_INVALID_ID;
   window->flags = SWB_WINDOW_ENABLE_MOUSE | SWB_WINDOW_ALLOW_KVR_GRAB;
   window->pixelScale = 1;
   for (SWBWindowOverlay &o : window->overlays) {
      o.bitmapId = SWB_INVALID_ID;
      o.alpha = 255;
      o.aboveMouse = 1;
   }
}


Bool
SWBWindow_Validate(const SWBWindowInfo *w)
{
   int32 max = (int32)std::min<uint32>(RenderMain_GetMaxTextureSize(), INT32_MAX);
   uint32 *counter = &swbCore.validationLogCount;
   const Rect &d = w->destRect;
   const Rect &s = w->srcRect;
   Rect p, h;

   if (SWBLogDetail()) {
      *counter = 0;
   }
   if (w->id >= SWB_MAX_WINDOWS) {
      Log_InfoThrottled(counter, "SWBWindow: Window validation failed: invalid window id %u.\n",
                        w->id);
      return FALSE;
   }
   if (w->groupId + 1 > SWB_MAX_GROUPS) {
      Log_InfoThrottled(counter, "SWBWindow: Window #%u validation failed: invalid group id "
                        "%u.\n", w->id, w->groupId);
      return FALSE;
   }
   if (w->hostWindow == 0 && w->hostSurface == 0) {
      Log_InfoThrottled(counter, "SWBWindow: Window #%u validation failed: no valid host "
                        "window or host surface.\n", w->id);
      return FALSE;
   }
   if (w->pixelScale == 0) {
      Log_InfoThrottled(counter, "SWBWindow: Window #%u validation failed: invalid pixel "
                        "scale %u.\n", w->id, w->pixelScale);
      return FALSE;
   }

   SWBWindow_GetPixelDestRect(w, &p);
   if (Rect_IsEmpty(&p) || Width(p) > max || Height(p) > max) {
      Log_InfoThrottled(counter, "SWBWindow: Window #%u validation failed: invalid dest rect "
                        "dest XYWH(%d, %d, %d, %d), pixelScale=%u, pixel XYWH(%d, %d, %d, "
                        "%d), maxWindowSize=%d.\n", w->id, d.left, d.top, Width(d),
                        Height(d), w->pixelScale, p.left, p.top, Width(p), Height(p), max);
      return FALSE;
   }
   if (p.left < -max || p.top < -max || p.right > max || p.bottom > max) {
      Log_InfoThrottled(counter, "SWBWindow: Window #%u definition failed: invalid dest "
                        "location dest XYWH(%d, %d, %d, %d), pixelScale=%u, pixel XYWH(%d, "
                        "%d, %d, %d), maxWindowSize=%d.\n", w->id, d.left, d.top, Width(d),
                        Height(d), w->pixelScale, p.left, p.top, Width(p), Height(p), max);
      return FALSE;
   }
   if (Rect_IsEmpty(&s) || (int64)s.right - s.left >= INT32_MAX ||
       (int64)s.bottom - s.top >= INT32_MAX) {
      Log_InfoThrottled(counter, "SWBWindow: Window #%u validation failed: invalid source "
                        "rect XYWH (%d, %d, %d, %d), maxWindowSize=%d.\n", w->id, s.left,
                        s.top, Width(s), Height(s), max);
      return FALSE;
   }
   SWBWindow_GetHostPixelRect(w, &h);
   if (Rect_IsEmpty(&h) || Width(h) > max || Height(h) > max) {
      Log_InfoThrottled(counter, "SWBWindow: Window #%u validation failed: invalid host "
                        "window pixelScale=%u, pixel XYWH(%d, %d, %d, %d), "
                        "maxWindowSize=%d.\n", w->id, w->pixelScale, h.left, h.top,
                        Width(h), Height(h), max);
      return FALSE;
   }
   if (!Rect_Contains(&h, &p)) {
      Log_InfoThrottled(counter, "SWBWindow: Window #%u validation failed: dest larger than "
                        "hostWindow pixelScale=%u, dest XYWH(%d, %d, %d, %d), hostWindow "
                        "XYWH(%d, %d, %d, %d)\n", w->id, w->pixelScale, p.left, p.top,
                        Width(p), Height(p), h.left, h.top, Width(h), Height(h));
      return FALSE;
   }
   return TRUE;
}


void
SWBWindow_Define(const SWBWindowInfo *window)
{
   uint32 id = window->id;
   uint32 mask;
   bool countChanged = false;
   SWBWindowInfo copy;

   {
      SWBDataLock lock;
      SWBWindow *w = SWBWindow_Get(id);

      if (w != NULL) {
         uint32 oldGroup = w->info.groupId;
         mask = ChangeMask(&w->info, window);
         w->info = *window;
         if ((mask & SWB_WINDOW_EVENT_GROUP) != 0) {
            GroupUnlink(w, oldGroup);
            GroupLink(w);
         }
         if ((mask & SWB_WINDOW_EVENT_IS_RENDERING) != 0) {
            swbCore.numRenderingWindows +=
               (window->flags & SWB_WINDOW_IS_RENDERING) != 0 ? 1 : -1;
            countChanged = true;
         }
      } else {
         if (id >= DynArray_Count(&swbCore.windows.array) &&
             !SlotArray_SetCount(&swbCore.windows, id + 1)) {
            Panic("SWBWindow: Unable to resize window array.\n");
         }
         w = Slot(id);
         memset(w, 0, sizeof *w);
         w->info = *window;
         SlotArray_SetUsed(&swbCore.windows, id, TRUE);
         GroupLink(w);
         swbCore.numWindows++;
         if ((window->flags & SWB_WINDOW_IS_RENDERING) != 0) {
            swbCore.numRenderingWindows++;
         }
         mask = SWB_WINDOW_EVENT_DEFINED;
         countChanged = true;
      }
   }
   if (countChanged) {
      LogWindowCount();
   }
   if (mask == 0) {
      return;
   }
   {
      SWBDataLock lock;
      SWBWindow *w = SWBWindow_Get(id);
      SWBWinOverlay_UpdateWindow(w);
      copy = w->info;
   }

   TellListeners(&copy, mask);

   if ((mask & SWB_WINDOW_EVENT_DEFINED) != 0) {
      uint64 hostWindow = 0, handle = 0;
      KVRHWinMux_GetHostWindow(id, &hostWindow, &handle);
      KVRControlMgr_NotifyHostWindow(id, copy.hostWindow, handle);
      if (handle != 0) {
         KVRVmdb_UpdateLocalConsole(copy.hostWindow, handle);
      }
   }
   if ((mask & SWB_WINDOW_EVENT_NEEDS_FRAME) != 0) {
      KVRFrame_Request();
   }
}


void
SWBWindow_Destroy(SWBWindow *window)
{
   SWBWindowInfo copy = window->info;
   uint32 id = copy.id;

   if (SWBWindow_Get(id) != window) {
      return;     /* not a defined window's record: nothing to destroy */
   }
   KVRVmdb_RemoveLocalConsole(&copy);
   {
      SWBDataLock lock;
      if ((copy.flags & SWB_WINDOW_IS_RENDERING) != 0) {
         swbCore.numRenderingWindows--;
      }
      GroupUnlink(window, copy.groupId);
      SWBWinOverlay_ReleaseWindow(window);
      SlotArray_SetUsed(&swbCore.windows, id, FALSE);
      swbCore.numWindows--;
   }
   TellListeners(&copy, SWB_WINDOW_EVENT_DESTROYED);
   LogWindowCount();
}


void
SWBWindow_ScheduleDestroy(SWBWindow *window)
{
   {
      SWBDataLock lock;
      window->info.flags |= SWB_WINDOW_PENDING_DESTROY;
   }
   KVR_ScheduleDeferredWork(3);
}


void
SWBWindow_DestroyAll(void)
{
   for (uint32 id = 0; id < DynArray_Count(&swbCore.windows.array); id++) {
      SWBWindow *w = SWBWindow_Get(id);
      if (w != NULL) {
         SWBWindow_Destroy(w);
      }
   }
   SWBDataLock lock;
   SlotArray_SetCount(&swbCore.windows, 0);
   SlotArray_Trim(&swbCore.windows);
}


SWBWindow *
SWBWindow_Get(uint32 id)
{
   if (id == SWB_INVALID_ID || id >= DynArray_Count(&swbCore.windows.array) ||
       !BitVector_Test(swbCore.windows.used, id)) {
      return NULL;
   }
   return Slot(id);
}


Bool
SWBWindow_GetInfo(uint32 id, SWBWindowInfo *out)
{
   SWBDataLock lock;
   const SWBWindow *w = SWBWindow_Get(id);

   if (w == NULL) {
      return FALSE;
   }
   *out = w->info;
   out->clipRegion = NULL;
   return TRUE;
}


const BitVector *
SWBWindow_GetIdSet(void)
{
   return swbCore.windows.used;
}


BitVector *
SWBWindow_CopyIdSet(void)
{
   SWBDataLock lock;
   return BitVector_Clone(swbCore.windows.used);
}


uint32
SWB_GetNumWindows(void)
{
   SWBDataLock lock;
   return swbCore.numWindows;
}


int32
SWBWindow_PickPrimary(void)
{
   static const uint32 wanted[] = {
      SWB_WINDOW_ENABLE_MOUSE | SWB_WINDOW_ALLOW_KVR_GRAB,
      SWB_WINDOW_ENABLE_MOUSE,
      0,
   };
   uint32 count = DynArray_Count(&swbCore.windows.array);

   for (uint32 flags : wanted) {
      for (uint32 id = 0; id < count; id++) {
         const SWBWindow *w = SWBWindow_Get(id);
         if (w != NULL && (w->info.flags & flags) == flags) {
            return (int32)id;
         }
      }
   }
   return -1;
}


Bool
SWBWindow_IsOnlyInGroup(uint32 id)
{
   SWBDataLock lock;
   const SWBWindow *w = SWBWindow_Get(id);

   return w != NULL && w->nextInGroup == id;
}


Bool
SWBWindow_UngrabRegionContainsPoint(uint32 id, const Point *point)
{
   SWBDataLock lock;
   const SWBWindow *w = SWBWindow_Get(id);

   if (w == NULL || w->info.mouseUngrabRegion == NULL) {
      return FALSE;
   }
   const SWBClip *clip = w->info.mouseUngrabRegion;
   for (uint32 i = 0; i < clip->count; i++) {
      if (Rect_ContainsPoint(&clip->rects[i], point)) {
         return TRUE;
      }
   }
   return FALSE;
}


Bool
SWBWindow_GetHostOrigin(const SWBWindow *window, Point *out)
{
   if ((window->info.flags & SWB_WINDOW_HAS_HOST_ORIGIN) == 0) {
      return FALSE;
   }
   *out = window->info.hostOrigin;
   return TRUE;
}


SWBWinOverlayBitmap *
SWBWindow_GetOverlayBitmap(const SWBWindow *window, uint32 n)
{
   return n < SWB_NUM_OVERLAYS ? window->overlayBitmaps[n] : NULL;
}


SWBWindow *
SWBWindow_NextInGroup(const SWBWindow *window)
{
   return SWBWindow_Get(window->nextInGroup);
}
