/*
 * kvrHostCursor.h --
 *
 *    How the guest's cursor is shown over the windows: as the host's own
 *    cursor carrying the guest shape, or as a software cursor that the
 *    window compositor draws, in one window or in all; and the conversion
 *    of pointer positions to a guest screen just before states leave the
 *    input chain. Core thread, under kvrInputLock.
 */

#ifndef KVR_HOST_CURSOR_H
#define KVR_HOST_CURSOR_H

#include "kvrInputState.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SWBWindowInfo SWBWindowInfo;

void KVRHostCursor_PowerOn(void);
void KVRHostCursor_PowerOff(void);
/* The filter stage; it keeps every state and only schedules the update. */
Bool KVRHostCursor_Stage(KVRInputState *state);

/* From the console manager: whether the cursor may go to the host while grabbed. */
void KVRHostCursor_SetCursorGrabAllowed(Bool allowed);
/* The cursor scale during a seamless-mode grab; the caller holds kvrInputLock. */
void KVRHostCursor_SetOmbrelCursorScale(double scale);

/* Guest-cursor and window listeners. */
void KVRHostCursor_OnCursorStateChange(void);
void KVRHostCursor_OnCursorDefine(void);
void KVRHostCursor_OnWindowEvent(const SWBWindowInfo *window, uint32 mask);

/* The coordinate conversion stage; a state that cannot be placed passes on emptied. */
void KVRCoordinateConverter_PowerOn(void);
void KVRCoordinateConverter_PowerOff(void);
Bool KVRCoordinateConverter_Stage(KVRInputState *state);

#ifdef __cplusplus
}
#endif

#endif /* KVR_HOST_CURSOR_H */
