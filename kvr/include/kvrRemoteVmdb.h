/*
 * kvrRemoteVmdb.h --
 *
 *    The remote role's link to the display process's configuration
 *    database: the contexts through which the core reads and writes it.
 */

#ifndef KVR_REMOTE_VMDB_H
#define KVR_REMOTE_VMDB_H

#include "msg.h"
#include "vmdbCtx.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * A new context on the role's database, its current path the virtual
 * machine's root, with the optional change callback and its data. While a
 * wait on it lasts the poll loop keeps running. The caller releases it
 * with Vmdb_ReleaseCtx.
 */
VmdbResult KrVmdb_AllocCtx(VmdbChangeCallback changeCallback, void *data, VmdbCtx **ctx);

/* Keeps a copy of the -@ text, parsed when the database starts. */
void KrVmdb_SetArgs(const char *args);
/* Publishes the server connection's state and the last error. */
void KrVmdb_Connected(Bool connected, int32 error);
void KrVmdb_SetCanReconnect(Bool canReconnect);
/* A reconnect notification waits for the user interface's answer. */
Bool KrVmdb_IsReconnectPending(void);
/* The message callbacks that hand catalogue messages to the user interface. */
void KrVmdb_Post(MsgSeverity severity, const char *msgID, const char *message);
int KrVmdb_Question(const char *const *labels, int defaultAnswer,
                    const char *msgID, const char *message);
int KrVmdb_Hint(Bool okCancel, const char *msgID, const char *message);

#ifdef __cplusplus
}
#endif

#endif /* KVR_REMOTE_VMDB_H */
