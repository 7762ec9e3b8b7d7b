/*
 * svga3dConvertTexel.cpp --
 *
 *    The slow converters of the copy engine: every texel read as a float
 *    colour and written back in the destination format. They take the
 *    pairs that no integer path handles.
 */

#include "sDraw.h"
#include "svga3dConvertInt.h"

void
SVGA3dConvertTexels(const SDrawImage *src, const SDrawImage *dst,
                    const SurfaceCopyBox *b)
{
   const SVGA3dFormatDesc *sd = SVGA3dSurface_GetDesc(src->format);
   const SVGA3dFormatDesc *dd = SVGA3dSurface_GetDesc(dst->format);
   for (uint32 r = 0; r < b->h; r++) {
      const uint8 *s = src->data + (size_t)(b->srcy + r) * src->rowPitch +
                       (size_t)b->srcx * sd->bytesPerBlock;
      uint8 *d = dst->data + (size_t)(b->y + r) * dst->rowPitch +
                 (size_t)b->x * dd->bytesPerBlock;
      for (uint32 c = 0; c < b->w; c++) {
         float colour[4];
         SDraw_GetRaw(s, sd, colour);
         SDraw_PutRaw(d, dd, colour);
         s += sd->bytesPerBlock;
         d += dd->bytesPerBlock;
      }
   }
}


void
SVGA3dConvertGeneric(const SDrawImage *src, const SDrawImage *dst,
                     const SurfaceCopyBox *box)
{
   const SVGA3dFormatDesc *dd = SVGA3dSurface_GetDesc(dst->format);
   SurfaceExtent block = { dd->blockWidth, dd->blockHeight, 1 };
   SurfaceCopyBox b;
   if (!SVGA3dWidenToBlocks(src, dst, &block, box, &b)) {
      return;
   }
   for (uint32 r = 0; r < b.h; r++) {
      for (uint32 c = 0; c < b.w; c++) {
         float colour[4];
         SDraw_Get(src, b.srcx + c, b.srcy + r, 0, colour);
         SDraw_Put(dst, b.x + c, b.y + r, 0, colour);
      }
   }
}
