/*
 * kvrRenderRecordInt.h --
 *
 *    The replay writer's own state, for the writer and its tests.
 */

#ifndef KVR_RENDER_RECORD_INT_H
#define KVR_RENDER_RECORD_INT_H

#include <stdio.h>

#include <zlib.h>

#include "kvrRenderRecord.h"

#define KVR_REPLAY_BUFFER_SIZE     131072u  /* the record buffer */
#define KVR_REPLAY_OUT_BUFFER_SIZE 132096u  /* the compressor's output */
#define KVR_REPLAY_FIRST_REPORT    (1ull << 20)
#define KVR_REPLAY_REPORT_STEP     (512ull << 20)

typedef struct KVRReplayWriter {
   FILE *file;
   Bool open;
   Bool compressed;
   Bool aggressive;          /* kvrReplay.aggressiveFlush, read at opening */
   uint64 total;             /* bytes on disk (compressed when compressed) */
   uint64 threshold;         /* the next size report */
   uint8 *buffer;            /* KVR_REPLAY_BUFFER_SIZE */
   uint32 used;
   uint8 *out;               /* KVR_REPLAY_OUT_BUFFER_SIZE, when compressed */
   uint32 outUsed;
   z_stream stream;
   int64 originUs;           /* monotonic time at opening */
} KVRReplayWriter;

extern KVRReplayWriter kvrReplayWriter;

/* The base runtime's NOT_IMPLEMENTED panic, naming the recorder's source. */
[[noreturn]] void KVRRenderRecordNotImplemented(void);

/* The report threshold after one at threshold: doubles up to 1 GiB, then +512 MiB. */
uint64 KVRRenderRecordNextThreshold(uint64 threshold);

#endif /* KVR_RENDER_RECORD_INT_H */
