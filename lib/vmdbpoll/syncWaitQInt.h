/*
 * syncWaitQInt.h --
 *
 *    For the tests: a function SyncWaitQ_GetHandle calls right after it
 *    read the generation, to place a wake-up exactly in that window.
 */

#ifndef SYNC_WAITQ_INT_H
#define SYNC_WAITQ_INT_H

#include "syncWaitQ.h"

extern void (*syncWaitQAfterGenerationRead)(SyncWaitQ *queue);

#endif /* SYNC_WAITQ_INT_H */
