/*
 * kvncBitmask.h --
 *
 *    A mask of the square tiles (8, 16 or 32 pixels) of a pixel area, one
 *    bit per tile: set, clear and test by pixel, tile or rectangle, whole
 *    mask logic, counts, iteration over set tiles as tiles, runs or
 *    rectangles, narrowing to the tiles whose pixels changed between two
 *    images, and a compact serial form of Elias gamma run lengths.
 *
 *    Tile (tx, ty) is bit tx % 32 of word ty * wordsPerRow + tx / 32; the
 *    bits of a row's last word beyond tilesX stay 0. The iterators keep a
 *    cursor, the bit index ty * wordsPerRow * 32 + tx of the last tile they
 *    returned; KVNC_BITMASK_START (-1) is before the first tile.
 *
 *    Pixel rectangles come as x, y, w, h or as a Rect. Their tiles are the
 *    columns from max(x >> tileShift, 0) up to, not including,
 *    (x + w - 1 + tile) >> tileShift capped at tilesX, and likewise for
 *    rows; a rectangle with w or h of 0 or less has no tiles.
 *
 *    A mask lives on the heap (two zeroed blocks of the VNCEncode pool) or
 *    inside a caller's buffer of exactly KVNCBitmask_BufferSize bytes.
 */

#ifndef KVNC_BITMASK_H
#define KVNC_BITMASK_H

#include "vm_basic_types.h"
#include "rect.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KVNCBitmask {
   uint32 width;          /* pixels */
   uint32 height;
   uint32 wordsPerRow;    /* ceil(tilesX / 32) */
   uint32 tilesX;         /* ceil(width / tile) */
   uint32 tilesY;         /* ceil(height / tile) */
   uint32 tileShift;      /* log2 of the tile size: 3, 4 or 5 */
   uint32 *bits;          /* tilesY * wordsPerRow words */
   uint32 totalWords;
   uint32 inBuffer;       /* TRUE: record and bits live in a caller's buffer */
   uint32 reserved[2];
} KVNCBitmask;

/* The size of the record at the start of a caller's buffer. */
#define KVNC_BITMASK_RECORD_SIZE 48u

/* Cursor value before the first tile, and "no bit" of the finders. */
#define KVNC_BITMASK_START 0xFFFFFFFFu

/* Flags of KVNCBitmask_FindRowBit and KVNCBitmask_NextRectOrdered. */
#define KVNC_BITMASK_TOP_DOWN   0x2u   /* rows top down (else bottom up) */
#define KVNC_BITMASK_LAST_ALIGN 0x4u   /* runs grow down only under the row's last tile */
#define KVNC_BITMASK_FIRST      0x8u   /* the row's first set tile (else its last) */


/* Creation and storage. */

/*
 * A tile size other than 8, 16 or 32, or an area whose bits would not fit
 * a 32-bit size, gives NULL. A NULL buffer makes a heap mask (all clear;
 * NULL when an allocation fails); otherwise the record fills the buffer's
 * first 48 bytes and the bits are the buffer's bytes behind it, as found.
 */
KVNCBitmask *KVNCBitmask_Init(void *buffer, uint32 width, uint32 height, uint32 tile);
KVNCBitmask *KVNCBitmask_Create(uint32 width, uint32 height, uint32 tile);
/* 48 + 4 * wordsPerRow * tilesY; 0 for a geometry Init refuses. */
uint32 KVNCBitmask_BufferSize(uint32 width, uint32 height, uint32 tile);
/* size must equal KVNCBitmask_BufferSize: anything else is a fatal error. */
KVNCBitmask *KVNCBitmask_CreateInBuffer(void *buffer, uint32 size, uint32 width,
                                        uint32 height, uint32 tile);
/* An empty heap mask of the same geometry. */
KVNCBitmask *KVNCBitmask_CreateLike(const KVNCBitmask *mask);
KVNCBitmask *KVNCBitmask_Clone(const KVNCBitmask *mask);
/* NULL is ignored; an in-buffer mask is left to its buffer's owner. */
void KVNCBitmask_Destroy(KVNCBitmask *mask);
/* The bit words, the row pitch in bytes and the tile shift (outputs may be NULL). */
uint32 *KVNCBitmask_GetBits(const KVNCBitmask *mask, uint32 *pitch, uint32 *tileShift);
uint32 KVNCBitmask_BitsSize(const KVNCBitmask *mask);
/* Both masks have one geometry. */
void KVNCBitmask_CopyBits(KVNCBitmask *dst, const KVNCBitmask *src);
int KVNCBitmask_Compare(const KVNCBitmask *a, const KVNCBitmask *b);


/* Tests and counts. Positions outside the mask test clear. */

Bool KVNCBitmask_TestPixel(const KVNCBitmask *mask, int32 x, int32 y);
Bool KVNCBitmask_TestTile(const KVNCBitmask *mask, uint32 tx, uint32 ty);
/* Tile number i in row order: ty = i / tilesX, tx = i % tilesX. */
Bool KVNCBitmask_TestIndex(const KVNCBitmask *mask, uint32 i);
/* Every tile of the rectangle set; TRUE when it has no tiles. */
Bool KVNCBitmask_AllSet(const KVNCBitmask *mask, int32 x, int32 y, int32 w, int32 h);
/* Some tile of the rectangle set; FALSE when it has no tiles. */
Bool KVNCBitmask_AnySet(const KVNCBitmask *mask, int32 x, int32 y, int32 w, int32 h);
Bool KVNCBitmask_IsEmpty(const KVNCBitmask *mask);
/* No bit of b outside a. */
Bool KVNCBitmask_ContainsMask(const KVNCBitmask *a, const KVNCBitmask *b);
Bool KVNCBitmask_Intersects(const KVNCBitmask *a, const KVNCBitmask *b);
uint32 KVNCBitmask_CountTiles(const KVNCBitmask *mask);
uint64 KVNCBitmask_CountPixels(const KVNCBitmask *mask);
/*
 * One bit per cell of an 8 x 8 grid over the pixel area (bit cy * 8 + cx,
 * cell column cx holding the pixels x with x * 8 / width == cx), set for
 * every cell that the pixel rectangle of a set tile touches.
 */
uint64 KVNCBitmask_CoarseSummary(const KVNCBitmask *mask);


/* Changes. Tiles outside the mask are ignored. */

void KVNCBitmask_SetTile(KVNCBitmask *mask, uint32 tx, uint32 ty);
/* ORs value into the 16 tiles from tx (a multiple of 16) of row ty. */
void KVNCBitmask_SetTileBits16(KVNCBitmask *mask, uint32 tx, uint32 ty, uint16 value);
void KVNCBitmask_SetRect(KVNCBitmask *mask, const Rect *rect);
void KVNCBitmask_SetAll(KVNCBitmask *mask);
void KVNCBitmask_ClearPixel(KVNCBitmask *mask, int32 x, int32 y);
void KVNCBitmask_ClearTile(KVNCBitmask *mask, uint32 tx, uint32 ty);
void KVNCBitmask_ClearRectXYWH(KVNCBitmask *mask, int32 x, int32 y, int32 w, int32 h);
void KVNCBitmask_ClearRect(KVNCBitmask *mask, const Rect *rect);
void KVNCBitmask_ClearAll(KVNCBitmask *mask);
/* Clears every tile outside the rectangle's tiles; w or h of 0 clears all. */
void KVNCBitmask_ClearOutsideXYWH(KVNCBitmask *mask, int32 x, int32 y, int32 w, int32 h);
void KVNCBitmask_ClearOutside(KVNCBitmask *mask, const Rect *rect);
/* Word by word over a's words (b has at least as many): a |= b, a &= b, a &= ~b. */
void KVNCBitmask_Or(KVNCBitmask *a, const KVNCBitmask *b);
void KVNCBitmask_And(KVNCBitmask *a, const KVNCBitmask *b);
void KVNCBitmask_AndNot(KVNCBitmask *a, const KVNCBitmask *b);
void KVNCBitmask_Invert(KVNCBitmask *mask);
/*
 * Merges the set tiles of another tiling of the same area over the pixel
 * rectangle. The source is rows of pitch bytes, bit j of byte k being tile
 * 8k + j, with tiles of 1 << srcShift pixels. When this mask's tiles are
 * no larger, each of its tiles in the rectangle takes the source tile
 * holding it; otherwise each set source tile sets the tile holding it.
 */
void KVNCBitmask_OrFromBits(KVNCBitmask *mask, const uint8 *src, uint32 srcPitch,
                            uint32 srcShift, int32 x, int32 y, int32 w, int32 h);
void KVNCBitmask_OrFromMask(KVNCBitmask *mask, const KVNCBitmask *src,
                            int32 x, int32 y, int32 w, int32 h);
/*
 * Keeps at most pixels >> (2 * tileShift) set tiles, the first in bit
 * order; TRUE when nothing had to be cleared.
 */
Bool KVNCBitmask_LimitPixels(KVNCBitmask *mask, uint64 pixels);


/* Iteration. Each answers FALSE when no set tile is left. */

/* The first set bit after from (KVNC_BITMASK_START: from the start), or KVNC_BITMASK_START. */
uint32 KVNCBitmask_FindNextBit(const uint32 *words, uint32 count, uint32 from);
/* The bit index of the row's first (flags & FIRST) or last set bit, or KVNC_BITMASK_START. */
uint32 KVNCBitmask_FindRowBit(uint32 wordsPerRow, const uint32 *words, uint32 flags,
                              uint32 row);
/* The next set tile's pixel position, or its tile position. */
Bool KVNCBitmask_NextTile(const KVNCBitmask *mask, uint32 *cursor, uint32 *x, uint32 *y);
Bool KVNCBitmask_NextTileCoords(const KVNCBitmask *mask, uint32 *cursor, uint32 *tx,
                                uint32 *ty);
/* Advances over n set tiles (at least one) and reports the last one's pixel position. */
Bool KVNCBitmask_SkipTiles(const KVNCBitmask *mask, uint32 *cursor, uint32 n,
                           uint32 *x, uint32 *y);
/*
 * The next run of set tiles in one row: its first column, row and length
 * in tiles. The cursor is left on the run's last tile.
 */
Bool KVNCBitmask_NextRun(const KVNCBitmask *mask, uint32 *cursor, uint32 *column,
                         uint32 *row, uint32 *length);
/* The same run as a pixel rectangle one tile high, capped at the area. */
Bool KVNCBitmask_NextRunRect(const KVNCBitmask *mask, uint32 *cursor, Rect *out);
/* A run of at most maxPixels >> tileShift tiles (a single tile below 2). */
Bool KVNCBitmask_NextRunLimited(const KVNCBitmask *mask, uint32 maxPixels,
                                uint32 *cursor, Rect *out);
/*
 * A rectangle of set tiles less than maxPixels >> tileShift tiles wide
 * and high (single tiles for 2 or less), grown right and then down from
 * the next set tile. Its tiles are cleared; the cursor stays on its start.
 */
Bool KVNCBitmask_NextRect(KVNCBitmask *mask, uint32 *cursor, uint32 maxPixels, Rect *out);
/*
 * A rectangle of any size grown from the first or last set tile of the
 * next row in the direction the flags choose; its tiles are cleared and
 * the cursor is the start tile's bit index (KVNC_BITMASK_START when done).
 */
Bool KVNCBitmask_NextRectOrdered(KVNCBitmask *mask, uint32 flags, uint32 *cursor,
                                 Rect *out);
/* The pixel bounds of the set tiles; all zero and FALSE for an empty mask. */
Bool KVNCBitmask_Bounds(const KVNCBitmask *mask, Rect *out);


/* Pixels. Images are 32 bits a pixel. */

/*
 * For a mask of 8-pixel tiles: compares every set tile of the rectangle
 * between the reference and the new image (both addressed from the
 * rectangle's first pixel), ignoring the top byte. A tile without a
 * difference is cleared; in one with a difference the rows from the first
 * differing one on are copied into the reference with the top byte
 * cleared. TRUE when any tile differed.
 */
Bool KVNCBitmask_KeepChangedTiles(KVNCBitmask *mask, uint8 *ref, uint32 refPitch,
                                  const uint8 *img, uint32 imgPitch,
                                  int32 x, int32 y, int32 w, int32 h);
/* Copies the pixels of every run from src to dst (both images of the whole area). */
void KVNCBitmask_CopyRuns(const KVNCBitmask *mask, uint8 *dst, uint32 dstPitch,
                          const uint8 *src, uint32 srcPitch);
/*
 * Copies the rectangle from src to dst (both addressed from its first
 * pixel), blending each pixel whose tile is set toward colour by alpha.
 */
void KVNCBitmask_Highlight(const KVNCBitmask *mask, const Rect *rect, uint32 colour,
                           const uint8 *src, uint32 srcPitch, uint8 *dst,
                           uint32 dstPitch, float alpha);
/* A picture of the mask in the log, one line per tile row; label may be NULL. */
void KVNCBitmask_Log(const KVNCBitmask *mask, const char *label);


/*
 * Serial form: the first tile's value, then the lengths of the runs of
 * equal tiles in row order as Elias gamma codes, most significant bit
 * first. Writers need a buffer of at least KVNCBitmask_MaxSerialSize bytes
 * and answer 0 for a smaller one; they answer the bytes written. Readers
 * answer the bytes read, or -1 when the runs do not end with the range.
 */

uint32 KVNCBitmask_MaxSerialSize(uint32 tiles);
uint32 KVNCBitmask_MaxSerialSizeOf(const KVNCBitmask *mask);
uint32 KVNCBitmask_SerializeBits(const uint32 *words, uint32 n, uint8 *buffer,
                                 uint32 capacity);
uint32 KVNCBitmask_SerializeRect(const KVNCBitmask *mask, int32 x, int32 y, int32 w,
                                 int32 h, uint8 *buffer, uint32 capacity);
uint32 KVNCBitmask_Serialize(const KVNCBitmask *mask, uint8 *buffer, uint32 capacity);
int32 KVNCBitmask_DeserializeRect(KVNCBitmask *mask, int32 x, int32 y, int32 w, int32 h,
                                  const uint8 *buffer, uint32 length);
int32 KVNCBitmask_Deserialize(KVNCBitmask *mask, const uint8 *buffer, uint32 length);

#ifdef __cplusplus
}
#endif

#endif /* KVNC_BITMASK_H */
