/*
 * kvncBitmask.cpp --
 *
 *    The tile bitmask (see kvncBitmask.h). Rectangles are turned into
 *    half-open tile ranges once (TileRange) and every operation walks
 *    those; the bit words of a row are touched a word at a time where a
 *    range covers them whole.
 */

#include <string.h>

#include <algorithm>
#include <string>

#include "kvncBitmask.h"
#include "kvncBitStream.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "raster.h"
#include "vm_assert.h"

// Keeps one bit for each square tile of 8, 16 or 32 pixels in a pixel area and answers questions
// about the marked tiles. Pixel rectangles are widened to the tiles they touch and clipped to the
// area, then applied to the row words. The iterators hand set tiles back as tiles, runs or
// rectangles; they share a bit index as cursor, and some clear what they return. Counting,
// comparing and searching read whole words, so bits past a row's last tile must stay zero: the
// rectangle and tile setters clip to the tile counts and Invert masks its last word. Masks travel
// as alternating run lengths through the bit stream.
static_assert(sizeof(KVNCBitmask) == KVNC_BITMASK_RECORD_SIZE, "record layout");

namespace {

/* A half-open range of tile columns and rows. */
struct TileRange {
   uint32 x0, x1, y0, y1;

   bool Empty() const { return x0 >= x1 || y0 >= y1; }
   // The product is formed in 64 bits because columns times rows can pass 32 bits; an empty range
   // has to be caught first, since its unsigned differences could wrap.
   uint64 Count() const { return Empty() ? 0 : (uint64)(x1 - x0) * (y1 - y0); }
};


// Gives log2 of the tile size, so pixels become tiles by shifting. 0 marks an unsupported size,
// which KVNCBitmask_BufferSize and KVNCBitmask_Init test before they shift by it.
uint32
TileShiftOf(uint32 tile)
{
   switch (tile) {
   case 8: return 3;
   case 16: return 4;
   case 32: return 5;
   default: return 0;
   }
}


/* One axis of a pixel span's tiles, capped at limit tiles. */
void
AxisRange(int64 p, int64 len, uint32 shift, uint32 limit, uint32 *from, uint32 *to)
{
   if (len <= 0) {
      *from = *to = 0;
      return;
   }
   // The shift rounds down for a negative start too, and the maximum then drops the tiles before
   // the area.
   int64 a = std::max<int64>(p >> shift, 0);
   // Adding tile - 1 before the shift rounds the end up, so a partly covered tile counts. With
   // 8-pixel tiles, p = 5 and len = 4 cover pixels 5 to 8: the start is 5 >> 3 = 0 and the end (5
   // + 3 + 8) >> 3 = 2, which are tiles 0 and 1. The sum is 64-bit, so a position near the int32
   // limit cannot overflow.
   int64 b = std::min<int64>((p + len - 1 + (1ll << shift)) >> shift, limit);
   if (a >= b) {
      *from = *to = 0;
      return;
   }
   *from = (uint32)a;
   *to = (uint32)b;
}


// Clips a pixel rectangle to the mask's tiles, one axis at a time.
TileRange
RangeXYWH(const KVNCBitmask *m, int32 x, int32 y, int32 w, int32 h)
{
   TileRange r;
   AxisRange(x, w, m->tileShift, m->tilesX, &r.x0, &r.x1);
   AxisRange(y, h, m->tileShift, m->tilesY, &r.y0, &r.y1);
   // One empty axis empties the whole range. With all four fields zero, callers may loop over the
   // rows or subtract the ends without testing for emptiness first.
   if (r.Empty()) {
      r = TileRange{0, 0, 0, 0};
   }
   return r;
}


/* A Rect's size: negative as 0, a difference past int32 as 0x7FFFFFFF. */
int32
Extent(int32 lo, int32 hi)
{
   // Widened before subtracting, as the distance between two int32 edges can need 33 bits.
   int64 d = (int64)hi - lo;
   if (d < 0) {
      return 0;
   }
   return (int32)std::min<int64>(d, 0x7FFFFFFF);
}


TileRange
RangeRect(const KVNCBitmask *m, const Rect *r)
{
   return RangeXYWH(m, r->left, r->top, Extent(r->left, r->right), Extent(r->top, r->bottom));
}


TileRange
WholeRange(const KVNCBitmask *m)
{
   return TileRange{0, m->tilesX, 0, m->tilesY};
}


// The row's words start at a multiple of wordsPerRow, so each row begins on a fresh word. The
// pointer is writable even for a const mask; callers that only read must keep to that themselves.
inline uint32 *
RowWords(const KVNCBitmask *m, uint32 ty)
{
   return m->bits + (uint64)ty * m->wordsPerRow;
}


// Column tx is bit tx % 32 of word tx / 32, lowest bit first. There is no range check, so tx and
// ty must already be below tilesX and tilesY.
inline bool
Test(const KVNCBitmask *m, uint32 tx, uint32 ty)
{
   return (RowWords(m, ty)[tx >> 5] >> (tx & 31)) & 1;
}


/* The bits of columns [x0, x1) within word w of a row. */
inline uint32
WordSpan(uint32 w, uint32 x0, uint32 x1)
{
   // The subtractions are unsigned, so the range must reach into word w, that is, x1 must be above
   // w * 32. For w = 1 and columns [35, 70) lo is 3 and hi is 32, which gives 0xFFFFFFF8.
   uint32 lo = std::max(x0, w * 32) - w * 32;
   uint32 hi = std::min(x1, w * 32 + 32) - w * 32;
   if (lo >= hi) {
      return 0;
   }
   // A shift by 32 is undefined for a 32-bit value, hence the separate case for a span that runs
   // to the end of the word.
   uint32 top = hi == 32 ? 0xFFFFFFFFu : (1u << hi) - 1;
   return top & ~((1u << lo) - 1);
}


/* Calls f(rowWord, bits) for every word a tile range touches. */
template <typename F>
void
ForRangeWords(const KVNCBitmask *m, const TileRange &r, F f)
{
   // The test has to come first: with x1 = 0 the expression x1 - 1 below would wrap to the largest
   // uint32.
   if (r.Empty()) {
      return;
   }
   for (uint32 ty = r.y0; ty < r.y1; ty++) {
      uint32 *row = RowWords(m, ty);
      for (uint32 w = r.x0 >> 5; w <= (r.x1 - 1) >> 5; w++) {
         // The word is passed by reference, so the same walk serves callbacks that change it and
         // callbacks that only test it.
         f(row[w], WordSpan(w, r.x0, r.x1));
      }
   }
}


void
SetRange(KVNCBitmask *m, const TileRange &r)
{
   ForRangeWords(m, r, [](uint32 &word, uint32 bits) { word |= bits; });
}


void
ClearRange(KVNCBitmask *m, const TileRange &r)
{
   ForRangeWords(m, r, [](uint32 &word, uint32 bits) { word &= ~bits; });
}


// Bits per row including the padding up to a full word. Cursors and bit indexes count in these
// units: in a mask 40 tiles wide, tile (1, 1) is bit 65, not 41.
inline uint32
RowBits(const KVNCBitmask *m)
{
   return m->wordsPerRow * 32;
}


/* Pixel rectangle of tile columns [x0, x1) and rows [y0, y1), capped at the area. */
void
PixelRect(const KVNCBitmask *m, uint32 x0, uint32 y0, uint32 x1, uint32 y1, Rect *out)
{
   // Left and top need no cap because a tile inside the mask starts inside the area. The last
   // column and row may hang over the edge, so right and bottom are cut to the width and height.
   out->left = (int32)(x0 << m->tileShift);
   out->top = (int32)(y0 << m->tileShift);
   out->right = (int32)std::min<uint64>((uint64)x1 << m->tileShift, m->width);
   out->bottom = (int32)std::min<uint64>((uint64)y1 << m->tileShift, m->height);
}


/* Splits a bit index into its tile. */
inline void
TileOf(const KVNCBitmask *m, uint32 bit, uint32 *tx, uint32 *ty)
{
   *tx = bit % RowBits(m);
   *ty = bit / RowBits(m);
}


inline uint32
BitIndex(const KVNCBitmask *m, uint32 tx, uint32 ty)
{
   return ty * RowBits(m) + tx;
}


/* The next set tile after the cursor, with the cursor moved onto it. */
bool
NextSet(const KVNCBitmask *m, uint32 *cursor, uint32 *tx, uint32 *ty)
{
   uint32 bit = KVNCBitmask_FindNextBit(m->bits, m->totalWords, *cursor);
   // KVNC_BITMASK_START plays two parts, "before the first bit" for a cursor and "none found" as
   // an answer. On failure the cursor stays where it was, so asking again fails again while the
   // mask is unchanged.
   if (bit == KVNC_BITMASK_START) {
      return false;
   }
   *cursor = bit;
   TileOf(m, bit, tx, ty);
   return true;
}


/* Every tile of row ty in columns [x0, x1) set. */
bool
RowAllSet(const KVNCBitmask *m, uint32 ty, uint32 x0, uint32 x1)
{
   // A range one row high; bits outside [x0, x1) do not affect the answer.
   TileRange r{x0, x1, ty, ty + 1};
   bool all = true;
   ForRangeWords(m, r, [&](uint32 &word, uint32 bits) { all = all && (word & bits) == bits; });
   return all;
}


/* The bit stream's flush callback: every byte stays in the caller's buffer. */
void
IgnoreFlush(void *, uint8 *, uint32)
{
}


/* Writes the runs of n values (read by at(i)) into buffer. */
template <typename At>
uint32
WriteRuns(uint64 n, At at, uint8 *buffer, uint32 capacity)
{
   // The format is one bit for the first value, then the Elias gamma code of each run's length,
   // the value flipping from run to run. Tiles 0 0 0 1 1 give 0, then 011 for 3 and 010 for 2,
   // padded to the byte 0x34.
   KVNCBitStream s;
   // The capacity must be at least KVNCBitmask_MaxSerialSize of n. A flush in mid-stream would set
   // the write position back to the start of the buffer, and the callback saves nothing, so later
   // bytes would overwrite earlier ones.
   KVNCBitStream_InitWriter(&s, buffer, capacity, IgnoreFlush, NULL);
   /* The first bit is there even for an empty range, as the reader expects it. */
   bool value = n > 0 && at(0);
   KVNCBitStream_WriteBits(&s, 1, value ? 1 : 0);
   if (n > 0) {
      uint32 run = 0;
      for (uint64 i = 0; i < n; i++) {
         bool v = at(i);
         if (v != value) {
            KVNCBitStream_WriteGamma(&s, run);
            value = v;
            run = 0;
         }
         run++;
      }
      // The last run has no change of value after it to trigger its code, so it is written here.
      KVNCBitStream_WriteGamma(&s, run);
   }
   // Finish stores the pending bits and moves the byte count into the flushed total, so the size
   // may be asked for only afterwards.
   KVNCBitStream_Finish(&s);
   return KVNCBitStream_BytesWritten(&s);
}

} // namespace


// Builds the record either in two pool allocations or at the front of the caller's buffer. NULL is
// returned for an unsupported tile size, for a mask whose total size passes 32 bits, and for a
// failed allocation.
KVNCBitmask *
KVNCBitmask_Init(void *buffer, uint32 width, uint32 height, uint32 tile)
{
   uint32 shift = TileShiftOf(tile);
   // The size check also guards the 32-bit product for totalWords below: a geometry that passes it
   // has a word count that fits.
   if (shift == 0 || KVNCBitmask_BufferSize(width, height, tile) == 0) {
      return NULL;
   }
   uint32 tilesX = (uint32)(((uint64)width + tile - 1) >> shift);
   uint32 tilesY = (uint32)(((uint64)height + tile - 1) >> shift);
   uint32 wordsPerRow = (tilesX + 31) / 32;
   uint32 totalWords = wordsPerRow * tilesY;

   KVNCBitmask *m;
   uint32 *bits;
   if (buffer == NULL) {
      m = (KVNCBitmask *)KVRMemMgr_Calloc(KVRMEMPOOL_VNCENCODE, 1, sizeof *m);
      if (m == NULL) {
         return NULL;
      }
      // An area without width or height has no words; asking for at least one keeps a zero-sized
      // request from being mistaken for a failed allocation.
      bits = (uint32 *)KVRMemMgr_Calloc(KVRMEMPOOL_VNCENCODE, std::max(totalWords, 1u), 4);
      if (bits == NULL) {
         KVRMemMgr_Free(KVRMEMPOOL_VNCENCODE, m);
         return NULL;
      }
   } else {
      m = (KVNCBitmask *)buffer;
      // The words follow the record directly, at the fixed offset that the static_assert ties to
      // the structure's size. Only the record is cleared below; the words in a caller's buffer
      // keep their contents.
      bits = (uint32 *)((uint8 *)buffer + KVNC_BITMASK_RECORD_SIZE);
   }
   memset(m, 0, sizeof *m);
   m->width = width;
   m->height = height;
   m->wordsPerRow = wordsPerRow;
   m->tilesX = tilesX;
   m->tilesY = tilesY;
   m->tileShift = shift;
   m->bits = bits;
   m->totalWords = totalWords;
   // Tells KVNCBitmask_Destroy who owns the memory.
   m->inBuffer = buffer != NULL;
   return m;
}


KVNCBitmask *
KVNCBitmask_Create(uint32 width, uint32 height, uint32 tile)
{
   return KVNCBitmask_Init(NULL, width, height, tile);
}


// Returns the bytes for record and words together, 0 when the tile size is unsupported or the sum
// passes 32 bits. An area of 100 x 50 with 8-pixel tiles has 13 x 7 tiles, one word per row, so 28
// bytes follow the record.
uint32
KVNCBitmask_BufferSize(uint32 width, uint32 height, uint32 tile)
{
   uint32 shift = TileShiftOf(tile);
   if (shift == 0) {
      return 0;
   }
   uint64 tilesX = ((uint64)width + tile - 1) >> shift;
   uint64 tilesY = ((uint64)height + tile - 1) >> shift;
   uint64 size = KVNC_BITMASK_RECORD_SIZE + 4 * ((tilesX + 31) / 32) * tilesY;
   return size > 0xFFFFFFFFull ? 0 : (uint32)size;
}


KVNCBitmask *
KVNCBitmask_CreateInBuffer(void *buffer, uint32 size, uint32 width, uint32 height,
                           uint32 tile)
{
   // The size must match exactly, not merely suffice, so both sides have to agree on width, height
   // and tile size.
   VERIFY(size == KVNCBitmask_BufferSize(width, height, tile));
   return KVNCBitmask_Init(buffer, width, height, tile);
}


// Copies the geometry only; the tile size is recovered from the shift. KVNCBitmask_Clone adds the
// bits.
KVNCBitmask *
KVNCBitmask_CreateLike(const KVNCBitmask *mask)
{
   return KVNCBitmask_Create(mask->width, mask->height, 1u << mask->tileShift);
}


KVNCBitmask *
KVNCBitmask_Clone(const KVNCBitmask *mask)
{
   KVNCBitmask *copy = KVNCBitmask_CreateLike(mask);
   if (copy != NULL) {
      KVNCBitmask_CopyBits(copy, mask);
   }
   return copy;
}


// A mask in a caller's buffer is left alone, since the buffer belongs to the caller. The words go
// before the record because the record holds the pointer to them.
void
KVNCBitmask_Destroy(KVNCBitmask *mask)
{
   if (mask == NULL || mask->inBuffer) {
      return;
   }
   KVRMemMgr_Free(KVRMEMPOOL_VNCENCODE, mask->bits);
   KVRMemMgr_Free(KVRMEMPOOL_VNCENCODE, mask);
}


// Hands out the live words, not a copy. The pitch is in bytes, and both outputs are optional.
// Whoever writes through the pointer must keep the bits past tilesX zero.
uint32 *
KVNCBitmask_GetBits(const KVNCBitmask *mask, uint32 *pitch, uint32 *tileShift)
{
   if (pitch != NULL) {
      *pitch = mask->wordsPerRow * 4;
   }
   if (tileShift != NULL) {
      *tileShift = mask->tileShift;
   }
   return mask->bits;
}


uint32
KVNCBitmask_BitsSize(const KVNCBitmask *mask)
{
   return mask->totalWords * 4;
}


void
KVNCBitmask_CopyBits(KVNCBitmask *dst, const KVNCBitmask *src)
{
   // Only the word counts are compared, so two masks of different shape but equal word count pass;
   // the copy is then word by word, without regard to rows.
   VERIFY(dst->totalWords == src->totalWords);
   memmove(dst->bits, src->bits, (size_t)src->totalWords * 4);
}


// Zero means equal bits. The sign follows the byte order of the words in memory and says nothing
// about position or tile count.
int
KVNCBitmask_Compare(const KVNCBitmask *a, const KVNCBitmask *b)
{
   VERIFY(a->totalWords == b->totalWords);
   return memcmp(a->bits, b->bits, (size_t)a->totalWords * 4);
}


Bool
KVNCBitmask_TestPixel(const KVNCBitmask *mask, int32 x, int32 y)
{
   // The signs are checked before the casts, which would turn a negative coordinate into a huge
   // positive one.
   if (x < 0 || y < 0 || (uint32)x >= mask->width || (uint32)y >= mask->height) {
      return FALSE;
   }
   return Test(mask, (uint32)x >> mask->tileShift, (uint32)y >> mask->tileShift);
}


Bool
KVNCBitmask_TestTile(const KVNCBitmask *mask, uint32 tx, uint32 ty)
{
   return tx < mask->tilesX && ty < mask->tilesY && Test(mask, tx, ty);
}


// Takes an index that counts tiles row by row without padding, unlike the cursors. In a mask 40
// tiles wide, index 41 is tile (1, 1). The early return avoids a division by zero.
Bool
KVNCBitmask_TestIndex(const KVNCBitmask *mask, uint32 i)
{
   if (mask->tilesX == 0) {
      return FALSE;
   }
   return KVNCBitmask_TestTile(mask, i % mask->tilesX, i / mask->tilesX);
}


// Looks at each tile the rectangle touches, even at a corner, and ignores what lies outside the
// area. A rectangle that touches no tile answers TRUE here and FALSE in KVNCBitmask_AnySet.
Bool
KVNCBitmask_AllSet(const KVNCBitmask *mask, int32 x, int32 y, int32 w, int32 h)
{
   bool all = true;
   ForRangeWords(mask, RangeXYWH(mask, x, y, w, h),
                 [&](uint32 &word, uint32 bits) { all = all && (word & bits) == bits; });
   return all;
}


Bool
KVNCBitmask_AnySet(const KVNCBitmask *mask, int32 x, int32 y, int32 w, int32 h)
{
   bool any = false;
   ForRangeWords(mask, RangeXYWH(mask, x, y, w, h),
                 [&](uint32 &word, uint32 bits) { any = any || (word & bits) != 0; });
   return any;
}


Bool
KVNCBitmask_IsEmpty(const KVNCBitmask *mask)
{
   for (uint32 i = 0; i < mask->totalWords; i++) {
      if (mask->bits[i] != 0) {
         return FALSE;
      }
   }
   return TRUE;
}


// TRUE when each tile set in b is set in a. Words are paired by index, so the answer is about the
// same tiles only if both masks have the same words per row. Words b has beyond a must be zero.
Bool
KVNCBitmask_ContainsMask(const KVNCBitmask *a, const KVNCBitmask *b)
{
   VERIFY(b->totalWords >= a->totalWords);
   for (uint32 i = 0; i < b->totalWords; i++) {
      uint32 outside = i < a->totalWords ? b->bits[i] & ~a->bits[i] : b->bits[i];
      if (outside != 0) {
         return FALSE;
      }
   }
   return TRUE;
}


Bool
KVNCBitmask_Intersects(const KVNCBitmask *a, const KVNCBitmask *b)
{
   // Words are paired by index as far as both masks go; the longer one's remaining words are not
   // looked at.
   uint32 n = std::min(a->totalWords, b->totalWords);
   for (uint32 i = 0; i < n; i++) {
      if ((a->bits[i] & b->bits[i]) != 0) {
         return TRUE;
      }
   }
   return FALSE;
}


uint32
KVNCBitmask_CountTiles(const KVNCBitmask *mask)
{
   uint32 n = 0;
   for (uint32 i = 0; i < mask->totalWords; i++) {
      n += (uint32)__builtin_popcount(mask->bits[i]);
   }
   return n;
}


uint64
KVNCBitmask_CountPixels(const KVNCBitmask *mask)
{
   // Each tile counts as tile x tile pixels, including those cut off at the right and bottom
   // edges. In a 10 x 10 area with 8-pixel tiles, four set tiles count as 256 pixels although the
   // area has 100.
   return (uint64)KVNCBitmask_CountTiles(mask) << (2 * mask->tileShift);
}


// Shrinks the mask to an 8 x 8 grid over the area, one bit per cell with bit 8 * row + column, set
// when a set tile overlaps the cell. An empty mask returns 0 without reaching the divisions by
// width and height.
uint64
KVNCBitmask_CoarseSummary(const KVNCBitmask *mask)
{
   uint64 summary = 0;
   uint32 cursor = KVNC_BITMASK_START;
   Rect r;
   while (KVNCBitmask_NextRunRect(mask, &cursor, &r)) {
      uint32 cx0 = (uint32)((uint64)r.left * 8 / mask->width);
      // Right and bottom are exclusive, so the last pixel is right - 1. On a width of 80, a run
      // over pixels 16 to 47 gives cells 16 * 8 / 80 = 1 to 47 * 8 / 80 = 4.
      uint32 cx1 = (uint32)((uint64)(r.right - 1) * 8 / mask->width);
      uint32 cy0 = (uint32)((uint64)r.top * 8 / mask->height);
      uint32 cy1 = (uint32)((uint64)(r.bottom - 1) * 8 / mask->height);
      // Bits cx0 to cx1 inclusive; cells 1 to 4 give 31 & ~1 = 0x1E. Starting from 2 rather than 1
      // makes the upper end inclusive.
      uint64 rowBits = ((2ull << cx1) - 1) & ~((1ull << cx0) - 1);
      for (uint32 cy = cy0; cy <= cy1; cy++) {
         summary |= rowBits << (8 * cy);
      }
   }
   return summary;
}


void
KVNCBitmask_SetTile(KVNCBitmask *mask, uint32 tx, uint32 ty)
{
   if (tx < mask->tilesX && ty < mask->tilesY) {
      RowWords(mask, ty)[tx >> 5] |= 1u << (tx & 31);
   }
}


void
KVNCBitmask_SetTileBits16(KVNCBitmask *mask, uint32 tx, uint32 ty, uint16 value)
{
   // A multiple of 16 keeps the 16 bits within one word, in its low or high half.
   VERIFY(tx % 16 == 0);
   if (tx >= mask->tilesX || ty >= mask->tilesY) {
      return;
   }
   /* Tiles past the row's end keep their zero bits. */
   uint32 bits = (uint32)value & WordSpan(tx >> 5, tx, mask->tilesX) >> (tx & 31);
   // Bits are only added; a zero in value leaves an already set tile set. With 20 tiles in a row
   // and tx = 16, just the low four bits of value get through.
   RowWords(mask, ty)[tx >> 5] |= bits << (tx & 31);
}


// Marks each tile the rectangle touches, so the marked area can be larger than the rectangle.
void
KVNCBitmask_SetRect(KVNCBitmask *mask, const Rect *rect)
{
   SetRange(mask, RangeRect(mask, rect));
}


void
KVNCBitmask_SetAll(KVNCBitmask *mask)
{
   SetRange(mask, WholeRange(mask));
}


// Clears the whole tile around the pixel, and with it the mark for its neighbours.
void
KVNCBitmask_ClearPixel(KVNCBitmask *mask, int32 x, int32 y)
{
   if (x >= 0 && y >= 0 && (uint32)x < mask->width && (uint32)y < mask->height) {
      KVNCBitmask_ClearTile(mask, (uint32)x >> mask->tileShift, (uint32)y >> mask->tileShift);
   }
}


void
KVNCBitmask_ClearTile(KVNCBitmask *mask, uint32 tx, uint32 ty)
{
   if (tx < mask->tilesX && ty < mask->tilesY) {
      RowWords(mask, ty)[tx >> 5] &= ~(1u << (tx & 31));
   }
}


// Rounds outwards just as setting does: a tile only partly inside the rectangle is cleared whole.
void
KVNCBitmask_ClearRectXYWH(KVNCBitmask *mask, int32 x, int32 y, int32 w, int32 h)
{
   ClearRange(mask, RangeXYWH(mask, x, y, w, h));
}


void
KVNCBitmask_ClearRect(KVNCBitmask *mask, const Rect *rect)
{
   ClearRange(mask, RangeRect(mask, rect));
}


void
KVNCBitmask_ClearAll(KVNCBitmask *mask)
{
   memset(mask->bits, 0, (size_t)mask->totalWords * 4);
}


void
KVNCBitmask_ClearOutsideXYWH(KVNCBitmask *mask, int32 x, int32 y, int32 w, int32 h)
{
   // The tiles to keep are those the rectangle touches, so a partly covered tile survives.
   TileRange keep = RangeXYWH(mask, x, y, w, h);
   if (keep.Empty()) {
      KVNCBitmask_ClearAll(mask);
      return;
   }
   // The rest is cleared as four bands: full rows above and below, then the pieces left and right
   // within the kept rows. A band with no tiles does nothing.
   ClearRange(mask, TileRange{0, mask->tilesX, 0, keep.y0});
   ClearRange(mask, TileRange{0, mask->tilesX, keep.y1, mask->tilesY});
   ClearRange(mask, TileRange{0, keep.x0, keep.y0, keep.y1});
   ClearRange(mask, TileRange{keep.x1, mask->tilesX, keep.y0, keep.y1});
}


void
KVNCBitmask_ClearOutside(KVNCBitmask *mask, const Rect *rect)
{
   KVNCBitmask_ClearOutsideXYWH(mask, rect->left, rect->top, Extent(rect->left, rect->right),
                                Extent(rect->top, rect->bottom));
}


void
KVNCBitmask_Or(KVNCBitmask *a, const KVNCBitmask *b)
{
   // b may be larger but not smaller, since the loop reads one word of b for each word of a. The
   // same holds for KVNCBitmask_And and KVNCBitmask_AndNot.
   VERIFY(b->totalWords >= a->totalWords);
   for (uint32 i = 0; i < a->totalWords; i++) {
      a->bits[i] |= b->bits[i];
   }
}


void
KVNCBitmask_And(KVNCBitmask *a, const KVNCBitmask *b)
{
   VERIFY(b->totalWords >= a->totalWords);
   for (uint32 i = 0; i < a->totalWords; i++) {
      a->bits[i] &= b->bits[i];
   }
}


void
KVNCBitmask_AndNot(KVNCBitmask *a, const KVNCBitmask *b)
{
   VERIFY(b->totalWords >= a->totalWords);
   for (uint32 i = 0; i < a->totalWords; i++) {
      a->bits[i] &= ~b->bits[i];
   }
}


void
KVNCBitmask_Invert(KVNCBitmask *mask)
{
   // Without columns there is no last word, and the index wordsPerRow - 1 below would wrap.
   if (mask->wordsPerRow == 0) {
      return;
   }
   uint32 lastBits = mask->tilesX % 32;
   // Turning the words over also sets the padding bits, which this mask clears again. With 40
   // tiles in a row the last word keeps 8 bits, 0xFF; a multiple of 32 keeps the full word.
   uint32 lastMask = lastBits == 0 ? 0xFFFFFFFFu : (1u << lastBits) - 1;
   for (uint32 ty = 0; ty < mask->tilesY; ty++) {
      uint32 *row = RowWords(mask, ty);
      for (uint32 w = 0; w < mask->wordsPerRow; w++) {
         row[w] = ~row[w];
      }
      row[mask->wordsPerRow - 1] &= lastMask;
   }
}


// Adds the set tiles of a foreign bitmap within a pixel rectangle, converting between tile sizes.
// The source is read as bytes, lowest bit first, with its pitch in bytes and its origin at the
// mask's origin, not at (x, y).
void
KVNCBitmask_OrFromBits(KVNCBitmask *mask, const uint8 *src, uint32 srcPitch,
                       uint32 srcShift, int32 x, int32 y, int32 w, int32 h)
{
   auto srcTest = [&](uint32 sx, uint32 sy) {
      return (src[(uint64)sy * srcPitch + sx / 8] >> (sx % 8)) & 1;
   };

   // The mask's tiles are as fine as the source's or finer, so each mask tile looks up the one
   // source tile covering it. With 16-pixel source tiles and 8-pixel mask tiles d is 1, and mask
   // tile 5 reads source tile 2.
   if (mask->tileShift <= srcShift) {
      uint32 d = srcShift - mask->tileShift;
      TileRange r = RangeXYWH(mask, x, y, w, h);
      for (uint32 ty = r.y0; ty < r.y1; ty++) {
         for (uint32 tx = r.x0; tx < r.x1; tx++) {
            if (srcTest(tx >> d, ty >> d)) {
               KVNCBitmask_SetTile(mask, tx, ty);
            }
         }
      }
      return;
   }

   /* Source tiles over the same area, as many as the area needs. */
   uint32 d = mask->tileShift - srcShift;
   // For a coarser mask the walk goes over source tiles instead, and one set source tile is enough
   // to set the mask tile around it. The caps come from the mask's area, so the source must have
   // rows and columns for all of it.
   TileRange r;
   AxisRange(x, w, srcShift, (uint32)(((uint64)mask->width + (1u << srcShift) - 1) >> srcShift),
             &r.x0, &r.x1);
   AxisRange(y, h, srcShift, (uint32)(((uint64)mask->height + (1u << srcShift) - 1) >> srcShift),
             &r.y0, &r.y1);
   if (r.Empty()) {
      return;
   }
   for (uint32 sy = r.y0; sy < r.y1; sy++) {
      for (uint32 sx = r.x0; sx < r.x1; sx++) {
         if (srcTest(sx, sy)) {
            KVNCBitmask_SetTile(mask, sx >> d, sy >> d);
         }
      }
   }
}


void
KVNCBitmask_OrFromMask(KVNCBitmask *mask, const KVNCBitmask *src, int32 x, int32 y, int32 w,
                       int32 h)
{
   // Reading the 32-bit words as bytes keeps the column order on a little-endian machine, where
   // bit 8 of a word is bit 0 of its second byte.
   KVNCBitmask_OrFromBits(mask, (const uint8 *)src->bits, src->wordsPerRow * 4, src->tileShift,
                          x, y, w, h);
}


// Keeps set tiles in bit order, row by row from the left, until the pixel budget is used up, and
// clears the others. TRUE means nothing had to be cleared.
Bool
KVNCBitmask_LimitPixels(KVNCBitmask *mask, uint64 pixels)
{
   // The budget is rounded down to whole tiles: 200 pixels allow three 8-pixel tiles.
   uint64 rest = pixels >> (2 * mask->tileShift);
   bool kept = true;
   for (uint32 i = 0; i < mask->totalWords; i++) {
      uint32 &word = mask->bits[i];
      uint32 count = (uint32)__builtin_popcount(word);
      if (count <= rest) {
         rest -= count;
         continue;
      }
      while ((uint32)__builtin_popcount(word) > rest) {
         // Drops the highest set bit, the rightmost tile of the word, until the count fits. With
         // three tiles left, 0x2D (columns 0, 2, 3, 5) loses column 5. The word is nonzero here
         // because its count exceeds rest, as __builtin_clz requires.
         word &= ~(0x80000000u >> __builtin_clz(word));
      }
      rest = 0;
      kept = false;
   }
   return kept;
}


// Finds the lowest set bit strictly after from, or the lowest of all for KVNC_BITMASK_START. It
// knows nothing of rows or padding, so a stray bit past a row's end would be reported as a tile.
uint32
KVNCBitmask_FindNextBit(const uint32 *words, uint32 count, uint32 from)
{
   // 64 bits keep from + 1 from wrapping to 0 and starting the search over.
   uint64 next = from == KVNC_BITMASK_START ? 0 : (uint64)from + 1;
   uint64 w = next / 32;
   if (w >= count) {
      return KVNC_BITMASK_START;
   }
   // Hides the bits before next in the first word only; for from = 33 the search begins in word 1
   // under 0xFFFFFFFC.
   uint32 word = words[w] & (0xFFFFFFFFu << (next % 32));
   while (word == 0) {
      if (++w >= count) {
         return KVNC_BITMASK_START;
      }
      word = words[w];
   }
   return (uint32)(w * 32 + (uint32)__builtin_ctz(word));
}


// Returns the lowest set bit of a row with KVNC_BITMASK_FIRST and the highest without it, as an
// index into the whole mask rather than a column. An empty row gives KVNC_BITMASK_START.
uint32
KVNCBitmask_FindRowBit(uint32 wordsPerRow, const uint32 *words, uint32 flags, uint32 row)
{
   const uint32 *r = words + (uint64)row * wordsPerRow;
   uint32 base = row * wordsPerRow * 32;
   if (flags & KVNC_BITMASK_FIRST) {
      for (uint32 w = 0; w < wordsPerRow; w++) {
         if (r[w] != 0) {
            return base + w * 32 + (uint32)__builtin_ctz(r[w]);
         }
      }
   } else {
      // The comparison sees w before the decrement, so the unsigned counter stops after word 0
      // instead of wrapping into the body.
      for (uint32 w = wordsPerRow; w-- > 0;) {
         if (r[w] != 0) {
            return base + w * 32 + 31 - (uint32)__builtin_clz(r[w]);
         }
      }
   }
   return KVNC_BITMASK_START;
}


// Returns the tile's top left corner in pixels, where KVNCBitmask_NextTileCoords returns tile
// coordinates.
Bool
KVNCBitmask_NextTile(const KVNCBitmask *mask, uint32 *cursor, uint32 *x, uint32 *y)
{
   uint32 tx, ty;
   if (!NextSet(mask, cursor, &tx, &ty)) {
      return FALSE;
   }
   *x = tx << mask->tileShift;
   *y = ty << mask->tileShift;
   return TRUE;
}


Bool
KVNCBitmask_NextTileCoords(const KVNCBitmask *mask, uint32 *cursor, uint32 *tx, uint32 *ty)
{
   return NextSet(mask, cursor, tx, ty);
}


Bool
KVNCBitmask_SkipTiles(const KVNCBitmask *mask, uint32 *cursor, uint32 n, uint32 *x, uint32 *y)
{
   uint32 tx = 0, ty = 0;
   // A count of 0 acts like 1. If the set tiles run out on the way, the cursor has already moved
   // to the last one found and x and y are not written.
   for (uint32 i = 0; i < std::max(n, 1u); i++) {
      if (!NextSet(mask, cursor, &tx, &ty)) {
         return FALSE;
      }
   }
   *x = tx << mask->tileShift;
   *y = ty << mask->tileShift;
   return TRUE;
}


Bool
KVNCBitmask_NextRun(const KVNCBitmask *mask, uint32 *cursor, uint32 *column, uint32 *row,
                    uint32 *length)
{
   uint32 tx, ty;
   if (!NextSet(mask, cursor, &tx, &ty)) {
      return FALSE;
   }
   const uint32 *words = RowWords(mask, ty);
   uint32 end = tx;
   /* Whole words of set bits continue the run into the next word. */
   for (;;) {
      uint32 w = end >> 5;
      // Shifting brings column end to bit 0 and inverting turns the ones that follow into trailing
      // zeros to count. Only a full word from bit 0 on leaves rest at 0, for which __builtin_ctz
      // is undefined.
      uint32 rest = ~(words[w] >> (end & 31));
      uint32 ones = rest == 0 ? 32 - (end & 31) : (uint32)__builtin_ctz(rest);
      ones = std::min(ones, 32 - (end & 31));
      end += ones;
      // The run goes on only if it stopped at a word boundary and the next word starts with a set
      // bit. The tilesX test must precede the read, which would otherwise leave the row. Columns
      // 30 to 33 are counted as 2 in word 0 and 2 in word 1.
      if ((end & 31) != 0 || end >= mask->tilesX || (words[end >> 5] & 1) == 0) {
         break;
      }
   }
   end = std::min(end, mask->tilesX);
   *column = tx;
   *row = ty;
   *length = end - tx;
   *cursor = BitIndex(mask, end - 1, ty);
   return TRUE;
}


Bool
KVNCBitmask_NextRunRect(const KVNCBitmask *mask, uint32 *cursor, Rect *out)
{
   uint32 column, row, length;
   if (!KVNCBitmask_NextRun(mask, cursor, &column, &row, &length)) {
      return FALSE;
   }
   // A run lies within one tile row, so the rectangle is one tile high, less at the bottom edge.
   PixelRect(mask, column, row, column + length, row + 1, out);
   return TRUE;
}


Bool
KVNCBitmask_NextRunLimited(const KVNCBitmask *mask, uint32 maxPixels, uint32 *cursor, Rect *out)
{
   uint32 tx, ty;
   if (!NextSet(mask, cursor, &tx, &ty)) {
      return FALSE;
   }
   // The limit is rounded down to whole tiles, but at least one tile is returned even if it is
   // wider than the limit. With 8-pixel tiles and 20 pixels m is 2, and a run of five tiles comes
   // out as 2, 2 and 1.
   uint32 m = maxPixels >> mask->tileShift;
   uint32 end = tx + 1;
   if (m >= 2) {
      while (end < mask->tilesX && end - tx < m && Test(mask, end, ty)) {
         end++;
      }
   }
   *cursor = BitIndex(mask, end - 1, ty);
   PixelRect(mask, tx, ty, end, ty + 1, out);
   return TRUE;
}


// Starts at the next set tile, grows to the right first and then downwards while the full width is
// set in the next row. The mask is used up as it goes, so a caller who still needs it must pass a
// clone.
Bool
KVNCBitmask_NextRect(KVNCBitmask *mask, uint32 *cursor, uint32 maxPixels, Rect *out)
{
   uint32 tx, ty;
   if (!NextSet(mask, cursor, &tx, &ty)) {
      return FALSE;
   }
   uint32 m = maxPixels >> mask->tileShift;
   uint32 x1 = tx + 1;
   while (x1 - tx + 1 < m && x1 < mask->tilesX && Test(mask, x1, ty)) {
      x1++;
   }
   uint32 y1 = ty + 1;
   while (y1 - ty + 1 < m && y1 < mask->tilesY && RowAllSet(mask, y1, tx, x1)) {
      y1++;
   }
   PixelRect(mask, tx, ty, x1, y1, out);
   // Clearing the returned tiles keeps the lower rows of this rectangle from being returned again
   // when the cursor reaches them.
   ClearRange(mask, TileRange{tx, x1, ty, y1});
   return TRUE;
}


// Takes rectangles from the top down or from the bottom up, starting in each row from the first or
// last set tile according to the flags. Returned tiles are cleared, and the same flags should be
// used for a whole walk, since the cursor only marks the row to resume from.
Bool
KVNCBitmask_NextRectOrdered(KVNCBitmask *mask, uint32 flags, uint32 *cursor, Rect *out)
{
   bool down = (flags & KVNC_BITMASK_TOP_DOWN) != 0;
   bool first = (flags & KVNC_BITMASK_FIRST) != 0;
   // Signed 64-bit rows let the upward walk reach -1 and end there.
   int64 step = down ? 1 : -1;
   int64 row;
   if (*cursor == KVNC_BITMASK_START) {
      row = down ? 0 : (int64)mask->tilesY - 1;
   } else {
      // Resumes in the row of the last rectangle, not behind it, because further runs may remain
      // in that row.
      row = *cursor / RowBits(mask);
   }

   uint32 bit = KVNC_BITMASK_START;
   for (; row >= 0 && row < mask->tilesY; row += step) {
      bit = KVNCBitmask_FindRowBit(mask->wordsPerRow, mask->bits, flags, (uint32)row);
      if (bit != KVNC_BITMASK_START) {
         break;
      }
   }
   if (bit == KVNC_BITMASK_START) {
      *cursor = KVNC_BITMASK_START;
      return FALSE;
   }

   uint32 tx, ty;
   TileOf(mask, bit, &tx, &ty);
   uint32 x0 = tx, x1 = tx + 1;
   // The found bit is an end of the row's set tiles, so the run can extend only away from it.
   if (first) {
      while (x1 < mask->tilesX && Test(mask, x1, ty)) {
         x1++;
      }
   } else {
      while (x0 > 0 && Test(mask, x0 - 1, ty)) {
         x0--;
      }
   }

   uint32 y0 = ty, y1 = ty + 1;
   for (;;) {
      int64 next = down ? (int64)y1 : (int64)y0 - 1;
      if (next < 0 || next >= mask->tilesY || !RowAllSet(mask, (uint32)next, x0, x1)) {
         break;
      }
      // With either flag the next row must also have its own outermost set tile in the starting
      // column. A row that has a set tile further out ends the rectangle, and that row is then
      // searched from its own outermost tile.
      if ((flags & (KVNC_BITMASK_FIRST | KVNC_BITMASK_LAST_ALIGN)) != 0 &&
          KVNCBitmask_FindRowBit(mask->wordsPerRow, mask->bits, flags, (uint32)next) !=
             BitIndex(mask, tx, (uint32)next)) {
         break;
      }
      if (down) {
         y1++;
      } else {
         y0--;
      }
   }

   PixelRect(mask, x0, y0, x1, y1, out);
   ClearRange(mask, TileRange{x0, x1, y0, y1});
   *cursor = bit;
   return TRUE;
}


Bool
KVNCBitmask_Bounds(const KVNCBitmask *mask, Rect *out)
{
   // Starts inverted so the first row with a set tile replaces the limits; y1 still being 0 after
   // the loop means no tile was set.
   uint32 x0 = 0xFFFFFFFFu, x1 = 0, y0 = 0xFFFFFFFFu, y1 = 0;
   for (uint32 ty = 0; ty < mask->tilesY; ty++) {
      uint32 lo = KVNCBitmask_FindRowBit(mask->wordsPerRow, mask->bits, KVNC_BITMASK_FIRST, ty);
      if (lo == KVNC_BITMASK_START) {
         continue;
      }
      uint32 hi = KVNCBitmask_FindRowBit(mask->wordsPerRow, mask->bits, 0, ty);
      x0 = std::min(x0, lo % RowBits(mask));
      x1 = std::max(x1, hi % RowBits(mask) + 1);
      y0 = std::min(y0, ty);
      y1 = ty + 1;
   }
   if (y1 == 0) {
      *out = Rect{0, 0, 0, 0};
      return FALSE;
   }
   PixelRect(mask, x0, y0, x1, y1, out);
   return TRUE;
}


// Compares an image with a reference copy and leaves only the tiles that differ set within the
// rectangle, bringing the reference up to date for them. Tiles already clear are skipped, and
// their reference pixels stay old. Both pointers address the pixel at (x, y), with pitches in
// bytes.
Bool
KVNCBitmask_KeepChangedTiles(KVNCBitmask *mask, uint8 *ref, uint32 refPitch, const uint8 *img,
                             uint32 imgPitch, int32 x, int32 y, int32 w, int32 h)
{
   VERIFY(mask->tileShift == 3);
   TileRange r = RangeXYWH(mask, x, y, w, h);
   bool anyChanged = false;

   for (uint32 ty = r.y0; ty < r.y1; ty++) {
      /* The tile's rows within the rectangle and the area, relative to the rectangle. */
      int64 py0 = std::max<int64>((int64)ty * 8, y) - y;
      int64 py1 = std::min<int64>({(int64)ty * 8 + 8, (int64)y + h, (int64)mask->height}) - y;
      for (uint32 tx = r.x0; tx < r.x1; tx++) {
         if (!Test(mask, tx, ty)) {
            continue;
         }
         // A tile only partly inside the rectangle is compared just there. For x = 4 and w = 8,
         // tile 0 gives columns 0 to 3 and tile 1 columns 4 to 7, counted from the rectangle's
         // left edge.
         int64 px0 = std::max<int64>((int64)tx * 8, x) - x;
         int64 px1 = std::min<int64>({(int64)tx * 8 + 8, (int64)x + w, (int64)mask->width}) - x;
         bool changed = false;
         for (int64 py = py0; py < py1; py++) {
            uint32 *refRow = (uint32 *)(ref + py * refPitch) + px0;
            const uint32 *imgRow = (const uint32 *)(img + py * imgPitch) + px0;
            int64 n = px1 - px0;
            if (!changed) {
               uint32 diff = 0;
               for (int64 i = 0; i < n; i++) {
                  // The top byte of a pixel is left out of the comparison, so a difference in it
                  // alone is no change.
                  diff |= (refRow[i] ^ imgRow[i]) & 0x00FFFFFFu;
               }
               changed = diff != 0;
            }
            // Copying begins with the first row that differs; the rows above it matched in the
            // compared bits and need no copy. Later rows are copied without comparing.
            if (changed) {
               for (int64 i = 0; i < n; i++) {
                  refRow[i] = imgRow[i] & 0x00FFFFFFu;
               }
            }
         }
         if (changed) {
            anyChanged = true;
         } else {
            KVNCBitmask_ClearTile(mask, tx, ty);
         }
      }
   }
   return anyChanged;
}


void
KVNCBitmask_CopyRuns(const KVNCBitmask *mask, uint8 *dst, uint32 dstPitch, const uint8 *src,
                     uint32 srcPitch)
{
   uint32 cursor = KVNC_BITMASK_START;
   Rect r;
   // Both images share the mask's origin, so each run is copied to the same place it came from, at
   // 4 bytes per pixel.
   while (KVNCBitmask_NextRunRect(mask, &cursor, &r)) {
      Raster_CopyRect(dst, dstPitch, src, srcPitch, 4, (uint32)r.left, (uint32)r.top,
                      (uint32)r.left, (uint32)r.top, (uint32)(r.right - r.left),
                      (uint32)(r.bottom - r.top));
   }
}


void
KVNCBitmask_Highlight(const KVNCBitmask *mask, const Rect *rect, uint32 colour,
                      const uint8 *src, uint32 srcPitch, uint8 *dst, uint32 dstPitch,
                      float alpha)
{
   float scaled = alpha * 255.0f;
   // Clamps the opacity to 0 to 255. A NaN fails both comparisons and becomes 0.
   int32 a = scaled >= 255.0f ? 255 : scaled > 0.0f ? (int32)scaled : 0;
   int32 w = Extent(rect->left, rect->right);
   int32 h = Extent(rect->top, rect->bottom);

   for (int32 j = 0; j < h; j++) {
      // Source and destination hold just the rectangle, starting at its top left pixel, while the
      // mask is asked with coordinates of the whole area.
      const uint8 *s = src + (uint64)j * srcPitch;
      uint8 *d = dst + (uint64)j * dstPitch;
      for (int32 i = 0; i < w; i++) {
         if (!KVNCBitmask_TestPixel(mask, rect->left + i, rect->top + j)) {
            memcpy(d + 4 * i, s + 4 * i, 4);
            continue;
         }
         for (int c = 0; c < 4; c++) {
            int32 sv = s[4 * i + c];
            int32 cv = (int32)((colour >> (8 * c)) & 0xFF);
            // Moves each channel towards the colour by a / 256. With alpha 0.5 a is 127, and a
            // channel of 100 under a colour of 200 becomes 100 + (100 * 127 >> 8) = 149. The
            // fourth byte is blended as well.
            d[4 * i + c] = (uint8)(sv + (((cv - sv) * a) >> 8));
         }
      }
   }
}


void
KVNCBitmask_Log(const KVNCBitmask *mask, const char *label)
{
   const char *name = label != NULL ? label : "";
   Log_Warning("\n");
   Log_Warning("[%s]", name);
   Log_Warning("-------------------------------------\n");
   std::string row;
   // One line per tile row, '*' for a set tile and '.' for a clear one; padding columns are not
   // shown.
   for (uint32 ty = 0; ty < mask->tilesY; ty++) {
      row.clear();
      for (uint32 tx = 0; tx < mask->tilesX; tx++) {
         row += Test(mask, tx, ty) ? '*' : '.';
      }
      Log_Warning("[%s]%s\n", name, row.c_str());
   }
   Log_Warning("\n");
}


uint32
KVNCBitmask_MaxSerialSize(uint32 tiles)
{
   // The costliest pattern is runs of two, whose gamma code takes 3 bits, or 1.5 bits per tile; a
   // run of one takes 1 bit and a run of four takes 5.
   uint64 bits = (3ull * tiles + 1) >> 1;
   // Adds the leading value bit, rounds up to bytes and leaves 8 more for the writer, which stores
   // 8 bytes at a time. For 100 tiles that is 150 bits, 19 bytes, 27 in all.
   return (uint32)(((bits + 8) >> 3) + 8);
}


uint32
KVNCBitmask_MaxSerialSizeOf(const KVNCBitmask *mask)
{
   return KVNCBitmask_MaxSerialSize(mask->tilesX * mask->tilesY);
}


uint32
KVNCBitmask_SerializeBits(const uint32 *words, uint32 n, uint8 *buffer, uint32 capacity)
{
   // 0 can only mean too little room, since even an empty mask writes its first bit and so takes
   // one byte. The check is against the worst case, not the size this mask would need.
   if (capacity < KVNCBitmask_MaxSerialSize(n)) {
      return 0;
   }
   return WriteRuns(n, [&](uint64 i) { return (words[i / 32] >> (i % 32)) & 1; }, buffer,
                    capacity);
}


uint32
KVNCBitmask_SerializeRect(const KVNCBitmask *mask, int32 x, int32 y, int32 w, int32 h,
                          uint8 *buffer, uint32 capacity)
{
   TileRange r = RangeXYWH(mask, x, y, w, h);
   uint64 n = r.Count();
   if (capacity < KVNCBitmask_MaxSerialSize((uint32)n)) {
      return 0;
   }
   // cols is 0 only when n is 0, and then the division below is not reached.
   uint32 cols = r.x1 - r.x0;
   return WriteRuns(n,
                    [&](uint64 i) {
                       return Test(mask, r.x0 + (uint32)(i % cols), r.y0 + (uint32)(i / cols));
                    },
                    buffer, capacity);
}


uint32
KVNCBitmask_Serialize(const KVNCBitmask *mask, uint8 *buffer, uint32 capacity)
{
   // Capped because the rectangle form takes signed sizes.
   return KVNCBitmask_SerializeRect(mask, 0, 0, (int32)std::min<uint32>(mask->width, 0x7FFFFFFF),
                                    (int32)std::min<uint32>(mask->height, 0x7FFFFFFF), buffer,
                                    capacity);
}


// Replaces the tiles of the rectangle by a serialized mask and returns the bytes used. The range
// must have the same number of columns as the one serialized, since runs continue from one row
// into the next and the stream holds no size.
int32
KVNCBitmask_DeserializeRect(KVNCBitmask *mask, int32 x, int32 y, int32 w, int32 h,
                            const uint8 *buffer, uint32 length)
{
   KVNCBitStream s;
   KVNCBitStream_InitReader(&s, buffer, length);
   // Read inverted on purpose: the loop flips the value before each run, the first one included.
   bool value = KVNCBitStream_ReadBits(&s, 1) == 0;

   // Cleared up front, so only the runs of set tiles need writing below.
   ClearRange(mask, RangeXYWH(mask, x, y, w, h));
   TileRange r = RangeXYWH(mask, x, y, w, h);
   uint32 left = 0;
   if (!r.Empty()) {
      for (uint32 ty = r.y0; ty < r.y1; ty++) {
         for (uint32 tx = r.x0; tx < r.x1;) {
            if (left == 0) {
               value = !value;
               // The length is at least 1, so the loop always advances. When the data has run out,
               // the reader answers 1 and the remaining tiles alternate.
               left = KVNCBitStream_ReadGamma(&s);
            }
            /* The tiles of the run that fall in this row. */
            uint32 n = std::min(left, r.x1 - tx);
            if (value) {
               SetRange(mask, TileRange{tx, tx + n, ty, ty + 1});
            }
            tx += n;
            left -= n;
         }
      }
      // The last run claims more tiles than the range has, so the data does not fit it. By then
      // the mask has already been changed.
      if (left != 0) {
         return -1;
      }
   }
   /*
    * A stream cut short reads as zero bits, which the reader counts too;
    * the answer never claims more bytes than the caller has.
    */
   return (int32)std::min(KVNCBitStream_BytesRead(&s), length);
}


int32
KVNCBitmask_Deserialize(KVNCBitmask *mask, const uint8 *buffer, uint32 length)
{
   return KVNCBitmask_DeserializeRect(mask, 0, 0,
                                      (int32)std::min<uint32>(mask->width, 0x7FFFFFFF),
                                      (int32)std::min<uint32>(mask->height, 0x7FFFFFFF),
                                      buffer, length);
}
