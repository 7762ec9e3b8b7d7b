/*
 * vmdbCnx.h --
 *
 *    Connections of a database to a peer database over a message pipe.
 *    A publishing connection serves the paths its peer subscribes to,
 *    applies the peer's changes and answers each with a status.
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
 * -7 when the pipe cannot be bound to the poll object; -3 for a
 * subscriber, which this engine does not offer yet.
 */
VmdbResult Vmdb_AddConnection(VmdbDb *db, int type, VmdbPipe *pipe, VmdbPoll *poll,
                              char *cnxPath);
VmdbResult Vmdb_AddConnectionEx(VmdbDb *db, int type, VmdbPipe *pipe, VmdbPoll *poll,
                                const char *user, uint32 flags, char *cnxPath);
/*
 * Flushes the publishing connection at cnxPath, or every connection when
 * it is NULL: 1 when the path names no publisher, else 0.
 */
VmdbResult Vmdb_DropConnection(VmdbDb *db, const char *cnxPath);
/* Removes the connection at cnxPath (every one when NULL) from the database. */
void VmdbDbRemoveCnx(VmdbDb *db, const char *cnxPath);
/* Runs the publisher's periodic send check of the connection at cnxPath. */
VmdbResult VmdbCnx_PublisherTick(VmdbDb *db, const char *cnxPath);

#ifdef __cplusplus
}
#endif

#endif /* VMDB_CNX_H */
