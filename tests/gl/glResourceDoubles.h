/*
 * glResourceDoubles.h --
 *
 *    Stand-ins for GL renderer functions the tests link before their
 *    module is built; every one in use now links the real code.
 */

#ifndef GL_RESOURCE_DOUBLES_H
#define GL_RESOURCE_DOUBLES_H

#include "GLTextureView.h"

#endif /* GL_RESOURCE_DOUBLES_H */
