/*
 * rectInt.h --
 *
 *    Helpers of the rectangle module shared with the other geometry code
 *    of this folder.
 */

#ifndef RECT_INT_H
#define RECT_INT_H

#include "rect.h"

/* A 64-bit result clamped to 32 bits; *exact is cleared when it had to be. */
static inline int32
RectClamp(int64 v, Bool *exact)
{
   if (v > MAX_INT32) {
      *exact = FALSE;
      return MAX_INT32;
   }
   if (v < MIN_INT32) {
      *exact = FALSE;
      return MIN_INT32;
   }
   return (int32)v;
}

/*
 * The clamped extent from lo to hi: 0 when empty, 0x7fffffff when the
 * 32-bit difference overflows, else the difference.
 */
static inline uint32
RectClampedExtent(int32 lo, int32 hi)
{
   if (lo >= hi) {
      return 0;
   }
   int64 d = (int64)hi - lo;
   return d > MAX_INT32 ? (uint32)MAX_INT32 : (uint32)d;
}

static inline uint32
RectClampedWidth(const Rect *r)
{
   return RectClampedExtent(r->left, r->right);
}

static inline uint32
RectClampedHeight(const Rect *r)
{
   return RectClampedExtent(r->top, r->bottom);
}

#endif /* RECT_INT_H */
