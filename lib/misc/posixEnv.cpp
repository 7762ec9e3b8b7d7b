/*
 * posixEnv.cpp --
 *
 *    Posix_Getenv and its cache of UTF-8 values.
 *
 *    Callers never free what Posix_Getenv answers, so every UTF-8 value
 *    handed out is remembered per variable name. An entry keeps the current
 *    value and the one before it, so that a pointer stays valid across one
 *    later change of the variable. The cache is lock-free: entries are
 *    inserted into an atomic table and values replaced by compare-and-swap;
 *    nothing is ever removed.
 */

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "hashTable.h"
#include "posix.h"
#include "posixInt.h"
#include "util.h"
#include "vm_assert.h"

namespace {

/* The value of a table entry. */
struct PosixEnvEntry {
   std::atomic<char *> value;
   std::atomic<char *> previous;
};

HashTable *posixEnvTable;

}  // namespace


/* Entries are never removed, so the table never frees a value. */
static void
PosixEnvFreeEntry(void *value)
{
   UNUSED_PARAM(value);
   NOT_REACHED();
}


/*
 * Remembers value (a new string, taken over) for name and answers the
 * pointer the caller may keep.
 */
static const char *
PosixEnvRemember(const char *name, char *value)
{
   HashTable *table = HashTable_AllocOnce(&posixEnvTable, 128,
                                          HashTableKeyString |
                                          HashTableFlagAtomic |
                                          HashTableFlagCopyKey,
                                          PosixEnvFreeEntry);
   for (;;) {
      void *found;

      if (!HashTable_Lookup(table, name, &found)) {
         PosixEnvEntry *fresh = new PosixEnvEntry;
         fresh->value.store(value, std::memory_order_relaxed);
         fresh->previous.store(nullptr, std::memory_order_relaxed);
         if (HashTable_Insert(table, name, fresh)) {
            return value;
         }
         /* Another thread inserted first: look again. */
         delete fresh;
         continue;
      }

      PosixEnvEntry *entry = static_cast<PosixEnvEntry *>(found);
      char *current = entry->value.load(std::memory_order_acquire);
      if (strcmp(current, value) == 0) {
         free(value);
         return current;
      }
      if (entry->value.compare_exchange_strong(current, value,
                                               std::memory_order_acq_rel)) {
         free(entry->previous.exchange(current, std::memory_order_acq_rel));
         return value;
      }
   }
}


const char *
Posix_Getenv(const char *name)
{
   PosixLocalArg localName(name);
   if (!localName.Ok()) {
      return nullptr;
   }
   if (localName.Get() == nullptr) {
      return nullptr;
   }

   const char *raw = getenv(localName);
   if (raw == nullptr) {
      return nullptr;
   }
   char *value = PosixFromLocal(raw, -1);
   if (value == nullptr) {
      return nullptr;
   }
   return PosixEnvRemember(name, value);
}
