/*
 * kvncClientScreen.cpp --
 *
 *    The display side of the VNC client: the decoder's framebuffer, mode
 *    and screen layout become guest screens of the screen compositor,
 *    each backed by a render surface; the frame tick copies the damaged
 *    parts of the framebuffer into those surfaces; palette modes keep
 *    their colour map; the host cursor is the server's cursor or the
 *    built-in cursor spot; the server's clipboard text becomes the host
 *    selection.
 *
 *    The screen layout comes from the server and is not trusted: every
 *    screen is clipped to the framebuffer, in 64-bit arithmetic, before a
 *    surface is defined for it, so that no conversion ever reads outside
 *    the framebuffer or writes outside a surface.
 *
 *    Core thread. The callbacks run inside the decoder under kvrLock; the
 *    frame operations are called with it held, the flush takes it itself.
 */

#include <string.h>

#include <algorithm>
#include <iterator>

#include "kvncClient.h"
#include "kvncClientInt.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrCursorPosition.h"
#include "kvrFrame.h"
#include "kvrRenderOps.h"
#include "kvrX.h"
#include "log.h"
#include "pollLoop.h"
#include "raster.h"
#include "rasterCursor.h"
#include "renderMain.h"
#include "swb.h"
#include "swbCursor.h"
#include "swbScreenComp.h"
#include "vm_assert.h"

namespace {

/* A white ring round a black 3 x 3 centre, transparent in the corners. */
uint32 cursorSpotPixels[25] = {
   0x00000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000,
   0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFF000000, 0xFFFFFFFF,
   0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFF000000, 0xFFFFFFFF,
   0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFF000000, 0xFFFFFFFF,
   0x00000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000,
};


RasterCursorImage
MakeCursorSpot(void)
{
   RasterCursorImage spot = {};
   spot.type = RASTER_CURSOR_ALPHA;
   spot.hotX = 2;
   spot.hotY = 2;
   spot.width = 5;
   spot.height = 5;
   spot.alpha.pixels = (uint8 *)cursorSpotPixels;
   return spot;
}


/* A screen's rectangle in framebuffer coordinates. */
Rect
ScreenRect(const KVNCScreen &s)
{
   Rect r;
   Rect_SetXYWH(&r, s.x, s.y, s.width, s.height);
   return r;
}


/*
 * The server's screens moved so that the smallest x and y are 0, a single
 * screen cut to the texture limit, and every screen clipped to the
 * framebuffer. A screen that leaves nothing keeps width or height 0.
 */
void
LayOutScreens(const KVNCMode &mode, const KVNCScreen *in, uint32 count, uint32 maxTexture,
              KVNCScreen *out)
{
   int64 minX = 0, minY = 0;
   for (uint32 i = 0; i < count; i++) {
      minX = i == 0 ? in[i].x : std::min<int64>(minX, in[i].x);
      minY = i == 0 ? in[i].y : std::min<int64>(minY, in[i].y);
   }
   for (uint32 i = 0; i < count; i++) {
      int64 w = in[i].width, h = in[i].height;
      if (count == 1) {
         w = std::min<int64>(w, maxTexture);
         h = std::min<int64>(h, maxTexture);
      }
      int64 left = std::clamp<int64>(in[i].x - minX, 0, mode.width);
      int64 top = std::clamp<int64>(in[i].y - minY, 0, mode.height);
      int64 right = std::clamp<int64>(in[i].x - minX + w, 0, mode.width);
      int64 bottom = std::clamp<int64>(in[i].y - minY + h, 0, mode.height);
      out[i].x = (int32)left;
      out[i].y = (int32)top;
      out[i].width = (uint32)(right - left);
      out[i].height = (uint32)(bottom - top);
      out[i].flags = in[i].flags;
   }
}


/* Whether a screen leaves something to draw that one surface can hold. */
bool
ScreenFits(const KVNCScreen &s, uint32 maxTexture)
{
   return s.width != 0 && s.height != 0 && s.width <= maxTexture && s.height <= maxTexture;
}


bool
SameLayout(const KVNCMode &mode, const KVNCScreen *screens, uint32 count)
{
   const KVNCMode &m = vncClient.mode;
   if (count != vncClient.screenCount || mode.width != m.width || mode.height != m.height ||
       mode.depth != m.depth || mode.bitsPerPixel != m.bitsPerPixel ||
       mode.colorKind != m.colorKind) {
      return false;
   }
   for (uint32 i = 0; i < count; i++) {
      const KVNCScreen &a = screens[i], &b = vncClient.screens[i];
      if (a.x != b.x || a.y != b.y || a.width != b.width || a.height != b.height) {
         return false;
      }
   }
   return true;
}


/* The depth the raster library reads the framebuffer at. */
uint32
SourceDepth(const KVNCMode &mode)
{
   if (mode.colorKind == KVNC_COLOR_PALETTE) {
      return 8;
   }
   return mode.depth == 24 && mode.bitsPerPixel == 32 ? 32 : mode.depth;
}


/*
 * Bytes of the screens' surfaces written from the framebuffer in one
 * frame, by the fill of new surfaces and the conversion of damage
 * together. A surface of the largest size is a gigabyte, whose first
 * writes alone take about a second: it is filled, and damage as large is
 * converted, over several frames, so that the thread goes back to the
 * poll loop in between.
 */
constexpr uint64 FLUSH_BYTES_PER_FRAME = 32u << 20;


/*
 * A surface of the screen's size, not yet filled; KVR_SURFACE_ID_NONE when
 * the renderer refuses the size.
 */
uint32
DefineScreenSurface(uint32 width, uint32 height)
{
   SurfaceExtent size = { width, height, 1 };
   return KVRRenderOps_DefineSurface(KVRRenderOps_Live(), 0x28, 0, 2, 0,
                                     KVR_SURFACE_KIND_HOSTED, SVGA3D_X8R8G8B8, 1, 1, 0, 0,
                                     size, 1, 0, NULL);
}


void ConvertArea(uint32 i, const Rect &part);


/*
 * Rows [top, top + rows) of screen i's surface converted from the
 * framebuffer: whatever the server drew there already shows, and what it
 * draws later arrives as damage of filled rows. Without a framebuffer
 * nothing was drawn: opaque black.
 */
void
FillScreenRows(uint32 i, uint32 top, uint32 rows)
{
   const KVNCScreen &s = vncClient.screens[i];
   if (vncClient.framebuffer != NULL) {
      Rect band;
      Rect_SetXYWH(&band, s.x, s.y + (int32)top, s.width, rows);
      ConvertArea(i, band);
      return;
   }
   uint32 sid = vncClient.surfaceIds[i];
   SurfaceImageRef image = { sid, 0, 0 };
   SurfaceRect band = { 0, top, s.width, rows };
   KVRRenderOps_Live()->basicColorFill(&image, 0xFF000000u, &band);
   KVRRenderOps_GetSurface(sid)->gpuWriteSeq = KVRRenderOps_CurrentStamp();
}


/*
 * The next rows of the screens' surfaces not yet filled, within the
 * frame's budget; whether some are left. The surfaces are not shown
 * while they fill: the guest screens show them once every one is filled.
 */
bool
FillScreenSurfaces(uint64 &budget)
{
   bool left = false;

   for (uint32 i = 0; i < vncClient.screenCount; i++) {
      const KVNCScreen &s = vncClient.screens[i];
      uint32 &filled = vncClient.filledRows[i];
      if (vncClient.surfaceIds[i] == KVR_SURFACE_ID_NONE || filled >= s.height) {
         continue;
      }
      if (budget == 0) {
         left = true;
         continue;
      }
      uint64 rowBytes = (uint64)s.width * 4;
      uint32 rows = (uint32)std::clamp<uint64>(budget / rowBytes, 1, s.height - filled);
      FillScreenRows(i, filled, rows);
      filled += rows;
      budget -= std::min<uint64>(budget, rows * rowBytes);
      left = left || filled < s.height;
   }
   return left;
}


/* Detaches each surface of ids from its guest screen when attached there, and destroys it. */
void
DestroySurfaces(uint32 *ids, bool attached)
{
   for (uint32 i = 0; i < KVNC_MAX_SCREENS; i++) {
      uint32 &sid = ids[i];
      if (sid == KVR_SURFACE_ID_NONE) {
         continue;
      }
      if (attached && SWBScreen_Get((int32)i) != NULL) {
         SWBScreenComp_SetScreenSurface(i, KVR_SURFACE_ID_NONE);
      }
      KVRRenderOps_DestroySurface(KVRRenderOps_Live(), sid);
      sid = KVR_SURFACE_ID_NONE;
   }
}


/* The guest screens defined again: one for each screen with a surface. */
void
DefineGuestScreens(void)
{
   SWBScreen_DestroyAll();
   for (uint32 i = 0; i < vncClient.screenCount; i++) {
      const KVNCScreen &s = vncClient.screens[i];
      if (vncClient.surfaceIds[i] == KVR_SURFACE_ID_NONE) {
         continue;
      }
      SWBScreenInfo info = {};
      info.id = i;
      info.flags = i == 0 ? SWB_SCREEN_PRIMARY : 0;
      info.width = s.width;
      info.height = s.height;
      info.x = s.x;
      info.y = s.y;
      SWBScreen_Define(&info);
   }
}


/*
 * The filled surfaces shown: the guest screens follow the layout, when
 * they were still an earlier one's, and the surfaces are attached to them
 * and damaged whole.
 */
void
ShowLayout(void)
{
   if (vncClient.screensStale) {
      DestroySurfaces(vncClient.staleSurfaceIds, true);
      DefineGuestScreens();
      vncClient.screensStale = FALSE;
   }
   for (uint32 i = 0; i < vncClient.screenCount; i++) {
      if (vncClient.surfaceIds[i] != KVR_SURFACE_ID_NONE && SWBScreen_Get((int32)i) != NULL) {
         SWBScreenComp_SetScreenSurface(i, vncClient.surfaceIds[i]);
         SWBScreenComp_DamageScreen(i);
      }
   }
   vncClient.surfacesShown = TRUE;
}


void
EmptyRegion(Region &r)
{
   Rect bounds;
   Region_GetBounds(&r, &bounds);
   Region_SubtractRect(&r, &bounds);
}


/*
 * The screens follow the layout the decoder asked for last: surfaces
 * defined for it, to be filled from the top. Behind the screens (at a
 * frame), the guest screens go on showing what they showed until the new
 * surfaces are filled, and follow then; otherwise (nothing shows them
 * yet) they follow at once, without surfaces until those are filled.
 */
void
ApplyLayout(bool behindScreens)
{
   uint32 maxTexture = RenderMain_GetMaxTextureSize();

   vncClient.layoutPending = FALSE;
   /* Every row of the new surfaces is converted by their fill. */
   EmptyRegion(vncClient.flushLeft);
   if (!behindScreens) {
      KVNCClientDestroyScreenSurfaces();
      vncClient.screensStale = FALSE;
   } else if (vncClient.surfacesShown) {
      memcpy(vncClient.staleSurfaceIds, vncClient.surfaceIds, sizeof vncClient.surfaceIds);
      std::fill(std::begin(vncClient.surfaceIds), std::end(vncClient.surfaceIds),
                KVR_SURFACE_ID_NONE);
      vncClient.surfacesShown = FALSE;
      vncClient.screensStale = TRUE;
   } else {
      /* A fill still under way, never shown, gives way to this one. */
      DestroySurfaces(vncClient.surfaceIds, false);
      vncClient.screensStale = TRUE;
   }
   for (uint32 i = 0; i < vncClient.screenCount; i++) {
      const KVNCScreen &s = vncClient.screens[i];
      vncClient.filledRows[i] = s.height;
      if (!ScreenFits(s, maxTexture)) {
         continue;
      }
      vncClient.surfaceIds[i] = DefineScreenSurface(s.width, s.height);
      if (vncClient.surfaceIds[i] == KVR_SURFACE_ID_NONE) {
         /* The renderer cannot draw it: the screen is left out, the connection goes on. */
         Log_Warning("KVNCClient: Screen %d, video mode %ux%u cannot be drawn; it is left "
                     "out.\n", (int)i, s.width, s.height);
         continue;
      }
      vncClient.filledRows[i] = 0;
   }
   if (!behindScreens) {
      DefineGuestScreens();
   }
}


/*
 * Converts part of screen i's area of the framebuffer (a rectangle in
 * framebuffer coordinates, inside the screen) into the screen's surface.
 */
void
ConvertArea(uint32 i, const Rect &part)
{
   const KVNCScreen &s = vncClient.screens[i];
   const KVNCMode &mode = vncClient.mode;
   uint32 w = (uint32)(part.right - part.left), h = (uint32)(part.bottom - part.top);
   SurfaceImageRef image = { vncClient.surfaceIds[i], 0, 0 };
   SurfaceBox box = { (uint32)(part.left - s.x), (uint32)(part.top - s.y), 0, w, h, 1 };
   KVRSurfaceMapping map;

   KVRRenderOps_MapBox(&image, &box, KVR_MAP_WRITE, &map);
   if (mode.colorKind != KVNC_COLOR_PALETTE && !KVNCUtil_ModeHasStandardLayout(&mode)) {
      KVNCUtil_ConvertByMasks(map.image.data, map.image.rowPitch,
                              vncClient.framebuffer + (size_t)part.top * vncClient.stride +
                                 (size_t)part.left * (mode.bitsPerPixel / 8),
                              vncClient.stride, &mode, w, h);
   } else {
      Raster_ConvertPixelsTo32(map.image.data, map.image.rowPitch, vncClient.framebuffer,
                               vncClient.stride, SourceDepth(mode),
                               mode.colorKind == KVNC_COLOR_PALETTE, vncClient.colorMap,
                               (uint32)part.left, (uint32)part.top, 0, 0, w, h);
   }
   KVRRenderOps_UnmapBox(&map);
}


/* The damage reported since the last flush, taken for conversion. */
void
TakeDamage(void)
{
   if (vncClient.framebuffer != NULL) {
      Region_Union(&vncClient.flushLeft, &vncClient.damage);
   }
   EmptyRegion(vncClient.damage);
   vncClient.damagePending = FALSE;
}


/*
 * The damage taken converted into the rows of the surfaces already
 * filled, a band of rows at a time within the frame's budget (at least
 * one row while any budget is left); what is left stays for the next
 * frame. Damage in rows not yet filled is left to the fill, which
 * converts them from the framebuffer when it gets there.
 */
void
ConvertTakenDamage(uint64 &budget)
{
   Region &left = vncClient.flushLeft;

   while (left.numRects != 0) {
      const Rect r = left.rects[0];
      Rect filled[KVNC_MAX_SCREENS];
      uint64 rowBytes = 0;
      for (uint32 i = 0; i < vncClient.screenCount; i++) {
         filled[i] = ScreenRect(vncClient.screens[i]);
         filled[i].bottom = filled[i].top + (int32)vncClient.filledRows[i];
         Rect part;
         if (vncClient.surfaceIds[i] != KVR_SURFACE_ID_NONE &&
             Rect_Intersect(&part, &r, &filled[i])) {
            rowBytes += (uint64)(part.right - part.left) * 4;
         } else {
            filled[i] = Rect{ 0, 0, 0, 0 };
         }
      }
      Rect band = r;
      if (rowBytes != 0) {
         if (budget == 0) {
            break;
         }
         uint32 rows = (uint32)std::clamp<uint64>(budget / rowBytes, 1,
                                                  (uint64)(r.bottom - r.top));
         band.bottom = band.top + (int32)rows;
         budget -= std::min<uint64>(budget, rows * rowBytes);
      }
      for (uint32 i = 0; i < vncClient.screenCount && rowBytes != 0; i++) {
         Rect part;
         if (!Rect_Intersect(&part, &band, &filled[i])) {
            continue;
         }
         ConvertArea(i, part);
         if (vncClient.surfacesShown) {
            const KVNCScreen &s = vncClient.screens[i];
            Rect local;
            Rect_SetXYWH(&local, part.left - s.x, part.top - s.y,
                         (uint32)(part.right - part.left), (uint32)(part.bottom - part.top));
            SWBScreenComp_AddDamage(i, &local);
         }
      }
      Region_SubtractRect(&left, &band);
   }
}

} // namespace


const RasterCursorImage KVNCClientCursorSpot = MakeCursorSpot();

void ApplyLayoutLater(void *clientData);


void
KVNCClientDestroyScreenSurfaces(void)
{
   DestroySurfaces(vncClient.staleSurfaceIds, true);
   DestroySurfaces(vncClient.surfaceIds, vncClient.surfacesShown);
   vncClient.surfacesShown = FALSE;
}


void
KVNCClientModeChange(void *ctx, const KVNCMode *mode, const KVNCScreen *in, uint16 inCount,
                     uint8 *framebuffer)
{
   (void)ctx;
   uint32 count = std::min<uint32>(inCount, KVNC_MAX_SCREENS);
   uint32 maxTexture = RenderMain_GetMaxTextureSize();
   KVNCScreen screens[KVNC_MAX_SCREENS] = {};

   bool applyNow = false;

   LayOutScreens(*mode, in, count, maxTexture, screens);

   if (!SameLayout(*mode, screens, count)) {
      uint32 depth = mode->depth == 32 && mode->bitsPerPixel == 32 ? 24 : mode->depth;
      if (!Raster_IsValidMode(depth, mode->bitsPerPixel,
                              mode->colorKind == KVNC_COLOR_PALETTE)) {
         Log_Warning("KVNCClient: Invalid display depth %dbpp %d-bit\n",
                     (int)mode->bitsPerPixel, (int)depth);
         KVNCClient_ProtocolError(KVNC_STATUS_INTERNAL);
         return;
      }

      for (uint32 i = 0; i < count; i++) {
         const KVNCScreen &s = screens[i];
         if (!ScreenFits(s, maxTexture)) {
            Log_Warning("KVNCClient: Screen %d, invalid video mode %dx%d\n", (int)i,
                        (int)std::min<uint32>(in[i].width, 0x7FFFFFFF),
                        (int)std::min<uint32>(in[i].height, 0x7FFFFFFF));
            KVNCClient_ProtocolError(KVNC_STATUS_INTERNAL);
         }
      }
      /*
       * The first screens of a connection (the server's at ServerInit,
       * while no framebuffer of its decoder is known) are defined at once,
       * ahead of the connection report, even over those of a connection
       * it replaces. Later layouts follow at the next frame, once for
       * however many changes come before it, or, without frames (nothing
       * watches them), a frame's time later.
       */
      vncClient.layoutPending = TRUE;
      if (!vncClient.layoutTimer && vncClient.framebuffer == NULL) {
         applyNow = true;
      } else {
         KVRFrame_Request();
         if (!vncClient.layoutTimer) {
            int64 frameUS = 1000000 / std::max<int32>(1, kvrConfig.kvr_maxCompositingFPS);
            vncClient.layoutTimer =
               Poll_AddRealTimeCallback(ApplyLayoutLater, NULL, frameUS, FALSE, NULL) == POLL_OK;
         }
      }
   }

   memcpy(vncClient.screens, screens, sizeof screens);
   vncClient.screenCount = count;
   vncClient.mode = *mode;
   vncClient.stride = mode->stride;
   vncClient.framebuffer = framebuffer;
   if (applyNow) {
      ApplyLayout(false);
   }
}


void
ApplyLayoutLater(void *clientData)
{
   (void)clientData;
   KVRLock_AcquireGL();
   KVRLock_Acquire();
   vncClient.layoutTimer = FALSE;
   /* While frames run, the next one applies it behind the screens. */
   if (vncClient.powered && vncClient.layoutPending && vncClient.framebuffer != NULL &&
       !KVRFrame_IsWatching()) {
      ApplyLayout(false);
   }
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   KVRLock_ReleaseGL();
}


void
KVNCClientStopLayoutTimer(void)
{
   if (vncClient.layoutTimer) {
      Poll_RemoveRealTimeCallback(ApplyLayoutLater, NULL, FALSE);
      vncClient.layoutTimer = FALSE;
   }
}


/*
 * The fill of new surfaces first, then the damage, within one frame's
 * budget; the screens show the new surfaces in the frame whose flush ends
 * their fill. While anything is left, a frame more is asked for. It is
 * asked for coalesced: a frame that ran past its time would otherwise have
 * the next one run at once, in the same pass of deferred work, and the
 * whole work would hold the thread without a turn of the poll loop.
 * Damage reported while the damage taken is still converted waits for it
 * to end, so that every part taken is converted in a bounded number of
 * frames.
 */
void
KVNCClient_FlushUpdates(void)
{
   KVRLock_Acquire();
   if (vncClient.layoutPending && vncClient.framebuffer != NULL) {
      ApplyLayout(true);
   }
   /*
    * A rectangle drawn in bands is in the framebuffer only in part: the
    * screens keep what they show until it is whole. The fill goes on (the
    * rectangle's damage converts its rows again once it ends), but no new
    * picture is shown and no damage converted meanwhile.
    */
   const bool drawing = vncClient.decoder != NULL && KVNCDecode_IsDrawing(vncClient.decoder);
   uint64 budget = FLUSH_BYTES_PER_FRAME;
   bool fillLeft = FillScreenSurfaces(budget);
   if (!fillLeft && !vncClient.surfacesShown && !drawing) {
      ShowLayout();
   }
   for (int pass = 0; pass < 2 && !drawing; pass++) {
      if (vncClient.flushLeft.numRects == 0 && vncClient.damagePending) {
         TakeDamage();
      }
      ConvertTakenDamage(budget);
   }
   if (fillLeft || vncClient.flushLeft.numRects != 0 || vncClient.damagePending) {
      KVRFrame_RequestCoalesced();
   }
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


Bool
KVNCClient_ScreensFilled(void)
{
   for (uint32 i = 0; i < vncClient.screenCount; i++) {
      if (vncClient.surfaceIds[i] != KVR_SURFACE_ID_NONE &&
          vncClient.filledRows[i] < vncClient.screens[i].height) {
         return FALSE;
      }
   }
   return TRUE;
}


void
KVNCClient_ReleaseScreenSurfaces(void)
{
   if (vncClient.powered) {
      KVNCClientDestroyScreenSurfaces();
   }
}


void
KVNCClient_RecreateScreenSurfaces(void)
{
   /* A layout still to follow defines its surfaces at the next frame. */
   if (!vncClient.powered || vncClient.framebuffer == NULL || vncClient.screenCount == 0 ||
       vncClient.layoutPending) {
      return;
   }
   bool filling = vncClient.screensStale;
   for (uint32 i = 0; i < vncClient.screenCount; i++) {
      filling = filling || vncClient.filledRows[i] < vncClient.screens[i].height;
   }
   if (filling) {
      /* A fill was under way: it starts again at the next frame, behind the screens. */
      vncClient.layoutPending = TRUE;
      KVRFrame_Request();
      return;
   }
   uint32 maxTexture = RenderMain_GetMaxTextureSize();
   for (uint32 i = 0; i < vncClient.screenCount; i++) {
      const KVNCScreen &s = vncClient.screens[i];
      if (!ScreenFits(s, maxTexture) || vncClient.surfaceIds[i] != KVR_SURFACE_ID_NONE) {
         continue;
      }
      vncClient.surfaceIds[i] = DefineScreenSurface(s.width, s.height);
      if (vncClient.surfaceIds[i] == KVR_SURFACE_ID_NONE) {
         continue;
      }
      /*
       * The screen lies inside the framebuffer, which holds all of it: its
       * conversion below writes every pixel of the surface, with nothing
       * to fill first.
       */
      vncClient.filledRows[i] = s.height;
      if (SWBScreen_Get((int32)i) != NULL) {
         SWBScreenComp_SetScreenSurface(i, vncClient.surfaceIds[i]);
      }
      ConvertArea(i, ScreenRect(s));
      SWBScreenComp_DamageScreen(i);
   }
   vncClient.surfacesShown = TRUE;
}


void
KVNCClientRecvColorMap(void *ctx, const uint16 *triplets, uint32 first, uint32 end)
{
   (void)ctx;
   const uint32 entries = ARRAYSIZE(vncClient.colorMap);

   if (end > entries || first > end) {
      Log_Warning("KVNCClientRecvColorMap: last colormap entry: %d (max: %d).\n", (int)end,
                  (int)entries);
      KVNCClient_ProtocolError(KVNC_STATUS_INTERNAL);
      return;
   }
   if (vncClient.mode.colorKind != KVNC_COLOR_PALETTE) {
      Log_Warning("Received color map from the server in a non-pseudocolor mode.Ignoring.\n");
      return;
   }
   bool changed = false;
   for (uint32 c = first; c < end; c++) {
      const uint16 *t = triplets + 3 * (c - first);
      uint32 colour = (uint32)(t[0] & 0xFF) << 16 | (uint32)(t[1] & 0xFF) << 8 | (t[2] & 0xFF);
      changed = changed || vncClient.colorMap[c] != colour;
      vncClient.colorMap[c] = colour;
   }
   /*
    * The framebuffer holds indices: what is on the screens shows the old
    * colours until it is converted again with the new map.
    */
   if (changed && vncClient.framebuffer != NULL) {
      Rect all;
      Rect_SetXYWH(&all, 0, 0, vncClient.mode.width, vncClient.mode.height);
      Region_UnionRect(&vncClient.damage, &all);
      vncClient.damagePending = TRUE;
      KVRFrame_Request();
   }
   SWBCursor_SetPalette(vncClient.colorMap);
   /* A palette mask cursor keeps its planes, which now convert to other colours. */
   if (SWBCursor_IsDefined() && swbCursor.shape.type == RASTER_CURSOR_MASK &&
       swbCursor.keepsSourcePlanes) {
      if (SWBCursor_ConvertMasks(swbCursor.andSource, swbCursor.andBpp, swbCursor.xorSource,
                                 swbCursor.xorBpp)) {
         SWBCursor_NotifyChanged();
      } else {
         SWBCursor_Clear();
      }
   }
}


void
KVNCClientCutText(void *ctx, const uint8 *text, uint32 length)
{
   (void)ctx;
   if (SWB_GetNumWindows() == 0) {
      Log_Warning("KVR set host selection: host GUI not available?!\n");
      return;
   }
   length = std::min<uint32>(length, KVR_GUEST_CLIPBOARD_MAX);
   KVR_AllocHostSelection();
   KVRGuestClipboard *clip = KVR_GetGuestClipboard();
   memcpy(clip->buffer, text, length);
   clip->buffer[length] = '\0';
   clip->length = length;
   clip->index = 0;
   clip->mode = KVR_CLIPBOARD_IDLE;
   KVRX_OwnSelection();
}


void
KVNCClientDefineCursor(void *ctx, const RasterCursorImage *cursor)
{
   (void)ctx;
   Log_Level(LOG_LEVEL_WORD(LOG_MODULE_KVNC, LOG_LEVEL_DEBUG), "KVNCClient: defining new cursor\n");
   vncClient.cursor = cursor;
   if (cursor == NULL) {
      SWBCursor_Clear();
      return;
   }
   VERIFY(cursor->type == RASTER_CURSOR_MASK || cursor->type == RASTER_CURSOR_ALPHA);
   vncClient.cursorImageDefined = TRUE;
   SWBCursor_Define(cursor);
}


void
KVNCClientCursorVisible(void *ctx, uint8 visible)
{
   (void)ctx;
   bool spot = (kvrConfig.RemoteDisplay_showCursorSpot && !vncClient.cursorImageDefined) ||
               (kvrConfig.RemoteDisplay_showHiddenCursorSpot && !visible);

   vncClient.cursorVisible = visible;
   KVRCursorPosition_SetGuestCursorVisible(visible);
   if (spot) {
      KVRCursorPosition_SetCursorSpot(TRUE);
      SWBCursor_Define(&KVNCClientCursorSpot);
   } else {
      KVRCursorPosition_SetCursorSpot(FALSE);
      if (vncClient.cursor != NULL) {
         SWBCursor_Define(vncClient.cursor);
      }
   }
}
