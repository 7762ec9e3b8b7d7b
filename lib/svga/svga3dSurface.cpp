/*
 * svga3dSurface.cpp --
 *
 *    Surface sizes and offsets, boxes in byte units and the split of planar
 *    YUV boxes. Every size saturates at 0xFFFFFFFF (svga3dInt.h).
 *
 *    Mip level and array counts come from the guest, so no loop runs once
 *    per level beyond the point where the levels stop shrinking: from
 *    there on every level is one texel and the rest of the chain is summed
 *    in closed form.
 */

#include "svga3dInt.h"
#include "vm_assert.h"

uint32
SVGA3dSurface_Get2DBitsPerPixel(uint32 format)
{
   switch (format) {
   case SVGA3D_X8R8G8B8:
   case SVGA3D_A8R8G8B8:
   case SVGA3D_R8G8B8A8_UNORM:
   case SVGA3D_B8G8R8A8_UNORM_SRGB:
   case SVGA3D_B8G8R8A8_UNORM:
   case SVGA3D_B8G8R8X8_UNORM:
      return 32;
   case SVGA3D_R5G6B5:
   case SVGA3D_X1R5G5B5:
   case SVGA3D_A1R5G5B5:
      return 16;
   case SVGA3D_ALPHA8:
   case SVGA3D_P8:
   case SVGA3D_A8_UNORM:
      return 8;
   default:
      return 0;
   }
}


uint32
SVGA3dSurface_GetBitsPerPixel(uint32 format)
{
   uint32 bits = SVGA3dSurface_Get2DBitsPerPixel(format);

   if (bits == 0) {
      NOT_IMPLEMENTED();
   }
   return bits;
}


static bool
IsPlanar(const SVGA3dFormatDesc *desc)
{
   return (desc->blockFlags & SVGA3D_BLOCK_PLANAR_YUV) != 0;
}


uint32
SVGA3dSurface_MinPitch(const SVGA3dFormatDesc *desc, const SurfaceExtent *extent)
{
   return SVGA3dSatMul(SVGA3dCeilDiv(extent->width, desc->blockWidth),
                       desc->pitchBytesPerBlock);
}


uint32
SVGA3dSurface_SlicePitch(const SVGA3dFormatDesc *desc,
                         const SurfaceExtent *extent, uint32 rowPitch)
{
   uint32 pitch = SVGA3dSatMul(SVGA3dCeilDiv(extent->height, desc->blockHeight),
                               rowPitch);
   /* Luma and the 4:2:0 chroma of a block two rows high. */
   return IsPlanar(desc) ? SVGA3dSatMul(pitch, 3) : pitch;
}


uint32
SVGA3dSurface_FillSlicePitch(SDrawImage *image)
{
   SurfaceExtent extent = { image->width, image->height, image->depth };
   image->slicePitch = SVGA3dSurface_SlicePitch(
      SVGA3dSurface_GetDesc(image->format), &extent, image->rowPitch);
   return image->slicePitch;
}


uint32
SVGA3dSurface_ImageSize(const SVGA3dFormatDesc *desc,
                        const SurfaceExtent *extent, uint32 rowPitch)
{
   if (rowPitch == 0) {
      rowPitch = SVGA3dSurface_MinPitch(desc, extent);
   }
   uint32 rows = SVGA3dCeilDiv(extent->height, desc->blockHeight);
   if (IsPlanar(desc)) {
      return SVGA3dSatMul(rowPitch, SVGA3dSatMul(rows, 3));
   }
   return SVGA3dSatMul(SVGA3dCeilDiv(extent->depth, desc->blockDepth),
                       SVGA3dSatMul(rowPitch, rows));
}


/*
 * Levels 0 to count-1 laid out one after the other, each starting at a
 * multiple of 2^alignShift; the end is not aligned. Once a level is one
 * texel in every dimension all later levels are the same size s, and k of
 * them after a total T add up to align(T) + (k - 1) x align(s) + s.
 */
static uint32
MipChainTotal(const SVGA3dFormatDesc *desc, const SurfaceExtent *extent,
              uint32 count, uint32 alignShift)
{
   uint32 total = 0;
   uint32 level = 0;
   while (level < count) {
      SurfaceExtent size = SVGA3dLevelExtent(extent, level);
      total = SVGA3dSatAdd(SVGA3dAlignUp(total, alignShift),
                           SVGA3dSurface_ImageSize(desc, &size, 0));
      level++;
      if (size.width == 1 && size.height == 1 && size.depth == 1) {
         break;
      }
   }
   if (level < count) {
      SurfaceExtent texel = { 1, 1, 1 };
      uint32 size = SVGA3dSurface_ImageSize(desc, &texel, 0);
      uint32 rest = SVGA3dSatMul(count - level - 1,
                                 SVGA3dAlignUp(size, alignShift));
      total = SVGA3dSatAdd(SVGA3dAlignUp(total, alignShift),
                           SVGA3dSatAdd(rest, size));
   }
   return total;
}


uint32
SVGA3dSurface_MipChainSize(uint32 format, const SurfaceExtent *extent,
                           uint32 mipLevels, uint32 alignShift, Bool alignEnd)
{
   uint32 total = MipChainTotal(SVGA3dSurface_GetDesc(format), extent,
                                mipLevels, alignShift);
   return alignEnd ? SVGA3dAlignUp(total, alignShift) : total;
}


uint32
SVGA3dSurface_ArraySize(uint32 format, const SurfaceExtent *extent,
                        uint32 mipLevels, uint32 arraySize, uint32 alignShift,
                        Bool alignEnd)
{
   uint32 size = SVGA3dSurface_MipChainSize(format, extent, mipLevels,
                                            alignShift, FALSE);
   if (arraySize > 1) {
      size = SVGA3dSatMul(SVGA3dAlignUp(size, alignShift), arraySize);
   }
   return alignEnd ? SVGA3dAlignUp(size, alignShift) : size;
}


uint32
SVGA3dSurface_SurfaceSize(uint32 format, const SurfaceExtent *extent,
                          uint32 mipLevels, uint32 arraySize,
                          uint32 sampleCount, uint32 alignShift)
{
   uint32 size = SVGA3dSurface_ArraySize(format, extent, mipLevels, arraySize,
                                         alignShift, FALSE);
   if (sampleCount >= 2) {
      size = SVGA3dSatMul(SVGA3dAlignUp(size, alignShift), sampleCount);
   }
   return size;
}


uint32
SVGA3dSurface_SubresourceOffset(uint32 format, const SurfaceExtent *extent,
                                uint32 mipLevels, uint32 arraySize,
                                uint32 ignored, uint32 mip, uint32 face,
                                uint32 sample, uint32 alignShift)
{
   UNUSED_PARAM(ignored);
   uint32 sampleStride = SVGA3dSurface_ArraySize(format, extent, mipLevels,
                                                 arraySize, alignShift, TRUE);
   uint32 faceStride = SVGA3dSurface_MipChainSize(format, extent, mipLevels,
                                                  alignShift, TRUE);
   /* The levels below mip, each aligned up, are the aligned chain of mip. */
   uint32 levels = SVGA3dSurface_MipChainSize(format, extent, mip, alignShift,
                                              TRUE);
   return SVGA3dSatAdd(SVGA3dSatAdd(SVGA3dSatMul(sample, sampleStride),
                                    SVGA3dSatMul(face, faceStride)),
                       levels);
}


/* floor(log2(largest dimension)) + 1; an empty extent has one level. */
static uint32
FullMipChain(const SurfaceExtent *extent)
{
   uint32 largest = MAX(extent->width, MAX(extent->height, extent->depth));
   return largest == 0 ? 1 : 32 - __builtin_clz(largest);
}


static uint32
SizeForFlags(uint32 format, SVGA3dSurfaceAllFlags flags,
             const SurfaceExtent *extent, uint32 mipLevels, uint32 arraySize,
             uint32 sampleCount, bool autogen)
{
   if (autogen && (flags & SVGA3D_SURFACE_AUTOGENMIPMAPS) != 0) {
      mipLevels = FullMipChain(extent);
   }
   if ((flags & SVGA3D_SURFACE_MULTISAMPLE) == 0) {
      sampleCount = 1;
   }
   uint32 alignShift = (flags & SVGA3D_SURFACE_ALIGN16) != 0 ? 4 : 0;
   return SVGA3dSurface_SurfaceSize(format, extent, mipLevels, arraySize,
                                    sampleCount, alignShift);
}


uint32
SVGA3dSurface_SizeForFlags(uint32 format, SVGA3dSurfaceAllFlags flags,
                           const SurfaceExtent *extent, uint32 mipLevels,
                           uint32 arraySize, uint32 sampleCount)
{
   return SizeForFlags(format, flags, extent, mipLevels, arraySize,
                       sampleCount, true);
}


uint32
SVGA3dSurface_SizeForFlagsNoAutogen(uint32 format, SVGA3dSurfaceAllFlags flags,
                                    const SurfaceExtent *extent,
                                    uint32 mipLevels, uint32 arraySize,
                                    uint32 sampleCount)
{
   return SizeForFlags(format, flags, extent, mipLevels, arraySize,
                       sampleCount, false);
}


uint32
SVGA3dSurface_BackingStoreSize(uint32 format, SVGA3dSurfaceAllFlags flags,
                               const SurfaceExtent *extent, uint32 mipLevels,
                               uint32 arraySize, uint32 sampleCount,
                               uint32 pitch)
{
   if ((flags & SVGA3D_SURFACE_MOB_PITCH) == 0 && pitch == 0) {
      uint32 size = SVGA3dSurface_SizeForFlagsNoAutogen(
         format, flags, extent, mipLevels, arraySize, sampleCount);
      if ((flags & SVGA3D_SURFACE_BIND_STREAM_OUTPUT) != 0) {
         size = SVGA3dSatAdd(size, 16);
      }
      return size;
   }
   return SVGA3dSurface_ImageSize(SVGA3dSurface_GetDesc(format), extent, pitch);
}


uint32
SVGA3dSurface_TexelAddress(uint32 format, uint32 width, uint32 height,
                           uint32 depth, SVGA3dSurfaceAllFlags flags,
                           uint32 mipLevels, uint32 arraySize, uint32 mip,
                           uint32 face, uint32 ignored, uint32 sample,
                           uint32 x, uint32 y, uint32 z, uint32 *outPage,
                           uint32 *outPageOffset)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(format);
   SurfaceExtent base = { width, height, depth };
   SurfaceExtent level = { SVGA3dLevelDim(width, mip),
                           SVGA3dLevelDim(height, mip), depth };
   uint32 rowPitch = SVGA3dSurface_MinPitch(desc, &level);
   uint32 slicePitch = SVGA3dSurface_SlicePitch(desc, &level, rowPitch);
   uint32 alignShift = (flags & SVGA3D_SURFACE_ALIGN16) != 0 ? 4 : 0;
   uint32 address =
      SVGA3dSurface_SubresourceOffset(format, &base, mipLevels, arraySize,
                                      ignored, mip, face, sample, alignShift);
   address = SVGA3dSatAdd(address, SVGA3dSatMul(x, desc->bytesPerBlock));
   address = SVGA3dSatAdd(address, SVGA3dSatMul(y, rowPitch));
   address = SVGA3dSatAdd(address, SVGA3dSatMul(z, slicePitch));
   if (outPage == NULL) {
      return address;
   }
   *outPage = address >> 12;
   if (outPageOffset != NULL) {
      *outPageOffset = address & 0xFFF;
   }
   return address & 0xFFF;
}


Bool
SVGA3dSurface_ValidMipSizes(const SurfaceExtent *sizes, uint32 mipLevels,
                            Bool isCube)
{
   const SurfaceExtent *base = &sizes[0];
   if (base->width == 0 || base->height == 0 || base->depth == 0 ||
       mipLevels == 0 || mipLevels > FullMipChain(base)) {
      return FALSE;
   }
   uint32 faces = isCube ? 6 : 1;
   for (uint32 face = 0; face < faces; face++) {
      for (uint32 level = 0; level < mipLevels; level++) {
         const SurfaceExtent *size = &sizes[face * mipLevels + level];
         SurfaceExtent expected = SVGA3dLevelExtent(base, level);
         if (size->width != expected.width || size->height != expected.height ||
             size->depth != expected.depth) {
            return FALSE;
         }
      }
   }
   return TRUE;
}


/* value x num / den in 64 bits, saturated; a den of 0 gives 0. */
static uint32
ScaleUnits(uint32 value, uint32 num, uint32 den)
{
   return den == 0 ? 0 : SVGA3dSaturate((uint64)value * num / den);
}


void
SVGA3dSurface_BoxToByteUnits(uint32 format, const SurfaceBox *box,
                             SurfaceBox *out)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(format);
   SurfaceBox result = *box;
   result.x = ScaleUnits(box->x, desc->bytesPerBlock, desc->blockWidth);
   result.w = ScaleUnits(box->w, desc->bytesPerBlock, desc->blockWidth);
   if (desc->blockWidth != 1 || desc->blockHeight != 1) {
      result.y = box->y / desc->blockHeight;
      result.h = box->h / desc->blockHeight;
      result.z = box->z / desc->blockDepth;
      result.d = box->d / desc->blockDepth;
   }
   *out = result;
}


void
SVGA3dSurface_BoxFromByteUnits(uint32 format, const SurfaceBox *box,
                               SurfaceBox *out)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(format);
   SurfaceBox result = *box;
   /* SVGA3D_FORMAT_INVALID has no bytes: nothing of it fits in a box. */
   result.x = ScaleUnits(box->x, desc->blockWidth, desc->bytesPerBlock);
   result.w = ScaleUnits(box->w, desc->blockWidth, desc->bytesPerBlock);
   if (desc->blockWidth != 1 || desc->blockHeight != 1) {
      result.y = SVGA3dSatMul(box->y, desc->blockHeight);
      result.h = SVGA3dSatMul(box->h, desc->blockHeight);
      result.z = SVGA3dSatMul(box->z, desc->blockDepth);
      result.d = SVGA3dSatMul(box->d, desc->blockDepth);
   }
   *out = result;
}


void
SVGA3dSurface_ConvertBoxUnits(uint32 formatA, const SurfaceBox *box,
                              uint32 formatB, SurfaceBox *out)
{
   SurfaceBox bytes;
   SVGA3dSurface_BoxToByteUnits(formatA, box, &bytes);
   SVGA3dSurface_BoxFromByteUnits(formatB, &bytes, out);
}


void
SVGA3dSurface_ByteImageView(const SDrawImage *image, SDrawImage *out)
{
   SurfaceBox whole = { 0, 0, 0, image->width, image->height, image->depth };
   SurfaceBox bytes;
   SVGA3dSurface_BoxToByteUnits(image->format, &whole, &bytes);
   SDrawImage view = *image;
   view.format = SVGA3D_R8_UINT;
   view.width = bytes.w;
   view.height = bytes.h;
   view.depth = bytes.d;
   *out = view;
}


/*
 * The chroma boxes of one YV12 plane. Rows of the two planes are numbered
 * together (V rows first); row r lies in pitch row H + r/2, in the left
 * half when r is even and the right half when it is odd. The rows of one
 * parity are consecutive pitch rows, so each parity is one box.
 */
static uint32
SplitYV12Plane(const SurfaceExtent *extent, const SurfaceBox *box,
               uint32 firstRow, uint32 rows, SurfaceBox *out)
{
   uint32 column = box->x / 2;
   uint32 width = SVGA3dCeilDiv(box->w, 2);
   uint32 counts[2] = { (rows + 1) / 2, rows / 2 };
   uint32 n = rows > 1 ? 2 : 1;
   for (uint32 i = 0; i < n; i++) {
      uint32 row = SVGA3dSatAdd(firstRow, i);
      SurfaceBox *b = &out[i];
      b->x = (row % 2 == 0) ? column : SVGA3dSatAdd(extent->width / 2, column);
      b->y = SVGA3dSatAdd(extent->height, row / 2);
      b->z = box->z;
      b->w = width;
      b->h = counts[i];
      b->d = box->d;
   }
   return n;
}


uint32
SVGA3dSurface_SplitPlanarBox(uint32 format, const SurfaceExtent *extent,
                             const SurfaceBox *box, SurfaceBox *out, uint32 max)
{
   VERIFY(format == SVGA3D_NV12 || format == SVGA3D_YV12);
   SurfaceBox planes[5];
   uint32 count;
   planes[0] = *box;
   if (format == SVGA3D_NV12) {
      /* Interleaved U,V pairs: whole pairs on either side. */
      planes[1].x = box->x & ~1u;
      planes[1].y = SVGA3dSatAdd(extent->height, box->y / 2);
      planes[1].z = box->z;
      planes[1].w = SVGA3dSatAdd(box->w, box->w & 1);
      planes[1].h = SVGA3dCeilDiv(box->h, 2);
      planes[1].d = box->d;
      count = 2;
   } else {
      uint32 firstRow = box->y / 2;
      uint32 rows = SVGA3dCeilDiv(box->h, 2);
      count = 1;
      count += SplitYV12Plane(extent, box, firstRow, rows, &planes[count]);
      count += SplitYV12Plane(extent, box,
                              SVGA3dSatAdd(extent->height / 2, firstRow),
                              rows, &planes[count]);
   }
   VERIFY(count <= max);
   for (uint32 i = 0; i < count; i++) {
      out[i] = planes[i];
   }
   return count;
}


uint32
SVGA3dSurface_SplitPlanarCopyBox(uint32 format, const SurfaceExtent *srcExtent,
                                 const SurfaceExtent *dstExtent,
                                 const SurfaceCopyBox *copyBox,
                                 SurfaceCopyBox *out, uint32 max)
{
   VERIFY(format == SVGA3D_NV12 || format == SVGA3D_YV12);
   const SurfaceCopyBox *c = copyBox;
   bool wholeImages =
      c->x == 0 && c->y == 0 && c->z == 0 && c->srcx == 0 && c->srcy == 0 &&
      c->srcz == 0 && c->w == srcExtent->width && c->h == srcExtent->height &&
      c->d == srcExtent->depth && c->w == dstExtent->width &&
      c->h == dstExtent->height && c->d == dstExtent->depth;
   if (wholeImages) {
      VERIFY(max >= 1);
      SurfaceCopyBox all = { 0, 0, 0, c->w, SVGA3dSaturate((uint64)c->h * 3 / 2),
                             c->d, 0, 0, 0 };
      out[0] = all;
      return 1;
   }
   SurfaceBox srcBox = { c->srcx, c->srcy, c->srcz, c->w, c->h, c->d };
   SurfaceBox dstBox = { c->x, c->y, c->z, c->w, c->h, c->d };
   SurfaceBox srcPlanes[5], dstPlanes[5];
   uint32 count = SVGA3dSurface_SplitPlanarBox(format, srcExtent, &srcBox,
                                               srcPlanes, ARRAYSIZE(srcPlanes));
   uint32 dstCount = SVGA3dSurface_SplitPlanarBox(format, dstExtent, &dstBox,
                                                  dstPlanes,
                                                  ARRAYSIZE(dstPlanes));
   /* Both sides have the same height, so they split into as many boxes. */
   VERIFY(dstCount == count && count <= max);
   for (uint32 i = 0; i < count; i++) {
      const SurfaceBox &d = dstPlanes[i];
      const SurfaceBox &s = srcPlanes[i];
      SurfaceCopyBox piece = { d.x, d.y, d.z, d.w, d.h, d.d, s.x, s.y, s.z };
      out[i] = piece;
   }
   return count;
}
