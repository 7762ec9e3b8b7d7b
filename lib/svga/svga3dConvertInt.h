/*
 * svga3dConvertInt.h --
 *
 *    The per-texel converters of the copy engine, which read and write
 *    texels through the float colour of the software pixel access, and
 *    the block widening they share with the video converters.
 */

#ifndef SVGA3D_CONVERT_INT_H
#define SVGA3D_CONVERT_INT_H

#include "svga3dSurface.h"

/*
 * Widens a copy box to whole blocks of the given size and clips it to
 * both images again; false when nothing is left.
 */
bool SVGA3dWidenToBlocks(const SDrawImage *src, const SDrawImage *dst,
                         const SurfaceExtent *block, const SurfaceCopyBox *box,
                         SurfaceCopyBox *out);

/*
 * One depth slice (z and srcz 0, d 1) of formats with 1x1x1 blocks, one
 * raw texel read and write at a time.
 */
void SVGA3dConvertTexels(const SDrawImage *src, const SDrawImage *dst,
                         const SurfaceCopyBox *box);
/*
 * One depth slice of any formats the pixel access reads, over the box
 * widened to whole destination blocks. A format it cannot read ends the
 * process.
 */
void SVGA3dConvertGeneric(const SDrawImage *src, const SDrawImage *dst,
                          const SurfaceCopyBox *box);

#endif /* SVGA3D_CONVERT_INT_H */
