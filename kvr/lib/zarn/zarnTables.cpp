/*
 * zarnTables.cpp --
 *
 *    The opcode table of the intermediate form, spread from
 *    zarnOpcodes.def, its data classes, and the mapping of
 *    vertex-declaration usages to semantics.
 */

#include <array>

#include "zarnParse.h"

namespace {

// Both operand counts stand twice in a row, as columns and packed into the flags. The text parser
// reads them from the flags, so a row where the two disagree stops the build here.
#define ZARN_OP(op, name, dst, src, flags, dataClass)                      \
   static_assert(ZARN_OPINFO_DST_COUNT(flags) == (dst) &&                  \
                 ZARN_OPINFO_SRC_COUNT(flags) == (src),                    \
                 "counts of " #name " disagree with its flags");
#include "zarnOpcodes.def"
#undef ZARN_OP

constexpr ZarnOpcodeInfo kOpcodes[] = {
#define ZARN_OP(op, name, dst, src, flags, dataClass) { flags, 0, #name, op, 0 },
#include "zarnOpcodes.def"
#undef ZARN_OP
};

// Filled from the same rows as kOpcodes, so one opcode indexes both arrays.
constexpr uint8 kDataClass[] = {
#define ZARN_OP(op, name, dst, src, flags, dataClass) dataClass,
#include "zarnOpcodes.def"
#undef ZARN_OP
};

static_assert(std::size(kOpcodes) == ZARN_OPCODE_COUNT);
static_assert(std::size(kDataClass) == ZARN_OPCODE_COUNT);

// The lookups below index kOpcodes directly, so row i must describe opcode i; a misplaced row
// would hand out another operation's data.
constexpr bool
RowsInOrder()
{
   for (uint32 i = 0; i < ZARN_OPCODE_COUNT; i++) {
      if (kOpcodes[i].opcode != i) {
         return false;
      }
   }
   return true;
}
static_assert(RowsInOrder(), "zarnOpcodes.def is out of opcode order");

/* Bit (opcode - 150) of the two double-precision sets, 150-174. */
constexpr uint32
DoubleSet(std::initializer_list<uint32> ops)
{
   uint32 set = 0;
   for (uint32 op : ops) {
      // With ZARN_OP_DADD at 150, opcode 153 sets bit 3 and 174 sets bit 24, within the 32-bit
      // word. An opcode below ZARN_OP_DADD would shift out of range and fail the constant
      // evaluation.
      set |= 1u << (op - ZARN_OP_DADD);
   }
   return set;
}

constexpr uint32 kDoubleOps =
   DoubleSet({150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161,
              165, 166, 167, 168, 169, 170, 171, 173, 174});
// A subset of kDoubleOps: 154 to 157, 160, 168 and 169 are in that set but not in this one.
constexpr uint32 kDoubleResults =
   DoubleSet({150, 151, 152, 153, 158, 159, 161, 165, 166, 167, 170, 171,
              173, 174});

bool
InDoubleSet(uint32 set, uint32 opcode)
{
   // The lower bound comes first because the unsigned subtraction would wrap for a smaller opcode.
   return opcode >= ZARN_OP_DADD && opcode < ZARN_OPCODE_COUNT &&
          (set >> (opcode - ZARN_OP_DADD) & 1) != 0;
}

struct UsageRow {
   // The usage index of a row with indexZero set is dropped and reported as 0.
   uint8 semantic;
   bool indexZero;
};

/* Indexed by vertex-declaration usage. */
constexpr UsageRow kUsages[] = {
   { ZARN_SEMANTIC_POSITION, false },     /* POSITION */
   { ZARN_SEMANTIC_BLENDWEIGHT, false },
   { ZARN_SEMANTIC_BLENDINDICES, false },
   { ZARN_SEMANTIC_NORMAL, false },
   { ZARN_SEMANTIC_PSIZE, true },
   { ZARN_SEMANTIC_GENERIC, false },      /* TEXCOORD */
   { ZARN_SEMANTIC_TANGENT, false },
   { ZARN_SEMANTIC_BINORMAL, false },
   { ZARN_SEMANTIC_TESSFACTOR, false },
   { ZARN_SEMANTIC_POSITION, true },      /* POSITIONT */
   { ZARN_SEMANTIC_COLOR, false },
   { ZARN_SEMANTIC_FOG, false },
   { ZARN_SEMANTIC_DEPTH, false },
   { ZARN_SEMANTIC_SAMPLE, false },
};

} // namespace


const ZarnOpcodeInfo *
ZarnParse_GetOpcodeInfo(uint32 opcode)
{
   return opcode < ZARN_OPCODE_COUNT ? &kOpcodes[opcode] : nullptr;
}


uint32
ZarnParse_GetDataClass(uint32 opcode)
{
   return opcode < ZARN_OPCODE_COUNT ? uint32(kDataClass[opcode]) : uint32(ZARN_DATA_NONE);
}


Bool
ZarnParse_IsDoubleOp(uint32 opcode)
{
   return InDoubleSet(kDoubleOps, opcode);
}


Bool
ZarnParse_HasDoubleResult(uint32 opcode)
{
   return InDoubleSet(kDoubleResults, opcode);
}


Bool
ZarnScan_DeclUsageToSemantic(uint32 usage, uint32 usageIndex,
                             uint32 *semantic, uint32 *semanticIndex)
{
   // An unknown usage leaves both outputs unwritten. Usage 5 with index 3 gives GENERIC 3, while
   // usage 9 with index 2 gives POSITION 0.
   if (usage >= std::size(kUsages)) {
      return FALSE;
   }
   *semantic = kUsages[usage].semantic;
   *semanticIndex = kUsages[usage].indexZero ? 0 : usageIndex;
   return TRUE;
}
