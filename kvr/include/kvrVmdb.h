/*
 * kvrVmdb.h --
 *
 *    The core's database glue: what the display process records in its
 *    configuration database for the user interface.
 */

#ifndef KVR_VMDB_H
#define KVR_VMDB_H

#include "vm_basic_types.h"
#include "vmdb.h"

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

/* The grab state as the database stores it under grabState/val; 3 is "grabbed" too. */
#define KVR_GRAB_STATE_GRABBED        0u   /* "grabbed" */
#define KVR_GRAB_STATE_UNGRABBED_SOFT 1u   /* "ungrabbedSoft" */
#define KVR_GRAB_STATE_UNGRABBED_HARD 2u   /* "ungrabbedHard" */
void KVRVmdb_UpdateGrabState(uint32 state);
/* The guest's keyboard LEDs: 0x1 Scroll, 0x2 Num, 0x4 Caps Lock. */
void KVRVmdb_SetLEDs(uint32 leds);
/* Whether the cursor is locked, and a host surface's swap counter. */
void KVRVmdb_UpdateCursorLocked(Bool locked);
void KVRVmdb_SetIOSurfaceSwapCounter(int32 id, uint32 counter);

/* The configuration path as heap text, NULL when empty or unreadable. */
char *KVRVmdb_GetCfgPath(void);
/* The most remote displays the virtual machine allows: at most 40, 40 when unreadable. */
uint32 KVRVmdb_GetMaxRemoteDisplays(void);

/*
 * Writes a command's status in one transaction on ctx, whose current path
 * is the command's node: result < 0 an error with message, else in
 * progress with percentDone, else done. Except for progress reports the
 * command's element is then dropped locally.
 */
VmdbResult KVRVmdbSetCommandStatus(VmdbCtx *ctx, VmdbResult result, Bool inProgress,
                                   int32 percentDone, const char *message);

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
