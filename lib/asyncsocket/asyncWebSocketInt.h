/*
 * asyncWebSocketInt.h --
 *
 *    The WebSocket transport: an AsyncSocket that carries its owner's byte
 *    stream as RFC 6455 frames over one inner AsyncSocket (TCP, or TCP
 *    inside TLS). Every send is one binary frame; the payloads of the
 *    peer's frames are joined back into one stream. It registers nothing
 *    with the poll loop of its own except the handshake's time-out: all
 *    other work runs inside the inner socket's callbacks and the owner's
 *    calls.
 */

#ifndef ASYNC_WEB_SOCKET_INT_H
#define ASYNC_WEB_SOCKET_INT_H

#include "asyncSocketInt.h"
#include "sha1.h"
#include "sslVerify.h"

#define WEBSOCKET_HTTP_BUF_SIZE   8192
#define WEBSOCKET_FRAME_BUF_SIZE  16384
#define WEBSOCKET_CONTROL_MAX     125      /* largest control-frame payload */
#define WEBSOCKET_MASK_BATCH      64       /* masking keys drawn at once */
#define WEBSOCKET_HEADER_MAX      14       /* the longest frame header */
/* Payload reads at least this long go straight into the owner's request. */
#define WEBSOCKET_DIRECT_MIN      4096

#define WEBSOCKET_FLAG_SERVER     0x1      /* incoming frames must be masked */
#define WEBSOCKET_FLAG_CLIENT     0x2      /* outgoing frames are masked */

#define WEBSOCKET_OPCODE_CONTINUATION 0x0
#define WEBSOCKET_OPCODE_BINARY       0x2
#define WEBSOCKET_OPCODE_CLOSE        0x8
#define WEBSOCKET_OPCODE_PING         0x9
#define WEBSOCKET_OPCODE_PONG         0xA

/* Handshake text: a request being composed or a reply being read. */
struct WebSocketHttpBuf {
   char data[WEBSOCKET_HTTP_BUF_SIZE + 1];   /* one more for the terminator */
   int32 length;
   uint8 overflow;
};

/*
 * Server: may refuse an upgrade (non-zero, reported on the socket) and
 * may hand back a new string of header lines for the 101 response.
 */
typedef int (*AsyncWebSocketUpgradeFn)(AsyncSocket *asock, void *clientData,
                                       const char *request, char **extraHeaders);

typedef struct WebSocket {
   AsyncSocket base;
   AsyncSocket *asock;            /* the inner socket; NULL once closed */
   WebSocketHttpBuf *httpBuf;
   WebSocketHttpBuf *responseBuf;
   Bool inRecvCallback;
   uint32 blockingRecvCount;
   uint32 numConnections;
   AsyncSocketConnectFn connectFn;
   AsyncWebSocketUpgradeFn upgradeFn;
   void *clientData;
   char *hostPort;                /* host as written in headers, ":", port */
   char *hostName;
   char *path;
   char *cookie;
   char *clientKey;
   int32 version;
   uint32 flags;
   uint32 opcode;
   uint32 httpStatus;
   uint8 *encBuf;                 /* framed bytes not yet parsed */
   int32 encLen;
   int32 encPos;
   uint64 payloadLeft;
   uint64 payloadLen;
   Bool masked;
   Bool bigFrames;                /* the last data frame held 16 KiB or more */
   uint8 maskKey[4];
   uint8 maskIndex;
   char **protocols;
   const char *protocol;          /* one of protocols, not a copy */
   uint32 frameState;
   Bool useSSL;
   void *sslCtx;
   SSLVerifyParam *verifyParam;
   char *nonce;
   /* Masking keys from the cryptographic generator, used up in order. */
   uint32 maskKeys[WEBSOCKET_MASK_BATCH];
   uint32 maskKeysLeft;
   uint16 closeStatus;
   AsyncWebSocketRequestHookFn requestHookFn;
   AsyncWebSocketResponseHookFn responseHookFn;
   void *hookData;
   Bool closeSent;
   Bool isClient;
   Bool useProxy;
   char *proxyHost;
   uint32 proxyPort;
   uint32 proxyAuthType;
   char *proxyUser;
   char *proxyPassword;
   Bool holdUpgradeResponse;

   /* Payload of the control frame being received. */
   uint8 controlBuf[WEBSOCKET_CONTROL_MAX];
   uint32 controlLen;
   /* The handshake's time-out is registered. */
   Bool handshakeTimerSet;
} WebSocket;

static inline WebSocket *
WebSocketOf(AsyncSocket *s)
{
   return (WebSocket *)s;
}

extern const AsyncSocketVTable asyncWebSocketVTable;

/* Creation and the start of framing. */
WebSocket *WebSocketCreate(const AsyncSocketPollParams *pollParams, AsyncSocket *inner,
                           const char *path, const char *cookie, Bool useSSL,
                           void *sslCtx, const char *const *protocols, Bool isClient);
void WebSocketStartFraming(WebSocket *ws);
/* The inner socket's partial-receive callback; n new bytes in encBuf. */
void WebSocketRecvCallback(void *buf, int n, AsyncSocket *inner, void *clientData);
/* Reports an error to the owner unless the socket is closed. */
void WebSocketReportError(WebSocket *ws, int error);
/* The handshake's time-out, in milliseconds; 0 for none. */
void WebSocketStartHandshakeTimer(WebSocket *ws);
void WebSocketStopHandshakeTimer(WebSocket *ws);
void WebSocketSetHandshakeTimeoutMS(int timeoutMS);

/* The handshake steps both ends share. */
/*
 * The inner socket's error callback while the WebSocket exists, and the
 * end of every failed handshake step: a server connection still in its
 * handshake is closed, any other socket reports the error.
 */
void WebSocketHandshakeError(int error, AsyncSocket *inner, void *clientData);
void WebSocketHandshakeFail(WebSocket *ws, int error);
/* Queues a composed handshake text; sentFn runs once it has been written. */
void WebSocketSendHandshake(WebSocket *ws, WebSocketHttpBuf *buf, AsyncSocketSendFn sentFn);
/* Registers a partial receive of the free room of httpBuf. */
void WebSocketRecvHandshake(WebSocket *ws, AsyncSocketRecvFn fn);
enum WebSocketHeaderStep {
   WS_HEADER_MORE,       /* reading goes on (or the error was reported) */
   WS_HEADER_COMPLETE,   /* the blank line arrived; reading stopped */
   WS_HEADER_TOO_LONG,   /* 8192 bytes without one; reading stopped */
};
/* Adds n received bytes to httpBuf and reads on until the header block ends. */
WebSocketHeaderStep WebSocketHandshakeHeaderStep(WebSocket *ws, int n, AsyncSocketRecvFn fn);
/* The SHA-1 digest that a key's Sec-WebSocket-Accept value encodes. */
void WebSocketAcceptDigest(const char *key, uint8 digest[SHA1_HASH_LEN]);
/*
 * The upgrade has completed: framing starts, the socket is connected and
 * connectFn runs; then the bytes that followed the header block in
 * httpBuf, if any, go through the receive step. httpBuf is freed.
 */
void WebSocketHandshakeDone(WebSocket *ws);
/* A value that goes into a header line may not end or split it. */
Bool WebSocketIsHeaderSafe(const char *value);

/* Server side. */
/* The inner socket's receive callback while a request is read. */
void WebSocketServerRequest(void *buf, int n, AsyncSocket *inner, void *clientData);
/*
 * Where a complete request goes: refused (error 5), forbidden (a method
 * other than GET), the certificate page, the upgrade, or not found.
 */
enum WebSocketServerRoute {
   WS_ROUTE_INVALID,
   WS_ROUTE_FORBIDDEN,
   WS_ROUTE_CERT_PAGE,
   WS_ROUTE_UPGRADE,
   WS_ROUTE_NOT_FOUND,
};
WebSocketServerRoute WebSocketServerRouteRequest(const char *request);
/*
 * Checks an upgrade request and takes its path, Host, Cookie, key,
 * version and subprotocol into ws; 0 or ASOCK_ERR_INVAL.
 */
int WebSocketServerReadUpgrade(WebSocket *ws, const char *request);
int WebSocketAddSetCookie(AsyncSocket *s, void *unused, const char *path,
                          const char *sessionId);

/* Handshake text. */
WebSocketHttpBuf *WebSocketHttpBufNew(void);
void WebSocketHttpBufReset(WebSocketHttpBuf *b);
void WebSocketHttpBufAppend(WebSocketHttpBuf *b, const char *fmt, ...) PRINTF_LIKE(2, 3);
/*
 * The value of the header 'name' (colon included) of a complete header
 * block: the first line beginning with the name, compared without regard
 * to case, spaces after the name skipped, up to CR, LF or the end. A new
 * string, or NULL when no line has the name.
 */
char *WebSocketGetHeader(const char *text, const char *name);
/* The first entry of protocols that is one of the comma-separated values. */
const char *WebSocketMatchProtocol(const char *value, char *const *protocols);
/* Whether a comma-separated header value holds token, case ignored. */
Bool WebSocketHeaderHasToken(const char *value, const char *token);

/* Frames. */
/*
 * The bytes of a frame header for a payload of len bytes: 2, 4 or 10,
 * plus 4 in the client role.
 */
int WebSocketFrameHeaderLength(uint64 len, Bool client);
/* XORs len bytes of src into dst with key, starting at key byte index. */
void WebSocketMaskCopy(uint8 *dst, const uint8 *src, size_t len, const uint8 key[4],
                       unsigned index);

/* Zeroes and frees a secret, keeping errno. */
void WebSocketWipeFree(char *secret);

#endif /* ASYNC_WEB_SOCKET_INT_H */
