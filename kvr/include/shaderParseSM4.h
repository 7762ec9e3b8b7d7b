/*
 * shaderParseSM4.h --
 *
 *    Parser and validator of DX10/11-level (shader model 4.0, 4.1, 5.0)
 *    tokenized shader programs, optionally followed by the SVGA3D DX
 *    signature block, and the opcode table that describes every opcode it
 *    accepts. A stream that breaks any rule is rejected whole; a program
 *    that parsed is bounded everywhere the translator, the disassembler and
 *    the renderer's signature matching index with its values.
 *
 *    Everything is allocated from memory pool 65 "Shim3DParse". The parser
 *    keeps no state between calls.
 */

#ifndef SHADER_PARSE_SM4_H
#define SHADER_PARSE_SM4_H

#include <stddef.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Internal program types (the intermediate form's numbering). */
#define SM4_PROGRAM_VERTEX    0u
#define SM4_PROGRAM_PIXEL     1u
#define SM4_PROGRAM_GEOMETRY  2u
#define SM4_PROGRAM_HULL      3u
#define SM4_PROGRAM_DOMAIN    4u
#define SM4_PROGRAM_COMPUTE   5u

/* Flags of ShaderParseSM4_CheckProgram. */
#define SM4_CHECK_ALLOW_SM5         0x1u  /* version 5.0 and compute programs */
#define SM4_CHECK_ALLOW_EXTENSIONS  0x2u  /* the private extension opcode */

#define SM4_SIGNATURE_MAGIC         0x08A92D12u
#define SM4_SIGNATURE_MAX_ENTRIES   256u
#define SM4_MAX_INSTRUCTIONS        28728u
#define SM4_OPCODE_COUNT            218u
#define SM4_OPCODE_TESSIL           107u

/* One entry of a signature list, as in the signature block. */
typedef struct SM4SignatureEntry {
   uint32 registerIndex;   /* 0..31, or 0xFFFFFFFF for no register */
   uint32 semanticName;    /* system value 0..22 */
   uint32 mask;            /* 1..15 */
   uint32 componentType;   /* 0 */
   uint32 minPrecision;    /* 0 */
} SM4SignatureEntry;

/* The relative part of an index: an operand with immediate indices only. */
typedef struct SM4RelativeOperand {
   uint32 numComponents;
   uint32 selectionMode;
   uint32 component[4];
   uint32 type;
   uint32 indexDimension;
   uint32 modifier;
   uint32 index0;
   uint32 index1;
} SM4RelativeOperand;

typedef struct SM4OperandIndex {
   uint32 representation;  /* 0 immediate, 2 relative, 3 immediate + relative */
   uint32 immediate;
   SM4RelativeOperand relative;
} SM4OperandIndex;

typedef struct SM4Operand {
   uint32 numComponents;   /* 0 none, 1 one, 2 four */
   uint32 selectionMode;   /* 0 mask, 1 swizzle, 2 select one */
   uint32 component[4];    /* mask in [0], swizzle selectors, or selected in [0] */
   uint32 type;
   uint32 indexDimension;
   uint32 modifier;        /* 0 none, 1 negate, 2 absolute, 3 both */
   SM4OperandIndex index[2];
   uint32 immediate[4];
} SM4Operand;

/*
 * One decoded instruction. value[2..3] and value[4..5] double as the
 * attachments A and B (see ShaderParseSM4_GetAttachment). The operand
 * slots come last: an instruction fills only the first dstCount and
 * srcCount of them, and what it fills then lies together.
 */
typedef struct SM4Instruction {
   uint32 opcode;
   uint32 dstCount;
   uint32 srcCount;
   uint32 reserved;
   uint32 value[6];
   uint32 systemValue;
   uint8 saturate;
   int8 texelOffset[3];
   uint8 hasResourceDimension;
   uint8 hasReturnType;
   uint32 resourceDimension;
   uint32 returnType[4];
   SM4Operand dst[2];
   SM4Operand src[5];
} SM4Instruction;

typedef struct SM4Program {
   uint32 programType;     /* SM4_PROGRAM_* */
   uint32 version;         /* 40, 41 or 50 */
   SM4Instruction *instructions;
   uint32 instructionCount;
   uint32 inputSignatureCount;
   uint32 outputSignatureCount;
   uint32 patchConstantSignatureCount;
   SM4SignatureEntry *inputSignature;
   SM4SignatureEntry *outputSignature;
   SM4SignatureEntry *patchConstantSignature;
} SM4Program;

/* One row of the opcode table. */
typedef struct SM4OpcodeInfo {
   const char *name;
   uint8 dstCount;
   uint8 srcCount;
   uint16 reserved;
   uint32 numericType;     /* 0 none, 1 float, 2 bits, 3 signed, 4 double */
   uint32 stageMask;       /* bit per stage and version */
   uint32 dstClass;
   uint32 srcClass[6];
} SM4OpcodeInfo;

/* Operand class bits the parser tests. */
#define SM4_CLASS_SATURATE   0x001u  /* destinations: saturate allowed */
#define SM4_CLASS_SCALAR     0x040u  /* sources: four components need select-one */
#define SM4_CLASS_ONE        0x200u  /* sources: exactly one component */

/*
 * Admits class linkage (function bodies, function tables, interfaces,
 * interface_call). Off; the display core switches it on only in
 * development builds.
 */
extern Bool shaderInterfacesEnabled;


/* Parsing. */

/*
 * Parses the whole words of the buffer with version 5.0 and the extension
 * opcode admitted. The program must be freed with ShaderParseSM4_FreeProgram
 * whatever the answer; a rejected one must not be translated.
 */
Bool ShaderParseSM4_ParseProgram(const void *tokens, uint32 byteLength,
                                 SM4Program *program);
/*
 * TRUE when the stream is valid under flags (SM4_CHECK_*) and of the
 * expected internal program type. Frees everything it made.
 */
Bool ShaderParseSM4_CheckProgram(uint32 expectedProgramType, const void *tokens,
                                 uint32 byteLength, uint32 flags);
/* Frees the attachments, the instructions and the signatures; NULL is ignored. */
void ShaderParseSM4_FreeProgram(SM4Program *program);


/* Tables. */

/* The row of an opcode (for the extension opcode, of its sub-opcode) or NULL. */
const SM4OpcodeInfo *ShaderParseSM4_GetOpcodeInfo(uint32 opcode, uint32 subOpcode);
/* The intermediate form's semantic of a system value 1..22; others panic. */
uint32 ShaderParseSM4_SystemValueToSemantic(uint32 systemValue);

/*
 * Attachment A (which 0) or B (which 1) of an instruction: the words of an
 * immediate constant buffer (count in value[4]), the body ids of a function
 * table (count in value[1]), the table ids of an interface (count in the low
 * 16 bits of value[3]).
 */
static inline const uint32 *
ShaderParseSM4_GetAttachment(const SM4Instruction *inst, int which)
{
   const uint32 *p = &inst->value[2 + 2 * which];
   uint64 bits = (uint64)p[0] | ((uint64)p[1] << 32);
   return (const uint32 *)(uintptr_t)bits;
}

#ifdef __cplusplus
}
#endif

#endif /* SHADER_PARSE_SM4_H */
