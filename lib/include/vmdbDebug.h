/*
 * vmdbDebug.h --
 *
 *    Debugging aids of the configuration database: the engine's own debug
 *    log file, text dumps of the tree, values, update lists, callbacks and
 *    mounts, and a few path tests used by diagnostic code.
 */

#ifndef VMDB_DEBUG_H
#define VMDB_DEBUG_H

#include <stdio.h>

#include "vmdbCtx.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Writes to "vmdb-<thread id>.log" in $TMPDIR (the value is used as a
 * prefix as it is) or "/tmp/", named after the thread that calls first
 * and created then; to standard error when the file cannot be created.
 * An existing file or link at that name is never written through.
 */
void VmdbDebugLog(const char *format, ...) PRINTF_LIKE(1, 2);

/* "path = value (seq)" for every tuple below path; " not set" marks unset ones. */
void VmdbUtil_DumpValues(FILE *stream, VmdbDb *db, const char *path);
/* One line per update of the list. */
void VmdbUtil_TraceUpdates(FILE *stream, const VmdbUpdate *list, const MemPool *pool);
/* The subtree at path on the debug log; schemaOnly leaves out the values. */
void VmdbUtil_DumpTree(VmdbCtx *ctx, const char *path, Bool schemaOnly);
/* Logs SET or UNSET with the value for every value node below path. */
void VmdbUtil_LogSubtreeUpdates(VmdbCtx *ctx, const char *path);

/* What VmdbUtil_CountSubtree counts. */
enum {
   VMDB_COUNT_NODES = 0,     /* declared nodes visited */
   VMDB_COUNT_VALUES = 1,    /* of those, nodes holding a value */
   VMDB_COUNT_ELEMENTS = 2,  /* array elements visited */
   VMDB_COUNT_BYTES = 3,     /* bytes of those values */
};
VmdbResult VmdbUtil_CountSubtree(VmdbCtx *ctx, const char *path, uint32 counts[4]);

/* Every registration of every context, on the log. */
void VmdbUtil_DumpCallbacks(VmdbDb *db);
uint32 VmdbUtil_CountCallbacks(VmdbDb *db);
/* One line per mounted path. */
void VmdbUtil_DumpMounts(FILE *stream, VmdbDb *db);

/*
 * Both paths end with "/": whether the schema path of path (resolved
 * through ctx when given) is expected.
 */
Bool VmdbUtil_SchemaPathIs(VmdbCtx *ctx, const char *path, const char *expected);
/*
 * FALSE for an invalid or undeclared path; a cross-reference node is
 * usable only while it holds a value.
 */
Bool VmdbUtil_IsUsablePath(VmdbCtx *ctx, const char *path);

#ifdef __cplusplus
}
#endif

#endif /* VMDB_DEBUG_H */
