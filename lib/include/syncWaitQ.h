/*
 * syncWaitQ.h --
 *
 *    Wake-up queues: a holder takes a descriptor with SyncWaitQ_GetHandle
 *    and polls it; any thread's SyncWaitQ_WakeUp makes every descriptor
 *    taken before it readable for good, while descriptors taken later
 *    wait for the next wake-up. The holder closes its descriptor and takes
 *    a new one after each wake-up. An anonymous queue uses an eventfd (a
 *    non-blocking pipe where the kernel has none); a named one makes a
 *    FIFO "<name>.<generation>" for each generation.
 */

#ifndef SYNC_WAITQ_H
#define SYNC_WAITQ_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 32 bytes, owned by its holder. */
typedef struct SyncWaitQ {
   uint8 initialized;
   uint8 usesEventfd;
   uint32 armed;          /* a handle was taken since the last wake-up */
   uint64 generation;     /* atomic; counts the wake-ups */
   char *name;            /* a named queue's base path, else NULL */
   union {
      uint64 pair;        /* swapped whole */
      int32 fd[2];        /* the eventfd, or the pipe's read and write ends */
   } fds;
} SyncWaitQ;

/* FALSE when the descriptors cannot be made. */
Bool SyncWaitQ_Init(SyncWaitQ *queue, const char *name);
void SyncWaitQ_Destroy(SyncWaitQ *queue);
/* A descriptor that becomes readable at the next wake-up, or -1. */
int SyncWaitQ_GetHandle(SyncWaitQ *queue);
Bool SyncWaitQ_CloseHandle(SyncWaitQ *queue, int fd);
/* Nothing to do (TRUE) unless a handle was taken since the last one. */
Bool SyncWaitQ_WakeUp(SyncWaitQ *queue);

/* A pipe with both ends non-blocking; FALSE (logged) on failure. */
Bool SyncWaitQCreateNonBlockingPipe(int fds[2]);
/* Ends the process when err says the descriptor limit was reached. */
void SyncWaitQPanicOnFdLimit(int err);

#ifdef __cplusplus
}
#endif

#endif /* SYNC_WAITQ_H */
