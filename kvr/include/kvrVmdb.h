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
typedef struct VmdbCtx VmdbCtx;

/* One X authorisation entry that the user interface stored. */
typedef struct KVRVmdbX11Auth {
   char *type;                /* the authorisation name */
   uint32 length;             /* bytes of data */
   uint8 *data;               /* the secret; NULL when length is 0 */
} KVRVmdbX11Auth;

/*
 * Handed the role's waiting context, the base path of the core's subtree
 * ("/vm/#<vm>/kvr/") and the role's published context once the database
 * is up; the exit gives them back. Main thread.
 */
void KVRVmdb_Init(VmdbCtx *ctx, const char *basePath, VmdbCtx *roleCtx);
void KVRVmdb_Exit(void);

/* Core thread power-on and power-off of the glue; FALSE on failure. */
Bool KVRVmdb_PowerOn(void);
Bool KVRVmdb_PowerOff(void);

/* Records, and removes, the local console's host window and its native handle. */
void KVRVmdb_UpdateLocalConsole(uint64 hostWindow, uint64 nativeHandle);
void KVRVmdb_RemoveLocalConsole(const SWBWindowInfo *window);
/* A drag-and-drop ungrab attempt at a desktop point, and a drag that left the window. */
void KVRVmdb_SetAttemptDnDUngrab(int32 x, int32 y);
void KVRVmdb_OnGHDnDUngrab(void);

/* The grab state as the database stores it under grabState/val. */
#define KVR_GRAB_STATE_GRABBED        0u   /* "grabbed" */
#define KVR_GRAB_STATE_UNGRABBED_SOFT 1u   /* "ungrabbedSoft" */
#define KVR_GRAB_STATE_UNGRABBED_HARD 2u   /* "ungrabbedHard" */
void KVRVmdb_SetGrabState(uint32 state);

/*
 * The X authorisation entries under "kvr/x11/auth/#", in element order,
 * with their count; NULL and 0 when there are none or they cannot be read.
 * Each type, each data and the array are heap memory the caller owns;
 * KVRVmdb_X11FreeAuth frees them and clears the secrets first.
 */
KVRVmdbX11Auth *KVRVmdb_X11GetAuth(uint32 *count);
/* The X display name that the user interface stored, as heap text; NULL without one. */
char *KVRVmdb_X11GetDisplay(void);
void KVRVmdb_X11FreeAuth(KVRVmdbX11Auth *auth, uint32 count);

#ifdef __cplusplus
}
#endif

#endif /* KVR_VMDB_H */
