/*
 * shaderTransInst.cpp --
 *
 *    The SM1-3 instructions that every translator shares: the scratch
 *    temporaries and loop blocks of the translation context, and the
 *    instructions that need a short sequence of the intermediate form (the
 *    guarded scalars, cross product, sincos, dst, the matrix family,
 *    comparisons, flow control, texkill and the texture loads).
 *
 *    Notation in the comments: s.yzxx is s with its swizzle composed (the
 *    new lane x reads what s's lane y read, and so on); d.xz is d with its
 *    write mask limited to x and z.
 */

#include <bit>
#include <initializer_list>

#include "shaderTransInstInt.h"

namespace {

using shaderTransSM3::AbsoluteOf;
using shaderTransSM3::MaskOf;
using shaderTransSM3::Negated;

constexpr uint32 kFltMaxBits = 0x7F7FFFFFu;
constexpr uint32 kNegFltMaxBits = 0xFF7FFFFFu;
constexpr uint32 kX = 1u, kY = 2u, kZ = 4u, kW = 8u;

/* A source's selector of lane i, whatever its replicate bit says. */
uint32
Selector(const ZarnOperand &op, uint32 lane)
{
   uint32 swizzle = (op.single & 1) != 0 ? (op.swizzle & 3u) * 0x55u : op.swizzle;
   return (swizzle >> (2 * lane)) & 3u;
}


/* op with its swizzle composed: the new lane i reads what lane ln read. */
ZarnOperand
Swizzle(ZarnOperand op, uint32 l0, uint32 l1, uint32 l2, uint32 l3)
{
   ZarnOperand r = op;
   r.swizzle = ZARN_SWIZZLE(Selector(op, l0), Selector(op, l1), Selector(op, l2),
                            Selector(op, l3));
   r.single = 0;
   return r;
}


ZarnOperand
Replicate(ZarnOperand op, uint32 lane)
{
   return Swizzle(op, lane, lane, lane, lane);
}


/* The destination with its write mask intersected with mask. */
ZarnOperand
Masked(ZarnOperand op, uint32 mask)
{
   op.modifiers = uint8((op.modifiers & ~ZARN_MOD_MASK) | (op.modifiers & mask & ZARN_MOD_MASK));
   return op;
}


ZarnOperand
Int(ZarnEmitter *builder, uint32 value)
{
   return ZarnEmit_ImmInt(builder, &value, 1);
}


bool
IsAllocated(const ZarnOperand &op)
{
   return ZARN_OPERAND_FILE(op.file) == ZARN_FILE_TEMP;
}


void
EnsureTemp(ZarnEmitter *builder, ZarnOperand *op)
{
   if (!IsAllocated(*op)) {
      *op = ZarnEmit_NewTemp(builder);
   }
}


/* One instruction: saturate from the destination, the test sense from the first source. */
void
Emit(ZarnEmitter *builder, uint32 opcode, const ZarnOperand *dst,
     std::initializer_list<ZarnOperand> srcs)
{
   ZarnEmit_Instruction(builder, opcode, dst != nullptr ? 1 : 0, dst, uint32(srcs.size()),
                        srcs.begin(), ZarnInstructionExt{});
}


void
Emit(ZarnEmitter *builder, uint32 opcode, ZarnOperand dst, std::initializer_list<ZarnOperand> srcs)
{
   Emit(builder, opcode, &dst, srcs);
}


/* The source's x selector, or its w selector, in all four lanes. */
ZarnOperand
ScalarSource(ZarnOperand src, Bool useLaneW)
{
   return Replicate(src, useLaneW ? 3 : 0);
}


/*
 * op t1, s; EQ t2, s, 0.0; MOVC d, t2, guard, t1: the guard where the
 * source is zero (either sign), the operation's result elsewhere.
 */
void
GuardedScalar(ShaderTransContext *ctx, uint32 opcode, uint32 tempMask, ZarnOperand dst,
              ZarnOperand s, uint32 guardBits)
{
   ZarnEmitter *b = ctx->builder;
   ZarnOperand t1 = ShaderTransInst_GetTemp(ctx);
   ZarnOperand t2 = ShaderTransInst_GetTemp(ctx);
   Emit(b, opcode, Masked(t1, tempMask), { s });
   Emit(b, ZARN_OP_EQ, Masked(t2, tempMask), { s, ZarnEmit_ImmFloat1(b, 0.0f) });
   Emit(b, ZARN_OP_MOVC, dst, { t2, ZarnEmit_ImmFloatBits(b, guardBits), t1 });
}

} // namespace


/* Scratch temporaries. */

ZarnOperand
ShaderTransInst_GetTemp(ShaderTransContext *ctx)
{
   if (ctx->tempCursor >= SHADER_TRANS_TEMP_COUNT) {
      return ctx->temps[SHADER_TRANS_TEMP_COUNT - 1];
   }
   ZarnOperand *slot = &ctx->temps[ctx->tempCursor++];
   EnsureTemp(ctx->builder, slot);
   return *slot;
}


void
ShaderTransInst_ResetTemps(ShaderTransContext *ctx)
{
   ctx->tempCursor = 0;
}


/* Loops and aL. */

Bool
ShaderTransInst_BeginLoop(ShaderTransLoopState *loop, ZarnEmitter *builder,
                          uint32 firstRegisterType, uint32 firstRegisterNumber,
                          Bool isLoop, ZarnOperand source)
{
   if (loop->depth >= SHADER_TRANS_MAX_LOOP_DEPTH) {
      return FALSE;
   }
   if (isLoop && (firstRegisterType != SHADER_TRANS_REG_LOOP || firstRegisterNumber != 0)) {
      return FALSE;
   }
   ShaderTransLoop *entry = &loop->loops[loop->depth++];
   EnsureTemp(builder, &entry->counter);
   entry->source = source;
   entry->isLoop = isLoop ? 1 : 0;
   ZarnOperand counter = entry->counter;

   /* counter.x counts the passes down, counter.y carries aL. */
   Emit(builder, ZARN_OP_MOV, Masked(counter, isLoop ? kX | kY : kX), { source });
   Emit(builder, ZARN_OP_BGNLOOP, nullptr, {});
   /* The count is tested before each pass: a count of 0 runs none. */
   Emit(builder, ZARN_OP_UIF, nullptr, { ZarnOperand_WithTest(Replicate(counter, 0), false) });
   Emit(builder, ZARN_OP_BRK, nullptr, {});
   Emit(builder, ZARN_OP_ENDIF, nullptr, {});
   Emit(builder, ZARN_OP_UADD, Masked(counter, kX), { counter, Int(builder, 0xFFFFFFFFu) });
   loop->loopRegisterValid = 0;
   return TRUE;
}


Bool
ShaderTransInst_EndLoop(ShaderTransLoopState *loop, ZarnEmitter *builder, Bool isLoop)
{
   if (loop->depth == 0) {
      return FALSE;
   }
   ShaderTransLoop *entry = &loop->loops[--loop->depth];
   if (entry->isLoop != (isLoop ? 1 : 0)) {
      return FALSE;
   }
   if (isLoop) {
      Emit(builder, ZARN_OP_UADD, Masked(entry->counter, kY),
           { entry->counter, Replicate(entry->source, 2) });
   }
   Emit(builder, ZARN_OP_ENDLOOP, nullptr, {});
   loop->loopRegisterValid = 0;
   /* The next block at this depth takes a register of its own. */
   entry->counter = ZarnEmit_NullOperand();
   return TRUE;
}


ZarnOperand
ShaderTransInst_GetLoopRegister(ShaderTransLoopState *loop, ZarnEmitter *builder)
{
   EnsureTemp(builder, &loop->loopRegister);
   if (!loop->loopRegisterValid && loop->depth != 0) {
      Emit(builder, ZARN_OP_MOV, Masked(loop->loopRegister, kX),
           { Replicate(loop->loops[loop->depth - 1].counter, 1) });
      loop->loopRegisterValid = 1;
   }
   return Masked(Replicate(loop->loopRegister, 0), kX);
}


void
ShaderTransInst_InvalidateLoopRegister(ShaderTransLoopState *loop)
{
   loop->loopRegisterValid = 0;
}


void
ShaderTransInst_PredicatedWrite(ShaderTransContext *ctx, ZarnOperand predicate,
                                uint32 predicateToken, ZarnOperand dst, ZarnOperand t)
{
   ZarnEmitter *b = ctx->builder;
   uint32 swizzle = (predicateToken >> 16) & 0xFFu;
   bool negated = ((predicateToken >> 24) & 0xFu) == 13;
   uint32 mask = dst.modifiers & ZARN_MOD_MASK;
   for (uint32 c = 0; c < 4; c++) {
      uint32 lanes = 0;
      for (uint32 lane = 0; lane < 4; lane++) {
         if ((mask & (1u << lane)) != 0 && ((swizzle >> (2 * lane)) & 3u) == c) {
            lanes |= 1u << lane;
         }
      }
      if (lanes == 0) {
         continue;
      }
      Emit(b, ZARN_OP_UIF, nullptr, { ZarnOperand_WithTest(Replicate(predicate, c), !negated) });
      Emit(b, ZARN_OP_MOV, Masked(dst, lanes), { t });
      Emit(b, ZARN_OP_ENDIF, nullptr, {});
   }
   ZarnEmit_FreeTemp(b, t);
}


/* Arithmetic. */

void
ShaderTransInst_TranslateRcp(ShaderTransContext *ctx, Bool useLaneW, ZarnOperand dst,
                             ZarnOperand src)
{
   /* The source keeps its modifiers: rcp of -0 is guarded like 0. */
   GuardedScalar(ctx, ZARN_OP_RCP, MaskOf(dst), dst, ScalarSource(src, useLaneW), kFltMaxBits);
}


void
ShaderTransInst_TranslateRsq(ShaderTransContext *ctx, Bool useLaneW, ZarnOperand dst,
                             ZarnOperand src)
{
   GuardedScalar(ctx, ZARN_OP_RSQ, ZARN_MOD_MASK, dst, AbsoluteOf(ScalarSource(src, useLaneW)),
                 kFltMaxBits);
}


void
ShaderTransInst_TranslateLog(ShaderTransContext *ctx, Bool useLaneW, ZarnOperand dst,
                             ZarnOperand src)
{
   GuardedScalar(ctx, ZARN_OP_LG2, ZARN_MOD_MASK, dst, AbsoluteOf(ScalarSource(src, useLaneW)),
                 kNegFltMaxBits);
}


void
ShaderTransInst_TranslateNrm(ShaderTransContext *ctx, ZarnOperand dst, ZarnOperand src)
{
   ZarnEmitter *b = ctx->builder;
   ZarnOperand t = ShaderTransInst_GetTemp(ctx);
   Emit(b, ZARN_OP_DP3, Masked(t, kW), { src, src });
   Emit(b, ZARN_OP_RSQ, Masked(t, kW), { Replicate(t, 3) });
   Emit(b, ZARN_OP_MUL, dst, { Replicate(t, 3), src });
}


void
ShaderTransInst_TranslateCrs(ShaderTransContext *ctx, ZarnOperand dst, const ZarnOperand *srcs)
{
   ZarnEmitter *b = ctx->builder;
   uint32 xyz = MaskOf(dst) & (kX | kY | kZ);
   if (xyz != 0) {
      /* d.xyz = src0.yzx * src1.zxy - src0.zxy * src1.yzx */
      ZarnOperand t = ShaderTransInst_GetTemp(ctx);
      Emit(b, ZARN_OP_MUL, Masked(t, xyz), { Swizzle(srcs[0], 2, 0, 1, 1), Swizzle(srcs[1], 1, 2, 0, 0) });
      Emit(b, ZARN_OP_MAD, Masked(dst, xyz),
           { Swizzle(srcs[0], 1, 2, 0, 0), Swizzle(srcs[1], 2, 0, 1, 1), Negated(t) });
   }
   if ((MaskOf(dst) & kW) != 0) {
      Emit(b, ZARN_OP_MOV, Masked(dst, kW), { ZarnEmit_ImmFloat1(b, 1.0f) });
   }
}


void
ShaderTransInst_TranslateSincos(ShaderTransContext *ctx, ZarnOperand dst, ZarnOperand src)
{
   ZarnEmitter *b = ctx->builder;
   uint32 mask = MaskOf(dst);
   if ((mask & (kX | kY)) != 0) {
      ZarnOperand none = ZarnEmit_NullOperand();
      ZarnOperand sine = (mask & kY) != 0 ? Masked(dst, kY) : none;
      ZarnOperand cosine = (mask & kX) != 0 ? Masked(dst, kX) : none;
      /*
       * The destination's saturate goes on the instruction also when it
       * writes only the cosine, whose destination is the second one.
       */
      uint32 token = ZarnEmit_BeginInstruction(b, ZARN_OP_SINCOS,
                                               (dst.modifiers & ZARN_MOD_SATURATE) != 0,
                                               (src.modifiers & ZARN_MOD_TEST_NONZERO) != 0,
                                               2, 1, ZarnInstructionExt{});
      ZarnEmit_DstOperand(b, sine);
      ZarnEmit_DstOperand(b, cosine);
      ZarnEmit_SrcOperand(b, Replicate(src, 0));
      ZarnEmit_EndInstruction(b, token);
   }
   if ((mask & kZ) != 0) {
      Emit(b, ZARN_OP_MOV, Masked(dst, kZ), { ZarnEmit_ImmFloat1(b, 0.0f) });
   }
   if ((mask & kW) != 0) {
      Emit(b, ZARN_OP_MOV, Masked(dst, kW), { ZarnEmit_ImmFloat1(b, 1.0f) });
   }
}


void
ShaderTransInst_TranslateDst(ShaderTransContext *ctx, ZarnOperand dst, ZarnOperand src0,
                             ZarnOperand src1)
{
   ZarnEmitter *b = ctx->builder;
   uint32 mask = MaskOf(dst);
   uint32 yzw = mask & (kY | kZ | kW);
   if (yzw != 0) {
      /* (1, src0.y * src1.y, src0.z, src1.w) */
      ZarnOperand t = ShaderTransInst_GetTemp(ctx);
      if ((mask & kY) != 0) {
         Emit(b, ZARN_OP_MUL, Masked(t, kY), { Replicate(src0, 1), Replicate(src1, 1) });
      }
      if ((mask & kZ) != 0) {
         Emit(b, ZARN_OP_MOV, Masked(t, kZ), { Replicate(src0, 2) });
      }
      if ((mask & kW) != 0) {
         Emit(b, ZARN_OP_MOV, Masked(t, kW), { Replicate(src1, 3) });
      }
      Emit(b, ZARN_OP_MOV, Masked(dst, yzw), { t });
   }
   if ((mask & kX) != 0) {
      Emit(b, ZARN_OP_MOV, Masked(dst, kX), { ZarnEmit_ImmFloat1(b, 1.0f) });
   }
}


void
ShaderTransInst_TranslateMatrix(ShaderTransContext *ctx, uint32 componentCount,
                                uint32 rowCount, const ZarnOperand *rows, ZarnOperand dst,
                                ZarnOperand src0)
{
   uint32 opcode = componentCount == 4 ? ZARN_OP_DP4 : ZARN_OP_DP3;
   for (uint32 i = 0; i < rowCount && i < 4; i++) {
      if ((MaskOf(dst) & (1u << i)) != 0) {
         Emit(ctx->builder, opcode, Masked(dst, 1u << i), { src0, rows[i] });
      }
   }
}


void
ShaderTransInst_EmitCompare(ShaderTransContext *ctx, uint32 instructionToken,
                            const ZarnOperand *srcs, ZarnOperand dst)
{
   /* By the comparison code: the opcode, and whether the sources swap. */
   static const struct {
      uint32 opcode;
      bool swap;
   } kCompare[8] = {
      { ZARN_OP_LT, false }, /* not defined */
      { ZARN_OP_LT, true },  /* greater: src1 < src0 */
      { ZARN_OP_EQ, false },
      { ZARN_OP_GE, false },
      { ZARN_OP_LT, false },
      { ZARN_OP_NE, false },
      { ZARN_OP_GE, true },  /* less or equal: src1 >= src0 */
      { ZARN_OP_LT, false }, /* not defined */
   };
   const auto &row = kCompare[(instructionToken >> 16) & 7u];
   Emit(ctx->builder, row.opcode, dst,
        { srcs[row.swap ? 1 : 0], srcs[row.swap ? 0 : 1] });
}


/* Flow control. */

void
ShaderTransInst_TranslateIf(ShaderTransContext *ctx, uint32 registerToken, ZarnOperand src)
{
   bool predicate = ShaderTransInst_RegisterType(registerToken) == SHADER_TRANS_REG_PREDICATE;
   Emit(ctx->builder, predicate ? ZARN_OP_UIF : ZARN_OP_IF, nullptr, { Replicate(src, 0) });
}


void
ShaderTransInst_TranslateIfc(ShaderTransContext *ctx, uint32 instructionToken,
                             const ZarnOperand *srcs)
{
   ZarnOperand t = ShaderTransInst_GetTemp(ctx);
   ShaderTransInst_EmitCompare(ctx, instructionToken, srcs, t);
   Emit(ctx->builder, ZARN_OP_UIF, nullptr, { ZarnOperand_WithTest(Replicate(t, 0), true) });
}


void
ShaderTransInst_TranslateBreakc(ShaderTransContext *ctx, uint32 instructionToken,
                                const ZarnOperand *srcs)
{
   ShaderTransInst_TranslateIfc(ctx, instructionToken, srcs);
   Emit(ctx->builder, ZARN_OP_BRK, nullptr, {});
   Emit(ctx->builder, ZARN_OP_ENDIF, nullptr, {});
}


void
ShaderTransInst_TranslateBreakp(ShaderTransContext *ctx, ZarnOperand src)
{
   Emit(ctx->builder, ZARN_OP_UIF, nullptr, { src });
   Emit(ctx->builder, ZARN_OP_BRK, nullptr, {});
   Emit(ctx->builder, ZARN_OP_ENDIF, nullptr, {});
}


Bool
ShaderTransInst_TranslateCall(ShaderTransContext *ctx, uint32 labelToken)
{
   if (ShaderTransInst_RegisterType(labelToken) != SHADER_TRANS_REG_LABEL) {
      return FALSE;
   }
   ZarnEmitter *b = ctx->builder;
   /* The subroutine reads the copy of aL that is current here. */
   ShaderTransInst_GetLoopRegister(&ctx->loop, b);
   uint32 token = ZarnEmit_BeginInstruction(b, ZARN_OP_CAL, FALSE, FALSE, 0, 0,
                                            ZarnInstructionExt{});
   ZarnEmit_LabelReference(b, token, ShaderTransInst_RegisterNumber(labelToken));
   ZarnEmit_EndInstruction(b, token);
   ShaderTransInst_InvalidateLoopRegister(&ctx->loop);
   return TRUE;
}


Bool
ShaderTransInst_TranslateCallnz(ShaderTransContext *ctx, uint32 labelToken,
                                uint32 conditionToken, ZarnOperand condition)
{
   ShaderTransInst_TranslateIf(ctx, conditionToken, condition);
   if (!ShaderTransInst_TranslateCall(ctx, labelToken)) {
      return FALSE;
   }
   Emit(ctx->builder, ZARN_OP_ENDIF, nullptr, {});
   return TRUE;
}


Bool
ShaderTransInst_TranslateLabel(ShaderTransContext *ctx, const SVGA3dShaderInstruction *instruction)
{
   ZarnEmitter *b = ctx->builder;
   uint32 label =
      ShaderTransInst_RegisterNumber(instruction->tokens[SVGA3D_SHADER_TOKEN_SRC(0)]);
   if (!ZarnEmit_DefineLabel(b, label)) {
      return FALSE;
   }
   Emit(b, ZARN_OP_BGNSUB, nullptr, { Int(b, 0) });
   ctx->inSubroutine = 1;
   return TRUE;
}


void
ShaderTransInst_TranslateTexkill(ShaderTransContext *ctx, uint32 mask, ZarnOperand src)
{
   ZarnEmitter *b = ctx->builder;
   /* Each source component is tested once. */
   uint32 tested = 0;
   for (uint32 lane = 0; lane < 4; lane++) {
      if ((mask & (1u << lane)) == 0) {
         continue;
      }
      bool repeated = false;
      for (uint32 earlier = 0; earlier < lane; earlier++) {
         repeated |= (tested & (1u << earlier)) != 0 && Selector(src, earlier) == Selector(src, lane);
      }
      tested |= repeated ? 0 : 1u << lane;
   }
   if (tested == 0) {
      return;
   }
   ZarnOperand t = ShaderTransInst_GetTemp(ctx);
   Emit(b, ZARN_OP_LT, Masked(t, tested), { src, ZarnEmit_ImmFloat1(b, 0.0f) });

   /* Fold the lanes' results into lane f. */
   uint32 f = 0;
   if (tested == ZARN_MOD_MASK) {
      Emit(b, ZARN_OP_OR, Masked(t, kX | kY), { t, Swizzle(t, 2, 3, 3, 3) });
      Emit(b, ZARN_OP_OR, Masked(t, kX), { t, Replicate(t, 1) });
   } else {
      f = uint32(__builtin_ctz(tested));
      for (uint32 k = f + 1; k < 4; k++) {
         if ((tested & (1u << k)) != 0) {
            Emit(b, ZARN_OP_OR, Masked(t, 1u << f), { Replicate(t, f), Replicate(t, k) });
         }
      }
   }
   Emit(b, ZARN_OP_DISCARDC, nullptr, { ZarnOperand_WithTest(Replicate(t, f), true) });
}


void
ShaderTransInst_TranslateTexLoad(ShaderTransContext *ctx, uint32 opcode, uint32 control,
                                 uint32 dimension, Bool compare, const ZarnOperand *srcs,
                                 ZarnOperand dst)
{
   ZarnEmitter *b = ctx->builder;
   ZarnOperand coord = srcs[0];
   const ZarnOperand &smp = srcs[1];

   /*
    * The sampler's swizzle picks the result's components; a comparison
    * gives one value, which its x selector spreads.
    */
   ZarnOperand res = ZarnEmit_DeclareResource(b, smp.index0, dimension, ZARN_RETURN_FLOAT,
                                              ZARN_RETURN_FLOAT, ZARN_RETURN_FLOAT,
                                              ZARN_RETURN_FLOAT, 0);
   ZarnOperand selectors = compare ? Replicate(smp, 0) : Swizzle(smp, 0, 1, 2, 3);
   res.swizzle = selectors.swizzle;
   ZarnOperand sampler = smp;
   sampler.swizzle = ZARN_SWIZZLE_IDENTITY;
   sampler.single = 0;

   if (opcode == SHADER_TRANS_OP_TEXLD && control == SHADER_TRANS_TEXLD_PROJECTIVE) {
      /* Divide by w first; the reference of a comparison too. */
      ZarnOperand t = ShaderTransInst_GetTemp(ctx);
      Emit(b, ZARN_OP_RCP, Masked(t, kW), { Replicate(coord, 3) });
      Emit(b, ZARN_OP_MUL, Masked(t, kX | kY | kZ), { Replicate(t, 3), coord });
      coord = t;
   }

   if (compare) {
      uint32 op = opcode == SHADER_TRANS_OP_TEXLD ? ZARN_OP_SAMPLE_C : ZARN_OP_SAMPLE_C_LZ;
      Emit(b, op, dst, { coord, res, sampler, Replicate(coord, 2) });
   } else if (opcode == SHADER_TRANS_OP_TEXLDD) {
      Emit(b, ZARN_OP_SAMPLE_D, dst, { coord, res, sampler, srcs[2], srcs[3] });
   } else if (opcode == SHADER_TRANS_OP_TEXLDL) {
      Emit(b, ZARN_OP_SAMPLE_L, dst, { coord, res, sampler, Replicate(coord, 3) });
   } else if (control == SHADER_TRANS_TEXLD_BIAS) {
      Emit(b, ZARN_OP_SAMPLE_B, dst, { coord, res, sampler, Replicate(coord, 3) });
   } else {
      Emit(b, ZARN_OP_SAMPLE, dst, { coord, res, sampler });
   }
}


uint32
ShaderTransInst_TextureTypeToDimension(uint32 textureType)
{
   switch (textureType) {
   case 2:
   case 5:
      return ZARN_DIM_2D;
   case 3:
      return ZARN_DIM_CUBE;
   case 4:
      return ZARN_DIM_3D;
   default:
      return ZARN_DIM_UNKNOWN;
   }
}


ShaderTransCommonResult
ShaderTransInst_TranslateCommon(ShaderTransContext *ctx, ShaderTransCondStack *nesting,
                                Bool useLaneW, const SVGA3dShaderInstruction *instruction,
                                const ZarnOperand *srcs, ZarnOperand dst)
{
   enum : uint32 {
      OP_SUB = 3, OP_RCP = 6, OP_RSQ = 7, OP_LOG = 15, OP_CALL = 25, OP_CALLNZ = 26,
      OP_LABEL = 30, OP_CRS = 33, OP_ABS = 35, OP_NRM = 36, OP_BREAK = 44, OP_BREAKC = 45,
      OP_SETP = 94, OP_BREAKP = 96,
   };
   ZarnEmitter *b = ctx->builder;
   const uint32 token = instruction->tokens[SVGA3D_SHADER_TOKEN_INSTRUCTION];
   const uint32 opcode = token & 0xFFFFu;
   const uint32 src0Token = instruction->tokens[SVGA3D_SHADER_TOKEN_SRC(0)];
   bool ok = true;
   switch (opcode) {
   case OP_SUB:
      Emit(b, ZARN_OP_ADD, dst, { srcs[0], Negated(srcs[1]) });
      break;
   case OP_ABS:
      Emit(b, ZARN_OP_MOV, dst, { AbsoluteOf(srcs[0]) });
      break;
   case OP_RCP:
      ShaderTransInst_TranslateRcp(ctx, useLaneW, dst, srcs[0]);
      break;
   case OP_RSQ:
      ShaderTransInst_TranslateRsq(ctx, useLaneW, dst, srcs[0]);
      break;
   case OP_LOG:
      ShaderTransInst_TranslateLog(ctx, useLaneW, dst, srcs[0]);
      break;
   case OP_CRS:
      ShaderTransInst_TranslateCrs(ctx, dst, srcs);
      break;
   case OP_NRM:
      ShaderTransInst_TranslateNrm(ctx, dst, srcs[0]);
      break;
   case SVGA3D_SHADER_OP_SINCOS:
      ShaderTransInst_TranslateSincos(ctx, dst, srcs[0]);
      break;
   case OP_SETP:
      ShaderTransInst_EmitCompare(ctx, token, srcs, dst);
      break;
   case OP_CALL:
      ok = ShaderTransInst_TranslateCall(ctx, src0Token);
      break;
   case OP_CALLNZ:
      ok = ShaderTransInst_TranslateCallnz(ctx, src0Token,
                                           instruction->tokens[SVGA3D_SHADER_TOKEN_SRC(1)],
                                           srcs[1]);
      break;
   case OP_LABEL:
      ok = ShaderTransInst_TranslateLabel(ctx, instruction);
      break;
   case SHADER_TRANS_OP_LOOP:
   case SHADER_TRANS_OP_REP: {
      bool isLoop = opcode == SHADER_TRANS_OP_LOOP;
      ok = ShaderTransCond_Push(nesting, opcode) &&
           ShaderTransInst_BeginLoop(&ctx->loop, b, ShaderTransInst_RegisterType(src0Token),
                                     ShaderTransInst_RegisterNumber(src0Token), isLoop,
                                     isLoop ? srcs[1] : srcs[0]);
      break;
   }
   case SHADER_TRANS_OP_ENDLOOP:
   case SHADER_TRANS_OP_ENDREP:
      ok = ShaderTransCond_Pop(nesting, opcode) &&
           ShaderTransInst_EndLoop(&ctx->loop, b, opcode == SHADER_TRANS_OP_ENDLOOP);
      break;
   case SHADER_TRANS_OP_IF:
      ok = ShaderTransCond_Push(nesting, opcode);
      if (ok) {
         ShaderTransInst_TranslateIf(ctx, src0Token, srcs[0]);
      }
      break;
   case SHADER_TRANS_OP_IFC:
      ok = ShaderTransCond_Push(nesting, opcode);
      if (ok) {
         ShaderTransInst_TranslateIfc(ctx, token, srcs);
      }
      break;
   case SHADER_TRANS_OP_ENDIF:
      ok = ShaderTransCond_Pop(nesting, opcode);
      if (ok) {
         Emit(b, ZARN_OP_ENDIF, nullptr, {});
      }
      break;
   case OP_BREAK:
      Emit(b, ZARN_OP_BRK, nullptr, {});
      break;
   case OP_BREAKC:
      ShaderTransInst_TranslateBreakc(ctx, token, srcs);
      break;
   case OP_BREAKP:
      ShaderTransInst_TranslateBreakp(ctx, srcs[0]);
      break;
   default:
      return SHADER_TRANS_NOT_COMMON;
   }
   return ok ? SHADER_TRANS_DONE : SHADER_TRANS_FAILED;
}
