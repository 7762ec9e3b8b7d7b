/*
 * vmdbCommit.cpp --
 *
 *    The one write path of the database. A list of updates is checked as
 *    a whole under the database lock (sequence numbers, schema, field
 *    protection, value types, the guard) and then applied to the tuple
 *    table, or handed to the connection of the subtree it lies below.
 *    Applying records the notifications of every matching callback
 *    registration and wakes the contexts concerned; no callback runs
 *    inside a commit.
 *
 *    Every update carries the sequence number its tuple must take: the
 *    number seen when the path was first read or written, plus one. A
 *    list built on data another writer changed meanwhile is stale.
 */

#include <string.h>

#include <string>

#include "log.h"
#include "vm_assert.h"
#include "vmdbDbInt.h"
#include "vmdbUtil.h"
#include "wqpool.h"

using namespace vmdbdb;

namespace {

const char *
ActionName(uint32 action)
{
   static const char *const names[] = {"[Vmdb_Get]", "[Vmdb_Set]", "[Vmdb_Unset]"};
   return names[action];
}

}


static const char *
UpdatePath(const VmdbDb *db, const VmdbUpdate *u)
{
   return At<const char>(&db->pool, u->path);
}


static const char *
UpdateValue(const VmdbDb *db, const VmdbUpdate *u)
{
   return At<const char>(&db->pool, u->value);
}


static void
VmdbDbLogUnknownPath(const VmdbDb *db, const VmdbUpdate *u)
{
   const char *path = UpdatePath(db, u);

   switch (u->action) {
   case VMDB_ACTION_SET: {
      const char *v = UpdateValue(db, u);
      Log_Warning("[Vmdb_Set] Setting unknown path: %s to %s\n", path,
                  v == NULL ? "" : v);
      break;
   }
   case VMDB_ACTION_UNSET:
      Log_Warning("[Vmdb_Unset] Unsetting unknown path: %s\n", path);
      break;
   default:
      Log_Warning("[Vmdb_Get] Reading unknown path: %s\n", path);
      break;
   }
}


/* The stale message for an update whose tuple exists. */
static void
VmdbDbLogStale(const VmdbDb *db, const VmdbUpdate *u, const VmdbTuple *t)
{
   const char *path = UpdatePath(db, u);
   CutValue cur = Cut(t->isSet ? At<const char>(&db->pool, t->value) : "_UNSET_");
   CutValue now = Cut(UpdateValue(db, u));

   if (u->action == VMDB_ACTION_UNSET) {
      Log_Warning("[Vmdb_Unset] Stale data for path: %s (current value '%.*s%s') "
                  "[%d->%d]\n", path, cur.len, cur.text, cur.more, (int)t->seq,
                  (int)u->seq);
   } else {
      Log_Warning("%s Stale data for path: %s (current value '%.*s%s' -> new value "
                  "'%.*s%s') [%d->%d]\n", ActionName(u->action), path, cur.len,
                  cur.text, cur.more, now.len, now.text, now.more, (int)t->seq,
                  (int)u->seq);
   }
}


/* The stale message for an update of a path that holds no tuple. */
static void
VmdbDbLogStaleUnset(const VmdbDb *db, const VmdbUpdate *first, const VmdbUpdate *u)
{
   for (const VmdbUpdate *x = first; x != NULL; x = At<VmdbUpdate>(&db->pool, x->next)) {
      CutValue v = Cut(UpdateValue(db, x));
      Log_Warning("%d %s = %.*s%s [%d]\n", (int)x->action, UpdatePath(db, x), v.len,
                  v.text, v.more, (int)x->seq);
   }
   const char *path = UpdatePath(db, u);
   CutValue now = Cut(UpdateValue(db, u));
   if (u->action == VMDB_ACTION_UNSET) {
      Log_Warning("[Vmdb_Unset] Stale data for path: %s (current value unset) [0->%d]\n",
                  path, (int)u->seq);
   } else {
      Log_Warning("%s Stale data for path: %s (current value is unset -> new value "
                  "'%.*s%s') [0->%d]\n", ActionName(u->action), path, now.len, now.text,
                  now.more, (int)u->seq);
   }
}


/* Every update must carry its tuple's sequence number + 1. */
static VmdbResult
VmdbDbStaleCheck(VmdbDb *db, VmdbUpdate *first)
{
   PathKeyMap tuples;
   VmdbDbTuples(db, &tuples);

   for (VmdbUpdate *u = first; u != NULL; u = At<VmdbUpdate>(&db->pool, u->next)) {
      if (u->action > VMDB_ACTION_UNSET) {
         Log_Warning("%s: Invalid update action: %d\n", "VmdbDbCommitUpdates",
                     (int)u->action);
         VERIFY(u->action <= VMDB_ACTION_UNSET);
      }
      const char *path = UpdatePath(db, u);
      PathKeyMapNode *n = path == NULL ? NULL : PathKeyMap_Find(&tuples, path);
      if (n != NULL) {
         VmdbTuple *t = At<VmdbTuple>(&db->pool, n->value);
         if (VmdbSeq56(t->seq + 1) != VmdbSeq56(u->seq)) {
            VmdbDbLogStale(db, u, t);
            return VMDB_E_STALE;
         }
      } else if (u->seq == 1) {
         VmdbSchemaNode *node;
         if (path == NULL || VmdbDbLookupSchema(db, path, &node) < 0) {
            VmdbDbLogUnknownPath(db, u);
            return VMDB_E_NOT_FOUND;
         }
      } else {
         VmdbDbLogStaleUnset(db, first, u);
         return VMDB_E_STALE;
      }
   }
   return VMDB_S_OK;
}


/* Schema, field protection and value types of every update. */
static VmdbResult
VmdbDbValidate(VmdbDb *db, VmdbUpdate *first, VmdbCnx *cnx)
{
   bool fromPublisher = cnx != NULL && VmdbCnxIsPublisher(cnx);

   for (VmdbUpdate *u = first; u != NULL; u = At<VmdbUpdate>(&db->pool, u->next)) {
      const char *path = UpdatePath(db, u);
      VmdbSchemaNode *node;
      if (path == NULL || VmdbDbLookupSchema(db, path, &node) < 0) {
         if (cnx == NULL || !VmdbCnxAcceptsUnknownPaths(cnx)) {
            VmdbDbLogUnknownPath(db, u);
            return VMDB_E_NOT_FOUND;
         }
         u->skip = 1;
         continue;
      }
      if (fromPublisher && !(node->protection & (1u << u->action))) {
         Log_Warning("Attempt to violate field protection bit: %s\n", path);
         return VMDB_E_ACCESS_DENIED;
      }
      if (u->action == VMDB_ACTION_SET) {
         VmdbResult ret = VmdbDbCheckDataType(db, path, node, UpdateValue(db, u));
         if (ret < 0) {
            return ret;
         }
      }
   }
   return VMDB_S_OK;
}


/* The guard's access checks, for contexts that are not privileged. */
static VmdbResult
VmdbDbGuardCheck(VmdbDb *db, VmdbUpdate *first, VmdbCtxState *ctx)
{
   VmdbDbGuard *guard = db->guard;

   if (guard == NULL || (ctx != NULL && (ctx->options & 1))) {
      return VMDB_S_OK;
   }
   const char *user = ctx == NULL ? NULL : At<const char>(&db->pool, ctx->user);
   uint64 scratch = 0;
   uint64 *cache = ctx == NULL ? &scratch : &ctx->guardCache;

   /* The guard reads the list through its address links. */
   VmdbUpdate *last = NULL;
   for (VmdbUpdate *u = first; u != NULL; u = At<VmdbUpdate>(&db->pool, u->next)) {
      u->nextAddr = At<VmdbUpdate>(&db->pool, u->next);
      u->pathAddr = At<char>(&db->pool, u->path);
      u->valueAddr = At<char>(&db->pool, u->value);
      last = u;
   }
   VmdbResult ret = guard->checkAccessBatch == NULL
                       ? 1
                       : guard->checkAccessBatch(guard, user, cache, first, last);
   if (ret == VMDB_S_OK || ret == VMDB_E_ACCESS_DENIED) {
      return ret;
   }
   VERIFY(ret == 1);
   if (ctx != NULL && (ctx->flags & 1)) {
      return VMDB_S_OK;
   }
   for (VmdbUpdate *u = first; u != NULL; u = u->nextAddr) {
      ret = guard->checkAccess(guard, user, u->pathAddr, u->action, u->valueAddr, cache, 0);
      if (ret < 0) {
         return ret;
      }
   }
   return VMDB_S_OK;
}


/*
 * The mount every update lies below (none for a local list); -30 when
 * the updates lie below different mounts, or below one and outside it.
 */
static VmdbResult
VmdbDbRoute(VmdbDb *db, VmdbUpdate *first, PrefixMapNode **mount)
{
   PrefixMap subs;
   VmdbDbSubs(db, &subs);

   *mount = NULL;
   const char *firstPath = UpdatePath(db, first);
   *mount = firstPath == NULL ? NULL : VmdbUtil_FindMount(&subs, firstPath);
   for (VmdbUpdate *u = At<VmdbUpdate>(&db->pool, first->next); u != NULL;
        u = At<VmdbUpdate>(&db->pool, u->next)) {
      const char *path = UpdatePath(db, u);
      if ((path == NULL ? NULL : VmdbUtil_FindMount(&subs, path)) != *mount) {
         Log_Warning("Distributed commit between %s and %s\n", firstPath,
                     path == NULL ? "" : path);
         return VMDB_E_DISTRIBUTED_COMMIT;
      }
   }
   return VMDB_S_OK;
}


VmdbResult
VmdbDbCommitUpdates(VmdbDb *db, VmdbUpdate *first, VmdbCtxState *ctx, VmdbCnx *cnx,
                    int asyncMode, Bool *applied)
{
   if (applied != NULL) {
      *applied = FALSE;
   }
   if (first == NULL) {
      return VMDB_S_OK;
   }

   DbLock lock(db);
   if (cnx != NULL && !VmdbCnxHasPipe(cnx)) {
      return VMDB_E_PIPE_BROKEN;
   }

   PrefixMapNode *mount;
   VmdbResult ret = VmdbDbRoute(db, first, &mount);
   if (ret < 0) {
      return ret;
   }
   VmdbCnx *peer = NULL;
   if (mount != NULL && (VmdbCnx *)(uintptr_t)mount->value != cnx) {
      peer = (VmdbCnx *)(uintptr_t)mount->value;
   } else if (cnx == NULL || VmdbCnxIsPublisher(cnx)) {
      ret = VmdbDbStaleCheck(db, first);
      if (ret < 0) {
         return ret;
      }
   }

   ret = VmdbDbValidate(db, first, cnx);
   if (ret == VMDB_S_OK) {
      ret = VmdbDbGuardCheck(db, first, ctx);
   }
   if (ret < 0) {
      return ret;
   }

   if (peer == NULL || first->isLocal) {
      ret = VmdbDbApplyUpdates(db, first, ctx);
      if (ret >= 0 && applied != NULL) {
         *applied = TRUE;
      }
      return ret;
   }

   /*
    * Below a mount: the peer commits it. The connection's locks come
    * before the database lock, and the peer's answer may take long, so
    * the lock is given up meanwhile however deep this thread holds it (a
    * context's transaction, a caller's Vmdb_LockCtx) and taken again as
    * deep afterwards.
    */
   PrefixMap subs;
   VmdbDbSubs(db, &subs);
   std::string root = PrefixMap_NodeKey(&subs, mount);
   VmdbCnxAddRef(peer);
   lock.Release();
   uint32 depth = 0;
   while (MXUser_IsRecLockHeld(db->state->lock)) {
      VmdbDb_Unlock(db);
      depth++;
   }
   ret = VmdbCnxCommitUpdates(peer, root.c_str(), first, ctx, asyncMode);
   VmdbCnxRelease(peer);
   while (depth-- > 0) {
      VmdbDb_Lock(db);
   }
   lock.Take();
   if (ret == VMDB_E_BAD_SUBSCRIPTION) {
      Log_Warning("%s: Lost subscription.\n", "VmdbDbCommitUpdates");
      ret = VMDB_E_STALE;
   }
   return ret;
}


/* Signals a context through the wait pool of its poll binding. */
void
VmdbCtxSignal(VmdbDb *db, VmdbCtxState *ctx)
{
   if (ctx->pollEntry == 0) {
      return;
   }
   ctx->signalled = 1;
   WQPool wait = {};
   wait.pool = db->pool;
   wait.processNumber = db->handleId;
   wait.state = At<WQPoolState>(&db->pool, db->state->waitPool);
   WQPoolSignal(&wait, At<WQPoolWaiter>(&db->pool, ctx->pollEntry));
}


VmdbResult
VmdbDbApplyUpdates(VmdbDb *db, VmdbUpdate *first, VmdbCtxState *origin)
{
   const MemPool *pool = &db->pool;
   VmdbResult ret = VMDB_S_OK;

   for (VmdbUpdate *u = first; u != NULL; u = At<VmdbUpdate>(pool, u->next)) {
      if (u->action == VMDB_ACTION_GET || u->skip) {
         continue;
      }
      ret = VmdbDbApplyUpdate(db, u->action, UpdatePath(db, u), u->seq,
                              UpdateValue(db, u));
      if (ret < 0) {
         return ret;
      }
   }

   /*
    * A notification that cannot be recorded makes the commit fail, so the
    * caller learns that a callback will miss it; the changes stay applied
    * and the contexts are still woken.
    */
   VmdbResult recorded = VMDB_S_OK;
   MemPoolOffset originOffset = MemPool_Offset(pool, origin);
   for (VmdbUpdate *u = first; u != NULL; u = At<VmdbUpdate>(pool, u->next)) {
      if (u->action == VMDB_ACTION_GET) {
         continue;
      }
      VmdbResult r = CbtreeNotify(db->state->callbacks, pool, u, originOffset);
      if (r < 0) {
         recorded = r;
         break;
      }
   }

   VmdbDbWakeContexts(db);
   return recorded < 0 ? recorded : VMDB_S_OK;
}


void
VmdbDbWakeContexts(VmdbDb *db)
{
   const MemPool *pool = &db->pool;

   for (VmdbCtxState *ctx = At<VmdbCtxState>(pool, db->state->contexts); ctx != NULL;
        ctx = At<VmdbCtxState>(pool, ctx->next)) {
      if (!ctx->wakePending && (ctx->hasNotifications || ctx->waiting)) {
         ctx->hasNotifications = 0;
         ctx->wakePending = 1;
         VmdbCtxSignal(db, ctx);
      }
   }
}


VmdbResult
VmdbDbNotifyResults(VmdbDb *db, VmdbUpdate *first)
{
   const MemPool *pool = &db->pool;
   DbLock lock(db);
   VmdbResult recorded = VMDB_S_OK;

   for (VmdbUpdate *u = first; u != NULL; u = At<VmdbUpdate>(pool, u->next)) {
      if (u->action == VMDB_ACTION_GET || u->cookie == 0) {
         continue;
      }
      VmdbResult r = CbtreeNotify(db->state->callbacks, pool, u, 0);
      if (r < 0) {
         recorded = r;
         break;
      }
   }
   VmdbDbWakeContexts(db);
   return recorded;
}


/* Removes the keys of path's subtree; with resetOnly only the unset ones,
 * the others keeping their values with sequence number 0. */
static void
VmdbDbSubtreeReset(VmdbDb *db, const char *path, bool resetOnly)
{
   char end[VMDB_MAX_PATH];
   PathKeyMap tuples;

   if (VmdbUtil_SubtreeEndKey(path, end) == NULL) {
      return;
   }
   VmdbDbTuples(db, &tuples);
   PathKeyMapNode *stop = PathKeyMap_LowerBound(&tuples, end);
   PathKeyMapNode *first = PathKeyMap_LowerBound(&tuples, path);
   if (!resetOnly) {
      PathKeyMap_RemoveRange(&tuples, first, stop);
      return;
   }
   for (PathKeyMapNode *n = first; n != stop;) {
      PathKeyMapNode *next = PathKeyMap_Next(&tuples, n);
      VmdbTuple *t = At<VmdbTuple>(&db->pool, n->value);
      if (t->isSet) {
         t->seq = 0;
      } else {
         PathKeyMap_Remove(&tuples, n);
      }
      n = next;
   }
}


VmdbResult
VmdbDbApplyUpdate(VmdbDb *db, uint32 action, const char *path, int64 seq,
                  const char *value)
{
   const MemPool *pool = &db->pool;

   if (action == VMDB_ACTION_GET) {
      return VMDB_S_FALSE;
   }
   if (path == NULL) {
      return VMDB_E_INVALID_PATH;
   }
   if (action == VMDB_ACTION_UNSET && seq == 0) {
      VmdbDbSubtreeReset(db, path, true);
      return VMDB_S_OK;
   }
   if (action == VMDB_ACTION_UNSET && VmdbUtil_IsElementPath(path)) {
      VmdbDbSubtreeReset(db, path, false);
      return VMDB_S_OK;
   }

   char *copy = NULL;
   if (value != NULL && value[0] != '\0') {
      copy = VmdbUtil_PoolStrdup(pool, value);
      if (copy == NULL) {
         return VMDB_E_NO_MEMORY;
      }
   }
   PathKeyMap tuples;
   VmdbDbTuples(db, &tuples);
   PathKeyMapNode *n = PathKeyMap_Find(&tuples, path);
   VmdbTuple *t;
   if (n != NULL) {
      t = At<VmdbTuple>(pool, n->value);
      VmdbUtil_PoolFreeOffset(pool, t->value);
   } else {
      t = (VmdbTuple *)MemPool_Calloc(pool, 1, sizeof *t);
      if (t == NULL || PathKeyMap_Insert(&tuples, path, MemPool_Offset(pool, t)) == NULL) {
         MemPool_Free(pool, t);
         VmdbUtil_PoolFree(pool, copy);
         return VMDB_E_NO_MEMORY;
      }
   }
   t->value = MemPool_Offset(pool, copy);
   t->seq = seq;
   t->isSet = action == VMDB_ACTION_SET ? 1 : 0;
   return VMDB_S_OK;
}


void
VmdbDbClearSubtree(VmdbDb *db, const char *path)
{
   DbLock lock(db);
   VmdbDbSubtreeReset(db, path, false);
}
