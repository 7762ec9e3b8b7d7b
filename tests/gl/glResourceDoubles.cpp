/*
 * glResourceDoubles.cpp --
 *
 *    The stand-ins of glResourceDoubles.h.
 */

#include "glResourceDoubles.h"
#include "GLContext.h"

std::vector<GLBlitCall> glBlitCalls;
unsigned glContextFlushes;


void
GLStreamOutput_CollectBuffer(GLSurface *)
{
}


void
GLStreamOutput_ReleaseBuffer(GLSurface *surface)
{
   surface->u.buf.streamOutput = nullptr;
}


Bool
GLSurfaceBlit(const SurfaceImageRef *src, const SurfaceImageRef *dst, const SurfaceBox *srcBox,
              const SurfaceBox *dstBox, uint32 filter)
{
   glBlitCalls.push_back({ *src, *dst, *srcBox, *dstBox, filter });
   return FALSE;
}


void
GLQuery_Flush(GLContext *)
{
   glContextFlushes++;
}

