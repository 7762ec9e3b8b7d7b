/*
 * dirtyTiles.h --
 *
 *    Dirty-tile maps: one bit per square tile of an image, set when the
 *    tile changed. Tile (column c, row r) is bit c mod 8 (least significant
 *    first) of byte r * rowBytes + c / 8. A user marks the pixel rectangle
 *    (left, top, right, bottom) by setting the tiles from column
 *    left / tileSize to (right - 1) / tileSize and from row top / tileSize
 *    to (bottom - 1) / tileSize.
 *
 *    Failures come back as NULL (or FALSE); nothing panics.
 */

#ifndef DIRTY_TILES_H
#define DIRTY_TILES_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DirtyTileMap {
   uint32 tilesX;     /* ceil(width / tileSize) */
   uint32 tilesY;     /* ceil(height / tileSize) */
   uint32 rowBytes;   /* (tilesX + 7) / 8 */
   uint32 tileSize;   /* tile edge in pixels, non-zero */
   uint8 *bits;       /* tilesY rows of rowBytes bytes, or NULL */
   uint32 size;       /* tilesY * rowBytes */
   Bool external;     /* bits belong to the caller */
} DirtyTileMap;

/*
 * A map with its own clear bitmap; NULL for a tileSize of 0, a bitmap
 * larger than 4 GiB, or no memory.
 */
DirtyTileMap *DirtyTiles_Create(uint32 width, uint32 height, uint32 tileSize);
/*
 * A map over the caller's buffer, which is not cleared; NULL when the
 * buffer is NULL or smaller than the bitmap, or for a tileSize of 0.
 */
DirtyTileMap *DirtyTiles_CreateOnBuffer(void *buffer, uint32 bufferSize,
                                        uint32 width, uint32 height,
                                        uint32 tileSize);
/* The record alone, with no bitmap. */
DirtyTileMap *DirtyTiles_Alloc(uint32 width, uint32 height, uint32 tileSize);
/*
 * Sets the geometry of a map and clears its bitmap. A map's own bitmap
 * grows when the new geometry needs more bytes; FALSE (the map unchanged)
 * for a tileSize of 0, a geometry beyond 32-bit sizes, a caller's bitmap
 * that is too small, or no memory.
 */
Bool DirtyTiles_Init(DirtyTileMap *map, uint32 width, uint32 height,
                     uint32 tileSize);
Bool DirtyTiles_Reset(DirtyTileMap *map, uint32 width, uint32 height,
                      uint32 tileSize);
/* Every bit clear or set; nothing for a NULL map or bitmap. */
void DirtyTiles_ClearAll(DirtyTileMap *map);
void DirtyTiles_MarkAll(DirtyTileMap *map);
/*
 * The dirty tiles within tilesX columns of each row; 0 for NULL; for a map
 * without a bitmap, tilesX * tilesY / (tileSize * tileSize).
 */
uint32 DirtyTiles_Count(const DirtyTileMap *map);
/* Frees the bitmap unless it is the caller's, then the record. */
void DirtyTiles_Destroy(DirtyTileMap *map);

static inline Bool
DirtyTiles_IsDirty(const DirtyTileMap *map, uint32 col, uint32 row)
{
   return (map->bits[row * map->rowBytes + col / 8] >> (col % 8)) & 1;
}

#ifdef __cplusplus
}
#endif

#endif /* DIRTY_TILES_H */
