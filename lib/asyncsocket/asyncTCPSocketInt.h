/*
 * asyncTCPSocketInt.h --
 *
 *    The descriptor transport: one stream socket descriptor (TCP, Unix
 *    domain, vsock or handed over) read and written through an SSLSocket.
 *    asyncTCPSocket.cpp creates, connects, listens, accepts, sets options
 *    and closes; asyncTCPSocketData.cpp moves the data.
 */

#ifndef ASYNC_TCP_SOCKET_INT_H
#define ASYNC_TCP_SOCKET_INT_H

#include <sys/socket.h>

#include "asyncSocketInt.h"

/* Descriptor registrations carry this beside the owner's flags. */
#define ASOCK_POLL_FLAG_SOCKET 0x10u

typedef struct SendBufList {
   struct SendBufList *next;
   void *buf;
   int32 len;
   int passedFd;               /* -1 for a data entry */
   AsyncSocketSendFn callback;
   void *callbackData;
} SendBufList;

typedef struct AsyncTCPSocket AsyncTCPSocket;

struct AsyncTCPSocket {
   AsyncSocket base;
   int fd;                      /* -1 for none (the parent of a listener pair) */
   SSLSocket *sslSock;
   int lastErrno;
   struct sockaddr_storage localAddr;
   uint32 localAddrLen;
   struct sockaddr_storage remoteAddr;
   uint32 remoteAddrLen;
   AsyncSocketConnectFn connectFn;
   AsyncSocketSslAcceptFn sslAcceptFn;
   AsyncSocketSslConnectFn sslConnectFn;
   uint32 sslPollFlags;         /* pending TLS step registration, 0 when none */
   void *clientData;
   PollerFunction sendCb;
   PollerFunction recvCb;
   int closeFlushTimeout;       /* milliseconds; 0: Close does not flush */
   Bool recvCbRegistered;
   Bool recvImmediateRegistered;
   SendBufList *sendBufList;
   SendBufList **sendBufTail;
   int32 sendPos;               /* bytes of the head entry already written */
   Bool sendCbRegistered;
   Bool sendBufFull;
   Bool sendLowLatency;
   Bool inRecvLoop;
   uint32 inBlockingRecv;
   AsyncTCPSocket *listenV4;
   AsyncTCPSocket *listenV6;
   Bool passFd;
   int receivedFd;

   /* The callback a poll object is running now, NULL when none. */
   PollerFunction pollObjectRunning;
   /* Which connect-completion registration is pending. */
   Bool connectDeviceRegistered;
   Bool connectTimerRegistered;
};

static inline AsyncTCPSocket *
TCPSocket(AsyncSocket *s)
{
   return (AsyncTCPSocket *)s;
}

static inline AsyncSocket *
BaseSocket(AsyncTCPSocket *s)
{
   return &s->base;
}

#define TCP_LOG_PREFIX  ASOCK_LOG_PREFIX
#define TCP_LOG_ARGS(s) ASOCK_LOG_ARGS(BaseSocket(s))

/*
 * Marks a callback that a poll object runs: it holds the socket's lock
 * and, at the end, gives up the used registration's references. Does
 * nothing for sockets without a poll object.
 */
struct AsyncTCPSocketPollObjectScope {
   AsyncTCPSocketPollObjectScope(AsyncTCPSocket *sock, PollerFunction self);
   ~AsyncTCPSocketPollObjectScope();
   AsyncTCPSocketPollObjectScope(const AsyncTCPSocketPollObjectScope &) = delete;
   AsyncTCPSocketPollObjectScope &operator=(const AsyncTCPSocketPollObjectScope &) = delete;

   AsyncTCPSocket *s;
   MXUserRecLock *lock = NULL;
   PollerFunction previous = NULL;
};

/* Poll registrations of a socket, through the poll loop or a poll object. */
int AsyncTCPSocketAddDevice(AsyncTCPSocket *s, PollerFunction cb, uint32 flags);
Bool AsyncTCPSocketRemoveDevice(AsyncTCPSocket *s, PollerFunction cb, uint32 flags);
int AsyncTCPSocketAddTimer(AsyncTCPSocket *s, PollerFunction cb);
Bool AsyncTCPSocketRemoveTimer(AsyncTCPSocket *s, PollerFunction cb);

/* The data path. */
void AsyncTCPSocketRecvCallback(void *clientData);
void AsyncTCPSocketRecvImmediateCallback(void *clientData);
void AsyncTCPSocketSendCallback(void *clientData);
int AsyncTCPSocketRegisterRecvCb(AsyncTCPSocket *s);
void AsyncTCPSocketCancelRecvCb(AsyncTCPSocket *s);
void AsyncTCPSocketCancelCbs(AsyncTCPSocket *s);
int AsyncTCPSocketFlush(AsyncSocket *s, int timeoutMS);
int AsyncTCPSocketPollWork(AsyncTCPSocket **sockets, int count, Bool read,
                           int timeoutMS, AsyncTCPSocket *held, int *outIdx);
int AsyncTCPSocketPoll(AsyncTCPSocket *s, Bool read, int timeoutMS,
                       AsyncTCPSocket **ready);
int AsyncTCPSocketAcceptStep(AsyncTCPSocket *s, int fd);
int AsyncTCPSocketConnectStep(AsyncTCPSocket *s);
void AsyncTCPSocketRemoveConnectCb(AsyncTCPSocket *s);
int AsyncTCPSocketRegisterListen(AsyncTCPSocket *s);
void AsyncTCPSocketUnregisterListen(AsyncTCPSocket *s);

int AsyncTCPSocketRecv(AsyncSocket *s, void *buf, int len, Bool partial,
                       AsyncSocketRecvFn fn, void *clientData);
int AsyncTCPSocketRecvPassedFd(AsyncSocket *s, void *buf, int len,
                               AsyncSocketRecvFn fn, void *clientData);
int AsyncTCPSocketGetReceivedFd(AsyncSocket *s);
int AsyncTCPSocketSend(AsyncSocket *s, void *buf, int len, AsyncSocketSendFn fn,
                       void *clientData);
int AsyncTCPSocketCancelRecv(AsyncSocket *s, int *partialRecvd, void **recvBuf,
                             AsyncSocketRecvFn *recvFn, Bool cancelOnSend);
int AsyncTCPSocketCancelCbForClose(AsyncSocket *s);
int AsyncTCPSocketRecvBlocking(AsyncSocket *s, void *buf, int len, int *received,
                               int timeoutMS);
int AsyncTCPSocketRecvPartialBlocking(AsyncSocket *s, void *buf, int len,
                                      int *received, int timeoutMS);
int AsyncTCPSocketSendBlocking(AsyncSocket *s, void *buf, int len, int *sent,
                               int timeoutMS);
int AsyncTCPSocketDoOneMsg(AsyncSocket *s, Bool read, int timeoutMS);
int AsyncTCPSocketWaitForConnection(AsyncSocket *s, int timeoutMS);
/* TLS handshakes (asyncTCPSocketSsl.cpp). */
Bool AsyncTCPSocketConnectSslBlocking(AsyncSocket *s, SSLVerifyParam *verifyParam,
                                      const char *hostname, void *sslContext);
int AsyncTCPSocketStartSslConnect(AsyncSocket *s, SSLVerifyParam *verifyParam,
                                  const char *hostname, void *sslContext,
                                  AsyncSocketSslConnectFn sslConnectFn, void *clientData);
Bool AsyncTCPSocketAcceptSslBlocking(AsyncSocket *s, void *sslContext);
int AsyncTCPSocketStartSslAccept(AsyncSocket *s, void *sslContext,
                                 AsyncSocketSslAcceptFn sslAcceptFn, void *clientData);
/* Drops a pending handshake step registration and the completion. */
void AsyncTCPSocketCancelSslStep(AsyncTCPSocket *s);

int AsyncTCPSocketWaitForAnyReadable(AsyncSocket **sockets, int count, int timeoutMS,
                                     int *outIdx);

#endif /* ASYNC_TCP_SOCKET_INT_H */
