/*
 * The SM1-3 token walker: its opcode table, the committed fixture programs
 * of every accepted version, and hand-made broken streams.
 */

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <set>
#include <vector>

#include "shaderFixtures.h"
#include "svga3dShaderTokens.h"
#include "svga3dShaderTokensInt.h"

namespace {

// The last token of a complete program. The walker stops with an error when the stream runs out
// before this token, and also when anything follows it.
constexpr uint32 END = 0x0000FFFF;

/* Register type of an operand token: bits 28-30 and 11-12. */
uint32
RegType(uint32 token)
{
   // The type is split in the token: bits 28-30 are its low three bits and bits 11-12 its high
   // two. For 0xF0000800 that gives 7 | (1 << 3) = 15, and for 0xB0001000 it gives 3 | (2 << 3) =
   // 19, the type expected of predicates below.
   return ((token >> 28) & 7) | (((token >> 11) & 3) << 3);
}

TEST(SVGA3dShaderOpcodes, TableAgainstItsCounts)
{
   /* dst and src counts of rows 0-96, one digit per row. */
   const char *dst = "0111111111111111111111111000000011111100000000100000"
                     "000000000000111111111110111110111111111111110";
   const char *src = "0122321122222211123122222122001022311310120002100000"
                     "000000000000000111111110211130111110323114221";
   // These are assertions because the loop indexes both strings by opcode; a string that is too
   // short would be read past its end.
   ASSERT_EQ(strlen(dst), 97u);
   ASSERT_EQ(strlen(src), 97u);

   uint32 blocks[4] = {}, ir175 = 0, ir176 = 0, irSum = 0;
   std::set<uint32> comparisons;
   for (uint32 op = 0; op < 97; op++) {
      SCOPED_TRACE(op);
      /* The lookup hides the invalid rows; the table itself has them all. */
      const SVGA3dShaderOpcodeInfo *row = SVGA3dShader_LookupOpcode(op);
      // Read straight from the table because the lookup returns null for some rows whose counts
      // and fields must be checked too. Where the lookup does answer, it must give a pointer into
      // this same table, not a copy.
      const SVGA3dShaderOpcodeInfo &r = svga3dShaderOpcodeTable[op];
      if (row != nullptr) {
         EXPECT_EQ(row, &r);
      }
      EXPECT_EQ(r.dstCount, (uint32)(dst[op] - '0'));
      EXPECT_EQ(r.srcCount, (uint32)(src[op] - '0'));
      // Rows 49 to 63 exist only to keep the table indexable by opcode. Their opcode field holds
      // nine one bits (511) and their unassigned field seven (0x7F), where a real row repeats its
      // own index and has zero.
      bool unassigned = op >= 49 && op <= 63;
      EXPECT_EQ(r.opcode, unassigned ? 511u : op);
      EXPECT_EQ(r.unassigned, unassigned ? 0x7Fu : 0u);
      EXPECT_EQ(r.reserved, 0u);
      // The IR opcode alone decides validity: the lookup must refuse a row exactly when that field
      // is SVGA3D_SHADER_IR_INVALID.
      EXPECT_EQ(row == nullptr, r.irOpcode == SVGA3D_SHADER_IR_INVALID);
      if (unassigned) {
         EXPECT_STREQ(r.name, "???");
      }
      blocks[r.blockKind]++;
      ir175 += r.irOpcode == SVGA3D_SHADER_IR_NONE;
      ir176 += r.irOpcode == SVGA3D_SHADER_IR_INVALID;
      irSum += r.irOpcode;
      if (r.hasComparison) {
         comparisons.insert(op);
      }
   }
   // The four block counts add up to the 97 rows. The rows below show what they separate: kind 2
   // opens a block (loop, rep, if, ifc), kind 1 closes one, kind 3 is else, and kind 0 is all the
   // rest.
   EXPECT_EQ(blocks[0], 89u);
   EXPECT_EQ(blocks[1], 3u);
   EXPECT_EQ(blocks[2], 4u);
   EXPECT_EQ(blocks[3], 1u);
   EXPECT_EQ(ir175, 51u);
   // The fifteen unassigned rows plus 47, 48 and 75, the same eighteen that the lookup test lists.
   EXPECT_EQ(ir176, 18u);
   // Taking away the 51 and 18 rows counted above leaves 28 with an IR opcode of their own. The
   // sum catches a wrong value in a row that is not spelled out below, though two errors that
   // cancel out would pass.
   EXPECT_EQ(irSum, 12490u);
   EXPECT_EQ(comparisons, (std::set<uint32>{ 41, 45, 94 }));

   const struct {
      uint32 op;
      const char *name;
      uint32 block, ir, kinds;
   } rows[] = {
      { 1, "mov", 0, 0, 0 },          { 14, "exp", 0, 16, 0 },
      { 22, "m3x4", 0, 175, 0 },      { 25, "call", 0, 175, 0x70 },
      { 26, "callnz", 0, 175, 0x270 }, { 27, "loop", 2, 175, 0x340 },
      { 29, "endloop", 1, 175, 0 },   { 30, "label", 0, 175, 0x70 },
      { 34, "sgn", 0, 23, 0 },        { 38, "rep", 2, 175, 0x30 },
      { 40, "if", 2, 28, 0x20 },      { 41, "ifc", 2, 175, 0 },
      { 42, "else", 3, 29, 0 },       { 43, "endif", 1, 30, 0 },
      { 46, "mova", 0, 175, 0x5 },    { 67, "texbem", 0, 175, 0x9 },
      { 74, "texm3x3tex", 0, 175, 0x9 }, { 76, "texm3x3spec", 0, 175, 0x9 },
      { 82, "texreg2rgb", 0, 175, 0x9 }, { 86, "texm3x3", 0, 175, 0x9 },
      { 81, "def", 0, 175, 0 },       { 88, "cmp", 0, 24, 0 },
      { 92, "dsy", 0, 20, 0 },        { 93, "texldd", 0, 175, 0x800 },
      { 94, "setp", 0, 175, 0x1 },    { 95, "texldl", 0, 175, 0x800 },
      { 96, "breakp", 0, 175, 0x10 },
   };
   for (const auto &row : rows) {
      const SVGA3dShaderOpcodeInfo *r = SVGA3dShader_LookupOpcode(row.op);
      // Fatal, because the next checks dereference the row.
      ASSERT_NE(r, nullptr) << row.op;
      EXPECT_STREQ(r->name, row.name);
      EXPECT_EQ(r->blockKind, row.block) << row.name;
      EXPECT_EQ(r->irOpcode, row.ir) << row.name;
      EXPECT_EQ(r->operandKinds, row.kinds) << row.name;
   }
}

TEST(SVGA3dShaderOpcodes, LookupRefusesInvalidRows)
{
   std::set<uint32> invalid = { 47, 48, 75 };
   for (uint32 op = 49; op <= 63; op++) {
      invalid.insert(op);
   }
   // The range goes well past the 97 rows, so the upper bound of the lookup is tested as well as
   // the holes inside the table.
   for (uint32 op = 0; op < 200; op++) {
      bool null = SVGA3dShader_LookupOpcode(op) == nullptr;
      EXPECT_EQ(null, op > 96 || invalid.count(op) == 1) << op;
   }
   EXPECT_EQ(SVGA3dShader_LookupOpcode(0xFFFF), nullptr);
   // All bits set would be -1 in a signed comparison and slip under an upper bound, so this value
   // pins the check as unsigned.
   EXPECT_EQ(SVGA3dShader_LookupOpcode(0xFFFFFFFF), nullptr);
}

TEST(SVGA3dShaderOpcodes, TwoWordsReadAsOneLittleEndianWord)
{
   // Reads the four bytes that follow the name pointer. Bit-field placement is up to the compiler,
   // so the test pins it: destination count at bit 0, source count at 2, block kind at 5, opcode
   // at 7, IR opcode at 23, comparison at 31. For else this gives 0x0E801560. memcpy avoids
   // reading the struct through a pointer of another type.
   auto layout = [](uint32 op) {
      const SVGA3dShaderOpcodeInfo *r = SVGA3dShader_LookupOpcode(op);
      uint32 word;
      memcpy(&word, reinterpret_cast<const char *>(r) + sizeof(const char *), 4);
      return word;
   };
   /* mov: 1 dst, 1 src, opcode 1, MOV (0). */
   EXPECT_EQ(layout(1), 0x1u | (1u << 2) | (1u << 7));
   /* setp: 1 dst, 2 src, opcode 94, no one-to-one opcode, comparison. */
   EXPECT_EQ(layout(94), 0x1u | (2u << 2) | (94u << 7) | (175u << 23) | (1u << 31));
   /* else: block kind 3, ELSE (29). */
   EXPECT_EQ(layout(42), (3u << 5) | (42u << 7) | (29u << 23));
   // The pointer is followed by two 32-bit words with no padding, which makes 16 bytes where
   // pointers have eight.
   EXPECT_EQ(sizeof(SVGA3dShaderOpcodeInfo), sizeof(const char *) + 8);
}

/* Every fixture walks to its end token, each instruction with its row. */
TEST(SVGA3dShaderWalker, FixturesWalkWhole)
{
   for (const ShaderFixture &f : ShaderFixtures()) {
      SCOPED_TRACE(f.name);
      std::vector<uint32> tokens = LoadShaderFixture(f.name);
      ASSERT_FALSE(tokens.empty());
      EXPECT_EQ(tokens[0], f.version);
      ShaderWalk walk = WalkShader(tokens.data(), (uint32)tokens.size() * 4, f.pixel);
      ASSERT_TRUE(walk.begun);
      EXPECT_FALSE(walk.error);
      // Together with the missing error this shows that the end token is the last one in the
      // fixture and that no token was skipped or read twice.
      EXPECT_EQ(walk.tokensRead, tokens.size());
      EXPECT_GE(walk.instructions.size(), 3u);

      /* The other kind's walker refuses the version. */
      EXPECT_FALSE(WalkShader(tokens.data(), (uint32)tokens.size() * 4, !f.pixel).begun);

      for (const WalkedInstruction &w : walk.instructions) {
         uint32 op = w.Opcode();
         SCOPED_TRACE(op);
         // Definitions, declarations and comments do not go through the opcode table, so info.name
         // stays null although def has a row there. Their lengths are fixed instead: def and defi
         // take the opcode, a destination and four values, which is six tokens; defb and dcl take
         // three.
         switch (op) {
         case SVGA3D_SHADER_OP_DEF:
         case SVGA3D_SHADER_OP_DEFI:
            EXPECT_EQ(w.consumed, 6u);
            EXPECT_EQ(w.info.name, nullptr);
            continue;
         case SVGA3D_SHADER_OP_DEFB:
         case SVGA3D_SHADER_OP_DCL:
            EXPECT_EQ(w.consumed, 3u);
            EXPECT_EQ(w.info.name, nullptr);
            continue;
         case SVGA3D_SHADER_OP_COMMENT:
            // A comment carries its length in the high half of its first token, not counting that
            // token: 0x0002FFFE covers three tokens in all.
            EXPECT_EQ(w.consumed, 1 + (w.in.tokens[0] >> 16));
            EXPECT_EQ(w.info.name, nullptr);
            continue;
         case SVGA3D_SHADER_OP_PHASE:
            EXPECT_EQ(w.consumed, 1u);
            continue;
         default:
            break;
         }
         const SVGA3dShaderOpcodeInfo *row = SVGA3dShader_LookupOpcode(op);
         ASSERT_NE(row, nullptr);
         // This compares addresses, not text: the name must be the table's own string.
         EXPECT_EQ(w.info.name, row->name);
         EXPECT_EQ(w.info.dstCount, row->dstCount);
         EXPECT_EQ(w.info.opcode, row->opcode);
         EXPECT_EQ(w.info.irOpcode, row->irOpcode);
         EXPECT_EQ(w.info.operandKinds, row->operandKinds);
         // These three take a number of sources that depends on the shader version, so the table's
         // count can be overridden. SourceCountsByVersion checks them.
         if (op != SVGA3D_SHADER_OP_SINCOS && op != SVGA3D_SHADER_OP_TEX &&
             op != SVGA3D_SHADER_OP_TEXCOORD) {
            EXPECT_EQ(w.info.srcCount, row->srcCount);
         }
      }
   }
}

/* The walk of one fixture, with a helper to find its instructions. */
struct Walked {
   std::vector<uint32> tokens;
   ShaderWalk walk;

   explicit Walked(const char *name)
   {
      tokens = LoadShaderFixture(name);
      // The kind is taken from the first letter of the name, so a pixel fixture has to start with
      // 'p'; any other name is walked as a vertex shader.
      bool pixel = name[0] == 'p';
      walk = WalkShader(tokens.data(), (uint32)tokens.size() * 4, pixel);
      // Not an ASSERT, since googletest's fatal assertions return from the function and cannot be
      // used in a constructor. The test goes on with whatever was walked before the error.
      EXPECT_FALSE(walk.error) << name;
   }

   // Gives copies in stream order, and an empty vector when the opcode does not occur. Callers
   // have to check for that, or their loops would pass without testing anything.
   std::vector<WalkedInstruction> Of(uint32 op) const
   {
      std::vector<WalkedInstruction> out;
      for (const WalkedInstruction &w : walk.instructions) {
         if (w.Opcode() == op) {
            out.push_back(w);
         }
      }
      return out;
   }
};

TEST(SVGA3dShaderWalker, CommentsAreSkipped)
{
   for (const char *name : { "vs_2_0", "vs_3_0", "ps_1_4", "ps_3_0" }) {
      Walked w(name);
      ASSERT_FALSE(w.walk.instructions.empty());
      const WalkedInstruction &first = w.walk.instructions[0];
      EXPECT_EQ(first.Opcode(), SVGA3D_SHADER_OP_COMMENT) << name;
      EXPECT_GT(first.consumed, 1u) << name;
      EXPECT_EQ(w.Of(SVGA3D_SHADER_OP_COMMENT).size(), 1u) << name;
   }
}

TEST(SVGA3dShaderWalker, RelativeSources)
{
   /* vs_1_1: one token, the address register implied. */
   Walked v11("vs_1_1");
   bool seen = false;
   for (const WalkedInstruction &w : v11.Of(1)) {
      if ((w.in.tokens[SVGA3D_SHADER_TOKEN_SRC(0)] & SVGA3D_SHADER_RELATIVE) != 0) {
         // Opcode, destination and source, with no fourth token in the stream. The walker fills
         // the relative slot itself with 0xB0000000, register type 3, so later code can read the
         // slot in the same way for every version.
         EXPECT_EQ(w.consumed, 3u);
         EXPECT_EQ(w.in.tokens[SVGA3D_SHADER_TOKEN_SRC_RELATIVE(0)], 0xB0000000u);
         seen = true;
      }
   }
   // Without this the test would pass even if the fixture held no relative source.
   EXPECT_TRUE(seen);

   /* vs_2_0: the relative-address token follows in the stream. */
   Walked v20("vs_2_0");
   uint32 relative = 0;
   for (const WalkedInstruction &w : v20.walk.instructions) {
      for (uint32 i = 0; i < w.info.srcCount; i++) {
         if ((w.in.tokens[SVGA3D_SHADER_TOKEN_SRC(i)] & SVGA3D_SHADER_RELATIVE) != 0) {
            uint32 rel = w.in.tokens[SVGA3D_SHADER_TOKEN_SRC_RELATIVE(i)];
            EXPECT_EQ(rel & 0x80000000u, 0x80000000u);
            EXPECT_TRUE(RegType(rel) == 3 || RegType(rel) == 15) << std::hex << rel;
            // The 2 stands for the opcode and one relative-address token, so a mov takes four
            // tokens. The formula holds only while a fixture instruction has one relative source
            // and no predicate.
            EXPECT_EQ(w.consumed, 2 + w.info.dstCount + w.info.srcCount) << w.info.name;
            relative++;
         }
      }
   }
   EXPECT_EQ(relative, 2u); /* c[a0.x + 4] and c[aL + 8] */

   /* ps_3_0: v[aL] inside the loop. */
   Walked p30("ps_3_0");
   std::vector<WalkedInstruction> adds = p30.Of(2);
   ASSERT_EQ(adds.size(), 1u);
   // Opcode, destination, two sources and the address token of the second source. That token must
   // land in the slot of source 1, not in that of the first source.
   EXPECT_EQ(adds[0].consumed, 5u);
   EXPECT_EQ(RegType(adds[0].in.tokens[SVGA3D_SHADER_TOKEN_SRC_RELATIVE(1)]), 15u);
}

TEST(SVGA3dShaderWalker, RelativeDestinationOfVertex30)
{
   Walked v30("vs_3_0");
   bool seen = false;
   for (const WalkedInstruction &w : v30.Of(1)) {
      if ((w.in.tokens[SVGA3D_SHADER_TOKEN_DST] & SVGA3D_SHADER_RELATIVE) != 0) {
         EXPECT_EQ(RegType(w.in.tokens[SVGA3D_SHADER_TOKEN_DST_RELATIVE]), 15u);
         // Opcode, destination, the destination's address token and one source. The address token
         // comes directly after the destination it belongs to, ahead of the source.
         EXPECT_EQ(w.consumed, 4u);
         seen = true;
      }
   }
   EXPECT_TRUE(seen);
}

TEST(SVGA3dShaderWalker, SourceCountsByVersion)
{
   // The table gives sincos three sources, which holds for vs_2_0 but drops to one in the 3.0
   // versions. Tex goes from none in ps_1_1 to one in ps_1_4 and two from ps_2_0 on. Rows 93 and
   // 95 are texldd and texldl.
   const struct {
      const char *fixture;
      uint32 op, sources;
   } rows[] = {
      { "vs_2_0", SVGA3D_SHADER_OP_SINCOS, 3 }, { "vs_3_0", SVGA3D_SHADER_OP_SINCOS, 1 },
      { "ps_3_0", SVGA3D_SHADER_OP_SINCOS, 1 }, { "ps_1_1", SVGA3D_SHADER_OP_TEX, 0 },
      { "ps_1_1", SVGA3D_SHADER_OP_TEXCOORD, 0 }, { "ps_1_4", SVGA3D_SHADER_OP_TEX, 1 },
      { "ps_1_4", SVGA3D_SHADER_OP_TEXCOORD, 1 }, { "ps_2_0", SVGA3D_SHADER_OP_TEX, 2 },
      { "ps_3_0", SVGA3D_SHADER_OP_TEX, 2 },    { "ps_2_x", 93, 4 },
      { "ps_3_0", 93, 4 },                      { "vs_3_0", 95, 2 },
   };
   for (const auto &row : rows) {
      Walked w(row.fixture);
      std::vector<WalkedInstruction> found = w.Of(row.op);
      ASSERT_FALSE(found.empty()) << row.fixture << " " << row.op;
      for (const WalkedInstruction &i : found) {
         EXPECT_EQ(i.info.srcCount, row.sources) << row.fixture << " " << row.op;
         // Exact only for instructions without a predicate or a relative operand, as each of those
         // adds a token. A fixture change that brings one in would break this line, not the
         // walker.
         EXPECT_EQ(i.consumed, 1 + i.info.dstCount + row.sources) << row.fixture;
      }
   }

   /* The assembler cannot write the three-source sincos of pixel 2.x. */
   for (uint32 version : { 0xFFFF0200u, 0xFFFF0201u }) {
      // The low half of 0x04000025 is opcode 37, sincos, and the 4 in its top byte counts the
      // operand tokens: one destination and three constants or temporaries as sources.
      const uint32 program[] = { version, 0x04000025, 0x80030001, 0x80000000,
                                 0xA0E40001, 0xA0E40002, END };
      ShaderWalk walk = WalkShader(program, sizeof program, true);
      EXPECT_FALSE(walk.error);
      ASSERT_EQ(walk.instructions.size(), 1u);
      EXPECT_EQ(walk.instructions[0].info.srcCount, 3u);
      EXPECT_EQ(walk.instructions[0].in.tokens[SVGA3D_SHADER_TOKEN_SRC(2)], 0xA0E40002u);
   }
}

TEST(SVGA3dShaderWalker, PredicatedInstructionsFillTheirPredicate)
{
   for (const char *name : { "vs_2_x", "vs_3_0", "ps_2_x", "ps_3_0" }) {
      Walked w(name);
      uint32 predicated = 0;
      for (const WalkedInstruction &i : w.walk.instructions) {
         uint32 pred = i.in.tokens[SVGA3D_SHADER_TOKEN_PREDICATE];
         if ((i.in.tokens[0] & SVGA3D_SHADER_PREDICATED) != 0) {
            EXPECT_EQ(RegType(pred), 19u) << name;
            // The extra token is the predicate, so a predicated mov takes four tokens instead of
            // three. An instruction that was also relative would need one more.
            EXPECT_EQ(i.consumed, 2 + i.info.dstCount + i.info.srcCount) << name;
            predicated++;
         } else {
            // The slot has to be zero when the flag is absent, so that a predicate from an earlier
            // instruction cannot be mistaken for this one's.
            EXPECT_EQ(pred, 0u) << name;
         }
      }
      EXPECT_GE(predicated, 1u) << name;
   }
}

/* A stream in a buffer of exactly its size, so that any over-read shows. */
struct ExactStream {
   std::unique_ptr<uint8[]> bytes;
   uint32 size;

   // The size is in bytes and need not be a multiple of four, which lets the prefix test cut a
   // token in the middle. A size of zero still allocates one byte.
   ExactStream(const uint32 *tokens, uint32 byteSize)
      : bytes(new uint8[byteSize == 0 ? 1 : byteSize]), size(byteSize)
   {
      memcpy(bytes.get(), tokens, byteSize);
   }
   // Storage from a new-expression for a byte array is aligned for any fundamental type that fits
   // in it, so reading whole tokens through this pointer is aligned.
   const uint32 *Tokens() const { return reinterpret_cast<const uint32 *>(bytes.get()); }
};

TEST(SVGA3dShaderWalker, BrokenStreams)
{
   struct Row {
      const char *what;
      bool pixel;
      std::vector<uint32> tokens;
      bool begun;
      // Counts the instructions completed before the walk ended; the one that fails is not
      // included.
      uint32 instructions;
      bool error;
   };
   // The comment rows differ only in length. Length 5 with four tokens left fails at once, with no
   // instruction. Length 2 ends just before the end token. Length 3 swallows the end token, so the
   // comment counts as an instruction and the error comes on the next step. The
   // relative-destination rows have the same shape, but only vertex 3.0 accepts it. A def needs
   // six tokens and gets five.
   const Row rows[] = {
      { "version and end", true, { 0xFFFF0104, END }, true, 0, false },
      { "a token after the end", true, { 0xFFFF0104, END, 0 }, true, 0, true },
      { "no end token", false, { 0xFFFE0200, 0x02000001, 0x800F0000, 0x80E40001 },
        true, 1, true },
      { "comment past the end", false, { 0xFFFE0200, 0x0005FFFE, 1, 2, 3, END },
        true, 0, true },
      { "comment to the end", false, { 0xFFFE0200, 0x0002FFFE, 1, 2, END }, true, 1, false },
      { "comment over the end token", false, { 0xFFFE0200, 0x0003FFFE, 1, 2, END },
        true, 1, true },
      { "opcode 50", false, { 0xFFFE0200, 50, END }, true, 0, true },
      { "opcode 97", true, { 0xFFFF0300, 97, END }, true, 0, true },
      { "relative destination in vs_2_0", false,
        { 0xFFFE0200, 0x03000001, 0xC00F2000, 0xB0000000, 0x80E40000, END },
        true, 0, true },
      { "relative destination in vs_3_0", false,
        { 0xFFFE0300, 0x03000001, 0xE00F2000, 0xF0000000, 0x80E40000, END },
        true, 1, false },
      { "def cut short", false, { 0xFFFE0200, 0x05000051, 0xA00F0000, 0, 0 }, true, 0, true },
      { "operands cut short", true, { 0xFFFF0200, 0x03000002, 0x800F0000, 0x80E40000 },
        true, 0, true },
      { "predicate cut short", true, { 0xFFFF0201, 0x12000001, 0x800F0000 }, true, 0, true },
      { "pixel version as vertex", false, { 0xFFFF0200, END }, false, 0, true },
      { "vertex version as pixel", true, { 0xFFFE0300, END }, false, 0, true },
      { "version 1.5", true, { 0xFFFF0105, END }, false, 0, true },
      { "vertex 1.2", false, { 0xFFFE0102, END }, false, 0, true },
      { "phase then end", true, { 0xFFFF0104, 0x0000FFFD, END }, true, 1, false },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.what);
      ExactStream s(row.tokens.data(), (uint32)row.tokens.size() * 4);
      ShaderWalk walk = WalkShader(s.Tokens(), s.size, row.pixel);
      EXPECT_EQ(walk.begun, row.begun);
      EXPECT_EQ(walk.instructions.size(), row.instructions);
      EXPECT_EQ(walk.error, row.error);
   }
}

TEST(SVGA3dShaderWalker, ShortStreams)
{
   const uint32 stream[] = { 0xFFFF0104, END };
   SVGA3dShaderTokenReader reader;

   // Fewer than four bytes cannot hold the version token, so the reader starts out in the error
   // state.
   EXPECT_FALSE(SVGA3dShader_BeginTokens(stream, 3, true, &reader));
   EXPECT_EQ(reader.readerFlags & SVGA3D_SHADER_READER_ERROR, SVGA3D_SHADER_READER_ERROR);
   EXPECT_FALSE(SVGA3dShader_BeginTokens(stream, 0, true, &reader));

   // Seven bytes are rounded down to one token, so the reader is already at its end after the
   // version, without an error so far.
   ASSERT_TRUE(SVGA3dShader_BeginTokens(stream, 7, true, &reader));
   EXPECT_EQ(reader.start, stream);
   EXPECT_EQ(reader.end, stream + 1);
   EXPECT_EQ(reader.cursor, stream + 1);
   EXPECT_EQ(reader.versionToken, 0xFFFF0104u);
   // The reader was left with the error bit by the calls above. Begin must reset the flags, or a
   // reused reader would fail from its first read.
   EXPECT_EQ(reader.readerFlags, SVGA3D_SHADER_READER_PIXEL);

   ASSERT_TRUE(SVGA3dShader_BeginTokens(stream, 8, false, &reader) == false);
}

TEST(SVGA3dShaderWalker, ReadTokensRoundsUpAndStaysInside)
{
   const uint32 stream[] = { 0xFFFE0300, 0x11223344, 0x55667788, END };
   SVGA3dShaderTokenReader reader;
   ASSERT_TRUE(SVGA3dShader_BeginTokens(stream, sizeof stream, false, &reader));

   uint8 out[8] = {};
   // Five bytes use up two whole tokens, so the cursor moves from index 1 to 3. The fifth byte is
   // the lowest byte of 0x55667788 in little-endian order.
   EXPECT_TRUE(SVGA3dShader_ReadTokens(&reader, 5, out));
   EXPECT_EQ(reader.cursor, stream + 3);
   EXPECT_EQ(out[0], 0x44);
   EXPECT_EQ(out[4], 0x88);
   EXPECT_EQ(out[5], 0); /* only byteCount bytes are copied */

   // Only the end token is left, and five bytes need two tokens. The failed read must not move the
   // cursor.
   EXPECT_FALSE(SVGA3dShader_ReadTokens(&reader, 5, nullptr));
   EXPECT_EQ(reader.readerFlags & SVGA3D_SHADER_READER_ERROR, SVGA3D_SHADER_READER_ERROR);
   EXPECT_EQ(reader.cursor, stream + 3);

   /* Sticky: even what would fit fails now. */
   EXPECT_FALSE(SVGA3dShader_ReadTokens(&reader, 4, nullptr));
   // Even a read of nothing reports the error, so a caller may make several reads and check only
   // the last result.
   EXPECT_FALSE(SVGA3dShader_ReadTokens(&reader, 0, nullptr));
   SVGA3dShaderInstruction in;
   SVGA3dShaderOpcodeInfo info;
   EXPECT_FALSE(SVGA3dShader_NextInstruction(&reader, &in, &info));
   EXPECT_EQ(reader.cursor, stream + 3);
}

TEST(SVGA3dShaderWalker, AfterAnErrorEveryCallFails)
{
   // A valid mov and an end token follow the bad opcode. A walker that tried to find its place
   // again would succeed on the second call, so repeated failure with an unmoved cursor shows that
   // it does not.
   const uint32 stream[] = { 0xFFFE0200, 50, 0x02000001, 0x800F0000, 0x80E40000, END };
   SVGA3dShaderTokenReader reader;
   ASSERT_TRUE(SVGA3dShader_BeginTokens(stream, sizeof stream, false, &reader));
   SVGA3dShaderInstruction in;
   SVGA3dShaderOpcodeInfo info;
   EXPECT_FALSE(SVGA3dShader_NextInstruction(&reader, &in, &info));
   const uint32 *stopped = reader.cursor;
   for (int i = 0; i < 3; i++) {
      EXPECT_FALSE(SVGA3dShader_NextInstruction(&reader, &in, &info));
      EXPECT_EQ(reader.cursor, stopped);
   }
}

/* Every proper prefix of every fixture stops with the error bit, inside it. */
TEST(SVGA3dShaderWalker, EveryPrefixOfAFixtureStopsInside)
{
   for (const ShaderFixture &f : ShaderFixtures()) {
      std::vector<uint32> tokens = LoadShaderFixture(f.name);
      uint32 full = (uint32)tokens.size() * 4;
      // Starts at four bytes so that the version can be read and begun is true. Stepping by single
      // bytes also covers cuts inside a token, not just between tokens.
      for (uint32 size = 4; size < full; size++) {
         ExactStream s(tokens.data(), size);
         ShaderWalk walk = WalkShader(s.Tokens(), size, f.pixel);
         EXPECT_TRUE(walk.begun);
         EXPECT_TRUE(walk.error) << f.name << " " << size;
         // The division rounds down, so a token that is only partly there must not count as read.
         EXPECT_LE(walk.tokensRead, size / 4);
      }
   }
}

} // namespace
