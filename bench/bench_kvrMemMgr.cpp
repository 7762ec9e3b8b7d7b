/*
 * Alloc/free pairs through the memory manager, in a pool with one ancestor
 * (VNCEncode under VNC) and one with two (GLShader under GLRenderer under
 * 3D), beside plain malloc/free; and the pool allocator inside one 64 MiB
 * block beside malloc/free. 64 B, 4 KiB and 1 MiB, on one thread and on
 * eight.
 */

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <mutex>

#include "kvrConfig.h"
#include "kvrMalloc.h"
#include "kvrMemMgr.h"
#include "kvrRole.h"

/* The display program's role answers these; the benchmark has no role. */
void KVRRole_CheckHostEvents(Bool) {}
Bool KVRRole_AllowUnsafeFeatures(void) { return FALSE; }

namespace {

void
InitManager()
{
   static std::once_flag once;
   std::call_once(once, []() { KVRMemMgrInitPoolData(); });
}


void
BM_MemMgr(benchmark::State &state, uint32 pool)
{
   InitManager();
   uint64 size = (uint64)state.range(0);
   for (auto _ : state) {
      void *p = KVRMemMgr_Alloc(pool, size);
      benchmark::DoNotOptimize(p);
      KVRMemMgr_Free(pool, p);
   }
}


void
BM_Malloc(benchmark::State &state)
{
   size_t size = (size_t)state.range(0);
   for (auto _ : state) {
      void *p = malloc(size);
      benchmark::DoNotOptimize(p);
      free(p);
   }
}


KVRMalloc *
SharedArena()
{
   static std::once_flag once;
   static KVRMalloc km;
   static std::unique_ptr<uint8[]> block;
   std::call_once(once, []() {
      block.reset(new uint8[64 << 20]);
      KVRMalloc_Create(&km, block.get(), 64 << 20);
   });
   return &km;
}


void
BM_KVRMalloc(benchmark::State &state)
{
   KVRMalloc *km = SharedArena();
   size_t size = (size_t)state.range(0);
   for (auto _ : state) {
      void *p = KVRMalloc_Malloc(km, size);
      benchmark::DoNotOptimize(p);
      KVRMalloc_Free(km, p);
   }
}

} // namespace

#define SIZES Arg(64)->Arg(4096)->Arg(1 << 20)->Threads(1)->Threads(8)

BENCHMARK_CAPTURE(BM_MemMgr, VNCEncode, KVRMEMPOOL_VNCENCODE)->SIZES;
BENCHMARK_CAPTURE(BM_MemMgr, GLShader, KVRMEMPOOL_GLSHADER)->SIZES;
BENCHMARK(BM_Malloc)->SIZES;
BENCHMARK(BM_KVRMalloc)->SIZES;
