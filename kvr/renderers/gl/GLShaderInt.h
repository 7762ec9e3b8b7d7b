/*
 * GLShaderInt.h --
 *
 *    The GL renderer's shader layer: what it sets up once before the
 *    first shader is defined.
 */

#ifndef GL_SHADER_INT_H
#define GL_SHADER_INT_H

#include "vm_basic_types.h"

/*
 * Builds the tables of the GLSL generator from the GL manager's GLSL
 * level and quirk flags; called at every renderer start, after the quirk
 * check.
 */
void GLShader_Init(void);

#endif /* GL_SHADER_INT_H */
