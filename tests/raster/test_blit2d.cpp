/*
 * test_blit2d.cpp --
 *
 *    The 2D blit: refused parameters and their log lines, rotations against
 *    their coordinate formulas, tile copies cut at the image's edges, the
 *    compare mode with every approach (and its fallbacks), the fourth-byte
 *    clearing and the planar YUV copy.
 */

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "blit2d.h"
#include "logCapture.h"

/* A 32-bit image with its own pitch, optionally 16-byte aligned. */
struct Image {
   uint32 w, h, pitch;
   std::vector<uint8> store;
   uint8 *base;

   Image(uint32 w_, uint32 h_, uint32 pitch_ = 0, size_t misalign = 0)
      : w(w_), h(h_), pitch(pitch_ ? pitch_ : 4 * w_),
        store(pitch * h + 32 + misalign, 0)
   {
      uintptr_t p = (uintptr_t)store.data();
      base = store.data() + ((16 - p % 16) % 16) + misalign;
   }
   uint32 &At(uint32 x, uint32 y) { return *(uint32 *)(base + y * pitch + 4 * x); }
   int32 Size() const { return (int32)(pitch * h); }
   void Pattern(uint32 seed)
   {
      for (uint32 y = 0; y < h; y++) {
         for (uint32 x = 0; x < w; x++) {
            At(x, y) = seed + (y << 8) + x;
         }
      }
   }
};

static Bool
Blit(Image &dst, Image &src, DirtyTileMap *map, uint32 flags,
     uint32 approach = 0)
{
   return Blit_Blit2D(dst.base, (int32)dst.pitch, dst.Size(), src.base,
                      (int32)src.pitch, src.Size(), 32, (int32)src.w,
                      (int32)src.h, map, flags, approach);
}

static std::string
Text(const std::string &line)
{
   return line.substr(line.find("blit: "));
}

TEST(Blit, RefusedParametersAreLogged)
{
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   std::vector<uint8> dst(64, 0xEE), src(64, 0x11);

   struct {
      int32 dstPitch, dstSize, srcPitch, srcSize;
      uint32 bpp;
      int32 w, h;
      uint32 flags;
      const char *why;
   } cases[] = {
      {16, 64, 16, 64, 32, 0, 4, 1, "blit: width or height <= 0\n"},
      {16, 64, 16, 64, 32, 4, -1, 1, "blit: width or height <= 0\n"},
      {12, 64, 16, 64, 32, 4, 4, 1, "blit: bad destination size\n"},
      {16, 63, 16, 64, 32, 4, 4, 1, "blit: bad destination size\n"},
      {-16, 64, 16, 64, 32, 4, 4, 1, "blit: bad destination size\n"},
      {16, 64, 16, 63, 32, 4, 4, 1, "blit: bad source size\n"},
      {16, 64, 16, 64, 12, 4, 4, 1, "blit: bpp 12 is not a whole number"},
      /* A quarter turn makes the destination 2 wide and 4 high. */
      {8, 24, 16, 32, 32, 4, 2, 1 | 8, "blit: bad destination size\n"},
   };
   for (const auto &c : cases) {
      log.lines.clear();
      EXPECT_FALSE(Blit_Blit2D(dst.data(), c.dstPitch, c.dstSize, src.data(),
                               c.srcPitch, c.srcSize, c.bpp, c.w, c.h, NULL,
                               c.flags, 0)) << c.why;
      /* The reason, the record (one log line per field) and the verdict. */
      std::vector<std::string> lines = log.Lines();
      ASSERT_EQ(lines.size(), 15u) << log.All();
      EXPECT_EQ(Text(lines[0]).rfind(c.why, 0), 0u) << lines[0];
      EXPECT_EQ(Text(lines[1]), "blit: BlitSpec2D\n");
      EXPECT_NE(lines[2].find("dst          : "), std::string::npos);
      EXPECT_NE(lines[9].find("width        : " +
                              std::to_string((uint32)c.w) + "\n"),
                std::string::npos) << lines[9];
      EXPECT_NE(lines[13].find("rotate       : " +
                               std::to_string(c.flags & 24) + "\n"),
                std::string::npos) << lines[13];
      EXPECT_EQ(Text(lines[14]), "blit: invalid pitch or size for copy\n");
      EXPECT_EQ(dst, std::vector<uint8>(64, 0xEE));
   }

   /* The same quarter turn fits a 2-wide, 4-high destination. */
   EXPECT_TRUE(Blit_Blit2D(dst.data(), 8, 32, src.data(), 16, 32, 32, 4, 2,
                           NULL, 1 | 8, 0));

   /* Flags 0 only validate; flags without the copy bit fail. */
   std::fill(dst.begin(), dst.end(), 0xEE);
   log.lines.clear();
   EXPECT_TRUE(Blit_Blit2D(dst.data(), 16, 64, src.data(), 16, 64, 32, 4, 4,
                           NULL, 0, 0));
   EXPECT_FALSE(Blit_Blit2D(dst.data(), 16, 64, src.data(), 16, 64, 32, 4, 4,
                            NULL, BLIT_FLAG_COMPARE, 0));
   EXPECT_EQ(dst, std::vector<uint8>(64, 0xEE));
   EXPECT_TRUE(log.Lines().empty()) << log.All();

   EXPECT_FALSE(Blit_Blit2D(dst.data(), 16, 64, src.data(), 16, 64, 32, 4, 4,
                            NULL, BLIT_FLAG_COPY, 16));
   ASSERT_EQ(log.Lines().size(), 1u);
   EXPECT_EQ(Text(log.Lines()[0]), "blit: invalid blitApproach\n");
   EXPECT_EQ(dst, std::vector<uint8>(64, 0xEE));
}

/* Where source (x, y) of a w x h image lands for each quarter-turn code. */
static void
Rotated(uint32 code, uint32 x, uint32 y, uint32 w, uint32 h, uint32 *dx,
        uint32 *dy)
{
   switch (code) {
   case 0:  *dx = x;         *dy = y;         break;
   case 16: *dx = w - 1 - x; *dy = h - 1 - y; break;
   case 8:  *dx = y;         *dy = w - 1 - x; break;
   default: *dx = h - 1 - y; *dy = x;         break;
   }
}

TEST(Blit, RotationsWholeAndByTiles)
{
   const uint32 w = 11, h = 6;
   for (uint32 code : {0u, 8u, 16u, 24u}) {
      for (bool tiled : {false, true}) {
         bool swap = code == 8 || code == 24;
         Image src(w, h), dst(swap ? h : w, swap ? w : h, 4 * 16);
         src.Pattern(0xAB000000);
         DirtyTileMap *map = tiled ? DirtyTiles_Create(w, h, 4) : NULL;
         DirtyTiles_MarkAll(map);

         ASSERT_TRUE(Blit(dst, src, map, BLIT_FLAG_COPY | code));
         for (uint32 y = 0; y < h; y++) {
            for (uint32 x = 0; x < w; x++) {
               uint32 dx, dy;
               Rotated(code, x, y, w, h, &dx, &dy);
               ASSERT_EQ(dst.At(dx, dy), src.At(x, y))
                  << "code " << code << " tiled " << tiled << " (" << x
                  << "," << y << ")";
            }
         }
         DirtyTiles_Destroy(map);
      }
   }
}

TEST(Blit, TilesAreCutAtTheEdgesAndOutsideTheMap)
{
   Image src(10, 10), dst(10, 10);
   src.Pattern(0x01000000);
   DirtyTileMap *map = DirtyTiles_Create(10, 10, 8);
   map->bits[1 * map->rowBytes] |= 0x02;   /* tile (1, 1): x, y 8..9 */

   ASSERT_TRUE(Blit(dst, src, map, BLIT_FLAG_COPY | BLIT_FLAG_CLEAR_X));
   for (uint32 y = 0; y < 10; y++) {
      for (uint32 x = 0; x < 10; x++) {
         uint32 want = x >= 8 && y >= 8 ? src.At(x, y) & 0x00FFFFFF : 0;
         ASSERT_EQ(dst.At(x, y), want) << x << "," << y;
      }
   }
   DirtyTiles_Destroy(map);

   /* A map for a larger image only covers what the image has. */
   Image big(10, 10);
   map = DirtyTiles_Create(4096, 4096, 8);
   DirtyTiles_MarkAll(map);
   ASSERT_TRUE(Blit(big, src, map, BLIT_FLAG_COPY));
   EXPECT_EQ(big.At(9, 9), src.At(9, 9));
   DirtyTiles_Destroy(map);

   /* A map for a smaller image leaves the tiles it does not have. */
   Image part(10, 10);
   map = DirtyTiles_Create(8, 8, 8);
   DirtyTiles_MarkAll(map);
   ASSERT_TRUE(Blit(part, src, map, BLIT_FLAG_COPY));
   EXPECT_EQ(part.At(7, 7), src.At(7, 7));
   EXPECT_EQ(part.At(8, 0), 0u);
   EXPECT_EQ(part.At(0, 8), 0u);
   DirtyTiles_Destroy(map);
}

/*
 * 16 x 16 pixels in 8-pixel tiles: tile (1, 0) differs in one pixel,
 * tile (0, 1) only in the fourth byte of one pixel, the others not at
 * all. After a compare blit with every tile marked, only tile (1, 0) is
 * still marked and the destination equals the source but for that fourth
 * byte.
 */
TEST(Blit, CompareKeepsOnlyChangedTiles)
{
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());

   struct {
      uint32 approach;
      size_t misalign;
      uint32 rotate;
   } cases[] = {
      {0, 0, 0}, {1, 0, 0}, {9, 0, 0}, {11, 0, 0}, {15, 0, 0},
      {11, 4, 0}, {11, 0, 16}, {0, 0, 8},
   };
   for (const auto &c : cases) {
      Image src(16, 16), dst(16, 16, 0, c.misalign);
      src.Pattern(0x7F000000);
      uint32 dx, dy;
      for (uint32 y = 0; y < 16; y++) {
         for (uint32 x = 0; x < 16; x++) {
            Rotated(c.rotate, x, y, 16, 16, &dx, &dy);
            dst.At(dx, dy) = src.At(x, y);
         }
      }
      Rotated(c.rotate, 13, 6, 16, 16, &dx, &dy);
      dst.At(dx, dy) ^= 0x00000100;
      Rotated(c.rotate, 2, 9, 16, 16, &dx, &dy);
      dst.At(dx, dy) ^= 0x80000000;
      uint32 alphaPixel = dst.At(dx, dy);

      DirtyTileMap *map = DirtyTiles_Create(16, 16, 8);
      DirtyTiles_MarkAll(map);
      ASSERT_TRUE(Blit(dst, src, map,
                       BLIT_FLAG_COPY | BLIT_FLAG_COMPARE | c.rotate,
                       c.approach)) << c.approach;
      EXPECT_EQ(DirtyTiles_Count(map), 1u) << c.approach;
      EXPECT_TRUE(DirtyTiles_IsDirty(map, 1, 0)) << c.approach;
      for (uint32 y = 0; y < 16; y++) {
         for (uint32 x = 0; x < 16; x++) {
            Rotated(c.rotate, x, y, 16, 16, &dx, &dy);
            uint32 want = x == 2 && y == 9 ? alphaPixel : src.At(x, y);
            ASSERT_EQ(dst.At(dx, dy), want) << c.approach << " (" << x << ","
                                            << y << ")";
         }
      }
      DirtyTiles_Destroy(map);
   }
   EXPECT_EQ(log.Matching("blit: reverting to non-assembly SSE version\n").size(),
             1u) << log.All();
   EXPECT_EQ(log.Matching("blit: unaligned; reverting to non-SSE version\n")
                .size(), 1u) << log.All();

   /* The vector approach with other tiles or pixels falls back, once. */
   std::vector<uint8> a(256, 1), b(256, 1);
   DirtyTileMap *map = DirtyTiles_Create(16, 16, 4);
   DirtyTiles_MarkAll(map);
   for (int i = 0; i < 2; i++) {
      ASSERT_TRUE(Blit_Blit2D(a.data(), 16, 256, b.data(), 16, 256, 8, 16, 16,
                              map, BLIT_FLAG_COPY | BLIT_FLAG_COMPARE, 11));
   }
   EXPECT_EQ(DirtyTiles_Count(map), 0u);
   EXPECT_EQ(log.Matching("blit: reverting to non-fixed-length version (no "
                          "SSE coded)\n").size(), 1u) << log.All();
   DirtyTiles_Destroy(map);
}

TEST(Blit, ClearsTheFourthByteOnlyAt32Bits)
{
   Image src(5, 3), dst(3, 5);
   src.Pattern(0xFF000000);
   ASSERT_TRUE(Blit(dst, src, NULL, BLIT_FLAG_COPY | BLIT_FLAG_CLEAR_X | 24));
   for (uint32 i = 0; i < 15; i++) {
      EXPECT_EQ(dst.base[4 * i + 3], 0) << i;
   }

   std::vector<uint8> s(12, 0xFF), d(12, 0);
   ASSERT_TRUE(Blit_Blit2D(d.data(), 12, 12, s.data(), 12, 12, 24, 4, 1, NULL,
                           BLIT_FLAG_COPY | BLIT_FLAG_CLEAR_X, 0));
   EXPECT_EQ(d, s);
}

TEST(Blit, YUV420PlanesFollowEachOther)
{
   /* Source planes packed: Y 4x4 (pitch 4), U and V 2x2 (pitch 2). */
   std::vector<uint8> src(16 + 4 + 4);
   for (size_t i = 0; i < src.size(); i++) {
      src[i] = (uint8)(i + 1);
   }
   const int32 pitches[3] = {4, 2, 2};
   /* Destination pitch 8: Y 8 x 4, U and V 4 x 2. */
   std::vector<uint8> dst(32 + 8 + 8, 0);

   ASSERT_TRUE(Blit_YUV420(dst.data(), 8, (int32)dst.size(), src.data(),
                           pitches, (int32)src.size(), 4, 4));
   for (int y = 0; y < 4; y++) {
      for (int x = 0; x < 4; x++) {
         EXPECT_EQ(dst[y * 8 + x], src[y * 4 + x]);
      }
   }
   for (int plane = 0; plane < 2; plane++) {
      for (int y = 0; y < 2; y++) {
         for (int x = 0; x < 2; x++) {
            EXPECT_EQ(dst[32 + 8 * plane + y * 4 + x],
                      src[16 + 4 * plane + y * 2 + x]);
         }
      }
   }

   /* The last plane needs 6 bytes at 40: 45 stop there. */
   std::vector<uint8> shortDst(45, 0);
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   EXPECT_FALSE(Blit_YUV420(shortDst.data(), 8, (int32)shortDst.size(),
                            src.data(), pitches, (int32)src.size(), 4, 4));
   EXPECT_EQ(log.Matching("blit: bad destination size\n").size(), 1u);
   EXPECT_FALSE(Blit_YUV420(dst.data(), 8, (int32)dst.size(), src.data(), NULL,
                            (int32)src.size(), 4, 4));
}
