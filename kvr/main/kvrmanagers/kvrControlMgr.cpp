/*
 * kvrControlMgr.cpp --
 *
 *    The display process's end of the control channel: the listening
 *    Unix-domain socket, one user-interface connection at a time fed to
 *    the control library's responder, the handlers of the user
 *    interface's commands and the notifications the core sends back.
 *
 *    The socket lives in a per-user directory below /tmp. Each level of
 *    that directory is opened without following links and checked on its
 *    descriptor, and the socket is bound through the checked descriptor
 *    (/proc/self/fd/<n>/<name>), so that nobody can swap a level for a
 *    link between the check and the bind. The socket name comes from the
 *    user interface and must be a plain file name.
 *
 *    Everything runs on the core thread; only the completion of a
 *    DisplayRPC may come from another thread, and it only schedules.
 */

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kvrControlMgr.h"
#include "asyncsocket.h"
#include "dynbuf.h"
#include "kvr.h"
#include "kvrConsoleMgr.h"
#include "kvrControl.h"
#include "kvrGamingMouse.h"
#include "kvrGrab.h"
#include "kvrHostCursor.h"
#include "kvrConfig.h"
#include "kvrInput.h"
#include "kvrKeyBindingMgr.h"
#include "kvrKeyboard.h"
#include "kvrRemoteMgr.h"
#include "kvrRole.h"
#include "kvrRoleMain.h"
#include "kvrScreenShotMgr.h"
#include "log.h"
#include "pollLoop.h"
#include "str.h"
#include "swb.h"
#include "swbVmdb.h"
#include "userlock.h"
#include "util.h"
#include "vm_assert.h"

// The exact length a socket name must have, not an upper limit: KVRControlMgrIsPlainName refuses
// 30 and 32 characters alike.
#define KVRCTRL_NAME_LEN       31
#define KVRCTRL_MAX_RPC_RECTS  32
#define KVRCTRL_MAX_RPC_EXTENT 16384

namespace {

// The module's whole state, with one instance. The poll and socket callbacks take the core lock
// before they use it. The dnd fields have a lock of their own, and the atomics can be touched
// without either lock.
struct KVRControlMgrState {
   Bool poweredOn;
   Bool hasBeenConnected;
   Bool listening;
   Bool uiConnected;
   // Set when the user interface announces that it is closing. It only changes what
   // KVRControlMgrCleanup logs, and KVRControlMgrDisconnect clears it.
   Bool closedByUI;
   AsyncSocket *listenSocket;
   AsyncSocket *uiSocket;
   char *socketName;
   std::string socketDir;
   MXUserRecLock *socketLock;
   KVRResponseSession *response;
   uint8 token[KVRCONTROL_TOKEN_SIZE];
   Bool tokenSet;
   DynBuf readBuf;
   uint32 readExpected;
   // Bytes of the current message received so far, which is also the offset where
   // KVRControlMgrReadMore continues.
   uint32 readDone;
   // True from the first error of a session until KVRControlMgrCleanup runs. In between, finished
   // reads are not passed on and writes are dropped.
   std::atomic<bool> errorPending;
   // Numbers completions, not requests: a value is drawn when the role reports a result, possibly
   // on another thread, hence the atomic.
   std::atomic<uint64> displayRPCNextId;
   // The next completion number at the time the present connection was accepted. Lower numbers
   // were drawn before it.
   uint64 displayRPCFloor;
   uint32 displayRPCOutstanding;
   Bool vncConnected;
   Bool disconnectPending;
   uint32 disconnectError;
   // The fence sent right after the disconnection notice, or 0 when there is none to wait for.
   uint64 disconnectFence;
   KVRControlTopologyLimits topologyLimits;
   Bool topologyLimitsSet;
   Bool ledsKnown;
   uint32 leds;
   MXUserExclLock *dndLock;
   Bool dndAttemptPending;
   int32 dndX;
   int32 dndY;
   Bool dndUngrabPending;
   // True while a KVRControlMgrProcessWindows callback is queued, so that a burst of changes costs
   // one pass.
   Bool windowsScheduled;
   // Set by the first overlay a user interface defines and not cleared on disconnect. Until then,
   // overlay lookups go straight to the database.
   Bool overlaysReceived;
   // Indexed by window id. The clip lists are held here because the window definitions only point
   // at them. A generation tells whether the responder's region has changed since its list was
   // built.
   struct {
      SWBClip *clip;
      uint32 clipGeneration;
      SWBClip *ungrab;
      uint32 ungrabGeneration;
   } windowClips[SWB_MAX_WINDOWS];
};

KVRControlMgrState ctl;

void KVRControlMgrDisconnect(void);


// True only after the hello has been accepted. ctl.uiConnected is already true from the accept on,
// so a peer still in its hello counts there but not here.
Bool
KVRControlMgrIsConnected(void)
{
   return ctl.poweredOn && ctl.response != NULL && KVRResponse_IsConnected(ctl.response);
}


/* Socket callbacks come with socketLock held; the core lock goes first. */
struct KVRControlMgrFromSocket {
   // The socket lock is given up before the core lock is taken, because KVRControlMgrCleanup takes
   // them in the order core, then socket. Holding one while waiting for the other here could
   // deadlock. State may change in the gap, so callers check ctl again afterwards.
   KVRControlMgrFromSocket()
   {
      MXUser_ReleaseRecLock(ctl.socketLock);
      KVRLock_Acquire();
   }
   // The reverse order, so that the socket code gets its callback back with socketLock held, as it
   // was on entry.
   ~KVRControlMgrFromSocket()
   {
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
      MXUser_AcquireRecLock(ctl.socketLock);
   }
};


/* The directory and the socket. */

std::string
KVRControlMgrSocketDir(void)
{
   uid_t uid = geteuid();
   struct passwd pw;
   struct passwd *found = NULL;
   char buf[4096];

   // A missing, empty or slash-bearing account name would not make one directory level, so the
   // numeric id is used instead: user 1000 without a usable name gets /tmp/tessil-uid-1000.
   if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != NULL &&
       pw.pw_name != NULL && pw.pw_name[0] != '\0' && strchr(pw.pw_name, '/') == NULL) {
      return std::string("/tmp/tessil-") + pw.pw_name;
   }
   return "/tmp/tessil-uid-" + std::to_string((unsigned)uid);
}


/* A name that stays one file in the directory. */
Bool
KVRControlMgrIsPlainName(const char *name)
{
   // strnlen stops after 32 bytes, so an overlong name yields 32 and fails without being read to
   // its end. The slash test keeps the name from leading into another directory.
   return name != NULL && strnlen(name, KVRCTRL_NAME_LEN + 1) == KVRCTRL_NAME_LEN &&
          strchr(name, '/') == NULL && strcmp(name, "..") != 0;
}


/*
 * One level below parent: made when missing, opened without following a
 * link and checked on the descriptor: the real user's, writable by nobody
 * else; the last level exactly 0700 apart from the set-group-id bit.
 * Answers the open descriptor, or -1 with the warning logged.
 */
int
KVRControlMgrOpenLevel(int parent, const char *name, const std::string &shown, Bool last)
{
   // An existing entry is accepted here whatever it is, because the open and the checks below
   // decide whether it can be used.
   if (mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
      Log_Warning("KVRControlMgr: Unable to Create folder %s.\n", shown.c_str());
      return -1;
   }
   // O_NOFOLLOW with O_DIRECTORY makes the open fail on a link or a plain file. The later tests
   // use fstat on this descriptor rather than the path, so they describe the very directory that
   // is used afterwards.
   int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
   struct stat st;
   if (fd < 0 || fstat(fd, &st) != 0) {
      Log_Warning("KVRControlMgr: Unable to retrieve the attributes of file %s.\n",
                  shown.c_str());
      if (fd >= 0) {
         close(fd);
      }
      return -1;
   }
   if (st.st_uid != getuid()) {
      Log_Warning("KVRControlMgr: %s has the wrong owner.\n", shown.c_str());
      close(fd);
      return -1;
   }
   // The mask 05777 leaves out only the set-group-id bit, so for the last level 02700 passes while
   // 0750 and 01700 fail. An upper level need only deny writing to group and others: 0755 passes,
   // 0775 fails because 0775 & 022 is 020.
   if (last ? (st.st_mode & 05777) != 0700 : (st.st_mode & 022) != 0) {
      Log_Warning("KVRControlMgr: %s has insecure permissions: must be 700\n", shown.c_str());
      close(fd);
      return -1;
   }
   // This clears a set-group-id bit that the test above let through, for instance one inherited
   // from the parent directory.
   if (last && fchmod(fd, 0700) != 0) {
      Log_Warning("KVRControlMgr: Unable to retrieve the attributes of file %s.\n",
                  shown.c_str());
      close(fd);
      return -1;
   }
   return fd;
}


/* The checked socket directory, open; -1 when it cannot be used. */
int
KVRControlMgrOpenSocketDir(void)
{
   std::string user = KVRControlMgrSocketDir();
   std::string dir = user + "/kvrctrl";
   int tmp = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

   // Kept for log messages. The bind and the unlinks go through the descriptor instead of this
   // path.
   ctl.socketDir = dir;
   if (tmp < 0) {
      Log_Warning("KVRControlMgr: Unable to Create folder %s.\n", dir.c_str());
      return -1;
   }
   // The path without its "/tmp/" prefix is the name relative to the tmp descriptor:
   // "/tmp/tessil-uid-1000" becomes "tessil-uid-1000". The parent can be closed straight
   // afterwards, since the child's descriptor does not depend on it.
   int userFd = KVRControlMgrOpenLevel(tmp, user.c_str() + strlen("/tmp/"), user, FALSE);
   close(tmp);
   if (userFd < 0) {
      return -1;
   }
   int dirFd = KVRControlMgrOpenLevel(userFd, "kvrctrl", dir, TRUE);
   close(userFd);
   return dirFd;
}


void KVRControlMgrAccept(AsyncSocket *socket, void *clientData);

// Passing socketLock as the poll lock is what makes the socket callbacks arrive with it held,
// which KVRControlMgrFromSocket relies on when it releases it.
void
KVRControlMgrPollParams(AsyncSocketPollParams *params)
{
   memset(params, 0, sizeof *params);
   params->flags = POLL_FLAG_OWNER;
   params->lock = ctl.socketLock;
   params->pollClass = POLL_CS_MAIN;
}


/* Reading and writing for the responder. */

void KVRControlMgrError(void);

void
KVRControlMgrRecvDone(void *buf, int len, AsyncSocket *socket, void *clientData)
{
   (void)buf;
   (void)socket;
   (void)clientData;
   KVRControlMgrFromSocket locks;
   // The responder is told the total for the whole message, not just this piece. After a request
   // for 8 bytes and 24 more, the second call reports 32.
   ctl.readDone += (uint32)len;
   // An error may have been raised before the core lock was obtained. Its clean-up is already
   // queued, so the responder gets no more data.
   if (ctl.errorPending.load()) {
      Log_Info("KVRControlMgr: Skipping ReadComplete due to pending error.\n");
      return;
   }
   if (ctl.response != NULL) {
      KVRResponse_ReadComplete(ctl.response, (uint8 *)ctl.readBuf.data, ctl.readDone);
   }
}


/*
 * The receive buffer holds the largest message so far: it grows, to the
 * exact size asked for, only when a message does not fit, so that any
 * number of small messages after it cost nothing.
 */
void
ReadBufferFit(uint64 size)
{
   if (ctl.readBuf.allocated >= size) {
      return;
   }
   // The fill size is saved before the buffer is detached and put back after the new one is
   // attached. realloc keeps the bytes, which matters when KVRControlMgrReadMore grows the buffer
   // behind a half-received message.
   uint64 held = ctl.readBuf.size;
   // Growing may move the buffer, so a pointer taken from readBuf.data earlier must not be used
   // after this call. With 100 bytes allocated, a need for 500 reallocates to exactly 500, and a
   // later message of 60 returns above.
   void *grown = realloc(DynBuf_Detach(&ctl.readBuf), size);
   VERIFY(grown != NULL);
   DynBuf_Attach(&ctl.readBuf, size, grown);
   ctl.readBuf.size = held;
}


void
KVRControlMgrRecv(uint32 offset, uint32 count)
{
   if (!ctl.uiConnected) {
      Log_Info("KVRControlMgr: Read request received while socket was disconnected\n");
      return;
   }
   // The sum is formed in 64 bits so that a large offset plus count cannot wrap to a small size
   // and leave the buffer shorter than the receive below.
   ReadBufferFit((uint64)offset + count);
   int err = AsyncSocket_Recv(ctl.uiSocket, (uint8 *)ctl.readBuf.data + offset,
                              (int)count, KVRControlMgrRecvDone, NULL);
   if (err != ASOCK_ERR_SUCCESS) {
      Log_Warning("KVRControlMgr:  KVRControl %s: (%d) %s. \n", "Socket Error", err,
                  AsyncSocket_ErrorText(err));
      KVRControlMgrError();
   }
}


// Starts a new message at the beginning of the buffer, overwriting the previous one.
void
KVRControlMgrReadRequest(void *cd, uint32 count)
{
   (void)cd;
   ctl.readExpected = count;
   ctl.readDone = 0;
   KVRControlMgrRecv(0, count);
}


// Extends the current message: the new bytes land behind the readDone bytes already there, so the
// responder later sees one continuous message.
void
KVRControlMgrReadMore(void *cd, uint32 count)
{
   (void)cd;
   ctl.readExpected += count;
   KVRControlMgrRecv(ctl.readDone, count);
}


void
KVRControlMgrSendDone(void *buf, int len, AsyncSocket *socket, void *clientData)
{
   (void)len;
   (void)socket;
   (void)clientData;
   // Ends the life of the copy made in KVRControlMgrWrite, which belongs to the socket from a
   // successful send until this callback.
   free(buf);
}


// The send finishes later, after the responder may have reused its bytes, so the socket gets a
// copy. Nothing is sent for an empty write, after an error, or once the socket is gone.
void
KVRControlMgrWrite(void *cd, const void *bytes, uint32 count)
{
   (void)cd;
   if (ctl.errorPending.load() || ctl.uiSocket == NULL || count == 0) {
      return;
   }
   void *copy = Util_MallocOrPanic(count);
   memcpy(copy, bytes, count);
   if (AsyncSocket_Send(ctl.uiSocket, copy, (int)count, KVRControlMgrSendDone, NULL) !=
       ASOCK_ERR_SUCCESS) {
      free(copy);
      KVRControlMgrError();
   }
}


/* Errors: one clean-up per session, on the poll loop. */

void
KVRControlMgrCleanup(void *clientData)
{
   (void)clientData;
   // Core lock first, socket lock second: the order that KVRControlMgrFromSocket makes possible
   // for the socket callbacks.
   KVRLock_Acquire();
   // Cleared so that the next session's first error can schedule a clean-up again.
   ctl.errorPending.store(false);
   if (ctl.closedByUI) {
      Log_Info("KVRControlMgr: Cleaning up closed KVRControl session.\n");
   } else {
      Log_Warning("KVRControlMgr: KVRControl Error: Disconnecting from UI\n");
   }
   MXUser_AcquireRecLock(ctl.socketLock);
   KVRControlMgrDisconnect();
   MXUser_ReleaseRecLock(ctl.socketLock);
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


// Marks the session as failed and leaves the teardown to a poll callback. It is called from inside
// the responder's own read and write handlers, where destroying the responder at once would pull
// it away from under its caller. The atomic exchange lets only the first error through.
void
KVRControlMgrError(void)
{
   if (ctl.errorPending.exchange(true)) {
      Log_Info("KVRControlMgr: Dropping KVRControl error due to prior unresolved error.\n");
      return;
   }
   if (ctl.response != NULL) {
      KVRResponse_ReportError(ctl.response);
   }
   Poll_AddRealTimeCallback(KVRControlMgrCleanup, NULL, 0, FALSE, NULL);
}


// A peer that simply went away is logged as information and other errors as a warning, but both
// end in the same clean-up.
void
KVRControlMgrSocketError(int error, AsyncSocket *socket, void *clientData)
{
   (void)socket;
   (void)clientData;
   KVRControlMgrFromSocket locks;
   if (error == ASOCK_ERR_REMOTE_DISCONNECT) {
      Log_Info("KVRControlMgr:  KVRControl %s: socket closed.\n", "Remote Disconnect");
   } else {
      Log_Warning("KVRControlMgr:  KVRControl %s: (%d) %s. \n", "Socket Error", error,
                  AsyncSocket_ErrorText(error));
   }
   KVRControlMgrError();
}


void
KVRControlMgrResponderError(void *cd)
{
   (void)cd;
   Log_Info("KVRControlMgr: KVRResponse error\n");
   KVRControlMgrError();
}


/*
 * A peer that has not passed the hello within the time-out gives the one
 * user-interface place up, as after any failed hello; one that has passed
 * it keeps the place for as long as it stays.
 */
constexpr int64 HELLO_TIMEOUT_US = 10 * 1000 * 1000;

void
KVRControlMgrHelloTimeout(void *clientData)
{
   (void)clientData;
   KVRLock_Acquire();
   // Checked again under the lock, because the hello may have finished or the peer may have left
   // by the time the timer runs. KVRControlMgrConnected and KVRControlMgrDisconnect also remove
   // the timer.
   if (ctl.uiConnected && ctl.response != NULL && !KVRResponse_IsConnected(ctl.response)) {
      Log_Warning("KVRControlMgr: KVRControl hello not completed within %d s.\n",
                  (int)(HELLO_TIMEOUT_US / 1000000));
      KVRControlMgrError();
   }
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


/* The clip lists kept for the window definitions. */
void
KVRControlMgrReleaseClips(void)
{
   for (auto &w : ctl.windowClips) {
      SWBClip_Release(w.clip);
      SWBClip_Release(w.ungrab);
      w.clip = NULL;
      w.ungrab = NULL;
      // The generations go back to 0 together with the lists. Otherwise a region of the next
      // session that happened to carry the old number would look unchanged and get no list.
      w.clipGeneration = 0;
      w.ungrabGeneration = 0;
   }
}


// Ends the session and frees the place for the next user interface. Both callers hold socketLock.
// The power state, LEDs, topology limits and pending disconnection stay, because
// KVRControlMgrConnected sends them to whoever connects next.
void
KVRControlMgrDisconnect(void)
{
   Poll_RemoveRealTimeCallback(KVRControlMgrHelloTimeout, NULL, FALSE);
   // The socket goes before the responder: with uiSocket NULL, anything the responder still tries
   // to write while being destroyed is dropped by KVRControlMgrWrite.
   if (ctl.uiSocket != NULL) {
      AsyncSocket_Close(ctl.uiSocket);
      ctl.uiSocket = NULL;
   }
   ctl.uiConnected = FALSE;
   ctl.closedByUI = FALSE;
   // Fence numbers come from the responder that is about to be destroyed, so this one must not be
   // compared with those of the next.
   ctl.disconnectFence = 0;
   ctl.readExpected = 0;
   ctl.readDone = 0;
   KVRControlMgrReleaseClips();
   if (ctl.response != NULL) {
      KVRResponse_Destroy(ctl.response);
      ctl.response = NULL;
   }
   Log_Info("KVRControlMgr: disconnected\n");
}


/* Deferred notifications. */

void
KVRControlMgrSendDisconnected(void *clientData)
{
   (void)clientData;
   KVRLock_Acquire();
   // Without a connected user interface the flag stays set, and KVRControlMgrConnected queues this
   // callback again after the next hello.
   if (ctl.disconnectPending && KVRControlMgrIsConnected()) {
      ctl.disconnectPending = FALSE;
      KVRResponse_SendRKVRDisconnected(ctl.response, ctl.disconnectError);
      // The fence follows the notice, so once the user interface has answered the fence it has
      // also got past the notice. KVRControlMgr_IsDisconnectPending waits for that.
      ctl.disconnectFence = KVRResponse_SendUIFence(ctl.response);
   }
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


void
KVRControlMgrSendDnD(void *clientData)
{
   (void)clientData;
   KVRLock_Acquire();
   // dndLock is taken inside the core lock here, while the notifiers below take it alone, so they
   // need no core lock to record an event.
   MXUser_AcquireExclLock(ctl.dndLock);
   if (KVRControlMgrIsConnected()) {
      // Attempts made since the last run are merged into one with the latest coordinates, and it
      // goes out ahead of the ungrab.
      if (ctl.dndAttemptPending) {
         KVRResponse_SendGHDnDUngrabAttempt(ctl.response, (uint32)ctl.dndX, (uint32)ctl.dndY);
      }
      if (ctl.dndUngrabPending) {
         KVRResponse_SendGHDnDUngrab(ctl.response);
      }
      // Cleared while dndLock is still held, so the next event sees both flags down and schedules
      // a new run.
      ctl.dndAttemptPending = FALSE;
      ctl.dndUngrabPending = FALSE;
   }
   MXUser_ReleaseExclLock(ctl.dndLock);
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


/* The state a user interface gets as soon as its hello is accepted. */
void
KVRControlMgrConnected(void *cd)
{
   (void)cd;
   uint64 ids[KVR_REMOTE_MGR_MAX_CONNECTIONS];

   // The hello has been passed, so the time limit no longer applies.
   Poll_RemoveRealTimeCallback(KVRControlMgrHelloTimeout, NULL, FALSE);

   if (ctl.topologyLimitsSet) {
      KVRResponse_SendNotifyGuestTopologyLimits(ctl.response, &ctl.topologyLimits);
   }
   uint32 n = KVRRemoteMgr_GetConnectionIds(ids, KVR_REMOTE_MGR_MAX_CONNECTIONS);
   for (uint32 i = 0; i < n; i++) {
      KVRResponse_SendNotifyVNCServerConnection(ctl.response, ids[i]);
   }
   uint32 iter;
   SWBScreen_IterInit(&iter);
   for (SWBScreenInfo *s; (s = SWBScreen_IterNext(&iter)) != NULL;) {
      if (s->defined) {
         KVRControlMgr_NotifyScreenChange(s, SWB_SCREEN_EVENT_ALL);
      }
   }
   // This and the LED notice go through the public notifiers, which send nothing unless
   // KVRControlMgrIsConnected() holds at this point.
   KVRControlMgr_NotifyGrabState();
   if (ctl.ledsKnown) {
      KVRControlMgr_NotifyLEDChange(ctl.leds);
   }
   if (ctl.vncConnected) {
      KVRResponse_SendRKVRConnected(ctl.response);
   }
   // A disconnection recorded while no user interface was there to hear of it is delivered now,
   // through the poll loop.
   if (ctl.disconnectPending) {
      Poll_AddRealTimeCallback(KVRControlMgrSendDisconnected, NULL, 0, FALSE, NULL);
   }
}


/* Command handlers. */

void
KVRControlMgrPingResponse(void *cd, uint32 seqNum)
{
   (void)cd;
   Log_Info("KVRControlMgr: Ping-response received, seqNum %u\n", seqNum);
}


/* The user interface's own bindings replace the database's and built-in ones. */
void
KVRControlMgrClearInputMappings(void *cd, const uint8 *msg)
{
   (void)cd;
   (void)msg;
   KVRKeyBindingMgr_ClearInputMappings();
}


/*
 * Lock-key conditions of the control channel: caps, num and scroll lock,
 * each 1 on, 2 either, 3 off. A binding record keeps num, caps and scroll
 * lock, each 1 on, 2 off, 3 either, and the input stages read num, caps
 * and scroll as 1 on, 2 off, 0 either. Each lock keeps its meaning
 * through every form.
 */
constexpr uint8 WIRE_LOCK_ON = 1;
constexpr uint8 WIRE_LOCK_EITHER = 2;
constexpr uint8 WIRE_LOCK_OFF = 3;
/* The wire byte of each record lock (num, caps, scroll), and back: the same swap. */
constexpr int LOCK_OTHER_ORDER[3] = { 1, 0, 2 };


// "Off" and "either" trade their numbers between the two forms: wire 3 becomes record 2 and wire 2
// becomes record 3. A value outside 1 to 3, such as 0, is taken as "either".
uint8
WireLockToRecord(uint8 wire)
{
   return wire == WIRE_LOCK_ON    ? KVR_BINDING_LOCK_ON
          : wire == WIRE_LOCK_OFF ? KVR_BINDING_LOCK_OFF
                                  : KVR_BINDING_LOCK_DONT_CARE;
}


/*
 * A binding record, already checked by the library; the wire record is the
 * key-binding manager's 27-byte form but for the lock-key conditions of
 * the kinds that carry them.
 */
void
KVRControlMgrAddInputMapping(void *cd, const KVRControlInputMapping *m)
{
   (void)cd;
   // The record is copied whole below, so both forms must have the same size. A change to either
   // structure stops the build here.
   static_assert(sizeof(KVRControlInputMapping) == KVR_KEY_BINDING_SIZE,
                 "a wire binding record is a key-binding record");
   KVRKeyBinding record;
   memcpy(record.bytes, m, sizeof record.bytes);
   uint8 type = record.bytes[0];
   if (type == KVR_BINDING_GUEST_KEYS || type == KVR_BINDING_HOST_KEYS ||
       type == KVR_BINDING_CALLBACK) {
      // Read from the original message, not from the copy: the first pass writes byte 5, which the
      // second pass still needs unchanged. For wire bytes caps 1, num 3, scroll 2 the record gets
      // num 2 (off), caps 1 (on), scroll 3 (either).
      const uint8 *wire = (const uint8 *)m + 5;
      for (int i = 0; i < 3; i++) {
         record.bytes[5 + i] = WireLockToRecord(wire[LOCK_OTHER_ORDER[i]]);
      }
   }
   KVRKeyBindingMgr_AddInputMapping(&record);
}


void
KVRControlMgrTerminateVNCClient(void *cd, uint64 clientId)
{
   (void)cd;
   Log_Info("KVRControlMgr: TerminateVNCClient received, id %lu\n", (unsigned long)clientId);
   if (!KVRRemoteMgr_CloseConnection(clientId)) {
      Log_Info("KVRControlMgr: Error Disconnecting VNC Connection, invalid kvrControlId: %ld\n",
               (long)clientId);
   }
}


void
KVRControlMgrSessionClosed(void *cd, const uint8 *msg)
{
   (void)cd;
   (void)msg;
   Log_Info("KVRControlMgr: KVRControl session closed by UI.\n");
   // Only a mark for the log. The session itself ends when the socket reports its close.
   ctl.closedByUI = TRUE;
}


void
KVRControlMgrNotSupported(const char *what)
{
   Log_Info("KVRControlMgr: %s is not supported by this display process; ignored.\n", what);
}


void
KVRControlMgrRequestExit(void *cd, const uint8 *msg)
{
   (void)cd;
   (void)msg;
   KVRControlMgrNotSupported("RequestKVRExit");
}


void
KVRControlMgrGHIRequest(void *cd, uint32 a, uint32 b, const char *name, const uint8 *data,
                        uint32 dataLen)
{
   (void)cd;
   (void)a;
   (void)b;
   (void)name;
   (void)data;
   (void)dataLen;
   KVRControlMgrNotSupported("GHIRequest");
}


void
KVRControlMgrEnableVNCServer(void *cd, int8 a, uint16 b, const uint8 *key, uint32 keyLen)
{
   (void)cd;
   (void)a;
   (void)b;
   (void)key;
   (void)keyLen;
   KVRControlMgrNotSupported("EnableVNCServer");
}


/* Ids 0 to 7; 3 and 7 go through the console manager, higher ids are ignored. */
void
KVRControlMgrSetPreference(void *cd, uint8 pref, uint32 value)
{
   (void)cd;
   // The console manager's functions for 3 and 7 also end in KVR_SetGrabPreference with the same
   // id, so all eight preferences are stored in one place.
   switch (pref) {
   case 3:
      KVRConsoleMgr_SetAllowKeyboardUngrab(value != 0);
      break;
   case 7:
      KVRConsoleMgr_SetHostShortcutsEnabled(value != 0);
      break;
   default:
      if (pref < 8) {
         KVR_SetGrabPreference(pref, value != 0);
      }
      break;
   }
}


void
KVRControlMgrSetGUIKeyUpDelay(void *cd, uint32 delay)
{
   (void)cd;
   KVR_SetGUIKeyUpDelay(delay);
   KVRKeyBindingMgr_UpdateDelayableMods();
}


void
KVRControlMgrReleaseAllKeys(void *cd, const uint8 *msg)
{
   (void)cd;
   (void)msg;
   KVRConsoleMgr_ReleaseAllKeys();
}


void
KVRControlMgrDropDelayedModKeys(void *cd, const uint8 *msg)
{
   (void)cd;
   (void)msg;
   KVRConsoleMgr_DropDelayedModKeys();
}


void
KVRControlMgrSetEatKeys(void *cd, const uint8 *eatKeys)
{
   (void)cd;
   // Turns any non-zero byte into a true flag. KVRConsoleMgr_ModifierMask then places the flags: a
   // set byte 1 alone gives bit 4, a mask of 0x10.
   Bool flags[8];
   for (int i = 0; i < 8; i++) {
      flags[i] = eatKeys[i] != 0;
   }
   KVRConsoleMgr_SetEatKeys(flags);
}


void
KVRControlMgrUpdateMouseInWindow(void *cd, uint8 inWindow)
{
   (void)cd;
   KVRConsoleMgr_UpdateMouseInWindow(inWindow != 0);
}


/* Keys from the user interface go in only while input is grabbed. */
void
KVRControlMgrKBLRSendKey(void *cd, uint32 key, uint8 value)
{
   (void)cd;
   // The configuration switch must allow this as well. A refused key is dropped without a log
   // line.
   if ((KVR_IsConsoleGrabbed() || KVR_IsOmbrelGrab()) && kvrConfig.kvr_keyboard_allowKBLR) {
      KVRConsoleMgr_KBLRSendKey(key, value);
   }
}


void
KVRControlMgrSendOmbrelMouseEvent(void *cd, const KVRControlMouseEvent *ev)
{
   (void)cd;
   if (!KVR_IsOmbrelGrab()) {
      KVR_Log(1, "KVRControlMgr: Received ombrel mouse event while not grabbed in Ombrel\n");
      return;
   }
   // Initialised first, so that fields the wire event does not carry keep the input layer's
   // defaults.
   KVRPointerEvent event;
   KVRInput_InitPointerEvent(&event);
   event.absolute = ev->absolute;
   event.x = ev->x;
   event.y = ev->y;
   event.buttons = ev->buttons;
   event.wheel = ev->wheel;
   event.hWheel = ev->hwheel;
   KVRInput_SendOmbrelMouseEvent(&event);
}


/* Wire modifier bits 0-3 are GUI, Control, Shift and Alt's places 4, 1, 2, 8. */
void
KVRControlMgrSendKeyEventWithModifiers(void *cd, uint32 key, uint32 modifiers)
{
   (void)cd;
   // Wire value 6, Control and Shift, gives 1 | 2 = 3, and wire value 1, GUI, gives 4. Higher wire
   // bits are ignored.
   uint8 mods = ((modifiers & 1) != 0 ? 4 : 0) | ((modifiers & 2) != 0 ? 1 : 0) |
                ((modifiers & 4) != 0 ? 2 : 0) | ((modifiers & 8) != 0 ? 8 : 0);
   KVRKeyboard_SendKeyWithModifiers(key, mods, 2);
}


void
KVRControlMgrSendTextAsKeySequence(void *cd, const char *text)
{
   (void)cd;
   if (!KVRKeyboard_SendText(text)) {
      Log_Info("KVRControlMgr: The text has a character without a key; nothing was typed.\n");
   }
}


/* Windows. */

void
KVRControlMgrProcessWindows(void *clientData)
{
   (void)clientData;
   // The GL lock comes before the core lock, and they are released in reverse. Window work is
   // queued instead of done in the command handler because the handler already holds the core lock
   // and could not take the GL lock in this order.
   KVRLock_AcquireGL();
   KVRLock_Acquire();
   // Cleared before the work, so a change that arrives during the pass queues another one.
   ctl.windowsScheduled = FALSE;
   if (ctl.response != NULL) {
      KVRResponse_ProcessWindows(ctl.response);
   }
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   KVRLock_ReleaseGL();
}


void
KVRControlMgrWindowsChanged(void *cd)
{
   (void)cd;
   if (!ctl.windowsScheduled) {
      ctl.windowsScheduled = TRUE;
      Poll_AddRealTimeCallback(KVRControlMgrProcessWindows, NULL, 0, FALSE, NULL);
   }
}


/* A new list when the region's generation moved on; the old one goes. */
void
KVRControlMgrUpdateClip(SWBClip **stored, uint32 *storedGeneration, const Rect *rects,
                        uint32 count, uint32 generation)
{
   // Most passes find the region unchanged and keep the list. When it has changed, the new
   // generation is stored even if the region is now empty, so a window without a region holds NULL
   // and is not looked at again until the next change.
   if (generation == *storedGeneration) {
      return;
   }
   SWBClip_Release(*stored);
   *stored = NULL;
   *storedGeneration = generation;
   if (count > 0) {
      SWBClip *clip = SWBClip_Create(count);
      VERIFY(clip != NULL);
      memcpy(clip->rects, rects, count * sizeof *rects);
      *stored = clip;
   }
}


/* Control-channel window flags (bits 0-3) in the window builder's bits. */
uint32
KVRControlMgrWindowFlags(uint8 wire)
{
   static const uint32 bits[4] = { SWB_WINDOW_ENABLE_MOUSE, SWB_WINDOW_ALLOW_KVR_GRAB,
                                   SWB_WINDOW_IS_RENDERING, SWB_WINDOW_LIMIT_REFRESH_RATE };
   // Set for every window, because KVRControlMgrProcessWindow fills in the host origin every time.
   // Wire value 5, bits 0 and 2, adds the mouse and rendering flags; bits above 3 are dropped.
   uint32 flags = SWB_WINDOW_HAS_HOST_ORIGIN;

   for (int i = 0; i < 4; i++) {
      if ((wire & (1u << i)) != 0) {
         flags |= bits[i];
      }
   }
   return flags;
}


// Brings one window in line with the responder's definition of it: destroys it when the definition
// is gone or invalid, recreates it when its host target changed, and otherwise defines it anew
// under the same id.
void
KVRControlMgrProcessWindow(void *cd, uint32 id)
{
   (void)cd;
   // The id indexes ctl.windowClips below, so it must be in range before anything else happens.
   if (id >= SWB_MAX_WINDOWS) {
      return;
   }
   const KVRControlWindowDef *def = KVRResponse_GetWindow(ctl.response, id);
   SWBWindow *existing = SWBWindow_Get(id);
   // A missing definition and one whose window id is the "no window" value both mean that the
   // window no longer exists.
   if (def == NULL || def->windowId >= KVRCONTROL_NO_WINDOW) {
      if (existing != NULL) {
         KVRConsoleMgr_DestroyWindow(existing);
      }
      return;
   }
   uint32 count;
   uint32 generation;
   const Rect *rects = KVRResponse_GetWindowClipRegion(ctl.response, id, &count, &generation);
   // The lists are refreshed in ctl first; info then borrows these pointers rather than owning
   // lists of its own.
   KVRControlMgrUpdateClip(&ctl.windowClips[id].clip, &ctl.windowClips[id].clipGeneration,
                           rects, count, generation);
   rects = KVRResponse_GetWindowUngrabRegion(ctl.response, id, &count, &generation);
   KVRControlMgrUpdateClip(&ctl.windowClips[id].ungrab, &ctl.windowClips[id].ungrabGeneration,
                           rects, count, generation);

   SWBWindowInfo info;
   SWBWindow_InitInfo(&info, id);
   info.flags = KVRControlMgrWindowFlags(def->flags);
   info.groupId = def->groupId;
   memcpy(&info.srcRect, &def->source, sizeof info.srcRect);
   info.screenId = def->sourceScreenId;
   info.hostOrigin.x = def->hostOrigin[0];
   info.hostOrigin.y = def->hostOrigin[1];
   memcpy(&info.destRect, &def->dest, sizeof info.destRect);
   info.pixelScale = def->pixelScale;
   info.hostWindow = def->hostDest.hostWindow;
   info.hostSurface = def->hostDest.hostSurface;
   /* The host window's generation and size in points follow its handles on the wire. */
   info.hostGeneration = def->hostDest.unchecked[0];
   info.hostWidth = def->hostDest.unchecked[1];
   info.hostHeight = def->hostDest.unchecked[2];
   char name[sizeof def->hostDest.name];
   Str_Strcpy(name, def->hostDest.name, sizeof name);
   // Points into this function's stack, so the name is good only until the function returns.
   info.uiMachPort = name;
   info.clipRegion = ctl.windowClips[id].clip;
   info.mouseUngrabRegion = ctl.windowClips[id].ungrab;
   for (uint32 n = 0; n < SWB_NUM_OVERLAYS; n++) {
      const KVRControlOverlay *o = KVRResponse_GetWindowOverlay(ctl.response, id, n);
      if (o != NULL) {
         info.overlays[n].bitmapId = o->generation;
         // The corner is origin plus size, added in 64 bits because x is signed and the width
         // unsigned: x = -10 with width 50 gives a right edge of 40.
         info.overlays[n].rect = { o->x, o->y, (int32)(o->x + (int64)o->width),
                                   (int32)(o->y + (int64)o->height) };
         ctl.overlaysReceived = TRUE;
      } else {
         info.overlays[n].bitmapId = SWB_INVALID_ID;
      }
   }

   // A bad definition also removes the window's previous one, so no window stays up with a state
   // the user interface has already replaced.
   if (!SWBWindow_Validate(&info)) {
      Log_Info("KVRControlMgr: Invalid DefineWindow received from UI over KVRControl "
               "(id=%u)\n", id);
      if (existing != NULL) {
         Log_Info("KVRControlMgr: Destroy SWB Window Id #%u due to invalid KVRWindow.\n", id);
         KVRConsoleMgr_DestroyWindow(existing);
      }
      return;
   }
   // A different host window, surface or refresh limit is not applied to the existing window,
   // which is destroyed and made again. The exclusive-or leaves just the flags that differ, so a
   // change in the other flags does not cause this.
   if (existing != NULL &&
       (existing->info.hostWindow != info.hostWindow ||
        existing->info.hostSurface != info.hostSurface ||
        ((existing->info.flags ^ info.flags) & SWB_WINDOW_LIMIT_REFRESH_RATE) != 0)) {
      KVRConsoleMgr_DestroyWindow(existing);
   }
   KVRConsoleMgr_DefineWindow(&info);
}


/* Gaming-mouse modes of the wire and their policies; anything else is 1. */
uint32
KVRControlMgrGamingMouseMode(uint8 wire)
{
   // Wire mode 1 becomes policy 3 and mode 4 becomes policy 2; mode 5 and above lie past the table
   // and get policy 1.
   static const uint8 modes[] = { 1, 3, 5, 4, 2 };
   return wire < sizeof modes ? modes[wire] : 1;
}


void
KVRControlMgrSetGamingMouseMode(void *cd, uint8 mode)
{
   (void)cd;
   KVRGamingMouse_SetMode(KVRControlMgrGamingMouseMode(mode));
}


void
KVRControlMgrRequestGrab(void *cd, uint32 window, uint8 motion, uint8 ombrel)
{
   (void)cd;
   if (window == KVRCONTROL_NO_WINDOW) {
      window = 0;
   }
   // The ombrel request wins over motion, and the window plays no part in it. A request without a
   // window was turned into one for window 0 above.
   if (ombrel) {
      KVRConsoleMgr_OmbrelGrab();
   } else if (motion) {
      KVRConsoleMgr_MotionGrab(window);
   } else {
      KVRConsoleMgr_ConsoleGrab(window);
   }
}


void
KVRControlMgrUngrab(void *cd, uint8 hard)
{
   (void)cd;
   KVR_Ungrab(hard != 0);
}


void
KVRControlMgrReleaseGrab(void *cd, uint8 start)
{
   (void)cd;
   KVRConsoleMgr_Release(start != 0);
}


void
KVRControlMgrSetCursorGrabAllowed(void *cd, uint8 allowed)
{
   (void)cd;
   KVRConsoleMgr_SetCursorGrabAllowed(allowed != 0);
}


void
KVRControlMgrAllowButtonDownMotionUngrab(void *cd, uint8 allowed)
{
   (void)cd;
   KVRConsoleMgr_SetAllowButtonDownMotionUngrab(allowed != 0);
}


void
KVRControlMgrSetOmbrelHostCursorScale(void *cd, double scale)
{
   (void)cd;
   // KVRConsoleMgr_SetOmbrelHostCursorScale expects its caller to hold this lock.
   MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
   KVRConsoleMgr_SetOmbrelHostCursorScale(scale);
   MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);
}


/* Wire prefix bytes (control, alt, shift, GUI) to binding codes. */
uint8
KVRControlMgrWireToBinding(uint8 code)
{
   // Indexed by wire code: 7 gives 1 and 3 gives 10. The table has 13 entries, and codes from 13
   // on give 0, the same as codes 0 and 1.
   static const uint8 codes[] = { 0, 0, 5, 10, 22, 20, 24, 1, 9, 2, 4, 6, 8 };
   return code < sizeof codes ? codes[code] : 0;
}


void
KVRControlMgrSetHotkey(void *cd, const uint8 *wire)
{
   (void)cd;
   // The wire sends alt before shift and the binding form has shift before alt, so the middle two
   // bytes change places. Wire { 7, 8, 9, 1 } becomes { 1, 2, 9, 0 }, and
   // KVRControlMgr_ConvertHotkeyPrefix turns that back into { 7, 8, 9, 1 }.
   uint8 prefix[4] = { KVRControlMgrWireToBinding(wire[0]), KVRControlMgrWireToBinding(wire[2]),
                       KVRControlMgrWireToBinding(wire[1]), KVRControlMgrWireToBinding(wire[3]) };
   KVR_SetHotkeyPrefix(prefix);
   KVRConsoleMgr_SetHotkey(prefix);
}


void
KVRControlMgrSetWaitForReconnect(void *cd, uint8 wait)
{
   (void)cd;
   Log_Info("KVRControlMgr: waitForReconnect=%d\n", wait);
   // Clearing the flag ends the process only if the remote console is down at this moment; with a
   // live console nothing happens here.
   if (!wait && !ctl.vncConnected) {
      Log_Info("KVRControlMgr: Remote console not currently connected: shutting down\n");
      KVRRoleMain_RequestExit();
   }
}


/*
 * The user interface's connect command; the control library wipes the
 * secret from its buffer after the call, and the VNC client keeps its own
 * copy. A failure is reported by the client as a disconnection.
 */
void
KVRControlMgrConnectToVNC(void *cd, const char *host, uint32 port, const char *secret)
{
   (void)cd;
   Log_Info("KVRControlMgr: Connecting to VNC server %s:%u\n", host, port);
   KVRRoleMain_ConnectVNC(host, port, secret);
}


void
KVRControlMgrReconnect(void *cd, uint8 value)
{
   (void)cd;
   KVRRoleMain_Reconnect(value != 0);
}


/* A screenshot's images, as NotifyScreenChange describes screens. */
static void
KVRControlMgrScreenshotDone(const KVRScreenShotResult *result, void *data)
{
   (void)data;
   // The images arrive some time after the request, and the user interface may have left by then.
   if (!KVRControlMgrIsConnected()) {
      return;
   }
   KVRControlScreenshot shots[KVR_SCREENSHOT_MAX_IMAGES] = {};
   for (uint32 i = 0; i < result->numImages; i++) {
      const KVRScreenShotImage &im = result->images[i];
      KVRControlScreenDesc &d = shots[i].screen;
      d.index = im.screen.id;
      d.x = im.screen.x;
      d.y = im.screen.y;
      d.width = im.screen.width;
      d.height = im.screen.height;
      d.present = 1;
      d.spare = (im.screen.flags & 4) != 0;
      // The image data still belongs to the result, so the response is sent before this callback
      // returns.
      shots[i].image = im.data;
      shots[i].size = im.size;
   }
   KVRResponse_SendAsyncScreenshotResponse(ctl.response, shots, result->numImages);
}


/* One combined image when value is set; a refused request is answered with no screens. */
void
KVRControlMgrAsyncScreenshotRequest(void *cd, uint8 value)
{
   (void)cd;
   KVRScreenShotRequest req = {};
   req.combine = value != 0;
   req.callback = KVRControlMgrScreenshotDone;
   req.format = KVR_SCREENSHOT_FORMAT_PNG;
   if (!KVRScreenShotMgr_Request(&req)) {
      KVRResponse_SendAsyncScreenshotResponse(ctl.response, NULL, 0);
   }
}


/* DisplayRPC. */

struct KVRControlMgrRPCDone {
   // Drawn at completion and compared with displayRPCFloor. It is not the user interface's own
   // number, which travels in requestId and is echoed in the answer.
   uint64 id;
   uint32 requestId;
   Bool ok;
   char message[256];
};


// Runs on the poll loop and owns the record, which it deletes on every path. The outstanding count
// falls only when an answer is really sent.
void
KVRControlMgrAnswerRPC(void *clientData)
{
   KVRControlMgrRPCDone *done = (KVRControlMgrRPCDone *)clientData;
   KVRLock_Acquire();
   if (!done->ok) {
      Log_Info("KVRControlMgr: The display RPC request is failed: %s\n",
               done->message[0] != '\0' ? done->message : "unknown reason");
   }
   // The floor was set when the present connection was accepted, so a lower number is a result
   // reported before that, which this user interface must not receive.
   if (done->id < ctl.displayRPCFloor) {
      Log_Info("KVRControlMgr: Received invalid DisplayRPC: stale response\n");
   } else if (ctl.displayRPCOutstanding == 0) {
      Log_Info("KVRControlMgr: Received invalid DisplayRPC: no request outstanding\n");
   } else if (!KVRControlMgrIsConnected()) {
      Log_Info("KVRControlMgr: Dropping DisplayRPC: kvrControl is not connected\n");
   } else {
      // The answer carries a single status word, 0 for success and 1 for failure; the message text
      // goes only to the log.
      uint32 status = done->ok ? 0 : 1;
      ctl.displayRPCOutstanding--;
      KVRResponse_SendDisplayRPCResponse(ctl.response, done->requestId, &status, sizeof status);
   }
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   delete done;
}


/* The role's completion, from any thread. */
void
KVRControlMgrRPCComplete(void *data, Bool ok, const char *message)
{
   KVRControlMgrRPCDone *done = new KVRControlMgrRPCDone();
   // The request id travels inside the pointer value itself, so there is nothing to look up or
   // free.
   done->requestId = (uint32)(uintptr_t)data;
   // As this may run on another thread, it touches no part of ctl but this atomic counter. The
   // rest waits for the poll callback, which takes the core lock.
   done->id = ctl.displayRPCNextId.fetch_add(1);
   done->ok = ok;
   Str_Strcpy(done->message, message != NULL ? message : "", sizeof done->message);
   Poll_AddRealTimeCallback(KVRControlMgrAnswerRPC, done, 0, FALSE, NULL);
}


void
KVRControlMgrDisplayRPC(void *cd, uint32 requestId, const uint8 *payload, uint32 payloadLen)
{
   (void)cd;
   Rect rects[KVRCTRL_MAX_RPC_RECTS];
   // The payload is a little-endian count, one byte that marks a single resolution, then 17-byte
   // entries that begin with x, y, width and height. Bytes 02 00 00 00 give 2. A payload too short
   // for a field reads as 0, and a count of 0 is refused.
   uint32 count = payloadLen >= 4 ? payload[0] | payload[1] << 8 | payload[2] << 16 |
                                       (uint32)payload[3] << 24 : 0;
   uint8 single = payloadLen >= 5 ? payload[4] : 0;
   const uint32 entrySize = 17;
   // The count is limited to 32 before it is multiplied, so the needed length is at most 5 + 32 *
   // 17 = 549 and cannot wrap. Two entries need 39 bytes.
   Bool ok = count >= 1 && count <= KVRCTRL_MAX_RPC_RECTS && (!single || count == 1) &&
             payloadLen >= 5 + count * entrySize;

   for (uint32 i = 0; ok && i < count; i++) {
      uint32 v[4];
      // Copied rather than read through a pointer, because entries start at offsets 5, 22, 39 and
      // so on, which are not all aligned for 32-bit values.
      memcpy(v, payload + 5 + i * entrySize, sizeof v);
      if (v[2] > KVRCTRL_MAX_RPC_EXTENT || v[3] > KVRCTRL_MAX_RPC_EXTENT) {
         ok = FALSE;
         break;
      }
      // Position and size become corners: x 100, y 50, width 800, height 600 gives { 100, 50, 900,
      // 650 }.
      rects[i] = { (int32)v[0], (int32)v[1], (int32)(v[0] + v[2]), (int32)(v[1] + v[3]) };
   }
   if (!ok) {
      // A malformed request is answered at once with status 1 and is not counted as outstanding.
      uint32 status = 1;
      KVRResponse_SendDisplayRPCResponse(ctl.response, requestId, &status, sizeof status);
      return;
   }
   // Counted before the role is called, because KVRControlMgrAnswerRPC drops a completion that
   // finds the count at 0.
   ctl.displayRPCOutstanding++;
   if (single) {
      // A single rectangle passes on only its width and height; its position is not used.
      KVRRole_SetResolution((uint32)(rects[0].right - rects[0].left),
                            (uint32)(rects[0].bottom - rects[0].top), KVRControlMgrRPCComplete,
                            (void *)(uintptr_t)requestId);
   } else {
      KVRRole_SetTopology(rects, count, KVRControlMgrRPCComplete, (void *)(uintptr_t)requestId);
   }
}


void
KVRControlMgrFillHandlers(KVRControlHandlers *h)
{
   // A handler not assigned below stays NULL.
   memset(h, 0, sizeof *h);
   h->readRequest = KVRControlMgrReadRequest;
   h->readMore = KVRControlMgrReadMore;
   h->write = KVRControlMgrWrite;
   h->error = KVRControlMgrResponderError;
   h->connected = KVRControlMgrConnected;
   h->pingResponse = KVRControlMgrPingResponse;
   h->windowsChanged = KVRControlMgrWindowsChanged;
   h->processWindow = KVRControlMgrProcessWindow;
   h->terminateVNCClient = KVRControlMgrTerminateVNCClient;
   h->clearInputMappings = KVRControlMgrClearInputMappings;
   h->addInputMapping = KVRControlMgrAddInputMapping;
   h->setPreference = KVRControlMgrSetPreference;
   h->setGamingMouseMode = KVRControlMgrSetGamingMouseMode;
   h->setGUIKeyUpDelay = KVRControlMgrSetGUIKeyUpDelay;
   h->releaseAllKeys = KVRControlMgrReleaseAllKeys;
   h->dropDelayedModKeys = KVRControlMgrDropDelayedModKeys;
   h->setEatKeys = KVRControlMgrSetEatKeys;
   h->updateMouseInWindow = KVRControlMgrUpdateMouseInWindow;
   h->kblrSendKey = KVRControlMgrKBLRSendKey;
   h->sendOmbrelMouseEvent = KVRControlMgrSendOmbrelMouseEvent;
   h->sendKeyEventWithModifiers = KVRControlMgrSendKeyEventWithModifiers;
   h->sendTextAsKeySequence = KVRControlMgrSendTextAsKeySequence;
   h->requestExit = KVRControlMgrRequestExit;
   h->sessionClosed = KVRControlMgrSessionClosed;
   h->requestGrab = KVRControlMgrRequestGrab;
   h->ungrab = KVRControlMgrUngrab;
   h->releaseGrab = KVRControlMgrReleaseGrab;
   h->setCursorGrabAllowed = KVRControlMgrSetCursorGrabAllowed;
   h->allowButtonDownMotionUngrab = KVRControlMgrAllowButtonDownMotionUngrab;
   h->ghiRequest = KVRControlMgrGHIRequest;
   h->displayRPC = KVRControlMgrDisplayRPC;
   h->setOmbrelHostCursorScale = KVRControlMgrSetOmbrelHostCursorScale;
   h->enableVNCServer = KVRControlMgrEnableVNCServer;
   h->setHotkey = KVRControlMgrSetHotkey;
   h->rkvrConnectToVNC = KVRControlMgrConnectToVNC;
   h->rkvrSetWaitForReconnect = KVRControlMgrSetWaitForReconnect;
   h->rkvrReconnect = KVRControlMgrReconnect;
   h->asyncScreenshotRequest = KVRControlMgrAsyncScreenshotRequest;
}


void
KVRControlMgrAccept(AsyncSocket *socket, void *clientData)
{
   (void)clientData;
   KVRControlMgrFromSocket locks;

   // Set even for a connection that is turned away below.
   ctl.hasBeenConnected = TRUE;
   // Tests uiConnected rather than KVRControlMgrIsConnected(), so a peer still in its hello also
   // holds the place. The hello time-out keeps it from holding it for good.
   if (ctl.uiConnected) {
      Log_Info("KVRControlMgr: Dropping connection attempt while already connected\n");
      AsyncSocket_Close(socket);
      return;
   }
   ctl.uiSocket = socket;
   ctl.uiConnected = TRUE;
   Log_Info("KVRControlMgr: connected\n");
   // Requests of the previous session are forgotten: the count starts again at 0 and every
   // completion number drawn so far falls below the floor.
   ctl.displayRPCOutstanding = 0;
   ctl.displayRPCFloor = ctl.displayRPCNextId.load();
   KVRControlHandlers handlers;
   KVRControlMgrFillHandlers(&handlers);
   ctl.response = KVRResponse_Create(&handlers, NULL);
   AsyncSocket_SetErrorCallback(socket, KVRControlMgrSocketError, NULL);
   Poll_AddRealTimeCallback(KVRControlMgrHelloTimeout, NULL, HELLO_TIMEOUT_US, FALSE, NULL);
   // Last, because the responder reads and writes through ctl.uiSocket and reports through the
   // handlers, which must all be in place by then.
   KVRResponse_Start(ctl.response, ctl.token);
}

} // namespace


Bool
KVRControlMgr_Init(void)
{
   // Resets the flags but leaves the socket name and token alone; KVRControlMgr_PowerOn needs both
   // to have been set.
   ctl.poweredOn = FALSE;
   ctl.hasBeenConnected = FALSE;
   ctl.listening = FALSE;
   ctl.uiConnected = FALSE;
   ctl.closedByUI = FALSE;
   ctl.vncConnected = FALSE;
   ctl.disconnectPending = FALSE;
   ctl.disconnectFence = 0;
   ctl.topologyLimitsSet = FALSE;
   ctl.ledsKnown = FALSE;
   ctl.dndAttemptPending = FALSE;
   ctl.dndUngrabPending = FALSE;
   ctl.errorPending.store(false);
   ctl.dndLock = MXUser_CreateExclLock("KVRControlGHDnDLock", 1999);
   DynBuf_Init(&ctl.readBuf);
   return TRUE;
}


void
KVRControlMgr_Exit(void)
{
   free(ctl.socketName);
   ctl.socketName = NULL;
   // An ordinary memset could be optimised away here as a dead store; explicit_bzero is guaranteed
   // to wipe the token.
   explicit_bzero(ctl.token, sizeof ctl.token);
   ctl.tokenSet = FALSE;
   if (ctl.dndLock != NULL) {
      MXUser_DestroyExclLock(ctl.dndLock);
      ctl.dndLock = NULL;
   }
   DynBuf_Destroy(&ctl.readBuf);
}


void
KVRControlMgr_SetSocketName(const char *name)
{
   free(ctl.socketName);
   // Keeps its own copy and frees an earlier one. The name is not checked until
   // KVRControlMgr_PowerOn, which panics if it is not plain.
   ctl.socketName = Util_StrdupOrPanic(name);
}


void
KVRControlMgr_SetToken(const uint8 token[40])
{
   // Copies the full token size, so the caller must supply that many bytes. The token is handed to
   // the responder on each accepted connection.
   memcpy(ctl.token, token, sizeof ctl.token);
   ctl.tokenSet = TRUE;
}


void
KVRControlMgr_PowerOn(void)
{
   ctl.poweredOn = TRUE;
   VERIFY(ctl.socketName != NULL && ctl.tokenSet);
   KVR_Log(1, "KVRControlMgr: Powering on KVRControlMgr\n");
   ctl.socketLock = MXUser_CreateRecLock("kvrControlSocketLock", 2000);

   // Must come before the name is used for the unlink and the bind, both of which would otherwise
   // follow a slash in it.
   if (!KVRControlMgrIsPlainName(ctl.socketName)) {
      Log_Warning("KVRControlMgr: The socket name sent by the UI is not a plain name of %d "
                  "characters.\n", KVRCTRL_NAME_LEN);
      Panic("KVRControlMgr: Unable to create the control socket.\n");
   }
   int dirFd = KVRControlMgrOpenSocketDir();
   if (dirFd < 0) {
      Panic("KVRControlMgr: Unable to create the control socket.\n");
   }
   // A socket file left by an earlier run would make the bind fail with "address in use". The
   // result is ignored, since normally there is nothing to remove.
   unlinkat(dirFd, ctl.socketName, 0);
   // Going through the descriptor also keeps the path short whatever the account name:
   // /proc/self/fd/7/ and 31 characters make 47, well under the 108 bytes Linux allows for a
   // socket address.
   std::string bindPath = "/proc/self/fd/" + std::to_string(dirFd) + "/" + ctl.socketName;
   AsyncSocketPollParams params;
   KVRControlMgrPollParams(&params);
   int err = ASOCK_ERR_SUCCESS;
   ctl.listenSocket = AsyncSocket_ListenUnix(bindPath.c_str(), KVRControlMgrAccept, NULL,
                                             &params, &err);
   // The descriptor was needed only while binding; the listening socket does not depend on it.
   close(dirFd);
   if (ctl.listenSocket == NULL) {
      Log_Warning("KVRControlMgr: Unable to listen on %s/%s: %s\n", ctl.socketDir.c_str(),
                  ctl.socketName, AsyncSocket_ErrorText(err));
      Panic("KVRControlMgr: Unable to create the control socket.\n");
   }
   ctl.listening = TRUE;
}


void
KVRControlMgr_PowerOff(void)
{
   // Does nothing unless KVRControlMgr_PowerOn got as far as listening, so a second call is
   // harmless.
   if (!ctl.poweredOn || !ctl.listening) {
      return;
   }
   ctl.listening = FALSE;
   MXUser_AcquireRecLock(ctl.socketLock);
   if (ctl.uiSocket != NULL) {
      KVRControlMgrDisconnect();
   }
   AsyncSocket_Close(ctl.listenSocket);
   ctl.listenSocket = NULL;
   MXUser_ReleaseRecLock(ctl.socketLock);
   // Removed before socketLock is destroyed, because a clean-up still queued from an error would
   // take that lock.
   Poll_RemoveRealTimeCallback(KVRControlMgrCleanup, NULL, FALSE);
   Poll_RemoveRealTimeCallback(KVRControlMgrProcessWindows, NULL, FALSE);
   MXUser_DestroyRecLock(ctl.socketLock);
   ctl.socketLock = NULL;
   // The directory is opened and checked afresh, so the socket file is removed under the same
   // conditions as it was made.
   int dirFd = KVRControlMgrIsPlainName(ctl.socketName) ? KVRControlMgrOpenSocketDir() : -1;
   if (dirFd >= 0) {
      unlinkat(dirFd, ctl.socketName, 0);
      close(dirFd);
   }
   free(ctl.socketName);
   ctl.socketName = NULL;
   ctl.poweredOn = FALSE;
}


Bool KVRControlMgr_IsConnected(void) { return KVRControlMgrIsConnected(); }
Bool KVRControlMgr_IsUIConnected(void) { return ctl.uiConnected; }
Bool KVRControlMgr_HasBeenConnected(void) { return ctl.hasBeenConnected; }


Bool
KVRControlMgr_IsDisconnectPending(void)
{
   // Pending until the notice has been sent and the user interface has answered its fence. With
   // fence 5 the question is whether the last answer is at most 4. The test for 0 comes first so
   // that subtracting 1 cannot wrap.
   return ctl.disconnectPending ||
          (ctl.disconnectFence != 0 && ctl.response != NULL &&
           KVRResponse_UIFenceAtMost(ctl.response, ctl.disconnectFence - 1));
}


/*
 * The pixels of an overlay bitmap by id: from the user interface's windows
 * when it has sent overlays, else from the database.
 */
void
KVRControlMgr_GetWindowOverlay(SWBWinOverlayBitmap *bitmap)
{
   bool copied = false;

   if (ctl.overlaysReceived && ctl.response != NULL) {
      for (uint32 id = 0; id < SWB_MAX_WINDOWS && !copied; id++) {
         for (uint32 n = 0; n < KVRCONTROL_OVERLAYS; n++) {
            const KVRControlOverlay *o = KVRResponse_GetWindowOverlay(ctl.response, id, n);
            // An overlay's generation serves as its bitmap id; KVRControlMgrProcessWindow put the
            // same value into the window definition.
            if (o == NULL || o->generation != bitmap->id) {
               continue;
            }
            // Four bytes per pixel, computed in 64 bits: 65536 by 16384 pixels is 2^32 bytes,
            // which would be 0 in 32 bits but is refused here.
            uint64 size = (uint64)o->width * 4 * o->height;
            if (size > UINT32_MAX ||
                !SWBWinOverlay_ReserveBitmap(bitmap, (uint32)size)) {
               Log_Info("KVRControlMgr: Failed to allocate WinOverlay\n");
               // Leaves only this window's overlays; the search goes on with the next window, and
               // the database is asked if nothing is copied in the end.
               break;
            }
            bitmap->width = o->width;
            bitmap->height = o->height;
            bitmap->pitch = o->width * 4;
            bitmap->imageSize = (uint32)size;
            // An empty overlay still counts as found, but there are no pixels to copy.
            if (size != 0) {
               memcpy(bitmap->data, o->bitmap, (size_t)size);
            }
            copied = true;
            break;
         }
      }
   }
   if (!copied) {
      SWBVmdbReadWindowOverlayBitmap(bitmap);
   }
}


const char *
KVRControlMgr_GetX11Display(void)
{
   // Answers NULL until the hello is accepted, so a caller may have to ask again later.
   return KVRControlMgrIsConnected() ? KVRResponse_GetX11Display(ctl.response) : NULL;
}


uint32
KVRControlMgr_GetX11AuthCount(void)
{
   return KVRControlMgrIsConnected() ? KVRResponse_GetX11AuthCount(ctl.response) : 0;
}


const uint8 *
KVRControlMgr_GetX11Auth(uint32 index)
{
   return KVRControlMgrIsConnected()
             ? (const uint8 *)KVRResponse_GetX11Auth(ctl.response, index)
             : NULL;
}


/* Notifications. */

void
KVRControlMgr_NotifyScreenChange(const SWBScreenInfo *screen, uint32 event)
{
   if (!KVRControlMgrIsConnected()) {
      return;
   }
   KVRControlScreenDesc d = {};
   d.index = screen->id;
   d.x = screen->x;
   d.y = screen->y;
   d.width = screen->width;
   d.height = screen->height;
   // A destroyed screen is reported with the same description, only marked as no longer present.
   d.present = (event & SWB_SCREEN_EVENT_DESTROYED) != 0 ? 0 : 1;
   d.spare = (screen->flags & 4) != 0;
   KVRResponse_SendNotifyScreenChange(ctl.response, &d);
}


void
KVRControlMgr_NotifyHostWindow(uint32 windowId, uint64 hostWindow, uint64 nativeHandle)
{
   if (KVRControlMgrIsConnected()) {
      KVRResponse_SendNotifyHostWindow(ctl.response, windowId, hostWindow, nativeHandle);
   }
}


void
KVRControlMgr_NotifyGrabState(void)
{
   if (KVRControlMgrIsConnected()) {
      // Either kind of grab counts as grabbed. The hard flag is reported only while the console
      // itself is not grabbed.
      Bool grabbed = KVR_IsConsoleGrabbed() || KVR_IsOmbrelGrab();
      KVRResponse_SendNotifyGrabStateChange(ctl.response, grabbed,
                                            !KVR_IsConsoleGrabbed() && KVR_IsUngrabbedHard(),
                                            KVR_IsOmbrelGrab());
   }
}


void
KVRControlMgr_NotifyLEDChange(uint32 leds)
{
   // Remembered even with nobody connected, so that KVRControlMgrConnected can send the present
   // state. A value of 5 is sent as true, false, true.
   ctl.leds = leds;
   ctl.ledsKnown = TRUE;
   if (KVRControlMgrIsConnected()) {
      KVRResponse_SendNotifyLEDChange(ctl.response, (leds & 4) != 0, (leds & 2) != 0,
                                      (leds & 1) != 0);
   }
}


void
KVRControlMgr_NotifyHostLEDsAtGrab(Bool caps, Bool num, Bool scroll)
{
   if (KVRControlMgrIsConnected()) {
      KVRResponse_SendNotifyHostLEDsAtGrab(ctl.response, caps, num, scroll);
   }
}


void
KVRControlMgr_NotifyIMCallback(uint32 value)
{
   if (KVRControlMgrIsConnected()) {
      KVRResponse_SendNotifyIMCallback(ctl.response, value);
   }
}


void
KVRControlMgr_NotifyGuestTopologyLimits(const KVRControlTopologyLimits *limits)
{
   // Kept for the next user interface as well, which gets the limits right after its hello.
   ctl.topologyLimits = *limits;
   ctl.topologyLimitsSet = TRUE;
   if (KVRControlMgrIsConnected()) {
      KVRResponse_SendNotifyGuestTopologyLimits(ctl.response, limits);
   }
}


void
KVRControlMgr_NotifyVNCServerSocketError(uint32 code)
{
   if (KVRControlMgrIsConnected()) {
      KVRResponse_SendNotifyVNCServerSocketError(ctl.response, code);
   }
}


void
KVRControlMgr_RemoveVNCConnection(uint64 id)
{
   Log_Info("KVRControlMgr: Remove VNC connection %lu\n", (unsigned long)id);
   if (KVRControlMgrIsConnected()) {
      KVRResponse_SendNotifyVNCServerDisconnection(ctl.response, id);
   }
}


void
KVRControlMgr_NotifyRKVRConnected(void)
{
   // Also read by KVRControlMgrSetWaitForReconnect, which asks the process to exit if the remote
   // console is down and waiting is turned off.
   ctl.vncConnected = TRUE;
   if (KVRControlMgrIsConnected()) {
      KVRResponse_SendRKVRConnected(ctl.response);
   }
}


void
KVRControlMgr_NotifyRKVRDisconnected(uint32 error)
{
   ctl.vncConnected = FALSE;
   // A later error replaces an earlier one that has not been sent yet. The callback is queued only
   // when the flag goes up, so repeated disconnections produce one notice.
   ctl.disconnectError = error;
   if (!ctl.disconnectPending) {
      ctl.disconnectPending = TRUE;
      Poll_AddRealTimeCallback(KVRControlMgrSendDisconnected, NULL, 0, FALSE, NULL);
   }
}


void
KVRControlMgr_NotifyGHDnDUngrabAttempt(int32 x, int32 y)
{
   MXUser_AcquireExclLock(ctl.dndLock);
   ctl.dndX = x;
   ctl.dndY = y;
   // Worked out before the flag is set: if either flag is already up, a callback is on its way and
   // will pick up this event and its coordinates too.
   Bool schedule = !ctl.dndAttemptPending && !ctl.dndUngrabPending;
   ctl.dndAttemptPending = TRUE;
   MXUser_ReleaseExclLock(ctl.dndLock);
   if (schedule) {
      Poll_AddRealTimeCallback(KVRControlMgrSendDnD, NULL, 0, FALSE, NULL);
   }
}


void
KVRControlMgr_NotifyGHDnDUngrab(void)
{
   MXUser_AcquireExclLock(ctl.dndLock);
   Bool schedule = !ctl.dndAttemptPending && !ctl.dndUngrabPending;
   ctl.dndUngrabPending = TRUE;
   MXUser_ReleaseExclLock(ctl.dndLock);
   if (schedule) {
      Poll_AddRealTimeCallback(KVRControlMgrSendDnD, NULL, 0, FALSE, NULL);
   }
}


/* Binding codes back to the wire's codes and order. */
void
KVRControlMgr_ConvertHotkeyPrefix(const uint8 prefix[4], uint8 out[4])
{
   // Several binding codes share a wire code, so the way back is not exact: 17 and 20 both become
   // wire 5, which KVRControlMgrWireToBinding reads as 20.
   static const struct {
      uint8 binding;
      uint8 wire;
   } codes[] = { { 0, 1 }, { 1, 7 }, { 2, 9 }, { 4, 10 }, { 5, 2 }, { 6, 11 }, { 8, 12 },
                 { 9, 8 }, { 10, 3 }, { 17, 5 }, { 20, 5 }, { 18, 6 }, { 24, 6 }, { 22, 4 },
                 { 25, 4 } };
   // A code missing from the table leaves its byte at 0, whereas binding code 0 is sent as wire
   // code 1.
   uint8 converted[4] = {};

   for (int i = 0; i < 4; i++) {
      for (const auto &c : codes) {
         if (c.binding == prefix[i]) {
            converted[i] = c.wire;
            break;
         }
      }
   }
   out[0] = converted[0];
   out[1] = converted[2];
   out[2] = converted[1];
   out[3] = converted[3];
}


void
KVRControlMgr_ConvertLockKeyStates(const uint32 conditions[3], uint8 out[3])
{
   for (int i = 0; i < 3; i++) {
      // Input is in the order num, caps, scroll and output in caps, num, scroll. Conditions { 2,
      // 1, 0 }, num off, caps on and scroll either, come out as { 1, 3, 2 }.
      uint32 c = conditions[LOCK_OTHER_ORDER[i]];
      out[i] = c == 1 ? WIRE_LOCK_ON : c == 2 ? WIRE_LOCK_OFF : WIRE_LOCK_EITHER;
   }
}


uint64
KVRControlMgr_GetReadBufferSize(void)
{
   // The allocated size, not the fill. It is not reduced on disconnect, so it shows the largest
   // message since KVRControlMgr_Init.
   return ctl.readBuf.allocated;
}
