/*
 * test_glRenderer.cpp --
 *
 *    The GL renderer on llvmpipe: the manager's small operations behind
 *    the tables (features, copies between surfaces, the minimum LOD, the
 *    shim's host caps and shaders, the flush when the GL is given up).
 */

#include <cmath>
#include <vector>

#include "glDrawFixture.h"
#include "GLContext.h"
#include "GLQuery.h"
#include "GLRenderer.h"
#include "GLSurface.h"
#include "GLShaderTypesInt.h"
#include "kvrMemMgr.h"
#include "zarnEmit.h"
#include "zarnText.h"

namespace {

void
Reserve(Bool on)
{
   KVRMemMgr_SetPoolReserved(on ? KVRMEMPOOL_GLRENDERER : KVRMEMPOOL_GLTRANSIENT, on);
   KVRMemMgr_SetPoolReserved(on ? KVRMEMPOOL_GLTRANSIENT : KVRMEMPOOL_GLRENDERER, on);
}

} // namespace


/* The manager started on its own, as the renderer start does, with the core powered. */
class GLRendererGlueTest : public GLDrawFixture {
protected:
   void SetUp() override
   {
      GLDrawFixture::SetUp();
      KVRRenderOps_PowerOn();
   }
   void TearDown() override
   {
      if (glManager.initialised) {
         GLManager_Destroy();
      }
      Reserve(FALSE);
      KVRRenderOps_PowerOff();
      GLDrawFixture::TearDown();
   }
   bool Init(std::map<std::string, std::string> settings = {})
   {
      if (!StartEGL(settings)) {
         return false;
      }
      Reserve(TRUE);
      return GLManager_Init();
   }
};


TEST_F(GLRendererGlueTest, Features)
{
   for (bool cpuChangeMap : { false, true }) {
      ReadConfig({ { "kvr.gl.cpuChangeMap", cpuChangeMap ? "TRUE" : "FALSE" } });
      const Bool expected[] = { FALSE, TRUE, FALSE, FALSE, FALSE, !cpuChangeMap,
                                TRUE, FALSE, FALSE, TRUE };
      for (uint32 f = 0; f <= KVR_FEATURE_MAX; f++) {
         EXPECT_EQ(GLManager_QueryFeature(f), expected[f]) << "feature " << f;
      }
   }
   ReadConfig({ { "kvr.gl.allowTransferFromBuffer", "FALSE" } });
   EXPECT_FALSE(GLManager_QueryFeature(KVR_FEATURE_TRANSFER_FROM_BUFFER));
   EXPECT_DEATH(GLManager_QueryFeature(10), "NOT_REACHED");
}


TEST_F(GLRendererGlueTest, HostCaps)
{
   ASSERT_TRUE(Init());
   ShaderTransOptions options;
   memset(&options, 0xAA, sizeof options);
   GLManager_GetHostCaps(&options);
   const uint8 expected[13] = { 1, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1 };
   EXPECT_EQ(memcmp(&options, expected, sizeof expected), 0);
   EXPECT_EQ(options.maxAliasedLineWidth, 10.0f);
   EXPECT_EQ(options.maxSmoothLineWidth, 10.0f);

   /* Without CAD lines both limits are 1. */
   GLManager_Destroy();
   ASSERT_TRUE(Init({ { "kvr.gl.cadLines", "FALSE" } }));
   GLManager_GetHostCaps(&options);
   EXPECT_EQ(options.maxAliasedLineWidth, 1.0f);
   EXPECT_EQ(options.maxSmoothLineWidth, 1.0f);
}


struct CopyCase {
   const char *name;
   uint32 srcFormat, dstFormat;
   uint32 texel;                 /* the source's one texel value */
   uint32 expected;              /* the destination's afterwards (it starts at 0) */
};

const CopyCase copyCases[] = {
   { "XRGBFromARGB", SVGA3D_A8R8G8B8, SVGA3D_X8R8G8B8, 0x80336699u, 0x80336699u },
   { "ARGBFromBGRA", SVGA3D_B8G8R8A8_UNORM, SVGA3D_A8R8G8B8, 0x11223344u, 0x11223344u },
   { "Luminance16FromD16", SVGA3D_Z_D16, SVGA3D_LUMINANCE16, 0x1234u, 0x1234u },
   { "NoOtherDepthPair", SVGA3D_Z_D32, SVGA3D_R32_FLOAT, 0x3F000000u, 0u },
   { "NoDepthToColour", SVGA3D_Z_D16, SVGA3D_R16_UNORM, 0x1234u, 0u },
};

class GLRendererCopyTest : public GLRendererGlueTest,
                           public testing::WithParamInterface<CopyCase> {};

TEST_P(GLRendererCopyTest, CopiesAsTheFormatsAllow)
{
   const CopyCase &c = GetParam();
   ASSERT_TRUE(Init());
   SurfaceImageRef src = Surface(1, c.srcFormat, 4, 4, std::vector<uint32>(16, c.texel));
   SurfaceImageRef dst = Surface(2, c.dstFormat, 4, 4, std::vector<uint32>(16, 0));
   SurfaceCopyBox box = { 0, 0, 0, 4, 4, 1, 0, 0, 0 };
   EXPECT_TRUE(GLManager_SurfaceCopy(&src, &dst, &box));
   EXPECT_EQ(Read(dst), std::vector<uint32>(16, c.expected));
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);

   SurfaceImageRef missing = { 99, 0, 0 };
   EXPECT_FALSE(GLManager_SurfaceCopy(&missing, &dst, &box));
}

INSTANTIATE_TEST_SUITE_P(Formats, GLRendererCopyTest, testing::ValuesIn(copyCases),
                         [](const testing::TestParamInfo<CopyCase> &i) {
                            return std::string(i.param.name);
                         });


TEST_F(GLRendererGlueTest, MinLODAboveTheLevelsOnlyClamps)
{
   ASSERT_TRUE(Init());
   GLSurface_HostDefine(3, SVGA3D_A8R8G8B8, GLSURFACE_KIND_2D, 0, 0x28, 0, 3, 0, 0, 0, 8, 8, 1, 1,
                        0, nullptr);
   GLSurface *s = GLSurface_Lookup(3);
   ASSERT_NE(s, nullptr);
   auto baseLevel = [s]() {
      GLSurfaceTexture_Bind(s);
      GLint level = -1;
      ulvo_glGetTexParameteriv(GLSurface_Target(s), GL_TEXTURE_BASE_LEVEL, &level);
      return level;
   };
   GLManager_SetMinLOD(3, 1.5f);
   EXPECT_EQ(s->u.tex.lodClamp, 1.5f);
   EXPECT_EQ(baseLevel(), 1);

   GLManager_SetMinLOD(3, 7.0f);
   EXPECT_EQ(s->u.tex.lodClamp, 2.0f);
   EXPECT_EQ(baseLevel(), 1);   /* left as it was */

   GLManager_SetMinLOD(42, 1.0f);   /* no such surface: nothing happens */
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLRendererGlueTest, SRGBDecodable)
{
   ASSERT_TRUE(Init());
   GLSurface_HostDefine(4, SVGA3D_B8G8R8A8_UNORM_SRGB, GLSURFACE_KIND_2D, 0, 0x28, 0, 1, 0, 0, 0,
                        4, 4, 1, 1, 0, nullptr);
   GLSurface_HostDefine(5, SVGA3D_B8G8R8A8_UNORM, GLSURFACE_KIND_2D, 0, 0x28, 0, 1, 0, 0, 0, 4,
                        4, 1, 1, 0, nullptr);
   EXPECT_TRUE(GLManager_IsSRGBDecodable(4));
   EXPECT_FALSE(GLManager_IsSRGBDecodable(5));
   EXPECT_FALSE(GLManager_IsSRGBDecodable(6));
}


/* Giving the GL context up ends the current 3D context's sample counting first. */
TEST_F(GLRendererGlueTest, ReleaseFlushesTheCurrentContext)
{
   ASSERT_TRUE(Init());
   uint32 cid = GLManager_CreateContext(SHIM_CONTEXT_DX);
   ShimDirtyState dirty = {};
   GLRenderer_SetCurrentContext((int32)cid, nullptr, &dirty);
   uint32 query = GLQuery_Define(cid, GLQUERY_OCCLUSION, 0, nullptr);
   GLQuery_Begin(query);
   GLQuery_BeginSamples(glContextTable.contexts[cid]);

   GLSlotWrap<ulvo_glEndQuery> ends;
   KVRLock_AcquireGL();
   KVRLock_ReleaseGL();
   EXPECT_EQ(ends.Calls(), 1u);
   KVRLock_AcquireGL();
   KVRLock_ReleaseGL();   /* nothing runs any more */
   EXPECT_EQ(ends.Calls(), 1u);

   KVRLock_AcquireGL();
   GLManager_Destroy();
   KVRLock_ReleaseGL();
}


/* A shader of the shim becomes a table entry; destroying it leaves no slot naming it. */
TEST_F(GLRendererGlueTest, ShadersOfTheShim)
{
   ASSERT_TRUE(Init());
   const char text[] =
      "FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\n0: MOV OUT[0], IN[0]\n"
      "1: END\n";
   ZarnProgram program = {};
   program.words = ZarnText_ParseProgram(text, nullptr, nullptr);
   ASSERT_NE(program.words, nullptr);
   const uint64 before = KVRMemMgr_GetPoolActive(KVRMEMPOOL_GLSHADER);

   GLManager_DefineShader(SHIM_STAGE_PS, 5, &program, nullptr);
   GLManager_DefineShader(SHIM_STAGE_PS, 5, &program, nullptr);   /* replaces it */
   GLShaderZarnShader *shader = glManager.shaderTable[6];
   ASSERT_NE(shader, nullptr);
   EXPECT_NE(shader->body, nullptr);
   glManager.boundShaders[SHIM_STAGE_PS] = shader;
   glManager.dirty = {};

   GLManager_DestroyShader(5);
   EXPECT_EQ(glManager.shaderTable[6], nullptr);
   EXPECT_EQ(glManager.boundShaders[SHIM_STAGE_PS], nullptr);
   EXPECT_EQ(glManager.dirty.flags, GLMANAGER_DIRTY_SHADER_DESTROYED);
   EXPECT_EQ(glManager.dirty.stageMask, 0xFF);
   EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_GLSHADER), before);

   /* An unbound shader leaves the dirty record alone; the stop takes what is left. */
   GLManager_DefineShader(SHIM_STAGE_PS, 16383, &program, nullptr);
   GLManager_DefineShader(SHIM_STAGE_PS, 16384, &program, nullptr);   /* past the table */
   glManager.dirty = {};
   GLManager_DestroyShader(3);
   EXPECT_EQ(glManager.dirty.flags, 0u);
   ZarnEmit_FreeProgram(program.words);
   GLManager_Destroy();
   EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_GLSHADER), 0u);
}
