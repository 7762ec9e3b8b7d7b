/*
 * zarnShaders.h --
 *
 *    The built-in shader library: small programs of the intermediate form
 *    that the 3D shim draws its own blits, fills, texel copies, video
 *    conversions and wide lines with. Every builder returns the words of
 *    a finished program (header and body), which the caller owns and
 *    frees with ZarnEmit_FreeProgram once the host has defined it. No
 *    state survives a call; a call may run on any thread that may use a
 *    program builder.
 *
 *    Resources and samplers use fixed slots (slot k: resource k, sampled
 *    through sampler k), constants fixed CONST registers and constant
 *    buffer 0; the caller binds what each program reads.
 */

#ifndef ZARN_SHADERS_H
#define ZARN_SHADERS_H

#include "kvrHostOps.h"
#include "zarnEmit.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Finishes, destroys the builder and answers the program's words. */
uint32 *ZarnShaders_Finish(ZarnEmitter *builder);


/* The constructors the shim indexes: 27 pixel programs without arguments. */

typedef uint32 *(*ZarnShadersConstructor)(void);

#define ZARN_SHADERS_TABLE_SIZE 27u

/*
 *  0     fill of colour targets 0-7 with CONST[0]
 *  1-3   blits of slot 0 at GENERIC 0: 2D, 2D scaled and biased, cube
 *  4-6   palette, eight-tap and key-match blits
 *  7-12  one sample of a multisample texture (2DMS, then 2DMSARRAY;
 *        SINT, UINT, FLOAT), sample index in x of buffer 0
 *  13-14 the depth of one sample (2DMS, 2DMSARRAY)
 *  15-16 the stencil test of one sample against the mask in y of buffer 0
 *  17-22 texel copies of a 2D texture (SINT, UINT, FLOAT, twice)
 *  23-24 depth copies, 25-26 stencil tests of a 2D texture
 */
extern const ZarnShadersConstructor ZarnShaders_ConstructorTable[ZARN_SHADERS_TABLE_SIZE];


/* Sampled blits and fills. */

/* MOV of CONST[0] to COLOR outputs 0 .. targetCount - 1. */
uint32 *ZarnShaders_BuildFillPS(uint32 targetCount);
/*
 * Slot 0 at GENERIC 0 into COLOR 0; mode 0 plain, 1 colour scaled by
 * 511.5/255 and biased by -192/255, 2 red and blue swapped, 3 and 4
 * discarded where red, green and blue (3) or all four channels (4) lie
 * within 0.5/255 of CONST[0]. Another mode ends the process.
 */
uint32 *ZarnShaders_BuildTexBlitPS(uint32 dimension, uint32 mode);
/* The x of slot 0 looks up slot 1 at (index, 0.5). */
uint32 *ZarnShaders_BuildPaletteBlitPS(void);
/* The mean of eight taps of slot 0 spaced by CONST[0].xy. */
uint32 *ZarnShaders_BuildEightTapBlitPS(void);
/* Slot 0 at GENERIC 0 where slot 1 at GENERIC 1 equals CONST[0] within CONST[1]. */
uint32 *ZarnShaders_BuildKeyMatchBlitPS(void);
/* 1.0 in x where red, green or blue of slots 0 and 1 differ in a 2 x 2 block. */
uint32 *ZarnShaders_BuildBlockDiffPS(void);
/* Eight groups of four taps of slot 0 packed into the 8-bit value of x. */
uint32 *ZarnShaders_BuildChangeBitsPS(void);

/* The fixed blits that no table entry holds. */
uint32 *ZarnShaders_BuildSingleFillPS(void);        /* fill of target 0 */
uint32 *ZarnShaders_Build3DBlitPS(void);
uint32 *ZarnShaders_Build2DArrayBlitPS(void);
uint32 *ZarnShaders_BuildSwapBlitPS(void);          /* 2D, mode 2 */
uint32 *ZarnShaders_BuildColorKeyBlitPS(void);      /* 2D, mode 3 */
uint32 *ZarnShaders_BuildColorKeyAlphaBlitPS(void); /* 2D, mode 4 */


/* Texel copies at the pixel position; sample index in x of buffer 0, stencil mask in y. */

uint32 *ZarnShaders_BuildTexelCopyPS(uint32 returnType);
uint32 *ZarnShaders_BuildMSTexelCopyPS(uint32 dimension, uint32 returnType);
uint32 *ZarnShaders_BuildDepthCopyPS(void);
uint32 *ZarnShaders_BuildMSDepthCopyPS(uint32 dimension);
uint32 *ZarnShaders_BuildStencilCopyPS(void);
uint32 *ZarnShaders_BuildMSStencilCopyPS(uint32 dimension);


/*
 * The blit vertex program: POSITION 0, GENERIC 0 and GENERIC 1 passed
 * through from input registers 0-2; and its input layout, three four-float
 * elements of input slot 0 at offsets 0, 16 and 32 (48-byte vertices), a
 * new record from pool Shim3DContext that the caller owns.
 */
uint32 *ZarnShaders_BuildBlitVS(void);
ShimElementLayout *ZarnShaders_CreateBlitInputLayout(void);
/* Position passed; GENERIC 0.xy = (IN[1] * CONST[0] + CONST[1]) * CONST[0].zw. */
uint32 *ZarnShaders_BuildTexTransformBlitVS(void);
/* The first two elements of the blit layout. */
ShimElementLayout *ZarnShaders_CreateTwoElementInputLayout(void);


/*
 * Geometry programs that widen lines (two-vertex input) and the edges of
 * triangles (three-vertex input) into four-vertex strips. records are the
 * vertex program's outputs as ZarnEmit_GetOutputSemantics gives them, the
 * position last; record k is input and output register k. Mode 0 offsets
 * along the minor axis, mode 1 perpendicular to the segment and half a
 * pixel beyond its ends; vector 0 of constant buffer 0 holds the widths.
 * NULL for no record or more than 32.
 */
#define ZARN_SHADERS_WIDE_MAX_RECORDS 32u

uint32 *ZarnShaders_BuildWideLineGS(const ZarnSemanticRecord *records, uint32 n,
                                    uint32 mode);
uint32 *ZarnShaders_BuildWideEdgeGS(const ZarnSemanticRecord *records, uint32 n,
                                    uint32 mode);


/* The key of a video conversion, compared and hashed as one 8-byte value. */
typedef struct ZarnVideoBlitKey {
   uint8 srcFormat;          /* 68 packed 4:2:2 at half width, 100 two-pixel, 93 luma plane */
   uint8 dstFormat;          /* 68 or 141 RGB, 93 luma plane, 84 chroma plane */
   uint8 zero0;
   uint8 fieldParity;        /* 1 the even rows, else the odd ones */
   uint8 fieldFetch;         /* non-zero: whole texels of one field */
   uint8 matrixFamily;       /* bit 2: the second pair of matrices */
   uint8 lumaScale;          /* bit 1: luma gain 1 */
   uint8 zero1;
} ZarnVideoBlitKey;

/* NULL, logged once, for a source or destination format it does not convert. */
uint32 *ZarnShaders_BuildKeyedBlitPS(ZarnVideoBlitKey key);


/*
 * A constant colour blended over slot 0 with the coverage of slot 1;
 * mapped, both through the lookup rows of slot 2, channel 0-3 of its
 * texels (above 3: 0).
 */
uint32 *ZarnShaders_BuildCoverageBlendPS(uint8 mapped, uint32 channel);
/* x, y and z of colour looked up in the first or second half of row.x of slot 2. */
ZarnOperand ZarnShaders_EmitRowLookup(ZarnEmitter *builder, Bool secondHalf,
                                      uint32 channel, ZarnOperand colour,
                                      ZarnOperand row);
/*
 * Passes every vertex of a primitive (0 point, 1 line, 2 triangle)
 * through for the outputs the program declares, with the primitive id as
 * one more output when asked. NULL for a program whose header is refused.
 */
uint32 *ZarnShaders_BuildPassThroughGS(const uint32 *program, uint32 primitive,
                                       Bool addPrimitiveId);

#ifdef __cplusplus
}
#endif

#endif /* ZARN_SHADERS_H */
