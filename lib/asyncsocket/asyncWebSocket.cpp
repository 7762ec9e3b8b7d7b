/*
 * asyncWebSocket.cpp --
 *
 *    The WebSocket transport's frames: the operations table, sending one
 *    binary frame per send, the receive step that parses the peer's frames
 *    straight from one 16 KiB buffer into another and hands the payload to
 *    the owner as it arrives, control frames, and the close handshake.
 */

#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include <algorithm>

#include "asyncWebSocketInt.h"
#include "log.h"
#include "pollLoop.h"
#include "ssl.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

/* Default time a connecting socket waits for the end of its handshake. */
static int webSocketHandshakeTimeoutMS = 30000;


/*
 * Small shared helpers.
 */

void
WebSocketWipeFree(char *secret)
{
   if (secret != NULL) {
      int savedErrno = errno;
      explicit_bzero(secret, strlen(secret));
      free(secret);
      errno = savedErrno;
   }
}


WebSocketHttpBuf *
WebSocketHttpBufNew(void)
{
   WebSocketHttpBuf *b = (WebSocketHttpBuf *)Util_MallocOrPanic(sizeof *b);

   WebSocketHttpBufReset(b);
   return b;
}


void
WebSocketHttpBufReset(WebSocketHttpBuf *b)
{
   b->length = 0;
   b->data[0] = '\0';
   b->overflow = 0;
}


static void
WebSocketHttpBufVAppend(WebSocketHttpBuf *b, const char *fmt, va_list args)
{
   if (b->overflow) {
      return;
   }
   int room = WEBSOCKET_HTTP_BUF_SIZE - b->length;
   int n = Str_Vsnprintf(b->data + b->length, room + 1, fmt, args);
   if (n < 0 || n > room) {
      b->overflow = 1;
      b->length = WEBSOCKET_HTTP_BUF_SIZE;
      b->data[b->length] = '\0';
      return;
   }
   b->length += n;
}


void
WebSocketHttpBufAppend(WebSocketHttpBuf *b, const char *fmt, ...)
{
   va_list args;

   va_start(args, fmt);
   WebSocketHttpBufVAppend(b, fmt, args);
   va_end(args);
}


void
AsyncSocket_WebSocketHttpBufAppend(WebSocketHttpBuf *buf, const char *fmt, ...)
{
   va_list args;

   if (buf == NULL) {
      return;
   }
   va_start(args, fmt);
   WebSocketHttpBufVAppend(buf, fmt, args);
   va_end(args);
}


const char *
AsyncSocket_WebSocketHttpBufText(const WebSocketHttpBuf *buf)
{
   return buf != NULL ? buf->data : NULL;
}


char *
WebSocketGetHeader(const char *text, const char *name)
{
   size_t nameLen = strlen(name);

   for (const char *line = text; line != NULL && *line != '\0';) {
      if (strncasecmp(line, name, nameLen) == 0) {
         const char *value = line + nameLen;
         while (*value == ' ' || *value == '\t') {
            value++;
         }
         return Util_StrndupOrPanic(value, strcspn(value, "\r\n"));
      }
      line = strchr(line, '\n');
      if (line != NULL) {
         line++;
      }
   }
   return NULL;
}


/* Calls fn with each comma-separated element (spaces after a comma skipped). */
template <typename Fn>
static bool
WebSocketForEachElement(const char *value, Fn fn)
{
   const char *p = value;

   for (;;) {
      while (*p == ' ') {
         p++;
      }
      size_t len = strcspn(p, ",");
      if (fn(p, len)) {
         return true;
      }
      if (p[len] == '\0') {
         return false;
      }
      p += len + 1;
   }
}


const char *
WebSocketMatchProtocol(const char *value, char *const *protocols)
{
   if (value == NULL || protocols == NULL) {
      return NULL;
   }
   for (char *const *entry = protocols; *entry != NULL; entry++) {
      const char *want = *entry;
      size_t wantLen = strlen(want);
      if (WebSocketForEachElement(value, [&](const char *e, size_t len) {
             return len == wantLen && memcmp(e, want, len) == 0;
          })) {
         return want;
      }
   }
   return NULL;
}


Bool
WebSocketHeaderHasToken(const char *value, const char *token)
{
   size_t tokenLen = strlen(token);

   return value != NULL && WebSocketForEachElement(value, [&](const char *e, size_t len) {
      while (len > 0 && (e[len - 1] == ' ' || e[len - 1] == '\t')) {
         len--;
      }
      return len == tokenLen && strncasecmp(e, token, len) == 0;
   });
}


int
WebSocketFrameHeaderLength(uint64 len, Bool client)
{
   int n = len <= 125 ? 2 : len <= 65535 ? 4 : 10;

   return client ? n + 4 : n;
}


void
WebSocketMaskCopy(uint8 *dst, const uint8 *src, size_t len, const uint8 key[4],
                  unsigned index)
{
   uint8 rotated[8];
   uint64 key64;
   size_t i = 0;

   for (int k = 0; k < 8; k++) {
      rotated[k] = key[(index + k) & 3];
   }
   memcpy(&key64, rotated, sizeof key64);
   /* Eight bytes at a time; the compiler widens this further. */
   for (; i + 8 <= len; i += 8) {
      uint64 v;
      memcpy(&v, src + i, sizeof v);
      v ^= key64;
      memcpy(dst + i, &v, sizeof v);
   }
   for (; i < len; i++) {
      dst[i] = src[i] ^ rotated[i & 7];
   }
}


/*
 * Masking keys come from the cryptographic generator, a batch at a time,
 * so that a frame costs no system call. FALSE when none can be had.
 */
static Bool
WebSocketNextMaskKey(WebSocket *ws, uint8 key[4])
{
   if (ws->maskKeysLeft == 0) {
      if (SSL_RandomBytes(ws->maskKeys, sizeof ws->maskKeys) != 0) {
         Log_Warning(ASOCK_LOG_PREFIX "Could not draw WebSocket masking keys\n",
                     ASOCK_LOG_ARGS(&ws->base));
         return FALSE;
      }
      ws->maskKeysLeft = WEBSOCKET_MASK_BATCH;
   }
   uint32 *slot = &ws->maskKeys[WEBSOCKET_MASK_BATCH - ws->maskKeysLeft];
   memcpy(key, slot, 4);
   *slot = 0;
   ws->maskKeysLeft--;
   return TRUE;
}


/*
 * Creation and destruction.
 */

WebSocket *
WebSocketCreate(const AsyncSocketPollParams *pollParams, AsyncSocket *inner,
                const char *path, const char *cookie, Bool useSSL, void *sslCtx,
                const char *const *protocols, Bool isClient)
{
   static const char *const defaultProtocols[] = {"binary", NULL};
   WebSocket *ws = (WebSocket *)Util_CallocOrPanic(1, sizeof *ws);
   size_t count = 0;

   AsyncSocketSetupBase(&ws->base, &asyncWebSocketVTable, pollParams);
   ws->asock = inner;
   ws->path = path != NULL ? Util_StrdupOrPanic(path) : NULL;
   ws->cookie = cookie != NULL ? Util_StrdupOrPanic(cookie) : NULL;
   ws->useSSL = useSSL;
   ws->sslCtx = sslCtx;
   ws->isClient = isClient;
   ws->version = 13;
   ws->flags = isClient ? WEBSOCKET_FLAG_CLIENT : WEBSOCKET_FLAG_SERVER;

   if (protocols == NULL) {
      protocols = defaultProtocols;
   }
   while (protocols[count] != NULL) {
      count++;
   }
   ws->protocols = (char **)Util_CallocOrPanic(count + 1, sizeof *ws->protocols);
   for (size_t i = 0; i < count; i++) {
      ws->protocols[i] = Util_StrdupOrPanic(protocols[i]);
   }
   return ws;
}


void
WebSocketStartFraming(WebSocket *ws)
{
   ws->encBuf = (uint8 *)Util_CallocOrPanic(1, WEBSOCKET_FRAME_BUF_SIZE);
   ws->encLen = ws->encPos = 0;
}


static void
WebSocketDestroy(AsyncSocket *s)
{
   WebSocket *ws = WebSocketOf(s);

   WebSocketStopHandshakeTimer(ws);
   free(ws->httpBuf);
   free(ws->responseBuf);
   free(ws->hostPort);
   free(ws->hostName);
   free(ws->path);
   WebSocketWipeFree(ws->cookie);
   free(ws->clientKey);
   free(ws->encBuf);
   free(ws->nonce);
   if (ws->verifyParam != NULL) {
      explicit_bzero(ws->verifyParam, sizeof *ws->verifyParam);
      free(ws->verifyParam);
   }
   for (char **p = ws->protocols; p != NULL && *p != NULL; p++) {
      free(*p);
   }
   free(ws->protocols);
   free(ws->proxyHost);
   free(ws->proxyUser);
   WebSocketWipeFree(ws->proxyPassword);
   explicit_bzero(ws->maskKeys, sizeof ws->maskKeys);
   free(ws);
}


/*
 * The handshake's time-out: a peer that connects and never completes the
 * handshake must not hold the socket in its connecting state.
 */

void
WebSocketSetHandshakeTimeoutMS(int timeoutMS)
{
   webSocketHandshakeTimeoutMS = timeoutMS;
}


static void
WebSocketHandshakeTimeout(void *clientData)
{
   WebSocket *ws = (WebSocket *)clientData;

   ws->handshakeTimerSet = FALSE;
   if (ws->base.state == ASOCK_STATE_CONNECTING) {
      Log_Warning(ASOCK_LOG_PREFIX "WebSocket handshake timed out after %d ms\n",
                  ASOCK_LOG_ARGS(&ws->base), webSocketHandshakeTimeoutMS);
      WebSocketHandshakeFail(ws, ASOCK_ERR_TIMEOUT);
   }
}


void
WebSocketStartHandshakeTimer(WebSocket *ws)
{
   const AsyncSocketPollParams *pp = &ws->base.pollParams;
   int64 delayUS = (int64)webSocketHandshakeTimeoutMS * 1000;
   int result;

   if (webSocketHandshakeTimeoutMS <= 0 || ws->handshakeTimerSet) {
      return;
   }
   if (pp->pollObject != NULL) {
      result = pp->pollObject->addTimer(pp->pollObject, delayUS, WebSocketHandshakeTimeout,
                                        ws, pp->lock);
   } else {
      result = Poll_AddCallback(pp->pollClass, pp->flags, WebSocketHandshakeTimeout, ws,
                                POLL_REALTIME, delayUS, pp->lock);
   }
   ws->handshakeTimerSet = result == 0;
}


void
WebSocketStopHandshakeTimer(WebSocket *ws)
{
   const AsyncSocketPollParams *pp = &ws->base.pollParams;

   if (!ws->handshakeTimerSet) {
      return;
   }
   ws->handshakeTimerSet = FALSE;
   if (pp->pollObject != NULL) {
      pp->pollObject->removeTimer(pp->pollObject, WebSocketHandshakeTimeout, ws);
   } else {
      Poll_RemoveCallback(pp->pollClass, pp->flags, WebSocketHandshakeTimeout, ws,
                          POLL_REALTIME);
   }
}


void
WebSocketReportError(WebSocket *ws, int error)
{
   if (ws->base.state == ASOCK_STATE_CLOSED) {
      Log_Info(ASOCK_LOG_PREFIX "Not invoking asock errorCb because the socket is "
               "already closed.\n", ASOCK_LOG_ARGS(&ws->base));
      return;
   }
   AsyncSocketReportError(&ws->base, error);
}


/*
 * Sending.
 */

typedef struct WebSocketSendRecord {
   void *ownerBuf;
   int ownerLen;
   AsyncSocketSendFn fn;
   void *clientData;
   WebSocket *ws;
   uint8 *frame;
   int frameLen;
} WebSocketSendRecord;


static void
WebSocketSendDone(void *buf, int len, AsyncSocket *, void *clientData)
{
   WebSocketSendRecord *rec = (WebSocketSendRecord *)clientData;

   if (rec->fn != NULL) {
      rec->fn(rec->ownerBuf, len == 0 ? 0 : rec->ownerLen, &rec->ws->base,
              rec->clientData);
   }
   free(buf);
   free(rec);
}


static void
WebSocketFreeFrame(void *buf, int, AsyncSocket *, void *)
{
   free(buf);
}


/*
 * A new frame of the given opcode around len payload bytes, masked in the
 * client role; NULL when no masking key can be had.
 */
static uint8 *
WebSocketBuildFrame(WebSocket *ws, uint8 opcode, const void *payload, uint64 len,
                    int *frameLen)
{
   Bool client = (ws->flags & WEBSOCKET_FLAG_CLIENT) != 0;
   int header = WebSocketFrameHeaderLength(len, client);
   uint8 *frame = (uint8 *)malloc(header + len + 1);
   uint8 *p = frame;

   if (frame == NULL) {
      return NULL;
   }
   *p++ = 0x80 | opcode;
   if (len <= 125) {
      *p++ = (uint8)len;
   } else if (len <= 65535) {
      *p++ = 126;
      *p++ = (uint8)(len >> 8);
      *p++ = (uint8)len;
   } else {
      *p++ = 127;
      for (int shift = 56; shift >= 0; shift -= 8) {
         *p++ = (uint8)(len >> shift);
      }
   }
   if (client) {
      frame[1] |= 0x80;
      if (!WebSocketNextMaskKey(ws, p)) {
         free(frame);
         return NULL;
      }
      WebSocketMaskCopy(p + 4, (const uint8 *)payload, len, p, 0);
      p += 4;
   } else if (len > 0) {
      memcpy(p, payload, len);
   }
   *frameLen = header + (int)len;
   return frame;
}


static int
WebSocketSend(AsyncSocket *s, void *buf, int len, AsyncSocketSendFn fn, void *clientData)
{
   WebSocket *ws = WebSocketOf(s);
   int frameLen = 0;

   if (s->state != ASOCK_STATE_CONNECTED || ws->asock == NULL) {
      return ASOCK_ERR_CLOSED;
   }
   if (len < 0 || (buf == NULL && len > 0)) {
      return ASOCK_ERR_INVAL;
   }

   WebSocketSendRecord *rec = (WebSocketSendRecord *)malloc(sizeof *rec);
   if (rec == NULL) {
      return ASOCK_ERR_GENERIC;
   }
   uint8 *frame = WebSocketBuildFrame(ws, WEBSOCKET_OPCODE_BINARY, buf, len, &frameLen);
   if (frame == NULL) {
      free(rec);
      return ASOCK_ERR_GENERIC;
   }
   *rec = {buf, len, fn, clientData, ws, frame, frameLen};
   int result = AsyncSocket_Send(ws->asock, frame, frameLen, WebSocketSendDone, rec);
   if (result != ASOCK_ERR_SUCCESS) {
      free(frame);
      free(rec);
   }
   return result;
}


static int
WebSocketQueueFrame(WebSocket *ws, uint8 *frame, int frameLen)
{
   int result = AsyncSocket_Send(ws->asock, frame, frameLen, WebSocketFreeFrame, NULL);

   if (result != ASOCK_ERR_SUCCESS) {
      free(frame);
   }
   return result;
}


static int
WebSocketSendCloseFrame(WebSocket *ws, uint16 code)
{
   uint8 *frame;
   int frameLen;

   if (ws->base.state != ASOCK_STATE_CONNECTED || ws->asock == NULL) {
      Log_Info(ASOCK_LOG_PREFIX "Websocket not connected, ignoring close-frame\n",
               ASOCK_LOG_ARGS(&ws->base));
      return ASOCK_ERR_NOTCONNECTED;
   }
   if (ws->closeSent) {
      Log_Info(ASOCK_LOG_PREFIX "Websocket close frame was sent earlier, ignoring "
               "resend\n", ASOCK_LOG_ARGS(&ws->base));
      return ASOCK_ERR_SUCCESS;
   }
   if (ws->flags & WEBSOCKET_FLAG_CLIENT) {
      uint8 key[4];

      if (!WebSocketNextMaskKey(ws, key)) {
         return ASOCK_ERR_GENERIC;
      }
      frameLen = 8;
      frame = (uint8 *)Util_MallocOrPanic(frameLen);
      frame[0] = 0x88;
      frame[1] = 0x82;
      frame[2] = key[0];
      frame[3] = key[1];
      frame[4] = 0;
      frame[5] = 0;
      frame[6] = (uint8)(code >> 8) ^ key[0];
      frame[7] = (uint8)code ^ key[1];
   } else {
      frameLen = 4;
      frame = (uint8 *)Util_MallocOrPanic(frameLen);
      frame[0] = 0x88;
      frame[1] = 0x02;
      frame[2] = (uint8)(code >> 8);
      frame[3] = (uint8)code;
   }
   Log_Info(ASOCK_LOG_PREFIX "Sending websocket close frame, status code = %hd\n",
            ASOCK_LOG_ARGS(&ws->base), (short)code);
   ws->closeSent = TRUE;
   return WebSocketQueueFrame(ws, frame, frameLen);
}


static int
WebSocketClose(AsyncSocket *s)
{
   WebSocket *ws = WebSocketOf(s);
   int result = ASOCK_ERR_CLOSED;

   if (s->state == ASOCK_STATE_CLOSED) {
      Log_Warning(ASOCK_LOG_PREFIX "trying to close a closed socket\n", ASOCK_LOG_ARGS(s));
      return ASOCK_ERR_CLOSED;
   }
   if (ws->closeStatus == 0 && s->state == ASOCK_STATE_CONNECTED) {
      int err = WebSocketSendCloseFrame(ws, 1000);
      if (err != ASOCK_ERR_SUCCESS) {
         Log_Warning("%s: failed to send close frame (%d)\n", "WebSocketClose", err);
      }
   }
   WebSocketStopHandshakeTimer(ws);
   s->state = ASOCK_STATE_CLOSED;
   if (ws->asock != NULL) {
      AsyncSocket *inner = ws->asock;
      ws->asock = NULL;
      result = AsyncSocket_Close(inner);
   }
   AsyncSocketReleaseOwnerRef(s);
   return result;
}


/*
 * Receiving.
 */

/* What a step of the receive path says about going on. */
enum WebSocketStep {
   WS_STEP_MORE,     /* progress: go on */
   WS_STEP_PAUSE,    /* needs bytes or room: register and wait */
   WS_STEP_END,      /* an error was reported or the owner closed: stop at once */
};


static WebSocketStep
WebSocketFail(WebSocket *ws, int error)
{
   WebSocketReportError(ws, error);
   return WS_STEP_END;
}


/* A complete close frame: answer it once, then report the disconnect. */
static WebSocketStep
WebSocketHandleClose(WebSocket *ws)
{
   uint16 reply;

   if (ws->controlLen < 2) {
      Log_Info(ASOCK_LOG_PREFIX "Received websocket close frame with empty status "
               "code\n", ASOCK_LOG_ARGS(&ws->base));
      ws->closeStatus = 1005;
      reply = 1000;
   } else {
      uint16 code = (uint16)(ws->controlBuf[0] << 8 | ws->controlBuf[1]);
      Log_Info(ASOCK_LOG_PREFIX "Received websocket close frame, status code = %hd\n",
               ASOCK_LOG_ARGS(&ws->base), (short)code);
      ws->closeStatus = code;
      reply = code == 1006 || code == 1015 ? 1002 : code == 1005 ? 1000 : code;
   }
   ws->controlLen = 0;
   int err = WebSocketSendCloseFrame(ws, reply);
   if (err != ASOCK_ERR_SUCCESS) {
      Log_Info(ASOCK_LOG_PREFIX "Could not send websocket close frame reply: %s\n",
               ASOCK_LOG_ARGS(&ws->base), AsyncSocket_ErrorText(err));
   }
   return WebSocketFail(ws, ASOCK_ERR_REMOTE_DISCONNECT);
}


/* A complete control frame. Pings are answered; pongs are dropped. */
static WebSocketStep
WebSocketHandleControl(WebSocket *ws)
{
   if (ws->opcode == WEBSOCKET_OPCODE_CLOSE) {
      return WebSocketHandleClose(ws);
   }
   if (ws->opcode == WEBSOCKET_OPCODE_PING && !ws->closeSent && ws->asock != NULL) {
      int frameLen;
      uint8 *frame = WebSocketBuildFrame(ws, WEBSOCKET_OPCODE_PONG, ws->controlBuf,
                                         ws->controlLen, &frameLen);
      if (frame == NULL || WebSocketQueueFrame(ws, frame, frameLen) != 0) {
         Log_Info(ASOCK_LOG_PREFIX "Could not answer a websocket ping\n",
                  ASOCK_LOG_ARGS(&ws->base));
      }
   }
   ws->controlLen = 0;
   return WS_STEP_MORE;
}


static uint64
WebSocketReadBE(const uint8 *p, int n)
{
   uint64 v = 0;

   for (int i = 0; i < n; i++) {
      v = v << 8 | p[i];
   }
   return v;
}


/*
 * Payload bytes were placed in the owner's request: the frame ends when
 * none is left, and the owner's callback runs when the request is
 * satisfied (a partial one at once).
 */
static WebSocketStep
WebSocketDelivered(WebSocket *ws)
{
   AsyncSocket *s = &ws->base;
   int error;

   if (ws->payloadLeft == 0) {
      ws->payloadLen = 0;
      ws->frameState = 0;
   }
   if (ws->encPos == ws->encLen) {
      ws->encPos = ws->encLen = 0;
   }
   Bool stop = AsyncSocketDispatchRecv(s, &error);
   if (error != ASOCK_ERR_SUCCESS || s->state == ASOCK_STATE_CLOSED) {
      return WS_STEP_END;
   }
   return stop ? WS_STEP_PAUSE : WS_STEP_MORE;
}


static void WebSocketDirectCallback(void *buf, int n, AsyncSocket *inner, void *clientData);


/* One state of the frame parser. */
static WebSocketStep
WebSocketParse(WebSocket *ws)
{
   int avail = ws->encLen - ws->encPos;
   const uint8 *in = ws->encBuf + ws->encPos;
   Bool control = (ws->opcode & 0x8) != 0;

   switch (ws->frameState) {
   case 0: {
      if (avail < 1) {
         return WS_STEP_PAUSE;
      }
      uint32 opcode = in[0] & 0x0F;
      if (opcode != WEBSOCKET_OPCODE_CONTINUATION && opcode != WEBSOCKET_OPCODE_BINARY &&
          opcode != WEBSOCKET_OPCODE_CLOSE && opcode != WEBSOCKET_OPCODE_PING &&
          opcode != WEBSOCKET_OPCODE_PONG) {
         Log_Warning("Received non-binary frame, opcode 0x%x\n", opcode);
         return WebSocketFail(ws, ASOCK_ERR_INVAL);
      }
      ws->opcode = opcode;
      ws->controlLen = 0;
      ws->encPos++;
      ws->frameState = 1;
      break;
   }
   case 1: {
      if (avail < 1) {
         return WS_STEP_PAUSE;
      }
      uint8 len = in[0] & 0x7F;
      ws->masked = (in[0] & 0x80) != 0;
      ws->payloadLeft = ws->payloadLen = len;
      ws->encPos++;
      if ((ws->flags & WEBSOCKET_FLAG_SERVER) && !ws->masked) {
         if (ws->opcode != WEBSOCKET_OPCODE_CLOSE || len > 2) {
            Log_Warning(ASOCK_LOG_PREFIX "Received an unmasked frame from a client\n",
                        ASOCK_LOG_ARGS(&ws->base));
            return WebSocketFail(ws, ASOCK_ERR_INVAL);
         }
      }
      if (control && len > WEBSOCKET_CONTROL_MAX) {
         /* A control payload has at most 125 bytes (RFC 6455 section 5.5). */
         Log_Warning(ASOCK_LOG_PREFIX "Received an oversized control frame, opcode "
                     "0x%x\n", ASOCK_LOG_ARGS(&ws->base), ws->opcode);
         return WebSocketFail(ws, ASOCK_ERR_INVAL);
      }
      if (len < 126 && !control) {
         ws->bigFrames = FALSE;
      }
      ws->frameState = len >= 126 ? 2 : ws->masked ? 3 : 4;
      break;
   }
   case 2: {
      int n = ws->payloadLen == 126 ? 2 : 8;
      if (avail < n) {
         return WS_STEP_PAUSE;
      }
      ws->payloadLeft = ws->payloadLen = WebSocketReadBE(in, n);
      ws->encPos += n;
      if (!control) {
         ws->bigFrames = ws->payloadLen >= WEBSOCKET_FRAME_BUF_SIZE;
      }
      ws->frameState = ws->masked ? 3 : 4;
      break;
   }
   case 3:
      if (avail < 4) {
         return WS_STEP_PAUSE;
      }
      memcpy(ws->maskKey, in, 4);
      ws->maskIndex = 0;
      ws->encPos += 4;
      ws->frameState = 4;
      break;
   case 4: {
      if (ws->payloadLeft > 0) {
         AsyncSocket *s = &ws->base;
         uint8 *dst;
         uint64 room;
         if (control) {
            dst = ws->controlBuf + ws->controlLen;
            room = WEBSOCKET_CONTROL_MAX - ws->controlLen;
         } else if (s->recvFn != NULL && s->recvBuf != NULL) {
            /* Stream data goes straight into the owner's request. */
            dst = (uint8 *)s->recvBuf + s->recvPos;
            room = (uint64)(s->recvLen - s->recvPos);
         } else {
            return WS_STEP_PAUSE;
         }
         uint64 k = std::min<uint64>({(uint64)avail, ws->payloadLeft, room});
         if (k == 0) {
            return WS_STEP_PAUSE;
         }
         if (ws->masked) {
            WebSocketMaskCopy(dst, in, k, ws->maskKey, ws->maskIndex);
            ws->maskIndex = (uint8)((ws->maskIndex + k) & 3);
         } else {
            memcpy(dst, in, k);
         }
         ws->payloadLeft -= k;
         ws->encPos += (int32)k;
         if (control) {
            ws->controlLen += (uint32)k;
         } else {
            s->recvPos += (int32)k;
            return WebSocketDelivered(ws);
         }
      }
      if (ws->payloadLeft == 0) {
         ws->payloadLen = 0;
         ws->frameState = 0;
         if (control) {
            if (ws->encPos == ws->encLen) {
               ws->encPos = ws->encLen = 0;
            }
            return WebSocketHandleControl(ws);
         }
      }
      break;
   }
   default:
      NOT_REACHED();
   }
   if (ws->encPos == ws->encLen) {
      ws->encPos = ws->encLen = 0;
   }
   return WS_STEP_MORE;
}


/*
 * Moves what is unparsed to the front of encBuf and reads on, or stops
 * reading while it is full, until the owner makes room. While the owner's
 * request waits for the payload of a data frame and encBuf holds nothing,
 * the inner socket reads the payload straight into that request; after a
 * large frame the next header is read on its own, so that the payload
 * behind it can go the same way.
 */
static void
WebSocketContinueReading(WebSocket *ws)
{
   AsyncSocket *s = &ws->base;
   int error;

   if (ws->encPos > 0) {
      memmove(ws->encBuf, ws->encBuf + ws->encPos, ws->encLen - ws->encPos);
      ws->encLen -= ws->encPos;
      ws->encPos = 0;
   }
   if (ws->asock == NULL) {
      return;
   }
   Bool waiting = s->recvFn != NULL && s->recvBuf != NULL;
   int room = waiting ? s->recvLen - s->recvPos : 0;
   if (ws->encLen == 0 && ws->frameState == 4 && (ws->opcode & 0x8) == 0 &&
       std::min<uint64>(ws->payloadLeft, room) >= WEBSOCKET_DIRECT_MIN) {
      int k = (int)std::min<uint64>(ws->payloadLeft, room);
      error = AsyncSocket_RecvPartial(ws->asock, (uint8 *)s->recvBuf + s->recvPos, k,
                                      WebSocketDirectCallback, ws);
   } else if (ws->encLen >= WEBSOCKET_FRAME_BUF_SIZE) {
      error = AsyncSocket_CancelRecvEx(ws->asock, NULL, NULL, NULL, TRUE);
   } else {
      int want = WEBSOCKET_FRAME_BUF_SIZE - ws->encLen;
      if (ws->encLen == 0 && ws->frameState == 0 && ws->bigFrames &&
          room >= WEBSOCKET_DIRECT_MIN) {
         want = WEBSOCKET_HEADER_MAX;
      }
      error = AsyncSocket_RecvPartial(ws->asock, ws->encBuf + ws->encLen, want,
                                      WebSocketRecvCallback, ws);
   }
   if (error != ASOCK_ERR_SUCCESS) {
      WebSocketReportError(ws, error);
   }
}


/* Parses and hands over from the first step's outcome on, then reads on. */
static void
WebSocketRunSteps(WebSocket *ws, WebSocketStep step)
{
   AsyncSocket *s = &ws->base;

   while (step == WS_STEP_MORE) {
      step = WebSocketParse(ws);
   }
   if (step == WS_STEP_PAUSE) {
      WebSocketContinueReading(ws);
   } else if (s->state != ASOCK_STATE_CLOSED && ws->asock != NULL) {
      /* Stopped for good: the inner socket reads no further. */
      AsyncSocket_CancelRecvEx(ws->asock, NULL, NULL, NULL, TRUE);
   }
}


static void
WebSocketRecvStep(WebSocket *ws, int n)
{
   AsyncSocket *s = &ws->base;

   AsyncSocketHold(s);
   ws->encLen += n;
   ws->inRecvCallback = TRUE;
   WebSocketRunSteps(ws, WS_STEP_MORE);
   ws->inRecvCallback = FALSE;
   AsyncSocketDrop(s);
}


void
WebSocketRecvCallback(void *, int n, AsyncSocket *, void *clientData)
{
   WebSocketRecvStep((WebSocket *)clientData, n);
}


/* The inner socket's receive of payload bytes into the owner's request. */
static void
WebSocketDirectCallback(void *buf, int n, AsyncSocket *, void *clientData)
{
   WebSocket *ws = (WebSocket *)clientData;
   AsyncSocket *s = &ws->base;

   AsyncSocketHold(s);
   ws->inRecvCallback = TRUE;
   /* Any change of the request registered the inner receive anew. */
   VERIFY(s->recvBuf != NULL && buf == (uint8 *)s->recvBuf + s->recvPos &&
          (uint64)n <= ws->payloadLeft && n <= s->recvLen - s->recvPos);
   if (ws->masked) {
      WebSocketMaskCopy((uint8 *)buf, (const uint8 *)buf, n, ws->maskKey, ws->maskIndex);
      ws->maskIndex = (uint8)((ws->maskIndex + n) & 3);
   }
   ws->payloadLeft -= n;
   s->recvPos += n;
   WebSocketRunSteps(ws, WebSocketDelivered(ws));
   ws->inRecvCallback = FALSE;
   AsyncSocketDrop(s);
}


static int
WebSocketRecv(AsyncSocket *s, void *buf, int len, Bool partial, AsyncSocketRecvFn fn,
              void *clientData)
{
   WebSocket *ws = WebSocketOf(s);

   if (s->state != ASOCK_STATE_CONNECTED) {
      return ASOCK_ERR_CLOSED;
   }
   if (ws->blockingRecvCount > 0 && !ws->inRecvCallback) {
      Log_Warning(ASOCK_LOG_PREFIX "Recv called while a blocking recv is pending.\n",
                  ASOCK_LOG_ARGS(s));
      return ASOCK_ERR_INVAL;
   }
   int result = AsyncSocketSetRecvBuf(s, buf, len, partial, fn, clientData);
   if (result == ASOCK_ERR_SUCCESS && !ws->inRecvCallback) {
      WebSocketRecvStep(ws, 0);
   }
   return result;
}


static int
WebSocketCancelRecv(AsyncSocket *s, int *partialRecvd, void **recvBuf,
                    AsyncSocketRecvFn *recvFn, Bool)
{
   WebSocket *ws = WebSocketOf(s);

   if (ws->blockingRecvCount > 0 && !ws->inRecvCallback) {
      Log_Warning(ASOCK_LOG_PREFIX "Cannot cancel while blocking recv is pending\n",
                  ASOCK_LOG_ARGS(s));
      return ASOCK_ERR_INVAL;
   }
   AsyncSocketCancelRecvState(s, partialRecvd, recvBuf, recvFn);
   if (ws->asock == NULL) {
      return ASOCK_ERR_SUCCESS;
   }
   return AsyncSocket_CancelRecvEx(ws->asock, NULL, NULL, NULL, TRUE);
}


static int
WebSocketDoOneMsg(AsyncSocket *s, Bool read, int timeoutMS)
{
   WebSocket *ws = WebSocketOf(s);

   if (ws->asock == NULL || ws->asock->vt->doOneMsg == NULL) {
      return ASOCK_ERR_INVAL;
   }
   ws->blockingRecvCount++;
   int result = ws->asock->vt->doOneMsg(ws->asock, read, timeoutMS);
   ws->blockingRecvCount--;
   return result;
}


/*
 * Operations passed to the inner socket.
 */

template <typename R, typename Slot, typename... Args>
static inline R
WebSocketForward(AsyncSocket *s, Slot AsyncSocketVTable::*slot, R empty, Args... args)
{
   AsyncSocket *inner = WebSocketOf(s)->asock;

   if (inner == NULL || inner->vt->*slot == NULL) {
      return empty;
   }
   return (inner->vt->*slot)(inner, args...);
}

#define WS_FORWARD(slot, empty, ...) \
   WebSocketForward(s, &AsyncSocketVTable::slot, empty, ##__VA_ARGS__)

static AsyncSocketState
WebSocketGetState(AsyncSocket *s)
{
   return s->state;
}

static int
WebSocketSetOption(AsyncSocket *s, uint32 level, uint32 option, const void *value,
                   uint32 len)
{
   return WS_FORWARD(setOption, (int)ASOCK_ERR_CLOSED, level, option, value, len);
}

static int
WebSocketGetOption(AsyncSocket *s, uint32 level, uint32 option, void *value,
                   uint32 *len)
{
   return WS_FORWARD(getOption, (int)ASOCK_ERR_CLOSED, level, option, value, len);
}

static int
WebSocketGetLastErrno(AsyncSocket *s)
{
   return WS_FORWARD(getLastErrno, -1);
}

static int
WebSocketGetFd(AsyncSocket *s)
{
   return WS_FORWARD(getFd, -1);
}

static int
WebSocketGetPeerAddressText(AsyncSocket *s, char **ipRetStr)
{
   return WS_FORWARD(getPeerAddressText, (int)ASOCK_ERR_INVAL, ipRetStr);
}

static int
WebSocketGetPeerPort(AsyncSocket *s, uint32 *port)
{
   return WS_FORWARD(getPeerPort, (int)ASOCK_ERR_INVAL, port);
}

static int
WebSocketGetINETIPStr(AsyncSocket *s, int family, char **ipRetStr)
{
   return WS_FORWARD(getINETIPStr, (int)ASOCK_ERR_INVAL, family, ipRetStr);
}

static int
WebSocketGetLocalPort(AsyncSocket *s)
{
   return WS_FORWARD(getLocalPort, -1);
}

static int
WebSocketSetCloseFlushTimeout(AsyncSocket *s, int timeoutMsec, AsyncSocketCloseFn)
{
   return WS_FORWARD(setCloseFlushTimeout, (int)ASOCK_ERR_INVAL, timeoutMsec,
                     (AsyncSocketCloseFn)NULL);
}

static int
WebSocketFlush(AsyncSocket *s, int timeoutMS)
{
   return WS_FORWARD(flush, (int)ASOCK_ERR_INVAL, timeoutMS);
}

static Bool
WebSocketIsSendBufferFull(AsyncSocket *s)
{
   return WS_FORWARD(isSendBufferFull, (Bool)ASOCK_ERR_INVAL);
}

static int
WebSocketReserved20(AsyncSocket *s, void *arg)
{
   return WS_FORWARD(reserved20, (int)ASOCK_ERR_INVAL, arg);
}

static int
WebSocketCancelCbForClose(AsyncSocket *s)
{
   return WS_FORWARD(cancelCbForClose, (int)ASOCK_ERR_INVAL);
}

static int
WebSocketGetHttpStatus(AsyncSocket *s)
{
   return (int)WebSocketOf(s)->httpStatus;
}

static char *
WebSocketGetRequestPath(AsyncSocket *s)
{
   return WebSocketOf(s)->path;
}

static char *
WebSocketGetSessionCookie(AsyncSocket *s)
{
   return WebSocketOf(s)->cookie;
}

static uint16
WebSocketGetCloseCode(AsyncSocket *s)
{
   return WebSocketOf(s)->closeStatus;
}

static const char *
WebSocketGetSubprotocol(AsyncSocket *s)
{
   return WebSocketOf(s)->protocol;
}

static int
WebSocketHoldUpgradeResponse(AsyncSocket *s, Bool hold)
{
   WebSocketOf(s)->holdUpgradeResponse = hold;
   return ASOCK_ERR_SUCCESS;
}


const AsyncSocketVTable asyncWebSocketVTable = {
   /* 0 */ WebSocketGetState,
   /* 1 */ WebSocketSetOption,
   /* 2 */ WebSocketGetOption,
   /* 3 */ WebSocketGetLastErrno,
   /* 4 */ WebSocketGetFd,
   /* 5 */ WebSocketGetPeerAddressText,
   /* 6 */ WebSocketGetPeerPort,
   /* 7 */ WebSocketGetINETIPStr,
   /* 8 */ WebSocketGetLocalPort,
   /* 9 */ WebSocketSetCloseFlushTimeout,
   /* 10 */ NULL,
   /* 11 */ NULL,
   /* 12 */ NULL,
   /* 13 */ NULL,
   /* 14 */ WebSocketFlush,
   /* 15 */ WebSocketRecv,
   /* 16 */ NULL,
   /* 17 */ NULL,
   /* 18 */ WebSocketSend,
   /* 19 */ WebSocketIsSendBufferFull,
   /* 20 */ WebSocketReserved20,
   /* 21 */ WebSocketClose,
   /* 22 */ WebSocketCancelRecv,
   /* 23 */ WebSocketCancelCbForClose,
   /* 24 */ NULL,
   /* 25 */ NULL,
   /* 26 */ WebSocketGetHttpStatus,
   /* 27 */ WebSocketGetRequestPath,
   /* 28 */ WebSocketGetSessionCookie,
   /* 29 */ WebSocketGetCloseCode,
   /* 30 */ WebSocketGetSubprotocol,
   /* 31 */ WebSocketAddSetCookie,
   /* 32 */ WebSocketHoldUpgradeResponse,
   /* 33 */ NULL,
   /* 34 */ NULL,
   /* 35 */ NULL,
   /* 36 */ WebSocketDoOneMsg,
   /* 37 */ NULL,
   /* 38 */ NULL,
   /* 39 */ WebSocketDestroy,
};


uint32
AsyncSocket_GetWebSocketNumConnections(AsyncSocket *asock)
{
   uint32 n = 0;

   if (asock == NULL) {
      return 0;
   }
   AsyncSocketEnter(asock);
   if (asock->vt == &asyncWebSocketVTable) {
      n = WebSocketOf(asock)->numConnections;
   }
   AsyncSocketLeave(asock);
   return n;
}
