/*
 * kvrRemoteVmdb.h --
 *
 *    The remote role's link to the display process's configuration
 *    database. At core initialisation it parses the -@ text, creates the
 *    database with its schema, publishes it to the user interface over the
 *    inherited database pipe and takes the control socket's name and token
 *    from the control pipe. It answers the user interface's reconnect
 *    commands and permission, publishes the server connection's state and
 *    the remote mouse capabilities, and turns catalogue messages,
 *    questions and hints into event records whose answers it waits for.
 */

#ifndef KVR_REMOTE_VMDB_H
#define KVR_REMOTE_VMDB_H

#include "msg.h"
#include "vmdbCtx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The length of the control socket's name and of the connection token on the control pipe. */
#define KRVMDB_CONTROL_NAME_SIZE  32
#define KRVMDB_CONTROL_TOKEN_SIZE 40

/*
 * What a registration on the role's published contexts runs: the user
 * value of the registration is the address of one of these, and a
 * notification calls fn(data, changes).
 */
typedef struct KrVmdbCallback {
   void (*fn)(void *data, VmdbUpdate *changes);
   void *data;
} KrVmdbCallback;

/* Keeps a copy of the -@ text, parsed when the database starts. */
void KrVmdb_SetArgs(const char *args);

/*
 * Parses the -@ text, creates and publishes the database and registers
 * the role's callbacks: FALSE, with the reason logged, when any step
 * fails. TRUE without doing anything when no -@ text was stored. Main
 * thread, before the core thread exists.
 */
Bool KrVmdb_Init(void);
void KrVmdb_Exit(void);

/*
 * A new context on the role's database, its current path the virtual
 * machine's root, with the optional change callback and its data. While a
 * wait on it lasts the poll loop keeps running. The caller releases it
 * with Vmdb_ReleaseCtx. -1 without a database.
 */
VmdbResult KrVmdb_AllocCtx(VmdbChangeCallback changeCallback, void *data, VmdbCtx **ctx);

/* Publishes the server connection's state; the error is not stored. */
void KrVmdb_Connected(Bool connected, int32 error);
void KrVmdb_SetCanReconnect(Bool canReconnect);
/* Whether the user interface intends to reconnect ("remote/attemptReconnect"). */
Bool KrVmdb_IsReconnectPending(void);
/* The typematic minimums the user interface set, 0 for none. */
void KrVmdb_GetTypematicMinimum(uint32 *delayUs, uint32 *periodUs);
/* A Boolean below the role's "kvr/" node. */
Bool KrVmdb_GetBool(const char *key);
/* The remote mouse capabilities and whether a tablet is available. */
void KrVmdb_SetSupportedMouseMode(Bool absolute, Bool relative);
void KrVmdb_SetTabletAvailable(Bool available);

/*
 * The message callbacks: each writes an event record for the user
 * interface and waits, running the poll loop, until the user interface
 * has answered it, the process is asked to exit or the user interface's
 * database connection is gone. A question answers the choice's index, a
 * hint MSG_HINT_OK or MSG_HINT_CANCEL; without an answer the question
 * answers defaultAnswer and the hint MSG_HINT_NOT_SHOWN.
 */
void KrVmdb_Post(MsgSeverity severity, const char *msgID, const char *message);
int KrVmdb_Question(const char *const *labels, int defaultAnswer,
                    const char *msgID, const char *message);
int KrVmdb_Hint(Bool okCancel, const char *msgID, const char *message);

#ifdef __cplusplus
}
#endif

#endif /* KVR_REMOTE_VMDB_H */
