/*
 * test_glChangeMap.cpp --
 *
 *    The GPU change map on llvmpipe: the block bitmap against a CPU
 *    evaluation of the 8 x 8 rule, the tile walk, the BGRX read-back of
 *    dirty tiles, the size cache and the cases that fall back to the
 *    software change map.
 */

#include <random>
#include <vector>

#include "glDrawFixture.h"
#include "GLTextureView.h"

namespace {

struct WalkRect {
   uint32 x, y, w, h, offset;
   bool operator==(const WalkRect &) const = default;
};

std::vector<WalkRect>
Walk(uint32 height, uint32 width, const std::vector<uint8> &bitmap, uint32 *total = nullptr)
{
   GLChangeMapEntry e = {};
   e.blockRows = (height + 7) / 8;
   e.bytesPerRow = ((width + 7) / 8 + 7) / 8;
   std::vector<WalkRect> rects;
   uint32 t = GLChangeMap_ForEachChangedRect(
      height, width, &e, bitmap.data(),
      [](uint32 x, uint32 y, uint32 w, uint32 h, uint32 offset, void *ctx) {
         static_cast<std::vector<WalkRect> *>(ctx)->push_back({ x, y, w, h, offset });
      },
      &rects);
   if (total != nullptr) {
      *total = t;
   }
   return rects;
}


/* The bitmap of the 8 x 8 rule: a block differs when any pixel's rgb does. */
std::vector<uint8>
CpuBitmap(uint32 w, uint32 h, const std::vector<uint32> &a, const std::vector<uint32> &b)
{
   uint32 bytesPerRow = ((w + 7) / 8 + 7) / 8;
   std::vector<uint8> bits(((h + 7) / 8) * bytesPerRow);
   for (uint32 y = 0; y < h; y++) {
      for (uint32 x = 0; x < w; x++) {
         if ((a[y * w + x] ^ b[y * w + x]) & 0xFFFFFF) {
            bits[(y / 8) * bytesPerRow + x / 64] |= (uint8)(1u << ((x / 8) % 8));
         }
      }
   }
   return bits;
}

} // namespace


TEST(GLChangeMapWalk, TilesAndRuns)
{
   /* 70 pixels: two tiles, the second 6 wide; one byte per tile column. */
   uint32 total = 0;
   EXPECT_EQ(Walk(8, 70, { 0x00, 0x01 }, &total), (std::vector<WalkRect>{ { 64, 0, 6, 8, 0 } }));
   EXPECT_EQ(total, 6u * 8 * 4);
   EXPECT_EQ(Walk(8, 70, { 0x80, 0x01 }), (std::vector<WalkRect>{ { 0, 0, 70, 8, 0 } }));
   EXPECT_TRUE(Walk(8, 70, { 0, 0 }).empty());

   /* 256 x 192: four tile columns, 24 block rows (three bands). */
   std::vector<uint8> bitmap(24 * 4);
   auto set = [&bitmap](uint32 blockRow, uint32 tile) { bitmap[blockRow * 4 + tile] = 1; };
   set(3, 1);             /* band 0, tile 1 */
   set(8 + 7, 1);         /* band 1, tile 1: stacks onto band 0 */
   set(16, 1);            /* band 2, tiles 1 and 2: a wider run starts afresh */
   set(16, 2);
   EXPECT_EQ(Walk(192, 256, bitmap, &total),
             (std::vector<WalkRect>{ { 64, 0, 64, 128, 0 }, { 64, 128, 128, 64, 64 * 128 * 4 } }));
   EXPECT_EQ(total, 64u * 128 * 4 + 128 * 64 * 4);

   /* Two runs in one band, the last band short. */
   std::vector<uint8> short100(13 * 4);
   short100[12 * 4 + 0] = 1;
   short100[12 * 4 + 3] = 1;
   EXPECT_EQ(Walk(100, 256, short100),
             (std::vector<WalkRect>{ { 0, 64, 64, 36, 0 }, { 192, 64, 64, 36, 64 * 36 * 4 } }));
}


class GLChangeMapTest : public GLDrawFixture {
protected:
   static SurfaceImageRef Screen(uint32 sid, uint32 w, uint32 h, const std::vector<uint32> &px)
   {
      return Surface(sid, SVGA3D_A8R8G8B8, w, h, px);
   }

   std::vector<uint8> Map(const SurfaceImageRef &a, const SurfaceImageRef &b, uint32 capacity,
                          bool expectGpu = true)
   {
      std::vector<uint8> bitmap(capacity + 1, 0xEE);
      uint32 size = 0;
      Bool ok = GLChangeMap_GetChangeMap(&a, &b, KVR_CHANGE_MAP_TILES, 0, 0, capacity, &size,
                                         bitmap.data());
      EXPECT_EQ(ok, expectGpu);
      if (!ok) {
         EXPECT_EQ(bitmap, std::vector<uint8>(capacity + 1, 0xEE));
         return {};
      }
      EXPECT_EQ(bitmap[size], 0xEE);
      bitmap.resize(size);
      return bitmap;
   }
};


TEST_F(GLChangeMapTest, SmallSurfaces)
{
   ASSERT_TRUE(Begin());
   SurfaceImageRef a = Screen(1, 1, 1, { 0xFF102030 });
   SurfaceImageRef b = Screen(2, 1, 1, { 0xFF102031 });
   SurfaceImageRef alpha = Screen(3, 1, 1, { 0x00102030 });
   EXPECT_EQ(Map(a, b, 1), std::vector<uint8>{ 0x01 });
   GLChangeMapEntry *e = nullptr;
   ASSERT_TRUE(GLChangeMap_FindEntry(1, 1, &e));
   EXPECT_EQ(e->halfWidth, 1u);
   EXPECT_EQ(e->halfHeight, 1u);
   EXPECT_EQ(e->bitmapSize, 1u);
   /* Alpha alone is no change. */
   EXPECT_EQ(Map(a, alpha, 1), std::vector<uint8>{ 0x00 });
   EXPECT_EQ(Map(a, a, 1), std::vector<uint8>{ 0x00 });

   /* 70 x 9: blocks 0 and 8 of the first row, block 4 of the second. */
   std::vector<uint32> base(70 * 9, 0xFF000000);
   std::vector<uint32> changed = base;
   changed[0 * 70 + 69] = 0xFF0000FF;
   changed[8 * 70 + 35] = 0xFF00FF00;
   changed[2 * 70 + 1] = 0xFFFFFFFF;
   SurfaceImageRef c = Screen(4, 70, 9, base);
   SurfaceImageRef d = Screen(5, 70, 9, changed);
   EXPECT_EQ(Map(c, d, 4), (std::vector<uint8>{ 0x01, 0x01, 0x10, 0x00 }));
   /* A bitmap that does not fit takes the software path. */
   Map(c, d, 3, false);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLChangeMapTest, SurfacesOfTwoSizesAreRefused)
{
   ASSERT_TRUE(Begin());
   SurfaceImageRef ref = Screen(1, 64, 64, std::vector<uint32>(64 * 64, 0xFF000000));
   /* The map of 64 x 64 is 8 rows of one byte; those of 64 x 128 and 128 x 64 are 16 bytes. */
   SurfaceImageRef tall = Screen(2, 64, 128, std::vector<uint32>(64 * 128, 0xFFFFFFFF));
   SurfaceImageRef wide = Screen(3, 128, 64, std::vector<uint32>(128 * 64, 0xFFFFFFFF));
   for (const SurfaceImageRef *cur : { &tall, &wide }) {
      Map(ref, *cur, 256, false);
      Map(*cur, ref, 256, false);
   }
   EXPECT_EQ(Count("are not of one size; no change map."), 4u);

   /* A read-back whose map is short of the current surface writes nothing. */
   std::vector<uint8> bitmap(16, 0xFF);
   std::vector<uint32> bgrx(64 * 128, 0x5A5A5A5A);
   GLChangeMap_ChangeMapBltToBGRX(&tall, bitmap.data(), 8, KVR_CHANGE_MAP_TILES,
                                  reinterpret_cast<uint8 *>(bgrx.data()), 64 * 4);
   EXPECT_EQ(bgrx, std::vector<uint32>(64 * 128, 0x5A5A5A5A));
   EXPECT_EQ(Count("GLChangeMap: a map of 8 bytes does not cover surface 2 (64x128)."), 1u);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLChangeMapTest, FullScreenAgainstCpu)
{
   ASSERT_TRUE(Begin());
   const uint32 w = 1920, h = 1080;
   std::mt19937 rng(94);
   std::vector<uint32> before(w * h);
   for (uint32 &p : before) {
      p = rng();
   }
   for (uint32 round = 0; round < 2; round++) {
      std::vector<uint32> after = before;
      /* A few hundred scattered pixels, some of them changed only in alpha. */
      for (uint32 i = 0; i < 300; i++) {
         uint32 at = rng() % (w * h);
         after[at] ^= (i % 3 == 0) ? 0xFF000000 : (1u << (rng() % 24));
      }
      SurfaceImageRef ref = Screen(10, w, h, before);
      SurfaceImageRef cur = Screen(11, w, h, after);
      std::vector<uint8> bitmap = Map(ref, cur, 30 * 135);
      std::vector<uint8> expected = CpuBitmap(w, h, before, after);
      EXPECT_EQ(bitmap, expected);

      /* The dirty tiles come back in place; the rest of the buffer is untouched. */
      std::vector<uint32> bgrx(w * h, 0x5A5A5A5A);
      GLChangeMap_ChangeMapBltToBGRX(&cur, bitmap.data(), (uint32)bitmap.size(),
                                     KVR_CHANGE_MAP_TILES, reinterpret_cast<uint8 *>(bgrx.data()),
                                     w * 4);
      size_t wrong = 0;
      for (uint32 y = 0; y < h; y++) {
         for (uint32 x = 0; x < w; x++) {
            bool dirty = false;
            for (uint32 r = (y / 64) * 8; r < (y / 64) * 8 + 8 && r < 135; r++) {
               dirty = dirty || expected[r * 30 + x / 64] != 0;
            }
            uint32 want = dirty ? after[y * w + x] : 0x5A5A5A5A;
            wrong += bgrx[y * w + x] != want;
         }
      }
      EXPECT_EQ(wrong, 0u);
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLChangeMapTest, SizeCacheEvictsMostRecent)
{
   ASSERT_TRUE(Begin());
   GLChangeMapEntry *e = nullptr;
   for (uint32 i = 1; i <= GLCHANGEMAP_NUM_ENTRIES; i++) {
      ASSERT_TRUE(GLChangeMap_FindEntry(8, 8 * i, &e));
   }
   EXPECT_EQ(glChangeMap.count, GLCHANGEMAP_NUM_ENTRIES);
   /* Touch the third: it is now the most recent, and the 17th size takes its slot. */
   ASSERT_TRUE(GLChangeMap_FindEntry(8, 24, &e));
   GLChangeMapEntry *third = e;
   ASSERT_TRUE(GLChangeMap_FindEntry(8, 1000, &e));
   EXPECT_EQ(e, third);
   EXPECT_EQ(e->width, 1000u);
   EXPECT_EQ(glChangeMap.count, GLCHANGEMAP_NUM_ENTRIES);
   /* A surface that is no 2D texture never takes the GPU path. */
   GLSurface_HostDefine(20, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0, 0, 0, 1, 0, 0, 0, 64, 1, 1,
                        1, 0, nullptr);
   SurfaceImageRef buffer = { 20, 0, 0 };
   SurfaceImageRef missing = { 21, 0, 0 };
   uint32 size = 0;
   uint8 bits[8] = {};
   EXPECT_FALSE(GLChangeMap_GetChangeMap(&buffer, &buffer, KVR_CHANGE_MAP_TILES, 0, 0, 8, &size,
                                         bits));
   EXPECT_FALSE(GLChangeMap_GetChangeMap(&missing, &missing, KVR_CHANGE_MAP_TILES, 0, 0, 8,
                                         &size, bits));
}
