/*
 * The GLSL generator's link step beside the cost it stands in front of:
 * the assembly of the blit vertex program and each built-in pixel
 * program (the 27 table programs and the 54 keyed video conversions),
 * per stage, against Mesa's compile and link of the same three texts per
 * stage on llvmpipe (EGL, surfaceless; Mesa's shader cache off). Every
 * pair is linked once before measuring; a pair that fails ends the run.
 */

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "benchGL.h"
#include "GLHost.h"
#include "GLManager.h"
#include "GLShaderInt.h"
#include "GLShaderZarnInt.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "preference.h"
#include "ulvo.h"
#include "zarnEmit.h"
#include "zarnShaders.h"

namespace {

using Words = std::vector<uint32>;

Words
Take(uint32 *program)
{
   Words w(program, program + (program[0] >> 8) + 2);
   ZarnEmit_FreeProgram(program);
   return w;
}


struct Pair {
   GLShaderZarnShader vs = {};
   GLShaderZarnShader ps = {};
};


struct Env {
   bool ready = false;
   std::vector<Pair> pairs;
   GLShaderZarnPipelineKey key = {};
   GLShaderZarnLinkRecord link = {};

   Env()
   {
      if (!BenchGL_Start()) {
         return;
      }
      glManager.glslLevel = GLMANAGER_GLSL_400;
      glManager.maxVertexAttribs = 16;
      GLShader_InitTables();
      memset(link.boundTextures, 0xFF, sizeof link.boundTextures);

      std::vector<Words> pixel;
      for (uint32 i = 0; i < ZARN_SHADERS_TABLE_SIZE; i++) {
         pixel.push_back(Take(ZarnShaders_ConstructorTable[i]()));
      }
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
      pixel.insert(pixel.end(), keyed.begin(), keyed.end());
      Words vs = Take(ZarnShaders_BuildBlitVS());
      pairs.resize(pixel.size());
      for (size_t i = 0; i < pixel.size(); i++) {
         GLShaderZarn_TranslateShader(&pairs[i].vs, ZARN_PROGRAM_VERTEX, vs.data(), nullptr);
         GLShaderZarn_TranslateShader(&pairs[i].ps, ZARN_PROGRAM_PIXEL, pixel[i].data(), nullptr);
      }
      ready = true;
   }

   ~Env()
   {
      for (Pair &p : pairs) {
         GLShaderZarnFreeTexts(&p.vs);
         GLShaderZarnFreeTexts(&p.ps);
      }
   }

   char *Assemble(const Pair &p, bool pixelStage)
   {
      key.shaders[ZARN_PROGRAM_VERTEX] = &p.vs;
      key.shaders[ZARN_PROGRAM_PIXEL] = &p.ps;
      return pixelStage ? GLShaderZarn_AssembleStage(&p.ps, &p.vs, &p.ps, &key, &link) :
                          GLShaderZarn_AssembleStage(&p.vs, nullptr, &p.ps, &key, &link);
   }

   /* Compiles and links the pair's two stages; false when Mesa refuses. */
   bool CompileLink(const Pair &p)
   {
      GLuint program = ulvo_glCreateProgram();
      GLuint shaders[2];
      for (int s = 0; s < 2; s++) {
         const GLShaderZarnShader &rec = s == 0 ? p.vs : p.ps;
         char *text = Assemble(p, s == 1);
         shaders[s] = ulvo_glCreateShader(s == 0 ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
         const char *texts[3] = { text, rec.declarations, rec.body };
         ulvo_glShaderSource(shaders[s], 3, texts, nullptr);
         ulvo_glCompileShader(shaders[s]);
         KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, text);
         ulvo_glAttachShader(program, shaders[s]);
      }
      ulvo_glLinkProgram(program);
      GLint ok = 0;
      ulvo_glGetProgramiv(program, GL_LINK_STATUS, &ok);
      ulvo_glDeleteShader(shaders[0]);
      ulvo_glDeleteShader(shaders[1]);
      ulvo_glDeleteProgram(program);
      return ok != 0;
   }
};


Env &
TheEnv()
{
   static Env env;
   return env;
}


bool
Ready(benchmark::State &state)
{
   Env &env = TheEnv();
   if (!env.ready) {
      state.SkipWithError("no EGL context on llvmpipe");
      return false;
   }
   static bool checked = false;
   static bool linked = true;
   if (!checked) {
      checked = true;
      for (const Pair &p : env.pairs) {
         linked = linked && env.CompileLink(p);
      }
   }
   if (!linked) {
      state.SkipWithError("a built-in pair does not link");
   }
   return linked;
}


/* The assembly of both stages of every pair; time per stage. */
void
BM_AssembleStage(benchmark::State &state)
{
   if (!Ready(state)) {
      return;
   }
   Env &env = TheEnv();
   for (auto _ : state) {
      for (const Pair &p : env.pairs) {
         for (bool pixel : { false, true }) {
            char *text = env.Assemble(p, pixel);
            benchmark::DoNotOptimize(text);
            KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, text);
         }
      }
   }
   state.counters["stage"] = benchmark::Counter(double(state.iterations() * env.pairs.size() * 2),
                                                benchmark::Counter::kIsRate |
                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_AssembleStage)->Unit(benchmark::kMillisecond);


/* Mesa's compile of both stages and the link of every pair; time per stage. */
void
BM_MesaCompileLink(benchmark::State &state)
{
   if (!Ready(state)) {
      return;
   }
   Env &env = TheEnv();
   for (auto _ : state) {
      for (const Pair &p : env.pairs) {
         benchmark::DoNotOptimize(env.CompileLink(p));
      }
   }
   state.counters["stage"] = benchmark::Counter(double(state.iterations() * env.pairs.size() * 2),
                                                benchmark::Counter::kIsRate |
                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_MesaCompileLink)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
