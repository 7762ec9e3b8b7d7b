/*
 * glResourceDoubles.h --
 *
 *    Stand-ins for what the GL surfaces call in the stream-output code,
 *    doing what the real ones do while that module holds nothing: no
 *    stream-output record holds a buffer.
 */

#ifndef GL_RESOURCE_DOUBLES_H
#define GL_RESOURCE_DOUBLES_H

#include "GLTextureView.h"

#endif /* GL_RESOURCE_DOUBLES_H */
