/*
 * GLStreamOutput.h --
 *
 *    A stream-output declaration as the GL renderer keeps it: the guest's
 *    entries merged per register and ordered by buffer, the buffers'
 *    strides and the stream that is rasterised. Programs hold a reference
 *    on the declaration they were built for.
 *
 *    Core thread only.
 */

#ifndef GL_STREAM_OUTPUT_H
#define GL_STREAM_OUTPUT_H

#include "kvrMemMgr.h"
#include "vm_basic_types.h"

/* One merged entry: a register's components written to a buffer. */
typedef struct GLStreamOutputEntry {
   uint8 reg;
   uint8 mask;                   /* bits 0-3: x, y, z, w */
   uint8 buffer;                 /* dense buffer index */
   uint8 stream;                 /* dense stream index */
} GLStreamOutputEntry;

typedef struct GLStreamOutputDecl {
   uint32 entryCount;
   uint32 rasterizedStream;      /* 4 or more: no stream is rasterised */
   uint32 rasterizedEntries;
   uint32 bufferCount;
   uint32 refCount;
   uint8 streamOfDense[4];
   uint8 slotOfBuffer[4];
   uint8 streamOfBuffer[4];
   uint16 entriesPerBuffer[4];
   uint32 strides[4];            /* bytes */
   GLStreamOutputEntry *byBuffer; /* sorted by buffer; one allocation with byStream */
   GLStreamOutputEntry *byStream;
} GLStreamOutputDecl;

static inline void
GLStreamOutputDecl_Retain(GLStreamOutputDecl *decl)
{
   if (decl != NULL) {
      decl->refCount++;
   }
}


/* Drops one reference; the last one frees the declaration. */
static inline void
GLStreamOutputDecl_Release(GLStreamOutputDecl *decl)
{
   if (decl != NULL && --decl->refCount == 0) {
      KVRMemMgr_Free(KVRMEMPOOL_GLSTREAMOUT, decl->byBuffer);
      KVRMemMgr_Free(KVRMEMPOOL_GLSTREAMOUT, decl);
   }
}

#endif /* GL_STREAM_OUTPUT_H */
