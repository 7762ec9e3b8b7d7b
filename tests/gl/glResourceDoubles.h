/*
 * glResourceDoubles.h --
 *
 *    Stand-ins for what the GL surfaces and views call in the blit,
 *    stream-output and query code, doing what the real ones do while
 *    those modules hold nothing: no stream-output record holds a buffer,
 *    no 3D context runs a query.
 */

#ifndef GL_RESOURCE_DOUBLES_H
#define GL_RESOURCE_DOUBLES_H

#include <vector>

#include "GLTextureView.h"

/*
 * Blits asked for (none can be done: each answers FALSE) and flushes of a
 * 3D context's queries (there are none to end).
 */
struct GLBlitCall {
   SurfaceImageRef src, dst;
   SurfaceBox srcBox, dstBox;
   uint32 filter;
};

extern std::vector<GLBlitCall> glBlitCalls;
extern unsigned glContextFlushes;

#endif /* GL_RESOURCE_DOUBLES_H */
