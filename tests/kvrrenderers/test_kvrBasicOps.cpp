/*
 * The software renderer through the live table, and the soft operations
 * that it binds: storage, mappings, stretches, raster operations, fills,
 * palette and colour-key blits on both of their paths, and change maps.
 */

#include <vector>

#include <gtest/gtest.h>

#include "dirtyTiles.h"
#include "kvrBasicOps.h"
#include "kvrRendererCaps.h"
#include "raster.h"
#include "renderOpsTestUtil.h"

namespace {

// Runs the software renderer's operations on small surfaces and compares the resulting pixels with
// values worked out in the test. The fixture starts the renderer and installs its table after the
// base class has set up memory pools and configuration; the tests then reach the operations mostly
// through KVRRenderOps_Live. Surface records each id it defines so that TearDown can destroy the
// survivors while the table is still installed. ChangeMapTest adds a source surface, a region and
// output buffers filled with marker values. Death tests run the failing call in a child process,
// so the fixture's own state survives it.
class BasicOpsTest : public RenderOpsTest {
protected:
   KVRRendererCaps caps;
   std::vector<KVRSurfaceID> defined;

   void SetUp() override
   {
      RenderOpsTest::SetUp();
      // A nonzero fill makes a capability field that startRenderer leaves alone show up in the
      // comparison of the first test.
      memset(&caps, 0xA5, sizeof caps);
      ASSERT_TRUE(KVRBasicOpsTable.startRenderer(&caps));
      KVRRenderOps_Install(&KVRBasicOpsTable);
   }

   void TearDown() override
   {
      for (KVRSurfaceID sid : defined) {
         // A test may have destroyed the surface itself; its entry then has format 0 and must not
         // be destroyed a second time.
         if (kvrRenderOpsState.surfaces[sid].format != 0) {
            KVRRenderOps_DestroySurface(KVRRenderOps_Live(), sid);
         }
      }
      // The order undoes SetUp backwards: surfaces go through the live table, so they precede the
      // uninstall, and the base class shuts the memory manager last.
      KVRRenderOps_Uninstall();
      KVRBasicOpsTable.stopRenderer();
      RenderOpsTest::TearDown();
   }

   // Defines a surface with one level, one layer and depth 1. A non-null backing becomes the pixel
   // storage and must outlive the surface.
   KVRSurfaceID Surface(uint32 format, uint32 width, uint32 height,
                        void *backing = NULL, uint32 samples = 1)
   {
      KVRSurfaceID sid = KVRRenderOps_DefineSurface(
         KVRRenderOps_Live(), 0x28, 0, 2, 0, 1, format, 1, samples, 0, 0,
         SurfaceExtent{ width, height, 1 }, 1, 0, backing);
      defined.push_back(sid);
      return sid;
   }

   static SurfaceImageRef Ref(KVRSurfaceID sid) { return SurfaceImageRef{ sid, 0, 0 }; }

   static uint8 *Data(KVRSurfaceID sid)
   {
      SDrawImage image;
      KVRBasicOps_SurfaceImage(sid, 0, 0, &image);
      return image.data;
   }

   // Suits formats with four bytes per pixel. The tests index the result as y * width + x, which
   // relies on rows without padding.
   static uint32 *Pixels(KVRSurfaceID sid)
   {
      return reinterpret_cast<uint32 *>(Data(sid));
   }

   // The multiplier is odd, so different indexes give different 32-bit values, and the xor with
   // the seed keeps them different. A pixel copied from the wrong place therefore shows. Pixel 0
   // equals the seed.
   static void FillPattern(KVRSurfaceID sid, uint32 count, uint32 seed)
   {
      uint32 *p = Pixels(sid);
      for (uint32 i = 0; i < count; i++) {
         p[i] = (i * 2654435761u) ^ seed;
      }
   }
};

using BasicOpsDeathTest = BasicOpsTest;


TEST_F(BasicOpsTest, StartFillsOnlyTheTextureSizeAndTheTableItsSlots)
{
   KVRRendererCaps want;
   memset(&want, 0, sizeof want);
   want.maxTextureSize = 32768;
   // Compares the whole structure, so each field other than maxTextureSize has to be zero.
   EXPECT_EQ(memcmp(&caps, &want, sizeof want), 0);

   for (uint32 f = 0; f <= 9; f++) {
      EXPECT_EQ(KVRRenderOps_Live()->queryFeature(f), f == 0 || f == 2) << f;
   }

   // Positions of the non-null function pointers, counted from the start of the table. Adding,
   // removing or moving an operation in the table changes this list; 7, 10, 15, 18, 28 and 29 are
   // among those expected to be null.
   const std::vector<uint32> filled = { 0, 1, 2, 3, 4, 5, 6, 8, 9, 11, 12, 13,
                                        14, 16, 17, 19, 20, 21, 22, 23, 24, 25,
                                        26, 27, 30, 31 };
   for (uint32 i = 0; i < KVR_RENDEROPS_NUM_SLOTS; i++) {
      const void *slot;
      // Reads the table as an array of pointers through memcpy, since the slots have different
      // function types.
      memcpy(&slot, reinterpret_cast<const char *>(&KVRBasicOpsTable) +
                       i * sizeof(void *), sizeof slot);
      bool want = std::find(filled.begin(), filled.end(), i) != filled.end();
      EXPECT_EQ(slot != nullptr, want) << "slot " << i;
   }
   EXPECT_EQ(KVRRenderOps_Live()->insertFence(), 1u);
   EXPECT_TRUE(KVRRenderOps_Live()->pollFence(1));
}

TEST_F(BasicOpsDeathTest, BrokenInvariantsEndTheProcess)
{
   // The ids 0 to 9 are answered in the test above; 10 is the first one past them.
   EXPECT_EXIT(KVRRenderOps_Live()->queryFeature(10),
               testing::ExitedWithCode(255),
               "NOT_REACHED kvr/renderers/kvrBasicOps");
   EXPECT_EXIT(KVRBasicOps_KindPool(14), testing::ExitedWithCode(255),
               "NOT_REACHED kvr/renderers/kvrBasicOps");

   KVRSurfaceID sid = Surface(SVGA3D_X8R8G8B8, 16, 8);
   SurfaceImageRef ref = Ref(sid);
   SurfaceCopyBox box = { 0, 0, 0, 4, 4, 1, 0, 0, 0 };
   // Raster operation 4 ends the process, while 3 and 5 are carried out in
   // BitBltAndsOrXorsTheSourceIn.
   EXPECT_EXIT(KVRRenderOps_Live()->basicBitBlt(&ref, &ref, 4, &box),
               testing::ExitedWithCode(255),
               "NOT_REACHED kvr/renderers/kvrBasicOps");

   /* A box past the level is refused instead of pointing past the storage. */
   const SurfaceBox outside[] = { { 0, 0, 0, 17, 8, 1 }, { 15, 0, 0, 2, 1, 1 },
                                  { 0, 8, 0, 1, 1, 1 }, { 0, 0, 1, 1, 1, 1 } };
   // The surface is 16x8x1. The boxes break one limit each: width 17, right edge 15 + 2 = 17, row
   // 8 and slice 1.
   for (const SurfaceBox &b : outside) {
      KVRSurfaceMapping m;
      EXPECT_EXIT(KVRRenderOps_MapBox(&ref, &b, KVR_MAP_READ, &m),
                  testing::ExitedWithCode(255),
                  "VERIFY kvr/renderers/kvrBasicOps");
   }

   // At four bytes per pixel this is 2^34 bytes, which would wrap to 0 in 32-bit arithmetic. The
   // expected text contains the surface id, so defining another surface earlier in this test can
   // change it.
   EXPECT_EXIT(Surface(SVGA3D_X8R8G8B8, 65536, 65536),
               testing::ExitedWithCode(255),
               "KVRBasicOps: Surface 1 of 65536x65536x1 \\(format 1\\) is too "
               "large.\n");

   /* An id the renderer holds no storage for. */
   EXPECT_EXIT(KVRBasicOpsTable.destroySurface(40), testing::ExitedWithCode(255),
               "VERIFY kvr/renderers/kvrBasicOps");
}

TEST_F(BasicOpsTest, OwnStorageIsZeroedAndCallerBackingUsedInPlace)
{
   uint64 before = KVRMemMgr_GetPoolActive(KVRMEMPOOL_KVRBASICOPS);
   KVRSurfaceID own = Surface(SVGA3D_X8R8G8B8, 33, 7);
   // At least 924 bytes must be charged to the pool; the comparison leaves room for bookkeeping.
   // The exact check comes after the destroy, when the count has to return to its starting value.
   EXPECT_GE(KVRMemMgr_GetPoolActive(KVRMEMPOOL_KVRBASICOPS), before + 33 * 7 * 4);
   for (uint32 i = 0; i < 33 * 7; i++) {
      ASSERT_EQ(Pixels(own)[i], 0u) << i;
   }
   KVRRenderOps_DestroySurface(KVRRenderOps_Live(), own);
   EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_KVRBASICOPS), before);

   std::vector<uint32> backing(16 * 16, 0x12345678);
   KVRSurfaceID sid = Surface(SVGA3D_X8R8G8B8, 16, 16, backing.data());
   // Caller memory is not charged to the pool, and the next check shows that the surface points
   // straight at it instead of at a copy.
   EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_KVRBASICOPS), before);
   EXPECT_EQ(Pixels(sid), backing.data());
   EXPECT_EQ(backing[200], 0x12345678u) << "caller data is kept";

   SurfaceImageRef ref = Ref(sid);
   SurfaceRect r = { 1, 1, 2, 2 };
   KVRRenderOps_Live()->basicColorFill(&ref, 0xFF00FF00, &r);
   // The rectangle starts at x 1, y 1, which in rows of 16 pixels is index 1 * 16 + 1 = 17.
   EXPECT_EQ(backing[17], 0xFF00FF00u);
   KVRRenderOps_DestroySurface(KVRRenderOps_Live(), sid);
   EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_KVRBASICOPS), before);
   EXPECT_EQ(backing[17], 0xFF00FF00u);   /* not freed: ASan would object */
}

TEST_F(BasicOpsTest, MappingNarrowsPixelFormatsToTheBoxAndBlockFormatsNot)
{
   KVRSurfaceID sid = Surface(SVGA3D_X8R8G8B8, 64, 32);
   SurfaceImageRef ref = Ref(sid);
   SurfaceBox box = { 3, 4, 0, 5, 6, 1 };
   KVRSurfaceMapping m;
   KVRRenderOps_MapBox(&ref, &box, KVR_MAP_READ, &m);
   EXPECT_EQ(m.image.width, 5u);
   EXPECT_EQ(m.image.height, 6u);
   // The pitch remains that of the full surface, 64 * 4 = 256, although the mapped image is 5
   // pixels wide. Stepping rows by width * 4 would land in the wrong place.
   EXPECT_EQ(m.image.rowPitch, 256u);
   // The start moves to the box corner: 4 rows of 256 bytes plus 3 pixels of 4 bytes, 1036 bytes
   // in.
   EXPECT_EQ(m.image.data, Data(sid) + 4 * 256 + 3 * 4);
   KVRRenderOps_UnmapBox(&m);
   EXPECT_EQ(m.image.data, nullptr);

   KVRSurfaceID dxt = Surface(SVGA3D_DXT1, 64, 64);
   SurfaceImageRef dref = Ref(dxt);
   const SurfaceBox boxes[] = { { 4, 4, 0, 4, 4, 1 }, { 0, 0, 0, 64, 64, 1 },
                                { 60, 8, 0, 4, 56, 1 } };
   // For a block format the mapping describes the whole image whatever the box, so the user of the
   // mapping has to apply m.box itself. The pitch counts blocks: 64 / 4 = 16 blocks of 8 bytes,
   // 128 bytes per row.
   for (const SurfaceBox &b : boxes) {
      KVRRenderOps_MapBox(&dref, &b, KVR_MAP_READ, &m);
      EXPECT_EQ(m.image.width, 64u);
      EXPECT_EQ(m.image.height, 64u);
      EXPECT_EQ(m.image.rowPitch, 16u * 8u);
      EXPECT_EQ(m.image.data, Data(dxt));
      EXPECT_EQ(memcmp(&m.box, &b, sizeof b), 0);
   }
}

TEST_F(BasicOpsTest, EveryLevelAndFaceAddressesTheOneImage)
{
   KVRSurfaceID sid = KVRRenderOps_DefineSurface(
      KVRRenderOps_Live(), 0x8, 0, 4, 0, 1, SVGA3D_A8R8G8B8, 3, 1, 0, 0,
      SurfaceExtent{ 16, 8, 1 }, 6, 0, NULL);
   defined.push_back(sid);
   SDrawImage image;
   // Face 5 at level 2 has its own size, 16x8 halved twice to 4x2 with a pitch of 4 * 4 = 16, but
   // the same address as face 0, level 0. Writing one subresource thus overwrites what the others
   // show.
   KVRBasicOps_SurfaceImage(sid, 5, 2, &image);
   EXPECT_EQ(image.data, Data(sid));
   EXPECT_EQ(image.width, 4u);
   EXPECT_EQ(image.height, 2u);
   EXPECT_EQ(image.rowPitch, 16u);

   SurfaceImageRef ref = { sid, 5, 2 };
   KVRSurfaceMapping m;
   KVRRenderOps_MapImage(&ref, KVR_MAP_WRITE | KVR_MAP_DISCARD, &m);
   EXPECT_EQ(m.image.data, Data(sid));
   EXPECT_EQ(m.image.width, 4u);
   KVRRenderOps_Unmap(&m);
}

TEST_F(BasicOpsTest, StretchKeepsOpaqueSourcesOpaque)
{
   KVRSurfaceID src = Surface(SVGA3D_X8R8G8B8, 8, 8);
   FillPattern(src, 64, 0);
   // With the top byte cleared, an alpha of 0xFF in the A8R8G8B8 result can come from the stretch
   // alone and not from the source data.
   for (uint32 i = 0; i < 64; i++) {
      Pixels(src)[i] &= 0x00FFFFFF;
   }
   KVRSurfaceID argb = Surface(SVGA3D_A8R8G8B8, 16, 12);
   KVRSurfaceID xrgb = Surface(SVGA3D_X8R8G8B8, 16, 12);
   SurfaceImageRef s = Ref(src), a = Ref(argb), x = Ref(xrgb);
   Rect srcRect = { 0, 0, 8, 8 }, dstRect = { 2, 1, 14, 11 };

   KVRRenderOps_Live()->basicStretchBlt(&s, &a, &srcRect, &dstRect, 1);
   KVRRenderOps_Live()->basicStretchBlt(&s, &x, &srcRect, &dstRect, 1);

   std::vector<uint32> scaled(16 * 12, 0);
   // The expected pixels come from the raster scaler called directly, with the destination
   // rectangle doubling as the clip. The pitches are 16 * 4 = 64 and 8 * 4 = 32 bytes.
   Raster_ScaleRect(reinterpret_cast<uint8 *>(scaled.data()), 64, &dstRect,
                    &dstRect, Data(src), 32, &srcRect, 1);
   for (int32 y = 0; y < 12; y++) {
      for (int32 xx = 0; xx < 16; xx++) {
         uint32 i = y * 16 + xx;
         Point p = { xx, y };
         bool inside = Rect_ContainsPoint(&dstRect, &p);
         EXPECT_EQ(Pixels(xrgb)[i], scaled[i]) << i;
         // Only the destination that has an alpha channel gets it forced to opaque; the X8R8G8B8
         // one keeps the scaled value unchanged. Pixels outside the rectangle stay at the zero
         // they were defined with.
         EXPECT_EQ(Pixels(argb)[i], inside ? scaled[i] | 0xFF000000u : 0u) << i;
      }
   }
}

TEST_F(BasicOpsTest, WindowScaleBltWritesOnlyInsideItsClip)
{
   KVRSurfaceID src = Surface(SVGA3D_X8R8G8B8, 8, 8);
   FillPattern(src, 64, 7);
   KVRSurfaceID dst = Surface(SVGA3D_X8R8G8B8, 32, 32);
   FillPattern(dst, 32 * 32, 99);
   std::vector<uint32> before(Pixels(dst), Pixels(dst) + 32 * 32);
   SurfaceImageRef s = Ref(src), d = Ref(dst);
   SurfaceBox srcBox = { 0, 0, 0, 8, 8, 1 }, dstBox = { 4, 4, 0, 16, 16, 1 };

   // The destination box spans x 4 to 20 with the right edge excluded, so a clip that starts at 20
   // just touches it and nothing may be written.
   Rect outside = { 20, 0, 32, 32 };
   KVRRenderOps_Live()->windowScaleBlt(&s, &d, &srcBox, &dstBox, &outside);
   EXPECT_EQ(memcmp(Pixels(dst), before.data(), 32 * 32 * 4), 0);

   Rect clip = { 0, 0, 10, 32 };
   KVRRenderOps_Live()->windowScaleBlt(&s, &d, &srcBox, &dstBox, &clip);
   for (uint32 i = 0; i < 32 * 32; i++) {
      Point p = { (int32)(i % 32), (int32)(i / 32) };
      // The box, 4 to 20 in both directions, cut by the clip's right edge at 10.
      Rect written = { 4, 4, 10, 20 };
      if (!Rect_ContainsPoint(&written, &p)) {
         ASSERT_EQ(Pixels(dst)[i], before[i]) << i;
      }
   }
   // Without this the test would also pass if the clipped blit wrote nothing at all.
   EXPECT_NE(Pixels(dst)[5 * 32 + 5], before[5 * 32 + 5]);
}

TEST_F(BasicOpsTest, BitBltAndsOrXorsTheSourceIn)
{
   // Operation 3 gives 0xF000F000 and operation 5 gives 0x0FF00FF0. Both differ from the source
   // and from the destination, so a plain copy or a skipped blit fails.
   const struct { uint16 rop; uint32 want; } cases[] = {
      { 3, 0xF0F0F0F0u & 0xFF00FF00u }, { 5, 0xF0F0F0F0u ^ 0xFF00FF00u },
   };
   for (const auto &c : cases) {
      // Each case defines new surfaces, because the blit changes the destination that the next
      // case would start from.
      KVRSurfaceID src = Surface(SVGA3D_X8R8G8B8, 8, 8);
      KVRSurfaceID dst = Surface(SVGA3D_X8R8G8B8, 8, 8);
      std::fill_n(Pixels(src), 64, 0xF0F0F0F0u);
      std::fill_n(Pixels(dst), 64, 0xFF00FF00u);
      SurfaceImageRef s = Ref(src), d = Ref(dst);
      SurfaceCopyBox box = { 2, 3, 0, 4, 2, 1, 0, 0, 0 };
      KVRRenderOps_Live()->basicBitBlt(&s, &d, c.rop, &box);
      for (uint32 i = 0; i < 64; i++) {
         // The box puts 4x2 pixels at x 2, y 3, which covers columns 2 to 5 and rows 3 and 4.
         bool inside = i % 8 >= 2 && i % 8 < 6 && i / 8 >= 3 && i / 8 < 5;
         ASSERT_EQ(Pixels(dst)[i], inside ? c.want : 0xFF00FF00u)
            << "rop " << c.rop << " pixel " << i;
      }
   }
}

TEST_F(BasicOpsTest, CopiesConvertBetweenFormats)
{
   KVRSurfaceID x = Surface(SVGA3D_X8R8G8B8, 8, 8);
   FillPattern(x, 64, 1);
   for (uint32 i = 0; i < 64; i++) {
      Pixels(x)[i] &= 0x00FFFFFF;
   }
   KVRSurfaceID a = Surface(SVGA3D_A8R8G8B8, 8, 8);
   KVRSurfaceID x2 = Surface(SVGA3D_X8R8G8B8, 8, 8);
   SurfaceImageRef xr = Ref(x), ar = Ref(a), x2r = Ref(x2);
   // The first three numbers place the copy in the destination, the next three are its size, the
   // last three the source origin: 4x3 pixels go from (2, 1) to (1, 2).
   SurfaceCopyBox box = { 1, 2, 0, 4, 3, 1, 2, 1, 0 };
   KVRRenderOps_Live()->surfaceCopy(&xr, &ar, &box);
   KVRRenderOps_Live()->surfaceCopy(&xr, &x2r, &box);
   for (uint32 i = 0; i < 64; i++) {
      uint32 dx = i % 8, dy = i / 8;
      bool inside = dx >= 1 && dx < 5 && dy >= 2 && dy < 5;
      // Maps a destination pixel back to its source. For (1, 2) this gives row 1, column 2, index
      // 10.
      uint32 from = inside ? Pixels(x)[(dy - 2 + 1) * 8 + dx - 1 + 2] : 0;
      ASSERT_EQ(Pixels(x2)[i], from) << i;
      // The copy into the format with alpha sets it to 0xFF; the copy between equal formats leaves
      // the zero top byte as it is.
      ASSERT_EQ(Pixels(a)[i], inside ? from | 0xFF000000u : 0u) << i;
   }
}

TEST_F(BasicOpsTest, UploadsDownloadsAndScrolls)
{
   KVRSurfaceID sid = Surface(SVGA3D_X8R8G8B8, 16, 8);
   FillPattern(sid, 128, 9);
   SurfaceImageRef ref = Ref(sid);

   /* Upload a block of client pixels at an offset, read another back. */
   std::vector<uint32> client(10 * 10);
   for (uint32 i = 0; i < client.size(); i++) {
      // Each client pixel holds its own index, so a mismatch tells at once where the wrong pixel
      // came from.
      client[i] = 0xC0000000u + i;
   }
   SDrawImage img = { SVGA3D_X8R8G8B8, 10, 10, 1, 40, 400,
                      reinterpret_cast<uint8 *>(client.data()) };
   // Takes client pixels from (1, 5) and puts them at (3, 2). The last of the 4x3 block lands at
   // (6, 4) and comes from client column 4, row 7.
   SurfaceCopyBox up = { 3, 2, 0, 4, 3, 1, 1, 5, 0 };
   KVRRenderOps_Upload(&img, &ref, 0, &up);
   EXPECT_EQ(Pixels(sid)[2 * 16 + 3], client[5 * 10 + 1]);
   EXPECT_EQ(Pixels(sid)[4 * 16 + 6], client[7 * 10 + 4]);

   std::vector<uint32> back(10 * 10, 0);
   SDrawImage out = img;
   out.data = reinterpret_cast<uint8 *>(back.data());
   // Reads the same block back from (3, 2) to the corner of the buffer, so row y must equal client
   // row 5 + y from column 1 on.
   SurfaceCopyBox down = { 0, 0, 0, 4, 3, 1, 3, 2, 0 };
   KVRRenderOps_Download(&ref, &out, &down);
   for (uint32 y = 0; y < 3; y++) {
      for (uint32 x = 0; x < 4; x++) {
         ASSERT_EQ(back[y * 10 + x], client[(5 + y) * 10 + 1 + x]) << x << "," << y;
      }
   }

   /* A scroll down by one row within the image. */
   std::vector<uint32> before(Pixels(sid), Pixels(sid) + 128);
   // Source rows 0 to 6 and destination rows 1 to 7 overlap. Copying from the top down in place
   // would repeat row 0 in each row below, so the comparison with the earlier snapshot also checks
   // the copy order.
   SurfaceCopyBox scroll = { 0, 1, 0, 16, 7, 1, 0, 0, 0 };
   KVRRenderOps_Live()->intraSurfaceCopy(&ref, &scroll);
   EXPECT_EQ(memcmp(Pixels(sid) + 16, before.data(), 7 * 16 * 4), 0);
}

TEST_F(BasicOpsTest, AlphaBlendIsPremultipliedOver)
{
   /* Opaque sources replace, transparent ones add with saturation. */
   KVRSurfaceID src = Surface(SVGA3D_A8R8G8B8, 6, 2);
   KVRSurfaceID dst = Surface(SVGA3D_A8R8G8B8, 6, 2);
   const uint32 s[4] = { 0xFF102030, 0x00102030, 0x00F0F0F0, 0x80402010 };
   const uint32 d[4] = { 0x11223344, 0x11223344, 0x20202020, 0xFFFFFFFF };
   // Source pixels sit in the second row and destination pixels in the first, both from column 1,
   // so mixing up the two boxes gives a wrong result.
   memcpy(Pixels(src) + 6 + 1, s, sizeof s);
   memcpy(Pixels(dst) + 1, d, sizeof d);
   SurfaceImageRef sr = Ref(src), dr = Ref(dst);
   SurfaceBox from = { 1, 1, 0, 4, 1, 1 }, to = { 1, 0, 0, 4, 1, 1 };
   KVRRenderOps_Live()->basicAlphaBlend(&sr, &dr, &from, &to);
   // Each channel is source + destination * (255 - source alpha) / 255, capped at 255. The third
   // pixel adds 0xF0 and 0x20 and saturates to 0xFF. In the fourth, alpha 0x80 scales 0xFF to
   // 0x7F, so red becomes 0x40 + 0x7F = 0xBF. The outer zeros are untouched neighbours.
   const uint32 want[6] = { 0, 0xFF102030u, 0x11325374u, 0x20FFFFFFu,
                            0xFFBF9F8Fu, 0 };
   for (uint32 i = 0; i < 12; i++) {
      EXPECT_EQ(Pixels(dst)[i], i < 6 ? want[i] : 0u) << i;
   }
}

TEST_F(BasicOpsTest, ZeroingClearsTheWholeSurface)
{
   KVRSurfaceID sid = Surface(SVGA3D_X8R8G8B8, 16, 8);
   FillPattern(sid, 128, 9);
   KVRRenderOps_Live()->zeroSurface(sid);
   EXPECT_EQ(std::count(Pixels(sid), Pixels(sid) + 128, 0u), 128);
}

TEST_F(BasicOpsDeathTest, ZeroingAMultisampledSurfaceIsNotImplemented)
{
   KVRSurfaceID sid = Surface(SVGA3D_A8R8G8B8, 4, 4, NULL, 4);
   // Calls writeZeroSurface, a different operation from the zeroSurface used in the test above, on
   // a surface with four samples.
   EXPECT_EXIT(KVRRenderOps_Live()->writeZeroSurface(sid),
               testing::ExitedWithCode(255),
               "NOT_IMPLEMENTED kvr/renderers/kvrRenderOps");
}


/*
 * The soft operations under the software renderer.
 */

TEST_F(BasicOpsTest, ColourFillUsesTheFormatsPixelSize)
{
   KVRSurfaceID sid = Surface(SVGA3D_R5G6B5, 10, 4);
   SurfaceImageRef ref = Ref(sid);
   SurfaceRect r = { 2, 1, 3, 2 };
   // A 16-bit format takes the low half of the colour, 0xF81F; the upper bits 0xABCD must not leak
   // into neighbouring pixels.
   KVRRenderOps_Live()->basicColorFill(&ref, 0xABCDF81F, &r);
   const uint16 *p = reinterpret_cast<const uint16 *>(Data(sid));
   for (uint32 i = 0; i < 40; i++) {
      bool inside = i % 10 >= 2 && i % 10 < 5 && i / 10 >= 1 && i / 10 < 3;
      ASSERT_EQ(p[i], inside ? 0xF81F : 0) << i;
   }
}

TEST_F(BasicOpsTest, FillOnesByFormatAndSampleCount)
{
   KVRSurfaceID fillable = Surface(SVGA3D_X8R8G8B8, 5, 3);
   KVRSurfaceID bytes = Surface(SVGA3D_R8_UNORM, 7, 3);
   KVRSurfaceID msFillable = Surface(SVGA3D_A8R8G8B8, 4, 4, NULL, 4);
   KVRSurfaceID msOther = Surface(SVGA3D_R16G16B16A16_FLOAT, 4, 4, NULL, 4);
   // Single-sampled surfaces are filled whatever the format. With four samples the A8R8G8B8
   // surface is filled too, but the R16G16B16A16_FLOAT one keeps the zeros from its definition.
   // The byte counts cover one sample per pixel.
   const struct { KVRSurfaceID sid; uint32 bytes; uint8 want; } cases[] = {
      { fillable, 5 * 3 * 4, 0xFF }, { bytes, 7 * 3, 0xFF },
      { msFillable, 4 * 4 * 4, 0xFF }, { msOther, 4 * 4 * 8, 0x00 },
   };
   for (const auto &c : cases) {
      SurfaceImageRef ref = Ref(c.sid);
      KVRRenderOps_Live()->fillSurfaceOnes(&ref);
      for (uint32 i = 0; i < c.bytes; i++) {
         ASSERT_EQ(Data(c.sid)[i], c.want) << "surface " << c.sid << " byte " << i;
      }
   }
}

TEST_F(BasicOpsTest, PaletteAndColourKeyPathsAgree)
{
   const uint32 W = 16500, H = 3;   /* rows longer than one chunk */
   KVRSurfaceID palette = Surface(SVGA3D_X8R8G8B8, 256, 1);
   for (uint32 i = 0; i < 256; i++) {
      Pixels(palette)[i] = 0x01000000u * (255 - i) + i * 0x010203u;
   }
   KVRSurfaceID indexes = Surface(SVGA3D_P8, W, H);
   for (uint32 i = 0; i < W * H; i++) {
      Data(indexes)[i] = (uint8)(i * 7 + i / 255);
   }
   KVRSurfaceID keys = Surface(SVGA3D_R5G6B5, W, H);
   uint16 *k = reinterpret_cast<uint16 *>(Data(keys));
   for (uint32 i = 0; i < W * H; i++) {
      // Every third pixel carries the key. Index 4660 is 0x1234 as well, so the check further down
      // compares the stored value and not the position.
      k[i] = i % 3 == 0 ? 0x1234 : (uint16)i;
   }
   KVRSurfaceID src = Surface(SVGA3D_X8R8G8B8, W, H);
   FillPattern(src, W * H, 5);
   KVRSurfaceID dst = Surface(SVGA3D_X8R8G8B8, W, H);
   SurfaceImageRef p = Ref(palette), ix = Ref(indexes), kr = Ref(keys),
                   sr = Ref(src), dr = Ref(dst);
   // Places W - 10 by 2 pixels at (3, 1) and reads indexes from (5, 0). The written columns are 3
   // to W - 8, and column x takes its index from x + 2.
   SurfaceCopyRect prect = { 3, 1, W - 10, 2, 5, 0 };
   // This one holds edges, not a size: columns 2 to W - 4 and rows 1 and 2.
   Rect krect = { 2, 1, (int32)W - 3, 3 };
   const uint32 srcPoint[2] = { 1, 0 };

   // The configuration flag selects the path. The destination is refilled before both blits, so
   // pixels left by an earlier one cannot hide a missing write.
   auto run = [&](bool multimap) {
      kvrConfig.kvr_allowApplyColorKeyFallbackMultimap = multimap;
      FillPattern(dst, W * H, 11);
      KVRRenderOps_Live()->palletBlt(&ix, &p, &dr, &prect);
      std::vector<uint32> pal(Pixels(dst), Pixels(dst) + W * H);
      FillPattern(dst, W * H, 11);
      KVRRenderOps_Live()->applyColorKey(&dr, &kr, &sr, 0x1234, srcPoint, &krect);
      std::vector<uint32> key(Pixels(dst), Pixels(dst) + W * H);
      return std::make_pair(pal, key);
   };
   // Equal results show only that the paths agree; the loop below checks the values of the first
   // path, which then hold for the second too.
   auto fast = run(true);
   auto chunked = run(false);
   EXPECT_TRUE(fast.first == chunked.first) << "palette paths differ";
   EXPECT_TRUE(fast.second == chunked.second) << "colour-key paths differ";

   /* And both are right, at a few pixels of the second row. */
   FillPattern(dst, W * H, 11);
   std::vector<uint32> untouched(Pixels(dst), Pixels(dst) + W * H);
   // Chosen around the palette blit's edges: 3 is its first written column, W - 7 the first one
   // past it, and 16400 lies far enough along the row to exercise a later part of it.
   for (uint32 x : { 0u, 3u, 4u, 16400u, W - 7u, W - 1u }) {
      uint32 i = W + x;
      bool inside = x >= 3 && x < W - 7;
      uint32 want = inside ? Pixels(palette)[Data(indexes)[x + 2]] : untouched[i];
      EXPECT_EQ(fast.first[i], want) << x;
      bool keyed = x >= 2 && x < W - 3 && k[i] == 0x1234;
      // The key is read at the destination's position, while the source is shifted so that (2, 1)
      // reads (1, 0). For x = 3 that is source pixel 2 of the first row.
      uint32 wantKey = keyed ? Pixels(src)[i - 2 + 1 - W] : untouched[i];
      EXPECT_EQ(fast.second[i], wantKey) << x;
   }
}

// Drives changeMapBltToBGRX with a 40x20 source. Run passes the region and collects two results:
// the change map in out and the copied pixels in bgrx. Markers 0xAA and 0xEEEEEEEE reveal bytes
// and pixels that were not written. Both buffers persist from one Run to the next within a test.
class ChangeMapTest : public BasicOpsTest {
protected:
   KVRSurfaceID src;
   std::vector<uint32> bgrx;
   uint8 out[256];
   uint32 length = 0;
   Region region;

   void SetUp() override
   {
      BasicOpsTest::SetUp();
      src = Surface(SVGA3D_X8R8G8B8, 40, 20);
      FillPattern(src, 40 * 20, 3);
      bgrx.assign(40 * 20, 0xEEEEEEEE);
      memset(out, 0xAA, sizeof out);
      Region_Init(&region);
   }

   void TearDown() override
   {
      Region_Cleanup(&region);
      BasicOpsTest::TearDown();
   }

   // Capacity is the size claimed for out in bytes and must not exceed its 256. The destination
   // surface is none, so the pixels go to the bgrx buffer with a pitch of 40 * 4 bytes.
   void Run(int32 kind, uint32 capacity)
   {
      KVRRenderOps_Live()->changeMapBltToBGRX(
         KVR_SURFACE_ID_NONE, src, &region, &kind, out, capacity, &length,
         reinterpret_cast<uint8 *>(bgrx.data()), 0, 40 * 4);
   }

   // The buffer is a plain byte array with no alignment for Rect, hence the copy. The index has to
   // lie below length / 16.
   Rect OutRect(uint32 i) const
   {
      Rect r;
      memcpy(&r, out + i * sizeof r, sizeof r);
      return r;
   }
};

using ChangeMapDeathTest = ChangeMapTest;

TEST_F(ChangeMapTest, EmptyRegions)
{
   Run(KVR_CHANGE_MAP_TILES, 100);
   // For an empty region the tile form clears the full capacity and reports it as the length, not
   // the 3 bytes that a bitmap of this source needs. The rectangle form reports 0.
   EXPECT_EQ(length, 100u);
   for (uint32 i = 0; i < sizeof out; i++) {
      ASSERT_EQ(out[i], i < 100 ? 0 : 0xAA) << i;
   }
   Run(KVR_CHANGE_MAP_RECTS, 100);
   EXPECT_EQ(length, 0u);
   EXPECT_EQ(bgrx, std::vector<uint32>(40 * 20, 0xEEEEEEEE));
}

TEST_F(ChangeMapTest, RectangleListsAndTheirBoundingBox)
{
   Rect a = { 1, 2, 5, 6 }, b = { 20, 10, 30, 12 }, c = { 35, 0, 40, 1 };
   Region_UnionRect(&region, &a);
   Run(KVR_CHANGE_MAP_RECTS, 16);
   EXPECT_EQ(length, 16u);
   Rect only = OutRect(0);
   EXPECT_TRUE(Rect_IsEqual(&a, &only));

   Region_UnionRect(&region, &b);
   Run(KVR_CHANGE_MAP_RECTS, 64);
   ASSERT_EQ(length, 32u);
   EXPECT_TRUE(Region_ContainsRect(&region, &a) && Region_ContainsRect(&region, &b));
   Rect r0 = OutRect(0), r1 = OutRect(1);
   // Accepts either order, so the test does not depend on how the region sorts its rectangles.
   EXPECT_TRUE((Rect_IsEqual(&r0, &a) && Rect_IsEqual(&r1, &b)) ||
               (Rect_IsEqual(&r0, &b) && Rect_IsEqual(&r1, &a)));

   Region_UnionRect(&region, &c);
   // Three rectangles need 48 bytes and 32 are offered, so the list is replaced by one bounding
   // rectangle instead of being cut after the second.
   Run(KVR_CHANGE_MAP_RECTS, 32);
   EXPECT_EQ(length, 16u);
   Rect bounds = { 1, 0, 40, 12 };
   Rect got = OutRect(0);
   EXPECT_TRUE(Rect_IsEqual(&got, &bounds));

   /* Inside the rectangles the buffer has the source, elsewhere its own. */
   for (uint32 i = 0; i < 40 * 20; i++) {
      Point p = { (int32)(i % 40), (int32)(i / 40) };
      // Tests the three rectangles, not the bounding box reported last: pixels between them must
      // still hold the marker even though the box covers them.
      bool changed = Rect_ContainsPoint(&a, &p) || Rect_ContainsPoint(&b, &p) ||
                     Rect_ContainsPoint(&c, &p);
      ASSERT_EQ(bgrx[i], changed ? Pixels(src)[i] : 0xEEEEEEEE) << i;
   }
}

TEST_F(ChangeMapTest, TileBitmapOfTheSourceSize)
{
   Rect a = { 7, 0, 9, 1 }, b = { 32, 16, 40, 20 };
   Region_UnionRect(&region, &a);
   Region_UnionRect(&region, &b);
   Run(KVR_CHANGE_MAP_TILES, 64);
   /* 5 x 3 tiles of 8 pixels: one byte per row. */
   ASSERT_EQ(length, 3u);
   // Columns 7 and 8 fall into tiles 0 and 1, so one narrow rectangle sets two bits, lowest bit
   // first. The second rectangle starts at x 32, y 16, which is tile 4 of row 2, bit value 0x10.
   EXPECT_EQ(out[0], 0x03);
   EXPECT_EQ(out[1], 0x00);
   EXPECT_EQ(out[2], 0x10);
   EXPECT_EQ(out[3], 0xAA);

   // Uses the three output bytes as the map's bitmap, which checks that the format written by the
   // blit is the one the tile functions read.
   DirtyTileMap *map = DirtyTiles_CreateOnBuffer(out, 3, 40, 20, 8);
   ASSERT_NE(map, nullptr);
   Region back;
   Region_Init(&back);
   Rect bounds = { 0, 0, 40, 20 };
   KVRRenderOps_TileBitmapToRegion(map, &bounds, &back);
   // Going back yields whole tiles, so the region grows: the 2x1 change becomes 16x8. The last
   // tile row ends at 20, not 24, because of the bounds.
   Rect t0 = { 0, 0, 16, 8 }, t1 = { 32, 16, 40, 20 };
   EXPECT_TRUE(Region_ContainsRect(&back, &t0));
   EXPECT_TRUE(Region_ContainsRect(&back, &t1));
   Rect rb;
   Region_GetBounds(&back, &rb);
   Rect all = { 0, 0, 40, 20 };
   EXPECT_TRUE(Rect_IsEqual(&rb, &all));
   // The two neighbouring tiles of the first row have to come back as one rectangle, not two.
   EXPECT_EQ(back.numRects, 2u);
   Region_Cleanup(&back);
   DirtyTiles_Destroy(map);
}

TEST(TileBitmapTest, RectanglesPastTheMapMarkOnlyItsTiles)
{
   DirtyTileMap *map = DirtyTiles_Create(20, 10, 8);   /* 3 x 2 tiles */
   ASSERT_NE(map, nullptr);
   Region region;
   Region_Init(&region);
   // Starts left of the map and ends far beyond it. Row 9 belongs to tile row 1, so row 0 stays
   // clear and the three tiles of row 1 give 0x07.
   Rect r = { -20, 9, 1000, 1000 };
   Region_UnionRect(&region, &r);
   KVRRenderOps_RegionToTileBitmap(&region, map);
   EXPECT_EQ(map->bits[0], 0x00);
   EXPECT_EQ(map->bits[1], 0x07);
   Region_Cleanup(&region);
   DirtyTiles_Destroy(map);

   /* A map without a bitmap stands for every tile, clipped to the bounds. */
   DirtyTileMap *all = DirtyTiles_Alloc(20, 10, 8);
   ASSERT_NE(all, nullptr);
   Region_Init(&region);
   Rect bounds = { 3, 2, 17, 10 };
   KVRRenderOps_TileBitmapToRegion(all, &bounds, &region);
   Rect got;
   Region_GetBounds(&region, &got);
   EXPECT_TRUE(Rect_IsEqual(&got, &bounds));
   // Equal bounds alone would allow holes; containing the full rectangle rules them out.
   EXPECT_TRUE(Region_ContainsRect(&region, &bounds));
   Region_Cleanup(&region);
   DirtyTiles_Destroy(all);
}

TEST_F(ChangeMapDeathTest, OtherKindsAndShortBuffersEndTheProcess)
{
   Rect a = { 0, 0, 40, 20 };
   // The region must not be empty here, since an empty one produces no rectangles and would need
   // no room.
   Region_UnionRect(&region, &a);
   EXPECT_EXIT(Run(-12, 64), testing::ExitedWithCode(255),
               "NOT_IMPLEMENTED kvr/renderers/kvrRenderOps");
   // One byte less than a single Rect, so even the bounding box does not fit.
   EXPECT_EXIT(Run(KVR_CHANGE_MAP_RECTS, 15), testing::ExitedWithCode(255),
               "VERIFY kvr/renderers/kvrRenderOps");
   // The bitmap for 40x20 pixels takes 3 bytes, and unlike a rectangle list it has no shorter
   // form.
   EXPECT_EXIT(Run(KVR_CHANGE_MAP_TILES, 2), testing::ExitedWithCode(255),
               "VERIFY kvr/renderers/kvrRenderOps");
}

TEST_F(BasicOpsTest, PlainImagesAndCopyableSurfaces)
{
   // The same format stops being plain once the depth exceeds 1. Block-compressed and YUV formats
   // are not plain even at depth 1.
   const struct { uint32 format; uint32 depth; bool plain; } cases[] = {
      { SVGA3D_X8R8G8B8, 1, true }, { SVGA3D_X8R8G8B8, 2, false },
      { SVGA3D_R16G16B16A16_FLOAT, 1, true }, { SVGA3D_DXT1, 1, false },
      { SVGA3D_BC7_UNORM_SRGB, 1, false }, { SVGA3D_ATI2, 1, false },
      { SVGA3D_YUY2, 1, false }, { SVGA3D_NV12, 1, false },
      { SVGA3D_AYUV, 1, false }, { SVGA3D_G8R8_G8B8_UNORM, 1, false },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(KVRRenderOps_IsPlainImage(c.format, SurfaceExtent{ 4, 4, c.depth }),
                c.plain) << c.format;
   }
   KVRSurfaceID x = Surface(SVGA3D_X8R8G8B8, 4, 4);
   KVRSurfaceID d = Surface(SVGA3D_Z_D24S8, 4, 4);
   KVRSurfaceID y = Surface(SVGA3D_UYVY, 4, 4);
   EXPECT_TRUE(KVRRenderOps_IsSurfacePlainCopyable(x));
   EXPECT_FALSE(KVRRenderOps_IsSurfaceCopyable(d));
   // The UYVY surface separates the two questions: it can be copied, but not as a plain image. The
   // depth-stencil surface already fails the wider one.
   EXPECT_TRUE(KVRRenderOps_IsSurfaceCopyable(y));
   EXPECT_FALSE(KVRRenderOps_IsSurfacePlainCopyable(y));
}

} // namespace
