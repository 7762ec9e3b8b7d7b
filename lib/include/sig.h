/*
 * sig.h --
 *
 *    The signal library owns every signal disposition of the process.
 *    Sig_Init installs one dispatcher; each handled signal then has a
 *    kind: fatal (the fatal-signal handler logs the thread, registers,
 *    stack and a backtrace, then the process ends or panics), queued
 *    (delivered later to a callback in the poll loop), immediate (the
 *    callback runs inside the handler) or ignored. The library also dumps
 *    core on request through a forked child and finds the core file.
 */

#ifndef SIG_H
#define SIG_H

#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Signal kinds. */
#define SIG_NOHANDLER  0   /* not handled by the dispatcher */
#define SIG_FATAL      1   /* the fatal-signal handler (or the chained one) */
#define SIG_QUEUED     2   /* delivered by a poll callback */
#define SIG_UNUSED     3
#define SIG_IMMEDIATE  4   /* the callback runs in the handler */
#define SIG_IGNORED    5
#define SIG_CHAIN      0x10 /* added to a kind: call the previous handler too */

#define SIG_NUM_SIGNALS 64

/*
 * A signal callback. Queued callbacks get no context and call Sig_Continue
 * when done, so that the next instance of the signal can be delivered.
 */
typedef void (*SigCallbackFunc)(int s, siginfo_t *info, ucontext_t *context,
                                void *clientData);

/*
 * Installs the dispatcher, the signal pipe and its poll callback (the poll
 * loop must be installed). A second call logs and answers TRUE.
 */
Bool Sig_Init(void);
/* Removes the pipe and its poll callback and the core-dump region table. */
void Sig_Exit(void);

/*
 * Sets a signal's kind (with SIG_CHAIN optionally), callback and client
 * data. SIG_FATAL resets a queued or immediate signal; any other kind is
 * set only on a fatal or ignored one. A wrong change is a broken invariant.
 */
void Sig_SetCallback(int s, uint32 kind, SigCallbackFunc callback, void *clientData);
/* Lets the next queued instance of the signal be delivered. */
void Sig_Continue(int s);
/*
 * A queued-signal callback that logs "Ignored signal ..." with the host
 * thread id and the label given as client data (may be NULL).
 */
void Sig_IgnoreCallback(int s, siginfo_t *info, ucontext_t *context, void *label);

/*
 * The calling thread's recovery point, or NULL: SIGILL, SIGABRT, SIGBUS
 * and SIGSEGV then jump there (once) with the signal number as value.
 */
void Sig_SetRecoveryPoint(sigjmp_buf *target);

/* Blocks the asynchronous signals in a new thread (the thread library calls it). */
void Sig_ThreadInit(void);

/*
 * Dumps core through a forked child that aborts itself, and logs where
 * the core file went.
 */
void Sig_CoreDump(void);
/* Adds or removes a region that the core-dump child unmaps (or copies, when !unmap). */
void Sig_RegisterCoreDumpRegion(Bool add, Bool unmap, void *addr, size_t len);
void Sig_AllowSetuidCoreDump(void);

void Sig_GetContextRegisters(const ucontext_t *context, uintptr_t *ip,
                             uintptr_t *fp, uintptr_t *sp);

#ifdef __cplusplus
}
#endif

#endif /* SIG_H */
