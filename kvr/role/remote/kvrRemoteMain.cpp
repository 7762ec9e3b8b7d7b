/*
 * kvrRemoteMain.cpp --
 *
 *    The remote role's main function. It parses the command line, brings
 *    the process up, takes the server connection that the user interface
 *    hands over on an inherited descriptor (a connected socket with a
 *    parameter block, or a WebSocket URL), powers on the core and the VNC
 *    client, lets the core thread run and tears everything down when its
 *    loop has ended. The reconnect that the database glue asks for takes a
 *    new hand-over on the same descriptor.
 *
 *    Secrets of the hand-over (the ticket, and the thumbprint that pins the
 *    server) live only until the connect attempt that uses them has ended.
 */

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kvrRemoteMain.h"
#include "kvrRoleMain.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrControlMgr.h"
#include "kvrGrab.h"
#include "kvrRemoteVmdb.h"
#include "kvncClient.h"
#include "log.h"
#include "msg.h"
#include "panic.h"
#include "preference.h"
#include "productState.h"
#include "sslVerify.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"
#include "vthread.h"

/* The reconnect's receive gives up after this long. */
#define KVR_REMOTE_RECONNECT_WAIT_MS 60000

// Turns a command line and one message on an inherited descriptor into a running VNC session, then
// takes it down again. KVRRemote_ParseOptions fills the shared record remote and the role's
// options; a receive step checks the message and copies it into remote; a connect step reads it
// from there and starts the VNC client, which reports back through KVRRemote_OnConnected. A
// connect wipes the ticket and the thumbprint, so a new receive has to come before the next one.
// KVRRemoteMain does this pair once at start-up, unless the session is a generic VNC one, and
// KVRRemote_Reconnect repeats it later.
static_assert(sizeof(KVRRemoteHandOver) == KVR_REMOTE_BLOCK_SIZE,
              "the parameter block is 736 bytes");

namespace {

// Numbering starts at 256, above the range of a character, so these long-only options cannot
// collide with the letter codes that share the switch in KVRRemote_ParseOptions.
enum {
   OPT_WAIT_FOR_VNC = 256,
   OPT_WAIT_FOR_KVR_CONTROL,
};

// The one instance, remote, carries what the command line and the last accepted hand-over said.
// Its heap strings belong to it, and replacing one frees the old copy first.
struct KVRRemoteState {
   const char *programName;
   char *vmdbArgs;
   int32 handOverFd;
   int32 serverFd;
   Bool useTls;
   Bool certificateChecks;
   Bool useWebSocket;
   Bool urlReceived;
   KVRRemoteHandOver handOver;
   char webSocketUrl[KVR_REMOTE_URL_SIZE];
   char webProxy[KVR_REMOTE_URL_SIZE];
   char consoleProxyTarget[KVR_REMOTE_URL_SIZE];
   SSLVerifyParam webSocketVerify;
   // Comes from KVRRemote_OnConnected and is passed to the next direct WebSocket connect; NULL
   // until the client has delivered one.
   char *connectionCookie;
};

KVRRemoteState remote = {};

// An entry with a NULL name has just its one-letter form. Plain getopt_long would take the first
// such entry for the end of the table, so the table has to go through Util_GetOptLong.
const struct option remoteOptions[] = {
   { "set", required_argument, NULL, 's' },
   { NULL, no_argument, NULL, 'R' },
   { "log", required_argument, NULL, 'L' },
   { "parent-pid", required_argument, NULL, 'l' },
   { NULL, required_argument, NULL, '@' },
   { NULL, required_argument, NULL, 'H' },
   { "websocket", no_argument, NULL, 'W' },
   { "no-ssl", no_argument, NULL, 'I' },
   { "locale", required_argument, NULL, 'E' },
   { "debug", no_argument, NULL, 'M' },
   { "protocol", required_argument, NULL, 'P' },
   { "no-prefs", no_argument, NULL, 'D' },
   { "ssl-checks", required_argument, NULL, 'C' },
   { NULL, required_argument, NULL, '#' },
   { "max-logs", required_argument, NULL, 'm' },
   { "wait-for-vnc", no_argument, NULL, OPT_WAIT_FOR_VNC },
   { "wait-for-kvrControl", no_argument, NULL, OPT_WAIT_FOR_KVR_CONTROL },
   { NULL, 0, NULL, 0 },
};

}  // namespace


// Does not return. The number parsers and the option switch rely on this: they have no error path
// of their own after the call.
void
KVRRemote_Usage(void)
{
   Msg_PostFmt(MSG_ERROR, "@&!*@*@(msg.kvrMain.dontRunDirectly)%s: this executable should "
                          "not be invoked directly.\n", remote.programName);
   exit(1);
}


/* A number in C notation that fills the whole argument; else the usage exit. */
static long
KVRRemoteSignedArg(const char *text)
{
   char *end = NULL;

   // strtol reports overflow through errno and never clears it, so a leftover value would turn a
   // good number into a usage exit. Base 0 goes by the prefix: 16, 0x10 and 020 all give 16, while
   // 16k stops at the k and is refused.
   errno = 0;
   long value = strtol(text, &end, 0);
   if (text[0] == '\0' || *end != '\0' || errno != 0) {
      KVRRemote_Usage();
   }
   return value;
}


static unsigned long
KVRRemoteUnsignedArg(const char *text)
{
   char *end = NULL;

   errno = 0;
   unsigned long value = strtoul(text, &end, 0);
   if (text[0] == '\0' || *end != '\0' || errno != 0) {
      KVRRemote_Usage();
   }
   return value;
}


// Writes the defaults first and then applies the options in the order given, so a later one wins:
// --protocol 3 followed by --wait-for-vnc ends with protocol 2, the reverse order with 3. Heap
// strings are freed before they are replaced, so a repeated option does not leak.
void
KVRRemote_ParseOptions(int argc, char **argv)
{
   KVRRoleMainOptions *opt = KVRRoleMain_Options();
   int c;

   remote.serverFd = -1;
   remote.handOverFd = -1;
   remote.useTls = TRUE;
   remote.certificateChecks = TRUE;
   remote.useWebSocket = FALSE;
   opt->maxLogs = KVR_ROLE_MAIN_DEFAULT_MAX_LOGS;
   opt->protocol = 0;
   opt->genericVnc = 0;
   opt->waitForControl = FALSE;
   remote.programName = argc > 0 && argv[0] != NULL ? argv[0] : "tessil-dorvik";

   // With glibc, 0 rather than 1 makes the scan start afresh, so the function can run more than
   // once in a process. Bad options arrive as '?' or ':' in the switch below.
   optind = 0;
   opterr = 0;
   while ((c = Util_GetOptLong(argc, argv, remoteOptions, 1, FALSE)) != -1) {
      switch (c) {
      case 's':
         Preference_SetFromString(optarg, TRUE);
         break;
      case 'R':
      case 'M':
      case 'D':
         break;
      case 'L':
         free(opt->logFile);
         opt->logFile = Util_StrdupOrPanic(optarg);
         break;
      case 'l':
         opt->parentPid = (uint32)KVRRemoteUnsignedArg(optarg);
         break;
      case '@':
         free(remote.vmdbArgs);
         remote.vmdbArgs = Util_StrdupOrPanic(optarg);
         break;
      case 'H': {
         long fd = KVRRemoteSignedArg(optarg);
         // The range is checked on the long, before the cast: 4294967299 would otherwise be cut to
         // descriptor 3. F_GETFL fails for a number that is not an open descriptor, so a wrong one
         // is caught here and not at the first receive.
         if (fd < 0 || fd > INT_MAX || fcntl((int)fd, F_GETFL) == -1) {
            KVRRemote_Usage();
         }
         remote.handOverFd = (int32)fd;
         break;
      }
      case 'W':
         remote.useWebSocket = TRUE;
         break;
      case 'I':
         remote.useTls = FALSE;
         break;
      case 'E':
         free(opt->locale);
         opt->locale = Util_StrdupOrPanic(optarg);
         break;
      case 'P':
         opt->protocol = (int32)KVRRemoteSignedArg(optarg);
         break;
      case 'C':
         if (strcasecmp(optarg, "on") == 0) {
            remote.certificateChecks = TRUE;
         } else if (strcasecmp(optarg, "off") == 0) {
            remote.certificateChecks = FALSE;
         }
         break;
      case '#':
         ProductState_Deserialize(optarg);
         break;
      case 'm':
         opt->maxLogs = (uint32)KVRRemoteUnsignedArg(optarg);
         break;
      // A generic VNC session has no hand-over: genericVnc makes KVRRemoteMain skip the receive
      // and the connect, and protocol is set here so that its check for a missing protocol passes.
      case OPT_WAIT_FOR_VNC:
         remote.useTls = FALSE;
         opt->genericVnc = 1;
         opt->protocol = 2;
         break;
      case OPT_WAIT_FOR_KVR_CONTROL:
         opt->waitForControl = TRUE;
         break;
      case '?':
      case ':':
         KVRRemote_Usage();
      default:
         NOT_REACHED();
      }
   }
}


/* Wipes what a connect attempt needed: the ticket and the pinned thumbprint. */
static void
KVRRemoteWipeSecrets(SSLVerifyParam *params)
{
   explicit_bzero(remote.handOver.ticket, sizeof remote.handOver.ticket);
   explicit_bzero(remote.handOver.thumbprint, sizeof remote.handOver.thumbprint);
   if (params != NULL) {
      explicit_bzero(params, sizeof *params);
   }
}


static Bool
KVRRemoteHasNul(const char *field, size_t size)
{
   // The search is limited to the field, so a missing terminator is noticed without reading into
   // the next field. The string copies made later depend on this check.
   return memchr(field, '\0', size) != NULL;
}


static Bool
KVRRemoteBlockIsValid(const KVRRemoteHandOver *block)
{
   return KVRRemoteHasNul(block->host, sizeof block->host) &&
          KVRRemoteHasNul(block->thumbprint, sizeof block->thumbprint) &&
          KVRRemoteHasNul(block->ticket, sizeof block->ticket);
}


/*
 * Receives one hand-over message into a zeroed buffer. The reconnect
 * waits at most a minute for it; the start-up blocks. FALSE, with the
 * warning logged, when nothing could be received.
 */
static Bool
KVRRemoteReceive(uint8 *data, size_t size, uint8 *control, size_t controlSize,
                 Bool bounded, struct msghdr *msg, struct iovec *iov)
{
   // The callers' data buffers are static. Zeroing them means that a message shorter than the
   // buffer leaves zeros behind its last byte, not text from an earlier hand-over.
   memset(data, 0, size);
   if (control != NULL) {
      memset(control, 0, controlSize);
   }
   iov->iov_base = data;
   iov->iov_len = size;
   memset(msg, 0, sizeof *msg);
   msg->msg_iov = iov;
   msg->msg_iovlen = 1;
   msg->msg_control = control;
   msg->msg_controllen = controlSize;

   if (bounded) {
      struct pollfd pfd = { remote.handOverFd, POLLIN, 0 };
      int n;
      do {
         n = poll(&pfd, 1, KVR_REMOTE_RECONNECT_WAIT_MS);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
         int err = n == 0 ? ETIMEDOUT : errno;
         Log_Warning("DORVIK: Couldn't receive socket fd: %d %s\n", err, strerror(err));
         return FALSE;
      }
   }

   ssize_t got;
   do {
      got = recvmsg(remote.handOverFd, msg, 0);
   } while (got < 0 && errno == EINTR);
   if (got < 0) {
      int err = errno;
      Log_Warning("DORVIK: Couldn't receive socket fd: %d %s\n", err, strerror(err));
      return FALSE;
   }
   return TRUE;
}


/* Closes every descriptor a refused message brought along. */
static void
KVRRemoteCloseReceived(struct msghdr *msg)
{
   // The kernel has already opened the passed descriptors in this process when recvmsg returns;
   // without this walk they would stay open until exit.
   for (struct cmsghdr *c = CMSG_FIRSTHDR(msg); c != NULL; c = CMSG_NXTHDR(msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
          c->cmsg_len >= CMSG_LEN(0)) {
         // The length test above keeps this subtraction from wrapping. On 64-bit Linux CMSG_LEN(0)
         // is 16, so a control message of length 24 holds (24 - 16) / 4 = 2 descriptors.
         size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
         for (size_t i = 0; i < n; i++) {
            int fd;
            memcpy(&fd, CMSG_DATA(c) + i * sizeof fd, sizeof fd);
            close(fd);
         }
      }
   }
}


// Accepts a message with exactly one descriptor and a well-formed block. remote.handOver and
// remote.serverFd change together at the end, so a refused message leaves the earlier values in
// place. The static buffer is wiped on each path that follows a successful receive.
static Bool
KVRRemoteReceiveFd(Bool bounded)
{
   static uint8 data[KVR_REMOTE_MESSAGE_SIZE];
   alignas(struct cmsghdr) uint8 control[24];
   struct msghdr msg;
   struct iovec iov;

   if (!KVRRemoteReceive(data, sizeof data, control, sizeof control, bounded, &msg, &iov)) {
      return FALSE;
   }
   struct cmsghdr *c = msg.msg_controllen >= 16 ? CMSG_FIRSTHDR(&msg) : NULL;
   // One descriptor gives a length of 20 on 64-bit Linux. Two give 24, which still fits the
   // control buffer, so such a message arrives whole, is refused here and has both descriptors
   // closed.
   if (c == NULL || c->cmsg_len != CMSG_LEN(sizeof(int)) || c->cmsg_level != SOL_SOCKET ||
       c->cmsg_type != SCM_RIGHTS) {
      Log_Warning("DORVIK: Couldn't receive socket fd, invalid control message\n");
      KVRRemoteCloseReceived(&msg);
      explicit_bzero(data, sizeof data);
      return FALSE;
   }
   int fd;
   memcpy(&fd, CMSG_DATA(c), sizeof fd);

   KVRRemoteHandOver block;
   memcpy(&block, data, sizeof block);
   explicit_bzero(data, sizeof data);
   if (!KVRRemoteBlockIsValid(&block)) {
      Log_Warning("DORVIK: Server parameters without their terminators\n");
      explicit_bzero(&block, sizeof block);
      close(fd);
      return FALSE;
   }
   remote.handOver = block;
   explicit_bzero(&block, sizeof block);
   remote.serverFd = fd;
   return TRUE;
}


Bool
KVRRemote_ReceiveServerFd(void)
{
   return KVRRemoteReceiveFd(FALSE);
}


static Bool
KVRRemoteReceiveUrl(Bool bounded)
{
   static uint8 data[KVR_REMOTE_MESSAGE_SIZE];
   struct msghdr msg;
   struct iovec iov;
   // The message is laid out as the parameter block, then three fields of KVR_REMOTE_URL_SIZE
   // bytes: URL, console proxy target, web proxy. With a block of 736 bytes the URL starts at
   // offset 736.
   const char *url = (const char *)data + KVR_REMOTE_BLOCK_SIZE;
   const char *target = url + KVR_REMOTE_URL_SIZE;
   const char *proxy = target + KVR_REMOTE_URL_SIZE;

   remote.urlReceived = FALSE;
   if (!KVRRemoteReceive(data, sizeof data, NULL, 0, bounded, &msg, &iov)) {
      return FALSE;
   }
   KVRRemoteHandOver block;
   memcpy(&block, data, sizeof block);
   Bool ok = KVRRemoteBlockIsValid(&block) && KVRRemoteHasNul(url, KVR_REMOTE_URL_SIZE) &&
             KVRRemoteHasNul(target, KVR_REMOTE_URL_SIZE) &&
             KVRRemoteHasNul(proxy, KVR_REMOTE_URL_SIZE);
   // Nothing is copied until all six fields are known to be terminated, so a refused message
   // cannot leave a mix of old and new values.
   if (ok) {
      remote.handOver = block;
      Str_Strcpy(remote.webSocketUrl, url, sizeof remote.webSocketUrl);
      Str_Strcpy(remote.consoleProxyTarget, target, sizeof remote.consoleProxyTarget);
      Str_Strcpy(remote.webProxy, proxy, sizeof remote.webProxy);
      remote.urlReceived = TRUE;
   } else {
      Log_Warning("DORVIK: Server URL message without its terminators\n");
   }
   explicit_bzero(&block, sizeof block);
   explicit_bzero(data, sizeof data);
   return ok;
}


Bool
KVRRemote_ReceiveServerUrl(void)
{
   return KVRRemoteReceiveUrl(FALSE);
}


/* Mode 1 lets a connection proceed whatever the certificate says: say so. */
static uint32
KVRRemoteVerifyMode(Bool permitUnverified)
{
   if (permitUnverified) {
      Log_Warning("DORVIK: Certificate checks are off: the server's identity will not "
                  "be verified.\n");
      return SSL_VERIFY_MODE_RECORD_ONLY;
   }
   return SSL_VERIFY_MODE_NORMAL;
}


Bool
KVRRemote_ConnectFd(void)
{
   SSLVerifyParam params;

   memset(&params, 0, sizeof params);
   Str_Strcpy(params.hostName, remote.handOver.host, sizeof params.hostName);
   Str_Strcpy(params.thumbprint, remote.handOver.thumbprint, sizeof params.thumbprint);
   params.verifyMode = KVRRemoteVerifyMode(!remote.certificateChecks);
   if (!remote.useTls && remote.handOver.ticket[0] != '\0') {
      Log_Warning("DORVIK: TLS is off: the ticket goes to the server in the clear.\n");
   }

   Bool ok = KVNCClient_ConnectFd(remote.serverFd, remote.useTls, &params,
                                  remote.handOver.ticket, KVRRemote_OnConnected);
   KVRRemoteWipeSecrets(&params);
   return ok;
}


static const char *
KVRRemoteOrNone(const char *text)
{
   return text[0] != '\0' ? text : NULL;
}


static void
KVRRemotePrepareWebSocketVerify(const char *thumbprint)
{
   Log_Info("DORVIK: expected thumbprint for remote display: %s\n",
            thumbprint != NULL ? thumbprint : "NULL");
   memset(&remote.webSocketVerify, 0, sizeof remote.webSocketVerify);
   if (thumbprint != NULL) {
      Str_Strcpy(remote.webSocketVerify.thumbprint, thumbprint,
                 sizeof remote.webSocketVerify.thumbprint);
   }
   // Either switch is enough: the configuration entry or --ssl-checks off. KVRRemote_ConnectFd
   // goes by the command line alone.
   Bool permit = kvrConfig.RemoteDisplay_permitUnverifiedWebSocketSSL ||
                 !remote.certificateChecks;
   remote.webSocketVerify.verifyMode = KVRRemoteVerifyMode(permit);
}


Bool
KVRRemote_ConnectUrl(void)
{
   const char *thumbprint = KVRRemoteOrNone(remote.handOver.thumbprint);
   const char *proxy = KVRRemoteOrNone(remote.webProxy);
   Bool ok;

   KVRRemotePrepareWebSocketVerify(thumbprint);
   // An empty target means a direct WebSocket connection, which is also given the cookie of the
   // last connect; the console proxy call takes none.
   if (remote.consoleProxyTarget[0] == '\0') {
      char *url = Util_StrdupOrPanic(remote.webSocketUrl);
      ok = KVNCClient_ConnectWebSocket(url, &remote.webSocketVerify, proxy, NULL,
                                       KVRRemote_OnConnected, remote.connectionCookie);
      free(url);
   } else {
      ok = KVNCClient_ConnectConsoleProxy(remote.webSocketUrl, &remote.webSocketVerify, proxy,
                                          remote.consoleProxyTarget, KVRRemote_OnConnected);
   }
   KVRRemoteWipeSecrets(&remote.webSocketVerify);
   return ok;
}


void
KVRRemote_OnConnected(const char *cookie)
{
   free(remote.connectionCookie);
   // A connect that brings no cookie clears the stored one, so an old cookie is not used for a
   // later session.
   remote.connectionCookie = cookie != NULL ? Util_StrdupOrPanic(cookie) : NULL;

   KVRLock_Acquire();
   KrVmdb_Connected(TRUE, 0);
   KrVmdb_SetCanReconnect(TRUE);
   KVRControlMgr_NotifyRKVRConnected();
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


Bool
KVRRemote_ConnectVNC(const char *host, uint32 port, const char *password)
{
   return KVNCClient_ConnectVNC(host, port, password, KVRRemote_OnConnected);
}


// Takes a new hand-over and connects again while the process is up. Failures request an exit
// instead of calling Panic, so that the normal teardown in KVRRemoteMain can follow.
void
KVRRemote_Reconnect(Bool useTls)
{
   if (KVRRoleMain_Options()->genericVnc != 0) {
      Log_Warning("DORVIK: Unable to reconnect to generic VNC session.\n");
      KVRRoleMain_RequestExit();
      return;
   }
   Log_Info("DORVIK: Attempting reconnect...\n");
   remote.useTls = useTls;

   if (remote.useWebSocket) {
      if (!KVRRemoteReceiveUrl(TRUE)) {
         Log_Warning("DORVIK: Failed to retrieve new URL from pipe.\n");
         KVRRoleMain_RequestExit();
         return;
      }
      if (!KVRRemote_ConnectUrl()) {
         Log_Warning("DORVIK: Failed to reconnect VNC client to new server URL.\n");
         KVRRoleMain_RequestExit();
      }
      return;
   }
   if (!KVRRemoteReceiveFd(TRUE)) {
      Log_Warning("DORVIK: Failed to retrieve new server socket\n");
      KVRRoleMain_RequestExit();
      return;
   }
   if (!KVRRemote_ConnectFd()) {
      Log_Warning("DORVIK: Failed to reconnect VNC client to new server fd.\n");
      KVRRoleMain_RequestExit();
   }
}


void
KVRRemoteMain(int argc, char **argv)
{
   KVRRoleMainOptions *opt = KVRRoleMain_Options();

   if (!KVRRoleMain_EarlyInit()) {
      Panic("DORVIK: Failed early initialization of Dorvik.\n");
   }

   KVRRemote_ParseOptions(argc, argv);
   if (remote.vmdbArgs == NULL || opt->protocol == 0) {
      KVRRemote_Usage();
   }
   // KrVmdb_Init reads this text and takes a missing one to mean that no database is wanted, so it
   // has to be stored before the role is initialized.
   KrVmdb_SetArgs(remote.vmdbArgs);

   if (!KVRRoleMain_Init()) {
      Panic("DORVIK: Failed to initialize Dorvik.\n");
   }

   Bool generic = opt->genericVnc != 0;
   if (!generic) {
      if (opt->protocol != 2) {
         Panic("DORVIK: Invalid protocol specified.\n");
      }
      if (remote.useWebSocket) {
         if (!KVRRemote_ReceiveServerUrl()) {
            Panic("DORVIK: Failed to retrieve URL from pipe. \n");
         }
      } else if (!KVRRemote_ReceiveServerFd()) {
         Panic("DORVIK: Failed to receive socket.\n");
      }
   }

   if (!KVRRoleMain_PowerOn()) {
      Panic("DORVIK: Failed to power on the Dorvik.\n");
   }

   Log_Info("DORVIK: Powering on VNC Client\n");
   if (!KVNCClient_PowerOn()) {
      Panic("DORVIK: Failed to power on the VNC client.\n");
   }

   if (!generic) {
      if (remote.urlReceived) {
         // A failed first connect does not stop the process: it is reported as a disconnect and
         // control goes on to KVR_Run. KVRRoleMain_Disconnected is called with the kvr lock held
         // in both branches.
         if (!KVRRemote_ConnectUrl()) {
            Log_Info("DORVIK: Failed to connect to VNC client: websocketTarget\n");
            KVRLock_Acquire();
            KVRRoleMain_Disconnected(1);
            MXUser_ReleaseRecLock(kvrLocks.kvrLock);
         }
      } else {
         KVRLock_Acquire();
         if (!KVRRemote_ConnectFd()) {
            Log_Info("DORVIK: Failed to connect to VNC client: authd\n");
            KVRRoleMain_Disconnected(1);
         }
         MXUser_ReleaseRecLock(kvrLocks.kvrLock);
      }
   }

   KVR_Run();
   KVRThread_WaitStage(3);

   KVRGrab_Release(TRUE);
   Log_Info("DORVIK: Powering off VNC Client\n");
   // The GL lock is taken before the kvr lock and given back after it. Code that needs both has to
   // keep this order, or two threads could each wait for the other.
   KVRLock_AcquireGL();
   KVRLock_Acquire();
   KVNCClient_PowerOff();
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   KVRLock_ReleaseGL();
   free(remote.connectionCookie);
   remote.connectionCookie = NULL;

   if (KVRRoleMain_IsPoweredOn()) {
      KVRRoleMain_PowerOff();
   }
   KVRRoleMain_Exit();
   VThread_Exit(TRUE);
}
