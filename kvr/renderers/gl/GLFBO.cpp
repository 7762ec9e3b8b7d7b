/*
 * GLFBO.cpp --
 *
 *    The framebuffer-object cache. Every draw, clear, blit and read-back
 *    renders into or reads from a framebuffer built of views; building one
 *    is expensive and attachments change constantly, so framebuffers are
 *    kept by the exact set of attached views (slot 0 depth, 1 stencil,
 *    2-9 colour 0-7) and the least recently used one goes when a new key
 *    arrives at a full cache. Each cached attachment counts on its
 *    surface's fboRefCount, so that a surface that never took part in a
 *    framebuffer costs nothing when it goes away.
 */

#include <algorithm>
#include <cstring>
#include <vector>

#include "GLTextureView.h"
#include "GLManager.h"
#include "cityHash.h"
#include "kvrMemMgr.h"
#include "kvrXlib.h"
#include "log.h"
#include "lruCache.h"
#include "vm_assert.h"

namespace {

// These references alias fields of glManager, so an assignment here is seen wherever the manager
// is used. The cache pointer stays null until GLFBO_Init runs.
LRUCache *&fboCache = glManager.framebufferCache;
// The two bound records mirror what GL has bound per target, and GLFBO_Bind skips the GL call when
// they match. Code that binds behind their back has to reset them; null stands for nothing bound
// or not known.
GLFramebuffer *&boundDraw = glManager.boundDrawFramebuffer;
GLFramebuffer *&boundRead = glManager.boundReadFramebuffer;
// Result of the latest GLFBO_GetDrawFramebuffer call. It is reusable only while it equals
// boundDraw, since a blit may have bound something else in between.
GLFramebuffer *&lastDraw = glManager.lastDrawFramebuffer;
bool assemblyFailureLogged;

/* Keys are GLFramebuffer pointers; only their attachments count. */
uint64
KeyHash(uint64 key)
{
   // Hashes the raw view pointers in slot order, so the same view in another slot gives another
   // key. The attachments of a cached record must therefore not change while it is in the cache.
   const auto *fbo = reinterpret_cast<const GLFramebuffer *>(key);
   return CityHash64(fbo->attachments, sizeof fbo->attachments);
}


Bool
KeyEqual(uint64 key, uint64 stored)
{
   const auto *a = reinterpret_cast<const GLFramebuffer *>(key);
   const auto *b = reinterpret_cast<const GLFramebuffer *>(stored);
   return memcmp(a->attachments, b->attachments, sizeof a->attachments) == 0;
}


/* Deletes the GL framebuffer, forgets it wherever it is bound, frees the record. */
void
Discard(GLFramebuffer *fbo)
{
   // The name is still 0 when glGenFramebuffers gave none.
   if (fbo->glName != 0) {
      ulvo_glDeleteFramebuffers(1, &fbo->glName);
   }
   // The record is about to be freed and a later one may get the same address. A stale pointer
   // here would make GLFBO_Bind take the new framebuffer for the bound one and skip the bind.
   if (boundDraw == fbo) {
      boundDraw = nullptr;
   }
   if (boundRead == fbo) {
      boundRead = nullptr;
   }
   if (lastDraw == fbo) {
      lastDraw = nullptr;
   }
   KVRMemMgr_Free(KVRMEMPOOL_GLFBO, fbo);
}


// Release callback of the cache. It undoes the per-slot counts taken in GLFBOCreateFBO and reads
// view->surface to do so, so views have to outlive the entries that hold them. Key and value are
// the same pointer, which is freed once.
void
Release(uint64 key, uint64 value)
{
   (void)key;
   auto *fbo = reinterpret_cast<GLFramebuffer *>(value);
   for (GLTextureView *view : fbo->attachments) {
      if (view != nullptr && view->surface != nullptr && view->surface->fboRefCount > 0) {
         view->surface->fboRefCount--;
      }
   }
   Discard(fbo);
}


uint32
SampleCount(const GLTextureView *view)
{
   // The storage surface wins over the nominal one when the view has both. Anything not backed by
   // a texture reports 0 samples.
   const GLSurface *s = view->storage != nullptr ? view->storage : view->surface;
   return (s->glFlags & GLSURFACE_TEXTURE_BACKED) ? s->u.tex.sampleCount : 0;
}


// Single cube faces are not listed: their targets go through glFramebufferTexture2D in Assemble,
// while the whole cube map counts as layered.
bool
IsLayeredTarget(uint32 target)
{
   switch (target) {
   case GL_TEXTURE_1D_ARRAY: case GL_TEXTURE_2D_ARRAY: case GL_TEXTURE_2D_MULTISAMPLE_ARRAY:
   case GL_TEXTURE_3D: case GL_TEXTURE_CUBE_MAP: case GL_TEXTURE_CUBE_MAP_ARRAY:
      return true;
   default:
      return false;
   }
}


uint32
SlotClass(uint32 slot)
{
   return slot == GLFBO_SLOT_DEPTH ? GLFBO_DEPTH : slot == GLFBO_SLOT_STENCIL ? GLFBO_STENCIL
                                                                            : GLFBO_COLOR;
}


uint32
AttachmentPoint(uint32 slot)
{
   // With colour slots starting at 2, slot 5 gives GL_COLOR_ATTACHMENT0 + 3.
   return slot == GLFBO_SLOT_DEPTH     ? GL_DEPTH_ATTACHMENT
          : slot == GLFBO_SLOT_STENCIL ? GL_STENCIL_ATTACHMENT
                                       : GL_COLOR_ATTACHMENT0 + (slot - GLFBO_SLOT_COLOR0);
}


/* Sizes of the first colour attachment, else of the first attached one. */
void
TakeSize(GLFramebuffer *fbo)
{
   // At least one slot must be filled, or v stays null and is dereferenced below. GLFBO_Validate
   // ensures this by refusing an empty key.
   const GLTextureView *v = fbo->attachments[GLFBO_SLOT_COLOR0];
   for (uint32 slot = 0; v == nullptr && slot < GLFBO_NUM_SLOTS; slot++) {
      v = fbo->attachments[slot];
   }
   const GLSurface *s = v->surface;
   SurfaceExtent e = GLSurface_LevelSize(s, v->firstMip);
   // A buffer's width is in bytes, so it is turned into elements: 4096 bytes at 16 bytes per block
   // give a width of 256. The lower bound of 1 prevents a division by zero.
   if (s->kind == GLSURFACE_KIND_BUFFER) {
      e.width /= std::max(1u, SVGA3dSurface_GetDesc(v->storageFormat)->bytesPerBlock);
   }
   fbo->width = e.width;
   fbo->height = e.height;
   fbo->layers = std::max(1u, e.depth);
}


// Builds the GL object and returns its completeness status. The framebuffer stays bound to target
// even when the status is not complete; the caller then discards it.
uint32
Assemble(GLFramebuffer *fbo, uint32 target)
{
   // Zero initialisation matters: a name of 0 marks an empty slot in the loops below.
   struct Attach {
      uint32 name, target, level, layer, count;
   } att[GLFBO_NUM_SLOTS] = {};
   for (uint32 slot = 0; slot < GLFBO_NUM_SLOTS; slot++) {
      if (fbo->attachments[slot] != nullptr) {
         Attach &a = att[slot];
         GLTextureView_GetAttachment(fbo->attachments[slot], &a.name, &a.target, &a.level,
                                     &a.layer, &a.count);
         fbo->attachmentFormats[slot] = fbo->attachments[slot]->glDesc.glInternalFormat;
      }
   }
   // Deleting a bound framebuffer makes GL fall back to name 0, so both records are dropped with
   // it.
   if (fbo->glName != 0) {
      ulvo_glDeleteFramebuffers(1, &fbo->glName);
      boundDraw = boundRead = nullptr;
   }
   ulvo_glGenFramebuffers(1, &fbo->glName);
   if (fbo->glName == 0) {
      Log_Warning("GLFBO: Failed to allocate GL Framebuffer Object.\n");
      return GL_FRAMEBUFFER_UNSUPPORTED;
   }

   // The lock is held until the status has been read. The only early return lies before this
   // point; a new one inside the section would have to unlock first.
   kvrXlibWrap::Lock();
   ulvo_glBindFramebuffer(target, fbo->glName);
   GLenum drawBuffers[GLSTATE_MAX_DRAW_BUFFERS];
   uint32 firstColor = GL_NONE;
   for (uint32 slot = 0; slot < GLFBO_NUM_SLOTS; slot++) {
      const Attach &a = att[slot];
      const uint32 point = AttachmentPoint(slot);
      if (slot >= GLFBO_SLOT_COLOR0) {
         // Holes are kept, so that shader output i always reaches colour attachment i. With
         // colours 0 and 2 attached the list starts GL_COLOR_ATTACHMENT0, GL_NONE,
         // GL_COLOR_ATTACHMENT2.
         drawBuffers[slot - GLFBO_SLOT_COLOR0] = a.name != 0 ? point : GL_NONE;
         if (a.name != 0 && firstColor == GL_NONE) {
            firstColor = point;
         }
      }
      if (a.name == 0) {
         continue;
      }
      if (a.target == GL_TEXTURE_1D) {
         ulvo_glFramebufferTexture1D(target, point, a.target, a.name, a.level);
      } else if (IsLayeredTarget(a.target)) {
         // A view of several layers attaches the whole level, which lets a shader choose the
         // layer. A view of exactly one layer attaches just that layer.
         if (a.count != 1) {
            ulvo_glFramebufferTexture(target, point, a.name, a.level);
         } else {
            ulvo_glFramebufferTextureLayer(target, point, a.name, a.level, a.layer);
         }
      } else {
         ulvo_glFramebufferTexture2D(target, point, a.target, a.name, a.level);
      }
   }
   // Draw and read buffer selections are state of the framebuffer object itself, so setting them
   // once at assembly lasts for its lifetime.
   if (target == GL_DRAW_FRAMEBUFFER) {
      ulvo_glDrawBuffers(GLSTATE_MAX_DRAW_BUFFERS, drawBuffers);
   } else if (firstColor != GL_NONE) {
      ulvo_glReadBuffer(firstColor);
   }
   uint32 status = ulvo_glCheckFramebufferStatus(target);
   KVRXlib_Unlock();
   if (target == GL_DRAW_FRAMEBUFFER) {
      boundDraw = fbo;
   } else {
      boundRead = fbo;
   }
   return status;
}


// Chooses colour clamping from the format in colour slot 0. Without a colour there the current
// clamp state stays as it is.
void
ApplyClamp(const GLFramebuffer *fbo, uint32 target)
{
   const GLTextureView *color = fbo->attachments[GLFBO_SLOT_COLOR0];
   if (color == nullptr) {
      return;
   }
   // Both bits together mean signed normalised. Clamping is turned off for those so that values
   // from -1 to 0 survive; other formats get GL_FIXED_ONLY, which leaves floating-point buffers
   // unclamped.
   const uint32 snorm = SVGA3D_BLOCK_NORM | SVGA3D_BLOCK_SINT;
   const uint32 clamp =
      (SVGA3dSurface_GetDesc(color->storageFormat)->blockFlags & snorm) == snorm ? GL_FALSE
                                                                                 : GL_FIXED_ONLY;
   if (target == GL_READ_FRAMEBUFFER) {
      GLState_SetClampColor(GL_CLAMP_READ_COLOR, clamp);
   } else if (glManager.compatProfile) {
      GLState_SetClampColor(GL_CLAMP_FRAGMENT_COLOR, clamp);
   }
}


// Collects the matches first and removes them afterwards, so that the cache is not changed while
// it is being walked. Does nothing before the cache exists.
template <typename Pred>
void
RemoveMatching(Pred pred)
{
   if (fboCache == nullptr) {
      return;
   }
   std::vector<GLFramebuffer *> doomed;
   // The cache callback is a plain function that cannot capture, so the predicate and the result
   // list travel through its data pointer.
   struct Walk {
      Pred *pred;
      std::vector<GLFramebuffer *> *doomed;
   } walk{ &pred, &doomed };
   LRUCache_ForEach(
      fboCache,
      [](uint64, uint64 value, void *data) {
         auto *w = static_cast<Walk *>(data);
         auto *fbo = reinterpret_cast<GLFramebuffer *>(value);
         if ((*w->pred)(fbo)) {
            w->doomed->push_back(fbo);
         }
      },
      &walk);
   for (GLFramebuffer *fbo : doomed) {
      LRUCache_Remove(fboCache, reinterpret_cast<uint64>(fbo));
   }
}

} // namespace


// May be called repeatedly; GLFBOCreateFBO calls it each time, so the cache is made on first use.
// A configured size of 0 selects the default.
void
GLFBO_Init(void)
{
   if (fboCache == nullptr) {
      const uint32 size =
         glManager.framebufferCacheSize ? glManager.framebufferCacheSize : GLFBO_DEFAULT_CACHE_SIZE;
      fboCache = LRUCache_Create(size, KeyHash, KeyEqual, Release);
   }
}


void
GLFBO_Exit(void)
{
   LRUCache *cache = fboCache;
   // Cleared before the destruction, so that anything reaching this code meanwhile finds no cache
   // instead of a half-destroyed one.
   fboCache = nullptr;
   LRUCache_Destroy(cache);
   boundDraw = boundRead = lastDraw = nullptr;
}


// Checks a key before any GL object is made for it. An empty key is refused, as is a view that has
// lost its surface.
Bool
GLFBO_Validate(GLTextureView *const key[GLFBO_NUM_SLOTS], Bool forBlit)
{
   bool any = false, haveSamples = false, haveLayered = false, layered = false;
   uint32 samples = 0, colorTarget = 0;
   for (uint32 slot = 0; slot < GLFBO_NUM_SLOTS; slot++) {
      const GLTextureView *v = key[slot];
      if (v == nullptr) {
         continue;
      }
      if (v->surface == nullptr) {
         return FALSE;
      }
      // Every required bit must be present: a colour slot used for drawing needs GLFBO_COLOR and
      // GLFBO_DRAW, while for a blit GLFBO_COLOR is enough.
      const uint32 need = SlotClass(slot) | (forBlit ? 0 : GLFBO_DRAW);
      if ((GLFBO_Renderability(v->storageFormat) & need) != need) {
         return FALSE;
      }
      const uint32 count = SampleCount(v);
      // Counts are compared literally, so 0 and 1 samples do not mix.
      if (haveSamples && count != samples) {
         return FALSE;
      }
      haveSamples = true;
      samples = count;

      uint32 name, target, level, layer, layers;
      if (!GLTextureView_GetAttachment(v, &name, &target, &level, &layer, &layers)) {
         return FALSE;
      }
      const bool isLayered = IsLayeredTarget(target);
      // GL wants either all attachments layered or none. The test goes by target, so one layer of
      // an array texture still counts as layered here.
      if (haveLayered && isLayered != layered) {
         return FALSE;
      }
      haveLayered = true;
      layered = isLayered;
      // Layered colours must also share one target. Depth and stencil are left out of this
      // comparison.
      if (isLayered && slot >= GLFBO_SLOT_COLOR0) {
         if (colorTarget != 0 && colorTarget != target) {
            return FALSE;
         }
         colorTarget = target;
      }
      any = true;
   }
   return any;
}


// Finds or builds the framebuffer for a key and returns it bound to target, or null if the key is
// invalid or assembly fails. The cache owns the result, so callers must not free it or keep it
// past its removal.
GLFramebuffer *
GLFBOCreateFBO(GLTextureView *const key[GLFBO_NUM_SLOTS], Bool forBlit, uint32 target)
{
   if (!GLFBO_Validate(key, forBlit)) {
      return nullptr;
   }
   GLFBO_Init();
   // The lookup key is a temporary record on the stack; hash and comparison read nothing but its
   // attachments.
   GLFramebuffer probe;
   memset(&probe, 0, sizeof probe);
   memcpy(probe.attachments, key, sizeof probe.attachments);
   auto *fbo = reinterpret_cast<GLFramebuffer *>(
      LRUCache_LookupHashed(fboCache, reinterpret_cast<uint64>(&probe),
                            KeyHash(reinterpret_cast<uint64>(&probe))));
   bool fresh = false;
   if (fbo == nullptr) {
      fbo = static_cast<GLFramebuffer *>(
         KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLFBO, 1, sizeof(GLFramebuffer)));
      memcpy(fbo->attachments, key, sizeof fbo->attachments);
      TakeSize(fbo);
      const uint32 status = Assemble(fbo, target);
      if (status != GL_FRAMEBUFFER_COMPLETE) {
         if (!assemblyFailureLogged) {
            assemblyFailureLogged = true;
            Log_Warning("GLRenderer: %s: FBO assembly failed! status = 0x%04X\n",
                        "GLFBOCreateFBO", status);
         }
         // No surface has been counted yet, so the record goes through Discard; Release would
         // lower counts that were never raised.
         Discard(fbo);
         return nullptr;
      }
      // Counts go up once per slot, matching Release: a depth-stencil view in both slots adds 2.
      // Colours 0 and 2 give a colorMask of 0x05.
      for (uint32 slot = 0; slot < GLFBO_NUM_SLOTS; slot++) {
         if (key[slot] != nullptr) {
            key[slot]->surface->fboRefCount++;
            if (slot >= GLFBO_SLOT_COLOR0) {
               fbo->colorMask |= (uint8)(1u << (slot - GLFBO_SLOT_COLOR0));
            }
         }
      }
      // The record serves as its own key, so key and value live equally long.
      LRUCache_Insert(fboCache, reinterpret_cast<uint64>(fbo), reinterpret_cast<uint64>(fbo));
      fresh = true;
   }
   // Blits bring their views up to date here, on cache hits too. For draws,
   // GLFBO_UpdateRenderableViews does this.
   if (forBlit) {
      for (uint32 slot = 0; slot < GLFBO_NUM_SLOTS; slot++) {
         if (key[slot] != nullptr) {
            GLTextureView_SyncForUse(key[slot], slot == GLFBO_SLOT_DEPTH);
         }
      }
   }
   GLFBO_Bind(fbo, target);
   uint8 &ready = target == GL_READ_FRAMEBUFFER ? fbo->readReady : fbo->drawReady;
   if (fresh || !ready) {
      ApplyClamp(fbo, target);
   }
   ready = 1;
   return fbo;
}


void
GLFBO_Bind(GLFramebuffer *fbo, uint32 target)
{
   GLFramebuffer *&bound = target == GL_READ_FRAMEBUFFER ? boundRead : boundDraw;
   // A null request always reaches GL, because a null record may also mean that the binding is
   // unknown.
   if (bound != fbo || fbo == nullptr) {
      ulvo_glBindFramebuffer(target, fbo != nullptr ? fbo->glName : 0);
      bound = fbo;
   }
}


// Puts one view into each slot named by slotMask and takes the blit path, so a combined
// depth-stencil view fills two slots. The render targets are flagged dirty only on success.
GLFramebuffer *
GLFBO_Get(GLTextureView *view, uint32 slotMask, uint32 target, Bool markDirty)
{
   GLTextureView *key[GLFBO_NUM_SLOTS] = {};
   if (slotMask & GLFBO_DEPTH) {
      key[GLFBO_SLOT_DEPTH] = view;
   }
   if (slotMask & GLFBO_STENCIL) {
      key[GLFBO_SLOT_STENCIL] = view;
   }
   if (slotMask & GLFBO_COLOR) {
      key[GLFBO_SLOT_COLOR0] = view;
   }
   GLFramebuffer *fbo = GLFBOCreateFBO(key, TRUE, target);
   if (fbo != nullptr && markDirty) {
      glManager.dirty.flags |= SHIM_DIRTY_RENDER_TARGETS;
   }
   return fbo;
}


GLFramebuffer *
GLFBO_BindView(GLTextureView *view, uint32 target)
{
   uint32 clearBits;
   return GLFBO_Get(view, GLFBO_SlotMask(view->storageFormat, &clearBits), target, TRUE);
}


// Leaves the dirty flags alone. A displaced draw binding is still noticed, as lastDraw then
// differs from boundDraw in GLFBO_GetDrawFramebuffer.
GLFramebuffer *
GLFBO_BindViewQuiet(GLTextureView *view, uint32 target)
{
   uint32 clearBits;
   return GLFBO_Get(view, GLFBO_SlotMask(view->storageFormat, &clearBits), target, FALSE);
}


Bool
GLFBO_BindPair(const SurfaceImageRef *src, GLFramebuffer **read, const SurfaceImageRef *dst,
               GLFramebuffer **draw, uint32 *clearBits, Bool chromaPlane)
{
   *read = *draw = nullptr;
   GLSurface *from = GLSurface_CheckImage(__func__, src, nullptr);
   GLSurface *to = GLSurface_CheckImage(__func__, dst, nullptr);
   if (from == nullptr || to == nullptr) {
      return FALSE;
   }
   return GLFBO_BindSurfacePair(from, src->face, src->mipmap, read, to, dst->face, dst->mipmap,
                                draw, clearBits, chromaPlane);
}


Bool
GLFBO_BindSurfacePair(GLSurface *from, uint32 srcLayer, uint32 srcMip, GLFramebuffer **read,
                      GLSurface *to, uint32 dstLayer, uint32 dstMip, GLFramebuffer **draw,
                      uint32 *clearBits, Bool chromaPlane)
{
   *read = *draw = nullptr;
   uint32 toBits = 0;
   const uint32 mask = GLFBO_SlotMask(from->storageFormat, clearBits);
   // Both formats must fill the same slots: depth with stencil cannot pair with depth alone. The
   // caller receives the clear bits of the source.
   if (mask != GLFBO_SlotMask(to->storageFormat, &toBits)) {
      return FALSE;
   }
   const uint32 type = (mask & GLFBO_COLOR) ? GLVIEW_RENDER_TARGET : GLVIEW_DEPTH_STENCIL;
   GLTextureView *a = GLTextureView_GetInternal(type, from, srcMip, srcLayer, FALSE, chromaPlane);
   GLTextureView *b = GLTextureView_GetInternal(type, to, dstMip, dstLayer, FALSE, chromaPlane);
   *read = GLFBO_Get(a, mask, GL_READ_FRAMEBUFFER, TRUE);
   *draw = *read != nullptr ? GLFBO_Get(b, mask, GL_DRAW_FRAMEBUFFER, TRUE) : nullptr;
   if (*draw == nullptr) {
      *read = nullptr;
      return FALSE;
   }
   return TRUE;
}


GLFramebuffer *
GLFBO_GetDrawFramebuffer(uint32 dirtyFlags, GLTextureView *key[GLFBO_NUM_SLOTS])
{
   // The shortcut ignores key, so it relies on dirtyFlags to report changed targets. After a
   // failure lastDraw is null and the next call tries again.
   if (lastDraw != nullptr && lastDraw == boundDraw && !(dirtyFlags & ((1u << 2) | (1u << 13)))) {
      return lastDraw;
   }
   lastDraw = GLFBOCreateFBO(key, FALSE, GL_DRAW_FRAMEBUFFER);
   return lastDraw;
}


// Has to run before the framebuffer lookup of a draw, since it may replace the depth entry of key
// and the draw path does no syncing of its own.
void
GLFBO_UpdateRenderableViews(GLTextureView *key[GLFBO_NUM_SLOTS])
{
   GLTextureView *depth = key[GLFBO_SLOT_DEPTH];
   if (glManager.quirks.intColorWithD16Unsupported && depth != nullptr &&
       depth->glDesc.glInternalFormat == GL_DEPTH_COMPONENT16) {
      bool integer = false;
      for (uint32 slot = GLFBO_SLOT_COLOR0; slot < GLFBO_NUM_SLOTS; slot++) {
         const GLTextureView *v = key[slot];
         if (v != nullptr) {
            const uint32 flags = SVGA3dSurface_GetDesc(v->storageFormat)->blockFlags;
            // Normalised formats carry the SINT or UINT bit as well, so the NORM bit must be
            // absent for a true integer format.
            integer |= (flags & (SVGA3D_BLOCK_SINT | SVGA3D_BLOCK_UINT)) != 0 &&
                       !(flags & SVGA3D_BLOCK_NORM);
         }
      }
      if (integer) {
         // The replacement is made once and kept on the original view. If creation fails, the
         // 16-bit view stays in key.
         if (depth->depth32View == nullptr) {
            depth->depth32View = GLTextureView_CreateEx(
               depth->viewType, depth->surface->sid, SVGA3D_Z_D32, depth->descriptorByte,
               depth->dimension, depth->firstMip, depth->mipCount, depth->firstLayer,
               depth->layerCount, 0, 0, 0, 0, 0, depth->dsFlags, 0);
            if (depth->depth32View != nullptr) {
               Log_Info("%s: Created 32-bit emulated view for 16-bit depth surface.\n",
                        "GLFBO_UpdateRenderableViews");
            }
         }
         if (depth->depth32View != nullptr) {
            GLTextureView **recorded = GLTextureView_Attachments();
            // The recorded attachments are switched too, but only if they still hold the view
            // being replaced.
            if (recorded[GLFBO_SLOT_DEPTH] == depth) {
               recorded[GLFBO_SLOT_DEPTH] = depth->depth32View;
            }
            key[GLFBO_SLOT_DEPTH] = depth->depth32View;
         }
      }
   }
   // Comes after the swap, so that the view really attached is the one synced.
   for (uint32 slot = 0; slot < GLFBO_NUM_SLOTS; slot++) {
      if (key[slot] != nullptr) {
         GLTextureView_SyncForUse(key[slot], FALSE);
      }
   }
}


void
GLFBO_DetachSurface(GLSurface *surface, Bool read, Bool draw)
{
   if (surface->fboRefCount == 0) {
      return;
   }
   auto uses = [surface](const GLFramebuffer *fbo) {
      if (fbo == nullptr) {
         return false;
      }
      for (const GLTextureView *v : fbo->attachments) {
         if (v != nullptr && v->surface == surface) {
            return true;
         }
      }
      return false;
   };
   if ((draw && uses(boundDraw)) || (read && uses(boundRead))) {
      // GL_FRAMEBUFFER unbinds both targets, so both records are cleared even if only one matched.
      // Cached framebuffers stay; GLFBO_RemoveSurface drops those.
      ulvo_glBindFramebuffer(GL_FRAMEBUFFER, 0);
      boundDraw = boundRead = nullptr;
   }
}


void
GLFBO_MarkDrawTargetsWritten(void)
{
   if (boundDraw == nullptr) {
      return;
   }
   GLTextureView *const *att = boundDraw->attachments;
   for (uint32 slot = 0; slot < GLFBO_NUM_SLOTS; slot++) {
      /* A depth-stencil view in both of its slots counts once. */
      if (att[slot] != nullptr &&
          !(slot == GLFBO_SLOT_STENCIL && att[slot] == att[GLFBO_SLOT_DEPTH])) {
         GLTextureView_MarkWritten(att[slot], 0);
      }
   }
}


void
GLFBO_ForgetBindings(void)
{
   // Only the records are cleared and GL is not called; the next GLFBO_Bind on either target will
   // bind for real.
   boundDraw = boundRead = nullptr;
}


void
GLFBO_RemoveSurface(GLSurface *surface)
{
   // A zero count proves that no cached framebuffer holds the surface, which saves the walk
   // through the cache.
   if (surface->fboRefCount == 0) {
      return;
   }
   RemoveMatching([surface](const GLFramebuffer *fbo) {
      for (const GLTextureView *v : fbo->attachments) {
         if (v != nullptr && v->surface == surface) {
            return true;
         }
      }
      return false;
   });
}


// Must run before the view is freed: Release still reads it, and a new view at the same address
// would otherwise match the old key.
void
GLFBO_RemoveView(GLTextureView *view)
{
   RemoveMatching([view](const GLFramebuffer *fbo) {
      return std::find(std::begin(fbo->attachments), std::end(fbo->attachments), view) !=
             std::end(fbo->attachments);
   });
}


uint32
GLFBO_CacheCount(void)
{
   return fboCache != nullptr ? fboCache->count : 0;
}


GLFramebuffer *
GLFBO_BoundDraw(void)
{
   return boundDraw;
}


GLFramebuffer *
GLFBO_BoundRead(void)
{
   return boundRead;
}
