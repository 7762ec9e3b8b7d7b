/*
 * blit2d.h --
 *
 *    The 2D blit: copies an image, whole or only the tiles a dirty-tile map
 *    marks, optionally comparing before copying (the map then keeps only
 *    the tiles that changed), rotating by quarter turns and clearing the
 *    fourth byte of 32-bit pixels; and a planar YUV 4:2:0 copy built on it.
 *
 *    Every size is checked against the pitches and buffer sizes given
 *    before a byte is touched; a refused blit logs why and answers FALSE.
 */

#ifndef BLIT2D_H
#define BLIT2D_H

#include "dirtyTiles.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of Blit_Blit2D. */
#define BLIT_FLAG_COPY          0x01
#define BLIT_FLAG_COMPARE       0x02
#define BLIT_FLAG_CLEAR_X       0x04  /* clear byte 3 of 32-bit pixels */
#define BLIT_ROTATE_MASK        0x18
#define BLIT_ROTATE_0           0x00
#define BLIT_ROTATE_90          0x08  /* source (x, y) to (y, W - 1 - x) */
#define BLIT_ROTATE_180         0x10  /* to (W - 1 - x, H - 1 - y) */
#define BLIT_ROTATE_270         0x18  /* to (H - 1 - y, x) */

/*
 * Comparison approaches: 0, 1 and 9 are generic; 11 compares 16-byte units
 * and needs 32-bit pixels, 8-pixel tiles and 16-byte aligned pointers and
 * pitches (otherwise it falls back to a generic one); 15 acts as 11.
 */
#define BLIT_APPROACH_GENERIC 0
#define BLIT_APPROACH_VECTOR  11
#define BLIT_APPROACH_MAX     15

/* The parameters of one blit, as logged when it is refused. */
typedef struct BlitSpec2D {
   void *dst;
   int32 dstPitch;
   int32 dstSize;
   const void *src;
   int32 srcPitch;
   int32 srcSize;
   uint32 bpp;
   uint32 width;
   uint32 height;
   Bool compare;
   Bool clearXChannel;
   uint32 rotate;        /* 0, 8, 16 or 24; 8 and 24 swap the destination's
                            width and height */
} BlitSpec2D;

/*
 * Copies a width x height image of bpp bits per pixel (a non-zero multiple
 * of 8). Flags 0 only validate; flags without BLIT_FLAG_COPY answer FALSE.
 * With a map (NULL for none) only the marked tiles are copied; with
 * BLIT_FLAG_COMPARE as well, only the rows that differ, and the bits of
 * marked tiles found unchanged are cleared.
 */
Bool Blit_Blit2D(void *dst, int32 dstPitch, int32 dstSize, const void *src,
                 int32 srcPitch, int32 srcSize, uint32 bpp, int32 width,
                 int32 height, DirtyTileMap *map, uint32 flags,
                 uint32 approach);

/*
 * Copies a planar YUV 4:2:0 image plane by plane at 8 bits per pixel: the
 * luma plane, then the two chroma planes at half width and height (the
 * destination pitch halved, the source pitches given per plane), each
 * plane following the previous one in both buffers. Stops at the first
 * plane that fails.
 */
Bool Blit_YUV420(void *dst, int32 dstPitch, int32 dstSize, const void *src,
                 const int32 srcPitches[3], int32 srcSize, int32 width,
                 int32 height);

#ifdef __cplusplus
}
#endif

#endif /* BLIT2D_H */
