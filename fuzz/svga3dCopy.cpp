/*
 * The copy engine with outside formats, sizes, pitches and boxes, as a
 * guest command would give them. Pairs the engine does not accept
 * (SVGA3dSurface_CanConvertFormats) are skipped, as callers skip them;
 * every other copy, and a copy inside the source image, must stay inside
 * the images, which are exactly as large as their views say.
 *
 * Input: a 20-byte parameter block, then the source bytes.
 */

#include <string.h>

#include <vector>

#include "fuzzUtil.h"
#include "svga3dConvert.h"

struct Params {
   uint8 srcFormat, dstFormat;
   uint8 srcW, srcH, srcD, dstW, dstH, dstD;
   uint8 srcPad, dstPad;
   uint8 x, y, z, w, h, d, srcx, srcy, srcz;
   uint8 flags;
};

namespace {

struct Image {
   std::vector<uint8> bytes;
   SDrawImage view;

   Image(uint32 format, uint32 w, uint32 h, uint32 d, uint32 pad)
   {
      const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(format);
      SurfaceExtent extent = { w, h, d };
      uint32 pitch = SVGA3dSurface_MinPitch(desc, &extent) + pad;
      view = SDrawImage{ format, w, h, d, pitch, 0, nullptr };
      SVGA3dSurface_FillSlicePitch(&view);
      bytes.resize((size_t)view.slicePitch * d, 0x5A);
      view.data = bytes.data();
   }
};

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   Params p;
   FuzzPadded padded(data, size, sizeof p);
   data = padded.Data();
   size = padded.Size();
   memcpy(&p, data, sizeof p);
   data += sizeof p;
   size -= sizeof p;

   uint32 sf = p.srcFormat % SVGA3D_FORMAT_COUNT;
   uint32 df = p.dstFormat % SVGA3D_FORMAT_COUNT;
   Image src(sf, p.srcW % 40, p.srcH % 40, p.srcD % 3 + 1, p.srcPad % 9);
   Image dst(df, p.dstW % 40, p.dstH % 40, p.dstD % 3 + 1, p.dstPad % 9);
   if (!src.bytes.empty()) {
      memcpy(src.bytes.data(), data,
             size < src.bytes.size() ? size : src.bytes.size());
   }

   SurfaceCopyBox box = { p.x % 48u, p.y % 48u, p.z % 4u, p.w, p.h, p.d % 4u,
                          p.srcx % 48u, p.srcy % 48u, p.srcz % 4u };
   if (SVGA3dSurface_CanConvertFormats(sf, df)) {
      SVGA3dSurface_CopyBoxConvert(&src.view, &dst.view, &box);
   }
   if ((p.flags & 1) != 0) {
      SVGA3dSurface_CopyBoxWithinImage(&src.view, &box);
   }
   return 0;
}
