/*
 * The SM4/5 translator over hand-encoded programs and the compiled
 * fixtures: each case translates on a fresh builder and compares a short
 * piece of the finished program's text, or its decoded tokens.
 */

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dxbc.h"
#include "kvrMemMgr.h"
#include "shaderParseSM4.h"
#include "shaderTrans.h"
#include "sm4Encoder.h"
#include "zarnDump.h"
#include "zarnParse.h"

using namespace sm4;

namespace {

// Program types as the encoder's Program takes them. Translate hands the parsed program's type on
// to the emitter, so a case picks its shader stage here.
constexpr uint32_t kPixel = 0, kVertex = 1, kGeometry = 2, kHull = 3;

// What Translate hands back. When parsing fails, translated stays false and text and words stay
// empty, so tests assert parsed first where they expect a refusal by the translator itself.
struct Result {
   bool parsed = false;
   bool translated = false;
   std::string text;
   // A copy of the finished token stream, header included, for tests that decode tokens instead of
   // reading text.
   std::vector<uint32_t> words;
};

ShaderTransOptions
Options(bool hostClip, bool hostFrontFace)
{
   // Zeroes the other options, so a case depends only on the two it names.
   ShaderTransOptions o = {};
   o.hostClipCullDistances = hostClip;
   o.hostFrontFaceBool = hostFrontFace;
   return o;
}

/* Parses, translates on a fresh builder, finishes and frees everything. */
Result
Translate(const W &w, ShaderTransOptions options = Options(true, true), uint32_t tempsBefore = 0)
{
   // A nonzero tempsBefore reserves that many temporaries on the builder before the translator
   // runs, as if other code had already been emitted there.
   Result r;
   SM4Program prog;
   // The parser takes a size in bytes, hence four per word.
   r.parsed = ShaderParseSM4_ParseProgram(w.data(), uint32_t(w.size() * 4), &prog);
   if (r.parsed) {
      ZarnEmitter *b = ZarnEmit_Create(prog.programType);
      // Must come before the translation: the translator numbers its registers from whatever the
      // builder has handed out so far.
      if (tempsBefore != 0) {
         ZarnEmit_AllocTemps(b, tempsBefore);
      }
      r.translated = ShaderTransSM4_Translate(&prog, &options, b);
      ZarnCompiledProgram compiled;
      // Finishing is not conditional on success. A refused program goes through the same finish
      // and free steps, so the pool check in TearDown covers the refusal paths too.
      ZarnEmit_Finish(b, &compiled, NULL, NULL);
      char *text = ZarnDump_Program(compiled.words);
      r.text = text;
      // The upper 24 bits of the first word count the words after the two header words: a count of
      // 10 means 12 words are copied. The copy has to happen before the program is freed below.
      r.words.assign(compiled.words, compiled.words + 2 + (compiled.words[0] >> 8));
      free(text);
      ZarnEmit_FreeProgram(compiled.words);
      StateRef_Free(&compiled.stateRefs);
      ZarnEmit_Destroy(b);
   }
   // Reached after a failed parse as well, so ParseProgram must leave prog in a state that can be
   // freed whatever it returns.
   ShaderParseSM4_FreeProgram(&prog);
   return r;
}

// Checks for leaks around each test: whatever the parse and emit pools hold after SetUp they must
// hold again at TearDown.
class ShaderTransSM4Test : public ::testing::Test {
protected:
   void SetUp() override
   {
      // The pools are reset before the starting counts are read, so nothing left by an earlier
      // test shifts them.
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
      parseStart = KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DPARSE);
      emitStart = KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DEMIT);
   }
   void TearDown() override
   {
      // Runs even when an ASSERT ended the test early. Translate frees all it made before it
      // returns, so a failed comparison does not show up here as a leak.
      EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DPARSE), parseStart);
      EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DEMIT), emitStart);
   }
   uint64_t parseStart = 0, emitStart = 0;
};

/* Whether every line appears in the text, in this order. */
::testing::AssertionResult
HasInOrder(const std::string &text, const std::vector<std::string> &lines)
{
   // Offset just past the previous match. Because the search resumes there, a line listed twice
   // needs two separate occurrences, which the epilogue tests rely on.
   size_t at = 0;
   for (const std::string &line : lines) {
      // Matches substrings, not whole lines: "USEQ TEMP[0]" accepts any operands after it, while a
      // trailing newline in the expected piece pins the end of the line.
      size_t found = text.find(line, at);
      if (found == std::string::npos) {
         return ::testing::AssertionFailure() << "no \"" << line << "\" after offset " << at
                                              << " in:\n" << text;
      }
      at = found + line.size();
   }
   return ::testing::AssertionSuccess();
}

/* Opcodes of the cases beside the encoder's. */
enum : uint32_t {
   // The opcode fills the low 11 bits of an instruction's first token. The cases or control bits
   // above it, such as an interpolation mode at bit 11 or the non-zero test at bit 18.
   CALLC = 5, CUT_OP = 9, EMIT_OP = 19, IEQ = 32, IGE = 33, ILT = 34, IMAD = 35, INE = 39,
   RESINFO = 61, RETC = 63, DCL_INPUT_SIV = 97, DCL_INPUT_PS_SGV = 99,
   DCL_INPUT_PS_SIV = 100, SAMPLEINFO = 111, HS_FORK = 115, HS_JOIN = 116,
   EMIT_STREAM = 117,
};

struct Case {
   // Becomes part of the gtest name, so it must be unique and hold only letters, digits and
   // underscores.
   const char *name;
   W words;
   ShaderTransOptions options;
   // Pieces of the dump that must appear in this order. Other text may stand between them.
   std::vector<std::string> lines;
};

Program
Vertex()
{
   // Starts a vertex program with v0 and with o0 as the position (system value 1). It declares no
   // temporaries, so under kEmulate the copy of o0 lands in TEMP[0], or in TEMP[1] after a
   // DCL_TEMPS of 1.
   Program p(kVertex, 0x40);
   p.I(DCL_INPUT, Dst(INPUT, 0)).I(DCL_OUTPUT_SIV, Dst(OUTPUT, 0) + W{1});
   return p;
}

Program
Pixel(uint32_t version = 0x40)
{
   // Starts a pixel program with a perspective input v1, output o0 and four temporaries. The
   // program owns TEMP[0] to TEMP[3], which is why the translator's own scratch register shows up
   // as TEMP[4] in the cases.
   Program p(kPixel, version);
   p.I(DCL_INPUT_PS | 2u << 11, Dst(INPUT, 1)).I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(DCL_TEMPS, {4});
   return p;
}

// The host handles clip and cull distances and a boolean front face itself, so they are declared
// and read directly.
const ShaderTransOptions kHost = Options(true, true);
// The translator must emulate both: outputs are gathered in temporaries and copied out at each
// exit, and the front face is turned into an integer mask before use.
const ShaderTransOptions kEmulate = Options(false, false);

// In the clip distance case one temporary is declared, so output n is kept in TEMP[1 + n]: o0 in
// TEMP[1], o2 in TEMP[3]. The mask 0x5 of o2 selects x and z, which become two scalar outputs,
// OUT[3].x from TEMP[3].x and OUT[4].x from TEMP[3].z. The copies appear twice, before the RETC
// and before END, since either may end the program.
std::vector<Case>
Cases()
{
   // Operand tokens joined with + in instruction order, destination first. In the subroutine case
   // the call targets are instruction numbers, not labels: label 0 begins at instruction 3 and
   // label 1 at 6, both after the calls, so the translator has to fill in forward targets. The
   // label numbers themselves remain as the constants 0 and 1 in IMM[0].
   W t0 = Dst(TEMP, 0), t1 = Src(TEMP, 1), t2 = Src(TEMP, 2);
   return {
      {"IntegerFormsAreUnsignedButOrderedComparisons",
       Pixel().I(IADD, t0 + t1 + t2).I(IMAD, t0 + t1 + t2 + t1).I(IEQ, t0 + t1 + t2)
          .I(INE, t0 + t1 + t2).I(IGE, t0 + t1 + t2).I(ILT, t0 + t1 + t2).Words(),
       kHost,
       {"UADD TEMP[0], TEMP[1], TEMP[2]", "UMAD TEMP[0]", "USEQ TEMP[0]", "USNE TEMP[0]",
        "ISGE TEMP[0]", "ISLT TEMP[0]"}},
      {"IfTestsZeroOrNonZero",
       Pixel().I(IF, Sel(TEMP, 1, 0)).I(ENDIF).I(IF | 1u << 18, Sel(TEMP, 1, 1)).I(ENDIF).Words(),
       kHost, {"UIF_Z TEMP[1].x\n", "UIF_NZ TEMP[1].y\n"}},
      {"ExtensionOpcodes",
       Pixel(0x50).I(TESSIL, t0 + Null() + t1 + t2).I(TESSIL | 1u << 11, Dst(TEMP, 0, 0x3) + t1)
          .Words(),
       kHost, {"IDIV TEMP[0], TEMP[1], TEMP[2]\n", "DFRC TEMP[0].xy, TEMP[1]\n"}},
      {"WithoutTempsRegistersStartAtZero",
       Program(kPixel, 0x40).I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(MOV, Dst(OUTPUT, 0) + Imm4(0, 0, 0, 0))
          .Words(),
       kHost, {"MOV OUT[0], IMM[0]"}},
      {"SourcesSwizzleSelectAndModifiers",
       Pixel().I(MOV, t0 + Src(TEMP, 3, Swz(1, 0, 2, 3))).I(MOV, t0 + Sel(TEMP, 3, 2))
          .I(MOV, t0 + Mod(Src(TEMP, 3), 3)).I(MOV, t0 + Mod(Src(TEMP, 3), 1))
          .I(MOV, t0 + Mod(Src(TEMP, 3), 2)).Words(),
       kHost, {"MOV TEMP[0], TEMP[3].yxzw", "MOV TEMP[0], TEMP[3].z\n", "MOV TEMP[0], -|TEMP[3]|",
               "MOV TEMP[0], -TEMP[3]\n", "MOV TEMP[0], |TEMP[3]|"}},
      {"RelativeConstantKeepsItsOffset",
       Pixel().I(DCL_CB, Src2(CB, 0, 8)).I(MOV, t0 + SrcCbRel(0, 4, 1)).Words(), kHost,
       {"CB[0][TEMP[1].x+4]"}},
      {"PixelOutputIsColourVertexOutputGeneric",
       Program(kPixel, 0x40).I(DCL_OUTPUT, Dst(OUTPUT, 3)).Words(), kHost,
       {"DCL OUT[3], COLOR[3]"}},
      {"VertexOutputIsGeneric",
       Vertex().I(DCL_OUTPUT, Dst(OUTPUT, 3)).Words(), kHost, {"DCL OUT[3], GENERIC[3]"}},
      {"ConstantBufferOfSizeZeroHoldsTheMaximum",
       Pixel().I(DCL_CB, Src2(CB, 2, 0)).Words(), kHost, {"DCL CB[2][0..4095]"}},
      {"DeclarationMaps",
       Pixel(0x41).I(DCL_RESOURCE | 4u << 11 | 4u << 16, Res(RESOURCE, 0) + W{0x3333})
          .I(DCL_INPUT_PS | 4u << 11, Dst(INPUT, 2))
          .I(DCL_INPUT_PS_SGV | 1u << 11, Dst(INPUT, 3, 1) + W{9})
          .I(DCL_INPUT_PS_SIV | 2u << 11, Dst(INPUT, 4, 1) + W{4})
          .I(DCL_INPUT_PS_SIV | 2u << 11, Dst(INPUT, 5, 1) + W{2}).Words(),
       kHost,
       {"DCL IN[2], GENERIC[2], LINEAR", "DCL IN[3].x, IS_FRONTFACE, CONSTANT",
        "DCL IN[4].x, LAYER, PERSPECTIVE", "DCL IN[5].x, CLIP_DISTANCE[5], PERSPECTIVE",
        "2DMS"}},
      {"ClipDistancesAreEmulatedInVertexPrograms",
       Vertex().I(DCL_OUTPUT_SIV, Dst(OUTPUT, 2, 0x5) + W{2}).I(DCL_TEMPS, {1})
          .I(MOV, Dst(OUTPUT, 0) + Src(INPUT, 0)).I(RETC | 1u << 18, Sel(TEMP, 0, 0))
          .I(MOV, Dst(OUTPUT, 2, 0x5) + Src(TEMP, 0)).Words(),
       kEmulate,
       {"DCL OUT[2].xz, GENERIC[2]", "DCL OUT[3].x, CLIP_DISTANCE\n",
        "DCL OUT[4].x, CLIP_DISTANCE[1]", "MOV TEMP[1], IN[0]", "MOV OUT[0], TEMP[1]",
        "MOV OUT[2], TEMP[3]", "MOV OUT[3].x, TEMP[3].xxxx", "MOV OUT[4].x, TEMP[3].zzzz",
        "RETC TEMP[0].x", "MOV TEMP[3].xz, TEMP[0]", "MOV OUT[0], TEMP[1]",
        "MOV OUT[4].x, TEMP[3].zzzz", "END"}},
      {"ClipDistancesAreOrdinaryOutputsOnTheHost",
       Vertex().I(DCL_OUTPUT_SIV, Dst(OUTPUT, 2, 0x5) + W{2})
          .I(MOV, Dst(OUTPUT, 2, 0x5) + Src(INPUT, 0)).I(RET).Words(),
       kHost, {"DCL OUT[2].xz, CLIP_DISTANCE[2]", "MOV OUT[2].xz, IN[0]\n", "RET\n", "END"}},
      {"FrontFaceBecomesAllOnesOrZero",
       Pixel().I(DCL_INPUT_PS_SGV | 1u << 11, Dst(INPUT, 2, 1) + W{9})
          .I(MOV, t0 + Sel(INPUT, 2, 0)).Words(),
       kEmulate,
       {"IMM INT32 {0, -1, 0, 0}", "  0: MOV TEMP[5], IN[2]\n",
        "CMP TEMP[5].x, TEMP[5], IMM[0].xxxx, IMM[0].yyyy", "MOV TEMP[0], TEMP[5].x\n"}},
      {"FrontFaceReadAsDeclaredOnTheHost",
       Pixel().I(DCL_INPUT_PS_SGV | 1u << 11, Dst(INPUT, 2, 1) + W{9})
          .I(MOV, t0 + Sel(INPUT, 2, 0)).Words(),
       kHost, {"  0: MOV TEMP[0], IN[2].x\n"}},
      {"ReciprocalResourceInfo",
       Pixel().I(DCL_RESOURCE | 3u << 11, Res(RESOURCE, 0) + W{0x5555})
          .I(RESINFO | 1u << 11, t0 + Imm(0) + Src(RESOURCE, 0)).Words(),
       kHost,
       {"RESINFO TEMP[4], IMM[0].xxxx, RES[0]", "I2F TEMP[4], TEMP[4]",
        "DIV TEMP[0].x, IMM[1].xxxx, TEMP[4].xxxx", "DIV TEMP[0].y, IMM[1].xxxx, TEMP[4].yyyy",
        "MOV TEMP[0].z, TEMP[4].zzzz", "MOV TEMP[0].w, TEMP[4].wwww"}},
      {"FloatSampleInfoGoesThroughATemporary",
       Pixel(0x41).I(DCL_RESOURCE | 4u << 11, Res(RESOURCE, 0) + W{0x5555})
          .I(SAMPLEINFO, Dst(TEMP, 0, 1) + Src(RESOURCE, 0))
          .I(SAMPLEINFO | 1u << 11, Dst(TEMP, 1, 1) + Src(RESOURCE, 0))
          .I(MOV, Dst(TEMP, 2) + Src(TEMP, 3)).Words(),
       kHost,
       {"SAMPLE_INFO TEMP[4], RES[0]", "I2F TEMP[0].x, TEMP[4]", "SAMPLE_INFO TEMP[1].x, RES[0]"}},
      {"CallsAndSubroutines",
       Pixel().I(CALL, Res(LABEL, 0)).I(CALLC | 1u << 18, Sel(TEMP, 1, 0) + Res(LABEL, 1)).I(RET)
          .I(LABEL_OP, Res(LABEL, 0)).I(RET).I(LABEL_OP, Res(LABEL, 1)).I(RET).Words(),
       kHost,
       {"IMM INT32 {0, 1, 0, 0}", "CAL :3\n", "CALLC TEMP[1].x :6\n", "  2: RET\n",
        "  3: BGNSUB IMM[0].xxxx\n", "RET\n", "  5: ENDSUB\n", "  6: BGNSUB IMM[0].yyyy\n",
        "RET\n", "  8: ENDSUB\n", "  9: END\n"}},
   };
}

// Deriving from the fixture gives each case the pool check as well.
class ShaderTransSM4Cases : public ShaderTransSM4Test,
                            public ::testing::WithParamInterface<Case> {};

TEST_P(ShaderTransSM4Cases, Text)
{
   const Case &c = GetParam();
   Result r = Translate(c.words, c.options);
   ASSERT_TRUE(r.parsed);
   // Not an ASSERT, so that a refused program still has its text compared and printed.
   EXPECT_TRUE(r.translated);
   EXPECT_TRUE(HasInOrder(r.text, c.lines));
}

INSTANTIATE_TEST_SUITE_P(Programs, ShaderTransSM4Cases, ::testing::ValuesIn(Cases()),
                         [](const auto &info) { return std::string(info.param.name); });

/* The instruction tokens of a program. */
std::vector<ZarnIterator>
Instructions(const std::vector<uint32_t> &words)
{
   // Each entry is a copy of the iterator as it stood on one instruction, with that token already
   // decoded.
   std::vector<ZarnIterator> out;
   ZarnIterator it;
   // A stream that cannot be opened gives an empty list and needs no End. Callers must therefore
   // count what they found.
   if (!ZarnParse_Begin(&it, words.data())) {
      return out;
   }
   while (!ZarnParse_Done(&it)) {
      ZarnParse_Next(&it);
      if (ZARN_TOKEN_KIND(it.token) == ZARN_TOKEN_INSTRUCTION) {
         out.push_back(it);
      }
   }
   ZarnParse_End(&it);
   return out;
}

TEST_F(ShaderTransSM4Test, ConditionalReturnAndCallCarryTheirTest)
{
   // Both senses of the test are needed: bit 18 of the source token must arrive as
   // ZARN_INST_TEST_NONZERO when set and leave it clear when not.
   for (uint32_t nonZero : {0u, 1u}) {
      Result r = Translate(Pixel().I(CALLC | nonZero << 18, Sel(TEMP, 1, 0) + Res(LABEL, 1))
                              .I(RETC | nonZero << 18, Sel(TEMP, 1, 0)).I(RET)
                              .I(LABEL_OP, Res(LABEL, 1)).I(RET).Words());
      ASSERT_TRUE(r.translated);
      int seen = 0;
      for (const ZarnIterator &t : Instructions(r.words)) {
         uint32_t op = ZARN_INST_OPCODE(t.token);
         if (op == ZARN_OP_CALLC || op == ZARN_OP_RETC) {
            EXPECT_EQ((t.token & ZARN_INST_TEST_NONZERO) != 0, nonZero != 0) << op;
            seen++;
         }
      }
      // Without this count the loop would pass even if neither the CALLC nor the RETC had been
      // emitted.
      EXPECT_EQ(seen, 2);
   }
}

/*
 * A top-level retc may fall through, so a program that ends in one still
 * copies its outputs before END, as well as before the retc.
 */
TEST_F(ShaderTransSM4Test, ProgramEndingInRetcStillCopiesItsOutputs)
{
   // With one declared temporary, o0 is kept in TEMP[1]. The program's own move becomes a write to
   // TEMP[1], so both moves to OUT[0] expected below are the translator's copies.
   W w = Vertex().I(DCL_TEMPS, {1}).I(MOV, Dst(OUTPUT, 0) + Src(INPUT, 0))
            .I(RETC | 1u << 18, Sel(TEMP, 0, 0)).Words();
   Result r = Translate(w, kEmulate);
   ASSERT_TRUE(r.translated);
   EXPECT_TRUE(HasInOrder(r.text, {"MOV OUT[0], TEMP[1]\n", "RETC TEMP[0].x\n",
                                   "MOV OUT[0], TEMP[1]\n", "END\n"}));
}

/* A two-dimensional range names its register first and the outer index second. */
TEST_F(ShaderTransSM4Test, TwoDimensionalIndexRange)
{
   // Dst2 takes the outer index first, here 3 vertices, then the register. Registers 1 and 2 are
   // both declared before the range of two that covers them.
   W w = Program(kGeometry, 0x40).I(DCL_INPUT_PRIMITIVE_TRIANGLE).I(DCL_OUTPUT_TOPOLOGY | 5u << 11)
            .I(DCL_INPUT_OP, Dst2(INPUT, 3, 1)).I(DCL_INPUT_OP, Dst2(INPUT, 3, 2))
            .I(DCL_INDEX_RANGE, Dst2(INPUT, 3, 1) + W{2}).I(DCL_MAX_OUTPUT, {3}).I(RET).Words();
   Result r = Translate(w);
   ASSERT_TRUE(r.parsed);
   ASSERT_TRUE(r.translated);
   bool seen = false;
   ZarnIterator it;
   ASSERT_TRUE(ZarnParse_Begin(&it, r.words.data()));
   while (!ZarnParse_Done(&it)) {
      ZarnParse_Next(&it);
      if (ZARN_TOKEN_KIND(it.token) == ZARN_TOKEN_PROPERTY &&
          ZARN_PROPERTY_ID(it.token) == ZARN_PROPERTY_INDEX_RANGE) {
         // The first word holds the register file in its low bits and a flag saying that an outer
         // index follows, so the two are checked apart.
         const uint32 *v = it.u.property.values;
         EXPECT_EQ(v[0] & 0x7FFFFFFu, uint32(ZARN_FILE_IN));
         EXPECT_NE(v[0] & ZARN_INDEX_RANGE_OUTER, 0u);
         EXPECT_EQ(v[1], 1u);   /* the first register */
         EXPECT_EQ(v[2], 3u);   /* the outer index */
         // The number of registers in the range: two from register 1, so registers 1 and 2.
         EXPECT_EQ(v[3], 2u);
         seen = true;
      }
   }
   ZarnParse_End(&it);
   // Fails if no index range property was emitted at all, a case in which the loop checks nothing.
   EXPECT_TRUE(seen);
}

TEST_F(ShaderTransSM4Test, TemporariesFollowTheBlockOfDclTemps)
{
   W w = Program(kPixel, 0x40).I(DCL_TEMPS, {6})
            .I(MOV, Dst(TEMP, 0) + Src(TEMP, 5, Swz(1, 0, 2, 3)))
            .I(MOV, Dst(TEMP, 1, 0x2) + Sel(TEMP, 5, 1)).Words();
   // Twelve temporaries are taken first, so the program's six become TEMP[12] to TEMP[17]: r0 is
   // 12, r1 is 13 and r5 is 17. The declaration covers all 18.
   Result r = Translate(w, kHost, 12);
   ASSERT_TRUE(r.translated);
   EXPECT_TRUE(HasInOrder(r.text, {"DCL TEMP[0..17]", "MOV TEMP[12], TEMP[17].yxzw\n",
                                   "MOV TEMP[13].y, TEMP[17].y\n"}));
}

TEST_F(ShaderTransSM4Test, SystemValuesTakeIndexZeroOrTheRegister)
{
   // Position, primitive id, instance id and viewport index are expected without an index wherever
   // they are declared. Cull distance and sample take the register number: system value 3 on
   // register 6 gives CULL_DISTANCE[6].
   struct Row {
      uint32_t opcode, systemValue, reg;
      const char *line;
   } rows[] = {
      {DCL_INPUT_PS_SIV | 4u << 11, 1, 3, "DCL IN[3].x, POSITION, LINEAR\n"},
      {DCL_INPUT_PS_SGV | 1u << 11, 7, 4, "DCL IN[4].x, PRIM_ID, CONSTANT\n"},
      {DCL_INPUT_PS_SGV | 1u << 11, 8, 5, "DCL IN[5].x, INSTANCEID, CONSTANT\n"},
      {DCL_INPUT_PS_SIV | 2u << 11, 3, 6, "DCL IN[6].x, CULL_DISTANCE[6], PERSPECTIVE\n"},
      {DCL_INPUT_PS_SGV | 1u << 11, 10, 7, "DCL IN[7].x, SAMPLE[7], CONSTANT\n"},
      {DCL_INPUT_PS_SGV | 1u << 11, 5, 2, "DCL IN[2].x, VIEWPORTINDEX, CONSTANT\n"},
   };
   for (const Row &row : rows) {
      // Each row gets a program of its own holding just the one declaration, so no row can affect
      // another's semantic.
      Result r = Translate(Program(kPixel, 0x41).I(row.opcode, Dst(INPUT, row.reg, 1) + W{row.systemValue})
                              .Words());
      ASSERT_TRUE(r.parsed) << row.line;
      EXPECT_TRUE(r.translated) << row.line;
      EXPECT_TRUE(HasInOrder(r.text, {row.line}));
   }
}

TEST_F(ShaderTransSM4Test, GeometryProgramsCopyOutputsBeforeEachEmit)
{
   // No temporaries are declared, so under kEmulate o0 is kept in TEMP[0] and o1 in TEMP[1], and
   // both must be copied out before the emit. The clip distance read as an input becomes an
   // ordinary GENERIC[1].
   W w = Program(kGeometry, 0x40).I(DCL_INPUT_PRIMITIVE_TRIANGLE)
            .I(DCL_OUTPUT_TOPOLOGY | 5u << 11)
            .I(DCL_INPUT_SIV_OP, Dst2(INPUT, 3, 0) + W{1})
            .I(DCL_INPUT_SIV_OP, Dst2(INPUT, 3, 1, 0x1) + W{2})
            .I(DCL_OUTPUT_SIV, Dst(OUTPUT, 0) + W{1})
            .I(DCL_OUTPUT_SIV, Dst(OUTPUT, 1, 0x1) + W{2})
            .I(DCL_MAX_OUTPUT, {3})
            .I(MOV, Dst(OUTPUT, 0) + Src2(INPUT, 0, 0))
            .I(MOV, Dst(OUTPUT, 1, 0x1) + Src2(INPUT, 0, 1, XXXX))
            .I(EMIT).I(CUT).I(RET).Words();
   Result emulated = Translate(w, kEmulate);
   ASSERT_TRUE(emulated.translated) << emulated.text;
   EXPECT_TRUE(HasInOrder(emulated.text,
                          {"DCL IN[][3][0], POSITION", "DCL IN[][3][1].x, GENERIC[1]", "DCL OUT[0], POSITION",
                           "DCL OUT[1].x, CLIP_DISTANCE\n", "MOV OUT[0], TEMP[0]\n",
                           "MOV OUT[1].x, TEMP[1].xxxx\n", "EMIT_STREAM STREAM[0]\n",
                           "CUT_STREAM STREAM[0]\n", "RET\n", "END\n"}));
   /* The clip output itself is dropped in geometry programs, and no copy follows the ret. */
   EXPECT_EQ(emulated.text.find("CLIP_DISTANCE[1]"), std::string::npos);
   // Searches from the cut to the end of the text. It means something only because the ordered
   // check above has already found a CUT_STREAM.
   EXPECT_EQ(emulated.text.find("MOV", emulated.text.find("CUT_STREAM")), std::string::npos);

   // On the host nothing needs rewriting, so the program's move goes straight to OUT[0] with no
   // temporary between.
   Result host = Translate(w, kHost);
   ASSERT_TRUE(host.translated);
   EXPECT_TRUE(HasInOrder(host.text, {"DCL IN[][3][1].x, CLIP_DISTANCE[1]", "DCL OUT[1].x, CLIP_DISTANCE[1]",
                                      "MOV OUT[0], IN[0][0]\n", "EMIT_STREAM STREAM[0]\n"}));
}

TEST_F(ShaderTransSM4Test, HullPhasesAreSectionsWithTheirOwnOutputs)
{
   // Output 0 is declared in two phases with different meanings, a full generic in the control
   // point phase and a tessellation factor in .x in the fork phase. Declarations therefore have to
   // stay within their section and not merge by register.
   W w = Program(kHull, 0x50).I(HS_DECLS).I(DCL_ICP_COUNT | 3u << 11).I(DCL_OCP_COUNT | 3u << 11)
            .I(HS_CP_PHASE).I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(MOV, Dst(OUTPUT, 0) + Imm4(0, 0, 0, 0))
            .I(RET)
            .I(HS_FORK).I(DCL_OUTPUT_SIV, Dst(OUTPUT, 0, 1) + W{17}).I(MOV, Dst(OUTPUT, 0, 1) + Imm(0))
            .I(RET)
            .I(HS_JOIN).I(DCL_OUTPUT_SIV, Dst(OUTPUT, 1, 1) + W{20}).I(MOV, Dst(OUTPUT, 1, 1) + Imm(0))
            .I(RET).Words();
   Result r = Translate(w);
   ASSERT_TRUE(r.parsed);
   EXPECT_TRUE(r.translated);
   EXPECT_TRUE(HasInOrder(r.text, {"SECTION HS_DECLS", "SECTION HS_CONTROL_POINT_PHASE",
                                   "DCL OUT[0], GENERIC[0]", "MOV OUT[0]", "RET",
                                   "SECTION HS_FORK_PHASE",
                                   "DCL OUT[0].x, FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR", "RET",
                                   "SECTION HS_JOIN_PHASE", "DCL OUT[1].x, FINAL_TRI_INSIDE_TESSFACTOR",
                                   "RET", "END"}));
}

TEST_F(ShaderTransSM4Test, MainPartEndingInRetLeavesSubroutinesWithoutEpilogue)
{
   // The RET closes the main part, so the output copy belongs before it. The subroutine that
   // follows must get no copy, neither at its own RET nor before END.
   W w = Vertex().I(MOV, Dst(OUTPUT, 0) + Src(INPUT, 0)).I(RET)
            .I(LABEL_OP, Res(LABEL, 0)).I(RET).Words();
   Result r = Translate(w, kEmulate);
   ASSERT_TRUE(r.translated);
   EXPECT_TRUE(HasInOrder(r.text, {"MOV OUT[0], TEMP[0]\n", "RET\n", "BGNSUB", "RET\n",
                                   "ENDSUB\n", "END\n"}));
   EXPECT_EQ(r.text.find("MOV", r.text.find("BGNSUB")), std::string::npos);
   // The subroutine is the last thing in the program, so its end and the program's end coincide.
   // Just one ENDSUB may come out of that.
   EXPECT_EQ(r.text.find("ENDSUB", r.text.find("ENDSUB") + 1), std::string::npos);
}

TEST_F(ShaderTransSM4Test, ProgramsBeyondTheLimitsAreRefused)
{
   Program immediates = Pixel();
   for (uint32_t i = 0; i < 4097; i++) {
      // All values differ, from 0 to 3 in the first vector up to 16384 to 16387 in the last, so
      // reusing equal constants cannot bring the number down.
      immediates.I(MOV, Dst(TEMP, 0) + Imm4(4 * i, 4 * i + 1, 4 * i + 2, 4 * i + 3));
   }
   Program ranges = Vertex();
   for (uint32_t i = 0; i < 17; i++) {
      // Ranges of two registers that never overlap: four share a register pair, one component
      // each. For i = 5 that is registers 2 and 3, component y, and the 17th is registers 8 and 9,
      // component x.
      ranges.I(DCL_INDEX_RANGE, Dst(OUTPUT, 2 * (i / 4), 1u << (i % 4)) + W{2});
   }
   Program outputs(kGeometry, 0x50);
   outputs.I(DCL_INPUT_PRIMITIVE_TRIANGLE).I(DCL_STREAM, Res(STREAM, 0));
   for (uint32_t reg = 0; reg < 32; reg++) {
      for (uint32_t c = 0; c < 4; c++) {
         // One component per declaration makes 32 * 4 = 128 separate outputs on stream 0.
         outputs.I(DCL_OUTPUT, Dst(OUTPUT, reg, 1u << c));
      }
   }
   // Register 0 again, but on stream 1, which makes it the 129th record and not a repeat of the
   // first.
   outputs.I(DCL_STREAM, Res(STREAM, 1)).I(DCL_OUTPUT, Dst(OUTPUT, 0, 1)).I(DCL_MAX_OUTPUT, {1});
   struct Row {
      const char *name;
      W words;
   } rows[] = {
      {"4097 immediates", immediates.Words()},
      {"17 index ranges", ranges.Words()},
      {"one input register, two semantic indices",
       Program(kVertex, 0x40).I(DCL_INPUT_SIV, Dst(INPUT, 1, 0x3) + W{6})
          .I(DCL_INPUT_SIV, Dst(INPUT, 1, 0xC) + W{2}).Words()},
      {"129 output records", outputs.Words()},
   };
   for (const Row &row : rows) {
      for (const ShaderTransOptions &options : {kHost, kEmulate}) {
         Result r = Translate(row.words, options);
         // The parser has to accept these programs, otherwise the refusal checked next would not
         // be the translator's.
         ASSERT_TRUE(r.parsed) << row.name;
         EXPECT_FALSE(r.translated) << row.name;
      }
   }
}

std::vector<uint32_t>
FixtureWords(const char *name)
{
   // The path is built from the source directory given by the build, so the working directory does
   // not matter. Unwrap takes the program's words out of the file's container.
   std::ifstream in(std::filesystem::path(TESSIL_SOURCE_DIR) / "tests/stateFFP/fixtures" /
                    (std::string(name) + ".bin"), std::ios::binary);
   return dxbc::Unwrap(dxbc::Bytes(std::istreambuf_iterator<char>(in), {}));
}

TEST_F(ShaderTransSM4Test, EveryFixtureTranslates)
{
   // The line shows that the right kind of program came out, and the END expected after it that
   // the whole program was emitted.
   struct Row {
      const char *name;
      const char *line;
   } rows[] = {
      {"sm4_ps_4_0", "FRAG\n"}, {"sm4_ps_4_1", "FRAG\n"}, {"sm4_ps_5_0", "FRAG\n"},
      {"sm4_vs_4_0", "DCL IN[2].x, VERTEXID\n"},
   };
   for (const Row &row : rows) {
      for (const ShaderTransOptions &options : {kHost, kEmulate}) {
         Result r = Translate(FixtureWords(row.name), options);
         ASSERT_TRUE(r.parsed) << row.name;
         EXPECT_TRUE(r.translated) << row.name;
         EXPECT_TRUE(HasInOrder(r.text, {row.line, "END\n"})) << row.name;
      }
   }
}

/* {location, width} of every generic input or output, sorted. */
using Interface = std::vector<std::pair<uint32_t, uint32_t>>;

/* What our program declares: generic inputs; generic or colour outputs. */
void
OurInterface(const std::vector<uint32_t> &words, Interface *in, Interface *out)
{
   // Returns void because gtest's ASSERT macros require it. A failure here ends only this
   // function, and the caller goes on with empty lists.
   ZarnIterator it;
   ASSERT_TRUE(ZarnParse_Begin(&it, words.data()));
   while (!ZarnParse_Done(&it)) {
      ZarnParse_Next(&it);
      if (ZARN_TOKEN_KIND(it.token) != ZARN_TOKEN_DCL) {
         continue;
      }
      uint32_t file = ZARN_DCL_FILE(it.token), semantic = it.u.dcl.semantic & 0xFF;
      // Width counts from x up to the highest component in the mask, gaps included: 0x3 gives 2
      // and 0xC gives 4. The | 1 keeps the argument nonzero, since __builtin_clz(0) is undefined.
      uint32_t width = 32 - uint32_t(__builtin_clz(ZARN_DCL_MASK(it.token) | 1));
      uint32_t reg = it.u.dcl.range & 0xFFFF;
      // System values have other semantics and are left out. Colour counts for outputs alone, as
      // that is how pixel outputs are declared.
      if (file == ZARN_FILE_IN && semantic == ZARN_SEMANTIC_GENERIC) {
         in->push_back({reg, width});
      } else if (file == ZARN_FILE_OUT &&
                 (semantic == ZARN_SEMANTIC_GENERIC || semantic == ZARN_SEMANTIC_COLOR)) {
         out->push_back({reg, width});
      }
   }
   ZarnParse_End(&it);
   // Both interfaces are sorted, so declaration order plays no part when they are compared.
   std::sort(in->begin(), in->end());
   std::sort(out->begin(), out->end());
}

/* The entries of one array ("inputs" or "outputs") of the reflection's JSON. */
Interface
ReflectedInterface(const std::string &json, const std::string &array)
{
   Interface result;
   // A plain text search tied to the spacing spirv-cross writes. An array that is absent counts as
   // an empty interface.
   size_t at = json.find("\"" + array + "\" : [");
   if (at == std::string::npos) {
      return result;
   }
   // The first closing bracket is taken as the array's end, so entries are expected to hold no
   // brackets or nested braces.
   size_t end = json.find(']', at);
   // When no brace is left, find returns npos, the largest size_t, which also ends the loop.
   while ((at = json.find('{', at)) < end) {
      size_t close = json.find('}', at);
      std::string entry = json.substr(at, close - at);
      size_t type = entry.find("\"type\" : \"");
      size_t location = entry.find("\"location\" : ");
      // Entries without a location are passed over, since there is nothing to compare them by.
      if (type != std::string::npos && location != std::string::npos) {
         std::string name = entry.substr(type + 10, entry.find('"', type + 10) - type - 10);
         // The last character of the type name gives the width: "vec4" is 4, and "float", which
         // ends in no digit, is 1.
         uint32_t width = isdigit(static_cast<unsigned char>(name.back())) ? uint32_t(name.back() - '0') : 1;
         // 13 is the length of the searched key with its colon and spaces. stoul stops at the
         // first character that is not a digit, so what follows the number does no harm.
         result.push_back({uint32_t(std::stoul(entry.substr(location + 13))), width});
      }
      at = close;
   }
   std::sort(result.begin(), result.end());
   return result;
}

/*
 * An independent reader turns each compiled fixture into SPIR-V, whose
 * reflection gives the program's interface: the generic inputs and outputs
 * we declare must sit at its locations with its widths.
 */
TEST_F(ShaderTransSM4Test, InterfaceMatchesAnIndependentReflection)
{
   // Without the external tools there is nothing to compare with, so the test is skipped rather
   // than failed.
   for (const char *tool : {"/usr/bin/vkd3d-compiler", "/usr/bin/spirv-cross"}) {
      if (access(tool, X_OK) != 0) {
         GTEST_SKIP() << tool << " is not installed (scripts/install-deps adds it)";
      }
   }
   const char *tmp = getenv("TMPDIR");
   // The process id keeps test processes running at the same time from overwriting each other's
   // files.
   std::filesystem::path dir = std::filesystem::path(tmp ? tmp : "/tmp") /
                               ("sm4interface." + std::to_string(getpid()));
   std::filesystem::create_directories(dir);
   for (const char *name : {"sm4_ps_4_0", "sm4_ps_4_1", "sm4_ps_5_0", "sm4_vs_4_0"}) {
      SCOPED_TRACE(name);
      std::string bin = (std::filesystem::path(TESSIL_SOURCE_DIR) / "tests/stateFFP/fixtures" /
                         (std::string(name) + ".bin")).string();
      std::string spv = (dir / "out.spv").string(), json = (dir / "out.json").string();
      // The && makes a failure of either tool a nonzero status, so the JSON is read only when both
      // succeeded. Each fixture overwrites the files of the one before.
      std::string cmd = "/usr/bin/vkd3d-compiler -x dxbc-tpf -o '" + spv + "' '" + bin +
                        "' && /usr/bin/spirv-cross '" + spv + "' --reflect --output '" + json + "'";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
      std::ifstream in(json);
      std::string reflection((std::istreambuf_iterator<char>(in)), {});

      Result r = Translate(FixtureWords(name));
      ASSERT_TRUE(r.translated);
      Interface ourIn, ourOut;
      OurInterface(r.words, &ourIn, &ourOut);
      // Two empty lists would compare equal, so this makes sure that something is really being
      // compared.
      EXPECT_FALSE(ourIn.empty());
      EXPECT_EQ(ourIn, ReflectedInterface(reflection, "inputs"));
      EXPECT_EQ(ourOut, ReflectedInterface(reflection, "outputs"));
   }
   std::filesystem::remove_all(dir);
}

}  // namespace
