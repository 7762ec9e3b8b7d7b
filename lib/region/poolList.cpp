/*
 * poolList.cpp --
 *
 *    Node pools and the lists on them. Nodes of a chunk lie in address
 *    order at a stride of the node size rounded up to 8 bytes, so that
 *    every next pointer is aligned whatever the data size.
 */

#include <stdlib.h>
#include <string.h>

#include "poolList.h"

// Applies to a pool created with nodesPerChunk 0, which also gets no chunk until its first node is
// requested.
#define POOL_LIST_DEFAULT_NODES_PER_CHUNK 32

/* The largest data size whose aligned node size fits in 32 bits. */
#define POOL_LIST_MAX_DATA_SIZE (MAX_UINT32 - 15)

static inline size_t
PoolListStride(const PoolListPool *pool)
{
   // A nodeSize of 20 becomes 27 and, with the low three bits cleared, 24; a nodeSize of 24
   // becomes 31 and stays at 24.
   return ((size_t)pool->nodeSize + 7) & ~(size_t)7;
}

static inline PoolListNode *
PoolListChunkNode(void *chunk, size_t stride, uint32 i)
{
   // The first pointer-sized word of a chunk links to the chunk allocated before it, so node 0
   // starts just behind that word.
   return (PoolListNode *)((char *)chunk + sizeof(void *) + i * stride);
}

/*
 * Grows the pool by one chunk of count nodes, which become the free list.
 * Only called with an empty free list, so no free node is lost. A failed
 * allocation changes nothing.
 */
static bool
PoolListGrow(PoolListPool *pool, uint32 count)
{
   size_t stride = PoolListStride(pool);
   void *chunk;

   if (count == 0) {
      return false;
   }
   chunk = malloc(sizeof(void *) + (size_t)count * stride);
   if (chunk == NULL) {
      return false;
   }
   *(void **)chunk = pool->chunks;
   pool->chunks = chunk;
   // Threads the nodes in address order. With count 3 the loop links node 0 to 1 and 1 to 2; the
   // last node has no successor in the chunk and is closed separately below.
   for (uint32 i = 0; i + 1 < count; i++) {
      PoolListChunkNode(chunk, stride, i)->next =
         PoolListChunkNode(chunk, stride, i + 1);
   }
   PoolListChunkNode(chunk, stride, count - 1)->next = pool->freeList;
   pool->freeList = PoolListChunkNode(chunk, stride, 0);
   return true;
}


/*
 *-----------------------------------------------------------------------------
 * Pools and nodes
 *-----------------------------------------------------------------------------
 */

PoolListPool *
PoolList_CreatePool(uint32 dataSize, uint32 nodesPerChunk)
{
   PoolListPool *pool;

   // Past this limit the 32-bit sum for nodeSize could wrap to a small value, and the nodes would
   // be too short for their data.
   if (dataSize > POOL_LIST_MAX_DATA_SIZE) {
      return NULL;
   }
   pool = (PoolListPool *)calloc(1, sizeof *pool);
   if (pool == NULL) {
      return NULL;
   }
   pool->nodeSize = dataSize + (uint32)sizeof(PoolListNode);
   if (nodesPerChunk == 0) {
      pool->nodesPerChunk = POOL_LIST_DEFAULT_NODES_PER_CHUNK;
   } else {
      pool->nodesPerChunk = nodesPerChunk;
      // A failed allocation is not reported here: the pool is returned with an empty free list,
      // and PoolList_AllocNode tries to grow it again.
      PoolListGrow(pool, nodesPerChunk);
   }
   return pool;
}

// Frees the memory of all nodes at once, including those still linked in lists or held by callers,
// so no list may use the pool afterwards.
void
PoolList_DestroyPool(PoolListPool *pool)
{
   if (pool == NULL) {
      return;
   }
   while (pool->chunks != NULL) {
      // The link is stored inside the chunk, so it has to be read before the chunk is freed.
      void *previous = *(void **)pool->chunks;
      free(pool->chunks);
      pool->chunks = previous;
   }
   free(pool);
}

// Takes the first free node and grows the pool only when there is none. The data area is not
// cleared, so a recycled node still carries old bytes. NULL means that growing failed.
PoolListNode *
PoolList_AllocNode(PoolListPool *pool)
{
   PoolListNode *node;

   if (pool->freeList == NULL && !PoolListGrow(pool, pool->nodesPerChunk)) {
      return NULL;
   }
   node = pool->freeList;
   pool->freeList = node->next;
   node->next = NULL;
   return node;
}

PoolListNode *
PoolList_AllocListNode(PoolList *list)
{
   return PoolList_AllocNode(list->pool);
}

// The node must come from this pool and must already be unlinked from its list, because its next
// pointer is reused for the free list. The node freed last is handed out first.
void
PoolList_FreeNode(PoolListNode *node, PoolListPool *pool)
{
   node->next = pool->freeList;
   pool->freeList = node;
}


/*
 *-----------------------------------------------------------------------------
 * Lists
 *-----------------------------------------------------------------------------
 */

void
PoolList_Init(PoolList *list, PoolListPool *pool)
{
   // Nodes already on the list are not given back to the pool, so a list in use should be cleared
   // before it is initialised again.
   list->head = NULL;
   list->tail = NULL;
   list->pool = pool;
   list->ownsPool = FALSE;
}

PoolList *
PoolList_Create(PoolListPool *pool)
{
   PoolList *list = (PoolList *)malloc(sizeof *list);

   if (list != NULL) {
      PoolList_Init(list, pool);
   }
   return list;
}

PoolList *
PoolList_CreateWithPool(uint32 dataSize, uint32 nodesPerChunk)
{
   PoolListPool *pool = PoolList_CreatePool(dataSize, nodesPerChunk);
   PoolList *list;

   if (pool == NULL) {
      return NULL;
   }
   list = PoolList_Create(pool);
   if (list == NULL) {
      PoolList_DestroyPool(pool);
      return NULL;
   }
   // Set after PoolList_Create, whose initialisation marks the pool as not owned.
   list->ownsPool = TRUE;
   return list;
}

void
PoolList_Destroy(PoolList *list)
{
   if (list == NULL) {
      return;
   }
   // Has to come before the pool is destroyed, since it writes to the pool's free list. For a
   // shared pool this is what makes the nodes available to other lists.
   PoolList_Clear(list);
   if (list->ownsPool) {
      PoolList_DestroyPool(list->pool);
   }
   free(list);
}

/* Links a node taken from the list's pool after the tail. */
static void
PoolListLink(PoolList *list, PoolListNode *node)
{
   node->next = NULL;
   if (list->tail == NULL) {
      list->head = node;
   } else {
      list->tail->next = node;
   }
   list->tail = node;
}

Bool
PoolList_Append(PoolList *list, const void *element)
{
   PoolListNode *node = PoolList_AllocNode(list->pool);

   if (node == NULL) {
      return FALSE;
   }
   memcpy(PoolList_NodeData(node), element, PoolList_DataSize(list->pool));
   PoolListLink(list, node);
   return TRUE;
}

// The node leaves the list but not the pool's memory: the caller holds it until passing it to
// PoolList_FreeNode.
PoolListNode *
PoolList_PopHead(PoolList *list)
{
   PoolListNode *node = list->head;

   if (node != NULL) {
      list->head = node->next;
      // PoolListLink decides by the tail whether the list is empty, so a stale tail would make the
      // next append write to a removed node.
      if (list->head == NULL) {
         list->tail = NULL;
      }
      node->next = NULL;
   }
   return node;
}

void
PoolList_Clear(PoolList *list)
{
   if (list->head == NULL) {
      return;
   }
   // Splices the whole list in front of the free list without walking it. The tail must take the
   // old free list before freeList is overwritten, or those nodes would be lost.
   list->tail->next = list->pool->freeList;
   list->pool->freeList = list->head;
   list->head = NULL;
   list->tail = NULL;
}

void
PoolList_Copy(PoolList *dst, const PoolList *src, PoolListPool *pool)
{
   uint32 srcSize = PoolList_DataSize(src->pool);

   // The copy never owns its pool, so when it shares that of src it must not be used after that
   // pool is destroyed.
   PoolList_Init(dst, pool != NULL ? pool : src->pool);
   uint32 dstSize = PoolList_DataSize(dst->pool);
   uint32 common = MIN(srcSize, dstSize);

   for (PoolListNode *n = src->head; n != NULL; n = n->next) {
      PoolListNode *copy = PoolList_AllocNode(dst->pool);
      if (copy == NULL) {
         continue;
      }
      memcpy(PoolList_NodeData(copy), PoolList_NodeData(n), common);
      // With 8 source bytes and 12 destination bytes, 8 are copied and 4 zeroed; with 12 and 8,
      // the data is cut to 8 and nothing is zeroed.
      memset((char *)PoolList_NodeData(copy) + common, 0, dstSize - common);
      PoolListLink(dst, copy);
   }
}

void
PoolList_SplitAfter(PoolList *list, PoolListNode *node, PoolList *newList)
{
   PoolList_Init(newList, list->pool);
   newList->head = node->next;
   // Reads the old tail before it is replaced below. Splitting A, B, C after A leaves A in list
   // and B, C in newList; splitting after C leaves newList empty.
   newList->tail = node->next != NULL ? list->tail : NULL;
   node->next = NULL;
   list->tail = node;
}
