/*
 * hashTable.cpp --
 *
 *    Chained hash table with a power-of-two bucket count. New entries go to
 *    the front of their chain; in an atomic table that happens by
 *    compare-and-swap of the bucket head, and values change by
 *    compare-and-swap or exchange, so readers and writers need no lock.
 */

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "hashTable.h"
#include "util.h"
#include "vm_assert.h"

typedef struct HashTableEntry {
   struct HashTableEntry *next;
   const void *key;
   void *clientData;
   uint32 hash; /* the key's hash before folding: most mismatches end here */
} HashTableEntry;

struct HashTable {
   uint32 numBuckets;
   uint32 numBits;
   uint32 keyType;
   Bool atomic;
   Bool copyKey;
   HashTableFreeEntryFn freeEntryFn;
   HashTableEntry **buckets;
   uint32 numEntries;
   uint32 foldSteps; /* fold steps that bring any 32-bit hash below numBuckets */
};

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

static inline uint32
HashTableRotl5(uint32 h)
{
   return (h << 5) | (h >> 27);
}

/*
 * h = rotate-left(h XOR c, 5) over the bytes. Rotation distributes over
 * XOR, so four steps are rotate-left(h, 20) XOR the four bytes shifted by
 * 20, 15, 10 and 5 (a byte shifted that far does not wrap), which keeps
 * the serial dependency to one step per four bytes.
 */
static inline uint32
HashTableStringHash(const unsigned char *s)
{
   size_t len = strlen((const char *)s);
   size_t i = 0;
   uint32 h = 0;

   for (; i + 4 <= len; i += 4) {
      uint32 mix = ((uint32)s[i] << 20) ^ ((uint32)s[i + 1] << 15) ^
                   ((uint32)s[i + 2] << 10) ^ ((uint32)s[i + 3] << 5);
      h = ((h << 20) | (h >> 12)) ^ mix;
   }
   for (; i < len; i++) {
      h = HashTableRotl5(h ^ s[i]);
   }
   return h;
}

/*
 * Per key kind: the 32-bit hash before folding, and key equality. The
 * kind is a template argument so that each walk is compiled for one kind.
 */
template <uint32 kind>
static inline uint32
HashTableKeyHashAs(const void *key)
{
   if constexpr (kind == HashTableKeyString) {
      return HashTableStringHash((const unsigned char *)key);
   } else if constexpr (kind == HashTableKeyCaselessString) {
      uint32 h = 0;
      for (const unsigned char *s = (const unsigned char *)key; *s; s++) {
         h = HashTableRotl5(h ^ (uint32)tolower(*s));
      }
      return h;
   } else {
      uint64 k = (uint64)(uintptr_t)key;
      return (uint32)((k ^ (k >> 32)) * 48271);
   }
}

template <uint32 kind>
static inline Bool
HashTableEqualKeysAs(const void *a, const void *b)
{
   if constexpr (kind == HashTableKeyString) {
      return strcmp((const char *)a, (const char *)b) == 0;
   } else if constexpr (kind == HashTableKeyCaselessString) {
      return strcasecmp((const char *)a, (const char *)b) == 0;
   } else {
      return a == b;
   }
}

static inline uint32
HashTableKeyHash(const HashTable *ht, const void *key)
{
   switch (ht->keyType) {
   case HashTableKeyString:
      return HashTableKeyHashAs<HashTableKeyString>(key);
   case HashTableKeyCaselessString:
      return HashTableKeyHashAs<HashTableKeyCaselessString>(key);
   case HashTableKeyInt:
      return HashTableKeyHashAs<HashTableKeyInt>(key);
   default:
      NOT_REACHED();
   }
}

static inline Bool
HashTableEqualKeys(const HashTable *ht, const void *a, const void *b)
{
   switch (ht->keyType) {
   case HashTableKeyString:
      return HashTableEqualKeysAs<HashTableKeyString>(a, b);
   case HashTableKeyCaselessString:
      return HashTableEqualKeysAs<HashTableKeyCaselessString>(a, b);
   default:
      return HashTableEqualKeysAs<HashTableKeyInt>(a, b);
   }
}

/* The bucket of a hash: folded into numBits bits. */
static inline uint32
HashTableComputeHash(const HashTable *ht, uint32 h)
{
   /* A one-bucket table has no bits to fold into. */
   if (ht->numBits == 0) {
      return 0;
   }
   /*
    * Folding a value that already fits changes nothing, so a fixed number
    * of steps gives the same bucket as folding until it fits, without a
    * data-dependent branch.
    */
   uint32 mask = ht->numBuckets - 1;
   for (uint32 i = 0; i < ht->foldSteps; i++) {
      h = (h >> ht->numBits) ^ (h & mask);
   }
   return h;
}

/*
 * First entry of the chain whose key equals; string kinds compare the
 * stored hash first, integers compare the key itself.
 */
template <uint32 kind>
static inline HashTableEntry *
HashTableLookupInBucketAs(HashTableEntry *head, const void *key, uint32 hash)
{
   for (HashTableEntry *e = head; e != NULL; e = e->next) {
      if (kind == HashTableKeyInt ? e->key == key
                                  : e->hash == hash &&
                                       HashTableEqualKeysAs<kind>(e->key, key)) {
         return e;
      }
   }
   return NULL;
}

static inline HashTableEntry *
HashTableLookupInBucket(const HashTable *ht, HashTableEntry *head,
                        const void *key, uint32 hash)
{
   switch (ht->keyType) {
   case HashTableKeyString:
      return HashTableLookupInBucketAs<HashTableKeyString>(head, key, hash);
   case HashTableKeyCaselessString:
      return HashTableLookupInBucketAs<HashTableKeyCaselessString>(head, key,
                                                                   hash);
   default:
      return HashTableLookupInBucketAs<HashTableKeyInt>(head, key, hash);
   }
}

template <uint32 kind>
static inline HashTableEntry *
HashTableFindAs(const HashTable *ht, const void *key)
{
   uint32 hash = HashTableKeyHashAs<kind>(key);
   return HashTableLookupInBucketAs<kind>(
      HashTableLoadHead(ht, HashTableComputeHash(ht, hash)), key, hash);
}

static inline HashTableEntry *
HashTableFind(const HashTable *ht, const void *key)
{
   switch (ht->keyType) {
   case HashTableKeyString:
      return HashTableFindAs<HashTableKeyString>(ht, key);
   case HashTableKeyCaselessString:
      return HashTableFindAs<HashTableKeyCaselessString>(ht, key);
   case HashTableKeyInt:
      return HashTableFindAs<HashTableKeyInt>(ht, key);
   default:
      NOT_REACHED();
   }
}

static Bool
HashTableCopiesKeys(const HashTable *ht)
{
   return ht->copyKey && ht->keyType != HashTableKeyInt;
}

static void
HashTableFreeEntry(const HashTable *ht, HashTableEntry *e, Bool freeValue)
{
   if (HashTableCopiesKeys(ht)) {
      free((void *)e->key);
   }
   if (freeValue && ht->freeEntryFn != NULL) {
      ht->freeEntryFn(e->clientData);
   }
   free(e);
}

/*
 * Returns the entry already holding the key, or NULL after inserting a new
 * entry with the value at the front of the key's chain.
 */
static HashTableEntry *
HashTableInsertOrFind(HashTable *ht, const void *key, void *value)
{
   uint32 hash = HashTableKeyHash(ht, key);
   uint32 bucket = HashTableComputeHash(ht, hash);
   HashTableEntry *entry = NULL;

   for (;;) {
      HashTableEntry *head = HashTableLoadHead(ht, bucket);
      HashTableEntry *found = HashTableLookupInBucket(ht, head, key, hash);

      if (found != NULL) {
         if (entry != NULL) {
            HashTableFreeEntry(ht, entry, FALSE);
         }
         return found;
      }
      if (entry == NULL) {
         entry = (HashTableEntry *)Util_MallocOrPanic(sizeof *entry);
         entry->key = HashTableCopiesKeys(ht)
                         ? Util_StrdupOrPanic((const char *)key)
                         : key;
         entry->clientData = value;
         entry->hash = hash;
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
   ht->foldSteps = ht->numBits == 0 ? 0 : 31 / ht->numBits;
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

Bool
HashTable_Lookup(const HashTable *ht, const void *key, void **value)
{
   HashTableEntry *e = HashTableFind(ht, key);

   if (e == NULL) {
      return FALSE;
   }
   if (value != NULL) {
      *value = HashTableLoadValue(ht, e);
   }
   return TRUE;
}

Bool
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
static HashTableEntry *
HashTableUnlink(HashTable *ht, const void *key)
{
   uint32 hash = HashTableKeyHash(ht, key);
   uint32 bucket = HashTableComputeHash(ht, hash);

   for (HashTableEntry **link = &ht->buckets[bucket]; *link != NULL;
        link = &(*link)->next) {
      HashTableEntry *e = *link;
      if (e->hash == hash && HashTableEqualKeys(ht, e->key, key)) {
         *link = e->next;
         ht->numEntries--;
         return e;
      }
   }
   return NULL;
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
