/*
 * sslSocket.cpp --
 *
 *    The descriptor half of SSLSocket: wrapping, owning, plain reads and
 *    writes, descriptor passing and closing.
 *
 *    Writes use send(2) with MSG_NOSIGNAL, so that a peer that closed its
 *    end produces EPIPE instead of a SIGPIPE that would end the process;
 *    a descriptor that is not a socket (a pipe handed over by a caller)
 *    falls back to write(2).
 */

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sslInt.h"
#include "util.h"


SSLSocket *
SSL_WrapFd(int fd, Bool closeFd)
{
   SSLSocket *sock = (SSLSocket *)Util_CallocOrPanic(1, sizeof *sock);

   sock->fd = fd;
   sock->closeFd = closeFd;
   return sock;
}


void
SSL_OwnFd(SSLSocket *sock)
{
   sock->closeFd = TRUE;
}


int
SSL_SocketFd(const SSLSocket *sock)
{
   return sock->fd;
}


int
SSL_CloseSocket(SSLSocket *sock)
{
   int result = 0;

   if (sock == NULL) {
      return 0;
   }
   if (sock->closeFd && sock->fd >= 0) {
      result = close(sock->fd);
   }
   free(sock);
   return result;
}


ssize_t
SSL_ReadBytes(SSLSocket *sock, void *buf, size_t len)
{
   if (sock->failed) {
      errno = EPERM;
      return -1;
   }
   return read(sock->fd, buf, len);
}


/*
 * Room for exactly one descriptor. A peer that sends more gets the rest
 * dropped by the kernel (MSG_CTRUNC); none is installed in this process.
 */
union SSLFdControl {
   struct cmsghdr header;
   char space[CMSG_SPACE(sizeof(int))];
};
static_assert(sizeof(SSLFdControl) == 24, "one descriptor of ancillary data");


ssize_t
SSL_ReadBytesAndFd(SSLSocket *sock, void *buf, size_t len, int *fd)
{
   struct iovec iov = {buf, len};
   struct msghdr msg = {};
   SSLFdControl control;
   ssize_t n;

   *fd = -1;
   if (sock->failed) {
      errno = EPERM;
      return -1;
   }
   if (sock->encrypted) {
      return SSL_ReadBytes(sock, buf, len);
   }

   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   msg.msg_control = control.space;
   msg.msg_controllen = sizeof control.space;
   n = recvmsg(sock->fd, &msg, MSG_CMSG_CLOEXEC);
   if (n < 0) {
      return n;
   }
   for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c != NULL; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_len < CMSG_LEN(0)) {
         break;
      }
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) {
         continue;
      }
      size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      const unsigned char *data = CMSG_DATA(c);

      for (size_t i = 0; i < count; i++) {
         int passed;

         memcpy(&passed, data + i * sizeof(int), sizeof passed);
         if (*fd < 0) {
            *fd = passed;
         } else {
            close(passed);   /* only one descriptor per read is handed out */
         }
      }
   }
   return n;
}


ssize_t
SSL_WriteBytes(SSLSocket *sock, const void *buf, size_t len)
{
   ssize_t n;

   if (sock->failed) {
      errno = EPERM;
      return -1;
   }
   n = send(sock->fd, buf, len, MSG_NOSIGNAL);
   if (n < 0 && errno == ENOTSOCK) {
      n = write(sock->fd, buf, len);
   }
   return n;
}


int
SSL_BufferedBytes(const SSLSocket *sock)
{
   UNUSED_PARAM(sock);
   return 0;
}
