/*
 * Query result sizes, blend factors without destination alpha, object
 * table entry sizes, reduced-blanking timings, mode records and the size
 * with hysteresis.
 */

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "svgaCmdUtil.h"
#include "svgaUtil.h"

namespace {

TEST(SvgaUtil, QueryResultSizes)
{
   // The position in this table is the query type, so the order matters: type 3 expects 88 bytes
   // and type 15 expects 4.
   const uint32 sizes[] = { 4, 8, 12, 88, 4, 16, 4, 8, 16, 16, 16, 16, 4, 4, 4, 4 };
   for (uint32 type = 0; type < 16; type++) {
      EXPECT_EQ(SVGA3dUtil_QueryResultSize(type), sizes[type]) << type;
      EXPECT_STRNE(SVGA3dUtil_QueryTypeName(type), "QueryTypeUnknown") << type;
   }
   EXPECT_EQ(SVGA3dUtil_QueryResultSize(3), 88u);
   EXPECT_STREQ(SVGA3dUtil_QueryTypeName(3), "PipelineStats");
   // Type 16 is the first past the named range. It and the largest uint32 below both fall back to
   // 8 bytes, so an out-of-range type yields a size rather than an error.
   EXPECT_EQ(SVGA3dUtil_QueryResultSize(16), 8u);
   EXPECT_STREQ(SVGA3dUtil_QueryTypeName(16), "QueryTypeUnknown");
   EXPECT_EQ(SVGA3dUtil_QueryResultSize(0xFFFFFFFFu), 8u);
}

TEST(SvgaUtil, BlendFactorNoDestAlpha)
{
   for (uint32 factor = 0; factor < 20; factor++) {
      const char *name = SVGA3dUtil_BlendOpName(factor);
      // A factor that does not read destination alpha has to come back unchanged. The special ones
      // are picked by name, so the expectation does not repeat their numeric values.
      uint32 want = factor;
      if (std::strcmp(name, "SVGA3D_BLENDOP_DESTALPHA") == 0) {
         // Without a destination alpha channel the alpha counts as 1, so this factor becomes ONE,
         // its inverse becomes 1 - 1 = ZERO, and the saturated factor min(As, 1 - Ad) becomes
         // min(As, 0) = ZERO.
         want = SVGA3D_BLENDOP_ONE;
      } else if (std::strcmp(name, "SVGA3D_BLENDOP_INVDESTALPHA") == 0 ||
                 std::strcmp(name, "SVGA3D_BLENDOP_SRCALPHASAT") == 0) {
         want = SVGA3D_BLENDOP_ZERO;
      }
      EXPECT_EQ(SVGA3dUtil_BlendFactorNoDestAlpha(factor), want) << name;
   }
   EXPECT_STREQ(SVGA3dUtil_BlendOpName(SVGA3D_BLENDOP_ONE), "SVGA3D_BLENDOP_ONE");
   EXPECT_STREQ(SVGA3dUtil_BlendOpName(SVGA3D_BLENDOP_ZERO), "SVGA3D_BLENDOP_ZERO");
}

TEST(SvgaUtil, ObjectTableEntrySizes)
{
   const uint32 otable[] = { 16, 64, 8, 16, 64, 8 };
   for (uint32 type = 0; type < 6; type++) {
      EXPECT_EQ(SVGAUtil_OTableEntrySize(type), otable[type]) << type;
   }
   const uint32 cotable[] = { 32, 32, 32, 1024, 128, 16, 32, 64, 2048, 16, 32, 64, 64 };
   for (uint32 type = 0; type < 13; type++) {
      EXPECT_EQ(SVGAUtil_COTableEntrySize(type), cotable[type]) << type;
   }
   // An unknown type gets 64 here, whereas the other table's lookup ends the process, as the death
   // test below shows.
   EXPECT_EQ(SVGAUtil_COTableEntrySize(0xFFFFFFFFu), 64u);
}

TEST(SvgaUtilDeathTest, UnknownObjectTable)
{
   // Six is one past the last valid type. EXPECT_DEATH runs the call in a child process, and the
   // pattern leaves the line number open so that edits to the source do not break it.
   EXPECT_DEATH(SVGAUtil_OTableEntrySize(6), "NOT_IMPLEMENTED lib/svga/svgaUtil.cpp:[0-9]+\n");
}

struct TimingRow {
   uint32 width, height, refresh;
   uint64 clock;
   uint32 vBlank;
};

TEST(SvgaUtil, ReducedBlankingTimings)
{
   // The clock is total width x refresh x total height / 1000, in kHz: (1920 + 80) x 60 x (1080 +
   // 15) / 1000 = 131400. The ull factor is needed because 180 x 120 x 1000056 does not fit in 32
   // bits.
   const TimingRow rows[] = {
      /* 1080 x 27600 / 999972400 is far below 15 lines. */
      { 1920, 1080, 60, 131400, 15 },
      { 3840, 2160, 120, 3920 * 120ull * 2175 / 1000, 15 },
      /* 10^6 x 55200 / 999944800 = 55.2 lines, rounded up to 56. */
      { 100, 1000000, 120, 180 * 120ull * 1000056 / 1000, 56 },
      { 640, 480, 0, 0, 15 },
   };
   for (const TimingRow &row : rows) {
      SVGAUtilTimings t;
      // The fill pattern makes a field that the call leaves unwritten show up as a wrong value.
      std::memset(&t, 0xAB, sizeof t);
      SVGAUtil_CvtReducedBlankingTimings(row.width, row.height, row.refresh, &t);
      EXPECT_EQ(t.pixelClockKHz, row.clock) << row.width;
      EXPECT_EQ(t.vBlank, row.vBlank) << row.width;
      // Of 15 blank lines, 1 is front porch and 8 are sync, which leaves 6; extra blank lines go
      // to the front porch.
      EXPECT_EQ(t.vFrontPorch, row.vBlank - 14) << row.width;
      EXPECT_EQ(t.hActive, row.width);
      EXPECT_EQ(t.vActive, row.height);
      EXPECT_EQ(t.hBlank, 80u);
      EXPECT_EQ(t.hFrontPorch, 8u);
      EXPECT_EQ(t.hSync, 32u);
      EXPECT_EQ(t.vSync, 8u);
   }

   /* The record's order: the clock, then the eight counts. */
   SVGAUtilTimings t;
   SVGAUtil_CvtReducedBlankingTimings(1920, 1080, 60, &t);
   // Reading the raw bytes checks the layout itself, which the named fields above cannot: the
   // clock at offset 0 and the counts from offset 8.
   uint8 bytes[sizeof t];
   std::memcpy(bytes, &t, sizeof t);
   uint64 clock;
   uint32 words[8];
   std::memcpy(&clock, bytes, 8);
   std::memcpy(words, bytes + 8, sizeof words);
   EXPECT_EQ(clock, 131400u);
   const uint32 want[8] = { 1920, 80, 8, 32, 1080, 15, 1, 8 };
   for (int i = 0; i < 8; i++) {
      EXPECT_EQ(words[i], want[i]) << i;
   }

   /* No time left for active lines: saturated rather than a division by 0. */
   SVGAUtil_CvtReducedBlankingTimings(640, 480, 3000000, &t);
   // By the arithmetic of the rows above, 460 x 3000000 = 1.38 x 10^9 exceeds 10^9, so nothing
   // remains to divide by.
   EXPECT_EQ(t.vBlank, 0xFFFFFFFFu);
}

TEST(SvgaUtil, ModeRecordInit)
{
   // The words 7, 99 and 98 are markers: none may turn up in the record.
   const uint32 source[8] = { 7, 1280, 1024, 99, 5120, 98, 0x89ABCDEF, 0x1234567 };
   // Filled with 0xEE so that the loop over bytes 44 to 1063 proves they were cleared, not merely
   // zero beforehand.
   std::vector<uint8> record(sizeof(SVGAUtilModeRecord), 0xEE);
   SVGAUtilModeSource src;
   std::memcpy(&src, source, sizeof src);
   SVGAUtil_ModeRecordInit(&src, reinterpret_cast<SVGAUtilModeRecord *>(record.data()));
   uint32 words[11];
   std::memcpy(words, record.data(), sizeof words);
   const uint32 want[11] = { 1280, 1024, 24, 32, 5120, 0, 0x89ABCDEF, 0x1234567,
                             0x00FF0000, 0x000000FF, 0x0000FF00 };
   for (int i = 0; i < 11; i++) {
      EXPECT_EQ(words[i], want[i]) << i;
   }
   for (size_t i = sizeof words; i < record.size(); i++) {
      ASSERT_EQ(record[i], 0) << i;
   }
   EXPECT_EQ(record.size(), 1064u);
}

TEST(SvgaUtil, GrowWithHysteresis)
{
   struct Row {
      uint32 width, height;
      uint32 allocWidth, allocHeight;
      int32 rectRight, rectBottom;
   };
   // Every row starts from 100 x 100 and each axis is decided alone. For 110 the difference of 10
   // is raised to 16, giving 116; for 140 the difference of 40 stands. The rectangle follows the
   // request, not the allocation.
   const Row rows[] = {
      { 110, 110, 116, 116, 110, 110 },  /* grows by at least 16 */
      { 90, 90, 100, 100, 90, 90 },      /* 10 smaller: kept */
      { 80, 80, 80, 80, 80, 80 },        /* 20 smaller: shrinks */
      { 2, 2, 4, 4, 4, 4 },              /* taken as 4 x 4 */
      { 140, 90, 140, 100, 140, 90 },    /* grows by the difference */
   };
   for (const Row &row : rows) {
      // Built anew for each row because the call updates it in place.
      SVGAUtilHysteresis state = {};
      state.allocWidth = 100;
      state.allocHeight = 100;
      const SVGAUtilSize request = { row.width, row.height };
      EXPECT_EQ(SVGAUtil_GrowWithHysteresis(&request, &state), row.allocHeight);
      EXPECT_EQ(state.allocWidth, row.allocWidth) << row.width;
      EXPECT_EQ(state.allocHeight, row.allocHeight) << row.height;
      EXPECT_EQ(state.rect.left, 0);
      EXPECT_EQ(state.rect.top, 0);
      EXPECT_EQ(state.rect.right, row.rectRight);
      EXPECT_EQ(state.rect.bottom, row.rectBottom);
   }
}

TEST(SvgaUtil, ClearRecord)
{
   uint8 bytes[64];
   std::memset(bytes, 0x5A, sizeof bytes);
   SVGAUtil_ClearRecord(bytes);
   for (size_t i = 0; i < sizeof bytes; i++) {
      // Bytes past the record size must keep 0x5A, which catches a clear that runs too far.
      EXPECT_EQ(bytes[i], i < SVGA_UTIL_CLEAR_RECORD_SIZE ? 0 : 0x5A) << i;
   }
   // A null pointer has to be accepted; returning at all is the check.
   SVGAUtil_ClearRecord(nullptr);
}

}  // namespace
