/*
 * swbDoubles.cpp --
 *
 *    A window table standing in for the window builder in the X layer's
 *    tests: the queries the X layer makes of it, and the window
 *    compositor's damage call, recorded in the fake core's call list.
 */

#include <map>

#include "bitvector.h"
#include "fakeCore.h"
#include "kvrXServices.h"
#include "swb.h"
#include "swbCursor.h"
#include "swbWinComp.h"
#include "xDoubles.h"

namespace {

std::map<uint32, SWBWindow> windows;
BitVector *ids;

void
RebuildIds(void)
{
   if (ids == NULL) {
      ids = BitVector_AllocOrPanic(4096);
   }
   for (uint32 i = 0; i < 4096; i++) {
      BitVector_Clear(ids, i);
   }
   for (const auto &w : windows) {
      BitVector_Set(ids, w.first);
   }
}

} // namespace


void
XDoubles_DefineWindow(uint32 id, uint64 hostWindow, uint32 flags, Rect destRect)
{
   SWBWindow w = {};
   w.info.id = id;
   w.info.flags = flags;
   w.info.hostWindow = hostWindow;
   w.info.destRect = destRect;
   w.info.hostWidth = (uint32)(destRect.right - destRect.left);
   w.info.hostHeight = (uint32)(destRect.bottom - destRect.top);
   windows[id] = w;
   RebuildIds();
}


void
XDoubles_RemoveWindows(void)
{
   windows.clear();
   RebuildIds();
}


SWBWindow *
SWBWindow_Get(uint32 id)
{
   auto it = windows.find(id);
   return it == windows.end() ? NULL : &it->second;
}


Bool
SWBWindow_GetInfo(uint32 id, SWBWindowInfo *out)
{
   SWBWindow *w = SWBWindow_Get(id);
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
   RebuildIds();
   return ids;
}


BitVector *
SWBWindow_CopyIdSet(void)
{
   RebuildIds();
   return BitVector_CloneOrPanic(ids);
}


uint32
SWB_GetNumWindows(void)
{
   return (uint32)windows.size();
}


void
SWBWindow_ScheduleDestroy(SWBWindow *window)
{
   FakeCore_Record("SWBWindow_ScheduleDestroy(%u)", window->info.id);
}


Bool
SWB_WindowToHostPoint(uint32 windowId, const Point *point, Point *out)
{
   auto it = xDoubles.hostOrigins.find(windowId);
   if (SWBWindow_Get(windowId) == NULL || it == xDoubles.hostOrigins.end()) {
      return FALSE;
   }
   out->x = point->x + it->second.x;
   out->y = point->y + it->second.y;
   return TRUE;
}


void
SWBWinComp_DamageWindowRect(const SWBWindowInfo *window, const Rect *rect)
{
   FakeCore_Record("SWBWinComp_DamageWindowRect(%u,(%d,%d,%d,%d))", window->id, rect->left,
                   rect->top, rect->right, rect->bottom);
}


/* No guest screen is defined here; the input pipeline, linked for the keyboard device, asks. */
Bool
SWBScreen_GetInfo(uint32 id, SWBScreenInfo *out)
{
   (void)id;
   (void)out;
   return FALSE;
}


void
SWBScreen_ToDesktopPoint(const SWBScreenInfo *screen, const Point *in, Point *out)
{
   out->x = in->x + screen->x;
   out->y = in->y + screen->y;
}


/* What the input pipeline's pointer stages ask: no screen, window or cursor. */
Bool SWBCursor_IsVisible(void) { return FALSE; }
void SWBCursor_SetState(const SWBCursorState *) {}
void SWBScreen_IterInit(uint32 *iter) { *iter = 0; }
SWBScreenInfo *SWBScreen_IterNext(uint32 *) { return NULL; }
Bool SWBWindow_UngrabRegionContainsPoint(uint32, const Point *) { return FALSE; }

Bool
SWB_FindGroupWindowAtDesktopPoint(const Point *, uint32, SWBWindowInfo *, Point *)
{
   return FALSE;
}

Bool
SWB_FindGroupWindowAtPoint(uint32, const Point *, uint32, SWBWindowInfo *, Point *)
{
   return FALSE;
}

Bool SWB_FindScreenAtPoint(const Point *, Bool, Point *, SWBScreenInfo *) { return FALSE; }
Bool SWB_FindWindowAtPoint(const Point *, uint32 *, Point *, uint32 *) { return FALSE; }
Bool SWB_WindowToDesktopPoint(uint32, const Point *, Point *) { return FALSE; }
Bool
SWB_WindowPointToScreen(uint32, const Point *, Bool, SWBScreenInfo *, Point *)
{
   return FALSE;
}

/* The host-cursor stage: the guest never defines a shape here. */
Bool SWBCursor_IsDefined(void) { return FALSE; }
const SWBCursorShape *SWBCursor_GetCurrent(void) { return NULL; }
void SWBCursor_CopyImage(const SWBCursorShape *, RasterCursorImage **copy) { *copy = NULL; }
RasterCursorImage *SWBCursor_ToAlpha(RasterCursorImage *copy, Bool, Bool *) { return copy; }
RasterCursorImage *SWBCursor_Scale(RasterCursorImage *copy, Bool *, double, double) { return copy; }
void SWBCursor_FreeImage(RasterCursorImage *) {}

void
SWBCursor_WindowScale(const SWBWindowInfo *, double *sx, double *sy)
{
   *sx = 1.0;
   *sy = 1.0;
}

void
SWBWinComp_SetSoftCursor(Bool on, uint32 windowId)
{
   FakeCore_Record("SWBWinComp_SetSoftCursor(%d,%u)", on, windowId);
}

/* The host mouse's absolute grab confines only a window alone in its group. */
Bool SWBWindow_IsOnlyInGroup(uint32 id) { return SWBWindow_Get(id) != NULL; }
