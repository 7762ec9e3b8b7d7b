/*
 * State-reference evaluation of a 60-entry block, as a fixed-function
 * vertex program with eight lights reads it: five terms of each light
 * (eye direction and position, diffuse, specular, attenuation), the four
 * rows of WVP and of WV, and three rows of four texture matrices.
 * Measured after a transform change (every cached matrix stale) and after
 * a light-only change (the cache holds), beside a loop copying as many
 * float4 and beside the same values computed without the cache, one 4x4
 * product per matrix row. The outputs are compared before measuring.
 */

#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <random>

#include "kvrRole.h"
#include "stateRef.h"
#include "svga3dRenderStates.h"

/* The display program's role answers this; the benchmark has no role. */
Bool KVRRole_AllowUnsafeFeatures(void) { return FALSE; }

namespace {

struct Fixture {
   std::unique_ptr<LegacyContextState> state{new LegacyContextState()};
   StateFFPShaderKeys keys{};
   StateRefBlock block;
   StateFFPMatrixCache cache;
   float out[STATE_REF_MAX_ENTRIES][4];

   Fixture()
   {
      std::mt19937 rng(60);
      std::uniform_real_distribution<float> d(-1.0f, 1.0f);
      for (auto &m : state->matrices) {
         for (int i = 0; i < 16; i++) {
            m[i] = d(rng) + (i % 5 == 0 ? 3.0f : 0.0f);
         }
      }
      /* Three point, three spot2 and two directional lights. */
      const uint32 types[8] = { 1, 1, 1, 3, 3, 3, 4, 4 };
      for (uint32 i = 0; i < 8; i++) {
         LegacyLight &l = state->lights[i];
         l.enabled = 1;
         l.type = types[i];
         for (int c = 0; c < 4; c++) {
            l.diffuse[c] = l.specular[c] = d(rng);
            l.position[c] = l.direction[c] = d(rng);
         }
         l.attenuation0 = 1;
      }
      keys.vs.lightTypeCounts = 3 | (6 << 4);

      StateRef_Init(&block);
      const uint32 lightItems[] = { LIGHT_EYEDIR, LIGHT_EYEPOS, LIGHT_DIFFUSE,
                                    LIGHT_SPECULAR, LIGHT_ATTENUATION };
      for (uint32 n = 0; n < 8; n++) {
         for (uint32 item : lightItems) {
            Add(LIGHT, item, n);
         }
      }
      for (uint32 r = 0; r < 4; r++) {
         Add(MATRIX, MATRIX_WVP, r);
         Add(MATRIX, MATRIX_WV, r);
      }
      for (uint32 t = 0; t < 4; t++) {
         for (uint32 r = 0; r < 3; r++) {
            Add(MATRIX, MATRIX_TEXTURE0 + t, r);
         }
      }
      if (block.count != 60) {
         abort();
      }
      StateRef_InitMatrixCache(&cache);
   }

   void Add(uint32 kind, uint32 item, uint32 index)
   {
      StateRefEntry e = { kind, item, index };
      StateRef_Add(&block, &e);
   }
};

void
Product(const float a[16], const float b[16], float out[16])
{
   for (int i = 0; i < 4; i++) {
      for (int j = 0; j < 4; j++) {
         out[4 * i + j] = a[4 * i] * b[j] + a[4 * i + 1] * b[4 + j] +
                          a[4 * i + 2] * b[8 + j] + a[4 * i + 3] * b[12 + j];
      }
   }
}

/* The block's values without the cache: every matrix row from its products. */
void
EvaluateUncached(Fixture &f)
{
   const LegacyContextState *s = f.state.get();
   for (uint32 i = 0; i < f.block.count; i++) {
      const StateRefEntry &e = f.block.entries[i];
      if (e.kind == LIGHT) {
         StateRef_EvalLight(e.item, e.index, s, &f.keys, f.out[i]);
         continue;
      }
      float wv[16], wvp[16];
      const float *m;
      if (e.item == MATRIX_WV || e.item == MATRIX_WVP) {
         Product(s->matrices[SVGA3D_TRANSFORM_WORLD],
                 s->matrices[SVGA3D_TRANSFORM_VIEW], wv);
         m = wv;
         if (e.item == MATRIX_WVP) {
            Product(wv, s->matrices[SVGA3D_TRANSFORM_PROJECTION], wvp);
            m = wvp;
         }
      } else {
         m = s->matrices[SVGA3D_TRANSFORM_TEXTURE0 + (e.item - MATRIX_TEXTURE0)];
      }
      memcpy(f.out[i], m + 4 * e.index, 16);
   }
}

/* Both ways give the same values, or there is nothing to compare. */
void
CheckOutputs()
{
   Fixture cached, plain;
   StateRef_Evaluate(0, &cached.block, cached.state.get(), &cached.keys,
                     &cached.cache, cached.out);
   EvaluateUncached(plain);
   for (uint32 i = 0; i < 60; i++) {
      for (int c = 0; c < 4; c++) {
         if (fabsf(cached.out[i][c] - plain.out[i][c]) > 1e-5f) {
            fprintf(stderr, "slot %u differs\n", i);
            abort();
         }
      }
   }
}

void
BM_EvaluateAfterTransformChange(benchmark::State &st)
{
   CheckOutputs();
   Fixture f;
   for (auto _ : st) {
      f.cache.dirty = STATE_FFP_CACHE_ALL_DIRTY;
      StateRef_Evaluate(0, &f.block, f.state.get(), &f.keys, &f.cache, f.out);
      benchmark::DoNotOptimize(f.out);
   }
}
BENCHMARK(BM_EvaluateAfterTransformChange);

void
BM_EvaluateAfterLightChange(benchmark::State &st)
{
   Fixture f;
   StateRef_Evaluate(0, &f.block, f.state.get(), &f.keys, &f.cache, f.out);
   float v = 0;
   for (auto _ : st) {
      f.state->lights[3].diffuse[0] = v += 1.0f;
      StateRef_Evaluate(0, &f.block, f.state.get(), &f.keys, &f.cache, f.out);
      benchmark::DoNotOptimize(f.out);
   }
}
BENCHMARK(BM_EvaluateAfterLightChange);

void
BM_UncachedValues(benchmark::State &st)
{
   Fixture f;
   for (auto _ : st) {
      EvaluateUncached(f);
      benchmark::DoNotOptimize(f.out);
   }
}
BENCHMARK(BM_UncachedValues);

void
BM_CopyFloat4(benchmark::State &st)
{
   Fixture f;
   static float source[60][4];
   for (auto _ : st) {
      for (uint32 i = 0; i < 60; i++) {
         memcpy(f.out[i], source[i], 16);
      }
      benchmark::DoNotOptimize(f.out);
      benchmark::ClobberMemory();
   }
}
BENCHMARK(BM_CopyFloat4);

} // namespace
