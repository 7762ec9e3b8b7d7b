/*
 * shaderTransSM4.cpp --
 *
 *    Translation of a parsed DX10/11-level program into the shader
 *    intermediate form, through a builder the caller created for the
 *    program's type.
 *
 *    A program is visited twice: once for its declarations, which bind the
 *    guest's registers to the builder's and record the outputs, then for
 *    its instructions. Hull programs are translated phase by phase, each
 *    phase a section of its own with its own declarations.
 *
 *    Two emulations depend on what the host does itself. Without host clip
 *    and cull distances, every output is written to a temporary that is
 *    copied out at each exit of the program and before each emitted
 *    vertex, and each clip or cull component becomes a scalar output of
 *    its own. Without a host front-face Boolean, the front-face input is
 *    turned into all ones for front faces and 0 otherwise before the first
 *    instruction.
 *
 *    Only programs the parser accepted come here, so every index the
 *    parser bounds is trusted. A valid program can still exceed what the
 *    builder holds (immediates, index ranges, inputs, outputs); the builder
 *    then refuses the program, and so does the translation, which answers
 *    false instead of ending the process.
 */

#include <string.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <string_view>

#include "shaderParseSM4Int.h"
#include "shaderTrans.h"
#include "vm_assert.h"

namespace {

// These bound the fixed arrays in Context. An input register, output record or clip pair past its
// bound sets refused, so the translation answers false. A resource or UAV past its bound merely
// goes unrecorded, and ResInfo then takes its dimension as 0.
constexpr uint32 kMaxInputs = 32;
constexpr uint32 kMaxOutputRecords = 128;
constexpr uint32 kMaxOutputSlots = 32;
constexpr uint32 kMaxClipPairs = 128;
constexpr uint32 kMaxResources = 128;
constexpr uint32 kMaxUAVs = 64;

/* The opcode map's two markers beside real opcodes. */
constexpr uint8 kNoInstruction = 175;
// Marks an opcode that does produce instructions but through a case of its own in
// ShaderTransSM4EmitInstruction. It must differ from kNoInstruction, which makes
// ShaderTransSM4TranslateInstruction skip the opcode, and neither marker may collide with a
// builder opcode, since OpcodeMap keeps them all in one uint8.
constexpr uint8 kSpecial = 176;

/* SM4 operand types the translator singles out. */
enum SM4OperandType : uint32 {
   T_TEMP = 0, T_INPUT = 1, T_OUTPUT = 2, T_INDEXABLE_TEMP = 3, T_IMM32 = 4,
   T_IMM64 = 5, T_RESOURCE = 7, T_LABEL = 10, T_PRIMITIVE_ID = 11,
   T_OUTPUT_DEPTH = 12, T_NULL = 13, T_RASTERIZER = 14, T_OUTPUT_COVERAGE = 15,
   T_FUNCTION_BODY = 17, T_OUTPUT_CONTROL_POINT_ID = 22, T_FORK_INSTANCE_ID = 23,
   T_JOIN_INSTANCE_ID = 24, T_INPUT_CONTROL_POINT = 25,
   T_OUTPUT_CONTROL_POINT = 26, T_INPUT_PATCH_CONSTANT = 27, T_DOMAIN_POINT = 28,
   T_UAV = 30, T_THREAD_ID = 32, T_THREAD_GROUP_ID = 33,
   T_THREAD_ID_IN_GROUP = 34, T_INPUT_COVERAGE = 35,
   T_THREAD_ID_IN_GROUP_FLATTENED = 36, T_GS_INSTANCE_ID = 37,
   T_OUTPUT_DEPTH_GE = 38, T_OUTPUT_DEPTH_LE = 39, T_CYCLE_COUNTER = 40,
   T_COUNT = 41,
};

/* Opcodes beside those the parser's header names. */
enum : uint32 {
   OP_CUT = 9, OP_EMIT = 19, OP_EMIT_THEN_CUT = 20, OP_NOP = 58,
   OP_RESERVED1 = 112, OP_ABORT = 207, OP_DEBUG_BREAK = 208, OP_RESERVED0 = 209,
};

/* Operand type to register file; 41 is a type without a file of its own. */
constexpr std::array<uint8, T_COUNT> kFiles = [] {
   std::array<uint8, T_COUNT> f{};
   // Filling first keeps a type without a row apart from file 0. Types 4, 5 and 11, for example,
   // have no row because their operands come from the builder and not from a file and a register
   // number.
   f.fill(ZARN_FILE_COUNT);
   const std::pair<uint32, uint8> rows[] = {
      {0, ZARN_FILE_TEMP}, {1, ZARN_FILE_IN}, {2, ZARN_FILE_OUT}, {3, ZARN_FILE_TEMPX},
      {6, ZARN_FILE_SAMP}, {7, ZARN_FILE_RES}, {8, ZARN_FILE_CB}, {9, ZARN_FILE_IMMX},
      {10, ZARN_FILE_NULL}, {13, ZARN_FILE_NULL}, {17, ZARN_FILE_NULL},
      {12, ZARN_FILE_OUTDEPTH}, {14, ZARN_FILE_RASTERIZER},
      {15, ZARN_FILE_OUTPUT_COVERAGE_MASK}, {16, ZARN_FILE_STREAM},
      {19, ZARN_FILE_INTERFACE}, {25, ZARN_FILE_INPUT_CONTROL_POINT},
      {26, ZARN_FILE_OUTPUT_CONTROL_POINT}, {27, ZARN_FILE_INPUT_PATCH_CONSTANT},
      {29, ZARN_FILE_THIS_POINTER}, {30, ZARN_FILE_UAV},
      {31, ZARN_FILE_THREAD_GROUP_SHARED_MEMORY}, {37, ZARN_FILE_INPUT_GS_INSTANCE_ID},
      {38, ZARN_FILE_OUTPUT_DEPTH_GREATER_EQUAL}, {39, ZARN_FILE_OUTPUT_DEPTH_LESS_EQUAL},
      {40, ZARN_FILE_CYCLE_COUNTER},
   };
   for (const auto &[type, file] : rows) {
      f[type] = file;
   }
   return f;
}();

// Two different answers stand for "no file": a type of 41 or more gives the null file, while a
// type below 41 without a row, such as 11, gives ZARN_FILE_COUNT.
uint32
FileOf(uint32 type)
{
   return type < T_COUNT ? uint32(kFiles[type]) : uint32(ZARN_FILE_NULL);
}


/* Enumeration maps of the declarations: SM4 value to ours, else the default. */

template <size_t N>
uint32
Map(const uint8 (&table)[N], uint32 value, uint32 fallback)
{
   // The bound is the table's own length, so a shorter or longer table needs no other change. With
   // the 13 entries of MapDimension, value 3 gives 2, while value 13 is past the end and gives the
   // fallback.
   return value < N ? uint32(table[value]) : fallback;
}

uint32
MapDimension(uint32 dim)
{
   // Indexed by the guest's number. Callers that also need the dimension later for resinfo must
   // keep the unmapped value, because SizeCount is indexed by the guest's number too.
   static const uint8 kMap[] = { 0, 7, 1, 2, 8, 3, 4, 5, 6, 9, 10, 11, 12 };
   return Map(kMap, dim, ZARN_DIM_2D);
}

uint32
MapReturnType(uint32 type)
{
   // The results run from 0 to 9, so each fits the four bits that Extension gives a component's
   // return type.
   static const uint8 kMap[] = { 9, 0, 1, 2, 3, 4, 5, 6, 7, 8 };
   return Map(kMap, type, ZARN_RETURN_FLOAT);
}

uint32
MapInterpolation(uint32 mode)
{
   // A permutation of 0 to 7: no two guest modes fall together, and mode 3, for instance, becomes
   // 5. A value of 8 or more is taken as perspective.
   static const uint8 kMap[] = { 7, 0, 2, 5, 1, 3, 6, 4 };
   return Map(kMap, mode, ZARN_INTERP_PERSPECTIVE);
}

uint32
MapOutputTopology(uint32 topology)
{
   // The values of the two sides are unrelated, so the three topologies are named one by one;
   // anything else becomes 3.
   switch (topology) {
   case 1: return ZARN_GS_OUTPUT_POINTS;
   case 3: return ZARN_GS_OUTPUT_LINE_STRIP;
   case 5: return ZARN_GS_OUTPUT_TRIANGLE_STRIP;
   default: return 3;
   }
}

uint32
MapInputPrimitive(uint32 primitive)
{
   static const uint8 kMap[] = { 37, 0, 1, 2, 37, 37, 3, 4 };
   // Patches are consecutive on both sides, so a subtraction replaces 32 table entries: 8 becomes
   // 5 and 39 becomes 36. The value after that, 37, is what the table gives for 0, 4 and 5. From
   // 40 on, the fallback is a point.
   if (primitive >= 8 && primitive <= 39) {
      return primitive - 3;   /* patches of 1-32 control points */
   }
   return Map(kMap, primitive, ZARN_GS_INPUT_POINT);
}

uint32
MapTessDomain(uint32 domain)
{
   // Guest value 0 maps to the number after the three domains, not to the first one; 1 to 3 move
   // down by one. Larger values fall back to 0.
   static const uint8 kMap[] = { 3, 0, 1, 2 };
   return Map(kMap, domain, 0);
}

uint32
MapTessPartitioning(uint32 partitioning)
{
   // The same shift as for the domain: 1 to 4 become 0 to 3, and 0 becomes 4.
   static const uint8 kMap[] = { 4, 0, 1, 2, 3 };
   return Map(kMap, partitioning, 0);
}

uint32
MapTessOutputPrimitive(uint32 primitive)
{
   static const uint8 kMap[] = { 4, 0, 1, 2, 3 };
   return Map(kMap, primitive, 0);
}

/* Dimensions a resource's size has, for resinfo's reciprocal form. */
uint32
SizeCount(uint32 dim)
{
   // Indexed by the guest's dimension as RememberDimension stored it, not by the result of
   // MapDimension. An entry of 0, which raw and structured resources also get, means that ResInfo
   // takes no reciprocal at all.
   static const uint8 kMap[] = { 0, 0, 1, 2, 2, 2, 2, 1, 2, 2, 2, 0, 0 };
   return Map(kMap, dim, 0);
}


/*
 * The SM4 opcode to ours: an opcode whose name, upper-cased, is one of
 * ours maps to it; the rest are the renamed ones, the special ones and
 * those without an instruction.
 */
struct OpcodeMap {
   // Holds a builder opcode or one of the two markers, indexed by SM4 opcode.
   // ShaderTransSM4TranslateInstruction checks the opcode against SM4_OPCODE_COUNT before it looks
   // here.
   std::array<uint8, SM4_OPCODE_COUNT> zarn{};

   // Fills the table in layers, and the order counts: first no instruction everywhere, then the
   // opcodes matched by name, then the renamed ones, then the special ones. A later layer
   // overwrites an earlier one, so a special opcode stays special even if its name also matches
   // one of ours.
   OpcodeMap()
   {
      static const char *const kZarnNames[ZARN_OPCODE_COUNT] = {
#define ZARN_OP(op, name, dst, src, flags, dataClass) #name,
#include "zarnOpcodes.def"
#undef ZARN_OP
      };
      zarn.fill(kNoInstruction);
      for (uint32 op = 0; op < SM4_OPCODE_COUNT; op++) {
         // An opcode the parser has no row or no name for is left as it is, without an
         // instruction, unless one of the later layers sets it.
         const SM4OpcodeInfo *row = ShaderParseSM4_GetOpcodeInfo(op, 0);
         if (row == NULL || row->name == NULL) {
            continue;
         }
         std::string_view name(row->name);
         for (uint32 z = 0; z < ZARN_OPCODE_COUNT; z++) {
            std::string_view ours(kZarnNames[z]);
            if (ours.size() == name.size() &&
                std::equal(name.begin(), name.end(), ours.begin(), [](char a, char b) {
                   // Only the guest's name is folded, so the names in zarnOpcodes.def have to be
                   // in upper case to match. The cast to unsigned char is needed because toupper
                   // is undefined for negative values other than EOF.
                   return std::toupper(static_cast<unsigned char>(a)) == b;
                })) {
               zarn[op] = uint8(z);
            }
         }
      }
      const std::pair<uint32, uint32> renamed[] = {
         {OP_BREAK, ZARN_OP_BRK}, {OP_CALL, ZARN_OP_CAL}, {OP_CONTINUE, ZARN_OP_CONT},
         {OP_CONTINUEC, ZARN_OP_CONTC}, {11, ZARN_OP_DDX}, {12, ZARN_OP_DDY},
         {OP_DISCARD, ZARN_OP_DISCARDC}, {25, ZARN_OP_EX2}, {27, ZARN_OP_F2I},
         {28, ZARN_OP_F2U}, {30, ZARN_OP_UADD}, {OP_IF, ZARN_OP_UIF}, {32, ZARN_OP_USEQ},
         {33, ZARN_OP_ISGE}, {34, ZARN_OP_ISLT}, {35, ZARN_OP_UMAD}, {39, ZARN_OP_USNE},
         {41, ZARN_OP_SHL}, {43, ZARN_OP_I2F}, {OP_LABEL, ZARN_OP_BGNSUB},
         {OP_LD, ZARN_OP_LOAD}, {OP_LD_MS, ZARN_OP_LOAD_MS}, {47, ZARN_OP_LG2},
         {OP_LOOP, ZARN_OP_BGNLOOP}, {64, ZARN_OP_ROUND}, {65, ZARN_OP_FLR},
         {66, ZARN_OP_CEIL}, {67, ZARN_OP_TRUNC}, {79, ZARN_OP_USLT}, {80, ZARN_OP_USGE},
         {86, ZARN_OP_U2F}, {OP_SAMPLEPOS, ZARN_OP_SAMPLE_POS},
      };
      // These override whatever the name match found, which matters where both sides use one name
      // for different operations as well as where the names differ.
      for (const auto &[sm4, ours] : renamed) {
         zarn[sm4] = uint8(ours);
      }
      for (uint32 op : { uint32(OP_CUT), uint32(OP_EMIT), uint32(OP_EMIT_THEN_CUT), uint32(OP_RESINFO),
                         uint32(OP_SAMPLEINFO), uint32(OP_TESSIL) }) {
         zarn[op] = kSpecial;
      }
   }
};

uint32
ZarnOpcodeOf(uint32 op)
{
   // Built at the first call and constant afterwards; the language guarantees that the
   // initialization of a local static runs once, even with several threads.
   static const OpcodeMap map;
   return map.zarn[op];
}


// One output declaration as the guest wrote it, kept until the declaration pass has seen the whole
// chunk. The stream is the one that was current at the declaration. A register can have several
// records, for instance one for each semantic that shares it.
struct OutputRecord {
   uint32 semantic;
   uint32 semanticIndex;
   uint32 reg;
   uint8 mask;
   uint8 stream;
};

// Pairs an output of the builder with the guest register whose temporary feeds it. The array is
// indexed by the builder's output number, which need not be the guest's, so the guest's register
// is kept beside the operand.
struct OutputSlot {
   ZarnOperand operand;
   uint32 reg;
};

// One clip or cull component under emulation: the scalar output and the temporary's component to
// copy into it.
struct ClipPair {
   ZarnOperand output;
   ZarnOperand temp;
};

// The state of one translation. Part of it belongs to a chunk and is cleared by TranslateChunk;
// the rest, such as the resource dimensions, the current stream and the refused flag, lasts for
// the whole program. It is cleared with memset, so it has to stay a plain structure, and zero has
// to be a valid empty value for its fields.
struct Context {
   ZarnEmitter *builder;
   uint32 programType;
   // The operand to read for a guest input register: what the builder returned at the declaration,
   // or the temporary that ShaderTransSM4FixFrontFace put in its place. An empty entry means that
   // the register was not declared with a single index.
   ZarnOperand inputOperand[kMaxInputs];
   ZarnOperand special[T_COUNT];      /* special inputs by operand type */
   uint32 frontFaceRegister;
   uint32 frontFaceMask;
   bool hasFrontFace;
   ZarnOperand depthOutput;
   ZarnOperand coverageOutput;
   OutputRecord outputRecord[kMaxOutputRecords];
   uint32 outputRecordCount;
   OutputSlot outputSlot[kMaxOutputSlots];
   uint32 outputSlotCount;
   ClipPair clipPair[kMaxClipPairs];
   uint32 clipPairCount;
   // First of a contiguous block of outputTempCount temporaries, in which guest output register n
   // is outputTempBase + n. Meaningful only with emulateClip.
   uint32 outputTempBase;
   uint32 outputTempCount;
   // Guest dimension values for ResInfo, 0 for raw, structured and undeclared resources.
   uint8 resourceDimension[kMaxResources];
   uint8 uavDimension[kMaxUAVs];
   // The builder's number for guest temporary 0; guest temporary n is tempBase + n.
   uint32 tempBase;
   uint32 currentStream;
   // Set by the first label and not cleared again, because the subroutines follow the main body.
   // From then on a return only goes back to its caller and copies no outputs.
   bool inSubroutine;
   // Whether the last instruction of the main body was an unconditional return, whose epilogue has
   // already been emitted.
   bool endedByRet;
   bool emulateClip;
   bool keepFrontFace;
   bool refused;                      /* a limit of ours was reached */
};


/* Operands. */

ZarnOperand
MakeOperand(uint32 file, uint32 indices, uint32 index0)
{
   // Clears the whole structure, padding included, so the relative parts start out unused. Callers
   // that need a narrower write mask, a swizzle or a relative index change the result afterwards.
   ZarnOperand op;
   memset(&op, 0, sizeof op);
   op.swizzle = ZARN_SWIZZLE_IDENTITY;
   // The file takes the low six bits of this byte and the number of indices the bits above, so a
   // file number is cut to 0x3F to keep it from spilling into the count.
   op.file = uint8((file & 0x3Fu) | ZARN_OPERAND_INDICES(indices));
   op.modifiers = ZARN_MOD_MASK;
   op.index0 = index0;
   return op;
}

ZarnOperand
TempOperand(uint32 reg)
{
   return MakeOperand(ZARN_FILE_TEMP, 1, reg);
}

bool
IsEmpty(const ZarnOperand &op)
{
   // An operand cleared by memset has file 0, so the tables of operands rely on ZARN_FILE_NULL
   // being 0 for an unset entry to count as empty.
   return ZARN_OPERAND_FILE(op.file) == ZARN_FILE_NULL;
}

ZarnOperand
ShaderTransSM4Register(uint32 tempBase, uint32 type, uint32 index)
{
   // Temporaries are the one file renumbered here, since the builder hands out a block of its own
   // for them. Other files keep the guest's register number.
   if (type == T_TEMP) {
      return TempOperand(tempBase + index);
   }
   return MakeOperand(FileOf(type), 1, index);
}

ZarnOperand
ShaderTransSM4DstRegister(const Context &ctx, uint32 type, uint32 index)
{
   // Under clip emulation a write to an output goes to its temporary, and
   // ShaderTransSM4CopyOutputs moves it on. ShaderTransSM4DeclareOutputs must therefore have
   // allocated the block before the first instruction is translated.
   if (type == T_OUTPUT) {
      return ctx.emulateClip ? TempOperand(ctx.outputTempBase + index)
                             : MakeOperand(ZARN_FILE_OUT, 1, index);
   }
   return ShaderTransSM4Register(ctx.tempBase, type, index);
}

uint32
SelectedComponent(const SM4RelativeOperand &rel)
{
   // In mask mode the component is a bit set, and its lowest bit is taken: mask 4 gives component
   // 2. The test for 0 is needed since countr_zero of 0 would give the width of the type, not a
   // component. In the other modes the first entry is the component itself.
   if (rel.selectionMode == 0) {
      return rel.component[0] != 0 ? uint32(std::countr_zero(rel.component[0])) : 0;
   }
   return rel.component[0] & 3;
}

ZarnOperand SpecialInput(Context &ctx, uint32 type, uint32 mask);
bool IsSpecialInput(uint32 type);

/*
 * The relative part of index 0 (first) or index 1 of an operand. A special
 * input (a thread or control-point id) addresses through the register the
 * builder gave it.
 */
void
ShaderTransSM4RelativeAddress(Context &ctx, const SM4RelativeOperand &rel,
                              ZarnOperand &op, bool first)
{
   // With two indices the register proper is index 1 and the outer one index 0, the same order as
   // in TwoDimensional. The special input is fetched with a full mask, which matters only if no
   // declaration has stored it already.
   ZarnOperand reg = IsSpecialInput(rel.type) && rel.indexDimension == 0 ?
                     SpecialInput(ctx, rel.type, 0xF) :
                     rel.indexDimension == 2 ?
                     ShaderTransSM4Register(ctx.tempBase, rel.type, rel.index1) :
                     ShaderTransSM4Register(ctx.tempBase, rel.type, rel.index0);
   // The register's file fills the low six bits and the component the top two, so component 2 adds
   // 0x80.
   uint8 regByte = uint8(ZARN_OPERAND_FILE(reg.file) | SelectedComponent(rel) << 6);
   uint32 dims = rel.indexDimension == 2 ? 2 : 1;
   uint8 flags = uint8(ZARN_REL_RELATIVE | ZARN_REL_INDICES(dims));
   uint32 outer = rel.indexDimension == 2 ? rel.index0 : 0;
   // The first set belongs to the builder's index 0, the register, and the second to its index 1,
   // the outer index. Passing the wrong flag would move the relative part to the other index.
   if (first) {
      op.rel0Register = regByte;
      op.rel0Flags = flags;
      op.rel0Index = reg.index0;
      op.rel0Outer = outer;
   } else {
      op.rel1Register = regByte;
      op.rel1Flags = flags;
      op.rel1Index = reg.index0;
      op.rel1Outer = outer;
   }
}

bool
IsRelative(const SM4OperandIndex &index)
{
   // Both forms carry a register; callers copy the immediate as well, so it serves as the base to
   // which the register is added.
   return index.representation == 2 || index.representation == 3;
}

/* Composes the SM4 selection of a four-component source with the base's swizzle. */
ZarnOperand
ShaderTransSM4ApplySwizzle(const SM4Operand &operand, ZarnOperand base)
{
   // Operands that do not have four components have no selection to compose, and keep the swizzle
   // of the base.
   if (operand.numComponents != 2) {
      return base;
   }
   // Looks up which component the base already delivers in lane c. Going through the base is
   // necessary because the builder may have placed an input in other components than the guest's;
   // writing the guest's selection directly would lose that placement.
   auto lane = [&](uint32 c) { return uint32(base.swizzle) >> (2 * (c & 3)) & 3u; };
   if (operand.selectionMode == 1) {
      base.swizzle = uint8(lane(operand.component[0]) | lane(operand.component[1]) << 2 |
                           lane(operand.component[2]) << 4 | lane(operand.component[3]) << 6);
   } else if (operand.selectionMode == 2) {
      // Multiplying by 0x55 repeats a two-bit component in the four lanes: component 2 gives 0xAA.
      // The single flag records that the guest selected one component and did not write a swizzle.
      base.swizzle = uint8(lane(operand.component[0]) * 0x55u);
      base.single = 1;
   }
   /* Mask mode: only a stream operand is read so, and it names its stream alone. */
   return base;
}

/* A special input: the operand its declaration stored, or the builder's own. */
ZarnOperand
SpecialInput(Context &ctx, uint32 type, uint32 mask)
{
   // The first request in a chunk fixes the operand, and with it the mask; later masks are
   // ignored. Since the declaration pass runs first, the declared mask normally wins over the full
   // mask that reads pass.
   ZarnOperand &stored = ctx.special[type];
   if (!IsEmpty(stored)) {
      return stored;
   }
   ZarnEmitter *b = ctx.builder;
   switch (type) {
   case T_PRIMITIVE_ID: stored = ZarnEmit_PrimitiveIdOperand(b); break;
   case T_OUTPUT_CONTROL_POINT_ID: stored = ZarnEmit_OutputControlPointIdOperand(b); break;
   case T_FORK_INSTANCE_ID: stored = ZarnEmit_ForkInstanceIdOperand(b); break;
   case T_JOIN_INSTANCE_ID: stored = ZarnEmit_JoinInstanceIdOperand(b); break;
   case T_THREAD_ID_IN_GROUP_FLATTENED: stored = ZarnEmit_ThreadIdInGroupFlattenedOperand(b); break;
   case T_GS_INSTANCE_ID: stored = ZarnEmit_GSInstanceIdOperand(b); break;
   case T_INPUT_COVERAGE: stored = ZarnEmit_InputCoverageMaskOperand(b); break;
   case T_DOMAIN_POINT: stored = ZarnEmit_DomainPointOperand(b, mask); break;
   case T_THREAD_ID: stored = ZarnEmit_ThreadIdOperand(b, mask); break;
   case T_THREAD_GROUP_ID: stored = ZarnEmit_ThreadGroupIdOperand(b, mask); break;
   case T_THREAD_ID_IN_GROUP: stored = ZarnEmit_ThreadIdInGroupOperand(b, mask); break;
   case T_CYCLE_COUNTER: stored = ZarnEmit_CycleCounterOperand(b, mask); break;
   // Callers must have checked the type with IsSpecialInput, so the two lists of types have to be
   // kept alike.
   default: NOT_REACHED();
   }
   return stored;
}

bool
IsSpecialInput(uint32 type)
{
   switch (type) {
   case T_PRIMITIVE_ID: case T_OUTPUT_CONTROL_POINT_ID: case T_FORK_INSTANCE_ID:
   case T_JOIN_INSTANCE_ID: case T_THREAD_ID_IN_GROUP_FLATTENED: case T_GS_INSTANCE_ID:
   case T_INPUT_COVERAGE: case T_DOMAIN_POINT: case T_THREAD_ID: case T_THREAD_GROUP_ID:
   case T_THREAD_ID_IN_GROUP: case T_CYCLE_COUNTER:
      return true;
   default:
      return false;
   }
}

ZarnOperand
Immediate(Context &ctx, const SM4Operand &operand, uint32 numericType)
{
   const uint32 *v = operand.immediate;
   // One component stays one; everything else is treated as four values.
   uint32 n = operand.numComponents == 1 ? 1 : 4;
   // The type of the instruction, not of the operand, decides how the bits are read. For doubles,
   // v[0] and v[1] are the low and high halves of the first value and v[2] and v[3] those of the
   // second. A one-component immediate cannot form a pair and goes on as an integer.
   if (numericType == 4 && n == 4) {
      double a, b;
      uint64 lo = uint64(v[0]) | uint64(v[1]) << 32;
      uint64 hi = uint64(v[2]) | uint64(v[3]) << 32;
      a = std::bit_cast<double>(lo);
      b = std::bit_cast<double>(hi);
      return ZarnEmit_ImmDouble(ctx.builder, a, b);
   }
   if (numericType == 1) {
      float f[4];
      for (uint32 i = 0; i < n; i++) {
         // A bit cast keeps the guest's exact pattern; a conversion would turn 0x3F800000 into
         // 1065353216.0 instead of 1.0.
         f[i] = std::bit_cast<float>(v[i]);
      }
      return ZarnEmit_ImmFloat(ctx.builder, f, n);
   }
   // The remaining numeric types pass their bits on unchanged.
   return ZarnEmit_ImmInt(ctx.builder, v, n);
}

ZarnOperand
ApplyModifier(ZarnOperand op, uint32 modifier)
{
   // The guest's modifier replaces or toggles sign bits of the operand it is applied to: 1 flips
   // the negation, 2 takes the absolute value and so drops a negation, 3 negates the absolute
   // value. Other values leave the operand alone.
   switch (modifier) {
   case 1:
      op.modifiers ^= ZARN_MOD_NEGATE;
      break;
   case 2:
      op.modifiers = uint8((op.modifiers | ZARN_MOD_ABSOLUTE) & ~ZARN_MOD_NEGATE);
      break;
   case 3:
      op.modifiers |= ZARN_MOD_ABSOLUTE | ZARN_MOD_NEGATE;
      break;
   default:
      break;
   }
   return op;
}

/* A register of two indices: index 1 the register, index 0 the outer one. */
ZarnOperand
TwoDimensional(Context &ctx, const ZarnOperand &reg, const SM4Operand &operand)
{
   // The caller passes an operand whose index0 is already the guest's index 1. For a constant
   // buffer reference of buffer 2, element 5, index0 is thus 5 and index1 is 2.
   ZarnOperand op = reg;
   op.file = uint8(ZARN_OPERAND_FILE(op.file) | ZARN_OPERAND_INDICES(2));
   op.index1 = operand.index[0].immediate;
   // The relative parts are swapped in the same way as the immediates: the guest's index 0 fills
   // the second set and its index 1 the first.
   if (IsRelative(operand.index[0])) {
      ShaderTransSM4RelativeAddress(ctx, operand.index[0].relative, op, false);
   }
   if (IsRelative(operand.index[1])) {
      ShaderTransSM4RelativeAddress(ctx, operand.index[1].relative, op, true);
   }
   return op;
}

ZarnOperand
ShaderTransSM4SrcOperand(Context &ctx, const SM4Operand &operand, uint32 numericType)
{
   uint32 type = operand.type;
   ZarnOperand op;
   // Immediates return early: they have no register and no index, and the guest's component
   // selection is not composed onto them, just the modifier.
   if (type == T_IMM32 || type == T_IMM64) {
      return ApplyModifier(Immediate(ctx, operand, numericType), operand.modifier);
   }
   // A label has no register file; its number travels in index0 of a null operand. The calls and
   // labels themselves read it from the parsed operand.
   if (type == T_LABEL) {
      op = MakeOperand(ZARN_FILE_NULL, 1, operand.index[0].immediate);
   } else if (IsSpecialInput(type)) {
      op = SpecialInput(ctx, type, 0xF);
   } else if (type == T_RASTERIZER) {
      op = MakeOperand(ZARN_FILE_RASTERIZER, 1, 0);
   } else if (operand.indexDimension == 2) {
      op = TwoDimensional(ctx, ShaderTransSM4Register(ctx.tempBase, type,
                                                      operand.index[1].immediate), operand);
   } else if (type == T_INPUT && operand.indexDimension == 1) {
      uint32 reg = operand.index[0].immediate;
      // Prefers the operand stored for the register, which is how reads of the front-face input
      // end up at the corrected temporary. A register without a stored operand is addressed by
      // file and number.
      op = reg < kMaxInputs && !IsEmpty(ctx.inputOperand[reg]) ?
           ctx.inputOperand[reg] : ShaderTransSM4Register(ctx.tempBase, type, reg);
      if (IsRelative(operand.index[0])) {
         ShaderTransSM4RelativeAddress(ctx, operand.index[0].relative, op, true);
      }
   } else {
      op = ShaderTransSM4Register(ctx.tempBase, type,
                                  operand.indexDimension >= 1 ? operand.index[0].immediate : 0);
      if (operand.indexDimension == 0) {
         // Rewriting the byte with the file alone drops the index count of 1 that
         // ShaderTransSM4Register put in.
         op.file = uint8(ZARN_OPERAND_FILE(op.file));
         op.index0 = 0;
      } else if (IsRelative(operand.index[0])) {
         ShaderTransSM4RelativeAddress(ctx, operand.index[0].relative, op, true);
      }
   }
   // The selection comes first and the sign modifier last; both work on a copy, so stored operands
   // are not changed.
   return ApplyModifier(ShaderTransSM4ApplySwizzle(operand, op), operand.modifier);
}

ZarnOperand
ShaderTransSM4DstOperand(Context &ctx, const SM4Operand &operand, bool saturate)
{
   ZarnOperand op;
   if (operand.indexDimension == 1) {
      op = ShaderTransSM4DstRegister(ctx, operand.type, operand.index[0].immediate);
      if (IsRelative(operand.index[0])) {
         ShaderTransSM4RelativeAddress(ctx, operand.index[0].relative, op, true);
      }
   } else if (operand.indexDimension == 2) {
      op = ShaderTransSM4DstRegister(ctx, operand.type, operand.index[1].immediate);
      op = TwoDimensional(ctx, op, operand);
   } else if (operand.numComponents == 1) {
      // Destinations with one component and no index are the depth and coverage outputs. Their
      // operands were stored by DeclareOutput in the declaration pass.
      switch (operand.type) {
      case T_OUTPUT_COVERAGE:
         op = ctx.coverageOutput;
         break;
      case T_OUTPUT_DEPTH: case T_OUTPUT_DEPTH_GE: case T_OUTPUT_DEPTH_LE:
         op = ctx.depthOutput;
         break;
      default:
         NOT_REACHED();
      }
   } else {
      op = ZarnEmit_NullOperand();
   }
   // The operand arrives with a write mask of its own, normally the full one. In mask mode the
   // guest's mask replaces it; combining the two by OR would leave every component enabled.
   if (operand.numComponents == 2 && operand.selectionMode == 0) {
      op.modifiers = uint8((op.modifiers & ~ZARN_MOD_MASK) | (operand.component[0] & 0xF));
   }
   if (saturate) {
      op.modifiers |= ZARN_MOD_SATURATE;
   }
   return op;
}


/* Declarations. */

void
ShaderTransSM4SystemValueSemantic(uint32 systemValue, uint32 reg, uint32 *semantic,
                                  uint32 *index)
{
   static const uint8 kSemantic[] = {
      ZARN_SEMANTIC_PATCH_CONSTANT, ZARN_SEMANTIC_POSITION, ZARN_SEMANTIC_CLIP_DISTANCE,
      ZARN_SEMANTIC_CULL_DISTANCE, ZARN_SEMANTIC_LAYER, ZARN_SEMANTIC_VIEWPORTINDEX,
      ZARN_SEMANTIC_VERTEXID, ZARN_SEMANTIC_PRIM_ID, ZARN_SEMANTIC_INSTANCEID,
      ZARN_SEMANTIC_IS_FRONTFACE, ZARN_SEMANTIC_SAMPLE,
   };
   // The table covers system values 0 to 10. Values 11 to 22 are moved by a constant, 11 becoming
   // 23 and 22 becoming 34, so the builder's semantics for them must stay consecutive and in the
   // guest's order. Anything above is taken as a position.
   if (systemValue < sizeof kSemantic) {
      *semantic = kSemantic[systemValue];
   } else if (systemValue <= 22) {
      *semantic = systemValue + 12;   /* the final tessellation factors */
   } else {
      *semantic = ZARN_SEMANTIC_POSITION;
   }
   *index = systemValue == 1 || (systemValue >= 4 && systemValue <= 9) ? 0 : reg;
}

bool
IsClipOrCull(uint32 semantic)
{
   return semantic == ZARN_SEMANTIC_CLIP_DISTANCE || semantic == ZARN_SEMANTIC_CULL_DISTANCE;
}

uint32
DstMask(const SM4Operand &d)
{
   // An operand that is not a four-component one in mask mode counts as writing all four
   // components.
   return d.numComponents == 2 && d.selectionMode == 0 ? d.component[0] & 0xF : 0xF;
}

void
RecordOutput(Context &ctx, uint32 semantic, uint32 index, uint32 reg, uint32 mask)
{
   // The first record that does not fit refuses the program; dropping it silently would lose an
   // output.
   if (ctx.outputRecordCount >= kMaxOutputRecords) {
      ctx.refused = true;
      return;
   }
   ctx.outputRecord[ctx.outputRecordCount++] =
      { semantic, index, reg, uint8(mask), uint8(ctx.currentStream) };
}

void
DeclareInput(Context &ctx, const SM4Instruction &inst)
{
   ZarnEmitter *b = ctx.builder;
   const SM4Operand &d = inst.dst[0];
   uint32 mask = DstMask(d);
   bool system = inst.opcode == OP_DCL_INPUT_SGV || inst.opcode == OP_DCL_INPUT_SIV;
   uint32 semantic = ZARN_SEMANTIC_GENERIC, index = 0;

   // An input without an index is a special one. The operand is not used here, but fetching it now
   // stores it with the declared mask before an instruction can ask for it with the full mask.
   if (d.indexDimension == 0) {
      if (!IsSpecialInput(d.type)) {
         NOT_REACHED();
      }
      SpecialInput(ctx, d.type, mask);
      return;
   }
   if (d.indexDimension == 1) {
      uint32 reg = d.index[0].immediate;
      if (system) {
         ShaderTransSM4SystemValueSemantic(inst.systemValue, reg, &semantic, &index);
      } else {
         index = reg;
      }
      if (d.type == T_INPUT) {
         // inputOperand is indexed by the guest's register, so the register is checked before the
         // builder is called and the program refused if it does not fit.
         if (reg >= kMaxInputs) {
            ctx.refused = true;
            return;
         }
         ctx.inputOperand[reg] = ZarnEmit_DeclareInputRegister(b, reg, semantic, index, mask);
      } else if (d.type == T_INPUT_PATCH_CONSTANT) {
         if (system) {
            ZarnEmit_DeclarePatchConstant(b, reg, semantic, index, mask);
         } else {
            ZarnEmit_DeclarePatchConstantRegister(b, reg, mask);
         }
      } else {
         NOT_REACHED();
      }
      return;
   }
   // With two indices the outer one comes first. These inputs are not stored in inputOperand;
   // reads of them go through TwoDimensional with the guest's own numbers.
   uint32 outer = d.index[0].immediate, reg = d.index[1].immediate;
   if (system) {
      ShaderTransSM4SystemValueSemantic(inst.systemValue, reg, &semantic, &index);
      // Without host clip distances, the vertex program passes such a register on as a generic
      // output with the register number as its index. The input has to be declared in the same way
      // here for the two stages to meet.
      if (ctx.emulateClip && IsClipOrCull(semantic)) {
         semantic = ZARN_SEMANTIC_GENERIC;
         index = reg;
      }
      ZarnEmit_DeclareInputRegisterMode(b, outer, reg, semantic, index, mask);
      return;
   }
   switch (d.type) {
   case T_INPUT_CONTROL_POINT:
      ZarnEmit_DeclareInputControlPoint(b, outer, reg, mask);
      break;
   case T_OUTPUT_CONTROL_POINT:
      ZarnEmit_DeclareOutputControlPoint(b, outer, reg, mask);
      break;
   case T_INPUT:
      ZarnEmit_DeclareInputRegisterMode(b, outer, reg, ZARN_SEMANTIC_GENERIC, reg, mask);
      break;
   default:
      NOT_REACHED();
   }
}

void
DeclarePixelInput(Context &ctx, const SM4Instruction &inst)
{
   const SM4Operand &d = inst.dst[0];
   uint32 reg = d.index[0].immediate;
   uint32 mask = DstMask(d);
   uint32 semantic = ZARN_SEMANTIC_GENERIC, index = reg;
   uint32 interpolation = MapInterpolation(inst.value[0]);
   // The plain form keeps the generic semantic with the register as index; the other two forms
   // carry a system value.
   if (inst.opcode != OP_DCL_INPUT_PS) {
      ShaderTransSM4SystemValueSemantic(inst.systemValue, reg, &semantic, &index);
   }
   if (inst.opcode == OP_DCL_INPUT_PS_SGV) {
      // A generated value has no interpolation mode worth reading from the instruction, so
      // constant is used. An interpolated system value keeps the declared mode.
      interpolation = ZARN_INTERP_CONSTANT;
      if (inst.systemValue == ZARN_SV_IS_FRONT_FACE) {
         ctx.hasFrontFace = true;
         ctx.frontFaceRegister = reg;
         ctx.frontFaceMask = mask;
      }
   }
   if (reg >= kMaxInputs) {
      ctx.refused = true;
      return;
   }
   ctx.inputOperand[reg] =
      ZarnEmit_DeclareInputAt(ctx.builder, semantic, index, reg, interpolation, mask);
}

void
DeclareOutput(Context &ctx, const SM4Instruction &inst)
{
   const SM4Operand &d = inst.dst[0];
   ZarnEmitter *b = ctx.builder;
   switch (d.type) {
   case T_OUTPUT_COVERAGE:
      ctx.coverageOutput = ZarnEmit_SpecialOutputOperand(b, ZARN_FILE_OUTPUT_COVERAGE_MASK);
      return;
   case T_OUTPUT_DEPTH: case T_OUTPUT_DEPTH_GE: case T_OUTPUT_DEPTH_LE:
      // The three kinds of depth share one field, since the operand alone tells the builder which
      // file is meant.
      ctx.depthOutput = ZarnEmit_SpecialOutputOperand(b, FileOf(d.type));
      return;
   default:
      break;
   }
   uint32 reg = d.index[0].immediate;
   uint32 semantic, index;
   if (inst.opcode == OP_DCL_OUTPUT) {
      // A plain output of a pixel program is a render target, so it becomes a color; in other
      // stages it is a generic value for the next one. The register number is the index in both
      // cases.
      semantic = ctx.programType == SM4_PROGRAM_PIXEL ? ZARN_SEMANTIC_COLOR
                                                      : ZARN_SEMANTIC_GENERIC;
      index = reg;
   } else {
      ShaderTransSM4SystemValueSemantic(inst.systemValue, reg, &semantic, &index);
   }
   // Recorded and not declared at once, because under clip emulation the temporaries form one
   // block whose size is known only after the last output declaration.
   RecordOutput(ctx, semantic, index, reg, DstMask(d));
}

void
DeclareIndexRange(Context &ctx, const SM4Instruction &inst)
{
   const SM4Operand &d = inst.dst[0];
   uint32 file = FileOf(d.type), mask = DstMask(d), count = inst.value[0];
   if (d.indexDimension == 2) {
      /* The builder takes the register first and the outer index second. */
      ZarnEmit_AddIndexRangeEx(ctx.builder, file, mask, d.index[1].immediate,
                               d.index[0].immediate, count);
   } else {
      ZarnEmit_AddIndexRange(ctx.builder, file, mask, d.index[0].immediate, count);
   }
}

void
RememberDimension(uint8 *table, uint32 size, uint32 reg, uint32 dim)
{
   // Ignoring a register past the table is harmless to the table, and ResInfo makes the same check
   // when it reads.
   if (reg < size) {
      table[reg] = uint8(dim);
   }
}

uint32 Unmapped(uint32 value) { return value; }

/* The declarations that set one property from their first value. */
struct PropertyRow {
   // The row's value goes through map and then to set. Adding a property that takes a single value
   // needs a row here and no case in ShaderTransSM4Declaration.
   uint32 opcode;
   void (*set)(ZarnEmitter *, uint32);
   uint32 (*map)(uint32);
};

constexpr PropertyRow kProperties[] = {
   {OP_DCL_INPUT_PRIMITIVE, ZarnEmit_SetGSInputPrimitive, MapInputPrimitive},
   {OP_DCL_MAX_OUTPUT_VERTEX_COUNT, ZarnEmit_SetGSMaxOutputVertices, Unmapped},
   {OP_DCL_INPUT_CONTROL_POINT_COUNT, ZarnEmit_SetInputControlPointCount, Unmapped},
   {OP_DCL_OUTPUT_CONTROL_POINT_COUNT, ZarnEmit_SetOutputControlPointCount, Unmapped},
   {OP_DCL_TESS_DOMAIN, ZarnEmit_SetTessDomain, MapTessDomain},
   {OP_DCL_TESS_PARTITIONING, ZarnEmit_SetTessPartitioning, MapTessPartitioning},
   {OP_DCL_TESS_OUTPUT_PRIMITIVE, ZarnEmit_SetTessOutputPrimitive, MapTessOutputPrimitive},
   {OP_DCL_HS_FORK_PHASE_INSTANCE_COUNT, ZarnEmit_SetForkInstanceCount, Unmapped},
   {OP_DCL_HS_JOIN_PHASE_INSTANCE_COUNT, ZarnEmit_SetJoinInstanceCount, Unmapped},
   {OP_DCL_GS_INSTANCE_COUNT, ZarnEmit_SetGSInstanceCount, Unmapped},
};

/* One declaration; false for anything else. */
bool
ShaderTransSM4Declaration(Context &ctx, const SM4Instruction &inst)
{
   ZarnEmitter *b = ctx.builder;
   const SM4Operand &s = inst.src[0];
   /* Past srcCount the parser leaves a slot as it found it. */
   uint32 reg = inst.srcCount > 0 ? s.index[0].immediate : 0;
   const uint32 *v = inst.value;

   // The table is tried before the switch, so a case for an opcode that also has a row would not
   // be reached.
   for (const PropertyRow &row : kProperties) {
      if (row.opcode == inst.opcode) {
         row.set(b, row.map(v[0]));
         return true;
      }
   }
   switch (inst.opcode) {
   case OP_CUSTOMDATA:
      // Other kinds of custom data are accepted without an effect; the result is still true, since
      // the instruction needs nothing more.
      if (v[0] == 3) {
         ZarnEmit_SetImmediateConstantBuffer(b, ShaderParseSM4_GetAttachment(&inst, 0), v[4]);
      }
      break;
   case OP_DCL_RESOURCE:
      ZarnEmit_DeclareResource(b, reg, MapDimension(v[0]), MapReturnType(v[2]),
                               MapReturnType(v[3]), MapReturnType(v[4]), MapReturnType(v[5]),
                               v[1]);
      // The guest's value is kept, not the mapped one passed to the builder, because SizeCount
      // expects it.
      RememberDimension(ctx.resourceDimension, kMaxResources, reg, v[0]);
      break;
   case OP_DCL_RESOURCE_RAW:
      ZarnEmit_DeclareRawResource(b, reg);
      RememberDimension(ctx.resourceDimension, kMaxResources, reg, 0);
      break;
   case OP_DCL_RESOURCE_STRUCTURED:
      ZarnEmit_DeclareStructuredResource(b, reg, v[0]);
      RememberDimension(ctx.resourceDimension, kMaxResources, reg, 0);
      break;
   case OP_DCL_CONSTANT_BUFFER: {
      uint32 size = s.index[1].immediate;
      // A size of 0 means that the guest gave none, so the buffer is declared with 4096 elements,
      // the largest a constant buffer can have.
      ZarnEmit_DeclareConstantBuffer(b, reg, size == 0 ? 4096 : size);
      break;
   }
   case OP_DCL_SAMPLER:
      ZarnEmit_DeclareSampler(b, reg, v[0] == 1);
      break;
   case OP_DCL_INDEX_RANGE:
      DeclareIndexRange(ctx, inst);
      break;
   case OP_DCL_OUTPUT_TOPOLOGY:
      // The topology is set for the stream declared last, so the guest's stream declaration has to
      // be handled before it, as the order of the loop ensures.
      ZarnEmit_SetGSOutputPrimitive(b, MapOutputTopology(v[0]), ctx.currentStream);
      break;
   case OP_DCL_INPUT: case OP_DCL_INPUT_SGV: case OP_DCL_INPUT_SIV:
      DeclareInput(ctx, inst);
      break;
   case OP_DCL_INPUT_PS: case OP_DCL_INPUT_PS_SGV: case OP_DCL_INPUT_PS_SIV:
      DeclarePixelInput(ctx, inst);
      break;
   case OP_DCL_OUTPUT: case OP_DCL_OUTPUT_SGV: case OP_DCL_OUTPUT_SIV:
      DeclareOutput(ctx, inst);
      break;
   case OP_DCL_TEMPS:
      // A chunk that declares no temporaries leaves tempBase at the 0 TranslateChunk gave it and
      // allocates nothing.
      if (v[0] != 0) {
         ctx.tempBase = ZarnEmit_AllocTemps(b, v[0]);
      }
      break;
   case OP_DCL_INDEXABLE_TEMP:
      // Turns a component count into a mask: 1 gives 1, 3 gives 7 and 4 gives 15.
      ZarnEmit_DeclareIndexableTemp(b, v[0], v[1], (1u << v[2]) - 1);
      break;
   case OP_DCL_GLOBAL_FLAGS:
      // Each flag is the lowest bit of its own byte and is tested independently, so several can be
      // set by one declaration.
      if (v[0] & 1) {
         ZarnEmit_SetRefactoringAllowed(b);
      }
      if (v[0] & 0x100) {
         ZarnEmit_SetDoublePrecision(b);
      }
      if (v[0] & 0x1000000) {
         ZarnEmit_SetRawAndStructuredBuffers(b);
      }
      if (v[0] & 0x10000) {
         ZarnEmit_SetForceEarlyDepthStencil(b);
      }
      break;
   case OP_DCL_STREAM:
      // Holds for the output and topology declarations that follow, until the next stream
      // declaration.
      ctx.currentStream = reg;
      break;
   case OP_DCL_FUNCTION_BODY:
      ZarnEmit_DeclareFunctionBody(b, v[0]);
      break;
   case OP_DCL_FUNCTION_TABLE:
      ZarnEmit_DeclareFunctionTable(b, v[0], v[1], ShaderParseSM4_GetAttachment(&inst, 0));
      break;
   case OP_DCL_INTERFACE:
      // v[3] packs two 16-bit numbers, which are passed separately: 0x00020003 gives 3 and then 2.
      ZarnEmit_DeclareInterface(b, v[0], v[1], v[2], v[3] & 0xFFFF, v[3] >> 16,
                                ShaderParseSM4_GetAttachment(&inst, 1));
      break;
   case OP_DCL_HS_MAX_TESSFACTOR:
      // The parser keeps values as raw 32-bit words, so the factor's bits have to be read as a
      // float.
      ZarnEmit_SetMaxTessFactor(b, std::bit_cast<float>(v[0]));
      break;
   case OP_DCL_THREAD_GROUP:
      ZarnEmit_SetThreadGroupCount(b, v[0], v[1], v[2]);
      break;
   case OP_DCL_UAV_TYPED:
      ZarnEmit_DeclareTypedUAV(b, reg, MapDimension(v[0]), MapReturnType(v[2]), v[1] & 1);
      RememberDimension(ctx.uavDimension, kMaxUAVs, reg, v[0]);
      break;
   case OP_DCL_UAV_RAW:
      ZarnEmit_DeclareRawUAV(b, reg, v[0] & 1);
      RememberDimension(ctx.uavDimension, kMaxUAVs, reg, 0);
      break;
   case OP_DCL_UAV_STRUCTURED:
      // Here v[0] holds two flags, in bits 0 and 8, and v[1] the stride, unlike the structured
      // resource above, whose v[0] is the stride.
      ZarnEmit_DeclareStructuredUAV(b, reg, v[1], v[0] & 1, (v[0] >> 8) & 1);
      RememberDimension(ctx.uavDimension, kMaxUAVs, reg, 0);
      break;
   case OP_DCL_TGSM_RAW:
      ZarnEmit_DeclareRawTGSM(b, reg, v[0]);
      break;
   case OP_DCL_TGSM_STRUCTURED:
      ZarnEmit_DeclareStructuredTGSM(b, reg, v[0], v[1]);
      break;
   default:
      // TranslateChunk ignores this answer: its first pass offers every instruction of the chunk,
      // and those that declare nothing simply fall out here.
      return false;
   }
   return true;
}

/* Declares the recorded outputs and, under clip emulation, their temporaries. */
void
ShaderTransSM4DeclareOutputs(Context &ctx)
{
   ZarnEmitter *b = ctx.builder;
   for (uint32 i = 0; i < ctx.outputRecordCount; i++) {
      const OutputRecord &r = ctx.outputRecord[i];
      // Stays empty for a clip or cull output of an emulated program that is not a vertex program;
      // such an output gets its scalar outputs below but no slot.
      ZarnOperand op = ZarnEmit_NullOperand();
      if (!ctx.emulateClip || !IsClipOrCull(r.semantic)) {
         op = ZarnEmit_DeclareOutputRegisterEx(b, r.semantic, r.semanticIndex, r.reg, r.mask,
                                               r.stream);
      } else if (ctx.programType == SM4_PROGRAM_VERTEX) {
         // Besides the scalars, the vertex program passes the whole register on under a generic
         // semantic. DeclareInput gives a two-index clip or cull input of the next stage the same
         // semantic and index.
         op = ZarnEmit_DeclareOutputRegister(b, ZARN_SEMANTIC_GENERIC, r.reg, r.reg, r.mask);
      }
      if (!IsEmpty(op) && op.index0 < kMaxOutputSlots) {
         // Records that the builder maps to one output share its slot, so the epilogue copies that
         // output once. The count is the highest slot plus one, and slots between may stay empty.
         ctx.outputSlot[op.index0] = { op, r.reg };
         ctx.outputSlotCount = std::max(ctx.outputSlotCount, op.index0 + 1);
      }
      if (ctx.emulateClip) {
         // The count follows the highest register, not the number of records: outputs 0 and 3 need
         // four temporaries, so that output n can be found at base + n, also with a relative
         // index.
         ctx.outputTempCount = std::max(ctx.outputTempCount, r.reg + 1);
      }
   }
   if (!ctx.emulateClip) {
      return;
   }
   // One block for the whole chunk, allocated before the pairs below because their temporaries are
   // computed from its base.
   ctx.outputTempBase = ZarnEmit_AllocTemps(b, ctx.outputTempCount);
   for (uint32 i = 0; i < ctx.outputRecordCount; i++) {
      const OutputRecord &r = ctx.outputRecord[i];
      if (!IsClipOrCull(r.semantic)) {
         continue;
      }
      for (uint32 c = 0; c < 4; c++) {
         if ((r.mask >> c & 1) == 0) {
            continue;
         }
         if (ctx.clipPairCount >= kMaxClipPairs) {
            ctx.refused = true;
            return;
         }
         ClipPair &pair = ctx.clipPair[ctx.clipPairCount];
         // The running pair count is the index, shared by clip and cull. A clip output with mask
         // xy followed by a cull output with mask x gives indices 0 and 1 for clip and 2 for cull.
         pair.output = ZarnEmit_GetOutput(b, r.semantic, ctx.clipPairCount, 1);
         // The scalar output is written through its x component, so the wanted component is
         // replicated into all lanes; otherwise each pair would copy x.
         pair.temp = ZarnOperand_Replicate(TempOperand(ctx.outputTempBase + r.reg), c);
         ctx.clipPairCount++;
      }
   }
}

void
ShaderTransSM4FixFrontFace(Context &ctx)
{
   ZarnEmitter *b = ctx.builder;
   // The input itself cannot be written, so the value is moved to a new temporary, which is not
   // freed because reads throughout the program refer to it.
   ZarnOperand t = TempOperand(ZarnEmit_AllocTemps(b, 1));
   ZarnEmit_Mov(b, t, ctx.inputOperand[ctx.frontFaceRegister]);
   uint32 zero = 0, ones = 0xFFFFFFFFu;
   ZarnOperand dst = t;
   // Only the components that the guest declared for the front-face input are rewritten; others in
   // the same register keep what the move brought.
   dst.modifiers = uint8(ctx.frontFaceMask & 0xF);
   ZarnOperand srcs[3] = { t, ZarnEmit_ImmInt(b, &zero, 1), ZarnEmit_ImmInt(b, &ones, 1) };
   ZarnInstructionExt ext;
   memset(&ext, 0, sizeof ext);
   ZarnEmit_Instruction(b, ZARN_OP_CMP, 1, &dst, 3, srcs, ext);
   // This redirects later reads, which look the register up in inputOperand. The step must
   // therefore come after the declarations, which fill the entry, and before the first instruction
   // is translated.
   ctx.inputOperand[ctx.frontFaceRegister] = t;
}

/* The epilogue of clip emulation: the outputs' temporaries copied out. */
void
ShaderTransSM4CopyOutputs(Context &ctx, bool withPairs)
{
   // Without emulation the instructions wrote the outputs directly, so callers need not check
   // before calling.
   if (!ctx.emulateClip) {
      return;
   }
   for (uint32 i = 0; i < ctx.outputSlotCount; i++) {
      const OutputSlot &slot = ctx.outputSlot[i];
      // Skips the gaps in the slot array, which TranslateChunk cleared to empty operands.
      if (!IsEmpty(slot.operand)) {
         ZarnEmit_Mov(ctx.builder, slot.operand, TempOperand(ctx.outputTempBase + slot.reg));
      }
   }
   // The scalars read the same temporaries as the slots. Callers ask for them before an emitted
   // vertex and, at an exit, in vertex programs.
   for (uint32 i = 0; withPairs && i < ctx.clipPairCount; i++) {
      ZarnEmit_Mov(ctx.builder, ctx.clipPair[i].output, ctx.clipPair[i].temp);
   }
}


/* Instructions. */

ZarnInstructionExt
Extension(const SM4Instruction &inst)
{
   ZarnInstructionExt ext;
   memset(&ext, 0, sizeof ext);
   for (uint32 i = 0; i < 3; i++) {
      ext.texelOffsets[i] = inst.texelOffset[i];
   }
   // The dimension and return types are passed on only if the instruction itself carried them; the
   // flags tell the builder whether the fields mean anything.
   if (inst.hasResourceDimension) {
      ext.hasDimension = 1;
      ext.dimension = uint8(MapDimension(inst.resourceDimension));
   }
   if (inst.hasReturnType) {
      ext.hasReturnTypes = 1;
      for (uint32 c = 0; c < 4; c++) {
         // Four bits for each component, x lowest: the type of component 2 lands in bits 8 to 11.
         ext.returnTypes = uint16(ext.returnTypes | (MapReturnType(inst.returnType[c]) & 0xF) << (4 * c));
      }
   }
   if (inst.opcode == OP_SYNC) {
      /* The parser's bytes: shared memory, threads in group, UAV global, UAV group. */
      uint32 f = inst.value[0];
      ext.hasFlags = 1;
      // Gathers one flag from each byte into the low four bits in another order: byte 2 goes to
      // bit 0, byte 3 to bit 1, byte 0 to bit 2 and byte 1 to bit 3. A value of 0x00010001 gives
      // 5.
      ext.flags = uint8(((f >> 16) & 1) | ((f >> 24) & 1) << 1 | (f & 1) << 2 |
                        ((f >> 8) & 1) << 3);
   }
   return ext;
}

bool
IsConditional(uint32 op)
{
   return op == OP_BREAKC || op == OP_CONTINUEC || op == OP_DISCARD || op == OP_IF ||
          op == OP_RETC || op == OP_CALLC;
}

// The operands of one instruction in the builder's form. Entries past the counts are not
// initialized and must not be read.
struct Operands {
   ZarnOperand dst[2];
   ZarnOperand src[5];
   uint32 dstCount;
   uint32 srcCount;
};

Operands
TranslateOperands(Context &ctx, const SM4Instruction &inst, uint32 numericType)
{
   Operands o;
   o.dstCount = inst.dstCount;
   o.srcCount = inst.srcCount;
   if (inst.opcode == OP_TESSIL && inst.value[0] == 0) {
      // The first of the three operations behind this opcode is emitted with at most one
      // destination, so a second one is left out before it is translated.
      o.dstCount = std::min(o.dstCount, 1u);
   }
   for (uint32 i = 0; i < o.dstCount; i++) {
      o.dst[i] = ShaderTransSM4DstOperand(ctx, inst.dst[i], inst.saturate != 0);
   }
   for (uint32 i = 0; i < o.srcCount; i++) {
      o.src[i] = ShaderTransSM4SrcOperand(ctx, inst.src[i], numericType);
   }
   // The condition is source 0 in each of these opcodes, callc included, where the label follows
   // it. Without the flag the test is for zero.
   if (IsConditional(inst.opcode) && o.srcCount > 0 && inst.value[0] == 1) {
      o.src[0].modifiers |= ZARN_MOD_TEST_NONZERO;
   }
   return o;
}

void
EmitOne(ZarnEmitter *b, uint32 opcode, ZarnOperand dst, std::initializer_list<ZarnOperand> srcs)
{
   ZarnInstructionExt ext;
   memset(&ext, 0, sizeof ext);
   ZarnEmit_Instruction(b, opcode, 1, &dst, uint32(srcs.size()), srcs.begin(), ext);
}

ZarnOperand
WithMask(ZarnOperand op, uint32 mask)
{
   op.modifiers = uint8((op.modifiers & ~ZARN_MOD_MASK) | (mask & 0xF));
   return op;
}

void
ResInfo(Context &ctx, const SM4Instruction &inst, const Operands &o)
{
   ZarnEmitter *b = ctx.builder;
   // The sizes arrive as integers, so they go to a temporary first; writing the guest's
   // destination directly would leave no room for the conversion and could overwrite a source.
   ZarnOperand t = TempOperand(ZarnEmit_AllocTemps(b, 1));
   ZarnOperand srcs[2] = { o.src[0], o.src[1] };
   ZarnEmit_Instruction(b, ZARN_OP_RESINFO, 1, &t, 2, srcs, Extension(inst));
   ZarnOperand swizzled = t;
   swizzled.swizzle = o.src[1].swizzle;
   // value[0] chooses the form of the result: 2 keeps integers, 0 converts them to floats, and
   // anything else gives floats with reciprocal sizes.
   switch (inst.value[0]) {
   case 2:
      ZarnEmit_Mov(b, o.dst[0], swizzled);
      break;
   case 0:
      EmitOne(b, ZARN_OP_I2F, o.dst[0], { swizzled });
      break;
   default: {
      EmitOne(b, ZARN_OP_I2F, t, { t });
      const SM4Operand &res = inst.src[1];
      uint32 dim = res.type == T_UAV ?
                   (res.index[0].immediate < kMaxUAVs ? ctx.uavDimension[res.index[0].immediate] : 0) :
                   (res.index[0].immediate < kMaxResources ?
                    ctx.resourceDimension[res.index[0].immediate] : 0);
      // Components below this number are sizes and become 1/size; those from it on are copied as
      // they are. For guest dimension 8 it is 2, so the third component, the number of layers, is
      // not inverted.
      uint32 sizes = SizeCount(dim);
      float one = 1.0f;
      uint32 mask = o.dst[0].modifiers & ZARN_MOD_MASK;
      for (uint32 c = 0; c < 4; c++) {
         if ((mask >> c & 1) == 0) {
            continue;
         }
         uint32 s = res.numComponents == 2 && res.selectionMode == 1 ? res.component[c] & 3 : c;
         // Each component gets an instruction of its own, since some are divided and others moved.
         // Changing only the mask keeps the destination's other modifiers, such as saturate.
         ZarnOperand dst = WithMask(o.dst[0], 1u << c);
         ZarnOperand lane = ZarnOperand_Replicate(t, s);
         if (s < sizes) {
            ZarnEmit_Div(b, dst, ZarnEmit_ImmFloat(b, &one, 1), lane);
         } else {
            ZarnEmit_Mov(b, dst, lane);
         }
      }
      break;
   }
   }
   // The temporary is done with once the result is written, so the builder can give it to a later
   // instruction.
   ZarnEmit_FreeTemp(b, t);
}

void
ShaderTransSM4EmitInstruction(Context &ctx, const SM4Instruction &inst)
{
   ZarnEmitter *b = ctx.builder;
   uint32 op = inst.opcode;
   const SM4OpcodeInfo *row = ShaderParseSM4_GetOpcodeInfo(op, inst.value[0]);
   // Translating the operands can itself make the builder store immediates, so it happens once
   // here for all cases. An opcode without a row gets numeric type 0, which leaves immediates as
   // integers.
   Operands o = TranslateOperands(ctx, inst, row != NULL ? row->numericType : 0);
   ZarnInstructionExt ext = Extension(inst);

   switch (op) {
   case OP_EMIT: case OP_CUT: case OP_EMIT_THEN_CUT: {
      uint32 zarn = op == OP_EMIT ? ZARN_OP_EMIT_STREAM :
                    op == OP_CUT ? ZARN_OP_CUT_STREAM : ZARN_OP_EMITTHENCUT_STREAM;
      // The forms without a stream operand are emitted as the stream forms with stream 0, so the
      // builder needs just one kind.
      ZarnOperand stream = MakeOperand(ZARN_FILE_STREAM, 1, 0);
      ZarnEmit_Instruction(b, zarn, 0, NULL, 1, &stream, ext);
      return;
   }
   case OP_CALL: case OP_CALLC: {
      bool conditional = op == OP_CALLC;
      Bool test = conditional && (o.src[0].modifiers & ZARN_MOD_TEST_NONZERO) != 0;
      // A call is built piece by piece because its target may not be defined yet: the token ties
      // the label reference to the open instruction. The reference has to come between begin and
      // end, ahead of the condition.
      uint32 token = ZarnEmit_BeginInstruction(b, conditional ? ZARN_OP_CALLC : ZARN_OP_CAL,
                                               FALSE, test, 0, conditional ? 1 : 0, ext);
      // The label is the last source: source 0 of a call and source 1 of a conditional call.
      ZarnEmit_LabelReference(b, token, inst.src[inst.srcCount - 1].index[0].immediate);
      if (conditional) {
         ZarnEmit_SrcOperand(b, o.src[0]);
      }
      ZarnEmit_EndInstruction(b, token);
      return;
   }
   case OP_LABEL: {
      const SM4Operand &label = inst.src[0];
      uint32 id = label.index[0].immediate;
      // The guest marks where a subroutine starts but not where it ends, so the next label closes
      // the one before. The last one is closed by ShaderTransSM4_Translate.
      if (ctx.inSubroutine) {
         ZarnEmit_Instruction(b, ZARN_OP_ENDSUB, 0, NULL, 0, NULL, ext);
      }
      if (label.type == T_LABEL && !ZarnEmit_DefineLabel(b, id)) {
         NOT_REACHED();
      }
      ZarnOperand idOperand = ZarnEmit_ImmInt(b, &id, 1);
      // A function body is told apart by this flag, because its number belongs to another range
      // than a label's and is not defined as a label.
      ext.functionBody = label.type == T_FUNCTION_BODY;
      ZarnEmit_Instruction(b, ZARN_OP_BGNSUB, 0, NULL, 1, &idOperand, ext);
      ctx.inSubroutine = true;
      return;
   }
   case OP_INTERFACE_CALL: {
      // The index comes from the instruction's value and not from an operand, so it is turned into
      // an immediate and placed before the interface operand.
      uint32 index = inst.value[0];
      ZarnOperand srcs[2] = { ZarnEmit_ImmInt(b, &index, 1), o.src[0] };
      ZarnEmit_Instruction(b, ZARN_OP_INTERFACE_CALL, 0, NULL, 2, srcs, ext);
      return;
   }
   case OP_SAMPLEINFO:
      // The value 1 asks for the integer count as it is. Otherwise the count is read into a
      // temporary and converted, because the guest expects a float.
      if (inst.value[0] == 1) {
         ZarnEmit_Instruction(b, ZARN_OP_SAMPLE_INFO, 1, o.dst, 1, o.src, ext);
      } else {
         ZarnOperand t = TempOperand(ZarnEmit_AllocTemps(b, 1));
         ZarnEmit_Instruction(b, ZARN_OP_SAMPLE_INFO, 1, &t, 1, o.src, ext);
         EmitOne(b, ZARN_OP_I2F, o.dst[0], { t });
         ZarnEmit_FreeTemp(b, t);
      }
      return;
   case OP_RESINFO:
      ResInfo(ctx, inst, o);
      return;
   case OP_TESSIL: {
      // One guest opcode stands for three operations chosen by value[0]. The remainder keeps the
      // index inside the table, and entry 0 is the one TranslateOperands limits to one
      // destination.
      static const uint32 kSub[3] = { ZARN_OP_IDIV, ZARN_OP_DFRC, ZARN_OP_DRSQ };
      ZarnEmit_Instruction(b, kSub[inst.value[0] % 3], o.dstCount, o.dst, o.srcCount, o.src,
                           ext);
      return;
   }
   default:
      ZarnEmit_Instruction(b, ZarnOpcodeOf(op), o.dstCount, o.dst, o.srcCount, o.src, ext);
      return;
   }
}

bool
IsPhaseMarker(uint32 op)
{
   return op == OP_HS_DECLS || op == OP_HS_CONTROL_POINT_PHASE || op == OP_HS_FORK_PHASE ||
          op == OP_HS_JOIN_PHASE;
}

// False means that there was nothing to emit, mostly because the instruction is a declaration the
// first pass already handled. It is not a failure, and TranslateChunk does not look at it.
bool
ShaderTransSM4TranslateInstruction(Context &ctx, const SM4Instruction &inst)
{
   uint32 op = inst.opcode;
   if (op >= SM4_OPCODE_COUNT) {
      return false;
   }
   if (op == OP_NOP) {
      return true;
   }
   // The instance count is excluded by name as well, because it is a declaration that the property
   // table has dealt with.
   if (ZarnOpcodeOf(op) == kNoInstruction || op == OP_DCL_GS_INSTANCE_COUNT) {
      return false;
   }
   // Taken before the instruction is emitted, since a label sets inSubroutine while it is being
   // translated.
   bool outside = !ctx.inSubroutine;
   if (op == OP_EMIT || op == OP_EMIT_THEN_CUT || op == OP_EMIT_STREAM ||
       op == OP_EMIT_THEN_CUT_STREAM) {
      // A vertex is emitted from the real outputs, so the temporaries are copied first. The copy
      // is made in subroutines too, because a vertex can be emitted from there.
      ShaderTransSM4CopyOutputs(ctx, true);
   }
   if ((op == OP_RET || op == OP_RETC) && outside) {
      // A geometry program hands its outputs over at each emitted vertex, so its returns need no
      // epilogue. For retc the copies are made whether or not the return is taken, which is
      // harmless since a later exit copies again.
      if (ctx.programType != SM4_PROGRAM_GEOMETRY) {
         ShaderTransSM4CopyOutputs(ctx, ctx.programType == SM4_PROGRAM_VERTEX);
      }
      /* A retc may fall through: only a ret leaves the end without its epilogue. */
      ctx.endedByRet = op == OP_RET;
   } else if (outside && op != OP_LABEL) {
      ctx.endedByRet = false;
   }
   ShaderTransSM4EmitInstruction(ctx, inst);
   return true;
}

/* Steps 1-4 over one run of instructions. */
void
TranslateChunk(Context &ctx, const SM4Instruction *begin, const SM4Instruction *end)
{
   /* A hull phase is a section of its own: nothing of the last one carries over. */
   ctx.outputRecordCount = 0;
   // The counts and tables are reset together. A slot left over from an earlier phase would be
   // copied out from a temporary that now belongs to something else. The resource and UAV
   // dimensions are not reset, so what one hull phase declared is still known in the next.
   ctx.outputSlotCount = 0;
   ctx.clipPairCount = 0;
   ctx.outputTempCount = 0;
   ctx.tempBase = 0;
   memset(ctx.outputSlot, 0, sizeof ctx.outputSlot);
   memset(ctx.inputOperand, 0, sizeof ctx.inputOperand);
   memset(ctx.special, 0, sizeof ctx.special);
   // The first pass covers the whole chunk before an instruction is emitted, because output
   // temporaries and the front-face replacement must exist when operands are translated.
   for (const SM4Instruction *inst = begin; inst < end; inst++) {
      ShaderTransSM4Declaration(ctx, *inst);
   }
   // A chunk without outputs needs no temporaries, so no empty block is requested from the
   // builder.
   if (ctx.outputRecordCount > 0) {
      ShaderTransSM4DeclareOutputs(ctx);
   }
   if (!ctx.keepFrontFace && ctx.hasFrontFace) {
      ShaderTransSM4FixFrontFace(ctx);
      // Cleared so that the correction is made once.
      ctx.hasFrontFace = false;
   }
   // Stops at the first limit reached; what has been built by then is of no use to the caller.
   for (const SM4Instruction *inst = begin; inst < end && !ctx.refused; inst++) {
      ShaderTransSM4TranslateInstruction(ctx, *inst);
   }
}

uint32
SectionOf(uint32 marker)
{
   switch (marker) {
   case OP_HS_DECLS: return ZARN_SECTION_HS_DECLS;
   case OP_HS_CONTROL_POINT_PHASE: return ZARN_SECTION_HS_CONTROL_POINT_PHASE;
   case OP_HS_FORK_PHASE: return ZARN_SECTION_HS_FORK_PHASE;
   default: return ZARN_SECTION_HS_JOIN_PHASE;
   }
}

} // namespace


/*
 * Translates a program the parser accepted. False when the program goes
 * beyond what the builder or the translation can hold; the half-built
 * program is then the caller's to destroy.
 */
Bool
ShaderTransSM4_Translate(SM4Program *program, ShaderTransOptions *options,
                         ZarnEmitter *builder)
{
   Context ctx;
   // Zero is the starting state for every field, including the operands, which thereby count as
   // empty.
   memset(&ctx, 0, sizeof ctx);
   ctx.builder = builder;
   ctx.programType = program->programType;
   // A missing host capability turns an emulation on: 0 here means that clip and cull distances
   // are emulated.
   ctx.emulateClip = options->hostClipCullDistances == 0;
   ctx.keepFrontFace = options->hostFrontFaceBool != 0;

   const SM4Instruction *inst = program->instructions;
   const SM4Instruction *end = inst + program->instructionCount;
   if (ctx.programType == SM4_PROGRAM_HULL) {
      const SM4Instruction *chunk = inst;
      for (; inst < end && !ctx.refused; inst++) {
         // The run before a marker is translated before the new section begins, so its
         // instructions land in the section they belong to. The marker is in neither run: with
         // markers at 0 and 5 of 9 instructions, the runs are the empty one before 0, then 1 to 4,
         // then 6 to 8.
         if (IsPhaseMarker(inst->opcode)) {
            TranslateChunk(ctx, chunk, inst);
            ZarnEmit_BeginSection(builder, SectionOf(inst->opcode));
            chunk = inst + 1;
         }
      }
      // The last phase has no marker after it, so it is translated here.
      if (!ctx.refused) {
         TranslateChunk(ctx, chunk, end);
      }
   } else {
      TranslateChunk(ctx, inst, end);
   }

   // If subroutines were seen, the last one is still open and has to be closed. Otherwise the end
   // of the main body may be reached without a return, and the epilogue is then added here; after
   // an unconditional return it would be a second, unreachable copy.
   if (ctx.inSubroutine) {
      ZarnEmit_Instruction(builder, ZARN_OP_ENDSUB, 0, NULL, 0, NULL, ZarnInstructionExt{});
   } else if (!ctx.endedByRet && ctx.programType != SM4_PROGRAM_GEOMETRY) {
      ShaderTransSM4CopyOutputs(ctx, ctx.programType == SM4_PROGRAM_VERTEX);
   }
   // The builder is ended even for a refused program. Both refusals count in the answer: the
   // translation's own limits and those the builder ran into along the way.
   ZarnEmit_End(builder);
   return !ctx.refused && !ZarnEmit_Refused(builder);
}
