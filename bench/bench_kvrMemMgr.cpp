/*
 * Alloc/free pairs through the memory manager, in a pool with one ancestor
 * (VNCEncode under VNC) and one with two (GLShader under GLRenderer under
 * 3D), beside plain malloc/free; and the pool allocator inside one 64 MiB
 * block beside malloc/free. 64 B, 4 KiB and 1 MiB, on one thread and on
 * eight. Each side checks once per run that it hands out a block of the
 * size, the manager also that it charges and uncharges it.
 */

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string.h>

#include <memory>
#include <mutex>

#include "benchSame.h"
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


/* Whether alloc hands out a writable block of every size the pairs use. */
template <typename Alloc, typename Free>
bool
UsableBlocks(Alloc alloc, Free release)
{
   for (size_t size : { 64u, 4096u, 1u << 20 }) {
      void *p = alloc(size);
      if (p == NULL) {
         return false;
      }
      memset(p, 0xA5, size);
      release(p);
   }
   return true;
}


void
BM_MemMgr(benchmark::State &state, uint32 pool)
{
   InitManager();
   uint64 size = (uint64)state.range(0);
   if (!BenchSameOutput(state, "memory manager", [pool] {
          uint64 before = KVRMemMgr_GetPoolActive(pool);
          bool charged = true;
          bool usable = UsableBlocks(
             [&](size_t n) {
                void *p = KVRMemMgr_Alloc(pool, n);
                charged = charged && KVRMemMgr_GetPoolActive(pool) > before + n;
                return p;
             },
             [pool](void *p) { KVRMemMgr_Free(pool, p); });
          return usable && charged && KVRMemMgr_GetPoolActive(pool) == before;
       })) {
      return;
   }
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
   if (!BenchSameOutput(state, "malloc", [] { return UsableBlocks(malloc, free); })) {
      return;
   }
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
   if (!BenchSameOutput(state, "pool allocator", [km] {
          return UsableBlocks([km](size_t n) { return KVRMalloc_Malloc(km, n); },
                              [km](void *p) { KVRMalloc_Free(km, p); });
       })) {
      return;
   }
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
