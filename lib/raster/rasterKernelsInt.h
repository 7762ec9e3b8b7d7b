/*
 * rasterKernelsInt.h --
 *
 *    The inner loops of scaling, depth reduction and the over operation,
 *    one table per instruction set. Every form gives the same bytes as the
 *    plain one for every input; the callers keep the edges of a row (the
 *    pixels before the first and after the last full source span) in
 *    their own loops and hand the rest to the best table this processor
 *    runs.
 */

#ifndef RASTER_KERNELS_INT_H
#define RASTER_KERNELS_INT_H

#include <stddef.h>

#include <algorithm>

#include "rasterInt.h"
#include "vm_basic_types.h"

/*
 * The per-pixel rules, which the plain table runs and the edges of every
 * row use.
 */

static inline uint32
Raster32To16(uint32 c)
{
   return ((c >> 8) & 0xF800) | ((c >> 5) & 0x7E0) | ((c >> 3) & 0x1F);
}

/* Interpolates two pixels, two channels per multiplication; w is 0-256. */
static inline uint32
RasterLerp(uint32 a, uint32 b, uint32 w)
{
   uint32 iw = 256 - w;
   uint32 lo = ((a & 0x00FF00FF) * iw + (b & 0x00FF00FF) * w) >> 8;
   uint32 hi = ((a >> 8) & 0x00FF00FF) * iw + ((b >> 8) & 0x00FF00FF) * w;
   return (lo & 0x00FF00FF) | (hi & 0xFF00FF00);
}

/*
 * Halving: a box step of exactly two pixels, a normaliser of exactly 1/2
 * and spans starting half-way into a pixel give the weights 1/2, 1, 1/2,
 * for which ((0x10000 + 0x8000 * (a + 2b + c)) * 0x8000) >> 32 is
 * (a + 2b + c + 2) >> 2 per channel: four channels in two words.
 */
static inline uint32
RasterHalve(uint32 a, uint32 b, uint32 c)
{
   const uint32 m = 0x00FF00FF;
   uint32 lo = (a & m) + 2 * (b & m) + (c & m) + 0x00020002;
   uint32 hi = ((a >> 8) & m) + 2 * ((b >> 8) & m) + ((c >> 8) & m) + 0x00020002;
   return ((lo >> 2) & m) | ((hi << 6) & ~m);
}

/* One pixel of the over operation (the destination's alpha byte stays). */
static inline void
RasterOverPixel(uint8 *d, const uint8 *s)
{
   uint32 keep = 255 - s[3];
   for (int c = 0; c < 3; c++) {
      d[c] = (uint8)std::min<uint32>(255, d[c] * keep / 255 + s[c]);
   }
}

/*
 * The taps of one bilinear destination column: the left source pixel and
 * the 8-bit weights (256 - w four times, then w four times) of it and of
 * its right neighbour, one 16-bit factor per channel.
 */
struct RasterLerpTap {
   uint16 weights[8];
};

struct RasterKernels {
   const char *name;

   /* n pixels of 32 bits to 16 bits (5-6-5, top bits kept). */
   void (*to16)(uint8 *dst, const uint8 *src, uint32 n);

   /*
    * Premultiplied over on n pixels: each colour byte becomes
    * min(255, d * (255 - alpha) / 255 + s); the destination's alpha stays.
    */
   void (*alphaOver)(uint8 *dst, const uint8 *src, uint32 n);

   /*
    * n destination pixels, out[i] interpolated from source pixels
    * index[i] and index[i] + 1 with taps[i].
    */
   void (*lerpRow)(uint8 *out, const uint8 *src, const uint32 *index,
                   const RasterLerpTap *taps, uint32 n);

   /* Two rows of n bytes interpolated byte by byte, b weighted w of 256. */
   void (*lerpRows)(uint8 *dst, const uint8 *a, const uint8 *b, size_t n,
                    uint32 w);

   /*
    * out[i] = source pixel index[i], for n pixels; every index is below
    * srcPixels, the pixels the source row holds.
    */
   void (*pickRow)(uint8 *out, const uint8 *src, const uint32 *index,
                   uint32 n, uint32 srcPixels);

   /*
    * n halved pixels: out[i] is (p[2i] + 2 p[2i + 1] + p[2i + 2] + 2) / 4
    * per channel. Reads source pixels 0 to 2n.
    */
   void (*halveRow)(uint8 *out, const uint8 *src, uint32 n);

   /* Three rows of n bytes halved the same way, byte by byte. */
   void (*halveRows)(uint8 *dst, const uint8 *a, const uint8 *b,
                     const uint8 *c, size_t n);
};

extern const RasterKernels rasterKernelsScalar;
extern const RasterKernels rasterKernelsSse41; /* needs CPU_FEATURE_SSE41 */
extern const RasterKernels rasterKernelsAvx2;  /* needs CPU_FEATURE_AVX2 */

/* The fastest table this processor runs, chosen once. */
const RasterKernels &RasterBestKernels(void);

/*
 * The vector tables this processor runs, fastest last, at most two; the
 * count is returned.
 */
uint32 RasterVectorKernels(const RasterKernels *out[2]);

#endif /* RASTER_KERNELS_INT_H */
