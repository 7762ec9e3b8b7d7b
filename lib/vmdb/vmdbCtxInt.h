/*
 * vmdbCtxInt.h --
 *
 *    What the context files share: the pending records of an open
 *    transaction, the context's locking as a scope, path resolution and
 *    the per-path operation.
 */

#ifndef VMDB_CTX_INT_H
#define VMDB_CTX_INT_H

#include "vmdbCtx.h"
#include "vmdbDbInt.h"
#include "vmdbUtil.h"
#include "wqpool.h"

/* One path touched in the open transaction. */
typedef struct VmdbPending {
   uint32 action;               /* VmdbAction: the last action */
   MemPoolOffset value;         /* value to write, or the value read */
   uint64 seq;                  /* the sequence number the tuple will take */
   uint8 isSet;                 /* the path holds a value afterwards */
   uint8 isLocal;
   uint8 testAndSet;            /* read before it was written */
} VmdbPending;

/* Lookups of one path, so that it is searched only once. */
typedef struct VmdbLookup {
   VmdbTuple *tuple;
   VmdbPending *pending;
   VmdbSchemaNode *node;
} VmdbLookup;

/*
 * The dispatcher, the poll callback of a bound context: 1 the context
 * lives on, 0 it was released.
 */
int VmdbCtxDispatch(VmdbCtx *ctx);
/*
 * Binds the context to poll with a notifier of the caller's in place of
 * the dispatcher: commits that wake the context call notifier(data) in
 * that poll loop, which runs the dispatcher itself when it sees fit.
 */
VmdbResult VmdbCtxAttachNotifier(VmdbCtx *ctx, VmdbPoll *poll, PollerFunction notifier,
                                 void *data);
/* Frees a registration with its record and path copy (not its tree entry). */
void VmdbCtxFreeRegistration(const MemPool *pool, VmdbRegistration *reg);
/* Frees the context; its release was requested (dispatchState 2). */
void VmdbCtxCompleteRelease(VmdbCtx *ctx);
/* The wait pool's handle for this database handle. */
void VmdbCtxWaitPool(VmdbDb *db, WQPool *out);

namespace vmdbctx {

using vmdbdb::At;

/* The database lock unless the context does without or already holds it. */
class CtxLock {
public:
   explicit CtxLock(VmdbCtx *ctx)
      : db_(ctx->db),
        take_(!(ctx->state->flags & VMDB_CTX_NO_LOCKING) && !ctx->state->lockedByCaller)
   {
      if (take_) {
         VmdbDb_Lock(db_);
      }
   }
   ~CtxLock()
   {
      if (take_) {
         VmdbDb_Unlock(db_);
      }
   }
   CtxLock(const CtxLock &) = delete;
   CtxLock &operator=(const CtxLock &) = delete;

private:
   VmdbDb *db_;
   bool take_;
};

inline const MemPool *
Pool(const VmdbCtx *ctx)
{
   return &ctx->db->pool;
}

inline const char *
CurrentPath(const VmdbCtx *ctx)
{
   return At<const char>(Pool(ctx), ctx->state->currentPath);
}

/* An update list under construction, linked by offsets. */
struct UpdateList {
   VmdbUpdate *first = NULL;
   VmdbUpdate *last = NULL;

   /* Appends the records from head to tail. */
   void Append(const MemPool *pool, VmdbUpdate *head, VmdbUpdate *tail)
   {
      if (head == NULL) {
         return;
      }
      if (last == NULL) {
         first = head;
      } else {
         last->next = MemPool_Offset(pool, head);
      }
      last = tail;
   }
   void Append(const MemPool *pool, VmdbUpdate *u) { Append(pool, u, u); }
   void Append(const MemPool *pool, const UpdateList &other)
   {
      Append(pool, other.first, other.last);
   }
   void Free(const MemPool *pool)
   {
      while (first != NULL) {
         VmdbUpdate *next = At<VmdbUpdate>(pool, first->next);
         VmdbUtil_FreeUpdate(pool, first);
         first = next;
      }
      last = NULL;
   }
};

/* The transaction's pending table. */
void Pending(VmdbCtx *ctx, PathKeyMap *out);

/* path joined to the current path into out: 0 or -16. */
VmdbResult Join(VmdbCtx *ctx, const char *path, char *out);
/* Follows cross references in place; under the lock. */
VmdbResult ResolveXrefs(VmdbCtx *ctx, char *path);
/* Join and cross references. */
VmdbResult Resolve(VmdbCtx *ctx, const char *path, char *out);
/* The one-of constraints of path's ancestors; under the lock. */
VmdbResult CheckOneof(VmdbCtx *ctx, const char *path);

/*
 * The value of path as a read would see it, without recording a read:
 * 0 stored (in the transaction or the table), 1 the default, with
 * *value pointing into the pool (NULL for none). Under the lock.
 */
VmdbResult Peek(VmdbCtx *ctx, const char *path, const char **value);

/*
 * The per-path operation, under the lock. For a get *value receives the
 * value (pool memory, valid while the lock is held); for a set it is the
 * value to write.
 */
VmdbResult DoOp(VmdbCtx *ctx, uint32 action, bool isLocal, const char *path,
                VmdbLookup *lookup, const char **value);

/* Whether an element is present, counting the open transaction. */
bool ElementPresent(VmdbCtx *ctx, const char *element);

/* Copies a path into a path buffer (src may be buf): 0, or -16. */
VmdbResult CopyPath(const char *src, char *buf);
/* An absolute path relative to the current path, into buf. */
VmdbResult Relative(VmdbCtx *ctx, const char *abs, char *buf);
/* Stores a copy of an absolute path as the current path: 0 or -7. */
VmdbResult SetCurrentPathCopy(VmdbCtx *ctx, const char *abs);
/* Records a set of path with seq in the pending table; under the lock. */
VmdbResult PendingSet(VmdbCtx *ctx, const char *path, const char *value, uint64 seq);

}

#endif /* VMDB_CTX_INT_H */
