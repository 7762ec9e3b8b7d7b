/*
 * poolList.h --
 *
 *    Singly linked lists of fixed-size elements whose nodes come from node
 *    pools: free lists carved out of large chunks, so that busy queues
 *    allocate memory only when a pool grows. Several lists may share one
 *    pool, or a list may own a pool of its own.
 *
 *    A node is a next pointer followed by the element's bytes (the pool's
 *    data size), copied in and out by value. Users walk a list from head
 *    along the next pointers; to remove a node in the middle they link its
 *    predecessor to its successor, fix head and tail, and give the node
 *    back with PoolList_FreeNode.
 *
 *    Pools, chunks and list records come from the system allocator and
 *    failures come back as NULL (or a missing element); nothing panics.
 *    Chunks are freed only with their pool. There is no lock inside: a
 *    pool and its lists are used under their owner's lock or by one thread.
 */

#ifndef POOL_LIST_H
#define POOL_LIST_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PoolListNode {
   struct PoolListNode *next;
   /* the element's bytes follow */
} PoolListNode;

typedef struct PoolListPool {
   PoolListNode *freeList;  /* first free node */
   void *chunks;            /* newest chunk; each begins with the previous one */
   uint32 nodeSize;         /* data size + 8 */
   uint32 nodesPerChunk;    /* nodes per growth step */
} PoolListPool;

typedef struct PoolList {
   PoolListNode *head;
   PoolListNode *tail;
   PoolListPool *pool;
   Bool ownsPool;           /* the pool goes with the list */
} PoolList;

/* The element bytes of a node. */
static inline void *
PoolList_NodeData(PoolListNode *node)
{
   return node + 1;
}

/* The bytes of one element in the pool's nodes. */
static inline uint32
PoolList_DataSize(const PoolListPool *pool)
{
   return pool->nodeSize - (uint32)sizeof(PoolListNode);
}

/*
 * Pools. nodesPerChunk 0 means 32 nodes per chunk and no chunk until the
 * first node is taken; otherwise one chunk is made at once (a failure
 * leaves the pool empty but valid). Destroying a pool invalidates every
 * node of every list on it.
 */
PoolListPool *PoolList_CreatePool(uint32 dataSize, uint32 nodesPerChunk);
void PoolList_DestroyPool(PoolListPool *pool);

/*
 * Lists. PoolList_Init sets up a record the caller holds; PoolList_Create
 * and PoolList_CreateWithPool allocate one, which PoolList_Destroy frees
 * (with its pool when the list owns it).
 */
void PoolList_Init(PoolList *list, PoolListPool *pool);
PoolList *PoolList_Create(PoolListPool *pool);
PoolList *PoolList_CreateWithPool(uint32 dataSize, uint32 nodesPerChunk);
void PoolList_Destroy(PoolList *list);

/* Nodes. A node taken has no successor; a freed node is handed out next. */
PoolListNode *PoolList_AllocNode(PoolListPool *pool);
PoolListNode *PoolList_AllocListNode(PoolList *list);
void PoolList_FreeNode(PoolListNode *node, PoolListPool *pool);

/* Copies the element into a new last node; FALSE when no node is left. */
Bool PoolList_Append(PoolList *list, const void *element);
/*
 * Unlinks and answers the first node, or NULL for an empty list; the
 * caller copies the element out and frees the node.
 */
PoolListNode *PoolList_PopHead(PoolList *list);
/* Gives every node back at once, in list order. */
void PoolList_Clear(PoolList *list);
/*
 * Initialises dst on pool (src's pool when NULL) with a copy of every
 * element of src, in order; an element whose node cannot be had is left
 * out. Between pools of different data sizes the common bytes are copied
 * and the rest of a longer element is zeroed.
 */
void PoolList_Copy(PoolList *dst, const PoolList *src, PoolListPool *pool);
/* Moves every node after node into newList, which is initialised first. */
void PoolList_SplitAfter(PoolList *list, PoolListNode *node, PoolList *newList);

#ifdef __cplusplus
}
#endif

#endif /* POOL_LIST_H */
