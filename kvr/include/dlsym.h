/*
 * dlsym.h --
 *
 *    Name tables resolved from a shared library at run time. A table is a
 *    list of rows {function name, address of the function-pointer slot
 *    that receives it} ending with {NULL, NULL}. A slot that was never
 *    resolved holds DLSym_Null, so that a call through it ends the process
 *    with a clear message instead of jumping to nothing.
 */

#ifndef DLSYM_H
#define DLSYM_H

#include "vm_basic_types.h"

typedef struct GLEntryPoint {
   const char *name;
   void *slot;                 /* a function pointer of the name's own type */
} GLEntryPoint;

/* Panics with "DLSym_Null called\n". Every unresolved slot holds it. */
#if defined(__clang__)
/* Called through slots of every type: it must carry no signature check. */
__attribute__((no_sanitize("function")))
#endif
NORETURN void DLSym_Null(void);

/*
 * Opens path (RTLD_LAZY | RTLD_GLOBAL) and fills every slot of table whose
 * function the library, or its own look-up function, knows; the others keep
 * what they held. The handle, or NULL (logged) when the library does not
 * open.
 */
void *DLSym_LoadTable(GLEntryPoint *table, const char *path);
/* Puts DLSym_Null back into every slot, then closes handle when not NULL. */
void DLSym_UnloadTable(void *handle, GLEntryPoint *table);
/* Whether the row named name holds a resolved function; FALSE when no row has the name. */
Bool DLSym_IsResolved(const GLEntryPoint *table, const char *name);

#endif /* DLSYM_H */
