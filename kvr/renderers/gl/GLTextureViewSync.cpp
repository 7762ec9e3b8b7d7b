/*
 * GLTextureViewSync.cpp --
 *
 *    Bringing views up to date before they are used. A view without
 *    storage of its own samples the surface's texture, which first takes
 *    back what other views wrote; a view with storage copies in the
 *    subresources whose owner holds a newer generation than the view,
 *    from the owning view's storage or from the surface, one copy per run
 *    of consecutive stale layers with one source. Writes through a view
 *    move the generations of what it covers on, and copies back give
 *    the surface what a view's storage holds.
 */

#include <algorithm>

#include "GLManager.h"
#include "GLTextureView.h"

namespace {

/* The layers (or slices of a volume's level) a view covers at a mip of the surface. */
void
ViewLayers(const GLTextureView *view, uint32 surfaceMip, uint32 *first, uint32 *count)
{
   const GLSurface *s = view->surface;
   if (s->kind == GLSURFACE_KIND_VOLUME && view->viewType == GLVIEW_SHADER_RESOURCE) {
      *first = 0;
      *count = GLSurface_LevelSize(s, surfaceMip).depth;
   } else {
      *first = view->firstLayer;
      *count = std::max<uint32>(1, view->layerCount);
   }
}


/* ViewLayers limited to the layers the surface's mip has. */
void
ViewLayersInMip(const GLTextureView *view, uint32 surfaceMip, uint32 *first, uint32 *count)
{
   ViewLayers(view, surfaceMip, first, count);
   const uint32 layers = GLSurface_LayersOfMip(view->surface, surfaceMip);
   *count = *first >= layers ? 0 : std::min(*count, layers - *first);
}


/* The layer of a view's storage that holds a layer of the surface. */
uint32
StorageLayer(const GLTextureView *view, uint32 layer)
{
   return view->surface->kind == GLSURFACE_KIND_VOLUME ? layer : layer - view->firstLayer;
}

} // namespace


void
GLTextureView_CopyFromSurface(GLSurface *surface, GLTextureView *view, uint32 mip,
                              uint32 firstLayer, uint32 count)
{
   GLSurfaceTexture_CopyLevel(surface, view->firstMip + mip, firstLayer, view->storage, mip,
                              StorageLayer(view, firstLayer), count);
}


void
GLTextureView_CopyFromView(GLTextureView *src, GLTextureView *dst, uint32 mip, uint32 firstLayer,
                           uint32 count)
{
   const uint32 surfaceMip = dst->firstMip + mip;
   GLSurfaceTexture_CopyLevel(src->storage, surfaceMip - src->firstMip,
                              StorageLayer(src, firstLayer), dst->storage, mip,
                              StorageLayer(dst, firstLayer), count);
}


void
GLTextureView_RefreshFromSurface(GLTextureView *view, uint32 mip)
{
   GLSurface *s = view->surface;
   if (s == nullptr || view->storage == nullptr || view->generation == nullptr ||
       s->trackOwner == nullptr) {
      return;
   }
   if (s->kind == GLSURFACE_KIND_BUFFER) {
      const GLSurfaceTrack &t = s->trackOwner[0];
      auto *owner = static_cast<GLTextureView *>(t.owner);
      const bool fromView = t.state == GLSURFACE_TRACK_VIEW && owner != view;
      const uint64 generation = fromView ? owner->generation[0] : s->trackGeneration[0];
      if ((t.state == GLSURFACE_TRACK_VIEW && owner == view) ||
          view->generation[0] == generation) {
         return;
      }
      view->generation[0] = generation;
      if (fromView) {
         GLTextureView_CopyFromView(owner, view, 0, 0, 1);
      } else {
         GLSurfaceBuffer_UploadToView(view);
      }
      return;
   }
   const uint32 surfaceMip = view->firstMip + mip;
   uint32 first = 0, count = 0;
   ViewLayers(view, surfaceMip, &first, &count);
   if (s->glFlags & GLSURFACE_NATIVE_VTC) {
      /* The compressed-volume layout is copied whole when its first slice is stale. */
      const uint32 i = GLSurface_SubresourceIndex(s, surfaceMip, first);
      if (view->generation[i] != s->trackGeneration[i]) {
         for (uint32 l = first; l < first + count; l++) {
            const uint32 j = GLSurface_SubresourceIndex(s, surfaceMip, l);
            view->generation[j] = s->trackGeneration[j];
         }
         GLTextureView_CopyFromSurface(s, view, mip, first, count);
      }
      return;
   }
   /* The source of a stale layer: its owning view, or the surface (NULL); self when current. */
   auto source = [&](uint32 layer, uint64 *generation) -> const void * {
      const uint32 i = GLSurface_SubresourceIndex(s, surfaceMip, layer);
      const GLSurfaceTrack &t = s->trackOwner[i];
      auto *owner = static_cast<GLTextureView *>(t.owner);
      const bool fromView = t.state == GLSURFACE_TRACK_VIEW && owner != nullptr &&
                            owner->generation != nullptr;
      *generation = fromView ? owner->generation[i] : s->trackGeneration[i];
      if ((fromView && owner == view) || view->generation[i] == *generation) {
         return view;
      }
      return fromView ? owner : nullptr;
   };
   uint32 l = first;
   while (l < first + count) {
      uint64 generation = 0;
      const void *from = source(l, &generation);
      if (from == view) {
         l++;
         continue;
      }
      uint32 run = 0;
      uint64 g = 0;
      while (l + run < first + count && source(l + run, &g) == from) {
         view->generation[GLSurface_SubresourceIndex(s, surfaceMip, l + run)] = g;
         run++;
      }
      if (from == nullptr) {
         GLTextureView_CopyFromSurface(s, view, mip, l, run);
      } else {
         GLTextureView_CopyFromView(
            const_cast<GLTextureView *>(static_cast<const GLTextureView *>(from)), view, mip, l,
            run);
      }
      l += run;
   }
}


void
GLTextureView_SyncMip(GLTextureView *view, uint32 mip)
{
   GLSurface *s = view != nullptr ? view->surface : nullptr;
   if (s == nullptr || s->trackOwner == nullptr) {
      return;
   }
   if (view->storage != nullptr) {
      GLTextureView_RefreshFromSurface(view, mip);
   } else {
      GLSurface_SyncMip(s, view->firstMip + mip);
   }
}


void
GLTextureView_SyncForUse(GLTextureView *view, Bool depthComparison)
{
   if (view == nullptr || view->surface == nullptr || view->surface->trackOwner == nullptr) {
      return;
   }
   if (depthComparison && view->storageFormat == SVGA3D_R32_FLOAT &&
       view->depthView != nullptr) {
      view = view->depthView;
   }
   for (uint32 mip = 0; mip < std::max<uint32>(1, view->mipCount); mip++) {
      GLTextureView_SyncMip(view, mip);
   }
}


void
GLTextureView_MarkWritten(GLTextureView *view, uint32 mip)
{
   GLSurface *s = view != nullptr ? view->surface : nullptr;
   if (s == nullptr || s->trackOwner == nullptr || view->firstMip + mip >= s->numMipLevels) {
      return;
   }
   const uint32 surfaceMip = view->firstMip + mip;
   uint32 first = 0, count = 0;
   ViewLayersInMip(view, surfaceMip, &first, &count);
   for (uint32 l = first; l < first + count; l++) {
      if (view->storage == nullptr || view->generation == nullptr) {
         GLSurface_MarkWritten(s, surfaceMip, l);
         continue;
      }
      const uint32 i = GLSurface_SubresourceIndex(s, surfaceMip, l);
      GLSurfaceTrack &t = s->trackOwner[i];
      const auto *owner = static_cast<const GLTextureView *>(t.owner);
      const bool fromView = t.state == GLSURFACE_TRACK_VIEW && owner != nullptr &&
                            owner->generation != nullptr;
      view->generation[i] = (fromView ? owner->generation[i] : s->trackGeneration[i]) + 1;
      t = { view, GLSURFACE_TRACK_VIEW };
   }
}


void
GLTextureView_CopyToSurfaceRange(GLTextureView *view, uint32 mip, uint32 firstLayer,
                                 uint32 count)
{
   GLSurface *s = view->surface;
   if (s == nullptr || view->storage == nullptr) {
      return;
   }
   if (s->kind == GLSURFACE_KIND_BUFFER) {
      GLSurfaceBuffer_ReadFromView(view);
      return;
   }
   GLSurfaceTexture_CopyLevel(view->storage, mip, StorageLayer(view, firstLayer), s,
                              view->firstMip + mip, firstLayer, count);
}


void
GLTextureView_CopyToSurface(GLTextureView *view, uint32 mip, uint32 firstLayer, uint32 count)
{
   GLSurface *s = view->surface;
   if (s == nullptr || view->firstMip + mip >= s->numMipLevels) {
      return;
   }
   const uint32 surfaceMip = view->firstMip + mip;
   const uint32 layers = GLSurface_LayersOfMip(s, surfaceMip);
   count = firstLayer >= layers ? 0 : std::min(count, layers - firstLayer);
   if (count == 0) {
      return;
   }
   GLTextureView_CopyToSurfaceRange(view, mip, firstLayer, count);
   if (view->generation == nullptr || s->trackGeneration == nullptr) {
      return;
   }
   for (uint32 l = firstLayer; l < firstLayer + count; l++) {
      const uint32 i = GLSurface_SubresourceIndex(s, surfaceMip, l);
      s->trackGeneration[i] = view->generation[i];
   }
}
