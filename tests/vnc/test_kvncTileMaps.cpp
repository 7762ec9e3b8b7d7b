/*
 * The tile age and heat maps: ages over time and across a rebase, the
 * older-than marks on both sides of the 16-tile blocks, saturation and
 * decay of heat levels, level marks and both overlays.
 */

#include <vector>

#include <gtest/gtest.h>

#include "kvncBitmask.h"
#include "kvncTileMaps.h"
#include "kvrMemMgr.h"
#include "logCapture.h"

namespace {

class TileMapsTest : public testing::Test {
protected:
   /* 20 x 3 tiles: one block of 16 and four single tiles a row. */
   static constexpr uint32 W = 20 * 16 - 5, H = 3 * 16 - 2;

   void SetUp() override
   {
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
      mask = KVNCBitmask_Create(W, H, 16);
      ASSERT_NE(mask, nullptr);
      age = AgeMap_Create(W, H);
      ASSERT_NE(age, nullptr);
      heat = KVNCHeatMap_Create(W, H);
      ASSERT_NE(heat, nullptr);
   }

   void TearDown() override
   {
      AgeMap_Destroy(age);
      KVNCHeatMap_Destroy(heat);
      KVNCBitmask_Destroy(mask);
      EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_VNCENCODE), 0u);
      KVRMemMgr_Exit();
   }

   void ExpectAllAges(uint32 expected)
   {
      for (uint32 ty = 0; ty < age->tilesY; ty++) {
         for (uint32 tx = 0; tx < age->tilesX; tx++) {
            EXPECT_EQ(AgeMap_GetAge(age, tx, ty), expected) << tx << "," << ty;
         }
      }
   }

   void MarkOnly(uint32 tx, uint32 ty)
   {
      KVNCBitmask_ClearAll(mask);
      KVNCBitmask_SetTile(mask, tx, ty);
   }

   KVNCBitmask *mask = nullptr;
   AgeMap *age = nullptr;
   KVNCHeatMap *heat = nullptr;
};

} // namespace


TEST_F(TileMapsTest, AgesAndRebase)
{
   EXPECT_EQ(age->tilesX, 20u);
   EXPECT_EQ(age->tilesY, 3u);
   ExpectAllAges(0);
   AgeMap_SetTime(age, 3.0);
   ExpectAllAges(30);
   AgeMap_SetTime(age, 10.0);
   ExpectAllAges(50);
   EXPECT_EQ(age->base, 0u);

   /* A touch at 25.5 s, then 30 s: the base moves to now - 50. */
   AgeMap_SetTime(age, 25.5);
   MarkOnly(17, 1);
   AgeMap_Touch(age, mask);
   AgeMap_TouchTile(age, 3, 2);
   EXPECT_EQ(AgeMap_GetAge(age, 17, 1), 0u);
   AgeMap_SetTime(age, 30.0);
   EXPECT_EQ(age->now, 300u);
   EXPECT_EQ(age->base, 250u);
   EXPECT_EQ(age->stamps[1 * 20 + 17], 5u);
   EXPECT_EQ(age->stamps[2 * 20 + 3], 5u);
   EXPECT_EQ(AgeMap_GetAge(age, 17, 1), 45u);
   for (uint32 i = 0; i < 60; i++) {
      if (i != 1 * 20 + 17 && i != 2 * 20 + 3) {
         EXPECT_EQ(age->stamps[i], 0u) << i;
      }
   }

   /* Far ahead every stamp starts again at the base. */
   AgeMap_SetTime(age, 1000.0);
   EXPECT_EQ(age->base, 9950u);
   ExpectAllAges(50);
   /* Out of range and negative inputs do no harm. */
   EXPECT_EQ(AgeMap_GetAge(age, 20, 0), 0u);
   AgeMap_TouchTile(age, 0, 3);
   AgeMap_SetTime(age, -5.0);
   EXPECT_EQ(age->now, 0u);
}


TEST_F(TileMapsTest, MarkOlderThan)
{
   AgeMap_SetTime(age, 4.0);
   KVNCBitmask_ClearAll(mask);
   Rect recent = {0, 16, W, 32};   /* the whole middle row */
   KVNCBitmask_SetRect(mask, &recent);
   AgeMap_Touch(age, mask);
   AgeMap_SetTime(age, 6.0);
   MarkOnly(18, 2);
   AgeMap_Touch(age, mask);
   MarkOnly(5, 0);
   AgeMap_Touch(age, mask);

   struct Case {
      double seconds;
      uint32 marked;       /* tiles set */
      bool middleRow;      /* the row touched at 4 s is marked */
      bool touchedNow;     /* a tile touched at 6 s is marked */
   } cases[] = {
      {0.0, 58, true, false},    /* every stamp below the current one */
      {1.0, 58, true, false},
      {2.5, 38, false, false},
      {6.0, 0, false, false},
      {-100.0, 60, true, true},  /* the cutoff lies past base + 255: all */
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.seconds);
      KVNCBitmask_SetAll(mask);
      AgeMap_MarkOlderThan(age, mask, c.seconds);
      EXPECT_EQ(KVNCBitmask_CountTiles(mask), c.marked);
      for (uint32 tx = 0; tx < 20; tx++) {
         EXPECT_EQ(KVNCBitmask_TestTile(mask, tx, 1), c.middleRow) << tx;
      }
      EXPECT_EQ(KVNCBitmask_TestTile(mask, 18, 2), c.touchedNow);
      EXPECT_EQ(KVNCBitmask_TestTile(mask, 5, 0), c.touchedNow);
   }
   /* Tile padding past the last column stays clear. */
   EXPECT_EQ(mask->bits[0] >> 20, 0u);
}


TEST_F(TileMapsTest, HeatLevels)
{
   MarkOnly(16, 1);
   for (int i = 0; i < 10; i++) {
      KVNCHeatMap_Add(heat, mask);
   }
   EXPECT_EQ(heat->levels[1 * 20 + 16], 250u);
   KVNCHeatMap_Add(heat, mask);
   EXPECT_EQ(heat->levels[1 * 20 + 16], 255u);
   KVNCHeatMap_DecayAll(heat);
   EXPECT_EQ(heat->levels[1 * 20 + 16], 248u);

   MarkOnly(2, 0);
   KVNCHeatMap_Add(heat, mask);    /* 25 */
   KVNCHeatMap_DecayRuns(heat, mask);
   EXPECT_EQ(heat->levels[2], 24u);
   EXPECT_EQ(heat->levels[1 * 20 + 16], 248u);

   struct Case {
      double threshold;
      uint32 atLeast, below;
   } cases[] = {
      {0.0, 60, 0},
      {0.09, 2, 58},      /* t = 22 */
      {0.97, 1, 59},      /* t = 247 */
      {0.98, 0, 60},      /* t = 249 */
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.threshold);
      KVNCBitmask_ClearAll(mask);
      KVNCHeatMap_MarkAtLeast(heat, mask, c.threshold);
      EXPECT_EQ(KVNCBitmask_CountTiles(mask), c.atLeast);
      KVNCHeatMap_MarkBelow(heat, mask, c.threshold);
      EXPECT_EQ(KVNCBitmask_CountTiles(mask), 60u);   /* marks add, never clear */
      KVNCBitmask_ClearAll(mask);
      KVNCHeatMap_MarkBelow(heat, mask, c.threshold);
      EXPECT_EQ(KVNCBitmask_CountTiles(mask), c.below);
   }
   KVNCHeatMap_Clear(heat);
   KVNCBitmask_ClearAll(mask);
   KVNCHeatMap_MarkAtLeast(heat, mask, 0.01);
   EXPECT_TRUE(KVNCBitmask_IsEmpty(mask));
}


TEST_F(TileMapsTest, Overlays)
{
   const uint32 P = 40;   /* pixels a row of the test images */
   std::vector<uint32> src(P * 2, 0x11223344u), dst(P * 2, 0);
   Rect r = {8, 16, 8 + P, 18};   /* tiles 0-2 of row 1 */

   AgeMap_SetTime(age, 3.0);
   MarkOnly(1, 1);
   AgeMap_Touch(age, mask);
   AgeMap_SetTime(age, 4.0);
   AgeMap_Overlay(age, &r, (const uint8 *)src.data(), P * 4, (uint8 *)dst.data(), P * 4);
   EXPECT_EQ(dst[0], 0x11203344u);        /* age 40: 40 / 10 * 8 = 32 */
   EXPECT_EQ(dst[8], 0x11083344u);        /* age 10: 8 */
   EXPECT_EQ(dst[P + 30], 0x11203344u);
   AgeMap_SetTime(age, 40.0);              /* rebased: uncapped age 50 */
   AgeMap_Overlay(age, &r, (const uint8 *)src.data(), P * 4, (uint8 *)dst.data(), P * 4);
   EXPECT_EQ(dst[0], 0x11283344u);

   MarkOnly(2, 1);
   for (int i = 0; i < 11; i++) {
      KVNCHeatMap_Add(heat, mask);
   }
   KVNCHeatMap_Overlay(heat, &r, (const uint8 *)src.data(), P * 4, (uint8 *)dst.data(), P * 4);
   EXPECT_EQ(dst[0], 0x11223344u);        /* level 0: unchanged */
   /*
    * Level 255, a = 204, lanes computed in 32 bits as a whole: low
    * 0x00220044 + ((0x00FF0000 - 0x00220044) * 204 >> 8), masked, is
    * 0x00D2000D; high (((204 * (255 - 0x00110033)) >> 8) + 0x00110033) << 8,
    * masked, is 0x0300D500.
    */
   const uint32 expected = 0x03D2D50Du;
   EXPECT_EQ(dst[24], expected);
   EXPECT_EQ(dst[P + 39], expected);
}


TEST_F(TileMapsTest, LogShowsCappedAges)
{
   AgeMap *small = AgeMap_Create(32, 16);
   ASSERT_NE(small, nullptr);
   AgeMap_SetTime(small, 8.5);
   AgeMap_TouchTile(small, 1, 0);
   AgeMap_SetTime(small, 9.0);
   LogCapture capture;
   ASSERT_TRUE(capture.AttachAlone());
   AgeMap_Log(small);
   std::string all = capture.All();
   EXPECT_NE(all.find("AgeMap - HEAD"), std::string::npos) << all;
   EXPECT_NE(all.find("AgeMap -  50   5 "), std::string::npos) << all;
   EXPECT_NE(all.find("AgeMap - TAIL\n"), std::string::npos) << all;
   AgeMap_Destroy(small);
}
