/*
 * The SM4/5 parser over compiled fixtures (tests/stateFFP/fixtures, made by
 * make-fixtures.sh) and hand-encoded programs of the kinds the fixture
 * compiler cannot make; the container helpers of the tests; and the same
 * programs through an independent reader when it is installed.
 */

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "dxbc.h"
#include "kvrMemMgr.h"
#include "shaderParseSM4.h"
#include "sm4Encoder.h"

namespace {

namespace fs = std::filesystem;
using namespace sm4;

// Built from the source directory given at compile time, so the tests do not depend on the working
// directory.
const fs::path kFixtures = fs::path(TESSIL_SOURCE_DIR) / "tests/stateFFP/fixtures";

// A file that cannot be opened gives an empty result rather than an error, so it shows up later as
// a failed size or parse check.
dxbc::Bytes
ReadFile(const fs::path &path)
{
   std::ifstream in(path, std::ios::binary);
   return dxbc::Bytes(std::istreambuf_iterator<char>(in), {});
}

// The name lacks the ".bin" suffix. The type is both what the parser must report and what the
// checker is told to expect.
struct Fixture {
   const char *name;
   uint32_t programType;
};

// The tests below share this table, so a new row is put through the checksum, the parser and the
// independent reader alike.
const Fixture kCompiled[] = {
   {"sm4_ps_4_0", SM4_PROGRAM_PIXEL},
   {"sm4_ps_4_1", SM4_PROGRAM_PIXEL},
   {"sm4_ps_5_0", SM4_PROGRAM_PIXEL},
   {"sm4_vs_4_0", SM4_PROGRAM_VERTEX},
};

/* A geometry program passing a triangle through, as a 4.0 compiler writes it. */
W
GeometryPassThrough()
{
   // The counter in r0.x starts at 0 and goes up by 1 after each EMIT, so the values 0, 1 and 2
   // make three vertices. The 3 it is compared with and the 3 in DCL_MAX_OUTPUT have to change
   // together.
   Program p(2, 0x40);
   p.I(DCL_INPUT_PRIMITIVE_TRIANGLE)
    .I(DCL_OUTPUT_TOPOLOGY | 5u << 11)
    .I(DCL_INPUT_SIV_OP, Dst2(INPUT, 3, 0) + W{1})
    .I(DCL_INPUT_OP, Dst2(INPUT, 3, 1))
    .I(DCL_TEMPS, {1})
    .I(DCL_OUTPUT_SIV, Dst(OUTPUT, 0) + W{1})
    .I(DCL_OUTPUT, Dst(OUTPUT, 1))
    .I(DCL_MAX_OUTPUT, {3})
    .I(MOV_OP, Dst(TEMP, 0, 1) + Imm(0))
    .I(LOOP)
    .I(ILT_GE, Dst(TEMP, 0, 2) + Sel(TEMP, 0, 0) + Imm(3))
    .I(BREAKC_Z, Sel(TEMP, 0, 1))
    .I(MOV, Dst(OUTPUT, 0) + Src2(INPUT, 0, 0))
    .I(MOV, Dst(OUTPUT, 1) + Src2(INPUT, 0, 1))
    .I(EMIT)
    .I(IADD, Dst(TEMP, 0, 1) + Sel(TEMP, 0, 0) + Imm(1))
    .I(ENDLOOP)
    .I(CUT)
    .I(RET);
   // Both signatures describe registers 0 and 1, the same two that the declarations above name.
   return p.Words(Signatures({{0, 1, 0xF, 0, 0}, {1, 0, 0xF, 0, 0}},
                             {{0, 1, 0xF, 0, 0}, {1, 0, 0xF, 0, 0}}));
}

TEST(SM4Fixtures, ContainerChecksumAndUnwrap)
{
   for (const Fixture &f : kCompiled) {
      dxbc::Bytes bin = ReadFile(kFixtures / (std::string(f.name) + ".bin"));
      // The loop below reads the sixteen checksum bytes at offsets 4 to 19, so a short or missing
      // file has to stop the test here.
      ASSERT_GT(bin.size(), 32u) << f.name;
      auto sum = dxbc::Checksum(bin.data(), bin.size());
      for (int i = 0; i < 4; i++) {
         EXPECT_EQ(sum[i], dxbc::Rd(&bin[4 + 4 * i])) << f.name;
      }
      std::vector<uint32_t> words = dxbc::Unwrap(bin);
      // Word 0 is the version and word 1 the length of the code in words. What follows the code is
      // cut off before wrapping.
      ASSERT_GE(words.size(), 6u) << f.name;
      /* Wrapping the stream again gives a container with the same code chunk. */
      std::vector<uint32_t> tokens(words.begin(), words.begin() + words[1]);
      dxbc::Bytes again = dxbc::Wrap(tokens);
      // The chunk name depends on the major version: 0x50 gives SHEX, while 0x40 and 0x41 both
      // give SHDR.
      auto code = dxbc::FindChunk(again, (tokens[0] & 0xF0) == 0x50 ? "SHEX" : "SHDR");
      ASSERT_TRUE(code) << f.name;
      EXPECT_EQ(memcmp(code->first, tokens.data(), tokens.size() * 4), 0) << f.name;
      auto againSum = dxbc::Checksum(again.data(), again.size());
      EXPECT_EQ(memcmp(againSum.data(), again.data() + 4, 16), 0) << f.name;
   }
}

TEST(SM4Fixtures, EveryFixtureParses)
{
   // Restarts the memory manager so that the pool check at the end counts just what this test
   // allocated.
   KVRMemMgr_Exit();
   KVRMemMgrInitPoolData();
   for (const Fixture &f : kCompiled) {
      std::vector<uint32_t> words = dxbc::Unwrap(ReadFile(kFixtures / (std::string(f.name) + ".bin")));
      SM4Program prog;
      EXPECT_TRUE(ShaderParseSM4_ParseProgram(words.data(), uint32_t(words.size() * 4), &prog))
         << f.name;
      EXPECT_EQ(prog.programType, f.programType) << f.name;
      EXPECT_GT(prog.instructionCount, 3u) << f.name;
      EXPECT_GT(prog.inputSignatureCount, 0u) << f.name;
      ShaderParseSM4_FreeProgram(&prog);
      // The two 4.x versions are checked without the flag, which shows that they do not need it.
      uint32_t flags = (words[0] & 0xF0) == 0x50 ? SM4_CHECK_ALLOW_SM5 : 0;
      EXPECT_TRUE(ShaderParseSM4_CheckProgram(f.programType, words.data(),
                                              uint32_t(words.size() * 4), flags)) << f.name;
   }
   W gs = GeometryPassThrough();
   EXPECT_TRUE(ShaderParseSM4_CheckProgram(SM4_PROGRAM_GEOMETRY, gs.data(),
                                           uint32_t(gs.size() * 4), 0));
   // CheckProgram hands no program back, so a count of zero also shows that it released what it
   // parsed.
   EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DPARSE), 0u);
   KVRMemMgr_Exit();
}

/* The programs also pass the independent reader, which turns them into SPIR-V. */
TEST(SM4Fixtures, IndependentReaderAcceptsThem)
{
   std::string tool;
   // The loop does not stop at the first hit, so /usr/local/bin wins when both directories have
   // the tool.
   for (const char *dir : {"/usr/bin", "/usr/local/bin"}) {
      if (access((std::string(dir) + "/vkd3d-compiler").c_str(), X_OK) == 0) {
         tool = std::string(dir) + "/vkd3d-compiler";
      }
   }
   if (tool.empty()) {
      GTEST_SKIP() << "vkd3d-compiler is not installed (scripts/install-deps adds it)";
   }
   const char *tmp = getenv("TMPDIR");
   // The process id keeps test runs going on at the same time out of each other's directory.
   fs::path dir = fs::path(tmp ? tmp : "/tmp") / ("sm4fixtures." + std::to_string(getpid()));
   fs::create_directories(dir);
   std::vector<fs::path> inputs;
   for (const Fixture &f : kCompiled) {
      inputs.push_back(kFixtures / (std::string(f.name) + ".bin"));
   }
   W gs = GeometryPassThrough();
   dxbc::Bytes wrapped = dxbc::Wrap(std::vector<uint32_t>(gs.begin(), gs.begin() + gs[1]));
   inputs.push_back(dir / "gs_4_0.bin");
   // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
   // before the tool opens the file.
   std::ofstream(inputs.back(), std::ios::binary)
      .write(reinterpret_cast<const char *>(wrapped.data()), std::streamsize(wrapped.size()));
   for (const fs::path &in : inputs) {
      std::string cmd = tool + " -x dxbc-tpf -o '" + (dir / "out.spv").string() + "' '" +
                        in.string() + "' 2>&1";
      // A result of 0 means that the shell ran and the tool exited with 0. A failure does not
      // return from the test, so the directory is still removed below.
      EXPECT_EQ(std::system(cmd.c_str()), 0) << in;
   }
   fs::remove_all(dir);
}

}  // namespace
