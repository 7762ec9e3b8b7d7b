/*
 * swbWinComp.cpp --
 *
 *    The window compositor. Each frame has two phases: damage, where every
 *    rendering window decides whether it is presented straight from one
 *    screen's surface or from its own image, collects the screens' damage
 *    mapped into it and recomposes its own image; then present, where the
 *    overlays, the debug text and the software cursor are drawn on the
 *    image and the multiplexer shows it.
 *
 *    The SWB window records are read without swbDataLock: everything here
 *    runs on the core thread under kvrLock, as every definer does.
 */

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "bitvector.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrFrame.h"
#include "kvrRenderOps.h"
#include "log.h"
#include "renderMain.h"
#include "sFont.h"
#include "swbCursor.h"
#include "swbListeners.h"
#include "swbSurfaces.h"
#include "swbWinCompInt.h"
#include "vm_assert.h"

// Turns window, screen and cursor events into per-window records and, once a frame, turns the
// damage in those records into presented pixels. Pixels waiting to be redrawn collect in a
// record's damage region, then move to presentDamage, where they stay until a present succeeds.
// Overlays, debug text and cursor are painted into the window's own image, so the next damage
// phase must first mark their old places for repair from the screens. The event handlers and
// SWBWinComp_ComposeWindows do nothing until SWBWinComp_PowerOn has set up the shared state in
// swbWinComp.
SWBWinCompState swbWinComp;

namespace {

constexpr uint32 FORMAT_X8R8G8B8 = 1;
constexpr uint32 FORMAT_A8R8G8B8 = 2;
constexpr uint32 OPAQUE_BLACK = 0xFF000000u;
constexpr uint32 FEATURE_FAST_PRESENT = 1;    /* presents are cheap: a shorter limit */
constexpr uint32 FEATURE_PRECISE_SCALE = 2;   /* scales parts of an image exactly */
constexpr uint32 FONT_WIDTH = 2048, FONT_CELL = 8;

// Returns any slot in use, including one whose window has gone and whose record was reset. The
// count is tested first, so an id past the end never reaches the bit vector or the array.
SWBWinCompWindow *
Record(uint32 id)
{
   if (id >= DynArray_Count(&swbWinComp.windows.array) ||
       !BitVector_Test(swbWinComp.windows.used, id)) {
      return NULL;
   }
   return (SWBWinCompWindow *)DynArray_AddressOf(&swbWinComp.windows.array, id);
}


// A slot stays in use after ResetRecord, so code that needs live regions and surfaces must come
// through here rather than through Record.
SWBWinCompWindow *
ActiveRecord(uint32 id)
{
   SWBWinCompWindow *r = Record(id);
   return r != NULL && r->active ? r : NULL;
}


bool
IsRendering(const SWBWindow *w)
{
   return w != NULL && (w->info.flags & SWB_WINDOW_IS_RENDERING) != 0;
}


bool
AnyRendering(void)
{
   const BitVector *ids = SWBWindow_GetIdSet();
   uint32 id = 0;

   // The search starts at id itself, so id has to step past each hit or the same window would be
   // found again. The other walks over the id set follow the same pattern.
   while (ids != NULL && BitVector_FindNextBit(ids, id, TRUE, &id)) {
      if (IsRendering(SWBWindow_Get(id))) {
         return true;
      }
      id++;
   }
   return false;
}


Bool
Feature(uint32 feature)
{
   const KVRRenderOps *ops = KVRRenderOps_Live();
   return ops->queryFeature != NULL && ops->queryFeature(feature);
}


// With the feature the gap is 50 ms, about 20 presents a second; without it 200 ms, about 5. The
// answer belongs to the live renderer, so it is asked for again at power on and in
// SWBWinComp_RecreateAll.
void
SetMinPresentInterval(void)
{
   swbWinComp.minPresentIntervalUs = Feature(FEATURE_FAST_PRESENT) ? 50000 : 200000;
}


// Resets only the count and the bounds. The complexity limits given by InitWindowRegion stay in
// force, so the region can be filled again at once, which Region_Cleanup followed by reuse would
// not allow without a new setup.
void
EmptyRegion(Region *r)
{
   r->numRects = 0;
   r->boundsValid = TRUE;
   r->bounds = Rect{ 0, 0, 0, 0 };
}


SurfaceImageRef
Image(uint32 sid)
{
   return SurfaceImageRef{ sid, 0, 0 };
}


// The fields run x, y, z, then width, height, depth. Left and top are cast to unsigned, so the
// rectangle must already be clipped to non-negative coordinates.
SurfaceBox
Box(const Rect &r)
{
   return SurfaceBox{ (uint32)r.left, (uint32)r.top, 0, (uint32)(r.right - r.left),
                      (uint32)(r.bottom - r.top), 1 };
}


uint32
Define(uint16 bindFlags, uint16 miscFlags, uint32 format, uint32 width, uint32 height)
{
   // A zero width or height becomes 1, so an empty window still gets a surface.
   SurfaceExtent size = { std::max(width, 1u), std::max(height, 1u), 1 };
   return KVRRenderOps_DefineSurface(KVRRenderOps_Live(), bindFlags, 0, 2, miscFlags,
                                     KVR_SURFACE_KIND_WINCOMP, format, 1, 1, 0, 0, size, 1,
                                     0, NULL);
}


void
Fill(uint32 sid, uint32 colour, const Rect &r)
{
   if (Rect_IsEmpty(&r)) {
      return;
   }
   SurfaceImageRef image = Image(sid);
   SurfaceRect rect = { (uint32)r.left, (uint32)r.top, (uint32)(r.right - r.left),
                        (uint32)(r.bottom - r.top) };
   KVRRenderOps_Live()->basicColorFill(&image, colour, &rect);
   // The fill goes straight to the ops table, so the write is stamped here by hand. Other direct
   // ops calls in the compositor are likewise followed by SWBStampAccess; a new one needs the
   // same.
   KVRRenderOps_GetSurface(sid)->gpuWriteSeq = KVRRenderOps_CurrentStamp();
}


/* Uploads 32-bit rows of 4 * width bytes into the whole of a surface. */
void
Upload(uint32 sid, uint32 format, uint32 width, uint32 height, const uint8 *data,
       uint32 pitch)
{
   SDrawImage src = { format, width, height, 1, pitch, pitch * height, (uint8 *)data };
   SurfaceImageRef dst = Image(sid);
   Rect all = { 0, 0, (int32)width, (int32)height };
   SurfaceCopyBox box = SWBCopyBox(all, 0, 0);
   KVRRenderOps_Upload(&src, &dst, 0, &box);
}


// Drops the cached cursor images so that the next DrawCursor uploads new ones. Each has flag is
// cleared with its surface, since DrawCursor picks alpha or masked drawing by these flags and a
// stale one would choose the wrong kind.
void
ReleaseCursorSurfaces(SWBWinCompWindow *r)
{
   if (!r->cursorCached) {
      return;
   }
   struct {
      uint8 *has;
      uint32 *sid;
   } parts[] = { { &r->hasAlpha, &r->cursorAlphaSurface },
                 { &r->hasAnd, &r->cursorAndSurface },
                 { &r->hasXor, &r->cursorXorSurface } };
   for (auto &p : parts) {
      if (*p.has) {
         SWBDestroySurface(p.sid);
         *p.has = FALSE;
      }
   }
   r->cursorCached = FALSE;
}


// Makes every overlay surface afresh from the window's current bitmaps. An overlay whose bitmap is
// absent or fails the checks stays undefined, and DrawOverlays then skips it.
void
RebuildOverlays(SWBWinCompWindow *r)
{
   const SWBWindow *w = SWBWindow_Get(r->windowId);

   for (uint32 n = 0; n < SWB_NUM_OVERLAYS; n++) {
      SWBWinCompOverlay &o = r->overlays[n];
      if (o.defined) {
         SWBDestroySurface(&o.surface);
         o.defined = FALSE;
      }
      o.drawn = FALSE;
      o.lastRect = Rect{ 0, 0, 0, 0 };
      const SWBWinOverlayBitmap *b = w != NULL ? SWBWindow_GetOverlayBitmap(w, n) : NULL;
      // The bitmap must hold all the rows that Upload will read, and each row must hold its 32-bit
      // pixels. At 100 by 50 the pitch must be at least 400, and with that pitch the capacity at
      // least 20000. The products are taken in 64 bits so that large sizes cannot wrap past the
      // test.
      if (b == NULL || b->data == NULL || b->width == 0 || b->height == 0 ||
          (uint64)b->pitch * b->height > b->capacity || b->pitch < 4 * (uint64)b->width) {
         continue;
      }
      o.surface = Define(0x28, 0, FORMAT_A8R8G8B8, b->width, b->height);
      Upload(o.surface, FORMAT_A8R8G8B8, b->width, b->height, b->data, b->pitch);
      o.defined = TRUE;
   }
}


// Rebuilds the clip in window pixels and damages the whole window whenever a clip is set or taken
// away. It needs an active record with a defined windowSurface, because it fills that surface and
// SWBWinComp_DamageWindow ignores inactive records.
void
RebuildClipRegion(SWBWinCompWindow *r, const SWBWindowInfo *info)
{
   bool hadClip = r->hasClipRegion;
   if (r->hasClipRegion) {
      Region_Cleanup(&r->clipRegion);
      r->hasClipRegion = FALSE;
   }
   const SWBClip *clip = info->clipRegion;
   if (clip == NULL || clip->count == 0) {
      if (hadClip) {
         /* What lay outside the old clip is transparent: draw it all again. */
         SWBWinComp_DamageWindow(info->id);
      }
      return;
   }
   Rect pixels;
   SWBWindow_GetPixelDestRect(info, &pixels);
   Region_Init(&r->clipRegion);
   Region_SetLimits(&r->clipRegion, 0, 0, NULL);
   for (uint32 i = 0; i < clip->count; i++) {
      Rect c;
      // Parts of the clip outside the window's pixel destination are dropped. If nothing is left,
      // the region is empty but hasClipRegion is still set, which differs from having no clip at
      // all.
      if (Rect_Intersect(&c, &clip->rects[i], &pixels)) {
         Region_UnionRect(&r->clipRegion, &c);
      }
   }
   r->hasClipRegion = TRUE;
   Rect host;
   SWBWindow_GetHostPixelRect(info, &host);
   Fill(r->windowSurface, 0, host);   /* outside the clip stays transparent */
   SWBWinComp_DamageWindow(info->id);
}


void
InitWindowRegion(Region *region, const SWBWindowInfo *info)
{
   Rect host;
   SWBWindow_GetHostPixelRect(info, &host);
   Region_Init(region);
   // A negative setting is raised to 0 before the cast; otherwise -1 would turn into a limit of
   // 4294967295.
   Region_SetLimits(region, (uint32)std::max(kvrConfig.kvr_windowRegionComplexityLimit, 0),
                    (uint32)std::max(kvrConfig.kvr_windowRegionTileSize, 0), &host);
}


// Fills in a slot that ClearSlot or ResetRecord has just prepared. RebuildOverlays and
// RebuildClipRegion test the old flags to decide what to free, so those flags must be valid on
// entry.
void
CreateRecord(SWBWinCompWindow *r, const SWBWindowInfo *info)
{
   Rect host;

   r->windowId = info->id;
   // Set before the clip region is built, because the damage added there is accepted only for an
   // active record.
   r->active = TRUE;
   InitWindowRegion(&r->damage, info);
   InitWindowRegion(&r->presentDamage, info);
   r->directScreen = -1;
   r->lastPresentUs = 0;
   r->cursorRect = Rect{ 0, 0, 0, 0 };
   r->cursorRectPending = FALSE;
   r->cursorCached = r->hasAnd = r->hasXor = r->hasAlpha = FALSE;
   r->cursorAndSurface = r->cursorXorSurface = r->cursorAlphaSurface = KVR_SURFACE_ID_NONE;
   RebuildOverlays(r);
   SWBWindow_GetHostPixelRect(info, &host);
   // Must come before RebuildClipRegion, which clears this surface to transparent when there is a
   // clip.
   r->windowSurface = Define(0x28, 8, FORMAT_A8R8G8B8, (uint32)host.right, (uint32)host.bottom);
   RebuildClipRegion(r, info);
   // Starting as FALSE makes the first DamagePhase that chooses the window's own image damage all
   // of it, so no undrawn pixels are shown.
   r->ownImage = FALSE;
}


// Frees what the record owns but leaves the slot in use and inactive. A second call returns at
// once, so the regions and surfaces are released only once.
void
ResetRecord(SWBWinCompWindow *r)
{
   if (!r->active) {
      return;
   }
   r->windowId = SWB_INVALID_ID;
   r->active = FALSE;
   Region_Cleanup(&r->damage);
   Region_Cleanup(&r->presentDamage);
   r->cursorRect = Rect{ 0, 0, 0, 0 };
   r->cursorRectPending = FALSE;
   ReleaseCursorSurfaces(r);
   for (SWBWinCompOverlay &o : r->overlays) {
      if (o.defined) {
         SWBDestroySurface(&o.surface);
         o.defined = FALSE;
      }
   }
   if (r->hasClipRegion) {
      Region_Cleanup(&r->clipRegion);
      r->hasClipRegion = FALSE;
   }
   SWBDestroySurface(&r->windowSurface);
}


// Gives a slot used for the first time a known state. Zero alone is not enough: the ids need their
// own "none" values, and a directScreen of 0 would name the first screen.
void
ClearSlot(SWBWinCompWindow *r)
{
   memset((void *)r, 0, sizeof *r);
   r->windowId = SWB_INVALID_ID;
   r->windowSurface = KVR_SURFACE_ID_NONE;
   r->directScreen = -1;
   for (SWBWinCompOverlay &o : r->overlays) {
      o.surface = KVR_SURFACE_ID_NONE;
   }
   r->cursorAndSurface = r->cursorXorSurface = r->cursorAlphaSurface = KVR_SURFACE_ID_NONE;
}


/* The record of a window, made afresh; NULL when the table cannot grow. */
SWBWinCompWindow *
RemakeRecord(const SWBWindowInfo *info)
{
   uint32 id = info->id;
   // The table is indexed by window id, so window 9 needs at least 10 slots.
   if (id >= DynArray_Count(&swbWinComp.windows.array) &&
       !SlotArray_SetCount(&swbWinComp.windows, id + 1)) {
      return NULL;
   }
   SWBWinCompWindow *r = (SWBWinCompWindow *)DynArray_AddressOf(&swbWinComp.windows.array, id);
   if (!BitVector_Test(swbWinComp.windows.used, id)) {
      SlotArray_SetUsed(&swbWinComp.windows, id, TRUE);
      ClearSlot(r);
   } else {
      ResetRecord(r);
   }
   CreateRecord(r, info);
   // A setting made for this one window through SWBWinComp_SetSoftCursor does not survive a
   // remake; the record goes back to the shared default.
   r->softCursorEnabled = swbWinComp.softCursorDefault;
   SWBWinComp_DamageWindow(id);
   KVRFrame_Request();
   return r;
}


// Compares the destination in pixels with the source size. From 1280 to 2560 wide is scaled but
// whole, as 2560 % 1280 is 0; from 1280 to 1920 leaves 640 and is fractional, and so is shrinking
// to 640. An empty source axis is left out of the remainder test to avoid dividing by zero.
void
UpdateScale(SWBWinCompWindow *r, const SWBWindowInfo *info)
{
   Rect pixels;
   SWBWindow_GetPixelDestRect(info, &pixels);
   int64 pw = (int64)pixels.right - pixels.left, ph = (int64)pixels.bottom - pixels.top;
   int64 sw = (int64)info->srcRect.right - info->srcRect.left;
   int64 sh = (int64)info->srcRect.bottom - info->srcRect.top;

   r->scaled = pw != sw || ph != sh;
   r->fractionalScale = (sw > 0 && pw % sw != 0) || (sh > 0 && ph % sh != 0);
}


/*
 * Drawing of one frame.
 */

void
Recompose(SWBWinCompWindow *r, const SWBWindowInfo *info)
{
   const KVRRenderOps *ops = KVRRenderOps_Live();
   SurfaceImageRef dst = Image(r->windowSurface);
   Region uncovered;

   Region_Init(&uncovered);
   Region_Copy(&uncovered, &r->damage);
   for (uint32 screen = 0; screen < SWB_MAX_SCREENS && r->damage.numRects != 0; screen++) {
      if (!SWBScreenComp_IsScreenEnabled(screen)) {
         continue;
      }
      uint32 srcSid = SWBScreenComp_GetScreenSurface(screen);
      for (uint32 i = 0; i < r->damage.numRects; i++) {
         Rect s, d;
         if (!SWBWindow_DestRectToScreen(info, &r->damage.rects[i], screen,
                                         r->fractionalScale, &s, &d)) {
            continue;
         }
         SurfaceImageRef src = Image(srcSid);
         if (srcSid == KVR_SURFACE_ID_NONE) {
            Fill(r->windowSurface, OPAQUE_BLACK, d);
         } else if (r->fractionalScale) {
            // A fractional scale passes the full source and destination boxes and uses the damaged
            // piece d only as the limit. Scaling each piece from its own rounded source rectangle
            // would shift the sampling and leave seams between pieces.
            Rect pixels, fullS, fullD;
            SWBWindow_GetPixelDestRect(info, &pixels);
            if (SWBWindow_DestRectToScreen(info, &pixels, screen, TRUE, &fullS, &fullD)) {
               SurfaceBox sb = Box(fullS), db = Box(fullD);
               ops->windowScaleBlt(&src, &dst, &sb, &db, &d);
               SWBStampAccess(srcSid, r->windowSurface);
            }
         } else if (r->hasClipRegion) {
            for (uint32 c = 0; c < r->clipRegion.numRects; c++) {
               Rect dPart, sPart;
               // Clips the destination to one clip rectangle and cuts the source by the matching
               // part, so the scale between the two is kept.
               if (!Rect_ClipAndMap(&dPart, &d, &r->clipRegion.rects[c], &sPart, &s)) {
                  continue;
               }
               if (r->scaled) {
                  KVRRenderOps_BlitRect(&src, &dst, &sPart, &dPart, 0);
               } else {
                  SurfaceCopyBox box = SWBCopyBox(dPart, sPart.left, sPart.top);
                  ops->surfaceCopy(&src, &dst, &box);
                  SWBStampAccess(srcSid, r->windowSurface);
               }
            }
         } else if (r->scaled) {
            KVRRenderOps_BlitRect(&src, &dst, &s, &d, 0);
         } else {
            SurfaceCopyBox box = SWBCopyBox(d, s.left, s.top);
            ops->surfaceCopy(&src, &dst, &box);
            SWBStampAccess(srcSid, r->windowSurface);
         }
         // The whole piece is subtracted, even where the clip region kept some of it from being
         // drawn; otherwise the final fill would paint those pixels opaque black.
         Region_SubtractRect(&uncovered, &d);
      }
   }
   for (uint32 i = 0; i < uncovered.numRects; i++) {
      Fill(r->windowSurface, OPAQUE_BLACK, uncovered.rects[i]);
   }
   Region_Cleanup(&uncovered);
}


// The screen's surface can stand in for the window only if nothing has to be scaled, clipped or
// drawn on top and the window shows a single screen over its full area. The screen argument is
// meaningful only when the result is true.
bool
MayPresentDirectly(const SWBWinCompWindow *r, const SWBWindowInfo *info, int32 *screen)
{
   const Rect whole = { 0, 0, (int32)info->hostWidth, (int32)info->hostHeight };
   const uint32 mouse = SWB_WINDOW_ENABLE_MOUSE;

   // The soft cursor counts against direct presenting even while it is hidden, because the test
   // looks at the settings and not at its visibility.
   if (r->scaled || memcmp(&info->destRect, &whole, sizeof whole) != 0 ||
       ((info->flags & mouse) != 0 && r->softCursorEnabled) || r->hasClipRegion ||
       kvrConfig.kvr_enableDebugTextOverlay) {
      return false;
   }
   for (const SWBWinCompOverlay &o : r->overlays) {
      if (o.defined) {
         return false;
      }
   }
   *screen = SWBWindow_SingleScreen(info);
   return *screen >= 0 && SWBScreenComp_GetScreenSurface((uint32)*screen) != KVR_SURFACE_ID_NONE;
}


// Chooses the source to present, gathers all damage, repairs the window image if it is in use, and
// hands the damage on to the present phase. Marks left by the last frame must be added before
// Recompose, or old cursors and overlays would stay in the image.
void
DamagePhase(SWBWinCompWindow *r, const SWBWindowInfo *info, uint32 mask)
{
   Rect host;
   SWBWindow_GetHostPixelRect(info, &host);

   r->directScreen = -1;
   int32 screen;
   if (MayPresentDirectly(r, info, &screen)) {
      r->directScreen = screen;
      if (r->ownImage) {
         // The surface being shown changes from the window's image to the screen's, so the whole
         // window has to be presented even if no pixel was damaged.
         Region_UnionRect(&r->presentDamage, &host);
         r->ownImage = FALSE;
      }
   } else if (!r->ownImage) {
      r->ownImage = TRUE;
      // The window image was not kept up to date while the screen was shown directly, so all of it
      // is redrawn.
      SWBWinComp_DamageWindow(info->id);
   }

   for (uint32 s = 0; s < SWB_MAX_SCREENS; s++) {
      // Bit s of the mask stands for screen s; a mask of 5 takes damage from screens 0 and 2 only.
      if ((mask & (1u << s)) == 0 || SWBScreen_Get((int32)s) == NULL) {
         continue;
      }
      const Region *damage = SWBScreenComp_GetScreenDamage(s);
      for (uint32 i = 0; i < damage->numRects; i++) {
         Rect dest;
         if (SWBWindow_ScreenRectToWindow(s, &damage->rects[i], info, &dest, NULL)) {
            SWBWinComp_AddDamagePoints(info->id, &dest);
         }
      }
   }

   if (r->cursorRectPending) {
      SWBWinComp_AddDamage(info->id, &r->cursorRect);
      r->cursorRectPending = FALSE;
   }
   for (SWBWinCompOverlay &o : r->overlays) {
      if (o.drawn) {
         // lastRect is kept in window points, as the overlay entry gives it, while the cursor and
         // debug text rectangles are already in pixels. Hence the two different damage calls.
         SWBWinComp_AddDamagePoints(info->id, &o.lastRect);
         o.drawn = FALSE;
      }
   }
   if (r->debugTextPending) {
      SWBWinComp_AddDamage(info->id, &r->debugTextRect);
      r->debugTextPending = FALSE;
   }

   // Without exact partial scaling, pieces scaled separately might not meet cleanly, so the damage
   // is reduced before it is drawn.
   if (r->fractionalScale && !Feature(FEATURE_PRECISE_SCALE)) {
      Region_Simplify(&r->damage, 1);
   }
   if (r->ownImage) {
      Recompose(r, info);
   }
   // Also done when presenting directly, where no image is recomposed but the screen's changes
   // still have to be shown.
   for (uint32 i = 0; i < r->damage.numRects; i++) {
      Region_UnionRect(&r->presentDamage, &r->damage.rects[i]);
   }
   EmptyRegion(&r->damage);
}


// Blends the overlays of one layer onto the window image. PresentPhase calls it twice, with 0
// before the cursor and 1 after it, which gives the stacking order. Each rectangle drawn is
// remembered so that the next DamagePhase can restore what lay beneath.
void
DrawOverlays(SWBWinCompWindow *r, const SWBWindowInfo *info, uint8 aboveMouse)
{
   Rect host;
   SWBWindow_GetHostPixelRect(info, &host);

   for (uint32 n = 0; n < SWB_NUM_OVERLAYS; n++) {
      SWBWinCompOverlay &o = r->overlays[n];
      const SWBWindowOverlay &entry = info->overlays[n];
      if (!o.defined || entry.aboveMouse != aboveMouse || Rect_IsEmpty(&entry.rect)) {
         continue;
      }
      int64 s = info->pixelScale;
      // Points become pixels in 64 bits and are then clamped, so a far-off rectangle cannot wrap
      // round into the window; it fails the containment test below instead.
      Rect p = { (int32)std::clamp<int64>(entry.rect.left * s, INT32_MIN, INT32_MAX),
                 (int32)std::clamp<int64>(entry.rect.top * s, INT32_MIN, INT32_MAX),
                 (int32)std::clamp<int64>(entry.rect.right * s, INT32_MIN, INT32_MAX),
                 (int32)std::clamp<int64>(entry.rect.bottom * s, INT32_MIN, INT32_MAX) };
      const KVRSurfaceRecord *surface = KVRRenderOps_GetSurface(o.surface);
      if (!Rect_Contains(&host, &p) || (int64)surface->width != (int64)p.right - p.left ||
          (int64)surface->height != (int64)p.bottom - p.top) {
         continue;   /* drawn 1:1 or not at all */
      }
      SurfaceImageRef src = Image(o.surface), dst = Image(r->windowSurface);
      Rect all = { 0, 0, (int32)surface->width, (int32)surface->height };
      SurfaceBox sb = Box(all), db = Box(p);
      KVRRenderOps_Live()->basicAlphaBlend(&src, &dst, &sb, &db);
      SWBStampAccess(o.surface, r->windowSurface);
      o.lastRect = entry.rect;
      o.drawn = TRUE;
      Region_UnionRect(&r->presentDamage, &p);
   }
}


// Lays the glyphs out in one row of 256 cells of 8 pixels, each at its character code times 8, so
// 'A' (65) starts at 520. DrawDebugText finds a glyph by the same sum, and cells without one stay
// black.
void
MakeFontSurface(void)
{
   static const float black[4] = { 0, 0, 0, 1 };
   static const float white[4] = { 1, 1, 1, 1 };
   SurfaceImageRef ref = Image(KVR_SURFACE_ID_NONE);
   KVRSurfaceMapping map;

   swbWinComp.fontSurface = Define(8, 0, FORMAT_A8R8G8B8, FONT_WIDTH, FONT_CELL);
   ref.sid = swbWinComp.fontSurface;
   KVRRenderOps_MapImage(&ref, KVR_MAP_WRITE | KVR_MAP_DISCARD, &map);
   SFont_FillTextBox(&map.image, 0, 0, 0, black, FONT_WIDTH / FONT_CELL);
   for (uint32 c = 32; c < 32 + SFONT_GLYPH_COUNT; c++) {
      SFont_DrawChar(&map.image, c * FONT_CELL, 0, 0, white, (uint8)c);
   }
   KVRRenderOps_Unmap(&map);
}


void
DrawDebugText(SWBWinCompWindow *r, const SWBWindowInfo *info)
{
   char text[128];
   const char *current = RenderMain_RendererName(RenderMain_GetCurrentRendererId());
   const char *forced = kvrConfig.kvr_forceRenderer;

   if (forced != NULL && forced[0] != '\0') {
      snprintf(text, sizeof text, "Renderer: %s (%s)\n", current, forced);
   } else {
      snprintf(text, sizeof text, "Renderer: %s\n", current);
   }
   if (swbWinComp.fontSurface == KVR_SURFACE_ID_NONE) {
      MakeFontSurface();
   }

   Rect host;
   SWBWindow_GetHostPixelRect(info, &host);
   // The cell follows the pixel scale, so a scale of 2 gives 16-pixel characters. The cap of 1024
   // keeps the size at 8192 or less.
   int32 cell = (int32)(FONT_CELL * std::min<uint32>(info->pixelScale, 1024));
   int32 x = 0, y = 0;
   SurfaceImageRef src = Image(swbWinComp.fontSurface), dst = Image(r->windowSurface);
   for (const char *p = text; *p != '\0'; p++) {
      if (*p == '\n') {
         x = 0;
         y += cell;
         continue;
      }
      Rect d = { x, y, x + cell, y + cell };
      // The cast to uint8 keeps bytes above 127 from giving negative offsets; the largest, 255,
      // starts at 2040 and still fits in the 2048-wide strip.
      int32 gx = (int32)((uint8)*p * FONT_CELL);
      Rect s = { gx, 0, gx + (int32)FONT_CELL, (int32)FONT_CELL };
      // A character that would cross the window's edge is left out whole, though x still advances.
      if (Rect_Contains(&host, &d)) {
         KVRRenderOps_BlitRect(&src, &dst, &s, &d, 0);
         Rect_Union(&r->debugTextRect, &d);
         Region_UnionRect(&r->presentDamage, &d);
      }
      x += cell;
   }
   r->debugTextPending = TRUE;
}


// Places the cursor by taking its position to desktop coordinates, mapping that into window pixels
// and subtracting the hot spot. The surfaces cached here hold the image already scaled for this
// window. They stay valid because a new cursor releases them and a change of window geometry
// remakes the record.
void
DrawCursor(SWBWinCompWindow *r, const SWBWindowInfo *info)
{
   RasterCursorImage *base = swbWinComp.cursor;
   if (base == NULL) {
      return;
   }
   double sx, sy;
   SWBCursor_WindowScale(info, &sx, &sy);
   Bool freeAfter = FALSE;
   RasterCursorImage *image = SWBCursor_Scale(base, &freeAfter, sx, sy);

   SWBCursorState state;
   SWBCursor_GetState(&state);
   Point pos = { state.x, state.y };
   // With a screen id the position is relative to that screen and must be moved to the desktop;
   // without one it is used as a desktop position. The cap at INT32_MAX keeps the cast from
   // producing a negative id.
   if (state.screenId != SWB_INVALID_ID) {
      const SWBScreenInfo *screen =
         SWBScreen_Get((int32)std::min<uint32>(state.screenId, INT32_MAX));
      if (screen == NULL) {
         if (freeAfter) {
            SWBCursor_FreeImage(image);
         }
         return;
      }
      SWBScreen_ToDesktopPoint(screen, &pos, &pos);
   }
   Rect src, pixels, host;
   if (SWBWindow_GetDesktopSrcRect(info, &src)) {
      SWBWindow_GetPixelDestRect(info, &pixels);
      SWBWindow_GetHostPixelRect(info, &host);
      Rect_MapPoint(&src, &pixels, &pos, &pos, TRUE);

      Rect shape = { 0, 0, (int32)image->width, (int32)image->height };
      Rect cr = { (int32)((int64)pos.x - image->hotX), (int32)((int64)pos.y - image->hotY), 0,
                  0 };
      cr.right = (int32)std::min<int64>((int64)cr.left + image->width, INT32_MAX);
      cr.bottom = (int32)std::min<int64>((int64)cr.top + image->height, INT32_MAX);
      Rect clipped, part;
      // With the position at (100, 80), a hot spot of (4, 2) and a 32-pixel image, the cursor
      // spans columns 96 to 128. In a window 110 wide it is clipped to 96 to 110, and part takes
      // image columns 0 to 14.
      if (Rect_ClipAndMap(&clipped, &cr, &host, &part, &shape)) {
         Region_UnionRect(&r->presentDamage, &clipped);
         r->cursorRect = clipped;

         if (!r->cursorCached) {
            uint32 w = image->width, h = image->height;
            if (image->type == RASTER_CURSOR_ALPHA) {
               r->cursorAlphaSurface = Define(0x28, 0, FORMAT_A8R8G8B8, w, h);
               Upload(r->cursorAlphaSurface, FORMAT_A8R8G8B8, w, h, image->alpha.pixels, 4 * w);
               r->hasAlpha = TRUE;
            } else {
               r->cursorAndSurface = Define(0x28, 0, FORMAT_X8R8G8B8, w, h);
               r->cursorXorSurface = Define(0x28, 0, FORMAT_X8R8G8B8, w, h);
               Upload(r->cursorAndSurface, FORMAT_X8R8G8B8, w, h, image->mask.andPlane, 4 * w);
               Upload(r->cursorXorSurface, FORMAT_X8R8G8B8, w, h, image->mask.xorPlane, 4 * w);
               r->hasAnd = r->hasXor = TRUE;
            }
            r->cursorCached = TRUE;
         }
         const KVRRenderOps *ops = KVRRenderOps_Live();
         SurfaceImageRef dst = Image(r->windowSurface);
         if (r->hasAlpha) {
            SurfaceImageRef s = Image(r->cursorAlphaSurface);
            SurfaceBox sb = Box(part), db = Box(clipped);
            ops->basicAlphaBlend(&s, &dst, &sb, &db);
            SWBStampAccess(r->cursorAlphaSurface, r->windowSurface);
         } else if (r->hasAnd && r->hasXor) {
            SurfaceCopyBox box = SWBCopyBox(clipped, part.left, part.top);
            SurfaceImageRef a = Image(r->cursorAndSurface), x = Image(r->cursorXorSurface);
            // The AND plane goes on before the XOR plane, the usual order for a masked cursor; the
            // other way round, the AND step would cut into what the XOR had just drawn.
            ops->basicBitBlt(&a, &dst, 3, &box);
            ops->basicBitBlt(&x, &dst, 5, &box);
            SWBStampAccess(r->cursorAndSurface, r->windowSurface);
            SWBStampAccess(r->cursorXorSurface, r->windowSurface);
         }
      }
   }
   // Only an image that SWBCursor_Scale handed over for freeing is released; the shared base
   // cursor must survive for the other windows.
   if (freeAfter) {
      SWBCursor_FreeImage(image);
   }
}


// Draws the extras on the window image and shows the result, or shows the screen's surface as it
// is. Damage is given up only after a successful present; a present that is held back or fails
// asks for another frame and keeps it.
void
PresentPhase(SWBWinCompWindow *r, SWBWindow *w)
{
   SWBWindowInfo *info = &w->info;
   uint64 now;
   KVR_GetTimeUS(&now);

   if ((info->flags & SWB_WINDOW_LIMIT_REFRESH_RATE) != 0) {
      // A clock reading behind the last present counts as no time passed instead of wrapping to a
      // huge unsigned gap. The gap must be longer than the interval, so at 50000 a present after
      // exactly 50 ms still waits. The check precedes all drawing, so a held-back frame costs
      // none.
      int64 since = now > r->lastPresentUs ? (int64)(now - r->lastPresentUs) : 0;
      if (since <= swbWinComp.minPresentIntervalUs) {
         KVRFrame_Request();
         return;
      }
   }
   uint32 surface;
   if (r->ownImage) {
      DrawOverlays(r, info, 0);
      if (kvrConfig.kvr_enableDebugTextOverlay) {
         DrawDebugText(r, info);
      }
      if (SWBCursor_IsVisible() && (info->flags & SWB_WINDOW_ENABLE_MOUSE) != 0 &&
          r->softCursorEnabled) {
         DrawCursor(r, info);
         r->cursorRectPending = TRUE;
      }
      DrawOverlays(r, info, 1);
      surface = r->windowSurface;
   } else if (r->directScreen >= 0) {
      surface = SWBScreenComp_GetScreenSurface((uint32)r->directScreen);
   } else {
      return;
   }
   if (KVRHWinMux_Present(info, surface, &r->presentDamage)) {
      EmptyRegion(&r->presentDamage);
      r->lastPresentUs = now;
   } else {
      KVRFrame_Request();
   }
}

} // namespace


/*
 * Damage.
 */

void
SWBWinComp_AddDamage(uint32 windowId, const Rect *rect)
{
   SWBWinCompWindow *r = ActiveRecord(windowId);
   const SWBWindow *w = SWBWindow_Get(windowId);
   Rect host, part;

   if (r == NULL || w == NULL) {
      return;
   }
   SWBWindow_GetHostPixelRect(&w->info, &host);
   if (Rect_Intersect(&part, rect, &host)) {
      Region_UnionRect(&r->damage, &part);
   }
}


void
SWBWinComp_DamageWindow(uint32 windowId)
{
   const SWBWindow *w = SWBWindow_Get(windowId);
   Rect host;

   if (w != NULL) {
      SWBWindow_GetHostPixelRect(&w->info, &host);
      SWBWinComp_AddDamage(windowId, &host);
   }
}


// Takes window points and converts them to pixels before handing them on; passing points to
// SWBWinComp_AddDamage would mark the wrong area on a window whose pixel scale is not 1.
void
SWBWinComp_AddDamagePoints(uint32 windowId, const Rect *rect)
{
   const SWBWindow *w = SWBWindow_Get(windowId);
   Rect pixels, host;

   if (w == NULL) {
      return;
   }
   SWBWindow_PointsToPixels(&w->info, rect, &pixels);
   SWBWindow_GetHostPixelRect(&w->info, &host);
   if (Rect_Intersect(&pixels, &pixels, &host)) {
      SWBWinComp_AddDamage(windowId, &pixels);
   }
}


void
SWBWinComp_AddPresentDamage(uint32 windowId, const Rect *rect)
{
   SWBWinCompWindow *r = ActiveRecord(windowId);
   if (r != NULL) {
      Region_UnionRect(&r->presentDamage, rect);
   }
}


/*
 * Lifecycle.
 */

void
SWBWinComp_PowerOn(void)
{
   Log_Level(LOG_LEVEL_WORD(LOG_MODULE_KVR_SWB, LOG_LEVEL_DEBUG_01),
             "SWBWinComp: Powering on SWBWinComp\n");
   memset((void *)&swbWinComp, 0, sizeof swbWinComp);
   // Set before the windows are walked, because SWBWinComp_OnWindowEvent returns at once while it
   // is FALSE. The walk gives records to windows defined before power on.
   swbWinComp.poweredOn = TRUE;
   VERIFY(SlotArray_Init(&swbWinComp.windows, 4, sizeof(SWBWinCompWindow)));
   SetMinPresentInterval();
   swbWinComp.fontSurface = KVR_SURFACE_ID_NONE;

   const BitVector *ids = SWBWindow_GetIdSet();
   uint32 id = 0;
   while (ids != NULL && BitVector_FindNextBit(ids, id, TRUE, &id)) {
      const SWBWindow *w = SWBWindow_Get(id);
      if (w != NULL) {
         SWBWinComp_OnWindowEvent(&w->info, SWB_WINDOW_EVENT_DEFINED);
      }
      id++;
   }
}


void
SWBWinComp_PowerOff(void)
{
   if (!swbWinComp.poweredOn) {
      return;
   }
   SWBDestroySurface(&swbWinComp.fontSurface);
   SWBCursor_FreeImage(swbWinComp.cursor);
   swbWinComp.cursor = NULL;
   uint32 n = DynArray_Count(&swbWinComp.windows.array);
   // Each record gives back its surfaces and regions before the table that holds the only
   // references to them is destroyed.
   for (uint32 id = 0; id < n; id++) {
      SWBWinCompWindow *r = Record(id);
      if (r != NULL) {
         ResetRecord(r);
      }
   }
   SlotArray_Destroy(&swbWinComp.windows);
   swbWinComp.poweredOn = FALSE;
}


void
SWBWinComp_OnWindowEvent(const SWBWindowInfo *window, uint32 mask)
{
   // Changes of geometry remake the whole record, since the image size, region bounds and cached
   // cursor depend on it. Overlays and clip are rebuilt on the way, so those bits need no handling
   // of their own here.
   const uint32 remake = SWB_WINDOW_EVENT_DEFINED | SWB_WINDOW_EVENT_SRC_RECT |
                         SWB_WINDOW_EVENT_DEST_RECT | SWB_WINDOW_EVENT_HOST_WINDOW;

   if (!swbWinComp.poweredOn) {
      return;
   }
   SWBWinCompWindow *r = ActiveRecord(window->id);
   if ((mask & SWB_WINDOW_EVENT_DESTROYED) != 0) {
      if (r != NULL) {
         ResetRecord(r);
      }
   } else if ((mask & remake) != 0 || r == NULL) {
      /* A window left without a record (its table could not grow) gets it now. */
      r = RemakeRecord(window);
   } else if ((mask & SWB_WINDOW_EVENT_IS_RENDERING) != 0) {
      if ((window->flags & SWB_WINDOW_IS_RENDERING) != 0) {
         SWBWinComp_DamageWindow(window->id);
         KVRFrame_Request();
      }
   } else if ((mask & SWB_WINDOW_EVENT_OVERLAY_BITMAP) != 0) {
      RebuildOverlays(r);
   } else if ((mask & SWB_WINDOW_EVENT_CLIP_REGION) != 0) {
      RebuildClipRegion(r, window);
   }
   // Runs after any remake, because CreateRecord does not work out the scale. A destroyed window's
   // record is inactive by now and is passed over.
   if (r != NULL && r->active) {
      UpdateScale(r, window);
   }
   KVRFrame_SetWatching(KVR_FRAME_WATCH_WINDOWS, AnyRendering());
}


void
SWBWinComp_OnScreenEvent(const SWBScreenInfo *screen, uint32 event)
{
   (void)screen;
   // 27 is 1 + 2 + 8 + 16, so an event of 4 alone is ignored, while one with any of the other four
   // bits damages every window.
   if (!swbWinComp.poweredOn || (event & 27) == 0) {
      return;
   }
   uint32 n = DynArray_Count(&swbWinComp.windows.array);
   for (uint32 id = 0; id < n; id++) {
      if (SWBWindow_Get(id) != NULL) {
         SWBWinComp_DamageWindow(id);
      }
   }
}


// Copies the new image and drops every window's cached surfaces, which were scaled from the old
// one. The uploads happen later, when a window next draws its cursor.
void
SWBWinComp_OnCursorChanged(void)
{
   if (!swbWinComp.poweredOn) {
      return;
   }
   SWBCursor_CopyImage(SWBCursor_GetCurrent(), &swbWinComp.cursor);
   uint32 n = DynArray_Count(&swbWinComp.windows.array);
   for (uint32 id = 0; id < n; id++) {
      SWBWinCompWindow *r = ActiveRecord(id);
      if (r != NULL) {
         ReleaseCursorSurfaces(r);
      }
   }
}


void
SWBWinComp_SetSoftCursor(Bool on, uint32 windowId)
{
   // The default changes even when one window is named, so records made later start with the new
   // value.
   swbWinComp.softCursorDefault = on;
   if (windowId != SWB_INVALID_ID) {
      SWBWinCompWindow *r = Record(windowId);
      if (r != NULL) {
         r->softCursorEnabled = on;
      }
      return;
   }
   uint32 n = DynArray_Count(&swbWinComp.windows.array);
   for (uint32 id = 0; id < n; id++) {
      SWBWinCompWindow *r = ActiveRecord(id);
      if (r != NULL) {
         r->softCursorEnabled = on;
      }
   }
}


void
SWBWinComp_DamageWindowRect(const SWBWindowInfo *window, const Rect *rect)
{
   Rect part;
   SWBWinCompWindow *r = ActiveRecord(window->id);

   if (Rect_Intersect(&part, rect, &window->destRect) && r != NULL) {
      // Goes to the present damage only, so the area is shown again without being recomposed.
      Region_UnionRect(&r->presentDamage, &part);
      KVRFrame_Request();
   }
}


// Finishes the damage phase for all rendering windows before the first one is presented. The
// second pass asks again for an active record and a rendering window, so windows skipped in the
// first pass are skipped here too.
void
SWBWinComp_ComposeWindows(uint32 screenMask)
{
   uint32 n = DynArray_Count(&swbWinComp.windows.array);

   if (!swbWinComp.poweredOn) {
      return;
   }
   if (kvrConfig.kvr_allowFrameWatchingChecks && !AnyRendering()) {
      KVRFrame_SetWatching(KVR_FRAME_WATCH_WINDOWS, FALSE);
   } else if (!kvrConfig.kvr_allowFrameWatchingChecks && n == 0) {
      return;
   }

   const BitVector *ids = SWBWindow_GetIdSet();
   uint32 id = 0;
   while (ids != NULL && BitVector_FindNextBit(ids, id, TRUE, &id)) {
      SWBWindow *w = SWBWindow_Get(id);
      if (IsRendering(w)) {
         SWBWinCompWindow *r = ActiveRecord(id);
         if (r == NULL) {
            SWBWinCompWindow *slot = Record(id);
            static uint32 missingLogged = 0;
            // Keeps the message from repeating every frame. Windows beyond the table share one
            // static counter, while a slot without an active record carries its own flag.
            if (slot == NULL ? missingLogged++ == 0 : !slot->missingLogged) {
               Log_Info("SWBWinComp: Window #%u has no compositor record; skipped.\n", id);
               if (slot != NULL) {
                  slot->missingLogged = TRUE;
               }
            }
         } else {
            DamagePhase(r, &w->info, screenMask);
         }
      }
      id++;
   }

   n = DynArray_Count(&swbWinComp.windows.array);
   for (id = 0; id < n; id++) {
      SWBWinCompWindow *r = ActiveRecord(id);
      SWBWindow *w = SWBWindow_Get(id);
      if (r != NULL && IsRendering(w)) {
         PresentPhase(r, w);
      }
   }
}


// Gives up the surfaces and regions while the windows and their slots stay. Until
// SWBWinComp_RecreateAll or a window event remakes the records, composition finds none active and
// skips those windows.
void
SWBWinComp_ReleaseAll(void)
{
   if (!swbWinComp.poweredOn) {
      return;
   }
   uint32 n = DynArray_Count(&swbWinComp.windows.array);
   for (uint32 id = 0; id < n; id++) {
      SWBWinCompWindow *r = ActiveRecord(id);
      if (r != NULL) {
         ResetRecord(r);
      }
   }
   SWBDestroySurface(&swbWinComp.fontSurface);
}


void
SWBWinComp_RecreateAll(void)
{
   if (!swbWinComp.poweredOn) {
      return;
   }
   const BitVector *ids = SWBWindow_GetIdSet();
   uint32 id = 0;
   while (ids != NULL && BitVector_FindNextBit(ids, id, TRUE, &id)) {
      const SWBWindow *w = SWBWindow_Get(id);
      if (w != NULL) {
         SWBWinCompWindow *r = RemakeRecord(&w->info);
         if (r != NULL) {
            // RemakeRecord leaves the scale flags alone, so they are worked out here, as
            // SWBWinComp_OnWindowEvent does after its own remake.
            UpdateScale(r, &w->info);
         }
      }
      id++;
   }
   SetMinPresentInterval();
}
