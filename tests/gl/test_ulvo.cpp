/*
 * test_ulvo.cpp --
 *
 *    The GL loader: its generated tables, the extension matching and its
 *    overrides, the version facts read from a context (real ones from
 *    Mesa, others through the slot wrapper), the error texts and a library
 *    that does not open.
 */

#include <string.h>

#include "glTest.h"
#include "ulvoInt.h"

// Checks the loader mostly through what it leaves behind: the generated tables, the flags in the
// extension records, ulvoState and the log. A case sets its settings first, since the matching and
// loading work from them, then either calls one loader function directly or starts an EGL context
// and lets Ulvo_InitContext gather the facts. Where Mesa's own answers don't fit, a GLSlotWrap
// replaces a GL slot and can pass other queries on to the real function. The records and ulvoState
// are globals, so cases clear or unload what they depend on.
class UlvoTest : public GLTest {};


TEST_F(UlvoTest, TablesHaveTheirRowsInOrder)
{
   struct Row {
      const GLEntryPoint *table;
      size_t index;
      const char *name;
   };
   // The rows sit at the edges of the tables: 25 and 26 are where the glX names give way to the gl
   // ones, and 19 and 306 come just before the terminators. One row added or lost earlier in a
   // table shifts these names.
   const Row rows[] = {
      { UlvoEGLEntryPoints, 0, "eglGetProcAddress" },
      { UlvoEGLEntryPoints, 19, "eglGetPlatformDisplayEXT" },
      { UlvoGLEntryPoints, 0, "glXGetClientString" },
      { UlvoGLEntryPoints, 25, "glXSwapIntervalMESA" },
      { UlvoGLEntryPoints, 26, "glViewport" },
      { UlvoGLEntryPoints, 306, "glGetBufferParameteriv" },
   };
   for (const Row &r : rows) {
      EXPECT_STREQ(r.table[r.index].name, r.name);
   }
   // A NULL name ends each table; loops over the rows stop on it instead of using a count.
   EXPECT_EQ(UlvoEGLEntryPoints[20].name, nullptr);
   EXPECT_EQ(UlvoGLEntryPoints[307].name, nullptr);
   // The slot is the address of the function pointer, not its value, so that a load can fill the
   // pointer in.
   EXPECT_EQ(UlvoGLEntryPoints[26].slot, (void *)&ulvo_glViewport);
   EXPECT_STREQ(ulvoExtensionList[0]->name, "GL_APPLE_fence");
   EXPECT_STREQ(ulvoExtensionList[13]->name, "GL_ARB_copy_image");
   EXPECT_STREQ(ulvoExtensionList[103]->name, "EGL_KHR_create_context");

   /* Each record's override word is its own "ulvo.<name>" key. */
   std::map<std::string, std::string> settings;
   // Alternating values give neighbours opposite words: record 13 gets "1" and record 14 gets "0".
   // A record paired with the word next to its own would read the wrong value.
   for (size_t i = 0; i < ULVO_NUM_EXTENSIONS; i++) {
      settings[std::string("ulvo.") + ulvoExtensionList[i]->name] = std::to_string(i % 2);
   }
   ReadConfig(settings);
   for (size_t i = 0; i < ULVO_NUM_EXTENSIONS; i++) {
      EXPECT_EQ(*ulvoExtensionOverrides[i], (int32)(i % 2)) << ulvoExtensionList[i]->name;
   }
}


struct MatchCase {
   const char *name;
   const char *copyImageKey;      /* NULL: unset */
   const char *list;
   UlvoExtension *ext;
   int expected;
};

// GL_ARB_texture_storage is a prefix of the longer name, so a plain substring search would wrongly
// give 1 in the first row. For the override, 0 forces the flag off, 1 forces it on even with an
// empty list, and -1 leaves the choice to the list.
const MatchCase matchCases[] = {
   { "LongerWordIsNotAMatch", NULL, "GL_ARB_texture_storage_multisample",
     &ulvoExt_GL_ARB_texture_storage, 0 },
   { "LongerWordMatchesItself", NULL, "GL_ARB_texture_storage_multisample",
     &ulvoExt_GL_ARB_texture_storage_multisample, 1 },
   { "CaseIsIgnored", NULL, "GL_foo gl_arb_texture_storage\tGL_bar",
     &ulvoExt_GL_ARB_texture_storage, 1 },
   { "OverrideOffWinsOverList", "0", "GL_ARB_copy_image", &ulvoExt_GL_ARB_copy_image, 0 },
   { "OverrideOnWithoutList", "1", "", &ulvoExt_GL_ARB_copy_image, 1 },
   { "OverrideOnWithOtherList", "1", "GL_ARB_sync", &ulvoExt_GL_ARB_copy_image, 1 },
   { "NoOverrideListDecidesOn", "-1", "GL_ARB_sync GL_ARB_copy_image",
     &ulvoExt_GL_ARB_copy_image, 1 },
   { "NoOverrideListDecidesOff", "-1", "GL_ARB_sync", &ulvoExt_GL_ARB_copy_image, 0 },
};

class UlvoMatchTest : public GLTest, public testing::WithParamInterface<MatchCase> {};

TEST_P(UlvoMatchTest, SetsFlag)
{
   const MatchCase &c = GetParam();
   std::map<std::string, std::string> settings;
   if (c.copyImageKey != NULL) {
      settings["ulvo.GL_ARB_copy_image"] = c.copyImageKey;
   }
   ReadConfig(settings);
   // The records outlive a case, so a flag left at 1 could pass for a match that never happened.
   for (UlvoExtension *ext : ulvoExtensionList) {
      ext->supported = 0;
   }
   UlvoMatchExtensions(c.list, "", FALSE);
   EXPECT_EQ(c.ext->supported, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Lists, UlvoMatchTest, testing::ValuesIn(matchCases),
                         [](const testing::TestParamInfo<MatchCase> &i) {
                            // The name becomes part of the test's name, so gtest needs it unique
                            // and made of letters, digits and underscores.
                            return std::string(i.param.name);
                         });


TEST_F(UlvoTest, LogsListsInPiecesOfAHundred)
{
   // Short words share a line, while the 250-character word is cut into 100, 100 and 50. That
   // makes four lines; the trailing spaces must not add a fifth.
   std::string word(250, 'x');
   std::string list = "GL_A GL_B " + word + "   ";
   UlvoLogExtensionList("P: ", "T: ", list.c_str());
   std::vector<std::string> lines = log.Matching("P: T: ");
   ASSERT_EQ(lines.size(), 4u);
   EXPECT_NE(lines[0].find("P: T: GL_A GL_B\n"), std::string::npos) << lines[0];
   EXPECT_NE(lines[1].find("P: T: " + std::string(100, 'x') + "\n"), std::string::npos);
   EXPECT_NE(lines[2].find("P: T: " + std::string(100, 'x') + "\n"), std::string::npos);
   EXPECT_NE(lines[3].find("P: T: " + std::string(50, 'x') + "\n"), std::string::npos);
}


TEST_F(UlvoTest, MesaContextFacts)
{
   ASSERT_TRUE(StartEGL({ { "kvr.gl.printGLExtensions", "TRUE" } }));
   EXPECT_EQ(Count("GLHostEGL: : Created context with GL 4.4, core: 0, robust: 1\n"), 1u);

   Ulvo_InitContext(TRUE, "GLRenderer: ");
   EXPECT_EQ(Count("GLRenderer: OpenGL Version: \"4.5 (Compatibility Profile) Mesa 22.3.6\" "
                   "(4.5.0)\n"), 1u);
   EXPECT_EQ(Count("GLRenderer: GLSL Version: \"4.50\" (4.50.0)\n"), 1u);
   EXPECT_EQ(Count("GLRenderer: ULVO: Extension "), (size_t)ULVO_NUM_EXTENSIONS);
   EXPECT_EQ(Count("GLRenderer: ULVO: Extension present, GL_ARB_sync\n"), 1u);
   EXPECT_EQ(Count("GLRenderer: ULVO: Extension missing, GL_NV_fence\n"), 1u);
   EXPECT_EQ(Count("GLRenderer: ULVO: Extension present, EGL_KHR_create_context\n"), 1u);
   EXPECT_TRUE(Ulvo_GLVersionAtLeast(4, 5));
   EXPECT_FALSE(Ulvo_GLVersionAtLeast(4, 6));
   // The GLSL version is compared as major times 100 plus minor, so 4.50 is 450.
   EXPECT_TRUE(Ulvo_GLSLVersionAtLeast(450));
   EXPECT_FALSE(Ulvo_GLSLVersionAtLeast(460));
   // The upper-case argument still matches Mesa's lower-case "llvmpipe", so the search ignores
   // case.
   EXPECT_TRUE(Ulvo_RendererContains("LLVMPIPE"));
   EXPECT_FALSE(Ulvo_VendorContains("NVIDIA"));
   EXPECT_EQ(Ulvo_CheckGLError("after start"), 0);

   Ulvo_UnloadGL();
   // Unloading forgets the versions, so even the lowest request fails.
   EXPECT_FALSE(Ulvo_GLVersionAtLeast(1, 0));
   EXPECT_FALSE(Ulvo_GLSLVersionAtLeast(100));
}


struct VersionCase {
   const char *name;
   const char *version;
   const char *vendor;
   int32 major, minor, release, driverMajor, driverMinor;
   bool timerQuery;               /* implied by 3.3 */
};

// The first two rows share one version string and differ only in vendor: 470.82 counts as a driver
// version only under NVIDIA's vendor string. "3.3 Mesa" has no third number, which gives release
// 0.
const VersionCase versionCases[] = {
   { "NvidiaDriver", "4.6.0 NVIDIA 470.82", "NVIDIA Corporation", 4, 6, 0, 470, 82, true },
   { "OtherVendorNoDriver", "4.6.0 NVIDIA 470.82", "Mesa", 4, 6, 0, 0, 0, true },
   { "ThreeThreeImpliesTimerQuery", "3.3 Mesa", "Mesa", 3, 3, 0, 0, 0, true },
   { "ThreeTwoDoesNot", "3.2.1 Mesa", "Mesa", 3, 2, 1, 0, 0, false },
};

class UlvoVersionTest : public GLTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(UlvoVersionTest, ParsesWrappedStrings)
{
   const VersionCase &c = GetParam();
   ASSERT_TRUE(StartEGL());
   using Strings = GLSlotWrap<ulvo_glGetString>;
   using Ints = GLSlotWrap<ulvo_glGetIntegerv>;
   // The wrapper must exist before Ulvo_InitContext, which reads these strings.
   Strings strings([&](GLenum name) -> const GLubyte * {
      switch (name) {
      case GL_VERSION: return (const GLubyte *)c.version;
      case GL_VENDOR: return (const GLubyte *)c.vendor;
      case GL_EXTENSIONS: return (const GLubyte *)"";
      default: return Strings::Real()(name);
      }
   });
   /* An empty extension list: only the version rules set flags. */
   Ints ints([](GLenum name, GLint *value) {
      // GL can report extensions as one string or as a count with indexed names; both are made
      // empty, so neither route sets a flag.
      if (name == GL_NUM_EXTENSIONS) {
         *value = 0;
      } else {
         Ints::Real()(name, value);
      }
   });
   Ulvo_InitContext(FALSE, "");

   EXPECT_EQ(ulvoState.glMajor, c.major);
   EXPECT_EQ(ulvoState.glMinor, c.minor);
   EXPECT_EQ(ulvoState.glRelease, c.release);
   // -1 is never a parsed version, so finding it afterwards proves that the getter wrote nothing.
   int32 major = -1, minor = -1;
   Ulvo_GetNvidiaDriverVersion(&major, &minor);
   if (c.driverMajor != 0) {
      EXPECT_EQ(major, c.driverMajor);
      EXPECT_EQ(minor, c.driverMinor);
   } else {
      EXPECT_EQ(major, -1);        /* left alone */
      EXPECT_EQ(ulvoState.nvidiaMajor, 0);
      EXPECT_EQ(ulvoState.nvidiaMinor, 0);
   }
   EXPECT_EQ(ulvoExt_GL_ARB_timer_query.supported, c.timerQuery);
   // Sync is implied from 3.2, the lowest version in the rows. Copy image stays 0 even at 4.6,
   // since no version rule sets it here.
   EXPECT_EQ(ulvoExt_GL_ARB_sync.supported, 1);
   EXPECT_EQ(ulvoExt_GL_ARB_copy_image.supported, 0);
}

INSTANTIATE_TEST_SUITE_P(Wrapped, UlvoVersionTest, testing::ValuesIn(versionCases),
                         [](const testing::TestParamInfo<VersionCase> &i) {
                            return std::string(i.param.name);
                         });


TEST_F(UlvoTest, OverrideClearsVersionImpliedFlag)
{
   ASSERT_TRUE(StartEGL({ { "ulvo.GL_ARB_timer_query", "0" } }));
   Ulvo_InitContext(TRUE, "P: ");
   EXPECT_TRUE(Ulvo_GLVersionAtLeast(3, 3));
   // The version alone would set this flag, so the override has to be applied after the version
   // rules.
   EXPECT_EQ(ulvoExt_GL_ARB_timer_query.supported, 0);
   EXPECT_GE(Count("P: ULVO: Config file overriding support for GL_ARB_timer_query "
                   "(disabling)\n"), 1u);
}


TEST_F(UlvoTest, ErrorTexts)
{
   const std::pair<int32, const char *> rows[] = {
      { 0, "no error" }, { 0x500, "invalid enumerant" }, { 0x505, "out of memory" },
      { 0x506, "invalid framebuffer operation" }, { 0x507, "context lost" },
      { 0x8031, "table too large" }, { 0x1234, "unknown error" },
   };
   for (const auto &r : rows) {
      EXPECT_STREQ(Ulvo_GLErrorString(r.first), r.second) << std::hex << r.first;
   }

   /* A clear of a framebuffer without attachments leaves the GL's error to catch. */
   ASSERT_TRUE(StartEGL());
   GLuint fbo = 0;
   ulvo_glGenFramebuffers(1, &fbo);
   ulvo_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
   ulvo_glClear(GL_COLOR_BUFFER_BIT);
   // Without a replacement the wrapper only counts. It is made after the clear and checked before
   // the direct glGetError below, which would count as a second call.
   GLSlotWrap<ulvo_glGetError> error;
   EXPECT_EQ(Ulvo_CheckGLError("Binding"), 0x506);
   EXPECT_EQ(Count("Binding. Caught GL error 0x506: invalid framebuffer operation\n"), 1u);
   EXPECT_EQ(error.Calls(), 1u);
   EXPECT_EQ(ulvo_glGetError(), GLenum(GL_NO_ERROR));
   ulvo_glBindFramebuffer(GL_FRAMEBUFFER, 0);
   ulvo_glDeleteFramebuffers(1, &fbo);
}


TEST_F(UlvoTest, LibraryThatDoesNotOpen)
{
   ReadConfig({ { "ulvo.libGL", "/nonexistent-tessil-gl/libGL.so.1" } });
   EXPECT_FALSE(Ulvo_LoadGL(NULL));
   EXPECT_EQ(Count("DLSym: Error opening shared library \"/nonexistent-tessil-gl/libGL.so.1\" ("),
             1u);
   for (const GLEntryPoint *row = UlvoGLEntryPoints; row->name != NULL; row++) {
      EXPECT_FALSE(Ulvo_HasGLEntryPoint(row->name)) << row->name;
   }
   EXPECT_FALSE(Ulvo_LoadGL(NULL));
   EXPECT_EQ(Count("DLSym: Error opening"), 1u);   /* not tried again */
   // An unresolved slot holds a function that logs and dies instead of a null pointer. The death
   // test runs it in a child process, so this test goes on.
   EXPECT_DEATH(ulvo_glFlush(), "DLSym_Null called\n");

   /* After an unload the next load opens again; the default name loads. */
   Ulvo_UnloadGL();
   ReadConfig({ { "ulvo.libGL", "libGL.so.1" } });
   EXPECT_TRUE(Ulvo_LoadGL(NULL));
   EXPECT_TRUE(Ulvo_HasGLEntryPoint("glViewport"));
   EXPECT_FALSE(Ulvo_HasGLEntryPoint("glNotAFunction"));
}


TEST_F(UlvoTest, EGLOnlyWhenSwitchedOn)
{
   ReadConfig({});
   EXPECT_FALSE(Ulvo_LoadEGL(NULL));
   ReadConfig({ { "kvr.gl.enableEGLMesa", "TRUE" } });
   EXPECT_TRUE(kvrConfig.kvr_gl_enableEGL);
   EXPECT_TRUE(Ulvo_LoadEGL(NULL));
   EXPECT_TRUE(Ulvo_LoadEGL(NULL));             /* the handle held is reused */
   EXPECT_TRUE(DLSym_IsResolved(UlvoEGLEntryPoints, "eglCreateContext"));

   /* Loading GL afterwards keeps the EGL handle, so that it can be closed. */
   EXPECT_TRUE(Ulvo_LoadGL(NULL));
   // The two libraries are released separately: the EGL slots are cleared while the GL ones stay
   // resolved.
   Ulvo_UnloadEGL();
   EXPECT_FALSE(DLSym_IsResolved(UlvoEGLEntryPoints, "eglCreateContext"));
   EXPECT_TRUE(Ulvo_HasGLEntryPoint("glFlush"));
}
