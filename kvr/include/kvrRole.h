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

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KVRInputState KVRInputState;
typedef struct SVGA3dDeviceCaps SVGA3dDeviceCaps;

/* Most states the role's input queue holds. */
#define KVR_ROLE_INPUT_QUEUE_MAX 256

/* Looks for pending host window-system events, flushing output first. */
void KVRRole_CheckHostEvents(Bool flush);

/* Whether features meant only for development may be switched on. */
Bool KVRRole_AllowUnsafeFeatures(void);

/*
 * Copies an input state into the role's queue, from which the core thread
 * sends it on; a full queue drops it. Any thread.
 */
void KVRRole_QueueInputState(const KVRInputState *state);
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

/* Sends host clipboard text to the guest, at most 65436 bytes of it. */
void KVRRole_SendSelection(const char *text, uint32 length);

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
