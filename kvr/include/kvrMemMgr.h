/*
 * kvrMemMgr.h --
 *
 *    The display process's named memory pools. Every block is charged to
 *    its pool and to the pool's ancestors; a strict request that would take
 *    one of them over its limit is refused (NULL), a forced one is logged
 *    and served anyway. A block remembers its pool in a small scrambled
 *    header in front of it and must be freed or resized through the same
 *    pool number: anything else is a fatal error.
 *
 *    Any thread may allocate and free. Blocks cost 8 header bytes plus the
 *    bytes skipped for their alignment.
 */

#ifndef KVR_MEM_MGR_H
#define KVR_MEM_MGR_H

#include <stddef.h>

#include "vm_basic_types.h"
#include "kvrMemPools.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum KVRMemPoolId {
#define KVR_MEMPOOL_ENUM(id, name, parent, limit, align, flags) KVRMEMPOOL_##id,
   KVR_MEMPOOL_LIST(KVR_MEMPOOL_ENUM)
#undef KVR_MEMPOOL_ENUM
   KVRMEMPOOL_COUNT,            /* 89 */
   KVRMEMPOOL_NONE = 255,       /* "no parent" */
} KVRMemPoolId;

/* Largest user size and alignment a block can carry. */
#define KVR_MEMMGR_MAX_USER_SIZE  ((1ull << 36) - 1)
#define KVR_MEMMGR_MAX_ALIGNMENT  32768u


/* Lifecycle, called by the core. */

/* Creates the lock and sets the pool table up; before the record is read. */
void KVRMemMgrInitPoolData(void);
/* Applies the configuration record; the first step of the core thread. */
void KVRMemMgr_PowerOn(void);
/* A last usage log when kvr.logMemMgrUsage is set. */
void KVRMemMgr_PowerOff(void);
void KVRMemMgr_Exit(void);


/*
 * Allocation. An alignment of 0 means the pool's default (8 or 16).
 * Strict forms answer NULL over a limit and for an invalid request (a
 * size above KVR_MEMMGR_MAX_USER_SIZE, an alignment above
 * KVR_MEMMGR_MAX_ALIGNMENT or not a power of two); forced forms log and go
 * on, and end the process for an invalid request. The Safe forms never
 * answer NULL: a shortage ends the process. The calloc forms zero the
 * block; count x size saturates, which makes the request invalid.
 */
void *KVRMemMgr_AllocAligned(uint32 pool, uint64 size, uint64 alignment);   /* strict */
void *KVRMemMgr_Alloc(uint32 pool, uint64 size);                            /* strict */
void *KVRMemMgr_Calloc(uint32 pool, uint64 count, uint64 size);             /* forced */
void *KVRMemMgr_SafeMallocAligned(uint32 pool, uint64 size, uint64 alignment);
void *KVRMemMgr_SafeMalloc(uint32 pool, uint64 size);
void *KVRMemMgr_SafeCalloc(uint32 pool, uint64 count, uint64 size);
/* At most n bytes of s, NUL-terminated; NULL for NULL. */
char *KVRMemMgr_SafeStrndup(uint32 pool, const char *s, uint64 n);
char *KVRMemMgr_SafeStrdup(uint32 pool, const char *s);

/*
 * Resizing, for blocks of the pool's default alignment only. NULL ptr
 * allocates; size 0 frees and answers NULL. The strict form answers NULL
 * and leaves the block as it was when the new size is refused or cannot
 * be had; the Safe form never answers NULL for a non-zero size.
 */
void *KVRMemMgr_Realloc(uint32 pool, void *ptr, uint64 size);
void *KVRMemMgr_SafeRealloc(uint32 pool, void *ptr, uint64 size);

/* NULL is ignored. */
void KVRMemMgr_Free(uint32 pool, void *ptr);


/* Queries and control. */

/* The pool's name; "Unknown" past the last pool. */
const char *KVRMemMgr_PoolName(uint32 pool);
/* Read without the lock. */
uint64 KVRMemMgr_GetPoolActive(uint32 pool);
uint64 KVRMemMgr_GetPoolLimit(uint32 pool);

/*
 * Switches a pool's up-front reservation: a reservable pool takes its
 * whole limit from its parent while reserved and then charges only
 * itself. A parent that cannot give the limit is a fatal error, after a
 * full usage log.
 */
void KVRMemMgr_SetPoolReserved(uint32 pool, Bool on);

/* Logs every pool whose figures moved by the logging threshold or more. */
void KVRMemMgr_LogUsage(void);

#ifdef __cplusplus
}
#endif

#endif /* KVR_MEM_MGR_H */
