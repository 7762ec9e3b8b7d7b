/*
 * An AsyncSocket over a Unix socket pair, run by the poll loop while the
 * input plays both sides: the peer writes, passes descriptors and goes
 * away in any pattern, and the owner makes, cancels and replaces receive
 * requests, queues sends and closes the socket from inside any of its
 * callbacks. Nothing may crash or leak, and every receive callback must
 * get bytes of the peer's stream in order.
 */

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "asyncsocket.h"
#include "fuzzUtil.h"
#include "pollLoop.h"

/* The peer's byte at a stream offset. */
static inline uint8_t
StreamByte(size_t offset)
{
   return (uint8_t)(offset * 131 + 7);
}

enum RecvMode { KEEP, REARM, CANCEL, CLOSE, CANCEL_CBS, MODE_COUNT };

struct Run {
   AsyncSocket *asock = NULL;
   int peer = -1;
   size_t peerWritten = 0;      /* stream bytes the peer has written */
   size_t lastEnd = 0;          /* stream offset after the last delivered byte */
   int recvMode = KEEP;
   int rearmLen = 1;
   bool closeInSend = false;
   char buf[256];
   char out[128];

   void Close()
   {
      if (asock != NULL) {
         AsyncSocket *s = asock;
         asock = NULL;
         AsyncSocket_Close(s);
      }
   }

   /* Delivered bytes are a run of the stream at or after the last one. */
   void CheckDelivered(const char *data, int len)
   {
      FUZZ_CHECK(len > 0);
      for (size_t start = lastEnd; start + (size_t)len <= peerWritten; start++) {
         bool match = true;
         for (int j = 0; j < len && match; j++) {
            match = (uint8_t)data[j] == StreamByte(start + j);
         }
         if (match) {
            lastEnd = start + (size_t)len;
            return;
         }
      }
      FUZZ_CHECK(!"bytes out of order");
   }

   static void Recv(void *data, int len, AsyncSocket *s, void *clientData)
   {
      Run *r = (Run *)clientData;
      r->CheckDelivered((const char *)data, len);
      switch (r->recvMode) {
      case REARM:
         AsyncSocket_Recv(s, r->buf, r->rearmLen, Recv, r);
         break;
      case CANCEL:
         AsyncSocket_CancelRecvEx(s, NULL, NULL, NULL, TRUE);
         break;
      case CLOSE:
         r->Close();
         break;
      case CANCEL_CBS:
         AsyncSocket_CancelCallbacksForClose(s);
         break;
      default:
         break;
      }
   }
   static void Sent(void *, int len, AsyncSocket *, void *clientData)
   {
      Run *r = (Run *)clientData;
      FUZZ_CHECK(len >= 0 && len <= (int)sizeof r->out);
      if (r->closeInSend) {
         r->Close();
      }
   }
   static void Error(int, AsyncSocket *, void *clientData)
   {
      ((Run *)clientData)->Close();
   }

   void PeerWrite(size_t n)
   {
      uint8_t chunk[256];
      for (size_t i = 0; i < n; i++) {
         chunk[i] = StreamByte(peerWritten + i);
      }
      ssize_t done = send(peer, chunk, n, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (done > 0) {
         peerWritten += (size_t)done;
      }
   }

   /* One stream byte that carries a descriptor. */
   void PeerPassFd()
   {
      int fds[2];
      if (pipe(fds) != 0) {
         return;
      }
      union {
         struct cmsghdr h;
         char space[CMSG_SPACE(sizeof(int))];
      } control = {};
      uint8_t byte = StreamByte(peerWritten);
      struct iovec iov = {&byte, 1};
      struct msghdr m = {};
      m.msg_iov = &iov;
      m.msg_iovlen = 1;
      m.msg_control = control.space;
      m.msg_controllen = sizeof control.space;
      struct cmsghdr *c = CMSG_FIRSTHDR(&m);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      memcpy(CMSG_DATA(c), &fds[0], sizeof(int));
      if (sendmsg(peer, &m, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
         peerWritten++;
      }
      close(fds[0]);
      close(fds[1]);
   }

   void PeerDrain()
   {
      char sink[4096];
      while (recv(peer, sink, sizeof sink, MSG_DONTWAIT) > 0) {
      }
   }
};

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool installed = false;
   if (!installed) {
      PollDefault_Install();
      installed = true;
   }

   int sv[2];
   /* Failing here means earlier runs left descriptors open. */
   FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0);
   Run r;
   r.peer = sv[1];
   memset(r.out, 'o', sizeof r.out);
   r.asock = AsyncSocket_AdoptFd(sv[0], NULL, NULL);
   FUZZ_CHECK(r.asock != NULL);
   AsyncSocket_SetErrorCallback(r.asock, Run::Error, &r);

   for (size_t i = 0; i + 1 < size && r.asock != NULL; i += 2) {
      uint8_t arg = data[i + 1];
      int len = 1 + arg % 64;
      int got = 0;
      void *back = NULL;

      switch (data[i] % 13) {
      case 0:
         r.PeerWrite(arg);
         break;
      case 1:
         AsyncSocket_Recv(r.asock, r.buf, len, Run::Recv, &r);
         break;
      case 2:
         AsyncSocket_RecvPartial(r.asock, r.buf, len, Run::Recv, &r);
         break;
      case 3:
         AsyncSocket_RecvPassedFd(r.asock, r.buf, len, Run::Recv, &r);
         break;
      case 4:
         r.recvMode = arg % MODE_COUNT;
         r.rearmLen = 1 + (arg / MODE_COUNT) % 32;
         break;
      case 5:
         r.closeInSend = (arg & 0x80) != 0;
         AsyncSocket_Send(r.asock, r.out, 1 + arg % (int)sizeof r.out, Run::Sent, &r);
         break;
      case 6:
         Poll_RunLoopTimed(FALSE, NULL, 0, 0);
         break;
      case 7:
         AsyncSocket_CancelRecvEx(r.asock, NULL, NULL, NULL, arg & 1);
         break;
      case 8:
         r.PeerPassFd();
         break;
      case 9:
         shutdown(r.peer, SHUT_WR);
         break;
      case 10:
         if (arg & 1) {
            AsyncSocket_DoOneMsg(r.asock, TRUE, 0);
            break;
         }
         /*
          * A blocking receive reads past a pending request, so the owner
          * takes that request back first; its bytes count as delivered.
          */
         if (AsyncSocket_CancelRecvEx(r.asock, &got, &back, NULL, TRUE) == 0 && got > 0) {
            r.CheckDelivered((const char *)back, got);
         }
         if (AsyncSocket_RecvBlocking(r.asock, r.buf, 1 + arg % 16, &got, 0) == 0) {
            r.CheckDelivered(r.buf, got);
         }
         break;
      case 11:
         r.PeerDrain();
         break;
      case 12: {
         int fd = AsyncSocket_TakeReceivedFd(r.asock);
         if (fd >= 0) {
            close(fd);
         }
         break;
      }
      }
   }
   r.Close();
   close(r.peer);
   /* Nothing of this socket is left in the loop: one pass runs nothing. */
   Poll_RunLoopTimed(FALSE, NULL, 0, 0);
   return 0;
}
