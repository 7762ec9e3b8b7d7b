/*
 * GLShaderInt.h --
 *
 *    The GL renderer's shader layer: what it sets up once before the
 *    first shader is defined.
 */

#ifndef GL_SHADER_INT_H
#define GL_SHADER_INT_H

#include <array>

#include "vm_basic_types.h"

/*
 * Builds the tables of the GLSL generator from the GL manager's GLSL
 * level and quirk flags, then the internal programs (GLShader_Exit
 * destroys them); called at every renderer start, after the quirk check,
 * with the renderer's context current.
 */
void GLShader_Init(void);
/* The generator's tables alone, for code that translates without a context. */
void GLShader_InitTables(void);
/*
 * The conversion code of a view's texels by format: row 0 for a view of
 * the format itself, row 1 for one through its substitute format.
 */
extern std::array<uint8, 154> glShaderConversionCodes[2];
void GLShaderBuildFormatTables(void);
/* The internal programs of the GL manager's GLSL level. */
void GLShaderBuildInternalPrograms(void);

#endif /* GL_SHADER_INT_H */
