/*
 * vmdbCnx.cpp --
 *
 *    Connections of a database to a peer over a message pipe. The
 *    subscriber sends VERSION first and is answered with the publisher's
 *    VERSION and a STATUS. A subscriber mounts remote paths at local ones
 *    through mount requests in its connection record: SUBSCRIBE is
 *    answered with the schema, the values and PUBLISH, END drops mounts.
 *    Both sides send their changes of mounted paths as TUPLES; the
 *    publisher applies a subscriber's list as one and answers it with a
 *    STATUS, and the subscriber applies its change locally once that
 *    STATUS says it was taken.
 *
 *    The pipe is served in the poll loop of the poll object given at
 *    creation. Callbacks carry the connection's id, never its address, so
 *    that one firing after the connection is gone finds nothing.
 *
 *    Locks, in the order they are taken: "vmdbCnxRpcLock" serialises the
 *    commits that other threads make below a mount; "vmdbCnxRpcBarrierLock"
 *    holds such a thread's asynchronous commit until the poll loop ran it
 *    (through the connection's waiter in the database's wait pool);
 *    "vmdbCnxLock", recursive, is held by everything that touches the
 *    connection; then the database lock. The table of ids has a leaf lock
 *    of its own. A commit from the poll loop's own thread runs at once,
 *    under the connection lock alone; a synchronous one from another
 *    thread runs on that thread under both of its locks.
 *
 *    This file holds the connections themselves: their table of ids,
 *    creation, registration and teardown. The sections on the pipe are in
 *    vmdbCnxFraming.cpp, the two sides in vmdbCnxPublisher.cpp and
 *    vmdbCnxSubscriber.cpp, the commits in vmdbCnxCommit.cpp.
 */

#include "vmdbCnxInt.h"

using namespace vmdbcnx;

namespace {

/* The process's connections by id. */
MXUserExclLock *tableLock;
std::map<uint32, VmdbCnx *> *table;
uint32 lastId;


class TableGuard {
public:
   TableGuard()
      : lock_(MXUser_CreateExclLockOnce(&tableLock, "vmdbCnxTableLock", RANK_TABLE))
   {
      MXUser_AcquireExclLock(lock_);
   }
   ~TableGuard() { MXUser_ReleaseExclLock(lock_); }
   TableGuard(const TableGuard &) = delete;
   TableGuard &operator=(const TableGuard &) = delete;

private:
   MXUserExclLock *lock_;
};


}  // namespace


namespace vmdbcnx {

void *
IdData(const VmdbCnx *cnx)
{
   return (void *)(uintptr_t)cnx->id;
}


/* The connection of an id with a new reference, or NULL when it is gone. */
VmdbCnx *
LookupId(void *data)
{
   uint32 id = (uint32)(uintptr_t)data;
   TableGuard guard;

   if (table == NULL) {
      return NULL;
   }
   auto it = table->find(id);
   if (it == table->end()) {
      return NULL;
   }
   VmdbCnx *cnx = it->second;
   uint32 n = cnx->refCount.load();
   do {
      if (n == 0) {
         return NULL;
      }
   } while (!cnx->refCount.compare_exchange_weak(n, n + 1));
   return cnx;
}


uint32
AddToTable(VmdbCnx *cnx)
{
   TableGuard guard;

   if (table == NULL) {
      table = new std::map<uint32, VmdbCnx *>;
   }
   uint32 id = lastId;
   do {
      id++;
   } while (id == 0 || table->count(id) != 0);
   lastId = id;
   (*table)[id] = cnx;
   return id;
}


void
RemoveFromTable(const VmdbCnx *cnx)
{
   TableGuard guard;

   if (table != NULL) {
      table->erase(cnx->id);
   }
}


bool
IsSub(const VmdbCnx *cnx)
{
   return cnx->type == VMDB_CNX_TYPE_SUB;
}


/* A path as a node path: with its final "/". */
std::string
NodePath(const char *path)
{
   std::string p = path;
   if (p.empty() || p.back() != '/') {
      p += '/';
   }
   return p;
}


int
IndexOf(const std::vector<std::string> &paths, const std::string &path)
{
   for (size_t i = 0; i < paths.size(); i++) {
      if (paths[i] == path) {
         return (int)i;
      }
   }
   return -1;
}


/* The record of the connection is still there. */
bool
RecordPresent(VmdbCnx *cnx)
{
   return Vmdb_IsSet(cnx->ctx, (cnx->path + "type").c_str()) == VMDB_S_OK;
}


void
UpdateMountState(VmdbCnx *cnx)
{
   if (!RecordPresent(cnx)) {
      return;
   }
   std::string base = cnx->typePath + "mountState/val/path/";
   VmdbResult ret = InTransaction(cnx, [&] {
      Vmdb_Unset(cnx->ctx, base.c_str());
      for (size_t i = 0; i < cnx->mounts.size(); i++) {
         char elem[32];
         snprintf(elem, sizeof elem, "#%zx/", i + 1);
         Vmdb_Set(cnx->ctx, (base + elem + "local").c_str(), cnx->mounts[i].c_str());
         if (IsSub(cnx)) {
            Vmdb_Set(cnx->ctx, (base + elem + "remote").c_str(), cnx->remotes[i].c_str());
         }
      }
   });
   if (ret < 0 && ret != VMDB_E_DISTRIBUTED_COMMIT) {
      Log_Warning("%s failed: %s\n", "VmdbCnxUpdateMountStateVal", Vmdb_ResultText(ret));
   }
}


/*
 * The path as this connection's peer sees it: private components keep
 * only this connection's token, which is removed. FALSE when the path
 * holds a private element of another writer.
 */
bool
PeerPath(const VmdbCnx *cnx, const char *path, std::string *out)
{
   std::string p = path;
   std::string mark = "/##" + cnx->token;
   size_t pos = 0;
   while ((pos = p.find("/##", pos)) != std::string::npos) {
      if (p.compare(pos, mark.size(), mark) != 0) {
         return false;
      }
      p.erase(pos + 3, cnx->token.size());
      pos += 3;
   }
   *out = p;
   return true;
}


/* Mounts. */

/* The subscription-table entry of exactly this local path, or NULL. */
PrefixMapNode *
FindSub(PrefixMap *subs, const std::string &local)
{
   PrefixMapNode *end = PrefixMap_UpperBound(subs, local.c_str());
   for (PrefixMapNode *n = PrefixMap_LowerBound(subs, local.c_str()); n != NULL && n != end;
        n = PrefixMap_Next(subs, n)) {
      if (local == PrefixMap_NodeKey(subs, n)) {
         return n;
      }
   }
   return NULL;
}


/*
 * Drops the listed local paths from the mounts. A publisher stops
 * watching them; a subscriber gives them back to the database and, with
 * unset, unsets what it held there.
 */
void
RemoveMounts(VmdbCnx *cnx, const std::vector<std::string> &locals, bool unset)
{
   std::vector<std::string> dropped;
   Vmdb_ConfigureCtx(cnx->ctx, VMDB_CTX_PARAM_PRIVILEGED, 1);
   {
      VmdbDb_Lock(cnx->db);
      for (const std::string &local : locals) {
         int i = IndexOf(cnx->mounts, local);
         if (i < 0) {
            continue;
         }
         if (!IsSub(cnx)) {
            Vmdb_UnregisterCallback(cnx->ctx, local.c_str(), CB_MOUNT);
         }
         cnx->mounts.erase(cnx->mounts.begin() + i);
         if (IsSub(cnx)) {
            cnx->remotes.erase(cnx->remotes.begin() + i);
            PrefixMap subs;
            VmdbDbSubs(cnx->db, &subs);
            PrefixMapNode *n = FindSub(&subs, local);
            if (n != NULL && (VmdbCnx *)(uintptr_t)n->value == cnx) {
               PrefixMap_Remove(&subs, n);
            }
            dropped.push_back(local);
         }
      }
      VmdbDb_Unlock(cnx->db);
   }
   if (unset) {
      for (const std::string &local : dropped) {
         Vmdb_Unset(cnx->ctx, local.c_str());
      }
   }
   Vmdb_ConfigureCtx(cnx->ctx, VMDB_CTX_PARAM_PRIVILEGED, 0);
}


VmdbResult
RecvEnd(VmdbCnx *cnx, Reader &r)
{
   std::vector<std::string> locals;
   for (;;) {
      char path[VMDB_MAX_PATH];
      VmdbResult ret = r.Field(path, sizeof path);
      if (ret < 0) {
         return ret;
      }
      if (IsNL(path)) {
         break;
      }
      ret = r.SkipRecord();
      if (ret < 0) {
         return ret;
      }
      std::string p = NodePath(path);
      if (IsSub(cnx)) {
         int i = IndexOf(cnx->remotes, p);
         if (i >= 0) {
            locals.push_back(cnx->mounts[i]);
         }
      } else {
         locals.push_back(p);
      }
   }
   RemoveMounts(cnx, locals, true);
   UpdateMountState(cnx);
   return VMDB_S_OK;
}


/* Delivers the context's notifications, unless that is under way already. */
void
PollCtx(VmdbCnx *cnx)
{
   if (cnx->polling) {
      return;
   }
   cnx->polling = true;
   VmdbCtxDispatch(cnx->ctx);
   cnx->polling = false;
}


/* The context's wake-ups: changes to send, mount requests to serve. */
void
CtxNotify(void *data)
{
   Entry entry(data);
   VmdbCnx *cnx = entry.get();
   if (cnx == NULL || SendArmed(cnx)) {
      /* The send's completion polls the context. */
      return;
   }
   PollCtx(cnx);
   if (cnx->pipe != NULL && !SendArmed(cnx) &&
       (cnx->pipe->ops->GetState(cnx->pipe) & VMDB_PIPE2_UNSENT)) {
      RecvAndPump(cnx);
   }
}


/* The change callback of the connection's context. */
void
ControlCb(void *data, uint64 userValue, VmdbUpdate *changes, VmdbCallbackRecord *)
{
   /* Also run by a synchronous commit on another thread. */
   Entry entry(data, false);
   VmdbCnx *cnx = entry.get();
   if (cnx == NULL) {
      return;
   }
   if (userValue == CB_MOUNT) {
      SendUpdates(cnx, changes);
   } else {
      ControlRequest(cnx);
   }
}


/* Drops the database map's reference of a registered connection. */
void
Unregister(VmdbCnx *cnx)
{
   VmdbDb *db = cnx->db;
   bool drop = false;

   VmdbDb_Lock(db);
   if (cnx->registered) {
      StrMap cnxs;
      VmdbDbCnxs(db, &cnxs);
      StrMapNode *n = StrMap_Find(&cnxs, cnx->path.c_str());
      if (n != NULL && (VmdbCnx *)(uintptr_t)n->value == cnx) {
         StrMap_Remove(&cnxs, n);
      }
      Log_Warning("%s: Removing Cnx from Db for '%s'\n", "VmdbDbRemoveCnx",
                  cnx->path.c_str());
      cnx->registered = false;
      drop = true;
   }
   VmdbDb_Unlock(db);
   if (drop) {
      CnxRelease(cnx);
   }
}


void
Disconnect(VmdbCnx *cnx, VmdbResult result)
{
   if (cnx->timerAdded) {
      cnx->poll->ops->RemoveTimer(cnx->poll, Tick, IdData(cnx));
      cnx->timerAdded = false;
   }
   if (cnx->pipe == NULL) {
      return;
   }
   cnx->pipe->ops->Release(cnx->pipe);
   cnx->pipe = NULL;
   Log_Warning("%s: Disconnect: closed pipe for %s cnx '%s' (%d)\n", "VmdbCnxDisconnect",
               IsSub(cnx) ? "sub" : "pub", cnx->path.c_str(), result);
   InTransaction(cnx, [&] {
      if (result < 0) {
         Vmdb_SetInt(cnx->ctx, (cnx->path + "lastError").c_str(), result);
      }
      if (!IsSub(cnx)) {
         Vmdb_Unset(cnx->ctx, cnx->path.c_str());
      }
   });
   if (!IsSub(cnx)) {
      /* The record is gone: the database lets go of the connection. */
      Unregister(cnx);
      return;
   }
   /* A request cut short by the loss of the pipe did not succeed. */
   VmdbResult cut = result < 0 ? result : VMDB_E_PIPE_BROKEN;
   if (cnx->version.kind != Request::NONE) {
      CompleteVersion(cnx, cut);
   }
   if (cnx->subscribe.kind != Request::NONE) {
      CompleteSubscribe(cnx, cut);
   }
}


void
Destroy(VmdbCnx *cnx)
{
   if (cnx->pipe != NULL) {
      cnx->pipe->ops->Release(cnx->pipe);
   }
   if (!cnx->txns.empty()) {
      Log_Warning("Destroyed VmdbCnx object with %d pending, async transactions.\n",
                  (int)cnx->txns.size());
      for (AsyncTxn &t : cnx->txns) {
         FreeList(&cnx->db->pool, t.list);
      }
   }
   if (cnx->ctx != NULL) {
      Vmdb_DetachPoll(cnx->ctx);
      Vmdb_ReleaseCtx(cnx->ctx);
   }
   if (cnx->waiter != NULL) {
      /* Freed once it returned when this runs inside it. */
      WQPool wait;
      Bool freedNow;
      VmdbCtxWaitPool(cnx->db, &wait);
      WQPoolFreeWaiter(&wait, cnx->waiter, &freedNow);
   }
   if (cnx->poll != NULL) {
      cnx->poll->ops->Release(cnx->poll);
   }
   VmdbUtil_PoolFreeOffset(&cnx->db->pool, cnx->authInfo);
   MXUser_DestroyRecLock(cnx->lock);
   MXUser_DestroyExclLock(cnx->rpcLock);
   MXUser_DestroySemaphore(cnx->rpcBarrier);
   delete cnx;
}


void
CnxRelease(VmdbCnx *cnx)
{
   if (cnx->refCount.fetch_sub(1) != 1) {
      return;
   }
   RemoveFromTable(cnx);
   {
      CnxLock lock(cnx);
      RemoveRequestTimer(cnx, cnx->version, VersionTimeout);
      RemoveRequestTimer(cnx, cnx->subscribe, SubscribeTimeout);
      /* Requests still pending end here, with the connection. */
      cnx->refCount++;
      Disconnect(cnx, VMDB_S_OK);
      if (cnx->ctx != NULL) {
         RemoveMounts(cnx, std::vector<std::string>(cnx->mounts), true);
         InTransaction(cnx, [&] { Vmdb_Unset(cnx->ctx, cnx->path.c_str()); });
      }
      cnx->refCount--;
   }
   Destroy(cnx);
}


/* The connection registered at an element path of /db/connection/#. */
VmdbCnx *
FindRegistered(VmdbDb *db, const char *path)
{
   VmdbDb_Lock(db);
   StrMap cnxs;
   VmdbDbCnxs(db, &cnxs);
   StrMapNode *n = path == NULL ? NULL : StrMap_Find(&cnxs, path);
   VmdbCnx *cnx = n == NULL ? NULL : (VmdbCnx *)(uintptr_t)n->value;
   if (cnx != NULL) {
      cnx->refCount++;
   }
   VmdbDb_Unlock(db);
   return cnx;
}


std::vector<VmdbCnx *>
AllRegistered(VmdbDb *db)
{
   std::vector<VmdbCnx *> all;
   VmdbDb_Lock(db);
   StrMap cnxs;
   VmdbDbCnxs(db, &cnxs);
   for (StrMapNode *n = StrMap_First(&cnxs); n != NULL; n = StrMap_Next(&cnxs, n)) {
      VmdbCnx *cnx = (VmdbCnx *)(uintptr_t)n->value;
      cnx->refCount++;
      all.push_back(cnx);
   }
   VmdbDb_Unlock(db);
   return all;
}


VmdbResult
AddConnection(VmdbDb *db, int type, VmdbPipe2 *pipe, VmdbPoll *poll, const char *user,
              uint32 flags, char *cnxPath, VersionMode *mode)
{
   if (type != VMDB_CNX_TYPE_PUB && type != VMDB_CNX_TYPE_SUB) {
      return VMDB_E_INVALID_ARG;
   }
   const char *kind = type == VMDB_CNX_TYPE_PUB ? "pub" : "sub";
   VmdbCtx *ctx = NULL;
   VmdbResult ret = user == NULL ? Vmdb_AllocCtx(db, &ctx)
                                 : Vmdb_AllocCtxForUser(db, user, &ctx);
   if (ret < 0) {
      return ret;
   }
   char elem[VMDB_MAX_PATH];
   Vmdb_ConfigureCtx(ctx, VMDB_CTX_PARAM_PRIVILEGED, 1);
   ret = Vmdb_StartTransaction(ctx);
   if (ret >= 0) {
      ret = Vmdb_NewArrayIndex(ctx, "/db/connection/#", elem);
   }
   if (ret >= 0) {
      ret = Vmdb_ResolvePath(ctx, elem, cnxPath);
   }
   if (ret >= 0 && cnxPath[strlen(cnxPath) - 1] != '/') {
      ret = VmdbUtil_EnterPath(cnxPath, "");
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, cnxPath);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "type", kind);
   }
   if (ret >= 0) {
      ret = Vmdb_FinishTransaction(ctx, TRUE);
   } else {
      Vmdb_FinishTransaction(ctx, FALSE);
   }
   Vmdb_ConfigureCtx(ctx, VMDB_CTX_PARAM_PRIVILEGED, 0);
   const char *mark = strrchr(cnxPath, '#');
   VERIFY(ret < 0 || mark != NULL);
   if (ret < 0) {
      Vmdb_ReleaseCtx(ctx);
      return ret;
   }

   VmdbCnx *cnx = new VmdbCnx;
   cnx->db = db;
   cnx->ctx = ctx;
   cnx->type = (uint32)type;
   cnx->flags = flags;
   cnx->user = user == NULL ? "" : user;
   cnx->path = cnxPath;
   cnx->typePath = cnx->path + "type/" + kind + "/";
   cnx->token = std::string(mark + 1);
   cnx->token.back() = '_';
   pipe->ops->AddRef(pipe);
   cnx->pipe = pipe;
   poll->ops->AddRef(poll);
   cnx->poll = poll;
   cnx->lock = MXUser_CreateRecLock("vmdbCnxLock", RANK_CNX);
   cnx->rpcLock = MXUser_CreateExclLock("vmdbCnxRpcLock", RANK_RPC);
   cnx->rpcBarrier = MXUser_CreateSemaphore("vmdbCnxRpcBarrierLock", RANK_RPC_BARRIER);
   cnx->pollThread.store(std::this_thread::get_id());

   VmdbDb_Lock(db);
   StrMap cnxs;
   VmdbDbCnxs(db, &cnxs);
   bool inserted = StrMap_Insert(&cnxs, cnxPath, (uint64)(uintptr_t)cnx) != NULL;
   cnx->registered = inserted;
   VmdbDb_Unlock(db);
   if (!inserted) {
      InTransaction(cnx, [&] { Vmdb_Unset(ctx, cnxPath); });
      Destroy(cnx);
      return VMDB_E_NO_MEMORY;
   }
   cnx->refCount++;   /* the map's */
   MXUser_AcquireRecLock(cnx->lock);
   cnx->id = AddToTable(cnx);
   Log_Warning("%s: cnxPath=%s, cnxIx=%d\n", "VmdbAddConnection", cnxPath, (int)cnx->id);

   Vmdb_ConfigureCtx(ctx, VMDB_CTX_PARAM_CHANGE_CALLBACK, (uintptr_t)ControlCb);
   Vmdb_ConfigureCtx(ctx, VMDB_CTX_PARAM_CALLBACK_DATA, (uintptr_t)IdData(cnx));
   WQPool wait;
   VmdbCtxWaitPool(db, &wait);
   ret = WQPoolAllocPoll(&wait, poll, AsyncCommitWorker, IdData(cnx), &cnx->waiter);
   if (ret >= 0) {
      ret = VmdbCtxAttachNotifier(ctx, poll, CtxNotify, IdData(cnx));
   }
   if (ret >= 0) {
      ret = Vmdb_RegisterCallback(ctx, cnxPath, VMDB_CB_SUBTREE | VMDB_CB_COLLECT,
                                  CB_CONTROL);
   }
   if (ret >= 0) {
      ret = Vmdb_RegisterCallback(ctx, (cnx->typePath + "mountState/new").c_str(), 0,
                                  CB_CONTROL);
   }
   if (ret >= 0 && type == VMDB_CNX_TYPE_PUB) {
      if (poll->ops->AddTimer != NULL &&
          poll->ops->AddTimer(poll, Tick, IdData(cnx), TICK_US) >= 0) {
         cnx->timerAdded = true;
      }
      ret = RecvAndPump(cnx);
   } else if (ret >= 0) {
      ret = mode->async ? VersionAsyncSendRecv(cnx, mode) : VersionSyncSendRecv(cnx);
   }
   if (ret < 0) {
      VmdbDbRemoveCnx(db, cnxPath);
   }
   MXUser_ReleaseRecLock(cnx->lock);
   CnxRelease(cnx);
   return ret;
}


VmdbResult
WrapAndAdd(VmdbDb *db, int type, VmdbPipe *pipe, VmdbPoll *poll, const char *user,
           uint32 flags, char *cnxPath, VersionMode *mode)
{
   VmdbPipe2 *adapter = VmdbPipe2_Create(pipe, poll);
   if (adapter == NULL) {
      return VMDB_E_NO_MEMORY;
   }
   adapter->ops->AddRef(adapter);
   VmdbResult ret = AddConnection(db, type, adapter, poll, user, flags, cnxPath, mode);
   adapter->ops->Release(adapter);
   return ret;
}


}  // namespace vmdbcnx


VmdbResult
Vmdb_AddConnectionEx(VmdbDb *db, int type, VmdbPipe *pipe, VmdbPoll *poll,
                     const char *user, uint32 flags, char *cnxPath)
{
   if (db == NULL || pipe == NULL || poll == NULL || cnxPath == NULL) {
      return VMDB_E_INVALID_ARG;
   }
   VersionMode mode = {false, NULL, NULL, false};
   return WrapAndAdd(db, type, pipe, poll, user, flags, cnxPath, &mode);
}


VmdbResult
Vmdb_AddConnection(VmdbDb *db, int type, VmdbPipe *pipe, VmdbPoll *poll, char *cnxPath)
{
   return Vmdb_AddConnectionEx(db, type, pipe, poll, NULL, 0, cnxPath);
}


VmdbResult
Vmdb_AddConnectionAsync_Secure(VmdbDb *db, VmdbPipe *pipe, VmdbPoll *poll,
                               const char *user, VmdbCnxCallback callback, void *data,
                               char *cnxPath)
{
   if (db == NULL || pipe == NULL || poll == NULL || cnxPath == NULL || callback == NULL) {
      return VMDB_E_INVALID_ARG;
   }
   VersionMode mode = {true, callback, data, false};
   VmdbResult ret = WrapAndAdd(db, VMDB_CNX_TYPE_SUB, pipe, poll, user, 0, cnxPath, &mode);
   if (ret < 0 && !mode.recorded) {
      callback(NULL, data, 0, ret);
   } else if (ret >= 0) {
      Log_Warning("%s: registered VERSION completion callback, cnx = %s\n",
                  "Vmdb_AddConnectionAsync_Secure", cnxPath);
   }
   return ret;
}


namespace vmdbcnx {

/* Waits for a connection's armed send, then lets it read what came. */
VmdbResult
FlushCnx(VmdbCnx *cnx)
{
   if (cnx->type != VMDB_CNX_TYPE_PUB || cnx->pipe == NULL) {
      return VMDB_S_OK;
   }
   VmdbResult ret = cnx->pipe->ops->FlushSend(cnx->pipe, WAIT_MS);
   if (ret >= 0 && cnx->pipe != NULL &&
       !(cnx->pipe->ops->GetState(cnx->pipe) & VMDB_PIPE2_SEND_ARMED)) {
      ret = RecvAndPump(cnx);
   } else if (ret >= 0) {
      ret = VMDB_E_FAIL;
   }
   if (ret < 0 && cnx->pipe != NULL) {
      Disconnect(cnx, ret);
   }
   return VMDB_S_OK;
}


}  // namespace vmdbcnx


VmdbResult
Vmdb_DropConnection(VmdbDb *db, const char *cnxPath)
{
   if (cnxPath == NULL) {
      for (VmdbCnx *cnx : AllRegistered(db)) {
         {
            CnxLock lock(cnx);
            FlushCnx(cnx);
         }
         CnxRelease(cnx);
      }
      return VMDB_S_OK;
   }
   VmdbCnx *cnx = FindRegistered(db, cnxPath);
   if (cnx == NULL) {
      return VMDB_S_FALSE;
   }
   VmdbResult ret = VMDB_S_FALSE;
   if (cnx->type == VMDB_CNX_TYPE_PUB) {
      CnxLock lock(cnx);
      ret = FlushCnx(cnx);
   }
   CnxRelease(cnx);
   return ret;
}


void
VmdbDbRemoveCnx(VmdbDb *db, const char *cnxPath)
{
   std::vector<VmdbCnx *> all;
   if (cnxPath == NULL) {
      all = AllRegistered(db);
   } else if (VmdbCnx *cnx = FindRegistered(db, cnxPath)) {
      all.push_back(cnx);
   }
   for (VmdbCnx *cnx : all) {
      Unregister(cnx);
      CnxRelease(cnx);
   }
}


/* What the engine asks of a connection. */

Bool
VmdbCnxIsPublisher(const VmdbCnx *cnx)
{
   return cnx->type == VMDB_CNX_TYPE_PUB;
}


Bool
VmdbCnxHasPipe(const VmdbCnx *cnx)
{
   return cnx->pipe != NULL;
}


Bool
VmdbCnxAcceptsUnknownPaths(const VmdbCnx *cnx)
{
   return (cnx->flags & VMDB_CNX_FLAG_CHECK_SCHEMA) != 0;
}


void
VmdbCnxAddRef(VmdbCnx *cnx)
{
   cnx->refCount++;
}


void
VmdbCnxRelease(VmdbCnx *cnx)
{
   CnxRelease(cnx);
}


MemPoolOffset *
VmdbCnxAuthInfo(VmdbCnx *cnx)
{
   return &cnx->authInfo;
}


struct VmdbCtx *
VmdbCnxCtx(VmdbCnx *cnx)
{
   return cnx->ctx;
}


const char *
VmdbCnxPath(const VmdbCnx *cnx)
{
   return cnx->path.c_str();
}
