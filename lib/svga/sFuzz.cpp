/*
 * sFuzz.cpp --
 *
 *    Mutators of SVGA3D command fields, byte buffers and SM1-3 programs.
 *    Programs are walked with the token walker, which tells where each
 *    operand sits; only register numbers and types change, so a mutated
 *    program keeps its instruction boundaries and walks as the original
 *    did.
 */

#include <string.h>

#include <array>

#include "sFuzz.h"
#include "svga3dShaderTokens.h"
#include "svga3dShaderTokensInt.h"
#include "vm_assert.h"

namespace {

/* The module's random state; see SFuzz_Random. */
uint64 moduleRandomState;

constexpr uint32 REGISTER_NUMBER_MASK = 0x7FF;
constexpr uint32 REGISTER_TYPE_LOW = 0x70000000;  /* type bits 0-2 */
constexpr uint32 REGISTER_TYPE_HIGH = 0x00001800; /* type bits 3-4 */

/* Register types the mutators single out. */
constexpr uint32 REG_TEMP = 0;
constexpr uint32 REG_INPUT = 1;
constexpr uint32 REG_CONST = 2;
constexpr uint32 REG_ADDRESS_OR_TEXTURE = 3;
constexpr uint32 REG_RASTER_OUT = 4;
constexpr uint32 REG_ATTR_OUT = 5;
constexpr uint32 REG_TEXCOORD_OUT = 6;
constexpr uint32 REG_CONST_INT = 7;
constexpr uint32 REG_COLOR_OUT = 8;
constexpr uint32 REG_DEPTH_OUT = 9;
constexpr uint32 REG_SAMPLER = 10;
constexpr uint32 REG_CONST_BOOL = 14;
constexpr uint32 REG_LOOP = 15;
constexpr uint32 REG_MISC = 17;
constexpr uint32 REG_PREDICATE = 19;

uint32
Draw(SFuzzContext *context)
{
   return context->random(context);
}

/* r reduced to lo..hi; the whole 32-bit range takes r as it is. */
uint32
InRange(uint32 r, uint32 lo, uint32 hi)
{
   uint32 width = hi - lo + 1;
   return lo + (width == 0 ? r : r % width);
}

uint32
WithType(uint32 token, uint32 type)
{
   return (token & ~(REGISTER_TYPE_LOW | REGISTER_TYPE_HIGH)) |
          ((type & 7) << 28) | (((type >> 3) & 3) << 11);
}

uint32
Number(uint32 token)
{
   return token & REGISTER_NUMBER_MASK;
}

uint32
WithNumber(uint32 token, uint32 number)
{
   return (token & ~REGISTER_NUMBER_MASK) | (number & REGISTER_NUMBER_MASK);
}

/* The register number by SFuzz_U32Range(lo, hi). */
void
NumberInRange(SFuzzContext *context, uint32 *token, uint32 lo, uint32 hi)
{
   uint32 number = Number(*token);
   SFuzz_U32Range(context, &number, lo, hi);
   *token = WithNumber(*token, number);
}

/* The register number by SFuzz_PickRange(lo, hi). */
void
PickNumber(SFuzzContext *context, uint32 *token, uint32 lo, uint32 hi)
{
   *token = WithNumber(*token, SFuzz_PickRange(context, Number(*token), lo, hi));
}

/* The register number of a type lies in 0..hi; other types keep theirs. */
struct NumberRule {
   uint32 type;
   uint32 hi;
};

/* The number by SFuzz_U32Range(0, hi) of the rule for the token's type. */
template <size_t N>
void
NumberByType(SFuzzContext *context, uint32 *token, const NumberRule (&rules)[N])
{
   uint32 type = SFuzz_RegisterType(*token);
   for (const NumberRule &rule : rules) {
      if (rule.type == type) {
         NumberInRange(context, token, 0, rule.hi);
         return;
      }
   }
}

/* The register type by SFuzz_PickRange(0, hi); returns the new type. */
uint32
PickType(SFuzzContext *context, uint32 *token, uint32 hi)
{
   uint32 type = SFuzz_PickRange(context, SFuzz_RegisterType(*token), 0, hi);
   *token = WithType(*token, type);
   return type;
}

/* What a program's instruction has mutated, by opcode. */
enum Action : uint8 {
   KEEP,
   ARITHMETIC,       /* destination and every source */
   DST_SRC0,         /* destination and first source */
   CONDITION,        /* callnz: its condition, unless a predicate */
   SRC0,             /* first source */
   SRC0_NO_PREDICATE,/* first source, unless a predicate */
   TWO_SOURCES,      /* both sources */
   DECLARATION,      /* dcl */
   INT_CONSTANT,     /* defb, defi: the register number within 0-16 */
   FLOAT_CONSTANT,   /* def: the register number within 0-256 */
   DST_AS_SOURCE,    /* texkill: its register read as a source */
   DST_TWO_SOURCES,
   DST_FOUR_SOURCES,
};

using ActionTable = std::array<Action, SVGA3D_SHADER_OPCODE_COUNT>;

constexpr void
Set(ActionTable &table, std::initializer_list<uint32> ops, Action action)
{
   for (uint32 op : ops) {
      table[op] = action;
   }
}

constexpr void
SetCommon(ActionTable &table)
{
   Set(table, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 18, 19, 28, 32, 33,
                35, 42, 43 }, ARITHMETIC);
   Set(table, { 20, 21, 22, 23, 24, 36, 37 }, DST_SRC0);
   Set(table, { 26 }, CONDITION);
   Set(table, { 31 }, DECLARATION);
   Set(table, { 40 }, SRC0_NO_PREDICATE);
   Set(table, { 41, 45 }, TWO_SOURCES);
   Set(table, { 47, 48 }, INT_CONSTANT);
   Set(table, { 81 }, FLOAT_CONSTANT);
   Set(table, { 94, 95 }, DST_TWO_SOURCES);
}

constexpr ActionTable
MakePixelActions()
{
   ActionTable table{};
   SetCommon(table);
   Set(table, { 88, 90, 91, 92 }, ARITHMETIC);
   Set(table, { 38 }, SRC0);
   Set(table, { 65 }, DST_AS_SOURCE);
   Set(table, { 66 }, DST_TWO_SOURCES);
   Set(table, { 93 }, DST_FOUR_SOURCES);
   return table;
}

constexpr ActionTable
MakeVertexActions()
{
   ActionTable table{};
   SetCommon(table);
   Set(table, { 12, 13, 16, 17, 46, 78, 79 }, ARITHMETIC);
   Set(table, { 34 }, DST_SRC0);
   Set(table, { 27 }, SRC0);
   return table;
}

constexpr ActionTable pixelActions = MakePixelActions();
constexpr ActionTable vertexActions = MakeVertexActions();

/* One program's walk: its kind and the operand mutators for it. */
struct ProgramMutator {
   SFuzzContext *context;
   bool pixel;
   bool model3;

   void Dst(uint32 *token) const
   {
      if (pixel) {
         SFuzz_DstRegister(context, token);
      } else {
         SFuzz_VSDstRegister(context, token, model3);
      }
   }

   void Src(uint32 *token) const
   {
      if (pixel) {
         SFuzz_SrcRegister(context, token, model3);
      } else {
         SFuzz_VSSrcRegister(context, token);
      }
   }

   void Sources(SVGA3dShaderInstruction *in, const SVGA3dShaderOpcodeInfo &info,
                uint32 first, uint32 count) const
   {
      for (uint32 i = first; i < first + count && i < info.srcCount; i++) {
         Src(&in->tokens[SVGA3D_SHADER_TOKEN_SRC(i)]);
      }
   }

   void DstThenSources(SVGA3dShaderInstruction *in, const SVGA3dShaderOpcodeInfo &info,
                       uint32 count) const
   {
      if (info.dstCount != 0) {
         Dst(&in->tokens[SVGA3D_SHADER_TOKEN_DST]);
      }
      Sources(in, info, 0, count);
   }

   void SourceUnlessPredicate(SVGA3dShaderInstruction *in,
                              const SVGA3dShaderOpcodeInfo &info, uint32 i) const
   {
      uint32 *token = &in->tokens[SVGA3D_SHADER_TOKEN_SRC(i)];
      if (i < info.srcCount && SFuzz_RegisterType(*token) != REG_PREDICATE) {
         Src(token);
      }
   }

   void Declaration(SVGA3dShaderInstruction *in) const
   {
      uint32 *usage = &in->tokens[1];
      uint32 *reg = &in->tokens[2];
      uint32 type = SFuzz_RegisterType(*reg);
      if (type == REG_SAMPLER) {
         PickNumber(context, usage, 0, pixel ? 16 : 4);
      } else if (model3 && type == (pixel ? REG_INPUT : REG_TEXCOORD_OUT)) {
         PickNumber(context, reg, 0, 12);
      }
   }

   void Mutate(uint32 opcode, SVGA3dShaderInstruction *in,
               const SVGA3dShaderOpcodeInfo &info) const
   {
      if (opcode >= SVGA3D_SHADER_OPCODE_COUNT) {
         return;
      }
      switch ((pixel ? pixelActions : vertexActions)[opcode]) {
      case KEEP:
         break;
      case ARITHMETIC:
         DstThenSources(in, info, 4);
         break;
      case DST_SRC0:
         DstThenSources(in, info, 1);
         break;
      case CONDITION:
         SourceUnlessPredicate(in, info, 1);
         break;
      case SRC0:
         Sources(in, info, 0, 1);
         break;
      case SRC0_NO_PREDICATE:
         SourceUnlessPredicate(in, info, 0);
         break;
      case TWO_SOURCES:
         Sources(in, info, 0, 2);
         break;
      case DECLARATION:
         Declaration(in);
         break;
      case INT_CONSTANT:
         PickNumber(context, &in->tokens[1], 0, 16);
         break;
      case FLOAT_CONSTANT:
         PickNumber(context, &in->tokens[1], 0, 256);
         break;
      case DST_AS_SOURCE:
         SFuzz_SrcRegister(context, &in->tokens[SVGA3D_SHADER_TOKEN_DST], model3);
         break;
      case DST_TWO_SOURCES:
         DstThenSources(in, info, 2);
         break;
      case DST_FOUR_SOURCES:
         DstThenSources(in, info, 4);
         break;
      }
   }

   /*
    * Pixel 1.x: arithmetic writes texture-addressable registers; the
    * texture-addressing opcodes keep their registers within t0-t6 (def
    * within c0-c7). Version 1.4 follows the same rules.
    */
   void Mutate1x(uint32 opcode, SVGA3dShaderInstruction *in,
                 const SVGA3dShaderOpcodeInfo &info) const
   {
      bool arithmetic = (opcode >= 1 && opcode <= 5) || opcode == 8 ||
                        opcode == 9 || opcode == 18;
      if (arithmetic) {
         if (info.dstCount != 0) {
            SFuzz_TexRegister14(context, &in->tokens[SVGA3D_SHADER_TOKEN_DST]);
         }
      } else if (opcode == SVGA3D_SHADER_OP_DEF) {
         PickNumber(context, &in->tokens[1], 0, 7);
         return;
      } else if (opcode >= 64 && opcode <= 89) {
         if (info.dstCount != 0) {
            PickNumber(context, &in->tokens[SVGA3D_SHADER_TOKEN_DST], 0, 6);
         }
      } else {
         return;
      }
      for (uint32 i = 0; i < info.srcCount; i++) {
         SFuzz_SrcRegister14(context, &in->tokens[SVGA3D_SHADER_TOKEN_SRC(i)]);
      }
   }
};

} // namespace

uint32
SFuzz_Random(SFuzzContext *)
{
   moduleRandomState = moduleRandomState * 77777777u + 1;
   return (uint32)moduleRandomState;
}

Bool
SFuzz_Chance(SFuzzContext *context)
{
   return Draw(context) % SFUZZ_RATE_MAX < context->rate;
}

Bool
SFuzz_ChooseCommand(SFuzzContext *context, uint32 commandId)
{
   if (commandId < SVGA3D_CMD_BASE || commandId >= SVGA3D_CMD_MAX) {
      return false;
   }
   return Draw(context) % 100 < context->commandPercent[commandId - SVGA3D_CMD_BASE];
}

uint32
SFuzz_InterestingValue(SFuzzContext *context)
{
   uint32 c = Draw(context) % 100;
   uint32 r = Draw(context);

   struct Row {
      uint32 last; /* of c */
      uint32 mask;
      uint32 set;
   };
   static constexpr Row rows[] = {
      { 24, 0xF, 0 },
      { 34, 0xFF, 0 },
      { 39, 0xFF, 0xF0 },
      { 44, 0x7F, 0 },
      { 49, 0xFFF, 0 },
      { 66, 0xFFFF, 0 },
      { 69, 0xFFFF, 0xFFF0 },
      { 72, 0xFFFFFFFF, 0xFFFF },
      { 74, 0xFFFFFFFF, 0xFFFF0000 },
      { 77, 0xFFFFFFFF, 0xFFFFFFF0 },
   };
   for (const Row &row : rows) {
      if (c <= row.last) {
         return (r & row.mask) | row.set;
      }
   }
   if (c <= 84) {
      return 1u << (r & 31);
   }
   if (c <= 89) {
      return ~(1u << (r & 31));
   }
   return r;
}

void
SFuzz_Buffer(SFuzzContext *context, void *bytes, size_t length)
{
   if (context->rate == 0) {
      return;
   }
   uint8 *p = static_cast<uint8 *>(bytes);
   for (size_t i = 0; i < length; i++) {
      for (uint32 bit = 0; bit < 8; bit++) {
         if (SFuzz_Chance(context)) {
            p[i] ^= (uint8)(1u << bit);
         }
      }
   }
   for (size_t i = 0; i < length; i++) {
      if (SFuzz_Chance(context)) {
         p[i] = (uint8)Draw(context);
      }
   }
   for (size_t i = 0; i < length / 4; i++) {
      if (SFuzz_Chance(context)) {
         uint32 value = SFuzz_InterestingValue(context);
         memcpy(p + 4 * i, &value, sizeof value);
      }
   }
}

void
SFuzz_U32(SFuzzContext *context, uint32 *field)
{
   if (SFuzz_Chance(context)) {
      *field = SFuzz_InterestingValue(context);
   }
}

void
SFuzz_U16(SFuzzContext *context, uint16 *field)
{
   if (SFuzz_Chance(context)) {
      *field = (uint16)SFuzz_InterestingValue(context);
   }
}

void
SFuzz_U8(SFuzzContext *context, uint8 *field)
{
   if (SFuzz_Chance(context)) {
      *field = (uint8)SFuzz_InterestingValue(context);
   }
}

void
SFuzz_U32Pair(SFuzzContext *context, uint32 pair[2])
{
   if (SFuzz_Chance(context)) {
      pair[0] = SFuzz_InterestingValue(context);
      pair[1] = SFuzz_InterestingValue(context);
   }
}

void
SFuzz_U32Range(SFuzzContext *context, uint32 *field, uint32 lo, uint32 hi)
{
   if (!SFuzz_Chance(context)) {
      return;
   }
   if (Draw(context) % 100 == 0) {
      *field = SFuzz_InterestingValue(context);
   } else {
      *field = InRange(Draw(context), lo, hi);
   }
}

void
SFuzz_U8Range(SFuzzContext *context, uint8 *field, uint8 lo, uint8 hi)
{
   uint32 value = *field;
   SFuzz_U32Range(context, &value, lo, hi);
   *field = (uint8)value;
}

uint32
SFuzz_PickRange(SFuzzContext *context, uint32 value, uint32 lo, uint32 hi)
{
   return SFuzz_Chance(context) ? InRange(Draw(context), lo, hi) : value;
}

void
SFuzz_Float(SFuzzContext *context, float *field)
{
   if (SFuzz_Chance(context)) {
      *field = (float)Draw(context);
   }
}

void
SFuzz_Id(SFuzzContext *context, uint32 n, uint32 *id)
{
   VERIFY(n >= 1 && n <= SFUZZ_GENERATOR_COUNT);
   if (!SFuzz_Chance(context)) {
      return;
   }
   uint32 c = Draw(context) % 100;
   /* Kinds 1 and 3 get odd ids more often than the others. */
   bool odd = (n == 1 || n == 3) ? c < 10 : c >= 98;
   SFuzzDrawFn generator = context->generators[n - 1];
   *id = odd ? SFuzz_InterestingValue(context) : generator(context);
}

void
SFuzz_ImageId(SFuzzContext *context, SFuzzImageId *image)
{
   SFuzz_Id(context, 1, &image->sid);
   SFuzz_U32Range(context, &image->face, 0, 6);
   SFuzz_U32(context, &image->mipmap);
}

uint32
SFuzz_RegisterType(uint32 token)
{
   return ((token >> 28) & 7) | (((token >> 11) & 3) << 3);
}

void
SFuzz_SrcRegister14(SFuzzContext *context, uint32 *token)
{
   const NumberRule rules[] = {
      { REG_TEMP, 6 }, { REG_INPUT, 2 }, { REG_CONST, 8 }, { REG_ADDRESS_OR_TEXTURE, 6 },
   };
   NumberByType(context, token, rules);
}

void
SFuzz_TexRegister14(SFuzzContext *context, uint32 *token)
{
   const NumberRule rules[] = { { REG_TEMP, 6 }, { REG_ADDRESS_OR_TEXTURE, 6 } };
   NumberByType(context, token, rules);
}

void
SFuzz_DstRegister(SFuzzContext *context, uint32 *token)
{
   const NumberRule rules[] = { { REG_DEPTH_OUT, 0 }, { REG_TEMP, 32 }, { REG_COLOR_OUT, 4 } };
   PickType(context, token, 3);
   NumberByType(context, token, rules);
}

void
SFuzz_SrcRegister(SFuzzContext *context, uint32 *token, Bool shaderModel3)
{
   const NumberRule rules[] = {
      { REG_LOOP, 0 },       { REG_TEMP, 32 },     { REG_INPUT, shaderModel3 ? 12u : 2u },
      { REG_ADDRESS_OR_TEXTURE, 8 }, { REG_CONST, 256 }, { REG_CONST_INT, 16 },
      { REG_SAMPLER, 16 },   { REG_CONST_BOOL, 16 },
   };
   if (PickType(context, token, 8) == REG_MISC) {
      /* vFace or vPos: only 0 and 1 exist. */
      if (SFuzz_Chance(context)) {
         *token = WithNumber(*token, Draw(context) & 1);
      }
      return;
   }
   NumberByType(context, token, rules);
}

void
SFuzz_VSDstRegister(SFuzzContext *context, uint32 *token, Bool shaderModel3)
{
   const NumberRule rules[] = {
      { REG_ADDRESS_OR_TEXTURE, 0 }, { REG_TEMP, 32 }, { REG_RASTER_OUT, 3 },
      { REG_ATTR_OUT, 2 },  { REG_COLOR_OUT, 2 },
      { REG_TEXCOORD_OUT, shaderModel3 ? 12u : 8u },
   };
   PickType(context, token, 5);
   NumberByType(context, token, rules);
}

void
SFuzz_VSSrcRegister(SFuzzContext *context, uint32 *token)
{
   const NumberRule rules[] = {
      { REG_ADDRESS_OR_TEXTURE, 0 }, { REG_LOOP, 0 }, { REG_TEMP, 32 }, { REG_INPUT, 16 },
      { REG_CONST, 256 }, { REG_CONST_INT, 16 }, { REG_CONST_BOOL, 16 }, { REG_SAMPLER, 4 },
   };
   PickType(context, token, 7);
   NumberByType(context, token, rules);
}

int
SFuzz_Shader(SFuzzContext *context, uint32 *tokens, uint32 length)
{
   if (length < 4) {
      return 1;
   }
   uint32 version = tokens[0];
   Bool pixel = (version >> 16) == 0xFFFF;
   if (!SVGA3dShaderIsAcceptedVersion(version, pixel)) {
      return 1;
   }

   SVGA3dShaderTokenReader reader;
   SVGA3dShader_BeginTokens(tokens, length, pixel, &reader);
   ProgramMutator mutator = { context, pixel != 0, SVGA3dShaderMajor(&reader) >= 3 };
   bool pixel1x = pixel && SVGA3dShaderMajor(&reader) == 1;

   SVGA3dShaderInstruction in;
   SVGA3dShaderOpcodeInfo info;
   SVGA3dShaderTokenPlaces places;
   while (SVGA3dShaderNextInstructionAt(&reader, &in, &info, &places)) {
      uint32 opcode = in.tokens[SVGA3D_SHADER_TOKEN_INSTRUCTION] & 0xFFFF;
      if (pixel1x) {
         mutator.Mutate1x(opcode, &in, info);
      } else {
         mutator.Mutate(opcode, &in, info);
      }
      /* Slots 1 onwards that came from the stream go back where they were. */
      for (uint32 slot = 1; slot < SVGA3D_SHADER_INSTRUCTION_TOKENS; slot++) {
         if (places.index[slot] != SVGA3D_SHADER_NOT_READ) {
            tokens[places.index[slot]] = in.tokens[slot];
         }
      }
   }
   return (reader.readerFlags & SVGA3D_SHADER_READER_ERROR) != 0 ? 1 : 0;
}
