/*
 * asyncWebSocketServer.cpp --
 *
 *    The server side of the WebSocket transport: listening on TCP or a
 *    Unix-domain path, reading each connection's HTTP request, answering
 *    it with an error, the certificate helper page or the 101 upgrade
 *    response, and handing upgraded connections to the owner.
 */

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string_view>

#include "asyncWebSocketInt.h"
#include "base64.h"
#include "log.h"
#include "strutil.h"
#include "util.h"

/*
 * A page that a browser opens to accept the server's certificate: once
 * loaded it goes back numPages (1 to 4, default 2) pages in the history,
 * to the page that wanted the secure connection.
 */
static const char webSocketCertPage[] =
   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
   "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
   "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n"
   "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
   "<head>\n"
   "<title>Certificate Helper</title>\n"
   "<script type=\"text/javascript\">\n"
   "//<![CDATA[\n"
   "function goBack() {\n"
   "   var m = /[?&]numPages=([^&#]*)/.exec(window.location.search);\n"
   "   var n = m && /^[1-4]$/.test(m[1]) ? Number(m[1]) : 2;\n"
   "   window.history.go(-n);\n"
   "}\n"
   "window.onload = function() { window.setTimeout(goBack, 1000); };\n"
   "//]]>\n"
   "</script>\n"
   "</head>\n"
   "<body></body>\n"
   "</html>\n";

static const char webSocketCertPageName[] = "certAccept.html";


/*
 * Reading the request.
 */

/*
 * The request line's target: after the method (letters followed by a
 * space) and any further spaces, up to a space, CR, LF, the end or, when
 * the query is not wanted, "?". Empty when there is no method or target.
 */
static std::string_view
WebSocketServerTarget(const char *request, Bool withQuery, size_t *methodLen)
{
   size_t m = 0;

   while ((request[m] >= 'A' && request[m] <= 'Z') ||
          (request[m] >= 'a' && request[m] <= 'z')) {
      m++;
   }
   *methodLen = m;
   if (m == 0 || request[m] != ' ') {
      return {};
   }
   const char *target = request + m;
   while (*target == ' ') {
      target++;
   }
   return {target, strcspn(target, withQuery ? " \r\n" : " ?\r\n")};
}


WebSocketServerRoute
WebSocketServerRouteRequest(const char *request)
{
   size_t methodLen;
   std::string_view target = WebSocketServerTarget(request, FALSE, &methodLen);

   if (target.empty()) {
      return WS_ROUTE_INVALID;
   }
   if (methodLen != 3 || strncmp(request, "GET", 3) != 0) {
      return WS_ROUTE_FORBIDDEN;
   }
   size_t slash = target.rfind('/');
   if (target.substr(slash == std::string_view::npos ? 0 : slash + 1) ==
       webSocketCertPageName) {
      return WS_ROUTE_CERT_PAGE;
   }
   return AsyncSocketStrCaseStr(request, "Upgrade:") != NULL ? WS_ROUTE_UPGRADE
                                                              : WS_ROUTE_NOT_FOUND;
}


static int
WebSocketServerRefuse(WebSocket *ws, const char *header)
{
   Log_Warning(ASOCK_LOG_PREFIX "WebSocket upgrade request refused: bad %s header\n",
               ASOCK_LOG_ARGS(&ws->base), header);
   return ASOCK_ERR_INVAL;
}


int
WebSocketServerReadUpgrade(WebSocket *ws, const char *request)
{
   char *value = WebSocketGetHeader(request, "Upgrade:");
   Bool isWebSocket = value != NULL && strcasecmp(value, "websocket") == 0;
   size_t methodLen;

   free(value);
   if (!isWebSocket) {
      return WebSocketServerRefuse(ws, "Upgrade");
   }
   std::string_view path = WebSocketServerTarget(request, TRUE, &methodLen);
   if (path.empty()) {
      return ASOCK_ERR_INVAL;
   }
   free(ws->path);
   ws->path = Util_StrndupOrPanic(path.data(), path.size());
   free(ws->hostPort);
   ws->hostPort = WebSocketGetHeader(request, "Host:");
   WebSocketWipeFree(ws->cookie);
   ws->cookie = WebSocketGetHeader(request, "Cookie:");
   free(ws->clientKey);
   ws->clientKey = WebSocketGetHeader(request, "Sec-WebSocket-Key:");
   if (ws->clientKey == NULL) {
      /* Without a key there is no accept value to answer with. */
      return WebSocketServerRefuse(ws, "Sec-WebSocket-Key");
   }

   ws->version = 0;
   value = WebSocketGetHeader(request, "Sec-WebSocket-Version:");
   if (value != NULL) {
      const char *p = value;
      uint32 version = 0;

      if (StrUtil_ParseDecimalUint32(&version, &p)) {
         ws->version = version > 0x7FFFFFFF ? 0x7FFFFFFF : (int32)version;
      }
      free(value);
   }
   if (ws->version <= 7) {
      return WebSocketServerRefuse(ws, "Sec-WebSocket-Version");
   }

   value = WebSocketGetHeader(request, "Sec-WebSocket-Protocol:");
   ws->protocol = WebSocketMatchProtocol(value, ws->protocols);
   free(value);
   if (ws->protocol == NULL) {
      return WebSocketServerRefuse(ws, "Sec-WebSocket-Protocol");
   }
   return ASOCK_ERR_SUCCESS;
}


/*
 * Answers that end the connection.
 */

/* Once a final answer has been written the connection reports its end. */
static void
WebSocketServerAnswerSent(void *, int len, AsyncSocket *, void *clientData)
{
   WebSocket *ws = (WebSocket *)clientData;

   if (ws->base.state == ASOCK_STATE_CLOSED || ws->httpBuf == NULL) {
      return;
   }
   if (len != ws->httpBuf->length) {
      WebSocketHandshakeFail(ws, ASOCK_ERR_GENERIC);
      return;
   }
   WebSocketStopHandshakeTimer(ws);
   WebSocketReportError(ws, ASOCK_ERR_GENERIC);
}


static void
WebSocketServerSendHttpError(WebSocket *ws, const char *statusLine)
{
   /* Nothing more is read into the buffer that the answer is sent from. */
   AsyncSocket_CancelRecvEx(ws->asock, NULL, NULL, NULL, TRUE);
   if (ws->httpBuf == NULL) {
      ws->httpBuf = WebSocketHttpBufNew();
   }
   WebSocketHttpBufReset(ws->httpBuf);
   WebSocketHttpBufAppend(ws->httpBuf, "%s", statusLine);
   WebSocketHttpBufAppend(ws->httpBuf, "Connection: close\r\n");
   WebSocketHttpBufAppend(ws->httpBuf, "\r\n");
   WebSocketSendHandshake(ws, ws->httpBuf, WebSocketServerAnswerSent);
}


static void
WebSocketServerSendCertPage(WebSocket *ws)
{
   WebSocketHttpBuf *b = ws->httpBuf;

   WebSocketHttpBufReset(b);
   WebSocketHttpBufAppend(b, "HTTP/1.1 200 OK\r\n");
   WebSocketHttpBufAppend(b, "Content-Type: text/html\r\n");
   WebSocketHttpBufAppend(b, "Connection: close\r\n");
   WebSocketHttpBufAppend(b, "Content-Length: %d\r\n", (int)strlen(webSocketCertPage));
   WebSocketHttpBufAppend(b, "\r\n");
   WebSocketHttpBufAppend(b, "%s", webSocketCertPage);
   WebSocketSendHandshake(ws, b, WebSocketServerAnswerSent);
}


int
AsyncSocket_SendWebSocketHttpResponse(AsyncSocket *asock, const char *statusLine)
{
   int result = ASOCK_ERR_SUCCESS;

   if (asock == NULL || statusLine == NULL) {
      return ASOCK_ERR_INVAL;
   }
   AsyncSocketEnter(asock);
   if (asock->vt != &asyncWebSocketVTable || WebSocketOf(asock)->isClient) {
      result = ASOCK_ERR_INVAL;
   } else if (asock->state == ASOCK_STATE_CLOSED || WebSocketOf(asock)->asock == NULL) {
      result = ASOCK_ERR_CLOSED;
   } else {
      WebSocketServerSendHttpError(WebSocketOf(asock), statusLine);
   }
   AsyncSocketLeave(asock);
   return result;
}


/*
 * The upgrade.
 */

static void
WebSocketServerResponseSent(void *, int len, AsyncSocket *, void *clientData)
{
   WebSocket *ws = (WebSocket *)clientData;
   Bool whole = ws->responseBuf != NULL && len == ws->responseBuf->length;

   if (ws->base.state == ASOCK_STATE_CLOSED || !whole) {
      Log_Info(ASOCK_LOG_PREFIX "Server failed to send upgrade response, webSocket "
               "state: %d\n", ASOCK_LOG_ARGS(&ws->base), (int)ws->base.state);
      return;
   }
   /* httpBuf still holds the request and what followed it: see below. */
   WebSocketHandshakeDone(ws);
}


/* Completes the held-back 101 response and sends it. */
static void
WebSocketServerSendUpgradeResponse(WebSocket *ws, const char *extraHeaders)
{
   uint8 digest[SHA1_HASH_LEN];
   char accept[64];

   AsyncSocketEnter(&ws->base);
   WebSocketAcceptDigest(ws->clientKey, digest);
   if (Base64_EncodedLength(digest, sizeof digest) >= sizeof accept ||
       !Base64_Encode(digest, sizeof digest, accept, sizeof accept, NULL)) {
      WebSocketReportError(ws, ASOCK_ERR_INVAL);
      AsyncSocketLeave(&ws->base);
      return;
   }
   if (extraHeaders != NULL) {
      WebSocketHttpBufAppend(ws->responseBuf, "%s", extraHeaders);
   }
   WebSocketHttpBufAppend(ws->responseBuf, "%s %s\r\n", "Sec-WebSocket-Protocol:",
                          ws->protocol);
   WebSocketHttpBufAppend(ws->responseBuf, "%s %s\r\n\r\n", "Sec-WebSocket-Accept:",
                          accept);
   WebSocketSendHandshake(ws, ws->responseBuf, WebSocketServerResponseSent);
   AsyncSocketLeave(&ws->base);
}


static void
WebSocketServerUpgrade(WebSocket *ws)
{
   int error = WebSocketServerReadUpgrade(ws, ws->httpBuf->data);
   char *extraHeaders = NULL;

   if (error != ASOCK_ERR_SUCCESS) {
      WebSocketReportError(ws, error);
      return;
   }
   ws->responseBuf = WebSocketHttpBufNew();
   WebSocketHttpBufAppend(ws->responseBuf, "HTTP/1.1 101 Switching Protocols\r\n");
   WebSocketHttpBufAppend(ws->responseBuf, "Upgrade: websocket\r\nConnection: Upgrade\r\n");
   if (ws->upgradeFn != NULL) {
      error = ws->upgradeFn(&ws->base, ws->clientData, ws->httpBuf->data, &extraHeaders);
      if (error != ASOCK_ERR_SUCCESS) {
         free(extraHeaders);
         WebSocketReportError(ws, error);
         return;
      }
   }
   if (!ws->holdUpgradeResponse && ws->base.state == ASOCK_STATE_CONNECTING) {
      WebSocketServerSendUpgradeResponse(ws, extraHeaders);
   }
   free(extraHeaders);
}


void
WebSocketServerRequest(void *, int n, AsyncSocket *, void *clientData)
{
   WebSocket *ws = (WebSocket *)clientData;

   if (ws->base.state != ASOCK_STATE_CONNECTING || ws->httpBuf == NULL) {
      return;
   }
   AsyncSocketHold(&ws->base);
   switch (WebSocketHandshakeHeaderStep(ws, n, WebSocketServerRequest)) {
   case WS_HEADER_MORE:
      break;
   case WS_HEADER_TOO_LONG:
      WebSocketServerSendHttpError(ws, "HTTP/1.1 413 Request Entity Too Large\r\n");
      break;
   case WS_HEADER_COMPLETE:
      switch (WebSocketServerRouteRequest(ws->httpBuf->data)) {
      case WS_ROUTE_INVALID:
         WebSocketReportError(ws, ASOCK_ERR_INVAL);
         break;
      case WS_ROUTE_FORBIDDEN:
         WebSocketServerSendHttpError(ws, "HTTP/1.1 403 Forbidden\r\n");
         break;
      case WS_ROUTE_CERT_PAGE:
         WebSocketServerSendCertPage(ws);
         break;
      case WS_ROUTE_UPGRADE:
         WebSocketServerUpgrade(ws);
         break;
      case WS_ROUTE_NOT_FOUND:
         WebSocketServerSendHttpError(ws, "HTTP/1.1 404 Not Found\r\n");
         break;
      }
      break;
   }
   AsyncSocketDrop(&ws->base);
}


int
WebSocketAddSetCookie(AsyncSocket *s, void *, const char *path, const char *sessionId)
{
   WebSocket *ws = WebSocketOf(s);

   if (ws->responseBuf == NULL || path == NULL || sessionId == NULL ||
       !WebSocketIsHeaderSafe(path) || !WebSocketIsHeaderSafe(sessionId)) {
      return ASOCK_ERR_GENERIC;
   }
   WebSocketHttpBufAppend(ws->responseBuf,
                          "Set-Cookie: session=%s; Path=%s; HttpOnly; Secure\r\n",
                          sessionId, path);
   return ASOCK_ERR_SUCCESS;
}


/*
 * Listening and accepting.
 */

static void
WebSocketServerAccept(AsyncSocket *accepted, void *clientData)
{
   WebSocket *listener = (WebSocket *)clientData;
   WebSocket *ws = WebSocketCreate(AsyncSocketGetPollParams(accepted), accepted, NULL, NULL,
                                   listener->useSSL, listener->sslCtx,
                                   listener->protocols, FALSE);

   ws->connectFn = listener->connectFn;
   ws->upgradeFn = listener->upgradeFn;
   ws->clientData = listener->clientData;
   ws->base.errorFn = listener->base.errorFn;
   ws->base.errorClientData = listener->base.errorClientData;
   ws->base.state = ASOCK_STATE_CONNECTING;
   ws->httpBuf = WebSocketHttpBufNew();
   AsyncSocket_SetErrorCallback(accepted, WebSocketHandshakeError, ws);

   AsyncSocketHold(&ws->base);
   if (ws->useSSL && !AsyncSocket_AcceptSslBlocking(accepted, ws->sslCtx)) {
      Log_Warning(ASOCK_LOG_PREFIX "Could not start the TLS handshake of a WebSocket "
                  "connection\n", ASOCK_LOG_ARGS(&ws->base));
      WebSocketReportError(ws, ASOCK_ERR_CONNECTSSL);
   } else {
      int error = AsyncSocket_RecvPartial(accepted, ws->httpBuf->data,
                                          WEBSOCKET_HTTP_BUF_SIZE, WebSocketServerRequest,
                                          ws);
      if (error != ASOCK_ERR_SUCCESS) {
         WebSocketHandshakeFail(ws, error);
      } else {
         listener->numConnections++;
         WebSocketStartHandshakeTimer(ws);
      }
   }
   AsyncSocketDrop(&ws->base);
}


/*
 * A listening WebSocket around the inner listener that listen makes with
 * the accept step; NULL (the record destroyed) when it cannot be made.
 */
template <typename ListenFn>
static AsyncSocket *
WebSocketServerListen(Bool useSSL, const char **protocols, AsyncSocketConnectFn connectFn,
                      void *clientData, const AsyncSocketPollParams *pollParams,
                      void *sslContext, int *outError, ListenFn listen)
{
   if (connectFn == NULL) {
      if (outError != NULL) {
         *outError = ASOCK_ERR_INVAL;
      }
      return NULL;
   }
   WebSocket *ws = WebSocketCreate(pollParams, NULL, NULL, NULL, useSSL, sslContext,
                                   protocols, FALSE);
   ws->connectFn = connectFn;
   ws->clientData = clientData;
   ws->base.state = ASOCK_STATE_LISTENING;
   ws->asock = listen(ws);
   if (ws->asock == NULL) {
      AsyncSocketDrop(&ws->base);
      return NULL;
   }
   AsyncSocket_SetErrorCallback(ws->asock, WebSocketHandshakeError, ws);
   if (outError != NULL) {
      *outError = ASOCK_ERR_SUCCESS;
   }
   return &ws->base;
}


AsyncSocket *
AsyncSocket_ListenWebSocket(const char *addrStr, unsigned int port, Bool useSSL,
                            const char **protocols, AsyncSocketConnectFn connectFn,
                            void *clientData, const AsyncSocketPollParams *pollParams,
                            void *sslContext, int *outError)
{
   return WebSocketServerListen(useSSL, protocols, connectFn, clientData, pollParams,
                                sslContext, outError, [&](WebSocket *ws) {
      return AsyncSocket_ListenOnAddress(addrStr, port, WebSocketServerAccept, ws,
                                         pollParams, outError);
   });
}


AsyncSocket *
AsyncSocket_ListenWebSocketUDS(const char *path, Bool useSSL, const char **protocols,
                               AsyncSocketConnectFn connectFn, void *clientData,
                               const AsyncSocketPollParams *pollParams, int *outError)
{
   return WebSocketServerListen(useSSL, protocols, connectFn, clientData, pollParams, NULL,
                                outError, [&](WebSocket *ws) {
      return AsyncSocket_ListenUnix(path, WebSocketServerAccept, ws, pollParams, outError);
   });
}
