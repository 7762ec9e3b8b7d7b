/*
 * glResourceDoubles.h --
 *
 *    Stand-ins for what the GL surfaces and views call in the view-binding,
 *    blit and stream-output code, doing what the real ones do while those
 *    modules hold nothing: no stream-output record holds a buffer, no 3D
 *    context is current. The copy back from a view's
 *    storage records each call and takes the view's generations, as the
 *    real one does besides copying the texels.
 */

#ifndef GL_RESOURCE_DOUBLES_H
#define GL_RESOURCE_DOUBLES_H

#include <vector>

#include "GLTextureView.h"

struct GLCopyBackCall {
   GLTextureView *view;
   uint32 mip, firstLayer, count;
   bool operator==(const GLCopyBackCall &) const = default;
};

extern std::vector<GLCopyBackCall> glCopyBackCalls;

/*
 * Marks of a view's mips as written (no view is tracked: they change
 * nothing), blits asked for (none can be done: each answers FALSE), and
 * flushes of the current 3D context (there is none).
 */
struct GLMarkCall {
   GLTextureView *view;
   uint32 mip;
   bool operator==(const GLMarkCall &) const = default;
};
struct GLBlitCall {
   SurfaceImageRef src, dst;
   SurfaceBox srcBox, dstBox;
   uint32 filter;
};

extern std::vector<GLMarkCall> glMarkCalls;
extern std::vector<GLBlitCall> glBlitCalls;
extern unsigned glContextFlushes;

#endif /* GL_RESOURCE_DOUBLES_H */
