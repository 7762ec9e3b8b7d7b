/*
 * kvrRenderOps.cpp --
 *
 *    The render-operations core: the live table on its guarded page, the
 *    surface table and id allocator, the fence ring, access
 *    synchronisation and the mapping wrappers; and the soft operations,
 *    the generic 2D operations that renderers bind into their tables.
 *
 *    The live table sits alone on the first page of a page-aligned static
 *    block that stays read-only between installations, so that a stray
 *    write can never redirect a drawing call: it faults instead.
 */

#include <string.h>

#include <algorithm>
#include <iterator>

#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "kvrRenderOps.h"
#include "kvrRenderRecord.h"
#include "kvrX.h"
#include "log.h"
#include "panic.h"
#include "raster.h"
#include "sDraw.h"
#include "svga3dConvert.h"
#include "vm_assert.h"

// Keeps one installed drawing table with a write-protected live copy, and the state that calls
// through it share: surface records, an id pool and a ring of fences. Accesses are ordered by
// stamps: a mapping or copy marks the surface record, and a later access that conflicts waits
// until the fence ring has retired that stamp. Power-on must come before surfaces are defined, and
// a surface must be defined before it is mapped, copied or destroyed. The soft operations take a
// table argument and build drawing operations from its map and unmap slots or from neighbouring
// slots.
#define LOGPFX "KVRRenderOps: "
#define LOG_DEBUG1 LOG_LEVEL_WORD(LOG_MODULE_KVR_RENDER_OPS, LOG_LEVEL_DEBUG_01)

// The size check also rules out padding, which SameSlots relies on when it compares two tables
// byte by byte.
static_assert(sizeof(KVRRenderOps) == KVR_RENDEROPS_NUM_SLOTS * sizeof(void *),
              "the table is 118 pointer slots");
static_assert(sizeof(KVRSurfaceRecord) == 88, "a surface record is 88 bytes");
// Page protection covers whole pages. If the dispatch part were shorter than its page, the fields
// after it, such as the recording flag and the surface count, would become read-only too and
// ordinary writes to them would fault.
static_assert(sizeof(KVRRenderOpsDispatch) == KVR_RENDEROPS_PAGE_SIZE,
              "the dispatch part fills the first page");
static_assert(sizeof(KVRRenderOpsState) == KVR_RENDEROPS_STATE_SIZE,
              "the state is seven pages");
// Pins slots spread across the table, so that inserting, removing or moving a member between them
// breaks the build even when the total number of slots stays the same.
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

// One static instance holds the state. Only its dispatch part is ever protected; the fields behind
// it are written freely without SetDispatchWritable.
KVRRenderOpsState kvrRenderOpsState;

namespace {

KVRRenderOpsState &state = kvrRenderOpsState;

// The id pool starts with this many ids and doubles on demand up to KVR_SURFACE_TABLE_SIZE, see
// KVRRenderOps_TryAllocId.
const uint32 POOL_INITIAL_SIZE = 256;
// The flags that KVRRenderOps_SyncForAccess interprets and may rewrite.
const uint32 ACCESS_BITS = KVR_MAP_READ | KVR_MAP_WRITE | KVR_MAP_SECONDARY |
                           KVR_MAP_DISCARD;

/* The steps in which the addressable part of the surface table grows. */
const uint32 countSteps[] = {
   256, 1024, 2048, 4096, 8192, 16384, 31385, 32768, KVR_SURFACE_TABLE_SIZE,
};


// Opens or closes the dispatch page. Each opening has to be paired with a closing once the table
// is written, or the page stays exposed to stray writes; a failed protection change stops at the
// VERIFY.
void
SetDispatchWritable(bool writable)
{
   VERIFY(KVRX_SetPageProtection(&state.dispatch, sizeof state.dispatch,
                                 !writable));
}


// A NULL second table stands for "nothing installed" and compares as a table of null slots, which
// is what KVRRenderOps_Install stores for it.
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
   // The fence at head carries sequence number retired + 1, because numbers are handed out in
   // insertion order and retired strictly from the head. The caller must make sure that pending is
   // not 0, or a stale slot would be waited on.
   KVRFenceRing &f = state.fences;

   state.dispatch.live.waitFence(f.ring[f.head]);
   f.pending--;
   f.retired++;
   f.head = (f.head + 1) % KVR_FENCE_RING_SIZE;
}


// Stamp 0 means the surface has not been used that way since it was defined, so there is nothing
// to wait for. Polling first retires fences that have already signalled and avoids a wait when
// that is enough.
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
   // Each dimension halves per level but never drops below 1: a 100 x 30 surface is 12 x 3 at
   // level 3 and 3 x 1 at level 5. Shifting a 32-bit value by 32 or more is undefined in C++,
   // hence the separate case.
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
   // Static storage gives null slots, so uninstalling overwrites the old renderer's pointers
   // instead of leaving them callable.
   static const KVRRenderOps none = {};

   SetDispatchWritable(true);
   // The pointer is kept as well as the copy, because KVRRenderOps_SetRecording installs from it
   // again. The table therefore has to stay valid for as long as it is installed.
   state.dispatch.installed = table;
   // The shadow holds the renderer's own slots whether or not recording is on, so that code can
   // reach the renderer without passing through the recorder.
   state.dispatch.shadow = table != NULL ? *table : none;
   /* While recording, the recorder is live and calls the renderer's own table. */
   state.dispatch.live = state.recording ? KVRRenderRecordOps : state.dispatch.shadow;
   SetDispatchWritable(false);

   // Reads the page back after it is closed, so that a table that did not arrive intact stops here
   // and not in a later drawing call.
   VERIFY(state.dispatch.installed == table);
   VERIFY(SameSlots(&state.dispatch.shadow, table));
   VERIFY(SameSlots(&state.dispatch.live, state.recording ? &KVRRenderRecordOps : table));
}


void
KVRRenderOps_SetRecording(Bool on)
{
   // The flag must change before the reinstall, since KVRRenderOps_Install reads it to choose
   // between the recorder and the renderer for the live table.
   state.recording = on ? 1 : 0;
   KVRRenderOps_Install(state.dispatch.installed);
}


void
KVRRenderOps_InstallRenderer(const KVRRenderOps *table)
{
   KVRRenderOps_Install(table);
}


void
KVRRenderOps_DestroyPrivateDXContext(void)
{
   // KVR_SURFACE_ID_NONE doubles as "no context yet". Resetting dxCid makes a second call harmless
   // and lets KVRRenderOps_CopyRegionViaDXContext create a new context on its next use.
   if (state.dxCid != KVR_SURFACE_ID_NONE) {
      // Goes through the shadow, so the call reaches the renderer directly even while recording.
      state.dispatch.shadow.dxDestroyContext(state.dxCid);
      state.dxCid = KVR_SURFACE_ID_NONE;
   }
}


void
KVRRenderOps_Uninstall(void)
{
   // The order matters: installing NULL clears the shadow's slots, and dxDestroyContext is called
   // through the shadow.
   KVRRenderOps_DestroyPrivateDXContext();
   KVRRenderOps_Install(NULL);
}


void
KVRRenderOps_PowerOn(void)
{
   Log_Level(LOG_DEBUG1, LOGPFX "Powering on KVRRenderOps\n");

   const uint8 *bytes = reinterpret_cast<const uint8 *>(&state);
   // After an earlier power cycle the dispatch page is still read-only, and clearing it would
   // fault without opening it first. A state that is already zero needs neither step;
   // KVRRenderOps_Install below closes the page again.
   if (std::any_of(bytes, bytes + sizeof state, [](uint8 b) { return b != 0; })) {
      SetDispatchWritable(true);
      memset(&state, 0, sizeof state);
   }
   // Must follow the clearing, because "no context" is KVR_SURFACE_ID_NONE and that is what the
   // later tests compare with.
   state.dxCid = KVR_SURFACE_ID_NONE;

   // Memory for the whole table is taken at once, so records never move and pointers from
   // KVRRenderOps_FindSurface stay valid while the count grows. The records are not cleared here;
   // surfaceCount marks how many have been initialised.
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

   // Recording starts off, so the empty table goes live first. The configured recording is
   // requested only after the state is complete.
   state.recording = 0;
   KVRRenderOps_Install(NULL);
   if (kvrConfig.recordAtPowerOn) {
      KVRRenderRecord_RequestState(KVR_RECORD_STATE_RECORDING);
   }
}


void
KVRRenderOps_PowerOff(void)
{
   // Pointers, sizes and counts are reset together with the memory. With surfaceCount at 0,
   // KVRRenderOps_FindSurface returns NULL for each id instead of reading the freed table.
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

Bool
KVRRenderOps_IdPoolFull(const KVRIdPool *pool)
{
   uint32 id;
   // A pool below maxSize is not full even when its present bits are all taken, because it can
   // still grow. The check id < size discards a hit past the pool's end.
   return pool->size == pool->maxSize &&
          !(BitVector_FindNextBit(pool->bits, 0, FALSE, &id) && id < pool->size);
}


Bool
KVRRenderOps_TryAllocId(KVRIdPool *pool, uint32 *id)
{
   // Next-fit search: each allocation continues behind the previous one, so a freed id is normally
   // not handed out again at once. The order is from next to the end, then from 0, then growth. On
   // FALSE the value in id has no meaning.
   const uint32 start = pool->next;
   for (;;) {
      if (BitVector_FindNextBit(pool->bits, pool->next, FALSE, id) && *id < pool->size) {
         BitVector_Set(pool->bits, *id);
         // The remainder wraps the start position: after id 255 in a pool of 256 the next search
         // begins at 0.
         pool->next = (*id + 1) % pool->size;
         return TRUE;
      }
      // The first pass skipped the ids below next, so the whole pool is searched once more from 0.
      // With next already 0 the pool has been covered, and the loop cannot repeat endlessly.
      if (pool->next != 0) {
         pool->next = 0;
         continue;
      }
      if (pool->size == pool->maxSize) {
         /* A full pool searches on from where it was once an id is freed. */
         pool->next = start;
         return FALSE;
      }
      // Doubling in 64 bits cannot wrap, and maxSize caps the result. A full pool of 256 grows to
      // 512 and the search resumes at 256, the first new id.
      uint32 grown = (uint32)std::min<uint64>(2ull * pool->size, pool->maxSize);
      VERIFY(BitVector_Resize(&pool->bits, grown));
      pool->next = pool->size;
      pool->size = grown;
   }
}


uint32
KVRRenderOps_AllocId(KVRIdPool *pool)
{
   // For callers that cannot go on without an id: exhaustion panics. KVRRenderOps_TryAllocId
   // reports it instead.
   uint32 id;
   if (!KVRRenderOps_TryAllocId(pool, &id)) {
      Panic(LOGPFX "Unable to assign new ID: reached maxSize=%d\n", (int)pool->size);
   }
   return id;
}


KVRSurfaceRecord *
KVRRenderOps_FindSurface(KVRSurfaceID sid)
{
   // A format of 0 marks a free record. The bound comes first because records at or above
   // surfaceCount have not been initialised and their format cannot be read meaningfully.
   return sid < state.surfaceCount && state.surfaces[sid].format != 0 ? &state.surfaces[sid]
                                                                      : NULL;
}


// For ids that must exist. An unknown or destroyed id stops at the VERIFY, so the result needs no
// NULL check.
KVRSurfaceRecord *
KVRRenderOps_GetSurface(KVRSurfaceID sid)
{
   KVRSurfaceRecord *s = KVRRenderOps_FindSurface(sid);
   VERIFY(s != NULL);
   return s;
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
   // The id indexes the surface table directly. Since the pool's maxSize equals the table's size,
   // an allocated id always has a record in the memory taken at power-on.
   KVRSurfaceID sid = KVRRenderOps_AllocId(&state.surfacePool);
   VERIFY(sid != KVR_SURFACE_ID_NONE);

   if (sid >= state.surfaceCount) {
      // Finds the first step strictly greater than sid, so that the new count includes it: id 255
      // fits in 256, while id 256 moves the count to 1024.
      const uint32 *step = std::upper_bound(std::begin(countSteps),
                                            std::end(countSteps), sid);
      VERIFY(step != std::end(countSteps));
      VERIFY(state.surfaceCapacity >= *step);
      // Only the newly exposed records are marked free. Starting lower would wipe live surfaces,
      // and skipping the loop would let KVRRenderOps_FindSurface accept leftover memory as a
      // surface.
      for (uint32 i = state.surfaceCount; i < *step; i++) {
         state.surfaces[i].format = 0;
      }
      state.surfaceCount = *step;
   }

   KVRSurfaceRecord &s = state.surfaces[sid];
   // An id can be reused. Clearing the whole record also resets the fence stamps of the previous
   // surface, so the new one does not wait for them.
   memset(&s, 0, sizeof s);
   // The record is filled before the renderer is called, so that it can already be looked up by
   // sid inside defineSurface. From here on a non-zero format makes the id count as defined.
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
   if (!table->defineSurface(sid, bindFlags, usage, dimension, miscFlags, kind,
                             format, numMipLevels, multisampleCount,
                             multisamplePattern, qualityLevel, size, arraySize,
                             bufferByteStride, backing)) {
      /* The renderer refused the surface (it said why): the id is free again. */
      s.format = 0;
      BitVector_Clear(state.surfacePool.bits, sid);
      return KVR_SURFACE_ID_NONE;
   }
   return sid;
}


void
KVRRenderOps_DestroySurface(const KVRRenderOps *table, KVRSurfaceID sid)
{
   KVRSurfaceRecord *s = KVRRenderOps_GetSurface(sid);

   // The record stays valid during the renderer's call and is freed only afterwards. The id goes
   // back to the pool last, when nothing here needs it any more.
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

   // A full ring makes room by waiting for its oldest fence. Without this the new fence would
   // overwrite one that is still pending.
   if (f.pending == KVR_FENCE_RING_SIZE) {
      RetireOldest();
   }
   f.ring[f.tail] = state.dispatch.live.insertFence();
   f.tail = (f.tail + 1) % KVR_FENCE_RING_SIZE;
   f.pending++;
   // Sequence numbers count fences since power-on. With 5 retired and 2 pending, a new fence makes
   // 3 pending and gets number 8.
   f.lastSeq = f.retired + f.pending;
   return f.lastSeq;
}


void
KVRRenderOps_WaitForSeq(uint64 seq)
{
   KVRFenceRing &f = state.fences;

   // One fence covers the work submitted so far. With lastSeq 7 and seq 8, the new fence becomes
   // number 8 and the loop below can reach it.
   if (f.lastSeq < seq) {
      /* The work stamped with seq has no fence yet. */
      KVRRenderOps_InsertFence();
   }
   // Fences are retired in order, so those before seq are waited for as well. The test on pending
   // ends the loop when the ring runs empty, even if seq lies beyond the last fence.
   while (f.retired < seq && f.pending > 0) {
      RetireOldest();
   }
}


Bool
KVRRenderOps_PollForSeq(uint64 seq)
{
   KVRFenceRing &f = state.fences;

   // Never inserts a fence and never blocks. A stamp whose work has no fence yet therefore gives
   // FALSE, and the caller has to use KVRRenderOps_WaitForSeq to make progress.
   while (seq > f.retired && f.pending > 0) {
      // Stops at the first unsignalled fence even if later ones may be done, because retired is a
      // plain count and can only advance from the head.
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


// Waits for the earlier accesses that conflict with this one, stamps the surface for this one, and
// returns the flags to hand to the renderer. Callers have to do this before the map or transfer
// itself. The surface must exist.
uint32
KVRRenderOps_SyncForAccess(KVRSurfaceID sid, uint32 flags)
{
   KVRSurfaceRecord *s = KVRRenderOps_GetSurface(sid);
   bool r = (flags & KVR_MAP_READ) != 0;
   bool w = (flags & KVR_MAP_WRITE) != 0;
   bool sec = (flags & KVR_MAP_SECONDARY) != 0;
   bool d = (flags & KVR_MAP_DISCARD) != 0;

   // For example WRITE with SECONDARY becomes READ and WRITE without SECONDARY, and so takes the
   // branch that waits for all four stamps.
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
      // Reading does not conflict with the GPU reading, so gpuReadSeq is left out. SECONDARY only
      // selects which stamp is set here; it is not passed on, and neither is DISCARD.
      wait = std::max({ s->gpuWriteSeq, s->cpuSeq, s->cpuAltSeq });
      stampField = sec ? &s->cpuAltSeq : &s->cpuSeq;
   } else if (!d && sec) {
      // Reached only when READ was given too, since a plain write lost its SECONDARY flag above.
      // It waits for primary CPU accesses alone and leaves its own mark in cpuAltSeq.
      wait = s->cpuSeq;
      result |= KVR_MAP_SECONDARY;
      stampField = &s->cpuAltSeq;
   } else if (!d) {
      // The old contents stay in use and are changed in place, so earlier reads and writes by both
      // GPU and CPU have to be finished.
      wait = std::max({ s->gpuReadSeq, s->gpuWriteSeq, s->cpuSeq,
                        s->cpuAltSeq });
      stampField = &s->cpuSeq;
   } else if (sec) {
      wait = s->cpuSeq;
      result |= KVR_MAP_SECONDARY | KVR_MAP_DISCARD;
      stampField = &s->cpuAltSeq;
   } else {
      // The old contents are given up, so the CPU stamps are not waited for. The renderer gets
      // SECONDARY although the caller did not pass it, while the access is still stamped as a
      // primary one.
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
   // Maps the complete mip level: the box starts at the origin and takes the level's extent, not
   // that of the base level.
   SurfaceExtent e = LevelExtent(KVRRenderOps_GetSurface(ref->sid),
                                 ref->mipmap);
   SurfaceBox box = { 0, 0, 0, e.width, e.height, e.depth };

   // The flags are an argument, so the wait is over before mapSurface is entered, and the renderer
   // sees the adjusted flags instead of the caller's.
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
   // The box is passed on as given, but synchronisation is per surface: a small box waits just as
   // long as the whole image would.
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
   // An upload replaces what its box covers, so it always counts as a discarding write. The
   // caller's flags can add to that, for example SECONDARY, but not take it away.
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
   // Called for the wait and the stamp only. The resulting flags are dropped because
   // surfaceDownload takes none.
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
   // Takes one stamp for the surface however many sample images follow, since stamps are kept per
   // surface and not per image.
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
   // Widened before subtracting, because the difference of two 32-bit coordinates may not fit in
   // 32 bits.
   int64 w = (int64)dstRect->right - dstRect->left;
   int64 h = (int64)dstRect->bottom - dstRect->top;

   // Equal sizes need no scaling, so the plain copy is used and the filter is ignored. Source
   // 0..64 to target 100..164 is a copy; source 0..64 to target 0..128 is a stretch.
   if ((int64)srcRect->right - srcRect->left == w &&
       (int64)srcRect->bottom - srcRect->top == h) {
      SurfaceCopyBox box = { (uint32)dstRect->left, (uint32)dstRect->top, 0,
                             (uint32)w, (uint32)h, 1, (uint32)srcRect->left,
                             (uint32)srcRect->top, 0 };
      state.dispatch.live.surfaceCopy(src, dst, &box);
   } else {
      state.dispatch.live.basicStretchBlt(src, dst, srcRect, dstRect, filter);
   }
   // Stamped after the blit has been issued, so that a later CPU access waits for it: writing the
   // source waits for the read, while both reading and writing the target wait for the write.
   s->gpuReadSeq = KVRRenderOps_CurrentStamp();
   d->gpuWriteSeq = KVRRenderOps_CurrentStamp();
}


/*
 * Surface predicates and tile bitmaps.
 */

Bool
KVRRenderOps_IsPlainImage(uint32 format, SurfaceExtent size)
{
   switch (format) {
   case SVGA3D_DXT1: case SVGA3D_DXT2: case SVGA3D_DXT3: case SVGA3D_DXT4:
   case SVGA3D_DXT5:
   case SVGA3D_UYVY: case SVGA3D_YUY2: case SVGA3D_NV12: case SVGA3D_YV12:
   case SVGA3D_AYUV:
   case SVGA3D_R8G8_B8G8_UNORM: case SVGA3D_G8R8_G8B8_UNORM:
   case SVGA3D_BC1_TYPELESS: case SVGA3D_BC1_UNORM: case SVGA3D_BC1_UNORM_SRGB:
   case SVGA3D_BC2_TYPELESS: case SVGA3D_BC2_UNORM: case SVGA3D_BC2_UNORM_SRGB:
   case SVGA3D_BC3_TYPELESS: case SVGA3D_BC3_UNORM: case SVGA3D_BC3_UNORM_SRGB:
   case SVGA3D_BC4_TYPELESS: case SVGA3D_BC4_UNORM: case SVGA3D_BC4_SNORM:
   case SVGA3D_ATI1:
   case SVGA3D_BC5_TYPELESS: case SVGA3D_BC5_UNORM: case SVGA3D_BC5_SNORM:
   case SVGA3D_ATI2:
   case SVGA3D_BC6H_TYPELESS: case SVGA3D_BC6H_UF16: case SVGA3D_BC6H_SF16:
   case SVGA3D_BC7_TYPELESS: case SVGA3D_BC7_UNORM: case SVGA3D_BC7_UNORM_SRGB:
      /* Blocks, packed and planar video: no rows of whole pixels. */
      return FALSE;
   default:
      // A single slice is needed too: the soft transfers map just the box for a plain image and
      // the whole level for anything else.
      return size.depth == 1;
   }
}


Bool
KVRRenderOps_IsSurfaceCopyable(KVRSurfaceID sid)
{
   switch (KVRRenderOps_GetSurface(sid)->format) {
   case SVGA3D_YV12: case SVGA3D_NV12: case SVGA3D_Z_D24S8: case SVGA3D_Z_D15S1:
      return FALSE;
   default:
      return TRUE;
   }
}


Bool
KVRRenderOps_IsSurfacePlainCopyable(KVRSurfaceID sid)
{
   const KVRSurfaceRecord *s = KVRRenderOps_GetSurface(sid);
   // Tests level 0 only. For a volume this is the level with the greatest depth, so smaller levels
   // may be plain even when this returns FALSE.
   return KVRRenderOps_IsSurfaceCopyable(sid) &&
          KVRRenderOps_IsPlainImage(s->format, LevelExtent(s, 0));
}


void
KVRRenderOps_RegionToTileBitmap(const Region *region, DirtyTileMap *bitmap)
{
   int64 tile = bitmap->tileSize;

   // The map is rebuilt from nothing: marks left from an earlier region do not survive.
   DirtyTiles_ClearAll(bitmap);
   for (uint32 i = 0; i < region->numRects; i++) {
      const Rect &r = region->rects[i];
      if (r.right < r.left || r.bottom < r.top) {
         continue;
      }
      /* Tiles outside the map are not there to mark. */
      int64 x0 = std::max<int64>(r.left / tile, 0);
      int64 y0 = std::max<int64>(r.top / tile, 0);
      // The right and bottom edges are exclusive, hence the - 1. With tiles of 8, a rectangle from
      // 5 to 17 marks tiles 0 to 2, and one ending at 16 stops at tile 1.
      int64 x1 = std::min<int64>(((int64)r.right - 1) / tile,
                                 (int64)bitmap->tilesX - 1);
      int64 y1 = std::min<int64>(((int64)r.bottom - 1) / tile,
                                 (int64)bitmap->tilesY - 1);
      for (int64 ty = y0; ty <= y1; ty++) {
         uint8 *row = bitmap->bits + ty * bitmap->rowBytes;
         for (int64 tx = x0; tx <= x1; tx++) {
            // Eight tiles share a byte, lowest bit first: tile 10 is bit 2 of byte 1.
            row[tx / 8] |= (uint8)(1u << (tx % 8));
         }
      }
   }
}


// Adds the dirty tiles to region, which is not cleared first, so the caller decides whether it
// starts empty.
void
KVRRenderOps_TileBitmapToRegion(const DirtyTileMap *bitmap, const Rect *bounds,
                                Region *region)
{
   int64 tile = bitmap->tileSize;
   // Rounds up so that a partly covered last tile is included. With tiles of 8, a right bound of
   // 17 gives 3, the exclusive end after tile 2.
   auto ceilDiv = [tile](int64 v) { return (v + tile - 1) / tile; };
   int64 y0 = std::max<int64>(bounds->top / tile, 0);
   int64 y1 = std::min<int64>(ceilDiv(bounds->bottom), bitmap->tilesY);
   int64 x0 = std::max<int64>(bounds->left / tile, 0);
   int64 x1 = std::min<int64>(ceilDiv(bounds->right), bitmap->tilesX);
   // A map without bits counts as dirty throughout, so the result is then the bounds as far as the
   // tiles reach.
   auto isSet = [bitmap](int64 tx, int64 ty) {
      return bitmap->bits == NULL ||
             DirtyTiles_IsDirty(bitmap, (uint32)tx, (uint32)ty);
   };

   for (int64 ty = y0; ty < y1; ty++) {
      for (int64 tx = x0; tx < x1;) {
         if (!isSet(tx, ty)) {
            tx++;
            continue;
         }
         // Neighbouring dirty tiles in a row become one rectangle, which keeps the number of
         // unions low. Tiles 1 and 2 of size 8 give a run from 8 to 24.
         int64 start = tx;
         while (tx < x1 && isSet(tx, ty)) {
            tx++;
         }
         Rect run = { (int32)(start * tile), (int32)(ty * tile),
                      (int32)std::min<int64>(tx * tile, MAX_INT32),
                      (int32)std::min<int64>((ty + 1) * tile, MAX_INT32) };
         // Tiles on the border can stick out of the bounds; the intersection trims them and drops
         // runs that come out empty.
         if (Rect_Intersect(&run, &run, bounds)) {
            Region_UnionRect(region, &run);
         }
      }
   }
}


/*
 * The soft operations.
 */

namespace {

/* The box of a rectangle's pixels in one slice. */
SurfaceBox
RectBox(uint32 x, uint32 y, uint32 w, uint32 h)
{
   return SurfaceBox{ x, y, 0, w, h, 1 };
}


/* Width and height of a rectangle; FALSE when it is empty. */
bool
RectSize(const Rect *r, uint32 *w, uint32 *h)
{
   if (r->right <= r->left || r->bottom <= r->top) {
      return false;
   }
   *w = (uint32)((int64)r->right - r->left);
   *h = (uint32)((int64)r->bottom - r->top);
   return true;
}


uint8 *
PixelAt(const SDrawImage &image, uint32 x, uint32 y, uint32 bytesPerPixel)
{
   // Offsets are computed in 64 bits, because y times the row pitch can exceed 32 bits for a large
   // image.
   return image.data + (uint64)y * image.rowPitch + (uint64)x * bytesPerPixel;
}


/* Whether two images may be mapped at once for the fast paths. */
bool
MultiMapAllowed(const KVRRenderOps *table)
{
   return kvrConfig.kvr_allowApplyColorKeyFallbackMultimap &&
          table->queryFeature(KVR_FEATURE_MULTI_MAP);
}


/* Calls f(x, y, n) for runs of at most CHUNK pixels of one row each. */
const uint32 CHUNK_PIXELS = 16384;

template <typename F>
void
ForEachRowChunk(uint32 w, uint32 h, F f)
{
   for (uint32 y = 0; y < h; y++) {
      // A row of 40000 pixels gives runs at 0, 16384 and 32768, the last 7232 long. A zero width
      // or height makes no calls.
      for (uint32 x = 0; x < w; x += CHUNK_PIXELS) {
         f(x, y, std::min(CHUNK_PIXELS, w - x));
      }
   }
}


bool
IsColourFillable(uint32 format)
{
   switch (format) {
   case SVGA3D_X8R8G8B8: case SVGA3D_A8R8G8B8: case SVGA3D_R5G6B5:
   case SVGA3D_X1R5G5B5: case SVGA3D_A1R5G5B5: case SVGA3D_P8:
   case SVGA3D_B8G8R8A8_UNORM: case SVGA3D_B8G8R8X8_UNORM:
   case SVGA3D_R8G8B8A8_UNORM:
      return true;
   default:
      return false;
   }
}

} // namespace


void
KVRRenderOps_SoftColorFill(const KVRRenderOps *table,
                           const SurfaceImageRef *image, uint32 colour,
                           const SurfaceRect *rect)
{
   const KVRSurfaceRecord *s = KVRRenderOps_GetSurface(image->sid);
   SurfaceBox box = RectBox(rect->x, rect->y, rect->width, rect->height);
   KVRSurfaceMapping m;

   table->mapSurface(image, &box, KVR_MAP_WRITE | KVR_MAP_DISCARD, &m);
   // The mapping covers just the rectangle, so its data begins at the rectangle's corner and the
   // fill starts at 0, 0 instead of at rect->x, rect->y.
   Raster_FillRect(m.image.data, m.image.rowPitch,
                   SVGA3dSurface_GetBitsPerPixel(s->format) / 8, colour, 0, 0,
                   rect->width, rect->height);
   table->unmapSurface(&m);
}


void
KVRRenderOps_SoftFillSurfaceOnes(const KVRRenderOps *table,
                                 const SurfaceImageRef *image)
{
   const KVRSurfaceRecord *s = KVRRenderOps_GetSurface(image->sid);

   // A surface with a single image in one of the listed formats can use the renderer's own fill
   // and needs no mapping.
   if (IsColourFillable(s->format) && s->dimension == 2 &&
       s->numMipLevels == 1 && s->arraySize == 1) {
      SurfaceRect all = { 0, 0, s->width, s->height };
      table->basicColorFill(image, 0xFFFFFFFF, &all);
      return;
   }
   if (s->multisampleCount > 1) {
      return;
   }

   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(s->format);
   KVRSurfaceMapping m;
   KVRRenderOps_TableMapImage(table, image, KVR_MAP_WRITE | KVR_MAP_DISCARD, &m);
   SurfaceExtent e = { m.image.width, m.image.height, m.image.depth };
   uint32 minPitch = SVGA3dSurface_MinPitch(desc, &e);
   // With no gap between rows the image is one contiguous block and a single memset covers it,
   // compressed formats and volumes included.
   if (m.image.rowPitch == minPitch) {
      memset(m.image.data, 0xFF, SVGA3dSurface_ImageSize(desc, &e, minPitch));
   } else if (desc->blockWidth == 1 && desc->blockHeight == 1 &&
              desc->blockDepth == 1 && m.image.depth == 1) {
      // Rows with padding are filled one by one. Only minPitch bytes are written per row, so the
      // padding keeps its contents.
      for (uint32 y = 0; y < m.image.height; y++) {
         memset(m.image.data + (uint64)y * m.image.rowPitch, 0xFF, minPitch);
      }
   }
   table->unmapSurface(&m);
}


void
KVRRenderOps_SoftWriteZeroSurface(const KVRRenderOps *table, KVRSurfaceID sid)
{
   const KVRSurfaceRecord *s = KVRRenderOps_GetSurface(sid);

   if (s->multisampleCount > 1) {
      NOT_IMPLEMENTED();
   }
   // Each face of each mip level is a separate image with its own mapping, released before the
   // next is taken, so this works without support for several mappings at once.
   for (uint32 mip = 0; mip < s->numMipLevels; mip++) {
      for (uint32 face = 0; face < s->arraySize; face++) {
         SurfaceImageRef ref = { sid, face, mip };
         KVRSurfaceMapping m;
         // Goes through KVRRenderOps_TableMapImage, which waits for pending GPU use before the old
         // contents are discarded.
         KVRRenderOps_TableMapImage(table, &ref,
                                    KVR_MAP_WRITE | KVR_MAP_DISCARD, &m);
         SDraw_ZeroImage(&m.image);
         table->unmapSurface(&m);
      }
   }
}



void
KVRRenderOps_SoftZeroSurface(const KVRRenderOps *table, KVRSurfaceID sid)
{
   // Goes through the slot instead of calling the soft version, so a renderer with its own
   // writeZeroSurface gets it used here too.
   table->writeZeroSurface(sid);
}


void
KVRRenderOps_SoftSurfaceUpload(const KVRRenderOps *table, const SDrawImage *src,
                               const SurfaceImageRef *dstRef, uint32 flags,
                               const SurfaceCopyBox *box)
{
   const KVRSurfaceRecord *s = KVRRenderOps_GetSurface(dstRef->sid);
   SurfaceExtent level = LevelExtent(s, dstRef->mipmap);
   KVRSurfaceMapping m;

   if (KVRRenderOps_IsPlainImage(s->format, level)) {
      SurfaceBox mapBox = { box->x, box->y, box->z, box->w, box->h, box->d };
      // The mapping starts at the box's corner, so the target offset becomes 0 while the source
      // offset stays. A box at x 16 with srcx 4 is written from x 0 of the mapping and still read
      // from x 4.
      SurfaceCopyBox local = { 0, 0, 0, box->w, box->h, box->d,
                               box->srcx, box->srcy, box->srcz };
      // Discarding is correct here because the mapped box is overwritten completely. The wait has
      // already been done by KVRRenderOps_TableUpload, which passes its flags on.
      table->mapSurface(dstRef, &mapBox,
                        flags | KVR_MAP_WRITE | KVR_MAP_DISCARD, &m);
      SVGA3dSurface_CopyBoxConvert(src, &m.image, &local);
   } else {
      // Blocks, planes and slices cannot be cut out as simple rows, so the whole level is mapped
      // and the box keeps its own offsets. DISCARD is removed because the data outside the box has
      // to survive.
      SurfaceBox whole = { 0, 0, 0, level.width, level.height, level.depth };
      table->mapSurface(dstRef, &whole,
                        (flags & ~KVR_MAP_DISCARD) | KVR_MAP_WRITE, &m);
      SVGA3dSurface_CopyBoxConvert(src, &m.image, box);
   }
   table->unmapSurface(&m);
}
void
KVRRenderOps_SoftSurfaceDownload(const KVRRenderOps *table,
                                 const SurfaceImageRef *srcRef,
                                 const SDrawImage *dst,
                                 const SurfaceCopyBox *box)
{
   const KVRSurfaceRecord *s = KVRRenderOps_GetSurface(srcRef->sid);
   SurfaceExtent level = LevelExtent(s, srcRef->mipmap);
   KVRSurfaceMapping m;

   if (KVRRenderOps_IsPlainImage(s->format, level)) {
      SurfaceBox mapBox = { box->srcx, box->srcy, box->srcz,
                            box->w, box->h, box->d };
      // The reverse of the upload: the mapping starts at the source corner, so the source offset
      // becomes 0 and the target offset stays.
      SurfaceCopyBox local = { box->x, box->y, box->z, box->w, box->h, box->d,
                               0, 0, 0 };
      table->mapSurface(srcRef, &mapBox, KVR_MAP_READ, &m);
      SVGA3dSurface_CopyBoxConvert(&m.image, dst, &local);
   } else {
      SurfaceBox whole = { 0, 0, 0, level.width, level.height, level.depth };
      table->mapSurface(srcRef, &whole, KVR_MAP_READ, &m);
      SVGA3dSurface_CopyBoxConvert(&m.image, dst, box);
   }
   table->unmapSurface(&m);
}
void
KVRRenderOps_SoftIntraSurfaceCopy(const KVRRenderOps *table,
                                  const SurfaceImageRef *image,
                                  const SurfaceCopyBox *box)
{
   KVRSurfaceMapping m;

   // Source and target are the same image, so one mapping with both rights serves both. The whole
   // level is mapped because the two boxes may lie anywhere in it.
   KVRRenderOps_TableMapImage(table, image, KVR_MAP_READ | KVR_MAP_WRITE, &m);
   SVGA3dSurface_CopyBoxWithinImage(&m.image, box);
   table->unmapSurface(&m);
}



void
KVRRenderOps_ScaleBltByStretch(const KVRRenderOps *table,
                               const SurfaceImageRef *src,
                               const SurfaceImageRef *dst,
                               const SurfaceBox *srcBox,
                               const SurfaceBox *dstBox)
{
   Rect srcRect, dstRect;

   // Only x, y, width and height are carried over. The z and depth of the boxes are ignored, so
   // this suits images with a single slice.
   Rect_SetXYWH(&srcRect, (int32)srcBox->x, (int32)srcBox->y, srcBox->w,
                srcBox->h);
   Rect_SetXYWH(&dstRect, (int32)dstBox->x, (int32)dstBox->y, dstBox->w,
                dstBox->h);
   table->basicStretchBlt(src, dst, &srcRect, &dstRect, 1);
}


namespace {

/* A rectangle's extent along one axis, 0 when not positive, saturated. */
uint32
PositiveExtent(int32 from, int32 to)
{
   // Computed in 64 bits so that extreme edges do not wrap: 10 to 4 gives 0, and an extent of
   // 4294967295 is cut to 0x7FFFFFFF.
   int64 extent = (int64)to - from;
   return extent <= 0 ? 0 : (uint32)std::min<int64>(extent, 0x7FFFFFFF);
}


SurfaceBox
RectToBox(const Rect &r)
{
   return SurfaceBox{ (uint32)r.left, (uint32)r.top, 0,
                      PositiveExtent(r.left, r.right),
                      PositiveExtent(r.top, r.bottom), 1 };
}

} // namespace


void
KVRRenderOps_StretchBltByBoxes(const KVRRenderOps *table,
                               const SurfaceImageRef *src,
                               const SurfaceImageRef *dst, const Rect *srcRect,
                               const Rect *dstRect, uint32 mode)
{
   // An inverted or empty rectangle becomes a box with width or height 0; it is still passed on,
   // and handling it is left to surfaceStretchBlt.
   SurfaceBox srcBox = RectToBox(*srcRect);
   SurfaceBox dstBox = RectToBox(*dstRect);

   table->surfaceStretchBlt(src, dst, &srcBox, &dstBox, mode);
}


void
KVRRenderOps_CopyRegionViaDXContext(const KVRRenderOps *table,
                                    const SurfaceImageRef *srcRef,
                                    const SurfaceImageRef *dstRef,
                                    const SurfaceCopyBox *box)
{
   // The private context is created on first use and kept with its state and dirty flags for later
   // copies, until KVRRenderOps_DestroyPrivateDXContext ends it. The state is initialised only
   // together with a new context, so the two stay matched.
   if (state.dxCid == KVR_SURFACE_ID_NONE) {
      uint32 cid = table->dxDefineContext();
      VERIFY(cid != KVR_SURFACE_ID_NONE);
      state.dxCid = cid;
      Shim3D_InitContextState(&state.dxState);
      Shim3D_MarkAllDirtyCompact(&state.dxDirty);
   }

   bool sameImage = srcRef->sid == dstRef->sid &&
                    srcRef->face == dstRef->face &&
                    srcRef->mipmap == dstRef->mipmap;
   // Overlap is possible only inside one image, so the boxes are compared only when surface, face
   // and mip level all agree.
   uint8 overlap = sameImage && SVGA3dUtil_CopyBoxOverlaps(box);
   table->dxPredCopyRegion(state.dxCid, &state.dxState, &state.dxDirty, srcRef,
                           dstRef, box, overlap);
}


void
KVRRenderOps_SoftPalletBlt(const KVRRenderOps *table,
                           const SurfaceImageRef *src,
                           const SurfaceImageRef *palette,
                           const SurfaceImageRef *dst,
                           const SurfaceCopyRect *rect)
{
   uint32 colours[256];
   KVRSurfaceMapping m;

   // The palette is copied out and unmapped before the images are touched, so it never adds to the
   // number of mappings held. The palette image must hold at least 256 entries of 4 bytes in one
   // run.
   KVRRenderOps_TableMapImage(table, palette, KVR_MAP_READ, &m);
   memcpy(colours, m.image.data, sizeof colours);
   table->unmapSurface(&m);

   if (MultiMapAllowed(table)) {
      KVRSurfaceMapping ms, md;
      KVRRenderOps_TableMapImage(table, src, KVR_MAP_READ, &ms);
      // Write without DISCARD: KVRRenderOps_SyncForAccess adds READ, so the target's pixels
      // outside the rectangle are kept.
      KVRRenderOps_TableMapImage(table, dst, KVR_MAP_WRITE, &md);
      Raster_ConvertPixelsTo32(md.image.data, md.image.rowPitch, ms.image.data,
                               ms.image.rowPitch, 8, TRUE, colours, rect->srcx,
                               rect->srcy, rect->x, rect->y, rect->width,
                               rect->height);
      table->unmapSurface(&md);
      table->unmapSurface(&ms);
      return;
   }

   // Holds one run of indexes at one byte per pixel, which matches the largest run that
   // ForEachRowChunk delivers.
   uint8 indexes[CHUNK_PIXELS];
   ForEachRowChunk(rect->width, rect->height, [&](uint32 x, uint32 y, uint32 n) {
      KVRRenderOps_TableMapImage(table, src, KVR_MAP_READ, &m);
      memcpy(indexes, PixelAt(m.image, rect->srcx + x, rect->srcy + y, 1), n);
      table->unmapSurface(&m);
      KVRRenderOps_TableMapImage(table, dst, KVR_MAP_WRITE, &m);
      // The buffer holds just this run, so its source position is 0, 0 and its height 1, while the
      // target position moves with the chunk.
      Raster_ConvertPixelsTo32(m.image.data, m.image.rowPitch, indexes,
                               sizeof indexes, 8, TRUE, colours, 0, 0,
                               rect->x + x, rect->y + y, n, 1);
      table->unmapSurface(&m);
   });
}


void
KVRRenderOps_SoftApplyColorKey(const KVRRenderOps *table,
                               const SurfaceImageRef *dst,
                               const SurfaceImageRef *keyImage,
                               const SurfaceImageRef *src, uint32 key,
                               const uint32 srcPoint[2], const Rect *rect)
{
   uint32 w, h;
   if (!RectSize(rect, &w, &h)) {
      return;
   }
   uint32 keyDepth = SVGA3dSurface_GetBitsPerPixel(
      KVRRenderOps_GetSurface(keyImage->sid)->format);
   // Key formats below 8 bits per pixel would give 0 bytes here, so at least one byte is used.
   uint32 keyBytes = std::max(keyDepth / 8, 1u);
   uint32 x = (uint32)rect->left, y = (uint32)rect->top;

   if (MultiMapAllowed(table)) {
      KVRSurfaceMapping mk, ms, md;
      KVRRenderOps_TableMapImage(table, keyImage, KVR_MAP_READ, &mk);
      KVRRenderOps_TableMapImage(table, src, KVR_MAP_READ, &ms);
      KVRRenderOps_TableMapImage(table, dst, KVR_MAP_WRITE, &md);
      Raster_ColorKeyCopy(md.image.data,
                          PixelAt(ms.image, srcPoint[0], srcPoint[1], 4),
                          mk.image.data, md.image.rowPitch, ms.image.rowPitch,
                          mk.image.rowPitch, key, x, y, w, h, keyDepth);
      table->unmapSurface(&md);
      table->unmapSurface(&ms);
      table->unmapSurface(&mk);
      return;
   }

   // Room for 16384 pixels of 4 bytes, the longest run at the widest supported key. A larger chunk
   // or a wider key format would overrun both buffers.
   const uint32 BUFFER_BYTES = 65536;
   uint8 keys[BUFFER_BYTES];
   uint8 pixels[BUFFER_BYTES];
   KVRSurfaceMapping m;
   ForEachRowChunk(w, h, [&](uint32 cx, uint32 cy, uint32 n) {
      KVRRenderOps_TableMapImage(table, keyImage, KVR_MAP_READ, &m);
      memcpy(keys, PixelAt(m.image, x + cx, y + cy, keyBytes), n * keyBytes);
      table->unmapSurface(&m);
      KVRRenderOps_TableMapImage(table, src, KVR_MAP_READ, &m);
      memcpy(pixels, PixelAt(m.image, srcPoint[0] + cx, srcPoint[1] + cy, 4),
             n * 4);
      table->unmapSurface(&m);
      KVRRenderOps_TableMapImage(table, dst, KVR_MAP_WRITE, &m);
      // Here the target pointer is moved instead and the coordinates are 0, 0, because the key
      // buffer starts at this run and shares them.
      Raster_ColorKeyCopy(PixelAt(m.image, x + cx, y + cy, 4), pixels, keys,
                          m.image.rowPitch, BUFFER_BYTES, BUFFER_BYTES, key, 0,
                          0, n, 1, keyDepth);
      table->unmapSurface(&m);
   });
}


void
KVRRenderOps_SoftChangeMapBltToBGRX(const KVRRenderOps *table,
                                    KVRSurfaceID reference, KVRSurfaceID src,
                                    Region *changed, const int32 *kind,
                                    void *out, uint32 capacity,
                                    uint32 *outLength, uint8 *bgrx,
                                    uint32 unused, uint32 bgrxPitch)
{
   UNUSED_PARAM(unused);
   if (*kind != KVR_CHANGE_MAP_RECTS && *kind != KVR_CHANGE_MAP_TILES) {
      NOT_IMPLEMENTED();
   }
   const KVRSurfaceRecord *s = KVRRenderOps_GetSurface(src);
   SurfaceImageRef srcRef = { src, 0, 0 };
   uint32 length = 0;
   Rect bounds;
   Region_GetBounds(changed, &bounds);

   if (changed->numRects == 0) {
      // An empty region still gives a map with no tile marked, filling the caller's buffer. In
      // rectangle form the length stays 0.
      if (*kind == KVR_CHANGE_MAP_TILES) {
         memset(out, 0, capacity);
         length = capacity;
      }
   } else {
      KVRSurfaceMapping m;
      KVRRenderOps_TableMapImage(table, &srcRef, KVR_MAP_READ, &m);
      for (uint32 i = 0; i < changed->numRects; i++) {
         const Rect &r = changed->rects[i];
         // Source and target use the same coordinates, so bgrx must be laid out like the full
         // surface. Pixels outside the changed rectangles are left as they were.
         Raster_CopyRect(bgrx, bgrxPitch, m.image.data, m.image.rowPitch, 4,
                         (uint32)r.left, (uint32)r.top, (uint32)r.left,
                         (uint32)r.top, (uint32)(r.right - r.left),
                         (uint32)(r.bottom - r.top));
      }
      table->unmapSurface(&m);

      if (*kind == KVR_CHANGE_MAP_RECTS) {
         uint64 all = (uint64)changed->numRects * sizeof(Rect);
         // When the list does not fit, the bounding rectangle replaces it: with room for three
         // rectangles, a region of five is reported as one that covers them all. The reader may
         // get more area than changed, but never less.
         if (changed->numRects == 1 || all > capacity) {
            VERIFY(capacity >= sizeof(Rect));
            memcpy(out, &bounds, sizeof bounds);
            length = sizeof bounds;
         } else {
            memcpy(out, changed->rects, all);
            length = (uint32)all;
         }
      } else {
         DirtyTileMap *tiles = DirtyTiles_Create(s->width, s->height, 8);
         VERIFY(tiles != NULL);
         KVRRenderOps_RegionToTileBitmap(changed, tiles);
         // Unlike a rectangle list, a tile map has no shorter form to fall back on, so a buffer
         // that is too small stops here.
         VERIFY(capacity >= tiles->size);
         memcpy(out, tiles->bits, tiles->size);
         length = tiles->size;
         DirtyTiles_Destroy(tiles);
      }
   }
   *outLength = length;

   // Runs after the pixels were read, and copies the bounding rectangle so that the reference
   // follows the source. It is skipped without a reference, without changes, or when the renderer
   // does not ask for it.
   if (reference != KVR_SURFACE_ID_NONE && changed->numRects != 0 &&
       table->queryFeature(KVR_FEATURE_REFRESH_REFERENCE)) {
      SurfaceImageRef refRef = { reference, 0, 0 };
      SurfaceCopyBox box = { (uint32)bounds.left, (uint32)bounds.top, 0,
                             (uint32)(bounds.right - bounds.left),
                             (uint32)(bounds.bottom - bounds.top), 1,
                             (uint32)bounds.left, (uint32)bounds.top, 0 };
      table->referenceSurfaceCopy(&srcRef, &refRef, &box);
   }
}
