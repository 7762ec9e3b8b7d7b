/*
 * vmSchema.h --
 *
 *    The schema of the display process's database below the root: the
 *    virtual machine's tree with the display process's subtree in it.
 *    The display process declares it once at start-up, on the main
 *    thread, before its database is connected to its peer:
 *
 *       VmdbSchemaDeclCtx ctx;
 *       VmdbSchema_RunDeclaration(&ctx, db, VmSchema_DeclareAll, __FILE__, __LINE__);
 */

#ifndef VM_SCHEMA_H
#define VM_SCHEMA_H

#include "vmdbSchema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Everything below "/", called with the context at "/" and depth 0. */
void VmSchema_DeclareAll(VmdbSchemaDeclCtx *ctx);

#ifdef __cplusplus
}
#endif

#endif /* VM_SCHEMA_H */
