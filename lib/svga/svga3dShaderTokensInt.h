/*
 * svga3dShaderTokensInt.h --
 *
 *    The opcode table generated from svga3dShaderOps.tab, and the form of
 *    the walker that also says where in the stream each decoded token
 *    sits, for sFuzz, which rewrites operands in place.
 */

#ifndef SVGA3D_SHADER_TOKENS_INT_H
#define SVGA3D_SHADER_TOKENS_INT_H

#include "svga3dShaderTokens.h"

extern const SVGA3dShaderOpcodeInfo
   svga3dShaderOpcodeTable[SVGA3D_SHADER_OPCODE_COUNT];

/* A slot that was not read from the stream (left zero or implied). */
#define SVGA3D_SHADER_NOT_READ 0xFFFFFFFFu

/* Token index from the stream's start of each slot of an instruction. */
typedef struct SVGA3dShaderTokenPlaces {
   uint32 index[SVGA3D_SHADER_INSTRUCTION_TOKENS];
} SVGA3dShaderTokenPlaces;

/* SVGA3dShader_NextInstruction that also fills places, when given. */
Bool SVGA3dShaderNextInstructionAt(SVGA3dShaderTokenReader *reader,
                                   SVGA3dShaderInstruction *instruction,
                                   SVGA3dShaderOpcodeInfo *info,
                                   SVGA3dShaderTokenPlaces *places);

/* Major and minor version of the reader's program. */
static inline uint32
SVGA3dShaderMajor(const SVGA3dShaderTokenReader *reader)
{
   return (reader->versionToken >> 8) & 0xFF;
}

static inline uint32
SVGA3dShaderMinor(const SVGA3dShaderTokenReader *reader)
{
   return reader->versionToken & 0xFF;
}

/* Whether version is one the walker accepts for its program kind. */
Bool SVGA3dShaderIsAcceptedVersion(uint32 version, Bool isPixelShader);

#endif /* SVGA3D_SHADER_TOKENS_INT_H */
