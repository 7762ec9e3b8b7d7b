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

#include <cmath>

#include "postProcessTestUtil.h"
#include "stateFFPTransVSTestUtil.h"

namespace {

using zarnInterp::Floats;
using zarnInterp::Machine;

enum : uint32 {
   POSITION = 0, BLENDWEIGHT = 1, NORMAL = 3, PSIZE = 4, TEXCOORD = 5, TANGENT = 6,
   POSITIONT = 9, COLOR = 10, FOG = 11, UNNAMED = 14,
};

/* A declaration word of the key: usage, index and, for coordinates, components. */
uint32
Element(uint32 usage, uint32 index = 0, uint32 components = 0)
{
   return usage << 8 | index << 16 | components;
}

class FFPProgramTest : public ShaderTransTest {
protected:
   StateFFPVSKey key{};
   EvaluatedState eval;
   FinishedProgram program;

   uint32 ProgramType() const override { return ZARN_PROGRAM_VERTEX; }

   void Declare(std::initializer_list<uint32> elements)
   {
      uint32 n = 0;
      for (uint32 e : elements) {
         key.declElement[n++] = e;
      }
      key.ffpBits = (key.ffpBits & ~STATE_FFP_DECL_COUNT_MASK) | n;
   }

   void SetClipPlanes(uint32 mask) { key.clipFlags = uint8(mask << STATE_FFP_CLIP_PLANE_SHIFT); }

   bool Generate()
   {
      Fresh();
      return StateFFPTransVS_Translate(b, &key, &key);
   }

   /* Generates, which must succeed, and finishes the program. */
   std::string Body()
   {
      EXPECT_TRUE(Generate());
      program.Take(&b);
      return Statements(program.words);
   }

   std::string Text() const { return ProgramText(program.words); }

   Machine Run()
   {
      Body();
      return eval.Load(program);
   }
};


TEST_F(FFPProgramTest, PositionOnlyDeclaration)
{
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
   struct Row {
      const char *what;
      std::vector<uint32> elements;
      uint32 ffpBits;
      bool ok;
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
      key = {};
      key.ffpBits = row.ffpBits;
      for (uint32 i = 0; i < row.elements.size(); i++) {
         key.declElement[i] = row.elements[i];
      }
      key.ffpBits |= uint32(row.elements.size());
      EXPECT_EQ(Generate(), row.ok) << row.what;
      if (!row.ok) {
         EXPECT_EQ(ZarnEmit_GetOutputCount(b), row.outputs) << row.what;
      }
   }
}


TEST_F(FFPProgramTest, UnusedElementsPassThrough)
{
   Declare({ Element(POSITION), Element(COLOR, 2), Element(TEXCOORD, 9, 2), Element(NORMAL),
             Element(NORMAL, 1), Element(TANGENT), Element(UNNAMED, 3) });
   std::string body = Body();
   std::string text = Text();
   for (const char *line : { "MOV OUT[3], IN[1]\n", "MOV OUT[4], IN[2]\n", "MOV OUT[5], IN[4]\n",
                             "MOV OUT[6], IN[5]\n" }) {
      EXPECT_NE(body.find(line), std::string::npos) << line << body;
   }
   for (const char *decl : { "DCL OUT[3], COLOR[2]", "DCL OUT[4], GENERIC[9]",
                             "DCL OUT[5], NORMAL[1]", "DCL OUT[6], TANGENT" }) {
      EXPECT_NE(text.find(decl), std::string::npos) << decl << "\n" << text;
   }
   /* The first normal is an input of the generator; the unnamed usage is nothing. */
   EXPECT_EQ(body.find("IN[3]"), std::string::npos) << body;
   EXPECT_EQ(text.find("IN[6]"), std::string::npos) << text;
   EXPECT_EQ(Count(text, "DCL OUT"), 7u) << text;
}


/* The centre of an 800 x 600 viewport with 1/w = 0.5 lands at (0, 0) in clip space, times w. */
TEST_F(FFPProgramTest, PreTransformedPosition)
{
   Declare({ Element(POSITIONT), Element(COLOR, 0) });
   key.ffpBits |= STATE_FFP_LIGHTING;
   key.texCoordStageMask = 0;
   eval.state.viewport = { 0, 0, 800, 600 };
   Machine m = Run();
   EXPECT_EQ(Statements(program.words).find("MATRIX"), std::string::npos);
   std::string body = Statements(program.words);
   EXPECT_EQ(Opcodes(body), "RCP MAD MUL MUL MOV MOV MOV END") << body;
   struct Row {
      Floats screen, clip;
   } rows[] = {
      { { 400, 300, 0.25f, 1 }, { 0, 0, 0.25f, 1 } },
      { { 400, 300, 0.25f, 0.5f }, { 0, 0, 0.5f, 2 } },
      { { 0, 0, 0.5f, 1 }, { -1, 1, 0.5f, 1 } },
      { { 800, 600, 0.5f, 0.25f }, { 4, -4, 2, 4 } },
   };
   for (const Row &row : rows) {
      Machine run = eval.Load(program);
      run.SetFloats(ZARN_FILE_IN, 0, row.screen);
      run.SetFloats(ZARN_FILE_IN, 1, { 0.2f, 0.4f, 0.6f, 0.8f });
      ASSERT_TRUE(run.Run()) << run.Error();
      EXPECT_EQ(run.GetFloats(ZARN_FILE_OUT, 0), row.clip);
      /* Lighting is not applied to a pre-transformed vertex. */
      EXPECT_EQ(run.GetFloats(ZARN_FILE_OUT, 1), (Floats{ 0.2f, 0.4f, 0.6f, 0.8f }));
      EXPECT_EQ(run.GetFloats(ZARN_FILE_OUT, 2), (Floats{ 0, 0, 0, 0 }));
   }
}


TEST_F(FFPProgramTest, ClipPlanesReadThePositionTemporary)
{
   Declare({ Element(POSITION) });
   SetClipPlanes(0x5);
   std::string body = Body();
   std::string text = Text();
   /* The position temporary is TEMP[0]; TEMP[1] caches the clip position. */
   EXPECT_NE(body.find("MAD TEMP[1], IN[0].wwww, CONSTSCRATCH[3], TEMP[2]\n"
                       "MOV TEMP[0], TEMP[1]\n"
                       "MOV OUT[0], TEMP[0]\n"), std::string::npos) << body;
   EXPECT_NE(text.find("DCL OUT[0], POSITION"), std::string::npos) << text;
   EXPECT_EQ(Count(body, "DP4"), 2u) << body;
   EXPECT_EQ(Count(body, "DP4 TEMP[2].x, TEMP[0], CONSTSCRATCH"), 2u) << body;
   EXPECT_NE(program.Slot(DERIVED, DERIVED_UCP_0 + 2), -1);
}


/* Without a normal no light is emitted: ambient x material ambient + emissive. */
TEST_F(FFPProgramTest, LitWithoutNormal)
{
   Declare({ Element(POSITION) });
   key.ffpBits |= STATE_FFP_LIGHTING | 2u << STATE_FFP_LIGHT_COUNT_SHIFT;
   key.lightTypeCounts = 0x11;
   eval.state.renderStates[SVGA3D_RS_AMBIENT] = 0xFF804000;   /* a, r, g, b */
   float material[4][4] = { { 0.5f, 0.5f, 0.5f, 0.25f }, { 0.5f, 1, 0.5f, 1 },
                            { 1, 1, 1, 0.75f }, { 0.1f, 0.2f, 0.9f, 1 } };
   memcpy(eval.state.material, material, sizeof material);
   Machine m = Run();
   for (const Ref &r : Program{ program.words, program.refs, "", "" }.References()) {
      EXPECT_NE(r[0], uint32(LIGHT)) << Text();
   }
   std::string body = Statements(program.words);
   EXPECT_NE(body.find("ADD_SAT OUT[1].xyz"), std::string::npos) << body;
   EXPECT_NE(body.find("MOV_SAT OUT[1].w"), std::string::npos) << body;
   EXPECT_NE(body.find("MUL_SAT OUT[2].xyz"), std::string::npos) << body;
   EXPECT_NE(body.find("MOV_SAT OUT[2].w"), std::string::npos) << body;
   m.SetFloats(ZARN_FILE_IN, 0, { 1, 2, 3, 1 });
   ASSERT_TRUE(m.Run()) << m.Error();
   Floats diffuse = m.GetFloats(ZARN_FILE_OUT, 1);
   float want[3] = { 0.5f * 128 / 255 + 0.1f, 1.0f * 64 / 255 + 0.2f, 0.9f };
   for (int c = 0; c < 3; c++) {
      EXPECT_NEAR(diffuse[c], want[c], 1e-5f) << c;
   }
   EXPECT_EQ(diffuse[3], 0.25f);
   EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 2), (Floats{ 0, 0, 0, 0.75f }));
}


/* Point, then two-cone spot, then directional lights, numbered on. */
TEST_F(FFPProgramTest, LightsAreNumberedAcrossTypes)
{
   Declare({ Element(POSITION), Element(NORMAL) });
   key.ffpBits |= STATE_FFP_LIGHTING | 6u << STATE_FFP_LIGHT_COUNT_SHIFT;
   key.lightTypeCounts = 2 | 4 << 4;
   Body();
   auto has = [this](uint32 item, uint32 light) { return program.Slot(LIGHT, item, light) >= 0; };
   for (uint32 light = 0; light < 6; light++) {
      EXPECT_TRUE(has(LIGHT_DIFFUSE, light)) << light;
      EXPECT_EQ(has(LIGHT_EYEPOS, light), light < 4) << light;
      EXPECT_EQ(has(LIGHT_SPOT_PARAMS, light), light == 2 || light == 3) << light;
   }
   EXPECT_FALSE(has(LIGHT_DIFFUSE, 6));
}


/* Lighting off passes the colours on; missing ones are opaque white and transparent black. */
TEST_F(FFPProgramTest, UnlitColors)
{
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

} // namespace
