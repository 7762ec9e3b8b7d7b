/*
 * shaderTransKnown.cpp --
 *
 *    Recognition of a fixed set of pixel programs by their exact words, so
 *    that the renderer can be told which one a translated program is.
 */

#include <string.h>

#include "shaderDump.h"
#include "shaderTransKnownInt.h"

ShaderTransKnownShaderKind
ShaderTrans_IdentifyKnownShader(const uint32 *tokens, uint32 wordCount, Bool ps20)
{
   const ShaderTransKnownShader *rows = ps20 ? shaderTransKnownPS20 : shaderTransKnownSM4;
   uint32 count = ps20 ? shaderTransKnownPS20Count : shaderTransKnownSM4Count;
   for (uint32 i = 0; tokens != nullptr && i < count; i++) {
      if (rows[i].wordCount == wordCount &&
          memcmp(rows[i].tokens, tokens, size_t(wordCount) * 4) == 0) {
         return rows[i].kind;
      }
   }
   return 0;
}
