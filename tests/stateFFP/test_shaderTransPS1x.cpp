/*
 * The ps_1_0-ps_1_4 translator on programs from the test-side encoder and
 * on the committed fixtures: the colour epilogue, constants, what it
 * refuses, co-issued pairs, result shifts and source modifiers, and the
 * texture-address instructions, by text where the shape matters and by
 * value through the reference interpreter, with the bump-environment
 * references evaluated from a hand-filled state.
 */

#include <cmath>
#include <limits>
#include <map>

#include "postProcessTestUtil.h"
#include "shaderTrans.h"
#include "sm3Encoder.h"
#include "svga3dFormat.h"
#include "svga3dRenderStates.h"

namespace {

using namespace sm3;
using zarnInterp::Floats;
using zarnInterp::Machine;
using zarnInterp::SampleRequest;

// The upper half 0xFFFF marks a pixel shader and the low two bytes are the major and minor
// version, so 0xFFFF0104 is ps_1_4.
constexpr uint32_t PS11 = 0xFFFF0101, PS12 = 0xFFFF0102, PS13 = 0xFFFF0103, PS14 = 0xFFFF0104;
// Bit 30 of an instruction token joins that instruction to the one before it as a pair. The tests
// either pass it to Op as the last argument or OR it into a hand-written opcode, as in ADD |
// COISSUE.
constexpr uint32_t COISSUE = 1u << 30;

/* ps_1_x opcodes, result shifts and source modifiers. */
enum : uint32_t {
   // The values are the opcode numbers of the D3D shader token format, so they can be pushed
   // straight into a word stream as instruction tokens. RCP, RSQ, MIN, MAX and EXPP are listed for
   // the refusal test.
   SUB = 3, MAD = 4, MUL = 5, RCP = 6, RSQ = 7, DP3 = 8, MIN = 10, MAX = 11, LRP = 18,
   EXPP = 78, TEXCOORD = 64, TEXBEM = 67, TEXBEML = 68, TEXREG2AR = 69, TEXREG2GB = 70,
   TEXM3X2PAD = 71, TEXM3X2TEX = 72, TEXM3X3PAD = 73, TEXM3X3TEX = 74, TEXM3X3SPEC = 76,
   TEXM3X3VSPEC = 77, CND = 80, TEXREG2RGB = 82, TEXDP3TEX = 83, TEXM3X2DEPTH = 84,
   TEXDP3 = 85, TEXM3X3 = 86, TEXDEPTH = 87, CMP = 88, BEM = 89, PHASE = 0xFFFD,
};
// Bit 0 saturates, and the field from bit 4 is a four-bit signed power of two: 1 to 3 multiply by
// 2, 4 and 8, while 13 is -3, 14 is -2 and 15 is -1, which divide by 8, 4 and 2. The field and the
// saturate bit combine, as in X2 | SAT.
enum : uint32_t { SAT = 1, X2 = 1 << 4, X4 = 2 << 4, X8 = 3 << 4, D8 = 13 << 4, D4 = 14 << 4, D2 = 15 << 4 };
// These are enumerated codes and not bits, so two of them cannot be ORed together; that is why a
// negated form such as BX2_NEG has a number of its own.
enum : uint32_t { BIAS = 2, BIAS_NEG = 3, BX2 = 4, BX2_NEG = 5, COMP = 6, SX2 = 7, SX2_NEG = 8, DZ = 9, DW = 10 };

// Holds the keys and guest state that a test edits, plus the last finished program. The order is:
// set the keys, call Body to translate and finish, then read Text or call Load to run. Keys and
// state survive from one Body to the next within a test, so a test that changes them must undo
// that itself.
class ShaderTransPS1xTest : public ShaderTransTest {
protected:
   // Both keys start zeroed, and a test switches on just the options it is about.
   StateFFPVSKey vsKey{};
   StateFFPPSKey psKey{};
   // The guest state is read when Load evaluates the program's references, not during translation,
   // so a test may change it between Body and Load without translating again.
   EvaluatedState eval;
   // Filled by Body. A bare Translate leaves it as it was, so Text, Color, Coord and Load refer to
   // the last program that went through Body.
   FinishedProgram program;

   // Returns the translator's verdict unchecked, which lets the refusal test expect false. Fresh
   // comes first because the expected texts count temporaries and immediates from 0 for each
   // program, so nothing from an earlier translation may remain in b.
   bool Translate(const std::vector<uint32_t> &words)
   {
      Fresh();
      // The length is counted in 32-bit words, not bytes. It is the size of the vector as it
      // stands, which is how a shortened vector presents a cut-off program.
      return ShaderTransPS_TranslatePS1x(b, &vsKey, &psKey, uint32(words.size()), words.data());
   }

   /* Translates, which must succeed, and finishes the program; its statements. */
   std::string Body(const std::vector<uint32_t> &words)
   {
      // A fatal assertion needs a function returning void, so this one records the failure and
      // carries on with whatever the builder holds.
      EXPECT_TRUE(Translate(words));
      program.Take(&b);
      return Statements(program.words);
   }

   // The whole program including its declarations, so checks on DCL lines, semantics and outputs
   // search here, while instruction shapes are compared on the statements that Body returns.
   std::string Text() const { return ProgramText(program.words); }

   // Input registers are numbered per program, so a test cannot assume them: v0 is IN[0] where it
   // is the sole input, but IN[1] in the co-issue program that also reads t0. The lookup goes by
   // the semantic in the declaration, which means the program must declare that input.
   uint32 In(const std::string &what) const { return InputRegister(Text(), what); }
   // The first colour is declared without an index and the second with one. The comma after the
   // semantic is part of the search text and keeps the two apart.
   uint32 Color(uint32 n) const { return In(n == 0 ? "COLOR, PERSPECTIVE_CENTROID" : "COLOR[1], PERSPECTIVE_CENTROID"); }
   uint32 Coord(uint32 n) const { return In("GENERIC[" + std::to_string(n) + "], PERSPECTIVE"); }

   /* A machine for the last program with its references evaluated. */
   Machine Load()
   {
      // The keys are copied over on each load so that the references are evaluated under the keys
      // of the translation. Changing vsKey or psKey after Body and then loading would pair a
      // program with keys it was not made from.
      eval.keys.vs = vsKey;
      eval.keys.ps = psKey;
      return eval.Load(program);
   }

   // Each sampler has a three-bit field, so sampler 2's kind starts 6 bits above the shift. The
   // kind is ORed in: setting a second kind for the same sampler would mix the two, and going back
   // to the default needs the key cleared.
   void SetSamplerKind(uint32 sampler, uint32 kind)
   {
      // The kind is widened before the shift because the field may lie above bit 31 of the 64-bit
      // key.
      psKey.psBits |= uint64(kind) << (STATE_FFP_SAMPLER_KIND_SHIFT + 3 * sampler);
   }

   // Texture stage states are stored as raw 32-bit words, so a float goes in by its bit pattern:
   // 1.0f is stored as 0x3F800000 and not as the integer 1.
   void SetStageFloat(uint32 stage, uint32 ts, float value)
   {
      eval.state.textureStages[stage][ts] = std::bit_cast<uint32>(value);
   }
};


// Compares all four lanes with an absolute tolerance of 1e-5, which leaves room for rounding in
// chained arithmetic. A NaN lane fails, since its difference is not within any bound.
void
ExpectNear(const Floats &got, const Floats &want, const std::string &what = "")
{
   // Non-fatal checks, so one run reports each lane that is off.
   for (int i = 0; i < 4; i++) {
      EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " lane " << i;
   }
}



/* The colour epilogue. */

TEST_F(ShaderTransPS1xTest, UntouchedR0IsWhiteAndTheOutputIsClamped)
{
   /* r0 never touched: white after the alpha test, fog and gamma. */
   psKey.psBits = 7 | STATE_FFP_GAMMA_OUTPUT;  /* alpha at least the reference, 0 */
   vsKey.flags = STATE_FFP_VS_FOG_ENABLE;
   // With a white fog colour, blending white towards it gives white for any fog factor, so the
   // test need not set the fog input.
   eval.state.renderStates[SVGA3D_RS_FOGCOLOR] = 0xFFFFFFFFu;
   // The program writes r1 and leaves r0 alone, so the colour that reaches the epilogue has to
   // come from the translator.
   Body(Program(PS11).Op(MOV, { Dst(TEMP, 1), Src(INPUT, 0) }).Words());
   // The discard proves that the alpha test was emitted. It passes at run time because the alpha
   // of the white colour, 1, is at least the reference 0.
   EXPECT_NE(Text().find("DISCARDC"), std::string::npos) << Text();
   {
      Machine m = Load();
      ASSERT_TRUE(m.Run()) << m.Error() << Text();
      EXPECT_FALSE(m.Discarded());
      ExpectNear(m.GetFloats(ZARN_FILE_OUT, 0), { 1, 1, 1, 1 });
   }

   /* A colour out of range leaves clamped, after the conversion. */
   psKey.psBits = STATE_FFP_GAMMA_OUTPUT;
   // Fog is switched off again, and the assignment above dropped the alpha test bits, so the gamma
   // conversion and the clamp remain to be checked.
   vsKey.flags = 0;
   std::string body = Body(Program(PS11).Op(MOV, { Dst(TEMP, 0), Src(INPUT, 0) }).Words());
   // The position of the lower clamp anchors the next two checks. If it were missing, the next
   // search would give npos while the other side wraps round to 0, so the comparison would still
   // fail.
   size_t clamp = body.find("MAX TEMP[0], TEMP[0], IMM[");
   // The LRP belongs to the gamma conversion and must come before the clamp. A missing LRP gives
   // npos, the largest position, and fails this check too.
   EXPECT_LT(body.find("LRP TEMP[0].xyz"), clamp) << body;
   // The MIN has to start right after the newline that ends the MAX, so nothing may come between
   // the two halves of the clamp.
   EXPECT_EQ(body.find("MIN TEMP[0], TEMP[0], IMM[", clamp), body.find('\n', clamp) + 1) << body;
   // The expected tail is exactly 25 characters long, counting its three newlines. It pins the
   // output move as the last statement before END.
   EXPECT_EQ(body.substr(body.size() - 25), "\nMOV OUT[0], TEMP[0]\nEND\n") << body;
   Machine m = Load();
   // 1.5 and 2 must end at 1, and -0.5 at 0. The inputs lie outside the range or on its edge, so
   // the result does not depend on the exact gamma curve.
   m.SetFloats(ZARN_FILE_IN, Color(0), { 1.5f, -0.5f, 0.0f, 2.0f });
   ASSERT_TRUE(m.Run()) << m.Error() << Text();
   ExpectNear(m.GetFloats(ZARN_FILE_OUT, 0), { 1, 0, 0, 1 });
}


// Specular alone must leave the statements identical. With fog as well, the fog input has to
// appear while the second colour is not even declared.
TEST_F(ShaderTransPS1xTest, FogNeverAddsSpecular)
{
   const std::vector<uint32_t> words = Program(PS11).Op(MOV, { Dst(TEMP, 0), Src(INPUT, 0) }).Words();
   const std::string plain = Body(words);
   vsKey.flags = STATE_FFP_VS_SPECULAR_ENABLE;
   EXPECT_EQ(Body(words), plain) << "specular alone adds nothing";
   vsKey.flags = STATE_FFP_VS_SPECULAR_ENABLE | STATE_FFP_VS_FOG_ENABLE;
   Body(words);
   // The search is over the full text, because a declared but unread second colour would also
   // count as a failure.
   EXPECT_EQ(Text().find("COLOR[1]"), std::string::npos) << Text();
   EXPECT_NE(Text().find("FOG"), std::string::npos) << Text();
}


/* Constants. */

TEST_F(ShaderTransPS1xTest, DefinedConstantsAreClampedToTheRegisterRange)
{
   /* r0 = c0 * 0.25 + 0.5 shows the clamped values inside the output range. */
   std::string body = Body(Program(PS11)
                              .Def(0, 2.0f, -3.0f, 0.5f, std::numeric_limits<float>::quiet_NaN())
                              .Def(1, 0.25f, 0.25f, 0.25f, 0.25f)
                              .Def(2, 0.5f, 0.5f, 0.5f, 0.5f)
                              .Op(MAD, { Dst(TEMP, 0), Src(CONST, 0), Src(CONST, 1), Src(CONST, 2) })
                              .Words());
   // With the clamp to [-1, 1], c0 becomes (1, -1, 0.5, 1): 1 * 0.25 + 0.5 = 0.75, -1 * 0.25 + 0.5
   // = 0.25 and 0.5 * 0.25 + 0.5 = 0.625. The last lane shows that NaN turns into 1.
   Machine m = Load();
   ASSERT_TRUE(m.Run()) << m.Error();
   ExpectNear(m.GetFloats(ZARN_FILE_OUT, 0), { 0.75f, 0.25f, 0.625f, 0.75f });
   EXPECT_EQ(body.find("CONST"), std::string::npos) << "defined constants are immediates";

   /* A later def replaces the register for later reads. */
   Body(Program(PS11)
           .Def(0, 0.25f, 0.25f, 0.25f, 0.25f)
           .Op(MOV, { Dst(TEMP, 1), Src(CONST, 0) })
           .Def(0, 0.5f, 0.5f, 0.5f, 0.5f)
           .Op(ADD, { Dst(TEMP, 0), Src(TEMP, 1), Src(CONST, 0) })
           .Words());
   // r1 took 0.25 before the second def, and the add then reads 0.5, giving 0.75. Using the last
   // def for both reads would give 1, and using the first for both would give 0.5.
   Machine later = Load();
   ASSERT_TRUE(later.Run()) << later.Error();
   ExpectNear(later.GetFloats(ZARN_FILE_OUT, 0), { 0.75f, 0.75f, 0.75f, 0.75f });
}


// c3 has no def, so its value is known only at run time and the clamp has to be emitted as
// instructions. The second mul must reuse the clamped temporary.
TEST_F(ShaderTransPS1xTest, GuestConstantsAreClampedOnceAtTheirFirstRead)
{
   std::string body = Body(Program(PS11)
                              .Op(MUL, { Dst(TEMP, 1), Src(CONST, 3), Src(INPUT, 0) })
                              .Op(MUL, { Dst(TEMP, 0), Src(CONST, 3), Src(TEMP, 1) })
                              .Words());
   // Everything before the first MUL is the clamp. It goes into TEMP[1] because the mul's
   // destination r1 has already taken TEMP[0].
   EXPECT_EQ(body.substr(0, body.find("MUL")),
             "MAX TEMP[1], CONST[3], IMM[0].xxxx\nMIN TEMP[1], TEMP[1], IMM[0].yyyy\n")
      << body;
   // Past the first MUL the raw constant must not appear again. A second read of it would bypass
   // the clamped copy or repeat the clamp.
   EXPECT_EQ(body.find("CONST[3]", body.find("MUL")), std::string::npos) << body;
   // The shader computes c * c * 0.5. For 5 the clamp gives 1 * 1 * 0.5 = 0.5, and for -5 also
   // 0.5, whereas the raw 25 * 0.5 would reach the output limit of 1. The value 0.5 is in range
   // and passes through as 0.125.
   for (float c : { 5.0f, 0.5f, -5.0f }) {
      Machine m = Load();
      m.SetFloats(ZARN_FILE_CONST, 3, { c, c, c, c });
      m.SetFloats(ZARN_FILE_IN, Color(0), { 0.5f, 0.5f, 0.5f, 0.5f });
      ASSERT_TRUE(m.Run()) << m.Error();
      float clamped = std::clamp(c, -1.0f, 1.0f);
      EXPECT_FLOAT_EQ(m.GetFloats(ZARN_FILE_OUT, 0)[0], std::clamp(clamped * clamped * 0.5f, 0.0f, 1.0f)) << c;
   }
}


/* What it refuses and what it lets through. */

TEST_F(ShaderTransPS1xTest, ProgramsItRefuses)
{
   const uint32_t r0 = Dst(TEMP, 0), c0 = Src(CONST, 0), t0 = Src(TEXTURE, 0);
   std::vector<uint32_t> truncated = Program(PS11).Op(ADD, { r0, c0, c0 }).Words();
   // Dropping two words removes the end token and the add's second source, so the stream stops
   // inside an instruction.
   truncated.resize(truncated.size() - 2);
   std::vector<uint32_t> tooManyImmediates;
   {
      /* Every def of new values takes an immediate; the builder holds 4096. */
      Program p(PS11);
      // The four values of step i are 4i to 4i + 3 over 32768, exact in a float and different from
      // all earlier ones. The largest, 16387 / 32768, stays below 1, so the constant clamp cannot
      // merge any of them. The modulo keeps the defs on c0 to c7.
      for (uint32_t i = 0; i < 4097; i++) {
         float v = float(4 * i) / 32768.0f;
         p.Def(i % 8, v, v + 1 / 32768.0f, v + 2 / 32768.0f, v + 3 / 32768.0f);
      }
      tooManyImmediates = p.Words();
   }
   /*
    * Each read of v2 and v3 is a fresh temporary: n adds read up to
    * TEMP[2n - 1], past the signed 15-bit index a source holds from 8192
    * on.
    */
   auto unknownReads = [](uint32_t count) {
      Program p(PS11);
      // TEMP[0] is r0, so add number n, counted from 1, reads TEMP[2n - 1] and TEMP[2n]. With 8192
      // adds the last one needs TEMP[16384], one past the largest positive 15-bit index, 16383.
      for (uint32_t i = 0; i < count; i++) {
         p.Op(ADD, { Dst(TEMP, 0), Src(INPUT, 2), Src(INPUT, 3) });
      }
      return p.Words();
   };
   // Puts a comment between a texm3x3pad and the instruction that follows it. The result is built
   // by hand on the token level: pad, comment, closing instruction, end.
   auto padComment = [](uint32_t closing, uint32_t version = PS11) {
      std::vector<uint32_t> w = Program(version)
                                   .Op(TEXM3X3PAD, { Dst(TEXTURE, 1), t0 })
                                   .Words();
      // Words has already appended the end token, which must go before more instructions can
      // follow.
      w.pop_back();
      // The first word is a comment token: 0xFFFE in the low half and a length of 1 in the upper
      // half, so exactly one data word follows before the closing instruction.
      w.insert(w.end(), { 0x0001FFFEu, 0x12345678u, closing, Dst(TEXTURE, 2), t0, 0xFFFFu });
      return w;
   };
   // The rows cover wrong shader types, a cut-off stream, opcodes not accepted here, registers out
   // of range, incomplete or broken matrix groups and exhausted limits. Out-of-range registers are
   // refused as the target of def, tex, texld, bem and texm3x3tex; as an ordinary source they are
   // accepted and read as fresh temporaries.
   const struct {
      const char *name;
      std::vector<uint32_t> words;
   } rows[] = {
      { "ps_2_0", Program(0xFFFF0200).Op(MOV, { r0, c0 }).Words() },
      { "vertex 1.1", Program(0xFFFE0101).Op(MOV, { r0, c0 }).Words() },
      { "truncated", truncated },
      { "rcp", Program(PS14).Op(RCP, { r0, c0 }).Words() },
      { "rsq", Program(PS14).Op(RSQ, { r0, c0 }).Words() },
      { "min", Program(PS14).Op(MIN, { r0, c0, c0 }).Words() },
      { "max", Program(PS14).Op(MAX, { r0, c0, c0 }).Words() },
      { "expp", Program(PS14).Op(EXPP, { r0, c0 }).Words() },
      { "dcl", Program(PS14).Dcl(0, Dst(TEXTURE, 0)).Words() },
      { "opcode 75", Program(PS11).Op(75, { r0, t0 }).Words() },
      { "def c8", Program(PS11).Def(8, 0, 0, 0, 0).Words() },
      { "tex t6", Program(PS11).Op(TEX, { Dst(TEXTURE, 6) }).Words() },
      { "texld r6", Program(PS14).Op(TEX, { Dst(TEMP, 6), t0 }).Words() },
      { "bem r6", Program(PS14).Op(BEM, { Dst(TEMP, 6, 0x3), Src(TEMP, 0), Src(TEMP, 1) }).Words() },
      { "texm3x3pad comment texm3x3pad", padComment(TEXM3X3PAD) },
      { "texm3x3pad thrice", Program(PS11).Op(TEXM3X3PAD, { Dst(TEXTURE, 1), t0 })
                                .Op(TEXM3X3PAD, { Dst(TEXTURE, 2), t0 })
                                .Op(TEXM3X3PAD, { Dst(TEXTURE, 3), t0 }).Words() },
      { "texm3x2pad twice", Program(PS11).Op(TEXM3X2PAD, { Dst(TEXTURE, 1), t0 })
                               .Op(TEXM3X2PAD, { Dst(TEXTURE, 2), t0 }).Words() },
      { "texm3x2tex alone", Program(PS11).Op(TEXM3X2TEX, { Dst(TEXTURE, 1), t0 }).Words() },
      { "texm3x3tex alone", Program(PS11).Op(TEXM3X3TEX, { Dst(TEXTURE, 1), t0 }).Words() },
      { "texm3x3spec alone", Program(PS11).Op(TEXM3X3SPEC, { Dst(TEXTURE, 1), t0, c0 }).Words() },
      { "texm3x3 alone", Program(PS12).Op(TEXM3X3, { Dst(TEXTURE, 1), t0 }).Words() },
      { "texm3x2depth alone", Program(PS13).Op(TEXM3X2DEPTH, { Dst(TEXTURE, 1), t0 }).Words() },
      { "texm3x3vspec at stage 1", Program(PS11).Op(TEXM3X3PAD, { Dst(TEXTURE, 0), t0 })
                                      .Op(TEXM3X3VSPEC, { Dst(TEXTURE, 1), t0 }).Words() },
      { "texm3x3tex t6", Program(PS11).Op(TEXM3X3PAD, { Dst(TEXTURE, 1), t0 })
                            .Op(TEXM3X3PAD, { Dst(TEXTURE, 2), t0 })
                            .Op(TEXM3X3TEX, { Dst(TEXTURE, 6), t0 }).Words() },
      { "4097 immediates", tooManyImmediates },
      { "temporaries past 16383", unknownReads(8192) },
      { "temporaries past 32767", unknownReads(17000) },
   };
   for (const auto &row : rows) {
      // Calls Translate and not Body, because a refused program must not be finished. The check is
      // non-fatal, so one accepted row does not hide the others.
      EXPECT_FALSE(Translate(row.words)) << row.name;
   }

   /* Below the limit the last add reads the temporaries it was given. */
   std::string body = Body(unknownReads(8191));
   // With 8191 adds the highest index is 2 * 8191 = 16382, still within range. The MAX directly
   // after it is the start of the output clamp, which shows that this is the last add.
   EXPECT_NE(body.find("ADD TEMP[0], TEMP[16381], TEMP[16382]\nMAX"), std::string::npos);

   /* Only the texm3x3pad pair must be adjacent. */
   std::vector<uint32_t> m3x2 = Program(PS11).Op(TEXM3X2PAD, { Dst(TEXTURE, 1), t0 }).Words();
   // The same comment token that breaks the texm3x3pad pair is put between texm3x2pad and
   // texm3x2tex, and here it must be accepted.
   m3x2.pop_back();
   m3x2.insert(m3x2.end(), { 0x0001FFFEu, 0x12345678u, TEXM3X2TEX, Dst(TEXTURE, 2), t0, 0xFFFFu });
   EXPECT_TRUE(Translate(m3x2));
   // A mov between the second pad and the closing texm3x3tex is accepted as well, so the closing
   // instruction need not follow directly.
   EXPECT_TRUE(Translate(Program(PS11).Op(TEXM3X3PAD, { Dst(TEXTURE, 1), t0 })
                            .Op(TEXM3X3PAD, { Dst(TEXTURE, 2), t0 })
                            .Op(MOV, { r0, c0 })
                            .Op(TEXM3X3TEX, { Dst(TEXTURE, 3), t0 }).Words()));
}


TEST_F(ShaderTransPS1xTest, UnknownRegistersAreFreshTemporaries)
{
   /* v2, r6, c8, t6 and a register of type 5 read as new temporaries, never kept. */
   std::string body = Body(Program(PS14)
                              .Op(ADD, { Dst(TEMP, 1), Src(INPUT, 2), Src(TEMP, 6) })
                              .Op(ADD, { Dst(TEMP, 2), Src(CONST, 8), Src(TEXTURE, 6) })
                              .Op(ADD, { Dst(TEMP, 3), Src(5, 0), Src(TEMP, 6) })
                              .Op(MOV, { Dst(TEMP, 7), Src(TEMP, 1) })
                              .Words());
   // Each instruction numbers its destination first and then its sources. r6 is read twice, as
   // TEMP[2] and again as TEMP[8], so an unknown register is not remembered. The write to r7
   // likewise lands in a new temporary, TEMP[9]. The MOV to TEMP[10] is where the epilogue
   // supplies the untouched r0.
   EXPECT_EQ(body.substr(0, body.find("MOV TEMP[10]")),
             "ADD TEMP[0], TEMP[1], TEMP[2]\n"
             "ADD TEMP[3], TEMP[4], TEMP[5]\n"
             "ADD TEMP[6], TEMP[7], TEMP[8]\n"
             "MOV TEMP[9], TEMP[0]\n")
      << body;
   // v2 and t6 look like inputs, but no input may be declared for them.
   EXPECT_EQ(Text().find("DCL IN"), std::string::npos) << Text();
}


TEST_F(ShaderTransPS1xTest, PhaseMarkerEmitsNothing)
{
   // Builds the same program with or without the marker, so any difference in the statements comes
   // from the marker alone.
   auto words = [](bool phase) {
      Program p(PS14);
      p.Op(TEX, { Dst(TEMP, 1), Src(TEXTURE, 0) }).Op(TEXCOORD, { Dst(TEMP, 2), Src(TEXTURE, 1) });
      if (phase) {
         p.Op(PHASE, {});
      }
      // In ps_1_4 the destination number picks the stage: this texld writes r3 and so samples
      // RES[3] with SAMP[3], using r2 as its coordinate.
      return p.Op(TEX, { Dst(TEMP, 3), Src(TEMP, 2) })
         .Op(ADD, { Dst(TEMP, 0), Src(TEMP, 3), Src(TEMP, 1) })
         .Words();
   };
   std::string plain = Body(words(false));
   EXPECT_EQ(Body(words(true)), plain);
   /* The dependent read samples at r2 as written before the marker. */
   EXPECT_NE(plain.find("MOV TEMP[1], IN[1]\nSAMPLE TEMP[2], TEMP[1], RES[3], SAMP[3]\n"),
             std::string::npos)
      << Text();
}


/* Co-issue. */

TEST_F(ShaderTransPS1xTest, CoIssuedPairsReadTheOldValue)
{
   /* The mul's result waits in a temporary while the add reads the old r0. */
   std::string body = Body(Program(PS11)
                              .Op(MUL, { Dst(TEMP, 0, 0x7), Src(TEMP, 0), Src(TEXTURE, 0) })
                              .Op(ADD, { Dst(TEMP, 0, 0x8), Src(TEMP, 0), Src(INPUT, 0) }, 0, COISSUE)
                              .Words());
   // r0 is TEMP[1] here and the mul writes TEMP[0] instead, so the add still sees the old r0. The
   // final move copies just xyz, the mul's mask, because the add has by then written w. The search
   // for MAX cuts off the epilogue.
   EXPECT_EQ(body.substr(0, body.find("MAX")),
             "MUL TEMP[0].xyz, TEMP[1], IN[0]\n"
             "ADD TEMP[1].w, TEMP[1], IN[1]\n"
             "MOV TEMP[1].xyz, TEMP[0]\n")
      << body;

   /* A co-issued mov that does not read r0 leaves the mul alone. */
   body = Body(Program(PS11)
                  .Op(MUL, { Dst(TEMP, 0, 0x7), Src(TEMP, 0), Src(TEXTURE, 0) })
                  .Op(MOV, { Dst(TEMP, 1, 0x8), Src(INPUT, 0) }, 0, COISSUE)
                  .Words());
   // There is no conflict between the two, so the mul writes r0 directly and neither a temporary
   // nor an extra move appears.
   EXPECT_EQ(body.substr(0, body.find("MAX")),
             "MUL TEMP[0].xyz, TEMP[0], IN[0]\n"
             "MOV TEMP[1].w, IN[1]\n")
      << body;

   /* By value, with sub and cnd first too: r0 = (1, 2, 3, 4) / 8 from v0 before the pair. */
   const Floats v0 = { 0.125f, 0.25f, 0.375f, 0.5f }, v1 = { 0.5f, 0.5f, 0.5f, 0.5f };
   // The expected alpha is the old blue plus the old green, 0.375 + 0.25 = 0.625. Reading the new
   // values would give 0.3125 for mul, 0.375 for sub and 1 for cnd, so each row can tell the
   // orders apart. In the cnd row v1 is exactly 0.5, which is not above one half, so the third
   // operand is chosen.
   const struct {
      const char *name;
      uint32_t opcode;
      std::vector<uint32_t> sources;
      float rgb[3];
   } rows[] = {
      { "mul", MUL, { Src(TEMP, 0), Src(INPUT, 1) }, { 0.0625f, 0.125f, 0.1875f } },
      { "sub", SUB, { Src(INPUT, 1), Src(TEMP, 0) }, { 0.375f, 0.25f, 0.125f } },
      { "cnd", CND, { Src(INPUT, 1), Src(TEMP, 0), Src(INPUT, 1) }, { 0.5f, 0.5f, 0.5f } },
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.name);
      std::vector<uint32_t> operands = { Dst(TEMP, 0, 0x7) };
      operands.insert(operands.end(), row.sources.begin(), row.sources.end());
      Program p(PS11);
      p.Op(MOV, { Dst(TEMP, 0), Src(INPUT, 0) });
      std::vector<uint32_t> w = p.Words();
      // The end token is taken off so that the pair can be appended as raw tokens, with the
      // operand count varying by row.
      w.pop_back();
      w.push_back(row.opcode);
      w.insert(w.end(), operands.begin(), operands.end());
      /* +add r0.a, r0.bbbb, r0.gggg: the old blue and green. */
      w.insert(w.end(), { ADD | COISSUE, Dst(TEMP, 0, 0x8), Src(TEMP, 0, Swz(2, 2, 2, 2)),
                          Src(TEMP, 0, Swz(1, 1, 1, 1)), 0xFFFFu });
      Body(w);
      Machine m = Load();
      m.SetFloats(ZARN_FILE_IN, Color(0), v0);
      m.SetFloats(ZARN_FILE_IN, Color(1), v1);
      ASSERT_TRUE(m.Run()) << m.Error() << Text();
      ExpectNear(m.GetFloats(ZARN_FILE_OUT, 0), { row.rgb[0], row.rgb[1], row.rgb[2], 0.625f });
   }
}


/* Result shifts and source modifiers. */

TEST_F(ShaderTransPS1xTest, ShiftsAndModifiersByText)
{
   const uint32_t r0 = Src(TEMP, 0), r1 = Src(TEMP, 1), r2 = Src(TEMP, 2);
   // A scaled result first goes unmasked into the scratch TEMP[3]; the write mask and the
   // saturation apply to the last instruction, so _sat acts on the scaled value. A negating source
   // modifier becomes a sign on the final operand. The cmp row has its last two operands swapped:
   // D3D's cmp takes the second source where the first is at least 0, and the emitted CMP lists
   // them the other way round.
   const struct {
      const char *name;
      uint32_t opcode;
      std::vector<uint32_t> operands;
      const char *want;
   } rows[] = {
      { "add_x2_sat", ADD, { Dst(TEMP, 0, 0xF, X2 | SAT), r1, r2 },
        "ADD TEMP[3], TEMP[1], TEMP[2]\nADD_SAT TEMP[0], TEMP[3], TEMP[3]\n" },
      { "mad_d4 r1.rg", MAD, { Dst(TEMP, 1, 0x3, D4), r0, r1, r2 },
        "MAD TEMP[3], TEMP[0], TEMP[1], TEMP[2]\nMUL TEMP[1].xy, TEMP[3], IMM[0].xxxx\n" },
      { "_bx2", MOV, { Dst(TEMP, 1), Src(TEMP, 0, XYZW, BX2) },
        "MAD TEMP[3], TEMP[0], IMM[0].xxxx, IMM[0].yyyy\nMOV TEMP[1], TEMP[3]\n" },
      { "-_bx2", MOV, { Dst(TEMP, 1), Src(TEMP, 0, XYZW, BX2_NEG) },
        "MAD TEMP[3], TEMP[0], IMM[0].xxxx, IMM[0].yyyy\nMOV TEMP[1], -TEMP[3]\n" },
      { "1-r0", MOV, { Dst(TEMP, 1), Src(TEMP, 0, XYZW, COMP) },
        "ADD TEMP[3], IMM[0].xxxx, -TEMP[0]\nMOV TEMP[1], TEMP[3]\n" },
      { "-r0_bias", MOV, { Dst(TEMP, 1), Src(TEMP, 0, Swz(3, 2, 1, 0), BIAS_NEG) },
        "ADD TEMP[3], TEMP[0].wzyx, IMM[0].xxxx\nMOV TEMP[1], -TEMP[3]\n" },
      { "cmp", CMP, { Dst(TEMP, 0), r1, r2, Src(TEMP, 3) },
        "CMP TEMP[0], TEMP[1], TEMP[3], TEMP[2]\n" },
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.name);
      /* r0-r2 first, so that the scratch temporary is TEMP[3]. */
      Program p(PS14);
      p.Op(MOV, { Dst(TEMP, 0), Src(INPUT, 0) })
         .Op(MOV, { Dst(TEMP, 1), Src(INPUT, 0) })
         .Op(MOV, { Dst(TEMP, 2), Src(INPUT, 0) });
      std::vector<uint32_t> w = p.Words();
      w.pop_back();
      w.push_back(row.opcode);
      w.insert(w.end(), row.operands.begin(), row.operands.end());
      w.push_back(0xFFFFu);
      std::string body = Body(w);
      const std::string prefix = "MOV TEMP[2], IN[0]\n";
      // The compared piece runs from the end of the last setup move to the start of the output
      // clamp, so it holds just the instruction under test.
      size_t at = body.find(prefix) + prefix.size();
      EXPECT_EQ(body.substr(at, body.find("MAX TEMP[0]") - at), row.want) << Text();
   }
}


TEST_F(ShaderTransPS1xTest, ShiftsAndModifiersByValue)
{
   /* r0 = modified(v0) * 0.25 + 0.5 keeps every modifier's result inside [0, 1]. */
   const float x = 0.75f;
   // The widest results are 1.5 and -1.5 from the doubling modifiers, which map to 0.875 and
   // 0.125, so the output clamp hides nothing. DZ expects plain x: in arithmetic the divide does
   // not apply, and dividing by z would give 1, not 0.75.
   const struct {
      uint32_t modifier;
      float want;
   } modifiers[] = {
      { 0, x }, { NEGATE, -x }, { BIAS, x - 0.5f }, { BIAS_NEG, 0.5f - x }, { BX2, 2 * x - 1 },
      { BX2_NEG, 1 - 2 * x }, { COMP, 1 - x }, { SX2, 2 * x }, { SX2_NEG, -2 * x }, { DZ, x },
   };
   for (const auto &row : modifiers) {
      SCOPED_TRACE(row.modifier);
      Body(Program(PS14)
              .Def(0, 0.25f, 0.25f, 0.25f, 0.25f)
              .Def(1, 0.5f, 0.5f, 0.5f, 0.5f)
              .Op(MAD, { Dst(TEMP, 0), Src(INPUT, 0, XYZW, row.modifier), Src(CONST, 0), Src(CONST, 1) })
              .Words());
      Machine m = Load();
      m.SetFloats(ZARN_FILE_IN, Color(0), { x, x, x, x });
      ASSERT_TRUE(m.Run()) << m.Error();
      EXPECT_FLOAT_EQ(m.GetFloats(ZARN_FILE_OUT, 0)[0], row.want * 0.25f + 0.5f);
   }

   /* mul_<shift> r0, v0, 0.25 with v0 = 0.5: 0.125 scaled; _sat clamps the scaled value. */
   const struct {
      uint32_t modifiers;
      float want;
   } shifts[] = {
      { 0, 0.125f }, { X2, 0.25f }, { X4, 0.5f }, { X8, 1.0f }, { D2, 0.0625f }, { D4, 0.03125f },
      { D8, 0.015625f },
   };
   for (const auto &row : shifts) {
      SCOPED_TRACE(row.modifiers);
      Body(Program(PS14)
              .Def(0, 0.25f, 0.25f, 0.25f, 0.25f)
              .Op(MUL, { Dst(TEMP, 0, 0xF, row.modifiers), Src(INPUT, 0), Src(CONST, 0) })
              .Words());
      Machine m = Load();
      m.SetFloats(ZARN_FILE_IN, Color(0), { 0.5f, 0.5f, 0.5f, 0.5f });
      ASSERT_TRUE(m.Run()) << m.Error();
      EXPECT_FLOAT_EQ(m.GetFloats(ZARN_FILE_OUT, 0)[0], row.want);
   }
   // r1 is (0.5 + 0.5) * 2 = 2. Unsaturated it gives 2 * 0.25 = 0.5, so a temporary may hold
   // values above 1; saturated it gives 0.25. Saturating before the doubling would also give 0.5
   // and fail the second pass.
   for (bool sat : { false, true }) {
      /* r1 = 4 v0, saturated or not; r0 = r1 * 0.25. */
      Body(Program(PS14)
              .Def(0, 0.25f, 0.25f, 0.25f, 0.25f)
              .Op(ADD, { Dst(TEMP, 1, 0xF, X2 | (sat ? uint32_t(SAT) : 0u)), Src(INPUT, 0), Src(INPUT, 0) })
              .Op(MUL, { Dst(TEMP, 0), Src(TEMP, 1), Src(CONST, 0) })
              .Words());
      Machine m = Load();
      m.SetFloats(ZARN_FILE_IN, Color(0), { 0.5f, 0.5f, 0.5f, 0.5f });
      ASSERT_TRUE(m.Run()) << m.Error();
      EXPECT_FLOAT_EQ(m.GetFloats(ZARN_FILE_OUT, 0)[0], sat ? 0.25f : 0.5f);
   }
}


TEST_F(ShaderTransPS1xTest, CndSelectsAboveOneHalf)
{
   Body(Program(PS11)
           .Def(0, 0.25f, 0.25f, 0.25f, 0.25f)
           .Def(1, 0.75f, 0.75f, 0.75f, 0.75f)
           .Op(CND, { Dst(TEMP, 0), Src(INPUT, 0), Src(CONST, 0), Src(CONST, 1) })
           .Words());
   Machine m = Load();
   // The choice is made per lane and the comparison is strict: exactly 0.5 takes c1 = 0.75, while
   // 0.5001 takes c0 = 0.25.
   m.SetFloats(ZARN_FILE_IN, Color(0), { 0.5f, 0.5001f, 0.0f, 1.0f });
   ASSERT_TRUE(m.Run()) << m.Error();
   ExpectNear(m.GetFloats(ZARN_FILE_OUT, 0), { 0.75f, 0.25f, 0.75f, 0.25f });
}


/* Texture coordinates and loads. */

/* Texels by stage; the machine answers each sample with its stage's texel. */
using StageTexels = std::map<uint32, Floats>;

// Installs the sampling callback on a machine, so it has to be called after Load and before Run.
// The coordinate is ignored here; tests check it afterwards through Samples.
void
AnswerByStage(Machine &m, const StageTexels &texels)
{
   // The map is captured by value because callers pass a temporary that is gone by the time Run
   // samples.
   m.texel = [texels](const SampleRequest &r) {
      auto it = texels.find(r.sampler);
      // A stage that is not listed answers with zeros, so an unexpected sample does not stop the
      // run but shows up in the results.
      return it != texels.end() ? it->second : Floats{};
   };
}


TEST_F(ShaderTransPS1xTest, TexcoordSaturatesAndSetsWToOne)
{
   Body(Program(PS11).Op(TEXCOORD, { Dst(TEXTURE, 0) }).Op(MOV, { Dst(TEMP, 0), Src(TEXTURE, 0) }).Words());
   Machine m = Load();
   // x is cut from 1.5 to 1, y is raised from -0.5 to 0, and z shows that a value in range passes
   // through.
   m.SetFloats(ZARN_FILE_IN, Coord(0), { 1.5f, -0.5f, 0.3f, 7.0f });
   ASSERT_TRUE(m.Run()) << m.Error();
   ExpectNear(m.GetFloats(ZARN_FILE_OUT, 0), { 1.0f, 0.0f, 0.3f, 1.0f });
}


TEST_F(ShaderTransPS1xTest, ProjectionAndDivideModifiers)
{
   const Floats tc = { 0.5f, 0.25f, 2.0f, 4.0f };
   // Dividing tc by w = 4 gives (0.125, 0.0625, 0.5) and dividing by z = 2 gives (0.25, 0.125, 1).
   // Bit 0 of the projected mask makes ps_1_1's tex divide by w, whereas ps_1_4 divides only where
   // the source modifier says so. In the last row the coordinate comes from t0 but the stage is 2,
   // the destination's number.
   const struct {
      const char *name;
      std::vector<uint32_t> words;
      uint8 projectedMask;
      uint32 stage;
      Floats coord;
   } rows[] = {
      { "tex t0", Program(PS11).Op(TEX, { Dst(TEXTURE, 0) }).Op(MOV, { Dst(TEMP, 0), Src(TEXTURE, 0) }).Words(),
        0, 0, tc },
      { "tex t0 projected", Program(PS11).Op(TEX, { Dst(TEXTURE, 0) }).Op(MOV, { Dst(TEMP, 0), Src(TEXTURE, 0) }).Words(),
        1, 0, { 0.125f, 0.0625f, 0.5f, 0 } },
      { "texld r0, t0 ignores the mask", Program(PS14).Op(TEX, { Dst(TEMP, 0), Src(TEXTURE, 0) }).Words(), 1, 0, tc },
      { "texld r0, t0_dw", Program(PS14).Op(TEX, { Dst(TEMP, 0), Src(TEXTURE, 0, XYZW, DW) }).Words(), 0, 0,
        { 0.125f, 0.0625f, 0.5f, 0 } },
      { "texld r2, t0_dz", Program(PS14).Op(TEX, { Dst(TEMP, 2), Src(TEXTURE, 0, XYZW, DZ) })
                              .Op(MOV, { Dst(TEMP, 0), Src(TEMP, 2) }).Words(), 0, 2,
        { 0.25f, 0.125f, 1.0f, 0 } },
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.name);
      // The mask has to be set before Body, since the translator reads it to decide on the divide.
      // The last row leaves it at 0 for the texcrd program below.
      vsKey.projectedMask = row.projectedMask;
      Body(row.words);
      Machine m = Load();
      m.SetFloats(ZARN_FILE_IN, Coord(0), tc);
      AnswerByStage(m, { { row.stage, { 0.25f, 0.5f, 0.75f, 1.0f } } });
      ASSERT_TRUE(m.Run()) << m.Error() << Text();
      ASSERT_EQ(m.Samples().size(), 1u);
      const Floats &c = m.Samples()[0].coord;
      // Only x, y and z are compared; the fourth value in the table rows is not checked.
      for (int i = 0; i < 3; i++) {
         EXPECT_FLOAT_EQ(c[i], row.coord[i]) << i;
      }
      ExpectNear(m.GetFloats(ZARN_FILE_OUT, 0), { 0.25f, 0.5f, 0.75f, 1.0f });
   }

   /* texcrd divides the same way and saturates nothing. */
   Body(Program(PS14).Op(TEXCOORD, { Dst(TEMP, 1), Src(TEXTURE, 0, XYZW, DZ) })
           .Op(MUL, { Dst(TEMP, 0), Src(TEMP, 1), Src(INPUT, 0) })
           .Words());
   Machine m = Load();
   m.SetFloats(ZARN_FILE_IN, Coord(0), tc);
   // With z = 2 the texcrd gives (0.25, 0.125, 1), and the factors in v0 scale that to (0.25,
   // 0.125, 0.5). The expected alpha of 0.25 equals v0's, so r1.w must be 1 and not 4 / 2.
   m.SetFloats(ZARN_FILE_IN, Color(0), { 1.0f, 1.0f, 0.5f, 0.25f });
   ASSERT_TRUE(m.Run()) << m.Error() << Text();
   ExpectNear(m.GetFloats(ZARN_FILE_OUT, 0), { 0.25f, 0.125f, 0.5f, 0.25f });
}


TEST_F(ShaderTransPS1xTest, TexkillAndTextureRegisters)
{
   /* ps_1_1: texkill t2 tests stage 2's coordinates, even after tex t2 loaded it. */
   Body(Program(PS11).Op(TEX, { Dst(TEXTURE, 2) }).Op(TEXKILL, { Dst(TEXTURE, 2) })
           .Op(MOV, { Dst(TEMP, 0), Src(TEXTURE, 2) }).Words());
   // The texel is -1 in all lanes, so testing the loaded register would discard both times. Only
   // the sign of the coordinate's x may decide.
   for (float x : { -0.5f, 0.5f }) {
      Machine m = Load();
      m.SetFloats(ZARN_FILE_IN, Coord(2), { x, 0.5f, 0.5f, -1.0f });
      AnswerByStage(m, { { 2, { -1.0f, -1.0f, -1.0f, -1.0f } } });
      ASSERT_TRUE(m.Run()) << m.Error();
      EXPECT_EQ(m.Discarded(), x < 0) << x << " (w is not tested)";
   }

   /* ps_1_4: texkill r1 tests the register. */
   Body(Program(PS14).Op(TEXCOORD, { Dst(TEMP, 1), Src(TEXTURE, 0) }).Op(TEXKILL, { Dst(TEMP, 1) })
           .Op(MOV, { Dst(TEMP, 0), Src(TEMP, 1) }).Words());
   // The negative value sits in z this time, which shows that the third component is tested too.
   for (float z : { -0.5f, 0.5f }) {
      Machine m = Load();
      m.SetFloats(ZARN_FILE_IN, Coord(0), { 0.5f, 0.5f, z, 1.0f });
      ASSERT_TRUE(m.Run()) << m.Error();
      EXPECT_EQ(m.Discarded(), z < 0) << z;
   }

   /* ps_1_1: t0 holds what was written to it; ps_1_4: t1 keeps reading its coordinates. */
   for (uint32_t version : { PS11, PS14 }) {
      Body(Program(version).Op(MOV, { Dst(TEXTURE, 1), Src(INPUT, 0) })
              .Op(MOV, { Dst(TEMP, 0), Src(TEXTURE, 1) }).Words());
      Machine m = Load();
      // The ps_1_1 program reads t1 after overwriting it and so does not need the coordinate;
      // looking up its input register there would find no declaration.
      if (version == PS14) {
         m.SetFloats(ZARN_FILE_IN, Coord(1), { 0.25f, 0.25f, 0.25f, 0.25f });
      }
      m.SetFloats(ZARN_FILE_IN, Color(0), { 0.75f, 0.75f, 0.75f, 0.75f });
      ASSERT_TRUE(m.Run()) << m.Error();
      EXPECT_FLOAT_EQ(m.GetFloats(ZARN_FILE_OUT, 0)[0], version == PS14 ? 0.25f : 0.75f);
   }
}


TEST_F(ShaderTransPS1xTest, SamplersAndColourKeys)
{
   // One stage for each sampler kind, with stage 3 left at the default. The kind decides the
   // resource's dimension, and the depth kind also makes the sampler a comparison sampler.
   SetSamplerKind(0, STATE_FFP_SAMPLER_DEPTH);
   SetSamplerKind(1, STATE_FFP_SAMPLER_VOLUME);
   SetSamplerKind(2, STATE_FFP_SAMPLER_CUBE);
   std::string body = Body(Program(PS12)
                              .Op(TEX, { Dst(TEXTURE, 0) })
                              .Op(TEXREG2RGB, { Dst(TEXTURE, 0), Src(TEXTURE, 0) })
                              .Op(TEX, { Dst(TEXTURE, 1) })
                              .Op(TEX, { Dst(TEXTURE, 2) })
                              .Op(TEX, { Dst(TEXTURE, 3) })
                              .Words());
   EXPECT_NE(Text().find("DCL SAMP[0], COMPARISON\nDCL SAMP[1]\nDCL SAMP[2]\nDCL SAMP[3]\n"), std::string::npos)
      << Text();
   EXPECT_NE(Text().find("DCL RES[0], 2D, FLOAT\nDCL RES[1], 3D, FLOAT\nDCL RES[2], CUBE, FLOAT\n"
                         "DCL RES[3], 2D, FLOAT\n"),
             std::string::npos)
      << Text();
   // Stage 0 is sampled twice, by the tex and by the texreg2rgb that also writes t0, so both must
   // come out as comparison samples. The trailing space in the search keeps longer opcode names
   // out of the count.
   size_t compares = 0;
   for (size_t at = body.find("SAMPLE_C "); at != std::string::npos; at = body.find("SAMPLE_C ", at + 1)) {
      compares++;
   }
   EXPECT_EQ(compares, 2u) << body;

   /* A colour key on stage 3 needs its format. */
   const uint32 key = 0x00FF8000u;
   eval.state.textureStages[3][SVGA3D_TS_COLOR_KEY] = key;
   // Clearing the key also drops the sampler kinds set above.
   psKey = {};
   // Slot 1 of a stage's key holds its flags and slot 2 its texture format. The flag alone must
   // not emit a discard; the format has to be known too.
   psKey.stage[3][1] = STATE_FFP_STAGE_COLOR_KEY;
   for (uint32 format : { 0u, uint32(SVGA3D_A8R8G8B8) }) {
      SCOPED_TRACE(format);
      psKey.stage[3][2] = format;
      Body(Program(PS11).Op(TEX, { Dst(TEXTURE, 3) }).Op(MOV, { Dst(TEMP, 0), Src(TEXTURE, 3) }).Words());
      EXPECT_EQ(Text().find("DISCARDC") != std::string::npos, format != 0) << Text();
      if (format == 0) {
         continue;
      }
      // The key 0x00FF8000 is red 255, green 128, blue 0. The first texel matches it and is
      // discarded, while red 254 is one step off and must survive.
      for (float red : { 1.0f, 254 / 255.0f }) {
         Machine m = Load();
         AnswerByStage(m, { { 3, { red, 128 / 255.0f, 0.0f, 0.0f } } });
         ASSERT_TRUE(m.Run()) << m.Error();
         EXPECT_EQ(m.Discarded(), red == 1.0f) << red;
      }
   }
}


/* Bump mapping. */

TEST_F(ShaderTransPS1xTest, BumpEnvironmentTransform)
{
   const Floats tc1 = { 0.5f, 0.25f, 0.75f, 0.125f }, du = { 0.5f, -0.25f, 0.5f, 1.0f };
   const Floats texel = { 0.2f, 0.4f, 0.6f, 0.8f };
   struct Matrix {
      float m00, m01, m10, m11;
   };
   // The zero matrix must leave the coordinate at tc1. With the second, u is 0.5 + 1 * 0.5 + (-1)
   // * (-0.25) = 1.25 and v is 0.25 + 0.5 * 0.5 + 2 * (-0.25) = 0. The off-diagonal entries
   // differ, so a transposed matrix would be noticed.
   for (const Matrix &mat : { Matrix{ 0, 0, 0, 0 }, Matrix{ 1.0f, 0.5f, -1.0f, 2.0f } }) {
      SCOPED_TRACE(mat.m00);
      SetStageFloat(1, SVGA3D_TS_BUMPENVMAT00, mat.m00);
      SetStageFloat(1, SVGA3D_TS_BUMPENVMAT01, mat.m01);
      SetStageFloat(1, SVGA3D_TS_BUMPENVMAT10, mat.m10);
      SetStageFloat(1, SVGA3D_TS_BUMPENVMAT11, mat.m11);
      SetStageFloat(1, SVGA3D_TS_BUMPENVLSCALE, 4.0f);
      SetStageFloat(1, SVGA3D_TS_BUMPENVLOFFSET, 0.0f);
      for (uint32_t opcode : { TEXBEM, TEXBEML }) {
         Body(Program(PS11)
                 .Op(TEX, { Dst(TEXTURE, 0) })
                 .Op(opcode, { Dst(TEXTURE, 1), Src(TEXTURE, 0) })
                 .Op(MOV, { Dst(TEMP, 0), Src(TEXTURE, 1) })
                 .Words());
         Machine m = Load();
         m.SetFloats(ZARN_FILE_IN, Coord(1), tc1);
         AnswerByStage(m, { { 0, du }, { 1, texel } });
         ASSERT_TRUE(m.Run()) << m.Error() << Text();
         ASSERT_EQ(m.Samples().size(), 2u);
         // Sample 0 is the tex of stage 0 and sample 1 the bumped read. Its z and w must be 0 and
         // 1, not the 0.75 and 0.125 of tc1.
         ExpectNear(m.Samples()[1].coord,
                    { tc1[0] + mat.m00 * du[0] + mat.m10 * du[1], tc1[1] + mat.m01 * du[0] + mat.m11 * du[1],
                      0.0f, 1.0f });
         /* texbeml: saturate(4 * 0.5 + 0) scales by 1. */
         ExpectNear(m.GetFloats(ZARN_FILE_OUT, 0), texel);
      }
   }

   /* The luminance scale saturate(lscale * t0.b + loffset). */
   SetStageFloat(1, SVGA3D_TS_BUMPENVLSCALE, 1.0f);
   SetStageFloat(1, SVGA3D_TS_BUMPENVLOFFSET, 0.25f);
   // The loop ended with texbeml, and that program is loaded again without translating; only the
   // state values changed. The scale is now 1 * 0.5 + 0.25 = 0.75, and it applies to alpha as
   // well.
   Machine m = Load();
   AnswerByStage(m, { { 0, du }, { 1, texel } });
   ASSERT_TRUE(m.Run()) << m.Error();
   ExpectNear(m.GetFloats(ZARN_FILE_OUT, 0),
              { texel[0] * 0.75f, texel[1] * 0.75f, texel[2] * 0.75f, texel[3] * 0.75f });
}


TEST_F(ShaderTransPS1xTest, BemWritesXAndYOnly)
{
   // The matrix is set on stage 1 because bem takes the stage from its destination, r1.
   SetStageFloat(1, SVGA3D_TS_BUMPENVMAT00, 0.5f);
   SetStageFloat(1, SVGA3D_TS_BUMPENVMAT01, 0.25f);
   SetStageFloat(1, SVGA3D_TS_BUMPENVMAT10, -0.5f);
   SetStageFloat(1, SVGA3D_TS_BUMPENVMAT11, 1.0f);
   std::string body = Body(Program(PS14)
                              .Def(0, 0.5f, 0.25f, 0, 0)
                              .Op(MOV, { Dst(TEMP, 2), Src(CONST, 0) })
                              .Op(MOV, { Dst(TEMP, 1), Src(INPUT, 1) })
                              .Op(BEM, { Dst(TEMP, 1), Src(INPUT, 0), Src(TEMP, 2) })
                              .Op(MOV, { Dst(TEMP, 0), Src(TEMP, 1) })
                              .Words());
   // The bem is encoded with a full write mask, yet it must write only xy. z and w therefore keep
   // v1's 0.3 and 0.4, which the run below confirms; x becomes 0.375 and y 0.875.
   EXPECT_NE(body.find("MAD TEMP[1].xy, "), std::string::npos) << body;
   EXPECT_EQ(body.find("TEMP[1].z"), std::string::npos) << body;
   Machine m = Load();
   m.SetFloats(ZARN_FILE_IN, Color(0), { 0.25f, 0.5f, 0.75f, 1.0f });
   m.SetFloats(ZARN_FILE_IN, Color(1), { 0.1f, 0.2f, 0.3f, 0.4f });
   ASSERT_TRUE(m.Run()) << m.Error() << Text();
   ExpectNear(m.GetFloats(ZARN_FILE_OUT, 0),
              { 0.25f + 0.5f * 0.5f - 0.5f * 0.25f, 0.5f + 0.25f * 0.5f + 1.0f * 0.25f, 0.3f, 0.4f });
}


/* Matrix groups, dependent reads and depth. */

/* 2 (n.e) / (n.n) n - e. */
Floats
Reflected(const Floats &n, const Floats &e)
{
   // The division by n.n means that n need not have unit length, but it must not be zero. For the
   // vectors used below n.e is -0.375 and n.n is 0.875, so the result is about (-0.679, -0.286,
   // -0.143). The fourth lane stays 0.
   float ne = n[0] * e[0] + n[1] * e[1] + n[2] * e[2];
   float nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
   Floats r{};
   for (int i = 0; i < 3; i++) {
      r[i] = 2 * ne / nn * n[i] - e[i];
   }
   return r;
}


TEST_F(ShaderTransPS1xTest, MatrixGroupsAndDependentReads)
{
   /* Rows tc(1), tc(2), tc(3) dotted with t0's texel; the eye in c0 or in the rows' w. */
   const Floats normal = { 0.5f, -0.25f, 0.75f, 0.0f }, eye = { 0.25f, 0.5f, -0.5f, 0.0f };
   // The xyz parts form the identity, so the three dot products give back the normal unchanged.
   // The w parts carry the eye, which is where texm3x3vspec takes it from.
   const Floats rows[3] = { { 1, 0, 0, eye[0] }, { 0, 1, 0, eye[1] }, { 0, 0, 1, eye[2] } };
   const Floats dependent = { 0.1f, 0.2f, 0.3f, 0.4f };
   // Builds a load of t0, two pads and the closing instruction under test, then copies t3 to r0.
   // The def puts the same eye into c0 for texm3x3spec, which names c0 as an extra operand.
   auto group = [](uint32_t version, uint32_t closing, std::vector<uint32_t> extra = {}) {
      std::vector<uint32_t> closer = { Dst(TEXTURE, 3), Src(TEXTURE, 0) };
      closer.insert(closer.end(), extra.begin(), extra.end());
      Program p(version);
      p.Def(0, 0.25f, 0.5f, -0.5f, 0.0f)
         .Op(TEX, { Dst(TEXTURE, 0) })
         .Op(TEXM3X3PAD, { Dst(TEXTURE, 1), Src(TEXTURE, 0) })
         .Op(TEXM3X3PAD, { Dst(TEXTURE, 2), Src(TEXTURE, 0) });
      std::vector<uint32_t> w = p.Words();
      // The end token is removed because the closing instruction's operand count varies, so it is
      // appended as raw words.
      w.pop_back();
      w.push_back(closing);
      w.insert(w.end(), closer.begin(), closer.end());
      w.insert(w.end(), { MOV, Dst(TEMP, 0), Src(TEXTURE, 3), 0xFFFFu });
      return w;
   };
   const struct {
      const char *name;
      std::vector<uint32_t> words;
      bool samples;
      Floats coord;     /* of the dependent read, xyz */
   } cases[] = {
      { "texm3x3tex", group(PS11, TEXM3X3TEX), true, normal },
      { "texm3x3spec", group(PS11, TEXM3X3SPEC, { Src(CONST, 0) }), true, Reflected(normal, eye) },
      { "texm3x3vspec", group(PS11, TEXM3X3VSPEC), true, Reflected(normal, eye) },
      { "texm3x3", group(PS12, TEXM3X3), false, normal },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      Body(c.words);
      Machine m = Load();
      for (uint32 row = 0; row < 3; row++) {
         m.SetFloats(ZARN_FILE_IN, Coord(row + 1), rows[row]);
      }
      AnswerByStage(m, { { 0, normal }, { 3, dependent } });
      ASSERT_TRUE(m.Run()) << m.Error() << Text();
      // Every group samples stage 0 once. texm3x3 writes the product itself and so must not make a
      // second read.
      ASSERT_EQ(m.Samples().size(), c.samples ? 2u : 1u);
      if (c.samples) {
         EXPECT_EQ(m.Samples()[1].sampler, 3u);
         for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(m.Samples()[1].coord[i], c.coord[i], 1e-5f) << i;
         }
         ExpectNear(m.GetFloats(ZARN_FILE_OUT, 0), dependent);
      } else {
         // The normal's y of -0.25 becomes 0 through the output clamp, and w is 1.
         ExpectNear(m.GetFloats(ZARN_FILE_OUT, 0), { 0.5f, 0.0f, 0.75f, 1.0f });  /* clamped (n, 1) */
      }
   }

   /* Two rows: texm3x2tex reads at (row 1, row 2, 0, 1); the pads leave their t alone. */
   Body(Program(PS11)
           .Op(TEX, { Dst(TEXTURE, 0) })
           .Op(TEXM3X2PAD, { Dst(TEXTURE, 1), Src(TEXTURE, 0) })
           .Op(TEXM3X2TEX, { Dst(TEXTURE, 2), Src(TEXTURE, 0) })
           .Op(ADD, { Dst(TEMP, 0), Src(TEXTURE, 2), Src(TEXTURE, 1) })
           .Words());
   Machine m = Load();
   // Row 1 is 0.5 - 0.25 = 0.25 and row 2 is 0.75; the w of 0.5 takes no part in either. Adding t1
   // to the texel gives (1.1, 1.2, 0.3, 0.9), so the first two lanes clamp to 1. A pad that
   // overwrote t1 would change these sums.
   m.SetFloats(ZARN_FILE_IN, Coord(1), { 1, 1, 0, 0.5f });
   m.SetFloats(ZARN_FILE_IN, Coord(2), { 0, 0, 1, 0.5f });
   AnswerByStage(m, { { 0, normal }, { 2, dependent } });
   ASSERT_TRUE(m.Run()) << m.Error() << Text();
   ASSERT_EQ(m.Samples().size(), 2u);
   ExpectNear(m.Samples()[1].coord, { 0.25f, 0.75f, 0.0f, 1.0f });
   ExpectNear(m.GetFloats(ZARN_FILE_OUT, 0), { 1.0f, 1.0f, 0.3f, 0.9f });
}


TEST_F(ShaderTransPS1xTest, DotProductAndRegisterReads)
{
   const Floats texel0 = { 0.5f, 0.25f, 0.125f, 0.75f }, tc1 = { 1.0f, 2.0f, 0.0f, 3.0f };
   // From texel0, ar picks alpha and red, gb picks green and blue, and rgb the first three lanes;
   // in all three the third coordinate is the blue 0.125. texdp3tex uses 0.5 * 1 + 0.25 * 2 +
   // 0.125 * 0 = 1 as u, with 0 for the others.
   const struct {
      const char *name;
      uint32_t version, opcode;
      Floats coord;
   } rows[] = {
      { "texreg2ar", PS11, TEXREG2AR, { 0.75f, 0.5f, 0.125f } },
      { "texreg2gb", PS11, TEXREG2GB, { 0.25f, 0.125f, 0.125f } },
      { "texreg2rgb", PS12, TEXREG2RGB, { 0.5f, 0.25f, 0.125f } },
      { "texdp3tex", PS12, TEXDP3TEX, { 1.0f, 0.0f, 0.0f } },
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.name);
      Body(Program(row.version)
              .Op(TEX, { Dst(TEXTURE, 0) })
              .Op(row.opcode, { Dst(TEXTURE, 1), Src(TEXTURE, 0) })
              .Op(MOV, { Dst(TEMP, 0), Src(TEXTURE, 1) })
              .Words());
      Machine m = Load();
      // The register reads take their coordinate from t0's texel, so only texdp3tex uses stage 1's
      // own coordinates and declares that input.
      if (row.opcode == TEXDP3TEX) {
         m.SetFloats(ZARN_FILE_IN, Coord(1), tc1);
      }
      AnswerByStage(m, { { 0, texel0 }, { 1, { 0.1f, 0.2f, 0.3f, 0.4f } } });
      ASSERT_TRUE(m.Run()) << m.Error() << Text();
      ASSERT_EQ(m.Samples().size(), 2u);
      EXPECT_EQ(m.Samples()[1].sampler, 1u);
      for (int i = 0; i < 3; i++) {
         EXPECT_FLOAT_EQ(m.Samples()[1].coord[i], row.coord[i]) << i;
      }
   }

   /* texdp3 writes the product into every lane. */
   Body(Program(PS12).Op(TEX, { Dst(TEXTURE, 0) }).Op(TEXDP3, { Dst(TEXTURE, 1), Src(TEXTURE, 0) })
           .Op(MOV, { Dst(TEMP, 0), Src(TEXTURE, 1) }).Words());
   Machine m = Load();
   // The sum is 0.25 + 0.25 + 0.25 = 0.75; the 9 in w would show at once if a four-component
   // product were used.
   m.SetFloats(ZARN_FILE_IN, Coord(1), { 0.5f, 1.0f, 2.0f, 9.0f });
   AnswerByStage(m, { { 0, texel0 } });
   ASSERT_TRUE(m.Run()) << m.Error();
   ExpectNear(m.GetFloats(ZARN_FILE_OUT, 0), { 0.75f, 0.75f, 0.75f, 0.75f });
}


TEST_F(ShaderTransPS1xTest, DepthReplacement)
{
   /* texm3x2depth: row 1 / row 2, saturated; 1 where row 2 is 0. */
   Body(Program(PS13)
           .Op(TEX, { Dst(TEXTURE, 0) })
           .Op(TEXM3X2PAD, { Dst(TEXTURE, 1), Src(TEXTURE, 0) })
           .Op(TEXM3X2DEPTH, { Dst(TEXTURE, 2), Src(TEXTURE, 0) })
           .Op(MOV, { Dst(TEMP, 0), Src(TEXTURE, 2) })
           .Words());
   // 0.25 / 0.5 is 0.5, 0.75 / 0.5 = 1.5 saturates to 1, and -0.25 / 0.5 saturates to 0. The first
   // row has a zero divisor and must give 1.
   const struct {
      float row1, row2, depth;
   } rows[] = { { 0.25f, 0.0f, 1.0f }, { 0.25f, 0.5f, 0.5f }, { 0.75f, 0.5f, 1.0f }, { -0.25f, 0.5f, 0.0f } };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.row2);
      Machine m = Load();
      m.SetFloats(ZARN_FILE_IN, Coord(1), { row.row1, 0, 0, 0 });
      m.SetFloats(ZARN_FILE_IN, Coord(2), { row.row2, 0, 0, 0 });
      m.SetFloats(ZARN_FILE_IN, Coord(0), { 0.5f, 0.5f, 0.5f, 0.5f });  /* t2 keeps its coordinates */
      // With a texel of (1, 0, 0, 0) each dot product is simply the x of its row's coordinate.
      AnswerByStage(m, { { 0, { 1, 0, 0, 0 } } });
      ASSERT_TRUE(m.Run()) << m.Error() << Text();
      EXPECT_FLOAT_EQ(m.GetFloats(ZARN_FILE_OUTDEPTH, 0)[0], row.depth);
   }

   /* texdepth: only r5 in ps_1_4. */
   auto words = [](uint32_t reg) {
      return Program(PS14).Op(TEXCOORD, { Dst(TEMP, reg), Src(TEXTURE, 0) })
         .Op(TEXDEPTH, { Dst(TEMP, reg) })
         .Op(MOV, { Dst(TEMP, 0), Src(TEMP, reg) })
         .Words();
   };
   // On r3 the texdepth must vanish: two moves remain, followed directly by the clamp, and no
   // depth output is declared. The tail of the comparison is taken from the body itself, so just
   // the part before MAX is checked.
   std::string body = Body(words(3));
   EXPECT_EQ(body, "MOV TEMP[0], IN[0]\nMOV TEMP[1], TEMP[0]\n" + body.substr(body.find("MAX"))) << body;
   EXPECT_EQ(Text().find("OUTDEPTH"), std::string::npos) << Text();
   Body(words(5));
   // Depth is x times the reciprocal of y: 0.25 * 2 = 0.5, and 0.5 * 4 = 2 saturates to 1. With y
   // = 0 the depth is 1.
   const struct {
      float x, y, depth, ry;
   } depths[] = { { 0.25f, 0.5f, 0.5f, 2.0f }, { 0.5f, 0.0f, 1.0f, 2.0f }, { 0.5f, 0.25f, 1.0f, 4.0f } };
   for (const auto &d : depths) {
      SCOPED_TRACE(d.y);
      Machine m = Load();
      m.SetFloats(ZARN_FILE_IN, Coord(0), { d.x, d.y, 0.5f, 0.5f });
      ASSERT_TRUE(m.Run()) << m.Error() << Text();
      EXPECT_FLOAT_EQ(m.GetFloats(ZARN_FILE_OUTDEPTH, 0)[0], d.depth);
      /* r5.y holds the reciprocal used; the output clamps it. */
      EXPECT_FLOAT_EQ(m.GetFloats(ZARN_FILE_OUT, 0)[1], std::min(d.ry, 1.0f));
   }

   /* Texture-address instructions of the other family are left out. */
   std::string plain = Body(Program(PS11).Op(MOV, { Dst(TEMP, 0), Src(INPUT, 0) }).Words());
   // Here texdepth and bem are skipped together with their operands, so the mov after them is
   // still decoded and the text equals the plain program's.
   EXPECT_EQ(Body(Program(PS11).Op(TEXDEPTH, { Dst(TEMP, 5) })
                     .Op(BEM, { Dst(TEMP, 1, 0x3), Src(TEMP, 0), Src(TEMP, 1) })
                     .Op(MOV, { Dst(TEMP, 0), Src(INPUT, 0) }).Words()),
             plain);
   plain = Body(Program(PS14).Op(MOV, { Dst(TEMP, 0), Src(INPUT, 0) }).Words());
   // In ps_1_4 the texm3x2tex has no pad of its own kind before it, yet the program is accepted: a
   // skipped instruction does not take part in the group checks.
   EXPECT_EQ(Body(Program(PS14).Op(TEXBEM, { Dst(TEXTURE, 1), Src(TEXTURE, 0) })
                     .Op(TEXM3X3PAD, { Dst(TEXTURE, 1), Src(TEXTURE, 0) })
                     .Op(TEXM3X2TEX, { Dst(TEXTURE, 2), Src(TEXTURE, 0) })
                     .Op(MOV, { Dst(TEMP, 0), Src(INPUT, 0) }).Words()),
             plain);
}


/* The committed fixtures. */

const char *const kPS1xFixtures[] = {
   "ps_1_0", "ps_1_1", "ps_1_2", "ps_1_3", "ps_1_4", "ps_1_1_bump", "ps_1_1_m3x2",
   "ps_1_1_m3x3spec", "ps_1_1_m3x3vspec", "ps_1_2_dp3", "ps_1_2_m3x3", "ps_1_3_depth",
   "ps_1_3_m3x3", "ps_1_4_bem",
};

TEST_F(ShaderTransPS1xTest, EveryFixtureTranslates)
{
   // The kinds are set once and stay for all fixtures, so the list also runs through cube and
   // volume sampling.
   SetSamplerKind(1, STATE_FFP_SAMPLER_CUBE);
   SetSamplerKind(2, STATE_FFP_SAMPLER_VOLUME);
   for (const char *name : kPS1xFixtures) {
      SCOPED_TRACE(name);
      std::string body = Body(SM3Fixture(name));
      // The temporary's index is left open, since r0's number depends on the order in which each
      // fixture first uses its registers.
      EXPECT_NE(body.find("MOV OUT[0], TEMP["), std::string::npos) << body;
   }
}


TEST_F(ShaderTransPS1xTest, BumpFixtureComputesItsSource)
{
   /* ps_1_1_bump.asm with a zero bump matrix: both bumped reads at their own coordinates. */
   Body(SM3Fixture("ps_1_1_bump"));
   const Floats t[4] = { { 0.8f, 0.6f, 0.4f, 0.2f }, { 0.5f, 0.25f, 0.75f, 1.0f },
                         { 0.25f, 0.5f, 0.75f, 0.125f }, { 0.9f, 0.1f, 0.3f, 0.7f } };
   const Floats v0 = { 0.5f, 0.75f, 0.25f, 0.5f }, v1 = { 0.125f, 0.25f, 0.375f, 0.25f };
   // The luminance scale is stage 2's lscale * t0.b + loffset. Without this the zero state would
   // scale t2 to black; the bump matrices stay zero on purpose.
   SetStageFloat(2, SVGA3D_TS_BUMPENVLSCALE, 1.0f);
   Machine m = Load();
   m.SetFloats(ZARN_FILE_IN, Color(0), v0);
   m.SetFloats(ZARN_FILE_IN, Color(1), v1);
   AnswerByStage(m, { { 0, t[0] }, { 1, t[1] }, { 2, t[2] }, { 3, t[3] } });
   ASSERT_TRUE(m.Run()) << m.Error() << Text();
   ASSERT_EQ(m.Samples().size(), 4u);
   // The fourth sample is the texreg2ar read. Its coordinates are lanes copied from t0's texel,
   // 0.2 and 0.8, so they are compared exactly.
   EXPECT_EQ(m.Samples()[3].coord[0], t[0][3]) << "texreg2ar reads alpha, red";
   EXPECT_EQ(m.Samples()[3].coord[1], t[0][0]);

   /* The same arithmetic on the host, lane by lane. */
   const Floats c0 = { 0.5f, 0.25f, 1.0f, 0.75f };  /* def c0 clamps 2.0 to 1.0 */
   const float c1 = 0.0f;                           /* the guest's c1, left 0 */
   auto sat = [](float x) { return std::clamp(x, 0.0f, 1.0f); };
   // Host copies of the shader's registers, updated in the fixture's instruction order. In each
   // co-issued pair both halves must work from the values before the pair.
   Floats t2, r0, r1, out;
   for (int i = 0; i < 4; i++) {
      t2[i] = t[2][i] * sat(1.0f * t[0][2]);  /* texbeml: lscale 1, loffset 0 */
      // Nothing has written r0 before the pair, so the add's old r0 counts as 0 and the alpha is
      // v1.a alone, 0.25.
      r0[i] = i < 3 ? t[1][i] * v0[i] : v1[3];  /* +add r0.a, r0, v1 reads r0 before the mul */
      r1[i] = 2 * ((2 * t2[i] - 1) - c0[i]);    /* add_x2 r1, t2_bx2, -c0 */
   }
   for (int i = 0; i < 3; i++) {
      // The values of r1 arriving here are -2.6, -1.7 and -2.8, so with these inputs all three
      // lanes saturate to 0.
      r1[i] = sat(4 * ((1 - t[3][i]) * (c1 - 0.5f) + r1[i]));  /* mad_x4_sat r1.rgb */
   }
   r1[3] = 0.5f * (-(t[3][3] - 0.5f) * -(2 * v0[3] - 1));      /* +mul_d2 r1.a */
   for (int i = 0; i < 4; i++) {
      r0[i] -= r1[i];
   }
   // r0 is still (0.25, 0.1875, 0.1875, 0.25), because r1 was 0 in each lane. The dot product is
   // 0.125 + 0.046875 + 0.1875 = 0.359375.
   float d = sat(r0[0] * c0[0] + r0[1] * c0[1] + r0[2] * c0[2]);
   r1 = { d, d, d, r0[3] };  /* dp3_sat r1.rgb, +mov r1.a, r0 */
   for (int i = 0; i < 4; i++) {
      // The condition is r0's alpha for all lanes. It is 0.25 here, not above one half, so r1 is
      // kept and t0 is not chosen.
      r1[i] = r0[3] > 0.5f ? t[0][i] : r1[i];
      // c0.a = 0.75 weights r0 against r1: red is 0.75 * 0.25 + 0.25 * 0.359375, about 0.277, and
      // alpha is 0.25.
      out[i] = sat(c0[3] * r0[i] + (1 - c0[3]) * r1[i]);
   }
   ExpectNear(m.GetFloats(ZARN_FILE_OUT, 0), out);
   for (float x : out) {
      // If a lane sat on 0 or 1, the clamp could make a wrong shader result agree with the host
      // value, so the chosen inputs have to keep each lane strictly inside.
      EXPECT_GT(x, 0.0f) << "every lane inside the output range";
      EXPECT_LT(x, 1.0f);
   }
}

} // namespace
