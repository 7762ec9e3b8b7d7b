/*
 * asyncSocketInt.h --
 *
 *    The generic part of every AsyncSocket, the operations table that each
 *    transport fills, and the bookkeeping the transports share.
 */

#ifndef ASYNC_SOCKET_INT_H
#define ASYNC_SOCKET_INT_H

#include "asyncsocket.h"
#include "log.h"

/*
 * The operations table, in slot order. An empty slot makes the public
 * operation answer its empty value.
 */
typedef struct AsyncSocketVTable {
   /* The descriptor transport fills its table by position, without member names, so a slot added,
      removed or moved here needs the same change in asyncTCPSocket.cpp. Where two slots share a
      signature, as getLastErrno and getFd do, the compiler cannot notice a swap. */
   AsyncSocketState (*getState)(AsyncSocket *s);                         /* 0 */
   int (*setOption)(AsyncSocket *s, uint32 level, uint32 option,
                    const void *value, uint32 len);                      /* 1 */
   /* len works both ways: the caller's room on entry, the size stored on return. In the descriptor
      transport the low-latency switch stores 1, and an OS option stores the length that getsockopt
      gave back. */
   int (*getOption)(AsyncSocket *s, uint32 level, uint32 option,
                    void *value, uint32 *len);                           /* 2 */
   int (*getLastErrno)(AsyncSocket *s);                                  /* 3 */
   int (*getFd)(AsyncSocket *s);                                         /* 4 */
   /* On success the string is a fresh heap copy that belongs to the caller. On failure the
      descriptor transport leaves *ipRetStr unwritten. */
   int (*getPeerAddressText)(AsyncSocket *s, char **ipRetStr);           /* 5 */
   int (*getPeerPort)(AsyncSocket *s, uint32 *port);                     /* 6 */
   int (*getINETIPStr)(AsyncSocket *s, int family, char **ipRetStr);     /* 7 */
   int (*getLocalPort)(AsyncSocket *s);                                  /* 8 */
   /* The descriptor transport takes just the timeout and asserts that closeCb is NULL. With a
      timeout of 0 its close does not flush. */
   int (*setCloseFlushTimeout)(AsyncSocket *s, int timeoutMsec,
                               AsyncSocketCloseFn closeCb);              /* 9 */
   Bool (*connectSslBlocking)(AsyncSocket *s, SSLVerifyParam *verifyParam,
                              const char *hostname, void *sslContext);   /* 10 */
   int (*startSslConnect)(AsyncSocket *s, SSLVerifyParam *verifyParam,
                          const char *hostname, void *sslContext,
                          AsyncSocketSslConnectFn fn, void *clientData); /* 11 */
   Bool (*acceptSslBlocking)(AsyncSocket *s, void *sslContext);          /* 12 */
   int (*startSslAccept)(AsyncSocket *s, void *sslContext,
                         AsyncSocketSslAcceptFn fn, void *clientData);   /* 13 */
   int (*flush)(AsyncSocket *s, int timeoutMS);                          /* 14 */
   int (*recv)(AsyncSocket *s, void *buf, int len, Bool partial,
               AsyncSocketRecvFn fn, void *clientData);                  /* 15 */
   int (*recvPassedFd)(AsyncSocket *s, void *buf, int len,
                       AsyncSocketRecvFn fn, void *clientData);          /* 16 */
   int (*getReceivedFd)(AsyncSocket *s);                                 /* 17 */
   int (*send)(AsyncSocket *s, void *buf, int len, AsyncSocketSendFn fn,
               void *clientData);                                        /* 18 */
   Bool (*isSendBufferFull)(AsyncSocket *s);                             /* 19 */
   /* The descriptor transport leaves this slot empty; it keeps the slots after it at their
      positions. */
   int (*reserved20)(AsyncSocket *s, void *arg);                         /* 20 */
   int (*close)(AsyncSocket *s);                                         /* 21 */
   int (*cancelRecv)(AsyncSocket *s, int *partialRecvd, void **recvBuf,
                     AsyncSocketRecvFn *recvFn, Bool cancelOnSend);      /* 22 */
   int (*cancelCbForClose)(AsyncSocket *s);                              /* 23 */
   int (*getLocalVsockAddress)(AsyncSocket *s, uint32 *cid, uint32 *port); /* 24 */
   int (*getRemoteVsockAddress)(AsyncSocket *s, uint32 *cid, uint32 *port); /* 25 */
   int (*getWebSocketHttpStatus)(AsyncSocket *s);                        /* 26 */
   char *(*getWebSocketRequestPath)(AsyncSocket *s);                     /* 27 */
   char *(*getWebSocketSessionCookie)(AsyncSocket *s);                   /* 28 */
   uint16 (*getWebSocketCloseCode)(AsyncSocket *s);                      /* 29 */
   const char *(*getWebSocketSubprotocol)(AsyncSocket *s);               /* 30 */
   int (*addWebSocketSetCookie)(AsyncSocket *s, void *unused,
                                const char *path, const char *sessionId); /* 31 */
   int (*holdWebSocketUpgradeResponse)(AsyncSocket *s, Bool hold);       /* 32 */
   int (*recvBlocking)(AsyncSocket *s, void *buf, int len, int *received,
                       int timeoutMS);                                   /* 33 */
   int (*recvPartialBlocking)(AsyncSocket *s, void *buf, int len,
                              int *received, int timeoutMS);             /* 34 */
   int (*sendBlocking)(AsyncSocket *s, void *buf, int len, int *sent,
                       int timeoutMS);                                   /* 35 */
   int (*doOneMsg)(AsyncSocket *s, Bool read, int timeoutMS);            /* 36 */
   int (*waitForConnection)(AsyncSocket *s, int timeoutMS);              /* 37 */
   int (*waitForAnyReadable)(AsyncSocket **sockets, int count, int timeoutMS,
                             int *outIdx);                               /* 38 */
   /* Frees what the transport still holds and then the record itself, so the pointer is dead
      afterwards. */
   void (*destroy)(AsyncSocket *s);                                      /* 39 */
} AsyncSocketVTable;

/* The generic part at the start of every transport's record. */
struct AsyncSocket {
   uint32 id;
   uint32 refCount;            /* changed under pollParams.lock where there is one */
   AsyncSocketPollParams pollParams;
   AsyncSocketState state;
   /* Must change together with the count it stands for. AsyncTCPSocketAbandon, which lowers
      refCount by hand, clears this flag in the same step. */
   Bool ownerHeld;             /* the creator's reference is still held */
   Bool errorReported;         /* a Close then skips its flush */
   AsyncSocketErrorFn errorFn;
   void *errorClientData;

   /* The pending receive request. */
   void *recvBuf;
   int32 recvPos;
   int32 recvLen;
   AsyncSocketRecvFn recvFn;
   void *recvClientData;
   Bool recvPartial;

   /* One constant table serves the sockets of a transport. The log macros below go through it, so
      they cannot be used on a record before this pointer is set. */
   const AsyncSocketVTable *vt;
};

/* Log lines of a socket begin "SOCKET <id> (<descriptor>) ". */
#define ASOCK_LOG_PREFIX   "SOCKET %d (%d) "
/* Expands to two arguments, one for each %d of the prefix, and evaluates s twice, so pass a plain
   variable. Id 7 on descriptor 12 logs as "SOCKET 7 (12) ". */
#define ASOCK_LOG_ARGS(s)  (int)(s)->id, AsyncSocketLogFd(s)

/* The descriptor for log lines, read without taking a reference. */
static inline int
AsyncSocketLogFd(AsyncSocket *s)
{
   /* -1 stands for a transport without a descriptor slot. A pair of listeners has no descriptor of
      its own and answers here with that of a child. */
   return s->vt->getFd != NULL ? s->vt->getFd(s) : -1;
}

void AsyncSocketSetupBase(AsyncSocket *s, const AsyncSocketVTable *vt,
                          const AsyncSocketPollParams *pollParams);
void AsyncSocketHold(AsyncSocket *s);
void AsyncSocketDrop(AsyncSocket *s);
/* The connect and listen creators enter right after making the record and leave when it is
   complete. The poll registration, the state and the callbacks are set in between. */
void AsyncSocketEnter(AsyncSocket *s);
void AsyncSocketLeave(AsyncSocket *s);
/* Close calls this as its last step, because the record may be gone when it returns. */
void AsyncSocketReleaseOwnerRef(AsyncSocket *s);
AsyncSocketState AsyncSocketReadState(AsyncSocket *s);
void AsyncSocketWriteState(AsyncSocket *s, AsyncSocketState state);
const AsyncSocketPollParams *AsyncSocketGetPollParams(AsyncSocket *s);
Bool AsyncSocketIsLocked(AsyncSocket *s);
/* The owner's error callback may close the socket, so the connect and accept callbacks hold a
   reference of their own across this call. */
void AsyncSocketReportError(AsyncSocket *s, int error);
int AsyncSocketSetRecvBuf(AsyncSocket *s, void *buf, int len, Bool partial,
                          AsyncSocketRecvFn fn, void *clientData);
/*
 * Completes the receive request after bytes arrived. Answers TRUE when
 * the transport must stop reading; *error then says why (0: cancelled,
 * ASOCK_ERR_CLOSED: the callback closed the socket).
 */
Bool AsyncSocketDispatchRecv(AsyncSocket *s, int *error);
void AsyncSocketCancelRecvState(AsyncSocket *s, int *partialRecvd, void **recvBuf,
                                AsyncSocketRecvFn *recvFn);
const char *AsyncSocketStrCaseStr(const char *haystack, const char *needle);

#endif /* ASYNC_SOCKET_INT_H */
