/*
 * sigInt.h --
 *
 *    What the parts of the signal library share.
 */

#ifndef SIG_INT_H
#define SIG_INT_H

#include <sys/types.h>
#include <ucontext.h>

#include "vm_basic_types.h"

/* The table of regions that a core-dump child unmaps or copies. */
void SigCoreRegionsInit(void);
void SigCoreRegionsExit(void);

/*
 * Forks a child that aborts itself and waits for it: its process id when
 * it dumped core, else -1.
 */
pid_t SigDumpCoreThroughChild(void);

/*
 * Where the core file of process pid went, from the kernel's core_pattern
 * and core_uses_pid; a new string, or NULL when a wildcard matched more
 * than one file.
 */
char *SigGetCoreFileName(pid_t pid);

/* The machine context of the last fatal signal. */
const ucontext_t *SigSavedContext(void);

#endif /* SIG_INT_H */
