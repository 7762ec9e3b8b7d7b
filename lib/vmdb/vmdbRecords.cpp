/*
 * vmdbRecords.cpp --
 *
 *    Strings and records that the database keeps in its pool: updates,
 *    callback records with their change sets, and schema nodes. Every
 *    constructor undoes what it made when an allocation fails, since the
 *    region pools may run out.
 */

#include <string.h>

#include "vmdbUtil.h"

// Builds and releases records whose strings and lists live in a memory pool and are referred to by
// offset, with 0 standing for no block. PoolCopy turns a C string into such an offset, and the
// constructors run on zeroed memory, so the matching free function can also undo a half-built
// record. A callback record may own a change set, a map from path to VmdbChange: CollectValue
// fills it, ChangeSet attaches a local handle to it, and freeing the record destroys it. No
// locking is done here.
char *
VmdbUtil_PoolStrdup(const MemPool *pool, const char *s)
{
   if (s == nullptr) {
      return nullptr;
   }
   size_t n = strlen(s) + 1;
   char *copy = static_cast<char *>(MemPool_Alloc(pool, n));
   if (copy != nullptr) {
      memcpy(copy, s, n);
   }
   return copy;
}


void
VmdbUtil_PoolFree(const MemPool *pool, void *ptr)
{
   MemPool_Free(pool, ptr);
}


void
VmdbUtil_PoolFreeOffset(const MemPool *pool, MemPoolOffset offset)
{
   // Offset 0 means the field was never set, so zeroed or partly filled records can be passed
   // through here field by field.
   if (offset != 0) {
      MemPool_Free(pool, MemPool_Addr(pool, offset));
   }
}


/* A pool copy of s as an offset; false when s is given and copying fails. */
static bool
PoolCopy(const MemPool *pool, const char *s, MemPoolOffset *out)
{
   char *copy = VmdbUtil_PoolStrdup(pool, s);
   *out = MemPool_Offset(pool, copy);
   // A null s is a success that yields no copy, so optional strings need no special case; only a
   // failed allocation gives false.
   return s == nullptr || copy != nullptr;
}


VmdbUpdate *
VmdbUtil_NewUpdate(const MemPool *pool, VmdbAction action, const char *path,
                   const char *value, int64 seq, Bool isLocal,
                   Bool testAndSet)
{
   auto *u = static_cast<VmdbUpdate *>(
      MemPool_Calloc(pool, 1, sizeof(VmdbUpdate)));
   if (u == nullptr) {
      return nullptr;
   }
   // The || stops at the first failed copy, leaving later offsets at the 0 from Calloc, which
   // FreeUpdate skips.
   if (!PoolCopy(pool, path, &u->path) || !PoolCopy(pool, value, &u->value)) {
      VmdbUtil_FreeUpdate(pool, u);
      return nullptr;
   }
   u->action = action;
   u->isLocal = isLocal;
   u->testAndSet = testAndSet;
   u->seq = seq;
   return u;
}


void
VmdbUtil_FreeUpdate(const MemPool *pool, VmdbUpdate *update)
{
   if (update != nullptr) {
      // The strings go first because their offsets are stored in the block that is freed last.
      VmdbUtil_PoolFreeOffset(pool, update->path);
      VmdbUtil_PoolFreeOffset(pool, update->value);
      MemPool_Free(pool, update);
   }
}


/* The change set's value hook: a VmdbChange with its value copy. */
static void
FreeChange(void *object, uint64 value)
{
   // The map hands over its own object, whose header begins with the pool data needed to turn the
   // stored offset back into an address.
   const MemPool *pool = &static_cast<MemPoolObject *>(object)->pool;
   auto *change = static_cast<VmdbChange *>(MemPool_Addr(pool, value));

   if (change != nullptr) {
      VmdbUtil_PoolFreeOffset(pool, change->value);
      MemPool_Free(pool, change);
   }
}


VmdbCallbackRecord *
VmdbUtil_NewCallbackRecord(const MemPool *pool, uint64 userValue,
                           uint32 flags, Bool isResult)
{
   auto *rec = static_cast<VmdbCallbackRecord *>(
      MemPool_Calloc(pool, 1, sizeof(VmdbCallbackRecord)));
   if (rec == nullptr) {
      return nullptr;
   }
   rec->userValue = userValue;
   rec->isResult = isResult ? 1 : 0;
   // A result record collects whatever the caller passed: flags 0 with isResult set still ends up
   // with VMDB_CB_COLLECT.
   rec->flags = flags | (isResult ? VMDB_CB_COLLECT : 0);
   if (rec->flags & VMDB_CB_COLLECT) {
      StrMap map;
      // The map object is only a local handle; what outlives this call is the root record in the
      // pool, whose offset is saved in rec->changes below.
      map.hdr = MemPoolObject();
      map.hdr.pool = *pool;
      if (!StrMap_Init(&map, nullptr)) {
         MemPool_Free(pool, rec);
         return nullptr;
      }
      rec->changes = MemPool_Offset(pool, map.hdr.record);
   }
   return rec;
}


Bool
VmdbUtil_ChangeSet(const MemPool *pool, const VmdbCallbackRecord *record,
                   StrMap *map)
{
   // Records made without VMDB_CB_COLLECT keep the 0 from Calloc; map is then left untouched, so
   // callers must test the result before using it.
   if (record->changes == 0) {
      return FALSE;
   }
   StrMap_Attach(map, pool, record->changes);
   // The hook belongs to the local handle, so it is set again on each attach; without it, removing
   // entries would not release the VmdbChange blocks.
   StrMap_SetFreeValueEx(map, FreeChange);
   return TRUE;
}


void
VmdbUtil_FreeCallbackRecord(const MemPool *pool, VmdbCallbackRecord *record)
{
   if (record == nullptr) {
      return;
   }
   StrMap map;
   // The change set must go before the record, which holds the offset needed to reach it.
   if (VmdbUtil_ChangeSet(pool, record, &map)) {
      StrMap_Destroy(&map);
   }
   MemPool_Free(pool, record);
}


// Keeps one entry per path, with the latest update winning: two updates of "/a/" with values "1"
// and "2" leave a single change holding "2".
VmdbResult
VmdbUtil_CollectValue(const MemPool *pool, VmdbCallbackRecord *record,
                      const char *registeredPath, const VmdbUpdate *update)
{
   UNUSED_PARAM(registeredPath);
   StrMap map;

   // Set before any return, so the record is marked even when it collects nothing or memory runs
   // out.
   record->pending = 1;
   if (!(record->flags & VMDB_CB_COLLECT) ||
       !VmdbUtil_ChangeSet(pool, record, &map)) {
      return VMDB_S_OK;
   }

   const char *path = static_cast<const char *>(MemPool_Addr(pool, update->path));
   const char *value = static_cast<const char *>(MemPool_Addr(pool, update->value));
   MemPoolOffset valueCopy;
   // The new value is copied before the map is touched, so a failed copy leaves an earlier change
   // for this path intact.
   if (path == nullptr || !PoolCopy(pool, value, &valueCopy)) {
      return VMDB_E_NO_MEMORY;
   }

   StrMapNode *node = StrMap_Find(&map, path);
   VmdbChange *change;
   if (node != nullptr) {
      change = static_cast<VmdbChange *>(MemPool_Addr(pool, node->value));
      VmdbUtil_PoolFreeOffset(pool, change->value);
   } else {
      change = static_cast<VmdbChange *>(
         MemPool_Calloc(pool, 1, sizeof(VmdbChange)));
      if (change == nullptr ||
          StrMap_Insert(&map, path, MemPool_Offset(pool, change)) == nullptr) {
         // Reached with change null or allocated but not in the map; in both cases nothing else
         // owns valueCopy, so it is released here too.
         MemPool_Free(pool, change);
         VmdbUtil_PoolFreeOffset(pool, valueCopy);
         return VMDB_E_NO_MEMORY;
      }
   }
   change->value = valueCopy;
   change->seq = update->seq;
   change->tag = update->skip;
   change->cookie = update->cookie;
   change->result = update->result;
   change->action = update->action;
   return VMDB_S_OK;
}


VmdbResult
VmdbUtil_CopySchemaNode(const MemPool *pool, const VmdbSchemaDecl *decl,
                        VmdbSchemaNode *node)
{
   memset(node, 0, sizeof *node);
   node->protection = decl->protection;
   node->type = decl->type;

   // The && chain stops at the first failure; the memset above keeps the remaining offsets at 0
   // for the cleanup.
   bool ok = PoolCopy(pool, decl->defaultValue, &node->defaultValue) &&
             PoolCopy(pool, decl->xrefTarget, &node->xrefTarget) &&
             PoolCopy(pool, decl->templateBase, &node->templateBase) &&
             PoolCopy(pool, decl->copyBase, &node->copyBase);

   if (ok && decl->enumCount > 0 && decl->enumValues != nullptr) {
      auto *list = static_cast<MemPoolOffset *>(
         MemPool_Calloc(pool, (size_t)decl->enumCount, sizeof(MemPoolOffset)));
      ok = list != nullptr;
      if (ok) {
         node->enumValues = MemPool_Offset(pool, list);
         // List and count are stored before the strings are copied, so a failure at entry i lets
         // FreeSchemaNode release entries 0 to i - 1 and skip the zeroed rest.
         node->enumCount = decl->enumCount;
         for (int32 i = 0; ok && i < decl->enumCount; i++) {
            ok = PoolCopy(pool, decl->enumValues[i], &list[i]);
         }
      }
   }
   if (!ok) {
      VmdbUtil_FreeSchemaNode(pool, node);
      return VMDB_E_NO_MEMORY;
   }
   return VMDB_S_OK;
}


void
VmdbUtil_FreeSchemaNode(const MemPool *pool, VmdbSchemaNode *node)
{
   auto *list = static_cast<MemPoolOffset *>(MemPool_Addr(pool, node->enumValues));

   for (int32 i = 0; list != nullptr && i < node->enumCount; i++) {
      VmdbUtil_PoolFreeOffset(pool, list[i]);
   }
   MemPool_Free(pool, list);
   VmdbUtil_PoolFreeOffset(pool, node->defaultValue);
   VmdbUtil_PoolFreeOffset(pool, node->xrefTarget);
   VmdbUtil_PoolFreeOffset(pool, node->templateBase);
   VmdbUtil_PoolFreeOffset(pool, node->copyBase);
   // Clearing the node drops its stale offsets, so freeing it a second time finds nothing to
   // release. The node's own memory stays with the caller.
   memset(node, 0, sizeof *node);
}
