/*
 * glResourceDoubles.cpp --
 *
 *    The stand-ins of glResourceDoubles.h.
 */

#include "glResourceDoubles.h"
#include "GLContext.h"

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


void
GLQuery_Flush(GLContext *)
{
   glContextFlushes++;
}

