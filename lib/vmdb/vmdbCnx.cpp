/*
 * vmdbCnx.cpp --
 *
 *    Connections of a database to a peer over a message pipe, publishing
 *    side. The peer (the subscriber) sends VERSION first and is answered
 *    with this side's VERSION and a STATUS; SUBSCRIBE mounts paths, which
 *    are answered with their schema, their values and PUBLISH; TUPLES
 *    carry the peer's changes, applied as one list and answered with a
 *    STATUS; END drops mounts.
 *
 *    Everything runs in the poll loop of the poll object given at
 *    creation. Callbacks carry the connection's id, never its address, so
 *    that one firing after the connection is gone finds nothing.
 */

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "log.h"
#include "vm_assert.h"
#include "vmdbCnx.h"
#include "vmdbCtx.h"
#include "vmdbInt.h"
#include "vmdbUtil.h"

namespace {

/* Section kinds of the dispatch mask. */
enum : uint32 {
   KIND_PUBLISH = 1,
   KIND_SUBSCRIBE = 2,
   KIND_SCHEMA = 4,
   KIND_TUPLES = 8,
   KIND_STATUS = 16,
   KIND_END = 32,
   KIND_VERSION = 128,
};

constexpr uint32 PUB_MASK = KIND_SUBSCRIBE | KIND_SCHEMA | KIND_TUPLES | KIND_END |
                            KIND_VERSION;
constexpr int64 TICK_US = 120000000;
constexpr uint32 STALLED_TICKS = 3;

const char NL[] = "\n";

}  // namespace


struct VmdbCnx {
   uint32 id = 0;
   VmdbDb *db = NULL;
   VmdbCtx *ctx = NULL;
   VmdbPipe2 *pipe = NULL;
   VmdbPoll *poll = NULL;
   uint32 type = VMDB_CNX_TYPE_PUB;
   uint32 flags = 0;
   bool registered = false;
   bool timerAdded = false;
   std::atomic<uint32> refCount{1};
   std::string path;            /* "/db/connection/#1/" */
   std::string typePath;        /* path + "type/pub/" */
   std::string token;           /* "1_" */
   std::string user;
   std::vector<std::string> mounts;
   std::set<std::string> pendingSchema;
   uint32 stalledTicks = 0;
   uint32 peerVersion[2] = {0, 0};
   MemPoolOffset authInfo = 0;
   bool pumping = false;
};


namespace {

/* The process's connections by id. */
std::mutex tableLock;
std::map<uint32, VmdbCnx *> *table;
uint32 lastId;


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
   std::lock_guard<std::mutex> guard(tableLock);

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
   std::lock_guard<std::mutex> guard(tableLock);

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
   std::lock_guard<std::mutex> guard(tableLock);

   if (table != NULL) {
      table->erase(cnx->id);
   }
}


/* The first failure among the fields written to the pipe. */
struct Writer {
   VmdbPipe2 *pipe;
   VmdbResult ret = VMDB_S_OK;

   void Str(const char *s)
   {
      if (ret >= 0) {
         VmdbResult r = pipe->ops->WriteStr(pipe, s);
         if (r < 0) {
            ret = r;
         }
      }
   }
   void Str(const std::string &s) { Str(s.c_str()); }
   void Int(long v) { Str(std::to_string(v)); }
};


/* The delta coding of a section's paths. */
struct DeltaOut {
   std::string prev;

   void Write(Writer &w, const std::string &path)
   {
      size_t shared = 0;
      while (shared < prev.size() && shared < path.size() &&
             prev[shared] == path[shared]) {
         shared++;
      }
      w.Int((long)shared);
      w.Str(path.substr(shared));
      prev = path;
   }
};


bool
IsNL(const char *field)
{
   return strcmp(field, NL) == 0;
}


/* Reads the peer's fields of one section. */
struct Reader {
   VmdbPipe2 *pipe;
   bool ended = false;

   VmdbResult Field(char *buf, size_t size)
   {
      if (ended) {
         return VMDB_E_PIPE_BAD_TOKEN;
      }
      VmdbResult r = pipe->ops->ReadStr(pipe, buf, size);
      if (r < 0) {
         return r == VMDB_E_PIPE_WOULD_BLOCK ? VMDB_E_PIPE_BAD_TOKEN : r;
      }
      ended = r == 1;
      return VMDB_S_OK;
   }
   /* Skips the rest of a record up to its "\n". */
   VmdbResult SkipRecord()
   {
      char buf[256];
      for (;;) {
         VmdbResult r = Field(buf, sizeof buf);
         if (r == VMDB_E_BUFFER_TOO_SMALL) {
            char *skipped = NULL;
            MemPool heap;
            MemPool_InitStdHeap(&heap);
            r = pipe->ops->AllocReadStr(pipe, &heap, &skipped);
            free(skipped);
            if (r < 0) {
               return r;
            }
            ended = r == 1;
            continue;
         }
         if (r < 0) {
            return r;
         }
         if (buf[0] == '\0') {
            return VMDB_E_PIPE_BAD_TOKEN;
         }
         if (IsNL(buf)) {
            return VMDB_S_OK;
         }
      }
   }
   /* A field that must close a section or a record. */
   VmdbResult Close()
   {
      char buf[8];
      VmdbResult r = Field(buf, sizeof buf);
      if (r == VMDB_E_BUFFER_TOO_SMALL) {
         return VMDB_E_PIPE_BAD_TOKEN;
      }
      return r < 0 ? r : IsNL(buf) ? VMDB_S_OK : VMDB_E_PIPE_BAD_TOKEN;
   }
};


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


void CnxRelease(VmdbCnx *cnx);
VmdbResult RecvAndPump(VmdbCnx *cnx);
void Disconnect(VmdbCnx *cnx, VmdbResult result);


struct Ref {
   VmdbCnx *cnx;
   explicit Ref(VmdbCnx *c) : cnx(c) {}
   ~Ref()
   {
      if (cnx != NULL) {
         CnxRelease(cnx);
      }
   }
   Ref(const Ref &) = delete;
   Ref &operator=(const Ref &) = delete;
};


/* Runs f in a privileged transaction of the connection's context. */
template <typename F>
VmdbResult
InTransaction(VmdbCnx *cnx, F f)
{
   Vmdb_ConfigureCtx(cnx->ctx, VMDB_CTX_PARAM_PRIVILEGED, 1);
   VmdbResult ret = Vmdb_StartTransaction(cnx->ctx);
   if (ret >= 0) {
      f();
      ret = Vmdb_FinishTransaction(cnx->ctx, TRUE);
   }
   Vmdb_ConfigureCtx(cnx->ctx, VMDB_CTX_PARAM_PRIVILEGED, 0);
   return ret;
}


void
UpdateMountState(VmdbCnx *cnx)
{
   if (Vmdb_IsSet(cnx->ctx, cnx->path.c_str()) != VMDB_S_OK) {
      return;
   }
   std::string base = cnx->typePath + "mountState/val/path/";
   VmdbResult ret = InTransaction(cnx, [&] {
      Vmdb_Unset(cnx->ctx, base.c_str());
      for (size_t i = 0; i < cnx->mounts.size(); i++) {
         char elem[32];
         snprintf(elem, sizeof elem, "#%zx/", i + 1);
         Vmdb_Set(cnx->ctx, (base + elem + "local").c_str(), cnx->mounts[i].c_str());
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


/* One record of a TUPLES section, skipped when the peer may not see it. */
void
WriteTuple(VmdbCnx *cnx, Writer &w, DeltaOut &delta, const char *root, uint32 action,
           const char *path, int64 seq, const char *value)
{
   std::string peer;
   if (!PeerPath(cnx, path, &peer)) {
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


struct SchemaWalk {
   VmdbCnx *cnx;
   Writer *w;
   DeltaOut delta;
   const char *root;
};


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


/* Schema and values of a mounted root, as SCHEMA and TUPLES sections. */
VmdbResult
WriteMountedRoot(VmdbCnx *cnx, Writer &w, const std::string &root)
{
   char schemaRoot[VMDB_MAX_PATH];
   if (VmdbUtil_SchemaPath(root.c_str(), schemaRoot) == NULL) {
      return VMDB_E_INVALID_PATH;
   }
   w.Str("SCHEMA");
   w.Str(root);
   w.Str(NL);
   SchemaWalk s{cnx, &w, {}, schemaRoot};
   VmdbResult ret = VmdbDbForEach(cnx->db, schemaRoot, TRUE, WriteSchemaNode, &s);
   w.Str(NL);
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
   VmdbResult status = numeric && lo == 1 && hi == 2 ? VMDB_S_OK
                                                      : VMDB_E_PIPE_BAD_VERSION;
   Writer w{cnx->pipe};
   w.Str("VERSION");
   w.Str(NL);
   w.Str("1");
   w.Str("2");
   w.Str(NL);
   w.Str(NL);
   if (w.ret < 0) {
      return w.ret;
   }
   WriteStatus(cnx, status);
   return VMDB_S_OK;
}


VmdbResult
RecvSubscribe(VmdbCnx *cnx, Reader &r)
{
   std::vector<std::string> paths;
   VmdbResult status = VMDB_S_OK;

   for (;;) {
      char path[VMDB_MAX_PATH];
      VmdbResult ret = r.Field(path, sizeof path);
      if (ret == VMDB_E_BUFFER_TOO_SMALL) {
         return ret;
      }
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
      std::string p = path;
      if (p.empty() || p.back() != '/') {
         p += '/';
      }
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
         bool mounted = false;
         for (const std::string &m : cnx->mounts) {
            mounted = mounted || m == p;
         }
         if (!mounted) {
            cnx->mounts.push_back(p);
            added.push_back(p);
         }
      }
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
   }
   if (status < 0) {
      /* A partly written reply cannot be taken back: the pipe goes. */
      if (!added.empty()) {
         return status;
      }
      Log_Warning("%s failed: (%d) %s\n", "VmdbCnxRecvSubscribe", status,
                  Vmdb_ResultText(status));
      WriteStatus(cnx, status);
      return VMDB_S_OK;
   }
   UpdateMountState(cnx);
   return VMDB_S_OK;
}


VmdbResult
RecvEnd(VmdbCnx *cnx, Reader &r)
{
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
      std::string p = path;
      if (p.empty() || p.back() != '/') {
         p += '/';
      }
      for (auto it = cnx->mounts.begin(); it != cnx->mounts.end(); ++it) {
         if (*it == p) {
            cnx->mounts.erase(it);
            break;
         }
      }
   }
   UpdateMountState(cnx);
   return VMDB_S_OK;
}


/* Every record of the peer's TUPLES section, grouped in applying order. */
struct UpdateGroups {
   const MemPool *pool;
   std::vector<VmdbUpdate *> groups[3];

   ~UpdateGroups()
   {
      for (auto &g : groups) {
         for (VmdbUpdate *u : g) {
            VmdbUtil_FreeUpdate(pool, u);
         }
      }
   }
   VmdbUpdate *Chain()
   {
      VmdbUpdate *first = NULL;
      VmdbUpdate *last = NULL;
      for (auto &g : groups) {
         for (VmdbUpdate *u : g) {
            u->next = 0;
            if (last == NULL) {
               first = u;
            } else {
               last->next = MemPool_Offset(pool, u);
            }
            last = u;
         }
      }
      return first;
   }
};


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
      ret = r.ended ? VMDB_E_PIPE_BAD_TOKEN
                    : cnx->pipe->ops->AllocReadStr(cnx->pipe, pool, &value);
      if (ret < 0) {
         return ret;
      }
      r.ended = ret == 1;
      ret = r.SkipRecord();
      if (ret < 0) {
         VmdbUtil_PoolFree(pool, value);
         return ret;
      }
      char joined[VMDB_MAX_PATH];
      std::string path;
      if (VmdbUtil_JoinPath(root, prev.c_str(), joined) == NULL) {
         ret = VMDB_E_INVALID_PATH;
      } else {
         path = joined;
         ret = TagPrivate(cnx, path);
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

   VmdbResult status = failure;
   if (status == VMDB_S_OK) {
      VmdbUpdate *first = groups.Chain();
      Vmdb_ConfigureCtx(cnx->ctx, VMDB_CTX_PARAM_IGNORE_OWN, 1);
      status = VmdbDbCommitUpdates(cnx->db, first, cnx->ctx->state, cnx, 0, NULL);
      Vmdb_ConfigureCtx(cnx->ctx, VMDB_CTX_PARAM_IGNORE_OWN, 0);
   }
   if (status < 0) {
      Log_Warning("%s failed: (%d) %s\n", "VmdbCnxRecvTuples", status,
                  Vmdb_ResultText(status));
   }
   WriteStatus(cnx, status);
   return VMDB_S_OK;
}


/* One section of the peer, of a kind in mask. */
VmdbResult
RecvSection(VmdbCnx *cnx, uint32 mask)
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
      default:
         /* A publisher keeps no remote roots to map a SCHEMA section to. */
         ret = VMDB_E_INVALID_PATH;
         break;
      }
   }
   if (ret < 0) {
      Log_Warning("%s failed: %s (%d) %s\n", "VmdbCnxRecvSection", kind, ret,
                  Vmdb_ResultText(ret));
   }
   return ret;
}


void
SendDone(void *data)
{
   VmdbCnx *cnx = LookupId(data);
   Ref ref(cnx);
   if (cnx == NULL || cnx->pipe == NULL) {
      return;
   }
   VmdbResult ret = cnx->pipe->ops->CheckIOCompletion(cnx->pipe, VMDB_PIPE2_SEND);
   if (ret < 0) {
      Disconnect(cnx, ret);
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
   VmdbCnx *cnx = LookupId(data);
   Ref ref(cnx);
   if (cnx == NULL || cnx->pipe == NULL) {
      return;
   }
   VmdbResult ret = cnx->pipe->ops->CheckIOCompletion(cnx->pipe, VMDB_PIPE2_RECV);
   if (ret < 0) {
      Disconnect(cnx, ret);
      return;
   }
   RecvAndPump(cnx);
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
   VmdbCnx *cnx = LookupId(data);
   Ref ref(cnx);
   if (cnx != NULL) {
      TickCnx(cnx);
   }
}


VmdbResult
RecvAndPump(VmdbCnx *cnx)
{
   if (cnx->pumping) {
      return VMDB_S_OK;
   }
   cnx->pumping = true;
   VmdbResult ret = VMDB_S_OK;
   for (;;) {
      VmdbPipe2 *pipe = cnx->pipe;
      if (pipe == NULL) {
         ret = VMDB_E_PIPE_BROKEN;
         break;
      }
      uint32 state = pipe->ops->GetState(pipe);
      if (!(state & VMDB_PIPE2_SEND_ARMED) && (state & VMDB_PIPE2_UNSENT)) {
         ret = pipe->ops->SendAsync(pipe, SendDone, IdData(cnx));
         if (ret < 0) {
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
         ret = RecvSection(cnx, PUB_MASK);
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
   return ret;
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
               cnx->type == VMDB_CNX_TYPE_PUB ? "pub" : "sub", cnx->path.c_str(), result);
   InTransaction(cnx, [&] {
      if (result < 0) {
         Vmdb_SetInt(cnx->ctx, (cnx->path + "lastError").c_str(), result);
      }
      if (cnx->type == VMDB_CNX_TYPE_PUB) {
         Vmdb_Unset(cnx->ctx, cnx->path.c_str());
      }
   });
   /* The record is gone: the database lets go of the connection. */
   Unregister(cnx);
}


void
Destroy(VmdbCnx *cnx)
{
   if (cnx->pipe != NULL) {
      cnx->pipe->ops->Release(cnx->pipe);
   }
   if (cnx->poll != NULL) {
      cnx->poll->ops->Release(cnx->poll);
   }
   if (cnx->ctx != NULL) {
      Vmdb_DetachPoll(cnx->ctx);
      Vmdb_ReleaseCtx(cnx->ctx);
   }
   VmdbUtil_PoolFreeOffset(&cnx->db->pool, cnx->authInfo);
   delete cnx;
}


void
CnxRelease(VmdbCnx *cnx)
{
   if (cnx->refCount.fetch_sub(1) != 1) {
      return;
   }
   RemoveFromTable(cnx);
   Disconnect(cnx, VMDB_S_OK);
   cnx->mounts.clear();
   if (cnx->ctx != NULL) {
      InTransaction(cnx, [&] { Vmdb_Unset(cnx->ctx, cnx->path.c_str()); });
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
   StrMapNode *n = StrMap_Find(&cnxs, path);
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
              uint32 flags, char *cnxPath)
{
   if (type != VMDB_CNX_TYPE_PUB) {
      return VMDB_E_NOT_IMPLEMENTED;
   }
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
      ret = Vmdb_Set(ctx, "type", "pub");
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
   cnx->typePath = cnx->path + "type/pub/";
   cnx->token = std::string(mark + 1);
   cnx->token.back() = '_';
   pipe->ops->AddRef(pipe);
   cnx->pipe = pipe;
   poll->ops->AddRef(poll);
   cnx->poll = poll;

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
   cnx->id = AddToTable(cnx);
   Log_Warning("%s: cnxPath=%s, cnxIx=%d\n", "VmdbAddConnection", cnxPath, (int)cnx->id);

   if (poll->ops->AddTimer != NULL &&
       poll->ops->AddTimer(poll, Tick, IdData(cnx), TICK_US) >= 0) {
      cnx->timerAdded = true;
   }
   ret = RecvAndPump(cnx);
   CnxRelease(cnx);
   return ret;
}

}  // namespace


VmdbResult
Vmdb_AddConnectionEx(VmdbDb *db, int type, VmdbPipe *pipe, VmdbPoll *poll,
                     const char *user, uint32 flags, char *cnxPath)
{
   if (db == NULL || pipe == NULL || poll == NULL || cnxPath == NULL) {
      return VMDB_E_INVALID_ARG;
   }
   VmdbPipe2 *adapter = VmdbPipe2_Create(pipe, poll);
   if (adapter == NULL) {
      return VMDB_E_NO_MEMORY;
   }
   adapter->ops->AddRef(adapter);
   VmdbResult ret = AddConnection(db, type, adapter, poll, user, flags, cnxPath);
   adapter->ops->Release(adapter);
   return ret;
}


VmdbResult
Vmdb_AddConnection(VmdbDb *db, int type, VmdbPipe *pipe, VmdbPoll *poll, char *cnxPath)
{
   return Vmdb_AddConnectionEx(db, type, pipe, poll, NULL, 0, cnxPath);
}


/* Waits for a connection's armed send, then lets it read what came. */
static VmdbResult
FlushCnx(VmdbCnx *cnx)
{
   if (cnx->type != VMDB_CNX_TYPE_PUB || cnx->pipe == NULL) {
      return VMDB_S_OK;
   }
   VmdbResult ret = cnx->pipe->ops->FlushSend(cnx->pipe, 180000);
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


VmdbResult
Vmdb_DropConnection(VmdbDb *db, const char *cnxPath)
{
   if (cnxPath == NULL) {
      for (VmdbCnx *cnx : AllRegistered(db)) {
         FlushCnx(cnx);
         CnxRelease(cnx);
      }
      return VMDB_S_OK;
   }
   VmdbCnx *cnx = FindRegistered(db, cnxPath);
   if (cnx == NULL) {
      return VMDB_S_FALSE;
   }
   VmdbResult ret = cnx->type == VMDB_CNX_TYPE_PUB ? FlushCnx(cnx) : VMDB_S_FALSE;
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


VmdbResult
VmdbCnx_PublisherTick(VmdbDb *db, const char *cnxPath)
{
   VmdbCnx *cnx = FindRegistered(db, cnxPath);
   if (cnx == NULL) {
      return VMDB_E_NOT_FOUND;
   }
   TickCnx(cnx);
   CnxRelease(cnx);
   return VMDB_S_OK;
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


void
VmdbCnxNoteSchema(VmdbCnx *cnx, const char *path)
{
   cnx->pendingSchema.insert(path);
}


VmdbResult
VmdbCnxCommitUpdates(VmdbCnx *cnx, const char *, VmdbUpdate *, VmdbCtxState *, int)
{
   /* Only a subscriber's mounts route commits to a connection. */
   return cnx->pipe == NULL ? VMDB_E_PIPE_BROKEN : VMDB_E_NOT_IMPLEMENTED;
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
