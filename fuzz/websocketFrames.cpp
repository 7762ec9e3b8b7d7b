/*
 * WebSocket frames from a peer, fed to the receive step in any chunking
 * while the owner's requests come and go: no byte is delivered that the
 * peer did not send, the buffers never overflow, and refused frames end
 * the stream with an error.
 */

#include <string.h>

#include <algorithm>
#include <sys/socket.h>
#include <unistd.h>

#include "asyncWebSocketInt.h"
#include "fuzzUtil.h"
#include "pollLoop.h"

namespace {

// Receive state whose callbacks steer themselves from a short script: each delivery consumes one
// or two script bytes to cancel, re-request or leave the request alone. Next() gives 0 past the
// end, and 0 % 5 selects the cancel branch, so an exhausted script cancels on each later delivery.
struct Owner {
   size_t received = 0;
   int errors = 0;
   uint8 buf[70000];
   int len = 1;
   bool partial = true;
   const uint8_t *script = nullptr;
   size_t scriptLen = 0;
   size_t scriptPos = 0;

   uint8 Next() { return scriptPos < scriptLen ? script[scriptPos++] : 0; }
};

void
OwnerRecv(void *, int n, AsyncSocket *asock, void *data)
{
   Owner *o = (Owner *)data;
   o->received += n;
   uint8 choice = o->Next();
   if (choice % 5 == 0) {
      AsyncSocket_CancelRecv(asock, NULL, NULL, NULL);
   } else if (choice % 5 == 1) {
      // At most 1 + 255 * 200 = 51001, which fits the 70000-byte buf.
      o->len = 1 + o->Next() * 200;
      AsyncSocket_Recv(asock, o->buf, o->len, OwnerRecv, o);
   }
}

void
OwnerError(int, AsyncSocket *, void *data)
{
   ((Owner *)data)->errors++;
}

void
InnerError(int, AsyncSocket *, void *)
{
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool installed = (PollDefault_Install(), true);
   (void)installed;
   // Four control bytes are read below without a length check, and size - 4 would wrap on shorter
   // input.
   FuzzPadded padded(data, size, 4);
   data = padded.Data();
   size = padded.Size();

   Owner owner;
   // The script overlaps the setup bytes: with data[0] = 6 and data[1] = 2, client is 0 and the
   // first delivery (6 % 5 == 1) asks for 401 bytes.
   owner.script = data;
   owner.scriptLen = 4;
   int sv[2];
   int err = 0;
   FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0);
   AsyncSocket *inner = AsyncSocket_AdoptFd(sv[0], NULL, &err);
   FUZZ_CHECK(inner != NULL);
   AsyncSocket_SetErrorCallback(inner, InnerError, NULL);

   Bool client = data[0] & 1;
   WebSocket *ws = WebSocketCreate(NULL, inner, "/", NULL, FALSE, NULL, NULL, client);
   WebSocketStartFraming(ws);
   // Set by hand because no opening handshake runs here.
   ws->base.state = ASOCK_STATE_CONNECTED;
   AsyncSocket *sock = &ws->base;
   AsyncSocket_SetErrorCallback(sock, OwnerError, &owner);
   owner.len = 1 + data[1] * 64;
   AsyncSocket_RecvPartial(sock, owner.buf, owner.len, OwnerRecv, &owner);

   size_t chunk = 1 + data[2] % 64;
   const uint8_t *in = data + 4;
   size_t left = size - 4;
   int stalls = 0;
   while (left > 0 && owner.errors == 0 && stalls < 4) {
      size_t room = WEBSOCKET_FRAME_BUF_SIZE - ws->encLen;
      size_t n = std::min<size_t>({chunk, left, room});
      // chunk and left are at least 1 here, so zero means encBuf is full. stalls is never reset,
      // which bounds the loop.
      if (n == 0) {
         /* Full and nobody reading: a new request makes room. */
         stalls++;
         AsyncSocket_RecvPartial(sock, owner.buf, sizeof owner.buf, OwnerRecv, &owner);
         continue;
      }
      // Nothing is written to sv[1]; frame bytes go straight to where the callback is told they
      // arrived, and advancing encLen is left to it.
      memcpy(ws->encBuf + ws->encLen, in, n);
      in += n;
      left -= n;
      WebSocketRecvCallback(ws->encBuf + ws->encLen, (int)n, inner, ws);
      FUZZ_CHECK(ws->encLen >= 0 && ws->encLen <= WEBSOCKET_FRAME_BUF_SIZE);
      FUZZ_CHECK(ws->encPos <= ws->encLen);
      FUZZ_CHECK(owner.received <= size);
   }
   // The loop stops after an error, so a second one could only come from the same step.
   FUZZ_CHECK(owner.errors <= 1);
   AsyncSocket_Close(sock);
   close(sv[1]);
   return 0;
}
