/*
 * shaderTransKnownInt.h --
 *
 *    The rows of the known pixel programs: their words, word counts and
 *    kinds, generated from knownShaders.tab.
 */

#ifndef SHADER_TRANS_KNOWN_INT_H
#define SHADER_TRANS_KNOWN_INT_H

#include "vm_basic_types.h"

typedef struct ShaderTransKnownShader {
   const uint32 *tokens;
   uint32 wordCount;
   uint32 kind;
} ShaderTransKnownShader;

/* ps_4_0 programs (first token 0x00000040) and ps_2_0 programs (0xFFFF0200). */
extern const ShaderTransKnownShader shaderTransKnownSM4[];
extern const uint32 shaderTransKnownSM4Count;
extern const ShaderTransKnownShader shaderTransKnownPS20[];
extern const uint32 shaderTransKnownPS20Count;

#endif /* SHADER_TRANS_KNOWN_INT_H */
