/*
 * vmdbCnxCommit.cpp --
 *
 *    Commits of local changes to mounted paths: synchronous ones that
 *    wait for the publisher's STATUS, asynchronous ones queued until it
 *    comes, and those of other threads, handed to the poll loop.
 */

#include "vmdbCnxInt.h"

using namespace vmdbcnx;

namespace vmdbcnx {

void
FreeList(const MemPool *pool, VmdbUpdate *first)
{
   while (first != NULL) {
      // The link is read before the update is freed, since it lives in the block that goes away.
      VmdbUpdate *next = (VmdbUpdate *)MemPool_Addr(pool, first->next);
      VmdbUtil_FreeUpdate(pool, first);
      first = next;
   }
}


/* The publisher's answer to the head of the asynchronous transactions. */
void
CompleteAsyncTxn(VmdbCnx *cnx, VmdbResult code)
{
   const MemPool *pool = &cnx->db->pool;
   // The head is copied and dequeued first, and with inFlight cleared RecvAndPump may write the
   // next queued transaction. From here on this function holds the list and frees it at the end,
   // whether the publisher accepted it or not.
   AsyncTxn txn = cnx->txns.front();
   cnx->txns.pop_front();
   cnx->inFlight = false;

   VmdbResult ret = VMDB_S_OK;
   if (code != VMDB_S_OK) {
      // A zero cookie only adds the log output; the code is stored in each update and notified in
      // both cases.
      if (txn.list->cookie == 0) {
         Log_Warning("Unhandled async transaction failure. %d %s\n", code,
                     Vmdb_ResultText(code));
         for (VmdbUpdate *u = txn.list; u != NULL;
              u = (VmdbUpdate *)MemPool_Addr(pool, u->next)) {
            Log_Warning("%s action:%u, testAndSet:%u, seq:%u\n",
                        (const char *)MemPool_Addr(pool, u->path), u->action,
                        u->testAndSet, (uint32)u->seq);
         }
      }
      for (VmdbUpdate *u = txn.list; u != NULL;
           u = (VmdbUpdate *)MemPool_Addr(pool, u->next)) {
         u->result = code;
      }
      ret = VmdbDbNotifyResults(cnx->db, txn.list);
   } else {
      VmdbDb_Lock(cnx->db);
      ret = VmdbDbApplyUpdates(cnx->db, txn.list, NULL);
      VmdbDb_Unlock(cnx->db);
   }
   if (ret < 0) {
      Log_Warning("%s: Vmdb error %d sending asynchronous update\n", "VmdbCnxRecvStatus",
                  ret);
   }
   FreeList(pool, txn.list);
}


VmdbResult
RecvStatus(VmdbCnx *cnx, Reader &r, const char *arg)
{
   VmdbResult ret = r.Close();
   long code = 0;
   if (ret >= 0 && !ParseStatus(arg, &code)) {
      ret = VMDB_E_PIPE_BAD_TOKEN;
   }
   if (ret < 0) {
      cnx->inFlight = false;
      return ret;
   }
   // A STATUS names no request, so the connection's state decides which one it answers. The commit
   // functions help to keep this unambiguous: both refuse to start while a version or subscribe
   // request is open, and CommitSync also while transactions are queued. A STATUS that nothing
   // awaits is dropped without an error.
   if (cnx->version.kind != Request::NONE) {
      CompleteVersion(cnx, (VmdbResult)code);
   } else if (cnx->subscribe.kind != Request::NONE) {
      CompleteSubscribe(cnx, (VmdbResult)code);
   } else if (cnx->syncCommit) {
      cnx->syncStatusSeen = true;
      cnx->syncStatus = (VmdbResult)code;
   } else if (!cnx->txns.empty() && cnx->inFlight) {
      CompleteAsyncTxn(cnx, (VmdbResult)code);
   }
   return VMDB_S_OK;
}


/* Commits of local changes to mounted paths. */

bool
RequestPending(VmdbCnx *cnx, const char *fn)
{
   if (cnx->version.kind != Request::NONE) {
      Log_Warning("%s: commit transaction not supported when an async version request "
                  "is outstanding.\n", fn);
      return true;
   }
   if (cnx->subscribe.kind != Request::NONE) {
      Log_Warning("%s: commit transaction not supported when an async subscribe request "
                  "is outstanding.\n", fn);
      return true;
   }
   return false;
}


VmdbResult
CommitSync(VmdbCnx *cnx, const std::string &root, VmdbUpdate *list, VmdbCtxState *origin)
{
   if (RequestPending(cnx, "VmdbCnxCommitUpdates") || !cnx->txns.empty()) {
      return VMDB_E_ASYNC_PENDING;
   }
   if (cnx->pipe == NULL) {
      return VMDB_E_PIPE_BROKEN;
   }
   VmdbResult ret = VMDB_S_OK;
   // An asynchronous send still under way is finished first, because the new section goes into the
   // same pipe.
   if (SendArmed(cnx)) {
      ret = cnx->pipe->ops->FlushSend(cnx->pipe, WAIT_MS);
   }
   if (ret >= 0) {
      ret = WriteTuples(cnx, root, list);
      // An unmounted root is reported before any field is written, so the pipe still stands
      // between sections and the connection is kept. Other failures may leave half a section
      // behind and end in Disconnect.
      if (ret == VMDB_E_BAD_SUBSCRIPTION) {
         return ret;
      }
   }
   if (ret >= 0) {
      ret = cnx->pipe->ops->Send(cnx->pipe, WAIT_MS);
   }
   cnx->syncCommit = true;
   cnx->syncStatusSeen = false;
   // Each pass handles one section, so SCHEMA, TUPLES and END sections may precede the STATUS.
   // WAIT_MS, three minutes, thus bounds each wait and not the whole commit.
   while (ret >= 0 && !cnx->syncStatusSeen && cnx->pipe != NULL) {
      ret = cnx->pipe->ops->WaitRecv(cnx->pipe, WAIT_MS);
      if (ret >= 0) {
         ret = RecvSection(cnx, SYNC_COMMIT_MASK);
      }
   }
   cnx->syncCommit = false;
   // Handling a section can lose the pipe without returning a failure; syncStatus would then still
   // hold an older commit's code.
   if (ret >= 0 && cnx->pipe == NULL) {
      ret = VMDB_E_PIPE_BROKEN;
   }
   // After a timeout the STATUS could still arrive and pass for the answer to a later commit, so
   // the connection is given up.
   if (ret == VMDB_E_TIMEOUT) {
      ret = VMDB_E_PIPE_BROKEN;
   }
   if (ret < 0) {
      Disconnect(cnx, ret);
      return ret;
   }
   // A refusal by the publisher leaves the connection up and the list unapplied. The list is not
   // freed here on any path.
   ret = cnx->syncStatus;
   if (ret == VMDB_S_OK) {
      VmdbDb_Lock(cnx->db);
      ret = VmdbDbApplyUpdates(cnx->db, list, origin);
      VmdbDb_Unlock(cnx->db);
   }
   RecvAndPump(cnx);
   return ret;
}


VmdbResult
CommitAsync(VmdbCnx *cnx, const std::string &root, VmdbUpdate *list)
{
   const MemPool *pool = &cnx->db->pool;
   if (RequestPending(cnx, "VmdbCnxCommitUpdatesAsync")) {
      return VMDB_E_BAD_STATE;
   }
   if (cnx->pipe == NULL) {
      return VMDB_E_PIPE_BROKEN;
   }
   if (IndexOf(cnx->mounts, root) < 0) {
      return VMDB_E_BAD_SUBSCRIPTION;
   }
   /*
    * Each change builds on the value it will replace: the path's current
    * one, or the change a queued transaction makes to it.
    */
   VmdbDb_Lock(cnx->db);
   PathKeyMap tuples;
   VmdbDbTuples(cnx->db, &tuples);
   for (VmdbUpdate *u = list; u != NULL; u = (VmdbUpdate *)MemPool_Addr(pool, u->next)) {
      if (u->action == VMDB_ACTION_GET || u->testAndSet) {
         continue;
      }
      const char *path = (const char *)MemPool_Addr(pool, u->path);
      PathKeyMapNode *n = PathKeyMap_Find(&tuples, path);
      int64 seq = n == NULL ? 0 : ((VmdbTuple *)MemPool_Addr(pool, n->value))->seq;
      for (const AsyncTxn &t : cnx->txns) {
         for (VmdbUpdate *q = t.list; q != NULL;
              q = (VmdbUpdate *)MemPool_Addr(pool, q->next)) {
            if (strcmp((const char *)MemPool_Addr(pool, q->path), path) == 0) {
               seq = q->seq;
            }
         }
      }
      // With 7 stored for the path and nothing queued, the change gets 8; if a queued transaction
      // already carries 8 for it, it gets 9. The last match in the queue wins, and a path without
      // a tuple starts at 1.
      u->seq = VmdbSeq56(seq + 1);
   }
   VmdbDb_Unlock(cnx->db);

   cnx->txns.push_back({list, root});
   VmdbResult ret = VMDB_S_OK;
   // Only a transaction alone in the queue is written at once, and only with no send armed.
   // Otherwise it waits for RecvAndPump, which writes the head once the send is done and the
   // previous STATUS has come.
   if (cnx->txns.size() == 1 && !SendArmed(cnx)) {
      ret = WriteTuples(cnx, root, list);
      if (ret >= 0) {
         // Set before pumping, or RecvAndPump would write the same head a second time.
         cnx->inFlight = true;
         ret = RecvAndPump(cnx);
      }
   }
   if (ret < 0) {
      /* The caller keeps a list this connection did not take. */
      if (!cnx->txns.empty() && cnx->txns.back().list == list) {
         cnx->txns.pop_back();
         cnx->inFlight = false;
      }
      Disconnect(cnx, ret);
   }
   return ret;
}


/* Runs a handed-off asynchronous commit in the poll loop. */
void
AsyncCommitWorker(void *data)
{
   Entry entry(data);
   VmdbCnx *cnx = entry.get();
   // Without a pending commit the semaphore must not be raised, or a later HandOff would return
   // before its commit ran.
   if (cnx == NULL || !cnx->handedOff.pending) {
      return;
   }
   HandedOff &h = cnx->handedOff;
   h.result = CommitAsync(cnx, h.root, h.list);
   h.pending = false;
   MXUser_UpSemaphore(cnx->rpcBarrier);
}


/*
 * An asynchronous commit of a thread other than the poll loop's: stored
 * in the connection, run by the waiter in the loop, awaited here.
 */
VmdbResult
HandOff(VmdbCnx *cnx, const char *root, VmdbUpdate *list)
{
   {
      // The lock covers only the store: AsyncCommitWorker takes it too, so holding it while
      // waiting would deadlock. One slot is enough because the caller holds rpcLock.
      CnxLock lock(cnx);
      cnx->handedOff.pending = true;
      cnx->handedOff.root = root;
      cnx->handedOff.list = list;
   }
   WQPool wait;
   VmdbCtxWaitPool(cnx->db, &wait);
   if (WQPoolSignal(&wait, cnx->waiter) < 0) {
      CnxLock lock(cnx);
      // If pending is already clear, the worker ran despite the failed signal and raised the
      // semaphore, so that count must still be consumed below.
      if (cnx->handedOff.pending) {
         /* The loop could not be woken: the commit never ran. */
         cnx->handedOff.pending = false;
         return VMDB_E_FAIL;
      }
   }
   MXUser_DownSemaphore(cnx->rpcBarrier);
   CnxLock lock(cnx);
   return cnx->handedOff.result;
}


}  // namespace vmdbcnx


VmdbResult
VmdbCnxCommitUpdates(VmdbCnx *cnx, const char *root, VmdbUpdate *list, VmdbCtxState *ctx,
                     int asyncMode)
{
   if (cnx->type == VMDB_CNX_TYPE_PUB) {
      /* A publisher mounts nothing of its peer's. */
      return VMDB_E_NOT_IMPLEMENTED;
   }
   // The loop's own thread commits directly. Handing off would make it wait for itself, and so
   // would rpcLock if its holder were waiting for the loop.
   if (cnx->pollThread.load() == std::this_thread::get_id()) {
      CnxLock lock(cnx);
      return asyncMode ? CommitAsync(cnx, root, list) : CommitSync(cnx, root, list, ctx);
   }
   MXUser_AcquireExclLock(cnx->rpcLock);
   VmdbResult ret;
   if (asyncMode) {
      ret = HandOff(cnx, root, list);
   } else {
      CnxLock lock(cnx);
      ret = CommitSync(cnx, root, list, ctx);
   }
   MXUser_ReleaseExclLock(cnx->rpcLock);
   return ret;
}
