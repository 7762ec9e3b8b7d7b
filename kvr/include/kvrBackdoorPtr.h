/*
 * kvrBackdoorPtr.h --
 *
 *    The absolute-pointer device: it keeps the grab point and a reported
 *    absolute position, in desktop coordinates, for the cursor-position
 *    stage. Core thread; kvrBackdoorPtrLock (1993) guards it.
 */

#ifndef KVR_BACKDOOR_PTR_H
#define KVR_BACKDOOR_PTR_H

#include "rect.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A reported absolute position and the monotonic time (microseconds) it was reported; 0 none. */
typedef struct KVRAbsPointerPosition {
   Point point;
   uint64 timeUS;
} KVRAbsPointerPosition;

void KVRBackdoorPtr_PowerOn(void);
void KVRBackdoorPtr_PowerOff(void);

/* The window and window point a grab starts at; the position follows it. */
void KVRBackdoorPtr_SetGrabPoint(uint32 windowId, const Point *point);
void KVRBackdoorPtr_ClearGrabPoint(void);

/* Reports a desktop position, or that there is none. */
void KVRBackdoorPtr_SetPosition(const Point *point);
void KVRBackdoorPtr_ClearPosition(void);


/* What the cursor-position stage takes of this device. */
void KVRCursorPosition_ClearGrabWindow(void);
/* The position record, valid when count is set (then an absolute-pointer event counts). */
void KVRCursorPosition_SetAbsolutePointer(const KVRAbsPointerPosition *position, Bool count);

#ifdef __cplusplus
}
#endif

#endif /* KVR_BACKDOOR_PTR_H */
