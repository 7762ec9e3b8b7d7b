/*
 * objectTable.cpp --
 *
 *    The process's id table: an IdMap on the heap under one exclusive
 *    lock, published once with compare-and-swap.
 */

#include <stdlib.h>

#include "objectTableInt.h"
#include "panic.h"

// Hands out nonzero 32-bit ids for object addresses and finds the address again by id. The table
// is built on first use and never torn down here, and each operation on the map runs under its one
// lock. It stores bare addresses, so keeping an object alive while its id is in use is up to the
// callers.
static ObjectTable *objectTable;


ObjectTable *
ObjectTable_Get(void)
{
   ObjectTable *table = __atomic_load_n(&objectTable, __ATOMIC_ACQUIRE);

   if (table != NULL) {
      return table;
   }
   ObjectTable *fresh = (ObjectTable *)calloc(1, sizeof *fresh);
   if (fresh == NULL ||
       (fresh->lock = MXUser_CreateExclLock("objectTableLock", 0xff000000)) == NULL ||
       (fresh->map = IdMap_Create()) == NULL) {
      Panic("%s: cannot create the object table\n", __FUNCTION__);
   }
   ObjectTable *expected = NULL;
   // When two threads race, one table is published; the loser destroys its own and returns the
   // winner's, which the failed exchange stored in expected.
   if (__atomic_compare_exchange_n(&objectTable, &expected, fresh, FALSE,
                                   __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      return fresh;
   }
   IdMap_Destroy(fresh->map);
   MXUser_DestroyExclLock(fresh->lock);
   free(fresh);
   return expected;
}


// Insert, Remove and Lookup take this same lock, so a thread must not call them between Lock and
// Unlock.
void
ObjectTable_Lock(void)
{
   MXUser_AcquireExclLock(ObjectTable_Get()->lock);
}


void
ObjectTable_Unlock(void)
{
   MXUser_ReleaseExclLock(ObjectTable_Get()->lock);
}


uint32
ObjectTable_Insert(void *object)
{
   ObjectTable *table = ObjectTable_Get();
   uint32 id;

   MXUser_AcquireExclLock(table->lock);
   do {
      id = table->lastId + 1;
      // After 0xffffffff the sum wraps to 0, which means failure or no object, so numbering
      // resumes at 1 and the loop passes over ids still in use.
      if (id == 0) {
         id = 1;
      }
      table->lastId = id;
   } while (IdMap_Find(table->map, id) != NULL);
   if (IdMap_Insert(table->map, id, (uint64)(uintptr_t)object) == NULL) {
      id = 0;
   }
   MXUser_ReleaseExclLock(table->lock);
   return id;
}


void
ObjectTable_Remove(uint32 id)
{
   ObjectTable *table = ObjectTable_Get();

   MXUser_AcquireExclLock(table->lock);
   IdMapNode *node = IdMap_Find(table->map, id);
   if (node != NULL) {
      IdMap_Remove(table->map, node);
   }
   MXUser_ReleaseExclLock(table->lock);
}


void *
ObjectTable_Lookup(uint32 id)
{
   ObjectTable *table = ObjectTable_Get();

   MXUser_AcquireExclLock(table->lock);
   IdMapNode *node = id == 0 ? NULL : IdMap_Find(table->map, id);
   void *object = node == NULL ? NULL : (void *)(uintptr_t)node->value;
   MXUser_ReleaseExclLock(table->lock);
   return object;
}
