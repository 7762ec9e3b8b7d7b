/*
 * rect.h --
 *
 *    The rectangle and point types of the display process and every
 *    operation on them. A rectangle covers the pixels left <= x < right and
 *    top <= y < bottom; it is empty when left >= right or top >= bottom,
 *    and empty rectangles keep whatever coordinates they have.
 *
 *    Every operation is a pure function of its arguments: an output may be
 *    the same object as an input, nothing is allocated and nothing fails.
 *    Arithmetic that could overflow 32 bits is done in 64 bits and clamped
 *    to [-2147483648, 2147483647]; the operations that clamp answer whether
 *    the result was exact (FALSE when any field had to be clamped).
 */

#ifndef RECT_H
#define RECT_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Rect {
   int32 left;
   int32 top;
   int32 right;
   int32 bottom;
} Rect;

/* A point, or an offset. */
typedef struct Point {
   int32 x;
   int32 y;
} Point;

static inline Bool
Rect_IsEmpty(const Rect *r)
{
   return r->left >= r->right || r->top >= r->bottom;
}

/*
 * Construction and comparison.
 */

/* right = x + w and bottom = y + h in wrapping 32-bit arithmetic. */
void Rect_SetXYWH(Rect *out, int32 x, int32 y, uint32 w, uint32 h);
/*
 * The same with a negative w or h taken as 0 and right and bottom clamped;
 * TRUE only when w >= 0, h >= 0 and nothing was clamped.
 */
Bool Rect_SetXYWHChecked(Rect *out, int32 x, int32 y, int32 w, int32 h);
/* Two empty rectangles are equal whatever their coordinates. */
Bool Rect_IsEqual(const Rect *a, const Rect *b);
/* Two empty rectangles have the same size; empty and non-empty do not. */
Bool Rect_IsSameSize(const Rect *a, const Rect *b);
/* Clamped width times clamped height; 0xFFFFFFFF when that overflows. */
uint32 Rect_Area(const Rect *r);

/*
 * Set operations and tests.
 */

/*
 * out (which may be NULL) gets the intersection, even when it is empty
 * (its edges may then be inverted). Answers whether it is non-empty.
 */
Bool Rect_Intersect(Rect *out, const Rect *a, const Rect *b);
/* TRUE also for rectangles that only share an edge or a corner. */
Bool Rect_OverlapsOrTouches(const Rect *a, const Rect *b);
/*
 * An empty dst becomes a copy of src (even an empty one); an empty src
 * leaves a non-empty dst alone; otherwise dst becomes the bounding box.
 */
void Rect_Union(Rect *dst, const Rect *src);
/* The bounding box of both, with no special case for empty inputs. */
void Rect_BoundingBox(Rect *out, const Rect *a, const Rect *b);
/* Edge comparisons only; no special case for empty rectangles. */
Bool Rect_Contains(const Rect *outer, const Rect *inner);
Bool Rect_ContainsPoint(const Rect *r, const Point *p);
/*
 * How far p lies outside r along the worse axis: 0 or less for a point
 * inside a non-empty rectangle.
 */
int32 Rect_PointDistance(const Rect *r, const Point *p);

/*
 * Moving and mapping.
 */

Bool Rect_Translate(Rect *out, const Rect *r, const Point *offset);
/* Rect_Translate by the negated offset (32-bit negation). */
Bool Rect_TranslateNeg(Rect *out, const Rect *r, const Point *offset);
/* Each edge of base moved by the difference of that edge of to and from. */
Bool Rect_ShiftEdges(Rect *out, const Rect *base, const Rect *from,
                     const Rect *to);
/* out = base + (to - from), per coordinate. */
Bool Point_ShiftBy(Point *out, const Point *base, const Point *from,
                   const Point *to);
/*
 * outIntersection = other intersected with base. When that is non-empty,
 * outRelative is the intersection relative to base's top-left corner and
 * the answer is TRUE; otherwise outRelative is all zeros.
 */
Bool Rect_IntersectRelative(const Rect *base, const Rect *other,
                            Rect *outRelative, Rect *outIntersection);
/*
 * Maps a pixel position from the frame of rectangle from into that of
 * rectangle to, rounding toward minus infinity; with lastToLast, from's
 * last column (row) goes to to's last column (row). A from rectangle with
 * an empty extent leaves out unchanged.
 */
void Rect_MapPoint(const Rect *from, const Rect *to, const Point *p,
                   Point *out, Bool lastToLast);
/*
 * Maps a rectangle from frame from into frame to so that it covers every
 * destination pixel that a pixel of in maps onto; expand grows the result
 * by half the scale factor on every side. A from rectangle with an empty
 * extent leaves out unchanged.
 */
void Rect_MapRect(const Rect *from, const Rect *to, const Rect *in, Rect *out,
                  Bool expand);
/*
 * Clips src by clip and maps the clipped part onto the matching part of
 * dst, the image of src. Both outputs (each may be NULL) are all zeros and
 * the answer FALSE when nothing is left.
 */
Bool Rect_ClipAndMap(Rect *outClipped, const Rect *src, const Rect *clip,
                     Rect *outMapped, const Rect *dst);
/*
 * The mapping of Rect_ClipAndMap alone: each edge of in, measured from the
 * same edge of from, scaled to to. FALSE when an edge was clamped, and
 * (out unchanged) for a from with an empty extent that differs from to's.
 */
Bool Rect_MapEdges(Rect *out, const Rect *to, const Rect *from, const Rect *in);

#ifdef __cplusplus
}
#endif

#endif /* RECT_H */
