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
 *    that a source row that several destination rows read is scaled once.
 *    Positions are kept in 64 bits: a large offset into a strongly reduced
 *    image does not wrap.
 */

#include <math.h>
#include <string.h>

#include <algorithm>

#include "raster.h"
#include "rasterInt.h"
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

/* Interpolates two pixels, two channels per multiplication; w is 0-256. */
static inline uint32
RasterLerp(uint32 a, uint32 b, uint32 w)
{
   uint32 iw = 256 - w;
   uint32 lo = ((a & 0x00FF00FF) * iw + (b & 0x00FF00FF) * w) >> 8;
   uint32 hi = ((a >> 8) & 0x00FF00FF) * iw + ((b >> 8) & 0x00FF00FF) * w;
   return (lo & 0x00FF00FF) | (hi & 0xFF00FF00);
}

/* The 8-bit weight of a 16.16 position's fraction. */
static inline uint32
RasterWeight(int64 pos)
{
   return (uint32)(((pos & 0xFFFF) + 128) >> 8);
}

/*
 * Halving: a box step of exactly two pixels, a normaliser of exactly 1/2
 * and spans starting half-way into a pixel give the weights 1/2, 1, 1/2,
 * for which ((0x10000 + 0x8000 * (a + 2b + c)) * 0x8000) >> 32 is
 * (a + 2b + c + 2) >> 2 per channel: four channels in two words.
 */
static inline uint32
RasterHalve(uint32 a, uint32 b, uint32 c)
{
   const uint32 m = 0x00FF00FF;
   uint32 lo = (a & m) + 2 * (b & m) + (c & m) + 0x00020002;
   uint32 hi = ((a >> 8) & m) + 2 * ((b >> 8) & m) + ((c >> 8) & m) + 0x00020002;
   return ((lo >> 2) & m) | ((hi << 6) & ~m);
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

/*
 * One source row scaled to width destination pixels. x runs from startX by
 * stepX; past the last source position the last pixel repeats.
 */
static void
RasterScaleRow(uint32 *out, uint32 width, const uint8 *srcRow,
               const RasterScaleAxis &ax, bool filter)
{
   const uint32 srcWidth = ax.extent;
   const int64 last = (int64)(srcWidth - 1) << 16;
   auto px = [srcRow](int64 i) { return RasterLoad32(srcRow + (size_t)i * 4); };
   const uint32 lastPixel = px(srcWidth - 1);
   int64 x = ax.start;
   uint32 i = 0;

   if (srcWidth == 1 || ax.step == RASTER_FIXED_ONE || !filter) {
      if (ax.step == RASTER_FIXED_ONE && x >= 0 && (x & 0xFFFF) == 0) {
         /* Unscaled: one copy of the run that lies inside the row. */
         int64 first = x >> 16;
         uint32 run = (uint32)std::clamp<int64>(srcWidth - first, 0, width);
         memcpy(out, srcRow + (size_t)first * 4, (size_t)run * 4);
         i = run;
      }
      for (; i < width; i++, x += ax.step) {
         out[i] = x < last ? px(std::max<int64>(x, 0) >> 16) : lastPixel;
      }
   } else if (ax.step < RASTER_BOX_STEP) {
      const uint32 first = px(0);
      for (; i < width && x < 0; i++, x += ax.step) {
         out[i] = first;
      }
      /* The columns before the last source position, counted up front. */
      if (i < width && x < last) {
         uint64 inside = ax.step == 0 ? width
                                      : ((uint64)(last - x) + ax.step - 1) / ax.step;
         uint32 end = (uint32)std::min<uint64>(width, i + inside);
         for (; i < end; i++, x += ax.step) {
            int64 s = x >> 16;
            out[i] = RasterLerp(px(s), px(s + 1), RasterWeight(x));
         }
      }
   } else if (RasterIsHalving(ax.step, ax.scale, x)) {
      for (; i < width && x < last; i++, x += ax.step) {
         int64 s = x >> 16;
         out[i] = RasterHalve(px(s), s + 1 < srcWidth ? px(s + 1) : lastPixel,
                              s + 2 < srcWidth ? px(s + 2) : lastPixel);
      }
   } else {
      for (; i < width && x < last; i++, x += ax.step) {
         RasterBoxSum sum(ax.step >> 1);
         RasterBoxSpan(std::max<int64>(x, 0), ax.step, MAX_UINT32,
                       [&](int64 s, uint32 w) {
                          sum.Add(s < srcWidth ? px(s) : lastPixel, w);
                       });
         out[i] = sum.Pixel(ax.scale);
      }
   }
   for (; i < width; i++) {
      out[i] = lastPixel;
   }
}

/*
 * The row cache: source row r is kept in slot r mod n and scaled again only
 * when its slot holds another row.
 */
class RasterRowCache {
public:
   RasterRowCache(uint32 n, uint32 width, const uint8 *src, uint32 srcPitch,
                  const RasterScaleAxis &ax, bool filter)
      : n(n), width(width), src(src), srcPitch(srcPitch), ax(ax),
        filter(filter)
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
         RasterScaleRow(row, width, src + (size_t)r * srcPitch, ax, filter);
         held[slot] = r;
      }
      return row;
   }

private:
   uint32 n;
   uint32 width;
   const uint8 *src;
   uint32 srcPitch;
   RasterScaleAxis ax;
   bool filter;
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

   RasterRowCache cache(n, width, src, srcPitch, ax, filter);
   const int64 lastRow = (int64)ay.extent - 1;
   auto clampRow = [lastRow](int64 r) { return std::clamp<int64>(r, 0, lastRow); };
   const size_t rowBytes = (size_t)width * 4;
   int64 y = ay.start;

   for (uint32 j = 0; j < height; j++, y += ay.step, dst += dstPitch) {
      if (ay.extent == 1 || ay.step == RASTER_FIXED_ONE || !filter) {
         memcpy(dst, cache.Row(clampRow(y >> 16)), rowBytes);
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
            for (uint32 i = 0; i < width; i++) {
               RasterStore32(dst + (size_t)i * 4,
                             RasterHalve(rows[0][i], rows[1][i], rows[2][i]));
            }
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
         const uint16 w = (uint16)RasterWeight(pos);
         const uint16 iw = (uint16)(256 - w);
         /*
          * RasterLerp byte by byte: each channel's sum stays below 65536, so
          * 16-bit arithmetic is exact and the loop runs on wide vectors.
          */
         for (size_t k = 0; k < rowBytes; k++) {
            dst[k] = (uint8)((uint16)(a[k] * iw + b[k] * w) >> 8);
         }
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
