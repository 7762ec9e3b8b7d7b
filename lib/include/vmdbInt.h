/*
 * vmdbInt.h --
 *
 *    Records the database engine keeps in its pool, shared by the engine's
 *    folders. Every link between them is a MemPoolOffset.
 */

#ifndef VMDBINT_H
#define VMDBINT_H

#include "vmdb.h"
#include "vmdbDb.h"
#include "pathTree.h"
#include "rbtree.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A schema node: a VmdbSchemaDecl with its strings copied into the pool. */
typedef struct VmdbSchemaNode {
   uint32 protection;
   uint32 type;                 /* VmdbSchemaNodeType */
   MemPoolOffset defaultValue;
   MemPoolOffset xrefTarget;
   MemPoolOffset enumValues;    /* array of enumCount string offsets */
   int32 enumCount;
   MemPoolOffset templateBase;
   MemPoolOffset copyBase;
} VmdbSchemaNode;

/* The last change of one path since a callback's previous delivery. */
typedef struct VmdbChange {
   MemPoolOffset value;         /* copy of the value written, or 0 */
   int64 seq : 56;              /* the sequence number the tuple took */
   uint64 tag : 8;
   uint64 cookie;
   int32 result;
   uint32 action;               /* VmdbAction */
} VmdbChange;

/* One callback registration's record. */
typedef struct VmdbCallbackRecord {
   uint64 userValue;            /* the caller's word, passed to the callback */
   uint32 flags;                /* VmdbCallbackFlags */
   uint8 isResult;              /* delivered to the result callback */
   uint8 pending;               /* a notification is waiting */
   uint8 removed;               /* unregistered while dispatching */
   MemPoolOffset changes;       /* flag 2: record of a StrMap from tuple
                                   path to VmdbChange offset */
} VmdbCallbackRecord;

/* A context's entry for one of its callback registrations. */
typedef struct VmdbRegistration {
   MemPoolOffset record;        /* the VmdbCallbackRecord */
   MemPoolOffset path;          /* copy of the registered absolute path */
   uint32 pathLength;
   MemPoolOffset next;          /* the context's next registration */
} VmdbRegistration;

/* A context's record in the database pool. */
typedef struct VmdbCtxState {
   MemPoolOffset name;
   MemPoolOffset currentPath;
   uint8 suspendCount;          /* flag-4 registrations held while not 0 */
   uint32 dispatchDepth;
   uint32 dispatchState;        /* atomic: 0 idle, 1 dispatching,
                                   2 release requested */
   uint8 signalled;
   MemPoolOffset next;          /* next state of the database's list */
   uint8 inTransaction;
   uint8 lockedByCaller;
   uint8 hasPendingWrites;
   MemPoolOffset pending;       /* path -> VmdbPending map */
   MemPoolOffset registrations; /* first VmdbRegistration */
   uint8 ignoreOwnChanges;      /* own commits do not notify */
   uint8 waiting;
   uint8 wakePending;
   MemPoolOffset pollEntry;
   uint32 flags;                /* bit 0: noLocking */
   uint32 options;              /* bit 0: privileged */
   uint8 hasNotifications;      /* a commit recorded a notification */
   uint64 guardCache;
   MemPoolOffset user;
} VmdbCtxState;

/* The state that every handle, context and connection of a database shares. */
struct VmdbDbState {
   MemPoolOffset tuples;
   MemPoolOffset schema;
   MemPoolOffset xrefs;
   MemPoolOffset subs;
   MemPoolOffset cnxs;
   MemPoolOffset callbacks;     /* root record of the callback tree */
   MemPoolOffset contexts;      /* first VmdbCtxState */
   MemPoolOffset waitPool;
   uint64 lastArrayIndex;
   MXUserRecLock *lock;
   MemPoolOffset name;
   uint32 refCount;             /* atomic */
   uint32 nextHandleId;         /* atomic */
   uint32 debugLevel;
   void (*debugHook)(VmdbDb *db);
   uint32 commitMode;
};

/* A value at a path: the number of committed changes and the value. */
typedef struct VmdbTuple {
   int64 seq : 56;
   uint64 isSet : 8;            /* 0: unset, kept to carry its seq */
   MemPoolOffset value;         /* copy of the value, 0 for none or "" */
} VmdbTuple;

/* Sequence numbers are 56-bit signed: the value a number wraps to. */
static inline int64
VmdbSeq56(int64 seq)
{
   return (int64)((uint64)seq << 8) >> 8;
}

/* The process-local objects of the database's tables. */
void VmdbDbTuples(const VmdbDb *db, PathKeyMap *out);
void VmdbDbSchema(const VmdbDb *db, PathKeyMap *out);
void VmdbDbXrefs(const VmdbDb *db, PrefixMap *out);
void VmdbDbSubs(const VmdbDb *db, PrefixMap *out);
void VmdbDbCnxs(const VmdbDb *db, StrMap *out);

/* Creates the state and the lock of a handle. */
VmdbResult VmdbDbInit(VmdbDb *db, const char *name);
/* Fills a handle for a pool, a guard and an existing state (or none). */
void VmdbDbInitHandle(VmdbDb *db, const MemPool *pool, VmdbDbGuard *guard,
                      MemPoolOffset state, Bool ownsPool);
/*
 * Adds a schema node (verifyOnly: only compares). 0 added or identical
 * when verifying, 1 identical node present, -2 missing or no parent, -6
 * bad path or missing target, -7, -10/-11 bad default, -13 mismatch.
 */
VmdbResult VmdbAddSchema(VmdbDb *db, const char *path, const VmdbSchemaDecl *decl,
                         Bool verifyOnly);
/* The node of a path's schema form: 0, -16 or -2. Lock held by caller. */
VmdbResult VmdbDbLookupSchema(VmdbDb *db, const char *path, VmdbSchemaNode **out);
/* Whether value fits the node at path: 0, -10 or -11 (logged). */
VmdbResult VmdbDbCheckDataType(VmdbDb *db, const char *path, const VmdbSchemaNode *node,
                               const char *value);
/*
 * Calls fn for every key of path's subtree, in key order, under the
 * lock; a negative answer stops the walk and is returned.
 */
typedef VmdbResult (*VmdbDbForEachFn)(void *data, const char *path, const char *key,
                                      void *record);
VmdbResult VmdbDbForEach(VmdbDb *db, const char *path, Bool inSchema,
                         VmdbDbForEachFn fn, void *data);

/* Committing. */

typedef struct VmdbCnx VmdbCnx;

/*
 * Checks the list as a whole and applies it, or hands it to the
 * connection of the mount it lies below. *applied (when given) tells
 * whether it was applied here.
 */
VmdbResult VmdbDbCommitUpdates(VmdbDb *db, VmdbUpdate *first, VmdbCtxState *ctx,
                               VmdbCnx *cnx, int asyncMode, Bool *applied);
/* Applies a checked list, records notifications and wakes contexts. */
VmdbResult VmdbDbApplyUpdates(VmdbDb *db, VmdbUpdate *first, VmdbCtxState *origin);
/*
 * Marks a bound context signalled and signals its wait-pool entry, so
 * that its dispatcher runs in its poll loop. Under the lock.
 */
void VmdbCtxSignal(VmdbDb *db, VmdbCtxState *ctx);
/* Wakes every context with new notifications or a wait. Under the lock. */
void VmdbDbWakeContexts(VmdbDb *db);
/*
 * Records the updates a committer handles itself (cookie not 0) with the
 * registrations they concern, unapplied, so that result callbacks learn
 * the outcome each update carries.
 */
VmdbResult VmdbDbNotifyResults(VmdbDb *db, VmdbUpdate *first);
/* Removes every tuple of path's subtree. */
void VmdbDbClearSubtree(VmdbDb *db, const char *path);
/* One update on the tuple table. */
VmdbResult VmdbDbApplyUpdate(VmdbDb *db, uint32 action, const char *path, int64 seq,
                             const char *value);

/* What the engine asks of a connection (vmdbCnx*.cpp). */
Bool VmdbCnxIsPublisher(const VmdbCnx *cnx);
Bool VmdbCnxHasPipe(const VmdbCnx *cnx);
Bool VmdbCnxAcceptsUnknownPaths(const VmdbCnx *cnx);
void VmdbCnxAddRef(VmdbCnx *cnx);
void VmdbCnxRelease(VmdbCnx *cnx);
/* A new schema node below one of a publisher's subscriptions. */
void VmdbCnxNoteSchema(VmdbCnx *cnx, const char *path);
VmdbResult VmdbCnxCommitUpdates(VmdbCnx *cnx, const char *root, VmdbUpdate *list,
                                VmdbCtxState *ctx, int asyncMode);
/* The connection's authorisation string, a pool string it owns (or 0). */
MemPoolOffset *VmdbCnxAuthInfo(VmdbCnx *cnx);
/* The connection's record path below /db/connection/. */
const char *VmdbCnxPath(const VmdbCnx *cnx);
/* The context through which the connection works on the database. */
struct VmdbCtx *VmdbCnxCtx(VmdbCnx *cnx);

/*
 * Declares the database's own subtree (/db/ and /rmtDb/) below the root;
 * the declaration status (-1 when the declaring steps did not return to
 * the root).
 */
VmdbResult VmdbDbDeclSchema(VmdbDb *db);

/*
 * The callback tree: every registration of every context, in a path tree
 * whose node values are lists of CbEntry (newest first). Wildcard
 * patterns are copied to their instances by the path tree. Every
 * operation runs under the database lock.
 */
typedef struct CbEntry {
   MemPoolOffset registration;  /* the VmdbRegistration */
   MemPoolOffset context;       /* the registering VmdbCtxState */
   MemPoolOffset next;
} CbEntry;

/* The list hooks of the callback tree's path tree. */
CbEntry *CbListNewEntry(const MemPool *pool, MemPoolOffset registration,
                        MemPoolOffset context);
Bool CbListAdd(PathTree *tree, uint64 list, uint64 templateEntry,
               uint64 *newList);
Bool CbListRemove(PathTree *tree, uint64 list, uint64 registration,
                  uint64 *newList);
Bool CbListCopy(PathTree *tree, uint64 list, uint64 *copy);
void CbListFree(void *tree, uint64 list);

/* Creates the tree and stores its root record in state->callbacks. */
Bool CbtreeInit(const MemPool *pool, VmdbDbState *state);
/* Frees the tree with every list. */
void CbtreeDestroy(const MemPool *pool, VmdbDbState *state);
/* Adds an entry for the registration under the pattern. */
Bool CbtreeInsert(MemPoolOffset root, const MemPool *pool, const char *pattern,
                  VmdbRegistration *registration, VmdbCtxState *context);
/* Removes the registration's entry; TRUE also when it had none. */
Bool CbtreeRemove(MemPoolOffset root, const MemPool *pool, const char *pattern,
                  VmdbRegistration *registration);
/* Removes each registration of a context's list under its own path. */
void CbtreeRemoveAll(MemPoolOffset root, const MemPool *pool,
                     MemPoolOffset firstRegistration);
/*
 * Records a change with every registration it concerns, from the deepest
 * node that matches its path up to the root: at a node that matches the
 * whole path every registration, elsewhere only subtree ones; unsets of
 * paths with "/##" only for flag 8; never the registrations of an origin
 * context that ignores its own changes. Returns the last recording
 * result (0 when none ran), or the first negative one at once.
 */
VmdbResult CbtreeNotify(MemPoolOffset root, const MemPool *db,
                        const VmdbUpdate *change, MemPoolOffset origin);
/* Writes the tree with its entries to the log as warnings. */
void CbtreeDump(MemPoolOffset root, const MemPool *pool);

#ifdef __cplusplus
}
#endif

#endif /* VMDBINT_H */
