/*
 * kvrRoleCommon.cpp --
 *
 *    The role dispatch: every operation the core asks of the role selects
 *    its implementation by the role id, the protocol number of the command
 *    line. The remote VNC client role (2) is the only one; its operations
 *    go to the VNC client and to the role's database glue.
 *
 *    The role's input queue takes copies of input states from any thread
 *    and drains them on the core thread into key and pointer events. Its
 *    slots are allocated once at power-on; a full queue drops the state,
 *    so producers ask KVRRole_CanQueueInput first. A queued copy never
 *    carries the producer's overflow chain, which stays the producer's.
 */

#include <cstring>
#include <memory>

#include "kvrRole.h"
#include "kvr.h"
#include "kvrGamingMouse.h"
#include "kvrInput.h"
#include "kvrInputState.h"
#include "kvrRemoteVmdb.h"
#include "kvrRendererCaps.h"
#include "kvrRoleMain.h"
#include "kvrX.h"
#include "kvncClient.h"
#include "hidKeymap.h"
#include "log.h"
#include "pollLoop.h"
#include "renderMain.h"
#include "userlock.h"
#include "vm_assert.h"

namespace {

struct KVRRoleCommonState {
   Bool absoluteMouse;
   Bool relativeMouse;
   Bool forcedRelativeMouse;
   Bool tabletAvailable;
   KVRInputTracker tracker;
   MXUserExclLock *queueLock;
   std::unique_ptr<KVRInputState[]> slots;   /* a ring of KVR_ROLE_INPUT_QUEUE_MAX */
   uint32 head;
   int32 count;
   Bool drainScheduled;
   Bool poweredOn;
};

KVRRoleCommonState roleCommon;


int32
KVRRoleId(void)
{
   return KVRRoleMain_Options()->protocol;
}


Bool
KVRRoleIsRemote(void)
{
   return KVRRoleId() == KVR_ROLE_REMOTE;
}


/* The drain sends only for the remote role; any other one is a fault. */
void
KVRRoleCheckSender(void)
{
   switch (KVRRoleId()) {
   case KVR_ROLE_REMOTE:
      break;
   case KVR_ROLE_UNIMPLEMENTED:
      NOT_IMPLEMENTED();
   default:
      NOT_REACHED();
   }
}


void
KVRRoleSendKey(KVRKey key, Bool down)
{
   KVRRoleCheckSender();
   uint16 scanCode = HIDKeymap_UsageToScancode(key);
   if (scanCode != 0) {
      KVNCClient_SendKeyEvent(scanCode, down);
   }
}


void
KVRRoleSendPointer(const KVRPointerEvent *event)
{
   KVRRoleCheckSender();
   KVNCClient_SendPointerEvent(event);
}


/* One state out of the queue, on the core thread. */
void
KVRRoleHandleState(KVRInputState *state)
{
   switch (state->type) {
   case KVR_INPUT_KEYBOARD:
      KVRInputSource_DispatchKeyChanges(&roleCommon.tracker, state, KVRRoleSendKey);
      break;
   case KVR_INPUT_POINTER:
      if ((state->deviceFlags & 0x20) == 0) {
         KVRInputSource_DispatchPointer(&roleCommon.tracker, state, KVRRoleSendPointer, TRUE);
      }
      break;
   default:
      NOT_REACHED();
   }
   KVRInputState_FreeOverflow(state);
}


void
KVRRoleDrain(void *clientData)
{
   KVRRoleCommonState *rc = &roleCommon;
   KVRInputState state;

   (void)clientData;
   KVRLock_Acquire();
   MXUser_AcquireExclLock(rc->queueLock);
   rc->drainScheduled = FALSE;
   while (rc->count > 0) {
      memcpy(&state, &rc->slots[rc->head], sizeof state);
      rc->head = (rc->head + 1) % KVR_ROLE_INPUT_QUEUE_MAX;
      rc->count--;
      MXUser_ReleaseExclLock(rc->queueLock);
      KVRRoleHandleState(&state);
      MXUser_AcquireExclLock(rc->queueLock);
   }
   MXUser_ReleaseExclLock(rc->queueLock);
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


void
KVRRoleDone(KVRRoleDoneFn done, void *data, Bool ok)
{
   if (done != NULL) {
      done(data, ok, NULL);
   }
}

} // namespace


Bool
KVRRole_PowerOn(void)
{
   KVRRoleCommonState *rc = &roleCommon;

   if (!KVRRoleIsRemote()) {
      return FALSE;
   }
   rc->absoluteMouse = FALSE;
   rc->relativeMouse = FALSE;
   rc->forcedRelativeMouse = FALSE;
   rc->tabletAvailable = FALSE;
   rc->head = 0;
   rc->count = 0;
   rc->drainScheduled = FALSE;
   KVRInputSource_InitTracker(&rc->tracker);
   rc->queueLock = MXUser_CreateExclLock("kvrRemoteInputQueueLock", 2000);
   MXUser_AcquireExclLock(rc->queueLock);
   rc->slots.reset(new (std::nothrow) KVRInputState[KVR_ROLE_INPUT_QUEUE_MAX]);
   Bool ok = rc->slots != nullptr;
   MXUser_ReleaseExclLock(rc->queueLock);
   if (!ok) {
      Log_Warning("KVR-RoleRemote: Failed to PowerOn KVRRoleCommon!\n");
      MXUser_DestroyExclLock(rc->queueLock);
      rc->queueLock = NULL;
      return FALSE;
   }
   rc->absoluteMouse = TRUE;
   rc->poweredOn = TRUE;
   return TRUE;
}


void
KVRRole_PowerOff(void)
{
   KVRRoleCommonState *rc = &roleCommon;

   if (!rc->poweredOn) {
      return;
   }
   Poll_RemoveRealTimeCallback(KVRRoleDrain, NULL, FALSE);
   KVRInputSource_ResetTracker(&rc->tracker);
   MXUser_AcquireExclLock(rc->queueLock);
   rc->slots.reset();
   rc->count = 0;
   rc->head = 0;
   rc->drainScheduled = FALSE;
   MXUser_ReleaseExclLock(rc->queueLock);
   MXUser_DestroyExclLock(rc->queueLock);
   rc->queueLock = NULL;
   rc->poweredOn = FALSE;
}


Bool
KVRRole_InitDatabase(void)
{
   return KVRRoleIsRemote() ? KrVmdb_Init() : TRUE;
}


void
KVRRole_ExitDatabase(void)
{
   if (KVRRoleIsRemote()) {
      KrVmdb_Exit();
   }
}


Bool
KVRRole_InstallMsgCallbacks(void)
{
   return KVRRoleMain_InstallMsgCallbacks();
}


void
KVRRole_Exit(void)
{
}


void
KVRRole_QueueInputState(const KVRInputState *state)
{
   KVRRoleCommonState *rc = &roleCommon;

   if (!rc->poweredOn) {
      return;
   }
   MXUser_AcquireExclLock(rc->queueLock);
   if (rc->count < KVR_ROLE_INPUT_QUEUE_MAX) {
      KVRInputState *slot = &rc->slots[(rc->head + (uint32)rc->count) % KVR_ROLE_INPUT_QUEUE_MAX];
      if (state != NULL) {
         memcpy(slot, state, sizeof *slot);
      }
      slot->next = NULL;
      rc->count++;
   }
   if (!rc->drainScheduled) {
      rc->drainScheduled = TRUE;
      Poll_AddRealTimeCallback(KVRRoleDrain, NULL, 0, FALSE, NULL);
   }
   MXUser_ReleaseExclLock(rc->queueLock);
}


void
KVRRole_QueueKeyState(const KVRInputState *state)
{
   KVRRole_QueueInputState(state);
}


void
KVRRole_QueuePointerState(const KVRInputState *state)
{
   KVRRole_QueueInputState(state);
}


Bool
KVRRole_CanQueueInput(void)
{
   KVRRoleCommonState *rc = &roleCommon;

   if (!rc->poweredOn) {
      return FALSE;
   }
   MXUser_AcquireExclLock(rc->queueLock);
   Bool room = rc->count < KVR_ROLE_INPUT_QUEUE_MAX;
   MXUser_ReleaseExclLock(rc->queueLock);
   return room;
}


void
KVRRole_SetTopology(const Rect *rects, uint32 count, KVRRoleDoneFn done, void *data)
{
   if (KVRRoleIsRemote() && count > 0 && count <= 0xFFFF) {
      KVNCClient_SendTopology((uint16)count, rects);
      KVRRoleDone(done, data, TRUE);
      return;
   }
   KVRRoleDone(done, data, FALSE);
}


void
KVRRole_SetResolution(uint32 width, uint32 height, KVRRoleDoneFn done, void *data)
{
   Rect rect = { 0, 0, (int32)width, (int32)height };

   KVRRole_SetTopology(&rect, 1, done, data);
}


void
KVRRole_SetTopologyModes(uint32 command, uint32 screen, const KVRRoleMode *modes,
                         uint32 count, KVRRoleDoneFn done, void *data)
{
   (void)command;
   (void)screen;
   (void)modes;
   (void)count;
   KVRRoleDone(done, data, FALSE);
}


void
KVRRole_SendGrab(int32 x, int32 y)
{
   if (KVRRoleIsRemote()) {
      KVNCClient_SendGrab(x, y);
   }
}


void
KVRRole_SendUngrab(void)
{
   if (KVRRoleIsRemote()) {
      KVNCClient_SendUngrab();
   }
}


void
KVRRole_SendSelection(const char *text, uint32 length)
{
   if (KVRRoleIsRemote()) {
      KVNCClient_SendSelection(text, MIN(length, (uint32)KVR_ROLE_MAX_SELECTION));
   }
}


uint8
KVRRole_GetDelayableMods(void)
{
   /* Left and Right Alt and GUI among the modifier bits. */
   return 0xcc;
}


Bool
KVRRole_SupportsAbsoluteMouse(void)
{
   return roleCommon.absoluteMouse;
}


Bool
KVRRole_SupportsRelativeMouse(Bool orForced)
{
   return orForced && roleCommon.forcedRelativeMouse ? TRUE : roleCommon.relativeMouse;
}


void
KVRRole_SetMouseCaps(uint32 caps, uint32 hints)
{
   KVRRoleCommonState *rc = &roleCommon;

   rc->absoluteMouse = (caps & 0xFF) != 0;
   rc->relativeMouse = (caps & 0xFF00) != 0;
   rc->forcedRelativeMouse = (caps & 0xFF0000) != 0;
   KrVmdb_SetSupportedMouseMode(rc->absoluteMouse, rc->relativeMouse);
   KVRGamingMouse_SetRemoteMouseCaps((uint16)hints);
}


void
KVRRole_SetTabletAvailable(Bool available)
{
   roleCommon.tabletAvailable = available;
   KrVmdb_SetTabletAvailable(available);
}


Bool
KVRRole_IsTabletAvailable(void)
{
   return roleCommon.tabletAvailable;
}


void
KVRRole_ReleaseScreenSurfaces(void)
{
   if (KVRRoleIsRemote()) {
      KVRLock_Acquire();
      KVNCClient_ReleaseScreenSurfaces();
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   }
}


void
KVRRole_RecreateScreenSurfaces(void)
{
   if (KVRRoleIsRemote()) {
      KVRLock_Acquire();
      KVNCClient_RecreateScreenSurfaces();
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   }
}


void
KVRRole_GetSVGA3dDevCaps(SVGA3dDeviceCaps *caps)
{
   KVRCaps_ToDevCaps(caps, RenderMain_GetFullCaps());
}


void
KVRRole_CheckHostEvents(Bool flush)
{
   KVRX_CheckEvents(flush);
}


void
KVRRole_FrameFlush(void)
{
   KVNCClient_FlushUpdates();
}


Bool
KVRRole_ScreensFilled(void)
{
   return KVNCClient_ScreensFilled();
}


void
KVRRole_Tick(void)
{
   KVNCClient_KeepAliveTick();
}


Bool
KVRRole_AllowUnsafeFeatures(void)
{
   return FALSE;
}


void
KVRRole_GetTypematicMinimum(uint32 *delayUs, uint32 *periodUs)
{
   if (KVRRoleIsRemote()) {
      KrVmdb_GetTypematicMinimum(delayUs, periodUs);
   } else {
      *delayUs = 0;
      *periodUs = 0;
   }
}
