/*
 * syncWaitQ.cpp --
 *
 *    Wake-up queues. A wake-up replaces the queue's descriptor (or, for a
 *    named queue, moves on to the next generation's FIFO) before it
 *    signals the old one, so the handles taken before it stay readable
 *    while new handles wait. A handle whose taking raced with a wake-up
 *    (the generation moved while it was made) is replaced by a descriptor
 *    that is readable already, so no wake-up is ever missed.
 */

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "err.h"
#include "log.h"
#include "panic.h"
#include "posix.h"
#include "syncWaitQInt.h"

void (*syncWaitQAfterGenerationRead)(SyncWaitQ *queue);

namespace {

/*
 * Held while an anonymous queue's read end is duplicated and while a
 * wake-up closes the end it replaced, so that a handle is never made from
 * a descriptor that is closed (or already reused for something else).
 */
std::mutex syncWaitQCloseLock;

}  // namespace


void
SyncWaitQPanicOnFdLimit(int err)
{
   if (err == ENFILE) {
      Panic("%s: The system limit on the total number of open files has been "
            "reached.\n", __FUNCTION__);
   }
   if (err == EMFILE) {
      Panic("%s: Too many file descriptors are in use by the process.\n",
            __FUNCTION__);
   }
}


Bool
SyncWaitQCreateNonBlockingPipe(int fds[2])
{
   if (pipe(fds) != 0) {
      SyncWaitQPanicOnFdLimit(errno);
      return FALSE;
   }
   if (fcntl(fds[0], F_SETFL, O_RDONLY | O_NONBLOCK) < 0 ||
       fcntl(fds[1], F_SETFL, O_WRONLY | O_NONBLOCK) < 0) {
      int err = errno;
      Log_Warning("%s: fcntl failed, %s (%d)\n", __FUNCTION__,
                  Err_ErrnoToString(err), err);
      close(fds[0]);
      close(fds[1]);
      return FALSE;
   }
   return TRUE;
}


static uint64
SyncWaitQLoadPair(const SyncWaitQ *queue)
{
   return __atomic_load_n(&queue->fds.pair, __ATOMIC_ACQUIRE);
}


static uint64
SyncWaitQMakePair(int first, int second)
{
   SyncWaitQ tmp;

   tmp.fds.fd[0] = first;
   tmp.fds.fd[1] = second;
   return tmp.fds.pair;
}


static int
SyncWaitQPairFd(uint64 pair, int i)
{
   SyncWaitQ tmp;

   tmp.fds.pair = pair;
   return tmp.fds.fd[i];
}


/* Opens eventfd(initial); -1 with errno when the kernel has none. */
static int
SyncWaitQEventfd(unsigned int initial)
{
   return eventfd(initial, EFD_NONBLOCK);
}


Bool
SyncWaitQ_Init(SyncWaitQ *queue, const char *name)
{
   memset(queue, 0, sizeof *queue);
   queue->fds.fd[0] = -1;
   queue->fds.fd[1] = -1;

   if (name != NULL) {
      queue->name = strdup(name);
      if (queue->name == NULL) {
         return FALSE;
      }
      queue->initialized = 1;
      return TRUE;
   }

   int efd = SyncWaitQEventfd(0);
   if (efd >= 0) {
      queue->usesEventfd = 1;
      queue->fds.fd[0] = efd;
   } else if (errno == EINVAL || errno == ENOSYS) {
      int fds[2];
      if (!SyncWaitQCreateNonBlockingPipe(fds)) {
         return FALSE;
      }
      queue->fds.fd[0] = fds[0];
      queue->fds.fd[1] = fds[1];
   } else {
      SyncWaitQPanicOnFdLimit(errno);
      return FALSE;
   }
   queue->initialized = 1;
   return TRUE;
}


static char *
SyncWaitQFifoPath(const SyncWaitQ *queue, uint64 generation)
{
   char *path = NULL;

   if (asprintf(&path, "%s.%lx", queue->name, (unsigned long)generation) < 0) {
      return NULL;
   }
   return path;
}


void
SyncWaitQ_Destroy(SyncWaitQ *queue)
{
   if (!queue->initialized) {
      return;
   }
   if (queue->name != NULL) {
      char *path = SyncWaitQFifoPath(queue,
                                     __atomic_load_n(&queue->generation,
                                                     __ATOMIC_ACQUIRE));
      if (path != NULL) {
         Posix_Unlink(path);
         free(path);
      }
      free(queue->name);
      queue->name = NULL;
   } else {
      uint64 pair = SyncWaitQLoadPair(queue);
      for (int i = 0; i < 2; i++) {
         int fd = SyncWaitQPairFd(pair, i);
         if (fd >= 0) {
            close(fd);
         }
      }
   }
   queue->initialized = 0;
}


/* A descriptor that is readable already. */
static int
SyncWaitQSignalledHandle(void)
{
   int fd = SyncWaitQEventfd(1);

   if (fd >= 0) {
      return fd;
   }
   if (errno != EINVAL && errno != ENOSYS) {
      SyncWaitQPanicOnFdLimit(errno);
      return -1;
   }

   int fds[2];
   if (!SyncWaitQCreateNonBlockingPipe(fds)) {
      return -1;
   }
   ssize_t n = write(fds[1], "X", 1);
   close(fds[1]);
   if (n != 1) {
      close(fds[0]);
      return -1;
   }
   return fds[0];
}


int
SyncWaitQ_GetHandle(SyncWaitQ *queue)
{
   int fd;
   char *path = NULL;

   __atomic_store_n(&queue->armed, 1, __ATOMIC_SEQ_CST);
   uint64 generation = __atomic_load_n(&queue->generation, __ATOMIC_SEQ_CST);
   if (syncWaitQAfterGenerationRead != NULL) {
      syncWaitQAfterGenerationRead(queue);
   }

   if (queue->name != NULL) {
      path = SyncWaitQFifoPath(queue, generation);
      if (path == NULL) {
         return -1;
      }
      if (Posix_Mkfifo(path, 0600) != 0 && errno != EEXIST) {
         int err = errno;
         Log_Warning("%s: mkfifo failed, %s (%d)\n", __FUNCTION__,
                     Err_ErrnoToString(err), err);
         free(path);
         return -1;
      }
      fd = Posix_Open(path, O_RDONLY | O_NONBLOCK);
   } else {
      std::lock_guard<std::mutex> guard(syncWaitQCloseLock);
      fd = dup(SyncWaitQPairFd(SyncWaitQLoadPair(queue), 0));
   }
   if (fd < 0) {
      SyncWaitQPanicOnFdLimit(errno);
   }

   if (__atomic_load_n(&queue->generation, __ATOMIC_SEQ_CST) != generation) {
      /* A wake-up came while the handle was made: it may have missed it. */
      if (fd >= 0) {
         close(fd);
      }
      if (path != NULL) {
         Posix_Unlink(path);
      }
      fd = SyncWaitQSignalledHandle();
   }
   free(path);
   return fd;
}


Bool
SyncWaitQ_CloseHandle(SyncWaitQ *queue, int fd)
{
   (void)queue;
   return fd >= 0 && close(fd) == 0;
}


static Bool
SyncWaitQWakeUpNamed(SyncWaitQ *queue)
{
   uint64 generation = __atomic_fetch_add(&queue->generation, 1, __ATOMIC_SEQ_CST);
   char *path = SyncWaitQFifoPath(queue, generation);

   if (path == NULL) {
      return FALSE;
   }
   int fd = Posix_Open(path, O_WRONLY | O_NONBLOCK);
   int err = errno;
   Posix_Unlink(path);
   free(path);
   if (fd < 0) {
      /* No FIFO, or nobody holds it open: nobody to wake. */
      if (err == ENOENT || err == ENXIO) {
         return TRUE;
      }
      Log_Warning("%s: open failed, %s (%d)\n", __FUNCTION__,
                  Err_ErrnoToString(err), err);
      return FALSE;
   }

   ssize_t n = write(fd, "X", 1);
   err = errno;
   close(fd);
   if (n == 1 || (n < 0 && err == EPIPE)) {
      return TRUE;
   }
   if (n < 0) {
      Log_Warning("%s: write failed, %s (%d)\n", __FUNCTION__,
                  Err_ErrnoToString(err), err);
   } else {
      Log_Warning("%s: write failed, %zd bytes written\n", __FUNCTION__, n);
   }
   return FALSE;
}


static Bool
SyncWaitQWakeUpAnon(SyncWaitQ *queue)
{
   int fds[2] = {-1, -1};

   if (queue->usesEventfd) {
      fds[0] = SyncWaitQEventfd(0);
      if (fds[0] < 0) {
         SyncWaitQPanicOnFdLimit(errno);
         int err = errno;
         Log_Warning("%s: eventfd failed, %s (%d)\n", __FUNCTION__,
                     Err_ErrnoToString(err), err);
         return FALSE;
      }
   } else if (!SyncWaitQCreateNonBlockingPipe(fds)) {
      return FALSE;
   }

   uint64 old = __atomic_exchange_n(&queue->fds.pair, SyncWaitQMakePair(fds[0], fds[1]),
                                    __ATOMIC_SEQ_CST);
   __atomic_add_fetch(&queue->generation, 1, __ATOMIC_SEQ_CST);
   int oldRead = SyncWaitQPairFd(old, 0);
   int oldWrite = SyncWaitQPairFd(old, 1);
   Bool ok = TRUE;

   if (queue->usesEventfd) {
      if (eventfd_write(oldRead, 1) != 0) {
         int err = errno;
         Log_Warning("%s: eventfd_write failed, %s (%d)\n", __FUNCTION__,
                     Err_ErrnoToString(err), err);
         ok = FALSE;
      }
   } else {
      ssize_t n = write(oldWrite, "X", 1);
      if (n < 0) {
         int err = errno;
         Log_Warning("%s: write to pipe failed, %s (%d)\n", __FUNCTION__,
                     Err_ErrnoToString(err), err);
         ok = FALSE;
      } else if (n != 1) {
         Log_Warning("%s: write to pipe failed, %zd bytes written\n", __FUNCTION__, n);
         ok = FALSE;
      }
      close(oldWrite);
   }
   {
      /* A handle being made from the old end has its duplicate by now. */
      std::lock_guard<std::mutex> guard(syncWaitQCloseLock);
      close(oldRead);
   }
   return ok;
}


Bool
SyncWaitQ_WakeUp(SyncWaitQ *queue)
{
   if (__atomic_exchange_n(&queue->armed, 0, __ATOMIC_SEQ_CST) == 0) {
      return TRUE;
   }
   return queue->name != NULL ? SyncWaitQWakeUpNamed(queue)
                              : SyncWaitQWakeUpAnon(queue);
}
