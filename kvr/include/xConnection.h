/*
 * xConnection.h --
 *
 *    The display process's connections to the X server: the console
 *    display (host windows and host input) and the rendering display
 *    (GLX). Both share one connection when they reach the same server.
 *    Every X connection is given a descriptor below 1024 from a stock of
 *    reserved low descriptors.
 */

#ifndef X_CONNECTION_H
#define X_CONNECTION_H

#include "vm_basic_types.h"
#include "xlibHeaders.h"

/* The first five words of an XErrorEvent. */
typedef struct XConnectionErrorRecord {
   int type;
   Display *display;
   XID resourceid;
   unsigned long serial;
   unsigned char error_code;
   unsigned char request_code;
   unsigned char minor_code;
} XConnectionErrorRecord;

typedef struct XConnectionDisplay {
   Display *display;
   XConnectionErrorRecord lastError;
   uint32 shareCount;     /* slots using this connection: 1 or 2 */
} XConnectionDisplay;

typedef struct XConnectionRef {
   XConnectionDisplay *connection;
   uint32 refs;
} XConnectionRef;

/* Results of XOpenDisplayWrapper. */
enum {
   XCONNECTION_OPENED = 0,
   XCONNECTION_NO_FD = 1,
   XCONNECTION_FAILED = 2,
};

void XConnection_Init(void);
void XConnection_Exit(void);

/* Reserves up to n more low descriptors; answers how many it added. */
uint32 XConnectionReserveFds(uint32 n);
uint32 XConnectionCountReservedFds(void);
/* Opens a display on a reserved descriptor; XCONNECTION_* result. */
int XOpenDisplayWrapper(const char *name, Display **display);
/*
 * Fills slot with a connection for name, sharing other's when both reach
 * the same server. slot->refs is 1 on return; no connection when none
 * could be made.
 */
void XConnectionCompareDisplays(XConnectionRef *slot, const char *name,
                                XConnectionRef *other);

Bool XConnection_ReferenceConsoleDisplay(void);
void XConnection_UnreferenceConsoleDisplay(void);
Bool XConnection_ReferenceRenderingDisplay(const char *name);
void XConnection_UnreferenceRenderingDisplay(void);
Display *XConnection_GetConsoleDisplay(void);
Display *XConnection_GetRenderingDisplay(void);
XConnectionErrorRecord *XConnection_GetErrorRecord(Display *display);
/* The two slots as they stand, for diagnostics. */
const XConnectionRef *XConnection_GetConsoleRef(void);
const XConnectionRef *XConnection_GetRenderingRef(void);

/* Builds the name of the root-window property of the server comparison. */
void XConnBuildXServerPropString(void);
/* The name built; empty before. */
const char *XConnectionPropName(void);

/* "unix:0" to "unix:9", at most *count of them; *count is set to how many. */
void XConnection_BuildFallbackDisplayList(char **list, uint32 *count);
void XConnection_FreeDisplayList(char **list, uint32 count);

typedef Bool (*XConnectionDisplayTest)(Display *display, void *argument);
/*
 * TRUE when a rendering-display reference is left on a display that
 * passes test: the console display, $DISPLAY, "unix:0" ... "unix:9" or
 * kvr.x.displayStringFallback, tried in that order.
 */
Bool XConnection_FindDirectRenderingDisplay(XConnectionDisplayTest test, void *argument);

/* Level 0 logs at info, 1 to 15 at that debug level, in module "kvr". */
void XConnectionLog(uint32 level, const char *fmt, ...) PRINTF_LIKE(2, 3);

#endif /* X_CONNECTION_H */
