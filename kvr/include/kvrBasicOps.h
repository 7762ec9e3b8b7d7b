/*
 * kvrBasicOps.h --
 *
 *    The software renderer of the 2D render operations. Every surface is
 *    one image in process memory (mip level 0 of face 0, one sample);
 *    every operation is finished when it returns, so its fences are
 *    trivial, and a mapping is a plain pointer into the storage. It is the
 *    fallback when no GL renderer runs, and its capabilities are the least
 *    that every renderer offers.
 */

#ifndef KVR_BASIC_OPS_H
#define KVR_BASIC_OPS_H

#include "kvrRenderOps.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const KVRRenderOps KVRBasicOpsTable;

/* The memory pool that holds the storage of a surface kind. */
uint32 KVRBasicOps_KindPool(uint32 kind);
/* One image of a surface (every level and face shares the one image). */
void KVRBasicOps_SurfaceImage(KVRSurfaceID sid, uint32 face, uint32 mipmap,
                              SDrawImage *out);
/*
 * Scales srcBox of the source onto dstBox of the destination, writing only
 * inside clip; filter non-zero is linear. 32-bit pixels, rows packed at the
 * surface width. An opaque source keeps an alpha destination opaque.
 */
void KVRBasicOps_StretchBlt(KVRSurfaceID src, const SurfaceImageRef *dst,
                            const SurfaceBox *srcBox, const SurfaceBox *dstBox,
                            uint32 filter, const Rect *clip);

#ifdef __cplusplus
}
#endif

#endif /* KVR_BASIC_OPS_H */
