/*
 * hashTable.cpp --
 *
 *    Chained hash table with a power-of-two bucket count. New entries go to
 *    the front of their chain; in an atomic table that happens by
 *    compare-and-swap of the bucket head, and values change by
 *    compare-and-swap or exchange, so readers and writers need no lock.
 */

#include <ctype.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <type_traits>

#include "hashTable.h"
#include "util.h"
#include "vm_assert.h"

typedef struct HashTableEntry {
   struct HashTableEntry *next;
   const void *key;
   void *clientData;
} HashTableEntry;

/*
 * Entries of string tables also keep the key's hash before folding and its
 * length, so that a mismatch rarely reaches the key's bytes and a match
 * compares them without looking for the NUL. A copied key's bytes follow
 * the record in the same block.
 */
typedef struct HashTableStringEntry {
   HashTableEntry base;
   size_t len;
   uint32 hash;
   char keyBytes[]; /* a copied key */
} HashTableStringEntry;

struct HashTable {
   uint32 numBuckets;
   uint32 numBits;
   uint32 keyType;
   Bool atomic;
   Bool copyKey;
   HashTableFreeEntryFn freeEntryFn;
   HashTableEntry **buckets;
   uint32 numEntries;
   uint32 foldShift; /* first shift of the fold; 32 when there is none */
};

/* A lookup key with what its kind needs for the walk. */
typedef struct HashTableKey {
   const void *key;
   uint32 hash; /* before folding */
   size_t len;  /* string kinds */
} HashTableKey;

/*
 * Loads and stores of the shared words. Plain tables use ordinary accesses;
 * atomic ones publish with release and read with acquire.
 */
static inline HashTableEntry *
HashTableLoadHead(const HashTable *ht, uint32 bucket)
{
   if (ht->atomic) {
      return __atomic_load_n(&ht->buckets[bucket], __ATOMIC_ACQUIRE);
   }
   return ht->buckets[bucket];
}

static inline void *
HashTableLoadValue(const HashTable *ht, HashTableEntry *e)
{
   if (ht->atomic) {
      return __atomic_load_n(&e->clientData, __ATOMIC_ACQUIRE);
   }
   return e->clientData;
}

/* Rotation left by 1 to 31 bits. */
static inline uint32
HashTableRotl(uint32 h, int n)
{
   return (h << n) | (h >> (32 - n));
}

/*
 * h = rotate-left(h XOR c, 5) over the bytes. Rotation distributes over
 * XOR, so eight steps are rotate-left(h, 40) XOR each byte rotated by
 * 5 times its distance from the block's end, and four steps the same with
 * 20; the serial dependency is one step per block.
 */
static inline uint32
HashTableStringHash(const unsigned char *s, size_t len)
{
   size_t i = 0;
   uint32 h = 0;

   for (; i + 8 <= len; i += 8) {
      uint32 mix = HashTableRotl(s[i], 8) ^ HashTableRotl(s[i + 1], 3) ^
                   HashTableRotl(s[i + 2], 30) ^ HashTableRotl(s[i + 3], 25) ^
                   ((uint32)s[i + 4] << 20) ^ ((uint32)s[i + 5] << 15) ^
                   ((uint32)s[i + 6] << 10) ^ ((uint32)s[i + 7] << 5);
      h = HashTableRotl(h, 8) ^ mix;
   }
   if (i + 4 <= len) {
      uint32 mix = ((uint32)s[i] << 20) ^ ((uint32)s[i + 1] << 15) ^
                   ((uint32)s[i + 2] << 10) ^ ((uint32)s[i + 3] << 5);
      h = HashTableRotl(h, 20) ^ mix;
      i += 4;
   }
   for (; i < len; i++) {
      h = HashTableRotl(h ^ s[i], 5);
   }
   return h;
}

/*
 * Per key kind: the lookup key with its 32-bit hash before folding, and
 * the test of an entry against it. The kind is a template argument so that
 * each walk is compiled for one kind.
 */
template <uint32 kind>
static inline HashTableKey
HashTableMakeKey(const void *key)
{
   HashTableKey k;

   k.key = key;
   if constexpr (kind == HashTableKeyString) {
      k.len = strlen((const char *)key);
      k.hash = HashTableStringHash((const unsigned char *)key, k.len);
   } else if constexpr (kind == HashTableKeyCaselessString) {
      const unsigned char *s = (const unsigned char *)key;
      uint32 h = 0;
      for (; *s; s++) {
         h = HashTableRotl(h ^ (uint32)tolower(*s), 5);
      }
      k.hash = h;
      k.len = (size_t)(s - (const unsigned char *)key);
   } else {
      uint64 v = (uint64)(uintptr_t)key;
      k.hash = (uint32)((v ^ (v >> 32)) * 48271);
      k.len = 0;
   }
   return k;
}

/* Whether two strings of the same length 'len' have the same bytes. */
static inline Bool
HashTableSameBytes(const char *a, const char *b, size_t len)
{
   uint64 x, y;
   uint32 u, v;

   if (len >= 8) {
      for (size_t i = 0; i + 8 < len; i += 8) {
         memcpy(&x, a + i, 8);
         memcpy(&y, b + i, 8);
         if (x != y) {
            return FALSE;
         }
      }
      /* The last eight bytes, overlapping the ones already compared. */
      memcpy(&x, a + len - 8, 8);
      memcpy(&y, b + len - 8, 8);
      return x == y;
   }
   if (len >= 4) {
      memcpy(&u, a, 4);
      memcpy(&v, b, 4);
      if (u != v) {
         return FALSE;
      }
      memcpy(&u, a + len - 4, 4);
      memcpy(&v, b + len - 4, 4);
      return u == v;
   }
   for (size_t i = 0; i < len; i++) {
      if (a[i] != b[i]) {
         return FALSE;
      }
   }
   return TRUE;
}

template <uint32 kind>
static inline Bool
HashTableEntryMatches(const HashTableEntry *e, const HashTableKey &k)
{
   if constexpr (kind == HashTableKeyInt) {
      return e->key == k.key;
   } else {
      const HashTableStringEntry *se = (const HashTableStringEntry *)e;
      if (se->hash != k.hash) {
         return FALSE;
      }
      if (se->len != k.len) {
         return FALSE;
      }
      if constexpr (kind == HashTableKeyCaselessString) {
         return strcasecmp((const char *)e->key, (const char *)k.key) == 0;
      } else {
         return HashTableSameBytes((const char *)e->key, (const char *)k.key,
                                   k.len);
      }
   }
}

/*
 * The bucket of a hash: folded into numBits bits. Folding until the value
 * fits leaves the XOR of all its numBits-wide pieces, which shifts by
 * numBits, 2 numBits, 4 numBits ... gather in fewer steps.
 */
static inline uint32
HashTableComputeHash(const HashTable *ht, uint32 h)
{
   for (uint32 shift = ht->foldShift; shift < 32; shift <<= 1) {
      h ^= h >> shift;
   }
   return h & (ht->numBuckets - 1);
}

/* First entry of the chain whose key equals. */
template <uint32 kind>
static inline HashTableEntry *
HashTableLookupInBucket(HashTableEntry *head, const HashTableKey &k)
{
   for (HashTableEntry *e = head; e != NULL; e = e->next) {
      if (HashTableEntryMatches<kind>(e, k)) {
         return e;
      }
   }
   return NULL;
}

template <uint32 kind>
static inline HashTableEntry *
HashTableFindAs(const HashTable *ht, const void *key)
{
   HashTableKey k = HashTableMakeKey<kind>(key);
   return HashTableLookupInBucket<kind>(
      HashTableLoadHead(ht, HashTableComputeHash(ht, k.hash)), k);
}

/*
 * Runs 'body' with the table's key kind as a compile-time constant (a
 * std::integral_constant, usable as a template argument).
 */
template <typename Body>
static inline auto
HashTableWithKind(const HashTable *ht, Body body)
{
   switch (ht->keyType) {
   case HashTableKeyString:
      return body(std::integral_constant<uint32, HashTableKeyString>());
   case HashTableKeyCaselessString:
      return body(std::integral_constant<uint32, HashTableKeyCaselessString>());
   case HashTableKeyInt:
      return body(std::integral_constant<uint32, HashTableKeyInt>());
   default:
      NOT_REACHED();
   }
}

static HashTableEntry *
HashTableFind(const HashTable *ht, const void *key)
{
   return HashTableWithKind(ht, [&](auto kind) {
      return HashTableFindAs<kind>(ht, key);
   });
}

static void
HashTableFreeEntry(const HashTable *ht, HashTableEntry *e, Bool freeValue)
{
   /* A copied key lives in the entry's own block. */
   if (freeValue && ht->freeEntryFn != NULL) {
      ht->freeEntryFn(e->clientData);
   }
   free(e);
}

/* A new entry for the key, not yet linked. */
template <uint32 kind>
static HashTableEntry *
HashTableNewEntry(const HashTable *ht, const HashTableKey &k, void *value)
{
   HashTableEntry *e;

   if constexpr (kind == HashTableKeyInt) {
      e = (HashTableEntry *)Util_MallocOrPanic(sizeof *e);
      e->key = k.key;
   } else {
      HashTableStringEntry *se;
      size_t size = offsetof(HashTableStringEntry, keyBytes);

      if (ht->copyKey) {
         size += k.len + 1;
      }
      se = (HashTableStringEntry *)Util_MallocOrPanic(size);
      se->len = k.len;
      se->hash = k.hash;
      e = &se->base;
      if (ht->copyKey) {
         memcpy(se->keyBytes, k.key, k.len + 1);
         e->key = se->keyBytes;
      } else {
         e->key = k.key;
      }
   }
   e->clientData = value;
   return e;
}

/*
 * Returns the entry already holding the key, or NULL after inserting a new
 * entry with the value at the front of the key's chain.
 */
template <uint32 kind>
static HashTableEntry *
HashTableInsertOrFindAs(HashTable *ht, const void *key, void *value)
{
   HashTableKey k = HashTableMakeKey<kind>(key);
   uint32 bucket = HashTableComputeHash(ht, k.hash);
   HashTableEntry *entry = NULL;

   for (;;) {
      HashTableEntry *head = HashTableLoadHead(ht, bucket);
      HashTableEntry *found = HashTableLookupInBucket<kind>(head, k);

      if (found != NULL) {
         if (entry != NULL) {
            HashTableFreeEntry(ht, entry, FALSE);
         }
         return found;
      }
      if (entry == NULL) {
         entry = HashTableNewEntry<kind>(ht, k, value);
      }
      entry->next = head;
      if (ht->atomic) {
         if (__atomic_compare_exchange_n(&ht->buckets[bucket], &head, entry,
                                         FALSE, __ATOMIC_RELEASE,
                                         __ATOMIC_RELAXED)) {
            __atomic_fetch_add(&ht->numEntries, 1, __ATOMIC_RELAXED);
            return NULL;
         }
      } else {
         ht->buckets[bucket] = entry;
         ht->numEntries++;
         return NULL;
      }
   }
}

static HashTableEntry *
HashTableInsertOrFind(HashTable *ht, const void *key, void *value)
{
   return HashTableWithKind(ht, [&](auto kind) {
      return HashTableInsertOrFindAs<kind>(ht, key, value);
   });
}

HashTable *
HashTable_Alloc(uint32 numBuckets, int flags, HashTableFreeEntryFn freeFn)
{
   HashTable *ht;

   if (numBuckets == 0 || (numBuckets & (numBuckets - 1)) != 0) {
      Panic("%s only takes powers of 2 \n", "HashTable_Alloc");
   }
   VERIFY((flags & HashTableKeyMask) <= HashTableKeyInt);

   ht = (HashTable *)Util_MallocOrPanic(sizeof *ht);
   ht->numBuckets = numBuckets;
   ht->numBits = (uint32)__builtin_ctz(numBuckets);
   ht->foldShift = ht->numBits == 0 ? 32 : ht->numBits;
   ht->keyType = (uint32)(flags & HashTableKeyMask);
   ht->atomic = (flags & HashTableFlagAtomic) != 0;
   ht->copyKey = (flags & HashTableFlagCopyKey) != 0;
   ht->freeEntryFn = freeFn;
   ht->buckets = (HashTableEntry **)Util_CallocOrPanic(numBuckets,
                                                        sizeof *ht->buckets);
   ht->numEntries = 0;
   return ht;
}

HashTable *
HashTable_AllocOnce(HashTable **var, uint32 numBuckets, int flags,
                    HashTableFreeEntryFn freeFn)
{
   HashTable *ht = __atomic_load_n(var, __ATOMIC_ACQUIRE);
   HashTable *expected = NULL;

   if (ht != NULL) {
      return ht;
   }
   ht = HashTable_Alloc(numBuckets, flags, freeFn);
   if (!__atomic_compare_exchange_n(var, &expected, ht, FALSE,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      HashTable_Free(ht);
      ht = expected;
   }
   return ht;
}

void
HashTable_Clear(HashTable *ht)
{
   ht->numEntries = 0;
   for (uint32 i = 0; i < ht->numBuckets; i++) {
      HashTableEntry *e;
      while ((e = ht->buckets[i]) != NULL) {
         ht->buckets[i] = e->next;
         HashTableFreeEntry(ht, e, TRUE);
      }
   }
}

void
HashTable_ClearUnsafe(HashTable *ht)
{
   HashTable_Clear(ht);
}

void
HashTable_Free(HashTable *ht)
{
   if (ht == NULL) {
      return;
   }
   HashTable_Clear(ht);
   free(ht->buckets);
   free(ht);
}

void
HashTable_FreeUnsafe(HashTable *ht)
{
   HashTable_Free(ht);
}

/*
 * One lookup body per key kind, kept apart so that the integer walk needs
 * no registers saved for the string calls.
 */
template <uint32 kind>
static __attribute__((noinline, hot)) Bool
HashTableLookupAs(const HashTable *ht, const void *key, void **value)
{
   HashTableEntry *e = HashTableFindAs<kind>(ht, key);

   if (e == NULL) {
      return FALSE;
   }
   if (value != NULL) {
      *value = HashTableLoadValue(ht, e);
   }
   return TRUE;
}

__attribute__((hot)) Bool
HashTable_Lookup(const HashTable *ht, const void *key, void **value)
{
   return HashTableWithKind(ht, [&](auto kind) {
      return HashTableLookupAs<kind>(ht, key, value);
   });
}

__attribute__((hot)) Bool
HashTable_Insert(HashTable *ht, const void *key, void *value)
{
   return HashTableInsertOrFind(ht, key, value) == NULL;
}

void *
HashTable_LookupOrInsert(HashTable *ht, const void *key, void *value)
{
   HashTableEntry *e = HashTableInsertOrFind(ht, key, value);
   return e == NULL ? value : HashTableLoadValue(ht, e);
}

Bool
HashTable_ReplaceOrInsert(HashTable *ht, const void *key, void *value)
{
   HashTableEntry *e = HashTableInsertOrFind(ht, key, value);
   void *old;

   if (e == NULL) {
      return FALSE;
   }
   if (ht->atomic) {
      old = __atomic_exchange_n(&e->clientData, value, __ATOMIC_ACQ_REL);
   } else {
      old = e->clientData;
      e->clientData = value;
   }
   /* Storing the value that is already there must not free it. */
   if (ht->freeEntryFn != NULL && old != value) {
      ht->freeEntryFn(old);
   }
   return TRUE;
}

Bool
HashTable_ReplaceIfEqual(HashTable *ht, const void *key, void *oldValue,
                         void *newValue)
{
   HashTableEntry *e = HashTableFind(ht, key);
   if (e == NULL) {
      return FALSE;
   }
   if (ht->atomic) {
      void *expected = oldValue;
      if (!__atomic_compare_exchange_n(&e->clientData, &expected, newValue,
                                       FALSE, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE)) {
         return FALSE;
      }
   } else {
      if (e->clientData != oldValue) {
         return FALSE;
      }
      e->clientData = newValue;
   }
   if (ht->freeEntryFn != NULL && oldValue != newValue) {
      ht->freeEntryFn(oldValue);
   }
   return TRUE;
}

/* Unlinks the key's entry; the caller decides what happens to the value. */
template <uint32 kind>
static HashTableEntry *
HashTableUnlinkAs(HashTable *ht, const void *key)
{
   HashTableKey k = HashTableMakeKey<kind>(key);
   uint32 bucket = HashTableComputeHash(ht, k.hash);

   for (HashTableEntry **link = &ht->buckets[bucket]; *link != NULL;
        link = &(*link)->next) {
      HashTableEntry *e = *link;
      if (HashTableEntryMatches<kind>(e, k)) {
         *link = e->next;
         ht->numEntries--;
         return e;
      }
   }
   return NULL;
}

static HashTableEntry *
HashTableUnlink(HashTable *ht, const void *key)
{
   return HashTableWithKind(ht, [&](auto kind) {
      return HashTableUnlinkAs<kind>(ht, key);
   });
}

Bool
HashTable_Delete(HashTable *ht, const void *key)
{
   HashTableEntry *e = HashTableUnlink(ht, key);

   if (e == NULL) {
      return FALSE;
   }
   HashTableFreeEntry(ht, e, TRUE);
   return TRUE;
}

Bool
HashTable_LookupAndDelete(HashTable *ht, const void *key, void **value)
{
   HashTableEntry *e = HashTableUnlink(ht, key);

   if (e == NULL) {
      return FALSE;
   }
   if (value != NULL) {
      *value = e->clientData;
   }
   HashTableFreeEntry(ht, e, FALSE);
   return TRUE;
}

uint32
HashTable_GetNumElements(const HashTable *ht)
{
   return ht->atomic ? __atomic_load_n(&ht->numEntries, __ATOMIC_RELAXED)
                     : ht->numEntries;
}

/* A new array of every key (or every value), in bucket and chain order. */
static void **
HashTableCollect(const HashTable *ht, Bool keys, size_t *count)
{
   void **items;
   size_t n = 0;

   *count = HashTable_GetNumElements(ht);
   if (*count == 0) {
      return NULL;
   }
   items = (void **)Util_CallocOrPanic(*count, sizeof *items);
   for (uint32 i = 0; i < ht->numBuckets; i++) {
      for (HashTableEntry *e = ht->buckets[i]; e != NULL && n < *count;
           e = e->next) {
         items[n++] = keys ? (void *)e->key : e->clientData;
      }
   }
   return items;
}

void
HashTable_KeyArray(const HashTable *ht, const void ***keys, size_t *count)
{
   *keys = (const void **)HashTableCollect(ht, TRUE, count);
}

void
HashTable_ValueArray(const HashTable *ht, void ***values, size_t *count)
{
   *values = HashTableCollect(ht, FALSE, count);
}

int
HashTable_ForEach(const HashTable *ht, HashTableForEachCallback cb,
                  void *clientData)
{
   for (uint32 i = 0; i < ht->numBuckets; i++) {
      for (HashTableEntry *e = ht->buckets[i]; e != NULL; e = e->next) {
         int result = cb(e->key, e->clientData, clientData);
         if (result != 0) {
            return result;
         }
      }
   }
   return 0;
}
