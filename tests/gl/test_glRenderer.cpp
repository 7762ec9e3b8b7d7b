/*
 * test_glRenderer.cpp --
 *
 *    The GL renderer on llvmpipe: the manager's small operations behind
 *    the tables (features, copies between surfaces, the minimum LOD, the
 *    shim's host caps and shaders, the flush when the GL is given up), the
 *    renderer's start and stop with their failures, and the tables.
 */

#include <cmath>
#include <vector>

#include "glDrawFixture.h"
#include "glRendererFixture.h"
#include "GLContext.h"
#include "GLQuery.h"
#include "GLQuirkInt.h"
#include "GLRenderer.h"
#include "GLShaderTypesInt.h"
#include "GLSurface.h"
#include "kvrMemMgr.h"
#include "ulvoInt.h"
#include "zarnEmit.h"
#include "zarnText.h"

/* The manager started on its own, as the renderer start does, with the core powered. */
class GLRendererGlueTest : public GLDrawFixture {
protected:
   // The manager is started only once EGL is up, since && stops at the first failure. The tests
   // wrap this in ASSERT_TRUE because what follows needs both.
   bool Init(std::map<std::string, std::string> settings = {})
   {
      return StartEGL(settings) && StartManager();
   }
};


TEST_F(GLRendererGlueTest, Features)
{
   for (bool cpuChangeMap : { false, true }) {
      ReadConfig({ { "kvr.gl.cpuChangeMap", cpuChangeMap ? "TRUE" : "FALSE" } });
      // The index is the feature id. Entry 5 alone follows the setting: with kvr.gl.cpuChangeMap
      // TRUE it is FALSE, and with FALSE it is TRUE.
      const Bool expected[] = { FALSE, TRUE, FALSE, FALSE, FALSE, !cpuChangeMap,
                                TRUE, FALSE, FALSE, TRUE };
      // The bound is inclusive, so the array needs an entry for KVR_FEATURE_MAX itself. Raising
      // that constant without adding an entry would read past the array.
      for (uint32 f = 0; f <= KVR_FEATURE_MAX; f++) {
         EXPECT_EQ(GLManager_QueryFeature(f), expected[f]) << "feature " << f;
      }
   }
   ReadConfig({ { "kvr.gl.allowTransferFromBuffer", "FALSE" } });
   EXPECT_FALSE(GLManager_QueryFeature(KVR_FEATURE_TRANSFER_FROM_BUFFER));
   // An id outside the known ones is a programming error that ends the process, not a FALSE
   // answer. EXPECT_DEATH runs the call in a child process, so the test itself goes on.
   EXPECT_DEATH(GLManager_QueryFeature(10), "NOT_REACHED");
}


TEST_F(GLRendererGlueTest, HostCaps)
{
   ASSERT_TRUE(Init());
   ShaderTransOptions options;
   // The fill makes a field that the call leaves unwritten visible: 0xAA is neither of the flag
   // values 0 and 1, and as a float pattern it is not 10.0f.
   memset(&options, 0xAA, sizeof options);
   GLManager_GetHostCaps(&options);
   // The first 13 bytes of the struct are compared raw, in declaration order. Moving or inserting
   // a field among them means changing this array as well.
   const uint8 expected[13] = { 1, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1 };
   EXPECT_EQ(memcmp(&options, expected, sizeof expected), 0);
   EXPECT_EQ(options.maxAliasedLineWidth, 10.0f);
   EXPECT_EQ(options.maxSmoothLineWidth, 10.0f);

   /* Without CAD lines both limits are 1. */
   GLManager_Destroy();
   ASSERT_TRUE(Init({ { "kvr.gl.cadLines", "FALSE" } }));
   // The struct is not refilled here. The 10.0f left by the first call does the same work: a limit
   // that is not written again would still read 10 and fail.
   GLManager_GetHostCaps(&options);
   EXPECT_EQ(options.maxAliasedLineWidth, 1.0f);
   EXPECT_EQ(options.maxSmoothLineWidth, 1.0f);
}


// One format pair for GLManager_SurfaceCopy. Both values are raw texel bits, so a copy that is
// carried out shows the same bits in the destination, and a pair that is not copied leaves its 0.
struct CopyCase {
   const char *name;
   uint32 srcFormat, dstFormat;
   uint32 texel;                 /* the source's one texel value */
   uint32 expected;              /* the destination's afterwards (it starts at 0) */
};

// Of the three rows with a depth source, only D16 to LUMINANCE16 moves its bits. In the first row
// the top byte 0x80 survives even though the destination format is X8.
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
   // The call returns true for the pairs that copy nothing too, so the result does not tell
   // whether texels moved. Only the read of the destination below does.
   EXPECT_TRUE(GLManager_SurfaceCopy(&src, &dst, &box));
   EXPECT_EQ(Read(dst), std::vector<uint32>(16, c.expected));
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);

   // No surface 99 was defined. A missing surface is what makes the call return false, unlike a
   // format pair it does not copy.
   SurfaceImageRef missing = { 99, 0, 0 };
   EXPECT_FALSE(GLManager_SurfaceCopy(&missing, &dst, &box));
}

INSTANTIATE_TEST_SUITE_P(Formats, GLRendererCopyTest, testing::ValuesIn(copyCases),
                         [](const testing::TestParamInfo<CopyCase> &i) {
                            // GoogleTest takes only letters, digits and underscores here and wants
                            // the names unique, which limits what a new row may use as its name.
                            return std::string(i.param.name);
                         });


TEST_F(GLRendererGlueTest, MinLODAboveTheLevelsOnlyClamps)
{
   ASSERT_TRUE(Init());
   // An 8x8 texture with three levels (8, 4 and 2 texels wide), so the highest level index is 2.
   GLSurface_HostDefine(3, SVGA3D_A8R8G8B8, GLSURFACE_KIND_2D, 0, 0x28, 0, 3, 0, 0, 0, 8, 8, 1, 1,
                        0, nullptr);
   GLSurface *s = GLSurface_Lookup(3);
   ASSERT_NE(s, nullptr);
   // Reads the base level back from the GL itself, not from the surface's record. The texture is
   // bound first because the query answers for the bound one, and -1 stays in place if the query
   // writes nothing.
   auto baseLevel = [s]() {
      GLSurfaceTexture_Bind(s);
      GLint level = -1;
      ulvo_glGetTexParameteriv(GLSurface_Target(s), GL_TEXTURE_BASE_LEVEL, &level);
      return level;
   };
   // The clamp keeps its fraction while the base level is a whole number: 1.5 is stored as 1.5 and
   // gives base level 1.
   GLManager_SetMinLOD(3, 1.5f);
   EXPECT_EQ(s->u.tex.lodClamp, 1.5f);
   EXPECT_EQ(baseLevel(), 1);

   // 7 lies above the last level, so the stored clamp is cut to 3 - 1 = 2. The base level does not
   // follow it to 2.
   GLManager_SetMinLOD(3, 7.0f);
   EXPECT_EQ(s->u.tex.lodClamp, 2.0f);
   EXPECT_EQ(baseLevel(), 1);   /* left as it was */

   GLManager_SetMinLOD(42, 1.0f);   /* no such surface: nothing happens */
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLRendererGlueTest, SRGBDecodable)
{
   ASSERT_TRUE(Init());
   // Surfaces 4 and 5 differ only in the sRGB format, so the format alone decides the answer. Id 6
   // is never defined and must answer false, not fail.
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
   // The context has to be current before the sampling starts, because the flush on release works
   // on the current context.
   GLRenderer_SetCurrentContext((int32)cid, nullptr, &dirty);
   uint32 query = GLQuery_Define(cid, GLQUERY_OCCLUSION, 0, nullptr);
   GLQuery_Begin(query);
   GLQuery_BeginSamples(glContextTable.contexts[cid]);

   // The wrapper goes in after sampling has begun, so it counts only the glEndQuery calls made
   // from here on.
   GLSlotWrap<ulvo_glEndQuery> ends;
   // The release is what ends the sampling: one pair of calls gives one glEndQuery. The second
   // pair finds nothing running, so the count stays at 1.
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
   // The baseline is taken before both definitions. The pool returning to it after a single
   // destroy shows that redefining id 5 also freed the shader it replaced.
   const uint64 before = KVRMemMgr_GetPoolActive(KVRMEMPOOL_GLSHADER);

   GLManager_DefineShader(SHIM_STAGE_PS, 5, &program, nullptr);
   GLManager_DefineShader(SHIM_STAGE_PS, 5, &program, nullptr);   /* replaces it */
   // Program ids are offset by one in the table: id 5 sits in slot 6.
   GLShaderZarnShader *shader = glManager.shaderTable[6];
   ASSERT_NE(shader, nullptr);
   EXPECT_NE(shader->body, nullptr);
   // The shader is bound by hand, with no draw, and the dirty record is cleared afterwards.
   // Whatever the record holds later was therefore put there by the destroy.
   glManager.boundShaders[SHIM_STAGE_PS] = shader;
   glManager.dirty = {};

   GLManager_DestroyShader(5);
   EXPECT_EQ(glManager.shaderTable[6], nullptr);
   EXPECT_EQ(glManager.boundShaders[SHIM_STAGE_PS], nullptr);
   EXPECT_EQ(glManager.dirty.flags, GLMANAGER_DIRTY_SHADER_DESTROYED);
   // All eight stage bits are set although the shader was bound to one stage only.
   EXPECT_EQ(glManager.dirty.stageMask, 0xFF);
   EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_GLSHADER), before);

   /* An unbound shader leaves the dirty record alone; the stop takes what is left. */
   GLManager_DefineShader(SHIM_STAGE_PS, 16383, &program, nullptr);
   GLManager_DefineShader(SHIM_STAGE_PS, 16384, &program, nullptr);   /* past the table */
   glManager.dirty = {};
   // Nothing was defined under id 3, and the bound slot was emptied above, so this destroy has
   // nothing to unbind and must not mark anything.
   GLManager_DestroyShader(3);
   EXPECT_EQ(glManager.dirty.flags, 0u);
   // The words belong to the test: four definitions were handed the same pointer, and this is the
   // one free. It comes before the manager's stop, so the shader still in the table must not need
   // them any more.
   ZarnEmit_FreeProgram(program.words);
   GLManager_Destroy();
   EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_GLSHADER), 0u);
}


/*
 * The renderer's start and stop through its own table, installed as the
 * render dispatch installs it.
 */

namespace {

// This is matched as part of whole log lines, so it has to equal the GL's renderer string exactly.
// A Mesa or LLVM build that names itself differently fails the tests that use it.
const char kLlvmpipe[] = "llvmpipe (LLVM 15.0.6, 256 bits)";

} // namespace

class GLRendererTest : public GLRendererFixture {
protected:
   void SetUp() override
   {
      GLRendererFixture::SetUp();
      // The cache survives a stop of the renderer, so without this a case would take the path for
      // already known quirks whenever an earlier one in the same process had filled it.
      memset(glQuirkCache, 0, sizeof glQuirkCache);   /* every case collects the quirks first */
   }
   /* The index of the first log line at or after from that contains needle. */
   size_t Find(const std::string &needle, size_t from = 0)
   {
      std::vector<std::string> lines = log.Lines();
      // A start of npos is allowed: the loop does not run and npos comes back. Chained searches
      // rely on this, as one missing line makes the later ones fail too.
      for (size_t i = from; i < lines.size(); i++) {
         if (lines[i].find(needle) != std::string::npos) {
            return i;
         }
      }
      return std::string::npos;
   }
   static bool GLLoaded() { return ulvoState.glHandle != nullptr; }
   /* Groups 46 and 59 hold their whole limits in the 3D pool only while reserved. */
   static bool Reserved() { return KVRMemMgr_GetPoolActive(KVRMEMPOOL_3D) != 0; }
};


TEST_F(GLRendererTest, StartsOnEGLAndGLX)
{
   for (bool egl : { true, false }) {
      SCOPED_TRACE(egl ? "EGL" : "GLX");
      // The log keeps growing over both rounds. Searching from its present length stops the GLX
      // round from matching lines of the EGL round.
      const size_t from = log.Lines().size();
      memset(glQuirkCache, 0, sizeof glQuirkCache);
      ASSERT_TRUE(Start({ { "kvr.gl.allowCompatProfile", egl ? "TRUE" : "FALSE" } }, egl));
      // Each search starts at the previous hit, so the checks cover the order of the lines as well
      // as their presence: version, limits, quirks, starting, started.
      size_t version = Find("GLRenderer: OpenGL Version: ", from);
      size_t limits = Find("GLManager: Host supports ", version);
      size_t quirks = Find(std::string("GLQuirk_Check: Collected GLQuirk on gpu ") + kLlvmpipe +
                           "\n", limits);
      size_t starting =
         Find(std::string("GL Renderer: Starting on \"") + kLlvmpipe + "\"\n", quirks);
      EXPECT_NE(version, std::string::npos);
      EXPECT_NE(limits, std::string::npos);
      EXPECT_NE(quirks, std::string::npos);
      EXPECT_NE(starting, std::string::npos);
      EXPECT_NE(Find("Started Shim3D\n", starting), std::string::npos);

      EXPECT_EQ(caps.has3D, 1);
      EXPECT_EQ(caps.maxPointSize, 255.0f);
      EXPECT_EQ(caps.maxTextureSize, 16384u);
      EXPECT_EQ(caps.maxVolumeExtent, 2048u);
      EXPECT_EQ(caps.maxAnisotropy, 16u);
      EXPECT_EQ(caps.lineStipple, 1);
      EXPECT_EQ(caps.provokingVertex, 1);
      EXPECT_EQ(caps.maxConstantBuffers, 14u);
      // The five flags are joined bit by bit, so a single 0 among them turns the result into 0.
      EXPECT_EQ(caps.sm41 & caps.sm5 & caps.multisample2x & caps.multisample4x &
                   caps.msFullQuality, 1);
      EXPECT_EQ(caps.logicOps, 1);
      EXPECT_EQ(caps.logicBlendOps, 1);
      EXPECT_EQ(caps.maxForcedSampleCount, 4u);
      EXPECT_EQ(caps.gl43, 1);
      EXPECT_TRUE(GLRenderer_IsStarted());
      EXPECT_TRUE(Reserved());
      EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
      Stop();
   }
}


TEST_F(GLRendererTest, StopsAndStartsAgain)
{
   ASSERT_TRUE(Start());
   const KVRRendererCaps first = caps;
   /* A guest context and surface that the stop must take down. */
   uint32 cid = GLRendererOps.dxDefineContext();
   EXPECT_NE(cid, 0xFFFFFFFFu);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);

   // The stop is called through the table itself and the uninstall follows by hand, so that the
   // state between the two starts can be examined. The fixture's installed flag is cleared to
   // match.
   GLRendererOps.stopRenderer();
   KVRRenderOps_Uninstall();
   installed = false;
   EXPECT_EQ(Count("GL Renderer: Stopping\n"), 1u);
   EXPECT_FALSE(GLLoaded());
   EXPECT_FALSE(GLRenderer_IsStarted());
   EXPECT_FALSE(Reserved());
   EXPECT_EQ(glManager.initialised, 0);
   // An empty string means that no memory pool is still in use, so the context defined above,
   // which the test never destroys, was freed by the stop.
   EXPECT_EQ(BusyPool(), "");

   ASSERT_TRUE(Start());
   // The second start finds the cache filled by the first and logs this line instead of the one
   // about collecting quirks.
   EXPECT_EQ(Count(std::string("GLQuirk_Check: GLManager has GLQuirk info for gpu ") +
                   kLlvmpipe + ", only set up untestable quirks.\n"), 1u);
   // The comparison covers the whole struct, padding included, so a restart must fill it byte for
   // byte as the first start did.
   EXPECT_EQ(memcmp(&caps, &first, sizeof caps), 0);
   Stop();
   EXPECT_EQ(Count("GL Renderer: Stopping\n"), 2u);
   EXPECT_EQ(BusyPool(), "");
}


struct StartFailCase {
   const char *name;
   std::map<std::string, std::string> settings;
   const char *versionOverride;  /* MESA_GL_VERSION_OVERRIDE, or NULL */
   std::vector<const char *> lines;
};

// The rows fail at different depths of the start: the manager refuses a GL that did load, the
// library cannot be loaded at all, and the host part rejects version 3.1.
const StartFailCase startFailCases[] = {
   { "ManagerRefusesHost", { { "ulvo.GL_ARB_sampler_objects", "0" } }, nullptr,
     { "GLManager: Required extension GL_ARB_sampler_objects is missing.\n",
       "GLWindow: GLManager alloc failed\n" } },
   { "NoLibrary", { { "ulvo.libGL", "/nonexistent-tessil-gl/libGL.so.1" } }, nullptr,
     { "GLWindow: GLHost_InitGL failed\n" } },
   { "ThreeOne", {}, "3.1", { "GLWindow: GLHost init failed\n" } },
};

class GLRendererFailTest : public GLRendererTest,
                           public testing::WithParamInterface<StartFailCase> {};

/* Mesa reads its version override once per process. */
TEST_P(GLRendererFailTest, FailsAndLeavesNothing)
{
   const StartFailCase &c = GetParam();
   std::map<std::string, std::string> env;
   if (c.versionOverride != nullptr) {
      env["MESA_GL_VERSION_OVERRIDE"] = c.versionOverride;
   }
   // The checks run in another process, so they gather their failures as text and return it. An
   // empty string means that all of them held.
   ExpectInFreshProcess(env, [this, &c]() -> std::string {
      std::string failures;
      auto expect = [&failures](bool ok, const std::string &what) {
         if (!ok) {
            failures += what + "\n";
         }
      };
      // The second attempt shows that a failed start does not block or change the next one. The
      // log is kept between them, so each expected line appears once after the first attempt and
      // twice after the second.
      for (int attempt = 1; attempt <= 2; attempt++) {
         expect(!Start(c.settings), "start fails");
         for (const char *line : c.lines) {
            expect(Count(line) == (size_t)attempt, std::string("logged: ") + line);
         }
         expect(Count("GL Renderer: Starting on") == 0, "no start line");
         expect(!GLLoaded(), "GL unloaded");
         expect(!Reserved(), "reservations released");
         expect(!GLRenderer_IsStarted(), "not started");
         expect(glManager.initialised == 0, "manager not initialised");
         expect(BusyPool().empty(), "pool " + BusyPool() + " empty");
      }
      return failures;
   });
}

INSTANTIATE_TEST_SUITE_P(Starts, GLRendererFailTest, testing::ValuesIn(startFailCases),
                         [](const testing::TestParamInfo<StartFailCase> &i) {
                            return std::string(i.param.name);
                         });


/*
 * The tables, slot by slot.
 */

namespace {

/* Render slots that no renderer fills. */
const uint32 kReservedRenderSlots[] = { 7, 10, 32, 33, 34, 35, 36, 37 };

// Reads a table as a plain array of pointers and returns the indices of the null ones in ascending
// order. This holds only while the table consists of nothing but pointers; a field of another type
// would shift or falsify the indices.
template <typename Table>
std::vector<uint32>
EmptySlots(const Table &table)
{
   std::vector<uint32> empty;
   const void *const *slots = reinterpret_cast<const void *const *>(&table);
   for (uint32 i = 0; i < sizeof table / sizeof(void *); i++) {
      if (slots[i] == nullptr) {
         empty.push_back(i);
      }
   }
   return empty;
}

} // namespace


TEST(GLRendererTables, EverySlotIsFilled)
{
   // The size is pinned because the reserved slots are listed by index. Adding or removing an
   // operation stops the build here until that list has been checked.
   static_assert(sizeof(KVRRenderOps) == 118 * sizeof(void *), "118 render slots");
   // The lists must be equal, so the test fails both when a slot loses its function and when a
   // reserved slot gains one.
   EXPECT_EQ(EmptySlots(GLRendererOps),
             std::vector<uint32>(std::begin(kReservedRenderSlots),
                                 std::end(kReservedRenderSlots)));
   EXPECT_EQ(EmptySlots(GLRendererHostOps), std::vector<uint32>());

   /* A few slots by name. */
   EXPECT_EQ(GLRendererOps.startRenderer, &GLRenderer_Start);
   EXPECT_EQ(GLRendererOps.surfaceUploadSamples, &ShimMS_WriteSamples);
   EXPECT_EQ(GLRendererOps.surfaceDownloadSamples, &ShimMS_ReadSamples);
   EXPECT_EQ(GLRendererOps.surfaceCopy, GLRendererOps.referenceSurfaceCopy);
   EXPECT_EQ(GLRendererOps.dxQueryBegin, GLRendererOps.beginQuery);
   // Despite the slot's name, the function in it answers whether a surface's format is sRGB
   // decodable.
   EXPECT_EQ(GLRendererHostOps.hostIsPersistentBuffer, &GLManager_IsSRGBDecodable);
   EXPECT_EQ(GLRendererHostOps.hostGetCaps, &GLManager_GetHostCaps);
}


/* A set counter waits in the view; copies and reads take it, else the counter buffer's. */
TEST_F(GLRendererGlueTest, StructureCounts)
{
   ASSERT_TRUE(Init());
   GLSurface_HostDefine(8, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0, 0x108, 0, 1, 0, 0, 0, 64, 1,
                        1, 1, 4, nullptr);
   GLSurface_HostDefine(9, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0, 0x1, 0, 1, 0, 0, 0, 16, 1, 1,
                        1, 0, nullptr);
   // The view covers 16 elements of 4 bytes, the whole 64-byte surface 8, and its counter starts
   // at 5.
   GLTextureView *view = GLTextureView_CreateEx(GLVIEW_UNORDERED, 8, SVGA3D_R32_UINT, 0,
                                                GLVIEW_DIM_BUFFER, 0, 1, 0, 1, 0, 16,
                                                GLVIEW_UAV_COUNTERS, 5, 0, 0, 0);
   ASSERT_NE(view, nullptr);
   ASSERT_NE(view->counterBuffer, 0u);
   // The handle is the view's address as an integer, so it is valid only until the view is
   // destroyed at the end.
   const uint64 handle = reinterpret_cast<uint64>(view);
   auto destination = [](uint32 offset) {
      uint32 value = 0;
      ulvo_glGetNamedBufferSubData(GLSurface_Lookup(9)->glName, offset, sizeof value, &value);
      return value;
   };

   uint32 count = 0;
   GLManager_GetStructureCount(handle, &count);
   EXPECT_EQ(count, 5u);
   GLManager_CopyStructureCount(handle, 9, 4);
   EXPECT_EQ(destination(4), 5u);

   GLManager_SetStructureCount(handle, 9);
   GLManager_GetStructureCount(handle, &count);
   EXPECT_EQ(count, 9u);
   // The last place that fits: 12 + 4 = 16, the size of surface 9.
   GLManager_CopyStructureCount(handle, 9, 12);
   EXPECT_EQ(destination(12), 9u);
   GLManager_CopyStructureCount(handle, 9, 14);   /* would run past the buffer: nothing */
   // Offset 14 would need 18 bytes. The value at 12 covers bytes 12 to 15, so even a copy cut off
   // at the buffer's end would change it.
   EXPECT_EQ(destination(12), 9u);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
   GLTextureView_Destroy(view);
}


/*
 * The change map by the GPU: the changed tile's bits, its pixels in the
 * BGRX buffer, and the reference brought up to the changed box.
 */
TEST_F(GLRendererGlueTest, ChangeMapByTheGPU)
{
   ASSERT_TRUE(Init());
   std::vector<uint32> before(64 * 64, 0xFF102030), after = before;
   // The block covers x 16 to 23 and y 8 to 15, exactly one tile of 8x8 pixels: column 16 / 8 = 2,
   // row 8 / 8 = 1.
   for (uint32 y = 8; y < 16; y++) {
      for (uint32 x = 16; x < 24; x++) {
         after[y * 64 + x] = 0xFF405060;
      }
   }
   SurfaceImageRef reference = Surface(1, SVGA3D_A8R8G8B8, 64, 64, before);
   SurfaceImageRef current = Surface(2, SVGA3D_A8R8G8B8, 64, 64, after);
   Region changed;
   Region_Init(&changed);
   Rect all = { 0, 0, 64, 64 };
   // The region names the whole surface as possibly changed, so picking out the one tile is left
   // to the comparison of the two surfaces.
   Region_UnionRect(&changed, &all);
   const int32 kind = KVR_CHANGE_MAP_TILES;
   std::vector<uint8> bitmap(64, 0);
   std::vector<uint32> bgrx(64 * 64, 0);
   uint32 length = 0;
   GLManager_ChangeMapBltToBGRX(reference.sid, current.sid, &changed, &kind, bitmap.data(),
                                (uint32)bitmap.size(), &length,
                                reinterpret_cast<uint8 *>(bgrx.data()), 0, 64 * 4);
   Region_Cleanup(&changed);
   ASSERT_GT(length, 0u);
   /* Tile row 1, column 2 only. */
   std::vector<uint8> expected(length, 0);
   // 64 pixels make 8 tile rows, so a row takes length / 8 bytes and row 1 starts at that index.
   // Column 2 is bit 2, counted from the lowest: 1 << 2 = 0x04.
   expected[length / 8 * 1] = 0x04;
   EXPECT_EQ(std::vector<uint8>(bitmap.begin(), bitmap.begin() + length), expected);
   // Pixel (20, 10) lies inside the changed block. The buffer started at 0, so the colour can only
   // have come from the call; the unused top byte is masked off.
   EXPECT_EQ(bgrx[10 * 64 + 20] & 0xFFFFFF, 0x405060u);
   EXPECT_EQ(Read(reference), after);
}


/*
 * Surfaces through the installed table: defined by the shim for the GL,
 * written and read by the renderer's transfers and mappings, zeroed.
 */
TEST_F(GLRendererTest, SurfacesThroughTheTable)
{
   ASSERT_TRUE(Start());
   const KVRRenderOps *ops = KVRRenderOps_Live();
   KVRSurfaceID sid = KVRRenderOps_DefineSurface(ops, 0x28, 0, 2, 0, 1, SVGA3D_X8R8G8B8, 1, 1, 0,
                                                 0, SurfaceExtent{ 8, 4, 1 }, 1, 0, NULL);
   ASSERT_NE(sid, KVR_SURFACE_ID_NONE);
   ASSERT_NE(GLSurface_Lookup(sid), nullptr);
   const SurfaceImageRef ref = { sid, 0, 0 };

   std::vector<uint32> pixels(32);
   for (uint32 i = 0; i < pixels.size(); i++) {
      // Every texel differs and no byte carries into the next: the last one, i = 31, is
      // 0x001F3E5D.
      pixels[i] = 0x00010203u * i;
   }
   // The pitches are in bytes: 8 texels of 4 bytes make a row of 32, and 4 rows make 128.
   SDrawImage image = { SVGA3D_X8R8G8B8, 8, 4, 1, 32, 128,
                        reinterpret_cast<uint8 *>(pixels.data()) };
   const SurfaceCopyBox box = { 0, 0, 0, 8, 4, 1, 0, 0, 0 };
   ops->surfaceUpload(&image, &ref, 0, &box);

   // The fill keeps a download that writes nothing from passing, as its low 24 bits, 0xADBEEF,
   // match none of the pixels.
   std::vector<uint32> back(32, 0xDEADBEEF);
   SDrawImage out = { SVGA3D_X8R8G8B8, 8, 4, 1, 32, 128, reinterpret_cast<uint8 *>(back.data()) };
   ops->surfaceDownload(&ref, &out, &box);
   for (uint32 i = 0; i < back.size(); i++) {
      EXPECT_EQ(back[i] & 0xFFFFFF, pixels[i] & 0xFFFFFF) << i;
   }

   KVRSurfaceMapping m;
   const SurfaceBox whole = { 0, 0, 0, 8, 4, 1 };
   ASSERT_TRUE(ops->mapSurface(&ref, &whole, KVR_MAP_READ, &m));
   // Index 9 is texel (1, 1) when the mapped rows follow each other without a gap, 1 * 8 + 1. It
   // checks the second row as well as the first column step.
   EXPECT_EQ(reinterpret_cast<const uint32 *>(m.image.data)[9] & 0xFFFFFF, pixels[9] & 0xFFFFFF);
   ops->unmapSurface(&m);

   ops->writeZeroSurface(sid);
   // The buffer still holds the pattern from the first download, so the zeros show that the
   // surface was cleared and then read again.
   ops->surfaceDownload(&ref, &out, &box);
   for (uint32 v : back) {
      EXPECT_EQ(v & 0xFFFFFF, 0u);
   }
   KVRRenderOps_DestroySurface(ops, sid);
   EXPECT_EQ(GLSurface_Lookup(sid), nullptr);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}
