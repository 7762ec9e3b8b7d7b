/*
 * test_stateFFPTransVSProgram.cpp --
 *
 *    The generated vertex program of draws without a vertex shader, from
 *    hand-filled keys: its inputs and pass-through outputs, the refusals,
 *    the position of transformed and pre-transformed vertices with the
 *    clip planes, the lit and passed-through colours, by text and, with
 *    state references evaluated from a legacy state, by value in the
 *    reference interpreter.
 */

#include <algorithm>
#include <cmath>

#include "ffpVertexKeys.h"
#include "postProcessTestUtil.h"
#include "stateFFPTransVSTestUtil.h"

namespace {

using namespace ffpVertexKeys;

using zarnInterp::Floats;
using zarnInterp::Machine;


// One key is edited across a test, and Generate() does not reset it, so tests that loop over a
// table start each row with key = {}. The program member holds the last finished program, and
// Text() and Slot() queries answer from it until the next Body().
class FFPProgramTest : public ShaderTransTest {
protected:
   StateFFPVSKey key{};
   // Holds the legacy state that the program's references are evaluated from. The evaluation
   // belongs to Load(), so a state change after Body() still takes effect at the next Load()
   // without generating again.
   EvaluatedState eval;
   FinishedProgram program;

   uint32 ProgramType() const override { return ZARN_PROGRAM_VERTEX; }

   // Fills the elements from slot 0 and replaces only the count in ffpBits, so flags set earlier
   // survive and later ones can be OR'ed in. Slots beyond the new count keep their old words.
   void Declare(std::initializer_list<uint32> elements)
   {
      uint32 n = 0;
      for (uint32 e : elements) {
         key.declElement[n++] = e;
      }
      // The old count is cleared first because OR alone would mix two counts: 3 followed by 4
      // would read as 7.
      key.ffpBits = (key.ffpBits & ~STATE_FFP_DECL_COUNT_MASK) | n;
   }

   // Replaces the whole of clipFlags. Bit n of the mask stands for plane n, so 0x5 enables planes
   // 0 and 2.
   void SetClipPlanes(uint32 mask) { key.clipFlags = uint8(mask << STATE_FFP_CLIP_PLANE_SHIFT); }

   // Returns the translator's verdict and leaves the program unfinished in b, which lets
   // RefusedKeys look at the outputs of a key that failed.
   bool Generate()
   {
      Fresh();
      return StateFFPTransVS_Translate(b, &key, &key);
   }

   /* Generates, which must succeed, and finishes the program. */
   std::string Body()
   {
      // An ASSERT cannot be used in a function that returns a value, so a refusal is recorded here
      // and the program is still taken.
      EXPECT_TRUE(Generate());
      program.Take(&b);
      return Statements(program.words);
   }

   // Reads the finished words and not the builder, so Body() or Run() must come first. Called
   // before them it would show the previous program.
   std::string Text() const { return ProgramText(program.words); }

   // Generates again and loads the result with the state as it is at this moment, so the state has
   // to be filled in before the call.
   Machine Run()
   {
      Body();
      return eval.Load(program);
   }
};


TEST_F(FFPProgramTest, PositionOnlyDeclaration)
{
   // The transform is a row vector times the matrix: x scales row 0, then y, z and w add their
   // rows, and the last step lands in the position temporary. Both colours are missing here, so
   // two immediates stand in for them, 1 in lane x and 0 in lane y.
   Declare({ Element(POSITION) });
   EXPECT_EQ(Body(),
             "MUL TEMP[1], IN[0].xxxx, CONSTSCRATCH[0]\n"
             "MAD TEMP[1], IN[0].yyyy, CONSTSCRATCH[1], TEMP[1]\n"
             "MAD TEMP[1], IN[0].zzzz, CONSTSCRATCH[2], TEMP[1]\n"
             "MAD TEMP[0], IN[0].wwww, CONSTSCRATCH[3], TEMP[1]\n"
             "MOV OUT[0], TEMP[0]\n"
             "MOV OUT[1], IMM[0].xxxx\n"
             "MOV OUT[2], IMM[0].yyyy\n"
             "END\n");
   // Ties the text to the reference table: row 3 of the combined matrix must be the constant that
   // the w step reads, CONSTSCRATCH[3].
   EXPECT_EQ(program.Slot(MATRIX, MATRIX_WVP, 3), 3);
   std::string text = Text();
   EXPECT_NE(text.find("DCL IN[0]"), std::string::npos) << text;
   EXPECT_EQ(Count(text, "DCL IN"), 1u) << text;
   for (const char *out : { "DCL OUT[0], POSITION", "DCL OUT[1], COLOR", "DCL OUT[2], COLOR[1]" }) {
      EXPECT_NE(text.find(out), std::string::npos) << out << "\n" << text;
   }
}


/* Keys the generator refuses, and the pre-transformed vertex it does not. */
TEST_F(FFPProgramTest, RefusedKeys)
{
   // A row gives the elements and the remaining key bits apart from the count, which the loop adds
   // from the number of elements.
   struct Row {
      const char *what;
      std::vector<uint32> elements;
      uint32 ffpBits;
      bool ok;
      // Tells how far generation went. A missing position or missing weights is noticed after the
      // position and two colour outputs exist, hence 3; the passed-through second position makes
      // it 4; the overflow bit stops it before anything is declared, hence 0. Rows that succeed
      // leave this value unread.
      uint32 outputs;   /* declared when refused */
   } rows[] = {
      { "empty declaration", {}, 0, false, 3 },
      /* Passed through to POSITION 1 before the check. */
      { "position of index 1 only", { Element(POSITION, 1) }, 0, false, 4 },
      { "blending without weights", { Element(POSITION) }, 2u << STATE_FFP_VERTEX_BLEND_SHIFT,
        false, 3 },
      { "blending, pre-transformed", { Element(POSITIONT) }, 2u << STATE_FFP_VERTEX_BLEND_SHIFT,
        true, 0 },
      { "blending with weights", { Element(POSITION), Element(BLENDWEIGHT) },
        2u << STATE_FFP_VERTEX_BLEND_SHIFT, true, 0 },
      { "declaration cut at 31", { Element(POSITION) }, STATE_FFP_DECL_OVERFLOW, false, 0 },
   };
   for (const Row &row : rows) {
      // Without the reset, elements and bits of the row before would remain in the key and could
      // change the verdict.
      key = {};
      key.ffpBits = row.ffpBits;
      for (uint32 i = 0; i < row.elements.size(); i++) {
         key.declElement[i] = row.elements[i];
      }
      // The key was cleared and given the row's bits just above, so the count can be OR'ed in
      // without masking an old one out.
      key.ffpBits |= uint32(row.elements.size());
      EXPECT_EQ(Generate(), row.ok) << row.what;
      if (!row.ok) {
         EXPECT_EQ(ZarnEmit_GetOutputCount(b), row.outputs) << row.what;
      }
   }
}


TEST_F(FFPProgramTest, UnusedElementsPassThrough)
{
   // Inputs are numbered by their place in the declaration, so the elements are IN[0] to IN[6]
   // whether they are used or not. Passed-through outputs follow the position and two colours,
   // from OUT[3] on, in declaration order.
   Declare({ Element(POSITION), Element(COLOR, 2), Element(TEXCOORD, 9, 2), Element(NORMAL),
             Element(NORMAL, 1), Element(TANGENT), Element(UNNAMED, 3) });
   // Body() has to run before Text(), since it is what fills the program that Text() prints.
   std::string body = Body();
   std::string text = Text();
   for (const char *line : { "MOV OUT[3], IN[1]\n", "MOV OUT[4], IN[2]\n", "MOV OUT[5], IN[4]\n",
                             "MOV OUT[6], IN[5]\n" }) {
      EXPECT_NE(body.find(line), std::string::npos) << line << body;
   }
   // Each output keeps the usage and index of its element, with texture coordinates becoming
   // GENERIC: coordinate set 9 leaves as GENERIC[9], not as the next free number.
   for (const char *decl : { "DCL OUT[3], COLOR[2]", "DCL OUT[4], GENERIC[9]",
                             "DCL OUT[5], NORMAL[1]", "DCL OUT[6], TANGENT" }) {
      EXPECT_NE(text.find(decl), std::string::npos) << decl << "\n" << text;
   }
   /* The first normal is an input of the generator; the unnamed usage is nothing. */
   EXPECT_EQ(body.find("IN[3]"), std::string::npos) << body;
   // Searches the whole text and not just the statements, so the unnamed element must not even be
   // declared as an input.
   EXPECT_EQ(text.find("IN[6]"), std::string::npos) << text;
   // Seven is the position, the two colours and the four passed-through elements. An extra output
   // for the normal or the unnamed element would make it more.
   EXPECT_EQ(Count(text, "DCL OUT"), 7u) << text;
}


/* The centre of an 800 x 600 viewport with 1/w = 0.5 lands at (0, 0) in clip space, times w. */
TEST_F(FFPProgramTest, PreTransformedPosition)
{
   Declare({ Element(POSITIONT), Element(COLOR, 0) });
   // Lighting is requested on purpose of the colour check below: the vertex colour must still
   // arrive unchanged.
   key.ffpBits |= STATE_FFP_LIGHTING;
   key.texCoordStageMask = 0;
   // The position is mapped back through the viewport's size, so these numbers enter the constants
   // and not the program text.
   eval.state.viewport = { 0, 0, 800, 600 };
   Machine m = Run();
   EXPECT_EQ(Statements(program.words).find("MATRIX"), std::string::npos);
   std::string body = Statements(program.words);
   // Pinning the whole opcode list shows that nothing of the matrix transform or lighting was
   // emitted. The RCP turns the incoming 1/w into w.
   EXPECT_EQ(Opcodes(body), "RCP MAD MUL MUL MOV MOV MOV END") << body;
   // The result is ((x - 400) / 400, (300 - y) / 300, z, 1) times w. In the last row 1/w is 0.25,
   // so w is 4, and the corner (1, -1) at depth 0.5 becomes (4, -4, 2, 4). Screen y grows
   // downwards, hence the change of sign.
   struct Row {
      Floats screen, clip;
   } rows[] = {
      { { 400, 300, 0.25f, 1 }, { 0, 0, 0.25f, 1 } },
      { { 400, 300, 0.25f, 0.5f }, { 0, 0, 0.5f, 2 } },
      { { 0, 0, 0.5f, 1 }, { -1, 1, 0.5f, 1 } },
      { { 800, 600, 0.5f, 0.25f }, { 4, -4, 2, 4 } },
   };
   for (const Row &row : rows) {
      // Each row gets a newly loaded machine, so no register value of the row before can reach the
      // checks.
      Machine run = eval.Load(program);
      run.SetFloats(ZARN_FILE_IN, 0, row.screen);
      run.SetFloats(ZARN_FILE_IN, 1, { 0.2f, 0.4f, 0.6f, 0.8f });
      ASSERT_TRUE(run.Run()) << run.Error();
      EXPECT_EQ(run.GetFloats(ZARN_FILE_OUT, 0), row.clip);
      /* Lighting is not applied to a pre-transformed vertex. */
      EXPECT_EQ(run.GetFloats(ZARN_FILE_OUT, 1), (Floats{ 0.2f, 0.4f, 0.6f, 0.8f }));
      // No second colour is declared, so the output falls back to transparent black.
      EXPECT_EQ(run.GetFloats(ZARN_FILE_OUT, 2), (Floats{ 0, 0, 0, 0 }));
   }
}


TEST_F(FFPProgramTest, ClipPlanesReadThePositionTemporary)
{
   Declare({ Element(POSITION) });
   // Planes 0 and 2 are enabled and plane 1 is skipped, which makes a packed numbering
   // distinguishable from one by plane.
   SetClipPlanes(0x5);
   std::string body = Body();
   std::string text = Text();
   /* The position temporary is TEMP[0]; TEMP[1] caches the clip position. */
   EXPECT_NE(body.find("MAD TEMP[1], IN[0].wwww, CONSTSCRATCH[3], TEMP[2]\n"
                       "MOV TEMP[0], TEMP[1]\n"
                       "MOV OUT[0], TEMP[0]\n"), std::string::npos) << body;
   EXPECT_NE(text.find("DCL OUT[0], POSITION"), std::string::npos) << text;
   // The two counts work together: the first says there is one DP4 for each enabled plane, the
   // second that both of them read TEMP[0], the position temporary.
   EXPECT_EQ(Count(body, "DP4"), 2u) << body;
   EXPECT_EQ(Count(body, "DP4 TEMP[2].x, TEMP[0], CONSTSCRATCH"), 2u) << body;
   // The reference is made under the plane's own number: the second enabled plane is looked up as
   // plane 2, not as plane 1.
   EXPECT_NE(program.Slot(DERIVED, DERIVED_UCP_0 + 2), -1);
}


/* Without a normal no light is emitted: ambient x material ambient + emissive. */
TEST_F(FFPProgramTest, LitWithoutNormal)
{
   Declare({ Element(POSITION) });
   // The light count is the total over the types, here 2, and the byte below divides it up. Both
   // lights must be dropped because there is no normal.
   key.ffpBits |= STATE_FFP_LIGHTING | 2u << STATE_FFP_LIGHT_COUNT_SHIFT;
   // The low four bits count the point lights and the high four the point and spot lights
   // together. 0x11 with a total of 2 therefore means one point light, no spot and one directional
   // light.
   key.lightTypeCounts = 0x11;
   // Red is 0x80 = 128, green 0x40 = 64 and blue 0, each divided by 255 when it is used as a
   // colour.
   eval.state.renderStates[SVGA3D_RS_AMBIENT] = 0xFF804000;   /* a, r, g, b */
   // The rows are diffuse, ambient, specular and emissive, as the expected values below use them.
   // Each alpha is different, so the source of an output's alpha can be told from its value.
   float material[4][4] = { { 0.5f, 0.5f, 0.5f, 0.25f }, { 0.5f, 1, 0.5f, 1 },
                            { 1, 1, 1, 0.75f }, { 0.1f, 0.2f, 0.9f, 1 } };
   memcpy(eval.state.material, material, sizeof material);
   Machine m = Run();
   // Looks at every state reference of the program. One left over for a light would take up a
   // constant slot even if no instruction changed the result.
   for (const Ref &r : Program{ program.words, program.refs, "", "" }.References()) {
      EXPECT_NE(r[0], uint32(LIGHT)) << Text();
   }
   std::string body = Statements(program.words);
   // The colour and alpha parts are written separately, because alpha comes straight from the
   // material and takes no part in the sums. Clamping to 0..1 is done by the writing instruction
   // itself.
   EXPECT_NE(body.find("ADD_SAT OUT[1].xyz"), std::string::npos) << body;
   EXPECT_NE(body.find("MOV_SAT OUT[1].w"), std::string::npos) << body;
   EXPECT_NE(body.find("MUL_SAT OUT[2].xyz"), std::string::npos) << body;
   EXPECT_NE(body.find("MOV_SAT OUT[2].w"), std::string::npos) << body;
   m.SetFloats(ZARN_FILE_IN, 0, { 1, 2, 3, 1 });
   ASSERT_TRUE(m.Run()) << m.Error();
   Floats diffuse = m.GetFloats(ZARN_FILE_OUT, 1);
   // Ambient times material ambient plus emissive: red is 0.5 * 128 / 255 + 0.1, about 0.351,
   // green 64 / 255 + 0.2, about 0.451, and blue keeps only its emissive 0.9.
   float want[3] = { 0.5f * 128 / 255 + 0.1f, 1.0f * 64 / 255 + 0.2f, 0.9f };
   for (int c = 0; c < 3; c++) {
      EXPECT_NEAR(diffuse[c], want[c], 1e-5f) << c;
   }
   EXPECT_EQ(diffuse[3], 0.25f);
   // With no light the specular sum is 0, and only the alpha of the material's specular colour,
   // 0.75, is left.
   EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 2), (Floats{ 0, 0, 0, 0.75f }));
}


/* Point, then two-cone spot, then directional lights, numbered on. */
TEST_F(FFPProgramTest, LightsAreNumberedAcrossTypes)
{
   Declare({ Element(POSITION), Element(NORMAL) });
   key.ffpBits |= STATE_FFP_LIGHTING | 6u << STATE_FFP_LIGHT_COUNT_SHIFT;
   // The high four bits are cumulative: 2 points, spots up to 4, and the total of 6 leaves 2
   // directional lights. So lights 0 and 1 are points, 2 and 3 spots, 4 and 5 directional.
   key.lightTypeCounts = 2 | 4 << 4;
   Body();
   // A slot of -1 means that the program never refers to the item, so the lambda tells whether the
   // value is used at all.
   auto has = [this](uint32 item, uint32 light) { return program.Slot(LIGHT, item, light) >= 0; };
   for (uint32 light = 0; light < 6; light++) {
      EXPECT_TRUE(has(LIGHT_DIFFUSE, light)) << light;
      // A directional light has no place, so only lights 0 to 3 may refer to an eye-space
      // position. Cone parameters belong to the spots alone.
      EXPECT_EQ(has(LIGHT_EYEPOS, light), light < 4) << light;
      EXPECT_EQ(has(LIGHT_SPOT_PARAMS, light), light == 2 || light == 3) << light;
   }
   EXPECT_FALSE(has(LIGHT_DIFFUSE, 6));
}


/* Lighting off passes the colours on; missing ones are opaque white and transparent black. */
TEST_F(FFPProgramTest, UnlitColors)
{
   // Immediate lanes are handed out as constants are first needed. When only the first colour is
   // missing, lane x holds 1; when only the second is, the same IMM[0].xxxx holds 0. With both
   // missing they are x and y, as PositionOnlyDeclaration shows.
   struct Row {
      std::vector<uint32> elements;
      const char *color0, *color1;
   } rows[] = {
      { { Element(POSITION), Element(COLOR, 0), Element(COLOR, 1) }, "IN[1]", "IN[2]" },
      { { Element(POSITION), Element(COLOR, 1) }, "IMM[0].xxxx", "IN[1]" },
      { { Element(POSITION), Element(COLOR, 0) }, "IN[1]", "IMM[0].xxxx" },
   };
   for (const Row &row : rows) {
      key = {};
      for (uint32 i = 0; i < row.elements.size(); i++) {
         key.declElement[i] = row.elements[i];
      }
      key.ffpBits = uint32(row.elements.size());
      std::string body = Body();
      EXPECT_NE(body.find("MOV OUT[1], " + std::string(row.color0) + "\n"), std::string::npos)
         << body;
      EXPECT_NE(body.find("MOV OUT[2], " + std::string(row.color1) + "\n"), std::string::npos)
         << body;
   }
}



/* The statements after the colours (OUT[2]'s MOV) up to END. */
std::string
After(const std::string &body, const std::string &marker)
{
   // The marker only has to occur somewhere in the line. The result starts after that line's
   // newline, so the marked line itself is left out.
   size_t at = body.find(marker);
   EXPECT_NE(at, std::string::npos) << marker << "\n" << body;
   // If the marker was not found, at is npos, this search finds nothing either, and an empty
   // string is returned instead of reading out of range.
   at = body.find('\n', at);
   return at == std::string::npos ? std::string() : body.substr(at + 1);
}

// Sections() looks for the plain MOV into OUT[2], which an unlit program has. A lit one writes
// that output in saturated parts, so tests with lighting search the whole Body() or compare
// values.
class FFPSectionTest : public FFPProgramTest {
protected:
   /* What follows the unlit colours. */
   std::string Sections()
   {
      return After(Body(), "MOV OUT[2], ");
   }
};


TEST_F(FFPSectionTest, TextureCoordinateSources)
{
   /* The eye position (rows 4-7), then three components through rows 0-2 and row 3 added. */
#define EYE_TWO_WIDE                                                 \
   "MUL TEMP[1], IN[0].xxxx, CONSTSCRATCH[4]\n"                      \
   "MAD TEMP[1], IN[0].yyyy, CONSTSCRATCH[5], TEMP[1]\n"             \
   "MAD TEMP[1], IN[0].zzzz, CONSTSCRATCH[6], TEMP[1]\n"             \
   "MAD TEMP[0], IN[0].wwww, CONSTSCRATCH[7], TEMP[1]\n"             \
   "MUL TEMP[1].xy, TEMP[0].xxxx, CONSTSCRATCH[8]\n"                 \
   "MAD TEMP[1].xy, TEMP[0].yyyy, CONSTSCRATCH[9], TEMP[1]\n"        \
   "MAD TEMP[1].xy, TEMP[0].zzzz, CONSTSCRATCH[10], TEMP[1]\n"       \
   "ADD TEMP[1].xy, CONSTSCRATCH[11], TEMP[1]\n"
   // The stage's output is the first free one after the colours and does not depend on the stage
   // number: stages 0, 1 and 3 all write OUT[3] when they are alone. Constants are also given out
   // in order: 0-3 for clip space, then the eye transform if needed, then the texture matrix.
   struct Row {
      const char *what;
      // Bit n of either mask stands for stage n. A stage word without its mask bit must have no
      // effect, which the first row checks. The undeclared set reads (0, 0, 0, 1), because both
      // colours are missing and IMM[0] already holds 1 in x and 0 in y.
      uint8 stageMask, projected;
      std::vector<std::pair<uint32, uint32>> stages;   /* stage, coordinate word */
      std::vector<uint32> extra;                       /* beside POSITION */
      // In the projected rows the last computed component is copied on into w, the component a
      // projective lookup divides by: two wide, y goes to z and w. A float2 set is taken as (x, y,
      // 1), so its third matrix row is added without a multiplication.
      const char *sections;
   } rows[] = {
      { "no stage", 0, 0, { { 0, Stage(0) } }, { Element(TEXCOORD, 0, 2) }, "END\n" },
      { "undeclared set", 0x8, 0, { { 3, Stage(6) } }, {},
        "MOV OUT[3], IMM[0].yyyx\nEND\n" },
      { "declared set", 0x1, 0, { { 0, Stage(1) } }, { Element(TEXCOORD, 1, 2) },
        "MOV OUT[3], IN[1]\nEND\n" },
      { "eye position, two wide", 0x1, 0, { { 0, Stage(0, 2, 1) } }, {},
        EYE_TWO_WIDE
        "MOV OUT[3].xy, TEMP[1]\n"
        "END\n" },
      { "eye position, two wide, projected", 0x1, 0x1, { { 0, Stage(0, 2, 1) } }, {},
        EYE_TWO_WIDE
        "MOV TEMP[1].zw, TEMP[1].yyyy\n"
        "MOV OUT[3], TEMP[1]\n"
        "END\n" },
      { "float2 set, four wide, projected", 0x2, 0x2, { { 1, Stage(0, 4) } },
        { Element(TEXCOORD, 0, 2) },
        "MUL TEMP[0], IN[1].xxxx, CONSTSCRATCH[4]\n"
        "MAD TEMP[0], IN[1].yyyy, CONSTSCRATCH[5], TEMP[0]\n"
        "ADD TEMP[0], CONSTSCRATCH[6], TEMP[0]\n"
        "MOV OUT[3], TEMP[0]\n"
        "END\n" },
      { "projected without a transform", 0x1, 0x1, { { 0, Stage(0) } },
        { Element(TEXCOORD, 0, 2) }, "MOV OUT[3], IN[1]\nEND\n" },
   };
#undef EYE_TWO_WIDE
   for (const Row &row : rows) {
      key = {};
      Declare({ Element(POSITION) });
      for (uint32 i = 0; i < row.extra.size(); i++) {
         // Slot 0 keeps the position, so the extra elements follow it and become IN[1] and up.
         key.declElement[1 + i] = row.extra[i];
      }
      // A plain assignment sets the count to the position plus the extras. It drops the other
      // bits, which no row here needs.
      key.ffpBits = 1 + uint32(row.extra.size());
      key.texCoordStageMask = row.stageMask;
      key.projectedMask = row.projected;
      for (auto [stage, word] : row.stages) {
         key.stageTexCoord[stage] = word;
      }
      EXPECT_EQ(Sections(), row.sections) << row.what;
      if (row.stageMask == 0) {
         EXPECT_EQ(Text().find("DCL OUT[3]"), std::string::npos) << Text();
      }
   }
}


/* Two sphere-map stages share one computation; several stages may read one set. */
TEST_F(FFPSectionTest, SharedCoordinates)
{
   Declare({ Element(POSITION), Element(NORMAL), Element(TEXCOORD, 0, 2) });
   // All four stages are active, so their outputs are OUT[3] to OUT[6] in stage order.
   key.texCoordStageMask = 0xF;
   key.stageTexCoord[0] = Stage(0, 0, 4);
   key.stageTexCoord[1] = Stage(0, 0, 4);
   key.stageTexCoord[2] = Stage(0, 2);
   key.stageTexCoord[3] = Stage(0, 3);
   std::string sections = Sections();
   // A sphere map needs one reciprocal square root, so a second RSQ would mean that stage 1
   // computed the coordinates again.
   EXPECT_EQ(Count(sections, "RSQ"), 1u) << sections;
   size_t first = sections.find("MOV OUT[3], "), second = sections.find("MOV OUT[4], ");
   ASSERT_NE(first, std::string::npos);
   ASSERT_NE(second, std::string::npos);
   // "MOV OUT[3], " is 12 characters long, so the 8 characters after it are the source register.
   // Both stages have to copy from the same one.
   EXPECT_EQ(sections.substr(first + 12, 8), sections.substr(second + 12, 8)) << sections;
   // Texture matrices go by stage, so stages 2 and 3 have their own although they read one set.
   // The set has two components followed by 1, so row 2 is the last one needed and row 3 must not
   // be referred to.
   EXPECT_GE(program.Slot(MATRIX, MATRIX_TEXTURE0 + 2, 2), 0);
   EXPECT_GE(program.Slot(MATRIX, MATRIX_TEXTURE0 + 3, 2), 0);
   EXPECT_EQ(program.Slot(MATRIX, MATRIX_TEXTURE0 + 2, 3), -1);
}


/* A pre-transformed vertex copies its sets, whatever the mode and transform. */
TEST_F(FFPSectionTest, PreTransformedCoordinatesAreCopied)
{
   Declare({ Element(POSITIONT), Element(TEXCOORD, 2, 2) });
   key.texCoordStageMask = 0x3;
   // For an untransformed vertex these words ask for the eye position and a sphere map, each with
   // a matrix. Set 2 is IN[1], as it is the second element of the declaration.
   key.stageTexCoord[0] = Stage(2, 2, 1);
   key.stageTexCoord[1] = Stage(2, 4, 4);
   std::string sections = Sections();
   EXPECT_EQ(sections, "MOV OUT[3], IN[1]\nMOV OUT[4], IN[1]\nEND\n");
   EXPECT_EQ(Text().find("MATRIX"), std::string::npos);
}


TEST_F(FFPSectionTest, FogSources)
{
   // The per-pixel mode lives in the flags and the vertex mode in ffpBits, so a row can set either
   // one alone.
   const uint8 pixel = STATE_FFP_FOG_LINEAR << STATE_FFP_VS_PIXEL_FOG_SHIFT;
   const uint32 vertexFog = STATE_FFP_FOG_LINEAR << STATE_FFP_VERTEX_FOG_SHIFT;
   // The rows fix an order of choice. Without the enable flag there is no output, whatever the
   // modes. Without a mode the fog element comes first, then the second colour's alpha, then 0.
   // Vertex fog on a pre-transformed vertex passes over the fog element and takes that alpha, or
   // 0.
   struct Row {
      const char *what;
      uint8 flags;
      uint32 ffpBits;
      std::vector<uint32> elements;
      // Linear fog (end - |z|) / (end - start) is a single MAD with two prepared constants. With
      // start 1 and end 11 it is -0.1 * |z| + 1.1. The constants sit in slot 8, after four rows
      // each for the clip and eye transforms.
      const char *fog;   /* the FOG output's instruction, "" for none */
   } rows[] = {
      { "disabled", 0, vertexFog, { Element(POSITION), Element(FOG) }, "" },
      { "no modes, fog element", STATE_FFP_VS_FOG_ENABLE, 0,
        { Element(POSITION), Element(FOG), Element(COLOR, 1) }, "MOV_SAT OUT[3].x, IN[1].xxxx" },
      { "no modes, specular", STATE_FFP_VS_FOG_ENABLE, 0,
        { Element(POSITION), Element(COLOR, 1) }, "MOV OUT[3].x, IN[1].wwww" },
      { "no modes, nothing", STATE_FFP_VS_FOG_ENABLE, 0, { Element(POSITION) },
        "MOV OUT[3].x, IMM[0].yyyy" },
      { "per pixel", STATE_FFP_VS_FOG_ENABLE | pixel, 0, { Element(POSITION) },
        "MOV OUT[3].x, TEMP[0].zzzz" },
      { "per pixel, projective", STATE_FFP_VS_FOG_ENABLE | pixel | STATE_FFP_VS_FOG_PROJECTIVE,
        0, { Element(POSITION) }, "RCP OUT[3].x, TEMP[0].wwww" },
      { "per pixel, pre-transformed", STATE_FFP_VS_FOG_ENABLE | pixel, 0,
        { Element(POSITIONT) }, "MOV_SAT OUT[3].x, IN[0].zzzz" },
      { "per pixel, pre-transformed, projective",
        STATE_FFP_VS_FOG_ENABLE | pixel | STATE_FFP_VS_FOG_PROJECTIVE, 0,
        { Element(POSITIONT) }, "MOV_SAT OUT[3].x, IN[0].wwww" },
      { "vertex fog of |z|", STATE_FFP_VS_FOG_ENABLE, vertexFog, { Element(POSITION) },
        "MAD_SAT OUT[3].x, CONSTSCRATCH[8].xxxx, |TEMP[1].zzzz|, CONSTSCRATCH[8].yyyy" },
      { "vertex fog, pre-transformed", STATE_FFP_VS_FOG_ENABLE, vertexFog,
        { Element(POSITIONT), Element(FOG), Element(COLOR, 1) }, "MOV OUT[3].x, IN[2].wwww" },
      { "vertex fog, pre-transformed, no specular", STATE_FFP_VS_FOG_ENABLE, vertexFog,
        { Element(POSITIONT), Element(FOG) }, "MOV OUT[3].x, IMM[0].yyyy" },
   };
   for (const Row &row : rows) {
      key = {};
      key.flags = row.flags;
      key.ffpBits = row.ffpBits;
      for (uint32 i = 0; i < row.elements.size(); i++) {
         key.declElement[i] = row.elements[i];
      }
      key.ffpBits |= uint32(row.elements.size());
      std::string body = Body();
      std::string text = Text();
      // An empty string means no fog at all, so neither a declaration nor a write of OUT[3] may
      // appear.
      if (*row.fog == '\0') {
         EXPECT_EQ(text.find("DCL OUT[3]"), std::string::npos) << row.what << "\n" << text;
         EXPECT_EQ(body.find("OUT[3]"), std::string::npos) << row.what << "\n" << body;
         continue;
      }
      EXPECT_NE(text.find("DCL OUT[3], FOG"), std::string::npos) << row.what << "\n" << text;
      EXPECT_NE(body.find(std::string(row.fog) + "\n"), std::string::npos) << row.what << "\n" << body;
      // Exactly one write rules out that two sources are both emitted and the later one wins.
      EXPECT_EQ(Count(body, "OUT[3]"), 1u) << row.what << "\n" << body;
   }
}


TEST_F(FFPSectionTest, PointSizeSources)
{
   /* A PSIZE element alone is clamped, not scaled. */
   Declare({ Element(POSITION), Element(PSIZE) });
   // MAX with the lower limit in x comes before MIN with the upper limit in y, so the upper limit
   // wins if the two cross. Slot 4 is the first constant after the four clip rows.
   EXPECT_EQ(Sections(), "MAX TEMP[0].x, IN[1], CONSTSCRATCH[4].xxxx\n"
                         "MIN OUT[3], TEMP[0].xxxx, CONSTSCRATCH[4].yyyy\n"
                         "END\n");
   EXPECT_NE(Text().find("DCL OUT[3], PSIZE"), std::string::npos) << Text();

   /* Scaling needs a position in eye space: a pre-transformed vertex clamps the state's size. */
   key = {};
   // The declaration is rebuilt after the reset, and the scale bit is added afterwards so that it
   // joins the count.
   Declare({ Element(POSITIONT) });
   key.ffpBits |= STATE_FFP_POINT_SCALE;
   std::string sections = Sections();
   EXPECT_EQ(Opcodes(sections), "MAX MIN END") << sections;
   // The size comes from the state's derived value, while the scale factors must not be referred
   // to at all, since no distance is computed.
   EXPECT_EQ(program.Slot(DERIVED, DERIVED_POINT_SIZE), 2);
   EXPECT_EQ(program.Slot(DERIVED, DERIVED_POINT_SCALE), -1);
}


/*
 * Lighting releases the eye position; vertex fog computes it again and the
 * point size reuses it: the eye-space transform appears twice in all.
 */
TEST_F(FFPSectionTest, EyePositionAfterLighting)
{
   Declare({ Element(POSITION), Element(NORMAL) });
   // The local viewer makes lighting need the eye position, and fog and point scaling need it
   // again later. With a total of 1, the light counts below leave just one point light.
   key.ffpBits |= STATE_FFP_LIGHTING | STATE_FFP_LOCAL_VIEWER | STATE_FFP_POINT_SCALE |
                  1u << STATE_FFP_LIGHT_COUNT_SHIFT | STATE_FFP_FOG_LINEAR << STATE_FFP_VERTEX_FOG_SHIFT;
   key.lightTypeCounts = 0x11;
   key.flags = STATE_FFP_VS_FOG_ENABLE;
   std::string body = Body();
   int wv = program.Slot(MATRIX, MATRIX_WV, 3);
   // Must hold before the slot goes into the search string: with -1 the count below would only say
   // that nothing matched.
   ASSERT_GE(wv, 0);
   // The w step with row 3 of the world-view matrix occurs once in each eye-space transform, so
   // counting it counts the transforms.
   EXPECT_EQ(Count(body, "IN[0].wwww, CONSTSCRATCH[" + std::to_string(wv) + "]"), 2u) << body;
   EXPECT_EQ(Count(body, "IN[0].wwww"), 3u) << body;   /* and once into clip space */
}


/* The plain float model of one unlit-normal vertex. */
Floats
Times(const Floats &p, const float m[16])
{
   Floats out{};
   for (int j = 0; j < 4; j++) {
      // Row-major with row vectors: component i of p scales row i, and the translation in row 3
      // counts only as far as p[3] is not 0.
      out[j] = p[0] * m[j] + p[1] * m[4 + j] + p[2] * m[8 + j] + p[3] * m[12 + j];
   }
   return out;
}


/*
 * A lit, fogged, textured, point-scaled vertex by value: clip position,
 * colours, the linear fog factor of |z| in eye space, a two-wide
 * projected texture transform and the distance-scaled, clamped size.
 */
TEST_F(FFPSectionTest, VertexByValue)
{
   Declare({ Element(POSITION), Element(COLOR, 0), Element(TEXCOORD, 0, 2) });
   // Lighting is on with a light count of 0 and no normal, so only ambient and emissive form the
   // colour. The diffuse source bit shows in the alpha alone.
   key.ffpBits |= STATE_FFP_LIGHTING | STATE_FFP_POINT_SCALE |
                  STATE_FFP_FOG_LINEAR << STATE_FFP_VERTEX_FOG_SHIFT |
                  1u << STATE_FFP_DIFFUSE_SOURCE_SHIFT;
   key.flags = STATE_FFP_VS_FOG_ENABLE;
   key.texCoordStageMask = 0x2;
   key.projectedMask = 0x2;
   key.stageTexCoord[1] = Stage(0, 2);

   LegacyContextState &st = eval.state;
   // The test position goes to (0.8, -1.4, 2.5) in the world and to (1.4, 0.8, 5.5) in eye space,
   // since the view swaps x and y with a sign and adds 3 to z.
   const float world[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, -1, 2, 1 };
   const float view[16] = { 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3, 1 };
   const float proj[16] = { 1.5f, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1.01f, 1, 0, 0, -0.1f, 0 };
   const float tex[16] = { 2, 0, 0, 0, 0, 3, 0, 0, 0.5f, 0.25f, 0, 0, 0.1f, 0.2f, 0, 0 };
   memcpy(st.matrices[SVGA3D_TRANSFORM_WORLD], world, sizeof world);
   memcpy(st.matrices[SVGA3D_TRANSFORM_VIEW], view, sizeof view);
   memcpy(st.matrices[SVGA3D_TRANSFORM_PROJECTION], proj, sizeof proj);
   memcpy(st.matrices[SVGA3D_TRANSFORM_TEXTURE0 + 1], tex, sizeof tex);
   float material[4][4] = { { 0.5f, 0.5f, 0.5f, 0.5f }, { 0.4f, 0.6f, 0.8f, 1 },
                            { 1, 1, 1, 0.75f }, { 0.1f, 0.2f, 0.3f, 1 } };
   memcpy(st.material, material, sizeof material);
   st.renderStates[SVGA3D_RS_AMBIENT] = 0xFF808080;
   st.viewport = { 0, 0, 640, 480 };
   eval.SetFloat(SVGA3D_RS_FOGSTART, 1.0f);
   eval.SetFloat(SVGA3D_RS_FOGEND, 11.0f);
   eval.SetFloat(SVGA3D_RS_POINTSIZE, 4.0f);
   eval.SetFloat(SVGA3D_RS_POINTSCALE_A, 1.0f);
   eval.SetFloat(SVGA3D_RS_POINTSCALE_B, 0.5f);
   eval.SetFloat(SVGA3D_RS_POINTSCALE_C, 0.25f);

   const Floats position = { 0.3f, -0.4f, 0.5f, 1.0f }, diffuse = { 0.8f, 0.6f, 0.4f, 0.9f },
                coord = { 0.25f, 0.75f, 0, 1 };
   // The expected values go step by step from world to view to projection, while the program uses
   // combined matrices. The results can therefore differ by rounding, hence the tolerances below.
   Floats eye = Times(Times(position, world), view), clip = Times(eye, proj);
   float d = std::sqrt(eye[0] * eye[0] + eye[1] * eye[1] + eye[2] * eye[2]);
   /* The set's two components followed by 1: rows 0 and 1, plus row 2. */
   Floats t = Times({ coord[0], coord[1], 1, 0 }, tex);

   // The distance is about 5.73 and the unclamped size about 552, so the rows end at 64, 3 and
   // 300.
   struct Row {
      float minSize, maxSize;
   } rows[] = { { 0, 64 }, { 0, 3 }, { 200, 300 } };
   // Generated once for all rows: the size limits are constants taken from the state, so only the
   // loading has to be repeated.
   Body();
   for (const Row &row : rows) {
      eval.SetFloat(SVGA3D_RS_POINTSIZEMIN, row.minSize);
      eval.SetFloat(SVGA3D_RS_POINTSIZEMAX, row.maxSize);
      Machine m = eval.Load(program);
      m.SetFloats(ZARN_FILE_IN, 0, position);
      m.SetFloats(ZARN_FILE_IN, 1, diffuse);
      m.SetFloats(ZARN_FILE_IN, 2, coord);
      ASSERT_TRUE(m.Run()) << m.Error() << "\n" << Text();

      Floats got = m.GetFloats(ZARN_FILE_OUT, 0);
      for (int c = 0; c < 4; c++) {
         EXPECT_NEAR(got[c], clip[c], 1e-5f) << "position " << c;
      }
      Floats color0 = m.GetFloats(ZARN_FILE_OUT, 1);
      for (int c = 0; c < 3; c++) {
         float want = std::clamp(material[1][c] * 128.0f / 255 + material[3][c], 0.0f, 1.0f);
         EXPECT_NEAR(color0[c], want, 1e-5f) << "diffuse " << c;
      }
      EXPECT_EQ(color0[3], diffuse[3]);   /* the diffuse source is the vertex colour */
      EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 2), (Floats{ 0, 0, 0, 0.75f }));

      // The eye depth is 5.5, so the factor is (11 - 5.5) / 10 = 0.55, well inside the clamp.
      float fog = std::clamp((11.0f - std::fabs(eye[2])) / 10.0f, 0.0f, 1.0f);
      EXPECT_NEAR(m.GetFloats(ZARN_FILE_OUT, 3)[0], fog, 1e-5f);

      // The state's size is multiplied by the viewport height, 480, before the division by the
      // distance term.
      float scaled = 4.0f * 480.0f / std::sqrt(1.0f + 0.5f * d + 0.25f * d * d);
      float size = std::clamp(scaled, row.minSize, row.maxSize);
      Floats psize = m.GetFloats(ZARN_FILE_OUT, 4);
      for (int c = 0; c < 4; c++) {
         // The tolerance grows with the size, because the sizes run from 3 to 300. All four lanes
         // must carry the value.
         EXPECT_NEAR(psize[c], size, 1e-4f * size) << "size " << c << " max " << row.maxSize;
      }

      Floats uv = m.GetFloats(ZARN_FILE_OUT, 5);
      // Two wide and projected: v is repeated in z and w, so the coordinate is (1, 2.5, 2.5, 2.5).
      Floats want = { t[0], t[1], t[1], t[1] };
      for (int c = 0; c < 4; c++) {
         EXPECT_NEAR(uv[c], want[c], 1e-5f) << "coordinate " << c;
      }
   }
}


/*
 * Every key of the table generates a program; the largest key stays
 * within the builder's inputs and state references.
 */
TEST_F(FFPProgramTest, TableKeysStayWithinTheLimits)
{
   for (const Case &c : Cases()) {
      key = c.key;
      std::string body = Body();
      // The reverse search starts before the final newline and so finds the end of the line before
      // the last. If there is just one line it gives npos, and adding 1 wraps to 0, the whole
      // body.
      EXPECT_EQ(body.substr(body.rfind('\n', body.size() - 2) + 1), "END\n") << c.name;
      EXPECT_LE(program.refs.count, uint32(STATE_REF_MAX_ENTRIES)) << c.name;
      EXPECT_LE(Count(Text(), "DCL IN["), 32u) << c.name;
      // The highest index of each kind is looked up, which only a key with all lights, stages and
      // planes in use can satisfy.
      if (c.name == "Largest") {
         /* Every section is there: eight lights, eight coordinates, six distances. */
         EXPECT_GE(program.Slot(LIGHT, LIGHT_DIFFUSE, 7), 0);
         EXPECT_GE(program.Slot(MATRIX, MATRIX_TEXTURE7, 0), 0);
         EXPECT_GE(program.Slot(DERIVED, DERIVED_UCP_0 + 5), 0);
         EXPECT_NE(Text().find("PSIZE"), std::string::npos);
      }
   }
}

} // namespace
