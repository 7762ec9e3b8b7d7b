/*
 * test_rbtree.cpp --
 *
 *    The four ordered maps: a randomized check against std::multimap with
 *    the red-black properties verified along the way, the key rules of
 *    each instance, PathKeyMap's prefix sharing, and trees in a region
 *    that is mapped twice.
 */

#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "rbtree.h"
#include "regionCheck.h"

namespace {

/* The C interface of one instance, under one name for the templates. */
#define MAP_API(T, KEYTYPE)                                                 \
   struct T##Api {                                                          \
      using Map = T;                                                        \
      using Node = T##Node;                                                 \
      using Key = KEYTYPE;                                                  \
      static Map *Create() { return T##_Create(); }                         \
      static Map *CreateInPool(const MemPool *p) { return T##_CreateInPool(p); } \
      static void Destroy(Map *m) { T##_Destroy(m); }                       \
      static Node *Insert(Map *m, Key k, uint64 v)                          \
      {                                                                     \
         return T##_Insert(m, ToArg(k), v);                                 \
      }                                                                     \
      static void Remove(Map *m, Node *n) { T##_Remove(m, n); }             \
      static Node *Find(Map *m, Key k) { return T##_Find(m, ToArg(k)); }    \
      static Node *Lower(Map *m, Key k) { return T##_LowerBound(m, ToArg(k)); } \
      static Node *Upper(Map *m, Key k) { return T##_UpperBound(m, ToArg(k)); } \
      static Node *First(Map *m) { return T##_First(m); }                   \
      static Node *Next(Map *m, Node *n) { return T##_Next(m, n); }         \
      static Node *Prev(Map *m, Node *n) { return T##_Prev(m, n); }         \
      static uint32 Count(Map *m) { return T##_Count(m); }                  \
   };

// The overloads let one macro serve both kinds of key. The pointer is valid only while the string
// lives; the wrappers hold their key by value, so it lasts for the whole call.
static const char *ToArg(const std::string &s) { return s.c_str(); }
static uint32 ToArg(uint32 k) { return k; }

MAP_API(StrMap, std::string)
MAP_API(PathKeyMap, std::string)
MAP_API(IdMap, uint32)
MAP_API(PrefixMap, std::string)

std::string
KeyOf(StrMap *m, StrMapNode *n)
{
   return StrMap_NodeKey(m, n);
}

std::string
KeyOf(PathKeyMap *m, PathKeyMapNode *n)
{
   // The key is stored in two parts and has to be put together in a buffer. The longest random
   // path takes 1 + 6 * 9 = 55 bytes, so 1024 leaves ample room.
   char buf[1024];
   EXPECT_GE(PathKeyMap_NodeKey(m, n, buf, sizeof buf), 0);
   return buf;
}

uint32
KeyOf(IdMap *, IdMapNode *n)
{
   return n->key;
}

template <class Node>
Node *
At(const MemPoolObject &hdr, MemPoolOffset off)
{
   // Links are offsets into the pool, not pointers, so each one has to be resolved through the
   // pool of the map being read.
   return static_cast<Node *>(MemPool_Addr(&hdr.pool, off));
}

/* Checks links, colours and black heights; returns the black height. */
template <class Node>
int
CheckSubtree(const MemPoolObject &hdr, const RbTreeRecord *rec, MemPoolOffset off,
             MemPoolOffset parent, size_t *count)
{
   // A missing child is the sentinel, not 0. It counts as one black node, so a black leaf has a
   // height of 2 and a red leaf a height of 1.
   if (off == rec->sentinel) {
      return 1;
   }
   Node *n = At<Node>(hdr, off);
   // The parent comes from the caller, so a child whose back link was not updated by a rotation is
   // caught. For the root it is the sentinel.
   EXPECT_EQ(parent, n->parent);
   if (n->color == RBTREE_RED) {
      // A red leaf passes as well, because both its links lead to the sentinel, which CheckTree
      // requires to be black.
      EXPECT_EQ(RBTREE_BLACK, At<Node>(hdr, n->left)->color);
      EXPECT_EQ(RBTREE_BLACK, At<Node>(hdr, n->right)->color);
   }
   int l = CheckSubtree<Node>(hdr, rec, n->left, off, count);
   int r = CheckSubtree<Node>(hdr, rec, n->right, off, count);
   // Both sides must agree before either can stand for the whole subtree; the left one is then
   // carried upwards.
   EXPECT_EQ(l, r);
   ++*count;
   return l + (n->color == RBTREE_BLACK);
}

template <class Api>
void
CheckTree(typename Api::Map *m)
{
   const MemPoolObject &hdr = m->hdr;
   auto *rec = static_cast<const RbTreeRecord *>(hdr.record);
   auto *nil = At<typename Api::Node>(hdr, rec->sentinel);
   // The sentinel's links must lead back to itself between operations. A removal that borrows its
   // parent link for the rebalancing has to restore it, or this fails.
   EXPECT_EQ(rec->sentinel, nil->parent);
   EXPECT_EQ(rec->sentinel, nil->left);
   EXPECT_EQ(rec->sentinel, nil->right);
   EXPECT_EQ(RBTREE_BLACK, nil->color);
   // In an empty tree the root is the sentinel itself; the subtree check then returns at once and
   // the count stays 0.
   if (rec->root != rec->sentinel) {
      EXPECT_EQ(RBTREE_BLACK, At<typename Api::Node>(hdr, rec->root)->color);
   }
   size_t count = 0;
   CheckSubtree<typename Api::Node>(hdr, rec, rec->root, rec->sentinel, &count);
   // The nodes reached from the root must match the stored count, so a node that was lost by a bad
   // relink shows up even if the rest is balanced.
   EXPECT_EQ(count, Api::Count(m));
}

std::string
RandomPath(std::mt19937 &rng)
{
   static const char *parts[] = {"vm", "#1f", "#2", "dev", "ethernet",
                                 "##ab_3", "kvr", "a", "b", "c"};
   std::string s = "/";
   // One to six components. One path in six has a single component out of ten, so some 2,700
   // inserts yield about 440 keys among only ten values: plenty of equal keys.
   int depth = 1 + rng() % 6;
   for (int i = 0; i < depth; i++) {
      s += parts[rng() % 10];
      s += "/";
   }
   return s;
}

// The second parameter is never read. It only selects the overload, as functions cannot be
// overloaded on their return type alone.
std::string
RandomKey(std::mt19937 &rng, std::string *)
{
   return RandomPath(rng);
}

uint32
RandomKey(std::mt19937 &rng, uint32 *)
{
   // Only 500 different keys, all close together, so the map's wrapped order agrees with the plain
   // order of the multimap.
   return 1000 + rng() % 500;
}

/*
 * Random inserts (with many equal keys) and removals of chosen nodes,
 * mirrored in a multimap keyed the same way; every node keeps its address,
 * key and value until it is removed.
 */
template <class Api>
void
RandomizedAgainstMultimap(unsigned seed)
{
   using Key = typename Api::Key;
   using Node = typename Api::Node;
   // A fixed seed makes each run, and so each failure, repeatable.
   std::mt19937 rng(seed);
   typename Api::Map *m = Api::Create();
   // A multimap keeps equal keys in the order of their insertion, which is the order the trees
   // have to match.
   std::multimap<Key, uint64> ref;
   // Values are unique, so they identify the nodes even where keys are equal. Each entry remembers
   // the address and the key that the node must still have later.
   std::map<uint64, std::pair<Node *, Key>> live;
   // Starts at 1 so that 0 can stand for "no node" when the bounds are compared.
   uint64 nextValue = 1;

   for (int step = 0; step < 4000; step++) {
      // Two steps in three insert, so the tree grows by about 1,300 nodes over 4,000 steps while
      // removals keep hitting nodes of every age. An empty tree forces an insert.
      if (rng() % 3 != 0 || live.empty()) {
         Key k = RandomKey(rng, (Key *)nullptr);
         Node *n = Api::Insert(m, k, nextValue);
         ASSERT_NE(nullptr, n);
         ref.emplace(k, nextValue);
         live[nextValue] = {n, k};
         nextValue++;
      } else {
         auto it = live.begin();
         std::advance(it, rng() % live.size());
         auto [value, nk] = *it;
         Node *n = nk.first;
         ASSERT_EQ(value, n->value);
         // The key has to be read before the removal, after which the node must not be touched.
         ASSERT_EQ(nk.second, KeyOf(m, n));
         Api::Remove(m, n);
         auto range = ref.equal_range(nk.second);
         // Erasing by key would drop all the equal entries, so the one with this value is looked
         // up. The loop must end there, since the erased iterator cannot be advanced.
         for (auto r = range.first; r != range.second; ++r) {
            if (r->second == value) {
               ref.erase(r);
               break;
            }
         }
         live.erase(it);
      }

      if (step % 200 == 0) {
         CheckTree<Api>(m);
         auto r = ref.begin();
         // Both sequences advance together, so the order within a run of equal keys is checked
         // too, and the last comparison shows that no node was moved to another address.
         for (Node *n = Api::First(m); n != nullptr; n = Api::Next(m, n), ++r) {
            ASSERT_NE(ref.end(), r);
            ASSERT_EQ(r->first, KeyOf(m, n));
            ASSERT_EQ(r->second, n->value);
            ASSERT_EQ(n, live[n->value].first);
         }
         // Catches a walk that ends too early, which the loop itself would not notice.
         ASSERT_EQ(ref.end(), r);

         for (int probe = 0; probe < 20; probe++) {
            Key k = RandomKey(rng, (Key *)nullptr);
            auto lo = ref.lower_bound(k);
            auto hi = ref.upper_bound(k);
            Node *l = Api::Lower(m, k);
            Node *u = Api::Upper(m, k);
            // Comparing values instead of keys pins down the exact node: the first of a run for
            // the lower bound, the first after the run for the upper bound.
            ASSERT_EQ(lo == ref.end() ? 0 : lo->second, l ? l->value : 0);
            ASSERT_EQ(hi == ref.end() ? 0 : hi->second, u ? u->value : 0);
            Node *f = Api::Find(m, k);
            if (lo == hi) {
               ASSERT_EQ(nullptr, f);
            } else {
               ASSERT_NE(nullptr, f);
               // Find may return any node of a run, so only its key is compared.
               ASSERT_EQ(k, KeyOf(m, f));
            }
         }
      }
   }
   ASSERT_EQ(ref.size(), Api::Count(m));
   if (!ref.empty()) {
      // Prev of null steps back from the end, which gives the last node.
      ASSERT_EQ(ref.rbegin()->second, Api::Prev(m, nullptr)->value);
   }
   Api::Destroy(m);
}

// PrefixMap has no run of this kind: its Find also accepts longer keys below a slash, which an
// exact-key multimap would not.
TEST(RbTree, StrMapMatchesMultimap) { RandomizedAgainstMultimap<StrMapApi>(1); }
TEST(RbTree, PathKeyMapMatchesMultimap)
{
   RandomizedAgainstMultimap<PathKeyMapApi>(2);
}
TEST(RbTree, IdMapMatchesMultimap) { RandomizedAgainstMultimap<IdMapApi>(3); }

TEST(RbTree, EqualKeysFormARunInInsertionOrder)
{
   StrMap *m = StrMap_Create();
   StrMap_Insert(m, "/a/", 1);
   StrMapNode *first = StrMap_Insert(m, "/k/", 2);
   StrMapNode *second = StrMap_Insert(m, "/k/", 3);
   StrMapNode *after = StrMap_Insert(m, "/z/", 4);

   EXPECT_NE(first, second);
   // The bounds enclose the run: the lower one is the oldest equal node, the upper one the first
   // node behind the newest.
   EXPECT_EQ(first, StrMap_LowerBound(m, "/k/"));
   EXPECT_EQ(after, StrMap_UpperBound(m, "/k/"));
   EXPECT_EQ(second, StrMap_Next(m, first));
   StrMapNode *found = StrMap_Find(m, "/k/");
   EXPECT_TRUE(found == first || found == second);
   // The trailing slash is part of the key. A null key is refused and leaves the count at 4.
   EXPECT_EQ(nullptr, StrMap_Find(m, "/k"));
   EXPECT_EQ(nullptr, StrMap_Insert(m, nullptr, 5));
   EXPECT_EQ(4u, StrMap_Count(m));
   StrMap_Destroy(m);
}

TEST(RbTree, PrefixMapKeyEndingInSlashCoversItsSubtree)
{
   PrefixMap *m = PrefixMap_Create();
   PrefixMap_Insert(m, "a/a/", 1);
   PrefixMapNode *ab = PrefixMap_Insert(m, "a/b/", 2);
   PrefixMap_Insert(m, "a/c/", 3);
   PrefixMap_Insert(m, "a/bx", 4);

   // A stored key that ends in a slash equals whatever continues it, but not the shorter "a/b".
   // "a/bx" has no slash at its end and matches only itself.
   EXPECT_EQ(ab, PrefixMap_Find(m, "a/b/c"));
   EXPECT_EQ(ab, PrefixMap_Find(m, "a/b/"));
   EXPECT_EQ(ab, PrefixMap_Find(m, "a/b/c/d/"));
   EXPECT_EQ(nullptr, PrefixMap_Find(m, "a/b"));
   EXPECT_EQ(nullptr, PrefixMap_Find(m, "a/bxy"));
   EXPECT_EQ(ab, PrefixMap_LowerBound(m, "a/b/zz"));
   // The search key counts as equal to "a/b/", so the upper bound is the next key, "a/bx"; it
   // sorts behind "a/b/" because '/' is 0x2f and 'x' is 0x78.
   EXPECT_EQ(4u, PrefixMap_UpperBound(m, "a/b/zz")->value);
   CheckTree<PrefixMapApi>(m);
   PrefixMap_Destroy(m);
}

TEST(RbTree, IdMapOrdersByTheWrappedDifference)
{
   struct {
      std::vector<uint32> keys, order;
   } cases[] = {
      {{1, 5, 3}, {1, 3, 5}},
      {{1, 4294967295u}, {4294967295u, 1}},
      {{7, 7, 2}, {2, 7, 7}},
   };
   for (auto &c : cases) {
      IdMap *m = IdMap_Create();
      for (uint32 k : c.keys) {
         IdMap_Insert(m, k, k);
      }
      std::vector<uint32> got;
      for (IdMapNode *n = IdMap_First(m); n; n = IdMap_Next(m, n)) {
         got.push_back(n->key);
      }
      EXPECT_EQ(c.order, got);
      EXPECT_EQ(c.order.back(), IdMap_Find(m, c.order.back())->key);
      IdMap_Destroy(m);
   }
}

TEST(RbTree, PathKeyMapSharesPrefixBlocks)
{
   PathKeyMap *m = PathKeyMap_Create();
   const MemPool *pool = &m->hdr.pool;
   /* "/vm/#1/dev/ethernet/" is 20 bytes. */
   PathKeyMapNode *a = PathKeyMap_Insert(m, "/vm/#1/dev/ethernet/a/", 1);
   PathKeyMapNode *b = PathKeyMap_Insert(m, "/vm/#1/dev/ethernet/b/", 2);

   ASSERT_NE(0u, a->prefix);
   // Both nodes hold the same offset, so the shared 20 bytes are stored once. The block begins
   // with its 16-bit reference count, now 2.
   EXPECT_EQ(a->prefix, b->prefix);
   EXPECT_EQ(20, a->prefixLength);
   EXPECT_EQ(20, b->prefixLength);
   EXPECT_EQ(2, *(uint16 *)MemPool_Addr(pool, a->prefix));
   EXPECT_STREQ("a/", (char *)MemPool_Addr(pool, a->suffix));

   /* 17 bytes in common with both: the block is taken with length 17. */
   PathKeyMapNode *c = PathKeyMap_Insert(m, "/vm/#1/dev/etherni/", 3);
   EXPECT_EQ(a->prefix, c->prefix);
   // Each node keeps its own length, so a node can use just the front part of a longer block: 17
   // bytes end behind "ethern", and "i/" is left for the suffix.
   EXPECT_EQ(17, c->prefixLength);
   EXPECT_EQ(3, *(uint16 *)MemPool_Addr(pool, a->prefix));

   /* 7 bytes in common is not enough. */
   PathKeyMapNode *d = PathKeyMap_Insert(m, "/vm/#1/xyz/", 4);
   // Offset 0 means that the node has no block and carries its whole key itself.
   EXPECT_EQ(0u, d->prefix);

   /* A key that ends within the block has no suffix. */
   PathKeyMapNode *e = PathKeyMap_Insert(m, "/vm/#1/dev/ether", 5);
   EXPECT_EQ(16, e->prefixLength);
   EXPECT_EQ(0u, e->suffix);

   std::vector<std::string> keys;
   for (PathKeyMapNode *n = PathKeyMap_First(m); n; n = PathKeyMap_Next(m, n)) {
      keys.push_back(KeyOf(m, n));
   }
   EXPECT_EQ((std::vector<std::string>{"/vm/#1/dev/ether", "/vm/#1/dev/ethernet/a/",
                                       "/vm/#1/dev/ethernet/b/", "/vm/#1/dev/etherni/",
                                       "/vm/#1/xyz/"}),
             keys);
   EXPECT_EQ(e, PathKeyMap_Find(m, "/vm/#1/dev/ether"));
   // '/' (0x2f) is below '0' (0x30), so "a/" sorts before "a0" and the lower bound is already
   // "b/". The comparison has to run across the seam between block and suffix.
   EXPECT_EQ(b, PathKeyMap_LowerBound(m, "/vm/#1/dev/ethernet/a0"));

   // Room for 7 characters and the terminator. The call fails with -1 but still leaves a
   // terminated front part of the key.
   char small[8];
   EXPECT_EQ(-1, PathKeyMap_NodeKey(m, a, small, sizeof small));
   EXPECT_STREQ("/vm/#1/", small);
   PathKeyMap_Destroy(m);
}

/* A block's 16-bit reference count is never exceeded. */
TEST(RbTree, PathKeyMapPrefixReferencesStayCounted)
{
   PathKeyMap *m = PathKeyMap_Create();
   const MemPool *pool = &m->hdr.pool;
   char key[64];
   // 70,000 keys with the same long beginning are more than a 16-bit count can hold, so at least
   // one further block has to be started.
   for (int i = 0; i < 70000; i++) {
      snprintf(key, sizeof key, "/vm/#1/dev/ethernet/x%06d/", i);
      ASSERT_NE(nullptr, PathKeyMap_Insert(m, key, (uint64)i));
   }
   std::map<MemPoolOffset, int> refs;
   for (PathKeyMapNode *n = PathKeyMap_First(m); n; n = PathKeyMap_Next(m, n)) {
      // Nodes without a block hold no reference and must not be counted.
      if (n->prefix != 0) {
         refs[n->prefix]++;
      }
   }
   EXPECT_GT(refs.size(), 1u);
   for (auto [block, count] : refs) {
      // The nodes are counted in an int, so a stored count that had wrapped past 65535 would
      // differ here.
      EXPECT_EQ(count, *(uint16 *)MemPool_Addr(pool, block));
   }
   // This key was inserted when the number of nodes had passed 65535; it must still read back
   // whole from whichever block it uses.
   snprintf(key, sizeof key, "/vm/#1/dev/ethernet/x%06d/", 65536);
   EXPECT_EQ(65536u, PathKeyMap_Find(m, key)->value);
   PathKeyMap_Destroy(m);
}

TEST(RbTree, RemovalMovesNoOtherNode)
{
   StrMap *m = StrMap_Create();
   std::vector<StrMapNode *> nodes;
   for (int i = 0; i < 15; i++) {
      char k[8];
      snprintf(k, sizeof k, "%02d", i);
      nodes.push_back(StrMap_Insert(m, k, (uint64)i));
   }
   /* The root of a 15-node tree has two children. */
   auto *rec = static_cast<RbTreeRecord *>(m->hdr.record);
   StrMapNode *root = At<StrMapNode>(m->hdr, rec->root);
   ASSERT_NE(rec->sentinel, root->left);
   ASSERT_NE(rec->sentinel, root->right);
   // With two children, the successor has to take the root's place. Doing so by copying its key
   // and value would free or alter a node that a caller still points to, so it has to be relinked
   // instead.
   StrMap_Remove(m, root);
   for (int i = 0; i < 15; i++) {
      if (nodes[i] == root) {
         continue;
      }
      char k[8];
      snprintf(k, sizeof k, "%02d", i);
      EXPECT_STREQ(k, StrMap_NodeKey(m, nodes[i]));
      EXPECT_EQ((uint64)i, nodes[i]->value);
      EXPECT_EQ(nodes[i], StrMap_Find(m, k));
   }
   CheckTree<StrMapApi>(m);
   StrMap_Destroy(m);
}

static std::vector<uint64> gFreed;

static void
RecordFree(uint64 v)
{
   gFreed.push_back(v);
}

static void
RecordFreeEx(void *, uint64 v)
{
   // The added 100 shows in the list which of the two hooks was called.
   gFreed.push_back(v + 100);
}

TEST(RbTree, RangesWalksAndFreeHooks)
{
   IdMap *m = IdMap_Create();
   EXPECT_EQ(nullptr, IdMap_First(m));
   EXPECT_EQ(nullptr, IdMap_Prev(m, nullptr));
   for (uint32 k = 1; k <= 6; k++) {
      IdMap_Insert(m, k, k);
   }
   EXPECT_EQ(nullptr, IdMap_SetFreeValue(m, RecordFree));
   EXPECT_EQ(6u, IdMap_Prev(m, nullptr)->key);
   EXPECT_EQ(nullptr, IdMap_Prev(m, IdMap_First(m)));

   gFreed.clear();
   // The range excludes its end, so equal bounds remove nothing and 2 to 4 removes 2 and 3. A null
   // end runs through to the last node, here 5 and 6.
   IdMap_RemoveRange(m, IdMap_Find(m, 3), IdMap_Find(m, 3));
   EXPECT_EQ(6u, IdMap_Count(m));
   IdMap_RemoveRange(m, IdMap_Find(m, 2), IdMap_Find(m, 4));
   EXPECT_EQ((std::vector<uint64>{2, 3}), gFreed);
   IdMap_RemoveRange(m, IdMap_Find(m, 5), nullptr);
   EXPECT_EQ((std::vector<uint64>{2, 3, 5, 6}), gFreed);

   // Installing the extended hook clears the plain one, so a value is not handed to both. The keys
   // 1 and 4 are left and arrive as 101 and 104.
   EXPECT_EQ(nullptr, IdMap_SetFreeValueEx(m, RecordFreeEx));
   EXPECT_EQ(nullptr, m->hdr.freeValue);
   IdMap_Clear(m);
   EXPECT_EQ(0u, IdMap_Count(m));
   EXPECT_EQ((std::vector<uint64>{2, 3, 5, 6, 101, 104}), gFreed);
   IdMap_Insert(m, 9, 9);
   IdMap_Destroy(m);
   EXPECT_EQ(109u, gFreed.back());
   IdMap_Destroy(nullptr);
}

TEST(RbTree, CallerSuppliedNodesSentinelAndSwap)
{
   MemPool pool;
   MemPool_InitStdHeap(&pool);
   // Both nodes live on the stack and are linked into the tree, so they must outlive it.
   StrMapNode sentinel, mine;
   StrMap *a = StrMap_CreateWithSentinel(&pool, &sentinel);
   ASSERT_NE(nullptr, a);
   EXPECT_EQ(MemPool_Offset(&pool, &sentinel),
             static_cast<RbTreeRecord *>(a->hdr.record)->sentinel);
   EXPECT_EQ(&mine, StrMap_InsertNode(a, &mine, "/x/", 1));
   // The flag tells the tree that it did not allocate this node and so must not free it, as the
   // heap does not own it.
   EXPECT_EQ(0, mine.treeAllocated);
   StrMap_Insert(a, "/y/", 2);

   /* An object embedded in another one. */
   StrMapNode sentinel2;
   StrMap b;
   // The object has to be zeroed and given its pool before Init, which allocates from that pool.
   memset(&b, 0, sizeof b);
   b.hdr.pool = pool;
   ASSERT_TRUE(StrMap_Init(&b, &sentinel2));
   StrMap_Insert(&b, "/z/", 3);

   // Root, count and sentinel change places together; CheckTree takes the sentinel from the record
   // and would fail if only the root had moved. "mine" keeps its address and now belongs to b.
   StrMap_Swap(a, &b);
   EXPECT_EQ(1u, StrMap_Count(a));
   EXPECT_EQ(3u, StrMap_First(a)->value);
   EXPECT_EQ(2u, StrMap_Count(&b));
   EXPECT_EQ(&mine, StrMap_First(&b));
   CheckTree<StrMapApi>(a);
   CheckTree<StrMapApi>(&b);
   StrMap_Destroy(&b);
   StrMap_Destroy(a);
}

/* In an unlocked region a failed allocation leaves the tree as it was. */
TEST(RbTree, ExhaustedRegionFailsCleanly)
{
   /* Room for the object but not its record. */
   std::vector<uint64> mem(24);
   MemPool pool;
   MemPool_InitRegion(&pool, mem.data(), mem.size() * 8);
   // The creation fails half way, and the region has to be consistent again afterwards.
   EXPECT_EQ(nullptr, StrMap_CreateInPool(&pool));
   EXPECT_EQ("", regioncheck::Check(mem.data()));

   std::vector<uint64> big(512);
   MemPool_InitRegion(&pool, big.data(), big.size() * 8);
   PathKeyMap *m = PathKeyMap_CreateInPool(&pool);
   ASSERT_NE(nullptr, m);
   int inserted = 0;
   char key[64];
   for (;; inserted++) {
      snprintf(key, sizeof key, "/vm/#1/dev/ethernet/%d/", inserted);
      if (PathKeyMap_Insert(m, key, (uint64)inserted) == nullptr) {
         break;
      }
   }
   EXPECT_GT(inserted, 5);
   EXPECT_EQ((uint32)inserted, PathKeyMap_Count(m));
   // The buffer still holds the key whose insert failed, so this shows that no part of it was
   // linked in.
   EXPECT_EQ(nullptr, PathKeyMap_Find(m, key));
   CheckTree<PathKeyMapApi>(m);
   for (int i = 0; i < inserted; i++) {
      snprintf(key, sizeof key, "/vm/#1/dev/ethernet/%d/", i);
      ASSERT_NE(nullptr, PathKeyMap_Find(m, key)) << key;
   }
   PathKeyMap_Destroy(m);
   EXPECT_EQ("", regioncheck::Check(big.data()));
   // 4096 - 32 = 4064 bytes in one block: prefix blocks, suffixes, nodes and sentinel were all
   // released, and the failed insert kept nothing.
   EXPECT_EQ(big.size() * 8 - 32, regioncheck::BlockAt(big.data(), 32).size);
}

/* One region mapped at two addresses: the trees read the same. */
TEST(RbTree, RegionTreesKeepTheirMeaningInAnotherMapping)
{
   const size_t size = 1 << 16;
   int fd = memfd_create("vmdbRegion", 0);
   ASSERT_GE(fd, 0);
   ASSERT_EQ(0, ftruncate(fd, size));
   void *one = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
   void *two = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
   // The mappings keep the memory alive, so the descriptor is not needed any more.
   close(fd);
   ASSERT_NE(MAP_FAILED, one);
   ASSERT_NE(MAP_FAILED, two);
   ASSERT_NE(one, two);

   MemPool poolOne, poolTwo;
   MemPool_InitRegion(&poolOne, one, size);
   // Both mappings are the same memory, already set up through the first, so this call comes
   // second and passes size 0.
   MemPool_InitRegion(&poolTwo, two, 0);

   PathKeyMap *paths = PathKeyMap_CreateInPool(&poolOne);
   StrMap *strs = StrMap_CreateInPool(&poolOne);
   std::vector<std::string> expected;
   std::mt19937 rng(5);
   for (int i = 0; i < 200; i++) {
      std::string k = RandomPath(rng);
      PathKeyMap_Insert(paths, k.c_str(), (uint64)i);
      StrMap_Insert(strs, k.c_str(), (uint64)i);
      expected.push_back(k);
   }
   // Equal paths stay in the list, since both maps keep duplicates as well.
   std::sort(expected.begin(), expected.end());

   PathKeyMap pathsTwo;
   StrMap strsTwo;
   // The record is handed over as an offset, because its address in the first mapping means
   // nothing in the second. The attached objects are mere views: only the original maps are
   // destroyed below.
   PathKeyMap_Attach(&pathsTwo, &poolTwo, MemPool_Offset(&poolOne, paths->hdr.record));
   StrMap_Attach(&strsTwo, &poolTwo, MemPool_Offset(&poolOne, strs->hdr.record));

   std::vector<std::string> gotPaths, gotStrs;
   for (auto *n = PathKeyMap_First(&pathsTwo); n; n = PathKeyMap_Next(&pathsTwo, n)) {
      gotPaths.push_back(KeyOf(&pathsTwo, n));
      // Each node must be reached at an address within the second mapping; a stored raw pointer
      // would lead back into the first.
      EXPECT_GE((uintptr_t)n, (uintptr_t)two);
      EXPECT_LT((uintptr_t)n, (uintptr_t)two + size);
   }
   for (auto *n = StrMap_First(&strsTwo); n; n = StrMap_Next(&strsTwo, n)) {
      gotStrs.push_back(KeyOf(&strsTwo, n));
   }
   EXPECT_EQ(expected, gotPaths);
   EXPECT_EQ(expected, gotStrs);

   /* A change through the second mapping shows through the first. */
   StrMap_Insert(&strsTwo, "/only/two/", 999);
   EXPECT_EQ(999u, StrMap_Find(strs, "/only/two/")->value);
   CheckTree<StrMapApi>(strs);

   PathKeyMap_Destroy(paths);
   StrMap_Destroy(strs);
   // The trees were destroyed through the first mapping and the region is checked through the
   // second, so both must come before the unmapping.
   EXPECT_EQ("", regioncheck::Check(two));
   munmap(one, size);
   munmap(two, size);
}

} // namespace
