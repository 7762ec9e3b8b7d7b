/*
 * hashTable.h --
 *
 *    The associative container of the base library: a chained hash table
 *    with a fixed power-of-two bucket count, keyed by NUL-terminated
 *    strings (exact or ASCII case-insensitive) or by pointer-sized
 *    integers. Integer keys are passed as (const void *)(uintptr_t)k.
 *
 *    A table may copy its string keys and may own its values through a
 *    value-free function. A table created with HashTableFlagAtomic takes
 *    lookups, insertions and value replacements from many threads without a
 *    lock; deletion, clearing, freeing, the arrays and the walk are for an
 *    owner that no longer shares the table (or holds its own lock).
 *    Tables without that flag have no protection of their own.
 */

#ifndef HASHTABLE_H
#define HASHTABLE_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HashTable HashTable;

/* Creation flags: bits 0-2 the key kind, then the option bits. */
enum {
   HashTableKeyString = 0,         /* strcmp equality */
   HashTableKeyCaselessString = 1, /* strcasecmp equality */
   HashTableKeyInt = 2,            /* pointer-sized integers */
   HashTableKeyMask = 0x7,
   HashTableFlagAtomic = 0x8,      /* lock-free insertion and replacement */
   HashTableFlagCopyKey = 0x10,    /* string keys are duplicated */
};

typedef void (*HashTableFreeEntryFn)(void *value);
typedef int (*HashTableForEachCallback)(const void *key, void *value,
                                        void *clientData);

/* Create and destroy a table. */
HashTable *HashTable_Alloc(uint32 numBuckets, int flags,
                           HashTableFreeEntryFn freeFn);
/*
 * The table stored at *var, created and published there on first use; of
 * two threads that race, one frees its own table and returns the other's.
 */
HashTable *HashTable_AllocOnce(HashTable **var, uint32 numBuckets, int flags,
                               HashTableFreeEntryFn freeFn);
void HashTable_Free(HashTable *ht);
void HashTable_FreeUnsafe(HashTable *ht);
void HashTable_Clear(HashTable *ht);
void HashTable_ClearUnsafe(HashTable *ht);

/* Look up, insert and replace. */
Bool HashTable_Lookup(const HashTable *ht, const void *key, void **value);
/* FALSE and no change when the key is present. */
Bool HashTable_Insert(HashTable *ht, const void *key, void *value);
/* The value now stored for the key: the existing one or 'value'. */
void *HashTable_LookupOrInsert(HashTable *ht, const void *key, void *value);
/* TRUE when an existing value was replaced (and given to the free function). */
Bool HashTable_ReplaceOrInsert(HashTable *ht, const void *key, void *value);
/* TRUE when the key held exactly 'oldValue' and now holds 'newValue'. */
Bool HashTable_ReplaceIfEqual(HashTable *ht, const void *key, void *oldValue,
                              void *newValue);

/* Delete. */
Bool HashTable_Delete(HashTable *ht, const void *key);
/* As HashTable_Delete, but the value goes to the caller, not the free function. */
Bool HashTable_LookupAndDelete(HashTable *ht, const void *key, void **value);

/* Walk. Arrays are new blocks the caller frees; an empty table gives NULL. */
uint32 HashTable_GetNumElements(const HashTable *ht);
void HashTable_KeyArray(const HashTable *ht, const void ***keys, size_t *count);
void HashTable_ValueArray(const HashTable *ht, void ***values, size_t *count);
/* Stops at and returns the first non-zero callback result; 0 otherwise. */
int HashTable_ForEach(const HashTable *ht, HashTableForEachCallback cb,
                      void *clientData);

#ifdef __cplusplus
}
#endif

#endif /* HASHTABLE_H */
