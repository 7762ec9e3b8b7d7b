/*
 * test_shimMS.cpp --
 *
 *    The sample copies of multisample images, on the recording host
 *    table: the copy formats, one single-sample surface per sample, the
 *    draws with their sample masks and constants, the stencil bits and
 *    what a failure leaves.
 */

#include <string.h>

#include <algorithm>

#include "blitTestUtil.h"
#include "logCapture.h"

namespace {

// Stands in the stencilRow column for a format without stencil. Such a row has no draw after the
// depth draws, so the value never indexes pixelPrograms.
const uint32 NONE = SHIM_ID_NONE;

// The base fixture comes up first and is then restarted with msSampleCopy as the one capability
// set, because these tests all go through the sample copy path.
class ShimMSTest : public BlitTest {
protected:
   // Sixteen is the highest sample count the shim accepts, so this array covers the accepted
   // calls; the test of larger counts brings its own.
   std::vector<SDrawImage> images = std::vector<SDrawImage>(16);

   void SetUp() override
   {
      BlitTest::SetUp();
      ShaderTransOptions caps = {};
      caps.msSampleCopy = 1;
      Restart(caps);
   }

   /* The shader-resource and target views of one surface. */
   std::vector<uint32> ViewFormats(uint32 sid, uint32 kind) const
   {
      // Formats are kept in recording order with duplicates, so comparing the whole vector also
      // checks how many views were made and in what order.
      std::vector<uint32> out;
      for (const ShimViewDesc &v : hostRecorder.views) {
         if (v.sid == sid && v.kind == kind) {
            out.push_back(v.format);
         }
      }
      return out;
   }

   /* The {sample, mask} pairs written into the constants, in order. */
   std::vector<std::pair<uint32, uint32>> Constants() const
   {
      std::vector<std::pair<uint32, uint32>> out;
      // Each recorded write of the constant buffer gives one pair, taken from its first eight
      // bytes.
      for (const MappingRecord &m : surfaceStandIn.Of(shim3D.blit.msConstants)) {
         uint32 v[2];
         memcpy(v, m.written.data(), sizeof v);
         out.emplace_back(v[0], v[1]);
      }
      return out;
   }
};

} // namespace


// Four samples must give four draws, each reading its own source surface and limited by the sample
// mask to one sample of the target.
TEST_F(ShimMSTest, AColourWriteDrawsEachSampleFromItsOwnSurface)
{
   KVRSurfaceID ms = Texture(SVGA3D_R8G8B8A8_TYPELESS, 32, 16, 4);
   SurfaceImageRef ref = { ms, 0, 0 };
   // Cleared here so that the SHIM_DIRTY_ALL check at the end proves that the write itself marked
   // the shim's own context.
   Own()->dirty = {};
   hostRecorder.calls.clear();

   ShimMS_WriteSamples(images.data(), 4, &ref);

   /* Typeless RGBA8 is copied as R8G8B8A8_UINT: the unsigned row 18. */
   ASSERT_EQ(hostRecorder.draws.size(), 4u);
   for (uint32 s = 0; s < 4; s++) {
      const DrawSnapshot &d = hostRecorder.draws[s];
      // Masks run 1, 2, 4, 8: the draw for sample 2 has mask 4 and leaves samples 0, 1 and 3
      // alone.
      EXPECT_EQ(d.renderState.multiSampleMask, 1u << s);
      EXPECT_EQ(d.shaders[SHIM_STAGE_PS].shaderId, shim3D.blit.pixelPrograms[18]);
      EXPECT_EQ(d.vertexBuffer.sid, shim3D.blit.quadBuffer);
      EXPECT_EQ(d.psConstants.sid, shim3D.blit.msConstants);
      EXPECT_EQ(d.psConstants.size, 16u);
      EXPECT_EQ(d.viewport.width, 32.0f);
      EXPECT_NE(d.renderTarget, 0u);
      EXPECT_NE(d.resources[0], 0u);
   }
   EXPECT_EQ(hostRecorder.Starting("hostDraw(" + std::to_string(shim3D.ownContext) +
                                   ",4,0)").size(), 4u);
   // Five writes for four draws: one {0, 0} comes before the loop, then one per sample. The mask
   // half stays 0 because colour has no stencil bit to select.
   EXPECT_EQ(Constants(), (std::vector<std::pair<uint32, uint32>>{
                             { 0, 0 }, { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, 0 } }));
   // One target view serves all four draws, since the sample mask and not the view selects the
   // sample.
   EXPECT_EQ(ViewFormats(ms, SHIM_VIEW_RENDER_TARGET),
             std::vector<uint32>{ SVGA3D_R8G8B8A8_UINT });
   // The guest's images go into the per-sample surfaces, four transfers in all, and the
   // multisample surface itself gets no upload.
   EXPECT_EQ(std::count(surfaceStandIn.transfers.begin(),
                        surfaceStandIn.transfers.end(), "upload " + std::to_string(ms)), 0);
   EXPECT_EQ(surfaceStandIn.transfers.size(), 4u);
   /* Per-sample views go with each draw, the target view at the end. */
   EXPECT_EQ(hostRecorder.Starting("hostDestroyView").size(), 5u);
   // The blend state writes all four channels with blending off, so the copied values reach the
   // target unchanged.
   EXPECT_EQ(hostRecorder.Starting("hostDefineBlendState(0,0,1)").size(), 1u);
   EXPECT_EQ(hostRecorder.lastBlendTargets[0].renderTargetWriteMask, 0xF);
   EXPECT_EQ(hostRecorder.lastBlendTargets[0].blendEnable, 0);
   EXPECT_EQ(hostRecorder.Starting("hostDestroyBlendState").size(), 1u);
   EXPECT_EQ(hostRecorder.Starting("hostDestroySurface").size(), 4u);
   EXPECT_EQ(Own()->dirty.flags, SHIM_DIRTY_ALL);
}


// Bind flags decide the route: the two rows with bit 0x08 are read through a view of the surface
// itself, and the row without it is first copied into a temporary one.
TEST_F(ShimMSTest, AColourReadDrawsEachSampleOutAndDownloadsIt)
{
   struct Row {
      uint32 format;
      uint16 bind;
      uint32 arraySize;
      uint32 row;
      bool temporary;
   } rows[] = {
      { SVGA3D_B8G8R8A8_UNORM, 0x28, 1, 9, false },
      { SVGA3D_B8G8R8A8_UNORM, 0x28, 2, 12, false },
      { SVGA3D_R32_UINT, 0x20, 1, 8, true },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.row);
      // The recorder's lists grow across rows. The views must start empty here because views[0] is
      // later taken as the first view of this row.
      hostRecorder.calls.clear();
      hostRecorder.draws.clear();
      hostRecorder.views.clear();
      surfaceStandIn.transfers.clear();
      KVRSurfaceID ms = Texture(r.format, 16, 16, 2, r.bind, r.arraySize);
      // The last layer is read, so the array row asks for layer 1 and the view must start there
      // instead of at 0.
      SurfaceImageRef ref = { ms, r.arraySize - 1, 0 };

      ShimMS_ReadSamples(&ref, images.data(), 2);

      ASSERT_EQ(hostRecorder.draws.size(), 2u);
      for (const DrawSnapshot &d : hostRecorder.draws) {
         EXPECT_EQ(d.shaders[SHIM_STAGE_PS].shaderId, shim3D.blit.pixelPrograms[r.row]);
         // A read draws into a single-sample surface, so the mask stays full.
         EXPECT_EQ(d.renderState.multiSampleMask, 0xFFFFFFFFu);
      }
      EXPECT_EQ(surfaceStandIn.transfers.size(), 2u);
      EXPECT_EQ(surfaceStandIn.transfers[0].rfind("download ", 0), 0u);
      EXPECT_EQ(hostRecorder.Starting("hostSurfaceCopy(").size(), r.temporary ? 1u : 0u);
      std::vector<uint32> read = ViewFormats(ms, SHIM_VIEW_SHADER_RESOURCE);
      EXPECT_EQ(read.size(), r.temporary ? 0u : 1u);
      if (!r.temporary) {
         EXPECT_EQ(hostRecorder.views[0].firstLayer, r.arraySize - 1);
      }
      /* The samples and a temporary surface go again. */
      EXPECT_EQ(hostRecorder.Starting("hostDestroySurface").size(),
                2u + (r.temporary ? 1u : 0u));
   }
}


// With bind 0x08 alone the surface cannot be a render target, so the draws go elsewhere and one
// copy brings all samples over together.
TEST_F(ShimMSTest, AWriteIntoASurfaceThatCannotBeRenderedGoesThroughATemporary)
{
   KVRSurfaceID ms = Texture(SVGA3D_B8G8R8A8_UNORM, 16, 16, 2, 0x08);
   SurfaceImageRef ref = { ms, 0, 0 };
   hostRecorder.calls.clear();

   ShimMS_WriteSamples(images.data(), 2, &ref);

   std::vector<std::string> copies = hostRecorder.Starting("hostSurfaceCopy(");
   ASSERT_EQ(copies.size(), 1u);
   /* Copied back into the real surface after the draws. */
   std::string copiedBack = ",";
   // The comma in front keeps the id whole: surface 7 is searched as ",7,0)", which an argument of
   // 17 does not match.
   copiedBack += std::to_string(ms);
   copiedBack += ",0)";
   EXPECT_NE(copies[0].find(copiedBack), std::string::npos);
   // Both positions are the first match in the call list, so this compares the copy with the first
   // draw.
   EXPECT_GT(std::find(hostRecorder.calls.begin(), hostRecorder.calls.end(), copies[0]) -
                hostRecorder.calls.begin(),
             std::find(hostRecorder.calls.begin(), hostRecorder.calls.end(),
                       "hostDraw(" + std::to_string(shim3D.ownContext) + ",4,0)") -
                hostRecorder.calls.begin());
}


// Two samples take two depth draws, and stencil adds eight draws per sample, one per bit: 2 + 2 *
// 8 = 18. The format without stencil stops after the depth draws.
TEST_F(ShimMSTest, DepthAndStencilPassesWriteOneStencilBitAtATime)
{
   struct Row {
      uint32 mode;          /* 0 write, 1 read */
      uint32 format;
      uint32 depthRow, stencilRow;
      uint32 draws, stencilClears;
   } rows[] = {
      { 0, SVGA3D_D24_UNORM_S8_UINT, 23, 25, 2 + 16, 0 },
      { 1, SVGA3D_D24_UNORM_S8_UINT, 13, 15, 2 + 16, 2 },
      { 0, SVGA3D_Z_D16, 23, NONE, 2, 0 },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(testing::Message() << r.mode << " " << r.format);
      hostRecorder.calls.clear();
      hostRecorder.draws.clear();
      hostRecorder.views.clear();
      // Constants() reads these records, so leftovers of an earlier row would shift the indexes
      // used below.
      surfaceStandIn.mappings.clear();
      KVRSurfaceID ms = Texture(r.format, 16, 16, 2, 0x48);
      SurfaceImageRef ref = { ms, 0, 0 };

      if (r.mode == 0) {
         ShimMS_WriteSamples(images.data(), 2, &ref);
      } else {
         ShimMS_ReadSamples(&ref, images.data(), 2);
      }

      ASSERT_EQ(hostRecorder.draws.size(), r.draws);
      for (uint32 s = 0; s < 2; s++) {
         const DrawSnapshot &depth = hostRecorder.draws[s];
         EXPECT_EQ(depth.shaders[SHIM_STAGE_PS].shaderId,
                   shim3D.blit.pixelPrograms[r.depthRow]);
         // 8 is the ALWAYS comparison, so depth is stored whatever the surface held before.
         EXPECT_EQ(depth.renderState.zFunc, 8);
         EXPECT_NE(depth.depthStencil, 0u);
         EXPECT_EQ(depth.renderTarget, 0u);
      }
      std::vector<std::pair<uint32, uint32>> constants = Constants();
      // The one write ahead of the draws offsets the list: draw i has its constants at index 1 +
      // i.
      ASSERT_EQ(constants.size(), 1u + r.draws);
      // Stencil draws start at index 2. For i = 13, (13 - 2) / 8 gives sample 1 and 11 % 8 gives
      // bit 3: stencil mask 8, sample mask 2 on a write, constants {1, 8}.
      for (uint32 i = 2; i < r.draws; i++) {
         uint32 sample = (i - 2) / 8, bit = (i - 2) % 8;
         const DrawSnapshot &d = hostRecorder.draws[i];
         EXPECT_EQ(d.shaders[SHIM_STAGE_PS].shaderId,
                   shim3D.blit.pixelPrograms[r.stencilRow]);
         EXPECT_EQ(d.renderState.stencilWriteMask, 1u << bit);
         // The reference has all eight bits set, so the write mask alone picks the bit a draw can
         // change.
         EXPECT_EQ(d.renderState.stencilRef, 255u);
         EXPECT_EQ(d.renderState.multiSampleMask,
                   r.mode == 0 ? 1u << sample : 0xFFFFFFFFu);
         EXPECT_EQ(constants[1 + i], std::make_pair(sample, 1u << bit));
      }
      EXPECT_EQ(hostRecorder.Starting("hostClearDepthStencilView").size(),
                r.stencilClears);
   }
}


// A row with two formats is a surface whose depth and stencil are read through separate views,
// depth first; the other rows need one view.
TEST_F(ShimMSTest, CopyFormatsOfTypelessColourAndOfDepth)
{
   struct Row {
      uint32 format;
      std::vector<uint32> read;  /* views of the multisample surface */
   } rows[] = {
      { 46, { 47 } }, { 67, { 70 } }, { 75, { 77 } }, { 101, { 136 } },
      { 114, { 141 } }, { 116, { 142 } }, { 141, { 141 } },
      { 134, { 88 } }, { 76, { 131 } }, { 61, { 62, 63 } }, { 80, { 81, 82 } },
      { 8, { 88 } }, { 7, { 131 } }, { 9, { 81, 82 } }, { 120, { 81, 82 } },
      { 10, { 81, 82 } }, { 118, { 88 } }, { 119, { 81 } },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.format);
      hostRecorder.views.clear();
      KVRSurfaceID ms = Texture(r.format, 8, 8, 2, 0x68);
      SurfaceImageRef ref = { ms, 0, 0 };
      // One of the two samples is enough, because the view formats depend on the surface and not
      // on the number of samples asked for.
      ShimMS_ReadSamples(&ref, images.data(), 1);
      EXPECT_EQ(ViewFormats(ms, SHIM_VIEW_SHADER_RESOURCE), r.read);
   }
}


// The refused calls must stop before they reach the host, while the failed write must still leave
// the context marked dirty.
TEST_F(ShimMSTest, FailuresAndRefusals)
{
   LogCapture capture;
   capture.prefixFlags = 0;
   ASSERT_TRUE(capture.AttachAlone());
   KVRSurfaceID ms = Texture(SVGA3D_B8G8R8A8_UNORM, 8, 8, 2);
   SurfaceImageRef ref = { ms, 0, 0 };

   /* Constants that cannot be written: no views, no draws, all undone. */
   Own()->dirty = {};
   hostRecorder.calls.clear();
   // Set around this single call, so that the surfaces made later are not affected.
   surfaceStandIn.mapFails = true;
   ShimMS_WriteSamples(images.data(), 2, &ref);
   surfaceStandIn.mapFails = false;
   EXPECT_EQ(capture.Matching("Unable to create MSAA blit constant buffer!\n").size(), 1u);
   EXPECT_EQ(hostRecorder.Starting("hostDefineView").size(), 0u);
   EXPECT_EQ(hostRecorder.Starting("hostDraw").size(), 0u);
   EXPECT_EQ(Own()->dirty.flags, SHIM_DIRTY_ALL);

   /* More than 16 samples, in the surface or the call, are refused. */
   KVRSurfaceID many = Texture(SVGA3D_B8G8R8A8_UNORM, 8, 8, 32);
   SurfaceImageRef manyRef = { many, 0, 0 };
   hostRecorder.calls.clear();
   // Large enough for both counts below, 32 and 17, so the array is never shorter than the count
   // passed with it.
   std::vector<SDrawImage> lots(32);
   ShimMS_ReadSamples(&manyRef, lots.data(), 32);
   ShimMS_WriteSamples(lots.data(), 17, &ref);
   EXPECT_TRUE(hostRecorder.calls.empty());
   EXPECT_EQ(capture.Matching("Shim3D: Refused a command with sample count").size(), 2u);

   /* An image beyond the surface is refused too. */
   SurfaceImageRef bad = { ms, 1, 0 };
   // The surface has one layer, so layer 1 does not exist. The call list is still empty from the
   // check above and needs no clearing.
   ShimMS_ReadSamples(&bad, images.data(), 2);
   EXPECT_TRUE(hostRecorder.calls.empty());
}
