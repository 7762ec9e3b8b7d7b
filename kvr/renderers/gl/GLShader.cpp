/*
 * GLShader.cpp --
 *
 *    The GL renderer's shader layer.
 */

#include "GLShaderInt.h"
#include "GLManager.h"
#include "kvrConfig.h"
#include "GLShaderInternal.h"
#include "GLShaderZarnInt.h"


// Sets up the shader layer in order: the generator's tables first, then the per-format tables, and
// last the internal programs, which need a current context.
void
GLShader_InitTables(void)
{
   GLShaderZarn_InitOpTable();
   GLShaderZarn_InitSemanticTables();
}


void
GLShader_Init(void)
{
   GLShader_InitTables();
   glManager.emulatePointSprite = kvrConfig.kvr_gl_emulatePointSprite;
   GLShaderBuildFormatTables();
   GLShaderBuildVertexInputTypes();
   GLShaderBuildInternalPrograms();
}
