/*
 * The committed shader fixtures through the whole path: each SM4/5
 * program is parsed and translated, each ps_1_x and SM2/SM3 pixel program
 * translated against a vertex and pixel key, each SM1-3 vertex program
 * without and with all six user clip planes, and each generated vertex
 * program of a table of keys, and the finished program goes through
 * the GLSL generator, is assembled for its stage and must pass the
 * reference compiler and Mesa's compiler and linker.
 */

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dxbc.h"
#include "ffpVertexKeys.h"
#include "glShaderLinkTest.h"
#include "shaderParseSM4.h"
#include "shaderTrans.h"
#include "shaderTransTestUtil.h"
#include "stateFFP.h"
#include "stateFFPKeys.h"

namespace {

struct Fixture {
   const char *name;
   bool sm4;                   /* a container of SM4/5 tokens, else SM1-3 pixel tokens */
   bool ps1x = false;          /* ps_1_0-ps_1_4 tokens */
   bool vertex = false;        /* SM1-3 vertex tokens */
};

const Fixture kFixtures[] = {
   { "sm4_ps_4_0", true }, { "sm4_ps_4_1", true }, { "sm4_ps_5_0", true },
   { "sm4_vs_4_0", true }, { "ps_2_0", false }, { "ps_2_x", false }, { "ps_3_0", false },
   { "ps_2_x_tex", false }, { "ps_3_0_tex", false }, { "ps_3_0_misc", false },
   { "sm3_ps_2_0", false }, { "sm3_ps_3_0", false },
   { "ps_1_0", false, true }, { "ps_1_1", false, true }, { "ps_1_2", false, true },
   { "ps_1_3", false, true }, { "ps_1_4", false, true }, { "ps_1_1_bump", false, true },
   { "ps_1_1_m3x2", false, true }, { "ps_1_1_m3x3spec", false, true },
   { "ps_1_1_m3x3vspec", false, true }, { "ps_1_2_dp3", false, true },
   { "ps_1_2_m3x3", false, true }, { "ps_1_3_depth", false, true },
   { "ps_1_3_m3x3", false, true }, { "ps_1_4_bem", false, true },
   { "vs_1_0_lit", false, false, true }, { "vs_1_1", false, false, true },
   { "vs_1_1_addr", false, false, true }, { "vs_2_0", false, false, true },
   { "vs_2_0_sub", false, false, true }, { "vs_2_0_calls", false, false, true }, { "vs_2_x", false, false, true },
   { "vs_2_x_flow", false, false, true }, { "vs_2_x_pred", false, false, true },
   { "vs_3_0", false, false, true }, { "vs_3_0_out", false, false, true },
   { "sm3_vs_1_1", false, false, true }, { "sm3_vs_3_0", false, false, true },
};


/* The finished program's words; the builder is destroyed. */
Words
Finish(ZarnEmitter *b)
{
   ZarnCompiledProgram compiled;
   ZarnEmit_Finish(b, &compiled, nullptr, nullptr);
   ZarnEmit_Destroy(b);
   Words w(compiled.words, compiled.words + (compiled.words[0] & 0xFF) + (compiled.words[0] >> 8));
   ZarnEmit_FreeProgram(compiled.words);
   StateRef_Free(&compiled.stateRefs);
   return w;
}


/* The fixture's SM4/5 program parsed into prog (freed by the caller) and translated. */
Words
TranslateSM4(const char *name, bool host, SM4Program *prog)
{
   std::ifstream in(std::filesystem::path(TESSIL_SOURCE_DIR) / "tests/stateFFP/fixtures" /
                    (std::string(name) + ".bin"), std::ios::binary);
   std::vector<uint32_t> tokens = dxbc::Unwrap(dxbc::Bytes(std::istreambuf_iterator<char>(in), {}));
   ShaderTransOptions options{};
   options.hostClipCullDistances = host;
   options.hostFrontFaceBool = host;
   EXPECT_TRUE(ShaderParseSM4_ParseProgram(tokens.data(), uint32(tokens.size() * 4), prog));
   ZarnEmitter *b = ZarnEmit_Create(prog->programType);
   EXPECT_TRUE(ShaderTransSM4_Translate(prog, &options, b));
   return Finish(b);
}


class StageCheckTest : public ShaderLinkTest {
protected:
   /* The stage alone, checked by both compilers; Mesa links it by itself. */
   void Check(const Shader &s)
   {
      key.shaders[s.rec.info.stage] = &s.rec;
      const bool pixel = s.rec.info.stage == ZARN_PROGRAM_PIXEL;
      Stage st = Assemble(s, nullptr, pixel ? &s : nullptr);
      EXPECT_EQ(Reference(st), "");
      EXPECT_EQ(Mesa({ st }), "");
   }
};

class ShaderFixtureTest : public StageCheckTest, public testing::WithParamInterface<Fixture> {};


TEST_P(ShaderFixtureTest, CompilesAsGLSL)
{
   const Fixture &f = GetParam();
   if (f.vertex) {
      Words tokens = SM3Fixture(f.name);
      for (uint32 planes : { 0u, 0x3Fu }) {
         SCOPED_TRACE(planes != 0 ? "six clip planes" : "no clip plane");
         StateFFPVSKey vsKey{};
         vsKey.clipFlags = uint8(planes << STATE_FFP_CLIP_PLANE_SHIFT);
         ShaderTransOptions options{};
         ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_VERTEX);
         EXPECT_TRUE(ShaderTransVS_TranslateVS(b, uint32(tokens.size()), tokens.data(), &vsKey,
                                               &options));
         Shader vs(Finish(b));
         Check(vs);
      }
      return;
   }
   if (!f.sm4) {
      StateFFPVSKey vsKey{};
      StateFFPPSKey psKey{};
      psKey.psBits |= uint64(STATE_FFP_SAMPLER_CUBE) << (STATE_FFP_SAMPLER_KIND_SHIFT + 3);
      psKey.psBits |= uint64(STATE_FFP_SAMPLER_VOLUME) << (STATE_FFP_SAMPLER_KIND_SHIFT + 6);
      ShaderTransOptions options{};
      Words tokens = SM3Fixture(f.name);
      ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_PIXEL);
      if (f.ps1x) {
         /* Projected coordinates on stage 0 and a colour key on stage 1. */
         vsKey.projectedMask = 1;
         psKey.stage[1][1] = STATE_FFP_STAGE_COLOR_KEY;
         psKey.stage[1][2] = 2;
         EXPECT_TRUE(ShaderTransPS_TranslatePS1x(b, &vsKey, &psKey, uint32(tokens.size()),
                                                 tokens.data()));
      } else {
         EXPECT_TRUE(ShaderTransPS_TranslatePS(b, &vsKey, &psKey, uint32(tokens.size()),
                                               tokens.data(), &options));
      }
      Shader ps(Finish(b));
      Check(ps);
      return;
   }
   for (bool host : { true, false }) {
      SCOPED_TRACE(host ? "host clip and front face" : "emulated clip and front face");
      SM4Program prog;
      Words words = TranslateSM4(f.name, host, &prog);
      uint32 stage = words[1] & 0xF;
      if (stage != ZARN_PROGRAM_VERTEX && stage != ZARN_PROGRAM_PIXEL &&
          stage != ZARN_PROGRAM_GEOMETRY) {
         ShaderParseSM4_FreeProgram(&prog);
         GTEST_SKIP() << f.name << ": the GLSL generator assembles vertex, pixel and geometry "
                      << "stages only";
      }
      {
         Shader s(words, &prog);
         Check(s);
      }
      ShaderParseSM4_FreeProgram(&prog);
   }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ShaderFixtureTest, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<Fixture> &info) {
                            return std::string(info.param.name);
                         });



/*
 * The vertex fixture in front of each SM4/5 pixel fixture: the pixel
 * inputs it does not write are assembled on their own and the pair links.
 */
TEST_F(ShaderLinkTest, VertexFixtureBeforeEachPixelFixture)
{
   SM4Program vsProg;
   Shader vs(TranslateSM4("sm4_vs_4_0", true, &vsProg), &vsProg);
   for (const char *name : { "sm4_ps_4_0", "sm4_ps_4_1", "sm4_ps_5_0" }) {
      SCOPED_TRACE(name);
      SM4Program psProg;
      {
         Shader ps(TranslateSM4(name, true, &psProg), &psProg);
         Pipeline(vs, nullptr, ps);
      }
      ShaderParseSM4_FreeProgram(&psProg);
   }
   ShaderParseSM4_FreeProgram(&vsProg);
}

class GeneratedVertexTest : public StageCheckTest,
                            public testing::WithParamInterface<ffpVertexKeys::Case> {};

TEST_P(GeneratedVertexTest, CompilesAsGLSL)
{
   const StateFFPVSKey &vsKey = GetParam().key;
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_VERTEX);
   ASSERT_TRUE(StateFFPTransVS_Translate(b, &vsKey, &vsKey));
   Shader vs(Finish(b));
   Check(vs);
}

INSTANTIATE_TEST_SUITE_P(Keys, GeneratedVertexTest, testing::ValuesIn(ffpVertexKeys::Cases()),
                         [](const testing::TestParamInfo<ffpVertexKeys::Case> &info) {
                            return info.param.name;
                         });

} // namespace
