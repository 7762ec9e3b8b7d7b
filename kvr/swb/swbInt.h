/*
 * swbInt.h --
 *
 *    The window builder's core record, shared by its screen, window and
 *    overlay code.
 */

#ifndef SWB_INT_H
#define SWB_INT_H

#include "dynarray.h"
#include "poolList.h"
#include "rect.h"
#include "swb.h"
#include "userlock.h"

#define SWB_DATA_LOCK_RANK 2000

struct SWBCore {
   SWBScreenInfo screens[SWB_MAX_SCREENS];
   SlotArray windows;            /* SWBWindow, by window id */
   SlotArray groups;             /* uint32 head window id, by group id */
   uint32 numWindows;
   int32 numRenderingWindows;
   uint32 screenSlotsUsed;       /* one more than the highest defined id */
   PoolListPool *overlayPool;    /* 16 bitmaps per chunk */
   PoolList overlayBitmaps;      /* SWBWinOverlayBitmap */
   Rect desktopBounds;
   MXUserExclLock *swbDataLock;
   uint8 initialized;
   uint8 screensOverlap;         /* the last overlap check, for its log */
   uint32 validationLogCount;    /* throttles the validation messages */
};

extern SWBCore swbCore;

/* Holds swbDataLock for a scope. */
class SWBDataLock {
public:
   SWBDataLock() { MXUser_AcquireExclLock(swbCore.swbDataLock); }
   ~SWBDataLock() { MXUser_ReleaseExclLock(swbCore.swbDataLock); }
   SWBDataLock(const SWBDataLock &) = delete;
   SWBDataLock &operator=(const SWBDataLock &) = delete;
};

/* Whether "loglevel.kvrSWB" asks for the module's extra log lines. */
Bool SWBLogDetail(void);

#endif /* SWB_INT_H */
