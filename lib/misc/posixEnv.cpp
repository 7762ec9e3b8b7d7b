/*
 * posixEnv.cpp --
 *
 *    Posix_Getenv and its cache of UTF-8 values.
 *
 *    Callers never free what Posix_Getenv answers, so every UTF-8 value
 *    handed out is remembered per variable name. An entry keeps the current
 *    value and the one before it, so that a pointer stays valid across one
 *    later change of the variable. The cache is lock-free: entries are
 *    inserted and values replaced by compare-and-swap, and nothing is ever
 *    removed.
 */

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "posix.h"
#include "posixInt.h"
#include "util.h"

namespace {

struct PosixEnvEntry {
   char *name;
   std::atomic<char *> value;
   std::atomic<char *> previous;
   PosixEnvEntry *next;
};

constexpr size_t POSIX_ENV_BUCKETS = 128;

std::atomic<PosixEnvEntry *> posixEnvBuckets[POSIX_ENV_BUCKETS];

}  // namespace


static size_t
PosixEnvBucket(const char *name)
{
   uint32 h = 5381;
   for (const unsigned char *p = (const unsigned char *)name; *p != '\0'; p++) {
      h = h * 33 + *p;
   }
   return h & (POSIX_ENV_BUCKETS - 1);
}


static PosixEnvEntry *
PosixEnvLookup(PosixEnvEntry *head, const char *name)
{
   for (PosixEnvEntry *e = head; e != nullptr; e = e->next) {
      if (strcmp(e->name, name) == 0) {
         return e;
      }
   }
   return nullptr;
}


/*
 * Remembers value (a new string, taken over) for name and answers the
 * pointer the caller may keep.
 */
static const char *
PosixEnvRemember(const char *name, char *value)
{
   std::atomic<PosixEnvEntry *> &bucket = posixEnvBuckets[PosixEnvBucket(name)];

   for (;;) {
      PosixEnvEntry *head = bucket.load(std::memory_order_acquire);
      PosixEnvEntry *entry = PosixEnvLookup(head, name);

      if (entry == nullptr) {
         PosixEnvEntry *fresh = new PosixEnvEntry;
         fresh->name = Util_StrdupOrPanic(name);
         fresh->value.store(value, std::memory_order_relaxed);
         fresh->previous.store(nullptr, std::memory_order_relaxed);
         fresh->next = head;
         if (bucket.compare_exchange_strong(head, fresh,
                                            std::memory_order_acq_rel)) {
            return value;
         }
         /* Another thread inserted first: look again. */
         free(fresh->name);
         delete fresh;
         continue;
      }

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
