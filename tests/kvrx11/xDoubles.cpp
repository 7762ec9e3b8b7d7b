/*
 * xDoubles.cpp --
 *
 *    The recording stand-ins of xDoubles.h.
 */

#include <string.h>

#include "fakeCore.h"
#include "kvrXServices.h"
#include "xDoubles.h"

XDoubles xDoubles;


void
XDoubles_Reset(void)
{
   xDoubles = XDoubles{};
   XDoubles_RemoveWindows();
}


char *
KVRVmdb_X11GetDisplay(void)
{
   FakeCore_Record("KVRVmdb_X11GetDisplay()");
   return xDoubles.vmdbDisplay.empty() ? NULL : strdup(xDoubles.vmdbDisplay.c_str());
}


void
SWBVmdb_SetWindowRendering(uint32 windowId)
{
   FakeCore_Record("SWBVmdb_SetWindowRendering(%u)", windowId);
}
