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

#ifdef __cplusplus
}
#endif

#endif /* SHADER_TRANS_INST_INT_H */
