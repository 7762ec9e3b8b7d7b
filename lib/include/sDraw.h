/*
 * sDraw.h --
 *
 *    Software access to single texels of an SDrawImage in any format the
 *    library can read, as a colour of four floats, with a few drawing and
 *    debugging operations on top, and the integer blend of premultiplied
 *    32-bit rectangles.
 *
 *    A colour is float[4]: red, green, blue, alpha. Depth formats give the
 *    depth in red and the stencil in green; bump formats U, V, W (or L)
 *    and Q; luminance formats the luminance in red, green and blue.
 *
 *    Nothing here allocates or fails softly: a format that cannot be read
 *    or written ends the process, so a caller with a format from outside
 *    asks SDraw_IsAccessible or SDraw_IsPixelFormat first. Coordinates are
 *    not tested against the image; the caller keeps them inside.
 */

#ifndef SDRAW_H
#define SDRAW_H

#include "svga3dSurface.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Format support. */

/*
 * FALSE for typeless, invalid and dead formats, for block-compressed and
 * shared-exponent formats and for float formats with a channel width
 * other than 10, 11, 16 or 32 bits.
 */
Bool SDraw_IsFormatSupported(uint32 format);
/* Supported, and not SVGA3D_BUFFER, SVGA3D_FORMAT_DEAD1 or DEAD2. */
Bool SDraw_IsAccessible(uint32 format);
/* Accessible with 1x1 blocks: packed and planar YUV formats are not. */
Bool SDraw_IsPixelFormat(uint32 format);

/* Texel access. */

/* The colour of the texel whose first byte is at texel. */
void SDraw_GetRaw(const void *texel, const SVGA3dFormatDesc *desc,
                  float colour[4]);
/* Writes the colour into the texel at texel; bits outside it are kept. */
void SDraw_PutRaw(void *texel, const SVGA3dFormatDesc *desc,
                  const float colour[4]);
/*
 * Texel (x, y, z) of the image, for formats with 1x1 blocks and for
 * UYVY, YUY2, NV12 and YV12. A YUV write sets the chroma of the whole
 * chroma block the texel shares.
 */
void SDraw_Get(const SDrawImage *image, uint32 x, uint32 y, uint32 z,
               float colour[4]);
void SDraw_Put(const SDrawImage *image, uint32 x, uint32 y, uint32 z,
               const float colour[4]);

/* Drawing and utilities. */

/* Every texel of the rectangle at depth z; the image has depth 1. */
void SDraw_FillRect(const SDrawImage *image, uint32 x, uint32 y, uint32 z,
                    uint32 w, uint32 h, const float colour[4]);
/* A horizontal or vertical line, both ends included. */
void SDraw_DrawLine(const SDrawImage *image, uint32 x0, uint32 y0, uint32 x1,
                    uint32 y1, const float colour[4]);
/*
 * A test pattern: texel (c, r) of the w x h area at (x, y) gets
 * colourX x c/(w-1) + colourY x r/(h-1), each channel clamped to 0..1
 * (a fraction whose divisor is 0 is 0). Pixel formats only.
 */
void SDraw_FillGradient(const SDrawImage *image, uint32 x, uint32 y, uint32 w,
                        uint32 h, const float colourX[4],
                        const float colourY[4]);
/*
 * Zeroes the pixel data; with a row pitch above the minimum, the bytes
 * past each row's minimum pitch keep their value.
 */
void SDraw_ZeroImage(const SDrawImage *image);
/* A hex dump of the texels to the log, one line per row. */
void SDraw_Log(const SDrawImage *image);

/*
 * Blends width x height premultiplied 32-bit source pixels at (srcX, srcY)
 * over the destination pixels at (dstX, dstY): every byte d of the
 * destination, alpha included, becomes min(255, s + d - d x a / 255) with
 * a the source's top byte and the division rounded to nearest. Pitches
 * are in bytes; the rectangle is not clipped.
 */
void SDraw_AlphaBlendRect(uint8 *dstData, uint32 dstX, uint32 dstY,
                          uint32 dstPitch, const uint8 *srcData, uint32 srcX,
                          uint32 srcY, uint32 srcPitch, uint32 width,
                          uint32 height);

/* Processor features. */

#define SDRAW_CPU_BASE  0x1u /* always set */
#define SDRAW_CPU_SSE2  0x2u
#define SDRAW_CPU_SSSE3 0x4u
#define SDRAW_CPU_SSE41 0x8u

/*
 * The processor-feature word (SDRAW_CPU_*), worked out once from CPUID
 * leaf 1 and cached; the blend picks its vector form from it.
 */
uint32 SDraw_ProcessorFeatures(void);

#ifdef __cplusplus
}
#endif

#endif /* SDRAW_H */
