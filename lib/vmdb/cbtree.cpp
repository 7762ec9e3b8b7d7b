/*
 * cbtree.cpp --
 *
 *    The callback tree: the database's callback registrations in a path
 *    tree (separator "/", children arrays of 10 growing by 10) whose node
 *    values are lists of entries. The tree's object lives only for one
 *    call; it is rebuilt each time from the database's pool and the
 *    stored offset of the root record.
 */

#include <string.h>

#include "log.h"
#include "vmdbUtil.h"

namespace {

const uint32 kChildCapacity = 10;
const uint32 kChildGrowStep = 10;

/* The object for one operation on the tree. */
PathTree
CbtreeObject(const MemPool *pool, MemPoolOffset root)
{
   PathTree tree;
   memset(&tree, 0, sizeof tree);
   tree.hdr.pool = *pool;
   tree.hdr.record = MemPool_Addr(pool, root);
   tree.hdr.freeValueEx = CbListFree;
   tree.copyValue = CbListCopy;
   tree.addValue = CbListAdd;
   tree.removeValue = CbListRemove;
   return tree;
}

template <class T>
T *
At(const MemPool *pool, MemPoolOffset off)
{
   return static_cast<T *>(MemPool_Addr(pool, off));
}

void
DumpNode(const PathTree *tree, const PathTreeNode *node, int depth)
{
   const MemPool *pool = &tree->hdr.pool;

   Log_Warning("%*s%s(%d) ", depth * 2, "", PathTree_NodeName(tree, node),
               (int)PathTree_RefCount(node));
   for (auto *e = At<CbEntry>(pool, node->value); e != nullptr;
        e = At<CbEntry>(pool, e->next)) {
      auto *reg = At<VmdbRegistration>(pool, e->registration);
      Log_Warning(" [ %s,%p ]",
                  reg == nullptr ? "" : At<const char>(pool, reg->path),
                  reg == nullptr ? nullptr : MemPool_Addr(pool, reg->record));
   }
   Log_Warning("\n");
   for (uint32 i = 0; i < PathTree_ChildCount(tree, node); i++) {
      DumpNode(tree, PathTree_ChildAt(tree, node, i), depth + 1);
   }
}

} // namespace


CbEntry *
CbListNewEntry(const MemPool *pool, MemPoolOffset registration,
               MemPoolOffset context)
{
   auto *e = static_cast<CbEntry *>(MemPool_Calloc(pool, 1, sizeof(CbEntry)));
   if (e != nullptr) {
      e->registration = registration;
      e->context = context;
   }
   return e;
}


Bool
CbListAdd(PathTree *tree, uint64 list, uint64 templateEntry, uint64 *newList)
{
   const MemPool *pool = &tree->hdr.pool;

   if (templateEntry == 0) {
      *newList = list;
      return TRUE;
   }
   auto *t = At<CbEntry>(pool, templateEntry);
   CbEntry *e = CbListNewEntry(pool, t->registration, t->context);
   if (e == nullptr) {
      return FALSE;
   }
   e->next = list;
   *newList = MemPool_Offset(pool, e);
   return TRUE;
}


Bool
CbListRemove(PathTree *tree, uint64 list, uint64 registration,
             uint64 *newList)
{
   const MemPool *pool = &tree->hdr.pool;

   if (registration == 0) {
      return FALSE;
   }
   MemPoolOffset *link = &list;
   for (auto *e = At<CbEntry>(pool, *link); e != nullptr;
        e = At<CbEntry>(pool, *link)) {
      if (e->registration == registration) {
         *link = e->next;
         MemPool_Free(pool, e);
         *newList = list;
         return TRUE;
      }
      link = &e->next;
   }
   return FALSE;
}


Bool
CbListCopy(PathTree *tree, uint64 list, uint64 *copy)
{
   const MemPool *pool = &tree->hdr.pool;
   uint64 out = 0;

   for (auto *e = At<CbEntry>(pool, list); e != nullptr;
        e = At<CbEntry>(pool, e->next)) {
      if (!CbListAdd(tree, out, MemPool_Offset(pool, e), &out)) {
         CbListFree(tree, out);
         return FALSE;
      }
   }
   *copy = out;
   return TRUE;
}


void
CbListFree(void *tree, uint64 list)
{
   const MemPool *pool = &static_cast<PathTree *>(tree)->hdr.pool;

   for (auto *e = At<CbEntry>(pool, list); e != nullptr;) {
      auto *next = At<CbEntry>(pool, e->next);
      MemPool_Free(pool, e);
      e = next;
   }
}


Bool
CbtreeInit(const MemPool *pool, VmdbDbState *state)
{
   PathTree tree = CbtreeObject(pool, 0);
   if (!PathTreeInit(&tree, '/', 0, kChildCapacity, kChildGrowStep)) {
      return FALSE;
   }
   state->callbacks = MemPool_Offset(pool, tree.hdr.record);
   return TRUE;
}


void
CbtreeDestroy(const MemPool *pool, VmdbDbState *state)
{
   if (state->callbacks != 0) {
      PathTree tree = CbtreeObject(pool, state->callbacks);
      PathTree_Destroy(&tree);
      state->callbacks = 0;
   }
}


Bool
CbtreeInsert(MemPoolOffset root, const MemPool *pool, const char *pattern,
             VmdbRegistration *registration, VmdbCtxState *context)
{
   CbEntry *entry = CbListNewEntry(pool, MemPool_Offset(pool, registration),
                                   MemPool_Offset(pool, context));
   if (entry == nullptr) {
      return FALSE;
   }
   PathTree tree = CbtreeObject(pool, root);
   bool ok = PathTree_Add(&tree, pattern, MemPool_Offset(pool, entry)) != nullptr;
   MemPool_Free(pool, entry);
   return ok;
}


Bool
CbtreeRemove(MemPoolOffset root, const MemPool *pool, const char *pattern,
             VmdbRegistration *registration)
{
   PathTree tree = CbtreeObject(pool, root);
   return PathTree_Remove(&tree, pattern, MemPool_Offset(pool, registration));
}


void
CbtreeRemoveAll(MemPoolOffset root, const MemPool *pool,
                MemPoolOffset firstRegistration)
{
   for (auto *reg = At<VmdbRegistration>(pool, firstRegistration);
        reg != nullptr; reg = At<VmdbRegistration>(pool, reg->next)) {
      CbtreeRemove(root, pool, At<const char>(pool, reg->path), reg);
   }
}


VmdbResult
CbtreeNotify(MemPoolOffset root, const MemPool *db, const VmdbUpdate *change,
             MemPoolOffset origin)
{
   PathTree tree = CbtreeObject(db, root);
   const char *path = At<const char>(db, change->path);
   Bool exact;
   VmdbResult result = VMDB_S_OK;

   bool privateUnset = change->action == VMDB_ACTION_UNSET &&
                       VmdbUtil_FindPrivateMark(path) != nullptr;
   PathTreeNode *node = PathTree_Lookup(&tree, path, &exact);

   for (bool whole = exact; node != nullptr;
        node = PathTree_Parent(&tree, node), whole = false) {
      for (auto *e = At<CbEntry>(db, node->value); e != nullptr;
           e = At<CbEntry>(db, e->next)) {
         auto *reg = At<VmdbRegistration>(db, e->registration);
         auto *record = At<VmdbCallbackRecord>(db, reg->record);
         auto *ctx = At<VmdbCtxState>(db, e->context);

         if (privateUnset && !(record->flags & VMDB_CB_PRIVATE_UNSETS)) {
            continue;
         }
         if (!whole && !(record->flags & VMDB_CB_SUBTREE)) {
            continue;
         }
         if (ctx != nullptr && e->context == origin && ctx->ignoreOwnChanges) {
            continue;
         }
         result = VmdbUtil_CollectValue(db, record, At<const char>(db, reg->path),
                                        change);
         if (result < 0) {
            return result;
         }
         if (result == VMDB_S_OK && ctx != nullptr) {
            ctx->hasNotifications = 1;
         }
      }
   }
   return result;
}


void
CbtreeDump(MemPoolOffset root, const MemPool *pool)
{
   PathTree tree = CbtreeObject(pool, root);
   DumpNode(&tree, PathTree_Root(&tree), 0);
   Log_Warning("Size = %d\n", (int)PathTree_Size(&tree));
}
