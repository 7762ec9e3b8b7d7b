/*
 * vmregion.cpp --
 *
 *    Regions as lists of disjoint rectangles. Every change that meets an
 *    existing rectangle works on the 3x3 grid that the edges of two
 *    rectangles cut: each cell lies wholly inside or outside each of them,
 *    so a union or difference of the two is a choice of cells, which are
 *    then merged into as few rectangles as the grid allows. Removing a
 *    rectangle moves the last one into its slot; new pieces go at the end.
 */

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <bitset>

#include "log.h"
#include "rectInt.h"
#include "util.h"
#include "vm_assert.h"
#include "vmregion.h"

#define REGION_INITIAL_CAPACITY 10
#define REGION_MAX_CAPACITY     0x7ffffffeu

/* A simplified region has at most this many grid cells (22 x 44). */
#define REGION_SIMPLIFY_MAX_CELLS 1024

static const Rect regionZeroRect = {0, 0, 0, 0};

/*
 *-----------------------------------------------------------------------------
 * The rectangle array
 *-----------------------------------------------------------------------------
 */

static void
RegionEnsureCapacity(Region *region, uint64 needed)
{
   uint64 capacity = region->capacity != 0 ? region->capacity
                                           : REGION_INITIAL_CAPACITY;
   Rect *rects;

   if (region->capacity >= needed) {
      return;
   }
   while (capacity < needed) {
      VERIFY(capacity <= REGION_MAX_CAPACITY / 2);
      capacity *= 2;
   }
   rects = (Rect *)Util_MallocOrPanic((size_t)capacity * sizeof *rects);
   if (region->numRects != 0) {
      memcpy(rects, region->rects, region->numRects * sizeof *rects);
   }
   free(region->rects);
   region->rects = rects;
   region->capacity = (uint32)capacity;
}

/* Appends one rectangle: no merging, no bounds update. */
static void
RegionAppendRect(Region *region, const Rect *r)
{
   RegionEnsureCapacity(region, (uint64)region->numRects + 1);
   region->rects[region->numRects++] = *r;
}

/* Appends every rectangle of other the same way. */
static void
RegionAppendRects(Region *region, const Region *other)
{
   uint32 n = other->numRects;

   if (n == 0) {
      return;
   }
   RegionEnsureCapacity(region, (uint64)region->numRects + n);
   memmove(region->rects + region->numRects, other->rects, n * sizeof(Rect));
   region->numRects += n;
}

/* Moves the last rectangle into slot i. */
static void
RegionRemoveAt(Region *region, uint32 i)
{
   region->numRects--;
   region->rects[i] = region->rects[region->numRects];
}

static void
RegionMakeEmpty(Region *region)
{
   region->numRects = 0;
   region->bounds = regionZeroRect;
   region->boundsValid = TRUE;
}

/* A scratch region: initialised, bounds not kept, no limits. */
static void
RegionInitScratch(Region *scratch)
{
   memset(scratch, 0, sizeof *scratch);
   Region_Init(scratch);
   scratch->boundsValid = FALSE;
}


/*
 *-----------------------------------------------------------------------------
 * The 3x3 grid of two rectangles
 *-----------------------------------------------------------------------------
 */

struct RegionGrid {
   Rect cell[3][3];  /* [row][column] */
   uint32 mask;      /* bit 3 * row + column: the cell is selected */
};

static inline uint32
RegionGridRowBits(uint32 mask, int row)
{
   return (mask >> (3 * row)) & 7;
}

static void
RegionSort4(int32 v[4])
{
   for (int i = 1; i < 4; i++) {
      for (int j = i; j > 0 && v[j - 1] > v[j]; j--) {
         int32 t = v[j];
         v[j] = v[j - 1];
         v[j - 1] = t;
      }
   }
}

/*
 * Cuts the grid of a and b and selects its non-empty cells that lie inside
 * a and, for a union, those inside b, or, for a difference, leaves out
 * those inside b.
 */
static void
RegionSplitGrid(const Rect *a, const Rect *b, bool unite, RegionGrid *grid)
{
   int32 xs[4] = {a->left, b->left, a->right, b->right};
   int32 ys[4] = {a->top, b->top, a->bottom, b->bottom};

   RegionSort4(xs);
   RegionSort4(ys);
   grid->mask = 0;
   for (int i = 0; i < 3; i++) {
      for (int j = 0; j < 3; j++) {
         Rect *c = &grid->cell[i][j];
         c->left = xs[j];
         c->top = ys[i];
         c->right = xs[j + 1];
         c->bottom = ys[i + 1];
         if (Rect_IsEmpty(c)) {
            continue;
         }
         bool inA = Rect_Contains(a, c);
         bool inB = Rect_Contains(b, c);
         if (unite ? (inA || inB) : (inA && !inB)) {
            grid->mask |= 1u << (3 * i + j);
         }
      }
   }
}

/* Appends the selected cells of the grid, merging neighbours. */
static void
RegionAppendGrid(Region *region, RegionGrid *grid)
{
   uint32 mask = grid->mask;

   /*
    * Shapes in which cell (1,2) does not merge with anything: appending it
    * first leaves the larger pieces at the end.
    */
   if (mask == 40 || mask == 251 || mask == 104 || mask == 105) {
      RegionAppendRect(region, &grid->cell[1][2]);
      mask &= ~(1u << 5);
   }

   /* Rows with the same selection merge downward. */
   for (int row = 1; row < 3; row++) {
      if (RegionGridRowBits(mask, row - 1) == RegionGridRowBits(mask, row)) {
         for (int j = 0; j < 3; j++) {
            Rect_Union(&grid->cell[row][j], &grid->cell[row - 1][j]);
         }
         mask &= ~(7u << (3 * (row - 1)));
      }
   }

   /* Neighbours in a row merge rightward. */
   for (int row = 0; row < 3; row++) {
      for (int j = 1; j < 3; j++) {
         uint32 pair = 3u << (3 * row + j - 1);
         if ((mask & pair) == pair) {
            Rect_Union(&grid->cell[row][j], &grid->cell[row][j - 1]);
            mask &= ~(1u << (3 * row + j - 1));
         }
      }
   }

   for (int row = 0; row < 3; row++) {
      for (int j = 0; j < 3; j++) {
         if ((mask & (1u << (3 * row + j))) != 0) {
            RegionAppendRect(region, &grid->cell[row][j]);
         }
      }
   }
}

static void
RegionMaybeSimplify(Region *region)
{
   if (region->complexityLimit != 0 &&
       region->complexityLimit < region->numRects) {
      Region_Simplify(region, region->complexityLimit);
   }
}


/*
 *-----------------------------------------------------------------------------
 * Life and limits
 *-----------------------------------------------------------------------------
 */

void
Region_Init(Region *region)
{
   region->numRects = 0;
   region->capacity = REGION_INITIAL_CAPACITY;
   region->rects =
      (Rect *)Util_MallocOrPanic(REGION_INITIAL_CAPACITY * sizeof(Rect));
   region->boundsValid = TRUE;
   region->bounds = regionZeroRect;
   region->adjust = FALSE;
   region->complexityLimit = 0;
}

void
Region_Cleanup(Region *region)
{
   free(region->rects);
   memset(region, 0, sizeof *region);
}

void
Region_SetLimits(Region *region, uint32 complexityLimit, uint32 tileSize,
                 const Rect *clip)
{
   region->complexityLimit = complexityLimit;
   if (tileSize < 2) {
      region->tileSize = 0;
      region->tileShift = 0;
   } else {
      region->tileSize = tileSize;
      region->tileShift = 31 - __builtin_clz(tileSize);
   }
   if (clip != NULL) {
      region->hasClip = TRUE;
      region->clip = *clip;
      region->adjust = TRUE;
   } else {
      region->hasClip = FALSE;
      region->adjust = complexityLimit != 0 || region->tileSize != 0;
   }
}

void
Region_GetBounds(Region *region, Rect *out)
{
   if (!region->boundsValid) {
      Rect bounds = regionZeroRect;
      for (uint32 i = 0; i < region->numRects; i++) {
         Rect_Union(&bounds, &region->rects[i]);
      }
      region->bounds = bounds;
      region->boundsValid = TRUE;
   }
   *out = region->bounds;
}


/*
 *-----------------------------------------------------------------------------
 * Set operations
 *-----------------------------------------------------------------------------
 */

void
Region_SubtractRect(Region *region, const Rect *s)
{
   uint32 limit;
   uint32 i = 0;
   Rect cut = *s;   /* s may point into the region's own array */

   if (Rect_IsEmpty(&cut)) {
      return;
   }
   region->boundsValid = FALSE;
   limit = region->numRects;
   while (i < limit) {
      RegionGrid grid;

      if (!Rect_Intersect(NULL, &region->rects[i], &cut)) {
         i++;
         continue;
      }
      RegionSplitGrid(&region->rects[i], &cut, false, &grid);
      RegionAppendGrid(region, &grid);
      RegionRemoveAt(region, i);
      limit = MIN(limit, region->numRects);
   }
   if (region->adjust) {
      RegionMaybeSimplify(region);
   }
}

/*
 * r grown to the tile grid and clipped, as the region's limits ask.
 * Coordinates that round up past the 32-bit range stop at its end, so the
 * grown rectangle always covers r.
 */
static Rect
RegionAdjustRect(const Region *region, const Rect *r)
{
   Rect out = *r;

   if (region->tileSize != 0) {
      int64 t = (int64)1 << region->tileShift;
      Bool exact = TRUE;

      out.left = (int32)((int64)out.left & -t);
      out.top = (int32)((int64)out.top & -t);
      out.right = RectClamp(((int64)out.right + t - 1) & -t, &exact);
      out.bottom = RectClamp(((int64)out.bottom + t - 1) & -t, &exact);
   }
   if (region->hasClip) {
      Rect_Intersect(&out, &out, &region->clip);
   }
   return out;
}

void
Region_UnionRect(Region *region, const Rect *r)
{
   Region scratch;
   bool haveScratch = false;
   Rect add = *r;   /* r may point into the region's own array */
   uint32 i = 0;

   if (Rect_IsEmpty(&add)) {
      return;
   }
   if (region->adjust) {
      add = RegionAdjustRect(region, &add);
      if (Rect_IsEmpty(&add)) {
         return;
      }
   }
   if (region->boundsValid) {
      Rect_Union(&region->bounds, &add);
   }
   if (region->numRects == 0) {
      RegionAppendRect(region, &add);
      return;
   }

   /*
    * Every rectangle that overlaps or touches the new one is absorbed into
    * a scratch region: its part outside the new rectangle, and the new
    * rectangle itself cut along its edges (replacing the cut of the
    * rectangle absorbed before).
    */
   while (i < region->numRects) {
      RegionGrid grid;

      if (!Rect_OverlapsOrTouches(&add, &region->rects[i])) {
         i++;
         continue;
      }
      if (!haveScratch) {
         RegionInitScratch(&scratch);
         RegionAppendRect(&scratch, &add);
         haveScratch = true;
      }
      Region_SubtractRect(&scratch, &add);
      RegionSplitGrid(&add, &region->rects[i], true, &grid);
      RegionAppendGrid(&scratch, &grid);
      RegionRemoveAt(region, i);
   }
   if (haveScratch) {
      RegionAppendRects(region, &scratch);
      Region_Cleanup(&scratch);
   } else {
      RegionAppendRect(region, &add);
   }
   if (region->adjust) {
      RegionMaybeSimplify(region);
   }
}

void
Region_ClipToRect(Region *region, const Rect *r)
{
   Rect clip = *r;   /* r may point into the region's own array */
   uint32 i = 0;

   region->boundsValid = FALSE;
   while (i < region->numRects) {
      if (Rect_Intersect(&region->rects[i], &region->rects[i], &clip)) {
         i++;
      } else {
         RegionRemoveAt(region, i);
      }
   }
}

void
Region_Union(Region *dst, const Region *src)
{
   Region scratch;

   if (src->numRects == 0 || dst == src) {
      return;
   }
   if (src->numRects == 1) {
      Region_UnionRect(dst, &src->rects[0]);
      return;
   }
   if (dst->boundsValid && src->boundsValid) {
      Rect_Union(&dst->bounds, &src->bounds);
   } else {
      dst->boundsValid = FALSE;
   }
   if (dst->numRects == 0) {
      RegionAppendRects(dst, src);
      return;
   }
   RegionInitScratch(&scratch);
   RegionAppendRects(&scratch, src);
   for (uint32 i = 0; i < dst->numRects && scratch.numRects != 0; i++) {
      Region_SubtractRect(&scratch, &dst->rects[i]);
   }
   RegionAppendRects(dst, &scratch);
   Region_Cleanup(&scratch);
   if (dst->adjust) {
      RegionMaybeSimplify(dst);
   }
}

void
Region_Copy(Region *dst, const Region *src)
{
   if (dst == src) {
      return;
   }
   RegionMakeEmpty(dst);
   Region_Union(dst, src);
}

Bool
Region_ContainsRect(Region *region, const Rect *r)
{
   Region scratch;
   bool haveScratch = false;
   Bool contained = FALSE;

   if (region->boundsValid && !Rect_Contains(&region->bounds, r)) {
      return FALSE;
   }
   for (uint32 i = 0; i < region->numRects; i++) {
      if (!Rect_Intersect(NULL, &region->rects[i], r)) {
         continue;
      }
      if (!haveScratch) {
         if (Rect_IsEqual(&region->rects[i], r)) {
            contained = TRUE;
            break;
         }
         RegionInitScratch(&scratch);
         Region_UnionRect(&scratch, r);
         haveScratch = true;
      }
      Region_SubtractRect(&scratch, &region->rects[i]);
      if (scratch.numRects == 0) {
         contained = TRUE;
         break;
      }
   }
   if (haveScratch) {
      Region_Cleanup(&scratch);
   }
   return contained;
}


/*
 *-----------------------------------------------------------------------------
 * Simplification and dumps
 *-----------------------------------------------------------------------------
 */

void
Region_Simplify(Region *region, uint32 limit)
{
   std::bitset<REGION_SIMPLIFY_MAX_CELLS> occupied;
   Rect b;
   int32 w, h;
   uint32 cols, rows;
   uint64 m, cellW, cellH;

   if (limit >= region->numRects || region->numRects < 2) {
      return;
   }
   Region_GetBounds(region, &b);
   w = (int32)((uint32)b.right - (uint32)b.left);
   h = (int32)((uint32)b.bottom - (uint32)b.top);
   if (limit < 4 || w < 0 || w == MAX_INT32 || h < 0 || h == MAX_INT32) {
      RegionMakeEmpty(region);
      Region_UnionRect(region, &b);
      return;
   }

   m = limit - limit / 8;
   if (2 * m >= 1025) {
      m = 512;
   }
   cols = (uint32)sqrtf((float)m);
   rows = 2 * cols;
   if (cols >= (uint32)w) {
      cols = (uint32)w;
   }
   if (rows >= (uint32)h) {
      rows = (uint32)h;
   }
   cellW = ((uint64)w + cols - 1) / cols;
   cellH = ((uint64)h + rows - 1) / rows;
   if (region->adjust && region->tileSize != 0) {
      uint64 t = (uint64)1 << region->tileShift;
      cellW = (cellW + t - 1) & ~(t - 1);
      cellH = (cellH + t - 1) & ~(t - 1);
   }

   for (uint32 i = 0; i < region->numRects; i++) {
      const Rect *r = &region->rects[i];
      uint64 c0 = ((int64)r->left - b.left) / cellW;
      uint64 c1 = ((int64)r->right - b.left - 1) / cellW;
      uint64 r0 = ((int64)r->top - b.top) / cellH;
      uint64 r1 = ((int64)r->bottom - b.top - 1) / cellH;

      for (uint64 row = r0; row <= r1; row++) {
         for (uint64 col = c0; col <= c1; col++) {
            occupied.set(row * cols + col);
         }
      }
   }

   RegionMakeEmpty(region);
   for (uint32 row = 0; row < rows; row++) {
      uint32 col = 0;
      while (col < cols) {
         uint32 run = 0;
         uint32 k = 1;
         Rect block;

         if (!occupied.test(row * cols + col)) {
            col++;
            continue;
         }
         while (col + run < cols && occupied.test(row * cols + col + run)) {
            run++;
         }
         for (; row + k < rows; k++) {
            uint32 next = (row + k) * cols + col;
            uint32 j = 0;
            while (j < run && occupied.test(next + j)) {
               j++;
            }
            if (j < run) {
               break;
            }
            for (j = 0; j < run; j++) {
               occupied.reset(next + j);
            }
         }

         /*
          * The block, cut to the bounds; its far edges are taken in 64 bits
          * so that a block at the end of the 32-bit range is not lost.
          */
         block.left = (int32)(b.left + (int64)(col * cellW));
         block.top = (int32)(b.top + (int64)(row * cellH));
         block.right = (int32)MIN((int64)block.left + (int64)(run * cellW),
                                  (int64)b.right);
         block.bottom = (int32)MIN((int64)block.top + (int64)(k * cellH),
                                   (int64)b.bottom);
         RegionAppendRect(region, &block);
         col += run;
      }
   }
   region->bounds = b;
   region->boundsValid = TRUE;
}

static void
RegionDumpRect(const char *label, bool bbox, const Rect *r)
{
   int w = (int)RectClampedWidth(r);
   int h = (int)RectClampedHeight(r);

   if (bbox) {
      Log_Info("region %s bbox> xywh(%d, %d, %d, %d) ltrb(%d, %d, %d, %d)\n",
               label, r->left, r->top, w, h, r->left, r->top, r->right,
               r->bottom);
   } else {
      Log_Info("region %s> xywh(%d, %d, %d, %d) ltrb(%d, %d, %d, %d)\n", label,
               r->left, r->top, w, h, r->left, r->top, r->right, r->bottom);
   }
}

void
Region_Dump(Region *region, const char *label)
{
   Rect bounds;

   if (region->numRects == 0) {
      Log_Info("region %s> empty\n", label);
      return;
   }
   Region_GetBounds(region, &bounds);
   RegionDumpRect(label, true, &bounds);
   for (uint32 i = 0; i < region->numRects; i++) {
      RegionDumpRect(label, false, &region->rects[i]);
   }
}
