/*
 * test_poolList.cpp --
 *
 *    Node pool lists: chunk growth, the order in which freed and cleared
 *    nodes come back, appends, pops, copies (also between pools of other
 *    data sizes) and splits.
 */

#include <gtest/gtest.h>

#include <vector>

#include "poolList.h"

struct Elem {
   uint32 a;
   uint32 b;
};

static std::vector<uint32>
Values(const PoolList *list)
{
   std::vector<uint32> v;
   for (PoolListNode *n = list->head; n != NULL; n = n->next) {
      v.push_back(((Elem *)PoolList_NodeData(n))->a);
   }
   return v;
}

static size_t
Chunks(const PoolListPool *pool)
{
   size_t n = 0;
   for (void *c = pool->chunks; c != NULL; c = *(void **)c) {
      n++;
   }
   return n;
}

TEST(PoolList, ChunksGrowOnDemand)
{
   PoolListPool *pool = PoolList_CreatePool(sizeof(Elem), 0);
   ASSERT_NE(pool, nullptr);
   EXPECT_EQ(pool->nodeSize, sizeof(Elem) + 8);
   EXPECT_EQ(pool->nodesPerChunk, 32u);
   EXPECT_EQ(Chunks(pool), 0u);
   EXPECT_EQ(pool->freeList, nullptr);

   std::vector<PoolListNode *> nodes;
   for (int i = 0; i < 32; i++) {
      nodes.push_back(PoolList_AllocNode(pool));
      ASSERT_NE(nodes.back(), nullptr);
      EXPECT_EQ(nodes.back()->next, nullptr);
      EXPECT_EQ(Chunks(pool), 1u);
   }
   /* Nodes of one chunk lie in address order. */
   EXPECT_LT((char *)nodes[0], (char *)nodes[31]);
   nodes.push_back(PoolList_AllocNode(pool));
   EXPECT_EQ(Chunks(pool), 2u);

   /* Freed nodes come back last-freed first. */
   PoolList_FreeNode(nodes[3], pool);
   PoolList_FreeNode(nodes[7], pool);
   EXPECT_EQ(PoolList_AllocNode(pool), nodes[7]);
   EXPECT_EQ(PoolList_AllocNode(pool), nodes[3]);
   PoolList_DestroyPool(pool);

   /* A given chunk size is made at once. */
   pool = PoolList_CreatePool(3, 5);
   ASSERT_NE(pool, nullptr);
   EXPECT_EQ(Chunks(pool), 1u);
   for (int i = 0; i < 5; i++) {
      PoolListNode *n = PoolList_AllocNode(pool);
      /* An odd data size still keeps every next pointer aligned. */
      EXPECT_EQ((uintptr_t)n % 8, 0u);
      memset(PoolList_NodeData(n), 0xAB, 3);
   }
   EXPECT_EQ(Chunks(pool), 1u);
   PoolList_AllocNode(pool);
   EXPECT_EQ(Chunks(pool), 2u);
   PoolList_DestroyPool(pool);

   EXPECT_EQ(PoolList_CreatePool(0xFFFFFFFFu, 0), nullptr);
}

TEST(PoolList, AppendPopClear)
{
   PoolList *list = PoolList_CreateWithPool(sizeof(Elem), 0);
   ASSERT_NE(list, nullptr);
   EXPECT_TRUE(list->ownsPool);
   EXPECT_EQ(PoolList_PopHead(list), nullptr);

   for (uint32 i = 1; i <= 3; i++) {
      Elem e = {i, 10 * i};
      EXPECT_TRUE(PoolList_Append(list, &e));
   }
   EXPECT_EQ(Values(list), (std::vector<uint32>{1, 2, 3}));
   EXPECT_EQ(list->tail->next, nullptr);

   PoolListNode *first = PoolList_PopHead(list);
   ASSERT_NE(first, nullptr);
   EXPECT_EQ(((Elem *)PoolList_NodeData(first))->b, 10u);
   PoolList_FreeNode(first, list->pool);
   EXPECT_EQ(Values(list), (std::vector<uint32>{2, 3}));

   /* Cleared nodes are handed out next, in list order. */
   Elem e = {4, 40};
   PoolList_Append(list, &e);
   std::vector<PoolListNode *> inList;
   for (PoolListNode *n = list->head; n != NULL; n = n->next) {
      inList.push_back(n);
   }
   ASSERT_EQ(inList.size(), 3u);
   PoolList_Clear(list);
   EXPECT_EQ(list->head, nullptr);
   EXPECT_EQ(list->tail, nullptr);
   PoolList_Clear(list);
   for (PoolListNode *n : inList) {
      EXPECT_EQ(PoolList_AllocListNode(list), n);
   }

   /* Popping the last node empties head and tail. */
   PoolList_Append(list, &e);
   PoolList_FreeNode(PoolList_PopHead(list), list->pool);
   EXPECT_EQ(list->head, nullptr);
   EXPECT_EQ(list->tail, nullptr);
   PoolList_Destroy(list);
   PoolList_Destroy(NULL);
}

TEST(PoolList, CopyAndSplit)
{
   PoolListPool *pool = PoolList_CreatePool(sizeof(Elem), 4);
   PoolList src, dst;

   PoolList_Init(&src, pool);
   PoolList_Copy(&dst, &src, NULL);
   EXPECT_EQ(dst.head, nullptr);
   EXPECT_EQ(dst.pool, pool);
   EXPECT_FALSE(dst.ownsPool);

   for (uint32 i = 1; i <= 3; i++) {
      Elem e = {i, 0xC0DE0000u + i};
      PoolList_Append(&src, &e);
   }
   PoolList_Copy(&dst, &src, NULL);
   EXPECT_EQ(Values(&dst), (std::vector<uint32>{1, 2, 3}));
   for (PoolListNode *a = src.head, *b = dst.head; a != NULL;
        a = a->next, b = b->next) {
      EXPECT_NE(a, b);
      EXPECT_EQ(memcmp(PoolList_NodeData(a), PoolList_NodeData(b),
                       sizeof(Elem)), 0);
   }

   /*
    * Into a pool of longer elements the common bytes are copied and the
    * rest is zeroed; into shorter ones the element is cut.
    */
   PoolListPool *wide = PoolList_CreatePool(sizeof(Elem) + 8, 0);
   PoolListPool *narrow = PoolList_CreatePool(4, 0);
   PoolList w, n;
   PoolList_Copy(&w, &src, wide);
   PoolList_Copy(&n, &src, narrow);
   EXPECT_EQ(Values(&w), (std::vector<uint32>{1, 2, 3}));
   const uint8 *tail = (const uint8 *)PoolList_NodeData(w.head) + sizeof(Elem);
   for (int i = 0; i < 8; i++) {
      EXPECT_EQ(tail[i], 0);
   }
   EXPECT_EQ(((Elem *)PoolList_NodeData(w.head))->b, 0xC0DE0001u);
   EXPECT_EQ(*(uint32 *)PoolList_NodeData(n.tail), 3u);

   /* Split after the last node: nothing moves. */
   PoolList rest;
   PoolList_SplitAfter(&dst, dst.tail, &rest);
   EXPECT_EQ(rest.head, nullptr);
   EXPECT_EQ(rest.tail, nullptr);
   EXPECT_EQ(Values(&dst), (std::vector<uint32>{1, 2, 3}));

   PoolList_SplitAfter(&dst, dst.head, &rest);
   EXPECT_EQ(Values(&dst), (std::vector<uint32>{1}));
   EXPECT_EQ(dst.tail, dst.head);
   EXPECT_EQ(Values(&rest), (std::vector<uint32>{2, 3}));
   EXPECT_EQ(rest.tail->next, nullptr);
   EXPECT_EQ(rest.pool, pool);

   PoolList_DestroyPool(wide);
   PoolList_DestroyPool(narrow);
   PoolList_DestroyPool(pool);
}
