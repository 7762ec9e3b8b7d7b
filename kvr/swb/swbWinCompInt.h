/*
 * swbWinCompInt.h --
 *
 *    The window compositor's state: one record per SWB window id.
 */

#ifndef SWB_WIN_COMP_INT_H
#define SWB_WIN_COMP_INT_H

#include "dynarray.h"
#include "rasterCursor.h"
#include "swbWinComp.h"
#include "vmregion.h"

typedef struct SWBWinCompOverlay {
   uint32 surface;
   uint8 defined;
   uint8 drawn;              /* drawn in the last frame at lastRect */
   Rect lastRect;            /* points */
} SWBWinCompOverlay;

typedef struct SWBWinCompWindow {
   uint32 windowId;          /* SWB_INVALID_ID after a reset */
   uint32 windowSurface;     /* A8R8G8B8, the host window in pixels */
   uint8 active;
   int32 directScreen;       /* presented from this screen, -1 none */
   uint8 ownImage;           /* composed into windowSurface */
   Region damage;            /* to recompose, window pixels */
   Region presentDamage;     /* to present */
   Region clipRegion;
   uint8 hasClipRegion;
   Rect cursorRect;          /* where the software cursor was drawn */
   uint8 softCursorEnabled;
   uint8 cursorRectPending;
   uint8 scaled;
   uint8 fractionalScale;
   SWBWinCompOverlay overlays[SWB_NUM_OVERLAYS];
   uint32 cursorAndSurface, cursorXorSurface, cursorAlphaSurface;
   uint8 cursorCached, hasAnd, hasXor, hasAlpha;
   uint64 lastPresentUs;
   Rect debugTextRect;
   uint8 debugTextPending;
   uint8 missingLogged;      /* a rendering window found without this record */
} SWBWinCompWindow;

typedef struct SWBWinCompState {
   uint8 poweredOn;
   SlotArray windows;        /* SWBWinCompWindow, by window id */
   RasterCursorImage *cursor;
   uint8 softCursorDefault;
   int64 minPresentIntervalUs;
   uint32 fontSurface;
} SWBWinCompState;

extern SWBWinCompState swbWinComp;

#endif /* SWB_WIN_COMP_INT_H */
