/*
 * test_scene3dPrograms.cpp --
 *
 *    The hand-encoded programs of the scenes, taken by an independent
 *    reader, a case per program: each DX10/11 program, in a container of
 *    its own, is turned into SPIR-V by vkd3d-compiler (skipped where it is
 *    not installed, as the fixtures' check is); each SM1-3 program equals
 *    word for word the assembly of its text that the fixture script
 *    committed. The lists fill from the scene files (sceneProgramCheck.h);
 *    the DX programs of sceneDXPrograms.h, which every scene file shares,
 *    are listed here.
 */

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "dxbc.h"
#include "sceneDXPrograms.h"
#include "sceneProgramCheck.h"

using namespace scene;

namespace {

namespace fs = std::filesystem;

constexpr uint32 kQuadDomain = 3, kIsolineDomain = 1, kInteger = 1, kOddFractional = 3,
                 kEvenFractional = 4;

/* The hull and domain programs of the tessellation scenes, with their factors. */
std::vector<std::pair<uint32, float>>
QuadFactors(float f)
{
   return { { 11, f }, { 12, f }, { 13, f }, { 14, f }, { 15, f }, { 16, f } };
}
const std::vector<std::pair<uint32, float>> kIsolineFactors = { { 22, 4.0f }, { 21, 2.0f } };

} // namespace

SCENE_CHECKED_DX_PROGRAM(PassVS, dx::PassVS());
SCENE_CHECKED_DX_PROGRAM(ColourPS, dx::ColourPS());
SCENE_CHECKED_DX_PROGRAM(ConstantPS, dx::ConstantPS());
/* The reader's version here (1.2) knows neither call nor ftod. */
SCENE_CHECKED_DX_PROGRAM_UNREAD(FlowAndBitsPS,
                                "Unrecognized opcode 0x4, opcode_token 0x03000004.",
                                dx::FlowAndBitsPS());
SCENE_CHECKED_DX_PROGRAM(TwoTrianglesGS, dx::TwoTrianglesGS());
SCENE_CHECKED_DX_PROGRAM(TwoStreamsGS, dx::TwoStreamsGS());
SCENE_CHECKED_DX_PROGRAM(ThreadsCS, dx::ThreadsCS());
SCENE_CHECKED_DX_PROGRAM(TriangleHS, dx::TriangleHS());
SCENE_CHECKED_DX_PROGRAM(TriangleDS, dx::TriangleDS());
SCENE_CHECKED_DX_PROGRAM_UNREAD(StructuredAndDoublesCS,
                                "Unrecognized opcode 0xca, opcode_token 0x050000ca.",
                                dx::StructuredAndDoublesCS());
SCENE_CHECKED_DX_PROGRAM(SamplingPS, dx::SamplingPS());
SCENE_CHECKED_DX_PROGRAM(MipLevelsPS, dx::MipLevelsPS());
SCENE_CHECKED_DX_PROGRAM(ResourceInfoPS, dx::ResourceInfoPS());
SCENE_CHECKED_DX_PROGRAM(GatherOffsetsPS, dx::GatherOffsetsPS());
SCENE_CHECKED_DX_PROGRAM(BranchesPS, dx::BranchesPS());
SCENE_CHECKED_DX_PROGRAM(RawLoadsAndAtomicsCS, dx::RawLoadsAndAtomicsCS());
SCENE_CHECKED_DX_PROGRAM(ComparisonsPS, dx::ComparisonsPS());
SCENE_CHECKED_DX_PROGRAM(WhitePS, dx::WhitePS());
SCENE_CHECKED_DX_PROGRAM(StripsGSCut, dx::StripsGS(dx::StripEnd::Cut));
SCENE_CHECKED_DX_PROGRAM(StripsGSCutStream, dx::StripsGS(dx::StripEnd::CutStream));
/* Nor emitThenCut and its stream form. */
SCENE_CHECKED_DX_PROGRAM_UNREAD(StripsGSEmitThenCut, "Unrecognized opcode 0x14,",
                                dx::StripsGS(dx::StripEnd::EmitThenCut));
SCENE_CHECKED_DX_PROGRAM_UNREAD(StripsGSEmitThenCutStream, "Unrecognized opcode 0x77,",
                                dx::StripsGS(dx::StripEnd::EmitThenCutStream));
SCENE_CHECKED_DX_PROGRAM(OnePointHSQuadInteger,
                         dx::OnePointHS(kQuadDomain, kInteger, 3, QuadFactors(2.0f)));
SCENE_CHECKED_DX_PROGRAM(OnePointHSQuadOddFractional,
                         dx::OnePointHS(kQuadDomain, kOddFractional, 3, QuadFactors(2.5f)));
SCENE_CHECKED_DX_PROGRAM(OnePointHSQuadEvenFractional,
                         dx::OnePointHS(kQuadDomain, kEvenFractional, 3, QuadFactors(2.5f)));
SCENE_CHECKED_DX_PROGRAM(OnePointDSQuad, dx::OnePointDS(kQuadDomain, QuadFactors(2.5f)));
SCENE_CHECKED_DX_PROGRAM(OnePointHSIsolines,
                         dx::OnePointHS(kIsolineDomain, kInteger, 2, kIsolineFactors));
SCENE_CHECKED_DX_PROGRAM(OnePointDSIsolines, dx::OnePointDS(kIsolineDomain, kIsolineFactors));

namespace {

std::string
CaseName(const testing::TestParamInfo<check::Program> &info)
{
   return info.param.name;
}

/* The independent reader, or "" where it is not installed. */
std::string
Reader()
{
   for (const char *dir : { "/usr/bin", "/usr/local/bin" }) {
      const std::string tool = std::string(dir) + "/vkd3d-compiler";
      if (access(tool.c_str(), X_OK) == 0) {
         return tool;
      }
   }
   return "";
}

class DXProgramReadTest : public testing::TestWithParam<check::Program> {};

TEST_P(DXProgramReadTest, IndependentReaderTakesIt)
{
   const std::string tool = Reader();
   if (tool.empty()) {
      GTEST_SKIP() << "vkd3d-compiler is not installed (scripts/install-deps adds it)";
   }
   const std::vector<uint32_t> words = GetParam().make();
   ASSERT_GE(words.size(), 2u);
   ASSERT_LE(words[1], words.size());
   /* The token stream alone: the signature blocks after it are the guest's, not the reader's. */
   const dxbc::Bytes wrapped =
      dxbc::Wrap(std::vector<uint32_t>(words.begin(), words.begin() + words[1]));
   const char *tmp = getenv("TMPDIR");
   const fs::path dir = fs::path(tmp != nullptr ? tmp : "/tmp") /
                        ("sceneprograms." + std::to_string(getpid()) + "." + GetParam().name);
   fs::create_directories(dir);
   const fs::path in = dir / "program.dxbc";
   std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char *>(wrapped.data()), std::streamsize(wrapped.size()));
   const std::string cmd = tool + " -x dxbc-tpf -o '" + (dir / "out.spv").string() + "' '" +
                           in.string() + "' 2>&1";
   std::string said;
   int status = -1;
   if (FILE *run = popen(cmd.c_str(), "r")) {
      char line[512];
      while (fgets(line, sizeof line, run) != nullptr) {
         said += line;
      }
      status = pclose(run);
   }
   const std::string &lacks = GetParam().readerLacks;
   if (lacks.empty()) {
      EXPECT_EQ(status, 0) << said;
   } else {
      /* Read up to the instruction the reader does not know, and refused for that alone. */
      EXPECT_NE(status, 0) << said;
      EXPECT_NE(said.find(lacks), std::string::npos) << said;
      EXPECT_EQ(said.find("Unrecognized opcode"), said.rfind("Unrecognized opcode")) << said;
   }
   fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Scenes, DXProgramReadTest, testing::ValuesIn(check::Distinct(check::DXPrograms())),
                         CaseName);

class D3D9ProgramAssemblyTest : public testing::TestWithParam<check::Program> {};

TEST_P(D3D9ProgramAssemblyTest, EqualsTheAssemblyOfItsText)
{
   const std::string path = std::string(TESSIL_SOURCE_DIR) + "/tests/stateFFP/fixtures/" +
                            GetParam().name + ".bin";
   std::ifstream file(path, std::ios::binary);
   const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                 std::istreambuf_iterator<char>());
   ASSERT_TRUE(!bytes.empty() && bytes.size() % 4 == 0) << path;
   std::vector<uint32_t> assembled(bytes.size() / 4);
   memcpy(assembled.data(), bytes.data(), bytes.size());
   EXPECT_EQ(GetParam().make(), assembled) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Scenes, D3D9ProgramAssemblyTest,
                         testing::ValuesIn(check::Distinct(check::D3D9Programs())), CaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(D3D9ProgramAssemblyTest);

} // namespace
