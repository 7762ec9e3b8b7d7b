/*
 * shaderTransInstInt.h --
 *
 *    The layer that every SM1-3 translator (the vertex-shader and the two
 *    pixel-shader translators, and the generated fixed-function vertex
 *    program) shares: the per-translation context with its scratch
 *    temporaries and the state of the open loop and rep blocks, the
 *    flow-control nesting stack, and the translation of the instructions
 *    that have no one-to-one equivalent in the intermediate form or need
 *    guarding. The translators hand in operands they already converted.
 *
 *    A translator keeps the context and the stack in its own state,
 *    cleared to zero with the builder set at the start; nothing survives
 *    the translation. A false answer means the guest's program is refused
 *    and the caller destroys the half-built program.
 */

#ifndef SHADER_TRANS_INST_INT_H
#define SHADER_TRANS_INST_INT_H

#include "svga3dShaderTokens.h"
#include "zarnEmit.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SHADER_TRANS_TEMP_COUNT     16u
#define SHADER_TRANS_MAX_LOOP_DEPTH 4u
#define SHADER_TRANS_COND_DEPTH     64u

/* SM1-3 opcodes of the blocks and texture loads handled here. */
#define SHADER_TRANS_OP_LOOP    27u
#define SHADER_TRANS_OP_ENDLOOP 29u
#define SHADER_TRANS_OP_REP     38u
#define SHADER_TRANS_OP_ENDREP  39u
#define SHADER_TRANS_OP_IF      40u
#define SHADER_TRANS_OP_IFC     41u
#define SHADER_TRANS_OP_ENDIF   43u
#define SHADER_TRANS_OP_TEXLD   66u
#define SHADER_TRANS_OP_TEXLDD  93u
#define SHADER_TRANS_OP_TEXLDL  95u

/* texld control, bits 16-18 of the instruction token. */
#define SHADER_TRANS_TEXLD_PLAIN      0u
#define SHADER_TRANS_TEXLD_PROJECTIVE 1u
#define SHADER_TRANS_TEXLD_BIAS       2u

/* SM1-3 register types of a register token. */
#define SHADER_TRANS_REG_LOOP      15u
#define SHADER_TRANS_REG_LABEL     18u
#define SHADER_TRANS_REG_PREDICATE 19u

/* Bits 28-30 and 11-12 (shifted up by three) of a register token. */
static inline uint32
ShaderTransInst_RegisterType(uint32 token)
{
   return ((token >> 28) & 7u) | ((token >> 8) & 0x18u);
}

/* Bits 0-10 of a register token. */
static inline uint32
ShaderTransInst_RegisterNumber(uint32 token)
{
   return token & 0x7FFu;
}

/*
 * The operand with a token's swizzle composed onto its own: new lane i
 * reads the selector that the operand holds at the token's selector i.
 */
static inline ZarnOperand
ShaderTransInst_Swizzle(ZarnOperand op, uint32 swizzle)
{
   uint32 composed = 0;
   for (uint32 lane = 0; lane < 4; lane++) {
      uint32 selector = (swizzle >> (2 * lane)) & 3u;
      composed |= ((uint32)op.swizzle >> (2 * selector) & 3u) << (2 * lane);
   }
   op.swizzle = (uint8)composed;
   return op;
}

/*
 * The register index of op addressed relative to the component of address
 * that its lane-x selector names; the index keeps its register number as
 * the offset.
 */
static inline void
ShaderTransInst_MakeRelative(ZarnOperand *op, ZarnOperand address)
{
   if (ZARN_OPERAND_INDEX_COUNT(op->file) < 1) {
      op->file = (uint8)(ZARN_OPERAND_FILE(op->file) | ZARN_OPERAND_INDICES(1));
   }
   op->rel0Flags = (uint8)(ZARN_REL_RELATIVE | ZARN_REL_INDICES(ZARN_OPERAND_INDEX_COUNT(address.file)));
   op->rel0Register = (uint8)(ZARN_OPERAND_FILE(address.file) | (address.swizzle & 3u) << 6);
   op->rel0Index = address.index0;
   op->rel0Outer = address.index1;
}

/* One open loop or rep block. */
typedef struct ShaderTransLoop {
   ZarnOperand counter;      /* .x passes still to run, .y aL; file NULL until allocated */
   ZarnOperand source;       /* the integer constant: .x count, .y first aL, .z aL step */
   uint8 isLoop;             /* 1 loop, 0 rep */
} ShaderTransLoop;

typedef struct ShaderTransLoopState {
   ZarnOperand loopRegister; /* a copy of aL of the innermost open loop */
   uint8 loopRegisterValid;  /* the copy is current */
   ShaderTransLoop loops[SHADER_TRANS_MAX_LOOP_DEPTH]; /* by depth, 0 outermost */
   uint32 depth;
} ShaderTransLoopState;

typedef struct ShaderTransContext {
   ZarnEmitter *builder;
   /*
    * Set once a label opened a subroutine; a ret then ends a subroutine
    * rather than the main program. Only the translators clear it.
    */
   uint8 inSubroutine;
   ZarnOperand temps[SHADER_TRANS_TEMP_COUNT]; /* file NULL until allocated */
   uint32 tempCursor;        /* handed out for the current instruction */
   ShaderTransLoopState loop;
} ShaderTransContext;

/* The SM1-3 opcodes of the open blocks: loop, rep, if, ifc. */
typedef struct ShaderTransCondStack {
   uint32 entries[SHADER_TRANS_COND_DEPTH];
   uint32 count;
} ShaderTransCondStack;


/* Scratch temporaries. */

/*
 * The next scratch temporary of the current instruction, allocated on
 * first use and kept for the whole translation; past the 16th, the 16th
 * again.
 */
ZarnOperand ShaderTransInst_GetTemp(ShaderTransContext *ctx);
/* After each source instruction: the next one reuses the same registers. */
void ShaderTransInst_ResetTemps(ShaderTransContext *ctx);


/* The nesting stack. */

/* False when 64 blocks are open already. */
Bool ShaderTransCond_Push(ShaderTransCondStack *stack, uint32 opcode);
/*
 * Removes the innermost block; false when none is open or closingOpcode
 * (endloop, endrep, endif) does not close its kind.
 */
Bool ShaderTransCond_Pop(ShaderTransCondStack *stack, uint32 closingOpcode);
Bool ShaderTransCond_IsEmpty(const ShaderTransCondStack *stack);
/* Every call found its label. */
Bool ShaderTransCond_LabelsResolved(const ShaderTransContext *ctx);


/* Loops and aL. */

/*
 * loop (isLoop, whose first source must be aL) or rep; source is the
 * converted integer constant. False past four open blocks or for a loop
 * whose first source is not aL; nothing is emitted then.
 */
Bool ShaderTransInst_BeginLoop(ShaderTransLoopState *loop, ZarnEmitter *builder,
                               uint32 firstRegisterType, uint32 firstRegisterNumber,
                               Bool isLoop, ZarnOperand source);
/* endloop or endrep; false when no block is open or it is of the other kind. */
Bool ShaderTransInst_EndLoop(ShaderTransLoopState *loop, ZarnEmitter *builder,
                             Bool isLoop);
/* aL as .x of a temporary, copied from the innermost loop at its first read. */
ZarnOperand ShaderTransInst_GetLoopRegister(ShaderTransLoopState *loop,
                                            ZarnEmitter *builder);
void ShaderTransInst_InvalidateLoopRegister(ShaderTransLoopState *loop);


/*
 * Arithmetic without a one-to-one equivalent. useLaneW: the scalar
 * instructions read the source's w selector instead of its x selector
 * (vertex shaders 1.0).
 */

void ShaderTransInst_TranslateRcp(ShaderTransContext *ctx, Bool useLaneW,
                                  ZarnOperand dst, ZarnOperand src);
void ShaderTransInst_TranslateRsq(ShaderTransContext *ctx, Bool useLaneW,
                                  ZarnOperand dst, ZarnOperand src);
/* log and logp. */
void ShaderTransInst_TranslateLog(ShaderTransContext *ctx, Bool useLaneW,
                                  ZarnOperand dst, ZarnOperand src);
void ShaderTransInst_TranslateNrm(ShaderTransContext *ctx, ZarnOperand dst,
                                  ZarnOperand src);
void ShaderTransInst_TranslateCrs(ShaderTransContext *ctx, ZarnOperand dst,
                                  const ZarnOperand *srcs);
void ShaderTransInst_TranslateSincos(ShaderTransContext *ctx, ZarnOperand dst,
                                     ZarnOperand src);
void ShaderTransInst_TranslateDst(ShaderTransContext *ctx, ZarnOperand dst,
                                  ZarnOperand src0, ZarnOperand src1);
/*
 * m4x4 (4 components, 4 rows), m4x3 (4, 3), m3x4 (3, 4), m3x3 (3, 3),
 * m3x2 (3, 2): one dot product per row whose component dst writes.
 */
void ShaderTransInst_TranslateMatrix(ShaderTransContext *ctx, uint32 componentCount,
                                     uint32 rowCount, const ZarnOperand *rows,
                                     ZarnOperand dst, ZarnOperand src0);
/* setp, and the comparison of ifc and breakc, by bits 16-18 of the token. */
void ShaderTransInst_EmitCompare(ShaderTransContext *ctx, uint32 instructionToken,
                                 const ZarnOperand *srcs, ZarnOperand dst);


/*
 * The write-back of a predicated instruction that wrote its result into
 * the temporary t instead of dst: for each component c of the predicate,
 * the lanes of dst whose selector in the predicate token's swizzle is c
 * are copied under UIF predicate.c (tested for zero under the NOT
 * modifier). t is returned to the builder.
 */
void ShaderTransInst_PredicatedWrite(ShaderTransContext *ctx, ZarnOperand predicate,
                                     uint32 predicateToken, ZarnOperand dst, ZarnOperand t);


/* Flow control, texkill and texture loads. */

/* UIF for a predicate register, IF otherwise, on the source's x selector. */
void ShaderTransInst_TranslateIf(ShaderTransContext *ctx, uint32 registerToken,
                                 ZarnOperand src);
void ShaderTransInst_TranslateIfc(ShaderTransContext *ctx, uint32 instructionToken,
                                  const ZarnOperand *srcs);
void ShaderTransInst_TranslateBreakc(ShaderTransContext *ctx, uint32 instructionToken,
                                     const ZarnOperand *srcs);
void ShaderTransInst_TranslateBreakp(ShaderTransContext *ctx, ZarnOperand src);
/* False, with nothing emitted, when the token is not a label register. */
Bool ShaderTransInst_TranslateCall(ShaderTransContext *ctx, uint32 labelToken);
/* An IF on the condition around a call; false leaves the IF open. */
Bool ShaderTransInst_TranslateCallnz(ShaderTransContext *ctx, uint32 labelToken,
                                     uint32 conditionToken, ZarnOperand condition);
/* False when a call to the label was resolved by an earlier definition. */
Bool ShaderTransInst_TranslateLabel(ShaderTransContext *ctx,
                                    const SVGA3dShaderInstruction *instruction);
/* Discards the pixel when a component of mask is negative in src. */
void ShaderTransInst_TranslateTexkill(ShaderTransContext *ctx, uint32 mask,
                                      ZarnOperand src);
/*
 * tex/texld, texldp, texldb (opcode 66 with its control), texldd (93) and
 * texldl (95); srcs: coordinates, the sampler (of file SAMP) and for
 * texldd the two gradients. compare samples against a depth reference.
 */
void ShaderTransInst_TranslateTexLoad(ShaderTransContext *ctx, uint32 opcode,
                                      uint32 control, uint32 dimension, Bool compare,
                                      const ZarnOperand *srcs, ZarnOperand dst);
/* The resource dimension of a sampler's texture type; 0 when there is none. */
uint32 ShaderTransInst_TextureTypeToDimension(uint32 textureType);



/* What ShaderTransInst_TranslateCommon made of an instruction. */
typedef enum ShaderTransCommonResult {
   SHADER_TRANS_NOT_COMMON = 0,   /* the translator handles it itself */
   SHADER_TRANS_DONE = 1,
   SHADER_TRANS_FAILED = 2,       /* the program is refused */
} ShaderTransCommonResult;

/*
 * The instructions that the vertex and the pixel translators translate
 * alike, from their converted sources and destination: sub, abs, rcp,
 * rsq, log, crs, nrm, sincos, setp, call, callnz, label, loop, rep and
 * their ends, if, ifc, endif, break, breakc and breakp. useLaneW as for
 * the scalar arithmetic above.
 */
ShaderTransCommonResult ShaderTransInst_TranslateCommon(ShaderTransContext *ctx,
                                                        ShaderTransCondStack *nesting,
                                                        Bool useLaneW,
                                                        const SVGA3dShaderInstruction *instruction,
                                                        const ZarnOperand *srcs, ZarnOperand dst);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <initializer_list>

/* Small operand and emission helpers of the SM2/SM3 vertex and pixel translators. */
namespace shaderTransSM3 {

inline bool
IsEmpty(const ZarnOperand &op)
{
   return ZARN_OPERAND_FILE(op.file) == ZARN_FILE_NULL;
}

/* The lanes an operand writes. */
inline uint32
MaskOf(const ZarnOperand &op)
{
   return op.modifiers & ZARN_MOD_MASK;
}

inline ZarnOperand
Negated(ZarnOperand op)
{
   op.modifiers ^= ZARN_MOD_NEGATE;
   return op;
}

/* The absolute value: a negation before it is dropped. */
inline ZarnOperand
AbsoluteOf(ZarnOperand op)
{
   op.modifiers = uint8((op.modifiers | ZARN_MOD_ABSOLUTE) & ~ZARN_MOD_NEGATE);
   return op;
}

/* The operand writing exactly the lanes of mask. */
inline ZarnOperand
Masked(ZarnOperand op, uint32 mask)
{
   op.modifiers = (uint8)((op.modifiers & ~ZARN_MOD_MASK) | (mask & ZARN_MOD_MASK));
   return op;
}

/* One instruction: saturate from the destination, the test sense from the first source. */
inline void
Emit(ZarnEmitter *builder, uint32 opcode, const ZarnOperand *dst,
     std::initializer_list<ZarnOperand> srcs)
{
   ZarnEmit_Instruction(builder, opcode, dst != nullptr ? 1 : 0, dst, (uint32)srcs.size(),
                        srcs.begin(), ZarnInstructionExt{});
}

inline void
Emit(ZarnEmitter *builder, uint32 opcode, ZarnOperand dst, std::initializer_list<ZarnOperand> srcs)
{
   Emit(builder, opcode, &dst, srcs);
}

inline void
EmitBare(ZarnEmitter *builder, uint32 opcode)
{
   Emit(builder, opcode, nullptr, {});
}

/* A cached register operand, made by make on first use. */
template <typename Make>
ZarnOperand
Cached(ZarnOperand *entry, Make make)
{
   if (IsEmpty(*entry)) {
      *entry = make();
   }
   return *entry;
}

} // namespace shaderTransSM3
#endif

#endif /* SHADER_TRANS_INST_INT_H */
