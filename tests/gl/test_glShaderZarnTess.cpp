/*
 * The link step of the hull, domain and compute stages and of the
 * unordered-access views and double helpers: small hand-made programs
 * are translated, assembled into whole pipelines (vertex, hull, domain,
 * pixel) or compute programs, searched for their texts, and compiled and
 * linked by glslangValidator and by Mesa on llvmpipe.
 */

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "glShaderLinkTest.h"
#include "logCapture.h"
#include "sm4Encoder.h"
#include "sm4Program.h"
#include "ulvoInt.h"

namespace {

/* The vertex program in front of the hull stage. */
constexpr const char *kVS =
   "VERT\nDCL IN[0]\nDCL OUT[0], GENERIC[0]\nDCL OUT[1], GENERIC[1]\nDCL OUT[2].x, CLIP_DISTANCE\n"
   "0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[0]\n2: MOV OUT[2].x, IN[0].x\n3: END\n";

/*
 * Triangle patches with a control-point phase that reads its input by
 * the invocation's control point, four tessellation factors and patch
 * constant 31, which lies beyond the patch array.
 */
constexpr const char *kTriHull =
   "HULL\n"
   "DCL IN[3][0], GENERIC[0]\n"
   "DCL IN[3][1], GENERIC[1]\n"
   "DCL IN[3][2].x, CLIP_DISTANCE\n"
   "PROPERTY INPUT_CONTROL_POINT_COUNT 3\n"
   "PROPERTY OUTPUT_CONTROL_POINT_COUNT 3\n"
   "PROPERTY TESS_DOMAIN TRI\n"
   "PROPERTY TESS_PARTITIONING FRACTIONAL_ODD\n"
   "PROPERTY TESS_OUTPUT_PRIMITIVE TRIANGLE_CW\n"
   "IMM FLT32 {2, 3, 4, 0.5}\n"
   "SECTION HS_CONTROL_POINT_PHASE\n"
   "DCL OUTPUT_CONTROL_POINT_ID[0]\n"
   "DCL OUT[0], GENERIC[0]\n"
   "DCL OUT[1], GENERIC[1]\n"
   "DCL OUT[2].x, CLIP_DISTANCE\n"
   "0: MOV OUT[0], IN[OUTPUT_CONTROL_POINT_ID[0].x][0]\n"
   "1: MOV OUT[1], IN[OUTPUT_CONTROL_POINT_ID[0].x][1]\n"
   "2: MOV OUT[2].x, IN[OUTPUT_CONTROL_POINT_ID[0].x][2].x\n"
   "2: RET\n"
   "SECTION HS_FORK_PHASE\n"
   "DCL OUT[0].x, FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR\n"
   "DCL OUT[1].x, FINAL_TRI_V_EQ_0_EDGE_TESSFACTOR\n"
   "DCL OUT[2].x, FINAL_TRI_W_EQ_0_EDGE_TESSFACTOR\n"
   "DCL OUT[3].x, FINAL_TRI_INSIDE_TESSFACTOR\n"
   "DCL OUT[31]\n"
   "3: MOV OUT[0].x, IMM[0].x\n"
   "4: MOV OUT[1].x, IMM[0].y\n"
   "5: MOV OUT[2].x, IMM[0].z\n"
   "6: MOV OUT[3].x, IMM[0].x\n"
   "7: MOV OUT[31], IMM[0]\n"
   "8: RET\n";

// Weights the three control points by the domain point: at (1, 0, 0) the position is that of
// control point 0. Reading patch constant 31 makes the stage declare the input that stands outside
// the patch array, as kTriHull writes it.
constexpr const char *kTriDomain =
   "DOMA\n"
   "DCL INPUT_CONTROL_POINT[3][0]\n"
   "DCL INPUT_CONTROL_POINT[3][1]\n"
   "DCL INPUT_PATCH_CONSTANT[31]\n"
   "DCL INPUT_DOMAIN_POINT[0].xyz\n"
   "PROPERTY INPUT_CONTROL_POINT_COUNT 3\n"
   "PROPERTY TESS_DOMAIN TRI\n"
   "DCL OUT[0], POSITION\n"
   "DCL OUT[1], GENERIC[0]\n"
   "DCL TEMP[0]\n"
   "0: MUL TEMP[0], INPUT_CONTROL_POINT[0][0], INPUT_DOMAIN_POINT[0].xxxx\n"
   "1: MAD TEMP[0], INPUT_CONTROL_POINT[1][0], INPUT_DOMAIN_POINT[0].yyyy, TEMP[0]\n"
   "2: MAD OUT[0], INPUT_CONTROL_POINT[2][0], INPUT_DOMAIN_POINT[0].zzzz, TEMP[0]\n"
   "3: ADD OUT[1], INPUT_CONTROL_POINT[0][1], INPUT_PATCH_CONSTANT[31]\n"
   "4: END\n";

/* Quad patches without a control-point phase: the control points pass through. */
constexpr const char *kQuadHull =
   "HULL\n"
   "DCL IN[4][0], GENERIC[0]\n"
   "DCL IN[4][1], GENERIC[1]\n"
   "PROPERTY INPUT_CONTROL_POINT_COUNT 4\n"
   "PROPERTY OUTPUT_CONTROL_POINT_COUNT 4\n"
   "PROPERTY TESS_DOMAIN QUAD\n"
   "PROPERTY TESS_PARTITIONING INTEGER\n"
   "PROPERTY TESS_OUTPUT_PRIMITIVE TRIANGLE_CCW\n"
   "IMM FLT32 {1, 2, 3, 4}\n"
   "SECTION HS_FORK_PHASE\n"
   "PROPERTY HS_FORK_INSTANCE_COUNT 4\n"
   "DCL INPUT_FORK_INSTANCE_ID[0]\n"
   "DCL OUT[0].x, FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR\n"
   "DCL OUT[1].x, FINAL_QUAD_V_EQ_0_EDGE_TESSFACTOR\n"
   "DCL OUT[2].x, FINAL_QUAD_U_EQ_1_EDGE_TESSFACTOR\n"
   "DCL OUT[3].x, FINAL_QUAD_V_EQ_1_EDGE_TESSFACTOR\n"
   "0: MOV OUT[0].x, IMM[0].x\n"
   "1: MOV OUT[1].x, IMM[0].y\n"
   "2: MOV OUT[2].x, IMM[0].z\n"
   "3: MOV OUT[3].x, IMM[0].w\n"
   "4: RET\n"
   "SECTION HS_JOIN_PHASE\n"
   "DCL OUT[4].x, FINAL_QUAD_U_INSIDE_TESSFACTOR\n"
   "DCL OUT[5].x, FINAL_QUAD_V_INSIDE_TESSFACTOR\n"
   "5: MOV OUT[4].x, IMM[0].x\n"
   "6: MOV OUT[5].x, IMM[0].y\n"
   "7: RET\n";

// Reads control points 0, 2 and 3 and the primitive id, which is enough to have both registers of
// the four points loaded and primID set. The position is not a true interpolation across the quad.
constexpr const char *kQuadDomain =
   "DOMA\n"
   "DCL INPUT_CONTROL_POINT[4][0]\n"
   "DCL INPUT_CONTROL_POINT[4][1]\n"
   "DCL INPUT_DOMAIN_POINT[0].xy\n"
   "DCL PRIMID[0]\n"
   "PROPERTY INPUT_CONTROL_POINT_COUNT 4\n"
   "PROPERTY TESS_DOMAIN QUAD\n"
   "DCL OUT[0], POSITION\n"
   "DCL OUT[1], GENERIC[0]\n"
   "DCL TEMP[0]\n"
   "0: MUL TEMP[0], INPUT_CONTROL_POINT[3][0], INPUT_DOMAIN_POINT[0].xxxx\n"
   "1: MAD OUT[0], INPUT_CONTROL_POINT[0][0], INPUT_DOMAIN_POINT[0].yyyy, TEMP[0]\n"
   "2: ADD OUT[1], INPUT_CONTROL_POINT[2][1], PRIMID[0].xxxx\n"
   "3: END\n";

// Takes the GENERIC[0] that the domain or geometry programs write, the last link of the graphics
// pipelines below.
constexpr const char *kPS =
   "FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\n"
   "0: MOV OUT[0], IN[0]\n1: END\n";


/* A system-value declaration of the components in mask. */
std::vector<uint32>
SystemValue(uint32 file, uint32 mask)
{
   // The first word carries the length of the token in words from bit 3, the register file from
   // bit 10 and the component mask from bit 16, so a mask of 0x7 adds 0x70000. The second word is
   // register 0.
   return { 0u | 2u << 3 | file << 10 | mask << 16, 0u };
}


/* Raw group-shared memory of the size in bytes. */
std::vector<uint32>
SharedMemory(uint32 reg, uint32 bytes)
{
   // Four words, as the length field says. The register number fills both halves of the second
   // word, and the size in bytes comes last: 256 bytes are later expected as an array of 64 uints.
   return { 0u | 4u << 3 | uint32(ZARN_FILE_THREAD_GROUP_SHARED_MEMORY) << 10, reg | reg << 16,
            0u, bytes };
}


// Adds the two shapes of program that need more than vertex, geometry and pixel stages: a
// tessellation pipeline with an optional geometry stage, and a single compute stage.
class TessLinkTest : public ShaderLinkTest {
protected:
   /*
    * Vertex, hull, domain and pixel programs assembled, searched and
    * checked by both compilers; the four stages returned.
    */
   std::vector<Stage> Tessellated(const Shader &vs, const Shader &hs, const Shader &ds,
                                  const Shader &ps, const Shader *gs = nullptr)
   {
      // The key is filled before the first Assemble, since a stage's text also depends on the
      // programs around it. It holds pointers to the records, so the programs have to live until
      // the last stage is assembled.
      key.shaders[ZARN_PROGRAM_VERTEX] = &vs.rec;
      key.shaders[ZARN_PROGRAM_HULL] = &hs.rec;
      key.shaders[ZARN_PROGRAM_DOMAIN] = &ds.rec;
      // Written even when there is no geometry program, so that one from an earlier call does not
      // linger in the key.
      key.shaders[ZARN_PROGRAM_GEOMETRY] = gs != nullptr ? &gs->rec : nullptr;
      key.shaders[ZARN_PROGRAM_PIXEL] = &ps.rec;
      // Each stage is assembled with the program before it, from which its input names follow, and
      // with the pixel program at the end.
      std::vector<Stage> stages = { Assemble(vs, nullptr, &ps), Assemble(hs, &vs, &ps),
                                    Assemble(ds, &hs, &ps) };
      // Placed between domain and pixel to keep pipeline order. Index 3 is therefore the geometry
      // stage when there is one and the pixel stage otherwise.
      if (gs != nullptr) {
         stages.push_back(Assemble(*gs, &ds, &ps));
      }
      // The pixel stage takes its inputs from the last stage in front of the rasteriser, geometry
      // or domain.
      stages.push_back(Assemble(ps, gs != nullptr ? gs : &ds, &ps));
      for (const Stage &s : stages) {
         // The compilers answer with their messages, so an empty string means success and anything
         // else is printed with the failure. Reference sees one stage at a time.
         EXPECT_EQ(Reference(s), "");
      }
      // Mesa gets the stages together, so names and types that do not match between neighbours
      // fail here.
      EXPECT_EQ(Mesa(stages), "");
      return stages;
   }

   /* Mesa only: the reference compiler takes compute programs from GLSL 4.20 on. */
   std::vector<Stage> Compute(const Shader &cs)
   {
      key.shaders[ZARN_PROGRAM_COMPUTE] = &cs.rec;
      // A compute program stands alone, with no neighbour to pass.
      std::vector<Stage> stages = { Assemble(cs) };
      EXPECT_EQ(Mesa(stages), "");
      return stages;
   }
};


// Looks for texts anywhere in the given string, without regard to order. It fails softly, so a
// caller goes on to check its other stages.
void
ExpectTexts(const std::string &text, const std::vector<std::string> &present,
            const std::vector<std::string> &absent = {})
{
   for (const std::string &p : present) {
      EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
   }
   for (const std::string &a : absent) {
      EXPECT_EQ(text.find(a), std::string::npos) << a << "\n" << text;
   }
}


TEST_F(TessLinkTest, TrianglePatchesWithControlPointPhase)
{
   Shader vs(Parse(kVS)), hs(Parse(kTriHull)), ds(Parse(kTriDomain)), ps(Parse(kPS));
   std::vector<Stage> st = Tessellated(vs, hs, ds, ps);
   // The checks below index the stages, so the test ends here if one is missing.
   ASSERT_EQ(st.size(), 4u);
   // The vertex outputs are named after the stage that reads them, here the hull stage.
   ExpectTexts(st[0].assembled, { "out vec4 hs_generic0;\n", "out vec4 hs_generic1;\n" });
   // Inputs lie in V point by point with dim = 3 registers to a point, which makes 9. Register 1
   // of point 2 is V[2 * 3 + 1] = V[7], and the clip distance after it is V[8]. The patch array
   // ends at element 29, so patch constant 31 becomes patch_const_varying1, from 31 - 30. The copy
   // to the outputs and the barrier must stand between the control-point phase and the fork phase.
   ExpectTexts(st[1].assembled,
               { "#extension GL_ARB_tessellation_shader : enable\n",
                 "vec4 V[9];\n", "vec4 ctrlPtID;\n", "void hull_ctrl();\nvoid hull_fn_0();\n",
                 "in vec4 hs_generic0[];\n", "out vec4 ds_generic1[];\n",
                 "patch out vec4 patch_const[30];\n", "out vec4 patch_const_varying1[];\n",
                 "layout ( vertices = 3 ) out;\n", "uint dim = 3;\n",
                 "#define BARRIER() barrier();\nvoid COPY_OCP() {\n"
                 "ds_generic0[gl_InvocationID].xyzw = O[0].xyzw;\nds_generic1[gl_InvocationID].xyzw = O[1].xyzw;\n"
                 "gl_out[gl_InvocationID].gl_ClipDistance[0] = O[2].x;\n\n}\n",
                 "V[7].xyzw = hs_generic1[2].xyzw;\n", "V[8].x = gl_in[2].gl_ClipDistance[0];\n", "ctrlPtID = intBitsToFloat(ivec4(gl_InvocationID));\n",
                 "hull_ctrl();\n\nCOPY_OCP();\nBARRIER();\n\nhull_fn_0();\n",
                 "gl_TessLevelOuter[0] = patch_const[0].x;\n",
                 "gl_TessLevelOuter[2] = patch_const[2].x;\n",
                 "gl_TessLevelInner[0] = patch_const[3].x;\n" },
               { "void shader_fn();", "gl_Position" });
   // Spacing and winding come from the hull program, because kTriDomain declares neither. The
   // winding comes out reversed: TRIANGLE_CW in the hull program is ccw here, and TRIANGLE_CCW in
   // the quad test is cw.
   ExpectTexts(st[2].assembled,
               { "patch in vec4 patch_const[30];\n", "in vec4 patch_const_varying1[];\n",
                 "in vec4 ds_generic1[];\n", "vec3 domainPt;\n", "domainPt = gl_TessCoord;\n",
                 "layout( triangles, fractional_odd_spacing, ccw) in;\n",
                 "gl_Position = xform_adjust_coordinate_system(gl_Position);\n" });
   // The varying is an array over the control points that carries one patch value, so reading
   // element 0 is enough.
   EXPECT_NE(st[2].body.find("patch_const_varying1[0]"), std::string::npos) << st[2].body;
   // A hull invocation may write per-vertex outputs at its own index alone, so the patch value is
   // stored once by each invocation.
   EXPECT_NE(st[1].body.find("patch_const_varying1[gl_InvocationID] = "), std::string::npos)
      << st[1].body;
}


/* A geometry program after the domain program reads the domain's outputs by their gs_ names. */
TEST_F(TessLinkTest, GeometryAfterDomain)
{
   Shader vs(Parse(kVS)), hs(Parse(kTriHull)), ds(Parse(kTriDomain)), ps(Parse(kPS));
   // Its inputs, a position and GENERIC[0], are exactly what kTriDomain writes.
   Shader gs(Parse("GEOM\nDCL IN[][3][0], POSITION\nDCL IN[][3][1], GENERIC[0]\n"
                   "PROPERTY GS_INPUT_PRIMITIVE TRIANGLE\n"
                   "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0\nPROPERTY GS_MAX_OUTPUT_VERTICES 3\n"
                   "DCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
                   "0: MOV OUT[0], IN[0][0]\n1: MOV OUT[1], IN[0][1]\n2: EMIT_STREAM STREAM[0]\n"
                   "3: END\n"));
   std::vector<Stage> st = Tessellated(vs, hs, ds, ps, &gs);
   // Vertex, hull, domain, geometry and pixel; the domain stage is at 2 and the geometry stage at
   // 3.
   ASSERT_EQ(st.size(), 5u);
   // Ahead of a geometry stage the position also travels as a named output, and the prefix of the
   // names changes to the new reader.
   ExpectTexts(st[2].assembled, { "out vec4 gs_position0;\n", "out vec4 gs_generic0;\n" });
   ExpectTexts(st[3].assembled, { "in vec4 gs_position0[];\n", "in vec4 gs_generic0[];\n" });
}


TEST_F(TessLinkTest, QuadPatchesPassTheirControlPointsThrough)
{
   Shader vs(Parse(kVS)), hs(Parse(kQuadHull)), ds(Parse(kQuadDomain)), ps(Parse(kPS));
   std::vector<Stage> st = Tessellated(vs, hs, ds, ps);
   ASSERT_EQ(st.size(), 4u);
   // There is no control-point phase to wait for, so BARRIER and COPY_OCP are empty and the hull
   // stage copies its inputs straight to its outputs. The fork and the join phase become hull_fn_0
   // and hull_fn_1 in that order. The inside factors sit in registers 4 and 5, so the second one
   // is patch_const[5].
   ExpectTexts(st[1].assembled,
               { "#define BARRIER()\nvoid COPY_OCP(){}\n", "layout ( vertices = 4 ) out;\n",
                 "out vec4 ds_generic0[];\n", "out vec4 ds_generic1[];\n",
                 "ds_generic1[gl_InvocationID] = hs_generic1[gl_InvocationID];\n",
                 "hull_fn_0();\nhull_fn_1();\n", "gl_TessLevelOuter[3] = patch_const[3].x;\n",
                 "gl_TessLevelInner[1] = patch_const[5].x;\n" },
               { "barrier();", "patch_const_varying" });
   // Four control points of two registers make V[8]. The primitive id is an integer kept as float
   // bits, like the other system values.
   ExpectTexts(st[2].assembled,
               { "layout( quads, equal_spacing, cw) in;\n", "vec4 V[8];\n",
                 "primID = intBitsToFloat(ivec4(gl_PrimitiveID));\n" });

   /* Without a bound hull program the domain program's own properties decide. */
   key.shaders[ZARN_PROGRAM_HULL] = nullptr;
   // The hull program is still passed as the neighbour, and just its place in the key is empty.
   // The domain program itself declares quads but no output primitive, and the result is
   // point_mode.
   ExpectTexts(Assemble(ds, &hs, &ps).assembled, { "layout( quads, equal_spacing, point_mode) in;\n" });
}


/*
 * Power-of-two partitioning: the tessellator cuts in equal steps and the
 * hull program hands it each factor rounded up to a power of two; the
 * other partitionings hand their factors on as they are.
 */
TEST_F(TessLinkTest, Pow2PartitioningRoundsTheFactorsUp)
{
   // A copy of the quad hull program with one line exchanged, so a difference in the assembled
   // text can come from the partitioning alone.
   std::string pow2Hull = kQuadHull;
   const std::string integer = "PROPERTY TESS_PARTITIONING INTEGER\n";
   // If the line is ever reworded in kQuadHull, find returns npos and replace throws, so the test
   // cannot quietly run on the unchanged program.
   pow2Hull.replace(pow2Hull.find(integer), integer.size(), "PROPERTY TESS_PARTITIONING POW2\n");
   Shader vs(Parse(kVS)), hs(Parse(pow2Hull.c_str())), ds(Parse(kQuadDomain)), ps(Parse(kPS));
   std::vector<Stage> st = Tessellated(vs, hs, ds, ps);
   ASSERT_EQ(st.size(), 4u);
   // Outer and inner factors both go through the helper, and the plain assignment must be gone. A
   // factor of 5 would be handed on as 8.
   ExpectTexts(st[1].assembled,
               { "float pow2_factor(float f) {\n",
                 "gl_TessLevelOuter[0] = pow2_factor(patch_const[0].x);\n",
                 "gl_TessLevelOuter[3] = pow2_factor(patch_const[3].x);\n",
                 "gl_TessLevelInner[1] = pow2_factor(patch_const[5].x);\n" },
               { "gl_TessLevelOuter[0] = patch_const[0].x;\n" });
   // The rounding is done in the hull stage, so the domain stage sees equal spacing and no trace
   // of the helper.
   ExpectTexts(st[2].assembled, { "layout( quads, equal_spacing, cw) in;\n" }, { "pow2_factor" });

   Shader integerHull(Parse(kQuadHull));
   // The key still points to the power-of-two program and has to follow the one being assembled.
   key.shaders[ZARN_PROGRAM_HULL] = &integerHull.rec;
   // The counterpart: integer partitioning gives the same spacing in the domain stage, but its
   // factors are passed on without the helper.
   ExpectTexts(Assemble(integerHull, &vs, &ps).assembled,
               { "gl_TessLevelOuter[0] = patch_const[0].x;\n" }, { "pow2_factor" });
}


/*
 * On NVIDIA drivers up to 417 a hull program with more than 30 output
 * registers keeps O[31] (told once); 418 and other vendors keep them all.
 */
TEST_F(TessLinkTest, NvidiaOutputLimit)
{
   // Declares the 32 registers O[0] to O[31] and writes the first. The declarations alone decide
   // the size of the array.
   std::string hull = "HULL\nDCL IN[3][0], POSITION\n"
                      "PROPERTY INPUT_CONTROL_POINT_COUNT 3\nPROPERTY OUTPUT_CONTROL_POINT_COUNT 3\n"
                      "PROPERTY TESS_DOMAIN TRI\nSECTION HS_CONTROL_POINT_PHASE\n";
   for (uint32 r = 0; r < 32; r++) {
      hull += "DCL OUT[" + std::to_string(r) + "], GENERIC[" + std::to_string(r) + "]\n";
   }
   hull += "0: MOV OUT[0], IN[0][0]\n1: RET\n";
   Shader vs(Parse(kVS)), hs(Parse(hull));
   key.shaders[ZARN_PROGRAM_VERTEX] = &vs.rec;
   key.shaders[ZARN_PROGRAM_HULL] = &hs.rec;
   // Driver version and vendor are global state that this test overwrites, so the version is saved
   // for the tests that follow.
   const int32 savedMajor = ulvoState.nvidiaMajor;
   struct Row {
      uint8 nvidia;
      int32 major;
      // Whether a vertex program is given as the stage in front. Without one the array keeps its
      // full size, even on version 417.
      bool previous;
      const char *array;
   };
   // The first two rows are the same on purpose: both cut the array, yet the message may appear
   // once. The others change one condition each: no stage in front, the next driver version,
   // another vendor.
   const Row rows[] = {
      { 1, 417, true, "vec4 O[31];\n" },
      { 1, 417, true, "vec4 O[31];\n" },
      { 1, 417, false, "vec4 O[32];\n" },
      { 1, 418, true, "vec4 O[32];\n" },
      { 0, 417, true, "vec4 O[32];\n" },
   };
   LogCapture log;
   // Attached ahead of the loop, because the message counted at the end is written while the first
   // row is assembled.
   ASSERT_TRUE(log.AttachAlone());
   for (const Row &row : rows) {
      SCOPED_TRACE(row.major);
      glManager.isNVIDIA = row.nvidia;
      ulvoState.nvidiaMajor = row.major;
      // The hull stage is assembled by itself and not compiled, so the test needs no NVIDIA
      // driver.
      Stage s = Assemble(hs, row.previous ? &vs : nullptr);
      ExpectTexts(s.assembled, { row.array });
      // Derived from the expected array, so the table remains the one place that says which rows
      // are cut.
      bool cut = std::string(row.array) == "vec4 O[31];\n";
      // An array of 31 ends at O[30], so register 31 must lose its copy to the outputs when the
      // array is cut and must keep it otherwise.
      EXPECT_EQ(s.assembled.find("ds_generic31[gl_InvocationID]") == std::string::npos, cut);
      // Register 30 is the last one to fit and is copied in either case.
      EXPECT_EQ(s.assembled.find("ds_generic30[gl_InvocationID].xyzw = O[30].xyzw") != std::string::npos,
                true);
   }
   ulvoState.nvidiaMajor = savedMajor;
   glManager.isNVIDIA = 0;
   // Two rows cut the array, and one message is expected for both.
   EXPECT_EQ(log.Matching("GLShaderZarnhasNvidiaTessAttribBug - Reducing the size of O[]").size(),
             1u) << log.All();
   // Called directly from here on. This first call is made with the vendor flag off, so it is
   // refused although its arguments pass below.
   EXPECT_TRUE(GLShaderZarnhasNvidiaTessAttribBug(ZARN_PROGRAM_DOMAIN, TRUE, 31, 31) == FALSE);
   glManager.isNVIDIA = 1;
   ulvoState.nvidiaMajor = 417;
   // The limit lies between 30 and 31 in the third argument: 31 is affected and 30 is not. The
   // rule covers the domain stage too, but not the geometry stage, even with 40.
   EXPECT_TRUE(GLShaderZarnhasNvidiaTessAttribBug(ZARN_PROGRAM_DOMAIN, TRUE, 31, 31));
   EXPECT_FALSE(GLShaderZarnhasNvidiaTessAttribBug(ZARN_PROGRAM_DOMAIN, TRUE, 30, 31));
   EXPECT_FALSE(GLShaderZarnhasNvidiaTessAttribBug(ZARN_PROGRAM_DOMAIN, FALSE, 31, 31));
   EXPECT_FALSE(GLShaderZarnhasNvidiaTessAttribBug(ZARN_PROGRAM_GEOMETRY, TRUE, 40, 40));
   // Restored a second time, as the direct calls set version and vendor again.
   ulvoState.nvidiaMajor = savedMajor;
   glManager.isNVIDIA = 0;
}


/*
 * A compute program with thread ids, shared memory, raw and structured
 * views with their stores, loads and atomics, and a typed 2D view.
 */
TEST_F(TessLinkTest, ComputeWithViews)
{
   // The text declares the raw and the structured view and the thread id. The typed views, the
   // shared memory and the other ids are added as tokens below, before the program is translated.
   Words w = Parse("COMP\n"
                   "PROPERTY THREAD_GROUP_COUNT 8, 4, 1\n"
                   "DCL INPUT_THREAD_ID[0].xyz\n"
                   "DCL UAV[0], RAW\n"
                   "DCL UAV[1], STRUCTURED, 8, GLC\n"
                   "DCL TEMP[0..1]\n"
                   "0: STORE_RAW UAV[0].xy, INPUT_THREAD_ID[0].x, INPUT_THREAD_GROUP_ID[0]\n"
                   "1: LD_STRUCTURED TEMP[0], INPUT_THREAD_ID[0].x, INPUT_THREAD_ID_IN_GROUP[0].x, UAV[1]\n"
                   "2: STORE_STRUCTURED UAV[1].x, INPUT_THREAD_ID[0].y, INPUT_THREAD_ID[0].x, TEMP[0].x\n"
                   "3: ATOMIC_IADD UAV[0].x, INPUT_THREAD_ID_IN_GROUP_FLATTENED[0].x, TEMP[0].x\n"
                   "5: LD_RAW TEMP[1], TEMP[0].x, THREAD_GROUP_SHARED_MEMORY[0]\n"
                   "6: LD_UAV_TYPED TEMP[1], INPUT_THREAD_ID[0].xyyy, UAV[2]\n"
                   "7: STORE_UAV_TYPED UAV[2].xyzw, INPUT_THREAD_ID[0].xyyy, TEMP[1]\n"
                   "8: LD_UAV_TYPED TEMP[0], INPUT_THREAD_ID[0].xxxx, UAV[3]\n"
                   "9: STORE_UAV_TYPED UAV[3].xyzw, INPUT_THREAD_ID[0].xxxx, TEMP[0]\n"
                   "10: IMM_ATOMIC_ALLOC TEMP[1].x, UAV[1]\n"
                   "11: RESINFO TEMP[0], TEMP[1].x, UAV[2]\n"
                   "12: STORE_RAW UAV[0].xy, TEMP[1].x, TEMP[0]\n"
                   "13: END\n");
   // The return type picks the kind of image, image2D for float here and uimageBuffer for uint in
   // the next view.
   w = WithToken(w, TypedView(2, ZARN_DIM_2D, ZARN_RETURN_FLOAT));
   w = WithToken(w, TypedView(3, ZARN_DIM_BUFFER, ZARN_RETURN_UINT));
   w = WithToken(w, SharedMemory(0, 256));
   // Group id and id in the group have three components, mask 0x7; the flattened index has one,
   // mask 0x1.
   w = WithToken(w, SystemValue(ZARN_FILE_INPUT_THREAD_GROUP_ID, 0x7));
   w = WithToken(w, SystemValue(ZARN_FILE_INPUT_THREAD_ID_IN_GROUP, 0x7));
   w = WithToken(w, SystemValue(ZARN_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED, 0x1));
   // One bit for each view, so views 0 to 3 count as bound.
   link.boundViews = 0xF;
   // The formats become the layout qualifiers: the typeless and the uint 32-bit formats both give
   // r32ui, the third rgba8 and the fourth rgba32ui.
   link.viewFormats[0] = SVGA3D_R32_TYPELESS;
   link.viewFormats[1] = SVGA3D_R32_UINT;
   link.viewFormats[2] = SVGA3D_R8G8B8A8_UNORM;
   link.viewFormats[3] = SVGA3D_R32G32B32A32_UINT;
   for (uint32 i = 0; i < 4; i++) {
      // Each view gets the unit of its own number, which shows up as binding=0 to binding=3.
      link.viewUnits[i] = uint8(i);
   }
   // Bit 1 is view 1, the one declared with GLC, so coherent is expected on U1 and not on the
   // others.
   link.coherentViews = 0x2;
   link.counterViews = 0x2;
   // The counter of view 1 uses binding 0. Atomic counters and images have separate binding
   // points, so this does not collide with U0.
   link.counterBindings[1] = 0;
   // Raw and typed buffers may start at an offset, which gives U0 and U3 a uniform. Structured
   // buffers are left out of the mask, so U1_st is the constant 0.
   glManager.shaderOffsetBufferKinds = GLMANAGER_OFFSET_RAW_BUFFER | GLMANAGER_OFFSET_BUFFER;
   Shader cs(w);
   std::vector<Stage> st = Compute(cs);
   ASSERT_EQ(st.size(), 1u);
   // The ids are integers kept as bits in float vectors, hence the uintBitsToFloat. With usable
   // views G_u0 yields its second argument, the real access. The absent list holds extensions that
   // belong to the graphics stages and must not leak into a compute program.
   ExpectTexts(st[0].assembled,
               { "#extension GL_ARB_compute_shader : enable\n",
                 "vec3 tid;\n", "vec3 gid;\n", "vec3 tid_g;\n", "vec3 tid_gf;\n",
                 "tid = uintBitsToFloat(gl_GlobalInvocationID);\n",
                 "gid = uintBitsToFloat(gl_WorkGroupID);\n",
                 "tid_g = uintBitsToFloat(gl_LocalInvocationID);\n",
                 "tid_gf = uintBitsToFloat(uvec3(gl_LocalInvocationIndex));\n",
                 "uniform int U0_st;\n", "#define U1_st 0\n", "uniform int U3_st;\n",
                 "layout(r32ui, binding=0) uniform uimageBuffer U0;\n",
                 "layout(r32ui, binding=1) coherent uniform uimageBuffer U1;\n",
                 "layout(rgba8, binding=2) uniform image2D U2;\n",
                 "layout(rgba32ui, binding=3) uniform uimageBuffer U3;\n",
                 "#define G_u0(d, e) e\n", "uvec4 CL_u3(uvec4 v) {\nreturn v;\n}\n",
                 "vec4 CS_u2(vec4 v) {\nreturn v;\n}\n",
                 "#define QueryImageInfo0() ivec4(imageSize(U0), 0, 0, 1)\n",
                 "#define QueryImageInfo2() ivec4(imageSize(U2), 0, 1)\n",
                 "layout(binding = 0) uniform atomic_uint U1_counter;\n" },
               { "#extension GL_ARB_separate_shader_objects", "#extension GL_ARB_enhanced_layouts",
                 "#extension GL_ARB_shader_draw_parameters", "#extension GL_ARB_tessellation_shader",
                 "#extension GL_ARB_conservative_depth", "#extension GL_ARB_sample_shading",
                 "#extension GL_ARB_viewport_array" });
   // 256 bytes of shared memory are declared as 256 / 4 = 64 uints.
   ExpectTexts(st[0].declarations,
               { "layout (local_size_x = 8, local_size_y = 4, local_size_z = 1) in;\n",
                 "shared uint TGSM0[64];\n" });
   // Images are addressed in 32-bit words. A raw byte address is divided by 4, so address 20 is
   // word 5 and its y component word 6. The structured view has 8 bytes to an element, so element
   // 5 starts at word 5 * 2 = 10. Offsets such as U0_st are added in words, after the division.
   ExpectTexts(st[0].body,
               { "imageStore(U0, U0_st + floatBitsToInt(tid.x)/4 + 1, floatBitsToUint(vec4(",
                 "imageLoad(U1, floatBitsToInt(tid.x)*2 + ",
                 "imageAtomicAdd(U0, U0_st + floatBitsToInt(tid_gf.x)/4, ",
                 "imageStore(U3, U3_st + floatBitsToInt(tid.x), CS_u3(floatBitsToUint(R[0])))",
                 "atomicCounterIncrement(U1_counter)", "QueryImageInfo2()" });
}


/*
 * A view the program cannot use keeps a declaration that compiles and
 * defaults every access; a float view under an unsigned program is told
 * once.
 */
TEST_F(TessLinkTest, UnusableViews)
{
   // View 0 is loaded from and queried, view 1 is stored to twice, so loads, stores and size
   // queries all meet a view that cannot be used.
   Words w = Parse("COMP\nPROPERTY THREAD_GROUP_COUNT 1, 1, 1\nDCL INPUT_THREAD_ID[0].xyz\n"
                   "DCL TEMP[0]\n"
                   "0: LD_UAV_TYPED TEMP[0], INPUT_THREAD_ID[0].xyyy, UAV[0]\n"
                   "1: STORE_UAV_TYPED UAV[1].xyzw, INPUT_THREAD_ID[0].xyyy, TEMP[0]\n"
                   "2: RESINFO TEMP[0], INPUT_THREAD_ID[0].x, UAV[0]\n"
                   "3: STORE_UAV_TYPED UAV[1].xyzw, INPUT_THREAD_ID[0].xyyy, TEMP[0]\n"
                   "4: END\n");
   // Declared uint, while a float format is bound below: the mismatch that has to be reported.
   w = WithToken(w, TypedView(0, ZARN_DIM_2D, ZARN_RETURN_UINT));
   // Never bound, so its declaration has to come from the program alone, as r32i for a signed
   // view.
   w = WithToken(w, TypedView(1, ZARN_DIM_2DARRAY, ZARN_RETURN_SINT));
   Shader cs(w);
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   // The second pass assembles the same program again to show that the message is not repeated.
   for (int pass = 0; pass < 2; pass++) {
      // Bit 0 alone is set: view 0 is bound with the wrong kind of format and view 1 is not bound.
      link.boundViews = 0x1;
      link.viewFormats[0] = SVGA3D_R32_FLOAT;
      std::vector<Stage> st = Compute(cs);
      ASSERT_EQ(st.size(), 1u);
      // Here G_u0 and G_u1 yield their first argument, the default, where a usable view would
      // yield the second. The size query answers zeros for the same reason.
      ExpectTexts(st[0].assembled,
                  { "layout(r32ui, binding=0) uniform uimage2D U0;\n", "#define G_u0(d, e) d\n",
                    "#define QueryImageInfo0() ivec4(0)\n",
                    "layout(r32i, binding=0) uniform iimage2DArray U1;\n",
                    "#define G_u1(d, e) d\n", "#define U0_st 0\n" });
      // The load is still written out, so it has to compile, but the macro drops it and the
      // register receives uvec4(0).
      ExpectTexts(st[0].body, { "G_u0(uvec4(0), CL_u0(imageLoad(U0, " });
   }
   // Counted over both passes, so the second one must have stayed silent.
   EXPECT_EQ(log.Matching("Float UAV is bound but shader uses uint UAVs.").size(), 1u)
      << log.All();
}


/* Double operations reach their helpers, on both compilers. */
TEST_F(TessLinkTest, DoubleHelpers)
{
   // A double fills two components of a register, so negation and absolute value cannot be applied
   // to the floats one by one and need helpers on the whole vector. The result is stored, so the
   // arithmetic has a use.
   Shader cs(Parse("COMP\nPROPERTY THREAD_GROUP_COUNT 1, 1, 1\nDCL UAV[0], RAW\nDCL TEMP[0..1]\n"
                   "0: DADD TEMP[0], -TEMP[1], |TEMP[0]|\n"
                   "1: DMUL_SAT TEMP[1], TEMP[0], TEMP[1]\n"
                   "2: STORE_RAW UAV[0].xyzw, TEMP[1].x, TEMP[1]\n3: END\n"));
   link.boundViews = 0x1;
   // The raw view needs a bound format that suits its r32ui image, or its store would be
   // defaulted.
   link.viewFormats[0] = SVGA3D_R32_UINT;
   std::vector<Stage> st = Compute(cs);
   ASSERT_EQ(st.size(), 1u);
   ExpectTexts(st[0].assembled, { "vec4 dvec2_bits_to_vec4(dvec2 d) {\n",
                                  "dvec2 vec4_bits_to_dvec2(vec4 v) {\n", "vec4 dabs(vec4 v)",
                                  "vec4 dneg(vec4 v)" });
   // Shows that the source modifiers are turned into calls, while the check above shows that the
   // helpers are defined.
   ExpectTexts(st[0].body, { "dneg(R[1])", "dabs(R[0])" });
}


/*
 * DX11 hull programs as the guest defines them: a declarations phase,
 * then the control-point and patch-constant phases, translated from
 * hand-encoded tokens and linked between a vertex program writing
 * generics 0 and 1 and a domain program reading them.
 */
namespace hull {

using namespace sm4;

// The program type that Declarations passes to Program for a hull program.
constexpr uint32 kHullType = 3;
constexpr uint32 kFour = 0x40800000u;   /* 4.0f */

/* The declarations phase of triangle patches of three control points in and out. */
Program
Declarations(uint32 inPoints = 3, uint32 outPoints = 3, uint32 domain = 2, uint32 primitive = 3)
{
   Program p(kHullType, 0x50);
   // Counts, domain, partitioning and output primitive are packed into the opcode token from bit
   // 11 upwards, while the largest factor follows as a word of its own. The defaults come out as
   // triangles with equal spacing and ccw in the domain stage.
   p.I(HS_DECLS).I(DCL_ICP_COUNT | inPoints << 11).I(DCL_OCP_COUNT | outPoints << 11)
      .I(DCL_TESS_DOMAIN | domain << 11).I(DCL_TESS_PARTITIONING | 1u << 11)
      .I(DCL_TESS_OUTPUT_PRIMITIVE | primitive << 11).I(DCL_HS_MAX_TESSFACTOR, {0x42800000u});
   return p;
}

/* A control-point phase copying inputs 0 and 1 of its own control point. */
Program &
ControlPointPhase(Program &p, uint32 inPoints = 3)
{
   // Appends to the program it is given, so the phases stand in the order of the calls. The number
   // of input points must match the one in Declarations. The outer index of the source is the
   // invocation's own id, so no two invocations copy the same point.
   return p.I(HS_CP_PHASE).I(DCL_INPUT, {OCP_ID << 12}).I(DCL_INPUT, Dst2(INPUT, inPoints, 0))
      .I(DCL_INPUT, Dst2(INPUT, inPoints, 1)).I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(DCL_OUTPUT, Dst(OUTPUT, 1))
      .I(MOV, Dst(OUTPUT, 0) + Src2RelOuter(INPUT, Special(OCP_ID), 0))
      .I(MOV, Dst(OUTPUT, 1) + Src2RelOuter(INPUT, Special(OCP_ID), 1)).I(RET);
}

/* The triangle's edge factors, one fork instance each through an index range, then its inside. */
Program &
TriangleFactors(Program &p)
{
   // The first phase runs three times. It moves its instance id into r0.x and writes through the
   // index range, so instances 0, 1 and 2 set outputs 0, 1 and 2. The range must span the three
   // edge factors for the relative write to be allowed. A second phase sets the inside factor in
   // output 3.
   return p.I(HS_FORK_PHASE).I(DCL_FORK_INSTANCE_COUNT, {3}).I(DCL_INPUT, {FORK_ID << 12})
      .I(DCL_OUTPUT_SIV, Dst(OUTPUT, 0, 1) + W{17}).I(DCL_OUTPUT_SIV, Dst(OUTPUT, 1, 1) + W{18})
      .I(DCL_OUTPUT_SIV, Dst(OUTPUT, 2, 1) + W{19}).I(DCL_TEMPS, {1})
      .I(DCL_INDEX_RANGE, Dst(OUTPUT, 0, 1) + W{3})
      .I(MOV, Dst(TEMP, 0, 1) + Special4(FORK_ID, XXXX))
      .I(MOV, DstRel(OUTPUT, 0, 0, 1) + Imm(kFour)).I(RET)
      .I(HS_FORK_PHASE).I(DCL_OUTPUT_SIV, Dst(OUTPUT, 3, 1) + W{20})
      .I(MOV, Dst(OUTPUT, 3, 1) + Imm(kFour)).I(RET);
}

/* The triangle domain program without the patch constant the guest hulls do not write. */
std::string
Domain()
{
   std::string d = kTriDomain;
   // The newline is part of the text to remove, so no empty line is left behind. The instruction
   // below is replaced without its newline, which stays in place.
   const std::string dcl = "DCL INPUT_PATCH_CONSTANT[31]\n";
   const std::string add = "3: ADD OUT[1], INPUT_CONTROL_POINT[0][1], INPUT_PATCH_CONSTANT[31]";
   // Should kTriDomain change so that a text is not found, erase or replace throws on npos and the
   // test fails visibly.
   d.erase(d.find(dcl), dcl.size());
   d.replace(d.find(add), add.size(), "3: MOV OUT[1], INPUT_CONTROL_POINT[0][1]");
   return d;
}

// Starts one step earlier than the tests above, from the guest's tokens instead of program text.
class GuestHullTest : public TessLinkTest {
protected:
   /*
    * The hull program's tokens translated and linked behind the vertex
    * program and before the domain program (text) and the pixel program;
    * the four stages, or none when the program does not translate.
    */
   std::vector<Stage> Link(const Program &hull, const std::string &domain,
                           const std::vector<SM4SignatureEntry> &outputs = {})
   {
      SM4Translation t;
      TranslateSM4Tokens(hull.Words(), &t);
      EXPECT_TRUE(t.parsed);
      EXPECT_TRUE(t.translated);
      // A program that did not translate has no words to assemble. The caller's check for four
      // stages then ends the test.
      if (!t.translated) {
         return {};
      }
      /* The output signature the guest's program would carry, when given. */
      SM4Program signatures = t.prog;
      // Without given entries the signature stays as the translation left it, which is the
      // undeclared case of the tests.
      if (!outputs.empty()) {
         // The copy points into the caller's vector, which lives until Link returns. The cast
         // satisfies the type of the field.
         signatures.outputSignature = const_cast<SM4SignatureEntry *>(outputs.data());
         signatures.outputSignatureCount = uint32(outputs.size());
      }
      // The signature goes in along with the words, as it decides how the hull stage's output
      // registers are read back.
      Shader vs(Parse(kVS)), hs(t.words, &signatures), ds(Parse(domain)), ps(Parse(kPS));
      return Tessellated(vs, hs, ds, ps);
   }
};

TEST_F(GuestHullTest, WithDeclarationsPhase)
{
   Program p = Declarations();
   // Follows the declarations and precedes the fork phases, the order in which a hull program
   // lists its phases.
   ControlPointPhase(p);
   TriangleFactors(p);
   std::vector<Stage> st = Link(p, Domain());
   ASSERT_EQ(st.size(), 4u);
   // The two fork phases become hull_fn_0 and hull_fn_1, called after the copied control points
   // have passed the barrier.
   ExpectTexts(st[1].assembled, { "layout ( vertices = 3 ) out;\n", "out vec4 ds_generic1[];\n",
                                  "hull_ctrl();\n\nCOPY_OCP();\nBARRIER();\n\nhull_fn_0();\n"
                                  "hull_fn_1();\n",
                                  "gl_TessLevelInner[0] = patch_const[3].x;\n" });
   // The domain program has no partitioning or winding of its own, so this shows that the guest's
   // declarations reached the next stage.
   ExpectTexts(st[2].assembled, { "layout( triangles, equal_spacing, ccw) in;\n" });
   /* Each invocation copies its own control point, addressed by its id. */
   ExpectTexts(st[1].body, { "O[1] = V[(0+floatBitsToInt(ctrlPtID).x)*dim+1];\n" });
}

/*
 * Without a control-point phase the output control points are the input
 * ones: a fork phase reading them reads what the vertex program wrote.
 */
TEST_F(GuestHullTest, ReadingPassedThroughControlPoints)
{
   Program p = Declarations();
   // The control-point phase is left out, and the fork phase reads register 1 of the three output
   // control points for the edge factors.
   p.I(HS_FORK_PHASE).I(DCL_INPUT, Dst2(OCP, 3, 1))
      .I(DCL_OUTPUT_SIV, Dst(OUTPUT, 0, 1) + W{17}).I(DCL_OUTPUT_SIV, Dst(OUTPUT, 1, 1) + W{18})
      .I(DCL_OUTPUT_SIV, Dst(OUTPUT, 2, 1) + W{19}).I(DCL_OUTPUT_SIV, Dst(OUTPUT, 3, 1) + W{20})
      .I(MOV, Dst(OUTPUT, 0, 1) + Src2(OCP, 0, 1, XXXX)).I(MOV, Dst(OUTPUT, 1, 1) + Src2(OCP, 1, 1, XXXX))
      .I(MOV, Dst(OUTPUT, 2, 1) + Src2(OCP, 2, 1, XXXX)).I(MOV, Dst(OUTPUT, 3, 1) + Imm(kFour))
      .I(RET);
   std::vector<Stage> st = Link(p, Domain());
   ASSERT_EQ(st.size(), 4u);
   // With two registers to a point, register 1 of point 2 is V[2 * 2 + 1] = V[5]. The same inputs
   // are also passed on to the domain stage.
   ExpectTexts(st[1].assembled, { "V[5].xyzw = hs_generic1[2].xyzw;\n",
                                  "ds_generic1[gl_InvocationID] = hs_generic1[gl_InvocationID];\n" });
   // The read goes to the input array V. An output name in the body would mean reading what other
   // invocations may not have written yet, as this form has no barrier.
   ExpectTexts(st[1].body, { "patch_const[2].x = V[2*dim+1].xxxx.x;\n" }, { "ds_generic" });
}


/*
 * An output control point read by a patch-constant phase is the output
 * register at that point: register 1 of the only control point of a line
 * patch. Where the output signature declares the register float the read
 * is a vec4 of it; undeclared and integer registers are read as they are.
 * Every form compiles and links with the other stages on Mesa.
 */
TEST_F(GuestHullTest, ReadingItsOutputControlPoint)
{
   // Two points in, one out, and a domain and primitive that come out as isolines.
   Program p = Declarations(2, 1, 1, 2);
   // Given 2 to match the input count above, as its default is 3.
   ControlPointPhase(p, 2);
   // Reads register 1 of output control point 0 and uses it as the first of the two line factors.
   p.I(HS_FORK_PHASE).I(DCL_INPUT, Dst2(OCP, 1, 1))
      .I(DCL_OUTPUT_SIV, Dst(OUTPUT, 0, 1) + W{21}).I(DCL_OUTPUT_SIV, Dst(OUTPUT, 1, 1) + W{22})
      .I(MOV, Dst(OUTPUT, 0, 1) + Src2(OCP, 0, 1, XXXX)).I(MOV, Dst(OUTPUT, 1, 1) + Imm(kFour))
      .I(RET);
   /* Signature entries: register, system value, mask, component type (1 uint, 3 float). */
   const struct {
      std::vector<SM4SignatureEntry> outputs;
      // The expected statement. The vec4 around the read appears when the entry for register 1
      // says float; the third row changes that entry alone to uint, and the wrapper goes away.
      const char *read;
   } kRows[] = {
      { {}, "patch_const[0].x = ds_generic1[0].xxxx.x;\n" },
      { { { 0, 1, 0xF, 3, 0 }, { 1, 0, 0xF, 3, 0 } },
        "patch_const[0].x = vec4(ds_generic1[0]).xxxx.x;\n" },
      { { { 0, 1, 0xF, 3, 0 }, { 1, 0, 0xF, 1, 0 } },
        "patch_const[0].x = ds_generic1[0].xxxx.x;\n" },
   };
   for (const auto &row : kRows) {
      SCOPED_TRACE(row.read);
      // The domain program declares one control point and isolines, in agreement with the hull
      // program. Both registers are read, so both have to be linked.
      std::vector<Stage> st =
         Link(p, "DOMA\nDCL INPUT_CONTROL_POINT[1][0]\nDCL INPUT_CONTROL_POINT[1][1]\n"
                 "DCL INPUT_DOMAIN_POINT[0].xy\nPROPERTY INPUT_CONTROL_POINT_COUNT 1\n"
                 "PROPERTY TESS_DOMAIN ISOLINE\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
                 "0: MOV OUT[0], INPUT_CONTROL_POINT[0][0]\n"
                 "1: MOV OUT[1], INPUT_CONTROL_POINT[0][1]\n2: END\n",
              row.outputs);
      ASSERT_EQ(st.size(), 4u);
      ExpectTexts(st[1].assembled, { "layout ( vertices = 1 ) out;\n", "out vec4 ds_generic1[];\n" });
      // Searched in the body, since the output name also occurs in the declarations around it.
      ExpectTexts(st[1].body, { row.read });
      // The text breaks off after the spacing, so what follows in the layout is left unchecked.
      ExpectTexts(st[2].assembled, { "layout( isolines, equal_spacing" });
   }
}

} // namespace hull

} // namespace
