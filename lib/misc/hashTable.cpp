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

static inline uint32
HashTableComputeHash(const HashTable *ht, const void *key)
{
   uint32 h = 0;

   switch (ht->keyType) {
   case HashTableKeyString:
      for (const unsigned char *s = (const unsigned char *)key; *s; s++) {
         h = HashTableRotl5(h ^ *s);
      }
      break;
   case HashTableKeyCaselessString:
      for (const unsigned char *s = (const unsigned char *)key; *s; s++) {
         h = HashTableRotl5(h ^ (uint32)tolower(*s));
      }
      break;
   case HashTableKeyInt: {
      uint64 k = (uint64)(uintptr_t)key;
      h = (uint32)((k ^ (k >> 32)) * 48271);
      break;
   }
   default:
      NOT_REACHED();
   }

   /* A one-bucket table has no bits to fold into. */
   if (ht->numBits == 0) {
      return 0;
   }
   uint32 mask = ht->numBuckets - 1;
   while (h > mask) {
      h = (h >> ht->numBits) ^ (h & mask);
   }
   return h;
}

static inline Bool
HashTableEqualKeys(const HashTable *ht, const void *a, const void *b)
{
   switch (ht->keyType) {
   case HashTableKeyString:
      return strcmp((const char *)a, (const char *)b) == 0;
   case HashTableKeyCaselessString:
      return strcasecmp((const char *)a, (const char *)b) == 0;
   default:
      return a == b;
   }
}

static inline HashTableEntry *
HashTableLookupInBucket(const HashTable *ht, HashTableEntry *head,
                        const void *key)
{
   for (HashTableEntry *e = head; e != NULL; e = e->next) {
      if (HashTableEqualKeys(ht, e->key, key)) {
         return e;
      }
   }
   return NULL;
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
   uint32 bucket = HashTableComputeHash(ht, key);
   HashTableEntry *entry = NULL;

   for (;;) {
      HashTableEntry *head = HashTableLoadHead(ht, bucket);
      HashTableEntry *found = HashTableLookupInBucket(ht, head, key);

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
   uint32 bucket = HashTableComputeHash(ht, key);
   HashTableEntry *e = HashTableLookupInBucket(ht, HashTableLoadHead(ht, bucket),
                                               key);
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
   uint32 bucket = HashTableComputeHash(ht, key);
   HashTableEntry *e = HashTableLookupInBucket(ht, HashTableLoadHead(ht, bucket),
                                               key);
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
   uint32 bucket = HashTableComputeHash(ht, key);

   for (HashTableEntry **link = &ht->buckets[bucket]; *link != NULL;
        link = &(*link)->next) {
      HashTableEntry *e = *link;
      if (HashTableEqualKeys(ht, e->key, key)) {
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
