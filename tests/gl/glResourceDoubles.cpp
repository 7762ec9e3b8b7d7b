/*
 * glResourceDoubles.cpp --
 *
 *    The stand-ins of glResourceDoubles.h.
 */

#include "glResourceDoubles.h"

std::vector<GLCopyBackCall> glCopyBackCalls;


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
GLTextureView_SyncForUse(GLTextureView *, Bool)
{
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
