#include <gtest/gtest.h>
#include <strings.h>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hashTable.h"
#include "util.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#define HAVE_ALLOCATED_BYTES 1
#endif

#define KEY(i) ((const void *)(uintptr_t)(i))
#define VAL(i) ((void *)(uintptr_t)(i))

/* Records every value given to the value-free function. */
static std::vector<uintptr_t> freed;
static void
RecordFree(void *value)
{
   freed.push_back((uintptr_t)value);
}

class HashTableTest : public testing::Test {
protected:
   void SetUp() override { freed.clear(); }
};

TEST(HashTableDeathTest, BucketCountMustBeAPowerOfTwo)
{
   EXPECT_EXIT(HashTable_Alloc(48, HashTableKeyString, NULL),
               testing::ExitedWithCode(255),
               "^HashTable_Alloc only takes powers of 2 \n");
   EXPECT_EXIT(HashTable_Alloc(0, HashTableKeyInt, NULL),
               testing::ExitedWithCode(255), "only takes powers of 2");
}

TEST_F(HashTableTest, InsertLookupAndDeleteForEveryKeyKind)
{
   struct {
      int flags;
      const char *key;
      const char *sameKey; /* another spelling that must find the entry */
      const char *otherKey;
   } cases[] = {
      {HashTableKeyString, "Key", "Key", "KEY"},
      {HashTableKeyString | HashTableFlagCopyKey, "Key", "Key", "key"},
      {HashTableKeyCaselessString, "Key", "KEY", "Kez"},
      {HashTableKeyCaselessString | HashTableFlagAtomic | HashTableFlagCopyKey,
       "Key", "kEy", "Ke"},
   };
   for (uint32 buckets : {1u, 2u, 64u}) {
      for (const auto &c : cases) {
         SCOPED_TRACE(std::string(c.key) + " flags " + std::to_string(c.flags) +
                      " buckets " + std::to_string(buckets));
         HashTable *ht = HashTable_Alloc(buckets, c.flags, RecordFree);
         std::string key = c.key; /* copied tables must not keep this pointer */
         void *value = NULL;

         EXPECT_TRUE(HashTable_Insert(ht, key.c_str(), VAL(1)));
         if (c.flags & HashTableFlagCopyKey) {
            key.assign(key.size(), '#');
         }
         EXPECT_FALSE(HashTable_Insert(ht, c.sameKey, VAL(2)));
         EXPECT_EQ(HashTable_LookupOrInsert(ht, c.sameKey, VAL(3)), VAL(1));
         EXPECT_TRUE(HashTable_Lookup(ht, c.sameKey, &value));
         EXPECT_EQ(value, VAL(1));
         EXPECT_FALSE(HashTable_Lookup(ht, c.otherKey, NULL));
         EXPECT_EQ(HashTable_LookupOrInsert(ht, c.otherKey, VAL(4)), VAL(4));
         EXPECT_EQ(HashTable_GetNumElements(ht), 2u);

         EXPECT_TRUE(HashTable_Delete(ht, c.sameKey));
         EXPECT_FALSE(HashTable_Delete(ht, c.sameKey));
         EXPECT_EQ(freed, std::vector<uintptr_t>{1});
         EXPECT_TRUE(HashTable_LookupAndDelete(ht, c.otherKey, &value));
         EXPECT_EQ(value, VAL(4));
         EXPECT_EQ(freed.size(), 1u); /* the caller got the value */
         EXPECT_EQ(HashTable_GetNumElements(ht), 0u);
         HashTable_Free(ht);
         freed.clear();
      }
   }
}

TEST_F(HashTableTest, ReplaceOperations)
{
   for (int atomic : {0, (int)HashTableFlagAtomic}) {
      HashTable *ht = HashTable_Alloc(16, HashTableKeyInt | atomic, RecordFree);
      void *value;

      EXPECT_FALSE(HashTable_ReplaceOrInsert(ht, KEY(5), VAL(50)));
      EXPECT_TRUE(freed.empty());
      EXPECT_TRUE(HashTable_ReplaceOrInsert(ht, KEY(5), VAL(51)));
      EXPECT_EQ(freed, std::vector<uintptr_t>{50});

      EXPECT_FALSE(HashTable_ReplaceIfEqual(ht, KEY(5), VAL(50), VAL(52)));
      EXPECT_FALSE(HashTable_ReplaceIfEqual(ht, KEY(6), VAL(51), VAL(52)));
      EXPECT_EQ(freed.size(), 1u);
      EXPECT_TRUE(HashTable_ReplaceIfEqual(ht, KEY(5), VAL(51), VAL(52)));
      EXPECT_EQ(freed, (std::vector<uintptr_t>{50, 51}));
      ASSERT_TRUE(HashTable_Lookup(ht, KEY(5), &value));
      EXPECT_EQ(value, VAL(52));

      /* Storing the value already held must not free it. */
      EXPECT_TRUE(HashTable_ReplaceOrInsert(ht, KEY(5), VAL(52)));
      EXPECT_TRUE(HashTable_ReplaceIfEqual(ht, KEY(5), VAL(52), VAL(52)));
      EXPECT_EQ(freed.size(), 2u);

      HashTable_Free(ht);
      EXPECT_EQ(freed, (std::vector<uintptr_t>{50, 51, 52}));

      /* Integer keys are never copied as strings. */
      ht = HashTable_Alloc(4, HashTableKeyInt | HashTableFlagCopyKey | atomic, NULL);
      EXPECT_TRUE(HashTable_Insert(ht, KEY(12345), VAL(1)));
      EXPECT_TRUE(HashTable_Lookup(ht, KEY(12345), NULL));
      EXPECT_TRUE(HashTable_Delete(ht, KEY(12345)));
      HashTable_Free(ht);
      freed.clear();
   }
}

static int
StopAtSecond(const void *key, void *value, void *clientData)
{
   (void)key;
   (void)value;
   int *visits = (int *)clientData;
   return ++*visits == 2 ? 7 : 0;
}

TEST_F(HashTableTest, WalksArraysAndClear)
{
   HashTable *ht = HashTable_Alloc(8, HashTableKeyInt, RecordFree);
   const void **keys;
   void **values;
   size_t count;
   int visits = 0;

   HashTable_KeyArray(ht, &keys, &count);
   EXPECT_EQ(keys, nullptr);
   EXPECT_EQ(count, 0u);
   EXPECT_EQ(HashTable_ForEach(ht, StopAtSecond, &visits), 0);

   for (uintptr_t i = 1; i <= 100; i++) {
      ASSERT_TRUE(HashTable_Insert(ht, KEY(i), VAL(i * 10)));
   }
   EXPECT_EQ(HashTable_ForEach(ht, StopAtSecond, &visits), 7);
   EXPECT_EQ(visits, 2);

   HashTable_KeyArray(ht, &keys, &count);
   ASSERT_EQ(count, 100u);
   std::set<uintptr_t> seen;
   for (size_t i = 0; i < count; i++) {
      seen.insert((uintptr_t)keys[i]);
   }
   EXPECT_EQ(seen.size(), 100u);
   EXPECT_EQ(*seen.begin(), 1u);
   EXPECT_EQ(*seen.rbegin(), 100u);
   free(keys);

   HashTable_ValueArray(ht, &values, &count);
   ASSERT_EQ(count, 100u);
   uintptr_t sum = 0;
   for (size_t i = 0; i < count; i++) {
      sum += (uintptr_t)values[i];
   }
   EXPECT_EQ(sum, 50500u);
   free(values);

   HashTable_Clear(ht);
   EXPECT_EQ(freed.size(), 100u);
   EXPECT_EQ(HashTable_GetNumElements(ht), 0u);
   EXPECT_FALSE(HashTable_Lookup(ht, KEY(1), NULL));
   EXPECT_TRUE(HashTable_Insert(ht, KEY(1), VAL(1)));
   HashTable_Free(ht);
   HashTable_Free(NULL);
}

TEST(HashTableConcurrency, AtomicInsertsFromManyThreads)
{
   HashTable *ht = HashTable_Alloc(256, HashTableKeyString | HashTableFlagAtomic |
                                           HashTableFlagCopyKey, NULL);
   std::atomic<int> won{0};
   std::vector<std::thread> threads;

   /* Every thread tries every key; each key is won exactly once. */
   for (int t = 0; t < 4; t++) {
      threads.emplace_back([&, t] {
         for (int i = 0; i < 2000; i++) {
            std::string key = std::string("k").append(std::to_string(i));
            if (HashTable_Insert(ht, key.c_str(), VAL(t))) {
               won++;
            }
            EXPECT_TRUE(HashTable_Lookup(ht, key.c_str(), NULL));
         }
      });
   }
   for (auto &th : threads) {
      th.join();
   }
   EXPECT_EQ(won.load(), 2000);
   EXPECT_EQ(HashTable_GetNumElements(ht), 2000u);
   HashTable_Free(ht);
}

TEST(HashTableConcurrency, AllocOnceRaceKeepsOneTable)
{
   const int numThreads = 4;
#ifdef HAVE_ALLOCATED_BYTES
   size_t before = __sanitizer_get_current_allocated_bytes();
#endif
   for (int round = 0; round < 50; round++) {
      HashTable *shared = NULL;
      HashTable *got[numThreads];
      std::atomic<int> ready{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < numThreads; t++) {
         threads.emplace_back([&, t] {
            ready++;
            while (ready < numThreads) {
            }
            got[t] = HashTable_AllocOnce(&shared, 1024, HashTableKeyInt, NULL);
         });
      }
      for (auto &th : threads) {
         th.join();
      }
      ASSERT_NE(shared, nullptr);
      for (int t = 0; t < numThreads; t++) {
         EXPECT_EQ(got[t], shared);
      }
      HashTable_Free(shared);
   }
#ifdef HAVE_ALLOCATED_BYTES
   /* Every table a loser kept would still hold its 8 KiB of buckets. */
   size_t after = __sanitizer_get_current_allocated_bytes();
   EXPECT_LT(after, before + 8 * 1024) << "leaked " << after - before;
#endif
}

/* The bucket of a key by the plain definition of the hash and its fold. */
static uint32
ReferenceBucket(int kind, const void *key, uint32 numBits)
{
   uint32 h = 0;
   if (kind == HashTableKeyInt) {
      uint64 k = (uint64)(uintptr_t)key;
      h = (uint32)((k ^ (k >> 32)) * 48271);
   } else {
      for (const unsigned char *s = (const unsigned char *)key; *s; s++) {
         uint32 c = kind == HashTableKeyCaselessString ? (uint32)tolower(*s) : *s;
         h = ((h ^ c) << 5) | ((h ^ c) >> 27);
      }
   }
   uint32 mask = (1u << numBits) - 1;
   while (h > mask) {
      h = (h >> numBits) ^ (h & mask);
   }
   return h;
}

/* Walks visit buckets in index order, so they show where each key went. */
TEST(HashTable, KeysLandInTheirDefinedBuckets)
{
   std::vector<std::string> strings;
   for (int len = 0; len <= 13; len++) {
      std::string s;
      for (int i = 0; i < len; i++) {
         s += (char)('A' + (len * 7 + i * 3) % 26);
      }
      strings.push_back(s);
      strings.push_back(s + "\xE9z");
   }
   for (int kind : {HashTableKeyString, HashTableKeyCaselessString, HashTableKeyInt}) {
      for (uint32 numBits : {3u, 7u}) {
         HashTable *ht = HashTable_Alloc(1u << numBits, kind, NULL);
         for (size_t i = 0; i < strings.size(); i++) {
            const void *key = kind == HashTableKeyInt
                                 ? (const void *)(uintptr_t)(i * 0x9E3779B97F4A7C15ull)
                                 : (const void *)strings[i].c_str();
            HashTable_Insert(ht, key, NULL);
         }
         const void **keys;
         size_t count;
         HashTable_KeyArray(ht, &keys, &count);
         ASSERT_GT(count, 20u);
         for (size_t i = 1; i < count; i++) {
            EXPECT_LE(ReferenceBucket(kind, keys[i - 1], numBits),
                      ReferenceBucket(kind, keys[i], numBits))
               << "kind " << kind << " bits " << numBits << " at " << i;
         }
         free(keys);
         HashTable_Free(ht);
      }
   }
}

/*
 * String keys of every length up to beyond a few words, each beside
 * same-length keys with the same hash: flipping bit 0 of one byte and bit 5
 * of the next leaves the hash as it was, so only the key bytes tell them
 * apart.
 */
TEST(HashTable, StringKeysWithEqualHashesStayApart)
{
   for (int flags : {(int)HashTableKeyString, HashTableKeyString | HashTableFlagCopyKey,
                     HashTableKeyCaselessString | HashTableFlagCopyKey}) {
      HashTable *ht = HashTable_Alloc(64, flags, NULL);
      std::vector<std::string> keys, twins;
      for (size_t len = 0; len <= 40; len++) {
         std::string key;
         for (size_t i = 0; i < len; i++) {
            key += (char)('a' + (len + i * 5) % 26);
         }
         keys.push_back(key);
      }
      for (const auto &key : keys) {
         ASSERT_TRUE(HashTable_Insert(ht, key.c_str(), (void *)&key));
      }
      /* Long keys land in their defined buckets too. */
      const void **inTable;
      size_t count;
      HashTable_KeyArray(ht, &inTable, &count);
      ASSERT_EQ(count, keys.size());
      for (size_t i = 1; i < count; i++) {
         EXPECT_LE(ReferenceBucket(flags & HashTableKeyMask, inTable[i - 1], 6),
                   ReferenceBucket(flags & HashTableKeyMask, inTable[i], 6))
            << "flags " << flags << " at " << i;
      }
      free(inTable);
      for (const auto &key : keys) {
         for (size_t i = 0; i + 1 < key.size(); i++) {
            std::string twin = key;
            twin[i] ^= 0x01;
            twin[i + 1] ^= 0x20; /* a case change: caseless tables may match */
            twins.push_back(twin);
         }
      }
      for (const auto &key : keys) {
         void *value = NULL;
         std::string copy = key;
         EXPECT_TRUE(HashTable_Lookup(ht, copy.c_str(), &value)) << key;
         EXPECT_EQ(value, (void *)&key) << key;
      }
      for (const auto &twin : twins) {
         bool caseless = (flags & HashTableKeyMask) == HashTableKeyCaselessString;
         bool same = false;
         for (const auto &key : keys) {
            same |= caseless ? strcasecmp(key.c_str(), twin.c_str()) == 0 : key == twin;
         }
         EXPECT_EQ(HashTable_Lookup(ht, twin.c_str(), NULL), same) << twin;
         EXPECT_EQ(HashTable_Insert(ht, twin.c_str(), NULL), !same) << twin;
      }
      HashTable_Free(ht);
   }
}
