/*
 * asyncWebSocketHandshake.cpp --
 *
 *    The HTTP handshake steps both ends share: the handshake's error path,
 *    sending a composed request or response, reading a header block into
 *    the handshake buffer, the accept value of a key, and the switch to
 *    framing once the upgrade has completed.
 */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "asyncWebSocketInt.h"
#include "base64.h"
#include "log.h"
#include "sha1.h"

#define WEBSOCKET_GUID "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


void
WebSocketHandshakeError(int error, AsyncSocket *, void *clientData)
{
   WebSocket *ws = (WebSocket *)clientData;
   unsigned status;

   AsyncSocketHold(&ws->base);
   if (ws->httpBuf != NULL && sscanf(ws->httpBuf->data, "HTTP/1.1 %u", &status) == 1) {
      ws->httpStatus = status;
      Log_Info("Received http message - %.12s\n", ws->httpBuf->data);
   }
   WebSocketStopHandshakeTimer(ws);
   if (!ws->isClient && ws->base.state == ASOCK_STATE_CONNECTING) {
      /* Nobody was given this connection yet: it ends here. */
      Log_Info(ASOCK_LOG_PREFIX "Closing WebSocket connection after handshake error %d\n",
               ASOCK_LOG_ARGS(&ws->base), error);
      AsyncSocket_Close(&ws->base);
   } else {
      WebSocketReportError(ws, error);
   }
   AsyncSocketDrop(&ws->base);
}


void
WebSocketHandshakeFail(WebSocket *ws, int error)
{
   WebSocketHandshakeError(error, ws->asock, ws);
}


void
WebSocketSendHandshake(WebSocket *ws, WebSocketHttpBuf *buf, AsyncSocketSendFn sentFn)
{
   if (buf->overflow) {
      WebSocketStopHandshakeTimer(ws);
      WebSocketReportError(ws, ASOCK_ERR_INVAL);
      return;
   }
   AsyncSocket_SetErrorCallback(ws->asock, WebSocketHandshakeError, ws);
   int error = AsyncSocket_Send(ws->asock, buf->data, buf->length, sentFn, ws);
   if (error != ASOCK_ERR_SUCCESS) {
      WebSocketHandshakeFail(ws, error);
   }
}


void
WebSocketRecvHandshake(WebSocket *ws, AsyncSocketRecvFn fn)
{
   int error = AsyncSocket_RecvPartial(ws->asock, ws->httpBuf->data + ws->httpBuf->length,
                                       WEBSOCKET_HTTP_BUF_SIZE - ws->httpBuf->length, fn,
                                       ws);
   if (error != ASOCK_ERR_SUCCESS) {
      WebSocketHandshakeFail(ws, error);
   }
}


WebSocketHeaderStep
WebSocketHandshakeHeaderStep(WebSocket *ws, int n, AsyncSocketRecvFn fn)
{
   WebSocketHttpBuf *b = ws->httpBuf;

   b->length += n;
   b->data[b->length] = '\0';
   if (strstr(b->data, "\r\n\r\n") != NULL) {
      AsyncSocket_CancelRecvEx(ws->asock, NULL, NULL, NULL, TRUE);
      return WS_HEADER_COMPLETE;
   }
   if (b->length >= WEBSOCKET_HTTP_BUF_SIZE) {
      AsyncSocket_CancelRecvEx(ws->asock, NULL, NULL, NULL, TRUE);
      return WS_HEADER_TOO_LONG;
   }
   WebSocketRecvHandshake(ws, fn);
   return WS_HEADER_MORE;
}


void
WebSocketAcceptDigest(const char *key, uint8 digest[SHA1_HASH_LEN])
{
   Sha1HashContext ctx;

   Sha1Hash_Init(&ctx);
   Sha1Hash_Update(&ctx, key, strlen(key));
   Sha1Hash_Update(&ctx, WEBSOCKET_GUID, strlen(WEBSOCKET_GUID));
   Sha1Hash_Final(digest, &ctx);
}


void
WebSocketHandshakeDone(WebSocket *ws)
{
   WebSocketStopHandshakeTimer(ws);
   free(ws->responseBuf);
   ws->responseBuf = NULL;
   WebSocketStartFraming(ws);
   ws->base.state = ASOCK_STATE_CONNECTED;
   AsyncSocketHold(&ws->base);
   ws->connectFn(&ws->base, ws->clientData);
   if (ws->base.state != ASOCK_STATE_CLOSED && ws->httpBuf != NULL) {
      /* Frame bytes that came in the same read as the end of the header block. */
      const char *end = strstr(ws->httpBuf->data, "\r\n\r\n");
      int rest = end == NULL ? 0 : (int)(ws->httpBuf->data + ws->httpBuf->length - end - 4);

      if (rest > 0) {
         memcpy(ws->encBuf, end + 4, rest);
      }
      free(ws->httpBuf);
      ws->httpBuf = NULL;
      WebSocketRecvCallback(ws->encBuf, rest, ws->asock, ws);
   }
   free(ws->httpBuf);
   ws->httpBuf = NULL;
   AsyncSocketDrop(&ws->base);
}


Bool
WebSocketIsHeaderSafe(const char *value)
{
   for (const char *p = value; *p != '\0'; p++) {
      if ((unsigned char)*p < ' ' || *p == 0x7F) {
         return FALSE;
      }
   }
   return TRUE;
}
