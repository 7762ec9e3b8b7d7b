/*
 * asyncWebSocketClient.cpp --
 *
 *    Connecting a WebSocket client: the "ws://" or "wss://" URL, the
 *    optional HTTP CONNECT tunnel through a proxy, the TLS step, the
 *    upgrade request and the checks of the server's 101 response.
 */

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "asyncWebSocketInt.h"
#include "base64.h"
#include "log.h"
#include "posix.h"
#include "sha1.h"
#include "ssl.h"
#include "str.h"
#include "strutil.h"
#include "url.h"
#include "util.h"
#include "vm_assert.h"

static void WebSocketClientSendUpgradeRequest(WebSocket *ws);
static void WebSocketClientConnectSSL(WebSocket *ws);


/*
 * Splits a WebSocket URL. Besides the scheme, host and port the text must
 * hold nothing that could end or split a request line: no blank and no
 * control character.
 */
static Bool
WebSocketParseURL(const char *url, Bool *secure, char **host, char **headerHost,
                  unsigned *port, char **path)
{
   const char *p;
   const char *hostStart;
   const char *hostEnd;
   Bool bracketed = FALSE;

   if (strncmp(url, "ws://", 5) == 0) {
      *secure = FALSE;
      p = url + 5;
   } else if (strncmp(url, "wss://", 6) == 0) {
      *secure = TRUE;
      p = url + 6;
   } else {
      return FALSE;
   }

   for (const char *c = url; *c != '\0'; c++) {
      if ((unsigned char)*c <= ' ' || *c == 0x7F) {
         goto out_bad_url;
      }
   }

   if (*p == '[') {
      hostStart = p + 1;
      hostEnd = hostStart + strcspn(hostStart, "]/?");
      if (*hostEnd != ']') {
         goto out_bad_url;
      }
      p = hostEnd + 1;
      bracketed = TRUE;
   } else {
      hostStart = p;
      hostEnd = p + strcspn(p, ":/?");
      if (*hostEnd == '\0' || memchr(hostStart, ']', hostEnd - hostStart) != NULL) {
         goto out_bad_url;
      }
      p = hostEnd;
   }
   if (p[0] != ':' || p[1] < '0' || p[1] > '9') {
      goto out_bad_url;
   }
   {
      unsigned long value = 0;
      p++;
      while (*p >= '0' && *p <= '9') {
         value = value * 10 + (*p - '0');
         if (value > 65535) {
            goto out_bad_url;
         }
         p++;
      }
      if (value == 0 || (*p != '\0' && *p != '/' && *p != '?')) {
         goto out_bad_url;
      }
      *port = (unsigned)value;
   }

   *host = Util_StrndupOrPanic(hostStart, hostEnd - hostStart);
   if (bracketed && strchr(*host, ':') != NULL) {
      *headerHost = Str_AsprintfOrPanic(NULL, "[%s]", *host);
   } else {
      *headerHost = Util_StrdupOrPanic(*host);
   }
   *path = *p == '/' ? Util_StrdupOrPanic(p) : Str_AsprintfOrPanic(NULL, "/%s", p);
   return TRUE;

out_bad_url:
   /* The path and query may carry a ticket: they are not logged. */
   {
      size_t schemeLen = *secure ? 6 : 5;
      size_t shown = std::min<size_t>(80, schemeLen + strcspn(url + schemeLen, "/?"));
      Log_Info("SOCKET port number missing from WebSocket URL <%.*s>\n", (int)shown, url);
   }
   return FALSE;
}


/*
 * The proxy setting: "[http://][user[:password]@]host[:port]". FALSE for
 * another scheme or a text that does not parse.
 */
static Bool
WebSocketParseProxy(WebSocket *ws, const char *proxy)
{
   char *text;
   UrlParts parts;
   Bool ok = FALSE;

   if (strncmp(proxy, "http://", 7) == 0) {
      text = Util_StrdupOrPanic(proxy);
   } else if (strstr(proxy, "://") != NULL) {
      return FALSE;
   } else {
      text = Str_AsprintfOrPanic(NULL, "http://%s", proxy);
   }

   Url_Init(&parts, text);
   if (Url_Parse(&parts) && parts.host != NULL && parts.host[0] != '\0' &&
       strcspn(parts.host, "\r\n ") == strlen(parts.host)) {
      uint32 port = 0;
      const char *portText = parts.port != NULL ? parts.port : Url_DefaultPort("http");

      if (StrUtil_ParseUint32(&port, portText) && port > 0 && port <= 65535) {
         ws->useProxy = TRUE;
         ws->proxyHost = Util_StrdupOrPanic(parts.host);
         ws->proxyPort = port;
         if (parts.user != NULL && parts.user[0] != '\0') {
            ws->proxyAuthType = 1;
            ws->proxyUser = Util_StrdupOrPanic(parts.user);
            ws->proxyPassword = Util_StrdupOrPanic(parts.password != NULL ? parts.password
                                                                           : "");
         }
         ok = TRUE;
      }
   }
   parts.buffer = NULL;
   Url_Free(&parts);
   WebSocketWipeFree(text);
   return ok;
}


/*
 * Adds n received bytes of a reply. TRUE once its header block is
 * complete; otherwise reading goes on, or a reply too long is an error.
 */
static Bool
WebSocketClientReplyComplete(WebSocket *ws, int n, AsyncSocketRecvFn fn)
{
   switch (WebSocketHandshakeHeaderStep(ws, n, fn)) {
   case WS_HEADER_COMPLETE:
      return TRUE;
   case WS_HEADER_TOO_LONG:
      WebSocketReportError(ws, ASOCK_ERR_INVAL);
      break;
   case WS_HEADER_MORE:
      break;
   }
   return FALSE;
}


/*
 * Through a proxy.
 */

static void
WebSocketClientProxyReply(void *, int n, AsyncSocket *, void *clientData)
{
   WebSocket *ws = (WebSocket *)clientData;

   if (!WebSocketClientReplyComplete(ws, n, WebSocketClientProxyReply)) {
      return;
   }
   const char *reply = ws->httpBuf->data;
   if (strncmp(reply, "HTTP/1.0 407", 12) == 0 || strncmp(reply, "HTTP/1.1 407", 12) == 0) {
      WebSocketHandshakeFail(ws, ASOCK_ERR_PROXY_NEEDS_AUTHENTICATION);
      Log_Info("SOCKET Proxy response received %.256s\n", reply);
   } else if (strncmp(reply, "HTTP/1.0 200", 12) == 0 ||
              strncmp(reply, "HTTP/1.1 200", 12) == 0) {
      WebSocketHttpBufReset(ws->httpBuf);
      if (ws->useSSL) {
         WebSocketClientConnectSSL(ws);
      } else if (AsyncSocket_GetSocketState(ws->asock) == ASOCK_STATE_CONNECTED &&
                 ws->base.state == ASOCK_STATE_CONNECTING) {
         WebSocketClientSendUpgradeRequest(ws);
      }
   } else {
      Log_Info("SOCKET Proxy response received %.256s\n", reply);
      WebSocketHandshakeFail(ws, ASOCK_ERR_CONNECT);
   }
}


static void
WebSocketClientProxyConnectSent(void *, int len, AsyncSocket *, void *clientData)
{
   WebSocket *ws = (WebSocket *)clientData;

   if (len == 0 || ws->base.state == ASOCK_STATE_CLOSED) {
      return;
   }
   WebSocketHttpBufReset(ws->httpBuf);
   WebSocketRecvHandshake(ws, WebSocketClientProxyReply);
}


static void
WebSocketClientSendProxyConnect(AsyncSocket *, void *clientData)
{
   WebSocket *ws = (WebSocket *)clientData;

   ws->httpBuf = WebSocketHttpBufNew();
   WebSocketHttpBufAppend(ws->httpBuf, "CONNECT %s HTTP/1.1\r\n", ws->hostPort);
   WebSocketHttpBufAppend(ws->httpBuf, "Host: %s\r\n", ws->hostPort);
   if (ws->proxyAuthType == 1) {
      char *joined = Str_AsprintfOrPanic(NULL, "%s:%s", ws->proxyUser, ws->proxyPassword);
      char *encoded = NULL;

      if (!Base64_EncodeAlloc((const uint8 *)joined, strlen(joined), &encoded)) {
         WebSocketWipeFree(joined);
         WebSocketHandshakeFail(ws, ASOCK_ERR_PROXY_CONNECT_FAILED);
         return;
      }
      WebSocketHttpBufAppend(ws->httpBuf, "Proxy-Authorization: Basic %s\r\n", encoded);
      WebSocketWipeFree(joined);
      WebSocketWipeFree(encoded);
   }
   WebSocketHttpBufAppend(ws->httpBuf, "\r\n");
   WebSocketSendHandshake(ws, ws->httpBuf, WebSocketClientProxyConnectSent);
}


/*
 * TLS.
 */

static void
WebSocketClientSSLDone(Bool ok, AsyncSocket *, void *clientData)
{
   WebSocket *ws = (WebSocket *)clientData;
   SSLVerifyParam *vp = ws->verifyParam;

   if (ws->base.state != ASOCK_STATE_CONNECTING || ws->httpBuf == NULL) {
      /* A second report of the same failure, or the owner closed. */
      return;
   }
   if (!ok) {
      Log_Warning(ASOCK_LOG_PREFIX "Could not negotiate SSL\n%s\n",
                  ASOCK_LOG_ARGS(&ws->base), vp->problemText);
      if (vp->thumbprint[0] != '\0' && vp->actualThumbprint[0] != '\0') {
         Log_Warning(ASOCK_LOG_PREFIX "Expected thumbprint doesn't match actual "
                     "thumbprint.\n", ASOCK_LOG_ARGS(&ws->base));
         Log_Warning("Expected thumbprint is: %s\n  Actual thumbprint is: %s\n",
                     vp->thumbprint, vp->actualThumbprint);
      }
      Log_Warning(ASOCK_LOG_PREFIX "Cannot verify target host.\n",
                  ASOCK_LOG_ARGS(&ws->base));
      free(ws->httpBuf);
      ws->httpBuf = NULL;
      WebSocketStopHandshakeTimer(ws);
      WebSocketReportError(ws, ASOCK_ERR_CONNECTSSL);
      return;
   }
   if (vp->selfIssued) {
      Log_Info(ASOCK_LOG_PREFIX "Host %s has a self-signed ssl certificate.\n",
               ASOCK_LOG_ARGS(&ws->base), vp->hostName);
   }
   switch (vp->verifyResult) {
   case SSL_VERIFY_ACCEPTED_OFF:
      Log_Info(ASOCK_LOG_PREFIX "SSL checking is globally disabled.\n",
               ASOCK_LOG_ARGS(&ws->base));
      break;
   case SSL_VERIFY_ACCEPTED_RECORDED:
      Log_Info(ASOCK_LOG_PREFIX "SSL checking is ignored due to config option.\n",
               ASOCK_LOG_ARGS(&ws->base));
      break;
   case SSL_VERIFY_ACCEPTED_THUMBPRINT:
      Log_Info(ASOCK_LOG_PREFIX "Connection verified with thumbprint: %s\n",
               ASOCK_LOG_ARGS(&ws->base), vp->thumbprint);
      break;
   case SSL_VERIFY_ACCEPTED_CHAIN:
      Log_Info(ASOCK_LOG_PREFIX "Connection verified with certificate check.\n",
               ASOCK_LOG_ARGS(&ws->base));
      break;
   default:
      Log_Warning(ASOCK_LOG_PREFIX "SSL verified reason = %d.\n",
                  ASOCK_LOG_ARGS(&ws->base), (int)vp->verifyResult);
      NOT_REACHED();
   }
   if (vp->problemText[0] != '\0') {
      Log_Warning("SSL connection would have failed with the following errors:\n%s\n",
                  vp->problemText);
   }
   WebSocketClientSendUpgradeRequest(ws);
}


static void
WebSocketClientConnectSSL(WebSocket *ws)
{
   if (ws->verifyParam == NULL) {
      ws->verifyParam = (SSLVerifyParam *)Util_CallocOrPanic(1, sizeof *ws->verifyParam);
      Str_Strncpy(ws->verifyParam->hostName, sizeof ws->verifyParam->hostName,
                  ws->hostName, SSL_HOSTNAME_SIZE - 1);
   }
   if (ws->httpBuf == NULL) {
      ws->httpBuf = WebSocketHttpBufNew();
   }
   SSL_InitDefault();
   int error = AsyncSocket_StartSslConnect(ws->asock, ws->verifyParam, ws->hostName,
                                           SSL_DefaultContext(), WebSocketClientSSLDone,
                                           ws);
   if (error != 0) {
      Log_Warning("%s: Failed AsyncSocket_StartSslConnect: error %d\n",
                  "WebSocketClientConnectSSL", error);
      WebSocketClientSSLDone(FALSE, ws->asock, ws);
   }
}


/*
 * The upgrade.
 */

/* Checks a 101 response; the failure's log line names the header. */
static Bool
WebSocketCheckUpgradeResponse(WebSocket *ws)
{
   const char *text = ws->httpBuf->data;
   char *upgrade = WebSocketGetHeader(text, "Upgrade:");
   char *connection = WebSocketGetHeader(text, "Connection:");
   char *protocol = NULL;
   char *accept = NULL;
   const char *failed = NULL;

   if (upgrade == NULL || strcasecmp(upgrade, "websocket") != 0) {
      failed = "Upgrade";
      goto out_free;
   }
   if (!WebSocketHeaderHasToken(connection, "upgrade")) {
      failed = "Connection";
      goto out_free;
   }
   WebSocketWipeFree(ws->cookie);
   ws->cookie = WebSocketGetHeader(text, "Cookie:");
   if (ws->cookie == NULL) {
      ws->cookie = WebSocketGetHeader(text, "Set-Cookie:");
   }
   protocol = WebSocketGetHeader(text, "Sec-WebSocket-Protocol:");
   if (protocol == NULL ||
       (ws->responseHookFn != NULL &&
        ws->responseHookFn(&ws->base, ws->httpBuf, ws->hookData) != 0)) {
      failed = "Sec-WebSocket-Protocol";
      goto out_free;
   }
   ws->protocol = WebSocketMatchProtocol(protocol, ws->protocols);
   if (ws->protocol == NULL) {
      failed = "Sec-WebSocket-Protocol";
      goto out_free;
   }
   accept = WebSocketGetHeader(text, "Sec-WebSocket-Accept:");
   {
      uint8 got[SHA1_HASH_LEN + 4];
      uint8 want[SHA1_HASH_LEN];
      size_t gotLen = 0;

      if (accept == NULL ||
          Base64_DecodedLength(accept, strlen(accept)) < SHA1_HASH_LEN ||
          !Base64_Decode(accept, got, sizeof got, &gotLen) || gotLen != SHA1_HASH_LEN) {
         failed = "Sec-WebSocket-Accept";
         goto out_free;
      }
      WebSocketAcceptDigest(ws->nonce, want);
      if (memcmp(got, want, SHA1_HASH_LEN) != 0) {
         failed = "Sec-WebSocket-Accept";
      }
   }

out_free:
   if (failed != NULL) {
      Log_Warning(ASOCK_LOG_PREFIX "WebSocket upgrade response refused: bad %s header\n",
                  ASOCK_LOG_ARGS(&ws->base), failed);
   }
   free(upgrade);
   free(connection);
   free(protocol);
   free(accept);
   return failed == NULL;
}


static void
WebSocketClientUpgradeReply(void *, int n, AsyncSocket *, void *clientData)
{
   WebSocket *ws = (WebSocket *)clientData;

   if (!WebSocketClientReplyComplete(ws, n, WebSocketClientUpgradeReply)) {
      return;
   }
   const char *reply = ws->httpBuf->data;
   if (strncmp(reply, "HTTP/1.1 404", 12) == 0) {
      WebSocketHandshakeFail(ws, ASOCK_ERR_WEBSOCK_UPGRADE_NOT_FOUND);
      return;
   }
   if (strncmp(reply, "HTTP/1.1 429", 12) == 0) {
      WebSocketHandshakeFail(ws, ASOCK_ERR_WEBSOCK_TOO_MANY_CONNECTION);
      return;
   }
   if (strncmp(reply, "HTTP/1.1 101", 12) != 0 || !WebSocketCheckUpgradeResponse(ws)) {
      WebSocketHandshakeFail(ws, ASOCK_ERR_CONNECT);
      return;
   }

   WebSocketHandshakeDone(ws);
}


static void
WebSocketClientUpgradeSent(void *, int len, AsyncSocket *, void *clientData)
{
   WebSocket *ws = (WebSocket *)clientData;

   if (len == 0 || ws->base.state == ASOCK_STATE_CLOSED || ws->httpBuf == NULL) {
      return;
   }
   WebSocketHttpBufReset(ws->httpBuf);
   WebSocketRecvHandshake(ws, WebSocketClientUpgradeReply);
}


static void
WebSocketClientSendUpgradeRequest(WebSocket *ws)
{
   uint8 key[16];
   WebSocketHttpBuf *b;

   if (SSL_RandomBytes(key, sizeof key) != 0) {
      Log_Warning("%s: Failed to generate random upgrade nonce\n",
                  "WebSocketClientSendUpgradeRequest");
      WebSocketHandshakeFail(ws, ASOCK_ERR_INVAL);
      return;
   }
   free(ws->nonce);
   ws->nonce = NULL;
   if (!Base64_EncodeAlloc(key, sizeof key, &ws->nonce)) {
      Log_Warning("%s: Failed to base64 encode upgrade nonce\n",
                  "WebSocketClientSendUpgradeRequest");
      WebSocketHandshakeFail(ws, ASOCK_ERR_INVAL);
      return;
   }
   if (ws->httpBuf == NULL) {
      ws->httpBuf = WebSocketHttpBufNew();
   }
   b = ws->httpBuf;
   WebSocketHttpBufReset(b);
   WebSocketHttpBufAppend(b, "GET %s HTTP/1.1\r\n", ws->path);
   WebSocketHttpBufAppend(b, "Upgrade: websocket\r\nConnection: Upgrade\r\n");
   WebSocketHttpBufAppend(b, "Host: %s\r\n", ws->hostPort);
   WebSocketHttpBufAppend(b, "Sec-WebSocket-Key: %s\r\n", ws->nonce);
   WebSocketHttpBufAppend(b, "Sec-WebSocket-Protocol: ");
   for (char **p = ws->protocols; *p != NULL; p++) {
      WebSocketHttpBufAppend(b, "%s%s", p == ws->protocols ? "" : ", ", *p);
   }
   WebSocketHttpBufAppend(b, "\r\n");
   WebSocketHttpBufAppend(b, "Sec-WebSocket-Version: %d\r\n", 13);
   if (ws->cookie != NULL && ws->cookie[0] != '\0') {
      WebSocketHttpBufAppend(b, "Cookie: %s\r\n", ws->cookie);
   }
   if (ws->requestHookFn != NULL) {
      ws->requestHookFn(&ws->base, b, ws->hookData);
   }
   WebSocketHttpBufAppend(b, "\r\n");
   ws->httpStatus = 0;
   WebSocketSendHandshake(ws, ws->httpBuf, WebSocketClientUpgradeSent);
}


static void
WebSocketClientConnected(AsyncSocket *, void *clientData)
{
   WebSocket *ws = (WebSocket *)clientData;

   if (ws->useSSL) {
      WebSocketClientConnectSSL(ws);
   } else if (ws->base.state == ASOCK_STATE_CONNECTING) {
      WebSocketClientSendUpgradeRequest(ws);
   }
}


static void
WebSocketStoreError(int *outError, int error)
{
   if (outError != NULL) {
      *outError = error;
   }
}


AsyncSocket *
AsyncSocket_ConnectWebSocketURLEx(const char *url, SSLVerifyParam *verifyParam,
                                  const char *proxy, const char *cookie,
                                  const char **protocols, AsyncSocketConnectFn connectFn,
                                  void *clientData,
                                  const AsyncSocketPollParams *pollParams,
                                  AsyncWebSocketRequestHookFn requestHookFn,
                                  AsyncWebSocketResponseHookFn responseHookFn,
                                  void *hookData, int *outError)
{
   Bool secure = FALSE;
   char *host = NULL;
   char *headerHost = NULL;
   char *path = NULL;
   unsigned port = 0;
   WebSocket *ws;
   int error = ASOCK_ERR_SUCCESS;

   if (url == NULL || connectFn == NULL) {
      Log_Warning("SOCKET invalid arguments to connect!\n");
      WebSocketStoreError(outError, ASOCK_ERR_INVAL);
      return NULL;
   }
   if (cookie != NULL && !WebSocketIsHeaderSafe(cookie)) {
      Log_Warning("SOCKET invalid cookie to connect!\n");
      WebSocketStoreError(outError, ASOCK_ERR_INVAL);
      return NULL;
   }
   if (proxy == NULL || proxy[0] == '\0') {
      proxy = Posix_Getenv("TESSIL_HTTPSPROXY");
      if (proxy != NULL && proxy[0] == '\0') {
         proxy = NULL;
      }
   }

   /* The record is made first: the proxy's parts go straight into it. */
   ws = WebSocketCreate(pollParams, NULL, NULL, cookie, FALSE, NULL, protocols, TRUE);
   if (proxy != NULL && !WebSocketParseProxy(ws, proxy)) {
      Log_Warning("SOCKET invalid or not supported type proxy to connect!\n");
      error = ASOCK_ERR_PROXY_INVALID_OR_NOT_SUPPORTED;
      goto out_destroy;
   }
   if (!WebSocketParseURL(url, &secure, &host, &headerHost, &port, &path)) {
      Log_Warning("SOCKET invalid URL to connect!\n");
      error = ASOCK_ERR_INVAL;
      goto out_destroy;
   }
   if (ws->useProxy) {
      Log_Info("SOCKET connect to %s://%s:%d via proxy http://%s:%d\n",
               secure ? "wss" : "ws", host, port, ws->proxyHost, ws->proxyPort);
   } else {
      Log_Info("SOCKET connect to %s://%s:%d\n", secure ? "wss" : "ws", host, port);
   }

   ws->useSSL = secure;
   ws->path = path;
   ws->hostName = host;
   ws->hostPort = Str_AsprintfOrPanic(NULL, "%s:%u", headerHost, port);
   free(headerHost);
   ws->connectFn = connectFn;
   ws->clientData = clientData;
   ws->requestHookFn = requestHookFn;
   ws->responseHookFn = responseHookFn;
   ws->hookData = hookData;
   if (verifyParam != NULL) {
      ws->verifyParam = (SSLVerifyParam *)Util_MallocOrPanic(sizeof *ws->verifyParam);
      *ws->verifyParam = *verifyParam;
   }
   ws->base.state = ASOCK_STATE_CONNECTING;

   {
      const char *connectHost = ws->useProxy ? ws->proxyHost : host;
      unsigned connectPort = ws->useProxy ? ws->proxyPort : port;

      AsyncSocketEnter(&ws->base);
      ws->asock = AsyncSocket_Connect(connectHost, connectPort,
                                      ws->useProxy ? WebSocketClientSendProxyConnect
                                                   : WebSocketClientConnected,
                                      ws, 0, pollParams, &error);
      if (ws->asock == NULL) {
         AsyncSocketLeave(&ws->base);
         Log_Info("SOCKET Failed to connect host '%s' and port %u\n", connectHost,
                  connectPort);
         goto out_destroy;
      }
      AsyncSocket_SetErrorCallback(ws->asock, WebSocketHandshakeError, ws);
      WebSocketStartHandshakeTimer(ws);
      AsyncSocketLeave(&ws->base);
   }
   WebSocketStoreError(outError, ASOCK_ERR_SUCCESS);
   return &ws->base;

out_destroy:
   WebSocketStoreError(outError, error);
   AsyncSocketDrop(&ws->base);
   return NULL;
}


AsyncSocket *
AsyncSocket_ConnectWebSocketURL(const char *url, SSLVerifyParam *verifyParam,
                                const char *proxy, const char *cookie,
                                const char **protocols, AsyncSocketConnectFn connectFn,
                                void *clientData, const AsyncSocketPollParams *pollParams,
                                int *outError)
{
   return AsyncSocket_ConnectWebSocketURLEx(url, verifyParam, proxy, cookie, protocols,
                                            connectFn, clientData, pollParams, NULL,
                                            NULL, NULL, outError);
}
