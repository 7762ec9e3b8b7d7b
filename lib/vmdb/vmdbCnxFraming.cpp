/*
 * vmdbCnxFraming.cpp --
 *
 *    The sections of a connection on its pipe: the fields written and
 *    read, the delta coding of paths, the TUPLES, SCHEMA, STATUS and
 *    VERSION sections, one section received of the kinds a caller
 *    accepts, and the pipe's send and receive completions.
 */

#include "vmdbCnxInt.h"

using namespace vmdbcnx;

namespace vmdbcnx {

bool
IsNL(const char *field)
{
   return strcmp(field, NL) == 0;
}


/* A complete decimal number below 2^31. */
bool
ParseCount(const char *text, long *out)
{
   if (text[0] < '0' || text[0] > '9') {
      return false;
   }
   errno = 0;
   char *end;
   long v = strtol(text, &end, 10);
   if (errno != 0 || *end != '\0' || v > INT_MAX) {
      return false;
   }
   *out = v;
   return true;
}


/* The delta-coded path of a received record, into prev. */
VmdbResult
ReadDeltaPath(Reader &r, std::string &prev)
{
   char count[10];
   VmdbResult ret = r.Field(count, sizeof count);
   if (ret < 0) {
      return ret;
   }
   long shared;
   if (!ParseCount(count, &shared)) {
      return VMDB_E_PIPE_BAD_TOKEN;
   }
   if (shared > 256) {
      return VMDB_E_BUFFER_TOO_SMALL;
   }
   if ((size_t)shared > prev.size()) {
      return VMDB_E_PIPE_BAD_TOKEN;
   }
   char rest[256];
   ret = r.Field(rest, sizeof rest - shared);
   if (ret < 0) {
      return ret;
   }
   prev = prev.substr(0, shared) + rest;
   return VMDB_S_OK;
}


/* The last component of a path begins with "##". */
bool
LastIsPrivate(const std::string &path)
{
   size_t end = path.size();
   if (end > 0 && path[end - 1] == '/') {
      end--;
   }
   size_t start = path.rfind('/', end == 0 ? 0 : end - 1);
   start = start == std::string::npos ? 0 : start + 1;
   return path.compare(start, 2, "##") == 0;
}


/*
 * One record of a TUPLES section, skipped when the peer may not see it: a
 * publishing connection's peer sees its own private elements only, and
 * only values whose node carries the read bit (the flags 0 of a key keep
 * its value in this process).
 */
void
WriteTuple(VmdbCnx *cnx, Writer &w, DeltaOut &delta, const char *root, uint32 action,
           const char *path, int64 seq, const char *value)
{
   std::string peer = path;
   if (!IsSub(cnx) &&
       (!PeerPath(cnx, path, &peer) ||
        VmdbDb_CheckProtection(cnx->db, path, 1u << VMDB_ACTION_GET) == VMDB_E_ACCESS_DENIED)) {
      return;
   }
   if (action == VMDB_ACTION_UNSET && LastIsPrivate(peer)) {
      return;
   }
   char rel[VMDB_MAX_PATH];
   if (VmdbUtil_MakeRelPath(peer.c_str(), root, rel) == NULL) {
      return;
   }
   char seqText[32];
   snprintf(seqText, sizeof seqText, "%lx", (unsigned long)VmdbSeq56(seq));
   w.Int(action);
   delta.Write(w, rel);
   w.Str(seqText);
   w.Str(value);
   w.Str(NL);
}


/*
 * A TUPLES section of an update list below the local root (a subscriber
 * names the peer's path of its mount: -52 when the root is not mounted).
 */
VmdbResult
WriteTuples(VmdbCnx *cnx, const std::string &root, const VmdbUpdate *first)
{
   const MemPool *pool = &cnx->db->pool;
   std::string wireRoot = root;
   if (IsSub(cnx)) {
      int i = IndexOf(cnx->mounts, root);
      if (i < 0) {
         return VMDB_E_BAD_SUBSCRIPTION;
      }
      wireRoot = cnx->remotes[i];
   }
   if (cnx->pipe == NULL) {
      return VMDB_E_PIPE_BROKEN;
   }
   Writer w{cnx->pipe};
   DeltaOut delta;
   w.Str("TUPLES");
   w.Str(wireRoot);
   w.Str(NL);
   for (const VmdbUpdate *u = first; u != NULL;
        u = (const VmdbUpdate *)MemPool_Addr(pool, u->next)) {
      WriteTuple(cnx, w, delta, root.c_str(), u->action,
                 (const char *)MemPool_Addr(pool, u->path), u->seq,
                 (const char *)MemPool_Addr(pool, u->value));
   }
   w.Str(NL);
   return w.ret;
}


VmdbResult
WriteSchemaNode(void *data, const char *, const char *key, void *record)
{
   SchemaWalk *s = (SchemaWalk *)data;
   const VmdbSchemaNode *node = (const VmdbSchemaNode *)record;
   const MemPool *pool = &s->cnx->db->pool;
   char rel[VMDB_MAX_PATH];

   if (VmdbUtil_MakeRelPath(key, s->root, rel) == NULL) {
      return VMDB_S_OK;
   }
   Writer &w = *s->w;
   w.Str("0");
   s->delta.Write(w, rel);
   w.Int(node->protection);
   w.Int(node->type);
   w.Str((const char *)MemPool_Addr(pool, node->defaultValue));
   w.Str((const char *)MemPool_Addr(pool, node->templateBase));
   w.Str((const char *)MemPool_Addr(pool, node->copyBase));
   w.Str((const char *)MemPool_Addr(pool, node->xrefTarget));
   w.Int(node->enumCount);
   const MemPoolOffset *values = (const MemPoolOffset *)MemPool_Addr(pool, node->enumValues);
   for (int32 i = 0; i < node->enumCount && values != NULL; i++) {
      w.Str((const char *)MemPool_Addr(pool, values[i]));
   }
   w.Str(NL);
   return w.ret;
}


VmdbResult
WriteTupleRecord(void *data, const char *, const char *key, void *record)
{
   SchemaWalk *s = (SchemaWalk *)data;
   const VmdbTuple *t = (const VmdbTuple *)record;
   const char *value = (const char *)MemPool_Addr(&s->cnx->db->pool, t->value);

   WriteTuple(s->cnx, *s->w, s->delta, s->root,
              t->isSet ? VMDB_ACTION_SET : VMDB_ACTION_UNSET, key, t->seq, value);
   return s->w->ret;
}


/*
 * A SCHEMA section for the mounted root: every schema node from the
 * schema path from on (the root's own schema path for all of them).
 */
VmdbResult
WriteSchema(VmdbCnx *cnx, Writer &w, const std::string &root, const char *from)
{
   char schemaRoot[VMDB_MAX_PATH];
   if (VmdbUtil_SchemaPath(root.c_str(), schemaRoot) == NULL) {
      return VMDB_E_INVALID_PATH;
   }
   w.Str("SCHEMA");
   w.Str(root);
   w.Str(NL);
   SchemaWalk s{cnx, &w, {}, schemaRoot};
   VmdbResult ret = VmdbDbForEach(cnx->db, from == NULL ? schemaRoot : from, TRUE,
                                  WriteSchemaNode, &s);
   w.Str(NL);
   return ret < 0 ? ret : w.ret;
}


/* Schema and values of a mounted root, as SCHEMA and TUPLES sections. */
VmdbResult
WriteMountedRoot(VmdbCnx *cnx, Writer &w, const std::string &root)
{
   VmdbResult ret = WriteSchema(cnx, w, root, NULL);
   if (ret < 0) {
      return ret;
   }
   w.Str("TUPLES");
   w.Str(root);
   w.Str(NL);
   SchemaWalk t{cnx, &w, {}, root.c_str()};
   ret = VmdbDbForEach(cnx->db, root.c_str(), FALSE, WriteTupleRecord, &t);
   w.Str(NL);
   return ret < 0 ? ret : w.ret;
}


void
WriteStatus(VmdbCnx *cnx, VmdbResult code)
{
   Writer w{cnx->pipe};
   w.Str("STATUS");
   w.Int(code);
   w.Str(NL);
   w.Str(NL);
}


VmdbResult
WriteVersion(VmdbCnx *cnx)
{
   Writer w{cnx->pipe};
   w.Str("VERSION");
   w.Str(NL);
   w.Str("1");
   w.Str("2");
   w.Str(NL);
   w.Str(NL);
   return w.ret;
}


/* A signed decimal status code. */
bool
ParseStatus(const char *text, long *out)
{
   const char *digits = text[0] == '-' ? text + 1 : text;
   long v;
   if (!ParseCount(digits, &v)) {
      return false;
   }
   *out = text[0] == '-' ? -v : v;
   return true;
}


/*
 * One section of the peer, of a kind in mask; *kindOut (when given)
 * receives the kind's bit.
 */
VmdbResult
RecvSection(VmdbCnx *cnx, uint32 mask, uint32 *kindOut)
{
   Reader r{cnx->pipe};
   char kind[64];
   char arg[256] = "";
   VmdbResult ret = r.Field(kind, sizeof kind);
   if (ret >= 0) {
      ret = r.Field(arg, sizeof arg);
   }
   if (ret >= 0 && !IsNL(arg)) {
      ret = r.SkipRecord();
   } else if (ret >= 0) {
      arg[0] = '\0';
   }

   static const struct {
      const char *name;
      uint32 bit;
   } kinds[] = {
      {"PUBLISH", KIND_PUBLISH}, {"SUBSCRIBE", KIND_SUBSCRIBE}, {"SCHEMA", KIND_SCHEMA},
      {"TUPLES", KIND_TUPLES},   {"STATUS", KIND_STATUS},       {"END", KIND_END},
      {"VERSION", KIND_VERSION},
   };
   uint32 bit = 0;
   if (ret >= 0) {
      for (const auto &k : kinds) {
         if (strcmp(kind, k.name) == 0) {
            bit = k.bit;
         }
      }
      if ((bit & mask) == 0) {
         ret = VMDB_E_PIPE_BAD_TOKEN;
      }
   }
   if (ret >= 0) {
      switch (bit) {
      case KIND_VERSION:
         ret = RecvVersion(cnx, r);
         break;
      case KIND_SUBSCRIBE:
         ret = RecvSubscribe(cnx, r);
         break;
      case KIND_TUPLES:
         ret = arg[0] == '\0' ? VMDB_E_PIPE_BAD_TOKEN : RecvTuples(cnx, r, arg);
         break;
      case KIND_END:
         ret = RecvEnd(cnx, r);
         break;
      case KIND_PUBLISH:
         ret = RecvPublish(cnx, r);
         break;
      case KIND_STATUS:
         ret = RecvStatus(cnx, r, arg);
         break;
      default:
         ret = RecvSchema(cnx, r, arg);
         break;
      }
   }
   if (ret < 0) {
      Log_Warning("%s failed: %s (%d) %s\n", "VmdbCnxRecvSection", kind, ret,
                  Vmdb_ResultText(ret));
   } else if (kindOut != NULL) {
      *kindOut = bit;
   }
   return ret;
}


/*
 * A transfer that failed because the pipe broke (the peer closed its end,
 * or reading or writing failed) is the loss of the pipe.
 */
VmdbResult
IoFailure(VmdbCnx *cnx, VmdbResult ret)
{
   return cnx->pipe != NULL && (cnx->pipe->ops->GetState(cnx->pipe) & VMDB_PIPE_BROKEN)
             ? VMDB_E_PIPE_BROKEN
             : ret;
}


void
SendDone(void *data)
{
   Entry entry(data);
   VmdbCnx *cnx = entry.get();
   if (cnx == NULL || cnx->pipe == NULL) {
      return;
   }
   VmdbResult ret = cnx->pipe->ops->CheckIOCompletion(cnx->pipe, VMDB_PIPE2_SEND);
   if (ret < 0) {
      Disconnect(cnx, IoFailure(cnx, ret));
      return;
   }
   if (ret == VMDB_S_OK) {
      cnx->stalledTicks = 0;
   }
   RecvAndPump(cnx);
}


void
RecvDone(void *data)
{
   Entry entry(data);
   VmdbCnx *cnx = entry.get();
   if (cnx == NULL || cnx->pipe == NULL) {
      return;
   }
   VmdbResult ret = cnx->pipe->ops->CheckIOCompletion(cnx->pipe, VMDB_PIPE2_RECV);
   if (ret < 0) {
      Disconnect(cnx, IoFailure(cnx, ret));
      return;
   }
   RecvAndPump(cnx);
}


bool
SendArmed(VmdbCnx *cnx)
{
   return cnx->pipe != NULL &&
          (cnx->pipe->ops->GetState(cnx->pipe) & VMDB_PIPE2_SEND_ARMED) != 0;
}


VmdbResult
RecvAndPump(VmdbCnx *cnx)
{
   if (cnx->pumping) {
      return VMDB_S_OK;
   }
   cnx->pumping = true;
   VmdbPipe2 *held = cnx->pipe;
   if (held != NULL) {
      held->ops->AddRef(held);
   }
   uint32 mask = IsSub(cnx) ? SUB_MASK : PUB_MASK;
   VmdbResult ret = VMDB_S_OK;
   for (;;) {
      VmdbPipe2 *pipe = cnx->pipe;
      if (pipe == NULL) {
         ret = VMDB_E_PIPE_BROKEN;
         break;
      }
      uint32 state = pipe->ops->GetState(pipe);
      if (!(state & VMDB_PIPE2_SEND_ARMED)) {
         PollCtx(cnx);
         if (cnx->pipe == NULL) {
            ret = VMDB_E_PIPE_BROKEN;
            break;
         }
         state = pipe->ops->GetState(pipe);
      }
      if (!(state & VMDB_PIPE2_SEND_ARMED) && !cnx->txns.empty() && !cnx->inFlight) {
         ret = WriteTuples(cnx, cnx->txns.front().root, cnx->txns.front().list);
         if (ret < 0) {
            break;
         }
         cnx->inFlight = true;
         state = pipe->ops->GetState(pipe);
      }
      if (!(state & VMDB_PIPE2_SEND_ARMED) && (state & VMDB_PIPE2_UNSENT)) {
         ret = pipe->ops->SendAsync(pipe, SendDone, IdData(cnx));
         if (ret < 0) {
            ret = IoFailure(cnx, ret);
            break;
         }
         if (ret == VMDB_S_OK) {
            cnx->stalledTicks = 0;
         }
         continue;
      }
      if (state & VMDB_PIPE2_SEND_ARMED) {
         ret = VMDB_S_OK;   /* the send's completion pumps again */
         break;
      }
      if (state & VMDB_PIPE_READY) {
         ret = RecvSection(cnx, mask);
         if (ret < 0) {
            break;
         }
         continue;
      }
      if (state & VMDB_PIPE2_RECV_ARMED) {
         ret = VMDB_S_OK;
         break;
      }
      ret = pipe->ops->RecvAsync(pipe, RecvDone, IdData(cnx));
      if (ret < 0) {
         ret = IoFailure(cnx, ret);
         break;
      }
      if (ret == VMDB_S_FALSE) {
         ret = VMDB_S_OK;
         break;
      }
   }
   cnx->pumping = false;
   if (ret < 0) {
      Disconnect(cnx, ret);
   }
   if (held != NULL) {
      held->ops->Release(held);
   }
   return ret;
}


}  // namespace vmdbcnx
