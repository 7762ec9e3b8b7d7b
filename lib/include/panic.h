/*
 * panic.h --
 *
 *    The failure path of all three programs: Panic never returns.
 *
 *    The library's default sequence formats the message (at most 1023
 *    bytes, cut at a character boundary), writes it to standard error, and
 *    on the first panic flushes the log, logs the message and a backtrace,
 *    dumps core when asked, loops when asked, posts the user message about
 *    the unrecoverable error, logs "Exiting" and ends the process with
 *    status 255 without exit handlers. A panic that starts while another
 *    one runs writes "Panic loop\n" and ends with status 1.
 *
 *    The steps are also offered one by one, for a program that runs its
 *    own sequence. Panic itself sits alone in its source file, so that
 *    such a program's own Panic takes its place at link time.
 */

#ifndef PANIC_H
#define PANIC_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Hands its arguments to Panic_DefaultPanic. */
NORETURN void Panic(const char *fmt, ...) PRINTF_LIKE(1, 2);

/* The library's default panic sequence. */
NORETURN void Panic_DefaultPanic(const char *fmt, va_list args) PRINTF_LIKE(1, 0);
/* The same function under the loader's name for it. */
NORETURN void Panic_PanicV(const char *fmt, va_list args) PRINTF_LIKE(1, 0);


/* Options. */

/*
 * Reads "coreDumpOnPanic" (default TRUE), "panic.loopOnPanic" (FALSE),
 * "panic.breakOnPanic" (0) and "coreDumpFlags" (0) from the configuration.
 */
void Panic_ReadOptions(void);
void Panic_SetCoreDumpOnPanic(Bool dump);
Bool Panic_GetCoreDumpOnPanic(void);
/* Whether a panic posts the user message (initially TRUE). */
void Panic_SetMsgEnabled(Bool enabled);
Bool Panic_IsMsgEnabled(void);
/* 0 no break; 1 a SIGTRAP a debugger may catch; more a breakpoint trap. */
void Panic_SetBreakOnPanic(int32 breakOption);
int32 Panic_GetBreakOnPanic(void);
Bool Panic_IsBreakForced(void);
void Panic_SetCoreDumpFlags(int32 flags);
int32 Panic_GetCoreDumpFlags(void);
/* A note kept for whoever inspects the process; NULL clears it. */
void Panic_SetNote(const char *note);
const char *Panic_GetNote(void);


/* The steps of a panic sequence. */

/* Breaks into a debugger as the break option asks. */
void Panic_BreakIfConfigured(void);
/*
 * With the loop option set: writes "Looping pid=<pid>" to standard error
 * and sleeps in one-second steps until a debugger clears the option.
 */
void Panic_LoopIfConfigured(void);
/*
 * Once: reserves "panic.addrSpaceReservedKB" KiB (at most 20480) of
 * inaccessible address space that a core dump releases first.
 */
void Panic_ReserveCoreDumpSpace(void);
/* Releases the reservation, then dumps core through a child. */
void Panic_DumpCore(void);
/*
 * Posts the error message about the unrecoverable error, with the log
 * file's location and the support hints, unless messages are disabled.
 */
void Panic_PostUnrecoverableError(const char *fmt, ...) PRINTF_LIKE(1, 2);


/* Ends the process at once: no exit handlers, no stream flushing. */
NORETURN void Util_FastExit(int status);
/* Ends the process normally: exit handlers run and streams are flushed. */
NORETURN void Util_Exit(int status);

#ifdef __cplusplus
}
#endif

#endif /* PANIC_H */
