/*
 * kvrRole.h --
 *
 *    What the display core asks of the role the process runs in. The role
 *    module answers; the core only calls. The process runs the VNC client
 *    role: input states queued here become the guest's key and pointer
 *    messages.
 */

#ifndef KVR_ROLE_H
#define KVR_ROLE_H

#include "vm_basic_types.h"
#include "rect.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KVRInputState KVRInputState;
typedef struct SVGA3dDeviceCaps SVGA3dDeviceCaps;

/* Most states the role's input queue holds. */
#define KVR_ROLE_INPUT_QUEUE_MAX 256
/* Role ids: the protocol number of the command line. */
#define KVR_ROLE_REMOTE          2
#define KVR_ROLE_UNIMPLEMENTED   4
/* The longest clipboard text sent to the guest. */
#define KVR_ROLE_MAX_SELECTION   65436

/* How a topology request ended; message is NULL or says why it failed. */
typedef void (*KVRRoleDoneFn)(void *data, Bool ok, const char *message);

/* One screen size of a topology mode list. */
typedef struct KVRRoleMode {
   uint32 width;
   uint32 height;
} KVRRoleMode;

/*
 * The role's life: power-on creates the input queue, power-off empties
 * and destroys it; the database operations start and stop the role's
 * database glue. Roles other than the remote one have nothing to do.
 */
Bool KVRRole_PowerOn(void);
void KVRRole_PowerOff(void);
Bool KVRRole_InitDatabase(void);
void KVRRole_ExitDatabase(void);
Bool KVRRole_InstallMsgCallbacks(void);
void KVRRole_Exit(void);

/* Looks for pending host window-system events, flushing output first. */
void KVRRole_CheckHostEvents(Bool flush);

/* Whether features meant only for development may be switched on. */
Bool KVRRole_AllowUnsafeFeatures(void);

/*
 * Copies an input state into the role's queue, from which the core thread
 * sends it on; a full queue drops it. Any thread.
 */
void KVRRole_QueueInputState(const KVRInputState *state);
void KVRRole_QueueKeyState(const KVRInputState *state);
void KVRRole_QueuePointerState(const KVRInputState *state);
/* Whether the queue has room for another state. */
Bool KVRRole_CanQueueInput(void);

/* The modifiers whose presses may be delayed: Left and Right Alt and GUI. */
uint8 KVRRole_GetDelayableMods(void);

/* Whether the remote side takes absolute pointer events. */
Bool KVRRole_SupportsAbsoluteMouse(void);
/* Whether it takes relative ones, or relative mode is forced when asked. */
Bool KVRRole_SupportsRelativeMouse(Bool orForced);
/*
 * Records the remote mouse capabilities (bits 0-7 absolute, 8-15 relative,
 * 16-23 forced relative) and hands the hints to the gaming-mouse stage.
 */
void KVRRole_SetMouseCaps(uint32 caps, uint32 hints);

/* Whether a tablet is available remotely; the setter publishes it too. */
void KVRRole_SetTabletAvailable(Bool available);
Bool KVRRole_IsTabletAvailable(void);

/* Sends host clipboard text to the guest, at most 65436 bytes of it. */
void KVRRole_SendSelection(const char *text, uint32 length);
/* The guest's grab at a desktop point, and its ungrab. */
void KVRRole_SendGrab(int32 x, int32 y);
void KVRRole_SendUngrab(void);

/*
 * Asks for a guest screen topology: done(data, TRUE, NULL) once it was
 * sent, done(data, FALSE, NULL) for none (no rectangles, or a role that
 * cannot). The resolution is one screen at the origin. Mode lists are not
 * supported and always fail.
 */
void KVRRole_SetTopology(const Rect *rects, uint32 count, KVRRoleDoneFn done, void *data);
void KVRRole_SetResolution(uint32 width, uint32 height, KVRRoleDoneFn done, void *data);
void KVRRole_SetTopologyModes(uint32 command, uint32 screen, const KVRRoleMode *modes,
                              uint32 count, KVRRoleDoneFn done, void *data);

/* The frame step's flush of the guest's damage, and the one-second tick. */
void KVRRole_FrameFlush(void);
/*
 * Whether every screen's surface holds its part of the guest's screen
 * whole: FALSE while surfaces made for a new layout are still being filled
 * over several frames.
 */
Bool KVRRole_ScreensFilled(void);
void KVRRole_Tick(void);

/* The typematic minimums the user interface set, 0 for none. */
void KVRRole_GetTypematicMinimum(uint32 *delayUs, uint32 *periodUs);

/*
 * Around a render back-end switch, under kvrLock: destroy the per-screen
 * render surfaces of the role, or define them again with the whole
 * framebuffer in them.
 */
void KVRRole_ReleaseScreenSurfaces(void);
void KVRRole_RecreateScreenSurfaces(void);

/* The SVGA3D device capabilities of the chosen renderer. */
void KVRRole_GetSVGA3dDevCaps(SVGA3dDeviceCaps *caps);

#ifdef __cplusplus
}
#endif

#endif /* KVR_ROLE_H */
