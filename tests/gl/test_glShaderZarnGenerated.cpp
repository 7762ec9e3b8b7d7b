/*
 * The geometry stages the GLSL generator makes by itself, for point
 * sprites and for wide, antialiased and stippled lines: each is built
 * between an assembled vertex and pixel stage and the three must pass
 * the reference compiler and link on Mesa; the pixel stage's stipple and
 * coverage functions come with them.
 */

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "glShaderLinkTest.h"

namespace {

// Checks the geometry texts written for point sprites and lines, both by searching them for
// expected fragments and by compiling and linking them between other stages. A test sets the
// fixture's key, parses a vertex and a pixel program, calls a builder and copies the text out with
// Take. Check then stores the shader records in the key, assembles the outer stages and runs the
// three through both compilers. Polylines differ: the vertex body sits inside the geometry stage,
// so those tests put a hand-written vertex stage in front and run the compilers themselves.
// Nothing is drawn.
constexpr const char *kSpriteVS =
   "VERT\nDCL IN[0]\nDCL IN[1]\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
   "DCL OUT[2], COLOR[0]\n0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[1]\n2: MOV OUT[2], IN[1]\n3: END\n";
// Writes PSIZE, so the sprite stage takes its size from the vertex and needs no pointSize uniform.
constexpr const char *kSizedVS =
   "VERT\nDCL IN[0]\nDCL OUT[0], POSITION\nDCL OUT[1], PSIZE\nDCL OUT[2], COLOR[0]\n"
   "0: MOV OUT[0], IN[0]\n1: MOV OUT[1].x, IN[0].w\n2: MOV OUT[2], IN[0]\n3: END\n";
// Reads GENERIC[1], which kSpriteVS does not write. The stages still link, because generic inputs
// take the sprite's coordinate instead.
constexpr const char *kTexturedPS =
   "FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL IN[1], GENERIC[1], PERSPECTIVE\n"
   "DCL IN[2], COLOR[0], LINEAR\nDCL OUT[0], COLOR\nDCL TEMP[0]\n"
   "0: ADD TEMP[0], IN[0].xyxy, IN[1].yxyx\n1: MUL OUT[0], TEMP[0], IN[2]\n2: END\n";
constexpr const char *kColorPS =
   "FRAG\nDCL IN[0], COLOR[0], LINEAR\nDCL OUT[0], COLOR\n0: MOV OUT[0], IN[0]\n1: END\n";


class GeneratedGeometryTest : public ShaderLinkTest {
protected:
   /* Vertex, generated geometry and pixel stages through both compilers. */
   void Check(const Shader &vs, const std::string &gs, const Shader &ps)
   {
      // The key holds plain pointers to the records, so both shaders have to outlive each later
      // use of the key.
      key.shaders[ZARN_PROGRAM_VERTEX] = &vs.rec;
      key.shaders[ZARN_PROGRAM_PIXEL] = &ps.rec;
      std::vector<Stage> stages = { Assemble(vs, nullptr, &ps),
                                    Stage{ ZARN_PROGRAM_GEOMETRY, gs, "", "" },
                                    Assemble(ps, &vs, &ps) };
      // The reference compiler sees each stage by itself. Mesa gets the three together and so also
      // checks that the varyings match. An empty string means no complaint.
      for (const Stage &s : stages) {
         EXPECT_EQ(Reference(s), "");
      }
      EXPECT_EQ(Mesa(stages), "");
   }

   // Takes ownership of a generated text: copies it, then returns the buffer to the transient
   // pool, so the pointer must not be used afterwards.
   std::string Take(char *text)
   {
      std::string s = text;
      KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, text);
      return s;
   }
};


TEST_F(GeneratedGeometryTest, PointSprites)
{
   // present and absent list fragments the text has to contain or lack. points selects point or
   // triangle input, and clip turns on the clip planes.
   struct Case {
      const char *vs;
      bool points;
      bool clip;
      std::vector<std::string> present, absent;
   };
   // A sprite is a strip of four vertices, so a triangle filled with points needs 3 * 4 = 12.
   // Points have no face to test, hence no winding in the first case. The radius is multiplied by
   // pos.w to cancel the later perspective division.
   const Case cases[] = {
      { kSpriteVS, true, false,
        { "layout(points) in;\n", "layout(triangle_strip, max_vertices=4) out;\n",
          "uniform float pointSize;\n", "smooth out vec2 fs_PointCoord0;\n",
          "   rad = vec2(pointSize / ViewportDimension.z,\n", "   fs_PointCoord0 = vec2(0.0, 1.0);\n",
          "in vec4 gs_color0[];\n", "fs_color0 = gs_color0[0];\n" },
        { "winding", "planeEquations" } },
      { kSizedVS, true, true,
        { "   rad = vec2(gs_pointSize0[0] / ViewportDimension.z,\n",
          "              gs_pointSize0[0] / ViewportDimension.w) * pos.w;\n",
          "uniform vec4 planeEquations[6];\n", "gl_ClipDistance[5] = dot(planeEquations[5], pos);\n" },
        { "uniform float pointSize;" } },
      { kSpriteVS, false, false,
        { "layout(triangles) in;\n", "max_vertices=12) out;\n", "uniform int winding;\n",
          "uniform int cullFace;\n", "   pos = gs_position0[2];\n" },
        {} },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.vs + std::string(c.points ? " points" : " triangles"));
      // Clears the previous case's flags and also its shader pointers, which refer to objects
      // already destroyed.
      key = {};
      key.pointSprites = 1;
      key.clipPlanes = c.clip;
      Shader vs(Parse(c.vs));
      // This compares pointers, not text, and works because the cases store the constant itself.
      Shader ps(Parse(c.vs == kSizedVS ? kColorPS : kTexturedPS));
      std::string gs = Take(GLShaderZarn_BuildPointSpriteGS(&vs.rec.info, &ps.rec.info, &key, &link,
                                                            c.points));
      Check(vs, gs, ps);
      for (const std::string &p : c.present) {
         EXPECT_NE(gs.find(p), std::string::npos) << p << "\n" << gs;
      }
      for (const std::string &a : c.absent) {
         EXPECT_EQ(gs.find(a), std::string::npos) << a << "\n" << gs;
      }
   }
}


/* Every generic input of the pixel stage reads the sprite's coordinate. */
TEST_F(GeneratedGeometryTest, SpriteCoordinateReplacesTextureCoordinates)
{
   key.pointSprites = 1;
   Shader vs(Parse(kSpriteVS));
   Shader ps(Parse(kTexturedPS));
   key.shaders[ZARN_PROGRAM_VERTEX] = &vs.rec;
   std::string text = Assemble(ps, &vs, &ps).assembled;
   EXPECT_NE(text.find("in vec2 fs_PointCoord0;\n"), std::string::npos) << text;
   // Register 1 is GENERIC[1], which has no vertex output behind it and still gets the coordinate.
   EXPECT_NE(text.find("V[1].xy = fs_PointCoord0.xy;\n"), std::string::npos) << text;
   EXPECT_EQ(text.find("fs_generic"), std::string::npos) << text;
   std::string vsText = Assemble(vs, nullptr, &ps).assembled;
   // The gs_ prefix shows the vertex stage feeding a geometry stage, although Assemble was given
   // no geometry shader.
   EXPECT_NE(vsText.find("out vec4 gs_generic0;\n"), std::string::npos) << vsText;
   EXPECT_EQ(vsText.find("xform_adjust_coordinate_system"), std::string::npos) << vsText;
}


TEST_F(GeneratedGeometryTest, Lines)
{
   // Bits 0 to 3 switch wide lines, antialiasing, stipple and clip planes. Value 8 sets only the
   // clip planes, which call for no line stage, and is skipped below; 14 combinations remain.
   for (uint32 flags = 1; flags < 16; flags++) {
      bool wideLines = flags & 1, aa = flags & 2, stipple = flags & 4, clip = flags & 8;
      SCOPED_TRACE(flags);
      key = {};
      key.wideLines = wideLines;
      key.lineAA = aa;
      key.lineStipple = stipple;
      key.clipPlanes = clip;
      if (!wideLines && !aa && !stipple) {
         continue;
      }
      Shader vs(Parse(kSpriteVS));
      Shader ps(Parse(kColorPS));
      // Starts as the opposite of the expected value, so the check fails if the builder leaves it
      // unwritten.
      Bool wide = !wideLines;
      std::string gs = Take(GLShaderZarn_BuildLineGS(&vs.rec, &ps.rec.info, &link, &key, &wide));
      EXPECT_EQ(bool(wide), wideLines);
      char defines[128];
      snprintf(defines, sizeof defines, "#version 150\n#define DO_WIDE_LINE %d\n#define DO_AA_LINE %d\n"
               "#define DO_STIPPLE_LINE %d\n", int(wideLines), int(aa), int(stipple));
      // rfind with position 0 can match only at the start, so the text has to begin with exactly
      // these lines.
      EXPECT_EQ(gs.rfind(defines, 0), 0u) << gs;
      // Wide or antialiased lines become a four-vertex quad; stipple alone keeps a two-vertex
      // line.
      EXPECT_NE(gs.find(wideLines || aa ? "layout(triangle_strip, max_vertices=4) out;\n" :
                                          "layout(line_strip, max_vertices=2) out;\n"),
                std::string::npos) << gs;
      Check(vs, gs, ps);
      key.shaders[ZARN_PROGRAM_VERTEX] = &vs.rec;
      std::string psText = Assemble(ps, &vs, &ps).assembled;
      auto has = [&](const char *s) { return psText.find(s) != std::string::npos; };
      EXPECT_EQ(has("noperspective in float stippleCoord;\n"), stipple);
      // Without antialiasing the gaps of the pattern are discarded; with it they fade through
      // alpha.
      EXPECT_EQ(has("if ((stipplePattern & bit) == 0) {\ndiscard;\n}\n"), stipple && !aa);
      EXPECT_EQ(has("fragColor0.a *= compute_stipple_attenuation();\n"), stipple && aa);
      // Antialiasing without wide lines still defines FRAG_COORD but gets no coverage factor.
      EXPECT_EQ(has("fragColor0.a *= compute_aa_attenuation();\n"), aa && wideLines);
      EXPECT_EQ(has("#define FRAG_COORD gl_FragCoord.xy\n"), aa);
   }
}


/*
 * Stippled polylines run the vertex body inside the generated stage; a
 * small vertex stage passes the point count on.
 */
TEST_F(GeneratedGeometryTest, Polylines)
{
   // The limit shows up twice in the text, as the size of the pos array and as max_vertices.
   glManager.lineStippleVertices = 64;
   key.lineStipple = 1;
   key.polyline = 1;
   // Position is register 1 here, so the generated code has to find it by semantic: the text
   // checked below adjusts O[1], not O[0].
   Shader vs(Parse("VERT\nDCL IN[0]\nDCL OUT[0], COLOR[0]\nDCL OUT[1], POSITION\nDCL CONST[0..3]\n"
                   "DCL TEMP[0]\n0: DP4 TEMP[0].x, IN[0], CONST[0]\n1: DP4 TEMP[0].y, IN[0], CONST[1]\n"
                   "2: DP4 TEMP[0].z, IN[0], CONST[2]\n3: DP4 TEMP[0].w, IN[0], CONST[3]\n"
                   "4: MOV OUT[1], TEMP[0]\n5: MOV OUT[0], IN[0]\n6: END\n"));
   Shader ps(Parse("FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {1, 0, 0, 1}\n0: MOV OUT[0], IMM[0]\n1: END\n"));
   Bool wide = TRUE;
   std::string gs = Take(GLShaderZarn_BuildLineGS(&vs.rec, &ps.rec.info, &link, &key, &wide));
   EXPECT_FALSE(wide);
   /* The extension lines the embedded body may need follow the version. */
   EXPECT_EQ(gs.rfind("#version 150\n#extension ", 0), 0u) << gs;
   EXPECT_NE(gs.find("\nlayout(points) in;\nlayout(line_strip, max_vertices=64) out;\n"
                     "uniform vec4 ViewportDimension;\nuniform vec3 pos[64];\n"
                     "in vec2 gs_position0[];\nnoperspective out float stippleCoord;\n"),
             std::string::npos) << gs;
   // The input register is filled from the pos uniform, not from an attribute, with w set to 1.
   for (const char *p : { "/* -- VS DECL */\n", "/* -- VS BODY */\nvoid shader_fn() {\n",
                          "uniform vec4 C[4];\n", "V[0] = vec4(pos[i], 1.0);\n",
                          "vec4 p = xform_adjust_coordinate_system(O[1]);\n" }) {
      EXPECT_NE(gs.find(p), std::string::npos) << p << "\n" << gs;
   }
   // The link matches varyings by name, so the output has to be called gs_position0 like the
   // generated stage's input. gl_Position is only a filler; the geometry stage emits the real
   // positions.
   Stage carrier{ ZARN_PROGRAM_VERTEX,
                  "#version 150\nin vec2 count;\nout vec2 gs_position0;\n"
                  "void main() {\n   gs_position0 = count;\n   gl_Position = vec4(0.0);\n}\n", "", "" };
   // Only the pixel slot is filled: the vertex program is already part of the geometry text, so
   // the pixel stage is assembled without a vertex shader.
   key.shaders[ZARN_PROGRAM_PIXEL] = &ps.rec;
   std::vector<Stage> stages = { carrier, Stage{ ZARN_PROGRAM_GEOMETRY, gs, "", "" },
                                 Assemble(ps, nullptr, &ps) };
   for (const Stage &s : stages) {
      EXPECT_EQ(Reference(s), "");
   }
   EXPECT_EQ(Mesa(stages), "");
}

/*
 * Packed varyings pass through the generated line stage by name: its
 * version has no component layouts.
 */
TEST_F(GeneratedGeometryTest, PackedVaryingsThroughLines)
{
   key.wideLines = 1;
   Shader vs(Parse("VERT\nDCL IN[0]\nDCL OUT[0], POSITION\nDCL OUT[1].xy, GENERIC[0]\n"
                   "DCL OUT[1].zw, GENERIC[1]\n0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[0]\n2: END\n"));
   Shader ps(Parse("FRAG\nDCL IN[1].xy, GENERIC[0], CONSTANT\nDCL IN[1].zw, GENERIC[1], CONSTANT\n"
                   "DCL OUT[0], COLOR\n0: MOV OUT[0], IN[1]\n1: END\n"));
   Bool wide = FALSE;
   std::string gs = Take(GLShaderZarn_BuildLineGS(&vs.rec, &ps.rec.info, &link, &key, &wide));
   // The _zw suffix keeps the halves apart, so both sides have to spell it alike. flat follows
   // from the CONSTANT interpolation of the pixel input.
   EXPECT_NE(gs.find("in vec2 gs_generic1_zw[];\nflat out vec2 fs_generic1_zw;\n"), std::string::npos)
      << gs;
   Check(vs, gs, ps);
}


/* A polyline's vertex program that samples a texture brings its sampler and helpers along. */
TEST_F(GeneratedGeometryTest, PolylineSamplingVertexProgram)
{
   glManager.lineStippleVertices = 16;
   key.lineStipple = 1;
   key.polyline = 1;
   // The level is given explicitly by IN[0].w, as there are no implicit derivatives outside the
   // pixel stage to choose one.
   Shader vs(Parse("VERT\nDCL IN[0]\nDCL OUT[0], POSITION\nDCL OUT[1], COLOR[0]\nDCL TEMP[0]\n"
                   "DCL SAMP[0]\nDCL RES[0], 2D, FLOAT\n"
                   "0: SAMPLE_L TEMP[0], IN[0], RES[0], SAMP[0], IN[0].w\n1: ADD OUT[0], IN[0], TEMP[0]\n"
                   "2: MOV OUT[1], TEMP[0]\n3: END\n"));
   Shader ps(Parse("FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {1, 0, 0, 1}\n0: MOV OUT[0], IMM[0]\n1: END\n"));
   Bool wide = TRUE;
   std::string gs = Take(GLShaderZarn_BuildLineGS(&vs.rec, &ps.rec.info, &link, &key, &wide));
   size_t decl = gs.find("/* -- VS DECL */\n");
   for (const char *p : { "#define SAMPLE_L_2D(v, l, s, o) ", "uniform sampler2D SV0;\n",
                          "vec4 ConvertTextureFormat0(vec4 v) {\n" }) {
      // GLSL wants macros, samplers and functions declared before use, so they have to precede the
      // embedded vertex code. A missing fragment fails as well, since npos is the largest size_t.
      EXPECT_LT(gs.find(p), decl) << p << "\n" << gs;
   }
   Stage carrier{ ZARN_PROGRAM_VERTEX,
                  "#version 150\nin vec2 count;\nout vec2 gs_position0;\n"
                  "void main() {\n   gs_position0 = count;\n   gl_Position = vec4(0.0);\n}\n", "", "" };
   key.shaders[ZARN_PROGRAM_PIXEL] = &ps.rec;
   std::vector<Stage> stages = { carrier, Stage{ ZARN_PROGRAM_GEOMETRY, gs, "", "" },
                                 Assemble(ps, nullptr, &ps) };
   for (const Stage &s : stages) {
      EXPECT_EQ(Reference(s), "");
   }
   EXPECT_EQ(Mesa(stages), "");
}

} // namespace
