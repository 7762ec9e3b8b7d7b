/*
 * The resource helpers of the GLSL generator's link step that depend on
 * the bound views and the context: sample positions, size queries,
 * texture format conversions, buffer-view offsets and bindless samplers.
 * Each row is assembled between a vertex and a pixel stage, compiled and
 * linked, and the pixel stage's text searched.
 */

#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "glShaderLinkTest.h"
#include "ulvo.h"

namespace {

// Register 1 goes out as GENERIC[0], the one input that the rows' pixel programs read, so no row
// needs a vertex program of its own.
constexpr const char *kVS = "VERT\nDCL IN[0]\nDCL IN[1]\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
                            "0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[1]\n2: END\n";

// The compilers that a row goes through, handed on to Pipeline: none for kText, Mesa alone for
// kMesa, the reference compiler and Mesa for kBoth.
enum Check : uint8 { kText, kMesa, kBoth };

// One case: a pixel program, the state to change before it is assembled, and the texts that the
// assembled pixel stage must and must not contain.
struct HelperRow {
   // Has to stay distinct once its spaces have become underscores, because it names the test and
   // googletest refuses duplicate names.
   const char *name;
   const char *ps;
   // May be empty. It receives the link record, whose masks have one bit for each resource slot:
   // ~0x8 in boundTextures leaves slot 3 unbound, so its size query becomes ivec4(0), and 0x4 in
   // offsetBuffers gives an offset uniform to slot 2 alone. Rows that need other limits or
   // extensions write to the globals directly.
   std::function<void(GLShaderZarnLinkRecord &)> setup;
   std::vector<std::string> present;
   // Used where the lack of a text is the point: with offsetBuffers at 0x4, tbd_p2 must appear and
   // tbd_p3 must not.
   std::vector<std::string> absent = {};
   uint8 check = kBoth;
};

// Samples a 2D view and a 2D array view and adds the two, so one text shows two conversions or two
// kinds of sampler declaration. The signed conversion its rows expect maps an unsigned reading
// back: for 8 bits, 127/255 is below 0.5 and scales to 1.0, 255/255 gives 255/127 - 256/127 =
// -1/127, and 128/255 gives -128/127, which max() raises to -1.0.
const std::string kSampling =
   "FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nDCL TEMP[0..1]\nDCL SAMP[0..1]\n"
   "DCL RES[0], 2D, FLOAT\nDCL RES[1], 2DARRAY, FLOAT\n"
   "0: SAMPLE TEMP[0], IN[0], RES[0], SAMP[0]\n1: SAMPLE TEMP[1], IN[0], RES[1], SAMP[1]\n"
   "2: ADD OUT[0], TEMP[0], TEMP[1]\n3: END\n";

// Built on the first call and kept, so references into it stay valid, and an index means the same
// row in the test body, the range and the name generator.
const std::vector<HelperRow> &
Rows()
{
   // In the constant buffer row, an index known only at run time needs one array over the buffers.
   // It has 3 elements because the highest slot is 2, and 4 vectors in each because CB[0] is the
   // longest. The undeclared slot 1 and the tail of the two-vector CB[2] are filled with vec4(0),
   // so pc[2][3] reads as zero.
   static const std::vector<HelperRow> rows = {
      { "sample positions",
        "FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nDCL TEMP[0..1]\n"
        "DCL RES[0], 2DMS, FLOAT\n0: F2I TEMP[0], IN[0]\n1: SAMPLE_POS TEMP[1], RES[0], TEMP[0].x\n"
        "2: SAMPLE_INFO TEMP[0], RES[0]\n3: ADD OUT[0], TEMP[0], TEMP[1]\n4: END\n",
        nullptr,
        { "const ivec2 sample_pos[32] = ivec2[32](\n",
          "vec4 SAMPLE_POS(uint numSamples, bool pattern, int sampleIndex) {\n",
          "uniform uint num1Samples0;\n", "uniform bool samplePattern1_0;\n" } },
      { "size queries",
        "FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nDCL TEMP[0..2]\n"
        "DCL RES[0], 2D, FLOAT\nDCL RES[1], BUFFER, FLOAT\nDCL RES[2], 3D, FLOAT\nDCL RES[3], 1D, FLOAT\n"
        "0: F2I TEMP[0], IN[0]\n1: RESINFO TEMP[1], TEMP[0], RES[0]\n"
        "2: RESINFO TEMP[2], TEMP[0], RES[2]\n3: ADD TEMP[1], TEMP[1], TEMP[2]\n"
        "4: RESINFO TEMP[2], TEMP[0], RES[3]\n5: ADD TEMP[1], TEMP[1], TEMP[2]\n"
        "6: BUFINFO TEMP[2], RES[1]\n7: ADD OUT[0], TEMP[1], TEMP[2]\n8: END\n",
        [](auto &l) { l.boundTextures[0] = ~0x8ull; },
        { "#define QuerySamplerInfo0(LEVEL) ivec4(textureSize(S0, LEVEL), 0, textureQueryLevels(S0))\n",
          "#define QuerySamplerInfo1(LEVEL) ivec4(textureSize(S1), 0, 0, 0)\n",
          "#define QuerySamplerInfo2(LEVEL) ivec4(textureSize(S2, LEVEL), textureQueryLevels(S2))\n",
          "#define QuerySamplerInfo3(LEVEL) ivec4(0)\n" },
        {}, kMesa },
      { "buffer view offset",
        "FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nDCL TEMP[0]\n"
        "DCL RES[2], BUFFER, FLOAT\nDCL RES[3], BUFFER, FLOAT\n0: F2I TEMP[0], IN[0]\n"
        "1: LOAD TEMP[0], TEMP[0], RES[2]\n2: LOAD OUT[0], TEMP[0], RES[3]\n3: END\n",
        [](auto &l) { l.offsetBuffers[0] = 0x4; },
        { "uniform int tbd_p2;\n", "vec4 v = texelFetch(S2, p+tbd_p2);\n",
          "vec4 v = texelFetch(S3, p);\n" },
        { "tbd_p3" } },
      { "signed normalised in unsigned data",
        kSampling.c_str(),
        [](auto &l) { l.textureConversions[0] = 12; l.textureConversions[1] = 13; },
        { "v=max(mix(v*(65535.0/32767.0), v*(65535.0/32767.0)-(65536.0/32767.0), "
          "vec4(greaterThanEqual(v, vec4(0.5)))), vec4(-1.0));\n",
          "v=max(mix(v*(255.0/127.0), v*(255.0/127.0)-(256.0/127.0), "
          "vec4(greaterThanEqual(v, vec4(0.5)))), vec4(-1.0));\n" } },
      { "packed words", kSampling.c_str(),
        [](auto &l) { l.textureConversions[0] = 14; l.textureConversions[1] = 15; },
        { "float(w >> 30) / 3.0);\n", "float unpackSmallFloat(uint bits, uint mbits) {\n",
          "unpackSmallFloat(w >> 22, 5u), 1.0);\n" } },
      { "packed unsigned words", kSampling.c_str(),
        [](auto &l) { l.textureConversions[0] = 17; l.textureConversions[1] = 15; },
        { "v=uintBitsToFloat(uvec4(w & 1023u, (w >> 10) & 1023u, (w >> 20) & 1023u, w >> 30));\n" } },
      { "beyond the texture units", kSampling.c_str(),
        [](auto &) {
           // One fragment unit is enough for S0 but not for S1, which therefore has to be declared
           // as a bindless sampler.
           glManager.textureUnits[GLMANAGER_UNITS_FRAGMENT] = 1;
           // Switched on whatever the context offers, which is why this row stays with kText. The
           // last row sets the same limit without this flag and expects S1 as an ordinary sampler.
           ulvoExt_GL_ARB_bindless_texture.supported = 1;
        },
        { "uniform sampler2D S0;\n", "layout(bindless_sampler) uniform sampler2DArray S1;\n" },
        {}, kText },
      { "dynamically indexed constant buffers",
        "FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nDCL TEMP[0]\n"
        "DCL CB[0][0..3]\nDCL CB[2][0..1]\n0: F2I TEMP[0], IN[0]\n1: MOV OUT[0], CB[TEMP[0].x][1]\n"
        "2: END\n",
        nullptr,
        { "layout (std140) uniform ps_cb_2 { vec4 pc_2[2]; };\n",
          "vec4 pc[3][4] = vec4[3][4](pc_0, vec4[4](vec4(0), vec4(0), vec4(0), vec4(0)), "
          "vec4[4](pc_2[0], pc_2[1], vec4(0), vec4(0)));\n" },
        {}, kMesa },
      { "texture units without bindless", kSampling.c_str(),
        [](auto &) { glManager.textureUnits[GLMANAGER_UNITS_FRAGMENT] = 1; },
        { "uniform sampler2DArray S1;\n" }, { "bindless_sampler" } },
   };
   return rows;
}


class HelperTextTest : public ShaderLinkTest, public testing::WithParamInterface<size_t> {
protected:
   // The extension flag as the context reported it. It is a global that a row may overwrite, so
   // without the saved value that row would change the tests after it.
   uint8 bindless = 0;
   void SetUp() override
   {
      // The base fixture goes first, so that the value saved below includes whatever its set-up
      // does to the flag.
      ShaderLinkTest::SetUp();
      bindless = ulvoExt_GL_ARB_bindless_texture.supported;
   }
   void TearDown() override
   {
      // Put back before the base fixture is torn down, in the reverse order of SetUp.
      ulvoExt_GL_ARB_bindless_texture.supported = bindless;
      ShaderLinkTest::TearDown();
   }
};


TEST_P(HelperTextTest, Row)
{
   const HelperRow &row = Rows()[GetParam()];
   SCOPED_TRACE(row.name);
   // A row with nullptr holds an empty std::function, and calling that would throw.
   if (row.setup) {
      // Has to come before Pipeline, since the texts searched depend on the link record and the
      // manager's limits.
      row.setup(link);
   }
   Shader vs(Parse(kVS));
   Shader ps(Parse(row.ps));
   std::vector<Stage> stages = Pipeline(vs, nullptr, ps, row.check);
   // With no geometry program the stages are vertex and pixel, so index 1 is the pixel stage.
   const std::string &text = stages[1].assembled;
   for (const std::string &p : row.present) {
      // A missing text does not end the test, so one run reports what is missing from the row,
      // along with the full stage.
      EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
   }
   for (const std::string &a : row.absent) {
      EXPECT_EQ(text.find(a), std::string::npos) << a << "\n" << text;
   }
}

// The parameter is a row index from 0 up to, but not including, the number of rows, so a new row
// becomes a test without further changes.
INSTANTIATE_TEST_SUITE_P(Rows, HelperTextTest, testing::Range(size_t(0), Rows().size()),
                         [](const testing::TestParamInfo<size_t> &info) {
                            std::string n = Rows()[info.param].name;
                            for (char &c : n) {
                               // googletest accepts letters, digits and underscores here, so "size
                               // queries" becomes size_queries. The cast keeps a negative char
                               // away from isalnum, whose behaviour would be undefined.
                               c = isalnum(uint8(c)) ? c : '_';
                            }
                            return n;
                         });


/* Stream output of the position takes it before the coordinate adjustment. */
TEST_F(ShaderLinkTest, StreamOutputCapturesThePosition)
{
   Shader vs(Parse(kVS));
   Shader ps(Parse("FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\n"
                   "0: MOV OUT[0], IN[0]\n1: END\n"));
   // A mask of streams: 1 captures the position of stream 0, and 2 in the next test that of stream
   // 1.
   key.streamOutPosition = 1;
   // Gives the adjustment function a line that changes the position. Without such a line the order
   // of capture and change could not be seen.
   key.halfPixel = 1;
   std::string text = Pipeline(vs, nullptr, ps)[0].assembled;
   // Searched as one run of text, so it also proves that the capture stands before the line that
   // moves position.xy.
   EXPECT_NE(text.find("out vec4 streamoutPosition_s0;\nuniform vec2 PixelCenterAdjustment;\n"
                       "vec4 xform_adjust_coordinate_system(vec4 position) {\n"
                       "streamoutPosition_s0 = position;\n"
                       "position.xy += position.w * PixelCenterAdjustment.xy;\n"),
             std::string::npos) << text;
}


/*
 * A position on a stream other than the rasterised one goes through
 * tempPos to the stream output's capture, leaving gl_Position and the
 * clip distances to stream 0.
 */
TEST_F(ShaderLinkTest, PositionOnASecondStream)
{
   Shader vs(Parse(kVS));
   // Emits one vertex to each of two streams. Both outputs of stream 1 start as generics and are
   // relabelled below.
   Shader gs(Parse("GEOM\nDCL IN[][1][0], POSITION\nPROPERTY GS_INPUT_PRIMITIVE POINT\n"
                   "PROPERTY GS_MAX_OUTPUT_VERTICES 2\nPROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\n"
                   "DCL OUT[0], POSITION\nPROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_1\n"
                   "DCL OUT[1], GENERIC[0]\nDCL OUT[2], GENERIC[1]\n0: MOV OUT[0], IN[0][0]\n"
                   "1: EMIT_STREAM STREAM[0]\n2: MOV OUT[1], IN[0][0]\n3: MOV OUT[2], IN[0][0]\n"
                   "4: EMIT_STREAM STREAM[1]\n5: END\n"));
   Shader ps(Parse("FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {1, 0, 0, 1}\n0: MOV OUT[0], IMM[0]\n1: END\n"));
   /* The second stream's outputs: a generic and a position. */
   GLShaderZarnSlot *out = gs.rec.info.outputs;
   // Bit 6 of the semantic marks an output of stream 1. The records are patched after translation
   // and before Pipeline reads them.
   out[1].semantic |= 1u << 6;
   // The shift binds before the or, so this is the position semantic with the stream bit added.
   out[2].semantic = uint8(ZARN_SEMANTIC_POSITION | 1u << 6);
   // The output was GENERIC[1]; as a position it takes index 0.
   out[2].semanticIndex = 0;
   key.streamOutPosition = 2;
   // Makes stream 0 write clip distances. The text expected for stream 1 runs unbroken from
   // tempPos to its EmitStreamVertex, which leaves no room for them there.
   key.clipPlanes = 1;
   std::string text = Pipeline(vs, &gs, ps)[1].assembled;
   for (const char *p : { "vec4 tempPos;\n", "layout (stream = 1) out vec4 streamoutPosition_s1;\n",
                          "gl_ClipDistance[5] = dot(planeEquations[5],gl_Position);\\\n"
                          "gl_Position = xform_adjust_coordinate_system(gl_Position);\\\n"
                          "EmitStreamVertex(0);\n",
                          "tempPos = O[2];\\\ntempPos = xform_adjust_coordinate_system(tempPos);\\\n"
                          "EmitStreamVertex(1);\n" }) {
      EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
   }
}


// Lowers the attribute limit through the configuration, where the link tests' rows for register 2
// write to the manager's field themselves.
class VertexAttrSettingTest : public ShaderLinkTest {
protected:
   std::map<std::string, std::string> Settings() override
   {
      return { { "kvr.gl.maxVertexAttrs", "2" } };
   }
};


/* The setting cuts the context's attributes: register 2 of three is pulled. */
TEST_F(VertexAttrSettingTest, RegistersBeyondTheSettingArePulled)
{
   // Clears what was probed before, so that the limit checked below comes from the capability
   // check that follows.
   glManager = {};
   ASSERT_TRUE(GLManagerCheckCaps());
   EXPECT_EQ(glManager.maxVertexAttribs, 2u);
   // Comes after the capability check and before the first program is translated.
   GLShader_InitTables();
   // Three inputs against a limit of two: registers 0 and 1 remain attributes, and register 2 is
   // fetched from a buffer.
   Shader vs(Parse("VERT\nDCL IN[0]\nDCL IN[1]\nDCL IN[2]\nDCL OUT[0], POSITION\n"
                   "DCL OUT[1], GENERIC[0]\n0: MOV OUT[0], IN[0]\n1: ADD OUT[1], IN[1], IN[2]\n2: END\n"));
   Shader ps(Parse("FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\n"
                   "0: MOV OUT[0], IN[0]\n1: END\n"));
   // The last argument is kMesa, and index 0 is the vertex stage.
   std::string text = Pipeline(vs, nullptr, ps, 1)[0].assembled;
   for (const char *p : { "uniform usamplerBuffer attr_S2;\n", "uniform int attr_stride2;\n",
                          "uniform int attr_offset2;\n", "uniform int attr_type2;\n",
                          "uniform int attr_divisor2;\n", "in vec4 A1;\n" }) {
      EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
   }
   // The other side of the limit: register 1 must not be pulled as well, and register 2 must not
   // also be declared as an attribute.
   for (const char *a : { "attr_S1", "attr_S0", "in vec4 A2;" }) {
      EXPECT_EQ(text.find(a), std::string::npos) << a << "\n" << text;
   }
}

} // namespace
