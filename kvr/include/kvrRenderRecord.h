/*
 * kvrRenderRecord.h --
 *
 *    The replay file: the record of the rendering operations performed
 *    while rendering is recorded. "kvr-replay.gz" (one gzip stream) or,
 *    with kvrReplay.useGzip off, "kvr-replay", in the working directory,
 *    earlier files kept as eight numbered copies. The stream is the header
 *    {KVR_REPLAY_MAGIC, KVR_REPLAY_VERSION}, then records framed by two
 *    little-endian u32 words: an SVGA3D command id and the body's length
 *    in words, or 0 and a ReplayRecordType whose body length follows from
 *    the type.
 *
 *    The writer owns the open file: a 128 KiB record buffer, the deflate
 *    stream, flushing, size reports and closing. The recording renderer
 *    writes into it while recording, and the recording state (closed,
 *    open, recording) is requested here and applied by renderer selection
 *    inside a back-end switch. Core thread only.
 */

#ifndef KVR_RENDER_RECORD_H
#define KVR_RENDER_RECORD_H

#include "kvrRecordOps.h"
#include "kvrRenderOps.h"
#include "swb.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KVR_REPLAY_MAGIC   0x27373842u  /* the bytes "B87'" */
#define KVR_REPLAY_VERSION 16u

#define KVR_REPLAY_FILE_NAME    "kvr-replay"
#define KVR_REPLAY_GZ_FILE_NAME "kvr-replay.gz"
#define KVR_REPLAY_COPIES       8

/* The records of the file's own kind; no other type is ever written. */
typedef enum ReplayRecordType {
   ReplayScreens = 0,
   ReplayDevCaps = 3,
   ReplaySurfaceWrite = 4,
   ReplayTimestamp = 5,
   ReplayFenceInsert = 11,
   ReplayFenceDone = 12,
   ReplayDXDefineShader = 13,
   ReplayDXDestroyShader = 14,
   ReplaySetDXContext = 15,
   ReplayDXDefineQuery = 16,
   ReplayDXDestroyQuery = 17,
   ReplayStreamOutputBufferState = 18,
   ReplayAnnotate = 19,
   ReplaySurfaceRead = 20,
   ReplayPalletBlt = 21,
   ReplayStreamOutputTargets = 22,
   ReplaySurfaceUploadSamples = 23,
   ReplaySurfaceDownloadSamples = 24,
   ReplayBasicColorFill = 26,
   ReplayBasicBitBlt = 27,
   ReplayBasicAlphaBlend = 28,
   ReplayApplyColorKey = 29,
   ReplayDXDefineStreamOutput = 30,
   ReplayDXGetStructureCount = 31,
   ReplayBasicStretchBlt = 32,
   ReplayDXGetQueryResult = 33,
   ReplaySurfaceUpload = 34,
   ReplayWindowScaleBlt = 35,
   ReplayCopySubresourceRegion = 48,
   ReplayZeroSurface = 50,
   ReplayChangeMapBltToBGRX = 53,
} ReplayRecordType;

/* The recorder's frame-watcher slot and its deferred-work bit. */
#define KVR_RECORD_FRAME_WATCHER 3u
#define KVR_RECORD_DEFERRED_BIT  4u

/* Recording states. */
#define KVR_RECORD_STATE_CLOSED    0u
#define KVR_RECORD_STATE_OPEN      1u  /* file open, operations not recorded */
#define KVR_RECORD_STATE_RECORDING 2u

/* DX query ids whose type the recorder keeps; results of others are not recorded. */
#define KVR_RECORD_MAX_QUERIES 4096u

/* The recorder's state; the writer sets the fields it owns. */
typedef struct KVRRenderRecordState {
   uint32 currentState;
   uint32 requestedState;
   Bool active;                  /* exactly while recording */
   Bool queryWarned;             /* a result of a query id past the table, this file */
   uint32 fenceSequence;         /* next fence sequence number */
   KVRRecordOpsWriter writer;    /* the encoder's, on this file */
   uint32 queryTypes[KVR_RECORD_MAX_QUERIES]; /* kept across periods */
} KVRRenderRecordState;

/*
 * The handle the recorder's insertFence gives: the installed renderer's
 * own fence and the number the file knows it by. Freed when waited for or
 * found signalled.
 */
typedef struct KVRRecordFence {
   uint64 handle;
   uint32 sequence;
} KVRRecordFence;

/*
 * The recording renderer: while recording, the live table. Each slot
 * records the operation and performs it on the installed renderer through
 * the render-operations core's shadow table. It is never started or
 * stopped: those slots and the reserved ones end the process.
 */
extern const KVRRenderOps KVRRenderRecordOps;

/* Recording requests. Core thread. */
uint32 KVRRenderRecord_GetRequestedState(void);
/* Stores the request and schedules the change as deferred work (bit 4). */
void KVRRenderRecord_RequestState(uint32 state);
Bool KVRRenderRecord_IsChangePending(void);
/*
 * Walks to the requested state through the states between: 1 stops and
 * keeps the file (opening one when closed), 2 opens when closed and
 * starts, 0 stops and closes. Runs inside a back-end switch.
 */
void KVRRenderRecord_ApplyRequestedState(void);
/* Screen listener: while recording, the screens are written again. */
void KVRRenderRecord_OnScreenChange(const SWBScreenInfo *screen, uint32 event);
/* The record-toggle binding's action: a requested 2 becomes 0, any other 2. */
void KVRRenderRecord_ToggleRequest(void);

extern KVRRenderRecordState kvrRenderRecordState;

/*
 * Rotates the earlier files, creates the file (mode 0600, never through a
 * link at its name), writes the header and ReplayDevCaps and starts the
 * encoder; the state becomes open. A file that cannot be created logs a
 * warning and leaves the state closed.
 */
void KVRRenderRecord_Open(void);
/* Flushes, ends the compressed stream, closes the file; the state becomes closed. */
void KVRRenderRecord_Close(void);

/* Appends bytes to the record buffer, flushing it whenever it fills. */
void KVRRenderRecordWrite(const void *bytes, uint32 length);
/* Hands the buffered bytes to the compressor or the file. */
void KVRRenderRecordFlush(void);
/* KVRRenderRecordFlush when kvrReplay.aggressiveFlush is set. */
void KVRRenderRecordFlushIfAggressive(void);
/* The two words 0, type that start a record of the file's own kind. */
void KVRRenderRecordWriteHeader(uint32 type);
/* ReplayTimestamp: microseconds since the file was opened. */
void KVRRenderRecordWriteTimestamp(void);
/* ReplayDevCaps from the device caps of the installed renderer. */
void KVRRenderRecordWriteDevCaps(void);
/* ReplayScreens from the screen list, in ascending screen id. */
void KVRRenderRecordWriteScreens(void);

#ifdef __cplusplus
}
#endif

#endif /* KVR_RENDER_RECORD_H */
