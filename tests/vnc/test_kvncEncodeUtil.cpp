/*
 * test_kvncEncodeUtil.cpp --
 *
 *    The rectangle list and its build from a tile mask, standard pixel
 *    formats, cursor definition copies, the conversion wrapper and the tint.
 */

#include <arpa/inet.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "kvncEncodeUtil.h"
#include "kvrMemMgr.h"
#include "logCapture.h"
#include "raster.h"

namespace {

class EncodeUtilTest : public testing::Test {
protected:
   void SetUp() override
   {
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
   }

   void TearDown() override
   {
      KVNCRectList_Destroy(list);
      KVNCBitmask_Destroy(mask);
      EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_VNCENCODE), 0u);
      EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_VNCCOMMON), 0u);
      KVRMemMgr_Exit();
   }

   KVNCRectList *list = nullptr;
   KVNCBitmask *mask = nullptr;
};


Rect
XYWH(int32 x, int32 y, uint32 w, uint32 h)
{
   Rect r;
   Rect_SetXYWH(&r, x, y, w, h);
   return r;
}


TEST_F(EncodeUtilTest, AddRefusesOverBudgetOrFull)
{
   list = KVNCRectList_Create(1024);
   ASSERT_NE(list, nullptr);

   /* Rectangles far apart never merge; the 65th is refused within budget. */
   KVNCRectList_Init(list, 16, 1000000, 0.0f, 1.0f);
   for (int32 i = 0; i < 64; i++) {
      Rect r = XYWH(i * 32, 0, 1, 1);
      ASSERT_EQ(KVNCRectList_Add(list, &r), 1u) << i;
   }
   Rect extra = XYWH(4000, 0, 1, 1);
   EXPECT_EQ(KVNCRectList_Add(list, &extra), 0u);
   EXPECT_EQ(list->count, 64u);
   EXPECT_EQ(list->usedCost, 64);

   /* Over the rest of the budget: refused, usedCost unchanged. */
   KVNCRectList_Init(list, 16, 500, 100.0f, 1.0f);
   Rect a = XYWH(0, 0, 16, 16);
   ASSERT_EQ(KVNCRectList_Add(list, &a), 1u);
   EXPECT_EQ(list->usedCost, 356);
   Rect b = XYWH(100, 100, 16, 16);
   EXPECT_EQ(KVNCRectList_Add(list, &b), 0u);
   EXPECT_EQ(list->usedCost, 356);
   EXPECT_EQ(list->count, 1u);
   /* Exactly the budget is allowed. */
   Rect c = XYWH(200, 200, 4, 11);
   EXPECT_EQ(KVNCRectList_Add(list, &c), 1u);
   EXPECT_EQ(list->usedCost, 500);
}


TEST_F(EncodeUtilTest, Merging)
{
   struct Case {
      float perRectCost;
      uint32 maxDimension;
      uint32 count;
      int32 usedCost;
   } cases[] = {
      {100.0f, 1024, 1, 612},
      {100.0f, 16, 2, 712},
      {0.0f, 1024, 2, 512},
   };
   for (const Case &tc : cases) {
      SCOPED_TRACE(tc.maxDimension);
      list = KVNCRectList_Create(tc.maxDimension);
      KVNCRectList_Init(list, 16, 100000, tc.perRectCost, 1.0f);
      Rect a = XYWH(0, 0, 16, 16), b = XYWH(16, 0, 16, 16);
      ASSERT_EQ(KVNCRectList_Add(list, &a), 1u);
      ASSERT_EQ(KVNCRectList_Add(list, &b), 1u);
      const Rect *rects;
      uint32 count;
      KVNCRectList_Get(list, &rects, &count);
      EXPECT_EQ(count, tc.count);
      EXPECT_EQ(list->usedCost, tc.usedCost);
      if (count == 1) {
         Rect want = XYWH(0, 0, 32, 16);
         EXPECT_TRUE(Rect_IsEqual(&rects[0], &want));
      }
      KVNCRectList_Destroy(list);
      list = nullptr;
   }
}


TEST_F(EncodeUtilTest, MergedRectangleIsTriedAgainstTheRest)
{
   list = KVNCRectList_Create(1024);
   KVNCRectList_Init(list, 16, 100000, 100.0f, 1.0f);
   /* Two entries with a gap; the third fills it and joins both. */
   Rect a = XYWH(0, 0, 16, 16), b = XYWH(32, 0, 16, 16), gap = XYWH(16, 0, 16, 16);
   ASSERT_EQ(KVNCRectList_Add(list, &a), 1u);
   ASSERT_EQ(KVNCRectList_Add(list, &b), 1u);
   EXPECT_EQ(list->count, 2u);
   ASSERT_EQ(KVNCRectList_Add(list, &gap), 1u);
   ASSERT_EQ(list->count, 1u);
   Rect want = XYWH(0, 0, 48, 16);
   EXPECT_TRUE(Rect_IsEqual(&list->rects[0], &want));
   EXPECT_EQ(list->usedCost, 100 + 48 * 16);
}


TEST_F(EncodeUtilTest, FromFullBitmask)
{
   mask = KVNCBitmask_Create(64, 64, 16);
   ASSERT_NE(mask, nullptr);
   KVNCBitmask_SetAll(mask);
   for (uint32 maxDimension : {16u, 32u, 48u, 64u}) {
      SCOPED_TRACE(maxDimension);
      list = KVNCRectList_Create(maxDimension);
      uint32 cursor = KVNC_BITMASK_START;
      const Rect *rects;
      uint32 count;
      ASSERT_EQ(KVNCRectList_FromBitmask(list, mask, &cursor, 16, 1000000, &rects, &count,
                                         10.0f, 1.0f),
                1u);
      KVNCBitmask *covered = KVNCBitmask_Create(64, 64, 16);
      uint64 area = 0;
      for (uint32 i = 0; i < count; i++) {
         EXPECT_LE((uint32)(rects[i].right - rects[i].left), maxDimension);
         EXPECT_LE((uint32)(rects[i].bottom - rects[i].top), maxDimension);
         EXPECT_FALSE(KVNCBitmask_AnySet(covered, rects[i].left, rects[i].top,
                                         rects[i].right - rects[i].left,
                                         rects[i].bottom - rects[i].top));
         KVNCBitmask_SetRect(covered, &rects[i]);
         area += Rect_Area(&rects[i]);
      }
      EXPECT_EQ(area, 64u * 64u);
      EXPECT_EQ(KVNCBitmask_Compare(covered, mask), 0);
      EXPECT_EQ(list->scratch, nullptr);
      KVNCBitmask_Destroy(covered);
      KVNCRectList_Destroy(list);
      list = nullptr;
   }
   /* The caller's mask is left as it was. */
   EXPECT_EQ(KVNCBitmask_CountTiles(mask), 16u);
}


TEST_F(EncodeUtilTest, FromBitmaskCutsTheRefusedRectangle)
{
   mask = KVNCBitmask_Create(128, 64, 16);
   Rect run = XYWH(0, 16, 64, 16);
   KVNCBitmask_SetRect(mask, &run);
   list = KVNCRectList_Create(128);

   struct Case {
      float perRectCost;
      float perPixelCost;
      uint32 budget;
      uint32 count;
      Rect first;
   } cases[] = {
      /* Three tiles of four fit: one rectangle three tiles wide, one high. */
      {0.0f, 1.0f, 3 * 256, 1, XYWH(0, 16, 48, 16)},
      /* Not one tile fits after the fixed cost: nothing is cut or added. */
      {300.0f, 1.0f, 500, 0, {}},
      /* No pixel cost, an over-budget fixed cost: no division by zero. */
      {1000.0f, 0.0f, 500, 0, {}},
   };
   for (const Case &tc : cases) {
      SCOPED_TRACE(tc.budget);
      uint32 cursor = KVNC_BITMASK_START;
      const Rect *rects;
      uint32 count;
      ASSERT_EQ(KVNCRectList_FromBitmask(list, mask, &cursor, 16, tc.budget, &rects, &count,
                                         tc.perRectCost, tc.perPixelCost),
                1u);
      ASSERT_EQ(count, tc.count);
      if (count > 0) {
         EXPECT_TRUE(Rect_IsEqual(&rects[0], &tc.first));
      }
      EXPECT_LE(list->usedCost, (int32)tc.budget);
   }
}


TEST_F(EncodeUtilTest, FromBitmaskWrapsFromTheCursorOnce)
{
   mask = KVNCBitmask_Create(64, 64, 16);
   KVNCBitmask_SetTile(mask, 0, 0);
   KVNCBitmask_SetTile(mask, 2, 3);
   list = KVNCRectList_Create(64);
   /* Start after the first tile: the later one comes first, then the wrap. */
   uint32 cursor = 1;
   const Rect *rects;
   uint32 count;
   ASSERT_EQ(KVNCRectList_FromBitmask(list, mask, &cursor, 16, 100000, &rects, &count, 0.0f,
                                      1.0f),
             1u);
   ASSERT_EQ(count, 2u);
   Rect later = XYWH(32, 48, 16, 16), first = XYWH(0, 0, 16, 16);
   EXPECT_TRUE(Rect_IsEqual(&rects[0], &later));
   EXPECT_TRUE(Rect_IsEqual(&rects[1], &first));
}


TEST(KVNCStandardPixelFormat, Depths)
{
   struct Case {
      uint32 depth;
      uint32 bitsPerPixel;
      uint32 colorKind;
      Bool ok;
      uint8 formatDepth;
      uint16 max[3];
      uint8 shift[3];
   } cases[] = {
      {24, 32, KVNC_COLOR_TRUECOLOR, TRUE, 24, {255, 255, 255}, {16, 8, 0}},
      {16, 16, KVNC_COLOR_TRUECOLOR, TRUE, 16, {31, 63, 31}, {11, 5, 0}},
      {15, 16, KVNC_COLOR_TRUECOLOR, TRUE, 15, {31, 31, 31}, {10, 5, 0}},
      {8, 8, KVNC_COLOR_TRUECOLOR, TRUE, 8, {7, 7, 3}, {0, 3, 6}},
      {6, 8, KVNC_COLOR_TRUECOLOR, TRUE, 8, {3, 3, 3}, {1, 4, 6}},
      {3, 8, KVNC_COLOR_TRUECOLOR, TRUE, 8, {1, 1, 1}, {2, 5, 7}},
      {12, 16, KVNC_COLOR_TRUECOLOR, FALSE, 0, {}, {}},
      {32, 32, KVNC_COLOR_TRUECOLOR, FALSE, 0, {}, {}},
      {12, 16, KVNC_COLOR_PALETTE, TRUE, 12, {0, 0, 0}, {0, 0, 0}},
      {4, 8, KVNC_COLOR_PALETTE, TRUE, 8, {0, 0, 0}, {0, 0, 0}},
   };
   for (const Case &tc : cases) {
      SCOPED_TRACE(tc.depth);
      KVNCMode mode = {};
      mode.depth = tc.depth;
      mode.bitsPerPixel = tc.bitsPerPixel;
      mode.colorKind = tc.colorKind;
      KVNCPixelFormat pf;
      memset(&pf, 0xAB, sizeof pf);
      ASSERT_EQ(KVNCUtil_StandardPixelFormat(&mode, &pf), tc.ok);
      if (!tc.ok) {
         EXPECT_EQ(pf.depth, 0xAB);
         continue;
      }
      EXPECT_EQ(pf.bitsPerPixel, tc.bitsPerPixel);
      EXPECT_EQ(pf.depth, tc.formatDepth);
      EXPECT_EQ(pf.bigEndian, 0);
      EXPECT_EQ(pf.trueColor, tc.colorKind == KVNC_COLOR_TRUECOLOR);
      EXPECT_EQ(ntohs(pf.redMax), tc.max[0]);
      EXPECT_EQ(ntohs(pf.greenMax), tc.max[1]);
      EXPECT_EQ(ntohs(pf.blueMax), tc.max[2]);
      EXPECT_EQ(pf.redShift, tc.shift[0]);
      EXPECT_EQ(pf.greenShift, tc.shift[1]);
      EXPECT_EQ(pf.blueShift, tc.shift[2]);
   }
   /* The maxima travel in network byte order. */
   KVNCMode mode = {};
   mode.depth = 16;
   mode.bitsPerPixel = 16;
   mode.colorKind = KVNC_COLOR_TRUECOLOR;
   KVNCPixelFormat pf;
   ASSERT_TRUE(KVNCUtil_StandardPixelFormat(&mode, &pf));
   const uint8 *bytes = (const uint8 *)&pf.greenMax;
   EXPECT_EQ(bytes[0], 0);
   EXPECT_EQ(bytes[1], 63);
}


TEST_F(EncodeUtilTest, CursorDefinitions)
{
   std::vector<uint8> andPlane(3 * 2 * 4, 0x11), xorPlane(3 * 2 * 4, 0x22),
      pixels(3 * 2 * 4, 0x33);
   RasterCursorImage maskDef = {};
   maskDef.type = RASTER_CURSOR_MASK;
   maskDef.hotX = 7;
   maskDef.hotY = 9;
   maskDef.width = 3;
   maskDef.height = 2;
   maskDef.mask.depth = 24;
   maskDef.mask.bitsPerPixel = 32;
   maskDef.mask.andPlane = andPlane.data();
   maskDef.mask.xorPlane = xorPlane.data();
   RasterCursorImage alphaDef = {};
   alphaDef.type = RASTER_CURSOR_ALPHA;
   alphaDef.hotX = 1;
   alphaDef.hotY = 1;
   alphaDef.width = 3;
   alphaDef.height = 2;
   alphaDef.alpha.pixels = pixels.data();

   for (RasterCursorImage *def : {&maskDef, &alphaDef}) {
      SCOPED_TRACE(def->type);
      RasterCursorImage *copy = nullptr;
      KVNCUtil_CopyCursorDef(def, &copy);
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(copy->hotX, std::min(def->hotX, 2u));
      EXPECT_EQ(copy->hotY, std::min(def->hotY, 1u));
      EXPECT_TRUE(KVNCUtil_CursorDefsEqual(copy, copy));
      EXPECT_FALSE(KVNCUtil_CursorDefsEqual(copy, def) && def == &maskDef);

      /* A second copy of the copy is equal to it until one byte changes. */
      RasterCursorImage *again = nullptr;
      KVNCUtil_CopyCursorDef(copy, &again);
      EXPECT_TRUE(KVNCUtil_CursorDefsEqual(copy, again));
      uint8 *bytes = def->type == RASTER_CURSOR_MASK ? again->mask.xorPlane
                                                     : again->alpha.pixels;
      bytes[3 * 2 * 4 - 1] ^= 1;
      EXPECT_FALSE(KVNCUtil_CursorDefsEqual(copy, again));

      /* Copying over a copy frees the old one; a zero width leaves none. */
      RasterCursorImage empty = *def;
      empty.width = 0;
      KVNCUtil_CopyCursorDef(&empty, &again);
      EXPECT_EQ(again, nullptr);
      KVNCUtil_FreeCursorDef(copy);
   }
   EXPECT_FALSE(KVNCUtil_CursorDefsEqual(&maskDef, &alphaDef));
   EXPECT_FALSE(KVNCUtil_CursorDefsEqual(&maskDef, nullptr));
   KVNCUtil_FreeCursorDef(nullptr);
}


TEST(KVNCCursorDefDeathTest, UnknownKindIsNotImplemented)
{
   uint8 pixels[4] = {};
   RasterCursorImage def = {};
   def.type = 2;
   def.width = 1;
   def.height = 1;
   def.alpha.pixels = pixels;
   EXPECT_DEATH(
      {
         RasterCursorImage *copy = nullptr;
         KVNCUtil_CopyCursorDef(&def, &copy);
      },
      "NOT_IMPLEMENTED kvr/role/vnc/kvncEncodeUtil.cpp:[0-9]+");
}


TEST(KVNCUtilConvert, Depth24TakenAs32Bits)
{
   /*
    * A depth of 24 is packed three bytes a pixel unless that side's own
    * pixels are 32 bits wide; the wrapper then converts as the raster
    * library does for depth 32.  The other side's size must not matter: a
    * padded 24-bit source read as packed pixels comes out shifted.
    */
   const uint32 src[4] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0x00123456u};
   struct Case {
      uint32 dstDepth, dstBpp, srcDepth, srcBpp, rasterDst, rasterSrc;
   } cases[] = {
      {16, 16, 24, 32, 16, 32},
      {16, 32, 24, 24, 16, 24},
      {24, 32, 24, 32, 32, 32},
      {24, 24, 32, 32, 24, 32},
      {24, 32, 16, 16, 32, 16},
      {24, 24, 24, 24, 24, 24},
      {16, 16, 24, 24, 16, 24},
   };
   for (const Case &tc : cases) {
      SCOPED_TRACE(testing::Message() << tc.dstDepth << "/" << tc.dstBpp << " from "
                                      << tc.srcDepth << "/" << tc.srcBpp);
      uint8 got[16], want[16];
      memset(got, 0xEE, sizeof got);
      memset(want, 0xEE, sizeof want);
      KVNCUtil_ConvertPixels(got, 16, tc.dstDepth, tc.dstBpp, (const uint8 *)src, 16,
                             tc.srcDepth, tc.srcBpp, FALSE, nullptr, 0, 0, 0, 0, 3, 1);
      Raster_ConvertPixels(want, 16, tc.rasterDst, (const uint8 *)src, 16, tc.rasterSrc,
                           FALSE, nullptr, 0, 0, 0, 0, 3, 1);
      EXPECT_EQ(memcmp(got, want, sizeof got), 0);
   }
   /* Padded 24-bit red, green and blue reach a 16-bit side unchanged. */
   uint16 px[3] = {};
   KVNCUtil_ConvertPixels((uint8 *)px, 6, 16, 16, (const uint8 *)src, 16, 24, 32, FALSE,
                          nullptr, 0, 0, 0, 0, 3, 1);
   EXPECT_EQ(px[0], 0xF800);
   EXPECT_EQ(px[1], 0x07E0);
   EXPECT_EQ(px[2], 0x001F);
}


TEST_F(EncodeUtilTest, TintBlendsSetTilesTowardsMagenta)
{
   mask = KVNCBitmask_Create(32, 16, 16);
   KVNCBitmask_SetTile(mask, 1, 0);
   std::vector<uint32> src(32 * 16), dst(32 * 16, 0xDEADBEEF);
   struct Pixel {
      uint32 in;
      uint32 tinted;
   } pixels[] = {
      {0x00000000u, 0x007F007Fu},
      {0xFFFFFFFFu, 0x7FFF7FFFu},
      {0x80402010u, 0x409F1087u},
   };
   for (const Pixel &p : pixels) {
      std::fill(src.begin(), src.end(), p.in);
      Rect all = XYWH(0, 0, 64, 64);   /* clipped to the mask's area */
      KVNCContrastMap_Tint(mask, &all, (const uint8 *)src.data(), 32 * 4,
                           (uint8 *)dst.data(), 32 * 4);
      EXPECT_EQ(dst[0], p.in);
      EXPECT_EQ(dst[15 * 32 + 15], p.in);
      EXPECT_EQ(dst[16], p.tinted);
      EXPECT_EQ(dst[15 * 32 + 31], p.tinted);
   }
   /* Outside the rectangle nothing is written. */
   std::fill(dst.begin(), dst.end(), 0xDEADBEEF);
   Rect part = XYWH(14, 2, 4, 1);
   KVNCContrastMap_Tint(mask, &part, (const uint8 *)src.data(), 32 * 4, (uint8 *)dst.data(),
                        32 * 4);
   EXPECT_EQ(dst[2 * 32 + 13], 0xDEADBEEFu);
   EXPECT_EQ(dst[2 * 32 + 14], 0x80402010u);
   EXPECT_EQ(dst[2 * 32 + 16], 0x409F1087u);
   EXPECT_EQ(dst[2 * 32 + 18], 0xDEADBEEFu);
   EXPECT_EQ(dst[3 * 32 + 16], 0xDEADBEEFu);
}

TEST_F(EncodeUtilTest, DecodeStatistics)
{
   LogCapture capture;
   ASSERT_TRUE(capture.AttachAlone());
   KVNCDecodeStats stats = {};

   /* Off: counting does nothing, a dump answers 1 and logs nothing. */
   KVNCDecodeStats_Count(&stats, KVNC_ENCODING_RAW, 10, 10);
   EXPECT_EQ(KVNCDecodeStats_Dump(&stats), 1u);
   EXPECT_TRUE(capture.Lines().empty());

   EXPECT_EQ(KVNCDecodeStats_Enable(&stats), 1u);
   EXPECT_EQ(KVNCDecodeStats_Enable(&stats), 5u);
   KVNCDecodeStats_Count(&stats, KVNC_ENCODING_RAW, 64, 32);
   KVNCDecodeStats_Count(&stats, KVNC_ENCODING_RAW, 100000, 100000);
   KVNCDecodeStats_Count(&stats, KVNC_ENCODING_COPYRECT, 16, 16);
   KVNCDecodeStats_Count(&stats, 12345, 16, 16);   /* not in the table */
   EXPECT_EQ(KVNCDecodeStats_Dump(&stats), 1u);
   EXPECT_EQ(stats.table, nullptr);

   char raw[128], copy[128], header[128], rule[128];
   snprintf(header, sizeof header, "%40s  %8s %14s\n", "VNC Encoding", "Count", "Total pixels");
   snprintf(rule, sizeof rule, "%40s  %8s %14s\n", "------------", "-----", "------------");
   snprintf(raw, sizeof raw, "%40s: %8d %14zu\n", "RawRect", 2, (size_t)(2048 + 10000000000ull));
   snprintf(copy, sizeof copy, "%40s: %8d %14zu\n", "CopyRect", 1, (size_t)256);
   const std::string want[] = {header, rule, raw, copy, rule};
   std::vector<std::string> lines = capture.Lines();
   ASSERT_EQ(lines.size(), 5u);
   for (size_t i = 0; i < 5; i++) {
      ASSERT_GE(lines[i].size(), want[i].size());
      EXPECT_EQ(lines[i].substr(lines[i].size() - want[i].size()), want[i]) << i;
   }

   /* The dump switched statistics off: a second dump logs nothing. */
   EXPECT_EQ(KVNCDecodeStats_Dump(&stats), 1u);
   EXPECT_EQ(capture.Lines().size(), 5u);
   EXPECT_EQ(KVNCDecodeStats_Enable(&stats), 1u);
   EXPECT_EQ(KVNCDecodeStats_Dump(&stats), 1u);
   EXPECT_EQ(capture.Lines().size(), 8u);   /* header and two rules only */
}

TEST_F(EncodeUtilTest, ContrastMap)
{
   KVNCMode mode = {};
   mode.depth = 8;
   mode.bitsPerPixel = 8;
   mode.colorKind = KVNC_COLOR_PALETTE;
   EXPECT_EQ(KVNCContrastMap_Create(0, 16, &mode), nullptr);
   /* 50 x 40 pixels: 4 x 3 tiles, the last column and row partial. */
   KVNCContrastMap *map = KVNCContrastMap_Create(50, 40, &mode);
   ASSERT_NE(map, nullptr);
   mask = KVNCBitmask_Create(50, 40, 16);
   std::vector<uint8> plane(50 * 40, 100);
   auto put = [&](uint32 x, uint32 y, uint8 v) { plane[y * 50 + x] = v; };
   put(17, 17, 0);
   put(30, 30, 200);    /* tile (1, 1): contrast 200 */
   put(49, 39, 105);    /* tile (3, 2), partial: contrast 5, at least 30 */
   put(0, 0, 101);      /* tile (0, 0): not in the mask */
   KVNCBitmask_SetTile(mask, 1, 1);
   KVNCBitmask_SetTile(mask, 3, 2);
   KVNCBitmask_SetTile(mask, 2, 1);     /* flat: left as it was */

   const uint8 *values;
   uint32 rowLength;
   ASSERT_EQ(KVNCContrastMap_Get(map, plane.data(), 50, mask, &values, &rowLength), 1u);
   ASSERT_EQ(rowLength, 6u);
   auto at = [&](int32 tx, int32 ty) { return values[ty * (int32)rowLength + tx]; };
   EXPECT_EQ(at(1, 1), 200);
   EXPECT_EQ(at(3, 2), 30);
   EXPECT_EQ(at(2, 1), 30);
   EXPECT_EQ(at(0, 0), 30);
   EXPECT_EQ(at(-1, -1), 30);
   EXPECT_EQ(at(4, 3), 30);

   /* Next update: tile (2, 1) gains a little contrast and is lifted by (1, 1). */
   put(40, 20, 110);
   KVNCBitmask_ClearAll(mask);
   KVNCBitmask_SetTile(mask, 2, 1);
   ASSERT_EQ(KVNCContrastMap_Update(map, plane.data(), 50, mask), 1u);
   EXPECT_EQ(at(2, 1), 170);
   EXPECT_EQ(map->age[1 * 4 + 2], 0u);
   EXPECT_EQ(map->age[1 * 4 + 1], 1u);
   EXPECT_EQ(map->age[0], 2u);
   EXPECT_TRUE(KVNCBitmask_TestTile(map->changed, 2, 1));
   EXPECT_FALSE(KVNCBitmask_TestTile(map->changed, 1, 1));
   EXPECT_TRUE(KVNCBitmask_TestTile(map->previous, 1, 1));

   /* A mask of another size is refused and changes nothing. */
   KVNCBitmask *other = KVNCBitmask_Create(64, 40, 16);
   KVNCBitmask_SetAll(other);
   EXPECT_EQ(KVNCContrastMap_Update(map, plane.data(), 50, other), KVNC_STATUS_INTERNAL);
   EXPECT_EQ(map->age[0], 2u);
   KVNCBitmask_Destroy(other);
   KVNCContrastMap_Destroy(map);
}

} // namespace
