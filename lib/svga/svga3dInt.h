/*
 * svga3dInt.h --
 *
 *    Saturating 32-bit arithmetic shared by the surface size and box code.
 *    A result that does not fit becomes 0xFFFFFFFF, and since every step
 *    saturates, a saturated value stays saturated through later sums,
 *    products and alignments.
 */

#ifndef SVGA3D_INT_H
#define SVGA3D_INT_H

#include "svga3dSurface.h"

static inline uint32
SVGA3dSaturate(uint64 value)
{
   return value > SVGA3D_SIZE_SATURATED ? SVGA3D_SIZE_SATURATED : (uint32)value;
}

static inline uint32
SVGA3dSatAdd(uint32 a, uint32 b)
{
   return SVGA3dSaturate((uint64)a + b);
}

static inline uint32
SVGA3dSatMul(uint32 a, uint32 b)
{
   return SVGA3dSaturate((uint64)a * b);
}

/* The next multiple of 2^shift at or above value. */
static inline uint32
SVGA3dAlignUp(uint32 value, uint32 shift)
{
   if (shift >= 32) {
      return value == 0 ? 0 : SVGA3D_SIZE_SATURATED;
   }
   uint64 mask = (1ull << shift) - 1;
   return SVGA3dSaturate(((uint64)value + mask) & ~mask);
}

/* ceil(value / divisor) without overflow; divisor is at least 1. */
static inline uint32
SVGA3dCeilDiv(uint32 value, uint32 divisor)
{
   return value / divisor + (value % divisor != 0);
}

/* One dimension of mip level 'mip': the base shifted right, at least 1. */
static inline uint32
SVGA3dLevelDim(uint32 base, uint32 mip)
{
   uint32 dim = mip >= 32 ? 0 : base >> mip;
   return dim == 0 ? 1 : dim;
}

static inline SurfaceExtent
SVGA3dLevelExtent(const SurfaceExtent *base, uint32 mip)
{
   SurfaceExtent level = { SVGA3dLevelDim(base->width, mip),
                           SVGA3dLevelDim(base->height, mip),
                           SVGA3dLevelDim(base->depth, mip) };
   return level;
}

#endif /* SVGA3D_INT_H */
