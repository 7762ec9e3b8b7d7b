/*
 * kvncTileMaps.cpp --
 *
 *    The tile age and heat maps (see kvncTileMaps.h). Both walk the runs
 *    of a bitmask of 16-pixel tiles over their own area.
 */

#include <string.h>

#include <algorithm>
#include <limits>
#include <string>

#include "kvncTileMaps.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "vm_assert.h"

// Keeps one byte for each 16-pixel tile, either the time of the last change (age) or a level that
// rises with changes and fades (heat). Updates take a bitmask with the same tile grid as the map
// and change the bytes under its runs; the Mark functions go the other way and turn bytes into a
// bitmask. Ages are measured against the clock last given to AgeMap_SetTime, so that call has to
// come before touching or querying. The overlay functions copy a picture and tint it by the map's
// bytes.
static_assert(sizeof(KVNCHeatMap) == 32, "record layout");

namespace {

constexpr uint32 TILE_SHIFT = 4;

// Rounds up, so a partial tile at the edge counts: 16 pixels give 1 tile, 17 give 2. The 64-bit
// sum keeps a size near the top of uint32 from wrapping to 0 tiles.
inline uint32
TilesOf(uint32 pixels)
{
   return (uint32)(((uint64)pixels + 15) >> TILE_SHIFT);
}


/* The record and its zeroed byte per tile, or NULL with nothing left allocated. */
template <typename Map>
Map *
CreateMap(uint32 width, uint32 height, uint8 *Map::*bytes)
{
   Map *map = (Map *)KVRMemMgr_Calloc(KVRMEMPOOL_VNCENCODE, 1, sizeof(Map));
   if (map == NULL) {
      return NULL;
   }
   map->width = width;
   map->height = height;
   map->tilesX = TilesOf(width);
   map->tilesY = TilesOf(height);
   // A map without tiles still asks for one byte, so a NULL result stands for a failed allocation
   // and not for an empty map.
   uint64 count = std::max<uint64>((uint64)map->tilesX * map->tilesY, 1);
   map->*bytes = (uint8 *)KVRMemMgr_Calloc(KVRMEMPOOL_VNCENCODE, count, 1);
   if (map->*bytes == NULL) {
      KVRMemMgr_Free(KVRMEMPOOL_VNCENCODE, map);
      return NULL;
   }
   return map;
}


// The mask's rows and columns index the map's bytes directly, so a mask of another grid would
// reach wrong bytes or bytes outside the array.
template <typename Map>
void
CheckMask(const Map *map, const KVNCBitmask *mask)
{
   VERIFY(mask->tileShift == TILE_SHIFT && mask->tilesX == map->tilesX &&
          mask->tilesY == map->tilesY);
}


/* Calls f(byte) for the map's byte of every tile of every run of the mask. */
template <typename Map, typename F>
void
ForMaskTiles(const Map *map, uint8 *bytes, const KVNCBitmask *mask, F f)
{
   CheckMask(map, mask);
   uint32 cursor = KVNC_BITMASK_START;
   uint32 column, row, length;
   while (KVNCBitmask_NextRun(mask, &cursor, &column, &row, &length)) {
      uint8 *p = bytes + (uint64)row * map->tilesX + column;
      for (uint32 i = 0; i < length; i++) {
         f(p[i]);
      }
   }
}


/*
 * Copies the rectangle pixel by pixel, each through f(pixel, tile index),
 * or unchanged where the pixel lies outside the map.
 */
template <typename Map, typename F>
void
ForOverlayPixels(const Map *map, const Rect *rect, const uint8 *src, uint32 srcPitch,
                 uint8 *dst, uint32 dstPitch, F f)
{
   // Both images begin at the rectangle's top left corner, not at the map's origin. An inverted
   // rectangle counts as empty.
   int64 w = std::max<int64>((int64)rect->right - rect->left, 0);
   int64 h = std::max<int64>((int64)rect->bottom - rect->top, 0);
   for (int64 j = 0; j < h; j++) {
      const uint8 *s = src + j * srcPitch;
      uint8 *d = dst + j * dstPitch;
      int64 py = rect->top + j;
      for (int64 i = 0; i < w; i++) {
         int64 px = rect->left + i;
         uint32 pixel;
         memcpy(&pixel, s + 4 * i, 4);
         // Signed 64-bit coordinates allow a rectangle that starts left of or above the map. The
         // limit is the size in pixels, not the rounded-up grid: with width 20, pixel 20 is copied
         // unchanged although tile 1 reaches to 31.
         if (px >= 0 && py >= 0 && px < map->width && py < map->height) {
            pixel = f(pixel, (uint64)(py >> TILE_SHIFT) * map->tilesX + (uint64)(px >> TILE_SHIFT));
         }
         memcpy(d + 4 * i, &pixel, 4);
      }
   }
}


/* seconds * 10 truncated, within the range of int64 (NaN as 0). */
int64
Tenths(double seconds)
{
   // 1.25 seconds give 12. The bounds lie just inside int64, which ends near 9.22e18, because
   // converting a double beyond it is undefined. The negated test also catches NaN, for which the
   // comparison is false.
   double t = seconds * 10.0;
   if (!(t > -9.2e18)) {
      return t < 0 ? std::numeric_limits<int64>::min() : 0;
   }
   if (t >= 9.2e18) {
      return std::numeric_limits<int64>::max();
   }
   return (int64)t;
}


// Tenths of a second since base, the unit of the stored stamps. SetTime moves base forward once
// the difference reaches 256.
inline uint8
CurrentStamp(const AgeMap *map)
{
   return (uint8)(map->now - map->base);
}


/* threshold * 255 truncated, as a level to compare with. */
int32
Level(double threshold)
{
   // 0.5 gives 127 and 1.0 gives 255. The clamp keeps the conversion within int32 and still lies
   // outside the byte levels, so a huge threshold matches no level in MarkAtLeast and every level
   // in MarkBelow.
   double t = threshold * 255.0;
   if (!(t > -1e9)) {
      return t < 0 ? -1000000000 : 0;
   }
   return (int32)std::min(t, 1e9);
}


// Adds tiles to the mask and clears none, so several calls can accumulate. AgeMap_MarkOlderThan,
// in contrast, replaces the mask's content.
template <typename Pred>
void
MarkLevels(const KVNCHeatMap *map, KVNCBitmask *mask, Pred pred)
{
   CheckMask(map, mask);
   for (uint32 ty = 0; ty < map->tilesY; ty++) {
      for (uint32 tx = 0; tx < map->tilesX; tx++) {
         if (pred(map->levels[(uint64)ty * map->tilesX + tx])) {
            KVNCBitmask_SetTile(mask, tx, ty);
         }
      }
   }
}

} // namespace


AgeMap *
AgeMap_Create(uint32 width, uint32 height)
{
   return CreateMap<AgeMap>(width, height, &AgeMap::stamps);
}


void
AgeMap_Destroy(AgeMap *map)
{
   if (map != NULL) {
      KVRMemMgr_Free(KVRMEMPOOL_VNCENCODE, map->stamps);
      KVRMemMgr_Free(KVRMEMPOOL_VNCENCODE, map);
   }
}


void
AgeMap_SetTime(AgeMap *map, double seconds)
{
   map->now = (uint64)std::max<int64>(Tenths(seconds), 0);
   if ((int64)(map->now - map->base) < 256) {
      return;
   }
   // Stamps are relative to base, so they move down by the distance base moves up and keep their
   // absolute time. With a shift of 10, stamp 25 becomes 15, while stamp 7 lies before the new
   // base and stays at 0, the oldest time a stamp can hold.
   uint64 base = map->now - AGEMAP_MAX_AGE;
   uint64 shift = base - map->base;
   uint64 count = (uint64)map->tilesX * map->tilesY;
   // No stamp exceeds 255, so from a shift of 255 on they would all end at 0 anyway.
   if (shift > 254) {
      memset(map->stamps, 0, count);
   } else {
      for (uint64 i = 0; i < count; i++) {
         uint8 &s = map->stamps[i];
         s = s > shift ? (uint8)(s - shift) : 0;
      }
   }
   map->base = base;
}


void
AgeMap_Touch(AgeMap *map, const KVNCBitmask *mask)
{
   uint8 stamp = CurrentStamp(map);
   ForMaskTiles(map, map->stamps, mask, [stamp](uint8 &s) { s = stamp; });
}


void
AgeMap_TouchTile(AgeMap *map, uint32 tx, uint32 ty)
{
   if (tx < map->tilesX && ty < map->tilesY) {
      map->stamps[(uint64)ty * map->tilesX + tx] = CurrentStamp(map);
   }
}


// The age is in tenths of a second and capped at AGEMAP_MAX_AGE. A tile outside the map reads as
// just touched.
uint32
AgeMap_GetAge(const AgeMap *map, uint32 tx, uint32 ty)
{
   if (tx >= map->tilesX || ty >= map->tilesY) {
      return 0;
   }
   uint8 age = (uint8)(CurrentStamp(map) - map->stamps[(uint64)ty * map->tilesX + tx]);
   return std::min<uint32>(age, AGEMAP_MAX_AGE);
}


// Marks tiles whose age is strictly above the limit. With base 100, now 150 and 2.0 seconds, t is
// 20, cutoff 130 and rel 30: stamp 29 (age 21) is marked, stamp 30 (age 20) is not.
void
AgeMap_MarkOlderThan(const AgeMap *map, KVNCBitmask *mask, double seconds)
{
   CheckMask(map, mask);
   int64 t = Tenths(seconds);
   int64 cutoff = (int64)map->now - t;
   if (t < 0 && cutoff < (int64)map->now) {
      cutoff = std::numeric_limits<int64>::max();   /* the subtraction overflowed */
   }
   // Even the largest stamp, 255, lies before such a cutoff, so no byte has to be read.
   if (cutoff > (int64)map->base + 255) {
      KVNCBitmask_SetAll(mask);
      return;
   }
   KVNCBitmask_ClearAll(mask);
   int64 rel = std::max<int64>(cutoff - (int64)map->base, 0);

   for (uint32 ty = 0; ty < map->tilesY; ty++) {
      const uint8 *row = map->stamps + (uint64)ty * map->tilesX;
      uint32 tx = 0;
      // Whole groups of 16 tiles go in as one word, with tile tx + i in bit i. The loop after this
      // one takes the remaining 0 to 15 tiles.
      for (; tx + 16 <= map->tilesX; tx += 16) {
         uint16 bits = 0;
         for (uint32 i = 0; i < 16; i++) {
            bits |= (uint16)((row[tx + i] < rel) << i);
         }
         KVNCBitmask_SetTileBits16(mask, tx, ty, bits);
      }
      for (; tx < map->tilesX; tx++) {
         if (row[tx] < rel) {
            KVNCBitmask_SetTile(mask, tx, ty);
         }
      }
   }
}


void
AgeMap_Log(const AgeMap *map)
{
   Log_Warning("\nAgeMap - HEAD");
   char cell[8];
   std::string line;
   for (uint32 ty = 0; ty < map->tilesY; ty++) {
      line.clear();
      for (uint32 tx = 0; tx < map->tilesX; tx++) {
         snprintf(cell, sizeof cell, "%3u ", AgeMap_GetAge(map, tx, ty));
         line += cell;
      }
      Log_Warning("\nAgeMap - %s", line.c_str());
   }
   Log_Warning("\nAgeMap - TAIL\n");
}


void
AgeMap_Overlay(const AgeMap *map, const Rect *rect, const uint8 *src, uint32 srcPitch,
               uint8 *dst, uint32 dstPitch)
{
   ForOverlayPixels(map, rect, src, srcPitch, dst, dstPitch, [map](uint32 pixel, uint64 tile) {
      // The tint replaces bits 16 to 23 and grows by 8 per second of age: 5 seconds are 50 tenths
      // and give 40.
      int64 age = (int64)(map->now - map->base) - map->stamps[tile];
      double v = std::min(255.0, std::max<int64>(age, 0) / 10.0 * 8.0);
      return (pixel & 0xFF00FFFFu) | (uint32)v << 16;
   });
}


KVNCHeatMap *
KVNCHeatMap_Create(uint32 width, uint32 height)
{
   KVNCHeatMap *map = CreateMap<KVNCHeatMap>(width, height, &KVNCHeatMap::levels);
   if (map != NULL) {
      // A decay step multiplies by 249/256 and truncates, so 255 drops to 248 and 1 drops to 0;
      // without additions a level ends at 0. Starting from 0, eleven additions of 25 saturate at
      // 255.
      map->decay = 249;
      map->increment = 25;
   }
   return map;
}


void
KVNCHeatMap_Destroy(KVNCHeatMap *map)
{
   if (map != NULL) {
      KVRMemMgr_Free(KVRMEMPOOL_VNCENCODE, map->levels);
      KVRMemMgr_Free(KVRMEMPOOL_VNCENCODE, map);
   }
}


void
KVNCHeatMap_Add(KVNCHeatMap *map, const KVNCBitmask *mask)
{
   uint32 inc = map->increment;
   ForMaskTiles(map, map->levels, mask,
                [inc](uint8 &l) { l = (uint8)std::min<uint32>(l + inc, 255); });
}


void
KVNCHeatMap_Clear(KVNCHeatMap *map)
{
   memset(map->levels, 0, (uint64)map->tilesX * map->tilesY);
}


void
KVNCHeatMap_DecayAll(KVNCHeatMap *map)
{
   uint64 count = (uint64)map->tilesX * map->tilesY;
   for (uint64 i = 0; i < count; i++) {
      map->levels[i] = (uint8)(map->levels[i] * map->decay >> 8);
   }
}


void
KVNCHeatMap_DecayRuns(KVNCHeatMap *map, const KVNCBitmask *mask)
{
   uint32 decay = map->decay;
   ForMaskTiles(map, map->levels, mask, [decay](uint8 &l) { l = (uint8)(l * decay >> 8); });
}


void
KVNCHeatMap_MarkAtLeast(const KVNCHeatMap *map, KVNCBitmask *mask, double threshold)
{
   int32 t = Level(threshold);
   MarkLevels(map, mask, [t](uint8 l) { return l >= t; });
}


void
KVNCHeatMap_MarkBelow(const KVNCHeatMap *map, KVNCBitmask *mask, double threshold)
{
   int32 t = Level(threshold);
   MarkLevels(map, mask, [t](uint8 l) { return l < t; });
}


void
KVNCHeatMap_Overlay(const KVNCHeatMap *map, const Rect *rect, const uint8 *src,
                    uint32 srcPitch, uint8 *dst, uint32 dstPitch)
{
   ForOverlayPixels(map, rect, src, srcPitch, dst, dstPitch, [map](uint32 s, uint64 tile) {
      // The weight a reaches at most 204. Two channels share each multiplication: r holds bits 0-7
      // and 16-23, g the other two bytes. Bits 8 to 23 move towards 255, the lowest and highest
      // byte towards 0. Level 0 leaves the pixel as it is; level 255 turns 0 into 0x00CBCB00.
      uint32 a = std::min<uint32>(255, (uint32)(map->levels[tile] * 0.8));
      uint32 r = s & 0x00FF00FFu;
      uint32 low = (r + ((0x00FF0000u - r) * a >> 8)) & 0x00FF00FFu;
      uint32 g = (s >> 8) & 0x00FF00FFu;
      uint32 high = ((((a * (255u - g)) >> 8) + g) << 8) & 0xFF00FF00u;
      return low | high;
   });
}
