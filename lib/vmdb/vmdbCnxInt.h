/*
 * vmdbCnxInt.h --
 *
 *    Shared between the files of the database connections: the
 *    connection record with its requests and commits, the connection lock
 *    and the callbacks' entry guard, the readers and writers of sections,
 *    and what each file calls of the others. vmdbCnx.cpp holds the
 *    connections themselves, vmdbCnxFraming.cpp the sections on the pipe,
 *    vmdbCnxPublisher.cpp and vmdbCnxSubscriber.cpp the two sides, and
 *    vmdbCnxCommit.cpp the commits of local changes to mounted paths.
 */

#ifndef VMDB_CNX_INT_H
#define VMDB_CNX_INT_H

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

namespace vmdbcnx {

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

}  // namespace vmdbcnx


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
   vmdbcnx::Request version;
   vmdbcnx::Request subscribe;
   VmdbResult versionStatus = VMDB_S_OK;
   std::deque<vmdbcnx::AsyncTxn> txns;
   bool inFlight = false;
   bool syncCommit = false;          /* a synchronous commit awaits STATUS */
   bool syncStatusSeen = false;
   VmdbResult syncStatus = VMDB_S_OK;

   MXUserRecLock *lock = NULL;              /* vmdbCnxLock */
   MXUserExclLock *rpcLock = NULL;          /* vmdbCnxRpcLock */
   MXUserSemaphore *rpcBarrier = NULL;      /* vmdbCnxRpcBarrierLock */
   WQPoolWaiter *waiter = NULL;             /* runs handed-off commits */
   vmdbcnx::HandedOff handedOff;
   /* The thread that runs the poll loop, as last seen by its callbacks. */
   std::atomic<std::thread::id> pollThread;
};



namespace vmdbcnx {

struct Writer;
struct DeltaOut;
struct Reader;
class CnxLock;
class Entry;
struct SchemaWalk;
struct UpdateGroups;
struct MountReq;
struct VersionMode;

void *IdData(const VmdbCnx *cnx);
VmdbCnx *LookupId(void *data);
uint32 AddToTable(VmdbCnx *cnx);
void RemoveFromTable(const VmdbCnx *cnx);
bool IsNL(const char *field);
bool ParseCount(const char *text, long *out);
VmdbResult ReadDeltaPath(Reader &r, std::string &prev);
bool IsSub(const VmdbCnx *cnx);
std::string NodePath(const char *path);
int IndexOf(const std::vector<std::string> &paths, const std::string &path);
bool RecordPresent(VmdbCnx *cnx);
void UpdateMountState(VmdbCnx *cnx);
bool PeerPath(const VmdbCnx *cnx, const char *path, std::string *out);
bool LastIsPrivate(const std::string &path);
void WriteTuple(VmdbCnx *cnx, Writer &w, DeltaOut &delta, const char *root, uint32 action,
                const char *path, int64 seq, const char *value);
VmdbResult WriteTuples(VmdbCnx *cnx, const std::string &root, const VmdbUpdate *first);
VmdbResult WriteSchemaNode(void *data, const char *, const char *key, void *record);
VmdbResult WriteTupleRecord(void *data, const char *, const char *key, void *record);
VmdbResult WriteSchema(VmdbCnx *cnx, Writer &w, const std::string &root, const char *from);
VmdbResult WriteMountedRoot(VmdbCnx *cnx, Writer &w, const std::string &root);
void WriteStatus(VmdbCnx *cnx, VmdbResult code);
VmdbResult WriteVersion(VmdbCnx *cnx);
PrefixMapNode *FindSub(PrefixMap *subs, const std::string &local);
void RemoveMounts(VmdbCnx *cnx, const std::vector<std::string> &locals, bool unset);
void RemoveRequestTimer(VmdbCnx *cnx, Request &req, PollerFunction handler);
void CompleteVersion(VmdbCnx *cnx, VmdbResult code);
void CompleteSubscribe(VmdbCnx *cnx, VmdbResult code);
void RequestTimeout(void *data, Request VmdbCnx::*which, PollerFunction self, const char *handler,
                    const char *kind);
void VersionTimeout(void *data);
void SubscribeTimeout(void *data);
VmdbResult RecvVersion(VmdbCnx *cnx, Reader &r);
VmdbResult RecvSubscribe(VmdbCnx *cnx, Reader &r);
VmdbResult RecvEnd(VmdbCnx *cnx, Reader &r);
VmdbResult RecvPublish(VmdbCnx *cnx, Reader &r);
bool ParseStatus(const char *text, long *out);
void FreeList(const MemPool *pool, VmdbUpdate *first);
void CompleteAsyncTxn(VmdbCnx *cnx, VmdbResult code);
VmdbResult RecvStatus(VmdbCnx *cnx, Reader &r, const char *arg);
VmdbResult TagPrivate(const VmdbCnx *cnx, std::string &path);
VmdbResult RecvTuples(VmdbCnx *cnx, Reader &r, const char *root);
VmdbResult RecvSchema(VmdbCnx *cnx, Reader &r, const char *root);
VmdbResult RecvSection(VmdbCnx *cnx, uint32 mask, uint32 *kindOut = NULL);
VmdbResult IoFailure(VmdbCnx *cnx, VmdbResult ret);
void SendDone(void *data);
void RecvDone(void *data);
void TickCnx(VmdbCnx *cnx);
void Tick(void *data);
void PollCtx(VmdbCnx *cnx);
bool SendArmed(VmdbCnx *cnx);
void CtxNotify(void *data);
VmdbResult RecvAndPump(VmdbCnx *cnx);
VmdbResult RequestPath(VmdbCnx *cnx, const std::string &path, std::string *out);
VmdbResult ReadRequests(VmdbCnx *cnx, std::vector<MountReq> *out);
VmdbResult SubscribeAsyncSendRecv(VmdbCnx *cnx);
VmdbResult SubscribeSyncSendRecv(VmdbCnx *cnx);
VmdbResult SubscribeStep(VmdbCnx *cnx, bool async);
void ControlRequest(VmdbCnx *cnx);
void SendUpdates(VmdbCnx *cnx, VmdbUpdate *changes);
void ControlCb(void *data, uint64 userValue, VmdbUpdate *changes, VmdbCallbackRecord *);
void Unregister(VmdbCnx *cnx);
void Disconnect(VmdbCnx *cnx, VmdbResult result);
void Destroy(VmdbCnx *cnx);
void CnxRelease(VmdbCnx *cnx);
VmdbCnx *FindRegistered(VmdbDb *db, const char *path);
std::vector<VmdbCnx *> AllRegistered(VmdbDb *db);
VmdbResult VersionSyncSendRecv(VmdbCnx *cnx);
VmdbResult VersionAsyncSendRecv(VmdbCnx *cnx, VersionMode *mode);
VmdbResult AddConnection(VmdbDb *db, int type, VmdbPipe2 *pipe, VmdbPoll *poll, const char *user,
                         uint32 flags, char *cnxPath, VersionMode *mode);
VmdbResult WrapAndAdd(VmdbDb *db, int type, VmdbPipe *pipe, VmdbPoll *poll, const char *user,
                      uint32 flags, char *cnxPath, VersionMode *mode);
VmdbResult FlushCnx(VmdbCnx *cnx);
bool RequestPending(VmdbCnx *cnx, const char *fn);
VmdbResult CommitSync(VmdbCnx *cnx, const std::string &root, VmdbUpdate *list,
                      VmdbCtxState *origin);
VmdbResult CommitAsync(VmdbCnx *cnx, const std::string &root, VmdbUpdate *list);
void AsyncCommitWorker(void *data);
VmdbResult HandOff(VmdbCnx *cnx, const char *root, VmdbUpdate *list);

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


struct SchemaWalk {
   VmdbCnx *cnx;
   Writer *w;
   DeltaOut delta;
   const char *root;
};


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


/* Mount requests. */

struct MountReq {
   std::string local;
   std::string remote;
   bool present;
   bool doUnset;
};


/* How a subscriber's VERSION request completes. */
struct VersionMode {
   bool async;
   VmdbCnxCallback callback;
   void *data;
   bool recorded;     /* the request took the callback */
};

}  // namespace vmdbcnx

#endif /* VMDB_CNX_INT_H */
