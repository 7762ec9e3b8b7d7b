/*
 * rasterKernels.cpp --
 *
 *    The plain forms of the raster inner loops, which every processor
 *    runs and the vector forms are held to, and the choice of the fastest
 *    table.
 */

#include "cpuFeatures.h"
#include "rasterKernelsInt.h"

// Each pixel shrinks from four bytes to two, low channel bits cut off rather than rounded:
// 0x00FF8040 becomes 0xFC08.
static void
RasterTo16Plain(uint8 *dst, const uint8 *src, uint32 n)
{
   for (uint32 i = 0; i < n; i++) {
      RasterStore16(dst + 2 * i, (uint16)Raster32To16(RasterLoad32(src + 4 * i)));
   }
}

// With d = 200, s = 100 and alpha 128, keep is 127, 200 * 127 / 255 truncates to 99, and 199 is
// stored.
static void
RasterAlphaOverPlain(uint8 *dst, const uint8 *src, uint32 n)
{
   for (uint32 i = 0; i < n; i++) {
      RasterOverPixel(dst + 4 * i, src + 4 * i);
   }
}

static void
RasterLerpRowPlain(uint8 *out, const uint8 *src, const uint32 *index,
                   const RasterLerpTap *taps, uint32 n)
{
   for (uint32 i = 0; i < n; i++) {
      const uint8 *p = src + (size_t)index[i] * 4;
      // Weights 4 to 7 of a tap are equal and RasterLerp derives the left weight as 256 - w, so
      // one entry is enough. The right neighbour is read even when its weight is 0.
      RasterStore32(out + 4 * i, RasterLerp(RasterLoad32(p), RasterLoad32(p + 4),
                                            taps[i].weights[4]));
   }
}

static void
RasterLerpRowsPlain(uint8 *dst, const uint8 *a, const uint8 *b, size_t n,
                    uint32 w)
{
   // n counts bytes and must be a multiple of 4, since each step writes a whole pixel.
   for (size_t k = 0; k < n; k += 4) {
      RasterStore32(dst + k, RasterLerp(RasterLoad32(a + k), RasterLoad32(b + k), w));
   }
}

static void
RasterPickRowPlain(uint8 *out, const uint8 *src, const uint32 *index, uint32 n,
                   uint32 srcPixels)
{
   (void)srcPixels;
   for (uint32 i = 0; i < n; i++) {
      RasterStore32(out + 4 * i, RasterLoad32(src + (size_t)index[i] * 4));
   }
}

static void
RasterHalveRowPlain(uint8 *out, const uint8 *src, uint32 n)
{
   for (uint32 i = 0; i < n; i++) {
      // Steps by two pixels but reads three, so neighbouring outputs share a source pixel.
      const uint8 *p = src + (size_t)i * 8;
      RasterStore32(out + 4 * i, RasterHalve(RasterLoad32(p), RasterLoad32(p + 4),
                                             RasterLoad32(p + 8)));
   }
}

static void
RasterHalveRowsPlain(uint8 *dst, const uint8 *a, const uint8 *b, const uint8 *c,
                     size_t n)
{
   // Channel values 10, 20 and 31 give (10 + 40 + 31 + 2) >> 2 = 20.
   for (size_t k = 0; k < n; k += 4) {
      RasterStore32(dst + k, RasterHalve(RasterLoad32(a + k), RasterLoad32(b + k),
                                         RasterLoad32(c + k)));
   }
}

// Entries are positional and must follow the member order of RasterKernels. The vector forms
// finish their leftover pixels through this table.
const RasterKernels rasterKernelsScalar = {
   "plain",
   RasterTo16Plain,
   RasterAlphaOverPlain,
   RasterLerpRowPlain,
   RasterLerpRowsPlain,
   RasterPickRowPlain,
   RasterHalveRowPlain,
   RasterHalveRowsPlain,
};

uint32
RasterVectorKernels(const RasterKernels *out[2])
{
   uint32 features = CpuFeaturesGet();
   uint32 n = 0;

   if (features & CPU_FEATURE_SSE41) {
      out[n++] = &rasterKernelsSse41;
   }
   // Added after SSE4.1 because RasterChooseKernels takes the last entry.
   if (features & CPU_FEATURE_AVX2) {
      out[n++] = &rasterKernelsAvx2;
   }
   return n;
}

static const RasterKernels *
RasterChooseKernels(void)
{
   const RasterKernels *forms[2];
   uint32 n = RasterVectorKernels(forms);
   // With n == 0 nothing in forms has been set, so it must not be read.
   return n == 0 ? &rasterKernelsScalar : forms[n - 1];
}

const RasterKernels &
RasterBestKernels(void)
{
   // Initialised on the first call only; ScaleRow asks for the table on every row.
   static const RasterKernels *const best = RasterChooseKernels();
   return *best;
}
