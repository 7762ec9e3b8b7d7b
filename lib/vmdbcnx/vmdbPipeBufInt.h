/*
 * vmdbPipeBufInt.h --
 *
 *    The pipe buffer's record, for the stream pipe and the tests.
 */

#ifndef VMDB_PIPEBUF_INT_H
#define VMDB_PIPEBUF_INT_H

#include <zlib.h>

#include "vmdbPipe.h"

/*
 * The zlib stream's output always describes the free tail of the block
 * (data + length, capacity - length). The block keeps at least one byte
 * past the stored ones, where the parser puts a terminator.
 */
struct VmdbPipeBuf {
   char *data;
   uint64 capacity;
   uint64 length;
   uint64 pending;     /* appended since the buffer was last emptied */
   uint64 readPos;
   z_stream stream;
   uint8 deflate;      /* a sending buffer */
   uint8 compress;
   uint8 streamEnded;  /* the inflated stream reached its end */
};

#endif /* VMDB_PIPEBUF_INT_H */
