/*
 * kvrXServices.h --
 *
 *    What the X layer calls of modules that sit above it and have no
 *    header of their own yet: the input devices, the gaming-mouse policy,
 *    the database glue.
 */

#ifndef KVR_X_SERVICES_H
#define KVR_X_SERVICES_H

#include "vm_basic_types.h"
#include "rect.h"
#include "xlibHeaders.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SWBWindowInfo SWBWindowInfo;

/* Input devices: a key press may start a grab while input is not grabbed. */
void KVRKeyboard_GrabOnKeyPress(uint32 windowId, uint32 key, Bool down, uint8 modifiers);

/* Gaming-mouse policy: the mouse works in absolute mode. */
Bool KVRGamingMouse_IsAbsoluteMode(void);

/* Database glue. */
char *KVRVmdb_X11GetDisplay(void);
void SWBVmdb_SetWindowRendering(uint32 windowId);

#ifdef __cplusplus
}
#endif

#endif /* KVR_X_SERVICES_H */
