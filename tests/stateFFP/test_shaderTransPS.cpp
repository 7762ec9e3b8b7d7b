/*
 * The ps_2_0, ps_2_x and ps_3_0 translator on programs from the test-side
 * encoder and on the committed fixtures: where the colour goes, inputs,
 * samplers and colour keys, the instructions it emits by itself, flow
 * control and predication, the programs it refuses, and the values the
 * translated programs compute in the reference interpreter.
 */

#include <cmath>

#include "postProcessTestUtil.h"
#include "shaderDump.h"
#include "shaderTrans.h"
#include "shaderTransKnownInt.h"
#include "sm3Encoder.h"
#include "svga3dFormat.h"
#include "svga3dRenderStates.h"

namespace {

using namespace sm3;
using zarnInterp::Floats;
using zarnInterp::Machine;

// In a version token the high word 0xFFFF marks a pixel shader, the next byte is the major version
// and the low byte the minor one, so 0xFFFF0201 is 2.1, the ps_2_x profile.
constexpr uint32_t PS20 = 0xFFFF0200, PS2X = 0xFFFF0201, PS30 = 0xFFFF0300;
/* Opcodes the encoder does not name. */
enum : uint32_t {
   SUB = 3, MAD = 4, MUL = 5, POW = 32, LIT = 16, SINCOS = 37, TEXCOORD = 64, BEM = 89,
   CMP = 88, DP2ADD = 90, M3X2 = 24, RCP = 6,
};
/* Usages of a dcl. */
enum : uint32_t { TEXCOORD_USAGE = 5, COLOR_USAGE = 10 };
// This bit is or-ed into the destination register of a dcl, not into its usage token.
constexpr uint32_t CENTROID = 1u << 22;

// Holds the inputs of the translator and the last finished program. The keys and options start
// zeroed for each test but persist between translations inside one, so a test that changes them in
// a loop has to set every field it depends on again.
class ShaderTransPSTest : public ShaderTransTest {
protected:
   StateFFPVSKey vsKey{};
   StateFFPPSKey psKey{};
   ShaderTransOptions options{};
   EvaluatedState eval;
   FinishedProgram program;

   // Starts from a fresh builder each time, so an earlier or refused translation leaves nothing
   // behind for the next one. The length passed is a count of words, not bytes.
   bool Translate(const std::vector<uint32_t> &words)
   {
      Fresh();
      return ShaderTransPS_TranslatePS(b, &vsKey, &psKey, uint32(words.size()), words.data(),
                                       &options);
   }

   /* Translates, which must succeed, and finishes the program. */
   std::string Body(const std::vector<uint32_t> &words)
   {
      // A failed translation is recorded but does not stop the test here, since this function
      // returns a value and ASSERT needs a void one.
      EXPECT_TRUE(Translate(words));
      program.Take(&b);
      // The finished words stay in program, so Text() and any Machine built afterwards refer to
      // the latest call of Body.
      return Statements(program.words);
   }

   std::string Text() const { return ProgramText(program.words); }

   // Each sampler has a three-bit field, so sampler 2 starts 6 bits above the shift. The kind is
   // or-ed in without clearing the field first: setting a sampler twice would mix both kinds
   // unless psBits is reset in between.
   void SetSamplerKind(uint32 sampler, uint32 kind)
   {
      psKey.psBits |= uint64(kind) << (STATE_FFP_SAMPLER_KIND_SHIFT + 3 * sampler);
   }
};


/* Where the colour goes. */

TEST_F(ShaderTransPSTest, ColourOutputDirectOrThroughATemporary)
{
   const std::vector<uint32_t> words =
      Program(PS20).Dcl(0, Dst(INPUT, 0)).Op(MOV, { Dst(COLOROUT, 0), Src(INPUT, 0) }).Words();
   // Each row pairs key bits with whether the colour must first go to a temporary. A temporary is
   // needed when something still has to be done to the colour after the shader's own last write;
   // otherwise the shader writes OUT[0] directly.
   const struct {
      uint64 psBits;
      uint8 fogFlags;
      bool temporary;
   } rows[] = {
      { 0, 0, false },
      { 1, 0, false },                              /* never: only the discard */
      { 0, STATE_FFP_VS_SPECULAR_ENABLE, false },   /* specular is never added to a shader */
      { 3, 0, true },
      { STATE_FFP_GAMMA_OUTPUT, 0, true },
      { 0, STATE_FFP_VS_FOG_ENABLE, true },
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(testing::Message() << row.psBits << " " << int(row.fogFlags));
      psKey.psBits = row.psBits;
      vsKey.flags = row.fogFlags;
      std::string body = Body(words);
      size_t moves = 0;
      // Counts the copies from a temporary to the output. There must be exactly one in the
      // temporary case and none in the direct case.
      for (size_t at = body.find("MOV OUT[0], TEMP["); at != std::string::npos;
           at = body.find("MOV OUT[0], TEMP[", at + 1)) {
         moves++;
      }
      if (row.temporary) {
         EXPECT_EQ(body.find("MOV TEMP[0], IN[0]\n"), 0u) << body;
         EXPECT_EQ(moves, 1u) << body;
         // The final copy and END take 24 characters together (20 and 4), so this checks that the
         // copy is the very last statement before END.
         EXPECT_EQ(body.substr(body.size() - 24), "MOV OUT[0], TEMP[0]\nEND\n") << body;
      } else {
         EXPECT_EQ(moves, 0u) << body;
         EXPECT_EQ(body.find("MOV OUT[0], IN[0]\n"), 0u) << body;
      }
      // The program has no addition of its own, so an ADD here could only come from a specular
      // step.
      EXPECT_EQ(body.find("ADD"), std::string::npos) << body;
      EXPECT_EQ(body.find("DISCARDC_Z IMM[0].xxxx") != std::string::npos, row.psBits == 1) << body;
   }
}


/* Inputs. */

TEST_F(ShaderTransPSTest, InputDeclarations)
{
   // Input registers are numbered in the order of declaration, so t3, declared fourth, becomes
   // IN[3] after v0, v1 and t0. The GENERIC index is the number of the texture register instead,
   // and the colours are centroid even without the modifier.
   const std::vector<uint32_t> ps2 = Program(PS20)
                                        .Dcl(0, Dst(INPUT, 0))
                                        .Dcl(0, Dst(INPUT, 1))
                                        .Dcl(0, Dst(TEXTURE, 0))
                                        .Dcl(0, Dst(TEXTURE, 3) | CENTROID)
                                        .Op(ADD, { Dst(COLOROUT, 0), Src(INPUT, 1), Src(TEXTURE, 3) })
                                        .Words();
   Body(ps2);
   EXPECT_NE(Text().find("DCL IN[0], COLOR, PERSPECTIVE_CENTROID\n"
                         "DCL IN[1], COLOR[1], PERSPECTIVE_CENTROID\n"
                         "DCL IN[2], GENERIC[0], PERSPECTIVE\n"
                         "DCL IN[3], GENERIC[3], PERSPECTIVE_CENTROID\n"),
             std::string::npos)
      << Text();
   EXPECT_NE(Text().find("ADD OUT[0], IN[1], IN[3]"), std::string::npos) << Text();

   // Flat shading turns the colours to CONSTANT. The bit stays set for the ps_3_0 program below,
   // which expects the same of its colour input.
   psKey.psBits = STATE_FFP_FLAT_SHADE;
   Body(ps2);
   EXPECT_NE(Text().find("DCL IN[0], COLOR, CONSTANT\nDCL IN[1], COLOR[1], CONSTANT\n"),
             std::string::npos)
      << Text();

   /* ps_3_0: usages through their semantics; colours follow the flat-shading bit. */
   const std::vector<uint32_t> ps3 = Program(PS30)
                                        .Dcl(COLOR_USAGE, Dst(INPUT, 9))
                                        .Dcl(TEXCOORD_USAGE | 2 << 16, Dst(INPUT, 0))
                                        .Dcl(TEXCOORD_USAGE | 3 << 16, Dst(INPUT, 1) | CENTROID)
                                        .Op(ADD, { Dst(COLOROUT, 0), Src(INPUT, 9), Src(INPUT, 1) })
                                        .Words();
   // In ps_3_0 the register number has no bearing on the semantic: v9 with the colour usage comes
   // first and becomes IN[0], COLOR. The usage index sits from bit 16 up, so 2 << 16 yields
   // GENERIC[2].
   Body(ps3);
   EXPECT_NE(Text().find("DCL IN[0], COLOR, CONSTANT\n"
                         "DCL IN[1], GENERIC[2], PERSPECTIVE\n"
                         "DCL IN[2], GENERIC[3], PERSPECTIVE_CENTROID\n"),
             std::string::npos)
      << Text();
}


TEST_F(ShaderTransPSTest, PositionAndFace)
{
   // Misc register 1 is vFace and 0 is vPos. The face is declared first here, so it becomes IN[0]
   // and the position IN[1].
   const std::vector<uint32_t> words = Program(PS30)
                                          .Dcl(0, Dst(MISCTYPE, 1))
                                          .Dcl(0, Dst(MISCTYPE, 0))
                                          .Dcl(TEXCOORD_USAGE, Dst(INPUT, 0))
                                          .Op(MUL, { Dst(COLOROUT, 0), Src(MISCTYPE, 1), Src(MISCTYPE, 0) })
                                          .Words();
   std::string body = Body(words);
   EXPECT_EQ(body, "MUL OUT[0], IN[0].xxxx, IN[1]\nEND\n");
   EXPECT_NE(Text().find("DCL IN[0].x, IS_FRONTFACE, CONSTANT\nDCL IN[1], POSITION, LINEAR\n"), std::string::npos)
      << Text();
   EXPECT_NE(Text().find("PROPERTY FS_COORD_PIXEL_CENTER INTEGER"), std::string::npos) << Text();

   // With this option the face input is a boolean mask instead of a signed number. A MOVC then
   // picks one of two immediates before the shader's own instruction reads it, which costs a
   // temporary.
   options.hostFrontFaceBool = 1;
   body = Body(words);
   EXPECT_EQ(body,
             "MOVC TEMP[0], IN[0].xxxx, IMM[0].xxxx, IMM[0].yyyy\n"
             "MUL OUT[0], TEMP[0].xxxx, IN[1]\n"
             "END\n");
   for (uint32 face : { 0u, ~0u }) {
      Machine m(program.words);
      // The mask is written as raw bits, because all ones is a NaN when read as a float. A nonzero
      // mask must act as +1 and zero as -1, so the position 2, 3, 4, 5 comes out unchanged or
      // negated.
      m.Set(ZARN_FILE_IN, 0, { face, 0, 0, 0 });
      m.SetFloats(ZARN_FILE_IN, 1, { 2, 3, 4, 5 });
      ASSERT_TRUE(m.Run()) << m.Error();
      float sign = face != 0 ? 1.0f : -1.0f;
      EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 0), (Floats{ 2 * sign, 3 * sign, 4 * sign, 5 * sign }));
   }
}


/* Samplers and colour keys. */

TEST_F(ShaderTransPSTest, SamplersTakeTheirDimensionFromTheKey)
{
   // The kinds deliberately disagree with the dcl tokens below: s0 is declared 2D but keyed as a
   // cube, and s3 is declared as a cube but keyed as 2D. The resource declarations must follow the
   // key.
   SetSamplerKind(0, STATE_FFP_SAMPLER_CUBE);
   SetSamplerKind(1, STATE_FFP_SAMPLER_VOLUME);
   SetSamplerKind(2, STATE_FFP_SAMPLER_DEPTH);
   SetSamplerKind(3, STATE_FFP_SAMPLER_2D);
   const uint32_t t0 = Src(TEXTURE, 0);
   std::string body = Body(Program(PS20)
                              .Dcl(0, Dst(TEXTURE, 0))
                              .Dcl(TEX_2D, Dst(SAMPLER, 0))
                              .Dcl(TEX_2D, Dst(SAMPLER, 1))
                              .Dcl(TEX_2D, Dst(SAMPLER, 2))
                              .Dcl(TEX_CUBE, Dst(SAMPLER, 3))
                              .Dcl(TEX_VOLUME, Dst(SAMPLER, 3))  /* kept: the first */
                              .Dcl(TEX_2D, Dst(SAMPLER, 16))     /* ignored */
                              .Op(TEX, { Dst(TEMP, 0), t0, Src(SAMPLER, 0) })
                              .Op(TEX, { Dst(TEMP, 1), t0, Src(SAMPLER, 1) })
                              .Op(TEX, { Dst(TEMP, 2), t0, Src(SAMPLER, 2) })
                              .Op(TEX, { Dst(TEMP, 3), t0, Src(SAMPLER, 3) })
                              .Op(MOV, { Dst(COLOROUT, 0), Src(TEMP, 0) })
                              .Words());
   EXPECT_NE(Text().find("DCL SAMP[0]\nDCL SAMP[1]\nDCL SAMP[2], COMPARISON\nDCL SAMP[3]\n"),
             std::string::npos)
      << Text();
   EXPECT_NE(Text().find("DCL RES[0], CUBE, FLOAT\nDCL RES[1], 3D, FLOAT\nDCL RES[2], 2D, FLOAT\n"
                         "DCL RES[3], 2D, FLOAT\n"),
             std::string::npos)
      << Text();
   // Only the depth sampler is loaded with a comparison. The reference value is the z of the same
   // coordinate that addresses the texture.
   EXPECT_NE(body.find("SAMPLE_C TEMP[2], IN[0], RES[2].xxxx, SAMP[2], IN[0].zzzz\n"), std::string::npos)
      << body;

   /* A load through the ignored sampler fails. */
   EXPECT_FALSE(Translate(Program(PS20)
                             .Dcl(0, Dst(TEXTURE, 0))
                             .Dcl(TEX_2D, Dst(SAMPLER, 16))
                             .Op(TEX, { Dst(TEMP, 0), t0, Src(SAMPLER, 16) })
                             .Words()));
}


TEST_F(ShaderTransPSTest, ColourKeyAfterALoad)
{
   // Red 0xFF, green 0x80 and blue 0 match the texel 1.0, 128/255, 0 that the interpreter returns
   // below.
   const uint32_t key = 0x00FF8000u;
   eval.state.textureStages[2][SVGA3D_TS_COLOR_KEY] = key;
   auto program2 = [](uint32_t sampler) {
      return Program(PS20)
         .Dcl(0, Dst(TEXTURE, 0))
         .Dcl(TEX_2D, Dst(SAMPLER, sampler))
         .Op(TEX, { Dst(TEMP, 0), Src(TEXTURE, 0), Src(SAMPLER, sampler) })
         .Op(MOV, { Dst(COLOROUT, 0), Src(TEMP, 0) })
         .Words();
   };
   // Keying needs the stage's enable bit, a nonzero format and a sampler below 8, all together.
   // Each of the last three rows drops one of these.
   const struct {
      uint32 sampler, format;
      bool enable, keyed;
   } rows[] = {
      { 2, SVGA3D_A8R8G8B8, true, true },
      { 2, 0, true, false },
      { 2, SVGA3D_A8R8G8B8, false, false },
      { 8, SVGA3D_A8R8G8B8, true, false },
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(testing::Message() << row.sampler << " " << row.format << " " << row.enable);
      psKey = {};
      // Sampler 8 wraps to stage 0 here, so that stage is enabled with a valid format. The row
      // then shows that the translator does not fold samplers from 8 up onto the stages.
      uint32 stage = row.sampler & 7;
      psKey.stage[stage][1] = row.enable ? STATE_FFP_STAGE_COLOR_KEY : 0;
      psKey.stage[stage][2] = row.format;
      // The evaluated state carries its own key, which has to agree with the one given to the
      // translator, since eval.Load sets up the machine for that program.
      eval.keys.ps = psKey;
      Body(program2(row.sampler));
      // The slot is negative when the program has no colour key constant, so an unkeyed load must
      // neither reserve the constant nor discard.
      int slot = program.Slot(COMBINER, COMBINER_COLORKEY, 2);
      EXPECT_EQ(slot >= 0, row.keyed);
      EXPECT_EQ(Text().find("DISCARDC") != std::string::npos, row.keyed) << Text();
      if (!row.keyed) {
         continue;
      }
      /* The key colour is discarded, a texel one step off is kept. */
      for (float red : { 1.0f, 254 / 255.0f }) {
         Machine m = eval.Load(program);
         // The callback answers every sample with the same colour, whatever its coordinate, so red
         // is the only thing that differs between the two runs.
         m.texel = [red](const zarnInterp::SampleRequest &) {
            return Floats{ red, 128 / 255.0f, 0.0f, 0.0f };
         };
         ASSERT_TRUE(m.Run()) << m.Error();
         EXPECT_EQ(m.Discarded(), red == 1.0f) << red;
      }
   }
}


/* Instructions. */

TEST_F(ShaderTransPSTest, InstructionsOfItsOwn)
{
   const uint32_t r0 = Dst(TEMP, 0), a = Src(TEMP, 1), c = Src(TEMP, 2), d = Src(TEMP, 3);
   // The source and target cmp order their choices differently: the source takes its second
   // operand when the first is at least zero, the target takes the one for negative values first,
   // so the last two are swapped. dp2add reads a scalar, so the swizzle 2, 1, 1, 1 becomes zzzz.
   // sincos puts the sine in y and the cosine in x and drops its two constant operands. The matrix
   // multiply becomes one DP3 for each row, reading consecutive constants.
   const struct {
      const char *name;
      uint32_t version;
      std::vector<uint32_t> operands;
      uint32_t opcode;
      // The exact text after the four set-up moves, without END. Any extra instruction or scratch
      // register makes the row fail.
      const char *want;
   } rows[] = {
      { "cmp", PS20, { r0, a, c, d }, CMP, "CMP TEMP[0], TEMP[1], TEMP[3], TEMP[2]\n" },
      { "pow", PS20, { r0, Src(TEMP, 1, XYZW, NEGATE), c }, POW, "POW TEMP[0], |TEMP[1]|, TEMP[2]\n" },
      { "sub", PS20, { r0, a, c }, SUB, "ADD TEMP[0], TEMP[1], -TEMP[2]\n" },
      { "dp2add", PS20, { r0, a, c, Src(TEMP, 3, Swz(2, 1, 1, 1)) }, DP2ADD,
        "DP2 TEMP[4].x, TEMP[1], TEMP[2]\nADD TEMP[0], TEMP[4].xxxx, TEMP[3].zzzz\n" },
      { "sincos", PS20, { Dst(TEMP, 0, 0x3), Src(TEMP, 1, Swz(3, 3, 3, 3)), c, d }, SINCOS,
        "SINCOS TEMP[0].y, TEMP[0].x, TEMP[1].wwww\n" },
      { "abs", PS20, { r0, Src(TEMP, 1, XYZW, NEGATE) }, 35, "MOV TEMP[0], |TEMP[1]|\n" },
      /* bias, x2: ps_1_x modifiers are dropped; swizzles stay. */
      { "bias", PS20, { r0, Src(TEMP, 1, Swz(1, 0, 3, 2), 2), Src(TEMP, 2, XYZW, 7) }, ADD,
        "ADD TEMP[0], TEMP[1].yxwz, TEMP[2]\n" },
      { "abs-negate", PS30, { r0, Src(TEMP, 1, XYZW, 12), Src(TEMP, 2, XYZW, 11) }, ADD,
        "ADD TEMP[0], -|TEMP[1]|, |TEMP[2]|\n" },
      { "not", PS2X, { r0, Src(TEMP, 1, XYZW, 13) }, 1,
        "ADD TEMP[4], IMM[0].xxxx, -TEMP[1]\nMOV TEMP[0], TEMP[4]\n" },
      { "m3x2", PS20, { Dst(TEMP, 0, 0x3), a, Src(CONST, 4) }, M3X2,
        "DP3 TEMP[0].x, TEMP[1], CONST[4]\nDP3 TEMP[0].y, TEMP[1], CONST[5]\n" },
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.name);
      Program p(row.version);
      /* Temporaries r1-r3 first, so that the scratch one is TEMP[4]. */
      p.Op(MOV, { Dst(TEMP, 0), Src(CONST, 0) })
         .Op(MOV, { Dst(TEMP, 1), Src(CONST, 0) })
         .Op(MOV, { Dst(TEMP, 2), Src(CONST, 0) })
         .Op(MOV, { Dst(TEMP, 3), Src(CONST, 0) });
      std::vector<uint32_t> ops(row.operands);
      std::vector<uint32_t> w = p.Words();
      // The end token comes off so that the instruction can be appended by hand from a vector of
      // operands. Its opcode token holds the operand count from bit 24 up, without counting
      // itself: cmp with four operands is 88 | 4 << 24, or 0x04000058. The end token then goes
      // back on.
      w.pop_back();
      uint32_t length = uint32_t(ops.size());
      w.push_back(row.opcode | length << 24);
      w.insert(w.end(), ops.begin(), ops.end());
      w.push_back(0x0000FFFF);
      std::string body = Body(w);
      const std::string prefix = "MOV TEMP[3], CONST[0]\n";
      size_t at = body.find(prefix);
      // Without this assertion a missing prefix would make the substr below start at a meaningless
      // position.
      ASSERT_NE(at, std::string::npos) << body;
      EXPECT_EQ(body.substr(at + prefix.size()), std::string(row.want) + "END\n");
   }
}


TEST_F(ShaderTransPSTest, CmpPowAndDp2addByValue)
{
   /* oC0 = (cmp(c0.x, c1, c2).x, pow(c0.y, 2), dp2add(c1, c2, c0.z), 0) */
   Body(Program(PS20)
           .Op(CMP, { Dst(TEMP, 0, 0x1), Src(CONST, 0, Swz(0, 0, 0, 0)), Src(CONST, 1), Src(CONST, 2) })
           .Op(POW, { Dst(TEMP, 0, 0x2), Src(CONST, 0, Swz(1, 1, 1, 1)), Src(CONST, 3) })
           .Op(DP2ADD, { Dst(TEMP, 0, 0x4), Src(CONST, 1), Src(CONST, 2), Src(CONST, 0, Swz(2, 2, 2, 2)) })
           .Op(MOV, { Dst(COLOROUT, 0), Src(TEMP, 0) })
           .Words());
   // Zero is included because it is the boundary of cmp: it belongs to the side that takes c1.
   for (float x : { -1.0f, 0.0f, 2.0f }) {
      Machine m(program.words);
      m.SetFloats(ZARN_FILE_CONST, 0, { x, -3.0f, 0.5f, 0 });
      m.SetFloats(ZARN_FILE_CONST, 1, { 10, 2, 0, 0 });
      m.SetFloats(ZARN_FILE_CONST, 2, { 20, 4, 0, 0 });
      m.SetFloats(ZARN_FILE_CONST, 3, { 2, 2, 2, 2 });
      ASSERT_TRUE(m.Run()) << m.Error() << ProgramText(program.words);
      Floats out = m.GetFloats(ZARN_FILE_OUT, 0);
      // Only -1 selects c2.x, which is 20; 0 and 2 both give c1.x, which is 10.
      EXPECT_EQ(out[0], x >= 0 ? 10.0f : 20.0f) << x;
      EXPECT_FLOAT_EQ(out[1], 9.0f) << "pow of |-3|";
      // The two-component dot product is 10 * 20 + 2 * 4 = 208, plus c0.z, which makes 208.5.
      // These values are exact in a float, so no tolerance is needed, unlike for pow.
      EXPECT_EQ(out[2], 10 * 20 + 2 * 4 + 0.5f);
   }
}


/* Flow control and predication. */

TEST_F(ShaderTransPSTest, PredicatedWriteOneBlockPerSelector)
{
   // A predicated instruction computes into a scratch register, and the result is then copied
   // under one condition per distinct predicate component. The mov selects y for both of its
   // components and needs one block. The add writes x, z and w with the swizzle x, y, x, y, so x
   // and z share predicate x while w uses predicate y, which makes two blocks. The NOT modifier
   // turns UIF_NZ into UIF_Z.
   std::string body = Body(Program(PS2X)
                              .Op(SETP, { Dst(PREDICATE, 0), Src(CONST, 0), Src(CONST, 1) }, LT)
                              .Op(MOV, { Dst(TEMP, 0, 0x3), Src(PREDICATE, 0, Swz(1, 1, 1, 1)), Src(CONST, 2) },
                                  0, PREDICATED)
                              .Op(ADD, { Dst(TEMP, 0, 0xD), Src(PREDICATE, 0, Swz(0, 1, 0, 1), NOT),
                                         Src(TEMP, 0), Src(CONST, 2) }, 0, PREDICATED)
                              .Words());
   // TEMP[0] is the predicate, TEMP[1] is r0 and TEMP[2] the scratch register. The ADD runs once,
   // before either of its blocks, so a conditional write to r0 cannot change the operands of the
   // components copied later.
   EXPECT_EQ(body,
             "LT TEMP[0], CONST[0], CONST[1]\n"
             "MOV TEMP[2].xy, CONST[2]\n"
             "UIF_NZ TEMP[0].yyyy\n"
             "MOV TEMP[1].xy, TEMP[2]\n"
             "ENDIF\n"
             "ADD TEMP[2].xzw, TEMP[1], CONST[2]\n"
             "UIF_Z TEMP[0].xxxx\n"
             "MOV TEMP[1].xz, TEMP[2]\n"
             "ENDIF\n"
             "UIF_Z TEMP[0].yyyy\n"
             "MOV TEMP[1].w, TEMP[2]\n"
             "ENDIF\n"
             "END\n");
}


TEST_F(ShaderTransPSTest, TexkillRetAndSubroutines)
{
   // The write mask of texkill limits the test to those components, here x alone. The texkill on
   // t0 yields no code, since that register has no input to read.
   std::string body = Body(Program(PS2X)
                              .Dcl(0, Dst(TEXTURE, 1))
                              .Op(TEXKILL, { Dst(TEXTURE, 0) })  /* never declared: nothing */
                              .Op(TEXKILL, { Dst(TEXTURE, 1, 0x1) })
                              .Op(CALL, { Src(LABEL, 3) })
                              .Op(MOV, { Dst(COLOROUT, 0), Src(TEXTURE, 1) })
                              .Op(RET, {})
                              .Op(LABEL_OP, { Src(LABEL, 3) })
                              .Op(RET, {})
                              .Op(RET, {})
                              .Words());
   // The call target is a statement index, not the label number: LT is 0, and BGNSUB, the start of
   // label 3, is 5. It can only be filled in after the whole program has been read, because the
   // label follows the call.
   EXPECT_EQ(body,
             "LT TEMP[0].x, IN[0], IMM[0].xxxx\n"
             "DISCARDC_NZ TEMP[0].xxxx\n"
             "CAL :5\n"
             "MOV OUT[0], IN[0]\n"
             "RET\n"
             "BGNSUB IMM[1].xxxx\n"
             "RET\n"
             "ENDSUB\n"
             "RET\n"
             "END\n");
}


TEST_F(ShaderTransPSTest, KnownShadersOnlyWithoutPixelSteps)
{
   // The first row is used below, so an empty list has to stop the test here.
   ASSERT_GT(shaderTransKnownPS20Count, 0u);
   const ShaderTransKnownShader &known = shaderTransKnownPS20[0];
   std::vector<uint32_t> words(known.tokens, known.tokens + known.wordCount);
   // The tag needs the option and a program whose output is not touched by further pixel steps. A
   // discard, the gamma step or fog each suppress it, while the specular flag does not, because
   // specular is never added to a shader.
   const struct {
      uint8 option;
      uint64 psBits;
      uint8 fog;
      bool tagged;
   } rows[] = {
      { 1, 0, 0, true },
      { 0, 0, 0, false },
      { 1, 1, 0, false },
      { 1, STATE_FFP_GAMMA_OUTPUT, 0, false },
      { 1, 0, STATE_FFP_VS_FOG_ENABLE, false },
      { 1, 0, STATE_FFP_VS_SPECULAR_ENABLE, true },
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(testing::Message() << int(row.option) << " " << row.psBits << " " << int(row.fog));
      options.identifyKnownShaders = row.option;
      psKey.psBits = row.psBits;
      vsKey.flags = row.fog;
      // Body expects success in every row, so a program that is not tagged must still be
      // translated in the ordinary way.
      Body(words);
      EXPECT_EQ(Text().find("PROPERTY FS_KIND") != std::string::npos, row.tagged) << Text();
   }
}


/* Refusals. */

TEST_F(ShaderTransPSTest, ProgramsItRefuses)
{
   const uint32_t r0 = Dst(TEMP, 0), c0 = Src(CONST, 0);
   auto withOp = [](uint32_t version, uint32_t opcode, std::initializer_list<uint32_t> operands) {
      return Program(version).Op(opcode, operands).Words();
   };
   // Cutting two words removes the end token and the last source of the add, whose opcode token
   // still announces three operands.
   std::vector<uint32_t> truncated = Program(PS20).Op(ADD, { r0, c0, c0 }).Words();
   truncated.resize(truncated.size() - 2);
   std::vector<uint32_t> phase = Program(PS20).Words();
   // The phase token goes in just before the end token, so it is reached as an instruction.
   phase.insert(phase.end() - 1, 0xFFFD);
   std::vector<uint32_t> tooManyImmediates;
   {
      // Every def has a different x, so none of the 4097 constants can be shared with another. The
      // register number wraps at 256 and stays in range, which leaves the amount of immediates,
      // one more than 4096, as what the row exercises.
      Program p(PS30);
      for (uint32_t i = 0; i < 4097; i++) {
         p.Def(i % 256, float(i), 0.25f, 0.5f, 0.75f);
      }
      tooManyImmediates = p.Words();
   }
   // Several rows use the first number past a register file: i16 and b16 after 16 registers, r32
   // after 32 and oC4 after 4. The flow control rows cover a block left open, an end without a
   // start and an end of the wrong kind.
   const struct {
      const char *name;
      std::vector<uint32_t> words;
   } rows[] = {
      { "vertex version", Program(0xFFFE0200).Op(MOV, { Dst(TEMP, 0), c0 }).Words() },
      { "ps_1_4", Program(0xFFFF0104).Words() },
      { "truncated", truncated },
      { "phase", phase },
      { "lit", withOp(PS20, LIT, { r0, c0 }) },
      { "texcoord", withOp(PS20, TEXCOORD, { Dst(TEXTURE, 0) }) },
      { "bem", withOp(PS20, BEM, { r0, c0, c0 }) },
      { "slt", withOp(PS30, 12, { r0, c0, c0 }) },
      { "v10 declared", Program(PS30).Dcl(TEXCOORD_USAGE, Dst(INPUT, 10)).Words() },
      { "v10 read", Program(PS30).Op(MOV, { r0, Src(INPUT, 10) }).Words() },
      { "v2 on ps_2_0", Program(PS20).Dcl(0, Dst(INPUT, 2)).Words() },
      { "usage 14", Program(PS30).Dcl(14, Dst(INPUT, 0)).Words() },
      { "v0 twice", Program(PS30).Dcl(5, Dst(INPUT, 0)).Dcl(5 | 1 << 16, Dst(INPUT, 0)).Words() },
      { "t0 on ps_3_0", Program(PS30).Dcl(0, Dst(TEXTURE, 0)).Words() },
      { "t8", Program(PS20).Dcl(0, Dst(TEXTURE, 8)).Words() },
      { "vPos twice", Program(PS30).Dcl(0, Dst(MISCTYPE, 0)).Dcl(0, Dst(MISCTYPE, 0)).Words() },
      { "vFace on ps_2_x", Program(PS2X).Dcl(0, Dst(MISCTYPE, 1)).Words() },
      { "misc 2", Program(PS30).Dcl(0, Dst(MISCTYPE, 2)).Words() },
      { "undeclared input", Program(PS30).Op(MOV, { r0, Src(INPUT, 0) }).Words() },
      { "undeclared sampler", Program(PS20).Dcl(0, Dst(TEXTURE, 0))
                                 .Op(TEX, { r0, Src(TEXTURE, 0), Src(SAMPLER, 0) }).Words() },
      { "load through a constant", Program(PS20).Op(TEX, { r0, c0, c0 }).Words() },
      { "defi i16", Program(PS30).Defi(16, 1, 0, 0, 0).Words() },
      { "defb b16", Program(PS30).Defb(16, true).Words() },
      { "def c256", Program(PS30).Def(256, 1, 0, 0, 0).Words() },
      { "r32", Program(PS30).Op(MOV, { Dst(TEMP, 32), c0 }).Words() },
      { "oC4", Program(PS30).Op(MOV, { Dst(COLOROUT, 4), c0 }).Words() },
      { "relative constant", Program(PS30).Defi(0, 1, 0, 1, 0)
                                .Op(LOOP_OP, { Src(LOOP, 0), Src(CONSTINT, 0) })
                                .Op(MOV, { r0, Src(CONST, 0) | RELATIVE, Src(LOOP, 0) })
                                .Op(ENDLOOP, {}).Words() },
      { "open if", Program(PS2X).Op(IF, { Src(CONSTBOOL, 0) }).Words() },
      { "endif alone", Program(PS2X).Op(ENDIF, {}).Words() },
      { "endrep for if", Program(PS2X).Op(IF, { Src(CONSTBOOL, 0) }).Op(ENDREP, {}).Words() },
      { "unresolved call", Program(PS2X).Op(CALL, { Src(LABEL, 5) }).Words() },
      { "4097 immediates", tooManyImmediates },
   };
   for (const auto &row : rows) {
      // Each translation begins afresh, so one refusal cannot cause the next, and the name tells
      // which row was wrongly accepted.
      EXPECT_FALSE(Translate(row.words)) << row.name;
   }
}


/* Fixtures. */

TEST_F(ShaderTransPSTest, EveryFixtureTranslates)
{
   // The dimensions come from the key and not from the fixtures, so they are set once here and
   // hold for all of the programs in the loop.
   SetSamplerKind(1, STATE_FFP_SAMPLER_CUBE);
   SetSamplerKind(2, STATE_FFP_SAMPLER_VOLUME);
   for (const char *name : { "ps_2_0", "ps_2_x", "ps_3_0", "ps_2_x_tex", "ps_3_0_tex", "ps_3_0_misc",
                             "sm3_ps_2_0", "sm3_ps_3_0" }) {
      SCOPED_TRACE(name);
      std::string body = Body(SM3Fixture(name));
      // This only shows that a colour is written; the tests below check the computed values.
      EXPECT_NE(body.find("OUT[0]"), std::string::npos) << body;
   }
}


TEST_F(ShaderTransPSTest, CompiledFixturesComputeTheirSource)
{
   // All of these are short binary fractions, so the products and sums are exact and whole vectors
   // can be compared with EXPECT_EQ.
   const Floats color = { 0.25f, 0.5f, 0.75f, 0.125f }, uv = { 0.5f, 0.25f, 1.0f, -0.5f };
   const Floats c1 = { 2.0f, 0.5f, 1.0f, 4.0f }, c2 = { -0.5f, 0.25f, 0.125f, 1.0f };
   // Inputs are found by their declaration text, because their register numbers depend on the
   // order of the dcl tokens. The lambda reads the current program when called, so it serves both
   // fixtures as long as Body runs first.
   auto run = [&](const std::string &uvDecl) {
      Machine m(program.words);
      m.SetFloats(ZARN_FILE_IN, InputRegister(Text(), "COLOR, PERSPECTIVE_CENTROID"), color);
      m.SetFloats(ZARN_FILE_IN, InputRegister(Text(), uvDecl), uv);
      m.SetFloats(ZARN_FILE_CONST, 1, c1);
      m.SetFloats(ZARN_FILE_CONST, 2, c2);
      EXPECT_TRUE(m.Run()) << m.Error() << "\n" << Text();
      return m.GetFloats(ZARN_FILE_OUT, 0);
   };

   /* sm3_ps_2_0.hlsl: tint in c1, light in c2. */
   Body(SM3Fixture("sm3_ps_2_0"));
   Floats want;
   for (int i = 0; i < 3; i++) {
      // Red is max(0.25 * 2 - 0.5, 0.5) = 0.5 and green is max(0.5 * 0.5 + 0.25, 0.25) = 0.5, so
      // the inputs exercise both sides of the maximum.
      want[i] = std::max(color[i] * c1[i] + c2[i], uv[i]);
   }
   want[3] = uv[3] * 0.5f - color[3];
   EXPECT_EQ(run("GENERIC[0], PERSPECTIVE"), want);

   /* sm3_ps_3_0.hlsl: scale in c1, offset in c2. */
   Body(SM3Fixture("sm3_ps_3_0"));
   Floats c;
   for (int i = 0; i < 4; i++) {
      // With these inputs c is 0.5, 0.125, 0.75, -2: x and z take the colour, y and w the
      // coordinate.
      c[i] = std::min(color[i], uv[i]) * c1[i];
   }
   // The first two components are crossed: x is 0.125 + 0.5 = 0.625 and y is 0.5 - 0.25 = 0.25.
   // The third is max(0.75, 0.5) + 0.25 = 1.
   want = { c[1] - c2[0], c[0] - c2[1], std::max(c[2], -uv[3]) + 0.25f, c[3] };
   EXPECT_EQ(run("GENERIC[1], PERSPECTIVE"), want);
}


TEST_F(ShaderTransPSTest, AssembledFixtureComputesItsSource)
{
   /* ps_3_0_misc.asm. */
   Body(SM3Fixture("ps_3_0_misc"));
   const Floats c1 = { 2.0f, 3.0f, 0, 0 };
   // The two coordinates take different branches: y is -0.5 in the first, below the limit of 1 in
   // c2.y, and 2 in the second, above it.
   for (const Floats &t : { Floats{ 0.5f, -0.5f, 0, 0 }, Floats{ -1.0f, 2.0f, 0, 0 } }) {
      SCOPED_TRACE(t[0]);
      const Floats v0 = { 0.25f, 0.5f, 3.0f, 0 }, c2 = { 0.0f, 1.0f, 0, 0 };
      Machine m(program.words);
      m.SetFloats(ZARN_FILE_IN, InputRegister(Text(), "COLOR, PERSPECTIVE_CENTROID"), v0);
      m.SetFloats(ZARN_FILE_IN, InputRegister(Text(), "GENERIC[0], PERSPECTIVE"), t);
      m.SetFloats(ZARN_FILE_CONST, 1, c1);
      m.SetFloats(ZARN_FILE_CONST, 2, c2);
      ASSERT_TRUE(m.Run()) << m.Error() << "\n" << Text();
      Floats out = m.GetFloats(ZARN_FILE_OUT, 0);
      Floats want = { v0[0] * c1[0] + v0[1] * c1[1] + 0.5f, t[0] >= 0 ? 1.0f : -1.0f, 3.0f,
                      0.5f };  /* the rep stops once 0.25 + 0.25 reaches 0.5 */
      // The branch replaces only x and y. The first coordinate therefore gives 0.5, 0.5, 3, 0.5,
      // and the second keeps 0.25 * 2 + 0.5 * 3 + 0.5 = 2.5 and -1 in front of the same last two
      // values.
      if (t[1] < c2[1]) {
         want[0] = std::fabs(t[0]);
         want[1] = std::fabs(t[1]);
      }
      EXPECT_EQ(out, want);
   }
}

} // namespace
