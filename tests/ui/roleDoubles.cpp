/*
 * roleDoubles.cpp --
 *
 *    The stand-ins of roleDoubles.h.
 */

#include "roleDoubles.h"

#include "fakeCore.h"
#include "kvr.h"
#include "kvrControlMgr.h"
#include "kvrGrab.h"
#include "kvrRemoteVmdb.h"
#include "kvncClient.h"
#include "sslVerify.h"

RoleDoubles roleDoubles;

void
RoleDoubles_Reset(void)
{
   // Assigning a fresh object restores the default answers, drops the grabRelease hook and zeroes
   // the connect count. The fake core's call list is separate and stays as it is.
   roleDoubles = RoleDoubles();
}


// The call is recorded before the answer is given, so a start that is made to fail still appears
// in the list.
Bool KVR_Init(void) { FakeCore_Record("KVR_Init()"); return roleDoubles.initOk; }
void KVR_Exit(void) { FakeCore_Record("KVR_Exit()"); }
Bool KVR_PowerOn(void) { FakeCore_Record("KVR_PowerOn()"); return roleDoubles.powerOnOk; }
void KVR_PowerOff(void) { FakeCore_Record("KVR_PowerOff()"); }
// Returns at once instead of looping, so the caller goes straight on to its shutdown steps.
void KVR_Run(void) { FakeCore_Record("KVR_Run()"); }
void KVRThread_SignalStage(uint32 stage) { FakeCore_Record("KVRThread_SignalStage(%u)", stage); }
// Does not block, whether or not the stage was signalled; the order of signals and waits shows
// only in the call list.
void KVRThread_WaitStage(uint32 stage) { FakeCore_Record("KVRThread_WaitStage(%u)", stage); }

void
KVR_SetExitFlag(void)
{
   FakeCore_Record("KVR_SetExitFlag()");
   // Stays set until RoleDoubles_Reset; KVR_Run above does not look at it.
   roleDoubles.exitFlag = true;
}


void KrVmdb_SetArgs(const char *args) { FakeCore_Record("KrVmdb_SetArgs(%s)", args); }

void
KrVmdb_Connected(Bool connected, int32 error)
{
   FakeCore_Record("KrVmdb_Connected(%d, %d)", connected, error);
}


void KrVmdb_SetCanReconnect(Bool can) { FakeCore_Record("KrVmdb_SetCanReconnect(%d)", can); }
// Answers without recording, as do the three control manager queries below, so polling leaves no
// trace in the call list.
Bool KrVmdb_IsReconnectPending(void) { return roleDoubles.reconnectPending; }

void
KrVmdb_Post(MsgSeverity severity, const char *msgID, const char *message)
{
   FakeCore_Record("KrVmdb_Post(%u, %s, %s)", severity, msgID, message);
}


int
KrVmdb_Question(const char *const *labels, int defaultAnswer, const char *msgID,
                const char *message)
{
   (void)labels;
   FakeCore_Record("KrVmdb_Question(%s, %s)", msgID, message);
   // Nobody is asked: the caller's own default comes back at once, and the labels are not
   // recorded.
   return defaultAnswer;
}


int
KrVmdb_Hint(Bool okCancel, const char *msgID, const char *message)
{
   FakeCore_Record("KrVmdb_Hint(%d, %s, %s)", okCancel, msgID, message);
   return MSG_HINT_NOT_SHOWN;
}


Bool KVRControlMgr_HasBeenConnected(void) { return roleDoubles.uiHasBeenConnected; }
Bool KVRControlMgr_IsUIConnected(void) { return roleDoubles.uiConnected; }
Bool KVRControlMgr_IsDisconnectPending(void) { return roleDoubles.disconnectPending; }
void KVRControlMgr_NotifyRKVRConnected(void) { FakeCore_Record("KVRControlMgr_NotifyRKVRConnected()"); }

void
KVRGrab_Release(Bool start)
{
   FakeCore_Record("KVRGrab_Release(%d)", start);
   // An empty std::function throws when called, so the hook is optional. It runs after the
   // recording, so calls it makes itself come later in the list.
   if (roleDoubles.grabRelease) {
      roleDoubles.grabRelease(start);
   }
}


Bool KVNCClient_PowerOn(void) { FakeCore_Record("KVNCClient_PowerOn()"); return TRUE; }
int KVNCClient_PowerOff(void) { FakeCore_Record("KVNCClient_PowerOff()"); return 0; }

static void
RoleDoublesNoteVerify(RoleConnect *c, const SSLVerifyParam *params)
{
   // The strings are copied into the record, so it stays valid after the caller frees its
   // parameters. params must not be NULL.
   c->host = params->hostName;
   c->thumbprint = params->thumbprint;
   c->verifyMode = params->verifyMode;
}


Bool
KVNCClient_ConnectFd(int fd, Bool useTls, SSLVerifyParam *verifyParams, const char *ticket,
                     KVNCClientConnectedFn onConnected)
{
   // Starts from the defaults and replaces lastConnect as a whole, so nothing of an earlier
   // connect remains. onConnected is never called, even when connectOk is TRUE.
   RoleConnect c;

   (void)onConnected;
   c.kind = "fd";
   c.fd = fd;
   c.useTls = useTls;
   // Assigned straight to a std::string, so the ticket must not be NULL.
   c.ticket = ticket;
   RoleDoublesNoteVerify(&c, verifyParams);
   roleDoubles.lastConnect = c;
   // Counts attempts, including those refused by connectOk, which is FALSE by default.
   roleDoubles.connects++;
   FakeCore_Record("KVNCClient_ConnectFd()");
   return roleDoubles.connectOk;
}


Bool
KVNCClient_ConnectVNC(const char *host, uint32 port, const char *password,
                      KVNCClientConnectedFn onConnected)
{
   (void)onConnected;
   // Unlike the other three connects, this one puts its arguments in the call list, leaves
   // lastConnect and connects alone, and succeeds whatever connectOk says.
   FakeCore_Record("KVNCClient_ConnectVNC(%s,%u,%s)", host, port,
                   password != NULL ? password : "NULL");
   return TRUE;
}


Bool
KVNCClient_ConnectWebSocket(const char *url, SSLVerifyParam *verifyParams,
                            const char *httpProxy, const char *password,
                            KVNCClientConnectedFn onConnected, const char *cookie)
{
   RoleConnect c;

   (void)password;
   (void)onConnected;
   c.kind = "websocket";
   c.url = url;
   // The placeholder keeps a NULL proxy apart from an empty one.
   c.proxy = httpProxy != NULL ? httpProxy : "<none>";
   // Notes only whether a cookie was passed, not its text; an empty string counts as one.
   c.cookie = cookie != NULL;
   RoleDoublesNoteVerify(&c, verifyParams);
   roleDoubles.lastConnect = c;
   roleDoubles.connects++;
   FakeCore_Record("KVNCClient_ConnectWebSocket()");
   return roleDoubles.connectOk;
}


Bool
KVNCClient_ConnectConsoleProxy(const char *url, SSLVerifyParam *verifyParams,
                               const char *httpProxy, const char *target,
                               KVNCClientConnectedFn onConnected)
{
   RoleConnect c;

   (void)onConnected;
   c.kind = "consoleProxy";
   c.url = url;
   c.proxy = httpProxy != NULL ? httpProxy : "<none>";
   // Must not be NULL, unlike httpProxy. The fields of the other kinds keep their defaults, such
   // as fd at -1.
   c.target = target;
   RoleDoublesNoteVerify(&c, verifyParams);
   roleDoubles.lastConnect = c;
   roleDoubles.connects++;
   FakeCore_Record("KVNCClient_ConnectConsoleProxy()");
   return roleDoubles.connectOk;
}
