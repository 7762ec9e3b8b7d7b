/*
 * zarnScan.cpp --
 *
 *    The whole-program scan: one iteration that fills ZarnScanInfo and,
 *    when the caller gives them, the interface and binding tables. Every
 *    register that indexes one of the records' arrays is checked against
 *    the array first; a program that names one outside is refused like a
 *    malformed one.
 */

#include <string.h>

#include "zarnScan.h"

namespace {

// The limits mirror the storage behind them: 32 registers fill a 32-bit mask and the 32 rows of a
// semantics table, 128 resources fill two 64-bit words, 64 views fill one, and 16 slots fill a
// 16-bit mask. Raising a limit without widening that storage would write past it.
constexpr uint32 kMaxIO = 32;
constexpr uint32 kMaxResources = 128;
constexpr uint32 kMaxViews = 64;
constexpr uint32 kMaxSlots = 16;

// One object scans one program, because the section, the immediate ordinal and the pair counts are
// set at construction and Run does not reset them. Run walks the tokens, Dcl and DclRegister
// record declarations, and Instruction has Source collect the operands that Pair then joins. A
// false from any step ends the walk and leaves the records partly filled, so a caller must not use
// them after a failure.
class Scan {
public:
   Scan(uint32 programType, ZarnScanInfo *info, ZarnScanInterfaceTable *interfaces,
        ZarnScanBindingTable *bindings)
      : type_(programType), info_(info), interfaces_(interfaces), bindings_(bindings) {}

   bool Run(const uint32 *words);

private:
   bool Dcl(const ZarnIterator &it);
   bool DclRegister(uint32 file, uint32 reg, const ZarnIterator &it);
   bool Instruction(const ZarnIterator &it);
   bool Source(uint32 opcode, const ZarnIterSrc &src);
   bool Pair(uint32 opcode);
   void Property(const ZarnIterator &it);

   // The explicit test for the "none" marker lets the first value replace it even when the marker
   // compares higher than any real index. After that only a larger value is stored.
   static void Raise(uint16 &highest, uint32 value)
   {
      if (highest == ZARN_SCAN_NO_INDEX || value > highest) {
         highest = uint16(value);
      }
   }

   // Semantics are kept per component, since two declarations may share a register. Mask 0x5
   // writes columns 0 and 2 and leaves what an earlier declaration put in columns 1 and 3. The
   // caller must have checked reg against 32.
   static void StoreSemantics(uint8 (&semantics)[32][4], uint8 (&indices)[32][4], uint32 reg,
                              uint32 mask, uint32 semantic, uint32 index)
   {
      for (uint32 c = 0; c < 4; c++) {
         if ((mask >> c & 1) != 0) {
            semantics[reg][c] = uint8(semantic);
            indices[reg][c] = uint8(index);
         }
      }
   }

   uint32 type_;
   ZarnScanInfo *info_;
   ZarnScanInterfaceTable *interfaces_;
   ZarnScanBindingTable *bindings_;
   // Follows the section tokens, so an output declaration is judged by the phase it appears in.
   uint32 section_ = ZARN_SECTION_DEFAULT;
   // Counts both kinds of immediate together in token order.
   uint32 immOrdinal_ = 0;
   /* Of the current instruction: the last of each, or none. */
   uint32 sampler_ = 0;
   uint32 resource_ = 0;
   bool hasSampler_ = false;
   bool hasResource_ = false;
   bool hasView_ = false;
   uint32 view_ = 0;
   /* The pairs of each resource, in table order: its 16 samplers, compared or not. */
   static constexpr uint32 kPairsPerResource = 32;
   // Holds positions in the binding table's samplerPairs, so Pair searches one resource's entries
   // and not the whole table. It starts uninitialised: only the first pairCountOf_[resource]
   // entries of a row mean anything.
   uint16 pairsOf_[128][kPairsPerResource];
   uint8 pairCountOf_[128] = {};
};


bool
Scan::Run(const uint32 *words)
{
   ZarnScanInfo &info = *info_;
   memset(&info, 0, sizeof info);
   // After the zero fill, fields whose zero is a real value need a separate marker: the semantics
   // are byte arrays, so memset can set it, while the 16-bit highest indices are set one by one.
   memset(info.inputSemantics, ZARN_SCAN_UNDECLARED, sizeof info.inputSemantics);
   memset(info.outputSemantics, ZARN_SCAN_UNDECLARED, sizeof info.outputSemantics);
   for (uint16 &h : info.highestIndex) {
      h = ZARN_SCAN_NO_INDEX;
   }
   if (interfaces_ != nullptr) {
      memset(interfaces_, 0, sizeof *interfaces_);
   }
   if (bindings_ != nullptr) {
      memset(bindings_, 0, sizeof *bindings_);
   }

   ZarnIterator it;
   // A program of another type than the caller expects is refused before any token is read.
   if (!ZarnParse_Begin(&it, words) || ZarnParse_GetProgramType(&it) != type_) {
      return false;
   }
   info.end = ZarnParse_EndPosition(&it);
   bool ok = true;
   while (ok && !ZarnParse_Done(&it)) {
      ZarnParse_Next(&it);
      switch (ZARN_TOKEN_KIND(it.token)) {
      case ZARN_TOKEN_DCL:
         ok = Dcl(it);
         break;
      case ZARN_TOKEN_IMM:
         // The ordinal advances for either kind, so an array immediate between two plain ones
         // takes a number: plain, array, plain gives highest index 2 for the plain file and 1 for
         // the array file.
         Raise(info.highestIndex[ZARN_IMM_TYPE(it.token) == ZARN_IMM_ARRAY32 ?
                                 ZARN_FILE_IMMX : ZARN_FILE_IMM], immOrdinal_++);
         break;
      case ZARN_TOKEN_INSTRUCTION:
         ok = Instruction(it);
         break;
      case ZARN_TOKEN_PROPERTY:
         Property(it);
         break;
      case ZARN_TOKEN_SECTION:
         // Has to be stored before the next token is handled, because DclRegister reads it for the
         // declarations that follow.
         section_ = ZARN_SECTION_VALUE(it.token);
         if (section_ == ZARN_SECTION_HS_CONTROL_POINT_PHASE) {
            info.controlPointPhase = 1;
         }
         break;
      default:
         ok = false;
         break;
      }
   }
   ZarnParse_End(&it);
   return ok;
}


bool
Scan::Dcl(const ZarnIterator &it)
{
   ZarnScanInfo &info = *info_;
   const ZarnIterDcl &d = it.u.dcl;
   uint32 file = ZARN_DCL_FILE(it.token);
   // The range packs the first register in the low 16 bits and the last in the high 16, both
   // inclusive: 0x00050002 covers registers 2 to 5.
   uint32 first = d.range & 0xFFFF;
   uint32 last = d.range >> 16;
   // The file number indexes highestIndex below, so it must be checked before the loop.
   if (file >= ZARN_FILE_COUNT) {
      return false;
   }
   switch (file) {
   case ZARN_FILE_TEMPX:
      // Array numbers start at 0, so the count is the highest number plus one: seeing arrays 0 and
      // 2 gives 3.
      info.indexableArrays = d.extra + 1 > info.indexableArrays ? d.extra + 1 :
                                                                   info.indexableArrays;
      break;
   case ZARN_FILE_CB:
      // The slot is both a shift count for a 16-bit mask and an array index, hence the check
      // before either use.
      if (d.extra >= kMaxSlots) {
         return false;
      }
      info.constantBufferSlots |= uint16(1u << d.extra);
      // The size is counted in vectors: a range ending at register 15 gives 16.
      info.constantBufferSizes[d.extra] = uint16(last + 1);
      break;
   case ZARN_FILE_FUNCTION_TABLE:
      if (interfaces_ != nullptr) {
         interfaces_->functionTableCount++;
      }
      break;
   case ZARN_FILE_INTERFACE:
      if (interfaces_ != nullptr) {
         // The limit applies only when the caller asked for the table; without it, interfaces are
         // not counted and cannot fail the scan.
         if (interfaces_->interfaceCount >= ZARN_SCAN_MAX_INTERFACES) {
            return false;
         }
         interfaces_->interfaces[interfaces_->interfaceCount++] = {
            uint16(first), uint16(d.interfaceSecondSize), uint16(d.interfaceTableCount) };
      }
      break;
   default:
      break;
   }
   // A range whose first register lies above its last records no register. As last is at most
   // 0xFFFF, the 32-bit counter cannot wrap.
   for (uint32 reg = first; reg <= last; reg++) {
      Raise(info.highestIndex[file], reg);
      if (!DclRegister(file, reg, it)) {
         return false;
      }
   }
   return true;
}


bool
Scan::DclRegister(uint32 file, uint32 reg, const ZarnIterator &it)
{
   ZarnScanInfo &info = *info_;
   const ZarnIterDcl &d = it.u.dcl;
   uint32 mask = ZARN_DCL_MASK(it.token);
   // The semantic is in the low 8 bits and its index in the 16 above: 0x0205 is semantic 5 with
   // index 2.
   uint32 semantic = d.semantic & 0xFF;
   uint32 index = (d.semantic >> 8) & 0xFFFF;
   switch (file) {
   case ZARN_FILE_IN: {
      if (reg >= kMaxIO) {
         return false;
      }
      info.inputRegisters |= 1u << reg;
      StoreSemantics(info.inputSemantics, info.inputSemanticIndices, reg, mask, semantic, index);
      uint32 interpolation = (it.token >> ZARN_DCL_INTERP_SHIFT) & 0xF;
      // Either sign is enough to mark the program: reading the sample number itself, or an input
      // interpolated at the sample.
      if (semantic == ZARN_SEMANTIC_SAMPLE || interpolation == ZARN_INTERP_LINEAR_SAMPLE ||
          interpolation == ZARN_INTERP_PERSPECTIVE_SAMPLE) {
         info.perSampleInput = 1;
      }
      break;
   }
   case ZARN_FILE_OUT:
      if (reg >= kMaxIO) {
         return false;
      }
      // Outputs of the control point phase go to a mask of their own and store no semantics. Other
      // phases may declare the same register numbers, and their entries would otherwise mix.
      if (section_ == ZARN_SECTION_HS_CONTROL_POINT_PHASE) {
         info.controlPointOutputs |= 1u << reg;
      } else {
         info.outputRegisters |= 1u << reg;
         StoreSemantics(info.outputSemantics, info.outputSemanticIndices, reg, mask, semantic,
                        index);
      }
      break;
   case ZARN_FILE_RES: {
      if (reg >= kMaxResources) {
         return false;
      }
      uint32 dim = d.resource & 0xFF;
      bool typeless = (d.resource & (ZARN_RES_RAW | ZARN_RES_STRUCTURED)) != 0;
      // Raw and structured buffers may carry no dimension, so one is derived from the flag. Raw is
      // tested first and wins if both flags are set; a non-zero dimension is kept as declared.
      if (dim == 0 && (d.resource & ZARN_RES_RAW) != 0) {
         dim = ZARN_DIM_RAW_BUFFER;
      } else if (dim == 0 && (d.resource & ZARN_RES_STRUCTURED) != 0) {
         dim = ZARN_DIM_STRUCTURED_BUFFER;
      }
      info.resourceDims[reg] = uint8(dim);
      if (bindings_ != nullptr) {
         // Typeless buffers have no declared return type and are recorded as unsigned. For the
         // others the first of the return types, bits 8 to 11, stands for the whole resource.
         bindings_->resourceReturnClass[reg] =
            uint8(typeless ? uint32(ZARN_RETURN_UINT) : (d.resource >> 8) & 0xF);
      }
      break;
   }
   case ZARN_FILE_INPUT_CONTROL_POINT:
      if (reg >= kMaxIO) {
         return false;
      }
      info.inputControlPoints |= 1u << reg;
      break;
   case ZARN_FILE_INPUT_PATCH_CONSTANT:
      if (reg >= kMaxIO) {
         return false;
      }
      // Patch constants share the input mask and tables with ordinary inputs. They are entered as
      // GENERIC with the register number as index, whatever semantic the declaration carries.
      info.inputRegisters |= 1u << reg;
      StoreSemantics(info.inputSemantics, info.inputSemanticIndices, reg, mask,
                     ZARN_SEMANTIC_GENERIC, reg);
      break;
   case ZARN_FILE_UAV: {
      if (reg >= kMaxViews) {
         return false;
      }
      uint32 kind = d.view & 0xF;
      // The dimension bits count only for typed views; for raw and structured ones the kind
      // decides.
      info.viewDims[reg] = uint8(kind == ZARN_UAV_RAW ? uint32(ZARN_DIM_RAW_BUFFER) :
                                 kind == ZARN_UAV_STRUCTURED ? uint32(ZARN_DIM_STRUCTURED_BUFFER) :
                                 (d.view >> ZARN_UAV_DIM_SHIFT) & 0xFF);
      if (bindings_ != nullptr) {
         bindings_->viewReturnTypes[reg] = uint8((d.view >> ZARN_UAV_RETURN_SHIFT) & 0xF);
      }
      break;
   }
   default:
      break;
   }
   return true;
}


bool
IsComparison(uint32 opcode)
{
   return opcode == ZARN_OP_SAMPLE_C || opcode == ZARN_OP_SAMPLE_C_LZ ||
          opcode == ZARN_OP_GATHER4_C || opcode == ZARN_OP_GATHER4_PO_C;
}


uint32
SrcRegister(const ZarnIterSrc &src)
{
   return uint32(ZARN_SRC_INDEX(src.token)) & 0x7FFF;
}


uint32
DstRegister(const ZarnIterDst &dst)
{
   return uint32(ZARN_DST_INDEX(dst.token)) & 0xFFFF;
}


bool
Scan::Instruction(const ZarnIterator &it)
{
   ZarnScanInfo &info = *info_;
   const ZarnIterInst &inst = it.u.inst;
   uint32 opcode = ZARN_INST_OPCODE(it.token);
   if (opcode >= ZARN_OPCODE_COUNT) {
      return false;
   }
   switch (opcode) {
   case ZARN_OP_SAMPLE_POS:
      info.samplePosition = 1;
      break;
   case ZARN_OP_LOD:
      info.levelOfDetail = 1;
      break;
   case ZARN_OP_CALLC:
      // A conditional call is counted twice on purpose of the fall-through: once as conditional
      // and once in the total, so calls is never below conditionalCalls.
      info.conditionalCalls++;
      [[fallthrough]];
   case ZARN_OP_CAL:
      info.calls++;
      break;
   case ZARN_OP_BGNSUB:
      info.subroutines++;
      break;
   default:
      break;
   }
   uint32 dsts = ZARN_INST_DST_COUNT(it.token);
   uint32 srcs = ZARN_INST_SRC_COUNT(it.token);
   if (opcode == ZARN_OP_IMM_ATOMIC_ALLOC || opcode == ZARN_OP_IMM_ATOMIC_CONSUME) {
      if (srcs >= 1) {
         // The modulo keeps the shift below 64 for whatever number the operand holds.
         info.counterViews |= uint64(1) << (SrcRegister(inst.src[0]) % 64);
      }
   } else if (opcode >= ZARN_OP_ATOMIC_AND && opcode <= ZARN_OP_ATOMIC_UMIN) {
      if (dsts >= 1) {
         info.atomicViews |= uint64(1) << (DstRegister(inst.dst[0]) % 64);
      }
   } else if (opcode >= ZARN_OP_IMM_ATOMIC_IADD && opcode <= ZARN_OP_IMM_ATOMIC_UMIN) {
      // These atomics return the old value in destination 0, so the view is destination 1, while
      // the plain atomics above have it in destination 0.
      if (dsts >= 2) {
         info.atomicViews |= uint64(1) << (DstRegister(inst.dst[1]) % 64);
      }
   }

   // Cleared for each instruction, or a sampler from an earlier one would be paired with this
   // one's resource.
   hasSampler_ = hasResource_ = hasView_ = false;
   for (uint32 i = 0; i < dsts; i++) {
      const ZarnIterDst &dst = inst.dst[i];
      uint32 file = ZARN_DST_FILE(dst.token);
      if (file == ZARN_FILE_OUT && (dst.token & ZARN_DST_RELATIVE) != 0) {
         info.relativeOutput = 1;
      } else if (file == ZARN_FILE_UAV) {
         hasView_ = true;
         view_ = DstRegister(dst);
      }
   }
   for (uint32 i = 0; i < srcs; i++) {
      if (!Source(opcode, inst.src[i])) {
         return false;
      }
   }
   if (bindings_ == nullptr) {
      return true;
   }
   // Sources are walked after destinations, so if both name a view it is the source's that is
   // marked.
   if (hasView_) {
      bindings_->usedViews |= uint64(1) << (view_ % 64);
   }
   return !hasResource_ || Pair(opcode);
}


bool
Scan::Source(uint32 opcode, const ZarnIterSrc &src)
{
   ZarnScanInfo &info = *info_;
   uint32 file = ZARN_SRC_FILE(src.token);
   bool relative = (src.token & ZARN_SRC_RELATIVE) != 0;
   uint32 reg = SrcRegister(src);
   switch (file) {
   case ZARN_FILE_IN:
      // With relative addressing the token holds only a base, so the 32 register limit is applied
      // to direct reads alone.
      if (relative) {
         info.relativeInput = 1;
      } else if (reg >= kMaxIO) {
         return false;
      }
      break;
   case ZARN_FILE_SAMP:
      hasSampler_ = true;
      sampler_ = reg;
      break;
   case ZARN_FILE_RES:
      if (reg >= kMaxResources) {
         return false;
      }
      hasResource_ = true;
      resource_ = reg;
      // The opcode decides whether a resource is used for comparison; its declaration does not say
      // so.
      if (IsComparison(opcode)) {
         info.comparisonResources[reg / 64] |= uint64(1) << (reg % 64);
      }
      break;
   case ZARN_FILE_CB:
      // If the slot itself is computed at run time, any buffer may be meant, so every slot
      // declared so far is marked. If only the vector is computed, the slot is known and just that
      // one is marked, after its range check.
      if ((src.token & ZARN_SRC_SECOND_INDEX) != 0 && (src.dim1 & ZARN_DIM1_RELATIVE) != 0) {
         info.dynamicConstantBuffers |= info.constantBufferSlots;
      } else if (relative) {
         uint32 slot = ZARN_DIM1_INDEX(src.dim1);
         if (slot >= kMaxSlots) {
            return false;
         }
         info.dynamicConstantBuffers |= uint16(1u << slot);
      }
      break;
   case ZARN_FILE_INPUT_CONTROL_POINT:
      if (relative) {
         info.relativeControlPoint = 1;
      }
      break;
   case ZARN_FILE_INPUT_PATCH_CONSTANT:
      if (relative) {
         info.relativePatchConstant = 1;
      }
      break;
   case ZARN_FILE_UAV:
      hasView_ = true;
      view_ = reg;
      break;
   default:
      break;
   }
   return true;
}


/*
 * The resource's pair with the instruction's sampler: an equal pair, or
 * one whose sampler was unknown on either side, or a new one.
 */
bool
Scan::Pair(uint32 opcode)
{
   ZarnScanBindingTable &b = *bindings_;
   b.usedResources[resource_ / 64] |= uint64(1) << (resource_ % 64);
   uint8 comparison = IsComparison(opcode) ? 1 : 0;
   // A plain load has no sampler operand and takes the marker, as does a number too large for the
   // table's byte.
   uint32 sampler = hasSampler_ && sampler_ < ZARN_SCAN_NO_SAMPLER ? sampler_ :
                                                                      ZARN_SCAN_NO_SAMPLER;
   uint8 &count = pairCountOf_[resource_];
   for (uint32 i = 0; i < count; i++) {
      ZarnScanSamplerPair &p = b.samplerPairs[pairsOf_[resource_][i]];
      // Comparison must agree even when a sampler is unknown, so a resource used both ways always
      // gets two entries.
      if (p.comparison == comparison &&
          (p.sampler == sampler || p.sampler == ZARN_SCAN_NO_SAMPLER ||
           sampler == ZARN_SCAN_NO_SAMPLER)) {
         // A known sampler fills in an unknown one: a load followed by a sample with sampler 3
         // leaves one pair, with sampler 3. In the reverse order the load joins the existing pair
         // and changes nothing.
         if (sampler != ZARN_SCAN_NO_SAMPLER) {
            p.sampler = uint8(sampler);
         }
         return true;
      }
   }
   /* Only a sampler beyond the 16 a program declares makes more pairs than the table holds. */
   if (b.pairCount >= ZARN_SCAN_MAX_PAIRS || count >= kPairsPerResource) {
      return false;
   }
   pairsOf_[resource_][count++] = uint16(b.pairCount);
   b.samplerPairs[b.pairCount++] = { uint8(resource_), uint8(sampler), comparison };
   return true;
}


void
Scan::Property(const ZarnIterator &it)
{
   switch (ZARN_PROPERTY_ID(it.token)) {
   case ZARN_PROPERTY_GS_OUTPUT_PRIMITIVE:
      info_->gsOutputPrimitive = uint8(it.u.property.values[0]);
      break;
   case ZARN_PROPERTY_INDEX_RANGE:
      // Masking to 6 bits keeps the shift within the 64-bit set.
      info_->indexRangeFiles |= uint64(1) << (it.u.property.values[0] & 0x3F);
      break;
   default:
      break;
   }
}

} // namespace


Bool
ZarnScan_Program(const uint32 *words, uint32 programType, ZarnScanInfo *info,
                 ZarnScanInterfaceTable *interfaces, ZarnScanBindingTable *bindings)
{
   // The temporary scan object lives on the stack and carries about 8 KB of pair positions (128 x
   // 32 x 2 bytes).
   return Scan(programType, info, interfaces, bindings).Run(words);
}
