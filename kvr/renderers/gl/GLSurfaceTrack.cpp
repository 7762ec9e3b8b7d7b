/*
 * GLSurfaceTrack.cpp --
 *
 *    The surface table (in glManager), the checks of the surface ids, images and boxes
 *    that the shim passes in, and the per-subresource tracking that keeps
 *    views with storage of their own coherent with their surfaces.
 *
 *    Tracking: every subresource (mip m, layer or slice s; index
 *    m x depth x arraySize + s) has an owner, the surface or a view whose
 *    storage holds newer data, and a generation. A writer takes ownership
 *    and moves the generation on; a reader of the surface first copies
 *    back what a view owns and the surface has not seen.
 */

#include <algorithm>

#include "GLTextureView.h"
#include "GLManager.h"
#include "kvrMemMgr.h"
#include "log.h"

namespace {

// One counter serves the messages of GLSurface_CheckImage and GLSurface_LayersFit, so bad ids,
// images, boxes and layers are throttled together.
uint32 badInputCount;

bool
HasTracking(const GLSurface *surface)
{
   // GLTextureView_AttachTracking allocates trackOwner and trackGeneration together, so testing
   // the one pointer covers both arrays. A surface that has had no view with storage of its own
   // has neither, and the tracking calls then do nothing.
   return surface != nullptr && surface->trackOwner != nullptr;
}

/*
 * Copies back the stale subresources [first, first + count) of one mip
 * that views own, one call per run of consecutive layers of one view.
 */
void
SyncRange(GLSurface *surface, uint32 mip, uint32 first, uint32 count)
{
   const uint32 total = GLSurface_SubresourceCount(surface);
   uint32 s = first;
   while (s < first + count) {
      uint32 i = GLSurface_SubresourceIndex(surface, mip, s);
      if (i >= total) {
         return;
      }
      GLSurfaceTrack &t = surface->trackOwner[i];
      auto *view = static_cast<GLTextureView *>(t.owner);
      // Equal generations mean that the surface already holds what the view wrote, so there is
      // nothing to copy even though the view is still the owner.
      if (t.state != GLSURFACE_TRACK_VIEW || view == nullptr || view->generation == nullptr ||
          view->generation[i] == surface->trackGeneration[i]) {
         s++;
         continue;
      }
      // The run grows while the next layer has the same owner and is stale too. If layers 0 to 3
      // are stale and owned by views A, A, B, A, the copies are A 0+2, B 2+1 and A 3+1.
      uint32 run = 0;
      while (s + run < first + count) {
         uint32 j = GLSurface_SubresourceIndex(surface, mip, s + run);
         if (j >= total) {
            break;
         }
         const GLSurfaceTrack &u = surface->trackOwner[j];
         if (u.state != GLSURFACE_TRACK_VIEW || u.owner != view ||
             view->generation[j] == surface->trackGeneration[j]) {
            break;
         }
         // The surface takes the view's generation before the copy is made, while ownership stays
         // with the view. A later sync, or one entered from within the copy, then finds these
         // layers up to date and does not copy them again.
         surface->trackGeneration[j] = view->generation[j];
         run++;
      }
      // The run is at least 1 here, because its first step repeats the tests that layer s has just
      // passed; s therefore moves on and the outer loop ends.
      GLTextureView_CopyToSurfaceRange(view, mip, s, run);
      s += run;
   }
}

} // namespace


/*
 * The surface table.
 */

namespace {

/* Ids lent to surfaces without one: above every id the table holds. */
constexpr uint32 kFirstLentId = 0xFFFFFFF0u;
// A null slot is free. Slot i answers to id kFirstLentId + i, so the two ids are 0xFFFFFFF0 and
// 0xFFFFFFF1.
GLSurface *lentSurfaces[2];

} // namespace


GLSurface *
GLSurface_Lookup(uint32 sid)
{
   // Surface sid sits at entry sid + 1. The sum is made in 64 bits so that 0xFFFFFFFF gives
   // 0x100000000 and not entry 0.
   const uint64 index = (uint64)sid + 1;
   if (index >= GLMANAGER_SURFACE_TABLE_ENTRIES) {
      // The unsigned subtraction tests both ends at once: 0xFFFFFFF1 gives 1, the second slot,
      // while an id below kFirstLentId wraps to 16 or more and is refused.
      return sid - kFirstLentId < ARRAYSIZE(lentSurfaces) ? lentSurfaces[sid - kFirstLentId]
                                                          : nullptr;
   }
   return glManager.surfaceTable != nullptr ? glManager.surfaceTable[index] : nullptr;
}


// Gives code that works by id a way to reach a surface the table does not hold. A lent id occupies
// its slot until GLSurface_ReturnId frees it. With a null surface or both slots taken the result
// is GLSURFACE_INTERNAL_SID, which callers must expect.
uint32
GLSurface_LendId(GLSurface *surface)
{
   if (surface == nullptr) {
      return GLSURFACE_INTERNAL_SID;
   }
   // The lookup confirms that the table maps this sid to this very surface; a sid that now leads
   // elsewhere or nowhere gets a lent id instead.
   if (surface->sid != GLSURFACE_INTERNAL_SID && GLSurface_Lookup(surface->sid) == surface) {
      return surface->sid;
   }
   for (uint32 i = 0; i < ARRAYSIZE(lentSurfaces); i++) {
      if (lentSurfaces[i] == nullptr) {
         lentSurfaces[i] = surface;
         return kFirstLentId + i;
      }
   }
   return GLSURFACE_INTERNAL_SID;
}


void
GLSurface_ReturnId(uint32 sid)
{
   if (sid - kFirstLentId < ARRAYSIZE(lentSurfaces)) {
      lentSurfaces[sid - kFirstLentId] = nullptr;
   }
}


Bool
GLSurface_TableSet(uint32 sid, GLSurface *surface)
{
   const uint64 index = (uint64)sid + 1;
   if (index >= GLMANAGER_SURFACE_TABLE_ENTRIES) {
      // Clearing an id beyond the table succeeds, since nothing can be stored there, but storing a
      // surface under it fails.
      return surface == nullptr;
   }
   if (glManager.surfaceTable == nullptr) {
      if (surface == nullptr) {
         return TRUE;
      }
      glManager.surfaceTable = static_cast<GLSurface **>(KVRMemMgr_SafeCalloc(
         KVRMEMPOOL_GLRENDERER, GLMANAGER_SURFACE_TABLE_ENTRIES, sizeof(GLSurface *)));
   }
   glManager.surfaceTable[index] = surface;
   return TRUE;
}


uint32
GLSurface_TableSize(void)
{
   // Entry 0 has no id because of the shift by one: a table of 8 entries would hold ids 0 to 6.
   return glManager.surfaceTable != nullptr ? GLMANAGER_SURFACE_TABLE_ENTRIES - 1 : 0;
}


void
GLSurface_TableFree(void)
{
   KVRMemMgr_Free(KVRMEMPOOL_GLRENDERER, glManager.surfaceTable);
   // Only the array of pointers is released, not the surfaces in it. The null lets
   // GLSurface_Lookup answer null and GLSurface_TableSet allocate a new table.
   glManager.surfaceTable = nullptr;
}


/*
 * Checks of the shim's ids, images and boxes.
 */

Bool
GLSurface_BoxInLevel(const GLSurface *surface, uint32 mip, const SurfaceBox *box)
{
   if (box == nullptr) {
      return TRUE;
   }
   SurfaceExtent e = GLSurface_LevelSize(surface, mip);
   // Subtracting after the first test avoids overflow: for origin 4, size 0xFFFFFFFE and limit 8,
   // the sum would wrap to 2 and pass, whereas here the size is compared with 4.
   auto fits = [](uint32 origin, uint32 size, uint32 limit) {
      return origin <= limit && size <= limit - origin;
   };
   return fits(box->x, box->w, e.width) && fits(box->y, box->h, e.height) &&
          fits(box->z, box->d, e.depth);
}


GLSurface *
GLSurface_CheckImage(const char *caller, const SurfaceImageRef *ref, const SurfaceBox *box)
{
   GLSurface *surface = GLSurface_Lookup(ref->sid);
   if (surface == nullptr) {
      Log_InfoThrottled(&badInputCount, "GLRenderer: %s: surface %u is not defined.\n",
                        caller, ref->sid);
      return nullptr;
   }
   // The mip is checked before the box, whose limits are taken from that mip's size. An arraySize
   // of 0 counts as one layer.
   if (ref->mipmap >= surface->numMipLevels || ref->face >= std::max<uint32>(1, surface->arraySize)) {
      Log_InfoThrottled(&badInputCount,
                        "GLRenderer: %s: image (%u, %u) is outside surface %u.\n", caller,
                        ref->face, ref->mipmap, ref->sid);
      return nullptr;
   }
   if (!GLSurface_BoxInLevel(surface, ref->mipmap, box)) {
      Log_InfoThrottled(&badInputCount,
                        "GLRenderer: %s: box (%u, %u, %u) %ux%ux%u is outside mip %u of "
                        "surface %u.\n", caller, box->x, box->y, box->z, box->w, box->h,
                        box->d, ref->mipmap, ref->sid);
      return nullptr;
   }
   return surface;
}


Bool
GLSurface_LayersFit(const char *caller, const GLSurface *surface, uint32 first, uint32 count)
{
   // A count of 0 is checked as one layer, and the 64-bit sum cannot wrap. A volume offers a
   // single layer whatever its depth, so first 1 is refused there.
   const uint64 end = (uint64)first + std::max(1u, count);
   const uint32 layers = surface->kind == GLSURFACE_KIND_VOLUME
                            ? 1u : std::max<uint32>(1, surface->arraySize);
   if (end <= layers) {
      return TRUE;
   }
   Log_InfoThrottled(&badInputCount, "GLRenderer: %s: layers %u+%u are outside surface %u.\n",
                     caller, first, count, surface->sid);
   return FALSE;
}


/*
 * Tracking by the surface's own reads and writes.
 */

void
GLSurface_MarkWritten(GLSurface *surface, uint32 mip, uint32 layer)
{
   if (!HasTracking(surface)) {
      return;
   }
   uint32 i = GLSurface_SubresourceIndex(surface, mip, layer);
   if (i >= GLSurface_SubresourceCount(surface)) {
      return;
   }
   GLSurfaceTrack &t = surface->trackOwner[i];
   if (t.state == GLSURFACE_TRACK_SURFACE) {
      surface->trackGeneration[i]++;
   } else {
      auto *view = static_cast<GLTextureView *>(t.owner);
      // The count goes on from the view's generation, not the surface's. With the surface at 6 and
      // the view at 7, adding one to 6 would give 7 and make the overwritten view look current; 8
      // marks it as stale.
      surface->trackGeneration[i] = view->generation[i] + 1;
   }
   t.owner = surface;
   t.state = GLSURFACE_TRACK_SURFACE;
}


void
GLSurface_MarkMipWritten(GLSurface *surface, uint32 mip)
{
   if (!HasTracking(surface)) {
      return;
   }
   for (uint32 s = 0; s < GLSurface_LayersOfMip(surface, mip); s++) {
      GLSurface_MarkWritten(surface, mip, s);
   }
}


void
GLSurface_SyncSubresource(GLSurface *surface, uint32 mip, uint32 layer)
{
   if (HasTracking(surface) && mip < surface->numMipLevels &&
       layer < GLSurface_LayersOfMip(surface, mip)) {
      SyncRange(surface, mip, layer, 1);
   }
}


void
GLSurface_SyncMip(GLSurface *surface, uint32 mip)
{
   if (HasTracking(surface) && mip < surface->numMipLevels) {
      SyncRange(surface, mip, 0, GLSurface_LayersOfMip(surface, mip));
   }
}


void
GLSurface_SyncAll(GLSurface *surface)
{
   if (!HasTracking(surface)) {
      return;
   }
   for (uint32 m = 0; m < surface->numMipLevels; m++) {
      GLSurface_SyncMip(surface, m);
   }
}


void
GLSurface_MarkImageWritten(const SurfaceImageRef *ref)
{
   GLSurface *surface = GLSurface_Lookup(ref->sid);
   if (surface == nullptr) {
      return;
   }
   // The reference names no slice, yet slices are tracked one by one, so a write to a volume marks
   // every slice of the mip.
   if (surface->kind == GLSURFACE_KIND_VOLUME) {
      GLSurface_MarkMipWritten(surface, ref->mipmap);
   } else {
      GLSurface_MarkWritten(surface, ref->mipmap, ref->face);
   }
}


void
GLSurface_SyncImage(const SurfaceImageRef *ref)
{
   GLSurface *surface = GLSurface_Lookup(ref->sid);
   if (surface == nullptr) {
      return;
   }
   if (surface->kind == GLSURFACE_KIND_VOLUME) {
      GLSurface_SyncMip(surface, ref->mipmap);
   } else {
      GLSurface_SyncSubresource(surface, ref->mipmap, ref->face);
   }
}


/*
 * Tracking by views with storage of their own.
 */

void
GLTextureView_AttachTracking(GLTextureView *view, GLSurface *surface, uint32 firstLayer,
                             uint32 layerCount, uint32 firstMip, uint32 mipCount)
{
   const uint32 count = GLSurface_SubresourceCount(surface);
   if (surface->trackOwner == nullptr) {
      surface->trackOwner = static_cast<GLSurfaceTrack *>(
         KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLSURFACE, count, sizeof(GLSurfaceTrack)));
      surface->trackGeneration = static_cast<uint64 *>(
         KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLSURFACE, count, sizeof(uint64)));
      // The surface starts as owner at generation 1 while a new view's array starts at 0, so the
      // view counts as stale until it is filled.
      for (uint32 i = 0; i < count; i++) {
         surface->trackOwner[i] = { surface, GLSURFACE_TRACK_SURFACE };
         surface->trackGeneration[i] = 1;
      }
   }
   // The array spans the whole surface and not just the view's range, so that one index fits both
   // the view's and the surface's generations.
   view->generation = static_cast<uint64 *>(
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLTEXTUREVIEW, count, sizeof(uint64)));
   view->firstLayer = (uint16)firstLayer;
   view->layerCount = (uint16)layerCount;
   view->firstMip = (uint16)firstMip;
   view->mipCount = (uint16)mipCount;
}


// Must run before the view is freed, because trackOwner holds plain pointers to it. Without
// copyBack, data that exists in the view alone is given up and the surface keeps its older
// contents.
void
GLTextureView_DetachTracking(GLTextureView *view, Bool copyBack)
{
   GLSurface *surface = view->surface;
   if (view->generation == nullptr || !HasTracking(surface)) {
      return;
   }
   const uint32 count = GLSurface_SubresourceCount(surface);
   const uint32 mipEnd = std::min<uint32>(view->firstMip + view->mipCount, surface->numMipLevels);
   for (uint32 m = view->firstMip; m < mipEnd; m++) {
      const uint32 layers = GLSurface_LayersOfMip(surface, m);
      // The layer count is asked for anew at each mip, since a volume can have fewer slices at
      // smaller mips than the view's range names.
      const uint32 layerEnd = std::min<uint32>(view->firstLayer + view->layerCount, layers);
      if (copyBack) {
         for (uint32 s = view->firstLayer; s < layerEnd;) {
            uint32 run = 0;
            while (s + run < layerEnd) {
               uint32 i = GLSurface_SubresourceIndex(surface, m, s + run);
               if (surface->trackOwner[i].owner != view ||
                   view->generation[i] == surface->trackGeneration[i]) {
                  break;
               }
               surface->trackGeneration[i] = view->generation[i];
               run++;
            }
            if (run > 0) {
               GLTextureView_CopyToSurfaceRange(view, m, s, run);
               s += run;
            } else {
               s++;
            }
         }
      }
      // Ownership goes back to the surface whether or not anything was copied, so no entry in the
      // view's range still points at it.
      for (uint32 s = view->firstLayer; s < layerEnd; s++) {
         uint32 i = GLSurface_SubresourceIndex(surface, m, s);
         if (i < count && surface->trackOwner[i].owner == view) {
            surface->trackOwner[i] = { surface, GLSURFACE_TRACK_SURFACE };
         }
      }
   }
   KVRMemMgr_Free(KVRMEMPOOL_GLTEXTUREVIEW, view->generation);
   view->generation = nullptr;
}
