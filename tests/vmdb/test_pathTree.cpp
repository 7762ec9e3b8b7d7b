/*
 * test_pathTree.cpp --
 *
 *    Sorted arrays and the path tree with its wildcards. The tree's values
 *    here are counters: an addition adds its argument, a removal takes it
 *    away again, and an instance copies its wildcard's count.
 */

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pathTree.h"
#include "regionCheck.h"
#include "sortedArray.h"

namespace {

TEST(SortedArray, KeepsOrderGrowsAndShrinksInSteps)
{
   SortedArray *a = SortedArray_CreateStdHeap(2, 3);
   ASSERT_NE(nullptr, a);
   // The record is fetched once and read for the rest of the test, which relies on it staying at
   // its address while the entries grow and shrink.
   auto *rec = static_cast<SortedArrayRecord *>(a->hdr.record);
   EXPECT_EQ(2u, rec->capacity);

   const char *names[] = {"m", "b", "m", "z", "#1", "##x", "#"};
   for (uint64 i = 0; i < 7; i++) {
      ASSERT_TRUE(SortedArray_Insert(a, names[i], i));
   }
   EXPECT_EQ(7u, SortedArray_Count(a));
   // Seven inserts into two slots need two growths of 3: from 2 to 5, then from 5 to 8.
   EXPECT_EQ(8u, rec->capacity);

   std::vector<std::string> order;
   for (uint32 i = 0; i < SortedArray_Count(a); i++) {
      order.push_back(SortedArray_NameAt(a, i));
   }
   // Names compare byte by byte: '#' is 0x23 and '1' is 0x31, so "##x" comes before "#1".
   EXPECT_EQ((std::vector<std::string>{"#", "##x", "#1", "b", "m", "m", "z"}),
             order);
   /* The second "m" follows the first. */
   EXPECT_EQ(0u, SortedArray_ValueAt(a, 4));
   EXPECT_EQ(2u, SortedArray_ValueAt(a, 5));

   uint32 index = 99;
   EXPECT_TRUE(SortedArray_Find(a, "z", &index));
   EXPECT_EQ(6u, index);
   EXPECT_FALSE(SortedArray_Find(a, "q", &index));
   // Index 7 equals the count and is already out of range. The value getter answers 0 for it,
   // which is also what the first "m" really holds, so 0 alone does not tell a caller that the
   // index was bad.
   EXPECT_EQ(nullptr, SortedArray_NameAt(a, 7));
   EXPECT_EQ(0u, SortedArray_ValueAt(a, 7));
   EXPECT_FALSE(SortedArray_SetValueAt(a, 7, 1));
   EXPECT_TRUE(SortedArray_SetValueAt(a, 6, 60));
   EXPECT_EQ(60u, SortedArray_ValueAt(a, 6));

   /* 8 - 6 < 3: no shrink yet; 8 - 5 = 3: shrink to exactly 5. */
   EXPECT_TRUE(SortedArray_RemoveAt(a, 0));
   EXPECT_EQ(8u, rec->capacity);
   EXPECT_TRUE(SortedArray_RemoveAt(a, 0));
   EXPECT_EQ(5u, rec->capacity);
   // Five entries are left: "#1", "b", "m", "m", "z". Ranges are half open: 2 to 2 is empty and
   // refused, 1 to 6 ends past the count and is refused, and 1 to 4 removes the indices 1, 2 and
   // 3.
   EXPECT_FALSE(SortedArray_RemoveAt(a, 5));
   EXPECT_FALSE(SortedArray_RemoveRange(a, 2, 2));
   EXPECT_FALSE(SortedArray_RemoveRange(a, 1, 6));
   EXPECT_TRUE(SortedArray_RemoveRange(a, 1, 4));
   EXPECT_EQ(2u, SortedArray_Count(a));
   EXPECT_STREQ("z", SortedArray_NameAt(a, 1));
   // The shrink rule applies to ranges too: 5 - 2 = 3 reaches the step, so the capacity drops to
   // exactly 2.
   EXPECT_EQ(2u, rec->capacity);
   // With two slots left, 2 - 0 reaches a step of 2 but would not reach the earlier step of 3.
   SortedArray_SetGrowStep(a, 2);
   SortedArray_Clear(a);
   EXPECT_EQ(0u, rec->capacity);
   EXPECT_EQ(0u, rec->entries);
   // The entries were given up by the clear, so this insert has to allocate them afresh.
   EXPECT_TRUE(SortedArray_Insert(a, "again", 1));
   SortedArray_Destroy(a);
   SortedArray_Destroy(nullptr);
}

// Shared by the tests that install Discard; each clears it just before the destruction it
// measures.
std::vector<uint64> gDiscarded;

void
Discard(uint64 v)
{
   gDiscarded.push_back(v);
}

TEST(SortedArray, FailedInsertInARegionLeavesTheArray)
{
   std::vector<uint64> mem(40);
   MemPool pool;
   MemPool_InitRegion(&pool, mem.data(), mem.size() * 8);
   SortedArray *a = SortedArray_Create(&pool, 1, 1);
   ASSERT_NE(nullptr, a);
   SortedArray_SetFreeValue(a, Discard);
   int n = 0;
   // Equal names are accepted, so the loop ends only when the 320-byte region has no room left.
   // The count must then still be n: nothing of the refused entry stays in the array.
   while (SortedArray_Insert(a, "a-rather-long-name-for-a-small-region", (uint64)n)) {
      n++;
   }
   EXPECT_GT(n, 0);
   EXPECT_EQ((uint32)n, SortedArray_Count(a));
   gDiscarded.clear();
   SortedArray_Destroy(a);
   EXPECT_EQ((size_t)n, gDiscarded.size());
   EXPECT_EQ("", regioncheck::Check(mem.data()));
   // 320 - 32 = 288 bytes in a single block: everything the array had allocated has been given
   // back and merged.
   EXPECT_EQ(mem.size() * 8 - 32, regioncheck::BlockAt(mem.data(), 32).size);
}

Bool
CopyCount(PathTree *, uint64 value, uint64 *copy)
{
   *copy = value;
   return TRUE;
}

Bool
AddCount(PathTree *, uint64 value, uint64 argument, uint64 *out)
{
   *out = value + argument;
   return TRUE;
}

// FALSE means that the argument is not part of this value. Refusing an argument above the count
// also keeps the unsigned subtraction from wrapping, as 2 - 5 would.
Bool
RemoveCount(PathTree *, uint64 value, uint64 argument, uint64 *out)
{
   if (argument == 0 || value < argument) {
      return FALSE;
   }
   *out = value - argument;
   return TRUE;
}

class PathTreeTest : public testing::Test {
protected:
   void SetUp() override
   {
      tree = PathTree_CreateStdHeap('/', 0, 10, 10);
      ASSERT_NE(nullptr, tree);
      // The hooks must be in place before the first addition, since counts are changed and copied
      // only through them.
      tree->copyValue = CopyCount;
      tree->addValue = AddCount;
      tree->removeValue = RemoveCount;
   }
   // The tree is null here after a test that has destroyed it itself.
   void TearDown() override { PathTree_Destroy(tree); }

   PathTreeNode *Exact(const char *path) { return PathTree_FindExact(tree, path); }
   std::string Name(PathTreeNode *n)
   {
      return n == nullptr ? "(none)" : PathTree_NodeName(tree, n);
   }
   uint32 Refs(const char *path)
   {
      PathTreeNode *n = Exact(path);
      return n == nullptr ? 0 : PathTree_RefCount(n);
   }
   uint64 Value(const char *path)
   {
      // 0 stands both for a missing node and for one that exists without additions, so tests that
      // need the difference ask Exact.
      PathTreeNode *n = Exact(path);
      return n == nullptr ? 0 : PathTree_NodeValue(n);
   }

   PathTree *tree;
};

TEST_F(PathTreeTest, LookupFallsBackToTheWildcardPerComponent)
{
   PathTreeNode *b = PathTree_Add(tree, "/a/#/b", 1);
   ASSERT_NE(nullptr, b);
   // Root, "a", "#" and "b": the nodes on the way to the added path count as well.
   EXPECT_EQ(4u, PathTree_Size(tree));

   // "#7" has no node of its own and is matched by "#", which still counts as exact when the whole
   // path is consumed. "##q" is not an instance of "#", so that lookup ends at "/a". A trailing
   // separator makes no difference.
   struct {
      const char *path;
      PathTreeNode *want;
      bool exact;
   } cases[] = {
      {"/a/#7/b", b, true},
      {"/a/#7/b/", b, true},
      {"/a/#7/c", Exact("/a/#"), false},
      {"/a/x", Exact("/a"), false},
      {"/a/##q/b", Exact("/a"), false},
      {"/", PathTree_Root(tree), true},
      {"", PathTree_Root(tree), true},
      {"/a/", Exact("/a"), true},
      {"/a", Exact("/a"), true},
   };
   for (auto &c : cases) {
      Bool exact = 2;
      EXPECT_EQ(c.want, PathTree_Lookup(tree, c.path, &exact)) << c.path;
      EXPECT_EQ(c.exact, (bool)exact) << c.path;
   }

   /* An exact #7 without b wins over the wildcard. */
   PathTreeNode *n7 = PathTree_CreatePath(tree, "/a/#7", 0);
   Bool exact = TRUE;
   // The lookup does not back up: once it has gone into #7 it stays there, although "b" exists
   // below "#". The node made by CreatePath has not received a copy of it.
   EXPECT_EQ(n7, PathTree_Lookup(tree, "/a/#7/b", &exact));
   EXPECT_FALSE(exact);
}

TEST_F(PathTreeTest, WildcardAdditionReachesEveryInstance)
{
   PathTree_Add(tree, "/a/#1", 1);
   PathTree_Add(tree, "/a/#2", 1);
   PathTree_Add(tree, "/a/x", 1);
   uint32 before = PathTree_RefCount(PathTree_Root(tree));

   ASSERT_NE(nullptr, PathTree_Add(tree, "/a/#/b", 1));
   // One reference for the pattern itself and one for each copy below #1 and #2. "x" is no
   // instance and gets none.
   EXPECT_EQ(before + 3, PathTree_RefCount(PathTree_Root(tree)));
   EXPECT_EQ(1u, Value("/a/#/b"));
   EXPECT_EQ(1u, Value("/a/#1/b"));
   EXPECT_EQ(1u, Value("/a/#2/b"));
   EXPECT_EQ(nullptr, Exact("/a/x/b"));
   EXPECT_EQ(2u, Refs("/a/#1"));

   /* Removing the pattern removes the copies and the emptied nodes. */
   ASSERT_TRUE(PathTree_Remove(tree, "/a/#/b", 1));
   EXPECT_EQ(nullptr, Exact("/a/#1/b"));
   EXPECT_EQ(nullptr, Exact("/a/#"));
   EXPECT_EQ(before, PathTree_RefCount(PathTree_Root(tree)));
   // #1 survives the removal because its own addition still holds it.
   EXPECT_EQ(1u, Refs("/a/#1"));
}

TEST_F(PathTreeTest, NewInstanceStartsAsACopyOfItsWildcard)
{
   PathTree_Add(tree, "/a/#/b", 1);
   PathTree_Add(tree, "/a/#/b/d", 1);
   EXPECT_EQ(2u, Refs("/a"));

   PathTreeNode *c = PathTree_Add(tree, "/a/#5/c", 1);
   ASSERT_NE(nullptr, c);
   EXPECT_EQ(1u, Value("/a/#5/b"));
   EXPECT_EQ(1u, Value("/a/#5/b/d"));
   EXPECT_EQ(1u, Value("/a/#5/c"));
   // Two copied from the wildcard ("b" and "b/d") and one for "c". "/a" then has the wildcard's 2
   // plus these 3.
   EXPECT_EQ(3u, Refs("/a/#5"));
   EXPECT_EQ(5u, Refs("/a"));
   EXPECT_EQ(5u, PathTree_RefCount(PathTree_Root(tree)));

   /* Once #5 holds only its wildcard's copies again, it goes. */
   PathTree_Remove(tree, "/a/#5/c", 1);
   EXPECT_EQ(nullptr, Exact("/a/#5"));
   EXPECT_EQ(2u, Refs("/a"));
   EXPECT_EQ(2u, PathTree_RefCount(PathTree_Root(tree)));
   EXPECT_EQ(5u, PathTree_Size(tree));
}

// Siblings are kept in the order "#", "##", "##p", "#3". The walk from "#" ends at "##" and so
// does not get to #3; the walk from "##" reaches "##p" and ends at #3.
TEST_F(PathTreeTest, InstanceWalkStopsAtOtherWildcardForms)
{
   PathTree_Add(tree, "/a/#3", 1);
   PathTree_Add(tree, "/a/##", 1);
   PathTree_Add(tree, "/a/##p", 1);
   PathTree_Add(tree, "/a/#/x", 1);
   PathTree_Add(tree, "/a/##/y", 1);

   EXPECT_EQ(1u, Value("/a/#/x"));
   EXPECT_EQ(nullptr, Exact("/a/#3/x"));
   EXPECT_EQ(1u, Value("/a/##p/y"));
   EXPECT_EQ(nullptr, Exact("/a/#3/y"));
}

TEST_F(PathTreeTest, RemovalWithoutAMatchChangesNothing)
{
   PathTree_Add(tree, "/a/b", 2);
   uint32 size = PathTree_Size(tree);
   // RemoveCount refuses 5 from a count of 2, yet the call returns TRUE, as it does for a path
   // that does not exist. TRUE therefore does not mean that something was removed; FALSE is seen
   // here only for a null path.
   EXPECT_TRUE(PathTree_Remove(tree, "/a/b", 5));
   EXPECT_TRUE(PathTree_Remove(tree, "/a/zz", 2));
   EXPECT_TRUE(PathTree_Remove(tree, "/a/#/b", 2));
   EXPECT_EQ(size, PathTree_Size(tree));
   EXPECT_EQ(2u, Value("/a/b"));
   EXPECT_FALSE(PathTree_Remove(tree, nullptr, 2));
   EXPECT_EQ(nullptr, PathTree_Add(tree, nullptr, 2));
}

Bool
RefuseAdd(PathTree *, uint64, uint64, uint64 *)
{
   return FALSE;
}

TEST_F(PathTreeTest, RefusedAdditionLeavesNoEmptyLeaf)
{
   PathTree_Add(tree, "/a/b", 1);
   // The hook is swapped only after "/a/b" has its count, so both a new leaf and an existing value
   // meet the refusal.
   tree->addValue = RefuseAdd;
   EXPECT_EQ(nullptr, PathTree_Add(tree, "/a/c", 1));
   EXPECT_EQ(nullptr, Exact("/a/c"));
   EXPECT_EQ(nullptr, PathTree_Add(tree, "/a/b", 1));
   EXPECT_EQ(1u, Value("/a/b"));
   EXPECT_EQ(3u, PathTree_Size(tree));
}

TEST_F(PathTreeTest, DestroyDiscardsEveryValue)
{
   PathTree_Add(tree, "/a/#/b", 3);
   PathTree_Add(tree, "/a/#1/c", 4);
   PathTree_SetFreeValue(tree, Discard);
   EXPECT_EQ(2u, PathTree_ChildCount(tree, Exact("/a")));
   EXPECT_EQ("#", Name(PathTree_ChildAt(tree, Exact("/a"), 0)));
   EXPECT_EQ(nullptr, PathTree_ChildAt(tree, Exact("/a"), 2));
   EXPECT_EQ(Exact("/a"), PathTree_Parent(tree, Exact("/a/#1")));
   gDiscarded.clear();
   PathTree_Destroy(tree);
   // Keeps TearDown from destroying the tree a second time.
   tree = nullptr;
   std::sort(gDiscarded.begin(), gDiscarded.end());
   // Seven nodes give seven values: 0 for the root, "a", "#" and "#1", 3 for "b" below the
   // wildcard and again for its copy below #1, and 4 for "c". They are sorted first, so the order
   // of destruction does not matter.
   EXPECT_EQ((std::vector<uint64>{0, 0, 0, 0, 3, 3, 4}), gDiscarded);
}

} // namespace
