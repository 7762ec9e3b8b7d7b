/*
 * The descriptor half of SSLSocket: plain reads and writes, owning and
 * closing, descriptor passing and the failed flag.
 */

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sslInt.h"

static bool
IsOpen(int fd)
{
   return fcntl(fd, F_GETFD) >= 0;
}

TEST(SSLSocket, PlainReadWriteAndClose)
{
   int sv[2];
   char buf[8] = {};

   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   SSLSocket *a = SSL_WrapFd(sv[0], FALSE);
   SSLSocket *b = SSL_WrapFd(sv[1], FALSE);
   EXPECT_EQ(SSL_SocketFd(a), sv[0]);
   EXPECT_EQ(SSL_BufferedBytes(a), 0);
   EXPECT_EQ(SSL_WriteBytes(a, "hello", 5), 5);
   EXPECT_EQ(SSL_ReadBytes(b, buf, sizeof buf), 5);
   EXPECT_STREQ(buf, "hello");

   /* Without ownership the descriptor stays open; with it, it is closed. */
   EXPECT_EQ(SSL_CloseSocket(a), 0);
   EXPECT_TRUE(IsOpen(sv[0]));
   SSL_OwnFd(b);
   EXPECT_EQ(SSL_CloseSocket(b), 0);
   EXPECT_FALSE(IsOpen(sv[1]));

   /* The peer is gone: EPIPE, not a signal that ends the process. */
   a = SSL_WrapFd(sv[0], TRUE);
   struct sigaction old;
   struct sigaction dfl = {};
   dfl.sa_handler = SIG_DFL;
   ASSERT_EQ(sigaction(SIGPIPE, &dfl, &old), 0);
   errno = 0;
   EXPECT_EQ(SSL_WriteBytes(a, "x", 1), -1);
   EXPECT_EQ(errno, EPIPE);
   sigaction(SIGPIPE, &old, NULL);
   EXPECT_EQ(SSL_ReadBytes(a, buf, sizeof buf), 0);
   SSL_CloseSocket(a);
   EXPECT_FALSE(IsOpen(sv[0]));
   EXPECT_EQ(SSL_CloseSocket(NULL), 0);
}

/* A descriptor that is not a socket is written with write(2). */
TEST(SSLSocket, WritesToAPipe)
{
   int p[2];
   char c = 0;

   ASSERT_EQ(pipe(p), 0);
   SSLSocket *w = SSL_WrapFd(p[1], TRUE);
   EXPECT_EQ(SSL_WriteBytes(w, "p", 1), 1);
   EXPECT_EQ(read(p[0], &c, 1), 1);
   EXPECT_EQ(c, 'p');
   SSL_CloseSocket(w);
   close(p[0]);
}

/* A failed socket refuses every read and write with EPERM. */
TEST(SSLSocket, FailedSocketRefusesIO)
{
   int sv[2];
   char buf[4];
   int fd = 7;

   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   SSLSocket *s = SSL_WrapFd(sv[0], TRUE);
   ASSERT_EQ(write(sv[1], "data", 4), 4);
   s->failed = TRUE;
   errno = 0;
   EXPECT_EQ(SSL_ReadBytes(s, buf, sizeof buf), -1);
   EXPECT_EQ(errno, EPERM);
   errno = 0;
   EXPECT_EQ(SSL_WriteBytes(s, "x", 1), -1);
   EXPECT_EQ(errno, EPERM);
   errno = 0;
   EXPECT_EQ(SSL_ReadBytesAndFd(s, buf, sizeof buf, &fd), -1);
   EXPECT_EQ(errno, EPERM);
   EXPECT_EQ(fd, -1);
   SSL_CloseSocket(s);
   close(sv[1]);
}

/* Bytes with and without a passed descriptor. */
TEST(SSLSocket, ReadWithPassedDescriptor)
{
   int sv[2];
   int p[2];
   char buf[8] = {};
   int fd = 99;

   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   ASSERT_EQ(pipe(p), 0);
   SSLSocket *r = SSL_WrapFd(sv[1], TRUE);

   ASSERT_EQ(write(sv[0], "ab", 2), 2);
   EXPECT_EQ(SSL_ReadBytesAndFd(r, buf, sizeof buf, &fd), 2);
   EXPECT_EQ(fd, -1);

   union {
      struct cmsghdr h;
      char space[CMSG_SPACE(sizeof(int))];
   } control = {};
   char byte = 'z';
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
   memcpy(CMSG_DATA(c), &p[1], sizeof(int));
   ASSERT_EQ(sendmsg(sv[0], &m, 0), 1);

   EXPECT_EQ(SSL_ReadBytesAndFd(r, buf, sizeof buf, &fd), 1);
   EXPECT_EQ(buf[0], 'z');
   ASSERT_GE(fd, 0);
   EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
   ASSERT_EQ(write(fd, "!", 1), 1);
   char got = 0;
   EXPECT_EQ(read(p[0], &got, 1), 1);
   EXPECT_EQ(got, '!');
   close(fd);
   SSL_CloseSocket(r);
   close(sv[0]);
   close(p[0]);
   close(p[1]);
}
