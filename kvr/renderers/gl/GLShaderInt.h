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
/* Two bits per element of the layout, from the row of the layout's mode. */
uint64 GLShaderVertexInputTypeMask(const struct ShimElementLayout *layout);

/* The record of shader id, NULL when none is defined. */
struct GLShaderZarnShader *GLShaderLookup(uint32 id);
/*
 * The first-pass program of a program whose geometry stage loads patch
 * vertices from the patch buffer: its vertex stage alone, storing every
 * vertex's outputs there. Found or built; NULL when its link failed.
 */
struct GLProgram *GLShader_GetPatchCaptureProgram(const struct GLProgram *routed);
/* The view behind a handle of the shim's state, or NULL. */
static inline const struct GLTextureView *
GLShaderViewOf(uint64 handle)
{
   return reinterpret_cast<const struct GLTextureView *>(static_cast<uintptr_t>(handle));
}

/*
 * The view behind an unordered-access slot of a program: the pointer at
 * slot - start (slots below start have none); start is 0 for compute.
 */
const struct GLTextureView *GLShaderUAViewAt(const uint64 *views, uint32 start, uint32 slot);

/* GL shader objects compiled for one program, attached and deleted by the link. */
typedef struct GLShaderList {
   uint8 count;
   uint32 names[8];
} GLShaderList;
/*
 * Compiles the three texts (NULL: empty) as one shader of the type and
 * appends it to list; a compile error is logged and surfaces at the link.
 * FALSE only when no shader object could be made.
 */
Bool CreateAndCompileShader(uint32 type, const char *text1, const char *text2,
                            const char *text3, GLShaderList *list);
void GLShaderLinkShaders(uint32 program, const GLShaderList *list);
/* The internal programs of the GL manager's GLSL level. */
void GLShaderBuildInternalPrograms(void);

#endif /* GL_SHADER_INT_H */
