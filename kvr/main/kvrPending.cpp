/*
 * kvrPending.cpp --
 *
 *    Stand-ins that the display program links for calls of the core into
 *    modules that are not part of it yet. Each module, when it arrives,
 *    takes its entries out of this file. Only the program links this file;
 *    the core library and the tests never do.
 *
 *    Until they arrive the core thread powers nothing on beyond the core
 *    library itself, the database glue keeps only the start-up arguments
 *    and logs what it would post, no user interface ever connects to the
 *    control manager, and the VNC client powers on but makes no
 *    connection.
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
#include "kvrControlMgr.h"
#include "kvrGrab.h"
#include "kvrRemoteVmdb.h"
#include "kvrRole.h"
#include "kvncClient.h"
#include "log.h"
#include "sslVerify.h"
#include "util.h"
#include "winBSOD.h"

void
KVRRole_CheckHostEvents(Bool flush)
{
   (void)flush;
}


Bool
KVRRole_AllowUnsafeFeatures(void)
{
   return FALSE;
}


/* The role's database glue. */

static char *pendingVmdbArgs;

void
KrVmdb_SetArgs(const char *args)
{
   free(pendingVmdbArgs);
   pendingVmdbArgs = Util_StrdupOrPanic(args);
}


void
KrVmdb_Connected(Bool connected, int32 error)
{
   (void)connected;
   (void)error;
}


void
KrVmdb_SetCanReconnect(Bool canReconnect)
{
   (void)canReconnect;
}


Bool
KrVmdb_IsReconnectPending(void)
{
   return FALSE;
}


void
KrVmdb_Post(MsgSeverity severity, const char *msgID, const char *message)
{
   Log_Warning("Msg_Post: %u %s: %s", severity, msgID, message);
}


int
KrVmdb_Question(const char *const *labels, int defaultAnswer, const char *msgID,
                const char *message)
{
   (void)labels;
   Log_Warning("Msg_Question: %s: %s", msgID, message);
   return defaultAnswer;
}


int
KrVmdb_Hint(Bool okCancel, const char *msgID, const char *message)
{
   (void)okCancel;
   Log_Info("Msg_Hint: %s: %s", msgID, message);
   return MSG_HINT_NOT_SHOWN;
}


/* The control manager. */

Bool
KVRControlMgr_HasBeenConnected(void)
{
   return FALSE;
}


Bool
KVRControlMgr_IsUIConnected(void)
{
   return FALSE;
}


Bool
KVRControlMgr_IsDisconnectPending(void)
{
   return FALSE;
}


void
KVRControlMgr_NotifyRKVRConnected(void)
{
}


/* The grab engine. */

void
KVRGrab_Release(Bool start)
{
   (void)start;
}


/* The VNC client. */

Bool
KVNCClient_PowerOn(void)
{
   return TRUE;
}


int
KVNCClient_PowerOff(void)
{
   return 0;
}


Bool
KVNCClient_ConnectFd(int fd, Bool useTls, SSLVerifyParam *verifyParams, const char *ticket,
                     KVNCClientConnectedFn onConnected)
{
   struct sockaddr_storage peer;
   socklen_t len = sizeof peer;
   int port = -1;

   (void)onConnected;
   if (getpeername(fd, (struct sockaddr *)&peer, &len) == 0 && peer.ss_family == AF_INET) {
      port = ntohs(((struct sockaddr_in *)&peer)->sin_port);
   }
   Log_Info("KVNCClient: no client to connect: fd peer port %d, TLS %d, host \"%s\", "
            "thumbprint of %zu bytes, ticket of %zu bytes, verify mode %u\n",
            port, useTls, verifyParams->hostName, strlen(verifyParams->thumbprint),
            strlen(ticket), verifyParams->verifyMode);
   return FALSE;
}


Bool
KVNCClient_ConnectWebSocket(const char *url, SSLVerifyParam *verifyParams,
                            const char *httpProxy, const char *password,
                            KVNCClientConnectedFn onConnected, const char *cookie)
{
   (void)password;
   (void)onConnected;
   Log_Info("KVNCClient: no client to connect: WebSocket \"%s\", proxy \"%s\", cookie %s, "
            "thumbprint of %zu bytes, verify mode %u\n", url,
            httpProxy != NULL ? httpProxy : "NULL", cookie != NULL ? "set" : "NULL",
            strlen(verifyParams->thumbprint), verifyParams->verifyMode);
   return FALSE;
}


Bool
KVNCClient_ConnectConsoleProxy(const char *url, SSLVerifyParam *verifyParams,
                               const char *httpProxy, const char *target,
                               KVNCClientConnectedFn onConnected)
{
   (void)onConnected;
   Log_Info("KVNCClient: no client to connect: console proxy \"%s\", target \"%s\", "
            "proxy \"%s\", thumbprint of %zu bytes, verify mode %u\n", url, target,
            httpProxy != NULL ? httpProxy : "NULL", strlen(verifyParams->thumbprint),
            verifyParams->verifyMode);
   return FALSE;
}


/* Modules the core thread powers on, drains and ticks. */

/* Answers FALSE for the queries of a state nothing can be in yet. */
static Bool
KVRPendingAnswer(const char *name)
{
   return strcmp(name, "KVR_IsConsoleGrabbed") != 0 &&
          strcmp(name, "KVRX_IsPointerOverWindow") != 0;
}

#define KVR_CALL_VOID(name) void name(void) {}
#define KVR_CALL_BOOL(name) Bool name(void) { return KVRPendingAnswer(#name); }
#define KVR_CALL_UINT(name) uint32 name(void) { return 0; }
#include "kvrCoreCalls.def"
#undef KVR_CALL_VOID
#undef KVR_CALL_BOOL
#undef KVR_CALL_UINT

/*
 * The stop-screen detector works on the window builder's screens, which
 * the program does not link yet: with no screen there is nothing to watch.
 */
void WinBSOD_PowerOn(void) {}
void WinBSOD_PowerOff(void) {}

void KVRKeyboard_SetLEDs(uint32 leds) { (void)leds; }
void KVRControlMgr_NotifyLEDChange(uint32 leds) { (void)leds; }
void KVRVmdb_SetLEDs(uint32 leds) { (void)leds; }
void KVRConsoleMgr_SetLEDs(uint32 leds) { (void)leds; }

void
KVRConsoleMgr_SetTypematicRates(uint32 delayUs, uint32 periodUs)
{
   (void)delayUs;
   (void)periodUs;
}


void
KVRRole_GetTypematicMinimum(uint32 *delayUs, uint32 *periodUs)
{
   *delayUs = 0;
   *periodUs = 0;
}


void KVRX_OwnSelection(Bool own) { (void)own; }
void KVR_Ungrab(Bool hard) { (void)hard; }
void KVRRecording_Request(uint32 state) { (void)state; }

Bool
KVRX_QueryPointer(Point *desktop)
{
   (void)desktop;
   return FALSE;
}


void KVRX_WarpPointer(const Point *desktop) { (void)desktop; }

Bool
SWB_FindWindowAtPoint(const Point *desktop, uint32 *windowId, Point *inWindow,
                      uint32 *hitFlags, Rect *windowRect)
{
   (void)desktop;
   (void)windowId;
   (void)inWindow;
   (void)hitFlags;
   (void)windowRect;
   return FALSE;
}


Bool
SWBWindow_UngrabRegionContainsPoint(uint32 windowId, const Point *inWindow)
{
   (void)windowId;
   (void)inWindow;
   return FALSE;
}
