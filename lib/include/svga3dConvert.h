/*
 * svga3dConvert.h --
 *
 *    The software copy engine: copies a box from one SDrawImage to another,
 *    or inside one image, converting between SVGA3D formats on the way.
 *    Frequent pairs (the 2D formats, video formats, packed 16-bit formats)
 *    take integer loops over rows; the rest is a raw block copy or a
 *    per-texel conversion through the float colour of the software pixel
 *    access.
 *
 *    Boxes are clipped to both images, so a box partly outside copies what
 *    lies inside and a box wholly outside copies nothing. Nothing here
 *    allocates. A format pair that only the per-texel path could handle,
 *    with a format that path cannot read, ends the process: a caller with
 *    formats from outside asks SVGA3dSurface_CanConvertFormats first.
 */

#ifndef SVGA3D_CONVERT_H
#define SVGA3D_CONVERT_H

#include "svga3dSurface.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Copies. */

/*
 * Copies copyBox (destination box and source origin, in texels) from src
 * to dst, converting the format; depth slices one after the other.
 */
void SVGA3dSurface_CopyBoxConvert(const SDrawImage *src, const SDrawImage *dst,
                                  const SurfaceCopyBox *copyBox);
/* SVGA3dSurface_CopyBoxConvert of each box in order. */
void SVGA3dSurface_CopyBoxListConvert(const SDrawImage *src,
                                      const SDrawImage *dst,
                                      const SurfaceCopyBox *boxes,
                                      uint32 count);
/*
 * A copy inside one image; source and destination may overlap, and the
 * result is as if the source had been read whole before writing.
 */
void SVGA3dSurface_CopyBoxWithinImage(const SDrawImage *image,
                                      const SurfaceCopyBox *copyBox);

/* Format tests. */

/*
 * Whether a raw block copy moves data between the two formats: never for
 * planar YUV, always for bit-compatible formats, otherwise equal blocks
 * with the same compression family or with matching types and channels.
 */
Bool SVGA3dSurface_BlockCompatible(uint32 a, uint32 b);
/* Whether the copy engine converts from src to dst. */
Bool SVGA3dSurface_CanConvertFormats(uint32 src, uint32 dst);
/*
 * SVGA3dSurface_CanConvertFormats with the typing rules on top: typeless
 * formats go anywhere; otherwise colour, depth and bump stay apart, and
 * pure integer formats convert only to pure integer formats of the same
 * signedness.
 */
Bool SVGA3dSurface_CanConvertTyped(uint32 src, uint32 dst);

/*
 * One BT.601 limited-range YUV sample to 0x00RRGGBB in integer arithmetic
 * (R = (298 (Y - 16) + 409 (V - 128)) >> 8 and its siblings, clamped).
 */
uint32 SVGA3dSurface_YuvToXrgb(uint8 y, uint8 u, uint8 v);

#ifdef __cplusplus
}
#endif

#endif /* SVGA3D_CONVERT_H */
