/*
 * asyncsocket.h --
 *
 *    AsyncSocket: the asynchronous stream socket of the system. The owner
 *    registers one receive request at a time (a buffer, a length and a
 *    callback), queues sends with completion callbacks and learns of
 *    failures through an error callback; the poll loop drives all of it.
 *    Every socket is a generic part followed by its transport's fields, and
 *    every operation goes through the transport's table of operations: the
 *    descriptor transport (TCP, Unix-domain, vsock or a handed-over
 *    descriptor, in the clear or inside TLS) and the WebSocket.
 *
 *    Every public operation takes the socket's lock (when its poll
 *    parameters give one) and a reference for its duration, and answers a
 *    fixed "empty" value for a NULL socket. Failures found in poll
 *    callbacks go to the error callback; a socket without one is closed.
 *    Synchronous failures are returned as AsyncSocketError codes.
 */

#ifndef ASYNCSOCKET_H
#define ASYNCSOCKET_H

#include "vm_basic_types.h"
#include "pollLoop.h"
#include "ssl.h"
#include "userlock.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AsyncSocket AsyncSocket;
typedef struct SSLVerifyParam SSLVerifyParam;

/* Results of most operations, and the code given to error callbacks. */
typedef enum AsyncSocketError {
   ASOCK_ERR_SUCCESS = 0,
   ASOCK_ERR_GENERIC = 1,
   ASOCK_ERR_TIMEOUT = 2,
   ASOCK_ERR_NOTCONNECTED = 3,
   ASOCK_ERR_REMOTE_DISCONNECT = 4,
   ASOCK_ERR_INVAL = 5,
   ASOCK_ERR_CONNECT = 6,
   ASOCK_ERR_ACCEPT = 7,
   ASOCK_ERR_POLL = 8,
   ASOCK_ERR_CLOSED = 9,
   ASOCK_ERR_BIND = 10,
   ASOCK_ERR_BINDADDRINUSE = 11,
   ASOCK_ERR_LISTEN = 12,
   ASOCK_ERR_CONNECTSSL = 13,
   ASOCK_ERR_NETUNREACH = 14,
   ASOCK_ERR_ADDRUNRESV = 15,
   ASOCK_ERR_BUSY = 16,
   ASOCK_ERR_PROXY_NEEDS_AUTHENTICATION = 17,
   ASOCK_ERR_PROXY_CONNECT_FAILED = 18,
   ASOCK_ERR_WEBSOCK_UPGRADE_NOT_FOUND = 19,
   ASOCK_ERR_WEBSOCK_TOO_MANY_CONNECTION = 20,
   ASOCK_ERR_PROXY_INVALID_OR_NOT_SUPPORTED = 21,
} AsyncSocketError;

typedef enum AsyncSocketState {
   ASOCK_STATE_LISTENING = 0,
   ASOCK_STATE_CONNECTING = 1,
   ASOCK_STATE_CONNECTED = 2,
   ASOCK_STATE_CB_CANCELLED = 3,  /* connected; poll callbacks dropped for a close */
   ASOCK_STATE_CLOSED = 4,
} AsyncSocketState;

/* Option levels and names of AsyncSocket_SetOption and _GetOption. */
#define ASOCK_LEVEL_SOCKET        1     /* SO_SNDBUF 7, SO_RCVBUF 8 */
#define ASOCK_LEVEL_TCP           6     /* TCP_NODELAY 1, KEEPIDLE 4, KEEPINTVL 5, KEEPCNT 6 */
#define ASOCK_LEVEL_PRIVATE       1001
#define ASOCK_OPT_SEND_LOW_LATENCY 0    /* level 1001: a one-byte Boolean */

typedef void (*AsyncSocketConnectFn)(AsyncSocket *asock, void *clientData);
typedef void (*AsyncSocketRecvFn)(void *buf, int len, AsyncSocket *asock,
                                  void *clientData);
typedef void (*AsyncSocketSendFn)(void *buf, int len, AsyncSocket *asock,
                                  void *clientData);
typedef void (*AsyncSocketErrorFn)(int error, AsyncSocket *asock, void *clientData);
typedef void (*AsyncSocketSslConnectFn)(Bool ok, AsyncSocket *asock, void *clientData);
typedef void (*AsyncSocketSslAcceptFn)(Bool ok, AsyncSocket *asock, void *clientData);
typedef void (*AsyncSocketCloseFn)(AsyncSocket *asock, void *clientData);

/*
 * A poll interface used instead of the poll loop's own operations. Its
 * descriptor callbacks (kind ASOCK_POLL_READ or ASOCK_POLL_WRITE) and
 * timers fire once; the socket registers again where it needs to.
 * The add operations answer 0 on success.
 */
#define ASOCK_POLL_READ  9
#define ASOCK_POLL_WRITE 10

typedef struct AsyncSocketPollObject AsyncSocketPollObject;
struct AsyncSocketPollObject {
   int (*addFdCallback)(AsyncSocketPollObject *obj, int kind, int fd,
                        PollerFunction f, void *clientData, MXUserRecLock *lock);
   Bool (*removeFdCallback)(AsyncSocketPollObject *obj, int kind, int fd,
                            PollerFunction f, void *clientData);
   int (*addTimer)(AsyncSocketPollObject *obj, int64 delayUS, PollerFunction f,
                   void *clientData, MXUserRecLock *lock);
   Bool (*removeTimer)(AsyncSocketPollObject *obj, PollerFunction f,
                       void *clientData);
};

/* Given to every creator; NULL means the defaults in brackets. */
typedef struct AsyncSocketPollParams {
   uint32 flags;                     /* ORed into every poll registration [0] */
   MXUserRecLock *lock;              /* held by every operation and callback [none] */
   PollClassSet pollClass;           /* class set of the registrations [1] */
   AsyncSocketPollObject *pollObject; /* instead of the poll loop [none] */
} AsyncSocketPollParams;


/* Error codes and their texts. */

/*
 * The catalogue message of a code; a code without one logs a warning and
 * answers the unknown-error message.
 */
const char *AsyncSocket_MsgError(int error);
/* The English text of a code, without the catalogue id. */
const char *AsyncSocket_ErrorText(int error);


/* Start-up; 0 on success. */
int AsyncSocket_Startup(void);
int AsyncTCPSocket_Startup(void);


/*
 * Creating sockets. Each answers the new socket or NULL, and on failure
 * stores the error through outError when one is given.
 */

/*
 * Resolves host and connects over IPv4, then over IPv6 when IPv4 fails.
 * connectFn runs from the poll loop once the connection is up; a failure
 * after this call returns goes to the error callback.
 */
AsyncSocket *AsyncSocket_Connect(const char *hostname, unsigned int port,
                                 AsyncSocketConnectFn connectFn, void *clientData,
                                 uint32 flags, const AsyncSocketPollParams *pollParams,
                                 int *outError);
/* A path of 108 bytes or more is refused. */
AsyncSocket *AsyncSocket_ConnectUnix(const char *path, AsyncSocketConnectFn connectFn,
                                     void *clientData,
                                     const AsyncSocketPollParams *pollParams,
                                     int *outError);
AsyncSocket *AsyncSocket_ConnectVsock(uint32 cid, uint32 port,
                                      AsyncSocketConnectFn connectFn, void *clientData,
                                      const AsyncSocketPollParams *pollParams,
                                      int *outError);
/*
 * Listens on TCP. NULL or "" listen on the any-address of both families,
 * "localhost" on the loopback of both (port 0: one free port for both);
 * two listeners are returned as one listener pair. connectFn receives each
 * accepted connection, which the callback then owns.
 */
AsyncSocket *AsyncSocket_ListenOnAddress(const char *addrStr, unsigned int port,
                                         AsyncSocketConnectFn connectFn,
                                         void *clientData,
                                         const AsyncSocketPollParams *pollParams,
                                         int *outError);
/* Listens on "::1" and "127.0.0.1". */
AsyncSocket *AsyncSocket_ListenLocalhost(unsigned int port,
                                         AsyncSocketConnectFn connectFn,
                                         void *clientData,
                                         const AsyncSocketPollParams *pollParams,
                                         int *outError);
/* A path of 108 bytes or more is refused with ASOCK_ERR_INVAL. */
AsyncSocket *AsyncSocket_ListenUnix(const char *path, AsyncSocketConnectFn connectFn,
                                    void *clientData,
                                    const AsyncSocketPollParams *pollParams,
                                    int *outError);
AsyncSocket *AsyncSocket_ListenVsock(uint32 cid, uint32 port,
                                     AsyncSocketConnectFn connectFn, void *clientData,
                                     const AsyncSocketPollParams *pollParams,
                                     int *outError);
/* Takes a connected descriptor; the socket closes it when it is closed. */
AsyncSocket *AsyncSocket_AdoptFd(int fd, const AsyncSocketPollParams *pollParams,
                                 int *outError);
/*
 * Makes a connected socket of an SSLSocket, plain or TLS; the socket then
 * owns it and its descriptor. On failure the SSLSocket stays the caller's.
 */
AsyncSocket *AsyncSocket_AttachToSSLSocket(SSLSocket *sslSock,
                                           const AsyncSocketPollParams *pollParams,
                                           int *outError);


/* State, identity and addresses. */

int AsyncSocket_GetSocketId(AsyncSocket *asock);
AsyncSocketState AsyncSocket_GetSocketState(AsyncSocket *asock);
int AsyncSocket_GetLastErrno(AsyncSocket *asock);
int AsyncSocket_GetDescriptor(AsyncSocket *asock);
/* The peer's numeric address; *ipRetStr is a new string. */
int AsyncSocket_GetPeerAddressText(AsyncSocket *asock, char **ipRetStr);
int AsyncSocket_GetPeerPort(AsyncSocket *asock, uint32 *port);
/* The local address of the family (0 for any); *ipRetStr is a new string. */
int AsyncSocket_GetINETIPStr(AsyncSocket *asock, int socketFamily, char **ipRetStr);
int AsyncSocket_GetLocalPort(AsyncSocket *asock);
int AsyncSocket_GetLocalVsockAddress(AsyncSocket *asock, uint32 *cid, uint32 *port);
int AsyncSocket_GetRemoteVsockAddress(AsyncSocket *asock, uint32 *cid, uint32 *port);


/* Options. */

int AsyncSocket_SetOption(AsyncSocket *asock, uint32 level, uint32 option,
                          const void *value, uint32 len);
int AsyncSocket_GetOption(AsyncSocket *asock, uint32 level, uint32 option,
                          void *value, uint32 *len);
int AsyncSocket_SetNoDelay(AsyncSocket *asock, Bool noDelay);
int AsyncSocket_SetSendLowLatencyMode(AsyncSocket *asock, Bool enable);
int AsyncSocket_SetKeepAliveTimes(AsyncSocket *asock, int idleSecs, int intervalSecs,
                                  int probeCount);
Bool AsyncSocket_SetKeepAlive(AsyncSocket *asock, int seconds);
/* Raises SO_SNDBUF and SO_RCVBUF to at least the sizes given. */
Bool AsyncSocket_EnsureMinBufferSizes(AsyncSocket *asock, int sendSz, int recvSz);
/* Time a later Close spends flushing; closeCb must be NULL. */
int AsyncSocket_SetCloseFlushTimeout(AsyncSocket *asock, int timeoutMsec,
                                     AsyncSocketCloseFn closeCb);
int AsyncSocket_SetErrorCallback(AsyncSocket *asock, AsyncSocketErrorFn errorFn,
                                 void *clientData);


/* Receiving and sending. */

/*
 * One receive request per socket: recvFn runs once len bytes arrived in
 * buf (RecvPartial: as soon as any did). The request stays armed for the
 * same buffer and length unless the callback makes a new one or cancels.
 * A socket needs an error callback before its first request.
 */
int AsyncSocket_Recv(AsyncSocket *asock, void *buf, int len, AsyncSocketRecvFn recvFn,
                     void *clientData);
int AsyncSocket_RecvPartial(AsyncSocket *asock, void *buf, int len,
                            AsyncSocketRecvFn recvFn, void *clientData);
/* A receive that also accepts one descriptor passed by the peer. */
int AsyncSocket_RecvPassedFd(AsyncSocket *asock, void *buf, int len,
                             AsyncSocketRecvFn recvFn, void *clientData);
/* The descriptor received, which the caller then owns; -1 when none. */
int AsyncSocket_TakeReceivedFd(AsyncSocket *asock);
/*
 * Queues len bytes of buf, which the caller keeps alive until sendFn runs
 * with the same buffer and length once all of them were written.
 */
int AsyncSocket_Send(AsyncSocket *asock, void *buf, int len, AsyncSocketSendFn sendFn,
                     void *clientData);
/* The same, passing fd along after the bytes (Unix-domain sockets). */
int AsyncSocket_SendWithFd(AsyncSocket *asock, void *buf, int len, int passFd,
                           AsyncSocketSendFn sendFn, void *clientData);
Bool AsyncSocket_IsSendBlocked(AsyncSocket *asock);
/* Writes the queued sends, waiting at most timeoutMS (negative: no limit). */
int AsyncSocket_Flush(AsyncSocket *asock, int timeoutMS);
/* Cancels the receive request, handing back what it held. */
int AsyncSocket_CancelRecv(AsyncSocket *asock, int *partialRecvd, void **recvBuf,
                           AsyncSocketRecvFn *recvFn);
int AsyncSocket_CancelRecvEx(AsyncSocket *asock, int *partialRecvd, void **recvBuf,
                             AsyncSocketRecvFn *recvFn, Bool cancelOnSend);
/* Drops the poll callbacks and completes every queued send at once. */
int AsyncSocket_CancelCallbacksForClose(AsyncSocket *asock);
/*
 * Closes the socket: flushes first when a close-flush time-out is set,
 * completes the pending sends and gives up the owner's reference. The
 * owner does not use the socket afterwards.
 */
int AsyncSocket_Close(AsyncSocket *asock);


/* Blocking forms, built on poll(2); time-outs in milliseconds, negative: none. */

int AsyncSocket_RecvBlocking(AsyncSocket *asock, void *buf, int len, int *received,
                             int timeoutMS);
int AsyncSocket_RecvPartialBlocking(AsyncSocket *asock, void *buf, int len,
                                    int *received, int timeoutMS);
int AsyncSocket_SendBlocking(AsyncSocket *asock, void *buf, int len, int *sent,
                             int timeoutMS);
/* One synchronous receive (read TRUE) or write step. */
int AsyncSocket_DoOneMsg(AsyncSocket *asock, Bool read, int timeoutMS);
int AsyncSocket_WaitForConnection(AsyncSocket *asock, int timeoutMS);
int AsyncSocket_WaitForAnyReadable(AsyncSocket **asock, int numSock, int timeoutMS,
                                   int *outIdx);
/* Serves the receive request synchronously for up to timeoutMS. */
int AsyncSocket_TCPDrainRecv(AsyncSocket *asock, int timeoutMS);


/* TLS on a connected socket. sslContext NULL: the default context. */

Bool AsyncSocket_ConnectSslBlocking(AsyncSocket *asock, SSLVerifyParam *verifyParam,
                                    const char *hostname, void *sslContext);
int AsyncSocket_StartSslConnect(AsyncSocket *asock, SSLVerifyParam *verifyParam,
                                const char *hostname, void *sslContext,
                                AsyncSocketSslConnectFn sslConnectFn, void *clientData);
Bool AsyncSocket_AcceptSslBlocking(AsyncSocket *asock, void *sslContext);
int AsyncSocket_StartSslAccept(AsyncSocket *asock, void *sslContext,
                               AsyncSocketSslAcceptFn sslAcceptFn, void *clientData);


/* WebSocket properties; the empty value on other transports. */

int AsyncSocket_GetWebSocketHttpStatus(AsyncSocket *asock);
char *AsyncSocket_GetWebSocketRequestPath(AsyncSocket *asock);
char *AsyncSocket_GetWebSocketSessionCookie(AsyncSocket *asock);
uint16 AsyncSocket_GetWebSocketCloseCode(AsyncSocket *asock);
const char *AsyncSocket_GetWebSocketSubprotocol(AsyncSocket *asock);
int AsyncSocket_AddWebSocketSetCookie(AsyncSocket *asock, void *unused,
                                      const char *path, const char *sessionId);
int AsyncSocket_HoldWebSocketUpgradeResponse(AsyncSocket *asock, Bool hold);


/*
 * WebSocket client. The URL is "ws://host:port[/path]" or
 * "wss://host:port[/path]" (an IPv6 host in brackets); the port is
 * required. With a proxy ("[http://][user[:password]@]host[:port]", or
 * when proxy is NULL or empty the environment's TESSIL_HTTPSPROXY) the
 * connection is tunnelled through an HTTP CONNECT. verifyParam (copied)
 * governs the TLS verification of a "wss://" server; NULL checks the
 * certificate chain and the URL's host. A cookie is sent in a "Cookie:"
 * header. protocols is a NULL-terminated list of subprotocols to offer,
 * NULL for "binary". connectFn runs once the upgrade has completed; every
 * later failure goes to the error callback, which the caller sets on the
 * returned socket. NULL on failure, with the code through outError.
 */
typedef struct WebSocketHttpBuf WebSocketHttpBuf;
/* May append header lines to the upgrade request. */
typedef void (*AsyncWebSocketRequestHookFn)(AsyncSocket *asock, WebSocketHttpBuf *request,
                                            void *hookData);
/* Non-zero refuses the upgrade response. */
typedef int (*AsyncWebSocketResponseHookFn)(AsyncSocket *asock,
                                            WebSocketHttpBuf *response, void *hookData);

AsyncSocket *AsyncSocket_ConnectWebSocketURL(const char *url, SSLVerifyParam *verifyParam,
                                             const char *proxy, const char *cookie,
                                             const char **protocols,
                                             AsyncSocketConnectFn connectFn,
                                             void *clientData,
                                             const AsyncSocketPollParams *pollParams,
                                             int *outError);
AsyncSocket *AsyncSocket_ConnectWebSocketURLEx(const char *url,
                                               SSLVerifyParam *verifyParam,
                                               const char *proxy, const char *cookie,
                                               const char **protocols,
                                               AsyncSocketConnectFn connectFn,
                                               void *clientData,
                                               const AsyncSocketPollParams *pollParams,
                                               AsyncWebSocketRequestHookFn requestHookFn,
                                               AsyncWebSocketResponseHookFn responseHookFn,
                                               void *hookData, int *outError);
/* The text of a handshake buffer, and appending a line to a request. */
const char *AsyncSocket_WebSocketHttpBufText(const WebSocketHttpBuf *buf);
void AsyncSocket_WebSocketHttpBufAppend(WebSocketHttpBuf *buf, const char *fmt, ...)
   PRINTF_LIKE(2, 3);
/* Connections a listening WebSocket accepted; 0 for other sockets. */
uint32 AsyncSocket_GetWebSocketNumConnections(AsyncSocket *asock);

/*
 * WebSocket server. Listens on a TCP address (as AsyncSocket_ListenOnAddress)
 * or a Unix-domain path; each connection reads one HTTP request: a GET
 * with an Upgrade header naming "websocket", a Sec-WebSocket-Version above
 * 7 and a subprotocol of the list (NULL: "binary") is answered with
 * "HTTP/1.1 101 Switching Protocols" and then handed to connectFn, which
 * owns it from then on. A request for ".../certAccept.html" gets a small
 * page that sends a browser back once it has accepted the certificate;
 * other methods get 403, other targets 404 and a request header over 8192
 * bytes 413. With useSSL every connection starts with a TLS server
 * handshake (sslContext NULL: the default server context). A connection
 * that fails before connectFn reports to the listener's error callback,
 * which closes it; one whose inner socket fails, or whose handshake takes
 * too long, is closed without a report.
 */
AsyncSocket *AsyncSocket_ListenWebSocket(const char *addrStr, unsigned int port,
                                         Bool useSSL, const char **protocols,
                                         AsyncSocketConnectFn connectFn,
                                         void *clientData,
                                         const AsyncSocketPollParams *pollParams,
                                         void *sslContext, int *outError);
/* A path of 108 bytes or more is refused with ASOCK_ERR_INVAL. */
AsyncSocket *AsyncSocket_ListenWebSocketUDS(const char *path, Bool useSSL,
                                            const char **protocols,
                                            AsyncSocketConnectFn connectFn,
                                            void *clientData,
                                            const AsyncSocketPollParams *pollParams,
                                            int *outError);
/*
 * Answers a server connection's request with the status line (for
 * example "HTTP/1.1 429 Too Many Requests\r\n") and "Connection: close";
 * the connection then reports ASOCK_ERR_GENERIC.
 */
int AsyncSocket_SendWebSocketHttpResponse(AsyncSocket *asock, const char *statusLine);

#ifdef __cplusplus
}
#endif

#endif /* ASYNCSOCKET_H */
