/*
 * bench_shim.cpp --
 *
 *    The 3D shim's DX and legacy draws on the recording host table, with
 *    the real builder, translators and fixed-function programs; the table
 *    records instead of drawing, so that the shim's own work is what is
 *    timed. A DX draw with nothing changed, with a typical change between
 *    draws (the shaders, a constant buffer, two shader resources, the
 *    topology and a viewport) and with everything changed, beside a
 *    memcpy of the ShimContextState that the shim keeps up to date; a
 *    legacy draw through the fixed-function programs, with nothing changed
 *    and with one render state changed.
 */

#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>

#include "hostOpsRecorder.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "shimInt.h"
#include "svga3dRenderStates.h"

namespace {

struct World {
   KVRRenderOps table;
   uint32 cid;
   uint32 legacyCid;
   std::unique_ptr<DXContextState> state{ new DXContextState };
   std::unique_ptr<LegacyContextState> legacy{ new LegacyContextState };
   SVGA3dVertexDecl decls[3] = {};
   SVGA3dPrimitiveRange range = {};

   World()
   {
      KVRMemMgrInitPoolData();
      kvrConfig.kvr_stateFFPCacheSize = 4096;
      KVRRenderOps_PowerOn();
      ShimTestStart(&table);
      cid = Shim3D_DXDefineContext();

      KVRSurfaceID sid = KVRRenderOps_DefineSurface(
         &table, 0x28, 1, 2, 0, 11, SVGA3D_X8R8G8B8, 1, 1, 0, 0,
         SurfaceExtent{ 64, 64, 1 }, 1, 0, NULL);
      Shim3D_InitContextState(state.get());
      for (uint32 i = 0; i < 8; i++) {
         state->renderTargetViewIds[i] =
            Shim3D_DXDefineRenderTargetView(sid, SVGA3D_X8R8G8B8, 3, 0, 1);
      }
      for (uint32 s = 0; s < SHIM_NUM_STAGES; s++) {
         state->stages[s].shaderId = s;
         for (uint32 i = 0; i < SHIM_MAX_SHADER_RESOURCES; i++) {
            state->stages[s].shaderResourceViewIds[i] =
               Shim3D_DXDefineShaderResourceView(sid, SVGA3D_X8R8G8B8, 3, 0, 1);
         }
      }
      state->indexBuffer = { sid, 2, 0, 0 };
      state->indexBufferFormat = 89;

      legacyCid = Shim3D_DefineContext();
      ShimContext *ctx = shim3D.contexts[legacyCid];
      ctx->keys.vs.vsId = SHIM_ID_NONE;
      ctx->keys.ps.psId = SHIM_ID_NONE;
      Shim3D_InitLegacyContextState(legacy.get());
      legacy->renderTargets[2].sid = sid;
      legacy->textureStages[0][SVGA3D_TS_BIND_TEXTURE] = sid;
      for (uint32 i = 0; i < 3; i++) {
         decls[i].identity = { 2, 0, i == 0 ? 0u : 5u, i };
         decls[i].array = { sid, 12 * i, 32 };
      }
      range = { 1, 12, { sid, 0, 2 }, 2, 0 };
      LegacyDirtyState all;
      Shim3D_MarkLegacyDirtyAll(&all);
      Shim3D_DrawPrimitives(legacyCid, legacy.get(), &all, 3, decls, 0, NULL,
                            1, &range);
   }
};

World &
TheWorld()
{
   static World world;
   return world;
}


void
RunDraws(benchmark::State &bench, const DXDirtyState &dirty)
{
   World &w = TheWorld();
   ShimContext *ctx = shim3D.contexts[w.cid];
   uint32 n = 0;

   for (auto _ : bench) {
      Shim3D_DXDrawIndexed(w.cid, w.state.get(),
                           const_cast<DXDirtyState *>(&dirty), 36, 0, 0);
      Shim3D_ResetDirtyState(&ctx->dirty);
      if (++n % 1024 == 0) {
         hostRecorder.calls.clear();
      }
   }
   hostRecorder.calls.clear();
   bench.SetItemsProcessed(bench.iterations());
}


void
BM_DXDrawNothingDirty(benchmark::State &bench)
{
   DXDirtyState dirty = {};
   RunDraws(bench, dirty);
}
BENCHMARK(BM_DXDrawNothingDirty);


void
BM_DXDrawTypicalChange(benchmark::State &bench)
{
   DXDirtyState dirty = {};
   dirty.flags = DX_DIRTY_SHADERS | DX_DIRTY_CONSTANT_BUFFERS |
                 DX_DIRTY_SHADER_RESOURCES | DX_DIRTY_TOPOLOGY |
                 DX_DIRTY_VIEWPORTS;
   dirty.stageMask = 0x3;
   dirty.stages[SHIM_STAGE_PS].constantBufferMask = 0x1;
   dirty.stages[SHIM_STAGE_PS].shaderResourceMask[0] = 0x3;
   dirty.viewportCount = 1;
   RunDraws(bench, dirty);
}
BENCHMARK(BM_DXDrawTypicalChange);


void
BM_DXDrawEverythingDirty(benchmark::State &bench)
{
   DXDirtyState dirty;
   Shim3D_MarkAllDirtyCompact(&dirty);
   RunDraws(bench, dirty);
}
BENCHMARK(BM_DXDrawEverythingDirty);


void
RunLegacyDraws(benchmark::State &bench, uint32 renderState)
{
   World &w = TheWorld();
   ShimContext *ctx = shim3D.contexts[w.legacyCid];
   LegacyDirtyState dirty = {};
   uint32 n = 0;

   if (renderState != 0) {
      dirty.flags = LEGACY_DIRTY_RENDER_STATES;
      dirty.renderStateMask[renderState / 64] = 1ull << (renderState % 64);
   }
   for (auto _ : bench) {
      w.legacy->renderStates[SVGA3D_RS_ZFUNC] = 1 + n % 8;
      Shim3D_DrawPrimitives(w.legacyCid, w.legacy.get(), &dirty, 3, w.decls,
                            0, NULL, 1, &w.range);
      Shim3D_ResetDirtyState(&ctx->dirty);
      if (++n % 1024 == 0) {
         hostRecorder.calls.clear();
      }
   }
   hostRecorder.calls.clear();
   bench.SetItemsProcessed(bench.iterations());
}


void
BM_LegacyDrawUnchanged(benchmark::State &bench)
{
   RunLegacyDraws(bench, 0);
}
BENCHMARK(BM_LegacyDrawUnchanged);


void
BM_LegacyDrawOneRenderState(benchmark::State &bench)
{
   RunLegacyDraws(bench, SVGA3D_RS_ZFUNC);
}
BENCHMARK(BM_LegacyDrawOneRenderState);


/* The floor: one copy of the state block the host reads. */
void
BM_MemcpyShimContextState(benchmark::State &bench)
{
   std::unique_ptr<ShimContextState> a(new ShimContextState());
   std::unique_ptr<ShimContextState> b(new ShimContextState());

   for (auto _ : bench) {
      memcpy(b.get(), a.get(), sizeof *a);
      benchmark::DoNotOptimize(b.get());
      benchmark::ClobberMemory();
   }
   bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_MemcpyShimContextState);

} // namespace
