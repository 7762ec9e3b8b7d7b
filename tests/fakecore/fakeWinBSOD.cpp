/*
 * fakeWinBSOD.cpp --
 *
 *    The fake core's stop-screen detector listener, in a file of its own:
 *    a test that links the real detector before the fake core never pulls
 *    this one in.
 */

#include "fakeCore.h"

void
WinBSOD_ScreenChanged(const SWBScreenInfo *screen, uint32 event)
{
   FakeCore_Record("WinBSOD_ScreenChanged(0x%x)", event);
   if (fakeCore.hooks.winBSODScreenChanged) {
      fakeCore.hooks.winBSODScreenChanged(screen, event);
   }
}
