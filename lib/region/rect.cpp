/*
 * rect.cpp --
 *
 *    Rectangle and point operations. Every result is computed into locals
 *    before it is stored, so that an output may alias an input, and every
 *    sum or product that could leave 32 bits is formed in 64 bits and
 *    clamped (RectClamp) with the exactness reported to the caller.
 */

#include "rect.h"
#include "rectInt.h"

/* floor(n / d) and ceil(n / d) for d > 0, exact for negative n as well. */
static inline int64
RectFloorDiv(int64 n, int64 d)
{
   // Integer division truncates toward zero, so only a negative inexact quotient needs correcting:
   // -7 / 2 gives -3 with a remainder and becomes -4, while 7 / 2 is already 3.
   int64 q = n / d;
   return (n % d != 0 && n < 0) ? q - 1 : q;
}

static inline int64
RectCeilDiv(int64 n, int64 d)
{
   // The mirror case: 7 / 2 gives 3 and becomes 4, while -7 / 2 truncates to -3, which is already
   // the ceiling.
   int64 q = n / d;
   return (n % d != 0 && n > 0) ? q + 1 : q;
}


/*
 *-----------------------------------------------------------------------------
 * Construction and comparison
 *-----------------------------------------------------------------------------
 */

void
Rect_SetXYWH(Rect *out, int32 x, int32 y, uint32 w, uint32 h)
{
   out->left = x;
   out->top = y;
   // Added as unsigned, so a far edge past the 32-bit range wraps instead of being clamped: x =
   // 0x7fffffff with w = 1 puts right at the smallest int32.
   out->right = (int32)((uint32)x + w);
   out->bottom = (int32)((uint32)y + h);
}

Bool
Rect_SetXYWHChecked(Rect *out, int32 x, int32 y, int32 w, int32 h)
{
   // A negative size is treated as 0 and reported as inexact: x = 5 with w = -3 gives left = right
   // = 5 and FALSE. RectClamp can only clear the flag, so this initial verdict survives.
   Bool exact = w >= 0 && h >= 0;
   Rect r;

   r.left = x;
   r.top = y;
   r.right = RectClamp((int64)x + MAX(w, 0), &exact);
   r.bottom = RectClamp((int64)y + MAX(h, 0), &exact);
   *out = r;
   return exact;
}

Bool
Rect_IsEqual(const Rect *a, const Rect *b)
{
   Bool emptyA = Rect_IsEmpty(a);
   Bool emptyB = Rect_IsEmpty(b);

   // All empty rectangles count as equal, wherever their edges lie.
   if (emptyA || emptyB) {
      return emptyA && emptyB;
   }
   return a->left == b->left && a->top == b->top && a->right == b->right &&
          a->bottom == b->bottom;
}

Bool
Rect_IsSameSize(const Rect *a, const Rect *b)
{
   Bool emptyA = Rect_IsEmpty(a);
   Bool emptyB = Rect_IsEmpty(b);

   if (emptyA || emptyB) {
      return emptyA && emptyB;
   }
   // The unsigned difference is the true extent even above 0x7fffffff, where RectClampedWidth
   // would make different sizes look alike.
   return (uint32)a->right - (uint32)a->left ==
             (uint32)b->right - (uint32)b->left &&
          (uint32)a->bottom - (uint32)a->top ==
             (uint32)b->bottom - (uint32)b->top;
}

uint32
Rect_Area(const Rect *r)
{
   if (Rect_IsEmpty(r)) {
      return 0;
   }
   // Each extent is at most 0x7fffffff, so the 64-bit product cannot overflow. A square of 65536
   // by 65536 has 2^32 units and is reported as 0xffffffff.
   uint64 area = (uint64)RectClampedWidth(r) * RectClampedHeight(r);
   return area > MAX_UINT32 ? MAX_UINT32 : (uint32)area;
}


/*
 *-----------------------------------------------------------------------------
 * Set operations and tests
 *-----------------------------------------------------------------------------
 */

Bool
Rect_Intersect(Rect *out, const Rect *a, const Rect *b)
{
   Rect r;

   r.left = MAX(a->left, b->left);
   r.top = MAX(a->top, b->top);
   r.right = MIN(a->right, b->right);
   r.bottom = MIN(a->bottom, b->bottom);
   // The result is stored even when it is empty, and its edges may then be inverted: 0..10 and
   // 20..30 give left 20 and right 10. Callers that need only the answer pass NULL.
   if (out != NULL) {
      *out = r;
   }
   return !Rect_IsEmpty(&r);
}

Bool
Rect_OverlapsOrTouches(const Rect *a, const Rect *b)
{
   // The comparison includes equality, so rectangles that share just an edge or a corner pass:
   // 0..10 and 10..20 touch at 10. Region_UnionRect relies on this to absorb adjacent rectangles.
   return MAX(a->left, b->left) <= MIN(a->right, b->right) &&
          MAX(a->top, b->top) <= MIN(a->bottom, b->bottom);
}

void
Rect_Union(Rect *dst, const Rect *src)
{
   // An empty dst is replaced, not extended. Region_GetBounds can therefore start from the zero
   // rectangle without pulling the origin into the bounds.
   if (Rect_IsEmpty(dst)) {
      *dst = *src;
   } else if (!Rect_IsEmpty(src)) {
      Rect_BoundingBox(dst, dst, src);
   }
}

// Treats empty inputs like any others, so their coordinates still stretch the result; Rect_Union
// filters them out first.
void
Rect_BoundingBox(Rect *out, const Rect *a, const Rect *b)
{
   Rect r;

   r.left = MIN(a->left, b->left);
   r.top = MIN(a->top, b->top);
   r.right = MAX(a->right, b->right);
   r.bottom = MAX(a->bottom, b->bottom);
   *out = r;
}

Bool
Rect_Contains(const Rect *outer, const Rect *inner)
{
   return outer->left <= inner->left && outer->top <= inner->top &&
          outer->right >= inner->right && outer->bottom >= inner->bottom;
}

Bool
Rect_ContainsPoint(const Rect *r, const Point *p)
{
   // The right and bottom edges are exclusive: a rectangle from 0 to 10 contains 9 but not 10.
   return r->left <= p->x && p->x < r->right && r->top <= p->y &&
          p->y < r->bottom;
}

// Takes the largest of the four signed distances to the edge units, so the result is positive
// outside and zero or negative inside. For 0..10 on both axes, the point (12, 5) gives 12 - 9 = 3,
// and (5, 5) gives -4.
int32
Rect_PointDistance(const Rect *r, const Point *p)
{
   Bool exact = TRUE;
   int64 d = (int64)r->left - p->x;

   d = MAX(d, (int64)r->top - p->y);
   d = MAX(d, (int64)p->x - ((int64)r->right - 1));
   d = MAX(d, (int64)p->y - ((int64)r->bottom - 1));
   return RectClamp(d, &exact);
}


/*
 *-----------------------------------------------------------------------------
 * Moving
 *-----------------------------------------------------------------------------
 */

Bool
Rect_Translate(Rect *out, const Rect *r, const Point *offset)
{
   Bool exact = TRUE;
   Rect t;

   // Each edge is clamped on its own, so a rectangle pushed against the end of the range shrinks
   // or collapses instead of keeping its size; FALSE tells the caller.
   t.left = RectClamp((int64)r->left + offset->x, &exact);
   t.top = RectClamp((int64)r->top + offset->y, &exact);
   t.right = RectClamp((int64)r->right + offset->x, &exact);
   t.bottom = RectClamp((int64)r->bottom + offset->y, &exact);
   *out = t;
   return exact;
}

Bool
Rect_TranslateNeg(Rect *out, const Rect *r, const Point *offset)
{
   Point neg;

   neg.x = (int32)(0u - (uint32)offset->x);
   neg.y = (int32)(0u - (uint32)offset->y);
   return Rect_Translate(out, r, &neg);
}

Bool
Rect_ShiftEdges(Rect *out, const Rect *base, const Rect *from, const Rect *to)
{
   Bool exact = TRUE;
   Rect t;

   // Each edge moves by the change of its own counterpart, so the size may change too: base 100,
   // from 10 and to 15 give 105.
   t.left = RectClamp((int64)base->left + ((int64)to->left - from->left),
                      &exact);
   t.top = RectClamp((int64)base->top + ((int64)to->top - from->top), &exact);
   t.right = RectClamp((int64)base->right + ((int64)to->right - from->right),
                       &exact);
   t.bottom = RectClamp(
      (int64)base->bottom + ((int64)to->bottom - from->bottom), &exact);
   *out = t;
   return exact;
}

Bool
Point_ShiftBy(Point *out, const Point *base, const Point *from,
              const Point *to)
{
   Bool exact = TRUE;
   Point t;

   t.x = RectClamp((int64)base->x + ((int64)to->x - from->x), &exact);
   t.y = RectClamp((int64)base->y + ((int64)to->y - from->y), &exact);
   *out = t;
   return exact;
}

// Gives the overlap both in absolute coordinates and relative to the top left corner of base. With
// base 10..25 and other 15..30, the intersection is 15..25 and the relative span 5..15. Without an
// overlap outRelative is all zero, while outIntersection still receives the edges from
// Rect_Intersect, possibly inverted. Neither output may be NULL.
Bool
Rect_IntersectRelative(const Rect *base, const Rect *other, Rect *outRelative,
                       Rect *outIntersection)
{
   Rect inter;
   Rect rel = {0, 0, 0, 0};
   Bool nonEmpty = Rect_Intersect(&inter, other, base);

   if (nonEmpty) {
      /*
       * The offsets are never negative but can exceed 32 bits for a base
       * far from the intersection; they are clamped like every other edge.
       */
      Bool exact = TRUE;
      int64 x = RectClamp((int64)inter.left - base->left, &exact);
      int64 y = RectClamp((int64)inter.top - base->top, &exact);

      rel.left = (int32)x;
      rel.top = (int32)y;
      rel.right = RectClamp(x + RectClampedWidth(&inter), &exact);
      rel.bottom = RectClamp(y + RectClampedHeight(&inter), &exact);
   }
   *outIntersection = inter;
   *outRelative = rel;
   return nonEmpty;
}


/*
 *-----------------------------------------------------------------------------
 * Mapping between frames
 *-----------------------------------------------------------------------------
 */

/* One axis of Rect_MapPoint; FALSE (nothing stored) for an empty frame. */
static Bool
RectMapCoord(int32 v, int32 fromLo, uint32 fromExt, int32 toLo, uint32 toExt,
             Bool lastToLast, int32 *out)
{
   Bool exact = TRUE;

   if (fromExt == 0) {
      return FALSE;
   }
   // Proportional mapping does not reach the last target unit when enlarging: from 0..4 to 0..10,
   // coordinate 3 maps to floor(30 / 4) = 7. With lastToLast it maps to 9.
   if (lastToLast && (int64)v == (int64)fromLo + fromExt - 1) {
      *out = RectClamp((int64)toLo + toExt - 1, &exact);
   } else {
      // The difference stays below 2^32 in magnitude and the extent is at most 2^31 - 1, so the
      // product fits in 64 bits.
      int64 n = ((int64)v - fromLo) * (int64)toExt;
      *out = RectClamp((int64)toLo + RectFloorDiv(n, fromExt), &exact);
   }
   return TRUE;
}

void
Rect_MapPoint(const Rect *from, const Rect *to, const Point *p, Point *out,
              Bool lastToLast)
{
   Point t = *p;

   // Both axes write to the local copy, so out stays untouched if either axis of from is empty,
   // even when x was already mapped.
   if (!RectMapCoord(p->x, from->left, RectClampedWidth(from), to->left,
                     RectClampedWidth(to), lastToLast, &t.x) ||
       !RectMapCoord(p->y, from->top, RectClampedHeight(from), to->top,
                     RectClampedHeight(to), lastToLast, &t.y)) {
      return;
   }
   *out = t;
}

void
Rect_MapRect(const Rect *from, const Rect *to, const Rect *in, Rect *out,
             Bool expand)
{
   uint32 wf = RectClampedWidth(from);
   uint32 hf = RectClampedHeight(from);
   uint32 wt = RectClampedWidth(to);
   uint32 ht = RectClampedHeight(to);
   Bool exact = TRUE;
   Rect t;

   // Frames of equal size need a pure shift, with no rounding. This comes before the zero test, so
   // equal empty extents work as well; expand has no effect on this path.
   if (wf == wt && hf == ht) {
      int64 dx = (int64)to->left - from->left;
      int64 dy = (int64)to->top - from->top;

      t.left = RectClamp(in->left + dx, &exact);
      t.top = RectClamp(in->top + dy, &exact);
      t.right = RectClamp(in->right + dx, &exact);
      t.bottom = RectClamp(in->bottom + dy, &exact);
      *out = t;
      return;
   }
   // Without an extent there is no scale, and out is left as it was.
   if (wf == 0 || hf == 0) {
      return;
   }

   // Near edges round down and far edges round up, so the result covers the whole scaled area.
   // From width 4 to width 10, with both frames starting at 0, the span 1..2 scales to 2.5..5 and
   // becomes 2..5.
   t.left = RectClamp(
      to->left + RectFloorDiv(((int64)in->left - from->left) * wt, wf), &exact);
   t.top = RectClamp(
      to->top + RectFloorDiv(((int64)in->top - from->top) * ht, hf), &exact);
   t.right = RectClamp(
      to->left + RectCeilDiv(((int64)in->right - from->left) * wt, wf), &exact);
   t.bottom = RectClamp(
      to->top + RectCeilDiv(((int64)in->bottom - from->top) * ht, hf), &exact);

   if (expand) {
      // The scale is rounded up to whole units and half of it, again rounded up, is added on each
      // side. For 4 to 10, sx is 13 / 4 = 3 and gx is 4 / 2 = 2.
      uint32 sx = (wt + wf - 1) / wf;
      uint32 sy = (ht + hf - 1) / hf;
      uint32 gx = (sx + 1) / 2;
      uint32 gy = (sy + 1) / 2;

      /* This growth wraps rather than clamps. */
      t.left = (int32)((uint32)t.left - gx);
      t.right = (int32)((uint32)t.right + gx);
      t.top = (int32)((uint32)t.top - gy);
      t.bottom = (int32)((uint32)t.bottom + gy);
   }
   *out = t;
}

/* d scaled by num / den, truncating toward zero; unscaled for equal extents. */
static inline int64
RectScale(int64 d, uint32 num, uint32 den)
{
   // The equal case also covers 0 / 0, so the callers only have to exclude a zero den with a
   // different num.
   return num == den ? d : d * (int64)num / (int64)den;
}

/*
 * The edge mapping shared by Rect_MapEdges and Rect_ClipAndMap: each edge
 * of in measured from the same edge of from and scaled by the ratio of the
 * extents of to and from. FALSE, with nothing stored, when a from extent
 * is empty and differs from to's. *exact and *bottomUnder report clamping.
 */
static Bool
RectMapEdgesClamped(Rect *out, const Rect *to, const Rect *from,
                    const Rect *in, Bool *exact, Bool *bottomUnder)
{
   uint32 wf = RectClampedWidth(from);
   uint32 hf = RectClampedHeight(from);
   uint32 wt = RectClampedWidth(to);
   uint32 ht = RectClampedHeight(to);
   int64 bottom;
   Rect t;

   if ((wf == 0 && wt != 0) || (hf == 0 && ht != 0)) {
      return FALSE;
   }
   *exact = TRUE;
   // Near edges are anchored to near edges and far edges to far ones, so in equal to from gives
   // exactly to. From 0..4 to 0..10, the span 1..3 gives 0 + 10 / 4 = 2 and 10 - 10 / 4 = 8.
   // Truncation toward zero therefore rounds outward for an in that lies within from.
   t.left = RectClamp(
      to->left + RectScale((int64)in->left - from->left, wt, wf), exact);
   t.right = RectClamp(
      to->right + RectScale((int64)in->right - from->right, wt, wf), exact);
   t.top = RectClamp(
      to->top + RectScale((int64)in->top - from->top, ht, hf), exact);
   // Kept in 64 bits until the test below, because after clamping an underflow would look like a
   // legitimate smallest int32.
   bottom = to->bottom + RectScale((int64)in->bottom - from->bottom, ht, hf);
   *bottomUnder = bottom < MIN_INT32;
   t.bottom = RectClamp(bottom, exact);
   *out = t;
   return TRUE;
}

Bool
Rect_MapEdges(Rect *out, const Rect *to, const Rect *from, const Rect *in)
{
   Bool exact;
   Bool bottomUnder;

   // FALSE has two meanings: nothing was stored, or a clamped result was. The && also keeps exact
   // from being read when the helper returned before setting it.
   return RectMapEdgesClamped(out, to, from, in, &exact, &bottomUnder) &&
          exact;
}

// Clips src and carries the remaining part over to dst. Both outputs are optional and are written
// only after all inputs were read, so they may alias them. They are either both results or both
// zero. Clamping alone is not a failure here, except for a bottom edge below the 32-bit range.
Bool
Rect_ClipAndMap(Rect *outClipped, const Rect *src, const Rect *clip,
                Rect *outMapped, const Rect *dst)
{
   static const Rect zero = {0, 0, 0, 0};
   Rect inter;
   Rect mapped;
   Bool exact;
   Bool bottomUnder;

   /* A non-empty intersection means src is not empty: no division by 0. */
   if (!Rect_Intersect(&inter, src, clip) || Rect_IsEmpty(dst) ||
       !RectMapEdgesClamped(&mapped, dst, src, &inter, &exact, &bottomUnder) ||
       bottomUnder || Rect_IsEmpty(&mapped)) {
      if (outClipped != NULL) {
         *outClipped = zero;
      }
      if (outMapped != NULL) {
         *outMapped = zero;
      }
      return FALSE;
   }
   if (outMapped != NULL) {
      *outMapped = mapped;
   }
   if (outClipped != NULL) {
      *outClipped = inter;
   }
   return TRUE;
}
