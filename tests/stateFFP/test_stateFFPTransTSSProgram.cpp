/*
 * test_stateFFPTransTSSProgram.cpp --
 *
 *    The texture-stage combiner and the texture-stage pixel program on
 *    hand-built pixel keys and fresh builders: the instructions of each
 *    operation, the reads of CURRENT, the modifiers and their temporaries,
 *    the bump stages, refusals, and whole programs by text and by value.
 */

#include <set>

#include "postProcessTestUtil.h"
#include "stateFFPTransTSSInt.h"
#include "svga3dRenderStates.h"

namespace {

using zarnInterp::Floats;
using zarnInterp::Machine;

// Argument 0 is missing here because SetStage fixes it to diffuse in both halves.
struct Stage {
   uint32 colorOp, arg1, arg2;
   uint32 alphaOp = SVGA3D_TC_DISABLE, alphaArg1 = SVGA3D_TA_DIFFUSE,
          alphaArg2 = SVGA3D_TA_DIFFUSE;
};

// Replaces the first two words of the stage and leaves the third alone. The colour-key flag lives
// in the second word, so it has to be set after this call, and another call clears it.
void
SetStage(StateFFPPSKey &key, uint32 s, const Stage &st)
{
   key.stage[s][0] = st.colorOp | SVGA3D_TA_DIFFUSE << 5 | st.arg1 << 11 | st.arg2 << 17 |
                     st.alphaOp << 23;
   key.stage[s][1] = SVGA3D_TA_DIFFUSE | st.alphaArg1 << 6 | st.alphaArg2 << 12;
}

void
BindTexture(StateFFPPSKey &key, uint32 s, uint32 kind = STATE_FFP_SAMPLER_2D)
{
   key.psBits |= uint64(kind) << (STATE_FFP_SAMPLER_KIND_SHIFT + 3 * s);
}

// Drives the combiner one half at a time on a context built by hand, with no program around it.
// The masks and temporaries set up here are those the combiner would find when the earlier stages
// had run.
class CombinerTest : public ShaderTransTest {
protected:
   StateFFPTSSContext ctx{};
   StateFFPPSKey key{};

   /* Stage 1 after stage 0 wrote all four components: texel TEMP[0], current TEMP[1]. */
   void AfterStage0()
   {
      Begin();
      // The order of the two requests fixes the numbers the expected texts use. The next
      // temporary, the first one the combiner asks for itself, is TEMP[2].
      ctx.texel = ZarnEmit_NewTemp(b);
      ctx.current = ZarnEmit_NewTemp(b);
      ctx.writtenMask = 0xF;
   }

   void Begin()
   {
      ctx = {};
      ctx.emitter = b;
      ctx.colorInputMode = ZARN_INTERP_PERSPECTIVE_CENTROID;
      // A null operand marks a register that does not exist yet. The combiner allocates current
      // when it first writes to it, as the stage 0 case of CurrentReads shows.
      ctx.texel = ctx.premodulated = ctx.bumpCoordOffset = ctx.bumpLuminance =
         ctx.current = ZarnEmit_NullOperand();
   }

   // Describes the stage from the key first, as the combiner takes a ready descriptor. premodMask
   // says which components of the premodulated register replace CURRENT: 7 for colour reads, 15
   // for alpha reads too. The result is false when an argument cannot be resolved.
   Bool Emit(uint32 s, const Stage &st, Bool alphaHalf, uint32 premodMask = 0)
   {
      SetStage(key, s, st);
      StateFFPTSSStageInfo info{};
      StateFFPTransTSS_DescribeStage(&info, &key, s);
      return StateFFPTransTSS_EmitCombiner(&ctx, alphaHalf ? &info.alpha : &info.color,
                                           &key, s, alphaHalf, premodMask);
   }

   /* The statements of what was emitted, END appended. */
   std::string Text() { return Statements(Finish()); }
};


// Saturation sits on the last instruction of an operation, so a scaled result is clamped after the
// scaling. IMM[0].x is whichever constant was asked for first: 2 for modulate2x, -0.5 for
// addsigned and dotproduct3, 1 for blendtexturealphapm.
TEST_F(CombinerTest, WorkedExamples)
{
   struct Row {
      const char *what;
      Stage stage;
      bool alphaHalf;
      const char *expected;
   } rows[] = {
      { "modulate", { SVGA3D_TC_MODULATE, SVGA3D_TA_TEXTURE, SVGA3D_TA_PREVIOUS }, false,
        "MUL_SAT TEMP[1].xyz, TEMP[0], TEMP[1]\n" },
      { "select diffuse alpha",
        { SVGA3D_TC_SELECTARG1, SVGA3D_TA_TEXTURE, SVGA3D_TA_TEXTURE, SVGA3D_TC_SELECTARG1,
          SVGA3D_TA_DIFFUSE },
        true, "MOV_SAT TEMP[1].w, IN[0]\n" },
      { "modulate2x", { SVGA3D_TC_MODULATE2X, SVGA3D_TA_TEXTURE, SVGA3D_TA_DIFFUSE }, false,
        "MUL TEMP[1].xyz, TEMP[0], IN[0]\n"
        "MUL_SAT TEMP[1].xyz, TEMP[1], IMM[0].xxxx\n" },
      { "addsigned", { SVGA3D_TC_ADDSIGNED, SVGA3D_TA_TEXTURE, SVGA3D_TA_DIFFUSE }, false,
        "ADD TEMP[2], IN[0], IMM[0].xxxx\n"
        "ADD_SAT TEMP[1].xyz, TEMP[0], TEMP[2]\n" },
      { "dotproduct3", { SVGA3D_TC_DOTPRODUCT3, SVGA3D_TA_TEXTURE, SVGA3D_TA_DIFFUSE }, false,
        "ADD TEMP[2], TEMP[0], IMM[0].xxxx\n"
        "ADD TEMP[3], IN[0], IMM[0].xxxx\n"
        "DP3 TEMP[1], TEMP[2], TEMP[3]\n"
        "MUL_SAT TEMP[1], TEMP[1], IMM[0].yyyy\n" },
      { "blendtexturealphapm",
        { SVGA3D_TC_BLENDTEXTUREALPHAPM, SVGA3D_TA_TEXTURE, SVGA3D_TA_PREVIOUS }, false,
        "ADD TEMP[2], IMM[0].xxxx, -TEMP[0]\n"
        "MAD_SAT TEMP[1].xyz, TEMP[1], TEMP[2].wwww, TEMP[0]\n" },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.what);
      // A new builder for each row, so that temporaries and immediates are numbered from zero
      // again.
      Fresh();
      AfterStage0();
      ASSERT_TRUE(Emit(1, row.stage, row.alphaHalf));
      // Stage 0 had already written all four components, so neither half can add any;
      // stageWrittenMask reads 0 once the half is done.
      EXPECT_EQ(ctx.writtenMask, 0xFu);
      EXPECT_EQ(ctx.stageWrittenMask, 0u);
      EXPECT_EQ(Text(), std::string(row.expected) + "END\n");
   }
}


TEST_F(CombinerTest, CurrentReads)
{
   /* Stage 0: nothing written, so CURRENT is the diffuse input. */
   Begin();
   // No current register exists yet. The read falls back to diffuse, IN[0], while the write
   // creates TEMP[0], and the colour half marks x, y and z as written.
   ASSERT_TRUE(Emit(0, { SVGA3D_TC_SELECTARG1, SVGA3D_TA_PREVIOUS, SVGA3D_TA_DIFFUSE }, FALSE));
   EXPECT_EQ(ctx.writtenMask, 0x7u);
   EXPECT_EQ(Text(), "MOV_SAT TEMP[0].xyz, IN[0]\nEND\n");

   /* Premodulated colour: every colour read; alpha reads only with bit 8. */
   Fresh();
   AfterStage0();
   // Becomes TEMP[2], after the texel and current, so the expected text shows which of the two
   // registers each read of CURRENT went to.
   ctx.premodulated = ZarnEmit_NewTemp(b);
   Stage both = { SVGA3D_TC_SELECTARG1, SVGA3D_TA_PREVIOUS, SVGA3D_TA_DIFFUSE,
                  SVGA3D_TC_SELECTARG1, SVGA3D_TA_PREVIOUS };
   // The same stage with three masks. Colour under 7 reads TEMP[2], alpha under 7 still reads
   // TEMP[1], and alpha under 15 reads TEMP[2].
   ASSERT_TRUE(Emit(1, both, FALSE, 7));
   ASSERT_TRUE(Emit(1, both, TRUE, 7));
   ASSERT_TRUE(Emit(1, both, TRUE, 15));
   /* An alpha-replicated colour argument reads with mask 8 too. */
   ASSERT_TRUE(Emit(1, { SVGA3D_TC_SELECTARG1, SVGA3D_TA_PREVIOUS | SVGA3D_TM_ALPHA,
                         SVGA3D_TA_DIFFUSE }, FALSE, 7));
   EXPECT_EQ(Text(),
             "MOV_SAT TEMP[1].xyz, TEMP[2]\n"
             "MOV_SAT TEMP[1].w, TEMP[1]\n"
             "MOV_SAT TEMP[1].w, TEMP[2]\n"
             "MOV_SAT TEMP[1].xyz, TEMP[1].wwww\n"
             "END\n");

   /* Only x, y, z written: an alpha-replicated read of CURRENT is still diffuse. */
   Fresh();
   Begin();
   ctx.current = ZarnEmit_NewTemp(b);
   // The w component of current holds nothing yet, so a read that needs it has to take diffuse
   // alpha, even though the register exists and its x, y and z are valid.
   ctx.writtenMask = 0x7;
   ASSERT_TRUE(Emit(1, { SVGA3D_TC_SELECTARG1, SVGA3D_TA_PREVIOUS | SVGA3D_TM_ALPHA,
                         SVGA3D_TA_DIFFUSE }, FALSE));
   EXPECT_EQ(Text(), "MOV_SAT TEMP[0].xyz, IN[0].wwww\nEND\n");
}


TEST_F(CombinerTest, ModifiersAndRefusals)
{
   /* Complement of a replicated argument: the negation carries the swizzle. */
   AfterStage0();
   // The complement is computed as 1 - x into a temporary, so the operation itself reads a plain
   // register with no swizzle or sign.
   ASSERT_TRUE(Emit(1, { SVGA3D_TC_SELECTARG1,
                         SVGA3D_TA_TEXTURE | SVGA3D_TM_ALPHA | SVGA3D_TM_INVERSE,
                         SVGA3D_TA_DIFFUSE }, FALSE));
   EXPECT_EQ(Text(),
             "ADD TEMP[2], IMM[0].xxxx, -TEMP[0].wwww\n"
             "MOV_SAT TEMP[1].xyz, TEMP[2]\n"
             "END\n");

   /* ADDSMOOTH reads arg1 once complemented and once directly. */
   Fresh();
   AfterStage0();
   // The sum is arg1 + arg2 * (1 - arg1), so the texel is needed in two forms and the complement
   // must not overwrite it. Different first and last positions show that TEMP[0] occurs at least
   // twice.
   ASSERT_TRUE(Emit(1, { SVGA3D_TC_ADDSMOOTH, SVGA3D_TA_TEXTURE, SVGA3D_TA_DIFFUSE }, FALSE));
   std::string smooth = Text();
   EXPECT_NE(smooth.find("ADD TEMP[2], IMM[0].xxxx, -TEMP[0]\n"), std::string::npos) << smooth;
   EXPECT_NE(smooth.find("TEMP[0]"), smooth.rfind("TEMP[0]")) << smooth;

   /* An invalid selector after a complemented source: the ADD stays, nothing more. */
   for (uint32 selector : { 0u, 7u, 15u }) {
      // Sources are resolved in order, so the complement of arg1 is already emitted when arg2
      // turns out to have no register. The caller must see the refusal in the return value and
      // unchanged masks, as the instructions are not taken back.
      SCOPED_TRACE(selector);
      Fresh();
      AfterStage0();
      ctx.writtenMask = 0x7;
      ctx.stageWrittenMask = 0x2;
      EXPECT_FALSE(Emit(1, { SVGA3D_TC_MODULATE, SVGA3D_TA_TEXTURE | SVGA3D_TM_INVERSE,
                             selector }, FALSE));
      EXPECT_EQ(ctx.writtenMask, 0x7u);
      EXPECT_EQ(ctx.stageWrittenMask, 0x2u);
      EXPECT_EQ(Text(), "ADD TEMP[2], IMM[0].xxxx, -TEMP[0]\nEND\n");
   }

   /* Refused before the destination is asked for: no current register. */
   Fresh();
   Begin();
   // The only source is the invalid one, so nothing was emitted and the context still has its null
   // operand.
   EXPECT_FALSE(Emit(0, { SVGA3D_TC_SELECTARG1, 9, SVGA3D_TA_DIFFUSE }, FALSE));
   EXPECT_EQ(ZARN_OPERAND_FILE(ctx.current.file), uint32(ZARN_FILE_NULL));
}


// A bump stage leaves CURRENT alone and prepares the next texture load. Both halves name the
// operation, yet its instructions come out just once.
TEST_F(CombinerTest, BumpStages)
{
   key.stage[1][0] = 0;
   AfterStage0();
   Stage bump = { SVGA3D_TC_BUMPENVMAPLUMINANCE, SVGA3D_TA_TEXTURE, SVGA3D_TA_DIFFUSE,
                  SVGA3D_TC_BUMPENVMAPLUMINANCE, SVGA3D_TA_TEXTURE };
   ASSERT_TRUE(Emit(1, bump, TRUE));
   ASSERT_TRUE(Emit(1, bump, FALSE));
   EXPECT_EQ(ctx.writtenMask, 0xFu);
   EXPECT_EQ(ctx.current.index0, 1u) << "CURRENT unchanged";
   // The first two lines multiply the texel's x and y by the 2x2 matrix packed in CONSTSCRATCH[0].
   // z and w of the offset become 0 so that adding it to a coordinate leaves those two unchanged.
   // The last line is the luminance, scale * texel z + offset, clamped.
   EXPECT_EQ(Text(),
             "MUL TEMP[2].xy, CONSTSCRATCH[0], TEMP[0].xxxx\n"
             "MAD TEMP[2].xy, CONSTSCRATCH[0].zwzw, TEMP[0].yyyy, TEMP[2]\n"
             "MOV TEMP[2].zw, IMM[0].xxxx\n"
             "MAD_SAT TEMP[3].x, CONSTSCRATCH[1].xxxx, TEMP[0].zzzz, CONSTSCRATCH[1].yyyy\n"
             "END\n");
}


/* Every operation in both halves after every kind of stage 0: only five immediates. */
TEST_F(CombinerTest, OnlyFiveImmediates)
{
   AfterStage0();
   ctx.premodulated = ZarnEmit_NewTemp(b);
   // Includes 0 and 27 to 31, which behave as SELECTARG1. The arguments bring in a complement, a
   // replicated alpha and CURRENT, so the constants of the modifiers appear along with those of
   // the operations.
   for (uint32 op = 0; op < 32; op++) {
      Stage st = { op, SVGA3D_TA_TEXTURE | SVGA3D_TM_INVERSE, SVGA3D_TA_PREVIOUS, op,
                   SVGA3D_TA_TFACTOR | SVGA3D_TM_ALPHA, SVGA3D_TA_CONSTANT };
      ASSERT_TRUE(Emit(1, st, FALSE, 7)) << op;
      ASSERT_TRUE(Emit(1, st, TRUE, 7)) << op;
   }
   std::string text = ProgramText(Finish());
   std::set<float> values;
   for (size_t at = text.find("IMM FLT32 {"); at != std::string::npos;
        at = text.find("IMM FLT32 {", at + 1)) {
      // "IMM FLT32 {" is 11 characters long, so the text from there to the brace is the list of
      // values. stof skips the blank after each comma, and the set drops repeats.
      std::istringstream in(text.substr(at + 11, text.find('}', at) - at - 11));
      for (std::string v; std::getline(in, v, ',');) {
         values.insert(std::stof(v));
      }
   }
   // 1 is for complements, -0.5 for the signed bias, 2 and 4 for the scales and 0 for the unused
   // part of the bump offset.
   EXPECT_EQ(values, (std::set<float>{ 1.0f, -0.5f, 0.0f, 2.0f, 4.0f })) << text;
}


/* Whole programs. */

class TSSProgramTest : public ShaderTransTest {
protected:
   StateFFPVSKey vkey{};
   StateFFPPSKey pkey{};
   EvaluatedState eval;

   void SetUp() override
   {
      // The base class goes first; the keys are then reset so that each test starts from a chain
      // that ends at stage 0.
      ShaderTransTest::SetUp();
      ResetKeys();
   }

   /* Generated program, every stage disabled. */
   void ResetKeys()
   {
      pkey = {};
      vkey = {};
      pkey.psId = ~0u;
      for (uint32 s = 0; s < 8; s++) {
         // A zeroed operation is not a disabled one: 0 is described like SELECTARG1, so each stage
         // has to be set to DISABLE explicitly.
         pkey.stage[s][0] = SVGA3D_TC_DISABLE;
      }
   }

   /* Translates and finishes without appending anything. */
   Bool Translate(FinishedProgram *p)
   {
      Bool ok = StateFFPTransTSS_Translate(b, &vkey, &pkey);
      // Taken even after a refusal, so that a test can look at what had been emitted up to that
      // point.
      p->Take(&b);
      return ok;
   }
};


// With no stage taking part the diffuse colour is the result. It passes through TEMP[0] rather
// than going straight to the output, which leaves a register for fog, specular and the pixel test
// to work on.
TEST_F(TSSProgramTest, DisabledStageZero)
{
   struct Row {
      uint64 psBits;
      uint8 vsFlags;
      bool fogCall;
   } rows[] = {
      { 0, 0, false },
      { 0, STATE_FFP_VS_FOG_ENABLE | STATE_FFP_FOG_LINEAR << STATE_FFP_VS_PIXEL_FOG_SHIFT, true },
      { 0, STATE_FFP_VS_SPECULAR_ENABLE, true },
      { STATE_FFP_GAMMA_OUTPUT | 4, 0, false },
   };
   for (const Row &row : rows) {
      // The flags are 8 bits wide, so multiplying by 256 keeps the two values apart in the trace.
      SCOPED_TRACE(row.psBits * 256 + row.vsFlags);
      Fresh();
      ResetKeys();
      pkey.psBits = row.psBits;
      vkey.flags = row.vsFlags;
      // Stage 0 names the texture but is disabled, so no SAMPLE may appear.
      SetStage(pkey, 0, { SVGA3D_TC_DISABLE, SVGA3D_TA_TEXTURE, SVGA3D_TA_DIFFUSE });
      uint32 count = 9;
      EXPECT_EQ(StateFFPTransTSS_ScanStages(&pkey, &count), 0u);
      EXPECT_EQ(count, 0u);
      FinishedProgram p;
      ASSERT_TRUE(Translate(&p));
      std::string s = Statements(p.words);
      // rfind with position 0 can match only at the very start, so this is a test for a prefix.
      EXPECT_EQ(s.rfind("MOV TEMP[0], IN[0]\n", 0), 0u) << s;
      EXPECT_NE(s.find("MOV OUT[0], TEMP[0]\nEND\n"), std::string::npos) << s;
      if (row.psBits == 0 && row.vsFlags == 0) {
         EXPECT_EQ(s, "MOV TEMP[0], IN[0]\nMOV OUT[0], TEMP[0]\nEND\n");
      }
      std::string text = ProgramText(p.words);
      EXPECT_EQ(text.find("SAMPLE"), std::string::npos);
      EXPECT_EQ(text.find("COLOR[1], PERSPECTIVE_CENTROID") != std::string::npos,
                (row.vsFlags & STATE_FFP_VS_SPECULAR_ENABLE) != 0) << text;
      // Fog may show up in the text or as the derived fog-colour constant; either one counts as
      // present.
      EXPECT_EQ(text.find("FOG") != std::string::npos || p.Slot(DERIVED, DERIVED_FOG_COLOR) >= 0,
                (row.vsFlags & STATE_FFP_VS_FOG_ENABLE) != 0) << text;
      EXPECT_EQ(s.find("DISCARD") != std::string::npos, (row.psBits & 7) != 0) << s;
   }
}


TEST_F(TSSProgramTest, ModulateByValue)
{
   // The texel is (0.5, 0.75, 0.25) and diffuse is 0.8. The products are 0.4, 0.6 and 0.2;
   // doubled, the second reaches 1.2 and is clamped to 1. ADDSIGNED gives 0.75 + 0.8 - 0.5 = 1.05,
   // clamped as well. Alpha stays at diffuse 0.5, since the alpha half is disabled.
   struct Row {
      uint32 op;
      Floats expected;
   } rows[] = {
      { SVGA3D_TC_MODULATE, { 0.4f, 0.6f, 0.2f, 0.5f } },
      { SVGA3D_TC_MODULATE2X, { 0.8f, 1.0f, 0.4f, 0.5f } },
      { SVGA3D_TC_MODULATE4X, { 1.0f, 1.0f, 0.8f, 0.5f } },
      { SVGA3D_TC_ADDSIGNED, { 0.8f, 1.0f, 0.55f, 0.5f } },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.op);
      Fresh();
      ResetKeys();
      BindTexture(pkey, 0);
      SetStage(pkey, 0, { row.op, SVGA3D_TA_TEXTURE, SVGA3D_TA_DIFFUSE });
      FinishedProgram p;
      ASSERT_TRUE(Translate(&p));
      Machine m = eval.Load(p);
      // The register of the diffuse colour depends on which other inputs the program declares, so
      // it is looked up in the declarations.
      m.SetFloats(ZARN_FILE_IN, InputRegister(ProgramText(p.words), "COLOR, PERSPECTIVE_CENTROID"),
                  { 0.8f, 0.8f, 0.8f, 0.5f });
      m.texel = [](const zarnInterp::SampleRequest &) { return Floats{ 0.5f, 0.75f, 0.25f, 1.0f }; };
      ASSERT_TRUE(m.Run()) << m.Error() << ProgramText(p.words);
      Floats out = m.GetFloats(ZARN_FILE_OUT, 0);
      for (int c = 0; c < 4; c++) {
         EXPECT_NEAR(out[c], row.expected[c], 1e-6) << c << "\n" << ProgramText(p.words);
      }
   }
}


TEST_F(TSSProgramTest, PremodulateSamplesIntoPremodulated)
{
   BindTexture(pkey, 0);
   BindTexture(pkey, 1);
   SetStage(pkey, 0, { SVGA3D_TC_PREMODULATE, SVGA3D_TA_TEXTURE, SVGA3D_TA_DIFFUSE });
   SetStage(pkey, 1, { SVGA3D_TC_SELECTARG1, SVGA3D_TA_PREVIOUS, SVGA3D_TA_DIFFUSE });
   uint32 count = 0;
   // Stage 1 only reads CURRENT, but the premodulating stage before it makes it sample its
   // texture, which sets bit 1 next to bit 0.
   EXPECT_EQ(StateFFPTransTSS_ScanStages(&pkey, &count), 0x3u);
   EXPECT_EQ(count, 2u);
   FinishedProgram p;
   ASSERT_TRUE(Translate(&p));
   std::string s = Statements(p.words);
   /* Stage 1 samples into premodulated, multiplies by CURRENT in place and reads it. */
   EXPECT_EQ(s,
             "SAMPLE TEMP[0], IN[0], RES[0], SAMP[0]\n"
             "MOV_SAT TEMP[1].xyz, TEMP[0]\n"
             "SAMPLE TEMP[0], IN[1], RES[1], SAMP[1]\n"
             "MUL TEMP[0], TEMP[0], TEMP[1]\n"
             "MOV_SAT TEMP[1].xyz, TEMP[0]\n"
             "MOV TEMP[1].w, IN[2]\n"
             "MOV OUT[0], TEMP[1]\n"
             "END\n");
}


TEST_F(TSSProgramTest, ProjectedLoadAfterLuminanceBump)
{
   BindTexture(pkey, 0);
   BindTexture(pkey, 1);
   SetStage(pkey, 0, { SVGA3D_TC_BUMPENVMAPLUMINANCE, SVGA3D_TA_TEXTURE, SVGA3D_TA_DIFFUSE });
   SetStage(pkey, 1, { SVGA3D_TC_SELECTARG1, SVGA3D_TA_TEXTURE, SVGA3D_TA_DIFFUSE });
   // One bit per stage, so both loads divide by w.
   vkey.projectedMask = 0x3;
   FinishedProgram p;
   ASSERT_TRUE(Translate(&p));
   std::string s = Statements(p.words);
   // Starting one character after the first match finds the load of stage 1.
   size_t second = s.find("SAMPLE", s.find("SAMPLE") + 1);
   ASSERT_NE(second, std::string::npos) << s;
   std::string tail = s.substr(s.find("MAD_SAT"));
   // The order matters: the coordinate is divided by w first and the offset added afterwards,
   // otherwise the offset would be divided too. The luminance can scale the texel only after the
   // load.
   EXPECT_EQ(tail.rfind("MAD_SAT TEMP[3].x, CONSTSCRATCH[1].xxxx, TEMP[0].zzzz, CONSTSCRATCH[1].yyyy\n"
                        "RCP TEMP[4].w, IN[1].wwww\n"
                        "MUL TEMP[4], IN[1], TEMP[4].wwww\n"
                        "ADD TEMP[2], TEMP[2], TEMP[4]\n"
                        "SAMPLE TEMP[0], TEMP[2], RES[1], SAMP[1]\n"
                        "MUL TEMP[0], TEMP[0], TEMP[3].xxxx\n", 0), 0u) << s;

   /* By value: the load sees (u/w, v/w) plus the offset, the texel is scaled. */
   eval.state.textureStages[0][SVGA3D_TS_BUMPENVMAT00] = std::bit_cast<uint32>(1.0f);
   eval.state.textureStages[0][SVGA3D_TS_BUMPENVMAT11] = std::bit_cast<uint32>(1.0f);
   eval.state.textureStages[0][SVGA3D_TS_BUMPENVLSCALE] = std::bit_cast<uint32>(0.5f);
   eval.state.textureStages[0][SVGA3D_TS_BUMPENVLOFFSET] = std::bit_cast<uint32>(0.25f);
   Machine m = eval.Load(p);
   std::string text = ProgramText(p.words);
   m.SetFloats(ZARN_FILE_IN, InputRegister(text, "GENERIC[1], PERSPECTIVE"), { 1, 2, 0, 2 });
   // The texel depends on the resource alone, so the coordinate of the first load needs no value.
   m.texel = [](const zarnInterp::SampleRequest &r) {
      return r.resource == 0 ? Floats{ 0.25f, 0.5f, 1.0f, 1.0f } : Floats{ 0.8f, 0.4f, 0.2f, 1.0f };
   };
   ASSERT_TRUE(m.Run()) << m.Error() << text;
   ASSERT_EQ(m.Samples().size(), 2u);
   // 1/2 + 0.25 = 0.75 and 2/2 + 0.5 = 1.5. The second texel times the luminance gives 0.8 * 0.75
   // = 0.6 and 0.4 * 0.75 = 0.3.
   EXPECT_EQ(m.Samples()[1].coord[0], 0.75f);
   EXPECT_EQ(m.Samples()[1].coord[1], 1.5f);
   Floats out = m.GetFloats(ZARN_FILE_OUT, 0);
   EXPECT_FLOAT_EQ(out[0], 0.6f);
   EXPECT_FLOAT_EQ(out[1], 0.3f);
}


TEST_F(TSSProgramTest, ColorKeyFormatZeroAndRefusal)
{
   BindTexture(pkey, 0);
   SetStage(pkey, 0, { SVGA3D_TC_SELECTARG1, SVGA3D_TA_TEXTURE, SVGA3D_TA_DIFFUSE });
   // The flag alone has no effect while the third word of the stage is zero: the program gets
   // neither a DISCARD nor a colour-key constant, and Slot answers -1.
   pkey.stage[0][1] |= STATE_FFP_STAGE_COLOR_KEY;
   FinishedProgram p;
   ASSERT_TRUE(Translate(&p));
   EXPECT_EQ(Statements(p.words).find("DISCARD"), std::string::npos);
   EXPECT_EQ(p.Slot(COMBINER, COMBINER_COLORKEY, 0), -1);

   Fresh();
   // The key still carries the flag from above, as Fresh replaces just the builder. A nonzero
   // third word now turns the test on.
   pkey.stage[0][2] = 2;
   FinishedProgram keyed;
   ASSERT_TRUE(Translate(&keyed));
   EXPECT_NE(Statements(keyed.words).find("DISCARD"), std::string::npos);
   EXPECT_GE(keyed.Slot(COMBINER, COMBINER_COLORKEY, 0), 0);

   Fresh();
   // Argument 2 has a selector without a register, and the refusal of the combiner has to reach
   // the caller. A missing END shows that translation stopped before completing the program.
   SetStage(pkey, 0, { SVGA3D_TC_MODULATE, SVGA3D_TA_TEXTURE, 12 });
   FinishedProgram refused;
   EXPECT_FALSE(Translate(&refused));
   EXPECT_EQ(Statements(refused.words).find("END"), std::string::npos);
}

} // namespace
