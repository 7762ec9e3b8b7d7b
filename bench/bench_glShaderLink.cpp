/*
 * The GLSL generator's link step beside the cost it stands in front of:
 * the assembly of the built-in pipelines, per stage, against Mesa's
 * compile and link of the same three texts per stage on llvmpipe (EGL,
 * surfaceless; Mesa's shader cache off). The pipelines are the blit
 * vertex program with each built-in pixel program (the 27 table programs
 * and the 54 keyed video conversions), and with the wide-line and
 * wide-edge programs of both modes and a pass-through geometry program
 * between it and a table program. Every pipeline is linked once before
 * measuring; one that fails ends the run.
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


struct Pipeline {
   GLShaderZarnShader vs = {};
   GLShaderZarnShader gs = {};
   GLShaderZarnShader ps = {};
   bool geometry = false;

   uint32 Stages() const { return geometry ? 3 : 2; }
   const GLShaderZarnShader &Stage(uint32 i) const
   {
      return i == 0 ? vs : i == Stages() - 1 ? ps : gs;
   }
};


struct Env {
   bool ready = false;
   std::vector<Pipeline> pipelines;
   size_t stages = 0;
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
      const ZarnSemanticRecord records[2] = {
         { ZARN_SEMANTIC_GENERIC, 0, 0xF }, { ZARN_SEMANTIC_POSITION, 0, 0xF },
      };
      std::vector<Words> geometry;
      for (uint32 mode = 0; mode < 2; mode++) {
         geometry.push_back(Take(ZarnShaders_BuildWideLineGS(records, 2, mode)));
         geometry.push_back(Take(ZarnShaders_BuildWideEdgeGS(records, 2, mode)));
      }
      geometry.push_back(Take(ZarnShaders_BuildPassThroughGS(vs.data(), 2, FALSE)));
      pipelines.resize(pixel.size() + geometry.size());
      for (size_t i = 0; i < pipelines.size(); i++) {
         Pipeline &p = pipelines[i];
         p.geometry = i >= pixel.size();
         GLShaderZarn_TranslateShader(&p.vs, ZARN_PROGRAM_VERTEX, vs.data(), nullptr);
         if (p.geometry) {
            GLShaderZarn_TranslateShader(&p.gs, ZARN_PROGRAM_GEOMETRY,
                                         geometry[i - pixel.size()].data(), nullptr);
         }
         GLShaderZarn_TranslateShader(&p.ps, ZARN_PROGRAM_PIXEL,
                                      (p.geometry ? pixel[1] : pixel[i]).data(), nullptr);
         stages += p.Stages();
      }
      ready = true;
   }

   ~Env()
   {
      for (Pipeline &p : pipelines) {
         GLShaderZarnFreeTexts(&p.vs);
         GLShaderZarnFreeTexts(&p.gs);
         GLShaderZarnFreeTexts(&p.ps);
      }
   }

   /* Stage i of the pipeline assembled against the one before it and the pixel stage. */
   char *Assemble(const Pipeline &p, uint32 i)
   {
      key.shaders[ZARN_PROGRAM_VERTEX] = &p.vs;
      key.shaders[ZARN_PROGRAM_GEOMETRY] = p.geometry ? &p.gs : nullptr;
      key.shaders[ZARN_PROGRAM_PIXEL] = &p.ps;
      return GLShaderZarn_AssembleStage(&p.Stage(i), i == 0 ? nullptr : &p.Stage(i - 1), &p.ps,
                                        &key, &link);
   }

   /* Compiles and links the pipeline's stages; false when Mesa refuses. */
   bool CompileLink(const Pipeline &p)
   {
      GLuint program = ulvo_glCreateProgram();
      GLuint shaders[3];
      for (uint32 s = 0; s < p.Stages(); s++) {
         const GLShaderZarnShader &rec = p.Stage(s);
         char *text = Assemble(p, s);
         shaders[s] = ulvo_glCreateShader(s == 0                ? GL_VERTEX_SHADER :
                                          s == p.Stages() - 1 ? GL_FRAGMENT_SHADER :
                                                                GL_GEOMETRY_SHADER);
         const char *texts[3] = { text, rec.declarations, rec.body };
         ulvo_glShaderSource(shaders[s], 3, texts, nullptr);
         ulvo_glCompileShader(shaders[s]);
         KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, text);
         ulvo_glAttachShader(program, shaders[s]);
      }
      ulvo_glLinkProgram(program);
      GLint ok = 0;
      ulvo_glGetProgramiv(program, GL_LINK_STATUS, &ok);
      for (uint32 s = 0; s < p.Stages(); s++) {
         ulvo_glDeleteShader(shaders[s]);
      }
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
      for (const Pipeline &p : env.pipelines) {
         linked = linked && env.CompileLink(p);
      }
   }
   if (!linked) {
      state.SkipWithError("a built-in pipeline does not link");
   }
   return linked;
}


/* The assembly of every stage of every pipeline; time per stage. */
void
BM_AssembleStage(benchmark::State &state)
{
   if (!Ready(state)) {
      return;
   }
   Env &env = TheEnv();
   for (auto _ : state) {
      for (const Pipeline &p : env.pipelines) {
         for (uint32 i = 0; i < p.Stages(); i++) {
            char *text = env.Assemble(p, i);
            benchmark::DoNotOptimize(text);
            KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, text);
         }
      }
   }
   state.counters["stage"] = benchmark::Counter(double(state.iterations() * env.stages),
                                                benchmark::Counter::kIsRate |
                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_AssembleStage)->Unit(benchmark::kMillisecond);


/* Mesa's compile of every stage and the link of every pipeline; time per stage. */
void
BM_MesaCompileLink(benchmark::State &state)
{
   if (!Ready(state)) {
      return;
   }
   Env &env = TheEnv();
   for (auto _ : state) {
      for (const Pipeline &p : env.pipelines) {
         benchmark::DoNotOptimize(env.CompileLink(p));
      }
   }
   state.counters["stage"] = benchmark::Counter(double(state.iterations() * env.stages),
                                                benchmark::Counter::kIsRate |
                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_MesaCompileLink)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
