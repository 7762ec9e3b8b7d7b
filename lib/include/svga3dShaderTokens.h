/*
 * svga3dShaderTokens.h --
 *
 *    The SM1-3 shader token walker. Guests hand vertex and pixel programs
 *    of shader models 1 to 3 to the virtual GPU as a token stream: a
 *    version token, then instructions, then the end token. The walker
 *    checks the version, reads one instruction at a time into a fixed
 *    record and describes it by a row of the opcode table. On any bytes it
 *    stops with the error bit set and never reads past the stream's end;
 *    once the bit is set every later read fails.
 */

#ifndef SVGA3D_SHADER_TOKENS_H
#define SVGA3D_SHADER_TOKENS_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* readerFlags */
#define SVGA3D_SHADER_READER_ERROR 0x01u /* sticky: every later read fails */
#define SVGA3D_SHADER_READER_PIXEL 0x02u /* a pixel program */

/* The walker's state; the caller owns it, BeginTokens fills it. */
typedef struct SVGA3dShaderTokenReader {
   const uint32 *start;  /* the version token */
   const uint32 *cursor; /* the next token to read */
   const uint32 *end;    /* one past the last whole token */
   uint32 versionToken;
   uint8 readerFlags;
} SVGA3dShaderTokenReader;

/* Token slots of a decoded instruction. */
#define SVGA3D_SHADER_TOKEN_INSTRUCTION 0
#define SVGA3D_SHADER_TOKEN_DST         1  /* also the first raw operand of def, defi, defb, dcl */
#define SVGA3D_SHADER_TOKEN_DST_RELATIVE 2
#define SVGA3D_SHADER_TOKEN_SRC(i)      (3 + 2 * (i))  /* i = 0..3 */
#define SVGA3D_SHADER_TOKEN_SRC_RELATIVE(i) (4 + 2 * (i))
#define SVGA3D_SHADER_TOKEN_PREDICATE   11
#define SVGA3D_SHADER_INSTRUCTION_TOKENS 12

/* One decoded instruction, zeroed before each instruction is read. */
typedef struct SVGA3dShaderInstruction {
   uint32 tokens[SVGA3D_SHADER_INSTRUCTION_TOKENS];
} SVGA3dShaderInstruction;

/*
 * One row of the opcode table. The two 16-bit words after the name, read
 * together as one little-endian u32, hold dstCount in bits 0-1, srcCount
 * in bits 2-4, blockKind in bits 5-6, opcode in bits 7-15, 0x7F in bits
 * 16-22 for the unassigned rows, irOpcode in bits 23-30 and hasComparison
 * in bit 31.
 */
typedef struct SVGA3dShaderOpcodeInfo {
   const char *name;
   uint16 dstCount : 2;
   uint16 srcCount : 3;
   uint16 blockKind : 2;     /* SVGA3D_SHADER_BLOCK_* */
   uint16 opcode : 9;        /* the row's index; 511 in unassigned rows */
   uint16 unassigned : 7;    /* 0x7F in unassigned rows, else 0 */
   uint16 irOpcode : 8;      /* SVGA3D_SHADER_IR_* or the one-to-one opcode */
   uint16 hasComparison : 1; /* comparison in the instruction token */
   uint16 operandKinds;      /* 4 bits each: dst, src0, src1, src2 */
   uint16 reserved;          /* 0 */
} SVGA3dShaderOpcodeInfo;

#define SVGA3D_SHADER_BLOCK_NONE  0
#define SVGA3D_SHADER_BLOCK_CLOSE 1 /* endloop, endrep, endif */
#define SVGA3D_SHADER_BLOCK_OPEN  2 /* loop, rep, if, ifc */
#define SVGA3D_SHADER_BLOCK_BOTH  3 /* else */

#define SVGA3D_SHADER_IR_NONE    175 /* no one-to-one equivalent */
#define SVGA3D_SHADER_IR_INVALID 176 /* an invalid row */

/* operandKinds values */
#define SVGA3D_SHADER_OPERAND_REGISTER  0
#define SVGA3D_SHADER_OPERAND_PREDICATE 1
#define SVGA3D_SHADER_OPERAND_BOOL      2
#define SVGA3D_SHADER_OPERAND_INT       3
#define SVGA3D_SHADER_OPERAND_LOOP      4
#define SVGA3D_SHADER_OPERAND_ADDRESS   5
#define SVGA3D_SHADER_OPERAND_LABEL     7
#define SVGA3D_SHADER_OPERAND_SAMPLER   8
#define SVGA3D_SHADER_OPERAND_TEXTURE   9

/* Opcode numbers the walker and its users single out. */
#define SVGA3D_SHADER_OP_DCL      31
#define SVGA3D_SHADER_OP_SINCOS   37
#define SVGA3D_SHADER_OP_DEFB     47
#define SVGA3D_SHADER_OP_DEFI     48
#define SVGA3D_SHADER_OP_TEXCOORD 64
#define SVGA3D_SHADER_OP_TEX      66
#define SVGA3D_SHADER_OP_DEF      81
#define SVGA3D_SHADER_OP_PHASE    0xFFFD
#define SVGA3D_SHADER_OP_COMMENT  0xFFFE
#define SVGA3D_SHADER_OP_END      0xFFFF
#define SVGA3D_SHADER_OPCODE_COUNT 97

/* Operand token bits. */
#define SVGA3D_SHADER_RELATIVE      (1u << 13) /* relative addressing */
#define SVGA3D_SHADER_PREDICATED    (1u << 28) /* of the instruction token */
#define SVGA3D_SHADER_ADDRESS_A0    0xB0000000u /* implied relative token of 1.x */

/* The row of an opcode; null above 96 and for the invalid rows. */
const SVGA3dShaderOpcodeInfo *SVGA3dShader_LookupOpcode(uint32 opcode);

/*
 * Reads byteCount bytes (rounded up to whole tokens) into out, when
 * given, and moves the cursor past them. Fails, setting the error bit,
 * when they run past the end; with the error bit set it fails at once.
 */
Bool SVGA3dShader_ReadTokens(SVGA3dShaderTokenReader *reader, uint32 byteCount,
                             void *out);

/*
 * Starts a walk over byteSize bytes at tokens (a vertex or a pixel
 * program). Fails, with the error bit set, for fewer than 4 bytes and for
 * a version the walker does not accept.
 */
Bool SVGA3dShader_BeginTokens(const uint32 *tokens, uint32 byteSize,
                              Bool isPixelShader, SVGA3dShaderTokenReader *reader);

/*
 * Decodes the next instruction and copies its table row into info (left
 * zero for def, defi, defb, dcl, comments and phase). False at the end
 * token and on an error: the error bit tells the two apart.
 */
Bool SVGA3dShader_NextInstruction(SVGA3dShaderTokenReader *reader,
                                  SVGA3dShaderInstruction *instruction,
                                  SVGA3dShaderOpcodeInfo *info);

#ifdef __cplusplus
}
#endif

#endif /* SVGA3D_SHADER_TOKENS_H */
