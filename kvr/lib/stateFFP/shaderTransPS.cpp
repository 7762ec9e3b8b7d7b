/*
 * shaderTransPS.cpp --
 *
 *    Translation of pixel shaders into pixel programs of the intermediate
 *    form, in one pass over the tokens: ps_2_0, ps_2_x and ps_3_0, and
 *    apart from them the register-combiner versions ps_1_0 to ps_1_4. Guest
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
#include <utility>

#include "shaderDump.h"
#include "shaderTrans.h"
#include "shaderTransInstInt.h"
#include "stateFFP.h"
#include "zarnParse.h"

namespace {

using namespace shaderTransSM3;

// Version tokens of D3D9 pixel shaders: 0xFFFF in the high half, then the major and minor version
// bytes. TranslatePS compares for equality, so any other token, the ps_1_x range included, is
// refused there and has to go through TranslatePS1x.
constexpr uint32 kVersionPS20 = 0xFFFF0200u;
constexpr uint32 kVersionPS2X = 0xFFFF0201u;
constexpr uint32 kVersionPS30 = 0xFFFF0300u;

/* SM1-3 register types read here beside those of the shared layer. */
enum : uint32 {
   REG_TEMP = 0, REG_INPUT = 1, REG_CONST = 2, REG_TEXTURE = 3, REG_CONSTINT = 7,
   REG_COLOROUT = 8, REG_DEPTHOUT = 9, REG_SAMPLER = 10, REG_CONSTBOOL = 14,
   REG_MISC = 17,
};

/* SM1-3 opcodes translated here rather than by the shared layer. */
enum : uint32 {
   OP_NOP = 0, OP_SUB = 3, OP_M4X4 = 20, OP_M3X2 = 24, OP_RET = 28, OP_POW = 32, OP_TEXKILL = 65,
   OP_CMP = 88, OP_DP2ADD = 90,
};

/* Source modifiers of a source token, bits 24-27. */
enum : uint32 { SRC_NEGATE = 1, SRC_ABS = 11, SRC_ABS_NEGATE = 12, SRC_NOT = 13 };

// Slots of ShaderTransPSState::inputs behind the ten numbered ones. Both are nonzero, which lets
// the REG_MISC lookup use 0 for "no such register".
constexpr uint32 kInputVPos = 10, kInputVFace = 11;

// The state of one ps_2_0, ps_2_x or ps_3_0 translation. It starts as all zero bytes, and a zeroed
// operand counts as empty; the lookup functions rely on this to tell a register that was never
// bound or declared from one that was. Cached operands are stored without a token's mask, swizzle
// or modifiers; those go onto copies.
struct ShaderTransPSState {
   ShaderTransContext ctx;
   ShaderTransCondStack condStack;
   ZarnEmitter *builder;
   const StateFFPPSKey *psKey;
   uint8 faceAsFloat;
   SVGA3dShaderTokenReader reader;
   // For ps_3_0, slots 0-9 are v0-v9. For ps_2_x, slots 0-1 are v0-v1 and slots 2-9 are t0-t7, so
   // t3 sits in slot 5. Slots 10 and 11 hold vPos and vFace.
   ZarnOperand inputs[12];
   // Entry 0 is bound before the first token is read, to a temporary or to the real output;
   // entries 1-3 are declared as outputs when first written.
   ZarnOperand colorOutputs[4];
   ZarnOperand depthOutput;
   ZarnOperand floatConsts[256];
   // Immediates from def, kept apart from floatConsts so that a defined register wins even when
   // the guest's constant of that number was already cached. defi and defb have no second array;
   // they overwrite intConsts and boolConsts.
   ZarnOperand definedConsts[256];
   ZarnOperand boolConsts[16];
   ZarnOperand intConsts[16];
   ZarnOperand temps[32];
   ZarnOperand predicate;
   ZarnOperand samplers[16];
   // Set together with samplers[] at the declaration. A texture load reads it only after its
   // sampler operand has resolved, so an unset entry is not consulted.
   uint32 samplerDimension[16];
   uint32 samplerCompare[16];
};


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


ZarnOperand
NewTemp(ShaderTransPSState *s)
{
   return ZarnEmit_NewTemp(s->builder);
}


// The predicate register is an ordinary temporary made at its first use, whether setp writes it or
// a predicated instruction reads it. Both paths come through here and so share one register.
ZarnOperand
ShaderTransPSPredicateRegister(ShaderTransPSState *s)
{
   if (IsEmpty(s->predicate)) {
      s->predicate = NewTemp(s);
   }
   return s->predicate;
}


// Binds a register without looking at swizzle, mask or modifiers, which the callers add.
// Temporaries and constants come into being on first use, while inputs and samplers must have been
// declared, and a false answer covers both an undeclared and an out-of-range register. Texkill
// also calls this directly and takes false as "nothing to test".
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
      // ps_3_0 has no t registers; its texture coordinates arrive in declared v registers. The
      // offset of 2 skips the two colour inputs that share the array.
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
      // Number 0 is vPos and 1 is vFace; any other number leaves entry at 0 and is refused. vFace
      // has just one meaningful lane, so it is replicated, and the swizzle composed onto it later
      // still reads x.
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


// Turns a source token into an operand: the register first, then the swizzle in bits 16-23, then
// the modifier in bits 24-27. Because the swizzle is composed onto the register's own, a
// replicated operand stays replicated. It may emit an ADD ahead of the instruction being
// translated.
bool
ShaderTransPSSrcOperand(ShaderTransPSState *s, uint32 token, ZarnOperand *out)
{
   uint32 type = RegType(token);
   ZarnOperand op;
   if (!ShaderTransPSRegisterOperand(s, type, RegNumber(token), &op)) {
      return false;
   }
   op = ShaderTransInst_Swizzle(op, (token >> 16) & 0xFFu);
   switch ((token >> 24) & 0xFu) {
   case SRC_NEGATE:
      op.modifiers ^= ZARN_MOD_NEGATE;
      break;
   case SRC_ABS:
      // The absolute value takes effect before the sign, so a negation already on the operand has
      // to go, or the result would be -|x|. The next case sets both bits to get exactly that.
      op.modifiers = uint8((op.modifiers | ZARN_MOD_ABSOLUTE) & ~ZARN_MOD_NEGATE);
      break;
   case SRC_ABS_NEGATE:
      op.modifiers |= ZARN_MOD_ABSOLUTE | ZARN_MOD_NEGATE;
      break;
   case SRC_NOT:
      // NOT depends on the register kind: a boolean constant gets its negate bit flipped, the
      // predicate has its test sense turned to "zero", and any other register is computed as 1 - x
      // into a scratch temporary, so 1 becomes 0 and 0 becomes 1. The scratch register lasts until
      // ResetTemps after the instruction.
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


// As ShaderTransPSSrcOperand, with relative addressing on top. The one accepted form is an input
// register indexed by aL; relToken is not looked at unless the relative bit of token is set. The
// register number in token remains as the constant offset, so v2[aL] with aL = 3 reads v5, and v2
// itself must have been declared.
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
   ShaderTransInst_MakeRelative(out, aL);
   return true;
}


// Works on a copy of the cached operand, so this instruction's mask and saturate bit do not stick
// to the register. A mask of 0 in the token leaves the register's own mask as it is, while a
// nonzero one can only narrow it.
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
      // Number 0 does not reach the declaration, since TranslatePS has already filled that entry.
      // When alpha test, fog or sRGB conversion follows, oC0 is therefore a temporary that can
      // still be read back.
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


// Handles dcl: tokens[1] carries the usage (bits 0-4) and usage index (bits 16-19), tokens[2] the
// register and its centroid bit 22. Declaring an input twice is refused, whereas a repeated
// sampler declaration is ignored. Register types not listed here are accepted without effect.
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
      // Before ps_3_0 a v register is a colour by its number alone, so usage and usage index are
      // ignored and v1 is colour 1.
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
      // Usage 10 gets the same interpolation as the v registers of the older versions above,
      // constant under flat shading and otherwise centroid. Other usages are not touched by flat
      // shading and follow the token's centroid bit.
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
      // Three key bits per sampler: sampler 5 uses the bits 15 to 17 above the shift. Depth
      // textures and any kind other than volume and cube are sampled as 2D; the depth kind
      // additionally turns on comparison sampling.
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
         // With this option the face input is a boolean, and MOVC turns it into 1.0 for front and
         // -1.0 for back. The conversion is emitted once at the declaration, and later reads of
         // vFace see the temporary.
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


// Handles def, defi and defb. The values become immediates in the builder and later reads find
// them through the constant arrays. The bounds differ because float registers run to 255 and
// integer and boolean ones to 15.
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
      // The tokens are the raw bits of four floats, so they are copied bytewise; a cast would
      // convert the integer value instead.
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


// Emits one instruction through the opcode table. It changes srcs in place for pow and cmp, so the
// caller must not read those operands afterwards as the guest's sources.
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
      // With src0 = -1 the guest expects src2. CMP takes its second operand when the first is
      // negative, so src2 has to stand in that place; src0 = 0 then yields src1, now in third
      // place.
      srcs[1] = srcs[2];
      srcs[2] = t;
   }
   ZarnEmit_Instruction(s->builder, info->irOpcode, info->dstCount, &dst, info->srcCount, srcs,
                        ZarnInstructionExt{});
}


/* The colour key of the texture stage that a texture load reads. */
void
ShaderTransPSColorKey(ZarnEmitter *builder, const StateFFPPSKey *psKey, uint32 stage,
                      ZarnOperand texel)
{
   // Colour keys exist for stages 0-7 here, while ps_2_0 and later can load from samplers up to
   // 15. Returning early keeps the stage array from being indexed past 7.
   if (stage > 7) {
      return;
   }
   const uint32 *words = psKey->stage[stage];
   if ((words[1] & STATE_FFP_STAGE_COLOR_KEY) == 0 || words[2] == 0) {
      return;
   }
   ZarnOperand key = ZarnEmit_StateRefCombiner(builder, COMBINER_COLORKEY, stage);
   StateFFP_EmitColorKeyTest(builder, words[2], texel, key);
}


// Translates one item. Declarations, definitions and texkill are dealt with first, as they have no
// ordinary destination and sources. The rest converts its destination and sources once, offers
// them to the shared layer, then tries the table here, and ends with the predicated write-back.
// False refuses the whole shader.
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
         // The temporary takes over just the write mask of dst. dst itself is kept with its
         // modifiers for PredicatedWrite at the end, which copies the lanes whose predicate holds
         // and hands the temporary back to the builder.
         target = Masked(NewTemp(s), dst.modifiers & ZARN_MOD_MASK);
      }
   }

   ZarnOperand srcs[4];
   // Sources are converted after the destination but before the instruction is emitted, because a
   // conversion can itself emit code (1 - x for NOT, the copy of aL) that has to run first.
   for (uint32 i = 0; i < info->srcCount && i < 4; i++) {
      if (!ShaderTransPSSrcOperandRel(s, in->tokens[SVGA3D_SHADER_TOKEN_SRC(i)],
                                      in->tokens[SVGA3D_SHADER_TOKEN_SRC_RELATIVE(i)], &srcs[i])) {
         return false;
      }
   }

   const ShaderTransCommonResult common =
      ShaderTransInst_TranslateCommon(ctx, &s->condStack, FALSE, in, srcs, target);
   if (common == SHADER_TRANS_FAILED) {
      return false;
   }
   /* What the shared layer did not take, by the pixel translator's own table. */
   switch (common == SHADER_TRANS_DONE ? uint32(OP_NOP) : opcode) {
   // An instruction the shared layer has finished is mapped to nop instead of returning at once,
   // so that control still reaches the predicated write-back below.
   case OP_NOP:
      break;
   case 1: case 2: case 4: case 5: case 8: case 9: case 10: case 11: case 14: case 18:
   case 19: case OP_POW: case 42: case OP_CMP: case 91: case 92:
      ShaderTransPSEmitDirect(s, opcode, srcs, info, target);
      break;
   // The shape table is indexed from opcode 20 and gives components and rows: opcode 22 selects
   // entry 2, a 3x4 matrix of three components and four rows.
   case 20: case 21: case 22: case 23: case OP_M3X2: {
      static const uint8 kShape[5][2] = { { 4, 4 }, { 4, 3 }, { 3, 4 }, { 3, 3 }, { 3, 2 } };
      const uint8 *shape = kShape[opcode - OP_M4X4];
      uint32 rowToken = in->tokens[SVGA3D_SHADER_TOKEN_SRC(1)];
      ZarnOperand rows[4];
      // A matrix operand names its first row, and the others are the registers after it: c10 in an
      // m4x3 reads c10, c11 and c12. The sum is checked against the 11-bit number field, since a
      // carry would spill into the register type bits and select a different kind of register.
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
   case OP_RET:
      EmitBare(b, ZARN_OP_RET);
      // A ret inside a subroutine also closes it. Clearing the flag makes a later ret count as the
      // main program's again until another label sets it.
      if (ctx->inSubroutine) {
         EmitBare(b, ZARN_OP_ENDSUB);
         ctx->inSubroutine = 0;
      }
      break;
   case SHADER_TRANS_OP_TEXLD:
   case SHADER_TRANS_OP_TEXLDD:
   case SHADER_TRANS_OP_TEXLDL: {
      // File SAMP can come only from a declared sampler register, whose number was checked against
      // 16. The sampler number taken from the token below is therefore a valid index into the
      // dimension and compare arrays.
      if (info->srcCount < 2 || ZARN_OPERAND_FILE(srcs[1].file) != ZARN_FILE_SAMP) {
         return false;
      }
      uint32 sampler = RegNumber(in->tokens[SVGA3D_SHADER_TOKEN_SRC(1)]);
      ShaderTransInst_TranslateTexLoad(ctx, opcode, (token >> 16) & 7u,
                                       s->samplerDimension[sampler], s->samplerCompare[sampler],
                                       srcs, target);
      // The key test reads the texel that was just loaded, so it must follow the load. For a
      // predicated load it looks at the temporary, before the write-back decides which lanes reach
      // the guest's register.
      ShaderTransPSColorKey(b, s->psKey, sampler, target);
      break;
   }
   case OP_DP2ADD: {
      // The two-component dot product goes to lane x of a scratch register, then src2's first
      // selected lane is added: (1, 2) with (3, 4) and 0.5 gives 11 + 0.5 = 11.5. Writing the dot
      // product straight to the target could overwrite src2 before the ADD reads it, and would
      // saturate too early.
      ZarnOperand t = ShaderTransInst_GetTemp(ctx);
      Emit(b, ZARN_OP_DP2, Masked(t, 1), { srcs[0], srcs[1] });
      Emit(b, ZARN_OP_ADD, target, { ZarnOperand_Replicate(t, 0), ZarnOperand_Replicate(srcs[2], 0) });
      break;
   }
   default:
      /* Vertex-shader and ps_1_x instructions, phase and anything unknown. */
      return false;
   }

   if (predicated && info->dstCount == 1) {
      ShaderTransInst_PredicatedWrite(ctx, ShaderTransPSPredicateRegister(s),
                                      in->tokens[SVGA3D_SHADER_TOKEN_PREDICATE], dst, target);
   }
   return true;
}

} // namespace


// Translates ps_2_0, ps_2_x and ps_3_0 in one pass: set up the state, choose where oC0 lives,
// translate item by item, then append the fixed-function steps and close the program. After a
// false answer the builder can hold a partly built program that must be discarded.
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

   // The reader takes a size in bytes. A count of 0x40000000 would wrap to 0 when multiplied by 4
   // in 32 bits, so larger counts than 0x3FFFFFFF are refused first.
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
   // Fog, a comparing alpha test and sRGB conversion read the colour again after the guest has
   // written it, so the guest writes a temporary in these cases. Otherwise oC0 is the real output
   // and the final move is saved. A new step that reads the colour has to be added to this
   // condition.
   if (fog || StateFFP_AlphaTestNeedsCompare(psKey) || gamma) {
      s->colorOutputs[0] = ZarnEmit_NewTemp(builder);
   } else {
      s->colorOutputs[0] = ZarnEmit_GetOutput(builder, ZARN_SEMANTIC_COLOR, 0, 0xF);
   }

   // The kind describes the guest's program as it stands. It is reported only if nothing is
   // appended to it: no alpha function, no fog and no sRGB conversion.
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
      // Scratch registers live for one instruction. Without the reset the cursor would run to its
      // limit of 16 and later requests would share the last register.
      ShaderTransInst_ResetTemps(&s->ctx);
   }
   // The loop ends in the same way for a finished stream and a malformed one; this flag tells them
   // apart.
   if ((s->reader.readerFlags & SVGA3D_SHADER_READER_ERROR) != 0) {
      return FALSE;
   }

   ZarnOperand colour = s->colorOutputs[0];
   // The order matters: alpha is tested on the guest's own result, fog is blended before the sRGB
   // conversion, and the conversion comes last because its result is no longer linear.
   StateFFP_EmitAlphaTest(builder, psKey, colour);
   if (fog) {
      StateFFP_EmitFog(builder, &fogFlags, colour, ZarnEmit_NullOperand());
   }
   StateFFP_EmitLinearToSRGB(builder, psKey, colour);
   // True exactly when a temporary stood in for the output; the finished colour is moved to the
   // real output now, after the appended steps.
   if (ZARN_OPERAND_FILE(colour.file) == ZARN_FILE_TEMP) {
      ZarnOperand out = ZarnEmit_DeclareOutputRegister(builder, ZARN_SEMANTIC_COLOR, 0, 0, 0xF);
      ZarnEmit_Mov(builder, out, colour);
   }
   if (!IsEmpty(s->inputs[kInputVPos])) {
      ZarnEmit_SetPixelCenter(builder, 1);
   }
   ZarnEmit_End(builder);
   // Some errors show only at the end: a call whose label never came, a loop or if block left
   // open, or a refusal that the builder recorded while emitting.
   return ShaderTransCond_LabelsResolved(&s->ctx) && ShaderTransCond_IsEmpty(&s->condStack) &&
          !ZarnEmit_Refused(builder);
}


/*
 * ps_1_0-ps_1_4: the register-combiner model. r0-r5, v0-v1, c0-c7 and the
 * texture registers t0-t5 are bound to temporaries, inputs and immediates
 * at first use. Co-issued pairs read their sources before either writes,
 * result shifts go through a scratch temporary, and the texture-address
 * instructions sample the stage their destination names. Only ps_1_4
 * differs: its t registers are read-only coordinates.
 */

namespace {

constexpr uint32 kVersionPS10 = 0xFFFF0100u;
constexpr uint32 kVersionPS14 = 0xFFFF0104u;

/* ps_1_x opcodes beside those named above. */
enum : uint32 {
   OP1_MOV = 1, OP1_ADD = 2, OP1_MAD = 4, OP1_MUL = 5, OP1_DP3 = 8, OP1_DP4 = 9, OP1_LRP = 18,
   OP1_TEXCOORD = 64, OP1_TEX = 66, OP1_TEXBEM = 67, OP1_TEXBEML = 68, OP1_TEXREG2AR = 69,
   OP1_TEXREG2GB = 70, OP1_TEXM3X2PAD = 71, OP1_TEXM3X2TEX = 72, OP1_TEXM3X3PAD = 73,
   OP1_TEXM3X3TEX = 74, OP1_TEXM3X3SPEC = 76, OP1_TEXM3X3VSPEC = 77, OP1_CND = 80,
   OP1_TEXREG2RGB = 82, OP1_TEXDP3TEX = 83, OP1_TEXM3X2DEPTH = 84, OP1_TEXDP3 = 85,
   OP1_TEXM3X3 = 86, OP1_TEXDEPTH = 87, OP1_BEM = 89,
};

/* Source modifiers of ps_1_x, bits 24-27 of a source token. */
enum : uint32 {
   SRC1_BIAS = 2, SRC1_BIAS_NEGATE = 3, SRC1_SIGN = 4, SRC1_SIGN_NEGATE = 5, SRC1_COMPLEMENT = 6,
   SRC1_X2 = 7, SRC1_X2_NEGATE = 8, SRC1_DZ = 9, SRC1_DW = 10,
};

// Bit 30 of an instruction token marks the second item of a co-issued pair, the one written with a
// plus sign in assembly. The first item does not announce its partner, hence the look-ahead.
constexpr uint32 kCoIssue = 1u << 30;
constexpr uint32 kLaneX = 1u, kLaneY = 2u, kLaneZ = 4u, kLaneW = 8u;
constexpr uint32 kPS1xRegs = 6, kPS1xConsts = 8, kPS1xColors = 2;

// The state of one ps_1_x translation. The register arrays, the open matrix group and the item
// counter persist across items. The shift and texWrite fields are set while a destination is
// converted and are consumed by ShaderTransPS1xFinishItem after the same item; the co-issue fields
// last until the second item of the pair is finished.
struct ShaderTransPS1xState {
   ShaderTransContext base;
   ZarnEmitter *builder;
   const StateFFPVSKey *vsKey;
   const StateFFPPSKey *psKey;
   SVGA3dShaderTokenReader reader;
   uint32 coIssueToken;
   // Holds the first item's result while its co-issued partner still needs the register's old
   // value. It is empty when no result is pending.
   ZarnOperand coIssueTemp;
   // The real destination of an instruction with a result shift, with its mask and saturate bit.
   // The instruction itself writes shiftTemp.
   ZarnOperand shiftDst;
   ZarnOperand shiftTemp;
   uint32 shiftCode;
   // The t register being written, entered into texValues only after the item. Until then a read
   // of that register still finds its earlier value or its coordinates.
   ZarnOperand texWrite;
   uint32 texWriteIndex;
   // Rows of the open texm3x2 or texm3x3 group, one dot product per lane. It is empty between
   // groups, and matrixStart, the item index of the first row, is then -1.
   ZarnOperand matrix;
   int32 matrixStart;
   uint32 instructionIndex;
   ZarnOperand constTemps[kPS1xConsts];
   ZarnOperand defConsts[kPS1xConsts];
   ZarnOperand colorInputs[kPS1xColors];
   ZarnOperand regTemps[kPS1xRegs];
   ZarnOperand texCoords[kPS1xRegs];
   // The value last written to a t register by a texture instruction. While an entry is empty,
   // reading the register gives the interpolated coordinates. In ps_1_4 nothing is entered here,
   // so t stays read-only.
   ZarnOperand texValues[kPS1xRegs];
   ZarnOperand samplers[kPS1xRegs];
   uint8 samplerCompare[kPS1xRegs];
};

bool
IsPS14(const ShaderTransPS1xState *s)
{
   return s->reader.versionToken == kVersionPS14;
}


uint32
WriteMask(uint32 token)
{
   return (token >> 16) & 0xFu;
}


/* The lanes an instruction writes: x alone for a mask of 0. */
uint32
EffectiveMask(uint32 token)
{
   uint32 mask = WriteMask(token);
   return mask != 0 ? mask : kLaneX;
}


/* The operand's own write mask limited to mask. */
ZarnOperand
Within(ZarnOperand op, uint32 mask)
{
   // Can only narrow: an operand writing xyz (7) limited to w (8) ends with mask 0, and Emit1x
   // then leaves the instruction out. Masked, in contrast, replaces the mask.
   return Masked(op, op.modifiers & mask & ZARN_MOD_MASK);
}


ZarnOperand
Imm4(ZarnEmitter *builder, float x, float y, float z, float w)
{
   const float values[4] = { x, y, z, w };
   return ZarnEmit_ImmFloat(builder, values, 4);
}


/* One instruction; one whose destination writes no lane has no effect and is left out. */
void
Emit1x(ShaderTransPS1xState *s, uint32 opcode, ZarnOperand dst,
       std::initializer_list<ZarnOperand> srcs)
{
   if ((dst.modifiers & ZARN_MOD_MASK) != 0) {
      Emit(s->builder, opcode, dst, srcs);
   }
}


// The interpolated coordinates of stage n, whatever has been written to the t register since. The
// callers must have checked n against 6, as the cache is indexed without a test.
ZarnOperand
ShaderTransPS1xTexCoordInput(ShaderTransPS1xState *s, uint32 n)
{
   ZarnEmitter *b = s->builder;
   return Cached(&s->texCoords[n], [b, n] {
      return ZarnEmit_GetInput(b, ZARN_SEMANTIC_GENERIC, n, ZARN_INTERP_PERSPECTIVE, 0xF);
   });
}


// Applies swizzle and then modifier. Modifiers that need arithmetic are emitted at once into a
// scratch register, so the guest's register keeps its value. For an input of 0.75, bias gives
// 0.25, sign gives 0.5, complement gives 0.25 and x2 gives 1.5.
ZarnOperand
ShaderTransPS1xApplySrcModifier(ShaderTransPS1xState *s, uint32 token, ZarnOperand reg)
{
   ZarnEmitter *b = s->builder;
   ZarnOperand x = ShaderTransInst_Swizzle(reg, (token >> 16) & 0xFFu);
   ZarnOperand result = x;
   uint32 modifier = (token >> 24) & 0xFu;
   switch (modifier) {
   case SRC1_BIAS:
   case SRC1_BIAS_NEGATE:
      result = ShaderTransInst_GetTemp(&s->base);
      Emit(b, ZARN_OP_ADD, result, { x, ZarnEmit_ImmFloat1(b, -0.5f) });
      break;
   case SRC1_SIGN:
   case SRC1_SIGN_NEGATE: {
      const float k[2] = { 2.0f, -1.0f };
      ZarnOperand imm = ZarnEmit_ImmFloat(b, k, 2);
      result = ShaderTransInst_GetTemp(&s->base);
      Emit(b, ZARN_OP_MAD, result,
           { x, ZarnOperand_Replicate(imm, 0), ZarnOperand_Replicate(imm, 1) });
      break;
   }
   case SRC1_COMPLEMENT:
      result = ShaderTransInst_GetTemp(&s->base);
      Emit(b, ZARN_OP_ADD, result, { ZarnEmit_ImmFloat1(b, 1.0f), Negated(x) });
      break;
   case SRC1_X2:
   case SRC1_X2_NEGATE:
      result = ShaderTransInst_GetTemp(&s->base);
      Emit(b, ZARN_OP_ADD, result, { x, x });
      break;
   default:
      /* The divides belong to texld and texcrd; abs and not do not occur here. */
      break;
   }
   // The negated forms compute the plain form first and negate the result as an operand modifier,
   // so 0.75 under negated bias becomes -(0.75 - 0.5) = -0.25.
   if (modifier == SRC_NEGATE || modifier == SRC1_BIAS_NEGATE || modifier == SRC1_SIGN_NEGATE ||
       modifier == SRC1_X2_NEGATE) {
      result = Negated(result);
   }
   return result;
}


// Binds a ps_1_x source. Unlike the later versions nothing needs a declaration: inputs,
// temporaries and constants are created when first met. A def takes precedence over the guest's
// constant of the same number.
ZarnOperand
ShaderTransPS1xSrcOperand(ShaderTransPS1xState *s, uint32 token)
{
   ZarnEmitter *b = s->builder;
   uint32 type = RegType(token), n = RegNumber(token);
   ZarnOperand reg;
   if (type == REG_INPUT && n < kPS1xColors) {
      uint32 interpolation = (s->psKey->psBits & STATE_FFP_FLAT_SHADE) != 0
                                ? ZARN_INTERP_CONSTANT
                                : ZARN_INTERP_PERSPECTIVE_CENTROID;
      reg = Cached(&s->colorInputs[n], [b, n, interpolation] {
         return ZarnEmit_GetInput(b, ZARN_SEMANTIC_COLOR, n, interpolation, 0xF);
      });
   } else if (type == REG_TEMP && n < kPS1xRegs) {
      reg = Cached(&s->regTemps[n], [b] { return ZarnEmit_NewTemp(b); });
   } else if (type == REG_CONST && n < kPS1xConsts) {
      if (!IsEmpty(s->defConsts[n])) {
         reg = s->defConsts[n];
      } else {
         /* The guest's constant, clamped to the register range where it is first read. */
         reg = Cached(&s->constTemps[n], [b, n] {
            ZarnOperand t = ZarnEmit_NewTemp(b);
            ZarnOperand c = ZarnEmit_PSConstOperand(b, 0, n);
            // Constants in ps_1_x range from -1 to 1, so 2.5 reads as 1 and -3 as -1. The clamped
            // copy is cached, and these two instructions are emitted once per constant register.
            Emit(b, ZARN_OP_MAX, t, { c, ZarnEmit_ImmFloat1(b, -1.0f) });
            Emit(b, ZARN_OP_MIN, t, { t, ZarnEmit_ImmFloat1(b, 1.0f) });
            return t;
         });
      }
   } else if (type == REG_TEXTURE && n < kPS1xRegs) {
      reg = !IsEmpty(s->texValues[n]) ? s->texValues[n] : ShaderTransPS1xTexCoordInput(s, n);
   } else {
      // An unknown register type or number is not refused; it reads a fresh temporary that nothing
      // else uses.
      reg = ZarnEmit_NewTemp(b);
   }
   return ShaderTransPS1xApplySrcModifier(s, token, reg);
}


// The register a destination token names, without mask or modifiers. A t register that already has
// a value is written in place, which keeps the lanes outside the mask; otherwise it gets a new
// temporary, which FinishItem then records as its value.
ZarnOperand
ShaderTransPS1xRegisterOperand(ShaderTransPS1xState *s, uint32 token)
{
   uint32 type = RegType(token), n = RegNumber(token);
   if (type == REG_TEMP && n < kPS1xRegs) {
      ZarnEmitter *b = s->builder;
      return Cached(&s->regTemps[n], [b] { return ZarnEmit_NewTemp(b); });
   }
   if (type == REG_TEXTURE && n < kPS1xRegs && !IsPS14(s) && !IsEmpty(s->texValues[n])) {
      return s->texValues[n];
   }
   return ZarnEmit_NewTemp(s->builder);
}


bool
SameRegister(uint32 a, uint32 b)
{
   return RegType(a) == RegType(b) && RegNumber(a) == RegNumber(b);
}


// Converts a destination and arranges for what must happen after the instruction. The operand
// returned may be the register, the co-issue temporary or the shift temporary, so code that emits
// a result must use it and leave the rest to ShaderTransPS1xFinishItem.
ZarnOperand
ShaderTransPS1xDstOperand(ShaderTransPS1xState *s, uint32 token)
{
   ZarnOperand r = ShaderTransPS1xRegisterOperand(s, token);
   if (RegType(token) == REG_TEXTURE) {
      // t registers are read-only in ps_1_4, so a write to one lands in a scratch register and is
      // dropped.
      if (IsPS14(s)) {
         return ShaderTransInst_GetTemp(&s->base);
      }
      s->texWrite = r;
      s->texWriteIndex = RegNumber(token);
   }
   // Redirects the first item of a pair to the waiting temporary. The mask is compared as well,
   // because the second item may write other lanes of the same register and should reach the
   // register itself.
   if (!IsEmpty(s->coIssueTemp) && SameRegister(s->coIssueToken, token) &&
       WriteMask(s->coIssueToken) == WriteMask(token)) {
      r = s->coIssueTemp;
   }
   r = Within(r, EffectiveMask(token));
   if ((token & (1u << 20)) != 0) {
      r.modifiers |= ZARN_MOD_SATURATE;
   }
   uint32 shift = (token >> 24) & 0xFu;
   // The shift field is a signed 4-bit exponent: 1 to 3 stand for x2, x4 and x8, 13 to 15 for /8,
   // /4 and /2. Saturation stays on shiftDst and so happens after scaling: 1.6 with /2 and
   // saturate gives 0.8, whereas clamping first would give 0.5.
   if (shift == 1 || shift == 2 || shift == 3 || shift >= 13) {
      s->shiftDst = r;
      s->shiftCode = shift;
      s->shiftTemp = ShaderTransInst_GetTemp(&s->base);
      return s->shiftTemp;
   }
   return r;
}


// Ends a matrix group. The temporary goes back to the builder, and both fields return to their "no
// group" values, since one pad instruction tests matrix and the other matrixStart to detect a
// first row.
void
ShaderTransPS1xReleaseMatrix(ShaderTransPS1xState *s)
{
   ZarnEmit_FreeTemp(s->builder, s->matrix);
   s->matrix = ZarnEmit_NullOperand();
   s->matrixStart = -1;
}


/*
 * Before an instruction whose destination is an r register: when the next
 * item is co-issued with it and reads lanes it writes, its result waits in
 * a temporary until the pair has run.
 */
void
ShaderTransPS1xCoIssueLookAhead(ShaderTransPS1xState *s, uint32 dstToken)
{
   /* Only pairs: a third co-issued item does not hide a pending result. */
   if (RegType(dstToken) != REG_TEMP || !IsEmpty(s->coIssueTemp)) {
      return;
   }
   // Reads one item ahead on a copy of the reader, so the main loop still sees that item next.
   SVGA3dShaderTokenReader ahead = s->reader;
   SVGA3dShaderInstruction next;
   SVGA3dShaderOpcodeInfo info;
   if (!SVGA3dShader_NextInstruction(&ahead, &next, &info) ||
       (next.tokens[SVGA3D_SHADER_TOKEN_INSTRUCTION] & kCoIssue) == 0) {
      return;
   }
   uint32 mask = EffectiveMask(dstToken);
   for (uint32 i = 0; i < info.srcCount && i < 4; i++) {
      uint32 src = next.tokens[SVGA3D_SHADER_TOKEN_SRC(i)];
      if (!SameRegister(src, dstToken)) {
         continue;
      }
      // Collects the lanes the source's swizzle reads. If the first item writes r0.xyz (mask 7)
      // and the partner reads r0.w throughout (lanes 8), there is no overlap and no temporary is
      // needed; reading r0.z (lane 4) does overlap.
      uint32 lanes = 0;
      for (uint32 lane = 0; lane < 4; lane++) {
         lanes |= 1u << ((src >> (16 + 2 * lane)) & 3u);
      }
      if ((lanes & mask) != 0) {
         s->coIssueTemp = Within(ZarnEmit_NewTemp(s->builder), mask);
         s->coIssueToken = dstToken;
         return;
      }
   }
}


/* mov, add, mad, mul, dp3, dp4, lrp, cmp. */
void
ShaderTransPS1xArithmetic(ShaderTransPS1xState *s, const SVGA3dShaderInstruction *in,
                          const SVGA3dShaderOpcodeInfo *info)
{
   // Has to run before the destination is converted, because ShaderTransPS1xDstOperand checks
   // whether a co-issue temporary is waiting.
   ShaderTransPS1xCoIssueLookAhead(s, in->tokens[SVGA3D_SHADER_TOKEN_DST]);
   ZarnOperand dst = ShaderTransPS1xDstOperand(s, in->tokens[SVGA3D_SHADER_TOKEN_DST]);
   ZarnOperand srcs[3];
   uint32 count = info->srcCount < 3 ? info->srcCount : 3;
   for (uint32 i = 0; i < count; i++) {
      srcs[i] = ShaderTransPS1xSrcOperand(s, in->tokens[SVGA3D_SHADER_TOKEN_SRC(i)]);
   }
   if ((in->tokens[SVGA3D_SHADER_TOKEN_INSTRUCTION] & 0xFFFFu) == OP_CMP) {
      /* cmp picks its second source where the first is at least 0, CMP the other way round. */
      std::swap(srcs[1], srcs[2]);
   }
   ZarnEmit_Instruction(s->builder, info->irOpcode, 1, &dst, count, srcs, ZarnInstructionExt{});
}


/* sub and cnd, whose sources are read last to first. */
void
ShaderTransPS1xSubOrCnd(ShaderTransPS1xState *s, const SVGA3dShaderInstruction *in, bool cnd)
{
   ZarnEmitter *b = s->builder;
   uint32 dstToken = in->tokens[SVGA3D_SHADER_TOKEN_DST];
   /* A pair also reads the old value after a sub or cnd. */
   ShaderTransPS1xCoIssueLookAhead(s, dstToken);
   ZarnOperand srcs[3];
   // Counts down: i is 2, 1, 0 for cnd and 1, 0 for sub. The order decides in which sequence
   // registers are first bound and modifier code is emitted.
   for (uint32 i = cnd ? 3 : 2; i-- > 0;) {
      srcs[i] = ShaderTransPS1xSrcOperand(s, in->tokens[SVGA3D_SHADER_TOKEN_SRC(i)]);
   }
   ZarnOperand dst = ShaderTransPS1xDstOperand(s, dstToken);
   if (!cnd) {
      Emit(b, ZARN_OP_ADD, dst, { srcs[0], Negated(srcs[1]) });
      return;
   }
   /* src1 where src0 > 0.5, src2 elsewhere. */
   ZarnOperand t = ShaderTransInst_GetTemp(&s->base);
   // The comparison is the reverse of the guest's condition, hence src2 before src1 in the MOVC.
   // At src0 = 0.5 the test 0.5 >= 0.5 holds and picks src2; at 0.75 it fails and picks src1.
   Emit(b, ZARN_OP_GE, t, { ZarnEmit_ImmFloat1(b, 0.5f), srcs[0] });
   ZarnEmit_Movc(b, dst, t, srcs[2], srcs[1]);
}


bool
ShaderTransPS1xDefine(ShaderTransPS1xState *s, const SVGA3dShaderInstruction *in)
{
   uint32 n = RegNumber(in->tokens[SVGA3D_SHADER_TOKEN_DST]);
   if (n >= kPS1xConsts) {
      return false;
   }
   float values[4];
   memcpy(values, &in->tokens[2], sizeof values);
   // Clamps to -1..1 as for constants the guest sets at run time: 3 becomes 1 and -2 becomes -1.
   // The first test is written as "not below 1", so a NaN, which fails every comparison, becomes
   // 1.
   for (float &v : values) {
      v = !(v < 1.0f) ? 1.0f : v > -1.0f ? v : -1.0f;
   }
   s->defConsts[n] = ZarnEmit_ImmFloat(s->builder, values, 4);
   return true;
}

} // namespace


/* Texture addressing. */

namespace {

/* The sampler of stage n, declared at its first use; its dimension from the key. */
ZarnOperand
ShaderTransPS1xSampler(ShaderTransPS1xState *s, uint32 n, uint32 *dimension)
{
   uint32 kind = uint32(s->psKey->psBits >> (STATE_FFP_SAMPLER_KIND_SHIFT + 3 * n)) & 7u;
   *dimension = kind == STATE_FFP_SAMPLER_VOLUME ? ZARN_DIM_3D
                : kind == STATE_FFP_SAMPLER_CUBE ? ZARN_DIM_CUBE
                                                 : ZARN_DIM_2D;
   if (IsEmpty(s->samplers[n])) {
      s->samplerCompare[n] = kind == STATE_FFP_SAMPLER_DEPTH ? 1 : 0;
      s->samplers[n] = ZarnEmit_DeclareSampler(s->builder, n, s->samplerCompare[n]);
   }
   return s->samplers[n];
}


void
ShaderTransPS1xLoad(ShaderTransPS1xState *s, uint32 n, uint32 control, ZarnOperand dst,
                    ZarnOperand coords)
{
   uint32 dimension;
   const ZarnOperand srcs[2] = { coords, ShaderTransPS1xSampler(s, n, &dimension) };
   ShaderTransInst_TranslateTexLoad(&s->base, SHADER_TRANS_OP_TEXLD, control, dimension,
                                    s->samplerCompare[n], srcs, dst);
}


/* Stage n at the coordinates, projected when the stage's coordinates are. */
void
ShaderTransPS1xSample(ShaderTransPS1xState *s, uint32 n, ZarnOperand dst, ZarnOperand coords)
{
   // Bit n of projectedMask asks for a projective load at stage n. The ps_1_4 texld does not come
   // through here; it projects by the divide modifier of its source.
   uint32 control = (s->vsKey->projectedMask >> n) & 1u ? SHADER_TRANS_TEXLD_PROJECTIVE
                                                         : SHADER_TRANS_TEXLD_PLAIN;
   ShaderTransPS1xLoad(s, n, control, dst, coords);
}


/* a.xy = b.xy + the stage's bump matrix times c.xy, through i. */
void
ShaderTransPS1xBumpTransform(ShaderTransPS1xState *s, uint32 stage, ZarnOperand a,
                             ZarnOperand b, ZarnOperand c, ZarnOperand i)
{
   // Computes i = b + (m.x, m.y) * c.x, then a = i + (m.z, m.w) * c.y. With m = (0.1, 0.2, 0.3,
   // 0.4), b = (0.5, 0.5) and c = (1, 2), i is (0.6, 0.7) and a is (1.2, 1.5). The half result
   // goes through i because in bem the destination can be the register holding c, whose y is still
   // needed.
   ZarnOperand matrix = ZarnEmit_StateRefCombiner(s->builder, COMBINER_BUMPENVMAT, stage);
   Emit1x(s, ZARN_OP_MAD, Within(i, kLaneX | kLaneY),
          { matrix, ZarnOperand_Replicate(c, 0), b });
   Emit1x(s, ZARN_OP_MAD, Within(a, kLaneX | kLaneY),
          { ShaderTransInst_Swizzle(matrix, ZARN_SWIZZLE(2, 3, 2, 3)), ZarnOperand_Replicate(c, 1), i });
}


/* t.xyz = 2 (n.e) / (n.n) n - e. */
void
ShaderTransPS1xReflect(ShaderTransPS1xState *s, ZarnOperand t, ZarnOperand n, ZarnOperand e)
{
   ZarnOperand tw = ZarnOperand_Replicate(t, 3), tx = ZarnOperand_Replicate(t, 0);
   // Uses t.w for 1 / (n.n) and t.x for the scale 2 (n.e) / (n.n). For n = (0, 0, 2) and e = (1,
   // 0, 1) that is 0.25 and 1, giving (-1, 0, 1). t must not be the register of n or e, since its
   // lanes are overwritten before the last MAD reads both.
   Emit1x(s, ZARN_OP_DP3, Within(t, kLaneW), { n, n });
   Emit1x(s, ZARN_OP_RCP, Within(t, kLaneW), { tw });
   Emit1x(s, ZARN_OP_DP3, Within(t, kLaneX), { n, e });
   Emit1x(s, ZARN_OP_MUL, Within(t, kLaneX), { tw, tx });
   Emit1x(s, ZARN_OP_ADD, Within(t, kLaneX), { tx, tx });
   Emit1x(s, ZARN_OP_MAD, Within(t, kLaneX | kLaneY | kLaneZ), { tx, n, Negated(e) });
}


/* One row of an open matrix group: the stage's coordinates dotted with the source. */
void
ShaderTransPS1xMatrixRow(ShaderTransPS1xState *s, const SVGA3dShaderInstruction *in, uint32 lane)
{
   // The row always uses the interpolated coordinates of the stage named by the destination, and
   // the result goes to the given lane of the open matrix temporary. The caller must have opened
   // the group.
   uint32 n = RegNumber(in->tokens[SVGA3D_SHADER_TOKEN_DST]);
   ZarnOperand src = ShaderTransPS1xSrcOperand(s, in->tokens[SVGA3D_SHADER_TOKEN_SRC(0)]);
   Emit1x(s, ZARN_OP_DP3, Within(s->matrix, lane), { ShaderTransPS1xTexCoordInput(s, n), src });
}


bool
ShaderTransPS1xTexM3x2Depth(ShaderTransPS1xState *s, const SVGA3dShaderInstruction *in)
{
   ZarnEmitter *b = s->builder;
   if (RegNumber(in->tokens[SVGA3D_SHADER_TOKEN_DST]) >= kPS1xRegs || IsEmpty(s->matrix)) {
      return false;
   }
   ZarnOperand depth = ZarnEmit_SpecialOutputOperand(b, ZARN_FILE_OUTDEPTH);
   // Completes the second row, then divides: depth is m.x / m.y clamped to 0..1, so 0.5 and 2 give
   // 0.25. The zero test must precede the RCP, which overwrites m.y; its answer waits in m.z and
   // selects a depth of 1 when m.y was 0.
   ShaderTransPS1xMatrixRow(s, in, kLaneY);
   ZarnOperand m = s->matrix;
   Emit1x(s, ZARN_OP_EQ, Within(m, kLaneZ), { ZarnOperand_Replicate(m, 1), ZarnEmit_ImmFloat1(b, 0.0f) });
   Emit1x(s, ZARN_OP_RCP, Within(m, kLaneY), { ZarnOperand_Replicate(m, 1) });
   ZarnOperand x = Within(m, kLaneX);
   x.modifiers |= ZARN_MOD_SATURATE;
   Emit1x(s, ZARN_OP_MUL, x, { ZarnOperand_Replicate(m, 0), ZarnOperand_Replicate(m, 1) });
   ZarnEmit_Movc(b, depth, ZarnOperand_Replicate(m, 2), ZarnEmit_ImmFloat1(b, 1.0f),
                 ZarnOperand_Replicate(m, 0));
   ShaderTransPS1xReleaseMatrix(s);
   return true;
}


bool
ShaderTransPS1xTexM3x3VSpec(ShaderTransPS1xState *s, const SVGA3dShaderInstruction *in)
{
   ZarnOperand eye = ShaderTransInst_GetTemp(&s->base);
   ZarnOperand reflected = ShaderTransInst_GetTemp(&s->base);
   uint32 n = RegNumber(in->tokens[SVGA3D_SHADER_TOKEN_DST]);
   // The instruction closes a three-row group ending at stage n, so n - 2 and n - 1 must exist
   // too: at t5 the eye vector comes from the w lanes of t3, t4 and t5.
   if (n < 2 || n >= kPS1xRegs || IsEmpty(s->matrix)) {
      return false;
   }
   ShaderTransPS1xMatrixRow(s, in, kLaneZ);
   /* The eye vector rides in the w of the three rows' coordinates. */
   for (uint32 row = 0; row < 3; row++) {
      Emit1x(s, ZARN_OP_MOV, Within(eye, 1u << row),
             { ZarnOperand_Replicate(ShaderTransPS1xTexCoordInput(s, n - 2 + row), 3) });
   }
   ShaderTransPS1xReflect(s, reflected, s->matrix, eye);
   ZarnOperand dst = ShaderTransPS1xDstOperand(s, in->tokens[SVGA3D_SHADER_TOKEN_DST]);
   ShaderTransPS1xSample(s, n, dst, reflected);
   ShaderTransPS1xReleaseMatrix(s);
   return true;
}


/* ps_1_4: depth = r5.x / r5.y, with 1 where r5.y is 0 and r5.x is not. */
void
ShaderTransPS1xTexDepth(ShaderTransPS1xState *s, uint32 dstToken)
{
   ZarnEmitter *b = s->builder;
   if (RegType(dstToken) != REG_TEMP || RegNumber(dstToken) != 5) {
      return;
   }
   ZarnOperand r5 = Within(ShaderTransPS1xRegisterOperand(s, dstToken), EffectiveMask(dstToken));
   ZarnOperand depth = ZarnEmit_SpecialOutputOperand(b, ZARN_FILE_OUTDEPTH);
   ZarnOperand x = ZarnOperand_Replicate(r5, 0), y = ZarnOperand_Replicate(r5, 1);
   Emit1x(s, ZARN_OP_EQ, Within(r5, kLaneZ), { y, ZarnEmit_ImmFloat1(b, 0.0f) });
   // When y is 0 it is replaced by x, so that the product x * (1 / x) below comes to 1. The flag
   // is written to r5.z and the reciprocal to r5.y, so r5 does not keep its old values.
   Emit1x(s, ZARN_OP_MOVC, Within(r5, kLaneY), { ZarnOperand_Replicate(r5, 2), x, y });
   Emit1x(s, ZARN_OP_RCP, Within(r5, kLaneY), { y });
   depth.modifiers |= ZARN_MOD_SATURATE;
   Emit(b, ZARN_OP_MUL, depth, { x, y });
}


/* ps_1_4 texld and texcrd: a divide modifier divides by z (its w reads z) or by w. */
ZarnOperand
ShaderTransPS1xDivideSource(ShaderTransPS1xState *s, uint32 token, bool *divide)
{
   ZarnOperand src = ShaderTransPS1xSrcOperand(s, token);
   uint32 modifier = (token >> 24) & 0xFu;
   if (modifier == SRC1_DZ) {
      // Copies the selector of lane z (bits 4-5) into lane w (bits 6-7): the identity 0xE4 becomes
      // 0xA4, that is x, y, z, z. The division that follows is by w in either case and so serves
      // both modifiers.
      src.swizzle = uint8((src.swizzle & 0x3Fu) | (src.swizzle & 0x30u) << 2);
   }
   *divide = modifier == SRC1_DZ || modifier == SRC1_DW;
   return src;
}


// Translates the texture-address instructions. Those finishing a matrix group fall out of the
// switch to the common code at the end; the others return from their case. The destination's
// register number doubles as the stage, except in the few cases of anyStage.
bool
ShaderTransPS1xTexture(ShaderTransPS1xState *s, const SVGA3dShaderInstruction *in, uint32 opcode)
{
   ZarnEmitter *b = s->builder;
   const uint32 dstToken = in->tokens[SVGA3D_SHADER_TOKEN_DST];
   const uint32 src0 = in->tokens[SVGA3D_SHADER_TOKEN_SRC(0)];
   const uint32 n = RegNumber(dstToken);
   const bool ps14 = IsPS14(s);

   /* Instructions of the other family are left out. */
   bool both = opcode == OP1_TEXCOORD || opcode == OP_TEXKILL || opcode == OP1_TEX;
   bool only14 = opcode == OP1_BEM || opcode == OP1_TEXDEPTH;
   if (!both && only14 != ps14) {
      return true;
   }
   /* Everything else names the stage it reads in its destination. */
   bool anyStage = opcode == OP1_TEXDEPTH || (ps14 && (opcode == OP1_TEXCOORD || opcode == OP_TEXKILL));
   // n indexes the sampler, coordinate and value arrays, which have six entries, so this test
   // guards the cases below. The exempted instructions do not use n as an index.
   if (!anyStage && n >= kPS1xRegs) {
      return false;
   }

   switch (opcode) {
   case OP1_TEXCOORD: {
      ZarnOperand dst = ShaderTransPS1xDstOperand(s, dstToken);
      if (ps14) {
         bool divide;
         ZarnOperand src = ShaderTransPS1xDivideSource(s, src0, &divide);
         if (!divide) {
            Emit1x(s, ZARN_OP_MOV, dst, { src });
            return true;
         }
         // The reciprocal is taken of the w lane, which holds z for the divide by z. A source of
         // (2, 4, 8) divided by its third lane gives 0.125 * (2, 4) = (0.25, 0.5).
         ZarnOperand t = ShaderTransInst_GetTemp(&s->base);
         Emit1x(s, ZARN_OP_RCP, Masked(t, kLaneX), { ZarnOperand_Replicate(src, 3) });
         Emit1x(s, ZARN_OP_MUL, dst, { src, ZarnOperand_Replicate(t, 0) });
         return true;
      }
      // Before ps_1_4 the coordinates are clamped to 0..1 and w is set to 1, in two moves because
      // their masks and saturation differ. A move whose lanes the destination does not write is
      // left out.
      ZarnOperand xyz = Within(dst, kLaneX | kLaneY | kLaneZ);
      xyz.modifiers |= ZARN_MOD_SATURATE;
      Emit1x(s, ZARN_OP_MOV, xyz, { ShaderTransPS1xTexCoordInput(s, n) });
      Emit1x(s, ZARN_OP_MOV, Within(dst, kLaneW), { ZarnEmit_ImmFloat1(b, 1.0f) });
      return true;
   }
   case OP_TEXKILL: {
      /* Before 1.4 the stage's coordinates are tested, not the register's value. */
      ZarnOperand tested =
         ps14 ? ShaderTransPS1xSrcOperand(s, (dstToken & 0xF0001FFFu) | ZARN_SWIZZLE_IDENTITY << 16)
              : ShaderTransPS1xTexCoordInput(s, n);
      // The mask is cut to x, y and z, so a negative w does not discard the pixel. The token's
      // bits 16-19 are a write mask here, which is why the ps_1_4 path replaces them with an
      // identity swizzle before treating it as a source.
      ShaderTransInst_TranslateTexkill(&s->base, WriteMask(dstToken) & 0x7u, tested);
      return true;
   }
   case OP1_TEX: {
      if (!ps14) {
         ZarnOperand dst = ShaderTransPS1xDstOperand(s, dstToken);
         ShaderTransPS1xSample(s, n, dst, ShaderTransPS1xTexCoordInput(s, n));
         ShaderTransPSColorKey(b, s->psKey, n, dst);
         return true;
      }
      uint32 dimension;
      ShaderTransPS1xSampler(s, n, &dimension);
      ZarnOperand dst = ShaderTransPS1xDstOperand(s, dstToken);
      bool divide;
      ZarnOperand src = ShaderTransPS1xDivideSource(s, src0, &divide);
      ShaderTransPS1xLoad(s, n, divide ? SHADER_TRANS_TEXLD_PROJECTIVE : SHADER_TRANS_TEXLD_PLAIN,
                          dst, src);
      ShaderTransPSColorKey(b, s->psKey, n, dst);
      return true;
   }
   case OP1_TEXBEM:
   case OP1_TEXBEML: {
      bool luminance = opcode == OP1_TEXBEML;
      ZarnOperand src, t, dst;
      if (luminance) {
         src = ShaderTransPS1xSrcOperand(s, src0);
         t = ShaderTransInst_GetTemp(&s->base);
         dst = ShaderTransPS1xDstOperand(s, dstToken);
      } else {
         t = ShaderTransInst_GetTemp(&s->base);
         dst = ShaderTransPS1xDstOperand(s, dstToken);
         src = ShaderTransPS1xSrcOperand(s, src0);
      }
      // t serves as both result and intermediate, which works because t is a scratch register
      // distinct from the coordinates and from src. Lanes z and w are then set to 0 and 1, so that
      // a cube, volume or projective load reads defined values.
      ShaderTransPS1xBumpTransform(s, n, t, ShaderTransPS1xTexCoordInput(s, n), src, t);
      Emit1x(s, ZARN_OP_MOV, Within(t, kLaneZ | kLaneW), { Imm4(b, 0, 0, 0, 1) });
      ShaderTransPS1xSample(s, n, dst, t);
      /* The key is compared with the texel as sampled, before the luminance scale. */
      ShaderTransPSColorKey(b, s->psKey, n, dst);
      if (luminance) {
         ZarnOperand l = ZarnEmit_StateRefCombiner(b, COMBINER_BUMPENVL, n);
         // The coordinates in t are no longer needed after the load, so t.x is reused for the
         // luminance factor, clamped to 0..1. With scale 0.5, offset 0.25 and src.z = 1 the texel
         // is multiplied by 0.75.
         ZarnOperand tx = Masked(t, kLaneX);
         tx.modifiers |= ZARN_MOD_SATURATE;
         Emit1x(s, ZARN_OP_MAD, tx, { ZarnOperand_Replicate(l, 0), ZarnOperand_Replicate(src, 2),
                                      ZarnOperand_Replicate(l, 1) });
         Emit1x(s, ZARN_OP_MUL, dst, { dst, ZarnOperand_Replicate(t, 0) });
      }
      return true;
   }
   case OP1_BEM: {
      ZarnOperand t = ShaderTransInst_GetTemp(&s->base);
      ZarnOperand src1 = ShaderTransPS1xSrcOperand(s, in->tokens[SVGA3D_SHADER_TOKEN_SRC(1)]);
      ZarnOperand src = ShaderTransPS1xSrcOperand(s, src0);
      ZarnOperand dst = ShaderTransPS1xDstOperand(s, dstToken);
      ShaderTransPS1xBumpTransform(s, n, dst, src, src1, t);
      return true;
   }
   case OP1_TEXREG2AR:
   case OP1_TEXREG2GB:
   case OP1_TEXREG2RGB: {
      ZarnOperand src = ShaderTransPS1xSrcOperand(s, src0);
      // Moves the two wanted channels into x and y: for a colour (0.1, 0.2, 0.3, 0.9), texreg2ar
      // looks up (0.9, 0.1) and texreg2gb looks up (0.2, 0.3). texreg2rgb uses the source
      // unchanged.
      if (opcode == OP1_TEXREG2AR) {
         src = ShaderTransInst_Swizzle(src, ZARN_SWIZZLE(3, 0, 2, 3));
      } else if (opcode == OP1_TEXREG2GB) {
         src = ShaderTransInst_Swizzle(src, ZARN_SWIZZLE(1, 2, 2, 3));
      }
      ZarnOperand dst = ShaderTransPS1xDstOperand(s, dstToken);
      ShaderTransPS1xSample(s, n, dst, src);
      return true;
   }
   case OP1_TEXM3X2PAD:
      if (!IsEmpty(s->matrix)) {
         return false;
      }
      s->matrixStart = int32(s->instructionIndex);
      s->matrix = ZarnEmit_NewTemp(b);
      // Presets the lanes that a two-row group does not compute, so texm3x2tex samples at (row 0,
      // row 1, 0, 1).
      Emit1x(s, ZARN_OP_MOV, s->matrix, { Imm4(b, 0, 0, 0, 1) });
      ShaderTransPS1xMatrixRow(s, in, kLaneX);
      return true;
   case OP1_TEXM3X3PAD: {
      uint32 lane;
      // matrixStart tells the first pad row from the second. With the first at item 4 the second
      // must be item 5; a third pad at item 6 fails the distance test and refuses the shader.
      if (s->matrixStart == -1) {
         if (!IsEmpty(s->matrix)) {
            return false;
         }
         s->matrixStart = int32(s->instructionIndex);
         s->matrix = ZarnEmit_NewTemp(b);
         lane = kLaneX;
      } else {
         /* The second row directly follows the first. */
         if (int64(s->matrixStart) != int64(s->instructionIndex) - 1 || IsEmpty(s->matrix)) {
            return false;
         }
         lane = kLaneY;
      }
      ShaderTransPS1xMatrixRow(s, in, lane);
      return true;
   }
   case OP1_TEXM3X2DEPTH:
      return ShaderTransPS1xTexM3x2Depth(s, in);
   case OP1_TEXM3X3VSPEC:
      return ShaderTransPS1xTexM3x3VSpec(s, in);
   case OP1_TEXDEPTH:
      ShaderTransPS1xTexDepth(s, dstToken);
      return true;
   case OP1_TEXDP3: {
      ZarnOperand src = ShaderTransPS1xSrcOperand(s, src0);
      ZarnOperand dst = ShaderTransPS1xDstOperand(s, dstToken);
      Emit1x(s, ZARN_OP_DP3, dst, { ShaderTransPS1xTexCoordInput(s, n), src });
      return true;
   }
   case OP1_TEXDP3TEX: {
      ZarnOperand dst = ShaderTransPS1xDstOperand(s, dstToken);
      ZarnOperand t = ShaderTransInst_GetTemp(&s->base);
      // The lookup is one-dimensional: the dot product replaces x and the coordinates become (dot,
      // 0, 0, 1).
      Emit1x(s, ZARN_OP_MOV, t, { Imm4(b, 0, 0, 0, 1) });
      ZarnOperand src = ShaderTransPS1xSrcOperand(s, src0);
      Emit1x(s, ZARN_OP_DP3, Masked(t, kLaneX), { ShaderTransPS1xTexCoordInput(s, n), src });
      ShaderTransPS1xSample(s, n, dst, t);
      return true;
   }
   default:
      break;
   }

   /* The closing rows: texm3x2tex, texm3x3tex, texm3x3spec, texm3x3. */
   if (IsEmpty(s->matrix)) {
      return false;
   }
   if (opcode == OP1_TEXM3X3SPEC) {
      ZarnOperand t = ShaderTransInst_GetTemp(&s->base);
      ZarnOperand eye = ShaderTransPS1xSrcOperand(s, in->tokens[SVGA3D_SHADER_TOKEN_SRC(1)]);
      ShaderTransPS1xMatrixRow(s, in, kLaneZ);
      ShaderTransPS1xReflect(s, t, s->matrix, eye);
      ZarnOperand dst = ShaderTransPS1xDstOperand(s, dstToken);
      ShaderTransPS1xSample(s, n, dst, t);
   } else if (opcode == OP1_TEXM3X3) {
      ShaderTransPS1xMatrixRow(s, in, kLaneZ);
      Emit1x(s, ZARN_OP_MOV, Masked(s->matrix, kLaneW), { ZarnEmit_ImmFloat1(b, 1.0f) });
      ZarnOperand dst = ShaderTransPS1xDstOperand(s, dstToken);
      Emit1x(s, ZARN_OP_MOV, dst, { s->matrix });
   } else {
      // The group's last row fills y for a two-row matrix and z for a three-row one, and the
      // finished vector is the lookup coordinate. The destination is converted after the row,
      // whose source may be the same t register.
      ShaderTransPS1xMatrixRow(s, in, opcode == OP1_TEXM3X2TEX ? kLaneY : kLaneZ);
      ZarnOperand dst = ShaderTransPS1xDstOperand(s, dstToken);
      ShaderTransPS1xSample(s, n, dst, s->matrix);
   }
   // Done after the last instruction that reads the matrix has been emitted, as the builder may
   // hand the temporary out again once it is freed.
   ShaderTransPS1xReleaseMatrix(s);
   return true;
}


/* One item of the token stream. */
bool
ShaderTransPS1xItem(ShaderTransPS1xState *s, const SVGA3dShaderInstruction *in,
                    const SVGA3dShaderOpcodeInfo *info)
{
   // Dispatches by the opcode in the low 16 bits. No flow-control opcode is accepted, which is why
   // the ps_1_x path needs no nesting check at its end.
   uint32 opcode = in->tokens[SVGA3D_SHADER_TOKEN_INSTRUCTION] & 0xFFFFu;
   switch (opcode) {
   case OP_NOP:
   case SVGA3D_SHADER_OP_PHASE:
   case SVGA3D_SHADER_OP_COMMENT:
      /* Across the phase marker r keeps its temporaries and t its coordinates. */
      return true;
   case OP1_MOV: case OP1_ADD: case OP1_MAD: case OP1_MUL: case OP1_DP3: case OP1_DP4:
   case OP1_LRP: case OP_CMP:
      ShaderTransPS1xArithmetic(s, in, info);
      return true;
   case OP_SUB:
   case OP1_CND:
      ShaderTransPS1xSubOrCnd(s, in, opcode == OP1_CND);
      return true;
   case SVGA3D_SHADER_OP_DEF:
      return ShaderTransPS1xDefine(s, in);
   case OP1_TEXCOORD: case OP_TEXKILL: case OP1_TEX: case OP1_TEXBEM: case OP1_TEXBEML:
   case OP1_TEXREG2AR: case OP1_TEXREG2GB: case OP1_TEXM3X2PAD: case OP1_TEXM3X2TEX:
   case OP1_TEXM3X3PAD: case OP1_TEXM3X3TEX: case OP1_TEXM3X3SPEC: case OP1_TEXM3X3VSPEC:
   case OP1_TEXREG2RGB: case OP1_TEXDP3TEX: case OP1_TEXM3X2DEPTH: case OP1_TEXDP3:
   case OP1_TEXM3X3: case OP1_TEXDEPTH: case OP1_BEM:
      return ShaderTransPS1xTexture(s, in, opcode);
   default:
      /* rcp, rsq, min, max, expp and everything else of the later versions. */
      return false;
   }
}


/* What an item leaves for after it: the shift, the co-issue write-back, the t register. */
void
ShaderTransPS1xFinishItem(ShaderTransPS1xState *s, uint32 instructionToken)
{
   ZarnEmitter *b = s->builder;
   // The shift has to come before the co-issue write-back and before ResetTemps: its destination
   // can be the co-issue temporary, and shiftTemp is a scratch register. Code 1 is an addition to
   // itself; the others multiply by their table entry, for example code 14 by 0.25.
   if (!IsEmpty(s->shiftDst)) {
      static const float kFactor[16] = { 0, 0, 4.0f, 8.0f, 0, 0, 0, 0,
                                         0, 0, 0, 0, 0, 0.125f, 0.25f, 0.5f };
      if (s->shiftCode == 1) {
         Emit1x(s, ZARN_OP_ADD, s->shiftDst, { s->shiftTemp, s->shiftTemp });
      } else {
         Emit1x(s, ZARN_OP_MUL, s->shiftDst,
                { s->shiftTemp, ZarnEmit_ImmFloat1(b, kFactor[s->shiftCode & 15u]) });
      }
      s->shiftDst = ZarnEmit_NullOperand();
      s->shiftTemp = ZarnEmit_NullOperand();
   }
   // The first item of a pair lacks the bit, so its result keeps waiting. After the second item,
   // which has by then read the old value, it is moved into the register the stored token names,
   // limited to the lanes of that token.
   if ((instructionToken & kCoIssue) != 0 && !IsEmpty(s->coIssueTemp)) {
      ZarnOperand r = Within(ShaderTransPS1xRegisterOperand(s, s->coIssueToken),
                             EffectiveMask(s->coIssueToken));
      Emit1x(s, ZARN_OP_MOV, r, { s->coIssueTemp });
      ZarnEmit_FreeTemp(b, s->coIssueTemp);
      s->coIssueTemp = ZarnEmit_NullOperand();
   }
   if (!IsEmpty(s->texWrite)) {
      if (s->texWriteIndex < kPS1xRegs) {
         // From the next item on, reads of this t register give the written value. The operand was
         // stored before masking, so later writes can reach any lane.
         s->texValues[s->texWriteIndex] = s->texWrite;
      }
      s->texWrite = ZarnEmit_NullOperand();
   }
   ShaderTransInst_ResetTemps(&s->base);
   s->instructionIndex++;
}

} // namespace


// Translates ps_1_0 to ps_1_4. The result is whatever r0 holds at the end, as these versions have
// no colour output register; r0 stays a temporary through alpha test, fog and sRGB conversion and
// is then moved to the output.
Bool
ShaderTransPS_TranslatePS1x(ZarnEmitter *builder, const StateFFPVSKey *vsKey,
                            const StateFFPPSKey *psKey, uint32 tokenCount, const uint32 *tokens)
{
   ShaderTransPS1xState state = {};
   ShaderTransPS1xState *s = &state;
   s->base.builder = builder;
   s->builder = builder;
   s->vsKey = vsKey;
   s->psKey = psKey;
   // Zero would be a valid item index, so "no group" needs this value set explicitly after the
   // zero initialisation.
   s->matrixStart = -1;

   if (tokenCount == 0 || tokenCount > 0x3FFFFFFFu ||
       !SVGA3dShader_BeginTokens(tokens, tokenCount * 4, TRUE, &s->reader) ||
       s->reader.versionToken < kVersionPS10 || s->reader.versionToken > kVersionPS14) {
      return FALSE;
   }

   SVGA3dShaderInstruction in;
   SVGA3dShaderOpcodeInfo info;
   while (SVGA3dShader_NextInstruction(&s->reader, &in, &info)) {
      if (!ShaderTransPS1xItem(s, &in, &info)) {
         return FALSE;
      }
      ShaderTransPS1xFinishItem(s, in.tokens[SVGA3D_SHADER_TOKEN_INSTRUCTION]);
   }
   if ((s->reader.readerFlags & SVGA3D_SHADER_READER_ERROR) != 0) {
      return FALSE;
   }

   /* A program that never wrote r0 outputs white. */
   ZarnOperand colour = s->regTemps[0];
   if (IsEmpty(colour)) {
      colour = ZarnEmit_NewTemp(builder);
      ZarnEmit_Mov(builder, colour, ZarnEmit_ImmFloat1(builder, 1.0f));
   }
   StateFFP_EmitAlphaTest(builder, psKey, colour);
   /* With a pixel shader bound the specular colour is never added. */
   uint8 fogFlags = uint8(vsKey->flags & ~STATE_FFP_VS_SPECULAR_ENABLE);
   if (StateFFP_FogEnabled(&fogFlags)) {
      StateFFP_EmitFog(builder, &fogFlags, colour, ZarnEmit_NullOperand());
   }
   StateFFP_EmitLinearToSRGB(builder, psKey, colour);
   // Limits the finished colour to 0..1 with a MAX followed by a MIN, so -0.3 becomes 0 and 1.8
   // becomes 1. It comes after the appended steps and therefore covers their results as well.
   Emit(builder, ZARN_OP_MAX, colour, { colour, Imm4(builder, 0, 0, 0, 0) });
   Emit(builder, ZARN_OP_MIN, colour, { colour, Imm4(builder, 1, 1, 1, 1) });
   ZarnEmit_Mov(builder, ZarnEmit_GetOutput(builder, ZARN_SEMANTIC_COLOR, 0, 0xF), colour);
   ZarnEmit_End(builder);
   return !ZarnEmit_Refused(builder);
}
