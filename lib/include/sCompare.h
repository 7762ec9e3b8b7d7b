/*
 * sCompare.h --
 *
 *    Comparison of two software images: an expected image (the first
 *    argument everywhere, "lhs") and the image actually produced (the
 *    second, "rhs"). The first image's format decides how both are read.
 *
 *    Offered: a pass/fail test, bit-exact under the format's mask or
 *    within per-channel tolerances; error measures (root-mean-square error
 *    in percent over a rectangle or over 8x8 tiles, a peak signal-to-noise
 *    figure in bits, a block structural-similarity index); and a picture
 *    of the differences.
 *
 *    The error measures and the difference picture read the first depth
 *    slice only; the pass/fail tests walk every slice. Images of different
 *    sizes given to a measure are a broken invariant and end the process,
 *    as does a format a measure does not read. Nothing is allocated.
 */

#ifndef SCOMPARE_H
#define SCOMPARE_H

#include "svga3dSurface.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The texels of columns x to x + w - 1 and rows y to y + h - 1. */
typedef struct SCompareRect {
   uint32 x;
   uint32 y;
   uint32 w;
   uint32 h;
} SCompareRect;

/* The switches of the channel error. */
typedef struct SCompareChannelOptions {
   uint8 clampToUnit;     /* clamp both values to 0..1 first */
   uint8 halveDifference; /* halve the difference (signed ranges span 2) */
} SCompareChannelOptions;

/*
 * How the exact comparison reads a format: units of unitBytes bytes
 * (1, 2, 4 or 8), of which only the bits in mask count.
 */
typedef struct SCompareFormatMask {
   uint32 format; /* equal to the row index */
   uint32 unitBytes;
   uint64 mask;
} SCompareFormatMask;

/* The row of a format; numbers above 153 get the row of format 0. */
const SCompareFormatMask *SCompare_FormatMask(uint32 format);

/* Error measures. */

/* Equal width, height and depth. */
Bool SCompare_SameSize(const SDrawImage *a, const SDrawImage *b);
/*
 * Root-mean-square error over the rectangle, in percent of the largest
 * possible error (NaN for an empty rectangle). Formats: X8R8G8B8 (the top
 * byte ignored), R32G32B32_FLOAT and R32_FLOAT (relative differences).
 */
double SCompare_RectError(const SDrawImage *a, const SDrawImage *b,
                          const SCompareRect *rect);
/* SCompare_RectError over the whole image. */
double SCompare_ImageError(const SDrawImage *a, const SDrawImage *b);
/*
 * The largest and the mean SCompare_RectError of 8x8 tiles covering the
 * image, the tiles at the right and bottom edges overlapping their
 * neighbours; an image narrower or lower than 8 gives the image error
 * for both.
 */
void SCompare_TiledError(const SDrawImage *a, const SDrawImage *b,
                         double *maxError, double *meanError);
/*
 * Peak signal-to-noise ratio of two X8R8G8B8 images in bits (base-2);
 * identical images of W x H give log2(390150 x W x H).
 */
double SCompare_ImagePSNR(const SDrawImage *a, const SDrawImage *b);

/* The difference picture. */

/*
 * Writes into the 32-bit image out, of the same size, a pixel per texel:
 * a's colour faded towards a heat colour that runs from near white for
 * no difference to red for a large one. Formats as SCompare_RectError.
 */
void SCompare_MakeDiffImage(const SDrawImage *a, const SDrawImage *b,
                            const SDrawImage *out);
/* One pixel of the difference picture for two colours of three floats. */
uint32 SCompare_DiffColor(const float a[3], const float b[3]);

/* Channel error and similarity. */

/* The error of one channel value against another, 0 to 1. */
float SCompare_ChannelError(const SCompareChannelOptions *options, float a,
                            float b);
/*
 * Mean structural similarity of the non-overlapping blockSize x blockSize
 * blocks of two areas of 32-bit pixels (red in bits 16-23) sharing one
 * row pitch; partial blocks at the right and bottom are left out, and no
 * whole block gives 1.0. minimum (may be NULL) gets the lowest block.
 * blockSize must be at least 1.
 */
double SCompare_BlockSSIM(const uint8 *dataA, const uint8 *dataB, uint32 width,
                          uint32 height, uint32 rowPitch, uint32 blockSize,
                          double *minimum);
/* SCompare_BlockSSIM of two images of the same size, at a's row pitch. */
double SCompare_ImageSSIM(const SDrawImage *a, const SDrawImage *b,
                          uint32 blockSize, double *minimum);

/* Pass or fail; the caller passes images of equal size. */

/*
 * Whether the images agree bit for bit under the format's mask. With
 * verbose the first difference is logged.
 */
Bool SCompare_ImagesExact(const SDrawImage *expected, const SDrawImage *actual,
                          Bool verbose);
/*
 * Whether every channel of every texel agrees within the format's
 * tolerance (0.1 for most; stencil is never compared); formats that are
 * not pixel formats, and SVGA3D_BUFFER, are compared exactly. With
 * verbose the first failing texel is logged.
 */
Bool SCompare_ImagesWithinTolerance(const SDrawImage *expected,
                                    const SDrawImage *actual, Bool verbose);

#ifdef __cplusplus
}
#endif

#endif /* SCOMPARE_H */
