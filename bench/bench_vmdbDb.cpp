/*
 * The database's tuple store and commit path, and reads and writes
 * through a context, each beside a std::map of strings that stores the
 * same paths and values: sets and gets of 10^5 paths, the commit of a
 * 1000-update list, Vmdb_Set (each in its own transaction, as callers
 * outside a transaction get it) and Vmdb_Get of 10^5 paths, and one
 * transaction of 1000 sets committed at once.
 *
 * The maps are floors, not equal work: they check no schema, keep no
 * sequence numbers, no shared pool, no undo and no change notification.
 * Their benchmarks carry the label "floor". Each pair checks once per run
 * that the database and the map end up holding the same values.
 */

#include <benchmark/benchmark.h>

#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "benchSame.h"
#include "vmdbCtx.h"
#include "vmdbInt.h"
#include "vmdbUtil.h"

namespace {

// Measures the database at three levels: single updates applied straight to the tuple store, a
// linked list of updates committed in one call, and sets and gets through a context, alone or in a
// transaction. NewDb() supplies a database whose schema fits the paths made by Paths(), and every
// set stores the same string, so ValueMap() describes the expected end state for all of them.
// SameValues() reads that state back through a context of its own. Throughout, a context is
// released before the database it was allocated from.
std::vector<std::string>
Paths(int n)
{
   std::vector<std::string> paths;
   char buf[64];
   for (int i = 0; i < n; i++) {
      // The index is printed in hex, so 255 gives "/vm/#ff/kvr/value/". Different indexes give
      // different paths, so n paths mean n entries in the database and in the map.
      snprintf(buf, sizeof buf, "/vm/#%x/kvr/value/", i);
      paths.push_back(buf);
   }
   return paths;
}

const std::vector<std::string> &
Many()
{
   // Built on the first call and shared by the benchmarks that use 10^5 paths, which fetch it
   // before their timed loops.
   static const std::vector<std::string> p = Paths(100000);
   return p;
}

// Creates a database that can hold the paths of Paths(); the caller owns it and releases it with
// VmdbDb_Release.
VmdbDb *
NewDb()
{
   VmdbDb *db;
   VmdbDb_Create(&db);
   VmdbSchemaDecl inner = {};
   VmdbSchemaDecl str = {};
   str.type = VMDB_TYPE_STRING;
   // Declared from the root down, each parent before its child. The bare "#" stands for any array
   // index, so these four declarations serve every path, and only the last one is a string that
   // can take a value.
   VmdbDb_DeclareSchema(db, "/vm/", &inner);
   VmdbDb_DeclareSchema(db, "/vm/#/", &inner);
   VmdbDb_DeclareSchema(db, "/vm/#/kvr/", &inner);
   VmdbDb_DeclareSchema(db, "/vm/#/kvr/value/", &str);
   return db;
}

/* Whether the database holds every path of the map with the map's value. */
bool
SameValues(VmdbDb *db, const std::map<std::string, std::string> &m)
{
   VmdbCtx *ctx;
   if (Vmdb_AllocCtx(db, &ctx) != VMDB_S_OK) {
      return false;
   }
   // An empty map counts as a mismatch, so a check that compared nothing cannot pass.
   bool same = !m.empty();
   char buf[64];
   for (const auto &[path, value] : m) {
      // The comparison goes one way: each path of the map must be readable with its value, while
      // further entries in the database would go unnoticed. On a mismatch the loop is left with
      // break, not return, so that the context is still released.
      if (Vmdb_Get(ctx, path.c_str(), buf, sizeof buf) != VMDB_S_OK || value != buf) {
         same = false;
         break;
      }
   }
   Vmdb_ReleaseCtx(ctx);
   return same;
}


/* The map of the paths, each set to "value": what every pair stores. */
std::map<std::string, std::string>
ValueMap(const std::vector<std::string> &paths)
{
   std::map<std::string, std::string> m;
   for (const std::string &p : paths) {
      m[p] = "value";
   }
   return m;
}


/* One round of the context's sets, in transactions of 'batch' sets (0: none). */
bool
SameAfterSets(const std::vector<std::string> &paths, size_t batch)
{
   VmdbDb *db = NewDb();
   VmdbCtx *ctx;
   Vmdb_AllocCtx(db, &ctx);
   for (size_t i = 0; i < paths.size(); i++) {
      // With a batch of 1000 and 2500 paths, transactions start at 0, 1000 and 2000 and finish
      // after 999, 1999 and 2499. Testing batch != 0 first also keeps the remainder from dividing
      // by zero.
      if (batch != 0 && i % batch == 0) {
         Vmdb_StartTransaction(ctx);
      }
      Vmdb_Set(ctx, paths[i].c_str(), "value");
      // The test for the last path closes a final transaction that is shorter than the batch;
      // without it those sets would stay uncommitted.
      if (batch != 0 && (i + 1 == paths.size() || (i + 1) % batch == 0)) {
         Vmdb_FinishTransaction(ctx, TRUE);
      }
   }
   // The writing context is gone before the values are read back, so the check sees what reached
   // the database.
   Vmdb_ReleaseCtx(ctx);
   bool same = SameValues(db, ValueMap(paths));
   VmdbDb_Release(db);
   return same;
}


void
BM_VmdbSetGet(benchmark::State &state)
{
   const std::vector<std::string> &paths = Many();
   if (!BenchSameOutput(state, "tuple store", [&] {
          VmdbDb *db = NewDb();
          for (const std::string &p : paths) {
             VmdbDbApplyUpdate(db, VMDB_ACTION_SET, p.c_str(), 1, "value");
          }
          bool same = SameValues(db, ValueMap(paths));
          VmdbDb_Release(db);
          return same;
       })) {
      return;
   }
   for (auto _ : state) {
      // Creating and releasing the database is part of the time here, just as BM_StdMapSetGet
      // builds and destroys its map inside the loop.
      VmdbDb *db = NewDb();
      for (const std::string &p : paths) {
         VmdbDbApplyUpdate(db, VMDB_ACTION_SET, p.c_str(), 1, "value");
      }
      // The lookups go to the tuple tree itself, without a context. The view is used only while
      // the database is alive.
      PathKeyMap tuples;
      VmdbDbTuples(db, &tuples);
      size_t found = 0;
      for (const std::string &p : paths) {
         found += PathKeyMap_Find(&tuples, p.c_str()) != NULL;
      }
      benchmark::DoNotOptimize(found);
      VmdbDb_Release(db);
   }
   // Each path counts twice, once for its set and once for its lookup: 200000 items per iteration.
   state.SetItemsProcessed(state.iterations() * paths.size() * 2);
}

void
BM_StdMapSetGet(benchmark::State &state)
{
   state.SetLabel("floor");
   const std::vector<std::string> &paths = Many();
   for (auto _ : state) {
      std::map<std::string, std::string> m;
      for (const std::string &p : paths) {
         m[p] = "value";
      }
      size_t found = 0;
      for (const std::string &p : paths) {
         found += m.find(p) != m.end();
      }
      benchmark::DoNotOptimize(found);
   }
   state.SetItemsProcessed(state.iterations() * paths.size() * 2);
}

void
BM_VmdbCommit1000(benchmark::State &state)
{
   std::vector<std::string> paths = Paths(1000);
   // One database serves all iterations, so the first round adds the 1000 tuples and later rounds
   // set paths that already exist. The map in BM_StdMapCommit1000 is kept in the same way.
   VmdbDb *db = NewDb();
   // All updates of a round share one sequence number, and the next round uses the next higher
   // one.
   int64 seq = 1;
   for (auto _ : state) {
      VmdbUpdate *first = NULL;
      VmdbUpdate *last = NULL;
      for (const std::string &p : paths) {
         VmdbUpdate *u = VmdbUtil_NewUpdate(&db->pool, VMDB_ACTION_SET, p.c_str(), "value",
                                            seq, FALSE, FALSE);
         if (last == NULL) {
            first = u;
         } else {
            // The list is linked by pool offsets, not pointers, so a link has to be converted with
            // MemPool_Offset here and back with MemPool_Addr below.
            last->next = MemPool_Offset(&db->pool, u);
         }
         last = u;
      }
      VmdbResult r = VmdbDbCommitUpdates(db, first, NULL, NULL, 0, NULL);
      benchmark::DoNotOptimize(r);
      // The list still belongs to the caller after the commit. Building and freeing it are both
      // inside the timed loop.
      for (VmdbUpdate *u = first; u != NULL;) {
         // The link is read before the update that holds it is freed.
         VmdbUpdate *next = (VmdbUpdate *)MemPool_Addr(&db->pool, u->next);
         VmdbUtil_FreeUpdate(&db->pool, u);
         u = next;
      }
      seq++;
   }
   // Checked after the loop, on the very database the timed commits wrote to.
   BenchSameOutput(state, "commit", [&] { return SameValues(db, ValueMap(paths)); });
   VmdbDb_Release(db);
   state.SetItemsProcessed(state.iterations() * paths.size());
}

void
BM_StdMapCommit1000(benchmark::State &state)
{
   state.SetLabel("floor");
   std::vector<std::string> paths = Paths(1000);
   std::map<std::string, std::string> m;
   for (auto _ : state) {
      // The pairs play the part of the update list: built first, then applied in a second pass.
      std::vector<std::pair<std::string, std::string>> list;
      for (const std::string &p : paths) {
         list.emplace_back(p, "value");
      }
      for (auto &[p, v] : list) {
         m[p] = v;
      }
      benchmark::DoNotOptimize(m.size());
   }
   state.SetItemsProcessed(state.iterations() * paths.size());
}

void
BM_CtxSet(benchmark::State &state)
{
   const std::vector<std::string> &paths = Many();
   if (!BenchSameOutput(state, "context sets", [&] { return SameAfterSets(paths, 0); })) {
      return;
   }
   for (auto _ : state) {
      // Each round needs an empty database, or later rounds would overwrite instead of add. Setup
      // and teardown are paused, leaving only the sets in the time.
      state.PauseTiming();
      VmdbDb *db = NewDb();
      VmdbCtx *ctx;
      Vmdb_AllocCtx(db, &ctx);
      state.ResumeTiming();
      for (const std::string &p : paths) {
         benchmark::DoNotOptimize(Vmdb_Set(ctx, p.c_str(), "value"));
      }
      state.PauseTiming();
      Vmdb_ReleaseCtx(ctx);
      VmdbDb_Release(db);
      state.ResumeTiming();
   }
   state.SetItemsProcessed(state.iterations() * paths.size());
}

void
BM_StdMapSet(benchmark::State &state)
{
   state.SetLabel("floor");
   const std::vector<std::string> &paths = Many();
   for (auto _ : state) {
      state.PauseTiming();
      // Allocated by hand so that construction and destruction stay outside the time, as they do
      // for the database in BM_CtxSet.
      auto *m = new std::map<std::string, std::string>;
      state.ResumeTiming();
      for (const std::string &p : paths) {
         (*m)[p] = "value";
      }
      benchmark::DoNotOptimize(m->size());
      state.PauseTiming();
      delete m;
      state.ResumeTiming();
   }
   state.SetItemsProcessed(state.iterations() * paths.size());
}

void
BM_CtxGet(benchmark::State &state)
{
   const std::vector<std::string> &paths = Many();
   VmdbDb *db = NewDb();
   VmdbCtx *ctx;
   Vmdb_AllocCtx(db, &ctx);
   for (const std::string &p : paths) {
      Vmdb_Set(ctx, p.c_str(), "value");
   }
   char buf[64];
   // This check reads the database that the timed gets use, so it must run after the fill. Its
   // early exit has to release the context and the database itself.
   if (!BenchSameOutput(state, "context gets", [&] { return SameValues(db, ValueMap(paths)); })) {
      Vmdb_ReleaseCtx(ctx);
      VmdbDb_Release(db);
      return;
   }
   for (auto _ : state) {
      for (const std::string &p : paths) {
         benchmark::DoNotOptimize(Vmdb_Get(ctx, p.c_str(), buf, sizeof buf));
      }
   }
   Vmdb_ReleaseCtx(ctx);
   VmdbDb_Release(db);
   state.SetItemsProcessed(state.iterations() * paths.size());
}

void
BM_StdMapGet(benchmark::State &state)
{
   state.SetLabel("floor");
   const std::vector<std::string> &paths = Many();
   std::map<std::string, std::string> m;
   for (const std::string &p : paths) {
      m[p] = "value";
   }
   char buf[64];
   for (auto _ : state) {
      for (const std::string &p : paths) {
         auto it = m.find(p);
         // Copies the value out, as a get into a caller's buffer does. The strict comparison
         // leaves room for the terminating zero: "value" has 5 characters and 6 bytes are copied.
         if (it != m.end() && it->second.size() < sizeof buf) {
            memcpy(buf, it->second.c_str(), it->second.size() + 1);
         }
         benchmark::DoNotOptimize(buf);
      }
   }
   state.SetItemsProcessed(state.iterations() * paths.size());
}

void
BM_CtxTransaction1000(benchmark::State &state)
{
   std::vector<std::string> paths = Paths(1000);
   VmdbDb *db = NewDb();
   VmdbCtx *ctx;
   Vmdb_AllocCtx(db, &ctx);
   // A batch of 1000 over 1000 paths makes exactly one transaction, the same shape as a timed
   // round. The check uses its own database, so the timed one is still empty when the loop starts.
   if (!BenchSameOutput(state, "transaction", [&] { return SameAfterSets(paths, 1000); })) {
      Vmdb_ReleaseCtx(ctx);
      VmdbDb_Release(db);
      return;
   }
   for (auto _ : state) {
      Vmdb_StartTransaction(ctx);
      for (const std::string &p : paths) {
         Vmdb_Set(ctx, p.c_str(), "value");
      }
      benchmark::DoNotOptimize(Vmdb_FinishTransaction(ctx, TRUE));
   }
   Vmdb_ReleaseCtx(ctx);
   VmdbDb_Release(db);
   state.SetItemsProcessed(state.iterations() * paths.size());
}

void
BM_StdMapTransaction1000(benchmark::State &state)
{
   state.SetLabel("floor");
   std::vector<std::string> paths = Paths(1000);
   std::map<std::string, std::string> m;
   for (auto _ : state) {
      /* Collected apart first, then stored together, like a transaction. */
      std::map<std::string, std::string> pending;
      for (const std::string &p : paths) {
         pending[p] = "value";
      }
      // pending hands the paths over in string order, so "#10" comes before "#2", not in the order
      // they were set.
      for (auto &[p, v] : pending) {
         m[p] = v;
      }
      benchmark::DoNotOptimize(m.size());
   }
   state.SetItemsProcessed(state.iterations() * paths.size());
}

}

BENCHMARK(BM_VmdbSetGet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapSetGet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VmdbCommit1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StdMapCommit1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CtxSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CtxGet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapGet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CtxTransaction1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StdMapTransaction1000)->Unit(benchmark::kMicrosecond);
