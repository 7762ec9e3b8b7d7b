/*
 * kvrCoreInt.h --
 *
 *    The core's own state, shared by its two files: the core record (kvr)
 *    and the core thread (kvrThread).
 */

#ifndef KVR_CORE_INT_H
#define KVR_CORE_INT_H

#include "kvr.h"

/* The grab preferences, copied from the configured defaults at power-on. */
typedef struct KVRGrabPrefs {
   Bool motionUngrab;
   Bool motionGrab;
   Bool grabOnKeyPress;
   Bool grabOnMouseClick;
   Bool hideCursorOnUngrab;
   Bool ungrabIfObscured;
   Bool allowKeyboardUngrab;
   int32 delayGUIKeyUp;
   Bool hostShortcutsAreEnabled;
} KVRGrabPrefs;

typedef struct KVRCoreState {
   Bool exitFlag;
   Bool threadInLoop;
   Bool powerOnOk;
   Bool threadCreated;
   Bool go;
   Bool threadsStopped;
   uint32 guestLeds;
   Bool ledsSynced;
   uint32 lastSyncedLeds;
   int32 ledTokens;
   uint64 ledRefillTimeUs;
   Bool ledRetryPending;
   uint32 typematicRequested[2];
   uint32 typematicEffective[2];
   Bool typematicPending;
   uint64 lastInputTimeUs;
   uint64 tickTimeUs;
   uint32 tickCount;
   KVRGuestClipboard selection;
   KVRGrabPrefs grabPrefs;
   uint8 hotKeyModifiers[4];
   uint32 disabledHotkeys;
   Bool hostDisplayOpen;
} KVRCoreState;

extern KVRCoreState kvrCore;

void KVRCore_CopyGrabPrefs(void);
void KVRCore_ClearSelection(void);
void KVRCore_FreeSelection(void);
void KVRDeferredDrain(void);
void KVRDeferredDrainCallback(void *clientData);

#endif /* KVR_CORE_INT_H */
