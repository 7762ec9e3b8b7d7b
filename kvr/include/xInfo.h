/*
 * xInfo.h --
 *
 *    What the display process knows of the console display's X server,
 *    learnt when the presentation multiplexer connects to the host, and
 *    the X error and I/O-error handlers.
 */

#ifndef X_INFO_H
#define X_INFO_H

#include <time.h>

#include "vm_basic_types.h"
#include "xConnection.h"
#include "xlibHeaders.h"

typedef struct XInfo {
   Bool open;
   const char *displayName;
   Display *display;
   Window root;
   XWindowAttributes rootAttributes;
   Bool local;                         /* displayName begins with ':' */
   int xineramaScreens;
   Bool consoleReferenced;
   XConnectionErrorRecord lastError;
   XModifierKeymap *emptyModmap;       /* 3 keys per modifier, all 0 */
   XModifierKeymap *defaultModmap;     /* 4 keys per modifier */
   Cursor invisibleCursor;
   Cursor currentCursor;
   time_t lastUserTime;
   Bool treatAsXOrg;
   uint32 vendorRelease;
   Bool xkbPresent;
   int xkbOpcode, xkbEventBase, xkbErrorBase, xkbMajor, xkbMinor;
   Atom scrollLockAtom, numLockAtom, capsLockAtom;
   Bool xtestPresent;
   int xtestEventBase, xtestErrorBase, xtestMajor, xtestMinor;
   uint32 printErrors;                 /* while non-zero every X error is logged */
} XInfo;

extern XInfo xinfo;

/* 1 when the console display's server can be used, else 0 (closed again). */
int XInfo_Open(void);
void XInfo_Close(void);

/* The handlers the Xlib layer installs for the life of the process. */
int XInfo_ErrorHandler(Display *display, XErrorEvent *event);
int XInfo_IOErrorHandler(Display *display);

#endif /* X_INFO_H */
