/*
 * GLDrawCopy.cpp --
 *
 *    The host operations that copy between surfaces, generate mips and
 *    transfer from buffers inside a context's command stream: each enters
 *    the context, asks the predicate (never by conditional rendering) and
 *    hands the work to the surface copies.
 */

#include "GLDrawPath.h"
#include "GLRenderer.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "log.h"


// The copy is chosen in order: within one image when overlap is set, then buffer to buffer, then
// by whether both references share a GL name. Nothing is copied when the host operation does not
// begin.
void
GLDraw_HostSurfaceCopy(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                       const SurfaceImageRef *src, const SurfaceImageRef *dst,
                       const SurfaceCopyBox *box, uint8 overlap)
{
   if (!GLDraw_BeginHostOp(cid, state, dirty)) {
      return;
   }
   // dst is not read on this path: the texels move inside the image src names, from srcx, srcy,
   // srcz to x, y, z of the box.
   if (overlap) {
      const SurfaceBox from = { box->srcx, box->srcy, box->srcz, box->w, box->h, box->d };
      GLSurface *s = GLSurface_CheckImage(__func__, src, &from);
      if (s == nullptr) {
         return;
      }
      // Only texture-backed surfaces that are not volumes are copied by subresource index; volumes
      // and all other surfaces take the software copy, which gets the image reference instead.
      if ((s->glFlags & GLSURFACE_TEXTURE_BACKED) && s->kind != GLSURFACE_KIND_VOLUME) {
         GLSurface_CopyWithin(s, GLSurface_SubresourceIndex(s, src->mipmap, src->face), box);
      } else {
         KVRRenderOps_SoftIntraSurfaceCopy(KVRRenderOps_Live(), src, box);
      }
      return;
   }
   GLSurface *s = GLSurface_CheckImage(__func__, src, nullptr);
   GLSurface *d = GLSurface_CheckImage(__func__, dst, nullptr);
   if (s == nullptr || d == nullptr) {
      return;
   }
   // Buffers are copied as a byte range, so only srcx, x and w count: srcx 256, x 0 and w 64 copy
   // bytes 256 to 319 onto 0 to 63. The kind test comes first, so the buffer copy never gets a
   // destination of another kind, and a refused copy is logged, not retried as a texture copy.
   if (s->kind == GLSURFACE_KIND_BUFFER) {
      if (d->kind != GLSURFACE_KIND_BUFFER ||
          !GLSurfaceBuffer_Copy(s, d, box->srcx, box->x, box->w)) {
         Log_Info("GLRenderer: %s: buffer copy of %u bytes from surface %u to %u refused.\n",
                  __func__, box->w, src->sid, dst->sid);
      }
      return;
   }
   // GL names are compared rather than surface ids, so two mips or faces of one texture take the
   // region copy.
   if (d->glName == s->glName) {
      GLSurface_CopyRegion(src, dst, box);
   } else {
      GLSurface_Copy(src, dst, box);
   }
}


void
GLDraw_HostCopyWholeSurface(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                            uint32 srcSid, uint32 dstSid)
{
   if (!GLDraw_BeginHostOp(cid, state, dirty)) {
      return;
   }
   GLSurface *s = GLSurface_Lookup(srcSid);
   GLSurface *d = GLSurface_Lookup(dstSid);
   if (s == nullptr || d == nullptr) {
      Log_Info("GLRenderer: %s: surface %u or %u is not defined.\n", __func__, srcSid, dstSid);
      return;
   }
   GLSurface_CopyWhole(s, d);
}


// Goes straight to the region copy, whatever the flags hold.
void
GLDraw_HostSurfaceCopyRegion(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                             const SurfaceImageRef *src, const SurfaceImageRef *dst,
                             const SurfaceCopyBox *box, uint64 flags)
{
   (void)flags;
   if (GLDraw_BeginHostOp(cid, state, dirty)) {
      GLSurface_CopyRegion(src, dst, box);
   }
}


// The callee begins the host operation, so it must not be begun here as well.
void
GLDraw_HostCopyWholeSurfaceAlt(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                               uint32 srcSid, uint32 dstSid)
{
   GLDraw_HostCopyWholeSurface(cid, state, dirty, srcSid, dstSid);
}


void
GLDraw_HostCopyMipLevel(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                        const SurfaceImageRef *src, const SurfaceImageRef *dst, uint32 format)
{
   (void)format;
   if (GLDraw_BeginHostOp(cid, state, dirty)) {
      GLManager_CopyMipLevel(src, dst);
   }
}


void
GLDraw_HostGenerateMipmapsBound(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                                uint64 view, uint32 filter)
{
   if (!GLDraw_BeginHostOp(cid, state, dirty)) {
      return;
   }
   // The view arrives as a pointer widened to 64 bits, not as an id; zero generates nothing, and
   // any other value must point to a live view, since its surface is read here.
   auto *v = reinterpret_cast<GLTextureView *>((uintptr_t)view);
   if (v != nullptr) {
      GLSurfaceTexture_GenerateMips(v, v->surface, filter);
   }
}


void
GLDraw_HostTransferFromBufferBound(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                                   uint32 srcSid, uint32 srcOffset, uint32 srcPitch,
                                   uint32 srcSlicePitch, const SurfaceImageRef *dst,
                                   const SurfaceBox *dstBox)
{
   // The source id is resolved only once the operation has begun.
   if (GLDraw_BeginHostOp(cid, state, dirty)) {
      GLSurface_TransferFromBuffer(GLSurface_Lookup(srcSid), srcOffset, srcPitch, srcSlicePitch,
                                   dst, dstBox);
   }
}
