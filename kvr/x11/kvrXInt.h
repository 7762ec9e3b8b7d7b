/*
 * kvrXInt.h --
 *
 *    Shared between the files of the X11 main module.
 */

#ifndef KVR_X_INT_H
#define KVR_X_INT_H

#include "vm_basic_types.h"
#include "kvrX.h"
#include "log.h"
#include "xlibHeaders.h"

typedef struct KVRXState {
   Bool eventsScheduled;          /* a one-shot run of the pump is registered */
   uint64 pointerGrabSerial;
   uint64 pointerUngrabSerial;
   uint64 keyboardGrabSerial;
   uint64 keyboardUngrabSerial;
   Bool serialWarned;
   /* The selection owner and requestor window, cached. */
   uint32 selectionWindowId;      /* ~0: none */
   uint64 selectionHostWindow;
} KVRXState;

extern KVRXState kvrX;

/* Routes one event of the console display. */
void KVRXDispatchEvent(Display *display, XEvent *event);
/* The clipboard's handlers of the console display's events. */
void KVRXSelection_HandlePropertyNotify(XPropertyEvent *event);
void KVRXSelection_HandleSelectionNotify(XSelectionEvent *event);
void KVRXSelection_HandleSelectionRequest(XSelectionRequestEvent *event);

/* Defines the cursor on the presentation window of every window that takes the pointer. */
void KVRXDefineCursorOnWindows(Display *display, Cursor cursor);

#endif /* KVR_X_INT_H */
