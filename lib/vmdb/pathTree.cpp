/*
 * pathTree.cpp --
 *
 *    The path tree with "#" and "##" wildcards. Each node keeps its
 *    children in a sorted array of (name, node offset); every operation
 *    walks a private copy of its path, cutting it at each separator while
 *    it looks at a component and restoring the separator before it
 *    returns, so that the rest of the path handed to a wildcard's
 *    instances is always whole.
 */

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "pathTree.h"
#include "sortedArray.h"
#include "vm_assert.h"

namespace {

enum class Mode { Add, Remove };

bool
IsEmpty(const char *rest)
{
   return rest == nullptr || *rest == '\0';
}

bool
IsWildcard(const char *name)
{
   return strcmp(name, "#") == 0 || strcmp(name, "##") == 0;
}

/* "##" or "#" for an element component, NULL otherwise (wildcards too). */
const char *
WildcardForm(const char *name)
{
   if (name[0] != '#' || name[1] == '\0') {
      return nullptr;
   }
   if (name[1] == '#') {
      return name[2] != '\0' ? "##" : nullptr;
   }
   return "#";
}

/* The first component of rest, cut out until the object goes away. */
class Component {
public:
   Component(char *rest, char sep) : name_(rest), sep_(sep)
   {
      at_ = strchr(rest, sep);
      if (at_ != nullptr) {
         *at_ = '\0';
      }
   }
   ~Component()
   {
      if (at_ != nullptr) {
         *at_ = sep_;
      }
   }
   Component(const Component &) = delete;
   Component &operator=(const Component &) = delete;

   const char *Name() const { return name_; }
   /* What follows the separator, or NULL after the last component. */
   char *After() const { return at_ == nullptr ? nullptr : at_ + 1; }
   bool IsLast() const { return IsEmpty(After()); }

private:
   char *name_;
   char *at_;
   char sep_;
};

/* A private copy of a path from the system allocator. */
using PathCopy = std::unique_ptr<char, decltype(&free)>;

PathCopy
CopyPath(const char *path)
{
   return PathCopy(path == nullptr ? nullptr : strdup(path), free);
}

/* The part of a path copy after its unexamined first character. */
char *
RestOf(char *copy)
{
   return copy[0] == '\0' ? copy : copy + 1;
}

class Tree {
public:
   explicit Tree(PathTree *tree) : t_(tree), pool_(&tree->hdr.pool) {}

   PathTreeRoot *Root() const { return static_cast<PathTreeRoot *>(t_->hdr.record); }
   PathTreeNode *Node(MemPoolOffset off) const
   {
      return static_cast<PathTreeNode *>(MemPool_Addr(pool_, off));
   }
   MemPoolOffset Off(const void *p) const { return MemPool_Offset(pool_, p); }
   const char *Name(const PathTreeNode *n) const
   {
      return static_cast<const char *>(MemPool_Addr(pool_, n->name));
   }
   char Sep() const { return Root()->separator; }

   /* The node's children array (check Valid before use). */
   SortedArray Children(const PathTreeNode *n) const
   {
      SortedArray a;
      SortedArray_Attach(&a, pool_, n->children);
      return a;
   }

   PathTreeNode *FindChild(const PathTreeNode *n, const char *name) const
   {
      uint32 index;
      if (n->children == 0) {
         return nullptr;
      }
      SortedArray a = Children(n);
      if (!SortedArray_Find(&a, name, &index)) {
         return nullptr;
      }
      return Node(SortedArray_ValueAt(&a, index));
   }

   /* Adds delta to the counts of n and every ancestor. */
   void AdjustRefs(PathTreeNode *n, int64 delta)
   {
      for (; n != nullptr; n = Node(n->parent)) {
         n->refCount = (uint32)((int64)n->refCount + delta);
      }
   }

   PathTreeNode *NewNode(const char *name, uint64 value)
   {
      size_t len = strlen(name) + 1;
      char *copy = static_cast<char *>(MemPool_Alloc(pool_, len));
      auto *n = static_cast<PathTreeNode *>(
         MemPool_Calloc(pool_, 1, sizeof(PathTreeNode)));
      if (copy == nullptr || n == nullptr) {
         MemPool_Free(pool_, copy);
         MemPool_Free(pool_, n);
         return nullptr;
      }
      memcpy(copy, name, len);
      n->name = Off(copy);
      n->value = value;
      Root()->nodeCount++;
      return n;
   }

   /* Links child under parent by its name, making the array if needed. */
   bool Link(PathTreeNode *parent, PathTreeNode *child)
   {
      if (parent->children == 0) {
         SortedArray a;
         memset(&a, 0, sizeof a);
         a.hdr.pool = *pool_;
         if (!SortedArrayInit(&a, Root()->childCapacity, Root()->childGrowStep)) {
            return false;
         }
         parent->children = Off(a.hdr.record);
      }
      SortedArray a = Children(parent);
      if (!SortedArray_Insert(&a, Name(child), Off(child))) {
         return false;
      }
      child->parent = Off(parent);
      return true;
   }

   PathTreeNode *AddChild(PathTreeNode *parent, const char *name, uint64 value)
   {
      PathTreeNode *n = NewNode(name, value);
      if (n == nullptr) {
         return nullptr;
      }
      if (!Link(parent, n)) {
         FreeNode(n);
         return nullptr;
      }
      return n;
   }

   /* Frees one node that has no children left. */
   void FreeNode(PathTreeNode *n)
   {
      if (n->children != 0) {
         SortedArray a = Children(n);
         SortedArray_Destroy(&a);
      }
      MemPool_Free(pool_, MemPool_Addr(pool_, n->name));
      MemPool_Free(pool_, n);
      Root()->nodeCount--;
   }

   void DestroySubtree(PathTreeNode *n)
   {
      if (n->children != 0) {
         SortedArray a = Children(n);
         for (uint32 i = 0; i < SortedArray_Count(&a); i++) {
            DestroySubtree(Node(SortedArray_ValueAt(&a, i)));
         }
      }
      MemPoolObject_DiscardValue(&t_->hdr, n->value);
      FreeNode(n);
   }

   /* Takes the node out of its parent's array and frees its subtree. */
   void RemoveNode(PathTreeNode *n)
   {
      PathTreeNode *parent = Node(n->parent);
      if (parent != nullptr && parent->children != 0) {
         SortedArray a = Children(parent);
         uint32 count = SortedArray_Count(&a);
         for (uint32 i = 0; i < count; i++) {
            if (SortedArray_ValueAt(&a, i) == Off(n)) {
               SortedArray_RemoveAt(&a, i);
               break;
            }
         }
      }
      DestroySubtree(n);
   }

   /* A copy of source's subtree linked under parent (renamed when asked). */
   PathTreeNode *Clone(const PathTreeNode *src, const char *newName,
                       PathTreeNode *parent)
   {
      uint64 value = Root()->defaultValue;
      if (src->value != value &&
          (t_->copyValue == nullptr || !t_->copyValue(t_, src->value, &value))) {
         return nullptr;
      }
      PathTreeNode *n = NewNode(newName != nullptr ? newName : Name(src), value);
      if (n == nullptr) {
         if (value != Root()->defaultValue) {
            MemPoolObject_DiscardValue(&t_->hdr, value);
         }
         return nullptr;
      }
      n->refCount = src->refCount;
      if (src->children != 0) {
         SortedArray a = Children(src);
         for (uint32 i = 0; i < SortedArray_Count(&a); i++) {
            if (Clone(Node(SortedArray_ValueAt(&a, i)), nullptr, n) == nullptr) {
               DestroySubtree(n);
               return nullptr;
            }
         }
      }
      if (!Link(parent, n)) {
         DestroySubtree(n);
         return nullptr;
      }
      return n;
   }

   /* The addition at a node itself. */
   bool AddHere(PathTreeNode *n, uint64 argument)
   {
      uint64 value;
      if (!t_->addValue(t_, n->value, argument, &value)) {
         return false;
      }
      n->value = value;
      AdjustRefs(n, 1);
      return true;
   }

   PathTreeNode *AddAt(PathTreeNode *n, char *rest, uint64 argument)
   {
      while (!IsEmpty(rest)) {
         Component x(rest, Sep());
         PathTreeNode *child = FindChild(n, x.Name());

         if (child == nullptr) {
            const char *w = WildcardForm(x.Name());
            PathTreeNode *wild = w == nullptr ? nullptr : FindChild(n, w);
            if (wild != nullptr) {
               child = Clone(wild, x.Name(), n);
               if (child == nullptr) {
                  return nullptr;
               }
               if (child->refCount > 0) {
                  AdjustRefs(n, child->refCount);
               }
            }
         }
         if (child == nullptr) {
            child = AddChild(n, x.Name(), Root()->defaultValue);
            if (child == nullptr) {
               return nullptr;
            }
         }
         if (IsWildcard(x.Name())) {
            ApplyToInstances(Mode::Add, n, child, x.After(), argument);
         }
         n = child;
         rest = x.After();
      }
      return AddHere(n, argument) ? n : nullptr;
   }

   void RemoveAt(PathTreeNode *n, char *rest, uint64 argument)
   {
      if (IsEmpty(rest)) {
         uint64 value;
         if (t_->removeValue(t_, n->value, argument, &value)) {
            n->value = value;
            VERIFY(n->refCount > 0);
            AdjustRefs(n, -1);
         }
         return;
      }
      Component x(rest, Sep());
      PathTreeNode *child = FindChild(n, x.Name());
      if (child == nullptr) {
         return;
      }
      if (IsWildcard(x.Name())) {
         ApplyToInstances(Mode::Remove, n, child, x.After(), argument);
      }
      RemoveAt(child, x.After(), argument);

      uint32 k = child->refCount;
      if (k == 0) {
         RemoveNode(child);
         return;
      }
      /* An instance that holds nothing beyond its wildcard's copies. */
      const char *w = WildcardForm(x.Name());
      PathTreeNode *wild = w == nullptr ? nullptr : FindChild(n, w);
      if (wild != nullptr && wild->refCount == k) {
         RemoveNode(child);
         AdjustRefs(n, -(int64)k);
      }
   }

   /*
    * Applies an addition or removal to the instances of a wildcard child:
    * the names that follow it in its parent's array while their wildcard
    * form is the wildcard's name. Since names sort bytewise, "#" is
    * followed by the "##" names before "#0" and on, and an addition
    * stops there. A new instance, however, starts as a copy of its
    * wildcard whatever its siblings, so a removal passes over the other
    * form and reaches every instance: no copy of a removed entry may stay
    * behind.
    */
   bool ApplyToInstances(Mode mode, PathTreeNode *parent, PathTreeNode *wild,
                         char *rest, uint64 argument)
   {
      const char *wname = Name(wild);
      uint32 index;

      if (!IsWildcard(wname)) {
         return true;
      }
      SortedArray a = Children(parent);
      if (!SortedArray_Find(&a, wname, &index)) {
         return true;
      }
      for (uint32 i = index + 1; i < SortedArray_Count(&a);) {
         const char *name = SortedArray_NameAt(&a, i);
         const char *form = WildcardForm(name);
         if (form == nullptr || strcmp(form, wname) != 0) {
            if (mode == Mode::Remove && name[0] == '#') {
               i++;
               continue;
            }
            break;
         }
         PathTreeNode *inst = Node(SortedArray_ValueAt(&a, i));
         if (mode == Mode::Add) {
            bool ok = IsEmpty(rest) ? AddHere(inst, argument)
                                    : AddAt(inst, rest, argument) != nullptr;
            if (!ok) {
               return false;
            }
            i++;
         } else {
            RemoveAt(inst, rest, argument);
            if (inst->refCount == 0) {
               RemoveNode(inst);  /* the next one moves into index i */
            } else {
               i++;
            }
         }
      }
      return true;
   }

   PathTreeNode *Lookup(char *rest, Bool *exact)
   {
      PathTreeNode *n = Node(Root()->root);
      *exact = n != nullptr;
      while (n != nullptr && !IsEmpty(rest)) {
         Component x(rest, Sep());
         PathTreeNode *child = FindChild(n, x.Name());
         if (child == nullptr) {
            const char *w = WildcardForm(x.Name());
            child = w == nullptr ? nullptr : FindChild(n, w);
         }
         if (child == nullptr) {
            *exact = FALSE;
            return n;
         }
         n = child;
         rest = x.After();
      }
      return n;
   }

   /* The exact node of the path; with create, missing nodes are made. */
   PathTreeNode *Walk(char *rest, bool create)
   {
      PathTreeNode *n = Node(Root()->root);
      while (n != nullptr && !IsEmpty(rest)) {
         Component x(rest, Sep());
         PathTreeNode *child = FindChild(n, x.Name());
         if (child == nullptr && create) {
            child = AddChild(n, x.Name(), Root()->defaultValue);
         }
         n = child;
         rest = x.After();
      }
      return n;
   }

private:
   PathTree *t_;
   const MemPool *pool_;
};

} // namespace


Bool
PathTreeInit(PathTree *tree, char separator, uint64 defaultValue,
             uint32 childCapacity, uint32 growStep)
{
   const MemPool *pool = &tree->hdr.pool;
   auto *root = static_cast<PathTreeRoot *>(
      MemPool_Calloc(pool, 1, sizeof(PathTreeRoot)));
   if (root == nullptr) {
      return FALSE;
   }
   root->separator = separator;
   root->defaultValue = defaultValue;
   root->childCapacity = childCapacity;
   root->childGrowStep = growStep == 0 ? 1 : growStep;
   tree->hdr.record = root;

   PathTreeNode *node = Tree(tree).NewNode("", defaultValue);
   if (node == nullptr) {
      MemPool_Free(pool, root);
      tree->hdr.record = nullptr;
      return FALSE;
   }
   root->root = MemPool_Offset(pool, node);
   return TRUE;
}


PathTree *
PathTree_Create(const MemPool *pool, char separator, uint64 defaultValue,
                uint32 childCapacity, uint32 growStep)
{
   auto *tree = static_cast<PathTree *>(MemPool_Calloc(pool, 1, sizeof(PathTree)));
   if (tree == nullptr) {
      return nullptr;
   }
   tree->hdr.pool = *pool;
   tree->hdr.owned = TRUE;
   if (!PathTreeInit(tree, separator, defaultValue, childCapacity, growStep)) {
      MemPool_Free(pool, tree);
      return nullptr;
   }
   return tree;
}


PathTree *
PathTree_CreateStdHeap(char separator, uint64 defaultValue,
                       uint32 childCapacity, uint32 growStep)
{
   MemPool pool;
   MemPool_InitStdHeap(&pool);
   return PathTree_Create(&pool, separator, defaultValue, childCapacity,
                          growStep);
}


void
PathTree_Destroy(PathTree *tree)
{
   if (tree == nullptr) {
      return;
   }
   MemPool pool = tree->hdr.pool;
   auto *root = static_cast<PathTreeRoot *>(tree->hdr.record);
   if (root != nullptr) {
      Tree t(tree);
      PathTreeNode *node = t.Node(root->root);
      if (node != nullptr) {
         t.DestroySubtree(node);
      }
      MemPool_Free(&pool, root);
      tree->hdr.record = nullptr;
   }
   if (tree->hdr.owned) {
      MemPool_Free(&pool, tree);
   }
}


PathTreeNode *
PathTree_Add(PathTree *tree, const char *path, uint64 argument)
{
   PathCopy copy = CopyPath(path);
   if (copy == nullptr) {
      return nullptr;
   }
   Tree t(tree);
   PathTreeNode *root = PathTree_Root(tree);
   PathTreeNode *node = t.AddAt(root, RestOf(copy.get()), argument);
   if (node == nullptr) {
      /* Drop what this addition left empty at the end of the path. */
      PathTreeNode *last = PathTree_FindExact(tree, path);
      if (last != nullptr && last != root && last->refCount == 0 &&
          last->children == 0) {
         t.RemoveNode(last);
      }
   }
   return node;
}


Bool
PathTree_Remove(PathTree *tree, const char *path, uint64 argument)
{
   PathCopy copy = CopyPath(path);
   if (copy == nullptr) {
      return FALSE;
   }
   Tree(tree).RemoveAt(PathTree_Root(tree), RestOf(copy.get()), argument);
   return TRUE;
}


PathTreeNode *
PathTree_Lookup(PathTree *tree, const char *path, Bool *exact)
{
   Bool dummy;
   if (exact == nullptr) {
      exact = &dummy;
   }
   *exact = FALSE;
   PathCopy copy = CopyPath(path);
   if (copy == nullptr) {
      return nullptr;
   }
   return Tree(tree).Lookup(RestOf(copy.get()), exact);
}


PathTreeNode *
PathTree_FindExact(PathTree *tree, const char *path)
{
   PathCopy copy = CopyPath(path);
   return copy == nullptr ? nullptr
                          : Tree(tree).Walk(RestOf(copy.get()), false);
}


PathTreeNode *
PathTree_CreatePath(PathTree *tree, const char *path, uint64 value)
{
   PathCopy copy = CopyPath(path);
   if (copy == nullptr) {
      return nullptr;
   }
   PathTreeNode *node = Tree(tree).Walk(RestOf(copy.get()), true);
   if (node != nullptr) {
      node->value = value;
   }
   return node;
}


PathTreeNode *
PathTree_Root(const PathTree *tree)
{
   auto *root = static_cast<const PathTreeRoot *>(tree->hdr.record);
   return root == nullptr ? nullptr
      : static_cast<PathTreeNode *>(MemPool_Addr(&tree->hdr.pool, root->root));
}


PathTreeNode *
PathTree_Parent(const PathTree *tree, const PathTreeNode *node)
{
   return static_cast<PathTreeNode *>(MemPool_Addr(&tree->hdr.pool, node->parent));
}


const char *
PathTree_NodeName(const PathTree *tree, const PathTreeNode *node)
{
   return static_cast<const char *>(MemPool_Addr(&tree->hdr.pool, node->name));
}


uint64
PathTree_NodeValue(const PathTreeNode *node)
{
   return node->value;
}


void
PathTree_SetNodeValue(PathTreeNode *node, uint64 value)
{
   node->value = value;
}


uint32
PathTree_RefCount(const PathTreeNode *node)
{
   return node->refCount;
}


uint32
PathTree_ChildCount(const PathTree *tree, const PathTreeNode *node)
{
   if (node->children == 0) {
      return 0;
   }
   SortedArray a;
   SortedArray_Attach(&a, &tree->hdr.pool, node->children);
   return SortedArray_Count(&a);
}


PathTreeNode *
PathTree_ChildAt(const PathTree *tree, const PathTreeNode *node, uint32 index)
{
   if (index >= PathTree_ChildCount(tree, node)) {
      return nullptr;
   }
   SortedArray a;
   SortedArray_Attach(&a, &tree->hdr.pool, node->children);
   return static_cast<PathTreeNode *>(
      MemPool_Addr(&tree->hdr.pool, SortedArray_ValueAt(&a, index)));
}


PathTreeNode *
PathTree_FindChild(const PathTree *tree, const PathTreeNode *node,
                   const char *name)
{
   return Tree(const_cast<PathTree *>(tree)).FindChild(node, name);
}


uint32
PathTree_Size(const PathTree *tree)
{
   return static_cast<const PathTreeRoot *>(tree->hdr.record)->nodeCount;
}


MemPoolFreeValueFn
PathTree_SetFreeValue(PathTree *tree, MemPoolFreeValueFn fn)
{
   return MemPoolObject_SetFreeValue(&tree->hdr, fn);
}


MemPoolFreeValueExFn
PathTree_SetFreeValueEx(PathTree *tree, MemPoolFreeValueExFn fn)
{
   return MemPoolObject_SetFreeValueEx(&tree->hdr, fn);
}
