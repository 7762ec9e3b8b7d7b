/*
 * svga3dSurface.h --
 *
 *    The arithmetic of SVGA3D surface memory: the bytes a row, a slice, an
 *    image, a mip chain, an array and a whole surface take; where an image
 *    and a texel begin; boxes in block and byte units; the split of a
 *    planar YUV box into one box per plane; and the clipping, testing and
 *    mapping of copy boxes. Every operation is a pure function of its
 *    arguments and the format descriptors.
 *
 *    Sizes are unsigned 32-bit and saturate: a product or sum that does not
 *    fit becomes 0xFFFFFFFF and stays so through later steps, and callers
 *    treat it as too large.
 */

#ifndef SVGA3D_SURFACE_H
#define SVGA3D_SURFACE_H

#include "svga3dFormat.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The 64-bit surface flag word, and the bits this library reads. */
typedef uint64 SVGA3dSurfaceAllFlags;

#define SVGA3D_SURFACE_AUTOGENMIPMAPS     0x0000000400ull
#define SVGA3D_SURFACE_MOB_PITCH          0x0000001000ull
#define SVGA3D_SURFACE_VOLUME             0x0000008000ull
#define SVGA3D_SURFACE_ALIGN16            0x0000020000ull
#define SVGA3D_SURFACE_1D                 0x0000040000ull
#define SVGA3D_SURFACE_BIND_STREAM_OUTPUT 0x0004000000ull
#define SVGA3D_SURFACE_MULTISAMPLE        0x0100000000ull

/* More flags, which the render operations' flag words convert to and from. */
#define SVGA3D_SURFACE_CUBEMAP              0x0000000001ull
#define SVGA3D_SURFACE_HINT_STATIC          0x0000000002ull
#define SVGA3D_SURFACE_HINT_DYNAMIC         0x0000000004ull
#define SVGA3D_SURFACE_SCREENTARGET         0x0000010000ull
#define SVGA3D_SURFACE_BIND_VERTEX_BUFFER   0x0000100000ull
#define SVGA3D_SURFACE_BIND_INDEX_BUFFER    0x0000200000ull
#define SVGA3D_SURFACE_BIND_CONSTANT_BUFFER 0x0000400000ull
#define SVGA3D_SURFACE_BIND_SHADER_RESOURCE 0x0000800000ull
#define SVGA3D_SURFACE_BIND_RENDER_TARGET   0x0001000000ull
#define SVGA3D_SURFACE_BIND_DEPTH_STENCIL   0x0002000000ull
#define SVGA3D_SURFACE_HINT_INDIRECT_UPDATE 0x0020000000ull
#define SVGA3D_SURFACE_TRANSFER_FROM_BUFFER 0x0040000000ull
#define SVGA3D_SURFACE_VADECODE             0x0080000000ull
#define SVGA3D_SURFACE_BIND_UAVIEW          0x0200000000ull
#define SVGA3D_SURFACE_BIND_LOGICOPS        0x0800000000ull
#define SVGA3D_SURFACE_BIND_RAW_VIEWS       0x1000000000ull
#define SVGA3D_SURFACE_BUFFER_STRUCTURED    0x2000000000ull
#define SVGA3D_SURFACE_DRAWINDIRECT_ARGS    0x4000000000ull
#define SVGA3D_SURFACE_RESOURCE_CLAMP       0x8000000000ull
#define SVGA3D_SURFACE_STAGING_COPY         0x10000000000ull

/* The value of a size that does not fit in 32 bits. */
#define SVGA3D_SIZE_SATURATED 0xFFFFFFFFu

/* Texels (or blocks) in x, y, z. */
typedef struct SurfaceExtent {
   uint32 width;
   uint32 height;
   uint32 depth;
} SurfaceExtent;

/* An origin and a size, in texels unless said otherwise. */
typedef struct SurfaceBox {
   uint32 x, y, z;
   uint32 w, h, d;
} SurfaceBox;

/* The destination box and the source origin of a copy of equal size. */
typedef struct SurfaceCopyBox {
   uint32 x, y, z;
   uint32 w, h, d;
   uint32 srcx, srcy, srcz;
} SurfaceCopyBox;

/* A box and a point with signed coordinates, for bounds and mappings. */
typedef struct SurfaceSignedBox {
   int32 x, y, z;
   int32 w, h, d;
} SurfaceSignedBox;

typedef struct SurfacePoint {
   int32 x, y, z;
} SurfacePoint;

/*
 * The software view of one image (one mip level of one face). rowPitch is
 * the distance between two rows of blocks, slicePitch between two depth
 * slices. The view owns nothing: data belongs to whoever made it.
 *
 * A planar YUV image (NV12, YV12) of W x H texels is H rows of luma
 * followed by the chroma: for NV12 H/2 rows of U,V pairs at the same
 * pitch; for YV12 the V plane and then the U plane, each H/2 rows of W/2
 * bytes, two chroma rows to one pitch row (left half, then right half).
 * Such an image may be viewed as an 8-bit image of W x H*3/2.
 */
typedef struct SDrawImage {
   uint32 format;
   uint32 width;
   uint32 height;
   uint32 depth;
   uint32 rowPitch;
   uint32 slicePitch;
   uint8 *data;
} SDrawImage;

/* Sizes. */

/* ceil(width / blockWidth) x pitchBytesPerBlock. */
uint32 SVGA3dSurface_MinPitch(const SVGA3dFormatDesc *desc,
                              const SurfaceExtent *extent);
/* Rows of blocks x rowPitch; three times that for planar YUV formats. */
uint32 SVGA3dSurface_SlicePitch(const SVGA3dFormatDesc *desc,
                                const SurfaceExtent *extent, uint32 rowPitch);
/* Stores and returns the slice pitch of the image. */
uint32 SVGA3dSurface_FillSlicePitch(SDrawImage *image);
/* One image; a rowPitch of 0 means the minimum pitch. */
uint32 SVGA3dSurface_ImageSize(const SVGA3dFormatDesc *desc,
                               const SurfaceExtent *extent, uint32 rowPitch);
/*
 * mipLevels images of the chain, each starting at a multiple of
 * 2^alignShift; alignEnd aligns the total too.
 */
uint32 SVGA3dSurface_MipChainSize(uint32 format, const SurfaceExtent *extent,
                                  uint32 mipLevels, uint32 alignShift,
                                  Bool alignEnd);
/* arraySize mip chains, each starting aligned. */
uint32 SVGA3dSurface_ArraySize(uint32 format, const SurfaceExtent *extent,
                               uint32 mipLevels, uint32 arraySize,
                               uint32 alignShift, Bool alignEnd);
/* A whole surface: sampleCount arrays (faces count as array elements). */
uint32 SVGA3dSurface_SurfaceSize(uint32 format, const SurfaceExtent *extent,
                                 uint32 mipLevels, uint32 arraySize,
                                 uint32 sampleCount, uint32 alignShift);
/*
 * The byte offset of image (mip, face, sample) inside a surface laid out
 * sample-major, then face, then mip level, each level starting aligned.
 */
uint32 SVGA3dSurface_SubresourceOffset(uint32 format,
                                       const SurfaceExtent *extent,
                                       uint32 mipLevels, uint32 arraySize,
                                       uint32 ignored, uint32 mip, uint32 face,
                                       uint32 sample, uint32 alignShift);
/*
 * The surface size for a flag word: AUTOGENMIPMAPS asks for the full
 * chain, MULTISAMPLE for sampleCount samples (else 1), ALIGN16 for 16-byte
 * alignment. The NoAutogen form keeps the given level count.
 */
uint32 SVGA3dSurface_SizeForFlags(uint32 format, SVGA3dSurfaceAllFlags flags,
                                  const SurfaceExtent *extent,
                                  uint32 mipLevels, uint32 arraySize,
                                  uint32 sampleCount);
uint32 SVGA3dSurface_SizeForFlagsNoAutogen(uint32 format,
                                           SVGA3dSurfaceAllFlags flags,
                                           const SurfaceExtent *extent,
                                           uint32 mipLevels, uint32 arraySize,
                                           uint32 sampleCount);
/*
 * The size of a surface's backing store: the surface size (with 16 bytes
 * more for stream output), or one image at the given pitch when the flags
 * have MOB_PITCH or a pitch is given.
 */
uint32 SVGA3dSurface_BackingStoreSize(uint32 format,
                                      SVGA3dSurfaceAllFlags flags,
                                      const SurfaceExtent *extent,
                                      uint32 mipLevels, uint32 arraySize,
                                      uint32 sampleCount, uint32 pitch);
/*
 * The byte address of texel (x, y, z) of image (mip, face, sample). With
 * outPage the address is split into a 4 KiB page number (outPage) and the
 * offset inside the page (outPageOffset, also returned); without it the
 * address is returned.
 */
uint32 SVGA3dSurface_TexelAddress(uint32 format, uint32 width, uint32 height,
                                  uint32 depth, SVGA3dSurfaceAllFlags flags,
                                  uint32 mipLevels, uint32 arraySize,
                                  uint32 mip, uint32 face, uint32 ignored,
                                  uint32 sample, uint32 x, uint32 y, uint32 z,
                                  uint32 *outPage, uint32 *outPageOffset);
/*
 * Whether sizes (faces x mipLevels extents, 6 faces for a cube) describe
 * a complete mip chain of the base extent sizes[0].
 */
Bool SVGA3dSurface_ValidMipSizes(const SurfaceExtent *sizes, uint32 mipLevels,
                                 Bool isCube);

/* Box units and planes. */

/* x and w in bytes, y and h in block rows, z and d in block slices. */
void SVGA3dSurface_BoxToByteUnits(uint32 format, const SurfaceBox *box,
                                  SurfaceBox *out);
void SVGA3dSurface_BoxFromByteUnits(uint32 format, const SurfaceBox *box,
                                    SurfaceBox *out);
/* A box of formatA as a box of formatB with blocks of the same bytes. */
void SVGA3dSurface_ConvertBoxUnits(uint32 formatA, const SurfaceBox *box,
                                   uint32 formatB, SurfaceBox *out);
/* The image as an SVGA3D_R8_UINT image over the same bytes. */
void SVGA3dSurface_ByteImageView(const SDrawImage *image, SDrawImage *out);
/*
 * Splits a box of an NV12 or YV12 image of the given extent into boxes of
 * its 8-bit view: the luma box first, then 1 chroma box for NV12, and 4
 * (2 when the box covers one chroma row) for YV12. Returns the count;
 * another format, or max below the count, is a broken invariant.
 */
uint32 SVGA3dSurface_SplitPlanarBox(uint32 format, const SurfaceExtent *extent,
                                    const SurfaceBox *box, SurfaceBox *out,
                                    uint32 max);
/*
 * The same for a copy between two planar images: one box over the whole
 * 8-bit view when the copy covers both images exactly, else the source
 * and destination splits paired box by box.
 */
uint32 SVGA3dSurface_SplitPlanarCopyBox(uint32 format,
                                        const SurfaceExtent *srcExtent,
                                        const SurfaceExtent *dstExtent,
                                        const SurfaceCopyBox *copyBox,
                                        SurfaceCopyBox *out, uint32 max);

/* Surface copy tests. */

/*
 * Whether two surfaces have the same kind of dimensions: both buffers,
 * both volumes, both one-dimensional, or none of these.
 */
Bool SVGA3dSurface_DimensionsCompatible(SVGA3dSurfaceAllFlags flagsA,
                                        uint32 formatA,
                                        const SurfaceExtent *sizeA,
                                        SVGA3dSurfaceAllFlags flagsB,
                                        uint32 formatB,
                                        const SurfaceExtent *sizeB);
Bool SVGA3dSurface_CanCopyAcrossFamilies(SVGA3dSurfaceAllFlags flagsA,
                                         uint32 formatA,
                                         const SurfaceExtent *sizeA,
                                         SVGA3dSurfaceAllFlags flagsB,
                                         uint32 formatB,
                                         const SurfaceExtent *sizeB);
Bool SVGA3dSurface_CanCopySurfaces(SVGA3dSurfaceAllFlags flagsA, uint32 formatA,
                                   const SurfaceExtent *sizeA,
                                   SVGA3dSurfaceAllFlags flagsB, uint32 formatB,
                                   const SurfaceExtent *sizeB);
/* Whether a copy can go through a view of viewFormat on both surfaces. */
Bool SVGA3dSurface_CanCopyThroughView(SVGA3dSurfaceAllFlags flagsA,
                                      uint32 formatA,
                                      const SurfaceExtent *sizeA,
                                      SVGA3dSurfaceAllFlags flagsB,
                                      uint32 formatB,
                                      const SurfaceExtent *sizeB,
                                      uint32 viewFormat);

/* Copy boxes. */

/*
 * Clips a copy box to the source and destination extents (NULL: no bound
 * but 0xFFFFFFFF). FALSE, with out untouched, when an origin lies outside;
 * otherwise out keeps the origins with the sizes clipped, and the result
 * says whether anything is left.
 */
Bool SVGA3dUtil_ClipCopyBox(const SurfaceExtent *srcExtent,
                            const SurfaceExtent *dstExtent,
                            const SurfaceCopyBox *box, SurfaceCopyBox *out);
Bool SVGA3dUtil_ClipBox(const SurfaceExtent *extent, const SurfaceBox *box,
                        SurfaceBox *out);
/*
 * A copy box in block units: origins divided by the block size, each size
 * covering every block the source or destination range touches.
 */
void SVGA3dUtil_CopyBoxToBlocks(const SurfaceExtent *blockSize,
                                const SurfaceCopyBox *copyBox,
                                SurfaceCopyBox *out);
void SVGA3dUtil_BoxToBlocks(const SurfaceExtent *blockSize,
                            const SurfaceBox *box, SurfaceBox *out);
void SVGA3dUtil_BlocksToBox(const SurfaceExtent *blockSize,
                            const SurfaceBox *blocks, SurfaceBox *out);
/* Whether the box converts to blocks and back unchanged. */
Bool SVGA3dUtil_BoxIsExactBlocks(const SurfaceExtent *blockSize,
                                 const SurfaceBox *box);
/*
 * Whether the box starts on a block and, in each dimension, is a whole
 * number of blocks or reaches the end of the extent. The pair form asks
 * both boxes to agree per dimension; the SVGA3dSurface forms take formats
 * and mip levels and use the level extent.
 */
Bool SVGA3dUtil_BoxIsBlockAligned(const SurfaceExtent *blockSize,
                                  const SurfaceExtent *extent,
                                  const SurfaceBox *box);
Bool SVGA3dUtil_BoxPairIsBlockAligned(const SurfaceExtent *blockA,
                                      const SurfaceExtent *blockB,
                                      const SurfaceExtent *extentA,
                                      const SurfaceExtent *extentB,
                                      const SurfaceBox *boxA,
                                      const SurfaceBox *boxB);
Bool SVGA3dUtil_CopyBoxIsBlockAligned(const SurfaceExtent *srcBlock,
                                      const SurfaceExtent *dstBlock,
                                      const SurfaceExtent *srcExtent,
                                      const SurfaceExtent *dstExtent,
                                      const SurfaceCopyBox *copyBox);
Bool SVGA3dSurface_BoxIsBlockAligned(uint32 format, const SurfaceExtent *extent,
                                     uint32 mip, const SurfaceBox *box);
Bool SVGA3dSurface_BoxPairIsBlockAligned(uint32 formatA,
                                         const SurfaceExtent *extentA,
                                         uint32 mipA, const SurfaceBox *boxA,
                                         uint32 formatB,
                                         const SurfaceExtent *extentB,
                                         uint32 mipB, const SurfaceBox *boxB);
Bool SVGA3dSurface_CopyBoxIsBlockAligned(uint32 srcFormat,
                                         const SurfaceExtent *srcExtent,
                                         uint32 srcMip, uint32 dstFormat,
                                         const SurfaceExtent *dstExtent,
                                         uint32 dstMip,
                                         const SurfaceCopyBox *copyBox);
/* Whether the box lies inside the extent. */
Bool SVGA3dUtil_BoxFits(const SurfaceBox *box, const SurfaceExtent *extent);
Bool SVGA3dUtil_CopyBoxFits(const SurfaceCopyBox *copyBox,
                            const SurfaceExtent *srcExtent,
                            const SurfaceExtent *dstExtent);
/* Whether the boxes share a texel; out (may be NULL) gets the overlap. */
Bool SVGA3dUtil_IntersectBoxes(const SurfaceBox *a, const SurfaceBox *b,
                               SurfaceBox *out);
Bool SVGA3dUtil_CopyBoxOverlaps(const SurfaceCopyBox *copyBox);
Bool SVGA3dUtil_BoxSameSize(const SurfaceBox *a, const SurfaceBox *b);
/*
 * The extents that the source and the destination sides of the copy
 * boxes reach (either out may be NULL); an empty list gives zeros.
 */
void SVGA3dSurface_CopyBoxListExtent(const SurfaceCopyBox *boxes, uint32 count,
                                     SurfaceExtent *srcExtentOut,
                                     SurfaceExtent *dstExtentOut);
/*
 * Whether box lies inside bounds. Bounds whose origin lies outside
 * -65535 to 65535 or whose sizes are below 1, and boxes with a value above
 * 0x7FFFFFFE, are refused.
 */
Bool SVGA3dUtil_BoxInSignedBox(const SurfaceBox *box,
                               const SurfaceSignedBox *bounds);

/* Mappings between boxes of different sizes. */

/*
 * toOrigin + (value - fromOrigin) x toSize / fromSize, rounded toward
 * minus infinity (plus infinity with roundUp) and saturated to the signed
 * 32-bit range; a fromSize of 0 gives toOrigin.
 */
int32 SVGA3dUtil_ScaleCoord(int32 fromOrigin, int32 fromSize, int32 toOrigin,
                            int32 toSize, int32 value, Bool roundUp);
/* Translates (equal sizes) or scales a point from one box into another. */
void SVGA3dUtil_MapPoint(const SurfaceSignedBox *fromBox,
                         const SurfaceSignedBox *toBox,
                         const SurfacePoint *point, SurfacePoint *out);
/* The same for a box: the origin rounds down and the end up. */
void SVGA3dUtil_MapBox(const SurfaceSignedBox *fromBox,
                       const SurfaceSignedBox *toBox,
                       const SurfaceSignedBox *box, SurfaceSignedBox *out);

#ifdef __cplusplus
}
#endif

#endif /* SVGA3D_SURFACE_H */
