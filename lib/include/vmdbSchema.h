/*
 * vmdbSchema.h --
 *
 *    Declaring a database's schema from straight-line code. The code
 *    fills a declaration context: each VmdbSchema_Declare adds one node
 *    below the current path, VmdbSchema_Push enters the node declared
 *    last and VmdbSchema_Pop leaves it again. Nodes take the flags word
 *    of the current depth, which entering copies to the new depth and
 *    declaring code may overwrite. The first failing step is logged with
 *    its source file and line and stops every later step, so the error
 *    reported is the first one; the caller reads the status at the end.
 */

#ifndef VMDB_SCHEMA_H
#define VMDB_SCHEMA_H

#include "vmdb.h"
#include "vmdbDb.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VMDB_SCHEMA_MAX_DEPTH 256
#define VMDB_SCHEMA_MAX_ENUM 256

/*
 * The caller starts it with currentPath "/", depth 0, status 0, no last
 * name, flags[0] 1 and the database (VmdbSchema_InitDeclCtx).
 */
typedef struct VmdbSchemaDeclCtx {
   const char *lastName;                         /* entered by Push */
   const char *enumList[VMDB_SCHEMA_MAX_ENUM];   /* scratch for value lists */
   uint32 flags[VMDB_SCHEMA_MAX_DEPTH];          /* per depth */
   char currentPath[VMDB_MAX_PATH];              /* always ends with "/" */
   VmdbDb *db;
   VmdbResult status;                            /* first failure, or 0 */
   int32 depth;                                  /* 0 at the start */
} VmdbSchemaDeclCtx;

/*
 * The second argument of the declaration helpers: a node type at most
 * this value, or else the address of a NULL-terminated list of value
 * strings, which declares an enumeration.
 */
#define VMDB_SCHEMA_MAX_TYPE_WORD 65535u

void VmdbSchema_InitDeclCtx(VmdbSchemaDeclCtx *ctx, VmdbDb *db);

/* Declaration steps; each does nothing once the status is negative. */
void VmdbSchema_Declare(VmdbSchemaDeclCtx *ctx, const char *name, uintptr_t typeOrList,
                        const char *defaultValue, const char *file, int line);
void VmdbSchema_Push(VmdbSchemaDeclCtx *ctx, const char *file, int line);
void VmdbSchema_Pop(VmdbSchemaDeclCtx *ctx, const char *file, int line);

/* Logs a negative result with the step's file and line; returns it. */
VmdbResult VmdbSchema_CheckDeclError(const char *file, int line, VmdbResult result);

/* relative joined to the path in the buffer, in place: 0 or -16. */
VmdbResult VmdbSchema_SetPath(char *path, const char *relative);

/* Helpers called between steps; they return their own results. */
VmdbResult VmdbSchema_DeclareNode(VmdbDb *db, const char *basePath, const char *name,
                                  uint32 flags, uintptr_t typeOrList,
                                  const char *defaultValue);
VmdbResult VmdbSchema_AddXref(VmdbDb *db, const char *basePath, const char *relPath,
                              uint32 flags, const char *target);
/*
 * Declares at basePath + relPath a copy of the subtree at source (joined
 * to that place), whose nodes read the source's values while unset. A
 * node the database refuses ends the copy, which still answers 0; only a
 * path that cannot be formed gives -16.
 */
VmdbResult VmdbSchema_CopySubtree(VmdbDb *db, const char *basePath, const char *relPath,
                                  const char *source);
void VmdbSchema_SetSubtreeFlags(VmdbDb *db, const char *basePath, const char *relPath,
                                uint32 flags);

/*
 * A declaration function: declares at the context's current path and
 * returns with path and depth as it found them.
 */
typedef void (*VmdbSchemaDeclFn)(VmdbSchemaDeclCtx *ctx);

/*
 * A whole declaration run into db: the context starts at "/" with depth
 * 0 and flags 1, declare runs, and a depth other than 0 afterwards sets
 * the status to -1, reported with file and line. Answers the final
 * status; the context keeps the run's final state.
 */
VmdbResult VmdbSchema_RunDeclaration(VmdbSchemaDeclCtx *ctx, VmdbDb *db,
                                     VmdbSchemaDeclFn declare, const char *file, int line);

/*
 * Shared fragments, declared below the node the caller has entered.
 * CmdStatus writes 1 into the calling depth's flags from allowCancel on
 * and leaves it so; ReqArray, called at a state node after its "val",
 * writes 7 and leaves it so; the others leave the calling depth's word
 * alone.
 */
void VmdbSchema_DeclareMsgList(VmdbSchemaDeclCtx *ctx);     /* msgList */
void VmdbSchema_DeclareCmdStatus(VmdbSchemaDeclCtx *ctx);   /* a command's status */
void VmdbSchema_DeclareEvent(VmdbSchemaDeclCtx *ctx);       /* one user-interface event */
void VmdbSchema_DeclareEventList(VmdbSchemaDeclCtx *ctx);   /* event/# */
void VmdbSchema_DeclareReqStatus(VmdbSchemaDeclCtx *ctx);   /* a request's status */
void VmdbSchema_DeclareReqArray(VmdbSchemaDeclCtx *ctx);    /* req/# and new */

/*
 * Stand-alone fragments, included by no tree: a virtual machine's
 * creation (its configuration state below cfgVal, one disk creation per
 * disks/#), a disk's creation, and the resource statistics of a host and
 * of a virtual machine. They leave the calling depth's word alone.
 */
void VmdbSchema_DeclareVmCreate(VmdbSchemaDeclCtx *ctx);
void VmdbSchema_DeclareDiskCreate(VmdbSchemaDeclCtx *ctx);
void VmdbSchema_DeclareHostStats(VmdbSchemaDeclCtx *ctx);
void VmdbSchema_DeclareVmStats(VmdbSchemaDeclCtx *ctx);

#ifdef __cplusplus
}
#endif

#endif /* VMDB_SCHEMA_H */
