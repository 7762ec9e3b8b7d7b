/*
 * The start-up declaration of the whole tree into a fresh database:
 * through the schema interpreter from the compiled listings, beside the
 * same primitive calls, recorded from one run, replayed as straight-line
 * code would make them. The databases live in a pool that counts its
 * bytes; the counters give the bytes in use after the declaration. Both
 * sides' declared trees are compared: the same paths in the same order.
 */

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "vmSchema.h"
#include "vmdbInt.h"
#include "vmdbSchemaRunInt.h"

namespace {

/*
 * A heap pool that counts the bytes it has handed out. The database keeps
 * a copy of the pool record, so the counts are the process's own.
 */
struct PoolCounts {
   size_t inUse = 0;
   size_t blocks = 0;
};

PoolCounts counts;
constexpr size_t kHeader = 16;

void
Note(const MemPool *, ptrdiff_t delta, ptrdiff_t blocks)
{
   counts.inUse += delta;
   counts.blocks += blocks;
}

void *
CountAlloc(const MemPool *p, size_t size)
{
   char *b = (char *)malloc(size + kHeader);
   if (b == NULL) {
      return NULL;
   }
   memcpy(b, &size, sizeof size);
   Note(p, size, 1);
   return b + kHeader;
}

void
CountFree(const MemPool *p, void *ptr)
{
   if (ptr != NULL) {
      char *b = (char *)ptr - kHeader;
      size_t size;
      memcpy(&size, b, sizeof size);
      Note(p, -(ptrdiff_t)size, -1);
      free(b);
   }
}

void *
CountCalloc(const MemPool *p, size_t count, size_t size)
{
   if (size != 0 && count > SIZE_MAX / size) {
      return NULL;
   }
   void *b = CountAlloc(p, count * size);
   if (b != NULL) {
      memset(b, 0, count * size);
   }
   return b;
}

void *
CountRealloc(const MemPool *p, void *ptr, size_t size)
{
   if (size == 0) {
      CountFree(p, ptr);
      return NULL;
   }
   void *b = CountAlloc(p, size);
   if (b != NULL && ptr != NULL) {
      size_t old;
      memcpy(&old, (char *)ptr - kHeader, sizeof old);
      memcpy(b, ptr, old < size ? old : size);
      CountFree(p, ptr);
   }
   return b;
}

MemPool
CountingPool()
{
   MemPool pool = {};
   pool.alloc = CountAlloc;
   pool.calloc = CountCalloc;
   pool.realloc = CountRealloc;
   pool.free = CountFree;
   return pool;
}


/* The calls of one run; all but the path outlive it. */
std::vector<VmdbSchemaCall> recording;

void
Record(void *, const VmdbSchemaCall *c)
{
   recording.push_back(*c);
   recording.back().path = NULL;
}


/* The recorded calls made directly, as hand-written code makes them. */
void
Replay(VmdbSchemaDeclCtx *ctx)
{
   for (const VmdbSchemaCall &r : recording) {
      switch (r.kind) {
      case VMDB_SCHEMA_CALL_DECLARE:
         VmdbSchema_Declare(ctx, r.name, r.typeOrList, r.text, r.file, r.line);
         break;
      case VMDB_SCHEMA_CALL_PUSH:
         VmdbSchema_Push(ctx, r.file, r.line);
         break;
      case VMDB_SCHEMA_CALL_POP:
         VmdbSchema_Pop(ctx, r.file, r.line);
         break;
      case VMDB_SCHEMA_CALL_SET_FLAGS:
         ctx->flags[r.depth] = r.flags;
         break;
      case VMDB_SCHEMA_CALL_COPY:
         VmdbSchemaDeclareCopy(ctx, r.name, r.text, r.file, r.line);
         break;
      case VMDB_SCHEMA_CALL_XREF:
         VmdbSchemaDeclareXref(ctx, r.name, r.text, r.file, r.line);
         break;
      case VMDB_SCHEMA_CALL_SET_PATH:
         VmdbSchemaDeclareSetPath(ctx, r.text, r.file, r.line);
         break;
      }
   }
}


/* A fingerprint of the declared paths below "/", in their order. */
uint64
TreeHash(VmdbDb *db)
{
   uint64 hash = 14695981039346656037ull;
   VmdbDbForEach(db, "/", TRUE,
                 [](void *data, const char *, const char *key, void *) -> VmdbResult {
                    uint64 *h = (uint64 *)data;
                    for (const char *c = key; *c != '\0'; c++) {
                       *h = (*h ^ (uint8)*c) * 1099511628211ull;
                    }
                    *h = (*h ^ '\n') * 1099511628211ull;
                    return VMDB_S_OK;
                 },
                 &hash);
   return hash;
}


/* The interpreter's tree, which the replay must declare again. */
uint64 interpretedTree;

void
Declare(benchmark::State &state, VmdbSchemaDeclFn declare, bool check)
{
   size_t used = 0, blocks = 0, nodes = 0;
   for (auto _ : state) {
      state.PauseTiming();
      MemPool pool = CountingPool();
      VmdbDb *db;
      if (VmdbDb_CreateInPool(&pool, "bench", &db) < 0) {
         state.SkipWithError("no database");
         break;
      }
      size_t before = counts.inUse, blocksBefore = counts.blocks;
      VmdbSchemaDeclCtx ctx;
      state.ResumeTiming();

      VmdbResult ret = VmdbSchema_RunDeclaration(&ctx, db, declare, __FILE__, __LINE__);

      state.PauseTiming();
      if (ret < 0) {
         state.SkipWithError("the declaration failed");
      }
      used = counts.inUse - before;
      blocks = counts.blocks - blocksBefore;
      nodes = VmdbDb_CountEntries(db, "/", TRUE);
      uint64 tree = TreeHash(db);
      if (!check) {
         interpretedTree = tree;
      } else if (tree != interpretedTree) {
         state.SkipWithError("the replay declared another tree");
      }
      VmdbDb_Release(db);
      state.ResumeTiming();
   }
   state.counters["poolBytes"] = (double)used;
   state.counters["poolBlocks"] = (double)blocks;
   state.counters["nodes"] = (double)nodes;
}


void
BM_DeclareAllInterpreted(benchmark::State &state)
{
   Declare(state, VmSchema_DeclareAll, false);
}
BENCHMARK(BM_DeclareAllInterpreted)->Unit(benchmark::kMillisecond);


void
BM_DeclareAllReplayed(benchmark::State &state)
{
   if (recording.empty()) {
      VmdbDb *db;
      VmdbDb_Create(&db);
      VmdbSchemaDeclCtx ctx;
      VmdbSchemaRunSetTrace(Record, NULL);
      VmdbSchema_RunDeclaration(&ctx, db, VmSchema_DeclareAll, __FILE__, __LINE__);
      VmdbSchemaRunSetTrace(NULL, NULL);
      if (interpretedTree == 0) {
         interpretedTree = TreeHash(db);
      }
      VmdbDb_Release(db);
   }
   Declare(state, Replay, true);
   state.counters["calls"] = (double)recording.size();
}
BENCHMARK(BM_DeclareAllReplayed)->Unit(benchmark::kMillisecond);

} // namespace
