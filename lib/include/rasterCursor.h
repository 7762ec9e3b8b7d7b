/*
 * rasterCursor.h --
 *
 *    Pointer shapes held in memory, as a mask cursor (an AND plane and an
 *    XOR plane, drawn as destination = (destination AND and) XOR xor) or
 *    an alpha cursor (premultiplied 32-bit pixels drawn with the over
 *    operation), with the plane arithmetic, scaling and drawing the cursor
 *    code needs. Records are allocated zeroed with the safe allocator and
 *    own their planes or pixels.
 */

#ifndef RASTER_CURSOR_H
#define RASTER_CURSOR_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RASTER_CURSOR_MASK  0
#define RASTER_CURSOR_ALPHA 1

/* SetImage format: two 1-bit masks, the AND mask first. */
#define RASTER_CURSOR_FORMAT_MASKS 1

/* The fields of a mask cursor. */
typedef struct RasterCursorMask {
   uint32 depth;        /* colour depth of the planes (24) */
   uint32 bitsPerPixel; /* bits per pixel of the planes (32) */
   uint8 *andPlane;     /* rows of width * 4 bytes */
   uint8 *xorPlane;
} RasterCursorMask;

/* The fields of an alpha cursor. */
typedef struct RasterCursorAlpha {
   uint8 *pixels;       /* premultiplied, rows of width * 4 bytes */
} RasterCursorAlpha;

typedef struct RasterCursorImage {
   uint32 type;          /* RASTER_CURSOR_MASK or RASTER_CURSOR_ALPHA */
   uint32 hotX;          /* hot spot, pixels from the top-left corner */
   uint32 hotY;
   uint32 width;
   uint32 height;
   union {
      RasterCursorMask mask;
      RasterCursorAlpha alpha;
   };
} RasterCursorImage;

/* The part of a cursor that RasterCursor_Draw draws, and where. */
typedef struct RasterCursorArea {
   uint32 dstX;
   uint32 dstY;
   uint32 w;
   uint32 h;
   uint32 srcX;
   uint32 srcY;
} RasterCursorArea;

/*
 * Bytes of a plane of the given depth, rows padded to 32 bits; with height
 * 1 the pitch. 0xFFFFFFFF when the size does not fit 32 bits.
 */
uint32 RasterCursor_ImageSize(uint32 width, uint32 height, uint32 depth);

/*
 * Plane building. A destination smaller than the planes is fatal, and so
 * is a source depth that is neither 1 nor the target depth.
 */

/* A 1-bit plane into a plane of depth, set bits all ones, clear bits 0. */
void RasterCursor_BitsToPlane(uint32 width, uint32 height, uint32 depth,
                              const uint8 *bits, uint8 *dst, uint32 dstSize);
/* The AND plane at dst and the XOR plane right after it. */
void RasterCursor_MasksToPlanes(uint32 width, uint32 height, uint32 andDepth,
                                const uint8 *andData, uint32 xorDepth,
                                const uint8 *xorData, uint32 depth, uint8 *dst,
                                uint32 dstSize);

/*
 * Replaces a mask cursor's planes (width and height already set). Format
 * RASTER_CURSOR_FORMAT_MASKS: data holds the AND and the XOR 1-bit masks,
 * height rows of srcRowBytes each. Any other format: width * height 32-bit
 * pixels, a non-zero fourth byte making an inverting pixel (that byte is
 * cleared in data), a zero one an opaque pixel.
 */
void RasterCursor_SetImage(RasterCursorImage *cursor, uint32 srcRowBytes,
                           uint32 format, uint8 *data);
/* Replaces an alpha cursor's pixels with height rows of width pixels. */
void RasterCursor_SetAlphaPixels(RasterCursorImage *cursor, uint32 srcPitch,
                                 const uint8 *src);
/*
 * A new cursor scaled by sx and sy (positive, finite), with a transparent
 * border that keeps filtered edges whole.
 */
RasterCursorImage *RasterCursor_Scale(const RasterCursorImage *cursor,
                                      double sx, double sy);
/* Draws part of a cursor onto a 32-bit image. */
void RasterCursor_Draw(uint8 *dst, uint32 dstPitch,
                       const RasterCursorImage *cursor,
                       const RasterCursorArea *area);
/*
 * Premultiplied over: each of the first three destination bytes d becomes
 * min(255, d * (255 - a) / 255 + s); the fourth byte stays.
 */
void RasterAlphaOver(uint8 *dst, uint32 dstX, uint32 dstY, uint32 dstPitch,
                     const uint8 *src, uint32 srcX, uint32 srcY,
                     uint32 srcPitch, uint32 w, uint32 h);
/*
 * Whether the answer is known (only for mask cursors); *transparent then
 * tells whether drawing the cursor changes nothing.
 */
Bool RasterCursor_IsTransparent(const RasterCursorImage *cursor,
                                Bool *transparent);
void RasterCursor_Free(RasterCursorImage *cursor);

#ifdef __cplusplus
}
#endif

#endif /* RASTER_CURSOR_H */
