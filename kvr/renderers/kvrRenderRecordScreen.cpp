/*
 * kvrRenderRecordScreen.cpp --
 *
 *    The recorder's screen listener, in a file of its own so that a
 *    program linking a stand-in of the listener does not pull in a
 *    second one.
 */

#include "kvrRenderRecord.h"

void
KVRRenderRecord_OnScreenChange(const SWBScreenInfo *screen, uint32 event)
{
   (void)screen;
   (void)event;
   if (kvrRenderRecordState.active) {
      KVRRenderRecordWriteScreens();
   }
}
