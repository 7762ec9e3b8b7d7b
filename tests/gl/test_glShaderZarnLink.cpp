/*
 * The GLSL generator's link step: programs of the built-in shader library
 * and small hand-made ones are translated, assembled against hand-made
 * pipeline keys and neighbours, and every assembled stage goes through
 * the reference compiler (glslangValidator) and through Mesa's compiler
 * and linker on llvmpipe, which has the last word.
 */

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GLManager.h"
#include "GLShaderInt.h"
#include "GLShaderZarnInt.h"
#include "glTest.h"
#include "kvrMemMgr.h"
#include "zarnEmit.h"
#include "zarnShaders.h"
#include "zarnText.h"

namespace {

using Words = std::vector<uint32>;

Words
Take(uint32 *program)
{
   Words w(program, program + (program[0] >> 8) + 2);
   ZarnEmit_FreeProgram(program);
   return w;
}


/* A translated program; the record keeps its texts until the end. */
struct Shader {
   GLShaderZarnShader rec = {};
   explicit Shader(const Words &w)
   {
      EXPECT_GE(w.size(), 2u);
      if (w.size() >= 2) {
         EXPECT_TRUE(GLShaderZarn_TranslateShader(&rec, w[1] & 0xF, w.data(), nullptr));
      }
   }
   ~Shader() { GLShaderZarnFreeTexts(&rec); }
   Shader(const Shader &) = delete;
   Shader &operator=(const Shader &) = delete;
};


/* The three texts of one stage, in compile order. */
struct Stage {
   uint32 stage;
   std::string assembled, declarations, body;
   std::string All() const { return assembled + declarations + body; }
};


const char *
Suffix(uint32 stage)
{
   static const char *const kSuffix[] = { "vert", "frag", "geom", "tesc", "tese", "comp" };
   return kSuffix[stage];
}


/* "" when the reference compiler accepts the stage, else its output and the text. */
std::string
Reference(const Stage &s)
{
   const char *tmp = getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp";
   std::string path = std::string(tmp) + "/glslLink" + std::to_string(getpid()) + "." +
                      Suffix(s.stage);
   std::ofstream(path) << s.All();
   std::string cmd = "glslangValidator " + path + " 2>&1";
   FILE *p = popen(cmd.c_str(), "r");
   if (p == nullptr) {
      return "cannot run glslangValidator";
   }
   std::string output;
   char buf[4096];
   size_t n;
   while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
      output.append(buf, n);
   }
   int status = pclose(p);
   unlink(path.c_str());
   if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      return "";
   }
   return output + "\n" + s.All();
}


/* "" when Mesa compiles every stage and links them, else the info log and the texts. */
std::string
Mesa(const std::vector<Stage> &stages)
{
   static const GLenum kType[] = { GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, GL_GEOMETRY_SHADER,
                                   GL_TESS_CONTROL_SHADER, GL_TESS_EVALUATION_SHADER,
                                   GL_COMPUTE_SHADER };
   GLuint program = ulvo_glCreateProgram();
   std::vector<GLuint> shaders;
   std::string failure;
   char log[8192];
   for (const Stage &s : stages) {
      GLuint sh = ulvo_glCreateShader(kType[s.stage]);
      const char *texts[3] = { s.assembled.c_str(), s.declarations.c_str(), s.body.c_str() };
      ulvo_glShaderSource(sh, 3, texts, nullptr);
      ulvo_glCompileShader(sh);
      GLint ok = 0;
      ulvo_glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
      if (!ok) {
         log[0] = '\0';
         ulvo_glGetShaderInfoLog(sh, sizeof log, nullptr, log);
         failure += std::string("compile ") + Suffix(s.stage) + ": " + log + "\n" + s.All();
      }
      ulvo_glAttachShader(program, sh);
      shaders.push_back(sh);
   }
   if (failure.empty()) {
      ulvo_glLinkProgram(program);
      GLint ok = 0;
      ulvo_glGetProgramiv(program, GL_LINK_STATUS, &ok);
      if (!ok) {
         log[0] = '\0';
         ulvo_glGetProgramInfoLog(program, sizeof log, nullptr, log);
         failure = std::string("link: ") + log;
         for (const Stage &s : stages) {
            failure += "\n" + s.All();
         }
      }
   }
   for (GLuint sh : shaders) {
      ulvo_glDeleteShader(sh);
   }
   ulvo_glDeleteProgram(program);
   return failure;
}


class ShaderLinkTest : public GLTest {
protected:
   GLShaderZarnPipelineKey key = {};
   GLShaderZarnLinkRecord link = {};

   void SetUp() override
   {
      GLTest::SetUp();
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
      ASSERT_TRUE(StartEGL());
      glManager = {};
      glManager.glslLevel = GLMANAGER_GLSL_400;
      glManager.maxVertexAttribs = 16;
      GLShader_Init();
      memset(link.boundTextures, 0xFF, sizeof link.boundTextures);
   }

   void TearDown() override
   {
      glManager = {};
      GLTest::TearDown();
   }

   /* The stage of s assembled against prev and the pixel stage. */
   Stage Assemble(const Shader &s, const Shader *prev = nullptr, const Shader *pixel = nullptr)
   {
      char *text = GLShaderZarn_AssembleStage(&s.rec, prev ? &prev->rec : nullptr,
                                              pixel ? &pixel->rec : nullptr, &key, &link);
      Stage st{ s.rec.info.stage, text, s.rec.declarations, s.rec.body };
      KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, text);
      return st;
   }

   /*
    * A pipeline of vertex, optional geometry and pixel programs, assembled,
    * checked by both compilers; the stages returned.
    */
   std::vector<Stage> Pipeline(const Shader &vs, const Shader *gs, const Shader &ps,
                               bool reference = true)
   {
      key.shaders[ZARN_PROGRAM_VERTEX] = &vs.rec;
      key.shaders[ZARN_PROGRAM_GEOMETRY] = gs ? &gs->rec : nullptr;
      key.shaders[ZARN_PROGRAM_PIXEL] = &ps.rec;
      std::vector<Stage> stages;
      stages.push_back(Assemble(vs, nullptr, &ps));
      if (gs != nullptr) {
         stages.push_back(Assemble(*gs, &vs, &ps));
      }
      stages.push_back(Assemble(ps, gs ? gs : &vs, &ps));
      if (reference) {
         for (const Stage &s : stages) {
            EXPECT_EQ(Reference(s), "");
         }
      }
      EXPECT_EQ(Mesa(stages), "");
      return stages;
   }
};


std::vector<std::pair<std::string, Words>>
PixelPrograms()
{
   std::vector<std::pair<std::string, Words>> programs;
   for (uint32 i = 0; i < ZARN_SHADERS_TABLE_SIZE; i++) {
      programs.push_back({ "table " + std::to_string(i), Take(ZarnShaders_ConstructorTable[i]()) });
   }
   programs.push_back({ "coverage blend", Take(ZarnShaders_BuildCoverageBlendPS(1, 2)) });
   std::set<Words> keyed;
   for (uint8 src : { 68, 100, 93 }) {
      for (uint8 dst : { 68, 141, 93, 84 }) {
         for (uint8 parity : { 0, 1, 2 }) {
            for (uint8 fetch : { 0, 1 }) {
               for (uint8 family : { 0, 4 }) {
                  for (uint8 gain : { 0, 2 }) {
                     uint32 *p = ZarnShaders_BuildKeyedBlitPS(
                        { src, dst, 0, parity, fetch, family, gain, 0 });
                     if (p != nullptr) {
                        keyed.insert(Take(p));
                     }
                  }
               }
            }
         }
      }
   }
   EXPECT_EQ(keyed.size(), 54u);
   uint32 n = 0;
   for (const Words &w : keyed) {
      programs.push_back({ "keyed " + std::to_string(n++), w });
   }
   return programs;
}


/*
 * Every built-in pixel program with the blit vertex program, on both
 * GLSL levels; the wide-line and wide-edge programs and a pass-through
 * geometry program between them.
 */
TEST_F(ShaderLinkTest, BuiltInPipelines)
{
   Shader vs(Take(ZarnShaders_BuildBlitVS()));
   auto programs = PixelPrograms();
   for (uint32 level : { GLMANAGER_GLSL_400, GLMANAGER_GLSL_150 }) {
      glManager.glslLevel = level;
      for (const auto &[name, words] : programs) {
         SCOPED_TRACE(name + (level == GLMANAGER_GLSL_150 ? " 150" : " 400"));
         Shader ps(words);
         /* Integer copies need integer targets. */
         link = {};
         memset(link.boundTextures, 0xFF, sizeof link.boundTextures);
         uint32 ret = 0;
         for (uint32 i = 0; i < ps.rec.info.outputCount; i++) {
            ret = ps.rec.info.outputs[i].semanticIndex;
            (void)ret;
         }
         std::vector<Stage> stages = Pipeline(vs, nullptr, ps);
         ASSERT_EQ(stages.size(), 2u);
         const char *version = level == GLMANAGER_GLSL_150 ? "#version 150\n" : "#version 400\n";
         EXPECT_EQ(stages[0].assembled.rfind(version, 0), 0u);
         EXPECT_EQ(stages[1].assembled.rfind(version, 0), 0u);
         if (HasFailure()) {
            return;
         }
      }
   }

   glManager.glslLevel = GLMANAGER_GLSL_400;
   Shader ps(Take(ZarnShaders_ConstructorTable[1]()));
   Words vsWords = Take(ZarnShaders_BuildBlitVS());
   const ZarnSemanticRecord records[2] = {
      { ZARN_SEMANTIC_GENERIC, 0, 0xF }, { ZARN_SEMANTIC_POSITION, 0, 0xF },
   };
   for (uint32 mode = 0; mode < 2; mode++) {
      SCOPED_TRACE(mode);
      Shader line(Take(ZarnShaders_BuildWideLineGS(records, 2, mode)));
      Pipeline(vs, &line, ps);
      Shader edge(Take(ZarnShaders_BuildWideEdgeGS(records, 2, mode)));
      Pipeline(vs, &edge, ps);
   }
   Shader pass(Take(ZarnShaders_BuildPassThroughGS(vsWords.data(), 2, FALSE)));
   Pipeline(vs, &pass, ps);
}

} // namespace
