/*
 * kvrGamingMouse.h --
 *
 *    The mouse mode: absolute (the host pointer moves freely and its
 *    position is sent) or relative (the pointer is grabbed and motion is
 *    sent), and whether relative mode confines the pointer. The mode
 *    follows a policy, the remote side's capabilities and its hints, and is
 *    applied on the poll loop. Under kvrInputLock.
 */

#ifndef KVR_GAMING_MOUSE_H
#define KVR_GAMING_MOUSE_H

#include "kvrInputState.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum KVRGamingMousePolicy {
   KVR_GAMING_MOUSE_DYNAMIC = 1,
   KVR_GAMING_MOUSE_RELATIVE = 2,
   KVR_GAMING_MOUSE_GAMING = 3,
   KVR_GAMING_MOUSE_ABSGAMING = 4,
   KVR_GAMING_MOUSE_ABSOLUTE = 5,
} KVRGamingMousePolicy;

void KVRGamingMouse_PowerOn(void);
void KVRGamingMouse_PowerOff(void);

/* The two filter stages, around the cursor-position stage. */
Bool KVRGamingMouse_FirstPass(KVRInputState *state);
Bool KVRGamingMouse_SecondPass(KVRInputState *state);

/* The user interface's policy; a configured policy wins. */
void KVRGamingMouse_SetMode(uint32 mode);
/* The server's hints: low byte absolute, high byte constrained. */
void KVRGamingMouse_SetRemoteMouseCaps(uint16 hints);
/* The guest cursor changed; the caller holds kvrInputLock. */
void KVRGamingMouse_OnCursorChange(void);

Bool KVRGamingMouse_IsAbsoluteMode(void);
Bool KVRGamingMouse_IsConstrained(void);

#ifdef __cplusplus
}
#endif

#endif /* KVR_GAMING_MOUSE_H */
