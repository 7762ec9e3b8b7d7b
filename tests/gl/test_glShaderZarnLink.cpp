/*
 * The GLSL generator's link step: programs of the built-in shader library
 * and small hand-made ones are translated, assembled against hand-made
 * pipeline keys and neighbours, and every assembled stage goes through
 * the reference compiler (glslangValidator) and through Mesa's compiler
 * and linker on llvmpipe, which has the last word.
 */

#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "glShaderLinkTest.h"
#include "zarnShaders.h"

namespace {

// Gathers the programs with a name for each, which becomes the trace of a failure. The constructor
// table comes first, then the coverage blend, then the distinct programs among the keyed blits.
std::vector<std::pair<std::string, Words>>
PixelPrograms()
{
   std::vector<std::pair<std::string, Words>> programs;
   for (uint32 i = 0; i < ZARN_SHADERS_TABLE_SIZE; i++) {
      programs.push_back({ "table " + std::to_string(i), Take(ZarnShaders_ConstructorTable[i]()) });
   }
   programs.push_back({ "coverage blend", Take(ZarnShaders_BuildCoverageBlendPS(1, 2)) });
   // Different keys can build the same words, and the set keeps one copy of each. It is ordered by
   // content, so the numbers given below do not depend on the order of the loops.
   std::set<Words> keyed;
   // The six loops make 3 * 4 * 3 * 2 * 2 * 2 = 288 keys, of which 54 distinct programs remain.
   for (uint8 src : { 68, 100, 93 }) {
      for (uint8 dst : { 68, 141, 93, 84 }) {
         for (uint8 parity : { 0, 1, 2 }) {
            for (uint8 fetch : { 0, 1 }) {
               for (uint8 family : { 0, 4 }) {
                  for (uint8 gain : { 0, 2 }) {
                     uint32 *p = ZarnShaders_BuildKeyedBlitPS(
                        { src, dst, 0, parity, fetch, family, gain, 0 });
                     // The builder returns null for a key it has no program for, and such keys are
                     // passed over.
                     if (p != nullptr) {
                        keyed.insert(Take(p));
                     }
                  }
               }
            }
         }
      }
   }
   // Pins the number of variants, so a key that stops building, or two variants that fall
   // together, shows up here. A deliberate change to the builder or to the loops needs a new
   // number.
   EXPECT_EQ(keyed.size(), 54u);
   uint32 n = 0;
   for (const Words &w : keyed) {
      programs.push_back({ "keyed " + std::to_string(n++), w });
   }
   return programs;
}


/*
 * Every built-in pixel program with the blit vertex program, on both
 * GLSL levels; the wide-line and wide-edge programs and a pass-through
 * geometry program between them.
 */
TEST_F(ShaderLinkTest, BuiltInPipelines)
{
   deferReference = true;   /* some three hundred stages: one run of the reference compiler */
   // One vertex program serves the whole test, while the pixel program is made anew on each round.
   Shader vs(Take(ZarnShaders_BuildBlitVS()));
   auto programs = PixelPrograms();
   for (uint32 level : { GLMANAGER_GLSL_400, GLMANAGER_GLSL_150 }) {
      // Set before the pixel program is made and the pair assembled, since the level decides the
      // version line of both stages.
      glManager.glslLevel = level;
      for (const auto &[name, words] : programs) {
         where = name + (level == GLMANAGER_GLSL_150 ? " 150" : " 400");
         SCOPED_TRACE(where);
         Shader ps(words);
         /* Integer copies need integer targets. */
         link = {};
         // Sets the bit of every texture slot, after the record has been cleared. A slot left at
         // zero would count as unbound, and its queries would be answered with constants instead
         // of the real text.
         memset(link.boundTextures, 0xFF, sizeof link.boundTextures);
         uint32 ret = 0;
         for (uint32 i = 0; i < ps.rec.info.outputCount; i++) {
            ret = ps.rec.info.outputs[i].semanticIndex;
            (void)ret;
         }
         std::vector<Stage> stages = Pipeline(vs, nullptr, ps);
         // Ends the test here if a stage is missing, as the next lines index both.
         ASSERT_EQ(stages.size(), 2u);
         const char *version = level == GLMANAGER_GLSL_150 ? "#version 150\n" : "#version 400\n";
         // Searching backwards from position 0 can match at position 0 alone, so this asks whether
         // the text starts with the version line. GLSL wants that directive ahead of everything
         // but comments and white space.
         EXPECT_EQ(stages[0].assembled.rfind(version, 0), 0u);
         EXPECT_EQ(stages[1].assembled.rfind(version, 0), 0u);
         // Stops at the first program that fails, since a fault in shared text would otherwise be
         // repeated for hundreds of stages.
         if (HasFailure()) {
            return;
         }
      }
   }

   // The loop above ends on GLSL 1.50, so the level is raised again for the geometry programs.
   glManager.glslLevel = GLMANAGER_GLSL_400;
   Shader ps(Take(ZarnShaders_ConstructorTable[1]()));
   // Kept as words, because the pass-through builder below derives its program from them.
   Words vsWords = Take(ZarnShaders_BuildBlitVS());
   // What the wide-line and wide-edge programs have to carry from the vertex stage to the pixel
   // stage: generic 0 and the position.
   const ZarnSemanticRecord records[2] = {
      { ZARN_SEMANTIC_GENERIC, 0, 0xF }, { ZARN_SEMANTIC_POSITION, 0, 0xF },
   };
   for (uint32 mode = 0; mode < 2; mode++) {
      where = "wide programs, mode " + std::to_string(mode);
      SCOPED_TRACE(mode);
      Shader line(Take(ZarnShaders_BuildWideLineGS(records, 2, mode)));
      // The stages returned are not looked at; the compile and link checks made inside Pipeline
      // are the test.
      Pipeline(vs, &line, ps);
      Shader edge(Take(ZarnShaders_BuildWideEdgeGS(records, 2, mode)));
      Pipeline(vs, &edge, ps);
   }
   where = "pass-through geometry";
   Shader pass(Take(ZarnShaders_BuildPassThroughGS(vsWords.data(), 2, FALSE)));
   Pipeline(vs, &pass, ps);
}


// Writes nothing but a position, which suffices for rows whose pixel program takes no generic
// input.
constexpr const char *kVS = "VERT\nDCL IN[0]\nDCL OUT[0], POSITION\n0: MOV OUT[0], IN[0]\n1: END\n";
// Writes a constant red and reads no input, so it links behind whatever vertex or geometry program
// a row brings.
constexpr const char *kPS = "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {1, 0, 0, 1}\n0: MOV OUT[0], IMM[0]\n1: END\n";

/*
 * Texts of the assembled stages by the context's extensions, the
 * manager's limits and probes and the pipeline key: each row is
 * assembled, compiled and linked, and its stage text searched.
 */
/* What a row's setup may change beside the GL manager. */
struct Bindings {
   // A reference to the fixture's own key, so what a setup writes here is what Pipeline later
   // assembles against.
   GLShaderZarnPipelineKey &key;
   GLShaderZarnLinkRecord &link;
};

/*
 * kBoth: glslangValidator and Mesa; kMesa: features the reference compiler
 * lacks; kText: forms that only other drivers accept.
 */
enum Check : uint8 { kText, kMesa, kBoth };

// One case: the programs, the state to prepare, and the texts to look for in one of the assembled
// stages.
struct Row {
      const char *name;
      // Configuration that the fixture hands over through Settings(), as opposed to setup, which
      // the test body calls later and which changes fields in place.
      std::map<std::string, std::string> settings;
      // A null vs stands for the built-in blit vertex program and a null gs for no geometry stage.
      // The pixel program is always given.
      const char *vs, *gs, *ps;
      std::function<void(Bindings &)> setup;
      // 0 is the vertex stage. 1 is the pixel stage, or the geometry stage in rows that have one,
      // as the stages are listed in pipeline order.
      uint32 stage;                 /* the index of the stage searched */
      std::vector<std::string> present, absent;
      uint8 check = kBoth;          /* the compilers that see the row */
      // One bit for each output slot: 0x2 marks OUT[1] and leaves OUT[0] on stream 0.
      uint32 streamOne = 0;         /* the geometry outputs (by slot) of stream 1 */
};

// Built once and shared by the fixture's Settings(), the test body and the instantiation. The
// program strings are static too, because the rows keep bare pointers to their characters.
const std::vector<Row> &
Rows()
{
   // Copies the vertex id to an output, so that the assembled stage has to compute vertexID. The
   // base vertex rows then compare how it is derived.
   static const std::string vertexId = "VERT\nDCL IN[0]\nDCL IN[1], VERTEXID\nDCL OUT[0], POSITION\n"
                                "DCL OUT[1], GENERIC[0]\n0: MOV OUT[0], IN[0]\n"
                                "1: MOV OUT[1], IN[1]\n2: END\n";
   // Mixes plain and comparison sampling over 2D, cube, buffer and array views. SAMP[2] and
   // SAMP[4] are comparison samplers, so their views are expected as shadow samplers with the
   // suffix _c, while views 0, 1 and 3 keep the plain names. It uses neither a bias nor a gather,
   // so those helpers must be absent.
   static const std::string sampling =
      "FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nDCL TEMP[0..1]\n"
      "DCL SAMP[0..1]\nDCL SAMP[2], COMPARISON\nDCL SAMP[3]\nDCL SAMP[4], COMPARISON\n"
      "DCL RES[0], 2D, FLOAT\nDCL RES[1], CUBE, FLOAT\nDCL RES[2], 2D, FLOAT\n"
      "DCL RES[3], BUFFER, FLOAT\nDCL RES[4], 2DARRAY, FLOAT\n"
      "0: SAMPLE TEMP[0], IN[0], RES[0], SAMP[0]\n"
      "1: SAMPLE TEMP[1], IN[0], RES[1], SAMP[1]\n2: ADD TEMP[0], TEMP[0], TEMP[1]\n"
      "3: SAMPLE_C TEMP[1], IN[0], RES[2], SAMP[2], IN[0].z\n4: ADD TEMP[0], TEMP[0], TEMP[1]\n"
      "5: LOD TEMP[1], IN[0], RES[0], SAMP[0]\n6: ADD TEMP[0], TEMP[0], TEMP[1]\n"
      "7: SAMPLE_C TEMP[1], IN[0], RES[4], SAMP[4], IN[0].w\n8: ADD TEMP[0], TEMP[0], TEMP[1]\n"
      "9: LOAD TEMP[1], IN[0], RES[3]\n10: ADD OUT[0], TEMP[0], TEMP[1]\n11: END\n";
   // Supplies GENERIC[0] for the sampling programs. With its two outputs it is also the program
   // that the patch rows capture.
   static const std::string samplingVS = "VERT\nDCL IN[0]\nDCL IN[1]\nDCL OUT[0], POSITION\n"
                                  "DCL OUT[1], GENERIC[0]\n0: MOV OUT[0], IN[0]\n"
                                  "1: MOV OUT[1], IN[1]\n2: END\n";
   // Explicit gradients and the four kinds of gather. View 1 is read through the comparison
   // sampler alone, so it is declared once, as S1_c.
   static const std::string gathering =
      "FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nDCL TEMP[0..1]\n"
      "DCL SAMP[0..1]\nDCL SAMP[2], COMPARISON\nDCL RES[0], 2D, FLOAT\nDCL RES[1], 2D, FLOAT\n"
      "0: SAMPLE_D TEMP[0], IN[0], RES[0], SAMP[0], IN[0], IN[0]\n"
      "1: GATHER4 TEMP[1], IN[0], RES[0], SAMP[0].y\n2: ADD TEMP[0], TEMP[0], TEMP[1]\n"
      "3: GATHER4_PO TEMP[1], IN[0], IN[0], RES[0], SAMP[0].x\n4: ADD TEMP[0], TEMP[0], TEMP[1]\n"
      "5: SAMPLE_C_LZ TEMP[1], IN[0], RES[1], SAMP[2], IN[0].z\n6: ADD TEMP[0], TEMP[0], TEMP[1]\n"
      "7: GATHER4_C TEMP[1], IN[0], RES[1], SAMP[2].x, IN[0].z\n8: ADD OUT[0], TEMP[0], TEMP[1]\n"
      "9: END\n";
   // The same helper for the three answers to which offset type the driver accepts: no offset, a
   // vec2 and an ivec2. The rows "no offsets", "float offsets" and "sampling helpers" pick them in
   // that order.
   static const std::string shadowArray[3] = {
      "#define SAMPLE_C_2DArrayShadow(v, r, s, o) vec4(texture(s, vec4((v).xyz, (r).x)))\n",
      "#define SAMPLE_C_2DArrayShadow(v, r, s, o) vec4(textureOffset(s, vec4((v).xyz, (r).x), "
      "vec2((o).xy)))\n",
      "#define SAMPLE_C_2DArrayShadow(v, r, s, o) vec4(textureOffset(s, vec4((v).xyz, (r).x), "
      "(o).xy))\n",
   };
   // OUT[1] is meant for the second stream, which the row states with its streamOne mask of 0x2.
   static const std::string twoStreams =
      "GEOM\nDCL IN[][1][0], POSITION\nPROPERTY GS_INPUT_PRIMITIVE POINT\n"
      "PROPERTY GS_MAX_OUTPUT_VERTICES 2\n"
      "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\nDCL OUT[0], POSITION\n"
      "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_1\nDCL OUT[1], GENERIC[0]\n0: MOV OUT[0], IN[0][0]\n1: EMIT_STREAM STREAM[0]\n"
      "2: MOV OUT[1], IN[0][0]\n3: EMIT_STREAM STREAM[1]\n4: END\n";
   /* Seven control points read back by a geometry program: position of 6, generic of 2. */
   static const std::string sevenPoints =
      "GEOM\nDCL IN[][7][0], POSITION\nDCL IN[][7][1].xy, GENERIC[0]\n"
      "PROPERTY GS_INPUT_PRIMITIVE PATCH_7\nPROPERTY GS_MAX_OUTPUT_VERTICES 1\n"
      "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\nDCL OUT[0], POSITION\n"
      "DCL OUT[1], GENERIC[0]\n0: MOV OUT[0], IN[6][0]\n1: MOV OUT[1], IN[2][1]\n"
      "2: EMIT_STREAM STREAM[0]\n3: END\n";
   // The two patch rows share one buffer layout. The vertex program stores register r of vertex v
   // at texel v * 2 + r, after taking off patchVertexBase. The geometry program reads point p of
   // primitive n at pos = 7 * n + p, so point 6 of primitive 1 is vertex 13, at texels 26 and 27.
   // On the receiving side point 6 fills V[12] and V[13], again two registers to a point. Indexed
   // draws look pos up in the index buffer first.
   static const std::vector<Row> rows = {
      { "capturing vertex program", {}, samplingVS.c_str(), nullptr, kPS,
        [](auto &b) { b.key.patchMode = GLSHADER_PATCH_CAPTURE; }, 0,
        { "layout(rgba32f) uniform imageBuffer outputImg;\nuniform int patchVertexBase;\n",
          "imageStore(outputImg, (gl_VertexID - patchVertexBase) * 2 + 0, O[0]);\n",
          "imageStore(outputImg, (gl_VertexID - patchVertexBase) * 2 + 1, O[1]);\n}\n" },
        { "out vec4", "gl_Position", "xform_adjust_coordinate_system(" } },
      { "buffer-routed geometry inputs", {}, samplingVS.c_str(), sevenPoints.c_str(), kPS,
        [](auto &b) { b.key.patchMode = GLSHADER_PATCH_ROUTED; }, 1,
        { "layout(rgba32f) uniform imageBuffer inputImg;\n", "uniform usamplerBuffer indexBuffer;\n",
          "uniform int indexedDraw;\n", "uniform int patchIndexStart;\n", "uint pos;\n",
          "if (indexedDraw == 1) {\npos = texelFetch(indexBuffer, patchIndexStart + 7 * "
          "gl_PrimitiveIDIn + 0).x;\n"
          "} else {\npos = 7 * gl_PrimitiveIDIn + 0;\n}\n"
          "V[0].xyzw = imageLoad(inputImg, int(pos * 2 + 0)).xyzw;\n"
          "V[1].xy = imageLoad(inputImg, int(pos * 2 + 1)).xy;\n",
          "pos = 7 * gl_PrimitiveIDIn + 6;\n}\nV[12].xyzw = imageLoad(inputImg, int(pos * 2 + 0)).xyzw;\n"
          "V[13].xy = imageLoad(inputImg, int(pos * 2 + 1)).xy;\nshader_fn();\n" },
        { "in vec4", "in vec2", "outputImg" } },
      { "pixel extensions", {}, kVS, nullptr, kPS, nullptr, 1,
        { "#extension GL_ARB_conservative_depth : enable\n" },
        { "GL_ARB_bindless_texture", "GL_ARB_shader_draw_parameters" } },
      { "conservative depth off", { { "ulvo.GL_ARB_conservative_depth", "0" } }, kVS, nullptr,
        kPS, nullptr, 1, {}, { "GL_ARB_conservative_depth" } },
      { "vertex extensions", {}, kVS, nullptr, kPS, nullptr, 0,
        { "#extension GL_ARB_shader_draw_parameters : enable\n" },
        { "GL_ARB_conservative_depth", "GL_ARB_sample_shading", "GL_ARB_viewport_array" } },
      { "clip control", {}, kVS, nullptr, kPS, nullptr, 0,
        { "vec4 xform_adjust_coordinate_system(vec4 position) {\nreturn position;}\n" }, {} },
      { "no clip control", { { "ulvo.GL_ARB_clip_control", "0" } }, kVS, nullptr, kPS, nullptr, 0,
        { "position = vec4(position.x,-position.y,position.z + position.z - position.w,"
          "position.w);\n" }, {} },
      { "half pixel", {}, kVS, nullptr, kPS, [](auto &b) { b.key.halfPixel = 1; }, 0,
        { "position.xy += position.w * PixelCenterAdjustment.xy;\n" }, {} },
      { "pulled register 2", {}, nullptr, nullptr, kPS,
        [](auto &) { glManager.maxVertexAttribs = 2; }, 0,
        { "uniform usamplerBuffer attr_S2;\n", "uniform int attr_stride2;\n",
          "uniform int attr_offset2;\n", "uniform int attr_type2;\n", "uniform int attr_divisor2;\n",
          "in vec4 A1;\n", "gl_BaseInstanceARB" },
        { "attr_S1", "attr_S0", "in vec4 A2;", "baseInstance;" }, kMesa },
      { "pulled without draw parameters", { { "ulvo.GL_ARB_shader_draw_parameters", "0" } },
        nullptr, nullptr, kPS, [](auto &) { glManager.maxVertexAttribs = 2; }, 0,
        { "uniform int baseInstance;\n", ") + baseInstance) * attr_stride2" }, {} },
      { "constant buffer 3", {},
        "VERT\nDCL IN[0]\nDCL OUT[0], POSITION\nDCL CB[3][0..15]\n0: ADD OUT[0], IN[0], CB[3][5]\n1: END\n",
        nullptr, kPS, nullptr, 0, { "layout (std140) uniform vs_cb_3 { vec4 vc_3[16]; };\n" }, {} },
      { "base vertex direct", {}, vertexId.c_str(), nullptr, kPS,
        [](auto &) { glManager.quirks.baseVertexCorrect = 1; }, 0,
        { "uniform int vertexBias;\n",
          "int vertexID = gl_VertexID - gl_BaseVertexARB - vertexBias;\n" }, {}, kMesa },
      { "base vertex direct, unusable", {}, vertexId.c_str(), nullptr, kPS, nullptr, 0,
        { "int vertexID = gl_VertexID - vertexBias;\n" }, {} },
      { "base vertex indirect", {}, vertexId.c_str(), nullptr, kPS,
        [](auto &b) { b.key.baseVertexMode = GLSHADER_BASE_VERTEX_INDIRECT; }, 0,
        { "uniform int ssboPadding;\n", "int vertexID = gl_VertexID - int(params[ssboPadding + 2]);\n" },
        { "vertexBias" } },
      { "base vertex indirect indexed", {}, vertexId.c_str(), nullptr, kPS,
        [](auto &b) {
           // Here the base vertex is taken from gl_BaseVertexARB, where the plain indirect mode
           // reads it from the draw's parameters in a buffer.
           b.key.baseVertexMode = GLSHADER_BASE_VERTEX_INDIRECT_INDEXED;
           // Tells the generator that gl_VertexID already includes the base vertex, so it has to
           // be subtracted: index 3 drawn with base vertex 100 arrives as 103 and must leave as 3.
           glManager.quirks.vertexIdIncludesBaseVertex = 1;
        }, 0, { "int vertexID = gl_VertexID - gl_BaseVertexARB;\n" }, {}, kMesa },
      { "sampling helpers", {}, samplingVS.c_str(), nullptr, sampling.c_str(),
        [](auto &) { glManager.quirks.textureOffsetType = GLQUIRK_TEXTURE_OFFSET_IVEC2; }, 1,
        { "#define SAMPLE_2D(v, s, o) textureOffset(s, (v).xy, (o).xy)\n",
          "#define SAMPLE_Cube(v, s, o) texture(s, (v).xyz)\n",
          "#define SAMPLE_C_2DShadow(v, r, s, o) vec4(textureOffset(s, vec3((v).xy, (r).x), (o).xy))\n",
          "#define LOAD_Buffer(v, s, o) texelFetch(s, floatBitsToInt((v).x))\n",
          "#define LOD_2D(v, s) vec4(textureQueryLOD(s, (v).xy), 0, 0)\n", shadowArray[2],
          "uniform sampler2DShadow S2_c;\n", "uniform samplerCube S1;\n", "uniform samplerBuffer S3;\n",
          "uniform sampler2DArrayShadow S4_c;\n" },
        { "SAMPLE_B_", "GATHER4_" }, kMesa },
      { "float offsets", {}, samplingVS.c_str(), nullptr, sampling.c_str(),
        [](auto &) { glManager.quirks.textureOffsetType = GLQUIRK_TEXTURE_OFFSET_VEC2; }, 1, { shadowArray[1] }, {}, kText },
      { "no offsets", {}, samplingVS.c_str(), nullptr, sampling.c_str(), nullptr, 1,
        { shadowArray[0] }, {}, kBoth },
      { "gradients and gathers", {}, samplingVS.c_str(), nullptr, gathering.c_str(), nullptr, 1,
        { "#define SAMPLE_D_2D(v, x, y, s, o) textureGradOffset(s, (v).xy, (x).xy, (y).xy, (o).xy)\n",
          "#define GATHER4_2D(v, s, o, c) textureGatherOffset(s, (v).xy, (o).xy, c)\n",
          "#define GATHER4_C_2DShadow(v, r, s, o, c) textureGatherOffset(s, (v).xy, (r).x, (o).xy)\n",
          "uniform sampler2D S0;\n", "uniform sampler2DShadow S1_c;\n" },
        {}, kBoth },
      { "signed target", {}, kVS, nullptr, kPS,
        [](auto &b) {
           b.link.targetConversions[0] = 3;
           // A signed target needs an ivec4 output. The program's registers are floats, so
           // floatBitsToInt hands their bits on unchanged where a cast would round the value.
           b.link.targetTypes[0] = GLSHADER_TARGET_SINT;
        }, 1, { "#define CONVERTOUTPUT0(v) (floatBitsToInt(v))\n", "out ivec4 fragColor0;\n",
                "fragColor0 = ivec4(0);\n" }, {} },
      { "alpha threshold", {}, kVS, nullptr, kPS, [](auto &b) { b.key.alphaThreshold = 1; },
        1, { "if (!(fragColor0.a >= 0.5)) { discard; }\n}\n" }, {} },
      { "window position bits", {}, kVS, nullptr,
        "FRAG\nDCL IN[0], POSITION[1]\nDCL OUT[0], COLOR\n0: MOV OUT[0], IN[0]\n1: END\n", nullptr, 1,
        { "V[0] = intBitsToFloat(ivec4(gl_FragCoord));\n" }, { "1.0 / V[0].w" } },
      { "window position", {}, kVS, nullptr,
        "FRAG\nDCL IN[0], POSITION\nDCL OUT[0], COLOR\n0: MOV OUT[0], IN[0]\n1: END\n", nullptr, 1,
        { "V[0] = gl_FragCoord;\nV[0].w = 1.0 / V[0].w;\n" }, {} },
      { "two streams", {}, kVS, twoStreams.c_str(), kPS, nullptr, 1,
        { "#define EMITSTREAMVERTEX_STREAM0() \\\n", "EmitStreamVertex(0);\n",
          "#define EMITSTREAMVERTEX_STREAM1() \\\n", "EmitStreamVertex(1);\n",
          "layout (stream=1) out vec4 fs_generic0_s1;\n" }, { "EmitVertex();" }, kBoth, 0x2 },
   };
   return rows;
}


// Runs one row as one test; the parameter is its index in Rows().
class AssembledTextTest : public ShaderLinkTest, public testing::WithParamInterface<size_t> {
protected:
   // Looked up from the row, so that settings such as a disabled extension are in force before the
   // test body starts.
   std::map<std::string, std::string> Settings() override { return Rows()[GetParam()].settings; }
};


TEST_P(AssembledTextTest, Row)
{
   const Row &row = Rows()[GetParam()];
   SCOPED_TRACE(row.name);
   // Runs before the programs are translated, so that limits lowered by the setup hold for the
   // translation as well as for the link step.
   if (row.setup) {
      // A named object, because setup takes its argument by non-const reference.
      Bindings b{ key, link };
      row.setup(b);
   }
   Shader vs(row.vs != nullptr ? Parse(row.vs) : Take(ZarnShaders_BuildBlitVS()));
   // Stays null when the row has no geometry program. The pointer owns the program until the end
   // of the test, while Pipeline borrows it.
   std::unique_ptr<Shader> gs(row.gs != nullptr ? new Shader(Parse(row.gs)) : nullptr);
   Shader ps(Parse(row.ps));
   // Testing gs first keeps the loop from touching a null pointer.
   for (uint32 i = 0; gs && i < gs->rec.info.outputCount; i++) {
      // The shift binds before the mask: with streamOne at 0x2 the result is 0 for output 0 and 1
      // for output 1.
      if ((row.streamOne >> i & 1) != 0) {
         // The stream goes into the record between translation and assembly, where the link step
         // picks it up.
         gs->rec.info.outputs[i].semantic |= 1u << 6;
      }
   }
   std::vector<Stage> stages = Pipeline(vs, gs.get(), ps, row.check);
   // A row may name a stage that its programs do not produce; this ends the test before the index
   // is used.
   ASSERT_LT(row.stage, stages.size());
   const std::string &text = stages[row.stage].assembled;
   // The texts are looked for one by one, so their order within the stage is not checked. A row
   // that cares about order puts the lines into one string.
   for (const std::string &p : row.present) {
      EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
   }
   for (const std::string &a : row.absent) {
      EXPECT_EQ(text.find(a), std::string::npos) << a << "\n" << text;
   }
}

// Settings() and the body both use this index, so the range has to match the table exactly.
INSTANTIATE_TEST_SUITE_P(Rows, AssembledTextTest, testing::Range(size_t(0), Rows().size()),
                         [](const testing::TestParamInfo<size_t> &info) {
                            std::string n = Rows()[info.param].name;
                            for (char &c : n) {
                               // "base vertex direct, unusable" becomes
                               // base_vertex_direct__unusable. Row names must still differ after
                               // this, or googletest refuses them.
                               c = isalnum(uint8(c)) ? c : '_';
                            }
                            return n;
                         });

} // namespace
