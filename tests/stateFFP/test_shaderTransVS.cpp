/*
 * The vs_1_0-3_0 translator on programs from the test-side encoder and on
 * the committed fixtures: the outputs it sets up and finishes (defaults,
 * saturated colours, the clamped point size, the clip-plane distances),
 * registers and operands, constants, modifiers and predication, the
 * structure of returns and subroutines, the instruction sequences by
 * value in the reference interpreter, and the programs it refuses.
 */

#include <bit>
#include <cfloat>
#include <cmath>

#include "kvrConfig.h"
#include "postProcessTestUtil.h"
#include "shaderTrans.h"
#include "sm3Encoder.h"
#include "svga3dRenderStates.h"

namespace {

using namespace sm3;
using zarnInterp::Bits;
using zarnInterp::Floats;
using zarnInterp::Machine;

// The high half 0xFFFE marks a vertex program and the low two bytes hold the major and minor
// version. The refusal tests also use 0xFFFF0200, a pixel version, which the vertex translator has
// to turn down.
constexpr uint32_t VS10 = 0xFFFE0100, VS11 = 0xFFFE0101, VS20 = 0xFFFE0200, VS30 = 0xFFFE0300;
/* Opcodes the encoder does not name. */
enum : uint32_t {
   SUB = 3, MUL = 5, RCP = 6, EXP = 14, LIT = 16, M4X4 = 20, POW = 32, MOVA = 46,
   EXPP = 78, LOGP = 79, TEXLD = 66,
};
/* Usages of a dcl. */
enum : uint32_t {
   // A dcl carries the usage index from bit 16 upwards. The shift binds tighter than the or, so
   // TEXCOORD_USAGE | 3 << 16 is 0x30005: usage 5 with index 3, which the translator declares as
   // GENERIC[3].
   POSITION_USAGE = 0, PSIZE_USAGE = 4, TEXCOORD_USAGE = 5, POSITIONT_USAGE = 9,
   COLOR_USAGE = 10,
};
/* Register types of the vertex outputs. */
enum : uint32_t { OPOS = 0, OFOG = 1, OPTS = 2 };
// Passed as the fourth argument of Dst, behind the write mask.
constexpr uint32_t SATURATE = 1;
// Source modifiers, passed as the fourth argument of Src behind the swizzle. SourceModifiers shows
// the code that comes out for them.
constexpr uint32_t ABS_NEGATE = 12, BIAS = 2, X2 = 7;

// Carries a guest token stream through translation and execution. Translate encodes into the
// emitter b, Body moves the finished result into program, and Run loads that into an interpreter
// machine together with the state in eval. A test therefore sets key, options and the strict flag
// before translating, and eval before loading. These members keep their values between
// translations of one test, so a test that loops must set again whatever it varies.
class ShaderTransVSTest : public ShaderTransTest {
protected:
   // Part of the input of a translation: a change takes effect at the next Translate and leaves
   // the finished program alone.
   StateFFPVSKey key{};
   ShaderTransOptions options{};
   // Supplies the values behind the derived constants when a program is loaded, such as the clip
   // planes and the point size limits. It is not handed to the translator.
   EvaluatedState eval;
   FinishedProgram program;

   uint32 ProgramType() const override { return ZARN_PROGRAM_VERTEX; }

   void TearDown() override
   {
      // The configuration is global and outlives the fixture object. Lit switches strict mode on,
      // and without this reset the tests that run after it in the same process would translate in
      // strict mode too.
      kvrConfig.kvr_shim_strictSM3 = FALSE;
      ShaderTransTest::TearDown();
   }

   // Bit n of the mask enables plane n. The assignment replaces the whole of clipFlags, so a mask
   // of 0 switches the planes off again; the shifted mask has to fit in eight bits.
   void SetClipPlanes(uint32 mask) { key.clipFlags = uint8(mask << STATE_FFP_CLIP_PLANE_SHIFT); }

   bool Translate(const std::vector<uint32_t> &words)
   {
      // Starts afresh on each call, so a test can translate many streams in a row, including after
      // a refused one. The result is only returned, not checked, which lets the refusal tests
      // expect false. The length is in 32-bit words, not bytes, and program is left untouched
      // until Body takes the output.
      Fresh();
      return ShaderTransVS_TranslateVS(b, uint32(words.size()), words.data(), &key, &options);
   }

   /* Translates, which must succeed, and finishes the program. */
   std::string Body(const std::vector<uint32_t> &words)
   {
      // A fatal assertion cannot be used in a function that returns a value, so a failed
      // translation is recorded here and the helper carries on. Streams that should be refused go
      // through Translate instead.
      EXPECT_TRUE(Translate(words));
      program.Take(&b);
      return Statements(program.words);
   }

   // Includes the declarations, which the string from Body leaves out; checks for DCL lines
   // therefore search this text. It describes the program taken last, so it has to be read after
   // Body or Run.
   std::string Text() const { return ProgramText(program.words); }

   /* Translates and runs with c0 (and c1) set; the machine after the run. */
   Machine Run(const std::vector<uint32_t> &words, const Floats &c0, const Floats &c1 = {})
   {
      // Translation must come first, because Load reads the program that Body has just stored. The
      // constants are written into the loaded machine afterwards. A c1 that is not given is all
      // zeros.
      Body(words);
      Machine m = eval.Load(program);
      m.SetFloats(ZARN_FILE_CONST, 0, c0);
      m.SetFloats(ZARN_FILE_CONST, 1, c1);
      EXPECT_TRUE(m.Run()) << m.Error() << "\n" << Text();
      return m;
   }
};


// The tolerance is relative for values above 1 in magnitude and absolute below. With the default,
// 8 may be off by 0.0008 and 0.25 by 0.0001. The relative part is what makes a comparison with
// -FLT_MAX meaningful.
void
ExpectNear(const Floats &got, const Floats &want, float tolerance = 1e-4f)
{
   for (int i = 0; i < 4; i++) {
      EXPECT_NEAR(got[i], want[i], tolerance * std::max(1.0f, std::fabs(want[i]))) << "lane " << i;
   }
}


/* A vs_1_1 transform: the position first, four dot products, the guest constants noted. */
TEST_F(ShaderTransVSTest, TransformIntoPosition)
{
   // The matrix operand names c0 only, but the instruction reads one constant for each lane it
   // writes: c0 for x up to c3 for w. The noted range must therefore end at 3, or the last rows
   // would not count as used guest constants.
   std::string body = Body(Program(VS11)
                              .Dcl(POSITION_USAGE, Dst(INPUT, 0))
                              .Op(M4X4, { Dst(RASTOUT, OPOS), Src(INPUT, 0), Src(CONST, 0) })
                              .Words());
   EXPECT_EQ(body,
             "DP4 OUT[0].x, IN[0], CONST[0]\n"
             "DP4 OUT[0].y, IN[0], CONST[1]\n"
             "DP4 OUT[0].z, IN[0], CONST[2]\n"
             "DP4 OUT[0].w, IN[0], CONST[3]\n"
             "END\n");
   EXPECT_NE(Text().find("DCL IN[0], POSITION\n"), std::string::npos) << Text();
   EXPECT_NE(Text().find("DCL OUT[0], POSITION\n"), std::string::npos) << Text();
   EXPECT_EQ(program.refs.floatMin, 0u);
   EXPECT_EQ(program.refs.floatMax, 3u);
   EXPECT_NE(program.refs.usage & USAGE_GUESTCONST, 0u);

   Machine m = eval.Load(program);
   m.SetFloats(ZARN_FILE_IN, 0, { 1, 2, 3, 1 });
   for (uint32 r = 0; r < 4; r++) {
      // Row r is (r, 1, 0, 0), so its dot product with (1, 2, 3, 1) is r + 2. The four lanes
      // become 2, 3, 4, 5, and rows taken in the wrong order would show.
      m.SetFloats(ZARN_FILE_CONST, r, { float(r), 1, 0, 0 });
   }
   ASSERT_TRUE(m.Run()) << m.Error();
   EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 0), (Floats{ 2, 3, 4, 5 }));
}


/* Outputs. */

TEST_F(ShaderTransVSTest, ColourOutputsStartFromTheDefaultAndSaturate)
{
   // OUT[0] stays with the position even though this program never writes one, so the numbering of
   // the other outputs starts at 1. The defaults must open the body at offset 0: placed later,
   // they would overwrite what the program wrote.
   std::string body = Body(Program(VS11)
                              .Op(MOV, { Dst(ATTROUT, 1), Src(CONST, 0) })
                              .Op(MOV, { Dst(ATTROUT, 0, 0xF, SATURATE), Src(CONST, 1) })
                              .Words());
   /* COLOR 1 was met first: OUT[1]; the defaults go by colour number. */
   EXPECT_EQ(body.find("MOV_SAT OUT[2], IMM[0].xxxy\nMOV_SAT OUT[1], IMM[0].xxxy\n"), 0u) << body;
   // The write to colour 1 saturates although its token has no saturate flag, and the flag on the
   // other write adds nothing further.
   EXPECT_NE(body.find("MOV_SAT OUT[1], CONST[0]\nMOV_SAT OUT[2], CONST[1]\n"), std::string::npos)
      << body;
   EXPECT_EQ(Text().find("FOG"), std::string::npos) << Text();
   // The mask 0x3 writes x and y alone: 2.5 saturates to 1 and -1 to 0. Lanes z and w are left at
   // the default, 0 and 1.
   Machine m = Run(Program(VS11).Op(MOV, { Dst(ATTROUT, 1, 0x3), Src(CONST, 0) }).Words(),
                   { 2.5f, -1, 0, 0 });
   EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 1), (Floats{ 1, 0, 0, 1 }));
}


TEST_F(ShaderTransVSTest, OutputDefaultsFillUnwrittenLanes)
{
   /* oT0.xy and oFog.x written: the other lanes keep (0, 0, 0, 1). */
   Machine m = Run(Program(VS11)
                      .Op(MOV, { Dst(OUTPUT, 0, 0x3), Src(CONST, 0) })
                      .Op(MOV, { Dst(RASTOUT, OFOG, 0x1), Src(CONST, 0, Swz(2, 2, 2, 2)) })
                      .Words(),
                   { 5, 6, 7, 8 });
   // Outputs get their numbers in the order they are met, so oT0 takes OUT[1] and the fog OUT[2].
   // The fog source repeats z, which is why 7 is expected in its x lane and not 5. The 8 in c0.w
   // must not appear anywhere, because w was not written.
   EXPECT_NE(Text().find("DCL OUT[1], GENERIC[0]\n"), std::string::npos) << Text();
   EXPECT_NE(Text().find("DCL OUT[2], FOG\n"), std::string::npos) << Text();
   EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 1), (Floats{ 5, 6, 0, 1 }));
   EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 2), (Floats{ 7, 0, 0, 1 }));
}


TEST_F(ShaderTransVSTest, PointSizeIsClampedToTheRange)
{
   // The limits come from render state at load time and are not compiled into the program. The
   // sizes below fall above, under and inside the range: 100 becomes 64, 0.5 becomes 1, and 7
   // passes unchanged.
   eval.SetFloat(SVGA3D_RS_POINTSIZEMIN, 1.0f);
   eval.SetFloat(SVGA3D_RS_POINTSIZEMAX, 64.0f);
   const std::vector<uint32_t> words =
      Program(VS11).Op(MOV, { Dst(RASTOUT, OPTS, 0x1), Src(CONST, 0) }).Words();
   for (float size : { 100.0f, 0.5f, 7.0f }) {
      SCOPED_TRACE(size);
      Machine m = Run(words, { size, 0, 0, 0 });
      EXPECT_NE(Text().find("DCL OUT[1], PSIZE\n"), std::string::npos) << Text();
      EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 1)[0], std::clamp(size, 1.0f, 64.0f));
   }
}


// The source is a valid constant throughout, so it is the destination that causes the refusal.
// Colours end at 1 and texture coordinates at 7, the point size takes a write to x but not to y,
// and OPTS is the last register of RASTOUT.
TEST_F(ShaderTransVSTest, PrescanRefusesOutputsBeyondTheTables)
{
   const uint32_t c0 = Src(CONST, 0);
   const std::vector<uint32_t> refused[] = {
      Program(VS11).Op(MOV, { Dst(ATTROUT, 2), c0 }).Words(),
      Program(VS11).Op(MOV, { Dst(COLOROUT, 2), c0 }).Words(),
      Program(VS20).Op(MOV, { Dst(OUTPUT, 8), c0 }).Words(),
      Program(VS11).Op(MOV, { Dst(RASTOUT, OPTS, 0x2), c0 }).Words(),
      Program(VS11).Op(MOV, { Dst(RASTOUT, 3), c0 }).Words(),
      /* o0 of vs_3_0 without its dcl. */
      Program(VS30).Op(MOV, { Dst(OUTPUT, 0), c0 }).Words(),
      /* An output dcl before vs_3_0. */
      Program(VS20).Dcl(POSITION_USAGE, Dst(OUTPUT, 0)).Op(MOV, { Dst(OUTPUT, 0), c0 }).Words(),
   };
   for (const auto &words : refused) {
      SCOPED_TRACE(testing::PrintToString(words));
      EXPECT_FALSE(Translate(words));
   }
}


/* Clip planes. */

TEST_F(ShaderTransVSTest, ClipPlanesTakeTheFinalPosition)
{
   // Planes 0 and 2. The distances need the position after the program has finished with it, so
   // position writes are redirected to TEMP[0]. The finishing code copies that to OUT[0] and then
   // takes one dot product for each enabled plane.
   SetClipPlanes(0x05);
   const std::vector<uint32_t> words = Program(VS11)
                                          .Dcl(POSITION_USAGE, Dst(INPUT, 0))
                                          .Op(MOV, { Dst(RASTOUT, OPOS), Src(INPUT, 0) })
                                          .Words();
   std::string body = Body(words);
   EXPECT_EQ(body,
             "MOV TEMP[0], IN[0]\n"
             "MOV OUT[0], TEMP[0]\n"
             "DP4 TEMP[1].x, TEMP[0], CONSTSCRATCH[0]\n"
             "MOV OUT[1].x, TEMP[1].xxxx\n"
             "DP4 TEMP[1].x, TEMP[0], CONSTSCRATCH[1]\n"
             "MOV OUT[1].y, TEMP[1].xxxx\n"
             "END\n");
   EXPECT_NE(Text().find("DCL OUT[1].xy, CLIP_DISTANCE\n"), std::string::npos) << Text();
   // Constants are allotted only to enabled planes and are packed: plane 2 takes slot 1, directly
   // behind plane 0, and the distances are packed into x and y in the same way.
   EXPECT_EQ(program.Slot(DERIVED, DERIVED_UCP_0), 0);
   EXPECT_EQ(program.Slot(DERIVED, DERIVED_UCP_0 + 2), 1);

   // Disabled planes get values as well, so picking the wrong one is visible: plane 1 in place of
   // plane 2 would give 2 * 2 - 1 = 3 instead of 5.
   for (uint32 p = 0; p < 6; p++) {
      eval.state.clipPlanes[p][0] = float(p + 1);
      eval.state.clipPlanes[p][3] = -1.0f;
   }
   Machine m = eval.Load(program);
   m.SetFloats(ZARN_FILE_IN, 0, { 2, 5, 6, 1 });
   ASSERT_TRUE(m.Run()) << m.Error();
   EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 0), (Floats{ 2, 5, 6, 1 }));
   EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 1)[0], 1.0f);   /* 1 * 2 - 1 */
   EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 1)[1], 5.0f);   /* 3 * 2 - 1 */

   // With no plane enabled nothing reads the position back, so the detour through the temporary
   // has to vanish and the write goes straight to the output.
   SetClipPlanes(0);
   EXPECT_EQ(Body(words), "MOV OUT[0], IN[0]\nEND\n");
   EXPECT_EQ(Text().find("CLIP_DISTANCE"), std::string::npos) << Text();
}


TEST_F(ShaderTransVSTest, ClipPlaneDistancesByMask)
{
   // Four distances fit in one output register. The mask 0x3F needs six, so four fill OUT[0] and
   // two go to OUT[1].xy. The mask 0x31 has gaps: planes 0, 4 and 5 still take the adjoining lanes
   // x, y and z.
   const struct {
      uint8 mask;
      const char *decls;    /* the CLIP_DISTANCE declarations */
      uint32 planes[6];     /* plane of each distance, in order */
      uint32 count;
   } rows[] = {
      { 0x00, "", {}, 0 },
      { 0x05, "DCL OUT[0].xy, CLIP_DISTANCE\n", { 0, 2 }, 2 },
      { 0x3F, "DCL OUT[0], CLIP_DISTANCE\nDCL OUT[1].xy, CLIP_DISTANCE[1]\n",
        { 0, 1, 2, 3, 4, 5 }, 6 },
      { 0x31, "DCL OUT[0].xyz, CLIP_DISTANCE\n", { 0, 4, 5 }, 3 },
      /* Bits 6 and 7 name no plane. */
      { 0xC2, "DCL OUT[0].x, CLIP_DISTANCE\n", { 1 }, 1 },
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(int(row.mask));
      Fresh();
      ZarnOperand position = In(0);
      // Calls the emitter of the distances directly, without the translator. That is why the
      // program has to be ended by hand here before it is taken, and why the distances start at
      // OUT[0], with no position in front of them.
      StateFFP_EmitClipPlaneDistance(b, row.mask, position);
      ZarnEmit_End(b);
      program.Take(&b);
      std::string text = Text();
      std::string decls;
      // Collects the output declarations up to and including their newline, in program order.
      // Searching on from at + 1 keeps the loop from finding the same line again.
      for (size_t at = text.find("DCL OUT"); at != std::string::npos; at = text.find("DCL OUT", at + 1)) {
         decls += text.substr(at, text.find('\n', at) + 1 - at);
      }
      EXPECT_EQ(decls, row.decls) << text;
      // Fatal, because the loop below indexes the entries up to row.count.
      ASSERT_EQ(program.refs.count, row.count);
      Machine m = eval.Load(program);
      for (uint32 p = 0; p < 6; p++) {
         // Plane p is (10 * (p + 1), 1, 0, 0). For the input (1, 2, 0, 0) its distance is 10 * (p
         // + 1) + 2, so plane 4 gives 52 and each plane has a value of its own.
         eval.state.clipPlanes[p][0] = float(10 * (p + 1));
         eval.state.clipPlanes[p][1] = 1.0f;
      }
      m = eval.Load(program);
      m.SetFloats(ZARN_FILE_IN, 0, { 1, 2, 0, 0 });
      ASSERT_TRUE(m.Run()) << m.Error();
      for (uint32 j = 0; j < row.count; j++) {
         EXPECT_EQ(program.refs.entries[j].item, DERIVED_UCP_0 + row.planes[j]);
         // Distance j lies in register j / 4, lane j % 4: number 5 is OUT[1].y, and with all
         // planes on it holds 62.
         EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, j / 4)[j % 4], float(10 * (row.planes[j] + 1) + 2))
            << "distance " << j;
      }
   }
}


/* Structure: returns, subroutines, the end of the stream. */

TEST_F(ShaderTransVSTest, ReturnFinishesTheMainProgramOnce)
{
   // Clip plane 0 makes the finishing code easy to recognise: the copy of the position, then the
   // distance. It belongs in front of the main program's RET and must not be repeated for the
   // returns inside the subroutines.
   SetClipPlanes(0x01);
   std::string body = Body(Program(VS20)
                              .Op(MOV, { Dst(RASTOUT, OPOS), Src(CONST, 0) })
                              .Op(CALL, { Src(LABEL, 1) })
                              .Op(RET, {})
                              .Op(LABEL_OP, { Src(LABEL, 1) })
                              .Op(MOV, { Dst(TEMP, 0), Src(CONST, 1) })
                              .Op(RET, {})
                              .Op(LABEL_OP, { Src(LABEL, 2) })
                              .Op(RET, {})
                              .Words());
   // The call comes before its label, so its target is known only later. Counting statements from
   // 0, the RET of the main program is number 5 and the first BGNSUB number 6, hence CAL :6. The
   // subroutine behind label 2 is emitted although nothing calls it.
   EXPECT_EQ(body,
             "MOV TEMP[0], CONST[0]\n"
             "CAL :6\n"
             "MOV OUT[0], TEMP[0]\n"
             "DP4 TEMP[2].x, TEMP[0], CONSTSCRATCH[0]\n"
             "MOV OUT[1].x, TEMP[2].xxxx\n"
             "RET\n"
             "BGNSUB IMM[1].xxxx\n"
             "MOV TEMP[2], CONST[1]\n"
             "RET\n"
             "ENDSUB\n"
             "BGNSUB IMM[1].xxxx\n"
             "RET\n"
             "ENDSUB\n"
             "END\n");
}


TEST_F(ShaderTransVSTest, FirstReturnInsideAnIfFinishesThere)
{
   eval.SetFloat(SVGA3D_RS_POINTSIZEMIN, 1.0f);
   eval.SetFloat(SVGA3D_RS_POINTSIZEMAX, 8.0f);
   std::string body = Body(Program(VS20)
                              .Op(MOV, { Dst(RASTOUT, OPTS, 0x1), Src(CONST, 0) })
                              .Op(IF, { Src(CONSTBOOL, 0) })
                              .Op(RET, {})
                              .Op(ENDIF, {})
                              .Words());
   size_t ifAt = body.find("IF ");
   // MAX comes from the clamp of the point size, so its place in the text shows where the
   // finishing code was emitted.
   size_t maxAt = body.find("MAX ");
   size_t endifAt = body.find("ENDIF");
   // Must stop the test when nothing is found: npos + 1 wraps to 0, and the search for a second
   // MAX further down would start from the beginning.
   ASSERT_NE(maxAt, std::string::npos) << body;
   EXPECT_LT(ifAt, maxAt) << body;
   EXPECT_LT(maxAt, body.find("RET\n")) << body;
   EXPECT_LT(body.find("RET\n"), endifAt) << body;
   EXPECT_EQ(body.find("MAX ", maxAt + 1), std::string::npos) << "one finishing\n" << body;
}


TEST_F(ShaderTransVSTest, StreamsAndBlocksThatFail)
{
   const uint32_t c0 = Src(CONST, 0);
   std::vector<uint32_t> noEnd = Program(VS11).Op(MOV, { Dst(TEMP, 0), c0 }).Words();
   // Drops the END token. Together with the next stream, which has one word behind END, this pins
   // that the length given and the END token must agree exactly.
   noEnd.pop_back();
   std::vector<uint32_t> trailing = Program(VS11).Op(MOV, { Dst(TEMP, 0), c0 }).Words();
   trailing.push_back(0);
   // The other rows leave a block open, close one that was never opened, call a label that is not
   // defined, or begin with a pixel version. The last holds a version token and nothing else.
   const std::vector<uint32_t> refused[] = {
      noEnd,
      trailing,
      Program(VS20).Dcl(TEX_2D, Dst(SAMPLER, 0)).Op(TEXLD, { Dst(TEMP, 0), c0, Src(SAMPLER, 0) }).Words(),
      Program(VS20).Op(ENDIF, {}).Words(),
      Program(VS20).Op(IF, { Src(CONSTBOOL, 0) }).Words(),
      Program(VS20).Op(CALL, { Src(LABEL, 3) }).Words(),
      Program(0xFFFF0200).Op(MOV, { Dst(TEMP, 0), c0 }).Words(),
      { VS11 },
   };
   for (const auto &words : refused) {
      SCOPED_TRACE(testing::PrintToString(words));
      EXPECT_FALSE(Translate(words));
   }
   // An ELSE without an IF is accepted and passed through, unlike the lone ENDIF above.
   EXPECT_EQ(Body(Program(VS20).Op(ELSE, {}).Words()), "ELSE\nEND\n");
}


/* Registers and operands. */

TEST_F(ShaderTransVSTest, InputsAreDeclaredWhenRead)
{
   // Declarations follow the order of the reads, not of the dcl tokens: the ADD reads v2 and then
   // v1, and the MOV reads v3. The usage index survives for a texture coordinate, as GENERIC[3],
   // but is dropped for the point size and the transformed position.
   Body(Program(VS11)
           .Dcl(POSITION_USAGE, Dst(INPUT, 0))
           .Dcl(TEXCOORD_USAGE | 3 << 16, Dst(INPUT, 2))
           .Dcl(PSIZE_USAGE | 2 << 16, Dst(INPUT, 1))
           .Dcl(POSITIONT_USAGE | 1 << 16, Dst(INPUT, 3))
           .Dcl(COLOR_USAGE, Dst(INPUT, 3))   /* the first dcl counts */
           .Dcl(COLOR_USAGE, Dst(INPUT, 4))   /* never read */
           .Op(ADD, { Dst(TEMP, 0), Src(INPUT, 2), Src(INPUT, 1) })
           .Op(MOV, { Dst(RASTOUT, OPOS), Src(INPUT, 3) })
           .Words());
   std::string text = Text();
   EXPECT_NE(text.find("DCL IN[2], GENERIC[3]\nDCL IN[1], PSIZE\nDCL IN[3], POSITION\n"),
             std::string::npos)
      << text;
   EXPECT_EQ(text.find("DCL IN[0]"), std::string::npos) << text;
   EXPECT_EQ(text.find("DCL IN[4]"), std::string::npos) << text;
}


TEST_F(ShaderTransVSTest, RegistersBeyondTheirTablesFail)
{
   const uint32_t r0 = Dst(TEMP, 0);
   // Most rows use the first number past the end of a register file: 32 temporaries, 16 inputs,
   // 256 float constants, 16 integer and 16 boolean constants, 4 samplers, one address register
   // and 12 outputs in vs_3_0. The rest use a register without its dcl, a usage the translator
   // does not take, or a file that cannot be read, written or declared that way.
   const std::vector<uint32_t> refused[] = {
      Program(VS20).Op(MOV, { Dst(TEMP, 32), Src(CONST, 0) }).Words(),
      Program(VS20).Op(MOV, { r0, Src(TEMP, 32) }).Words(),
      Program(VS20).Dcl(0, Dst(INPUT, 16)).Op(MOV, { r0, Src(INPUT, 16) }).Words(),
      Program(VS20).Op(MOV, { r0, Src(INPUT, 0) }).Words(),          /* no dcl */
      Program(VS20).Dcl(14, Dst(INPUT, 0)).Op(MOV, { r0, Src(INPUT, 0) }).Words(),
      Program(VS20).Op(MOV, { r0, Src(CONST, 256) }).Words(),
      Program(VS20).Op(REP, { Src(CONSTINT, 16) }).Op(ENDREP, {}).Words(),
      Program(VS20).Op(IF, { Src(CONSTBOOL, 16) }).Op(ENDIF, {}).Words(),
      Program(VS30).Dcl(TEX_2D, Dst(SAMPLER, 4))
         .Op(TEXLDL, { r0, Src(CONST, 0), Src(SAMPLER, 4) }).Words(),
      Program(VS30).Op(TEXLDL, { r0, Src(CONST, 0), Src(SAMPLER, 0) }).Words(),
      Program(VS20).Op(MOV, { r0, Src(ADDR, 1) }).Words(),
      Program(VS20).Op(MOV, { r0, Src(RASTOUT, 0) }).Words(),
      Program(VS20).Op(MOV, { Dst(CONST, 0), Src(TEMP, 0) }).Words(),
      Program(VS20).Def(256, 1, 2, 3, 4).Words(),
      Program(VS20).Defi(16, 1, 2, 3, 4).Words(),
      Program(VS20).Defb(16, true).Words(),
      Program(VS30).Dcl(14, Dst(OUTPUT, 0)).Words(),
      Program(VS30).Dcl(0, Dst(OUTPUT, 12)).Words(),
      Program(VS20).Dcl(0, Dst(CONST, 0)).Words(),
   };
   for (const auto &words : refused) {
      SCOPED_TRACE(testing::PrintToString(words));
      EXPECT_FALSE(Translate(words));
   }
}


TEST_F(ShaderTransVSTest, WriteMasksAndSamplers)
{
   /* A write mask of 0 writes x only. */
   std::string body = Body(Program(VS20).Op(MOV, { Dst(TEMP, 0, 0), Src(CONST, 0) }).Words());
   EXPECT_EQ(body, "MOV TEMP[0].x, CONST[0]\nEND\n");

   body = Body(Program(VS30)
                  .Dcl(TEX_2D, Dst(SAMPLER, 0))
                  .Dcl(TEX_CUBE, Dst(SAMPLER, 0))     /* ignored: the first counts */
                  .Dcl(POSITION_USAGE, Dst(OUTPUT, 0))
                  .Op(TEXLDL, { Dst(OUTPUT, 0), Src(CONST, 0), Src(SAMPLER, 0) })
                  .Words());
   // The level of detail is the w lane of the coordinate operand, so CONST[0] appears twice, the
   // second time as wwww. The resource must stay 2D, since the second dcl of the sampler has no
   // effect.
   EXPECT_NE(body.find("SAMPLE_L OUT[0], CONST[0], RES[0], SAMP[0], CONST[0].wwww"), std::string::npos)
      << body;
   EXPECT_NE(Text().find("DCL RES[0], 2D"), std::string::npos) << Text();
}


TEST_F(ShaderTransVSTest, RelativeOutputsGoThroughTheArray)
{
   /* mov o[aL + 1] in a loop of three passes from 0: o1, o2 and o3 written. */
   const std::vector<uint32_t> words = Program(VS30)
                                          .Dcl(POSITION_USAGE, Dst(OUTPUT, 0))
                                          .Dcl(TEXCOORD_USAGE, Dst(OUTPUT, 1))
                                          .Dcl(TEXCOORD_USAGE | 1 << 16, Dst(OUTPUT, 2))
                                          .Dcl(TEXCOORD_USAGE | 2 << 16, Dst(OUTPUT, 3))
                                          .Defi(0, 3, 0, 1, 0)
                                          .Op(MOV, { Dst(OUTPUT, 0), Src(CONST, 1) })
                                          .Op(LOOP_OP, { Src(LOOP, 0), Src(CONSTINT, 0) })
                                          .Op(ADD, { Dst(TEMP, 0), Src(TEMP, 0), Src(CONST, 0) })
                                          .Op(MOV, { Dst(OUTPUT, 1) | RELATIVE, Src(LOOP, 0), Src(TEMP, 0) })
                                          .Op(ENDLOOP, {})
                                          .Words();
   // The temporary gains c0 on each pass, so pass n stores n times c0: (1, 2, 3, 4) in o1, (2, 4,
   // 6, 8) in o2, (3, 6, 9, 12) in o3. The directly addressed o0 must come through as well,
   // although the program also has indexed writes.
   Machine m = Run(words, { 1, 2, 3, 4 }, { 9, 9, 9, 9 });
   // The array spans twelve elements, the whole output file of vs_3_0, not just the four outputs
   // declared here, because the index is not known at translation.
   EXPECT_NE(Text().find("DCL TEMPX[0][0..11]"), std::string::npos) << Text();
   EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 0), (Floats{ 9, 9, 9, 9 }));
   EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 1), (Floats{ 1, 2, 3, 4 }));
   EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 2), (Floats{ 2, 4, 6, 8 }));
   EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 3), (Floats{ 3, 6, 9, 12 }));

   /* Relative to a0 instead: refused. */
   std::vector<uint32_t> a0 = words;
   // The register that supplies the index is the word behind the relative destination. The loop
   // looks at the previous word, hence the start at 1, and swaps aL for a0 there.
   for (size_t i = 1; i < a0.size(); i++) {
      if (a0[i - 1] == (Dst(OUTPUT, 1) | RELATIVE)) {
         a0[i] = Src(ADDR, 0);
      }
   }
   EXPECT_FALSE(Translate(a0));
}


/* Constants. */

TEST_F(ShaderTransVSTest, RelativeConstantsMarkTheWholeRange)
{
   // A relative read may reach any constant, so the noted range becomes 0 to 255. For the same
   // reason c3 cannot be folded into an immediate: its value is listed in definedConsts, and even
   // the direct reads of it stay CONST[3].
   std::string body = Body(Program(VS11)
                              .Def(3, 1, 2, 3, 4)
                              .Op(MOV, { Dst(ADDR, 0, 0x1), Src(CONST, 0) })
                              .Op(MOV, { Dst(RASTOUT, OPOS), Src(CONST, 5) | RELATIVE })
                              .Op(ADD, { Dst(TEMP, 0), Src(CONST, 3), Src(CONST, 3) })
                              .Words());
   EXPECT_NE(body.find("MOV OUT[0], CONST[TEMP[0].x+5]\n"), std::string::npos) << body;
   EXPECT_NE(body.find("ADD TEMP[1], CONST[3], CONST[3]\n"), std::string::npos) << body;
   EXPECT_EQ(program.refs.floatMin, 0u);
   EXPECT_EQ(program.refs.floatMax, 255u);
   ASSERT_EQ(program.refs.definedCount, 1u);
   EXPECT_EQ(program.refs.definedConsts[0].reg, 3u);
   EXPECT_EQ(program.refs.definedConsts[0].value[3], 4.0f);

   Machine m = eval.Load(program);
   // In vs_1_1 a mov into a0 rounds down: 2.7 becomes 2, and c[2 + 5] is c7.
   m.SetFloats(ZARN_FILE_CONST, 0, { 2.7f, 0, 0, 0 });
   m.SetFloats(ZARN_FILE_CONST, 7, { 7, 7, 7, 7 });
   ASSERT_TRUE(m.Run()) << m.Error();
   EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 0), (Floats{ 7, 7, 7, 7 }));
}


TEST_F(ShaderTransVSTest, DefinedConstantsReplaceLaterReads)
{
   Machine m = Run(Program(VS20)
                      .Op(MOV, { Dst(TEMP, 1), Src(CONST, 3) })
                      .Def(3, 1, 2, 3, 4)
                      .Op(MOV, { Dst(OUTPUT, 0), Src(CONST, 3) })
                      .Op(MOV, { Dst(OUTPUT, 1), Src(TEMP, 1) })
                      .Words(),
                   {});
   // Without a relative read the defined value is folded into the code, so nothing is listed. The
   // first MOV stands before the def and still reads the guest's c3, which is why the range
   // reaches 3.
   EXPECT_EQ(program.refs.definedCount, 0u);
   EXPECT_EQ(program.refs.floatMax, 3u);
   EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 1), (Floats{ 1, 2, 3, 4 }));
   EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 2), (Floats{ 0, 0, 0, 0 }));  /* guest c3, unset */
}


/* Modifiers and predication. */

TEST_F(ShaderTransVSTest, SourceModifiers)
{
   // Negation and absolute value fold into the operand and cost nothing. BIAS and NOT need an ADD
   // into a temporary before the instruction itself. X2 leaves no trace: the result is the same
   // plain MOV as without a modifier.
   const struct {
      uint32_t src;
      const char *body;
   } rows[] = {
      { Src(TEMP, 1, XYZW, ABS_NEGATE), "MOV TEMP[0], -|TEMP[1]|\n" },
      { Src(TEMP, 1, XYZW, BIAS),
        "ADD TEMP[2], TEMP[1], IMM[0].xxxx\nMOV TEMP[0], TEMP[2]\n" },
      { Src(TEMP, 1, XYZW, X2), "MOV TEMP[0], TEMP[1]\n" },
      { Src(TEMP, 1, Swz(3, 2, 1, 0), NEGATE), "MOV TEMP[0], -TEMP[1].wzyx\n" },
      { Src(TEMP, 1, XYZW, NOT),
        "ADD TEMP[2], -TEMP[1], IMM[0].xxxx\nMOV TEMP[0], TEMP[2]\n" },
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.body);
      std::string body = Body(Program(VS20).Op(MOV, { Dst(TEMP, 0), row.src }).Words());
      EXPECT_EQ(body, std::string(row.body) + "END\n");
   }
   std::string body = Body(Program(VS20)
                              .Op(IF, { Src(CONSTBOOL, 0, XYZW, NOT) })
                              .Op(ENDIF, {})
                              .Op(SETP, { Dst(PREDICATE, 0), Src(CONST, 0), Src(CONST, 1) }, GT)
                              .Op(IF, { Src(PREDICATE, 0, XYZW, NOT) })
                              .Op(ENDIF, {})
                              .Words());
   // NOT takes another form in a condition: on a boolean constant it becomes a minus sign, and on
   // the predicate it turns the test into UIF_Z, with no added arithmetic.
   EXPECT_NE(body.find("IF -CONSTBOOL[0].xxxx\n"), std::string::npos) << body;
   EXPECT_NE(body.find("UIF_Z TEMP[0].xxxx\n"), std::string::npos) << body;
}


TEST_F(ShaderTransVSTest, PredicatedWritesGoThroughATemporary)
{
   // The flag in the opcode token announces a predicate operand, which stands between the
   // destination and the sources.
   const uint32_t add = ADD | PREDICATED;
   const struct {
      uint32_t predicate;
      const char *body;
   } rows[] = {
      { Src(PREDICATE, 0, Swz(1, 1, 1, 1)),
        "ADD TEMP[1].xz, CONST[0], CONST[1]\nUIF_NZ TEMP[2].yyyy\nMOV TEMP[0].xz, TEMP[1]\nENDIF\n" },
      { Src(PREDICATE, 0, Swz(1, 1, 1, 1), NOT),
        "ADD TEMP[1].xz, CONST[0], CONST[1]\nUIF_Z TEMP[2].yyyy\nMOV TEMP[0].xz, TEMP[1]\nENDIF\n" },
      { Src(PREDICATE, 0, Swz(0, 1, 0, 1)),
        "ADD TEMP[1].xz, CONST[0], CONST[1]\nUIF_NZ TEMP[2].xxxx\nMOV TEMP[0].xz, TEMP[1]\nENDIF\n" },
   };
   // The instruction writes a temporary unconditionally, and only the copy into r0 is guarded, so
   // r0 keeps its earlier value where the predicate fails. Lanes sharing a predicate lane share
   // one block. In the last row the swizzle is xyxy and the mask 0x5 writes x and z; both select
   // predicate x, so a single UIF_NZ is enough.
   for (const auto &row : rows) {
      SCOPED_TRACE(row.body);
      std::vector<uint32_t> words = Program(VS20)
                                       .Op(MOV, { Dst(TEMP, 0), Src(CONST, 2) })
                                       .Op(add, { Dst(TEMP, 0, 0x5), row.predicate, Src(CONST, 0),
                                                  Src(CONST, 1) })
                                       .Words();
      std::string body = Body(words);
      EXPECT_EQ(body, "MOV TEMP[0], CONST[2]\n" + std::string(row.body) + "END\n");
   }
}


/* The instruction sequences by value. */

TEST_F(ShaderTransVSTest, Lit)
{
   const std::vector<uint32_t> words =
      Program(VS11).Op(LIT, { Dst(OUTPUT, 0), Src(CONST, 0) }).Words();
   const struct {
      Floats in, out;
      bool strict;
   } rows[] = {
      { { 2, 4, 0, 0.5f }, { 1, 2, 2, 1 }, false },
      { { -1, 4, 0, 0.5f }, { 1, 0, 0, 1 }, false },
      { { 2, 0, 0, 0.5f }, { 1, 2, 0, 1 }, false },
      { { 1, 1.01f, 0, 200 }, { 1, 1, std::pow(1.01f, 200.0f), 1 }, false },
      { { 1, 1.01f, 0, 200 }, { 1, 1, std::pow(1.01f, std::bit_cast<float>(0x42FFFE01u)), 1 }, true },
      { { 1, 1.01f, 0, -200 }, { 1, 1, std::pow(1.01f, -std::bit_cast<float>(0x42FFFE01u)), 1 }, true },
   };
   // The result is 1, x, y to the power w, 1, with x and the power forced to 0 unless x is
   // positive: (2, 4, 0, 0.5) gives 4^0.5 = 2. A y of 0 also gives 0. Strict mode limits w to just
   // under 128 in both directions, so 1.01^200, about 7.32, becomes about 3.57. The mode is set
   // before Run because Run translates. The result is in OUT[1], since OUT[0] belongs to the
   // position.
   for (const auto &row : rows) {
      SCOPED_TRACE(testing::PrintToString(row.in));
      kvrConfig.kvr_shim_strictSM3 = row.strict;
      Machine m = Run(words, row.in);
      ExpectNear(m.GetFloats(ZARN_FILE_OUT, 1), row.out, 1e-5f);
   }
   kvrConfig.kvr_shim_strictSM3 = TRUE;
   // With w alone written, the sequence shrinks to the constant 1, even in strict mode. No helper
   // temporary may be left behind, so the declaration names TEMP[0] and not a range.
   EXPECT_EQ(Body(Program(VS11).Op(LIT, { Dst(TEMP, 0, 0x8), Src(CONST, 0) }).Words()),
             "MOV TEMP[0].w, IMM[0].xxxx\nEND\n");
   EXPECT_NE(Text().find("DCL TEMP[0]\n"), std::string::npos) << "r0 alone\n" << Text();
}


TEST_F(ShaderTransVSTest, PartialPrecisionExpAndLog)
{
   const struct {
      uint32_t version, opcode;
      Floats in, out;
   } rows[] = {
      { VS11, EXPP, { 2.5f, 0, 0, 0 }, { 4, 0.5f, 5.656854f, 1 } },
      { VS10, EXPP, { 0, 0, 0, 2.5f }, { 4, 0.5f, 5.656854f, 1 } },
      { VS11, LOGP, { 10, 0, 0, 0 }, { 3, 1.25f, 3.321928f, 1 } },
      { VS11, LOGP, { 0, 0, 0, 0 }, { -FLT_MAX, 0, -FLT_MAX, 1 } },
      { VS11, LOGP, { -8, 0, 0, 0 }, { 3, 1, 3, 1 } },
      { VS20, EXPP, { 2.5f, 3, 0, 0 }, { 5.656854f, 8, 1, 1 } },
      { VS10, EXP, { 1, 1, 1, 3 }, { 8, 8, 8, 8 } },
      { VS11, EXP, { 1, 2, 3, 0 }, { 2, 4, 8, 1 } },
      { VS10, RCP, { 1, 1, 1, 4 }, { 0.25f, 0.25f, 0.25f, 0.25f } },
   };
   // For 2.5 the older EXPP gives 2^2 = 4, the fraction 0.5, the full 2^2.5 and 1, while vs_2_0
   // raises 2 to each lane. LOGP splits 10 into 1.25 * 2^3, takes the magnitude of -8, and gives
   // -FLT_MAX instead of infinity for 0. In the vs_1_0 rows the operand sits in w and the other
   // lanes hold decoys.
   for (const auto &row : rows) {
      SCOPED_TRACE(testing::Message() << std::hex << row.version << std::dec << " " << row.opcode
                                      << " " << testing::PrintToString(row.in));
      /* The scalar form reads the source's x (w in vs_1_0); the full form all lanes. */
      uint32_t swizzle = row.opcode == EXPP && row.version == VS20 ? XYZW
                         : row.version == VS10                     ? XYZW
                         : row.opcode == EXP                       ? XYZW
                                                                   : Swz(0, 0, 0, 0);
      Machine m = Run(Program(row.version)
                         .Op(row.opcode, { Dst(TEMP, 0), Src(CONST, 0, swizzle) })
                         .Op(MOV, { Dst(OUTPUT, 0), Src(TEMP, 0) })
                         .Words(),
                      row.in);
      ExpectNear(m.GetFloats(ZARN_FILE_OUT, 1), row.out);
   }
}


TEST_F(ShaderTransVSTest, PowOfANegativeBase)
{
   Machine m = Run(Program(VS20)
                      .Op(POW, { Dst(OUTPUT, 0), Src(CONST, 0, Swz(0, 0, 0, 0)), Src(CONST, 1, Swz(0, 0, 0, 0)) })
                      .Words(),
                   { -8, 0, 0, 0 }, { 1.0f / 3.0f, 0, 0, 0 });
   // The base is taken by magnitude: 8^(1/3) = 2 in all four lanes, where the power of a negative
   // base would not be a number.
   ExpectNear(m.GetFloats(ZARN_FILE_OUT, 1), { 2, 2, 2, 2 });
}


TEST_F(ShaderTransVSTest, AddressRegisterLoads)
{
   /* a0.x then selects c[a0.x + 2]: c(2 + a0.x) holds a0.x itself. */
   const struct {
      uint32_t opcode;
      float value;
      int expected;
   } rows[] = {
      { MOV, 2.7f, 2 }, { MOVA, 2.7f, 3 }, { MOV, -2.7f, -3 }, { MOVA, -2.7f, -3 },
      { MOVA, 0.4f, 0 },
   };
   // A mov in vs_1_1 rounds down, so 2.7 gives 2 and -2.7 gives -3. A mova rounds to the nearest
   // integer, so 2.7 gives 3 and 0.4 gives 0.
   for (const auto &row : rows) {
      SCOPED_TRACE(testing::Message() << row.opcode << " " << row.value);
      /* vs_1_1 implies a0.x; vs_2_0 names it behind the source. */
      Program p(row.opcode == MOV ? VS11 : VS20);
      p.Op(row.opcode, { Dst(ADDR, 0, 0x1), Src(CONST, 0) });
      if (row.opcode == MOV) {
         p.Op(MOV, { Dst(OUTPUT, 0), Src(CONST, 8) | RELATIVE });
      } else {
         p.Op(MOV, { Dst(OUTPUT, 0), Src(CONST, 8) | RELATIVE, Src(ADDR, 0) });
      }
      Body(p.Words());
      Machine m = eval.Load(program);
      m.SetFloats(ZARN_FILE_CONST, 0, { row.value, 0, 0, 0 });
      // Registers c5 to c11 hold their own number less 8, which is -3 to 3. The program reads
      // c[a0.x + 8], so the value returned is a0.x itself: an index of -3 reads c5.
      for (int c = 5; c <= 11; c++) {
         m.SetFloats(ZARN_FILE_CONST, uint32(c), { float(c - 8), 0, 0, 0 });
      }
      ASSERT_TRUE(m.Run()) << m.Error() << "\n" << Text();
      EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 1)[0], float(row.expected));
   }
   /* mova into an output is refused. */
   EXPECT_FALSE(Translate(Program(VS20).Op(MOVA, { Dst(OUTPUT, 0), Src(CONST, 0) }).Words()));
}


/* Limits a guest's shader reaches. */

TEST_F(ShaderTransVSTest, DefinitionLimitsRefuseWithoutEndingTheProcess)
{
   // The relative read forces the definitions to be kept in a list rather than folded into the
   // code. That list takes 256 entries.
   Program relative(VS20);
   relative.Op(MOV, { Dst(TEMP, 0), Src(CONST, 0) | RELATIVE, Src(ADDR, 0) });
   for (uint32 i = 0; i < 256; i++) {
      relative.Def(i % 256, float(i), 0, 0, 0);
   }
   /* The encoder put the relative token behind the source already. */
   EXPECT_TRUE(Translate(relative.Words()));
   // Register 7 is defined already, but the limit counts definitions and not distinct registers,
   // so this 257th one is refused.
   relative.Def(7, 1, 1, 1, 1);
   EXPECT_FALSE(Translate(relative.Words()));

   Program plain(VS20);
   // With no relative read the definitions become immediates. The modulo keeps the register number
   // valid, and the four values differ in every definition, so none of the 16388 floats can share
   // an entry. The refusal therefore comes from their number.
   for (uint32 i = 0; i < 4097; i++) {
      plain.Def(i % 256, float(4 * i), float(4 * i + 1), float(4 * i + 2), float(4 * i + 3));
   }
   EXPECT_FALSE(Translate(plain.Words()));
   // Shows that the emitter itself recorded the refusal, and that it can still be queried
   // afterwards.
   EXPECT_TRUE(ZarnEmit_Refused(b));
}


/* The committed fixtures translate. */

const char *const kVertexFixtures[] = {
   "vs_1_0_lit", "vs_1_1", "vs_1_1_addr", "vs_2_0", "vs_2_0_sub", "vs_2_x", "vs_2_x_flow",
   "vs_2_x_pred", "vs_3_0", "vs_3_0_out", "sm3_vs_1_1", "sm3_vs_3_0",
};

TEST_F(ShaderTransVSTest, Fixtures)
{
   for (const char *name : kVertexFixtures) {
      SCOPED_TRACE(name);
      // Clip planes change how the position is written and what the finishing code contains, so
      // each fixture is translated with none and with all six. Only acceptance is checked here,
      // not the code produced.
      for (uint32 planes : { 0u, 0x3Fu }) {
         SetClipPlanes(planes);
         std::vector<uint32> words = SM3Fixture(name);
         // A fixture that could not be read must end the test here, rather than show up below as a
         // refused translation.
         ASSERT_FALSE(words.empty());
         EXPECT_TRUE(Translate(words));
      }
   }
   /* The oldest fixture reads its inputs without declaring them. */
   EXPECT_FALSE(Translate(SM3Fixture("vs_1_0")));
}

} // namespace
