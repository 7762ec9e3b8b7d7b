/*
 * ovl.h --
 *
 *    Overlapped I/O: reads and writes on a descriptor or an SSLSocket that
 *    may be started, left pending when the descriptor would block, and
 *    completed by a later check with the remembered buffer. One operation
 *    may be pending in each direction.
 */

#ifndef OVL_H
#define OVL_H

#include <stddef.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum OvlStatus {
   OVL_STATUS_DONE = 0,
   OVL_STATUS_PENDING = 1,      /* would block; retried by Ovl_Check */
   OVL_STATUS_BUSY = 2,         /* that direction already has one pending */
   OVL_STATUS_IDLE = 3,         /* nothing pending to check */
   OVL_STATUS_EOF = 4,          /* a read returned 0 bytes */
   OVL_STATUS_NO_MEMORY = 5,
   OVL_STATUS_INVALID = 6,
   OVL_STATUS_SYSTEM_ERROR = 9, /* errno holds the cause */
} OvlStatus;

#define OVL_KIND_FD     0
#define OVL_KIND_SOCKET 1       /* an SSLSocket */

#define OVL_DIR_READ  0
#define OVL_DIR_WRITE 1

typedef struct OvlHandle OvlHandle;

Bool Ovl_Init(void);
void Ovl_Exit(void);

/*
 * A handle over a descriptor (handle is the descriptor) or an SSLSocket
 * (handle is its address), which becomes the handle's own and is made
 * non-blocking. 6 for an unknown kind, 5 when memory runs out.
 */
OvlStatus Ovl_Create(uintptr_t handle, uint32 kind, OvlHandle **out);
/* Closes the descriptor or the socket and frees the handle. */
void Ovl_Destroy(OvlHandle *ovl);
OvlStatus Ovl_GetPollHandle(const OvlHandle *ovl, uint32 direction, int *fd);
/* One transfer; BUSY when that direction has one pending. */
OvlStatus Ovl_Start(OvlHandle *ovl, uint32 direction, void *buf, size_t length,
                    size_t *count);
/* Retries the pending transfer; any status but PENDING ends it. */
OvlStatus Ovl_Check(OvlHandle *ovl, uint32 direction, size_t *count);

#ifdef __cplusplus
}
#endif

#endif /* OVL_H */
