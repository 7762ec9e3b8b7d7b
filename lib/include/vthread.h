/*
 * vthread.h --
 *
 *    The thread library: creates and names every thread, keeps the table
 *    of live threads, and offers the one exit path of threads and of the
 *    process. The operating system sees a thread as "<program>-<name>".
 *
 *    New threads start with all signals blocked until they are set up;
 *    they inherit the creator's signal mask and its profiling and virtual
 *    interval timers.
 */

#ifndef VTHREAD_H
#define VTHREAD_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The thread's POSIX thread identifier, shown as "VThreadID=%lu". */
typedef uint64 VThreadID;

#define VTHREAD_NAME_SIZE 32   /* at most 31 characters */

typedef void (*VThreadStartFunc)(void *clientData);

/*
 * Once per process: sets the calling thread's name to the program name,
 * keeps a copy of it and registers the calling thread. Later calls do
 * nothing.
 */
void VThread_Init(const char *programName);
const char *VThread_ProgramName(void);

/*
 * Starts a thread running fn(clientData). A NULL or empty name gives
 * "vthread-<host thread id>"; a stack size of 0 the default. Returns once
 * the new thread has named and registered itself. On failure answers
 * FALSE, stores 0 through id and leaves a queued user message.
 */
Bool VThread_Create(VThreadStartFunc fn, void *clientData, const char *name,
                    size_t stackSize, VThreadID *id);
Bool VThread_CreateNamed(VThreadStartFunc fn, void *clientData,
                         const char *name, VThreadID *id);
Bool VThread_CreateWithStack(VThreadStartFunc fn, void *clientData,
                             const char *name, size_t stackSize, VThreadID *id);
Bool VThread_CreateUnnamed(VThreadStartFunc fn, void *clientData, VThreadID *id);

/* Removes the thread from the table and joins it (detaches itself). */
void VThread_Destroy(VThreadID id);

/*
 * Ends the calling thread; the last thread ends the process (status 0
 * when clean and initialised, else 1). From a signal handler the process
 * ends at once with status 1.
 */
NORETURN void VThread_Exit(Bool clean);

VThreadID VThread_CurID(void);
/* gettid of the calling thread, cached and refreshed after fork. */
pid_t VThread_HostThreadID(void);

/* The calling thread's name; an empty one first becomes "host-<tid>". */
const char *VThread_CurName(void);
void VThread_SetName(const char *name);
/* Sets the name to "<prefix>-<host thread id>". */
void VThread_SetNameWithID(const char *prefix);
void VThread_ClearName(void);

Bool VThread_InSignalHandler(void);
void VThread_NoteSignalHandler(Bool enter);

void VThread_SetPriorityRange(int minimum, int maximum);
/* FALSE with errno set when the scheduler refuses. */
Bool VThread_SetPriority(int priority);

void VThread_SetDefaultStackSize(size_t size);
uint64 VThread_TotalStackSize(void);
Bool VThread_IsOnCurrentStack(const void *address);

/* Called by every new thread before its body. */
void VThread_SetStartHook(void (*hook)(void));

/* Logs the table of live threads at info. */
void VThread_DumpThreads(void);

#ifdef __cplusplus
}
#endif

#endif /* VTHREAD_H */
