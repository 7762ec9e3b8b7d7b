/*
 * Assembled stages drawn on llvmpipe and read back: pulled vertex
 * registers in each format, and the generated point-sprite stage's face
 * test. The programs go through the same texts the link tests compile;
 * the draws render into a small float target.
 */

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "glShaderLinkTest.h"
#include "sm4Encoder.h"
#include "sm4Program.h"
#include "zarnShaders.h"

namespace {

// Builds pipelines from program texts or bytecode tokens, draws a triangle with them and compares
// pixels read back from an 8 x 8 float target with values worked out by hand. The fixture owns the
// target, a vertex array and a vertex buffer. Program links the stages and leaves the result
// current, so uniforms, vertex data, Clear and the draw act on it, and Pixel reads the outcome.
// Limits in glManager and flags in the key have to be set before stages are assembled from them.
// Column i of the target has its centre at (i + 0.5) / 4 - 1.
constexpr int kSize = 8;

class DrawTest : public ShaderLinkTest {
protected:
   GLuint fbo = 0, colour = 0, vao = 0, vbo = 0;

   void SetUp() override
   {
      ShaderLinkTest::SetUp();
      // A fatal assertion in the base SetUp only returns from that function, so this check is what
      // stops the GL calls below.
      if (HasFatalFailure()) {
         return;
      }
      ulvo_glGenTextures(1, &colour);
      ulvo_glBindTexture(GL_TEXTURE_2D, colour);
      // RGBA32F keeps values outside 0..1 unclamped, which the tests need: they read back numbers
      // such as -32768 and 4294967296.
      ulvo_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kSize, kSize, 0, GL_RGBA, GL_FLOAT, nullptr);
      ulvo_glGenFramebuffers(1, &fbo);
      ulvo_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      ulvo_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
      // Draws into an incomplete framebuffer raise an error and write nothing, so the test ends
      // here instead of failing on each pixel.
      ASSERT_EQ(ulvo_glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
      ulvo_glViewport(0, 0, kSize, kSize);
      ulvo_glGenVertexArrays(1, &vao);
      // A core profile refuses attribute setup and draws without a bound vertex array. It stays
      // bound for the whole test, as does the framebuffer.
      ulvo_glBindVertexArray(vao);
      ulvo_glGenBuffers(1, &vbo);
   }

   void TearDown() override
   {
      ulvo_glDeleteBuffers(1, &vbo);
      ulvo_glDeleteVertexArrays(1, &vao);
      ulvo_glDeleteFramebuffers(1, &fbo);
      ulvo_glDeleteTextures(1, &colour);
      ShaderLinkTest::TearDown();
   }

   /* The stages compiled and linked, position attribute A0 at location 0; 0 on failure. */
   GLuint Program(const std::vector<Stage> &stages)
   {
      // Indexed by the stage value, so the entries have to keep the order of the program types:
      // vertex, pixel, geometry. The order of the stages in the vector does not matter.
      static const GLenum kType[] = { GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, GL_GEOMETRY_SHADER };
      GLuint program = ulvo_glCreateProgram();
      for (const Stage &s : stages) {
         GLuint sh = ulvo_glCreateShader(kType[s.stage]);
         // GL joins the three strings into one source. The assembled text has to come first, as a
         // #version directive is accepted only ahead of other code; a generated stage leaves the
         // other two empty.
         const char *texts[3] = { s.assembled.c_str(), s.declarations.c_str(), s.body.c_str() };
         ulvo_glShaderSource(sh, 3, texts, nullptr);
         // The compile status is not queried: a stage that fails to compile also fails the link,
         // which is checked below.
         ulvo_glCompileShader(sh);
         ulvo_glAttachShader(program, sh);
         // This only flags the shader for deletion; it lives on while attached and goes with the
         // program.
         ulvo_glDeleteShader(sh);
      }
      for (GLuint i = 0; i < 3; i++) {
         std::string name = "A";
         name += std::to_string(i);
         // Bound locations take effect at the next link, so this comes before it. Names the
         // program lacks are ignored, which lets one loop serve programs with one to three inputs.
         ulvo_glBindAttribLocation(program, i, name.c_str());
      }
      ulvo_glLinkProgram(program);
      GLint ok = 0;
      ulvo_glGetProgramiv(program, GL_LINK_STATUS, &ok);
      // The streamed message is evaluated only when the check fails, so a successful link costs no
      // second pass through Mesa.
      EXPECT_TRUE(ok) << Mesa(stages);
      if (!ok) {
         ulvo_glDeleteProgram(program);
         return 0;
      }
      ulvo_glUseProgram(program);
      return program;
   }

   // Replaces the contents of vbo with one vec4 per vertex and points location 0 at it. The
   // attribute pointer records the buffer bound at the time of the call, so the bind has to come
   // first.
   void Positions(const std::vector<std::array<float, 4>> &positions)
   {
      ulvo_glBindBuffer(GL_ARRAY_BUFFER, vbo);
      ulvo_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(positions.size() * 16), positions.data(),
                        GL_STATIC_DRAW);
      ulvo_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
      ulvo_glEnableVertexAttribArray(0);
   }

   /* Blit vertices: position, GENERIC 0 and GENERIC 1 at locations 0-2. */
   void BlitVertices(const std::vector<std::array<float, 12>> &vertices)
   {
      ulvo_glBindBuffer(GL_ARRAY_BUFFER, vbo);
      ulvo_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * 48), vertices.data(),
                        GL_STATIC_DRAW);
      // Twelve floats make a 48-byte vertex; attribute i starts at byte 16 * i, so at 0, 16 and
      // 32.
      for (GLuint i = 0; i < 3; i++) {
         ulvo_glVertexAttribPointer(i, 4, GL_FLOAT, GL_FALSE, 48,
                                    reinterpret_cast<const void *>(uintptr_t(16 * i)));
         ulvo_glEnableVertexAttribArray(i);
      }
   }

   /* A 1 x 1 RGBA8 texture on unit 0, sampled by its nearest texel. */
   GLuint Texel(const std::array<uint8, 4> &rgba)
   {
      // The texture stays bound to unit 0 and belongs to the caller, who deletes it after reading
      // the pixels.
      GLuint t = 0;
      ulvo_glGenTextures(1, &t);
      ulvo_glActiveTexture(GL_TEXTURE0);
      ulvo_glBindTexture(GL_TEXTURE_2D, t);
      ulvo_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
      // The default minification filter needs mipmaps. With only level 0 present the texture would
      // be incomplete and its texel could not be sampled.
      ulvo_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      ulvo_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      return t;
   }

   // Fills the target with a grey that differs from the colours expected of drawn pixels, so a
   // draw that leaves the target untouched fails its comparison.
   void Clear()
   {
      ulvo_glClearColor(0.25f, 0.25f, 0.25f, 0.25f);
      ulvo_glClear(GL_COLOR_BUFFER_BIT);
   }

   // x and y count from the lower left corner. The read waits for pending draws, so no explicit
   // finish is needed.
   std::array<float, 4> Pixel(int x, int y)
   {
      std::array<float, 4> p = {};
      ulvo_glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, p.data());
      return p;
   }

   // The store goes to the current program, so the one passed in has to be in use. A missing or
   // optimised-away name gives -1, which the check reports and GL then ignores.
   void Uniform(GLuint program, const char *name, int value)
   {
      GLint at = ulvo_glGetUniformLocation(program, name);
      EXPECT_GE(at, 0) << name;
      ulvo_glUniform1i(at, value);
   }
};


/* The whole target, drawn by one triangle. */
const std::vector<std::array<float, 4>> kCover = {
   { -1, -1, 0, 1 }, { 3, -1, 0, 1 }, { -1, 3, 0, 1 },
};

// One format case: the number handed to attr_type2, the bytes of a single element and the register
// expected from them. Components the element lacks are expected as 0 in y and z and 1 in w.
struct PullRow {
   int type;
   int offset;                    /* attr_offset: bytes before the element */
   std::vector<uint8> bytes;
   std::array<float, 4> expected;
};

// The bit pattern of a float. memcpy is used because reading it through a cast pointer would break
// the aliasing rules.
uint32
F(float f)
{
   uint32 u;
   memcpy(&u, &f, 4);
   return u;
}


/*
 * A vertex program with three inputs on a context of two attributes
 * pulls register 2 from a buffer of bytes; the pixel stage shows the
 * register's value.
 */
TEST_F(DrawTest, PulledFormats)
{
   // Signed normalised rows include the lowest code, which has to be clamped: 0x80 is -128, and
   // -128 / 127 = -1.008 is expected as -1. The word 1023 | 512 << 20 | 2 << 30 holds three
   // ten-bit fields and a two-bit one, giving 1023 / 1023 = 1, 0, 512 / 1023 and 2 / 3.
   const PullRow rows[] = {
      { 1, 0, { 0, 128, 255, 64 }, { 1.0f, 128 / 255.0f, 0.0f, 64 / 255.0f } },
      { 3, 0, { 255, 51 }, { 1.0f, 0.2f, 0.0f, 1.0f } },
      { 6, 0, { 200, 7 }, { 200, 7, 0, 1 } },
      { 9, 0, { 0x81, 127 }, { -1.0f, 1.0f, 0.0f, 1.0f } },
      { 10, 0, { 0x80 }, { -1.0f, 0.0f, 0.0f, 1.0f } },
      { 12, 0, { 0xFE, 5 }, { -2, 5, 0, 1 } },
      { 14, 0, { 0xFF, 0xFF, 0, 0, 0xFF, 0x7F, 0, 0x80 },
        { 1.0f, 0.0f, 32767 / 65535.0f, 32768 / 65535.0f } },
      { 18, 0, { 0x34, 0x12, 0xFF, 0xFF }, { 4660, 65535, 0, 1 } },
      { 21, 0, { 0x00, 0x80, 0xFF, 0x7F }, { -1.0f, 1.0f, 0.0f, 1.0f } },
      { 24, 0, { 0xFF, 0xFF, 0x00, 0x80 }, { -1, -32768, 0, 1 } },
      { 29, 0, WordBytes({ 70000 }), { 70000, 0, 0, 1 } },
      { 31, 0, WordBytes({ uint32(-5), 6, uint32(-7) }), { -5, 6, -7, 1 } },
      { 34, 0, WordBytes({ 1023u | 512u << 20 | 2u << 30 }), { 1.0f, 0.0f, 512 / 1023.0f, 2 / 3.0f } },
      { 35, 4, WordBytes({ 0xDEADBEEF, 5u | 7u << 10 | 1023u << 20 | 3u << 30 }), { 5, 7, 1023, 3 } },
      { 36, 0, { 0x00, 0x3C, 0x00, 0xC0, 0x00, 0x38, 0x01, 0x00 },
        { 1.0f, -2.0f, 0.5f, 5.9604645e-8f } },
      { 38, 0, { 0xFF, 0x7B }, { 65504.0f, 0.0f, 0.0f, 1.0f } },
      { 39, 0, WordBytes({ F(1.5f), F(-3.0f), 0, F(7.0f) }), { 1.5f, -3.0f, 0.0f, 7.0f } },
      { 41, 8, WordBytes({ 0, 0, F(2.5f), F(-1.0f) }), { 2.5f, -1.0f, 0.0f, 1.0f } },
   };
   // With room for two attributes, register 2 has no location left and is pulled from the buffer,
   // while register 0 still arrives through A0.
   glManager.maxVertexAttribs = 2;
   Shader vs(Parse("VERT\nDCL IN[0]\nDCL IN[1]\nDCL IN[2]\nDCL OUT[0], POSITION\n"
                   "DCL OUT[1], GENERIC[0]\n0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[2]\n2: END\n"));
   // CONSTANT makes the varying flat, so the pulled value reaches the pixel without interpolation
   // error.
   Shader ps(Parse("FRAG\nDCL IN[0], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR\n"
                   "0: MOV OUT[0], IN[0]\n1: END\n"));
   GLuint program = Program(Pipeline(vs, nullptr, ps, 0));
   ASSERT_NE(program, 0u);
   // The triangle reaches to 3 on both axes, so its long edge x + y = 2 only touches the corner
   // (1, 1) of the clip square and each pixel centre lies inside.
   Positions(kCover);
   GLuint buffer = 0, texture = 0;
   ulvo_glGenBuffers(1, &buffer);
   ulvo_glGenTextures(1, &texture);
   ulvo_glActiveTexture(GL_TEXTURE0);
   ulvo_glBindTexture(GL_TEXTURE_BUFFER, texture);
   // Unit 0 is where the buffer texture was just bound.
   Uniform(program, "attr_S2", 0);
   // With stride 0 the three vertices read the same element, so one element in the buffer is
   // enough.
   Uniform(program, "attr_stride2", 0);
   Uniform(program, "attr_divisor2", 0);
   for (const PullRow &row : rows) {
      SCOPED_TRACE(row.type);
      // Rows differ in length. Padding to 32 bytes makes a read past a short element show up, for
      // instance as 0xAB where a default 0 or 1 belongs.
      std::vector<uint8> bytes(row.bytes);
      bytes.resize(32, 0xAB);   /* what follows the element is never read */
      ulvo_glBindBuffer(GL_TEXTURE_BUFFER, buffer);
      ulvo_glBufferData(GL_TEXTURE_BUFFER, GLsizeiptr(bytes.size()), bytes.data(), GL_STATIC_DRAW);
      // R8UI exposes single bytes, so the shader can start at any byte offset and has to put wider
      // components together itself.
      ulvo_glTexBuffer(GL_TEXTURE_BUFFER, GL_R8UI, buffer);
      // The format is chosen by uniform, so one linked program serves the whole table.
      Uniform(program, "attr_type2", row.type);
      Uniform(program, "attr_offset2", row.offset);
      Clear();
      ulvo_glDrawArrays(GL_TRIANGLES, 0, 3);
      std::array<float, 4> p = Pixel(kSize / 2, kSize / 2);
      for (int c = 0; c < 4; c++) {
         // The tolerance follows the size of the value. A fixed 2e-6 would accept 0 for the row
         // that expects 5.96e-8; here that row allows about 1e-9.
         EXPECT_NEAR(p[c], row.expected[c], std::fabs(row.expected[c]) * 1e-6f + 1e-9f) << c;
      }
   }
   ulvo_glDeleteTextures(1, &texture);
   ulvo_glDeleteBuffers(1, &buffer);
   ulvo_glDeleteProgram(program);
}


// Compares four components with a fixed tolerance. For large integers this amounts to equality, as
// neighbouring floats just below 65536 are already 1/256 apart.
void
ExpectColour(const std::array<float, 4> &p, const std::array<float, 4> &expected)
{
   for (int c = 0; c < 4; c++) {
      EXPECT_NEAR(p[c], expected[c], 2e-6f) << "component " << c;
   }
}


/*
 * Two varyings packed into one register on both sides, and a register
 * the pixel stage packs from two the vertex stage keeps apart: each
 * arrives in its own components.
 */
TEST_F(DrawTest, PackedVaryings)
{
   // GENERIC[0] receives 0.25, 0.5 and GENERIC[1] 0.75, 1. GENERIC[2] receives 0.125, 0.375,
   // 0.625, 0.875 and GENERIC[3] the same values reversed, so a half taken from the wrong varying
   // changes the sum.
   Shader vs(Parse("VERT\nDCL IN[0]\nDCL OUT[0], POSITION\nDCL OUT[1].xy, GENERIC[0]\n"
                   "DCL OUT[1].zw, GENERIC[1]\nDCL OUT[2], GENERIC[2]\nDCL OUT[3], GENERIC[3]\n"
                   "IMM FLT32 {0.25, 0.5, 0.75, 1}\nIMM FLT32 {0.125, 0.375, 0.625, 0.875}\n"
                   "0: MOV OUT[0], IN[0]\n1: MOV OUT[1].xy, IMM[0].xyxx\n"
                   "2: MOV OUT[1].zw, IMM[0].xxzw\n3: MOV OUT[2], IMM[1]\n4: MOV OUT[3], IMM[1].wzyx\n"
                   "5: END\n"));
   Shader ps(Parse("FRAG\nDCL IN[1].xy, GENERIC[0], CONSTANT\nDCL IN[1].zw, GENERIC[1], CONSTANT\n"
                   "DCL IN[2].xy, GENERIC[2], CONSTANT\nDCL IN[2].zw, GENERIC[3], CONSTANT\n"
                   "DCL OUT[0], COLOR\n0: ADD OUT[0], IN[1], IN[2]\n1: END\n"));
   // Each declared half counts as an input of its own, so two registers give four.
   ASSERT_EQ(ps.rec.info.inputCount, 4u);
   std::vector<Stage> stages = Pipeline(vs, nullptr, ps);
   // Both halves share location 1 and are told apart by components 0 and 2. The varying is a vec2,
   // so the register's zw travels in its xy.
   for (const char *p : { "layout (location=1, component=0) flat out vec2 fs_generic0_xy;\n",
                          "layout (location=1, component=2) flat out vec2 fs_generic1_zw;\n",
                          "fs_generic1_zw.xy = O[1].zw;\n" }) {
      EXPECT_NE(stages[0].assembled.find(p), std::string::npos) << p << "\n" << stages[0].assembled;
   }
   // GENERIC[3] is a whole vec4 on the vertex side, hence the read from its zw, whereas the packed
   // fs_generic1_zw is read from xy.
   for (const char *p : { "layout (location=1, component=2) flat in vec2 fs_generic1_zw;\n",
                          "V[1].zw = fs_generic1_zw.xy;\n", "V[2].zw = fs_generic3.zw;\n" }) {
      EXPECT_NE(stages[1].assembled.find(p), std::string::npos) << p << "\n" << stages[1].assembled;
   }
   GLuint program = Program(stages);
   ASSERT_NE(program, 0u);
   Positions(kCover);
   Clear();
   ulvo_glDrawArrays(GL_TRIANGLES, 0, 3);
   /* (0.25, 0.5, 0.75, 1) + (0.125, 0.375, 0.375, 0.125) */
   ExpectColour(Pixel(3, 3), { 0.375f, 0.875f, 1.125f, 1.125f });
   ulvo_glDeleteProgram(program);

   /* A geometry stage reads the packed varyings apart and packs its own again. */
   Shader gs(Parse("GEOM\nDCL IN[][3][0], POSITION\nDCL IN[][3][1].xy, GENERIC[0]\n"
                   "DCL IN[][3][2].zw, GENERIC[1]\nPROPERTY GS_INPUT_PRIMITIVE TRIANGLE\n"
                   "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0\n"
                   "PROPERTY GS_MAX_OUTPUT_VERTICES 3\nDCL OUT[0], POSITION\n"
                   "DCL OUT[1].xy, GENERIC[0]\nDCL OUT[1].zw, GENERIC[1]\n"
                   "0: MOV OUT[0], IN[0][0]\n1: MOV OUT[1].xy, IN[0][1].xyxx\n"
                   "2: MOV OUT[1].zw, IN[0][2].xxzw\n3: EMIT_STREAM STREAM[0]\n4: END\n"));
   Shader two(Parse("FRAG\nDCL IN[1].xy, GENERIC[0], CONSTANT\nDCL IN[1].zw, GENERIC[1], CONSTANT\n"
                    "DCL OUT[0], COLOR\n0: MOV OUT[0], IN[1]\n1: END\n"));
   stages = Pipeline(vs, &gs, two);
   // With a geometry stage present, entry 1 is that stage and no longer the pixel stage. Its
   // inputs lie flat, three registers per vertex: vertex 1, register 2 is V[1 * 3 + 2] = V[5].
   // This part compares text only and draws nothing.
   for (const char *p : { "layout (location=1, component=2) in vec2 gs_generic1_zw[];\n",
                          "V[5].zw = gs_generic1_zw[1].xy;\n" }) {
      EXPECT_NE(stages[1].assembled.find(p), std::string::npos) << p << "\n" << stages[1].assembled;
   }
}


/*
 * Integer formats pulled into registers the signature types as integers
 * arrive as their bits: the pixel stage converts them itself.
 */
TEST_F(DrawTest, PulledIntegerRegisters)
{
   // The same type number can feed a float or an integer register; componentType decides whether
   // the register holds a converted float or the integer's bits.
   struct Row {
      uint32 componentType;      /* of register 2 in the signature: 1 unsigned, 2 signed */
      int type;
      std::vector<uint8> bytes;
      std::array<float, 4> expected;
   };
   // The default w counts too: it has to be the integer 1. The bits of 1.0f would come out of U2F
   // or I2F as 1065353216.
   const Row rows[] = {
      { 1, 35, WordBytes({ 5u | 7u << 10 | 1023u << 20 | 3u << 30 }), { 5, 7, 1023, 3 } },
      { 1, 18, { 0x34, 0x12, 0xFF, 0xFF }, { 4660, 65535, 0, 1 } },
      { 2, 31, WordBytes({ uint32(-5), 6, uint32(-7) }), { -5, 6, -7, 1 } },
      { 2, 6, { 200, 7 }, { 200, 7, 0, 1 } },
   };
   glManager.maxVertexAttribs = 2;
   GLuint buffer = 0, texture = 0;
   ulvo_glGenBuffers(1, &buffer);
   ulvo_glGenTextures(1, &texture);
   ulvo_glActiveTexture(GL_TEXTURE0);
   ulvo_glBindTexture(GL_TEXTURE_BUFFER, texture);
   for (const Row &row : rows) {
      // sig only points at this array, so both have to stay in scope for as long as the vertex
      // shader is built from them.
      SCOPED_TRACE(row.type);
      SM4SignatureEntry inputs[3] = { { 0, 0, 15, 3, 0 }, { 1, 0, 15, 3, 0 },
                                      { 2, 0, 15, row.componentType, 0 } };
      SM4Program sig = {};
      sig.inputSignatureCount = 3;
      sig.inputSignature = inputs;
      Shader vs(Parse("VERT\nDCL IN[0]\nDCL IN[1]\nDCL IN[2]\nDCL OUT[0], POSITION\n"
                      "DCL OUT[1], GENERIC[0]\n0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[2]\n2: END\n"),
                &sig);
      // The conversion has to match the signedness: the bits of -5 read by U2F would show as about
      // 4.29e9.
      Shader ps(Parse(std::string("FRAG\nDCL IN[0], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR\n0: ") +
                      (row.componentType == 1 ? "U2F" : "I2F") + " OUT[0], IN[0]\n1: END\n"));
      // The signature differs between rows, so each links its own program, and the uniforms, which
      // belong to a program, are set anew.
      GLuint program = Program(Pipeline(vs, nullptr, ps, 0));
      ASSERT_NE(program, 0u);
      Positions(kCover);
      Uniform(program, "attr_S2", 0);
      Uniform(program, "attr_stride2", 0);
      Uniform(program, "attr_divisor2", 0);
      Uniform(program, "attr_offset2", 0);
      Uniform(program, "attr_type2", row.type);
      std::vector<uint8> bytes(row.bytes);
      bytes.resize(32, 0xAB);
      ulvo_glBindBuffer(GL_TEXTURE_BUFFER, buffer);
      ulvo_glBufferData(GL_TEXTURE_BUFFER, GLsizeiptr(bytes.size()), bytes.data(), GL_STATIC_DRAW);
      ulvo_glTexBuffer(GL_TEXTURE_BUFFER, GL_R8UI, buffer);
      Clear();
      ulvo_glDrawArrays(GL_TRIANGLES, 0, 3);
      ExpectColour(Pixel(kSize / 2, kSize / 2), row.expected);
      ulvo_glDeleteProgram(program);
   }
   ulvo_glDeleteTextures(1, &texture);
   ulvo_glDeleteBuffers(1, &buffer);
}


/*
 * Float to integer conversions saturate as the bytecode's do: NaN gives 0,
 * a value beyond the range its nearest limit (0 for negative values to
 * unsigned), the rest truncates. The pixel stage converts the vertex
 * program's words and shows the integers as floats, where the limits
 * round to 2^31 and 2^32.
 */
TEST_F(DrawTest, FloatToIntegerSaturates)
{
   const uint32 nan = 0x7FC00000u;
   struct Row {
      const char *convert, *back;
      std::array<uint32, 4> in;
      std::array<float, 4> expected;
   };
   // 1e10 exceeds both ranges: F2I stops at 2147483647, which I2F rounds to 2147483648, and F2U at
   // 4294967295, which U2F rounds to 4294967296. Truncation moves towards zero, so -2.75 gives -2.
   const Row rows[] = {
      { "F2I", "I2F", { nan, F(-1e10f), F(1e10f), F(-2.75f) }, { 0, -2147483648.0f, 2147483648.0f, -2 } },
      { "F2U", "U2F", { nan, F(-5.0f), F(1e10f), F(3.9f) }, { 0, 0, 4294967296.0f, 3 } },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.convert);
      std::string imm;
      for (uint32 w : row.in) {
         // An INT32 immediate holds raw bits, so the words are written as signed decimals and the
         // NaN survives the text exactly: 0x7FC00000 becomes 2143289344.
         imm += (imm.empty() ? "" : ", ") + std::to_string(int32(w));
      }
      Shader vs(Parse("VERT\nDCL IN[0]\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
                      "IMM INT32 {" + imm + "}\n0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IMM[0]\n"
                      "2: END\n"));
      Shader ps(Parse(std::string("FRAG\nDCL IN[0], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR\n"
                                  "DCL TEMP[0]\n0: ") + row.convert + " TEMP[0], IN[0]\n1: " +
                      row.back + " OUT[0], TEMP[0]\n2: END\n"));
      GLuint program = Program(Pipeline(vs, nullptr, ps));
      ASSERT_NE(program, 0u);
      Positions(kCover);
      Clear();
      ulvo_glDrawArrays(GL_TRIANGLES, 0, 3);
      ExpectColour(Pixel(kSize / 2, kSize / 2), row.expected);
      ulvo_glDeleteProgram(program);
   }
}


/*
 * A raw load of a resource view reads four words from its byte address in
 * the order of the resource's swizzle: at byte 4 through .yxzw, words 2,
 * 1, 3 and 4 of a buffer holding word i as the float i + 1.
 */
TEST_F(DrawTest, RawLoadOfAResourceView)
{
   using namespace sm4;
   // The qualified name is needed, because inside the fixture a plain Program finds the member
   // that links stages. Swz(1, 0, 2, 3) is the .yxzw order.
   W tokens = sm4::Program(0, 0x50).I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(DCL_RESOURCE_RAW, Res(RESOURCE, 0))
                 .I(LD_RAW, Dst(OUTPUT, 0) + Imm(4) + Src(RESOURCE, 0, Swz(1, 0, 2, 3))).I(RET)
                 .Words();
   SM4Translation t;
   TranslateSM4Tokens(tokens, &t);
   ASSERT_TRUE(t.translated);
   Shader vs(Parse("VERT\nDCL IN[0]\nDCL OUT[0], POSITION\n0: MOV OUT[0], IN[0]\n1: END\n"));
   Shader ps(t.words, &t.prog);
   GLuint program = Program(Pipeline(vs, nullptr, ps));
   ASSERT_NE(program, 0u);
   std::vector<float> words = { 1, 2, 3, 4, 5, 6, 7, 8 };
   GLuint buffer = 0, texture = 0;
   ulvo_glGenBuffers(1, &buffer);
   ulvo_glBindBuffer(GL_TEXTURE_BUFFER, buffer);
   ulvo_glBufferData(GL_TEXTURE_BUFFER, GLsizeiptr(words.size() * 4), words.data(), GL_STATIC_DRAW);
   ulvo_glGenTextures(1, &texture);
   // This test sets no sampler uniform. Samplers start at 0, so the buffer texture has to sit on
   // unit 0.
   ulvo_glActiveTexture(GL_TEXTURE0);
   ulvo_glBindTexture(GL_TEXTURE_BUFFER, texture);
   // R32UI hands the words over as bits, so the floats in the buffer reach the register without
   // numeric conversion.
   ulvo_glTexBuffer(GL_TEXTURE_BUFFER, GL_R32UI, buffer);
   Positions(kCover);
   Clear();
   ulvo_glDrawArrays(GL_TRIANGLES, 0, 3);
   // Byte 4 is word 1, so the load covers words 1 to 4, which hold 2, 3, 4, 5; the swizzle swaps
   // the first two.
   ExpectColour(Pixel(kSize / 2, kSize / 2), { 3, 2, 4, 5 });
   ulvo_glDeleteProgram(program);
   ulvo_glDeleteTextures(1, &texture);
   ulvo_glDeleteBuffers(1, &buffer);
}


/*
 * The point-fill stage draws a quad of pointSize pixels around each
 * vertex of a triangle, and nothing when the face test culls all.
 */
TEST_F(DrawTest, PointFillCulling)
{
   key.pointSprites = 1;
   Shader vs(Parse("VERT\nDCL IN[0]\nDCL OUT[0], POSITION\nDCL OUT[1], COLOR[0]\n"
                   "IMM FLT32 {0, 1, 0, 1}\n0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IMM[0]\n2: END\n"));
   Shader ps(Parse("FRAG\nDCL IN[0], COLOR[0], PERSPECTIVE\nDCL OUT[0], COLOR\n"
                   "0: MOV OUT[0], IN[0]\n1: END\n"));
   // The key stores pointers to the two records, so both shaders have to outlive its use.
   key.shaders[ZARN_PROGRAM_VERTEX] = &vs.rec;
   key.shaders[ZARN_PROGRAM_PIXEL] = &ps.rec;
   // FALSE asks for the stage that takes triangles instead of points. Its text comes from the
   // transient pool; Stage copies it into a string, and only after that is it freed.
   char *gs = GLShaderZarn_BuildPointSpriteGS(&vs.rec.info, &ps.rec.info, &key, &link, FALSE);
   std::vector<Stage> stages = { Assemble(vs, nullptr, &ps), Stage{ ZARN_PROGRAM_GEOMETRY, gs, "", "" },
                                 Assemble(ps, &vs, &ps) };
   KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, gs);
   GLuint program = Program(stages);
   ASSERT_NE(program, 0u);
   /* Vertices at the centres of pixels (1, 1), (6, 1) and (1, 6). */
   Positions({ { -0.625f, -0.625f, 0, 1 }, { 0.625f, -0.625f, 0, 1 }, { -0.625f, 0.625f, 0, 1 } });
   // z and w carry the viewport's width and height, by which the stage divides pointSize: 2 / 8 =
   // 0.25, or one pixel to each side of the vertex. The quad around pixel (1, 1) spans 0.5 to 2.5
   // in window coordinates.
   ulvo_glUniform4f(ulvo_glGetUniformLocation(program, "ViewportDimension"), 0, 0, kSize, kSize);
   ulvo_glUniform1f(ulvo_glGetUniformLocation(program, "pointSize"), 2.0f);
   Uniform(program, "winding", 1);
   // Only this uniform changes between the two passes, so a difference in the pixels comes from
   // the face test.
   for (int cull : { 0, 4 }) {
      SCOPED_TRACE(cull);
      Uniform(program, "cullFace", cull);
      Clear();
      ulvo_glDrawArrays(GL_TRIANGLES, 0, 3);
      for (auto [x, y] : { std::pair{ 1, 1 }, { 6, 1 }, { 1, 6 } }) {
         std::array<float, 4> p = Pixel(x, y);
         // The vertices carry green 1 and the background 0.25, so this component tells a drawn
         // quad from a culled one.
         EXPECT_EQ(p[1], cull == 0 ? 1.0f : 0.25f) << x << "," << y;
      }
      EXPECT_EQ(Pixel(4, 4)[1], 0.25f);   /* the inside of the triangle is not filled */
   }
   ulvo_glDeleteProgram(program);
}


// Both texture coordinates are (0.5, 0.5) at each vertex, so interpolation leaves them constant
// and each pixel samples the middle of the one-texel texture.
const std::vector<std::array<float, 12>> kBlitCover = {
   { -1, -1, 0, 1, 0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0 },
   { 3, -1, 0, 1, 0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0 },
   { -1, 3, 0, 1, 0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0 },
};


/* The scaled and biased blit widens red beyond 0..1 on a float target; alpha stays. */
TEST_F(DrawTest, ScaledBlitRange)
{
   Shader vs(Take(ZarnShaders_BuildBlitVS()));
   Shader ps(Take(ZarnShaders_ConstructorTable[2]()));
   GLuint program = Program(Pipeline(vs, nullptr, ps, 0));
   ASSERT_NE(program, 0u);
   BlitVertices(kBlitCover);
   Uniform(program, "S0", 0);
   // Two inputs fix the line: red 0 shows the bias alone, -0.7529412, and red 255 the bias plus
   // the scale, which is therefore 1.2529411 + 0.7529412 = 2.0058823.
   for (auto [red, expected] : { std::pair{ uint8(0), -0.7529412f }, { uint8(255), 1.2529411f } }) {
      SCOPED_TRACE(int(red));
      GLuint t = Texel({ red, 0, 0, 102 });
      Clear();
      ulvo_glDrawArrays(GL_TRIANGLES, 0, 3);
      std::array<float, 4> p = Pixel(3, 3);
      EXPECT_NEAR(p[0], expected, 2e-6f);
      EXPECT_NEAR(p[3], 102 / 255.0f, 2e-6f);
      ulvo_glDeleteTextures(1, &t);
   }
   ulvo_glDeleteProgram(program);
}


/*
 * The keyed conversion of packed 4:2:2 at half width: even destination
 * columns take Y0, odd ones Y1; video black is black with every matrix.
 */
TEST_F(DrawTest, KeyedPackedVideo)
{
   Shader vs(Take(ZarnShaders_BuildBlitVS()));
   for (uint8 family : { 0, 4 }) {
      for (uint8 gain : { 0, 2 }) {
         SCOPED_TRACE(testing::Message() << "family " << int(family) << " gain " << int(gain));
         // Family and gain go into the generated pixel shader itself, so each of the four
         // combinations is built and linked separately.
         Shader ps(Take(ZarnShaders_BuildKeyedBlitPS({ 68, 68, 0, 0, 0, family, gain, 0 })));
         GLuint program = Program(Pipeline(vs, nullptr, ps, 0));
         ASSERT_NE(program, 0u);
         BlitVertices(kBlitCover);
         Uniform(program, "S0", 0);

         // Bytes 0 and 2 are the luma samples Y0 and Y1, at video black 16; bytes 1 and 3 are
         // chroma, neutral at 128.
         GLuint t = Texel({ 16, 128, 16, 128 });
         Clear();
         ulvo_glDrawArrays(GL_TRIANGLES, 0, 3);
         // One even and one odd column, so that Y0 and Y1 are both covered.
         ExpectColour(Pixel(2, 5), { 0, 0, 0, 1 });
         ExpectColour(Pixel(3, 5), { 0, 0, 0, 1 });
         ulvo_glDeleteTextures(1, &t);

         /* Y0 bright, Y1 black, no chroma: the columns alternate. */
         t = Texel({ 235, 128, 16, 128 });
         Clear();
         ulvo_glDrawArrays(GL_TRIANGLES, 0, 3);
         // Luma spans 235 - 16 = 219 steps. With gain 0 the scale is 1.16436303 for family 0 and
         // 1.164 for family 4, giving 0.99998 and 0.99967, which the 2e-6 tolerance keeps apart.
         // Gain 2 expects 219 / 255 = 0.8588 with no scale.
         float bright = family == 0 && gain == 0 ? 1.16436303f * 219 / 255 :
                        gain == 0 ? 1.164f * 219 / 255 : 219 / 255.0f;
         // Each pixel samples the same texel, so the alternation has to come from the parity of
         // the destination column.
         for (int x = 0; x < kSize; x++) {
            SCOPED_TRACE(x);
            ExpectColour(Pixel(x, 4), x % 2 == 0 ? std::array<float, 4>{ bright, bright, bright, 1 } :
                                                   std::array<float, 4>{ 0, 0, 0, 1 });
         }
         ulvo_glDeleteTextures(1, &t);
         ulvo_glDeleteProgram(program);
      }
   }
}

} // namespace
