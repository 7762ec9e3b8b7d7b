/*
 * kvrRole.h --
 *
 *    What the display core asks of the role the process runs in. The role
 *    module answers; the core only calls.
 */

#ifndef KVR_ROLE_H
#define KVR_ROLE_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Looks for pending host window-system events, flushing output first. */
void KVRRole_CheckHostEvents(Bool flush);

/* Whether features meant only for development may be switched on. */
Bool KVRRole_AllowUnsafeFeatures(void);

#ifdef __cplusplus
}
#endif

#endif /* KVR_ROLE_H */
