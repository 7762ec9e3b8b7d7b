/*
 * Recording doubles of what the VNC client calls beyond the fake core:
 * the role's exit and disconnection reports, the control manager's
 * server-connection notices, the guest cursor tracking, the guest LEDs
 * and the X layer's selection ownership. Each records its call in the
 * fake core's call list.
 */

#include "fakeCore.h"
#include "kvrControlMgr.h"
#include "kvrCursorPosition.h"
#include "kvrRoleMain.h"
#include "kvrX.h"

void
KVRRoleMain_RequestExit(void)
{
   FakeCore_Record("KVRRoleMain_RequestExit()");
}


void
KVRRoleMain_Disconnected(int32 error)
{
   FakeCore_Record("KVRRoleMain_Disconnected(%d)", error);
}


void
KVRControlMgr_NotifyRKVRConnected(void)
{
   FakeCore_Record("KVRControlMgr_NotifyRKVRConnected()");
}


void
KVRControlMgr_NotifyRKVRDisconnected(uint32 error)
{
   FakeCore_Record("KVRControlMgr_NotifyRKVRDisconnected(%u)", error);
}


void
KVRCursorPosition_SetGuestCursorPos(const Point *point, uint32 screenId)
{
   FakeCore_Record("KVRCursorPosition_SetGuestCursorPos(%d,%d,%d)", point->x, point->y,
                   (int32)screenId);
}


void
KVRCursorPosition_EnableGrabPointResync(void)
{
   FakeCore_Record("KVRCursorPosition_EnableGrabPointResync()");
}


void
KVR_SetGuestLEDs(uint32 leds)
{
   FakeCore_Record("KVR_SetGuestLEDs(0x%x)", leds);
}


void
KVRCursorPosition_SetGuestCursorVisible(Bool shown)
{
   FakeCore_Record("KVRCursorPosition_SetGuestCursorVisible(%d)", shown);
}


void
KVRCursorPosition_SetCursorSpot(Bool on)
{
   FakeCore_Record("KVRCursorPosition_SetCursorSpot(%d)", on);
}


void
KVRX_OwnSelection(void)
{
   FakeCore_Record("KVRX_OwnSelection()");
}
