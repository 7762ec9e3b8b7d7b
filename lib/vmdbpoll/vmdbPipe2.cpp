/*
 * vmdbPipe2.cpp --
 *
 *    The pipe adapter: a stream pipe bound to a poll object. At most one
 *    send and one receive callback are armed at a time; each is armed by
 *    its asynchronous call and disarmed by the completion that finds its
 *    side done, or by the last release.
 */

#include <stdlib.h>

#include "log.h"
#include "vmdbPoll.h"

namespace {

// Presents a stream pipe and a poll object as one object with an operation table. Written text
// goes straight to the pipe, and the send operations then push it out. The blocking calls wait on
// the pipe itself. The asynchronous ones register a callback with the poll object only when the
// pipe is not done yet, and the caller answers that callback with CheckIOCompletion. Pumps and
// waits end in a shared completion step, which reads the pipe's state and removes the callbacks
// whose side has finished.
struct VmdbPipe2OnPipe {
   VmdbPipe2 base;              /* first: the operation table */
   VmdbPipe *pipe;
   VmdbPoll *poll;
   // Set by a successful WriteStr and cleared by Send and SendAsync; callers see it as
   // VMDB_PIPE2_UNSENT in the state.
   uint8 unsent;
   // Non-NULL exactly while the write callback is registered. The pair sendCb and sendData must
   // stay as it was registered, because RemoveCallback is given the same two values.
   PollerFunction sendCb;
   void *sendData;
   // The same rule for the read side: NULL means that nothing is armed and RecvAsync may register
   // a callback.
   PollerFunction recvCb;
   void *recvData;
   uint32 refCount;
};

inline VmdbPipe2OnPipe *
Adapter(VmdbPipe2 *p)
{
   // The cast holds because base is the first member, so both pointers have the same address. The
   // pointer must be one that VmdbPipe2_Create returned.
   return (VmdbPipe2OnPipe *)p;
}

}


static uint32
VmdbPipe2PipeState(VmdbPipe2OnPipe *a)
{
   return a->pipe->ops->GetState(a->pipe);
}


/* Disarms the callbacks whose side is done; -14 when the pipe is broken. */
static VmdbResult
VmdbPipe2Complete(VmdbPipe2OnPipe *a)
{
   // One snapshot decides both sides, so a pump made for receiving also disarms a send that has
   // become idle, and the reverse.
   uint32 state = VmdbPipe2PipeState(a);

   if (a->sendCb != NULL && (state & VMDB_PIPE_IDLE)) {
      a->poll->ops->RemoveCallback(a->poll, VMDB_POLL_WRITE, a->sendCb, a->sendData);
      a->sendCb = NULL;
      a->sendData = NULL;
   }
   if (a->recvCb != NULL && (state & VMDB_PIPE_READY)) {
      a->poll->ops->RemoveCallback(a->poll, VMDB_POLL_READ, a->recvCb, a->recvData);
      a->recvCb = NULL;
      a->recvData = NULL;
   }
   return (state & VMDB_PIPE_BROKEN) ? VMDB_E_PIPE_BROKEN : VMDB_S_OK;
}


static void
VmdbPipe2AddRef(VmdbPipe2 *p)
{
   Adapter(p)->refCount++;
}


static void
VmdbPipe2Release(VmdbPipe2 *p)
{
   VmdbPipe2OnPipe *a = Adapter(p);

   if (a->refCount > 1) {
      a->refCount--;
      return;
   }
   // The callbacks go first: the poll loop must not keep watching a handle of the pipe, or hold
   // the callers' data, once the references below are given up.
   if (a->sendCb != NULL) {
      a->poll->ops->RemoveCallback(a->poll, VMDB_POLL_WRITE, a->sendCb, a->sendData);
   }
   if (a->recvCb != NULL) {
      a->poll->ops->RemoveCallback(a->poll, VMDB_POLL_READ, a->recvCb, a->recvData);
   }
   a->pipe->ops->Release(a->pipe);
   a->poll->ops->Release(a->poll);
   free(a);
}


static VmdbResult
VmdbPipe2WriteStr(VmdbPipe2 *p, const char *str)
{
   VmdbPipe2OnPipe *a = Adapter(p);
   VmdbResult ret = a->pipe->ops->WriteStr(a->pipe, str);

   if (ret >= 0) {
      a->unsent = 1;
   }
   return ret;
}


static VmdbResult
VmdbPipe2ReadStr(VmdbPipe2 *p, char *buf, size_t size)
{
   VmdbPipe2OnPipe *a = Adapter(p);

   return a->pipe->ops->ReadStr(a->pipe, buf, size);
}


static VmdbResult
VmdbPipe2AllocReadStr(VmdbPipe2 *p, const MemPool *pool, char **out)
{
   VmdbPipe2OnPipe *a = Adapter(p);

   return a->pipe->ops->AllocReadStr(a->pipe, pool, out);
}


/* The first failure of an operation, else what completing answers. */
static VmdbResult
VmdbPipe2Finish(VmdbPipe2OnPipe *a, VmdbResult ret)
{
   // Completion runs even when the operation failed, so that a finished side never stays armed. If
   // a wait succeeds but the pipe is broken, the answer is VMDB_E_PIPE_BROKEN; if the wait itself
   // failed, its own error wins. A positive success code is not passed on.
   VmdbResult done = VmdbPipe2Complete(a);

   return ret < 0 ? ret : done;
}


static VmdbResult
VmdbPipe2Send(VmdbPipe2 *p, uint32 timeoutMs)
{
   VmdbPipe2OnPipe *a = Adapter(p);
   VmdbResult ret = a->pipe->ops->Send(a->pipe, VMDB_PIPE_SEND_NOWAIT);

   if (ret >= 0) {
      // The send was started without waiting, so the time limit applies to this wait alone.
      ret = a->pipe->ops->Wait(a->pipe, VMDB_PIPE_DIR_SEND, timeoutMs);
   }
   a->unsent = 0;
   return VmdbPipe2Finish(a, ret);
}


static VmdbResult
VmdbPipe2WaitRecv(VmdbPipe2 *p, uint32 timeoutMs)
{
   VmdbPipe2OnPipe *a = Adapter(p);

   return VmdbPipe2Finish(a, a->pipe->ops->Wait(a->pipe, VMDB_PIPE_DIR_RECV,
                                                 timeoutMs));
}


// VMDB_S_OK means that all was sent at once and cb will not be called; VMDB_S_FALSE means that cb
// is armed. A second call while one is armed gets VMDB_E_IN_PROGRESS and sends nothing.
static VmdbResult
VmdbPipe2SendAsync(VmdbPipe2 *p, PollerFunction cb, void *data)
{
   VmdbPipe2OnPipe *a = Adapter(p);

   if (cb == NULL) {
      return VMDB_E_INVALID_ARG;
   }
   if (a->sendCb != NULL) {
      return VMDB_E_IN_PROGRESS;
   }
   VmdbResult ret = a->pipe->ops->Send(a->pipe, VMDB_PIPE_SEND_NOWAIT);
   a->unsent = 0;
   if (ret < 0) {
      return ret;
   }
   if (VmdbPipe2PipeState(a) & VMDB_PIPE_IDLE) {
      return VMDB_S_OK;
   }
   ret = a->poll->ops->AddCallback(a->poll, VMDB_POLL_WRITE, cb, data,
                                   a->pipe->ops->GetPollHandle(a->pipe, 1));
   if (ret < 0) {
      return ret;
   }
   // Recorded only after registration succeeded; otherwise a later completion would remove a
   // callback that the poll loop never had.
   a->sendCb = cb;
   a->sendData = data;
   return VMDB_S_FALSE;
}


static VmdbResult
VmdbPipe2RecvAsync(VmdbPipe2 *p, PollerFunction cb, void *data)
{
   VmdbPipe2OnPipe *a = Adapter(p);

   if (cb == NULL) {
      return VMDB_E_INVALID_ARG;
   }
   if (a->recvCb != NULL) {
      return VMDB_E_IN_PROGRESS;
   }
   // Pumps before arming, since a message may be complete already. In that case the caller gets
   // VMDB_S_OK and reads it without a callback.
   VmdbResult ret = VmdbPipe2Finish(a, a->pipe->ops->Pump(a->pipe));
   if (ret < 0) {
      return ret;
   }
   if (VmdbPipe2PipeState(a) & VMDB_PIPE_READY) {
      return VMDB_S_OK;
   }
   ret = a->poll->ops->AddCallback(a->poll, VMDB_POLL_READ, cb, data,
                                   a->pipe->ops->GetPollHandle(a->pipe, 0));
   if (ret < 0) {
      return ret;
   }
   a->recvCb = cb;
   a->recvData = data;
   return VMDB_S_FALSE;
}


static VmdbResult
VmdbPipe2CheckIOCompletion(VmdbPipe2 *p, int direction)
{
   VmdbPipe2OnPipe *a = Adapter(p);
   // Any direction other than VMDB_PIPE2_SEND is taken as receive.
   bool send = direction == VMDB_PIPE2_SEND;

   if ((send ? a->sendCb : a->recvCb) == NULL) {
      Log_Warning("%s: %s completion signaled but no callback is registered\n",
                  "VmdbPipe2OnPipe_CheckIOCompletion", send ? "send" : "recv");
      return VMDB_S_FALSE;
   }
   VmdbResult ret = VmdbPipe2Finish(a, a->pipe->ops->Pump(a->pipe));
   if (ret < 0) {
      return ret;
   }
   // The state is asked again here, because completing has cleared the callback fields and they no
   // longer tell whether this side was done. VMDB_S_FALSE leaves the callback armed for the next
   // event.
   uint32 awaited = send ? VMDB_PIPE_IDLE : VMDB_PIPE_READY;
   return (VmdbPipe2PipeState(a) & awaited) ? VMDB_S_OK : VMDB_S_FALSE;
}


static VmdbResult
VmdbPipe2FlushSend(VmdbPipe2 *p, uint32 timeoutMs)
{
   VmdbPipe2OnPipe *a = Adapter(p);

   // Only an armed asynchronous send is waited for; text that was written but not yet sent does
   // not count.
   if (a->sendCb == NULL) {
      return VMDB_S_OK;
   }
   return VmdbPipe2Finish(a, a->pipe->ops->Wait(a->pipe, VMDB_PIPE_DIR_SEND,
                                                 timeoutMs));
}


static uint32
VmdbPipe2GetState(VmdbPipe2 *p)
{
   VmdbPipe2OnPipe *a = Adapter(p);
   uint32 state = VmdbPipe2PipeState(a);

   // Adds the adapter's own bits to those of the pipe, so the two sets of bits must not overlap.
   if (a->unsent) {
      state |= VMDB_PIPE2_UNSENT;
   }
   if (a->recvCb != NULL) {
      state |= VMDB_PIPE2_RECV_ARMED;
   }
   if (a->sendCb != NULL) {
      state |= VMDB_PIPE2_SEND_ARMED;
   }
   return state;
}


static const VmdbPipe2Ops vmdbPipe2OnPipeOps = {
   VmdbPipe2AddRef,
   VmdbPipe2Release,
   VmdbPipe2WriteStr,
   VmdbPipe2ReadStr,
   VmdbPipe2AllocReadStr,
   VmdbPipe2Send,
   VmdbPipe2WaitRecv,
   VmdbPipe2SendAsync,
   VmdbPipe2RecvAsync,
   VmdbPipe2CheckIOCompletion,
   VmdbPipe2FlushSend,
   VmdbPipe2GetState,
};


VmdbPipe2 *
VmdbPipe2_Create(VmdbPipe *pipe, VmdbPoll *poll)
{
   VmdbPipe2OnPipe *a = (VmdbPipe2OnPipe *)calloc(1, sizeof *a);

   if (a == NULL) {
      return NULL;
   }
   a->base.ops = &vmdbPipe2OnPipeOps;
   a->pipe = pipe;
   a->poll = poll;
   // The adapter takes its own references, which its destruction gives back; the caller still owns
   // the ones it came with.
   pipe->ops->AddRef(pipe);
   poll->ops->AddRef(poll);
   return &a->base;
}
