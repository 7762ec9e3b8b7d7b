/*
 * kvrRemoteMgr.cpp --
 *
 *    The register of remote viewers that would watch this display through
 *    a VNC server of its own. This process runs no such server, so the
 *    register stays empty: the operations answer as for an empty list.
 */

#include "kvrRemoteMgr.h"
#include "asyncsocket.h"
#include "kvr.h"
#include "log.h"

namespace {

struct KVRRemoteMgrState {
   uint32 mouseMode;
   uint16 mouseCaps;
};

KVRRemoteMgrState remoteMgr;

} // namespace


Bool
KVRRemoteMgr_Init(void)
{
   if (AsyncSocket_Startup() != 0) {
      KVRMsg_Post(3, "@&!*@*@(msg.kvrRemoteMgr.initFailed)Failed to initialize the remote "
                     "display subsystem.\n");
      return FALSE;
   }
   return TRUE;
}


void KVRRemoteMgr_Exit(void) {}
void KVRRemoteMgr_PowerOff(void) {}
void KVRRemoteMgr_Tick(void) {}


uint32
KVRRemoteMgr_GetConnectionIds(uint64 *ids, uint32 max)
{
   (void)ids;
   (void)max;
   return 0;
}


Bool
KVRRemoteMgr_CloseConnection(uint64 id)
{
   (void)id;
   Log_Info("KVRRemoteMgr: CloseConnection: No such console found\n");
   return FALSE;
}


void
KVRRoleVNCServer_SetMouseMode(uint32 mode, uint16 caps)
{
   remoteMgr.mouseMode = mode;
   remoteMgr.mouseCaps = caps;
}


void
KVRRoleVNCServer_SendPointerPosition(int32 x, int32 y)
{
   (void)x;
   (void)y;
}
