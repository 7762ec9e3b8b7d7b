/*
 * rasterInt.h --
 *
 *    Helpers shared by the raster sources: the raster-operation table, the
 *    pixel address rule and unaligned little-endian pixel access.
 */

#ifndef RASTER_INT_H
#define RASTER_INT_H

#include <string.h>

#include "vm_basic_types.h"

/*
 * One raster operation on values of any integer width; the operations are
 * bitwise, so a wide word gives the same bytes as byte-by-byte work.
 */
template <typename T>
static inline T
RasterRop2(uint32 code, T s, T d)
{
   switch (code) {
   case 0:  return 0;
   case 1:  return s & d;
   case 2:  return s & ~d;
   case 3:  return s;
   case 4:  return ~s & d;
   case 5:  return d;
   case 6:  return s ^ d;
   case 7:  return s | d;
   case 8:  return ~(s | d);
   case 9:  return ~s ^ d;
   case 10: return ~d;
   case 11: return s | ~d;
   case 12: return ~s;
   case 13: return ~s | d;
   case 14: return ~(s & d);
   case 15: return (T)~(T)0;
   default: return 0;
   }
}

/*
 * Address of pixel (x, y). Formed in the pointer's width, so that large
 * images do not wrap.
 */
static inline uint8 *
RasterPixel(uint8 *buf, uint32 pitch, uint32 bytesPerPixel, uint32 x, uint32 y)
{
   return buf + (size_t)y * pitch + (size_t)x * bytesPerPixel;
}

static inline const uint8 *
RasterPixel(const uint8 *buf, uint32 pitch, uint32 bytesPerPixel, uint32 x,
            uint32 y)
{
   return buf + (size_t)y * pitch + (size_t)x * bytesPerPixel;
}

static inline uint16
RasterLoad16(const uint8 *p)
{
   uint16 v;
   memcpy(&v, p, sizeof v);
   return v;
}

static inline uint32
RasterLoad32(const uint8 *p)
{
   uint32 v;
   memcpy(&v, p, sizeof v);
   return v;
}

static inline void
RasterStore16(uint8 *p, uint16 v)
{
   memcpy(p, &v, sizeof v);
}

static inline void
RasterStore32(uint8 *p, uint32 v)
{
   memcpy(p, &v, sizeof v);
}

/* Whether two byte spans [a, a + aLen) and [b, b + bLen) share a byte. */
static inline bool
RasterSpansOverlap(const uint8 *a, size_t aLen, const uint8 *b, size_t bLen)
{
   uintptr_t pa = (uintptr_t)a;
   uintptr_t pb = (uintptr_t)b;
   return pa < pb + bLen && pb < pa + aLen;
}

/* Combines every byte of every pixel of the rectangle with the colour's. */
void RasterRopFill(uint8 *buf, uint32 pitch, uint32 bytesPerPixel,
                   uint32 colour, uint32 code, uint32 x, uint32 y, uint32 w,
                   uint32 h);

#endif /* RASTER_INT_H */
