/*
 * kvrRemoteVmdb.h --
 *
 *    The remote role's link to the display process's configuration
 *    database: the contexts through which the core reads and writes it.
 */

#ifndef KVR_REMOTE_VMDB_H
#define KVR_REMOTE_VMDB_H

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

#ifdef __cplusplus
}
#endif

#endif /* KVR_REMOTE_VMDB_H */
