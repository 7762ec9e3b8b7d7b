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
 * to that place), whose nodes read the source's values while unset.
 */
VmdbResult VmdbSchema_CopySubtree(VmdbDb *db, const char *basePath, const char *relPath,
                                  const char *source);
void VmdbSchema_SetSubtreeFlags(VmdbDb *db, const char *basePath, const char *relPath,
                                uint32 flags);

#ifdef __cplusplus
}
#endif

#endif /* VMDB_SCHEMA_H */
