/*
 * blit2d.cpp --
 *
 *    The 2D blit. Validation proves that every pixel the copy addresses
 *    lies inside the buffers (the destination with its width and height
 *    swapped for quarter turns), so the copy paths below do no checks of
 *    their own. Pixel addresses are formed in size_t.
 */

#include <emmintrin.h>
#include <string.h>

#include <atomic>

#include "blit2d.h"
#include "log.h"

/* Which comparison a compare blit runs. */
enum BlitCompare {
   // Handles the pixel sizes, rotations and alignments that validation lets through, so it serves
   // as the fallback.
   BLIT_COMPARE_GENERIC,
   // Needs what BlitChooseCompare checks first: unrotated 32-bit pixels, tiles of 8 pixels and
   // 16-byte alignment.
   BLIT_COMPARE_VECTOR,
};

// Static atomics start out false. One flag per message keeps one fallback from suppressing the log
// line of another.
static std::atomic<bool> blitLoggedAssembly;
static std::atomic<bool> blitLoggedFixedLength;
static std::atomic<bool> blitLoggedUnaligned;

static void
BlitLogOnce(std::atomic<bool> &logged, const char *text)
{
   // The exchange sets the flag and returns its old value in one step, so when several threads
   // arrive together just one of them sees false and logs.
   if (!logged.exchange(true)) {
      Log_Info("%s", text);
   }
}


/*
 *-----------------------------------------------------------------------------
 * Validation
 *-----------------------------------------------------------------------------
 */

/* Whether rows of cols pixels, pitch bytes apart, fit in size bytes. */
static bool
BlitImageFits(uint32 cols, uint32 rows, uint32 bpp, int32 pitch, int32 size)
{
   // Widened before multiplying, because cols times bpp can exceed 32 bits.
   int64 rowBytes = (int64)((uint64)cols * bpp / 8);

   // The last row needs its pixels but not its padding: 10 columns at 32 bpp take 40 bytes, so 3
   // rows at pitch 64 need 40 + 64 * 2 = 168 bytes, not 192. With at least one column of
   // whole-byte pixels rowBytes is positive, so the first test also refuses zero and negative
   // pitches.
   return rowBytes <= pitch &&
          rowBytes + (int64)pitch * ((int64)rows - 1) <= size;
}

// The size tests run after the dimensions and bpp have passed, since BlitImageFits relies on at
// least one row and on whole-byte pixels. Both images are tested even if the first fails, so the
// log names each bad one.
static bool
BlitValidate(const BlitSpec2D *s)
{
   bool ok = true;

   // Blit_Blit2D stores signed dimensions in unsigned fields. Casting back exposes a negative one:
   // -1 would otherwise read as 4294967295 pixels.
   if ((int32)s->width <= 0 || (int32)s->height <= 0) {
      Log_Warning("blit: width or height <= 0\n");
      ok = false;
   } else if (s->bpp == 0 || s->bpp % 8 != 0) {
      Log_Warning("blit: bpp %u is not a whole number of bytes\n", s->bpp);
      ok = false;
   } else {
      // A quarter turn lays a source row out as a destination column, so a 640 by 480 source needs
      // 480 columns and 640 rows.
      bool swap = s->rotate == BLIT_ROTATE_90 || s->rotate == BLIT_ROTATE_270;

      if (!BlitImageFits(swap ? s->height : s->width,
                         swap ? s->width : s->height, s->bpp, s->dstPitch,
                         s->dstSize)) {
         Log_Warning("blit: bad destination size\n");
         ok = false;
      }
      if (!BlitImageFits(s->width, s->height, s->bpp, s->srcPitch,
                         s->srcSize)) {
         Log_Warning("blit: bad source size\n");
         ok = false;
      }
   }
   if (!ok) {
      Log_Warning("blit: BlitSpec2D\n"
                  "dst          : %p\n"
                  "dstPitch     : %d\n"
                  "dstSize      : %d\n"
                  "src          : %p\n"
                  "srcPitch     : %d\n"
                  "srcSize      : %d\n"
                  "bpp          : %u\n"
                  "width        : %u\n"
                  "height       : %u\n"
                  "compare      : %u\n"
                  "clearXChannel: %u\n"
                  "rotate       : %u\n",
                  s->dst, s->dstPitch, s->dstSize, s->src, s->srcPitch,
                  s->srcSize, s->bpp, s->width, s->height,
                  (unsigned)s->compare, (unsigned)s->clearXChannel, s->rotate);
      Log_Warning("blit: invalid pitch or size for copy\n");
   }
   return ok;
}


/*
 *-----------------------------------------------------------------------------
 * Pixels, rows and blocks
 *-----------------------------------------------------------------------------
 */

static inline const uint8 *
BlitSrcPixel(const BlitSpec2D *s, size_t x, size_t y)
{
   return (const uint8 *)s->src + y * (size_t)s->srcPitch + x * (s->bpp / 8);
}

/* Where source pixel (x, y) goes. */
static inline uint8 *
BlitDstPixel(const BlitSpec2D *s, size_t x, size_t y)
{
   size_t bytes = s->bpp / 8;
   size_t pitch = (size_t)s->dstPitch;
   size_t w = s->width;
   size_t h = s->height;
   uint8 *d = (uint8 *)s->dst;

   // For a source with w = 3 and h = 2, pixel (0, 0) lands in row 1, column 2 at 180 degrees, in
   // row 2, column 0 at 90, and in row 0, column 1 in the default case, which is the 270 layout.
   switch (s->rotate) {
   case BLIT_ROTATE_0:
      return d + y * pitch + x * bytes;
   case BLIT_ROTATE_180:
      return d + (h - 1 - y) * pitch + (w - 1 - x) * bytes;
   case BLIT_ROTATE_90:
      return d + (w - 1 - x) * pitch + y * bytes;
   default:
      return d + x * pitch + (h - 1 - y) * bytes;
   }
}

/* Copies source pixels x0 to x1 - 1 of row y. */
static void
BlitCopyRow(const BlitSpec2D *s, uint32 y, uint32 x0, uint32 x1)
{
   size_t bytes = s->bpp / 8;

   // Without rotation the span is contiguous in both images and moves in one call; memmove also
   // copes with a source row that overlaps its destination.
   if (s->rotate == BLIT_ROTATE_0) {
      memmove(BlitDstPixel(s, x0, y), BlitSrcPixel(s, x0, y),
              (x1 - x0) * bytes);
   } else {
      for (uint32 x = x0; x < x1; x++) {
         memcpy(BlitDstPixel(s, x, y), BlitSrcPixel(s, x, y), bytes);
      }
   }
   // Has to follow the copy, which would otherwise put the source's fourth byte back. It goes
   // through the same rotation mapping and changes the destination only.
   if (s->clearXChannel && s->bpp == 32) {
      for (uint32 x = x0; x < x1; x++) {
         BlitDstPixel(s, x, y)[3] = 0;
      }
   }
}

static void
BlitCopyBlock(const BlitSpec2D *s, uint32 x0, uint32 y0, uint32 x1, uint32 y1)
{
   for (uint32 y = y0; y < y1; y++) {
      BlitCopyRow(s, y, x0, x1);
   }
}

/* 32-bit pixels compare without their fourth byte. */
static inline bool
BlitPixel32Differs(const uint8 *a, const uint8 *b)
{
   uint32 pa, pb;

   memcpy(&pa, a, 4);
   memcpy(&pb, b, 4);
   // Loaded on a little-endian machine, the fourth byte is the top one, which the mask drops:
   // 0xFF102030 and 0x00102030 count as equal.
   return ((pa ^ pb) & 0x00FFFFFFu) != 0;
}

static bool
BlitRowDiffersGeneric(const BlitSpec2D *s, uint32 y, uint32 x0, uint32 x1)
{
   size_t bytes = s->bpp / 8;

   // 32-bit pixels stay out of this shortcut because memcmp would also count differences in the
   // fourth byte.
   if (s->bpp != 32 && s->rotate == BLIT_ROTATE_0) {
      return memcmp(BlitDstPixel(s, x0, y), BlitSrcPixel(s, x0, y),
                    (x1 - x0) * bytes) != 0;
   }
   for (uint32 x = x0; x < x1; x++) {
      const uint8 *src = BlitSrcPixel(s, x, y);
      const uint8 *dst = BlitDstPixel(s, x, y);
      if (s->bpp == 32 ? BlitPixel32Differs(src, dst)
                       : memcmp(src, dst, bytes) != 0) {
         return true;
      }
   }
   return false;
}

/*
 * The same for unrotated 32-bit rows that start on 16-byte boundaries,
 * four pixels per step.
 */
static bool
BlitRowDiffersVector(const BlitSpec2D *s, uint32 y, uint32 x0, uint32 x1)
{
   const __m128i mask = _mm_set1_epi32(0x00FFFFFF);
   const uint8 *src = BlitSrcPixel(s, x0, y);
   const uint8 *dst = BlitDstPixel(s, x0, y);
   uint32 n = x1 - x0;
   uint32 i = 0;

   // The aligned loads fault on addresses that are not multiples of 16, hence the checks in
   // BlitChooseCompare. A full tile of 8 pixels takes two steps; one cut to 6 takes one step and
   // leaves 2 pixels to the loop below.
   for (; i + 4 <= n; i += 4) {
      __m128i a = _mm_load_si128((const __m128i *)(src + 4 * i));
      __m128i b = _mm_load_si128((const __m128i *)(dst + 4 * i));
      __m128i diff = _mm_and_si128(_mm_xor_si128(a, b), mask);
      // An equal pixel compares to all ones, so a mask of 0xFFFF means that the four pixels match.
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(diff, _mm_setzero_si128())) !=
          0xFFFF) {
         return true;
      }
   }
   for (; i < n; i++) {
      if (BlitPixel32Differs(src + 4 * i, dst + 4 * i)) {
         return true;
      }
   }
   return false;
}

/*
 * The comparison a compare blit with this approach can run; the fallbacks
 * are logged once per process.
 */
static BlitCompare
BlitChooseCompare(const BlitSpec2D *s, const DirtyTileMap *map,
                  uint32 approach)
{
   // Must come before the next test, so that this approach goes on as the vector one and meets the
   // same conditions.
   if (approach == BLIT_APPROACH_MAX) {
      BlitLogOnce(blitLoggedAssembly,
                  "blit: reverting to non-assembly SSE version\n");
      approach = BLIT_APPROACH_VECTOR;
   }
   if (approach != BLIT_APPROACH_VECTOR) {
      return BLIT_COMPARE_GENERIC;
   }
   // Eight 4-byte pixels make 32 bytes, so a tile's left edge keeps the 16-byte alignment of its
   // row.
   if (s->bpp != 32 || map->tileSize != 8) {
      BlitLogOnce(blitLoggedFixedLength,
                  "blit: reverting to non-fixed-length version (no SSE "
                  "coded)\n");
      return BLIT_COMPARE_GENERIC;
   }
   // OR-ing the values tests their low four bits at once. The pitches count too: with a pitch of
   // 100, row 1 would start off a boundary even if row 0 did not.
   if ((((uintptr_t)s->dst | (uintptr_t)s->src | (uint32)s->dstPitch |
         (uint32)s->srcPitch) & 15) != 0) {
      BlitLogOnce(blitLoggedUnaligned,
                  "blit: unaligned; reverting to non-SSE version\n");
      return BLIT_COMPARE_GENERIC;
   }
   /* Rotated rows are not contiguous in the destination. */
   return s->rotate == BLIT_ROTATE_0 ? BLIT_COMPARE_VECTOR
                                     : BLIT_COMPARE_GENERIC;
}

/*
 * Copies the marked tiles (comparing first when asked). Only tiles that
 * lie in the image and in the map's bitmap are visited; the last column
 * and row of tiles are cut to the image.
 */
static void
BlitTiles(const BlitSpec2D *s, DirtyTileMap *map, uint32 approach)
{
   // 64-bit arithmetic keeps width + ts - 1 and x0 + ts from wrapping near the 32-bit limit.
   uint64 ts = map->tileSize;
   // Rounded up: a width of 20 with tiles of 8 gives 3 columns, the last covering pixels 16 to 19.
   uint64 cols = MIN((uint64)map->tilesX, (s->width + ts - 1) / ts);
   uint64 rows = MIN((uint64)map->tilesY, (s->height + ts - 1) / ts);
   BlitCompare kind = BLIT_COMPARE_GENERIC;

   // The map's tile counts are not relied on alone: the bitmap's own row length and size also
   // limit the loops, and a row length of 0 gives no rows instead of a division by zero.
   cols = MIN(cols, (uint64)map->rowBytes * 8);
   rows = MIN(rows, map->rowBytes != 0 ? map->size / map->rowBytes : 0);
   if (s->compare) {
      kind = BlitChooseCompare(s, map, approach);
   }
   for (uint32 r = 0; r < rows; r++) {
      for (uint32 c = 0; c < cols; c++) {
         uint32 x0 = (uint32)(c * ts);
         uint32 y0 = (uint32)(r * ts);
         uint32 x1 = (uint32)MIN(x0 + ts, (uint64)s->width);
         uint32 y1 = (uint32)MIN(y0 + ts, (uint64)s->height);
         bool changed = false;

         if (!DirtyTiles_IsDirty(map, c, r)) {
            continue;
         }
         if (!s->compare) {
            BlitCopyBlock(s, x0, y0, x1, y1);
            continue;
         }
         // Rows are compared and copied one at a time, so a tile with a single changed row costs a
         // single row copy.
         for (uint32 y = y0; y < y1; y++) {
            bool differs = kind == BLIT_COMPARE_VECTOR
                              ? BlitRowDiffersVector(s, y, x0, x1)
                              : BlitRowDiffersGeneric(s, y, x0, x1);
            if (differs) {
               BlitCopyRow(s, y, x0, x1);
               changed = true;
            }
         }
         // After a compare blit the map keeps marks only on tiles that really differed; a plain
         // copy leaves the marks as they were. Column 10 is bit 2 of byte 1 in its row, so the
         // byte is masked with 0xFB.
         if (!changed) {
            map->bits[r * map->rowBytes + c / 8] &= (uint8)~(1u << (c % 8));
         }
      }
   }
}


/*
 *-----------------------------------------------------------------------------
 * Interface
 *-----------------------------------------------------------------------------
 */

Bool
Blit_Blit2D(void *dst, int32 dstPitch, int32 dstSize, const void *src,
            int32 srcPitch, int32 srcSize, uint32 bpp, int32 width,
            int32 height, DirtyTileMap *map, uint32 flags, uint32 approach)
{
   BlitSpec2D s;

   s.dst = dst;
   s.dstPitch = dstPitch;
   s.dstSize = dstSize;
   s.src = src;
   s.srcPitch = srcPitch;
   s.srcSize = srcSize;
   s.bpp = bpp;
   s.width = (uint32)width;
   s.height = (uint32)height;
   s.compare = (flags & BLIT_FLAG_COMPARE) != 0;
   s.clearXChannel = (flags & BLIT_FLAG_CLEAR_X) != 0;
   s.rotate = flags & BLIT_ROTATE_MASK;

   if (!BlitValidate(&s)) {
      return FALSE;
   }
   // Validation has already run, so a call with no flags just asks whether the geometry is
   // acceptable and copies nothing.
   if (flags == 0) {
      return TRUE;
   }
   if ((flags & BLIT_FLAG_COPY) == 0) {
      return FALSE;
   }
   if (approach > BLIT_APPROACH_MAX) {
      Log_Warning("blit: invalid blitApproach\n");
      return FALSE;
   }
   // Without a usable map the whole image is copied, and neither the compare flag nor the approach
   // has any effect.
   if (map == NULL || map->bits == NULL || map->tileSize == 0) {
      BlitCopyBlock(&s, 0, 0, s.width, s.height);
   } else {
      BlitTiles(&s, map, approach);
   }
   return TRUE;
}

/* remaining = size - offset, or -1 when the offset lies beyond the buffer. */
static int32
BlitRemaining(int32 size, int64 offset)
{
   int64 remaining = (int64)size - offset;
   return remaining < 0 ? -1 : (int32)remaining;
}

// Copies three 8-bit planes stored one after another, the second and third at half width and
// height. Planes copied before a failing one stay written.
Bool
Blit_YUV420(void *dst, int32 dstPitch, int32 dstSize, const void *src,
            const int32 srcPitches[3], int32 srcSize, int32 width,
            int32 height)
{
   int64 dstOffset = 0;
   int64 srcOffset = 0;

   if (dst == NULL || src == NULL || srcPitches == NULL) {
      return FALSE;
   }
   for (int plane = 0; plane < 3; plane++) {
      int32 dstLeft = BlitRemaining(dstSize, dstOffset);
      int32 srcLeft = BlitRemaining(srcSize, srcOffset);
      // Past the end of a buffer the pointer stays at its base. The size of -1 passed with it
      // makes validation refuse the plane before anything is read or written.
      uint8 *d = (uint8 *)dst + (dstLeft < 0 ? 0 : dstOffset);
      const uint8 *sp = (const uint8 *)src + (srcLeft < 0 ? 0 : srcOffset);

      if (!Blit_Blit2D(d, dstPitch, dstLeft, sp, srcPitches[plane], srcLeft, 8,
                       width, height, NULL, BLIT_FLAG_COPY,
                       BLIT_APPROACH_GENERIC)) {
         return FALSE;
      }
      // Offsets advance by the plane just copied, so this must precede the halving.
      dstOffset += (int64)dstPitch * height;
      srcOffset += (int64)srcPitches[plane] * height;
      // Halving rounds down, so a 5-pixel width gives 2, and a dimension of 1 becomes 0, which the
      // next blit refuses. Source pitches come per plane and are not halved.
      if (plane == 0) {
         dstPitch /= 2;
         width /= 2;
         height /= 2;
      }
   }
   return TRUE;
}
