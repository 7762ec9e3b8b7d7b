/*
 * glResourceDoubles.h --
 *
 *    Stand-ins for what the GL surfaces and views call in the view-binding,
 *    transfer and stream-output code, doing what the real ones do while
 *    those modules hold nothing: no tracked view is refreshed, no
 *    stream-output record holds a buffer. The copy back from a view's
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

#endif /* GL_RESOURCE_DOUBLES_H */
