/*
 * vmdbCallback.cpp --
 *
 *    Callback registrations of contexts and the dispatcher that delivers
 *    their notifications.
 *
 *    A commit only records: it marks each concerned registration pending
 *    (a collecting one also keeps the last change of every path) and
 *    wakes the registration's context through its poll binding. The
 *    dispatcher then runs in that poll loop and calls the callbacks with
 *    the database lock released, so that a callback may use the database
 *    freely, unregister, and even release its own context: while the
 *    dispatcher runs nothing it walks is freed, and a release is left to
 *    the dispatcher to complete when it ends.
 */

#include <string.h>

#include "log.h"
#include "vmdbCtxInt.h"
#include "vmdbUtil.h"

using namespace vmdbdb;
using namespace vmdbctx;

namespace {

/* The registration of path, userValue and kind, or NULL; under the lock. */
VmdbRegistration *
FindRegistration(VmdbCtx *ctx, const char *path, uint64 userValue, bool isResult,
                 MemPoolOffset **linkOut)
{
   const MemPool *pool = Pool(ctx);
   size_t len = strlen(path);

   for (MemPoolOffset *link = &ctx->state->registrations; *link != 0;) {
      VmdbRegistration *reg = At<VmdbRegistration>(pool, *link);
      VmdbCallbackRecord *rec = At<VmdbCallbackRecord>(pool, reg->record);
      if (!rec->removed && reg->pathLength == len &&
          memcmp(At<const char>(pool, reg->path), path, len) == 0 &&
          rec->userValue == userValue && (rec->isResult != 0) == isResult) {
         *linkOut = link;
         return reg;
      }
      link = &reg->next;
   }
   return NULL;
}


/*
 * Takes the registration out of the callback tree and frees it; link
 * points at the list's link to it. Under the lock.
 */
VmdbResult
RemoveRegistration(VmdbCtx *ctx, MemPoolOffset *link)
{
   const MemPool *pool = Pool(ctx);
   VmdbRegistration *reg = At<VmdbRegistration>(pool, *link);
   const char *path = At<const char>(pool, reg->path);

   if (!CbtreeRemove(ctx->db->state->callbacks, pool, path, reg)) {
      Log_Warning("FAILED : cbtree remove failed for %s\n", path);
      return VMDB_E_NO_MEMORY;
   }
   *link = reg->next;
   VmdbCtxFreeRegistration(pool, reg);
   return VMDB_S_OK;
}


VmdbResult
RegisterLocked(VmdbCtx *ctx, const char *path, uint32 flags, uint64 userValue,
               bool isResult)
{
   const MemPool *pool = Pool(ctx);
   VmdbSchemaNode *node;

   VmdbResult ret = VmdbDbLookupSchema(ctx->db, path, &node);
   if (ret < 0) {
      return ret;
   }
   VmdbCallbackRecord *rec = VmdbUtil_NewCallbackRecord(pool, userValue, flags, isResult);
   VmdbRegistration *reg =
      (VmdbRegistration *)MemPool_Calloc(pool, 1, sizeof(VmdbRegistration));
   char *copy = VmdbUtil_PoolStrdup(pool, path);
   if (rec == NULL || reg == NULL || copy == NULL) {
      VmdbUtil_FreeCallbackRecord(pool, rec);
      MemPool_Free(pool, reg);
      VmdbUtil_PoolFree(pool, copy);
      return VMDB_E_NO_MEMORY;
   }
   reg->record = MemPool_Offset(pool, rec);
   reg->path = MemPool_Offset(pool, copy);
   reg->pathLength = (uint32)strlen(copy);
   reg->next = ctx->state->registrations;
   ctx->state->registrations = MemPool_Offset(pool, reg);

   if (!CbtreeInsert(ctx->db->state->callbacks, pool, copy, reg, ctx->state)) {
      Log_Warning("FAILED : CbtreeInsert for %s\n", copy);
      /* A failed insertion may have left entries on the way; remove them. */
      CbtreeRemove(ctx->db->state->callbacks, pool, copy, reg);
      ctx->state->registrations = reg->next;
      VmdbCtxFreeRegistration(pool, reg);
      return VMDB_E_NO_MEMORY;
   }
   return VMDB_S_OK;
}


VmdbResult
VmdbCtxRegisterCallback(VmdbCtx *ctx, const char *path, uint32 flags, uint64 userValue,
                        bool isResult)
{
   char abs[VMDB_MAX_PATH];

   VmdbResult ret = Join(ctx, path, abs);
   if (ret >= 0) {
      CtxLock lock(ctx);
      ret = RegisterLocked(ctx, abs, flags, userValue, isResult);
   }
   if (ret < 0) {
      Log_Warning("Vmdb_RegisterCallback failed: %s (%s)\n", path == NULL ? "" : path,
                  Vmdb_ResultText(ret));
   }
   return ret;
}


VmdbResult
VmdbCtxUnregisterCallback(VmdbCtx *ctx, const char *path, uint64 userValue,
                          bool isResult)
{
   char abs[VMDB_MAX_PATH];

   VmdbResult ret = Join(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   CtxLock lock(ctx);
   MemPoolOffset *link;
   VmdbRegistration *reg = FindRegistration(ctx, abs, userValue, isResult, &link);
   if (reg == NULL) {
      return VMDB_S_FALSE;
   }
   if (ctx->state->dispatchDepth != 0) {
      At<VmdbCallbackRecord>(Pool(ctx), reg->record)->removed = 1;
      return VMDB_S_OK;
   }
   return RemoveRegistration(ctx, link);
}


/* Frees the registrations marked removed while the dispatcher ran. */
void
PurgeRemoved(VmdbCtx *ctx)
{
   const MemPool *pool = Pool(ctx);

   for (MemPoolOffset *link = &ctx->state->registrations; *link != 0;) {
      VmdbRegistration *reg = At<VmdbRegistration>(pool, *link);
      if (At<VmdbCallbackRecord>(pool, reg->record)->removed &&
          RemoveRegistration(ctx, link) == VMDB_S_OK) {
         continue;
      }
      link = &reg->next;
   }
}


bool
ReleaseRequested(const VmdbCtxState *s)
{
   return __atomic_load_n(&s->dispatchState, __ATOMIC_ACQUIRE) == 2;
}


bool
Held(const VmdbCtxState *s, const VmdbCallbackRecord *rec)
{
   return (rec->flags & VMDB_CB_HOLD) && s->suspendCount != 0;
}


/* The change list handed to a callback, in the pool. */
class ChangeList {
public:
   explicit ChangeList(const MemPool *pool) : pool_(pool) {}
   ~ChangeList() { Clear(); }
   ChangeList(const ChangeList &) = delete;
   ChangeList &operator=(const ChangeList &) = delete;

   bool Append(const char *path, const VmdbChange *change)
   {
      VmdbUpdate *u = VmdbUtil_NewUpdate(pool_, (VmdbAction)change->action, path,
                                         At<const char>(pool_, change->value),
                                         change->seq, FALSE, FALSE);
      if (u == NULL) {
         return false;
      }
      u->pathAddr = At<char>(pool_, u->path);
      u->valueAddr = At<char>(pool_, u->value);
      u->result = change->result;
      u->cookie = change->cookie;
      if (last_ == NULL) {
         first_ = u;
      } else {
         last_->nextAddr = u;
         last_->next = MemPool_Offset(pool_, u);
      }
      last_ = u;
      return true;
   }
   VmdbUpdate *First() const { return first_; }
   void Clear()
   {
      while (first_ != NULL) {
         VmdbUpdate *next = first_->nextAddr;
         VmdbUtil_FreeUpdate(pool_, first_);
         first_ = next;
      }
      last_ = NULL;
   }

private:
   const MemPool *pool_;
   VmdbUpdate *first_ = NULL;
   VmdbUpdate *last_ = NULL;
};


/*
 * Moves the changes of the first changed instance of the registered path
 * out of the record's change set into list. The instance is the first
 * changed path cut after as many components as the registered path has,
 * so that /a/#/ delivers the changes of /a/#1/ and of /a/#2/ apart.
 * FALSE when memory ran out (the set is left as it was).
 */
bool
TakeInstance(const MemPool *pool, StrMap *set, int slashes, ChangeList *list)
{
   StrMapNode *first = StrMap_First(set);
   const char *key = StrMap_NodeKey(set, first);
   char prefix[VMDB_MAX_PATH];
   char end[VMDB_MAX_PATH];

   /* Up to and including the slash-th "/" (the whole key when shorter). */
   size_t cut = strlen(key);
   int seen = 0;
   for (size_t i = 0; key[i] != '\0'; i++) {
      if (key[i] == '/' && ++seen == slashes) {
         cut = i + 1;
         break;
      }
   }
   if (cut >= sizeof prefix) {
      cut = sizeof prefix - 1;
   }
   memcpy(prefix, key, cut);
   prefix[cut] = '\0';
   StrMapNode *stop = NULL;
   if (prefix[cut - 1] == '/' && VmdbUtil_SubtreeEndKey(prefix, end) != NULL) {
      stop = StrMap_LowerBound(set, end);
   } else {
      stop = StrMap_Next(set, first);
   }

   for (StrMapNode *n = first; n != stop; n = StrMap_Next(set, n)) {
      if (!list->Append(StrMap_NodeKey(set, n),
                        At<VmdbChange>(pool, (MemPoolOffset)n->value))) {
         list->Clear();
         return false;
      }
   }
   StrMap_RemoveRange(set, first, stop);
   return true;
}


/*
 * Delivers a collecting record, instance by instance. FALSE when a
 * release was requested meanwhile and the dispatcher must stop.
 */
bool
DeliverCollected(VmdbCtx *ctx, VmdbRegistration *reg, VmdbCallbackRecord *rec)
{
   const MemPool *pool = Pool(ctx);
   VmdbCtxState *s = ctx->state;
   DbLock lock(ctx->db);
   StrMap set;

   rec->pending = 0;
   if (!VmdbUtil_ChangeSet(pool, rec, &set)) {
      return true;
   }
   const char *regPath = At<const char>(pool, reg->path);
   int slashes = 0;
   for (const char *p = regPath; *p != '\0'; p++) {
      slashes += *p == '/';
   }
   while (StrMap_First(&set) != NULL && !rec->removed) {
      ChangeList list(pool);
      if (!TakeInstance(pool, &set, slashes, &list)) {
         Log_Warning("%s: out of memory delivering %s\n", "VmdbCtxDispatch", regPath);
         rec->pending = 1;
         break;
      }
      VmdbUpdate *first = list.First();
      lock.Release();
      if (rec->isResult) {
         if (ctx->resultCallback != NULL) {
            ctx->resultCallback(ctx->callbackData, rec->userValue, first->cookie,
                                first->result);
         }
      } else if (ctx->changeCallback != NULL) {
         ctx->changeCallback(ctx->callbackData, rec->userValue, first, rec);
      }
      if (ReleaseRequested(s)) {
         lock.Take();
         return false;
      }
      lock.Take();
      list.Clear();
      if (Held(s, rec)) {
         rec->pending = 1;
         break;
      }
   }
   return true;
}

} // namespace


void
VmdbCtxFreeRegistration(const MemPool *pool, VmdbRegistration *reg)
{
   VmdbUtil_PoolFreeOffset(pool, reg->path);
   VmdbUtil_FreeCallbackRecord(pool, At<VmdbCallbackRecord>(pool, reg->record));
   MemPool_Free(pool, reg);
}


VmdbResult
Vmdb_RegisterCallback(VmdbCtx *ctx, const char *path, uint32 flags, uint64 userValue)
{
   return VmdbCtxRegisterCallback(ctx, path, flags, userValue, false);
}


VmdbResult
Vmdb_RegisterResultCallback(VmdbCtx *ctx, const char *path, uint32 flags,
                            uint64 userValue)
{
   return VmdbCtxRegisterCallback(ctx, path, flags | VMDB_CB_COLLECT, userValue, true);
}


VmdbResult
Vmdb_UnregisterCallback(VmdbCtx *ctx, const char *path, uint64 userValue)
{
   return VmdbCtxUnregisterCallback(ctx, path, userValue, false);
}


VmdbResult
Vmdb_UnregisterResultCallback(VmdbCtx *ctx, const char *path, uint64 userValue)
{
   return VmdbCtxUnregisterCallback(ctx, path, userValue, true);
}


int
VmdbCtxDispatch(VmdbCtx *ctx)
{
   VmdbDb *db = ctx->db;
   const MemPool *pool = &db->pool;
   VmdbCtxState *s = ctx->state;

   {
      DbLock lock(db);
      s->hasNotifications = 0;
      uint32 expected = 0;
      __atomic_compare_exchange_n(&s->dispatchState, &expected, 1, FALSE,
                                  __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
      s->signalled = 0;
      if (expected == 2 || ReleaseRequested(s)) {
         /*
          * A dispatcher further up this thread's stack is still walking
          * the context: it completes the release when it ends.
          */
         if (s->dispatchDepth != 0) {
            return 1;
         }
         lock.Release();
         VmdbCtxCompleteRelease(ctx);
         return 0;
      }
      s->dispatchDepth++;
   }

   /*
    * Registrations made meanwhile go to the head of the list, and removed
    * ones are only marked, so the walk's links stay valid throughout.
    */
   bool stop = false;
   MemPoolOffset o;
   {
      DbLock lock(db);
      o = s->registrations;
   }
   while (o != 0 && !stop) {
      DbLock lock(db);
      VmdbRegistration *reg = At<VmdbRegistration>(pool, o);
      VmdbCallbackRecord *rec = At<VmdbCallbackRecord>(pool, reg->record);
      if (rec->pending && !rec->removed && !Held(s, rec)) {
         if (rec->flags & VMDB_CB_COLLECT) {
            lock.Release();
            stop = !DeliverCollected(ctx, reg, rec);
            lock.Take();
         } else {
            rec->pending = 0;
            lock.Release();
            if (ctx->changeCallback != NULL) {
               ctx->changeCallback(ctx->callbackData, rec->userValue, NULL, NULL);
            }
            stop = ReleaseRequested(s);
            lock.Take();
         }
      }
      o = reg->next;
   }

   {
      DbLock lock(db);
      if (--s->dispatchDepth != 0) {
         return 1;
      }
      PurgeRemoved(ctx);
      s->wakePending = 0;
      if (s->hasNotifications) {
         s->hasNotifications = 0;
         s->wakePending = 1;
         VmdbCtxSignal(db, s);
      }
   }
   uint32 expected = 1;
   if (!__atomic_compare_exchange_n(&s->dispatchState, &expected, 0, FALSE,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      VmdbCtxCompleteRelease(ctx);
      return 0;
   }
   return 1;
}
