/*
 * kvrXInt.h --
 *
 *    Shared between the files of the X11 main module.
 */

#ifndef KVR_X_INT_H
#define KVR_X_INT_H

#include "vm_basic_types.h"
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

/* The log level word of level 0 (info) or 1 to 15 (debug n) in a log module. */
static inline uint32
KVRXModuleLogLevelWord(uint32 module, uint32 level)
{
   uint32 logLevel = level == 0 ? (uint32)LOG_LEVEL_INFO
                                : (level > 15 ? (uint32)LOG_LEVEL_DEBUG_15
                                              : level + (uint32)LOG_LEVEL_DEBUG);
   return LOG_LEVEL_WORD(module, logLevel);
}

/* The same in module "kvr". */
static inline uint32
KVRXLogLevelWord(uint32 level)
{
   return KVRXModuleLogLevelWord(LOG_MODULE_KVR, level);
}

/* Level 0 logs at info, 1 to 15 at that debug level, in module "kvr". */
void KVRX_Log(uint32 level, const char *fmt, ...) PRINTF_LIKE(2, 3);

/* A warning in module "kvr". */
void KVRX_Warning(const char *fmt, ...) PRINTF_LIKE(1, 2);

/* Routes one event of the console display. */
void KVRXDispatchEvent(Display *display, XEvent *event);
/* The clipboard's handlers of the console display's events. */
void KVRXSelection_HandlePropertyNotify(XPropertyEvent *event);
void KVRXSelection_HandleSelectionNotify(XSelectionEvent *event);
void KVRXSelection_HandleSelectionRequest(XSelectionRequestEvent *event);

/* Defines the cursor on the presentation window of every window that takes the pointer. */
void KVRXDefineCursorOnWindows(Display *display, Cursor cursor);

#endif /* KVR_X_INT_H */
