/*
 * Small hand-encoded DX10/11 programs through the whole path a guest's
 * program takes: parsed, translated, turned into GLSL, assembled for its
 * stage alone and compiled by the reference compiler and by Mesa. Each
 * row is a form the translator or the generator once got wrong; the texts
 * searched are the ones that show the form right.
 */

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "glShaderLinkTest.h"
#include "sm4Encoder.h"
#include "sm4Program.h"

namespace {

using namespace sm4;

constexpr uint32 kPixelType = 0, kGeometryType = 2, kComputeType = 5;

enum : uint32 {
   DCL_UAV_TYPED = 156, DCL_UAV_STRUCTURED = 158, IMM_ATOMIC_ALLOC = 178,
   IMM_ATOMIC_IADD = 180, IMM_ATOMIC_CMP_EXCH = 185, IMM_ATOMIC_UMAX = 188,
   SAMPLE_C = 70, SAMPLE_C_LZ = 71, CUT_STREAM = 118, EMIT_STREAM = 117,
   EMIT_THEN_CUT_STREAM = 119, DCL_INPUT_PRIMITIVE = 93, DCL_THREAD_GROUP = 155,
};

/* A four-component stream operand in mask mode, as some compilers write it. */
W
StreamMask(uint32 n)
{
   return {2u | 0xFu << 4 | STREAM << 12 | 1u << 20, n};
}

/* ps_5_0 with v1 linear, o0 and r0..r3. */
Program
Pixel()
{
   Program p(kPixelType, 0x50);
   p.I(DCL_INPUT_PS | 2u << 11, Dst(INPUT, 1)).I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(DCL_TEMPS, {4});
   return p;
}

/* A comparison sample of a cube array (resource dimension 10). */
W
CubeArrayCompare(uint32 opcode)
{
   return Pixel().I(DCL_RESOURCE | 10u << 11, Res(RESOURCE, 0) + W{0x5555})
      .I(DCL_SAMPLER | 1u << 11, Res(SAMPLER, 0))
      .I(opcode, Dst(TEMP, 0) + Src(INPUT, 1) + Src(RESOURCE, 0, XXXX) + Res(SAMPLER, 0) +
                    Sel(INPUT, 1, 3))
      .I(MOV, Dst(OUTPUT, 0) + Src(TEMP, 0)).I(RET).Words();
}

/* gs_5_0 on stream 0 whose stream operands are in mask mode. */
W
MaskModeStreams()
{
   return Program(kGeometryType, 0x50).I(DCL_INPUT_PRIMITIVE | 1u << 11).I(DCL_STREAM, Res(STREAM, 0))
      .I(DCL_OUTPUT_TOPOLOGY | 1u << 11).I(DCL_INPUT_SIV_OP, Dst2(INPUT, 1, 0) + W{1})
      .I(DCL_OUTPUT_SIV, Dst(OUTPUT, 0) + W{1}).I(DCL_MAX_OUTPUT, {2})
      .I(MOV, Dst(OUTPUT, 0) + Src2(INPUT, 0, 0)).I(EMIT_STREAM, StreamMask(0))
      .I(CUT_STREAM, StreamMask(0)).I(EMIT_THEN_CUT_STREAM, StreamMask(0)).I(RET).Words();
}

/* cs_5_0 reading cb0 at the flattened thread id into group-shared memory. */
W
RelativeToFlattenedThreadId()
{
   W address{2u | 2u << 2 | TID_FLAT << 12};   /* vThreadIDInGroupFlattened.x */
   W cbRelative = W{2u | 1u << 2 | XXXX << 4 | CB << 12 | 2u << 20 | 3u << 25, 0, 1} + address;
   return Program(kComputeType, 0x50).I(DCL_CB, Src2(CB, 0, 8)).I(DCL_INPUT, {TID_FLAT << 12})
      .I(DCL_TGSM_RAW, Res(TGSM, 0) + W{16}).I(DCL_TEMPS, {1}).I(DCL_THREAD_GROUP, {4, 1, 1})
      .I(MOV, Dst(TEMP, 0, 1) + cbRelative)
      .I(STORE_RAW, Dst(TGSM, 0, 1) + Imm(0) + Sel(TEMP, 0, 0)).I(RET).Words();
}

/* Raw and structured loads of shader-resource views into o0 and o1. */
W
ResourceLoads()
{
   return Pixel().I(DCL_OUTPUT, Dst(OUTPUT, 1)).I(DCL_RESOURCE_RAW, Res(RESOURCE, 0))
      .I(DCL_RESOURCE_STRUCTURED, Res(RESOURCE, 1) + W{16})
      .I(LD_RAW, Dst(OUTPUT, 0) + Imm(4) + Src(RESOURCE, 0, Swz(1, 0, 2, 3)))
      .I(LD_STRUCTURED, Dst(OUTPUT, 1, 0x6) + Imm(1) + Imm(4) + Src(RESOURCE, 1)).I(RET).Words();
}

/* cs_5_0 with immediate atomics on a 2D unsigned view u0, results in r0.y, r0.z and r0.w. */
W
ImmediateAtomics()
{
   return Program(kComputeType, 0x50).I(DCL_UAV_TYPED | 3u << 11, Res(UAV, 0) + W{0x4444})
      .I(DCL_TEMPS, {2}).I(DCL_THREAD_GROUP, {1, 1, 1})
      .I(IMM_ATOMIC_CMP_EXCH, Dst(TEMP, 0, 0x2) + Res(UAV, 0) + Src(TEMP, 1, XYXY) +
                                 Sel(TEMP, 1, 2) + Sel(TEMP, 1, 3))
      .I(IMM_ATOMIC_IADD, Dst(TEMP, 0, 0x4) + Res(UAV, 0) + Src(TEMP, 1, XYXY) + Sel(TEMP, 1, 2))
      .I(IMM_ATOMIC_UMAX, Dst(TEMP, 0, 0x8) + Res(UAV, 0) + Src(TEMP, 1, XYXY) + Sel(TEMP, 1, 2))
      .I(RET).Words();
}

/* ps_5_0 taking a slot of a structured view's hidden counter into r0.y and o0. */
W
HiddenCounter()
{
   return Pixel().I(DCL_UAV_STRUCTURED | 1u << 23, Res(UAV, 1) + W{16})
      .I(IMM_ATOMIC_ALLOC, Dst(TEMP, 0, 0x2) + Res(UAV, 1)).I(MOV, Dst(OUTPUT, 0) + Src(TEMP, 0))
      .I(RET).Words();
}

/* ps_4_1 writing depth and coverage, with the two unregistered entries the guest appends. */
W
DepthAndCoverage()
{
   W depth{1u | ODEPTH << 12}, coverage{1u | 15u << 12};
   return Program(kPixelType, 0x41).I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(DCL_OUTPUT, depth)
      .I(DCL_OUTPUT, {15u << 12}).I(MOV, Dst(OUTPUT, 0) + Imm4(0, 0, 0, 0))
      .I(MOV, depth + Imm(0x3F000000u)).I(MOV, coverage + Imm(1)).I(RET)
      .Words(Signatures({}, {{0, 0, 0xF, 0, 0}, {~0u, 0, 0x1, 0, 0}, {~0u, 0, 0x1, 0, 0}}));
}

/* gs_5_0 writing o0 on each of four streams, with its entry once per stream. */
W
FourStreams()
{
   Program p(kGeometryType, 0x50);
   p.I(DCL_INPUT_PRIMITIVE | 1u << 11).I(DCL_INPUT_SIV_OP, Dst2(INPUT, 1, 0) + W{1});
   for (uint32 stream = 0; stream < 4; stream++) {
      p.I(DCL_STREAM, Res(STREAM, stream)).I(DCL_OUTPUT_TOPOLOGY | 1u << 11)
         .I(DCL_OUTPUT_SIV, Dst(OUTPUT, 0) + W{1});
   }
   p.I(DCL_MAX_OUTPUT, {4});
   for (uint32 stream = 0; stream < 4; stream++) {
      p.I(MOV, Dst(OUTPUT, 0) + Src2(INPUT, 0, 0)).I(EMIT_STREAM, Res(STREAM, stream));
   }
   return p.I(RET).Words(Signatures({{0, 1, 0xF, 0, 0}}, std::vector<W>(4, W{0, 1, 0xF, 0, 0})));
}

struct Row {
   const char *name;
   W tokens;
   std::vector<std::string> body;        /* texts of the body, in no order */
   std::vector<std::string> assembled;   /* texts of the assembled text */
   uint32 boundViews = 0;                /* views bound, each an r32ui one */
};

std::vector<Row>
Rows()
{
   return {
      {"SampleCompareLevelZeroOfCubeArray", CubeArrayCompare(SAMPLE_C_LZ),
       {"SAMPLE_C_LZ_CubeArrayShadow("},
       {"#define SAMPLE_C_LZ_CubeArrayShadow(v, r, s, o) vec4(texture(s, (v).xyzw, (r).x))\n",
        "uniform samplerCubeArrayShadow "}},
      {"SampleCompareOfCubeArray", CubeArrayCompare(SAMPLE_C), {"SAMPLE_C_CubeArrayShadow("},
       {"#define SAMPLE_C_CubeArrayShadow(v, r, s, o) vec4(texture(s, (v).xyzw, (r).x))\n"}},
      {"StreamOperandsInMaskMode", MaskModeStreams(),
       {"EMITSTREAMVERTEX_STREAM0();", "EndPrimitive();"},
       {"#define EMITSTREAMVERTEX_STREAM0() \\\n"}},
      {"LoadsOfResourceViews", ResourceLoads(),
       {"O[0] = uintBitsToFloat(uvec4(FetchDirect_p0(floatBitsToInt(intBitsToFloat(4))/4 + 1).x, "
        "FetchDirect_p0(floatBitsToInt(intBitsToFloat(4))/4 + 0).x, ",
        "O[1].yz = uintBitsToFloat(uvec4(FetchDirect_p1(floatBitsToInt(intBitsToFloat(1))*4 + "
        "floatBitsToInt(intBitsToFloat(4))/4 + 0).x, "}, {}},
      {"ImmediateAtomicsOnAnUnsignedView", ImmediateAtomics(),
       {"R[0].y = uintBitsToFloat(G_u0(0, imageAtomicCompSwap(U0, floatBitsToInt(R[1].xy), "
        "floatBitsToUint(R[1].z), floatBitsToUint(R[1].w))));\n",
        "R[0].z = uintBitsToFloat(G_u0(0, imageAtomicAdd(U0, floatBitsToInt(R[1].xy), "
        "floatBitsToUint(R[1].z))));\n",
        "R[0].w = uintBitsToFloat(G_u0(0, imageAtomicMax(U0, floatBitsToInt(R[1].xy), "
        "floatBitsToUint(R[1].z))));\n"},
       {"layout(r32ui, binding=0) uniform uimage2D U0;\n"}, 0x1},
      {"HiddenCounterWithoutView", HiddenCounter(),
       {"R[0].y = G_u1(0, uintBitsToFloat(atomicCounterIncrement(U1_counter)));\n"},
       {"#define G_u1(d, e) d\n"}},
      {"DepthAndCoverageOutputs", DepthAndCoverage(),
       {"oDepth.x = ", "oMask.x = "},
       {"gl_FragDepth = oDepth.x;\n", "gl_SampleMask[0] = floatBitsToInt(oMask.x);\n"}},
      {"OneRegisterOnFourStreams", FourStreams(),
       {"EMITSTREAMVERTEX_STREAM3();"}, {"EmitStreamVertex(3);\n"}},
      {"RelativeToASpecialInput", RelativeToFlattenedThreadId(),
       {"cc_0[(1+floatBitsToInt(tid_gf).x)]"}, {}},
   };
}

void
PrintTo(const Row &row, std::ostream *os)
{
   *os << row.name;
}

/* The stages around a geometry program, which Mesa links only after a vertex stage. */
constexpr const char *kVS =
   "VERT\nDCL IN[0]\nDCL OUT[0], POSITION\n0: MOV OUT[0], IN[0]\n1: END\n";
constexpr const char *kPS = "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {0, 1, 0, 1}\n"
                            "0: MOV OUT[0], IMM[0]\n1: END\n";

class SM4ProgramTest : public ShaderLinkTest, public testing::WithParamInterface<Row> {};

TEST_P(SM4ProgramTest, CompilesAsGLSL)
{
   const Row &row = GetParam();
   SM4Translation t;
   TranslateSM4Tokens(row.tokens, &t);
   ASSERT_TRUE(t.parsed);
   ASSERT_TRUE(t.translated);
   link.boundViews = row.boundViews;
   for (uint32 v = 0; v < 8; v++) {
      link.viewFormats[v] = SVGA3D_R32_UINT;
   }
   Shader s(t.words, &t.prog);
   Stage st{};
   if (s.rec.info.stage == ZARN_PROGRAM_GEOMETRY) {
      Shader vs(Parse(kVS)), ps(Parse(kPS));
      st = Pipeline(vs, &s, ps)[1];
   } else {
      key.shaders[s.rec.info.stage] = &s.rec;
      st = Assemble(s, nullptr, s.rec.info.stage == ZARN_PROGRAM_PIXEL ? &s : nullptr);
      if (s.rec.info.stage != ZARN_PROGRAM_COMPUTE) {
         EXPECT_EQ(Reference(st), "");   /* it takes compute programs from GLSL 4.20 on */
      }
      EXPECT_EQ(Mesa({ st }), "");
   }
   for (const std::string &text : row.body) {
      EXPECT_NE(st.body.find(text), std::string::npos) << text << "\n" << st.body;
   }
   for (const std::string &text : row.assembled) {
      EXPECT_NE(st.assembled.find(text), std::string::npos) << text << "\n" << st.assembled;
   }
}

/*
 * A pixel program with 100 resources, each sampled through two samplers:
 * 200 resource and sampler pairs, every one of them in the scan, and the
 * program keeps its text.
 */
TEST_F(ShaderLinkTest, HundredResourcesThroughTwoSamplers)
{
   Program p = Pixel();
   p.I(DCL_SAMPLER, Res(SAMPLER, 0)).I(DCL_SAMPLER, Res(SAMPLER, 1));
   for (uint32 reg = 0; reg < 100; reg++) {
      p.I(DCL_RESOURCE | 3u << 11, Res(RESOURCE, reg) + W{0x5555});
   }
   for (uint32 reg = 0; reg < 100; reg++) {
      for (uint32 samp = 0; samp < 2; samp++) {
         p.I(SAMPLE, Dst(TEMP, 1) + Src(INPUT, 1) + Src(RESOURCE, reg) + Res(SAMPLER, samp))
            .I(ADD, Dst(TEMP, 0) + Src(TEMP, 0) + Src(TEMP, 1));
      }
   }
   SM4Translation t;
   TranslateSM4Tokens(p.I(MOV, Dst(OUTPUT, 0) + Src(TEMP, 0)).I(RET).Words(), &t);
   ASSERT_TRUE(t.translated);
   Shader s(t.words, &t.prog);
   EXPECT_EQ(s.rec.bindings.pairCount, 200u);
   ASSERT_NE(s.rec.body, nullptr);
   EXPECT_NE(std::string(s.rec.body).find("R[1] = ConvertTextureFormat99(SAMPLE_2D(V[1], S99, "), std::string::npos)
      << s.rec.body;
}

INSTANTIATE_TEST_SUITE_P(Forms, SM4ProgramTest, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<Row> &info) {
                            return std::string(info.param.name);
                         });

} // namespace
