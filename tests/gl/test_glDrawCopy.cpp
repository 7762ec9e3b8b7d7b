/*
 * test_glDrawCopy.cpp --
 *
 *    The copy, mip and transfer host operations on llvmpipe, entered in a
 *    DX context as the shim calls them: each path of a surface copy read
 *    back texel by texel, whole copies, mip generation, a transfer from a
 *    buffer, references that name nothing, and a predicate that skips a
 *    copy without conditional rendering.
 */

#include <cstring>
#include <vector>

#include "glDrawFixture.h"
#include "glShimStateFixture.h"
#include "glSlotWrap.h"
#include "GLContext.h"
#include "GLDrawPath.h"
#include "GLRenderer.h"
#include "GLQuery.h"
#include "GLSurface.h"

namespace {

// Runs the copy, buffer transfer and mip generation entry points on small surfaces and checks the
// bytes that result. A test fills its sources with recognisable values and its destinations with
// something else, then compares whole images, so that a stray write shows as clearly as a missing
// one. Most calls go through context 0 with the shim's state and dirty record; the unbound copy
// and transfer take neither. In a copy box the destination origin comes first, then the size, then
// the source origin.
constexpr uint32 kRGBA = SVGA3D_R8G8B8A8_UNORM;

// Gives n different texels by adding 1 to each byte per step: from 0x10203040, texel 5 is
// 0x15253545. A texel in the wrong place can therefore be recognised.
std::vector<uint32>
Ramp(uint32 n, uint32 base)
{
   std::vector<uint32> texels(n);
   for (uint32 i = 0; i < n; i++) {
      texels[i] = base + i * 0x01010101u;
   }
   return texels;
}


// Adds a DX context and buffer helpers to the draw fixture. It keeps no list of views, so a test
// that creates one destroys it.
class GLDrawCopyTest : public GLDrawFixture {
protected:
   bool Start()
   {
      if (!Begin()) {
         return false;
      }
      GLContext_Define(0, SHIM_CONTEXT_DX);
      return true;
   }

   // Defines a buffer whose width is its size in bytes, fills it, and returns a reference to it.
   // Tests that address the buffer by id ignore the result.
   static SurfaceImageRef Buffer(uint32 sid, const std::vector<uint8> &bytes)
   {
      GLSurface_HostDefine(sid, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0, 0x1, 0, 1, 0, 0, 0,
                           (uint32)bytes.size(), 1, 1, 1, 0, nullptr);
      GLSurfaceBuffer_Write(GLSurface_Lookup(sid), 0, bytes.size(), bytes.data());
      return { sid, 0, 0 };
   }
   // A failed read is reported as a test failure and the bytes stay 0, so the caller's comparison
   // still has a full-sized vector.
   static std::vector<uint8> BufferBytes(uint32 sid, uint32 size)
   {
      std::vector<uint8> bytes(size);
      EXPECT_TRUE(GLSurfaceBuffer_Read(GLSurface_Lookup(sid), 0, size, bytes.data()));
      return bytes;
   }

   ShimStateFixture shim;
   bool contexts = false;
};

} // namespace


// Covers copies between two surfaces, within one surface, and within one surface where source and
// destination overlap.
TEST_F(GLDrawCopyTest, SurfaceCopyPaths)
{
   ASSERT_TRUE(Start());
   const std::vector<uint32> a = Ramp(16, 0x10203040);
   const SurfaceImageRef src = Surface(1, kRGBA, 4, 4, a);
   const SurfaceImageRef dst = Surface(2, kRGBA, 4, 4, std::vector<uint32>(16, 0));

   /* Between two surfaces: a 2 x 2 box from (1, 1) to (0, 2). */
   const SurfaceCopyBox box = { 0, 2, 0, 2, 2, 1, 1, 1, 0 };
   GLDraw_HostSurfaceCopy(0, &shim.state, &shim.dirty, &src, &dst, &box, 0);
   std::vector<uint32> want(16, 0);
   // Source texel (1, 1) is index 5 and destination (0, 2) is index 8; the second row adds 4 to
   // both.
   want[8] = a[5], want[9] = a[6], want[12] = a[9], want[13] = a[10];
   EXPECT_EQ(Read(dst), want);
   EXPECT_EQ(shim.dirty.flags, 0u) << "the shim's record is taken over";

   /* Inside one surface without overlap: the same GL texture on both sides. */
   const SurfaceCopyBox apart = { 2, 0, 0, 2, 1, 1, 0, 3, 0 };
   GLDraw_HostSurfaceCopy(0, &shim.state, &shim.dirty, &src, &src, &apart, 0);
   // Follows the expected content of surface 1 through both copies inside it, as the second starts
   // from the result of the first.
   std::vector<uint32> self = a;
   self[2] = a[12], self[3] = a[13];
   EXPECT_EQ(Read(src), self);

   /* Overlapping itself: the source row is read before it is overwritten. */
   const SurfaceCopyBox shift = { 1, 1, 0, 3, 1, 1, 0, 1, 0 };
   GLDraw_HostSurfaceCopy(0, &shim.state, &shim.dirty, &src, &src, &shift, 1);
   // The expected values come from the original row. Copying texel by texel from the left without
   // a temporary would spread a[4] over all three.
   self[5] = a[4], self[6] = a[5], self[7] = a[6];
   EXPECT_EQ(Read(src), self);
}


TEST_F(GLDrawCopyTest, BufferCopiesBytesAndRefusesOtherPairs)
{
   ASSERT_TRUE(Start());
   std::vector<uint8> bytes(64);
   for (uint32 i = 0; i < 64; i++) {
      // No byte is 0, so copied bytes always differ from the zeroed destination.
      bytes[i] = (uint8)(i + 1);
   }
   const SurfaceImageRef from = Buffer(1, bytes);
   const SurfaceImageRef to = Buffer(2, std::vector<uint8>(64, 0));
   /* Destination offset x, source offset source x, width bytes. */
   const SurfaceCopyBox box = { 8, 0, 0, 16, 1, 1, 4, 0, 0 };
   GLDraw_HostSurfaceCopy(0, &shim.state, &shim.dirty, &from, &to, &box, 0);
   std::vector<uint8> want(64, 0);
   // Bytes 4 to 19 of the source land at 8 to 23.
   memcpy(&want[8], &bytes[4], 16);
   EXPECT_EQ(BufferBytes(2, 64), want);

   /* Past the end, into a texture, from or to a surface that does not exist. */
   const SurfaceImageRef texture = Surface(3, kRGBA, 4, 4, std::vector<uint32>(16, 7));
   const SurfaceImageRef missing = { 99, 0, 0 };
   const SurfaceImageRef badMip = { 3, 0, 5 };
   // 60 + 16 is 76, past the 64 bytes. The comparison below expects bytes 60 to 63 to be 0 still,
   // so the copy must be refused whole and not cut to fit.
   const SurfaceCopyBox tooFar = { 60, 0, 0, 16, 1, 1, 0, 0, 0 };
   const SurfaceCopyBox small = { 0, 0, 0, 1, 1, 1, 0, 0, 0 };
   GLDraw_HostSurfaceCopy(0, &shim.state, &shim.dirty, &from, &to, &tooFar, 0);
   GLDraw_HostSurfaceCopy(0, &shim.state, &shim.dirty, &from, &texture, &small, 0);
   GLDraw_HostSurfaceCopy(0, &shim.state, &shim.dirty, &missing, &texture, &small, 0);
   GLDraw_HostSurfaceCopy(0, &shim.state, &shim.dirty, &texture, &missing, &small, 1);
   GLDraw_HostSurfaceCopy(0, &shim.state, &shim.dirty, &badMip, &texture, &small, 0);
   GLDraw_HostSurfaceCopyRegion(0, &shim.state, &shim.dirty, &missing, &texture, &small, 0);
   GLDraw_HostCopyWholeSurface(0, &shim.state, &shim.dirty, 99, 3);
   GLDraw_HostTransferFromBufferBound(0, &shim.state, &shim.dirty, 99, 0, 16, 64, &texture,
                                      nullptr);
   // Checked once after all the refused calls, since any of them that wrote something would change
   // one of these two images.
   EXPECT_EQ(BufferBytes(2, 64), want);
   EXPECT_EQ(Read(texture), std::vector<uint32>(16, 7));
}


// Covers the copies that take no box, the region copy, and a transfer whose rows are padded.
TEST_F(GLDrawCopyTest, WholeSurfaceRegionAndTransfer)
{
   ASSERT_TRUE(Start());
   const std::vector<uint32> a = Ramp(16, 0x01020304);
   const SurfaceImageRef src = Surface(1, kRGBA, 4, 4, a);
   const SurfaceImageRef dst = Surface(2, kRGBA, 4, 4, std::vector<uint32>(16, 0));
   const SurfaceImageRef alt = Surface(3, kRGBA, 4, 4, std::vector<uint32>(16, 0));
   GLDraw_HostCopyWholeSurface(0, &shim.state, &shim.dirty, 1, 2);
   GLDraw_HostCopyWholeSurfaceAlt(0, &shim.state, &shim.dirty, 1, 3);
   EXPECT_EQ(Read(dst), a);
   EXPECT_EQ(Read(alt), a);

   const SurfaceImageRef region = Surface(4, kRGBA, 4, 4, std::vector<uint32>(16, 0));
   // One texel from (0, 0) to (3, 3), which is index 15.
   const SurfaceCopyBox box = { 3, 3, 0, 1, 1, 1, 0, 0, 0 };
   GLDraw_HostSurfaceCopyRegion(0, &shim.state, &shim.dirty, &src, &region, &box, 0);
   std::vector<uint32> want(16, 0);
   want[15] = a[0];
   EXPECT_EQ(Read(region), want);

   /* Two rows of two texels at a pitch of 12 bytes, from byte 4 of the buffer. */
   std::vector<uint8> bytes(32, 0);
   const uint32 texels[4] = { 0xA1A2A3A4, 0xB1B2B3B4, 0xC1C2C3C4, 0xD1D2D3D4 };
   // Rows start at 4 and 4 + 12 = 16. Bytes 12 to 15 are padding and stay 0, so a transfer that
   // ignored the pitch would bring in zeros.
   memcpy(&bytes[4], &texels[0], 8);
   memcpy(&bytes[16], &texels[2], 8);
   Buffer(5, bytes);
   const SurfaceImageRef target = Surface(6, kRGBA, 4, 4, std::vector<uint32>(16, 0));
   const SurfaceBox at = { 1, 2, 0, 2, 2, 1 };
   GLDraw_HostTransferFromBufferBound(0, &shim.state, &shim.dirty, 5, 4, 12, 24, &target, &at);
   std::vector<uint32> moved(16, 0);
   // The 2 x 2 box at (1, 2) covers indices 9 and 10, then 13 and 14 one row below.
   moved[9] = texels[0], moved[10] = texels[1], moved[13] = texels[2], moved[14] = texels[3];
   EXPECT_EQ(Read(target), moved);
}


/* The copy of a whole mip level, and the copy and transfer outside any context. */
TEST_F(GLDrawCopyTest, MipLevelUnboundCopyAndTransfer)
{
   ASSERT_TRUE(Start());
   const std::vector<uint32> a = Ramp(16, 0x05060708);
   const SurfaceImageRef src = Surface(1, kRGBA, 4, 4, a);
   const SurfaceImageRef level = Surface(2, kRGBA, 4, 4, std::vector<uint32>(16, 0));
   GLDraw_HostCopyMipLevel(0, &shim.state, &shim.dirty, &src, &level, kRGBA);
   EXPECT_EQ(Read(level), a);

   /* Equal boxes: the stretch copies the texels as they are. */
   const SurfaceImageRef copy = Surface(3, kRGBA, 4, 4, std::vector<uint32>(16, 0));
   const SurfaceBox whole = { 0, 0, 0, 4, 4, 1 };
   // Takes no context id, shim state or dirty record, unlike the copies above.
   GLManager_SurfaceCopyUnbound(&src, &copy, &whole, &whole, 0, 0);
   EXPECT_EQ(Read(copy), a);

   /* A buffer is not a texture: nothing happens. */
   Buffer(4, std::vector<uint8>(64, 9));
   const SurfaceImageRef buffer = { 4, 0, 0 };
   GLManager_SurfaceCopyUnbound(&buffer, &copy, &whole, &whole, 0, 0);
   // The buffer holds 9 in each byte, a texel that the ramp does not contain, so any write from it
   // would show.
   EXPECT_EQ(Read(copy), a);

   std::vector<uint8> bytes(16);
   const uint32 texels[2] = { 0xE1E2E3E4, 0xF1F2F3F4 };
   memcpy(&bytes[0], texels, 8);
   Buffer(5, bytes);
   const SurfaceImageRef target = Surface(6, kRGBA, 4, 4, std::vector<uint32>(16, 0));
   const SurfaceBox at = { 2, 3, 0, 2, 1, 1 };
   // A single row of 8 bytes, so row pitch and slice pitch are the same. It goes to (2, 3),
   // indices 14 and 15.
   GLManager_TransferFromBuffer(5, 0, 8, 8, &target, &at);
   std::vector<uint32> moved(16, 0);
   moved[14] = texels[0], moved[15] = texels[1];
   EXPECT_EQ(Read(target), moved);
}


TEST_F(GLDrawCopyTest, GenerateMipsOfABoundView)
{
   ASSERT_TRUE(Start());
   // Two levels, 4 x 4 and 2 x 2, with the flag for generated mips; the upload below fills level 0
   // alone.
   GLSurface_HostDefine(1, kRGBA, GLSURFACE_KIND_2D, 0, 0x28, GLSURFACE_MISC_AUTOGEN_MIPS, 2, 0, 0,
                        0, 4, 4, 1, 1, 0, nullptr);
   // One flat colour: averaging equal texels gives the same texel, so level 1 can be compared
   // exactly whatever filter is used.
   std::vector<uint32> top(16, 0xFF4080C0u);
   const SurfaceImageRef level0 = { 1, 0, 0 }, level1 = { 1, 0, 1 };
   SDrawImage image = { kRGBA, 4, 4, 1, 16, 64, reinterpret_cast<uint8 *>(top.data()) };
   const SurfaceCopyBox all = { 0, 0, 0, 4, 4, 1, 0, 0, 0 };
   GLSurfaceTexture_Upload(&level0, 1, nullptr, 0, &image, &all);
   GLTextureView *view = GLTextureView_CreateEx(GLVIEW_SHADER_RESOURCE, 1, kRGBA, 0,
                                                GLVIEW_DIM_2D, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0);
   ASSERT_NE(view, nullptr);
   GLDraw_HostGenerateMipmapsBound(0, &shim.state, &shim.dirty, reinterpret_cast<uint64>(view),
                                   2);
   // A view of 0 names nothing; the call must return without disturbing the levels just made.
   GLDraw_HostGenerateMipmapsBound(0, &shim.state, &shim.dirty, 0, 2);
   std::vector<uint8> mip(2 * 2 * 4);
   // Level 1 is 2 x 2 texels: 8 bytes a row, 16 in all.
   ASSERT_TRUE(GLSurfaceTextureReadImage(&level1, mip.data(), 8, 16, mip.size(), nullptr));
   for (uint32 i = 0; i < 4; i++) {
      uint32 texel;
      memcpy(&texel, &mip[i * 4], 4);
      EXPECT_EQ(texel, top[0]) << i;
   }
   GLTextureView_Destroy(view);
}


// The predicate is resolved before the copy is issued, so the copy is skipped or run without
// glBeginConditionalRender.
TEST_F(GLDrawCopyTest, PredicateSkipsACopyWithoutConditionalRendering)
{
   ASSERT_TRUE(Start());
   using Conditionals = GLSlotWrap<ulvo_glBeginConditionalRender>;
   // Lives to the end of the test, so its count covers the skipped copies and the one that runs.
   Conditionals conditionals;
   const SurfaceImageRef src = Surface(1, kRGBA, 4, 4, std::vector<uint32>(16, 5));
   const SurfaceImageRef dst = Surface(2, kRGBA, 4, 4, std::vector<uint32>(16, 0));
   GLDraw_EnterContext(0, &shim.state, &shim.dirty);
   /* A predicate without samples, still pending in the ring: false, so value 0 skips. */
   const uint32 q = GLQuery_Define(0, GLQUERY_OCCLUSION_PREDICATE, 0, nullptr);
   GLQuery_Begin(q);
   GLQuery_End(q);
   shim.state.predication = { q, 0 };
   shim.dirty.flags |= SHIM_DIRTY_PREDICATION;
   const SurfaceCopyBox box = { 0, 0, 0, 4, 4, 1, 0, 0, 0 };
   GLDraw_HostSurfaceCopy(0, &shim.state, &shim.dirty, &src, &dst, &box, 0);
   // Both the boxed and the whole copy must obey the predicate; the destination is checked after
   // the two of them.
   GLDraw_HostCopyWholeSurface(0, &shim.state, &shim.dirty, 1, 2);
   EXPECT_EQ(Read(dst), std::vector<uint32>(16, 0));
   EXPECT_EQ(conditionals.Calls(), 0u);

   /* The other value lets it run. */
   shim.state.predication.value = 1;
   // Raised again because the copies above have taken over the earlier flags.
   shim.dirty.flags |= SHIM_DIRTY_PREDICATION;
   GLDraw_HostCopyWholeSurface(0, &shim.state, &shim.dirty, 1, 2);
   EXPECT_EQ(Read(dst), std::vector<uint32>(16, 5));
   EXPECT_EQ(conditionals.Calls(), 0u);
}
