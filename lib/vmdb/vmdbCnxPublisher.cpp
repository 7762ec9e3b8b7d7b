/*
 * vmdbCnxPublisher.cpp --
 *
 *    The publisher's side of a connection: SUBSCRIBE served with the
 *    mounted roots' schema and values, a subscriber's TUPLES applied as
 *    one transaction, the publisher's own changes of mounted paths sent
 *    on, and the tick that drops a connection whose send stays stalled.
 */

#include "vmdbCnxInt.h"

using namespace vmdbcnx;

namespace vmdbcnx {

VmdbResult
RecvSubscribe(VmdbCnx *cnx, Reader &r)
{
   std::vector<std::string> paths;
   VmdbResult status = VMDB_S_OK;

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
      char schemaPath[VMDB_MAX_PATH];
      if (status < 0) {
         continue;
      }
      if (p[0] != '/' || p.size() > VMDB_MAX_PATH_LEN || !VmdbUtil_IsValidPath(p.c_str()) ||
          VmdbUtil_SchemaPath(p.c_str(), schemaPath) == NULL) {
         status = VMDB_E_INVALID_PATH;
      } else if (!VmdbDb_SchemaExists(cnx->db, schemaPath)) {
         status = VMDB_E_NOT_FOUND;
      } else {
         paths.push_back(p);
      }
   }

   std::vector<std::string> added;
   if (status >= 0) {
      for (const std::string &p : paths) {
         if (IndexOf(cnx->mounts, p) < 0 && IndexOf(added, p) < 0) {
            status = Vmdb_RegisterCallback(cnx->ctx, p.c_str(), VMDB_CB_SUBTREE |
                                           VMDB_CB_COLLECT | VMDB_CB_HOLD, CB_MOUNT);
            if (status < 0) {
               break;
            }
            /* New schema below the mounts is noted under the database lock. */
            VmdbDb_Lock(cnx->db);
            cnx->mounts.push_back(p);
            VmdbDb_Unlock(cnx->db);
            added.push_back(p);
         }
      }
   }
   if (status >= 0) {
      Writer w{cnx->pipe};
      for (const std::string &p : added) {
         VmdbResult ret = WriteMountedRoot(cnx, w, p);
         if (ret < 0) {
            status = ret;
            break;
         }
      }
      w.Str("PUBLISH");
      w.Str(NL);
      w.Str(NL);
      if (status >= 0 && w.ret < 0) {
         status = w.ret;
      }
      if (status < 0) {
         /* A partly written reply cannot be taken back: the pipe goes. */
         RemoveMounts(cnx, added, false);
         return status;
      }
   }
   if (status < 0) {
      RemoveMounts(cnx, added, false);
      Log_Warning("%s failed: (%d) %s\n", "VmdbCnxRecvSubscribe", status,
                  Vmdb_ResultText(status));
      WriteStatus(cnx, status);
      return VMDB_S_OK;
   }
   UpdateMountState(cnx);
   return VMDB_S_OK;
}


/*
 * Inserts the connection's token after every "/##" of a path, so that
 * the peer's private elements are its own; -23 when the tagged path does
 * not fit.
 */
VmdbResult
TagPrivate(const VmdbCnx *cnx, std::string &path)
{
   size_t pos = 0;
   while ((pos = path.find("/##", pos)) != std::string::npos) {
      path.insert(pos + 3, cnx->token);
      pos += 3 + cnx->token.size();
   }
   return path.size() > VMDB_MAX_PATH_LEN ? VMDB_E_BUFFER_TOO_SMALL : VMDB_S_OK;
}


VmdbResult
RecvTuples(VmdbCnx *cnx, Reader &r, const char *root)
{
   const MemPool *pool = &cnx->db->pool;
   UpdateGroups groups{pool, {}};
   std::string prev;
   VmdbResult failure = VMDB_S_OK;

   /* A subscriber's records land below the local mount of the root. */
   std::string localRoot = root;
   bool drop = false;
   if (IsSub(cnx)) {
      int i = IndexOf(cnx->remotes, NodePath(root));
      if (i < 0) {
         Log_Warning("%s got invalid remote path %s\n", "VmdbCnxRecvTuples", root);
         drop = true;
      } else {
         localRoot = cnx->mounts[i];
      }
   }

   for (;;) {
      char action[64];
      VmdbResult ret = r.Field(action, sizeof action);
      if (ret < 0) {
         return ret;
      }
      if (IsNL(action)) {
         break;
      }
      long act;
      if (!ParseCount(action, &act) || act > VMDB_ACTION_UNSET) {
         return VMDB_E_PIPE_BAD_TOKEN;
      }
      ret = ReadDeltaPath(r, prev);
      if (ret < 0) {
         return ret;
      }
      char seqText[64];
      ret = r.Field(seqText, sizeof seqText);
      if (ret < 0) {
         return ret;
      }
      int64 seq = 0;
      if (!VmdbUtil_ParseSeq(seqText, &seq)) {
         return VMDB_E_PIPE_BAD_TOKEN;
      }
      char *value = NULL;
      ret = r.Alloc(pool, &value);
      if (ret < 0) {
         return ret;
      }
      ret = r.SkipRecord();
      if (ret < 0) {
         VmdbUtil_PoolFree(pool, value);
         return ret;
      }
      if (drop) {
         VmdbUtil_PoolFree(pool, value);
         continue;
      }
      char joined[VMDB_MAX_PATH];
      std::string path;
      if (VmdbUtil_JoinPath(localRoot.c_str(), prev.c_str(), joined) == NULL) {
         ret = VMDB_E_INVALID_PATH;
      } else {
         path = joined;
         ret = IsSub(cnx) ? VMDB_S_OK : TagPrivate(cnx, path);
      }
      VmdbUpdate *u = NULL;
      if (ret >= 0) {
         u = VmdbUtil_NewUpdate(pool, (VmdbAction)act, path.c_str(), value, seq,
                                FALSE, FALSE);
         ret = u == NULL ? VMDB_E_NO_MEMORY : VMDB_S_OK;
      }
      VmdbUtil_PoolFree(pool, value);
      if (ret < 0) {
         /* The section is read to its end so that the pipe stays in step. */
         if (failure == VMDB_S_OK) {
            failure = ret;
         }
         continue;
      }
      int g = act != VMDB_ACTION_UNSET             ? 2
              : VmdbUtil_IsElementPath(path.c_str()) ? 1
                                                     : 0;
      groups.groups[g].push_back(u);
   }
   if (drop) {
      return VMDB_S_OK;
   }

   VmdbResult status = failure;
   if (status == VMDB_S_OK) {
      VmdbUpdate *first = groups.Chain();
      Vmdb_ConfigureCtx(cnx->ctx, VMDB_CTX_PARAM_IGNORE_OWN, 1);
      status = VmdbDbCommitUpdates(cnx->db, first, cnx->ctx->state, cnx, 0, NULL);
      Vmdb_ConfigureCtx(cnx->ctx, VMDB_CTX_PARAM_IGNORE_OWN, 0);
   }
   if (IsSub(cnx)) {
      /* What the local schema refuses stays the publisher's. */
      if (status < 0 && status != VMDB_E_ACCESS_DENIED) {
         Log_Warning("%s failed: (%d) %s\n", "VmdbCnxRecvTuples", status,
                     Vmdb_ResultText(status));
      }
      return VMDB_S_OK;
   }
   if (status < 0) {
      Log_Warning("%s failed: (%d) %s\n", "VmdbCnxRecvTuples", status,
                  Vmdb_ResultText(status));
   }
   WriteStatus(cnx, status);
   return VMDB_S_OK;
}


void
TickCnx(VmdbCnx *cnx)
{
   if (cnx->pipe == NULL) {
      return;
   }
   if (cnx->pipe->ops->GetState(cnx->pipe) & VMDB_PIPE2_SEND_ARMED) {
      /* Only a send that stays armed across three ticks is stalled. */
      if (++cnx->stalledTicks >= STALLED_TICKS) {
         Disconnect(cnx, VMDB_E_TIMEOUT);
      }
   } else {
      cnx->stalledTicks = 0;
   }
}


void
Tick(void *data)
{
   Entry entry(data);
   if (entry.get() != NULL) {
      TickCnx(entry.get());
   }
}


/*
 * A publisher's changes of mounted paths, with the schema created below
 * them since the last ones, go to the peer.
 */
void
SendUpdates(VmdbCnx *cnx, VmdbUpdate *changes)
{
   const MemPool *pool = &cnx->db->pool;
   if (cnx->pipe == NULL || changes == NULL) {
      return;
   }
   std::set<std::pair<std::string, std::string>> schema;
   VmdbDb_Lock(cnx->db);
   schema.swap(cnx->pendingSchema);
   VmdbDb_Unlock(cnx->db);

   VmdbResult ret = VMDB_S_OK;
   Writer w{cnx->pipe};
   for (const auto &root : schema) {
      ret = WriteSchema(cnx, w, root.first, root.second.c_str());
      if (ret < 0) {
         break;
      }
   }
   std::string root;
   for (const std::string &m : cnx->mounts) {
      if (strncmp(changes->pathAddr, m.c_str(), m.size()) == 0) {
         root = m;
      }
   }
   if (ret >= 0 && !root.empty()) {
      DeltaOut delta;
      w.Str("TUPLES");
      w.Str(root);
      w.Str(NL);
      for (VmdbUpdate *u = changes; u != NULL; u = u->nextAddr) {
         WriteTuple(cnx, w, delta, root.c_str(), u->action, u->pathAddr, u->seq,
                    u->valueAddr);
      }
      w.Str(NL);
      ret = w.ret;
   }
   (void)pool;
   if (ret >= 0 && !cnx->user.empty()) {
      Vmdb_ConfigureCtx(cnx->ctx, VMDB_CTX_PARAM_PRIVILEGED, 1);
      Bool changed;
      Vmdb_SetIfModified(cnx->ctx, (cnx->path + "user").c_str(), cnx->user.c_str(),
                         &changed);
      Vmdb_ConfigureCtx(cnx->ctx, VMDB_CTX_PARAM_PRIVILEGED, 0);
   }
   if (ret < 0) {
      Disconnect(cnx, ret);
   }
}


}  // namespace vmdbcnx


VmdbResult
VmdbCnx_PublisherTick(VmdbDb *db, const char *cnxPath)
{
   VmdbCnx *cnx = FindRegistered(db, cnxPath);
   if (cnx == NULL) {
      return VMDB_E_NOT_FOUND;
   }
   {
      CnxLock lock(cnx);
      TickCnx(cnx);
   }
   CnxRelease(cnx);
   return VMDB_S_OK;
}


void
VmdbCnxNoteSchema(VmdbCnx *cnx, const char *path)
{
   /* Only roots below a mount, and none below another pending root. */
   for (const std::string &m : cnx->mounts) {
      char schemaRoot[VMDB_MAX_PATH];
      if (VmdbUtil_SchemaPath(m.c_str(), schemaRoot) == NULL ||
          strncmp(path, schemaRoot, strlen(schemaRoot)) != 0) {
         continue;
      }
      auto &pending = cnx->pendingSchema;
      bool covered = false;
      for (auto it = pending.begin(); it != pending.end();) {
         if (it->first == m && strncmp(path, it->second.c_str(), it->second.size()) == 0) {
            covered = true;
            break;
         }
         if (it->first == m && it->second.compare(0, strlen(path), path) == 0) {
            it = pending.erase(it);
         } else {
            ++it;
         }
      }
      if (!covered) {
         pending.insert({m, path});
      }
   }
}
