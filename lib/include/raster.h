/*
 * raster.h --
 *
 *    Pixel work on plain memory images: rectangle fills and copies with the
 *    sixteen raster operations, the alpha byte of 32-bit images, 1-bit masks
 *    expanded into pixels and back, conversion between pixel depths, and
 *    scaling of 32-bit images.
 *
 *    An image is a pointer to its first byte, a pitch (bytes from one row
 *    to the next) and a pixel format given by a depth or a byte count per
 *    pixel. Pixel (x, y) lies y * pitch + x * bytesPerPixel bytes from the
 *    start. Nothing is clipped: callers pass rectangles that lie inside
 *    both images. The functions keep no state.
 *
 *    Depths: 3, 6 and 8 are one byte (8-colour, 2-2-2 and 3-3-2 true colour
 *    with red lowest, or a palette index in pseudo-colour mode), 15 and 16
 *    are 5-5-5 and 5-6-5 in a little-endian 16-bit word with red highest,
 *    24 is the bytes blue, green, red, and 32 is the word 0xAARRGGBB.
 *
 *    Raster operation codes 0-15 combine a source S with a destination D
 *    as the graphics functions of the X Window System do (0 clear, 1 S AND
 *    D, 3 copy, 5 keep D, 6 S XOR D, 7 S OR D, 10 NOT D, 12 NOT S, 15 set);
 *    a code above 15 gives 0.
 */

#ifndef RASTER_H
#define RASTER_H

#include "vm_basic_types.h"
#include "rect.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RASTER_ROP_CLEAR 0
#define RASTER_ROP_AND   1
#define RASTER_ROP_COPY  3
#define RASTER_ROP_NOOP  5
#define RASTER_ROP_XOR   6
#define RASTER_ROP_SET   15

/*
 * Fills and copies.
 */

/* Fills with the low bytesPerPixel (1-4) bytes of colour. */
void Raster_FillRect(uint8 *buf, uint32 pitch, uint32 bytesPerPixel,
                     uint32 colour, uint32 x, uint32 y, uint32 w, uint32 h);
/* Combines every byte of every pixel with the matching colour byte. */
void Raster_RopFillRect(uint8 *buf, uint32 pitch, uint32 bytesPerPixel,
                        uint32 colour, uint32 code, uint32 x, uint32 y,
                        uint32 w, uint32 h);
/* Overlap-safe: one image may be scrolled within itself. */
void Raster_CopyRect(uint8 *dst, uint32 dstPitch, const uint8 *src,
                     uint32 srcPitch, uint32 bytesPerPixel, uint32 srcX,
                     uint32 srcY, uint32 dstX, uint32 dstY, uint32 w, uint32 h);
/*
 * Code 3 is Raster_CopyRect; other codes run top to bottom, left to right,
 * without overlap handling.
 */
void Raster_RopCopyRect(uint8 *dst, uint32 dstPitch, const uint8 *src,
                        uint32 srcPitch, uint32 bytesPerPixel, uint32 srcX,
                        uint32 srcY, uint32 code, uint32 dstX, uint32 dstY,
                        uint32 w, uint32 h);
/* Sets the fourth byte of every 32-bit pixel of the rectangle. */
void Raster_SetAlphaRect(uint8 *buf, uint32 pitch, uint8 alpha, uint32 x,
                         uint32 y, uint32 w, uint32 h);
/*
 * Where the key image's pixel (x + i, y + j) equals key, 32-bit pixel
 * (x + i, y + j) of dst becomes pixel (i, j) of srcBlock. keyDepth 32
 * compares the low 24 bits of 32-bit keys, 16 whole 16-bit keys, anything
 * else 8-bit keys.
 */
void Raster_ColorKeyCopy(uint8 *dst, const uint8 *srcBlock,
                         const uint8 *keyImage, uint32 dstPitch,
                         uint32 srcPitch, uint32 keyPitch, uint32 key,
                         uint32 x, uint32 y, uint32 w, uint32 h,
                         uint32 keyDepth);
/* Copies with bytes 0 and 2 exchanged; 3 or 4 bytes per pixel only. */
void Raster_SwapRedBlue(uint8 *dst, uint32 dstPitch, const uint8 *src,
                        uint32 srcPitch, uint32 bytesPerPixel, uint32 srcX,
                        uint32 srcY, uint32 dstX, uint32 dstY, uint32 w,
                        uint32 h);

/*
 * Masks and pixels.
 */

/*
 * Expands a 1-bit image (most significant bit first) into pixels of 1, 2
 * or 4 bytes: fg for set bits, bg for clear ones. Other sizes are fatal.
 */
void Raster_BitsToPixels(const uint8 *bits, uint32 bitsPitch, uint8 *dst,
                         uint32 dstPitch, uint32 bytesPerPixel, uint32 w,
                         uint32 h, uint32 fg, uint32 bg);
/*
 * Turns a two-colour area of a 32-bit image into a 1-bit mask, least
 * significant bit first, pixel (x + i, y + j) going to bit x + i of mask
 * row y + j. Colours compare without their fourth byte. The first pixel
 * of neither colour stops the walk: its value and position go to the out
 * arguments that are given and the answer is FALSE.
 */
Bool Raster_PixelsToBits(const uint8 *pixels, uint32 pixelsPitch, uint8 *bits,
                         uint32 bitsPitch, uint32 x, uint32 y, uint32 w,
                         uint32 h, uint32 setColour, uint32 clearColour,
                         uint32 *outPixel, uint32 *outX, uint32 *outY);
/* Whether a depth and pixel size make a mode these functions handle. */
Bool Raster_IsValidMode(uint32 depth, uint32 bitsPerPixel, Bool pseudoColor);

/*
 * Depth conversion. palette (256 entries in the depth-32 layout) is read
 * only in pseudo-colour mode, where source pixels are 8-bit indexes. An
 * unsupported depth is fatal.
 */

void Raster_ConvertPixels(uint8 *dst, uint32 dstPitch, uint32 dstDepth,
                          const uint8 *src, uint32 srcPitch, uint32 srcDepth,
                          Bool pseudoColor, const uint32 *palette,
                          uint32 srcX, uint32 srcY, uint32 dstX, uint32 dstY,
                          uint32 w, uint32 h);
void Raster_ConvertPixelsTo32(uint8 *dst, uint32 dstPitch, const uint8 *src,
                              uint32 srcPitch, uint32 srcDepth,
                              Bool pseudoColor, const uint32 *palette,
                              uint32 srcX, uint32 srcY, uint32 dstX,
                              uint32 dstY, uint32 w, uint32 h);
/* Raster_CopyRect with the pixel size of a depth. */
void Raster_CopyDepth(uint8 *dst, uint32 dstPitch, const uint8 *src,
                      uint32 srcPitch, uint32 depth, uint32 srcX, uint32 srcY,
                      uint32 dstX, uint32 dstY, uint32 w, uint32 h);

/*
 * Scaling of 32-bit images.
 */

/*
 * Maps srcRect of src onto dstRect of dst and writes the destination
 * pixels inside dstRect and clipRect. filter 1 samples bilinearly (and
 * averages areas for reductions by two or more); any other value takes
 * the nearest pixel. Clipping never changes what a pixel samples.
 */
void Raster_ScaleRect(uint8 *dst, uint32 dstPitch, const Rect *dstRect,
                      const Rect *clipRect, const uint8 *src, uint32 srcPitch,
                      const Rect *srcRect, int filter);

/* Self-test routines: they run every path on small images and log stages. */
void Raster_Test(void);
void Raster_ScaleTest(void);

#ifdef __cplusplus
}
#endif

#endif /* RASTER_H */
