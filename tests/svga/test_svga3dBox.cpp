/*
 * Exercises the box arithmetic behind surface copies: clipping, conversion between texels and
 * blocks, alignment, fitting, intersection, list extents and coordinate scaling. Tables of literal
 * inputs and worked results drive the checks, with direct calls added for NULL outputs and
 * saturation. Block conversion is also compared with a small reference built from plain division
 * and 64-bit sums. Several output records are preset to 7, so that a function which must not write
 * can be told from one that wrote zeros. The tests share no mutable state and can run in any
 * order.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

#include "svga3dSurface.h"
#include "svgaTestUtil.h"

namespace {

// Clipped, scaled and accumulated ends stop here: an end that would reach 2^32 is expected as this
// value, not as a small wrapped number.
const uint32 MAX32 = 0xFFFFFFFFu;

/* Field-by-field equality of two plain records. */
template <typename T>
bool
Same(const T &a, const T &b)
{
   // memcmp also compares padding bytes, so T has to be a plain record without gaps between its
   // fields.
   return memcmp(&a, &b, sizeof a) == 0;
}


/* Blocks a copy touches on either side, straight from the definition. */
SurfaceCopyBox
ReferenceToBlocks(const SurfaceExtent &b, const SurfaceCopyBox &c)
{
   auto size = [](uint32 dst, uint32 src, uint32 n, uint32 block) {
      // One block count serves both sides, so the larger offset into a block decides. The sum
      // needs 64 bits: with both origins and n at 0xFFFFFFFF and block 4 it is 2^32 + 5, giving
      // 0x40000001 blocks, where a 32-bit sum would wrap to 5 and give 1.
      uint64 phase = std::max(dst % block, src % block);
      return (uint32)((phase + n + block - 1) / block);
   };
   SurfaceCopyBox r;
   // Origins round down to the block that holds the first texel; the part cut off here comes back
   // as the phase in the sizes below.
   r.x = c.x / b.width;
   r.y = c.y / b.height;
   r.z = c.z / b.depth;
   r.w = size(c.x, c.srcx, c.w, b.width);
   r.h = size(c.y, c.srcy, c.h, b.height);
   r.d = size(c.z, c.srcz, c.d, b.depth);
   r.srcx = c.srcx / b.width;
   r.srcy = c.srcy / b.height;
   r.srcz = c.srcz / b.depth;
   return r;
}

} // namespace

TEST(SVGA3dBox, ClipCopyBox)
{
   const SurfaceExtent src = { 10, 8, 1 }, dst = { 6, 20, 2 };
   const SurfaceCopyBox untouched = { 7, 7, 7, 7, 7, 7, 7, 7, 7 };
   // A NULL extent leaves that side unbounded. "inside" tells whether out is written at all,
   // "nonEmpty" is the expected return value, and w, h, d are the sizes after clipping. In the
   // second row w is min(9, 10 - 3, 6 - 2) = 4 and h is min(9, 8 - 0, 20 - 1) = 8.
   struct Case {
      const SurfaceExtent *src, *dst;
      SurfaceCopyBox box;
      bool inside, nonEmpty;
      uint32 w, h, d;
   } const cases[] = {
      { &src, &dst, { 0, 0, 0, 4, 4, 1, 0, 0, 0 }, true, true, 4, 4, 1 },
      { &src, &dst, { 2, 1, 0, 9, 9, 9, 3, 0, 0 }, true, true, 4, 8, 1 },
      /* An origin on or past an end: refused, out untouched. */
      { &src, &dst, { 0, 0, 0, 1, 1, 1, 10, 0, 0 }, false, false, 0, 0, 0 },
      { &src, &dst, { 6, 0, 0, 1, 1, 1, 0, 0, 0 }, false, false, 0, 0, 0 },
      { &src, &dst, { 0, 0, 2, 1, 1, 1, 0, 0, 0 }, false, false, 0, 0, 0 },
      { &src, &dst, { 0, 0, 0, 1, 1, 1, 0, 8, 0 }, false, false, 0, 0, 0 },
      /* Inside but empty: clipped, reported as nothing left. */
      { &src, &dst, { 1, 1, 0, 0, 3, 1, 1, 1, 0 }, true, false, 0, 3, 1 },
      /* Without extents only the 32-bit bound applies. */
      { NULL, NULL, { 0xFFFFFFF0, 0, 0, 0x100, 1, 1, 0, 0, 0 }, true, true,
        0xF, 1, 1 },
      { NULL, NULL, { 0, 0, 0, MAX32, MAX32, MAX32, 0, 0, 0 }, true, true,
        MAX32, MAX32, MAX32 },
      { NULL, NULL, { MAX32, 0, 0, 1, 1, 1, 0, 0, 0 }, false, false, 0, 0, 0 },
      { NULL, &dst, { 0, 0, 0, 100, 100, 100, 50, 0, 0 }, true, true, 6, 20, 2 },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.box);
      SurfaceCopyBox out = untouched;
      EXPECT_EQ(SVGA3dUtil_ClipCopyBox(c.src, c.dst, &c.box, &out), c.nonEmpty);
      if (!c.inside) {
         EXPECT_TRUE(Same(out, untouched));
         continue;
      }
      // Clipping shortens sizes and keeps both origins, so the expected box is the input with its
      // three sizes replaced.
      SurfaceCopyBox want = c.box;
      want.w = c.w;
      want.h = c.h;
      want.d = c.d;
      EXPECT_TRUE(Same(out, want)) << out;
   }

   // Against the 10x8x1 extent, x 8 leaves 2 columns, the 5 rows from y 1 fit, and the depth drops
   // from 5 to 1.
   SurfaceBox box = { 8, 1, 0, 5, 5, 5 }, out = { 7, 7, 7, 7, 7, 7 };
   EXPECT_TRUE(SVGA3dUtil_ClipBox(&src, &box, &out));
   EXPECT_TRUE(Same(out, SurfaceBox{ 8, 1, 0, 2, 5, 1 }));
   // y now equals the height of 8, so nothing can remain and out must keep its 7s.
   box.y = 8;
   out = { 7, 7, 7, 7, 7, 7 };
   EXPECT_FALSE(SVGA3dUtil_ClipBox(&src, &box, &out));
   EXPECT_EQ(out.x, 7u);
}

TEST(SVGA3dBox, CopyBoxToBlocks)
{
   const SurfaceExtent b4 = { 4, 4, 1 }, b2 = { 2, 2, 1 }, b1 = { 1, 1, 1 };
   // The source texels 3 and 4 straddle two blocks while the destination texels 1 and 2 lie in
   // one; the count has to cover the worse side.
   SurfaceCopyBox in = { 1, 0, 0, 2, 1, 1, 3, 0, 0 }, out;
   SVGA3dUtil_CopyBoxToBlocks(&b4, &in, &out);
   EXPECT_EQ(out.x, 0u);
   EXPECT_EQ(out.srcx, 0u);
   EXPECT_EQ(out.w, 2u); /* (max(1, 3) + 2 + 3) / 4 */
   EXPECT_EQ(out.h, 1u);
   // With 1x1x1 blocks, texels and blocks are the same unit, so the box comes back unchanged.
   SVGA3dUtil_CopyBoxToBlocks(&b1, &in, &out);
   EXPECT_TRUE(Same(out, in));

   /* The shortcuts for 4x4 and 2x2 blocks agree with the definition. */
   const SurfaceCopyBox boxes[] = {
      { 0, 0, 0, 4, 4, 1, 0, 0, 0 },
      { 1, 2, 3, 2, 7, 5, 3, 1, 2 },
      { 5, 6, 0, 1, 1, 1, 4, 7, 0 },
      { 8, 8, 9, 0, 0, 0, 13, 2, 1 },
      { 3, 3, 0, 13, 13, 1, 0, 0, 0 },
      { MAX32, MAX32, MAX32, MAX32, MAX32, MAX32, MAX32, MAX32, MAX32 },
      { 0xFFFFFFFC, 2, 0, 4, MAX32, 1, 1, 0xFFFFFFFE, 0 },
   };
   for (const SurfaceExtent *b : { &b4, &b2 }) {
      // The table includes an empty box at an unaligned source: srcx 13 in 4-wide blocks has phase
      // 1, so w 0 becomes (1 + 0 + 3) / 4 = 1 block. Callers that want empty copies skipped must
      // test for them before converting.
      for (const SurfaceCopyBox &box : boxes) {
         SCOPED_TRACE(testing::Message() << box << " in " << b->width);
         SVGA3dUtil_CopyBoxToBlocks(b, &box, &out);
         SurfaceCopyBox want = ReferenceToBlocks(*b, box);
         EXPECT_TRUE(Same(out, want)) << out << " " << want;
      }
   }
   /* Other block sizes take the general path, in all three dimensions. */
   const SurfaceExtent others[] = { { 2, 1, 1 }, { 4, 4, 2 }, { 3, 5, 7 } };
   // A width of 3 and a depth of 7 are not powers of two, so shifts and masks cannot stand in for
   // division here.
   for (const SurfaceExtent &b : others) {
      for (const SurfaceCopyBox &box : boxes) {
         SVGA3dUtil_CopyBoxToBlocks(&b, &box, &out);
         SurfaceCopyBox want = ReferenceToBlocks(b, box);
         EXPECT_TRUE(Same(out, want)) << box;
      }
   }
}

TEST(SVGA3dBox, BoxesInBlocks)
{
   const SurfaceExtent b4 = { 4, 4, 1 };
   // "exact" requires origin and size to be whole blocks. The box at 3 with size 2 is not exact,
   // and it spreads over (3 + 2 + 3) / 4 = 2 blocks per axis.
   struct Case {
      SurfaceBox box, blocks;
      bool exact;
   } const cases[] = {
      { { 0, 0, 0, 8, 4, 1 }, { 0, 0, 0, 2, 1, 1 }, true },
      { { 4, 8, 2, 4, 4, 3 }, { 1, 2, 2, 1, 1, 3 }, true },
      { { 1, 0, 0, 2, 4, 1 }, { 0, 0, 0, 1, 1, 1 }, false },
      { { 3, 3, 0, 2, 2, 1 }, { 0, 0, 0, 2, 2, 1 }, false },
      { { 0, 0, 0, 5, 4, 1 }, { 0, 0, 0, 2, 1, 1 }, false },
   };
   for (const Case &c : cases) {
      SurfaceBox out;
      SVGA3dUtil_BoxToBlocks(&b4, &c.box, &out);
      EXPECT_TRUE(Same(out, c.blocks));
      EXPECT_EQ(SVGA3dUtil_BoxIsExactBlocks(&b4, &c.box), c.exact);
   }
   SurfaceBox blocks = { 1, 2, 3, 4, 5, 6 }, back;
   SVGA3dUtil_BlocksToBox(&b4, &blocks, &back);
   EXPECT_TRUE(Same(back, SurfaceBox{ 4, 8, 3, 16, 20, 6 }));
   // 0x40000000 blocks of 4 texels make 2^32, which would wrap to 0; origin and size must saturate
   // instead.
   blocks = { 0x40000000, 0, 0, 0x40000000, 1, 1 };
   SVGA3dUtil_BlocksToBox(&b4, &blocks, &back);
   EXPECT_EQ(back.x, MAX32);
   EXPECT_EQ(back.w, MAX32);
}

TEST(SVGA3dBox, BlockAlignment)
{
   const SurfaceExtent b4 = { 4, 4, 1 }, b1 = { 1, 1, 1 };
   // 10 is not a multiple of 4, so the last block of each row and column is partial. A box may end
   // inside it as long as it ends exactly at the extent.
   const SurfaceExtent ext = { 10, 10, 1 };
   struct Case {
      SurfaceBox box;
      bool aligned;
   } const cases[] = {
      { { 4, 4, 0, 4, 4, 1 }, true },
      { { 4, 4, 0, 6, 6, 1 }, true },  /* reaches the end */
      { { 4, 4, 0, 5, 4, 1 }, false },
      { { 2, 0, 0, 4, 4, 1 }, false },
      { { 8, 8, 0, 2, 4, 1 }, true },
      { { 0, 0, 0, 0, 0, 0 }, true },
   };
   // Alignment does not imply fitting: the row with y 8 and h 4 ends at 12, past the extent, yet
   // passes because 4 is a whole block.
   for (const Case &c : cases) {
      EXPECT_EQ(SVGA3dUtil_BoxIsBlockAligned(&b4, &ext, &c.box), c.aligned);
   }
   /* A DXT1 level 1 of 20x20 is 10x10. */
   SurfaceExtent base = { 20, 20, 1 };
   // The box ends at 10. That is the end of level 1, but the middle of a block in the 20-wide
   // level 0, so the same box passes for one level and fails for the other.
   SurfaceBox edge = { 8, 8, 0, 2, 2, 1 };
   EXPECT_TRUE(SVGA3dSurface_BoxIsBlockAligned(SVGA3D_DXT1, &base, 1, &edge));
   EXPECT_FALSE(SVGA3dSurface_BoxIsBlockAligned(SVGA3D_DXT1, &base, 0, &edge));

   /* Pairs: per dimension both whole blocks, or both reaching their ends. */
   const SurfaceExtent extB = { 3, 3, 1 };
   // In x, a ends at 8 + 2 = 10 and b at 2 + 1 = 3, so both reach their ends even though a's 2
   // columns are no whole block.
   SurfaceBox a = { 8, 0, 0, 2, 4, 1 }, b = { 2, 0, 0, 1, 4, 1 };
   EXPECT_TRUE(SVGA3dUtil_BoxPairIsBlockAligned(&b4, &b1, &ext, &extB, &a, &b));
   b.w = 1;
   b.x = 1; /* b no longer reaches its end */
   EXPECT_FALSE(SVGA3dUtil_BoxPairIsBlockAligned(&b4, &b1, &ext, &extB, &a, &b));
   // One width serves both sides of a copy box: the source spans 8 to 10 and the destination 1 to
   // 3, each ending at its own extent.
   SurfaceCopyBox copy = { 1, 0, 0, 2, 4, 1, 8, 0, 0 };
   EXPECT_TRUE(SVGA3dUtil_CopyBoxIsBlockAligned(&b4, &b1, &ext, &extB, &copy));
   SurfaceExtent bc1Base = { 10, 10, 1 }, r16Base = { 3, 3, 1 };
   EXPECT_TRUE(SVGA3dSurface_CopyBoxIsBlockAligned(
      SVGA3D_BC1_UNORM, &bc1Base, 0, SVGA3D_R16G16B16A16_UINT, &r16Base, 0,
      &copy));
   // A source x of 6 is inside a block, and 6 + 2 = 8 stops short of the extent of 10.
   copy.srcx = 6;
   EXPECT_FALSE(SVGA3dSurface_CopyBoxIsBlockAligned(
      SVGA3D_BC1_UNORM, &bc1Base, 0, SVGA3D_R16G16B16A16_UINT, &r16Base, 0,
      &copy));
}

TEST(SVGA3dBox, FitsIntersectsAndOverlaps)
{
   const SurfaceExtent ext = { 10, 10, 1 };
   struct FitCase {
      SurfaceBox box;
      bool fits;
   } const fits[] = {
      { { 0, 0, 0, 10, 10, 1 }, true },
      { { 10, 10, 1, 0, 0, 0 }, true },
      { { 5, 0, 0, 6, 1, 1 }, false },
      { { 11, 0, 0, 0, 1, 1 }, false },
      { { 0, 0, 0, 1, 1, 2 }, false },
      { { 0xFFFFFFF8, 0, 0, 0x10, 1, 1 }, false }, /* no wrap-around */
   };
   // An empty box may sit exactly on the end but not beyond it. The last row would end at 8 if the
   // 32-bit sum wrapped, and would then wrongly seem to fit.
   for (const FitCase &c : fits) {
      EXPECT_EQ(SVGA3dUtil_BoxFits(&c.box, &ext), c.fits) << c.box.x;
   }
   // The source part ends at 10 and the destination part at 4. It fits with the 10-wide extent as
   // source and fails once the extents are swapped, which pins the argument order.
   SurfaceCopyBox copy = { 0, 0, 0, 4, 4, 1, 6, 6, 0 };
   SurfaceExtent small = { 8, 8, 1 };
   EXPECT_TRUE(SVGA3dUtil_CopyBoxFits(&copy, &ext, &small));
   EXPECT_FALSE(SVGA3dUtil_CopyBoxFits(&copy, &small, &ext));

   struct Case {
      SurfaceBox a, b;
      bool hit;
      SurfaceBox overlap;
   } const cases[] = {
      { { 0, 0, 0, 4, 4, 1 }, { 2, 2, 0, 4, 4, 1 }, true, { 2, 2, 0, 2, 2, 1 } },
      { { 0, 0, 0, 4, 4, 1 }, { 4, 0, 0, 4, 4, 1 }, false, {} },
      { { 0, 0, 0, 9, 9, 9 }, { 1, 2, 3, 1, 1, 1 }, true, { 1, 2, 3, 1, 1, 1 } },
      { { 1, 1, 0, 0, 5, 1 }, { 0, 0, 0, 5, 5, 1 }, false, {} },
      { { 0, 0, 0, 4, 4, 1 }, { 0, 0, 1, 4, 4, 1 }, false, {} },
      { { 0xFFFFFFF0, 0, 0, 0x20, 1, 1 }, { 0xFFFFFFF8, 0, 0, 8, 1, 1 }, true,
        { 0xFFFFFFF8, 0, 0, 8, 1, 1 } },
      { { 0xFFFFFFF0, 0, 0, 0x20, 1, 1 }, { 0, 0, 0, 8, 1, 1 }, false, {} },
   };
   // Boxes are half-open: 0 to 4 and 4 to 8 share nothing, and an empty box hits nothing. A box
   // running past 2^32 does not continue at 0, as the last row shows.
   for (const Case &c : cases) {
      SurfaceBox out = { 7, 7, 7, 7, 7, 7 };
      EXPECT_EQ(SVGA3dUtil_IntersectBoxes(&c.a, &c.b, &out), c.hit) << c.a.x;
      if (c.hit) {
         EXPECT_TRUE(Same(out, c.overlap)) << c.a.x;
      }
      // The answer must not depend on argument order, and a NULL output asks for the answer alone.
      EXPECT_EQ(SVGA3dUtil_IntersectBoxes(&c.b, &c.a, NULL), c.hit);
   }
   // The destination covers 2 to 6 and the source 0 to 4 in x and y, so they share texels; in the
   // next box the two halves merely touch at x 4.
   SurfaceCopyBox overlapping = { 2, 2, 0, 4, 4, 1, 0, 0, 0 };
   SurfaceCopyBox apart = { 4, 0, 0, 4, 4, 1, 0, 0, 0 };
   EXPECT_TRUE(SVGA3dUtil_CopyBoxOverlaps(&overlapping));
   EXPECT_FALSE(SVGA3dUtil_CopyBoxOverlaps(&apart));
   SurfaceBox a = { 1, 2, 3, 4, 5, 6 }, b = { 9, 9, 9, 4, 5, 6 };
   EXPECT_TRUE(SVGA3dUtil_BoxSameSize(&a, &b));
   b.d = 7;
   EXPECT_FALSE(SVGA3dUtil_BoxSameSize(&a, &b));
}

TEST(SVGA3dBox, CopyBoxListExtent)
{
   // Presetting 7s proves that an empty list writes zero extents rather than leaving the outputs
   // alone.
   SurfaceExtent src = { 7, 7, 7 }, dst = { 7, 7, 7 };
   SVGA3dSurface_CopyBoxListExtent(NULL, 0, &src, &dst);
   EXPECT_TRUE(Same(src, SurfaceExtent{ 0, 0, 0 }));
   EXPECT_TRUE(Same(dst, SurfaceExtent{ 0, 0, 0 }));

   const SurfaceCopyBox boxes[] = {
      { 0, 0, 0, 4, 4, 1, 10, 0, 2 },
      { 8, 1, 0, 2, 8, 1, 0, 20, 0 },
   };
   // Each result is the largest origin plus size per axis. For the source that is max(10 + 4, 0 +
   // 2) = 14, max(0 + 4, 20 + 8) = 28 and max(2 + 1, 0 + 1) = 3.
   SVGA3dSurface_CopyBoxListExtent(boxes, 2, &src, &dst);
   EXPECT_TRUE(Same(src, SurfaceExtent{ 14, 28, 3 }));
   EXPECT_TRUE(Same(dst, SurfaceExtent{ 10, 9, 1 }));
   SVGA3dSurface_CopyBoxListExtent(boxes, 2, NULL, &dst);
   SVGA3dSurface_CopyBoxListExtent(boxes, 2, &src, NULL);

   const SurfaceCopyBox far[] = {
      { 0, 0, 0, 4, 4, 1, 0, 0, 0 },
      { 0xFFFFFFF0, 0, 0, 0x20, 1, 1, 0, 0, MAX32 },
   };
   // Ends past 32 bits saturate per axis: 0xFFFFFFF0 + 0x20 in the destination x and MAX32 + 1 in
   // the source z.
   SVGA3dSurface_CopyBoxListExtent(far, 2, &src, &dst);
   EXPECT_TRUE(Same(src, SurfaceExtent{ 0x20, 4, MAX32 }));
   EXPECT_TRUE(Same(dst, SurfaceExtent{ MAX32, 4, 1 }));
}

TEST(SVGA3dBox, BoxInSignedBox)
{
   const SurfaceSignedBox bounds = { -10, 0, 0, 20, 10, 1 };
   struct Case {
      SurfaceBox box;
      SurfaceSignedBox bounds;
      bool inside;
   } const cases[] = {
      { { 0, 0, 0, 10, 10, 1 }, bounds, true },
      { { 5, 0, 0, 6, 1, 1 }, bounds, false },     /* end beyond */
      { { 0, 0, 0, 21, 1, 1 }, bounds, false },    /* size above */
      { { 0, 0, 0, 1, 1, 1 }, { 1, 0, 0, 5, 5, 1 }, false }, /* origin below */
      { { 0x7FFFFFFF, 0, 0, 0, 1, 1 }, { 0, 0, 0, 65535, 1, 1 }, false },
      { { 0, 0, 0, 1, 1, 1 }, { -65536, 0, 0, 100000, 1, 1 }, false },
      { { 0, 0, 0, 1, 1, 1 }, { -65535, 0, 0, 100000, 1, 1 }, true },
      { { 0, 0, 0, 0, 0, 0 }, { 0, 0, 0, 1, 0, 1 }, false }, /* empty bounds */
      { { 65535, 0, 0, 0x7FFFFFFE, 1, 1 }, { 65535, 0, 0, 0x7FFFFFFF, 1, 1 },
        true },
   };
   // A bounds origin of -65536 is refused although the box lies within, while -65535 passes. The
   // last row ends at 65535 + 0x7FFFFFFE, above the signed 32-bit range, so ends need wider
   // arithmetic.
   for (const Case &c : cases) {
      EXPECT_EQ(SVGA3dUtil_BoxInSignedBox(&c.box, &c.bounds), c.inside)
         << c.box.x << " " << c.box.w << " in " << c.bounds.x << " "
         << c.bounds.w;
   }
}

TEST(SVGA3dBox, ScaleAndMap)
{
   struct Case {
      int32 fromOrigin, fromSize, toOrigin, toSize, value;
      Bool roundUp;
      int32 want;
   } const cases[] = {
      { 0, 10, 0, 20, 5, FALSE, 10 },
      { 0, 3, 0, 1, 1, FALSE, 0 },
      { 0, 3, 0, 1, 1, TRUE, 1 },
      { 0, 3, 0, 1, -1, FALSE, -1 }, /* toward minus infinity */
      { 0, 3, 0, 1, -1, TRUE, 0 },
      { 10, 4, 100, 8, 13, FALSE, 106 },
      { 0, 0, 42, 8, 13, FALSE, 42 }, /* empty source */
      { 0, 1, 0, MAX_INT32, MAX_INT32, FALSE, MAX_INT32 },
      { MAX_INT32, 1, MIN_INT32, MAX_INT32, MIN_INT32, FALSE, MIN_INT32 },
      { 0, -2, 0, 4, 3, FALSE, -6 },
      { 0, -4, 0, 2, 3, FALSE, -2 },
      { 0, -4, 0, 2, 3, TRUE, -1 },
   };
   // The result is toOrigin + (value - fromOrigin) * toSize / fromSize: the row starting at 10
   // gives 100 + 3 * 8 / 4 = 106. Rounding follows the true quotient even for a negative size: 6 /
   // -4 is -1.5, so -2 down and -1 up. Results outside int32 saturate.
   for (const Case &c : cases) {
      EXPECT_EQ(SVGA3dUtil_ScaleCoord(c.fromOrigin, c.fromSize, c.toOrigin,
                                      c.toSize, c.value, c.roundUp), c.want)
         << c.fromOrigin << " " << c.fromSize << " " << c.value;
   }

   const SurfaceSignedBox from = { 0, 0, 0, 10, 10, 1 };
   const SurfaceSignedBox same = { 5, -5, 2, 10, 10, 1 };
   const SurfaceSignedBox scaled = { 0, 0, 0, 20, 5, 1 };
   SurfacePoint p = { 3, 3, 0 }, out;
   // Equal sizes reduce the mapping to a shift by the difference of origins; the second target
   // scales, taking y to 3 * 5 / 10 = 1.5, rounded down to 1.
   SVGA3dUtil_MapPoint(&from, &same, &p, &out);
   EXPECT_EQ(out.x, 8);
   EXPECT_EQ(out.y, -2);
   EXPECT_EQ(out.z, 2);
   SVGA3dUtil_MapPoint(&from, &scaled, &p, &out);
   EXPECT_EQ(out.x, 6);
   EXPECT_EQ(out.y, 1);
   EXPECT_EQ(out.z, 0);

   SurfaceSignedBox box = { 1, 1, 0, 3, 3, 1 }, mapped;
   // Both ends are mapped and the size is their difference. In y, 1 maps to 0.5, rounded down to
   // 0, and the end 4 maps to 2, so h is 2; scaling the size 3 alone would give 1.
   SVGA3dUtil_MapBox(&from, &scaled, &box, &mapped);
   EXPECT_TRUE(Same(mapped, SurfaceSignedBox{ 2, 0, 0, 6, 2, 1 }));
   SVGA3dUtil_MapBox(&from, &same, &box, &mapped);
   EXPECT_TRUE(Same(mapped, SurfaceSignedBox{ 6, -4, 2, 3, 3, 1 }));

   /* A source box empty in one dimension maps onto the target's origin. */
   const SurfaceSignedBox flat = { 0, 0, 0, 0, 10, 1 };
   const SurfaceSignedBox target = { 5, 0, 0, 20, 20, 1 };
   SVGA3dUtil_MapPoint(&flat, &target, &p, &out);
   EXPECT_EQ(out.x, 5);
   EXPECT_EQ(out.y, 6);
   // Both ends land on the target's x of 5, so the mapped width is 0 and no division by the empty
   // size may happen.
   SVGA3dUtil_MapBox(&flat, &target, &box, &mapped);
   EXPECT_EQ(mapped.x, 5);
   EXPECT_EQ(mapped.w, 0);
   /* Ends beyond the 32-bit range saturate instead of wrapping. */
   const SurfaceSignedBox wide = { 0, 0, 0, MAX_INT32, 1, 1 };
   SurfaceSignedBox far = { MAX_INT32, 0, 0, MAX_INT32, 1, 1 };
   // Origin and end both saturate at MAX_INT32, which leaves a width of 0.
   SVGA3dUtil_MapBox(&from, &wide, &far, &mapped);
   EXPECT_EQ(mapped.x, MAX_INT32);
   EXPECT_EQ(mapped.w, 0);
}
