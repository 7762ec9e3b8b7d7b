/*
 * svgaTestUtil.h --
 *
 *    Comparison and printing of the box records, for EXPECT_EQ and for
 *    readable failure messages.
 */

#ifndef SVGA_TEST_UTIL_H
#define SVGA_TEST_UTIL_H

#include <ostream>

#include "svga3dSurface.h"

/* Gives the box and extent records the equality and stream operators that GoogleTest's templates
   look for. They stand in the global namespace beside the record types, because argument-dependent
   lookup finds them there from inside the testing namespace. Equality goes field by field, and the
   printers write the fields in the same order, so a failure message can be read against the
   initialiser in the test. */
inline bool
operator==(const SurfaceBox &a, const SurfaceBox &b)
{
   return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w && a.h == b.h &&
          a.d == b.d;
}

/* Two copy boxes are equal only when the source corner matches as well as the destination box. */
inline bool
operator==(const SurfaceCopyBox &a, const SurfaceCopyBox &b)
{
   return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w && a.h == b.h &&
          a.d == b.d && a.srcx == b.srcx && a.srcy == b.srcy && a.srcz == b.srcz;
}

inline bool
operator==(const SurfaceExtent &a, const SurfaceExtent &b)
{
   return a.width == b.width && a.height == b.height && a.depth == b.depth;
}

inline bool
operator==(const SurfaceSignedBox &a, const SurfaceSignedBox &b)
{
   return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w && a.h == b.h &&
          a.d == b.d;
}

inline std::ostream &
operator<<(std::ostream &os, const SurfaceBox &b)
{
   return os << "(" << b.x << "," << b.y << "," << b.z << "," << b.w << ","
             << b.h << "," << b.d << ")";
}

/* The source corner follows the word "from": { 1, 2, 0, 3, 4, 1, 5, 6, 0 } prints as (1,2,0,3,4,1
   from 5,6,0). */
inline std::ostream &
operator<<(std::ostream &os, const SurfaceCopyBox &b)
{
   return os << "(" << b.x << "," << b.y << "," << b.z << "," << b.w << ","
             << b.h << "," << b.d << " from " << b.srcx << "," << b.srcy << ","
             << b.srcz << ")";
}

/* An extent of 8 by 4 with depth 1 prints as 8x4x1. */
inline std::ostream &
operator<<(std::ostream &os, const SurfaceExtent &e)
{
   return os << e.width << "x" << e.height << "x" << e.depth;
}

inline std::ostream &
operator<<(std::ostream &os, const SurfaceSignedBox &b)
{
   return os << "(" << b.x << "," << b.y << "," << b.z << "," << b.w << ","
             << b.h << "," << b.d << ")";
}

#endif /* SVGA_TEST_UTIL_H */
