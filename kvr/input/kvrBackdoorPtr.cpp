/*
 * kvrBackdoorPtr.cpp --
 *
 *    The absolute-pointer device: the grab point of the last grab and a
 *    reported absolute position, both in desktop coordinates, which the
 *    cursor-position stage takes as one of its position sources. Nothing
 *    in this process reports a position, so the record stays invalid
 *    unless a caller sets one.
 */

#include "kvr.h"
#include "kvrBackdoorPtr.h"
#include "kvrInput.h"
#include "log.h"
#include "swb.h"
#include "userlock.h"

namespace {

constexpr MX_Rank BACKDOOR_PTR_LOCK_RANK = 1993;

enum PositionChange { POSITION_UNCHANGED = 0, POSITION_CHANGED = 1, POSITION_REPORTED = 2 };

struct BackdoorPtr {
   MXUserExclLock *lock;
   uint8 powered;
   uint32 grabWindow;
   Point grabPoint;
   Point position;                   /* desktop coordinates */
   KVRAbsPointerPosition record;     /* what the cursor-position stage holds */
   uint32 changed;
};

BackdoorPtr backdoor;


/* Stores a position report (valid or not) and hands it to the cursor-position stage. */
void
Report(const Point *point, bool valid)
{
   if (backdoor.lock == NULL) {
      return;
   }
   MXUser_AcquireExclLock(backdoor.lock);
   if (valid) {
      backdoor.position = *point;
      KVR_GetTimeUS(&backdoor.record.timeUS);
   } else {
      backdoor.record.timeUS = 0;
   }
   backdoor.record.point = backdoor.position;
   backdoor.changed = POSITION_CHANGED;
   KVRAbsPointerPosition record = backdoor.record;
   MXUser_ReleaseExclLock(backdoor.lock);
   KVRCursorPosition_SetAbsolutePointer(&record, valid);
}

} // namespace


void
KVRBackdoorPtr_PowerOn(void)
{
   Log_Level(LOG_LEVEL_WORD(LOG_MODULE_KVR_INPUT, LOG_LEVEL_DEBUG + 1),
             "KVRBackdoorPtr: Powering on KVRBackdoorPtr\n");
   backdoor = {};
   backdoor.lock = MXUser_CreateExclLock("kvrBackdoorPtrLock", BACKDOOR_PTR_LOCK_RANK);
   backdoor.grabWindow = KVR_INPUT_NONE;
   backdoor.position = { -100, -100 };
   backdoor.record.point = backdoor.position;
   backdoor.changed = POSITION_UNCHANGED;
   backdoor.powered = 1;
}


void
KVRBackdoorPtr_PowerOff(void)
{
   if (backdoor.lock != NULL) {
      MXUser_DestroyExclLock(backdoor.lock);
   }
   backdoor = {};
}


void
KVRBackdoorPtr_SetGrabPoint(uint32 windowId, const Point *point)
{
   if (backdoor.lock == NULL) {
      return;
   }
   MXUser_AcquireExclLock(backdoor.lock);
   backdoor.grabWindow = windowId;
   backdoor.grabPoint = *point;
   Point desktop;
   if (SWB_WindowToDesktopPoint(windowId, point, &desktop)) {
      backdoor.position = desktop;
   } else {
      Log_Info("KVRBackdoorPtr: Failed to map grab point to virtual coordinates.\n");
   }
   MXUser_ReleaseExclLock(backdoor.lock);
}


void
KVRBackdoorPtr_ClearGrabPoint(void)
{
   if (backdoor.lock != NULL) {
      MXUser_AcquireExclLock(backdoor.lock);
      backdoor.grabWindow = KVR_INPUT_NONE;
      MXUser_ReleaseExclLock(backdoor.lock);
   }
   KVRCursorPosition_ClearGrabWindow();
}


void
KVRBackdoorPtr_SetPosition(const Point *point)
{
   Report(point, true);
}


void
KVRBackdoorPtr_ClearPosition(void)
{
   Report(NULL, false);
}
