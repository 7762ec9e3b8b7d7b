/*
 * shaderTransPS.cpp --
 *
 *    Translation of ps_2_0, ps_2_x and ps_3_0 pixel shaders into pixel
 *    programs of the intermediate form, in one pass over the tokens. Guest
 *    registers are bound at first use and kept in per-register caches;
 *    instructions with a one-to-one equivalent are emitted directly, the
 *    rest go to the shared SM1-3 layer. The fixed-function pixel steps
 *    that the keys ask for (alpha test, fog, sRGB output, colour keys)
 *    are appended on the colour output.
 *
 *    A false answer refuses the guest's shader; the caller destroys the
 *    half-built program. Nothing is logged.
 */

#include <cstring>
#include <initializer_list>

#include "shaderDump.h"
#include "shaderTrans.h"
#include "shaderTransInstInt.h"
#include "stateFFP.h"
#include "zarnParse.h"

namespace {

constexpr uint32 kVersionPS20 = 0xFFFF0200u;
constexpr uint32 kVersionPS2X = 0xFFFF0201u;
constexpr uint32 kVersionPS30 = 0xFFFF0300u;

/* SM1-3 register types read here beside those of the shared layer. */
enum : uint32 {
   REG_TEMP = 0, REG_INPUT = 1, REG_CONST = 2, REG_TEXTURE = 3, REG_CONSTINT = 7,
   REG_COLOROUT = 8, REG_DEPTHOUT = 9, REG_SAMPLER = 10, REG_CONSTBOOL = 14,
   REG_MISC = 17,
};

/* SM1-3 opcodes translated by hand. */
enum : uint32 {
   OP_NOP = 0, OP_SUB = 3, OP_RCP = 6, OP_RSQ = 7, OP_LOG = 15, OP_M4X4 = 20,
   OP_M3X2 = 24, OP_CALL = 25, OP_CALLNZ = 26, OP_RET = 28, OP_LABEL = 30,
   OP_CRS = 33, OP_ABS = 35, OP_NRM = 36, OP_BREAK = 44, OP_BREAKC = 45,
   OP_POW = 32, OP_TEXKILL = 65, OP_CMP = 88, OP_DP2ADD = 90, OP_SETP = 94, OP_BREAKP = 96,
};

/* Source modifiers of a source token, bits 24-27. */
enum : uint32 { SRC_NEGATE = 1, SRC_ABS = 11, SRC_ABS_NEGATE = 12, SRC_NOT = 13 };

constexpr uint32 kInputVPos = 10, kInputVFace = 11;

struct ShaderTransPSState {
   ShaderTransContext ctx;
   ShaderTransCondStack condStack;
   ZarnEmitter *builder;
   const StateFFPPSKey *psKey;
   uint8 faceAsFloat;
   SVGA3dShaderTokenReader reader;
   ZarnOperand inputs[12];
   ZarnOperand colorOutputs[4];
   ZarnOperand depthOutput;
   ZarnOperand floatConsts[256];
   ZarnOperand definedConsts[256];
   ZarnOperand boolConsts[16];
   ZarnOperand intConsts[16];
   ZarnOperand temps[32];
   ZarnOperand predicate;
   ZarnOperand samplers[16];
   uint32 samplerDimension[16];
   uint32 samplerCompare[16];
};

bool
IsEmpty(const ZarnOperand &op)
{
   return ZARN_OPERAND_FILE(op.file) == ZARN_FILE_NULL;
}


bool
IsPS30(const ShaderTransPSState *s)
{
   return s->reader.versionToken == kVersionPS30;
}


uint32
RegType(uint32 token)
{
   return ShaderTransInst_RegisterType(token);
}


uint32
RegNumber(uint32 token)
{
   return ShaderTransInst_RegisterNumber(token);
}


/* The operand with its swizzle composed: new lane i reads the lane that selector i names. */
ZarnOperand
Swizzled(ZarnOperand op, uint32 swizzle)
{
   uint32 composed = 0;
   for (uint32 lane = 0; lane < 4; lane++) {
      uint32 selector = (swizzle >> (2 * lane)) & 3u;
      composed |= ((uint32(op.swizzle) >> (2 * selector)) & 3u) << (2 * lane);
   }
   op.swizzle = uint8(composed);
   return op;
}


ZarnOperand
Masked(ZarnOperand op, uint32 mask)
{
   op.modifiers = uint8((op.modifiers & ~ZARN_MOD_MASK) | (mask & ZARN_MOD_MASK));
   return op;
}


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


void
EmitBare(ZarnEmitter *builder, uint32 opcode)
{
   Emit(builder, opcode, nullptr, {});
}


ZarnOperand
NewTemp(ShaderTransPSState *s)
{
   return ZarnEmit_NewTemp(s->builder);
}


ZarnOperand
ShaderTransPSPredicateRegister(ShaderTransPSState *s)
{
   if (IsEmpty(s->predicate)) {
      s->predicate = NewTemp(s);
   }
   return s->predicate;
}


/* A cached entry, made by make on first use. */
template <typename Make>
ZarnOperand
Cached(ZarnOperand *entry, Make make)
{
   if (IsEmpty(*entry)) {
      *entry = make();
   }
   return *entry;
}


bool
ShaderTransPSRegisterOperand(ShaderTransPSState *s, uint32 type, uint32 number, ZarnOperand *out)
{
   ZarnEmitter *b = s->builder;
   switch (type) {
   case REG_TEMP:
      if (number >= 32) {
         return false;
      }
      *out = Cached(&s->temps[number], [s] { return NewTemp(s); });
      return true;
   case REG_INPUT:
      if (number >= (IsPS30(s) ? 10u : 2u) || IsEmpty(s->inputs[number])) {
         return false;
      }
      *out = s->inputs[number];
      return true;
   case REG_CONST:
      if (number >= 256) {
         return false;
      }
      *out = !IsEmpty(s->definedConsts[number])
                ? s->definedConsts[number]
                : Cached(&s->floatConsts[number],
                         [b, number] { return ZarnEmit_PSConstOperand(b, 0, number); });
      return true;
   case REG_TEXTURE:
      if (IsPS30(s) || number >= 8 || IsEmpty(s->inputs[number + 2])) {
         return false;
      }
      *out = s->inputs[number + 2];
      return true;
   case REG_CONSTINT:
      if (number >= 16) {
         return false;
      }
      *out = Cached(&s->intConsts[number], [b, number] { return ZarnEmit_PSConstOperand(b, 2, number); });
      return true;
   case REG_SAMPLER:
      if (number >= 16 || IsEmpty(s->samplers[number])) {
         return false;
      }
      *out = s->samplers[number];
      return true;
   case REG_CONSTBOOL:
      if (number >= 16) {
         return false;
      }
      *out = Cached(&s->boolConsts[number], [b, number] { return ZarnEmit_PSConstOperand(b, 1, number); });
      return true;
   case SHADER_TRANS_REG_LOOP:
      if (number != 0) {
         return false;
      }
      *out = ShaderTransInst_GetLoopRegister(&s->ctx.loop, b);
      return true;
   case REG_MISC: {
      uint32 entry = number == 0 ? kInputVPos : number == 1 ? kInputVFace : 0;
      if (entry == 0 || IsEmpty(s->inputs[entry])) {
         return false;
      }
      *out = entry == kInputVFace ? ZarnOperand_Replicate(s->inputs[entry], 0) : s->inputs[entry];
      return true;
   }
   case SHADER_TRANS_REG_LABEL:
      /* A placeholder: the label's number travels in the token. */
      *out = ZarnEmit_ImmFloat1(b, 0.0f);
      return true;
   case SHADER_TRANS_REG_PREDICATE:
      *out = ZarnOperand_WithTest(ShaderTransPSPredicateRegister(s), true);
      return true;
   default:
      return false;
   }
}


bool
ShaderTransPSSrcOperand(ShaderTransPSState *s, uint32 token, ZarnOperand *out)
{
   uint32 type = RegType(token);
   ZarnOperand op;
   if (!ShaderTransPSRegisterOperand(s, type, RegNumber(token), &op)) {
      return false;
   }
   op = Swizzled(op, (token >> 16) & 0xFFu);
   switch ((token >> 24) & 0xFu) {
   case SRC_NEGATE:
      op.modifiers ^= ZARN_MOD_NEGATE;
      break;
   case SRC_ABS:
      op.modifiers = uint8((op.modifiers | ZARN_MOD_ABSOLUTE) & ~ZARN_MOD_NEGATE);
      break;
   case SRC_ABS_NEGATE:
      op.modifiers |= ZARN_MOD_ABSOLUTE | ZARN_MOD_NEGATE;
      break;
   case SRC_NOT:
      if (type == REG_CONSTBOOL) {
         op.modifiers ^= ZARN_MOD_NEGATE;
      } else if (type == SHADER_TRANS_REG_PREDICATE) {
         op = ZarnOperand_WithTest(op, false);
      } else {
         ZarnOperand t = ShaderTransInst_GetTemp(&s->ctx);
         op.modifiers ^= ZARN_MOD_NEGATE;
         Emit(s->builder, ZARN_OP_ADD, t, { ZarnEmit_ImmFloat1(s->builder, 1.0f), op });
         op = t;
      }
      break;
   default:
      /* The ps_1_x modifiers (bias, sign, complement, x2, divide) have no meaning here. */
      break;
   }
   *out = op;
   return true;
}


bool
ShaderTransPSSrcOperandRel(ShaderTransPSState *s, uint32 token, uint32 relToken, ZarnOperand *out)
{
   if (!ShaderTransPSSrcOperand(s, token, out)) {
      return false;
   }
   if ((token & SVGA3D_SHADER_RELATIVE) == 0) {
      return true;
   }
   /* Only v[aL]. */
   if (RegType(token) != REG_INPUT || RegType(relToken) != SHADER_TRANS_REG_LOOP ||
       RegNumber(relToken) != 0) {
      return false;
   }
   ZarnOperand aL;
   if (!ShaderTransPSSrcOperand(s, relToken, &aL)) {
      return false;
   }
   if (ZARN_OPERAND_INDEX_COUNT(out->file) < 1) {
      out->file = uint8(ZARN_OPERAND_FILE(out->file) | ZARN_OPERAND_INDICES(1));
   }
   out->rel0Flags = uint8(ZARN_REL_RELATIVE | ZARN_REL_INDICES(ZARN_OPERAND_INDEX_COUNT(aL.file)));
   out->rel0Register = uint8(ZARN_OPERAND_FILE(aL.file) | (aL.swizzle & 3u) << 6);
   out->rel0Index = aL.index0;
   out->rel0Outer = 0;
   return true;
}


bool
ShaderTransPSDstOperand(ShaderTransPSState *s, uint32 token, ZarnOperand *out)
{
   ZarnEmitter *b = s->builder;
   uint32 number = RegNumber(token);
   ZarnOperand op;
   switch (RegType(token)) {
   case REG_COLOROUT:
      if (number >= 4) {
         return false;
      }
      op = Cached(&s->colorOutputs[number], [b, number] {
         return ZarnEmit_DeclareOutputRegister(b, ZARN_SEMANTIC_COLOR, number, number, 0xF);
      });
      break;
   case REG_DEPTHOUT:
      if (number != 0) {
         return false;
      }
      op = Cached(&s->depthOutput, [b] { return ZarnEmit_SpecialOutputOperand(b, ZARN_FILE_OUTDEPTH); });
      break;
   case REG_TEMP:
      if (number >= 32) {
         return false;
      }
      op = Cached(&s->temps[number], [s] { return NewTemp(s); });
      break;
   case SHADER_TRANS_REG_PREDICATE:
      op = ShaderTransPSPredicateRegister(s);
      break;
   default:
      return false;
   }
   uint32 mask = (token >> 16) & 0xFu;
   if (mask != 0) {
      op = Masked(op, op.modifiers & mask);
   }
   if ((token & (1u << 20)) != 0) {
      op.modifiers |= ZARN_MOD_SATURATE;
   }
   *out = op;
   return true;
}


bool
ShaderTransPSDeclare(ShaderTransPSState *s, const SVGA3dShaderInstruction *in)
{
   ZarnEmitter *b = s->builder;
   uint32 decl = in->tokens[1];
   uint32 reg = in->tokens[2];
   uint32 usage = decl & 0x1Fu;
   uint32 usageIndex = (decl >> 16) & 0xFu;
   bool centroid = (reg & (1u << 22)) != 0;
   uint32 number = RegNumber(reg);
   bool flat = (s->psKey->psBits & STATE_FFP_FLAT_SHADE) != 0;

   switch (RegType(reg)) {
   case REG_INPUT: {
      if (!IsPS30(s)) {
         if (number >= 2 || !IsEmpty(s->inputs[number])) {
            return false;
         }
         s->inputs[number] = ZarnEmit_GetInput(b, ZARN_SEMANTIC_COLOR, number,
                                               flat ? ZARN_INTERP_CONSTANT
                                                    : ZARN_INTERP_PERSPECTIVE_CENTROID,
                                               0xF);
         return true;
      }
      uint32 semantic, index;
      if (number >= 10 || !IsEmpty(s->inputs[number]) ||
          !ZarnScan_DeclUsageToSemantic(usage, usageIndex, &semantic, &index)) {
         return false;
      }
      uint32 interpolation;
      if (usage == 10) {
         interpolation = flat ? ZARN_INTERP_CONSTANT : ZARN_INTERP_PERSPECTIVE_CENTROID;
      } else {
         interpolation = centroid ? ZARN_INTERP_PERSPECTIVE_CENTROID : ZARN_INTERP_PERSPECTIVE;
      }
      s->inputs[number] = ZarnEmit_GetInput(b, semantic, index, interpolation, 0xF);
      return true;
   }
   case REG_TEXTURE:
      if (IsPS30(s) || number >= 8 || !IsEmpty(s->inputs[number + 2])) {
         return false;
      }
      s->inputs[number + 2] = ZarnEmit_GetInput(b, ZARN_SEMANTIC_GENERIC, number,
                                                centroid ? ZARN_INTERP_PERSPECTIVE_CENTROID
                                                         : ZARN_INTERP_PERSPECTIVE,
                                                0xF);
      return true;
   case REG_SAMPLER: {
      if (number >= 16 || !IsEmpty(s->samplers[number])) {
         return true;
      }
      /* The key knows the bound texture; the declared texture type is not used. */
      uint32 kind = uint32(s->psKey->psBits >> (STATE_FFP_SAMPLER_KIND_SHIFT + 3 * number)) & 7u;
      s->samplerDimension[number] = kind == STATE_FFP_SAMPLER_VOLUME ? ZARN_DIM_3D
                                    : kind == STATE_FFP_SAMPLER_CUBE ? ZARN_DIM_CUBE
                                                                     : ZARN_DIM_2D;
      s->samplerCompare[number] = kind == STATE_FFP_SAMPLER_DEPTH ? 1 : 0;
      s->samplers[number] = ZarnEmit_DeclareSampler(b, number, s->samplerCompare[number]);
      return true;
   }
   case REG_MISC:
      if (!IsPS30(s) || number > 1) {
         return false;
      }
      if (number == 0) {
         if (!IsEmpty(s->inputs[kInputVPos])) {
            return false;
         }
         s->inputs[kInputVPos] =
            ZarnEmit_GetInput(b, ZARN_SEMANTIC_POSITION, 0, ZARN_INTERP_LINEAR, 0xF);
         return true;
      }
      if (!IsEmpty(s->inputs[kInputVFace])) {
         return false;
      }
      {
         ZarnOperand face =
            ZarnEmit_GetInput(b, ZARN_SEMANTIC_IS_FRONTFACE, 0, ZARN_INTERP_CONSTANT, 0x1);
         if (s->faceAsFloat != 0) {
            ZarnOperand t = NewTemp(s);
            /* Immediates in a fixed order, whatever the compiler's order of arguments. */
            ZarnOperand front = ZarnEmit_ImmFloat1(b, 1.0f);
            ZarnOperand back = ZarnEmit_ImmFloat1(b, -1.0f);
            ZarnEmit_Movc(b, t, ZarnOperand_Replicate(face, 0), front, back);
            face = t;
         }
         s->inputs[kInputVFace] = face;
      }
      return true;
   default:
      return true;
   }
}


bool
ShaderTransPSDefine(ShaderTransPSState *s, uint32 opcode, const SVGA3dShaderInstruction *in)
{
   ZarnEmitter *b = s->builder;
   uint32 number = RegNumber(in->tokens[1]);
   if (opcode == SVGA3D_SHADER_OP_DEF) {
      if (number >= 256) {
         return false;
      }
      float values[4];
      memcpy(values, &in->tokens[2], sizeof values);
      s->definedConsts[number] = ZarnEmit_ImmFloat(b, values, 4);
   } else if (opcode == SVGA3D_SHADER_OP_DEFI) {
      if (number >= 16) {
         return false;
      }
      s->intConsts[number] = ZarnEmit_ImmInt(b, &in->tokens[2], 4);
   } else {
      if (number >= 16) {
         return false;
      }
      s->boolConsts[number] = ZarnEmit_ImmBool(b, in->tokens[2]);
   }
   return true;
}


void
ShaderTransPSEmitDirect(ShaderTransPSState *s, uint32 opcode, ZarnOperand *srcs,
                        const SVGA3dShaderOpcodeInfo *info, ZarnOperand dst)
{
   if (opcode == OP_POW) {
      /* pow of a negative base is taken of its magnitude. */
      srcs[0].modifiers = uint8((srcs[0].modifiers | ZARN_MOD_ABSOLUTE) & ~ZARN_MOD_NEGATE);
   } else if (opcode == OP_CMP) {
      /* cmp picks src1 where src0 >= 0, CMP the other way round. */
      ZarnOperand t = srcs[1];
      srcs[1] = srcs[2];
      srcs[2] = t;
   }
   ZarnEmit_Instruction(s->builder, info->irOpcode, info->dstCount, &dst, info->srcCount, srcs,
                        ZarnInstructionExt{});
}


/* The colour key of the stage that a texture load's sampler names. */
void
ShaderTransPSColorKey(ShaderTransPSState *s, uint32 sampler, ZarnOperand texel)
{
   if (sampler > 7) {
      return;
   }
   const uint32 *stage = s->psKey->stage[sampler];
   if ((stage[1] & STATE_FFP_STAGE_COLOR_KEY) == 0 || stage[2] == 0) {
      return;
   }
   ZarnOperand key = ZarnEmit_StateRefCombiner(s->builder, COMBINER_COLORKEY, sampler);
   StateFFP_EmitColorKeyTest(s->builder, stage[2], texel, key);
}


/* The write-back of a predicated instruction's result t into dst. */
void
ShaderTransPSPredicatedWrite(ShaderTransPSState *s, uint32 predicateToken, ZarnOperand dst,
                             ZarnOperand t)
{
   ZarnEmitter *b = s->builder;
   ZarnOperand p = ShaderTransPSPredicateRegister(s);
   uint32 swizzle = (predicateToken >> 16) & 0xFFu;
   bool negated = ((predicateToken >> 24) & 0xFu) == SRC_NOT;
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
      Emit(b, ZARN_OP_UIF, nullptr, { ZarnOperand_WithTest(ZarnOperand_Replicate(p, c), !negated) });
      Emit(b, ZARN_OP_MOV, Masked(dst, lanes), { t });
      EmitBare(b, ZARN_OP_ENDIF);
   }
   ZarnEmit_FreeTemp(b, t);
}


bool
ShaderTransPSInstruction(ShaderTransPSState *s, const SVGA3dShaderInstruction *in,
                         const SVGA3dShaderOpcodeInfo *info)
{
   ZarnEmitter *b = s->builder;
   ShaderTransContext *ctx = &s->ctx;
   const uint32 token = in->tokens[SVGA3D_SHADER_TOKEN_INSTRUCTION];
   const uint32 opcode = token & 0xFFFFu;

   switch (opcode) {
   case OP_NOP:
   case SVGA3D_SHADER_OP_COMMENT:
      return true;
   case SVGA3D_SHADER_OP_DCL:
      return ShaderTransPSDeclare(s, in);
   case SVGA3D_SHADER_OP_DEF:
   case SVGA3D_SHADER_OP_DEFI:
   case SVGA3D_SHADER_OP_DEFB:
      return ShaderTransPSDefine(s, opcode, in);
   case OP_TEXKILL: {
      ZarnOperand reg;
      uint32 dstToken = in->tokens[SVGA3D_SHADER_TOKEN_DST];
      /* A texture register that was never declared kills nothing. */
      if (ShaderTransPSRegisterOperand(s, RegType(dstToken), RegNumber(dstToken), &reg)) {
         ShaderTransInst_TranslateTexkill(ctx, (dstToken >> 16) & 0xFu, reg);
      }
      return true;
   }
   default:
      break;
   }

   /* Destination; a predicated instruction writes a temporary first. */
   const bool predicated = (token & SVGA3D_SHADER_PREDICATED) != 0;
   ZarnOperand dst = ZarnEmit_NullOperand(), target = dst;
   if (info->dstCount == 1) {
      if (!ShaderTransPSDstOperand(s, in->tokens[SVGA3D_SHADER_TOKEN_DST], &dst)) {
         return false;
      }
      target = dst;
      if (predicated) {
         target = Masked(NewTemp(s), dst.modifiers & ZARN_MOD_MASK);
      }
   }

   ZarnOperand srcs[4];
   for (uint32 i = 0; i < info->srcCount && i < 4; i++) {
      if (!ShaderTransPSSrcOperandRel(s, in->tokens[SVGA3D_SHADER_TOKEN_SRC(i)],
                                      in->tokens[SVGA3D_SHADER_TOKEN_SRC_RELATIVE(i)], &srcs[i])) {
         return false;
      }
   }
   const uint32 src0Token = in->tokens[SVGA3D_SHADER_TOKEN_SRC(0)];

   switch (opcode) {
   case 1: case 2: case 4: case 5: case 8: case 9: case 10: case 11: case 14: case 18:
   case 19: case OP_POW: case 42: case OP_CMP: case 91: case 92:
      ShaderTransPSEmitDirect(s, opcode, srcs, info, target);
      break;
   case OP_SUB:
      srcs[1].modifiers ^= ZARN_MOD_NEGATE;
      Emit(b, ZARN_OP_ADD, target, { srcs[0], srcs[1] });
      break;
   case OP_RCP:
      ShaderTransInst_TranslateRcp(ctx, FALSE, target, srcs[0]);
      break;
   case OP_RSQ:
      ShaderTransInst_TranslateRsq(ctx, FALSE, target, srcs[0]);
      break;
   case OP_LOG:
      ShaderTransInst_TranslateLog(ctx, FALSE, target, srcs[0]);
      break;
   case 20: case 21: case 22: case 23: case OP_M3X2: {
      static const uint8 kShape[5][2] = { { 4, 4 }, { 4, 3 }, { 3, 4 }, { 3, 3 }, { 3, 2 } };
      const uint8 *shape = kShape[opcode - OP_M4X4];
      uint32 rowToken = in->tokens[SVGA3D_SHADER_TOKEN_SRC(1)];
      ZarnOperand rows[4];
      for (uint32 r = 0; r < shape[1]; r++) {
         uint32 rowNumber = RegNumber(rowToken) + r;
         if (rowNumber > 0x7FFu ||
             !ShaderTransPSSrcOperandRel(s, (rowToken & ~0x7FFu) | rowNumber,
                                         in->tokens[SVGA3D_SHADER_TOKEN_SRC_RELATIVE(1)], &rows[r])) {
            return false;
         }
      }
      ShaderTransInst_TranslateMatrix(ctx, shape[0], shape[1], rows, target, srcs[0]);
      break;
   }
   case OP_CALL:
      if (!ShaderTransInst_TranslateCall(ctx, src0Token)) {
         return false;
      }
      break;
   case OP_CALLNZ:
      if (!ShaderTransInst_TranslateCallnz(ctx, src0Token, in->tokens[SVGA3D_SHADER_TOKEN_SRC(1)],
                                           srcs[1])) {
         return false;
      }
      break;
   case OP_LABEL:
      if (!ShaderTransInst_TranslateLabel(ctx, in)) {
         return false;
      }
      break;
   case SHADER_TRANS_OP_LOOP:
   case SHADER_TRANS_OP_REP: {
      bool isLoop = opcode == SHADER_TRANS_OP_LOOP;
      if (!ShaderTransCond_Push(&s->condStack, opcode) ||
          !ShaderTransInst_BeginLoop(&ctx->loop, b, RegType(src0Token), RegNumber(src0Token),
                                     isLoop, isLoop ? srcs[1] : srcs[0])) {
         return false;
      }
      break;
   }
   case SHADER_TRANS_OP_ENDLOOP:
   case SHADER_TRANS_OP_ENDREP:
      if (!ShaderTransCond_Pop(&s->condStack, opcode) ||
          !ShaderTransInst_EndLoop(&ctx->loop, b, opcode == SHADER_TRANS_OP_ENDLOOP)) {
         return false;
      }
      break;
   case OP_RET:
      EmitBare(b, ZARN_OP_RET);
      if (ctx->inSubroutine) {
         EmitBare(b, ZARN_OP_ENDSUB);
         ctx->inSubroutine = 0;
      }
      break;
   case OP_CRS:
      ShaderTransInst_TranslateCrs(ctx, target, srcs);
      break;
   case OP_ABS:
      srcs[0].modifiers = uint8((srcs[0].modifiers | ZARN_MOD_ABSOLUTE) & ~ZARN_MOD_NEGATE);
      Emit(b, ZARN_OP_MOV, target, { srcs[0] });
      break;
   case OP_NRM:
      ShaderTransInst_TranslateNrm(ctx, target, srcs[0]);
      break;
   case SVGA3D_SHADER_OP_SINCOS:
      ShaderTransInst_TranslateSincos(ctx, target, srcs[0]);
      break;
   case SHADER_TRANS_OP_IF:
      if (!ShaderTransCond_Push(&s->condStack, opcode)) {
         return false;
      }
      ShaderTransInst_TranslateIf(ctx, src0Token, srcs[0]);
      break;
   case SHADER_TRANS_OP_IFC:
      if (!ShaderTransCond_Push(&s->condStack, opcode)) {
         return false;
      }
      ShaderTransInst_TranslateIfc(ctx, token, srcs);
      break;
   case SHADER_TRANS_OP_ENDIF:
      if (!ShaderTransCond_Pop(&s->condStack, opcode)) {
         return false;
      }
      EmitBare(b, ZARN_OP_ENDIF);
      break;
   case OP_BREAK:
      EmitBare(b, ZARN_OP_BRK);
      break;
   case OP_BREAKC:
      ShaderTransInst_TranslateBreakc(ctx, token, srcs);
      break;
   case OP_BREAKP:
      ShaderTransInst_TranslateBreakp(ctx, srcs[0]);
      break;
   case SHADER_TRANS_OP_TEXLD:
   case SHADER_TRANS_OP_TEXLDD:
   case SHADER_TRANS_OP_TEXLDL: {
      if (info->srcCount < 2 || ZARN_OPERAND_FILE(srcs[1].file) != ZARN_FILE_SAMP) {
         return false;
      }
      uint32 sampler = RegNumber(in->tokens[SVGA3D_SHADER_TOKEN_SRC(1)]);
      ShaderTransInst_TranslateTexLoad(ctx, opcode, (token >> 16) & 7u,
                                       s->samplerDimension[sampler], s->samplerCompare[sampler],
                                       srcs, target);
      ShaderTransPSColorKey(s, sampler, target);
      break;
   }
   case OP_DP2ADD: {
      ZarnOperand t = ShaderTransInst_GetTemp(ctx);
      Emit(b, ZARN_OP_DP2, Masked(t, 1), { srcs[0], srcs[1] });
      Emit(b, ZARN_OP_ADD, target, { ZarnOperand_Replicate(t, 0), ZarnOperand_Replicate(srcs[2], 0) });
      break;
   }
   case OP_SETP:
      ShaderTransInst_EmitCompare(ctx, token, srcs, target);
      break;
   default:
      /* Vertex-shader and ps_1_x instructions, phase and anything unknown. */
      return false;
   }

   if (predicated && info->dstCount == 1) {
      ShaderTransPSPredicatedWrite(s, in->tokens[SVGA3D_SHADER_TOKEN_PREDICATE], dst, target);
   }
   return true;
}

} // namespace


Bool
ShaderTransPS_TranslatePS(ZarnEmitter *builder, const StateFFPVSKey *vsKey,
                          const StateFFPPSKey *psKey, uint32 tokenCount, const uint32 *tokens,
                          const ShaderTransOptions *options)
{
   ShaderTransPSState state = {};
   ShaderTransPSState *s = &state;
   s->ctx.builder = builder;
   s->builder = builder;
   s->psKey = psKey;
   s->faceAsFloat = options->hostFrontFaceBool;
   /* With a pixel shader bound the specular colour is never added. */
   uint8 fogFlags = uint8(vsKey->flags & ~STATE_FFP_VS_SPECULAR_ENABLE);

   if (tokenCount == 0 || tokenCount > 0x3FFFFFFFu ||
       !SVGA3dShader_BeginTokens(tokens, tokenCount * 4, TRUE, &s->reader)) {
      return FALSE;
   }
   uint32 version = s->reader.versionToken;
   if (version != kVersionPS20 && version != kVersionPS2X && version != kVersionPS30) {
      return FALSE;
   }

   const bool gamma = (psKey->psBits & STATE_FFP_GAMMA_OUTPUT) != 0;
   const bool fog = StateFFP_FogEnabled(&fogFlags);
   if (fog || StateFFP_AlphaTestNeedsCompare(psKey) || gamma) {
      s->colorOutputs[0] = ZarnEmit_NewTemp(builder);
   } else {
      s->colorOutputs[0] = ZarnEmit_GetOutput(builder, ZARN_SEMANTIC_COLOR, 0, 0xF);
   }

   if (options->identifyKnownShaders != 0 && (psKey->psBits & STATE_FFP_ALPHA_FUNC_MASK) == 0 &&
       !fog && !gamma) {
      ShaderTransKnownShaderKind kind = ShaderTrans_IdentifyKnownShader(tokens, tokenCount, TRUE);
      if (kind != 0) {
         ZarnEmit_SetFSKind(builder, kind);
      }
   }

   SVGA3dShaderInstruction in;
   SVGA3dShaderOpcodeInfo info;
   while (SVGA3dShader_NextInstruction(&s->reader, &in, &info)) {
      if (!ShaderTransPSInstruction(s, &in, &info)) {
         return FALSE;
      }
      ShaderTransInst_ResetTemps(&s->ctx);
   }
   if ((s->reader.readerFlags & SVGA3D_SHADER_READER_ERROR) != 0) {
      return FALSE;
   }

   ZarnOperand colour = s->colorOutputs[0];
   StateFFP_EmitAlphaTest(builder, psKey, colour);
   if (fog) {
      StateFFP_EmitFog(builder, &fogFlags, colour, ZarnEmit_NullOperand());
   }
   StateFFP_EmitLinearToSRGB(builder, psKey, colour);
   if (ZARN_OPERAND_FILE(colour.file) == ZARN_FILE_TEMP) {
      ZarnOperand out = ZarnEmit_DeclareOutputRegister(builder, ZARN_SEMANTIC_COLOR, 0, 0, 0xF);
      ZarnEmit_Mov(builder, out, colour);
   }
   if (!IsEmpty(s->inputs[kInputVPos])) {
      ZarnEmit_SetPixelCenter(builder, 1);
   }
   ZarnEmit_End(builder);
   return ShaderTransCond_LabelsResolved(&s->ctx) && ShaderTransCond_IsEmpty(&s->condStack) &&
          !ZarnEmit_Refused(builder);
}
