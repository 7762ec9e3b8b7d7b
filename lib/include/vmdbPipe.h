/*
 * vmdbPipe.h --
 *
 *    The byte transport of the database pipe.
 *
 *    VmdbPipeBuf is the growable buffer in which a pipe assembles outgoing
 *    messages and collects incoming bytes until a whole message is there.
 *    It defines the framing: a field is its length in lower-case
 *    hexadecimal, one space and exactly that many bytes; a message is any
 *    number of fields followed by one zero byte. A buffer can run its
 *    bytes through deflate (sending side) or inflate (receiving side).
 *
 *    VmdbPipe is the stream pipe on a descriptor or an SSLSocket: a
 *    receive and a send buffer, reads in 4096-byte chunks until a whole
 *    message is buffered, and writes that go on as the descriptor takes
 *    them. It is used by one thread; its reference count is not atomic.
 */

#ifndef VMDB_PIPE_H
#define VMDB_PIPE_H

#include "vmdb.h"
#include "memPool.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The longest message a receiving buffer collects without finding its
 * zero byte; a peer that sends more breaks the pipe.
 */
#define VMDB_PIPEBUF_MAX_MESSAGE ((uint64)64 << 20)

typedef struct VmdbPipeBuf VmdbPipeBuf;


/* Creating and sizing buffers. */

/*
 * A buffer of capacity 1024; with compress the stream deflates (deflate
 * TRUE, a sending buffer) or inflates. NULL when memory or the stream's
 * set-up fails.
 */
VmdbPipeBuf *VmdbPipeBuf_Create(Bool deflate, Bool compress);
void VmdbPipeBuf_Destroy(VmdbPipeBuf *buf);   /* NULL is ignored */
/*
 * Sizes the block for length + 1 bytes and sets length and read position;
 * 'pending' is cleared when the two are equal. FALSE (nothing changed)
 * when the block cannot grow.
 */
Bool VmdbPipeBuf_Reset(VmdbPipeBuf *buf, uint64 readPos, uint64 length);
/* The block size for a need of n bytes. */
uint64 VmdbPipeBuf_CapacityFor(uint64 n);


/* Writing. */

/*
 * Appends count bytes, through the stream when compression is on
 * (endOfMessage selects a sync flush on the sending side). 0, -7 when
 * the block cannot grow, -31 when the stream fails, -32 when a receiving
 * buffer would grow past what any message may need.
 */
VmdbResult VmdbPipeBuf_Append(VmdbPipeBuf *buf, const void *bytes, size_t count,
                              Bool endOfMessage);
/* One field; NULL is written as the empty field "0 ". */
VmdbResult VmdbPipeBuf_WriteStr(VmdbPipeBuf *buf, const char *str);
/* The zero byte that ends a message. */
VmdbResult VmdbPipeBuf_EndMessage(VmdbPipeBuf *buf);


/* Reading. */

/*
 * Appends received bytes and scans the new ones for a zero byte: 0 when
 * a whole message is present, 1 when more bytes are needed, or a
 * failure (-32 when a message grows past VMDB_PIPEBUF_MAX_MESSAGE).
 */
VmdbResult VmdbPipeBuf_AppendReceived(VmdbPipeBuf *buf, const void *bytes,
                                      size_t count);
/*
 * Takes the next field into dest (NUL-terminated). 0 when more fields
 * follow, 1 when the message is consumed and no further whole message is
 * buffered; -23 when the field does not fit size (nothing consumed),
 * -32 for a malformed or short field.
 */
VmdbResult VmdbPipeBuf_ReadStr(VmdbPipeBuf *buf, char *dest, size_t size);
/*
 * The same into a block from pool->alloc (length + 1 bytes); an empty
 * field yields NULL. -7 when the allocation fails.
 */
VmdbResult VmdbPipeBuf_AllocReadStr(VmdbPipeBuf *buf, const MemPool *pool,
                                    char **out);


/* Handing stored bytes to a descriptor in pieces. */

const char *VmdbPipeBuf_ReadPtr(const VmdbPipeBuf *buf);
uint64 VmdbPipeBuf_Remaining(const VmdbPipeBuf *buf);
void VmdbPipeBuf_Skip(VmdbPipeBuf *buf, uint64 count);
/* TRUE when nothing was appended since the buffer was last emptied. */
Bool VmdbPipeBuf_IsEmpty(const VmdbPipeBuf *buf);


/* The stream pipe. */

/* State bits. */
#define VMDB_PIPE_READY   0x1u   /* a whole message is buffered */
#define VMDB_PIPE_IDLE    0x2u   /* no message is being written */
#define VMDB_PIPE_BROKEN  0x4u   /* end of file, I/O or framing failure */

/* Directions of Wait. */
#define VMDB_PIPE_DIR_NONE 0
#define VMDB_PIPE_DIR_SEND 1
#define VMDB_PIPE_DIR_RECV 2

/* Wait modes of Send. */
#define VMDB_PIPE_SEND_NOWAIT     0
#define VMDB_PIPE_SEND_WAIT       1   /* until written */
#define VMDB_PIPE_SEND_WAIT_REPLY 2   /* and a reply message is ready */

#define VMDB_PIPE_WAIT_FOREVER 0xFFFFFFFFu

typedef struct VmdbPipe VmdbPipe;

typedef struct VmdbPipeOps {
   void (*AddRef)(VmdbPipe *pipe);
   /* The last release closes the descriptor or the socket. */
   void (*Release)(VmdbPipe *pipe);
   /* -26 unless the send side is idle. */
   VmdbResult (*WriteStr)(VmdbPipe *pipe, const char *str);
   VmdbResult (*Send)(VmdbPipe *pipe, int waitMode);
   VmdbResult (*WaitForever)(VmdbPipe *pipe, int direction);
   /* -41 after timeoutMs without progress. */
   VmdbResult (*Wait)(VmdbPipe *pipe, int direction, uint32 timeoutMs);
   uint32 (*GetState)(VmdbPipe *pipe);
   /* -26 unless a message is ready; else as VmdbPipeBuf_ReadStr. */
   VmdbResult (*ReadStr)(VmdbPipe *pipe, char *buf, size_t size);
   VmdbResult (*AllocReadStr)(VmdbPipe *pipe, const MemPool *pool, char **out);
   /* direction 0 reading, anything else writing; -1 when there is none. */
   int (*GetPollHandle)(VmdbPipe *pipe, int direction);
   /* 0 when bytes moved, 1 when nothing moved, or a failure. */
   VmdbResult (*Pump)(VmdbPipe *pipe);
} VmdbPipeOps;

struct VmdbPipe {
   const VmdbPipeOps *ops;
};

/*
 * A stream pipe over a descriptor (isSocket FALSE; handle is the
 * descriptor) or an SSLSocket (isSocket TRUE; handle is its address),
 * which the pipe owns from now on and switches to non-blocking mode.
 * The count starts at 0: the creator takes the first reference. NULL
 * when memory runs out (the handle is then left alone).
 */
VmdbPipe *VmdbPipeStreams_Create(uintptr_t handle, Bool isSocket);

#ifdef __cplusplus
}
#endif

#endif /* VMDB_PIPE_H */
