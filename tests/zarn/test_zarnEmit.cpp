/*
 * test_zarnEmit.cpp --
 *
 *    The program builder: the words of whole programs, the buffers'
 *    growth, labels and sections, the merges of its declaration tables,
 *    the declaration writer's order, and the limits it refuses or that end
 *    the process.
 */

#include <bit>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "logCapture.h"
#include "zarnEmitInt.h"
#include "zarnTestUtil.h"

namespace {

// EXPECT_DEATH matches these patterns against the dying process's stderr. The line number is left
// as a pattern, so edits that move a check inside the file do not break the tests, while the macro
// name and path still tell which kind of check fired and in which file.
const char kVerifyDecl[] = "VERIFY kvr/lib/stateFFP/zarnEmitDecl.cpp:[0-9]+\n";
const char kNotReachedDecl[] = "NOT_REACHED kvr/lib/stateFFP/zarnEmitDecl.cpp:[0-9]+\n";

using EmitTest = ZarnTest;

// Appends a bare END, which takes one word and counts as one instruction when labels are numbered.
void
End(ZarnEmitter *b)
{
   ZarnEmit_Instruction(b, ZARN_OP_END, 0, nullptr, 0, nullptr, kNoExt);
}


// The first word holds the header size, 2, in its low byte and the number of words after the
// header above it. The second word is the program type. 0x00000102 thus means one word after the
// header.
TEST_F(EmitTest, WholeProgramWords)
{
   // With no declarations and no instructions the result is the header alone, so the count above
   // the low byte is 0.
   EXPECT_EQ(Finish(ZarnEmit_Create(ZARN_PROGRAM_VERTEX)), (Words{ 0x00000002, 0x00000000 }));

   ZarnEmitter *cs = ZarnEmit_Create(ZARN_PROGRAM_COMPUTE);
   End(cs);
   EXPECT_EQ(Finish(cs), (Words{ 0x00000102, 0x00000005, 0x0001700A }));

   ZarnEmitter *hs = ZarnEmit_Create(ZARN_PROGRAM_HULL);
   // A section marker is a single word and stands without any instruction behind it. The builder
   // adds no END of its own.
   ZarnEmit_BeginSection(hs, ZARN_SECTION_HS_FORK_PHASE);
   EXPECT_EQ(Finish(hs), (Words{ 0x00000102, 0x00000003, 0x0000001C }));

   ZarnEmitter *ps = ZarnEmit_Create(ZARN_PROGRAM_PIXEL);
   EXPECT_EQ(ZarnEmit_AllocTemps(ps, 4), 0u);
   float four[4] = { 1.0f, 2.0f, 3.0f, 4.0f };
   ZarnEmit_ImmFloat(ps, four, 4);
   uint32 icb[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
   ZarnEmit_SetImmediateConstantBuffer(ps, icb, 8);
   // The count 0x10 is 16: two words for the temporaries, five for the immediate (token and four
   // floats) and nine for the array (token and eight values). In each token the low three bits are
   // the kind and the length starts at bit 3, so 0x29 is kind 1 with 5 words and 0x49 is kind 1
   // with 9.
   Words w = Finish(ps);
   Words expect = { 0x00001002, 0x00000001,
                    0x000F1010, 0x00030000,                 /* DCL TEMP[0..3] */
                    0x00000029, 0x3F800000, 0x40000000, 0x40400000, 0x40800000,
                    0x00100049, 1, 2, 3, 4, 5, 6, 7, 8 };  /* ARRAY32 of 8 */
   EXPECT_EQ(w, expect);
}


// Each extension in use sets a bit at the top of the instruction token and adds one word. The
// words follow in a fixed order: texel offsets, dimension, return types, flags. A reader depends
// on that order, since the words carry no tags.
TEST_F(EmitTest, InstructionExtensionWords)
{
   struct Row {
      uint32 opcode;
      ZarnInstructionExt ext;
      Words words;           /* token (length and counts included), then extensions */
   };
   // Offsets are packed as one signed nibble per axis, the first axis lowest: -1, 0 and 3 become
   // 0xF, 0x0 and 0x3, giving 0x30F.
   ZarnInstructionExt offsets = {};
   offsets.texelOffsets[0] = -1;
   offsets.texelOffsets[2] = 3;
   // Copying the offsets row and adding the other three extensions gives a token plus four words.
   // The length field shows it: 0x2A >> 3 is 5.
   ZarnInstructionExt all = offsets;
   all.hasDimension = 1;
   all.dimension = ZARN_DIM_2DARRAY;
   all.hasReturnTypes = 1;
   all.returnTypes = 0x4321;
   all.hasFlags = 1;
   all.flags = 0x5;
   ZarnInstructionExt body = {};
   body.functionBody = 1;
   const Row rows[] = {
      { ZARN_OP_SYNC, {}, { 0x0004A80A } },
      { ZARN_OP_SYNC, offsets, { 0x0804A812, 0x30F } },
      { ZARN_OP_SYNC, all, { 0xE804A82A, 0x30F, 6, 0x4321, 5 } },
      { ZARN_OP_BGNSUB, {}, { 0x80014812, 0 } },        /* always a flags word */
      { ZARN_OP_BGNSUB, body, { 0x80014812, 0x10 } },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.words[0]);
      ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_COMPUTE);
      ZarnEmit_Instruction(b, row.opcode, 0, nullptr, 0, nullptr, row.ext);
      EXPECT_EQ(Body(Finish(b)), row.words);
   }
}


// Source operands take two words and destinations one, and a relative index adds one more to
// either. The two forms place their fields differently, so the same operand is written both ways
// in the last two rows.
TEST_F(EmitTest, OperandWords)
{
   struct Row {
      const char *name;
      // Picks the operand writer as well as which of the instruction's two operand counts is 1.
      bool source;
      ZarnOperand op;
      Words words;
   };
   ZarnOperand in1 = Operand(ZARN_FILE_IN, 1, 1);
   ZarnOperand xxxx = in1;
   // The swizzle starts at bit 23 with two bits per component. Identity is 0xE4, which shifted
   // gives the 0x72000000 seen in the IN[1] row, and .xxxx is 0.
   xxxx.swizzle = 0;
   ZarnOperand negated = in1;
   // Negation goes into the operand's second word as the value 2, while absolute is bit 31 of the
   // first word, which turns 0x72000102 into 0xF2000102.
   negated.modifiers |= ZARN_MOD_NEGATE;
   ZarnOperand absolute = in1;
   absolute.modifiers |= ZARN_MOD_ABSOLUTE;
   ZarnOperand single = in1;
   // A single-component operand is written with its first component replicated. Here that is y, so
   // the swizzle becomes 0x55 and the other three selectors given are dropped. The second word is
   // then 1.
   single.swizzle = ZARN_SWIZZLE(1, 2, 3, 0);
   single.single = 1;
   ZarnOperand outXY = Operand(ZARN_FILE_OUT, 1, 0);
   // A destination keeps its write mask from bit 6, so .xy on file 3 is 0x3 << 6 | 3 = 0xC3.
   outXY.modifiers = 0x3;
   /* CONST[TEMP[3].y - 1] */
   ZarnOperand rel = Operand(ZARN_FILE_CONST, 1, uint32(-1));
   // The register is packed as file plus component, with component 1 standing for y. The flags say
   // that the index is relative and that the register has one index, and the register number
   // itself goes in rel0Index.
   rel.rel0Register = ZARN_FILE_TEMP | 1 << 6;
   rel.rel0Flags = ZARN_REL_RELATIVE | ZARN_REL_INDICES(1);
   rel.rel0Index = 3;
   // The index register is written in the layout of a source operand's first word: file TEMP,
   // swizzle .yyyy (0x55) from bit 23, and index 3 from bit 8. Source and destination rows share
   // this word. The -1 in front of it differs: 15 bits from bit 8 in a source (0x7FFF00), 16 bits
   // from bit 12 in a destination (0x0FFFF000).
   uint32 relWord = ZARN_FILE_TEMP | 0x55u << 23 | 3 << 8;
   const Row rows[] = {
      { "IN[1]", true, in1, { 0x72000102, 0 } },
      { "IN[1].xxxx", true, xxxx, { 0x00000102, 0 } },
      { "-IN[1]", true, negated, { 0x72000102, 2 } },
      { "|IN[1]|", true, absolute, { 0xF2000102, 0 } },
      { "IN[1].y single", true, single, { 0x2A800102, 1 } },
      { "OUT[0].xy", false, outXY, { 0x000000C3 } },
      { "relative source", true, rel, { 0x727FFF41, 0, relWord } },
      { "relative destination", false, rel, { 0x0FFFF7C1, relWord } },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_VERTEX);
      // Writing the instruction in steps lets one operand be tested alone. The returned token
      // position has to be handed to ZarnEmit_EndInstruction, because the length is known only
      // once the operands are written.
      uint32 token = ZarnEmit_BeginInstruction(b, ZARN_OP_MOV, FALSE, FALSE, !row.source,
                                               row.source, kNoExt);
      if (row.source) {
         ZarnEmit_SrcOperand(b, row.op);
      } else {
         ZarnEmit_DstOperand(b, row.op);
      }
      ZarnEmit_EndInstruction(b, token);
      Words body = Body(Finish(b));
      // Only the operand words are compared with the row. The token is checked through its length,
      // which must cover itself and each operand word.
      EXPECT_EQ(Words(body.begin() + 1, body.end()), row.words);
      EXPECT_EQ(ZARN_INST_LENGTH(body[0]), body.size());
   }
}


// Saturate and the test sense are bits of the instruction token, yet callers set them as modifiers
// on the destination and on the source. ZarnEmit_Instruction has to carry them over.
TEST_F(EmitTest, SaturateAndTestSenseComeFromTheOperands)
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_PIXEL);
   ZarnOperand dst = Operand(ZARN_FILE_TEMP, 1, 0);
   dst.modifiers |= ZARN_MOD_SATURATE;
   ZarnOperand src = Operand(ZARN_FILE_TEMP, 1, 1);
   src.modifiers |= ZARN_MOD_TEST_NONZERO;
   ZarnEmit_Instruction(b, ZARN_OP_MOV, 1, &dst, 1, &src, kNoExt);
   ZarnEmit_Instruction(b, ZARN_OP_DISCARDC, 0, nullptr, 1, &src, kNoExt);
   Words body = Body(Finish(b));
   // The MOV takes four words (token, one for the destination, two for the source) and DISCARDC
   // three, so the second token is at index 4.
   ASSERT_EQ(body.size(), 7u);
   EXPECT_EQ(body[0], 0x00580022u | ZARN_INST_SATURATE | ZARN_INST_TEST_NONZERO);
   EXPECT_EQ(body[4], 0x1042C81Au);
}


TEST_F(EmitTest, BuffersGrowByPowersOfTwo)
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_VERTEX);
   // The header occupies the declaration buffer from the start, which accounts for the two words
   // there. The body buffer allocates nothing until the first instruction.
   EXPECT_EQ(b->declarations.count, 2u);
   EXPECT_EQ(b->declarations.capacity, 2u);
   EXPECT_EQ(b->body.capacity, 0u);
   ZarnOperand dst = Operand(ZARN_FILE_TEMP, 1, 0);
   ZarnOperand src = Operand(ZARN_FILE_TEMP, 1, 1);
   // The operand counts are chosen for their sizes alone. A token and one source make 3 words and
   // round up to 4; a token and one destination add 2, and 5 words need a capacity of 8.
   ZarnEmit_Instruction(b, ZARN_OP_MOV, 0, nullptr, 1, &src, kNoExt);
   EXPECT_EQ(b->body.count, 3u);
   EXPECT_EQ(b->body.capacity, 4u);
   ZarnEmit_Instruction(b, ZARN_OP_MOV, 1, &dst, 0, nullptr, kNoExt);
   EXPECT_EQ(b->body.count, 5u);
   EXPECT_EQ(b->body.capacity, 8u);

   /* Without instructions the program is its header and declarations. */
   ZarnEmitter *decls = ZarnEmit_Create(ZARN_PROGRAM_VERTEX);
   ZarnEmit_ConstOperand(decls, 7);
   Words w = Finish(decls);
   // Holds for any finished program: the count in the header leaves out the header's own two
   // words.
   EXPECT_EQ(w[0] >> 8, w.size() - 2);
   EXPECT_EQ(Body(w), (Words{ 0x000F0410, 0x00070007 }));
   // Unlike the emitters handed to Finish, this one is never finished and has to be destroyed
   // here.
   ZarnEmit_Destroy(b);
}


// A label's value is the ordinal, counted from 0, of the next instruction at the moment it is
// defined, not a word offset. References made earlier are filled in at that moment, so a program
// is complete only when ZarnEmit_AllLabelsResolved says so.
TEST_F(EmitTest, LabelsArePatchedWithTheInstructionOrdinal)
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_PIXEL);
   uint32 calls[2];
   // Two calls to the same label check that defining it patches each pending reference and not
   // just the latest.
   for (uint32 &call : calls) {
      call = ZarnEmit_BeginInstruction(b, ZARN_OP_CAL, FALSE, FALSE, 0, 0, kNoExt);
      ZarnEmit_LabelReference(b, call, 9);
      ZarnEmit_EndInstruction(b, call);
   }
   End(b);
   EXPECT_FALSE(ZarnEmit_AllLabelsResolved(b));
   // Two CALs and the END have ordinals 0 to 2, so label 9 becomes 3 in both calls.
   EXPECT_TRUE(ZarnEmit_DefineLabel(b, 9));
   EXPECT_TRUE(ZarnEmit_AllLabelsResolved(b));
   // A second definition is turned down, since the calls already hold the first value.
   EXPECT_FALSE(ZarnEmit_DefineLabel(b, 9));
   EXPECT_TRUE(ZarnEmit_DefineLabel(b, 4)) << "a label without references";

   /* A reference made before a section change is patched where it moved. */
   uint32 late = ZarnEmit_BeginInstruction(b, ZARN_OP_CAL, FALSE, FALSE, 0, 0, kNoExt);
   ZarnEmit_LabelReference(b, late, 5);
   ZarnEmit_EndInstruction(b, late);
   // Starting a section moves the instructions written so far out of the body buffer. A pending
   // reference that kept its old position would then patch the wrong word.
   ZarnEmit_BeginSection(b, ZARN_SECTION_HS_JOIN_PHASE);
   End(b);
   EXPECT_TRUE(ZarnEmit_DefineLabel(b, 5));
   Words body = Body(Finish(b));
   Words cal3 = { 0x0400A812, 3 };
   EXPECT_EQ(Words(body.begin(), body.begin() + 2), cal3);
   EXPECT_EQ(Words(body.begin() + 2, body.begin() + 4), cal3);
   // The first three instructions take words 0 to 4 and the late CAL words 5 and 6, so its label
   // is word 6. Five instructions precede the definition, which makes the value 5; the section
   // marker is not counted.
   EXPECT_EQ(body[6], 5u) << "the fifth instruction's ordinal";
}


// The other direction: a defined label must be remembered even when nothing waits for it, so that
// a later call gets its value straight away and a second definition is still noticed.
TEST_F(EmitTest, LabelsDefinedBeforeTheirCallsAreKnown)
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_PIXEL);
   End(b);
   EXPECT_TRUE(ZarnEmit_DefineLabel(b, 3));
   EXPECT_FALSE(ZarnEmit_DefineLabel(b, 3)) << "defined twice, never called";
   uint32 call = ZarnEmit_BeginInstruction(b, ZARN_OP_CAL, FALSE, FALSE, 0, 0, kNoExt);
   ZarnEmit_LabelReference(b, call, 3);
   ZarnEmit_EndInstruction(b, call);
   EXPECT_TRUE(ZarnEmit_AllLabelsResolved(b));
   Words body = Body(Finish(b));
   // END is instruction 0, so label 3 means 1, which here is the CAL itself. The words skipped and
   // compared are END, then the CAL token and its label.
   EXPECT_EQ(Words(body.begin() + 1, body.begin() + 3), (Words{ 0x0400A812, 1 }))
      << "the ordinal of the instruction after END";
}


// Declarations made after ZarnEmit_BeginSection belong to the new section and are placed after its
// marker, ahead of its instructions. What an earlier section declared, such as TEMP[0], is not
// repeated.
TEST_F(EmitTest, SectionsWriteTheirDeclarationsBeforeTheirInstructions)
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_HULL);
   ZarnEmit_SetRefactoringAllowed(b);
   ZarnOperand t = Operand(ZARN_FILE_TEMP, 1, ZarnEmit_AllocTemps(b, 1));
   ZarnEmit_Instruction(b, ZARN_OP_MOV, 1, &t, 1, &t, kNoExt);
   ZarnEmit_BeginSection(b, ZARN_SECTION_HS_FORK_PHASE);
   // The fork instance id is asked for before the constant but is written after it, because the
   // writer follows its own order and not that of the calls.
   ZarnEmit_ForkInstanceIdOperand(b);
   ZarnEmit_ConstOperand(b, 2);
   End(b);
   Words body = Body(Finish(b));
   Words expect = { 0x0000780B,                           /* REFACTORING_ALLOWED */
                    0x000F1010, 0x00000000,               /* TEMP[0] */
                    0x00500022, 0x000003C4, 0x72000004, 0,/* MOV */
                    0x0000001C,                           /* SECTION */
                    0x000F0410, 0x00020002,               /* CONST[2], no TEMP */
                    0x000F4C10, 0x00000000,               /* INPUT_FORK_INSTANCE_ID */
                    0x0001700A };
   EXPECT_EQ(body, expect);
}


// Asking again for a semantic that already has a register widens that register's mask and does not
// take a new one. The operand returned carries just the mask of the current request, while the
// declaration written at the end has the union.
TEST_F(EmitTest, InputsAndOutputsMerge)
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_VERTEX);
   ZarnOperand x = ZarnEmit_GetInput(b, ZARN_SEMANTIC_GENERIC, 3, 0, 0x1);
   ZarnOperand y = ZarnEmit_GetInput(b, ZARN_SEMANTIC_GENERIC, 3, 0, 0x2);
   EXPECT_EQ(x.index0, 0u);
   EXPECT_EQ(y.index0, 0u);
   // An explicit register leaves 1 to 4 unused. The next automatic input goes to 6, one above the
   // highest, and does not fill the gap.
   EXPECT_EQ(ZarnEmit_DeclareInputAt(b, ZARN_SEMANTIC_COLOR, 0, 5, 0, 0x1).index0, 5u);
   EXPECT_EQ(ZarnEmit_GetInput(b, ZARN_SEMANTIC_NORMAL, 0, 0, 0xF).index0, 6u);
   // Naming the register directly merges as well: mask 0x1 from above and 0x8 give the 0x9
   // expected for IN[5].
   EXPECT_EQ(ZarnEmit_DeclareInputRegister(b, 5, ZARN_SEMANTIC_COLOR, 0, 0x8).index0, 5u);

   ZarnOperand pos = ZarnEmit_GetOutput(b, ZARN_SEMANTIC_POSITION, 0, 0x3);
   EXPECT_EQ(pos.modifiers & ZARN_MOD_MASK, 0x3u) << "the write mask asked for";
   EXPECT_EQ(ZarnEmit_GetOutput(b, ZARN_SEMANTIC_GENERIC, 1, 0x1).index0, 1u);
   EXPECT_EQ(ZarnEmit_GetOutput(b, ZARN_SEMANTIC_POSITION, 0, 0xC).index0, 0u);
   EXPECT_EQ(ZarnEmit_GetOutputCount(b), 2u);
   ZarnSemanticRecord records[3] = {};
   // The list must hold all outputs or the call fails, as it does below with room for 0. It gives
   // output register 1 before register 0, the opposite of the list that Finish fills.
   EXPECT_TRUE(ZarnEmit_GetOutputSemantics(b, records, 2));
   EXPECT_EQ(records[0].semantic, ZARN_SEMANTIC_GENERIC);
   EXPECT_EQ(records[0].mask, 1u);
   EXPECT_EQ(records[1].semantic, ZARN_SEMANTIC_POSITION);
   EXPECT_EQ(records[1].mask, 15u);
   EXPECT_FALSE(ZarnEmit_GetOutputSemantics(b, records, 0));

   ZarnSemanticRecord inputs[ZARN_EMIT_INPUT_LIST_SIZE];
   ZarnOutputList outputs;
   Words w = Finish(b, inputs, &outputs);
   std::vector<ZarnIterator> in = Dcls(w, ZARN_FILE_IN);
   ASSERT_EQ(in.size(), 3u);
   EXPECT_EQ(in[0].token, 0x04030818u) << "one IN[0].xy with a semantic word";
   EXPECT_EQ(in[0].u.dcl.semantic, ZARN_DCL_SEMANTIC_WORD(ZARN_SEMANTIC_GENERIC, 3, 0));
   EXPECT_EQ(ZARN_DCL_MASK(in[1].token), 0x9u);
   EXPECT_EQ(inputs[0].semantic, ZARN_SEMANTIC_GENERIC);
   EXPECT_EQ(inputs[0].semanticIndex, 3u);
   // The input list is indexed by register, and a mask of 0 marks one with no input, such as
   // register 1. The entry for IN[0] has mask 1 although its declaration was widened to 0x3, so
   // the two masks are not interchangeable.
   EXPECT_EQ(inputs[0].mask, 1u);
   EXPECT_EQ(inputs[1].mask, 0u);
   EXPECT_EQ(inputs[6].semantic, ZARN_SEMANTIC_NORMAL);
   EXPECT_EQ(outputs.count, 2u);
   EXPECT_EQ(outputs.records[0].mask, 0xFu);
   EXPECT_EQ(outputs.records[1].semanticIndex, 1u);
}


// Registers used as constants are collected into ranges that grow or join as neighbours arrive.
// Ranges stay in the order they were started and are not sorted, which is why 7..8 comes before
// 1..1 in the third row.
TEST_F(EmitTest, ConstantRangesMergeAndCollapse)
{
   struct Row {
      std::vector<uint32> regs;
      std::vector<std::pair<uint32, uint32>> ranges;
   };
   std::vector<uint32> evens;
   for (uint32 r = 0; r <= 64; r += 2) {
      evens.push_back(r);
   }
   // In the second row 5 starts a range, 9 another, 6 extends the first and 3 stands alone until 4
   // joins it to 5..6, leaving 3..6 and 9..9. The last row has 33 even registers with no
   // neighbours; instead of 33 ranges it yields one, 0..64, which also covers the odd registers
   // nobody asked for.
   const Row rows[] = {
      { { 0, 2, 1 }, { { 0, 2 } } },
      { { 5, 9, 6, 3, 4 }, { { 3, 6 }, { 9, 9 } } },
      { { 8, 1, 7, 1 }, { { 7, 8 }, { 1, 1 } } },
      { evens, { { 0, 64 } } },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.regs.size());
      ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_VERTEX);
      for (uint32 reg : row.regs) {
         EXPECT_EQ(ZarnEmit_ConstOperand(b, reg).index0, reg);
      }
      std::vector<std::pair<uint32, uint32>> ranges;
      Words w = Finish(b);
      for (const ZarnIterator &d : Dcls(w, ZARN_FILE_CONST)) {
         EXPECT_EQ(ZARN_DCL_MASK(d.token), 0xFu);
         ranges.push_back({ d.u.dcl.range & 0xFFFF, d.u.dcl.range >> 16 });
      }
      EXPECT_EQ(ranges, row.ranges);
   }
}


// An immediate entry holds four values of one type. A request reuses the values an entry already
// has and puts the rest in its free places, and the returned swizzle picks them out. Unused
// selectors repeat the first one.
TEST_F(EmitTest, ImmediatesShareEntries)
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_PIXEL);
   float oneTwo[2] = { 1.0f, 2.0f };
   float two = 2.0f;
   ZarnOperand first = ZarnEmit_ImmFloat(b, oneTwo, 2);
   EXPECT_EQ(first.index0, 0u);
   EXPECT_EQ(first.swizzle, ZARN_SWIZZLE(0, 1, 0, 0)) << ".xyxx";
   ZarnOperand again = ZarnEmit_ImmFloat(b, &two, 1);
   EXPECT_EQ(again.index0, 0u);
   EXPECT_EQ(again.swizzle, ZARN_SWIZZLE(1, 1, 1, 1)) << ".yyyy";
   float three[3] = { 3.0f, 1.0f, 4.0f };
   ZarnOperand appended = ZarnEmit_ImmFloat(b, three, 3);
   EXPECT_EQ(appended.index0, 0u) << "the entry takes the two it lacks";
   // The entry held 1 and 2 in x and y and takes 3 and 4 into z and w. The request 3, 1, 4
   // therefore reads .zxw, with the fourth selector repeating z.
   EXPECT_EQ(appended.swizzle, ZARN_SWIZZLE(2, 0, 3, 2));

   uint32 ints[2] = { 1, 2 };
   EXPECT_EQ(ZarnEmit_ImmInt(b, ints, 2).index0, 1u) << "another type, another entry";
   ZarnOperand t1 = ZarnEmit_ImmBool(b, 0x100);
   ZarnOperand t2 = ZarnEmit_ImmBool(b, 1);
   ZarnOperand t3 = ZarnEmit_ImmBool(b, 0x101);
   EXPECT_EQ(t1.index0, 2u) << "false: only the low byte counts";
   EXPECT_EQ(t2.index0, 3u);
   EXPECT_EQ(t3.index0, 3u);
   // A pair of doubles fills all four words, and equal pairs are not shared: the same request
   // gives entry 4 and then entry 5.
   EXPECT_EQ(ZarnEmit_ImmDouble(b, 0.5, 1.5).index0, 4u);
   EXPECT_EQ(ZarnEmit_ImmDouble(b, 0.5, 1.5).index0, 5u);

   /* Entries are numbered over the whole program; written ones are only reused. */
   ZarnEmit_BeginSection(b, ZARN_SECTION_DEFAULT);
   EXPECT_EQ(ZarnEmit_ImmFloat(b, oneTwo, 2).index0, 0u);
   uint32 seven = 7;
   // Entry 1 still has two free places for an integer, but it was written out when the section
   // began and can no longer change. The value 7 therefore opens entry 6.
   EXPECT_EQ(ZarnEmit_ImmInt(b, &seven, 1).index0, 6u);

   std::vector<Words> imms;
   Words w = Finish(b);
   for (const ZarnIterator &t : Tokens(w)) {
      if (ZARN_TOKEN_KIND(t.token) == ZARN_TOKEN_IMM) {
         imms.push_back(Words{ ZARN_IMM_TYPE(t.token) });
         imms.back().insert(imms.back().end(), t.u.imm.values, t.u.imm.values + t.u.imm.count);
      }
   }
   // Each double is written as two words, the low half first.
   uint64 half = std::bit_cast<uint64>(0.5), oneHalf = std::bit_cast<uint64>(1.5);
   Words dbl = { ZARN_IMM_DOUBLE, uint32(half), uint32(half >> 32), uint32(oneHalf),
                 uint32(oneHalf >> 32) };
   const std::vector<Words> expect = {
      { ZARN_IMM_FLT32, 0x3F800000, 0x40000000, 0x40400000, 0x40800000 },
      { ZARN_IMM_INT32, 1, 2, 0, 0 },
      { ZARN_IMM_BOOL, 0, 0, 0, 0 },
      { ZARN_IMM_BOOL, 1, 0, 0, 0 },
      dbl, dbl,
      { ZARN_IMM_INT32, 7, 0, 0, 0 },
   };
   EXPECT_EQ(imms, expect);
}


/* The first entry that holds a value wins, though a later one took the value last. */
TEST_F(EmitTest, ImmediatesShareTheFirstEntryHoldingThem)
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_PIXEL);
   uint32 full[4] = { 3, 4, 5, 6 }, pair[2] = { 1, 2 }, later[2] = { 3, 9 }, three = 3, nine = 9;
   EXPECT_EQ(ZarnEmit_ImmInt(b, full, 4).index0, 0u);
   EXPECT_EQ(ZarnEmit_ImmInt(b, pair, 2).index0, 1u) << "entry 0 is full";
   // Entry 0 already has the 3 but no room for the 9. All values of one request must come from one
   // entry, so entry 1 takes both and 3 now exists twice.
   ZarnOperand appended = ZarnEmit_ImmInt(b, later, 2);
   EXPECT_EQ(appended.index0, 1u) << "entry 1 takes 3 and 9";
   EXPECT_EQ(appended.swizzle, ZARN_SWIZZLE(2, 3, 2, 2));
   ZarnOperand shared = ZarnEmit_ImmInt(b, &three, 1);
   EXPECT_EQ(shared.index0, 0u) << "entry 0 held 3 first";
   EXPECT_EQ(shared.swizzle, ZARN_SWIZZLE(0, 0, 0, 0));
   EXPECT_EQ(ZarnEmit_ImmInt(b, &nine, 1).index0, 1u);
   uint32 eight = 8;
   EXPECT_EQ(ZarnEmit_ImmInt(b, &eight, 1).index0, 2u) << "both entries are full";
   ZarnEmit_Destroy(b);
}


// A request takes the lowest run of free temporaries long enough for it, and freed ones are handed
// out again. The declaration covers everything up to the highest ever used, so freeing never makes
// it shorter.
TEST_F(EmitTest, TemporariesFirstFit)
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_PIXEL);
   EXPECT_EQ(ZarnEmit_AllocTemps(b, 3), 0u);
   ZarnEmit_FreeTemp(b, Operand(ZARN_FILE_TEMP, 1, 1));
   EXPECT_EQ(ZarnEmit_AllocTemps(b, 2), 3u) << "0 and 2 are taken";
   EXPECT_EQ(ZarnEmit_AllocTemps(b, 1), 1u);
   ZarnEmit_FreeTemp(b, Operand(ZARN_FILE_TEMP, 1, 4));
   // An index far beyond anything allocated is ignored.
   ZarnEmit_FreeTemp(b, Operand(ZARN_FILE_TEMP, 1, 99999)) ;
   EXPECT_EQ(b->tempCount, 5u) << "the high water never drops";
   // After 4 is freed, nothing from 4 upward is taken, so the run begins at 4, below the high
   // water mark of 5, and ends at 4153.
   EXPECT_EQ(ZarnEmit_AllocTemps(b, 4150), 4u);
   EXPECT_EQ(ZarnEmit_AllocTemps(b, 10), 4154u) << "no run of 10 left: above the high water";
   /* Those of them inside the map are not handed out a second time. */
   EXPECT_EQ(ZarnEmit_AllocTemps(b, 1), 4164u);
   Words w = Finish(b);
   std::vector<ZarnIterator> temps = Dcls(w, ZARN_FILE_TEMP);
   ASSERT_EQ(temps.size(), 1u);
   EXPECT_EQ(temps[0].u.dcl.range, ZARN_DCL_RANGE(0, 4164));
}


TEST_F(EmitTest, SamplersResourcesAndViews)
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_PIXEL);
   // The comparison flag comes from this first declaration. Looking up sampler 3 again returns the
   // same entry, which the 16 declarations counted below confirm.
   EXPECT_EQ(ZarnEmit_DeclareSampler(b, 3, 1).index0, 3u);
   EXPECT_EQ(ZarnEmit_GetSampler(b, 3).file, ZARN_FILE_SAMP | ZARN_OPERAND_INDICES(1));
   // Registers 4 to 18 are 15 more samplers, which with register 3 fill the table of 16.
   for (uint32 reg = 4; reg < 19; reg++) {
      ZarnEmit_GetSampler(b, reg);
   }
   EXPECT_EQ(ZarnEmit_GetSampler(b, 19).index0, 3u) << "a 17th sampler answers the first";
   ZarnEmit_DeclareResource(b, 2, ZARN_DIM_2DMS, 4, 4, 4, 4, 8);
   // Declaring a resource register a second time changes nothing. The word expected below is that
   // of the first call, with its four return types as 4444 and its last argument, 8, in the low
   // bits.
   ZarnEmit_DeclareResource(b, 2, ZARN_DIM_1D, 0, 0, 0, 0, 0);
   ZarnEmit_DeclareStructuredResource(b, 5, 16);
   ZarnEmit_DeclareRawResource(b, 6);
   ZarnEmit_DeclareTypedUAV(b, 1, ZARN_DIM_2D, ZARN_RETURN_UINT, TRUE);
   ZarnEmit_DeclareRawUAV(b, 2, FALSE);
   ZarnEmit_DeclareStructuredUAV(b, 3, 12, FALSE, TRUE);
   Words w = Finish(b);

   std::vector<ZarnIterator> samplers = Dcls(w, ZARN_FILE_SAMP);
   ASSERT_EQ(samplers.size(), 16u);
   EXPECT_EQ(samplers[0].token, 0x010F1410u) << "comparison, mask 15";
   EXPECT_EQ(samplers[1].token, 0x000F1410u);
   struct Row {
      uint32 file;
      uint32 reg;
      uint32 word;
      uint32 stride;
   };
   const Row rows[] = {
      { ZARN_FILE_RES, 2, 0x10444408, 0 },
      { ZARN_FILE_RES, 5, 0x80555500, 16 },
      { ZARN_FILE_RES, 6, 0x40555500, 0 },
      { ZARN_FILE_UAV, 1, 0x00013020, 0 },
      { ZARN_FILE_UAV, 2, 0x00000001, 0 },
      { ZARN_FILE_UAV, 3, 0x00020002, 12 },
   };
   std::vector<ZarnIterator> res = Dcls(w, ZARN_FILE_RES);
   std::vector<ZarnIterator> uav = Dcls(w, ZARN_FILE_UAV);
   res.insert(res.end(), uav.begin(), uav.end());
   ASSERT_EQ(res.size(), std::size(rows));
   for (size_t i = 0; i < res.size(); i++) {
      const ZarnIterDcl &d = res[i].u.dcl;
      // 0x20 is a length of four words, and the file starts at bit 10. Resources and views thus
      // share one layout: token, range, descriptor word and stride, the stride being 0 where there
      // is none.
      EXPECT_EQ(res[i].token, 0x000F0020u | rows[i].file << 10) << i;
      EXPECT_EQ(d.range, ZARN_DCL_RANGE(rows[i].reg, rows[i].reg)) << i;
      EXPECT_EQ(rows[i].file == ZARN_FILE_RES ? d.resource : d.view, rows[i].word) << i;
      EXPECT_EQ(d.value0, rows[i].stride) << i;
   }
}


/* The order and form of the declarations of each program type. */
TEST_F(EmitTest, DeclarationWriterByProgramType)
{
   struct Row {
      uint32 type;
      std::function<void(ZarnEmitter *)> build;
      Words body;
   };
   // Most builders call out of the order expected, to show that the writer decides it. The pixel
   // row asks for the depth output before the coverage mask, and the compute row declares
   // structured shared memory before raw and function tables ahead of the constant buffers'
   // neighbours.
   const Row rows[] = {
      { ZARN_PROGRAM_PIXEL,
        [](ZarnEmitter *b) {
           ZarnEmit_GetInput(b, ZARN_SEMANTIC_COLOR, 1, ZARN_INTERP_LINEAR_SAMPLE, 0xF);
           ZarnEmit_SetPixelCenter(b, ZARN_PIXEL_CENTER_INTEGER);
           ZarnEmit_SpecialOutputOperand(b, ZARN_FILE_OUTPUT_DEPTH_LESS_EQUAL);
           ZarnEmit_InputCoverageMaskOperand(b);
        },
        { 0x044F0818, 0x00000000, 0x00000101,     /* IN[0], interpolation 4 */
          0x00001813, 0x00000001,                 /* FS_COORD_PIXEL_CENTER */
          0x000F6810, 0x00000000,                 /* INPUT_COVERAGE_MASK */
          0x000F7810, 0x00000000 } },             /* OUTPUT_DEPTH_LESS_EQUAL */
      { ZARN_PROGRAM_GEOMETRY,
        [](ZarnEmitter *b) {
           ZarnEmit_DeclareInputRegisterEx(b, 1, ZARN_SEMANTIC_GENERIC, 0, 0x3, 3);
           ZarnEmit_SetGSOutputPrimitive(b, ZARN_GS_OUTPUT_TRIANGLE_STRIP, 2);
           ZarnEmit_SetGSMaxOutputVertices(b, 6);
           ZarnEmit_DeclareOutputRegisterEx(b, ZARN_SEMANTIC_POSITION, 0, 0, 0xF, 2);
        },
        { 0x06030820, 0x00010001, 3, 0x00000004,  /* IN[1] of 3, extra and semantic */
          0x0000081B, 2, 2,                       /* GS_OUTPUT_PRIMITIVE stream 2 */
          0x00001013, 6,                          /* GS_MAX_OUTPUT_VERTICES */
          0x040F0C18, 0x00000000, 0x02000000 } }, /* OUT[0] of stream 2 */
      { ZARN_PROGRAM_HULL,
        [](ZarnEmitter *b) {
           ZarnEmit_DeclareInputControlPoint(b, 3, 2, 0x1);
           // The hull program writes this patch constant without a semantic word, though a
           // semantic is given. The domain row makes the same call and gets one, so the word
           // depends on the program type.
           ZarnEmit_DeclarePatchConstant(b, 4, ZARN_SEMANTIC_TESSFACTOR, 1, 0x1);
           ZarnEmit_SetTessDomain(b, ZARN_TESS_DOMAIN_TRI);
           ZarnEmit_SetMaxTessFactor(b, 64.0f);
        },
        { 0x06015420, 0x00020002, 3, 0x00000204,  /* INPUT_CONTROL_POINT[2] */
          0x00016010, 0x00040004,                 /* patch constant, no semantic */
          0x00004013, 1,                          /* TESS_DOMAIN */
          0x00005813, 0x42800000 } },             /* HS_MAX_TESS_FACTOR */
      { ZARN_PROGRAM_DOMAIN,
        [](ZarnEmitter *b) {
           ZarnEmit_DeclarePatchConstant(b, 4, ZARN_SEMANTIC_TESSFACTOR, 1, 0x1);
           // The same register with a disjoint mask stays a declaration of its own, here without a
           // semantic word, and is not merged into the first.
           ZarnEmit_DeclarePatchConstantRegister(b, 4, 0x2);
           ZarnEmit_DomainPointOperand(b, 0x3);
        },
        { 0x04016018, 0x00040004, 0x0000010E,     /* with a semantic word */
          0x00026010, 0x00040004,                 /* generic: none */
          0x00035010, 0x00000000 } },             /* INPUT_DOMAIN_POINT.xy */
      { ZARN_PROGRAM_COMPUTE,
        [](ZarnEmitter *b) {
           ZarnEmit_ThreadIdOperand(b, 0x7);
           ZarnEmit_ThreadIdInGroupFlattenedOperand(b);
           ZarnEmit_DeclareStructuredTGSM(b, 9, 4, 32);
           ZarnEmit_DeclareRawTGSM(b, 1, 256);
           // A size of 16 is written as the range 0..15, with the slot in a third word.
           ZarnEmit_DeclareConstantBuffer(b, 2, 16);
           ZarnEmit_DeclareIndexableTemp(b, 1, 8, 0x3);
           uint32 bodies[2] = { 4, 5 };
           ZarnEmit_DeclareFunctionTable(b, 1, 2, bodies);
           ZarnEmit_AddIndexRangeEx(b, ZARN_FILE_IN, 0xF, 2, 1, 3);
        },
        { 0x00077C10, 0x00000000,                 /* INPUT_THREAD_ID.xyz */
          0x000F8810, 0x00000000,                 /* ..._FLATTENED */
          0x000F8C20, 0x00010001, 0, 256,         /* raw shared memory first */
          0x000F8C28, 0x00090009, 1, 4, 32,
          0x000F9828, 0x00010001, 2, 4, 5,        /* FUNCTION_TABLE */
          0x020F3018, 0x000F0000, 2,              /* CB[2][0..15] */
          0x02032018, 0x00070000, 1,              /* TEMPX[1], mask xy */
          0x0000202B, 0xF8000002, 2, 1, 3 } },    /* INDEX_RANGE */
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.type);
      ZarnEmitter *b = ZarnEmit_Create(row.type);
      row.build(b);
      EXPECT_FALSE(ZarnEmit_Refused(b));
      EXPECT_EQ(Body(Finish(b)), row.body);
   }
}


/* Limits a guest's shader reaches: refused, answered, the process goes on. */
TEST_F(EmitTest, GuestLimitsAreRefused)
{
   struct Row {
      const char *name;
      uint32 type;
      std::function<void(ZarnEmitter *)> reach;
   };
   // Each row goes just past one limit. Where the last accepted request matters, the row checks
   // first that nothing was refused up to there. Refused calls that return an operand or an index
   // answer 0, so callers need no error path of their own.
   const Row rows[] = {
      { "33rd input", ZARN_PROGRAM_VERTEX, [](ZarnEmitter *b) {
           for (uint32 i = 0; i < 32; i++) {
              ZarnEmit_DeclareInputRegister(b, i, ZARN_SEMANTIC_GENERIC, i, 1);
           }
           // Widening register 0 takes no new entry, so a full table still accepts it. Only with
           // packing enabled can register 3 hold a second input, and that one would be the 33rd.
           ZarnEmit_DeclareInputRegister(b, 0, ZARN_SEMANTIC_GENERIC, 0, 2);
           EXPECT_FALSE(ZarnEmit_Refused(b));
           ZarnEmit_EnablePackedRegisters(b);
           ZarnEmit_DeclareInputRegisterMode(b, 0, 3, ZARN_SEMANTIC_GENERIC, 3, 2);
        } },
      { "33rd input by semantic", ZARN_PROGRAM_PIXEL, [](ZarnEmitter *b) {
           for (uint32 i = 0; i < 32; i++) {
              ZarnEmit_GetInput(b, ZARN_SEMANTIC_GENERIC, i, 0, 1);
           }
           EXPECT_FALSE(ZarnEmit_Refused(b));
           EXPECT_EQ(ZarnEmit_GetInput(b, ZARN_SEMANTIC_COLOR, 0, 0, 1).index0, 0u);
        } },
      { "input register 32", ZARN_PROGRAM_VERTEX, [](ZarnEmitter *b) {
           EXPECT_EQ(ZarnEmit_DeclareInputRegister(b, 32, ZARN_SEMANTIC_GENERIC, 0, 1).index0,
                     0u);
        } },
      { "input at register 40", ZARN_PROGRAM_PIXEL, [](ZarnEmitter *b) {
           ZarnEmit_GetInput(b, ZARN_SEMANTIC_COLOR, 0, 0, 1);
           ZarnEmit_DeclareInputAt(b, ZARN_SEMANTIC_GENERIC, 0, 40, 0, 1);
        } },
      { "two semantic indices", ZARN_PROGRAM_VERTEX, [](ZarnEmitter *b) {
           ZarnEmit_DeclareInputRegister(b, 2, ZARN_SEMANTIC_GENERIC, 0, 1);
           // The masks 0x1 and 0x2 do not overlap. It is the second semantic index on one register
           // that is refused, as packing has not been enabled.
           ZarnEmit_DeclareInputRegister(b, 2, ZARN_SEMANTIC_GENERIC, 1, 2);
        } },
      { "packed input overlap", ZARN_PROGRAM_VERTEX, [](ZarnEmitter *b) {
           ZarnEmit_EnablePackedRegisters(b);
           ZarnEmit_DeclareInputRegisterMode(b, 0, 2, ZARN_SEMANTIC_GENERIC, 0, 0x3);
           ZarnEmit_DeclareInputRegisterMode(b, 0, 2, ZARN_SEMANTIC_GENERIC, 1, 0xC);
           EXPECT_FALSE(ZarnEmit_Refused(b));
           // The first two inputs share register 2 with masks 0x3 and 0xC. Mask 0x4 then claims a
           // component the second already owns.
           ZarnEmit_DeclareInputRegisterMode(b, 0, 2, ZARN_SEMANTIC_GENERIC, 2, 0x4);
        } },
      { "129th output", ZARN_PROGRAM_VERTEX, [](ZarnEmitter *b) {
           for (uint32 i = 0; i < 129; i++) {
              ZarnEmit_GetOutput(b, ZARN_SEMANTIC_GENERIC, i, 1);
           }
        } },
      { "output register 32", ZARN_PROGRAM_GEOMETRY, [](ZarnEmitter *b) {
           ZarnEmit_DeclareOutputRegister(b, ZARN_SEMANTIC_GENERIC, 0, 32, 1);
        } },
      { "packed hull output overlap", ZARN_PROGRAM_HULL, [](ZarnEmitter *b) {
           ZarnEmit_EnablePackedRegisters(b);
           ZarnEmit_DeclareOutputRegister(b, ZARN_SEMANTIC_GENERIC, 0, 1, 0x3);
           ZarnEmit_DeclareOutputRegister(b, ZARN_SEMANTIC_GENERIC, 1, 1, 0x4);
           EXPECT_FALSE(ZarnEmit_Refused(b));
           ZarnEmit_DeclareOutputRegister(b, ZARN_SEMANTIC_GENERIC, 2, 1, 0x2);
        } },
      { "129th control point", ZARN_PROGRAM_HULL, [](ZarnEmitter *b) {
           ZarnEmit_EnablePackedRegisters(b);
           for (uint32 i = 0; i < 129; i++) {
              // Four one-component points per register put the first 128 into registers 0 to 31.
              // The count is then what runs out, well before register 128 is reached.
              ZarnEmit_DeclareInputControlPoint(b, 3, i / 4, 1u << (i % 4));
           }
        } },
      { "control point 128", ZARN_PROGRAM_HULL, [](ZarnEmitter *b) {
           ZarnEmit_DeclareOutputControlPoint(b, 3, 128, 1);
        } },
      { "129th patch constant", ZARN_PROGRAM_DOMAIN, [](ZarnEmitter *b) {
           for (uint32 i = 0; i < 129; i++) {
              ZarnEmit_DeclarePatchConstantRegister(b, i, 1);
           }
        } },
      { "patch constant overlap", ZARN_PROGRAM_HULL, [](ZarnEmitter *b) {
           ZarnEmit_DeclarePatchConstantRegister(b, 0, 0x3);
           ZarnEmit_DeclarePatchConstantRegister(b, 0, 0x2);
        } },
      { "CB slot 15", ZARN_PROGRAM_PIXEL, [](ZarnEmitter *b) {
           ZarnEmit_DeclareConstantBuffer(b, 15, 4);
        } },
      { "temporary 16384", ZARN_PROGRAM_PIXEL, [](ZarnEmitter *b) {
           /* A source operand holds a signed 15-bit index. */
           EXPECT_EQ(ZarnEmit_AllocTemps(b, 16383), 0u);
           EXPECT_EQ(ZarnEmit_AllocTemps(b, 1), 16383u);
           EXPECT_FALSE(ZarnEmit_Refused(b));
           EXPECT_EQ(ZarnEmit_AllocTemps(b, 1), 0u);
        } },
      { "a run past 16383", ZARN_PROGRAM_PIXEL, [](ZarnEmitter *b) {
           EXPECT_EQ(ZarnEmit_AllocTemps(b, 16000), 0u);
           // The huge count guards the range check against wrapping: 16000 + 0xFFFFFFFF is 15999
           // in 32 bits, which would look like it fits.
           EXPECT_EQ(ZarnEmit_AllocTemps(b, 0xFFFFFFFFu), 0u);
        } },
      { "TEMPX 4096", ZARN_PROGRAM_PIXEL, [](ZarnEmitter *b) {
           ZarnEmit_DeclareIndexableTemp(b, 4096, 4, 0xF);
        } },
      { "ICB of 4100 words", ZARN_PROGRAM_PIXEL, [](ZarnEmitter *b) {
           std::vector<uint32> words(4100);
           ZarnEmit_SetImmediateConstantBuffer(b, words.data(), 4100);
        } },
      { "4097th immediate", ZARN_PROGRAM_PIXEL, [](ZarnEmitter *b) {
           for (uint32 i = 0; i < 4096; i++) {
              // Doubles are never shared between requests, so each call is sure to take a new
              // entry.
              ZarnEmit_ImmDouble(b, i, 0);
           }
           EXPECT_FALSE(ZarnEmit_Refused(b));
           EXPECT_EQ(ZarnEmit_ImmDouble(b, 1, 1).index0, 0u);
        } },
      { "17th index range", ZARN_PROGRAM_GEOMETRY, [](ZarnEmitter *b) {
           for (uint32 i = 0; i < 17; i++) {
              ZarnEmit_AddIndexRange(b, ZARN_FILE_IN, 0xF, i, 1);
           }
        } },
      { "shared memory 8192", ZARN_PROGRAM_COMPUTE, [](ZarnEmitter *b) {
           ZarnEmit_DeclareRawTGSM(b, 8192, 4);
        } },
      { "table of 125 bodies", ZARN_PROGRAM_PIXEL, [](ZarnEmitter *b) {
           std::vector<uint32> bodies(125);
           // A table takes its bodies plus three words, as the compute row above shows with five
           // words for two bodies. With 125 that is 128, and the length field between bit 3 and
           // the file at bit 10 ends at 127.
           ZarnEmit_DeclareFunctionTable(b, 0, 125, bodies.data());
        } },
      { "stream 4", ZARN_PROGRAM_GEOMETRY, [](ZarnEmitter *b) {
           ZarnEmit_SetGSOutputPrimitive(b, 0, 4);
        } },
   };
   LogCapture log;
   // The checks below count log lines, so the test stops here if the capture cannot be attached.
   ASSERT_TRUE(log.AttachAlone());
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      // The capture is shared by all rows, so each row compares against the count it started with.
      size_t before = log.Matching("ZarnEmit: ").size();
      ZarnEmitter *b = ZarnEmit_Create(row.type);
      row.reach(b);
      EXPECT_TRUE(ZarnEmit_Refused(b));
      /* More refusals log nothing more; the program still finishes. */
      ZarnEmit_DeclareConstantBuffer(b, 99, 1);
      End(b);
      Words w = Finish(b);
      EXPECT_EQ(w.size(), (w[0] >> 8) + 2);
      EXPECT_EQ(log.Matching("ZarnEmit: ").size(), before + 1);
   }
}


// Misuse by the calling code ends the process, in contrast to limits that a shader can reach,
// which are refused. The "threadsafe" style runs each death test in a freshly started process that
// repeats this test from its beginning.
TEST_F(EmitTest, ProducerFaultsEndTheProcess)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_PIXEL);
   EXPECT_DEATH(ZarnEmit_FreeTemp(b, Operand(ZARN_FILE_TEMP, 1, uint32(-1))), kVerifyDecl);
   EXPECT_DEATH(ZarnEmit_SpecialOutputOperand(b, ZARN_FILE_OUT), kNotReachedDecl);
   // Constant type 3 is not known to the builder; types 1 and 2 name the boolean and integer
   // files.
   EXPECT_DEATH(ZarnEmit_VSConstOperand(b, 3, 0), kNotReachedDecl);
   float five[5] = {};
   EXPECT_DEATH(ZarnEmit_ImmFloat(b, five, 5), kVerifyDecl);
   // An unknown program type passes ZarnEmit_Create and is noticed only when the declarations are
   // written.
   ZarnEmitter *bad = ZarnEmit_Create(6);
   EXPECT_DEATH(Finish(bad), kNotReachedDecl);
   // The failing Finish ran in the child process, so the emitter here is untouched and still has
   // to be destroyed.
   ZarnEmit_Destroy(bad);
   ZarnEmit_Destroy(b);
}


// State references get consecutive slots in the scratch constant file, and repeating a reference
// returns its slot. The two uses of the fog color therefore leave a count of 4.
TEST_F(EmitTest, StateReferencesAndGuestConstants)
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_VERTEX);
   ZarnOperand fog = ZarnEmit_StateRefDerived(b, DERIVED_FOG_COLOR);
   ZarnOperand row = ZarnEmit_StateRefMatrix(b, MATRIX_WVP, 2);
   EXPECT_EQ(ZarnEmit_StateRefDerived(b, DERIVED_FOG_COLOR).index0, fog.index0);
   EXPECT_EQ(ZarnEmit_StateRefLight(b, LIGHT_DIFFUSE, 1).index0, 2u);
   EXPECT_EQ(ZarnEmit_StateRefCombiner(b, COMBINER_COLORKEY, 3).index0, 3u);
   EXPECT_EQ(ZARN_OPERAND_FILE(row.file), ZARN_FILE_CONSTSCRATCH);
   EXPECT_EQ(row.index0, 1u);
   EXPECT_EQ(ZARN_OPERAND_FILE(ZarnEmit_VSConstOperand(b, 1, 3).file), ZARN_FILE_CONSTBOOL);
   EXPECT_EQ(ZARN_OPERAND_FILE(ZarnEmit_PSConstOperand(b, 2, 4).file), ZARN_FILE_CONSTINT);
   ZarnEmit_MarkVSConstRange(b, 10, 3);
   // A count of 0 still marks one register, which gives the range 20..20 and the float maximum of
   // 20.
   ZarnEmit_MarkVSConstRange(b, 20, 0);
   float value[4] = { 1, 2, 3, 4 };
   ZarnEmit_DefineFloatConst(b, 7, value);
   // Register 300 is dropped, so one definition remains. The definition of register 7 does not
   // widen the used range either: its minimum stays 10.
   ZarnEmit_DefineFloatConst(b, 300, value);

   ZarnCompiledProgram prog;
   ZarnEmit_Finish(b, &prog, nullptr, nullptr);
   // The emitter is destroyed before the references are read, so the program must own the defined
   // constants by now. That is also why they need a StateRef_Free of their own.
   ZarnEmit_Destroy(b);
   const StateRefBlock &refs = prog.stateRefs;
   EXPECT_EQ(refs.count, 4u);
   EXPECT_EQ(refs.floatMin, 10u);
   EXPECT_EQ(refs.floatMax, 20u);
   EXPECT_EQ(refs.boolMax, 3u);
   EXPECT_EQ(refs.intMax, 4u);
   ASSERT_NE(refs.definedConsts, nullptr) << "moved into the program";
   EXPECT_EQ(refs.definedCount, 1u);
   EXPECT_EQ(refs.definedConsts[0].reg, 7u);
   // Copied out because the program's words are freed next, while the tokens are still to be
   // walked.
   Words w(prog.words, prog.words + (prog.words[0] >> 8) + 2);
   ZarnEmit_FreeProgram(prog.words);
   StateRef_Free(&prog.stateRefs);

   std::vector<std::pair<uint32, uint32>> decls;
   for (const ZarnIterator &t : Tokens(w)) {
      // No instruction was written, so each token here is a declaration and reading its dcl part
      // is valid.
      decls.push_back({ ZARN_DCL_FILE(t.token), t.u.dcl.range });
   }
   // The integer range comes before the boolean one although the boolean constant was requested
   // first.
   const std::vector<std::pair<uint32, uint32>> expect = {
      { ZARN_FILE_CONST, ZARN_DCL_RANGE(10, 12) }, { ZARN_FILE_CONST, ZARN_DCL_RANGE(20, 20) },
      { ZARN_FILE_CONSTSCRATCH, ZARN_DCL_RANGE(0, 3) },
      { ZARN_FILE_CONSTINT, ZARN_DCL_RANGE(4, 4) }, { ZARN_FILE_CONSTBOOL, ZARN_DCL_RANGE(3, 3) },
   };
   EXPECT_EQ(decls, expect);
}

} // namespace
