/*
 * test_scene3dStateMultisample.cpp --
 *
 *    Alpha to coverage and the sample mask on a target of four samples,
 *    told apart by the resolved colour: a pixel whose k samples of four
 *    are covered resolves to k / 4 of the drawn colour and 1 - k / 4 of
 *    the colour the target was cleared to. With alpha to coverage the
 *    number of covered samples is proportional to the alpha (alphas 0,
 *    1/4, 1/2 and 1 in four column bands cover 0, 1, 2 and 4 samples);
 *    without it every sample is covered whatever the alpha; the sample
 *    mask keeps the samples of its set bits.
 */

#include <bit>
#include <sstream>

#include "sceneState.h"

using namespace scene;
using namespace scene::state;

namespace {

class MultisampleTest : public StateRig {};

const Rgba kCleared = { 0.6, 0.1, 0.3, 0.5 };

TEST_F(MultisampleTest, AlphaToCoverageAndSampleMaskOnFourSamples)
{
   ASSERT_TRUE(StartRig()) << log.All();
   constexpr uint32 kSamples = 4, kFormat = SVGA3D_R8G8B8A8_UNORM;
   const CoverageRow rows[] = {
      { "alpha to coverage", true, 0xFFFFFFFF },
      { "without alpha to coverage", false, 0xFFFFFFFF },
      { "sample mask 0b1101", false, 0xD },
   };
   constexpr uint32 kRows = sizeof rows / sizeof rows[0];
   Begin(kRows, kFormat, 0, dx::TargetsPS(1));
   /* The single-sample targets only receive the resolves; the draws go to one view. */
   for (uint32 t = 1; t < kRows; t++) {
      state->renderTargetViewIds[t] = SHIM_ID_NONE;
   }
   const double alphas[4] = { 0.0, 0.25, 0.5, 1.0 };
   const uint32 raster = ops->dxDefineRasterizerState(3, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0.0f,
                                                      0.0f, 1.0f);
   ASSERT_NE(raster, SHIM_ID_NONE);
   std::vector<uint32> views;
   for (uint32 t = 0; t < kRows; t++) {
      const KVRSurfaceID drawn = KVRRenderOps_DefineSurface(
         ops, KVR_BIND_RENDER_TARGET | KVR_BIND_SHADER_RESOURCE, 2, KVR_DIMENSION_2D,
         KVR_MISC_MULTISAMPLE, KVR_SURFACE_KIND_SHIM, kFormat, 1, kSamples, 0, 0,
         SurfaceExtent{ kSize, kSize, 1 }, 1, 0, NULL);
      surfaces.push_back(drawn);
      views.push_back(ops->dxDefineRenderTargetView(drawn, kFormat, 3, 0, 1));
      ASSERT_NE(views.back(), SHIM_ID_NONE);
      const float clear[4] = { float(kCleared[0]), float(kCleared[1]), float(kCleared[2]),
                               float(kCleared[3]) };
      ops->dxClearRenderTargetView(cid, state.get(), &dirty, views.back(), clear);
      state->renderTargetViewIds[0] = views.back();
      state->sampleMask = rows[t].sampleMask;
      dirty.flags |= DX_DIRTY_RENDER_TARGETS;
      dirty.renderTargetCount = std::max<uint8>(dirty.renderTargetCount, kRows);
      StateObjects o;
      o.blend = Blend({ BlendTarget({ ONE, ZERO, ADD, ONE, ZERO, ADD }) }, rows[t].coverage);
      o.raster = raster;
      for (uint32 b = 0; b < 4; b++) {
         Draw({ 4 * b, 0, 4 * b + 4, 16 }, Floats({ { 0.2, 0.8, 0.4, alphas[b] } }), o);
      }
      const SurfaceImageRef from = { drawn, 0, 0 }, to = { targets[t], 0, 0 };
      ops->dxResolveCopy(cid, state.get(), &dirty, &from, &to, kFormat);
   }
   for (uint32 t = 0; t < kRows; t++) {
      const std::vector<uint32> pixels = Pixels(t);
      for (uint32 b = 0; b < 4; b++) {
         const uint32 masked = uint32(std::popcount(rows[t].sampleMask & 0xF));
         const double covered = rows[t].coverage ? alphas[b] * kSamples : double(masked);
         const Rgba c = Stored({ 0.2, 0.8, 0.4, alphas[b] }), d = Stored(kCleared);
         Rgba want;
         for (uint32 ch = 0; ch < 4; ch++) {
            want[ch] = (covered * c[ch] + (kSamples - covered) * d[ch]) / kSamples;
         }
         std::ostringstream row;
         row << rows[t].name << ", alpha " << alphas[b] << " (" << covered << " samples covered)";
         ExpectRegion(pixels, { 4 * b, 0, 4 * b + 4, 16 }, want, row.str());
      }
   }
   state->renderTargetViewIds[0] = SHIM_ID_NONE;
   for (uint32 id : views) {
      ops->dxDestroyRenderTargetView(id);
   }
   ops->dxDestroyRasterizerState(raster);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

} // namespace
