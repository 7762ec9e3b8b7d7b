/*
 * rasterScale.cpp --
 *
 *    Stretching a rectangle of a 32-bit image onto a rectangle of another,
 *    in 16.16 fixed point. Each axis picks its own sampling: the nearest
 *    pixel, bilinear interpolation with 8-bit weights, or, for reductions
 *    by two or more, an area average (box filter) normalised by a
 *    reciprocal multiplication. All four bytes of a pixel, the alpha byte
 *    included, are filtered alike.
 *
 *    Source rows are first scaled horizontally into a small row cache, so
 *    that a source row that several destination rows read is scaled once;
 *    unfiltered rows go straight into the destination, a repeated one
 *    copied from the row above. Each column's source pixel and weights are
 *    worked out once per call, and the inner loops run in the fastest
 *    vector form the processor has. Positions are kept in 64 bits: a large
 *    offset into a strongly reduced image does not wrap.
 */

#include <math.h>
#include <string.h>

#include <algorithm>

#include "raster.h"
#include "rasterInt.h"
#include "rasterKernelsInt.h"
#include "util.h"
#include "log.h"

#define RASTER_FIXED_ONE   0x10000
#define RASTER_BOX_STEP    0x20000
#define RASTER_MAX_SLOTS   32

/* The per-axis parameters of one scaling call. */
struct RasterScaleAxis {
   uint32 step;   /* source distance per destination pixel, 16.16 */
   uint32 scale;  /* destination per source pixel, 16.16: box normaliser */
   int64 start;   /* source position of the first destination pixel */
   uint32 extent; /* source pixels along the axis */
};

/* A rectangle's extent; one that leaves 32 bits counts as 2^31. */
static uint32
RasterExtent(int32 lo, int32 hi)
{
   int64 e = (int64)hi - lo;
   if (e <= 0) {
      return 0;
   }
   return e > MAX_INT32 ? 0x80000000u : (uint32)e;
}

/* A non-negative float truncated into 32 bits, saturating. */
static uint32
RasterTruncU32(float v)
{
   if (!(v > 0.0f)) {
      return 0;
   }
   if (v >= 4294967296.0f) {
      return MAX_UINT32;
   }
   return (uint32)v;
}

/* The 8-bit weight of a 16.16 position's fraction. */
static inline uint32
RasterWeight(int64 pos)
{
   return (uint32)(((pos & 0xFFFF) + 128) >> 8);
}

static inline bool
RasterIsHalving(uint32 step, uint32 scale, int64 pos)
{
   return step == RASTER_BOX_STEP && scale == 0x8000 && (pos & 0xFFFF) == 0x8000;
}

/* Per-channel sums of weighted pixels, normalised at the end. */
struct RasterBoxSum {
   uint64 c[4];

   explicit RasterBoxSum(uint64 start) : c{start, start, start, start} {}

   void Add(uint32 pixel, uint64 weight)
   {
      c[0] += weight * (pixel & 0xFF);
      c[1] += weight * ((pixel >> 8) & 0xFF);
      c[2] += weight * ((pixel >> 16) & 0xFF);
      c[3] += weight * (pixel >> 24);
   }

   uint32 Pixel(uint64 scale) const
   {
      uint32 out = 0;
      for (int i = 0; i < 4; i++) {
         uint64 v = std::min<uint64>((c[i] * scale) >> 32, 255);
         out |= (uint32)v << (8 * i);
      }
      return out;
   }
};

/*
 * The units overlapped by the span [pos, pos + step) with their 16.16
 * weights: a partial first unit, whole units while more than one unit of
 * the span remains, then the rest. At most maxUnits are visited.
 */
template <typename F>
static inline void
RasterBoxSpan(int64 pos, uint32 step, uint32 maxUnits, F visit)
{
   int64 unit = pos >> 16;
   uint64 remaining = step;
   uint32 frac = (uint32)(pos & 0xFFFF);
   uint32 n = 0;

   if (frac != 0) {
      uint32 w = RASTER_FIXED_ONE - frac;
      visit(unit++, w);
      remaining -= w;
      n++;
   }
   while (remaining > RASTER_FIXED_ONE && n < maxUnits) {
      visit(unit++, RASTER_FIXED_ONE);
      remaining -= RASTER_FIXED_ONE;
      n++;
   }
   if (n < maxUnits) {
      visit(unit, (uint32)remaining);
   }
}

/* How one call scales its rows horizontally. */
enum RasterRowMode {
   RASTER_ROW_COPY,    /* unscaled and aligned: a copy of the row */
   RASTER_ROW_PICK,    /* the nearest pixel, through the column table */
   RASTER_ROW_LERP,    /* bilinear, through the column and tap tables */
   RASTER_ROW_HALVE,   /* a box reduction by exactly two */
   RASTER_ROW_BOX,     /* any other box reduction */
};

/*
 * The horizontal plan of one call, worked out once for all rows: the mode
 * and, for the table modes, each destination column's source pixel (and
 * its weights). Before the first source position the first pixel
 * repeats, past the last one the last: a pick of that pixel, or a lerp
 * giving it all of the weight.
 */
class RasterColumns {
public:
   RasterColumns(uint32 width, const RasterScaleAxis &ax, bool filter)
      : width(width), ax(ax)
   {
      const uint32 srcWidth = ax.extent;
      const int64 last = (int64)(srcWidth - 1) << 16;
      int64 x = ax.start;

      if (srcWidth == 1 || ax.step == RASTER_FIXED_ONE || !filter) {
         if (ax.step == RASTER_FIXED_ONE && x >= 0 && (x & 0xFFFF) == 0) {
            mode = RASTER_ROW_COPY;
            return;
         }
         mode = RASTER_ROW_PICK;
         index = (uint32 *)Util_MallocOrPanic(std::max<size_t>((size_t)width * 4, 1));
         for (uint32 i = 0; i < width; i++, x += ax.step) {
            index[i] = x < last ? (uint32)(std::max<int64>(x, 0) >> 16) : srcWidth - 1;
         }
      } else if (ax.step < RASTER_BOX_STEP) {
         mode = RASTER_ROW_LERP;
         index = (uint32 *)Util_MallocOrPanic(std::max<size_t>((size_t)width * 4, 1));
         taps = (RasterLerpTap *)Util_MallocOrPanic(
            std::max<size_t>((size_t)width * sizeof *taps, 1));
         uint32 i = 0;
         for (; i < width && x < 0; i++, x += ax.step) {
            SetTap(i, 0, 0);
         }
         /* The columns before the last source position, counted up front. */
         if (i < width && x < last) {
            uint64 inside = ax.step == 0 ? width
                                         : ((uint64)(last - x) + ax.step - 1) / ax.step;
            uint32 end = (uint32)std::min<uint64>(width, i + inside);
            for (; i < end; i++, x += ax.step) {
               SetTap(i, (uint32)(x >> 16), RasterWeight(x));
            }
         }
         for (; i < width; i++) {
            SetTap(i, srcWidth - 2, 256);
         }
      } else if (RasterIsHalving(ax.step, ax.scale, x)) {
         mode = RASTER_ROW_HALVE;
         /* The columns whose three source pixels all lie inside the row. */
         int64 first = x >> 16;
         int64 room = (int64)srcWidth - 3 - first;
         halveInside = room < 0 ? 0 : (uint32)std::min<int64>(width, room / 2 + 1);
      } else {
         mode = RASTER_ROW_BOX;
      }
   }
   ~RasterColumns()
   {
      free(index);
      free(taps);
   }
   RasterColumns(const RasterColumns &) = delete;
   RasterColumns &operator=(const RasterColumns &) = delete;

   /* One source row scaled to width destination pixels at out. */
   void ScaleRow(uint8 *out, const uint8 *srcRow) const;

private:
   void SetTap(uint32 i, uint32 s, uint32 w)
   {
      index[i] = s;
      for (int c = 0; c < 4; c++) {
         taps[i].weights[c] = (uint16)(256 - w);
         taps[i].weights[4 + c] = (uint16)w;
      }
   }

   uint32 width;
   RasterScaleAxis ax;
   RasterRowMode mode;
   uint32 *index = NULL;
   RasterLerpTap *taps = NULL;
   uint32 halveInside = 0;
};

void
RasterColumns::ScaleRow(uint8 *out, const uint8 *srcRow) const
{
   const RasterKernels &k = RasterBestKernels();
   const uint32 srcWidth = ax.extent;
   const int64 last = (int64)(srcWidth - 1) << 16;
   auto px = [srcRow](int64 i) { return RasterLoad32(srcRow + (size_t)i * 4); };
   const uint32 lastPixel = px(srcWidth - 1);
   int64 x = ax.start;
   uint32 i = 0;

   switch (mode) {
   case RASTER_ROW_COPY: {
      /* One copy of the run that lies inside the row. */
      int64 first = x >> 16;
      i = (uint32)std::clamp<int64>(srcWidth - first, 0, width);
      memcpy(out, srcRow + (size_t)first * 4, (size_t)i * 4);
      /* Columns past the run, sampled from the start as they always were. */
      for (; i < width; i++, x += ax.step) {
         RasterStore32(out + (size_t)i * 4,
                       x < last ? px(std::max<int64>(x, 0) >> 16) : lastPixel);
      }
      return;
   }
   case RASTER_ROW_PICK:
      k.pickRow(out, srcRow, index, width, srcWidth);
      return;
   case RASTER_ROW_LERP:
      k.lerpRow(out, srcRow, index, taps, width);
      return;
   case RASTER_ROW_HALVE:
      k.halveRow(out, srcRow + (size_t)(x >> 16) * 4, halveInside);
      i = halveInside;
      x += (int64)i * ax.step;
      for (; i < width && x < last; i++, x += ax.step) {
         int64 s = x >> 16;
         RasterStore32(out + (size_t)i * 4,
                       RasterHalve(px(s), s + 1 < srcWidth ? px(s + 1) : lastPixel,
                                   s + 2 < srcWidth ? px(s + 2) : lastPixel));
      }
      break;
   case RASTER_ROW_BOX:
      for (; i < width && x < last; i++, x += ax.step) {
         RasterBoxSum sum(ax.step >> 1);
         RasterBoxSpan(std::max<int64>(x, 0), ax.step, MAX_UINT32,
                       [&](int64 s, uint32 w) {
                          sum.Add(s < srcWidth ? px(s) : lastPixel, w);
                       });
         RasterStore32(out + (size_t)i * 4, sum.Pixel(ax.scale));
      }
      break;
   }
   for (; i < width; i++) {
      RasterStore32(out + (size_t)i * 4, lastPixel);
   }
}

/*
 * The row cache: source row r is kept in slot r mod n and scaled again only
 * when its slot holds another row.
 */
class RasterRowCache {
public:
   RasterRowCache(uint32 n, uint32 width, const uint8 *src, uint32 srcPitch,
                  const RasterColumns &columns)
      : n(n), width(width), src(src), srcPitch(srcPitch), columns(columns)
   {
      rows = (uint32 *)Util_MallocOrPanic((size_t)n * width * 4);
      std::fill(held, held + RASTER_MAX_SLOTS, -1);
   }
   ~RasterRowCache() { free(rows); }
   RasterRowCache(const RasterRowCache &) = delete;
   RasterRowCache &operator=(const RasterRowCache &) = delete;

   const uint32 *Row(int64 r)
   {
      uint32 slot = (uint32)(r % n);
      uint32 *row = rows + (size_t)slot * width;
      if (held[slot] != r) {
         columns.ScaleRow((uint8 *)row, src + (size_t)r * srcPitch);
         held[slot] = r;
      }
      return row;
   }

private:
   uint32 n;
   uint32 width;
   const uint8 *src;
   uint32 srcPitch;
   const RasterColumns &columns;
   uint32 *rows;
   int64 held[RASTER_MAX_SLOTS];
};

/* Produces height destination rows of width pixels. */
static void
RasterScaleRows(uint8 *dst, uint32 dstPitch, uint32 width, uint32 height,
                const uint8 *src, uint32 srcPitch, RasterScaleAxis ax,
                RasterScaleAxis ay, bool filter)
{
   uint32 n = 1;

   if (filter) {
      /* Sample every destination pixel at its centre. */
      ax.start += (int64)(ax.step / 2) - 0x8000;
      ay.start += (int64)(ay.step / 2) - 0x8000;
      uint64 span = (((uint64)ay.step + 0xFFFF) >> 16) + 1;
      n = (uint32)std::clamp<uint64>(span, 2, RASTER_MAX_SLOTS);
   }

   const RasterKernels &kernels = RasterBestKernels();
   RasterColumns columns(width, ax, filter);
   RasterRowCache cache(n, width, src, srcPitch, columns);
   const int64 lastRow = (int64)ay.extent - 1;
   auto clampRow = [lastRow](int64 r) { return std::clamp<int64>(r, 0, lastRow); };
   const size_t rowBytes = (size_t)width * 4;
   const bool nearestRows = ay.extent == 1 || ay.step == RASTER_FIXED_ONE || !filter;
   /*
    * Unfiltered rows are scaled straight into the destination, and a row
    * that repeats is copied from the one above, when neither the images
    * nor the destination's rows overlap.
    */
   const bool direct =
      nearestRows && dstPitch >= rowBytes &&
      !RasterSpansOverlap(dst, (size_t)(height - 1) * dstPitch + rowBytes, src,
                          (size_t)lastRow * srcPitch + (size_t)ax.extent * 4);
   const uint8 *prevDst = NULL;
   int64 prevRow = -1;
   int64 y = ay.start;

   for (uint32 j = 0; j < height; j++, y += ay.step, dst += dstPitch) {
      if (nearestRows) {
         int64 r = clampRow(y >> 16);
         if (!direct) {
            memcpy(dst, cache.Row(r), rowBytes);
         } else if (r == prevRow) {
            memcpy(dst, prevDst, rowBytes);
         } else {
            columns.ScaleRow(dst, src + (size_t)r * srcPitch);
         }
         prevRow = r;
         prevDst = dst;
         continue;
      }
      int64 pos = std::max<int64>(y, 0);
      if (ay.step >= RASTER_BOX_STEP) {
         const uint32 *rows[RASTER_MAX_SLOTS];
         uint32 weights[RASTER_MAX_SLOTS];
         uint32 k = 0;
         RasterBoxSpan(pos, ay.step, RASTER_MAX_SLOTS, [&](int64 r, uint32 w) {
            rows[k] = cache.Row(clampRow(r));
            weights[k++] = w;
         });
         if (k == 3 && RasterIsHalving(ay.step, ay.scale, pos)) {
            kernels.halveRows(dst, (const uint8 *)rows[0], (const uint8 *)rows[1],
                              (const uint8 *)rows[2], rowBytes);
            continue;
         }
         for (uint32 i = 0; i < width; i++) {
            RasterBoxSum sum(ay.step >> 1);
            for (uint32 r = 0; r < k; r++) {
               sum.Add(rows[r][i], weights[r]);
            }
            RasterStore32(dst + (size_t)i * 4, sum.Pixel(ay.scale));
         }
      } else {
         const uint8 *a = (const uint8 *)cache.Row(clampRow(pos >> 16));
         const uint8 *b = (const uint8 *)cache.Row(clampRow((pos + RASTER_FIXED_ONE) >> 16));
         kernels.lerpRows(dst, a, b, rowBytes, RasterWeight(pos));
      }
   }
}

void
Raster_ScaleRect(uint8 *dst, uint32 dstPitch, const Rect *dstRect,
                 const Rect *clipRect, const uint8 *src, uint32 srcPitch,
                 const Rect *srcRect, int filter)
{
   uint32 wd = RasterExtent(dstRect->left, dstRect->right);
   uint32 hd = RasterExtent(dstRect->top, dstRect->bottom);
   uint32 ws = RasterExtent(srcRect->left, srcRect->right);
   uint32 hs = RasterExtent(srcRect->top, srcRect->bottom);
   Rect in;

   if (wd == 0 || hd == 0 || ws == 0 || hs == 0 ||
       !Rect_Intersect(&in, dstRect, clipRect)) {
      return;
   }
   float sx = (float)wd / (float)ws;
   float sy = (float)hd / (float)hs;
   RasterScaleAxis ax, ay;
   ax.step = RasterTruncU32(65536.0f / sx);
   ay.step = RasterTruncU32(65536.0f / sy);
   ax.scale = RasterTruncU32(sx * 65536.0f);
   ay.scale = RasterTruncU32(sy * 65536.0f);
   ax.start = ((int64)in.left - dstRect->left) * ax.step;
   ay.start = ((int64)in.top - dstRect->top) * ay.step;
   ax.extent = ws;
   ay.extent = hs;

   RasterScaleRows(dst + (int64)in.top * dstPitch + (int64)in.left * 4,
                   dstPitch, RasterExtent(in.left, in.right),
                   RasterExtent(in.top, in.bottom),
                   src + (int64)srcRect->top * srcPitch + (int64)srcRect->left * 4,
                   srcPitch, ax, ay, filter == 1);
}

void
Raster_ScaleTest(void)
{
   uint32 a[10 * 10];
   uint32 b[20 * 20];
   Rect src10 = {0, 0, 10, 10};
   Rect src1 = {0, 0, 1, 1};
   Rect dst20 = {0, 0, 20, 20};
   Rect dst5 = {0, 0, 5, 5};
   int stage = 0;

   for (uint32 i = 0; i < 100; i++) {
      a[i] = 0x01030507u * i;
   }
   for (int filter = 0; filter <= 1; filter++) {
      Raster_ScaleRect((uint8 *)b, 80, &dst20, &dst20, (const uint8 *)a, 40,
                       &src10, filter);
      Raster_ScaleRect((uint8 *)b, 80, &dst5, &dst5, (const uint8 *)a, 40,
                       &src10, filter);
      Raster_ScaleRect((uint8 *)b, 80, &dst20, &dst20, (const uint8 *)a, 40,
                       &src1, filter);
      Log_Info("%s:%d\n", __func__, stage++);
   }
}
