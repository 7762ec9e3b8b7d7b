/*
 * vmdbPoll.h --
 *
 *    How the database meets the poll loop.
 *
 *    VmdbPoll wraps one poll class set behind a small table of
 *    operations: descriptor callbacks and, for objects made with timers,
 *    timers, all registered with the object's lock. Its reference count is
 *    atomic.
 *
 *    VmdbPipe2 binds a stream pipe to a poll object, so that sends and
 *    receives may complete through poll callbacks: an asynchronous send
 *    or receive that cannot finish at once arms the caller's callback on
 *    the pipe's descriptor, and completion disarms it. It is used by one
 *    thread, the poll loop's.
 *
 *    Both tables begin with AddRef and Release.
 */

#ifndef VMDB_POLL_H
#define VMDB_POLL_H

#include "vmdb.h"
#include "vmdbPipe.h"
#include "pollLoop.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Directions of AddCallback and RemoveCallback. */
#define VMDB_POLL_READ    0x1u
#define VMDB_POLL_WRITE   0x2u
#define VMDB_POLL_ONESHOT 0x100u   /* removed after it ran once */

/* Creation options: give every callback the poll loop's owner mark. */
#define VMDB_POLL_OPT_OWNER_MARK 0x10u

typedef struct VmdbPoll VmdbPoll;

typedef struct VmdbPollOps {
   void (*AddRef)(VmdbPoll *poll);
   void (*Release)(VmdbPoll *poll);
   VmdbResult (*AddCallback)(VmdbPoll *poll, uint32 direction, PollerFunction f,
                             void *data, int fd);
   Bool (*RemoveCallback)(VmdbPoll *poll, uint32 direction, PollerFunction f,
                          void *data);
   /* NULL for objects made without timers. */
   VmdbResult (*AddTimer)(VmdbPoll *poll, PollerFunction f, void *data,
                          int64 delayUS);
   Bool (*RemoveTimer)(VmdbPoll *poll, PollerFunction f, void *data);
   /* Optional: runs f(data) elsewhere; TRUE when it took the call. */
   Bool (*RunElsewhere)(VmdbPoll *poll, PollerFunction f, void *data);
} VmdbPollOps;

struct VmdbPoll {
   const VmdbPollOps *ops;
   PollClassSet classSet;
   uint32 refCount;             /* atomic */
   MXUserRecLock *lock;         /* handed to the poll loop, or NULL */
   uint32 extraFlags;           /* ORed into every registration */
};

/* An object without timers, lock or options; NULL when memory runs out. */
VmdbPoll *VmdbPoll_Create(PollClassSet classSet);
/*
 * The first call of the process installs the default poll implementation;
 * every call answers an object on class set 1 with timers.
 */
VmdbPoll *VmdbPoll_CreateDefault(void);
VmdbPoll *VmdbPoll_CreateEx(PollClassSet classSet, Bool timers, uint32 options,
                            MXUserRecLock *lock);
/*
 * Runs the poll loop of class 0 for at most *ms milliseconds and stores
 * what is left of the time (never below 0).
 */
void VmdbPoll_Sleep(int32 *ms);


/* The pipe bound to a poll object. */

/* State bits of GetState, beside the stream pipe's own. */
#define VMDB_PIPE2_UNSENT     0x08u   /* fields written, not yet sent */
#define VMDB_PIPE2_RECV_ARMED 0x10u
#define VMDB_PIPE2_SEND_ARMED 0x20u

/* Directions of CheckIOCompletion. */
#define VMDB_PIPE2_SEND 0
#define VMDB_PIPE2_RECV 1

typedef struct VmdbPipe2 VmdbPipe2;

typedef struct VmdbPipe2Ops {
   void (*AddRef)(VmdbPipe2 *pipe);
   /* The last release disarms both callbacks and drops pipe and poll object. */
   void (*Release)(VmdbPipe2 *pipe);
   VmdbResult (*WriteStr)(VmdbPipe2 *pipe, const char *str);
   VmdbResult (*ReadStr)(VmdbPipe2 *pipe, char *buf, size_t size);
   VmdbResult (*AllocReadStr)(VmdbPipe2 *pipe, const MemPool *pool, char **out);
   VmdbResult (*Send)(VmdbPipe2 *pipe, uint32 timeoutMs);
   VmdbResult (*WaitRecv)(VmdbPipe2 *pipe, uint32 timeoutMs);
   /* 0 when all was written, 1 when cb is armed, or a failure. */
   VmdbResult (*SendAsync)(VmdbPipe2 *pipe, PollerFunction cb, void *data);
   /* 0 when a message is ready, 1 when cb is armed, or a failure. */
   VmdbResult (*RecvAsync)(VmdbPipe2 *pipe, PollerFunction cb, void *data);
   /* 0 complete, 1 still pending, or a failure. */
   VmdbResult (*CheckIOCompletion)(VmdbPipe2 *pipe, int direction);
   VmdbResult (*FlushSend)(VmdbPipe2 *pipe, uint32 timeoutMs);
   uint32 (*GetState)(VmdbPipe2 *pipe);
} VmdbPipe2Ops;

struct VmdbPipe2 {
   const VmdbPipe2Ops *ops;
};

/*
 * An adapter holding a reference on both; its own count starts at 0.
 * NULL when memory runs out.
 */
VmdbPipe2 *VmdbPipe2_Create(VmdbPipe *pipe, VmdbPoll *poll);

#ifdef __cplusplus
}
#endif

#endif /* VMDB_POLL_H */
