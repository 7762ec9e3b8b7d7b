/*
 * swbScreenComp.cpp --
 *
 *    The screen compositor. Damage reports collect in each screen's
 *    pending region under the pending-region lock; a frame (or an early
 *    merge, once the pending region grows complex) moves them into the
 *    composed region, which the window compositor reads during the frame.
 *    A screen whose image is already X8R8G8B8-compatible and has no layers
 *    is never copied: the windows read the VNC client's surface itself.
 */

#include <string.h>

#include <algorithm>

#include "kvr.h"
#include "kvrConfig.h"
#include "kvrRenderOps.h"
#include "log.h"
#include "pollLoop.h"
#include "svga3dFormat.h"
#include "swbScreenComp.h"
#include "swbSurfaces.h"
#include "vm_assert.h"

// Keeps, for each slot of a fixed screen array, a source image, an output image and two damage
// regions. Screen events enable a slot and size its regions, SWBScreenComp_SetScreenSurface names
// the source, and the damage calls fill the pending region. SWBScreenComp_ComposeScreens then
// merges damage, picks or defines each output surface and draws into the private ones. The caller
// reads the regions and surfaces through the getters and ends the frame with
// SWBScreenComp_ClearComposedDamage. This global is the state they share, and its lock exists
// between SWBScreenComp_PowerOn and SWBScreenComp_PowerOff.
SWBScreenComp screenComp;

namespace {

constexpr uint32 FORMAT_X8R8G8B8 = 1;
constexpr uint32 FORMAT_A8R8G8B8 = 2;
constexpr uint32 FORMAT_P8 = 97;

// Holds the pending-region lock for the enclosing scope, so early returns release it too. Copying
// is deleted because a second object would release the lock twice.
class PendingLock {
public:
   PendingLock() { MXUser_AcquireExclLock(screenComp.pendingRegionLock); }
   ~PendingLock() { MXUser_ReleaseExclLock(screenComp.pendingRegionLock); }
   PendingLock(const PendingLock &) = delete;
   PendingLock &operator=(const PendingLock &) = delete;
};


SWBScreenCompScreen *
ScreenOf(uint32 id)
{
   VERIFY(id < SWB_MAX_SCREENS);
   return &screenComp.screens[id];
}


uint32
ScreenTileSize(void)
{
   // A negative setting is raised to 0 before the cast; -1 would otherwise become 4294967295.
   return (uint32)std::max(kvrConfig.kvr_screenRegionTileSize, 0);
}


uint32
ScreenComplexityLimit(void)
{
   return (uint32)std::max(kvrConfig.kvr_screenRegionComplexityLimit, 0);
}


void
EmptyRegion(Region *r)
{
   // Resets the count and bounds and leaves the other fields alone, so the limits given by
   // Region_SetLimits survive each merge and each frame.
   r->numRects = 0;
   r->boundsValid = TRUE;
   r->bounds = Rect{ 0, 0, 0, 0 };
}


void
ResetLayer(SWBScreenCompLayer *layer)
{
   // Forgets the ids and the clip without releasing them. A caller whose layer still holds any
   // must destroy the surfaces and release the clip first, as SWBScreenComp_RemoveLayer does.
   layer->surface = layer->convertSurface = layer->scaleSurface = KVR_SURFACE_ID_NONE;
   // All bits set means the layer has no colour key; DrawLayerArea tests for this value.
   layer->colorKey = 0xFFFFFFFFu;
   layer->srcRect = layer->destRect = Rect{ 0, 0, 0, 0 };
   layer->clip = NULL;
}


/* Empties a screen's regions and sets their limits for its localRect. */
void
SetRegionLimits(SWBScreenCompScreen *s)
{
   uint32 limit = ScreenComplexityLimit();
   uint32 tile = ScreenTileSize();

   EmptyRegion(&s->composedDamage);
   Region_SetLimits(&s->composedDamage, limit, tile, &s->localRect);
   EmptyRegion(&s->pendingDamage);
   Region_SetLimits(&s->pendingDamage, limit, kvrConfig.svga_enableScreenDMA ? 8 : tile,
                    &s->localRect);
   for (SWBScreenCompWatcher &w : s->watchers) {
      // Inactive watchers are passed over here and in Merge, so their regions gather no damage.
      if (w.active) {
         EmptyRegion(&w.damage);
         Region_SetLimits(&w.damage, w.boundsOnly ? 1 : limit, w.fineTiles ? 8 : tile,
                          &s->localRect);
      }
   }
}


/* Pending damage of every enabled screen into its composed damage. */
void
Merge(void)
{
   PendingLock lock;

   for (SWBScreenCompScreen &s : screenComp.screens) {
      if (!s.enabled || s.pendingDamage.numRects == 0) {
         continue;
      }
      // Clipping comes first because the same region is then added to the composed damage and to
      // each active watcher; none of them should receive rectangles beyond the screen.
      Region_ClipToRect(&s.pendingDamage, &s.localRect);
      Region_Union(&s.composedDamage, &s.pendingDamage);
      for (SWBScreenCompWatcher &w : s.watchers) {
         if (w.active) {
            Region_Union(&w.damage, &s.pendingDamage);
         }
      }
      EmptyRegion(&s.pendingDamage);
   }
}


void
MergeCallback(void *)
{
   KVRLock_Acquire();
   // Cleared before the merge, so that damage arriving while it runs can schedule another
   // callback. Cleared afterwards, a region that grew complex in between would find the flag still
   // set and get no early merge.
   screenComp.mergeScheduled = FALSE;
   Merge();
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


/* With the pending lock held: hands a complex pending region over early. */
void
MergeCheck(const SWBScreenCompScreen *s)
{
   // With a limit of 20 the callback is scheduled once the region holds 12 rectangles (more than
   // 20 / 2 + 1); with a limit of 0, at 2. The flag keeps one callback outstanding for all
   // screens, since Merge visits each of them.
   if (s->pendingDamage.numRects > ScreenComplexityLimit() / 2 + 1 &&
       !screenComp.mergeScheduled) {
      screenComp.mergeScheduled = TRUE;
      VERIFY(Poll_AddCallback(POLL_CS_MAIN, POLL_FLAG_SHORTCUT | POLL_FLAG_OWNER, MergeCallback,
                              NULL, POLL_REALTIME, 0, NULL) == POLL_OK);
   }
}


void
AddDamageLocked(SWBScreenCompScreen *s, const Rect *rect)
{
   Region_UnionRect(&s->pendingDamage, rect);
   MergeCheck(s);
}


uint32
DefineTemp(uint32 kind, uint16 miscFlags, uint32 format, uint32 width, uint32 height)
{
   // The result is a new surface that the caller owns and must destroy: ComposeLayers does so
   // after each layer, and a screen's private surface is tracked by ownsComposedSurface.
   SurfaceExtent size = { width, height, 1 };
   return KVRRenderOps_DefineSurface(KVRRenderOps_Live(), 0x28, 0, 2, miscFlags, kind,
                                     format, 1, 1, 0, 0, size, 1, 0, NULL);
}


/* The whole source into the private surface, converted. */
void
ConvertScreen(uint32 id, SWBScreenCompScreen *s)
{
   const KVRRenderOps *ops = KVRRenderOps_Live();
   SurfaceImageRef src = { s->sourceSurface, 0, 0 };
   SurfaceImageRef dst = { s->composedSurface, 0, 0 };
   // Right and bottom serve as width and height, here and where the private surface is defined, so
   // localRect has to start at 0,0.
   uint32 w = (uint32)s->localRect.right, h = (uint32)s->localRect.bottom;

   // Palette images need the blit that looks colours up in a second surface. Other formats go
   // through a surface copy into the X8R8G8B8 private surface.
   if (s->sourceFormat == FORMAT_P8) {
      if (s->paletteSurface == KVR_SURFACE_ID_NONE) {
         /* Nothing sets a palette surface yet: leave the image unconverted. */
         if (!s->noPaletteLogged) {
            Log_Info("SWBScreenComp: Screen %u has an 8-bit image and no palette.\n", id);
            s->noPaletteLogged = TRUE;
         }
         return;
      }
      SurfaceImageRef palette = { s->paletteSurface, 0, 0 };
      SurfaceCopyRect rect = { 0, 0, w, h, 0, 0 };
      ops->palletBlt(&src, &palette, &dst, &rect);
   } else {
      SurfaceCopyBox box = SWBCopyBox(s->localRect, 0, 0);
      ops->surfaceCopy(&src, &dst, &box);
   }
   SWBStampAccess(s->sourceSurface, s->composedSurface);
}


/* One area of a layer onto the private surface. */
void
DrawLayerArea(SWBScreenCompScreen *s, const SWBScreenCompLayer &layer, uint32 surface,
              uint32 format, const Rect &srcRect, const Rect &area)
{
   const KVRRenderOps *ops = KVRRenderOps_Live();
   SurfaceImageRef src = { surface, 0, 0 };
   SurfaceImageRef dst = { s->composedSurface, 0, 0 };
   // Maps the area's corner back into the source, at one source pixel per destination pixel. With
   // srcRect.left 10, destRect.left 100 and area.left 130, sx is 10 + 30 = 40.
   int32 sx = srcRect.left + (area.left - layer.destRect.left);
   int32 sy = srcRect.top + (area.top - layer.destRect.top);

   // The colour key is tested first, so a keyed layer is drawn by key even when its format has
   // alpha.
   if (layer.colorKey != 0xFFFFFFFFu) {
      uint32 point[2] = { (uint32)sx, (uint32)sy };
      ops->applyColorKey(&dst, &dst, &src, layer.colorKey, point, &area);
   } else if (format == FORMAT_A8R8G8B8) {
      SurfaceBox sb = { (uint32)sx, (uint32)sy, 0, (uint32)(area.right - area.left),
                        (uint32)(area.bottom - area.top), 1 };
      SurfaceBox db = { (uint32)area.left, (uint32)area.top, 0, sb.w, sb.h, 1 };
      ops->basicAlphaBlend(&src, &dst, &sb, &db);
   } else {
      SurfaceCopyBox box = SWBCopyBox(area, sx, sy);
      ops->surfaceCopy(&src, &dst, &box);
   }
   SWBStampAccess(surface, s->composedSurface);
}


void
ComposeLayers(uint32 id, SWBScreenCompScreen *s)
{
   // The screen image goes down first and overwrites the private surface; the layers are then
   // drawn over it in index order, so a higher index ends up on top.
   ConvertScreen(id, s);
   MXUser_AcquireExclLock(kvrLocks.kvrScreenBufferLock);
   for (uint32 i = 0; i < SWB_SCREEN_COMP_LAYERS && s->sourceSurface != KVR_SURFACE_ID_NONE;
        i++) {
      SWBScreenCompLayer &layer = s->layers[i];
      if (layer.surface == KVR_SURFACE_ID_NONE) {
         continue;
      }
      const KVRSurfaceRecord *rec = KVRRenderOps_GetSurface(layer.surface);
      uint32 surface = layer.surface;
      uint32 format = rec->format;
      Rect srcRect = layer.srcRect;

      // A layer in another format is first copied whole into a temporary X8R8G8B8 surface. From
      // there on the local surface and format stand for that copy, and the later steps need not
      // know which one they read.
      if (!SVGA3dSurface_IsBitCompatible(format, FORMAT_X8R8G8B8) &&
          !SVGA3dSurface_IsBitCompatible(format, FORMAT_A8R8G8B8)) {
         SWBDestroySurface(&layer.convertSurface);
         layer.convertSurface = DefineTemp(10, 0, FORMAT_X8R8G8B8, rec->width, rec->height);
         SurfaceImageRef from = { surface, 0, 0 }, to = { layer.convertSurface, 0, 0 };
         Rect all = { 0, 0, (int32)rec->width, (int32)rec->height };
         SurfaceCopyBox box = SWBCopyBox(all, 0, 0);
         KVRRenderOps_Live()->surfaceCopy(&from, &to, &box);
         SWBStampAccess(surface, layer.convertSurface);
         surface = layer.convertSurface;
         format = FORMAT_X8R8G8B8;
      }
      // DrawLayerArea cannot scale, so a layer of a different size is stretched into a temporary
      // of the destination's size. A 100x50 source shown at 200x100 becomes a 200x100 surface, and
      // srcRect becomes 0,0,200,100 to match it.
      if (!Rect_IsSameSize(&layer.srcRect, &layer.destRect)) {
         uint32 w = (uint32)(layer.destRect.right - layer.destRect.left);
         uint32 h = (uint32)(layer.destRect.bottom - layer.destRect.top);
         layer.scaleSurface = DefineTemp(10, 0, format, w, h);
         SurfaceImageRef from = { surface, 0, 0 }, to = { layer.scaleSurface, 0, 0 };
         Rect all = { 0, 0, (int32)w, (int32)h };
         KVRRenderOps_BlitRect(&from, &to, &srcRect, &all, 1);
         surface = layer.scaleSurface;
         srcRect = all;
      }

      Rect dest;
      // Cuts the layer to the screen, but source offsets are still measured from the uncut
      // destRect. A layer hanging 20 pixels off the left edge therefore starts 20 pixels into its
      // source.
      if (Rect_Intersect(&dest, &layer.destRect, &s->localRect)) {
         auto draw = [&](const Rect &area) {
            DrawLayerArea(s, layer, surface, format, srcRect, area);
            // This frame's Merge has already run, so the damage waits in the pending region for
            // the next one. It also takes the pending-region lock inside the screen buffer lock;
            // code holding the pending lock must not go on to take the other.
            SWBScreenComp_AddDamage(id, &area);
         };
         if (layer.clip == NULL) {
            draw(dest);
         } else {
            for (uint32 c = 0; c < layer.clip->count; c++) {
               Rect area;
               if (Rect_Intersect(&area, &layer.clip->rects[c], &dest)) {
                  draw(area);
               }
            }
         }
      }
      SWBDestroySurface(&layer.convertSurface);
      SWBDestroySurface(&layer.scaleSurface);
   }
   MXUser_ReleaseExclLock(kvrLocks.kvrScreenBufferLock);
}

} // namespace


void
SWBScreenComp_PowerOn(void)
{
   Log_Info("SWBScreenComp: Powering on SWBScreenComp\n");
   screenComp.poweredOn = TRUE;
   screenComp.pendingRegionLock =
      MXUser_CreateExclLock("KVRSWBScreenCompPendingRegionLock", 2000);
   screenComp.composing = FALSE;
   screenComp.mergeScheduled = FALSE;
   // Regions are not touched here; SWBScreenComp_OnScreenEvent initialises them when it enables a
   // screen.
   for (SWBScreenCompScreen &s : screenComp.screens) {
      s.enabled = FALSE;
      s.sourceSurface = s.composedSurface = s.paletteSurface = KVR_SURFACE_ID_NONE;
      s.sourceFormat = 0;
      s.localRect = Rect{ 0, 0, 0, 0 };
      s.ownsComposedSurface = FALSE;
      s.numLayers = 0;
      s.noPaletteLogged = FALSE;
      for (SWBScreenCompLayer &l : s.layers) {
         ResetLayer(&l);
      }
   }
}


void
SWBScreenComp_PowerOff(void)
{
   if (!screenComp.poweredOn) {
      return;
   }
   // The callback is removed before the lock is destroyed because MergeCallback ends up taking
   // that lock.
   if (screenComp.mergeScheduled) {
      Poll_RemoveCallback(POLL_CS_MAIN, POLL_FLAG_SHORTCUT | POLL_FLAG_OWNER, MergeCallback,
                          NULL, POLL_REALTIME);
      screenComp.mergeScheduled = FALSE;
   }
   MXUser_DestroyExclLock(screenComp.pendingRegionLock);
   screenComp.pendingRegionLock = NULL;
   screenComp.poweredOn = FALSE;
}


void
SWBScreenComp_SetScreenSurface(uint32 screenId, uint32 surface)
{
   SWBScreenCompScreen *s = ScreenOf(screenId);

   s->sourceSurface = surface;
   s->sourceFormat = surface == KVR_SURFACE_ID_NONE ? 0 : KVRRenderOps_GetSurface(surface)->format;
   // While the screen owns a private surface, composedSurface holds its id and must not be
   // overwritten, or the surface could no longer be destroyed. SWBScreenComp_ComposeScreens
   // decides later whether the private one is still needed.
   if (!s->ownsComposedSurface) {
      s->composedSurface = surface;
   }
}


void
SWBScreenComp_AddDamage(uint32 screenId, const Rect *rect)
{
   SWBScreenCompScreen *s = ScreenOf(screenId);
   PendingLock lock;

   if (s->enabled) {
      AddDamageLocked(s, rect);
   }
}


void
SWBScreenComp_DamageScreen(uint32 screenId)
{
   SWBScreenComp_AddDamage(screenId, &ScreenOf(screenId)->localRect);
}


void
SWBScreenComp_DamageAllScreens(void)
{
   PendingLock lock;

   for (SWBScreenCompScreen &s : screenComp.screens) {
      if (s.enabled) {
         // Uses the locked variant because the lock is already held; SWBScreenComp_AddDamage would
         // try to take it again.
         AddDamageLocked(&s, &s.localRect);
      }
   }
}


uint32
SWBScreenComp_ComposeScreens(void)
{
   screenComp.composing = TRUE;
   if (!screenComp.poweredOn) {
      return 0;
   }
   if (kvrConfig.kvr_swb_alwaysFullscreenUpdates) {
      SWBScreenComp_DamageAllScreens();
   }
   Merge();

   // One bit per enabled screen with composed damage: damage on screens 0 and 2 gives 1 | 4 = 5.
   // It is taken before drawing, so damage the layers add below is not in it.
   uint32 mask = 0;
   for (uint32 id = 0; id < SWB_MAX_SCREENS; id++) {
      const SWBScreenCompScreen &s = screenComp.screens[id];
      if (s.enabled && s.composedDamage.numRects != 0) {
         mask |= 1u << id;
      }
   }

   for (SWBScreenCompScreen &s : screenComp.screens) {
      // A format of 0 means the screen has no source image. Such a screen needs no private
      // surface, and the drawing loop below skips it.
      bool needsPrivate = s.enabled && s.sourceFormat != 0 &&
                          (s.numLayers > 0 ||
                           !SVGA3dSurface_IsBitCompatible(s.sourceFormat, FORMAT_X8R8G8B8));
      // Defines the private surface when it becomes necessary and destroys it when it no longer
      // is. The last branch makes the output follow the source again, in case the source changed
      // since the last frame.
      if (needsPrivate && !s.ownsComposedSurface) {
         s.composedSurface = DefineTemp(8, 12, FORMAT_X8R8G8B8, (uint32)s.localRect.right,
                                        (uint32)s.localRect.bottom);
         s.ownsComposedSurface = TRUE;
      } else if (!needsPrivate && s.ownsComposedSurface) {
         KVRRenderOps_DestroySurface(KVRRenderOps_Live(), s.composedSurface);
         s.ownsComposedSurface = FALSE;
         s.composedSurface = s.sourceSurface;
      } else if (!needsPrivate) {
         s.composedSurface = s.sourceSurface;
      }
   }

   for (uint32 id = 0; id < SWB_MAX_SCREENS; id++) {
      SWBScreenCompScreen &s = screenComp.screens[id];
      if (!s.enabled || s.sourceFormat == 0) {
         continue;
      }
      if (s.numLayers > 0) {
         ComposeLayers(id, &s);
      } else if (!SVGA3dSurface_IsBitCompatible(s.sourceFormat, FORMAT_X8R8G8B8)) {
         ConvertScreen(id, &s);
      }
   }
   return mask;
}


void
SWBScreenComp_ClearComposedDamage(void)
{
   // Pending damage is left alone, so reports that arrived during the frame are kept for the next
   // merge. Watcher damage is not cleared here either.
   for (SWBScreenCompScreen &s : screenComp.screens) {
      if (s.enabled) {
         EmptyRegion(&s.composedDamage);
      }
   }
   screenComp.composing = FALSE;
}


Region *
SWBScreenComp_GetScreenDamage(uint32 screenId)
{
   // Points at the live region, not a copy: SWBScreenComp_ClearComposedDamage empties it, and
   // destroying the screen cleans it up.
   return &ScreenOf(screenId)->composedDamage;
}


uint32
SWBScreenComp_GetScreenSurface(uint32 screenId)
{
   return ScreenOf(screenId)->composedSurface;
}


Bool
SWBScreenComp_IsScreenEnabled(uint32 screenId)
{
   return ScreenOf(screenId)->enabled;
}


void
SWBScreenComp_ReleaseSurfaces(void)
{
   if (!screenComp.poweredOn) {
      return;
   }
   for (SWBScreenCompScreen &s : screenComp.screens) {
      s.sourceSurface = KVR_SURFACE_ID_NONE;
      s.sourceFormat = 0;
      // Destroys only a surface this code defined; otherwise composedSurface is just the source's
      // id. With the format at 0, composing skips the screen until SWBScreenComp_SetScreenSurface
      // supplies a new source.
      if (s.ownsComposedSurface) {
         KVRRenderOps_DestroySurface(KVRRenderOps_Live(), s.composedSurface);
         s.ownsComposedSurface = FALSE;
      }
      s.composedSurface = KVR_SURFACE_ID_NONE;
   }
}


void
SWBScreenComp_RestoreSurfaces(void)
{
}


void
SWBScreenComp_OnScreenEvent(const SWBScreenInfo *screen, uint32 event)
{
   const uint32 defined = SWB_SCREEN_EVENT_DEFINED, destroyed = SWB_SCREEN_EVENT_DESTROYED,
                resized = SWB_SCREEN_EVENT_RESIZED;

   if ((event & (defined | destroyed | resized)) == 0 || !screenComp.poweredOn) {
      return;
   }
   SWBScreenCompScreen *s = ScreenOf(screen->id);
   // A resize also drops the private surface. The next compose that needs one defines it at the
   // new localRect size.
   if (s->enabled && s->ownsComposedSurface) {
      KVRRenderOps_DestroySurface(KVRRenderOps_Live(), s->composedSurface);
      s->ownsComposedSurface = FALSE;
   }
   s->composedSurface = s->sourceSurface = KVR_SURFACE_ID_NONE;
   s->sourceFormat = 0;

   {
      PendingLock lock;
      if ((event & defined) != 0 && !s->enabled) {
         Region_Init(&s->composedDamage);
         Region_Init(&s->pendingDamage);
         for (SWBScreenCompWatcher &w : s->watchers) {
            Region_Init(&w.damage);
         }
         s->enabled = TRUE;
      }
      // An event with both the defined and destroyed bits lands here and counts as a redefinition:
      // the screen stays enabled, and the test further down keeps its layers.
      if ((event & (defined | resized)) != 0) {
         SWBScreen_GetLocalRect(screen, &s->localRect);
         SetRegionLimits(s);
         AddDamageLocked(s, &s->localRect);
      } else if (s->enabled) {
         s->enabled = FALSE;
         s->localRect = Rect{ 0, 0, 0, 0 };
         Region_Cleanup(&s->composedDamage);
         Region_Cleanup(&s->pendingDamage);
         for (SWBScreenCompWatcher &w : s->watchers) {
            Region_Cleanup(&w.damage);
         }
      }
   }
   // Runs after the lock's scope has ended because SWBScreenComp_RemoveLayer can take the same
   // lock. The screen is already disabled, so no damage is added to the regions just cleaned up.
   if ((event & destroyed) != 0 && (event & defined) == 0) {
      for (uint32 i = s->numLayers; i-- > 0;) {
         SWBScreenComp_RemoveLayer(screen->id, i);
      }
   }
}


void
SWBScreenComp_RemoveLayer(uint32 screenId, uint32 index)
{
   SWBScreenCompScreen *s = ScreenOf(screenId);
   VERIFY(index < SWB_SCREEN_COMP_LAYERS);
   SWBScreenCompLayer &layer = s->layers[index];

   SWBDestroySurface(&layer.convertSurface);
   SWBDestroySurface(&layer.scaleSurface);
   // The area is damaged before ResetLayer clears destRect, so what lay under the layer gets
   // redrawn.
   if (layer.surface != KVR_SURFACE_ID_NONE) {
      if (s->enabled) {
         SWBScreenComp_AddDamage(screenId, &layer.destRect);
      }
      SWBClip_Release(layer.clip);
      ResetLayer(&layer);
   }
   // numLayers is the highest used index plus one, not a count. With layers 0 and 2 in use it is
   // 3; removing layer 2 makes it 1.
   uint32 n = 0;
   for (uint32 i = 0; i < SWB_SCREEN_COMP_LAYERS; i++) {
      if (s->layers[i].surface != KVR_SURFACE_ID_NONE) {
         n = i + 1;
      }
   }
   s->numLayers = n;
}
