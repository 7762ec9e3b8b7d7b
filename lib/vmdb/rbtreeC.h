/*
 * rbtreeC.h --
 *
 *    The generic red-black tree behind the database's ordered maps. Nodes
 *    live in pool memory and are linked by offsets from the pool's base;
 *    each tree has its own black sentinel that stands for every missing
 *    child and for the root's parent.
 *
 *    A traits class gives the node type and the key: how a search key
 *    compares with a stored one (reporting how many leading bytes they
 *    share), how a key is stored and freed, and what happens after a node
 *    is linked (PathKeyMap shares prefix blocks there).
 *
 *    Beyond the textbook tree: equal keys go to the right, so a new key
 *    follows its equals; a removed node with two children is replaced by
 *    relinking its successor node, never by copying keys, so no other
 *    node moves; and string descents remember how many leading bytes the
 *    search key shares with the nodes where they last turned left and
 *    right, since every node below lies between those two and shares at
 *    least the smaller count.
 */

#ifndef RBTREEC_H
#define RBTREEC_H

#include <string.h>

#include <algorithm>

#include "rbtree.h"
#include "vm_assert.h"

namespace rbtree {

/* Where a descent found a node: the node and the bytes shared with it. */
struct Closest {
   void *node = nullptr;
   size_t shared = 0;
};

template <class Traits>
class Tree {
public:
   using Node = typename Traits::Node;
   using Key = typename Traits::Key;

   explicit Tree(const MemPoolObject *obj)
      : obj_(const_cast<MemPoolObject *>(obj)), pool_(&obj_->pool) {}

   const MemPool *Pool() const { return pool_; }
   RbTreeRecord *Rec() const { return static_cast<RbTreeRecord *>(obj_->record); }
   Node *At(MemPoolOffset off) const
   {
      return static_cast<Node *>(MemPool_Addr(pool_, off));
   }
   MemPoolOffset Off(const Node *n) const { return MemPool_Offset(pool_, n); }
   Node *Nil() const { return At(Rec()->sentinel); }
   bool IsNil(const Node *n) const { return Off(n) == Rec()->sentinel; }

   Node *Parent(const Node *n) const { return At(n->parent); }
   Node *Left(const Node *n) const { return At(n->left); }
   Node *Right(const Node *n) const { return At(n->right); }

   /* Allocates the record and, unless one is given, the sentinel. */
   bool Init(Node *sentinel)
   {
      auto *rec = static_cast<RbTreeRecord *>(
         MemPool_Calloc(pool_, 1, sizeof(RbTreeRecord)));
      if (rec == nullptr) {
         return false;
      }
      rec->ownsSentinel = sentinel == nullptr;
      if (sentinel == nullptr) {
         sentinel = static_cast<Node *>(MemPool_Calloc(pool_, 1, sizeof(Node)));
         if (sentinel == nullptr) {
            MemPool_Free(pool_, rec);
            return false;
         }
      }
      memset(sentinel, 0, sizeof *sentinel);
      MemPoolOffset s = Off(sentinel);
      sentinel->parent = sentinel->left = sentinel->right = s;
      sentinel->color = RBTREE_BLACK;
      rec->sentinel = s;
      rec->root = s;
      rec->count = 0;
      obj_->record = rec;
      return true;
   }

   void DestroyRecord()
   {
      RbTreeRecord *rec = Rec();
      if (rec == nullptr) {
         return;
      }
      Clear();
      if (rec->ownsSentinel) {
         MemPool_Free(pool_, Nil());
      }
      MemPool_Free(pool_, rec);
      obj_->record = nullptr;
   }

   void Clear()
   {
      for (Node *n = First(); n != nullptr; n = First()) {
         Remove(n);
      }
   }

   Node *Insert(Node *mem, const Key &key, uint64 value)
   {
      if (!Traits::Valid(key)) {
         return nullptr;
      }
      Node *n = mem;
      if (n == nullptr) {
         n = static_cast<Node *>(MemPool_Calloc(pool_, 1, sizeof(Node)));
         if (n == nullptr) {
            return nullptr;
         }
      }
      memset(n, 0, sizeof *n);
      if (!Traits::StoreKey(pool_, n, key)) {
         if (mem == nullptr) {
            MemPool_Free(pool_, n);
         }
         return nullptr;
      }
      MemPoolOffset nil = Rec()->sentinel;
      n->parent = n->left = n->right = nil;
      n->color = RBTREE_RED;
      n->treeAllocated = mem == nullptr;
      n->value = value;

      /* Descend: to the left when the new key is below, else right. */
      Closest best;
      size_t sharedLeft = 0;
      size_t sharedRight = 0;
      Node *parent = Nil();
      bool left = false;
      for (Node *x = At(Rec()->root); !IsNil(x);) {
         size_t shared;
         int c = Compare(key, x, sharedLeft, sharedRight, &shared);
         if (best.node == nullptr || shared > best.shared) {
            best.node = x;
            best.shared = shared;
         }
         parent = x;
         if (c < 0) {
            sharedLeft = shared;
            left = true;
            x = Left(x);
         } else {
            sharedRight = shared;
            left = false;
            x = Right(x);
         }
      }

      n->parent = Off(parent);
      if (IsNil(parent)) {
         Rec()->root = Off(n);
      } else if (left) {
         parent->left = Off(n);
      } else {
         parent->right = Off(n);
      }
      InsertFixup(n);
      Rec()->count++;
      Traits::AfterLink(pool_, n, static_cast<Node *>(best.node), best.shared);
      return n;
   }

   void Remove(Node *z)
   {
      MemPoolObject_DiscardValue(obj_, z->value);
      Unlink(z);
      Traits::FreeKey(pool_, z);
      if (z->treeAllocated) {
         MemPool_Free(pool_, z);
      }
      Rec()->count--;
   }

   Node *Find(const Key &key) const
   {
      if (!Traits::Valid(key)) {
         return nullptr;
      }
      size_t sl = 0, sr = 0;
      for (Node *x = At(Rec()->root); !IsNil(x);) {
         size_t shared;
         int c = Compare(key, x, sl, sr, &shared);
         if (c == 0) {
            return x;
         }
         if (c < 0) {
            sl = shared;
            x = Left(x);
         } else {
            sr = shared;
            x = Right(x);
         }
      }
      return nullptr;
   }

   /* upper FALSE: first node not below key; TRUE: first node above it. */
   Node *Bound(const Key &key, bool upper) const
   {
      if (!Traits::Valid(key)) {
         return nullptr;
      }
      Node *found = nullptr;
      size_t sl = 0, sr = 0;
      for (Node *x = At(Rec()->root); !IsNil(x);) {
         size_t shared;
         int c = Compare(key, x, sl, sr, &shared);
         if (upper ? c < 0 : c <= 0) {
            found = x;
            sl = shared;
            x = Left(x);
         } else {
            sr = shared;
            x = Right(x);
         }
      }
      return found;
   }

   Node *First() const
   {
      Node *x = At(Rec()->root);
      return IsNil(x) ? nullptr : Min(x);
   }

   Node *Last() const
   {
      Node *x = At(Rec()->root);
      return IsNil(x) ? nullptr : Max(x);
   }

   Node *Next(const Node *x) const
   {
      if (!IsNil(Right(x))) {
         return Min(Right(x));
      }
      Node *y = Parent(x);
      while (!IsNil(y) && Off(x) == y->right) {
         x = y;
         y = Parent(y);
      }
      return IsNil(y) ? nullptr : y;
   }

   Node *Prev(const Node *x) const
   {
      if (x == nullptr) {
         return Last();
      }
      if (!IsNil(Left(x))) {
         return Max(Left(x));
      }
      Node *y = Parent(x);
      while (!IsNil(y) && Off(x) == y->left) {
         x = y;
         y = Parent(y);
      }
      return IsNil(y) ? nullptr : y;
   }

private:
   int Compare(const Key &key, const Node *x, size_t sl, size_t sr,
               size_t *shared) const
   {
      size_t start = Traits::kSkipShared ? std::min(sl, sr) : 0;
      return Traits::Compare(pool_, key, x, start, shared);
   }

   Node *Min(const Node *x) const
   {
      while (!IsNil(Left(x))) {
         x = Left(x);
      }
      return const_cast<Node *>(x);
   }

   Node *Max(const Node *x) const
   {
      while (!IsNil(Right(x))) {
         x = Right(x);
      }
      return const_cast<Node *>(x);
   }

   /* The child link on one side: 0 left, 1 right. */
   static MemPoolOffset &Link(Node *n, int side)
   {
      return side == 0 ? n->left : n->right;
   }

   Node *Child(Node *n, int side) const { return At(Link(n, side)); }

   /*
    * Rotates x down towards side: its child on the other side takes its
    * place (side 0 is a left rotation).
    */
   void Rotate(Node *x, int side)
   {
      int other = 1 - side;
      Node *y = Child(x, other);
      Link(x, other) = Link(y, side);
      if (!IsNil(Child(y, side))) {
         Child(y, side)->parent = Off(x);
      }
      y->parent = x->parent;
      Node *p = Parent(x);
      if (IsNil(p)) {
         Rec()->root = Off(y);
      } else if (Off(x) == p->left) {
         p->left = Off(y);
      } else {
         p->right = Off(y);
      }
      Link(y, side) = Off(x);
      x->parent = Off(y);
   }

   void InsertFixup(Node *z)
   {
      while (Parent(z)->color == RBTREE_RED) {
         Node *p = Parent(z);
         Node *g = Parent(p);
         int side = Off(p) == g->left ? 0 : 1;
         int other = 1 - side;
         Node *u = Child(g, other);

         if (u->color == RBTREE_RED) {
            p->color = RBTREE_BLACK;
            u->color = RBTREE_BLACK;
            g->color = RBTREE_RED;
            z = g;
         } else {
            if (Off(z) == Link(p, other)) {
               z = p;
               Rotate(z, side);
            }
            Parent(z)->color = RBTREE_BLACK;
            Parent(Parent(z))->color = RBTREE_RED;
            Rotate(Parent(Parent(z)), other);
         }
      }
      At(Rec()->root)->color = RBTREE_BLACK;
   }

   /* Puts v (possibly the sentinel) in u's place under u's parent. */
   void Transplant(Node *u, Node *v)
   {
      Node *p = Parent(u);
      if (IsNil(p)) {
         Rec()->root = Off(v);
      } else if (Off(u) == p->left) {
         p->left = Off(v);
      } else {
         p->right = Off(v);
      }
      v->parent = u->parent;
   }

   void Unlink(Node *z)
   {
      Node *y = z;
      uint8 yColor = y->color;
      Node *x;

      if (IsNil(Left(z))) {
         x = Right(z);
         Transplant(z, x);
      } else if (IsNil(Right(z))) {
         x = Left(z);
         Transplant(z, x);
      } else {
         /* The successor node itself takes z's place. */
         y = Min(Right(z));
         yColor = y->color;
         x = Right(y);
         if (Parent(y) == z) {
            x->parent = Off(y);
         } else {
            Transplant(y, x);
            y->right = z->right;
            Right(y)->parent = Off(y);
         }
         Transplant(z, y);
         y->left = z->left;
         Left(y)->parent = Off(y);
         y->color = z->color;
      }
      if (yColor == RBTREE_BLACK) {
         DeleteFixup(x);
      }
      Node *nil = Nil();
      nil->parent = nil->left = nil->right = Off(nil);
      nil->color = RBTREE_BLACK;
   }

   void DeleteFixup(Node *x)
   {
      while (Off(x) != Rec()->root && x->color == RBTREE_BLACK) {
         Node *p = Parent(x);
         int side = Off(x) == p->left ? 0 : 1;
         int other = 1 - side;
         Node *w = Child(p, other);

         if (w->color == RBTREE_RED) {
            w->color = RBTREE_BLACK;
            p->color = RBTREE_RED;
            Rotate(p, side);
            w = Child(p, other);
         }
         if (Child(w, side)->color == RBTREE_BLACK &&
             Child(w, other)->color == RBTREE_BLACK) {
            w->color = RBTREE_RED;
            x = p;
         } else {
            if (Child(w, other)->color == RBTREE_BLACK) {
               Child(w, side)->color = RBTREE_BLACK;
               w->color = RBTREE_RED;
               Rotate(w, other);
               w = Child(p, other);
            }
            w->color = p->color;
            p->color = RBTREE_BLACK;
            Child(w, other)->color = RBTREE_BLACK;
            Rotate(p, side);
            x = At(Rec()->root);
         }
      }
      x->color = RBTREE_BLACK;
   }

   MemPoolObject *obj_;
   const MemPool *pool_;
};


/*
 * Bytewise comparison of two strings whose first i bytes are known to be
 * equal; *shared receives the length of their common prefix.
 */
static inline int
CompareFrom(const char *a, const char *b, size_t i, size_t *shared)
{
   const uint8 *x = reinterpret_cast<const uint8 *>(a);
   const uint8 *y = reinterpret_cast<const uint8 *>(b);

   while (x[i] == y[i] && x[i] != 0) {
      i++;
   }
   *shared = i;
   return (int)x[i] - (int)y[i];
}

/* Key storage of the string maps: a private copy in the pool. */
template <class N>
struct StringKeyTraits {
   using Node = N;
   using Key = const char *;

   static bool Valid(const char *key) { return key != nullptr; }

   static const char *KeyOf(const MemPool *pool, const Node *n)
   {
      return static_cast<const char *>(MemPool_Addr(pool, n->key));
   }

   static bool StoreKey(const MemPool *pool, Node *n, const char *key)
   {
      size_t len = strlen(key) + 1;
      char *copy = static_cast<char *>(MemPool_Alloc(pool, len));
      if (copy == nullptr) {
         return false;
      }
      memcpy(copy, key, len);
      n->key = MemPool_Offset(pool, copy);
      return true;
   }

   static void FreeKey(const MemPool *pool, Node *n)
   {
      MemPool_Free(pool, MemPool_Addr(pool, n->key));
      n->key = 0;
   }

   static void AfterLink(const MemPool *, Node *, Node *, size_t) {}
};

struct StrTraits : StringKeyTraits<StrMapNode> {
   static constexpr bool kSkipShared = true;

   static int Compare(const MemPool *pool, const char *key, const Node *n,
                      size_t start, size_t *shared)
   {
      return CompareFrom(key, KeyOf(pool, n), start, shared);
   }
};

/*
 * A key that is a proper prefix of the other and ends in "/" compares
 * equal. That equality is not an order, so a subtree need not lie
 * bytewise between the nodes above it and the descent compares every
 * key from its start.
 */
struct PrefixTraits : StringKeyTraits<PrefixMapNode> {
   static constexpr bool kSkipShared = false;

   static int Compare(const MemPool *pool, const char *key, const Node *n,
                      size_t start, size_t *shared)
   {
      const char *stored = KeyOf(pool, n);
      int c = CompareFrom(key, stored, start, shared);
      size_t i = *shared;

      if (c != 0 && i > 0 && (key[i] == '\0' || stored[i] == '\0') &&
          key[i - 1] == '/') {
         return 0;
      }
      return c;
   }
};

struct IdTraits {
   using Node = IdMapNode;
   using Key = uint32;
   static constexpr bool kSkipShared = false;

   static bool Valid(uint32) { return true; }

   static int Compare(const MemPool *, uint32 key, const Node *n, size_t,
                      size_t *shared)
   {
      *shared = 0;
      int32 d = (int32)(key - n->key);
      return d < 0 ? -1 : d > 0;
   }

   static bool StoreKey(const MemPool *, Node *n, uint32 key)
   {
      n->key = key;
      return true;
   }

   static void FreeKey(const MemPool *, Node *) {}
   static void AfterLink(const MemPool *, Node *, Node *, size_t) {}
};

} // namespace rbtree

#endif /* RBTREEC_H */
