/*
 * kvrCursorPosition.h --
 *
 *    Where the pointer is: the host pointer, a grab point, the guest
 *    cursor the server reports and the absolute-pointer device, of which
 *    one is the active source. Its filter stage gives pointer states their
 *    window and window-relative point, keeps the guest cursor at the
 *    active position and releases the grab when the pointer leaves the
 *    window in absolute mode.
 *
 *    Locks: kvrCursorPosLock (1994), taken inside kvrInputLock; the poll
 *    callbacks take kvrLock first.
 */

#ifndef KVR_CURSOR_POSITION_H
#define KVR_CURSOR_POSITION_H

#include "kvrBackdoorPtr.h"
#include "kvrInputState.h"
#include "rect.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SWBScreenInfo SWBScreenInfo;
typedef struct SWBWindowInfo SWBWindowInfo;

/* Power-on and power-off, from the input core under kvrInputLock. */
void KVRCursorPosition_PowerOn(void);
void KVRCursorPosition_PowerOff(void);

/* The filter stage; it keeps every state. */
Bool KVRCursorPosition_Stage(KVRInputState *state);

/* The active source's position as a window and a point in it. */
Bool KVRCursorPosition_GetPosition(uint32 *windowId, Point *point);
/* The active source's position on the desktop. */
Bool KVRCursorPosition_GetDesktopPosition(Point *point);

/* A grab starts in a window at a point; FALSE when it cannot. */
Bool KVRCursorPosition_SetGrabPoint(uint32 windowId, const Point *point, Bool motionGrab);

/* The guest cursor as the server reports it (screen SWB_INVALID_ID: desktop point). */
void KVRCursorPosition_SetGuestCursorPos(const Point *point, uint32 screenId);
void KVRCursorPosition_SetGuestCursorVisible(Bool shown);
void KVRCursorPosition_SetCursorSpot(Bool on);
void KVRCursorPosition_Recompute(void);
void KVRCursorPosition_EnableGrabPointResync(void);
void KVRCursorPosition_SetAllowButtonDownMotionUngrab(Bool on);

/* Whether the host pointer grab must keep the pointer in the window. */
Bool KVRCursorPosition_ShouldConfine(Bool buttonsDown);

uint32 KVRCursorPosition_GetCurrentWindow(void);
/* The host pointer is the active source, or the guest cursor follows it closely. */
Bool KVRCursorPosition_IsLocalMouse(void);

/* Screen and window listeners. */
void KVRCursorPosition_OnWindowEvent(const SWBWindowInfo *window, uint32 mask);
void KVRCursorPosition_OnScreenEvent(const SWBScreenInfo *screen, uint32 event);

#ifdef __cplusplus
}
#endif

#endif /* KVR_CURSOR_POSITION_H */
