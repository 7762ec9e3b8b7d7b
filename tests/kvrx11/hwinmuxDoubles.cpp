/*
 * hwinmuxDoubles.cpp --
 *
 *    The presentation multiplexer's lookups and host-connected flag for
 *    the X layer's own tests, answered from xDoubles; the multiplexer's
 *    tests link the real one instead.
 */

#include "fakeCore.h"
#include "kvrHWinMux.h"
#include "xDoubles.h"


Bool
KVRHWinMux_GetHostWindow(uint32 windowId, uint64 *hostWindow, uint64 *drawable)
{
   auto it = xDoubles.hostWindows.find(windowId);
   bool found = xDoubles.hasBackend && it != xDoubles.hostWindows.end();
   if (hostWindow != NULL) {
      *hostWindow = found ? it->second.first : 0;
   }
   if (drawable != NULL) {
      *drawable = found ? it->second.second : 0;
   }
   return found;
}


uint32
KVRHWinMux_FindWindowByHostWindow(uint64 handle)
{
   if (!xDoubles.hasBackend) {
      return ~0u;
   }
   for (const auto &w : xDoubles.hostWindows) {
      if (w.second.first == handle || w.second.second == handle) {
         return w.first;
      }
   }
   return ~0u;
}


Bool
KVRHWinMux_IsHostConnected(void)
{
   return xDoubles.hostConnected;
}


void
KVRHWinMux_SetHostDisconnected(void)
{
   FakeCore_Record("KVRHWinMux_SetHostDisconnected()");
   xDoubles.hostConnected = false;
}

