#include <gtest/gtest.h>

#include <vector>

#include "svga3dSurface.h"
#include "svgaTestUtil.h"

namespace {

const uint32 SAT = SVGA3D_SIZE_SATURATED;

const SVGA3dFormatDesc *
Desc(uint32 format)
{
   return SVGA3dSurface_GetDesc(format);
}





/* The mip chain summed level by level, as a reference for long chains. */
uint32
NaiveMipChain(uint32 format, SurfaceExtent e, uint32 levels, uint32 shift)
{
   uint64 total = 0;
   uint64 align = 1ull << shift;
   auto dim = [](uint32 base, uint32 i) {
      return i >= 32 ? 1u : std::max(base >> i, 1u);
   };
   for (uint32 i = 0; i < levels; i++) {
      SurfaceExtent l = { dim(e.width, i), dim(e.height, i), dim(e.depth, i) };
      total = (total + align - 1) / align * align;
      total += SVGA3dSurface_ImageSize(Desc(format), &l, 0);
   }
   return total > SAT ? SAT : (uint32)total;
}

} // namespace

TEST(SVGA3dSurface, PitchesAndImageSizes)
{
   SurfaceExtent nv12 = { 7, 5, 1 };
   EXPECT_EQ(SVGA3dSurface_MinPitch(Desc(SVGA3D_NV12), &nv12), 8u);
   EXPECT_EQ(SVGA3dSurface_ImageSize(Desc(SVGA3D_NV12), &nv12, 0), 72u);
   EXPECT_EQ(SVGA3dSurface_SlicePitch(Desc(SVGA3D_NV12), &nv12, 8), 72u);

   struct Case {
      uint32 format;
      SurfaceExtent extent;
      uint32 rowPitch;
      uint32 minPitch, slicePitch, imageSize;
   } const cases[] = {
      { SVGA3D_DXT1, { 5, 5, 1 }, 0, 16, 32, 32 },
      { SVGA3D_BC7_UNORM, { 4, 4, 3 }, 0, 16, 16, 48 },
      { SVGA3D_R8G8B8A8_UNORM, { 3, 2, 2 }, 0, 12, 24, 48 },
      { SVGA3D_R8G8B8A8_UNORM, { 3, 2, 2 }, 16, 12, 32, 64 },
      { SVGA3D_YUY2, { 5, 1, 1 }, 0, 12, 12, 12 },
      /* Planar images ignore the depth. */
      { SVGA3D_YV12, { 16, 16, 4 }, 0, 16, 384, 384 },
      { SVGA3D_FORMAT_INVALID, { 9, 9, 9 }, 0, 0, 0, 0 },
      /* A product beyond 32 bits saturates, and so does what builds on it. */
      { SVGA3D_R32G32B32A32_FLOAT, { 0x10000000, 1, 1 }, 0, SAT, SAT, SAT },
      { SVGA3D_R8_UNORM, { 0x10000, 0x10000, 1 }, 0, 0x10000, SAT, SAT },
      { SVGA3D_R8_UNORM, { 0x10000, 0x8000, 2 }, 0, 0x10000, 0x80000000, SAT },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(SVGA3dUtil_FormatName(c.format));
      const SVGA3dFormatDesc *d = Desc(c.format);
      uint32 pitch = c.rowPitch != 0 ? c.rowPitch : c.minPitch;
      EXPECT_EQ(SVGA3dSurface_MinPitch(d, &c.extent), c.minPitch);
      EXPECT_EQ(SVGA3dSurface_SlicePitch(d, &c.extent, pitch), c.slicePitch);
      EXPECT_EQ(SVGA3dSurface_ImageSize(d, &c.extent, c.rowPitch), c.imageSize);
   }

   uint8 byte;
   SDrawImage image = { SVGA3D_NV12, 7, 5, 1, 8, 0, &byte };
   EXPECT_EQ(SVGA3dSurface_FillSlicePitch(&image), 72u);
   EXPECT_EQ(image.slicePitch, 72u);
   image = { SVGA3D_R8G8B8A8_UNORM, 4, 3, 1, 20, 0, &byte };
   EXPECT_EQ(SVGA3dSurface_FillSlicePitch(&image), 60u);
}

TEST(SVGA3dSurface, MipChainAndArraySizes)
{
   SurfaceExtent e = { 5, 3, 1 };
   const uint32 f = SVGA3D_R8G8B8A8_UNORM; /* levels of 60, 8 and 4 bytes */
   EXPECT_EQ(SVGA3dSurface_MipChainSize(f, &e, 0, 4, TRUE), 0u);
   EXPECT_EQ(SVGA3dSurface_MipChainSize(f, &e, 3, 0, FALSE), 72u);
   EXPECT_EQ(SVGA3dSurface_MipChainSize(f, &e, 3, 4, FALSE), 84u);
   EXPECT_EQ(SVGA3dSurface_MipChainSize(f, &e, 3, 4, TRUE), 96u);
   EXPECT_EQ(SVGA3dSurface_ArraySize(f, &e, 3, 1, 4, FALSE), 84u);
   EXPECT_EQ(SVGA3dSurface_ArraySize(f, &e, 3, 2, 4, FALSE), 192u);
   EXPECT_EQ(SVGA3dSurface_ArraySize(f, &e, 3, 2, 0, FALSE), 144u);
   EXPECT_EQ(SVGA3dSurface_SurfaceSize(f, &e, 3, 2, 1, 4), 192u);
   EXPECT_EQ(SVGA3dSurface_SurfaceSize(f, &e, 3, 2, 2, 4), 384u);
   EXPECT_EQ(SVGA3dSurface_SurfaceSize(f, &e, 3, 1, 3, 0), 216u);

   /* Long chains end in one-texel levels; they are summed without a walk. */
   struct Chain {
      uint32 format;
      SurfaceExtent extent;
      uint32 levels, shift;
   } const chains[] = {
      { SVGA3D_R8_UNORM, { 4, 1, 1 }, 1000, 0 },
      { SVGA3D_R8_UNORM, { 4, 1, 1 }, 1000, 4 },
      { SVGA3D_DXT1, { 64, 8, 2 }, 40, 4 },
      { SVGA3D_NV12, { 6, 6, 1 }, 37, 4 },
      { SVGA3D_R8G8B8A8_UNORM, { 0, 0, 0 }, 3, 0 },
      { SVGA3D_R32G32B32A32_FLOAT, { 3, 1, 1 }, 100000, 4 },
   };
   for (const Chain &c : chains) {
      EXPECT_EQ(SVGA3dSurface_MipChainSize(c.format, &c.extent, c.levels,
                                           c.shift, FALSE),
                NaiveMipChain(c.format, c.extent, c.levels, c.shift))
         << SVGA3dUtil_FormatName(c.format) << " " << c.levels;
   }
   SurfaceExtent texel = { 1, 1, 1 };
   EXPECT_EQ(SVGA3dSurface_MipChainSize(SVGA3D_R8_UNORM, &texel, 0xFFFFFFFF, 0,
                                        TRUE), 0xFFFFFFFFu);
   EXPECT_EQ(SVGA3dSurface_MipChainSize(SVGA3D_R8_UNORM, &texel, 0xFFFFFFFF, 4,
                                        FALSE), SAT);
   EXPECT_EQ(SVGA3dSurface_SurfaceSize(SVGA3D_R8_UNORM, &texel, 1, 0xFFFFFFFF,
                                       0xFFFFFFFF, 4), SAT);
}

TEST(SVGA3dSurface, SaturatedSizesStaySaturated)
{
   /* 3 GiB for level 0, 768 MiB for level 1: each fits, their sums do not. */
   SurfaceExtent big = { 1u << 15, 6144, 1 };
   const uint32 f = SVGA3D_R32G32B32A32_FLOAT;
   EXPECT_EQ(SVGA3dSurface_MipChainSize(f, &big, 1, 0, FALSE), 3221225472u);
   EXPECT_EQ(SVGA3dSurface_MipChainSize(f, &big, 2, 0, FALSE), 4026531840u);
   EXPECT_EQ(SVGA3dSurface_ArraySize(f, &big, 1, 2, 0, FALSE), SAT);
   EXPECT_EQ(SVGA3dSurface_SurfaceSize(f, &big, 1, 1, 2, 0), SAT);
   EXPECT_EQ(SVGA3dSurface_SubresourceOffset(f, &big, 2, 2, 0, 1, 1, 0, 0), SAT);
   EXPECT_EQ(SVGA3dSurface_SubresourceOffset(f, &big, 2, 2, 0, 1, 0, 1, 0), SAT);
   EXPECT_EQ(SVGA3dSurface_SubresourceOffset(f, &big, 2, 1, 0, 1, 0, 0, 0),
             3221225472u);

   SurfaceExtent huge = { 0x10000000, 1, 1 };
   EXPECT_EQ(SVGA3dSurface_MipChainSize(f, &huge, 3, 4, TRUE), SAT);
   EXPECT_EQ(SVGA3dSurface_BackingStoreSize(
                f, SVGA3D_SURFACE_BIND_STREAM_OUTPUT, &huge, 1, 1, 1, 0), SAT);
   EXPECT_EQ(SVGA3dSurface_TexelAddress(f, 0x10000000, 1, 1, 0, 2, 1, 1, 0, 0,
                                        0, 0, 0, 0, NULL, NULL), SAT);
}

TEST(SVGA3dSurface, SubresourceOffsets)
{
   /* 5x3 RGBA8, 3 levels (60, 8, 4 bytes), 2 faces, 2 samples. */
   SurfaceExtent e = { 5, 3, 1 };
   struct Case {
      uint32 shift, mip, face, sample, offset;
   } const cases[] = {
      { 0, 0, 0, 0, 0 }, { 0, 1, 0, 0, 60 }, { 0, 2, 0, 0, 68 },
      { 0, 0, 1, 0, 72 }, { 0, 0, 0, 1, 144 }, { 0, 2, 1, 1, 284 },
      /* ALIGN16: every level, face and sample starts on 16 bytes. */
      { 4, 1, 0, 0, 64 }, { 4, 2, 0, 0, 80 }, { 4, 0, 1, 0, 96 },
      { 4, 0, 0, 1, 192 }, { 4, 2, 1, 1, 368 },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(SVGA3dSurface_SubresourceOffset(SVGA3D_R8G8B8A8_UNORM, &e, 3, 2,
                                                0, c.mip, c.face, c.sample,
                                                c.shift), c.offset)
         << "shift " << c.shift << " mip " << c.mip << " face " << c.face
         << " sample " << c.sample;
   }
   /* The last image ends inside the surface. */
   EXPECT_LE(368u + 4u, SVGA3dSurface_SurfaceSize(SVGA3D_R8G8B8A8_UNORM, &e, 3,
                                                  2, 2, 4));
}

TEST(SVGA3dSurface, SizesForFlags)
{
   SurfaceExtent e = { 8, 4, 1 }; /* levels of 128, 32, 8 and 4 bytes */
   const uint32 f = SVGA3D_R8G8B8A8_UNORM;
   struct Case {
      SVGA3dSurfaceAllFlags flags;
      uint32 levels, samples;
      uint32 size, noAutogen;
   } const cases[] = {
      { 0, 1, 4, 128, 128 },
      { SVGA3D_SURFACE_AUTOGENMIPMAPS, 1, 1, 172, 128 },
      { SVGA3D_SURFACE_AUTOGENMIPMAPS | SVGA3D_SURFACE_ALIGN16, 1, 1, 180, 128 },
      { SVGA3D_SURFACE_MULTISAMPLE, 1, 4, 512, 512 },
      { SVGA3D_SURFACE_MULTISAMPLE, 2, 0, 160, 160 },
      { SVGA3D_SURFACE_ALIGN16, 3, 1, 168, 168 },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(SVGA3dSurface_SizeForFlags(f, c.flags, &e, c.levels, 1,
                                           c.samples), c.size) << c.flags;
      EXPECT_EQ(SVGA3dSurface_SizeForFlagsNoAutogen(f, c.flags, &e, c.levels, 1,
                                                    c.samples), c.noAutogen)
         << c.flags;
   }
   /* The full chain of a 1000x1x1 surface has 10 levels. */
   SurfaceExtent wide = { 1000, 1, 1 };
   EXPECT_EQ(SVGA3dSurface_SizeForFlags(SVGA3D_R8_UNORM,
                                        SVGA3D_SURFACE_AUTOGENMIPMAPS, &wide, 1,
                                        1, 1),
             SVGA3dSurface_MipChainSize(SVGA3D_R8_UNORM, &wide, 10, 0, FALSE));

   EXPECT_EQ(SVGA3dSurface_BackingStoreSize(f, SVGA3D_SURFACE_AUTOGENMIPMAPS,
                                            &e, 1, 1, 1, 0), 128u);
   EXPECT_EQ(SVGA3dSurface_BackingStoreSize(
                f, SVGA3D_SURFACE_BIND_STREAM_OUTPUT, &e, 2, 1, 1, 0), 176u);
   EXPECT_EQ(SVGA3dSurface_BackingStoreSize(f, SVGA3D_SURFACE_MOB_PITCH, &e, 4,
                                            1, 1, 64), 256u);
   EXPECT_EQ(SVGA3dSurface_BackingStoreSize(f, 0, &e, 4, 6, 1, 40), 160u);
   EXPECT_EQ(SVGA3dSurface_BackingStoreSize(f, SVGA3D_SURFACE_MOB_PITCH, &e, 4,
                                            1, 1, 0), 128u);
}

TEST(SVGA3dSurface, TexelAddresses)
{
   const uint32 f = SVGA3D_R8G8B8A8_UNORM;
   /* Level 1 of 8x4 is 4x2 (pitch 16) after the 128 bytes of level 0. */
   EXPECT_EQ(SVGA3dSurface_TexelAddress(f, 8, 4, 1, 0, 2, 1, 1, 0, 0, 0, 1, 1,
                                        0, NULL, NULL), 148u);
   /* Face 1 of a 2-level chain with ALIGN16: 128 + 32 = 160 per face. */
   EXPECT_EQ(SVGA3dSurface_TexelAddress(f, 8, 4, 1, SVGA3D_SURFACE_ALIGN16, 2, 2,
                                        0, 1, 0, 0, 2, 0, 0, NULL, NULL), 168u);
   /* Slices of a volume are slice pitches apart. */
   EXPECT_EQ(SVGA3dSurface_TexelAddress(f, 8, 4, 3, 0, 1, 1, 0, 0, 0, 0, 0, 0,
                                        2, NULL, NULL), 256u);

   uint32 page = 0, offset = 0;
   EXPECT_EQ(SVGA3dSurface_TexelAddress(f, 1024, 1024, 1, 0, 1, 1, 0, 0, 0, 0, 3,
                                        1, 0, &page, &offset), 12u);
   EXPECT_EQ(page, 1u);
   EXPECT_EQ(offset, 12u);
   EXPECT_EQ(SVGA3dSurface_TexelAddress(f, 1024, 1024, 1, 0, 1, 1, 0, 0, 0, 0, 0,
                                        7, 0, &page, NULL), 0u);
   EXPECT_EQ(page, 7u);
}

TEST(SVGA3dSurface, ValidMipSizes)
{
   const SurfaceExtent chain[] = { { 8, 2, 1 }, { 4, 1, 1 }, { 2, 1, 1 },
                                   { 1, 1, 1 } };
   EXPECT_TRUE(SVGA3dSurface_ValidMipSizes(chain, 4, FALSE));
   EXPECT_TRUE(SVGA3dSurface_ValidMipSizes(chain, 2, FALSE));
   EXPECT_FALSE(SVGA3dSurface_ValidMipSizes(chain, 0, FALSE));
   const SurfaceExtent tooLong[] = { { 2, 2, 1 }, { 1, 1, 1 }, { 1, 1, 1 } };
   EXPECT_FALSE(SVGA3dSurface_ValidMipSizes(tooLong, 3, FALSE));
   const SurfaceExtent wrong[] = { { 8, 8, 1 }, { 4, 3, 1 } };
   EXPECT_FALSE(SVGA3dSurface_ValidMipSizes(wrong, 2, FALSE));
   const SurfaceExtent empty[] = { { 8, 0, 1 } };
   EXPECT_FALSE(SVGA3dSurface_ValidMipSizes(empty, 1, FALSE));

   /* A cube has six faces of the same chain. */
   std::vector<SurfaceExtent> cube;
   for (int face = 0; face < 6; face++) {
      cube.push_back({ 4, 4, 1 });
      cube.push_back({ 2, 2, 1 });
   }
   EXPECT_TRUE(SVGA3dSurface_ValidMipSizes(cube.data(), 2, TRUE));
   cube[11] = { 2, 1, 1 };
   EXPECT_FALSE(SVGA3dSurface_ValidMipSizes(cube.data(), 2, TRUE));
   EXPECT_TRUE(SVGA3dSurface_ValidMipSizes(cube.data(), 2, FALSE));
}

TEST(SVGA3dSurface, BoxUnits)
{
   struct Case {
      uint32 format;
      SurfaceBox box, bytes;
   } const cases[] = {
      { SVGA3D_R8G8B8A8_UNORM, { 1, 2, 3, 4, 5, 6 }, { 4, 2, 3, 16, 5, 6 } },
      { SVGA3D_DXT1, { 4, 4, 0, 8, 8, 1 }, { 8, 1, 0, 16, 2, 1 } },
      { SVGA3D_BC3_UNORM, { 8, 0, 0, 4, 4, 1 }, { 32, 0, 0, 16, 1, 1 } },
      { SVGA3D_YUY2, { 2, 3, 0, 4, 1, 1 }, { 4, 3, 0, 8, 1, 1 } },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(SVGA3dUtil_FormatName(c.format));
      SurfaceBox out;
      SVGA3dSurface_BoxToByteUnits(c.format, &c.box, &out);
      EXPECT_EQ(out, c.bytes);
      SVGA3dSurface_BoxFromByteUnits(c.format, &c.bytes, &out);
      EXPECT_EQ(out, c.box);
   }

   /* One BC1 block is one 8-byte texel of a 64-bit format. */
   SurfaceBox bc1 = { 4, 4, 0, 8, 8, 1 }, out;
   SVGA3dSurface_ConvertBoxUnits(SVGA3D_BC1_UNORM, &bc1,
                                 SVGA3D_R16G16B16A16_UINT, &out);
   EXPECT_EQ(out, (SurfaceBox{ 1, 1, 0, 2, 2, 1 }));
   SVGA3dSurface_ConvertBoxUnits(SVGA3D_R16G16B16A16_UINT, &out,
                                 SVGA3D_BC1_UNORM, &out);
   EXPECT_EQ(out, bc1);
   /* A format without bytes holds nothing, and does not divide by zero. */
   SVGA3dSurface_ConvertBoxUnits(SVGA3D_R8_UNORM, &bc1, 500, &out);
   EXPECT_EQ(out, (SurfaceBox{ 0, 4, 0, 0, 8, 1 }));

   uint8 bytes[64];
   SDrawImage image = { SVGA3D_DXT1, 8, 8, 1, 16, 32, bytes };
   SDrawImage view;
   SVGA3dSurface_ByteImageView(&image, &view);
   EXPECT_EQ(view.format, (uint32)SVGA3D_R8_UINT);
   EXPECT_EQ(view.width, 16u);
   EXPECT_EQ(view.height, 2u);
   EXPECT_EQ(view.depth, 1u);
   EXPECT_EQ(view.rowPitch, 16u);
   EXPECT_EQ(view.slicePitch, 32u);
   EXPECT_EQ(view.data, bytes);
   SVGA3dSurface_ByteImageView(&image, &image);
   EXPECT_EQ(image.width, 16u);
}

TEST(SVGA3dSurface, SplitPlanarBoxes)
{
   struct Case {
      uint32 format;
      SurfaceExtent extent;
      SurfaceBox box;
      std::vector<SurfaceBox> planes;
   } const cases[] = {
      { SVGA3D_YV12, { 16, 16, 1 }, { 0, 2, 0, 4, 4, 1 },
        { { 0, 2, 0, 4, 4, 1 }, { 8, 16, 0, 2, 1, 1 }, { 0, 17, 0, 2, 1, 1 },
          { 8, 20, 0, 2, 1, 1 }, { 0, 21, 0, 2, 1, 1 } } },
      { SVGA3D_YV12, { 16, 16, 1 }, { 2, 4, 0, 4, 2, 1 },
        { { 2, 4, 0, 4, 2, 1 }, { 1, 17, 0, 2, 1, 1 }, { 1, 21, 0, 2, 1, 1 } } },
      /* Three chroma rows: two of the first parity, one of the other. */
      { SVGA3D_YV12, { 16, 16, 1 }, { 0, 0, 0, 16, 6, 1 },
        { { 0, 0, 0, 16, 6, 1 }, { 0, 16, 0, 8, 2, 1 }, { 8, 16, 0, 8, 1, 1 },
          { 0, 20, 0, 8, 2, 1 }, { 8, 20, 0, 8, 1, 1 } } },
      { SVGA3D_YV12, { 16, 16, 1 }, { 4, 6, 0, 4, 0, 1 },
        { { 4, 6, 0, 4, 0, 1 }, { 8 + 2, 17, 0, 2, 0, 1 },
          { 8 + 2, 21, 0, 2, 0, 1 } } },
      { SVGA3D_NV12, { 8, 8, 1 }, { 1, 3, 0, 2, 3, 1 },
        { { 1, 3, 0, 2, 3, 1 }, { 0, 9, 0, 2, 2, 1 } } },
      { SVGA3D_NV12, { 8, 8, 1 }, { 2, 0, 0, 3, 8, 1 },
        { { 2, 0, 0, 3, 8, 1 }, { 2, 8, 0, 4, 4, 1 } } },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << SVGA3dUtil_FormatName(c.format) << " "
                                      << c.box);
      SurfaceBox out[5];
      uint32 n = SVGA3dSurface_SplitPlanarBox(c.format, &c.extent, &c.box, out,
                                              5);
      EXPECT_EQ(std::vector<SurfaceBox>(out, out + n), c.planes);
   }
}

TEST(SVGA3dSurface, SplitPlanarCopyBoxes)
{
   SurfaceExtent small = { 16, 16, 1 }, large = { 32, 32, 1 };
   SurfaceCopyBox out[5];

   SurfaceCopyBox whole = { 0, 0, 0, 16, 16, 1, 0, 0, 0 };
   EXPECT_EQ(SVGA3dSurface_SplitPlanarCopyBox(SVGA3D_NV12, &small, &small,
                                              &whole, out, 5), 1u);
   EXPECT_EQ(out[0], (SurfaceCopyBox{ 0, 0, 0, 16, 24, 1, 0, 0, 0 }));
   /* The same box into a larger image is split. */
   EXPECT_EQ(SVGA3dSurface_SplitPlanarCopyBox(SVGA3D_NV12, &small, &large,
                                              &whole, out, 5), 2u);
   EXPECT_EQ(out[1], (SurfaceCopyBox{ 0, 32, 0, 16, 8, 1, 0, 16, 0 }));

   /* Source rows start odd, destination rows even: pieces pair by order. */
   SurfaceCopyBox part = { 4, 8, 0, 4, 4, 1, 0, 2, 0 };
   ASSERT_EQ(SVGA3dSurface_SplitPlanarCopyBox(SVGA3D_YV12, &small, &large,
                                              &part, out, 5), 5u);
   const SurfaceCopyBox want[] = {
      { 4, 8, 0, 4, 4, 1, 0, 2, 0 },    { 2, 34, 0, 2, 1, 1, 8, 16, 0 },
      { 18, 34, 0, 2, 1, 1, 0, 17, 0 }, { 2, 42, 0, 2, 1, 1, 8, 20, 0 },
      { 18, 42, 0, 2, 1, 1, 0, 21, 0 },
   };
   for (int i = 0; i < 5; i++) {
      EXPECT_EQ(out[i], want[i]) << i;
   }
}

TEST(SVGA3dSurfaceDeathTest, SplitOfAnotherFormat)
{
   SurfaceExtent e = { 16, 16, 1 };
   SurfaceBox box = { 0, 0, 0, 4, 4, 1 }, out[5];
   SurfaceCopyBox copy = { 0, 0, 0, 4, 4, 1, 0, 0, 0 }, copies[5];
   const char *verify = "^VERIFY lib/svga/svga3dSurface.cpp:[0-9]+\n";
   EXPECT_EXIT(SVGA3dSurface_SplitPlanarBox(SVGA3D_R8_UINT, &e, &box, out, 5),
               testing::ExitedWithCode(255), verify);
   EXPECT_EXIT(SVGA3dSurface_SplitPlanarCopyBox(SVGA3D_YUY2, &e, &e, &copy,
                                                copies, 5),
               testing::ExitedWithCode(255), verify);
   /* Room for fewer boxes than the split gives. */
   EXPECT_EXIT(SVGA3dSurface_SplitPlanarBox(SVGA3D_YV12, &e, &box, out, 3),
               testing::ExitedWithCode(255), verify);
}
