/*
 * test_zarnScan.cpp --
 *
 *    The whole-program scan over programs from the builder, field by
 *    field, and over streams it must refuse without storing anything
 *    outside its records.
 */

#include <memory>

#include <gtest/gtest.h>

#include "zarnScan.h"
#include "zarnTestUtil.h"

namespace {

using ScanTest = ZarnTest;

// Runs one scan on construction and keeps the records alive for the checks. Each record has a heap
// allocation of its own, so a store outside it can be caught by the address sanitiser. Nothing
// here clears them, so look at ok before relying on their contents.
struct Scanned {
   std::unique_ptr<ZarnScanInfo> info{new ZarnScanInfo};
   std::unique_ptr<ZarnScanInterfaceTable> interfaces{new ZarnScanInterfaceTable};
   std::unique_ptr<ZarnScanBindingTable> bindings{new ZarnScanBindingTable};
   bool ok = false;

   Scanned(const Words &w, uint32 type)
   {
      // The members above are initialised before this body runs, so the three pointers are valid
      // by now.
      ok = ZarnScan_Program(w.data(), type, info.get(), interfaces.get(), bindings.get());
   }
};

ZarnOperand
Temp(uint32 reg)
{
   return Operand(ZARN_FILE_TEMP, 1, reg);
}

// Takes vectors by value so that calls can use braced lists. An empty list passes a count of 0,
// which is how the opcodes without operands are written.
void
Emit(ZarnEmitter *b, uint32 opcode, std::vector<ZarnOperand> dsts,
     std::vector<ZarnOperand> srcs)
{
   ZarnEmit_Instruction(b, opcode, uint32(dsts.size()), dsts.data(), uint32(srcs.size()),
                        srcs.data(), kNoExt);
}


TEST_F(ScanTest, InputsAndOutputs)
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_VERTEX);
   ZarnEmit_DeclareInputRegister(b, 0, ZARN_SEMANTIC_POSITION, 0, 0xF);
   // Mask 0x3 declares only the first two components, so the other two must keep the '#' filler
   // and semantic index 0 in the checks below.
   ZarnEmit_DeclareInputRegister(b, 1, ZARN_SEMANTIC_GENERIC, 2, 0x3);
   ZarnEmit_DeclareOutputRegister(b, ZARN_SEMANTIC_COLOR, 1, 3, 0x8);
   // An input read through an address register in TEMP is what has to set relativeInput.
   ZarnOperand rel = Operand(ZARN_FILE_IN, 1, 0);
   rel.rel0Register = ZARN_FILE_TEMP;
   rel.rel0Flags = ZARN_REL_RELATIVE | ZARN_REL_INDICES(1);
   Emit(b, ZARN_OP_MOV, { Temp(0) }, { rel });
   Words w = Finish(b);
   Scanned s(w, ZARN_PROGRAM_VERTEX);
   ASSERT_TRUE(s.ok);
   const ZarnScanInfo &info = *s.info;
   EXPECT_EQ(info.end, w.size());
   // One bit per register: inputs 0 and 1 give 0x3, and output 3 gives 0x8 further down. The
   // output mask is 0x8 too, but that one selects component 3.
   EXPECT_EQ(info.inputRegisters, 0x3u);
   const uint8 reg1[4] = { ZARN_SEMANTIC_GENERIC, ZARN_SEMANTIC_GENERIC, '#', '#' };
   EXPECT_EQ(memcmp(info.inputSemantics[1], reg1, 4), 0);
   EXPECT_EQ(info.inputSemanticIndices[1][1], 2u);
   EXPECT_EQ(info.inputSemanticIndices[1][2], 0u);
   EXPECT_EQ(info.inputSemantics[0][3], ZARN_SEMANTIC_POSITION);
   EXPECT_EQ(info.outputRegisters, 0x8u);
   EXPECT_EQ(info.outputSemantics[3][3], ZARN_SEMANTIC_COLOR);
   EXPECT_EQ(info.outputSemantics[3][2], '#');
   EXPECT_EQ(info.highestIndex[ZARN_FILE_IN], 1u);
   // TEMP 0 is written by the MOV and still has no highest index, so this field follows
   // declarations and not uses.
   EXPECT_EQ(info.highestIndex[ZARN_FILE_TEMP], ZARN_SCAN_NO_INDEX) << "nothing declared";
   EXPECT_EQ(info.relativeInput, 1u);
   // The header says vertex, so asking for a pixel program is refused. The call is given the same
   // info record that the checks above read, so it has to stay last.
   EXPECT_FALSE(ZarnScan_Program(w.data(), ZARN_PROGRAM_PIXEL, s.info.get(), nullptr, nullptr));
}


TEST_F(ScanTest, SamplerPairsAndResources)
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_PIXEL);
   ZarnOperand res0 = ZarnEmit_DeclareResource(b, 0, ZARN_DIM_2D, 4, 4, 4, 4, 0);
   ZarnOperand res2 = ZarnEmit_DeclareResource(b, 2, ZARN_DIM_CUBE, 3, 3, 3, 3, 0);
   ZarnOperand raw = ZarnEmit_DeclareRawResource(b, 3);
   // Declared but never read by an instruction. It appears in the dimensions and return classes,
   // but not in usedResources.
   ZarnEmit_DeclareStructuredResource(b, 4, 8);
   ZarnOperand samp0 = ZarnEmit_GetSampler(b, 0);
   ZarnOperand samp1 = ZarnEmit_GetSampler(b, 1);
   // Register 0 is loaded without a sampler and then sampled through sampler 1, and the table ends
   // up with just the sampled pair for it. The raw buffer in register 3 is never sampled and keeps
   // 255 in place of a sampler.
   Emit(b, ZARN_OP_LOAD, { Temp(0) }, { Temp(0), res0 });
   Emit(b, ZARN_OP_SAMPLE, { Temp(0) }, { Temp(0), res0, samp1 });
   Emit(b, ZARN_OP_SAMPLE_C, { Temp(0) }, { Temp(0), res2, samp0, Temp(1) });
   Emit(b, ZARN_OP_LD_RAW, { Temp(0) }, { Temp(0), raw });
   Emit(b, ZARN_OP_LOD, { Temp(0) }, { Temp(0), res2, samp0 });
   Words w = Finish(b);
   Scanned s(w, ZARN_PROGRAM_PIXEL);
   ASSERT_TRUE(s.ok);
   const ZarnScanBindingTable &bt = *s.bindings;
   // Fatal, so that the loop does not look at entries beyond the count.
   ASSERT_EQ(bt.pairCount, 4u);
   // The entries are in order of first use. Resource 2 with sampler 0 appears twice, because the
   // comparison flag is part of what makes a pair distinct: once for SAMPLE_C and once for LOD.
   const uint8 expect[4][3] = { { 0, 1, 0 }, { 2, 0, 1 }, { 3, 255, 0 }, { 2, 0, 0 } };
   for (uint32 i = 0; i < 4; i++) {
      EXPECT_EQ(bt.samplerPairs[i].resource, expect[i][0]) << i;
      EXPECT_EQ(bt.samplerPairs[i].sampler, expect[i][1]) << i;
      EXPECT_EQ(bt.samplerPairs[i].comparison, expect[i][2]) << i;
   }
   EXPECT_EQ(s.info->comparisonResources[0], 0x4u);
   // Registers 0, 2 and 3 make 1 + 4 + 8 = 0xD. Register 4 is absent as no instruction reads it.
   EXPECT_EQ(bt.usedResources[0], 0xDu);
   // Register 1 is never declared, so its dimension, and its return class below, must be 0.
   const uint8 dims[5] = { ZARN_DIM_2D, 0, ZARN_DIM_CUBE, ZARN_DIM_RAW_BUFFER,
                           ZARN_DIM_STRUCTURED_BUFFER };
   EXPECT_EQ(memcmp(s.info->resourceDims, dims, 5), 0);
   const uint8 classes[5] = { ZARN_RETURN_FLOAT, 0, ZARN_RETURN_UINT, ZARN_RETURN_UINT,
                              ZARN_RETURN_UINT };
   EXPECT_EQ(memcmp(bt.resourceReturnClass, classes, 5), 0);
   EXPECT_EQ(s.info->levelOfDetail, 1u);
   EXPECT_EQ(s.info->samplePosition, 0u);
}


TEST_F(ScanTest, ImmediatesConstantBuffersAndFeatures)
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_COMPUTE);
   // Five different values take five registers, so the highest IMM index is 4.
   for (uint32 i = 0; i < 5; i++) {
      ZarnEmit_ImmDouble(b, i, i);
   }
   uint32 icb[4] = {};
   ZarnEmit_SetImmediateConstantBuffer(b, icb, 4);
   ZarnEmit_DeclareConstantBuffer(b, 1, 4);
   ZarnEmit_DeclareConstantBuffer(b, 5, 2);
   ZarnEmit_DeclareIndexableTemp(b, 6, 3, 0xF);
   ZarnOperand uav = ZarnEmit_DeclareTypedUAV(b, 7, ZARN_DIM_3D, ZARN_RETURN_SINT, FALSE);
   ZarnEmit_DeclareStructuredUAV(b, 2, 4, FALSE, FALSE);
   uint32 tables[1] = { 0 };
   ZarnEmit_DeclareFunctionTable(b, 0, 1, tables);
   ZarnEmit_DeclareInterface(b, 0, 3, 2, 1, 9, tables);
   ZarnEmit_AddIndexRange(b, ZARN_FILE_TEMPX, 0xF, 0, 2);

   // A constant buffer operand has the element as its first index and the slot as its second. Here
   // the element is relative and the slot fixed at 5, so only bit 5 may be set in
   // dynamicConstantBuffers, although slot 1 is declared as well.
   ZarnOperand cbRel = Operand(ZARN_FILE_CB, 2, 0);
   cbRel.index1 = 5;
   cbRel.rel0Register = ZARN_FILE_TEMP;
   cbRel.rel0Flags = ZARN_REL_RELATIVE | ZARN_REL_INDICES(1);
   Emit(b, ZARN_OP_MOV, { Temp(0) }, { cbRel });
   Emit(b, ZARN_OP_ATOMIC_IADD, { uav }, { Temp(0), Temp(1) });
   // Register 66 is above the 64 bits of the view masks. It is taken modulo 64 and counted as view
   // 2.
   Emit(b, ZARN_OP_IMM_ATOMIC_ALLOC, { Temp(0) }, { Operand(ZARN_FILE_UAV, 1, 66) });
   // In this form the view is the second destination, after the returned value, whereas
   // ATOMIC_IADD has it as its only one. Both places must reach atomicViews.
   Emit(b, ZARN_OP_IMM_ATOMIC_UMAX, { Temp(0), Operand(ZARN_FILE_UAV, 1, 2) },
        { Temp(0), Temp(1) });
   Emit(b, ZARN_OP_SAMPLE_POS, { Temp(0) }, { Temp(0), Temp(0) });
   // Together with the CALLC below, CAL makes two calls, one of them conditional. BGNSUB and
   // ENDSUB together count as one subroutine.
   for (uint32 op : { ZARN_OP_CAL, ZARN_OP_BGNSUB, ZARN_OP_ENDSUB }) {
      Emit(b, op, {}, {});
   }
   Emit(b, ZARN_OP_CALLC, {}, { Temp(0) });
   Words w = Finish(b);
   Scanned s(w, ZARN_PROGRAM_COMPUTE);
   ASSERT_TRUE(s.ok);
   const ZarnScanInfo &info = *s.info;
   EXPECT_EQ(info.highestIndex[ZARN_FILE_IMM], 4u);
   EXPECT_EQ(info.highestIndex[ZARN_FILE_IMMX], 5u);
   // Slots 1 and 5 are bits 0x02 and 0x20.
   EXPECT_EQ(info.constantBufferSlots, 0x22u);
   EXPECT_EQ(info.constantBufferSizes[1], 4u);
   EXPECT_EQ(info.constantBufferSizes[5], 2u);
   EXPECT_EQ(info.dynamicConstantBuffers, 0x20u) << "the relatively indexed slot";
   // A count, not a mask: the highest array number is 6, so there are 7.
   EXPECT_EQ(info.indexableArrays, 7u);
   EXPECT_EQ(info.viewDims[7], ZARN_DIM_3D);
   EXPECT_EQ(info.viewDims[2], ZARN_DIM_STRUCTURED_BUFFER);
   EXPECT_EQ(s.bindings->viewReturnTypes[7], ZARN_RETURN_SINT);
   EXPECT_EQ(info.atomicViews, (1ull << 7) | (1ull << 2));
   EXPECT_EQ(info.counterViews, 1ull << 2) << "register 66 mod 64";
   EXPECT_EQ(s.bindings->usedViews, (1ull << 7) | (1ull << 2));
   EXPECT_EQ(info.samplePosition, 1u);
   EXPECT_EQ(info.calls, 2u);
   EXPECT_EQ(info.conditionalCalls, 1u);
   EXPECT_EQ(info.subroutines, 1u);
   EXPECT_EQ(info.indexRangeFiles, 1ull << ZARN_FILE_TEMPX);
   EXPECT_EQ(s.interfaces->functionTableCount, 1u);
   ASSERT_EQ(s.interfaces->interfaceCount, 1u);
   EXPECT_EQ(s.interfaces->interfaces[0].number, 3u);
   EXPECT_EQ(s.interfaces->interfaces[0].secondSize, 9u);
   EXPECT_EQ(s.interfaces->interfaces[0].tableCount, 1u);

   /* A relative slot index makes every declared slot dynamic. */
   ZarnEmitter *p = ZarnEmit_Create(ZARN_PROGRAM_PIXEL);
   // Slots 0 and 3 are declared with a gap between them, so the expected 0x9 shows that undeclared
   // slots stay out of the mask.
   ZarnEmit_DeclareConstantBuffer(p, 0, 1);
   ZarnEmit_DeclareConstantBuffer(p, 3, 1);
   ZarnOperand slotRel = Operand(ZARN_FILE_CB, 2, 0);
   // The relative part is now on the second index, the slot, so the scan cannot tell which buffer
   // is read.
   slotRel.rel1Register = ZARN_FILE_TEMP;
   slotRel.rel1Flags = ZARN_REL_RELATIVE | ZARN_REL_INDICES(1);
   Emit(p, ZARN_OP_MOV, { Temp(0) }, { slotRel });
   Words pw = Finish(p);
   Scanned ps(pw, ZARN_PROGRAM_PIXEL);
   ASSERT_TRUE(ps.ok);
   EXPECT_EQ(ps.info->dynamicConstantBuffers, 0x9u);
}


TEST_F(ScanTest, HullPhasesAndGeometryProperties)
{
   ZarnEmitter *h = ZarnEmit_Create(ZARN_PROGRAM_HULL);
   ZarnEmit_DeclareInputControlPoint(h, 3, 4, 0xF);
   // The section that is open decides where an output is recorded. Register 2, declared in this
   // phase, goes to controlPointOutputs as 0x4, while register 5, declared after the fork phase
   // begins, goes to outputRegisters as 0x20.
   ZarnEmit_BeginSection(h, ZARN_SECTION_HS_CONTROL_POINT_PHASE);
   ZarnEmit_DeclareOutputRegister(h, ZARN_SEMANTIC_GENERIC, 0, 2, 0xF);
   ZarnEmit_BeginSection(h, ZARN_SECTION_HS_FORK_PHASE);
   ZarnEmit_DeclareOutputRegister(h, ZARN_SEMANTIC_TESSFACTOR, 0, 5, 0x1);
   // A patch constant register is recorded among the inputs: register 6 becomes bit 0x40, with the
   // generic semantic and its own register number as semantic index.
   ZarnEmit_DeclarePatchConstantRegister(h, 6, 0x3);
   Words hw = Finish(h);
   Scanned hs(hw, ZARN_PROGRAM_HULL);
   ASSERT_TRUE(hs.ok);
   EXPECT_EQ(hs.info->controlPointPhase, 1u);
   EXPECT_EQ(hs.info->inputControlPoints, 0x10u);
   EXPECT_EQ(hs.info->controlPointOutputs, 0x4u);
   EXPECT_EQ(hs.info->outputRegisters, 0x20u);
   EXPECT_EQ(hs.info->inputRegisters, 0x40u);
   EXPECT_EQ(hs.info->inputSemantics[6][1], ZARN_SEMANTIC_GENERIC);
   EXPECT_EQ(hs.info->inputSemanticIndices[6][1], 6u);

   ZarnEmitter *g = ZarnEmit_Create(ZARN_PROGRAM_PIXEL);
   // Sample interpolation on a single input is enough to set perSampleInput for the program.
   ZarnEmit_GetInput(g, ZARN_SEMANTIC_COLOR, 0, ZARN_INTERP_PERSPECTIVE_SAMPLE, 0xF);
   Words gw = Finish(g);
   Scanned gs(gw, ZARN_PROGRAM_PIXEL);
   EXPECT_EQ(gs.info->perSampleInput, 1u);

   ZarnEmitter *o = ZarnEmit_Create(ZARN_PROGRAM_GEOMETRY);
   ZarnEmit_SetGSOutputPrimitive(o, ZARN_GS_OUTPUT_LINE_STRIP, 0);
   Words ow = Finish(o);
   Scanned os(ow, ZARN_PROGRAM_GEOMETRY);
   EXPECT_EQ(os.info->gsOutputPrimitive, ZARN_GS_OUTPUT_LINE_STRIP);
}


/* Streams the scan refuses; the records sit in allocations of their own size. */
TEST_F(ScanTest, Refusals)
{
   struct Row {
      const char *name;
      Words body;
   };
   // The length 4 from bit 3 covers the token, one word of destination and two of source; the
   // operand counts are at bits 20 and 22.
   const uint32 mov = 0x00500022;       /* MOV, one destination, one source */
   const uint32 temp0 = 0x000003C4;
   // Most rows take the first number past a limit: 32 inputs, outputs or control points, 64 views,
   // 128 resources, 16 constant buffer slots. A range has its last register in the high half, so
   // 0x00200000 runs from 0 to 32 and is caught only if the end is checked as well as the start.
   const Row rows[] = {
      { "opcode 175", { 0x0005780A } },
      { "IN source 32", { mov, temp0, 0x72002002, 0 } },
      { "RES source 128", { mov, temp0, 0x72008009, 0 } },
      { "RES 128 declared", { 0x000F2420, 0x00800080, 0, 0 } },
      { "kind 5", { 0x5 } },
      { "malformed", { 0x000F1010 } },
      { "IN 32 declared", { 0x000F0810, 0x00200020 } },
      { "IN range up to 32", { 0x000F0810, 0x00200000 } },
      { "OUT 32 declared", { 0x000F0C10, 0x00200020 } },
      { "control point 32", { 0x000F5410, 0x00200020 } },
      { "patch constant 32", { 0x000F6010, 0x00200020 } },
      { "file 41", { 0x000FA410, 0 } },
      { "UAV 64 declared", { 0x000F6420, 0x00400040, 0, 0 } },
      { "CB slot 16 declared", { 0x020F3018, 0x00030000, 16 } },
      { "CB slot 16 read", { mov, temp0, 0x720000CC, 0, 0, 0x00100000 } },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      // The header is sound and its type matches the one passed to the scan, so a refusal can come
      // only from the body.
      Words w = { 2 | uint32(row.body.size()) << 8, ZARN_PROGRAM_PIXEL };
      w.insert(w.end(), row.body.begin(), row.body.end());
      Scanned s(w, ZARN_PROGRAM_PIXEL);
      EXPECT_FALSE(s.ok);
   }
   Words header1 = { 1, ZARN_PROGRAM_PIXEL };
   Scanned bad(header1, ZARN_PROGRAM_PIXEL);
   EXPECT_FALSE(bad.ok);

   /*
    * Every pair a program can make fits: 128 resources, each sampled and
    * compared through each of the 16 samplers.
    */
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_PIXEL);
   // The loops make the pairs in a fixed order, so a pair's place is resource * 32 + sampler * 2 +
   // comparison. The last one is 127 * 32 + 15 * 2 + 1 = 4095.
   for (uint32 reg = 0; reg < 128; reg++) {
      ZarnOperand res = ZarnEmit_DeclareResource(b, reg, ZARN_DIM_2D, 4, 4, 4, 4, 0);
      for (uint32 samp = 0; samp < 16; samp++) {
         ZarnOperand sampler = ZarnEmit_GetSampler(b, samp);
         Emit(b, ZARN_OP_SAMPLE, { Temp(0) }, { Temp(0), res, sampler });
         Emit(b, ZARN_OP_SAMPLE_C, { Temp(0) }, { Temp(0), res, sampler, Temp(1) });
      }
   }
   Words all = Finish(b);
   Scanned pairs(all, ZARN_PROGRAM_PIXEL);
   EXPECT_TRUE(pairs.ok);
   // 4096 entries must fit exactly; a smaller table would either refuse this program or be written
   // past its end.
   EXPECT_EQ(pairs.bindings->pairCount, 128u * 16u * 2u);
   EXPECT_EQ(pairs.bindings->samplerPairs[4095].resource, 127u);
   EXPECT_EQ(pairs.bindings->samplerPairs[4095].sampler, 15u);
   EXPECT_EQ(pairs.bindings->samplerPairs[4095].comparison, 1u);
}

} // namespace
