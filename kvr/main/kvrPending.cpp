/*
 * kvrPending.cpp --
 *
 *    Stand-ins that the display program links for calls of the core into
 *    modules that are not part of it yet. Each module, when it arrives,
 *    takes its entries out of this file. Only the program links this file;
 *    the core library and the tests never do.
 *
 *    Until they arrive the core thread powers on the window builder, the
 *    X layer, the presentation multiplexer, the input pipeline and the
 *    managers, and grabs do nothing.
 */

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "kvr.h"
#include "kvrCoreCalls.h"
#include "kvrConfig.h"
#include "kvrConsoleMgr.h"
#include "kvrControlMgr.h"
#include "kvrFrame.h"
#include "kvrGrab.h"
#include "kvrRemoteVmdb.h"
#include "kvrRole.h"
#include "kvrVmdb.h"
#include "log.h"
#include "renderMainInt.h"
#include "sslVerify.h"
#include "swb.h"
#include "swbListeners.h"
#include "swbVmdb.h"
#include "util.h"
#include "vm_assert.h"
#include "vmdbCtx.h"
#include "vmdbPoll.h"
#include "winBSOD.h"

/* What the grab engine reports to the core database glue. */
void KVRVmdb_SetGrabState(uint32 state) { (void)state; }


/*
 * The core database glue, which the role's database glue starts and
 * stops: its power-on and power-off start and stop the window builder's
 * glue and the legacy view glue on a core context in the core's subtree,
 * whose changes the core thread's poll loop delivers.
 */

static char *pendingCoreNode;
static VmdbCtx *pendingCoreCtx;
static VmdbPoll *pendingCorePoll;

static void
PendingCoreCtxRelease(void)
{
   if (pendingCoreCtx != NULL) {
      Vmdb_ReleaseCtx(pendingCoreCtx);
      pendingCoreCtx = NULL;
   }
   if (pendingCorePoll != NULL) {
      pendingCorePoll->ops->Release(pendingCorePoll);
      pendingCorePoll = NULL;
   }
}


void
KVRVmdb_Init(VmdbCtx *ctx, const char *basePath, VmdbCtx *roleCtx)
{
   (void)ctx;
   (void)roleCtx;
   free(pendingCoreNode);
   pendingCoreNode = Util_StrdupOrPanic(basePath);
}


void
KVRVmdb_Exit(void)
{
   free(pendingCoreNode);
   pendingCoreNode = NULL;
}


Bool
KVRVmdb_PowerOn(void)
{
   if (pendingCoreNode == NULL) {
      /* No database: nothing to listen to. */
      return TRUE;
   }
   VmdbResult ret = KrVmdb_AllocCtx(NULL, NULL, &pendingCoreCtx);

   if (ret >= 0) {
      pendingCorePoll = VmdbPoll_Create(POLL_CS_MAIN);
      ret = pendingCorePoll != NULL ? Vmdb_AttachPoll(pendingCoreCtx, pendingCorePoll)
                                    : VMDB_E_NO_MEMORY;
   }
   if (ret >= 0) {
      ret = SWBVmdb_PowerOn(pendingCoreCtx, pendingCoreNode);
   }
   if (ret >= 0) {
      ret = SWBVmdbLegacy_PowerOn(pendingCoreCtx, pendingCoreNode);
   }
   if (ret < 0) {
      Log_Warning("KVRVmdb_PowerOn failed: ret = %d\n", ret);
      SWBVmdb_PowerOff();
      PendingCoreCtxRelease();
      return FALSE;
   }
   return TRUE;
}


Bool
KVRVmdb_PowerOff(void)
{
   if (pendingCoreCtx != NULL) {
      SWBVmdbLegacy_PowerOff(pendingCoreCtx, pendingCoreNode);
   }
   SWBVmdb_PowerOff();
   PendingCoreCtxRelease();
   return TRUE;
}


void
KVRVmdb_UpdateLocalConsole(uint64 hostWindow, uint64 nativeHandle)
{
   (void)hostWindow;
   (void)nativeHandle;
}


void KVRVmdb_RemoveLocalConsole(const SWBWindowInfo *window) { (void)window; }
void KVRVmdb_SetAttemptDnDUngrab(int32 x, int32 y) { (void)x; (void)y; }
void KVRVmdb_OnGHDnDUngrab(void) {}

KVRVmdbX11Auth *
KVRVmdb_X11GetAuth(uint32 *count)
{
   *count = 0;
   return NULL;
}


void
KVRVmdb_X11FreeAuth(KVRVmdbX11Auth *auth, uint32 count)
{
   (void)count;
   free(auth);
}


/* Frame-rate control: frames are composed only when something asks for one. */

void KVRFrame_Request(void) {}
void KVRFrame_RequestImmediate(void) {}
void KVRFrame_SetWatching(uint32 slot, Bool on) { (void)slot; (void)on; }


/* Modules the core thread powers on, drains and ticks. */

#define KVR_CALL_VOID(name) void name(void) {}
#define KVR_CALL_BOOL(name) Bool name(void) { return TRUE; }
#include "kvrCoreCalls.def"
#undef KVR_CALL_VOID
#undef KVR_CALL_BOOL

void KVRVmdb_SetLEDs(uint32 leds) { (void)leds; }

void KVRRecording_Request(uint32 state) { (void)state; }
