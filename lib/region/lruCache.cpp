/*
 * lruCache.cpp --
 *
 *    The LRU cache's table, probing and recency list. Every change of the
 *    table is finished before evict is called, so that the cache is
 *    consistent whenever a callback runs.
 */

#include <stdlib.h>

#include "log.h"
#include "lruCache.h"
#include "util.h"

/* Index of the recency head, the extra entry after the table. */
static inline uint32
LRUCacheHead(const LRUCache *cache)
{
   return cache->tableSize;
}

static void
LRUCacheUnlink(LRUCache *cache, uint32 i)
{
   LRUCacheEntry *e = cache->entries;

   e[e[i].prev].next = e[i].next;
   e[e[i].next].prev = e[i].prev;
   e[i].next = (uint16)i;
   e[i].prev = (uint16)i;
}

/* Makes entry i the most recently used. */
static void
LRUCacheLinkFront(LRUCache *cache, uint32 i)
{
   LRUCacheEntry *e = cache->entries;
   uint32 head = LRUCacheHead(cache);

   e[i].next = e[head].next;
   e[i].prev = (uint16)head;
   e[e[head].next].prev = (uint16)i;
   e[head].next = (uint16)i;
}

static void
LRUCacheReset(LRUCache *cache)
{
   for (uint32 i = 0; i <= cache->tableSize; i++) {
      cache->entries[i].state = LRU_CACHE_EMPTY;
      cache->entries[i].next = (uint16)i;
      cache->entries[i].prev = (uint16)i;
   }
   cache->count = 0;
}

/*
 * Probes for key from the home slot of hash: at most tableSize + 1 slots,
 * ending at an empty slot. Answers the slot of a hit or -1; *firstFree gets
 * the first slot passed that is not occupied (-1 when there was none).
 */
static int32
LRUCacheFind(LRUCache *cache, uint64 key, uint64 hash, int32 *firstFree)
{
   uint16 tag = (uint16)(hash >> 48);
   uint32 i = (uint32)(hash & cache->mask);

   *firstFree = -1;
   for (uint32 n = 0; n <= cache->tableSize; n++) {
      const LRUCacheEntry *e = &cache->entries[i];

      if (e->state == LRU_CACHE_OCCUPIED) {
         if (e->tag == tag && cache->equal(key, e->key)) {
            return (int32)i;
         }
      } else {
         if (*firstFree < 0) {
            *firstFree = (int32)i;
         }
         if (e->state == LRU_CACHE_EMPTY) {
            return -1;
         }
      }
      i = (i + 1) & cache->mask;
   }
   return -1;
}

static void
LRUCacheRelease(LRUCache *cache, uint64 key, uint64 value)
{
   if (cache->evict != NULL) {
      cache->evict(key, value);
   }
}

/* Removes the entry in slot i and releases its key and value. */
static void
LRUCacheRemoveAt(LRUCache *cache, uint32 i)
{
   LRUCacheEntry *e = &cache->entries[i];

   cache->count--;
   e->state = LRU_CACHE_DELETED;
   LRUCacheUnlink(cache, i);
   LRUCacheRelease(cache, e->key, e->value);
}

static void
LRUCacheStore(LRUCache *cache, uint32 i, uint64 hash, uint64 key, uint64 value)
{
   LRUCacheEntry *e = &cache->entries[i];

   e->state = LRU_CACHE_OCCUPIED;
   e->tag = (uint16)(hash >> 48);
   e->key = key;
   e->value = value;
   cache->count++;
   LRUCacheLinkFront(cache, i);
}


/*
 *-----------------------------------------------------------------------------
 * Interface
 *-----------------------------------------------------------------------------
 */

LRUCache *
LRUCache_Create(uint32 capacity, LRUCacheHashFn hash, LRUCacheEqualFn equal,
                LRUCacheEvictFn evict)
{
   LRUCache *cache;
   uint32 tableSize = 1;

   if (capacity > LRU_CACHE_MAX_CAPACITY) {
      Log_Warning("LRUCache: capacity %u is above the limit; using %u\n",
                  capacity, LRU_CACHE_MAX_CAPACITY);
      capacity = LRU_CACHE_MAX_CAPACITY;
   }
   while (tableSize < 2 * capacity) {
      tableSize <<= 1;
   }
   cache = (LRUCache *)Util_CallocOrPanic(1, sizeof *cache);
   cache->entries =
      (LRUCacheEntry *)Util_CallocOrPanic(tableSize + 1, sizeof(LRUCacheEntry));
   cache->mask = (uint16)(tableSize - 1);
   cache->capacity = capacity;
   cache->tableSize = tableSize;
   cache->hash = hash;
   cache->equal = equal;
   cache->evict = evict;
   LRUCacheReset(cache);
   return cache;
}

void
LRUCache_Destroy(LRUCache *cache)
{
   if (cache == NULL) {
      return;
   }
   LRUCache_Clear(cache);
   free(cache->entries);
   free(cache);
}

uint64
LRUCache_LookupHashed(LRUCache *cache, uint64 key, uint64 hash)
{
   int32 freeSlot;
   int32 i = LRUCacheFind(cache, key, hash, &freeSlot);

   if (i < 0) {
      return 0;
   }
   LRUCacheUnlink(cache, (uint32)i);
   LRUCacheLinkFront(cache, (uint32)i);
   return cache->entries[i].value;
}

void
LRUCache_Insert(LRUCache *cache, uint64 key, uint64 value)
{
   uint64 hash = cache->hash(key);
   int32 freeSlot;
   int32 i = LRUCacheFind(cache, key, hash, &freeSlot);

   if (i >= 0) {
      LRUCacheEntry *e = &cache->entries[i];

      LRUCacheUnlink(cache, (uint32)i);
      LRUCacheLinkFront(cache, (uint32)i);
      if (e->value != value) {
         uint64 oldKey = e->key;
         uint64 oldValue = e->value;

         e->key = key;
         e->value = value;
         LRUCacheRelease(cache, oldKey, oldValue);
      }
      return;
   }

   if (cache->count >= cache->capacity) {
      LRUCache_EvictOldest(cache);
      LRUCacheFind(cache, key, hash, &freeSlot);
   }
   if (freeSlot >= 0) {
      LRUCacheStore(cache, (uint32)freeSlot, hash, key, value);
   } else {
      /* Not reached while a full cache can evict; the pair never entered. */
      LRUCacheRelease(cache, key, value);
   }
}

Bool
LRUCache_Remove(LRUCache *cache, uint64 key)
{
   int32 freeSlot;
   int32 i = LRUCacheFind(cache, key, cache->hash(key), &freeSlot);

   if (i < 0) {
      return FALSE;
   }
   LRUCacheRemoveAt(cache, (uint32)i);
   return TRUE;
}

void
LRUCache_EvictOldest(LRUCache *cache)
{
   uint32 oldest = cache->entries[LRUCacheHead(cache)].prev;

   if (oldest != LRUCacheHead(cache)) {
      LRUCacheRemoveAt(cache, oldest);
   }
}

void
LRUCache_ForEach(LRUCache *cache, LRUCacheForEachFn fn, void *clientData)
{
   for (uint32 i = 0; i < cache->tableSize; i++) {
      const LRUCacheEntry *e = &cache->entries[i];
      if (e->state == LRU_CACHE_OCCUPIED) {
         fn(e->key, e->value, clientData);
      }
   }
}

void
LRUCache_Clear(LRUCache *cache)
{
   for (uint32 i = 0; i < cache->tableSize; i++) {
      const LRUCacheEntry *e = &cache->entries[i];
      if (e->state == LRU_CACHE_OCCUPIED) {
         LRUCacheRelease(cache, e->key, e->value);
      }
   }
   LRUCacheReset(cache);
}
