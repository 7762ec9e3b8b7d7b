/*
 * GLShader.cpp --
 *
 *    The GL renderer's shader layer.
 */

#include "GLShaderInt.h"
#include "GLShaderZarnInt.h"


void
GLShader_Init(void)
{
   GLShaderZarn_InitOpTable();
   GLShaderZarn_InitSemanticTables();
}
