/*
 * vmdbDb.h --
 *
 *    The database handle. A database keeps string values at paths that
 *    its schema tree declares; everything it owns lives in the memory of
 *    its MemPool and is linked by offsets. Every change reaches the tuple
 *    table through one commit path, under the recursive lock
 *    "vmdbDbLock"; notifications are recorded there and delivered later,
 *    outside the lock, in the poll loops of the contexts concerned.
 */

#ifndef VMDB_DB_H
#define VMDB_DB_H

#include "vmdb.h"
#include "memPool.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VmdbDbState VmdbDbState;
typedef struct VmdbDbGuard VmdbDbGuard;
typedef struct VmdbDb VmdbDb;
typedef struct VmdbPoll VmdbPoll;

/* Events of the context hook. */
enum {
   VMDB_CTX_CREATED = 0,
   VMDB_CTX_RELEASED = 1,
   VMDB_CTX_CONFIGURED = 2,
   VMDB_CTX_DUPLICATING = 3,
};

typedef void (*VmdbCtxHook)(int event, void *ctx, void *data);

/* The handle; the pool comes first, so a handle serves as its pool. */
struct VmdbDb {
   MemPool pool;
   VmdbDbGuard *guard;
   uint8 ownsPool;              /* the engine allocated the handle */
   VmdbCtxHook ctxHook;
   void *ctxHookData;
   uint32 handleId;
   VmdbDbState *state;
};

/*
 * An optional lock and access-control provider; the display process
 * installs none. checkAccessBatch answers 0 (all allowed), 1 (ask
 * checkAccess for each update) or -37.
 */
struct VmdbDbGuard {
   void (*attach)(VmdbDbGuard *guard, const MemPool *pool, VmdbDbState *state,
                  Bool ownsPool);
   void (*release)(VmdbDbGuard *guard);
   void (*lock)(VmdbDbGuard *guard, Bool on);
   VmdbResult (*checkAccess)(VmdbDbGuard *guard, const char *user, const char *path,
                             uint32 action, const char *value, uint64 *cache,
                             int flags);
   VmdbResult (*checkAccessBatch)(VmdbDbGuard *guard, const char *user, uint64 *cache,
                                  VmdbUpdate *list, VmdbUpdate *last);
};


/* Creation and lifetime. */

/* A database on a fresh heap pool, without a name. */
VmdbResult VmdbDb_Create(VmdbDb **out);
/* A database whose handle and state come from pool; -7 when memory ran out. */
VmdbResult VmdbDb_CreateInPool(const MemPool *pool, const char *name, VmdbDb **out);
/* Atomic; each context holds one reference. Answers the new count. */
uint32 VmdbDb_Ref(VmdbDb *db);
/* The last reference tears the database down. Answers the remaining count. */
uint32 VmdbDb_Release(VmdbDb *db);
/* A second guard is a failed internal check. */
void VmdbDb_SetGuard(VmdbDb *db, VmdbDbGuard *guard);
/* 0, or -43 when a hook is set already. */
VmdbResult VmdbDb_SetCtxHook(VmdbDb *db, VmdbCtxHook hook, void *data);

VmdbDbGuard *VmdbDb_GetGuard(const VmdbDb *db);
MemPoolOffset VmdbDb_GetStateOffset(const VmdbDb *db);
uint32 VmdbDb_GetHandleId(const VmdbDb *db);
void VmdbDb_SetDebugLevel(VmdbDb *db, uint32 level);
void VmdbDb_SetDebugHook(VmdbDb *db, void (*hook)(VmdbDb *db));
uint32 VmdbDb_GetCommitMode(const VmdbDb *db);
void VmdbDb_SetCommitMode(VmdbDb *db, uint32 mode);
/* Whether a wait-pool entry belongs to this database's pool and handle. */
Bool VmdbDb_IsWaitPoolOwner(VmdbDb *db, const void *pollEntry);

/* The guard's lock, then the database lock. */
void VmdbDb_Lock(VmdbDb *db);
void VmdbDb_Unlock(VmdbDb *db);


/* Schema. */

VmdbResult VmdbDb_DeclareSchema(VmdbDb *db, const char *path, const VmdbSchemaDecl *decl);
VmdbResult VmdbDb_VerifySchema(VmdbDb *db, const char *path, const VmdbSchemaDecl *decl);
Bool VmdbDb_SchemaExists(VmdbDb *db, const char *path);
/* The strings of the copy come from the database pool. */
VmdbResult VmdbDb_GetSchema(VmdbDb *db, const char *path, VmdbSchemaDecl *out);
void VmdbDb_FreeSchemaDecl(VmdbDb *db, VmdbSchemaDecl *decl);
/* 0 when the node's protection has any of bits, else -37. */
VmdbResult VmdbDb_CheckProtection(VmdbDb *db, const char *path, uint32 bits);
/* Declares below basePath a copy of the template's subtree. */
VmdbResult VmdbDb_DeclareCopy(VmdbDb *db, const char *basePath, const char *templatePath);
void VmdbDb_SetSubtreeProtection(VmdbDb *db, const char *path, uint32 bits);
/* Keys of the subtree of path (the table's size for "/"). */
uint32 VmdbDb_CountEntries(VmdbDb *db, const char *path, Bool inSchema);

#ifdef __cplusplus
}
#endif

#endif /* VMDB_DB_H */
