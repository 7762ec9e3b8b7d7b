/*
 * HTTP requests that a WebSocket server connection reads from a peer:
 * routing and the upgrade checks on any text, and the request step fed in
 * any chunking over a real socket, which never overruns its 8192-byte
 * buffer and only negotiates entries of its own protocol list.
 */

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "asyncWebSocketInt.h"
#include "fuzzUtil.h"
#include "pollLoop.h"

namespace {

void
CountError(int, AsyncSocket *, void *data)
{
   (*(int *)data)++;
}


/* The upgrade checks on the whole input as one request. */
void
CheckUpgrade(const std::string &text)
{
   static const char *const protocols[] = {"binary", "chat", NULL};
   WebSocket *ws = WebSocketCreate(NULL, NULL, NULL, NULL, FALSE, NULL, protocols, FALSE);

   WebSocketServerRoute route = WebSocketServerRouteRequest(text.c_str());
   FUZZ_CHECK(route >= WS_ROUTE_INVALID && route <= WS_ROUTE_NOT_FOUND);
   if (WebSocketServerReadUpgrade(ws, text.c_str()) == ASOCK_ERR_SUCCESS) {
      FUZZ_CHECK(ws->path != NULL && ws->path[0] != '\0');
      FUZZ_CHECK(strcspn(ws->path, " \r\n") == strlen(ws->path));
      FUZZ_CHECK(ws->clientKey != NULL && ws->version > 7);
      FUZZ_CHECK(ws->protocol == ws->protocols[0] || ws->protocol == ws->protocols[1]);
   }
   AsyncSocketDrop(&ws->base);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool installed = (PollDefault_Install(), true);
   (void)installed;
   FuzzPadded padded(data, size, 1);
   data = padded.Data();
   size = padded.Size();

   std::string text((const char *)data + 1, size - 1);
   CheckUpgrade(text);

   /* The request step as an accepted connection runs it. */
   int sv[2];
   int err = 0;
   int errors = 0;
   FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0);
   AsyncSocket *inner = AsyncSocket_AdoptFd(sv[0], NULL, &err);
   FUZZ_CHECK(inner != NULL);
   WebSocket *ws = WebSocketCreate(NULL, inner, NULL, NULL, FALSE, NULL, NULL, FALSE);
   ws->base.state = ASOCK_STATE_CONNECTING;
   ws->httpBuf = WebSocketHttpBufNew();
   ws->base.errorFn = CountError;
   ws->base.errorClientData = &errors;
   AsyncSocket_SetErrorCallback(inner, WebSocketHandshakeError, ws);
   AsyncSocketHold(&ws->base);
   FUZZ_CHECK(AsyncSocket_RecvPartial(inner, ws->httpBuf->data, WEBSOCKET_HTTP_BUF_SIZE,
                                      WebSocketServerRequest, ws) == 0);

   size_t chunk = 1 + data[0] % 128;
   const uint8_t *in = data + 1;
   size_t left = size - 1;
   while (left > 0 && ws->base.state == ASOCK_STATE_CONNECTING && ws->httpBuf != NULL &&
          inner->recvFn != NULL) {
      size_t room = WEBSOCKET_HTTP_BUF_SIZE - ws->httpBuf->length;
      size_t n = std::min(chunk, left);
      FUZZ_CHECK(room > 0);
      n = std::min(n, room);
      memcpy(ws->httpBuf->data + ws->httpBuf->length, in, n);
      in += n;
      left -= n;
      WebSocketServerRequest(ws->httpBuf->data + ws->httpBuf->length, (int)n, inner, ws);
      FUZZ_CHECK(ws->httpBuf == NULL || ws->httpBuf->length <= WEBSOCKET_HTTP_BUF_SIZE);
   }
   FUZZ_CHECK(errors <= 1);
   if (ws->base.state != ASOCK_STATE_CLOSED) {
      AsyncSocket_Close(&ws->base);
   }
   AsyncSocketDrop(&ws->base);
   close(sv[1]);
   return 0;
}
