/*
 * Tests of the SM4/5 parser and validator and its opcode table. Each
 * rejected case is a valid program with one instruction or word changed.
 */

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "kvrMemMgr.h"
#include "shaderParseSM4.h"
#include "sm4Encoder.h"

using namespace sm4;

namespace {

constexpr uint32_t kPixel = 0, kVertex = 1, kGeometry = 2, kHull = 3, kCompute = 5;

// Every test in this fixture is also a leak test: the level of the parser's pool is noted before
// it and must be the same afterwards. A test that parses into its own SM4Program has to free it,
// whatever the parser answered.
class ShaderParseSM4Test : public ::testing::Test {
protected:
   void SetUp() override
   {
      // Leaves no pool state from an earlier test, so that the level read below is a true
      // baseline.
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
      start = KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DPARSE);
   }
   void TearDown() override
   {
      EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DPARSE), start);
      // The switch is a global that one test turns on; left on, it would change what later tests
      // accept.
      shaderInterfacesEnabled = FALSE;
   }

   /* Parses with ParseProgram and frees; the answer. */
   static bool
   Parses(const W &w)
   {
      // Freeing is required on both outcomes, because a refused program keeps what was allocated
      // before the error. Unlike CheckProgram, this path takes no expected stage and no feature
      // flags.
      SM4Program prog;
      bool ok = ShaderParseSM4_ParseProgram(w.data(), uint32_t(w.size() * 4), &prog);
      ShaderParseSM4_FreeProgram(&prog);
      return ok;
   }

   // Active amount of the parser's pool when the test began.
   uint64_t start = 0;
};

/* A pixel program: v1.xy linear in, o0 out, two temps. */
Program
PixelBase(uint32_t version = 0x40)
{
   // Only v1.xy, o0, r0 and r1 are declared. Many rejections below rest on that: r2, o1 or v1.z is
   // refused because it is missing here.
   Program p(kPixel, version);
   p.I(DCL_INPUT_PS | 2u << 11, Dst(INPUT, 1, 0x3))
    .I(DCL_OUTPUT, Dst(OUTPUT, 0))
    .I(DCL_TEMPS, {2});
   return p;
}

TEST_F(ShaderParseSM4Test, HeaderAndLength)
{
   // The smallest valid program is two words, the version token and the length, so 8 bytes.
   W empty = Program(kPixel, 0x40).Words();
   SM4Program prog;
   ASSERT_TRUE(ShaderParseSM4_ParseProgram(empty.data(), 8, &prog));
   EXPECT_EQ(prog.instructionCount, 0u);
   EXPECT_EQ(prog.programType, SM4_PROGRAM_PIXEL);
   // The hexadecimal token 0x40 turns into the decimal number 40.
   EXPECT_EQ(prog.version, 40u);
   ShaderParseSM4_FreeProgram(&prog);

   // The length counts words and includes the two of the header. 0 and 1 are shorter than the
   // header, and 3 runs past the 8 bytes supplied.
   for (uint32_t len : {0u, 1u, 3u}) {
      W w = empty;
      w[1] = len;
      EXPECT_FALSE(Parses(w)) << len;
   }
   // A lone version token, with no length word after it.
   EXPECT_FALSE(Parses({0x40}));
   EXPECT_FALSE(ShaderParseSM4_CheckProgram(1, empty.data(), 7, 3));

   // The last argument is a set of flags. Bit 0 admits version 5.0 and compute programs; bit 1,
   // used further down, admits the extension opcode.
   W ps50 = Program(kPixel, 0x50).Words();
   EXPECT_FALSE(ShaderParseSM4_CheckProgram(SM4_PROGRAM_PIXEL, ps50.data(), 8, 0));
   EXPECT_TRUE(ShaderParseSM4_CheckProgram(SM4_PROGRAM_PIXEL, ps50.data(), 8, 1));
   W cs = Program(kCompute, 0x40).Words();
   EXPECT_FALSE(ShaderParseSM4_CheckProgram(SM4_PROGRAM_COMPUTE, cs.data(), 8, 0));
   EXPECT_TRUE(ShaderParseSM4_CheckProgram(SM4_PROGRAM_COMPUTE, cs.data(), 8, 1));
   EXPECT_TRUE(ShaderParseSM4_CheckProgram(SM4_PROGRAM_PIXEL, empty.data(), 8, 0));
   // The stage asked for must match the one in the token: this is a pixel program.
   EXPECT_FALSE(ShaderParseSM4_CheckProgram(SM4_PROGRAM_VERTEX, empty.data(), 8, 0));

   // A hull token with version 4.1 is reported as a compute program, and then needs flag bit 0
   // like any other compute program.
   W hs41 = Program(kHull, 0x41).Words();
   ASSERT_TRUE(ShaderParseSM4_ParseProgram(hs41.data(), 8, &prog));
   EXPECT_EQ(prog.programType, SM4_PROGRAM_COMPUTE);
   ShaderParseSM4_FreeProgram(&prog);
   EXPECT_FALSE(ShaderParseSM4_CheckProgram(SM4_PROGRAM_COMPUTE, hs41.data(), 8, 0));

   W bad = empty;
   // Minor version 2 does not exist for major version 4, and stage 6 lies one past compute.
   bad[0] = 0x42;
   EXPECT_FALSE(Parses(bad));
   bad[0] = 0x40 | 6u << 16;
   EXPECT_FALSE(Parses(bad));
}

TEST_F(ShaderParseSM4Test, Signatures)
{
   W body = Program(kVertex, 0x40).Words();
   /* 15 trailing bytes: no signature block. */
   W w = body + W{0x1, 0x2, 0x3, 0x4};
   SM4Program prog;
   // The signature block starts with a 16-byte header, a marker and three counts. 15 bytes cannot
   // hold one and are ignored; with the 16th byte the first word is read as the marker, and 0x1 is
   // refused.
   ASSERT_TRUE(ShaderParseSM4_ParseProgram(w.data(), uint32_t(body.size() * 4 + 15), &prog));
   EXPECT_EQ(prog.inputSignatureCount, 0u);
   ShaderParseSM4_FreeProgram(&prog);
   EXPECT_FALSE(Parses(w));

   auto sig = [&](const std::vector<W> &in) { return body + Signatures(in, {}); };
   // Entries may share a register when their masks are disjoint, as 0x3 and 0xC are on register 3.
   // ~0u means no register.
   W good = sig({{3, 0, 0x3, 0, 0}, {3, 0, 0xC, 0, 0}, {~0u, 0, 1, 0, 0}, {~0u, 0, 2, 0, 0}});
   ASSERT_TRUE(ShaderParseSM4_ParseProgram(good.data(), uint32_t(good.size() * 4), &prog));
   ASSERT_EQ(prog.inputSignatureCount, 4u);
   EXPECT_EQ(prog.inputSignature[1].mask, 0xCu);
   // A list with no entries stays a null pointer, so readers must go by the count.
   EXPECT_EQ(prog.outputSignature, nullptr);
   ShaderParseSM4_FreeProgram(&prog);

   // 0x3 and 0x6 both contain bit 0x2, so the two entries claim the same component of register 3.
   EXPECT_FALSE(Parses(sig({{3, 0, 0x3, 0, 0}, {3, 0, 0x6, 0, 0}})));
   /* Depth and coverage outputs: two entries without a register, mask x. */
   EXPECT_TRUE(Parses(Program(kPixel, 0x41).Words() +
                      Signatures({}, {{0, 0, 0xF, 0, 0}, {~0u, 0, 0x1, 0, 0}, {~0u, 0, 0x1, 0, 0}})));
   /* o0 on four streams of a geometry program; a vertex program's o0 twice rejects. */
   const std::vector<W> fourStreams(4, W{0, 1, 0xF, 0, 0});
   // A geometry program's outputs may repeat a register once per stream. The exemption covers
   // outputs only: the same four entries as inputs are refused below.
   EXPECT_TRUE(Parses(Program(kGeometry, 0x50).I(DCL_STREAM, Res(STREAM, 0)).Words() +
                      Signatures({}, fourStreams)));
   EXPECT_FALSE(Parses(body + Signatures({}, fourStreams)));
   EXPECT_FALSE(Parses(Program(kGeometry, 0x50).I(DCL_STREAM, Res(STREAM, 0)).Words() +
                       Signatures(fourStreams, {})));
   // From here one field at a time is out of range: component type, minimum precision, semantic, a
   // mask bit beyond xyzw, and the register number.
   EXPECT_FALSE(Parses(sig({{0, 0, 0x1, 1, 0}})));
   EXPECT_FALSE(Parses(sig({{0, 0, 0x1, 0, 1}})));
   EXPECT_FALSE(Parses(sig({{0, 23, 0x1, 0, 0}})));
   EXPECT_FALSE(Parses(sig({{0, 0, 0x10, 0, 0}})));
   EXPECT_FALSE(Parses(sig({{32, 0, 0x1, 0, 0}})));
   /* Patch constants only in hull and domain programs. */
   EXPECT_FALSE(Parses(body + Signatures({}, {}, {{0, 0, 1, 0, 0}})));
   /* Counts past the buffer or over 256. */
   W trunc = good;
   // Without its last word the buffer is shorter than the counts promise.
   trunc.resize(trunc.size() - 1);
   EXPECT_FALSE(Parses(trunc));
   W huge = body + W{0x08A92D12u, 257, 0, 0};
   EXPECT_FALSE(Parses(huge));
   // In 32 bits these three counts add up to 0xFFFFFFFD, so arithmetic on them can wrap. They have
   // to be bounded before sizes are computed from them.
   W wrap = body + W{0x08A92D12u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
   EXPECT_FALSE(Parses(wrap));
   W magic = body + W{0x08A92D13u, 0, 0, 0};
   EXPECT_FALSE(Parses(magic));
}

TEST_F(ShaderParseSM4Test, NestingAndSwitches)
{
   // Opens depth if blocks and then closes them all, so the deepest point is exactly depth. 64 is
   // the last depth accepted.
   auto nested = [](uint32_t depth) {
      Program p = PixelBase();
      p.Repeat(depth, IF | 1u << 18, Sel(TEMP, 0)).Repeat(depth, ENDIF).I(RET);
      return p.Words();
   };
   EXPECT_TRUE(Parses(nested(64)));
   EXPECT_FALSE(Parses(nested(65)));

   // Builds n case labels numbered from 0. With repeat the last one is 0 again, so cases(10, true,
   // 0) has the labels 0 to 8 and then a second 0.
   auto cases = [](uint32_t n, bool repeat, uint32_t defaults) {
      Program p = PixelBase();
      p.I(SWITCH, Sel(TEMP, 0));
      for (uint32_t i = 0; i < n; i++) {
         p.I(CASE, Imm(repeat && i == n - 1 ? 0 : i)).I(BREAK);
      }
      for (uint32_t i = 0; i < defaults; i++) {
         p.I(DEFAULT).I(BREAK);
      }
      p.I(ENDSWITCH).I(RET);
      return p.Words();
   };
   // 1000 labels are the most a switch may have, and the default does not count towards them.
   EXPECT_TRUE(Parses(cases(1000, false, 1)));
   EXPECT_FALSE(Parses(cases(1001, false, 0)));
   EXPECT_FALSE(Parses(cases(10, true, 0)));
   // A second default is refused just like a repeated label.
   EXPECT_FALSE(Parses(cases(2, false, 2)));

   /* break and continue need their blocks. */
   EXPECT_FALSE(Parses(PixelBase().I(BREAK).I(RET).Words()));
   // The same break as above, accepted now that a loop encloses it.
   EXPECT_TRUE(Parses(PixelBase().I(LOOP).I(BREAK).I(ENDLOOP).I(RET).Words()));
   EXPECT_FALSE(Parses(PixelBase().I(SWITCH, Sel(TEMP, 0)).I(CASE, Imm(1))
                          .I(CONTINUE).I(ENDSWITCH).I(RET).Words()));
   // A switch does not satisfy continue by itself, but it does not hide the loop around it either.
   EXPECT_TRUE(Parses(PixelBase().I(LOOP).I(SWITCH, Sel(TEMP, 0)).I(CASE, Imm(1))
                         .I(CONTINUE).I(ENDSWITCH).I(ENDLOOP).I(RET).Words()));
   /* Unclosed and mismatched blocks. */
   EXPECT_FALSE(Parses(PixelBase().I(LOOP).I(RET).Words()));
   // The endif meets an open loop, so the kind of the innermost block matters and not just the
   // depth.
   EXPECT_FALSE(Parses(PixelBase().I(LOOP).I(ENDIF).Words()));
   /* A switch left open frees its case set (checked by the pool in TearDown). */
   EXPECT_FALSE(Parses(PixelBase().I(SWITCH, Sel(TEMP, 0)).I(CASE, Imm(1)).Words()));
}

// The main program calls label 0, and each label i calls label i + 1, so CallChain(3, false) runs
// main, 0, 1, 2. With closeLoop the last label calls label 0, which turns the chain into a cycle.
W
CallChain(uint32_t n, bool closeLoop)
{
   Program p(kPixel, 0x40);
   p.I(CALL, Res(LABEL, 0)).I(RET);
   for (uint32_t i = 0; i < n; i++) {
      p.I(LABEL_OP, Res(LABEL, i));
      if (i + 1 < n) {
         p.I(CALL, Res(LABEL, i + 1));
      } else if (closeLoop) {
         p.I(CALL, Res(LABEL, 0));
      }
      p.I(RET);
   }
   return p.Words();
}

TEST_F(ShaderParseSM4Test, SubroutinesAndLimits)
{
   EXPECT_TRUE(Parses(CallChain(3, false)));
   // The check for cycles must cope with a chain 9500 calls deep. The program has 2 + 2 * 9500 +
   // 9499 = 28501 instructions, so SM4_MAX_INSTRUCTIONS cannot go below that without breaking this
   // test.
   EXPECT_TRUE(Parses(CallChain(9500, false)));
   EXPECT_FALSE(Parses(CallChain(9500, true)));
   EXPECT_FALSE(Parses(CallChain(1, true)));   /* calls itself */
   EXPECT_FALSE(Parses(CallChain(2, true)));   /* mutual */

   /* A label must follow a top-level ret. */
   EXPECT_FALSE(Parses(Program(kPixel, 0x40).I(RET).I(NOP).I(LABEL_OP, Res(LABEL, 0))
                          .I(RET).Words()));
   // A label as the very first instruction has no ret before it.
   EXPECT_FALSE(Parses(Program(kPixel, 0x40).I(LABEL_OP, Res(LABEL, 0)).I(RET).Words()));
   // The ret before this label stands inside a loop, so it does not end the main program.
   EXPECT_FALSE(Parses(Program(kPixel, 0x40).I(LOOP).I(RET).I(LABEL_OP, Res(LABEL, 0))
                          .I(ENDLOOP).Words()));
   /* A called label that is never defined; a label defined twice. */
   EXPECT_FALSE(Parses(Program(kPixel, 0x40).I(CALL, Res(LABEL, 7)).I(RET).Words()));
   EXPECT_FALSE(Parses(Program(kPixel, 0x40).I(RET).I(LABEL_OP, Res(LABEL, 1)).I(RET)
                          .I(LABEL_OP, Res(LABEL, 1)).I(RET).Words()));

   Program many(kPixel, 0x40);
   // Fills the program to the limit exactly. The same object gets one more nop at the end of this
   // block, which must tip it over.
   many.Repeat(SM4_MAX_INSTRUCTIONS, NOP);
   SM4Program prog;
   W w = many.Words();
   ASSERT_TRUE(ShaderParseSM4_ParseProgram(w.data(), uint32_t(w.size() * 4), &prog));
   EXPECT_EQ(prog.instructionCount, SM4_MAX_INSTRUCTIONS);
   ShaderParseSM4_FreeProgram(&prog);
   EXPECT_FALSE(Parses(many.I(NOP).Words()));

   // Plain and indexable temporaries share one limit of 4096 registers: 4095 + 1 passes, while
   // 4096 + 1 and 1 + 4096 do not.
   EXPECT_TRUE(Parses(Program(kPixel, 0x40).I(DCL_TEMPS, {4095})
                         .I(DCL_INDEXABLE_TEMP, {0, 1, 4}).Words()));
   EXPECT_FALSE(Parses(Program(kPixel, 0x40).I(DCL_TEMPS, {4096})
                          .I(DCL_INDEXABLE_TEMP, {0, 1, 4}).Words()));
   EXPECT_FALSE(Parses(Program(kPixel, 0x40).I(DCL_TEMPS, {1})
                          .I(DCL_INDEXABLE_TEMP, {0, 4096, 4}).Words()));
   // The count of plain temporaries may be declared only once, however small it is.
   EXPECT_FALSE(Parses(Program(kPixel, 0x40).I(DCL_TEMPS, {1}).I(DCL_TEMPS, {1}).Words()));

   /* Words an instruction declares beyond its operands must be zero. */
   EXPECT_TRUE(Parses(PixelBase().I(MOV, Dst(TEMP, 0) + Src(INPUT, 1, XYXY) + W{0}).Words()));
   // Differs from the accepted line above only in the value of the surplus word.
   EXPECT_FALSE(Parses(PixelBase().I(MOV, Dst(TEMP, 0) + Src(INPUT, 1, XYXY) + W{5}).Words()));
   /* An instruction longer than the program, or of length 0. */
   W longer = PixelBase().I(MOV, Dst(TEMP, 0) + Src(INPUT, 1, XYXY)).Words();
   longer.back() = 0;
   longer[longer.size() - 6] += 1u << 24;
   EXPECT_FALSE(Parses(longer));
   // Raw leaves the length field as given, here 0. Such an instruction would never move the parser
   // forward, so it has to be refused.
   EXPECT_FALSE(Parses(Program(kPixel, 0x40).Raw({NOP}).Words()));
   EXPECT_FALSE(Parses(Program(kPixel, 0x40).Raw({200u << 24 | 0x7FF}).Words()));
}

TEST_F(ShaderParseSM4Test, CustomData)
{
   Program p(kPixel, 0x40);
   // The block's length of 6 covers two header words and four data words, which is one
   // four-component register. Index 0 is therefore valid and index 1, tried below, is past the
   // end.
   p.Raw({53u | 3u << 11, 6, 1, 2, 3, 4}).I(DCL_TEMPS, {1})
    .I(MOV, Dst(TEMP, 0) + Src(ICB, 0));
   SM4Program prog;
   W w = p.Words();
   ASSERT_TRUE(ShaderParseSM4_ParseProgram(w.data(), uint32_t(w.size() * 4), &prog));
   // The payload is an attachment of the instruction, read here before FreeProgram is called. Its
   // data starts after the two header words, so icb[3] is the fourth value.
   const uint32_t *icb = ShaderParseSM4_GetAttachment(&prog.instructions[0], 0);
   ASSERT_NE(icb, nullptr);
   EXPECT_EQ(prog.instructions[0].value[4], 4u);
   EXPECT_EQ(icb[3], 4u);
   ShaderParseSM4_FreeProgram(&prog);

   EXPECT_FALSE(Parses(Program(kPixel, 0x40).Raw({53u | 3u << 11, 6, 1, 2, 3, 4})
                          .I(DCL_TEMPS, {1}).I(MOV, Dst(TEMP, 0) + Src(ICB, 1)).Words()));
   // Three data words do not fill a register of four components.
   EXPECT_FALSE(Parses(Program(kPixel, 0x40).Raw({53u | 3u << 11, 5, 1, 2, 3}).Words()));
   // A length of 1 is less than the two header words themselves. The next two lines have a length
   // past the end of the program and no length word at all.
   EXPECT_FALSE(Parses(Program(kPixel, 0x40).Raw({53u, 1}).Words()));
   EXPECT_FALSE(Parses(Program(kPixel, 0x40).Raw({53u, 9}).Words()));
   EXPECT_FALSE(Parses(Program(kPixel, 0x40).Raw({53u}).Words()));
   // Custom data of another class carries no such size rule, so a single word is accepted.
   EXPECT_TRUE(Parses(Program(kPixel, 0x40).Raw({53u, 3, 0xDEAD}).Words()));
}

TEST_F(ShaderParseSM4Test, ExtensionOpcode)
{
   // The integer division has two destinations, and its second must be the null operand; a real
   // register there is refused.
   auto idiv = [](const W &second) {
      return PixelBase(0x50).I(TESSIL, Dst(TEMP, 0) + second + Src(TEMP, 1) + Src(TEMP, 1))
         .Words();
   };
   W good = idiv(Null());
   EXPECT_TRUE(ShaderParseSM4_CheckProgram(SM4_PROGRAM_PIXEL, good.data(),
                                           uint32_t(good.size() * 4), 3));
   // The same words are refused without flag bit 1, although bit 0 already admits their 5.0
   // version.
   EXPECT_FALSE(ShaderParseSM4_CheckProgram(SM4_PROGRAM_PIXEL, good.data(),
                                            uint32_t(good.size() * 4), 1));
   EXPECT_FALSE(Parses(idiv(Dst(TEMP, 1))));

   // The operation within the extension opcode is chosen by the bits from 11 up: 0 is idiv, 1 is
   // dfrc and 2 is drsq.
   auto dfrc = [](uint32_t mask) {
      return PixelBase(0x50).I(TESSIL | 1u << 11, Dst(TEMP, 0, mask) + Src(TEMP, 1)).Words();
   };
   for (uint32_t mask = 1; mask < 16; mask++) {
      // A double fills a pair of components, so of the 15 masks only xy, zw and xyzw pass.
      EXPECT_EQ(Parses(dfrc(mask)), mask == 0x3 || mask == 0xC || mask == 0xF) << mask;
   }
   // Operation 3 is the first number past drsq.
   EXPECT_FALSE(Parses(PixelBase(0x50).I(TESSIL | 3u << 11).Words()));
}

TEST_F(ShaderParseSM4Test, OpcodeTable)
{
   // A number without a row gives null, for the sub-opcode as well as for the opcode, so callers
   // have to test the result.
   EXPECT_EQ(ShaderParseSM4_GetOpcodeInfo(107, 3), nullptr);
   EXPECT_EQ(ShaderParseSM4_GetOpcodeInfo(218, 0), nullptr);
   uint32_t rows = 0;
   // Goes on well past the last opcode, so that rows reachable beyond the end of the table would
   // be counted too.
   for (uint32_t op = 0; op < 300; op++) {
      const SM4OpcodeInfo *row = ShaderParseSM4_GetOpcodeInfo(op, 0);
      if (row) {
         rows++;
         EXPECT_NE(row->name, nullptr);
         EXPECT_EQ(row->srcClass[5], 0u);
      }
   }
   // One row for each opcode from 0 to 217. Sub-opcodes are not counted because the loop asks for
   // 0 only, so idiv counts and dfrc and drsq do not.
   EXPECT_EQ(rows, 218u);
   struct Row {
      // Samples of rows with unlike shapes, in the order opcode, sub-opcode, name, operand counts,
      // numeric type, stage mask, then operand classes. They show at once if the columns of the
      // table slip against each other.
      uint32_t op, sub;
      const char *name;
      uint32_t dst, src, type, stages, dstClass, src0, src1;
   } const expect[] = {
      {0, 0, "add", 1, 2, 1, 0x3FFF, 0x5, 0x38, 0x38},
      {31, 0, "if", 0, 1, 2, 0x3FFF, 0x0, 0x140, 0},
      {69, 0, "sample", 1, 3, 1, 0x1044, 0x6, 0x20, 0x20},
      {108, 0, "lod", 1, 3, 1, 0x1040, 0x4, 0x20, 0x20},
      {109, 0, "gather4", 1, 3, 1, 0x3F70, 0x6, 0x20, 0x20},
      {13, 0, "discard", 0, 1, 2, 0x1044, 0, 0x140, 0},
      {110, 0, "samplepos", 1, 2, 1, 0x1040, 0x4, 0x20, 0x40},
      {111, 0, "sampleinfo", 1, 1, 2, 0x3F70, 0x4, 0x20, 0},
      {185, 0, "imm_atomic_cmp_exch", 2, 3, 2, 0x3F00, 0x400, 0x20, 0x40},
      {217, 0, "utod", 1, 1, 2, 0x3F00, 0x4, 0x20, 0},
      {107, 0, "idiv", 2, 2, 0, 0x3FFF, 0, 0, 0},
      {107, 1, "dfrc", 1, 1, 4, 0x3F00, 0x5, 0x38, 0},
      {107, 2, "drsq", 1, 1, 4, 0x3F00, 0x5, 0x38, 0},
      {53, 0, "customdata", 0, 0, 0, 0x3FFF, 0, 0, 0},
   };
   for (const Row &e : expect) {
      const SM4OpcodeInfo *row = ShaderParseSM4_GetOpcodeInfo(e.op, e.sub);
      // Must stop the test, because the lines below read through the pointer.
      ASSERT_NE(row, nullptr) << e.name;
      EXPECT_STREQ(row->name, e.name);
      EXPECT_EQ(row->dstCount, e.dst) << e.name;
      EXPECT_EQ(row->srcCount, e.src) << e.name;
      EXPECT_EQ(row->numericType, e.type) << e.name;
      EXPECT_EQ(row->stageMask, e.stages) << e.name;
      EXPECT_EQ(row->dstClass, e.dstClass) << e.name;
      EXPECT_EQ(row->srcClass[0], e.src0) << e.name;
      EXPECT_EQ(row->srcClass[1], e.src1) << e.name;
   }
   /* Stage masks in force: sample is pixel-only, lod pixel 4.1 and 5.0 only. */
   W vsSample = Program(kVertex, 0x40).I(DCL_TEMPS, {1}).I(DCL_RESOURCE | 3u << 11,
       Res(RESOURCE, 0) + W{0x5555}).I(DCL_SAMPLER, Res(SAMPLER, 0))
       .I(SAMPLE, Dst(TEMP, 0) + Src(TEMP, 0) + Src(RESOURCE, 0) + Res(SAMPLER, 0)).Words();
   EXPECT_FALSE(ShaderParseSM4_CheckProgram(SM4_PROGRAM_VERTEX, vsSample.data(),
                                            uint32_t(vsSample.size() * 4), 0));
   /* With the extensions admitted, sample skips its stage check. */
   EXPECT_TRUE(ShaderParseSM4_CheckProgram(SM4_PROGRAM_VERTEX, vsSample.data(),
                                           uint32_t(vsSample.size() * 4), 2));
   // Opcode 108 is lod. The next check changes nothing but the version token from 0x40 to 0x41,
   // which shows that the minor version alone decides.
   W lod40 = PixelBase().I(DCL_RESOURCE | 3u << 11, Res(RESOURCE, 0) + W{0x5555})
       .I(DCL_SAMPLER, Res(SAMPLER, 0))
       .I(108, Dst(TEMP, 0) + Src(TEMP, 0) + Src(RESOURCE, 0) + Res(SAMPLER, 0)).Words();
   EXPECT_FALSE(Parses(lod40));
   W lod41 = lod40;
   lod41[0] = 0x41;
   EXPECT_TRUE(Parses(lod41));
}

/* The sample instruction of a pixel program with t0 and s0 declared. */
Program
SampleBase()
{
   // Resource dimension 3 is a 2D texture, and 0x5555 gives all four components the return type
   // float.
   Program p = PixelBase();
   p.I(DCL_RESOURCE | 3u << 11, Res(RESOURCE, 0) + W{0x5555})
    .I(DCL_SAMPLER, Res(SAMPLER, 0));
   return p;
}

TEST_F(ShaderParseSM4Test, Operands)
{
   // The sources are the coordinate, the resource and the sampler, in that order. The two refused
   // variants put a sampler in the resource's place and name s1, which is not declared.
   EXPECT_TRUE(Parses(SampleBase().I(SAMPLE, Dst(TEMP, 0) + Src(TEMP, 1) + Src(RESOURCE, 0) +
                                         Res(SAMPLER, 0)).Words()));
   EXPECT_FALSE(Parses(SampleBase().I(SAMPLE, Dst(TEMP, 0) + Src(TEMP, 1) + Res(SAMPLER, 0) +
                                          Res(SAMPLER, 0)).Words()));
   EXPECT_FALSE(Parses(SampleBase().I(SAMPLE, Dst(TEMP, 0) + Src(TEMP, 1) + Src(RESOURCE, 0) +
                                          Res(SAMPLER, 1)).Words()));

   /* TGSM outside compute programs. */
   W cs = Program(kCompute, 0x50).I(DCL_TGSM_RAW, Res(TGSM, 0) + W{16}).I(DCL_TEMPS, {1})
             .I(155, {1, 1, 1})
             .I(STORE_RAW, Dst(TGSM, 0, 1) + Sel(TEMP, 0) + Sel(TEMP, 0)).Words();
   EXPECT_TRUE(Parses(cs));
   W ps = cs;
   // With the stage bits cleared the token says pixel 5.0, while every instruction stays the same.
   ps[0] = 0x50;
   EXPECT_FALSE(Parses(ps));

   // Wraps one mov in the pixel base, so each check below varies a single operand against the same
   // declarations.
   auto mov = [](const W &dst, const W &src) {
      return PixelBase().I(MOV, dst + src).I(RET).Words();
   };
   EXPECT_TRUE(Parses(mov(Dst(TEMP, 1), Src(INPUT, 1, XYXY))));
   // Modifiers belong to sources; a destination with one is refused.
   EXPECT_FALSE(Parses(mov(Mod(Dst(TEMP, 1), 1), Src(INPUT, 1, XYXY))));
   EXPECT_TRUE(Parses(mov(Dst(TEMP, 1), Mod(Src(INPUT, 1, XYXY), 3))));
   // 3, negated absolute value, is the highest modifier there is.
   EXPECT_FALSE(Parses(mov(Dst(TEMP, 1), Mod(Src(INPUT, 1, XYXY), 4))));
   EXPECT_FALSE(Parses(mov(Dst(TEMP, 2), Src(TEMP, 0))));
   // v1 is declared with x and y only, and an XYZW swizzle also reads z and w. In the same way
   // component 1 is readable in the lines below and component 2 is not.
   EXPECT_FALSE(Parses(mov(Dst(TEMP, 1), Src(INPUT, 1, XYZW))));
   EXPECT_TRUE(Parses(mov(Dst(TEMP, 1), Sel(INPUT, 1, 1))));
   EXPECT_FALSE(Parses(mov(Dst(TEMP, 1), Sel(INPUT, 1, 2))));
   /* A source in mask mode, a destination in swizzle mode. */
   W maskSrc = Dst(TEMP, 0);
   // A write mask is a destination form and a swizzle a source form; these two lines swap the
   // roles.
   EXPECT_FALSE(Parses(mov(Dst(TEMP, 1), maskSrc)));
   EXPECT_FALSE(Parses(mov(Src(TEMP, 1), Src(TEMP, 0))));
   // A destination that writes no component is refused.
   EXPECT_FALSE(Parses(mov(Dst(TEMP, 1, 0), Src(TEMP, 0))));
   EXPECT_FALSE(Parses(mov(Dst(OUTPUT, 1), Src(TEMP, 0))));
   EXPECT_TRUE(Parses(mov(Dst(TEMP, 1), Imm4(1, 2, 3, 4))));
   // An immediate, accepted as a source just above, cannot be written to.
   EXPECT_FALSE(Parses(mov(Imm4(1, 2, 3, 4), Src(TEMP, 0))));
   /* A truncated operand. */
   W cut = mov(Dst(TEMP, 1), Src(TEMP, 0));
   cut.pop_back();   /* ret */
   cut.pop_back();   /* the source's index */
   cut[cut.size() - 4] -= 1u << 24;
   EXPECT_FALSE(Parses(cut));

   // Declares cb2 with 8 registers, so constant indices 0 to 7 are in range and 8 is the first one
   // out.
   auto cb = [](const W &src) {
      Program p = PixelBase();
      p.I(DCL_CB, Src2(CB, 2, 8)).I(MOV, Dst(TEMP, 1) + src);
      return p.Words();
   };
   EXPECT_TRUE(Parses(cb(Src2(CB, 2, 7))));
   EXPECT_FALSE(Parses(cb(Src2(CB, 2, 8))));
   EXPECT_FALSE(Parses(cb(Src2(CB, 2, 10))));
   EXPECT_FALSE(Parses(cb(Src2(CB, 3, 0))));
   // The index is only known at run time, so an offset of 10 into 8 registers is accepted. The
   // address register itself must still be declared.
   EXPECT_TRUE(Parses(cb(SrcCbRel(2, 10, 0))));
   EXPECT_FALSE(Parses(cb(SrcCbRel(2, 10, 5))));   /* r5 is not declared */
}

TEST_F(ShaderParseSM4Test, Declarations)
{
   // Declares v2 twice, first as xy with linear interpolation. The second declaration needs other
   // components and the same mode.
   auto inputs = [](uint32_t second, uint32_t interp) {
      return Program(kPixel, 0x40).I(DCL_INPUT_PS | 2u << 11, Dst(INPUT, 2, 0x3))
         .I(DCL_INPUT_PS | interp << 11, Dst(INPUT, 2, second)).Words();
   };
   EXPECT_TRUE(Parses(inputs(0xC, 2)));
   EXPECT_FALSE(Parses(inputs(0x2, 2)));
   // 0x8 does not overlap 0x3, so only the differing mode can cause this refusal.
   EXPECT_FALSE(Parses(inputs(0x8, 1)));   /* linear, then constant */

   EXPECT_FALSE(Parses(Program(kPixel, 0x40).I(DCL_SAMPLER, Res(SAMPLER, 3))
                          .I(DCL_SAMPLER, Res(SAMPLER, 3)).Words()));
   EXPECT_FALSE(Parses(Program(kPixel, 0x40).I(DCL_SAMPLER | 2u << 11, Res(SAMPLER, 3)).Words()));
   // The sample count is in the bits from 16 up, and 8 is still accepted.
   auto ms = [](uint32_t samples) {
      return Program(kPixel, 0x40).I(DCL_RESOURCE | 4u << 11 | samples << 16,
                                     Res(RESOURCE, 0) + W{0x5555}).Words();
   };
   EXPECT_TRUE(Parses(ms(8)));
   EXPECT_FALSE(Parses(ms(16)));
   // The first return type is the lowest four bits, here 7, which is no type a resource can
   // declare.
   EXPECT_FALSE(Parses(Program(kPixel, 0x40).I(DCL_RESOURCE | 3u << 11, Res(RESOURCE, 0) +
                                                W{0x5557}).Words()));
   EXPECT_FALSE(Parses(Program(kPixel, 0x40).I(DCL_RESOURCE | 3u << 11, Res(RESOURCE, 0) +
                                                W{0x5555}).I(DCL_RESOURCE | 3u << 11,
                                                Res(RESOURCE, 0) + W{0x5555}).Words()));

   // A depth output has no register index, so the operand is a single token. A program may declare
   // just one of the depth kinds, and this kind exists only from 5.0 on.
   W depthLE = Program(kPixel, 0x50).I(DCL_OUTPUT, W{1u | ODEPTH_LE << 12}).Words();
   EXPECT_TRUE(Parses(depthLE));
   EXPECT_FALSE(Parses(Program(kPixel, 0x50).I(DCL_OUTPUT, W{1u | ODEPTH_LE << 12})
                          .I(DCL_OUTPUT, W{1u | ODEPTH << 12}).Words()));
   W depthLE40 = depthLE;
   depthLE40[0] = 0x40;
   EXPECT_FALSE(Parses(depthLE40));

   // Outputs belong to the stream declared before them, so o0 ahead of the first dcl_stream makes
   // the program invalid.
   auto streams = [](bool outputFirst) {
      Program p(kGeometry, 0x50);
      if (outputFirst) {
         p.I(DCL_OUTPUT, Dst(OUTPUT, 0));
      }
      p.I(DCL_STREAM, Res(STREAM, 1)).I(DCL_OUTPUT, Dst(OUTPUT, 1));
      return p.Words();
   };
   EXPECT_TRUE(Parses(streams(false)));
   EXPECT_FALSE(Parses(streams(true)));

   // Mask 0x7 takes z without w and so cuts a double in half; 0xC is a whole pair.
   auto dadd = [](uint32_t mask) {
      return PixelBase(0x50).I(DADD, Dst(TEMP, 0, mask) + Src(TEMP, 1) + Src(TEMP, 1)).Words();
   };
   EXPECT_FALSE(Parses(dadd(0x7)));
   EXPECT_TRUE(Parses(dadd(0xC)));

   /* Output index ranges may not share a register's component. */
   auto ranges = [](uint32_t secondMask) {
      return Program(kVertex, 0x40).I(DCL_INDEX_RANGE, Dst(OUTPUT, 2, 0x1) + W{2})
         .I(DCL_INDEX_RANGE, Dst(OUTPUT, 0, secondMask) + W{4}).Words();
   };
   EXPECT_TRUE(Parses(ranges(0x2)));
   EXPECT_FALSE(Parses(ranges(0x1)));
   /* A relatively indexed output write on 5.0 needs a range for each component. */
   auto relative = [](bool range, uint32_t rangeMask) {
      Program p(kVertex, 0x50);
      for (uint32_t r = 0; r < 4; r++) {
         p.I(DCL_OUTPUT, Dst(OUTPUT, r));
      }
      if (range) {
         p.I(DCL_INDEX_RANGE, Dst(OUTPUT, 1, rangeMask) + W{2});
      }
      p.I(DCL_TEMPS, {1}).I(MOV, DstRel(OUTPUT, 1, 0) + Src(TEMP, 0));
      return p.Words();
   };
   EXPECT_FALSE(Parses(relative(false, 0)));
   EXPECT_FALSE(Parses(relative(true, 0x7)));
   EXPECT_TRUE(Parses(relative(true, 0xF)));

   /* System values: 1..22, 11 and above only on 5.0. */
   auto siv = [](uint32_t version, uint32_t sv) {
      return Program(kVertex, version).I(DCL_OUTPUT_SIV, Dst(OUTPUT, 0) + W{sv}).Words();
   };
   EXPECT_TRUE(Parses(siv(0x40, 1)));
   EXPECT_FALSE(Parses(siv(0x40, 0)));
   EXPECT_FALSE(Parses(siv(0x40, 11)));
   EXPECT_TRUE(Parses(siv(0x50, 22)));
   EXPECT_FALSE(Parses(siv(0x50, 23)));
}

TEST_F(ShaderParseSM4Test, HullPhases)
{
   // Resources have to be declared in the declaration phase, before the first hull phase begins,
   // and hs_decls may appear only once.
   auto hull = [](bool resourceLate, bool declsTwice) {
      Program p(kHull, 0x50);
      p.I(HS_DECLS);
      if (declsTwice) {
         p.I(HS_DECLS);
      }
      p.I(DCL_ICP_COUNT | 3u << 11).I(DCL_OCP_COUNT | 3u << 11);
      if (!resourceLate) {
         p.I(DCL_RESOURCE | 3u << 11, Res(RESOURCE, 0) + W{0x5555});
      }
      p.I(HS_CP_PHASE);
      if (resourceLate) {
         p.I(DCL_RESOURCE | 3u << 11, Res(RESOURCE, 0) + W{0x5555});
      }
      p.I(RET);
      return p.Words();
   };
   EXPECT_TRUE(Parses(hull(false, false)));
   EXPECT_FALSE(Parses(hull(true, false)));
   EXPECT_FALSE(Parses(hull(false, true)));
   // A hull program that does not begin with hs_decls is refused.
   EXPECT_FALSE(Parses(Program(kHull, 0x50).I(RET).Words()));

   /* Without a control-point phase the signatures pass through. */
   W pass = Program(kHull, 0x50).I(HS_DECLS).I(DCL_ICP_COUNT | 3u << 11)
               .I(DCL_OCP_COUNT | 3u << 11).Words();
   // Register and mask must agree between input and output, but the semantic may differ: 1 and 0
   // here. The next two lines fail on mask 0x7 against 0xF and on a missing output entry.
   EXPECT_TRUE(Parses(pass + Signatures({{0, 1, 0xF, 0, 0}}, {{0, 0, 0xF, 0, 0}})));
   EXPECT_FALSE(Parses(pass + Signatures({{0, 1, 0xF, 0, 0}}, {{0, 1, 0x7, 0, 0}})));
   EXPECT_FALSE(Parses(pass + Signatures({{0, 1, 0xF, 0, 0}}, {})));

   /*
    * A control point addressed by the control-point id, which has one
    * component, or by a selected component of a temporary; two components
    * of one are no address.
    */
   auto copy = [](const W &address, bool declareId) {
      // Copies one control point to o0 and takes the index of the control point from the given
      // operand.
      Program p(kHull, 0x50);
      p.I(HS_DECLS).I(DCL_ICP_COUNT | 3u << 11).I(DCL_OCP_COUNT | 3u << 11).I(HS_CP_PHASE);
      // Left out in one case to show that the id, too, must be declared before it can serve as an
      // address.
      if (declareId) {
         p.I(DCL_INPUT, {OCP_ID << 12});
      }
      p.I(DCL_INPUT, Dst2(INPUT, 3, 0)).I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(DCL_TEMPS, {1})
         .I(MOV, Dst(OUTPUT, 0) + Src2RelOuter(INPUT, address, 0)).I(RET);
      return p.Words();
   };
   EXPECT_TRUE(Parses(copy(Special(OCP_ID), true)));
   EXPECT_FALSE(Parses(copy(Special(OCP_ID), false)));
   EXPECT_TRUE(Parses(copy(Sel(TEMP, 0, 1), true)));
   // XXXX is a swizzle of four components, even though all are x. An address needs the form that
   // selects a single one.
   EXPECT_FALSE(Parses(copy(Src(TEMP, 0, XXXX), true)));
}

TEST_F(ShaderParseSM4Test, FreeOfRejectedProgramReturnsThePool)
{
   /* A program rejected after instructions, signatures and an immediate buffer. */
   W w = Program(kVertex, 0x40).Raw({53u | 3u << 11, 6, 1, 2, 3, 4}).I(DCL_TEMPS, {1})
            .Repeat(40, NOP).I(MOV, Dst(TEMP, 5) + Src(TEMP, 0))
            .Words(Signatures({{0, 0, 1, 0, 0}}, {{0, 0, 1, 0, 0}}));
   SM4Program prog;
   EXPECT_FALSE(ShaderParseSM4_ParseProgram(w.data(), uint32_t(w.size() * 4), &prog));
   // The custom data, dcl_temps and 40 nops come before the bad mov to r5, so a refusal keeps the
   // instructions parsed so far in the record instead of clearing it.
   EXPECT_GT(prog.instructionCount, 40u);
   // The memory is still held after the refusal, which is why callers must free a rejected
   // program.
   EXPECT_GT(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DPARSE), start);
   ShaderParseSM4_FreeProgram(&prog);
   // The record is reset as well as freed, so no stale pointer or count stays behind.
   EXPECT_EQ(prog.instructions, nullptr);
   EXPECT_EQ(prog.instructionCount, 0u);
   EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DPARSE), start);
   // A null program is allowed and does nothing.
   ShaderParseSM4_FreeProgram(nullptr);
}

TEST_F(ShaderParseSM4Test, ClassLinkageNeedsTheSwitch)
{
   // Uses opcode 144 and a label whose operand has type 17. The words stay the same for both
   // calls, so the switch alone changes the answer.
   W w = Program(kPixel, 0x50).I(144, {0}).I(RET).I(LABEL_OP, Res(17, 0)).I(RET).Words();
   EXPECT_FALSE(Parses(w));
   // The parser consults the global on each call. TearDown turns it off again.
   shaderInterfacesEnabled = TRUE;
   EXPECT_TRUE(Parses(w));
}

TEST(ShaderParseSM4SystemValue, Semantics)
{
   // The low values follow no simple rule, as 2 gives 20 and 10 gives 16. The two ends checked of
   // the 5.0 values, 11 and 22, both come out 12 higher.
   EXPECT_EQ(ShaderParseSM4_SystemValueToSemantic(1), 0u);
   EXPECT_EQ(ShaderParseSM4_SystemValueToSemantic(2), 20u);
   EXPECT_EQ(ShaderParseSM4_SystemValueToSemantic(9), 22u);
   EXPECT_EQ(ShaderParseSM4_SystemValueToSemantic(10), 16u);
   EXPECT_EQ(ShaderParseSM4_SystemValueToSemantic(11), 23u);
   EXPECT_EQ(ShaderParseSM4_SystemValueToSemantic(22), 34u);
   // 23 and 0 are the neighbours of the valid range 1 to 22. They end the process instead of
   // returning an error, so callers have to check the value first.
   EXPECT_DEATH(ShaderParseSM4_SystemValueToSemantic(23), "NOT_REACHED .*shaderParseSM4");
   EXPECT_DEATH(ShaderParseSM4_SystemValueToSemantic(0), "NOT_REACHED");
}

}  // namespace
