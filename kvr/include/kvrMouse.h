/*
 * kvrMouse.h --
 *
 *    The mouse device of the input pipeline. It owns input source 1,
 *    turns the host mouse's pointer events into postings and passes the
 *    grab engine's grab, ungrab and mouse-mode requests to the host mouse.
 *    Core thread.
 *
 *    Locks: kvrMouseLock (1992) guards the host mouse and the grab;
 *    kvrMouseSourceLock (1998) guards the source and the held buttons.
 */

#ifndef KVR_MOUSE_H
#define KVR_MOUSE_H

#include "kvrInputState.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The host mouse's operations, in slot order. */
typedef struct KVRMouseBackendOps {
   Bool (*powerOn)(void);
   void (*powerOff)(void);
   Bool (*grab)(Bool absolute);
   void (*ungrab)(Bool inLock);
   Bool (*useAbsoluteMode)(Bool absolute);
} KVRMouseBackendOps;

Bool KVRMouse_PowerOn(void);
void KVRMouse_PowerOff(void);

/* Grabs in the mode the gaming-mouse policy asks for; FALSE without a host mouse. */
Bool KVRMouse_Grab(void);
void KVRMouse_Ungrab(Bool release);
/* Switches a grabbed host mouse's mode; a failure resets the grab. */
void KVRMouse_UseAbsoluteMode(Bool absolute);

/* kvrMouseLock, for the host mouse's ungrab and grab reset. */
void KVRMouse_Lock(void);
void KVRMouse_Unlock(void);
Bool KVRMouse_IsLocked(void);

/* Posts all buttons up. */
void KVRMouse_ReleaseButtons(void);
/* A pointer event of the host mouse. */
void KVRMouse_HandleEvent(const KVRPointerEvent *event);


/* The X11 host mouse, which the X layer provides. */
const KVRMouseBackendOps *X11Mouse_GetOps(void);
/* Whether the gaming-mouse policy has the mouse in absolute mode. */
Bool KVRGamingMouse_IsAbsoluteMode(void);

#ifdef __cplusplus
}
#endif

#endif /* KVR_MOUSE_H */
