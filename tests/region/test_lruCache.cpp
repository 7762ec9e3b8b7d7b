/*
 * test_lruCache.cpp --
 *
 *    The LRU cache: table sizes, eviction order, replacement, removal and
 *    reuse of deleted slots, clearing, capacity 0, and a seeded run checked
 *    against a model in which every departing key and value is evicted
 *    exactly once.
 */

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "lruCache.h"

/* Keys hash to themselves, so their home slots are easy to choose. */
static uint64
IdentityHash(uint64 key)
{
   return key;
}

/* Spreads small keys over every slot and tag. */
static uint64
MixHash(uint64 key)
{
   key ^= key >> 33;
   key *= 0xff51afd7ed558ccdULL;
   key ^= key >> 33;
   return key;
}

static Bool
Equal(uint64 a, uint64 b)
{
   return a == b;
}

static std::vector<std::pair<uint64, uint64>> evicted;

static void
Evict(uint64 key, uint64 value)
{
   evicted.emplace_back(key, value);
}

class LRU : public ::testing::Test {
protected:
   void SetUp() override { evicted.clear(); }
   std::vector<std::pair<uint64, uint64>> Evicted()
   {
      auto e = evicted;
      evicted.clear();
      return e;
   }
   using Pairs = std::vector<std::pair<uint64, uint64>>;
};

TEST_F(LRU, TableSizes)
{
   struct {
      uint32 capacity;
      uint32 tableSize;
   } cases[] = {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {512, 1024},
                {16384, 32768}, {100000, 32768}};
   for (const auto &c : cases) {
      LRUCache *cache = LRUCache_Create(c.capacity, IdentityHash, Equal, Evict);
      EXPECT_EQ(cache->tableSize, c.tableSize) << c.capacity;
      EXPECT_EQ(cache->mask, c.tableSize - 1);
      EXPECT_EQ(cache->capacity, MIN(c.capacity, 16384u));
      LRUCache_Destroy(cache);
   }
   LRUCache_Destroy(NULL);
}

TEST_F(LRU, EvictsLeastRecentlyUsed)
{
   struct {
      uint64 touchBeforeK3;  /* 0: none */
      uint64 evictedKey;
   } cases[] = {{0, 1}, {2, 1}, {1, 2}};
   for (const auto &c : cases) {
      LRUCache *cache = LRUCache_Create(2, MixHash, Equal, Evict);
      LRUCache_Insert(cache, 1, 100);
      LRUCache_Insert(cache, 2, 200);
      if (c.touchBeforeK3 != 0) {
         EXPECT_EQ(LRUCache_LookupHashed(cache, c.touchBeforeK3,
                                         MixHash(c.touchBeforeK3)),
                   100 * c.touchBeforeK3);
      }
      LRUCache_Insert(cache, 3, 300);
      EXPECT_EQ(Evicted(), (Pairs{{c.evictedKey, 100 * c.evictedKey}}));
      EXPECT_EQ(cache->count, 2u);
      EXPECT_EQ(LRUCache_LookupHashed(cache, c.evictedKey,
                                      MixHash(c.evictedKey)), 0u);
      EXPECT_EQ(LRUCache_LookupHashed(cache, 3, MixHash(3)), 300u);
      LRUCache_Destroy(cache);
      Evicted();
   }
}

TEST_F(LRU, ReplaceRemoveAndReuse)
{
   LRUCache *cache = LRUCache_Create(2, IdentityHash, Equal, Evict);

   LRUCache_Insert(cache, 1, 100);
   LRUCache_Insert(cache, 2, 200);
   LRUCache_Insert(cache, 1, 101);
   EXPECT_EQ(Evicted(), (Pairs{{1, 100}}));
   EXPECT_EQ(cache->count, 2u);
   /* The same value only refreshes: 1 is now the newest, 2 the oldest. */
   LRUCache_Insert(cache, 2, 200);
   LRUCache_Insert(cache, 1, 101);
   EXPECT_EQ(Evicted(), Pairs{});
   LRUCache_EvictOldest(cache);
   EXPECT_EQ(Evicted(), (Pairs{{2, 200}}));

   /* Keys 1, 5 and 9 share home slot 1. */
   LRUCache_Insert(cache, 5, 500);
   EXPECT_EQ(cache->entries[2].key, 5u);
   EXPECT_TRUE(LRUCache_Remove(cache, 1));
   EXPECT_EQ(Evicted(), (Pairs{{1, 101}}));
   EXPECT_EQ(cache->entries[1].state, LRU_CACHE_DELETED);
   EXPECT_FALSE(LRUCache_Remove(cache, 1));
   LRUCache_Insert(cache, 9, 900);
   EXPECT_EQ(cache->entries[1].state, LRU_CACHE_OCCUPIED);
   EXPECT_EQ(cache->entries[1].key, 9u);
   EXPECT_EQ(LRUCache_LookupHashed(cache, 5, 5), 500u);
   EXPECT_EQ(LRUCache_LookupHashed(cache, 9, 9), 900u);

   /* ForEach walks the table order; Clear evicts everything. */
   std::vector<uint64> keys;
   LRUCache_ForEach(cache, [](uint64 k, uint64, void *d) {
      ((std::vector<uint64> *)d)->push_back(k);
   }, &keys);
   EXPECT_EQ(keys, (std::vector<uint64>{9, 5}));
   LRUCache_Clear(cache);
   EXPECT_EQ(Evicted(), (Pairs{{9, 900}, {5, 500}}));
   EXPECT_EQ(cache->count, 0u);
   for (uint32 i = 0; i < cache->tableSize; i++) {
      EXPECT_EQ(cache->entries[i].state, LRU_CACHE_EMPTY);
   }
   keys.clear();
   LRUCache_ForEach(cache, [](uint64 k, uint64, void *d) {
      ((std::vector<uint64> *)d)->push_back(k);
   }, &keys);
   EXPECT_TRUE(keys.empty());
   LRUCache_EvictOldest(cache);
   EXPECT_EQ(Evicted(), Pairs{});
   LRUCache_Destroy(cache);
}

TEST_F(LRU, CapacityZeroHoldsOne)
{
   LRUCache *cache = LRUCache_Create(0, MixHash, Equal, Evict);

   LRUCache_Insert(cache, 7, 70);
   EXPECT_EQ(Evicted(), Pairs{});
   EXPECT_EQ(LRUCache_LookupHashed(cache, 7, MixHash(7)), 70u);
   LRUCache_Insert(cache, 8, 80);
   EXPECT_EQ(Evicted(), (Pairs{{7, 70}}));
   EXPECT_EQ(LRUCache_LookupHashed(cache, 8, MixHash(8)), 80u);
   LRUCache_Destroy(cache);
   EXPECT_EQ(Evicted(), (Pairs{{8, 80}}));
}

/*
 * A seeded mix of inserts, lookups and removals against a model: every
 * lookup answers as the model does, and every key and value that leaves
 * (replaced, removed, evicted, or destroyed at the end) is evicted once.
 */
TEST_F(LRU, SeededRunEvictsEachDepartureOnce)
{
   for (uint32 capacity : {1u, 3u, 16u}) {
      std::mt19937 rng(capacity);
      std::uniform_int_distribution<int> op(0, 9), key(1, 40), val(1, 3);
      LRUCache *cache = LRUCache_Create(capacity, MixHash, Equal, Evict);
      std::list<std::pair<uint64, uint64>> model; /* most recent first */
      std::map<std::pair<uint64, uint64>, int> departures;

      auto find = [&](uint64 k) {
         for (auto it = model.begin(); it != model.end(); ++it) {
            if (it->first == k) {
               return it;
            }
         }
         return model.end();
      };
      for (int step = 0; step < 3000; step++) {
         uint64 k = key(rng);
         int kind = op(rng);
         auto it = find(k);
         if (kind < 5) {
            uint64 v = 1000 * k + val(rng);
            if (it != model.end()) {
               if (it->second != v) {
                  departures[*it]++;
               }
               model.erase(it);
            } else if (model.size() >= capacity) {
               departures[model.back()]++;
               model.pop_back();
            }
            model.emplace_front(k, v);
            LRUCache_Insert(cache, k, v);
         } else if (kind < 8) {
            uint64 want = 0;
            if (it != model.end()) {
               want = it->second;
               model.splice(model.begin(), model, it);
            }
            ASSERT_EQ(LRUCache_LookupHashed(cache, k, MixHash(k)), want)
               << "step " << step;
         } else {
            bool held = it != model.end();
            if (held) {
               departures[*it]++;
               model.erase(it);
            }
            ASSERT_EQ(LRUCache_Remove(cache, k), held) << "step " << step;
         }
         ASSERT_EQ(cache->count, model.size()) << "step " << step;
      }
      for (const auto &e : model) {
         departures[e]++;
      }
      LRUCache_Destroy(cache);

      std::map<std::pair<uint64, uint64>, int> seen;
      for (const auto &e : Evicted()) {
         seen[e]++;
      }
      EXPECT_EQ(seen, departures) << "capacity " << capacity;
   }
}
