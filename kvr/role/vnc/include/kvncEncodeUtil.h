/*
 * kvncEncodeUtil.h --
 *
 *    Utilities of the encoding side of the VNC layer: a cost-bounded list of
 *    rectangles to send, built by hand or from a tile mask; the standard
 *    pixel format of a mode; copying, comparing and freeing cursor
 *    definitions; a pixel-conversion wrapper and a tint that shows a tile
 *    mask over a picture.
 */

#ifndef KVNC_ENCODE_UTIL_H
#define KVNC_ENCODE_UTIL_H

#include "kvncBitmask.h"
#include "kvncUtil.h"
#include "rasterCursor.h"
#include "rect.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KVNC_RECTLIST_MAX 64

/*
 * A list of at most 64 rectangles whose total cost stays within a budget.
 * The cost of a rectangle is perRectCost + perPixelCost * its area,
 * computed in single precision and truncated to an integer. Lists come
 * zeroed from the VNCEncode pool.
 */
typedef struct KVNCRectList {
   Rect rects[KVNC_RECTLIST_MAX];
   uint32 count;
   float perRectCost;
   float perPixelCost;
   float minCost;          /* perRectCost + perPixelCost * tileSize^2 */
   uint32 tileSize;
   int32 usedCost;
   uint32 budget;
   uint32 maxDimension;    /* largest width and height of a merged rectangle */
   KVNCBitmask *scratch;   /* working copy of a mask while the list is built */
} KVNCRectList;

KVNCRectList *KVNCRectList_Create(uint32 maxDimension);
void KVNCRectList_Destroy(KVNCRectList *list);
/* Empties the list and sets its costs; maxDimension stays. */
void KVNCRectList_Init(KVNCRectList *list, uint32 tileSize, uint32 budget,
                       float perRectCost, float perPixelCost);
void KVNCRectList_Get(const KVNCRectList *list, const Rect **rects, uint32 *count);
/*
 * 1 when the rectangle was added, 0 when it was refused (a full list, or
 * its cost would take the list over budget; the list is then unchanged).
 * Unless perRectCost is 0 the rectangle is merged with every entry whose
 * bounding box with it costs less than the two apart and stays within
 * maxDimension, the grown rectangle being tried again against the rest.
 */
uint32 KVNCRectList_Add(KVNCRectList *list, const Rect *rect);
/*
 * Builds the list from the set tiles of mask (which is left as it is),
 * starting at *cursor (a tile bit index, or KVNC_BITMASK_START) and
 * wrapping once to the start; rectangles are at most maxDimension wide and
 * high (single tiles when maxDimension is below the tile). When a
 * rectangle does not fit the rest of the budget, as many of its tiles as
 * still fit are cut from its top-left corner and added, and the build
 * stops; with perPixelCost 0, or when no whole tile fits, nothing is cut.
 * *cursor is left on the last rectangle taken. Answers 1, or
 * KVNC_STATUS_NO_MEMORY when the working copy of the mask cannot be made.
 */
uint32 KVNCRectList_FromBitmask(KVNCRectList *list, const KVNCBitmask *mask,
                                uint32 *cursor, uint32 tileSize, uint32 budget,
                                const Rect **rects, uint32 *count,
                                float perRectCost, float perPixelCost);

/*
 * The pixel format of a mode: its bits per pixel, its depth but at least
 * 8, little-endian, and for a true-colour mode of depth 3, 6, 8, 15, 16 or
 * 24 the standard maxima (network byte order) and shifts. A palette mode
 * gives zero maxima and shifts. FALSE, the output untouched, for a
 * true-colour mode of another depth.
 */
Bool KVNCUtil_StandardPixelFormat(const KVNCMode *mode, KVNCPixelFormat *pixelFormat);

/*
 * Cursor definitions (kind RASTER_CURSOR_MASK with 24-bit planes of 32
 * bits a pixel, or RASTER_CURSOR_ALPHA with ARGB pixels), held in the
 * VNCCommon pool. The copy frees *copy first and leaves NULL there for a
 * source of zero width or height; the copy's hot spot is clamped into the
 * cursor. Another kind is not implemented (fatal).
 */
void KVNCUtil_CopyCursorDef(const RasterCursorImage *def, RasterCursorImage **copy);
/* The same record, or kind, hot spot, size, format and every byte alike. */
Bool KVNCUtil_CursorDefsEqual(const RasterCursorImage *a, const RasterCursorImage *b);
/* Frees a definition made by KVNCUtil_CopyCursorDef; NULL is ignored. */
void KVNCUtil_FreeCursorDef(RasterCursorImage *def);

/*
 * Raster_ConvertPixels, with a depth of 24 taken as the 32-bit form on a
 * side whose pixels are 32 bits wide.
 */
void KVNCUtil_ConvertPixels(uint8 *dst, uint32 dstPitch, uint32 dstDepth,
                            uint32 dstBitsPerPixel, const uint8 *src,
                            uint32 srcPitch, uint32 srcDepth,
                            uint32 srcBitsPerPixel, Bool pseudoColor,
                            const uint32 *palette, uint32 srcX, uint32 srcY,
                            uint32 dstX, uint32 dstY, uint32 w, uint32 h);

/*
 * A contrast map of an 8-bit plane: one byte per 16 x 16 tile, in a grid
 * with a border of one tile on every side, every byte starting at 30.
 *
 * An update looks at the tiles set in the changed-tile mask (a mask of the
 * plane's size with 16-pixel tiles). For each, d = its largest minus its
 * smallest byte; when d is not 0 the tile's value becomes the largest of
 * d, 30, and each of its eight neighbours' values minus 30 (capped at
 * 255), so that a sharp tile lifts the tiles around it. Tiles are taken in
 * row order, so a neighbour updated earlier in the same pass counts with
 * its new value; border entries stay at 30.
 *
 * The map also keeps, per tile, the number of updates since the tile last
 * changed (0 for a tile of the latest mask, at most 65535), and the masks
 * of the tiles changed in the latest and in the previous update.
 */
typedef struct KVNCContrastMap {
   uint32 width;            /* plane pixels */
   uint32 height;
   uint32 tilesX;
   uint32 tilesY;
   uint32 rowLength;        /* tilesX + 2: grid bytes a row, border included */
   uint8 *grid;             /* (tilesX + 2) * (tilesY + 2) values */
   uint16 *age;             /* tilesX * tilesY updates since the tile changed */
   KVNCBitmask *changed;    /* tiles of the latest update */
   KVNCBitmask *previous;   /* tiles of the update before it */
   KVNCMode mode;
} KVNCContrastMap;

#define KVNC_CONTRAST_TILE 16u
#define KVNC_CONTRAST_FLOOR 30u

/* NULL for an empty size or when the memory cannot be had. */
KVNCContrastMap *KVNCContrastMap_Create(uint32 width, uint32 height, const KVNCMode *mode);
void KVNCContrastMap_Destroy(KVNCContrastMap *map);
/*
 * Updates the map from the plane (rows of stride bytes); 1, or
 * KVNC_STATUS_INTERNAL (the map untouched) for a mask of another size or
 * tile than the map's.
 */
KVNCStatus KVNCContrastMap_Update(KVNCContrastMap *map, const uint8 *plane, uint32 stride,
                                  const KVNCBitmask *mask);
/*
 * Updates the map and gives its values: values[ty * rowLength + tx] is
 * tile (tx, ty)'s, the border lying at tx or ty -1 and tilesX or tilesY.
 */
KVNCStatus KVNCContrastMap_Get(KVNCContrastMap *map, const uint8 *plane, uint32 stride,
                               const KVNCBitmask *mask, const uint8 **values,
                               uint32 *rowLength);

/*
 * Copies the rectangle's 32-bit pixels from src to dst (both addressed in
 * the mask's pixel coordinates), blending the pixels of set tiles halfway
 * towards magenta: red and blue halfway to 255, green and the top byte
 * halfway to 0. The rectangle is clipped to the mask's area.
 */
void KVNCContrastMap_Tint(const KVNCBitmask *mask, const Rect *rect,
                          const uint8 *src, uint32 srcStride, uint8 *dst,
                          uint32 dstStride);

/*
 * Decode statistics: per row of the encoding table, the rectangles read
 * and their pixels. The decoder holds a KVNCDecodeStats record; its table
 * is NULL while statistics are off, so counting then costs one test.
 */
typedef struct KVNCDecodeStatEntry {
   uint32 count;
   uint64 pixels;
} KVNCDecodeStatEntry;

typedef struct KVNCDecodeStats {
   KVNCDecodeStatEntry *table;   /* KVNC_ENCODING_ROWS entries, or NULL when off */
} KVNCDecodeStats;

/* 1; KVNC_STATUS_NO_MEMORY when the table cannot be had; 5 when already on. */
KVNCStatus KVNCDecodeStats_Enable(KVNCDecodeStats *stats);
/* Counts one rectangle of an encoding; nothing while off or for numbers outside the table. */
void KVNCDecodeStats_Count(KVNCDecodeStats *stats, int32 encoding, uint32 width,
                           uint32 height);
/*
 * Logs the table's rows with a non-zero count under a header, then
 * switches statistics off. Answers 1; logs nothing while off.
 */
KVNCStatus KVNCDecodeStats_Dump(KVNCDecodeStats *stats);

#ifdef __cplusplus
}
#endif

#endif /* KVNC_ENCODE_UTIL_H */
