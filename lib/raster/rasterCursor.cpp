/*
 * rasterCursor.cpp --
 *
 *    Mask and alpha cursor images: plane sizes, planes built from 1-bit
 *    masks or 32-bit pixels, scaling with a transparent border, and
 *    drawing onto 32-bit images.
 */

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "raster.h"
#include "rasterCursor.h"
#include "rasterInt.h"
#include "rasterKernelsInt.h"
#include "util.h"
#include "vm_assert.h"

uint32
RasterCursor_ImageSize(uint32 width, uint32 height, uint32 depth)
{
   // Multiplied in 64 bits, since width * depth can exceed 32 bits.
   uint64 rowBits = (uint64)width * depth;

   // 0xFFFFFFE1 is the first value for which adding 31 reaches 2^32. MAX_UINT32 marks a size that
   // does not fit; it cannot be confused with a real size, because real sizes are multiples of 4.
   if (rowBits >= 0xFFFFFFE1ull) {
      return MAX_UINT32;
   }
   // Rounds a row up to whole 32-bit words: 33 bits give (64 >> 3) & ~3 = 8 bytes, and 32 bits
   // give 7 & ~3 = 4.
   uint64 row = ((rowBits + 31) >> 3) & ~(uint64)3;
   uint64 size = row * height;
   return size > MAX_UINT32 ? MAX_UINT32 : (uint32)size;
}

/* width * height * 4, the size of a 32-bit plane; fatal when it overflows. */
static size_t
RasterCursorPlaneBytes(uint32 width, uint32 height)
{
   // At depth 32 a row needs no padding, so the checked size equals the product returned below.
   VERIFY(RasterCursor_ImageSize(width, height, 32) != MAX_UINT32);
   return (size_t)width * height * 4;
}

void
RasterCursor_BitsToPlane(uint32 width, uint32 height, uint32 depth,
                         const uint8 *bits, uint8 *dst, uint32 dstSize)
{
   uint32 size = RasterCursor_ImageSize(width, height, depth);

   VERIFY(size != MAX_UINT32 && dstSize >= size);
   // The size of a one-row image serves as the pitch, so rows in bits must be padded to 32 bits,
   // as must those in dst.
   Raster_BitsToPixels(bits, RasterCursor_ImageSize(width, 1, 1), dst,
                       RasterCursor_ImageSize(width, 1, depth), depth / 8,
                       width, height, MAX_UINT32, 0);
}

void
RasterCursor_MasksToPlanes(uint32 width, uint32 height, uint32 andDepth,
                           const uint8 *andData, uint32 xorDepth,
                           const uint8 *xorData, uint32 depth, uint8 *dst,
                           uint32 dstSize)
{
   uint32 plane = RasterCursor_ImageSize(width, height, depth);
   uint64 both = std::min<uint64>((uint64)plane * 2, MAX_UINT32);
   const struct {
      uint32 depth;
      const uint8 *data;
   } sources[] = {{andDepth, andData}, {xorDepth, xorData}};

   // dst receives two planes back to back, AND first and XOR second, so it must have room for
   // both.
   VERIFY(plane != MAX_UINT32 && dstSize >= both);
   for (const auto &s : sources) {
      if (s.depth == 1) {
         RasterCursor_BitsToPlane(width, height, depth, s.data, dst, plane);
      } else if (s.depth == depth) {
         // Data already at the target depth must have the same padded row layout, as it is copied
         // in one block. The zero test keeps memcpy from being called with pointers that may be
         // null for an empty image.
         if (plane != 0) {
            memcpy(dst, s.data, plane);
         }
      } else {
         NOT_IMPLEMENTED();
      }
      dst += plane;
   }
}

void
RasterCursor_SetImage(RasterCursorImage *cursor, uint32 srcRowBytes,
                      uint32 format, uint8 *data)
{
   // The cursor's width and height must be set before the call, and for the mask format
   // bitsPerPixel too. Both planes are sized at four bytes per pixel whatever bitsPerPixel says.
   RasterCursorMask *m = &cursor->mask;
   const uint32 w = cursor->width;
   const uint32 h = cursor->height;
   const size_t bytes = RasterCursorPlaneBytes(w, h);

   m->andPlane = (uint8 *)Util_ReallocOrPanic(m->andPlane, bytes);
   m->xorPlane = (uint8 *)Util_ReallocOrPanic(m->xorPlane, bytes);

   if (format == RASTER_CURSOR_FORMAT_MASKS) {
      /* Re-lay both masks with rows padded to 32 bits, then expand them. */
      uint32 pitch = RasterCursor_ImageSize(w, 1, 1);
      size_t maskBytes = (size_t)pitch * h;
      uint8 *masks = (uint8 *)Util_CallocOrPanic(2, maskBytes ? maskBytes : 1);
      // A source row shorter than pitch leaves the rest of the row at zero from the calloc, and a
      // longer one has its extra bytes skipped. In data the XOR mask follows the h rows of the AND
      // mask, both srcRowBytes apart.
      uint32 copy = std::min(pitch, srcRowBytes);

      for (uint32 plane = 0; plane < 2 && copy != 0; plane++) {
         for (uint32 j = 0; j < h; j++) {
            memcpy(masks + plane * maskBytes + (size_t)j * pitch,
                   data + ((size_t)plane * h + j) * srcRowBytes, copy);
         }
      }
      uint32 planeSize = RasterCursor_ImageSize(w, h, m->bitsPerPixel);
      VERIFY(planeSize != MAX_UINT32);
      // MasksToPlanes writes its two planes contiguously while the cursor holds them in separate
      // blocks, hence the temporary buffer. The extra byte keeps the request above zero for an
      // empty cursor.
      uint8 *planes = (uint8 *)Util_MallocOrPanic((size_t)planeSize * 2 + 1);
      RasterCursor_MasksToPlanes(w, h, 1, masks, 1, masks + maskBytes,
                                 m->bitsPerPixel, planes,
                                 (uint32)std::min<uint64>(2ull * planeSize,
                                                          MAX_UINT32));
      // The smaller size limits the copy, so that neither the temporary plane nor the cursor's
      // 32-bit-sized plane is overrun when the depths differ.
      memcpy(m->andPlane, planes, std::min<size_t>(planeSize, bytes));
      memcpy(m->xorPlane, planes + planeSize, std::min<size_t>(planeSize, bytes));
      free(planes);
      free(masks);
      return;
   }
   // Pixels are taken as tightly packed rows of width * 4 bytes; srcRowBytes matters just to the
   // mask format.
   for (size_t i = 0; i < bytes; i += 4) {
      uint32 pixel = RasterLoad32(data + i);
      if ((pixel >> 24) != 0) {
         /* Inverting: the colour's bits flip the screen's. */
         pixel &= 0x00FFFFFF;
         // The caller's buffer is changed as well: 0xFF00FF00 becomes 0x0000FF00 in data and in
         // the XOR plane, with an AND value of all ones.
         RasterStore32(data + i, pixel);
         RasterStore32(m->andPlane + i, MAX_UINT32);
      } else {
         // A zero AND value blanks the screen pixel, so the XOR that follows writes the colour
         // itself: 0x00123456 appears as 0x00123456.
         RasterStore32(m->andPlane + i, 0);
      }
      RasterStore32(m->xorPlane + i, pixel);
   }
}

void
RasterCursor_SetAlphaPixels(RasterCursorImage *cursor, uint32 srcPitch,
                            const uint8 *src)
{
   const uint32 w = cursor->width;
   const uint32 h = cursor->height;
   // The old buffer is resized and fully overwritten, so earlier pointers to the pixels must not
   // be kept. Rows are stored without padding, which RasterCursor_Draw relies on for its pitch.
   uint8 *pixels = (uint8 *)Util_ReallocOrPanic(cursor->alpha.pixels,
                                                RasterCursorPlaneBytes(w, h));

   Raster_CopyRect(pixels, w * 4, src, srcPitch, 4, 0, 0, 0, 0, w, h);
   cursor->alpha.pixels = pixels;
}

/*
 * Scales one 32-bit plane of record by (sx, sy) into a new plane, storing
 * its size and hot spot in out. The plane is first padded with fillByte on
 * every side, so that filtered edges fade into the border instead of being
 * cut off.
 */
static void
RasterCursorScalePlane(uint8 **outPlane, RasterCursorImage *out,
                       const uint8 *plane, const RasterCursorImage *record,
                       uint8 fillByte, int filter, double sx, double sy)
{
   // Wide enough for the border to cover at least one output pixel: sx = 0.25 gives 4 + 1 = 5
   // source pixels, or 1.25 after scaling, and sx = 2 gives 3.
   const uint32 padX = (uint32)std::max(trunc(1.0 / sx), trunc(sx)) + 1;
   const uint32 padY = (uint32)std::max(trunc(1.0 / sy), trunc(sy)) + 1;
   const uint32 paddedW = record->width + 2 * padX;
   const uint32 paddedH = record->height + 2 * padY;
   const double newW = ceil(paddedW * sx);
   const double newH = ceil(paddedH * sy);

   // Checked before the casts, because converting an out-of-range double to an integer is
   // undefined and the Rects below hold int32 values.
   VERIFY(newW <= MAX_INT32 && newH <= MAX_INT32);
   out->width = (uint32)newW;
   out->height = (uint32)newH;
   // The hot spot moves with the padding. For width 32, hotX 10 and sx = 2, the padded width is
   // 38, the new width 76 and the new hotX (10 + 3) * 2 = 26.
   out->hotX = (uint32)trunc((record->hotX + (double)padX) * sx);
   out->hotY = (uint32)trunc((record->hotY + (double)padY) * sy);

   size_t paddedBytes = RasterCursorPlaneBytes(paddedW, paddedH);
   uint8 *padded = (uint8 *)Util_MallocOrPanic(paddedBytes);
   memset(padded, fillByte, paddedBytes);
   Raster_CopyRect(padded, paddedW * 4, plane, record->width * 4, 4, 0, 0,
                   padX, padY, record->width, record->height);

   uint8 *scaled = (uint8 *)Util_MallocOrPanic(
      std::max<size_t>(RasterCursorPlaneBytes(out->width, out->height), 1));
   Rect from = {0, 0, (int32)paddedW, (int32)paddedH};
   Rect to = {0, 0, (int32)out->width, (int32)out->height};
   Raster_ScaleRect(scaled, out->width * 4, &to, &to, padded, paddedW * 4,
                    &from, filter);
   free(padded);
   *outPlane = scaled;
}

RasterCursorImage *
RasterCursor_Scale(const RasterCursorImage *cursor, double sx, double sy)
{
   RasterCursorImage *out =
      (RasterCursorImage *)Util_CallocOrPanic(1, sizeof *out);

   // The comparisons with 65536 keep the padding computed from sx and sy at no more than 65536
   // pixels a side.
   VERIFY(isfinite(sx) && isfinite(sy) && sx > 0 && sy > 0 &&
          sx < 65536 && sy < 65536 && 1 / sx < 65536 && 1 / sy < 65536);
   out->type = cursor->type;
   if (cursor->type == RASTER_CURSOR_ALPHA) {
      RasterCursorScalePlane(&out->alpha.pixels, out, cursor->alpha.pixels,
                             cursor, 0, 1, sx, sy);
   } else {
      // The second call works out the same size and hot spot as the first, so they go into a
      // scratch record. Filling the AND border with 0xFF and the XOR border with 0 makes it leave
      // the screen as it is.
      RasterCursorImage xorSize;
      out->mask.depth = cursor->mask.depth;
      out->mask.bitsPerPixel = cursor->mask.bitsPerPixel;
      RasterCursorScalePlane(&out->mask.andPlane, out, cursor->mask.andPlane,
                             cursor, 0xFF, 0, sx, sy);
      RasterCursorScalePlane(&out->mask.xorPlane, &xorSize,
                             cursor->mask.xorPlane, cursor, 0, 0, sx, sy);
   }
   return out;
}

void
RasterAlphaOver(uint8 *dst, uint32 dstX, uint32 dstY, uint32 dstPitch,
                const uint8 *src, uint32 srcX, uint32 srcY, uint32 srcPitch,
                uint32 w, uint32 h)
{
   const RasterKernels &k = RasterBestKernels();

   // Does no clipping, so the rectangle must lie within both images.
   for (uint32 j = 0; j < h; j++) {
      k.alphaOver(RasterPixel(dst, dstPitch, 4, dstX, dstY + j),
                  RasterPixel(src, srcPitch, 4, srcX, srcY + j), w);
   }
}

void
RasterCursor_Draw(uint8 *dst, uint32 dstPitch, const RasterCursorImage *cursor,
                  const RasterCursorArea *area)
{
   const uint32 pitch = cursor->width * 4;

   if (cursor->type == RASTER_CURSOR_ALPHA) {
      RasterAlphaOver(dst, area->dstX, area->dstY, dstPitch,
                      cursor->alpha.pixels, area->srcX, area->srcY, pitch,
                      area->w, area->h);
      return;
   }
   // AND has to run before XOR. With an AND value of all ones and an XOR value of 0x00FFFFFF, a
   // screen pixel 0x00112233 becomes 0x00EEDDCC; in the other order a zero AND value would wipe
   // out the colour just drawn.
   Raster_RopCopyRect(dst, dstPitch, cursor->mask.andPlane, pitch, 4,
                      area->srcX, area->srcY, RASTER_ROP_AND, area->dstX,
                      area->dstY, area->w, area->h);
   Raster_RopCopyRect(dst, dstPitch, cursor->mask.xorPlane, pitch, 4,
                      area->srcX, area->srcY, RASTER_ROP_XOR, area->dstX,
                      area->dstY, area->w, area->h);
}

Bool
RasterCursor_IsTransparent(const RasterCursorImage *cursor, Bool *transparent)
{
   // On FALSE *transparent is left untouched, so callers must look at the return value first.
   if (cursor == NULL || cursor->type != RASTER_CURSOR_MASK) {
      return FALSE;
   }
   const RasterCursorMask *m = &cursor->mask;
   size_t bytes = (size_t)cursor->width * cursor->height * 4;
   bool clear = true;

   // A mask cursor with no pixels or with a missing plane counts as transparent. Otherwise the
   // scan stops at the first byte that would alter the screen.
   if (bytes != 0 && m->andPlane != NULL && m->xorPlane != NULL) {
      for (size_t i = 0; i < bytes && clear; i++) {
         clear = m->andPlane[i] == 0xFF && m->xorPlane[i] == 0;
      }
   }
   *transparent = clear;
   return TRUE;
}

void
RasterCursor_Free(RasterCursorImage *cursor)
{
   if (cursor == NULL) {
      return;
   }
   // The type decides which pointers are released, so it must match the planes the cursor holds.
   // Planes that were not allocated may be NULL, which free ignores.
   if (cursor->type == RASTER_CURSOR_ALPHA) {
      free(cursor->alpha.pixels);
   } else {
      free(cursor->mask.andPlane);
      free(cursor->mask.xorPlane);
   }
   // The record itself is released too, so it must come from the heap, as the one returned by
   // RasterCursor_Scale does.
   free(cursor);
}
