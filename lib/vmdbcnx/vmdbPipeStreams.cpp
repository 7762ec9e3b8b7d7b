/*
 * vmdbPipeStreams.cpp --
 *
 *    The stream pipe: database messages over a byte stream. Reads go in
 *    4096-byte chunks into the receive buffer until it holds a whole
 *    message; a finished message leaves the send buffer as the descriptor
 *    takes it, and while bytes of it remain no new field may be written.
 *    End of file, an I/O error or a framing error leaves the pipe broken
 *    for good.
 */

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>

#include "err.h"
#include "hostinfo.h"
#include "log.h"
#include "ovl.h"
#include "vmdbPipeBufInt.h"

namespace {

// Moves framed messages between two buffers and an overlapped I/O handle, and offers this to
// callers through the operation table near the end. Three bits in state steer it: fields may be
// written while IDLE is set and read while READY is set, and BROKEN is never cleared once set. A
// sender calls WriteStr for each field and then Send, which ends the message and starts writing.
// Pump carries on whatever could not finish at once, in both directions, and Wait repeats Pump
// around poll until the awaited bit appears.
constexpr size_t kChunkSize = 4096;
constexpr uint32 kSendWaitMs = 180000;
constexpr int kPollSliceMs = 100;

struct VmdbPipeStreams {
   VmdbPipe base;               /* first: the operation table */
   uint32 refCount;
   OvlHandle *ovl;
   uint32 state;
   // Set while a started read has not completed; the next read step then asks Ovl_Check for its
   // result instead of starting another.
   uint8 readPending;
   // Lives in the record, not on the stack, because a pending read outlasts the call that handed
   // this address to Ovl_Start.
   char chunk[kChunkSize];
   VmdbPipeBuf *recvBuf;
   VmdbPipeBuf *sendBuf;
};

// The cast holds only while base stays the first member, so that both pointers have the same
// address.
inline VmdbPipeStreams *
Streams(VmdbPipe *pipe)
{
   return (VmdbPipeStreams *)pipe;
}

}


/*
 * Reports a failed transfer once, breaks the pipe and answers result. A
 * failed write first drains what the peer has sent, so that a last
 * message before its disconnect is not lost.
 */
static VmdbResult VmdbPipeStreamsReadSide(VmdbPipeStreams *p);

static VmdbResult
VmdbPipeStreamsOvlError(VmdbPipeStreams *p, OvlStatus status, VmdbResult result,
                        const char *what)
{
   // Taken before draining and logging, since either may change errno before it is reported.
   int savedErrno = errno;

   if (result == VMDB_E_PIPE_WRITE_FAILED) {
      Log_Warning("%s: write failed, draining reads\n", __FUNCTION__);
      // Must come before BROKEN is set, because the read side refuses a broken pipe. It cannot
      // recurse further: a failing read comes back here with VMDB_E_PIPE_READ_FAILED, which skips
      // this branch.
      VmdbPipeStreamsReadSide(p);
   }
   if (status == OVL_STATUS_EOF) {
      Log_Warning("%s %s: OVL_STATUS_EOF (remote disconnect)\n", __FUNCTION__,
                  what);
   } else {
      Log_Warning("%s %s: (%d) %s.\n", __FUNCTION__, what, savedErrno,
                  Err_ErrnoToString(savedErrno));
   }
   p->state |= VMDB_PIPE_BROKEN;
   return result;
}


/* Reads until a message is ready or the descriptor would block. */
static VmdbResult
VmdbPipeStreamsReadSide(VmdbPipeStreams *p)
{
   bool moved = false;

   if (p->state & VMDB_PIPE_BROKEN) {
      return VMDB_E_PIPE_BROKEN;
   }
   // Stops at the first chunk that completes a message, so no more is read until the reader has
   // used up the whole messages in the buffer. That keeps the receive buffer from growing with
   // messages nobody has taken yet.
   while (!(p->state & VMDB_PIPE_READY)) {
      size_t count = 0;
      OvlStatus status =
         p->readPending ? Ovl_Check(p->ovl, OVL_DIR_READ, &count)
                        : Ovl_Start(p->ovl, OVL_DIR_READ, p->chunk, kChunkSize, &count);
      if (status == OVL_STATUS_PENDING) {
         p->readPending = 1;
         break;
      }
      if (status != OVL_STATUS_DONE) {
         p->readPending = 0;
         return VmdbPipeStreamsOvlError(p, status, VMDB_E_PIPE_READ_FAILED,
                                        "Couldn't read");
      }
      p->readPending = 0;
      moved = true;
      VmdbResult ret = VmdbPipeBuf_AppendReceived(p->recvBuf, p->chunk, count);
      if (ret < 0) {
         p->state |= VMDB_PIPE_BROKEN;
         return ret;
      }
      if (ret == VMDB_S_OK) {
         p->state |= VMDB_PIPE_READY;
      }
   }
   // VMDB_S_OK means that a read completed, not that a message is ready; callers look at READY for
   // that.
   return moved ? VMDB_S_OK : VMDB_S_FALSE;
}


/* The send buffer is all written: the send side is idle again. */
static void
VmdbPipeStreamsSendDone(VmdbPipeStreams *p)
{
   // Resetting to 0, 0 also zeroes the buffer's pending count, which is how a later Send with no
   // new fields finds nothing to do.
   VmdbPipeBuf_Reset(p->sendBuf, 0, 0);
   p->state |= VMDB_PIPE_IDLE;
}


/*
 * Writes from the send buffer until it is empty or the descriptor would
 * block. 0, or the failure.
 */
static VmdbResult
VmdbPipeStreamsWriteOut(VmdbPipeStreams *p, const char *what)
{
   // A short write only advances the read position. The field "abc" is framed as "3 abc" plus a
   // zero byte, 6 bytes; if 4 are taken, Skip leaves 2 and the loop offers those next.
   while (VmdbPipeBuf_Remaining(p->sendBuf) > 0) {
      size_t count = 0;
      OvlStatus status =
         Ovl_Start(p->ovl, OVL_DIR_WRITE, (void *)VmdbPipeBuf_ReadPtr(p->sendBuf),
                   (size_t)VmdbPipeBuf_Remaining(p->sendBuf), &count);
      if (status == OVL_STATUS_PENDING) {
         // Clearing IDLE keeps WriteStr from appending to a buffer whose bytes are still going
         // out, and tells Pump that there is a write to finish.
         p->state &= ~VMDB_PIPE_IDLE;
         return VMDB_S_OK;
      }
      if (status != OVL_STATUS_DONE) {
         return VmdbPipeStreamsOvlError(p, status, VMDB_E_PIPE_WRITE_FAILED, what);
      }
      if (count == 0) {
         /* Nothing taken and no error: try again when writable. */
         p->state &= ~VMDB_PIPE_IDLE;
         return VMDB_S_OK;
      }
      VmdbPipeBuf_Skip(p->sendBuf, count);
   }
   VmdbPipeStreamsSendDone(p);
   return VMDB_S_OK;
}


static VmdbResult
VmdbPipeStreamsPump(VmdbPipe *pipe)
{
   VmdbPipeStreams *p = Streams(pipe);
   VmdbResult readResult = VmdbPipeStreamsReadSide(p);

   // With IDLE set there is no write to finish, so the read result is the whole answer.
   if (readResult < 0 || (p->state & VMDB_PIPE_IDLE)) {
      return readResult;
   }

   size_t count = 0;
   OvlStatus status = Ovl_Check(p->ovl, OVL_DIR_WRITE, &count);
   if (status == OVL_STATUS_PENDING) {
      return readResult;
   }
   // OVL_STATUS_IDLE is accepted as well as DONE: WriteOut can leave bytes behind with no write in
   // flight, after one that took nothing.
   if (status != OVL_STATUS_DONE && status != OVL_STATUS_IDLE) {
      return VmdbPipeStreamsOvlError(p, status, VMDB_E_PIPE_WRITE_FAILED,
                                     "Couldn't complete write");
   }
   // Accounts for the write that was pending, so WriteOut starts at the first byte not yet taken.
   VmdbPipeBuf_Skip(p->sendBuf, count);
   VmdbResult ret = VmdbPipeStreamsWriteOut(p, "Couldn't complete write");
   return ret < 0 ? ret : VMDB_S_OK;
}


static void
VmdbPipeStreamsAddRef(VmdbPipe *pipe)
{
   Streams(pipe)->refCount++;
}


static void
VmdbPipeStreamsRelease(VmdbPipe *pipe)
{
   VmdbPipeStreams *p = Streams(pipe);

   // A new pipe starts with a count of 0, so a count of 0 or 1 both lead to destruction.
   if (p->refCount > 1) {
      p->refCount--;
      return;
   }
   // Goes before the buffers, since a pending operation was given addresses inside the send buffer
   // and chunk.
   Ovl_Destroy(p->ovl);
   VmdbPipeBuf_Destroy(p->recvBuf);
   VmdbPipeBuf_Destroy(p->sendBuf);
   free(p);
}


static VmdbResult
VmdbPipeStreamsWriteStr(VmdbPipe *pipe, const char *str)
{
   VmdbPipeStreams *p = Streams(pipe);

   if (p->state & VMDB_PIPE_BROKEN) {
      return VMDB_E_PIPE_BROKEN;
   }
   if (!(p->state & VMDB_PIPE_IDLE)) {
      return VMDB_E_PIPE_WOULD_BLOCK;
   }
   VmdbResult ret = VmdbPipeBuf_WriteStr(p->sendBuf, str);
   if (ret < 0) {
      // The length prefix may already be stored without its text, and such a half field cannot be
      // taken back.
      p->state |= VMDB_PIPE_BROKEN;
   }
   return ret;
}


static VmdbResult
VmdbPipeStreamsWait(VmdbPipe *pipe, int direction, uint32 timeoutMs)
{
   VmdbPipeStreams *p = Streams(pipe);
   uint32 awaited;
   uint32 ovlDir;

   switch (direction) {
   case VMDB_PIPE_DIR_SEND:
      awaited = VMDB_PIPE_IDLE;
      ovlDir = OVL_DIR_WRITE;
      break;
   case VMDB_PIPE_DIR_RECV:
      awaited = VMDB_PIPE_READY;
      ovlDir = OVL_DIR_READ;
      break;
   default:
      return VMDB_S_OK;
   }

   int64 start = Hostinfo_MonotonicTimeNS();
   for (;;) {
      if (p->state & awaited) {
         return VMDB_S_OK;
      }
      if (p->state & VMDB_PIPE_BROKEN) {
         return VMDB_E_PIPE_BROKEN;
      }
      // Checked before polling, so even a timeout of 0 normally gets one poll and one Pump: 0
      // elapsed is not greater than 0.
      int64 elapsedMs = (Hostinfo_MonotonicTimeNS() - start) / 1000000;
      if (elapsedMs > (int64)timeoutMs) {
         return VMDB_E_TIMEOUT;
      }
      struct pollfd pfd;
      Ovl_GetPollHandle(p->ovl, ovlDir, &pfd.fd);
      pfd.events = ovlDir == OVL_DIR_WRITE ? POLLOUT : POLLIN;
      // The result is ignored because Pump finds out for itself what can move; the short slice
      // only bounds the pause between looks at the state and the clock.
      pfd.revents = 0;
      (void)poll(&pfd, 1, kPollSliceMs);

      VmdbResult ret = VmdbPipeStreamsPump(pipe);
      if (ret < 0) {
         return ret;
      }
      if (ret == VMDB_S_OK) {
         // Progress restarts the clock, so timeoutMs limits the time since Pump last answered
         // VMDB_S_OK, not the whole wait.
         start = Hostinfo_MonotonicTimeNS();
      }
   }
}


static VmdbResult
VmdbPipeStreamsWaitForever(VmdbPipe *pipe, int direction)
{
   return VmdbPipeStreamsWait(pipe, direction, VMDB_PIPE_WAIT_FOREVER);
}


static VmdbResult
VmdbPipeStreamsSend(VmdbPipe *pipe, int waitMode)
{
   VmdbPipeStreams *p = Streams(pipe);

   if (p->state & VMDB_PIPE_BROKEN) {
      return VMDB_E_PIPE_BROKEN;
   }
   // Tested before IDLE: an unfinished message still counts as pending and gives
   // VMDB_E_PIPE_WOULD_BLOCK below, while a drained buffer succeeds without sending an empty
   // message.
   if (VmdbPipeBuf_IsEmpty(p->sendBuf)) {
      return VMDB_S_OK;
   }
   if (!(p->state & VMDB_PIPE_IDLE)) {
      return VMDB_E_PIPE_WOULD_BLOCK;
   }
   VmdbResult ret = VmdbPipeBuf_EndMessage(p->sendBuf);
   if (ret < 0) {
      p->state |= VMDB_PIPE_BROKEN;
      return ret;
   }
   ret = VmdbPipeStreamsWriteOut(p, "Couldn't initiate write");
   // Without waiting, success may still leave bytes in the send buffer; later Pump calls write
   // them.
   if (ret < 0 || waitMode == VMDB_PIPE_SEND_NOWAIT) {
      return ret;
   }
   ret = VmdbPipeStreamsWait(pipe, VMDB_PIPE_DIR_SEND, kSendWaitMs);
   if (ret < 0 || waitMode != VMDB_PIPE_SEND_WAIT_REPLY) {
      return ret;
   }
   // Any whole message satisfies this, including one that was buffered before the send.
   ret = VmdbPipeStreamsWait(pipe, VMDB_PIPE_DIR_RECV, kSendWaitMs);
   return ret > 0 ? VMDB_S_OK : ret;
}


static uint32
VmdbPipeStreamsGetState(VmdbPipe *pipe)
{
   return Streams(pipe)->state;
}


/* After a field was taken: the last field of the last message clears READY. */
static VmdbResult
VmdbPipeStreamsAfterRead(VmdbPipeStreams *p, VmdbResult ret)
{
   if (ret == VMDB_S_FALSE) {
      // VMDB_S_FALSE says that the message ended and no other whole one is stored. If a second one
      // is already there, the buffer answers VMDB_S_OK and READY stays set.
      p->state &= ~VMDB_PIPE_READY;
   } else if (ret < 0 && ret != VMDB_E_BUFFER_TOO_SMALL) {
      // A destination that is too small is spared because the read position has not moved, so the
      // same field can be read again with more room.
      p->state |= VMDB_PIPE_BROKEN;
   }
   return ret;
}


static VmdbResult
VmdbPipeStreamsReadStr(VmdbPipe *pipe, char *buf, size_t size)
{
   VmdbPipeStreams *p = Streams(pipe);

   // BROKEN is not tested, so messages received before the pipe broke can still be read.
   if (!(p->state & VMDB_PIPE_READY)) {
      return VMDB_E_PIPE_WOULD_BLOCK;
   }
   return VmdbPipeStreamsAfterRead(p, VmdbPipeBuf_ReadStr(p->recvBuf, buf, size));
}


static VmdbResult
VmdbPipeStreamsAllocReadStr(VmdbPipe *pipe, const MemPool *pool, char **out)
{
   VmdbPipeStreams *p = Streams(pipe);

   if (!(p->state & VMDB_PIPE_READY)) {
      *out = NULL;
      return VMDB_E_PIPE_WOULD_BLOCK;
   }
   return VmdbPipeStreamsAfterRead(p, VmdbPipeBuf_AllocReadStr(p->recvBuf, pool,
                                                                out));
}


static int
VmdbPipeStreamsGetPollHandle(VmdbPipe *pipe, int direction)
{
   int fd = -1;

   Ovl_GetPollHandle(Streams(pipe)->ovl, direction == 0 ? OVL_DIR_READ : OVL_DIR_WRITE,
                     &fd);
   return fd;
}


static const VmdbPipeOps vmdbPipeStreamsOps = {
   VmdbPipeStreamsAddRef,
   VmdbPipeStreamsRelease,
   VmdbPipeStreamsWriteStr,
   VmdbPipeStreamsSend,
   VmdbPipeStreamsWaitForever,
   VmdbPipeStreamsWait,
   VmdbPipeStreamsGetState,
   VmdbPipeStreamsReadStr,
   VmdbPipeStreamsAllocReadStr,
   VmdbPipeStreamsGetPollHandle,
   VmdbPipeStreamsPump,
};


VmdbPipe *
VmdbPipeStreams_Create(uintptr_t handle, Bool isSocket)
{
   VmdbPipeStreams *p = (VmdbPipeStreams *)calloc(1, sizeof *p);

   if (p == NULL) {
      return NULL;
   }
   p->base.ops = &vmdbPipeStreamsOps;
   p->state = VMDB_PIPE_IDLE;
   p->recvBuf = VmdbPipeBuf_Create(FALSE, FALSE);
   p->sendBuf = VmdbPipeBuf_Create(TRUE, FALSE);
   // Ovl_Create comes last, so no failure path has a handle to destroy; a buffer that was not
   // created is NULL, which Destroy accepts.
   if (p->recvBuf == NULL || p->sendBuf == NULL ||
       Ovl_Create(handle, isSocket ? OVL_KIND_SOCKET : OVL_KIND_FD, &p->ovl) !=
          OVL_STATUS_DONE) {
      VmdbPipeBuf_Destroy(p->recvBuf);
      VmdbPipeBuf_Destroy(p->sendBuf);
      free(p);
      return NULL;
   }
   return &p->base;
}
