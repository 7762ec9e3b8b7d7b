/*
 * lruCache.h --
 *
 *    A fixed-capacity hash cache of machine-word keys and values with
 *    least-recently-used eviction. The entries live in one open-addressing
 *    table of at least twice the capacity, with linear probing and a 16-bit
 *    tag of each key's hash; a circular recency list runs through them by
 *    16-bit index, headed by one extra entry after the table.
 *
 *    The cache calls back to hash and compare keys and to release keys and
 *    values that leave it: evict runs exactly once for every key and value
 *    that leave, whether replaced, removed, evicted, or cleared. A stored
 *    value of 0 cannot be told from a miss. There is no lock inside.
 */

#ifndef LRU_CACHE_H
#define LRU_CACHE_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The largest capacity: recency links are 16-bit indices. */
#define LRU_CACHE_MAX_CAPACITY 16384

/* Entry states. */
#define LRU_CACHE_OCCUPIED 0
#define LRU_CACHE_EMPTY    1  /* never used since the last clear */
#define LRU_CACHE_DELETED  2

typedef uint64 (*LRUCacheHashFn)(uint64 key);
typedef Bool (*LRUCacheEqualFn)(uint64 key, uint64 storedKey);
typedef void (*LRUCacheEvictFn)(uint64 key, uint64 value);
typedef void (*LRUCacheForEachFn)(uint64 key, uint64 value, void *clientData);

typedef struct LRUCacheEntry {
   uint16 state;
   uint16 next;   /* toward the least recently used */
   uint16 prev;   /* toward the most recently used */
   uint16 tag;    /* the top 16 bits of the key's hash */
   uint64 key;
   uint64 value;
} LRUCacheEntry;

typedef struct LRUCache {
   LRUCacheEntry *entries;  /* tableSize entries, then the recency head */
   uint16 mask;             /* tableSize - 1 */
   uint32 capacity;
   uint32 tableSize;        /* a power of two >= 2 * capacity, at least 1 */
   uint32 count;
   LRUCacheHashFn hash;
   LRUCacheEqualFn equal;
   LRUCacheEvictFn evict;   /* may be NULL */
} LRUCache;

/*
 * A capacity above LRU_CACHE_MAX_CAPACITY is cut to it (with a warning); a
 * capacity of 0 still holds one entry.
 */
LRUCache *LRUCache_Create(uint32 capacity, LRUCacheHashFn hash,
                          LRUCacheEqualFn equal, LRUCacheEvictFn evict);
/* Clears the cache (evict runs for every entry) and frees it; NULL is ignored. */
void LRUCache_Destroy(LRUCache *cache);

/* The value of key, found with the given hash of it, or 0; a hit becomes
 * the most recently used entry. */
uint64 LRUCache_LookupHashed(LRUCache *cache, uint64 key, uint64 hash);
/*
 * Inserts or replaces. A new value for a present key evicts the old one;
 * the same value only refreshes the entry's recency. A full cache evicts
 * its least recently used entry first.
 */
void LRUCache_Insert(LRUCache *cache, uint64 key, uint64 value);
/* Removes key (evict runs); FALSE when it is not held. */
Bool LRUCache_Remove(LRUCache *cache, uint64 key);
void LRUCache_EvictOldest(LRUCache *cache);
/* Every held entry, in table order. */
void LRUCache_ForEach(LRUCache *cache, LRUCacheForEachFn fn, void *clientData);
/* Evicts every entry in table order and marks every slot empty. */
void LRUCache_Clear(LRUCache *cache);

#ifdef __cplusplus
}
#endif

#endif /* LRU_CACHE_H */
