/*
 * swbDoubles.cpp --
 *
 *    Recording listeners in the place of the input stages (cursor
 *    position, host cursor, gaming mouse) and the presentation
 *    multiplexer, which the window builder announces its screen, window
 *    and cursor changes to. They stay recorders on purpose: the window
 *    builder's tests check the order of those calls, after the
 *    compositors' and the database glue's, and the lock held in each,
 *    which the real modules do not show. Each call lands in the fake
 *    core's call list with the screen or window id and the event.
 */

#include "fakeCore.h"
#include "kvr.h"
#include "swbDoubles.h"
#include "kvrRenderRecord.h"
#include "swbListeners.h"

uint64 swbDoubleDrawable = 0;
std::function<void(const SWBWindowInfo *window, uint32 mask)> swbDoubleWindowHook;
std::function<Bool(SWBWindowInfo *window, uint32 surface, Region *damage)> swbDoublePresent;

#define SCREEN_DOUBLE(name)                                                  \
   void name(const SWBScreenInfo *screen, uint32 event)                      \
   {                                                                         \
      FakeCore_Record(#name "(%u,0x%x)", screen->id, event);                 \
   }

#define WINDOW_DOUBLE(name, constness)                                       \
   void name(constness SWBWindowInfo *window, uint32 mask)                   \
   {                                                                         \
      FakeCore_Record(#name "(%u,0x%x)", window->id, mask);                  \
      if (swbDoubleWindowHook) {                                             \
         swbDoubleWindowHook(window, mask);                                  \
      }                                                                      \
   }

SCREEN_DOUBLE(KVRCursorPosition_OnScreenEvent)
#ifndef SWB_DOUBLES_REAL_RECORDER
SCREEN_DOUBLE(KVRRenderRecord_OnScreenChange)
#endif

WINDOW_DOUBLE(KVRHWinMux_OnWindowEvent, )
WINDOW_DOUBLE(KVRCursorPosition_OnWindowEvent, const)
WINDOW_DOUBLE(KVRHostCursor_OnWindowEvent, const)


Bool
KVRHWinMux_GetHostWindow(uint32 windowId, uint64 *hostWindow, uint64 *drawable)
{
   FakeCore_Record("KVRHWinMux_GetHostWindow(%u)", windowId);
   if (hostWindow != NULL) {
      *hostWindow = 0;
   }
   if (drawable != NULL) {
      *drawable = swbDoubleDrawable;
   }
   return swbDoubleDrawable != 0;
}


#define CURSOR_DOUBLE(name)                                                  \
   void name(void)                                                           \
   {                                                                         \
      FakeCore_Record(#name "()%s",                                          \
                      MXUser_IsExclLockHeld(kvrLocks.kvrInputLock) ? " input-locked" : ""); \
   }

CURSOR_DOUBLE(KVRGamingMouse_OnCursorChange)
CURSOR_DOUBLE(KVRHostCursor_OnCursorDefine)
CURSOR_DOUBLE(KVRHostCursor_OnCursorStateChange)


Bool
KVRHWinMux_Present(SWBWindowInfo *window, uint32 surface, Region *damage)
{
   FakeCore_Record("KVRHWinMux_Present(%u,%u,%u)", window->id, surface, damage->numRects);
   return swbDoublePresent ? swbDoublePresent(window, surface, damage) : TRUE;
}
