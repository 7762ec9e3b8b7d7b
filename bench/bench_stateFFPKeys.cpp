/*
 * The shader keys of a legacy draw with a 12-element declaration and a
 * generated vertex program: the key builder with nothing relevant changed
 * (the quick exit compares the declaration) and after a relevant render-
 * state change (a full rebuild with the texture-stage scan). Beside them,
 * the hash and comparison of a cache lookup on 20- and 200-byte keys with
 * CityHash64, farmhash's Hash64 and XXH64 on the same bytes, and memcmp
 * alone as the floor; the keys' own pair on a 20-byte and a 100-byte key.
 * Each variant hashes and compares the same bytes against an equal copy.
 */

#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>
#include <vector>

#include <farmhash.h>
#include <xxhash.h>

#include "cityHash.h"
#include "kvrRole.h"
#include "stateFFP.h"
#include "svga3dRenderStates.h"

/* The display program's role answers this; the benchmark has no role. */
Bool KVRRole_AllowUnsafeFeatures(void) { return FALSE; }

namespace {

uint32 Kind(uint32) { return SHIM_SURFACE_2D; }
uint32 Format(uint32) { return 2; }

struct Draw {
   std::unique_ptr<LegacyContextState> state{new LegacyContextState};
   std::vector<SVGA3dVertexDecl> decls;
   LegacyDirtyState changes{};
   ShaderTransOptions options{};
   StateFFPShaderKeys keys{};

   Draw()
   {
      Shim3D_InitLegacyContextState(state.get());
      for (uint32 i = 0; i < 12; i++) {
         SVGA3dVertexDecl e{};
         e.identity.type = i % 4;
         e.identity.usage = i < 4 ? i : 5;
         e.identity.usageIndex = i < 4 ? 0 : i - 4;
         decls.push_back(e);
      }
      for (uint32 s = 0; s < 3; s++) {
         state->textureStages[s][SVGA3D_TS_BIND_TEXTURE] = 10 + s;
         state->textureStages[s][SVGA3D_TS_COLOROP] = SVGA3D_TC_MODULATE;
      }
      state->renderStates[SVGA3D_RS_FOGENABLE] = 1;
      state->lights[0].enabled = 1;
      state->lights[1].enabled = 1;
      Shim3D_MarkLegacyDirtyAll(&changes);
      Build();
   }

   int Build()
   {
      return StateFFP_BuildShaderKeys(state.get(), static_cast<uint32>(decls.size()),
                                      decls.data(), FALSE, &changes, Kind,
                                      Format, SVGA3D_PRIMITIVE_TRIANGLELIST,
                                      &options, &keys);
   }
};

void
BM_BuildShaderKeysUnchanged(benchmark::State &st)
{
   Draw d;
   d.changes = {};
   for (auto _ : st) {
      if (d.Build() != 0) {
         st.SkipWithError("rebuilt");
      }
      benchmark::DoNotOptimize(d.keys);
   }
}
BENCHMARK(BM_BuildShaderKeysUnchanged);

void
BM_BuildShaderKeysRelevantChange(benchmark::State &st)
{
   Draw d;
   d.changes = {};
   d.changes.flags = LEGACY_DIRTY_RENDER_STATES;
   d.changes.renderStateMask[0] = 1ull << SVGA3D_RS_FOGENABLE;
   for (auto _ : st) {
      if (d.Build() != 1) {
         st.SkipWithError("not rebuilt");
      }
      benchmark::DoNotOptimize(d.keys);
   }
}
BENCHMARK(BM_BuildShaderKeysRelevantChange);


/* Two equal keys of st.range(0) bytes, as a cache lookup meets them. */
struct KeyPair {
   std::vector<uint8> a, b;
   explicit KeyPair(size_t n) : a(n), b(n)
   {
      for (size_t i = 0; i < n; i++) {
         a[i] = b[i] = static_cast<uint8>(i * 37 + 11);
      }
   }
};

template <typename Hash>
void
HashAndCompare(benchmark::State &st, Hash hash)
{
   KeyPair k(static_cast<size_t>(st.range(0)));
   for (auto _ : st) {
      benchmark::DoNotOptimize(k.a.data());
      uint64 h = hash(k.a.data(), k.a.size());
      bool same = memcmp(k.a.data(), k.b.data(), k.a.size()) == 0;
      benchmark::DoNotOptimize(h);
      benchmark::DoNotOptimize(same);
   }
   st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

void
BM_KeyCityHash64(benchmark::State &st)
{
   HashAndCompare(st, [](const uint8 *p, size_t n) { return CityHash64(p, n); });
}
BENCHMARK(BM_KeyCityHash64)->Arg(20)->Arg(200);

void
BM_KeyFarmHash64(benchmark::State &st)
{
   HashAndCompare(st, [](const uint8 *p, size_t n) -> uint64 {
      return util::Hash64(reinterpret_cast<const char *>(p), n);
   });
}
BENCHMARK(BM_KeyFarmHash64)->Arg(20)->Arg(200);

void
BM_KeyXXH64(benchmark::State &st)
{
   HashAndCompare(st, [](const uint8 *p, size_t n) -> uint64 { return XXH64(p, n, 0); });
}
BENCHMARK(BM_KeyXXH64)->Arg(20)->Arg(200);

void
BM_KeyMemcmpOnly(benchmark::State &st)
{
   HashAndCompare(st, [](const uint8 *, size_t) -> uint64 { return 0; });
}
BENCHMARK(BM_KeyMemcmpOnly)->Arg(20)->Arg(200);

/* The keys' own pair: a shader-bound key (20 bytes), a generated one. */
void
BM_KeyStateFFPVertexPair(benchmark::State &st)
{
   Draw d;
   if (st.range(0) == 20) {
      d.state->vertexShader.id = 4;
      Shim3D_MarkLegacyDirtyAll(&d.changes);
      d.Build();
   }
   StateFFPVSKey copy = d.keys.vs;
   for (auto _ : st) {
      benchmark::DoNotOptimize(&d.keys.vs);
      uint64 h = StateFFP_HashVSKey(&d.keys.vs);
      bool same = StateFFP_CompareVSKey(&d.keys.vs, &copy);
      benchmark::DoNotOptimize(h);
      benchmark::DoNotOptimize(same);
   }
}
BENCHMARK(BM_KeyStateFFPVertexPair)->Arg(20)->Arg(100);

} // namespace
