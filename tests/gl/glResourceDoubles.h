/*
 * glResourceDoubles.h --
 *
 *    Stand-ins for what the GL surfaces and views call in the
 *    stream-output and query code, doing what the real ones do while
 *    those modules hold nothing: no stream-output record holds a buffer,
 *    no 3D context runs a query.
 */

#ifndef GL_RESOURCE_DOUBLES_H
#define GL_RESOURCE_DOUBLES_H

#include <vector>

#include "GLTextureView.h"

/*
 * Flushes of a 3D context's queries (there are none to end).
 */
extern unsigned glContextFlushes;

#endif /* GL_RESOURCE_DOUBLES_H */
