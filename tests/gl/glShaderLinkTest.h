/*
 * glShaderLinkTest.h --
 *
 *    What the GLSL generator's link tests share: programs of the shader
 *    intermediate form taken into vectors, translated records, the texts
 *    of an assembled stage, and the two compilers every stage goes
 *    through (glslangValidator by stage suffix, Mesa's compiler and linker
 *    on llvmpipe) behind a fixture with an EGL context and a fresh GL
 *    manager.
 */

#ifndef GL_SHADER_LINK_TEST_H
#define GL_SHADER_LINK_TEST_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GLManager.h"
#include "GLShaderInt.h"
#include "GLShaderZarnInt.h"
#include "glTest.h"
#include "kvrMemMgr.h"
#include "zarnEmit.h"
#include "zarnText.h"

using Words = std::vector<uint32>;

inline Words
Take(uint32 *program)
{
   Words w(program, program + (program[0] >> 8) + 2);
   ZarnEmit_FreeProgram(program);
   return w;
}


inline Words
Parse(const std::string &text)
{
   uint32 *words = ZarnText_ParseProgram(text.c_str(), nullptr, nullptr);
   EXPECT_NE(words, nullptr) << text;
   return words != nullptr ? Take(words) : Words{};
}


/* Puts one hand-encoded token in front of the body of a program. */
inline Words
WithToken(Words w, const std::vector<uint32> &token)
{
   w.insert(w.begin() + 2, token.begin(), token.end());
   w[0] = (w[0] & 0xFF) | uint32(((w[0] >> 8) + token.size()) << 8);
   return w;
}


/* A typed UAV declaration of the dimension and return type. */
inline std::vector<uint32>
TypedView(uint32 reg, uint32 dim, uint32 returnType)
{
   return { 0u | 4u << 3 | uint32(ZARN_FILE_UAV) << 10, reg | reg << 16,
            uint32(ZARN_UAV_TYPED) | dim << 4 | returnType << 12, 0u };
}


/* 32-bit words as the bytes of a buffer, little-endian. */
inline std::vector<uint8>
WordBytes(std::initializer_list<uint32> words)
{
   std::vector<uint8> b;
   for (uint32 w : words) {
      for (int i = 0; i < 4; i++) {
         b.push_back(uint8(w >> (8 * i)));
      }
   }
   return b;
}


/* A translated program; the record keeps its texts until the end. */
struct Shader {
   GLShaderZarnShader rec = {};
   explicit Shader(const Words &w, const SM4Program *signatures = nullptr)
   {
      EXPECT_GE(w.size(), 2u);
      if (w.size() >= 2) {
         EXPECT_TRUE(GLShaderZarn_TranslateShader(&rec, w[1] & 0xF, w.data(), signatures));
      }
   }
   ~Shader() { GLShaderZarnFreeTexts(&rec); }
   Shader(const Shader &) = delete;
   Shader &operator=(const Shader &) = delete;
};


/*
 * Destroys the programs of a test's own shader records and takes the
 * records out of the manager's shader table, so that the manager's stop
 * frees only the shaders it defined itself.
 */
inline void
ReleaseShaders(std::vector<std::unique_ptr<Shader>> &shaders)
{
   for (auto &s : shaders) {
      GLShader_DestroyShaderPrograms(&s->rec);
      for (uint32 i = 0; glManager.shaderTable != nullptr && i < GLMANAGER_SHADER_TABLE_ENTRIES;
           i++) {
         if (glManager.shaderTable[i] == &s->rec) {
            glManager.shaderTable[i] = nullptr;
         }
      }
   }
   shaders.clear();
}


/* The three texts of one stage, in compile order. */
struct Stage {
   uint32 stage;
   std::string assembled, declarations, body;
   std::string All() const { return assembled + declarations + body; }
};


inline const char *
Suffix(uint32 stage)
{
   static const char *const kSuffix[] = { "vert", "frag", "geom", "tesc", "tese", "comp" };
   return kSuffix[stage];
}


/* "" when the reference compiler accepts the stage, else its output and the text. */
inline std::string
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


/*
 * "" when the reference compiler accepts every stage, each compiled on its
 * own as Reference does, in one run of it; else its output.
 */
inline std::string
ReferenceAll(const std::vector<Stage> &stages)
{
   const char *tmp = getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp";
   std::string base = std::string(tmp) + "/glslLink" + std::to_string(getpid()) + "-";
   std::string cmd = "glslangValidator";
   std::vector<std::string> paths;
   for (size_t i = 0; i < stages.size(); i++) {
      paths.push_back(base + std::to_string(i) + "." + Suffix(stages[i].stage));
      std::ofstream(paths.back()) << stages[i].All();
      cmd += " " + paths.back();
   }
   cmd += " 2>&1";
   FILE *p = popen(cmd.c_str(), "r");
   std::string output = p == nullptr ? "cannot run glslangValidator" : "";
   char buf[4096];
   size_t n;
   while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0) {
      output.append(buf, n);
   }
   int status = p != nullptr ? pclose(p) : -1;
   for (const std::string &path : paths) {
      unlink(path.c_str());
   }
   return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : output;
}


/* "" when Mesa compiles every stage and links them, else the info log and the texts. */
inline std::string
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
            failure += '\n';
            failure += s.All();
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
      ASSERT_TRUE(StartEGL(Settings()));
      Reset();
   }

   virtual std::map<std::string, std::string> Settings() { return {}; }

   /* The GL manager's fields of a fresh context; the tables for its extensions. */
   void Reset()
   {
      glManager = {};
      glManager.glslLevel = GLMANAGER_GLSL_400;
      glManager.maxVertexAttribs = 16;
      GLShader_InitTables();
      key = {};
      link = {};
      memset(link.boundTextures, 0xFF, sizeof link.boundTextures);
   }

   void TearDown() override
   {
      CheckReferences();
      glManager = {};
      GLTest::TearDown();
   }

   /*
    * With deferReference, Pipeline keeps its stages for the reference
    * compiler, each with where (the case's trace when it was made), and
    * CheckReferences (or the case's end) runs the compiler once for all of
    * them; only when that run fails does each stage go through it alone,
    * so that the failure names the stage.
    */
   bool deferReference = false;
   std::string where;
   std::vector<std::pair<std::string, Stage>> deferred;

   void CheckReferences()
   {
      std::vector<Stage> stages;
      for (const auto &d : deferred) {
         stages.push_back(d.second);
      }
      if (!stages.empty() && !ReferenceAll(stages).empty()) {
         for (const auto &[at, stage] : deferred) {
            SCOPED_TRACE(at);
            EXPECT_EQ(Reference(stage), "");
         }
      }
      deferred.clear();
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
    * checked by both compilers (2), Mesa alone (1) or none; the stages returned.
    */
   std::vector<Stage> Pipeline(const Shader &vs, const Shader *gs, const Shader &ps,
                               int compilers = 2)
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
      if (compilers >= 2) {
         for (const Stage &s : stages) {
            if (deferReference) {
               deferred.push_back({ where, s });
            } else {
               EXPECT_EQ(Reference(s), "");
            }
         }
      }
      if (compilers >= 1) {
         EXPECT_EQ(Mesa(stages), "");
      }
      return stages;
   }
};

#endif /* GL_SHADER_LINK_TEST_H */
