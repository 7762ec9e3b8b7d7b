/*
 * rbtree.cpp --
 *
 *    The four instances of the generic tree (rbtreeC.h) and their C
 *    interface, and the prefix sharing of PathKeyMap.
 *
 *    A PathKeyMap node's key is the first prefixLength bytes of a shared
 *    prefix block followed by a private suffix. When a new key shares at
 *    least 8 leading bytes with the closest node met on its descent, the
 *    two share a block: the new node takes a reference to that node's
 *    block when it covers the common bytes (rounded down to a multiple of
 *    8), else both move to a new block of exactly the common bytes.
 */

#include <stdlib.h>
#include <string.h>

#include "rbtreeC.h"

namespace rbtree {

/*
 * Prefix blocks: {u16 reference count, bytes, spare byte}. The count and
 * prefixLength are 16 bits wide, so a block never covers more than 65535
 * bytes and a full block is not shared further.
 */
enum : size_t {
   // The character bytes start right after the 16-bit count, so this is also the distance between
   // the address that is allocated or freed and the first prefix byte.
   PrefixHeader = sizeof(uint16),
   PrefixMaxLength = 0xFFFF,
   PrefixMaxRefs = 0xFFFF,
   // Has to stay a power of two, because AfterLink builds its rounding mask by subtracting 1 from
   // it.
   PrefixMinShared = 8,
};

// The count sits at the very start of the block, so the pointer returned here is also the one that
// PrefixRelease hands to MemPool_Free.
static uint16 *
PrefixRefs(const MemPool *pool, MemPoolOffset block)
{
   return static_cast<uint16 *>(MemPool_Addr(pool, block));
}

// The block does not record how many bytes it holds. Each node carries its own prefixLength, which
// may be smaller than what the block covers, so the bytes must be read with the node's length and
// not as a terminated string.
static const char *
PrefixBytes(const MemPool *pool, MemPoolOffset block)
{
   return reinterpret_cast<const char *>(PrefixRefs(pool, block)) + PrefixHeader;
}

// Drops one reference. Block 0 means "no prefix", so callers can pass a node's or key's prefix
// field without testing it first.
static void
PrefixRelease(const MemPool *pool, MemPoolOffset block)
{
   if (block != 0) {
      uint16 *refs = PrefixRefs(pool, block);
      if (--*refs == 0) {
         MemPool_Free(pool, refs);
      }
   }
}

/* A search key: a plain string, or bytes of a prefix block and a suffix. */
struct PathKey {
   // With prefix 0 this is the whole key; otherwise it is only what follows the first prefixLength
   // bytes.
   const char *suffix;
   MemPoolOffset prefix;
   // Has a meaning only while prefix is not 0.
   uint16 prefixLength;
};

// Key rules for PathKeyMap. Insert first stores the whole key privately through StoreKey, and
// AfterLink then tries to move its leading bytes into a shared block. Sharing changes only where
// the bytes are kept, never the key they spell, so it can run after the node is linked without
// upsetting the order.
struct PathKeyTraits {
   using Node = PathKeyMapNode;
   using Key = PathKey;
   // Compare is a plain byte order, so the tree may start it at the smaller of the two remembered
   // counts. With 12 bytes shared at the last left turn and 9 at the last right turn, the next
   // comparison starts at byte 9.
   static constexpr bool kSkipShared = true;

   static bool Valid(const PathKey &key) { return key.suffix != nullptr; }

   // A suffix offset of 0 means the prefix block covers the entire key; SwitchPrefix leaves nodes
   // in that state. Readers get an empty string instead of the pool address for offset 0.
   static const char *Suffix(const MemPool *pool, const Node *n)
   {
      return n->suffix == 0 ? "" :
             static_cast<const char *>(MemPool_Addr(pool, n->suffix));
   }

   /*
    * Compares the plain key with the stored prefix bytes, then with the
    * suffix. The callers never search with a prefix block of their own,
    * and comparing two prefixed keys is not supported.
    */
   static int Compare(const MemPool *pool, const PathKey &key, const Node *n,
                      size_t i, size_t *shared)
   {
      if (key.prefix != 0 && n->prefix != 0) {
         NOT_IMPLEMENTED();
      }
      const uint8 *k = reinterpret_cast<const uint8 *>(key.suffix);
      size_t pl = n->prefix == 0 ? 0 : n->prefixLength;

      // When the bytes already known to be equal cover the whole prefix, the block is not read at
      // all.
      if (i < pl) {
         const uint8 *p =
            reinterpret_cast<const uint8 *>(PrefixBytes(pool, n->prefix));
         for (; i < pl; i++) {
            // A key shorter than the prefix stops here at its terminator: prefix bytes come from
            // counts that end before a terminator, so they are never zero. The key is therefore
            // not read past its end.
            if (k[i] != p[i]) {
               *shared = i;
               // The bytes are subtracted as unsigned values, as CompareFrom does, so values from
               // 0x80 up sort above ASCII in both halves of the key.
               return (int)k[i] - (int)p[i];
            }
         }
      }
      // All pl prefix bytes match by now, so both strings continue at suffix position i - pl. With
      // pl 16 and i 20 the comparison starts at suffix byte 4; if it stops at suffix byte 5,
      // adding pl reports 21 shared bytes, counted from the start of the key as the descent and
      // AfterLink expect.
      int c = CompareFrom(key.suffix + pl, Suffix(pool, n), i - pl, shared);
      *shared += pl;
      return c;
   }

   // Takes over the reference that key.prefix stands for: on success it belongs to the node, on
   // failure it is released here, so the caller must not release it again. An empty key still gets
   // a one-byte private copy.
   static bool StoreKey(const MemPool *pool, Node *n, const PathKey &key)
   {
      size_t len = strlen(key.suffix) + 1;
      char *copy = static_cast<char *>(MemPool_Alloc(pool, len));
      if (copy == nullptr) {
         PrefixRelease(pool, key.prefix);
         return false;
      }
      memcpy(copy, key.suffix, len);
      n->suffix = MemPool_Offset(pool, copy);
      n->prefix = key.prefix;
      n->prefixLength = key.prefix == 0 ? 0 : key.prefixLength;
      return true;
   }

   // Clearing the fields matters for nodes supplied by the caller: Remove does not free those, and
   // they must not keep offsets to a released block or suffix.
   static void FreeKey(const MemPool *pool, Node *n)
   {
      PrefixRelease(pool, n->prefix);
      MemPool_Free(pool, MemPool_Addr(pool, n->suffix));
      n->prefix = 0;
      n->suffix = 0;
      n->prefixLength = 0;
   }

   /*
    * Moves a node to a block that covers len >= its current prefixLength
    * bytes of its key; the suffix loses the bytes the block now covers.
    */
   static void SwitchPrefix(const MemPool *pool, Node *n, MemPoolOffset block,
                            size_t len)
   {
      size_t oldLen = n->prefix == 0 ? 0 : n->prefixLength;
      char *suffix = static_cast<char *>(MemPool_Addr(pool, n->suffix));

      if (suffix != nullptr) {
         // With an old prefix of 12 bytes and a new one of 21, the suffix loses its first 9 bytes.
         // This is why len must not be below the old length.
         const char *rest = suffix + (len - oldLen);
         size_t restLen = strlen(rest);

         if (restLen == 0) {
            MemPool_Free(pool, suffix);
            n->suffix = 0;
         } else {
            char *copy = static_cast<char *>(MemPool_Alloc(pool, restLen + 1));
            if (copy != nullptr) {
               memcpy(copy, rest, restLen + 1);
               MemPool_Free(pool, suffix);
               n->suffix = MemPool_Offset(pool, copy);
            } else {
               // Without memory for a shorter copy the bytes are moved down inside the old buffer,
               // which merely stays larger than needed. The ranges can overlap, hence memmove. The
               // switch thus cannot fail halfway.
               memmove(suffix, rest, restLen + 1);
            }
         }
      }
      (*PrefixRefs(pool, block))++;
      // The new reference is taken before the old one is dropped, so a block that is both old and
      // new cannot reach zero and be freed in between.
      PrefixRelease(pool, n->prefix);
      n->prefix = block;
      n->prefixLength = (uint16)len;
   }

   /* A new block holding the first len bytes of n's key (n unprefixed). */
   static MemPoolOffset NewPrefix(const MemPool *pool, const Node *n,
                                  size_t len)
   {
      // Three extra bytes: two for the count and one for the trailing zero.
      char *block = static_cast<char *>(MemPool_Alloc(pool, len + 3));
      if (block == nullptr) {
         return 0;
      }
      // The count starts at zero because SwitchPrefix adds one for each node that moves to the
      // block. A new block must therefore be passed to SwitchPrefix, or nothing will ever release
      // it.
      uint16 zero = 0;
      memcpy(block, &zero, sizeof zero);
      memcpy(block + PrefixHeader, Suffix(pool, n), len);
      block[PrefixHeader + len] = '\0';
      return MemPool_Offset(pool, block);
   }

   // Sharing is only a saving of memory: if a block cannot be allocated, the nodes keep their
   // present storage and the insertion still succeeds.
   static void AfterLink(const MemPool *pool, Node *n, Node *closest,
                         size_t shared)
   {
      // There is no closest node when the tree was empty. Seven shared bytes are too few, and a
      // node that already has a block is left alone.
      if (closest == nullptr || shared < PrefixMinShared || n->prefix != 0) {
         return;
      }
      size_t len = shared < PrefixMaxLength ? shared : PrefixMaxLength;
      // With 21 shared bytes this gives 16. A closest node whose prefixLength is 18 is good
      // enough, and the new node uses 18 bytes of its block; with 40 it uses the first 21. With 12
      // the test below fails and both nodes move to a new 21-byte block.
      size_t floor8 = len & ~(size_t)(PrefixMinShared - 1);

      if (closest->prefix != 0 && closest->prefixLength >= floor8) {
         if (*PrefixRefs(pool, closest->prefix) < PrefixMaxRefs) {
            SwitchPrefix(pool, n, closest->prefix,
                         len < closest->prefixLength ? len :
                                                       closest->prefixLength);
            return;
         }
         /* The block is full: the new node gets one of its own. */
         MemPoolOffset block = NewPrefix(pool, n, len);
         if (block != 0) {
            SwitchPrefix(pool, n, block, len);
         }
         return;
      }
      // The bytes are copied from the new node while its suffix still holds the full key, so this
      // has to come before SwitchPrefix shortens it.
      MemPoolOffset block = NewPrefix(pool, n, len);
      if (block != 0) {
         SwitchPrefix(pool, n, block, len);
         // The closest node's prefixLength is below floor8 here, and so below len, which meets
         // SwitchPrefix's precondition. Its old block loses one reference and goes away if this
         // was the last.
         SwitchPrefix(pool, closest, block, len);
      }
   }
};

} // namespace rbtree

using rbtree::Tree;

// Makes a short-lived handle that holds only pointers into the object. The cast treats the
// object's own address as a MemPoolObject, so hdr has to be at offset 0 in every map type.
template <class T>
static Tree<T>
TreeOf(const void *obj)
{
   return Tree<T>(static_cast<const MemPoolObject *>(obj));
}

/* Allocates an object from the pool, copies the pool and initialises it. */
template <class T, class Obj>
static Obj *
TreeCreate(const MemPool *pool, typename T::Node *sentinel)
{
   Obj *obj = static_cast<Obj *>(MemPool_Calloc(pool, 1, sizeof(Obj)));
   if (obj == nullptr) {
      return nullptr;
   }
   // The pool must be in the header before Init runs, since Init allocates the record and sentinel
   // through it.
   obj->hdr.pool = *pool;
   obj->hdr.owned = TRUE;
   if (!TreeOf<T>(obj).Init(sentinel)) {
      // Init has already freed its own partial allocations when it fails, so only the object is
      // left.
      MemPool_Free(pool, obj);
      return nullptr;
   }
   return obj;
}

template <class T, class Obj>
static void
TreeDestroy(Obj *obj)
{
   if (obj == nullptr) {
      return;
   }
   // The header lies inside the memory about to be freed, so the pool is copied out first.
   MemPool pool = obj->hdr.pool;
   TreeOf<T>(obj).DestroyRecord();
   // An object set up by an Attach function is zeroed and so not owned; its storage stays with the
   // caller.
   if (obj->hdr.owned) {
      MemPool_Free(&pool, obj);
   }
}

// Exchanges the contents of the two records, not the record pointers, so other handles attached to
// either record see the change too. Root and sentinel must move together because the nodes mark
// missing children with their own tree's sentinel offset. Offsets count from the pool's base, so
// both trees must use the same pool. The ownership flag is not exchanged, hence the check that it
// is equal.
template <class Obj>
static void
TreeSwap(Obj *a, Obj *b)
{
   auto *ra = static_cast<RbTreeRecord *>(a->hdr.record);
   auto *rb = static_cast<RbTreeRecord *>(b->hdr.record);
   VERIFY(ra->ownsSentinel == rb->ownsSentinel);
   std::swap(ra->root, rb->root);
   std::swap(ra->sentinel, rb->sentinel);
   std::swap(ra->count, rb->count);
}

/* The operations that do not depend on how a key is passed. */
#define RBTREE_DEFINE_COMMON(T, TRAITS)                                     \
   T *T##_Create(void)                                                      \
   {                                                                        \
      MemPool pool;                                                         \
      MemPool_InitStdHeap(&pool);                                           \
      return TreeCreate<TRAITS, T>(&pool, NULL);                            \
   }                                                                        \
   T *T##_CreateInPool(const MemPool *pool)                                 \
   {                                                                        \
      return TreeCreate<TRAITS, T>(pool, NULL);                             \
   }                                                                        \
   T *T##_CreateWithSentinel(const MemPool *pool, T##Node *sentinel)        \
   {                                                                        \
      return TreeCreate<TRAITS, T>(pool, sentinel);                         \
   }                                                                        \
   Bool T##_Init(T *tree, T##Node *sentinel)                                \
   {                                                                        \
      return TreeOf<TRAITS>(tree).Init(sentinel);                           \
   }                                                                        \
   void T##_Attach(T *tree, const MemPool *pool, MemPoolOffset record)      \
   {                                                                        \
      memset(tree, 0, sizeof *tree);                                        \
      tree->hdr.pool = *pool;                                               \
      tree->hdr.record = MemPool_Addr(pool, record);                        \
   }                                                                        \
   void T##_Destroy(T *tree) { TreeDestroy<TRAITS>(tree); }                 \
   void T##_Clear(T *tree) { TreeOf<TRAITS>(tree).Clear(); }                \
   uint32 T##_Count(const T *tree)                                          \
   {                                                                        \
      return static_cast<const RbTreeRecord *>(tree->hdr.record)->count;    \
   }                                                                        \
   MemPoolFreeValueFn T##_SetFreeValue(T *tree, MemPoolFreeValueFn fn)      \
   {                                                                        \
      return MemPoolObject_SetFreeValue(&tree->hdr, fn);                    \
   }                                                                        \
   MemPoolFreeValueExFn T##_SetFreeValueEx(T *tree, MemPoolFreeValueExFn fn)\
   {                                                                        \
      return MemPoolObject_SetFreeValueEx(&tree->hdr, fn);                  \
   }                                                                        \
   void T##_Remove(T *tree, T##Node *node)                                  \
   {                                                                        \
      TreeOf<TRAITS>(tree).Remove(node);                                    \
   }                                                                        \
   void T##_RemoveRange(T *tree, T##Node *first, T##Node *end)              \
   {                                                                        \
      auto t = TreeOf<TRAITS>(tree);                                        \
      while (first != NULL && first != end) {                               \
         T##Node *next = t.Next(first);                                     \
         t.Remove(first);                                                   \
         first = next;                                                      \
      }                                                                     \
   }                                                                        \
   void T##_Swap(T *tree, T *other) { TreeSwap(tree, other); }              \
   T##Node *T##_First(const T *tree) { return TreeOf<TRAITS>(tree).First(); }\
   T##Node *T##_Next(const T *tree, const T##Node *node)                    \
   {                                                                        \
      return TreeOf<TRAITS>(tree).Next(node);                               \
   }                                                                        \
   T##Node *T##_Prev(const T *tree, const T##Node *node)                    \
   {                                                                        \
      return TreeOf<TRAITS>(tree).Prev(node);                               \
   }

/* The keyed operations; MAKEKEY turns the caller's key into a search key. */
#define RBTREE_DEFINE_KEYED(T, TRAITS, KEY, MAKEKEY)                        \
   T##Node *T##_Insert(T *tree, KEY key, uint64 value)                      \
   {                                                                        \
      return TreeOf<TRAITS>(tree).Insert(NULL, MAKEKEY(key), value);        \
   }                                                                        \
   T##Node *T##_InsertNode(T *tree, T##Node *node, KEY key, uint64 value)   \
   {                                                                        \
      return TreeOf<TRAITS>(tree).Insert(node, MAKEKEY(key), value);        \
   }                                                                        \
   T##Node *T##_Find(const T *tree, KEY key)                                \
   {                                                                        \
      return TreeOf<TRAITS>(tree).Find(MAKEKEY(key));                       \
   }                                                                        \
   T##Node *T##_LowerBound(const T *tree, KEY key)                          \
   {                                                                        \
      return TreeOf<TRAITS>(tree).Bound(MAKEKEY(key), false);               \
   }                                                                        \
   T##Node *T##_UpperBound(const T *tree, KEY key)                          \
   {                                                                        \
      return TreeOf<TRAITS>(tree).Bound(MAKEKEY(key), true);                \
   }

#define RBTREE_SAME_KEY(k) (k)
// Caller keys are always plain strings, so the block offset is 0. A null string is turned away by
// Valid, and the operation returns null.
#define RBTREE_PATH_KEY(k) (rbtree::PathKey{(k), 0, 0})

extern "C" {

// Each pair of macros below emits the functions of one map. RemoveRange fetches the successor
// before removing a node, as the removal may free it; a null end removes everything from first
// onward. IdMap compares by signed difference, so ids may wrap: 0xFFFFFFFF against a stored 1
// gives -2 and sorts before it, an order that holds while the ids in a tree span less than 2^31.
RBTREE_DEFINE_COMMON(StrMap, rbtree::StrTraits)
RBTREE_DEFINE_KEYED(StrMap, rbtree::StrTraits, const char *, RBTREE_SAME_KEY)
RBTREE_DEFINE_COMMON(PrefixMap, rbtree::PrefixTraits)
RBTREE_DEFINE_KEYED(PrefixMap, rbtree::PrefixTraits, const char *,
                    RBTREE_SAME_KEY)
RBTREE_DEFINE_COMMON(PathKeyMap, rbtree::PathKeyTraits)
RBTREE_DEFINE_KEYED(PathKeyMap, rbtree::PathKeyTraits, const char *,
                    RBTREE_PATH_KEY)
RBTREE_DEFINE_COMMON(IdMap, rbtree::IdTraits)
RBTREE_DEFINE_KEYED(IdMap, rbtree::IdTraits, uint32, RBTREE_SAME_KEY)


const char *
StrMap_NodeKey(const StrMap *tree, const StrMapNode *node)
{
   // The result points at the node's own copy of the key in the pool and is valid only until the
   // node is removed.
   return rbtree::StrTraits::KeyOf(&tree->hdr.pool, node);
}


const char *
PrefixMap_NodeKey(const PrefixMap *tree, const PrefixMapNode *node)
{
   return rbtree::PrefixTraits::KeyOf(&tree->hdr.pool, node);
}


// Joins prefix and suffix in buf, since the key is not stored in one piece. Returns the key's
// length, or -1 when it did not fit; buf then holds a terminated, shortened key.
int
PathKeyMap_NodeKey(const PathKeyMap *tree, const PathKeyMapNode *node,
                   char *buf, size_t size)
{
   const MemPool *pool = &tree->hdr.pool;
   size_t pl = node->prefix == 0 ? 0 : node->prefixLength;
   const char *suffix = rbtree::PathKeyTraits::Suffix(pool, node);
   size_t sl = strlen(suffix);
   size_t len = pl + sl;

   // There is no room even for the terminator, so buf is not touched. The test also keeps size - 1
   // below from wrapping around.
   if (size == 0) {
      return -1;
   }
   // For an 8-byte prefix and a 5-byte suffix, size 10 gives fit 9: eight prefix bytes, one suffix
   // byte, the terminator at index 9 and a result of -1. Size 14 is the smallest that returns 13.
   size_t fit = len < size - 1 ? len : size - 1;
   size_t fromPrefix = fit < pl ? fit : pl;
   if (fromPrefix != 0) {
      memcpy(buf, rbtree::PrefixBytes(pool, node->prefix), fromPrefix);
   }
   memcpy(buf + fromPrefix, suffix, fit - fromPrefix);
   buf[fit] = '\0';
   return fit == len ? (int)len : -1;
}

} // extern "C"
