/*
 * kvrX.h --
 *
 *    The display process's X11 main module: what the rest of the display
 *    process calls of it.
 */

#ifndef KVR_X_H
#define KVR_X_H

#include <stddef.h>

#include "vm_basic_types.h"
#include "log.h"
#include "rect.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RasterCursorImage RasterCursorImage;
typedef struct SWBWindowInfo SWBWindowInfo;

/* Lifecycle, called by the core. */
Bool KVRX_Init(void);
void KVRX_Exit(void);
void KVRX_EarlyPowerOn(void);
void KVRX_PowerOn(void);
void KVRX_PowerOff(void);

/*
 * The console display with its server information, opened when the
 * presentation multiplexer connects to the host and closed when it
 * disconnects. Non-zero on success.
 */
int KVRX_OpenConsoleDisplay(void);
void KVRX_CloseConsoleDisplay(void);

/*
 * Schedules one run of the event pump when Xlib's queue holds events of
 * the console display; with flush the display is flushed first.
 */
void KVRX_CheckEvents(Bool flush);
/* Poll callbacks: the one-shot run and the console descriptor's. */
void KVRX_HandleQueuedEvents(void *clientData);
void KVRX_HandleConnectionEvents(void);
/* The pump; the caller holds kvrHostEventsLock and kvrLock. */
void KVRX_ProcessEvents(void);

/*
 * The serial of the next request, after which events are known to have
 * been queued later than this call.
 */
uint64 KVRX_MarkSerial(void);
/* Serials before which queued pointer and key events are dropped. */
void KVRX_SetPointerGrabSerial(uint64 serial);
void KVRX_SetPointerUngrabSerial(uint64 serial);
void KVRX_SetKeyboardGrabSerial(uint64 serial);
void KVRX_SetKeyboardUngrabSerial(uint64 serial);
uint64 KVRX_GetPointerUngrabSerial(void);

/* Moves the host pointer to a window point; the marked serial, 0 on failure. */
uint64 KVRX_WarpPointer(uint32 windowId, const Point *point);
void KVRX_QueryPointer(Point *point);
Bool KVRX_IsPointerOverWindow(void *unused, uint32 windowId);
void KVRX_GetWindowRootOrigin(const SWBWindowInfo *window, int32 *x, int32 *y);
void KVRX_SyncDisplays(void);
void KVRX_InjectHostKey(uint32 usage, Bool press);
void KVRX_UpdateUserTime(void);
void KVRX_FakeUserActivity(void);

/*
 * The clipboard: asks the host's PRIMARY or CLIPBOARD owner for its text
 * for the guest; owns or gives up both selections as the guest text is
 * set or cleared; the host window used as owner and requestor, or 0.
 */
void KVRX_RequestSelection(void);
void KVRX_OwnSelection(void);
uint64 KVRX_SelectionWindow(void);

/* Host cursors. TRUE when the host cursor was set. */
Bool KVRX_SetHostCursor(const RasterCursorImage *image);
Bool KVRX_SupportsARGBCursor(void);
/* 0 (None) gives the default cursor with kvr.showCursor, else the invisible one. */
void KVRX_DefineCursor(unsigned long cursor);

/*
 * Makes the whole pages of [address, address + length) read-only, or
 * readable and writable again; address must be page-aligned. Guards the
 * tables of operations that may only change at well-defined moments.
 * FALSE when the kernel refuses.
 */
Bool KVRX_SetPageProtection(void *address, size_t length, Bool readOnly);

#ifdef __cplusplus
}
#endif

/*
 * The X layer's log, which the presentation back ends and the multiplexer
 * that reach the host through it share.
 */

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

#endif /* KVR_X_H */
