/*
 * ovlPosix.cpp --
 *
 *    Overlapped I/O on POSIX: a transfer is one non-blocking read or write;
 *    when the descriptor would block the buffer is remembered and the same
 *    transfer is retried by Ovl_Check. The descriptor is switched to
 *    non-blocking mode when the handle is made, so that no transfer can
 *    stop the thread that drives it (an inherited descriptor usually
 *    arrives in blocking mode).
 */

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ovl.h"
#include "ssl.h"

namespace {

struct OvlDirection {
   uint8 pending;
   void *buf;
   size_t length;
   int fd;
};

}

struct OvlHandle {
   uintptr_t handle;
   uint32 kind;
   OvlDirection dir[2];
};


Bool
Ovl_Init(void)
{
   return TRUE;
}


void
Ovl_Exit(void)
{
}


static void
OvlSetNonBlocking(int fd)
{
   int flags = fcntl(fd, F_GETFL);

   if (flags >= 0 && !(flags & O_NONBLOCK)) {
      (void)fcntl(fd, F_SETFL, flags | O_NONBLOCK);
   }
}


OvlStatus
Ovl_Create(uintptr_t handle, uint32 kind, OvlHandle **out)
{
   *out = NULL;
   if (kind > OVL_KIND_SOCKET) {
      return OVL_STATUS_INVALID;
   }

   OvlHandle *ovl = (OvlHandle *)calloc(1, sizeof *ovl);
   if (ovl == NULL) {
      return OVL_STATUS_NO_MEMORY;
   }
   ovl->handle = handle;
   ovl->kind = kind;
   int fd = kind == OVL_KIND_FD ? (int)handle
                                : SSL_SocketFd((SSLSocket *)handle);
   ovl->dir[OVL_DIR_READ].fd = fd;
   ovl->dir[OVL_DIR_WRITE].fd = fd;
   if (fd >= 0) {
      OvlSetNonBlocking(fd);
   }
   *out = ovl;
   return OVL_STATUS_DONE;
}


void
Ovl_Destroy(OvlHandle *ovl)
{
   if (ovl == NULL) {
      return;
   }
   if (ovl->kind == OVL_KIND_FD) {
      close((int)ovl->handle);
   } else {
      SSL_CloseSocket((SSLSocket *)ovl->handle);
   }
   free(ovl);
}


OvlStatus
Ovl_GetPollHandle(const OvlHandle *ovl, uint32 direction, int *fd)
{
   if (direction > OVL_DIR_WRITE) {
      *fd = -1;
      return OVL_STATUS_INVALID;
   }
   *fd = ovl->dir[direction].fd;
   return OVL_STATUS_DONE;
}


/*
 * A write that gives EPIPE instead of a SIGPIPE when the peer went away,
 * so that a disconnecting peer breaks the pipe instead of ending the
 * process; a descriptor that is not a socket falls back to write(2).
 */
static ssize_t
OvlWriteFd(int fd, const void *buf, size_t length)
{
   ssize_t n = send(fd, buf, length, MSG_NOSIGNAL);

   if (n < 0 && errno == ENOTSOCK) {
      n = write(fd, buf, length);
   }
   return n;
}


/* One attempt of a transfer, repeated while a signal interrupts it. */
static OvlStatus
OvlTransfer(OvlHandle *ovl, uint32 direction, void *buf, size_t length,
            size_t *count)
{
   ssize_t n;

   do {
      if (direction == OVL_DIR_READ) {
         n = ovl->kind == OVL_KIND_FD
                ? read((int)ovl->handle, buf, length)
                : SSL_ReadBytes((SSLSocket *)ovl->handle, buf, length);
      } else {
         n = ovl->kind == OVL_KIND_FD
                ? OvlWriteFd((int)ovl->handle, buf, length)
                : SSL_WriteBytes((SSLSocket *)ovl->handle, buf, length);
      }
   } while (n < 0 && errno == EINTR);

   if (n >= 0) {
      if (direction == OVL_DIR_READ && n == 0 && length > 0) {
         return OVL_STATUS_EOF;
      }
      *count = (size_t)n;
      return OVL_STATUS_DONE;
   }
   if (errno == EAGAIN || errno == EWOULDBLOCK) {
      OvlDirection *d = &ovl->dir[direction];
      if (!d->pending) {
         d->pending = 1;
         d->buf = buf;
         d->length = length;
      }
      return OVL_STATUS_PENDING;
   }
   return OVL_STATUS_SYSTEM_ERROR;
}


OvlStatus
Ovl_Start(OvlHandle *ovl, uint32 direction, void *buf, size_t length,
          size_t *count)
{
   *count = 0;
   if (direction > OVL_DIR_WRITE) {
      return OVL_STATUS_INVALID;
   }
   if (ovl->dir[direction].pending) {
      return OVL_STATUS_BUSY;
   }
   return OvlTransfer(ovl, direction, buf, length, count);
}


OvlStatus
Ovl_Check(OvlHandle *ovl, uint32 direction, size_t *count)
{
   *count = 0;
   if (direction > OVL_DIR_WRITE) {
      return OVL_STATUS_INVALID;
   }
   OvlDirection *d = &ovl->dir[direction];
   if (!d->pending) {
      return OVL_STATUS_IDLE;
   }
   OvlStatus status = OvlTransfer(ovl, direction, d->buf, d->length, count);
   if (status != OVL_STATUS_PENDING) {
      d->pending = 0;
   }
   return status;
}
