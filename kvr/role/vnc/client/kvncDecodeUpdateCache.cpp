/*
 * kvncDecodeUpdateCache.cpp --
 *
 *    The product's update cache: blocks of pixels the server keeps in the
 *    client and redraws later with a few bytes. Init sets the cache up;
 *    Begin opens an entry, so that the following rectangles of the update
 *    are decoded into it; End closes it and places its 16 x 16 tiles on
 *    the framebuffer as a run-length tile mask says; Restore and Save copy
 *    a selection of those tiles from the entry to the framebuffer and
 *    back.
 *
 *    Masks are bit strings: the first bit is the value of the first run,
 *    Elias-gamma run lengths of alternating values follow, and reading
 *    past the end gives runs of length 1. An entry's pixels hold the tiles
 *    under its mask's 1-runs packed in raster order, floor(width / 16)
 *    tiles a row; a mask that selects more tiles than that, a copy that
 *    would leave the entry or the framebuffer, or an entry filled at
 *    another pixel size is refused or clipped, never followed outside a
 *    buffer.
 */

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "kvncBitStream.h"
#include "kvncDecodeInt.h"
#include "kvrConfig.h"
#include "log.h"
#include "raster.h"

namespace {

constexpr uint32 HEADER = 17;
constexpr uint32 TILE = 16;
constexpr uint32 INIT_LENGTH = 14;
constexpr uint32 FLAGS_KNOWN = 0x1F6;

enum Operation : uint8 {
   OP_INIT = 0,
   OP_BEGIN = 1,
   OP_END = 2,
   OP_RESTORE = 3,
   OP_SAVE = 6,
};


/* A run-length mask read one run at a time. */
class RunMask {
public:
   RunMask(const uint8 *bits, uint32 length)
   {
      KVNCBitStream_InitReader(&stream, bits, length);
      value = KVNCBitStream_ReadBits(&stream, 1) != 0;
      left = KVNCBitStream_ReadGamma(&stream);
   }

   /* Up to n items of the current run; *set is the run's value. At least 1. */
   uint32 Take(uint64 n, bool *set)
   {
      if (left == 0) {
         value = !value;
         left = KVNCBitStream_ReadGamma(&stream);
      }
      uint32 k = (uint32)std::min<uint64>(n, left);
      left -= k;
      *set = value;
      return k;
   }

private:
   KVNCBitStream stream;
   bool value;
   uint32 left;
};


uint32
TilesAcross(uint32 pixels)
{
   return (pixels + TILE - 1) / TILE;
}


void
FreeEntry(KVNCDecode *d, uint32 slot)
{
   KVNCUpdateCacheEntry &e = d->cacheEntries[slot];
   if (d->cacheOpenSlot == slot) {
      d->cacheOpenSlot = KVNC_UPDATE_CACHE_NO_SLOT;
      d->target = &d->framebuffer;
   }
   d->cacheBytes -= e.pixels.size;
   free(e.mask);
   free(e.pixels.pixels);
   e = {};
}


/* Which way a placement copies, and whether it reports what it drew. */
enum class Copy { TO_FRAMEBUFFER, TO_ENTRY };

struct Placement {
   KVNCDecode *d;
   KVNCUpdateCacheEntry *e;
   Copy direction;
   uint32 tilesWide;        /* tiles a row of the place */
   uint32 perRow;           /* packed tiles a row of the entry */
};


/*
 * n tiles from place tile t and packed tile k on, cut where a row of the
 * place or of the entry ends; each piece is one block, clipped to the
 * place, the framebuffer and the entry.
 */
void
CopyTiles(const Placement &p, uint64 t, uint64 k, uint64 n)
{
   KVNCDecode *d = p.d;
   const KVNCUpdateCacheEntry &e = *p.e;
   const KVNCFramebuffer &fb = d->framebuffer;
   uint32 bpp = e.bytesPerPixel;

   while (n > 0) {
      uint64 m = std::min<uint64>({ n, p.tilesWide - t % p.tilesWide, p.perRow - k % p.perRow });
      uint64 dx = e.x + t % p.tilesWide * TILE;
      uint64 dy = e.y + t / p.tilesWide * TILE;
      uint64 sx = k % p.perRow * TILE;
      uint64 sy = k / p.perRow * TILE;
      uint64 placeRight = (uint64)e.x + e.width;
      uint64 placeBottom = (uint64)e.y + e.height;
      uint64 w = m * TILE;
      uint64 h = TILE;
      w = std::min({ w, placeRight - dx, fb.width > dx ? fb.width - dx : 0,
                     e.pixels.width - sx });
      h = std::min({ h, placeBottom - dy, fb.height > dy ? fb.height - dy : 0,
                     e.pixels.height > sy ? e.pixels.height - sy : 0 });
      if (w > 0 && h > 0) {
         KVNCDecodeCharge(d, 2 * w * h * bpp);
         if (p.direction == Copy::TO_FRAMEBUFFER) {
            Raster_CopyRect(fb.pixels, fb.stride, e.pixels.pixels, e.pixels.stride, bpp,
                            (uint32)sx, (uint32)sy, (uint32)dx, (uint32)dy, (uint32)w,
                            (uint32)h);
            KVNCDecodeReportRect(d, (uint32)dx, (uint32)dy, (uint32)w, (uint32)h);
         } else {
            Raster_CopyRect(e.pixels.pixels, e.pixels.stride, fb.pixels, fb.stride, bpp,
                            (uint32)dx, (uint32)dy, (uint32)sx, (uint32)sy, (uint32)w,
                            (uint32)h);
         }
      }
      t += m;
      k += m;
      n -= m;
   }
}


/*
 * Walks the entry's mask over the tiles of its place and copies the
 * tiles under 1-runs, all of them (selection NULL) or those a second
 * mask over the packed tiles selects. Refused (FALSE, nothing copied)
 * when the mask selects more tiles than the entry holds, or the entry was
 * filled at another pixel size than the framebuffer's.
 */
bool
PlaceTiles(KVNCDecode *d, KVNCUpdateCacheEntry *e, Copy direction, const uint8 *selection,
           uint32 selectionLength)
{
   Placement p = { d, e, direction, TilesAcross(e->width), e->pixels.width / TILE };
   uint64 total = (uint64)p.tilesWide * TilesAcross(e->height);
   uint64 capacity = (uint64)p.perRow * TilesAcross(e->pixels.height);

   if (e->bytesPerPixel != d->mode.bitsPerPixel / 8) {
      return false;
   }
   uint64 ones = 0;
   RunMask count(e->mask, e->maskLength);
   for (uint64 t = 0; t < total;) {
      bool set;
      uint32 n = count.Take(total - t, &set);
      ones += set ? n : 0;
      t += n;
   }
   if (ones > capacity) {
      return false;
   }

   RunMask mask(e->mask, e->maskLength);
   RunMask select(selection, selectionLength);
   uint64 k = 0;
   for (uint64 t = 0; t < total;) {
      bool set;
      uint64 n = mask.Take(total - t, &set);
      if (!set) {
         t += n;
         continue;
      }
      while (n > 0) {
         bool chosen = true;
         uint64 m = selection != NULL ? select.Take(n, &chosen) : n;
         if (chosen) {
            CopyTiles(p, t, k, m);
         }
         t += m;
         k += m;
         n -= m;
      }
   }
   return true;
}


KVNCStatus
CacheInit(KVNCDecode *d, const uint8 *payload, uint32 length)
{
   for (uint32 slot = 0; slot < KVNC_UPDATE_CACHE_ENTRIES; slot++) {
      FreeEntry(d, slot);
   }
   d->cacheServerCount = 0;
   d->cacheByteLimit = 0;
   if (length != INIT_LENGTH) {
      return KVNC_PROTOCOL_ERROR(d);
   }
   uint32 flags = KVNCGet32(payload + 4);
   uint32 count = KVNCGet16(payload + 8);
   uint32 sizeKB = KVNCGet32(payload + 10);
   if (count > d->updateCacheMax ||
       sizeKB > (uint32)std::max<int32>(kvrConfig.RemoteDisplay_updateCacheSizeKB, 0) ||
       (flags & ~FLAGS_KNOWN) != 0) {
      return KVNC_PROTOCOL_ERROR(d);
   }
   d->cacheServerCount = count;
   d->cacheServerFlags = flags;
   d->cacheByteLimit = (uint64)sizeKB * 1024;
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
CacheBegin(KVNCDecode *d, uint32 slot, const uint8 *payload, uint32 length)
{
   if (d->cacheServerCount == 0 || d->cacheOpenSlot != KVNC_UPDATE_CACHE_NO_SLOT ||
       slot >= d->cacheServerCount) {
      Log_Warning("KVNCDecode: Bad UpdateCacheBegin message received.\n");
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   /* The payload names the slots the server dropped. */
   RunMask dropped(payload, length);
   for (uint32 s = 0; s < d->cacheServerCount;) {
      bool set;
      uint32 n = dropped.Take(d->cacheServerCount - s, &set);
      for (uint32 i = 0; set && i < n; i++) {
         FreeEntry(d, s + i);
      }
      s += n;
   }
   FreeEntry(d, slot);

   const KVNCRectHeader &r = d->rect;
   KVNCUpdateCacheEntry &e = d->cacheEntries[slot];
   uint32 bpp = d->mode.bitsPerPixel / 8;
   uint64 stride = (uint64)bpp * r.width;
   uint64 size = stride * r.height;
   /* All entries together hold no more than the cache the server set up. */
   if (size > 0xFFFFFFFFull || size > d->cacheByteLimit - d->cacheBytes) {
      return KVNC_PROTOCOL_ERROR(d);
   }
   /* Zeroed: an entry shows nothing of the heap, however little the server fills. */
   uint8 *pixels = (uint8 *)calloc(1, size > 0 ? (size_t)size : 1);
   if (pixels == NULL) {
      return KVNCDecodeFail(d, KVNC_STATUS_NO_MEMORY);
   }
   e.pixels = { pixels, (uint32)stride, r.width, r.height, (uint32)size };
   e.bytesPerPixel = bpp;
   d->cacheBytes += size;
   d->cacheOpenSlot = slot;
   d->target = &e.pixels;
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
CacheEnd(KVNCDecode *d, uint32 slot, const uint8 *payload, uint32 length)
{
   if (d->cacheOpenSlot == KVNC_UPDATE_CACHE_NO_SLOT || slot != d->cacheOpenSlot) {
      Log_Warning("KVNCDecode: Bad UpdateCacheEnd mesage received.\n");
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   d->cacheOpenSlot = KVNC_UPDATE_CACHE_NO_SLOT;
   d->target = &d->framebuffer;

   const KVNCRectHeader &r = d->rect;
   if (!KVNCDecodeInsideTarget(d, r.x, r.y, r.width, r.height)) {
      return KVNC_PROTOCOL_ERROR(d);
   }
   KVNCUpdateCacheEntry &e = d->cacheEntries[slot];
   uint8 *mask = NULL;
   if (length > 0) {
      mask = (uint8 *)malloc(length);
      if (mask == NULL) {
         return KVNCDecodeFail(d, KVNC_STATUS_NO_MEMORY);
      }
      memcpy(mask, payload, length);
   }
   free(e.mask);
   e.mask = mask;
   e.maskLength = length;
   e.x = r.x;
   e.y = r.y;
   e.width = r.width;
   e.height = r.height;
   e.filled = TRUE;
   if (!PlaceTiles(d, &e, Copy::TO_FRAMEBUFFER, NULL, 0)) {
      return KVNC_PROTOCOL_ERROR(d);
   }
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
CacheCopy(KVNCDecode *d, uint8 op, uint32 slot, const uint8 *payload, uint32 length)
{
   if (d->cacheServerCount == 0 || d->cacheOpenSlot != KVNC_UPDATE_CACHE_NO_SLOT ||
       slot >= d->cacheServerCount || !d->cacheEntries[slot].filled) {
      return KVNC_PROTOCOL_ERROR(d);
   }
   Copy direction = op == OP_RESTORE ? Copy::TO_FRAMEBUFFER : Copy::TO_ENTRY;
   if (!PlaceTiles(d, &d->cacheEntries[slot], direction, payload, length)) {
      return KVNC_PROTOCOL_ERROR(d);
   }
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
ReadBody(KVNCDecode *d, uint8 *data, uint32 n)
{
   uint8 op = data[12];
   uint32 slot = KVNCGet16(data + 13);
   uint32 length = KVNCGet16(data + 15);
   const uint8 *payload = data + HEADER;
   KVNCStatus status;

   if (n != HEADER + length) {
      return KVNC_PROTOCOL_ERROR(d);
   }
   switch (op) {
   case OP_INIT:
      status = CacheInit(d, payload, length);
      break;
   case OP_BEGIN:
      status = CacheBegin(d, slot, payload, length);
      break;
   case OP_END:
      status = CacheEnd(d, slot, payload, length);
      break;
   case OP_RESTORE:
   case OP_SAVE:
      status = CacheCopy(d, op, slot, payload, length);
      break;
   default:
      return KVNC_PROTOCOL_ERROR(d);
   }
   return status == KVNC_STATUS_SUCCESS ? KVNCDecodeRectDone(d) : status;
}

}  // namespace


KVNCStatus
KVNCDecodeUpdateCache_Read(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   if (d->config.disabled[KVNCUtil_EncodingRow(KVNC_ENCODING_UPDATECACHE)]) {
      return KVNC_PROTOCOL_ERROR(d);
   }
   KVNCDecodeReadAgain(d, HEADER + KVNCGet16(data + 15), ReadBody);
   return KVNC_STATUS_SUCCESS;
}


void
KVNCDecodeUpdateCache_Destroy(KVNCDecode *d)
{
   for (uint32 slot = 0; slot < KVNC_UPDATE_CACHE_ENTRIES; slot++) {
      FreeEntry(d, slot);
   }
}
