/*
 * svga3dBox.cpp --
 *
 *    Boxes and copy boxes: clipping, block units, alignment and fit tests,
 *    intersections, and mappings between boxes of different sizes. Ends of
 *    boxes (origin + size) are computed in 64 bits, so that a box near the
 *    top of the 32-bit range never wraps around to a small one.
 */

#include "svga3dInt.h"
#include "vm_assert.h"

namespace {

/* One dimension of a box or a copy box, as references into the record. */
struct Span {
   uint32 &origin;
   uint32 &size;
};

uint64
End(uint32 origin, uint32 size)
{
   return (uint64)origin + size;
}

/* The dimensions of an extent, or no bound but 0xFFFFFFFF for NULL. */
void
Bounds(const SurfaceExtent *extent, uint32 out[3])
{
   out[0] = extent != NULL ? extent->width : SVGA3D_SIZE_SATURATED;
   out[1] = extent != NULL ? extent->height : SVGA3D_SIZE_SATURATED;
   out[2] = extent != NULL ? extent->depth : SVGA3D_SIZE_SATURATED;
}

void
BlockDims(const SurfaceExtent *blockSize, uint32 out[3])
{
   VERIFY(blockSize->width != 0 && blockSize->height != 0 &&
          blockSize->depth != 0);
   out[0] = blockSize->width;
   out[1] = blockSize->height;
   out[2] = blockSize->depth;
}

/* Blocks of size b that a range of 'size' texels starting at 'phase' in
 * its first block touches. */
uint32
BlocksTouched(uint32 phase, uint32 size, uint32 b)
{
   return (uint32)(((uint64)phase + size + b - 1) / b);
}

} // namespace


Bool
SVGA3dUtil_ClipCopyBox(const SurfaceExtent *srcExtent,
                       const SurfaceExtent *dstExtent,
                       const SurfaceCopyBox *box, SurfaceCopyBox *out)
{
   uint32 src[3], dst[3];
   Bounds(srcExtent, src);
   Bounds(dstExtent, dst);
   const uint32 srcOrigin[3] = { box->srcx, box->srcy, box->srcz };
   const uint32 dstOrigin[3] = { box->x, box->y, box->z };
   uint32 size[3] = { box->w, box->h, box->d };
   for (int i = 0; i < 3; i++) {
      if (srcOrigin[i] >= src[i] || dstOrigin[i] >= dst[i]) {
         return FALSE;
      }
      size[i] = MIN(size[i], MIN(src[i] - srcOrigin[i], dst[i] - dstOrigin[i]));
   }
   *out = *box;
   out->w = size[0];
   out->h = size[1];
   out->d = size[2];
   return size[0] != 0 && size[1] != 0 && size[2] != 0;
}


Bool
SVGA3dUtil_ClipBox(const SurfaceExtent *extent, const SurfaceBox *box,
                   SurfaceBox *out)
{
   uint32 bound[3];
   Bounds(extent, bound);
   const uint32 origin[3] = { box->x, box->y, box->z };
   uint32 size[3] = { box->w, box->h, box->d };
   for (int i = 0; i < 3; i++) {
      if (origin[i] >= bound[i]) {
         return FALSE;
      }
      size[i] = MIN(size[i], bound[i] - origin[i]);
   }
   SurfaceBox r = { box->x, box->y, box->z, size[0], size[1], size[2] };
   *out = r;
   return size[0] != 0 && size[1] != 0 && size[2] != 0;
}


void
SVGA3dUtil_CopyBoxToBlocks(const SurfaceExtent *blockSize,
                           const SurfaceCopyBox *copyBox, SurfaceCopyBox *out)
{
   uint32 b[3];
   BlockDims(blockSize, b);
   SurfaceCopyBox r = *copyBox;
   if (b[0] == 1 && b[1] == 1 && b[2] == 1) {
      *out = r;
      return;
   }
   if (b[2] == 1 && ((b[0] == 4 && b[1] == 4) || (b[0] == 2 && b[1] == 2))) {
      /* The common block sizes by shifts and masks; z stays as it is. */
      uint32 shift = b[0] == 4 ? 2 : 1;
      uint32 mask = b[0] - 1;
      r.w = (uint32)((MAX(r.x & mask, r.srcx & mask) + (uint64)r.w + mask) >> shift);
      r.h = (uint32)((MAX(r.y & mask, r.srcy & mask) + (uint64)r.h + mask) >> shift);
      r.x >>= shift;
      r.y >>= shift;
      r.srcx >>= shift;
      r.srcy >>= shift;
      *out = r;
      return;
   }
   Span dst[3] = { { r.x, r.w }, { r.y, r.h }, { r.z, r.d } };
   uint32 *src[3] = { &r.srcx, &r.srcy, &r.srcz };
   for (int i = 0; i < 3; i++) {
      uint32 phase = MAX(dst[i].origin % b[i], *src[i] % b[i]);
      dst[i].size = BlocksTouched(phase, dst[i].size, b[i]);
      dst[i].origin /= b[i];
      *src[i] /= b[i];
   }
   *out = r;
}


void
SVGA3dUtil_BoxToBlocks(const SurfaceExtent *blockSize, const SurfaceBox *box,
                       SurfaceBox *out)
{
   /* A copy of the box onto itself touches the blocks the box touches. */
   SurfaceCopyBox copy = { box->x, box->y, box->z, box->w, box->h, box->d,
                           box->x, box->y, box->z };
   SVGA3dUtil_CopyBoxToBlocks(blockSize, &copy, &copy);
   SurfaceBox r = { copy.x, copy.y, copy.z, copy.w, copy.h, copy.d };
   *out = r;
}


void
SVGA3dUtil_BlocksToBox(const SurfaceExtent *blockSize, const SurfaceBox *blocks,
                       SurfaceBox *out)
{
   uint32 b[3];
   BlockDims(blockSize, b);
   SurfaceBox r = *blocks;
   Span dims[3] = { { r.x, r.w }, { r.y, r.h }, { r.z, r.d } };
   for (int i = 0; i < 3; i++) {
      dims[i].origin = SVGA3dSatMul(dims[i].origin, b[i]);
      dims[i].size = SVGA3dSatMul(dims[i].size, b[i]);
   }
   *out = r;
}


Bool
SVGA3dUtil_BoxIsExactBlocks(const SurfaceExtent *blockSize,
                            const SurfaceBox *box)
{
   SurfaceBox blocks, back;
   SVGA3dUtil_BoxToBlocks(blockSize, box, &blocks);
   SVGA3dUtil_BlocksToBox(blockSize, &blocks, &back);
   return back.x == box->x && back.y == box->y && back.z == box->z &&
          back.w == box->w && back.h == box->h && back.d == box->d;
}


/* Per dimension i: origin, size, extent and block size of a box. */
namespace {

struct BoxDims {
   uint32 origin[3];
   uint32 size[3];
   uint32 extent[3];
   uint32 block[3];

   BoxDims(const SurfaceExtent *blockSize, const SurfaceExtent *ext,
           const SurfaceBox *box)
      : origin{ box->x, box->y, box->z },
        size{ box->w, box->h, box->d },
        extent{ ext->width, ext->height, ext->depth }
   {
      BlockDims(blockSize, block);
   }

   bool OriginAligned() const
   {
      return origin[0] % block[0] == 0 && origin[1] % block[1] == 0 &&
             origin[2] % block[2] == 0;
   }
   bool WholeBlocks(int i) const { return size[i] % block[i] == 0; }
   bool ReachesEnd(int i) const { return End(origin[i], size[i]) == extent[i]; }
};

SurfaceExtent
BlockSizeOf(uint32 format)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(format);
   SurfaceExtent block = { desc->blockWidth, desc->blockHeight,
                           desc->blockDepth };
   return block;
}

} // namespace


Bool
SVGA3dUtil_BoxIsBlockAligned(const SurfaceExtent *blockSize,
                             const SurfaceExtent *extent, const SurfaceBox *box)
{
   BoxDims b(blockSize, extent, box);
   if (!b.OriginAligned()) {
      return FALSE;
   }
   for (int i = 0; i < 3; i++) {
      if (!b.WholeBlocks(i) && !b.ReachesEnd(i)) {
         return FALSE;
      }
   }
   return TRUE;
}


Bool
SVGA3dUtil_BoxPairIsBlockAligned(const SurfaceExtent *blockA,
                                 const SurfaceExtent *blockB,
                                 const SurfaceExtent *extentA,
                                 const SurfaceExtent *extentB,
                                 const SurfaceBox *boxA, const SurfaceBox *boxB)
{
   BoxDims a(blockA, extentA, boxA);
   BoxDims b(blockB, extentB, boxB);
   if (!a.OriginAligned() || !b.OriginAligned()) {
      return FALSE;
   }
   for (int i = 0; i < 3; i++) {
      bool whole = a.WholeBlocks(i) && b.WholeBlocks(i);
      bool ends = a.ReachesEnd(i) && b.ReachesEnd(i);
      if (!whole && !ends) {
         return FALSE;
      }
   }
   return TRUE;
}


Bool
SVGA3dUtil_CopyBoxIsBlockAligned(const SurfaceExtent *srcBlock,
                                 const SurfaceExtent *dstBlock,
                                 const SurfaceExtent *srcExtent,
                                 const SurfaceExtent *dstExtent,
                                 const SurfaceCopyBox *copyBox)
{
   const SurfaceCopyBox *c = copyBox;
   SurfaceBox src = { c->srcx, c->srcy, c->srcz, c->w, c->h, c->d };
   SurfaceBox dst = { c->x, c->y, c->z, c->w, c->h, c->d };
   return SVGA3dUtil_BoxPairIsBlockAligned(srcBlock, dstBlock, srcExtent,
                                           dstExtent, &src, &dst);
}


Bool
SVGA3dSurface_BoxIsBlockAligned(uint32 format, const SurfaceExtent *extent,
                                uint32 mip, const SurfaceBox *box)
{
   SurfaceExtent block = BlockSizeOf(format);
   SurfaceExtent level = SVGA3dLevelExtent(extent, mip);
   return SVGA3dUtil_BoxIsBlockAligned(&block, &level, box);
}


Bool
SVGA3dSurface_BoxPairIsBlockAligned(uint32 formatA, const SurfaceExtent *extentA,
                                    uint32 mipA, const SurfaceBox *boxA,
                                    uint32 formatB, const SurfaceExtent *extentB,
                                    uint32 mipB, const SurfaceBox *boxB)
{
   SurfaceExtent blockA = BlockSizeOf(formatA);
   SurfaceExtent blockB = BlockSizeOf(formatB);
   SurfaceExtent levelA = SVGA3dLevelExtent(extentA, mipA);
   SurfaceExtent levelB = SVGA3dLevelExtent(extentB, mipB);
   return SVGA3dUtil_BoxPairIsBlockAligned(&blockA, &blockB, &levelA, &levelB,
                                           boxA, boxB);
}


Bool
SVGA3dSurface_CopyBoxIsBlockAligned(uint32 srcFormat,
                                    const SurfaceExtent *srcExtent,
                                    uint32 srcMip, uint32 dstFormat,
                                    const SurfaceExtent *dstExtent,
                                    uint32 dstMip,
                                    const SurfaceCopyBox *copyBox)
{
   const SurfaceCopyBox *c = copyBox;
   SurfaceBox src = { c->srcx, c->srcy, c->srcz, c->w, c->h, c->d };
   SurfaceBox dst = { c->x, c->y, c->z, c->w, c->h, c->d };
   return SVGA3dSurface_BoxPairIsBlockAligned(srcFormat, srcExtent, srcMip,
                                              &src, dstFormat, dstExtent,
                                              dstMip, &dst);
}


Bool
SVGA3dUtil_BoxFits(const SurfaceBox *box, const SurfaceExtent *extent)
{
   const uint32 origin[3] = { box->x, box->y, box->z };
   const uint32 size[3] = { box->w, box->h, box->d };
   uint32 bound[3];
   Bounds(extent, bound);
   for (int i = 0; i < 3; i++) {
      if (origin[i] > bound[i] || size[i] > bound[i] ||
          End(origin[i], size[i]) > bound[i]) {
         return FALSE;
      }
   }
   return TRUE;
}


Bool
SVGA3dUtil_CopyBoxFits(const SurfaceCopyBox *copyBox,
                       const SurfaceExtent *srcExtent,
                       const SurfaceExtent *dstExtent)
{
   const SurfaceCopyBox *c = copyBox;
   SurfaceBox src = { c->srcx, c->srcy, c->srcz, c->w, c->h, c->d };
   SurfaceBox dst = { c->x, c->y, c->z, c->w, c->h, c->d };
   return SVGA3dUtil_BoxFits(&src, srcExtent) &&
          SVGA3dUtil_BoxFits(&dst, dstExtent);
}


Bool
SVGA3dUtil_IntersectBoxes(const SurfaceBox *a, const SurfaceBox *b,
                          SurfaceBox *out)
{
   const uint32 originA[3] = { a->x, a->y, a->z };
   const uint32 sizeA[3] = { a->w, a->h, a->d };
   const uint32 originB[3] = { b->x, b->y, b->z };
   const uint32 sizeB[3] = { b->w, b->h, b->d };
   uint32 low[3], size[3];
   for (int i = 0; i < 3; i++) {
      uint64 lo = MAX(originA[i], originB[i]);
      uint64 hi = MIN(End(originA[i], sizeA[i]), End(originB[i], sizeB[i]));
      if (hi <= lo) {
         return FALSE;
      }
      low[i] = (uint32)lo;
      size[i] = (uint32)(hi - lo);
   }
   if (out != NULL) {
      SurfaceBox r = { low[0], low[1], low[2], size[0], size[1], size[2] };
      *out = r;
   }
   return TRUE;
}


Bool
SVGA3dUtil_CopyBoxOverlaps(const SurfaceCopyBox *copyBox)
{
   const SurfaceCopyBox *c = copyBox;
   SurfaceBox src = { c->srcx, c->srcy, c->srcz, c->w, c->h, c->d };
   SurfaceBox dst = { c->x, c->y, c->z, c->w, c->h, c->d };
   return SVGA3dUtil_IntersectBoxes(&src, &dst, NULL);
}


Bool
SVGA3dUtil_BoxSameSize(const SurfaceBox *a, const SurfaceBox *b)
{
   return a->w == b->w && a->h == b->h && a->d == b->d;
}


void
SVGA3dSurface_CopyBoxListExtent(const SurfaceCopyBox *boxes, uint32 count,
                                SurfaceExtent *srcExtentOut,
                                SurfaceExtent *dstExtentOut)
{
   SurfaceExtent src = { 0, 0, 0 };
   SurfaceExtent dst = { 0, 0, 0 };
   for (uint32 i = 0; i < count; i++) {
      const SurfaceCopyBox *c = &boxes[i];
      src.width = MAX(src.width, SVGA3dSatAdd(c->srcx, c->w));
      src.height = MAX(src.height, SVGA3dSatAdd(c->srcy, c->h));
      src.depth = MAX(src.depth, SVGA3dSatAdd(c->srcz, c->d));
      dst.width = MAX(dst.width, SVGA3dSatAdd(c->x, c->w));
      dst.height = MAX(dst.height, SVGA3dSatAdd(c->y, c->h));
      dst.depth = MAX(dst.depth, SVGA3dSatAdd(c->z, c->d));
   }
   if (srcExtentOut != NULL) {
      *srcExtentOut = src;
   }
   if (dstExtentOut != NULL) {
      *dstExtentOut = dst;
   }
}


Bool
SVGA3dUtil_BoxInSignedBox(const SurfaceBox *box, const SurfaceSignedBox *bounds)
{
   const int64 boundOrigin[3] = { bounds->x, bounds->y, bounds->z };
   const int64 boundSize[3] = { bounds->w, bounds->h, bounds->d };
   const uint32 origin[3] = { box->x, box->y, box->z };
   const uint32 size[3] = { box->w, box->h, box->d };
   for (int i = 0; i < 3; i++) {
      if (boundOrigin[i] < -65535 || boundOrigin[i] > 65535 ||
          boundSize[i] < 1 || origin[i] > 0x7FFFFFFE || size[i] > 0x7FFFFFFE) {
         return FALSE;
      }
   }
   for (int i = 0; i < 3; i++) {
      int64 o = origin[i];
      int64 s = size[i];
      if (o < boundOrigin[i] || s > boundSize[i] ||
          o + s > boundOrigin[i] + boundSize[i]) {
         return FALSE;
      }
   }
   return TRUE;
}


namespace {

int32
ClampInt32(__int128 value)
{
   return value < MIN_INT32 ? MIN_INT32
        : value > MAX_INT32 ? MAX_INT32
        : (int32)value;
}

/* The scaling of SVGA3dUtil_ScaleCoord for a value that may lie beyond the
 * 32-bit range (the end of a box). */
int32
ScaleCoord64(int32 fromOrigin, int32 fromSize, int32 toOrigin, int32 toSize,
             int64 value, bool roundUp)
{
   if (fromSize == 0) {
      return toOrigin;
   }
   __int128 num = (__int128)(value - fromOrigin) * toSize;
   __int128 q = num / fromSize;
   bool inexact = num % fromSize != 0;
   bool negative = (num < 0) != (fromSize < 0);
   if (inexact && !roundUp && negative) {
      q -= 1;
   } else if (inexact && roundUp && !negative) {
      q += 1;
   }
   return ClampInt32(q + toOrigin);
}

bool
SameSize(const SurfaceSignedBox *a, const SurfaceSignedBox *b)
{
   return a->w == b->w && a->h == b->h && a->d == b->d;
}

} // namespace


int32
SVGA3dUtil_ScaleCoord(int32 fromOrigin, int32 fromSize, int32 toOrigin,
                      int32 toSize, int32 value, Bool roundUp)
{
   return ScaleCoord64(fromOrigin, fromSize, toOrigin, toSize, value, roundUp);
}


void
SVGA3dUtil_MapPoint(const SurfaceSignedBox *fromBox,
                    const SurfaceSignedBox *toBox, const SurfacePoint *point,
                    SurfacePoint *out)
{
   const int32 from[3] = { fromBox->x, fromBox->y, fromBox->z };
   const int32 fromSize[3] = { fromBox->w, fromBox->h, fromBox->d };
   const int32 to[3] = { toBox->x, toBox->y, toBox->z };
   const int32 toSize[3] = { toBox->w, toBox->h, toBox->d };
   const int32 p[3] = { point->x, point->y, point->z };
   bool translate = SameSize(fromBox, toBox);
   int32 r[3];
   for (int i = 0; i < 3; i++) {
      r[i] = translate
           ? ClampInt32((__int128)p[i] + to[i] - from[i])
           : ScaleCoord64(from[i], fromSize[i], to[i], toSize[i], p[i], false);
   }
   SurfacePoint result = { r[0], r[1], r[2] };
   *out = result;
}


void
SVGA3dUtil_MapBox(const SurfaceSignedBox *fromBox,
                  const SurfaceSignedBox *toBox, const SurfaceSignedBox *box,
                  SurfaceSignedBox *out)
{
   const int32 from[3] = { fromBox->x, fromBox->y, fromBox->z };
   const int32 fromSize[3] = { fromBox->w, fromBox->h, fromBox->d };
   const int32 to[3] = { toBox->x, toBox->y, toBox->z };
   const int32 toSize[3] = { toBox->w, toBox->h, toBox->d };
   const int32 origin[3] = { box->x, box->y, box->z };
   const int32 size[3] = { box->w, box->h, box->d };
   bool translate = SameSize(fromBox, toBox);
   int32 o[3], s[3];
   for (int i = 0; i < 3; i++) {
      if (translate) {
         o[i] = ClampInt32((__int128)origin[i] + to[i] - from[i]);
         s[i] = size[i];
      } else {
         int64 end = (int64)origin[i] + size[i];
         o[i] = ScaleCoord64(from[i], fromSize[i], to[i], toSize[i], origin[i],
                             false);
         int32 e = ScaleCoord64(from[i], fromSize[i], to[i], toSize[i], end,
                                true);
         s[i] = ClampInt32((__int128)e - o[i]);
      }
   }
   SurfaceSignedBox result = { o[0], o[1], o[2], s[0], s[1], s[2] };
   *out = result;
}
