/*
 * glResourceDoubles.cpp --
 *
 *    The stand-ins of glResourceDoubles.h.
 */

#include "glResourceDoubles.h"

std::vector<GLCopyBackCall> glCopyBackCalls;
std::vector<GLMarkCall> glMarkCalls;
std::vector<GLBlitCall> glBlitCalls;
unsigned glContextFlushes;


void
GLTextureView_CopyToSurfaceRange(GLTextureView *view, uint32 mip, uint32 firstLayer,
                                 uint32 count)
{
   glCopyBackCalls.push_back({ view, mip, firstLayer, count });
   GLSurface *surface = view->surface;
   for (uint32 s = firstLayer; s < firstLayer + count; s++) {
      uint32 i = GLSurface_SubresourceIndex(surface, mip, s);
      surface->trackGeneration[i] = view->generation[i];
   }
}


void
GLStreamOutput_CollectBuffer(GLSurface *)
{
}


void
GLStreamOutput_ReleaseBuffer(GLSurface *surface)
{
   surface->u.buf.streamOutput = nullptr;
}


void
GLTextureView_MarkWritten(GLTextureView *view, uint32 mip)
{
   glMarkCalls.push_back({ view, mip });
}


Bool
GLSurfaceBlit(const SurfaceImageRef *src, const SurfaceImageRef *dst, const SurfaceBox *srcBox,
              const SurfaceBox *dstBox, uint32 filter)
{
   glBlitCalls.push_back({ *src, *dst, *srcBox, *dstBox, filter });
   return FALSE;
}


void
GLRenderer_FlushCurrentContext(void)
{
   glContextFlushes++;
}
