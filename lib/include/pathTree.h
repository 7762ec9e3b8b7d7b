/*
 * pathTree.h --
 *
 *    A tree of nodes addressed by separator-delimited paths, one u64 value
 *    per node, in MemPool memory. It understands the wildcard components
 *    of database paths: "#" stands for every array element ("#" and a hex
 *    index) and "##" for every private element ("##" and a name).
 *
 *    Wildcards work by copying: an addition on a wildcard is applied to
 *    every existing instance, and a new instance starts as a copy of its
 *    wildcard's subtree; a lookup falls back to the wildcard only where no
 *    instance node exists. Values are combined by the user's hooks:
 *    addValue and removeValue make a node's new value from its old one and
 *    an argument, copyValue copies a value for an instance.
 *
 *    A node's refCount counts the successful additions at or below it
 *    (copies for instances included) less the removals; a node whose count
 *    falls to 0 during a removal goes with its subtree.
 *
 *    Paths begin with one character that is skipped unexamined (normally
 *    the separator); the rest is split at the tree's separator.
 */

#ifndef PATHTREE_H
#define PATHTREE_H

#include "memPool.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The root record in pool memory. */
typedef struct PathTreeRoot {
   MemPoolOffset root;
   uint32 nodeCount;          /* the root included */
   char separator;
   uint64 defaultValue;       /* the value of nodes made without one */
   uint32 childCapacity;      /* initial capacity of children arrays */
   uint32 childGrowStep;
} PathTreeRoot;

typedef struct PathTreeNode {
   MemPoolOffset parent;      /* 0 for the root */
   MemPoolOffset children;    /* SortedArray record: name -> node offset */
   MemPoolOffset name;        /* "" for the root */
   uint64 value;
   uint32 refCount;
} PathTreeNode;

typedef struct PathTree PathTree;

typedef Bool (*PathTreeCopyValueFn)(PathTree *tree, uint64 value,
                                    uint64 *copy);
typedef Bool (*PathTreeAddValueFn)(PathTree *tree, uint64 value,
                                   uint64 argument, uint64 *newValue);
typedef Bool (*PathTreeRemoveValueFn)(PathTree *tree, uint64 value,
                                      uint64 argument, uint64 *newValue);

/* The process-local object; the three hooks must be set before changes. */
struct PathTree {
   MemPoolObject hdr;
   PathTreeCopyValueFn copyValue;
   PathTreeAddValueFn addValue;
   PathTreeRemoveValueFn removeValue;
};

/* The root record and root node for an object whose pool is filled. */
Bool PathTreeInit(PathTree *tree, char separator, uint64 defaultValue,
                  uint32 childCapacity, uint32 growStep);
PathTree *PathTree_Create(const MemPool *pool, char separator,
                          uint64 defaultValue, uint32 childCapacity,
                          uint32 growStep);
PathTree *PathTree_CreateStdHeap(char separator, uint64 defaultValue,
                                 uint32 childCapacity, uint32 growStep);
/* Frees every node (values to the free hook) and the object when owned. */
void PathTree_Destroy(PathTree *tree);

/*
 * Adds at the node of path, creating the nodes on the way; NULL when
 * memory runs out or addValue refuses.
 */
PathTreeNode *PathTree_Add(PathTree *tree, const char *path, uint64 argument);
/* Removes at the node of path; FALSE only when the path cannot be copied. */
Bool PathTree_Remove(PathTree *tree, const char *path, uint64 argument);
/*
 * The node of path, taking a wildcard child where the exact one is
 * missing; when the path runs past the tree, its deepest node reached and
 * *exact FALSE.
 */
PathTreeNode *PathTree_Lookup(PathTree *tree, const char *path, Bool *exact);
/* The node of exactly path, or NULL. */
PathTreeNode *PathTree_FindExact(PathTree *tree, const char *path);
/* The node of path, created with default values where missing; its value set. */
PathTreeNode *PathTree_CreatePath(PathTree *tree, const char *path,
                                  uint64 value);

PathTreeNode *PathTree_Root(const PathTree *tree);
PathTreeNode *PathTree_Parent(const PathTree *tree, const PathTreeNode *node);
const char *PathTree_NodeName(const PathTree *tree, const PathTreeNode *node);
uint64 PathTree_NodeValue(const PathTreeNode *node);
void PathTree_SetNodeValue(PathTreeNode *node, uint64 value);
uint32 PathTree_RefCount(const PathTreeNode *node);
uint32 PathTree_ChildCount(const PathTree *tree, const PathTreeNode *node);
PathTreeNode *PathTree_ChildAt(const PathTree *tree, const PathTreeNode *node,
                               uint32 index);
PathTreeNode *PathTree_FindChild(const PathTree *tree,
                                 const PathTreeNode *node, const char *name);
uint32 PathTree_Size(const PathTree *tree);
MemPoolFreeValueFn PathTree_SetFreeValue(PathTree *tree,
                                         MemPoolFreeValueFn fn);
MemPoolFreeValueExFn PathTree_SetFreeValueEx(PathTree *tree,
                                             MemPoolFreeValueExFn fn);

#ifdef __cplusplus
}
#endif

#endif /* PATHTREE_H */
