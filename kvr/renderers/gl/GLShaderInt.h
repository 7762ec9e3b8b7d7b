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
/*
 * The shader input type of a vertex element by format, for the pipeline
 * key's input type mask: row GLDRAW_INPUT_PLAIN for a layout that reads
 * integer inputs as floats, row GLDRAW_INPUT_INTEGER_KEPT for one that
 * keeps them. Formats without vertex input are GLSHADER_INPUT_OTHER.
 */
#define GLSHADER_INPUT_FLOAT 0u
#define GLSHADER_INPUT_SINT  1u
#define GLSHADER_INPUT_UINT  2u
#define GLSHADER_INPUT_OTHER 3u
extern std::array<uint8, 154> glShaderVertexInputTypes[2];
void GLShaderBuildVertexInputTypes(void);
/* The internal programs of the GL manager's GLSL level. */
void GLShaderBuildInternalPrograms(void);

#endif /* GL_SHADER_INT_H */
