/*
 * panic.h --
 *
 *    The failure path: Panic never returns.
 */

#ifndef PANIC_H
#define PANIC_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Formats the message, writes it to standard error and ends the process
 * with status 255 without running exit handlers. A panic that starts while
 * another one runs writes "Panic loop\n" and ends with status 1.
 */
NORETURN void Panic(const char *fmt, ...) PRINTF_LIKE(1, 2);
NORETURN void Panic_PanicV(const char *fmt, va_list args) PRINTF_LIKE(1, 0);

/* Ends the process at once: no exit handlers, no stream flushing. */
NORETURN void Util_FastExit(int status);
/* Ends the process normally: exit handlers run and streams are flushed. */
NORETURN void Util_Exit(int status);

#ifdef __cplusplus
}
#endif

#endif /* PANIC_H */
