/*
 * kvncEncodeUtil.cpp --
 *
 *    The rectangle-list cost optimiser, standard pixel formats, cursor
 *    definition copies and the pixel helpers of the encoding side.
 */

#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <cmath>

#include "kvncEncodeUtil.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "raster.h"
#include "vm_assert.h"

namespace {

int32
RectCost(const KVNCRectList *list, const Rect *r)
{
   float area = (float)Rect_Area(r);
   return (int32)(list->perRectCost + list->perPixelCost * area);
}


uint32
Width(const Rect *r)
{
   return (uint32)((int64)r->right - r->left);
}


uint32
Height(const Rect *r)
{
   return (uint32)((int64)r->bottom - r->top);
}

} // namespace


KVNCRectList *
KVNCRectList_Create(uint32 maxDimension)
{
   auto *list = (KVNCRectList *)KVRMemMgr_Calloc(KVRMEMPOOL_VNCENCODE, 1, sizeof(KVNCRectList));
   if (list != nullptr) {
      list->maxDimension = maxDimension;
   }
   return list;
}


void
KVNCRectList_Destroy(KVNCRectList *list)
{
   if (list == nullptr) {
      return;
   }
   KVNCBitmask_Destroy(list->scratch);
   KVRMemMgr_Free(KVRMEMPOOL_VNCENCODE, list);
}


void
KVNCRectList_Init(KVNCRectList *list, uint32 tileSize, uint32 budget,
                  float perRectCost, float perPixelCost)
{
   list->count = 0;
   list->usedCost = 0;
   list->tileSize = tileSize;
   list->budget = budget;
   list->perRectCost = perRectCost;
   list->perPixelCost = perPixelCost;
   list->minCost = perRectCost + perPixelCost * (float)tileSize * (float)tileSize;
}


void
KVNCRectList_Get(const KVNCRectList *list, const Rect **rects, uint32 *count)
{
   *rects = list->rects;
   *count = list->count;
}


uint32
KVNCRectList_Add(KVNCRectList *list, const Rect *rect)
{
   Rect r = *rect;
   int32 c = RectCost(list, &r);
   if (list->count >= KVNC_RECTLIST_MAX ||
       (int64)list->usedCost + c > (int64)list->budget) {
      return 0;
   }
   list->usedCost += c;

   if (list->perRectCost != 0.0f) {
      bool merged = true;
      while (merged) {
         merged = false;
         uint32 i = 0;
         while (i < list->count) {
            Rect *e = &list->rects[i];
            Rect u = r;
            Rect_Union(&u, e);
            if (Width(&u) > list->maxDimension || Height(&u) > list->maxDimension) {
               i++;
               continue;
            }
            int32 delta = RectCost(list, &u) - (RectCost(list, &r) + RectCost(list, e));
            if (delta >= 0) {
               i++;
               continue;
            }
            list->usedCost += delta;
            r = u;
            list->count--;
            list->rects[i] = list->rects[list->count];
            merged = true;
         }
      }
   }

   list->rects[list->count++] = r;
   return 1;
}


uint32
KVNCRectList_FromBitmask(KVNCRectList *list, const KVNCBitmask *mask,
                         uint32 *cursor, uint32 tileSize, uint32 budget,
                         const Rect **rects, uint32 *count,
                         float perRectCost, float perPixelCost)
{
   KVNCRectList_Init(list, tileSize, budget, perRectCost, perPixelCost);
   KVNCBitmask_Destroy(list->scratch);
   list->scratch = KVNCBitmask_Clone(mask);
   if (list->scratch == nullptr) {
      KVNCRectList_Get(list, rects, count);
      return KVNC_STATUS_NO_MEMORY;
   }

   /*
    * The mask's finder takes rectangles narrower and lower than its limit
    * in tiles, so one tile more than maxDimension holds gives rectangles
    * of at most maxDimension.
    */
   uint32 shift = list->scratch->tileShift;
   uint64 limit = ((uint64)(list->maxDimension >> shift) + 1) << shift;
   uint32 maxPixels = (uint32)std::min<uint64>(limit, 0x80000000u);

   bool wrapped = *cursor == KVNC_BITMASK_START;
   Rect refused = {};
   bool haveRefused = false;
   while ((float)budget > (float)list->usedCost + list->minCost &&
          list->count < KVNC_RECTLIST_MAX) {
      Rect r;
      if (!KVNCBitmask_NextRect(list->scratch, cursor, maxPixels, &r)) {
         if (wrapped) {
            break;
         }
         wrapped = true;
         *cursor = KVNC_BITMASK_START;
         continue;
      }
      if (KVNCRectList_Add(list, &r) == 0) {
         refused = r;
         haveRefused = true;
         break;
      }
   }

   /*
    * Cut the refused rectangle to the whole tiles that still fit. The tile
    * count is only worked out when it is a finite, positive number.
    */
   if (haveRefused && perPixelCost > 0.0f && tileSize != 0) {
      float left = (float)budget - (float)list->usedCost - perRectCost;
      float tiles = std::trunc(left / perPixelCost / ((float)tileSize * (float)tileSize));
      if (std::isfinite(tiles) && tiles >= 1.0f) {
         uint32 w = (Width(&refused) + tileSize - 1) / tileSize;
         uint32 n = (uint32)std::min(tiles, (float)0xFFFFFFFFu);
         uint32 across = n >= w ? w : n;
         uint32 rows = n >= w ? n / w : 1;
         uint64 right = (uint64)refused.left + (uint64)across * tileSize;
         uint64 bottom = (uint64)refused.top + (uint64)rows * tileSize;
         refused.right = (int32)std::min<int64>(refused.right, (int64)right);
         refused.bottom = (int32)std::min<int64>(refused.bottom, (int64)bottom);
         KVNCRectList_Add(list, &refused);
      }
   }

   KVNCBitmask_Destroy(list->scratch);
   list->scratch = nullptr;
   KVNCRectList_Get(list, rects, count);
   return KVNC_STATUS_SUCCESS;
}


namespace {

struct StandardFormat {
   uint32 depth;
   uint16 max[3];
   uint8 shift[3];
};

constexpr StandardFormat standardFormats[] = {
   {3, {1, 1, 1}, {2, 5, 7}},
   {6, {3, 3, 3}, {1, 4, 6}},
   {8, {7, 7, 3}, {0, 3, 6}},
   {15, {31, 31, 31}, {10, 5, 0}},
   {16, {31, 63, 31}, {11, 5, 0}},
   {24, {255, 255, 255}, {16, 8, 0}},
};

} // namespace


Bool
KVNCUtil_StandardPixelFormat(const KVNCMode *mode, KVNCPixelFormat *pixelFormat)
{
   KVNCPixelFormat pf = {};
   pf.bitsPerPixel = (uint8)mode->bitsPerPixel;
   pf.depth = (uint8)std::max<uint32>(mode->depth, 8);
   pf.bigEndian = 0;
   pf.trueColor = mode->colorKind == KVNC_COLOR_TRUECOLOR;
   if (pf.trueColor) {
      const StandardFormat *found = nullptr;
      for (const StandardFormat &f : standardFormats) {
         if (f.depth == mode->depth) {
            found = &f;
         }
      }
      if (found == nullptr) {
         return FALSE;
      }
      pf.redMax = htons(found->max[0]);
      pf.greenMax = htons(found->max[1]);
      pf.blueMax = htons(found->max[2]);
      pf.redShift = found->shift[0];
      pf.greenShift = found->shift[1];
      pf.blueShift = found->shift[2];
   }
   *pixelFormat = pf;
   return TRUE;
}


namespace {

uint64
CursorBytes(const RasterCursorImage *def)
{
   return (uint64)def->width * def->height * 4;
}


uint8 *
CopyBytes(const uint8 *src, uint64 size)
{
   auto *p = (uint8 *)KVRMemMgr_Calloc(KVRMEMPOOL_VNCCOMMON, 1, size);
   memcpy(p, src, size);
   return p;
}

} // namespace


void
KVNCUtil_CopyCursorDef(const RasterCursorImage *def, RasterCursorImage **copy)
{
   KVNCUtil_FreeCursorDef(*copy);
   *copy = nullptr;
   if (def->width == 0 || def->height == 0) {
      return;
   }

   uint64 size = CursorBytes(def);
   auto *c = (RasterCursorImage *)KVRMemMgr_Calloc(KVRMEMPOOL_VNCCOMMON, 1, sizeof(RasterCursorImage));
   c->type = def->type;
   c->width = def->width;
   c->height = def->height;
   c->hotX = std::min(def->hotX, def->width - 1);
   c->hotY = std::min(def->hotY, def->height - 1);
   switch (def->type) {
   case RASTER_CURSOR_MASK:
      VERIFY(def->mask.depth == 24 && def->mask.bitsPerPixel == 32);
      c->mask.depth = def->mask.depth;
      c->mask.bitsPerPixel = def->mask.bitsPerPixel;
      c->mask.andPlane = CopyBytes(def->mask.andPlane, size);
      c->mask.xorPlane = CopyBytes(def->mask.xorPlane, size);
      break;
   case RASTER_CURSOR_ALPHA:
      c->alpha.pixels = CopyBytes(def->alpha.pixels, size);
      break;
   default:
      KVRMemMgr_Free(KVRMEMPOOL_VNCCOMMON, c);
      NOT_IMPLEMENTED();
   }
   *copy = c;
}


Bool
KVNCUtil_CursorDefsEqual(const RasterCursorImage *a, const RasterCursorImage *b)
{
   if (a == b) {
      return TRUE;
   }
   if (a == nullptr || b == nullptr || a->type != b->type || a->hotX != b->hotX ||
       a->hotY != b->hotY || a->width != b->width || a->height != b->height) {
      return FALSE;
   }
   uint64 size = CursorBytes(a);
   switch (a->type) {
   case RASTER_CURSOR_MASK:
      return a->mask.depth == b->mask.depth &&
             a->mask.bitsPerPixel == b->mask.bitsPerPixel &&
             memcmp(a->mask.andPlane, b->mask.andPlane, size) == 0 &&
             memcmp(a->mask.xorPlane, b->mask.xorPlane, size) == 0;
   case RASTER_CURSOR_ALPHA:
      return memcmp(a->alpha.pixels, b->alpha.pixels, size) == 0;
   default:
      return FALSE;
   }
}


void
KVNCUtil_FreeCursorDef(RasterCursorImage *def)
{
   if (def == nullptr) {
      return;
   }
   if (def->type == RASTER_CURSOR_MASK) {
      KVRMemMgr_Free(KVRMEMPOOL_VNCCOMMON, def->mask.andPlane);
      KVRMemMgr_Free(KVRMEMPOOL_VNCCOMMON, def->mask.xorPlane);
   } else if (def->type == RASTER_CURSOR_ALPHA) {
      KVRMemMgr_Free(KVRMEMPOOL_VNCCOMMON, def->alpha.pixels);
   }
   KVRMemMgr_Free(KVRMEMPOOL_VNCCOMMON, def);
}


void
KVNCUtil_ConvertPixels(uint8 *dst, uint32 dstPitch, uint32 dstDepth,
                       uint32 dstBitsPerPixel, const uint8 *src,
                       uint32 srcPitch, uint32 srcDepth,
                       uint32 srcBitsPerPixel, Bool pseudoColor,
                       const uint32 *palette, uint32 srcX, uint32 srcY,
                       uint32 dstX, uint32 dstY, uint32 w, uint32 h)
{
   /*
    * Depth 24 is stored either packed (three bytes) or in a 32-bit word;
    * each side's own pixel size says which, so the raster library is told
    * depth 32 for the padded form.
    */
   if (dstDepth == 24 && dstBitsPerPixel == 32) {
      dstDepth = 32;
   }
   if (srcDepth == 24 && srcBitsPerPixel == 32) {
      srcDepth = 32;
   }
   Raster_ConvertPixels(dst, dstPitch, dstDepth, src, srcPitch, srcDepth, pseudoColor,
                        palette, srcX, srcY, dstX, dstY, w, h);
}


void
KVNCContrastMap_Tint(const KVNCBitmask *mask, const Rect *rect, const uint8 *src,
                     uint32 srcStride, uint8 *dst, uint32 dstStride)
{
   Rect area;
   Rect_SetXYWH(&area, 0, 0, mask->width, mask->height);
   Rect r;
   if (!Rect_Intersect(&r, rect, &area)) {
      return;
   }
   for (int32 y = r.top; y < r.bottom; y++) {
      const uint8 *s = src + (size_t)y * srcStride;
      uint8 *d = dst + (size_t)y * dstStride;
      for (int32 x = r.left; x < r.right; x++) {
         uint32 p;
         memcpy(&p, s + (size_t)x * 4, 4);
         if (KVNCBitmask_TestPixel(mask, x, y)) {
            uint32 a = (p >> 24) / 2;
            uint32 red = (((p >> 16) & 0xFF) + 255) / 2;
            uint32 g = ((p >> 8) & 0xFF) / 2;
            uint32 b = ((p & 0xFF) + 255) / 2;
            p = (a << 24) | (red << 16) | (g << 8) | b;
         }
         memcpy(d + (size_t)x * 4, &p, 4);
      }
   }
}


KVNCStatus
KVNCDecodeStats_Enable(KVNCDecodeStats *stats)
{
   if (stats->table != nullptr) {
      return KVNC_STATUS_INTERNAL;
   }
   stats->table = (KVNCDecodeStatEntry *)KVRMemMgr_Alloc(
      KVRMEMPOOL_VNCCOMMON, KVNC_ENCODING_ROWS * sizeof(KVNCDecodeStatEntry));
   if (stats->table == nullptr) {
      return KVNC_STATUS_NO_MEMORY;
   }
   memset(stats->table, 0, KVNC_ENCODING_ROWS * sizeof(KVNCDecodeStatEntry));
   return KVNC_STATUS_SUCCESS;
}


void
KVNCDecodeStats_Count(KVNCDecodeStats *stats, int32 encoding, uint32 width, uint32 height)
{
   if (stats->table == nullptr) {
      return;
   }
   uint32 row = KVNCUtil_EncodingRow(encoding);
   if (row >= KVNC_ENCODING_ROWS) {
      return;
   }
   stats->table[row].count++;
   stats->table[row].pixels += (uint64)width * height;
}


KVNCStatus
KVNCDecodeStats_Dump(KVNCDecodeStats *stats)
{
   if (stats->table == nullptr) {
      return KVNC_STATUS_SUCCESS;
   }
   Log_Info("%40s  %8s %14s\n", "VNC Encoding", "Count", "Total pixels");
   Log_Info("%40s  %8s %14s\n", "------------", "-----", "------------");
   for (uint32 row = 0; row < KVNC_ENCODING_ROWS; row++) {
      const KVNCDecodeStatEntry &e = stats->table[row];
      if (e.count == 0) {
         continue;
      }
      int32 number;
      const char *name;
      KVNCUtil_EncodingAt(row, &number, &name);
      Log_Info("%40s: %8d %14zu\n", name, (int)e.count, (size_t)e.pixels);
   }
   Log_Info("%40s  %8s %14s\n", "------------", "-----", "------------");
   KVRMemMgr_Free(KVRMEMPOOL_VNCCOMMON, stats->table);
   stats->table = nullptr;
   return KVNC_STATUS_SUCCESS;
}


KVNCContrastMap *
KVNCContrastMap_Create(uint32 width, uint32 height, const KVNCMode *mode)
{
   if (width == 0 || height == 0) {
      return nullptr;
   }
   auto *map = (KVNCContrastMap *)KVRMemMgr_Calloc(KVRMEMPOOL_VNCENCODE, 1,
                                                   sizeof(KVNCContrastMap));
   map->width = width;
   map->height = height;
   map->tilesX = (uint32)(((uint64)width + KVNC_CONTRAST_TILE - 1) / KVNC_CONTRAST_TILE);
   map->tilesY = (uint32)(((uint64)height + KVNC_CONTRAST_TILE - 1) / KVNC_CONTRAST_TILE);
   map->rowLength = map->tilesX + 2;
   map->mode = *mode;
   uint64 gridSize = (uint64)map->rowLength * (map->tilesY + 2);
   map->grid = (uint8 *)KVRMemMgr_Alloc(KVRMEMPOOL_VNCENCODE, gridSize);
   map->age = (uint16 *)KVRMemMgr_Alloc(KVRMEMPOOL_VNCENCODE,
                                        (uint64)map->tilesX * map->tilesY * sizeof(uint16));
   map->changed = KVNCBitmask_Create(width, height, KVNC_CONTRAST_TILE);
   map->previous = KVNCBitmask_Create(width, height, KVNC_CONTRAST_TILE);
   if (map->grid == nullptr || map->age == nullptr || map->changed == nullptr ||
       map->previous == nullptr) {
      KVNCContrastMap_Destroy(map);
      return nullptr;
   }
   memset(map->grid, KVNC_CONTRAST_FLOOR, gridSize);
   memset(map->age, 0, (size_t)map->tilesX * map->tilesY * sizeof(uint16));
   return map;
}


void
KVNCContrastMap_Destroy(KVNCContrastMap *map)
{
   if (map == nullptr) {
      return;
   }
   KVRMemMgr_Free(KVRMEMPOOL_VNCENCODE, map->grid);
   KVRMemMgr_Free(KVRMEMPOOL_VNCENCODE, map->age);
   KVNCBitmask_Destroy(map->changed);
   KVNCBitmask_Destroy(map->previous);
   KVRMemMgr_Free(KVRMEMPOOL_VNCENCODE, map);
}


KVNCStatus
KVNCContrastMap_Update(KVNCContrastMap *map, const uint8 *plane, uint32 stride,
                       const KVNCBitmask *mask)
{
   if (mask->width != map->width || mask->height != map->height ||
       mask->tileShift != map->changed->tileShift) {
      return KVNC_STATUS_INTERNAL;
   }
   KVNCBitmask_CopyBits(map->previous, map->changed);
   KVNCBitmask_CopyBits(map->changed, mask);

   for (uint32 ty = 0; ty < map->tilesY; ty++) {
      for (uint32 tx = 0; tx < map->tilesX; tx++) {
         uint16 &age = map->age[(size_t)ty * map->tilesX + tx];
         if (!KVNCBitmask_TestTile(mask, tx, ty)) {
            age = age == 0xFFFF ? age : (uint16)(age + 1);
            continue;
         }
         age = 0;

         uint32 x0 = tx * KVNC_CONTRAST_TILE, y0 = ty * KVNC_CONTRAST_TILE;
         uint32 x1 = std::min(x0 + KVNC_CONTRAST_TILE, map->width);
         uint32 y1 = std::min(y0 + KVNC_CONTRAST_TILE, map->height);
         uint8 lo = 255, hi = 0;
         for (uint32 y = y0; y < y1; y++) {
            const uint8 *row = plane + (size_t)y * stride;
            for (uint32 x = x0; x < x1; x++) {
               lo = std::min(lo, row[x]);
               hi = std::max(hi, row[x]);
            }
         }
         uint32 d = hi - lo;
         if (d == 0) {
            continue;
         }
         uint32 v = std::max(d, KVNC_CONTRAST_FLOOR);
         uint8 *cell = map->grid + (size_t)(ty + 1) * map->rowLength + tx + 1;
         for (int dy = -1; dy <= 1; dy++) {
            for (int dx = -1; dx <= 1; dx++) {
               if (dx == 0 && dy == 0) {
                  continue;
               }
               uint32 n = cell[(ptrdiff_t)dy * map->rowLength + dx];
               if (n > KVNC_CONTRAST_FLOOR) {
                  v = std::max(v, n - KVNC_CONTRAST_FLOOR);
               }
            }
         }
         *cell = (uint8)std::min(v, 255u);
      }
   }
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
KVNCContrastMap_Get(KVNCContrastMap *map, const uint8 *plane, uint32 stride,
                    const KVNCBitmask *mask, const uint8 **values, uint32 *rowLength)
{
   KVNCStatus status = KVNCContrastMap_Update(map, plane, stride, mask);
   *values = map->grid + map->rowLength + 1;
   *rowLength = map->rowLength;
   return status;
}
