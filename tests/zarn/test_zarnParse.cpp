/*
 * test_zarnParse.cpp --
 *
 *    The iterator over programs the builder wrote, operand by operand and
 *    declaration by declaration, over hostile streams that must not make
 *    it read past their end, and the opcode table with its accessors.
 */

#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "zarnTestUtil.h"

namespace {

using ParseTest = ZarnTest;

/* The encoded fields of an operand, however it was reached. */
struct Fields {
   // The names follow the operand encoding, but what an operand lacks stays 0: a destination has
   // no swizzle or modifiers, a source has no mask, and an index that is not relative has zeros in
   // its four rel fields.
   uint32 file, mask, swizzle, modifiers, indices, index0;
   uint32 rel0, rel0Index, rel0Outer, rel0Count;
   uint32 index1, rel1, rel1Index, rel1Outer, rel1Count;

   // Memberwise comparison takes in a newly added field by itself, whereas the printer below and
   // the positional list in Expected have to be extended by hand.
   bool operator==(const Fields &) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints both sides of a failed comparison
// with it; without it a mismatch would show up as raw bytes.
std::ostream &
operator<<(std::ostream &os, const Fields &f)
{
   return os << "file " << f.file << " mask " << f.mask << " swizzle " << f.swizzle
             << " mods " << f.modifiers << " indices " << f.indices << " [" << f.index0
             << "] rel0 " << f.rel0 << "/" << f.rel0Index << "/" << f.rel0Outer << "/"
             << f.rel0Count << " [" << f.index1 << "] rel1 " << f.rel1 << "/" << f.rel1Index
             << "/" << f.rel1Outer << "/" << f.rel1Count;
}

// Works out from the builder's operand what a decoder must find in the words. The same operand can
// serve as destination and as source, so modifiers is split by role: the low bits are the write
// mask of a destination, the absolute and negate bits belong to a source.
Fields
Expected(const ZarnOperand &op, bool source)
{
   // The flags decide whether the rel fields count at all. Values left in rel0Register or
   // rel0Index without the relative flag are expected to come back as 0.
   bool rel0 = (op.rel0Flags & ZARN_REL_RELATIVE) != 0;
   bool rel1 = (op.rel1Flags & ZARN_REL_RELATIVE) != 0;
   uint32 indices = ZARN_OPERAND_INDEX_COUNT(op.file);
   // The initialisers are positional and must stay in the order of the members of Fields. A source
   // index keeps 15 bits and a destination index 16, and an outer index is expected only with an
   // index count of 2, so rel0Index 7 with a count of 1 gives an outer of 0.
   return { ZARN_OPERAND_FILE(op.file),
            source ? 0u : uint32(op.modifiers & ZARN_MOD_MASK),
            source ? uint32(op.swizzle) : 0u,
            source ? uint32(op.modifiers & (ZARN_MOD_ABSOLUTE | ZARN_MOD_NEGATE)) : 0u,
            indices,
            op.index0 & (source ? 0x7FFFu : 0xFFFFu),
            rel0 ? uint32(op.rel0Register) : 0u, rel0 ? op.rel0Index : 0u,
            rel0 && ZARN_REL_INDEX_COUNT(op.rel0Flags) == 2 ? op.rel0Outer : 0u,
            rel0 ? ZARN_REL_INDEX_COUNT(op.rel0Flags) : 0u,
            indices == 2 ? op.index1 : 0u,
            rel1 ? uint32(op.rel1Register) : 0u, rel1 ? op.rel1Index : 0u,
            rel1 && ZARN_REL_INDEX_COUNT(op.rel1Flags) == 2 ? op.rel1Outer : 0u,
            rel1 ? ZARN_REL_INDEX_COUNT(op.rel1Flags) : 0u };
}

/* Address registers are given non-zero indices, so their index count shows. */
void
Relative(uint32 word, uint32 outer, uint32 &reg, uint32 &index, uint32 &outerIndex,
         uint32 &count)
{
   // Packs the address register as the builder takes it, with the file in the low bits and the
   // component from bit 6, so that the result compares directly with rel0Register or rel1Register.
   reg = ZARN_REL_FILE(word) | ZARN_REL_COMPONENT(word) << 6;
   index = ZARN_REL_INDEX(word);
   outerIndex = outer >> 16;
   // The count is inferred, since the word has a flag only for the outer index. An address
   // register with index 0 and a count of 1 would come out as 0 here and fail against Expected.
   count = (word & ZARN_REL_OUTER) != 0 ? 2 : index != 0 ? 1 : 0;
   /* The component is written into all four selector fields. */
   EXPECT_EQ((word >> 23) & 0xFF, ZARN_REL_COMPONENT(word) * 0x55u);
}

// Serves both record types because they name their index words alike. The caller passes the two
// flags, as they are tested with different masks in the two tokens. Fields that do not apply are
// left untouched, so f has to arrive zeroed.
template <typename Record>
void
DecodeIndices(const Record &r, bool rel0, bool second, Fields &f)
{
   if (rel0) {
      Relative(r.rel0, r.rel0Outer, f.rel0, f.rel0Index, f.rel0Outer, f.rel0Count);
   }
   // The relative flag of the second index sits in the dim1 word itself, so it is looked at only
   // when the token says that there is a second index.
   if (second) {
      f.index1 = ZARN_DIM1_INDEX(r.dim1);
      if ((r.dim1 & ZARN_DIM1_RELATIVE) != 0) {
         Relative(r.rel1, r.rel1Outer, f.rel1, f.rel1Index, f.rel1Outer, f.rel1Count);
      }
   }
}

// Reads a destination record back into Fields. Swizzle and modifiers are never set, which matches
// the zeros Expected gives for a destination.
Fields
Decoded(const ZarnIterDst &d)
{
   Fields f = {};
   f.file = ZARN_DST_FILE(d.token);
   f.mask = ZARN_DST_MASK(d.token);
   // The cast and the mask keep just the 16 encoded bits, so an index that was sign-extended still
   // compares equal to the builder's unsigned one.
   f.index0 = uint32(ZARN_DST_INDEX(d.token)) & 0xFFFF;
   bool second = (d.token & ZARN_DST_SECOND_INDEX) != 0;
   f.indices = second ? 2 : 1;
   DecodeIndices(d, (d.token & ZARN_DST_RELATIVE) != 0, second, f);
   return f;
}

// The counterpart for a source record, which leaves the mask at 0. Its index is cut to 15 bits, as
// in Expected.
Fields
Decoded(const ZarnIterSrc &s)
{
   Fields f = {};
   f.file = ZARN_SRC_FILE(s.token);
   f.swizzle = ZARN_SRC_SWIZZLE(s.token);
   // The two modifiers live in different words: absolute in the first token, negate in the second.
   // This is also why even the shortest source takes two words.
   f.modifiers = ((s.token & ZARN_SRC_ABSOLUTE) != 0 ? ZARN_MOD_ABSOLUTE : 0) |
                 ((s.token1 & ZARN_SRC1_NEGATE) != 0 ? ZARN_MOD_NEGATE : 0);
   f.index0 = uint32(ZARN_SRC_INDEX(s.token)) & 0x7FFF;
   bool second = (s.token & ZARN_SRC_SECOND_INDEX) != 0;
   f.indices = second ? 2 : 1;
   DecodeIndices(s, (s.token & ZARN_SRC_RELATIVE) != 0, second, f);
   return f;
}


/* Operands of every size: a destination takes 1-6 words, a source 2-7. */
std::vector<ZarnOperand>
OperandsOfEverySize()
{
   // One operand is extended step by step and copied into the vector after each step, so every
   // entry is one word longer than the one before. The order matters to the callers, which derive
   // lengths from the position in the vector.
   std::vector<ZarnOperand> ops;
   ZarnOperand op = Operand(ZARN_FILE_CB, 1, 0x1234);
   op.swizzle = ZARN_SWIZZLE(3, 2, 1, 0);
   // The 0x5 is a write mask that shows only when the operand is a destination, while the negate
   // and absolute bits show only when it is a source.
   op.modifiers = 0x5 | ZARN_MOD_NEGATE | ZARN_MOD_ABSOLUTE;
   ops.push_back(op);                                        /* 1 / 2 words */
   op.rel0Register = ZARN_FILE_TEMP | 2 << 6;
   op.rel0Flags = ZARN_REL_RELATIVE | ZARN_REL_INDICES(1);
   op.rel0Index = 7;
   ops.push_back(op);                                        /* 2 / 3 */
   op.rel0Register = ZARN_FILE_TEMPX | 3 << 6;
   op.rel0Flags = ZARN_REL_RELATIVE | ZARN_REL_INDICES(2);
   op.rel0Outer = 0xBEEF;
   ops.push_back(op);                                        /* 3 / 4 */
   // The index count shares the file field with the file number, so going from one index to two
   // means rewriting file as well as setting index1.
   op.file = ZARN_FILE_CB | ZARN_OPERAND_INDICES(2);
   op.index1 = 0xFFFF;
   ops.push_back(op);                                        /* 4 / 5 */
   op.rel1Register = ZARN_FILE_TEMP | 1 << 6;
   op.rel1Flags = ZARN_REL_RELATIVE | ZARN_REL_INDICES(1);
   op.rel1Index = 0x7FFF;
   ops.push_back(op);                                        /* 5 / 6 */
   // Only the register, the flags and the outer index change here; rel1Index keeps the 0x7FFF of
   // the previous step.
   op.rel1Register = ZARN_FILE_TEMPX;
   op.rel1Flags = ZARN_REL_RELATIVE | ZARN_REL_INDICES(2);
   op.rel1Outer = 1;
   ops.push_back(op);                                        /* 6 / 7 */
   return ops;
}


TEST_F(ParseTest, OperandsOfEverySizeDecodeToTheirFields)
{
   std::vector<ZarnOperand> ops = OperandsOfEverySize();
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_PIXEL);
   for (const ZarnOperand &op : ops) {
      // Each operand is written once as destination and once as source in the same MOV, so one
      // instruction covers both encodings of it.
      ZarnEmit_Instruction(b, ZARN_OP_MOV, 1, &op, 1, &op, kNoExt);
   }
   /* Two destinations and five sources: the largest records. */
   ZarnOperand five[5] = { ops[5], ops[4], ops[3], ops[2], ops[1] };
   // The sizes descend or jump on purpose within one instruction: 6 and 1 words of destinations,
   // then 7, 6, 5, 4 and 3 words of sources. A wrong length for one operand would shift all those
   // after it.
   ZarnOperand two[2] = { ops[5], ops[0] };
   ZarnEmit_Instruction(b, ZARN_OP_SWAPC, 2, two, 5, five, kNoExt);
   Words w = Finish(b);

   std::vector<ZarnIterator> tokens = Tokens(w);
   // This has to be fatal, because the loop below indexes tokens by position. The extra one is the
   // SWAPC.
   ASSERT_EQ(tokens.size(), ops.size() + 1);
   for (size_t i = 0; i < ops.size(); i++) {
      SCOPED_TRACE(i);
      const ZarnIterator &t = tokens[i];
      // One word for the instruction token, i + 1 for the destination and i + 2 for the source.
      // The first MOV is thus 4 words long and the last, with i = 5, is 14.
      EXPECT_EQ(ZARN_INST_LENGTH(t.token), 1 + (i + 1) + (i + 2));
      EXPECT_EQ(Decoded(t.u.inst.dst[0]), Expected(ops[i], false));
      EXPECT_EQ(Decoded(t.u.inst.src[0]), Expected(ops[i], true));
      EXPECT_EQ(t.u.inst.dst[1].token, 0u) << "words a token lacks read as 0";
   }
   const ZarnIterInst &big = tokens.back().u.inst;
   // The sum is 33 words, one term for the token and one for each operand in stream order.
   EXPECT_EQ(ZARN_INST_LENGTH(tokens.back().token), 1u + 6 + 1 + 7 + 6 + 5 + 4 + 3);
   for (uint32 i = 0; i < 2; i++) {
      EXPECT_EQ(Decoded(big.dst[i]), Expected(two[i], false)) << i;
   }
   for (uint32 i = 0; i < 5; i++) {
      EXPECT_EQ(Decoded(big.src[i]), Expected(five[i], true)) << i;
   }
}


TEST_F(ParseTest, DeclarationsDecode)
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_COMPUTE);
   ZarnEmit_SetThreadGroupCount(b, 8, 4, 1);
   ZarnEmit_DeclareStructuredTGSM(b, 3, 16, 64);
   ZarnEmit_DeclareFunctionBody(b, 7);
   // The table lists bodies 8 and 9 although just body 7 is declared, so this also covers a table
   // whose entries have no declaration of their own.
   uint32 bodies[3] = { 7, 8, 9 };
   ZarnEmit_DeclareFunctionTable(b, 2, 3, bodies);
   uint32 tables[2] = { 2, 5 };
   // After the dynamic flag and the number 4 come the first size 6, the table count 2 and the
   // second size 3. The values differ so that swapped fields would show in the checks below.
   ZarnEmit_DeclareInterface(b, 1, 4, 6, 2, 3, tables);
   ZarnEmit_DeclareIndexableTemp(b, 0, 4, 0xF);
   ZarnEmit_DeclareStructuredResource(b, 1, 20);
   uint32 icb[4] = { 9, 8, 7, 6 };
   ZarnEmit_SetImmediateConstantBuffer(b, icb, 4);
   ZarnOperand dst = Operand(ZARN_FILE_TEMPX, 2, 1);
   ZarnOperand src = Operand(ZARN_FILE_RES, 1, 1);
   ZarnInstructionExt ext = {};
   // A negative offset shows how it is packed: -8 is 8 in four bits, and as the second offset it
   // lands in the second nibble, giving the 0x080 expected below.
   ext.texelOffsets[1] = -8;
   ext.hasDimension = 1;
   ext.dimension = ZARN_DIM_STRUCTURED_BUFFER;
   ext.hasReturnTypes = 1;
   ext.returnTypes = 0x5555;
   ZarnEmit_Instruction(b, ZARN_OP_LD_STRUCTURED, 1, &dst, 1, &src, ext);
   // CAL is put together by hand so that a label word can be written between Begin and End. The
   // label has a bit above the low 24, and the iterator is expected to drop it: 0x1ABCDEF reads
   // back as 0xABCDEF.
   uint32 call = ZarnEmit_BeginInstruction(b, ZARN_OP_CAL, FALSE, FALSE, 0, 0, kNoExt);
   ZarnEmitLabelWord(b, call, 0x1ABCDEF);
   ZarnEmit_EndInstruction(b, call);
   Words w = Finish(b);

   ZarnIterator it;
   ASSERT_TRUE(ZarnParse_Begin(&it, w.data()));
   EXPECT_EQ(ZarnParse_GetProgramType(&it), ZARN_PROGRAM_COMPUTE);
   EXPECT_EQ(ZarnParse_EndPosition(&it), w.size());
   // The checks below run only for tokens that turn up. Recording each one and comparing the list
   // at the end is what catches a token that was skipped, repeated or moved.
   std::vector<std::string> seen;
   while (!ZarnParse_Done(&it)) {
      ZarnParse_Next(&it);
      uint32 kind = ZARN_TOKEN_KIND(it.token);
      // Bound before the kind is known, but read only in the declaration branch, where these
      // fields are the ones filled in.
      const ZarnIterDcl &d = it.u.dcl;
      if (kind == ZARN_TOKEN_PROPERTY) {
         EXPECT_EQ(ZARN_PROPERTY_ID(it.token), ZARN_PROPERTY_THREAD_GROUP_COUNT);
         EXPECT_EQ(it.u.property.values[0], 8u);
         EXPECT_EQ(it.u.property.values[2], 1u);
         // The thread group count has three values, so the fourth slot must read as 0 and not hold
         // something left over.
         EXPECT_EQ(it.u.property.values[3], 0u);
         seen.push_back("PROPERTY");
      } else if (kind == ZARN_TOKEN_IMM) {
         EXPECT_EQ(ZARN_IMM_TYPE(it.token), ZARN_IMM_ARRAY32);
         // Fatal, since the next line reads four words through the pointer and must not do so with
         // a smaller count.
         ASSERT_EQ(it.u.imm.count, 4u);
         EXPECT_EQ(Words(it.u.imm.values, it.u.imm.values + 4), Words(icb, icb + 4));
         seen.push_back("IMM");
      } else if (kind == ZARN_TOKEN_INSTRUCTION) {
         const ZarnIterInst &inst = it.u.inst;
         if (ZARN_INST_OPCODE(it.token) == ZARN_OP_CAL) {
            EXPECT_EQ(inst.label, 0xABCDEFu);
            seen.push_back("CAL");
         } else {
            EXPECT_EQ(inst.texelOffsets, 0x080u);
            EXPECT_EQ(inst.resourceDim, 12u);
            EXPECT_EQ(inst.returnTypes, 0x5555u);
            EXPECT_EQ(inst.flags, 0u);
            EXPECT_EQ(ZARN_DST_INDEX(inst.dst[0].token), 1);
            EXPECT_EQ(ZARN_DIM1_INDEX(inst.dst[0].dim1), 0u);
            // The whole word is compared here: file 9 in the low bits and register 1 from bit 8
            // make up the 0x109.
            EXPECT_EQ(inst.src[0].token, 0x72000109u);
            seen.push_back("LD_STRUCTURED");
         }
      } else {
         ASSERT_EQ(kind, ZARN_TOKEN_DCL);
         switch (ZARN_DCL_FILE(it.token)) {
         case ZARN_FILE_THREAD_GROUP_SHARED_MEMORY:
            EXPECT_EQ(d.tgsmKind, ZARN_TGSM_STRUCTURED);
            EXPECT_EQ(d.value0, 16u);
            EXPECT_EQ(d.value1, 64u);
            break;
         case ZARN_FILE_FUNCTION_BODY:
            EXPECT_EQ(d.range, ZARN_DCL_RANGE(7, 7));
            break;
         case ZARN_FILE_FUNCTION_TABLE:
            ASSERT_EQ(d.value0, 3u);
            EXPECT_EQ(Words(d.list, d.list + 3), Words(bodies, bodies + 3));
            break;
         case ZARN_FILE_INTERFACE:
            // A single interface is declared as a range of one, with its number as both first and
            // last.
            EXPECT_EQ(d.range, ZARN_DCL_RANGE(4, 4));
            EXPECT_EQ(d.interfaceDynamic, 1u);
            EXPECT_EQ(d.interfaceFirstSize, 6u);
            EXPECT_EQ(d.interfaceSecondSize, 3u);
            ASSERT_EQ(d.interfaceTableCount, 2u);
            EXPECT_EQ(Words(d.list, d.list + 2), Words(tables, tables + 2));
            break;
         case ZARN_FILE_TEMPX:
            EXPECT_EQ(d.extra, 0u);
            // Four elements become the inclusive range 0 to 3.
            EXPECT_EQ(d.range, ZARN_DCL_RANGE(0, 3));
            break;
         case ZARN_FILE_RES:
            EXPECT_EQ(d.resource, 0x80555500u);
            EXPECT_EQ(d.value0, 20u);
            break;
         default:
            ADD_FAILURE() << "file " << ZARN_DCL_FILE(it.token);
         }
         seen.push_back("DCL " + std::to_string(ZARN_DCL_FILE(it.token)));
      }
   }
   ZarnParse_End(&it);
   // Stream order is not call order: the immediate constant buffer was set after the structured
   // resource was declared, yet IMM comes before DCL 9.
   const std::vector<std::string> order = {
      "PROPERTY", "DCL 35", "DCL 37", "DCL 38", "DCL 39", "DCL 8", "IMM", "DCL 9",
      "LD_STRUCTURED", "CAL",
   };
   EXPECT_EQ(seen, order);
}


TEST_F(ParseTest, HeaderChecks)
{
   ZarnIterator it;
   // The low byte of the first word is the header length in words, and the words above it count
   // the body. A length of 1 leaves no room for the program type and is refused.
   Words one = { 0x00000001, 0 };
   EXPECT_FALSE(ZarnParse_Begin(&it, one.data()));
   EXPECT_TRUE(ZarnParse_Done(&it)) << "a refused header has nothing to read";
   // Stepping an iterator that is already done yields a malformed token instead of reading on.
   ZarnParse_Next(&it);
   EXPECT_EQ(ZARN_TOKEN_KIND(it.token), ZARN_TOKEN_MALFORMED);

   Words empty = { 0x00000002, 0x00000013 };
   ASSERT_TRUE(ZarnParse_Begin(&it, empty.data()));
   EXPECT_TRUE(ZarnParse_Done(&it));
   // The type word is 0x13 but the type is 3, so bit 4 is not part of it.
   EXPECT_EQ(ZarnParse_GetProgramType(&it), 3u);

   /* A longer header is stepped over; kinds 5-7 step one word. */
   Words longer = { 0x00000304, 1, 0xAA, 0xBB, 0x5, 0xF, 0x1C };
   // 0x304 stands for four header words and three body words, so 1, 0xAA and 0xBB are passed over.
   // The kind is the low three bits: 5 for 0x5, 7 for 0xF and 4, a section, for 0x1C, whose value
   // 3 follows from bit 3.
   std::vector<ZarnIterator> tokens = Tokens(longer);
   ASSERT_EQ(tokens.size(), 3u);
   EXPECT_EQ(tokens[0].token, 5u);
   EXPECT_EQ(tokens[1].token, 0xFu);
   EXPECT_EQ(tokens[2].token, 0x1Cu);
   EXPECT_EQ(ZARN_SECTION_VALUE(tokens[2].token), ZARN_SECTION_HS_FORK_PHASE);
}


/*
 * Streams no builder writes. Each is copied into an allocation of
 * exactly its size, so that a read past the end shows under the address
 * sanitiser; each must end in one malformed token at the end.
 */
TEST_F(ParseTest, HostileStreamsStayInsideTheBody)
{
   struct Row {
      const char *name;
      Words body;
      size_t before;         /* sound tokens ahead of the malformed one */
   };
   // The first two rows ask for more operands than the two destinations and five sources a record
   // can hold; the others end before the words their tokens call for. Rows that start with 0x1C
   // put a sound section token first, to show that it is still delivered before the failure.
   const Row rows[] = {
      { "three destinations", { 0x00F0002A | 3u << 20, 4, 4, 4 }, 0 },
      { "fifteen sources", { 0x0000002A | 15u << 22, 4, 0 }, 0 },
      { "function table past the end", { 0x000F9828, 0, 200, 1 }, 0 },
      { "interface past the end", { 0x00009C30, 0, 0, 0, 9, 0, 1, 2 }, 0 },
      { "shared memory of kind 2", { 0x00008C20, 0, 2, 0 }, 0 },
      { "IMM past the end", { 0x1C, 0x00000029, 1, 2 }, 1 },
      { "IMM of length 0", { 0x00000001 }, 0 },
      { "PROPERTY past the end", { 0x0000202B, 1 }, 0 },
      { "operand word missing", { 0x0050002A, 0x000003C4 }, 0 },
      { "relative word missing", { 0x0050002A, 0x000003C4, 0x72000444, 0 }, 0 },
      { "outer word missing", { 0x0050002A, 0x000003C4, 0x72000444, 0, 0x84 }, 0 },
      { "second index missing", { 0x0010001A, 0x00000BC4 }, 0 },
      { "UAV words missing", { 0x000F6420, 0, 0 }, 0 },
      { "DCL range missing", { 0x1C, 0x000F1010 }, 1 },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      size_t n = row.body.size() + 2;
      std::unique_ptr<uint32[]> words(new uint32[n]);
      // Header length 2 in the low byte, body length above it: a body of four words gives 0x402.
      // The header itself is sound, so Begin accepts every row and the fault is met only in Next.
      words[0] = 2 | uint32(row.body.size()) << 8;
      words[1] = ZARN_PROGRAM_COMPUTE;
      std::copy(row.body.begin(), row.body.end(), words.get() + 2);
      ZarnIterator it;
      ASSERT_TRUE(ZarnParse_Begin(&it, words.get()));
      size_t sound = 0;
      // A token takes at least one word, so n steps are more than enough. The guard keeps an
      // iterator that fails to advance from hanging the test.
      for (size_t guard = 0; !ZarnParse_Done(&it) && guard < n; guard++) {
         ZarnParse_Next(&it);
         if (ZARN_TOKEN_KIND(it.token) == ZARN_TOKEN_MALFORMED) {
            break;
         }
         sound++;
      }
      // Compares the whole token, not just its kind, and also fails if the loop ran out without
      // meeting a malformed token.
      EXPECT_EQ(it.token, ZARN_TOKEN_MALFORMED);
      EXPECT_EQ(sound, row.before);
      EXPECT_TRUE(ZarnParse_Done(&it));
      // The position jumps to the end of the stream, which is what lets an ordinary loop on Done
      // terminate after a broken token.
      EXPECT_EQ(it.position, n);
      EXPECT_EQ(it.u.inst.label, 0u) << "nothing of the broken token is left";
   }
}


TEST_F(ParseTest, OpcodeTable)
{
   // 174 is the last opcode in the table. The second call takes the largest value an opcode can
   // have, to show that the bound holds for it too.
   EXPECT_EQ(ZarnParse_GetOpcodeInfo(175), nullptr);
   EXPECT_EQ(ZarnParse_GetOpcodeInfo(0xFFFFFFFF), nullptr);
   uint32 flagsSeen = 0;
   std::set<std::string> names;
   for (uint32 op = 0; op < ZARN_OPCODE_COUNT; op++) {
      const ZarnOpcodeInfo *info = ZarnParse_GetOpcodeInfo(op);
      ASSERT_NE(info, nullptr);
      // The table is indexed by opcode, so each row must sit at its own number; a row left out or
      // entered twice would shift the rest.
      EXPECT_EQ(info->opcode, op);
      EXPECT_EQ(info->zero0 | info->zero1, 0u);
      // These limits tie the table to the fixed dst and src arrays of the iterator's record, which
      // must hold the operands of any opcode.
      EXPECT_LE(ZARN_OPINFO_DST_COUNT(info->flags), ZARN_ITER_MAX_DSTS);
      EXPECT_LE(ZARN_OPINFO_SRC_COUNT(info->flags), ZARN_ITER_MAX_SRCS);
      EXPECT_LE(ZarnParse_GetDataClass(op), uint32(ZARN_DATA_DOUBLE));
      names.insert(info->name);
      flagsSeen |= info->flags;
   }
   // Names that were used twice would collapse in the set and make it smaller than the table.
   EXPECT_EQ(names.size(), ZARN_OPCODE_COUNT);
   // The flags of all rows were ORed together, so this one check shows that no row sets bit 6, bit
   // 9 or anything above bit 11.
   EXPECT_EQ(flagsSeen & ~0xDBFu, 0u);

   struct Row {
      uint32 op;
      const char *name;
      uint32 flags;
      uint32 dataClass;
      int before, after;
   };
   // In flags the destination count is in the lowest bits and the source count starts at bit 3:
   // 0x1a is 2 + 3 * 8, two destinations and three sources, and 0x29 is one and five. Bit 8 is the
   // indent step before an opcode and bit 10 the one after, so ELSE has both, IF only the latter
   // and ENDLOOP only the former.
   const Row rows[] = {
      { ZARN_OP_MOV, "MOV", 0x9, ZARN_DATA_UNTYPED, 0, 0 },
      { ZARN_OP_IF, "IF", 0x488, ZARN_DATA_IF, 0, 1 },
      { ZARN_OP_ELSE, "ELSE", 0x580, ZARN_DATA_NONE, 1, 1 },
      { ZARN_OP_ENDLOOP, "ENDLOOP", 0x180, ZARN_DATA_NONE, 1, 0 },
      { ZARN_OP_CASE, "CASE", 0x508, ZARN_DATA_UINT, 1, 1 },
      { ZARN_OP_INTERFACE_CALL, "INTERFACE_CALL", 0x10, ZARN_DATA_INTERFACE_CALL, 0, 0 },
      { ZARN_OP_F16TOF32, "F16TOF32", 0x9, ZARN_DATA_F16TOF32, 0, 0 },
      { ZARN_OP_IMM_ATOMIC_CMP_EXCH, "IMM_ATOMIC_CMP_EXCH", 0x1a, ZARN_DATA_UINT, 0, 0 },
      { ZARN_OP_SAMPLE_D, "SAMPLE_D", 0x29, ZARN_DATA_FLOAT, 0, 0 },
      { ZARN_OP_ITOD, "ITOD", 0x9, ZARN_DATA_SINT, 0, 0 },
      { ZARN_OP_DFRC, "DFRC", 0x9, ZARN_DATA_DOUBLE, 0, 0 },
   };
   for (const Row &row : rows) {
      const ZarnOpcodeInfo *info = ZarnParse_GetOpcodeInfo(row.op);
      EXPECT_STREQ(info->name, row.name);
      EXPECT_EQ(info->flags, row.flags) << row.name;
      EXPECT_EQ(ZarnParse_GetDataClass(row.op), row.dataClass) << row.name;
      EXPECT_EQ(ZARN_OPINFO_INDENT_BEFORE(info->flags), row.before) << row.name;
      EXPECT_EQ(ZARN_OPINFO_INDENT_AFTER(info->flags), row.after) << row.name;
   }
   EXPECT_EQ(ZarnParse_GetDataClass(175), uint32(ZARN_DATA_NONE));

   std::set<uint32> doubles, results;
   // Runs past the end of the table to show that both predicates are false for numbers that are no
   // opcode.
   for (uint32 op = 0; op < 300; op++) {
      if (ZarnParse_IsDoubleOp(op)) {
         doubles.insert(op);
      }
      if (ZarnParse_HasDoubleResult(op)) {
         results.insert(op);
      }
   }
   const std::set<uint32> expectDoubles = { 150, 151, 152, 153, 154, 155, 156, 157, 158, 159,
                                            160, 161, 165, 166, 167, 168, 169, 170, 171, 173,
                                            174 };
   // A subset of the set above: 154 to 157, 160, 168 and 169 count as double operations but have
   // no double result.
   const std::set<uint32> expectResults = { 150, 151, 152, 153, 158, 159, 161, 165, 166, 167,
                                            170, 171, 173, 174 };
   EXPECT_EQ(doubles, expectDoubles);
   EXPECT_EQ(results, expectResults);
}


TEST_F(ParseTest, DeclUsageToSemantic)
{
   struct Row {
      uint32 usage, index, semantic, semanticIndex;
   };
   // Most usages pass their index through, but PSIZE turns 3 into 0, and usage 9 becomes POSITION
   // with index 0 whatever was given, here 5.
   const Row rows[] = {
      { 0, 1, ZARN_SEMANTIC_POSITION, 1 },     { 1, 2, ZARN_SEMANTIC_BLENDWEIGHT, 2 },
      { 2, 0, ZARN_SEMANTIC_BLENDINDICES, 0 }, { 3, 1, ZARN_SEMANTIC_NORMAL, 1 },
      { 4, 3, ZARN_SEMANTIC_PSIZE, 0 },        { 5, 3, ZARN_SEMANTIC_GENERIC, 3 },
      { 6, 0, ZARN_SEMANTIC_TANGENT, 0 },      { 7, 0, ZARN_SEMANTIC_BINORMAL, 0 },
      { 8, 0, ZARN_SEMANTIC_TESSFACTOR, 0 },   { 9, 5, ZARN_SEMANTIC_POSITION, 0 },
      { 10, 1, ZARN_SEMANTIC_COLOR, 1 },       { 11, 0, ZARN_SEMANTIC_FOG, 0 },
      { 12, 0, ZARN_SEMANTIC_DEPTH, 0 },       { 13, 2, ZARN_SEMANTIC_SAMPLE, 2 },
   };
   for (const Row &row : rows) {
      // 99 is not an expected value in any row, so an output that was never written shows up.
      uint32 semantic = 99, index = 99;
      EXPECT_TRUE(ZarnScan_DeclUsageToSemantic(row.usage, row.index, &semantic, &index));
      EXPECT_EQ(semantic, row.semantic) << row.usage;
      EXPECT_EQ(index, row.semanticIndex) << row.usage;
   }
   uint32 semantic = 99, index = 99;
   // 14 is the first usage without a semantic. The refusal must leave the caller's variable as it
   // was.
   EXPECT_FALSE(ZarnScan_DeclUsageToSemantic(14, 0, &semantic, &index));
   EXPECT_EQ(semantic, 99u);
}

} // namespace
