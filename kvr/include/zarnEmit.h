/*
 * zarnEmit.h --
 *
 *    The program builder of the shader intermediate form, the only writer
 *    of its token streams. A producer creates a builder for one program
 *    type, obtains every operand from it (which records the register in
 *    the builder's declaration tables and merges repeated uses), emits
 *    instructions operand by operand, optionally opens further sections,
 *    and finishes it into a token array. Declarations are written from the
 *    tables when a section closes, in one fixed order per program type.
 *
 *    Limits that a guest's shader can reach through a translator (too many
 *    inputs, outputs, control points, patch constants, immediates or index
 *    ranges, a register, slot or array number out of range, overlapping
 *    packed registers) do not end the process: the builder records the
 *    first such refusal, answers as if with the table's first entry so
 *    that emission can go on, and ZarnEmit_Refused tells the caller to
 *    drop the program. Faults of the producer itself end the process.
 *
 *    The builder, its buffers and label references come from memory pool
 *    66 "Shim3DEmit". A builder belongs to one thread; there is no global
 *    state.
 */

#ifndef ZARN_EMIT_H
#define ZARN_EMIT_H

#include <string.h>

#include "stateRef.h"
#include "zarn.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZarnEmitter ZarnEmitter;

/* Bits of ZarnOperand.file beside the register file. */
#define ZARN_OPERAND_FILE(file)         ((file) & 0x3Fu)
#define ZARN_OPERAND_INDEX_COUNT(file)  ((uint32)(file) >> 6)
#define ZARN_OPERAND_INDICES(n)         ((uint8)((n) << 6))

/* Bits of ZarnOperand.modifiers. */
#define ZARN_MOD_MASK           0x0Fu
#define ZARN_MOD_SATURATE       0x10u
#define ZARN_MOD_ABSOLUTE       0x20u
#define ZARN_MOD_NEGATE         0x40u
#define ZARN_MOD_TEST_NONZERO   0x80u

/* Bits of ZarnOperand.rel0Flags and rel1Flags. */
#define ZARN_REL_RELATIVE       0x1u
#define ZARN_REL_INDEX_COUNT(flags) (((uint32)(flags) >> 1) & 3u)
#define ZARN_REL_INDICES(n)     ((uint8)((n) << 1))

#define ZARN_SWIZZLE_IDENTITY   0xE4u
#define ZARN_SWIZZLE(x, y, z, w) ((uint8)((x) | (y) << 2 | (z) << 4 | (w) << 6))

/*
 * One operand, passed by value. A constructor's operand has the identity
 * swizzle, mask 15, no modifiers, no relative parts and one index (the
 * register) unless its constructor says otherwise; callers adjust the
 * swizzle, mask, modifiers and relative parts before emitting it.
 */
typedef struct ZarnOperand {
   uint8 swizzle;            /* 2 bits per component, x in bits 0-1 */
   uint8 file;               /* bits 0-5 register file, 6-7 index count */
   uint8 modifiers;          /* ZARN_MOD_* */
   uint8 single;             /* bit 0: only the x selector is read */
   uint8 rel0Register;       /* bits 0-5 address file, 6-7 its component */
   uint8 rel0Flags;          /* ZARN_REL_RELATIVE, ZARN_REL_INDICES */
   uint32 index0;            /* first index, the base when relative */
   uint32 rel0Index;         /* index of the address register */
   uint32 rel0Outer;         /* its outer index */
   uint8 rel1Register;       /* the same for the second index */
   uint8 rel1Flags;
   uint32 index1;            /* second (outer) index */
   uint32 rel1Index;
   uint32 rel1Outer;
} ZarnOperand;

/* The extension words of one instruction; all zero for most. */
typedef struct ZarnInstructionExt {
   int8 texelOffsets[3];     /* u, v, w: signed 4-bit */
   uint8 hasDimension;
   uint8 dimension;          /* ZarnResourceDim */
   uint8 hasReturnTypes;
   uint16 returnTypes;       /* 4 bits each, x in bits 0-3 */
   uint8 hasFlags;
   uint8 flags;              /* 4 operation flags (SYNC: _UGLOBAL, _UGROUP, _G, _T) */
   uint8 functionBody;       /* BGNSUB only */
} ZarnInstructionExt;

/*
 * A finished program; the caller owns the words and the block. The 3D
 * shim hands it to the host's shader definition as a ZarnProgram.
 */
struct ZarnProgram {
   uint32 *words;            /* free with ZarnEmit_FreeProgram */
   uint32 capacity;          /* words allocated */
   StateRefBlock stateRefs;  /* free with StateRef_Free */
};
typedef struct ZarnProgram ZarnCompiledProgram;

typedef struct ZarnSemanticRecord {
   uint8 semantic;
   uint8 semanticIndex;
   uint8 mask;
} ZarnSemanticRecord;

#define ZARN_EMIT_INPUT_LIST_SIZE 16u
#define ZARN_EMIT_MAX_OUTPUTS     128u

/* The output list of ZarnEmit_Finish. */
typedef struct ZarnOutputList {
   uint32 count;
   ZarnSemanticRecord records[ZARN_EMIT_MAX_OUTPUTS];
} ZarnOutputList;


/* Create, finish, destroy. */

ZarnEmitter *ZarnEmit_Create(uint32 programType);

/*
 * Writes the last section's declarations, appends its instructions and
 * the body length, and hands the words and the state-reference block to
 * program; the builder is only destroyed afterwards. inputs (16 records,
 * one per input register) and outputs may be NULL; an input on a register
 * above 15 is not listed.
 */
void ZarnEmit_Finish(ZarnEmitter *builder, ZarnCompiledProgram *program,
                     ZarnSemanticRecord *inputs, ZarnOutputList *outputs);

void ZarnEmit_Destroy(ZarnEmitter *builder);
void ZarnEmit_FreeProgram(uint32 *words);

/* A limit was refused: the program must be dropped. */
Bool ZarnEmit_Refused(const ZarnEmitter *builder);


/* Instructions. */

/* Answers the token's word index in the body. */
uint32 ZarnEmit_BeginInstruction(ZarnEmitter *builder, uint32 opcode,
                                 Bool saturate, Bool testNonZero,
                                 uint32 dstCount, uint32 srcCount,
                                 ZarnInstructionExt ext);
void ZarnEmit_DstOperand(ZarnEmitter *builder, ZarnOperand operand);
void ZarnEmit_SrcOperand(ZarnEmitter *builder, ZarnOperand operand);
void ZarnEmit_EndInstruction(ZarnEmitter *builder, uint32 tokenIndex);

/*
 * One whole instruction: saturate from the first destination, the test
 * sense from the first source, destinations then sources.
 */
void ZarnEmit_Instruction(ZarnEmitter *builder, uint32 opcode,
                          uint32 dstCount, const ZarnOperand *dsts,
                          uint32 srcCount, const ZarnOperand *srcs,
                          ZarnInstructionExt ext);


/*
 * Labels: ordinals of instructions, patched in when defined; a reference
 * to a label defined before it takes the ordinal at once.
 */

/* Right after ZarnEmit_BeginInstruction, before any operand. */
void ZarnEmit_LabelReference(ZarnEmitter *builder, uint32 tokenIndex, uint32 label);
/* A label word of a known value, without a reference. */
void ZarnEmitLabelWord(ZarnEmitter *builder, uint32 tokenIndex, uint32 label);
/* The label is at the next instruction; false when it was defined before. */
Bool ZarnEmit_DefineLabel(ZarnEmitter *builder, uint32 label);
Bool ZarnEmit_AllLabelsResolved(const ZarnEmitter *builder);


/* Sections and the properties without stored values. */

void ZarnEmit_BeginSection(ZarnEmitter *builder, uint32 section);
void ZarnEmit_SetRefactoringAllowed(ZarnEmitter *builder);
void ZarnEmit_SetRawAndStructuredBuffers(ZarnEmitter *builder);
void ZarnEmit_SetDoublePrecision(ZarnEmitter *builder);
void ZarnEmit_SetForceEarlyDepthStencil(ZarnEmitter *builder);
void ZarnEmit_SetThreadGroupCount(ZarnEmitter *builder, uint32 x, uint32 y, uint32 z);


/* Inputs. Register-addressed declarers take registers 0-31. */

/* The input of this semantic and index, or a new one on the next free register. */
ZarnOperand ZarnEmit_GetInput(ZarnEmitter *builder, uint32 semantic, uint32 index,
                              uint32 interpolation, uint32 mask);
ZarnOperand ZarnEmit_DeclareInputAt(ZarnEmitter *builder, uint32 semantic,
                                    uint32 index, uint32 reg,
                                    uint32 interpolation, uint32 mask);
ZarnOperand ZarnEmit_DeclareInputRegister(ZarnEmitter *builder, uint32 reg,
                                          uint32 semantic, uint32 index,
                                          uint32 mask);
ZarnOperand ZarnEmit_DeclareInputRegisterEx(ZarnEmitter *builder, uint32 reg,
                                            uint32 semantic, uint32 index,
                                            uint32 mask, uint32 attribute);
/* In packed mode, one more entry on the register for a disjoint mask. */
ZarnOperand ZarnEmit_DeclareInputRegisterMode(ZarnEmitter *builder,
                                              uint32 attribute, uint32 reg,
                                              uint32 semantic, uint32 index,
                                              uint32 mask);
/* Control points and patch constants take registers 0-127. */
ZarnOperand ZarnEmit_DeclareInputControlPoint(ZarnEmitter *builder,
                                              uint32 attribute, uint32 reg,
                                              uint32 mask);
ZarnOperand ZarnEmit_DeclareOutputControlPoint(ZarnEmitter *builder,
                                               uint32 attribute, uint32 reg,
                                               uint32 mask);
ZarnOperand ZarnEmit_DeclarePatchConstant(ZarnEmitter *builder, uint32 reg,
                                          uint32 semantic, uint32 index,
                                          uint32 mask);
ZarnOperand ZarnEmit_DeclarePatchConstantRegister(ZarnEmitter *builder,
                                                  uint32 reg, uint32 mask);


/* Outputs. */

/* The output of this semantic and index, or a new one; its mask is the one asked for. */
ZarnOperand ZarnEmit_GetOutput(ZarnEmitter *builder, uint32 semantic,
                               uint32 index, uint32 mask);
ZarnOperand ZarnEmit_DeclareOutputRegisterEx(ZarnEmitter *builder,
                                             uint32 semantic, uint32 index,
                                             uint32 reg, uint32 mask,
                                             uint32 stream);
ZarnOperand ZarnEmit_DeclareOutputRegister(ZarnEmitter *builder,
                                           uint32 semantic, uint32 index,
                                           uint32 reg, uint32 mask);
/* OUTPUT_COVERAGE_MASK, OUTDEPTH or one of the two conservative depths. */
ZarnOperand ZarnEmit_SpecialOutputOperand(ZarnEmitter *builder, uint32 file);
uint32 ZarnEmit_GetOutputCount(const ZarnEmitter *builder);
/*
 * Records {semantic, index, mask} of outputs 0..n-1 that are not
 * POSITION, then one {POSITION, 0, 15} when any is; answers whether any
 * is.
 */
Bool ZarnEmit_GetOutputSemantics(const ZarnEmitter *builder,
                                 ZarnSemanticRecord *records, int32 n);


/* Special registers: no index; mask 15. */

ZarnOperand ZarnEmit_PrimitiveIdOperand(ZarnEmitter *builder);
ZarnOperand ZarnEmit_InputCoverageMaskOperand(ZarnEmitter *builder);
ZarnOperand ZarnEmit_GSInstanceIdOperand(ZarnEmitter *builder);
ZarnOperand ZarnEmit_OutputControlPointIdOperand(ZarnEmitter *builder);
ZarnOperand ZarnEmit_ForkInstanceIdOperand(ZarnEmitter *builder);
ZarnOperand ZarnEmit_JoinInstanceIdOperand(ZarnEmitter *builder);
ZarnOperand ZarnEmit_ThreadIdInGroupFlattenedOperand(ZarnEmitter *builder);
/* These declare the mask of their last call. */
ZarnOperand ZarnEmit_DomainPointOperand(ZarnEmitter *builder, uint32 mask);
ZarnOperand ZarnEmit_CycleCounterOperand(ZarnEmitter *builder, uint32 mask);
ZarnOperand ZarnEmit_ThreadIdOperand(ZarnEmitter *builder, uint32 mask);
ZarnOperand ZarnEmit_ThreadGroupIdOperand(ZarnEmitter *builder, uint32 mask);
ZarnOperand ZarnEmit_ThreadIdInGroupOperand(ZarnEmitter *builder, uint32 mask);


/* Constants. */

ZarnOperand ZarnEmit_ConstOperand(ZarnEmitter *builder, uint32 reg);
ZarnOperand ZarnEmit_ConstScratchOperand(ZarnEmitter *builder, uint32 slot);
ZarnOperand ZarnEmit_ConstIntOperand(ZarnEmitter *builder, uint32 reg);
ZarnOperand ZarnEmit_ConstBoolOperand(ZarnEmitter *builder, uint32 reg);
/* Slots 0-14; a later call replaces the size. */
void ZarnEmit_DeclareConstantBuffer(ZarnEmitter *builder, uint32 slot, uint32 size);
/* Arrays 0-4095; a later call replaces size and mask. */
void ZarnEmit_DeclareIndexableTemp(ZarnEmitter *builder, uint32 array,
                                   uint32 size, uint32 mask);
/* A whole number of vectors, at most 4096 words. */
void ZarnEmit_SetImmediateConstantBuffer(ZarnEmitter *builder,
                                         const uint32 *words, uint32 count);


/* Immediates: shared with an earlier entry that holds the values, but doubles. */

ZarnOperand ZarnEmit_ImmFloat(ZarnEmitter *builder, const float *values, uint32 n);
ZarnOperand ZarnEmit_ImmInt(ZarnEmitter *builder, const uint32 *values, uint32 n);
/* 1 when the low byte of value is non-zero. */
ZarnOperand ZarnEmit_ImmBool(ZarnEmitter *builder, uint32 value);
ZarnOperand ZarnEmit_ImmDouble(ZarnEmitter *builder, double a, double b);


/* Temporaries. */

/* The first of n consecutive TEMP registers. */
uint32 ZarnEmit_AllocTemps(ZarnEmitter *builder, uint32 n);
void ZarnEmit_FreeTemp(ZarnEmitter *builder, ZarnOperand operand);


/*
 * Samplers (16), resources (128) and views (64). A register declared
 * before answers its first operand; a full table answers its first entry.
 */

ZarnOperand ZarnEmit_DeclareSampler(ZarnEmitter *builder, uint32 reg, uint32 mode);
ZarnOperand ZarnEmit_GetSampler(ZarnEmitter *builder, uint32 reg);
ZarnOperand ZarnEmit_DeclareResource(ZarnEmitter *builder, uint32 reg,
                                     uint32 dimension, uint32 returnX,
                                     uint32 returnY, uint32 returnZ,
                                     uint32 returnW, uint32 samples);
ZarnOperand ZarnEmit_DeclareStructuredResource(ZarnEmitter *builder, uint32 reg,
                                               uint32 stride);
ZarnOperand ZarnEmit_DeclareRawResource(ZarnEmitter *builder, uint32 reg);
ZarnOperand ZarnEmit_DeclareTypedUAV(ZarnEmitter *builder, uint32 reg,
                                     uint32 dimension, uint32 returnType,
                                     Bool globallyCoherent);
ZarnOperand ZarnEmit_DeclareRawUAV(ZarnEmitter *builder, uint32 reg,
                                   Bool globallyCoherent);
ZarnOperand ZarnEmit_DeclareStructuredUAV(ZarnEmitter *builder, uint32 reg,
                                          uint32 stride, Bool globallyCoherent,
                                          Bool secondFlag);


/* Thread-group shared memory (registers 0-8191) and interfaces. */

ZarnOperand ZarnEmit_DeclareRawTGSM(ZarnEmitter *builder, uint32 reg, uint32 size);
ZarnOperand ZarnEmit_DeclareStructuredTGSM(ZarnEmitter *builder, uint32 reg,
                                           uint32 stride, uint32 count);
void ZarnEmit_DeclareFunctionBody(ZarnEmitter *builder, uint32 body);
void ZarnEmit_DeclareFunctionTable(ZarnEmitter *builder, uint32 table,
                                   uint32 n, const uint32 *bodies);
void ZarnEmit_DeclareInterface(ZarnEmitter *builder, uint32 dynamicIndexing,
                               uint32 interface, uint32 firstSize,
                               uint32 tableCount, uint32 secondSize,
                               const uint32 *tables);


/* Properties of the section, written with its declarations. */

void ZarnEmit_SetGSInputPrimitive(ZarnEmitter *builder, uint32 primitive);
void ZarnEmit_SetGSOutputPrimitive(ZarnEmitter *builder, uint32 primitive,
                                   uint32 stream);
void ZarnEmit_SetGSMaxOutputVertices(ZarnEmitter *builder, uint32 count);
void ZarnEmit_SetPixelCenter(ZarnEmitter *builder, uint32 center);
void ZarnEmit_SetFSKind(ZarnEmitter *builder, uint32 kind);
void ZarnEmit_SetInputControlPointCount(ZarnEmitter *builder, uint32 count);
void ZarnEmit_SetOutputControlPointCount(ZarnEmitter *builder, uint32 count);
void ZarnEmit_SetTessDomain(ZarnEmitter *builder, uint32 domain);
void ZarnEmit_SetTessPartitioning(ZarnEmitter *builder, uint32 partitioning);
void ZarnEmit_SetTessOutputPrimitive(ZarnEmitter *builder, uint32 primitive);
void ZarnEmit_SetMaxTessFactor(ZarnEmitter *builder, float factor);
void ZarnEmit_SetForkInstanceCount(ZarnEmitter *builder, uint32 count);
void ZarnEmit_SetJoinInstanceCount(ZarnEmitter *builder, uint32 count);
void ZarnEmit_SetGSInstanceCount(ZarnEmitter *builder, uint32 count);
/* At most 16 per section. */
void ZarnEmit_AddIndexRange(ZarnEmitter *builder, uint32 file, uint32 mask,
                            uint32 first, uint32 count);
void ZarnEmit_AddIndexRangeEx(ZarnEmitter *builder, uint32 file, uint32 mask,
                              uint32 first, uint32 outer, uint32 count);

/* Several entries may share a register with disjoint masks from now on. */
void ZarnEmit_EnablePackedRegisters(ZarnEmitter *builder);


/* State references and guest constants. */

ZarnOperand ZarnEmit_StateRefDerived(ZarnEmitter *builder, uint32 item);
ZarnOperand ZarnEmit_StateRefCombiner(ZarnEmitter *builder, uint32 item, uint32 stage);
ZarnOperand ZarnEmit_StateRefMatrix(ZarnEmitter *builder, uint32 item, uint32 row);
ZarnOperand ZarnEmit_StateRefLight(ZarnEmitter *builder, uint32 item, uint32 light);
/* Bank 0 float, 1 boolean, 2 integer. */
ZarnOperand ZarnEmit_VSConstOperand(ZarnEmitter *builder, uint32 bank, uint32 reg);
ZarnOperand ZarnEmit_PSConstOperand(ZarnEmitter *builder, uint32 bank, uint32 reg);
/* n consecutive float constants from reg (at least one). */
void ZarnEmit_MarkVSConstRange(ZarnEmitter *builder, uint32 reg, uint32 n);
/* A float constant the guest's program defines itself; registers 0-255. */
void ZarnEmit_DefineFloatConst(ZarnEmitter *builder, uint32 reg, const float value[4]);



/*
 * Convenience emitters: one call per instruction shape. Each emits one
 * whole instruction through ZarnEmit_Instruction, so the instruction
 * saturates when its destination does and tests non-zero when its first
 * source does, and carries no extension words.
 */

/* The operand with all four selectors set to its own c-th selector (c 0-3). */
static inline ZarnOperand
ZarnOperand_Replicate(ZarnOperand operand, uint32 c)
{
   uint32 selector = (uint32)operand.swizzle >> (2 * (c & 3u)) & 3u;
   operand.swizzle = (uint8)(selector * 0x55u);
   return operand;
}

/* One float immediate, read in all four lanes. */
static inline ZarnOperand
ZarnEmit_ImmFloat1(ZarnEmitter *builder, float value)
{
   return ZarnEmit_ImmFloat(builder, &value, 1);
}

/* One float immediate given by its bit pattern. */
static inline ZarnOperand
ZarnEmit_ImmFloatBits(ZarnEmitter *builder, uint32 bits)
{
   float value;
   memcpy(&value, &bits, sizeof value);
   return ZarnEmit_ImmFloat(builder, &value, 1);
}

/* The source with its test-non-zero bit set (nonZero) or cleared. */
static inline ZarnOperand
ZarnOperand_WithTest(ZarnOperand operand, int nonZero)
{
   operand.modifiers = (uint8)(nonZero ? operand.modifiers | ZARN_MOD_TEST_NONZERO
                                       : operand.modifiers & ~ZARN_MOD_TEST_NONZERO);
   return operand;
}

/* A fresh TEMP register: mask xyzw, identity swizzle, no modifiers. */
static inline ZarnOperand
ZarnEmit_NewTemp(ZarnEmitter *builder)
{
   ZarnOperand temp;
   memset(&temp, 0, sizeof temp);
   temp.swizzle = ZARN_SWIZZLE_IDENTITY;
   temp.file = (uint8)(ZARN_FILE_TEMP | ZARN_OPERAND_INDICES(1));
   temp.modifiers = ZARN_MOD_MASK;
   temp.index0 = ZarnEmit_AllocTemps(builder, 1);
   return temp;
}

static inline void
ZarnEmitOne(ZarnEmitter *builder, uint32 opcode, ZarnOperand dst,
            uint32 srcCount, const ZarnOperand *srcs)
{
   ZarnInstructionExt ext;
   memset(&ext, 0, sizeof ext);
   ZarnEmit_Instruction(builder, opcode, 1, &dst, srcCount, srcs, ext);
}

static inline void
ZarnEmit_Mov(ZarnEmitter *builder, ZarnOperand dst, ZarnOperand src)
{
   ZarnEmitOne(builder, ZARN_OP_MOV, dst, 1, &src);
}

/* dst = a * b + c */
static inline void
ZarnEmit_Mad(ZarnEmitter *builder, ZarnOperand dst, ZarnOperand a,
             ZarnOperand b, ZarnOperand c)
{
   ZarnOperand srcs[3] = { a, b, c };
   ZarnEmitOne(builder, ZARN_OP_MAD, dst, 3, srcs);
}

static inline void
ZarnEmit_And(ZarnEmitter *builder, ZarnOperand dst, ZarnOperand a, ZarnOperand b)
{
   ZarnOperand srcs[2] = { a, b };
   ZarnEmitOne(builder, ZARN_OP_AND, dst, 2, srcs);
}

/* dst = a - b, as ADD with b's negation flipped. */
static inline void
ZarnEmit_Sub(ZarnEmitter *builder, ZarnOperand dst, ZarnOperand a, ZarnOperand b)
{
   b.modifiers ^= ZARN_MOD_NEGATE;
   ZarnOperand srcs[2] = { a, b };
   ZarnEmitOne(builder, ZARN_OP_ADD, dst, 2, srcs);
}

static inline void
ZarnEmitTwo(ZarnEmitter *builder, uint32 opcode, ZarnOperand dst, ZarnOperand a,
            ZarnOperand b)
{
   ZarnOperand srcs[2] = { a, b };
   ZarnEmitOne(builder, opcode, dst, 2, srcs);
}

static inline void
ZarnEmit_Rcp(ZarnEmitter *builder, ZarnOperand dst, ZarnOperand src)
{
   ZarnEmitOne(builder, ZARN_OP_RCP, dst, 1, &src);
}

static inline void
ZarnEmit_Ex2(ZarnEmitter *builder, ZarnOperand dst, ZarnOperand src)
{
   ZarnEmitOne(builder, ZARN_OP_EX2, dst, 1, &src);
}

static inline void
ZarnEmit_Mul(ZarnEmitter *builder, ZarnOperand dst, ZarnOperand a, ZarnOperand b)
{
   ZarnEmitTwo(builder, ZARN_OP_MUL, dst, a, b);
}

/* All ones where a < b, 0 elsewhere. */
static inline void
ZarnEmit_Lt(ZarnEmitter *builder, ZarnOperand dst, ZarnOperand a, ZarnOperand b)
{
   ZarnEmitTwo(builder, ZARN_OP_LT, dst, a, b);
}

static inline void
ZarnEmit_Dp3(ZarnEmitter *builder, ZarnOperand dst, ZarnOperand a, ZarnOperand b)
{
   ZarnEmitTwo(builder, ZARN_OP_DP3, dst, a, b);
}

static inline void
ZarnEmit_Div(ZarnEmitter *builder, ZarnOperand dst, ZarnOperand a, ZarnOperand b)
{
   ZarnEmitTwo(builder, ZARN_OP_DIV, dst, a, b);
}

/* dst = condition != 0 ? a : b, per component. */
static inline void
ZarnEmit_Movc(ZarnEmitter *builder, ZarnOperand dst, ZarnOperand condition,
              ZarnOperand a, ZarnOperand b)
{
   ZarnOperand srcs[3] = { condition, a, b };
   ZarnEmitOne(builder, ZARN_OP_MOVC, dst, 3, srcs);
}

/* The empty operand: file NULL without an index, mask xyzw, identity swizzle. */
static inline ZarnOperand
ZarnEmit_NullOperand(void)
{
   ZarnOperand none;
   memset(&none, 0, sizeof none);
   none.swizzle = ZARN_SWIZZLE_IDENTITY;
   none.file = (uint8)ZARN_FILE_NULL;
   none.modifiers = ZARN_MOD_MASK;
   return none;
}

/*
 * SAMPLE dst, coord, RES[n], sampler, n the sampler's register. Resource
 * n is declared with the dimension and FLOAT returns unless it already is.
 */
static inline void
ZarnEmit_Sample(ZarnEmitter *builder, uint32 dimension, ZarnOperand dst,
                ZarnOperand coord, ZarnOperand sampler)
{
   ZarnOperand res = ZarnEmit_DeclareResource(builder, sampler.index0, dimension,
                                              ZARN_RETURN_FLOAT, ZARN_RETURN_FLOAT,
                                              ZARN_RETURN_FLOAT, ZARN_RETURN_FLOAT, 0);
   ZarnOperand srcs[3] = { coord, res, sampler };
   ZarnEmitOne(builder, ZARN_OP_SAMPLE, dst, 3, srcs);
}

static inline void
ZarnEmit_End(ZarnEmitter *builder)
{
   ZarnInstructionExt ext;
   memset(&ext, 0, sizeof ext);
   ZarnEmit_Instruction(builder, ZARN_OP_END, 0, NULL, 0, NULL, ext);
}

#ifdef __cplusplus
}
#endif

#endif /* ZARN_EMIT_H */
