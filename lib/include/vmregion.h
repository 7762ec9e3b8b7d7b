/*
 * vmregion.h --
 *
 *    Regions: sets of pixels held as lists of disjoint, non-empty
 *    rectangles with a cached bounding box. The rectangles are in no
 *    particular order and the list is not canonical: the same pixels may be
 *    held by different lists, depending on the order of operations.
 *    Callers walk numRects and rects directly and change a region only
 *    through the operations below.
 *
 *    Three optional limits bound the cost of damage tracking: a complexity
 *    limit (the most rectangles held before the region is simplified into
 *    a coarser one), a tile size (added rectangles are grown outward to a
 *    grid of that size) and a clip rectangle (added rectangles are clipped
 *    to it). Without limits every operation is exact; with a complexity
 *    limit or a tile size a region may cover more pixels than were added,
 *    never fewer.
 *
 *    A region has no lock; its owner serialises access. The operations
 *    never fail: allocation goes through the safe allocators.
 */

#ifndef VMREGION_H
#define VMREGION_H

#include "rect.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Region {
   uint32 numRects;          /* rectangles in use */
   uint32 capacity;          /* slots in rects */
   Rect *rects;              /* owned */
   Bool boundsValid;         /* whether bounds is up to date */
   Rect bounds;              /* all zeros for an empty region */
   Bool adjust;              /* whether any limit is set */
   uint32 complexityLimit;   /* 0 = none */
   uint32 tileSize;          /* 0 = none */
   uint32 tileShift;         /* grid used: 1 << tileShift */
   Bool hasClip;
   Rect clip;
} Region;

/*
 * Life. Region_Init leaves the tile and clip fields alone; Region_Cleanup
 * frees the rectangles and zeroes the record, which must be initialised
 * again before any further use.
 */
void Region_Init(Region *region);
void Region_Cleanup(Region *region);

/*
 * Limits, taking effect at the next operation that adds rectangles. A tile
 * size below 2 means none; one that is no power of two acts as the next
 * lower power of two. clip may be NULL.
 */
void Region_SetLimits(Region *region, uint32 complexityLimit, uint32 tileSize,
                      const Rect *clip);

/* The bounding box of every rectangle (all zeros when empty). */
void Region_GetBounds(Region *region, Rect *out);

/* Set operations. */
void Region_UnionRect(Region *region, const Rect *r);
void Region_SubtractRect(Region *region, const Rect *r);
void Region_ClipToRect(Region *region, const Rect *r);
void Region_Union(Region *dst, const Region *src);
/* Empties dst, then Region_Union; the limits of dst stay. */
void Region_Copy(Region *dst, const Region *src);
/* Whether every pixel of r is in the region; never for an empty r. */
Bool Region_ContainsRect(Region *region, const Rect *r);

/*
 * Replaces the rectangles by blocks of a coarse grid that cover them, of
 * at most 2 * (limit - limit / 8) and never more than 968 cells; below 4
 * the region becomes its bounding box. Nothing happens when the region
 * holds no more than limit rectangles, or fewer than two.
 */
void Region_Simplify(Region *region, uint32 limit);

/* Logs the bounds and every rectangle at level info. */
void Region_Dump(Region *region, const char *label);

#ifdef __cplusplus
}
#endif

#endif /* VMREGION_H */
