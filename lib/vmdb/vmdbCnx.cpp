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
 */

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "vm_assert.h"
#include "vmdbCnx.h"
#include "vmdbCtx.h"
#include "vmdbCtxInt.h"
#include "vmdbInt.h"
#include "vmdbUtil.h"
#include "wqpool.h"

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
constexpr uint32 SUB_MASK = 0xff & ~KIND_SUBSCRIBE & ~64u;
constexpr uint32 VERSION_MASK = KIND_VERSION | KIND_STATUS;
constexpr uint32 SYNC_COMMIT_MASK = KIND_SCHEMA | KIND_TUPLES | KIND_STATUS | KIND_END;
constexpr uint32 SYNC_SUBSCRIBE_MASK = SYNC_COMMIT_MASK | KIND_PUBLISH;
constexpr int64 TICK_US = 120000000;
constexpr int64 VERSION_TIMEOUT_US = 600000000;
constexpr int64 SUBSCRIBE_TIMEOUT_US = 1200000000;
constexpr uint32 WAIT_MS = 180000;
constexpr uint32 STALLED_TICKS = 3;
constexpr long MAX_ENUM_VALUES = 4096;
constexpr MX_Rank RANK_RPC = 0xf0005510;
constexpr MX_Rank RANK_RPC_BARRIER = 0xf0005520;
constexpr MX_Rank RANK_CNX = 0xf0005530;
constexpr MX_Rank RANK_TABLE = 0xff000000;

/* userValue of the connection's own registrations. */
enum : uint64 {
   CB_CONTROL = 0,   /* its record and its mount requests */
   CB_MOUNT = 1,     /* a publisher's mounted paths */
};

/* A VERSION or SUBSCRIBE request awaiting its answer. */
struct Request {
   enum Kind { NONE, VERSION_SYNC, VERSION_ASYNC, SUBSCRIBE };
   Kind kind = NONE;
   VmdbCnxCallback callback = NULL;
   void *data = NULL;
   bool timer = false;
   std::vector<std::string> added;   /* local paths a SUBSCRIBE mounted */
};

/* A subscriber's commit sent, or to be sent, to the publisher. */
struct AsyncTxn {
   VmdbUpdate *list;
   std::string root;                 /* local mount path */
};

/* An asynchronous commit of another thread, for the poll loop to run. */
struct HandedOff {
   bool pending = false;
   std::string root;
   VmdbUpdate *list = NULL;
   VmdbResult result = VMDB_S_OK;
};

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
   std::vector<std::string> mounts;   /* local paths */
   std::vector<std::string> remotes;  /* subscriber: the peer's path of each */
   /* Publisher: schema roots created below a mount, by mount. */
   std::set<std::pair<std::string, std::string>> pendingSchema;
   uint32 stalledTicks = 0;
   uint32 peerVersion[2] = {0, 0};
   MemPoolOffset authInfo = 0;
   bool pumping = false;
   bool polling = false;
   Request version;
   Request subscribe;
   VmdbResult versionStatus = VMDB_S_OK;
   std::deque<AsyncTxn> txns;
   bool inFlight = false;
   bool syncCommit = false;          /* a synchronous commit awaits STATUS */
   bool syncStatusSeen = false;
   VmdbResult syncStatus = VMDB_S_OK;

   MXUserRecLock *lock = NULL;              /* vmdbCnxLock */
   MXUserExclLock *rpcLock = NULL;          /* vmdbCnxRpcLock */
   MXUserSemaphore *rpcBarrier = NULL;      /* vmdbCnxRpcBarrierLock */
   WQPoolWaiter *waiter = NULL;             /* runs handed-off commits */
   HandedOff handedOff;
   /* The thread that runs the poll loop, as last seen by its callbacks. */
   std::atomic<std::thread::id> pollThread;
};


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
   /* A field into a pool block (NULL for an empty one). */
   VmdbResult Alloc(const MemPool *pool, char **out)
   {
      *out = NULL;
      if (ended) {
         return VMDB_E_PIPE_BAD_TOKEN;
      }
      VmdbResult r = pipe->ops->AllocReadStr(pipe, pool, out);
      if (r < 0) {
         return r == VMDB_E_PIPE_WOULD_BLOCK ? VMDB_E_PIPE_BAD_TOKEN : r;
      }
      ended = r == 1;
      return VMDB_S_OK;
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
void AsyncCommitWorker(void *data);
VmdbResult RecvAndPump(VmdbCnx *cnx);
void Disconnect(VmdbCnx *cnx, VmdbResult result);
void SendDone(void *data);


/* The connection lock of a connection the caller holds a reference of. */
class CnxLock {
public:
   explicit CnxLock(VmdbCnx *cnx) : lock_(cnx->lock) { MXUser_AcquireRecLock(lock_); }
   ~CnxLock() { MXUser_ReleaseRecLock(lock_); }
   CnxLock(const CnxLock &) = delete;
   CnxLock &operator=(const CnxLock &) = delete;

private:
   MXUserRecLock *lock_;
};


/*
 * A callback's hold on the connection of its id: a reference and the
 * connection lock, or nothing when the connection is gone. Callbacks of
 * the poll loop note their thread as the loop's.
 */
class Entry {
public:
   explicit Entry(void *data, bool pollLoop = true) : cnx_(LookupId(data))
   {
      if (cnx_ != NULL) {
         MXUser_AcquireRecLock(cnx_->lock);
         if (pollLoop) {
            cnx_->pollThread.store(std::this_thread::get_id());
         }
      }
   }
   ~Entry()
   {
      if (cnx_ != NULL) {
         MXUser_ReleaseRecLock(cnx_->lock);
         CnxRelease(cnx_);
      }
   }
   VmdbCnx *get() const { return cnx_; }
   Entry(const Entry &) = delete;
   Entry &operator=(const Entry &) = delete;

private:
   VmdbCnx *cnx_;
};


bool
IsSub(const VmdbCnx *cnx)
{
   return cnx->type == VMDB_CNX_TYPE_SUB;
}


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


/* Requests. */

void
RemoveRequestTimer(VmdbCnx *cnx, Request &req, PollerFunction handler)
{
   if (req.timer) {
      cnx->poll->ops->RemoveTimer(cnx->poll, handler, (void *)(uintptr_t)cnx->id);
      req.timer = false;
   }
}


void VersionTimeout(void *data);
void SubscribeTimeout(void *data);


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


VmdbResult
RecvPublish(VmdbCnx *cnx, Reader &r)
{
   VmdbResult ret = r.Close();
   if (ret >= 0 && cnx->subscribe.kind != Request::NONE) {
      CompleteSubscribe(cnx, VMDB_S_OK);
   }
   return ret;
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


void
FreeList(const MemPool *pool, VmdbUpdate *first)
{
   while (first != NULL) {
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
   AsyncTxn txn = cnx->txns.front();
   cnx->txns.pop_front();
   cnx->inFlight = false;

   VmdbResult ret = VMDB_S_OK;
   if (code != VMDB_S_OK) {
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


/*
 * One section of the peer, of a kind in mask; *kindOut (when given)
 * receives the kind's bit.
 */
VmdbResult
RecvSection(VmdbCnx *cnx, uint32 mask, uint32 *kindOut = NULL)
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


bool
SendArmed(VmdbCnx *cnx)
{
   return cnx->pipe != NULL &&
          (cnx->pipe->ops->GetState(cnx->pipe) & VMDB_PIPE2_SEND_ARMED) != 0;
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


/* Mount requests. */

struct MountReq {
   std::string local;
   std::string remote;
   bool present;
   bool doUnset;
};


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


/* How a subscriber's VERSION request completes. */
struct VersionMode {
   bool async;
   VmdbCnxCallback callback;
   void *data;
   bool recorded;     /* the request took the callback */
};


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

}  // namespace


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


/* Waits for a connection's armed send, then lets it read what came. */
static VmdbResult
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


/* Commits of local changes to mounted paths. */

static bool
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


static VmdbResult
CommitSync(VmdbCnx *cnx, const std::string &root, VmdbUpdate *list, VmdbCtxState *origin)
{
   if (RequestPending(cnx, "VmdbCnxCommitUpdates") || !cnx->txns.empty()) {
      return VMDB_E_ASYNC_PENDING;
   }
   if (cnx->pipe == NULL) {
      return VMDB_E_PIPE_BROKEN;
   }
   VmdbResult ret = VMDB_S_OK;
   if (SendArmed(cnx)) {
      ret = cnx->pipe->ops->FlushSend(cnx->pipe, WAIT_MS);
   }
   if (ret >= 0) {
      ret = WriteTuples(cnx, root, list);
      if (ret == VMDB_E_BAD_SUBSCRIPTION) {
         return ret;
      }
   }
   if (ret >= 0) {
      ret = cnx->pipe->ops->Send(cnx->pipe, WAIT_MS);
   }
   cnx->syncCommit = true;
   cnx->syncStatusSeen = false;
   while (ret >= 0 && !cnx->syncStatusSeen && cnx->pipe != NULL) {
      ret = cnx->pipe->ops->WaitRecv(cnx->pipe, WAIT_MS);
      if (ret >= 0) {
         ret = RecvSection(cnx, SYNC_COMMIT_MASK);
      }
   }
   cnx->syncCommit = false;
   if (ret >= 0 && cnx->pipe == NULL) {
      ret = VMDB_E_PIPE_BROKEN;
   }
   if (ret == VMDB_E_TIMEOUT) {
      ret = VMDB_E_PIPE_BROKEN;
   }
   if (ret < 0) {
      Disconnect(cnx, ret);
      return ret;
   }
   ret = cnx->syncStatus;
   if (ret == VMDB_S_OK) {
      VmdbDb_Lock(cnx->db);
      ret = VmdbDbApplyUpdates(cnx->db, list, origin);
      VmdbDb_Unlock(cnx->db);
   }
   RecvAndPump(cnx);
   return ret;
}


static VmdbResult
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
      u->seq = VmdbSeq56(seq + 1);
   }
   VmdbDb_Unlock(cnx->db);

   cnx->txns.push_back({list, root});
   VmdbResult ret = VMDB_S_OK;
   if (cnx->txns.size() == 1 && !SendArmed(cnx)) {
      ret = WriteTuples(cnx, root, list);
      if (ret >= 0) {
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


namespace {

/* Runs a handed-off asynchronous commit in the poll loop. */
void
AsyncCommitWorker(void *data)
{
   Entry entry(data);
   VmdbCnx *cnx = entry.get();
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
      CnxLock lock(cnx);
      cnx->handedOff.pending = true;
      cnx->handedOff.root = root;
      cnx->handedOff.list = list;
   }
   WQPool wait;
   VmdbCtxWaitPool(cnx->db, &wait);
   if (WQPoolSignal(&wait, cnx->waiter) < 0) {
      CnxLock lock(cnx);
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

}  // namespace


VmdbResult
VmdbCnxCommitUpdates(VmdbCnx *cnx, const char *root, VmdbUpdate *list, VmdbCtxState *ctx,
                     int asyncMode)
{
   if (cnx->type == VMDB_CNX_TYPE_PUB) {
      /* A publisher mounts nothing of its peer's. */
      return VMDB_E_NOT_IMPLEMENTED;
   }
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
