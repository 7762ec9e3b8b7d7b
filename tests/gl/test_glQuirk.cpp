/*
 * test_glQuirk.cpp --
 *
 *    The driver-quirk probes on llvmpipe: the record they collect, the
 *    cache per renderer string, the keys that replace probes, the vendor
 *    rules, and each probe's rule shown by wrapping what it reads back so
 *    that the driver seems to have the bug.
 */

#include <string.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "glTest.h"
#include "GLManager.h"
#include "GLQuirkInt.h"

namespace {

// The cases compare this text with GL_RENDERER as a whole, in the record and in the log, so a
// driver built with another LLVM version or vector width fails them without any quirk having
// changed.
const char LLVMPIPE[] = "llvmpipe (LLVM 15.0.6, 256 bits)";

using Strings = GLSlotWrap<ulvo_glGetString>;

} // namespace

// The fixture splits the manager's start in two, so that a case can put its wrappers between the
// steps that only prepare and the check that probes. Cases that need no such gap call
// StartThroughQuirks.
class GLQuirkTest : public GLTest {
protected:
   void SetUp() override
   {
      GLTest::SetUp();
      // The cache is a global and outlives a test. A record left by an earlier case would make the
      // next check take the cached path, and the probes under test would not run.
      memset(glQuirkCache, 0, sizeof glQuirkCache);
   }

   /* The manager's steps before the quirk check. */
   void StartBeforeQuirks()
   {
      // Clearing the manager drops the quirks of an earlier start but leaves glQuirkCache alone.
      // After a second call, whatever glManager.quirks holds was therefore put there by the new
      // check.
      glManager = {};
      GLManagerSetVendorFlags();
      ASSERT_TRUE(GLManagerCheckCaps());
      GLState_Init();
   }
   /*
    * Those steps and the check itself, not the whole manager start: the
    * cases read what the probes leave on the context and in the state
    * cache, which the start's later steps (the scratch target, the
    * programs) would change.
    */
   bool StartThroughQuirks()
   {
      StartBeforeQuirks();
      // A fatal assertion returns only from the function it stands in, so a failed capability
      // check comes back here as a normal return. Without this test the probes would run on a
      // manager that is half set up.
      if (HasFatalFailure()) {
         return false;
      }
      GLQuirk_Check();
      return true;
   }
};


/*
 * llvmpipe has none of the bugs, and every probe reaches its reading: each
 * value below is the no-bug answer of its probe, which the wrapped cases
 * further down turn into the bug's answer.
 */
TEST_F(GLQuirkTest, LlvmpipeRecordAndSecondStart)
{
   ASSERT_TRUE(StartEGL());
   // The wrapper has to be in place before the check, because it counts only the calls made while
   // it exists.
   GLSlotWrap<ulvo_glCopyImageSubData> copies;
   ASSERT_TRUE(StartThroughQuirks());
   EXPECT_EQ(Count(std::string("GLQuirk_Check: Collected GLQuirk on gpu ") + LLVMPIPE + "\n"),
             1u);
   EXPECT_EQ(Count("GLQuirk: Disabling buggy GL_ARB_clear_texture extension by default.\n"), 1u);
   EXPECT_EQ(Count("GLQuirkVertexIDIncludesBaseVertex: GLQuirk: The host GL driver includes "
                   "BaseVertex in its gl_VertexID values.\n"), 1u);
   EXPECT_EQ(Count("GLQuirkIncorrectBaseVertex: The host GL driver sets gl_BaseVertexARB "
                   "correctly"), 1u);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
   // No probe decides this one: with no key set the extension is switched off even on a driver
   // without the bug. The ClearTextureKept case shows that the key set to 0 keeps it.
   EXPECT_EQ(ulvoExt_GL_ARB_clear_texture.supported, 0);
   EXPECT_EQ(ulvoExt_GL_ARB_copy_image.supported, 1);
   EXPECT_EQ(copies.Calls(), 2u);   /* the sRGB copy and the copy after a clear */

   // This is a reference to the live record and not a copy, so it changes as soon as the manager
   // is cleared or checked again.
   const GLQuirkInfo &q = glManager.quirks;
   EXPECT_STREQ(q.renderer, LLVMPIPE);
   // Not every field means a bug when it is 1. cubeMapPboAllowed, textureViewMaxLevelWorks,
   // vertexIdIncludesBaseVertex and baseVertexCorrect are 1 on llvmpipe, and their wrapped cases
   // expect 0.
   const std::pair<const char *, uint32> golden[] = {
      { "used", q.used },
      { "getTextureSubImageBroken", q.getTextureSubImageBroken },
      { "cubeMapPboAllowed", q.cubeMapPboAllowed },
      { "textureViewMaxLevelWorks", q.textureViewMaxLevelWorks },
      { "buggySRGBView", q.buggySRGBView },
      { "buggySRGBCopy", q.buggySRGBCopy },
      { "cubeMapTextureViewBug", q.cubeMapTextureViewBug },
      { "amdSRGBClearBug", q.amdSRGBClearBug },
      { "nvidiaSRGBClearBug", q.nvidiaSRGBClearBug },
      { "nvidiaGpuFreezingBug", q.nvidiaGpuFreezingBug },
      { "vertexIdIncludesBaseVertex", q.vertexIdIncludesBaseVertex },
      { "baseVertexCorrect", q.baseVertexCorrect },
      { "uintBitwiseIssue", q.uintBitwiseIssue },
      { "buggyGLSLMix", q.buggyGLSLMix },
      { "textureOffsetType", q.textureOffsetType },
      { "intColorWithD16Unsupported", q.intColorWithD16Unsupported },
      { "barrierAfterAtomics", q.barrierAfterAtomics },
      { "blankDeeplyNestedShaders", q.blankDeeplyNestedShaders },
   };
   // The values stand in the order of the rows above. The assertion below compares only the
   // lengths, so a new field must go into the same place in both lists. The 2 is at index 14,
   // textureOffsetType, and is the value of GLQUIRK_TEXTURE_OFFSET_IVEC2.
   const uint32 expected[] = { 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 2, 0, 0, 0 };
   static_assert(ARRAYSIZE(golden) == ARRAYSIZE(expected));
   for (size_t i = 0; i < ARRAYSIZE(golden); i++) {
      EXPECT_EQ(golden[i].second, expected[i]) << golden[i].first;
   }
   // The comparison covers every byte, including what follows the renderer's terminator and any
   // padding. It holds when the record is copied into the cache as a whole, and could fail if the
   // fields were copied one by one.
   EXPECT_EQ(memcmp(&glQuirkCache[0], &q, sizeof q), 0);
   // One GPU takes one record, and the records fill from index 0.
   EXPECT_EQ(glQuirkCache[1].used, 0);

   /* The probes leave the state cache equal to the context. */
   GLint program = -1, vertexArray = -1, framebuffer = -1;
   // The variables start at -1 because a failed glGetIntegerv leaves its output untouched; a query
   // that did nothing then shows up as a mismatch instead of passing as object 0.
   ulvo_glGetIntegerv(GL_CURRENT_PROGRAM, &program);
   ulvo_glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
   ulvo_glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
   EXPECT_EQ((uint32)program, glStateCache.program);
   EXPECT_EQ((uint32)vertexArray, glStateCache.vertexArray);
   EXPECT_EQ(framebuffer, 0);
   EXPECT_FALSE(ulvo_glIsEnabled(GL_SCISSOR_TEST));
   EXPECT_FALSE(ulvo_glIsEnabled(GL_FRAMEBUFFER_SRGB));
   // The scissor test is off in the context at this point, so the render state that controls it
   // must be marked as changed. Both the general flag and the state's own bit are needed.
   EXPECT_NE(glManager.dirty.flags & SHIM_DIRTY_RENDER_STATES, 0u);
   // The shift is done in 64 bits: with a plain int it would be undefined for a state number of 32
   // or more.
   EXPECT_NE(glManager.dirty.renderStateMask & (1ull << SHIM_RS_SCISSORTESTENABLE), 0u);

   /* A second renderer start: the cached record, and no probe at all. */
   GLQuirkInfo first = q;
   // Only the host and the context are torn down here. SetUp does not run again, so the record in
   // glQuirkCache is still there for the second start.
   GLHost_Exit();
   ASSERT_TRUE(Start(true));
   GLSlotWrap<ulvo_glCopyImageSubData> copiesAgain;
   GLSlotWrap<ulvo_glCreateShader> shaders;
   ASSERT_TRUE(StartThroughQuirks());
   EXPECT_EQ(Count(std::string("GLQuirk_Check: GLManager has GLQuirk info for gpu ") + LLVMPIPE +
                   ", only set up untestable quirks.\n"), 1u);
   EXPECT_EQ(memcmp(&first, &glManager.quirks, sizeof first), 0);
   EXPECT_EQ(copiesAgain.Calls(), 0u);
   EXPECT_EQ(shaders.Calls(), 0u);
   // The counts cover the log of both starts. One collecting message means that the second start
   // added none, while the clear texture message appears twice because that rule is applied again
   // on top of a cached record.
   EXPECT_EQ(Count("Collected GLQuirk"), 1u);
   EXPECT_EQ(Count("Disabling buggy GL_ARB_clear_texture"), 2u);
}


/* A renderer string that begins a cached name takes that record. */
TEST_F(GLQuirkTest, PrefixMatchesCachedRecord)
{
   ASSERT_TRUE(StartEGL());
   ASSERT_TRUE(StartThroughQuirks());
   // This clears the manager but keeps the record of the first check, so the second check can only
   // get its quirks from the cache or from new probes.
   StartBeforeQuirks();
   // Only the renderer's name is replaced and other strings still come from the driver. The 8
   // characters of "llvmpipe" are the start of the cached 32-character name, which is enough for a
   // match.
   Strings strings([](GLenum name) -> const GLubyte * {
      return name == GL_RENDERER ? (const GLubyte *)"llvmpipe" : Strings::Real()(name);
   });
   GLQuirk_Check();
   // The message names the cached record, not the shorter string that the driver gave.
   EXPECT_EQ(Count(std::string("GLManager has GLQuirk info for gpu ") + LLVMPIPE), 1u);
   EXPECT_EQ(glQuirkCache[1].used, 0);
}


/* A longer GL_RENDERER is kept and matched on its first 255 characters. */
TEST_F(GLQuirkTest, LongRendererKeptOnFirst255)
{
   // The real name has 32 characters, so this one has 332, and the part kept is the real name
   // followed by 223 of the added characters.
   std::string longName = std::string(LLVMPIPE) + std::string(300, 'x');
   std::string kept = longName.substr(0, 255);
   ASSERT_TRUE(StartEGL());
   StartBeforeQuirks();
   {
      Strings strings([&](GLenum name) -> const GLubyte * {
         return name == GL_RENDERER ? (const GLubyte *)longName.c_str() : Strings::Real()(name);
      });
      GLQuirk_Check();
      // The string comparison reads up to the terminator, so it also shows that the cut name is
      // terminated within the record.
      EXPECT_STREQ(glQuirkCache[0].renderer, kept.c_str());
      EXPECT_STREQ(glManager.quirks.renderer, kept.c_str());
      // The second check sees the 332-character name again and has to match it with the 255
      // characters stored. If the full name were compared, the GPU would be probed again and would
      // take a second record.
      GLQuirk_Check();
   }
   // The line break right after the name, and the comma in the next message, show that the log
   // prints the cut name too.
   EXPECT_EQ(Count("Collected GLQuirk on gpu " + kept + "\n"), 1u);
   EXPECT_EQ(Count("GLManager has GLQuirk info for gpu " + kept + ","), 1u);
   EXPECT_EQ(glQuirkCache[1].used, 0);
}


/* With all eight records taken, a new GPU is probed at every start and nothing is evicted. */
TEST_F(GLQuirkTest, NinthRendererProbedWithoutCaching)
{
   // None of these names is the beginning of llvmpipe's name or the other way round, so the search
   // finds no match, and with every record in use it finds no free place either.
   for (int i = 0; i < GLQUIRK_CACHE_SIZE; i++) {
      glQuirkCache[i].used = 1;
      snprintf(glQuirkCache[i].renderer, sizeof glQuirkCache[i].renderer, "other gpu %d", i);
   }
   GLQuirkInfo before[GLQUIRK_CACHE_SIZE];
   memcpy(before, glQuirkCache, sizeof before);
   ASSERT_TRUE(StartEGL());
   StartBeforeQuirks();
   GLQuirk_Check();
   // No cache record can answer the second check, so it probes again. That is why the collecting
   // message is expected twice.
   GLQuirk_Check();
   EXPECT_EQ(Count(std::string("GLQuirk_Check: Collected GLQuirk on gpu ") + LLVMPIPE + "\n"),
             2u);
   EXPECT_EQ(memcmp(before, glQuirkCache, sizeof before), 0);
   // The manager still gets a complete record although nothing was stored, so the rest of the
   // renderer does not depend on there being room in the cache.
   EXPECT_EQ(glManager.quirks.used, 1);
   EXPECT_STREQ(glManager.quirks.renderer, LLVMPIPE);
   EXPECT_EQ(glManager.quirks.textureOffsetType, GLQUIRK_TEXTURE_OFFSET_IVEC2);
}


// One configuration key with its value, and the place where its effect is read after the check.
struct QuirkKeyCase {
   const char *name;
   const char *key;
   const char *value;
   // This is a function and not a value because the table is built before any test runs, when
   // glManager.quirks has not been filled yet.
   uint32 (*read)(void);
   uint32 expected;
   const char *line;               /* NULL: nothing to look for */
};

// The lambda captures nothing, so it converts to the plain function pointer in the tables. The
// cast gives fields of different widths one type to compare.
#define QUIRK(field) [] { return (uint32)glManager.quirks.field; }

// Each expected value is the opposite of llvmpipe's own answer, so a key that was ignored would
// fail its case. ClearTextureHonored is the exception: the extension is off by default as well,
// and only the message tells the two apart.
const QuirkKeyCase keyCases[] = {
   { "PboForCubemapOff", "kvr.gl.allowBuggyPboForCubemap", "0", QUIRK(cubeMapPboAllowed), 0,
     NULL },
   { "TextureViewMaxLevelOff", "kvr.gl.allowNvidiaBuggyTextureViewMaxLevel", "0",
     QUIRK(textureViewMaxLevelWorks), 0, NULL },
   { "SRGBView", "kvr.gl.buggySRGBView", "1", QUIRK(buggySRGBView), 1, NULL },
   { "SRGBCopy", "kvr.gl.buggySRGBCopy", "1", QUIRK(buggySRGBCopy), 1, NULL },
   { "CubeMapView", "kvr.gl.workaroundNvidiaBuggyCubeMapTextureView", "1",
     QUIRK(cubeMapTextureViewBug), 1, NULL },
   { "AMDSRGBClear", "kvr.gl.workaroundBuggyAMDSRGBClear", "1", QUIRK(amdSRGBClearBug), 1,
     NULL },
   { "NvidiaSRGBClear", "kvr.gl.hasBuggyNvidiaSRGBClear", "1", QUIRK(nvidiaSRGBClearBug), 1,
     NULL },
   { "GLSLMix", "kvr.gl.hasBuggyGLSLMix", "1", QUIRK(buggyGLSLMix), 1, NULL },
   { "GpuFreezing", "kvr.gl.hasNvidiaGpuFreezingBug", "TRUE", QUIRK(nvidiaGpuFreezingBug), 1,
     NULL },
   { "ClearTextureKept", "kvr.gl.hasBuggyClearTexture", "0",
     [] { return (uint32)ulvoExt_GL_ARB_clear_texture.supported; }, 1, NULL },
   { "ClearTextureHonored", "kvr.gl.hasBuggyClearTexture", "1",
     [] { return (uint32)ulvoExt_GL_ARB_clear_texture.supported; }, 0,
     "GLQuirk: Honored the config option to disable GL_ARB_clear_texture extension.\n" },
   { "CopyImageHonored", "kvr.gl.hasBuggyCopyImage", "1",
     [] { return (uint32)ulvoExt_GL_ARB_copy_image.supported; }, 0,
     "GLQuirk: Honored the config option to disable GL_ARB_copy_image extension.\n" },
};

// Each row is a test of its own and gets a cleared cache from SetUp. In a loop within one test,
// the second row would find the first row's record and skip the probes that its key is meant to
// replace.
class GLQuirkKeyTest : public GLQuirkTest, public testing::WithParamInterface<QuirkKeyCase> {};

TEST_P(GLQuirkKeyTest, KeyDecides)
{
   const QuirkKeyCase &c = GetParam();
   ASSERT_TRUE(StartEGL({ { c.key, c.value } }));
   ASSERT_TRUE(StartThroughQuirks());
   EXPECT_EQ(c.read(), c.expected);
   if (c.line != NULL) {
      EXPECT_EQ(Count(c.line), 1u) << c.line;
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Keys, GLQuirkKeyTest, testing::ValuesIn(keyCases),
                         [](const testing::TestParamInfo<QuirkKeyCase> &i) {
                            return std::string(i.param.name);
                         });


// The strings that a driver reports about itself and what the vendor rules must make of them. The
// probes still run against llvmpipe, so a value that differs from its own answer comes from a
// rule.
struct QuirkVendorCase {
   const char *name;
   const char *vendor;
   const char *version;
   // There are three states: NULL leaves the decision to the vendor rule, while "0" states that
   // there is no bug and overrides the rule, as Nvidia396KeyKeeps shows.
   const char *copyImageKey;       /* NULL: unset */
   uint8 copyImage, mix, barrier, blank, baseInstance;
   // Messages that must appear exactly once. The list need not be complete: the barrier and copy
   // image messages are also counted for every row at the end of the test.
   std::vector<const char *> lines;
};

const char NV_COPY[] =
   "GLQuirk: Disabling buggy nVidia GL_ARB_copy_image extension for396 and prior drivers.\n";
const char NV_BARRIER[] =
   "GLQuirk: Inserting barrier after atomic ops to workaround NVIDIA compiler bug.\n";
const char NV_BLANK[] =
   "GLQuirk: Blanking out shaders with more then 23 levels of control flow nesting to "
   "workaround older NVIDIA driver stack corruption.\n";

// The NVIDIA rows stand on both sides of the version limits. Copy image is off at 396 and on at
// 397, the mix() workaround is on at 417 and off at 418, and the barrier is on at 429 and off at
// 430. Blanking is on at 345 and off at 396.
const QuirkVendorCase vendorCases[] = {
   { "Nvidia396", "NVIDIA Corporation", "4.6.0 NVIDIA 396.54", NULL, 0, 1, 1, 0, 1,
     { NV_COPY, NV_BARRIER } },
   { "Nvidia396KeyKeeps", "NVIDIA Corporation", "4.6.0 NVIDIA 396.54", "0", 1, 1, 1, 0, 1,
     { NV_BARRIER } },
   { "Nvidia397", "NVIDIA Corporation", "4.6.0 NVIDIA 397.0", NULL, 1, 1, 1, 0, 1,
     { NV_BARRIER } },
   /* llvmpipe's mix() is right: 1 means that no probe ran. */
   { "Nvidia417", "NVIDIA Corporation", "4.6.0 NVIDIA 417.71", NULL, 1, 1, 1, 0, 1, {} },
   { "Nvidia418", "NVIDIA Corporation", "4.6.0 NVIDIA 418.0", NULL, 1, 0, 1, 0, 1, {} },
   { "Nvidia345", "NVIDIA Corporation", "4.6.0 NVIDIA 345.99", NULL, 0, 1, 1, 1, 1,
     { NV_BARRIER, NV_BLANK } },
   { "Nvidia429", "NVIDIA Corporation", "4.6.0 NVIDIA 429.9", NULL, 1, 0, 1, 0, 1,
     { NV_BARRIER } },
   { "Nvidia430", "NVIDIA Corporation", "4.6.0 NVIDIA 430.0", NULL, 1, 0, 0, 0, 1, {} },
   { "Amd", "ATI Technologies Inc.", "4.6.13547 Compatibility Profile Context", NULL, 1, 0, 0,
     0, 0, { "GLQuirk: Disabling buggy AMD GL_ARB_base_instance extension.\n" } },
};

class GLQuirkVendorTest : public GLQuirkTest, public testing::WithParamInterface<QuirkVendorCase> {};

TEST_P(GLQuirkVendorTest, VendorRules)
{
   const QuirkVendorCase &c = GetParam();
   std::map<std::string, std::string> settings;
   if (c.copyImageKey != NULL) {
      settings["kvr.gl.hasBuggyCopyImage"] = c.copyImageKey;
   }
   ASSERT_TRUE(StartEGL(settings));
   {
      // The vendor and version are replaced only while the context is initialized again. The
      // manager's start below runs with the driver's own strings back in place, so the rules work
      // from what that initialization took down.
      Strings strings([&c](GLenum name) -> const GLubyte * {
         switch (name) {
         case GL_VENDOR: return (const GLubyte *)c.vendor;
         case GL_VERSION: return (const GLubyte *)c.version;
         default: return Strings::Real()(name);
         }
      });
      Ulvo_InitContext(FALSE, "");
   }
   ASSERT_TRUE(StartThroughQuirks());
   EXPECT_EQ(ulvoExt_GL_ARB_copy_image.supported, c.copyImage);
   EXPECT_EQ(ulvoExt_GL_ARB_base_instance.supported, c.baseInstance);
   EXPECT_EQ(glManager.quirks.buggyGLSLMix, c.mix);
   EXPECT_EQ(glManager.quirks.barrierAfterAtomics, c.barrier);
   EXPECT_EQ(glManager.quirks.blankDeeplyNestedShaders, c.blank);
   for (const char *line : c.lines) {
      EXPECT_EQ(Count(line), 1u) << line;
   }
   // This holds for rows that do not list the message too, such as Nvidia417, where the barrier is
   // 1 and the message must still appear once.
   EXPECT_EQ(Count("GLQuirk: Inserting barrier"), c.barrier ? 1u : 0u);
   // The conditional applies to the whole "or". Nvidia396 has copyImage 0 and no key, so one
   // message is expected; Nvidia396KeyKeeps and Amd expect none.
   EXPECT_EQ(Count("for396 and prior"), c.copyImage || c.copyImageKey != NULL ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, GLQuirkVendorTest, testing::ValuesIn(vendorCases),
                         [](const testing::TestParamInfo<QuirkVendorCase> &i) {
                            return std::string(i.param.name);
                         });


/*
 * The probes' rules. Each case wraps what one probe reads back, or a step
 * of its set-up, so that llvmpipe answers as a driver with the bug, and
 * looks at the value and the message.
 */

namespace {

using GetTexImage = GLSlotWrap<ulvo_glGetTexImage>;
using ReadPixels = GLSlotWrap<ulvo_glReadPixels>;
using MapBuffer = GLSlotWrap<ulvo_glMapBuffer>;
using ClearColor = GLSlotWrap<ulvo_glClearColor>;
using DrawBaseVertex = GLSlotWrap<ulvo_glDrawElementsBaseVertex>;
using ShaderSource = GLSlotWrap<ulvo_glShaderSource>;
using GetShaderiv = GLSlotWrap<ulvo_glGetShaderiv>;
using GetProgramiv = GLSlotWrap<ulvo_glGetProgramiv>;

GLint
BoundInternalFormat(GLenum target)
{
   // The format stays 0 if the query fails, and 0 matches no format that the callers look for. The
   // answer is for the texture bound to the target at that moment, which is how a wrapper tells
   // one probe's texture from another's.
   GLint format = 0;
   ulvo_glGetTexLevelParameteriv(target, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
   return format;
}


/* glGetTexImage whose first texel changes from `from` to `to` where when() holds. */
std::shared_ptr<void>
ChangeTexImage(std::function<bool(GLenum target)> when, uint32 from, uint32 to)
{
   // The result is handed out as a shared_ptr<void>, which still destroys the wrapper as its real
   // type. The caller can thus hold any kind of wrapper and take it down by letting go of the
   // pointer.
   return std::make_shared<GetTexImage>(
      [=](GLenum target, GLint level, GLenum format, GLenum type, void *pixels) {
         GetTexImage::Real()(target, level, format, type, pixels);
         uint32 *first = (uint32 *)pixels;
         // With a pack buffer bound, the pointer is an offset into that buffer and is NULL for
         // offset 0, so it must be tested before it is read through. when() comes last, so its GL
         // query runs only for a texel that matches.
         if (pixels != NULL && *first == from && when(target)) {
            *first = to;
         }
      });
}


/* glClearColor with one colour replaced. */
std::shared_ptr<void>
ChangeClear(std::array<float, 4> from, std::array<float, 4> to)
{
   // The driver really clears to the other colour, so the probe reads back something it did not
   // ask for. The exact comparison of floats works because the colours looked for, made of 0, 0.5
   // and 1, have exact binary values.
   return std::make_shared<ClearColor>([=](GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
      std::array<float, 4> c = { r, g, b, a };
      c = c == from ? to : c;
      ClearColor::Real()(c[0], c[1], c[2], c[3]);
   });
}


/* Shader compile or program link answers chosen by the shaders' sources. */
struct Sources {
   // The source last given to each shader, by shader name. Only the first string of a
   // glShaderSource call is kept, so text passed in later strings would not be found by the
   // searches.
   std::map<GLuint, std::string> texts;
   std::function<int(const std::string &)> compile;   /* -1: the driver's answer */
   std::function<bool(const std::string &)> failLink; /* by the vertex source */
   std::string lastVertex;
   // The wrappers are declared after the data they use, so they are built last and destroyed
   // first, and no handler can run on members that are already gone. The handlers capture this, so
   // the object must stay at one address.
   ShaderSource source{ [this](GLuint shader, GLsizei n, const GLchar *const *s,
                               const GLint *len) {
      texts[shader] = s[0];
      ShaderSource::Real()(shader, n, s, len);
   } };
   GetShaderiv shaderiv{ [this](GLuint shader, GLenum pname, GLint *v) {
      GetShaderiv::Real()(shader, pname, v);
      // The driver answers first and is overruled only for the compile status. The test for an
      // empty function is needed because calling an empty std::function throws.
      if (pname == GL_COMPILE_STATUS && compile) {
         int answer = compile(texts[shader]);
         *v = answer < 0 ? *v : answer;
      }
      // A link query names only the program, not its shaders. The vertex shader queried last
      // therefore stands for the program, which relies on a probe asking about its vertex shader
      // before it links. A source that mentions gl_Position is taken for a vertex shader.
      if (texts[shader].find("gl_Position") != std::string::npos) {
         lastVertex = texts[shader];
      }
   } };
   GetProgramiv programiv{ [this](GLuint program, GLenum pname, GLint *v) {
      GetProgramiv::Real()(program, pname, v);
      if (pname == GL_LINK_STATUS && failLink && failLink(lastVertex)) {
         *v = 0;
      }
   } };
};

bool
Contains(const std::string &text, const char *part)
{
   return text.find(part) != std::string::npos;
}


/* Holds a set of wrappers for as long as a case runs. */
template <typename T>
std::shared_ptr<void>
Hold(std::unique_ptr<T> p)
{
   // Ownership moves but the object does not, so the this pointers captured by its handlers stay
   // valid. The shared_ptr is made with the real type first, which lets it destroy a T after it
   // has become a shared_ptr<void>.
   return std::shared_ptr<T>(std::move(p));
}

} // namespace

struct QuirkProbeCase {
   const char *name;
   // This is a factory and not a wrapper, because the table is built before there is a context.
   // Calling it puts the wrappers in place, and releasing the result removes them.
   std::function<std::shared_ptr<void>()> wrap;
   uint32 (*read)(void);
   uint32 expected;
   const char *line;               /* NULL: nothing to look for */
};

const QuirkProbeCase probeCases[] = {
   { "CubeMapPbo",
     [] {
        /* The pack buffer misses the face that a read into client memory sees. */
        return std::make_shared<MapBuffer>([](GLenum target, GLenum access) -> void * {
           // The buffer is static because its address is returned and read after the handler has
           // ended. It is zero throughout, so none of its 1024 texels has the expected value.
           static uint32 copy[1024];
           uint32 *mapped = (uint32 *)MapBuffer::Real()(target, access);
           // Only a mapping for reading pixels whose first texel is the expected one is swapped.
           // Other mappings, including those of other probes, go to the driver's memory.
           if (target != GL_PIXEL_PACK_BUFFER || mapped == NULL || mapped[0] != 0x00ff00ff) {
              return mapped;
           }
           copy[0] = 0;
           return copy;
        });
     },
     QUIRK(cubeMapPboAllowed), 0,
     "GLQuirk: The host GL driver has the CubeMapPBO bug.  Will apply its workaround.\n" },
   { "GetTextureSubImage",
     [] {
        using Sub = GLSlotWrap<ulvo_glGetTextureSubImage>;
        return std::make_shared<Sub>([](GLuint tex, GLint level, GLint x, GLint, GLint z,
                                        GLsizei w, GLsizei h, GLsizei d, GLenum format,
                                        GLenum type, GLsizei size, void *pixels) {
           // The y offset is replaced by 0, so a read that asks for another row gets its texels
           // from the wrong place, without a GL error.
           Sub::Real()(tex, level, x, 0, z, w, h, d, format, type, size, pixels);
        });
     },
     QUIRK(getTextureSubImageBroken), 1, "GLQuirk: Disabling getTexSubImage usage.\n" },
   { "TextureViewMaxLevel",
     [] {
        /* The first draw through the view misses its level; the one after max level 5 sees it. */
        auto reads = std::make_shared<int>(0);
        // The counter lives behind a shared_ptr because the lambda captures by value and cannot
        // change a captured int.
        return std::make_shared<ReadPixels>([reads](GLint x, GLint y, GLsizei w, GLsizei h,
                                                    GLenum format, GLenum type, void *pixels) {
           ReadPixels::Real()(x, y, w, h, format, type, pixels);
           // The type is tested first, so reads in other formats do not advance the counter. The
           // first matching read is spoiled and the second goes through untouched, which is the
           // pattern that the probe takes for the bug.
           if (type == GL_UNSIGNED_INT_8_8_8_8 && (*reads)++ == 0) {
              *(uint32 *)pixels = 0;
           }
        });
     },
     QUIRK(textureViewMaxLevelWorks), 0,
     "GLQuirk: The host GL driver has the TextureViewMaxLevel bug.  Will apply its "
     "workaround.\n" },
   { "SRGBView",
     [] {
        // This case and SRGBCopy change the same texel value in the same way. The internal format
        // of the bound texture is what keeps the change to one of the two probes.
        return ChangeTexImage(
           [](GLenum t) { return BoundInternalFormat(t) == GL_SRGB8_ALPHA8; }, 0xff0000ff,
           0x0000ffff);
     },
     QUIRK(buggySRGBView), 1,
     "GLQuirk: The host GL driver has the BuggySRGBView issue.  Will apply its workaround.\n" },
   { "SRGBCopy",
     [] {
        return ChangeTexImage([](GLenum t) { return BoundInternalFormat(t) == GL_RGBA8; },
                              0xff0000ff, 0x0000ffff);
     },
     QUIRK(buggySRGBCopy), 1,
     "GLQuirk: The host GL driver has the BuggySRGBCopy issue.  Will apply its workaround.\n" },
   { "CubeMapTextureView",
     [] {
        /* The face's first read misses the clear through the view. */
        auto faceReads = std::make_shared<int>(0);
        return std::make_shared<GetTexImage>(
           [faceReads](GLenum target, GLint level, GLenum format, GLenum type, void *pixels) {
              GetTexImage::Real()(target, level, format, type, pixels);
              // Only the first read of this one face is changed. Later reads show the driver's
              // true content, so the fault looks tied to the clear through the view.
              if (target == GL_TEXTURE_CUBE_MAP_NEGATIVE_X && type == GL_UNSIGNED_INT_8_8_8_8 &&
                  (*faceReads)++ == 0) {
                 *(uint32 *)pixels = 0x00ff00ff;
              }
           });
     },
     QUIRK(cubeMapTextureViewBug), 1,
     "GLQuirk: The host GL driver has the CubeMap TextureView bug.  Will apply its "
     "workaround.\n" },
   { "AMDSRGBClear",
     [] { return ChangeClear({ 0.5f, 0.5f, 0.5f, 1 }, { 0.8f, 0.8f, 0.8f, 1 }); },
     QUIRK(amdSRGBClearBug), 1,
     "GLQuirk: The host GL driver has the AMD sRGB clear bug. Will apply its workaround.\n" },
   { "NvidiaSRGBClear",
     [] { return ChangeClear({ 0, 0, 0.5f, 0 }, { 0, 0, 0.1f, 0 }); },
     QUIRK(nvidiaSRGBClearBug), 1,
     "GLQuirk: The host GL driver has the nVidia sRGB clear bug. Will apply its workaround.\n" },
   { "VertexIDWithoutBaseVertex",
     [] {
        return std::make_shared<DrawBaseVertex>(
           [](GLenum mode, GLsizei count, GLenum type, const void *indices, GLint base) {
              // The number of indices picks the probe: the vertex ID probe draws 2 and the base
              // vertex probe draws 1. Dropping the base only for 2 leaves the other probe's answer
              // alone.
              DrawBaseVertex::Real()(mode, count, type, indices, count == 2 ? 0 : base);
           });
     },
     QUIRK(vertexIdIncludesBaseVertex), 0,
     "GLQuirkVertexIDIncludesBaseVertex: The host GL driver does not include BaseVertex in its "
     "gl_VertexID values.\n" },
   { "VertexIDInvalid",
     [] {
        return std::make_shared<DrawBaseVertex>(
           [](GLenum mode, GLsizei count, GLenum type, const void *indices, GLint base) {
              // A base of 1 gives IDs that fit neither reading, with or without the base. The
              // quirk value is 0 as in the case before, so only the message tells the two apart.
              DrawBaseVertex::Real()(mode, count, type, indices, count == 2 ? 1 : base);
           });
     },
     QUIRK(vertexIdIncludesBaseVertex), 0,
     "GLQuirk: Index values in drawElementsBaseVertex are completely invalid.\n" },
   { "BaseVertexWrong",
     [] {
        return std::make_shared<DrawBaseVertex>(
           [](GLenum mode, GLsizei count, GLenum type, const void *indices, GLint base) {
              DrawBaseVertex::Real()(mode, count, type, indices, count == 1 ? 3 : base);
           });
     },
     QUIRK(baseVertexCorrect), 0,
     "GLQuirkIncorrectBaseVertex: The host GL driver does not set gl_BaseVertexARB correctly" },
   { "UintBitwise",
     [] {
        auto s = std::make_unique<Sources>();
        // Only the program whose vertex shader holds this expression fails to link, and the probe
        // takes the failed link itself as the bug. All other programs keep the driver's answer.
        s->failLink = [](const std::string &v) { return Contains(v, "& floatBitsToUint"); };
        return Hold(std::move(s));
     },
     QUIRK(uintBitwiseIssue), 1,
     "GLQuirk: Host has the uint bitwise operator issue.  Will apply the workaround.\n" },
   { "MixBuggy",
     [] {
        /* The mix() form draws a wrong pixel, the bitwise form the right one. */
        auto reads = std::make_shared<int>(0);
        return std::make_shared<ReadPixels>([reads](GLint x, GLint y, GLsizei w, GLsizei h,
                                                    GLenum format, GLenum type, void *pixels) {
           ReadPixels::Real()(x, y, w, h, format, type, pixels);
           if (type == GL_FLOAT && (*reads)++ == 0) {
              ((float *)pixels)[1] = 0;
           }
        });
     },
     QUIRK(buggyGLSLMix), 1,
     "GLQuirk: The host GL driver has a buggy GLSL mix(). Will apply its workaround.\n" },
   { "MixBothWrong",
     [] {
        return std::make_shared<ReadPixels>([](GLint x, GLint y, GLsizei w, GLsizei h,
                                               GLenum format, GLenum type, void *pixels) {
           ReadPixels::Real()(x, y, w, h, format, type, pixels);
           // Every float read is spoiled, so the bitwise form looks as wrong as mix(). The
           // workaround would not help such a driver, and the quirk stays 0.
           if (type == GL_FLOAT) {
              ((float *)pixels)[3] = 0;
           }
        });
     },
     QUIRK(buggyGLSLMix), 0, NULL },
   { "TextureOffsetVec2",
     [] {
        auto s = std::make_unique<Sources>();
        s->compile = [](const std::string &t) {
           // A source without the sampler gets -1 and keeps the driver's answer. One with the
           // sampler compiles if it has vec2(1.0) and is refused otherwise, whatever the driver
           // says, so only the vec2 form is left to choose.
           return !Contains(t, "sampler2DArrayShadow") ? -1 : Contains(t, "vec2(1.0)") ? 1 : 0;
        };
        return Hold(std::move(s));
     },
     QUIRK(textureOffsetType), GLQUIRK_TEXTURE_OFFSET_VEC2, NULL },
   { "TextureOffsetNone",
     [] {
        auto s = std::make_unique<Sources>();
        s->compile = [](const std::string &t) {
           // Every source with this sampler is refused, so no offset type is left and the probe
           // reports that there is none.
           return Contains(t, "sampler2DArrayShadow") ? 0 : -1;
        };
        return Hold(std::move(s));
     },
     QUIRK(textureOffsetType), GLQUIRK_TEXTURE_OFFSET_NONE,
     "GLQuirk: The host GL driver does not support GLSampler2DArrayShadow in "
     "textureOffset().\n" },
   { "IntColorWithD16",
     [] {
        struct Wraps {
           bool depth = false;
           GLSlotWrap<ulvo_glFramebufferTexture2D> attach{
              [this](GLenum fb, GLenum attachment, GLenum target, GLuint tex, GLint level) {
                 // The flag follows the latest attachment. A colour attachment sets it back to
                 // false, so a framebuffer checked before its depth is attached still gets the
                 // driver's answer.
                 depth = attachment == GL_DEPTH_ATTACHMENT;
                 GLSlotWrap<ulvo_glFramebufferTexture2D>::Real()(fb, attachment, target, tex,
                                                                 level);
              } };
           GLSlotWrap<ulvo_glCheckFramebufferStatus> status{ [this](GLenum target) -> GLenum {
              GLenum s = GLSlotWrap<ulvo_glCheckFramebufferStatus>::Real()(target);
              return depth ? GL_FRAMEBUFFER_UNSUPPORTED : s;
           } };
        };
        return Hold(std::make_unique<Wraps>());
     },
     QUIRK(intColorWithD16Unsupported), 1,
     "GLQuirk: The host GL driver does NOT support SINT/UINT color and D16 depth format "
     "combinations.\n" },
   { "CopyAfterClearLost",
     [] {
        struct Wraps {
           bool cleared = false;
           GLSlotWrap<ulvo_glClearBufferfv> clear{ [this](GLenum b, GLint i, const GLfloat *v) {
              // The flag is never reset, so every copy after the first glClearBufferfv is lost,
              // while copies made earlier still reach the driver.
              cleared = true;
              GLSlotWrap<ulvo_glClearBufferfv>::Real()(b, i, v);
           } };
           GLSlotWrap<ulvo_glCopyImageSubData> copy{
              [this](GLuint s, GLenum st, GLint sl, GLint sx, GLint sy, GLint sz, GLuint d,
                     GLenum dt, GLint dl, GLint dx, GLint dy, GLint dz, GLsizei w, GLsizei h,
                     GLsizei depth) {
                 // The call is dropped without a GL error, so the probe can notice the loss only
                 // from what the destination holds.
                 if (!cleared) {
                    GLSlotWrap<ulvo_glCopyImageSubData>::Real()(s, st, sl, sx, sy, sz, d, dt, dl,
                                                                dx, dy, dz, w, h, depth);
                 }
              } };
        };
        return Hold(std::make_unique<Wraps>());
     },
     [] { return (uint32)ulvoExt_GL_ARB_copy_image.supported; }, 0,
     "GLQuirk: The host GL driver fails glCopyImageSubData after glClearBuffer. Disabling "
     "ARB_copy_image.\n" },
};

class GLQuirkProbeTest : public GLQuirkTest, public testing::WithParamInterface<QuirkProbeCase> {};

TEST_P(GLQuirkProbeTest, BugAnswerSetsQuirk)
{
   const QuirkProbeCase &c = GetParam();
   ASSERT_TRUE(StartEGL());
   StartBeforeQuirks();
   {
      // The wrappers cover the check alone. The start has finished before them, and the results
      // are read once the driver's own functions are back.
      std::shared_ptr<void> wraps = c.wrap();
      GLQuirk_Check();
   }
   EXPECT_EQ(c.read(), c.expected);
   if (c.line != NULL) {
      EXPECT_EQ(Count(c.line), 1u) << c.line;
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Wrapped, GLQuirkProbeTest, testing::ValuesIn(probeCases),
                         [](const testing::TestParamInfo<QuirkProbeCase> &i) {
                            return std::string(i.param.name);
                         });


/* Without shader objects every program probe takes its failed set-up value. */
TEST_F(GLQuirkTest, NoShaderObjects)
{
   ASSERT_TRUE(StartEGL());
   StartBeforeQuirks();
   {
      /* A GL that has shader objects never refuses one: the handler does. */
      GLSlotWrap<ulvo_glCreateShader> create([](GLenum) -> GLuint { return 0; });
      GLQuirk_Check();
   }
   // The values for a failed set-up are not all the no-bug answers. Four of them equal llvmpipe's
   // own, but vertexIdIncludesBaseVertex is 0 where the probe finds 1, and the offset type is NONE
   // where it finds IVEC2.
   const GLQuirkInfo &q = glManager.quirks;
   EXPECT_EQ(q.textureViewMaxLevelWorks, 1);
   EXPECT_EQ(q.vertexIdIncludesBaseVertex, 0);
   EXPECT_EQ(q.baseVertexCorrect, 1);
   EXPECT_EQ(q.uintBitwiseIssue, 0);
   EXPECT_EQ(q.buggyGLSLMix, 0);
   EXPECT_EQ(q.textureOffsetType, GLQUIRK_TEXTURE_OFFSET_NONE);
   /* The log keeps the message's two lines apart. */
   EXPECT_EQ(Count("GLQuirk: Cannot decide the offset type in textureOffset() for "
                   "GLSampler2DArrayShadow.\n"), 1u);
   EXPECT_EQ(Count("Assume GLSampler2DArrayShadow not supported in textureOffset().\n"), 1u);
   // The words are shared by the workaround messages, so one count shows that no probe, with or
   // without a program, reported a bug because shaders were refused.
   EXPECT_EQ(Count("Will apply"), 0u);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}
