/*
 * asyncSocket.cpp --
 *
 *    The generic part of AsyncSocket: the public operations, which lock the
 *    socket, hold a reference and call the transport's slot; error
 *    reporting; the receive-request bookkeeping that the transports share;
 *    and the error codes with their catalogue messages.
 */

#include <atomic>
#include <ctype.h>
#include <string.h>

#include "asyncSocketInt.h"
#include "log.h"
#include "vm_assert.h"

// Holds the transport-independent half of a socket and forwards public calls through the function
// table in its record. Most go through AsyncSocketCall, which takes the owner's lock and a
// reference, runs the slot and undoes both, so a slot or callback can close the socket without the
// record vanishing beneath it. For reading, AsyncSocketSetRecvBuf arms a request and
// AsyncSocketDispatchRecv later hands the data to its callback, re-arms the request or reports
// that the owner has closed or cancelled. AsyncSocketReportError passes failures to the owner's
// handler, or closes the socket if there is none.
#define ASOCK_MSG_PREFIX "@&!*@*@("

/* Indexed by AsyncSocketError; NULL where a code has no message. */
static const char *const asyncSocketMessages[] = {
   ASOCK_MSG_PREFIX "msg.asyncsocket.success)Success",
   ASOCK_MSG_PREFIX "msg.asyncsocket.generic)Asyncsocket error",
   ASOCK_MSG_PREFIX "msg.asyncsocket.timeout)Time-out error",
   ASOCK_MSG_PREFIX "msg.asyncsocket.notconnected)Local socket not connected",
   ASOCK_MSG_PREFIX "msg.asyncsocket.remotedisconnect)Remote disconnected",
   ASOCK_MSG_PREFIX "msg.asyncsocket.invalid)Invalid parameters",
   ASOCK_MSG_PREFIX "msg.asyncsocket.connect)Connection error",
   NULL,
   ASOCK_MSG_PREFIX "msg.asyncsocket.poll)Poll registration error",
   ASOCK_MSG_PREFIX "msg.asyncsocket.closed)Closed socket",
   ASOCK_MSG_PREFIX "msg.asyncsocket.bind)Socket bind error",
   ASOCK_MSG_PREFIX "msg.asyncsocket.bindaddrinuse)Socket bind address already in use",
   ASOCK_MSG_PREFIX "msg.asyncsocket.listen)Socket listen error",
   ASOCK_MSG_PREFIX "msg.asyncsocket.connectssl)Connection error: could not negotiate SSL",
   ASOCK_MSG_PREFIX "msg.asyncsocket.netunreach)Network unreachable",
   ASOCK_MSG_PREFIX "msg.asyncsocket.addrunresv)Address unresolvable",
   ASOCK_MSG_PREFIX "msg.asyncsocket.busy)Concurrent operations on socket",
   ASOCK_MSG_PREFIX "msg.asyncsocket.proxyneedsauthentication)Proxy needs authentication",
   ASOCK_MSG_PREFIX "msg.asyncsocket.proxyconnectfailed)Connection failed through proxy",
   ASOCK_MSG_PREFIX "msg.asyncsocket.websocketupgradefailed)Upgrade to websocket error: "
                    "NOT FOUND, status code 404",
   ASOCK_MSG_PREFIX "msg.asyncsocket.websockettoomanyconnection)The server-side WebSocket "
                    "connection limit has been exceeded, HTTP status code 429",
   ASOCK_MSG_PREFIX "msg.asyncsocket.proxyinvalidornotsupported)Invalid or not supported "
                    "type proxy",
};
// This ties the table's length to the last error code, so a code appended without a row breaks the
// build. It does not check the order of the rows, which must follow the enum.
static_assert(ARRAYSIZE(asyncSocketMessages) ==
              ASOCK_ERR_PROXY_INVALID_OR_NOT_SUPPORTED + 1, "one row per code");

// The first socket gets ID 1, since fetch_add returns the value from before the increment. Being
// atomic, the counter needs no lock when sockets are created on several threads.
static std::atomic<uint32> asyncSocketNextId{1};


/*
 * Error codes.
 */

const char *
AsyncSocket_MsgError(int error)
{
   // The range test must come before the indexing. Code 7 is in range but its row is NULL, so it
   // gets the warning and the unknown-error text just like a code outside the table. The strings
   // are static and must not be freed.
   if (error >= 0 && error < (int)ARRAYSIZE(asyncSocketMessages) &&
       asyncSocketMessages[error] != NULL) {
      return asyncSocketMessages[error];
   }
   Log_Warning("%s was passed bad code %d\n", "AsyncSocket_MsgError", error);
   return ASOCK_MSG_PREFIX "msg.asyncsocket.unknown)Unknown error";
}


const char *
AsyncSocket_ErrorText(int error)
{
   const char *msg = AsyncSocket_MsgError(error);

   // This removes the catalogue key: "@&!*@*@(msg.asyncsocket.timeout)Time-out error" becomes
   // "Time-out error". The result points into the same static string, so nothing is allocated. A
   // key must not contain ')' itself, because the first one ends it.
   if (strncmp(msg, ASOCK_MSG_PREFIX, sizeof ASOCK_MSG_PREFIX - 1) == 0) {
      const char *end = strchr(msg, ')');
      if (end != NULL) {
         return end + 1;
      }
   }
   return msg;
}


int
AsyncSocket_Startup(void)
{
   return AsyncTCPSocket_Startup();
}


/*
 * The generic record.
 */

void
AsyncSocketSetupBase(AsyncSocket *s, const AsyncSocketVTable *vt,
                     const AsyncSocketPollParams *pollParams)
{
   s->id = asyncSocketNextId.fetch_add(1);
   // This first reference belongs to the owner, and ownerHeld below records that it is still
   // outstanding. AsyncSocketReleaseOwnerRef gives it back.
   s->refCount = 1;
   s->vt = vt;
   s->ownerHeld = TRUE;
   if (pollParams != NULL) {
      // The structure is copied, but the lock inside it is a pointer, so the socket shares the
      // owner's lock.
      s->pollParams = *pollParams;
   } else {
      // Without parameters the lock is NULL, and AsyncSocketEnter and AsyncSocketLeave then only
      // count references.
      s->pollParams = {};
      s->pollParams.pollClass = POLL_CS_MAIN;
   }
}


// Unlike AsyncSocketEnter, this takes no lock itself. Each call needs a matching AsyncSocketDrop.
void
AsyncSocketHold(AsyncSocket *s)
{
   s->refCount++;
}


// Dropping the last reference destroys the record on the spot, so the caller must not touch the
// socket afterwards unless it holds another reference. Any lock the caller holds stays held during
// the destroy slot.
void
AsyncSocketDrop(AsyncSocket *s)
{
   VERIFY(s->refCount > 0);
   if (--s->refCount == 0) {
      s->vt->destroy(s);
   }
}


// The lock is recursive, so a callback running under it may call public operations on the same
// socket. Starting with only the owner's reference, an outer call raises the count to 2, a nested
// one to 3, and each AsyncSocketLeave takes one off.
void
AsyncSocketEnter(AsyncSocket *s)
{
   if (s->pollParams.lock != NULL) {
      MXUser_AcquireRecLock(s->pollParams.lock);
   }
   s->refCount++;
}


/* The lock is the owner's; it outlives a record freed here. */
void
AsyncSocketLeave(AsyncSocket *s)
{
   MXUserRecLock *lock = s->pollParams.lock;
   Bool last;

   VERIFY(s->refCount > 0);
   // Whether this was the last reference is decided while the lock is still held. The destroy slot
   // runs after the release, when the count can no longer be read reliably.
   last = --s->refCount == 0;
   if (lock != NULL) {
      MXUser_ReleaseRecLock(lock);
   }
   if (last) {
      s->vt->destroy(s);
   }
}


void
AsyncSocketReleaseOwnerRef(AsyncSocket *s)
{
   if (s->ownerHeld) {
      // The flag is cleared first because the drop may free the record. It also turns a second
      // call into a no-op, so the owner's reference cannot be dropped twice.
      s->ownerHeld = FALSE;
      AsyncSocketDrop(s);
   }
}


AsyncSocketState
AsyncSocketReadState(AsyncSocket *s)
{
   return s->state;
}


void
AsyncSocketWriteState(AsyncSocket *s, AsyncSocketState state)
{
   s->state = state;
}


const AsyncSocketPollParams *
AsyncSocketGetPollParams(AsyncSocket *s)
{
   return &s->pollParams;
}


Bool
AsyncSocketIsLocked(AsyncSocket *s)
{
   // TRUE means that no locking rule is broken, not that a lock is held: a socket without a lock,
   // or a process with poll locking disabled, passes as well.
   return s->pollParams.lock == NULL || !Poll_IsLockingEnabled() ||
          MXUser_IsRecLockHeld(s->pollParams.lock);
}


void
AsyncSocketReportError(AsyncSocket *s, int error)
{
   // This is set before the callback, which may close the socket. A caller that still needs the
   // socket afterwards must hold its own reference.
   s->errorReported = TRUE;
   if (s->errorFn != NULL) {
      s->errorFn(error, s, s->errorClientData);
   } else {
      AsyncSocket_Close(s);
   }
}


int
AsyncSocketSetRecvBuf(AsyncSocket *s, void *buf, int len, Bool partial,
                      AsyncSocketRecvFn fn, void *clientData)
{
   // Without a handler, a failure during the receive could not be reported to the owner, so the
   // request is refused up front. All the checks come before the first assignment, and a rejected
   // call leaves an earlier request armed as it was.
   if (s->errorFn == NULL) {
      Log_Warning(ASOCK_LOG_PREFIX "%s: no registered error handler!\n", ASOCK_LOG_ARGS(s),
                  "AsyncSocketSetRecvBuf");
      return ASOCK_ERR_INVAL;
   }
   if (buf == NULL || fn == NULL || len <= 0) {
      Log_Warning(ASOCK_LOG_PREFIX "Recv called with invalid arguments!\n", ASOCK_LOG_ARGS(s));
      return ASOCK_ERR_INVAL;
   }
   if (s->vt->getState(s) != ASOCK_STATE_CONNECTED) {
      Log_Warning(ASOCK_LOG_PREFIX "recv called but state is not connected!\n",
                  ASOCK_LOG_ARGS(s));
      return ASOCK_ERR_NOTCONNECTED;
   }
   // Bytes already placed in the old buffer are not carried over; the new request starts again at
   // position 0.
   if (s->recvBuf != NULL && s->recvPos != 0) {
      Log_Warning(ASOCK_LOG_PREFIX "Recv called -- partially read buffer discarded.\n",
                  ASOCK_LOG_ARGS(s));
   }
   s->recvBuf = buf;
   s->recvLen = len;
   s->recvPartial = partial;
   s->recvFn = fn;
   s->recvClientData = clientData;
   s->recvPos = 0;
   return ASOCK_ERR_SUCCESS;
}


// TRUE tells the caller to stop receiving, because the owner has closed the socket or cancelled
// the request. FALSE means that a request is still armed. The caller must hold a reference, since
// the record is read again after the callback.
Bool
AsyncSocketDispatchRecv(AsyncSocket *s, int *error)
{
   void *buf = s->recvBuf;

   *error = ASOCK_ERR_SUCCESS;
   // A full request waits for its whole length: with 3 of 8 bytes in, nothing is delivered yet. A
   // partial request hands over those 3 bytes at once.
   if (s->recvPos < s->recvLen && !s->recvPartial) {
      return FALSE;
   }
   // The buffer is detached before the callback, so a new receive issued from inside it does not
   // look like one that discards partly read data.
   s->recvBuf = NULL;
   s->recvFn(buf, s->recvPos, s, s->recvClientData);
   if (s->state == ASOCK_STATE_CLOSED) {
      Log_Info(ASOCK_LOG_PREFIX "owner closed connection in recv callback\n",
               ASOCK_LOG_ARGS(s));
      *error = ASOCK_ERR_CLOSED;
      return TRUE;
   }
   // These are the values AsyncSocketCancelRecvState leaves behind, so the callback has cancelled
   // receiving and nothing may be armed again.
   if (s->recvFn == NULL && s->recvLen == 0) {
      return TRUE;
   }
   // AsyncSocketSetRecvBuf resets the position to 0, so a position still above 0 shows that the
   // callback issued no request. The old buffer is then reused, and it has to stay valid after the
   // callback returns.
   if (s->recvPos > 0) {
      /* No new request: the same one is armed again. */
      s->recvBuf = buf;
      s->recvPos = 0;
   }
   return FALSE;
}


// Each output is optional and is filled before the fields are cleared. The buffer pointer goes
// back to the caller, who can then free it; partialRecvd tells how many bytes it already holds.
void
AsyncSocketCancelRecvState(AsyncSocket *s, int *partialRecvd, void **recvBuf,
                           AsyncSocketRecvFn *recvFn)
{
   if (partialRecvd != NULL) {
      *partialRecvd = s->recvPos;
   }
   if (recvBuf != NULL) {
      *recvBuf = s->recvBuf;
   }
   if (recvFn != NULL) {
      *recvFn = s->recvFn;
   }
   s->recvBuf = NULL;
   s->recvPos = 0;
   // The zero length together with the NULL callback is what AsyncSocketDispatchRecv recognises as
   // a cancelled receive.
   s->recvLen = 0;
   s->recvFn = NULL;
}


const char *
AsyncSocketStrCaseStr(const char *haystack, const char *needle)
{
   size_t n = strlen(needle);

   for (const char *p = haystack; ; p++) {
      // Comparing before testing for the end lets an empty needle match at once, even in an empty
      // haystack. Searching "Upgrade: WebSocket" for "websocket" returns a pointer to offset 9.
      // The comparison stops at the terminator, so it does not read past the haystack.
      if (strncasecmp(p, needle, n) == 0) {
         return p;
      }
      if (*p == '\0') {
         return NULL;
      }
   }
}


/*
 * Public operations: NULL socket or empty slot answer the slot's empty
 * value; otherwise the slot runs under the socket's lock and a reference.
 */

template <typename R, typename Slot, typename... Args>
static inline R
AsyncSocketCall(AsyncSocket *s, Slot AsyncSocketVTable::*slot, R empty, Args... args)
{
   if (s == NULL || s->vt->*slot == NULL) {
      return empty;
   }
   AsyncSocketEnter(s);
   // The result is kept in a local because AsyncSocketLeave may destroy the socket. Nothing may
   // use s after that call.
   R result = (s->vt->*slot)(s, args...);
   AsyncSocketLeave(s);
   return result;
}

// R is deduced from the empty value alone, which is why callers cast it to the slot's return type.
// The ## removes the comma when a slot takes no further arguments.
#define ASOCK_CALL(s, slot, empty, ...) \
   AsyncSocketCall(s, &AsyncSocketVTable::slot, empty, ##__VA_ARGS__)


int
AsyncSocket_GetSocketId(AsyncSocket *asock)
{
   return asock == NULL ? ASOCK_ERR_INVAL : (int)asock->id;
}


AsyncSocketState
AsyncSocket_GetSocketState(AsyncSocket *asock)
{
   return ASOCK_CALL(asock, getState, (AsyncSocketState)ASOCK_ERR_INVAL);
}


int
AsyncSocket_SetErrorCallback(AsyncSocket *asock, AsyncSocketErrorFn errorFn,
                             void *clientData)
{
   if (asock == NULL) {
      return ASOCK_ERR_INVAL;
   }
   // Function and data change together under the lock, so a thread holding it sees a matching
   // pair. A NULL function is accepted; receives are then refused and errors close the socket.
   AsyncSocketEnter(asock);
   asock->errorFn = errorFn;
   asock->errorClientData = clientData;
   AsyncSocketLeave(asock);
   return ASOCK_ERR_SUCCESS;
}


int
AsyncSocket_SetOption(AsyncSocket *asock, uint32 level, uint32 option,
                      const void *value, uint32 len)
{
   return ASOCK_CALL(asock, setOption, (int)ASOCK_ERR_INVAL, level, option, value, len);
}


int
AsyncSocket_GetOption(AsyncSocket *asock, uint32 level, uint32 option, void *value,
                      uint32 *len)
{
   return ASOCK_CALL(asock, getOption, (int)ASOCK_ERR_INVAL, level, option, value, len);
}


int
AsyncSocket_SetNoDelay(AsyncSocket *asock, Bool noDelay)
{
   // Any nonzero Bool becomes exactly 1. The option travels as a pointer to this local, so the
   // slot has to read it before returning.
   int value = noDelay ? 1 : 0;

   return AsyncSocket_SetOption(asock, ASOCK_LEVEL_TCP, 1, &value, sizeof value);
}


int
AsyncSocket_SetSendLowLatencyMode(AsyncSocket *asock, Bool enable)
{
   // This private option is passed as a Bool, not an int as in AsyncSocket_SetNoDelay; the length
   // argument must match.
   Bool value = enable ? TRUE : FALSE;

   return AsyncSocket_SetOption(asock, ASOCK_LEVEL_PRIVATE, ASOCK_OPT_SEND_LOW_LATENCY,
                                &value, sizeof value);
}


int
AsyncSocket_SetKeepAliveTimes(AsyncSocket *asock, int idleSecs, int intervalSecs,
                              int probeCount)
{
   const struct {
      uint32 option;
      int value;
   } times[] = {{4, idleSecs}, {5, intervalSecs}, {6, probeCount}};
   int result = ASOCK_ERR_SUCCESS;

   // The slot is tested by hand because it is called several times under a single lock, which
   // AsyncSocketCall cannot do. Other threads that use the lock therefore cannot get in between
   // the three settings.
   if (asock == NULL || asock->vt->setOption == NULL) {
      return ASOCK_ERR_INVAL;
   }
   AsyncSocketEnter(asock);
   for (const auto &t : times) {
      result = asock->vt->setOption(asock, ASOCK_LEVEL_TCP, t.option, &t.value,
                                    sizeof t.value);
      // The first failure ends the loop and is returned. Options set before it stay in force;
      // nothing is rolled back.
      if (result != ASOCK_ERR_SUCCESS) {
         break;
      }
   }
   AsyncSocketLeave(asock);
   return result;
}


Bool
AsyncSocket_EnsureMinBufferSizes(AsyncSocket *asock, int sendSz, int recvSz)
{
   const struct {
      uint32 option;
      int wanted;
   } sizes[] = {{7, sendSz}, {8, recvSz}};
   Bool ok = TRUE;

   if (asock == NULL || asock->vt->setOption == NULL || asock->vt->getOption == NULL) {
      return FALSE;
   }
   AsyncSocketEnter(asock);
   for (const auto &sz : sizes) {
      int current = 0;
      uint32 len = sizeof current;

      if (asock->vt->getOption(asock, ASOCK_LEVEL_SOCKET, sz.option, &current, &len) !=
          ASOCK_ERR_SUCCESS) {
         ok = FALSE;
         break;
      }
      // Buffers are only ever raised. With a current size of 65536, a wanted 32768 changes
      // nothing, while 131072 is set. The new size is not read back, so TRUE means that the
      // request was accepted.
      if (current < sz.wanted &&
          asock->vt->setOption(asock, ASOCK_LEVEL_SOCKET, sz.option, &sz.wanted,
                               sizeof sz.wanted) != ASOCK_ERR_SUCCESS) {
         ok = FALSE;
         break;
      }
   }
   AsyncSocketLeave(asock);
   return ok;
}


int
AsyncSocket_GetLastErrno(AsyncSocket *asock)
{
   return ASOCK_CALL(asock, getLastErrno, -1);
}


int
AsyncSocket_GetDescriptor(AsyncSocket *asock)
{
   // Error codes here count up from 0 and could pass for a descriptor, so the empty answer is -1.
   return ASOCK_CALL(asock, getFd, -1);
}


int
AsyncSocket_GetPeerAddressText(AsyncSocket *asock, char **ipRetStr)
{
   return ASOCK_CALL(asock, getPeerAddressText, (int)ASOCK_ERR_INVAL, ipRetStr);
}


int
AsyncSocket_GetPeerPort(AsyncSocket *asock, uint32 *port)
{
   return ASOCK_CALL(asock, getPeerPort, (int)ASOCK_ERR_INVAL, port);
}


int
AsyncSocket_GetINETIPStr(AsyncSocket *asock, int socketFamily, char **ipRetStr)
{
   return ASOCK_CALL(asock, getINETIPStr, (int)ASOCK_ERR_INVAL, socketFamily, ipRetStr);
}


int
AsyncSocket_GetLocalPort(AsyncSocket *asock)
{
   return ASOCK_CALL(asock, getLocalPort, -1);
}


int
AsyncSocket_SetCloseFlushTimeout(AsyncSocket *asock, int timeoutMsec,
                                 AsyncSocketCloseFn closeCb)
{
   return ASOCK_CALL(asock, setCloseFlushTimeout, (int)ASOCK_ERR_INVAL, timeoutMsec,
                     closeCb);
}


Bool
AsyncSocket_ConnectSslBlocking(AsyncSocket *asock, SSLVerifyParam *verifyParam,
                               const char *hostname, void *sslContext)
{
   return ASOCK_CALL(asock, connectSslBlocking, (Bool)FALSE, verifyParam, hostname,
                     sslContext);
}


int
AsyncSocket_StartSslConnect(AsyncSocket *asock, SSLVerifyParam *verifyParam,
                            const char *hostname, void *sslContext,
                            AsyncSocketSslConnectFn sslConnectFn, void *clientData)
{
   return ASOCK_CALL(asock, startSslConnect, (int)ASOCK_ERR_INVAL, verifyParam, hostname,
                     sslContext, sslConnectFn, clientData);
}


Bool
AsyncSocket_AcceptSslBlocking(AsyncSocket *asock, void *sslContext)
{
   return ASOCK_CALL(asock, acceptSslBlocking, (Bool)FALSE, sslContext);
}


int
AsyncSocket_StartSslAccept(AsyncSocket *asock, void *sslContext,
                           AsyncSocketSslAcceptFn sslAcceptFn, void *clientData)
{
   return ASOCK_CALL(asock, startSslAccept, (int)ASOCK_ERR_INVAL, sslContext, sslAcceptFn,
                     clientData);
}


int
AsyncSocket_Flush(AsyncSocket *asock, int timeoutMS)
{
   return ASOCK_CALL(asock, flush, (int)ASOCK_ERR_INVAL, timeoutMS);
}


int
AsyncSocket_Recv(AsyncSocket *asock, void *buf, int len, AsyncSocketRecvFn recvFn,
                 void *clientData)
{
   // FALSE asks for the full length: AsyncSocketDispatchRecv holds the callback back until len
   // bytes have arrived.
   return ASOCK_CALL(asock, recv, (int)ASOCK_ERR_INVAL, buf, len, (Bool)FALSE, recvFn,
                     clientData);
}


int
AsyncSocket_RecvPartial(AsyncSocket *asock, void *buf, int len, AsyncSocketRecvFn recvFn,
                        void *clientData)
{
   // This uses the same slot as AsyncSocket_Recv, but TRUE lets the callback run with fewer than
   // len bytes, so it must look at the count it is given.
   return ASOCK_CALL(asock, recv, (int)ASOCK_ERR_INVAL, buf, len, (Bool)TRUE, recvFn,
                     clientData);
}


int
AsyncSocket_RecvPassedFd(AsyncSocket *asock, void *buf, int len,
                         AsyncSocketRecvFn recvFn, void *clientData)
{
   return ASOCK_CALL(asock, recvPassedFd, (int)ASOCK_ERR_INVAL, buf, len, recvFn,
                     clientData);
}


int
AsyncSocket_TakeReceivedFd(AsyncSocket *asock)
{
   return ASOCK_CALL(asock, getReceivedFd, -1);
}


int
AsyncSocket_Send(AsyncSocket *asock, void *buf, int len, AsyncSocketSendFn sendFn,
                 void *clientData)
{
   return ASOCK_CALL(asock, send, (int)ASOCK_ERR_INVAL, buf, len, sendFn, clientData);
}


Bool
AsyncSocket_IsSendBlocked(AsyncSocket *asock)
{
   return ASOCK_CALL(asock, isSendBufferFull, (Bool)ASOCK_ERR_INVAL);
}


int
AsyncSocket_Close(AsyncSocket *asock)
{
   // The reference taken by the call keeps the record alive while the slot works. If the slot
   // releases the owner's reference, the count goes from 2 to 1, and leaving brings it to 0 and
   // destroys the socket. The caller should treat the pointer as dead afterwards.
   return ASOCK_CALL(asock, close, (int)ASOCK_ERR_INVAL);
}


int
AsyncSocket_CancelRecv(AsyncSocket *asock, int *partialRecvd, void **recvBuf,
                       AsyncSocketRecvFn *recvFn)
{
   return AsyncSocket_CancelRecvEx(asock, partialRecvd, recvBuf, recvFn, FALSE);
}


int
AsyncSocket_CancelRecvEx(AsyncSocket *asock, int *partialRecvd, void **recvBuf,
                         AsyncSocketRecvFn *recvFn, Bool cancelOnSend)
{
   return ASOCK_CALL(asock, cancelRecv, (int)ASOCK_ERR_INVAL, partialRecvd, recvBuf,
                     recvFn, cancelOnSend);
}


int
AsyncSocket_CancelCallbacksForClose(AsyncSocket *asock)
{
   return ASOCK_CALL(asock, cancelCbForClose, (int)ASOCK_ERR_INVAL);
}


int
AsyncSocket_GetLocalVsockAddress(AsyncSocket *asock, uint32 *cid, uint32 *port)
{
   return ASOCK_CALL(asock, getLocalVsockAddress, (int)ASOCK_ERR_INVAL, cid, port);
}


int
AsyncSocket_GetRemoteVsockAddress(AsyncSocket *asock, uint32 *cid, uint32 *port)
{
   return ASOCK_CALL(asock, getRemoteVsockAddress, (int)ASOCK_ERR_INVAL, cid, port);
}


int
AsyncSocket_GetWebSocketHttpStatus(AsyncSocket *asock)
{
   return ASOCK_CALL(asock, getWebSocketHttpStatus, -1);
}


char *
AsyncSocket_GetWebSocketRequestPath(AsyncSocket *asock)
{
   // The cast makes the template deduce char *; a bare NULL would give it an integer type or
   // nullptr's own type.
   return ASOCK_CALL(asock, getWebSocketRequestPath, (char *)NULL);
}


char *
AsyncSocket_GetWebSocketSessionCookie(AsyncSocket *asock)
{
   return ASOCK_CALL(asock, getWebSocketSessionCookie, (char *)NULL);
}


uint16
AsyncSocket_GetWebSocketCloseCode(AsyncSocket *asock)
{
   // WebSocket close codes start at 1000, so 0 cannot be confused with a real one.
   return ASOCK_CALL(asock, getWebSocketCloseCode, (uint16)0);
}


const char *
AsyncSocket_GetWebSocketSubprotocol(AsyncSocket *asock)
{
   return ASOCK_CALL(asock, getWebSocketSubprotocol, (const char *)NULL);
}


int
AsyncSocket_AddWebSocketSetCookie(AsyncSocket *asock, void *unused, const char *path,
                                  const char *sessionId)
{
   return ASOCK_CALL(asock, addWebSocketSetCookie, (int)ASOCK_ERR_INVAL, unused, path,
                     sessionId);
}


int
AsyncSocket_HoldWebSocketUpgradeResponse(AsyncSocket *asock, Bool hold)
{
   return ASOCK_CALL(asock, holdWebSocketUpgradeResponse, (int)ASOCK_ERR_INVAL, hold);
}


int
AsyncSocket_RecvBlocking(AsyncSocket *asock, void *buf, int len, int *received,
                         int timeoutMS)
{
   return ASOCK_CALL(asock, recvBlocking, (int)ASOCK_ERR_INVAL, buf, len, received,
                     timeoutMS);
}


int
AsyncSocket_RecvPartialBlocking(AsyncSocket *asock, void *buf, int len, int *received,
                                int timeoutMS)
{
   return ASOCK_CALL(asock, recvPartialBlocking, (int)ASOCK_ERR_INVAL, buf, len, received,
                     timeoutMS);
}


int
AsyncSocket_SendBlocking(AsyncSocket *asock, void *buf, int len, int *sent, int timeoutMS)
{
   return ASOCK_CALL(asock, sendBlocking, (int)ASOCK_ERR_INVAL, buf, len, sent, timeoutMS);
}


int
AsyncSocket_DoOneMsg(AsyncSocket *asock, Bool read, int timeoutMS)
{
   return ASOCK_CALL(asock, doOneMsg, (int)ASOCK_ERR_INVAL, read, timeoutMS);
}


int
AsyncSocket_WaitForConnection(AsyncSocket *asock, int timeoutMS)
{
   return ASOCK_CALL(asock, waitForConnection, (int)ASOCK_ERR_INVAL, timeoutMS);
}


int
AsyncSocket_WaitForAnyReadable(AsyncSocket **asock, int numSock, int timeoutMS,
                               int *outIdx)
{
   int result;

   // The first socket's slot serves the whole array, so all the sockets must belong to the same
   // transport; that is not checked here.
   if (asock == NULL || numSock < 1 || asock[0] == NULL ||
       asock[0]->vt->waitForAnyReadable == NULL) {
      return ASOCK_ERR_INVAL;
   }
   // Every entry is checked before any lock is taken, so a rejected call has nothing to undo.
   for (int i = 0; i < numSock; i++) {
      if (asock[i] == NULL) {
         return ASOCK_ERR_INVAL;
      }
   }
   for (int i = 0; i < numSock; i++) {
      // Locks are taken in array order, so threads waiting on overlapping sets must list the
      // shared sockets in the same order. Sockets that share one lock are fine, because it is
      // recursive.
      AsyncSocketEnter(asock[i]);
   }
   result = asock[0]->vt->waitForAnyReadable(asock, numSock, timeoutMS, outIdx);
   // Leaving in reverse order unwinds the locks as they were nested. A socket closed during the
   // wait may be destroyed here, so its array entry must not be used again without another
   // reference.
   for (int i = numSock - 1; i >= 0; i--) {
      AsyncSocketLeave(asock[i]);
   }
   return result;
}
