/*
 * shaderTransVS.cpp --
 *
 *    Translation of vs_1_0 to vs_3_0 vertex shaders into vertex programs of
 *    the intermediate form. A pre-scan finds the outputs the shader writes
 *    and whether it addresses constants or outputs relatively; the main
 *    pass converts every register to an operand (bound at first use and
 *    kept in per-register tables) and emits the instructions, the ones
 *    without a one-to-one equivalent through the shared SM1-3 layer.
 *
 *    Around the guest's code the program gets what the fixed-function
 *    pipeline did after a DX9 vertex shader: defaults for the outputs it
 *    writes, saturated colours, the point size clamped to the device's
 *    range and the user clip-plane distances of the final position.
 *
 *    A false answer refuses the guest's shader; the caller destroys the
 *    half-built program. Nothing is logged.
 */

#include <cstring>

#include "kvrConfig.h"
#include "shaderTrans.h"
#include "shaderTransInstInt.h"
#include "stateFFP.h"
#include "zarnParse.h"

namespace {

using namespace shaderTransSM3;

// SM1-3 version tokens: 0xFFFE in the high half marks a vertex shader, then come the major and
// minor bytes. Later models have larger values, so tests such as version >= 0xFFFE0200u compare
// them as plain numbers.
constexpr uint32 kVersionVS10 = 0xFFFE0100u;
constexpr uint32 kVersionVS30 = 0xFFFE0300u;

/* SM1-3 register types read here beside those of the shared layer. */
enum : uint32 {
   REG_TEMP = 0, REG_INPUT = 1, REG_CONST = 2, REG_ADDR = 3, REG_RASTOUT = 4,
   REG_ATTROUT = 5, REG_OUTPUT = 6, REG_CONSTINT = 7, REG_COLOROUT = 8,
   REG_SAMPLER = 10, REG_CONSTBOOL = 14,
};

/* oPos, oFog and oPts of the rasterizer outputs. */
enum : uint32 { RASTOUT_POSITION = 0, RASTOUT_FOG = 1, RASTOUT_POINT_SIZE = 2 };

/* SM1-3 opcodes translated here rather than by the shared layer. */
enum : uint32 {
   OP_NOP = 0, OP_MOV = 1, OP_EXP = 14, OP_LIT = 16, OP_DST = 17, OP_M4X4 = 20, OP_M3X2 = 24,
   OP_RET = 28, OP_POW = 32, OP_SGN = 34, OP_ELSE = 42, OP_MOVA = 46, OP_EXPP = 78, OP_LOGP = 79,
};

/* Source modifiers of a source token, bits 24-27. */
enum : uint32 {
   SRC_NEGATE = 1, SRC_BIAS = 2, SRC_ABS = 11, SRC_ABS_NEGATE = 12, SRC_NOT = 13,
};

/* The constant definitions one program's state references hold. */
constexpr uint32 kMaxDefinedConsts = 256;

/* The lit power clamp: just below 128. */
constexpr uint32 kLitPowerClampBits = 0x42FFFE01u;
// Largest finite float; logp ORs the sign bit in to get the -FLT_MAX it returns for a zero source.
constexpr uint32 kFltMaxBits = 0x7F7FFFFFu;

// Component bits in the order of a destination token's write mask, which sits in bits 16-19; the
// pre-scan therefore tests kX << 16.
constexpr uint32 kX = 0x1u, kY = 0x2u, kZ = 0x4u, kW = 0x8u;

// State of one translation. The entry point zero-initialises it, and an empty operand in a table
// means "not bound yet", so the tables must start out cleared.
struct ShaderTransVSContext {
   ShaderTransContext base;
   ShaderTransCondStack nesting;
   ZarnEmitter *builder;
   SVGA3dShaderTokenReader reader;
   // Set by the pre-scan when a source token is relative, v[] as well as c[]. It decides for the
   // whole program whether def values become immediates or entries in the program's constant list.
   uint8 relativeAddressing;
   // Set only for vs_3_0. Writes to o0-o11 then go to an indexable array that is copied to the
   // real outputs at the end.
   uint8 relativeOutputs;
   // Set once a ret outside a subroutine has emitted the closing output code, so that the end of
   // the translation does not emit it again.
   uint8 outputsFinished;
   ZarnOperand inputs[16];
   ZarnOperand floatConsts[256];
   // Filled only without relative addressing; a filled entry takes precedence over the constant
   // the application sets.
   ZarnOperand definedConsts[256];
   ZarnOperand boolConsts[16];
   ZarnOperand intConsts[16];
   ZarnOperand samplers[4];
   ZarnOperand fogOutput;
   ZarnOperand colorOutputs[2];
   ZarnOperand texCoordOutputs[8];
   // Bound by dcl in vs_3_0; a write to an o register that is still empty here is refused.
   ZarnOperand outputs[12];
   // The real position output or, with user clip planes enabled, a temporary that the closing code
   // reads back for the distances.
   ZarnOperand positionOutput;
   ZarnOperand pointSize;
   // The real position output while positionOutput is a temporary; left empty when no clip plane
   // is enabled.
   ZarnOperand finalPosition;
   ZarnOperand temps[32];
   ZarnOperand addressRegister;
   ZarnOperand predicateRegister;
   // 0 means the sampler has not been declared.
   uint32 samplerDimension[4];
   uint8 samplerCompare[4];
   uint8 clipPlaneMask;
   // The dcl tokens of the inputs, kept until a register is first read.
   struct {
      uint32 declaration;
      uint32 reg;
   } inputDecls[16];
   uint32 inputDeclCount;
   uint32 definedConstCount;   /* def instructions under relative addressing */
};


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


// An operand built as a destination may carry saturate; this strips it before the same operand is
// read as a source.
ZarnOperand
WithoutSaturate(ZarnOperand op)
{
   op.modifiers &= uint8(~ZARN_MOD_SATURATE);
   return op;
}


ZarnOperand
NewTemp(ShaderTransVSContext *s)
{
   return ZarnEmit_NewTemp(s->builder);
}


/* Element n (the register index; the outer one is the array) of array 0, which holds o0-o11. */
ZarnOperand
OutputArrayElement(uint32 n)
{
   ZarnOperand op = {};
   op.swizzle = ZARN_SWIZZLE_IDENTITY;
   op.file = uint8(ZARN_FILE_TEMPX | ZARN_OPERAND_INDICES(2));
   op.modifiers = ZARN_MOD_MASK;
   op.index0 = n;
   op.index1 = 0;
   return op;
}


// One temporary holds the predicate for destinations, sources and the predicated copy at the end
// of an instruction.
ZarnOperand
ShaderTransVSPredicateRegister(ShaderTransVSContext *s)
{
   return Cached(&s->predicateRegister, [s] { return NewTemp(s); });
}


// Binds an input at its first read, from the dcl recorded by ShaderTransVSDeclare; a register
// without a dcl is refused. The caller must have checked that number is below 16.
bool
ShaderTransVSInput(ShaderTransVSContext *s, uint32 number, ZarnOperand *out)
{
   if (IsEmpty(s->inputs[number])) {
      uint32 i = 0;
      // Where two declarations name the same register, the first one wins.
      while (i < s->inputDeclCount && RegNumber(s->inputDecls[i].reg) != number) {
         i++;
      }
      if (i == s->inputDeclCount) {
         return false;
      }
      uint32 declaration = s->inputDecls[i].declaration;
      // Usage sits in bits 0-4 and the usage index in bits 16-19: 0x80010005 gives usage 5,
      // texcoord, with index 1.
      uint32 usage = declaration & 0x1Fu;
      uint32 semantic, index;
      // 13 is the highest declaration usage D3D9 defines.
      if (usage > 13 ||
          !ZarnScan_DeclUsageToSemantic(usage, (declaration >> 16) & 0xFu, &semantic, &index)) {
         return false;
      }
      s->inputs[number] = ZarnEmit_DeclareInputRegister(s->builder, number, semantic, index, 0xF);
   }
   *out = s->inputs[number];
   return true;
}


/* The register of a token without relative addressing, before swizzle and modifier. */
bool
ShaderTransVSRegister(ShaderTransVSContext *s, uint32 type, uint32 number, ZarnOperand *out)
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
      return number < 16 && ShaderTransVSInput(s, number, out);
   case REG_CONST:
      if (number >= 256) {
         return false;
      }
      // Looked up before the application's constants, so a def overrides them. Under relative
      // addressing this table stays empty, because ShaderTransVSDefine puts the values in the
      // program's constant list instead.
      if (!IsEmpty(s->definedConsts[number])) {
         *out = s->definedConsts[number];
      } else if (s->relativeAddressing == 0) {
         *out = Cached(&s->floatConsts[number],
                       [b, number] { return ZarnEmit_VSConstOperand(b, 0, number); });
      } else {
         /* All of them are marked used already; the index may be relative. */
         ZarnOperand c = {};
         c.swizzle = ZARN_SWIZZLE_IDENTITY;
         c.file = uint8(ZARN_FILE_CONST | ZARN_OPERAND_INDICES(1));
         c.modifiers = ZARN_MOD_MASK;
         c.index0 = number;
         *out = c;
      }
      return true;
   case REG_ADDR:
      if (number != 0) {
         return false;
      }
      *out = Cached(&s->addressRegister, [s] { return NewTemp(s); });
      return true;
   // A defi or defb has already filled its table entry, so the cached lookup returns the immediate
   // and marks no application constant.
   case REG_CONSTINT:
      if (number >= 16) {
         return false;
      }
      *out = Cached(&s->intConsts[number], [b, number] { return ZarnEmit_VSConstOperand(b, 2, number); });
      return true;
   case REG_CONSTBOOL:
      if (number >= 16) {
         return false;
      }
      *out = Cached(&s->boolConsts[number], [b, number] { return ZarnEmit_VSConstOperand(b, 1, number); });
      return true;
   case SHADER_TRANS_REG_LOOP:
      if (number != 0) {
         return false;
      }
      *out = ShaderTransInst_GetLoopRegister(&s->base.loop, b);
      return true;
   case SHADER_TRANS_REG_LABEL:
      /* A placeholder: the label's number travels in the token. */
      *out = ZarnEmit_ImmFloat1(b, 0.0f);
      return true;
   case SHADER_TRANS_REG_PREDICATE:
      *out = ZarnOperand_WithTest(ShaderTransVSPredicateRegister(s), true);
      return true;
   default:
      return false;
   }
}


/* A register token with its swizzle and source modifier applied. */
bool
ShaderTransVSConvertRegister(ShaderTransVSContext *s, uint32 token, ZarnOperand *out)
{
   const uint32 type = RegType(token);
   const uint32 number = RegNumber(token);
   // Samplers skip the swizzle and modifier steps. Only s0-s3 exist here, and one whose dcl was
   // missing or had an unknown texture type is refused.
   if (type == REG_SAMPLER) {
      if (number >= 4 || IsEmpty(s->samplers[number])) {
         return false;
      }
      *out = s->samplers[number];
      return true;
   }
   ZarnOperand op;
   if (!ShaderTransVSRegister(s, type, number, &op)) {
      return false;
   }
   // Two bits per component, x lowest: 0xE4 is the identity. The swizzle goes first so that the
   // modifiers below act on the components already selected.
   op = ShaderTransInst_Swizzle(op, (token >> 16) & 0xFFu);
   ZarnEmitter *b = s->builder;
   switch ((token >> 24) & 0xFu) {
   case SRC_NEGATE:
      op = Negated(op);
      break;
   case SRC_BIAS: {
      // Computes x - 0.5 into a scratch temporary. The instruction is emitted ahead of the one
      // being translated, and the temporary is released by ShaderTransInst_ResetTemps after it.
      ZarnOperand t = ShaderTransInst_GetTemp(&s->base);
      Emit(b, ZARN_OP_ADD, t, { op, ZarnEmit_ImmFloat1(b, -0.5f) });
      op = t;
      break;
   }
   case SRC_ABS:
      op = AbsoluteOf(op);
      break;
   case SRC_ABS_NEGATE:
      // Both modifiers together read as -|x|.
      op.modifiers |= ZARN_MOD_ABSOLUTE | ZARN_MOD_NEGATE;
      break;
   case SRC_NOT:
      // The inversion costs no instruction for a boolean constant, which takes the negate
      // modifier, or for a predicate, whose test flips from true to false. Other registers get 1 -
      // x, so 0.25 becomes 0.75.
      if (type == REG_CONSTBOOL) {
         op = Negated(op);
      } else if (type == SHADER_TRANS_REG_PREDICATE) {
         op = ZarnOperand_WithTest(op, false);
      } else {
         ZarnOperand t = ShaderTransInst_GetTemp(&s->base);
         Emit(b, ZARN_OP_ADD, t, { Negated(op), ZarnEmit_ImmFloat1(b, 1.0f) });
         op = t;
      }
      break;
   default:
      /* The pixel-shader modifiers (sign, complement, x2, divide) mean nothing here. */
      break;
   }
   *out = op;
   return true;
}


// Converts a source and applies its index register, if it has one. relToken means something only
// when the relative bit of token is set. With v[] the base register itself must have a
// declaration, since it is bound first.
bool
ShaderTransVSConvertSource(ShaderTransVSContext *s, uint32 token, uint32 relToken,
                           ZarnOperand *out)
{
   if (!ShaderTransVSConvertRegister(s, token, out)) {
      return false;
   }
   if ((token & SVGA3D_SHADER_RELATIVE) == 0) {
      return true;
   }
   /* v[a0], v[aL], c[a0] and c[aL] only. */
   uint32 type = RegType(token), relType = RegType(relToken);
   if ((type != REG_INPUT && type != REG_CONST) ||
       (relType != REG_ADDR && relType != SHADER_TRANS_REG_LOOP) || RegNumber(relToken) != 0) {
      return false;
   }
   // Converted like a normal source, so the index token's own swizzle picks the component of a0.
   ZarnOperand address;
   if (!ShaderTransVSConvertRegister(s, relToken, &address)) {
      return false;
   }
   ShaderTransInst_MakeRelative(out, address);
   return true;
}


// Looks up the operand a write goes to. Colour, fog, point size and oT registers must have been
// bound by the pre-scan, and o registers by their dcl; whatever is still empty is refused.
bool
ShaderTransVSConvertDestination(ShaderTransVSContext *s, uint32 token, uint32 relToken,
                                ZarnOperand *out)
{
   const uint32 type = RegType(token);
   const uint32 number = RegNumber(token);
   ZarnOperand op = ZarnEmit_NullOperand();
   switch (type) {
   case REG_TEMP:
      if (number >= 32) {
         return false;
      }
      op = Cached(&s->temps[number], [s] { return NewTemp(s); });
      break;
   case REG_ADDR:
      if (number != 0) {
         return false;
      }
      op = Cached(&s->addressRegister, [s] { return NewTemp(s); });
      break;
   case REG_RASTOUT:
      op = number == RASTOUT_POSITION     ? s->positionOutput
           : number == RASTOUT_FOG        ? s->fogOutput
           : number == RASTOUT_POINT_SIZE ? s->pointSize
                                          : op;
      break;
   // oD0-oD1 and the colour output type share one table, as they do in the pre-scan.
   case REG_ATTROUT:
   case REG_COLOROUT:
      if (number < 2) {
         op = s->colorOutputs[number];
      }
      break;
   case REG_OUTPUT:
      // The same register type means oT0-oT7 before vs_3_0 and o0-o11 from there on.
      if (s->reader.versionToken != kVersionVS30) {
         if (number < 8) {
            op = s->texCoordOutputs[number];
         }
      } else if (number < 12 && !IsEmpty(s->outputs[number])) {
         // Once any output is written relatively, direct writes must go to the array too: the
         // closing copy would otherwise overwrite them with the array's contents.
         op = s->relativeOutputs != 0 ? OutputArrayElement(number) : s->outputs[number];
      }
      break;
   case SHADER_TRANS_REG_PREDICATE:
      op = ShaderTransVSPredicateRegister(s);
      break;
   default:
      break;
   }
   if (IsEmpty(op)) {
      return false;
   }
   // The token's mask is narrowed to what the operand has: oPts.xyzw against the x-only point size
   // gives 0xF & 0x1 = 0x1. An empty mask falls back to x.
   uint32 mask = (token >> 16) & 0xFu;
   op = Masked(op, mask == 0 ? MaskOf(op) & kX : MaskOf(op) & mask);
   // Bit 20 is the token's _sat modifier. It adds to the saturate that colour operands carry from
   // the pre-scan.
   if ((token & (1u << 20)) != 0) {
      op.modifiers |= ZARN_MOD_SATURATE;
   }
   if ((token & SVGA3D_SHADER_RELATIVE) != 0) {
      /* Only o[aL] of vs_3_0, an element of the output array. */
      if (type != REG_OUTPUT || s->relativeOutputs == 0 ||
          RegType(relToken) != SHADER_TRANS_REG_LOOP || RegNumber(relToken) != 0) {
         return false;
      }
      ZarnOperand address;
      if (!ShaderTransVSConvertRegister(s, relToken, &address)) {
         return false;
      }
      ShaderTransInst_MakeRelative(&op, address);
   }
   *out = op;
   return true;
}


// Handles dcl: token 1 holds the usage or texture type, token 2 the register. Outputs and samplers
// are bound at once, inputs only recorded.
bool
ShaderTransVSDeclare(ShaderTransVSContext *s, const SVGA3dShaderInstruction *in)
{
   ZarnEmitter *b = s->builder;
   const uint32 declaration = in->tokens[1];
   const uint32 reg = in->tokens[2];
   const uint32 number = RegNumber(reg);
   switch (RegType(reg)) {
   case REG_INPUT:
      /* Declared when first read: inputs the code never reads stay out. */
      if (s->inputDeclCount < 16) {
         s->inputDecls[s->inputDeclCount].declaration = declaration;
         s->inputDecls[s->inputDeclCount].reg = reg;
         s->inputDeclCount++;
      }
      return true;
   case REG_SAMPLER: {
      // A repeated or out-of-range sampler dcl is ignored rather than refused. The first one
      // stays, and an out-of-range sampler fails only when an instruction uses it.
      if (number > 3 || s->samplerDimension[number] != 0) {
         return true;
      }
      // The texture type sits in bits 27-30: 0x90000000 >> 27 is 0x12, and masked with 0xF that
      // gives 2, a 2D texture.
      uint32 textureType = (declaration >> 27) & 0xFu;
      uint32 dim = ShaderTransInst_TextureTypeToDimension(textureType);
      if (dim == 0) {
         return true;
      }
      s->samplerDimension[number] = dim;
      s->samplerCompare[number] = textureType == 5 ? 1 : 0;
      s->samplers[number] = ZarnEmit_DeclareSampler(b, number, s->samplerCompare[number]);
      return true;
   }
   case REG_OUTPUT: {
      uint32 usage = declaration & 0x1Fu;
      uint32 semantic, index;
      // Output registers are declared only in vs_3_0; earlier versions name their outputs by
      // register type.
      if (s->reader.versionToken != kVersionVS30 || number > 11 || usage > 13 ||
          !ZarnScan_DeclUsageToSemantic(usage, (declaration >> 16) & 0xFu, &semantic, &index)) {
         return false;
      }
      // With clip planes the register holding the position must map to the temporary, or the
      // closing code would compute the distances from a value the shader never wrote.
      s->outputs[number] = s->clipPlaneMask != 0 && semantic == ZARN_SEMANTIC_POSITION
                              ? s->positionOutput
                              : ZarnEmit_GetOutput(b, semantic, index, 0xF);
      return true;
   }
   default:
      return false;
   }
}


// Handles def, defi and defb: token 1 is the register, and the value starts at token 2.
bool
ShaderTransVSDefine(ShaderTransVSContext *s, uint32 opcode, const SVGA3dShaderInstruction *in)
{
   ZarnEmitter *b = s->builder;
   uint32 number = RegNumber(in->tokens[1]);
   if (opcode == SVGA3D_SHADER_OP_DEF) {
      if (number >= 256) {
         return false;
      }
      float values[4];
      // The tokens hold raw float bits, so they are copied rather than converted.
      memcpy(values, &in->tokens[2], sizeof values);
      // Without relative addressing the value can be inlined. Otherwise c[a0 + n] may land on it
      // at run time, so it has to live in the program's constants.
      if (s->relativeAddressing == 0) {
         s->definedConsts[number] = ZarnEmit_ImmFloat(b, values, 4);
         return true;
      }
      /* The program's list of defined constants is not allowed to overflow. */
      if (s->definedConstCount == kMaxDefinedConsts) {
         return false;
      }
      s->definedConstCount++;
      ZarnEmit_DefineFloatConst(b, number, values);
   } else if (opcode == SVGA3D_SHADER_OP_DEFI) {
      if (number >= 16) {
         return false;
      }
      // Integer and boolean constants cannot be indexed relatively, so they are immediates in both
      // modes.
      s->intConsts[number] = ZarnEmit_ImmInt(b, &in->tokens[2], 4);
   } else {
      if (number >= 16) {
         return false;
      }
      s->boolConsts[number] = ZarnEmit_ImmBool(b, in->tokens[2]);
   }
   return true;
}


/* One instruction with its table equivalent. */
void
ShaderTransVSEmitDirect(ZarnEmitter *builder, uint32 version, uint32 opcode, ZarnOperand *srcs,
                        const SVGA3dShaderOpcodeInfo *info, ZarnOperand dst)
{
   // In vs_1_0 exp reads the w component of its swizzled source.
   if (opcode == OP_EXP && version == kVersionVS10) {
      srcs[0] = ZarnOperand_Replicate(srcs[0], 3);
   } else if (opcode == OP_POW) {
      /* pow of a negative base is taken of its magnitude. */
      srcs[0] = AbsoluteOf(srcs[0]);
   }
   ZarnEmit_Instruction(builder, info->irOpcode, info->dstCount, &dst, info->srcCount, srcs,
                        ZarnInstructionExt{});
}


/* (1, max(x, 0), y to the power w where x > 0 and y > 0 else 0, 1). */
Bool
ShaderTransVSTranslateLit(ZarnEmitter *b, ZarnOperand dst, ZarnOperand src)
{
   // Only the components in the destination mask are computed. They are gathered in t and moved at
   // the end, so dst may be the same register as src.
   const uint32 mask = MaskOf(dst);
   if ((mask & (kY | kZ)) != 0) {
      ZarnOperand t = ZarnEmit_NewTemp(b);
      if ((mask & kZ) != 0) {
         ZarnOperand power = ZarnOperand_Replicate(src, 3);
         // Limits the power to about -127.996 to 127.996: 200 becomes 127.996.
         if (kvrConfig.kvr_shim_strictSM3) {
            ZarnOperand clamp = ZarnEmit_ImmFloatBits(b, kLitPowerClampBits);
            Emit(b, ZARN_OP_MIN, Masked(t, kW), { power, clamp });
            Emit(b, ZARN_OP_MAX, Masked(t, kW), { ZarnOperand_Replicate(t, 3), Negated(clamp) });
            power = ZarnOperand_Replicate(t, 3);
         }
         ZarnOperand tx = ZarnOperand_Replicate(t, 0);
         // y to the power w as 2^(w * log2 y): for y = 0.5 and w = 2, log2 is -1, the product -2
         // and the result 0.25.
         Emit(b, ZARN_OP_LG2, Masked(t, kX), { ZarnOperand_Replicate(src, 1) });
         Emit(b, ZARN_OP_MUL, Masked(t, kX), { tx, power });
         ZarnEmit_Ex2(b, Masked(t, kX), tx);
         // The swizzle lines src.x up with t.y and src.y with t.z, so t.y becomes the mask 0 < x
         // and t.z the mask 0 < y. ANDing both with the power leaves it unchanged or gives 0,
         // which also discards the undefined logarithm of a non-positive y.
         ZarnEmit_Lt(b, Masked(t, kY | kZ), ZarnEmit_ImmFloat1(b, 0.0f),
                     ShaderTransInst_Swizzle(src, ZARN_SWIZZLE(0, 0, 1, 0)));
         ZarnEmit_And(b, Masked(t, kY), ZarnOperand_Replicate(t, 1), ZarnOperand_Replicate(t, 2));
         ZarnEmit_And(b, Masked(t, kZ), ZarnOperand_Replicate(t, 1), tx);
      }
      // Must follow the z part, which uses t.y for its comparison mask.
      if ((mask & kY) != 0) {
         Emit(b, ZARN_OP_MAX, Masked(t, kY), { ZarnOperand_Replicate(src, 0), ZarnEmit_ImmFloat1(b, 0.0f) });
      }
      ZarnEmit_Mov(b, Masked(dst, mask & (kY | kZ)), t);
   }
   if ((mask & (kX | kW)) != 0) {
      ZarnEmit_Mov(b, Masked(dst, mask & (kX | kW)), ZarnEmit_ImmFloat1(b, 1.0f));
   }
   return TRUE;
}


/* The scalar source of the partial-precision expp and logp. */
ZarnOperand
ScalarSource(uint32 version, ZarnOperand src)
{
   return ZarnOperand_Replicate(src, version == kVersionVS10 ? 3 : 0);
}


/* expp below 2.0: (2 to the power floor(s), frac(s), 2 to the power s, 1). */
void
ShaderTransVSTranslateExpp(ShaderTransVSContext *s, ZarnOperand dst, ZarnOperand src)
{
   ZarnEmitter *b = s->builder;
   const uint32 mask = MaskOf(dst);
   const ZarnOperand scalar = ScalarSource(s->reader.versionToken, src);
   // For s = 2.5 the result is (4, 0.5, about 5.657, 1).
   if ((mask & (kX | kY | kZ)) != 0) {
      ZarnOperand t = ShaderTransInst_GetTemp(&s->base);
      if ((mask & kX) != 0) {
         Emit(b, ZARN_OP_FLR, Masked(t, kX), { scalar });
         ZarnEmit_Ex2(b, Masked(t, kX), t);
      }
      if ((mask & kY) != 0) {
         Emit(b, ZARN_OP_FRC, Masked(t, kY), { scalar });
      }
      if ((mask & kZ) != 0) {
         ZarnEmit_Ex2(b, Masked(t, kZ), scalar);
      }
      ZarnEmit_Mov(b, Masked(dst, mask & (kX | kY | kZ)), t);
   }
   if ((mask & kW) != 0) {
      ZarnEmit_Mov(b, Masked(dst, kW), ZarnEmit_ImmFloat1(b, 1.0f));
   }
}


/* logp: below 2.0 (exponent, mantissa, log2, 1) of |s|, -FLT_MAX for 0. */
void
ShaderTransVSTranslateLogp(ShaderTransVSContext *s, ZarnOperand dst, ZarnOperand src)
{
   ZarnEmitter *b = s->builder;
   const uint32 version = s->reader.versionToken;
   // From 2.0 on logp is a plain logarithm, which the shared layer translates.
   if (version >= 0xFFFE0200u) {
      ShaderTransInst_TranslateLog(&s->base, FALSE, dst, src);
      return;
   }
   const uint32 mask = MaskOf(dst);
   const ZarnOperand v = AbsoluteOf(ScalarSource(version, src));
   if ((mask & (kX | kY | kZ)) != 0) {
      ZarnOperand t = ShaderTransInst_GetTemp(&s->base);
      // The logarithm is needed even for x or y alone, since both derive from it. t.w keeps the
      // zero test for the final select.
      Emit(b, ZARN_OP_LG2, Masked(t, kZ), { v });
      Emit(b, ZARN_OP_EQ, Masked(t, kW), { v, ZarnEmit_ImmFloat1(b, 0.0f) });
      if ((mask & (kX | kY)) != 0) {
         Emit(b, ZARN_OP_FLR, Masked(t, kX), { ZarnOperand_Replicate(t, 2) });
      }
      // The mantissa is v * 2^-floor(log2 v). For v = 6 the logarithm is about 2.585, the exponent
      // 2, and 6 * 0.25 gives 1.5.
      if ((mask & kY) != 0) {
         ZarnEmit_Ex2(b, Masked(t, kY), Negated(ZarnOperand_Replicate(t, 0)));
         ZarnEmit_Mul(b, Masked(t, kY), v, ZarnOperand_Replicate(t, 1));
      }
      float zeroResult[4];
      // The result for a zero source: -FLT_MAX as exponent and logarithm, 0 as mantissa.
      const uint32 bits[4] = { kFltMaxBits | 0x80000000u, 0, kFltMaxBits | 0x80000000u,
                               0x3F800000u };
      memcpy(zeroResult, bits, sizeof zeroResult);
      ZarnEmit_Movc(b, Masked(dst, mask & (kX | kY | kZ)), ZarnOperand_Replicate(t, 3),
                    ZarnEmit_ImmFloat(b, zeroResult, 4), t);
   }
   if ((mask & kW) != 0) {
      ZarnEmit_Mov(b, Masked(dst, kW), ZarnEmit_ImmFloat1(b, 1.0f));
   }
}


/* The outputs the shader writes, found before the main pass. */
bool
ShaderTransVSPrescan(ShaderTransVSContext *s, const uint32 *tokens, uint32 tokenCount)
{
   ZarnEmitter *b = s->builder;
   SVGA3dShaderTokenReader reader;
   if (!SVGA3dShader_BeginTokens(tokens, tokenCount * 4, FALSE, &reader)) {
      return false;
   }
   SVGA3dShaderInstruction in;
   SVGA3dShaderOpcodeInfo info;
   while (SVGA3dShader_NextInstruction(&reader, &in, &info)) {
      for (uint32 i = 0; i < info.srcCount && s->relativeAddressing == 0; i++) {
         if ((in.tokens[SVGA3D_SHADER_TOKEN_SRC(i)] & SVGA3D_SHADER_RELATIVE) != 0) {
            s->relativeAddressing = 1;
         }
      }
      if (info.dstCount == 0) {
         continue;
      }
      const uint32 token = in.tokens[SVGA3D_SHADER_TOKEN_DST];
      const uint32 number = RegNumber(token);
      switch (RegType(token)) {
      case REG_ATTROUT:
      case REG_COLOROUT:
         if (number > 1) {
            return false;
         }
         if (IsEmpty(s->colorOutputs[number])) {
            s->colorOutputs[number] = ZarnEmit_GetOutput(b, ZARN_SEMANTIC_COLOR, number, 0xF);
            // Kept in the stored operand, so the default and the shader's writes that are built
            // from it clamp to 0-1.
            s->colorOutputs[number].modifiers |= ZARN_MOD_SATURATE;
         }
         break;
      case REG_RASTOUT:
         if (number == RASTOUT_FOG && IsEmpty(s->fogOutput)) {
            s->fogOutput = ZarnEmit_GetOutput(b, ZARN_SEMANTIC_FOG, 0, 0xF);
         } else if (number == RASTOUT_POINT_SIZE) {
            // A write to oPts has to include x, the only component kept.
            if ((token & (kX << 16)) == 0) {
               return false;
            }
            if (IsEmpty(s->pointSize)) {
               // Held in a temporary because the closing code still has to clamp it before it
               // reaches the output.
               s->pointSize = Masked(NewTemp(s), kX);
            }
         }
         break;
      case REG_OUTPUT:
         if (s->reader.versionToken != kVersionVS30) {
            if (number > 7) {
               return false;
            }
            if (IsEmpty(s->texCoordOutputs[number])) {
               s->texCoordOutputs[number] = ZarnEmit_GetOutput(b, ZARN_SEMANTIC_GENERIC, number, 0xF);
            }
         } else if ((token & SVGA3D_SHADER_RELATIVE) != 0) {
            // Only noted here; the array itself is declared after the scan, before the guest's
            // code.
            s->relativeOutputs = 1;
         }
         break;
      default:
         break;
      }
   }
   return true;
}


/* (0, 0, 0, 1) into every texture-coordinate, colour and fog output written. */
void
ShaderTransVSOutputDefaults(ShaderTransVSContext *s)
{
   ZarnEmitter *b = s->builder;
   auto setDefault = [b](const ZarnOperand &out) {
      if (!IsEmpty(out)) {
         static const float kDefault[4] = { 0.0f, 0.0f, 0.0f, 1.0f };
         ZarnEmit_Mov(b, out, ZarnEmit_ImmFloat(b, kDefault, 4));
      }
   };
   for (const ZarnOperand &out : s->texCoordOutputs) {
      setDefault(out);
   }
   for (const ZarnOperand &out : s->colorOutputs) {
      setDefault(out);
   }
   setDefault(s->fogOutput);
}


/* The output array copied out, the point size clamped, the clip distances. */
void
ShaderTransVSFinishOutputs(ShaderTransVSContext *s)
{
   ZarnEmitter *b = s->builder;
   // The array copy comes first: with clip planes a vs_3_0 position register maps to the
   // positionOutput temporary, which this copy fills and the clip step reads.
   if (s->relativeOutputs != 0) {
      for (uint32 n = 0; n < 12; n++) {
         if (!IsEmpty(s->outputs[n])) {
            ZarnEmit_Mov(b, s->outputs[n], OutputArrayElement(n));
         }
      }
   }
   if (!IsEmpty(s->pointSize)) {
      ZarnOperand size = ZarnEmit_GetOutput(b, ZARN_SEMANTIC_PSIZE, 0, 0xF);
      // x is the minimum and y the maximum. With a range of (1, 64) a size of 100 passes the max
      // unchanged and the min brings it to 64.
      ZarnOperand range = ZarnEmit_StateRefDerived(b, DERIVED_POINT_SIZE_MINMAX);
      ZarnOperand sizeX = ZarnOperand_Replicate(s->pointSize, 0);
      Emit(b, ZARN_OP_MAX, s->pointSize, { sizeX, ZarnOperand_Replicate(range, 0) });
      Emit(b, ZARN_OP_MIN, Masked(size, kX), { sizeX, ZarnOperand_Replicate(range, 1) });
   }
   if (s->clipPlaneMask != 0) {
      ZarnEmit_Mov(b, s->finalPosition, s->positionOutput);
      StateFFP_EmitClipPlaneDistance(b, s->clipPlaneMask, s->positionOutput);
   }
}


// Translates one instruction: declarations first, then operands, then the shared layer, then the
// switch for what that layer left over, and last the predicated copy.
bool
ShaderTransVSInstruction(ShaderTransVSContext *s, const SVGA3dShaderInstruction *in,
                         const SVGA3dShaderOpcodeInfo *info)
{
   ZarnEmitter *b = s->builder;
   ShaderTransContext *ctx = &s->base;
   const uint32 version = s->reader.versionToken;
   const uint32 token = in->tokens[SVGA3D_SHADER_TOKEN_INSTRUCTION];
   const uint32 opcode = token & 0xFFFFu;

   // These have to be sorted out before any operand conversion, since their tokens are
   // declarations and raw values rather than register operands.
   switch (opcode) {
   case OP_NOP:
   case SVGA3D_SHADER_OP_COMMENT:
      return true;
   case SVGA3D_SHADER_OP_DCL:
      return ShaderTransVSDeclare(s, in);
   case SVGA3D_SHADER_OP_DEF:
   case SVGA3D_SHADER_OP_DEFI:
   case SVGA3D_SHADER_OP_DEFB:
      return ShaderTransVSDefine(s, opcode, in);
   // phase belongs to ps_1_4 only.
   case SVGA3D_SHADER_OP_PHASE:
      return false;
   default:
      break;
   }

   /* Destination; a predicated instruction writes a temporary first. */
   const bool predicated = (token & SVGA3D_SHADER_PREDICATED) != 0 && info->dstCount == 1;
   const uint32 dstToken = in->tokens[SVGA3D_SHADER_TOKEN_DST];
   ZarnOperand dst = ZarnEmit_NullOperand(), target = dst;
   if (info->dstCount == 1) {
      if (!ShaderTransVSConvertDestination(s, dstToken, in->tokens[SVGA3D_SHADER_TOKEN_DST_RELATIVE],
                                           &dst)) {
         return false;
      }
      // The temporary takes over the write mask, while saturate stays on dst for the final copy.
      target = predicated ? Masked(NewTemp(s), MaskOf(dst)) : dst;
   }

   ZarnOperand srcs[4] = {};
   // Converting a source may itself emit instructions, for instance for the bias modifier; they
   // land before the instruction that uses it.
   for (uint32 i = 0; i < info->srcCount && i < 4; i++) {
      if (!ShaderTransVSConvertSource(s, in->tokens[SVGA3D_SHADER_TOKEN_SRC(i)],
                                      in->tokens[SVGA3D_SHADER_TOKEN_SRC_RELATIVE(i)], &srcs[i])) {
         return false;
      }
   }

   const ShaderTransCommonResult common =
      ShaderTransInst_TranslateCommon(ctx, &s->nesting, version == kVersionVS10, in, srcs, target);
   if (common == SHADER_TRANS_FAILED) {
      return false;
   }
   /* What the shared layer did not take, by the vertex translator's own table. */
   switch (common == SHADER_TRANS_DONE ? uint32(OP_NOP) : opcode) {
   // Also taken when the shared layer has finished the instruction, so that control still reaches
   // the predicated write at the bottom.
   case OP_NOP:
      break;
   case OP_MOV:
      if (RegType(dstToken) == REG_ADDR) {
         /* vs_1_1 loads a0 rounding down. */
         Emit(b, ZARN_OP_FLR, target, { srcs[0] });
         // Converts in place, so target is also the source here. Rounding down first makes 2.7
         // load 2 and -1.5 load -2.
         Emit(b, ZARN_OP_F2I, target, { WithoutSaturate(target) });
      } else {
         ZarnEmit_Mov(b, target, srcs[0]);
      }
      break;
   case OP_MOVA:
      // Tests dst, not target, because a predicated target is a temporary whatever the real
      // destination is.
      if (ZARN_OPERAND_FILE(dst.file) != ZARN_FILE_TEMP) {
         return false;
      }
      // mova rounds to nearest where mov rounds down: 2.7 loads 3.
      Emit(b, ZARN_OP_ROUND, target, { srcs[0] });
      Emit(b, ZARN_OP_F2I, target, { WithoutSaturate(target) });
      break;
   // The bare numbers are the D3D9 opcodes add, mad, mul, dp3, dp4, min, max, slt, sge, lrp and
   // frc.
   case 2: case 4: case 5: case 8: case 9: case 10: case 11: case 12: case 13: case 18: case 19:
   case OP_EXP: case OP_POW:
      ShaderTransVSEmitDirect(b, version, opcode, srcs, info, target);
      break;
   case OP_ELSE:
      EmitBare(b, ZARN_OP_ELSE);
      break;
   case OP_LIT:
      ShaderTransVSTranslateLit(b, target, srcs[0]);
      break;
   case OP_EXPP:
      if (version >= 0xFFFE0200u) {
         ZarnEmit_Ex2(b, target, srcs[0]);
      } else {
         ShaderTransVSTranslateExpp(s, target, srcs[0]);
      }
      break;
   case OP_LOGP:
      ShaderTransVSTranslateLogp(s, target, srcs[0]);
      break;
   case OP_DST:
      ShaderTransInst_TranslateDst(ctx, target, srcs[0], srcs[1]);
      break;
   case 20: case 21: case 22: case 23: case OP_M3X2: {
      // Vector components and row count, indexed from m4x4: opcode 21, m4x3, gives { 4, 3 }, three
      // rows of four components.
      static const uint8 kShape[5][2] = { { 4, 4 }, { 4, 3 }, { 3, 4 }, { 3, 3 }, { 3, 2 } };
      const uint8 *shape = kShape[opcode - OP_M4X4];
      const uint32 rowToken = in->tokens[SVGA3D_SHADER_TOKEN_SRC(1)];
      ZarnOperand rows[4];
      for (uint32 r = 0; r < shape[1]; r++) {
         // The rows are consecutive registers that share the token's swizzle, modifier and index
         // register. m4x4 on c253 reaches c256 with its fourth row and is refused.
         uint32 rowNumber = (RegNumber(rowToken) + r) & 0x7FFu;
         if (!ShaderTransVSConvertSource(s, (rowToken & ~0x7FFu) | rowNumber,
                                         in->tokens[SVGA3D_SHADER_TOKEN_SRC_RELATIVE(1)], &rows[r])) {
            return false;
         }
      }
      ShaderTransInst_TranslateMatrix(ctx, shape[0], shape[1], rows, target, srcs[0]);
      break;
   }
   case OP_RET:
      // Subroutines follow the main code's ret, so the closing output code has to go in front of
      // this one. Inside a subroutine ret also closes the body.
      if (ctx->inSubroutine == 0) {
         s->outputsFinished = 1;
         ShaderTransVSFinishOutputs(s);
         EmitBare(b, ZARN_OP_RET);
      } else {
         EmitBare(b, ZARN_OP_RET);
         EmitBare(b, ZARN_OP_ENDSUB);
      }
      break;
   case OP_SGN:
      Emit(b, ZARN_OP_SSG, target, { srcs[0] });
      break;
   case SHADER_TRANS_OP_TEXLDL: {
      // A sampler operand comes only from a declared s0-s3, which keeps n within the sampler
      // tables below.
      if (ZARN_OPERAND_FILE(srcs[1].file) != ZARN_FILE_SAMP) {
         return false;
      }
      uint32 n = RegNumber(in->tokens[SVGA3D_SHADER_TOKEN_SRC(1)]);
      ShaderTransInst_TranslateTexLoad(ctx, opcode, (token >> 16) & 7u, s->samplerDimension[n],
                                       s->samplerCompare[n], srcs, target);
      break;
   }
   default:
      /* Pixel-shader instructions and anything unknown. */
      return false;
   }

   if (predicated) {
      // Copies the temporary to the real destination under the predicate, leaving components that
      // fail the test as they were.
      ShaderTransInst_PredicatedWrite(ctx, ShaderTransVSPredicateRegister(s),
                                      in->tokens[SVGA3D_SHADER_TOKEN_PREDICATE], dst, target);
   }
   return true;
}

} // namespace


// Sets up the outputs, runs the pre-scan and the main pass and closes the program. The order
// matters: the scan needs the started reader, and the defaults need the outputs the scan has
// bound.
Bool
ShaderTransVS_TranslateVS(ZarnEmitter *builder, uint32 tokenCount, const uint32 *tokens,
                          const StateFFPVSKey *key, const ShaderTransOptions *options)
{
   (void)options;  /* the vertex translation depends on no option */
   ShaderTransVSContext state = {};
   ShaderTransVSContext *s = &state;
   s->base.builder = builder;
   s->builder = builder;
   // Six bits, one for each user clip plane.
   s->clipPlaneMask = uint8((key->clipFlags >> STATE_FFP_CLIP_PLANE_SHIFT) & 0x3Fu);

   // The reader takes a size in bytes. 0x3FFFFFFF tokens are 0xFFFFFFFC bytes, the largest count
   // whose size still fits in 32 bits.
   if (tokenCount == 0 || tokenCount > 0x3FFFFFFFu ||
       !SVGA3dShader_BeginTokens(tokens, tokenCount * 4, FALSE, &s->reader)) {
      return FALSE;
   }
   /* Every vertex program declares its position first, written or not. */
   s->positionOutput = ZarnEmit_GetOutput(builder, ZARN_SEMANTIC_POSITION, 0, 0xF);
   if (!ShaderTransVSPrescan(s, tokens, tokenCount)) {
      return FALSE;
   }

   if (s->relativeAddressing != 0) {
      // The index is known only at run time, so any of the 256 constants may be read.
      ZarnEmit_MarkVSConstRange(builder, 0, 256);
   }
   if (s->relativeOutputs != 0) {
      ZarnEmit_DeclareIndexableTemp(builder, 0, 12, 0xF);
   }
   if (s->clipPlaneMask != 0) {
      // Swapped before the main pass, so that oPos writes and a vs_3_0 position dcl both pick up
      // the temporary.
      s->finalPosition = s->positionOutput;
      s->positionOutput = NewTemp(s);
   }
   ShaderTransVSOutputDefaults(s);

   SVGA3dShaderInstruction in;
   SVGA3dShaderOpcodeInfo info;
   while (SVGA3dShader_NextInstruction(&s->reader, &in, &info)) {
      if (!ShaderTransVSInstruction(s, &in, &info)) {
         return FALSE;
      }
      // Scratch operands from ShaderTransInst_GetTemp last for one instruction; anything that must
      // live longer comes from NewTemp.
      ShaderTransInst_ResetTemps(&s->base);
   }
   // For shaders without a ret in their main code.
   if (s->outputsFinished == 0) {
      ShaderTransVSFinishOutputs(s);
   }
   // The loop's end alone does not tell a finished shader from malformed tokens.
   if ((s->reader.readerFlags & SVGA3D_SHADER_READER_ERROR) != 0) {
      return FALSE;
   }
   ZarnEmit_End(builder);
   // Fails if a label is left unresolved, a block is still open or the emitter has refused
   // something along the way.
   return ShaderTransCond_LabelsResolved(&s->base) && ShaderTransCond_IsEmpty(&s->nesting) &&
          !ZarnEmit_Refused(builder);
}
