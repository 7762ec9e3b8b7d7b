/*
 * vmdbCtx.cpp --
 *
 *    Contexts: their lifecycle and parameters, the poll binding, path
 *    resolution through cross references and one-of constraints, reads,
 *    writes and transactions.
 *
 *    A context's record lives in the database pool and is listed in the
 *    database's state, so that a commit made through any context can wake
 *    every other one. An open transaction keeps one pending record per
 *    path it touched, reads included: the commit then refuses the whole
 *    list when anything read or written changed meanwhile.
 */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "base64.h"
#include "log.h"
#include "objectTable.h"
#include "vm_assert.h"
#include "vmdbCtxInt.h"
#include "vmdbUtil.h"

using namespace vmdbdb;
using namespace vmdbctx;

namespace {

/* Cross references followed before a path is taken as circular. */
constexpr int kMaxXrefSteps = 1000;
/* Templates read through templates before giving up. */
constexpr int kMaxTemplateDepth = 16;

// Frees one node value of the pending map, which is the pool offset of a VmdbPending. The pool
// comes from the tree itself, so the tree handed in must begin as a MemPoolObject. The value
// string goes before the record, since the record holds its offset.
void
FreePending(void *tree, uint64 value)
{
   const MemPool *pool = &((MemPoolObject *)tree)->pool;
   VmdbPending *p = At<VmdbPending>(pool, value);
   if (p != NULL) {
      VmdbUtil_PoolFreeOffset(pool, p->value);
      MemPool_Free(pool, p);
   }
}

void
CallHook(VmdbCtx *ctx, int event)
{
   VmdbDb *db = ctx->db;
   if (db->ctxHook != NULL) {
      db->ctxHook(event, ctx, db->ctxHookData);
   }
}

// The level must exceed the given threshold: Vmdb_SetCurrentPath passes 0 and reports from level 1
// on, while failed reads and writes pass 1 and need level 2.
void
DebugHook(VmdbDb *db, uint32 above)
{
   if (db->state->debugLevel > above && db->state->debugHook != NULL) {
      db->state->debugHook(db);
   }
}

bool
InTransaction(const VmdbCtx *ctx)
{
   return ctx->state->inTransaction != 0;
}

/* The pending record of an absolute path, or NULL. */
VmdbPending *
FindPending(VmdbCtx *ctx, const char *path)
{
   // Outside a transaction there is nothing pending, and callers take NULL as the sign to look in
   // the tuple table instead.
   if (!InTransaction(ctx)) {
      return NULL;
   }
   PathKeyMap pending;
   Pending(ctx, &pending);
   PathKeyMapNode *n = PathKeyMap_Find(&pending, path);
   return n == NULL ? NULL : At<VmdbPending>(Pool(ctx), n->value);
}

// A tuple found here may still have isSet 0: unsetting a plain path keeps its tuple, so that the
// sequence number goes on counting. Callers therefore test both the pointer and isSet.
VmdbTuple *
FindTuple(VmdbCtx *ctx, const char *path)
{
   PathKeyMap tuples;
   VmdbDbTuples(ctx->db, &tuples);
   PathKeyMapNode *n = PathKeyMap_Find(&tuples, path);
   return n == NULL ? NULL : At<VmdbTuple>(Pool(ctx), n->value);
}

/* Replaces a stored copy when the new value differs: false when out of memory. */
bool
ReplaceValue(const MemPool *pool, MemPoolOffset *stored, const char *value)
{
   const char *old = At<const char>(pool, *stored);
   // The second comparison keeps NULL and the empty string apart, whatever VmdbUtil_StrEqual makes
   // of the two. Without it a change from one to the other could be dropped.
   if (VmdbUtil_StrEqual(old, value) && (old == NULL) == (value == NULL)) {
      return true;
   }
   char *copy = NULL;
   if (value != NULL) {
      copy = VmdbUtil_PoolStrdup(pool, value);
      if (copy == NULL) {
         return false;
      }
   }
   // The old string goes only after the new copy exists. When memory runs out the stored value is
   // thus left as it was.
   VmdbUtil_PoolFreeOffset(pool, *stored);
   *stored = MemPool_Offset(pool, copy);
   return true;
}

/*
 * The value of a path without value: inner nodes have none (0), a copy
 * of a template reads the template's corresponding path, other nodes
 * give their default (1).
 */
VmdbResult
DefaultOf(VmdbCtx *ctx, const char *path, const VmdbSchemaNode *node, const char **value,
          int depth)
{
   const MemPool *pool = Pool(ctx);

   *value = NULL;
   // An inner node yields VMDB_S_OK with a NULL value, whereas a default yields VMDB_S_FALSE.
   // Callers such as VmdbCtxTestEqualInternal use that difference to tell a default from a stored
   // value.
   if (node->type == VMDB_TYPE_INNER) {
      return VMDB_S_OK;
   }
   // At depth 16 the template is no longer followed and the node's own default is used, which ends
   // the recursion even if templates refer to each other.
   if (node->templateBase != 0 && depth < kMaxTemplateDepth) {
      char tplBase[VMDB_MAX_PATH];
      char copyBase[VMDB_MAX_PATH];
      char tplPath[VMDB_MAX_PATH];
      // Both bases are resolved against path, then the copy's base is exchanged for the
      // template's. With copyBase resolving to "/c/k/" and templateBase to "/t/", the path
      // "/c/k/x/y/" reads "/t/x/y/". If a base cannot be resolved, path does not begin with
      // copyBase or the result does not fit, the node's own default below is taken.
      if (VmdbUtil_MakeAbsPath(path, At<const char>(pool, node->templateBase), tplBase) ==
             VMDB_S_OK &&
          VmdbUtil_MakeAbsPath(path, At<const char>(pool, node->copyBase), copyBase) ==
             VMDB_S_OK &&
          strncmp(path, copyBase, strlen(copyBase)) == 0 &&
          /* The template's path, when it fits. */
          snprintf(tplPath, sizeof tplPath, "%s%s", tplBase, path + strlen(copyBase)) <
             (int)sizeof tplPath) {
         VmdbSchemaNode *tplNode;
         if (VmdbDbLookupSchema(ctx->db, tplPath, &tplNode) == VMDB_S_OK) {
            // A pending record outranks the stored tuple, even when it is an unset: the tuple is
            // then not looked at and the template's own default is sought.
            VmdbPending *p = FindPending(ctx, tplPath);
            VmdbTuple *t = p == NULL ? FindTuple(ctx, tplPath) : NULL;
            if (p != NULL ? p->isSet : t != NULL && t->isSet) {
               *value = At<const char>(pool, p != NULL ? p->value : t->value);
            } else {
               DefaultOf(ctx, tplPath, tplNode, value, depth + 1);
            }
            // VMDB_S_FALSE is returned even when the template's path has a stored value, because
            // from the view of the path asked for it is still a default.
            return VMDB_S_FALSE;
         }
      }
   }
   *value = At<const char>(pool, node->defaultValue);
   return VMDB_S_FALSE;
}

/* The end of the first n components of path (just after the n-th "/"). */
size_t
PrefixOfComponents(const char *path, int n)
{
   // The leading "/" counts as number 0. For "/a/b/c/" and n = 2 the slashes at 0 and 2 raise seen
   // to 2, the one at 4 matches, and 5 is returned, the length of "/a/b/". A path with fewer
   // components gives its whole length.
   size_t i = 0;
   int seen = 0;
   while (path[i] != '\0') {
      if (path[i++] == '/' && seen++ == n) {
         return i;
      }
   }
   return i;
}

int
CountComponents(const char *path)
{
   // Counting starts behind the leading "/", so "/a/b/" gives 2 and the root "/" gives 0. The path
   // must not be empty, as its first character is skipped unread.
   int n = 0;
   for (const char *p = path + 1; *p != '\0'; p++) {
      n += *p == '/';
   }
   return n;
}

/* Runs op in a transaction of its own unless one is open. */
template <typename Op>
VmdbResult
InOwnTransaction(VmdbCtx *ctx, int commitMode, Op op)
{
   // Inside an open transaction op merely adds its records to it and commitMode has no effect.
   // Nothing reaches the database until the owner of that transaction ends it.
   if (InTransaction(ctx)) {
      return op();
   }
   VmdbResult ret = Vmdb_StartTransaction(ctx);
   if (ret < 0) {
      return ret;
   }
   ret = op();
   // A failed op ends with mode 0, which drops what it had recorded, and its own error is what the
   // caller gets. After a successful op the result is that of the commit, so a stale list shows up
   // here.
   VmdbResult end = VmdbCtxEndTransaction(ctx, ret < 0 ? 0 : commitMode, 0);
   return ret < 0 ? ret : end;
}

}


/* Shared helpers. */

void
VmdbCtxWaitPool(VmdbDb *db, WQPool *out)
{
   memset(out, 0, sizeof *out);
   out->pool = db->pool;
   out->processNumber = db->handleId;
   out->state = At<WQPoolState>(&db->pool, db->state->waitPool);
}


// Attaches a local view to the context's pending map. The free function has to be set on each
// view, because clearing or destroying the map through a view without it would leave the records
// and their values allocated.
void
vmdbctx::Pending(VmdbCtx *ctx, PathKeyMap *out)
{
   PathKeyMap_Attach(out, Pool(ctx), ctx->state->pending);
   PathKeyMap_SetFreeValueEx(out, FreePending);
}


// Works on the text alone: the path is made absolute against the current path, but cross
// references are not followed and the schema is not asked. ResolveXrefs or VmdbCtxPrepare has to
// follow where the real node is needed.
VmdbResult
vmdbctx::Join(VmdbCtx *ctx, const char *path, char *out)
{
   if (path == NULL) {
      return VMDB_E_INVALID_PATH;
   }
   return VmdbUtil_MakeAbsPath(CurrentPath(ctx), path, out);
}


// Rewrites path in place, one cross reference per step, until no reference lies above the path.
// The caller holds the lock, and path must be a buffer of VMDB_MAX_PATH bytes, since a target may
// be longer than the part it replaces.
VmdbResult
vmdbctx::ResolveXrefs(VmdbCtx *ctx, char *path)
{
   const MemPool *pool = Pool(ctx);
   PrefixMap xrefs;
   VmdbDbXrefs(ctx->db, &xrefs);

   // Two references that lead into each other would rewrite the path for ever; after 1000 steps
   // the path is reported as circular.
   for (int step = 0; step < kMaxXrefSteps; step++) {
      char schemaPath[VMDB_MAX_PATH];
      if (VmdbUtil_SchemaPath(path, schemaPath) == NULL) {
         return VMDB_E_INVALID_PATH;
      }
      PrefixMapNode *n = VmdbUtil_FindMount(&xrefs, schemaPath);
      if (n == NULL) {
         return VMDB_S_OK;
      }
      const char *key = PrefixMap_NodeKey(&xrefs, n);
      // A path that ends at the reference node is left alone, so that the reference itself can be
      // read and set. Only paths that go on below it are redirected.
      if (strlen(key) >= strlen(schemaPath)) {
         return VMDB_S_OK;     /* the cross-reference node itself */
      }

      /* The node's data path: as many components of path as the key has. */
      size_t nodeLen = PrefixOfComponents(path, CountComponents(key));
      char nodePath[VMDB_MAX_PATH];
      memcpy(nodePath, path, nodeLen);
      nodePath[nodeLen] = '\0';
      const char *target = At<const char>(pool, (MemPoolOffset)n->value);
      // A reference without a fixed target in the map takes it from the database value of its
      // node. Peek also sees a target set earlier in the same open transaction. It clears the
      // pointer first, so a failed Peek ends in VMDB_E_NULL_XREF as well.
      if (n->value == 0) {
         Peek(ctx, nodePath, &target);
         if (target == NULL || target[0] == '\0') {
            return VMDB_E_NULL_XREF;
         }
      }
      char base[VMDB_MAX_PATH];
      if (VmdbUtil_MakeAbsPath(nodePath, target, base) != VMDB_S_OK) {
         return VMDB_E_INVALID_PATH;
      }
      const char *rest = path + nodeLen;
      // The rest of the path is hung onto the target: with a key of two components, "/a/b/c/"
      // splits into "/a/b/" and "c/", and a target resolving to "/t/" gives "/t/c/". The length is
      // checked before strcat, as both buffers are bounded.
      if (strlen(base) + strlen(rest) > VMDB_MAX_PATH_LEN) {
         return VMDB_E_INVALID_PATH;
      }
      strcat(base, rest);
      // Path is overwritten last because rest points into it.
      memcpy(path, base, strlen(base) + 1);
   }
   return VMDB_E_CIRCULAR_XREF;
}


// Takes the lock itself for the reference lookup. Code that already works under a CtxLock goes
// through ResolveXrefs or VmdbCtxPrepare directly.
VmdbResult
vmdbctx::Resolve(VmdbCtx *ctx, const char *path, char *out)
{
   VmdbResult ret = Join(ctx, path, out);
   if (ret < 0) {
      return ret;
   }
   CtxLock lock(ctx);
   return ResolveXrefs(ctx, out);
}


// Reads a value for internal decisions. Unlike DoOp it asks no guard and leaves no pending record,
// so a path merely peeked at cannot make the commit stale. The value points into the pool and must
// be used or copied while the lock is held. VMDB_S_FALSE marks a default.
VmdbResult
vmdbctx::Peek(VmdbCtx *ctx, const char *path, const char **value)
{
   const MemPool *pool = Pool(ctx);

   *value = NULL;
   VmdbPending *p = FindPending(ctx, path);
   if (p != NULL && p->isSet) {
      *value = At<const char>(pool, p->value);
      return VMDB_S_OK;
   }
   // A pending unset hides the stored tuple, so within the transaction the path reads as its
   // default.
   VmdbTuple *t = p == NULL ? FindTuple(ctx, path) : NULL;
   if (t != NULL && t->isSet) {
      *value = At<const char>(pool, t->value);
      return VMDB_S_OK;
   }
   VmdbSchemaNode *node;
   VmdbResult ret = VmdbDbLookupSchema(ctx->db, path, &node);
   if (ret < 0) {
      return ret;
   }
   return DefaultOf(ctx, path, node, value, 0);
}


VmdbResult
vmdbctx::CheckOneof(VmdbCtx *ctx, const char *path)
{
   VmdbPending *p = FindPending(ctx, path);
   VmdbTuple *t = p == NULL ? FindTuple(ctx, path) : NULL;
   // A path that has a value of its own passes without a look at its ancestors; the walk below
   // concerns paths without one.
   if (p != NULL ? p->isSet : t != NULL && t->isSet) {
      return VMDB_S_OK;
   }

   /* Each ancestor, from the parent up, with the child the path goes through. */
   char ancestor[VMDB_MAX_PATH];
   if (CopyPath(path, ancestor) < 0) {
      return VMDB_E_INVALID_PATH;
   }
   size_t len = strlen(ancestor);
   // Each round cuts off the last component. "/a/b/" first gives child "b" with ancestor "/a/",
   // then child "a" with ancestor "/", whose length 1 ends the loop. The slash before the child
   // stays, so the ancestor remains a well-formed path.
   while (len > 1) {
      size_t childEnd = len - 1;                /* the child's final "/" */
      size_t childStart = childEnd;
      while (childStart > 0 && ancestor[childStart - 1] != '/') {
         childStart--;
      }
      std::string child(ancestor + childStart, childEnd - childStart);
      ancestor[childStart] = '\0';
      len = childStart;

      VmdbSchemaNode *node;
      if (VmdbDbLookupSchema(ctx->db, ancestor, &node) < 0 ||
          node->type != VMDB_TYPE_ONEOF) {
         continue;
      }
      const char *value;
      Peek(ctx, ancestor, &value);
      // The value of a one-of node names the child that may be used. With no value selected, every
      // child is refused.
      if (value == NULL || child != value) {
         Log_Info("%s: One-of: %s %s [%s]\n", "VmdbCtxCheckOneof", ancestor,
                  child.c_str(), value == NULL ? "" : value);
         return VMDB_E_ONEOF_VIOLATION;
      }
   }
   return VMDB_S_OK;
}


// The one step behind reads and writes of a resolved absolute path, with the lock held. For a set,
// value is the input; for a get it receives a pointer into the pool or to a default; an unset
// ignores it. Writes only change the pending map, so they need an open transaction to have an
// effect. A lookup passed in keeps the node, record and tuple found for a later call on the same
// path.
VmdbResult
vmdbctx::DoOp(VmdbCtx *ctx, uint32 action, bool isLocal, const char *path,
              VmdbLookup *lookup, const char **value)
{
   const MemPool *pool = Pool(ctx);
   VmdbCtxState *s = ctx->state;
   VmdbLookup scratchLookup = {};
   VmdbLookup *l = lookup == NULL ? &scratchLookup : lookup;
   char rel[VMDB_MAX_PATH];
   VmdbResult ret;

   if (l->node == NULL && (ret = VmdbDbLookupSchema(ctx->db, path, &l->node)) < 0) {
      return ret;
   }
   VmdbSchemaNode *node = l->node;

   const char *newValue = action == VMDB_ACTION_SET ? *value : NULL;
   if (action == VMDB_ACTION_SET) {
      // An absolute target is stored relative to the reference node, and VmdbCtxGet turns it back
      // into an absolute path. The type check below therefore sees the relative form.
      if (node->type == VMDB_TYPE_XREF && newValue != NULL && newValue[0] == '/') {
         const char *r = VmdbUtil_MakeRelPath(newValue, path, rel);
         if (r == NULL) {
            return VMDB_E_INVALID_PATH;
         }
         newValue = r;
      }
      ret = VmdbDbCheckDataType(ctx->db, path, node, newValue);
      if (ret < 0) {
         return ret;
      }
   }

   bool inTx = InTransaction(ctx);
   VmdbPending *p = l->pending;
   if (p == NULL && inTx) {
      p = l->pending = FindPending(ctx, path);
   }

   const char *stored = NULL;
   bool isSet;
   if (p == NULL) {
      VmdbTuple *t = l->tuple != NULL ? l->tuple : (l->tuple = FindTuple(ctx, path));
      isSet = t != NULL && t->isSet;
      stored = isSet ? At<const char>(pool, t->value) : NULL;
      // Unsetting a path that was never written is done already and leaves no record. An element
      // goes on without a tuple of its own, because there may be tuples below it that the unset
      // has to remove.
      if (action == VMDB_ACTION_UNSET && t == NULL && !VmdbUtil_IsElementPath(path)) {
         return VMDB_S_OK;
      }
      // Reads are put to the guard here, with the stored value or NULL; writes are checked when
      // the list is committed. Bit 0 of options is the privileged parameter set by
      // Vmdb_ConfigureCtx.
      if (action == VMDB_ACTION_GET && !(s->options & 1) && !(s->flags & VMDB_CTX_NO_LOCKING) &&
          ctx->db->guard != NULL) {
         VmdbDbGuard *g = ctx->db->guard;
         ret = g->checkAccess(g, At<const char>(pool, s->user), path, action, stored,
                              &s->guardCache, 0);
         if (ret < 0) {
            return ret;
         }
      }
      // The first touch of a path in a transaction records it, reads too. Later operations on the
      // path then work on this record, and the commit can compare its sequence number with the
      // tuple's.
      if (inTx) {
         VmdbPending *np = (VmdbPending *)MemPool_Calloc(pool, 1, sizeof *np);
         const char *keep = action == VMDB_ACTION_GET ? stored : newValue;
         char *copy = keep == NULL ? NULL : VmdbUtil_PoolStrdup(pool, keep);
         PathKeyMap pending;
         Pending(ctx, &pending);
         // The insert comes last in the condition, so on any failure the map holds no entry that
         // would have to be taken out again, and the two allocations can simply be freed.
         if (np == NULL || (keep != NULL && copy == NULL) ||
             PathKeyMap_Insert(&pending, path, MemPool_Offset(pool, np)) == NULL) {
            MemPool_Free(pool, np);
            VmdbUtil_PoolFree(pool, copy);
            return VMDB_E_NO_MEMORY;
         }
         np->action = action;
         np->value = MemPool_Offset(pool, copy);
         // The number the tuple must take on commit: 1 for a path without a tuple, 6 when the
         // tuple now stands at 5. If another writer brings it to 6 first, VmdbDbStaleCheck expects
         // 7 and refuses the list.
         np->seq = t == NULL ? 1 : VmdbSeq56(t->seq + 1);
         np->isSet = action == VMDB_ACTION_GET ? isSet : action == VMDB_ACTION_SET;
         np->isLocal = isLocal;
         l->pending = np;
      }
   } else {
      // A further write replaces value and action but keeps the sequence number of the first
      // touch, so changes by others since then are still noticed. A get leaves the record as it is
      // and so reads the transaction's own write.
      if (action != VMDB_ACTION_GET) {
         if (!ReplaceValue(pool, &p->value, newValue)) {
            return VMDB_E_NO_MEMORY;
         }
         // Marks a write to a path that this transaction had read before; the flag travels with
         // the update built in VmdbCtxCommit.
         if (p->action == VMDB_ACTION_GET) {
            p->testAndSet = 1;
         }
         p->action = action;
         p->isSet = action == VMDB_ACTION_SET;
         p->isLocal = isLocal;
      }
      isSet = p->isSet;
      stored = isSet ? At<const char>(pool, p->value) : NULL;
   }

   if (action != VMDB_ACTION_GET) {
      // Without this flag VmdbCtxCommit builds no list, so a transaction that only read ends
      // without any check.
      s->hasPendingWrites = 1;
      return VMDB_S_OK;
   }
   if (!isSet) {
      return DefaultOf(ctx, path, node, value, 0);
   }
   *value = stored;
   return VMDB_S_OK;
}


bool
vmdbctx::ElementPresent(VmdbCtx *ctx, const char *element)
{
   char end[VMDB_MAX_PATH];
   if (VmdbUtil_SubtreeEndKey(element, end) == NULL) {
      return false;
   }
   if (InTransaction(ctx)) {
      PathKeyMap pending;
      Pending(ctx, &pending);
      PathKeyMapNode *stop = PathKeyMap_LowerBound(&pending, end);
      for (PathKeyMapNode *n = PathKeyMap_LowerBound(&pending, element); n != stop;
           n = PathKeyMap_Next(&pending, n)) {
         // Sets below the element are looked for before its own unset, so an element that was
         // unset and then filled again in the same transaction counts as present.
         if (At<VmdbPending>(Pool(ctx), n->value)->action == VMDB_ACTION_SET) {
            return true;
         }
      }
      VmdbPending *self = FindPending(ctx, element);
      if (self != NULL && self->action == VMDB_ACTION_UNSET) {
         return false;
      }
   }
   PathKeyMap tuples;
   VmdbDbTuples(ctx->db, &tuples);
   // The two bounds differ exactly when at least one tuple's key lies in the element's subtree.
   // The tuple's isSet is not consulted.
   return PathKeyMap_LowerBound(&tuples, element) != PathKeyMap_LowerBound(&tuples, end);
}


// Out needs room for VMDB_MAX_PATH_LEN characters and the terminator. A longer source is refused
// before anything is written, and memmove allows source and target to overlap.
VmdbResult
vmdbctx::CopyPath(const char *src, char *out)
{
   size_t n = strnlen(src, VMDB_MAX_PATH);
   if (n > VMDB_MAX_PATH_LEN) {
      return VMDB_E_INVALID_PATH;
   }
   memmove(out, src, n + 1);
   return VMDB_S_OK;
}


VmdbResult
vmdbctx::Relative(VmdbCtx *ctx, const char *abs, char *buf)
{
   char rel[VMDB_MAX_PATH];
   CtxLock lock(ctx);
   const char *r = VmdbUtil_MakeRelPath(abs, CurrentPath(ctx), rel);
   return r == NULL ? VMDB_E_INVALID_PATH : CopyPath(r, buf);
}


VmdbResult
vmdbctx::SetCurrentPathCopy(VmdbCtx *ctx, const char *abs)
{
   return ReplaceValue(Pool(ctx), &ctx->state->currentPath, abs) ? VMDB_S_OK
                                                                 : VMDB_E_NO_MEMORY;
}


// Records a set without the schema, type and guard steps of DoOp, for a caller that knows the
// sequence number. That number counts for a record made here; one already pending keeps its own,
// as the first touch decides what the commit compares.
VmdbResult
vmdbctx::PendingSet(VmdbCtx *ctx, const char *path, const char *value, uint64 seq)
{
   const MemPool *pool = Pool(ctx);
   PathKeyMap pending;
   Pending(ctx, &pending);
   PathKeyMapNode *n = PathKeyMap_Find(&pending, path);
   VmdbPending *p = n == NULL ? NULL : At<VmdbPending>(pool, n->value);

   if (p == NULL) {
      p = (VmdbPending *)MemPool_Calloc(pool, 1, sizeof *p);
      if (p == NULL || PathKeyMap_Insert(&pending, path, MemPool_Offset(pool, p)) == NULL) {
         MemPool_Free(pool, p);
         return VMDB_E_NO_MEMORY;
      }
      p->seq = seq;
   } else if (p->action == VMDB_ACTION_GET) {
      p->testAndSet = 1;
   }
   if (!ReplaceValue(pool, &p->value, value)) {
      return VMDB_E_NO_MEMORY;
   }
   p->action = VMDB_ACTION_SET;
   p->isSet = 1;
   ctx->state->hasPendingWrites = 1;
   return VMDB_S_OK;
}


/* Lifecycle. */

void
VmdbCtxInit(VmdbCtx *ctx, VmdbDb *db, VmdbCtxState *state, Bool engineOwned)
{
   memset(ctx, 0, sizeof *ctx);
   ctx->db = db;
   ctx->state = state;
   // Decides who owns the memory of ctx: VmdbCtxCompleteRelease frees it when this is set, and
   // otherwise just clears its state pointer.
   ctx->engineOwned = engineOwned ? 1 : 0;
}


/* Frees a state's own memory (not its registrations). */
static void
VmdbCtxStateFree(const MemPool *pool, VmdbCtxState *s)
{
   // Zero occurs when VmdbCtxStateCreate could not set up the map; the function also has to clean
   // up such a half-built state.
   if (s->pending != 0) {
      PathKeyMap pending;
      PathKeyMap_Attach(&pending, pool, s->pending);
      PathKeyMap_SetFreeValueEx(&pending, FreePending);
      PathKeyMap_Destroy(&pending);
   }
   VmdbUtil_PoolFreeOffset(pool, s->name);
   VmdbUtil_PoolFreeOffset(pool, s->currentPath);
   VmdbUtil_PoolFreeOffset(pool, s->user);
   MemPool_Free(pool, s);
}


VmdbResult
VmdbCtxStateCreate(VmdbCtx *ctx, uint32 flags, const char *user)
{
   VmdbDb *db = ctx->db;
   const MemPool *pool = &db->pool;
   VmdbCtxState *s = (VmdbCtxState *)MemPool_Calloc(pool, 1, sizeof *s);

   if (s == NULL) {
      return VMDB_E_NO_MEMORY;
   }
   PathKeyMap pending = {};
   pending.hdr.pool = *pool;
   bool ok = PathKeyMap_Init(&pending, NULL);
   s->pending = ok ? MemPool_Offset(pool, pending.hdr.record) : 0;
   char *cur = VmdbUtil_PoolStrdup(pool, "/");
   s->currentPath = MemPool_Offset(pool, cur);
   char *userCopy = user == NULL ? NULL : VmdbUtil_PoolStrdup(pool, user);
   s->user = MemPool_Offset(pool, userCopy);
   // The allocations are checked together, so one call can undo whichever of them succeeded. The
   // database reference and the list entry come afterwards and need no undoing here.
   if (!ok || cur == NULL || (user != NULL && userCopy == NULL)) {
      VmdbCtxStateFree(pool, s);
      return VMDB_E_NO_MEMORY;
   }
   s->flags = flags;
   VmdbDb_Ref(db);
   ctx->state = s;

   // The state becomes visible to commits only now that it is complete: VmdbDbWakeContexts walks
   // this list and reads each entry.
   DbLock lock(db);
   s->next = db->state->contexts;
   db->state->contexts = MemPool_Offset(pool, s);
   return VMDB_S_OK;
}


VmdbResult
VmdbCtxCreate(VmdbDb *db, uint32 flags, const char *user, VmdbCtx **out)
{
   *out = NULL;
   if (db == NULL) {
      return VMDB_E_INVALID_ARG;
   }
   VmdbCtx *ctx = (VmdbCtx *)MemPool_Calloc(&db->pool, 1, sizeof *ctx);
   if (ctx == NULL) {
      return VMDB_E_NO_MEMORY;
   }
   VmdbCtxInit(ctx, db, NULL, TRUE);
   VmdbResult ret = VmdbCtxStateCreate(ctx, flags, user);
   if (ret < 0) {
      MemPool_Free(&db->pool, ctx);
      return ret;
   }
   CallHook(ctx, VMDB_CTX_CREATED);
   *out = ctx;
   return VMDB_S_OK;
}


VmdbResult
Vmdb_AllocCtx(VmdbDb *db, VmdbCtx **out)
{
   return VmdbCtxCreate(db, 0, NULL, out);
}


VmdbResult
Vmdb_AllocCtxForUser(VmdbDb *db, const char *user, VmdbCtx **out)
{
   return VmdbCtxCreate(db, 0, user, out);
}


/* Under the lock: frees the wait-pool waiter and the context's id. */
static void
VmdbCtxUnbind(VmdbCtx *ctx)
{
   VmdbCtxState *s = ctx->state;
   WQPool wait;

   if (s->pollEntry != 0) {
      Bool freedNow;
      VmdbCtxWaitPool(ctx->db, &wait);
      WQPoolFreeWaiter(&wait, At<WQPoolWaiter>(Pool(ctx), s->pollEntry), &freedNow);
      s->pollEntry = 0;
   }
   // A binding made by VmdbCtxAttachNotifier has no id, and then there is nothing to take out of
   // the object table.
   if (ctx->pollWords[1] != 0) {
      ObjectTable_Remove((uint32)ctx->pollWords[1]);
   }
   ctx->pollWords[0] = ctx->pollWords[1] = 0;
   s->signalled = 0;
}


// Takes the context apart in a fixed order. The hook still sees it whole; the binding goes first
// so that no new wake-up is set up; the registrations leave the callback tree before their memory
// is freed; the state is unlinked before it is freed. The database reference is dropped last,
// because the memory freed here comes from its pool.
void
VmdbCtxCompleteRelease(VmdbCtx *ctx)
{
   VmdbDb *db = ctx->db;
   const MemPool *pool = &db->pool;
   VmdbCtxState *s = ctx->state;

   CallHook(ctx, VMDB_CTX_RELEASED);
   {
      DbLock lock(db);
      VmdbCtxUnbind(ctx);
      CbtreeRemoveAll(db->state->callbacks, pool, s->registrations);
      for (MemPoolOffset o = s->registrations; o != 0;) {
         VmdbRegistration *r = At<VmdbRegistration>(pool, o);
         // The next offset is read before the registration is freed.
         o = r->next;
         VmdbCtxFreeRegistration(pool, r);
      }
      MemPoolOffset self = MemPool_Offset(pool, s);
      // Walking over the links instead of the entries lets the first context be unlinked in the
      // same way as one further down.
      for (MemPoolOffset *link = &db->state->contexts; *link != 0;
           link = &At<VmdbCtxState>(pool, *link)->next) {
         if (*link == self) {
            *link = s->next;
            break;
         }
      }
      VmdbCtxStateFree(pool, s);
   }
   if (ctx->engineOwned) {
      memset(ctx, 0, sizeof *ctx);
      MemPool_Free(pool, ctx);
   } else {
      ctx->state = NULL;
   }
   VmdbDb_Release(db);
}


void
Vmdb_ReleaseCtx(VmdbCtx *ctx)
{
   if (ctx == NULL) {
      return;
   }
   VmdbCtxState *s = ctx->state;
   {
      DbLock lock(ctx->db);
      // The value 2 marks the context as released, and the exchange returns the former state in
      // the same atomic step, so a dispatcher starting or ending at this moment cannot be missed.
      uint32 old = __atomic_exchange_n(&s->dispatchState, 2, __ATOMIC_ACQ_REL);
      /*
       * A running dispatcher, or one whose wake-up is queued while the
       * binding still stands, completes the release itself: the context
       * must outlive that call. The binding is removed only when the
       * release completes, so a queued wake-up always reaches it.
       */
      if (old != 0 || (s->signalled && s->pollEntry != 0)) {
         return;
      }
   }
   VmdbCtxCompleteRelease(ctx);
}


// The copy starts with the source's creation flags, and the flags argument picks what else is
// taken over. Name, registrations and an open transaction are not carried over. If a later step
// fails the copy is released again and *out stays NULL.
VmdbResult
Vmdb_DuplicateCtx(VmdbCtx *ctx, uint32 flags, VmdbCtx **out)
{
   VmdbCtxState *s = ctx->state;
   const MemPool *pool = Pool(ctx);
   VmdbCtx *dup;

   *out = NULL;
   VmdbResult ret = VmdbCtxCreate(ctx->db, s->flags,
                                  flags & VMDB_DUP_USER ? At<const char>(pool, s->user)
                                                        : NULL,
                                  &dup);
   if (ret < 0) {
      return ret;
   }
   if (flags & VMDB_DUP_CALLBACKS) {
      CallHook(ctx, VMDB_CTX_DUPLICATING);
      dup->changeCallback = ctx->changeCallback;
      dup->callbackData = ctx->callbackData;
      dup->waitCallback = ctx->waitCallback;
      dup->state->ignoreOwnChanges = s->ignoreOwnChanges;
      dup->state->options = s->options;
      CallHook(dup, VMDB_CTX_CONFIGURED);
   }
   if (ret >= 0 && (flags & VMDB_DUP_PATH)) {
      ret = Vmdb_SetCurrentPath(dup, CurrentPath(ctx));
   }
   if (ret >= 0 && (flags & VMDB_DUP_POLL)) {
      dup->waitCallback = ctx->waitCallback;
      if (s->pollEntry != 0) {
         WQPool wait;
         VmdbPoll *poll;
         VmdbCtxWaitPool(ctx->db, &wait);
         ret = WQPoolGetPoll(&wait, At<WQPoolWaiter>(pool, s->pollEntry), &poll);
         if (ret >= 0) {
            ret = Vmdb_AttachPoll(dup, poll);
            // The reference obtained by WQPoolGetPoll is given back whether or not the attach
            // succeeded.
            poll->ops->Release(poll);
         }
      }
   }
   if (ret < 0) {
      Vmdb_ReleaseCtx(dup);
      return ret;
   }
   CallHook(dup, VMDB_CTX_CONFIGURED);
   *out = dup;
   return VMDB_S_OK;
}


VmdbResult
Vmdb_ConfigureCtx(VmdbCtx *ctx, int id, uintptr_t value)
{
   VmdbCtxState *s = ctx->state;
   const MemPool *pool = Pool(ctx);

   // Callbacks and their data are addresses of this process and go into the context, while name,
   // options and the own-changes setting go into the state in the database pool.
   switch (id) {
   case VMDB_CTX_PARAM_CHANGE_CALLBACK:
      ctx->changeCallback = (VmdbChangeCallback)value;
      break;
   case VMDB_CTX_PARAM_CALLBACK_DATA:
      ctx->callbackData = (void *)value;
      break;
   case VMDB_CTX_PARAM_IGNORE_OWN:
      s->ignoreOwnChanges = value != 0;
      break;
   case VMDB_CTX_PARAM_WAIT_CALLBACK:
      ctx->waitCallback = (VmdbWaitCallback)value;
      break;
   case VMDB_CTX_PARAM_NAME: {
      DbLock lock(ctx->db);
      if (!ReplaceValue(pool, &s->name, (const char *)value)) {
         return VMDB_E_NO_MEMORY;
      }
      break;
   }
   case VMDB_CTX_PARAM_PRIVILEGED:
      // Just bit 0 changes. With it set, reads in DoOp and commits in VmdbDbGuardCheck skip the
      // guard.
      s->options = value != 0 ? s->options | 1 : s->options & ~1u;
      break;
   case VMDB_CTX_PARAM_RESULT_CALLBACK:
      ctx->resultCallback = (VmdbResultCallback)value;
      break;
   default:
      return VMDB_E_INVALID_ARG;
   }
   CallHook(ctx, VMDB_CTX_CONFIGURED);
   return VMDB_S_OK;
}


VmdbResult
Vmdb_GetCtxParam(VmdbCtx *ctx, int id, uintptr_t *value)
{
   VmdbCtxState *s = ctx->state;

   switch (id) {
   case VMDB_CTX_PARAM_CHANGE_CALLBACK:
      *value = (uintptr_t)ctx->changeCallback;
      return VMDB_S_OK;
   case VMDB_CTX_PARAM_CALLBACK_DATA:
      *value = (uintptr_t)ctx->callbackData;
      return VMDB_S_OK;
   case VMDB_CTX_PARAM_IGNORE_OWN:
      *value = s->ignoreOwnChanges;
      return VMDB_S_OK;
   case VMDB_CTX_PARAM_WAIT_CALLBACK:
      *value = (uintptr_t)ctx->waitCallback;
      return VMDB_S_OK;
   // The name is handed out as a pointer into the pool, not as a copy, so it ends with the next
   // change of the name or with the context.
   case VMDB_CTX_PARAM_NAME:
      *value = (uintptr_t)At<const char>(Pool(ctx), s->name);
      return VMDB_S_OK;
   case VMDB_CTX_PARAM_PRIVILEGED:
      *value = s->options & 1;
      return VMDB_S_OK;
   default:
      return VMDB_E_INVALID_ARG;
   }
}


/* The poll binding. */

/* The wait-pool waiter's callback; it carries the context's id. */
static void
VmdbCtxPollCallback(void *data)
{
   // The waiter carries an id instead of a pointer: a wake-up that comes after VmdbCtxUnbind
   // removed the id finds no context and does nothing.
   ObjectTable_Lock();
   VmdbCtx *ctx = (VmdbCtx *)ObjectTable_Lookup((uint32)(uintptr_t)data);
   ObjectTable_Unlock();
   if (ctx != NULL) {
      VmdbCtxDispatch(ctx);
   }
}


VmdbResult
Vmdb_AttachPoll(VmdbCtx *ctx, VmdbPoll *poll)
{
   // The old binding goes first, so when a later step fails the context is left without any
   // binding.
   Vmdb_DetachPoll(ctx);

   uint32 id = ObjectTable_Insert(ctx);
   if (id == 0) {
      return VMDB_E_NO_MEMORY;
   }
   DbLock lock(ctx->db);
   WQPool wait;
   WQPoolWaiter *waiter;
   VmdbCtxWaitPool(ctx->db, &wait);
   VmdbResult ret = WQPoolAllocPoll(&wait, poll, VmdbCtxPollCallback,
                                    (void *)(uintptr_t)id, &waiter);
   if (ret < 0) {
      ObjectTable_Remove(id);
      return ret;
   }
   ctx->state->pollEntry = MemPool_Offset(Pool(ctx), waiter);
   ctx->pollWords[0] = (uintptr_t)poll;
   ctx->pollWords[1] = id;
   return VMDB_S_OK;
}


// Binds a notifier of the caller's own. The wait pool then calls it directly with data instead of
// dispatching the context, so no object-table id is needed and pollWords[1] stays 0.
VmdbResult
VmdbCtxAttachNotifier(VmdbCtx *ctx, VmdbPoll *poll, PollerFunction notifier, void *data)
{
   Vmdb_DetachPoll(ctx);

   DbLock lock(ctx->db);
   WQPool wait;
   WQPoolWaiter *waiter;
   VmdbCtxWaitPool(ctx->db, &wait);
   VmdbResult ret = WQPoolAllocPoll(&wait, poll, notifier, data, &waiter);
   if (ret < 0) {
      return ret;
   }
   ctx->state->pollEntry = MemPool_Offset(Pool(ctx), waiter);
   ctx->pollWords[0] = (uintptr_t)poll;
   ctx->pollWords[1] = 0;
   return VMDB_S_OK;
}


VmdbResult
Vmdb_DetachPoll(VmdbCtx *ctx)
{
   DbLock lock(ctx->db);
   if (ctx->state->pollEntry == 0) {
      return VMDB_S_FALSE;
   }
   VmdbCtxUnbind(ctx);
   return VMDB_S_OK;
}


VmdbPoll *
Vmdb_GetPoll(VmdbCtx *ctx)
{
   DbLock lock(ctx->db);
   if (ctx->state->pollEntry == 0) {
      return NULL;
   }
   WQPool wait;
   VmdbPoll *poll;
   VmdbCtxWaitPool(ctx->db, &wait);
   VERIFY(WQPoolGetPoll(&wait, At<WQPoolWaiter>(Pool(ctx), ctx->state->pollEntry),
                        &poll) == VMDB_S_OK);
   // The reference is dropped before returning, so the caller gets none to release; the poll is to
   // be used only while the binding stands.
   poll->ops->Release(poll);
   return poll;
}


VmdbDb *
Vmdb_CtxDb(const VmdbCtx *ctx)
{
   return ctx->db;
}


MemPoolOffset
Vmdb_CtxStateOffset(const VmdbCtx *ctx)
{
   return MemPool_Offset(Pool(ctx), ctx->state);
}


// The copy is freed through the given pool, or with free when pool is NULL. For a context without
// a user the result is VMDB_S_OK and *out is not written, so the caller must set it beforehand.
VmdbResult
Vmdb_GetCtxUser(VmdbCtx *ctx, const MemPool *pool, char **out)
{
   const char *user = At<const char>(Pool(ctx), ctx->state->user);
   if (user == NULL) {
      return VMDB_S_OK;
   }
   char *copy = pool != NULL ? VmdbUtil_PoolStrdup(pool, user) : strdup(user);
   if (copy == NULL) {
      return VMDB_E_NO_MEMORY;
   }
   *out = copy;
   return VMDB_S_OK;
}


VmdbResult
Vmdb_SuspendNotifications(VmdbCtx *ctx, Bool suspend)
{
   DbLock lock(ctx->db);
   VmdbCtxState *s = ctx->state;

   // Suspensions nest: after two of them it takes two resumes to reach 0. The calls must balance,
   // as the count is an unsigned byte. At 0 the context is signalled so that it can look at what
   // gathered meanwhile.
   s->suspendCount = (uint8)(s->suspendCount + (suspend ? 1 : -1));
   if (s->suspendCount == 0) {
      VmdbCtxSignal(ctx->db, s);
   }
   return VMDB_S_OK;
}


VmdbResult
Vmdb_LockCtx(VmdbCtx *ctx)
{
   VmdbCtxState *s = ctx->state;

   // The caller's lock does not nest on one context; a second call is refused instead of counted.
   // With VMDB_CTX_NO_LOCKING just the flag changes.
   if (s->lockedByCaller) {
      return VMDB_E_LOCK_HELD;
   }
   if (!(s->flags & VMDB_CTX_NO_LOCKING)) {
      VmdbDb_Lock(ctx->db);
   }
   s->lockedByCaller = 1;
   return VMDB_S_OK;
}


VmdbResult
Vmdb_UnlockCtx(VmdbCtx *ctx)
{
   VmdbCtxState *s = ctx->state;

   if (!s->lockedByCaller) {
      return VMDB_E_LOCK_NOT_HELD;
   }
   s->lockedByCaller = 0;
   if (!(s->flags & VMDB_CTX_NO_LOCKING)) {
      VmdbDb_Unlock(ctx->db);
   }
   return VMDB_S_OK;
}


Bool
Vmdb_IsCtxUnlocked(const VmdbCtx *ctx)
{
   return !ctx->state->lockedByCaller;
}


/* Paths. */

VmdbResult
Vmdb_SetCurrentPath(VmdbCtx *ctx, const char *path)
{
   char abs[VMDB_MAX_PATH];
   VmdbResult ret = Resolve(ctx, path, abs);

   if (ret >= 0) {
      CtxLock lock(ctx);
      VmdbSchemaNode *node;
      ret = VmdbDbLookupSchema(ctx->db, abs, &node);
      if (ret >= 0) {
         ret = SetCurrentPathCopy(ctx, abs);
      }
   }
   if (ret < 0) {
      DebugHook(ctx->db, 0);
      Log_Warning("Vmdb_SetCurrentPath Failed: %s (%s)\n", path == NULL ? "" : path,
                  Vmdb_ResultText(ret));
   }
   return ret;
}


VmdbResult
Vmdb_GetCurrentPath(VmdbCtx *ctx, char *buf)
{
   CtxLock lock(ctx);
   return CopyPath(CurrentPath(ctx), buf);
}


VmdbResult
Vmdb_ResolvePath(VmdbCtx *ctx, const char *path, char *buf)
{
   char abs[VMDB_MAX_PATH];
   VmdbResult ret = Resolve(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   return CopyPath(abs, buf);
}


VmdbResult
Vmdb_MakeRelPath(VmdbCtx *ctx, const char *path, char *buf)
{
   char abs[VMDB_MAX_PATH];
   VmdbResult ret = Join(ctx, path, abs);
   return ret < 0 ? ret : Relative(ctx, abs, buf);
}


// The parent is that of the resolved path. For a path leading through a cross reference this is
// the parent at the target, not the text with its last component removed.
VmdbResult
Vmdb_GetParentPath(VmdbCtx *ctx, const char *path, char *buf)
{
   char abs[VMDB_MAX_PATH];
   char parent[VMDB_MAX_PATH];
   VmdbResult ret = Resolve(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   if (VmdbUtil_ParentPath(abs, parent) == NULL) {
      return VMDB_E_INVALID_PATH;
   }
   return Relative(ctx, parent, buf);
}


// The result is VMDB_S_OK for a path the schema declares and VMDB_S_FALSE for one it does not. An
// absolute path is looked up as written, whereas a relative one has its cross references followed
// first.
VmdbResult
Vmdb_IsUndeclared(VmdbCtx *ctx, const char *path)
{
   char abs[VMDB_MAX_PATH];
   VmdbResult ret = path != NULL && path[0] == '/' ? Join(ctx, path, abs)
                                                   : Resolve(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   CtxLock lock(ctx);
   VmdbSchemaNode *node;
   return VmdbDbLookupSchema(ctx->db, abs, &node) == VMDB_S_OK ? VMDB_S_OK : VMDB_S_FALSE;
}


/* Reading. */

/* Join, lock held by the caller: cross references and one-of constraints. */
static VmdbResult
VmdbCtxPrepare(VmdbCtx *ctx, char *abs)
{
   // References come first, because the one-of nodes that matter are the ancestors of the path
   // finally reached.
   VmdbResult ret = ResolveXrefs(ctx, abs);
   return ret < 0 ? ret : CheckOneof(ctx, abs);
}


// What out means depends on size: with VMDB_SIZE_COPY it is a char ** that receives a copy, or
// NULL for no value; with 0 nothing is written and just the result counts; otherwise it is a
// buffer, which gets an empty string for no value. Copying happens under the lock because the
// value points into the pool.
VmdbResult
VmdbCtxGet(VmdbCtx *ctx, const MemPool *pool, const char *path, void *out, size_t size,
           void *lookup)
{
   char abs[VMDB_MAX_PATH];
   char shown[VMDB_MAX_PATH];
   VmdbResult ret = Join(ctx, path, abs);

   if (ret >= 0) {
      CtxLock lock(ctx);
      const char *value = NULL;
      ret = VmdbCtxPrepare(ctx, abs);
      if (ret >= 0) {
         ret = DoOp(ctx, VMDB_ACTION_GET, false, abs, (VmdbLookup *)lookup, &value);
      }
      if (ret >= 0 && value != NULL) {
         /* A cross reference's value is stored relative to its node. */
         VmdbSchemaNode *node;
         if (VmdbDbLookupSchema(ctx->db, abs, &node) == VMDB_S_OK &&
             node->type == VMDB_TYPE_XREF && value[0] != '/') {
            if (VmdbUtil_MakeAbsPath(abs, value, shown) != VMDB_S_OK) {
               ret = VMDB_E_INVALID_PATH;
            }
            value = shown;
            // A cross reference shown as an absolute path reports VMDB_S_OK, also when its value
            // was a default.
            ret = ret < 0 ? ret : VMDB_S_OK;
         }
      }
      if (ret >= 0) {
         if (size == VMDB_SIZE_COPY) {
            char *copy = NULL;
            if (value != NULL) {
               copy = pool != NULL ? VmdbUtil_PoolStrdup(pool, value) : strdup(value);
               if (copy == NULL) {
                  ret = VMDB_E_NO_MEMORY;
               }
            }
            *(char **)out = copy;
         } else if (size > 0) {
            size_t n = value == NULL ? 0 : strlen(value);
            // The terminator needs room as well: "12" fits from size 3 on. A value that does not
            // fit is not cut; the buffer stays untouched.
            if (n + 1 > size) {
               ret = VMDB_E_BUFFER_TOO_SMALL;
            } else {
               memcpy(out, value == NULL ? "" : value, n + 1);
            }
         }
      }
   }
   // A one-of violation was already logged by CheckOneof at a lower level and is not treated as a
   // failure worth a warning here.
   if (ret < 0 && ret != VMDB_E_ONEOF_VIOLATION) {
      DebugHook(ctx->db, 1);
      Log_Warning("VmdbCtxGet: Failed to get %s (%s)\n", path == NULL ? "" : path,
                  Vmdb_ResultText(ret));
   }
   return ret;
}


VmdbResult
Vmdb_Get(VmdbCtx *ctx, const char *path, char *buf, size_t size)
{
   // This size would make VmdbCtxGet take buf for a char ** and store a pointer in it.
   if (size == VMDB_SIZE_COPY) {
      return VMDB_E_INVALID_ARG;
   }
   return VmdbCtxGet(ctx, NULL, path, buf, size, NULL);
}


VmdbResult
Vmdb_GetCopy(VmdbCtx *ctx, const MemPool *pool, const char *path, char **out)
{
   return VmdbCtxGet(ctx, pool, path, out, VMDB_SIZE_COPY, NULL);
}


/* Typed reads go through a 40-byte buffer. */
template <typename T>
static VmdbResult
VmdbCtxGetNumber(VmdbCtx *ctx, const char *path, const char *format, T *out)
{
   char buf[40];
   VmdbResult ret = Vmdb_Get(ctx, path, buf, sizeof buf);
   if (ret < 0) {
      return ret;
   }
   // A path without value arrives as an empty string and gives a type mismatch. Text after the
   // number is not noticed: "12abc" reads as 12.
   return sscanf(buf, format, out) == 1 ? ret : VMDB_E_TYPE_MISMATCH;
}


VmdbResult
Vmdb_GetULong(VmdbCtx *ctx, const char *path, unsigned long *out)
{
   return VmdbCtxGetNumber(ctx, path, "%lu", out);
}


VmdbResult
Vmdb_GetLong(VmdbCtx *ctx, const char *path, long *out)
{
   return VmdbCtxGetNumber(ctx, path, "%ld", out);
}


VmdbResult
Vmdb_GetUInt(VmdbCtx *ctx, const char *path, uint32 *out)
{
   unsigned long v;
   VmdbResult ret = VmdbCtxGetNumber(ctx, path, "%lu", &v);
   if (ret < 0) {
      return ret;
   }
   if (v > 0xFFFFFFFFul) {
      return VMDB_E_TYPE_MISMATCH;
   }
   *out = (uint32)v;
   return ret;
}


VmdbResult
Vmdb_GetInt(VmdbCtx *ctx, const char *path, int32 *out)
{
   long v;
   VmdbResult ret = VmdbCtxGetNumber(ctx, path, "%ld", &v);
   if (ret < 0) {
      return ret;
   }
   // Values up to 4294967295 are accepted so that numbers written as unsigned can be read back;
   // the cast turns that one into -1.
   if (v > 0xFFFFFFFFl) {
      return VMDB_E_TYPE_MISMATCH;
   }
   *out = (int32)(uint32)v;
   return ret;
}


VmdbResult
Vmdb_GetBool(VmdbCtx *ctx, const char *path, Bool *out)
{
   int32 v;
   VmdbResult ret = Vmdb_GetInt(ctx, path, &v);
   if (ret >= 0) {
      *out = v != 0;
   }
   return ret;
}


// On entry *size is the room in buf, on return the length of the data. When the room is too small
// it holds the length needed, so a caller can allocate and ask again; that outcome is not logged.
VmdbResult
Vmdb_GetBinary(VmdbCtx *ctx, const char *path, void *buf, size_t *size)
{
   char *text = NULL;
   VmdbResult ret = VmdbCtxGet(ctx, NULL, path, &text, VMDB_SIZE_COPY, NULL);

   if (ret >= 0) {
      uint8 *data = NULL;
      size_t len = 0;
      if (text == NULL) {
         *size = 0;
      } else if (!Base64_DecodeAlloc(text, &data, &len)) {
         ret = VMDB_E_FAIL;
      } else if (len > *size) {
         *size = len;
         ret = VMDB_E_BUFFER_TOO_SMALL;
      } else {
         memcpy(buf, data, len);
         *size = len;
      }
      free(data);
      free(text);
   }
   if (ret < 0 && ret != VMDB_E_BUFFER_TOO_SMALL) {
      Log_Warning("Vmdb_GetBinary: Failed to get %s (%s)\n", path == NULL ? "" : path,
                  Vmdb_ResultText(ret));
   }
   return ret;
}


VmdbResult
Vmdb_IsSet(VmdbCtx *ctx, const char *path)
{
   char abs[VMDB_MAX_PATH];
   VmdbResult ret = Join(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   CtxLock lock(ctx);
   VmdbSchemaNode *node;
   if ((ret = ResolveXrefs(ctx, abs)) < 0 ||
       (ret = VmdbDbLookupSchema(ctx->db, abs, &node)) < 0) {
      return ret;
   }
   // An element counts as set when its subtree holds something; any other path needs a value of
   // its own, a default not being enough. No pending record is made, so this question does not
   // enter the commit's stale check.
   if (VmdbUtil_IsElementPath(abs)) {
      return ElementPresent(ctx, abs) ? VMDB_S_OK : VMDB_S_FALSE;
   }
   VmdbPending *p = FindPending(ctx, abs);
   VmdbTuple *t = p == NULL ? FindTuple(ctx, abs) : NULL;
   return (p != NULL ? p->isSet : t != NULL && t->isSet) ? VMDB_S_OK : VMDB_S_FALSE;
}


/* 0 equal, 1 different; with defaultDiffers a default value is different. */
static VmdbResult
VmdbCtxTestEqualInternal(VmdbCtx *ctx, const char *path, const char *value,
                         bool defaultDiffers)
{
   char *current = NULL;
   VmdbResult ret = VmdbCtxGet(ctx, NULL, path, &current, VMDB_SIZE_COPY, NULL);
   if (ret < 0) {
      Log_Warning("%s: Failed to Test equal %s (%s)\n", "VmdbCtxTestEqualInternal",
                  path == NULL ? "" : path, Vmdb_ResultText(ret));
      return ret;
   }
   // With defaultDiffers a value equal to the default still counts as different.
   // Vmdb_SetIfModified relies on this to store such a value explicitly.
   bool equal = !(defaultDiffers && ret == VMDB_S_FALSE) && VmdbUtil_StrEqual(current, value);
   free(current);
   return equal ? VMDB_S_OK : VMDB_S_FALSE;
}


VmdbResult
Vmdb_TestEqual(VmdbCtx *ctx, const char *path, const char *value)
{
   VmdbResult ret = VmdbCtxTestEqualInternal(ctx, path, value, false);
   if (ret < 0) {
      Log_Warning("Vmdb_TestEqual failed: %s (%s)\n", path == NULL ? "" : path,
                  Vmdb_ResultText(ret));
   }
   return ret;
}


/* Writing. */

/* The unsets of a subtree, inside the transaction; lock held. */
static VmdbResult
VmdbCtxUnsetSubtree(VmdbCtx *ctx, const char *path)
{
   const MemPool *pool = Pool(ctx);
   VmdbResult ret = DoOp(ctx, VMDB_ACTION_UNSET, false, path, NULL, NULL);
   if (ret < 0) {
      return ret;
   }
   char end[VMDB_MAX_PATH];
   if (VmdbUtil_SubtreeEndKey(path, end) == NULL) {
      return VMDB_E_INVALID_PATH;
   }

   /* The paths first: unsetting adds pending records. */
   std::vector<std::string> paths;
   char key[VMDB_MAX_PATH + 2];
   PathKeyMap pending;
   Pending(ctx, &pending);
   PathKeyMapNode *stop = PathKeyMap_LowerBound(&pending, end);
   for (PathKeyMapNode *n = PathKeyMap_LowerBound(&pending, path); n != stop;
        n = PathKeyMap_Next(&pending, n)) {
      // Paths only read so far are collected too, so their records turn into unsets; those already
      // unset need nothing more. A path found in both maps is listed twice, and the second unset
      // merely meets the record of the first.
      if (At<VmdbPending>(pool, n->value)->action != VMDB_ACTION_UNSET &&
          PathKeyMap_NodeKey(&pending, n, key, sizeof key) >= 0) {
         paths.push_back(key);
      }
   }
   PathKeyMap tuples;
   VmdbDbTuples(ctx->db, &tuples);
   stop = PathKeyMap_LowerBound(&tuples, end);
   for (PathKeyMapNode *n = PathKeyMap_LowerBound(&tuples, path); n != stop;
        n = PathKeyMap_Next(&tuples, n)) {
      if (At<VmdbTuple>(pool, n->value)->isSet &&
          PathKeyMap_NodeKey(&tuples, n, key, sizeof key) >= 0) {
         paths.push_back(key);
      }
   }

   /* Elements on the way down are unset too, so their subtrees go. */
   std::set<std::string> elements;
   size_t base = strlen(path);
   for (const std::string &p : paths) {
      if (p == path) {
         continue;
      }
      ret = DoOp(ctx, VMDB_ACTION_UNSET, false, p.c_str(), NULL, NULL);
      if (ret < 0) {
         return ret;
      }
      // Looks at each component below path. For path "/a/" and p "/a/#k/x/", i starts at 3, finds
      // "#" and notes "/a/#k/", goes on to 6 for "x" and ends at 8. The keys must end in "/": a
      // failed find would send i back to 0. The set keeps an element shared by many paths from
      // being unset repeatedly.
      for (size_t i = base; i < p.size(); i = p.find('/', i) + 1) {
         if (p[i] == '#') {
            elements.insert(p.substr(0, p.find('/', i) + 1));
         }
      }
   }
   for (const std::string &e : elements) {
      ret = DoOp(ctx, VMDB_ACTION_UNSET, false, e.c_str(), NULL, NULL);
      if (ret < 0) {
         return ret;
      }
   }
   return VMDB_S_OK;
}


/* A set inside the transaction, into the resolved abs. */
static VmdbResult
VmdbCtxSetInternal(VmdbCtx *ctx, const char *path, const char *value)
{
   char abs[VMDB_MAX_PATH];
   VmdbResult ret = Join(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   CtxLock lock(ctx);
   if ((ret = VmdbCtxPrepare(ctx, abs)) < 0) {
      return ret;
   }
   VmdbLookup lookup = {};
   ret = VmdbDbLookupSchema(ctx->db, abs, &lookup.node);
   if (ret >= 0 && lookup.node->type == VMDB_TYPE_ONEOF) {
      /* Switching a one-of clears the branch that was selected. */
      const char *current;
      // Only a stored selection, reported as VMDB_S_OK, leads to clearing; a selection that is
      // merely the default has VMDB_S_FALSE. Setting the same value again keeps the branch.
      if (Peek(ctx, abs, &current) == VMDB_S_OK && current != NULL &&
          !VmdbUtil_StrEqual(current, value)) {
         ret = VmdbCtxUnsetSubtree(ctx, abs);
         // The unset has just made a record for abs, so DoOp must look it up afresh and turn it
         // into the set.
         lookup.pending = NULL;
      }
   }
   if (ret >= 0) {
      ret = DoOp(ctx, VMDB_ACTION_SET, false, abs, &lookup, &value);
   }
   if (ret < 0) {
      CutValue v = Cut(value);
      Log_Warning("%s: Failed to set %s to %.*s%s (%s)\n", "VmdbCtxSetInternal", abs,
                  v.len, v.text, v.more, Vmdb_ResultText(ret));
   }
   return ret;
}


static VmdbResult
VmdbCtxSet(VmdbCtx *ctx, const char *path, const char *value, int commitMode)
{
   VmdbResult ret = InOwnTransaction(ctx, commitMode, [&] {
      return VmdbCtxSetInternal(ctx, path, value);
   });
   if (ret < 0) {
      CutValue v = Cut(value);
      DebugHook(ctx->db, 1);
      Log_Warning("%s: Failed to set %s to %.*s%s (%s)\n", "Vmdb_Set",
                  path == NULL ? "" : path, v.len, v.text, v.more, Vmdb_ResultText(ret));
   }
   return ret;
}


VmdbResult
Vmdb_Set(VmdbCtx *ctx, const char *path, const char *value)
{
   return VmdbCtxSet(ctx, path, value, 1);
}


// Differs from Vmdb_Set in the commit mode: 2 commits asynchronously when the path belongs to a
// connection. Inside an open transaction both do the same, as that transaction's end decides the
// mode.
VmdbResult
Vmdb_SetInOwnTransaction(VmdbCtx *ctx, const char *path, const char *value)
{
   return VmdbCtxSet(ctx, path, value, 2);
}


VmdbResult
Vmdb_SetLong(VmdbCtx *ctx, const char *path, long value)
{
   char buf[40];
   snprintf(buf, sizeof buf, "%ld", value);
   return Vmdb_Set(ctx, path, buf);
}


VmdbResult
Vmdb_SetULong(VmdbCtx *ctx, const char *path, unsigned long value)
{
   char buf[40];
   snprintf(buf, sizeof buf, "%lu", value);
   return Vmdb_Set(ctx, path, buf);
}


VmdbResult
Vmdb_SetInt(VmdbCtx *ctx, const char *path, int32 value)
{
   return Vmdb_SetLong(ctx, path, value);
}


VmdbResult
Vmdb_SetUInt(VmdbCtx *ctx, const char *path, uint32 value)
{
   return Vmdb_SetULong(ctx, path, value);
}


VmdbResult
Vmdb_SetBool(VmdbCtx *ctx, const char *path, Bool value)
{
   return Vmdb_Set(ctx, path, value ? "1" : "0");
}


VmdbResult
Vmdb_SetBinary(VmdbCtx *ctx, const char *path, const void *data, size_t size)
{
   char *text;
   if (!Base64_EncodeAlloc((const uint8 *)data, size, &text)) {
      return VMDB_E_NO_MEMORY;
   }
   VmdbResult ret = Vmdb_Set(ctx, path, text);
   free(text);
   return ret;
}


// Changed is TRUE when a set was made, which in an open transaction means recorded, not yet
// committed. A caller who needs the comparison and the write to stand or fall together opens a
// transaction around the call: the read then leaves a record whose sequence number the commit
// checks.
VmdbResult
Vmdb_SetIfModified(VmdbCtx *ctx, const char *path, const char *value, Bool *changed)
{
   VmdbResult ret = VmdbCtxTestEqualInternal(ctx, path, value, true);

   *changed = FALSE;
   if (ret == VMDB_S_FALSE) {
      ret = Vmdb_Set(ctx, path, value);
      *changed = ret >= 0;
   }
   if (ret < 0) {
      Log_Warning("%s failed: %s (%s)\n", "Vmdb_SetIfModified", path == NULL ? "" : path,
                  Vmdb_ResultText(ret));
   }
   return ret;
}


VmdbResult
Vmdb_SetLongIfModified(VmdbCtx *ctx, const char *path, long value, Bool *changed)
{
   char buf[40];
   snprintf(buf, sizeof buf, "%ld", value);
   return Vmdb_SetIfModified(ctx, path, buf, changed);
}


VmdbResult
Vmdb_SetIntIfModified(VmdbCtx *ctx, const char *path, int32 value, Bool *changed)
{
   return Vmdb_SetLongIfModified(ctx, path, value, changed);
}


VmdbResult
Vmdb_SetBoolIfModified(VmdbCtx *ctx, const char *path, Bool value, Bool *changed)
{
   return Vmdb_SetIfModified(ctx, path, value ? "1" : "0", changed);
}


VmdbResult
Vmdb_Unset(VmdbCtx *ctx, const char *path)
{
   VmdbResult ret = InOwnTransaction(ctx, 1, [&] {
      char abs[VMDB_MAX_PATH];
      VmdbResult r = Join(ctx, path, abs);
      if (r < 0) {
         return r;
      }
      CtxLock lock(ctx);
      r = VmdbCtxPrepare(ctx, abs);
      return r < 0 ? r : VmdbCtxUnsetSubtree(ctx, abs);
   });
   if (ret < 0) {
      Log_Info("%s failed: %s (%s)\n", "Vmdb_Unset", path == NULL ? "" : path,
               Vmdb_ResultText(ret));
   }
   return ret;
}


VmdbResult
Vmdb_LocalArrayUnset(VmdbCtx *ctx, const char *path, Bool force)
{
   char abs[VMDB_MAX_PATH];
   VmdbResult ret = Join(ctx, path, abs);

   if (ret >= 0 && !force) {
      /* Only names with "_" are kept apart per connection. */
      const char *mark = VmdbUtil_FindPrivateMark(abs);
      if (mark == NULL) {
         return VMDB_S_OK;
      }
      const char *slash = strchr(mark, '/');
      const char *under = strchr(mark, '_');
      // Without force the first "_" must come before the slash that ends the marked name. A name
      // ending as "x_1/" goes on, while for "x/_1/" the call returns success with nothing done.
      if (under == NULL || (slash != NULL && under > slash)) {
         return VMDB_S_OK;
      }
   }
   if (ret >= 0 && !VmdbUtil_IsPrivateElementPath(abs)) {
      ret = VMDB_E_INVALID_PATH;
   }
   if (ret >= 0) {
      ret = InOwnTransaction(ctx, 1, [&] {
         CtxLock lock(ctx);
         // Goes straight to DoOp, without following references or checking one-of nodes, and marks
         // the record as local. VmdbCtxCommit puts such updates at the end of its list.
         return DoOp(ctx, VMDB_ACTION_UNSET, true, abs, NULL, NULL);
      });
   }
   if (ret < 0) {
      Log_Warning("Vmdb_LocalArrayUnset failed: %s (%s)\n", path == NULL ? "" : path,
                  Vmdb_ResultText(ret));
   }
   return ret;
}


/* Transactions. */

VmdbResult
Vmdb_StartTransaction(VmdbCtx *ctx)
{
   // No copy of the data is taken at the start: each path's sequence number is caught when DoOp
   // first touches it. Transactions do not nest, so a second start is refused.
   CtxLock lock(ctx);
   if (ctx->state->inTransaction) {
      return VMDB_E_IN_TRANSACTION;
   }
   ctx->state->inTransaction = 1;
   return VMDB_S_OK;
}


Bool
Vmdb_IsOutsideTransaction(const VmdbCtx *ctx)
{
   return !ctx->state->inTransaction;
}


/*
 * The pending records as one update list: unsets of plain paths, unsets
 * of elements, sets and gets, then local updates.
 */
static VmdbResult
VmdbCtxCommit(VmdbCtx *ctx, bool async, uint64 cookie)
{
   const MemPool *pool = Pool(ctx);

   if (!ctx->state->hasPendingWrites) {
      return VMDB_S_OK;
   }
   UpdateList groups[4];
   char key[VMDB_MAX_PATH + 2];
   VmdbResult ret = VMDB_S_OK;
   PathKeyMap pending;
   Pending(ctx, &pending);
   for (PathKeyMapNode *n = PathKeyMap_First(&pending); n != NULL;
        n = PathKeyMap_Next(&pending, n)) {
      VmdbPending *p = At<VmdbPending>(pool, n->value);
      if (PathKeyMap_NodeKey(&pending, n, key, sizeof key) < 0) {
         ret = VMDB_E_INVALID_PATH;
         break;
      }
      VmdbUpdate *u = VmdbUtil_NewUpdate(pool, (VmdbAction)p->action, key,
                                         At<const char>(pool, p->value), (int64)p->seq,
                                         p->isLocal, p->testAndSet);
      if (u == NULL) {
         ret = VMDB_E_NO_MEMORY;
         break;
      }
      u->cookie = async ? cookie : 0;
      // The order matters because updates are applied one after another. Unsetting an element
      // removes its whole subtree, so it must follow the plain unsets, whose leftover tuples it
      // clears, and precede the sets: unset "/a/#k/" and set "/a/#k/x/" together must end with x
      // present.
      int g = p->isLocal                         ? 3
              : p->action != VMDB_ACTION_UNSET   ? 2
              : VmdbUtil_IsElementPath(key)      ? 1
                                                 : 0;
      groups[g].Append(pool, u);
   }
   UpdateList list;
   // The groups are joined even after a failure, so that one Free below releases the updates built
   // so far.
   for (const UpdateList &g : groups) {
      list.Append(pool, g);
   }

   // An asynchronous commit applied in this database has not been handed on, so the list is still
   // freed here. The connection keeps it only when the commit succeeded and applied came back
   // FALSE.
   Bool applied = TRUE;
   if (ret >= 0) {
      ret = VmdbDbCommitUpdates(ctx->db, list.first, ctx->state, NULL, async ? 1 : 0,
                                &applied);
   }
   /* A list handed on asynchronously belongs to the connection now. */
   if (!(async && ret >= 0 && !applied)) {
      list.Free(pool);
   }
   return ret;
}


// Mode 0 discards, 1 commits and waits, 2 commits asynchronously with the cookie attached to the
// updates. Without an open transaction a discard is harmless and gives VMDB_S_FALSE, while a
// commit is an error.
VmdbResult
VmdbCtxEndTransaction(VmdbCtx *ctx, int mode, uint64 cookie)
{
   CtxLock lock(ctx);
   VmdbCtxState *s = ctx->state;

   if (!s->inTransaction) {
      return mode != 0 ? VMDB_E_NOT_IN_TRANSACTION : VMDB_S_FALSE;
   }
   VmdbResult ret = mode != 0 ? VmdbCtxCommit(ctx, mode == 2, cookie) : VMDB_S_OK;
   PathKeyMap pending;
   Pending(ctx, &pending);
   // The records go whatever the commit returned. After VMDB_E_STALE nothing is left to retry, and
   // the caller has to start a new transaction and read again.
   PathKeyMap_Clear(&pending);
   s->inTransaction = 0;
   s->hasPendingWrites = 0;
   return ret;
}


VmdbResult
Vmdb_FinishTransaction(VmdbCtx *ctx, Bool commit)
{
   // A commit is synchronous when the database's commitMode is 1 and asynchronous for any other
   // value.
   int mode = !commit ? 0 : ctx->db->state->commitMode == 1 ? 1 : 2;
   return VmdbCtxEndTransaction(ctx, mode, 0);
}
