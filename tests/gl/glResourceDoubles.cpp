/*
 * glResourceDoubles.cpp --
 *
 *    The stand-ins of glResourceDoubles.h.
 */

#include "glResourceDoubles.h"


void
GLStreamOutput_CollectBuffer(GLSurface *)
{
}


void
GLStreamOutput_ReleaseBuffer(GLSurface *surface)
{
   surface->u.buf.streamOutput = nullptr;
}
