/*
 * kvrVmdb.h --
 *
 *    The core's database glue: what the display process records in its
 *    configuration database for the user interface.
 */

#ifndef KVR_VMDB_H
#define KVR_VMDB_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SWBWindowInfo SWBWindowInfo;

/* Records, and removes, the local console's host window and its native handle. */
void KVRVmdb_UpdateLocalConsole(uint64 hostWindow, uint64 nativeHandle);
void KVRVmdb_RemoveLocalConsole(const SWBWindowInfo *window);
/* A drag-and-drop ungrab attempt at a desktop point, and a drag that left the window. */
void KVRVmdb_SetAttemptDnDUngrab(int32 x, int32 y);
void KVRVmdb_OnGHDnDUngrab(void);

#ifdef __cplusplus
}
#endif

#endif /* KVR_VMDB_H */
