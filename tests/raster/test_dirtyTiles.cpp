/*
 * test_dirtyTiles.cpp --
 *
 *    Dirty-tile maps: geometry, the bit layout, counts, caller buffers and
 *    re-initialisation to other sizes.
 */

#include <gtest/gtest.h>

#include <vector>

#include "dirtyTiles.h"

/* What a user of the map does to mark a pixel rectangle. */
static void
MarkRect(DirtyTileMap *map, uint32 l, uint32 t, uint32 r, uint32 b)
{
   // The right and bottom edges are exclusive, hence the - 1: with 64-pixel tiles r = 64 stays in
   // column 0, while r = 65 reaches column 1. r and b must be at least 1, because 0 - 1 wraps in
   // unsigned arithmetic.
   for (uint32 row = t / map->tileSize; row <= (b - 1) / map->tileSize; row++) {
      for (uint32 col = l / map->tileSize; col <= (r - 1) / map->tileSize;
           col++) {
         // Each tile row starts on a fresh byte and the lowest bit is the leftmost tile.
         map->bits[row * map->rowBytes + col / 8] |= 1u << (col % 8);
      }
   }
}

TEST(DirtyTiles, Geometry)
{
   // Partial tiles and partial bytes round up: 100 / 8 gives 13 columns, 13 bits take 2 bytes, and
   // 7 rows make 14. In the last case a 32-bit tilesX + 7 would wrap and yield 0 bytes per row
   // instead of 0x20000000.
   struct {
      uint32 w, h, ts;
      uint32 tilesX, tilesY, rowBytes, size;
   } cases[] = {
      {100, 50, 64, 2, 1, 1, 1},
      {100, 50, 8, 13, 7, 2, 14},
      {64, 64, 64, 1, 1, 1, 1},
      {65, 1, 64, 2, 1, 1, 1},
      {0, 0, 8, 0, 0, 0, 0},
      {1, 1, 0xFFFFFFFFu, 1, 1, 1, 1},
      {0xFFFFFFFFu, 2, 1, 0xFFFFFFFFu, 2, 0x20000000u, 0x40000000u},
   };
   for (const auto &c : cases) {
      DirtyTileMap *map = DirtyTiles_Alloc(c.w, c.h, c.ts);
      ASSERT_NE(map, nullptr) << c.w << "x" << c.h << "/" << c.ts;
      EXPECT_EQ(map->tilesX, c.tilesX);
      EXPECT_EQ(map->tilesY, c.tilesY);
      EXPECT_EQ(map->rowBytes, c.rowBytes);
      EXPECT_EQ(map->size, c.size);
      EXPECT_EQ(map->tileSize, c.ts);
      // Only the geometry is set, so the 0x40000000-byte case needs no such memory.
      EXPECT_EQ(map->bits, nullptr);
      DirtyTiles_Destroy(map);
   }

   /* No tile size, or a bitmap beyond 32-bit sizes: no map. */
   uint8 buf[4];
   EXPECT_EQ(DirtyTiles_Create(10, 10, 0), nullptr);
   EXPECT_EQ(DirtyTiles_Alloc(10, 10, 0), nullptr);
   EXPECT_EQ(DirtyTiles_CreateOnBuffer(buf, sizeof buf, 10, 10, 0), nullptr);
   EXPECT_EQ(DirtyTiles_Create(0xFFFFFFFFu, 0xFFFFFFFFu, 1), nullptr);
}

TEST(DirtyTiles, BitsAndCounts)
{
   DirtyTileMap *map = DirtyTiles_Create(100, 50, 64);
   ASSERT_NE(map, nullptr);
   EXPECT_FALSE(map->external);
   EXPECT_EQ(DirtyTiles_Count(map), 0u);
   MarkRect(map, 0, 0, 65, 1);
   EXPECT_EQ(map->bits[0], 0x03);
   EXPECT_TRUE(DirtyTiles_IsDirty(map, 1, 0));
   EXPECT_EQ(DirtyTiles_Count(map), 2u);
   DirtyTiles_Destroy(map);

   map = DirtyTiles_Create(100, 50, 8);
   ASSERT_NE(map, nullptr);
   DirtyTiles_MarkAll(map);
   // Byte 13 ends row 6 and holds columns 8 to 12 in bits 0 to 4. Marking also sets the padding
   // bits 5 to 7, which the count has to leave out.
   EXPECT_EQ(map->bits[13], 0xFF);
   EXPECT_EQ(DirtyTiles_Count(map), 91u);   /* not 7 x 16 */
   DirtyTiles_ClearAll(map);
   EXPECT_EQ(DirtyTiles_Count(map), 0u);
   // Column 96 / 8 = 12 and row 48 / 8 = 6 give byte 6 * 2 + 1 = 13, bit 4.
   MarkRect(map, 96, 48, 100, 50);
   EXPECT_EQ(map->bits[13], 0x10);
   EXPECT_EQ(DirtyTiles_Count(map), 1u);
   DirtyTiles_Destroy(map);

   /* Without a bitmap the count is an estimate from the geometry. */
   map = DirtyTiles_Alloc(100, 50, 8);
   // Integer division: 91 / 64 is 1.
   EXPECT_EQ(DirtyTiles_Count(map), 13u * 7 / 64);
   DirtyTiles_MarkAll(map);
   DirtyTiles_ClearAll(map);
   DirtyTiles_Destroy(map);

   EXPECT_EQ(DirtyTiles_Count(NULL), 0u);
   DirtyTiles_MarkAll(NULL);
   DirtyTiles_ClearAll(NULL);
   DirtyTiles_Destroy(NULL);
}

TEST(DirtyTiles, CallerBuffer)
{
   std::vector<uint8> buf(14, 0x5A);

   EXPECT_EQ(DirtyTiles_CreateOnBuffer(buf.data(), 13, 100, 50, 8), nullptr);
   EXPECT_EQ(DirtyTiles_CreateOnBuffer(NULL, 14, 100, 50, 8), nullptr);
   EXPECT_EQ(buf, std::vector<uint8>(14, 0x5A));

   DirtyTileMap *map = DirtyTiles_CreateOnBuffer(buf.data(), 14, 100, 50, 8);
   ASSERT_NE(map, nullptr);
   EXPECT_TRUE(map->external);
   EXPECT_EQ(map->bits, buf.data());
   EXPECT_EQ(buf[0], 0x5A);   /* not cleared */

   /* Re-initialising to a larger geometry cannot grow the caller's buffer. */
   EXPECT_FALSE(DirtyTiles_Reset(map, 200, 50, 8));
   // 200 pixels need 25 columns, so 4 * 7 = 28 bytes exceed the 14 held; the refused reset keeps
   // the old geometry.
   EXPECT_EQ(map->tilesX, 13u);
   EXPECT_EQ(buf, std::vector<uint8>(14, 0x5A));
   EXPECT_TRUE(DirtyTiles_Reset(map, 64, 8, 8));
   EXPECT_EQ(map->size, 1u);
   EXPECT_EQ(buf[0], 0x00);
   // Only the bytes of the new geometry are cleared.
   EXPECT_EQ(buf[1], 0x5A);
   EXPECT_FALSE(DirtyTiles_Init(map, 64, 8, 0));
   DirtyTiles_Destroy(map);
   // The vector still owns the bytes after the map is destroyed.
   EXPECT_EQ(buf[1], 0x5A);
}

TEST(DirtyTiles, ResetGrowsItsOwnBitmap)
{
   DirtyTileMap *map = DirtyTiles_Create(8, 8, 8);
   ASSERT_NE(map, nullptr);
   ASSERT_EQ(map->size, 1u);

   EXPECT_TRUE(DirtyTiles_Reset(map, 1024, 1024, 8));
   EXPECT_EQ(map->size, 16u * 128);
   // This writes all 2048 bytes, so the bitmap must really have grown from 1.
   DirtyTiles_MarkAll(map);
   EXPECT_EQ(DirtyTiles_Count(map), 128u * 128);
   EXPECT_TRUE(DirtyTiles_Reset(map, 16, 16, 8));
   // Marks from the larger geometry must not survive the reset.
   EXPECT_EQ(DirtyTiles_Count(map), 0u);
   DirtyTiles_Destroy(map);

   /* A record without a bitmap only takes the geometry. */
   map = DirtyTiles_Alloc(8, 8, 8);
   EXPECT_TRUE(DirtyTiles_Init(map, 4096, 4096, 1));
   EXPECT_EQ(map->bits, nullptr);
   EXPECT_EQ(map->size, 4096u * 512);
   DirtyTiles_Destroy(map);
}
