/*
 * kvrRecordOps.cpp --
 *
 *    The writer record of the render-operation encoder and the primitives
 *    every encoder writes through.
 */

#include <string.h>

#include "kvrRecordOps.h"
#include "kvrRenderRecord.h"

void
KVRRecordOps_Init(KVRRecordOpsWriter *writer,
                  const KVRRecordOpsCallbacks *callbacks)
{
   memset(writer, 0, sizeof *writer);
   writer->write = callbacks->write;
   writer->flush = callbacks->flush;
   writer->currentDXContext = 0xFFFFFFFFu;
   writer->nesting = 0;
}

void
KVRRecordOps_Exit(KVRRecordOpsWriter *writer)
{
   (void)writer;
}

void
KVRRecordOpsFlushRecord(KVRRecordOpsWriter *writer)
{
   if (writer->flush != NULL && writer->nesting == 0) {
      writer->flush();
   }
}

void
KVRRecordOpsEmit(KVRRecordOpsWriter *writer, uint32 id, const void *body,
                 uint32 bytes)
{
   const uint32 head[2] = { id, bytes / 4 };
   writer->write(head, sizeof head);
   if (bytes > 0) {
      writer->write(body, bytes);
   }
   KVRRecordOpsFlushRecord(writer);
}

void
KVRRecordOpsEmitPrivate(KVRRecordOpsWriter *writer, uint32 type)
{
   const uint32 head[2] = { 0, type };
   writer->write(head, sizeof head);
}

void
KVRRecordOpsSetDXContext(KVRRecordOpsWriter *writer, uint32 cid)
{
   const uint32 record[3] = { 0, ReplaySetDXContext, cid };
   writer->write(record, sizeof record);
   writer->currentDXContext = cid;
}
