/*
 * rbtree.h --
 *
 *    The ordered maps of the configuration database: red-black trees that
 *    live entirely in MemPool memory and link their nodes by
 *    MemPoolOffset. One generic tree serves four key types:
 *
 *    PrefixMap   string keys; a key ending in "/" compares equal to every
 *                key that extends it (mounted and cross-referenced
 *                subtrees)
 *    PathKeyMap  string keys stored as a prefix block shared by
 *                neighbouring keys and a private suffix
 *    StrMap      string keys, bytewise
 *    IdMap       u32 keys ordered by the sign of the wrapped difference
 *                (keys of one tree must span less than 2^31)
 *
 *    Every node maps its key to one u64 value; several nodes may carry
 *    equal keys, and a new key goes after the equal ones. A removal never
 *    moves another node, so node addresses stay valid until that very node
 *    is removed. A value leaving the tree (removal, clear, destruction) is
 *    passed to the object's free hook.
 *
 *    The trees take no lock: each user serialises access to its trees.
 */

#ifndef RBTREE_H
#define RBTREE_H

#include "memPool.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The tree record in pool memory. */
typedef struct RbTreeRecord {
   MemPoolOffset root;      /* the sentinel when the tree is empty */
   MemPoolOffset sentinel;  /* black; its three links name itself */
   uint32 ownsSentinel;     /* the sentinel is freed with the tree */
   uint32 count;
} RbTreeRecord;

#define RBTREE_RED   1
#define RBTREE_BLACK 0

/* Nodes. A missing link names the tree's sentinel, never 0. */
typedef struct StrMapNode {
   MemPoolOffset parent;
   MemPoolOffset left;
   MemPoolOffset right;
   MemPoolOffset key;       /* private copy of the key string */
   uint8 color;
   uint8 treeAllocated;     /* the node is freed with its removal */
   uint64 value;
} StrMapNode;

typedef StrMapNode PrefixMapNode;

typedef struct IdMapNode {
   MemPoolOffset parent;
   MemPoolOffset left;
   MemPoolOffset right;
   uint32 key;
   uint8 color;
   uint8 treeAllocated;
   uint64 value;
} IdMapNode;

/*
 * A PathKeyMap key is the first prefixLength bytes of the prefix block
 * followed by the suffix. A prefix block is {u16 reference count, bytes,
 * one spare byte}, shared by the nodes that refer to it.
 */
typedef struct PathKeyMapNode {
   MemPoolOffset parent;
   MemPoolOffset left;
   MemPoolOffset right;
   MemPoolOffset prefix;    /* prefix block, or 0 */
   MemPoolOffset suffix;    /* private string, or 0 when the key ends
                               with its prefix */
   uint16 prefixLength;
   uint8 color;
   uint8 treeAllocated;
   uint64 value;
} PathKeyMapNode;

/* The process-local tree objects: the common object header. */
typedef struct StrMap { MemPoolObject hdr; } StrMap;
typedef struct PrefixMap { MemPoolObject hdr; } PrefixMap;
typedef struct PathKeyMap { MemPoolObject hdr; } PathKeyMap;
typedef struct IdMap { MemPoolObject hdr; } IdMap;

/*
 * The operations, the same for every instance (KEY is const char * for
 * the string maps and uint32 for IdMap):
 *
 * _Create / _CreateInPool / _CreateWithSentinel: an object allocated from
 *    the pool (a fresh heap pool for _Create); NULL on failure.
 * _Init: for an object whose pool words the caller filled (for example one
 *    embedded in a larger object); allocates the record and, unless one is
 *    given, the sentinel.
 * _Attach: fills an object for an existing record, for example one reached
 *    through another mapping of a region.
 * _Destroy: removes every node (NULL is ignored), frees the record, the
 *    sentinel when owned and the object when owned. _Clear keeps the tree.
 * _Insert / _InsertNode: NULL when an allocation fails (tree unchanged).
 * _Find: the first equal node met on the descent. _LowerBound: the first
 *    node not below the key; _UpperBound: the first node above it.
 * _RemoveRange: [first, end), end NULL meaning through the last node.
 * _Prev of NULL: the last node.
 */
#define RBTREE_DECLARE(T, KEY)                                              \
   T *T##_Create(void);                                                     \
   T *T##_CreateInPool(const MemPool *pool);                                \
   T *T##_CreateWithSentinel(const MemPool *pool, T##Node *sentinel);       \
   Bool T##_Init(T *tree, T##Node *sentinel);                               \
   void T##_Attach(T *tree, const MemPool *pool, MemPoolOffset record);     \
   void T##_Destroy(T *tree);                                               \
   void T##_Clear(T *tree);                                                 \
   uint32 T##_Count(const T *tree);                                         \
   MemPoolFreeValueFn T##_SetFreeValue(T *tree, MemPoolFreeValueFn fn);     \
   MemPoolFreeValueExFn T##_SetFreeValueEx(T *tree,                         \
                                           MemPoolFreeValueExFn fn);        \
   T##Node *T##_Insert(T *tree, KEY key, uint64 value);                     \
   T##Node *T##_InsertNode(T *tree, T##Node *node, KEY key, uint64 value);  \
   void T##_Remove(T *tree, T##Node *node);                                 \
   void T##_RemoveRange(T *tree, T##Node *first, T##Node *end);             \
   void T##_Swap(T *tree, T *other);                                        \
   T##Node *T##_Find(const T *tree, KEY key);                               \
   T##Node *T##_LowerBound(const T *tree, KEY key);                         \
   T##Node *T##_UpperBound(const T *tree, KEY key);                         \
   T##Node *T##_First(const T *tree);                                       \
   T##Node *T##_Next(const T *tree, const T##Node *node);                   \
   T##Node *T##_Prev(const T *tree, const T##Node *node);

RBTREE_DECLARE(StrMap, const char *)
RBTREE_DECLARE(PrefixMap, const char *)
RBTREE_DECLARE(PathKeyMap, const char *)
RBTREE_DECLARE(IdMap, uint32)

/* The key of a string map's node. */
const char *StrMap_NodeKey(const StrMap *tree, const StrMapNode *node);
const char *PrefixMap_NodeKey(const PrefixMap *tree,
                              const PrefixMapNode *node);

/*
 * A PathKeyMap node's key rebuilt into buf (NUL-terminated); the key's
 * length, or -1 (buf holding what fits) when size cannot hold it.
 */
int PathKeyMap_NodeKey(const PathKeyMap *tree, const PathKeyMapNode *node,
                       char *buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* RBTREE_H */
