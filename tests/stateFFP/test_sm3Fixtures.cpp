/*
 * The committed SM1-3 fixtures of the translators (vs_2_x_flow,
 * ps_2_x_tex, ps_3_0_tex, assembled by fixtures/make-fixtures.sh): the
 * test-side encoder rebuilds each one word for word, and the calls and
 * labels of the flow fixture, walked by the token walker, translate with
 * every call resolved.
 */


#include <cstdio>
#include <cstring>
#include <sstream>

#include "shaderTrans.h"
#include "sm3Encoder.h"
#include "shaderTransTestUtil.h"
#include "svga3dShaderTokens.h"

namespace {

using namespace sm3;

// Three call sites reach two subroutines: l1 is called inside the loop, l2 inside the rep block
// when p0.x holds, and l1 once more when b0 is set. Main ends at the first RET, so both labels
// come after their calls and a translator has to resolve them forwards. The order of the Op calls
// is the order of the words, so moving one breaks the comparison with the fixture and the
// statement numbers expected further down.
std::vector<uint32_t>
VertexFlow()
{
   // The same register needs a different token as destination and as source, hence r0 and sr0. In
   // the PREDICATED add, p0 stands between the destination and the sources.
   const uint32_t r0 = Dst(TEMP, 0), sr0 = Src(TEMP, 0), p0 = Src(PREDICATE, 0);
   return Program(0xFFFE0201)
      .Dcl(0, Dst(INPUT, 0))
      .Def(0, 1.0f, 0.5f, 0.25f, 0.0f)
      .Defb(0, true)
      .Defi(0, 3, 10, 2, 0)
      .Defi(1, 2, 0, 0, 0)
      .Op(MOV, { r0, Src(CONST, 0, Swz(3, 3, 3, 3)) })
      .Op(LOOP_OP, { Src(LOOP, 0), Src(CONSTINT, 0) })
      .Op(ADD, { r0, sr0, Src(CONST, 0) | RELATIVE, Src(LOOP, 0) })
      .Op(CALL, { Src(LABEL, 1) })
      .Op(ENDLOOP, {})
      .Op(REP, { Src(CONSTINT, 1) })
      .Op(SETP, { Dst(PREDICATE, 0), sr0, Src(CONST, 0, Swz(0, 0, 0, 0)) }, GE)
      .Op(ADD, { r0, p0, sr0, Src(CONST, 0, Swz(1, 1, 1, 1), NEGATE) }, 0, PREDICATED)
      .Op(CALLNZ, { Src(LABEL, 2), Src(PREDICATE, 0, Swz(0, 0, 0, 0)) })
      .Op(BREAKP, { Src(PREDICATE, 0, Swz(1, 1, 1, 1)) })
      .Op(ENDREP, {})
      .Op(CALLNZ, { Src(LABEL, 1), Src(CONSTBOOL, 0) })
      .Op(MOV, { Dst(RASTOUT, 0), sr0 })
      .Op(RET, {})
      .Op(LABEL_OP, { Src(LABEL, 1) })
      .Op(ADD, { Dst(TEMP, 0, 1), Src(TEMP, 0, Swz(0, 0, 0, 0)), Src(CONST, 0, Swz(2, 2, 2, 2)) })
      .Op(RET, {})
      .Op(LABEL_OP, { Src(LABEL, 2) })
      .Op(MOV, { Dst(TEMP, 1), Src(TEMP, 0, XYZW, NEGATE) })
      .Op(RET, {})
      .Words();
}


/* Subroutine l2 calls l1, defined before it. */
std::vector<uint32_t>
VertexCalls()
{
   const uint32_t r0 = Dst(TEMP, 0), sr0 = Src(TEMP, 0);
   // Traced by hand: r0 takes v0, main calls l2, l2 first calls l1, which adds c0.y = 0.5, and
   // then adds c0.z = 0.25 itself, so the position is v0 + 0.75 in each component. One call goes
   // forwards and the other backwards.
   return Program(0xFFFE0200)
      .Dcl(0, Dst(INPUT, 0))
      .Def(0, 1.0f, 0.5f, 0.25f, 0.0f)
      .Op(MOV, { r0, Src(INPUT, 0) })
      .Op(CALL, { Src(LABEL, 2) })
      .Op(MOV, { Dst(RASTOUT, 0), sr0 })
      .Op(RET, {})
      .Op(LABEL_OP, { Src(LABEL, 1) })
      .Op(ADD, { r0, sr0, Src(CONST, 0, Swz(1, 1, 1, 1)) })
      .Op(RET, {})
      .Op(LABEL_OP, { Src(LABEL, 2) })
      .Op(CALL, { Src(LABEL, 1) })
      .Op(ADD, { r0, sr0, Src(CONST, 0, Swz(2, 2, 2, 2)) })
      .Op(RET, {})
      .Words();
}


std::vector<uint32_t>
PixelTextures()
{
   // c0 serves as both gradients of the TEXLDD and as the right side of the SETP. TEXKILL names
   // its register in destination form, which is why t0 is not reused there.
   const uint32_t t0 = Src(TEXTURE, 0), s0 = Src(SAMPLER, 0), c0 = Src(CONST, 0);
   return Program(0xFFFF0201)
      .Dcl(0, Dst(TEXTURE, 0))
      .Dcl(0, Dst(TEXTURE, 1, 0x3))
      .Dcl(TEX_2D, Dst(SAMPLER, 0))
      .Dcl(TEX_CUBE, Dst(SAMPLER, 1))
      .Def(0, 1.0f, 0.5f, 0.25f, 0.0f)
      .Op(TEX, { Dst(TEMP, 0), t0, s0 }, PROJECTIVE)
      .Op(TEX, { Dst(TEMP, 1), t0, Src(SAMPLER, 1) }, BIAS)
      .Op(TEXLDD, { Dst(TEMP, 2), Src(TEXTURE, 1), s0, c0, c0 })
      .Op(TEXKILL, { Dst(TEXTURE, 0) })
      .Op(SETP, { Dst(PREDICATE, 0), Src(TEMP, 0), c0 }, LT)
      .Op(ADD, { Dst(TEMP, 0), Src(PREDICATE, 0, Swz(0, 0, 0, 0), NOT), Src(TEMP, 0), Src(TEMP, 1) },
          0, PREDICATED)
      .Op(MOV, { Dst(COLOROUT, 0), Src(TEMP, 0) })
      .Words();
}


std::vector<uint32_t>
PixelLevel()
{
   // TEXLDL takes its level of detail from the w component of the coordinate, here v0.w. The
   // definition of c0 sits between the two declarations, and as the words are compared in order it
   // has to stay there.
   return Program(0xFFFF0300)
      .Dcl(5, Dst(INPUT, 0))
      .Def(0, 1.0f, 0.5f, 0.25f, 0.0f)
      .Dcl(TEX_VOLUME, Dst(SAMPLER, 2))
      .Op(TEXLDL, { Dst(TEMP, 0), Src(INPUT, 0), Src(SAMPLER, 2) })
      .Op(MOV, { Dst(COLOROUT, 0), Src(TEMP, 0) })
      .Words();
}


// Whole vectors are compared, so a missing or extra word fails just as a wrong one does. The last
// check covers the older form: MOV is the bare opcode 1 there, while from 2.0 on its two operands
// would be counted in bits 24 to 27, giving 0x02000001.
TEST(SM3Fixtures, EncoderMatchesTheAssembler)
{
   const struct {
      const char *name;
      std::vector<uint32_t> words;
   } rows[] = {
      { "vs_2_x_flow", VertexFlow() },
      { "vs_2_0_calls", VertexCalls() },
      { "ps_2_x_tex", PixelTextures() },
      { "ps_3_0_tex", PixelLevel() },
   };
   for (const auto &row : rows) {
      EXPECT_EQ(row.words, SM3Fixture(row.name)) << row.name;
   }
   /* Below 2.0 no instruction carries its length. */
   EXPECT_EQ(Program(0xFFFE0101).Op(MOV, { Dst(TEMP, 0), Src(INPUT, 1) }).Words(),
             (std::vector<uint32_t>{ 0xFFFE0101, 1, 0x800F0000, 0x90E40001, 0xFFFF }));
}


using SM3FixtureTranslation = ShaderTransTest;

// Feeds just the calls and labels to the translator, which is why no loop, rep or arithmetic
// statement shows up in the expected text.
TEST_F(SM3FixtureTranslation, CallsOfTheFlowFixtureFindTheirLabels)
{
   std::vector<uint32_t> words = SM3Fixture("vs_2_x_flow");
   SVGA3dShaderTokenReader reader;
   // The reader takes its size in bytes, hence the factor 4.
   ASSERT_TRUE(SVGA3dShader_BeginTokens(words.data(), uint32(words.size() * 4), FALSE, &reader));
   SVGA3dShaderInstruction in;
   SVGA3dShaderOpcodeInfo info;
   uint32 calls = 0, labels = 0;
   while (SVGA3dShader_NextInstruction(&reader, &in, &info)) {
      // The opcode is the low half of the token. The upper half holds the comparison, the length
      // and the predicate flag, and would defeat the comparisons below if it were left in.
      uint32 op = in.tokens[SVGA3D_SHADER_TOKEN_INSTRUCTION] & 0xFFFF;
      const uint32 src0 = in.tokens[SVGA3D_SHADER_TOKEN_SRC(0)];
      if (op == CALL) {
         ASSERT_TRUE(ShaderTransInst_TranslateCall(&ctx, src0));
         calls++;
      } else if (op == CALLNZ) {
         // The same CONSTBOOL[0] operand is handed over for both conditional calls. What differs
         // is the second source token: the predicate one yields UIF_Z, the b0 one yields IF.
         ASSERT_TRUE(ShaderTransInst_TranslateCallnz(&ctx, src0, in.tokens[SVGA3D_SHADER_TOKEN_SRC(1)],
                                                     ZarnEmit_ConstBoolOperand(b, 0)));
         calls++;
      } else if (op == LABEL_OP) {
         ASSERT_TRUE(ShaderTransInst_TranslateLabel(&ctx, &in));
         labels++;
      }
   }
   // The loop ends when no further instruction is returned. This flag tells the normal end of the
   // stream from a read error.
   EXPECT_EQ(reader.readerFlags & SVGA3D_SHADER_READER_ERROR, 0);
   EXPECT_EQ(calls, 3u);
   EXPECT_EQ(labels, 2u);
   EXPECT_TRUE(ShaderTransCond_LabelsResolved(&ctx));
   // The numbers after CAL are statement positions counted from 0: seven statements come before
   // the first BGNSUB, so l1 is 7 and l2 is 8. Adding a statement before the subroutines shifts
   // both.
   EXPECT_EQ(Statements(Finish()),
             "CAL :7\n"
             "UIF_Z CONSTBOOL[0].xxxx\n" /* p0.x: a predicate, tested as the caller set it */
             "CAL :8\n"
             "ENDIF\n"
             "IF CONSTBOOL[0].xxxx\n"
             "CAL :7\n"
             "ENDIF\n"
             "BGNSUB IMM[0].xxxx\n"
             "BGNSUB IMM[0].xxxx\n"
             "END\n");
}


/*
 * A call to a label defined earlier lands on that label's subroutine, as
 * a call to a later one does: each CAL names the ordinal of its BGNSUB.
 */
TEST_F(SM3FixtureTranslation, CallsToEarlierAndLaterLabelsResolve)
{
   std::vector<uint32_t> words = SM3Fixture("vs_2_0_calls");
   // The emitter from the fixture's set-up is replaced by one for a vertex program and destroyed
   // first so that it does not leak.
   ZarnEmit_Destroy(b);
   b = ZarnEmit_Create(ZARN_PROGRAM_VERTEX);
   StateFFPVSKey key{};
   ShaderTransOptions options{};
   // Here the size is a count of words, not of bytes as for the token reader.
   ASSERT_TRUE(ShaderTransVS_TranslateVS(b, uint32(words.size()), words.data(), &key, &options));
   std::istringstream text(ProgramText(Finish()));
   std::vector<uint32> subroutines, calls;
   std::string line;
   while (std::getline(text, line)) {
      // Reset on each line, because a line without a target leaves the variable unwritten.
      unsigned ordinal = 0, target = 0;
      char op[16] = {};
      // A BGNSUB line fills two fields and a CAL line three, so both pass the test for at least 2:
      // "12: CAL :20" gives 12, CAL and 20. The width 15 leaves room in op for the terminator.
      if (sscanf(line.c_str(), " %u: %15s :%u", &ordinal, op, &target) >= 2) {
         if (strcmp(op, "BGNSUB") == 0) {
            subroutines.push_back(ordinal);
         } else if (strcmp(op, "CAL") == 0) {
            calls.push_back(target);
         }
      }
   }
   /* Main calls l2, the second subroutine; l2 calls l1, the first. */
   ASSERT_EQ(subroutines.size(), 2u);
   // The calls are listed in text order, main's first. The size check above has to be an assertion
   // because both elements are indexed here.
   EXPECT_EQ(calls, (std::vector<uint32>{ subroutines[1], subroutines[0] }));
}

} // namespace
