/*
 * kvrRemoteMgr.h --
 *
 *    The register of remote viewers of this display. The display process
 *    runs no VNC server of its own, so the register is always empty; the
 *    operations give the answers the core and the control manager expect.
 */

#ifndef KVR_REMOTE_MGR_H
#define KVR_REMOTE_MGR_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Most remote viewers the register would hold. */
#define KVR_REMOTE_MGR_MAX_CONNECTIONS 40

/* Starts the socket layer; FALSE, with a message posted, when it cannot. */
Bool KVRRemoteMgr_Init(void);
void KVRRemoteMgr_Exit(void);
void KVRRemoteMgr_PowerOff(void);
/* The core's one-second tick. */
void KVRRemoteMgr_Tick(void);
/* The ids of the open connections, at most max of them. */
uint32 KVRRemoteMgr_GetConnectionIds(uint64 *ids, uint32 max);
/* FALSE, logged, when no connection has the id. */
Bool KVRRemoteMgr_CloseConnection(uint64 id);

/* The server side's hooks: the mouse mode with its capability bits, the pointer. */
void KVRRoleVNCServer_SetMouseMode(uint32 mode, uint16 caps);
void KVRRoleVNCServer_SendPointerPosition(int32 x, int32 y);

#ifdef __cplusplus
}
#endif

#endif /* KVR_REMOTE_MGR_H */
