/*
 * kvrRecordOps.h --
 *
 *    The encoder of render operations into replay records: a writer
 *    record of two callbacks (it knows nothing of files or compression),
 *    the DX context the following DX command records belong to, and the
 *    primitives every encoder writes through.
 */

#ifndef KVR_RECORD_OPS_H
#define KVR_RECORD_OPS_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Appends bytes to the replay stream. */
typedef void (*KVRRecordOpsWriteFn)(const void *bytes, uint32 length);
/* Pushes what was appended on towards the disk. */
typedef void (*KVRRecordOpsFlushFn)(void);

typedef struct KVRRecordOpsCallbacks {
   KVRRecordOpsWriteFn write;
   KVRRecordOpsFlushFn flush;   /* NULL: records are not flushed one by one */
} KVRRecordOpsCallbacks;

typedef struct KVRRecordOpsWriter {
   KVRRecordOpsWriteFn write;
   KVRRecordOpsFlushFn flush;   /* optional; after every top-level record */
   uint32 currentDXContext;     /* of the last ReplaySetDXContext, ~0 none */
   uint32 nesting;              /* > 0 inside a compound record: no flush */
} KVRRecordOpsWriter;

/* Clears writer and takes the callbacks; no DX context, no nesting. */
void KVRRecordOps_Init(KVRRecordOpsWriter *writer,
                       const KVRRecordOpsCallbacks *callbacks);
void KVRRecordOps_Exit(KVRRecordOpsWriter *writer);

/*
 * An SVGA3D command record: id, bytes / 4 (the body's length in words),
 * then the body; then the flush rule.
 */
void KVRRecordOpsEmit(KVRRecordOpsWriter *writer, uint32 id,
                      const void *body, uint32 bytes);

/*
 * The two words 0 and type that start a record of the replay file's own
 * kind. The caller writes the body through writer->write and then
 * KVRRecordOpsFlushRecord.
 */
void KVRRecordOpsEmitPrivate(KVRRecordOpsWriter *writer, uint32 type);

/* The flush rule: flush when a flush is set and no compound record is open. */
void KVRRecordOpsFlushRecord(KVRRecordOpsWriter *writer);

/*
 * ReplaySetDXContext {cid} (never flushed by itself); cid becomes the
 * current DX context.
 */
void KVRRecordOpsSetDXContext(KVRRecordOpsWriter *writer, uint32 cid);

#ifdef __cplusplus
}
#endif

#endif /* KVR_RECORD_OPS_H */
