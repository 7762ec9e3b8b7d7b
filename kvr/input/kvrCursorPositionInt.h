/*
 * kvrCursorPositionInt.h --
 *
 *    The cursor-position record, for the module and its tests.
 */

#ifndef KVR_CURSOR_POSITION_INT_H
#define KVR_CURSOR_POSITION_INT_H

#include "kvrCursorPosition.h"
#include "swbCursor.h"
#include "userlock.h"

enum KVRCursorSource : uint32 {
   KVR_CURSOR_SRC_HOST = 0,
   KVR_CURSOR_SRC_GRAB_POINT = 1,
   KVR_CURSOR_SRC_GUEST = 2,
   KVR_CURSOR_SRC_ABS_POINTER = 3,
   KVR_CURSOR_SRC_NONE = 4,
};

/* Events of a source without host motion after which it takes over. */
#define KVR_CURSOR_TAKEOVER_EVENTS 7

struct KVRCursorPosRecord {
   MXUserExclLock *lock;
   uint32 currentWindow;

   Point hostPoint;
   Point hostDesktopPoint;
   uint8 hostValid;
   uint64 hostMotionTimeUS;

   Point grabPoint;
   uint32 grabPointScreen;
   uint8 grabPointValid;

   Point guestCursorPoint;
   uint32 guestCursorScreen;
   uint8 guestCursorShown;
   uint8 guestCursorValid;
   uint64 guestCursorTimeUS;
   uint8 cursorSpot;

   KVRAbsPointerPosition absPointer;
   uint8 absPointerPolled;

   uint64 grabPointEvents;
   uint64 guestCursorEvents;
   uint64 absPointerEvents;
   uint32 activeSource;

   SWBCursorState lastHanded;
   uint32 updateScheduled;   /* 0 none, else the delay it was registered with + 1 */

   uint8 buttonsHeld;
   uint8 keysHeld;
   uint8 seamlessGrabEvent;
   uint8 entered;
   uint8 grabPointResync;
   uint8 lastMotionAbsolute;

   uint64 dndAttemptTimeUS;
   uint8 allowButtonDownMotionUngrab;
   uint8 motionUngrabScheduled;

   uint8 enabled;
   uint8 powered;
};

extern KVRCursorPosRecord kvrCursorPos;

/* Whether a state holds an entry of the host devices (only buttons, with buttonsOnly). */
Bool KVRInputStateHasDeviceEntry(KVRInputState *state, Bool buttonsOnly);

#endif /* KVR_CURSOR_POSITION_INT_H */
