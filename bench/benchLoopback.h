/*
 * benchLoopback.h --
 *
 *    What the socket benchmarks share: the calling thread's CPU clock and
 *    a listening loopback TCP socket on a port the kernel picks.
 */

#ifndef BENCH_LOOPBACK_H
#define BENCH_LOOPBACK_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>
#include <time.h>

static inline int64_t
ThreadCpuNS(void)
{
   struct timespec ts;
   clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
   return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

/* Listens on 127.0.0.1 with a backlog of 1; returns the socket, or -1. */
static inline int
Listen127(int *port)
{
   struct sockaddr_in a = {};
   socklen_t len = sizeof a;
   int fd = socket(AF_INET, SOCK_STREAM, 0);

   a.sin_family = AF_INET;
   a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   if (fd < 0 || bind(fd, (struct sockaddr *)&a, sizeof a) != 0 || listen(fd, 1) != 0 ||
       getsockname(fd, (struct sockaddr *)&a, &len) != 0) {
      return -1;
   }
   *port = ntohs(a.sin_port);
   return fd;
}

#endif /* BENCH_LOOPBACK_H */
