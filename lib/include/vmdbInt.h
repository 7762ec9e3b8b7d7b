/*
 * vmdbInt.h --
 *
 *    Records the database engine keeps in its pool, shared by the engine's
 *    folders. Every link between them is a MemPoolOffset.
 */

#ifndef VMDBINT_H
#define VMDBINT_H

#include "vmdb.h"
#include "pathTree.h"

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

typedef struct VmdbDb VmdbDb;

/* The state that every handle, context and connection of a database shares. */
typedef struct VmdbDbState {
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
} VmdbDbState;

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
