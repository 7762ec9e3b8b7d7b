/*
 * vmdbCnx.h --
 *
 *    Connections of a database to a peer database over a message pipe.
 *    A publishing connection serves the paths its peer subscribes to,
 *    applies the peer's changes and answers each with a status. A
 *    subscribing connection mounts the peer's paths at local ones: a
 *    client writes a request below "mountState/new" of the connection's
 *    record, and the request's "status" tells how it ended. Local commits
 *    below a mount go to the peer, and take effect once it took them.
 */

#ifndef VMDB_CNX_H
#define VMDB_CNX_H

#include "vmdb.h"
#include "vmdbDb.h"
#include "vmdbPipe.h"
#include "vmdbPoll.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VMDB_CNX_TYPE_SUB 0
#define VMDB_CNX_TYPE_PUB 1

/* Connection flags: received schema nodes may be missing locally. */
#define VMDB_CNX_FLAG_CHECK_SCHEMA 0x1u

/*
 * A connection of the given type over pipe, run in poll's loop; cnxPath
 * (VMDB_MAX_PATH bytes) receives its record path below /db/connection/.
 * -7 when the pipe cannot be bound to the poll object. A subscriber
 * waits here for the publisher's answer to its VERSION and returns it.
 */
VmdbResult Vmdb_AddConnection(VmdbDb *db, int type, VmdbPipe *pipe, VmdbPoll *poll,
                              char *cnxPath);
VmdbResult Vmdb_AddConnectionEx(VmdbDb *db, int type, VmdbPipe *pipe, VmdbPoll *poll,
                                const char *user, uint32 flags, char *cnxPath);
/* How an asynchronous VERSION exchange ended; the first argument is NULL. */
typedef void (*VmdbCnxCallback)(void *unused, void *data, uint64 cookie,
                                VmdbResult result);
/*
 * A subscriber whose VERSION exchange completes in the poll loop:
 * callback(NULL, data, 0, result) is called exactly once, with the
 * publisher's status, a failure, or -41 when no answer came in time.
 */
VmdbResult Vmdb_AddConnectionAsync_Secure(VmdbDb *db, VmdbPipe *pipe, VmdbPoll *poll,
                                          const char *user, VmdbCnxCallback callback,
                                          void *data, char *cnxPath);
/*
 * Flushes the publishing connection at cnxPath, or every connection when
 * it is NULL: 1 when the path names no publisher, else 0.
 */
VmdbResult Vmdb_DropConnection(VmdbDb *db, const char *cnxPath);
/* Removes the connection at cnxPath (every one when NULL) from the database. */
void VmdbDbRemoveCnx(VmdbDb *db, const char *cnxPath);
/* Runs the publisher's periodic send check of the connection at cnxPath. */
VmdbResult VmdbCnx_PublisherTick(VmdbDb *db, const char *cnxPath);
/* Runs the VERSION and SUBSCRIBE time-outs of the connection at cnxPath now. */
VmdbResult VmdbCnx_RequestTimeouts(VmdbDb *db, const char *cnxPath);

#ifdef __cplusplus
}
#endif

#endif /* VMDB_CNX_H */
