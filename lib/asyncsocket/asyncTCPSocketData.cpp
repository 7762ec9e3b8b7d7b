/*
 * asyncTCPSocketData.cpp --
 *
 *    How the descriptor transport moves data: the receive request and the
 *    loop that fills it, the send queue and the loop that empties it,
 *    flush, cancelling, and the blocking operations that wait with poll(2)
 *    instead of the poll loop.
 *
 *    Nothing is copied: receives land in the owner's buffer and sends are
 *    written from the owner's buffer. After bytes arrived the receive loop
 *    reads on only as far as TLS already holds decrypted bytes, so one poll
 *    callback serves one readiness and other sockets get their turn.
 */

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "asyncTCPSocketInt.h"
#include "err.h"
#include "hostinfo.h"
#include "util.h"
#include "vm_assert.h"

static inline int64
AsyncTCPSocketNowMS(void)
{
   return Hostinfo_MonotonicTimeNS() / 1000000;
}


/* What is left of a time-out; -1 (no limit) for a negative one. */
static inline int
AsyncTCPSocketRemaining(int timeoutMS, int64 deadline)
{
   if (timeoutMS < 0) {
      return -1;
   }
   int64 left = deadline - AsyncTCPSocketNowMS();
   return left > 0 ? (int)MIN(left, (int64)MAX_INT32) : 0;
}


/*
 * Receive registrations.
 */

int
AsyncTCPSocketRegisterRecvCb(AsyncTCPSocket *s)
{
   if (!s->recvCbRegistered) {
      if (AsyncTCPSocketAddDevice(s, s->recvCb, POLL_FLAG_PERIODIC | POLL_FLAG_READ) != 0) {
         Log_Warning(TCP_LOG_PREFIX "failed to install recv callback!\n", TCP_LOG_ARGS(s));
         return ASOCK_ERR_POLL;
      }
      s->recvCbRegistered = TRUE;
   }
   /* poll(2) cannot see bytes that TLS already decrypted. */
   if (SSL_BufferedBytes(s->sslSock) > 0 && !s->inRecvLoop && !s->recvImmediateRegistered) {
      Log_Info(TCP_LOG_PREFIX "installing recv RTime poll callback\n", TCP_LOG_ARGS(s));
      if (AsyncTCPSocketAddTimer(s, AsyncTCPSocketRecvImmediateCallback) != 0) {
         return ASOCK_ERR_POLL;
      }
      s->recvImmediateRegistered = TRUE;
   }
   return ASOCK_ERR_SUCCESS;
}


void
AsyncTCPSocketCancelRecvCb(AsyncTCPSocket *s)
{
   if (s->recvCbRegistered) {
      AsyncTCPSocketRemoveDevice(s, s->recvCb, POLL_FLAG_PERIODIC | POLL_FLAG_READ);
      s->recvCbRegistered = FALSE;
   }
   if (s->recvImmediateRegistered) {
      AsyncTCPSocketRemoveTimer(s, AsyncTCPSocketRecvImmediateCallback);
      s->recvImmediateRegistered = FALSE;
   }
}


int
AsyncTCPSocketRecv(AsyncSocket *base, void *buf, int len, Bool partial,
                   AsyncSocketRecvFn fn, void *clientData)
{
   AsyncTCPSocket *s = TCPSocket(base);
   int error;

   if (base->errorFn == NULL) {
      Log_Warning(TCP_LOG_PREFIX "%s: no registered error handler!\n", TCP_LOG_ARGS(s),
                  "AsyncTCPSocketRecv");
      return ASOCK_ERR_INVAL;
   }
   if (len <= 0 || buf == NULL || fn == NULL) {
      Log_Warning("SOCKET Recv called with invalid arguments!\n");
      return ASOCK_ERR_INVAL;
   }
   if (base->state != ASOCK_STATE_CONNECTED) {
      Log_Warning(TCP_LOG_PREFIX "recv called but state is not connected!\n",
                  TCP_LOG_ARGS(s));
      return ASOCK_ERR_NOTCONNECTED;
   }
   if (s->inBlockingRecv > 0 && !s->inRecvLoop) {
      Log_Warning(TCP_LOG_PREFIX "Recv called while a blocking recv is pending.\n",
                  TCP_LOG_ARGS(s));
      return ASOCK_ERR_INVAL;
   }
   error = AsyncTCPSocketRegisterRecvCb(s);
   if (error != ASOCK_ERR_SUCCESS) {
      return error;
   }
   return AsyncSocketSetRecvBuf(base, buf, len, partial, fn, clientData);
}


int
AsyncTCPSocketRecvPassedFd(AsyncSocket *base, void *buf, int len, AsyncSocketRecvFn fn,
                           void *clientData)
{
   AsyncTCPSocket *s = TCPSocket(base);
   int error;

   if (base->errorFn == NULL) {
      Log_Warning(TCP_LOG_PREFIX "%s: no registered error handler!\n", TCP_LOG_ARGS(s),
                  "AsyncTCPSocketRecvPassedFd");
      return ASOCK_ERR_INVAL;
   }
   if (s->receivedFd >= 0) {
      close(s->receivedFd);
      s->receivedFd = -1;
   }
   s->passFd = TRUE;
   error = AsyncTCPSocketRecv(base, buf, len, FALSE, fn, clientData);
   if (error != ASOCK_ERR_SUCCESS) {
      s->passFd = FALSE;
   }
   return error;
}


int
AsyncTCPSocketGetReceivedFd(AsyncSocket *base)
{
   AsyncTCPSocket *s = TCPSocket(base);
   int fd;

   if (base->state != ASOCK_STATE_CONNECTED) {
      Log_Warning("SOCKET Failed to receive fd on disconnected socket!\n");
      return -1;
   }
   fd = s->receivedFd;
   s->receivedFd = -1;
   s->passFd = FALSE;
   return fd;
}


/*
 * The receive loop. Answers 0, ASOCK_ERR_CLOSED when a callback closed the
 * socket, ASOCK_ERR_REMOTE_DISCONNECT at the end of the stream, or
 * ASOCK_ERR_GENERIC for a failed read.
 */
#define TCP_RECV_EXTRA_READS 4

static int
AsyncTCPSocketFillRecvBuffer(AsyncTCPSocket *s)
{
   AsyncSocket *base = BaseSocket(s);
   int error = ASOCK_ERR_SUCCESS;
   int toRead;

   if (base->recvBuf == NULL && base->recvLen - base->recvPos <= 0) {
      return ASOCK_ERR_SUCCESS;
   }
   AsyncSocketHold(base);
   s->inRecvLoop = TRUE;
   toRead = base->recvLen - base->recvPos;
   int fullReads = 0;

   while (toRead > 0 && base->recvBuf != NULL) {
      char *at = (char *)base->recvBuf + base->recvPos;
      ssize_t n;

      if (s->passFd) {
         int fd = -1;

         n = SSL_ReadBytesAndFd(s->sslSock, at, toRead, &fd);
         if (fd >= 0) {
            if (s->receivedFd >= 0) {
               close(s->receivedFd);
            }
            s->receivedFd = fd;
            s->passFd = FALSE;
         }
      } else {
         n = SSL_ReadBytes(s->sslSock, at, toRead);
      }

      if (n > 0) {
         Bool filled = n == toRead;
         base->recvPos += (int32)n;
         if (AsyncSocketDispatchRecv(base, &error)) {
            break;
         }
         /*
          * A read that filled the request most likely left more behind:
          * a few more are tried before going back to the poll loop, which
          * would only report the descriptor readable again.
          */
         if (filled && ++fullReads <= TCP_RECV_EXTRA_READS) {
            toRead = base->recvLen - base->recvPos;
         } else {
            toRead = MIN(SSL_BufferedBytes(s->sslSock), base->recvLen - base->recvPos);
         }
      } else if (n == 0) {
         Log_Info(TCP_LOG_PREFIX "recv detected client closed connection\n",
                  TCP_LOG_ARGS(s));
         error = ASOCK_ERR_REMOTE_DISCONNECT;
         break;
      } else {
         if (errno != EAGAIN && errno != EINTR) {
            s->lastErrno = errno;
            Log_Info(TCP_LOG_PREFIX "recv error %d: %s\n", TCP_LOG_ARGS(s), s->lastErrno,
                     Err_ErrnoToString(s->lastErrno));
            error = ASOCK_ERR_GENERIC;
         }
         break;
      }
   }

   s->inRecvLoop = FALSE;
   AsyncSocketDrop(base);
   return error;
}


/* One receive step: the receive loop, with its failures reported. */
static void
AsyncTCPSocketRecvStep(AsyncTCPSocket *s)
{
   int error = AsyncTCPSocketFillRecvBuffer(s);

   if (error == ASOCK_ERR_GENERIC || error == ASOCK_ERR_REMOTE_DISCONNECT) {
      AsyncSocketReportError(BaseSocket(s), error);
   }
}


/*
 * The readability callback. Through a poll object, whose registrations
 * fire once, it registers itself again while a request is pending.
 */
void
AsyncTCPSocketRecvCallback(void *clientData)
{
   AsyncTCPSocket *s = (AsyncTCPSocket *)clientData;
   AsyncSocket *base = BaseSocket(s);
   AsyncTCPSocketPollObjectScope scope(s, AsyncTCPSocketRecvCallback);
   Bool viaObject = base->pollParams.pollObject != NULL;

   AsyncSocketHold(base);
   if (s->recvImmediateRegistered) {
      /* Whichever registration fired, the bytes are served now. */
      AsyncTCPSocketRemoveTimer(s, AsyncTCPSocketRecvImmediateCallback);
      s->recvImmediateRegistered = FALSE;
   }
   if (!viaObject) {
      AsyncTCPSocketRecvStep(s);
   } else if (!s->recvCbRegistered) {
      Log_Info(TCP_LOG_PREFIX "Skip recv because %s\n", TCP_LOG_ARGS(s),
               "recv callback is cancelled");
   } else {
      s->recvCbRegistered = FALSE;   /* used up by this call */
      if (s->inBlockingRecv > 0) {
         Log_Info(TCP_LOG_PREFIX "Skip recv because %s\n", TCP_LOG_ARGS(s),
                  "blocking recv is in progress");
      } else {
         AsyncTCPSocketRecvStep(s);
      }
      if (base->state == ASOCK_STATE_CONNECTED && base->recvFn != NULL &&
          !s->recvCbRegistered) {
         AsyncTCPSocketRegisterRecvCb(s);
      }
   }
   AsyncSocketDrop(base);
}


/* The zero-delay timer for bytes that TLS holds decrypted. */
void
AsyncTCPSocketRecvImmediateCallback(void *clientData)
{
   AsyncTCPSocket *s = (AsyncTCPSocket *)clientData;
   AsyncTCPSocketPollObjectScope scope(s, AsyncTCPSocketRecvImmediateCallback);

   AsyncSocketHold(BaseSocket(s));
   s->recvImmediateRegistered = FALSE;
   AsyncTCPSocketRecvStep(s);
   AsyncSocketDrop(BaseSocket(s));
}


/*
 * The send queue.
 */

static void AsyncTCPSocketSendStep(AsyncTCPSocket *s);

static int
AsyncTCPSocketQueueSend(AsyncTCPSocket *s, void *buf, int len, int passFd,
                        AsyncSocketSendFn fn, void *clientData)
{
   AsyncSocket *base = BaseSocket(s);
   SendBufList **oldTail = s->sendBufTail;
   Bool wasEmpty = s->sendBufList == NULL;
   SendBufList *entry;

   if (base->state != ASOCK_STATE_CONNECTED) {
      Log_Warning(TCP_LOG_PREFIX "send called but state is not connected!\n",
                  TCP_LOG_ARGS(s));
      return ASOCK_ERR_NOTCONNECTED;
   }

   entry = (SendBufList *)Util_CallocOrPanic(1, sizeof *entry);
   entry->buf = buf;
   entry->len = len;
   entry->passedFd = -1;
   entry->callback = passFd >= 0 ? NULL : fn;
   entry->callbackData = passFd >= 0 ? NULL : clientData;
   *s->sendBufTail = entry;
   s->sendBufTail = &entry->next;
   if (passFd >= 0) {
      /*
       * The descriptor travels with one byte of its own after the data;
       * the owner's callback runs, with its buffer, once both went out.
       */
      SendBufList *fdEntry = (SendBufList *)Util_CallocOrPanic(1, sizeof *fdEntry);

      fdEntry->buf = buf;
      fdEntry->len = len;
      fdEntry->passedFd = passFd;
      fdEntry->callback = fn;
      fdEntry->callbackData = clientData;
      *s->sendBufTail = fdEntry;
      s->sendBufTail = &fdEntry->next;
   }

   if (wasEmpty && !s->sendCbRegistered) {
      if (s->sendLowLatency) {
         AsyncSocketHold(base);
         AsyncTCPSocketSendStep(s);
         AsyncSocketDrop(base);
      } else if (AsyncTCPSocketAddDevice(s, s->sendCb, POLL_FLAG_WRITE) == 0) {
         s->sendCbRegistered = TRUE;
      } else {
         /* Nothing was written yet: take back what was just queued. */
         if (s->sendBufList == entry) {
            while (entry != NULL) {
               SendBufList *next = entry->next;
               free(entry);
               entry = next;
            }
            *oldTail = NULL;
            s->sendBufTail = oldTail;
         }
         return ASOCK_ERR_POLL;
      }
   }
   return ASOCK_ERR_SUCCESS;
}


int
AsyncTCPSocketSend(AsyncSocket *base, void *buf, int len, AsyncSocketSendFn fn,
                   void *clientData)
{
   if (buf == NULL || len <= 0) {
      Log_Warning("SOCKET Send called with invalid arguments!buffer: %p length: %d\n", buf,
                  len);
      return ASOCK_ERR_INVAL;
   }
   return AsyncTCPSocketQueueSend(TCPSocket(base), buf, len, -1, fn, clientData);
}


int
AsyncSocket_SendWithFd(AsyncSocket *asock, void *buf, int len, int passFd,
                       AsyncSocketSendFn sendFn, void *clientData)
{
   int error;

   if (asock == NULL || asock->vt->send != AsyncTCPSocketSend || passFd < 0) {
      return ASOCK_ERR_INVAL;
   }
   if (buf == NULL || len <= 0) {
      Log_Warning("SOCKET Send called with invalid arguments!buffer: %p length: %d\n", buf,
                  len);
      return ASOCK_ERR_INVAL;
   }
   AsyncSocketEnter(asock);
   error = AsyncTCPSocketQueueSend(TCPSocket(asock), buf, len, passFd, sendFn, clientData);
   AsyncSocketLeave(asock);
   return error;
}


/* Sends one byte carrying fd as SCM_RIGHTS ancillary data. */
static ssize_t
AsyncTCPSocketSendFd(AsyncTCPSocket *s, int fd)
{
   union {
      struct cmsghdr header;
      char space[CMSG_SPACE(sizeof(int))];
   } control;
   char byte = 0;
   struct iovec iov = {&byte, 1};
   struct msghdr msg = {};
   struct cmsghdr *c;

   memset(&control, 0, sizeof control);
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   msg.msg_control = control.space;
   msg.msg_controllen = sizeof control.space;
   c = CMSG_FIRSTHDR(&msg);
   c->cmsg_level = SOL_SOCKET;
   c->cmsg_type = SCM_RIGHTS;
   c->cmsg_len = CMSG_LEN(sizeof(int));
   memcpy(CMSG_DATA(c), &fd, sizeof fd);
   return sendmsg(s->fd, &msg, MSG_NOSIGNAL);
}


/*
 * The write loop. Answers 0 (all written, or the socket buffer is full),
 * ASOCK_ERR_CLOSED when a send callback closed the socket,
 * ASOCK_ERR_REMOTE_DISCONNECT or ASOCK_ERR_GENERIC.
 */
static int
AsyncTCPSocketWriteBuffers(AsyncTCPSocket *s)
{
   AsyncSocket *base = BaseSocket(s);
   int error = ASOCK_ERR_SUCCESS;

   if (s->sendBufList == NULL) {
      return ASOCK_ERR_SUCCESS;
   }
   if (base->state != ASOCK_STATE_CONNECTED) {
      Log_Warning(TCP_LOG_PREFIX "write buffers on a disconnected socket!\n",
                  TCP_LOG_ARGS(s));
      return ASOCK_ERR_GENERIC;
   }
   AsyncSocketHold(base);

   while (s->sendBufList != NULL && base->state == ASOCK_STATE_CONNECTED) {
      SendBufList *head = s->sendBufList;
      ssize_t n;

      if (head->passedFd >= 0) {
         n = AsyncTCPSocketSendFd(s, head->passedFd);
         if (n > 0) {
            n = head->len - s->sendPos;
         }
      } else {
         n = SSL_WriteBytes(s->sslSock, (char *)head->buf + s->sendPos,
                            head->len - s->sendPos);
      }

      if (n > 0) {
         s->sendBufFull = FALSE;
         s->sendPos += (int32)n;
         if (s->sendPos == head->len) {
            s->sendBufList = head->next;
            if (s->sendBufList == NULL) {
               s->sendBufTail = &s->sendBufList;
            }
            s->sendPos = 0;
            AsyncSocketSendFn fn = head->callback;
            void *buf = head->buf;
            int len = head->len;
            void *data = head->callbackData;
            free(head);
            if (fn != NULL) {
               fn(buf, len, base, data);
            }
            if (base->state == ASOCK_STATE_CLOSED) {
               Log_Info(TCP_LOG_PREFIX "owner closed connection in send callback\n",
                        TCP_LOG_ARGS(s));
               error = ASOCK_ERR_CLOSED;
               break;
            }
         }
      } else if (n == 0) {
         Log_Info(TCP_LOG_PREFIX "socket write() should never return 0.\n", TCP_LOG_ARGS(s));
         NOT_REACHED();
      } else if (errno == EAGAIN || errno == EINTR) {
         s->sendBufFull = errno == EAGAIN;
         break;
      } else {
         s->lastErrno = errno;
         Log_Info(TCP_LOG_PREFIX "send error %d: %s\n", TCP_LOG_ARGS(s), s->lastErrno,
                  Err_ErrnoToString(s->lastErrno));
         error = s->lastErrno == EPIPE || s->lastErrno == ECONNRESET
                    ? ASOCK_ERR_REMOTE_DISCONNECT : ASOCK_ERR_GENERIC;
         break;
      }
   }

   AsyncSocketDrop(base);
   return error;
}


/* One send step: the write loop, then a new registration while bytes remain. */
static void
AsyncTCPSocketSendStep(AsyncTCPSocket *s)
{
   AsyncSocket *base = BaseSocket(s);
   int error;

   AsyncSocketHold(base);
   s->sendCbRegistered = FALSE;
   error = AsyncTCPSocketWriteBuffers(s);
   if (error != ASOCK_ERR_SUCCESS && error != ASOCK_ERR_CLOSED) {
      AsyncSocketReportError(base, error);
   }
   if (s->sendBufList != NULL && !s->sendCbRegistered &&
       base->state == ASOCK_STATE_CONNECTED) {
      VERIFY(AsyncTCPSocketAddDevice(s, s->sendCb, POLL_FLAG_WRITE) == 0);
      s->sendCbRegistered = TRUE;
   }
   AsyncSocketDrop(base);
}


void
AsyncTCPSocketSendCallback(void *clientData)
{
   AsyncTCPSocket *s = (AsyncTCPSocket *)clientData;
   AsyncTCPSocketPollObjectScope scope(s, AsyncTCPSocketSendCallback);

   if (s->base.pollParams.pollObject != NULL && !s->sendCbRegistered) {
      Log_Info(TCP_LOG_PREFIX "cancelled send callback fired\n", TCP_LOG_ARGS(s));
      return;
   }
   AsyncTCPSocketSendStep(s);
}


/*
 * Cancelling.
 */

/*
 * Drops every poll callback of a connected socket and completes each
 * queued send with the bytes written of it.
 */
void
AsyncTCPSocketCancelCbs(AsyncTCPSocket *s)
{
   AsyncSocket *base = BaseSocket(s);

   AsyncTCPSocketCancelRecvCb(s);
   AsyncSocketCancelRecvState(base, NULL, NULL, NULL);
   if (s->sendCbRegistered) {
      AsyncTCPSocketRemoveDevice(s, s->sendCb, POLL_FLAG_WRITE);
      s->sendCbRegistered = FALSE;
   }

   AsyncSocketHold(base);
   while (s->sendBufList != NULL) {
      SendBufList *head = s->sendBufList;
      int written = s->sendPos;

      s->sendBufList = head->next;
      if (s->sendBufList == NULL) {
         s->sendBufTail = &s->sendBufList;
      }
      s->sendPos = 0;
      if (head->callback != NULL) {
         head->callback(head->buf, written, base, head->callbackData);
      }
      free(head);
   }
   AsyncSocketDrop(base);
}


int
AsyncTCPSocketCancelCbForClose(AsyncSocket *base)
{
   if (base->state == ASOCK_STATE_CONNECTED) {
      base->state = ASOCK_STATE_CB_CANCELLED;
   }
   AsyncTCPSocketCancelCbs(TCPSocket(base));
   return ASOCK_ERR_SUCCESS;
}


int
AsyncTCPSocketCancelRecv(AsyncSocket *base, int *partialRecvd, void **recvBuf,
                         AsyncSocketRecvFn *recvFn, Bool cancelOnSend)
{
   AsyncTCPSocket *s = TCPSocket(base);

   if (base->state != ASOCK_STATE_CONNECTED) {
      Log_Warning("SOCKET Failed to cancel request on disconnected socket!\n");
      return ASOCK_ERR_INVAL;
   }
   if (s->inBlockingRecv > 0 && !s->inRecvLoop) {
      Log_Warning("SOCKET Cannot cancel request while a blocking recv is pending.\n");
      return ASOCK_ERR_INVAL;
   }
   if (!cancelOnSend && (s->sendBufList != NULL || s->sendCbRegistered)) {
      Log_Warning("SOCKET Can't cancel request as socket has send operation pending.\n");
      return ASOCK_ERR_INVAL;
   }
   AsyncTCPSocketCancelRecvCb(s);
   AsyncSocketCancelRecvState(base, partialRecvd, recvBuf, recvFn);
   if (s->receivedFd >= 0) {
      close(s->receivedFd);
      s->receivedFd = -1;
   }
   s->passFd = FALSE;
   return ASOCK_ERR_SUCCESS;
}


/*
 * Blocking operations.
 */

/* Gives up the held lock and reference around poll(2), and takes them back. */
static void
AsyncTCPSocketUnlockForWait(AsyncTCPSocket *s)
{
   s->base.refCount--;
   if (s->base.pollParams.lock != NULL) {
      MXUser_ReleaseRecLock(s->base.pollParams.lock);
   }
}


static void
AsyncTCPSocketRelockAfterWait(AsyncTCPSocket *s)
{
   if (s->base.pollParams.lock != NULL) {
      MXUser_AcquireRecLock(s->base.pollParams.lock);
   }
   s->base.refCount++;
}


int
AsyncTCPSocketPollWork(AsyncTCPSocket **sockets, int count, Bool read, int timeoutMS,
                       AsyncTCPSocket *held, int *outIdx)
{
   static const char fn[] = "AsyncTCPSocketPollWork";
   AsyncTCPSocket *logSock = held ? held : sockets[0];
   std::vector<struct pollfd> pfd(count);
   int n;

   if (read) {
      for (int i = 0; i < count; i++) {
         if (sockets[i]->sslSock != NULL && SSL_BufferedBytes(sockets[i]->sslSock) > 0) {
            *outIdx = i;
            return ASOCK_ERR_SUCCESS;
         }
      }
   }
   for (int i = 0; i < count; i++) {
      pfd[i].fd = sockets[i]->fd;
      pfd[i].events = read ? POLLIN : POLLOUT;
   }

   if (held != NULL) {
      AsyncTCPSocketUnlockForWait(held);
   } else {
      for (int i = count - 1; i >= 0; i--) {
         AsyncTCPSocketUnlockForWait(sockets[i]);
      }
   }
   for (;;) {
      n = poll(pfd.data(), count, timeoutMS);
      if (n >= 0 || errno != EINTR) {
         break;
      }
      Log_Info(TCP_LOG_PREFIX "%s: Socket interrupted by a signal.\n", TCP_LOG_ARGS(logSock),
               fn);
   }
   int pollErrno = errno;
   if (held != NULL) {
      AsyncTCPSocketRelockAfterWait(held);
   } else {
      for (int i = 0; i < count; i++) {
         AsyncTCPSocketRelockAfterWait(sockets[i]);
      }
   }

   if (n < 0) {
      logSock->lastErrno = pollErrno;
      Log_Info(TCP_LOG_PREFIX "%s: Failed with error %d: %s\n", TCP_LOG_ARGS(logSock), fn,
               pollErrno, Err_ErrnoToString(pollErrno));
      return ASOCK_ERR_GENERIC;
   }
   if (n == 0) {
      Log_Info(TCP_LOG_PREFIX "%s: Timeout waiting for a ready socket.\n",
               TCP_LOG_ARGS(logSock), fn);
      return ASOCK_ERR_TIMEOUT;
   }
   for (int i = 0; i < count; i++) {
      if ((pfd[i].revents & (POLLERR | POLLNVAL)) == 0) {
         continue;
      }
      for (int j = 0; j < count; j++) {
         int sockErr = 0;
         socklen_t len = sizeof sockErr;

         if (getsockopt(sockets[j]->fd, SOL_SOCKET, SO_ERROR, &sockErr, &len) < 0) {
            sockets[j]->lastErrno = errno;
            Log_Info(TCP_LOG_PREFIX "%s: Last socket error %d: %s\n",
                     TCP_LOG_ARGS(sockets[j]), fn, errno, Err_ErrnoToString(errno));
         } else if (sockErr != 0) {
            sockets[j]->lastErrno = sockErr;
            Log_Info(TCP_LOG_PREFIX "%s: Socket error lookup returned %d: %s\n",
                     TCP_LOG_ARGS(sockets[j]), fn, sockErr, Err_ErrnoToString(sockErr));
         }
      }
      return ASOCK_ERR_GENERIC;
   }
   for (int i = 0; i < count; i++) {
      short ready = read ? (POLLIN | POLLHUP) : POLLOUT;
      if (pfd[i].revents & ready) {
         *outIdx = i;
         return ASOCK_ERR_SUCCESS;
      }
   }
   Log_Warning(TCP_LOG_PREFIX "%s: Failed to return a ready socket.\n",
               TCP_LOG_ARGS(logSock), fn);
   return ASOCK_ERR_GENERIC;
}


/* Waits on one socket, or for reading on both children of a listener pair. */
int
AsyncTCPSocketPoll(AsyncTCPSocket *s, Bool read, int timeoutMS, AsyncTCPSocket **ready)
{
   AsyncTCPSocket *sockets[2];
   int count = 0;
   int idx = 0;
   int error;

   if (read && s->fd < 0) {
      if (s->listenV6 != NULL) {
         sockets[count++] = s->listenV6;
      }
      if (s->listenV4 != NULL) {
         sockets[count++] = s->listenV4;
      }
      if (count == 0) {
         Log_Warning(TCP_LOG_PREFIX "%s: Failed to find listener socket.\n",
                     TCP_LOG_ARGS(s), "AsyncTCPSocketPoll");
         return ASOCK_ERR_GENERIC;
      }
   } else {
      sockets[count++] = s;
   }
   error = AsyncTCPSocketPollWork(sockets, count, read, timeoutMS, s, &idx);
   if (error == ASOCK_ERR_SUCCESS && ready != NULL) {
      *ready = sockets[idx];
   }
   return error;
}


/* Blocking receive (partial or whole) and blocking send. */
static int
AsyncTCPSocketBlockingWork(AsyncTCPSocket *s, Bool read, Bool partial, void *buf,
                           int len, int *completed, int timeoutMS)
{
   AsyncSocket *base = BaseSocket(s);
   const char *what = read ? "recv" : "send";
   int64 deadline = AsyncTCPSocketNowMS() + timeoutMS;
   int done = 0;
   int error = ASOCK_ERR_SUCCESS;

   if (completed != NULL) {
      *completed = 0;
   }
   if (buf == NULL || len < 1) {
      Log_Warning("SOCKET Recv called with invalid arguments!\n");
      return ASOCK_ERR_INVAL;
   }
   if (base->state != ASOCK_STATE_CONNECTED) {
      Log_Warning(TCP_LOG_PREFIX "%s called but state is not connected!\n", TCP_LOG_ARGS(s),
                  what);
      return ASOCK_ERR_NOTCONNECTED;
   }
   if (read) {
      s->inBlockingRecv++;
   }

   for (;;) {
      char *at = (char *)buf + done;
      ssize_t n = read ? SSL_ReadBytes(s->sslSock, at, len - done)
                       : SSL_WriteBytes(s->sslSock, at, len - done);

      if (n > 0) {
         done += (int)n;
         if (completed != NULL) {
            *completed = done;
         }
         if (done == len || partial) {
            break;
         }
         continue;
      }
      if (n == 0) {
         Log_Info(TCP_LOG_PREFIX "blocking %s detected peer closed connection\n",
                  TCP_LOG_ARGS(s), what);
         error = ASOCK_ERR_REMOTE_DISCONNECT;
         break;
      }
      if (errno != EAGAIN && errno != EINTR) {
         s->lastErrno = errno;
         Log_Warning(TCP_LOG_PREFIX "blocking %s error %d: %s\n", TCP_LOG_ARGS(s), what,
                     s->lastErrno, Err_ErrnoToString(s->lastErrno));
         error = ASOCK_ERR_GENERIC;
         break;
      }
      if (timeoutMS >= 0 && AsyncTCPSocketNowMS() >= deadline) {
         error = ASOCK_ERR_TIMEOUT;
         break;
      }
      error = AsyncTCPSocketPoll(s, read, AsyncTCPSocketRemaining(timeoutMS, deadline), NULL);
      if (error != ASOCK_ERR_SUCCESS || base->state != ASOCK_STATE_CONNECTED) {
         error = error != ASOCK_ERR_SUCCESS ? error : ASOCK_ERR_CLOSED;
         break;
      }
   }

   if (read) {
      s->inBlockingRecv--;
   }
   return error;
}


int
AsyncTCPSocketRecvBlocking(AsyncSocket *base, void *buf, int len, int *received,
                           int timeoutMS)
{
   return AsyncTCPSocketBlockingWork(TCPSocket(base), TRUE, FALSE, buf, len, received,
                                     timeoutMS);
}


int
AsyncTCPSocketRecvPartialBlocking(AsyncSocket *base, void *buf, int len, int *received,
                                  int timeoutMS)
{
   return AsyncTCPSocketBlockingWork(TCPSocket(base), TRUE, TRUE, buf, len, received,
                                     timeoutMS);
}


int
AsyncTCPSocketSendBlocking(AsyncSocket *base, void *buf, int len, int *sent,
                           int timeoutMS)
{
   return AsyncTCPSocketBlockingWork(TCPSocket(base), FALSE, FALSE, buf, len, sent,
                                     timeoutMS);
}


int
AsyncTCPSocketFlush(AsyncSocket *base, int timeoutMS)
{
   AsyncTCPSocket *s = TCPSocket(base);
   int64 deadline = AsyncTCPSocketNowMS() + timeoutMS;

   if (base->state != ASOCK_STATE_CONNECTED) {
      Log_Warning(TCP_LOG_PREFIX "flush called but state is not connected!\n",
                  TCP_LOG_ARGS(s));
      return ASOCK_ERR_INVAL;
   }
   AsyncSocketHold(base);
   int error = ASOCK_ERR_SUCCESS;
   while (s->sendBufList != NULL) {
      error = AsyncTCPSocketPoll(s, FALSE, AsyncTCPSocketRemaining(timeoutMS, deadline),
                                 NULL);
      if (error != ASOCK_ERR_SUCCESS) {
         Log_Info(TCP_LOG_PREFIX "flush failed\n", TCP_LOG_ARGS(s));
         break;
      }
      error = AsyncTCPSocketWriteBuffers(s);
      if (error != ASOCK_ERR_SUCCESS) {
         break;
      }
      if (timeoutMS >= 0 && AsyncTCPSocketNowMS() >= deadline) {
         break;
      }
   }
   if (error == ASOCK_ERR_SUCCESS && s->sendBufList != NULL) {
      Log_Info(TCP_LOG_PREFIX "flush timed out\n", TCP_LOG_ARGS(s));
      error = ASOCK_ERR_TIMEOUT;
   }
   AsyncSocketDrop(base);
   return error;
}


int
AsyncTCPSocketDoOneMsg(AsyncSocket *base, Bool read, int timeoutMS)
{
   static const char fn[] = "AsyncTCPSocketDoOneMsg";
   AsyncTCPSocket *s = TCPSocket(base);
   int error;

   if (!read) {
      error = AsyncTCPSocketPoll(s, FALSE, timeoutMS, NULL);
      if (error != ASOCK_ERR_SUCCESS) {
         Log_Info(TCP_LOG_PREFIX "%s: failed to poll on the socket during write.\n",
                  TCP_LOG_ARGS(s), fn);
         return error;
      }
      return AsyncTCPSocketWriteBuffers(s);
   }
   if (s->inRecvLoop) {
      Log_Info(TCP_LOG_PREFIX "busy: another thread in recv loop\n", TCP_LOG_ARGS(s));
      return ASOCK_ERR_BUSY;
   }

   AsyncSocketHold(base);
   AsyncTCPSocketCancelRecvCb(s);
   s->inBlockingRecv++;
   error = AsyncTCPSocketPoll(s, TRUE, timeoutMS, NULL);
   if (error != ASOCK_ERR_SUCCESS) {
      Log_Warning(TCP_LOG_PREFIX "%s: failed to poll on the socket during read.\n",
                  TCP_LOG_ARGS(s), fn);
   } else {
      error = AsyncTCPSocketFillRecvBuffer(s);
   }
   s->inBlockingRecv--;

   if (base->state != ASOCK_STATE_CLOSED && base->recvFn != NULL &&
       (error == ASOCK_ERR_SUCCESS || error == ASOCK_ERR_TIMEOUT)) {
      Log_Info("SOCKET reregister recvCb after DoOneMsg (ref %u)\n", base->refCount);
      int regError = AsyncTCPSocketRegisterRecvCb(s);
      if (regError != ASOCK_ERR_SUCCESS) {
         AsyncSocketCancelRecvState(base, NULL, NULL, NULL);
         error = regError;
      }
   }
   AsyncSocketDrop(base);
   return error;
}


/* Both children of a pair, or the listener itself. */
static void
AsyncTCPSocketSetListenRegistered(AsyncTCPSocket *s, Bool registered, int *error)
{
   AsyncTCPSocket *targets[2] = {s->listenV6, s->listenV4};

   if (s->fd >= 0) {
      targets[0] = s;
      targets[1] = NULL;
   }
   for (AsyncTCPSocket *t : targets) {
      if (t == NULL || t->base.state != ASOCK_STATE_LISTENING) {
         continue;
      }
      if (!registered) {
         AsyncTCPSocketUnregisterListen(t);
      } else if (AsyncTCPSocketRegisterListen(t) != 0) {
         *error = ASOCK_ERR_POLL;
      }
   }
}


int
AsyncTCPSocketWaitForConnection(AsyncSocket *base, int timeoutMS)
{
   AsyncTCPSocket *s = TCPSocket(base);
   int64 deadline = AsyncTCPSocketNowMS() + timeoutMS;
   int error;

   if (base->state == ASOCK_STATE_CONNECTED) {
      return ASOCK_ERR_SUCCESS;
   }
   if (base->state == ASOCK_STATE_CONNECTING) {
      AsyncTCPSocketRemoveConnectCb(s);
      error = AsyncTCPSocketPoll(s, FALSE, timeoutMS, NULL);
      return error != ASOCK_ERR_SUCCESS ? error : AsyncTCPSocketConnectStep(s);
   }
   if (base->state != ASOCK_STATE_LISTENING) {
      return ASOCK_ERR_GENERIC;
   }

   AsyncSocketHold(base);
   AsyncTCPSocketSetListenRegistered(s, FALSE, NULL);
   for (;;) {
      AsyncTCPSocket *ready = NULL;

      error = AsyncTCPSocketPoll(s, TRUE, AsyncTCPSocketRemaining(timeoutMS, deadline),
                                 &ready);
      if (error == ASOCK_ERR_SUCCESS) {
         error = AsyncTCPSocketAcceptStep(ready, ready->fd);
         if (error == ASOCK_ERR_SUCCESS) {
            break;
         }
         Log_Info(TCP_LOG_PREFIX "wait for connection: accept failed\n", TCP_LOG_ARGS(s));
      }
      if (base->state == ASOCK_STATE_CLOSED ||
          (timeoutMS >= 0 && AsyncTCPSocketNowMS() >= deadline)) {
         error = ASOCK_ERR_TIMEOUT;
         break;
      }
   }
   if (base->state != ASOCK_STATE_CLOSED) {
      AsyncTCPSocketSetListenRegistered(s, TRUE, &error);
   }
   AsyncSocketDrop(base);
   return error;
}


int
AsyncTCPSocketWaitForAnyReadable(AsyncSocket **sockets, int count, int timeoutMS,
                                 int *outIdx)
{
   std::vector<AsyncTCPSocket *> tcp(count);
   int idx = 0;
   int error;

   for (int i = 0; i < count; i++) {
      if (sockets[i]->vt != sockets[0]->vt) {
         return ASOCK_ERR_INVAL;
      }
      tcp[i] = TCPSocket(sockets[i]);
   }
   error = AsyncTCPSocketPollWork(tcp.data(), count, TRUE, timeoutMS, NULL, &idx);
   if (error == ASOCK_ERR_SUCCESS && outIdx != NULL) {
      *outIdx = idx;
   }
   return error;
}


int
AsyncSocket_TCPDrainRecv(AsyncSocket *asock, int timeoutMS)
{
   AsyncTCPSocket *s;
   MXUserRecLock *lock;
   Bool takeLock;
   Bool removed = FALSE;
   int64 deadline = AsyncTCPSocketNowMS() + timeoutMS;
   int error = ASOCK_ERR_SUCCESS;

   if (asock == NULL || asock->vt->recv != AsyncTCPSocketRecv) {
      return ASOCK_ERR_INVAL;
   }
   s = TCPSocket(asock);
   lock = asock->pollParams.lock;
   takeLock = lock != NULL && !MXUser_IsRecLockHeld(lock);
   if (takeLock) {
      MXUser_AcquireRecLock(lock);
   }
   AsyncSocketHold(asock);

   for (uint32 attempt = 1; ; attempt++) {
      if (s->inRecvLoop) {
         int bits = 32 - __builtin_clz(attempt);
         int64 sleepUS = 100LL << (bits / 2);

         Log_Info(TCP_LOG_PREFIX "busy: another thread in recv loop\n", TCP_LOG_ARGS(s));
         if (timeoutMS >= 0) {
            sleepUS = MIN(sleepUS, (int64)AsyncTCPSocketRemaining(timeoutMS, deadline));
         }
         if (lock != NULL) {
            MXUser_ReleaseRecLock(lock);
         }
         Util_SleepMicroseconds(sleepUS);
         if (lock != NULL) {
            MXUser_AcquireRecLock(lock);
         }
         if (asock->state == ASOCK_STATE_CLOSED) {
            break;
         }
      } else {
         if (!removed) {
            AsyncTCPSocketCancelRecvCb(s);
            removed = TRUE;
         }
         error = AsyncTCPSocketPoll(s, TRUE, AsyncTCPSocketRemaining(timeoutMS, deadline),
                                    NULL);
         if (error == ASOCK_ERR_SUCCESS) {
            error = AsyncTCPSocketFillRecvBuffer(s);
            if (error == ASOCK_ERR_REMOTE_DISCONNECT) {
               AsyncSocketCancelRecvState(asock, NULL, NULL, NULL);
               error = ASOCK_ERR_SUCCESS;
               break;
            }
            if (error != ASOCK_ERR_SUCCESS || asock->recvFn == NULL) {
               break;
            }
         } else if (error != ASOCK_ERR_TIMEOUT) {
            Log_Info(TCP_LOG_PREFIX "%s: failed to poll on the socket during read.\n",
                     TCP_LOG_ARGS(s), "AsyncSocket_TCPDrainRecv");
            error = ASOCK_ERR_GENERIC;
            break;
         }
      }
      if (timeoutMS >= 0 && AsyncTCPSocketNowMS() >= deadline) {
         Log_Info("SOCKET reregister recvCb after DrainRecv (ref %u)\n", asock->refCount);
         error = asock->recvFn != NULL ? AsyncTCPSocketRegisterRecvCb(s)
                                       : ASOCK_ERR_SUCCESS;
         break;
      }
   }

   AsyncSocketDrop(asock);
   if (takeLock) {
      MXUser_ReleaseRecLock(lock);
   }
   return error;
}
