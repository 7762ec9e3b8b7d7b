/*
 * GLStreamOutput.h --
 *
 *    Stream output of the GL 3D renderer: the guest's stream-output
 *    declarations (merged, with dense buffer and stream numbers as the GL
 *    programs capture them), transform feedback around each draw of a
 *    context, the per-buffer state the guest reads and writes, and the
 *    draw whose vertex count is what stream output wrote.
 *
 *    Every draw with a declaration bound is one transform-feedback
 *    segment. At its end each target buffer keeps an open segment: the
 *    context that wrote it and a counting query. Counts are only read when
 *    the guest asks for the buffer's state, draws from it, or the next
 *    capture into it starts; a draw from the buffers the last capture
 *    wrote uses the GL's own transform-feedback draw and reads nothing.
 *
 *    Core thread only, with the renderer's context current.
 */

#ifndef GL_STREAM_OUTPUT_H
#define GL_STREAM_OUTPUT_H

#include "kvrHostOps.h"
#include "kvrRenderOps.h"

struct GLContext;
struct GLProgram;
struct GLSurface;

#define GLSTREAMOUTPUT_MAX_ENTRIES 512u
#define GLSTREAMOUTPUT_BUFFERS     4u   /* output slots, buffers and vertex streams */
#define GLSTREAMOUTPUT_MAX_REGISTER 255u
#define GLSTREAMOUTPUT_NO_QUERY    0xFFFFFFFFu
#define GLSTREAMOUTPUT_NO_MODE     0x0500u /* no primitive mode: GL_INVALID_ENUM */
#define GLSTREAMOUTPUT_NO_STREAM   0xFFu

/* One merged entry: the components of a register that go to one buffer. */
typedef struct GLStreamOutputEntry {
   uint8 reg;
   uint8 mask;                   /* bits 0-3: x, y, z, w */
   uint8 buffer;                 /* dense buffer index */
   uint8 stream;                 /* dense stream index */
} GLStreamOutputEntry;

/*
 * A defined declaration. Dense stream 0 is the rasterized stream when the
 * guest rasterizes one of the streams it writes, as the GL rasterizes
 * only stream 0. Shared by reference: the shim's handle, each context
 * that captures with it, each program made for it.
 */
typedef struct GLStreamOutputDecl {
   uint32 entryCount;            /* merged entries */
   uint32 rasterizedStream;      /* the guest's; 4 or more: none */
   uint32 rasterizedEntries;     /* merged entries of the rasterized stream */
   uint32 bufferCount;
   uint32 refCount;
   uint8 streamOfDense[GLSTREAMOUTPUT_BUFFERS];  /* guest stream of each dense stream */
   uint8 slotOfBuffer[GLSTREAMOUTPUT_BUFFERS];   /* guest slot of each dense buffer */
   uint8 streamOfBuffer[GLSTREAMOUTPUT_BUFFERS]; /* dense stream each buffer takes */
   uint16 entriesPerBuffer[GLSTREAMOUTPUT_BUFFERS];
   uint32 stride[GLSTREAMOUTPUT_BUFFERS];        /* bytes, by dense buffer */
   GLStreamOutputEntry *entriesByBuffer;         /* stable by buffer */
   GLStreamOutputEntry *entriesByStream;         /* by stream, declaration order */
} GLStreamOutputDecl;

typedef struct GLStreamOutputTarget {
   struct GLSurface *surface;    /* NULL: none */
   uint32 query;                 /* counting query id, GLSTREAMOUTPUT_NO_QUERY */
} GLStreamOutputTarget;

/* The stream-output state of a GL context record. */
typedef struct GLStreamOutputContextState {
   GLStreamOutputDecl *decl;     /* a reference while capturing */
   uint32 feedbackObject;        /* 0 until first use */
   uint32 active;
   uint32 paused;                /* while active: another program may run uncaptured */
   const struct GLProgram *program; /* the ones transform feedback began with */
   uint32 mode;
   GLStreamOutputTarget targets[GLSTREAMOUTPUT_BUFFERS];
   struct GLSurface *previous[GLSTREAMOUTPUT_BUFFERS]; /* of the last ended capture */
   struct GLContext *prevContext, *nextContext;        /* every context with this state */
} GLStreamOutputContextState;

/*
 * Declarations. Define answers NULL for more than 512 entries and for an
 * entry naming an output slot or a stream above 3 or a register above
 * 255; a zero stride becomes four bytes per component the buffer takes.
 * Release drops one reference and frees the declaration with the last.
 */
GLStreamOutputDecl *GLStreamOutput_Define(uint32 numEntries,
                                          const SVGA3dStreamOutputDeclarationEntry *entries,
                                          uint32 rasterizedStream, const uint32 strides[4]);
void GLStreamOutput_Release(GLStreamOutputDecl *decl);

static inline void
GLStreamOutputDecl_Retain(GLStreamOutputDecl *decl)
{
   if (decl != NULL) {
      decl->refCount++;
   }
}

/*
 * Transform feedback of a context. Begin runs at the end of a draw's
 * state send with the program made current; it ends a capture with
 * another declaration first. End closes the capture, leaving each target
 * its open segment; it runs after every draw, before another program is
 * made current and when a program goes away. RetireTargets makes the
 * current targets the previous ones, marked written.
 */
void GLStreamOutput_Begin(struct GLContext *context, const ShimContextState *state,
                          const struct GLProgram *program);
void GLStreamOutput_End(struct GLContext *context);
void GLStreamOutput_RetireTargets(struct GLContext *context);

/*
 * A draw that runs another program first, whose output is no part of
 * the capture, pauses it: program changes then leave it open. Pause
 * answers FALSE, and changes nothing, when the context does not capture
 * or the GL cannot pause (CanPause). Resume goes on with a paused
 * capture; the program it began with must be current again. End also
 * ends a paused capture.
 */
Bool GLStreamOutput_CanPause(void);
Bool GLStreamOutput_Pause(struct GLContext *context);
void GLStreamOutput_Resume(struct GLContext *context);

/*
 * Open segments of a buffer surface. Collect adds what the segment wrote
 * to the buffer's state; Detach forgets it uncounted; Release takes the
 * buffer out of every context before the surface goes away.
 */
void GLStreamOutput_CollectBuffer(struct GLSurface *surface);
void GLStreamOutput_DetachBuffer(struct GLSurface *surface);
void GLStreamOutput_ReleaseBuffer(struct GLSurface *surface);

/*
 * The draw whose vertices are what stream output wrote into vertex
 * buffer 0, in GL primitive mode, after the draw's state was sent.
 */
void GLStreamOutput_DrawAuto(struct GLContext *context, const ShimContextState *state,
                             uint32 mode);
/*
 * The vertices a draw-auto draws from vertex buffer 0 by the buffer's
 * record of what stream output wrote into it; 0 for no buffer.
 */
uint32 GLStreamOutput_AutoVertexCount(const ShimContextState *state);

/* A context record's state: made empty, and torn down with the record. */
void GLStreamOutput_InitContext(struct GLContext *context);
void GLStreamOutput_DestroyContext(struct GLContext *context);

/*
 * The host operations hostDefineStreamOutput (0 when refused),
 * hostDestroyStreamOutput, hostSetStreamOutputBufferState (nothing for a
 * surface that is not a buffer or a state whose first word is
 * 0xFFFFFFFF) and hostGetStreamOutputBufferState (zeros for a surface
 * that is not a buffer).
 */
uint64 GLStreamOutput_HostDefine(uint32 numEntries, const void *entries, uint32 numStrides,
                                 const uint32 strides[4], uint32 rasterizedStream,
                                 uint32 flags);
void GLStreamOutput_HostDestroy(uint64 decl);
void GLStreamOutput_HostSetBufferState(uint32 sid, uint64 a, uint64 b);
void GLStreamOutput_HostGetBufferState(uint32 sid, uint8 out[16]);

#endif /* GL_STREAM_OUTPUT_H */
