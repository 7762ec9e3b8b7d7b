/*
 * The fixed-function pixel steps appended to pixel programs: the alpha
 * test, the colour-key test and its epsilons, fog with the specular
 * addition and the linear-to-sRGB conversion, by text and, with their
 * state references evaluated from a legacy state, by value through the
 * reference interpreter.
 */

#include <algorithm>
#include <cmath>

#include "logCapture.h"
#include "postProcessTestUtil.h"
#include "svga3dFormat.h"
#include "svga3dRenderStates.h"

namespace {

using zarnInterp::Floats;
using zarnInterp::Machine;

// Each test emits a step into the builder, closes the program with Done, then compares its text or
// runs it. `eval` supplies the legacy state from which the program's constants are worked out at
// load time, so a reference value can change between runs of one program.
class PostProcessTest : public ShaderTransTest {
protected:
   EvaluatedState eval;

   /* OUT[0] = IN[0]: the colour the emitters work on. */
   ZarnOperand Colour()
   {
      // This move is emitted first, which is why the expected listings that use Colour begin with
      // it.
      ZarnOperand out = Out(0);
      ZarnEmit_Mov(b, out, In(0));
      return out;
   }

   /* Every temporary an emitter took is free again: the first fit is register 0. */
   void ExpectTempsFree()
   {
      // If an emitter had kept register 0, the allocation would return a higher number.
      uint32 first = ZarnEmit_AllocTemps(b, 1);
      EXPECT_EQ(first, 0u);
      ZarnOperand t = ZarnEmit_NewTemp(b);
      ZarnEmit_FreeTemp(b, t);
      // AllocTemps returns a bare register number, so the spare operand is pointed at it to free
      // that register as well.
      t.index0 = first;
      ZarnEmit_FreeTemp(b, t);
   }

   // Ends the program and hands it over. Nothing may be emitted afterwards until Fresh starts
   // another one.
   void Done(FinishedProgram *p)
   {
      ZarnEmit_End(b);
      p->Take(&b);
   }

   /* Runs with IN[0] = colour (and IN[n] as given); false when discarded. */
   bool Passes(const FinishedProgram &p, const Floats &colour, Floats *result = nullptr,
               std::initializer_list<std::pair<uint32, Floats>> more = {})
   {
      // Each run loads a new machine, so neither outputs nor a discard carry over from the run
      // before.
      Machine m = eval.Load(p);
      m.SetFloats(ZARN_FILE_IN, 0, colour);
      for (const auto &[reg, value] : more) {
         m.SetFloats(ZARN_FILE_IN, reg, value);
      }
      EXPECT_TRUE(m.Run()) << m.Error() << "\n" << ProgramText(p.words);
      if (result != nullptr) {
         *result = m.GetFloats(ZARN_FILE_OUT, 0);
      }
      return !m.Discarded();
   }
};


// Only the alpha function and the gamma bit are set. The function is not masked, so callers pass 0
// to 7.
StateFFPPSKey
AlphaKey(uint32 func, bool gamma = false)
{
   StateFFPPSKey key{};
   key.psBits = func | (gamma ? STATE_FFP_GAMMA_OUTPUT : 0);
   return key;
}


/* The alpha test. */

TEST_F(PostProcessTest, AlphaFunctionsZeroAndNever)
{
   // Function 0 emits nothing, and function 1 emits a discard on a constant, with no alpha read.
   // Neither needs the reference value, hence no temporary and no state reference.
   StateFFPPSKey none = AlphaKey(0), never = AlphaKey(1);
   EXPECT_FALSE(StateFFP_AlphaTestNeedsCompare(&none));
   EXPECT_FALSE(StateFFP_AlphaTestNeedsCompare(&never));
   for (uint32 f = 2; f < 8; f++) {
      StateFFPPSKey key = AlphaKey(f);
      EXPECT_TRUE(StateFFP_AlphaTestNeedsCompare(&key)) << f;
   }

   ZarnOperand colour = Colour();
   StateFFP_EmitAlphaTest(b, &none, colour);
   StateFFP_EmitAlphaTest(b, &never, colour);
   FinishedProgram p;
   Done(&p);
   EXPECT_EQ(Statements(p.words),
             "MOV OUT[0], IN[0]\n"
             "DISCARDC_Z IMM[0].xxxx\n"
             "END\n");
   EXPECT_EQ(ProgramText(p.words).find("DCL TEMP"), std::string::npos) << "no temporary taken";
   EXPECT_EQ(p.refs.count, 0u);
   EXPECT_FALSE(Passes(p, { 1, 1, 1, 1 }));
}


// Alpha is scaled to 0-255 and rounded before the comparison, so it is compared in whole steps.
// The discard fires when the comparison yields zero, that is, when the test fails.
TEST_F(PostProcessTest, AlphaEqualSequence)
{
   StateFFPPSKey key = AlphaKey(3);
   StateFFP_EmitAlphaTest(b, &key, Colour());
   ExpectTempsFree();
   FinishedProgram p;
   Done(&p);
   EXPECT_EQ(Statements(p.words),
             "MOV OUT[0], IN[0]\n"
             "MUL TEMP[0].x, OUT[0].wwww, IMM[0].xxxx\n"
             "ROUND TEMP[0].y, TEMP[0].xxxx\n"
             "EQ TEMP[0].z, TEMP[0].yyyy, CONSTSCRATCH[0].xxxx\n"
             "DISCARDC_Z TEMP[0].zzzz\n"
             "END\n");
   ASSERT_EQ(p.Slot(DERIVED, DERIVED_ALPHAREF), 0);

   /* 0.5 x 255 = 127.5 rounds to 128. */
   eval.SetFloat(SVGA3D_RS_ALPHAREF, 128 / 255.0f);
   EXPECT_TRUE(Passes(p, { 0, 0, 0, 0.5f }));
   // The same program runs again with only the reference changed. 127.5 rounds up, so 127 must no
   // longer match.
   eval.SetFloat(SVGA3D_RS_ALPHAREF, 127 / 255.0f);
   EXPECT_FALSE(Passes(p, { 0, 0, 0, 0.5f }));
}


TEST_F(PostProcessTest, AlphaComparisonsByValue)
{
   /* Against a reference of 100, alphas of 99, 100 and 101 on the 0-255 scale. */
   const struct {
      uint32 func;
      bool below, equal, above;
   } rows[] = {
      { 2, true, false, false },  { 3, false, true, false }, { 4, true, true, false },
      { 5, false, false, true },  { 6, true, false, true },  { 7, false, true, true },
   };
   eval.SetFloat(SVGA3D_RS_ALPHAREF, 100 / 255.0f);
   for (const auto &row : rows) {
      SCOPED_TRACE(row.func);
      // The previous row's program has been ended, so each function needs a new builder.
      Fresh();
      StateFFPPSKey key = AlphaKey(row.func);
      StateFFP_EmitAlphaTest(b, &key, Colour());
      ExpectTempsFree();
      FinishedProgram p;
      Done(&p);
      // Neighbouring alphas are one whole step apart after scaling, so each row shows on which
      // side its function accepts.
      EXPECT_EQ(Passes(p, { 0, 0, 0, 99 / 255.0f }), row.below);
      EXPECT_EQ(Passes(p, { 0, 0, 0, 100 / 255.0f }), row.equal);
      EXPECT_EQ(Passes(p, { 0, 0, 0, 101 / 255.0f }), row.above);
   }
}


/* The colour key. */

TEST_F(PostProcessTest, ColourKeyEpsilonsByFormat)
{
   const float key[4] = { 0.5f, 0.25f, 0.75f, 1.0f };
   const struct {
      uint32 format;
      uint32 lane;
      float offset;
      bool discarded;
   } rows[] = {
      { SVGA3D_A8R8G8B8, 0, 1 / 512.0f, true },   { SVGA3D_A8R8G8B8, 2, -1 / 512.0f, true },
      { SVGA3D_A8R8G8B8, 1, 1 / 256.0f, false },  { SVGA3D_X8R8G8B8, 3, 1 / 256.0f, false },
      { SVGA3D_LUMINANCE8, 0, 1 / 600.0f, true }, { SVGA3D_B8G8R8X8_UNORM, 0, 1 / 256.0f, false },
      { SVGA3D_R5G6B5, 0, 1 / 64.0f, true },      { SVGA3D_R5G6B5, 1, 1 / 64.0f, false },
      { SVGA3D_R5G6B5, 1, 1 / 128.0f, true },     { SVGA3D_X1R5G5B5, 1, 1 / 64.0f, true },
      { SVGA3D_A1R5G5B5, 3, -0.25f, true },       { SVGA3D_A1R5G5B5, 3, -0.3f, false },
      { SVGA3D_A1R5G5B5, 2, 1 / 32.0f, false },   { SVGA3D_A4R4G4B4, 0, 1 / 32.0f, true },
      { SVGA3D_A4R4G4B4, 0, 1 / 16.0f, false },
   };
   LogCapture capture;
   // Capturing starts before the emitters run, because a format without epsilons is reported while
   // the test is being emitted.
   ASSERT_TRUE(capture.AttachAlone());
   for (const auto &row : rows) {
      SCOPED_TRACE(testing::Message() << row.format << " lane " << row.lane << " " << row.offset);
      Fresh();
      StateFFP_EmitColorKeyTest(b, row.format, In(0), In(1));
      ExpectTempsFree();
      FinishedProgram p;
      Done(&p);
      Floats texel = { key[0], key[1], key[2], key[3] };
      texel[row.lane] += row.offset;
      EXPECT_EQ(Passes(p, texel, nullptr, { { 1, { key[0], key[1], key[2], key[3] } } }),
                !row.discarded);
   }
   // Every format in the table has its own epsilons, so none of them may log.
   EXPECT_TRUE(capture.Lines().empty());
}


TEST_F(PostProcessTest, UnknownFormatLogsOncePerTestAndMatchesExactly)
{
   LogCapture capture;
   ASSERT_TRUE(capture.AttachAlone());
   StateFFP_EmitColorKeyTest(b, 0, In(0), In(1));
   // Emitted twice on purpose: two lines must appear, which shows that the message is not limited
   // to the first occurrence.
   StateFFP_EmitColorKeyTest(b, 0, In(0), In(1));
   std::vector<std::string> lines = capture.Lines();
   ASSERT_EQ(lines.size(), 2u);
   const std::string text = "SVGA3dGetEpsilonForFormat:: Format 0 not handled. \n";
   // Only the end of the line is compared, leaving room for a prefix from the logger.
   EXPECT_EQ(lines[0].substr(lines[0].size() - text.size()), text);
   ExpectTempsFree();
   FinishedProgram p;
   Done(&p);
   const Floats key = { 0.5f, 0.25f, 0.75f, 1.0f };
   EXPECT_FALSE(Passes(p, key, nullptr, { { 1, key } }));
   // One lane off by 1/4096 is enough to keep the pixel, far less than the difference the known
   // formats tolerate.
   EXPECT_TRUE(Passes(p, { 0.5f, 0.25f, 0.75f, 1.0f - 1 / 4096.0f }, nullptr, { { 1, key } }));
}


/* Fog and the specular addition. */

TEST_F(PostProcessTest, SpecularAloneEmitsOnlyTheAdd)
{
   uint8 flags = STATE_FFP_VS_SPECULAR_ENABLE;
   // Despite its name, FogEnabled also answers true for the specular addition alone. Projective
   // and mode bits without an enable bit do not count.
   EXPECT_TRUE(StateFFP_FogEnabled(&flags));
   uint8 none = STATE_FFP_VS_FOG_PROJECTIVE | 3 << STATE_FFP_VS_PIXEL_FOG_SHIFT;
   EXPECT_FALSE(StateFFP_FogEnabled(&none));
   StateFFP_EmitFog(b, &flags, Colour(), In(1));
   FinishedProgram p;
   Done(&p);
   EXPECT_EQ(Statements(p.words),
             "MOV OUT[0], IN[0]\n"
             "ADD OUT[0].xyz, OUT[0], IN[1]\n"
             "END\n");
   Floats out;
   // Blue reaches 0.75 + 0.5 = 1.25, which shows that the sum is not clamped. Alpha stays 0.5, not
   // 0.75, because only xyz is written.
   Passes(p, { 0.25f, 0.5f, 0.75f, 0.5f }, &out, { { 1, { 0.5f, 0.25f, 0.5f, 0.25f } } });
   EXPECT_EQ(out, (Floats{ 0.75f, 0.75f, 1.25f, 0.5f })) << "unsaturated; alpha kept";
}


// Mode 0 takes the factor straight from the fog input's x. The other modes compute it from the
// position: |z| normally, and w with its sign when projective. That is why z = -6 counts as 6
// while w = -4 stays -4.
TEST_F(PostProcessTest, FogFactorsByModeAndCoordinate)
{
   /* The interpreter's inputs: IN[0] colour, then the fog or position input. */
   const float density = 0.5f, start = 2.0f, end = 10.0f;
   eval.SetFloat(SVGA3D_RS_FOGDENSITY, density);
   eval.SetFloat(SVGA3D_RS_FOGSTART, start);
   eval.SetFloat(SVGA3D_RS_FOGEND, end);
   eval.state.renderStates[SVGA3D_RS_FOGCOLOR] = 0xFF00FF00u;
   const Floats colour = { 1.0f, 0.0f, 0.5f, 0.25f };

   struct Row {
      uint8 flags;
      Floats input;       /* FOG input, or the position */
      float coordinate;   /* the value the factor is computed from */
   };
   const uint8 fog = STATE_FFP_VS_FOG_ENABLE, proj = STATE_FFP_VS_FOG_PROJECTIVE;
   auto mode = [](uint32 m) { return uint8(m << STATE_FFP_VS_PIXEL_FOG_SHIFT); };
   const Row rows[] = {
      { fog, { 0.25f, 9, 9, 9 }, 0.25f },
      { fog, { 1.5f, 9, 9, 9 }, 1.5f },
      { uint8(fog | mode(1)), { 0, 0, -6.0f, 3.0f }, 6.0f },
      { uint8(fog | mode(1) | proj), { 0, 0, 6.0f, -4.0f }, -4.0f },
      { uint8(fog | mode(1) | proj), { 0, 0, 6.0f, 4.0f }, 4.0f },
      { uint8(fog | mode(2)), { 0, 0, -3.0f, 1.0f }, 3.0f },
      { uint8(fog | mode(2) | proj), { 0, 0, 1.0f, 2.0f }, 2.0f },
      { uint8(fog | mode(3)), { 0, 0, 1.5f, 7.0f }, 1.5f },
      { uint8(fog | mode(3) | proj), { 0, 0, 1.0f, 2.5f }, 2.5f },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(int(row.flags));
      Fresh();
      // The null operand stands for the specular input, which these rows do not enable.
      StateFFP_EmitFog(b, &row.flags, Colour(), ZarnEmit_NullOperand());
      ExpectTempsFree();
      FinishedProgram p;
      Done(&p);
      uint32 m = (row.flags >> STATE_FFP_VS_PIXEL_FOG_SHIFT) & 3;
      // Fills the scratch constants the program refers to, so the expected factor is worked out
      // from the same derived values. The test therefore checks the emitted arithmetic, not how
      // those values follow from density, start and end.
      StateRef_Evaluate(1, &p.refs, &eval.state, &eval.keys, &eval.cache, eval.scratch);
      float c = row.coordinate, f;
      if (m == 0) {
         f = c;
      } else if (m == 1) {
         const float *l = eval.scratch[p.Slot(DERIVED, DERIVED_FOG_LINEAR)];
         f = l[0] * c + l[1];
      } else if (m == 2) {
         f = exp2f(-(eval.scratch[p.Slot(DERIVED, DERIVED_FOG_EXP)][0] * c));
      } else {
         float e = eval.scratch[p.Slot(DERIVED, DERIVED_FOG_EXP2)][0] * c;
         f = exp2f(-(e * e));
      }
      // Needed for rows such as a fog input of 1.5, which has to leave the colour as it is and not
      // extrapolate past it.
      f = std::clamp(f, 0.0f, 1.0f);
      const float *fogColour = eval.scratch[p.Slot(DERIVED, DERIVED_FOG_COLOR)];
      Floats out;
      Passes(p, colour, &out, { { 1, row.input } });
      // A factor of 1 keeps the colour and 0 gives pure fog.
      for (int i = 0; i < 3; i++) {
         EXPECT_NEAR(out[i], f * colour[i] + (1 - f) * fogColour[i], 1e-5) << i;
      }
      EXPECT_EQ(out[3], colour[3]) << "fog leaves alpha";
      // Plain linear fog must come out as one instruction that takes |z| directly, with no
      // separate step for the absolute value.
      if (m == 1 && (row.flags & proj) == 0) {
         EXPECT_NE(Statements(p.words).find("MAD_SAT TEMP[0].x, CONSTSCRATCH[1].xxxx, |IN[1].zzzz|"),
                   std::string::npos)
            << Statements(p.words);
      }
   }
}


TEST_F(PostProcessTest, LinearFogOfZTakesNoTemporary)
{
   // Mask 2 writes y alone, and swizzle 0xAA repeats z in all four lanes, so the factor lands in a
   // single lane of the caller's register.
   StateFFP_EmitFogFactor(b, 1, FALSE, WithMask(Out(1), 2), WithSwizzle(In(1), 0xAA));
   ZarnOperand t = ZarnEmit_NewTemp(b);
   EXPECT_EQ(t.index0, 0u);
   ZarnEmit_FreeTemp(b, t);
   FinishedProgram p;
   Done(&p);
   EXPECT_EQ(Statements(p.words),
             "MAD_SAT OUT[0].y, CONSTSCRATCH[0].xxxx, |IN[1].zzzz|, CONSTSCRATCH[0].yyyy\n"
             "END\n");
}


/* Linear to sRGB. */

TEST_F(PostProcessTest, SRGBConstantsAndSequence)
{
   // Without the gamma bit the emitter must add nothing, so the listing holds one conversion
   // although it is called twice.
   StateFFPPSKey off = AlphaKey(0), on = AlphaKey(0, true);
   ZarnOperand colour = Colour();
   StateFFP_EmitLinearToSRGB(b, &off, colour);
   StateFFP_EmitLinearToSRGB(b, &on, colour);
   ExpectTempsFree();
   FinishedProgram p;
   Done(&p);
   // Threshold, exponent, 1.055, -0.055 and the slope of the linear part, compared as bit patterns
   // so that a rounding difference in a constant is noticed.
   for (uint32 bits : { 0x3B4D2E1Cu, 0x3ED55476u, 0x3F870A3Du, 0xBD6147AEu, 0x414EB852u }) {
      EXPECT_NE(std::find(p.words.begin(), p.words.end(), bits), p.words.end()) << std::hex << bits;
   }
   // SGE yields 1 in each lane at or below the threshold, and LRP uses that to pick the linear
   // result there and the power curve elsewhere. POW works on one scalar, hence one instruction
   // per lane.
   EXPECT_EQ(Statements(p.words),
             "MOV OUT[0], IN[0]\n"
             "SGE TEMP[0].xyz, IMM[0].xxxx, OUT[0]\n"
             "POW TEMP[1].x, OUT[0].xxxx, IMM[0].yyyy\n"
             "POW TEMP[1].y, OUT[0].yyyy, IMM[0].yyyy\n"
             "POW TEMP[1].z, OUT[0].zzzz, IMM[0].yyyy\n"
             "MAD TEMP[1].xyz, TEMP[1], IMM[0].zzzz, IMM[0].wwww\n"
             "MUL TEMP[2].xyz, OUT[0], IMM[1].xxxx\n"
             "LRP OUT[0].xyz, TEMP[0], TEMP[2], TEMP[1]\n"
             "END\n");
}


TEST_F(PostProcessTest, SRGBValuesKeepAlphaAndMaskedLanes)
{
   const float threshold = std::bit_cast<float>(0x3B4D2E1Cu);
   const float exponent = std::bit_cast<float>(0x3ED55476u);
   StateFFPPSKey on = AlphaKey(0, true);
   /* The colour writes x and z only: y and w stay as they were. */
   ZarnOperand colour = Colour();
   // Mask 0x5 is x and z. The emitter has to respect the mask of the operand it is given.
   StateFFP_EmitLinearToSRGB(b, &on, WithMask(colour, 0x5));
   FinishedProgram p;
   Done(&p);
   // x sits exactly on the threshold, which belongs to the linear part, and z lies on the curve:
   // 0.5 becomes about 0.735.
   const Floats in = { threshold, 0.5f, 0.5f, 0.5f };
   Floats out;
   Passes(p, in, &out);
   EXPECT_FLOAT_EQ(out[0], threshold * std::bit_cast<float>(0x414EB852u)) << "linear branch";
   EXPECT_EQ(out[1], 0.5f);
   EXPECT_NEAR(out[2], 1.055f * std::pow(0.5f, exponent) - 0.055f, 1e-6);
   EXPECT_EQ(out[3], 0.5f);
}

} // namespace
