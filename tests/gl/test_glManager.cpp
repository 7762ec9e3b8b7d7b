/*
 * test_glManager.cpp --
 *
 *    The GL manager's capability check: what it reads from llvmpipe and
 *    logs, on the default context and on a 3.2 core one, and how wrapped
 *    limits, strings, extensions and keys change the result.
 */

#include <vector>

#include "glTest.h"
#include "GLContext.h"
#include "GLManager.h"
#include "GLSurface.h"
#include "kvrMemMgr.h"

namespace {

using Ints = GLSlotWrap<ulvo_glGetIntegerv>;
using Strings = GLSlotWrap<ulvo_glGetString>;

/*
 * glGetIntegerv with some limits replaced: those of other drivers, which
 * llvmpipe does not report.
 */
Ints::Handler
Limits(std::vector<std::pair<GLenum, GLint>> limits)
{
   // The limits are captured by value because the handler is used after this function's argument
   // is gone.
   return [limits](GLenum name, GLint *value) {
      for (const auto &l : limits) {
         if (l.first == name) {
            *value = l.second;
            return;
         }
      }
      // Names that are not in the list get the driver's real answer, so a case changes just the
      // limits it lists.
      Ints::Real()(name, value);
   };
}

} // namespace

// Runs the capability check without the rest of GLManager_Init. A context must be current, so
// tests start EGL first.
class GLManagerTest : public GLTest {
protected:
   /* The check on a fresh record, after the vendor flags. */
   bool Check()
   {
      // The record is global; clearing it keeps values of an earlier check from passing for
      // results of this one.
      glManager = {};
      GLManagerSetVendorFlags();
      return GLManagerCheckCaps();
   }
};


TEST_F(GLManagerTest, LlvmpipeCapabilities)
{
   ASSERT_TRUE(StartEGL());
   ASSERT_TRUE(Check());
   const char *const lines[] = {
      "GLManager: Shader Version 4.00 supported\n",
      "GLManager: Host supports 4x multisampling.\n",
      "GLManager: Missing bindless textures, can only use 32 textureunits per stage.\n",
      "GLManager: Host is capable of HQ line stipple emulation with 204 vertices per draw.\n",
      "GLManager: using compatibility profile\n",
      ("GLManager: Host supports 32 vertex texture units, 32 fragment texture units, 32 geometry "
       "texture units and 192 combined texture units.\n"),
      "GLManager: Texture buffer offset alignment is 16 bytes.\n",
      "GLManager: Emulating point sprites with quads.\n",
   };
   for (const char *line : lines) {
      // Exactly once: a missing line and a repeated one both fail.
      EXPECT_EQ(Count(line), 1u) << line;
   }
   // The messages about missing extensions share this word, so zero shows that nothing on the
   // lists was absent.
   EXPECT_EQ(Count("Required"), 0u);
   EXPECT_EQ(glManager.supportDX10, 1);
   EXPECT_EQ(glManager.supportDX10_1, 1);
   EXPECT_EQ(glManager.supportDX11, 1);
   EXPECT_EQ(glManager.graphicsStageCount, 5u);
   // Follows from the 16 byte alignment logged above; the Alignment rows of limitCases cover the
   // other values.
   EXPECT_EQ(glManager.shaderOffsetBufferKinds, 0x1080u);
   EXPECT_EQ(glManager.glslLevel, GLMANAGER_GLSL_400);
   EXPECT_EQ(glManager.compatProfile, 1);
   EXPECT_EQ(glManager.gl44, 1);
   EXPECT_EQ(glManager.maxSamples, 4u);
   EXPECT_EQ(glManager.maxViewports, 16u);
   EXPECT_EQ(glManager.textureUnits[GLMANAGER_UNITS_COMBINED], 192u);
   EXPECT_EQ(glManager.canMapBufferRange, 1);
   EXPECT_EQ(glManager.isNVIDIA, 0);
   EXPECT_EQ(glManager.extraConstantBufferBoundsChecks, 0);
   // Also catches a query that the context does not know, since GL would record an error for it.
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


/* Mesa reads its version overrides once per process. */
TEST_F(GLManagerTest, CoreProfileThreeTwo)
{
   // The body runs in another process and reports through the returned string, which collects the
   // labels of the failed conditions.
   ExpectInFreshProcess(
      { { "MESA_GL_VERSION_OVERRIDE", "3.2" }, { "MESA_GLSL_VERSION_OVERRIDE", "150" } },
      [this]() -> std::string {
         std::string failures;
         // Notes the failure and goes on, so one run shows everything that is wrong.
         auto expect = [&failures](bool ok, const char *what) {
            if (!ok) {
               failures += std::string(what) + "\n";
            }
         };
         expect(StartEGL(), "context");
         expect(Check(), "check passes");
         expect(Count("GLManager: Shader Version 1.50 supported\n") == 1, "GLSL 1.50 line");
         expect(Count("GLManager: using core profile\n") == 1, "core profile line");
         expect(glManager.glslLevel == GLMANAGER_GLSL_150, "GLSL level 0");
         expect(glManager.compatProfile == 0, "core profile");
         // GL_MAX_VERTEX_ATTRIB_STRIDE came with GL 4.4, so on this context the field gets a fixed
         // value instead of a query.
         expect(glManager.maxVertexAttribStride == 2048, "stride before 4.4");
         expect(glManager.gl44 == 0, "below 4.4");

         /* The state cache on this context: only the targets a 3.2 context has. */
         GLState_Init();
         // Targets are gathered in call order, repeats included, which lets the size check below
         // notice a double bind.
         std::vector<GLenum> targets;
         {
            GLSlotWrap<ulvo_glBindBuffer> bind([&targets](GLenum target, GLuint buffer) {
               targets.push_back(target);
               GLSlotWrap<ulvo_glBindBuffer>::Real()(target, buffer);
            });
            GLState_ResetBufferBindings();
         }
         // Bit i stands for entry i of the binding cache, so the mask shows which entries were
         // reset whatever the order of the calls.
         uint32 mask = 0;
         for (GLenum t : targets) {
            for (uint32 i = 0; i < GLSTATE_NUM_BUFFER_TARGETS; i++) {
               if (glBufferBindingCache.entries[i].target == t) {
                  mask |= 1u << i;
               }
            }
         }
         // 0x13F7 has ten bits set, and ten binds were seen, so each of these targets was bound
         // exactly once. Entries 3, 10 and 11 are left out.
         expect(targets.size() == 10 && mask == 0x13F7, "reset mask 0x13F7");
         // Binding a target that a 3.2 context lacks would leave GL_INVALID_ENUM here.
         expect(ulvo_glGetError() == GL_NO_ERROR, "no GL error after the state cache");

         /* The probes keep to what a core context allows. */
         GLQuirk_Check();
         expect(glManager.quirks.used == 1, "quirks collected");
         expect(ulvo_glGetError() == GL_NO_ERROR, "no GL error after the probes");
         return failures;
      });
}


struct ManagerLimitCase {
   const char *name;
   std::map<std::string, std::string> settings;
   std::vector<std::pair<GLenum, GLint>> limits;
   // A pointer to member, so one test body can check a different field per row. It fits uint32
   // fields only.
   uint32 GLManager::*field;
   uint32 expected;
   const char *line;               /* logged once; NULL: nothing to look for */
};

// Sample counts come down to a supported step: 6 gives 4, 32 gives 16, and 0 gives 1, the same as
// with multisampling off. Alignments up to 4 give 0x80, 8 and 16 add a bit for 0x1080, and 32 adds
// another for 0x1880, as does a missing buffer range extension. 12 also gives 0x1880 although it
// lies between 8 and 16, so size alone does not decide.
const ManagerLimitCase limitCases[] = {
   { "Samples6", {}, { { GL_MAX_SAMPLES, 6 } }, &GLManager::maxSamples, 4,
     "GLManager: Host supports 4x multisampling.\n" },
   { "Samples32", {}, { { GL_MAX_SAMPLES, 32 } }, &GLManager::maxSamples, 16, NULL },
   { "SamplesZero", {}, { { GL_MAX_SAMPLES, 0 } }, &GLManager::maxSamples, 1, NULL },
   { "MultisampleOff", { { "kvr.gl.useMultisample", "FALSE" } }, {}, &GLManager::maxSamples, 1,
     NULL },
   { "Alignment1", {}, { { GL_TEXTURE_BUFFER_OFFSET_ALIGNMENT, 1 } },
     &GLManager::shaderOffsetBufferKinds, 0x80, NULL },
   { "Alignment2", {}, { { GL_TEXTURE_BUFFER_OFFSET_ALIGNMENT, 2 } },
     &GLManager::shaderOffsetBufferKinds, 0x80, NULL },
   { "Alignment4", {}, { { GL_TEXTURE_BUFFER_OFFSET_ALIGNMENT, 4 } },
     &GLManager::shaderOffsetBufferKinds, 0x80, NULL },
   { "Alignment8", {}, { { GL_TEXTURE_BUFFER_OFFSET_ALIGNMENT, 8 } },
     &GLManager::shaderOffsetBufferKinds, 0x1080, NULL },
   { "Alignment16", {}, { { GL_TEXTURE_BUFFER_OFFSET_ALIGNMENT, 16 } },
     &GLManager::shaderOffsetBufferKinds, 0x1080, NULL },
   { "Alignment32", {}, { { GL_TEXTURE_BUFFER_OFFSET_ALIGNMENT, 32 } },
     &GLManager::shaderOffsetBufferKinds, 0x1880, NULL },
   { "Alignment12", {}, { { GL_TEXTURE_BUFFER_OFFSET_ALIGNMENT, 12 } },
     &GLManager::shaderOffsetBufferKinds, 0x1880, NULL },
   { "NoBufferRange", { { "ulvo.GL_ARB_texture_buffer_range", "0" } }, {},
     &GLManager::shaderOffsetBufferKinds, 0x1880, NULL },
   { "StippleByOutputs", {},
     { { GL_MAX_GEOMETRY_UNIFORM_COMPONENTS, 1024 },
       { GL_MAX_GEOMETRY_TOTAL_OUTPUT_COMPONENTS, 1024 },
       { GL_MAX_GEOMETRY_OUTPUT_VERTICES, 256 } },
     &GLManager::lineStippleVertices, 204,
     "GLManager: Host is capable of HQ line stipple emulation with 204 vertices per draw.\n" },
   { "StippleByUniforms", {},
     { { GL_MAX_GEOMETRY_UNIFORM_COMPONENTS, 200 } }, &GLManager::lineStippleVertices, 18,
     NULL },
   { "StippleUniformsTooFew", {},
     { { GL_MAX_GEOMETRY_UNIFORM_COMPONENTS, 131 } }, &GLManager::lineStippleVertices, 0,
     NULL },
   { "StippleByVertices", {},
     { { GL_MAX_GEOMETRY_OUTPUT_VERTICES, 100 } }, &GLManager::lineStippleVertices, 100, NULL },
   { "MaxVertexAttrsOverride", { { "kvr.gl.maxVertexAttrs", "8" } }, {},
     &GLManager::maxVertexAttribs, 8, "GLManager: override max vertex attribute = 8.\n" },
   { "StrideAtFourFour", {}, { { GL_MAX_VERTEX_ATTRIB_STRIDE, 4096 } },
     &GLManager::maxVertexAttribStride, 4096, "GLManager: maxVertAttrStride = 4096\n" },
};

class GLManagerLimitTest : public GLManagerTest,
                           public testing::WithParamInterface<ManagerLimitCase> {};

TEST_P(GLManagerLimitTest, StoresDerivedValue)
{
   const ManagerLimitCase &c = GetParam();
   ASSERT_TRUE(StartEGL(c.settings));
   // Installed after the context exists and before the check, so startup sees the driver's real
   // limits and the check sees the replaced ones.
   Ints ints(Limits(c.limits));
   ASSERT_TRUE(Check());
   // For line stipple the tightest limit decides: 100 output vertices give 100, while 256 with
   // 1024 output components give 204. 200 uniform components leave 18, and 131 are too few for
   // even one vertex.
   EXPECT_EQ(glManager.*c.field, c.expected);
   if (c.line != NULL) {
      EXPECT_EQ(Count(c.line), 1u) << c.line;
   }
}

// The suite prefix and the row name form the test name, which lets a single row be run with a
// filter.
INSTANTIATE_TEST_SUITE_P(Wrapped, GLManagerLimitTest, testing::ValuesIn(limitCases),
                         [](const testing::TestParamInfo<ManagerLimitCase> &i) {
                            return std::string(i.param.name);
                         });


// A host that must be refused, with the one log line that gives the reason. NULL strings and empty
// limits leave the driver's answer in place.
struct ManagerFailCase {
   const char *name;
   std::map<std::string, std::string> settings;
   const char *version;            /* NULL: Mesa's */
   const char *glsl;
   std::vector<std::pair<GLenum, GLint>> limits;
   const char *line;
};

// The rows spoil one requirement at a time. The texture row sits right at the border: 19 units
// where 20 are needed.
const ManagerFailCase failCases[] = {
   { "BelowThreeTwo", {}, "3.1 Mesa", NULL, {},
     "GLManager: Your host does not have OpenGL 3.2 support. 3D will be disabled.\n" },
   { "GLSLBelowOneFifty", {}, NULL, "1.40", {},
     "GLManager: Shader Version 1.50 not supported\n" },
   { "NoSamplerObjects", { { "ulvo.GL_ARB_sampler_objects", "0" } }, NULL, NULL, {},
     "GLManager: Required extension GL_ARB_sampler_objects is missing.\n" },
   { "FewTextureUnits", {}, NULL, NULL, { { GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, 19 } },
     "GLManager: Not enough texture images supported (need 20).\n" },
   { "FewClipDistances", {}, NULL, NULL, { { GL_MAX_CLIP_DISTANCES, 6 } },
     "GLManager: Too few clip distances supported\n" },
   { "FewDrawBuffers", {}, NULL, NULL, { { GL_MAX_DRAW_BUFFERS, 4 } },
     "GLManager: Too few draw buffers supported\n" },
};

class GLManagerFailTest : public GLManagerTest, public testing::WithParamInterface<ManagerFailCase> {};

TEST_P(GLManagerFailTest, RefusesHost)
{
   const ManagerFailCase &c = GetParam();
   ASSERT_TRUE(StartEGL(c.settings));
   // Rows that replace no string skip the second Ulvo_InitContext and keep the state StartEGL set
   // up.
   if (c.version != NULL || c.glsl != NULL) {
      Strings strings([&c](GLenum name) -> const GLubyte * {
         if (name == GL_VERSION && c.version != NULL) {
            return (const GLubyte *)c.version;
         }
         if (name == GL_SHADING_LANGUAGE_VERSION && c.glsl != NULL) {
            return (const GLubyte *)c.glsl;
         }
         return Strings::Real()(name);
      });
      // Reads the strings again while the wrapper is in place. The wrapper ends with this block,
      // so the check that follows works from what is recorded here.
      Ulvo_InitContext(FALSE, "");
   }
   Ints ints(Limits(c.limits));
   EXPECT_FALSE(Check());
   // The line matters as much as the refusal: without it a row could pass because the check failed
   // for some other reason.
   EXPECT_EQ(Count(c.line), 1u) << c.line;
}

INSTANTIATE_TEST_SUITE_P(Wrapped, GLManagerFailTest, testing::ValuesIn(failCases),
                         [](const testing::TestParamInfo<ManagerFailCase> &i) {
                            return std::string(i.param.name);
                         });


struct ManagerLevelCase {
   const char *name;
   // Appended to "ulvo." to form the config key that hides the extension.
   const char *missing;            /* an extension switched off */
   uint8 dx10, dx10_1, dx11;
   std::vector<const char *> lines;
   // Text belonging to a step that must not be reached or must have nothing to report.
   const char *absent;             /* never logged */
};

// The levels build on each other: losing a DX10 extension clears the three flags, a DX10.1 one the
// upper two, a DX11 one just the last. The absent texts of the first two rows show that the next
// level's list is not even read. The bindless texture message goes with DX11, so it must be
// missing without it. A missing viewport array lowers no level and merely logs its two lines.
const ManagerLevelCase levelCases[] = {
   { "NoDX10", "GL_ARB_timer_query", 0, 0, 0,
     { "GLManagerDX10: Required extension GL_ARB_timer_query is missing.\n",
       "Required DX10 extensions missing, DX10 support disabled.\n" },
     "GLManagerDX10.1: " },
   { "NoDX10_1", "GL_ARB_texture_gather", 1, 0, 0,
     { "GLManagerDX10.1: Required extension GL_ARB_texture_gather is missing.\n",
       "Required DX10.1 extensions missing, DX10.1 support disabled.\n" },
     "GLManagerDX11: " },
   { "NoDX11", "GL_ARB_compute_shader", 1, 1, 0,
     { "GLManagerDX11: Required extension GL_ARB_compute_shader is missing.\n",
       "Required DX11 extensions missing, DX11 support disabled.\n" },
     "Missing bindless textures" },
   { "NoViewportArray", "GL_ARB_viewport_array", 1, 1, 1,
     { "GLManager: Missing multiple viewport extension.\n",
       "GLManager: Not enough viewports supported (need 16). DX10 will not be fully "
       "supported.\n" },
     "Required" },
};

class GLManagerLevelTest : public GLManagerTest,
                           public testing::WithParamInterface<ManagerLevelCase> {};

TEST_P(GLManagerLevelTest, LowersLevel)
{
   const ManagerLevelCase &c = GetParam();
   ASSERT_TRUE(StartEGL({ { std::string("ulvo.") + c.missing, "0" } }));
   // The check still passes: a missing extension of a DX level lowers the level and does not
   // refuse the host.
   ASSERT_TRUE(Check());
   EXPECT_EQ(glManager.supportDX10, c.dx10);
   EXPECT_EQ(glManager.supportDX10_1, c.dx10_1);
   EXPECT_EQ(glManager.supportDX11, c.dx11);
   // DX11 brings two more graphics stages, so the count is 5 with it and 3 without.
   EXPECT_EQ(glManager.graphicsStageCount, c.dx11 ? 5u : 3u);
   for (const char *line : c.lines) {
      EXPECT_EQ(Count(line), 1u) << line;
   }
   EXPECT_EQ(Count(c.absent), 0u) << c.absent;
}

INSTANTIATE_TEST_SUITE_P(Extensions, GLManagerLevelTest, testing::ValuesIn(levelCases),
                         [](const testing::TestParamInfo<ManagerLevelCase> &i) {
                            return std::string(i.param.name);
                         });


/* DX10.1's extensions without DX10's: neither level, and DX11's list is not read. */
TEST_F(GLManagerTest, DX10_1WithoutDX10)
{
   // The first key breaks DX10. The second would produce a log line if the DX11 list were read,
   // which makes the skipped step visible.
   ASSERT_TRUE(StartEGL({ { "ulvo.GL_ARB_transform_feedback3", "0" },
                          { "ulvo.GL_ARB_compute_shader", "0" } }));
   ASSERT_TRUE(Check());
   EXPECT_EQ(glManager.supportDX10, 0);
   // Zero although its own extensions are present, because DX10 is a precondition.
   EXPECT_EQ(glManager.supportDX10_1, 0);
   EXPECT_EQ(glManager.supportDX11, 0);
   EXPECT_EQ(glManager.graphicsStageCount, 3u);
   EXPECT_EQ(Count("GL_ARB_compute_shader"), 0u);
}


struct ManagerVendorCase {
   const char *name;
   const char *vendor;
   const char *renderer;
   uint8 amd, nvidia, intel, hd3000, boundsChecks;
};

// Two vendor spellings lead to the AMD flag. The HD 3000 flag depends on the renderer string too,
// as the HD 4000 row has the same vendor flag without it. The extra bounds checks go with NVIDIA
// alone, and Mesa sets none of the flags.
const ManagerVendorCase vendorCases[] = {
   { "Ati", "ATI Technologies Inc.", "Radeon", 1, 0, 0, 0, 0 },
   { "Amd", "AMD", "Radeon", 1, 0, 0, 0, 0 },
   { "Nvidia", "NVIDIA Corporation", "GeForce", 0, 1, 0, 0, 1 },
   { "IntelHD3000", "Intel Open Source Technology Center", "Intel HD Graphics 3000", 0, 0, 1,
     1, 0 },
   { "IntelOther", "Intel", "Intel HD Graphics 4000", 0, 0, 1, 0, 0 },
   { "Mesa", "Mesa", "llvmpipe", 0, 0, 0, 0, 0 },
};

class GLManagerVendorTest : public GLManagerTest,
                            public testing::WithParamInterface<ManagerVendorCase> {};

TEST_P(GLManagerVendorTest, SetsFlags)
{
   const ManagerVendorCase &c = GetParam();
   ASSERT_TRUE(StartEGL());
   {
      // Version and extension queries pass through, so apart from its names the host keeps
      // llvmpipe's abilities and the check can pass.
      Strings strings([&c](GLenum name) -> const GLubyte * {
         switch (name) {
         case GL_VENDOR: return (const GLubyte *)c.vendor;
         case GL_RENDERER: return (const GLubyte *)c.renderer;
         default: return Strings::Real()(name);
         }
      });
      // Has to run inside this block, because Check sets the vendor flags after the wrapper is
      // gone.
      Ulvo_InitContext(FALSE, "");
   }
   ASSERT_TRUE(Check());
   EXPECT_EQ(glManager.isAMD, c.amd);
   EXPECT_EQ(glManager.isNVIDIA, c.nvidia);
   EXPECT_EQ(glManager.isNVIDIAShaders, c.nvidia);
   EXPECT_EQ(glManager.isIntel, c.intel);
   EXPECT_EQ(glManager.isIntelHD3000, c.hd3000);
   EXPECT_EQ(glManager.extraConstantBufferBoundsChecks, c.boundsChecks);
}

INSTANTIATE_TEST_SUITE_P(Strings, GLManagerVendorTest, testing::ValuesIn(vendorCases),
                         [](const testing::TestParamInfo<ManagerVendorCase> &i) {
                            return std::string(i.param.name);
                         });


/*
 * The manager's start and stop as a whole.
 */

class GLManagerInitTest : public GLManagerTest {
protected:
   void SetUp() override
   {
      GLManagerTest::SetUp();
      KVRRenderOps_PowerOn();   /* the scratch target's surface id comes from its pool */
   }
   void TearDown() override
   {
      // A test stopped by a failed ASSERT may leave the manager running. It has to go first, while
      // the renderer reservation and the surface id pool it uses still exist.
      if (glManager.initialised) {
         GLManager_Destroy();
      }
      ReserveRenderer(false);
      KVRRenderOps_PowerOff();
      GLManagerTest::TearDown();
   }
};


TEST_F(GLManagerInitTest, StartsAndStopsOnEGLAndGLX)
{
   // Two full rounds in one process, so anything the first leaves in global state would disturb
   // the second.
   for (bool egl : { true, false }) {
      SCOPED_TRACE(egl ? "EGL" : "GLX");
      // Turning the compatibility profile off for GLX gives a core context there, so the two
      // rounds cover both profiles as well as both bindings.
      ASSERT_TRUE(egl ? StartEGL() : StartGLX({ { "kvr.gl.allowCompatProfile", "FALSE" } }));
      // The renderer is reserved before GLManager_Init and released after GLManager_Destroy,
      // around the manager's whole life.
      ReserveRenderer(true);
      ASSERT_TRUE(GLManager_Init());
      EXPECT_EQ(glManager.initialised, 1);
      EXPECT_EQ(glManager.framebufferCacheSize, 512u);
      ASSERT_NE(glManager.scratchView, nullptr);
      EXPECT_EQ(glManager.scratchWidth, 4u);
      EXPECT_EQ(glManager.scratchHeight, 4u);
      GLint drawFramebuffer = 0;
      ulvo_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
      // Not zero, so a framebuffer object is bound after the start and not the default
      // framebuffer.
      EXPECT_NE(drawFramebuffer, 0);
      for (const GLVertexArray &va : glManager.vertexArrays) {
         // A core context can't draw without a vertex array object, so the names must exist from
         // the start.
         EXPECT_NE(va.name, 0u);
      }
      EXPECT_EQ(glManager.lineWidthLimits[0], 10.0f);
      EXPECT_EQ(glManager.lineWidthLimits[1], 10.0f);
      EXPECT_EQ(glManager.cadLines, 1);
      EXPECT_EQ(glManager.quirks.used, 1);
      EXPECT_EQ(glManager.stateBlock.clipOrigin, (uint32)GL_UPPER_LEFT);
      // Wide lines and stipple are left out of the change mask on a core profile, so that bit must
      // be missing there.
      EXPECT_EQ(glManager.stateBlock.changeMask,
                glManager.compatProfile ? GLSTATE_CHANGE_ALL
                                        : GLSTATE_CHANGE_ALL & ~GLSTATE_CHANGE_LINE_WIDTH_STIPPLE);
      EXPECT_NE(glManager.contextIds.bits, nullptr);
      EXPECT_NE(glManager.queryTable, nullptr);
      EXPECT_NE(glManager.shaderTable, nullptr);
      EXPECT_EQ(glContextTable.current, GLCONTEXT_NONE);
      EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);

      /* A context and a surface of the guest go with the stop. */
      uint32 cid = GLManager_CreateContext(SHIM_CONTEXT_DX);
      GLSurface_HostDefine(7, SVGA3D_A8R8G8B8, GLSURFACE_KIND_2D, 0, 0x28, 0, 1, 0, 0, 0, 8, 8,
                           1, 1, 0, nullptr);
      EXPECT_NE(GLSurface_Lookup(7), nullptr);
      // Ids start at 0 again in the second round too, which shows that the stop reset the id
      // allocation.
      EXPECT_EQ(cid, 0u);

      GLManager_Destroy();
      EXPECT_EQ(glManager.initialised, 0);
      EXPECT_EQ(glManager.scratchView, nullptr);
      EXPECT_EQ(glManager.surfaceTable, nullptr);
      EXPECT_EQ(glContextTable.count, 0u);
      // GL calls are still possible here: the manager stops before the host context does, and
      // GLHost_Exit follows below.
      EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
      EXPECT_EQ(BusyPool(), "");
      ReserveRenderer(false);
      GLHost_Exit();
      // Unloads the library after the context is gone, so the GLX round loads its entry points
      // afresh.
      Ulvo_UnloadGL();
   }
}


TEST_F(GLManagerInitTest, FailedCheckLeavesNothing)
{
   ASSERT_TRUE(StartEGL());
   {
      Strings strings([](GLenum name) -> const GLubyte * {
         // Just the version is replaced; the other strings stay Mesa's, so the version is the sole
         // reason for the refusal.
         return name == GL_VERSION ? (const GLubyte *)"3.1 Mesa" : Strings::Real()(name);
      });
      Ulvo_InitContext(FALSE, "");
   }
   ReserveRenderer(true);
   EXPECT_FALSE(GLManager_Init());
   EXPECT_EQ(Count("GLManager: Your host does not have OpenGL 3.2 support. 3D will be "
                   "disabled.\n"), 1u);
   EXPECT_EQ(glManager.initialised, 0);
   // The failed start must leave no id bitmap behind, since TearDown skips GLManager_Destroy when
   // initialised is 0.
   EXPECT_EQ(glManager.contextIds.bits, nullptr);
   EXPECT_EQ(BusyPool(), "");
}


/* Only with kvr.gl.allowSoftwareAndTessilDrivers off is a virtual GPU's llvmpipe refused. */
TEST_F(GLManagerInitTest, SoftwareDriverKey)
{
   // The allowed round must come first: the log is cumulative, and after a refused round the
   // expected zero could no longer be met.
   for (bool allow : { true, false }) {
      ASSERT_TRUE(StartEGL({ { "kvr.gl.allowSoftwareAndTessilDrivers", allow ? "TRUE" : "FALSE" } }));
      {
         Strings strings([](GLenum name) -> const GLubyte * {
            // Only the vendor changes. The renderer string is still llvmpipe's own, so the driver
            // looks like software rendering on a virtual GPU.
            return name == GL_VENDOR ? (const GLubyte *)"Tessil, Inc." : Strings::Real()(name);
         });
         Ulvo_InitContext(FALSE, "");
      }
      ReserveRenderer(true);
      EXPECT_EQ(GLManager_Init(), allow);
      EXPECT_EQ(Count("Disabling GL due to software/Tessil card found.\n"), allow ? 0u : 1u);
      // The refused round has no manager to destroy; the host and library below are shut down in
      // both rounds.
      if (glManager.initialised) {
         GLManager_Destroy();
      }
      EXPECT_EQ(BusyPool(), "");
      ReserveRenderer(false);
      GLHost_Exit();
      Ulvo_UnloadGL();
   }
}
