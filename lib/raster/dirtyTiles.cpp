/*
 * dirtyTiles.cpp --
 *
 *    Dirty-tile maps. The geometry is computed in 64 bits and refused when
 *    the bitmap's size would not fit the record's 32-bit fields.
 */

#include <stdlib.h>
#include <string.h>

#include "dirtyTiles.h"

// Holds a computed geometry apart from the map, so that a refused size leaves an existing map
// untouched.
struct DirtyTilesGeometry {
   uint32 tilesX;
   uint32 tilesY;
   uint32 rowBytes;
   uint32 size;
};

static bool
DirtyTilesComputeGeometry(uint32 width, uint32 height, uint32 tileSize,
                          DirtyTilesGeometry *g)
{
   if (tileSize == 0) {
      return false;
   }
   // Both counts round up: a width of 100 with tiles of 16 gives 7 tiles, which need one bitmap
   // byte per row.
   uint64 tilesX = ((uint64)width + tileSize - 1) / tileSize;
   uint64 tilesY = ((uint64)height + tileSize - 1) / tileSize;
   uint64 rowBytes = (tilesX + 7) / 8;
   uint64 size = tilesY * rowBytes;
   // Checked before the casts below, which would silently cut a larger size down.
   if (size > MAX_UINT32) {
      return false;
   }
   g->tilesX = (uint32)tilesX;
   g->tilesY = (uint32)tilesY;
   g->rowBytes = (uint32)rowBytes;
   g->size = (uint32)size;
   return true;
}

static void
DirtyTilesSetGeometry(DirtyTileMap *map, const DirtyTilesGeometry *g,
                      uint32 tileSize)
{
   map->tilesX = g->tilesX;
   map->tilesY = g->tilesY;
   map->rowBytes = g->rowBytes;
   map->tileSize = tileSize;
   map->size = g->size;
}

// Builds a map without a bitmap. The zeroed record leaves bits null and external false, and the
// two creators below fill in what they need.
DirtyTileMap *
DirtyTiles_Alloc(uint32 width, uint32 height, uint32 tileSize)
{
   DirtyTilesGeometry g;
   DirtyTileMap *map;

   if (!DirtyTilesComputeGeometry(width, height, tileSize, &g)) {
      return NULL;
   }
   map = (DirtyTileMap *)calloc(1, sizeof *map);
   if (map != NULL) {
      DirtyTilesSetGeometry(map, &g, tileSize);
   }
   return map;
}

DirtyTileMap *
DirtyTiles_Create(uint32 width, uint32 height, uint32 tileSize)
{
   DirtyTileMap *map = DirtyTiles_Alloc(width, height, tileSize);

   if (map == NULL) {
      return NULL;
   }
   /* At least one byte, so that an empty image still has a bitmap. */
   map->bits = (uint8 *)calloc(MAX(map->size, 1), 1);
   if (map->bits == NULL) {
      free(map);
      return NULL;
   }
   return map;
}

DirtyTileMap *
DirtyTiles_CreateOnBuffer(void *buffer, uint32 bufferSize, uint32 width,
                          uint32 height, uint32 tileSize)
{
   DirtyTileMap *map;

   if (buffer == NULL) {
      return NULL;
   }
   map = DirtyTiles_Alloc(width, height, tileSize);
   if (map == NULL) {
      return NULL;
   }
   // The buffer may be larger than needed, but map->size records just the bytes the geometry uses.
   // Its contents are taken over without being cleared.
   if (bufferSize < map->size) {
      free(map);
      return NULL;
   }
   map->bits = (uint8 *)buffer;
   // Makes DirtyTiles_Destroy leave the buffer to the caller, and DirtyTiles_Init refuse to
   // replace it.
   map->external = TRUE;
   return map;
}

// Gives an existing map a new geometry and clears its marks. On failure the map keeps its old
// geometry, bitmap and marks. A map without a bitmap stays without one.
Bool
DirtyTiles_Init(DirtyTileMap *map, uint32 width, uint32 height,
                uint32 tileSize)
{
   DirtyTilesGeometry g;

   if (!DirtyTilesComputeGeometry(width, height, tileSize, &g)) {
      return FALSE;
   }
   if (map->bits != NULL && g.size > map->size) {
      uint8 *bits;

      /* The caller's buffer is known to hold only the old size. */
      if (map->external) {
         return FALSE;
      }
      // Allocated before the old bitmap is freed, so running out of memory loses nothing.
      bits = (uint8 *)calloc(g.size, 1);
      if (bits == NULL) {
         return FALSE;
      }
      free(map->bits);
      map->bits = bits;
   }
   // Must precede the clearing, which uses map->size as its length.
   DirtyTilesSetGeometry(map, &g, tileSize);
   DirtyTiles_ClearAll(map);
   return TRUE;
}

Bool
DirtyTiles_Reset(DirtyTileMap *map, uint32 width, uint32 height,
                 uint32 tileSize)
{
   return DirtyTiles_Init(map, width, height, tileSize);
}

void
DirtyTiles_ClearAll(DirtyTileMap *map)
{
   if (map != NULL && map->bits != NULL) {
      memset(map->bits, 0, map->size);
   }
}

void
DirtyTiles_MarkAll(DirtyTileMap *map)
{
   if (map != NULL && map->bits != NULL) {
      // Also sets the unused bits at the end of a row; DirtyTiles_Count masks them off.
      memset(map->bits, 0xFF, map->size);
   }
}

uint32
DirtyTiles_Count(const DirtyTileMap *map)
{
   uint64 count = 0;

   if (map == NULL) {
      return 0;
   }
   if (map->bits == NULL) {
      uint64 tileArea = (uint64)map->tileSize * map->tileSize;
      return tileArea == 0
                ? 0
                : (uint32)((uint64)map->tilesX * map->tilesY / tileArea);
   }
   for (uint32 row = 0; row < map->tilesY; row++) {
      const uint8 *bytes = map->bits + (size_t)row * map->rowBytes;
      uint32 full = map->tilesX / 8;
      uint32 rest = map->tilesX % 8;

      for (uint32 i = 0; i < full; i++) {
         count += __builtin_popcount(bytes[i]);
      }
      // Counts just the bits that stand for tiles: with 10 tiles per row, rest is 2 and the mask
      // is 3, so the upper six bits of the second byte are ignored.
      if (rest != 0) {
         count += __builtin_popcount(bytes[full] & ((1u << rest) - 1));
      }
   }
   return (uint32)count;
}

void
DirtyTiles_Destroy(DirtyTileMap *map)
{
   if (map == NULL) {
      return;
   }
   // A bitmap supplied through DirtyTiles_CreateOnBuffer still belongs to the caller.
   if (!map->external) {
      free(map->bits);
   }
   free(map);
}
