/*
 * kvrRenderOps.cpp --
 *
 *    The render-operations core: the live table on its guarded page, the
 *    surface table and id allocator, the fence ring, access
 *    synchronisation and the mapping wrappers.
 *
 *    The live table sits alone on the first page of a page-aligned static
 *    block that stays read-only between installations, so that a stray
 *    write can never redirect a drawing call: it faults instead.
 */

#include <string.h>

#include <algorithm>
#include <iterator>

#include "kvrMemMgr.h"
#include "kvrRenderOps.h"
#include "kvrX.h"
#include "log.h"
#include "panic.h"
#include "vm_assert.h"

#define LOGPFX "KVRRenderOps: "
#define LOG_DEBUG1 LOG_LEVEL_WORD(LOG_MODULE_KVR_RENDER_OPS, LOG_LEVEL_DEBUG_01)

static_assert(sizeof(KVRRenderOps) == KVR_RENDEROPS_NUM_SLOTS * sizeof(void *),
              "the table is 118 pointer slots");
static_assert(sizeof(KVRSurfaceRecord) == 88, "a surface record is 88 bytes");
static_assert(sizeof(KVRRenderOpsDispatch) == KVR_RENDEROPS_PAGE_SIZE,
              "the dispatch part fills the first page");
static_assert(sizeof(KVRRenderOpsState) == KVR_RENDEROPS_STATE_SIZE,
              "the state is seven pages");
static_assert(offsetof(KVRRenderOps, mapSurface) == 30 * sizeof(void *) &&
              offsetof(KVRRenderOps, defineContext) == 38 * sizeof(void *) &&
              offsetof(KVRRenderOps, dxDefineContext) == 56 * sizeof(void *) &&
              offsetof(KVRRenderOps, copySubresourceRegion) ==
                 78 * sizeof(void *) &&
              offsetof(KVRRenderOps, dxDefineShaderResourceView) ==
                 88 * sizeof(void *) &&
              offsetof(KVRRenderOps, setStreamOutputBufferState) ==
                 110 * sizeof(void *) &&
              offsetof(KVRRenderOps, videoBlt) == 117 * sizeof(void *),
              "slot numbers");

KVRRenderOpsState kvrRenderOpsState;

namespace {

KVRRenderOpsState &state = kvrRenderOpsState;

const uint32 POOL_INITIAL_SIZE = 256;
const uint32 ACCESS_BITS = KVR_MAP_READ | KVR_MAP_WRITE | KVR_MAP_SECONDARY |
                           KVR_MAP_DISCARD;

/* The steps in which the addressable part of the surface table grows. */
const uint32 countSteps[] = {
   256, 1024, 2048, 4096, 8192, 16384, 31385, 32768, KVR_SURFACE_TABLE_SIZE,
};


void
SetDispatchWritable(bool writable)
{
   VERIFY(KVRX_SetPageProtection(&state.dispatch, sizeof state.dispatch,
                                 !writable));
}


bool
SameSlots(const KVRRenderOps *a, const KVRRenderOps *b)
{
   static const KVRRenderOps none = {};
   return memcmp(a, b != NULL ? b : &none, sizeof *a) == 0;
}


/* Fence ring. */

void
RetireOldest(void)
{
   KVRFenceRing &f = state.fences;

   state.dispatch.live.waitFence(f.ring[f.head]);
   f.pending--;
   f.retired++;
   f.head = (f.head + 1) % KVR_FENCE_RING_SIZE;
}


void
WaitForStamp(uint64 stamp)
{
   if (stamp != 0 && !KVRRenderOps_PollForSeq(stamp)) {
      KVRRenderOps_WaitForSeq(stamp);
   }
}


SurfaceExtent
LevelExtent(const KVRSurfaceRecord *s, uint32 mipmap)
{
   auto shift = [mipmap](uint32 v) {
      return mipmap >= 32 ? 1u : std::max(v >> mipmap, 1u);
   };
   return SurfaceExtent{ shift(s->width), shift(s->height), shift(s->depth) };
}

} // namespace


/*
 * Lifecycle and installation.
 */

void
KVRRenderOps_Install(const KVRRenderOps *table)
{
   static const KVRRenderOps none = {};

   SetDispatchWritable(true);
   state.dispatch.installed = table;
   state.dispatch.shadow = table != NULL ? *table : none;
   /*
    * With recording on, the recorder's table would be live here and the
    * renderer's own table only in the shadow; recording does not exist
    * yet, so the flag stays off.
    */
   VERIFY(!state.recording);
   state.dispatch.live = state.dispatch.shadow;
   SetDispatchWritable(false);

   VERIFY(state.dispatch.installed == table);
   VERIFY(SameSlots(&state.dispatch.shadow, table));
   VERIFY(SameSlots(&state.dispatch.live, table));
}


void
KVRRenderOps_InstallRenderer(const KVRRenderOps *table)
{
   KVRRenderOps_Install(table);
}


void
KVRRenderOps_DestroyPrivateDXContext(void)
{
   if (state.dxCid != KVR_SURFACE_ID_NONE) {
      state.dispatch.shadow.dxDestroyContext(state.dxCid);
      state.dxCid = KVR_SURFACE_ID_NONE;
   }
}


void
KVRRenderOps_Uninstall(void)
{
   KVRRenderOps_DestroyPrivateDXContext();
   KVRRenderOps_Install(NULL);
}


void
KVRRenderOps_PowerOn(void)
{
   Log_Level(LOG_DEBUG1, LOGPFX "Powering on KVRRenderOps\n");

   const uint8 *bytes = reinterpret_cast<const uint8 *>(&state);
   if (std::any_of(bytes, bytes + sizeof state, [](uint8 b) { return b != 0; })) {
      SetDispatchWritable(true);
      memset(&state, 0, sizeof state);
   }
   state.dxCid = KVR_SURFACE_ID_NONE;

   state.surfaces = static_cast<KVRSurfaceRecord *>(
      KVRMemMgr_SafeMalloc(KVRMEMPOOL_RENDEROPS,
                           (uint64)KVR_SURFACE_TABLE_SIZE *
                              sizeof(KVRSurfaceRecord)));
   state.surfaceCapacity = KVR_SURFACE_TABLE_SIZE;
   state.surfaceCount = 0;

   state.surfacePool.size = POOL_INITIAL_SIZE;
   state.surfacePool.maxSize = KVR_SURFACE_TABLE_SIZE;
   state.surfacePool.bits = BitVector_AllocOrPanic(POOL_INITIAL_SIZE);
   state.surfacePool.next = 0;

   state.recording = 0;
   KVRRenderOps_Install(NULL);
   /*
    * Recording from power-on would be requested here; the configuration
    * never asks for it.
    */
}


void
KVRRenderOps_PowerOff(void)
{
   free(state.surfacePool.bits);
   state.surfacePool.bits = NULL;
   state.surfacePool.size = 0;
   state.surfacePool.next = 0;
   KVRMemMgr_Free(KVRMEMPOOL_RENDEROPS, state.surfaces);
   state.surfaces = NULL;
   state.surfaceCapacity = 0;
   state.surfaceCount = 0;
}


/*
 * Ids and surfaces.
 */

uint32
KVRRenderOps_AllocId(KVRIdPool *pool)
{
   for (;;) {
      uint32 id;
      if (BitVector_FindNextBit(pool->bits, pool->next, FALSE, &id) &&
          id < pool->size) {
         BitVector_Set(pool->bits, id);
         pool->next = (id + 1) % pool->size;
         return id;
      }
      if (pool->next != 0) {
         pool->next = 0;
         continue;
      }
      if (pool->size == pool->maxSize) {
         Panic(LOGPFX "Unable to assign new ID: reached maxSize=%d\n",
               (int)pool->size);
      }
      uint32 grown = (uint32)std::min<uint64>(2ull * pool->size, pool->maxSize);
      VERIFY(BitVector_Resize(&pool->bits, grown));
      pool->next = pool->size;
      pool->size = grown;
   }
}


KVRSurfaceRecord *
KVRRenderOps_GetSurface(KVRSurfaceID sid)
{
   VERIFY(sid < state.surfaceCount && state.surfaces[sid].format != 0);
   return &state.surfaces[sid];
}


SurfaceExtent
KVRRenderOps_MipExtent(const KVRSurfaceRecord *surface, uint32 mipmap)
{
   return LevelExtent(surface, mipmap);
}


KVRSurfaceID
KVRRenderOps_DefineSurface(const KVRRenderOps *table, uint16 bindFlags,
                           uint32 usage, uint32 dimension, uint16 miscFlags,
                           uint32 kind, uint32 format, uint32 numMipLevels,
                           uint32 multisampleCount, uint32 multisamplePattern,
                           uint32 qualityLevel, SurfaceExtent size,
                           uint32 arraySize, uint32 bufferByteStride,
                           void *backing)
{
   KVRSurfaceID sid = KVRRenderOps_AllocId(&state.surfacePool);
   VERIFY(sid != KVR_SURFACE_ID_NONE);

   if (sid >= state.surfaceCount) {
      const uint32 *step = std::upper_bound(std::begin(countSteps),
                                            std::end(countSteps), sid);
      VERIFY(step != std::end(countSteps));
      VERIFY(state.surfaceCapacity >= *step);
      for (uint32 i = state.surfaceCount; i < *step; i++) {
         state.surfaces[i].format = 0;
      }
      state.surfaceCount = *step;
   }

   KVRSurfaceRecord &s = state.surfaces[sid];
   memset(&s, 0, sizeof s);
   s.format = format;
   s.width = size.width;
   s.height = size.height;
   s.depth = size.depth;
   s.numMipLevels = numMipLevels;
   s.arraySize = arraySize;
   s.bufferByteStride = bufferByteStride;
   s.kind = kind;
   s.bindFlags = bindFlags;
   s.miscFlags = miscFlags;
   s.usage = usage;
   s.dimension = dimension;
   s.multisampleCount = multisampleCount;
   s.multisamplePattern = multisamplePattern;
   s.qualityLevel = qualityLevel;

   if (kind > KVR_SURFACE_KIND_MAX) {
      NOT_REACHED();
   }
   table->defineSurface(sid, bindFlags, usage, dimension, miscFlags, kind,
                        format, numMipLevels, multisampleCount,
                        multisamplePattern, qualityLevel, size, arraySize,
                        bufferByteStride, backing);
   return sid;
}


void
KVRRenderOps_DestroySurface(const KVRRenderOps *table, KVRSurfaceID sid)
{
   KVRSurfaceRecord *s = KVRRenderOps_GetSurface(sid);

   table->destroySurface(sid);
   s->format = 0;
   BitVector_Clear(state.surfacePool.bits, sid);
}


/*
 * Fences and synchronisation.
 */

uint64
KVRRenderOps_InsertFence(void)
{
   KVRFenceRing &f = state.fences;

   if (f.pending == KVR_FENCE_RING_SIZE) {
      RetireOldest();
   }
   f.ring[f.tail] = state.dispatch.live.insertFence();
   f.tail = (f.tail + 1) % KVR_FENCE_RING_SIZE;
   f.pending++;
   f.lastSeq = f.retired + f.pending;
   return f.lastSeq;
}


void
KVRRenderOps_WaitForSeq(uint64 seq)
{
   KVRFenceRing &f = state.fences;

   if (f.lastSeq < seq) {
      /* The work stamped with seq has no fence yet. */
      KVRRenderOps_InsertFence();
   }
   while (f.retired < seq && f.pending > 0) {
      RetireOldest();
   }
}


Bool
KVRRenderOps_PollForSeq(uint64 seq)
{
   KVRFenceRing &f = state.fences;

   while (seq > f.retired && f.pending > 0) {
      if (!state.dispatch.live.pollFence(f.ring[f.head])) {
         break;
      }
      /* Signalled and released by the renderer: retire without waiting. */
      f.pending--;
      f.retired++;
      f.head = (f.head + 1) % KVR_FENCE_RING_SIZE;
   }
   return seq <= f.retired;
}


uint32
KVRRenderOps_SyncForAccess(KVRSurfaceID sid, uint32 flags)
{
   KVRSurfaceRecord *s = KVRRenderOps_GetSurface(sid);
   bool r = (flags & KVR_MAP_READ) != 0;
   bool w = (flags & KVR_MAP_WRITE) != 0;
   bool sec = (flags & KVR_MAP_SECONDARY) != 0;
   bool d = (flags & KVR_MAP_DISCARD) != 0;

   if (w && !r && !d) {
      /* A write that keeps the rest of the data needs the old contents. */
      r = true;
      sec = false;
   }
   /* Bits that are not access bits pass through to the renderer. */
   uint32 result = (flags & ~ACCESS_BITS) | (r ? KVR_MAP_READ : 0) |
                   (w ? KVR_MAP_WRITE : 0);
   uint64 wait;
   uint64 *stampField;

   if (!w) {
      wait = std::max({ s->gpuWriteSeq, s->cpuSeq, s->cpuAltSeq });
      stampField = sec ? &s->cpuAltSeq : &s->cpuSeq;
   } else if (!d && sec) {
      wait = s->cpuSeq;
      result |= KVR_MAP_SECONDARY;
      stampField = &s->cpuAltSeq;
   } else if (!d) {
      wait = std::max({ s->gpuReadSeq, s->gpuWriteSeq, s->cpuSeq,
                        s->cpuAltSeq });
      stampField = &s->cpuSeq;
   } else if (sec) {
      wait = s->cpuSeq;
      result |= KVR_MAP_SECONDARY | KVR_MAP_DISCARD;
      stampField = &s->cpuAltSeq;
   } else {
      wait = std::max(s->gpuReadSeq, s->gpuWriteSeq);
      result |= KVR_MAP_SECONDARY | KVR_MAP_DISCARD;
      stampField = &s->cpuSeq;
   }

   WaitForStamp(wait);
   /* Taken after the wait, so that the next fence covers this access. */
   *stampField = KVRRenderOps_CurrentStamp();
   return result;
}


/*
 * Mapping, upload and download.
 */

void
KVRRenderOps_TableMapImage(const KVRRenderOps *table,
                           const SurfaceImageRef *ref, uint32 flags,
                           KVRSurfaceMapping *mapping)
{
   SurfaceExtent e = LevelExtent(KVRRenderOps_GetSurface(ref->sid),
                                 ref->mipmap);
   SurfaceBox box = { 0, 0, 0, e.width, e.height, e.depth };

   table->mapSurface(ref, &box, KVRRenderOps_SyncForAccess(ref->sid, flags),
                     mapping);
}


void
KVRRenderOps_MapImage(const SurfaceImageRef *ref, uint32 flags,
                      KVRSurfaceMapping *mapping)
{
   KVRRenderOps_TableMapImage(KVRRenderOps_Live(), ref, flags, mapping);
}


void
KVRRenderOps_TableMapBox(const KVRRenderOps *table, const SurfaceImageRef *ref,
                         const SurfaceBox *box, uint32 flags,
                         KVRSurfaceMapping *mapping)
{
   table->mapSurface(ref, box, KVRRenderOps_SyncForAccess(ref->sid, flags),
                     mapping);
}


void
KVRRenderOps_MapBox(const SurfaceImageRef *ref, const SurfaceBox *box,
                    uint32 flags, KVRSurfaceMapping *mapping)
{
   KVRRenderOps_TableMapBox(KVRRenderOps_Live(), ref, box, flags, mapping);
}


void
KVRRenderOps_TableUnmap(const KVRRenderOps *table, KVRSurfaceMapping *mapping)
{
   table->unmapSurface(mapping);
}


void
KVRRenderOps_Unmap(KVRSurfaceMapping *mapping)
{
   KVRRenderOps_TableUnmap(KVRRenderOps_Live(), mapping);
}


void
KVRRenderOps_UnmapBox(KVRSurfaceMapping *mapping)
{
   KVRRenderOps_TableUnmap(KVRRenderOps_Live(), mapping);
}


void
KVRRenderOps_TableUpload(const KVRRenderOps *table, const SDrawImage *src,
                         const SurfaceImageRef *dstRef, uint32 flags,
                         const SurfaceCopyBox *box)
{
   uint32 synced = KVRRenderOps_SyncForAccess(
      dstRef->sid, flags | KVR_MAP_WRITE | KVR_MAP_DISCARD);
   table->surfaceUpload(src, dstRef, synced, box);
}


void
KVRRenderOps_Upload(const SDrawImage *src, const SurfaceImageRef *dstRef,
                    uint32 flags, const SurfaceCopyBox *box)
{
   KVRRenderOps_TableUpload(KVRRenderOps_Live(), src, dstRef, flags, box);
}


void
KVRRenderOps_TableDownload(const KVRRenderOps *table,
                           const SurfaceImageRef *srcRef, const SDrawImage *dst,
                           const SurfaceCopyBox *box)
{
   KVRRenderOps_SyncForAccess(srcRef->sid, KVR_MAP_READ);
   table->surfaceDownload(srcRef, dst, box);
}


void
KVRRenderOps_Download(const SurfaceImageRef *srcRef, const SDrawImage *dst,
                      const SurfaceCopyBox *box)
{
   KVRRenderOps_TableDownload(KVRRenderOps_Live(), srcRef, dst, box);
}


void
KVRRenderOps_DownloadImage(const SurfaceImageRef *ref, void *data, uint32 pitch)
{
   const KVRSurfaceRecord *s = KVRRenderOps_GetSurface(ref->sid);
   SDrawImage dst = { s->format, s->width, s->height, s->depth, pitch, 0,
                      static_cast<uint8 *>(data) };
   SurfaceCopyBox box = { 0, 0, 0, s->width, s->height, s->depth, 0, 0, 0 };

   KVRRenderOps_Download(ref, &dst, &box);
}


void
KVRRenderOps_UploadSamples(const SDrawImage *images, uint32 count,
                           const SurfaceImageRef *dstRef)
{
   KVRRenderOps_SyncForAccess(dstRef->sid, KVR_MAP_WRITE | KVR_MAP_DISCARD);
   state.dispatch.live.surfaceUploadSamples(images, count, dstRef);
}


void
KVRRenderOps_DownloadSamples(const SurfaceImageRef *srcRef,
                             const SDrawImage *images, uint32 count)
{
   KVRRenderOps_SyncForAccess(srcRef->sid, KVR_MAP_READ);
   state.dispatch.live.surfaceDownloadSamples(srcRef, images, count);
}


void
KVRRenderOps_BlitRect(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                      const Rect *srcRect, const Rect *dstRect, uint32 filter)
{
   KVRSurfaceRecord *s = KVRRenderOps_GetSurface(src->sid);
   KVRSurfaceRecord *d = KVRRenderOps_GetSurface(dst->sid);
   int64 w = (int64)dstRect->right - dstRect->left;
   int64 h = (int64)dstRect->bottom - dstRect->top;

   if ((int64)srcRect->right - srcRect->left == w &&
       (int64)srcRect->bottom - srcRect->top == h) {
      SurfaceCopyBox box = { (uint32)dstRect->left, (uint32)dstRect->top, 0,
                             (uint32)w, (uint32)h, 1, (uint32)srcRect->left,
                             (uint32)srcRect->top, 0 };
      state.dispatch.live.surfaceCopy(src, dst, &box);
   } else {
      state.dispatch.live.basicStretchBlt(src, dst, srcRect, dstRect, filter);
   }
   s->gpuReadSeq = KVRRenderOps_CurrentStamp();
   d->gpuWriteSeq = KVRRenderOps_CurrentStamp();
}
