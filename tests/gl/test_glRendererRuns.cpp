/*
 * test_glRendererRuns.cpp --
 *
 *    The started GL renderer at work through its public tables. A 3D
 *    draw: the
 *    renderer started through its own table and installed, the DX
 *    context and the surfaces made by the live render operations, the
 *    view, the shim's built-in blit vertex program and fill program, and
 *    the draw handed to the renderer's host table as the shim hands its
 *    own draws (the fill program's CONST[0] is the pixel stage's first
 *    float constant of the legacy state). The target read back through
 *    surfaceDownload holds the colour. A device loss: the context asks
 *    for reset notification unless the settings say otherwise, and a
 *    fence wait after a reset reports the loss once and hands the lost
 *    renderer to the core's deferred work.
 */

#include <string.h>

#include <stdlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "glRendererFixture.h"
#include "glTest.h"
#include "glShimStateFixture.h"
#include "GLRenderer.h"
#include "kvrHostOps.h"
#include "fakeCore.h"
#include "kvrMemMgr.h"
#include "kvrRenderOps.h"
#include "kvrRendererCaps.h"
#include "svga3dRenderStates.h"
#include "zarnShaders.h"

namespace {

constexpr uint32 kSize = 8;
constexpr uint32 kUsageDynamic = 2;
constexpr uint32 kFillSolid = 3;
/* Program ids the shim has not handed out: the host table takes any below its size. */
constexpr uint32 kVertexProgram = 16000, kFillProgram = 16001;

/* The built-in fill program's colour and what an RGBA8 texel of it reads. */
const float kColour[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
constexpr uint32 kColourTexel = 0xFFBF8040u;


class GLRendererRunsTest : public GLRendererFixture {
protected:
   /* A surface of the guest's through the live table. */
   static KVRSurfaceID Define(uint16 bind, uint32 dimension, uint32 format, SurfaceExtent size)
   {
      return KVRRenderOps_DefineSurface(KVRRenderOps_Live(), bind, kUsageDynamic, dimension, 0,
                                        KVR_SURFACE_KIND_HOSTED, format, 1, 1, 0, 0, size, 1, 0,
                                        NULL);
   }

   /* Bytes into a buffer through a discarding mapping, as the shim writes its own. */
   static bool Write(KVRSurfaceID sid, const void *data, uint32 n)
   {
      const SurfaceImageRef ref = { sid, 0, 0 };
      const SurfaceBox box = { 0, 0, 0, n, 1, 1 };
      KVRSurfaceMapping m = {};
      if (!KVRRenderOps_Live()->mapSurface(&ref, &box, KVR_MAP_WRITE | KVR_MAP_DISCARD, &m) ||
          m.image.data == NULL) {
         return false;
      }
      memcpy(m.image.data, data, n);
      KVRRenderOps_Live()->unmapSurface(&m);
      return true;
   }

   /* A finished built-in program handed to the host as the shim hands its own. */
   static void DefineBuiltIn(uint32 stage, uint32 id, uint32 *words)
   {
      ZarnProgram program = {};
      program.words = words;
      GLRendererHostOps.hostDefineShader(stage, id, &program, NULL);
      ZarnEmit_FreeProgram(words);
   }
};

} // namespace


TEST_F(GLRendererRunsTest, FillProgramDrawReadsBackItsColour)
{
   ASSERT_TRUE(Start()) << log.All();
   const KVRRenderOps *ops = KVRRenderOps_Live();
   const KVRHostOps &host = GLRendererHostOps;

   uint32 cid = ops->dxDefineContext();
   ASSERT_NE(cid, SHIM_ID_NONE);
   KVRSurfaceID target = Define(KVR_BIND_RENDER_TARGET | KVR_BIND_SHADER_RESOURCE,
                                KVR_DIMENSION_2D, SVGA3D_R8G8B8A8_UNORM,
                                SurfaceExtent{ kSize, kSize, 1 });
   ASSERT_NE(target, KVR_SURFACE_ID_NONE);
   ShimViewDesc desc = {};
   desc.kind = SHIM_VIEW_RENDER_TARGET;
   desc.sid = target;
   desc.format = SVGA3D_R8G8B8A8_UNORM;
   desc.dimension = KVR_DIMENSION_2D;
   desc.mipCount = 1;
   desc.layerCount = 1;
   uint64 view = host.hostDefineView(&desc);
   ASSERT_NE(view, 0u);

   /* Four vertices of the blit layout (position, two coordinates): a strip over all. */
   std::vector<float> strip(4 * 12, 0.0f);
   const float corners[4][2] = { { -1, -1 }, { 1, -1 }, { -1, 1 }, { 1, 1 } };
   for (uint32 v = 0; v < 4; v++) {
      strip[v * 12 + 0] = corners[v][0];
      strip[v * 12 + 1] = corners[v][1];
      strip[v * 12 + 3] = 1.0f;
   }
   const uint32 stripBytes = uint32(strip.size() * sizeof(float));
   KVRSurfaceID vertices = Define(KVR_BIND_VERTEX_BUFFER, KVR_DIMENSION_BUFFER, SVGA3D_BUFFER,
                                  SurfaceExtent{ stripBytes, 1, 1 });
   ASSERT_TRUE(Write(vertices, strip.data(), stripBytes));
   DefineBuiltIn(SHIM_STAGE_VS, kVertexProgram, ZarnShaders_BuildBlitVS());
   DefineBuiltIn(SHIM_STAGE_PS, kFillProgram, ZarnShaders_ConstructorTable[0]());
   ShimElementLayout *layout = ZarnShaders_CreateBlitInputLayout();

   /* The context's state as the shim hands it over, everything changed. */
   std::unique_ptr<ShimStateFixture> shim(new ShimStateFixture);
   std::unique_ptr<LegacyContextState> legacy(new LegacyContextState());
   memcpy(legacy->constants[SHIM_STAGE_PS].floats[0], kColour, sizeof kColour);
   shim->state.legacyState = legacy.get();
   shim->BindShader(SHIM_STAGE_VS, kVertexProgram);
   shim->BindShader(SHIM_STAGE_PS, kFillProgram);
   shim->SetTopology(SVGA3D_PRIMITIVE_TRIANGLESTRIP);
   shim->state.renderState.fillMode = kFillSolid;
   shim->state.renderState.cullMode = SVGA3D_FACE_NONE;
   shim->state.elementLayout = layout;
   shim->state.vertexBuffers[0] = { vertices, 48, 0, 0 };
   shim->state.renderTargetViews[0] = view;
   shim->state.viewports[0] = { 0, 0, float(kSize), float(kSize), 0, 1 };
   host.hostDraw(cid, &shim->state, &shim->dirty, 4, 0);

   std::vector<uint32> texels(kSize * kSize, 0xDEADBEEFu);
   SDrawImage out = { SVGA3D_R8G8B8A8_UNORM, kSize, kSize, 1, kSize * 4, kSize * kSize * 4,
                      reinterpret_cast<uint8 *>(texels.data()) };
   const SurfaceImageRef ref = { target, 0, 0 };
   const SurfaceCopyBox box = { 0, 0, 0, kSize, kSize, 1, 0, 0, 0 };
   ops->surfaceDownload(&ref, &out, &box);
   EXPECT_EQ(texels, std::vector<uint32>(kSize * kSize, kColourTexel));
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);

   /* A second colour in the same state draws over the first. */
   const float blue[4] = { 0.0f, 0.0f, 1.0f, 1.0f };
   memcpy(legacy->constants[SHIM_STAGE_PS].floats[0], blue, sizeof blue);
   shim->dirty.flags |= SHIM_DIRTY_CONSTANTS;
   shim->dirty.ranges[SHIM_STAGE_PS].floats = { 0, 0 };
   host.hostDraw(cid, &shim->state, &shim->dirty, 4, 0);
   ops->surfaceDownload(&ref, &out, &box);
   EXPECT_EQ(texels, std::vector<uint32>(kSize * kSize, 0xFFFF0000u));

   host.hostDestroyShader(kFillProgram);
   host.hostDestroyShader(kVertexProgram);
   host.hostDestroyView(view);
   KVRMemMgr_Free(KVRMEMPOOL_SHIM3DCONTEXT, layout);
   ops->dxDestroyContext(cid);
   for (KVRSurfaceID sid : { target, vertices }) {
      KVRRenderOps_DestroySurface(ops, sid);
   }
}


struct ResetCase {
   const char *name;
   bool egl;
   std::map<std::string, std::string> settings;
   bool robust;                  /* the context asks to report resets */
};

const ResetCase resetCases[] = {
   { "EGL", true, {}, true },
   { "EGLWithoutRobustness", true, { { "kvr.gl.useArbRobustness", "FALSE" } }, false },
   { "GLX", false, { { "kvr.gl.allowCompatProfile", "FALSE" } }, true },
   { "GLXWithoutResetRecovery", false,
     { { "kvr.gl.allowCompatProfile", "FALSE" }, { "kvr.gl.useResetRecovery", "FALSE" } }, false },
};

class GLRendererResetTest : public GLRendererRunsTest,
                            public testing::WithParamInterface<ResetCase> {};

/*
 * A reset status faked after the start: a robust context's fence wait
 * reports the loss once and schedules deferred bit 1; another never asks.
 */
TEST_P(GLRendererResetTest, FenceWaitReportsALossOnlyOnAResetContext)
{
   const ResetCase &c = GetParam();
   ASSERT_TRUE(Start(c.settings, c.egl)) << log.All();
   /* GLX asks only where the binding can (Xvfb's Mesa cannot). */
   const bool robust =
      c.robust && (c.egl || ulvoExt_GLX_ARB_create_context_robustness.supported);
   EXPECT_EQ(glManager.robustContext, robust ? 1 : 0);
   const KVRRenderOps *ops = KVRRenderOps_Live();
   /* A reset, which llvmpipe never has: the handler reports it. */
   GLSlotWrap<ulvo_glGetGraphicsResetStatus> reset(
      []() -> GLenum { return GL_GUILTY_CONTEXT_RESET; });
   for (int i = 0; i < 2; i++) {
      ops->waitFence(ops->insertFence());
   }
   EXPECT_EQ(reset.Calls(), robust ? 1u : 0u);
   EXPECT_EQ(Count("-- OpenGL Device Lost: (8253) -- \n"), robust ? 1u : 0u);
   EXPECT_EQ(FakeCore_CountCalls("KVR_ScheduleDeferredWork(1)"), robust ? 1u : 0u);
   EXPECT_EQ(glManager.deviceLost, robust ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Contexts, GLRendererResetTest, testing::ValuesIn(resetCases),
                         [](const testing::TestParamInfo<ResetCase> &i) {
                            return std::string(i.param.name);
                         });
