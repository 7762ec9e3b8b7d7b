/*
 * kvncTileMaps.h --
 *
 *    One byte for each 16 x 16-pixel tile of a screen. The age map records
 *    when each tile last changed, in tenths of a second, and marks the
 *    tiles older than a given time; the heat map keeps a saturating
 *    activity level per tile that rises with every change and decays on
 *    request. Both take the tiles to change from a bitmask with 16-pixel
 *    tiles over the same area, and both can tint an image for inspection.
 *    The tile holding pixel (x, y) is (x / 16, y / 16).
 */

#ifndef KVNC_TILE_MAPS_H
#define KVNC_TILE_MAPS_H

#include "vm_basic_types.h"
#include "kvncBitmask.h"
#include "rect.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * A stamp is the time of the tile's last change minus base. The age of a
 * tile is ((now - base) % 256 - stamp) % 256, reported at most 50 (five
 * seconds).
 */
typedef struct AgeMap {
   uint32 width;
   uint32 height;
   uint32 tilesX;
   uint32 tilesY;
   uint8 *stamps;       /* tilesX * tilesY, row order */
   uint64 now;          /* tenths of a second */
   uint64 base;         /* the time stamp 0 stands for */
} AgeMap;

#define AGEMAP_MAX_AGE 50u

typedef struct KVNCHeatMap {
   uint32 width;
   uint32 height;
   uint32 tilesX;
   uint32 tilesY;
   uint32 decay;        /* levels are multiplied by decay / 256 */
   uint32 increment;    /* added by every change */
   uint8 *levels;       /* tilesX * tilesY, row order */
} KVNCHeatMap;


/* Age map. The masks have 16-pixel tiles over the map's area. */

/* At time 0 with every stamp 0; NULL when an allocation fails. */
AgeMap *AgeMap_Create(uint32 width, uint32 height);
void AgeMap_Destroy(AgeMap *map);
/*
 * Moves the clock (negative times count as 0). When the stamps would no
 * longer fit a byte the base moves to five seconds before now, and tiles
 * older than that read as changed at the new base.
 */
void AgeMap_SetTime(AgeMap *map, double seconds);
void AgeMap_Touch(AgeMap *map, const KVNCBitmask *mask);
void AgeMap_TouchTile(AgeMap *map, uint32 tx, uint32 ty);
uint32 AgeMap_GetAge(const AgeMap *map, uint32 tx, uint32 ty);
/* Sets in mask exactly the tiles that last changed before now - seconds. */
void AgeMap_MarkOlderThan(const AgeMap *map, KVNCBitmask *mask, double seconds);
void AgeMap_Log(const AgeMap *map);
/*
 * Copies the rectangle from src to dst (both addressed from its first
 * pixel), the third byte of each pixel replaced by the tile's age scaled
 * to 8 per second.
 */
void AgeMap_Overlay(const AgeMap *map, const Rect *rect, const uint8 *src, uint32 srcPitch,
                    uint8 *dst, uint32 dstPitch);


/* Heat map. */

/* Decay 249, increment 25, every level 0; NULL when an allocation fails. */
KVNCHeatMap *KVNCHeatMap_Create(uint32 width, uint32 height);
void KVNCHeatMap_Destroy(KVNCHeatMap *map);
/* Every tile of the mask gains increment, up to 255. */
void KVNCHeatMap_Add(KVNCHeatMap *map, const KVNCBitmask *mask);
void KVNCHeatMap_Clear(KVNCHeatMap *map);
/* level = level * decay >> 8, for every tile or the tiles of the mask. */
void KVNCHeatMap_DecayAll(KVNCHeatMap *map);
void KVNCHeatMap_DecayRuns(KVNCHeatMap *map, const KVNCBitmask *mask);
/*
 * Sets in mask (not cleared first) every tile whose level is at least,
 * or below, threshold * 255.
 */
void KVNCHeatMap_MarkAtLeast(const KVNCHeatMap *map, KVNCBitmask *mask, double threshold);
void KVNCHeatMap_MarkBelow(const KVNCHeatMap *map, KVNCBitmask *mask, double threshold);
/* Copies the rectangle from src to dst, tinted by each tile's level. */
void KVNCHeatMap_Overlay(const KVNCHeatMap *map, const Rect *rect, const uint8 *src,
                         uint32 srcPitch, uint8 *dst, uint32 dstPitch);

#ifdef __cplusplus
}
#endif

#endif /* KVNC_TILE_MAPS_H */
