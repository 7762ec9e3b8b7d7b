/*
 * kvrGrab.h --
 *
 *    The grab engine: when the host keyboard and mouse go to the guest (a
 *    grab) and when they come back (an ungrab). Core thread, under kvrLock.
 */

#ifndef KVR_GRAB_H
#define KVR_GRAB_H

#include "vm_basic_types.h"
#include "rect.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum KVRGrabType {
   KVR_GRAB_CLICK = 1,       /* a pointer button release */
   KVR_GRAB_MOTION = 2,      /* pointer motion or entry */
   KVR_GRAB_KEY_PRESS = 3,
   KVR_GRAB_OMBREL = 4,      /* seamless mode */
   KVR_GRAB_CONSOLE = 5,
} KVRGrabType;

/* Starts the engine afresh: ungrabbed, last ungrab hard, no release. */
void KVRGrab_Init(void);
void KVRGrab_PowerOn(void);
void KVRGrab_PowerOff(void);

/* A grab is on and it is not a seamless-mode grab. */
Bool KVR_IsConsoleGrabbed(void);
/* The grab in force is a seamless-mode grab. */
Bool KVR_IsOmbrelGrab(void);
/* Not console-grabbed, and the last ungrab was a hard one. */
Bool KVR_IsUngrabbedHard(void);
/* The useOmbrelGrab preference. */
Bool KVR_UseOmbrelGrab(void);
void KVR_SetUseOmbrelGrab(Bool use);

/*
 * Starts a grab of a type into a window at a point (NULL for a seamless
 * grab) after the engine's checks; a refused grab is only logged.
 */
void KVRGrabWithChecks(uint32 type, uint32 windowId, const Point *point);
/* A console grab at the window's grab point; a motion grab at the host pointer. */
void KVR_ConsoleGrab(uint32 windowId);
void KVR_MotionGrab(uint32 windowId);
/* A seamless-mode grab on the primary window. */
void KVR_OmbrelGrab(void);
/* Gives the grab back; a hard ungrab keeps motion from grabbing again. */
void KVR_Ungrab(Bool hard);
/* Drops the grab through one release start and end. */
void KVR_ResetGrab(void);
/* Ungrabs when the poll loop or the input processing has stalled. */
void KVR_UngrabIfHung(void);

/*
 * Begins (start TRUE) or ends a grab release period, during which the user
 * has the host keyboard and mouse back whatever the guest asks. Any
 * thread, the panic path too.
 */
void KVRGrab_Release(Bool start);

#ifdef __cplusplus
}
#endif

#endif /* KVR_GRAB_H */
