/*
 * GLDraw.h --
 *
 *    The GL 3D renderer's own drawing: the rectangle draw through which
 *    the blits and copies run their internal programs, the streaming
 *    vertex buffer behind it, GPU fences with the detection of a lost
 *    device, and small helpers (GL error draining, the render format of
 *    signed-normalised targets, the pixel-store layout of an image).
 *
 *    Core thread only, with the renderer's context current.
 */

#ifndef GL_DRAW_H
#define GL_DRAW_H

#include "GLState.h"
#include "kvrRenderOps.h"

struct GLProgram;

/*
 * A buffer written front to back in pieces and started over when a piece
 * does not fit, so that the GL never waits for a piece it still reads.
 */
typedef struct GLStreamBuffer {
   uint32 name;
   uint32 size;
   uint32 offset;                /* where the next piece goes */
} GLStreamBuffer;

/* FALSE (and size 0) when the GL gives no buffer. */
Bool GLStreamBuffer_Create(GLStreamBuffer *buffer, uint32 size);
/* Maps bytes for writing; *offset is where they start in the buffer. */
void *GLStreamBuffer_Map(GLStreamBuffer *buffer, uint32 bytes, uint32 *offset);
void GLStreamBuffer_Unmap(GLStreamBuffer *buffer);
void GLStreamBuffer_Destroy(GLStreamBuffer *buffer);

/* Flags of GLDraw_DrawQuad. */
#define GLDRAW_QUAD_SRGB       0x01u /* GL_FRAMEBUFFER_SRGB on */
#define GLDRAW_QUAD_DEPTH      0x02u /* writes depth, whatever the depth buffer holds */
#define GLDRAW_QUAD_BLEND      0x04u
#define GLDRAW_QUAD_LOGIC_OP   0x08u /* keeps the colour logic operation as it is */
#define GLDRAW_QUAD_MIRROR_X   0x10u
#define GLDRAW_QUAD_MIRROR_Y   0x20u

#define GLDRAW_QUAD_BUFFER_SIZE 32768u
#define GLDRAW_QUAD_BYTES       64u  /* four vertices of four floats */

/* The rectangle draw's own objects and state. */
typedef struct GLDrawQuadState {
   GLStreamBuffer buffer;
   uint32 vertexArray;
   uint8 enabledArrays;          /* bit per attribute of its vertex array */
   uint32 divisors[2];
   GLStateBlock block;
   uint8 srgbRecheck;            /* the draw path re-checks GL_FRAMEBUFFER_SRGB */
} GLDrawQuadState;

extern GLDrawQuadState glDrawQuad;

#define GLDRAW_MAX_VERTEX_ATTRIBS 32u

/* A vertex array of the draw path, with the attribute arrays it has enabled and their divisors. */
typedef struct GLVertexArray {
   uint32 name;
   uint32 enabledArrays;
   uint32 divisors[GLDRAW_MAX_VERTEX_ATTRIBS];
} GLVertexArray;

/* Zeroes the record and makes its GL vertex array; FALSE when the GL gives none. */
Bool GLVertexArray_Create(GLVertexArray *record);

/* Manager start and stop. */
void GLDraw_InitQuadBuffer(void);
void GLDraw_DestroyQuadBuffer(void);

/*
 * Draws program over the destination rectangle (clip space) of a target
 * of width x height, sampling the source rectangle (texture space), as one
 * triangle strip, instanceCount times; scissor NULL draws unclipped. The
 * render state it changes is marked dirty for the next guest draw. Draws
 * nothing when the streaming buffer cannot be mapped.
 */
void GLDraw_DrawQuad(const struct GLProgram *program, uint32 width, uint32 height,
                     uint32 instanceCount, const SurfaceRect *scissor, uint32 flags,
                     float srcX, float srcY, float srcW, float srcH,
                     float dstX, float dstY, float dstW, float dstH);

/*
 * Scissor 0 (NULL: the scissor test off; the scissor rectangles are left
 * dirty either way) and viewport 0 of the renderer's own draws and clears.
 */
void GLDraw_SetScissor(const SurfaceRect *scissor);
void GLDraw_SetViewport(uint32 x, uint32 y, uint32 width, uint32 height);

/* The render-state mask bits a rectangle draw leaves dirty, with and without depth. */
#define GLDRAW_QUAD_RS_MASK       0x20200409ull
#define GLDRAW_QUAD_RS_MASK_DEPTH 0xA020240Bull

/*
 * Fences: the slots insertFence, waitFence and pollFence. A wait ends on
 * any answer but a time-out and then checks for a lost device; a poll
 * releases the fence only once it has signalled.
 */
uint64 GLDraw_InsertFence(void);
void GLDraw_WaitFence(uint64 fence);
Bool GLDraw_PollFence(uint64 fence);
/*
 * On a robust context not yet known lost: a reset makes the device lost,
 * logged once, and schedules the renderer's reset.
 */
void GLDraw_CheckDeviceLost(void);

/* The deferred-work bit that has the render dispatch reset a lost renderer. */
#define GLDRAW_DEFERRED_LOST_RENDERER 1u

/* Reads every pending GL error; TRUE when there was one. */
Bool GLDraw_DrainErrors(const char *context);

/*
 * The format a render-target view of format is made with: a signed
 * integer one for a signed-normalised format the GL cannot render to,
 * with *converted set.
 */
uint32 GLDraw_SnormRenderFormat(uint32 format, Bool *converted);

/*
 * The vertex input of a format: GL component type (0 for a format that
 * takes no vertex input), component count or GL_BGRA, normalisation and
 * the shader input type (GL_FLOAT: glVertexAttribPointer, GL_INT or
 * GL_UNSIGNED_INT: glVertexAttribIPointer), by GLDRAW_INPUT_* mode.
 */
#define GLDRAW_INPUT_PLAIN        0u /* integer inputs read as floats */
#define GLDRAW_INPUT_INTEGER_KEPT 1u

typedef struct GLDrawVertexFormat {
   uint32 type;
   uint32 size;
   uint8 normalized;
   uint32 inputType[2];
} GLDrawVertexFormat;

/* Formats above the last one read as the invalid format. */
const GLDrawVertexFormat *GLDraw_GetVertexFormat(uint32 format);
/*
 * The input-type column an element of the layout reads: integers kept for
 * a DX layout, except a packed 10-10-10-2 element, which the GL feeds to
 * float inputs only.
 */
uint32 GLDraw_VertexInputMode(const struct ShimElementLayout *layout, uint32 format);
/* The attr_type value a pulled element of format gets; 0 for none. */
uint32 GLDraw_GetVertexPullCode(uint32 format);

#define GLDRAW_PIXELS_UNPACK 1u
#define GLDRAW_PIXELS_PACK   0u

/* The row length (and for unpacking the image height) of an image's data. */
void GLManagerUtil_SetupImagePixelPacking(const SDrawImage *image, uint32 direction);

#endif /* GL_DRAW_H */
