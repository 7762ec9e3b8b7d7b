/*
 * bench_vmdb.cpp --
 *
 *    The database's offset red-black trees side by side with std::map on
 *    the same 10^5 keys: inserting them all, looking each one up, and
 *    scanning the subtree ranges of node paths. The maps are floors, not
 *    equal work: they compare whole strings and own no shared pool; their
 *    benchmarks carry the label "floor". Each tree checks once per run
 *    that it finds every key and sums every range as the map does.
 */

#include <benchmark/benchmark.h>

#include <stdio.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "benchSame.h"
#include "rbtree.h"
#include "vmdbUtil.h"

// Times three offset-tree types, StrMap, PathKeyMap and IdMap, against std::multimap. Paths(),
// Ids() and Subtrees() build their inputs once, from fixed seeds or plain loops, and hand out
// references, so both sides of a comparison work on identical data. The TREE_BENCHES macro stamps
// out the check and the insert, find and range benchmarks for a string-keyed tree, while the id
// tree has one hand-written benchmark for insert and find together. The check runs before the
// timed loop of an insert benchmark, and a mismatch returns before anything is timed.
static const size_t kKeys = 100000;

/* Database-like paths: long shared prefixes, array elements, leaves. */
static const std::vector<std::string> &
Paths()
{
   // The lambda runs on the first call only; later calls return the same vector, so references and
   // c_str() pointers taken from it stay good for the whole process.
   static std::vector<std::string> keys = [] {
      std::vector<std::string> k;
      // The constant seed gives the same number sequence in each run, which keeps timings of
      // different runs comparable.
      std::mt19937 rng(11);
      char buf[128];
      for (size_t i = 0; i < kKeys; i++) {
         // There are 64 * 64 * 1000 possible paths, so random picks can repeat a path. That is why
         // the reference containers are multimaps: a repeated key counts once per insertion in the
         // range sums, and a tree must keep repeats too for its sums to agree. Key 1234 ends in
         // "/stats/field234/", and the longest path has 40 characters, well inside buf.
         snprintf(buf, sizeof buf, "/vm/#%x/dev/ethernet/#%x/stats/field%u/",
                  (unsigned)(rng() % 64), (unsigned)(rng() % 64),
                  (unsigned)(i % 1000));
         k.push_back(buf);
      }
      return k;
   }();
   return keys;
}

static const std::vector<uint32> &
Ids()
{
   static std::vector<uint32> keys = [] {
      std::vector<uint32> k;
      std::mt19937 rng(13);
      for (size_t i = 0; i < kKeys; i++) {
         // The remainder keeps ids between 0 and 0x7FFFFFFE. Repeats are rare here but still
         // possible.
         k.push_back(rng() % 0x7FFFFFFF);
      }
      return k;
   }();
   return keys;
}

/* The subtree roots scanned by the range benchmarks. */
static const std::vector<std::string> &
Subtrees()
{
   static std::vector<std::string> roots = [] {
      std::vector<std::string> r;
      char buf[64];
      for (unsigned a = 0; a < 64; a++) {
         // Stepping b by 8 takes 8 of the 64 inner indexes, so there are 64 * 8 = 512 roots,
         // covering about an eighth of the keys. The indexes print in hex as in Paths(): b = 16
         // gives "#10". The closing slash matters, since without it the root for "#1" would also
         // take in "#10".
         for (unsigned b = 0; b < 64; b += 8) {
            snprintf(buf, sizeof buf, "/vm/#%x/dev/ethernet/#%x/", a, b);
            r.push_back(buf);
         }
      }
      return r;
   }();
   return roots;
}

// Declared ahead because TREE_BENCHES is expanded above the definitions and its check calls both
// functions.
static std::multimap<std::string, uint64> StdMapOfPaths();
static uint64 StdMapRangeSum(const std::multimap<std::string, uint64> &m,
                             const std::string &root);

// T is pasted into the names of the tree's functions and node type, so StrMap yields
// StrMap_Insert, StrMapNode and BM_StrMapInsert. A range is walked half open, from the lower bound
// of the root up to, but not including, the lower bound of the subtree's end key; that end node is
// looked up once per root, which holds because nothing is inserted during the walk. Each value is
// 1, so a sum is the number of nodes in the range. Only the insert benchmark runs the check, and
// it leaves destruction out of its time but counts creation.
#define TREE_BENCHES(T)                                                     \
   /* Every key found and every range summed as in the map. */             \
   static bool T##SameAsMap()                                               \
   {                                                                        \
      T *m = T##_Create();                                                  \
      for (const auto &k : Paths()) {                                       \
         T##_Insert(m, k.c_str(), 1);                                       \
      }                                                                     \
      auto ref = StdMapOfPaths();                                           \
      bool same = true;                                                     \
      for (const auto &k : Paths()) {                                       \
         same = same && T##_Find(m, k.c_str()) != NULL;                     \
      }                                                                     \
      for (const auto &root : Subtrees()) {                                 \
         char end[VMDB_MAX_PATH];                                           \
         VmdbUtil_SubtreeEndKey(root.c_str(), end);                         \
         T##Node *last = T##_LowerBound(m, end);                            \
         uint64 sum = 0;                                                    \
         for (T##Node *n = T##_LowerBound(m, root.c_str()); n != last;      \
              n = T##_Next(m, n)) {                                         \
            sum += n->value;                                                \
         }                                                                  \
         same = same && sum == StdMapRangeSum(ref, root);                   \
      }                                                                     \
      T##_Destroy(m);                                                       \
      return same;                                                          \
   }                                                                        \
   static void BM_##T##Insert(benchmark::State &state)                      \
   {                                                                        \
      if (!BenchSameOutput(state, #T, [] { return T##SameAsMap(); })) {    \
         return;                                                            \
      }                                                                     \
      for (auto _ : state) {                                                \
         T *m = T##_Create();                                               \
         for (const auto &k : Paths()) {                                    \
            T##_Insert(m, k.c_str(), 1);                                    \
         }                                                                  \
         state.PauseTiming();                                               \
         T##_Destroy(m);                                                    \
         state.ResumeTiming();                                              \
      }                                                                     \
      state.SetItemsProcessed(state.iterations() * kKeys);                  \
   }                                                                        \
   BENCHMARK(BM_##T##Insert);                                               \
   static void BM_##T##Find(benchmark::State &state)                        \
   {                                                                        \
      T *m = T##_Create();                                                  \
      for (const auto &k : Paths()) {                                       \
         T##_Insert(m, k.c_str(), 1);                                       \
      }                                                                     \
      for (auto _ : state) {                                                \
         for (const auto &k : Paths()) {                                    \
            benchmark::DoNotOptimize(T##_Find(m, k.c_str()));               \
         }                                                                  \
      }                                                                     \
      state.SetItemsProcessed(state.iterations() * kKeys);                  \
      T##_Destroy(m);                                                       \
   }                                                                        \
   BENCHMARK(BM_##T##Find);                                                 \
   static void BM_##T##Range(benchmark::State &state)                       \
   {                                                                        \
      T *m = T##_Create();                                                  \
      for (const auto &k : Paths()) {                                       \
         T##_Insert(m, k.c_str(), 1);                                       \
      }                                                                     \
      for (auto _ : state) {                                                \
         uint64 sum = 0;                                                    \
         for (const auto &root : Subtrees()) {                              \
            char end[VMDB_MAX_PATH];                                        \
            VmdbUtil_SubtreeEndKey(root.c_str(), end);                      \
            T##Node *last = T##_LowerBound(m, end);                         \
            for (T##Node *n = T##_LowerBound(m, root.c_str()); n != last;   \
                 n = T##_Next(m, n)) {                                      \
               sum += n->value;                                             \
            }                                                               \
         }                                                                  \
         benchmark::DoNotOptimize(sum);                                     \
      }                                                                     \
      T##_Destroy(m);                                                       \
   }                                                                        \
   BENCHMARK(BM_##T##Range);

// A type named here needs _Create, _Insert, _Find, _LowerBound, _Next and _Destroy functions and a
// Node type with a value field. Its order must also keep the paths of a subtree next to each
// other, or the range sums would differ from the map's.
TREE_BENCHES(StrMap)
TREE_BENCHES(PathKeyMap)

static void
BM_StdMapInsert(benchmark::State &state)
{
   state.SetLabel("floor");
   for (auto _ : state) {
      // On the heap so that the delete can fall inside the paused stretch; a local map would be
      // destroyed at the end of the iteration, after timing has resumed.
      auto *m = new std::multimap<std::string, uint64>;
      for (const auto &k : Paths()) {
         m->emplace(k, 1);
      }
      state.PauseTiming();
      delete m;
      state.ResumeTiming();
   }
   state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_StdMapInsert);

// Adds up the values of all keys that begin with root. The root must not be empty and must end in
// a slash, because its last character is replaced to form the end key.
static uint64
StdMapRangeSum(const std::multimap<std::string, uint64> &m, const std::string &root)
{
   std::string end = root;
   // '0' is the character right after '/' in ASCII, so the end key is the smallest string past the
   // subtree. For "/vm/#0/dev/ethernet/#8/" it is "/vm/#0/dev/ethernet/#80", and every key in
   // between starts with the root.
   end.back() = '0';
   auto last = m.lower_bound(end);
   uint64 sum = 0;
   for (auto it = m.lower_bound(root); it != last; ++it) {
      sum += it->second;
   }
   return sum;
}

// Builds the reference with value 1 for each key, as the trees are filled, so its range sums are
// counts too.
static std::multimap<std::string, uint64>
StdMapOfPaths()
{
   std::multimap<std::string, uint64> m;
   for (const auto &k : Paths()) {
      m.emplace(k, 1);
   }
   return m;
}

static void
BM_StdMapFind(benchmark::State &state)
{
   state.SetLabel("floor");
   auto m = StdMapOfPaths();
   for (auto _ : state) {
      for (const auto &k : Paths()) {
         // Handing the iterator to DoNotOptimize keeps the compiler from dropping a lookup whose
         // result nobody reads.
         benchmark::DoNotOptimize(m.find(k));
      }
   }
   state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_StdMapFind);

static void
BM_StdMapRange(benchmark::State &state)
{
   state.SetLabel("floor");
   // Filled before the loop, so that the time covers only the scans.
   auto m = StdMapOfPaths();
   for (auto _ : state) {
      uint64 sum = 0;
      for (const auto &root : Subtrees()) {
         sum += StdMapRangeSum(m, root);
      }
      benchmark::DoNotOptimize(sum);
   }
}
BENCHMARK(BM_StdMapRange);

static void
BM_IdMapInsertFind(benchmark::State &state)
{
   // The check fills a tree and a map of its own and destroys the tree before returning, so
   // nothing from it carries over into the timed rounds.
   if (!BenchSameOutput(state, "IdMap", [] {
          IdMap *m = IdMap_Create();
          std::multimap<uint32, uint64> ref;
          for (uint32 k : Ids()) {
             IdMap_Insert(m, k, 1);
             ref.emplace(k, 1);
          }
          bool same = true;
          for (uint32 k : Ids()) {
             // Each id was also put into ref, so the right side is true for all of them and the
             // line asks that the tree finds every one.
             same = same && (IdMap_Find(m, k) != NULL) == (ref.find(k) != ref.end());
          }
          IdMap_Destroy(m);
          return same;
       })) {
      return;
   }
   for (auto _ : state) {
      // Each round starts from an empty tree. Creation, inserts and lookups are timed together,
      // and only the destruction is left out.
      IdMap *m = IdMap_Create();
      for (uint32 k : Ids()) {
         IdMap_Insert(m, k, 1);
      }
      for (uint32 k : Ids()) {
         benchmark::DoNotOptimize(IdMap_Find(m, k));
      }
      state.PauseTiming();
      IdMap_Destroy(m);
      state.ResumeTiming();
   }
}
BENCHMARK(BM_IdMapInsertFind);

static void
BM_StdMapIdInsertFind(benchmark::State &state)
{
   state.SetLabel("floor");
   for (auto _ : state) {
      // Allocated and deleted by hand for the same reason as in BM_StdMapInsert; the timed part
      // matches BM_IdMapInsertFind step for step.
      auto *m = new std::multimap<uint32, uint64>;
      for (uint32 k : Ids()) {
         m->emplace(k, 1);
      }
      for (uint32 k : Ids()) {
         benchmark::DoNotOptimize(m->find(k));
      }
      state.PauseTiming();
      delete m;
      state.ResumeTiming();
   }
}
BENCHMARK(BM_StdMapIdInsertFind);
