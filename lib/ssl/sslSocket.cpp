/*
 * sslSocket.cpp --
 *
 *    SSLSocket: wrapping, owning, reads and writes in the clear or through
 *    the TLS session, descriptor passing and closing.
 *
 *    Writes use send(2) with MSG_NOSIGNAL, so that a peer that closed its
 *    end produces EPIPE instead of a SIGPIPE that would end the process;
 *    a descriptor that is not a socket (a pipe handed over by a caller)
 *    falls back to write(2). The TLS library writes with write(2), so its
 *    calls that may write run with SIGPIPE blocked in the calling thread,
 *    and a SIGPIPE they raised is taken back before it is unblocked.
 */

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "sslInt.h"
#include "sslLibInt.h"
#include "util.h"


SSLNoSigpipe::SSLNoSigpipe()
{
   sigset_t pipeSet;

   sigemptyset(&pipeSet);
   sigaddset(&pipeSet, SIGPIPE);
   pthread_sigmask(SIG_BLOCK, &pipeSet, &mOld);
   /*
    * Where SIGPIPE was not blocked none can be pending for this thread:
    * it would have been delivered, so one pending later is the call's.
    */
   mWasBlocked = sigismember(&mOld, SIGPIPE) == 1;
}


SSLNoSigpipe::~SSLNoSigpipe()
{
   int savedErrno = errno;

   if (mWasBlocked) {
      return;   /* the mask is as it was; a pending SIGPIPE stays the caller's */
   }
   if (!mRaisedNone) {
      sigset_t pending;

      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
         sigset_t pipeSet;
         struct timespec zero = {0, 0};

         sigemptyset(&pipeSet);
         sigaddset(&pipeSet, SIGPIPE);
         sigtimedwait(&pipeSet, NULL, &zero);
      }
   }
   pthread_sigmask(SIG_SETMASK, &mOld, NULL);
   errno = savedErrno;
}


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
   if (sock->ssl != NULL) {
      if (sock->encrypted && !sock->failed) {
         SSLNoSigpipe noSigpipe;

         ERR_clear_error();
         SSL_shutdown(sock->ssl);
      }
      SSL_free(sock->ssl);
      ERR_clear_error();
   }
   if (sock->closeFd && sock->fd >= 0) {
      result = close(sock->fd);
   }
   free(sock);
   return result;
}


/*
 * One read or write through the session. The end of the stream (the
 * peer's close notification, or the end of the descriptor without one)
 * reads as 0; a call that would block gives -1 with EAGAIN, a failed one
 * -1 with the system's errno or EIO.
 */
static ssize_t
SSLSessionIO(SSLSocket *sock, void *buf, size_t len, Bool write)
{
   int n;
   int chunk = len > INT32_MAX ? INT32_MAX : (int)len;

   ERR_clear_error();
   errno = 0;
   if (write) {
      SSLNoSigpipe noSigpipe;

      n = SSL_write(sock->ssl, buf, chunk);
      if (n == chunk) {
         noSigpipe.Wrote();
      }
   } else {
      n = SSL_read(sock->ssl, buf, chunk);
   }
   if (n > 0) {
      sock->lastError = SSL_ERROR_NONE;
      return n;
   }
   sock->lastError = SSLGetError(sock->ssl, n);
   switch (sock->lastError) {
   case SSL_ERROR_WANT_READ:
   case SSL_ERROR_WANT_WRITE:
      errno = EAGAIN;
      return -1;
   case SSL_ERROR_ZERO_RETURN:
      if (!write) {
         return 0;
      }
      errno = EPIPE;
      return -1;
   case SSL_ERROR_SYSCALL:
      if (!write && n == 0 && errno == 0) {
         return 0;   /* end of the descriptor without a close notification */
      }
      if (errno == 0 || errno == EAGAIN) {
         errno = EIO;
      }
      return -1;
   default:
      errno = EIO;
      return -1;
   }
}


ssize_t
SSL_ReadBytes(SSLSocket *sock, void *buf, size_t len)
{
   if (sock->failed) {
      errno = EPERM;
      return -1;
   }
   if (!sock->encrypted) {
      return read(sock->fd, buf, len);
   }
   return SSLSessionIO(sock, buf, len, FALSE);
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
   if (sock->encrypted) {
      return SSLSessionIO(sock, const_cast<void *>(buf), len, TRUE);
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
   return sock->encrypted && sock->ssl != NULL ? SSL_pending(sock->ssl) : 0;
}


long
SSL_SetMode(SSLSocket *sock, long mode)
{
   return SSL_ctrl(sock->ssl, SSL_CTRL_MODE, mode, NULL);
}


int
SSL_Want(const SSLSocket *sock)
{
   return sock->ssl != NULL ? SSL_want(sock->ssl) : SSL_NOTHING;
}


Bool
SSL_WantWrite(const SSLSocket *sock)
{
   return SSL_Want(sock) == SSL_WRITING;
}


Bool
SSL_WantRead(const SSLSocket *sock)
{
   return SSL_Want(sock) == SSL_READING;
}
