/*
 * vmdbCnxSubscriber.cpp --
 *
 *    The subscriber's side of a connection: the VERSION and SUBSCRIBE
 *    requests and their time-outs, the mount requests of the connection
 *    record, and the PUBLISH, SCHEMA and VERSION sections received.
 */

#include "vmdbCnxInt.h"

using namespace vmdbcnx;

namespace vmdbcnx {

/* Requests. */

void
RemoveRequestTimer(VmdbCnx *cnx, Request &req, PollerFunction handler)
{
   if (req.timer) {
      cnx->poll->ops->RemoveTimer(cnx->poll, handler, (void *)(uintptr_t)cnx->id);
      req.timer = false;
   }
}


void
CompleteVersion(VmdbCnx *cnx, VmdbResult code)
{
   Request req = cnx->version;
   RemoveRequestTimer(cnx, cnx->version, VersionTimeout);
   cnx->version = Request();
   cnx->versionStatus = code;
   if (req.kind != Request::VERSION_ASYNC) {
      return;
   }
   req.callback(NULL, req.data, 0, code);
   if (code < 0) {
      InTransaction(cnx, [&] { Vmdb_Unset(cnx->ctx, cnx->path.c_str()); });
      VmdbDbRemoveCnx(cnx->db, cnx->path.c_str());
   }
}


/* The end of a mount request: its status in the request element. */
void
CompleteSubscribe(VmdbCnx *cnx, VmdbResult code)
{
   Request req = cnx->subscribe;
   RemoveRequestTimer(cnx, cnx->subscribe, SubscribeTimeout);
   cnx->subscribe = Request();
   if (code < 0 && !req.added.empty()) {
      RemoveMounts(cnx, req.added, true);
   }
   if (RecordPresent(cnx)) {
      std::string status = cnx->typePath + "mountState/new/status";
      InTransaction(cnx, [&] {
         if (code >= 0) {
            Vmdb_Set(cnx->ctx, status.c_str(), "done");
         } else {
            Vmdb_Set(cnx->ctx, status.c_str(), "error");
            Vmdb_SetInt(cnx->ctx, (status + "/error").c_str(), code);
         }
         Vmdb_Unset(cnx->ctx, (cnx->typePath + "mountState/new").c_str());
      });
      UpdateMountState(cnx);
   }
   if (cnx->pipe != NULL && (cnx->pipe->ops->GetState(cnx->pipe) & VMDB_PIPE_BROKEN)) {
      Disconnect(cnx, code);
   }
}


void
RequestTimeout(void *data, Request VmdbCnx::*which, PollerFunction self, const char *handler,
               const char *kind)
{
   uint32 id = (uint32)(uintptr_t)data;
   Entry entry(data, false);
   VmdbCnx *cnx = entry.get();
   if (cnx == NULL) {
      Log_Warning("%s: connection %u is gone\n", handler, id);
      return;
   }
   Request &req = cnx->*which;
   RemoveRequestTimer(cnx, req, self);
   if (req.kind != Request::NONE) {
      Log_Warning("%s: connection %u timed out on %s\n", handler, id, kind);
      Disconnect(cnx, VMDB_E_TIMEOUT);
   }
}


void
VersionTimeout(void *data)
{
   RequestTimeout(data, &VmdbCnx::version, VersionTimeout, "VmdbAsyncVersionTimeoutHandler",
                  "VERSION");
}


void
SubscribeTimeout(void *data)
{
   RequestTimeout(data, &VmdbCnx::subscribe, SubscribeTimeout,
                  "VmdbAsyncSubscribeTimeoutHandler", "SUBSCRIBE");
}


/* Sections received. */

VmdbResult
RecvVersion(VmdbCnx *cnx, Reader &r)
{
   char a[64];
   char b[64];
   VmdbResult ret = r.Field(a, sizeof a);
   if (ret >= 0 && !IsNL(a)) {
      ret = r.Field(b, sizeof b);
   }
   if (ret < 0) {
      return ret;
   }
   if (IsNL(a) || IsNL(b)) {
      return VMDB_E_PIPE_BAD_TOKEN;
   }
   ret = r.SkipRecord();
   if (ret >= 0) {
      ret = r.Close();
   }
   if (ret < 0) {
      return ret;
   }
   long lo = -1;
   long hi = -1;
   bool numeric = ParseCount(a, &lo) && ParseCount(b, &hi);
   cnx->peerVersion[0] = (uint32)lo;
   cnx->peerVersion[1] = (uint32)hi;
   if (IsSub(cnx)) {
      return numeric ? VMDB_S_OK : VMDB_E_PIPE_BAD_VERSION;
   }
   VmdbResult status = numeric && lo == 1 && hi == 2 ? VMDB_S_OK
                                                      : VMDB_E_PIPE_BAD_VERSION;
   ret = WriteVersion(cnx);
   if (ret < 0) {
      return ret;
   }
   WriteStatus(cnx, status);
   return VMDB_S_OK;
}


VmdbResult
RecvPublish(VmdbCnx *cnx, Reader &r)
{
   VmdbResult ret = r.Close();
   if (ret >= 0 && cnx->subscribe.kind != Request::NONE) {
      CompleteSubscribe(cnx, VMDB_S_OK);
   }
   return ret;
}


/* A subscriber's copy of the schema of a mounted root. */
VmdbResult
RecvSchema(VmdbCnx *cnx, Reader &r, const char *root)
{
   int mount = IsSub(cnx) ? IndexOf(cnx->remotes, NodePath(root)) : -1;
   if (mount < 0) {
      /* A publisher keeps no remote roots to map a SCHEMA section to. */
      return VMDB_E_INVALID_PATH;
   }
   const std::string local = cnx->mounts[mount];
   bool check = (cnx->flags & VMDB_CNX_FLAG_CHECK_SCHEMA) != 0;
   MemPool heap;
   MemPool_InitStdHeap(&heap);
   std::string prev;
   VmdbResult failure = VMDB_S_OK;

   for (;;) {
      char kind[64];
      VmdbResult ret = r.Field(kind, sizeof kind);
      if (ret < 0) {
         return ret;
      }
      if (IsNL(kind)) {
         break;
      }
      ret = ReadDeltaPath(r, prev);
      char flags[64];
      char type[64];
      char extra1[256];
      char extra2[256];
      char target[256];
      char count[64];
      char *def = NULL;
      long prot = 0;
      long nodeType = 0;
      long n = 0;
      std::vector<char *> values;
      if (ret >= 0) {
         ret = r.Field(flags, sizeof flags);
      }
      if (ret >= 0) {
         ret = r.Field(type, sizeof type);
      }
      if (ret >= 0) {
         ret = r.Alloc(&heap, &def);
      }
      if (ret >= 0) {
         ret = r.Field(extra1, sizeof extra1);
      }
      if (ret >= 0) {
         ret = r.Field(extra2, sizeof extra2);
      }
      if (ret >= 0) {
         ret = r.Field(target, sizeof target);
      }
      if (ret >= 0) {
         ret = r.Field(count, sizeof count);
      }
      if (ret >= 0 && (!ParseCount(flags, &prot) || !ParseCount(type, &nodeType) ||
                       !ParseCount(count, &n) || n > MAX_ENUM_VALUES)) {
         ret = VMDB_E_PIPE_BAD_TOKEN;
      }
      for (long i = 0; ret >= 0 && i < n; i++) {
         char *v = NULL;
         ret = r.Alloc(&heap, &v);
         values.push_back(v);
      }
      if (ret >= 0) {
         ret = r.SkipRecord();
      }
      char joined[VMDB_MAX_PATH];
      if (ret >= 0) {
         std::vector<const char *> enumValues;
         for (char *v : values) {
            enumValues.push_back(v == NULL ? "" : v);
         }
         VmdbSchemaDecl decl = {};
         decl.protection = (uint32)prot;
         decl.type = (uint32)nodeType;
         decl.defaultValue = def;
         decl.templateBase = extra1[0] == '\0' ? NULL : extra1;
         decl.copyBase = extra2[0] == '\0' ? NULL : extra2;
         decl.xrefTarget = target[0] == '\0' ? NULL : target;
         decl.enumValues = enumValues.empty() ? NULL : enumValues.data();
         decl.enumCount = (int32)n;
         VmdbResult added = VMDB_E_INVALID_PATH;
         if (VmdbUtil_JoinPath(local.c_str(), prev.c_str(), joined) != NULL) {
            added = VmdbAddSchema(cnx->db, NodePath(joined).c_str(), &decl, check);
         }
         if (added < 0 && !(check && added == VMDB_E_NOT_FOUND)) {
            Log_Warning("%s failed for '%s': (%d) %s\n", "VmdbCnxRecvSchema", joined,
                        added, Vmdb_ResultText(added));
            if (failure == VMDB_S_OK) {
               failure = added;
            }
         }
      }
      free(def);
      for (char *v : values) {
         free(v);
      }
      if (ret < 0) {
         return ret;
      }
   }
   return failure;
}


/* A path value of a request element, as an absolute node path. */
VmdbResult
RequestPath(VmdbCnx *cnx, const std::string &path, std::string *out)
{
   char value[VMDB_MAX_PATH];
   VmdbResult ret = Vmdb_Get(cnx->ctx, path.c_str(), value, sizeof value);
   if (ret < 0) {
      return ret;
   }
   if (value[0] == '\0') {
      out->clear();
      return VMDB_S_OK;
   }
   std::string p = NodePath(value);
   if (p[0] != '/' || p.size() > VMDB_MAX_PATH_LEN || !VmdbUtil_IsValidPath(p.c_str())) {
      return VMDB_E_INVALID_PATH;
   }
   *out = p;
   return VMDB_S_OK;
}


/* The elements of the request that "mountState/new" names. */
VmdbResult
ReadRequests(VmdbCnx *cnx, std::vector<MountReq> *out)
{
   char base[VMDB_MAX_PATH];
   VmdbResult ret = Vmdb_ResolvePath(cnx->ctx,
                                     (cnx->typePath + "mountState/new/val/path/").c_str(),
                                     base);
   if (ret < 0) {
      return ret;
   }
   std::string cur = std::string(base) + "#/";
   for (;;) {
      char rel[VMDB_MAX_PATH];
      char abs[VMDB_MAX_PATH];
      ret = Vmdb_NextElement(cnx->ctx, cur.c_str(), rel);
      if (ret != VMDB_S_OK) {
         return ret < 0 ? ret : VMDB_S_OK;
      }
      ret = Vmdb_ResolvePath(cnx->ctx, rel, abs);
      if (ret < 0) {
         return ret;
      }
      cur = NodePath(abs);
      MountReq m;
      Bool present = TRUE;
      Bool doUnset = TRUE;
      ret = RequestPath(cnx, cur + "local", &m.local);
      if (ret >= 0) {
         ret = Vmdb_GetBool(cnx->ctx, (cur + "present").c_str(), &present);
      }
      if (ret >= 0 && IsSub(cnx)) {
         ret = Vmdb_GetBool(cnx->ctx, (cur + "doUnset").c_str(), &doUnset);
      }
      if (ret >= 0 && IsSub(cnx)) {
         ret = RequestPath(cnx, cur + "remote", &m.remote);
      }
      if (ret < 0) {
         return ret;
      }
      if (m.local.empty()) {
         return VMDB_E_INVALID_PATH;
      }
      m.present = present;
      m.doUnset = doUnset;
      out->push_back(m);
   }
}


VmdbResult
SubscribeAsyncSendRecv(VmdbCnx *cnx)
{
   VmdbResult ret = cnx->pipe->ops->SendAsync(cnx->pipe, SendDone, IdData(cnx));
   if (ret < 0) {
      Log_Warning("%s: VmdbCnxAsyncSend() failed, cnx = %s, ret = %s\n",
                  "SubscribeAsyncSendRecv", cnx->typePath.c_str(), Vmdb_ResultText(ret));
      return ret;
   }
   ret = RecvAndPump(cnx);
   return ret < 0 ? ret : VMDB_S_FALSE;
}


VmdbResult
SubscribeSyncSendRecv(VmdbCnx *cnx)
{
   VmdbResult ret = cnx->pipe->ops->Send(cnx->pipe, WAIT_MS);
   while (ret >= 0 && cnx->subscribe.kind != Request::NONE && cnx->pipe != NULL) {
      ret = cnx->pipe->ops->WaitRecv(cnx->pipe, WAIT_MS);
      if (ret >= 0) {
         ret = RecvSection(cnx, SYNC_SUBSCRIBE_MASK);
      }
   }
   if (ret >= 0) {
      ret = RecvAndPump(cnx);
   }
   return ret;
}


/*
 * The request's mounts and unmounts: SUBSCRIBE for new mounts, END for
 * dropped ones. 1 when a SUBSCRIBE awaits its PUBLISH asynchronously.
 */
VmdbResult
SubscribeStep(VmdbCnx *cnx, bool async)
{
   std::vector<MountReq> reqs;
   VmdbResult ret = ReadRequests(cnx, &reqs);
   if (ret < 0) {
      return ret;
   }
   std::vector<MountReq> mount;
   std::vector<MountReq> unmount;
   for (const MountReq &m : reqs) {
      bool mounted = IndexOf(cnx->mounts, m.local) >= 0;
      if (m.present && !mounted) {
         mount.push_back(m);
      } else if (!m.present && mounted) {
         unmount.push_back(m);
      }
   }
   if (!mount.empty() && !IsSub(cnx)) {
      return VMDB_E_INVALID_ARG;
   }
   if (!mount.empty() && cnx->pipe == NULL) {
      return VMDB_E_PIPE_BROKEN;
   }
   for (const MountReq &m : mount) {
      if (m.remote.empty()) {
         return VMDB_E_INVALID_ARG;
      }
   }

   if (!mount.empty()) {
      VmdbDb_Lock(cnx->db);
      PrefixMap subs;
      VmdbDbSubs(cnx->db, &subs);
      for (size_t i = 0; i < mount.size() && ret >= 0; i++) {
         const std::string &local = mount[i].local;
         if (PrefixMap_Find(&subs, local.c_str()) != NULL) {
            ret = VMDB_E_ALREADY_SUBSCRIBED;
            break;
         }
         VmdbDbClearSubtree(cnx->db, local.c_str());
         if (PrefixMap_Insert(&subs, local.c_str(), (uint64)(uintptr_t)cnx) == NULL) {
            ret = VMDB_E_NO_MEMORY;
            break;
         }
         cnx->mounts.push_back(local);
         cnx->remotes.push_back(mount[i].remote);
         cnx->subscribe.added.push_back(local);
      }
      VmdbDb_Unlock(cnx->db);
      if (ret < 0) {
         RemoveMounts(cnx, cnx->subscribe.added, false);
         cnx->subscribe.added.clear();
         return ret;
      }
      Writer w{cnx->pipe};
      w.Str("SUBSCRIBE");
      w.Str(NL);
      for (const MountReq &m : mount) {
         w.Str(m.remote);
         w.Str(NL);
      }
      w.Str(NL);
      if (w.ret < 0) {
         return w.ret;
      }
   }

   if (!unmount.empty()) {
      if (cnx->pipe != NULL && !(cnx->pipe->ops->GetState(cnx->pipe) & VMDB_PIPE_BROKEN) &&
          IsSub(cnx)) {
         Writer w{cnx->pipe};
         w.Str("END");
         w.Str(NL);
         for (const MountReq &m : unmount) {
            w.Str(cnx->remotes[IndexOf(cnx->mounts, m.local)]);
            w.Str(NL);
         }
         w.Str(NL);
      }
      for (bool unset : {true, false}) {
         std::vector<std::string> locals;
         for (const MountReq &m : unmount) {
            if (m.doUnset == unset) {
               locals.push_back(m.local);
            }
         }
         RemoveMounts(cnx, locals, unset);
      }
   }

   if (mount.empty()) {
      return VMDB_S_OK;
   }
   return async ? SubscribeAsyncSendRecv(cnx) : SubscribeSyncSendRecv(cnx);
}


/* A mount request was written, or the connection's record changed. */
void
ControlRequest(VmdbCnx *cnx)
{
   if (!RecordPresent(cnx)) {
      VmdbDbRemoveCnx(cnx->db, cnx->path.c_str());
      return;
   }
   std::string newPath = cnx->typePath + "mountState/new";
   if (Vmdb_IsSet(cnx->ctx, newPath.c_str()) != VMDB_S_OK ||
       cnx->subscribe.kind != Request::NONE) {
      return;
   }
   cnx->subscribe.kind = Request::SUBSCRIBE;
   if (cnx->poll->ops->AddTimer != NULL) {
      cnx->subscribe.timer = cnx->poll->ops->AddTimer(cnx->poll, SubscribeTimeout,
                                                      IdData(cnx),
                                                      SUBSCRIBE_TIMEOUT_US) >= 0;
      VmdbResult ret = SubscribeStep(cnx, true);
      if (ret > 0 && cnx->subscribe.kind != Request::NONE) {
         Log_Warning("%s: registered SUBSCRIBE completion callback, cnx = %s\n",
                     "VmdbCnxControlCb", cnx->typePath.c_str());
      } else if (ret <= 0 && cnx->subscribe.kind != Request::NONE) {
         CompleteSubscribe(cnx, ret);
      }
      return;
   }
   VmdbResult ret = SubscribeStep(cnx, false);
   if (cnx->subscribe.kind != Request::NONE) {
      CompleteSubscribe(cnx, ret < 0 ? ret : VMDB_S_OK);
   } else {
      Log_Warning("%s: pendingSubscribeReq was released with ret %d.\n", "VmdbCnxControlCb",
                  ret);
   }
}


VmdbResult
VersionSyncSendRecv(VmdbCnx *cnx)
{
   cnx->version.kind = Request::VERSION_SYNC;
   VmdbResult ret = WriteVersion(cnx);
   if (ret >= 0) {
      ret = cnx->pipe->ops->Send(cnx->pipe, WAIT_MS);
   }
   while (ret >= 0 && cnx->version.kind != Request::NONE && cnx->pipe != NULL) {
      ret = cnx->pipe->ops->WaitRecv(cnx->pipe, WAIT_MS);
      if (ret >= 0) {
         ret = RecvSection(cnx, VERSION_MASK);
      }
   }
   if (ret < 0) {
      Disconnect(cnx, ret);
      return ret;
   }
   if (cnx->pipe == NULL) {
      return VMDB_E_PIPE_BROKEN;
   }
   ret = cnx->versionStatus;
   return ret < 0 ? ret : RecvAndPump(cnx);
}


VmdbResult
VersionAsyncSendRecv(VmdbCnx *cnx, VersionMode *mode)
{
   cnx->version.kind = Request::VERSION_ASYNC;
   cnx->version.callback = mode->callback;
   cnx->version.data = mode->data;
   mode->recorded = true;
   if (cnx->poll->ops->AddTimer != NULL) {
      cnx->version.timer = cnx->poll->ops->AddTimer(cnx->poll, VersionTimeout, IdData(cnx),
                                                    VERSION_TIMEOUT_US) >= 0;
   }
   VmdbResult ret = WriteVersion(cnx);
   if (ret >= 0) {
      ret = cnx->pipe->ops->SendAsync(cnx->pipe, SendDone, IdData(cnx));
   }
   if (ret < 0) {
      Log_Warning("%s: VmdbCnxAsyncSend() failed, cnx = %s, ret = %s\n",
                  "VersionAsyncSendRecv", cnx->typePath.c_str(), Vmdb_ResultText(ret));
      Disconnect(cnx, ret);
      return ret;
   }
   ret = RecvAndPump(cnx);
   if (ret < 0) {
      Log_Warning("%s: VmdbCnxRecvAndPump() failed, cnx = %s, ret = %s\n",
                  "VersionAsyncSendRecv", cnx->typePath.c_str(), Vmdb_ResultText(ret));
   }
   return ret;
}


}  // namespace vmdbcnx


VmdbResult
VmdbCnx_RequestTimeouts(VmdbDb *db, const char *cnxPath)
{
   VmdbCnx *cnx = FindRegistered(db, cnxPath);
   if (cnx == NULL) {
      return VMDB_E_NOT_FOUND;
   }
   VersionTimeout(IdData(cnx));
   SubscribeTimeout(IdData(cnx));
   CnxRelease(cnx);
   return VMDB_S_OK;
}
