/*
 * swbSurfaces.h --
 *
 *    Small helpers the compositors share for their renderer surfaces.
 */

#ifndef SWB_SURFACES_H
#define SWB_SURFACES_H

#include "kvrRenderOps.h"
#include "rect.h"

/* Stamps a drawing operation's source and destination with the current fence. */
static inline void
SWBStampAccess(uint32 src, uint32 dst)
{
   uint64 stamp = KVRRenderOps_CurrentStamp();
   KVRRenderOps_GetSurface(src)->gpuReadSeq = stamp;
   KVRRenderOps_GetSurface(dst)->gpuWriteSeq = stamp;
}


/* A copy box onto a destination rectangle from a source origin, depth 1. */
static inline SurfaceCopyBox
SWBCopyBox(const Rect &dst, int32 srcx, int32 srcy)
{
   SurfaceCopyBox box = {};
   box.x = (uint32)dst.left;
   box.y = (uint32)dst.top;
   box.w = (uint32)(dst.right - dst.left);
   box.h = (uint32)(dst.bottom - dst.top);
   box.d = 1;
   box.srcx = (uint32)srcx;
   box.srcy = (uint32)srcy;
   return box;
}


/* Destroys a surface the caller holds, if any, and forgets it. */
static inline void
SWBDestroySurface(uint32 *sid)
{
   if (*sid != KVR_SURFACE_ID_NONE) {
      KVRRenderOps_DestroySurface(KVRRenderOps_Live(), *sid);
      *sid = KVR_SURFACE_ID_NONE;
   }
}

#endif /* SWB_SURFACES_H */
